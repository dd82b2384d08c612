"""The unit's levelling stage built into LSTM units by construction: its gain cell, its side chain
(which hears the levelled signal, as the unit's does) and its opto ballistics, so that a model's gain
reduction rises with the unit's attack and falls with its two-part recovery instead of being learnt
from chunks far shorter than a recovery. Trained models without it take a share of the gain
reduction at once, in the waveform, and recover too fast or too slowly.

Twenty-five units, each reading the others one sample back:
- delay units: the input one to five samples back;
- pass: its cell follows the input through a small weight, filtered (the input and the delay units
  through six taps, and a pole in the forget gate) so that with the skip's x the dense layer reads
  makeup F(x), F the unit's output response as the model's rate sees it (the transformer's
  low-pass and the band limit), in phase as well as in magnitude;
- gain units: cells like the pass unit's with F alone, output gates opened by the gain reduction u,
  read back with the negative of their share: with the pass unit they leave makeup g(u) F(x),
  g(u) = 10^(-u/20);
- detector pair: the levelled signal's mean square over the side chain's 5 ms, as the unit's (two
  cells whose inputs and input gates follow the signal with opposite signs: their sum is the square);
- log units: tanh curves of the detector, whose weighted sum is the static target reduction (the
  threshold, the soft knee and the ratio) of the detected level;
- two followers, fast and slow, whose cells move toward that target at the attack time when it lies
  above them and at their own recovery time when below: a comparator unit per follower says which,
  and drives the follower's forget and input gates between the two settings (the input gate stays
  1 - forget, so the cell moves toward the target at either speed);
- u = (1 - p) fast + p slow, what the gain units' output gates read;
- a tube input unit: the levelled signal through one pole, so that the tube's harmonics of the top
  octave, which the unit's analogue stage puts above the band, do not fold back into it;
- a tube pair: the unit's tube stage on that signal, tanh(k v + b) through a small input gate, and
  its linear part, which the dense layer takes away, so that the pair adds makeup (t(v) - v): the
  harmonics and the loud peaks' compression;
- a grid unit: the tube's grid-current bias shift d, charged by the peaks that drive the grid past
  its threshold and discharged slowly, which lowers the tube's bias (its asymmetry; at +12 dBFS
  1.5 dB more compression of the fundamental at DOUBLE), and a rest unit, tanh(b - d), that keeps
  the pair's output at rest where it was; both units' output gates scale with d as the tube's
  small-signal slope, 1 - tanh^2(b - d), would, so that the pair's slope stays the unit's.

The structure's weights are held after every update; training may move the static maps only (the
log units' curves, the followers' target, the gain units' gates), which must also take up what the
tube stage's saturation adds."""

import math

import numpy as np
import torch

import velmora_model as vm
from surgery import clear_units

