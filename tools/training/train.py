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

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("MKL_NUM_THREADS", "1")

import argparse
import copy
import json
import math
import signal
import sys
import time

import warnings

import numpy as np
import scipy.io.wavfile as wavfile

warnings.filterwarnings("ignore", category=wavfile.WavFileWarning)
import torch

import velmora_model as vm

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))

# ESR limits per report level (dB relative to the -1 dBFS-peak programme)
ESR_LIMITS = {-30.0: 0.01, -18.0: 0.01, -6.0: 0.01, 0.0: 0.01, 6.0: 0.02, 12.0: 0.03}

CHUNK_SECONDS = 0.0107           # each chunk spans about the same time at every rate
WARMUP_CHUNKS = 4
PRE_EMPHASIS = 0.85              # 1 - 0.85 z^-1, at every rate unless --rate-matched-emphasis
PRE_EMPHASIS_RATE = 44100.0      # the rate at which --rate-matched-emphasis gives PRE_EMPHASIS itself
GRAD_CLIP = 1.0
MIN_LR = 1e-5
# Release time of the unit's detector per recovery position (seconds), for --slow-units
RECOVERY_SECONDS = {"single": 0.375, "double": 0.77}
SLOW_SHORTEST_SECONDS = 0.03     # the fastest slow unit's time constant
SLOW_LONGEST_FACTOR = 3.0        # the slowest one's, as a multiple of the release time
SLOW_PROBE_HZ = 1000.0           # tones that show which units sense loudness, for --slow-follow
SLOW_PROBE_DBFS = (-40.0, -6.0)
SLOW_PROBE_UNITS = 6
# The unit's coupling high-passes (Hz): input coupling, then the output transformer, for --highpass-units
COUPLING_HIGHPASS_HZ = (10.0, 8.0)
HIGHPASS_INPUT_WEIGHT = 0.1      # keeps tanh of the cell input linear to within 5 % up to +12 dB peaks
HIGHPASS_CELL_SCALE = 0.25       # the cell holds this times the low-passed signal, clear of tanh's knee
HIGHPASS_OUTPUT_BIAS = 5.0       # output gate held open (0.993)
LOUD_WEIGHT_FULL_DB = 12.0       # --loud-weight: the level (dB) from which the full extra weight applies


def log(message):
    print(time.strftime("%H:%M:%S ") + message, flush=True)


def fail(message):
    print("train: " + message, file=sys.stderr)
    sys.exit(1)


def chunk_samples(rate):
    """Powers of two near CHUNK_SECONDS: 512 at 44.1/48 kHz, 1024 at 88.2/96, 2048 at 176.4/192."""
    return int(2 ** round(math.log2(CHUNK_SECONDS * rate)))


class RateData:
    def __init__(self, work, rate, recovery, val_seconds):
        folder = os.path.join(work, "material", str(rate))
        with open(os.path.join(folder, "layout.json")) as f:
            self.layout = json.load(f)
        self.rate = rate
        self.length = self.layout["stream_samples"]

        def wav(name):
            path = os.path.join(folder, name)
            if not os.path.exists(path):
                fail("missing %s (run make_material.py and render_targets.py)" % path)
            r, data = wavfile.read(path, mmap=True)
            if r != rate or data.dtype != np.float32:
                fail("%s: expected 32-bit float at %d Hz" % (path, rate))
            return data

        self.train_x = wav("train_in.wav")
        self.train_y = wav("train_%s.wav" % recovery)
        self.train_g = np.load(os.path.join(folder, "train_gain.npy"), mmap_mode="r")
        self.train_starts = self.layout["train_starts"]
        val_len = min(self.length, int(val_seconds * rate)) if val_seconds > 0 else self.length
        vx, vy = wav("val_in.wav"), wav("val_%s.wav" % recovery)
        self.val_x = np.stack([vx[s:s + val_len] for s in self.layout["val_starts"]])
        self.val_y = np.stack([vy[s:s + val_len] for s in self.layout["val_starts"]])
        self.val_levels = self.layout["val_levels"]


