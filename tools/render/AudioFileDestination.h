#pragma once

#include "RenderOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// Writes audio into a temporary file beside the destination and moves it into place only when
// commit() succeeds, so that a failed or interrupted render leaves no partial file behind and
// never damages a file that was there before.
class AudioFileDestination final
{
public:
    AudioFileDestination (const juce::File& destination, RenderOptions::Format format, int bitsPerSample);
    ~AudioFileDestination(); // removes the temporary file unless committed

    // Opens the temporary file and its writer.
    juce::Result open (double sampleRate, int numChannels);

    juce::Result write (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples);

    // Finishes the file and moves it over the destination.
    juce::Result commit();

    static juce::String describe (RenderOptions::Format format, int bitsPerSample); // "WAV 32-bit float"

private:
    // Float WAV: JUCE's header, completed with what readers expect for float data.
    void writeCompleteFloatHeader();

    juce::File destination;
    RenderOptions::Format format;
    int bitsPerSample;
    std::unique_ptr<juce::TemporaryFile> temporary;
    std::unique_ptr<juce::FileOutputStream> fileStream; // outlives the writer so its status can be checked
    std::unique_ptr<juce::AudioFormatWriter> writer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioFileDestination)
};
