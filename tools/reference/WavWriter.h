#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace velmora::reference
{
// Writes a 32-bit IEEE float WAV file as it goes and completes its header in close().
class WavWriter final
{
public:
    bool open (const std::string& path, int numChannels, std::uint32_t sampleRate, std::string& error);

    // Interleaved frames; false once the file cannot take more (write failure or the 4 GiB RIFF limit).
    bool write (const float* interleaved, size_t numFrames, std::string& error);

    // Completes the header and closes the file; false when that fails.
    bool close (std::string& error);

private:
    std::ofstream stream;
    std::string filePath;
    int channels = 0;
    std::uint32_t headerRate = 0;
    std::uint64_t dataBytes = 0;
    std::vector<unsigned char> buffer;
};
} // namespace velmora::reference