def stream_groups(datasets, count):
    """The training streams, (dataset, stream) pairs, dealt into `count` groups in turn, so that every
    group holds streams of every rate and of the whole level spread."""
    streams = [(d, i) for d in datasets for i in range(len(d.train_starts))]
    return [streams[k::count] for k in range(count)]


def make_batch(streams, offset, n):
    xs, ys, gs = [], [], []
    for d, i in streams:
        s = d.train_starts[i]
        xs.append(d.train_x[s + offset:s + offset + n])
        ys.append(d.train_y[s + offset:s + offset + n])
        gs.append(d.train_g[i, offset:offset + n])
    to = lambda a: torch.from_numpy(np.stack(a).astype(np.float32)).unsqueeze(-1)
    return to(xs), to(ys), to(gs)


def emphasis_coefficient(rate, rate_matched):
    """The pre-emphasis filter's coefficient at `rate`. Rate-matched, its zero sits at the same frequency
    (about 1.1 kHz) at every rate: the fixed 0.85 weights the band above 5 kHz far less against the
    rest at 176.4 kHz than at 44.1 kHz."""
    if not rate_matched:
        return PRE_EMPHASIS
    return PRE_EMPHASIS ** (PRE_EMPHASIS_RATE / rate)


def loss_fn(pred, target, gain, coef=PRE_EMPHASIS, loud_weight=1.0):
    """`coef`: the pre-emphasis coefficient, a number or one per stream (shape streams x 1 x 1).
    `loud_weight`: the extra weight of passages at LOUD_WEIGHT_FULL_DB and above, rising
    exponentially in dB from 1 at 0 dB (the quieter levels usually keep a wide margin to their
    limits, the loudest do not)."""
    inv = 1.0 / gain.clamp_min(1e-3)
    if loud_weight != 1.0:
        above = (20.0 * torch.log10(gain.clamp_min(1e-3)) / LOUD_WEIGHT_FULL_DB).clamp(0.0, 1.0)
        inv = inv * math.sqrt(loud_weight) ** above
    e = (target - pred) * inv
    t = target * inv
    esr = e.pow(2).sum() / (t.pow(2).sum() + 1e-8)
    pe = (target[:, 1:] - coef * target[:, :-1]) - (pred[:, 1:] - coef * pred[:, :-1])
    pt = target[:, 1:] - coef * target[:, :-1]
    pinv = inv[:, 1:]
    pesr = (pe * pinv).pow(2).sum() / ((pt * pinv).pow(2).sum() + 1e-8)
    return esr + pesr, esr


def validate(model, datasets):
    """Per rate and level: ESR without pre-emphasis over the held-out streams; and the score."""
    model.eval()
    results = {}
    score = 0.0
    with torch.no_grad():
        for d in datasets:
            n = chunk_samples(d.rate) * 8
            x = torch.from_numpy(d.val_x).unsqueeze(-1)
            err = np.zeros(len(d.val_x))
            energy = np.zeros(len(d.val_x))
            state = None
            for start in range(0, x.shape[1], n):
                y, state = model(x[:, start:start + n], state)
                t = d.val_y[:, start:start + n].astype(np.float64)
                p = y.squeeze(-1).numpy().astype(np.float64)
                err += ((t - p) ** 2).sum(axis=1)
                energy += (t ** 2).sum(axis=1)
            per_level = {}
            for level in sorted(set(d.val_levels)):
                idx = [i for i, l in enumerate(d.val_levels) if l == level]
                value = float(err[idx].sum() / max(energy[idx].sum(), 1e-30))
                per_level[str(level)] = value
                score = max(score, value / ESR_LIMITS[float(level)])
            results[str(d.rate)] = per_level
    model.train()
    if not math.isfinite(score):
        score = math.inf
    return score, results


