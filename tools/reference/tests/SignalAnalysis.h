#pragma once

#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

namespace velmora::reference::test
{
constexpr double pi = 3.14159265358979323846;

inline double dbToGain (double db)
{
    return std::pow (10.0, db / 20.0);
}

inline double gainToDb (double gain)
{
    return 20.0 * std::log10 (gain);
}

inline std::vector<double> sine (double rate, double hz, double amplitude, size_t numSamples)
{
    std::vector<double> x (numSamples);

    for (size_t n = 0; n < numSamples; ++n)
        x[n] = amplitude * std::sin (2.0 * pi * hz * double (n) / rate);

    return x;
}

// Amplitude and phase (radians, relative to a sine starting at sample 0) of one tone, by
// correlation over a window holding a whole number of its cycles (exact for other tones with
// whole cycles in the window too).
struct Tone
{
    double amplitude = 0.0;
    double phase = 0.0;
};

inline Tone measureTone (const std::vector<double>& y, double rate, double hz, size_t start, size_t length)
{
    double s = 0.0, c = 0.0;

    for (size_t n = start; n < start + length; ++n)
    {
        const double w = 2.0 * pi * hz * double (n) / rate;
        s += y[n] * std::sin (w);
        c += y[n] * std::cos (w);
    }

    s *= 2.0 / double (length);
    c *= 2.0 / double (length);
    return { std::hypot (s, c), std::atan2 (c, s) };
}

// Amplitude of one tone under a Blackman window: far less leakage from other components and
// from slow level changes, for measuring components a hundred dB and more below the rest.
inline double measureToneWindowed (const std::vector<double>& y, double rate, double hz, size_t start, size_t length)
{
    double s = 0.0, c = 0.0, weights = 0.0;

    for (size_t i = 0; i < length; ++i)
    {
        const double r = 2.0 * pi * double (i) / double (length - 1);
        const double w = 0.42 - 0.5 * std::cos (r) + 0.08 * std::cos (2.0 * r);
        const double phase = 2.0 * pi * hz * double (start + i) / rate;
        s += w * y[start + i] * std::sin (phase);
        c += w * y[start + i] * std::cos (phase);
        weights += w;
    }

    return 2.0 * std::hypot (s, c) / weights;
}

// Difference of two angles folded into -pi..pi.
inline double angleDifference (double a, double b)
{
    double d = std::fmod (a - b, 2.0 * pi);

    if (d > pi)
        d -= 2.0 * pi;
    if (d < -pi)
        d += 2.0 * pi;

    return d;
}

// Band-limits a signal sampled at sourceRate with a continuous-time low-pass (Kaiser-windowed
// sinc, flat to passHz, stopped from stopHz) and evaluates it at the instants n / outputRate,
// n = first .. first + count - 1: the same filter whatever the source rate, so renders at two
// rates can be compared sample by sample.
inline std::vector<double> bandLimitAt (const std::vector<double>& y, std::int64_t sourceRate, std::int64_t outputRate,
                                        double passHz, double stopHz, std::int64_t first, std::int64_t count)
{
    constexpr double attenuationDb = 90.0;
    const double beta = 0.1102 * (attenuationDb - 8.7);
    const double cutoff = 0.5 * (passHz + stopHz);
    const double halfSpan = 0.5 * (attenuationDb - 7.95) / (2.285 * 2.0 * pi * (stopHz - passHz)); // seconds

    auto besselI0 = [] (double x)
    {
        double term = 1.0, sum = 1.0;
        for (int k = 1; k < 200 && term > sum * 1.0e-17; ++k)
        {
            term *= 0.25 * x * x / (double (k) * double (k));
            sum += term;
        }
        return sum;
    };

    auto kernel = [&] (double t) // impulse response times the source sample period
    {
        if (std::abs (t) >= halfSpan)
            return 0.0;
        const double r = t / halfSpan;
        const double sinc = t == 0.0 ? 2.0 * cutoff : std::sin (2.0 * pi * cutoff * t) / (pi * t);
        return sinc * besselI0 (beta * std::sqrt (1.0 - r * r)) / besselI0 (beta) / double (sourceRate);
    };

    // Output instants repeat their position between source samples every `period` outputs.
    const std::int64_t period = outputRate / std::gcd (sourceRate, outputRate);
    const auto reach = std::int64_t (std::ceil (halfSpan * double (sourceRate))) + 1;
    std::vector<std::vector<double>> phases (static_cast<size_t> (period));

    std::vector<double> out (static_cast<size_t> (count), 0.0);

    for (std::int64_t i = 0; i < count; ++i)
    {
        const std::int64_t n = first + i;
        const std::int64_t centre = (n * sourceRate) / outputRate; // source sample at or before the instant
        auto& taps = phases[size_t (n % period)];

        if (taps.empty())
        {
            const double offset = double (n * sourceRate - centre * outputRate) / double (outputRate * sourceRate);
            for (std::int64_t m = -reach; m <= reach; ++m)
                taps.push_back (kernel (offset - double (m) / double (sourceRate)));
        }

        double sum = 0.0;
        for (std::int64_t m = -reach; m <= reach; ++m)
        {
            const std::int64_t index = centre + m;
            if (index >= 0 && index < std::int64_t (y.size()))
                sum += y[size_t (index)] * taps[size_t (m + reach)];
        }
        out[size_t (i)] = sum;
    }

    return out;
}
} // namespace velmora::reference::test
