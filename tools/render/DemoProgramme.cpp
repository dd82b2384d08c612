/*
 * Synthesises a short stereo band piece from fixed note tables, with no samples or files involved.
 * render walks through the bars and calls the add functions, which each compute one hit or note
 * and sum it into a shared Stereo mix. They also draw from one shared Noise generator, so the
 * order of the calls is part of the result: adding, removing or moving a note changes the noise in
 * those after it. Once the mix is complete, the end is faded, the peak is measured and the whole
 * is scaled into a float buffer.
 */
#include "DemoProgramme.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace DemoProgramme
{
namespace
{
constexpr double tempoBpm = 120.0;
constexpr double secondsPerBeat = 60.0 / tempoBpm;
constexpr int beatsPerBar = 4;
constexpr int numBars = 5;
constexpr double endFadeSeconds = 0.05; // keeps the last sample from clicking
constexpr double pi = 3.14159265358979323846;
constexpr std::uint32_t noiseSeed = 0x5eed1234u;

// 5 bars of 4 beats at 0.5 seconds are 10 seconds. The length is declared elsewhere, so changing
// tempo or bar count here stops the build until the two agree.
static_assert (lengthInSamples == (int) (numBars * beatsPerBar * secondsPerBeat * sampleRate));

// Equal temperament around note 69 at 440 Hz: note 57 is an octave lower at 220 Hz, note 33 is 55
// Hz.
double noteToHz (int midiNote)
{
    return 440.0 * std::pow (2.0, (midiNote - 69) / 12.0);
}
int secondsToSamples (double seconds)
{
    return (int) std::lround (seconds * sampleRate);
}
int beatToSample (double beat)
{
    return secondsToSamples (beat * secondsPerBeat);
}

// xorshift32: the same noise on every machine, unlike the library generators.
class Noise
{
public:
    // The seed must not be zero: the shifts would keep the state at zero and next() would return
    // -1 for ever.
    explicit Noise (std::uint32_t seed) : state (seed) {}

    double next() // -1 to 1
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The state runs from 1 to 2^32 - 1, so the result lies strictly between -1 and 1.
        return (double) state / 2147483648.0 - 1.0;
    }

private:
    std::uint32_t state;
};

// Band-limited sawtooth (polyBLEP), so the synthesised tones carry no aliasing of their own.
class Saw
{
public:
    // Phase is counted in cycles, so startPhase belongs between 0 and 1, and increment is the
    // fraction of a cycle per sample.
    Saw (double frequencyHz, double startPhase) : increment (frequencyHz / sampleRate), phase (startPhase) {}

    double next()
    {
        auto value = 2.0 * phase - 1.0;
        // Smooths the jump over one sample on either side of the wrap. At phase 0 the plain ramp
        // gives -1 and the correction adds 1; just before the wrap it gives 1 and the correction
        // takes 1 away. Both sides meet at 0, and the correction fades to nothing one increment
        // away.
        if (phase < increment)
        {
            const auto x = phase / increment;
            value -= x + x - x * x - 1.0;
        }
        else if (phase > 1.0 - increment)
        {
            const auto x = (phase - 1.0) / increment;
            value -= x * x + x + x + 1.0;
        }
        phase += increment;
        // One subtraction is enough as long as the frequency is below the sample rate.
        if (phase >= 1.0)
            phase -= 1.0;
        return value;
    }

private:
    double increment;
    double phase;
};

// Topology-preserving state-variable low-pass.
class LowPass
{
public:
    LowPass (double cutoffHz, double q)
    {
        // The tangent maps the cutoff exactly onto the digital frequency scale. It grows without
        // limit towards half the sample rate, so the cutoff must stay below that.
        const auto g = std::tan (pi * cutoffHz / sampleRate);
        const auto k = 1.0 / q;
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }

    double process (double input)
    {
        const auto v3 = input - ic2;
        const auto v1 = a1 * ic1 + a2 * v3;
        const auto v2 = ic2 + a2 * ic1 + a3 * v3;
        // These two values carry the filter's memory between calls, so each signal needs its own
        // instance and must be fed sample by sample in order.
        ic1 = 2.0 * v1 - ic1;
        ic2 = 2.0 * v2 - ic2;
        return v2;
    }

private:
    double a1 = 0.0, a2 = 0.0, a3 = 0.0;
    double ic1 = 0.0, ic2 = 0.0;
};

struct Stereo
{
    std::vector<double> left, right;

    Stereo() : left ((size_t) lengthInSamples, 0.0), right ((size_t) lengthInSamples, 0.0) {}

    // Constant-power pan: 0 is left, 0.5 centre, 1 right.
    void add (int sample, double value, double pan)
    {
        // Lets notes ring past the end. The last chord starts at beat 18.5 (9.25 s) and lasts 0.7
        // s plus 0.25 s release, so its final 0.2 s are dropped here.
        if (sample < 0 || sample >= lengthInSamples)
            return;
        // The squares of the two gains sum to 1. Centre gives about 0.707 on both sides; 0.2 gives
        // about 0.95 left and 0.31 right.
        left[(size_t) sample] += value * std::cos (pan * pi * 0.5);
        right[(size_t) sample] += value * std::sin (pan * pi * 0.5);
    }
};

// Linear attack, exponential decay towards the sustain level, linear release after the gate.
double envelope (double t, double gateSeconds, double attack, double decay, double sustain, double release)
{
    auto held = [&] (double time)
    {
        if (time < attack)
            return time / attack;
        // Equals 1 at the end of the attack, so the two stages join without a step.
        return sustain + (1.0 - sustain) * std::exp (-(time - attack) / decay);
    };

    if (t < gateSeconds)
        return held (t);
    // The release scales the level reached when the gate closed, so there is no jump even if that
    // falls within the attack. Halfway through the release the factor is 0.5.
    const auto released = 1.0 - (t - gateSeconds) / release;
    return released > 0.0 ? held (gateSeconds) * released : 0.0;
}

void addKick (Stereo& mix, Noise& noise, double beat, double velocity)
{
    constexpr double lengthSeconds = 0.5;
    const int start = beatToSample (beat);
    double phase = 0.0;
    for (int i = 0; i < secondsToSamples (lengthSeconds); ++i)
    {
        const auto t = i / sampleRate;
        const auto frequency = 48.0 + 110.0 * std::exp (-t / 0.03);
        // The pitch falls from 158 Hz towards 48 Hz, so phase is accumulated step by step.
        // Multiplying the current frequency by t would give the wrong pitch during the sweep.
        phase += frequency / sampleRate;
        // The exponential alone would still be at about 0.19 after 0.5 s; the linear factor takes
        // it to zero so the hit does not end in a click.
        const auto body = std::sin (2.0 * pi * phase) * std::exp (-t / 0.3) * (1.0 - t / lengthSeconds);
        const auto click = noise.next() * std::exp (-t / 0.002) * 0.25;
        mix.add (start + i, velocity * 0.95 * (body + click), 0.5);
    }
}

void addSnare (Stereo& mix, Noise& noise, double beat, double velocity)
{
    constexpr double lengthSeconds = 0.35;
    const int start = beatToSample (beat);
    double previousNoise = 0.0;
    for (int i = 0; i < secondsToSamples (lengthSeconds); ++i)
    {
        const auto t = i / sampleRate;
        const auto tone =
            (std::sin (2.0 * pi * 185.0 * t) + 0.5 * std::sin (2.0 * pi * 330.0 * t)) * std::exp (-t / 0.05);
        const auto white = noise.next();
        const auto bright = white - 0.7 * previousNoise; // tilts the noise towards the top end
        previousNoise = white;
        const auto rattle = bright * std::exp (-t / 0.1) * (1.0 - t / lengthSeconds);
        mix.add (start + i, velocity * (0.35 * tone + 0.45 * rattle), 0.45);
    }
}

void addHat (Stereo& mix, Noise& noise, double beat, double velocity, bool open)
{
    const double decaySeconds = open ? 0.18 : 0.03;
    const double lengthSeconds = open ? 0.45 : 0.12;
    const int start = beatToSample (beat);
    double previous = 0.0, previousOut = 0.0;
    for (int i = 0; i < secondsToSamples (lengthSeconds); ++i)
    {
        const auto t = i / sampleRate;
        const auto white = noise.next();
        // Two first differences: a steep high-pass that leaves the hiss above a few kHz.
        const auto once = white - previous;
        previous = white;
        // Works out as w[n] - 2w[n-1] + w[n-2], which can reach four times the noise level, hence
        // the small factor in the mix.
        const auto twice = once - previousOut;
        previousOut = once;
        const auto level = std::exp (-t / decaySeconds) * (1.0 - t / lengthSeconds);
        mix.add (start + i, velocity * 0.12 * twice * level, 0.68);
    }
}

void addBassNote (Stereo& mix, Noise& noise, double beat, double lengthBeats, int midiNote, double velocity)
{
    const auto frequency = noteToHz (midiNote);
    const auto gate = lengthBeats * secondsPerBeat;
    constexpr double releaseSeconds = 0.04;
    const int start = beatToSample (beat);
    // Maps the noise from -1..1 to a start phase in 0..1, using up one draw per note.
    Saw saw (frequency, 0.5 * (noise.next() + 1.0));
    LowPass tone (520.0, 1.1);
    double subPhase = 0.0;
    // Runs past the gate to cover the release. An eighth in render has a 0.2 s gate plus 0.04 s,
    // which ends before the next one 0.25 s later.
    for (int i = 0; i < secondsToSamples (gate + releaseSeconds); ++i)
    {
        const auto t = i / sampleRate;
        // This sine runs at the note's own frequency, not an octave below, and strengthens the
        // fundamental under the saw.
        subPhase += frequency / sampleRate;
        const auto raw = 0.6 * saw.next() + 0.7 * std::sin (2.0 * pi * subPhase);
        const auto level = envelope (t, gate, 0.004, 0.15, 0.7, releaseSeconds);
        mix.add (start + i, velocity * 0.42 * tone.process (raw) * level, 0.5);
    }
}

void addChord (Stereo& mix, Noise& noise, double beat, double lengthBeats, const std::array<int, 3>& notes,
               double velocity)
{
    constexpr double detuneCents = 7.0;
    constexpr double releaseSeconds = 0.25;
    const auto gate = lengthBeats * secondsPerBeat;
    const int start = beatToSample (beat);
    const int length = secondsToSamples (gate + releaseSeconds);

    // Two detuned voices per note, one leaning left and one right, through one warm filter per side.
    std::vector<Saw> leftVoices, rightVoices;
    for (auto note : notes)
    {
        const auto frequency = noteToHz (note);
        // Seven cents down and seven up: a 220 Hz note becomes about 219.1 Hz on the left and
        // 220.9 Hz on the right, so the sides drift against each other.
        leftVoices.emplace_back (frequency * std::pow (2.0, -detuneCents / 1200.0), 0.5 * (noise.next() + 1.0));
        rightVoices.emplace_back (frequency * std::pow (2.0, detuneCents / 1200.0), 0.5 * (noise.next() + 1.0));
    }
    LowPass leftTone (2400.0, 0.8), rightTone (2400.0, 0.8);

    for (int i = 0; i < length; ++i)
    {
        const auto t = i / sampleRate;
        double left = 0.0, right = 0.0;
        for (size_t v = 0; v < notes.size(); ++v)
        {
            left += leftVoices[v].next();
            right += rightVoices[v].next();
        }
        // One envelope value serves both sides, and it is applied after the filters.
        const auto level = velocity * 0.07 * envelope (t, gate, 0.015, 0.4, 0.6, releaseSeconds);
        mix.add (start + i, leftTone.process (left) * level, 0.2);
        mix.add (start + i, rightTone.process (right) * level, 0.8);
    }
}
} // namespace

