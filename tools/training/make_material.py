#!/usr/bin/python3
"""Builds the training and held-out material for the ten models, reproducibly.

Sources (all from Debian packages): the General MIDI sound font played by fluidsynth from note
sequences generated here, the drum samples of the hydrogen drum kits arranged into patterns, and
a few synthetic signals (sine sweeps, tone bursts, noise bursts, slow level ramps). After these
programme streams come the character streams, which exercise the slow recovery and the high band:
loud bursts followed by quiet probes and silences, sparse notes cut from the phrases, speech that
flite synthesises from generated sentences (the held-out streams in a voice not trained on), the
cymbals and hi-hats of the drum kits alone, sibilant noise bursts and loud sweeps and tones high
in the band. Last come sustained tones and steady noise held for seconds at loud levels, where the
gain reduction settles on a held note, and then loud held sines alone, up to the top of the static
curve.

The arrangement is defined once, in seconds, and rendered at every rate class, so every class
learns the same programme. For each rate R the script writes under WORK/material/R/:

  train_in.wav     the training streams, 32-bit float mono, each stream preceded by a silent gap
                   long enough for the unit to come back to rest (so each stream starts from rest)
  train_gain.npy   per stream and sample, the linear level applied to the programme (loss weight)
  val_in.wav       the held-out streams (never trained on) at each report level, same layout
  layout.json      where every stream starts, its length, and which level each held-out stream has

Fluidsynth renders at 44.1, 48, 88.2 and 96 kHz; 176.4 and 192 kHz come from the 88.2 and 96 kHz
renders through sox's high-quality resampler. The drum samples are resampled by sox to each rate.
"""

import argparse
import json
import os
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET
from concurrent.futures import ThreadPoolExecutor

import warnings

import numpy as np
import scipy.io.wavfile as wavfile
import scipy.signal as sps

warnings.filterwarnings("ignore", category=wavfile.WavFileWarning)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import fail  # noqa: E402

SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
DRUMKIT_ROOT = "/usr/share/hydrogen/data/drumkits"

RATES = [44100, 48000, 88200, 96000, 176400, 192000]
FLUID_SOURCE_RATE = {44100: 44100, 48000: 48000, 88200: 88200, 96000: 96000, 176400: 88200, 192000: 96000}

REPORT_LEVELS_DB = [-30.0, -18.0, -6.0, 0.0, 6.0, 12.0]
PROGRAMME_PEAK_DB = -1.0
LEVEL_RANGE_DB = (-36.0, 12.0)
SEGMENT_SECONDS = (2.0, 8.0)
SILENCE_PROBABILITY = 0.25
SILENCE_SECONDS = (0.3, 2.5)
LEAD_IN_SECONDS = 0.25          # each stream starts with a little silence, the unit at rest
SEPARATOR_SECONDS = 5.0         # silence between streams in one file: the 1 s recovery dies out
EDGE_FADE_SECONDS = 0.002       # fade at both ends of every excerpt, against clicks

MIDI_SLOT_SECONDS = 9.5         # one generated phrase per slot: 8 s of notes, then release tail
MIDI_NOTES_SECONDS = 8.0
TICKS_PER_BEAT = 480

# Stream counts per rate class. The high rates get fewer, since one second there costs four times
# as many samples; slots 8 and 9 train on both 176.4 and 192 kHz streams.
STREAM_SECONDS = 12.0
TRAIN_STREAMS = {44100: 96, 48000: 96, 88200: 96, 96000: 96, 176400: 32, 192000: 32}
VAL_STREAMS = 6
# Material for the slow recovery and the high band, after the programme streams: bursts and phrases
# followed by quiet passages and silences, sparse notes, synthetic speech, cymbals and hi-hats,
# sibilant noise and sweeps to the band edge. Its held-out streams come from other seeds, another
# voice and other phrases.
CHARACTER_TRAIN_STREAMS = {44100: 32, 48000: 32, 88200: 32, 96000: 32, 176400: 12, 192000: 12}
CHARACTER_VAL_STREAMS = 4
# Sustained tones and steady noise held for seconds at loud levels, after the character streams: the
# programme seldom stays loud long enough to show where the gain reduction settles on a held note.
SUSTAIN_TRAIN_STREAMS = {44100: 8, 48000: 8, 88200: 8, 96000: 8, 176400: 4, 192000: 4}
SUSTAIN_LEVEL_RANGE_DB = (-20.0, 12.0)
# Loud held sines, after the sustained streams. Spread over 32 dB, the streams above hold a tone louder
# than 0 dBFS for well under one percent of the material, too little to learn where the gain reduction
# settles at the top of the static curve; these hold one for about an eighth of it.
HELD_TRAIN_STREAMS = {44100: 24, 48000: 24, 88200: 24, 96000: 24, 176400: 8, 192000: 8}
HELD_LEVEL_RANGE_DB = (1.0, 15.0)   # segment peak -1 dBFS before this gain: peaks from 0 to +14 dBFS
HELD_TONE_HZ = (100.0, 5000.0)
SPEECH_TRAIN_VOICES = ["slt", "rms", "kal16"]
SPEECH_VAL_VOICES = ["awb"]
SPEECH_SENTENCES = 24           # per voice
SPEECH_PAUSE_SECONDS = (0.15, 1.2)
SPARSE_NOTE_SECONDS = (0.08, 0.7)
SPARSE_GAP_SECONDS = (0.25, 2.0)
SIBILANT_BAND_HZ = (4000.0, 16000.0)
SPEECH_WORDS = ("the a of and to in is was he she it that for on are with as his they be at one have "
                "this from or had by hot word but what some we can out other were all there when up use "
                "your how said an each which do their time if will way about many then them write would "
                "like so these her long make thing see him two has look more day could go come did number "
                "sound no most people my over know water than call first who may down side been now find "
                "seven strict splash sixty scissors church shoe thistle fizz chess question stop settle "
                "whisper silk sister crisp faster yes seems city success").split()


