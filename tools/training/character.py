#!/usr/bin/python3
"""Measures the levelling character of the models against the reference unit, on tones:

  release   gain reduction of a -40 dBFS 1 kHz probe after 1 s bursts at -18, -6 and 0 dBFS, over
            the following 2 s (relative to the probe's level before the burst): the values at
            +150 ms and +495 ms and the time back to within 1 dB of rest
  attack    gain reduction over the first 50 ms after a step from -30 to -6 dBFS
  static    gain reduction held on 3 s sines at -18, -6, 0, +6 and +12 dBFS
  harmonics H2 and H3 at -12 and 0 dBFS, at 100 Hz and 1 kHz
  response  small-signal gain (-40 dBFS tones) from 20 Hz to the top of the band
  aliasing  the strongest product that is not a harmonic below Nyquist, for 7 kHz and 15 kHz sines
            at -6 dBFS (the drive knob at its maximum passes the input unchanged to the model)

Gain reduction is read at the tone frequency (the output demodulated at it and smoothed over a few
periods), against the small-signal gain at 1 kHz (-60 dBFS) of the same system. Every test is one
channel of one file per rate, so the unit renders it once per rate and switch position, each
channel from rest; the model runs all of them side by side in PyTorch, float32, from zero state (the
runtime's results match PyTorch's to within the tests' tolerance).

  character.py --reference PATH/velmora-reference [--slots 0,1,...] [--models-dir DIR]
               [--json OUT] [--markdown OUT] [--plots DIR]
"""

import os

from common import atomic_write, fail, log, single_thread

single_thread()

import argparse
import hashlib
import json
import math
import subprocess
import tempfile
import warnings

import numpy as np
import scipy.io.wavfile as wavfile
import scipy.signal as sps
import torch

import velmora_model as vm

warnings.filterwarnings("ignore", category=wavfile.WavFileWarning)

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))

TONE_HZ = 1000.0
TEST_SECONDS = 3.5
PROBE_DBFS = -40.0
RELEASE_BURSTS_DBFS = (-18.0, -6.0, 0.0)
RELEASE_LEAD_S, RELEASE_BURST_S = 0.5, 1.0
RELEASE_READ_S = (0.150, 0.495)
RELEASE_REST_DB = 1.0            # "back at rest": within this of the probe's level before the burst
ATTACK_FROM_DBFS, ATTACK_TO_DBFS, ATTACK_STEP_S, ATTACK_SPAN_S = -30.0, -6.0, 1.0, 0.050
STATIC_DBFS = (-18.0, -6.0, 0.0, 6.0, 12.0)
STATIC_SECONDS, STATIC_READ_S = 3.0, 0.5
REFERENCE_DBFS = -60.0           # the small-signal gain that gain reduction is read against
HARMONIC_DBFS = (-12.0, 0.0)
HARMONIC_HZ = (100.0, 1000.0)
HARMONIC_SECONDS, HARMONIC_READ_S = 3.0, 1.0
RESPONSE_DBFS = -40.0
RESPONSE_SECONDS, RESPONSE_READ_S = 0.6, 0.3
RESPONSE_TOP_FRACTION = 0.45     # of the rate: the highest tone of the response
ALIAS_HZ = (7000.0, 15000.0)
ALIAS_DBFS = -6.0
ALIAS_SECONDS, ALIAS_READ_S = 1.0, 0.5
ALIAS_GUARD_HZ = 30.0            # around each harmonic and DC: not counted as a product
ALIAS_SLOTS = range(8)           # the slots that run at the host's rate
DEMOD_SECONDS = {"release": 0.005, "attack": 0.002}

# Targets: model against unit
TARGET_RELEASE_DB = {-18.0: 1.0, -6.0: 0.5, 0.0: 1.0}
TARGET_RELEASE_TIME = 0.20       # relative
TARGET_ATTACK_DB = 1.0
TARGET_STATIC_DB = 1.0
TARGET_H2_DB, TARGET_H3_DB = 2.0, 4.0
TARGET_RESPONSE_DB, TARGET_RESPONSE_TOP_HZ = 0.5, 16000.0
TARGET_ALIAS_DBC = {7000.0: -60.0, 15000.0: -40.0}
TARGET_ALIAS_RATES = (44100, 48000)


