"""Changes to a trained model's structure: units turned into slow integrators, envelope followers or
the unit's coupling high-passes, a loud-level gain stage, and the state at rest held at zero."""

import math

import numpy as np
import torch

import velmora_model as vm

# Release time of the unit's detector per recovery position (seconds), for add_slow_units
RECOVERY_SECONDS = {"single": 0.375, "double": 0.77}
SLOW_SHORTEST_SECONDS = 0.03     # the fastest slow unit's time constant
SLOW_LONGEST_FACTOR = 3.0        # the slowest one's, as a multiple of the release time
SLOW_PROBE_HZ = 1000.0           # tones that show which units sense loudness, for follow=True
SLOW_PROBE_DBFS = (-40.0, -6.0)
SLOW_PROBE_UNITS = 6
# The unit's coupling high-passes (Hz): input coupling, then the output transformer
COUPLING_HIGHPASS_HZ = (10.0, 8.0)
HIGHPASS_INPUT_WEIGHT = 0.1      # keeps tanh of the cell input linear to within 5 % up to +12 dB peaks
HIGHPASS_CELL_SCALE = 0.25       # the cell holds this times the low-passed signal, clear of tanh's knee
HIGHPASS_OUTPUT_BIAS = 5.0       # output gate held open (0.993)
# The loud-level gain stage: a detector unit and a gain unit (add_loud_units)
LOUD_DETECTOR_SECONDS = 0.05     # the detector's time constant (attack and release)
LOUD_DETECTOR_FULL_PEAK = 4.0    # a sine of this peak (+12 dBFS) charges the detector's cell to 1
LOUD_RECTIFIER_SLOPE = 20.0      # input-gate slope: the detector charges on the positive half-waves
LOUD_GAIN_INPUT_WEIGHT = 0.03    # keeps the gain unit's cell linear within 2 % up to +15 dBFS peaks
LOUD_GATE_OPEN_BIAS = 6.0        # a gate held open (0.998) or, negated, shut
# The gain unit's output gate from the detector's output: shut (0.004) at rest, 0.05 for a +6 dBFS
# sine and 0.21 at +12 dBFS, the extra gain reduction that a model saturated in its own sense of
# loudness lacks there (it takes away 0.05 and 0.21 of the input)
LOUD_GATE_SLOPE = 5.4
LOUD_GATE_BIAS = -5.43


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


def least_used_units(model, x, count, exclude=()):
    """The `count` units that move the rest of the model least over the signal x, not in `exclude`."""
    return [int(k) for k in np.argsort(unit_importance(model, x)) if k not in set(exclude)][:count]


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


def add_slow_units(model, count, rate, recovery, x, follow=False, exclude=()):
    """Turns the `count` least used units into slow integrators: a forget gate held open by its bias
    alone and an input gate as far shut (chrono initialisation), with time constants spread
    log-evenly up to a few release times. What they hold starts unread (outgoing weights zero), so
    the model's output barely moves; training then wires them in. A trained model otherwise forgets
    within milliseconds once the input falls quiet, and cannot learn the slow recovery from chunks
    far shorter than it.

    With `follow`, each slow unit starts as an envelope follower of the model's own sense of
    loudness (read from the units that move most between a quiet and a loud tone): when loud, its
    gates open and the cell charges within samples; when quiet, it holds and lets go with its time
    constant, as the unit's detector does. Reading what they hold needs no gradient that reaches back
    across a recovery: so a model trained on short chunks can learn to hold its gain down with them.
    Units in `exclude` (the coupling high-passes) are left alone."""
    h = vm.HIDDEN_SIZE
    units = least_used_units(model, x, count, exclude)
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


def clear_units(model, units):
    """Cuts the units off: every weight and bias into their gates, what the other units and the
    dense layer read from them."""
    with torch.no_grad():
        for k in units:
            clear_gate_rows(model.rec, k)
            model.rec.weight_hh_l0[:, k] = 0.0
            model.lin.weight[0, k] = 0.0


def clear_gate_rows(rec, k):
    """Every weight and bias into unit k's four gates."""
    h = vm.HIDDEN_SIZE
    with torch.no_grad():
        for gate in range(4):
            row = gate * h + k
            rec.weight_ih_l0[row] = 0.0
            rec.weight_hh_l0[row] = 0.0
            rec.bias_ih_l0[row] = 0.0
            rec.bias_hh_l0[row] = 0.0