# ---------------------------------------------------------------------------------------------
# MIDI

def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    return bytes(reversed(out))


def write_midi(path, events):
    """events: list of (time_seconds, bytes) at a fixed 120 bpm tempo map (0.5 s per beat)."""
    ticks_per_second = TICKS_PER_BEAT * 2
    events = sorted(events, key=lambda e: (e[0], e[1][0] & 0xF0 != 0x80))
    track = bytearray()
    track += vlq(0) + bytes([0xFF, 0x51, 0x03]) + (500000).to_bytes(3, "big")
    last = 0
    for t, data in events:
        tick = int(round(t * ticks_per_second))
        track += vlq(max(0, tick - last)) + data
        last = max(last, tick)
    track += vlq(0) + bytes([0xFF, 0x2F, 0x00])
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS_PER_BEAT))
        f.write(b"MTrk" + struct.pack(">I", len(track)) + track)


# Melodic General MIDI programs (0-based): pianos to synth pads and ethnic instruments; the sound
# effects at the top of the map are left out.
MELODIC_PROGRAMS = list(range(0, 112))


def phrase_events(rng, slot_start, channel):
    """One 8-second phrase: an instrument, a tempo, a register, a style and a dynamic shape."""
    events = []
    program = int(rng.choice(MELODIC_PROGRAMS))
    events.append((slot_start, bytes([0xC0 | channel, program])))
    events.append((slot_start, bytes([0xB0 | channel, 7, 127])))     # channel volume
    events.append((slot_start, bytes([0xB0 | channel, 11, 127])))    # expression
    bpm = rng.uniform(60.0, 180.0)
    beat = 60.0 / bpm
    step = beat / float(rng.choice([1, 2, 4, 3]))
    base = int(rng.integers(36, 73))
    scale = [0, 2, 4, 5, 7, 9, 11] if rng.random() < 0.6 else [0, 2, 3, 5, 7, 8, 10]
    style = rng.choice(["line", "chords", "arpeggio", "sustain"])
    vel_lo, vel_hi = sorted(rng.integers(20, 128, size=2))
    shape = rng.choice(["flat", "crescendo", "decrescendo", "accents", "random"])
    legato = rng.uniform(0.2, 1.0)
    t = slot_start
    end = slot_start + MIDI_NOTES_SECONDS
    degree = int(rng.integers(0, 7))
    while t < end - 0.05:
        frac = (t - slot_start) / MIDI_NOTES_SECONDS
        if shape == "crescendo":
            v = vel_lo + (vel_hi - vel_lo) * frac
        elif shape == "decrescendo":
            v = vel_hi - (vel_hi - vel_lo) * frac
        elif shape == "accents":
            v = vel_hi if rng.random() < 0.3 else vel_lo
        elif shape == "random":
            v = rng.uniform(vel_lo, vel_hi)
        else:
            v = (vel_lo + vel_hi) / 2
        velocity = int(np.clip(v, 1, 127))
        degree = int(np.clip(degree + rng.integers(-2, 3), -7, 14))
        pitch = base + 12 * (degree // 7) + scale[degree % 7]
        if style == "chords":
            notes = [pitch, pitch + 4, pitch + 7] + ([pitch + 12] if rng.random() < 0.5 else [])
            dur = step * rng.choice([1, 2, 4])
        elif style == "sustain":
            notes = [pitch, pitch + 7] if rng.random() < 0.5 else [pitch]
            dur = step * rng.choice([4, 8])
        elif style == "arpeggio":
            notes = [pitch]
            dur = step
        else:
            notes = [pitch]
            dur = step * rng.choice([1, 1, 2, 3])
        if rng.random() < 0.12:             # rests
            t += dur
            continue
        off = min(t + dur * legato, end)
        for n in notes:
            n = int(np.clip(n, 12, 115))
            events.append((t, bytes([0x90 | channel, n, velocity])))
            events.append((off, bytes([0x80 | channel, n, 0])))
        t += dur
    return events


def gm_drum_events(rng, slot_start):
    """A General MIDI drum groove on channel 10, for the sound font's own kits."""
    events = []
    bpm = rng.uniform(70.0, 180.0)
    sixteenth = 60.0 / bpm / 4
    kit = int(rng.choice([0, 8, 16, 24, 25, 32, 40, 48]))
    events.append((slot_start, bytes([0xC9, kit])))
    events.append((slot_start, bytes([0xB9, 7, 127])))
    pattern = drum_pattern(rng)
    t = slot_start
    i = 0
    gm = {"kick": 36, "snare": 38, "hat": 42, "openhat": 46, "tom": 45, "cymbal": 49, "perc": 39}
    while t < slot_start + MIDI_NOTES_SECONDS - 0.05:
        for voice, vel in pattern[i % len(pattern)]:
            velocity = int(np.clip(vel * 127, 1, 127))
            events.append((t, bytes([0x99, gm[voice], velocity])))
            events.append((t + 0.05, bytes([0x89, gm[voice], 0])))
        t += sixteenth
        i += 1
    return events


def drum_pattern(rng):
    """Two bars of sixteenths: list of [(voice, velocity 0..1)] per step."""
    steps = 32
    pattern = [[] for _ in range(steps)]
    kick_prob = rng.uniform(0.1, 0.35)
    hat_every = int(rng.choice([1, 2, 4]))
    dyn = rng.uniform(0.3, 1.0)
    for s in range(steps):
        if s % 8 == 0 or rng.random() < kick_prob * (s % 2 == 0):
            pattern[s].append(("kick", rng.uniform(0.6, 1.0) * dyn + (1 - dyn) * 0.5))
        if s % 8 == 4 or rng.random() < 0.06:
            pattern[s].append(("snare", rng.uniform(0.5, 1.0)))
        if s % hat_every == 0:
            pattern[s].append(("hat" if rng.random() < 0.85 else "openhat", rng.uniform(0.2, 0.9)))
        if rng.random() < 0.04:
            pattern[s].append(("tom", rng.uniform(0.4, 1.0)))
        if s == 0 and rng.random() < 0.5:
            pattern[s].append(("cymbal", rng.uniform(0.5, 1.0)))
        if rng.random() < 0.03:
            pattern[s].append(("perc", rng.uniform(0.3, 0.9)))
    return pattern


# ---------------------------------------------------------------------------------------------
# Clip pools, defined independently of the rate

class Pool:
    """The clip plan: which phrases go to the sound font render and which drum grooves exist."""

    def __init__(self, seed, midi_slots):
        rng = np.random.default_rng(seed)
        self.midi_slots = midi_slots
        self.midi_events = []
        self.slot_kind = []
        for slot in range(midi_slots):
            start = slot * MIDI_SLOT_SECONDS
            if rng.random() < 0.1:
                self.midi_events += gm_drum_events(rng, start)
                self.slot_kind.append("gmdrums")
            else:
                self.midi_events += phrase_events(rng, start, channel=slot % 9)
                self.slot_kind.append("phrase")


def load_drumkits():
    """Kit name -> voice -> list of sample files, classified by the kit's instrument names."""
    kits = {}
    for kit in sorted(os.listdir(DRUMKIT_ROOT)):
        xml_path = os.path.join(DRUMKIT_ROOT, kit, "drumkit.xml")
        if not os.path.exists(xml_path):
            continue
        try:
            root = ET.parse(xml_path).getroot()
        except ET.ParseError:
            continue
        voices = {}
        for inst in root.iter():
            if not inst.tag.endswith("instrument"):
                continue
            name = ""
            files = []
            for child in inst.iter():
                if child.tag.endswith("name") and not name:
                    name = (child.text or "").lower()
                if child.tag.endswith("filename") and child.text:
                    path = os.path.join(DRUMKIT_ROOT, kit, child.text)
                    if os.path.exists(path):
                        files.append(path)
            if not files:
                continue
            voice = classify_drum(name + " " + os.path.basename(files[0]).lower())
            if voice:
                voices.setdefault(voice, []).extend(files[:4])
        if "kick" in voices and "snare" in voices:
            kits[kit] = voices
    return kits


def classify_drum(text):
    if "empty" in text:
        return None
    for voice, keys in [("openhat", ["open"]), ("hat", ["hat", "hh", "hihat"]),
                        ("kick", ["kick", "bd", "bass"]), ("snare", ["snare", "sd", "sn", "rim", "clap"]),
                        ("tom", ["tom"]), ("cymbal", ["crash", "ride", "cym", "splash", "china"])]:
        if any(k in text for k in keys):
            return voice
    return "perc"


# ---------------------------------------------------------------------------------------------
# Arrangement of streams, in seconds

PROGRAMME_SYNTH = ["sweep", "bursts", "noise", "ramp", "twotone"]
CHARACTER_SYNTH = ["recbursts", "sibilance", "hisweep"]
SUSTAIN_SYNTH = ["sustain"]
HELD_SYNTH = ["held"]


def plan_streams(seed, count, kinds, use_levels, midi_slot_ids, kit_names, synth_types=PROGRAMME_SYNTH,
                 voices=(), level_range=LEVEL_RANGE_DB):
    """Each stream: a list of segments (kind, params, duration, level dB)."""
    rng = np.random.default_rng(seed)
    streams = []
    for _ in range(count):
        t = LEAD_IN_SECONDS
        segs = [("silence", {}, LEAD_IN_SECONDS, 0.0)]
        while t < STREAM_SECONDS:
            if len(segs) > 1 and rng.random() < SILENCE_PROBABILITY:
                d = rng.uniform(*SILENCE_SECONDS)
                segs.append(("silence", {}, d, 0.0))
                t += d
                continue
            d = rng.uniform(*SEGMENT_SECONDS)
            level = rng.uniform(*level_range) if use_levels else 0.0
            kind = rng.choice(kinds[0], p=kinds[1])
            if kind == "midi":
                params = {"slot": int(rng.choice(midi_slot_ids)),
                          "offset": float(rng.uniform(0, max(0.0, MIDI_NOTES_SECONDS - d)))}
            elif kind == "drums":
                params = {"kit": str(rng.choice(kit_names)), "seed": int(rng.integers(1 << 30)),
                          "bpm": float(rng.uniform(70, 180))}
            elif kind == "sparse":
                params = {"slot": int(rng.choice(midi_slot_ids)), "seed": int(rng.integers(1 << 30))}
            elif kind == "speech":
                params = {"voice": str(rng.choice(voices)), "seed": int(rng.integers(1 << 30))}
            elif kind == "hfdrums":
                params = {"kit": str(rng.choice(kit_names)), "seed": int(rng.integers(1 << 30)),
                          "bpm": float(rng.uniform(70, 180)), "voices": ["hat", "openhat", "cymbal"]}
            else:
                params = {"type": str(rng.choice(synth_types)), "seed": int(rng.integers(1 << 30))}
            segs.append((kind, params, d, level))
            t += d
        streams.append(segs)
    return streams


# ---------------------------------------------------------------------------------------------
# Rendering at one rate

def sox_load(path, rate):
    out = subprocess.run(["sox", "-V1", path, "-t", "raw", "-e", "floating-point", "-b", "32",
                          "-L", "-", "remix", "-", "rate", "-v", str(rate)],
                         check=True, capture_output=True).stdout
    return np.frombuffer(out, dtype="<f4").astype(np.float32)


def fluid_render(midi_path, rate, out_path):
    subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.4", "-r", str(rate),
                    "-O", "float", "-T", "wav", "-F", out_path, SOUND_FONT, midi_path],
                   check=True, capture_output=True)