def hold_rest_at_zero(model):
    """With silence in and the zero state, the cell receives i * tanh(bias of g): a zero g bias keeps
    the cell, and so the whole state, at zero."""
    h = vm.HIDDEN_SIZE
    with torch.no_grad():
        model.rec.bias_ih_l0[2 * h:3 * h] = -model.rec.bias_hh_l0[2 * h:3 * h]


def unit_importance(model, x):
    """Per unit: how much its output moves the rest of the model (spread of h times the weights
    that read it) over the signal x (batch, time, 1)."""
    with torch.no_grad():
        h, _ = model.rec(x)
    spread = h.reshape(-1, vm.HIDDEN_SIZE).std(0)
    reads = model.rec.weight_hh_l0.detach().abs().sum(0) + model.lin.weight.detach().abs()[0]
    return (spread * reads).numpy()


def loudness_direction(model, rate, skip):
    """The direction in h that moves most between a quiet and a loud steady tone (the units other
    than `skip` only, the strongest few), and where h lies along it for each."""
    tone = lambda dbfs: (10 ** (dbfs / 20) * np.sin(2 * np.pi * SLOW_PROBE_HZ * np.arange(int(0.3 * rate)) / rate))
    means = []
    with torch.no_grad():
        for dbfs in SLOW_PROBE_DBFS:
            x = torch.from_numpy(tone(dbfs).astype(np.float32)).view(1, -1, 1)
            h, _ = model.rec(x)
            means.append(h[0, -int(0.1 * rate):].mean(0).numpy())
    delta = means[1] - means[0]
    delta[list(skip)] = 0.0
    delta[np.argsort(np.abs(delta))[:-SLOW_PROBE_UNITS]] = 0.0
    return delta, float(delta @ means[0]), float(delta @ means[1])


def add_slow_units(model, count, rate, recovery, x, follow=False):
    """Turns the `count` least used units into slow integrators: a forget gate held open by its bias
    alone and an input gate as far shut (chrono initialisation), with time constants spread
    log-evenly up to a few release times. What they hold starts unread (outgoing weights zero), so
    the model's output barely moves; training then wires them in. A trained model otherwise forgets
    within milliseconds once the input falls quiet, and cannot learn the slow recovery from chunks
    far shorter than it.

    With `follow`, each slow unit starts as an envelope follower of the model's own sense of
    loudness (read from the units that move most between a quiet and a loud tone): when loud, its
    gates open and the cell charges within samples; when quiet, it holds and lets go with its time
    constant, as the unit's detector does."""
    h = vm.HIDDEN_SIZE
    units = np.argsort(unit_importance(model, x))[:count]
    longest = SLOW_LONGEST_FACTOR * RECOVERY_SECONDS[recovery]
    taus = np.geomspace(SLOW_SHORTEST_SECONDS, longest, count) * rate
    direction, quiet, loud = loudness_direction(model, rate, units) if follow else (None, 0.0, 1.0)
    rec = model.rec
    with torch.no_grad():
        for k, tau in zip(units, taus):
            bias = math.log(tau)
            rows = [(1, bias, 0.0), (0, -bias, 0.0)]                        # forget, input
            if follow:
                # pre-activation = base + span * s, s = 0 quiet .. 1 loud
                rows = [(1, bias, -(bias + 2.0)), (0, -bias, bias + 2.0), (2, 0.0, 3.0), (3, 3.0, 0.0)]
            for gate, base, span in rows:
                row = gate * h + k
                rec.weight_ih_l0[row] = 0.0
                rec.bias_hh_l0[row] = 0.0
                if follow:
                    scale = span / (loud - quiet)
                    rec.weight_hh_l0[row] = torch.from_numpy(scale * direction).float()
                    rec.bias_ih_l0[row] = base - scale * quiet
                else:
                    rec.weight_hh_l0[row] = 0.0
                    rec.bias_ih_l0[row] = base
            rec.weight_hh_l0[:, k] = 0.0
            model.lin.weight[0, k] = 0.0
    return [int(k) for k in units], [float(t / rate) for t in taus]


