#!/usr/bin/python3
"""Writes the shipped model documents from the trainer's checkpoints.

For each slot it considers the best model seen during training, the latest one and the running
average of the weights (when the run kept one), each with its output offset at rest removed (the
dense bias shifted so that the model gives 0 for a silent input, as the unit does; the trainer keeps
its best model that way already), scores them on the held-out streams like the trainer does, and
writes the best one to Resources/models/slotN.json (single-line JSON, "model_data" first, every
number the float32 value written by Python's repr). The document shipped now is a candidate too, so a
training run that went worse never replaces it. With --also, the checkpoints of side runs (trained
from the same checkpoints into other directories) compete as well; when one of them wins, its
checkpoint and record replace the main ones, so that the next run resumes from the shipped model.
With --soup K,..., the weights of the K best side runs (their best-scoring model each) are averaged
into one more candidate per K: runs that left the same checkpoint with a small learning rate stay
close enough for their mean to be a model of its own, at times a better one than any of them.

  export.py [--slots 0,1,...] [--val-seconds S] [--also DIR,...] [--soup K,...]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import atomic_write, fail, log, single_thread  # noqa: E402

single_thread()

import argparse  # noqa: E402
import copy  # noqa: E402
import hashlib  # noqa: E402
import json  # noqa: E402
import math  # noqa: E402
import shutil  # noqa: E402
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor  # noqa: E402

import numpy as np  # noqa: E402
import torch  # noqa: E402

import velmora_model as vm  # noqa: E402
import character  # noqa: E402
import leveller  # noqa: E402
import surgery  # noqa: E402
from losses import validate  # noqa: E402
from material import RateData  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))

MAIN_CHECKPOINTS = os.path.join(HERE, "checkpoints")
MIN_CHARACTER_GAIN = 0.01        # relative: how much better in character a model must be to ship
LOWCUT_TOP_HZ = 100.0            # the response below this is what tuning the low-cut corners aims at
LOWCUT_COARSE_SCALES = [0.5 + 0.05 * k for k in range(21)]   # corner scales tried first (0.5 to 1.5)
LOWCUT_FINE_STEPS = [-0.04, -0.03, -0.02, -0.01, 0.01, 0.02, 0.03, 0.04]  # then around the best
LOWCUT_MIN_GAIN_DB = 0.1         # less is no reason for a candidate of its own
MAKEUP_MIN_GAIN_DB = 0.05        # the worst small-signal deviation a makeup trim must gain to be a candidate
MAKEUP_ESR_ROOM = 0.9            # beside the best, the trim is tried on the best candidate with this much room
TOP_SHAPE_FROM_HZ = 2000.0       # the top's shape is the small-signal error above this, against the error here
TOP_SHAPE_SHARES = (0.5, 1.0)    # how much of it a shaped candidate takes away: a lift of the top costs ESR when loud
HELD_TWIN_ATOL = 1e-6            # weights this close to a model's own are the same model
# The levelling stage's attack and recovery times (attack, fast, slow), each scaled by one of these,
# a time at a time, for as many rounds
STAGE_TIME_SCALES = (0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.15, 1.3, 1.5, 1.75)
STAGE_TIME_ROUNDS = 2
STAGE_TIME_MIN_GAIN = 0.05       # in the release's and attack's mean deviation: less is no reason for a candidate
# Shares of the way from the candidate's times to the tuned ones (geometric), tried in turn until one
# is within every ESR limit (the trained units expect the times they trained with), then the share
# half-way back to the last one outside
STAGE_TIME_STEPS = (1.0, 0.7, 0.4)
# The tube's drive scaled by each of these (its harmonics against the unit's, which the trained units
# around the held tube thin out), each scale a candidate of its own
TUBE_DRIVE_SCALES = (0.85, 1.05, 1.1, 1.15, 1.2, 1.3, 1.4)
# A stronger drive costs ESR, so beside the candidate best in character, the drive is also tried on
# this many of those nearly as good (within this factor of its character) with the lowest ESR scores
TUBE_DRIVE_LOW_ESR_BASES, TUBE_DRIVE_BASE_SPAN = 3, 1.05


def export_slot(args):
    slot, work, models_dir, val_seconds, also, candidate_jobs, soups = args
    torch.set_num_threads(1)
    if not os.path.exists(os.path.join(MAIN_CHECKPOINTS, "slot%d.pt" % slot)):
        return slot, "no checkpoint", None
    rates = vm.slot_rates(slot)
    datasets = [RateData(work, r, vm.slot_recovery(slot), val_seconds) for r in rates]
    candidates = []  # (name, model, checkpoint directory it came from)
    # The document shipped now competes too, so that a worse training run never replaces it.
    path = os.path.join(models_dir, "slot%d.json" % slot)
    if os.path.exists(path):
        with open(path) as f:
            candidates.append(("shipped", vm.load_document(f.read()), None))

    def seen(model):
        # A run that found nothing better still holds the shipped model as its best: scored once.
        sd = model.state_dict()
        return any(all(torch.equal(sd[k], c.state_dict()[k]) for k in sd) for _, c, _ in candidates)

    for folder in [MAIN_CHECKPOINTS] + also:
        ck_path = os.path.join(folder, "slot%d.pt" % slot)
        if not os.path.exists(ck_path):
            continue
        ck = torch.load(ck_path)
        where = "" if folder == MAIN_CHECKPOINTS else " (%s)" % os.path.basename(os.path.normpath(folder))
        for name, sd in [("best", ck["best_model"]), ("latest", ck["model"]), ("average", ck.get("ema"))]:
            if sd is None:
                continue
            fixed, offset = vm.without_offset(sd, rates)
            if seen(fixed):
                continue
            candidates.append(("%s, rest offset %.2g removed%s" % (name, offset, where), fixed, folder))

    def score_all(cands):
        # Threads suffice: the validation's time goes into torch and numpy, which let go of the GIL.
        with ThreadPoolExecutor(candidate_jobs) as pool:
            measured = list(pool.map(lambda c: validate(c[1], datasets), cands))
        return [(score, name, model, results, folder)
                for (name, model, folder), (score, results, _) in zip(cands, measured)]

    scored = sorted(score_all(candidates), key=lambda s: s[0])
    mixes = {}  # candidate name -> the run folders whose weights it averages
    soup_candidates = []
    for k in soups:
        picks = []
        for s in scored:
            if s[4] not in (None, MAIN_CHECKPOINTS) and all(p[4] != s[4] for p in picks):
                picks.append(s)
        picks = picks[:k]
        if len(picks) < 2 or any(len(mixes[n]) == len(picks) for n in mixes):
            continue
        sds = [p[2].state_dict() for p in picks]
        mean = {key: torch.stack([sd[key] for sd in sds]).mean(0) for key in sds[0]}
        fixed, offset = vm.without_offset(mean, rates)
        name = "mean of %d runs (%s), rest offset %.2g removed" % (
            len(picks), ", ".join(os.path.basename(os.path.normpath(p[4])) for p in picks), offset)
        mixes[name] = [p[4] for p in picks]
        soup_candidates.append((name, fixed, picks[0][4]))
    scored = sorted(scored + score_all(soup_candidates), key=lambda s: s[0])
    score, name, model, results, folder = scored[0]
    if folder is not None and folder != MAIN_CHECKPOINTS:
        for file in ("slot%d.pt" % slot, "slot%d-record.json" % slot):
            shutil.copyfile(os.path.join(folder, file), os.path.join(MAIN_CHECKPOINTS, file))
    if name in mixes:
        # The next run resumes from the mean, with the optimiser state of the best run in it.
        ck_path = os.path.join(MAIN_CHECKPOINTS, "slot%d.pt" % slot)
        ck = torch.load(ck_path)
        ck["model"] = ck["best_model"] = model.state_dict()
        ck.pop("ema", None)
        torch.save(ck, ck_path + ".tmp")
        os.replace(ck_path + ".tmp", ck_path)
        record_path = os.path.join(MAIN_CHECKPOINTS, "slot%d-record.json" % slot)
        with open(record_path) as f:
            record = json.load(f)
        record["weights_averaged_over"] = [os.path.basename(os.path.normpath(f)) for f in mixes[name]]
        atomic_write(record_path, json.dumps(record, indent=1))
    atomic_write(path, vm.document_text(model))
    summary = "; ".join("%s: %.3f" % (n, s) for s, n, _, _, _ in scored)
    return slot, "wrote %s (score %.3f): %s" % (name, score, summary), results


def lowcut_candidate(cands, slot, rates):
    """The measured candidate best in character within the ESR limits (or the shipped model), with its
    low-cut corners scaled so that its response below LOWCUT_TOP_HZ comes nearest the unit's (the
    largest difference at any of the slot's rates): a candidate of its own, to be validated and
    measured like the others. None where the slot has no high-pass units or the tuning would gain
    less than LOWCUT_MIN_GAIN_DB."""
    base = best_measured(cands)
    if base is None:
        return None
    # the high-pass units are where the candidate's own run built them
    units = (base_record(base, slot).get("highpass_units") or {}).get("units")
    if not units:
        return None
    freqs = [hz for hz in character.response_frequencies(min(rates)) if hz <= LOWCUT_TOP_HZ]
    unit = [[m["unit"]["response"][str(hz)] for hz in freqs] for m in base["character"]]

    def tuned(scale):
        model = copy.deepcopy(base["model"])
        surgery.scale_highpass_corners(model, units, scale)
        worst = max(abs(a - b) for rate, u in zip(rates, unit)
                    for a, b in zip(character.model_response(model, rate, freqs), u))
        return worst, scale, model

    untouched = tuned(1.0)
    best = min((tuned(s) for s in LOWCUT_COARSE_SCALES), key=lambda t: t[0])
    best = min([best] + [tuned(best[1] + d) for d in LOWCUT_FINE_STEPS], key=lambda t: t[0])
    if best[0] > untouched[0] - LOWCUT_MIN_GAIN_DB:
        return None
    model, _ = vm.without_offset(best[2].state_dict(), rates)
    log("slot %d: %s with its low-cut corners x%.2f: response below %g Hz within %.2f dB of the unit's (%.2f before)"
        % (slot, base["name"], best[1], LOWCUT_TOP_HZ, best[0], untouched[0]))
    tuned_cand = {"name": "%s, low cut x%.2f" % (base["name"], best[1]), "model": model,
                  "folder": base["folder"] or MAIN_CHECKPOINTS, "lowcut_scale": best[1], "highpass_units": units}
    for key in ("minutes", "stage_times", "tube_drive", "makeup_scale", "output_shape"):
        if key in base:
            tuned_cand[key] = base[key]
    return tuned_cand


def response_candidates(cands, slot, rates):
    """The measured candidate best in character within the ESR limits (or the shipped model), and the
    best of those with room under every limit (ESR score at most MAKEUP_ESR_ROOM: a trim costs ESR),
    each with its levelling stage's makeup trimmed (makeup_candidate), and with the top of its output
    filter shaped (shaped_candidate), alone and with the makeup trimmed after it."""
    best = best_measured(cands)
    if best is None:
        return []
    bases = [best]
    roomy = [c for c in cands if "cost" in c and c["score"] <= MAKEUP_ESR_ROOM]
    if roomy and min(roomy, key=lambda c: c["cost"]) is not best:
        bases.append(min(roomy, key=lambda c: c["cost"]))
    out = []
    for base in bases:
        errors = response_errors(base)
        out.append(makeup_candidate(base, slot, rates, errors))
        for share in TOP_SHAPE_SHARES:
            shape_db = top_shape(errors, share)
            shaped = shaped_candidate(base, slot, rates, errors, shape_db)
            if shaped is not None:
                # its errors, measured later, are the base's with the shape added
                after = [{hz: e + float(shape_db(hz)) for hz, e in per_rate.items()} for per_rate in errors]
                out += [shaped, makeup_candidate(shaped, slot, rates, after)]
    return [t for t in out if t is not None]


def response_errors(cand):
    """The candidate's small-signal response less the unit's (dB) at each tone frequency up to the
    target's top: one dict per rate of the slot."""
    return [{float(hz): m["model"]["response"][hz] - m["unit"]["response"][hz] for hz in m["unit"]["response"]
             if float(hz) <= character.TARGET_RESPONSE_TOP_HZ} for m in cand["character"]]