def response_frequencies(rate):
    """Third-octave tones from 20 Hz up to RESPONSE_TOP_FRACTION of the rate, at most 20 kHz."""
    freqs = [1000.0 * 2 ** (k / 3) for k in range(-17, 14)]
    top = min(20000.0, RESPONSE_TOP_FRACTION * rate)
    return [round(f, 1) for f in freqs if f <= top * 1.0001]


def db(x):
    return 10 ** (x / 20.0)


def tests(rate):
    """The test signals, one per channel, all TEST_SECONDS long (zero-padded): list of (key, signal)."""
    n = int(round(TEST_SECONDS * rate))
    t = np.arange(n) / rate
    out = []

    def tone(hz, amplitude, seconds):
        x = np.zeros(n)
        m = int(round(seconds * rate))
        x[:m] = amplitude * np.sin(2 * np.pi * hz * t[:m])
        return x

    for burst in RELEASE_BURSTS_DBFS:
        env = np.full(n, db(PROBE_DBFS))
        a, b = int(RELEASE_LEAD_S * rate), int((RELEASE_LEAD_S + RELEASE_BURST_S) * rate)
        env[a:b] = db(burst)
        out.append((("release", burst), env * np.sin(2 * np.pi * TONE_HZ * t)))
    env = np.full(n, db(ATTACK_FROM_DBFS))
    env[int(ATTACK_STEP_S * rate):] = db(ATTACK_TO_DBFS)
    env[int((ATTACK_STEP_S + 0.5) * rate):] = 0.0
    out.append((("attack",), env * np.sin(2 * np.pi * TONE_HZ * t)))
    for level in STATIC_DBFS:
        out.append((("static", level), tone(TONE_HZ, db(level), STATIC_SECONDS)))
    out.append((("reference",), tone(TONE_HZ, db(REFERENCE_DBFS), STATIC_SECONDS)))
    for level in HARMONIC_DBFS:
        for hz in HARMONIC_HZ:
            out.append((("harmonics", level, hz), tone(hz, db(level), HARMONIC_SECONDS)))
    for hz in response_frequencies(rate):
        out.append((("response", hz), tone(hz, db(RESPONSE_DBFS), RESPONSE_SECONDS)))
    for hz in ALIAS_HZ:
        out.append((("alias", hz), tone(hz, db(ALIAS_DBFS), ALIAS_SECONDS)))
    return out


def test_matrix(rate):
    cases = tests(rate)
    return [k for k, _ in cases], np.stack([x for _, x in cases]).astype(np.float32)


