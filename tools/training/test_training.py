#!/usr/bin/python3
"""Checks of the training code where a fault would not stop a run but would quietly spoil the
models: the long chunks' gradients, the held-out score of a model gone wrong, the loss terms
on silence, on a recovery and on an alias, the loud-level gain stage, the tuning of the low-cut
corners, targets left over from material made before, and measurements reused by export.
Exits 77 (skipped) where PyTorch is missing."""

import copy
import math
import os
import subprocess
import sys
import tempfile
import unittest

for name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(name, "1")

try:
    import numpy as np
    import torch
except ImportError:
    print("test_training: PyTorch or NumPy missing, skipped")
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import character  # noqa: E402
import export  # noqa: E402
import leveller  # noqa: E402
import losses  # noqa: E402
import loop  # noqa: E402
import surgery  # noqa: E402
import velmora_model as vm  # noqa: E402

RATE = 44100
TONE_HZ = 1000.0


def small_model(seed):
    torch.manual_seed(seed)
    return vm.SkipLSTM()


def model_without_dense(seed):
    """A model whose dense layer reads nothing: its output is the skip alone until a surgery adds to it."""
    model = small_model(seed)
    with torch.no_grad():
        model.lin.weight.zero_()
        model.lin.bias.zero_()
    return model


def tone(level_db, seconds):
    t = np.arange(int(seconds * RATE)) / RATE
    return (10 ** (level_db / 20) * np.sin(2 * math.pi * TONE_HZ * t)).astype(np.float32)


class SegmentedGradients(unittest.TestCase):
    def test_match_one_pass_over_the_whole_chunk(self):
        torch.set_num_threads(1)
        model = small_model(1)
        x = torch.randn(3, 600, 1) * 0.3
        target = torch.randn(3, 600, 1) * 0.3
        state = tuple(torch.randn(1, 3, vm.HIDDEN_SIZE) * 0.1 for _ in range(2))
        loss_of = lambda pred: (((pred - target) ** 2).mean(), {})

        model.zero_grad()
        pred, whole_end = model(x, state)
        loss_of(pred)[0].backward()
        whole = [p.grad.clone() for p in model.parameters()]

        model.zero_grad()
        # 600 samples in segments of 128: the last segment is shorter
        _, _, end = loop.segmented_gradients(model, x, state, loss_of, 128)
        for a, b in zip(whole, (p.grad for p in model.parameters())):
            self.assertLess(float((a - b).abs().max()), 1e-5 * max(1.0, float(a.abs().max())))
        for a, b in zip(whole_end, end):
            self.assertTrue(torch.allclose(a, b, atol=1e-6))


class HeldOutScore(unittest.TestCase):
    class Streams:
        """What validate() reads of a rate's held-out material."""

        def __init__(self, x, y, levels):
            self.rate, self.val_x, self.val_y, self.val_levels = RATE, x, y, levels

    def streams(self):
        x = np.stack([tone(-20, 0.1), tone(-10, 0.1)])
        return self.Streams(x, 2 * x, [-18.0, -6.0])

    def test_a_model_that_went_nan_scores_worst(self):
        model = small_model(2)
        with torch.no_grad():
            model.lin.bias.fill_(float("nan"))
        score, _, _ = losses.validate(model, [self.streams()])
        self.assertEqual(score, math.inf)

    def test_a_working_model_scores_its_worst_level(self):
        score, results, _ = losses.validate(small_model(3), [self.streams()])
        worst = max(v / losses.ESR_LIMITS[float(k)] for k, v in results[str(RATE)].items())
        self.assertTrue(math.isfinite(score))
        self.assertAlmostEqual(score, worst, places=6)