def top_shape(errors, share):
    """shape_db(f) that takes away `share` of the response's error above TOP_SHAPE_FROM_HZ (the mean
    over the rates), read against the error there (beyond the top tone, the top tone's)."""
    hz = sorted(errors[0])
    err = np.array([np.mean([per_rate[f] for per_rate in errors]) for f in hz])
    hz = np.log(hz)
    ref = float(np.interp(math.log(TOP_SHAPE_FROM_HZ), hz, err))

    def shape_db(f):
        f = np.asarray(f, dtype=float)
        return np.where(f > TOP_SHAPE_FROM_HZ, share * (ref - np.interp(np.log(f), hz, err)), 0.0)
    return shape_db


def shaped_candidate(base, slot, rates, errors, shape_db):
    """The candidate with the top of its levelling stage's output filter shaped by shape_db: a model
    whose response falls away above a few kHz, where the makeup would lift the whole band. A
    candidate of its own; None without the stage, or where the shape gains less than
    MAKEUP_MIN_GAIN_DB at the worst tone."""
    lay = base_layout(base, slot)
    if not lay:
        return None
    worst = max(abs(e) for per_rate in errors for e in per_rate.values())
    shaped = max(abs(e + float(shape_db(hz))) for per_rate in errors for hz, e in per_rate.items())
    if worst - shaped < MAKEUP_MIN_GAIN_DB:
        return None
    taps, fit_db = leveller.fit_shaped_taps(lay, shape_db)
    model = copy.deepcopy(base["model"])
    leveller.set_output_taps(model, lay, taps)
    model, _ = vm.without_offset(model.state_dict(), rates)
    top = float(shape_db(character.TARGET_RESPONSE_TOP_HZ))
    log("slot %d: %s with the top of its output filter %+.2f dB at %g Hz (fitted within %.2f dB): small-signal "
        "response within %.2f dB of the unit's (%.2f before)"
        % (slot, base["name"], top, character.TARGET_RESPONSE_TOP_HZ, fit_db, shaped, worst))
    shape = {"taps": taps, "top_db": lay["output_filter"].get("top_db", 0.0) + top}
    tuned = {"name": "%s, top %+.2f dB" % (base["name"], top), "model": model,
             "folder": base["folder"] or MAIN_CHECKPOINTS, "output_shape": shape}
    for key in ("minutes", "stage_times", "tube_drive", "makeup_scale"):
        if key in base:
            tuned[key] = base[key]
    return tuned