OPEN_BIAS = 8.0                  # a gate held open (0.9997) or, negated, shut
CELL_WEIGHT = 0.02               # pass and gain cells: tanh stays linear within 0.1 % up to +12 dBFS peaks
# The detector pair's input gates, sigmoid(+-a z): with cell inputs tanh(+-w z) the two cells sum to
# the average of tanh(w z) tanh(a z / 2), about (w a / 2) z^2, the mean square that the unit's side
# chain takes (a mean of half-waves rises half as fast in dB, so the attack's first 15 ms come late)
DETECTOR_SQUARE = 0.25           # a: tanh(a z / 2) within 0.2 dB of a z / 2 up to z = 2 (+6 dBFS peaks)
DETECTOR_SECONDS = 0.005         # the unit's side-chain averaging
# w times the time constant: each cell also carries half the signal, averaged, which the pair's sum
# cancels only while tanh is linear (within 2 % at the levelled signal's loudest low notes)
DETECTOR_RIPPLE = 0.2
LOG_SLOPES = (12000.0, 40.0)     # the log units' first slopes: the mean square spans 3 decades over the knee and above
DB_PER_UNIT = 100.0              # gain reduction (dB) per unit of a follower's cell: far from tanh's knee
COMPARATOR_GAIN = 300.0          # a follower 0.3 dB off its target turns its comparator half-way
# The unit's side chain and ballistics
ATTACK_SECONDS = 0.010
RELEASE_SECONDS = {"single": (0.060, 0.500), "double": (0.120, 1.000)}   # fast part, slow part
SLOW_SHARE = 0.35
THRESHOLD_DB, KNEE_DB, RATIO = -24.0, 10.0, 3.0
MAKEUP_DB = {"single": 11.37, "double": 14.04}   # the unit's small-signal gain
LOG_UNITS, GAIN_UNITS, DELAY_UNITS = 4, 4, 5
UNITS = 12 + LOG_UNITS + GAIN_UNITS + DELAY_UNITS
TUBE_SLOPE = 2.0                 # the unit's tube stage: t(v) = (tanh(k v + b) - tanh b) / (k (1 - tanh^2 b))
TUBE_BIAS = {"single": 0.35, "double": 0.60}
TUBE_CELL = 0.05                 # the tube pair's input gate: the cells stay where tanh is linear within 0.1 %
TUBE_LINEAR = 0.02               # the linear twin's slope, a fraction of the tube's
# The tube input's pole, as a fraction of the rate (4.2 kHz at 44.1 kHz): a 15 kHz tone 10 dB down
# there, its second harmonic's fold-back 20 dB, and a 1 kHz tone's harmonics within 0.5 dB
TUBE_INPUT_CORNER = 0.095
# At DOUBLE the bias gives more second harmonic: lower, 3.3 kHz at 44.1 kHz, where that harmonic of
# the band's top folds back into it (rates under FOLD_BACK_RATE; above it lies beyond 30 kHz)
TUBE_INPUT_CORNER_DOUBLE, FOLD_BACK_RATE = 0.075, 60000.0
# The tube's grid current: above this drive (k v + b) the bias moves down by GRID_SHIFT_PER_VOLT per
# unit over it, charging and discharging at these times
GRID_THRESHOLD = 1.0
GRID_SHIFT_PER_VOLT = 0.25
GRID_CHARGE_SECONDS, GRID_DISCHARGE_SECONDS = 0.002, 0.080
GRID_CELL = 0.1                  # the grid unit's cell per unit of shift: tanh linear within 0.2 %
GRID_RECTIFIER = 200.0           # its input gate opens while the shift's target lies above it
GRID_SPAN = 0.45                 # shifts over which the output gates' slope correction is fitted (+12 dBFS: 0.38)
OUTPUT_LOWPASS_HZ = 30000.0      # the unit's output transformer: second-order Butterworth
# The unit band-limits its output with a linear-phase low-pass (no delay once compensated) that
# passes up to the first fraction of the rate and stops at the second
BAND_PASS_EDGE, BAND_STOP_EDGE = 0.4535, 0.5
# The filter is fitted, phase and magnitude, to the whole band, weighted as programme material is:
# pink up to PROGRAMME_TOP_HZ, this many dB lower above (where most sources carry little)
PROGRAMME_TOP_HZ, PROGRAMME_ABOVE_DB = 18000.0, 12.0
# ... and its magnitude alone within FILTER_BAND_DB of the transformer's up to FILTER_BAND_HZ: the
# weight of that term grows through FILTER_BAND_WEIGHTS until it holds (the phase in the top octave
# and the magnitude below it pull against each other with a few taps)
FILTER_BAND_HZ, FILTER_BAND_DB = 16000.0, 0.25
FILTER_BAND_WEIGHTS = (0.0, 1.0, 3.0, 10.0, 30.0, 100.0, 300.0)
FILTER_PHASE_ITERATIONS = 30
FILTER_POLES = np.linspace(0.0, 0.95, 39)     # the forget-gate poles tried (a gate cannot hold a negative one)
GAIN_SPAN_DB = 30.0              # the gain map is fitted from 0 to this much reduction
FIT_STEPS = 12000                # Adam steps of each map's fit (a few seconds)


def _sigmoid(x):
    return 1.0 / (1.0 + math.exp(-x))


OPEN = _sigmoid(OPEN_BIAS)
COMPARATOR_END = OPEN * math.tanh(OPEN)   # a comparator's output driven to either end


def target_reduction_db(amplitude):
    """The unit's static target reduction for a sine of this amplitude in its side chain."""
    level = 20 * np.log10(np.maximum(amplitude, 1e-12) / math.sqrt(2.0)) - THRESHOLD_DB
    over = np.where(level < -KNEE_DB / 2, 0.0,
                    np.where(level > KNEE_DB / 2, level, (level + KNEE_DB / 2) ** 2 / (2 * KNEE_DB)))
    return (1 - 1 / RATIO) * over


def detector_weight(rate):
    """The detector cells' input weight (w): DETECTOR_RIPPLE over the time constant in samples."""
    return DETECTOR_RIPPLE / (DETECTOR_SECONDS * rate)


def fit_log_map(rate):
    """Slopes, offsets and weights of the log units, and the followers' bias, so that
    tanh(sum w h_log + bias) is the target reduction / DB_PER_UNIT of the detected level."""
    tau = DETECTOR_SECONDS * rate
    w_det = detector_weight(rate)
    amps = torch.from_numpy(np.geomspace(1e-3, 2.0, 400))
    phase = torch.linspace(0, 2 * math.pi, 257, dtype=torch.float64)[:-1]
    z = amps[:, None] * torch.sin(phase)[None]
    half = (torch.sigmoid(DETECTOR_SQUARE * z) * torch.tanh(w_det * z)).mean(1) * tau
    detected = 2 * OPEN * torch.tanh(half)
    target = torch.from_numpy(target_reduction_db(amps.numpy())) / DB_PER_UNIT
    log_slope = torch.tensor(np.log(np.geomspace(*LOG_SLOPES, LOG_UNITS)), requires_grad=True)   # moved by ratios
    offset = torch.tensor(np.linspace(-2.0, 0.0, LOG_UNITS), requires_grad=True)
    weight = torch.tensor(np.linspace(0.02, 0.05, LOG_UNITS), requires_grad=True)
    opt = torch.optim.Adam([log_slope, offset, weight], lr=0.01)
    emphasis = 1 + 5 * (target > 0).double()         # above the knee counts more
    for _ in range(FIT_STEPS):
        slope = torch.exp(log_slope)
        h = OPEN * torch.tanh(OPEN * torch.tanh(slope[None] * detected[:, None] + offset[None]))
        # the bias puts the target at silence at exactly no reduction: the small-signal gain is the unit's
        bias = -(OPEN * torch.tanh(OPEN * torch.tanh(offset)) * weight).sum()
        err = torch.tanh((h * weight[None]).sum(1) + bias) - target
        loss = (err ** 2 * emphasis).mean() * 1e4
        opt.zero_grad()
        loss.backward()
        opt.step()
    return ([float(v) for v in slope], [float(v) for v in offset], [float(v) for v in weight], float(bias),
            float(err.abs().max()) * DB_PER_UNIT)


