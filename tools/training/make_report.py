#!/usr/bin/python3
"""Rebuilds the models' report from the shipped documents in Resources/models/:

  tools/training/make_report.py --reference PATH/velmora-reference

It makes the held-out material if it is missing (make_material.py, deterministic), renders the
reference unit's held-out targets if they are missing, runs every shipped document in PyTorch,
and writes
  Resources/models/README.md                the report: rate classes, material, training, ESR table
  Resources/models/class-R.png              unit against model for each rate class
  Resources/models/character-slotN.png      release, attack, static curve and response of each slot
  tools/training/character.json             the character figures (character.py) of every slot
  tests/data/model-reference-outputs.json   PyTorch outputs of every shipped document on a fixed
                                            test signal, with each slot's "lin.bias" fingerprint
Training figures (time, steps, epochs) come from tools/training/training-record.json, which
this command refreshes from the trainer's checkpoint records when they are present.
"""

import os

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import argparse
import json
import math
import subprocess
import sys
import tempfile
import warnings
from concurrent.futures import ProcessPoolExecutor

import numpy as np
import scipy.io.wavfile as wavfile

warnings.filterwarnings("ignore", category=wavfile.WavFileWarning)

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
MODELS = os.path.join(REPO, "Resources", "models")
RECORD = os.path.join(HERE, "training-record.json")
REFERENCE_OUTPUTS = os.path.join(REPO, "tests", "data", "model-reference-outputs.json")
CHARACTER = os.path.join(HERE, "character.json")
CHARACTER_BEFORE = os.path.join(HERE, "character-before.json")   # the documents before the character training

sys.path.insert(0, HERE)
import leveller  # noqa: E402
import velmora_model as vm  # noqa: E402
from common import atomic_write, fail, read_json  # noqa: E402

LEVELS = [-30.0, -18.0, -6.0, 0.0, 6.0, 12.0]
LIMITS = {-30.0: 0.01, -18.0: 0.01, -6.0: 0.01, 0.0: 0.01, 6.0: 0.02, 12.0: 0.03}
# What the held-out error is made of, at the levels where it is largest
SPLIT_LEVELS = [0.0, 12.0]
GAIN_WINDOW_S = 0.02             # a gain error slower than this counts as "slow gain"
LOW_SPLIT_HZ = 20.0
HIGH_SPLIT_HZ = 5000.0
ERROR_PARTS = ["slow gain", "below %g Hz" % LOW_SPLIT_HZ, "above %g kHz" % (HIGH_SPLIT_HZ / 1000)]
CLASSES = [(44100, (0, 1)), (48000, (2, 3)), (88200, (4, 5)), (96000, (6, 7)), (192000, (8, 9))]
TEST_SIGNAL_SAMPLES = 2048
TEST_SIGNAL_RATE = 48000.0

BURST_TONE_HZ = 1000.0
BURST_PROBE_DBFS = -40.0
BURST_DBFS = -6.0
BURST_START_S, BURST_SECONDS, BURST_TOTAL_S = 0.5, 1.0, 3.5
STATIC_LEVELS_DBFS = np.arange(-40.0, 12.01, 2.0)
STATIC_STEP_S = 1.5
SPECTRUM_TONE_HZ, SPECTRUM_DBFS, SPECTRUM_SECONDS = 100.0, -6.0, 2.0
# Small-signal response: quiet tones, each held long enough to settle, measured in its second half
RESPONSE_HZ = (20.0, 50.0, 1000.0, 10000.0, 20000.0)
RESPONSE_DBFS = -40.0
RESPONSE_SECONDS = 1.5


def read(path):
    rate, data = wavfile.read(path, mmap=True)
    return rate, data


# ---------------------------------------------------------------------------------------------

def character_job(args):
    """The character measurement of one shipped document at each of its slot's rates."""
    slot, binary, work = args
    import torch
    torch.set_num_threads(1)
    import character
    with open(os.path.join(MODELS, "slot%d.json" % slot)) as f:
        model = vm.load_document(f.read())
    out = []
    for rate in vm.slot_rates(slot):
        m = character.measure(model, slot, rate, binary, os.path.join(work, "character"))
        m["cost"] = character.character_cost(m)
        out.append(m)
    character.plot(out[-1], os.path.join(MODELS, "character-slot%d.png" % slot))
    return [character.strip_curves(m) for m in out]


def character_section(measurements, before):
    """The report's character section: the tables, a before-and-after summary and the plots."""
    import character
    lines = ["## Character: unit against model", ""]
    lines.append("Measured by `tools/training/character.py` on tones, model (PyTorch, float32, from zero "
                 "state) against the reference unit at each slot's rates; the figures are in "
                 "`tools/training/character.json`. ✓ and ✗ mark the targets met and missed.")
    lines.append("")
    if before:
        lines.append("Targets held before the character training (the documents shipped until then, "
                     "`tools/training/character-before.json`) and now, and each measurement's mean deviation "
                     "as a multiple of its tolerance (lower is better):")
        lines.append("")
        lines.append("| slot | rate | targets held before | now | mean deviation before | now |")
        lines.append("|---|---|---|---|---|---|")
        old = {(m["slot"], m["rate"]): m for m in before}
        for m in measurements:
            b = old.get((m["slot"], m["rate"]))
            if b is None:
                continue
            count = lambda x: "%d of %d" % (len(character.passed(x)), len(character.passed(x)) + len(character.failed(x)))
            lines.append("| %d | %g kHz | %s | %s | %.2f | %.2f |" % (
                m["slot"], m["rate"] / 1000, count(b), count(m), character.character_cost(b)["mean"],
                character.character_cost(m)["mean"]))
        lines.append("")
    lines.append(character.markdown(measurements))
    for slot in range(10):
        lines.append("![slot %d](character-slot%d.png)" % (slot, slot))
        lines.append("")
    return lines


def held_out_esr(slot, work):
    """ESR per rate and level over the whole held-out set, the model run from rest per stream."""
    import torch
    torch.set_num_threads(1)
    with open(os.path.join(MODELS, "slot%d.json" % slot)) as f:
        model = vm.load_document(f.read())
    model.eval()
    recovery = vm.slot_recovery(slot)
    out, split = {}, {}
    for rate in vm.slot_rates(slot):
        folder = os.path.join(work, "material", str(rate))
        layout = read_json(os.path.join(folder, "layout.json"), "run make_material.py first")
        n = layout["stream_samples"]
        _, vx = read(os.path.join(folder, "val_in.wav"))
        _, vy = read(os.path.join(folder, "val_%s.wav" % recovery))
        x = np.stack([vx[s:s + n] for s in layout["val_starts"]]).astype(np.float32)
        y = np.stack([vy[s:s + n] for s in layout["val_starts"]]).astype(np.float64)
        energy = (y ** 2).sum(axis=1)
        pred = np.empty(x.shape, dtype=np.float32)
        state = None
        step = 16384
        with torch.no_grad():
            xt = torch.from_numpy(x).unsqueeze(-1)
            for start in range(0, n, step):
                p, state = model(xt[:, start:start + step], state)
                pred[:, start:start + step] = p.squeeze(-1).numpy()
        levels = layout["val_levels"]
        err = np.zeros(len(x))
        parts = {name: np.zeros(len(x)) for name in ERROR_PARTS}
        for i in range(len(x)):
            e, parts_i = error_parts(y[i], pred[i].astype(np.float64), rate)
            err[i] = e
            for name in ERROR_PARTS:
                parts[name][i] = parts_i[name]
        pick = lambda l: [i for i, v in enumerate(levels) if v == l]
        out[str(rate)] = {str(l): float(err[pick(l)].sum() / energy[pick(l)].sum()) for l in LEVELS}
        split[str(rate)] = {str(l): {name: float(parts[name][pick(l)].sum() / max(err[pick(l)].sum(), 1e-30))
                                     for name in ERROR_PARTS} for l in SPLIT_LEVELS}
    return slot, out, split


def error_parts(y, p, rate):
    """The squared error of one stream, and how much of it is (a) a slowly varying gain error (what a
    least-squares gain, free to change every GAIN_WINDOW_S, removes), (b) below LOW_SPLIT_HZ and
    (c) above HIGH_SPLIT_HZ."""
    e = y - p
    total = float(np.sum(e * e))
    w = int(GAIN_WINDOW_S * rate)
    box = np.ones(w) / w
    gain = np.convolve(y * p, box, "same") / (np.convolve(p * p, box, "same") + 1e-12)
    fixed = y - gain * p
    spectrum = np.abs(np.fft.rfft(e)) ** 2
    freqs = np.fft.rfftfreq(len(e), 1.0 / rate)
    spectral = max(float(spectrum.sum()), 1e-30)
    return total, {"slow gain": total - float(np.sum(fixed * fixed)),
                   "below %g Hz" % LOW_SPLIT_HZ: total * float(spectrum[freqs < LOW_SPLIT_HZ].sum()) / spectral,
                   "above %g kHz" % (HIGH_SPLIT_HZ / 1000): total * float(spectrum[freqs > HIGH_SPLIT_HZ].sum()) / spectral}


# ---------------------------------------------------------------------------------------------

def probe_signals(rate):
    t_burst = np.arange(int(BURST_TOTAL_S * rate)) / rate
    amp = np.where((t_burst >= BURST_START_S) & (t_burst < BURST_START_S + BURST_SECONDS),
                   10 ** (BURST_DBFS / 20), 10 ** (BURST_PROBE_DBFS / 20))
    burst = amp * np.sin(2 * np.pi * BURST_TONE_HZ * t_burst)
    step = int(STATIC_STEP_S * rate)
    static = np.concatenate([10 ** (l / 20) * np.sin(2 * np.pi * BURST_TONE_HZ * np.arange(step) / rate)
                             for l in STATIC_LEVELS_DBFS])
    t_sp = np.arange(int(SPECTRUM_SECONDS * rate)) / rate
    sine = 10 ** (SPECTRUM_DBFS / 20) * np.sin(2 * np.pi * SPECTRUM_TONE_HZ * t_sp)
    return {"burst": burst.astype(np.float32), "static": static.astype(np.float32),
            "sine": sine.astype(np.float32)}


def reference_run(binary, rate, recovery, x):
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = os.path.join(tmp, "in.wav"), os.path.join(tmp, "out.wav")
        wavfile.write(src, rate, x)
        proc = subprocess.run([binary, "--rate", str(rate), "--recovery", recovery, src, dst],
                              capture_output=True, text=True)
        if proc.returncode != 0:
            raise RuntimeError("reference failed: " + proc.stderr.strip())
        return np.array(wavfile.read(dst)[1], dtype=np.float64)