class LossTerms(unittest.TestCase):
    def objective(self, **kw):
        return losses.Objective(torch.tensor([losses.PRE_EMPHASIS]).view(1, 1, 1), rate=RATE, **kw)

    @staticmethod
    def column(a):
        return torch.from_numpy(np.asarray(a, dtype=np.float32)).view(1, -1, 1)

    def test_a_silent_chunk_does_not_outweigh_programme(self):
        # The silent lead-in: the unit rests at zero, the model a little off it
        n = 4096
        silent = torch.zeros(1, n, 1)
        offset = torch.full((1, n, 1), 1e-4)
        loss, parts = self.objective()(offset, silent, torch.ones(1, n, 1))
        self.assertTrue(math.isfinite(float(loss)))
        self.assertLess(parts["esr"], 1e3)

    def test_recovery_windows_are_quiet_input_under_the_rest_gain(self):
        rest = 10 ** (losses.REST_GAIN_DB["single"] / 20)
        quiet = tone(-40, 0.05)
        cases = [
            # what, input, unit output, counted as recovery
            ("quiet tone at the rest gain", quiet, rest * quiet, False),
            ("quiet tone 2 dB under it", quiet, rest * 10 ** (-2 / 20) * quiet, True),
            ("loud tone 6 dB under it", tone(-6, 0.05), rest * 0.5 * tone(-6, 0.05), False),
            ("silence", np.zeros_like(quiet), np.zeros_like(quiet), False),
        ]
        objective = self.objective(envelope_weight=1.0, recovery_weight=10.0, recovery="single")
        w = objective.window
        pool = lambda a: torch.nn.functional.avg_pool1d(self.column(a).pow(2).transpose(1, 2), w, w // 2)
        for what, x, y, counted in cases:
            with self.subTest(what):
                mask = objective.recovery_windows(pool(x), pool(y))
                self.assertEqual(bool(mask.min() > 0.5), counted)
                self.assertEqual(bool(mask.max() > 0.5), counted)

    def test_recovery_weight_raises_the_envelope_term_where_either_holds(self):
        rest = 10 ** (losses.REST_GAIN_DB["single"] / 20)
        x = np.concatenate([tone(-6, 0.05), tone(-40, 0.05)])
        loud = rest * 0.5 * tone(-6, 0.05)
        let_go = np.concatenate([loud, rest * tone(-40, 0.05)])
        hold = np.concatenate([loud, rest * 10 ** (-2 / 20) * tone(-40, 0.05)])
        g = torch.ones(1, len(x), 1)
        # over the quiet half one of the two holds 2 dB and the other is back at rest: the error
        # there weighs 1 + W whichever holds, or a model that never lets go would cost less
        for what, model, unit in [("the model lets go early", let_go, hold),
                                  ("the model holds too long", hold, let_go)]:
            with self.subTest(what):
                plain = self.objective(envelope_weight=1.0).envelope(self.column(model), self.column(unit), g)
                weighted = self.objective(envelope_weight=1.0, recovery_weight=10.0).envelope(
                    self.column(model), self.column(unit), g, self.column(x))
                self.assertGreater(float(plain), 0.0)
                self.assertAlmostEqual(float(weighted) / float(plain), 11.0, delta=1.0)

    def test_onset_windows_are_the_first_50_ms_of_a_rise_into_the_detector(self):
        step = 0.1
        cases = [
            # what, input, whether the windows after the step count as an attack
            ("-30 to -6 dBFS", np.concatenate([tone(-30, step), tone(-6, 0.2)]), True),
            ("silence to -6 dBFS", np.concatenate([np.zeros_like(tone(-30, step)), tone(-6, 0.2)]), True),
            ("a held -6 dBFS tone", tone(-6, step + 0.2), False),
            ("-70 to -45 dBFS, under the knee", np.concatenate([tone(-70, step), tone(-45, 0.2)]), False),
        ]
        objective = self.objective(envelope_weight=1.0, onset_weight=10.0)
        w = objective.window
        hop = w // 2
        pool = lambda a: torch.nn.functional.avg_pool1d(self.column(a).pow(2).transpose(1, 2), w, hop)
        for what, x, attack in cases:
            with self.subTest(what):
                mask = objective.onset_windows(pool(x)).flatten().numpy()
                start = np.arange(len(mask)) * hop / RATE
                before = mask[start + w / RATE <= step]
                early = mask[(start >= step) & (start + w / RATE <= step + losses.ONSET_SECONDS)]
                late = mask[start >= step + losses.ONSET_SECONDS + w / RATE]
                self.assertEqual(before.max(), 0.0)
                self.assertEqual(late.max(), 0.0)
                self.assertEqual(early.min(), float(attack))
                self.assertEqual(early.max(), float(attack))

    def test_spectral_term_sees_an_alias_the_esr_hardly_does(self):
        # A 15 kHz tone at 44.1 kHz whose third harmonic folds to 900 Hz, 40 dB under the tone
        t = np.arange(4096) / RATE
        unit = 0.5 * np.sin(2 * math.pi * 15000.0 * t)
        alias = unit + 0.005 * np.sin(2 * math.pi * 900.0 * t)
        hiss = unit + 1e-5 * np.random.default_rng(1).standard_normal(len(t))
        objective = self.objective(spectral_weight=1.0)
        for what, model, level, small, large in [
                # what, model output, level of the segment, spectral term under / over, ESR under / over
                ("the same signal", unit, 1.0, 1e-6, None),
                ("a -40 dBc alias", alias, 1.0, None, 0.01),
                ("the alias, 30 dB down the level", alias, 10 ** (-30 / 20), None, 0.01),
                ("noise 90 dB under the tone", hiss, 1.0, 1e-3, None)]:
            with self.subTest(what):
                g = torch.full((1, len(t), 1), level)
                _, parts = objective(self.column(model * level), self.column(unit * level), g)
                if small is not None:
                    self.assertLess(parts["spectral"], small)
                if large is not None:
                    self.assertGreater(parts["spectral"], large)
                    self.assertLess(parts["esr"], 1e-3)


class LoudUnits(unittest.TestCase):
    def test_take_away_a_share_of_the_input_that_grows_with_the_level_above_zero_dbfs(self):
        model = model_without_dense(3)
        surgery.add_loud_units(model, RATE, torch.from_numpy(tone(-20.0, 0.1)).view(1, -1, 1))
        levels = (-20.0, 0.0, 6.0, 12.0, 18.0)
        x = torch.from_numpy(np.stack([tone(level, 0.5) for level in levels])).unsqueeze(-1)
        with torch.no_grad():
            y, _ = model(x)
        settled = slice(int(0.3 * RATE), None)
        share = [1.0 - float((y[k, settled] * x[k, settled]).sum() / x[k, settled].pow(2).sum())
                 for k in range(len(levels))]
        # the untouched units' output weights are zero: what the output lacks is the stage's
        self.assertLess(share[0], 0.01)
        self.assertLess(share[1], 0.03)
        self.assertAlmostEqual(share[3], 0.21, delta=0.05)
        self.assertTrue(all(a < b for a, b in zip(share, share[1:])), share)


class CellAmplitude(unittest.TestCase):
    def test_a_smaller_cell_keeps_the_small_signal_model_and_bends_less_when_loud(self):
        model = small_model(5)
        units = [0, 3, 7]
        h = vm.HIDDEN_SIZE
        with torch.no_grad():
            model.rec.weight_ih_l0 *= 8.0       # units that the input drives into tanh's bend
            for k in units:                     # and whose cells rest at zero, where tanh is linear
                model.rec.bias_ih_l0[2 * h + k] = 0.0
                model.rec.bias_hh_l0[2 * h + k] = 0.0
        scaled = copy.deepcopy(model)
        surgery.scale_cell_amplitude(scaled, units, 0.25)
        x = torch.from_numpy(np.stack([tone(-80.0, 0.1), tone(0.0, 0.1)])).unsqueeze(-1)
        with torch.no_grad():
            hb, _ = model.rec(x)
            ha, _ = scaled.rec(x)
            yb, ya = model(x)[0] - x, scaled(x)[0] - x
        # quiet: the units' outputs are a quarter, what reads them the same
        for k in units:
            self.assertAlmostEqual(float(ha[0, :, k].abs().max() / hb[0, :, k].abs().max()), 0.25, delta=0.01)
        self.assertLess(float((ya[0] - yb[0]).abs().max()), 1e-3 * float(yb[0].abs().max()))
        # loud: the scaled units are nearer a quarter of a linear unit's, so the output moves
        self.assertGreater(float((ya[1] - yb[1]).abs().max()), 0.01 * float(yb[1].abs().max()))


class HighpassCorners(unittest.TestCase):
    def test_scaling_the_corners_moves_the_low_cut_along_the_frequency_axis(self):
        model = model_without_dense(4)
        units = surgery.add_highpass_units(model, RATE, torch.from_numpy(tone(-20.0, 0.1)).view(1, -1, 1))
        before = character.model_response(model, RATE, [10.0, 20.0, 1000.0])
        surgery.scale_highpass_corners(model, units, 1.0)
        self.assertEqual(character.model_response(model, RATE, [10.0, 20.0, 1000.0]), before)
        self.assertLess(before[1], -1.0)                   # the two poles cut 20 Hz by a few dB
        surgery.scale_highpass_corners(model, units, 0.5)
        after = character.model_response(model, RATE, [10.0, 20.0, 1000.0])
        # corners at half the frequency: 10 Hz is cut as 20 Hz was, and the middle of the band not at all
        self.assertAlmostEqual(after[0], before[1], delta=0.15)
        self.assertAlmostEqual(after[2], before[2], delta=0.01)


    def test_the_hold_puts_back_a_low_pass_whose_gate_learnt_to_read_the_signal(self):
        model = model_without_dense(4)
        units = surgery.add_highpass_units(model, RATE, torch.from_numpy(tone(-20.0, 0.1)).view(1, -1, 1))
        built = {k: v.clone() for k, v in model.state_dict().items()}
        h = vm.HIDDEN_SIZE
        with torch.no_grad():
            model.rec.weight_ih_l0[units[0], 0] += 3.0     # the input coupling's input gate reads the signal
            model.lin.weight[0, 5] = 0.01                  # and the dense layer reads another unit
        burst = tone(-6.0, 1.0)
        burst[int(0.5 * RATE):] *= 0.01

        def slow_part(m):
            y = vm.run_model(m, burst).astype(np.float64)
            spectrum = np.abs(np.fft.rfft(y)) ** 2
            return spectrum[np.fft.rfftfreq(len(y), 1.0 / RATE) < 20.0].sum() / spectrum.sum()

        wobbling = slow_part(model)
        surgery.hold_highpass_units(model, units, RATE)
        for key, value in model.state_dict().items():
            if key == "lin.weight":
                value = value.clone()
                value[0, 5] = 0.0
            with self.subTest(key):
                # the output coupling reads the dense layer as it now is, the rest as built
                extra = (2 * h + units[1], 5) if key == "rec.weight_hh_l0" else None
                if extra:
                    self.assertAlmostEqual(float(value[extra]), surgery.HIGHPASS_INPUT_WEIGHT * 0.01, places=6)
                    value = value.clone()
                    value[extra] = 0.0
                self.assertTrue(torch.equal(value, built[key]))
        self.assertGreater(wobbling, 1e-4)          # the level detector's wobble, in the output
        self.assertLess(slow_part(model), 0.01 * wobbling)


class LevellingStage(unittest.TestCase):
    STAGE = list(range(vm.HIDDEN_SIZE - leveller.UNITS, vm.HIDDEN_SIZE))

    def reduction_after(self, model, lead_db, step_db, seconds):
        """Gain reduction (dB, against the small-signal gain) over time after a 1 kHz tone steps from
        lead_db to step_db, for `seconds`."""
        lead, n = int(0.3 * RATE), int(seconds * RATE)
        env = np.concatenate([np.full(lead, 10 ** (lead_db / 20)), np.full(n, 10 ** (step_db / 20))])
        t = np.arange(len(env)) / RATE
        x = (env * np.sin(2 * math.pi * TONE_HZ * t)).astype(np.float32)
        track = character.amplitude_track(vm.run_model(model, x), RATE, TONE_HZ, 0.002)[lead:]
        small = 10 ** (leveller.MAKEUP_DB[self.recovery] / 20)
        return 20 * np.log10(small * env[lead:] / track)

    def test_the_reduction_rises_with_the_attack_and_falls_in_two_parts(self):
        recoveries = {}
        for self.recovery in ("single", "double"):
            model = model_without_dense(5)
            lay = leveller.build(model, self.STAGE, RATE, self.recovery)
            with torch.no_grad():
                # the gain cell's own reduction: the tube's compression of loud peaks comes at once
                model.lin.weight[0, lay["tube"] + [lay["tube_rest"]]] = 0.0   # and with it its offset at rest
            with self.subTest(self.recovery):
                quiet = self.reduction_after(model, -60.0, -60.0, 0.2)
                self.assertLess(abs(quiet[int(0.1 * RATE)]), 0.3)       # the makeup at rest
                attack = self.reduction_after(model, -30.0, -6.0, 0.6)
                held = attack[int(0.5 * RATE)]
                self.assertGreater(held, 4.0)                           # the unit: 4-10 dB at -6 dBFS
                # no share at once: a tenth of the way after 1 ms, most of it by 30 ms
                self.assertLess(attack[int(0.001 * RATE)], 0.15 * held)
                self.assertGreater(attack[int(0.03 * RATE)], 0.8 * held)
                release = self.reduction_after(model, -6.0, -40.0, 1.5)
                scale = leveller.RELEASE_SECONDS[self.recovery][0] / leveller.RELEASE_SECONDS["single"][0]
                at = [release[int(s * scale * RATE)] for s in (0.15, 0.5)]
                # the fast part gone by 150 ms (SINGLE), the slow part's share left and still falling
                self.assertLess(at[0], 0.5 * held)
                self.assertGreater(at[1], 0.05 * held)
                recoveries[self.recovery] = release[int(0.5 * RATE)]
        # the switch doubles both recovery times
        if len(recoveries) == 2:
            self.assertGreater(recoveries["double"], 1.5 * recoveries["single"])

    def test_scaled_times_move_the_attack_and_recovery_along_the_time_axis(self):
        self.recovery = "single"
        model = model_without_dense(5)
        lay = leveller.build(model, self.STAGE, RATE, self.recovery)
        with torch.no_grad():
            model.lin.weight[0, lay["tube"] + [lay["tube_rest"]]] = 0.0
        built = copy.deepcopy(model.state_dict())
        leveller.scale_times(model, lay, 1.0, (1.0, 1.0))
        for key, value in model.state_dict().items():
            self.assertTrue(torch.equal(value, built[key]), key)    # the unit's own times: as built
        retimed = copy.deepcopy(model)
        leveller.scale_times(retimed, lay, 2.0, (0.5, 0.5))
        release = self.reduction_after(model, -6.0, -40.0, 1.0)
        faster = self.reduction_after(retimed, -6.0, -40.0, 0.5)
        for t in (0.05, 0.15, 0.3):
            self.assertAlmostEqual(faster[int(t * RATE)], release[int(2 * t * RATE)], delta=0.2)
        attack = self.reduction_after(model, -30.0, -6.0, 0.1)
        slower = self.reduction_after(retimed, -30.0, -6.0, 0.1)
        for t in (0.005, 0.01, 0.02):
            self.assertAlmostEqual(slower[int(2 * t * RATE)], attack[int(t * RATE)], delta=0.5)

    def test_the_tube_pair_adds_harmonics_and_no_gain(self):
        model = model_without_dense(7)
        leveller.build(model, self.STAGE, RATE, "single")
        self.recovery = "single"
        quiet = self.reduction_after(model, -60.0, -60.0, 0.2)
        self.assertLess(abs(quiet[int(0.1 * RATE)]), 0.3)
        y = vm.run_model(model, tone(-12.0, 1.0))[-RATE // 2:].astype(np.float64)
        spectrum = np.abs(np.fft.rfft(y))
        h1, h2, h3 = (spectrum[int(k * TONE_HZ / 2)] for k in (1, 2, 3))   # 2 Hz bins
        # the biased tube's second harmonic, about -25 dBc for this tone after its gain reduction
        self.assertAlmostEqual(20 * math.log10(h2 / h1), -25.0, delta=3.0)
        self.assertLess(h3, h2)

    def test_the_tube_drive_scales_the_harmonics_and_not_the_level(self):
        model = model_without_dense(7)
        lay = leveller.build(model, self.STAGE, RATE, "single")

        def partials(m):
            y = vm.run_model(m, tone(-12.0, 1.0))[-RATE // 2:].astype(np.float64)
            spectrum = np.abs(np.fft.rfft(y))
            return [20 * math.log10(spectrum[int(k * TONE_HZ / 2)]) for k in (1, 2, 3)]   # 2 Hz bins

        h1, h2, h3 = partials(model)
        driven = copy.deepcopy(model)
        leveller.scale_tube_drive(driven, lay, 1.3)
        d1, d2, d3 = partials(driven)
        self.assertAlmostEqual(d1, h1, delta=0.1)
        self.assertAlmostEqual((d2 - d1) - (h2 - h1), 20 * math.log10(1.3), delta=1.0)
        self.assertAlmostEqual((d3 - d1) - (h3 - h1), 40 * math.log10(1.3), delta=1.5)
        # at rest, the tube and its rest unit still cancel
        rest = vm.run_model(driven, np.zeros(RATE // 10, dtype=np.float32))
        self.assertLess(abs(float(rest[-1])), 1e-4)

    def test_the_top_octave_follows_the_transformer_and_does_not_fold_back(self):
        model = model_without_dense(8)
        leveller.build(model, self.STAGE, RATE, "single")
        gains = character.model_response(model, RATE, [1000.0, 10000.0, 16000.0])
        s = [1j * f / leveller.OUTPUT_LOWPASS_HZ for f in (1000.0, 10000.0, 16000.0)]
        transformer = [-20 * math.log10(abs(1 + math.sqrt(2) * v + v * v)) for v in s]
        for gain, wanted in zip(gains[1:], transformer[1:]):
            self.assertAlmostEqual(gain - gains[0], wanted - transformer[0], delta=0.5)
        # ... and its phase, which is most of the error on programme with cymbals: a fit to the
        # magnitude alone lags the unit by 27 degrees at 16 kHz
        for hz in (10000.0, 14000.0, 16000.0):
            t = np.arange(int(0.3 * RATE)) / RATE
            y = vm.run_model(model, (0.01 * np.sin(2 * math.pi * hz * t)).astype(np.float32))[-RATE // 10:]
            ref = np.exp(-2j * math.pi * hz * t[-RATE // 10:])
            lag = np.angle(np.sum(y * ref) / np.sum(np.sin(2 * math.pi * hz * t[-RATE // 10:]) * ref))
            v = 1j * hz / leveller.OUTPUT_LOWPASS_HZ
            wanted = np.angle(1.0 / (1 + math.sqrt(2) * v + v * v))
            with self.subTest(hz=hz):
                self.assertLess(abs(math.degrees(np.angle(np.exp(1j * (lag - wanted))))), 10.0)
        # A loud 15 kHz tone: its second harmonic lies above the band and would fold back to 14.1 kHz,
        # more of it at DOUBLE, whose bias is further from the middle
        top = 15000.0
        t = np.arange(RATE) / RATE
        for recovery in ("single", "double"):
            if recovery == "double":
                model = model_without_dense(8)
                leveller.build(model, self.STAGE, RATE, recovery)
            y = vm.run_model(model, (0.5 * np.sin(2 * math.pi * top * t)).astype(np.float32))[-RATE // 2:]
            spectrum = np.abs(np.fft.rfft(y.astype(np.float64) * np.hanning(len(y))))
            near = lambda hz: spectrum[int(hz / 2) - 3:int(hz / 2) + 4].max()      # 2 Hz bins
            with self.subTest(recovery=recovery):
                self.assertLess(20 * math.log10(near(RATE - 2 * top) / near(top)), -38.0)

    def test_the_grid_shift_charges_on_loud_peaks_and_leaves_no_offset(self):
        model = model_without_dense(9)
        lay = leveller.build(model, self.STAGE, RATE, "double")
        burst = np.concatenate([tone(12.0, 0.3), np.zeros(int(0.1 * RATE), np.float32)])
        x = torch.from_numpy(burst).view(1, -1, 1)
        with torch.no_grad():
            hidden = model.rec(x)[0][0, :, lay["grid"]].numpy() / (leveller.GRID_CELL * leveller.OPEN)
        y = vm.run_model(model, burst)
        end = int(0.3 * RATE)
        # the drive's peaks pass the grid's threshold: a shift of a few tenths, falling over 80 ms
        self.assertGreater(hidden[end - 1], 0.2)
        self.assertAlmostEqual(hidden[end + int(0.08 * RATE)] / hidden[end - 1], math.exp(-1.0), delta=0.1)
        # the shift moves the tube's asymmetry, not its output at rest: silence while it discharges
        self.assertLess(np.abs(y[end + int(0.005 * RATE):]).max(), 1e-3)

    @staticmethod
    def first_layout(model, lay):
        """The stage as first laid out, from one built now: its tube pair reads the levelled signal
        itself (no tube input unit) and has no grid or rest unit, the dense layer's bias taking
        the tube's output at rest away."""
        h = vm.HIDDEN_SIZE
        wh, bi, lin = model.rec.weight_hh_l0, model.rec.bias_ih_l0, model.lin
        k, b = leveller.TUBE_SLOPE, leveller.TUBE_BIAS[lay["recovery"]]
        tube, twin = lay["tube"]
        with torch.no_grad():
            z = wh[2 * h + lay["tube_input"]] / leveller.CELL_WEIGHT
            surgery.clear_units(model, (lay["tube_input"], lay["grid"], lay["tube_rest"]))
            wh[2 * h + tube] = k * z
            wh[2 * h + twin] = leveller.TUBE_LINEAR * k * z
            wh[3 * h + tube] = 0.0
            bi[3 * h + tube] = leveller.OPEN_BIAS
            makeup = 10 ** (leveller.MAKEUP_DB[lay["recovery"]] / 20)
            lin.weight[0, tube] = makeup / (leveller.OPEN * leveller.TUBE_CELL * k * (1 - math.tanh(b) ** 2))
            lin.bias[0] = -float(lin.weight[0, tube]) * leveller.tube_at_rest(lay["recovery"])
        return {key: v for key, v in lay.items() if key not in ("tube_input", "grid", "tube_rest")}

    @staticmethod
    def tone_db(model, level_db, hz=TONE_HZ):
        """The output's level at hz (dB) over the last 0.2 s of a 0.6 s tone."""
        t = np.arange(int(0.6 * RATE)) / RATE
        x = (10 ** (level_db / 20) * np.sin(2 * math.pi * hz * t)).astype(np.float32)
        return 20 * math.log10(character.tone_amplitude(vm.run_model(model, x), RATE, hz, 0.2))

    def test_a_grid_built_into_the_first_layout_compresses_loud_tones_only(self):
        model = model_without_dense(10)
        first = copy.deepcopy(model)
        lay = self.first_layout(first, leveller.build(first, self.STAGE, RATE, "double"))
        grid = copy.deepcopy(first)
        lay = leveller.add_grid(grid, lay, (0, 1))
        self.assertEqual((lay["grid"], lay["tube_rest"]), (0, 1))
        self.assertIn(0, leveller.stage_units(lay))
        quiet, loud = (self.tone_db(grid, v) - self.tone_db(first, v) for v in (-18.0, 12.0))
        self.assertLess(abs(quiet), 0.05)
        # the unit's grid current: about 1 dB more reduction of a +12 dBFS tone at DOUBLE
        self.assertLess(loud, -0.5)
        y = vm.run_model(grid, np.concatenate([tone(12.0, 0.3), np.zeros(int(0.1 * RATE), np.float32)]))
        self.assertLess(np.abs(y[int(0.31 * RATE):]).max(), 1e-3)
        with self.assertRaises(ValueError):
            leveller.add_grid(grid, lay, (2, 3))

    def test_the_makeup_trim_moves_the_level_and_not_the_reduction(self):
        trim_db = 0.3
        for form in ("now", "first"):
            model = model_without_dense(11)
            lay = leveller.build(model, self.STAGE, RATE, "single")
            if form == "first":
                lay = self.first_layout(model, lay)
            trimmed = copy.deepcopy(model)
            lay = leveller.scale_makeup(trimmed, lay, 10 ** (trim_db / 20))
            self.assertAlmostEqual(lay["makeup_scale"], 10 ** (trim_db / 20))
            # quiet tones across the band and a loud one, whose reduction the side chain sets as before
            for level_db, hz in ((-40.0, 100.0), (-40.0, 1000.0), (-40.0, 12000.0), (6.0, 1000.0)):
                with self.subTest(form=form, level=level_db, hz=hz):
                    self.assertAlmostEqual(self.tone_db(trimmed, level_db, hz) - self.tone_db(model, level_db, hz),
                                           trim_db, delta=0.03)
            # and the output at rest stays where it was
            silence = np.zeros(RATE // 10, dtype=np.float32)
            moved = float(vm.run_model(trimmed, silence)[-1] - vm.run_model(model, silence)[-1])
            self.assertLess(abs(moved), 2e-5)

    def test_the_tube_bias_moves_the_harmonics_and_not_the_level(self):
        """Moved with the output coupling following the dense layer: the small-signal gain, the low
        cut and the output at rest stay, and H2 follows tanh b. Left reading the dense layer as it
        was, the coupling puts the change of the tube's read back into the output."""
        model = model_without_dense(12)
        lay = leveller.build(model, self.STAGE, RATE, "double")
        units = surgery.add_highpass_units(model, RATE, torch.from_numpy(tone(-20.0, 0.1)).view(1, -1, 1),
                                           self.STAGE)
        t = np.arange(int(0.6 * RATE)) / RATE
        x = (10 ** (-12.0 / 20) * np.sin(2 * math.pi * TONE_HZ * t)).astype(np.float32)
        silence = np.zeros(RATE // 10, dtype=np.float32)

        def h2_db(m):
            y = vm.run_model(m, x)
            return 20 * math.log10(character.tone_amplitude(y, RATE, 2 * TONE_HZ, 0.2)
                                   / character.tone_amplitude(y, RATE, TONE_HZ, 0.2))

        moved, stale = copy.deepcopy(model), copy.deepcopy(model)
        export.followed(moved, lambda m: leveller.set_tube_bias(m, lay, 0.65), units)
        leveller.set_tube_bias(stale, lay, 0.65)
        self.assertAlmostEqual(self.tone_db(moved, -40.0) - self.tone_db(model, -40.0), 0.0, delta=0.02)
        rest = float(vm.run_model(model, silence)[-1])
        self.assertLess(abs(float(vm.run_model(moved, silence)[-1]) - rest), 2e-5)
        self.assertAlmostEqual(h2_db(moved) - h2_db(model), 20 * math.log10(math.tanh(0.65) / math.tanh(0.6)),
                               delta=0.3)
        # the low cut: the coupling reading the tube's old weight lifts 10 Hz by about half a dB
        cut = [character.model_response(m, RATE, [10.0])[0] for m in (model, moved, stale)]
        self.assertAlmostEqual(cut[1], cut[0], delta=0.02)
        self.assertGreater(abs(cut[2] - cut[0]), 0.2)

    def test_a_shaped_top_lifts_the_top_and_leaves_the_rest(self):
        def shape_db(f):
            # +0.4 dB at 16 kHz, rising from nothing at 2 kHz
            f = np.asarray(f, dtype=float)
            return np.where(f > 2000.0, 0.4 * np.log(np.maximum(f, 2000.0) / 2000.0) / math.log(8.0), 0.0)

        for form in ("now", "first"):
            model = model_without_dense(11)
            lay = leveller.build(model, self.STAGE, RATE, "single")
            if form == "first":
                lay = self.first_layout(model, lay)
            taps, fit_db = leveller.fit_shaped_taps(lay, shape_db)
            self.assertLess(fit_db, 0.1)
            shaped = copy.deepcopy(model)
            lay = leveller.set_output_taps(shaped, lay, taps)
            self.assertEqual(lay["output_filter"]["taps"], taps)
            # the makeup trim after it keeps the shape: it rebuilds the pass unit from these taps
            leveller.scale_makeup(shaped, lay, 1.0)
            for level_db, hz in ((-40.0, 1000.0), (-40.0, 12000.0), (6.0, 1000.0)):
                with self.subTest(form=form, level=level_db, hz=hz):
                    self.assertAlmostEqual(self.tone_db(shaped, level_db, hz) - self.tone_db(model, level_db, hz),
                                           float(shape_db(hz)), delta=0.05)
            silence = np.zeros(RATE // 10, dtype=np.float32)
            moved = float(vm.run_model(shaped, silence)[-1] - vm.run_model(model, silence)[-1])
            self.assertLess(abs(moved), 2e-5)

    def test_the_detector_reads_the_mean_square(self):
        """As the unit's side chain: noise and a sine of the same RMS read alike (a mean of half-waves
        reads this noise 0.7 dB low), and 6 dB more reads four times as much."""
        model = model_without_dense(9)
        lay = leveller.build(model, self.STAGE, RATE, "single")
        n = int(0.3 * RATE)
        rms = 10 ** (-40.0 / 20)          # under the knee: the levelled signal is the input
        sine = math.sqrt(2.0) * np.sin(2 * math.pi * TONE_HZ * np.arange(n) / RATE)
        # noise within the band where the output filter is flat: the detector hears the levelled signal
        spectrum = np.fft.rfft(np.random.default_rng(3).standard_normal(n))
        spectrum[np.fft.rfftfreq(n, 1.0 / RATE) > 5000.0] = 0.0
        noise = np.fft.irfft(spectrum, n)
        noise /= np.sqrt(np.mean(noise ** 2))
        readings = []
        for x in (rms * sine, rms * noise, 2 * rms * sine):
            with torch.no_grad():
                hidden = model.rec(torch.from_numpy(x.astype(np.float32)).view(1, -1, 1))[0][0]
            readings.append(float(hidden[n // 2:, lay["detector"]].sum(1).mean()))
        self.assertAlmostEqual(10 * math.log10(readings[1] / readings[0]), 0.0, delta=0.3)
        self.assertAlmostEqual(10 * math.log10(readings[2] / readings[0]), 20 * math.log10(2.0), delta=0.3)

    def test_the_hold_keeps_the_structure_and_frees_only_the_maps(self):
        for maps in (True, False):
            with self.subTest(maps=maps):
                model = model_without_dense(6)
                lay = leveller.build(model, self.STAGE, RATE, "single")
                hold = leveller.Hold(model, lay, maps=maps)
                before = {k: v.clone() for k, v in model.state_dict().items()}
                opt = torch.optim.SGD(model.parameters(), lr=0.1)
                x = torch.from_numpy(tone(-6.0, 0.05)).view(1, -1, 1)
                y, _ = model(x)
                ((y - 0.5 * x) ** 2).mean().backward()
                h = vm.HIDDEN_SIZE
                follower_target = 2 * h + lay["followers"][0]
                self.assertEqual(float(model.rec.weight_ih_l0.grad[lay["pass"]].abs().sum()), 0.0)
                opt.step()
                hold(model)
                after = model.state_dict()
                wh = "rec.weight_hh_l0"
                self.assertTrue(torch.equal(after["lin.weight"][0, self.STAGE], before["lin.weight"][0, self.STAGE]))
                self.assertTrue(torch.equal(after[wh][h + lay["followers"][0]], before[wh][h + lay["followers"][0]]))
                self.assertEqual(torch.equal(after[wh][follower_target], before[wh][follower_target]), not maps)
                # the comparator moved with its follower's target, and the units beside the stage trained
                comparator = 2 * h + lay["comparators"][0]
                self.assertTrue(torch.allclose(after[wh][comparator, lay["log"]],
                                               leveller.COMPARATOR_GAIN * after[wh][follower_target, lay["log"]]))
                self.assertFalse(torch.equal(after["lin.weight"][0, :5], before["lin.weight"][0, :5]))


class Targets(unittest.TestCase):
    def test_targets_older_than_their_material_are_rendered_again(self):
        import scipy.io.wavfile as wavfile
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "render_targets.py")
        with tempfile.TemporaryDirectory() as work:
            folder = os.path.join(work, "material", str(RATE))
            os.makedirs(folder)
            src, dst = os.path.join(folder, "train_in.wav"), os.path.join(folder, "train_single.wav")
            render = lambda: subprocess.run([sys.executable, script, "--standin", "--work", work, "--rates",
                                             str(RATE), "--parts", "train"], check=True, capture_output=True)
            wavfile.write(src, RATE, tone(-6, 0.01))
            render()
            # the material made again, longer, after its targets
            wavfile.write(src, RATE, tone(-6, 0.02))
            os.utime(dst, (os.path.getmtime(src) - 10,) * 2)
            render()
            self.assertEqual(len(wavfile.read(dst)[1]), len(tone(-6, 0.02)))


class ExportMemo(unittest.TestCase):
    def test_a_measurement_is_reused_only_for_the_same_weights_and_held_out_streams(self):
        import types
        import export
        with tempfile.TemporaryDirectory() as work:
            folder = os.path.join(work, "material", str(RATE))
            os.makedirs(folder)
            held_out = os.path.join(folder, "val_in.wav")
            with open(held_out, "w") as f:
                f.write("streams")
            reference = os.path.join(work, "reference")
            with open(reference, "w") as f:
                f.write("unit")
            data = [types.SimpleNamespace(folder=folder, rate=RATE)]
            calls = []

            def measure(value):
                def compute():
                    calls.append(value)
                    return value
                return compute

            memo = export.MeasureCache(work, data, reference, 0.0)
            a, b = small_model(1), small_model(2)
            self.assertEqual(memo.get("score", memo.score_key, a, measure(1)), 1)
            self.assertEqual(memo.get("score", memo.score_key, copy.deepcopy(a), measure(2)), 1)
            self.assertEqual(memo.get("score", memo.score_key, b, measure(3)), 3)
            # the held-out streams made again
            with open(held_out, "w") as f:
                f.write("other streams")
            memo = export.MeasureCache(work, data, reference, 0.0)
            self.assertEqual(memo.get("score", memo.score_key, a, measure(4)), 4)
            self.assertEqual(calls, [1, 3, 4])


if __name__ == "__main__":
    unittest.main()