def sox_resample(in_path, out_path, rate):
    subprocess.run(["sox", "-V1", in_path, "-e", "floating-point", "-b", "32", out_path,
                    "remix", "-", "rate", "-v", str(rate)], check=True, capture_output=True)


def read_wav_mono(path):
    rate, data = wavfile.read(path, mmap=False)
    data = np.asarray(data, dtype=np.float32)
    if data.ndim == 2:
        data = data.mean(axis=1)
    return rate, data


def synth_clip(params, duration, rate):
    rng = np.random.default_rng(params["seed"])
    n = int(round(duration * rate))
    t = np.arange(n) / rate
    kind = params["type"]
    top = min(20000.0, 0.45 * rate)
    if kind == "sweep":
        f0, f1 = 20.0, top
        if rng.random() < 0.5:
            f0, f1 = f1, f0
        k = np.log(f1 / f0) / duration
        phase = 2 * np.pi * f0 * (np.exp(k * t) - 1) / k
        x = np.sin(phase) * np.linspace(rng.uniform(0.1, 1), rng.uniform(0.1, 1), n)
    elif kind == "bursts":
        x = np.zeros(n)
        pos = 0
        while pos < n:
            on = int(rng.uniform(0.02, 1.5) * rate)
            off = int(rng.uniform(0.02, 1.0) * rate)
            f = np.exp(rng.uniform(np.log(40), np.log(6000)))
            amp = 10 ** (rng.uniform(-30, 0) / 20)
            seg = min(on, n - pos)
            x[pos:pos + seg] = amp * np.sin(2 * np.pi * f * np.arange(seg) / rate)
            pos += on + off
    elif kind == "noise":
        white = rng.standard_normal(n)
        colour = rng.choice(["white", "pink", "low", "band"])
        if colour == "pink":
            b, a = [0.049922035, -0.095993537, 0.050612699, -0.004408786], [1, -2.494956002, 2.017265875, -0.522189400]
            # the pink filter is designed for 44.1 kHz; above that it is still a gentle tilt
            x = sps.lfilter(b, a, white)
        elif colour == "low":
            sos = sps.butter(2, rng.uniform(200, 4000), fs=rate, output="sos")
            x = sps.sosfilt(sos, white)
        elif colour == "band":
            fc = np.exp(rng.uniform(np.log(80), np.log(8000)))
            sos = sps.butter(2, [fc / 1.5, min(fc * 1.5, 0.45 * rate)], btype="band", fs=rate, output="sos")
            x = sps.sosfilt(sos, white)
        else:
            x = white
        env = np.zeros(n)
        pos = 0
        while pos < n:
            on = int(rng.uniform(0.01, 1.0) * rate)
            off = int(rng.uniform(0.05, 1.0) * rate)
            seg = min(on, n - pos)
            env[pos:pos + seg] = 10 ** (rng.uniform(-24, 0) / 20)
            pos += on + off
        x = x * sps.lfilter([0.01], [1, -0.99], env) / 1.0
    elif kind == "recbursts":
        # A loud tone or noise burst, then a quiet probe or silence long enough to hear the recovery
        x = np.zeros(n)
        pos = 0
        while pos < n:
            on = min(int(rng.uniform(0.1, 1.5) * rate), n - pos)
            f = np.exp(rng.uniform(np.log(60), np.log(6000)))
            body = np.sin(2 * np.pi * f * np.arange(on) / rate)
            if rng.random() < 0.3:
                body = sps.sosfilt(sps.butter(2, [f / 2, min(2 * f, 0.45 * rate)], btype="band", fs=rate,
                                              output="sos"), rng.standard_normal(on)) * 3.0
            x[pos:pos + on] = 10 ** (rng.uniform(-6, 0) / 20) * body
            pos += on
            off = min(int(rng.uniform(0.4, 2.5) * rate), n - pos)
            if off > 0 and rng.random() < 0.7:
                g = np.exp(rng.uniform(np.log(60), np.log(6000)))
                x[pos:pos + off] = 10 ** (rng.uniform(-45, -20) / 20) * np.sin(2 * np.pi * g * np.arange(off) / rate)
            pos += off
    elif kind == "sibilance":
        # Sibilant noise bursts of syllable length: most of their energy above 4 kHz
        hi = min(SIBILANT_BAND_HZ[1], 0.45 * rate)
        x = np.zeros(n)
        pos = 0
        while pos < n:
            on = min(int(rng.uniform(0.04, 0.35) * rate), n - pos)
            lo = rng.uniform(SIBILANT_BAND_HZ[0], 0.6 * hi)
            band = sps.sosfilt(sps.butter(4, [lo, hi], btype="band", fs=rate, output="sos"),
                               rng.standard_normal(on))
            env = np.sin(np.pi * np.arange(on) / on) ** rng.uniform(0.3, 2.0)
            x[pos:pos + on] = 10 ** (rng.uniform(-12, 0) / 20) * band * env
            pos += on + int(rng.uniform(0.05, 0.9) * rate)
    elif kind == "hisweep":
        # Sweeps and steady tones high in the band, loud
        top = 0.45 * rate if rate < 88200 else min(0.45 * rate, 40000.0)
        if rng.random() < 0.5:
            f0, f1 = rng.uniform(2000.0, 6000.0), top
            if rng.random() < 0.5:
                f0, f1 = f1, f0
            k = np.log(f1 / f0) / duration
            x = np.sin(2 * np.pi * f0 * (np.exp(k * t) - 1) / k)
        else:
            x = np.zeros(n)
            pos = 0
            while pos < n:
                on = min(int(rng.uniform(0.2, 1.2) * rate), n - pos)
                f = rng.uniform(4000.0, min(20000.0, 0.45 * rate))
                x[pos:pos + on] = np.sin(2 * np.pi * f * np.arange(on) / rate)
                pos += on + int(rng.uniform(0.0, 0.6) * rate)
    elif kind == "sustain":
        # One steady sine, two tones or a band of noise at a constant level for the whole segment
        f = np.exp(rng.uniform(np.log(40), np.log(5000)))
        pick = rng.random()
        if pick < 0.7:
            x = np.sin(2 * np.pi * f * t)
        elif pick < 0.85:
            x = np.sin(2 * np.pi * f * t) + rng.uniform(0.3, 1) * np.sin(2 * np.pi * f * rng.uniform(1.2, 4.0) * t)
        else:
            sos = sps.butter(2, [f / 1.5, min(f * 1.5, 0.45 * rate)], btype="band", fs=rate, output="sos")
            x = sps.sosfilt(sos, rng.standard_normal(n))
    elif kind == "held":
        # One sine, now and then with a weaker second tone, held for the whole segment
        f = np.exp(rng.uniform(*np.log(HELD_TONE_HZ)))
        x = np.sin(2 * np.pi * f * t)
        if rng.random() < 0.2:
            x = x + rng.uniform(0.1, 0.5) * np.sin(2 * np.pi * f * rng.uniform(1.2, 3.0) * t)
    elif kind == "ramp":
        f = np.exp(rng.uniform(np.log(50), np.log(5000)))
        lo, hi = rng.uniform(-40, -20), rng.uniform(-6, 0)
        db = np.interp(t, [0, duration / 2, duration], [lo, hi, lo])
        x = 10 ** (db / 20) * np.sin(2 * np.pi * f * t)
    else:
        f1 = np.exp(rng.uniform(np.log(50), np.log(2000)))
        f2 = f1 * rng.uniform(1.1, 5.0)
        x = np.sin(2 * np.pi * f1 * t) + rng.uniform(0.2, 1) * np.sin(2 * np.pi * f2 * t)
    return x.astype(np.float64)


