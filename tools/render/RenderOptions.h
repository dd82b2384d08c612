#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// Everything one run of the renderer needs, as read from the command line.
struct RenderOptions
{
    enum class Mode
    {
        help,      // print the usage text
        file,      // IN through the processor into OUT
        demo,      // the built-in programme through the processor into OUT
        demoDry,   // the built-in programme, unprocessed, into OUT
        modelSlot, // IN through one model slot's left instance alone into OUT
    };

    enum class Format
    {
        wav,
        aiff,
        flac,
    };

    enum class Latency
    {
        raw,         // the processor's output as it comes, delay included
        compensated, // the reported latency trimmed from the start, the tail flushed
    };

    // A raw (unnormalised) parameter value, already checked against the parameter's range.
    struct Setting
    {
        juce::String id;
        float value = 0.0f;
    };

    static constexpr int defaultBlockSize = 512;        // samples
    static constexpr int maximumBlockSize = 65536;      // samples; far beyond any host's block
    static constexpr int defaultWavBits = 32;           // 32-bit float
    static constexpr int defaultIntegerFormatBits = 24; // AIFF and FLAC hold integers only

    Mode mode = Mode::file;
    juce::File input;
    juce::File output;
    juce::File preset;             // none when it is the default File
    std::vector<Setting> settings; // applied in order, after the preset
    int blockSize = defaultBlockSize;
    Format format = Format::wav;
    int bitsPerSample = defaultWavBits;
    Latency latency = Latency::compensated;
    bool preroll = true; // settle the fresh instance on silence before the input starts
    int modelSlot = -1;
};