def loud_detector_rows(rate):
    """The loud-level detector's input weight and bias per gate (input, forget, cell, output): it
    charges on the input's positive half-waves (the input gate), holds for LOUD_DETECTOR_SECONDS
    (the forget gate) and reads the input through a weight that brings its cell to 1 for a +12 dBFS
    sine (a sine's positive half-waves average peak / pi, and the steady cell is that times tau + 1)."""
    tau = LOUD_DETECTOR_SECONDS * rate
    return [(LOUD_RECTIFIER_SLOPE, 0.0), (0.0, math.log(tau)),
            (math.pi / (LOUD_DETECTOR_FULL_PEAK * (tau + 1.0)), 0.0), (0.0, HIGHPASS_OUTPUT_BIAS)]


def hold_loud_detector(model, detector, rate):
    """Puts the detector's own weights back to their design, after every update: its cell weight is
    a few ten-thousandths, which one update of the optimiser changes by as much as its own size, and
    the other units' outputs that it would come to read swamp it. What reads the detector trains."""
    h = vm.HIDDEN_SIZE
    rec = model.rec
    with torch.no_grad():
        for gate, (weight, bias) in enumerate(loud_detector_rows(rate)):
            row = gate * h + detector
            rec.weight_ih_l0[row, 0] = weight
            rec.weight_hh_l0[row] = 0.0
            rec.bias_ih_l0[row] = bias
            rec.bias_hh_l0[row] = 0.0


def add_loud_units(model, rate, x, exclude=()):
    """Turns the two least used units (not in `exclude`) into a gain stage for loud inputs. A
    trained model's sense of loudness saturates a little above 0 dBFS (the units that move most
    between a quiet and a loud tone stand still from there up, their outputs near ±1), so its gain
    reduction stops growing at about +12 dBFS and falls above, where the unit's goes on rising.
    The detector unit (loud_detector_rows) follows the level of the input's positive half-waves;
    the gain unit's cell follows the input through a small weight, memoryless, and its output gate
    opens with the detector, so that the dense layer, reading it with the inverse of that weight,
    takes away a share of the input that grows with the level above about +3 dBFS. At rest the
    stage takes away 0.4 % (0.04 dB); nothing else reads the two units."""
    h = vm.HIDDEN_SIZE
    detector, gain = least_used_units(model, x, 2, exclude)
    rec = model.rec
    clear_units(model, (detector, gain))
    with torch.no_grad():
        rec.bias_ih_l0[0 * h + gain] = LOUD_GATE_OPEN_BIAS
        rec.bias_ih_l0[1 * h + gain] = -LOUD_GATE_OPEN_BIAS
        rec.weight_ih_l0[2 * h + gain, 0] = LOUD_GAIN_INPUT_WEIGHT
        rec.weight_hh_l0[3 * h + gain, detector] = LOUD_GATE_SLOPE
        rec.bias_ih_l0[3 * h + gain] = LOUD_GATE_BIAS
        model.lin.weight[0, gain] = -1.0 / LOUD_GAIN_INPUT_WEIGHT
    hold_loud_detector(model, detector, rate)
    return [detector, gain]


def add_highpass_units(model, rate, x, exclude=()):
    """Turns the two least used units into the unit's coupling high-passes, where the unit has them:
    unit 1 low-passes the input at the input coupling's corner, and every other unit (and the skip)
    takes it away from the input it reads, so that they see the high-passed input; unit 2 low-passes
    the output so formed (the input plus what the dense layer reads, one sample back) at the output
    transformer's corner, and the dense layer takes that away from the output. At 176.4/192 kHz the
    corners lie thousands of samples deep: a forget gate that open (bias near 8) is out of reach of
    training from the usual start, and the models there come out with no low cut at all. Units in
    `exclude` are left alone."""
    units = least_used_units(model, x, 2, exclude)
    clear_units(model, units)
    hold_highpass_units(model, units, rate)
    return units