def output_target(rate, f):
    """The unit's small-signal output response at f: the transformer's low-pass, then the band
    limit, applied on the way in and on the way out (a raised cosine over the transition)."""
    s = 1j * f / OUTPUT_LOWPASS_HZ
    edge = np.clip((f / rate - BAND_PASS_EDGE) / (BAND_STOP_EDGE - BAND_PASS_EDGE), 0.0, 1.0)
    return (0.5 + 0.5 * np.cos(np.pi * edge)) ** 2 / (1.0 + math.sqrt(2.0) * s + s * s)


def fit_output_filter(rate):
    """Taps b (the input now and one to DELAY_UNITS samples back) and pole a of the causal filter
    (b0 + b1 z^-1 + ...) / (1 - a z^-1) nearest the unit's output response, in phase and magnitude
    over the whole band, weighted as programme material is, with its magnitude held near the
    transformer's up to FILTER_BAND_HZ. Without the filter the model's output leads the unit's by a
    third of a sample at 48 kHz (the transformer's delay), an error of a few percent on programme;
    a fit to the magnitude alone in the top octave leaves 1-2 %. Returns the taps, the pole, the
    weighted error and the worst magnitude error (dB) up to FILTER_BAND_HZ."""
    f = np.linspace(20.0, BAND_STOP_EDGE * rate, 2000)
    target = output_target(rate, f)
    weight = np.where(f > PROGRAMME_TOP_HZ, 10.0 ** (-PROGRAMME_ABOVE_DB / 20.0), 1.0) / np.sqrt(f)
    band = f <= FILTER_BAND_HZ
    back = np.exp(-2j * np.pi * f / rate)
    best = None
    for a in FILTER_POLES:
        basis = np.stack([back ** k for k in range(DELAY_UNITS + 1)], 1) / (1.0 - a * back)[:, None]
        for band_weight in FILTER_BAND_WEIGHTS:
            # the magnitude term, linearised: the target's magnitude at the fit's own phase
            rows = np.concatenate([basis * weight[:, None], math.sqrt(band_weight) * basis[band] * weight[band, None]])
            lhs = np.concatenate([rows.real, rows.imag])
            wanted = target[band]
            for _ in range(FILTER_PHASE_ITERATIONS):
                rhs = np.concatenate([target * weight, math.sqrt(band_weight) * wanted * weight[band]])
                b, *_ = np.linalg.lstsq(lhs, np.concatenate([rhs.real, rhs.imag]), rcond=None)
                fitted = basis @ b
                wanted = np.abs(target[band]) * fitted[band] / np.maximum(np.abs(fitted[band]), 1e-12)
            magnitude = float(np.max(np.abs(20 * np.log10(np.abs(fitted[band]) / np.abs(target[band])))))
            if magnitude <= FILTER_BAND_DB:
                break
        err = float(np.sum(np.abs((fitted - target) * weight) ** 2) / np.sum(np.abs(target * weight) ** 2))
        key = (magnitude > FILTER_BAND_DB, err if magnitude <= FILTER_BAND_DB else magnitude)
        if best is None or key < best[0]:
            best = (key, float(a), [float(v) for v in b], err, magnitude)
    return best[2], best[1], best[3], best[4]


def filter_response(taps, pole, rate, f):
    """The response at f of the causal filter (taps[0] + taps[1] z^-1 + ...) / (1 - pole z^-1)."""
    back = np.exp(-2j * np.pi * np.asarray(f, dtype=float) / rate)
    return sum(t * back ** k for k, t in enumerate(taps)) / (1.0 - pole * back)


def fit_shaped_taps(lay, shape_db):
    """Taps, with the stage's own pole, of its output filter with its magnitude shaped by shape_db(f)
    (dB, f in Hz): fitted as fit_output_filter fits the unit's response, in phase and magnitude over
    the whole band and in magnitude alone, weighted most, up to FILTER_BAND_HZ. Returns the taps
    and the worst magnitude error (dB) against the shaped response up to FILTER_BAND_HZ."""
    rate, old = lay["rate"], lay["output_filter"]
    taps, pole = old["taps"], old["pole"]
    f = np.linspace(20.0, BAND_STOP_EDGE * rate, 2000)
    target = filter_response(taps, pole, rate, f) * 10.0 ** (np.asarray(shape_db(f)) / 20.0)
    weight = np.where(f > PROGRAMME_TOP_HZ, 10.0 ** (-PROGRAMME_ABOVE_DB / 20.0), 1.0) / np.sqrt(f)
    band = f <= FILTER_BAND_HZ
    back = np.exp(-2j * np.pi * f / rate)
    basis = np.stack([back ** k for k in range(len(taps))], 1) / (1.0 - pole * back)[:, None]
    band_weight = math.sqrt(FILTER_BAND_WEIGHTS[-1])
    rows = np.concatenate([basis * weight[:, None], band_weight * basis[band] * weight[band, None]])
    lhs = np.concatenate([rows.real, rows.imag])
    wanted = target[band]
    for _ in range(FILTER_PHASE_ITERATIONS):
        rhs = np.concatenate([target * weight, band_weight * wanted * weight[band]])
        new, *_ = np.linalg.lstsq(lhs, np.concatenate([rhs.real, rhs.imag]), rcond=None)
        fitted = basis[band] @ new
        wanted = np.abs(target[band]) * fitted / np.maximum(np.abs(fitted), 1e-12)
    worst = float(np.max(np.abs(20 * np.log10(np.abs(fitted) / np.abs(target[band])))))
    return [float(v) for v in new], worst


