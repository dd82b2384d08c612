#pragma once

#include "LevelStatistics.h"

#include <juce_core/juce_core.h>

// What one render did, for the closing report and for tests.
struct RenderSummary
{
    juce::String source;      // the input file, or the demo programme
    juce::String destination; // the output file
    juce::String outputFormat;
    juce::String processing;             // what ran over the audio
    juce::StringArray changedParameters; // "ID=value" for every parameter away from its default

    double sampleRate = 0.0; // Hz
    int numChannels = 0;
    juce::int64 lengthInSamples = 0; // of the input, and of the output
    int blockSize = 0;
    bool ranProcessor = false; // false for a model alone or the dry demo: no latency is reported
    int latencySamples = 0;    // as the processor reported it after preparation
    bool latencyCompensated = false;
    juce::int64 prerollSamples = 0; // silence run through the processor before the input, not written
    double renderSeconds = 0.0;     // wall-clock time of reading, processing and writing

    LevelStatistics inputLevel;
    LevelStatistics outputLevel;
    juce::StringArray warnings;

    double realTimeFactor() const;
    juce::String toText() const;
};
