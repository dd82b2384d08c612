/*
 * Provides a temporary folder, a repeatable signal, and WAV writing and reading for checking a
 * render from end to end. A test builds a buffer with testSignal, stores it with writeAudioFile at
 * a path from ScratchFolder, and loads the rendered file with readAudioFile. Problems with a file
 * come back as a false result or an unset loaded flag, so the caller must check them. A
 * ScratchFolder has to outlive the use of its paths, because its destructor deletes the folder
 * with its contents.
 */
#pragma once

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdint>
#include <memory>

// Files and signals shared by the renderer's tests.
namespace RenderTestHelpers
{
// A fresh folder per test, removed afterwards.
class ScratchFolder
{
public:
    ScratchFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("velmora-render-scratch-" + juce::Uuid().toString()))
    {
        // The random part of the name keeps test processes that run at the same time out of each
        // other's folders.
        folder.createDirectory();
    }
    ~ScratchFolder() { folder.deleteRecursively(); }

    // Only forms the path and creates nothing, so a test can also name a file that must not exist,
    // even one inside a missing subfolder.
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    // Every entry, hidden ones included: a leftover temporary file shows up here.
    juce::StringArray entries() const
    {
        juce::StringArray names;
        for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (entry.getFileName());
        // The file system promises no order, so the names are sorted to let two lists be compared
        // directly.
        names.sort (false);
        return names;
    }

    juce::File folder;
};

// A few hundred milliseconds of a chord of sines with an envelope and a little deterministic noise;
// the channels differ so that a swapped or duplicated channel shows.
inline juce::AudioBuffer<float> testSignal (int numChannels, int numSamples, double sampleRate)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    // The fixed seed makes each call with the same arguments give the same samples. The state runs
    // on from one channel to the next, so their noise differs as well.
    std::uint32_t noise = 12345u;
    for (int channel = 0; channel < numChannels; ++channel)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            noise = noise * 1664525u + 1013904223u;
            const auto t = i / sampleRate;
            // Rises linearly over the first 50 ms, where t * 20 reaches 1, while the exponential
            // decays from the start; at 50 ms the product is about 0.90.
            const auto envelope = std::min (1.0, t * 20.0) * std::exp (-t * 2.0);
            // Channel 0 gets 220 Hz and channel 1 gets 330 Hz; the second sine is common to both.
            const auto tone = 0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 + 110.0 * channel) * t)
                              + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 1375.0 * t);
            // The upper 24 bits divided by 2^23, less 1, give a value from -1 to just under 1.
            // With the tone at most 0.6 and the noise at most 0.02, the sum stays below full scale
            // and does not clip in an integer file.
            const auto hiss = 0.02 * ((double) (noise >> 8) / 8388608.0 - 1.0);
            buffer.setSample (channel, i, (float) (envelope * tone + hiss));
        }
    }
    return buffer;
}

inline bool writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate,
                            int bitsPerSample = 32)
{
    // FileOutputStream opens an existing file at its end, so old content would otherwise stay in
    // front of the new data.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), bitsPerSample, {}, 0));
    if (writer == nullptr)
        return false;
    // A created writer owns the stream and deletes it, so the unique_ptr must let go here.
    // Releasing before the null check would leak the stream when no writer is made.
    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

struct LoadedAudio
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    // Describes the samples as stored in the file; the buffer holds floats whatever the format.
    bool usesFloat = false;
    bool loaded = false;
};

inline LoadedAudio readAudioFile (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    LoadedAudio audio;
    if (reader == nullptr)
        return audio;

    audio.buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    // The buffer is sized first because read fills existing channels. A failed read leaves loaded
    // false although the format fields are still filled in.
    audio.loaded = reader->read (&audio.buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    audio.sampleRate = reader->sampleRate;
    audio.bitsPerSample = (int) reader->bitsPerSample;
    audio.usesFloat = reader->usesFloatingPointData;
    return audio;
}

// Compares samples exactly, without tolerance, and reports the first mismatch. A negative
// numSamples means the whole buffers, which must then be equally long. A caller that passes
// offsets must also pass a count that keeps both ranges inside their buffers: with 100 samples and
// an offset of 10, at most 90.
inline ::testing::AssertionResult buffersEqual (const juce::AudioBuffer<float>& expected,
                                                const juce::AudioBuffer<float>& actual, int expectedOffset = 0,
                                                int actualOffset = 0, int numSamples = -1)
{
    if (expected.getNumChannels() != actual.getNumChannels())
        return ::testing::AssertionFailure()
               << "channels " << expected.getNumChannels() << " vs " << actual.getNumChannels();
    if (numSamples < 0)
    {
        if (expected.getNumSamples() != actual.getNumSamples())
            return ::testing::AssertionFailure()
                   << "lengths " << expected.getNumSamples() << " vs " << actual.getNumSamples();
        numSamples = expected.getNumSamples();
    }

    for (int channel = 0; channel < expected.getNumChannels(); ++channel)
        for (int i = 0; i < numSamples; ++i)
            if (expected.getSample (channel, expectedOffset + i) != actual.getSample (channel, actualOffset + i))
                return ::testing::AssertionFailure() << "channel " << channel << " sample " << i << ": "
                                                     << expected.getSample (channel, expectedOffset + i) << " vs "
                                                     << actual.getSample (channel, actualOffset + i);
    return ::testing::AssertionSuccess();
}
} // namespace RenderTestHelpers