def pass_taps(taps, pole, path):
    """The pass unit's taps for the output filter's taps at level `path`: with the skip's x (which
    the pole's filter leaves as it is: x - pole x^-1 through it) they make up path F(x)."""
    skip = [1.0, -pole] + [0.0] * (len(taps) - 2)
    return [(path * t_k - s_k) / (path - 1.0) for t_k, s_k in zip(taps, skip)]


def pass_path(model, lay):
    """The level of the stage's output path (the makeup), read from the pass unit's dense weight."""
    return 1.0 + float(model.lin.weight[0, lay["pass"]]) * CELL_WEIGHT * OPEN * OPEN


def write_taps(model, lay, unit, b):
    """A filtered unit's cell input: b[0] times the input, b[k] times the k-th delay unit."""
    h = vm.HIDDEN_SIZE
    with torch.no_grad():
        model.rec.weight_ih_l0[2 * h + unit, 0] = CELL_WEIGHT * b[0]
        for delay, b_k in zip(lay["delay"], b[1:]):
            model.rec.weight_hh_l0[2 * h + unit, delay] = b_k / (OPEN * OPEN)


def set_output_taps(model, lay, taps):
    """The stage's output filter with these taps (its pole as built): the gain units' taps, and the
    pass unit's, which with the skip's x make up makeup F(x). Every unit that reads the levelled
    signal reads it through the new filter, as it read it through the old one. Returns the layout
    with the taps."""
    path = pass_path(model, lay)
    write_taps(model, lay, lay["pass"], pass_taps(taps, lay["output_filter"]["pole"], path))
    for k in lay["gain"]:
        write_taps(model, lay, k, taps)
    return dict(lay, output_filter=dict(lay["output_filter"], taps=[float(t) for t in taps]))


def fit_gain_map():
    """Slopes, offsets and shares of the gain units: g(u) = 1 - sum s sigmoid(a u + b), and
    g(u) / g(0) = 10^(-u/20) in dB, u the reduction / DB_PER_UNIT; closest below 4 dB, where a
    recovery is read (the makeup takes g(0) up)."""
    u = torch.linspace(0, GAIN_SPAN_DB / DB_PER_UNIT, 600, dtype=torch.float64)
    target = -DB_PER_UNIT * u
    slope = torch.tensor(np.geomspace(60.0, 8.0, GAIN_UNITS), requires_grad=True)
    offset = torch.tensor(np.linspace(-6.0, -2.0, GAIN_UNITS), requires_grad=True)
    share = torch.full((GAIN_UNITS,), 0.3, dtype=torch.float64, requires_grad=True)
    opt = torch.optim.Adam([slope, offset, share], lr=0.02)
    emphasis = torch.ones_like(u)
    emphasis[:int(len(u) * 4.0 / GAIN_SPAN_DB)] = 20.0
    for step in range(2 * FIT_STEPS):
        if step == FIT_STEPS:
            for group in opt.param_groups:
                group["lr"] = 0.002
        g = 1 - (share[None] * torch.sigmoid(slope[None] * u[:, None] + offset[None])).sum(1)
        err = 20 * torch.log10(g.clamp(min=1e-3) / g[0].clamp(min=1e-3)) - target
        loss = (err ** 2 * emphasis).mean()
        opt.zero_grad()
        loss.backward()
        opt.step()
    return ([float(v) for v in slope], [float(v) for v in offset], [float(v) for v in share],
            float(err.abs().max()))


SINGLE_UNIT_PARTS = ("pass", "tube_input", "grid", "tube_rest")


def fit_slope_gate(bias):
    """Bias and slope of an output gate sigmoid(beta - gamma d) whose ratio to its value at d = 0
    follows the tube's small-signal slope with its bias shifted by d, relative to the unshifted:
    (1 - tanh^2 b) / (1 - tanh^2 (b - d)), over 0 <= d <= GRID_SPAN. Returns beta, gamma and the
    worst error in dB."""
    d = np.linspace(0.0, GRID_SPAN, 61)
    wanted = 20 * np.log10((1 - math.tanh(bias) ** 2) / (1 - np.tanh(bias - d) ** 2))
    best = None
    for beta in np.linspace(-4.0, 8.0, 241):
        for gamma in np.linspace(0.0, 12.0, 241):
            got = 20 * np.log10((1 + math.exp(-beta)) / (1 + np.exp(-(beta - gamma * d))))
            err = float(np.max(np.abs(got - wanted)))
            if best is None or err < best[2]:
                best = (float(beta), float(gamma), err)
    return best


