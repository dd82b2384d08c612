/*
 * Limits a cut-off for the rate, writes the matching coefficients into a set the caller owns, and
 * runs two filters over a block. The assign methods change only coefficients; the filters' own
 * state carries on in runFirstTwoChannels from one block to the next.
 */
#include "engine/FirstOrderFilterDesign.h"

float FirstOrderFilterDesign::limitCutoff (double sampleRate, float cutoffHz) noexcept
{
    // At 32 kHz the limit is 15680 Hz, so a 20 kHz cut-off is lowered to it; at 44.1 kHz it is
    // 21609 Hz and 20 kHz passes unchanged.
    const auto highest = (float) (sampleRate * highestCutoffFraction);
    return cutoffHz < highest ? cutoffHz : highest;
}

// Assigning from the framework's coefficient arrays reuses the set's storage (it always holds
// room for eight values), so these never allocate.
void FirstOrderFilterDesign::assignHighPass (Coefficients& coefficients, double sampleRate, float cutoffHz) noexcept
{
    coefficients = juce::dsp::IIR::ArrayCoefficients<float>::makeFirstOrderHighPass (
        sampleRate, limitCutoff (sampleRate, cutoffHz));
}

void FirstOrderFilterDesign::assignLowPass (Coefficients& coefficients, double sampleRate, float cutoffHz) noexcept
{
    coefficients = juce::dsp::IIR::ArrayCoefficients<float>::makeFirstOrderLowPass (sampleRate,
                                                                                    limitCutoff (sampleRate, cutoffHz));
}

void FirstOrderFilterDesign::runFirstTwoChannels (juce::dsp::IIR::Filter<float>& channel0Filter,
                                                  juce::dsp::IIR::Filter<float>& channel1Filter,
                                                  const juce::dsp::AudioBlock<float>& block) noexcept
{
    const auto numSamples = block.getNumSamples();
    const auto run = [numSamples] (juce::dsp::IIR::Filter<float>& filter, float* samples)
    {
        for (size_t i = 0; i < numSamples; ++i)
            samples[i] = filter.processSample (samples[i]);
    };

    // Leaves before channel 0 is looked up, which a block without channels does not have.
    if (numSamples == 0 || block.getNumChannels() == 0)
        return;

    run (channel0Filter, block.getChannelPointer (0));
    if (block.getNumChannels() >= 2)
        run (channel1Filter, block.getChannelPointer (1));
}
