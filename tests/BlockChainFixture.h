#pragma once

#include "ProcessorFixture.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <functional>
#include <vector>

// Signals and drivers for tests that run the processor's block chain.
namespace BlockChainFixture
{
inline bool useLayout (RovozirezAudioProcessor& processor, const juce::AudioChannelSet& set)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return processor.setBusesLayout (layout);
}

// A deterministic programme with some of music's traits: a few partials whose levels move,
// a little noise, channels that differ. Sample index counts from the start of the programme.
inline float programmeSample (int channel, long long index, double sampleRate, float level = 0.3f)
{
    const double t = (double) index / sampleRate;
    const double swell = 0.6 + 0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 1.3 * t);
    double value = 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t + channel)
                   + 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * t)
                   + 0.15 * std::sin (2.0 * juce::MathConstants<double>::pi * 2637.0 * t + 0.5 * channel);
    // Cheap deterministic noise.
    auto hash = (unsigned long long) (index * 2654435761ULL + (unsigned long long) channel * 40503ULL);
    hash ^= hash >> 13;
    hash *= 0x5bd1e995ULL;
    hash ^= hash >> 15;
    const double noise = ((double) (hash & 0xffff) / 32768.0 - 1.0) * 0.05;
    return (float) (level * swell * (value + noise));
}

inline void fillProgramme (juce::AudioBuffer<float>& buffer, long long start, double sampleRate, float level = 0.3f)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (channel, i, programmeSample (channel, start + i, sampleRate, level));
}

// Feeds the programme block by block and collects what comes out, channel by channel.
struct Runner
{
    RovozirezAudioProcessor& processor;
    double sampleRate;
    int numChannels;
    long long position = 0;
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> block (int numSamples, float level = 0.3f)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        fillProgramme (buffer, position, sampleRate, level);
        processor.processBlock (buffer, midi);
        position += numSamples;
        return buffer;
    }

    void run (int numBlocks, int blockSize)
    {
        for (int b = 0; b < numBlocks; ++b)
            block (blockSize);
    }
};

inline double rms (const float* samples, int numSamples)
{
    double sum = 0.0;
    for (int i = 0; i < numSamples; ++i)
        sum += (double) samples[i] * samples[i];
    return numSamples > 0 ? std::sqrt (sum / numSamples) : 0.0;
}

inline bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (channel, i) != b.getSample (channel, i))
                return false;
    return true;
}

} // namespace BlockChainFixture
