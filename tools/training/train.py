#!/usr/bin/python3
"""Trains the model of one slot against the reference unit's targets, resumably.

Stateful truncated back-propagation through time: every training stream (tens of seconds, starting
from rest) runs in parallel in one batch, chunk by chunk, with the LSTM state carried from one
chunk to the next (detached). The first chunks of each pass only warm the state up. The loss is
ESR plus pre-emphasised ESR, each sample weighted by the inverse of the level applied to its
segment so that quiet and loud passages count alike (with --loud-weight, the passages above 0 dB
count more). Gradients are clipped; the learning rate
halves when the held-out score stops improving.

Every few minutes the trainer validates on the held-out streams at each report level, keeps the
best model (lowest score: the worst ratio of ESR to its limit over the levels, with the output's
offset at rest removed), checkpoints, and
with --export writes the best model's document to Resources/models/slotN.json.

  train.py --slot N [--minutes M] [--export]

Stops after M minutes of training in this run, when WORK/STOP exists, or on SIGTERM; in every case
it saves a checkpoint first, and the next run resumes from it.
"""

import os

from common import atomic_write, fail, log, read_json, single_thread

single_thread()

import argparse
import copy
import math
import signal
import time

import numpy as np
import torch

import leveller
import velmora_model as vm
from losses import Objective, emphasis_coefficient, validate
from material import RateData, chunk_samples, stream_groups
from surgery import (add_highpass_units, add_loud_units, add_slow_units, follow_dense_layer, hold_highpass_units,
                     hold_loud_detector, hold_rest_at_zero, least_used_units)
import loop
from checkpoints import Checkpoint, fresh_state, make_record

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))

MIN_LR = 1e-5
WARMUP_CHUNKS = 4
SEGMENT_SCALE = 2        # a long chunk back-propagates in segments of this many usual chunks


def selection_key(score, envelope, select):
    """Lower is better. By ESR: the score. By character: among the models within every ESR limit
    (score at most 1), the mean envelope error over the rates; any such model beats one outside."""
    if select == "esr" or envelope is None:
        return [0.0, score] if select == "esr" else [1.0, score]
    mean_db = float(np.mean([e["mean_db"] for e in envelope.values()]))
    return [0.0, mean_db] if score <= 1.0 else [1.0, score]


