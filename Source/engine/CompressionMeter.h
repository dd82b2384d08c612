#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// The figures behind the compression meter: the mean RMS of a block before and after the
// models, and the curve that turns the two into a meter position (1.0 = rest, no compression
// shown; smaller values show more). The position compares the output with the input raised to
// 1.6, so a signal the models leave at its level reads as compressed by the unit's law.
//
// An instance is the meter of one processor: it measures each block before and after the models
// and glides its position toward the block's figure, one step per block, in as many steps as there
// are samples in 2 ms (a ramp counted in blocks, so its duration follows the host's block size).
// The position is read by the editor from the message thread.
class CompressionMeter final
{
public:
    static constexpr double inputLevelExponent = 1.6;
    static constexpr double fullScaleDb = 42.0; // level difference that pins the needle at the far end
    static constexpr double floorDb = -100.0;   // lowest level difference considered
    static constexpr float restPosition = 1.0f;

    // Mean of the per-channel RMS values of the first numSamples samples of numChannels channels.
    // A missing channel, an empty block or a buffer flagged as silent counts as 0. Squares are
    // formed in float and summed in double.
    static float blockRms (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;

    // Meter position for one block; exponent shapes the curve (1.8 or 1.0 by the recovery switch).
    static float targetFor (float inputRms, float outputRms, float exponent) noexcept;

    // The curve's exponent by the recovery switch.
    static float exponentFor (bool bias) noexcept;

    CompressionMeter() = default;

    // Sets the glide for the rate and takes one step toward rest.
    void prepare (double sampleRate) noexcept;

    // Rest: the glide heads for it and the position shows it at once.
    void release() noexcept;

    // One step toward rest (bypassed blocks).
    void stepToRest() noexcept;

    // The level before the models; then, after them, the block's figure and one step toward it.
    void measureInput (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    void measureOutput (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, bool bias) noexcept;

    float getPosition() const noexcept { return position.load(); }
    const std::atomic<float>& getPositionSource() const noexcept { return position; }
    float getTarget() const noexcept { return smoother.getTargetValue(); }

private:
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> smoother;
    std::atomic<float> position { restPosition };
    float inputRms = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompressionMeter)
};