def base_layout(cand, slot):
    """The candidate's stage layout: its run's, with the output filter's taps it has been given."""
    lay = base_record(cand, slot).get("leveller")
    if lay and "output_shape" in cand:
        lay = dict(lay, output_filter=dict(lay["output_filter"], **cand["output_shape"]))
    return lay


def makeup_candidate(base, slot, rates, errors):
    """The candidate with its levelling stage's makeup trimmed so that its small-signal response
    errors (response_errors) are centred on the unit's: a model a fraction of a dB under the unit
    across the band, and more at the top, misses the target by what a trim brings within it. A
    candidate of its own, to be validated and measured like the others; None without the stage or
    where the trim gains less than MAKEUP_MIN_GAIN_DB."""
    lay = base_layout(base, slot)
    if not lay:
        return None
    diffs = [e for per_rate in errors for e in per_rate.values()]
    centre = (max(diffs) + min(diffs)) / 2
    worst = max(abs(d) for d in diffs)
    if worst - max(abs(d - centre) for d in diffs) < MAKEUP_MIN_GAIN_DB:
        return None
    factor = 10 ** (-centre / 20)
    model = copy.deepcopy(base["model"])
    trim_makeup(model, lay, factor, (base_record(base, slot).get("highpass_units") or {}).get("units"))
    model, _ = vm.without_offset(model.state_dict(), rates)
    log("slot %d: %s with its makeup %+.2f dB: small-signal response within %.2f dB of the unit's (%.2f before)"
        % (slot, base["name"], -centre, worst - abs(centre), worst))
    tuned = {"name": "%s, makeup %+.2f dB" % (base["name"], -centre), "model": model,
             "folder": base["folder"] or MAIN_CHECKPOINTS,
             "makeup_scale": lay.get("makeup_scale", 1.0) * factor}
    for key in ("minutes", "stage_times", "tube_drive", "output_shape"):
        if key in base:
            tuned[key] = base[key]
    return tuned


