"""The training loss and the held-out validation.

The loss is ESR plus pre-emphasised ESR, each sample weighted by the inverse of the level applied to
its segment so that quiet and loud passages count alike; optionally an envelope term (the level in
dB of short windows, model against unit), a high-band term (ESR above HIGH_BAND_HZ) and a spectral
term (the log-magnitude spectra of short frames). ESR over a whole chunk hardly sees a gain error of
a dB or two in the quiet passage after a loud one, where the recovery shows, nor aliasing and
harmonics high in the band: both carry little energy and are plain to the ear. An alias product
40 dB under the tone is a ten-thousandth of the ESR's energy but 40 dB in a log spectrum."""

import math

import numpy as np
import scipy.signal as sps
import torch

from material import chunk_samples

# ESR limits per report level (dB relative to the -1 dBFS-peak programme)
ESR_LIMITS = {-30.0: 0.01, -18.0: 0.01, -6.0: 0.01, 0.0: 0.01, 6.0: 0.02, 12.0: 0.03}

PRE_EMPHASIS = 0.85              # 1 - 0.85 z^-1, at every rate unless rate-matched
PRE_EMPHASIS_RATE = 44100.0      # the rate at which the rate-matched coefficient is PRE_EMPHASIS itself
LOUD_WEIGHT_FULL_DB = 12.0       # loud_weight: the level (dB) from which the full extra weight applies
# ESR's denominator never falls below this power per sample (-80 dB against the programme's level):
# in the silent lead-in that starts every stream, a chunk's target is nothing but the unit's rest,
# and its error would otherwise count a million times a chunk of programme
ESR_FLOOR_POWER = 1e-8
ENVELOPE_SECONDS = 0.005         # envelope windows, overlapping by half
ENVELOPE_FLOOR = 1e-5            # power (relative to the segment's level) below which windows count as silent
ENVELOPE_SCALE_DB = 10.0         # an envelope error of this many dB counts 1 (1 dB: 0.01, like 1 % ESR)
ENVELOPE_HUBER = 0.3             # in ENVELOPE_SCALE_DB: beyond 3 dB the term grows linearly
HIGH_BAND_HZ = 5000.0
HIGH_BAND_FIR_SECONDS = 0.002    # the high-pass's length
# Spectral term: Hann frames of chunk_samples(rate) (about 11 ms at every rate), hop a half
SPECTRAL_RANGE_DB = 70.0         # bins this far under the frame's loudest are compared at this floor
SPECTRAL_SILENT_DB = -100.0      # frame floor against a full-scale sine's bin, for silent frames
SPECTRAL_SCALE_DB = 20.0         # a log-magnitude error of this many dB counts 1
# Recovery windows: the input is below the unit's knee (its detector starts at -29 dB, so nothing
# new is being reduced) and the unit's output still sits RECOVERY_HELD_DB or more under its rest
# gain, so whatever gain reduction there is, is held from a louder passage before
RECOVERY_INPUT_DB = -32.0
RECOVERY_HELD_DB = 0.5
RECOVERY_SILENT_DB = -75.0       # input windows below this are silence, where the ratio means nothing
# Onset windows: the input has risen ONSET_RISE_DB or more within the last ONSET_SECONDS and is above
# the knee (RECOVERY_INPUT_DB), so the unit is building its gain reduction up: the attack
ONSET_RISE_DB = 10.0
ONSET_SECONDS = 0.05
REST_GAIN_DB = {"single": 11.37, "double": 14.04}  # the unit's small-signal gain at each position
VALIDATION_FLOOR_DB = -50.0      # held-out blocks this far below a stream's loudest count as silent
VALIDATION_MISS_DB = 1.0         # held-out blocks off by more than this count as misses


def emphasis_coefficient(rate, rate_matched):
    """The pre-emphasis filter's coefficient at `rate`. Rate-matched, its zero sits at the same frequency
    (about 1.1 kHz) at every rate: the fixed 0.85 weights the band above 5 kHz far less against the
    rest at 176.4 kHz than at 44.1 kHz."""
    if not rate_matched:
        return PRE_EMPHASIS
    return PRE_EMPHASIS ** (PRE_EMPHASIS_RATE / rate)


def high_band_filter(rate):
    """A linear-phase high-pass at HIGH_BAND_HZ as conv1d weights (1 x 1 x taps)."""
    taps = int(HIGH_BAND_FIR_SECONDS * rate) | 1
    h = sps.firwin(taps, HIGH_BAND_HZ, pass_zero=False, fs=rate)
    return torch.from_numpy(h[::-1].copy().astype(np.float32)).view(1, 1, -1)


