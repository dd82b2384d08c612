#pragma once

#include "engine/BlockSettings.h"

#include <juce_dsp/juce_dsp.h>

// The head of the processed path: input trim, drive, and the first-order high-pass of the first
// two channels. Trim and drive glide to their targets over half a second.
class InputStage final
{
public:
    InputStage();

    void prepare (const juce::dsp::ProcessSpec& processSpec);
    void reset() noexcept;

    void process (juce::dsp::AudioBlock<float> block, const BlockSettings& settings) noexcept;

private:
    juce::dsp::Gain<float> driveGain, inputTrimGain;
    juce::dsp::IIR::Filter<float> highPassLeft, highPassRight;
    double sampleRate = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InputStage)
};