def hold_highpass_units(model, units, rate):
    """Puts the high-pass units back as built, and what the others read of them as the rest of the
    model now is: training moves the others' input weights and the dense layer, and the units' own
    gates learn to read the signal, which turns the low-pass of the input into a detector of its
    level whose slow wobble the output then carries (most of a trained model's error at -30 dB)."""
    h = vm.HIDDEN_SIZE
    rec = model.rec
    o = 1.0 / (1.0 + math.exp(-HIGHPASS_OUTPUT_BIAS))
    to_signal = 1.0 / (o * HIGHPASS_CELL_SCALE)          # h of a high-pass unit, back to signal level
    w = HIGHPASS_INPUT_WEIGHT
    with torch.no_grad():
        for k in units:
            clear_gate_rows(rec, k)
        for k, hz in zip(units, COUPLING_HIGHPASS_HZ):
            a = math.exp(-2.0 * math.pi * hz / rate)         # one-pole low-pass: c = a c + (1 - a) z / w
            i = (1.0 - a) * HIGHPASS_CELL_SCALE / w
            rec.bias_ih_l0[0 * h + k] = math.log(i / (1.0 - i))      # input gate
            rec.bias_ih_l0[1 * h + k] = math.log(a / (1.0 - a))      # forget gate
            rec.bias_ih_l0[2 * h + k] = 0.0
            rec.bias_ih_l0[3 * h + k] = HIGHPASS_OUTPUT_BIAS         # output gate
        first, second = units
        others = [k for k in range(h) if k not in units]
        # Unit 1 and the input coupling
        rec.weight_ih_l0[2 * h + first, 0] = w
        for gate in range(4):
            rows = [gate * h + k for k in others]
            rec.weight_hh_l0[rows, first] = -rec.weight_ih_l0[rows, 0] * to_signal
        model.lin.weight[0, first] = -to_signal                     # the skip, high-passed too
        # Unit 2 and the output transformer: only the dense layer reads it
        rec.weight_hh_l0[:, second] = 0.0
        g2 = 2 * h + second
        rec.weight_ih_l0[g2, 0] = w
        rec.weight_hh_l0[g2] = w * model.lin.weight[0]
        rec.weight_hh_l0[g2, second] = 0.0
        rec.bias_ih_l0[g2] = w * float(model.lin.bias[0])
        model.lin.weight[0, second] = -to_signal
    return units


def follow_dense_layer(model, units, weight_before, bias_before):
    """After a change to the dense layer (its weights and bias before it given): the output coupling,
    the second of the high-pass `units`, reads the dense layer's weights and bias, so it reads the
    changed weights as they are now, and its bias moves with the dense layer's. Nothing else of the
    units or of the model is put back, as hold_highpass_units would (a unit cut off and built anew
    has its reads cleared: they are set, not moved)."""
    h = vm.HIDDEN_SIZE
    second = units[1]
    g2 = 2 * h + second
    w = HIGHPASS_INPUT_WEIGHT
    with torch.no_grad():
        changed = (model.lin.weight[0] != weight_before).nonzero().flatten().tolist()
        for k in changed:
            if k != second:
                model.rec.weight_hh_l0[g2, k] = w * model.lin.weight[0, k]
        model.rec.bias_ih_l0[g2] += w * (float(model.lin.bias[0]) - bias_before)


def scale_highpass_corners(model, units, scale):
    """Moves the coupling high-passes' corners (the `units` add_highpass_units built) to `scale` times
    where training left them, each at its own gain at DC: the forget gate's pole a goes to a^scale and
    the input gate with 1 - a. Training hardly sees the lowest octave (little of the material's
    energy lies there), so the corners it leaves can cut 20 Hz a dB more or less than the unit."""
    h = vm.HIDDEN_SIZE
    rec = model.rec

    def gate(row):
        return float(rec.bias_ih_l0[row] + rec.bias_hh_l0[row])

    with torch.no_grad():
        for k in units:
            a = 1.0 / (1.0 + math.exp(-gate(h + k)))
            i = 1.0 / (1.0 + math.exp(-gate(k)))
            a_new = a ** scale
            i_new = i * (1.0 - a_new) / (1.0 - a)
            rec.bias_ih_l0[h + k] += math.log(a_new / (1.0 - a_new)) - gate(h + k)
            rec.bias_ih_l0[k] += math.log(i_new / (1.0 - i_new)) - gate(k)


def scale_cell_amplitude(model, units, factor):
    """Runs the units' cells at `factor` times their amplitude: the cell input's row (the third gate:
    weights and biases) scaled by `factor`, and every reader of the unit (the other units' gates and
    the dense layer) by 1 / `factor`. Where the tanh of the cell input and of the cell are linear
    (cells resting near zero), the model is the same; where they bend, a factor under one bends them
    less, and the units put out less of the harmonics that bending makes. The gates are left as they
    are: what their sigmoids make of the input stays."""
    h = vm.HIDDEN_SIZE
    rec = model.rec
    with torch.no_grad():
        for k in units:
            row = 2 * h + k
            for p in (rec.weight_ih_l0, rec.weight_hh_l0, rec.bias_ih_l0, rec.bias_hh_l0):
                p[row] *= factor
            rec.weight_hh_l0[:, k] /= factor
            model.lin.weight[0, k] /= factor