def tube_at_rest(recovery):
    """The tube unit's output (h) at rest with its output gate open, as the first layout has it: what
    that layout's dense-layer bias takes away, times the tube's output weight."""
    cell = _sigmoid(math.log(TUBE_CELL / (1.0 - TUBE_CELL)))
    return OPEN * math.tanh(cell * math.tanh(TUBE_BIAS[recovery]))


def build(model, units, rate, recovery):
    """Builds the stage into `units` (UNITS of them, cleared first) for one rate (for two, their
    geometric mean) and the switch position. Returns its layout: which unit does what, the fits'
    worst errors in dB."""
    if len(units) != UNITS:
        raise ValueError("the levelling stage takes %d units" % UNITS)
    h = vm.HIDDEN_SIZE
    units = [int(k) for k in units]
    lay = {"rate": rate, "recovery": recovery}
    taken = iter(units)
    for part, count in (("pass", 1), ("detector", 2), ("log", LOG_UNITS), ("comparators", 2), ("followers", 2),
                        ("gain", GAIN_UNITS), ("delay", DELAY_UNITS), ("tube_input", 1), ("tube", 2),
                        ("grid", 1), ("tube_rest", 1)):
        lay[part] = [next(taken) for _ in range(count)]
    for part in SINGLE_UNIT_PARTS:
        lay[part], = lay[part]
    slope, offset, weight, bias, log_err = fit_log_map(rate)
    g_slope, g_offset, g_share, gain_err = fit_gain_map()
    taps, pole, filter_err, filter_db = fit_output_filter(rate)
    lay["fit_error_db"] = {"log": log_err, "gain": gain_err, "output_filter": filter_db}
    lay["output_filter"] = {"taps": taps, "pole": pole, "error": filter_err}
    rest = 1.0 - sum(s_k * _sigmoid(b_k) for b_k, s_k in zip(g_offset, g_share))
    makeup = 10 ** (MAKEUP_DB[recovery] / 20)
    path = makeup / rest                  # the pass unit's level: the gain units take away 1 - rest at rest
    to_signal = 1.0 / (CELL_WEIGHT * OPEN * OPEN)     # h of the pass unit, back to the input's level
    rec, lin = model.rec, model.lin
    wi, wh, bi = rec.weight_ih_l0, rec.weight_hh_l0, rec.bias_ih_l0
    clear_units(model, units)
    with torch.no_grad():
        def plain(k):
            """Input gate open, forget gate shut, output gate open: h = tanh(cell input), at once."""
            bi[k] = OPEN_BIAS
            bi[h + k] = -OPEN_BIAS
            bi[3 * h + k] = OPEN_BIAS

        # The delay units, a chain, then the pass and gain units through the filter
        first = lay["delay"][0]
        plain(first)
        wi[2 * h + first, 0] = CELL_WEIGHT
        for earlier, later in zip(lay["delay"], lay["delay"][1:]):
            plain(later)
            wh[2 * h + later, earlier] = 1.0 / (OPEN * OPEN)

        def filtered(k, b):
            plain(k)
            write_taps(model, lay, k, b)
            bi[h + k] = math.log(pole / (1.0 - pole)) if pole > 0 else -OPEN_BIAS

        # the skip adds x now, unfiltered: the pass unit makes up the rest of makeup F(x)
        filtered(lay["pass"], pass_taps(taps, pole, path))
        lin.weight[0, lay["pass"]] = (path - 1.0) * to_signal
        # the levelled signal g F(x), one sample back: the skip's part from the first delay unit
        z = torch.zeros(h)
        z[lay["pass"]] = (path - 1.0) / makeup * to_signal
        z[first] = to_signal / makeup
        for k, a, b, s in zip(lay["gain"], g_slope, g_offset, g_share):
            filtered(k, taps)
            bi[3 * h + k] = b
            lin.weight[0, k] = -path * s * to_signal / OPEN   # its own output gate is the gain
            z[k] = -path / makeup * s * to_signal / OPEN
        # The detector pair
        tau = DETECTOR_SECONDS * rate
        for k, sign in zip(lay["detector"], (1.0, -1.0)):
            bi[h + k] = math.log(tau - 1.0)
            bi[3 * h + k] = OPEN_BIAS
            wh[k] = sign * DETECTOR_SQUARE * z
            wh[2 * h + k] = sign * detector_weight(rate) * z
        # The log units
        for k, a, b in zip(lay["log"], slope, offset):
            plain(k)
            wh[2 * h + k, lay["detector"]] = a
            bi[2 * h + k] = b
        # Followers and their comparators
        for s_k, f_k in zip(lay["comparators"], lay["followers"]):
            plain(s_k)
            plain(f_k)
            wh[2 * h + f_k, lay["log"]] = torch.tensor(weight, dtype=torch.float32)
            bi[2 * h + f_k] = bias
        set_times(model, lay, ATTACK_SECONDS, RELEASE_SECONDS[recovery])
        tie_comparators(model, lay)
        # The gain units' output gates read u
        fast, slow = lay["followers"]
        for k, a in zip(lay["gain"], g_slope):
            wh[3 * h + k, fast] = a * (1 - SLOW_SHARE) / OPEN
            wh[3 * h + k, slow] = a * SLOW_SHARE / OPEN
        # The tube input: one pole (forget gate), its complement in the input gate
        band = lay["tube_input"]
        low = recovery == "double" and rate < FOLD_BACK_RATE
        set_tube_input_corner(model, lay, TUBE_INPUT_CORNER_DOUBLE if low else TUBE_INPUT_CORNER)
        bi[3 * h + band] = OPEN_BIAS
        wh[2 * h + band] = CELL_WEIGHT * z
        # The tube pair, the grid unit and the rest unit
        k, b = TUBE_SLOPE, TUBE_BIAS[recovery]
        t_b = math.tanh(b)
        cell = _sigmoid(math.log(TUBE_CELL / (1.0 - TUBE_CELL)))
        tube, twin = lay["tube"]
        grid, rest_unit = lay["grid"], lay["tube_rest"]
        per_input = 1.0 / (CELL_WEIGHT * OPEN)       # the tube input unit's h, back to the signal
        per_shift = 1.0 / (GRID_CELL * OPEN)          # the grid unit's h, back to the shift
        beta, gamma, slope_err = fit_slope_gate(b)
        lay["fit_error_db"]["tube_slope"] = slope_err
        gate = _sigmoid(beta)
        for unit, slope, bias_k in ((tube, k, b), (twin, TUBE_LINEAR * k, 0.0), (rest_unit, 0.0, b)):
            plain(unit)
            bi[unit] = math.log(TUBE_CELL / (1.0 - TUBE_CELL))
            wh[2 * h + unit, band] = slope * per_input
            bi[2 * h + unit] = bias_k
        for unit in (tube, rest_unit):
            wh[2 * h + unit, grid] = -per_shift              # the bias less the shift
            bi[3 * h + unit] = beta
            wh[3 * h + unit, grid] = -gamma * per_shift
        lin.weight[0, tube] = makeup / (gate * cell * k * (1.0 - t_b * t_b))
        lin.weight[0, rest_unit] = -lin.weight[0, tube]
        lin.weight[0, twin] = -makeup / (OPEN * cell * TUBE_LINEAR * k)
        # The grid unit: y = shift per volt (k v + b - threshold) - d opens its input gate and is
        # its cell input, so that d charges toward its target at the charge time while the target
        # lies above it, and otherwise only the forget gate's discharge moves it
        charge = 1.0 - math.exp(-1.0 / (GRID_CHARGE_SECONDS * rate))
        y_input = GRID_SHIFT_PER_VOLT * k * per_input
        y_bias = GRID_SHIFT_PER_VOLT * (b - GRID_THRESHOLD)
        for row, scale in ((grid, GRID_RECTIFIER), (2 * h + grid, charge * GRID_CELL)):
            wh[row, band] = scale * y_input
            wh[row, grid] = -scale * per_shift
            bi[row] = scale * y_bias
        bi[h + grid] = math.log(GRID_DISCHARGE_SECONDS * rate - 1.0)
        bi[3 * h + grid] = OPEN_BIAS
    return lay