def followed(model, change, highpass_units):
    """change(model), a change to the levelling stage that moves the dense layer's reads, with the
    output coupling (which reads the dense layer) following it: left reading the weights before, it
    puts the difference back into the output, an error of several percent at every level."""
    weight, bias = model.lin.weight[0].detach().clone(), float(model.lin.bias[0])
    change(model)
    if highpass_units:
        surgery.follow_dense_layer(model, highpass_units, weight, bias)


def trim_makeup(model, lay, factor, highpass_units):
    """leveller.scale_makeup, with the output coupling following it."""
    followed(model, lambda m: leveller.scale_makeup(m, lay, factor), highpass_units)


def best_measured(cands):
    """The measured candidate best in character within the ESR limits, or the shipped model."""
    measured = [c for c in cands if "cost" in c and (c["name"] == "shipped" or c["score"] <= 1.0)]
    return min(measured, key=lambda c: c["cost"]) if measured else None


def base_record(cand, slot):
    return read_record(os.path.join(cand["folder"] or MAIN_CHECKPOINTS, "slot%d-record.json" % slot))


def stage_times_candidates(cands, slot, rates, reference, cache, jobs):
    """For the measured candidate best in character within the ESR limits (or the shipped model): its
    levelling stage's attack time and two recovery times scaled (STAGE_TIME_SCALES, one time at a
    time) so that its release and attack come nearest the unit's (character.ballistics_cost). Returns
    a function of the share of the way there (geometric) that makes that candidate, to be validated
    and measured like the others. The trained units and maps around the stage change how long the
    whole model holds a reduction, which the stage's own times, the unit's, do not follow. None
    where the slot has no stage or the tuning gains less than STAGE_TIME_MIN_GAIN."""
    base = best_measured(cands)
    lay = base_record(base, slot).get("leveller") if base is not None else None
    if not lay:
        return None

    def retimed(scales):
        model = copy.deepcopy(base["model"])
        leveller.scale_times(model, lay, scales[0], scales[1:])
        return model

    def ballistics(model):
        return float(sum(character.ballistics_cost(model, slot, r, reference, cache) for r in rates) / len(rates))

    def cost(scales):
        return ballistics(retimed(scales))

    untouched = best = ballistics(base["model"])
    # scales of the unit's times, from where the candidate's run left them
    start = lay.get("stage_times", (1.0, 1.0, 1.0))
    scales = list(start)
    with ThreadPoolExecutor(jobs) as pool:
        for _ in range(STAGE_TIME_ROUNDS):
            for k in range(len(scales)):
                tries = [scales[:k] + [v] + scales[k + 1:] for v in STAGE_TIME_SCALES if v != scales[k]]
                for c, tried in zip(pool.map(cost, tries), tries):
                    if c < best:
                        best, scales = c, tried
    if best > untouched - STAGE_TIME_MIN_GAIN:
        return None
    log("slot %d: %s with its stage's attack x%.2f and recovery x%.2f / x%.2f: release and attack %.3f (%.3f before)"
        % (slot, base["name"], scales[0], scales[1], scales[2], best, untouched))

    def step(share):
        part = [a * (b / a) ** share for a, b in zip(start, scales)]
        model, _ = vm.without_offset(retimed(part).state_dict(), rates)
        tuned = {"name": "%s, stage times x%.2f/%.2f/%.2f" % (base["name"], *part), "model": model,
                 "folder": base["folder"] or MAIN_CHECKPOINTS, "stage_times": part}
        if "minutes" in base:
            tuned["minutes"] = base["minutes"]
        return tuned
    return step


