/*
 * Turns the sample rate into one set of biquad coefficients and runs it over each channel with
 * that channel's own two state values. prepare must come first: until then there are no states, so
 * process changes nothing, and the rate that getMagnitudeForFrequency divides by is 0.
 */
#include "engine/DcBlocker.h"

#include <cmath>
#include <complex>

void DcBlocker::prepare (double newSampleRate, int numChannels)
{
    sampleRate = newSampleRate;

    // The bilinear Butterworth design, as the framework's second-order high-pass, in double.
    const double n = std::tan (juce::MathConstants<double>::pi * cutoffHz / sampleRate);
    const double nSquared = n * n;
    const double c = 1.0 / (1.0 + juce::MathConstants<double>::sqrt2 * n + nSquared);
    // The three sum to zero (c - 2c + c), so a constant input settles to no output.
    b0 = c;
    b1 = -2.0 * c;
    b2 = c;
    a1 = 2.0 * c * (nSquared - 1.0);
    a2 = c * (1.0 - juce::MathConstants<double>::sqrt2 * n + nSquared);

    states.assign ((size_t) juce::jmax (0, numChannels), { 0.0, 0.0 });
}

void DcBlocker::reset() noexcept
{
    for (auto& state : states)
        state = { 0.0, 0.0 };
}

void DcBlocker::process (juce::dsp::AudioBlock<float> block) noexcept
{
    const auto numChannels = juce::jmin (block.getNumChannels(), states.size());
    const auto numSamples = block.getNumSamples();

    for (size_t channel = 0; channel < numChannels; ++channel)
    {
        auto* samples = block.getChannelPointer (channel);
        auto [s1, s2] = states[channel];

        for (size_t i = 0; i < numSamples; ++i)
        {
            const double x = samples[i];
            const double y = b0 * x + s1;
            // s1 takes the old s2, so it must be updated before s2 is overwritten.
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            samples[i] = (float) y;
        }

        // The binding above is a copy; without this the next block would start from stale state.
        states[channel] = { s1, s2 };
    }
}

double DcBlocker::getMagnitudeForFrequency (double frequencyHz) const noexcept
{
    const auto z = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * frequencyHz / sampleRate); // z^-1
    const auto numerator = b0 + z * (b1 + z * b2);
    const auto denominator = 1.0 + z * (a1 + z * a2);
    return std::abs (numerator / denominator);
}