def add_grid(model, lay, units):
    """Builds the tube's grid-current bias shift (the grid unit and the rest unit) into `units` (two,
    cleared first) of a stage laid out before it had them: its tube pair reads the levelled signal
    itself, with no tube input unit, and its output at rest is taken away by the dense layer's bias.
    Without the shift a DOUBLE stage reduces a +12 dBFS tone about 1.5 dB less than the unit, and the
    trained units around it make up only part of that (slot 7: 1.2 dB short). The tube's small-signal contribution, and the
    stage's output at rest, stay as they were. Returns the layout with the two units in it."""
    if "grid" in lay or "tube_input" in lay:
        raise ValueError("the stage has its grid unit already")
    h = vm.HIDDEN_SIZE
    grid, rest_unit = [int(k) for k in units]
    tube = lay["tube"][0]
    b = TUBE_BIAS[lay["recovery"]]
    per_shift = 1.0 / (GRID_CELL * OPEN)
    beta, gamma, slope_err = fit_slope_gate(b)
    gate = _sigmoid(beta)
    rate = lay["rate"]
    rec, lin = model.rec, model.lin
    wh, bi = rec.weight_hh_l0, rec.bias_ih_l0
    clear_units(model, (grid, rest_unit))
    with torch.no_grad():
        # what the tube reads, k times the levelled signal (in h, one sample back)
        drive = wh[2 * h + tube].clone()
        old_out = float(lin.weight[0, tube])
        # the first layout took the tube's output at rest away in the dense layer's bias: the rest
        # unit does that now, and follows the bias as it shifts
        lin.bias[0] += old_out * tube_at_rest(lay["recovery"])
        bi[rest_unit] = math.log(TUBE_CELL / (1.0 - TUBE_CELL))
        bi[h + rest_unit] = -OPEN_BIAS
        bi[2 * h + rest_unit] = b
        for unit in (tube, rest_unit):
            wh[2 * h + unit, grid] = -per_shift
            bi[3 * h + unit] = beta
            wh[3 * h + unit, grid] = -gamma * per_shift
        lin.weight[0, tube] = old_out * OPEN / gate
        lin.weight[0, rest_unit] = -lin.weight[0, tube]
        charge = 1.0 - math.exp(-1.0 / (GRID_CHARGE_SECONDS * rate))
        for row, scale in ((grid, GRID_RECTIFIER), (2 * h + grid, charge * GRID_CELL)):
            wh[row] = scale * GRID_SHIFT_PER_VOLT * drive
            wh[row, grid] = -scale * per_shift
            bi[row] = scale * GRID_SHIFT_PER_VOLT * (b - GRID_THRESHOLD)
        bi[h + grid] = math.log(GRID_DISCHARGE_SECONDS * rate - 1.0)
        bi[3 * h + grid] = OPEN_BIAS
    lay = dict(lay, grid=grid, tube_rest=rest_unit)
    lay["fit_error_db"] = dict(lay.get("fit_error_db", {}), tube_slope=slope_err)
    return lay