def tube_drive_candidates(cands, slot, rates):
    """The measured candidate best in character within the ESR limits (or the shipped model), and the
    TUBE_DRIVE_LOW_ESR_BASES with the lowest ESR scores of those within TUBE_DRIVE_BASE_SPAN of its
    character, each with its tube's drive scaled by each of TUBE_DRIVE_SCALES
    (leveller.scale_tube_drive), to be validated and measured like the others; none for the
    candidates whose layout has no tube input unit."""
    best = best_measured(cands)
    if best is None:
        return []
    near = sorted([c for c in cands if "cost" in c and c["score"] <= 1.0 and c is not best
                   and c["cost"] <= best["cost"] * TUBE_DRIVE_BASE_SPAN], key=lambda c: c["score"])
    out = []
    for base in [best] + near[:TUBE_DRIVE_LOW_ESR_BASES]:
        record = base_record(base, slot)
        lay = record.get("leveller")
        if not lay or "tube_input" not in lay:
            continue
        units = (record.get("highpass_units") or {}).get("units")
        start = lay.get("tube_drive", 1.0)
        for scale in TUBE_DRIVE_SCALES:
            model = copy.deepcopy(base["model"])
            followed(model, lambda m: leveller.scale_tube_drive(m, lay, scale), units)
            model, _ = vm.without_offset(model.state_dict(), rates)
            tuned = {"name": "%s, tube drive x%.2f" % (base["name"], scale), "model": model,
                     "folder": base["folder"] or MAIN_CHECKPOINTS, "tube_drive": start * scale}
            for key in ("minutes", "stage_times"):
                if key in base:
                    tuned[key] = base[key]
            out.append(tuned)
    return out


def file_digest(paths):
    h = hashlib.sha1()
    for path in paths:
        with open(path, "rb") as f:
            h.update(f.read())
    return h.hexdigest()


class MeasureCache:
    """The held-out scores and character figures of every model measured before, keyed by the model's
    weights, what it was measured on and the code that measured it: an export measures dozens of
    candidates per slot, most of them the same as at the last export, at minutes each."""

    def __init__(self, folder, datasets, reference, val_seconds):
        self.folder = os.path.join(folder, "measured")
        os.makedirs(self.folder, exist_ok=True)
        code = file_digest([os.path.join(HERE, name) for name in ("character.py", "losses.py", "velmora_model.py")])
        held_out = []
        for d in datasets:
            for name in sorted(os.listdir(d.folder)):
                if name.startswith("val_") or name == "layout.json":
                    st = os.stat(os.path.join(d.folder, name))
                    held_out.append("%s:%d:%d" % (name, st.st_size, st.st_mtime_ns))
        self.score_key = hashlib.sha1(("%s|%s|%s" % (code, val_seconds, ",".join(held_out))).encode()).hexdigest()
        self.character_key = hashlib.sha1(("%s|%s" % (code, file_digest([reference]))).encode()).hexdigest()

    @staticmethod
    def model_digest(model):
        h = hashlib.sha1()
        for name, value in sorted(model.state_dict().items()):
            h.update(name.encode())
            h.update(value.detach().cpu().numpy().tobytes())
        return h.hexdigest()

    def get(self, kind, key, model, compute):
        path = os.path.join(self.folder, "%s-%s-%s.json" % (kind, key[:12], self.model_digest(model)[:20]))
        if os.path.exists(path):
            with open(path) as f:
                return json.load(f)
        value = compute()
        atomic_write(path, json.dumps(value))
        return value

    def score(self, model, datasets):
        return tuple(self.get("score", self.score_key, model, lambda: list(validate(model, datasets))))

    def character(self, model, slot, rates, reference, cache):
        def compute():
            ms = [character.measure(model, slot, r, reference, cache) for r in rates]
            return {"character": [character.strip_curves(m) for m in ms],
                    "cost": float(sum(character.character_cost(m)["mean"] for m in ms) / len(ms)),
                    "held": sum(len(character.passed(m)) for m in ms)}
        return self.get("character-%d" % slot, self.character_key, model, compute)


