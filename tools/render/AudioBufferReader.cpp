/*
 * Copies samples from a buffer it owns into the caller's channels, with silence wherever the
 * source has no data.
 */
#include "AudioBufferReader.h"

AudioBufferReader::AudioBufferReader (juce::AudioBuffer<float> source, double sampleRateHz)
    : juce::AudioFormatReader (nullptr, "In-memory audio"), buffer (std::move (source))
{
    sampleRate = sampleRateHz;
    bitsPerSample = 32;
    lengthInSamples = buffer.getNumSamples();
    numChannels = (unsigned int) buffer.getNumChannels();
    // readSamples depends on this flag: it makes callers treat the int pointers as float storage.
    usesFloatingPointData = true;
}

bool AudioBufferReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                     juce::int64 startSampleInFile, int numSamples)
{
    // Where the request runs past the end, this zeroes the destination and shortens numSamples,
    // which is taken by reference: 80 samples from position 50 of 100 leave 50 to copy.
    clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                       numSamples, lengthInSamples);

    for (int channel = 0; channel < numDestChannels; ++channel)
    {
        if (destChannels[channel] == nullptr)
            continue;

        // With floating-point data the destination pointers hold floats.
        auto* destination = reinterpret_cast<float*> (destChannels[channel]) + startOffsetInDestBuffer;
        // A start at or beyond the end leaves zero or a negative count, and the silence is already
        // in place.
        if (numSamples <= 0)
            continue;
        if (channel < buffer.getNumChannels())
            juce::FloatVectorOperations::copy (destination, buffer.getReadPointer (channel, (int) startSampleInFile),
                                               numSamples);
        else
            juce::FloatVectorOperations::clear (destination, numSamples);
    }
    return true;
}
