/*
 * Keeps the last delaySamples samples of each channel in a ring, read and overwritten from one
 * shared position. process and write walk it through the same loop, so they can alternate between
 * blocks without a break in the history.
 */
#include "engine/LatencyDelayLine.h"

void LatencyDelayLine::prepare (int numChannels, int newDelaySamples)
{
    delaySamples = juce::jmax (0, newDelaySamples);
    history.setSize (juce::jmax (0, numChannels), juce::jmax (1, delaySamples));
    reset();
}

void LatencyDelayLine::reset() noexcept
{
    history.clear();
    position = 0;
}

void LatencyDelayLine::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    run<true> (channels, numChannels, numSamples);
}

void LatencyDelayLine::write (const float* const* channels, int numChannels, int numSamples) noexcept
{
    // run<false> only reads the samples.
    run<false> (const_cast<float* const*> (channels), numChannels, numSamples);
}

template <bool replaceSamples>
void LatencyDelayLine::run (float* const* channels, int numChannels, int numSamples) noexcept
{
    // A zero delay must stop here, as the modulo at the end would divide by it.
    if (delaySamples == 0 || numSamples <= 0)
        return;

    const int channelsToRun = juce::jmin (numChannels, history.getNumChannels());
    for (int channel = 0; channel < channelsToRun; ++channel)
    {
        auto* ring = history.getWritePointer (channel);
        auto* samples = channels[channel];
        int slot = position;

        for (int i = 0; i < numSamples; ++i)
        {
            // The slot holds the sample written delaySamples steps ago, so it is read before being
            // overwritten.
            const float delayed = ring[slot];
            ring[slot] = samples[i];
            if constexpr (replaceSamples)
                samples[i] = delayed;
            if (++slot == delaySamples)
                slot = 0;
        }
    }

    // Delay 3, position 2 and 5 samples give 7 % 3 = 1, the slot where each channel's loop
    // stopped. The sum is widened so that it cannot overflow.
    position = (int) (((long long) position + numSamples) % delaySamples);
}
