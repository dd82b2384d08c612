/*
 * Turns a countdown step into a gain ramp for one block and decides which outside requests may
 * replace that step; it keeps no state, so the countdown itself belongs to the caller.
 */
#include "engine/SwitchSequence.h"

namespace
{
constexpr int blocksPerFade = 4;
constexpr int lastFadeOutStep = SwitchSequence::swapStep + 1; // 9: ramp down to silence
constexpr int firstSilentStep = SwitchSequence::swapStep;     // 8
constexpr int lastSilentStep = blocksPerFade + 1;             // 5
} // namespace

SwitchSequence::Envelope SwitchSequence::envelopeFor (int step) noexcept
{
    const auto quarters = [] (int count) { return (float) count / (float) blocksPerFade; };

    // Step 12 ramps from 1 to 0.75 and step 9 from 0.25 to 0; each block starts at the gain where
    // the one before ended.
    if (step >= lastFadeOutStep && step <= selectionStart)
        return { quarters (step - swapStep), quarters (step - lastFadeOutStep) };

    if (step >= lastSilentStep && step <= firstSilentStep)
        return { 0.0f, 0.0f };

    // Step 4 ramps from 0 to 0.25 and step 1 from 0.75 to 1, so a dip entering at step 3 starts at
    // 0.25.
    if (step >= 1 && step <= blocksPerFade)
        return { quarters (blocksPerFade - step), quarters (blocksPerFade + 1 - step) };

    return { 1.0f, 1.0f };
}

void SwitchSequence::apply (int step, float* const* channels, int numChannels, int numSamples) noexcept
{
    if (step < 1 || step > selectionStart || numSamples <= 0)
        return;

    const auto envelope = envelopeFor (step);
    const float span = envelope.end - envelope.start;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* samples = channels[channel];

        if (span == 0.0f && envelope.start == 0.0f)
        {
            for (int k = 0; k < numSamples; ++k)
                samples[k] = 0.0f;
            continue;
        }

        for (int k = 0; k < numSamples; ++k)
            samples[k] *= envelope.start + (float) k * span / (float) numSamples;
    }
}

int SwitchSequence::acceptRequest (int currentStep, int requestedStep) noexcept
{
    if (currentStep >= swapStep)
        return currentStep;

    // A request of 0 passes and makes the sequence idle at once.
    if (requestedStep < 0 || requestedStep >= swapStep)
        return currentStep;

    return requestedStep;
}