juce::AudioBuffer<float> render()
{
    Stereo mix;
    Noise noise (noiseSeed);

    // One chord and one bass root per bar: Am, F, C, G, Am.
    const std::array<std::array<int, 3>, numBars> chords {
        { { 57, 60, 64 }, { 57, 60, 65 }, { 55, 60, 64 }, { 55, 59, 62 }, { 57, 60, 64 } }
    };
    const std::array<int, numBars> bassRoots { 33, 29, 36, 31, 33 };

    for (int bar = 0; bar < numBars; ++bar)
    {
        const double first = bar * beatsPerBar;
        const bool intro = bar == 0;
        const bool last = bar == numBars - 1;

        // Chords: a long hit and a push on the "and" of three; quieter in the intro.
        const auto chordVelocity = intro ? 0.55 : 1.0;
        // The first hit closes at beat 2.4 and the second starts at 2.5. That gap is 0.05 s, and
        // the 0.25 s release bridges it.
        addChord (mix, noise, first, 2.4, chords[(size_t) bar], chordVelocity);
        addChord (mix, noise, first + 2.5, 1.4, chords[(size_t) bar], chordVelocity * 0.85);

        // Hats on every eighth, accented on the beat, opening before the bar line.
        for (int eighth = 0; eighth < beatsPerBar * 2; ++eighth)
        {
            const bool open = eighth == 7;
            addHat (mix, noise, first + eighth * 0.5, (eighth % 2 == 0 ? 1.0 : 0.6) * (intro ? 0.7 : 1.0), open);
        }

        // The first bar has chords and hats only.
        if (intro)
            continue;

        addKick (mix, noise, first, 1.0);
        addKick (mix, noise, first + 2.0, 0.9);
        addKick (mix, noise, first + 2.5, 0.7);

        addSnare (mix, noise, first + 1.0, 1.0);
        // The fill's velocities are 0.5, 0.67, 0.84 and 1.01, a quarter beat apart from the fourth
        // beat on.
        if (last)
            for (int sixteenth = 0; sixteenth < 4; ++sixteenth) // a rising fill into the end
                addSnare (mix, noise, first + 3.0 + sixteenth * 0.25, 0.5 + 0.17 * sixteenth);
        else
            addSnare (mix, noise, first + 3.0, 1.0);

        // Bass in eighths on the root, with an octave jump at the end of the bar.
        for (int eighth = 0; eighth < beatsPerBar * 2; ++eighth)
        {
            // Twelve semitones double the frequency: note 33 at 55 Hz becomes 45 at 110 Hz.
            const auto note = bassRoots[(size_t) bar] + (eighth == 7 ? 12 : 0);
            addBassNote (mix, noise, first + eighth * 0.5, 0.4, note, eighth % 2 == 0 ? 1.0 : 0.8);
        }
    }

    const int fadeSamples = secondsToSamples (endFadeSeconds);
    // Counts back from the end: i = 0 is the last sample and gets gain 0, and the gain rises
    // towards 1 further in.
    for (int i = 0; i < fadeSamples; ++i)
    {
        const auto gain = (double) i / fadeSamples;
        mix.left[(size_t) (lengthInSamples - 1 - i)] *= gain;
        mix.right[(size_t) (lengthInSamples - 1 - i)] *= gain;
    }

    // Measured after the fade, so a peak in the faded part counts at its reduced level. One peak
    // for both channels keeps the stereo balance.
    double peak = 0.0;
    for (int i = 0; i < lengthInSamples; ++i)
        peak = std::max ({ peak, std::abs (mix.left[(size_t) i]), std::abs (mix.right[(size_t) i]) });
    // Turns the target level from decibels into a factor, so that the loudest sample lands exactly
    // on it. A silent mix gets 0 instead of a division by zero.
    const auto scale = peak > 0.0 ? std::pow (10.0, peakLevelDb / 20.0) / peak : 0.0;

    juce::AudioBuffer<float> programme (numChannels, lengthInSamples);
    for (int i = 0; i < lengthInSamples; ++i)
    {
        programme.setSample (0, i, (float) (mix.left[(size_t) i] * scale));
        programme.setSample (1, i, (float) (mix.right[(size_t) i] * scale));
    }
    return programme;
}
} // namespace DemoProgramme