class Objective:
    """The loss of one group of streams. `coef`: the pre-emphasis coefficient, one per stream (shape
    streams x 1 x 1). `loud_weight`: the extra weight of passages at LOUD_WEIGHT_FULL_DB and above,
    rising exponentially in dB from 1 at 0 dB. `rates`: one per stream, for the envelope windows
    and the high-pass (streams of one rate only may share a batch when those terms are on).
    `recovery_weight`: the extra weight, in the envelope term, of the windows where the unit or the
    model holds a gain reduction from a louder passage before (see RECOVERY_INPUT_DB); `recovery`:
    the switch position, for the unit's rest gain. `onset_weight`: the extra weight, in the envelope
    term, of the windows of an attack (see ONSET_RISE_DB). `stream_weight`: each stream's weight in
    the ESR terms (streams x 1 x 1), or None for all alike."""

    def __init__(self, coef, loud_weight=1.0, envelope_weight=0.0, high_band_weight=0.0, rate=None,
                 recovery_weight=0.0, recovery="single", spectral_weight=0.0, onset_weight=0.0,
                 stream_weight=None):
        self.coef = coef
        self.stream_amplitude = stream_weight.sqrt() if stream_weight is not None else None
        self.onset_weight = onset_weight
        # windows hop by half a window
        self.onset_span = int(round(2 * ONSET_SECONDS / ENVELOPE_SECONDS))
        self.recovery_weight = recovery_weight
        self.rest_gain_power = 10 ** (REST_GAIN_DB[recovery] / 10)
        self.loud_weight = loud_weight
        self.envelope_weight = envelope_weight
        self.high_band_weight = high_band_weight
        self.window = max(2, int(round(ENVELOPE_SECONDS * rate))) if rate else 0
        self.fir = high_band_filter(rate) if rate and high_band_weight > 0 else None
        self.spectral_weight = spectral_weight
        self.frame = chunk_samples(rate) if rate else 0
        self.hann = torch.hann_window(self.frame) if rate and spectral_weight > 0 else None

    def __call__(self, pred, target, gain, x=None):
        """Returns the loss and its parts (a dict of floats). `x`, the model's input, is needed only
        with a recovery or an onset weight."""
        inv = 1.0 / gain.clamp_min(1e-3)
        if self.loud_weight != 1.0:
            above = (20.0 * torch.log10(gain.clamp_min(1e-3)) / LOUD_WEIGHT_FULL_DB).clamp(0.0, 1.0)
            inv = inv * math.sqrt(self.loud_weight) ** above
        if self.stream_amplitude is not None:
            inv = inv * self.stream_amplitude
        coef = self.coef
        e = (target - pred) * inv
        t = target * inv
        floor = ESR_FLOOR_POWER * t.numel()
        esr = e.pow(2).sum() / (t.pow(2).sum() + floor)
        pe = (target[:, 1:] - coef * target[:, :-1]) - (pred[:, 1:] - coef * pred[:, :-1])
        pt = target[:, 1:] - coef * target[:, :-1]
        pinv = inv[:, 1:]
        pesr = (pe * pinv).pow(2).sum() / ((pt * pinv).pow(2).sum() + floor)
        loss = esr + pesr
        parts = {"esr": float(esr)}
        if self.envelope_weight > 0:
            env = self.envelope(pred, target, gain, x)
            loss = loss + self.envelope_weight * env
            parts["envelope"] = float(env)
        if self.high_band_weight > 0:
            hb = self.high_band(pred, target, inv)
            loss = loss + self.high_band_weight * hb
            parts["high_band"] = float(hb)
        if self.spectral_weight > 0:
            sp = self.spectral(pred, target, gain)
            loss = loss + self.spectral_weight * sp
            parts["spectral"] = float(sp)
        return loss, parts

    def envelope(self, pred, target, gain, x=None):
        """The level of overlapping windows of ENVELOPE_SECONDS, model against unit, in dB (relative to
        the segment's level), squared near zero and linear beyond a few dB, so that a window where
        the model leaves an offset in a silence cannot outweigh the rest. The recovery windows weigh
        1 + recovery_weight: they are a few percent of the windows and their error a dB or so, so
        that unweighted the whole slow recovery is worth a hundredth of the ESR terms. They are the
        windows where either of the two holds: weighing only the unit's, a model that holds too long
        pays for the windows after the unit is back at rest at the plain weight, and the weighted
        optimum is a model that never lets go. The onset windows weigh 1 + onset_weight: an attack
        lasts tens of milliseconds, and a model that reduces too fast in its first few
        milliseconds and settles short is a small part of any passage's error."""
        w = self.window
        pool = lambda a: torch.nn.functional.avg_pool1d(a.pow(2).transpose(1, 2), w, w // 2)
        g = gain.clamp_min(1e-3)
        p = pool(pred / g)
        t = pool(target / g)
        diff = 10.0 * torch.log10((p + ENVELOPE_FLOOR) / (t + ENVELOPE_FLOOR)) / ENVELOPE_SCALE_DB
        each = torch.nn.functional.smooth_l1_loss(diff, torch.zeros_like(diff), beta=ENVELOPE_HUBER,
                                                  reduction="none") * ENVELOPE_HUBER
        px = pool(x) if self.recovery_weight > 0 or self.onset_weight > 0 else None
        if self.recovery_weight > 0:
            held = torch.maximum(self.recovery_windows(px, pool(target)),
                                 self.recovery_windows(px, pool(pred.detach())))
            each = each * (1.0 + self.recovery_weight * held)
        if self.onset_weight > 0:
            each = each * (1.0 + self.onset_weight * self.onset_windows(px))
        return each.mean()

    def recovery_windows(self, px, pt):
        """1 where a gain reduction from before is held (input below the unit's knee, output at least
        RECOVERY_HELD_DB under the rest gain), else 0; from the input's and the output's window
        powers (the unit's or the model's)."""
        quiet = (px < 10 ** (RECOVERY_INPUT_DB / 10)) & (px > 10 ** (RECOVERY_SILENT_DB / 10))
        held = pt * 10 ** (RECOVERY_HELD_DB / 10) < px * self.rest_gain_power
        return (quiet & held).to(px.dtype)

    def onset_windows(self, px):
        """1 in the windows above the knee whose input has risen by ONSET_RISE_DB or more over the
        last ONSET_SECONDS (the least of those windows' powers against this one's), else 0; from the
        input's window powers."""
        k = self.onset_span
        padded = torch.nn.functional.pad(-px, (k, 0), value=-math.inf)
        least = -torch.nn.functional.max_pool1d(padded, k + 1, 1)
        rose = px > least * 10 ** (ONSET_RISE_DB / 10)
        return (rose & (px >= 10 ** (RECOVERY_INPUT_DB / 10))).to(px.dtype)

    def high_band(self, pred, target, inv):
        """ESR of the band above HIGH_BAND_HZ, level-weighted as the ESR is."""
        fir = self.fir
        hp = torch.nn.functional.conv1d(pred.transpose(1, 2), fir)
        ht = torch.nn.functional.conv1d(target.transpose(1, 2), fir)
        w = inv.transpose(1, 2)[:, :, fir.shape[-1] - 1:]
        return ((hp - ht) * w).pow(2).sum() / ((ht * w).pow(2).sum() + 1e-8)

    def spectral(self, pred, target, gain):
        """Mean log-magnitude difference of Hann frames, model against unit, in SPECTRAL_SCALE_DB,
        over the bins within SPECTRAL_RANGE_DB of each of the unit's frames' loudest (quieter bins
        are compared at that floor, so the unit's own noise floor does not count)."""
        n = self.frame
        if pred.shape[1] < n:
            return pred.new_zeros(())
        window = self.hann
        g = gain.clamp_min(1e-3)
        power = lambda a: torch.stft((a / g).squeeze(-1), n, n // 2, window=window, center=False,
                                     return_complex=True).abs().pow(2)
        p, t = power(pred), power(target)
        full_scale = (window.sum() / 2) ** 2
        floor = torch.maximum(t.amax(dim=1, keepdim=True) * 10 ** (-SPECTRAL_RANGE_DB / 10),
                              full_scale * 10 ** (SPECTRAL_SILENT_DB / 10))
        diff = 10.0 * torch.log10((p + floor) / (t + floor)) / SPECTRAL_SCALE_DB
        return diff.abs().mean()


def validate(model, datasets):
    """Per rate and level: ESR without pre-emphasis over the held-out streams; the score (the worst
    ratio of ESR to its limit); and per rate the envelope figures over blocks of about 11 ms of every
    held-out stream that are not silent: the mean absolute level difference in dB and the share of
    blocks more than VALIDATION_MISS_DB off."""
    model.eval()
    results = {}
    envelope = {}
    score = 0.0
    with torch.no_grad():
        for d in datasets:
            block = chunk_samples(d.rate)
            n = block * 8
            err = np.zeros(len(d.val_x))
            energy = np.zeros(len(d.val_x))
            bp, bt = [], []
            state = None
            for start in range(0, d.val_x.shape[1], n):
                y, state = model(torch.from_numpy(d.val_x[:, start:start + n]).unsqueeze(-1), state)
                t = d.val_y[:, start:start + n].astype(np.float64)
                p = y.squeeze(-1).numpy().astype(np.float64)
                err += ((t - p) ** 2).sum(axis=1)
                energy += (t ** 2).sum(axis=1)
                whole = (t.shape[1] // block) * block
                bp.append((p[:, :whole] ** 2).reshape(len(p), -1, block).mean(axis=2))
                bt.append((t[:, :whole] ** 2).reshape(len(t), -1, block).mean(axis=2))
            per_level = {}
            for level in sorted(set(d.val_levels)):
                idx = [i for i, l in enumerate(d.val_levels) if l == level]
                value = float(err[idx].sum() / max(energy[idx].sum(), 1e-30))
                per_level[str(level)] = value
                # max() would pass over a NaN: a model that went NaN scores worst, not best
                ratio = value / ESR_LIMITS[float(level)]
                score = max(score, ratio) if math.isfinite(ratio) else math.inf
            results[str(d.rate)] = per_level
            bp, bt = np.concatenate(bp, axis=1), np.concatenate(bt, axis=1)
            floor = bt.max(axis=1, keepdims=True) * 10 ** (VALIDATION_FLOOR_DB / 10)
            live = bt > floor
            diff = np.abs(10 * np.log10((bp + floor) / (bt + floor)))[live]
            envelope[str(d.rate)] = {"mean_db": float(diff.mean()),
                                     "miss": float((diff > VALIDATION_MISS_DB).mean())}
    model.train()
    if not math.isfinite(score):
        score = math.inf
    return score, results, envelope
