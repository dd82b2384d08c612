#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The figures behind the compression meter: the mean RMS of a block before and after the
// models, and the curve that turns the two into a meter position (1.0 = rest, no compression
// shown; smaller values show more). The position compares the output with the input raised to
// 1.6, so a signal the models leave at its level reads as compressed by the unit's law.
class CompressionMeter final
{
public:
    static constexpr double inputLevelExponent = 1.6;
    static constexpr double fullScaleDb = 42.0;     // level difference that pins the needle at the far end
    static constexpr double floorDb = -100.0;       // lowest level difference considered
    static constexpr float restPosition = 1.0f;

    // Mean of the per-channel RMS values of the first numSamples samples of numChannels channels.
    // A missing channel, an empty block or a buffer flagged as silent counts as 0. Squares are
    // formed in float and summed in double.
    static float blockRms (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;

    // Meter position for one block; exponent shapes the curve (1.8 or 1.0 by the recovery switch).
    static float targetFor (float inputRms, float outputRms, float exponent) noexcept;
};