def add_highpass_units(model, rate, x):
    """Turns the two least used units into the unit's coupling high-passes, where the unit has them:
    unit 1 low-passes the input at the input coupling's corner, and every other unit (and the skip)
    takes it away from the input it reads, so that they see the high-passed input; unit 2 low-passes
    the output so formed (the input plus what the dense layer reads, one sample back) at the output
    transformer's corner, and the dense layer takes that away from the output. At 176.4/192 kHz the
    corners lie thousands of samples deep: a forget gate that open (bias near 8) is out of reach of
    training from the usual start, and the models there come out with no low cut at all."""
    h = vm.HIDDEN_SIZE
    units = [int(u) for u in np.argsort(unit_importance(model, x))[:2]]
    rec = model.rec
    o = 1.0 / (1.0 + math.exp(-HIGHPASS_OUTPUT_BIAS))
    to_signal = 1.0 / (o * HIGHPASS_CELL_SCALE)          # h of a high-pass unit, back to signal level
    w = HIGHPASS_INPUT_WEIGHT
    with torch.no_grad():
        for k, hz in zip(units, COUPLING_HIGHPASS_HZ):
            a = math.exp(-2.0 * math.pi * hz / rate)         # one-pole low-pass: c = a c + (1 - a) z / w
            i = (1.0 - a) * HIGHPASS_CELL_SCALE / w
            for gate in range(4):
                row = gate * h + k
                rec.weight_ih_l0[row] = 0.0
                rec.weight_hh_l0[row] = 0.0
                rec.bias_hh_l0[row] = 0.0
            rec.bias_ih_l0[0 * h + k] = math.log(i / (1.0 - i))      # input gate
            rec.bias_ih_l0[1 * h + k] = math.log(a / (1.0 - a))      # forget gate
            rec.bias_ih_l0[2 * h + k] = 0.0
            rec.bias_ih_l0[3 * h + k] = HIGHPASS_OUTPUT_BIAS         # output gate
            rec.weight_hh_l0[:, k] = 0.0
            model.lin.weight[0, k] = 0.0
        first, second = units
        others = [k for k in range(h) if k not in units]
        # Unit 1 and the input coupling
        rec.weight_ih_l0[2 * h + first, 0] = w
        for gate in range(4):
            rows = [gate * h + k for k in others]
            rec.weight_hh_l0[rows, first] = -rec.weight_ih_l0[rows, 0] * to_signal
        model.lin.weight[0, first] = -to_signal                     # the skip, high-passed too
        # Unit 2 and the output transformer
        g2 = 2 * h + second
        rec.weight_ih_l0[g2, 0] = w
        rec.weight_hh_l0[g2] = w * model.lin.weight[0]
        rec.weight_hh_l0[g2, second] = 0.0
        rec.bias_ih_l0[g2] = w * float(model.lin.bias[0])
        model.lin.weight[0, second] = -to_signal
    return units