def reference_outputs(binary, rate, recovery, x, cache_dir):
    """The unit's outputs (channels x samples), rendered once and kept under cache_dir."""
    digest = hashlib.sha1(x.tobytes()).hexdigest()[:12]
    path = os.path.join(cache_dir, "unit-%d-%s-%s.npy" % (rate, recovery, digest))
    if os.path.exists(path):
        return np.load(path)
    os.makedirs(cache_dir, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = os.path.join(tmp, "in.wav"), os.path.join(tmp, "out.wav")
        wavfile.write(src, rate, np.ascontiguousarray(x.T))
        proc = subprocess.run([binary, "--rate", str(rate), "--recovery", recovery, src, dst],
                              capture_output=True, text=True)
        if proc.returncode != 0:
            fail("the reference unit failed at %d Hz: %s" % (rate, proc.stderr.strip()))
        r, y = wavfile.read(dst)
    if r != rate or y.shape != x.T.shape:
        fail("the reference unit's output does not match its input at %d Hz" % rate)
    y = np.ascontiguousarray(y.T.astype(np.float32))
    np.save(path + ".tmp.npy", y)
    os.replace(path + ".tmp.npy", path)
    return y


def model_outputs(model, x, chunk=8192):
    """The model over every channel side by side, from zero state, float32."""
    model.eval()
    out = np.empty_like(x)
    state = None
    with torch.no_grad():
        xt = torch.from_numpy(x).unsqueeze(-1)
        for start in range(0, x.shape[1], chunk):
            y, state = model(xt[:, start:start + chunk], state)
            out[:, start:start + chunk] = y.squeeze(-1).numpy()
    return out


def amplitude_track(y, rate, hz, smooth_s):
    """The amplitude of the hz component over time: demodulated, then a Hann window of smooth_s."""
    n = np.arange(len(y))
    z = y.astype(np.float64) * np.exp(-2j * np.pi * hz * n / rate)
    w = np.hanning(max(3, int(smooth_s * rate)))
    w /= w.sum()
    return 2 * np.abs(np.convolve(z, w, mode="same"))


def tone_amplitude(y, rate, hz, seconds):
    """The amplitude of the hz component over the last `seconds` of the tone (Hann-weighted projection)."""
    m = int(seconds * rate)
    seg = y[-m:].astype(np.float64)
    w = np.hanning(m)
    n = np.arange(m)
    return 2 * abs(np.sum(w * seg * np.exp(-2j * np.pi * hz * n / rate))) / w.sum()


def response_db(y, rate, hz):
    """The small-signal gain in dB of a system's output y to the response test's tone at hz."""
    out = y[:int(RESPONSE_SECONDS * rate)]
    return float(20 * np.log10(tone_amplitude(out, rate, hz, RESPONSE_READ_S) / db(RESPONSE_DBFS)))


def model_response(model, rate, freqs):
    """The model's small-signal gain in dB at each of freqs, on the response test's tones alone."""
    t = np.arange(int(round(RESPONSE_SECONDS * rate))) / rate
    x = np.stack([db(RESPONSE_DBFS) * np.sin(2 * np.pi * hz * t) for hz in freqs]).astype(np.float32)
    y = model_outputs(model, x)
    return [response_db(y[k], rate, hz) for k, hz in enumerate(freqs)]


def strongest_product(y, rate, hz):
    """The strongest spectral line, in dBc, that is neither the tone nor one of its harmonics below
    Nyquist nor DC: aliases of the harmonics above Nyquist and any other spurious product."""
    m = int(ALIAS_READ_S * rate)
    seg = y[-m:].astype(np.float64)
    w = sps.windows.blackmanharris(m)
    spectrum = np.abs(np.fft.rfft(seg * w))
    freqs = np.fft.rfftfreq(m, 1.0 / rate)
    fund = spectrum[np.abs(freqs - hz) <= ALIAS_GUARD_HZ].max()
    mask = freqs > ALIAS_GUARD_HZ
    k = 1
    while k * hz < rate / 2:
        mask &= np.abs(freqs - k * hz) > ALIAS_GUARD_HZ
        k += 1
    peak = spectrum[mask].max()
    return float(20 * np.log10(max(peak, 1e-300) / fund)), float(freqs[mask][np.argmax(spectrum[mask])])


def small_signal_gain(sig, rate):
    """The gain of the -60 dBFS reference tone, settled: what gain reduction is read against."""
    out = sig[("reference",)][1][:int(STATIC_SECONDS * rate)]
    return tone_amplitude(out, rate, TONE_HZ, STATIC_READ_S) / db(REFERENCE_DBFS)


def release_figures(sig, rate):
    """After each burst: the gain reduction left at the read times, the time back at rest, the curve."""
    release = {}
    a = int(RELEASE_LEAD_S * rate)
    b = int((RELEASE_LEAD_S + RELEASE_BURST_S) * rate)
    for burst in RELEASE_BURSTS_DBFS:
        track = amplitude_track(sig[("release", burst)][1], rate, TONE_HZ, DEMOD_SECONDS["release"])
        rest = np.mean(track[int(0.3 * rate):a - int(0.01 * rate)])
        # the last smoothing window runs off the end of the channel
        after = track[b:len(track) - int(DEMOD_SECONDS["release"] * rate)]
        gr = 20 * np.log10(rest / np.maximum(after, 1e-12))
        times = np.arange(len(gr)) / rate
        # the first moment from which it stays within 1 dB (the demodulator's smoothing needs a
        # few ms after the burst's edge)
        start = int(DEMOD_SECONDS["release"] * rate)
        above = np.nonzero(gr[start:] > RELEASE_REST_DB)[0]
        back_s = (start + above[-1] + 1) / rate if len(above) else 0.0
        if len(above) and start + above[-1] + 1 >= len(gr):
            back_s = math.inf
        step = max(1, int(0.005 * rate))
        release[str(burst)] = {
            "at": {str(r): float(np.interp(r, times, gr)) for r in RELEASE_READ_S},
            "back_s": float(back_s),
            "curve": [round(float(v), 3) for v in gr[::step]], "curve_step_s": step / rate}
    return release


def attack_figures(sig, rate, gain0):
    """The gain-reduction trajectory over the first ATTACK_SPAN_S after the step."""
    track = amplitude_track(sig[("attack",)][1], rate, TONE_HZ, DEMOD_SECONDS["attack"])
    s = int(ATTACK_STEP_S * rate)
    seg = track[s:s + int(ATTACK_SPAN_S * rate)]
    gr = 20 * np.log10(db(ATTACK_TO_DBFS) * gain0 / np.maximum(seg, 1e-12))
    step = max(1, int(0.001 * rate))
    return {"curve": [round(float(v), 3) for v in gr[::step]], "curve_step_s": step / rate}


def analyse(keys, x, y, rate):
    """The figures of one system (unit or model) from its outputs y to the tests x."""
    sig = {k: (x[i], y[i]) for i, k in enumerate(keys)}
    res = {}
    gain0 = small_signal_gain(sig, rate)
    res["small_signal_gain_db"] = 20 * math.log10(gain0)
    res["release"] = release_figures(sig, rate)
    res["attack"] = attack_figures(sig, rate, gain0)

    res["static"] = {}
    for level in STATIC_DBFS:
        out = sig[("static", level)][1][:int(STATIC_SECONDS * rate)]
        amp = tone_amplitude(out, rate, TONE_HZ, STATIC_READ_S)
        res["static"][str(level)] = float(20 * math.log10(db(level) * gain0 / amp))

    res["harmonics"] = {}
    for level in HARMONIC_DBFS:
        for hz in HARMONIC_HZ:
            out = sig[("harmonics", level, hz)][1][:int(HARMONIC_SECONDS * rate)]
            m = int(HARMONIC_READ_S * rate)
            spectrum = np.abs(np.fft.rfft(out[-m:].astype(np.float64)))     # whole periods: exact bins
            bin_hz = rate / m
            h = [spectrum[int(round(k * hz / bin_hz))] for k in (1, 2, 3)]
            res["harmonics"]["%g@%g" % (level, hz)] = {"h2": float(20 * np.log10(h[1] / h[0])),
                                                       "h3": float(20 * np.log10(h[2] / h[0]))}

    res["response"] = {}
    for hz in response_frequencies(rate):
        res["response"][str(hz)] = response_db(sig[("response", hz)][1], rate, hz)

    res["alias"] = {}
    for hz in ALIAS_HZ:
        out = sig[("alias", hz)][1][:int(ALIAS_SECONDS * rate)]
        dbc, where = strongest_product(out, rate, hz)
        res["alias"][str(hz)] = {"dbc": dbc, "hz": where}
    return res


def compare_ballistics(unit, model):
    """The release's and the attack's deviations, model against unit, and which of their targets hold."""
    d = {"checks": {}}
    checks = d["checks"]
    rel = {}
    for burst in RELEASE_BURSTS_DBFS:
        u, m = unit["release"][str(burst)], model["release"][str(burst)]
        diffs = {r: m["at"][r] - u["at"][r] for r in u["at"]}
        time_ratio = m["back_s"] / u["back_s"] if u["back_s"] > 0 else math.nan
        rel[str(burst)] = {"at_diff": diffs, "time_ratio": time_ratio}
        ok = all(abs(v) <= TARGET_RELEASE_DB[burst] for v in diffs.values())
        if burst == -6.0:
            ok = ok and abs(time_ratio - 1) <= TARGET_RELEASE_TIME
        checks["release %g" % burst] = ok
    d["release"] = rel
    ua, ma = np.array(unit["attack"]["curve"]), np.array(model["attack"]["curve"])
    d["attack_max_diff"] = float(np.max(np.abs(ma - ua)))
    checks["attack"] = d["attack_max_diff"] <= TARGET_ATTACK_DB
    return d


def compare(unit, model, slot, rate):
    """The model's deviations from the unit and which targets hold (None where a target does not apply)."""
    d = compare_ballistics(unit, model)
    checks = d["checks"]
    d["static_diff"] = {k: model["static"][k] - unit["static"][k] for k in unit["static"]}
    checks["static"] = all(abs(v) <= TARGET_STATIC_DB for v in d["static_diff"].values())
    d["harmonic_diff"] = {k: {h: model["harmonics"][k][h] - unit["harmonics"][k][h] for h in ("h2", "h3")}
                          for k in unit["harmonics"]}
    checks["harmonics"] = all(abs(v["h2"]) <= TARGET_H2_DB and abs(v["h3"]) <= TARGET_H3_DB
                              for k, v in d["harmonic_diff"].items() if k.startswith("-12@"))
    d["response_diff"] = {k: model["response"][k] - unit["response"][k] for k in unit["response"]}
    band = [v for k, v in d["response_diff"].items() if float(k) <= TARGET_RESPONSE_TOP_HZ]
    d["response_max_diff"] = float(np.max(np.abs(band)))
    checks["response"] = d["response_max_diff"] <= TARGET_RESPONSE_DB
    if slot in ALIAS_SLOTS and rate in TARGET_ALIAS_RATES:
        checks["aliasing"] = all(model["alias"][str(hz)]["dbc"] <= TARGET_ALIAS_DBC[hz] for hz in ALIAS_HZ)
    else:
        checks["aliasing"] = None
    return d


def measure(model, slot, rate, binary, cache_dir):
    """The unit's figures, the model's and their comparison for one slot at one of its rates."""
    keys, x = test_matrix(rate)
    yu = reference_outputs(binary, rate, vm.slot_recovery(slot), x, cache_dir)
    ym = model_outputs(model, x)
    unit, mod = analyse(keys, x, yu, rate), analyse(keys, x, ym, rate)
    return {"slot": slot, "rate": rate, "unit": unit, "model": mod, "compare": compare(unit, mod, slot, rate)}


def passed(m):
    return [k for k, v in m["compare"]["checks"].items() if v is True]


def failed(m):
    return [k for k, v in m["compare"]["checks"].items() if v is False]


def ballistics_parts(c):
    """The release's and the attack's deviations in a comparison, each as a multiple of its tolerance."""
    parts = []
    for burst in RELEASE_BURSTS_DBFS:
        r = c["release"][str(burst)]
        parts += [abs(v) / TARGET_RELEASE_DB[burst] for v in r["at_diff"].values()]
        if burst == -6.0 and math.isfinite(r["time_ratio"]):
            parts.append(abs(r["time_ratio"] - 1) / TARGET_RELEASE_TIME)
    parts.append(c["attack_max_diff"] / TARGET_ATTACK_DB)
    return parts


def ballistics_cost(model, slot, rate, binary, cache_dir):
    """The mean of ballistics_parts, model against unit, from the release, attack and reference tests
    alone (a tenth of the measurement's length): what tuning the stage's times searches on."""
    keys, x = test_matrix(rate)
    yu = reference_outputs(binary, rate, vm.slot_recovery(slot), x, cache_dir)
    rows = [i for i, k in enumerate(keys) if k[0] in ("release", "attack", "reference")]
    keys, x, yu = [keys[i] for i in rows], x[rows], yu[rows]
    ym = model_outputs(model, x)
    figures = []
    for y in (yu, ym):
        sig = {k: (x[i], y[i]) for i, k in enumerate(keys)}
        gain0 = small_signal_gain(sig, rate)
        figures.append({"release": release_figures(sig, rate), "attack": attack_figures(sig, rate, gain0)})
    return float(np.mean(ballistics_parts(compare_ballistics(*figures))))


def character_cost(m):
    """One number for ranking candidates of a slot, lower is better: each target's worst deviation as a
    multiple of its tolerance, the worst of them (the targets that are out count fully)."""
    c = m["compare"]
    parts = ballistics_parts(c)
    parts += [abs(v) / TARGET_STATIC_DB for v in c["static_diff"].values()]
    for k, v in c["harmonic_diff"].items():
        if k.startswith("-12@"):
            parts += [abs(v["h2"]) / TARGET_H2_DB, abs(v["h3"]) / TARGET_H3_DB]
    parts.append(c["response_max_diff"] / TARGET_RESPONSE_DB)
    if c["checks"]["aliasing"] is not None:
        for hz in ALIAS_HZ:
            parts.append(max(0.0, m["model"]["alias"][str(hz)]["dbc"] - TARGET_ALIAS_DBC[hz]) / 10.0 + 1.0
                         if m["model"]["alias"][str(hz)]["dbc"] > TARGET_ALIAS_DBC[hz] else 0.0)
    return {"worst": float(max(parts)), "mean": float(np.mean(parts))}


# ---------------------------------------------------------------------------------------------
# Tables and plots

def rate_name(rate):
    return "%g kHz" % (rate / 1000)


def markdown(measurements):
    """The report's character section: one table per kind of figure, every slot and rate."""
    L = []
    row = lambda cells: L.append("| " + " | ".join(cells) + " |")
    ok = lambda v: "" if v is None else (" ✓" if v else " ✗")
    L.append("Release: gain reduction left after 1 s bursts at −18 / −6 / 0 dBFS (−40 dBFS 1 kHz probe), "
             "at +150 ms and +495 ms, in dB (unit → model); and the time back to within 1 dB of rest "
             "after the −6 dBFS burst. Target: within 0.5 dB at −6 dBFS (1 dB at −18 and 0 dBFS), "
             "time within 20 %.")
    L.append("")
    row(["slot", "rate"] + ["%g dBFS +%d ms" % (b, int(r * 1000)) for b in RELEASE_BURSTS_DBFS for r in RELEASE_READ_S]
        + ["back to 1 dB (s)"])
    row(["---"] * (3 + 2 * len(RELEASE_BURSTS_DBFS)))
    for m in measurements:
        u, mo, c = m["unit"]["release"], m["model"]["release"], m["compare"]["checks"]
        cells = [str(m["slot"]), rate_name(m["rate"])]
        for b in RELEASE_BURSTS_DBFS:
            for r in RELEASE_READ_S:
                cells.append("%.2f → %.2f" % (u[str(b)]["at"][str(r)], mo[str(b)]["at"][str(r)]))
        cells.append("%.2f → %.2f%s" % (u["-6.0"]["back_s"], mo["-6.0"]["back_s"], ok(c["release -6"])))
        row(cells)
    L.append("")
    L.append("Attack, static curve and harmonics: the largest difference of the gain-reduction trajectory "
             "over the first 50 ms after a step from −30 to −6 dBFS (target 1 dB); the held gain "
             "reduction of 3 s 1 kHz sines (unit → model, dB; target within 1 dB); H2 and H3 at −12 dBFS, "
             "1 kHz (unit → model, dBc; targets 2 and 4 dB).")
    L.append("")
    row(["slot", "rate", "attack max diff"] + ["GR %+g dBFS" % l for l in STATIC_DBFS]
        + ["H2 −12 dBFS 1 kHz", "H3 −12 dBFS 1 kHz", "H2/H3 −12 dBFS 100 Hz"])
    row(["---"] * (6 + len(STATIC_DBFS)))
    for m in measurements:
        u, mo, c = m["unit"], m["model"], m["compare"]
        cells = [str(m["slot"]), rate_name(m["rate"]), "%.2f dB%s" % (c["attack_max_diff"], ok(c["checks"]["attack"]))]
        for l in STATIC_DBFS:
            cells.append("%.1f → %.1f" % (u["static"][str(l)], mo["static"][str(l)]))
        h1, h100 = "-12@1000", "-12@100"
        cells.append("%.1f → %.1f" % (u["harmonics"][h1]["h2"], mo["harmonics"][h1]["h2"]))
        cells.append("%.1f → %.1f%s" % (u["harmonics"][h1]["h3"], mo["harmonics"][h1]["h3"], ok(c["checks"]["harmonics"])))
        cells.append("%.1f/%.1f → %.1f/%.1f" % (u["harmonics"][h100]["h2"], u["harmonics"][h100]["h3"],
                                               mo["harmonics"][h100]["h2"], mo["harmonics"][h100]["h3"]))
        row(cells)
    L.append("")
    L.append("Small-signal response (−40 dBFS tones): the model's gain less the unit's, in dB, at a few "
             "frequencies and the largest over 20 Hz to 16 kHz (target 0.5 dB); aliasing: the strongest "
             "product that is not a harmonic below Nyquist for 7 and 15 kHz sines at −6 dBFS, in dBc "
             "(unit → model; targets −60 and −40 dBc at 44.1 and 48 kHz).")
    L.append("")
    show = [19.7, 50.4, 1000.0, 10079.4, 16000.0]
    row(["slot", "rate"] + ["%.3g Hz" % f for f in show] + ["max 20 Hz–16 kHz", "alias 7 kHz", "alias 15 kHz"])
    row(["---"] * (5 + len(show)))
    for m in measurements:
        c = m["compare"]
        cells = [str(m["slot"]), rate_name(m["rate"])]
        for s in show:
            v = c["response_diff"].get(str(s))
            cells.append("—" if v is None else "%+.2f" % v)
        cells.append("%.2f%s" % (c["response_max_diff"], ok(c["checks"]["response"])))
        for hz in ALIAS_HZ:
            cells.append("%.0f → %.0f" % (m["unit"]["alias"][str(hz)]["dbc"], m["model"]["alias"][str(hz)]["dbc"])
                         + (ok(c["checks"]["aliasing"]) if hz == ALIAS_HZ[-1] else ""))
        row(cells)
    L.append("")
    L.append("Targets held, per slot and rate:")
    L.append("")
    names = list(measurements[0]["compare"]["checks"].keys())
    row(["slot", "rate"] + names)
    row(["---"] * (2 + len(names)))
    for m in measurements:
        c = m["compare"]["checks"]
        row([str(m["slot"]), rate_name(m["rate"])] + [{True: "yes", False: "no", None: "—"}[c[k]] for k in names])
    return "\n".join(L) + "\n"


def plot(measurement, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    u, m = measurement["unit"], measurement["model"]
    fig, ax = plt.subplots(2, 2, figsize=(11, 7))
    for burst, style in zip(RELEASE_BURSTS_DBFS, [":", "-", "--"]):
        for who, res, colour in [("unit", u, "black"), ("model", m, "tab:red")]:
            r = res["release"][str(burst)]
            t = np.arange(len(r["curve"])) * r["curve_step_s"]
            ax[0, 0].plot(t, r["curve"], style, color=colour, label="%s, %g dBFS burst" % (who, burst))
    ax[0, 0].set(title="release after a 1 s burst", xlabel="s after the burst", ylabel="gain reduction (dB)")
    ax[0, 0].legend(fontsize=7)
    for who, res, colour in [("unit", u, "black"), ("model", m, "tab:red")]:
        a = res["attack"]
        ax[0, 1].plot(np.arange(len(a["curve"])) * a["curve_step_s"] * 1000, a["curve"], color=colour, label=who)
        levels = [float(k) for k in res["static"]]
        ax[1, 0].plot(levels, list(res["static"].values()), "o-", color=colour, label=who)
        freqs = [float(k) for k in res["response"]]
        ax[1, 1].semilogx(freqs, list(res["response"].values()), color=colour, label=who)
    ax[0, 1].set(title="attack: −30 → −6 dBFS step", xlabel="ms after the step", ylabel="gain reduction (dB)")
    ax[1, 0].set(title="held gain reduction, 1 kHz", xlabel="input (dBFS)", ylabel="gain reduction (dB)")
    ax[1, 1].set(title="small-signal response (−40 dBFS)", xlabel="Hz", ylabel="gain (dB)")
    for a in ax.flat:
        a.grid(alpha=0.3)
        a.legend(fontsize=7)
    fig.suptitle("slot %d at %s: unit (black) against model (red)" % (measurement["slot"], rate_name(measurement["rate"])))
    fig.tight_layout()
    fig.savefig(path, dpi=80)
    plt.close(fig)


def strip_curves(m):
    """A measurement without its curves, for the committed record."""
    out = json.loads(json.dumps(m))
    for who in ("unit", "model"):
        for r in out[who]["release"].values():
            r.pop("curve", None)
        out[who]["attack"].pop("curve", None)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--reference", required=True)
    ap.add_argument("--slots", default="0,1,2,3,4,5,6,7,8,9")
    ap.add_argument("--models-dir", default=os.path.join(REPO, "Resources", "models"))
    ap.add_argument("--model", default="", help="measure this document or candidate (.json or .pt) instead, "
                                                "for the one slot given")
    ap.add_argument("--cache", default=os.path.join(HERE, "work", "character"))
    ap.add_argument("--json", default="")
    ap.add_argument("--markdown", default="")
    ap.add_argument("--plots", default="", help="folder for character-slotN.png")
    args = ap.parse_args()
    if not os.access(args.reference, os.X_OK):
        fail("reference program not found or not executable: " + args.reference)
    torch.set_num_threads(1)
    slots = [int(s) for s in args.slots.split(",")]
    if args.model and len(slots) != 1:
        fail("--model needs exactly one slot")
    results = []
    for slot in slots:
        model = load_model(args.model) if args.model else load_model(os.path.join(args.models_dir, "slot%d.json" % slot))
        for rate in vm.slot_rates(slot):
            m = measure(model, slot, rate, args.reference, args.cache)
            cost = character_cost(m)
            m["cost"] = cost
            results.append(m)
            log("slot %d at %d Hz: targets held %d of %d, worst %.2f of its tolerance; out: %s"
                % (slot, rate, len(passed(m)), len(passed(m)) + len(failed(m)), cost["worst"],
                   ", ".join(failed(m)) or "none"))
            if args.plots:
                os.makedirs(args.plots, exist_ok=True)
                if rate == vm.slot_rates(slot)[-1]:
                    plot(m, os.path.join(args.plots, "character-slot%d.png" % slot))
    if args.json:
        atomic_write(args.json, json.dumps([strip_curves(m) for m in results], indent=1))
    if args.markdown:
        atomic_write(args.markdown, markdown(results))


def load_model(path):
    if not os.path.exists(path):
        fail("no model at " + path)
    if path.endswith(".json"):
        with open(path) as f:
            return vm.load_document(f.read())
    ck = torch.load(path)
    model = vm.SkipLSTM()
    model.load_state_dict(ck["model"] if "model" in ck else ck)
    return model


if __name__ == "__main__":
    main()