def set_times(model, lay, attack_s, release_s):
    """The followers' gates for an attack time and their two recovery times (fast, slow; seconds)."""
    h = vm.HIDDEN_SIZE
    rate = lay["rate"]
    bi, wh = model.rec.bias_ih_l0, model.rec.weight_hh_l0
    attack = math.log(attack_s * rate - 1.0)
    with torch.no_grad():
        for s_k, f_k, r_s in zip(lay["comparators"], lay["followers"], release_s):
            release = math.log(r_s * rate - 1.0)
            # logit of the forget gate: log(tau - 1) at the attack time (comparator at its top
            # end) and at the recovery time (its bottom end); the input gate is its complement
            centre, span = (attack + release) / 2, (attack - release) / (2 * COMPARATOR_END)
            bi[h + f_k] = centre
            wh[h + f_k, s_k] = span
            bi[f_k] = -centre
            wh[f_k, s_k] = -span


def scale_times(model, lay, attack_scale, release_scales):
    """The stage's attack time and its two recovery times (fast, slow) scaled from the unit's."""
    release = [r * k for r, k in zip(RELEASE_SECONDS[lay["recovery"]], release_scales)]
    set_times(model, lay, ATTACK_SECONDS * attack_scale, release)


def scale_tube_drive(model, lay, factor):
    """The tube's drive k times factor, its output weights over factor: the same small-signal gain,
    its harmonics (H2 by about factor, H3 by factor squared) and its grid current reading the new
    drive. Only the layouts with a tube input unit (what the tube and the grid read) have it."""
    h = vm.HIDDEN_SIZE
    tube, band, grid = lay["tube"][0], lay["tube_input"], lay["grid"]
    with torch.no_grad():
        wh = model.rec.weight_hh_l0
        wh[2 * h + tube, band] *= factor
        for row in (grid, 2 * h + grid):
            wh[row, band] *= factor
        # the rest unit's output cancels the tube's at rest, so it keeps the tube's scale
        for unit in (tube, lay["tube_rest"]):
            model.lin.weight[0, unit] /= factor


def set_tube_bias(model, lay, bias):
    """The tube's bias b (TUBE_BIAS for the unit): the tube's cell and the rest unit's, the output
    gates' slope correction fitted to it, the grid's threshold read against it, and what the dense
    layer reads of the tube scaled so that the pair's small-signal slope stays one. H2 follows about
    tanh b, H3 about 3 tanh^2 b - 1 (which changes sign near b = 0.66): with the drive, the two move
    apart. Only the layouts with a grid unit have it. Returns the layout with the bias."""
    h = vm.HIDDEN_SIZE
    tube, rest, grid = lay["tube"][0], lay["tube_rest"], lay["grid"]
    bi, wh = model.rec.bias_ih_l0, model.rec.weight_hh_l0
    old = float(bi[2 * h + tube])
    old_slope = _sigmoid(float(bi[3 * h + tube])) * (1.0 - math.tanh(old) ** 2)
    beta, gamma, _ = fit_slope_gate(bias)
    per_shift = 1.0 / (GRID_CELL * OPEN)
    with torch.no_grad():
        for unit in (tube, rest):
            bi[2 * h + unit] = bias
            bi[3 * h + unit] = beta
            wh[3 * h + unit, grid] = -gamma * per_shift
        model.lin.weight[0, tube] *= old_slope / (_sigmoid(beta) * (1.0 - math.tanh(bias) ** 2))
        model.lin.weight[0, rest] = -model.lin.weight[0, tube]
        for row in (grid, 2 * h + grid):
            bi[row] *= (bias - GRID_THRESHOLD) / (old - GRID_THRESHOLD)
    return dict(lay, tube_bias=bias)


def set_tube_input_corner(model, lay, fraction):
    """The tube input's pole at `fraction` of the rate, as TUBE_INPUT_CORNER gives it: a higher
    corner leaves the tube more of the top octave (its compression and products in the band, which
    the programme's ESR at 0 dB sees) and folds more of its harmonics back. Its gain at DC stays
    one. Returns the layout with the corner (fraction)."""
    h = vm.HIDDEN_SIZE
    band = lay["tube_input"]
    pole = math.exp(-2.0 * math.pi * fraction)
    with torch.no_grad():
        model.rec.bias_ih_l0[band] = -math.log(pole / (1.0 - pole))
        model.rec.bias_ih_l0[h + band] = math.log(pole / (1.0 - pole))
    return dict(lay, tube_input_corner=fraction)


