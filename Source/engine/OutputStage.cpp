/*
 * Turns the models' output into the finished block, working in place on the wet buffer and adding
 * a scaled dry copy near the end. Each call of process() takes its filter design and gain targets
 * from the settings it is given, while the filter memories and gain ramps carry over from block to
 * block. The DC blocker shares only the preparation and the reset: it runs through removeDc(),
 * which the caller invokes separately. prepare() has to come first, since it supplies the sample
 * rate for the low-pass design.
 */
#include "engine/OutputStage.h"

#include "engine/FirstOrderFilterDesign.h"
#include "engine/GainStageRamp.h"
#include "engine/ModelLevel.h"

#include <cmath>

namespace
{
// Until the first preparation the low-pass is a valid 20 kHz design at 44.1 kHz.
constexpr double constructionSampleRate = 44100.0; // Hz
constexpr float fixedLowPassHz = 20000.0f;         // until the first block designs from the knob
constexpr float gainFloorDb = -100.0f;             // at or below: silence

// Per-block constants chosen by the recovery (bias) switch.
constexpr float autoGainMakeupBiasOffDb = 5.08126f;
constexpr float autoGainMakeupBiasOnDb = 6.77306f;
constexpr float autoGainDriveThreshold = 0.5f; // drive above this gets the fixed makeup
} // namespace

OutputStage::OutputStage()
{
    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    // Later designs are assigned into the coefficient objects made here, one for each filter.
    lowPassLeft.coefficients = Coefficients::makeFirstOrderLowPass (constructionSampleRate, fixedLowPassHz);
    lowPassRight.coefficients = Coefficients::makeFirstOrderLowPass (constructionSampleRate, fixedLowPassHz);
}

void OutputStage::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    sampleRate = processSpec.sampleRate;

    dcBlocker.prepare (sampleRate, (int) processSpec.numChannels);

    for (auto* gain : { &outputTrimGain, &dryGain, &modelLevelGain, &outputGain })
    {
        gain->prepare (processSpec);
        gain->setRampDurationSeconds (GainStageRamp::seconds);
    }
    // The mix amount on the processed path is never prepared: a new value applies at once.

    reset();
    FirstOrderFilterDesign::assignLowPass (*lowPassLeft.coefficients, sampleRate, fixedLowPassHz);
    FirstOrderFilterDesign::assignLowPass (*lowPassRight.coefficients, sampleRate, fixedLowPassHz);
}

void OutputStage::reset() noexcept
{
    lowPassLeft.reset();
    lowPassRight.reset();
    dcBlocker.reset();
}

void OutputStage::resetDcBlocker() noexcept
{
    dcBlocker.reset();
}

void OutputStage::removeDc (juce::dsp::AudioBlock<float> wet) noexcept
{
    dcBlocker.process (wet);
}

float OutputStage::modelLevelFor (bool bias) noexcept
{
    return (float) (bias ? ModelLevel::doubleRecovery : ModelLevel::singleRecovery);
}

float OutputStage::outputGainDbFor (const BlockSettings& settings) noexcept
{
    if (settings.autoGainButton)
        return settings.outputDb;

    // A drive of exactly 0.5 still takes the inverse below: about -6.02 dB undone, so +6.02 dB. At
    // 0.6 the makeup is the fixed 5.08 or 6.77 dB.
    if (settings.drive > autoGainDriveThreshold)
        return settings.outputDb + (settings.bias ? autoGainMakeupBiasOnDb : autoGainMakeupBiasOffDb);

    // Undo the drive attenuation exactly.
    const float drive = settings.drive;
    // Zero or negative drive has no usable logarithm and takes the floor, which also limits the
    // makeup to +100 dB. A drive of 0.1 gives -20 dB, hence +20 dB.
    const float driveDb = drive > 0.0f ? juce::jmax (20.0f * std::log10 (drive), gainFloorDb) : gainFloorDb;
    return settings.outputDb - driveDb;
}

void OutputStage::process (juce::AudioBuffer<float>& wet, int numChannels, juce::AudioBuffer<float>& dry,
                           const BlockSettings& settings) noexcept
{
    auto wetBlock = juce::dsp::AudioBlock<float> (wet).getSubsetChannelBlock (0, (size_t) numChannels);
    const juce::dsp::ProcessContextReplacing<float> wetContext (wetBlock);

    FirstOrderFilterDesign::assignLowPass (*lowPassLeft.coefficients, sampleRate, settings.lowPassHz);
    FirstOrderFilterDesign::assignLowPass (*lowPassRight.coefficients, sampleRate, settings.lowPassHz);
    FirstOrderFilterDesign::runFirstTwoChannels (lowPassLeft, lowPassRight, wetBlock);

    wetGain.setGainLinear (settings.wetFraction);
    modelLevelGain.setGainLinear (modelLevelFor (settings.bias));
    wetGain.process (wetContext);
    modelLevelGain.process (wetContext);

    // Applied before the sum, so the knob and the drive compensation act on the processed signal
    // and leave the dry share alone.
    outputGain.setGainDecibels (outputGainDbFor (settings));
    outputGain.process (wetContext);

    // The two shares are complementary: a wet fraction of 0.7 leaves 0.3 for the dry copy. The dry
    // buffer is scaled in place, so it no longer holds the plain copy afterwards.
    dryGain.setGainLinear (1.0f - settings.wetFraction);
    juce::dsp::AudioBlock<float> dryBlock (dry);
    dryGain.process (juce::dsp::ProcessContextReplacing<float> (dryBlock));

    // The smaller length and channel count bound the sum, which keeps addFrom inside both buffers.
    const int mixSamples = juce::jmin (wet.getNumSamples(), dry.getNumSamples());
    for (int channel = 0; channel < juce::jmin (numChannels, dry.getNumChannels()); ++channel)
        wet.addFrom (channel, 0, dry, channel, 0, mixSamples);

    // Set after the sum, so the trim scales wet and dry together.
    outputTrimGain.setGainDecibels (settings.outputTrimDb);
    outputTrimGain.process (wetContext);
}
