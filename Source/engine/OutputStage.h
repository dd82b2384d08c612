#pragma once

#include "engine/BlockSettings.h"
#include "engine/DcBlocker.h"

#include <juce_dsp/juce_dsp.h>

// The tail of the chain. First the DC blocker after the models (a 10 Hz second-order high-pass on
// every channel); then, after the meter and the switch sequence have seen the block, the
// first-order low-pass of the first two channels, the mix amount, the model-dependent level, the
// output gain with its automatic compensation, the dry copy's share of the mix, the sum and the
// output trim.
class OutputStage final
{
public:
    OutputStage();

    void prepare (const juce::dsp::ProcessSpec& processSpec);

    // Clears the low-pass and DC-blocker memories.
    void reset() noexcept;
    void resetDcBlocker() noexcept;

    void removeDc (juce::dsp::AudioBlock<float> wet) noexcept;

    // Finishes the processed signal in the first numChannels channels of wet and mixes the dry copy in.
    void process (juce::AudioBuffer<float>& wet, int numChannels, juce::AudioBuffer<float>& dry,
                  const BlockSettings& settings) noexcept;

    // The output gain in dB: the knob alone with the auto-gain button on, otherwise the knob plus
    // the compensation for the drive (its attenuation undone up to a drive of 0.5, a fixed makeup by
    // the recovery switch above it).
    static float outputGainDbFor (const BlockSettings& settings) noexcept;

    // The processed signal's level after the models, by the recovery switch (linear).
    static float modelLevelFor (bool bias) noexcept;

private:
    DcBlocker dcBlocker;
    juce::dsp::IIR::Filter<float> lowPassLeft, lowPassRight;
    juce::dsp::Gain<float> outputTrimGain, dryGain, wetGain, modelLevelGain, outputGain;
    double sampleRate = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OutputStage)
};