class DrumBank:
    def __init__(self, kits, rate, names):
        self.rate = rate
        self.samples = {}
        jobs = []
        for name in names:
            for voice, files in kits[name].items():
                for f in files:
                    jobs.append((name, voice, f))
        with ThreadPoolExecutor(4) as ex:
            loaded = list(ex.map(lambda j: sox_load(j[2], rate), jobs))
        for (name, voice, _), data in zip(jobs, loaded):
            if len(data) > 0 and np.max(np.abs(data)) > 1e-4:
                self.samples.setdefault(name, {}).setdefault(voice, []).append(data)

    def groove(self, params, duration):
        rng = np.random.default_rng(params["seed"])
        rate = self.rate
        n = int(round(duration * rate))
        x = np.zeros(n + rate)
        kit = self.samples[params["kit"]]
        pattern = drum_pattern(rng)
        only = params.get("voices")
        if only:
            # cymbals and hi-hats alone, on every step they play
            pattern = [[(v, vel) for v, vel in step if v in only] or [("hat", rng.uniform(0.2, 0.9))]
                       for step in pattern]
        sixteenth = 60.0 / params["bpm"] / 4
        step = 0
        swing = rng.uniform(0, 0.15)
        while True:
            t = step * sixteenth + (swing * sixteenth if step % 2 else 0.0)
            pos = int(round(t * rate))
            if pos >= n:
                break
            for voice, vel in pattern[step % len(pattern)]:
                choices = kit.get(voice) or kit.get("hat" if only else "perc") or kit.get("snare")
                sample = choices[int(rng.integers(len(choices)))]
                seg = sample[: len(x) - pos]
                x[pos:pos + len(seg)] += vel * seg
            step += 1
        return x[:n]


