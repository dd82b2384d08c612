/*
 * Takes the block's settings as new targets, then applies input trim, drive and high-pass in
 * place, in that order. prepare must run before process, because the cut-off limit is computed
 * from the stored rate, which starts at 0. The gains act on the whole block, the filters on its
 * first two channels.
 */
#include "engine/InputStage.h"

#include "engine/FirstOrderFilterDesign.h"
#include "engine/GainStageRamp.h"

namespace
{
// Until the first preparation the filter is a valid 20 Hz design at 44.1 kHz.
constexpr double constructionSampleRate = 44100.0; // Hz
constexpr float fixedHighPassHz = 20.0f;           // until the first block designs from the knob
} // namespace

InputStage::InputStage()
{
    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    // Each filter gets its own set, which the later designs overwrite through this pointer.
    highPassLeft.coefficients = Coefficients::makeFirstOrderHighPass (constructionSampleRate, fixedHighPassHz);
    highPassRight.coefficients = Coefficients::makeFirstOrderHighPass (constructionSampleRate, fixedHighPassHz);
}

void InputStage::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    sampleRate = processSpec.sampleRate;

    for (auto* gain : { &inputTrimGain, &driveGain })
    {
        gain->prepare (processSpec);
        gain->setRampDurationSeconds (GainStageRamp::seconds);
    }

    reset();
    FirstOrderFilterDesign::assignHighPass (*highPassLeft.coefficients, sampleRate, fixedHighPassHz);
    FirstOrderFilterDesign::assignHighPass (*highPassRight.coefficients, sampleRate, fixedHighPassHz);
}

void InputStage::reset() noexcept
{
    // Only the filters' memory is cleared here; the gain ramps are left alone.
    highPassLeft.reset();
    highPassRight.reset();
}

void InputStage::process (juce::dsp::AudioBlock<float> block, const BlockSettings& settings) noexcept
{
    driveGain.setGainLinear (settings.drive);
    inputTrimGain.setGainDecibels (settings.inputTrimDb);
    // Unlike the gains, the cut-off does not glide: the new design holds from the block's first
    // sample.
    FirstOrderFilterDesign::assignHighPass (*highPassLeft.coefficients, sampleRate, settings.highPassHz);
    FirstOrderFilterDesign::assignHighPass (*highPassRight.coefficients, sampleRate, settings.highPassHz);

    const juce::dsp::ProcessContextReplacing<float> context (block);
    inputTrimGain.process (context);
    driveGain.process (context);

    FirstOrderFilterDesign::runFirstTwoChannels (highPassLeft, highPassRight, block);
}