def scale_makeup(model, lay, factor):
    """The stage's makeup gain times factor, as if built with it: the pass unit's taps and what the
    dense layer reads of the pass, gain and tube units, while every unit that reads the levelled
    signal (the detector, the tube's input) reads it as before, so that the side chain and the tube
    hear the same level. The trained units' part of the output is left alone: a trim of the small-
    signal gain (a model whose response lies a fraction of a dB under the unit's across the band)."""
    h = vm.HIDDEN_SIZE
    taps, pole = lay["output_filter"]["taps"], lay["output_filter"]["pole"]
    pass_unit, first = lay["pass"], lay["delay"][0]
    # the pass unit's level, from what the dense layer reads of it (held as built)
    path = pass_path(model, lay)
    new_path = path * factor
    tube = lay["tube"]
    outputs = list(lay["gain"]) + list(tube) + ([lay["tube_rest"]] if "tube_rest" in lay else [])
    wh = model.rec.weight_hh_l0
    with torch.no_grad():
        # the levelled signal, read through z: its pass and first-delay entries follow the makeup
        readers = [row for row in range(4 * h) if row % h in stage_units(lay) and float(wh[row, pass_unit]) != 0.0]
        z_pass = (new_path - 1.0) / (path - 1.0) / factor
        for row in readers:
            wh[row, pass_unit] *= z_pass
            wh[row, first] /= factor
        write_taps(model, lay, pass_unit, pass_taps(taps, pole, new_path))
        model.lin.weight[0, pass_unit] *= (new_path - 1.0) / (path - 1.0)
        if "tube_rest" not in lay:
            # the first layout takes the tube's output at rest away in the dense layer's bias
            model.lin.bias[0] -= (factor - 1.0) * float(model.lin.weight[0, tube[0]]) * tube_at_rest(lay["recovery"])
        for unit in outputs:
            model.lin.weight[0, unit] *= factor
    return dict(lay, makeup_scale=lay.get("makeup_scale", 1.0) * factor)


def tie_comparators(model, lay):
    """A comparator's cell input is COMPARATOR_GAIN times (its follower's target - the follower)."""
    h = vm.HIDDEN_SIZE
    rec = model.rec
    with torch.no_grad():
        for s_k, f_k in zip(lay["comparators"], lay["followers"]):
            rec.weight_hh_l0[2 * h + s_k] = COMPARATOR_GAIN * rec.weight_hh_l0[2 * h + f_k]
            rec.weight_hh_l0[2 * h + s_k, f_k] -= COMPARATOR_GAIN
            rec.bias_ih_l0[2 * h + s_k] = COMPARATOR_GAIN * (rec.bias_ih_l0[2 * h + f_k] + rec.bias_hh_l0[2 * h + f_k])


def stage_units(lay):
    """The stage's units in a layout (none for a model without the stage)."""
    if not lay:
        return []
    single = [lay[part] for part in SINGLE_UNIT_PARTS if part in lay]
    return single + [k for part in ("detector", "log", "comparators", "followers", "gain", "delay", "tube")
                     for k in lay.get(part, [])]


def trainable_masks(model, lay, maps=True):
    """Per parameter (state-dict key): 1 where training may move it, 0 where the stage holds it.
    The rest of the model trains; of the stage it reads the followers (the gain reduction) and the
    delay units only: the
    comparators flip between their ends at every small change of level near rest, and the other
    units ripple with the waveform, so that reading them puts noise into the quiet passages. With
    `maps`, the stage's maps train too: the detector's log map, the reduction's target and the gain
    map."""
    h = vm.HIDDEN_SIZE
    stage = stage_units(lay)
    masks = {k: torch.ones_like(v) for k, v in model.state_dict().items()}
    rows = [gate * h + k for k in stage for gate in range(4)]
    for key in ("rec.weight_ih_l0", "rec.weight_hh_l0", "rec.bias_ih_l0", "rec.bias_hh_l0"):
        masks[key][rows] = 0.0
    unread = [k for k in stage if k not in lay["followers"] + lay["delay"]]
    masks["rec.weight_hh_l0"][:, unread] = 0.0
    masks["lin.weight"][0, stage] = 0.0
    if not maps:
        return masks
    free = [(2 * h + k, lay["detector"]) for k in lay["log"]]
    free += [(2 * h + k, lay["log"]) for k in lay["followers"]]
    free += [(3 * h + k, lay["followers"]) for k in lay["gain"]]
    for row, columns in free:
        masks["rec.weight_hh_l0"][row, columns] = 1.0
        masks["rec.bias_ih_l0"][row] = 1.0
    return masks


class Hold:
    """Keeps the stage as built: gradients of the held weights are zeroed (so that they neither move
    nor weigh in the clipping of the rest), the held values are put back after every update, and the
    comparators follow their followers' targets."""

    def __init__(self, model, lay, held=None, maps=True):
        self.lay = lay
        sd = model.state_dict()
        self.masks = trainable_masks(model, lay, maps)
        self.held = held if held is not None else {k: sd[k].clone() for k in self.masks}
        self.params = dict(model.named_parameters())
        for key, p in self.params.items():
            mask = self.masks[key]
            p.register_hook(lambda grad, mask=mask: grad * mask)

    def __call__(self, model):
        with torch.no_grad():
            for key, p in self.params.items():
                mask = self.masks[key]
                p.copy_(mask * p + (1 - mask) * self.held[key])
        tie_comparators(model, self.lay)