def speech_sentences(voice, count):
    """Sentences of common and sibilant words, the same for a voice on every run."""
    rng = np.random.default_rng(sum(map(ord, voice)) * 7919)
    out = []
    for _ in range(count):
        words = rng.choice(SPEECH_WORDS, size=int(rng.integers(5, 14)))
        text = " ".join(words) + str(rng.choice([".", "?", "!", ","]))
        out.append(text[0].upper() + text[1:])
    return out


def render_speech(work, voices):
    """flite's renders of every voice's sentences, at its own rate, once."""
    folder = os.path.join(work, "speech")
    os.makedirs(folder, exist_ok=True)
    jobs = []
    for voice in voices:
        for i, text in enumerate(speech_sentences(voice, SPEECH_SENTENCES)):
            path = os.path.join(folder, "%s_%02d.wav" % (voice, i))
            if not os.path.exists(path):
                jobs.append((voice, text, path))

    def run(job):
        voice, text, path = job
        subprocess.run(["flite", "-voice", voice, "-t", text, "-o", path + ".tmp.wav"], check=True,
                       capture_output=True)
        os.replace(path + ".tmp.wav", path)
    with ThreadPoolExecutor(4) as ex:
        list(ex.map(run, jobs))


class SpeechBank:
    def __init__(self, work, rate, voices):
        self.rate = rate
        self.sentences = {}
        folder = os.path.join(work, "speech")
        for voice in voices:
            files = [os.path.join(folder, "%s_%02d.wav" % (voice, i)) for i in range(SPEECH_SENTENCES)]
            with ThreadPoolExecutor(4) as ex:
                self.sentences[voice] = [s for s in ex.map(lambda f: sox_load(f, rate), files) if len(s)]

    def talk(self, params, duration):
        """Sentences one after another with pauses between them, as a speaker reads."""
        rng = np.random.default_rng(params["seed"])
        n = int(round(duration * self.rate))
        pool = self.sentences[params["voice"]]
        x = np.zeros(n)
        pos = int(rng.uniform(0.0, 0.3) * self.rate)
        while pos < n:
            sentence = pool[int(rng.integers(len(pool)))] * rng.uniform(0.3, 1.0)
            seg = sentence[: n - pos]
            x[pos:pos + len(seg)] = seg
            pos += len(seg) + int(rng.uniform(*SPEECH_PAUSE_SECONDS) * self.rate)
        return x


