#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// Serves an in-memory buffer through the reader interface, so that a synthesised programme and
// a file on disk take the same road through the renderer.
class AudioBufferReader final : public juce::AudioFormatReader
{
public:
    AudioBufferReader (juce::AudioBuffer<float> source, double sampleRateHz);

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    juce::AudioBuffer<float> buffer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioBufferReader)
};
