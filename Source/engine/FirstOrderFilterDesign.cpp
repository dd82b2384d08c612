#include "engine/FirstOrderFilterDesign.h"

float FirstOrderFilterDesign::limitCutoff (double sampleRate, float cutoffHz) noexcept
{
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
    coefficients = juce::dsp::IIR::ArrayCoefficients<float>::makeFirstOrderLowPass (
        sampleRate, limitCutoff (sampleRate, cutoffHz));
}