def window_gain_db(x, y, rate, window_s=0.005):
    w = int(window_s * rate)
    k = len(x) // w
    xr = np.sqrt(np.mean(x[:k * w].astype(np.float64).reshape(k, w) ** 2, axis=1))
    yr = np.sqrt(np.mean(y[:k * w].astype(np.float64).reshape(k, w) ** 2, axis=1))
    return (np.arange(k) + 0.5) * window_s, 20 * np.log10(np.maximum(yr, 1e-12) / np.maximum(xr, 1e-12))


def static_curve(y, rate):
    step = int(STATIC_STEP_S * rate)
    tail = int(0.3 * rate)
    out = []
    for i in range(len(STATIC_LEVELS_DBFS)):
        seg = y[(i + 1) * step - tail:(i + 1) * step]
        out.append(20 * np.log10(np.sqrt(2 * np.mean(np.asarray(seg, np.float64) ** 2)) + 1e-12))
    return np.array(out)


def spectrum_db(y, rate):
    seg = np.asarray(y[len(y) // 2:], np.float64)
    win = np.hanning(len(seg))
    mag = np.abs(np.fft.rfft(seg * win)) * 2 / win.sum()
    return np.fft.rfftfreq(len(seg), 1 / rate), 20 * np.log10(mag + 1e-12)


def class_probe(args):
    rate, slots, binary = args
    import torch
    torch.set_num_threads(1)
    sig = probe_signals(rate)
    result = {"rate": rate}
    for slot in slots:
        with open(os.path.join(MODELS, "slot%d.json" % slot)) as f:
            model = vm.load_document(f.read())
        recovery = vm.slot_recovery(slot)
        for name, x in sig.items():
            result[(slot, name, "unit")] = reference_run(binary, rate, recovery, x)
            result[(slot, name, "model")] = vm.run_model(model, x).astype(np.float64)
    return result


def small_signal_error(args):
    """Per rate: for each quiet tone, |H_unit - H_model|^2 / |H_unit|^2, the ESR the model's linear
    response alone gives there."""
    slot, binary = args
    import torch
    torch.set_num_threads(1)
    with open(os.path.join(MODELS, "slot%d.json" % slot)) as f:
        model = vm.load_document(f.read())
    out = {}
    for rate in vm.slot_rates(slot):
        n = int(RESPONSE_SECONDS * rate)
        t = np.arange(n) / rate
        tones = [10 ** (RESPONSE_DBFS / 20) * np.sin(2 * np.pi * f * t) for f in RESPONSE_HZ]
        x = np.concatenate(tones).astype(np.float32)
        unit = reference_run(binary, rate, vm.slot_recovery(slot), x)
        pred = vm.run_model(model, x).astype(np.float64)
        errors = {}
        for k, f in enumerate(RESPONSE_HZ):
            part = slice(k * n + n // 2, (k + 1) * n)
            ref = np.exp(-2j * np.pi * f * t[n // 2:])
            h_unit, h_model = np.dot(unit[part], ref), np.dot(pred[part], ref)
            errors["%g" % f] = float(abs(h_unit - h_model) ** 2 / abs(h_unit) ** 2)
        out[str(rate)] = errors
    return slot, out


def plot_class(res, slots, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    rate = res["rate"]
    sig = probe_signals(rate)
    fig, ax = plt.subplots(2, 2, figsize=(13, 8.5))
    colours = {slots[0]: "tab:blue", slots[1]: "tab:red"}
    for slot in slots:
        label = "%s (slot %d)" % (vm.slot_recovery(slot).upper(), slot)
        for kind, style in [("unit", "--"), ("model", "-")]:
            t, g = window_gain_db(sig["burst"], res[(slot, "burst", kind)], rate)
            ax[0, 0].plot(t, g, style, color=colours[slot], lw=1.2, label="%s %s" % (kind, label))
            ax[0, 1].plot(STATIC_LEVELS_DBFS, static_curve(res[(slot, "static", kind)], rate), style,
                          color=colours[slot], lw=1.2, marker="." if kind == "model" else None,
                          label="%s %s" % (kind, label))
    ax[0, 0].set_title("Gain over time: 1 kHz, %g dBFS burst (%g s) on a %g dBFS probe"
                       % (BURST_DBFS, BURST_SECONDS, BURST_PROBE_DBFS))
    ax[0, 0].set_xlabel("time (s)")
    ax[0, 0].set_ylabel("gain (dB)")
    ax[0, 1].set_title("Static curve: 1 kHz sine, settled")
    ax[0, 1].set_xlabel("input peak (dBFS)")
    ax[0, 1].set_ylabel("output peak (dBFS)")
    for i, slot in enumerate(slots):
        a = ax[1, i]
        for kind, style, colour in [("unit", "-", "black"), ("model", "-", colours[slot])]:
            f, s = spectrum_db(res[(slot, "sine", kind)], rate)
            a.plot(f, s, style, color=colour, lw=0.9 if kind == "unit" else 0.7,
                   alpha=1.0 if kind == "unit" else 0.8, label=kind)
        a.set_xscale("log")
        a.set_xlim(20, min(rate / 2, 40000))
        a.set_ylim(-160, 20)
        a.set_title("Spectrum of a %g dBFS %g Hz sine, %s (slot %d)"
                    % (SPECTRUM_DBFS, SPECTRUM_TONE_HZ, vm.slot_recovery(slot).upper(), slot))
        a.set_xlabel("frequency (Hz)")
        a.set_ylabel("level (dBFS)")
    for a in ax.flat:
        a.grid(True, alpha=0.3)
        a.legend(fontsize=8)
    fig.suptitle("Reference unit (dashed / black) against the models at %g kHz" % (rate / 1000))
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)


# ---------------------------------------------------------------------------------------------

def test_signal():
    """A fixed signal for the runtime comparison: a rising 220 Hz tone with a 3.1 kHz partial, a
    loud burst, a decaying tail, all at a nominal 48 kHz."""
    n = np.arange(TEST_SIGNAL_SAMPLES)
    t = n / TEST_SIGNAL_RATE
    env = np.minimum(1.0, n / 512.0) * 0.5
    env[1024:1536] = 1.6
    env[1536:] = 1.6 * np.exp(-(n[1536:] - 1536) / 200.0)
    x = env * np.sin(2 * np.pi * 220 * t) + 0.2 * env * np.sin(2 * np.pi * 3100 * t + 0.3)
    return x.astype(np.float32)


def write_reference_outputs():
    import torch
    x = test_signal()
    slots = []
    for slot in range(10):
        with open(os.path.join(MODELS, "slot%d.json" % slot)) as f:
            text = f.read()
        doc = json.loads(text)
        model = vm.load_document(text)
        with torch.no_grad():
            y, _ = model(torch.from_numpy(x).view(1, -1, 1))
        slots.append({"slot": slot, "lin_bias": doc["state_dict"]["lin.bias"][0],
                      "bytes": len(text.encode("utf-8")),
                      "output": y.view(-1).numpy().astype(np.float64).tolist()})
    data = {"description": "PyTorch float32 outputs (skip connection included) of each shipped model "
                           "document on one fixed input, every model starting from zero state",
            "input": x.astype(np.float64).tolist(), "slots": slots}
    os.makedirs(os.path.dirname(REFERENCE_OUTPUTS), exist_ok=True)
    with open(REFERENCE_OUTPUTS, "w") as f:
        f.write(json.dumps(data, separators=(", ", ": ")) + "\n")


# ---------------------------------------------------------------------------------------------

def refresh_record(work):
    record = {}
    if os.path.exists(RECORD):
        with open(RECORD) as f:
            record = json.load(f)
    for slot in range(10):
        path = os.path.join(HERE, "checkpoints", "slot%d-record.json" % slot)
        if os.path.exists(path):
            with open(path) as f:
                record[str(slot)] = json.load(f)
    with open(RECORD, "w") as f:
        json.dump(record, f, indent=1)
        f.write("\n")
    return record


def limits_paragraphs(esr, characters, record):
    """What limits the models: which are within every ESR limit, and where their character stands."""
    out = []
    within = [slot for slot in range(10)
              if all(esr[slot][str(r)][str(l)] <= LIMITS[l] for r in vm.slot_rates(slot) for l in LEVELS)]
    outside = [slot for slot in range(10) if slot not in within]
    out.append("What limits the models. On the held-out set with the sparse, speech and high-band streams, "
               "slots %s are within every ESR limit%s. The error left is a slow gain error and the band above "
               "5 kHz, as the table above shows: the tubes driven hard at +12 dB, and the recovery."
               % (", ".join(map(str, within)) or "none",
                  ("; slot %s is not" if len(outside) == 1 else "; slots %s are not") % ", ".join(map(str, outside))
                  if outside else ""))
    out.append("")
    if characters:
        single = [m for m in characters if m["slot"] % 2 == 0]
        double = [m for m in characters if m["slot"] % 2 == 1]
        back = lambda ms: (min(m["model"]["release"]["-6.0"]["back_s"] for m in ms),
                           max(m["model"]["release"]["-6.0"]["back_s"] for m in ms),
                           ms[0]["unit"]["release"]["-6.0"]["back_s"])
        held = [(m["model"]["static"]["12.0"], m["unit"]["static"]["12.0"]) for m in characters]
        attack = [m["compare"]["attack_max_diff"] for m in characters]
        alias = [m["model"]["alias"][str(15000.0)]["dbc"] for m in characters if m["rate"] in (44100, 48000)]
        loud_slots = ", ".join(str(slot) for slot in range(10) if record.get(str(slot), {}).get("loud_units")) or "none"
        level_slots = ", ".join(str(slot) for slot in range(10) if record.get(str(slot), {}).get("leveller")) or "none"
        minus = lambda v: ("%.0f" % v).replace("-", "−")
        out.append(character_summary(characters) + " After the −6 dBFS "
                   "burst the SINGLE models are back within 1 dB of rest after %.2f–%.2f s where the unit "
                   "takes %.2f s, and the DOUBLE models after %.2f–%.2f s against %.2f s. The held gain "
                   "reduction at +12 dBFS is %.1f–%.1f dB against %.1f–%.1f dB. A model's own sense of "
                   "loudness saturates a little above 0 dBFS, so that without the loud-level gain stage its "
                   "gain reduction stops growing near +12 dBFS and falls above it (slot 2 before the stage: "
                   "13.8 dB at +12 dBFS, 13.0 at +18, 12.3 at +24); the stage (`--loud-units`, the "
                   "`tools/training` README) is in slots %s. The levelling stage built by construction "
                   "(`--leveller`), which rises with the unit's attack and falls with its two-part "
                   "recovery, is in slots %s. "
                   "The attack is %.1f–%.1f dB off the unit's (target 1 dB), and a 15 kHz "
                   "tone at 44.1 and 48 kHz leaves an alias of %s to %s dBc (target −40). The history "
                   "below and the `tools/training` README have the trials. The worst slot is %s."
                   % (back(single) + back(double) + (min(h[0] for h in held), max(h[0] for h in held),
                                                     min(h[1] for h in held), max(h[1] for h in held))
                      + (loud_slots, level_slots)
                      + (min(attack), max(attack), minus(min(alias)), minus(max(alias)))
                      + (worst_character_slot(characters),)))
        out.append("")
    return out


def worst_character_slot(characters):
    import character
    worst = max(characters, key=lambda m: character.character_cost(m)["mean"])
    return "slot %d (%g kHz, mean deviation %.2f of the tolerances)" % (
        worst["slot"], worst["rate"] / 1000, character.character_cost(worst)["mean"])


# The round that found what held the +12 dBFS static point, and built the loud-level gain stage
LOUD_ROUND = (
    "Then the loud-level gain stage. First, from the shipped models for 52 minutes on the material "
    "with the loud held sines, without the spectral term and with a sustained-tone weight of 10 (the "
    "recovery weight in slots 0 to 4, 6 and 8 from 1.5e-4, 8e-5 in 4, 6 and 8; the onset weight in 5, 7 "
    "and 9 from 1e-4), and in slots 0 to 3 also with a sustained-tone weight of 30 and a high-band "
    "weight of 0.1: the +12 dBFS static point moved by 0.1 to 0.4 dB, and slots 5 to 9 left an ESR "
    "limit. Slot 2 fine-tuned on the held sines alone for 6 minutes went from 13.85 to 14.40 dB (the "
    "unit 16.79) with its −6 dBFS point 0.5 dB further off, and slot 5 left an ESR limit that way. "
    "The models' gain reduction on a +12 dBFS sine stands still from the first 10 ms of the tone and "
    "falls at higher levels: their sense of loudness saturates a little above 0 dBFS (What limits the "
    "models, above). With the loud-level stage (`--loud-units`) built into two units, 36 to 41 minutes "
    "from the shipped models in slots 0 to 7, as the first runs: the held gain reduction at +6 and +12 "
    "dBFS came within 1 dB of the unit's in every slot measured (0 to 7; slot 3's shipped model "
    "misses the static target at −18 dBFS by 0.09 dB), and the ESR at +12 dB fell from about 2.2 % to 1.3–1.7 % (held-out score of slot 2 0.77 → 0.44, slot 4 0.92 → 0.57, slot 6 0.82 → 0.56). "
    "Shipped: slot 2 0.67 → 0.55, slot 3 1.27 → 1.23, slot 5 1.39 → 1.37 (mean character "
    "deviation). Slot 1's run came to 1.17 against 1.29, but the runtime's kernels left it 2.5e-5 "
    "from the double-precision network (the tests allow 1e-5): the gain unit's output weight (−33) "
    "magnifies the rounding of tanh near zero, which they compute as 2 / (1 + 2^t) − 1; it kept its "
    "model. Slots 0, 4, 6 and 7 kept theirs: the release after the −6 dBFS burst "
    "and H3 at −12 dBFS moved away from the unit's as the stage came in (slot 0's best 0.84 against "
    "0.80, slot 4 1.07 against 1.06, slot 6 1.05 against 0.97; slot 7's run left an ESR limit), and "
    "their runs (and slot 1's), in `tools/training/checkpoints/loud`, go on from there. Slots 8 and 9 "
    "kept theirs.")


# The round that went on with the loud-level stage, made the kernels' tanh exact near zero and tuned
# the low-cut corners
LOWCUT_ROUND = (
    "Then the stage's runs went on, 66 to 80 minutes (slots 0, 1, 4, 6 and 7 from their stage runs, "
    "slots 8 and 9 with the stage built in, from 1e-4 to 1e-5; slots 2, 3 and 5 on at 1e-5), beside two "
    "55-minute side runs of slots 2 and 3 with an onset weight of 300. None of this round's candidates "
    "beat a shipped model in character except slot 9's (1.08 → 1.03, the held gain reduction at +12 dBFS "
    "now within 0.3 dB of the unit's): slot 7's stage run stayed 1.00–1.04 times an ESR limit, slot 8's "
    "1.09–1.22 times, and the onset weight took slot 2's attack from 1.61 to 1.50 dB off while its mean "
    "deviation went from 0.55 to 0.60 (slot 3's run left the ESR limits). The runtime's kernels now "
    "compute tanh as (2^t − 1) / (2^t + 1) with 2^t − 1 taken directly (relative error within 8e-7 near "
    "zero), and slot 1 ships its stage model of the round before (1.29 → 1.17). Trained models cut "
    "20 Hz 0.4 to 1.35 dB more than the unit (the corners of the coupling high-passes move in training, "
    "which hardly sees the lowest octave), so the export also tries the best candidate with both "
    "corners scaled to bring its response below 100 Hz nearest the unit's. Shipped that way: slot 3 "
    "1.23 → 1.11 (corners ×0.72), slot 4 1.06 → 1.02 (×0.79), slot 6 0.97 → 0.95 (×0.79). The tuning "
    "costs held-out ESR (score slot 3 0.74 → 0.91, slot 4 0.92 → 0.97, slot 6 0.82 → 0.88, slot 8 "
    "0.82 → 1.10, which kept it out): the programme material pulls the corners where the small-signal "
    "response does not want them. In slots 0, 2 and 5 it brought the response below 100 Hz within 0.04–0.25 dB without "
    "changing the mean deviation, which counts the response's largest miss (16 kHz), so "
    "they kept their models.")

# The round that built the levelling stage
LEVELLER_ROUND = (
    "Then the levelling stage (`--leveller`, the `tools/training` README): fresh models whose gain cell, "
    "side chain, two-part ballistics, output-transformer filter and tube stage are built into 19 units "
    "by construction and held, the other 19 units trained around them, 42 minutes per slot from 1e-3 "
    "falling to 5e-5. Built and untrained, the stage alone already held every release, attack, static "
    "and harmonics target at 44.1 and 48 kHz SINGLE (missing only the 16 kHz response and the aliasing) "
    "and all but the +12 dBFS static point at 88.2 kHz and above (DOUBLE 1.3 dB short), but its ESR "
    "was 1.6–9 % from 0 to +12 dB. Trained, the slots at 88.2 kHz and above came within every ESR "
    "limit within 10 to 30 minutes with far better character: shipped slot 4 1.02 → 0.44, slot 5 "
    "1.37 → 0.44, slot 6 0.95 → 0.28, slot 7 1.38 → 0.38, slot 9 1.03 → 0.48 (the low cut tuned in 4, 5, "
    "7 and 9). The 44.1 and 48 kHz runs stayed outside "
    "the limits (score 1.2–2.0: the −30 dB and 0 dB levels, where the tube pair's harmonics alias "
    "and the trained units add noise) and slot 8's at −30 dB (3 %), so slots 0 to 3 and 8 kept "
    "their models.")

SQUARE_ROUND = (
    "Then four changes, 25 units in all. The output filter is now fitted in phase as well as magnitude "
    "over the whole band, to the unit's response with its band limit, weighted as the material is (16 "
    "kHz phase 26.7° → 8.5° off at 44.1 kHz; the linear path's error on the material 1.98 → 0.91 % at "
    "44.1 kHz and 1.11 → 0.47 % at 48 kHz). The detector takes the mean square, as the unit's side chain "
    "does: a mean of half-waves had the attack's first 15 ms 0.4–0.7 dB late. At DOUBLE below 60 kHz the "
    "tube input's pole is lower (15 kHz alias −37 → −41 dBc at slot 1). And the coupling high-passes are "
    "held as built: their trained gates had learnt to read the signal, and the output carried a level "
    "detector's slow wobble, most of the −30 dB error (slot 3: 4.0 → 0.5 % once put back). Alone, the "
    "stage then met every character target at slots 0, 2, 3, 8 and 9, slot 1 all but the +12 dBFS static "
    "point (by 0.02 dB). Trained around it for 55–60 minutes (`checkpoints/level4`), and scored with the "
    "high-passes put back, slots 0 and 2 came within every ESR limit and ship (mean character deviation "
    "0.80 → 0.69 and 0.55 → 0.48, targets held 3 → 5 and 4 → 6); slots 1 and 3 stayed out (scores 1.27 and "
    "1.39). The trained models' character is still far from the stage's own (slot 2: 0.48 against 0.14): "
    "what the trained units add costs it. Slots 4 to 9 were not scored in time and keep their models.")


HOLD_ROUND = (
    "Then every slot went on from those runs with the high-passes held after every update "
    "(`checkpoints/level5`, 55 minutes from 3e-4 to 3e-5, slots 1, 3, 6 and 7 35 more from 1.5e-4). The "
    "ESR fell in every slot (best scores 0.84, 0.68, 0.49, 0.58, 0.43 and 0.33 at slots 0, 2, 4, 5, 8 and "
    "9; slot 6 0.99; slots 1, 3 and 7 stayed out at 1.18, 1.11 and 1.75, their 0 dB level), and the "
    "character grew worse as it fell: the release after the −6 dBFS burst held longer (slot 0: 1.2 dB "
    "too much at +150 ms where the shipped model has 0.8), the attack and the small-signal response "
    "drifted further, and no candidate of these runs came near its shipped model (slot 0 1.11–1.23 "
    "against 0.69, slot 2 0.64–0.89 against 0.48, slot 4 0.90 against 0.44, slot 5 1.22 against 0.44, "
    "slot 6 0.77 against 0.28). Scored to the end, slot 8 ships a candidate of these runs (after 56 "
    "minutes; character 0.82 → 0.445, ESR score 0.818 → 0.565), and slot 9's best (after 84 minutes, "
    "0.476 → 0.436) was retimed (below). "
    "Holding the stage's maps too (`--hold-maps`) threw the ESR out (slots 0 and 2 at 3.6 and 3.0 after "
    "20 minutes): the trained units lean on the trained maps. Only slot 7 changed, to a fine-tune of its shipped model (`checkpoints/tune`, character "
    "0.382 → 0.378, ESR score 0.952 → 0.947).")


TIMES_ROUND = (
    "Then the stage's times. The trained units and maps around the stage hold a reduction longer than "
    "the stage alone (the SINGLE models came back to within 1 dB of rest 27–48 % later than the unit), "
    "so export now scales the stage's attack and two recovery times of the candidate best in character, "
    "searched on the release and attack tests alone, and ships the retimed model, or the largest step "
    "toward it within every ESR limit, when it is better in character. Every slot with the stage "
    "but slot 9 changed (attack / fast / slow recovery scales; mean character deviation and targets held, before "
    "→ after; ESR score): slot 0 ×1.11 / 0.76 / 0.87, 0.69 → 0.56, 5 → 5, 0.944 → 0.986; slot 2 ×1.25 / "
    "0.87 / 0.91, 0.48 → 0.41, 6 → 8 of 8, 0.879 → 0.958; slot 4 ×1.10 / 0.62 / 0.93, 0.44 → 0.38, 6 → "
    "6, 0.951 → 0.990; slot 5 ×1.00 / 0.80 / 0.90, 0.44 → 0.33, 7 → 7 of 7, 0.974 → 0.983; slot 6 ×0.90 "
    "/ 0.90 / 0.90 with its low-cut corners ×0.85, 0.28 → 0.19, 6 → 7 of 7, 0.995 → 0.980; slot 7 ×1.15 "
    "/ 0.80 / 0.90, 0.38 → 0.27, 6 → 6, 0.947 → 0.942; slot 8 (its level5 candidate) ×1.75 / 0.70 / "
    "0.80, 0.445 → 0.26, 11 → 14 of 14, 0.565 → 0.573. Slot 9's retimed model (×1.50 / 0.80 / 0.70, its "
    "level5 candidate: 0.436 → 0.18, 14 of 14) did not ship in this round: the runtime's AVX2 and "
    "AVX-512 kernels ran it 1.2e-4 off the double-precision network, 2.2 times plain float's own "
    "error, and slot 9 kept the model it shipped with (0.476). At slots 0, 2 and 4 the ESR limit stopped the step short (slot 2 with "
    "the whole way: 0.33 in character at 1.14), and a 20-minute fine-tune of slot 0's retimed model "
    "lost character (0.62) for no gain in ESR.")


DRIVE_ROUND = (
    "Then slot 9 and the tube's drive. The runtime's accuracy test had judged the kernels against a "
    "float network that rounds the cell update f c + i g twice, where the AVX2 and AVX-512 kernels "
    "fuse it into one step: on slot 9's retimed model the fused float network alone strays 1.1e-4 "
    "from the double-precision one, twice the other's 5.2e-5, and the kernels are as close as it is. "
    "The test now takes the larger of the two float networks' errors, and slot 9 ships its retimed "
    "model (×1.50 / 0.80 / 0.70): character 0.476 → 0.18, 10 → 14 of 14 targets, ESR score 0.48 → 0.26. "
    "Slot 0 was retimed the whole way (×1.30 / 0.50 / 0.70; ESR score 1.07, the +12 dB error 3.2 %) "
    "and fine-tuned with its stage held at those times, in five runs of 23 to 33 minutes from 2e-5 "
    "to 4e-5, falling to 5e-6 to 1e-5, with envelope weights of 0.1 to 1 and loud weights of 3 to 6 "
    "(one with a running average of the weights); a sixth went on at its shipped times from 1e-5. "
    "Every run of the whole way came back within every ESR limit (best scores 0.94 to 1.00, the "
    "lower envelope weights first) and met 7 of the 8 targets, all but the harmonics: the trained "
    "units around the held tube thin out its harmonics (H3 at −12 dBFS 4.4 dB under the unit's, at "
    "0 dBFS 10 dB). So export now also scales the tube's drive. Slot 0 ships its run with envelope "
    "weight 0.1 and loud weight 5, 8 minutes into it, with the drive ×1.20: all 8 targets, character "
    "0.56 → 0.30, ESR score 0.986 → 0.963; ×1.30 went over the limits at 0 and +12 dB. The drive needs the "
    "stage's later layout (a tube input unit), which slots 4 to 7 do not have. Fine-tunes of slot 4 "
    "with a high-band weight of 1.5 and of slot 7 with a sustained-tone weight of 10 (34 and 37 minutes "
    "from 2e-5 to 5e-6) lowered their ESR scores (0.99 → 0.93, 0.94 → 0.93) but moved neither "
    "slot 4's 16 kHz response nor slot 7's +12 dBFS static point; slot 7 ships its checkpoint's "
    "latest weights (character 0.274 → 0.270, ESR score 0.909).")


def character_summary(characters):
    """Which slots meet every character target at every rate they run at, and which do not yet."""
    held = {}
    for m in characters:
        ok = all(v for v in m["compare"]["checks"].values() if v is not None)
        held[m["slot"]] = held.get(m["slot"], True) and ok
    met = [str(slot) for slot in sorted(held) if held[slot]]
    missed = [str(slot) for slot in sorted(held) if not held[slot]]
    names = lambda slots: "slot " + slots[0] if len(slots) == 1 else "slots " + ", ".join(slots[:-1]) + " and " + slots[-1]
    if not missed:
        return "Every slot meets every character target at every rate it runs at (section Character below)."
    if not met:
        return "The character targets are not yet all met in any slot (section Character below)."
    return ("%s every character target at every rate %s; %s not yet (section Character below)."
            % (names(met).capitalize() + (" meets" if len(met) == 1 else " meet"),
               "it runs at" if len(met) == 1 else "they run at",
               names(missed) + (" does" if len(missed) == 1 else " do")))


GRID_ROUND = (
    "Then slot 7's +12 dBFS static point and slot 4's response. Slot 7's stage is the first layout, "
    "with no grid unit, and held a +12 dBFS tone 1.17 dB short of the unit. `--grid-units` builds the "
    "grid and rest units into it (two of its least used units): alone, untrained, they gave 1.4 dB "
    "more reduction at +12 dBFS, 0.5 at +6 and nothing below 0 dBFS, so that +6 dBFS then held 1.07 dB "
    "too much. Fine-tuned from there (two runs of 34 training minutes from 2e-5 and 4e-5), it held "
    "every target after 4 minutes and came within every ESR limit at once (score 0.85 to 0.90). Export "
    "retimed the best of them (×0.80 / 0.90 / 0.80) and trimmed its makeup (+0.28 dB: its small-signal "
    "response lay under the unit's, 0.52 dB at 16 kHz): character 0.270 → 0.140, 6 → 7 of 7 targets, "
    "ESR score 0.909 → 0.886. The makeup trim is new at export: it centres a candidate's small-signal "
    "response on the unit's with the side chain hearing the same level, so the reduction stays. On "
    "slot 4's shipped model (0.21 dB under the unit across the band, 0.58 dB at 16 kHz) it met all 7 "
    "targets (+0.17 dB, character 0.364) but cost ESR (score 0.990 → 1.076, +12 dB at 3.23 %). "
    "Fine-tuned with the trim (three runs of 44 minutes), slot 4 came back within the limits (0.65 to "
    "0.94) but its trained units undid the trim (response 0.77 to 0.85 dB off), and a trim of those "
    "cost more ESR again (+0.56 dB: 0.893 → 1.158), so slot 4 keeps its model. Slots 1 and 3, trained "
    "around the stage's later layout with the loud weight and the envelope weight lower, went from "
    "ESR scores 1.18 and 1.11 to 1.14 and 1.05 in about an hour (three runs side by side per slot, "
    "their weights changed half-way), still out at 0 dB.")



TUBE_ROUND = (
    "Then slots 1, 3 and 4. Slot 4's response fell away over the top octave (0.21 dB under the unit at "
    "2 kHz, 0.58 at 16 kHz), which a makeup trim over the whole band brings within its target only at "
    "an ESR cost over the limits. Export now also shapes the top of the stage's output filter by a "
    "candidate's own response error above 2 kHz (half of it and all of it, then with the makeup after "
    "it): the taps refitted with the stage's pole, taken by the pass and gain units, so the side chain "
    "and the tube hear the shape as the output does. Fine-tuned with +0.19 dB built in (three runs of "
    "about 50 minutes from 1e-5 and 2e-5), slot 4 held all 7 targets within the ESR limits; export "
    "retimed its best (×1.15 / 0.50 / 0.80) and shaped it once more (+0.18 dB): character 0.380 → "
    "0.371, 6 → 7 of 7 targets, ESR score 0.990 → 0.984. The stage runs of slots 1 and 3 were outside "
    "the 0 dB ESR limit, and their trained units had thinned the held tube's second harmonic (3 to 6 "
    "dB under the unit's at −12 dBFS). The tube input's corner and the tube's bias can now be moved "
    "in a run's checkpoint, and every change to the stage that moves the dense layer's reads has the "
    "output coupling follow them: left reading the tube's old weight, as the tube drive candidates "
    "did before, it put several percent of error into the programme at every level. Slot 3's best "
    "run with the corner at 0.083 of the rate (0.075 before), the bias at 0.65 (H3, which follows 3 "
    "tanh² b − 1, crosses zero near 0.66) and the drive ×1.3, untrained: ESR score 1.050 → 0.960, H2 "
    "and H3 within their targets, the 15 kHz aliasing −40.6 dBc; export retimed it (×1.15 / 0.90 / "
    "0.90) and shaped its top (+0.36 dB): every target, 2 → 8 of 8, character 1.105 → 0.178, ESR "
    "score 0.964; a second export shaped it once more (+0.21 dB, makeup −0.06 dB): character 0.168, "
    "ESR score 0.991. Slot 1's with the corner at 0.095, the bias at 0.75 and the drive ×1.45: 1.140 → "
    "0.967, retimed ×1.50 / 0.60 / 0.60: 2 → 6 of 8, character 1.172 → 0.327, ESR score 0.977. It "
    "still misses H3 at 1 kHz (+5.7 dB over the unit at −12 dBFS; the tube's own H3 moves the 100 Hz "
    "tone's, hardly that one's: the stage alone, without the trained units' part of the output, lies "
    "1.4 dB from the unit there) and the response, which the shaped top meets at an ESR score of 1.01. "
    "Fine-tunes of slots 1 and 3 from there (three runs each, 38 to 40 minutes, spectral weights 0.3 "
    "to 3) stayed within the limits but did not improve their character.")

# The round that traced slot 1's H3 at 1 kHz to four trained units and brought it within
H3_ROUND = (
    "Then slot 1 alone. Two fine-tunes from its shipped model aimed at its H3 (spectral weights 3 and "
    "10, sustained-tone weights 30 and 10, from 1e-5 and 2e-5, 39 minutes each) came out with ESR "
    "scores of 0.95 to 0.96, the room its shaped top needs; export shaped the last candidate of the "
    "second (+0.53 dB at 16 kHz): 6 → 7 of 8 targets, character 0.327 → 0.266, ESR score 0.977 → "
    "0.991. H3 of the 1 kHz tone at −12 dBFS stays 5.3 dB over the unit's. Read unit by unit at the "
    "output, four trained units (0, 9, 12 and 14: a cell input of about 0.7 times the input, input "
    "and output gates that the input closes with about −0.5) put out −60 to −62 dBc of H3 each, in "
    "phase with one another (the model −51.4 dBc, the stage's units' part −60.2 and against them). "
    "Five more fine-tunes of 21 to 43 minutes (spectral weights 10 to 100, sustained-tone weights "
    "10 to 30, from 1e-5 to 4e-5) moved that H3 by 0 to 0.6 dB. With their cells at half the amplitude "
    "(the cell input's row halved, the unit's readers doubled: the same small-signal model), it is "
    "1 dB lower, but the +12 dBFS static point 1.45 dB short and the ESR score 1.15 (1.04 after 40 "
    "minutes' fine-tuning, out at +12 dB with 3.13 %; about 20 minutes more with a loud weight of 3: "
    "0.99 on the run's held-out streams, H3 +3.6 dB at 1 kHz and −3.4 at 100 Hz, every target but "
    "the +12 dBFS static point, 1.35 dB short; with the tube drive ×1.2 on it, ×1.74 in all, every "
    "target: 7 → 8 of 8, character 0.266 → 0.302, ESR score 0.991 → 0.965, and that model ships). "
    "With the input's weight into those "
    "units' two gates cut to 0.4 and the bias at 0.72, H3 comes within its target (+3.3 dB at 1 kHz, "
    "+0.4 at 100 Hz), but the programme's ESR at 0 dB goes 0.99 → 1.08 % and the 15 kHz tone's "
    "strongest product −44.8 → −39.4 dBc, and fine-tuned from there (six runs, 15 to 16 minutes, "
    "from 3e-5 to 8e-5) the 0 dB ESR did not come back under its limit: the same units carry part of "
    "the programme's fit at 0 dB and the excess H3.")

STAGE_PARTS_ROUND = (
    "Then three parts for the stage, 24 units in all: five taps for the output transformer (its phase "
    "up to 9 kHz, its magnitude above; the 16 kHz response −2.07 → −0.06 dB off the unit at 48 kHz), "
    "a pole at 0.095 of the rate before the tube pair, so that its harmonics of the top octave do not "
    "fold back (15 kHz at 48 kHz SINGLE: −23 → −40 dBc), and the tube's grid-current bias shift with a "
    "unit that keeps the output at rest (the unit simulated without it reduces a +12 dBFS tone by "
    "14.99 dB at DOUBLE instead of 16.51). Alone, untrained, the stage then met every character target "
    "at 44.1 and 48 kHz SINGLE and at 88.2 kHz DOUBLE (slot 2 mean deviation 0.12, slot 5 0.19); slot 3 "
    "missed only the 15 kHz aliasing (−36 dBc). Trained around it for 40 minutes, slots 4 and 9 came "
    "within every ESR limit, but with worse character than their shipped models (slot 4 0.90–1.00 "
    "against 0.44), and the others stayed outside (score 1.3–2.5 at 44.1 and 48 kHz, 1.4–2.2 at 88.2 "
    "and 96 kHz, slot 8 3.6 at −30 dB), so no slot changed. Where the 44.1 and 48 kHz error lies: at "
    "−30 dB nearly all of it above 10 kHz (the filter's phase near the top of the band: the band from "
    "18 kHz up is 45 % off), at +12 dB also below 20 Hz. The trainer's first chunks of every pass are "
    "silent, and the model's drift from zero state to rest gave them losses four orders of magnitude "
    "above the rest.")


def write_readme(esr, split, response, record, characters=None, before=None):
    rate_name = lambda r: "%g kHz" % (r / 1000)
    lines = []
    lines.append("# The built-in models")
    lines.append("")
    lines.append("Ten LSTM models (one layer of 40 units, a dense layer to one output, the input added to the "
                 "output) trained to reproduce the reference unit (`tools/reference/`) at each rate class and "
                 "recovery position. This report is rebuilt from the shipped documents by "
                 "`tools/training/make_report.py --reference <velmora-reference>`.")
    lines.append("")
    lines.append("| slot | document | rate class | recovery (`BiasButton`) | \"lin.bias\" | trained (min) | steps | epochs "
                 "| restarted from | slow units | high-pass units | loud-level units | levelling stage |")
    lines.append("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for slot in range(10):
        with open(os.path.join(MODELS, "slot%d.json" % slot)) as f:
            bias = json.loads(f.read())["state_dict"]["lin.bias"][0]
        r = record.get(str(slot), {})
        rates = " and ".join(rate_name(x) for x in vm.slot_rates(slot))
        starts = ", ".join("slot %d after %.0f min" % (i["slot"], i["at_minutes"]) for i in r.get("initialised_from", []))
        slow = r.get("slow_units")
        # Units later built into high-passes are no longer slow ones
        rebuilt = set((r.get("highpass_units") or {}).get("units", []))
        if slow and r.get("best_minutes", math.inf) >= slow["at_minutes"]:
            slow = "%d after %.0f min" % (len(set(slow["units"]) - rebuilt), slow["at_minutes"])
        elif slow:
            slow = "none (%d added after %.0f min did not beat it)" % (len(slow["units"]), slow["at_minutes"])
        else:
            slow = "-"
        highpass = r.get("highpass_units")
        highpass = "2 after %.0f min" % highpass["at_minutes"] if highpass else "-"
        loud = r.get("loud_units")
        loud = "2 after %.0f min" % loud["at_minutes"] if loud else "-"
        stage = r.get("leveller")
        times = stage.get("stage_times") if stage else None
        drive = stage.get("tube_drive") if stage else None
        makeup = stage.get("makeup_scale") if stage else None
        grid = stage.get("grid_at_minutes") if stage else None
        top = stage["output_filter"].get("top_db") if stage else None
        corner = stage.get("tube_input_corner") if stage else None
        tube_bias = stage.get("tube_bias") if stage else None
        stage = ("%d units, built before training" % len(leveller.stage_units(stage))
                 + (" (the grid unit after %.0f min)" % grid if grid is not None else "")
                 + (", attack and recovery times x%.2f / x%.2f / x%.2f" % tuple(times) if times else "")
                 + (", tube drive x%.2f" % drive if drive else "")
                 + (", makeup %+.2f dB" % (20 * math.log10(makeup)) if makeup else "")
                 + (", output filter's top %+.2f dB at 16 kHz" % top if top is not None else "")
                 + (", tube input corner %.3f of the rate" % corner if corner is not None else "")
                 + (", tube bias %.2f" % tube_bias if tube_bias is not None else "")) if stage else "-"
        lines.append("| %d | `slot%d.json` | %s | %s (%s) | %r | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            slot, slot, rates, vm.slot_recovery(slot).upper(), "on" if slot % 2 else "off", bias,
            "%.0f" % r["train_minutes"] if r else "-", r.get("steps", "-"),
            "%.1f" % r["epochs"] if r else "-", starts or "-", slow, highpass, loud, stage))
    lines.append("")
    lines.append("## Error-to-signal ratio on held-out material")
    lines.append("")
    lines.append("ESR = Σ(y − ŷ)² / Σy², without pre-emphasis, at the model's own rate, over the whole held-out "
                 "set (10 streams of 12 s, never trained on: 6 of programme and 4 of sparse, speech and "
                 "high-band material), the programme scaled to each input level (dB "
                 "relative to the −1 dBFS-peak programme). Limits: 1 % from −30 to 0 dB, 2 % at +6 dB, "
                 "3 % at +12 dB. Figures over a limit are marked with **bold**.")
    lines.append("")
    lines.append("| slot | rate | " + " | ".join("%+g dB" % l for l in LEVELS) + " | within limits |")
    lines.append("|---|---|" + "---|" * len(LEVELS) + "---|")
    worst = (0.0, None)
    for slot in range(10):
        for rate in vm.slot_rates(slot):
            cells = []
            ok = True
            for l in LEVELS:
                v = esr[slot][str(rate)][str(l)]
                over = v > LIMITS[l]
                ok = ok and not over
                ratio = v / LIMITS[l]
                if ratio > worst[0]:
                    worst = (ratio, (slot, rate, l, v))
                cells.append(("**%.2f %%**" if over else "%.2f %%") % (100 * v))
            lines.append("| %d | %s | %s | %s |" % (slot, rate_name(rate), " | ".join(cells), "yes" if ok else "no"))
    lines.append("")
    if worst[1]:
        s, r, l, v = worst[1]
        lines.append("Worst figure relative to its limit: slot %d at %s, %+g dB: %.2f %% (%.2f × its limit)."
                     % (s, rate_name(r), l, 100 * v, worst[0]))
        lines.append("")
    lines.append("### What the error is made of")
    lines.append("")
    lines.append("Share of each held-out error (at 0 and +12 dB) that is a slow gain error (what a least-squares "
                 "gain free to change every %g ms removes), and the shares of its energy below %g Hz and above "
                 "%g kHz. The parts overlap." % (1000 * GAIN_WINDOW_S, LOW_SPLIT_HZ, HIGH_SPLIT_HZ / 1000))
    lines.append("")
    lines.append("| slot | rate | " + " | ".join("%s at %+g dB" % (n, l) for l in SPLIT_LEVELS for n in ERROR_PARTS) + " |")
    lines.append("|---|---|" + "---|" * (len(SPLIT_LEVELS) * len(ERROR_PARTS)))
    for slot in range(10):
        for rate in vm.slot_rates(slot):
            cells = ["%.0f %%" % (100 * split[slot][str(rate)][str(l)][n]) for l in SPLIT_LEVELS for n in ERROR_PARTS]
            lines.append("| %d | %s | %s |" % (slot, rate_name(rate), " | ".join(cells)))
    lines.append("")
    lines.append("### Small-signal response")
    lines.append("")
    lines.append("For a %g dBFS tone at each frequency, settled: |H_unit − H_model|² / |H_unit|², the ESR that the "
                 "model's linear response alone gives there. The unit's coupling high-passes (10 Hz in, 8 Hz "
                 "out) lead the phase by 48° at 20 Hz, and its output transformer (a 30 kHz low-pass) lags it "
                 "by 28° at 10 kHz and 60° at 20 kHz." % RESPONSE_DBFS)
    lines.append("")
    lines.append("| slot | rate | " + " | ".join("%g Hz" % f for f in RESPONSE_HZ) + " |")
    lines.append("|---|---|" + "---|" * len(RESPONSE_HZ))
    for slot in range(10):
        for rate in vm.slot_rates(slot):
            cells = ["%.2f %%" % (100 * response[slot][str(rate)]["%g" % f]) for f in RESPONSE_HZ]
            lines.append("| %d | %s | %s |" % (slot, rate_name(rate), " | ".join(cells)))
    lines.append("")
    lines += limits_paragraphs(esr, characters, record)
    lines.append("")
    lines.append("## Training")
    lines.append("")
    lines.append("Material (`tools/training/make_material.py`, fixed seeds, rebuilt on demand and not committed): "
                 "phrases generated as MIDI (112 melodic General MIDI programs and the sound font's drum kits, "
                 "tempos 60–180 bpm, lines, chords, arpeggios and held notes, flat, rising, falling and accented "
                 "dynamics) played by fluidsynth with `fluid-soundfont-gm`; grooves built from the samples of the "
                 "`hydrogen-drumkits` kits; sine sweeps, tone bursts, noise bursts, slow level ramps and two-tone "
                 "signals. Fluidsynth renders at 44.1, 48, 88.2 and 96 kHz; 176.4 and 192 kHz come from the 88.2 and "
                 "96 kHz renders through sox `rate -v`. Streams of 12 s, each starting from rest, are cut into "
                 "segments of 2–8 s normalised to −1 dBFS peak and scaled by a level drawn uniformly from −36 to "
                 "+12 dB, with silences of 0.3–2.5 s between a quarter of the segments. 96 training streams per "
                 "rate class up to 96 kHz; slots 8 and 9 train on 32 streams at 176.4 kHz and 32 at 192 kHz. "
                 "After these programme streams come character streams for the slow recovery and the high band "
                 "(32 per rate class up to 96 kHz, 12 at each of 176.4 and 192 kHz): loud tone and noise bursts "
                 "followed by quiet probes and silences, sparse notes cut from the phrases with silences of "
                 "0.25–2 s between them, speech synthesised by `flite` from generated sentences (voices slt, rms "
                 "and kal16) with pauses between the sentences, the cymbals and hi-hats of the drum kits alone, "
                 "sibilant noise bursts (4–16 kHz) and loud sweeps and tones from 2 kHz to the band edge. Last come "
                 "streams of sustained tones (one sine, two tones or a band of noise, 40 Hz–5 kHz, held for a "
                 "whole segment at a level from −20 to +12 dB; 8 per rate class up to 96 kHz, 4 at each of 176.4 "
                 "and 192 kHz), where the gain reduction settles on a held note, and then loud held sines (100 Hz–5 kHz, "
                 "now and then with a weaker second tone, peaks from 0 to +14 dBFS; 24 per rate class up to 96 kHz, "
                 "8 at each of 176.4 and 192 kHz), about an eighth of the material. The held-out set (6 programme streams, phrases and grooves of their own, and 4 character streams "
                 "from seeds of their own, phrases of the held-out part and the voice awb) is never trained on.")
    lines.append("")
    lines.append("Training (`tools/training/train.py`, all slots in parallel by `train_all.sh`, one thread per "
                 "process): stateful truncated back-propagation through time over all streams of the slot in one "
                 "batch, state carried between chunks, loss = ESR + pre-emphasised ESR (1 − 0.85 z⁻¹) with each "
                 "sample weighted by the inverse of its segment's level, Adam, gradient norm clipped at 1. It ran "
                 "in three stages. First, chunks of about 11 ms (512 samples at 44.1/48 kHz, 1024 at 88.2/96 kHz, "
                 "2048 at 176.4/192 kHz) with four warm-up chunks per pass, learning rate 3e-3 halved when the "
                 "held-out score stalled, then falling exponentially from 2e-3 to 5e-5. Second, chunks four times "
                 "as long (about 43 ms; twice as long, 21 ms, at 176.4/192 kHz), the loss counted from the first "
                 "sample of each stream (every stream starts from rest, as the unit and the model do, so the start "
                 "from rest is learned too), learning rate falling from 3e-4 to 1e-5. Third, each slot restarted "
                 "from the document of the slot that scored best on its held-out material among those with the "
                 "same recovery position (column \"restarted from\"): a model trained at 48 kHz, run at 96 kHz, "
                 "already scored better than the model trained there, because the low-rate models had over twice "
                 "the updates in the same time; the restarted models were then trained at their own rate, learning "
                 "rate from 2e-4 or 1.5e-4 to 1e-5. A slot's training time in the table is its own; a restarted "
                 "slot also carries the training of the slot it started from. Fourth, six slow units per slot "
                 "(column \"slow units\"): the six least used units became integrators, their forget gate held "
                 "open and input gate shut by their biases alone (chrono initialisation), time constants spread "
                 "from 30 ms to three release times, and what they hold at first unread; then chunks of about "
                 "86 ms (43 ms for slots 4 and 5, 23 ms for slots 8 and 9, where longer ones did not fit in "
                 "memory beside the others), learning rate from 1e-3 to 1e-5. Fifth, about 105 minutes more "
                 "per slot, learning rate from 3e-4 (5e-4 at 176.4/192 kHz) to 1e-5, slots 8 and 9 with two "
                 "updates per chunk, each on half the streams of both rates (`--groups 2`); side runs for "
                 "slots 3, 5, 7, 8 and 9 trained from the same checkpoints with two updates per chunk and, "
                 "for 5, 7, 8 and 9, the pre-emphasis zero at the same frequency (about 1.1 kHz) at every "
                 "rate (`--rate-matched-emphasis`), and competed at export (`export.py --also`); slot 5 ships "
                 "its side run's model. Sixth, slots 8 and 9 had the unit's coupling high-passes built into "
                 "their two least used units (`--highpass-units`: one integrates the input at 10 Hz and the "
                 "other units and the skip read the input less it, the other integrates the output so formed "
                 "at 8 Hz and the dense layer takes it away), then trained 15 minutes from 1e-4 to 1e-5 "
                 "with two updates per chunk and the rate-matched pre-emphasis. Seventh, slots 0 to 7 had the "
                 "high-passes built in too, each starting again from its shipped document with a fresh "
                 "optimiser, and every slot trained 70 to 95 minutes more, learning rate from 3e-4 to 1e-5, "
                 "two updates per chunk, the rate-matched pre-emphasis from 88.2 kHz up. Side runs competed at export: slot 1's "
                 "high-pass run (its main run went on 28 minutes without them and lost), slots 5 and 7 from 1e-3 "
                 "(stopped after 20 minutes, worse), a fork of slot 7 at 1.5e-4, of slot 8 at 1e-4 and a run "
                 "of slot 9 from 1e-3; slots 1, 8 and 9 shipped their side run's model. Eighth, the seven slots "
                 "not yet within every limit (0, 1, 3, 5, 7, 8 and 9) trained about 95 minutes more in two runs "
                 "(30 minutes from 3e-4, cut off part-way, then 65 minutes from 1.5e-4 to 1e-5; slot 7 went on "
                 "from its shipped document, its latest weights having wandered off), keeping a running average "
                 "of the weights (`--ema`, decay 0.995 for slots 0 to 3 and 0.99 for the others) that the trainer "
                 "validated in place of the weights of the latest update. Beside each, a side run made four "
                 "updates per chunk on chunks twice as long (about 170 ms; 86 ms for slot 5 and 46 ms for slots "
                 "8 and 9), carrying the gradient twice as far back into the recovery in the same memory. At "
                 "export the weights of the last update, with the learning rate down to 1e-5, beat the running "
                 "average for slots 1, 3, 5, 8 and 9 and ship; slot 7 ships its side run's average, a hair better "
                 "than before, and slot 0 keeps its document: the longer chunks won nowhere else. Ninth, the same "
                 "seven slots trained 50 to 80 minutes more from 1.5e-4 to 1e-5, with side runs from 4e-4 for "
                 "slots 3 and 9 and side runs that restarted a slot from the shipped document of the slot with "
                 "the same recovery at the nearest rate: slot 7 from slot 5 (88.2 kHz, 1.3 % at 0 dB against "
                 "slot 7's own 2.1 %) measured 1.4 % at 96 kHz after its first 12 minutes, and slot 1 from slot "
                 "3 (48 kHz) gained as well, so a model carries over to a rate 9 % away better than its slot's "
                 "own training had got it there. Restarts across twice the rate (slot 8 from slot 4, slot 9 "
                 "from slot 5) and slot 0 from slot 2 measured worse than their slots' own runs and were "
                 "stopped after about 25 minutes. Slots 1 and 7 ship their restart, slots 3 and 9 their 4e-4 "
                 "run, slots 5 and 8 their main run; slot 0 keeps its document. "
                 "Tenth, the seven slots trained once more, each from its shipped checkpoint: 65 to 80 minutes "
                 "from 1.5e-4 to 1e-5, beside side runs of 50 to 65 minutes from higher rates (5e-4 for slots 1, 3 "
                 "and 7, 5e-4 and 1e-3 for slot 0, 4e-4 for slots 8 and 9) and two chained restarts from the "
                 "neighbours that the stage before had improved: slot 5 from slot 7 (itself restarted from slot 5) "
                 "and slot 3 from slot 1 (restarted from slot 3). Slot 0's run from 5e-4 brought its +12 dB error "
                 "under 3 % within 20 minutes; slot 5 from slot 7 and slot 5's own run both came to a score of "
                 "0.94, so slots 0 and 5 are now within every limit. Slot 3 ships its restart from slot 1, a little "
                 "ahead of its own run; slots 1, 7, 8 and 9 ship their main run (slot 9's run from 4e-4 tied it). "
                 "Slot 8 came within every limit at 192 kHz, still 1.1 % at 0 dB at 176.4 kHz. A restart of slot 7 from the new slot 5 measured 2.8 % at "
                 "−6 dB after 12 minutes and was stopped. "
                 "Eleventh, the five slots not yet within every limit (1, 3, 7, 8 and 9) trained 74 to 81 minutes "
                 "more in three runs each (two for slot 8) from the shipped checkpoint, the learning rate falling to 1e-5 from "
                 "1e-4, 3e-4 and 5e-4 (slot 8 from 2e-4 and 5e-4, slot 9 from 2e-4, 5e-4 and 1e-3). All three "
                 "runs of slot 7 ended ahead of its document and within every limit (scores 0.93 to 0.96; it "
                 "ships the run from 5e-4). Slots 1 and 3 gained a few hundredths in every run, not enough at "
                 "+12 dB (they ship their runs from 3e-4); slot 8 ships its run from 2e-4 and slot 9 its run from "
                 "5e-4, both better at both rates; slot 9's run from 1e-3 finished behind its document. "
                 "Twelfth, slots 1, 3, 8 and 9 trained 92 minutes more in three runs each from the shipped "
                 "checkpoint, some with the passages above 0 dB weighed more in the loss (`--loud-weight W`: W "
                 "times the weight at +12 dB, rising from 1 at 0 dB), since the +12 dB error was what kept slots "
                 "1 and 3 out: slots 1 and 3 from 2e-4 with a running average of the weights (decay 0.998), from "
                 "3e-4 with W = 3 and from 2e-4 with W = 2 and the average (slot 1 also 60 minutes from 1.5e-4 "
                 "with W = 4 and the average); slot 8 from 3e-4, from 6e-4 with W = 2 and from 3e-4 with the "
                 "average; slot 9 from 5e-4, from 1e-3 and from 5e-4 with W = 2. The runs of slots 1 and 3 with "
                 "W = 2 and 3 ended ahead of those without, and the runs with W = 3 brought both within every "
                 "limit (scores 0.94; they ship them); W = 4 threw the −30 dB error up to several percent for a "
                 "while and finished behind. Slot 8 ships its run from 6e-4 with W = 2, whose −30 dB error "
                 "also rose to several percent and took most of the run to come back, and slot 9 its run from "
                 "5e-4; every run of both ended ahead of its document (scores on the first 6 s of the held-out "
                 "streams 1.13 to 1.29 for slot 8 and 1.21 to 1.26 for slot 9, from 1.62 and 1.45). "
                 "Thirteenth, slot 9 alone trained in thirteen runs from its shipped checkpoint, the learning rate "
                 "falling to 1e-5: about 105 minutes from 5e-4 (two, with different seeds), 3e-4 and 7e-4 and "
                 "with W = 2 from 5e-4 and 1e-3, W = 3 from 3e-4 and W = 1.5 from 4e-4; about 100 minutes "
                 "from 2e-4, from 6e-4 and with W = 3 from 5e-4; and 65 minutes from 3e-4 with chunks twice as "
                 "long (46 ms, which fit in memory with no other slot training), with and without W = 2. Every "
                 "run with the usual chunks ended ahead of the document (scores on the first 6 s of the held-out "
                 "streams 1.06 to 1.10, from 1.21), the runs with longer chunks less far (1.17) in their shorter "
                 "time; this time the export scored the candidates on the whole held-out set, as the table "
                 "measures them, and slot 9 ships the run from 3e-4 with W = 3, which the first 6 s had ranked "
                 "near the last (1.10) and the whole set put first (1.07, from 1.16): it took the 0 dB error "
                 "under 1 % at both rates and the +12 dB error from 3.5 % to 3.2 %. "
                 "Fourteenth, slot 9 trained 85 minutes more in thirteen runs from the shipped checkpoint, each with "
                 "its own seed: from 3e-4 with W = 2.5, 3 (two), 4 and 5, from 2e-4 with W = 3, 4 and 5, from "
                 "4e-4 with W = 2.5 and 3, and with W = 3 from 5e-4, 1.5e-4 and 1e-4. The first 6 s of the "
                 "held-out streams put all thirteen ahead of the document (0.97 to 1.03, from 1.10); the whole "
                 "set put five ahead (1.061 to 1.069, from 1.074), three of them with W = 4 or 5, and eight "
                 "behind (1.077 to 1.095). Slot 9 ships the run from 3e-4 with W = 4, which took the +12 dB "
                 "error at 176.4 kHz from 3.22 % to 3.18 % (3.02 % at 192 kHz, as before). "
                 "Last, slot 9 trained 66 minutes more (90 on the clock) in thirteen runs from the shipped "
                 "checkpoint, each with its own seed and the learning rate falling to 1e-5: from 3e-4 with W = "
                 "3, 4 (two), 5 and 6, from 2e-4 with W = 3, 4, 5 and 6, from 2.5e-4 with W = 4.5 and 5, and "
                 "with W = 4 from 4e-4 and 1.5e-4. The first 6 s of the held-out streams put every run ahead of "
                 "the document (0.90 to 0.93, from 0.99), and so did the whole set (0.95 to 1.02, from 1.06). "
                 "The export also scored the weights of the best 2, 3, 4, 5, 7, 10 and all 13 runs averaged "
                 "(`--soup`): each mean scored between the best of its runs and their median (0.96 to 0.99), "
                 "never as well as the best. Slot 9 ships the run from 2e-4 with W = 5 (score 0.95), which "
                 "took the +12 dB error within 3 % at both rates (2.86 % at 176.4 kHz, 2.75 % at 192 kHz). "
                 "Every few minutes the trainer "
                 "measures the ESR at every report level on the held-out streams (the whole set; the first 6 s "
                 "of each stream for slots 8 and 9) with the output's offset at rest removed (dense bias shifted "
                 "so that silence gives 0), and keeps the model with the best score (the largest ratio of ESR to "
                 "its limit over the levels, lower is better). `export.py` then writes the shipped document: of "
                 "the best and the latest model and the running average, each with its offset at rest removed, "
                 "and the document shipped before, the one with the best score on the held-out streams. Since the "
                 "held-out set also chose the model and the restarts, the table above (measured afresh over the "
                 "whole held-out set) is slightly optimistic.")
    lines.append("")
    lines.append("Then the character training: with the character streams in the material and the held-out "
                 "set, every slot trained about 70 minutes more from its shipped model (a fresh optimiser, "
                 "learning rate from 3e-4 to 3e-5, then 10 to 12 minutes from 3e-5 to 1e-5 on chunks twice as "
                 "long for slots 1, 2, 4, 6 and 7) with the envelope term (`--envelope-weight 1`) and the "
                 "high-band term (`--high-band-weight 0.5`) beside the ESR terms, +12 dB passages weighted 3 "
                 "times (5 for slot 9), four updates per chunk (eight for slots 6 and 7) to stay within 12 GB "
                 "for all ten. Slots 3 and 5 went on from their shipped models with `--envelope-weight 0.3` "
                 "for the last 24 minutes, their ESR having risen; slot 0 went on for 45 minutes with six "
                 "envelope-follower units (`--slow-units 6 --slow-follow --more-slow-units`). `export.py "
                 "--select character` shipped, for every slot, the kept model with the best character among "
                 "those within every ESR limit, where it was better than the shipped one: slots 0, 1, 2, 4, 6 "
                 "and 8 changed (slot 4 to its checkpoint's last weights from before, which measure better); "
                 "slots 3, 5 and 7 found nothing better within the limits, and slot 9's best was better in "
                 "character and ESR but 1.06 % at −6 dB at 176.4 kHz on the whole held-out set, so it kept "
                 "its model.")
    lines.append("")
    lines.append("Last, chunks that span a whole recovery (`--chunk-seconds`: 1.5 s SINGLE, 3 s DOUBLE, "
                 "back-propagated segment by segment): every slot trained about 90 minutes from its shipped "
                 "model, with a fresh optimiser from 3e-4 to 3e-5, eight updates per chunk and "
                 "`--envelope-weight 2`. The release did not come nearer the unit's in any slot (the "
                 "Character section's figures), and slot 3's run threw its ESR out. Beside them, slots 3, "
                 "5 and 9, outside the ESR limits on the held-out set with the character streams, trained "
                 "with the usual chunks: slots 3 and 9 for 67 and 74 minutes from 1e-4 to 1e-5, slot 5 for 25 "
                 "minutes from 1e-4 and 33 from 4e-5 (both stopped, its ESR having risen). Where the shipped model is "
                 "outside a limit, `export.py --select character` now ships a model within every limit "
                 "if there is one, or else the one nearest them that is no worse in character. Slots 3, 5 and 9 ship such models, nearer the limits and better in "
                 "character (held-out score 1.35 → 1.06, 1.21 → 1.09 and 1.17 → 1.08); slot 3's and slot 9's "
                 "come from the runs with the usual chunks, slot 5's from its long-chunk run. Slot 6 ships its "
                 "long-chunk model, better in ESR and character; the other long-chunk models were better in "
                 "ESR and worse in character, and their slots kept their models.")
    lines.append("")
    lines.append("Then the recovery weight (`--recovery-weight`): the envelope windows where a gain "
                 "reduction from a louder passage is held (quiet input, the unit's or the model's output under "
                 "its rest gain) weigh 1 + W times, since unweighted the whole slow recovery was worth about "
                 "a hundredth of the ESR terms. Slots 0 to 4, 6 and 8 trained 80 minutes from their shipped "
                 "models with W = 100, a fresh optimiser from 2.5e-4 (a 6-minute warm-up) to 1e-5 and the "
                 "usual chunks, slots 0 to 3 also with chunks of 1.5 and 3 s beside them. Slots 5, 7 and 9 "
                 "began with W = 10 from 1e-4 and latched within 20 minutes (slot 5 held 4.9 dB at +495 ms "
                 "after the −6 dBFS burst and never came back): the weight then counted only the unit's held "
                 "windows, so a model that held too long paid the plain weight for the windows after the unit "
                 "was back at rest. With the model's held windows counted too, slots 5, 7, 8 and 9 trained "
                 "50 minutes with W = 100 from 1.5e-4. Shipped: slots 0, 1, 2, 3 and 6 from the runs with the "
                 "usual chunks, slot 8 from the second form, slot 5 from it as well since its shipped model "
                 "was outside an ESR limit and this one is within them (its character worse: it holds more "
                 "still). Gain reduction left at +150 / +495 ms after the −6 dBFS burst, unit 1.90 / 0.78 dB "
                 "SINGLE and 3.03 / 1.37 DOUBLE: slot 0 0.28 / 0.06 → 1.49 / 0.33, slot 1 0.79 / 0.00 → "
                 "2.19 / 0.26, slot 2 0.89 / 0.16 → 1.32 / 0.71, slot 3 1.49 / 0.05 → 2.52 / 0.33, slot 8 "
                 "0.63 / 0.30 → 1.43 / 0.84 (within every release target at 176.4 kHz, the first slot "
                 "to be). The mean character deviation fell from 1.11 to 0.94, 2.02 to 1.53, 1.03 to 0.80, "
                 "1.81 to 1.49, 1.30 to 1.20 and 1.25 to 0.90 in slots 0, 1, 2, 3, 6 and 8. Slot 4's "
                 "and slot 8's first runs threw the ESR out (held-out scores 1.3 to 3.5) and slot 4 kept its "
                 "model; slot 8 ships its second run's model after 24 minutes, the last one being 1.23 times "
                 "the −18 dB limit on the whole held-out set; slot 7's and slot 9's runs came out worse in character and they kept theirs. The "
                 "long chunks finished behind the usual ones in all four slots.")
    lines.append("")
    lines.append("Then the spectral term (`--spectral-weight`, the log-magnitude spectra of 11 ms frames, model "
                 "against unit, which sees aliasing and harmonics far under the tone) and sustained tones in the "
                 "material (8 streams per rate class up to 96 kHz, 4 at each of 176.4 and 192 kHz). Slots 0 to 3 "
                 "trained 80 minutes from their shipped models with the recovery weight (W = 100, 1.5e-4 to 1e-5, "
                 "a 5-minute warm-up), with and without the spectral term (W = 1); slots 4 and 6 the same from "
                 "8e-5 and slot 8 from 1e-4 without it; slots 5, 7 and 9 first with W = 30 from 1e-4 (stopped "
                 "after 48 minutes, holding more), then 30 minutes with the spectral term and no recovery "
                 "weight. Slots 0 to 3 ship their runs with the spectral term, each ahead of the run without it: "
                 "mean character deviation 0.94 → 0.83, 1.53 → 1.51, 0.80 → 0.70 and 1.49 → 1.27, and slot 3 "
                 "came within every ESR limit. Slot 2 is the first 48 kHz model within the release targets "
                 "after the −6 dBFS burst (1.76 / 0.81 dB at +150 / +495 ms, back within 1 dB after 0.43 s; "
                 "the unit 1.90 / 0.78 dB, 0.37 s). Slots 4 and 6 ship their runs (1.21 → 1.17, 1.20 → 0.97); "
                 "slots 5 and 7 kept their models, the spectral term having thrown their ESR at −6 dB out. "
                 "Slots 8 and 9 keep their models: their runs (slot 8 with W = 100 from 1e-4, slot 9 as slots 5 and 7) were not scored on the whole held-out set in time to ship. The sustained tones did not bring the held gain reduction of a +12 dBFS sine nearer "
                 "the unit's in any slot, nor did the spectral term the aliasing of a 15 kHz tone at 44.1 and "
                 "48 kHz.")
    lines.append("")
    lines.append("Then the onset weight (`--onset-weight`: the envelope windows of the first 50 ms after the "
                 "input rises 10 dB or more into the detector's range weigh 1 + W) and the sustained-tone weight "
                 "(`--sustain-weight`: those streams weigh W times in the ESR terms). From their shipped models, "
                 "with the recovery weight and the spectral term as before (W = 100 and 1, 1.5e-4 to 1e-5, from "
                 "8e-5 in slots 4 and 6, a 5-minute warm-up): slots 1, 3, 4 and 6 for 80 minutes without the new "
                 "weights; slots 0 to 3 for 75 minutes with an onset weight of 30; slots 5 and 7 for 75 minutes "
                 "with the onset weight alone (1e-4); slots 0, 2 and 4 for 42 to 45 minutes with a loud weight of "
                 "10; slot 2 for 35 minutes with a sustained-tone weight of 10. Slot 8 ships the first candidate "
                 "of its run of the round before (mean character deviation 0.90 → 0.82: its +12 dBFS static point "
                 "came 1.3 dB nearer the unit, and it left the −6 dBFS release target at 176.4 kHz, holding "
                 "0.98 dB at +495 ms against 0.78). Shipped: slot 0 "
                 "0.83 → 0.80 (onset weight), slot 1 1.50 → 1.42 (without it; its onset runs finished behind), "
                 "slot 2 0.70 → 0.67 (sustained-tone weight), slot 4 1.17 → 1.06, slot 5 1.62 → 1.46 (onset "
                 "weight; attack 3.1 → 2.9 dB off). Slots 3, 6 and 7 kept their models (their best candidates "
                 "1.32, 0.96 and 1.39 against 1.27, 0.97 and 1.38). The onset weight hardly moved the attack "
                 "(slot 0 1.57 → 1.64 dB off, slot 2 1.60 → 1.54), and neither the loud weight nor the "
                 "sustained-tone weight moved the held gain reduction at +12 dBFS (slot 2 2.9 dB short before "
                 "and after), though slot 2's model, fine-tuned for 25 minutes on the character measurement's "
                 "own tones alone, came within 0.6 dB of the unit there (the other static points within 0.1 dB): "
                 "the layout can hold it, and the material would need far more of a loud sustained sine than "
                 "its 8 streams spread over 32 dB.")
    lines.append("")
    lines.append("Then loud held sines in the material (described above). From the shipped models, 45 to 60 "
                 "minutes: slots 0 to 3 with the recovery weight and the spectral term from 1.5e-4, slots 4, 6 "
                 "and 8 the same from 8e-5, slots 5, 7 and 9 with the onset weight alone from 1e-4; slots 1, 2, "
                 "3 and 5 also with a sustained-tone weight of 3, slot 2 with 30 from 3e-4. Shipped: slot 1 "
                 "1.42 → 1.29 (release after the −6 dBFS burst 3.13 / 0.87 dB at +150 / +495 ms, back after "
                 "0.46 s, against the unit's 3.03 / 1.37 dB and 0.77 s), slot 5 1.46 → 1.39 (with the "
                 "sustained-tone weight), slot 9 1.15 → 1.08 (onset weight). Slot 8 and the other slots kept their models. The +12 dBFS static point "
                 "did not move in any run (slot 2 2.9 → 2.8 dB short), though the held sines alone, with the "
                 "ESR terms and nothing else, brought it within a dB of the unit's on the material's own held "
                 "sines in minutes, and least with the spectral term beside them; the round below found "
                 "what holds it.")
    lines.append("")
    lines.append(LOUD_ROUND)
    lines.append("")
    lines.append(LOWCUT_ROUND)
    lines.append("")
    lines.append(LEVELLER_ROUND)
    lines.append("")
    lines.append(STAGE_PARTS_ROUND)
    lines.append("")
    lines.append(SQUARE_ROUND)
    lines.append("")
    lines.append(HOLD_ROUND)
    lines.append("")
    lines.append(TIMES_ROUND)
    lines.append("")
    lines.append(DRIVE_ROUND)
    lines.append("")
    lines.append(GRID_ROUND)
    lines.append("")
    lines.append(TUBE_ROUND)
    lines.append("")
    lines.append(H3_ROUND)
    lines.append("")
    if characters:
        lines += character_section(characters, before)
    lines.append("## Unit against model")
    lines.append("")
    for rate, slots in CLASSES:
        lines.append("### %s (slots %d and %d)" % (rate_name(rate), slots[0], slots[1]))
        lines.append("")
        lines.append("![%s](class-%d.png)" % (rate_name(rate), rate))
        lines.append("")
    atomic_write(os.path.join(MODELS, "README.md"), "\n".join(lines))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--reference", help="the velmora-reference program")
    ap.add_argument("--outputs-only", action="store_true",
                    help="only refresh tests/data/model-reference-outputs.json from the documents")
    ap.add_argument("--work", default=os.path.join(HERE, "work"))
    ap.add_argument("--jobs", type=int, default=10)
    args = ap.parse_args()
    if args.outputs_only:
        write_reference_outputs()
        return
    if not args.reference:
        fail("--reference is required")
    binary = os.path.abspath(args.reference)
    if not os.access(binary, os.X_OK):
        fail("reference program not found: " + binary)
    for slot in range(10):
        if not os.path.exists(os.path.join(MODELS, "slot%d.json" % slot)):
            fail("missing document slot%d.json" % slot)
    needs_material = any(not os.path.exists(os.path.join(args.work, "material", str(r), "val_in.wav"))
                         for r in vm.SLOTS[8] + tuple(c for c, _ in CLASSES[:4]))
    if needs_material:
        subprocess.run([sys.executable, os.path.join(HERE, "make_material.py"), "--work", args.work], check=True)
    subprocess.run([sys.executable, os.path.join(HERE, "render_targets.py"), "--work", args.work,
                    "--reference", binary, "--parts", "val"], check=True)

    write_reference_outputs()
    with ProcessPoolExecutor(args.jobs) as ex:
        esr_jobs = [ex.submit(held_out_esr, s, args.work) for s in range(10)]
        probe_jobs = [ex.submit(class_probe, (rate, slots, binary)) for rate, slots in CLASSES]
        response_jobs = [ex.submit(small_signal_error, (s, binary)) for s in range(10)]
        character_jobs = [ex.submit(character_job, (s, binary, args.work)) for s in range(10)]
        results = [f.result() for f in esr_jobs]
        response = dict(f.result() for f in response_jobs)
        esr = {slot: out for slot, out, _ in results}
        split = {slot: parts for slot, _, parts in results}
        for (rate, slots), job in zip(CLASSES, probe_jobs):
            plot_class(job.result(), slots, os.path.join(MODELS, "class-%d.png" % rate))
        characters = [m for job in character_jobs for m in job.result()]
    record = refresh_record(args.work)
    with open(os.path.join(HERE, "held-out-esr.json"), "w") as f:
        json.dump({str(k): v for k, v in sorted(esr.items())}, f, indent=1)
        f.write("\n")
    with open(os.path.join(HERE, "held-out-error-parts.json"), "w") as f:
        json.dump({str(k): v for k, v in sorted(split.items())}, f, indent=1)
        f.write("\n")
    with open(os.path.join(HERE, "small-signal-error.json"), "w") as f:
        json.dump({str(k): v for k, v in sorted(response.items())}, f, indent=1)
        f.write("\n")
    atomic_write(CHARACTER, json.dumps(characters, indent=1) + "\n")
    before = None
    if os.path.exists(CHARACTER_BEFORE):
        with open(CHARACTER_BEFORE) as f:
            before = json.load(f)
    write_readme(esr, split, response, record, characters, before)
    print("make_report: wrote %s" % os.path.join(MODELS, "README.md"))


if __name__ == "__main__":
    main()