def sparse_clip(phrase, params, rate):
    """Short excerpts of a phrase with long silences between them: single notes and chords that
    stand alone, each followed by the recovery."""
    rng = np.random.default_rng(params["seed"])
    n = len(phrase)
    env = np.zeros(n)
    fade = max(1, int(0.005 * rate))
    pos = int(rng.uniform(0.0, 0.5) * rate)
    while pos < n:
        on = min(int(rng.uniform(*SPARSE_NOTE_SECONDS) * rate), n - pos)
        if on > 2 * fade:
            env[pos:pos + on] = rng.uniform(0.3, 1.0)
            env[pos:pos + fade] *= np.linspace(0.0, 1.0, fade)
            env[pos + on - fade:pos + on] *= np.linspace(1.0, 0.0, fade)
        pos += on + int(rng.uniform(*SPARSE_GAP_SECONDS) * rate)
    return phrase * env


def render_rate(rate, work, plan, kits_used, kits):
    out_dir = os.path.join(work, "material", str(rate))
    os.makedirs(out_dir, exist_ok=True)
    fluid_rate = FLUID_SOURCE_RATE[rate]
    fluid_wav = os.path.join(work, "midi", "phrases_%d.wav" % fluid_rate)
    if rate != fluid_rate:
        wav = os.path.join(work, "midi", "phrases_%d.wav" % rate)
        if not os.path.exists(wav):
            sox_resample(fluid_wav, wav + ".tmp.wav", rate)
            os.replace(wav + ".tmp.wav", wav)
        fluid_wav = wav
    _, phrases = read_wav_mono(fluid_wav)
    drums = DrumBank(kits, rate, kits_used)
    speech = SpeechBank(work, rate, SPEECH_TRAIN_VOICES + SPEECH_VAL_VOICES)
    peak = 10 ** (PROGRAMME_PEAK_DB / 20)
    fade = max(1, int(EDGE_FADE_SECONDS * rate))
    ramp = np.sin(0.5 * np.pi * np.arange(fade) / fade) ** 2

    def render_stream(segs):
        length = int(round(STREAM_SECONDS * rate))
        x = np.zeros(length)
        g = np.zeros(length)
        pos = 0
        last_gain = 1.0
        for kind, params, dur, level in segs:
            n = int(round(dur * rate))
            if pos >= length:
                break
            n = min(n, length - pos)
            gain = 10 ** (level / 20)
            if kind == "silence":
                g[pos:pos + n] = last_gain
                pos += n
                continue
            if kind == "midi":
                start = int(round((params["slot"] * MIDI_SLOT_SECONDS + params["offset"]) * rate))
                clip = phrases[start:start + n].astype(np.float64)
                clip = np.pad(clip, (0, n - len(clip)))
            elif kind in ("drums", "hfdrums"):
                clip = drums.groove(params, n / rate)
            elif kind == "sparse":
                start = int(round(params["slot"] * MIDI_SLOT_SECONDS * rate))
                clip = phrases[start:start + n].astype(np.float64)
                clip = sparse_clip(np.pad(clip, (0, n - len(clip))), params, rate)
            elif kind == "speech":
                clip = speech.talk(params, n / rate)
            else:
                clip = synth_clip(params, n / rate, rate)
            clip = clip[:n]
            m = np.max(np.abs(clip)) if len(clip) else 0.0
            if m < 1e-6:
                g[pos:pos + n] = last_gain
                pos += n
                continue
            clip = clip * (peak / m)
            if n > 2 * fade:
                clip[:fade] *= ramp
                clip[-fade:] *= ramp[::-1]
            x[pos:pos + n] = clip * gain
            g[pos:pos + n] = gain
            last_gain = gain
            pos += n
        return x, g

    def write_set(name, stream_list, levels):
        sep = int(round(SEPARATOR_SECONDS * rate))
        length = int(round(STREAM_SECONDS * rate))
        pieces, gains, starts, stream_levels = [], [], [], []
        pos = 0
        rendered = [render_stream(s) for s in stream_list]
        for level in levels:
            scale = 10 ** (level / 20)
            for x, g in rendered:
                pieces.append(np.zeros(sep))
                pos += sep
                starts.append(pos)
                stream_levels.append(level)
                pieces.append(x * scale)
                gains.append((g * scale).astype(np.float32))
                pos += length
        pieces.append(np.zeros(sep))
        audio = np.concatenate(pieces).astype(np.float32)
        wavfile.write(os.path.join(out_dir, name + "_in.wav"), rate, audio)
        return starts, stream_levels, np.stack(gains)

    train_starts, _, train_gain = write_set("train", plan["train"][rate], [0.0])
    np.save(os.path.join(out_dir, "train_gain.npy"), train_gain)
    val_starts, val_levels, _ = write_set("val", plan["val"], REPORT_LEVELS_DB)
    layout = {"rate": rate, "stream_samples": int(round(STREAM_SECONDS * rate)),
              "train_starts": train_starts, "val_starts": val_starts, "val_levels": val_levels,
              "val_streams": len(plan["val"]), "report_levels_db": REPORT_LEVELS_DB,
              "character_val_streams": CHARACTER_VAL_STREAMS,
              "character_train_streams": CHARACTER_TRAIN_STREAMS[rate],
              # the loud held sines count with the sustained tones they follow
              "sustain_train_streams": SUSTAIN_TRAIN_STREAMS[rate] + HELD_TRAIN_STREAMS[rate],
              "lead_in_samples": int(round(LEAD_IN_SECONDS * rate))}
    with open(os.path.join(out_dir, "layout.json"), "w") as f:
        json.dump(layout, f, indent=1)
    print("make_material: %d Hz: %d training streams, %d held-out streams x %d levels"
          % (rate, len(train_starts), len(plan["val"]), len(REPORT_LEVELS_DB)), flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--work", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "work"))
    ap.add_argument("--rates", default=",".join(str(r) for r in RATES))
    ap.add_argument("--jobs", type=int, default=4)
    args = ap.parse_args()
    rates = [int(r) for r in args.rates.split(",")]
    for r in rates:
        if r not in RATES:
            fail("unsupported rate %d" % r)
    for tool in ["fluidsynth", "sox", "flite"]:
        if subprocess.run(["which", tool], capture_output=True).returncode != 0:
            fail(tool + " is missing (scripts/install-deps.sh installs it)")
    if not os.path.exists(SOUND_FONT):
        fail("sound font missing: " + SOUND_FONT)

    work = args.work
    os.makedirs(os.path.join(work, "midi"), exist_ok=True)

    # Phrases 0..139 are for training, 140..159 are held out.
    midi_slots = 160
    train_slots = list(range(0, 140))
    val_slots = list(range(140, 160))
    pool = Pool(seed=1001, midi_slots=midi_slots)
    midi_path = os.path.join(work, "midi", "phrases.mid")
    write_midi(midi_path, pool.midi_events)

    kits = load_drumkits()
    kit_names = sorted(kits)
    if len(kit_names) < 3:
        fail("too few usable hydrogen drum kits")
    kinds = (np.array(["midi", "drums", "synth"]), np.array([0.55, 0.27, 0.18]))
    character = (np.array(["sparse", "speech", "hfdrums", "synth"]), np.array([0.25, 0.25, 0.2, 0.3]))
    plan = {"train": {}, "val": plan_streams(7, VAL_STREAMS, kinds, False, val_slots, kit_names)
            + plan_streams(17, CHARACTER_VAL_STREAMS, character, False, val_slots, kit_names,
                           CHARACTER_SYNTH, SPEECH_VAL_VOICES)}
    base_train = plan_streams(3, max(TRAIN_STREAMS.values()), kinds, True, train_slots, kit_names)
    high = plan_streams(5, 2 * TRAIN_STREAMS[192000], kinds, True, train_slots, kit_names)
    base_char = plan_streams(11, max(CHARACTER_TRAIN_STREAMS.values()), character, True, train_slots, kit_names,
                             CHARACTER_SYNTH, SPEECH_TRAIN_VOICES)
    high_char = plan_streams(13, 2 * CHARACTER_TRAIN_STREAMS[192000], character, True, train_slots, kit_names,
                             CHARACTER_SYNTH, SPEECH_TRAIN_VOICES)
    sustain = (np.array(["synth"]), np.array([1.0]))
    base_sustain = plan_streams(19, max(SUSTAIN_TRAIN_STREAMS.values()), sustain, True, train_slots, kit_names,
                                SUSTAIN_SYNTH, level_range=SUSTAIN_LEVEL_RANGE_DB)
    high_sustain = plan_streams(23, 2 * SUSTAIN_TRAIN_STREAMS[192000], sustain, True, train_slots, kit_names,
                                SUSTAIN_SYNTH, level_range=SUSTAIN_LEVEL_RANGE_DB)
    base_held = plan_streams(29, max(HELD_TRAIN_STREAMS.values()), sustain, True, train_slots, kit_names,
                             HELD_SYNTH, level_range=HELD_LEVEL_RANGE_DB)
    high_held = plan_streams(31, 2 * HELD_TRAIN_STREAMS[192000], sustain, True, train_slots, kit_names,
                             HELD_SYNTH, level_range=HELD_LEVEL_RANGE_DB)
    for r in RATES:
        if r in (176400, 192000):
            half = TRAIN_STREAMS[r]
            plan["train"][r] = high[:half] if r == 176400 else high[half:]
            half = CHARACTER_TRAIN_STREAMS[r]
            plan["train"][r] += high_char[:half] if r == 176400 else high_char[half:]
            half = SUSTAIN_TRAIN_STREAMS[r]
            plan["train"][r] += high_sustain[:half] if r == 176400 else high_sustain[half:]
            half = HELD_TRAIN_STREAMS[r]
            plan["train"][r] += high_held[:half] if r == 176400 else high_held[half:]
        else:
            plan["train"][r] = (base_train[:TRAIN_STREAMS[r]] + base_char[:CHARACTER_TRAIN_STREAMS[r]]
                                + base_sustain[:SUSTAIN_TRAIN_STREAMS[r]] + base_held[:HELD_TRAIN_STREAMS[r]])
    with open(os.path.join(work, "plan.json"), "w") as f:
        json.dump({"val": plan["val"], "train": {str(k): v for k, v in plan["train"].items()},
                   "kits": kit_names}, f)

    fluid_rates = sorted({FLUID_SOURCE_RATE[r] for r in rates})
    def fluid(rate):
        out = os.path.join(work, "midi", "phrases_%d.wav" % rate)
        if not os.path.exists(out):
            fluid_render(midi_path, rate, out + ".tmp.wav")
            os.replace(out + ".tmp.wav", out)
    with ThreadPoolExecutor(args.jobs) as ex:
        list(ex.map(fluid, fluid_rates))
    print("make_material: sound font renders done", flush=True)
    render_speech(work, SPEECH_TRAIN_VOICES + SPEECH_VAL_VOICES)

    with ThreadPoolExecutor(args.jobs) as ex:
        futures = [ex.submit(render_rate, r, work, plan, kit_names, kits) for r in rates]
        for f in futures:
            f.result()


if __name__ == "__main__":
    main()