def envelope_summary(envelope):
    return " ".join("%s:%.2fdB,%.0f%%>1dB" % (r, e["mean_db"], 100 * e["miss"]) for r, e in envelope.items())


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--slot", type=int, required=True)
    ap.add_argument("--work", default=os.path.join(HERE, "work"))
    ap.add_argument("--minutes", type=float, default=60.0, help="training time in this run")
    ap.add_argument("--validate-minutes", type=float, default=5.0)
    ap.add_argument("--val-seconds", type=float, default=0.0, help="held-out length used while training (0: all)")
    ap.add_argument("--lr", type=float, default=3e-3)
    ap.add_argument("--anneal-to", type=float, default=0.0,
                    help="learning rate to reach by the end of this run, falling exponentially in time from "
                         "--lr (0: halve on plateau instead)")
    ap.add_argument("--warmup-chunks", type=int, default=WARMUP_CHUNKS,
                    help="chunks at the start of each pass that only warm the state up (0: the loss counts "
                         "from the first sample, so that the start from rest is learned too)")
    ap.add_argument("--chunk-scale", type=int, default=1,
                    help="chunk length as a multiple of the usual one: longer chunks carry the gradient "
                         "further back, for the slow recovery")
    ap.add_argument("--chunk-seconds", type=float, default=0.0,
                    help="chunk length in seconds, in whole usual chunks (instead of --chunk-scale): a "
                         "chunk that spans a whole recovery (1.5 s single, 3 s double) carries the gradient "
                         "across it; it back-propagates segment by segment, so memory stays small")
    ap.add_argument("--groups", type=int, default=1,
                    help="train each chunk as this many updates, one per group of streams with its own "
                         "state: more, smaller updates in the same time, and a smaller graph in memory")
    ap.add_argument("--rate-matched-emphasis", action="store_true",
                    help="pre-emphasis with its zero at the same frequency at every rate, instead of 0.85")
    ap.add_argument("--export", action="store_true", help="write the best document into Resources/models")
    ap.add_argument("--models-dir", default=os.path.join(REPO, "Resources", "models"))
    # Kept in the repository, so that a later run on a fresh machine resumes where the last stopped.
    ap.add_argument("--checkpoint-dir", default=os.path.join(REPO, "tools", "training", "checkpoints"))
    ap.add_argument("--init-from", type=int, default=-1, metavar="SLOT",
                    help="start from SLOT's shipped document (a slot at a lower rate with the same recovery: "
                         "its dynamics carry over and it learns in fewer updates), with a fresh optimiser")
    ap.add_argument("--rest-at-zero", action="store_true",
                    help="hold the cell-input gate's bias at zero, so that the zero state is the model's "
                         "state at rest: started from reset, as the plug-in starts it, it is already at rest")
    ap.add_argument("--slow-units", type=int, default=0, metavar="K",
                    help="turn the K least used units into slow integrators before training (once per "
                         "slot), with a fresh optimiser")
    ap.add_argument("--slow-follow", action="store_true",
                    help="with --slow-units: start the slow units as envelope followers of the loudness")
    ap.add_argument("--more-slow-units", action="store_true",
                    help="with --slow-units: add them even where slow units were added before")
    ap.add_argument("--loud-units", action="store_true",
                    help="turn two units into a gain stage for loud inputs, a detector and a gain unit, "
                         "before training (once per slot), with a fresh optimiser: the models' own sense "
                         "of loudness saturates above 0 dBFS, and their gain reduction with it")
    ap.add_argument("--leveller", action="store_true",
                    help="a fresh model around the levelling stage built by construction (leveller.py): "
                         "the gain cell, side chain, ballistics, output filter, tube stage and grid shift held, the rest trained")
    ap.add_argument("--highpass-units", action="store_true",
                    help="turn two units into the unit's coupling high-passes before training (once per slot), "
                         "with a fresh optimiser")
    ap.add_argument("--grid-units", action="store_true",
                    help="build the tube's grid-current bias shift into a levelling stage of the first layout "
                         "(two of the least used units, once per slot), with a fresh optimiser: without it a "
                         "DOUBLE stage reduces a +12 dBFS tone 1.5 dB less than the unit")
    ap.add_argument("--hold-highpass", action="store_true",
                    help="after every update put the coupling high-passes back as built (the unit's corners) "
                         "and what the other units read of them as the model now is: left to train, their "
                         "gates learn to read the signal and the output carries the slow wobble of a level "
                         "detector, most of the error at -30 dB")
    ap.add_argument("--hold-maps", action="store_true",
                    help="hold the levelling stage's maps too (the detector's log map, the reduction's "
                         "target and the gain map) as built: trained, they move the static curve and the "
                         "recovery's shares, which the ESR hardly sees and the ear does")
    ap.add_argument("--ema", type=float, default=0.0, metavar="DECAY",
                    help="validate and keep an exponential moving average of the weights (per update)")
    ap.add_argument("--loud-weight", type=float, default=1.0, metavar="W",
                    help="weigh passages at +12 dB W times as much in the loss, rising from 1 at 0 dB")
    ap.add_argument("--envelope-weight", type=float, default=0.0, metavar="W",
                    help="add W times the envelope term (level of 5 ms windows in dB, model against unit)")
    ap.add_argument("--recovery-weight", type=float, default=0.0, metavar="W",
                    help="in the envelope term, weigh W more the windows where the unit or the model holds "
                         "a gain reduction from a louder passage (input below the knee, output under the rest gain)")
    ap.add_argument("--onset-weight", type=float, default=0.0, metavar="W",
                    help="in the envelope term, weigh W more the windows of an attack (the input risen 10 dB "
                         "or more into the unit's detector range within the last 50 ms)")
    ap.add_argument("--sustain-weight", type=float, default=1.0, metavar="W",
                    help="weigh the streams of sustained tones W times in the ESR terms: they are a few "
                         "percent of the material, and the held gain reduction of a loud sine shows in them")
    ap.add_argument("--lr-warmup-minutes", type=float, default=0.0, metavar="M",
                    help="with --anneal-to: the learning rate rises from nothing over the first M minutes")
    ap.add_argument("--spectral-weight", type=float, default=0.0, metavar="W",
                    help="add W times the spectral term (log-magnitude spectra of 11 ms frames, model "
                         "against unit): aliasing and harmonics far under the tone")
    ap.add_argument("--high-band-weight", type=float, default=0.0, metavar="W",
                    help="add W times the ESR of the band above 5 kHz")
    ap.add_argument("--from-best", action="store_true",
                    help="go on from the checkpoint's best model (not its last weights), with a fresh optimiser")
    ap.add_argument("--select", choices=["esr", "character"], default="esr",
                    help="what makes a model the best: the ESR score, or the envelope error among the "
                         "models within every ESR limit")
    ap.add_argument("--candidates-dir", default="",
                    help="also keep every validated model there (slotN-MINUTES.pt), for export to measure")
    ap.add_argument("--seed", type=int, default=0)
    args = ap.parse_args()
    if not 0 <= args.slot <= 9:
        fail("slot must be 0..9")

    torch.set_num_threads(1)
    torch.set_num_interop_threads(1)
    slot = args.slot
    recovery = vm.slot_recovery(slot)
    rates = vm.slot_rates(slot)
    datasets = [RateData(args.work, r, recovery, args.val_seconds) for r in rates]
    if args.chunk_seconds > 0:
        args.chunk_scale = max(1, int(round(args.chunk_seconds * rates[0] / chunk_samples(rates[0]))))
    chunk = chunk_samples(rates[0]) * args.chunk_scale
    segment = chunk_samples(rates[0]) * SEGMENT_SCALE if args.chunk_seconds > 0 else 0
    warmup_chunks = -(-args.warmup_chunks // args.chunk_scale)  # the same time, rounded up
    length = min(d.length for d in datasets)
    n_chunks = length // chunk

    checkpoint = Checkpoint(args.checkpoint_dir, slot)
    doc_path = os.path.join(args.models_dir, "slot%d.json" % slot)

    torch.manual_seed(1000 + slot + args.seed)
    model = vm.SkipLSTM()

    def fresh_optimiser():
        adam = torch.optim.Adam(model.parameters(), lr=args.lr)
        return adam, torch.optim.lr_scheduler.ReduceLROnPlateau(adam, mode="min", factor=0.5, patience=2,
                                                                min_lr=MIN_LR)

    opt, sched = fresh_optimiser()
    st = fresh_state()
    best_state = None
    saved_ema = None
    if checkpoint.exists():
        ck = checkpoint.load()
        model.load_state_dict(ck["model"])
        opt.load_state_dict(ck["opt"])
        sched.load_state_dict(ck["sched"])
        st = ck["state"]
        best_state = ck["best_model"]
        saved_ema = ck.get("ema")
        log("slot %d: resumed at epoch %d chunk %d, %.1f min trained, best score %.3f"
            % (slot, st["epoch"], st["chunk"], st["train_seconds"] / 60, st["best_score"]))
    else:
        log("slot %d (%s, %s Hz): fresh start, %d streams x %d chunks of %d"
            % (slot, recovery, "/".join(map(str, rates)),
               sum(len(d.train_starts) for d in datasets), n_chunks, chunk))

    if args.init_from >= 0:
        if vm.slot_recovery(args.init_from) != recovery:
            fail("slot %d has another recovery position" % args.init_from)
        with open(os.path.join(args.models_dir, "slot%d.json" % args.init_from)) as f:
            model.load_state_dict(vm.load_document(f.read()).state_dict())
        if args.init_from != slot:
            # The document's loud-level stage, if it has one, sits in the units its own slot's record
            # names: the detector held after every update must be that one
            other = os.path.join(HERE, "checkpoints", "slot%d-record.json" % args.init_from)
            other_record = read_json(other, "its checkpoint record") if os.path.exists(other) else {}
            if other_record.get("leveller"):
                fail("slot %d's levelling stage is built for its own rate: train a fresh one (--leveller)" % args.init_from)
            st["loud_units"] = other_record.get("loud_units")
        saved_ema = None  # the average of another model
        opt, sched = fresh_optimiser()
        st.setdefault("initialised_from", []).append({"slot": args.init_from, "at_minutes": st["train_seconds"] / 60})
        log("slot %d: starts from slot %d's document" % (slot, args.init_from))
    if args.from_best and best_state is not None:
        model.load_state_dict(best_state)
        saved_ema = None
        opt, sched = fresh_optimiser()
        st.setdefault("continued_from_best", []).append({"at_minutes": st["train_seconds"] / 60})
        log("slot %d: goes on from its best model" % slot)
    def usage_probe(seconds):
        """Every third held-out stream's first seconds at the first rate: what unit_importance reads."""
        d = datasets[0]
        return torch.from_numpy(np.ascontiguousarray(d.val_x[::3, :int(seconds * d.rate)])).unsqueeze(-1)

    if args.slow_units > 0:
        if st.get("slow_units") and args.more_slow_units:
            # Units made slow before and left plain integrators: another set, as followers this time
            st.setdefault("earlier_slow_units", []).append(st.pop("slow_units"))
        if st.get("slow_units"):
            log("slot %d: slow units already added (%s), left as they are" % (slot, st["slow_units"]["units"]))
        else:
            units, taus = add_slow_units(model, args.slow_units, datasets[0].rate, recovery, usage_probe(3.0),
                                         args.slow_follow, (st.get("highpass_units") or {}).get("units", []))
            saved_ema = None  # the average of another model
            st["slow_units"] = {"units": units, "seconds": taus, "follow": args.slow_follow,
                                "at_minutes": st["train_seconds"] / 60}
            opt, sched = fresh_optimiser()
            log("slot %d: units %s made slow (%s s)" % (slot, units, ", ".join("%.3g" % t for t in taus)))
    if args.leveller and not st.get("leveller"):
        if checkpoint.exists() or args.init_from >= 0:
            fail("the levelling stage goes into a fresh model only")
        stage = list(range(vm.HIDDEN_SIZE - leveller.UNITS, vm.HIDDEN_SIZE))
        with torch.no_grad():
            # The rest starts unread: random units beside the stage would add noise that swamps the
            # quiet passages
            model.lin.weight.zero_()
            model.lin.bias.zero_()
        st["leveller"] = leveller.build(model, stage, math.sqrt(rates[0] * rates[-1]), recovery)
        st["leveller"]["at_minutes"] = st["train_seconds"] / 60
        log("slot %d: units %s are the levelling stage (fits within %.2f / %.2f dB)"
            % (slot, stage, st["leveller"]["fit_error_db"]["log"], st["leveller"]["fit_error_db"]["gain"]))
    stage = leveller.stage_units(st.get("leveller"))
    if args.highpass_units:
        if st.get("highpass_units"):
            log("slot %d: high-pass units already added (%s), left as they are" % (slot, st["highpass_units"]["units"]))
        else:
            # A short probe: the LSTM's gates over seconds of a dozen streams at 192 kHz take gigabytes.
            units = add_highpass_units(model, math.sqrt(rates[0] * rates[-1]), usage_probe(0.5), stage)
            saved_ema = None  # the average of another model
            st["highpass_units"] = {"units": units, "at_minutes": st["train_seconds"] / 60}
            opt, sched = fresh_optimiser()
            log("slot %d: units %s are the coupling high-passes" % (slot, units))
    if args.grid_units:
        lay = st.get("leveller")
        if not lay:
            fail("slot %d has no levelling stage for a grid unit" % slot)
        if "grid" in lay:
            log("slot %d: the stage has its grid unit (%d, rest %d), left as it is" % (slot, lay["grid"], lay["tube_rest"]))
        else:
            taken = stage + (st.get("highpass_units") or {}).get("units", [])
            units = least_used_units(model, usage_probe(0.5), 2, taken)
            weight, bias = model.lin.weight[0].detach().clone(), float(model.lin.bias[0])
            st["leveller"] = leveller.add_grid(model, lay, units)
            if st.get("highpass_units"):
                # the output coupling reads the dense layer, whose reads of the tube have changed
                follow_dense_layer(model, st["highpass_units"]["units"], weight, bias)
            st["leveller"]["grid_at_minutes"] = st["train_seconds"] / 60
            # the hold keeps the stage as it is now, with the two units in it
            st.pop("leveller_held", None)
            stage = leveller.stage_units(st["leveller"])
            saved_ema = None  # the average of another model
            opt, sched = fresh_optimiser()
            log("slot %d: units %s are the tube's grid and rest units" % (slot, units))
    if args.loud_units:
        if st.get("leveller"):
            log("slot %d: the levelling stage reduces loud inputs itself: no loud-level units" % slot)
        elif st.get("loud_units"):
            log("slot %d: loud-level units already added (%s), left as they are" % (slot, st["loud_units"]["units"]))
        else:
            taken = (st.get("highpass_units") or {}).get("units", []) + (st.get("slow_units") or {}).get("units", [])
            loud_rate = math.sqrt(rates[0] * rates[-1])
            units = add_loud_units(model, loud_rate, usage_probe(0.5), taken)
            saved_ema = None  # the average of another model
            st["loud_units"] = {"units": units, "rate": loud_rate, "at_minutes": st["train_seconds"] / 60}
            opt, sched = fresh_optimiser()
            log("slot %d: units %s are the loud-level detector and gain" % (slot, units))
    holds = []
    if args.rest_at_zero:
        holds.append(hold_rest_at_zero)
    if st.get("loud_units"):
        loud = st["loud_units"]
        holds.append(lambda m: hold_loud_detector(m, loud["units"][0], loud["rate"]))
    if st.get("leveller"):
        # Held as it stood once every unit was in place (the high-passes change what it reads)
        stage_hold = leveller.Hold(model, st["leveller"], st.get("leveller_held"),
                                    maps=not args.hold_maps)
        st["leveller_held"] = stage_hold.held
        holds.append(stage_hold)
    if args.hold_highpass and st.get("highpass_units"):
        # after the stage's hold, which puts back the stage's reads of the input coupling as they were built
        hp_units, hp_rate = st["highpass_units"]["units"], math.sqrt(rates[0] * rates[-1])
        holds.append(lambda m: hold_highpass_units(m, hp_units, hp_rate))
    for hold in holds:
        hold(model)
    # The weights wander from update to update by more than the last improvements are worth, and the
    # slow gain behaviour with them: their running average can be steadier than any one of them.
    ema = None
    if args.ema > 0:
        ema = copy.deepcopy(model)
        if saved_ema is not None:
            ema.load_state_dict(saved_ema)
        for p in ema.parameters():
            p.requires_grad_(False)

    if best_state is not None:
        # The held-out length may differ from the last run's: the best model is scored afresh, so that
        # a later model replaces it only when it is better on the same streams.
        best, _ = vm.without_offset(best_state, rates)
        st["best_score"], st["best_results"], st["best_envelope"] = validate(best, datasets)
        st["best_key"] = selection_key(st["best_score"], st["best_envelope"], args.select)
        log("slot %d: best so far scores %.3f on this run's held-out streams, envelope %s"
            % (slot, st["best_score"], envelope_summary(st["best_envelope"])))

    if args.anneal_to > 0:
        log("slot %d: learning rate falls from %.2g to %.2g over %.0f min"
            % (slot, args.lr, args.anneal_to, args.minutes))
    progress = loop.Progress()
    hold_file = os.path.join(args.work, "HOLD_EXPORT")
    pending = {"export": False}

    stop = {"flag": False}
    signal.signal(signal.SIGTERM, lambda *a: stop.__setitem__("flag", True))
    stop_file = os.path.join(args.work, "STOP")

    def save():
        checkpoint.save(model, opt, sched, st, best_state, ema, make_record(
            slot, recovery, rates, args, chunk, datasets, length, n_chunks, st, opt.param_groups[0]["lr"]))

    def check_and_export():
        nonlocal best_state
        # Scored, kept and exported without its rest offset, as the export ships it: a few
        # thousandths at rest would otherwise dominate the quietest level's figure.
        fixed, _ = vm.without_offset((ema if ema is not None else model).state_dict(), rates)
        score, results, envelope = validate(fixed, datasets)
        st["history"].append({"minutes": st["train_seconds"] / 60, "steps": st["steps"],
                              "score": score, "results": results, "envelope": envelope})
        if args.candidates_dir:
            os.makedirs(args.candidates_dir, exist_ok=True)
            torch.save({"model": fixed.state_dict(), "score": score, "results": results, "envelope": envelope,
                        "minutes": st["train_seconds"] / 60, "val_seconds": args.val_seconds},
                       os.path.join(args.candidates_dir, "slot%d-%05.1f.pt" % (slot, st["train_seconds"] / 60)))
        key = selection_key(score, envelope, args.select)
        improved = key < st.get("best_key", [math.inf, math.inf])
        if improved:
            st["best_key"] = key
            st["best_score"] = score
            st["best_results"] = results
            st["best_envelope"] = envelope
            st["best_minutes"] = st["train_seconds"] / 60
            best_state = copy.deepcopy(fixed.state_dict())
            pending["export"] = True
        # While HOLD_EXPORT exists the shipped document is left alone (it is being committed);
        # the best model goes out at the next check.
        if args.export and pending["export"] and best_state is not None and not os.path.exists(hold_file):
            best = vm.SkipLSTM()
            best.load_state_dict(best_state)
            atomic_write(doc_path, vm.document_text(best))
            pending["export"] = False
        if args.anneal_to <= 0:
            sched.step(score)
        summary = " ".join("%s:%s" % (r, ",".join("%.2f%%" % (100 * v) for v in lv.values()))
                           for r, lv in results.items())
        log("slot %d: %.1f min, step %d, epoch %.2f, score %.3f%s lr %.2g | %s | envelope %s | loss %s"
            % (slot, st["train_seconds"] / 60, st["steps"], st["epoch"] + st["chunk"] / n_chunks,
               score, " (best)" if improved else "", opt.param_groups[0]["lr"], summary,
               envelope_summary(envelope), progress.take()))
        save()

    groups = stream_groups(datasets, args.groups)
    # The envelope windows and the high-pass follow the group's first rate (slots 8 and 9 mix rates
    # 9 % apart, near enough for both)
    objectives = [Objective(torch.tensor([emphasis_coefficient(d.rate, args.rate_matched_emphasis)
                                          for d, _ in streams]).view(-1, 1, 1),
                            args.loud_weight, args.envelope_weight, args.high_band_weight, streams[0][0].rate,
                            args.recovery_weight, recovery, args.spectral_weight, args.onset_weight,
                            torch.tensor([args.sustain_weight if i >= d.sustain_from else 1.0
                                          for d, i in streams]).view(-1, 1, 1)
                            if args.sustain_weight != 1.0 else None)
                  for streams in groups]
    settings = argparse.Namespace(minutes=args.minutes, validate_minutes=args.validate_minutes, lr=args.lr,
                                  anneal_to=args.anneal_to, lr_warmup_minutes=args.lr_warmup_minutes,
                                  ema=args.ema, ema_model=ema,
                                  holds=holds, progress=progress, segment=segment)

    def should_stop(run_start):
        return stop["flag"] or os.path.exists(stop_file) or time.time() - run_start > args.minutes * 60

    seconds = loop.train(model, opt, st, groups, objectives, chunk, n_chunks, warmup_chunks, settings,
                         check_and_export, should_stop)
    log("slot %d: stopped after %.1f min in this run" % (slot, seconds / 60))


if __name__ == "__main__":
    main()
