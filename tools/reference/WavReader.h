#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace velmora::reference
{
// Streams the samples of a RIFF/WAVE file: 8/16/24/32-bit integer PCM or 32/64-bit float,
// plain or extensible format, any channel count.
class WavReader final
{
public:
    // False with a reason in error when the file cannot be read as such a WAV file.
    bool open (const std::string& path, std::string& error);

    // Reads up to maxFrames interleaved frames scaled to +-1; returns the frames read
    // (fewer only at the end of the data or on a read failure, see failed()).
    size_t read (double* interleaved, size_t maxFrames);

    int getNumChannels() const noexcept { return numChannels; }
    std::uint32_t getSampleRate() const noexcept { return sampleRate; }
    std::uint64_t getNumFrames() const noexcept { return numFrames; }
    int getBitsPerSample() const noexcept { return bitsPerSample; }
    bool isFloat() const noexcept { return floatingPoint; }
    bool failed() const noexcept { return readFailed; }

private:
    std::ifstream stream;
    int numChannels = 0;
    std::uint32_t sampleRate = 0;
    int bitsPerSample = 0;
    bool floatingPoint = false;
    std::uint64_t numFrames = 0;
    std::uint64_t framesLeft = 0;
    bool readFailed = false;
    std::vector<unsigned char> buffer;
};
} // namespace velmora::reference
