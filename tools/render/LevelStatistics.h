#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Peak and RMS of a signal over all its channels, gathered block by block.
class LevelStatistics final
{
public:
    void add (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples);

    float peak() const noexcept { return peakLevel; } // linear, full scale = 1
    double rms() const noexcept;                      // linear, over every sample of every channel
    bool hasNonFinite() const noexcept { return nonFiniteSamples > 0; }

    // dBFS with a full-scale square wave at 0 dB (a full-scale sine has an RMS of -3.01 dBFS).
    static double toDecibels (double linear);
    static juce::String toText (double decibels); // "-6.02 dBFS", "-inf dBFS"

private:
    float peakLevel = 0.0f;
    double sumOfSquares = 0.0;
    juce::int64 sampleCount = 0;
    juce::int64 nonFiniteSamples = 0;
};
