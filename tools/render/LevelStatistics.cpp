/*
 * Gathers peak and energy in a running total, so a signal can be added in pieces of different
 * sizes and asked for its levels at the end.
 */
#include "LevelStatistics.h"

#include <cmath>
#include <limits>

void LevelStatistics::add (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel, startSample);
        for (int i = 0; i < numSamples; ++i)
        {
            const auto sample = samples[i];
            // One NaN would turn the sum of squares into NaN for good, so such samples are only
            // counted.
            if (! std::isfinite (sample))
            {
                ++nonFiniteSamples;
                continue;
            }
            peakLevel = std::max (peakLevel, std::abs (sample));
            sumOfSquares += (double) sample * (double) sample;
        }
    }
    sampleCount += (juce::int64) numSamples * buffer.getNumChannels();
}

double LevelStatistics::rms() const noexcept
{
    return sampleCount > 0 ? std::sqrt (sumOfSquares / (double) sampleCount) : 0.0;
}

double LevelStatistics::toDecibels (double linear)
{
    // Silence has no logarithm and maps to minus infinity; 0.5 gives about -6.02.
    return linear > 0.0 ? 20.0 * std::log10 (linear) : -std::numeric_limits<double>::infinity();
}

juce::String LevelStatistics::toText (double decibels)
{
    if (! std::isfinite (decibels))
        return "-inf dBFS";
    return juce::String (decibels, 2) + " dBFS";
}