def atomic_write(path, data, binary=False):
    tmp = path + ".tmp"
    with open(tmp, "wb" if binary else "w") as f:
        f.write(data)
    os.replace(tmp, path)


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
    ap.add_argument("--highpass-units", action="store_true",
                    help="turn two units into the unit's coupling high-passes before training (once per slot), "
                         "with a fresh optimiser")
    ap.add_argument("--ema", type=float, default=0.0, metavar="DECAY",
                    help="validate and keep an exponential moving average of the weights (per update)")
    ap.add_argument("--loud-weight", type=float, default=1.0, metavar="W",
                    help="weigh passages at +12 dB W times as much in the loss, rising from 1 at 0 dB")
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
    chunk = chunk_samples(rates[0]) * args.chunk_scale
    warmup_chunks = -(-args.warmup_chunks // args.chunk_scale)  # the same time, rounded up
    length = min(d.length for d in datasets)
    n_chunks = length // chunk

    ckpt_dir = args.checkpoint_dir
    os.makedirs(ckpt_dir, exist_ok=True)
    ckpt_path = os.path.join(ckpt_dir, "slot%d.pt" % slot)
    doc_path = os.path.join(args.models_dir, "slot%d.json" % slot)
    record_path = os.path.join(ckpt_dir, "slot%d-record.json" % slot)

    torch.manual_seed(1000 + slot + args.seed)
    model = vm.SkipLSTM()

    def fresh_optimiser():
        adam = torch.optim.Adam(model.parameters(), lr=args.lr)
        return adam, torch.optim.lr_scheduler.ReduceLROnPlateau(adam, mode="min", factor=0.5, patience=2,
                                                                min_lr=MIN_LR)

    opt, sched = fresh_optimiser()
    st = {"epoch": 0, "chunk": 0, "steps": 0, "train_seconds": 0.0, "best_score": math.inf,
          "best_results": None, "history": []}
    best_state = None
    saved_ema = None
    if os.path.exists(ckpt_path):
        ck = torch.load(ckpt_path)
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
        saved_ema = None  # the average of another model
        opt, sched = fresh_optimiser()
        st.setdefault("initialised_from", []).append({"slot": args.init_from, "at_minutes": st["train_seconds"] / 60})
        log("slot %d: starts from slot %d's document" % (slot, args.init_from))
    def usage_probe(seconds):
        """Every third held-out stream's first seconds at the first rate: what unit_importance reads."""
        d = datasets[0]
        return torch.from_numpy(np.ascontiguousarray(d.val_x[::3, :int(seconds * d.rate)])).unsqueeze(-1)

    if args.slow_units > 0:
        if st.get("slow_units"):
            log("slot %d: slow units already added (%s), left as they are" % (slot, st["slow_units"]["units"]))
        else:
            units, taus = add_slow_units(model, args.slow_units, datasets[0].rate, recovery, usage_probe(3.0),
                                         args.slow_follow)
            saved_ema = None  # the average of another model
            st["slow_units"] = {"units": units, "seconds": taus, "follow": args.slow_follow,
                                "at_minutes": st["train_seconds"] / 60}
            opt, sched = fresh_optimiser()
            log("slot %d: units %s made slow (%s s)" % (slot, units, ", ".join("%.3g" % t for t in taus)))
    if args.highpass_units:
        if st.get("highpass_units"):
            log("slot %d: high-pass units already added (%s), left as they are" % (slot, st["highpass_units"]["units"]))
        else:
            # A short probe: the LSTM's gates over seconds of a dozen streams at 192 kHz take gigabytes.
            units = add_highpass_units(model, math.sqrt(rates[0] * rates[-1]), usage_probe(0.5))
            saved_ema = None  # the average of another model
            st["highpass_units"] = {"units": units, "at_minutes": st["train_seconds"] / 60}
            opt, sched = fresh_optimiser()
            log("slot %d: units %s are the coupling high-passes" % (slot, units))
    if args.rest_at_zero:
        hold_rest_at_zero(model)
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
        st["best_score"], st["best_results"] = validate(best, datasets)
        log("slot %d: best so far scores %.3f on this run's held-out streams" % (slot, st["best_score"]))

    anneal_from = args.lr if args.anneal_to > 0 else opt.param_groups[0]["lr"]
    if args.anneal_to > 0:
        log("slot %d: learning rate falls from %.2g to %.2g over %.0f min"
            % (slot, anneal_from, args.anneal_to, args.minutes))
    hold_file = os.path.join(args.work, "HOLD_EXPORT")
    pending = {"export": False}

    stop = {"flag": False}
    signal.signal(signal.SIGTERM, lambda *a: stop.__setitem__("flag", True))
    stop_file = os.path.join(args.work, "STOP")

    def save():
        ck = {"model": model.state_dict(), "opt": opt.state_dict(), "sched": sched.state_dict(),
              "state": st, "best_model": best_state}
        if ema is not None:
            ck["ema"] = ema.state_dict()
        torch.save(ck, ckpt_path + ".tmp")
        os.replace(ckpt_path + ".tmp", ckpt_path)
        record = {"slot": slot, "recovery": recovery, "rates": rates, "chunk_samples": chunk,
                  "groups": args.groups, "loud_weight": args.loud_weight, "rate_matched_emphasis": args.rate_matched_emphasis, "ema": args.ema,
                  "train_streams": sum(len(d.train_starts) for d in datasets),
                  "stream_seconds": length / rates[0], "epochs": st["epoch"] + st["chunk"] / n_chunks,
                  "steps": st["steps"], "train_minutes": st["train_seconds"] / 60,
                  "initialised_from": st.get("initialised_from", []),
                  "slow_units": st.get("slow_units"), "highpass_units": st.get("highpass_units"), "best_minutes": st.get("best_minutes"),
                  "best_score": st["best_score"], "best_results": st["best_results"],
                  "lr": opt.param_groups[0]["lr"]}
        atomic_write(record_path, json.dumps(record, indent=1))

    def check_and_export():
        nonlocal best_state
        # Scored, kept and exported without its rest offset, as the export ships it: a few
        # thousandths at rest would otherwise dominate the quietest level's figure.
        fixed, _ = vm.without_offset((ema if ema is not None else model).state_dict(), rates)
        score, results = validate(fixed, datasets)
        st["history"].append({"minutes": st["train_seconds"] / 60, "steps": st["steps"],
                              "score": score, "results": results})
        improved = score < st["best_score"]
        if improved:
            st["best_score"] = score
            st["best_results"] = results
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
        log("slot %d: %.1f min, step %d, epoch %.2f, score %.3f%s lr %.2g | %s"
            % (slot, st["train_seconds"] / 60, st["steps"], st["epoch"] + st["chunk"] / n_chunks,
               score, " (best)" if improved else "", opt.param_groups[0]["lr"], summary))
        save()

    run_start = time.time()
    last_check = time.time()
    model.train()
    groups = stream_groups(datasets, args.groups)
    coefs = [torch.tensor([emphasis_coefficient(d.rate, args.rate_matched_emphasis) for d, _ in streams]).view(-1, 1, 1)
             for streams in groups]
    states = None
    while not stop["flag"]:
        if st["chunk"] >= n_chunks or states is None:
            if st["chunk"] >= n_chunks:
                st["epoch"] += 1
            st["chunk"] = 0
            states = [None] * len(groups)
        # A resumed run restarts its pass at the beginning of the streams, from rest.
        c = st["chunk"]
        t0 = time.time()
        if args.anneal_to > 0:
            progress = min(1.0, (t0 - run_start) / (args.minutes * 60))
            for group in opt.param_groups:
                group["lr"] = anneal_from * (args.anneal_to / anneal_from) ** progress
        for k, streams in enumerate(groups):
            x, y, g = make_batch(streams, c * chunk, chunk)
            pred, state = model(x, states[k])
            states[k] = tuple(s.detach() for s in state)
            if c >= warmup_chunks:
                loss, _ = loss_fn(pred, y, g, coefs[k], args.loud_weight)
                if torch.isfinite(loss):
                    opt.zero_grad()
                    loss.backward()
                    torch.nn.utils.clip_grad_norm_(model.parameters(), GRAD_CLIP)
                    opt.step()
                    if ema is not None:
                        with torch.no_grad():
                            for pe, p in zip(ema.parameters(), model.parameters()):
                                pe.mul_(args.ema).add_(p, alpha=1.0 - args.ema)
                    if args.rest_at_zero:
                        hold_rest_at_zero(model)
                    st["steps"] += 1
        st["chunk"] = c + 1
        st["train_seconds"] += time.time() - t0
        if os.path.exists(stop_file) or time.time() - run_start > args.minutes * 60:
            break
        if time.time() - last_check > args.validate_minutes * 60:
            check_and_export()
            last_check = time.time()
    check_and_export()
    log("slot %d: stopped after %.1f min in this run" % (slot, (time.time() - run_start) / 60))


if __name__ == "__main__":
    main()
