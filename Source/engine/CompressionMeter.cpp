#include "engine/CompressionMeter.h"

#include <cmath>

namespace
{
// The needle takes one step per block and reaches a new figure in this many steps per Hz of the
// sample rate (96 blocks at 48 kHz). The ramp is counted in blocks, not in time: how fast the
// needle moves depends on the host's block size.
constexpr double rampStepsPerHz = 0.002; // blocks per Hz
constexpr float exponentBiasOff = 1.8f;
constexpr float exponentBiasOn = 1.0f;
} // namespace

float CompressionMeter::blockRms (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    float total = 0.0f;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        float channelRms = 0.0f;

        if (numSamples > 0 && channel < buffer.getNumChannels() && ! buffer.hasBeenCleared())
        {
            const auto* samples = buffer.getReadPointer (channel);
            double sum = 0.0;
            for (int i = 0; i < numSamples; ++i)
                sum += (double) (samples[i] * samples[i]);
            channelRms = (float) std::sqrt (sum / numSamples);
        }

        total += channelRms;
    }

    // With no channels this is 0 / 0: not a number, which targetFor reads as rest.
    return total / (float) numChannels;
}

float CompressionMeter::targetFor (float inputRms, float outputRms, float exponent) noexcept
{
    double levelDifferenceDb = 0.0;

    if (inputRms != 0.0f)
    {
        const double ratio = (double) outputRms / std::pow ((double) inputRms, inputLevelExponent);
        levelDifferenceDb = ratio > 0.0 ? std::fmax (20.0 * std::log10 (ratio), floorDb) : floorDb;
    }

    if (! (levelDifferenceDb > 0.0))
        return restPosition;

    const auto position = (float) std::pow (levelDifferenceDb / fullScaleDb, (double) exponent);
    return std::fmin (position, 1.0f);
}

float CompressionMeter::exponentFor (bool bias) noexcept
{
    return bias ? exponentBiasOn : exponentBiasOff;
}

void CompressionMeter::prepare (double sampleRate) noexcept
{
    smoother.reset ((int) std::floor (rampStepsPerHz * sampleRate));
    stepToRest();
}

void CompressionMeter::release() noexcept
{
    smoother.setTargetValue (restPosition);
    position = restPosition;
}

void CompressionMeter::stepToRest() noexcept
{
    smoother.setTargetValue (restPosition);
    position = smoother.getNextValue();
}

void CompressionMeter::measureInput (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    inputRms = blockRms (buffer, numChannels, numSamples);
}

void CompressionMeter::measureOutput (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples,
                                      bool bias) noexcept
{
    const float outputRms = blockRms (buffer, numChannels, numSamples);
    smoother.setTargetValue (targetFor (inputRms, outputRms, exponentFor (bias)));
    position = smoother.getNextValue();
}
