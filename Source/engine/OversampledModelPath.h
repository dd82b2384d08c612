#pragma once

#include "engine/LatencyDelayLine.h"
#include "engine/ModelPairSwitcher.h"

#include <juce_dsp/juce_dsp.h>

#include <memory>

// Where the models run. In the oversampled mode (ultra off) the processed block goes up through
// one oversampler, through the models at about 176.4 or 192 kHz and back down; the dry copy makes
// the same round trip through an identical oversampler, so both paths carry the same delay and
// band limiting. At 176.4 and 192 kHz the factor is 1 and both round trips are skipped. In the
// host-rate mode (ultra on) the models run on the block as it is and whole-sample delay lines hold
// both paths back by the oversampler's latency, the figure reported to the host in either mode.
class OversampledModelPath final
{
public:
    OversampledModelPath() = default;

    // Builds the oversamplers for the rate's factor (an unlisted rate keeps the previous one) and
    // sizes the delay lines. Allocates.
    void prepare (double sampleRate, int numChannels, int maximumBlockSize);

    // Clears the oversamplers' and the delay lines' memories.
    void reset() noexcept;

    int getLatencySamples() const noexcept { return latencySamples; }
    int getOversamplingFactor() const noexcept { return 1 << oversamplingOrder; }

    // Runs the models over the processed block in place and gives the dry copy the same delay.
    void process (juce::dsp::AudioBlock<float> wet, juce::dsp::AudioBlock<float> dry, bool ultra,
                  ModelPairSwitcher& models, float drive) noexcept;

private:
    static void runModels (const juce::dsp::AudioBlock<float>& block, ModelPairSwitcher& models, float drive) noexcept;

    int oversamplingOrder = 1; // base-2 logarithm of the factor; kept at an unlisted rate
    int latencySamples = 0;
    std::unique_ptr<juce::dsp::Oversampling<float>> wetOversampler;
    std::unique_ptr<juce::dsp::Oversampling<float>> dryOversampler;
    LatencyDelayLine wetLatencyDelay, dryLatencyDelay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OversampledModelPath)
};