def read_record(path):
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        return json.load(f)


def character_slot(args):
    """Ships the model with the best character among those within every ESR limit, when it is better in
    character than the shipped one or the shipped one is outside a limit (and with none within them,
    the one nearest the limits that is no worse in character than the shipped one). Candidates are
    the shipped document, the best and latest models of every checkpoint, and every model the trainer
    kept in a candidates folder (slotN-MINUTES.pt, with its held-out score from the same
    validation), the best of them in character with its levelling stage retimed
    (stage_times_candidates, as far as the ESR limits let it go), the best and a few nearly as good
    then with their tube's drive scaled (tube_drive_candidates) and then, of all these, the best in
    character with its low-cut corners tuned (lowcut_candidate). Character: the mean over the slot's rates of every target's deviation as
    a multiple of its tolerance (character.character_cost)."""
    slot, work, models_dir, val_seconds, also, reference, candidate_jobs = args
    torch.set_num_threads(1)
    rates = vm.slot_rates(slot)
    datasets = [RateData(work, r, vm.slot_recovery(slot), val_seconds) for r in rates]
    cache = os.path.join(work, "character")
    memo = MeasureCache(cache, datasets, reference, val_seconds)
    cands = []   # dicts: name, model, folder (its run's checkpoint folder), score, results, envelope
    path = os.path.join(models_dir, "slot%d.json" % slot)
    with open(path) as f:
        cands.append({"name": "shipped", "model": vm.load_document(f.read()), "folder": None})

    def seen(model):
        sd = model.state_dict()
        return any(all(torch.equal(sd[k], c["model"].state_dict()[k]) for k in sd) for c in cands)

    for folder in [MAIN_CHECKPOINTS] + also:
        kept = os.path.join(folder, "cand")
        if os.path.isdir(kept):
            for file in sorted(os.listdir(kept)):
                if file.startswith("slot%d-" % slot) and file.endswith(".pt"):
                    c = torch.load(os.path.join(kept, file))
                    # a run that went NaN kept it once, scored as best by an older trainer
                    if not all(torch.isfinite(v).all() for v in c["model"].values()):
                        continue
                    model = vm.SkipLSTM()
                    model.load_state_dict(c["model"])
                    if seen(model):
                        continue
                    # The trainer validated it; on these very streams when its held-out length is this
                    # one's (the first candidates, kept before the length was, had train_all.sh's)
                    if c.get("val_seconds", 6.0 if slot >= 8 else 0.0) == val_seconds:
                        cands.append({"name": "%s/%s" % (os.path.basename(os.path.normpath(folder)), file),
                                      "model": model, "folder": folder, "score": c["score"],
                                      "results": c["results"], "envelope": c["envelope"],
                                      "minutes": c["minutes"]})
                    else:
                        cands.append({"name": file, "model": model, "folder": folder})
        ck_path = os.path.join(folder, "slot%d.pt" % slot)
        if os.path.exists(ck_path):
            ck = torch.load(ck_path)
            for name in ("best_model", "model"):
                fixed, _ = vm.without_offset(ck[name], rates)
                if not seen(fixed):
                    cands.append({"name": "%s of %s" % (name, os.path.basename(os.path.normpath(folder))),
                                  "model": fixed, "folder": folder})
    # Each trained model once more with its coupling high-passes put back as built: their gates learn
    # to read the signal, and the slow wobble that gives the output is most of the error at -30 dB
    for c in list(cands[1:]):
        record_path = os.path.join(c["folder"], "slot%d-record.json" % slot)
        units = (read_record(record_path).get("highpass_units") or {}).get("units")
        if units:
            held = copy.deepcopy(c["model"])
            surgery.hold_highpass_units(held, units, math.sqrt(rates[0] * rates[-1]))
            fixed, _ = vm.without_offset(held.state_dict(), rates)
            # a run that held them itself left the same model, but for rounding
            same = all(torch.allclose(v, c["model"].state_dict()[k], rtol=0.0, atol=HELD_TWIN_ATOL)
                       for k, v in fixed.state_dict().items())
            if not same and not seen(fixed):
                cands.append({"name": c["name"] + ", high-passes held", "model": fixed, "folder": c["folder"]})
    unscored = [c for c in cands if "score" not in c]
    with ThreadPoolExecutor(candidate_jobs) as pool:
        for c, measured in zip(unscored, pool.map(lambda c: memo.score(c["model"], datasets), unscored)):
            c["score"], c["results"], c["envelope"] = measured
    shipped_outside = cands[0]["score"] > 1.0

    def measure_character(c):
        c.update(memo.character(c["model"], slot, rates, reference, cache))

    to_measure = [c for c in cands if c["name"] == "shipped" or c["score"] <= 1.0
                  or (shipped_outside and c["score"] < cands[0]["score"])]
    with ThreadPoolExecutor(candidate_jobs) as pool:
        list(pool.map(measure_character, to_measure))

    def add(tuned):
        tuned["score"], tuned["results"], tuned["envelope"] = memo.score(tuned["model"], datasets)
        measure_character(tuned)
        cands.append(tuned)
        return tuned

    timed = stage_times_candidates(cands, slot, rates, reference, cache, candidate_jobs)
    outside = None
    for share in STAGE_TIME_STEPS if timed else ():
        if add(timed(share))["score"] <= 1.0:
            if outside is not None:
                add(timed((share + outside) / 2))
            break
        outside = share
    with ThreadPoolExecutor(candidate_jobs) as pool:
        list(pool.map(add, tube_drive_candidates(cands, slot, rates)))
    with ThreadPoolExecutor(candidate_jobs) as pool:
        list(pool.map(add, response_candidates(cands, slot, rates)))
    tuned = lowcut_candidate(cands, slot, rates)
    if tuned is not None:
        add(tuned)
    shipped = cands[0]
    # A model that holds more of the targets comes first, then the smaller mean deviation: a lower mean
    # with a target missed does not beat a model that holds every one
    feasible = sorted([c for c in cands[1:] if c["score"] <= 1.0], key=lambda c: (-c["held"], c["cost"]))
    summary = [{k: c.get(k) for k in ("name", "score", "cost", "held", "minutes")} for c in cands]
    atomic_write(os.path.join(cache, "export-slot%d.json" % slot), json.dumps(summary, indent=1))
    text = "; ".join("%s: ESR score %.3f%s" % (c["name"], c["score"],
                                              ", character %.3f, %d targets held" % (c["cost"], c["held"])
                                              if "cost" in c else "") for c in cands)
    # A hair's difference is no gain: the shipped model's own checkpoint, its rest offset taken out
    # once more, would otherwise replace it with what is the same model. A shipped model outside an
    # ESR limit gives way to any model within them, or with none, to the one nearest the limits that
    # is no worse in character.
    closer = sorted([c for c in cands[1:] if shipped_outside and "cost" in c
                     and c["score"] < shipped["score"] * (1.0 - MIN_CHARACTER_GAIN)
                     and c["cost"] <= shipped["cost"]], key=lambda c: c["score"])
    if feasible and (shipped_outside or feasible[0]["held"] > shipped["held"]
                     or (feasible[0]["held"] == shipped["held"]
                         and feasible[0]["cost"] < shipped["cost"] * (1.0 - MIN_CHARACTER_GAIN))):
        win = feasible[0]
    elif not feasible and closer:
        win = closer[0]
    else:
        return slot, "kept the shipped model: " + text, shipped
    folder = win["folder"]
    if folder != MAIN_CHECKPOINTS:
        for file in ("slot%d.pt" % slot, "slot%d-record.json" % slot):
            shutil.copyfile(os.path.join(folder, file), os.path.join(MAIN_CHECKPOINTS, file))
    # The next run goes on from the shipped model as its best, with the figures that chose it.
    ck_path = os.path.join(MAIN_CHECKPOINTS, "slot%d.pt" % slot)
    ck = torch.load(ck_path)
    ck["best_model"] = win["model"].state_dict()

    def reshaped(weights, change):
        model = vm.SkipLSTM()
        model.load_state_dict(weights)
        change(model)
        return {k: v.clone() for k, v in model.state_dict().items()}

    def reshape_run(change):
        # the run's latest weights, and those its stage's hold puts back
        ck["model"] = reshaped(ck["model"], change)
        if ck["state"].get("leveller_held"):
            ck["state"]["leveller_held"] = reshaped(ck["state"]["leveller_held"], change)

    if "lowcut_scale" in win:
        # the run goes on with the corners where the shipped model has them
        ck["model"] = reshaped(ck["model"], lambda m: surgery.scale_highpass_corners(
            m, win["highpass_units"], win["lowcut_scale"]))
    if "stage_times" in win:
        # and with the stage's times the shipped model has, which its hold keeps from here on
        lay = ck["state"]["leveller"]
        lay["stage_times"] = win["stage_times"]
        reshape_run(lambda m: leveller.scale_times(m, lay, win["stage_times"][0], win["stage_times"][1:]))
    if "tube_drive" in win:
        # the tube's drive too, from where that run's checkpoint has it
        lay = ck["state"]["leveller"]
        factor = win["tube_drive"] / lay.get("tube_drive", 1.0)
        lay["tube_drive"] = win["tube_drive"]
        units = (ck["state"].get("highpass_units") or {}).get("units")
        reshape_run(lambda m: followed(m, lambda n: leveller.scale_tube_drive(n, lay, factor), units))
    if "output_shape" in win:
        # the output filter's shaped top, before the makeup (which reads the filter's taps)
        lay = ck["state"]["leveller"]
        lay["output_filter"] = dict(lay["output_filter"], **win["output_shape"])
        reshape_run(lambda m: leveller.set_output_taps(m, lay, win["output_shape"]["taps"]))
    if "makeup_scale" in win:
        # and its makeup
        lay = ck["state"]["leveller"]
        factor = win["makeup_scale"] / lay.get("makeup_scale", 1.0)
        lay["makeup_scale"] = win["makeup_scale"]
        units = (ck["state"].get("highpass_units") or {}).get("units")
        reshape_run(lambda m: trim_makeup(m, lay, factor, units))
    ck["state"].update({"best_score": win["score"], "best_results": win["results"],
                        "best_envelope": win["envelope"]})
    if "minutes" in win:
        ck["state"]["best_minutes"] = win["minutes"]
    torch.save(ck, ck_path + ".tmp")
    os.replace(ck_path + ".tmp", ck_path)
    record_path = os.path.join(MAIN_CHECKPOINTS, "slot%d-record.json" % slot)
    with open(record_path) as f:
        record = json.load(f)
    record.update({"best_score": win["score"], "best_results": win["results"], "best_envelope": win["envelope"],
                   "best_minutes": win.get("minutes", record.get("best_minutes")),
                   "character_cost": win["cost"], "character_targets_held": win["held"],
                   "shipped_by": "character"})
    if "lowcut_scale" in win:
        record["lowcut_scales"] = record.get("lowcut_scales", []) + [win["lowcut_scale"]]
    if any(key in win for key in ("stage_times", "tube_drive", "makeup_scale", "output_shape")):
        record["leveller"] = ck["state"]["leveller"]
    atomic_write(record_path, json.dumps(record, indent=1))
    atomic_write(path, vm.document_text(win["model"]))
    return slot, "wrote %s: %s" % (win["name"], text), win


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--work", default=os.path.join(HERE, "work"))
    ap.add_argument("--models-dir", default=os.path.join(REPO, "Resources", "models"))
    ap.add_argument("--slots", default="0,1,2,3,4,5,6,7,8,9")
    ap.add_argument("--val-seconds", type=float, default=6.0)
    ap.add_argument("--jobs", type=int, default=10)
    ap.add_argument("--also", default="", help="comma-separated checkpoint directories of side runs")
    ap.add_argument("--candidate-jobs", type=int, default=1, help="candidates of one slot scored and measured at once")
    ap.add_argument("--soup", default="", help="comma-separated numbers of best side runs to average")
    ap.add_argument("--select", choices=["esr", "character"], default="esr",
                    help="esr: the lowest held-out score ships; character: the best character among the "
                         "models within every ESR limit, if better than the shipped model's")
    ap.add_argument("--reference", default="", help="the reference unit, for --select character")
    args = ap.parse_args()
    slots = [int(s) for s in args.slots.split(",")]
    also = [os.path.abspath(d) for d in args.also.split(",") if d]
    soups = [int(k) for k in args.soup.split(",") if k]
    failed = False
    if args.select == "character":
        if not os.access(args.reference, os.X_OK):
            fail("--select character needs --reference, the reference unit's program")
        with ProcessPoolExecutor(args.jobs) as ex:
            for slot, message, _ in ex.map(character_slot, [(s, args.work, args.models_dir, args.val_seconds,
                                                             also, os.path.abspath(args.reference),
                                                             args.candidate_jobs)
                                                            for s in slots]):
                log("slot %d: %s" % (slot, message))
        return
    with ProcessPoolExecutor(args.jobs) as ex:
        for slot, message, _ in ex.map(export_slot, [(s, args.work, args.models_dir, args.val_seconds, also, args.candidate_jobs, soups)
                                               for s in slots]):
            log("slot %d: %s" % (slot, message))
            failed = failed or message == "no checkpoint"
    if failed:
        fail("some slots have no checkpoint")


if __name__ == "__main__":
    main()
