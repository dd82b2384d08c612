/*
 * Writes float samples behind a fixed-size header whose sizes are known only at the end. open()
 * writes that header with a data size of zero, write() appends blocks and adds up dataBytes, and
 * close() overwrites the header in place with the final total. The calls must come in that order,
 * since both later steps use the channel count and stream set by open().
 */
#include "WavWriter.h"

#include <cstring>

namespace velmora::reference
{
namespace
{
constexpr std::uint16_t formatFloat = 3;
constexpr std::uint64_t headerBytes = 12 + 26 + 12 + 8; // RIFF, fmt (18-byte body), fact, data header
constexpr std::uint64_t riffLimitBytes = 0xFFFFFFFFull;

void putLe16 (unsigned char* p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char> (v & 0xFF);
    p[1] = static_cast<unsigned char> (v >> 8);
}

void putLe32 (unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char> ((v >> (8 * i)) & 0xFF);
}

std::vector<unsigned char> makeHeader (int channels, std::uint32_t sampleRate, std::uint64_t dataBytes)
{
    std::vector<unsigned char> h (headerBytes, 0);
    // The channel count must not be zero here; open() refuses that before building a header.
    const auto frames = std::uint32_t (dataBytes / (4u * std::uint32_t (channels)));
    std::memcpy (h.data(), "RIFF", 4);
    // The RIFF size leaves out its own 8-byte chunk header, so a file without samples stores 50.
    putLe32 (h.data() + 4, std::uint32_t (headerBytes - 8 + dataBytes));
    std::memcpy (h.data() + 8, "WAVE", 4);
    std::memcpy (h.data() + 12, "fmt ", 4);
    putLe32 (h.data() + 16, 18);
    putLe16 (h.data() + 20, formatFloat);
    putLe16 (h.data() + 22, std::uint16_t (channels));
    putLe32 (h.data() + 24, sampleRate);
    // Bytes per second: 48000 Hz stereo gives 384000.
    putLe32 (h.data() + 28, sampleRate * 4u * std::uint32_t (channels));
    putLe16 (h.data() + 32, std::uint16_t (4 * channels));
    putLe16 (h.data() + 34, 32);
    putLe16 (h.data() + 36, 0);
    std::memcpy (h.data() + 38, "fact", 4);
    putLe32 (h.data() + 42, 4);
    putLe32 (h.data() + 46, frames);
    std::memcpy (h.data() + 50, "data", 4);
    putLe32 (h.data() + 54, std::uint32_t (dataBytes));
    return h;
}
} // namespace

bool WavWriter::open (const std::string& path, int numChannels, std::uint32_t sampleRate, std::string& error)
{
    // The header stores the channel count in 16 bits, hence the upper bound.
    if (numChannels < 1 || numChannels > 65535 || sampleRate == 0)
    {
        error = "cannot write a WAV file with " + std::to_string (numChannels) + " channels at "
                + std::to_string (sampleRate) + " Hz";
        return false;
    }

    filePath = path;
    channels = numChannels;
    dataBytes = 0;
    stream.open (path, std::ios::binary | std::ios::trunc);

    const auto header = makeHeader (channels, sampleRate, 0);

    if (! stream || ! stream.write (reinterpret_cast<const char*> (header.data()), std::streamsize (header.size())))
    {
        error = "cannot write " + path;
        return false;
    }

    headerRate = sampleRate;
    return true;
}

bool WavWriter::write (const float* interleaved, size_t numFrames, std::string& error)
{
    const size_t numSamples = numFrames * size_t (channels);
    const std::uint64_t bytes = std::uint64_t (numSamples) * 4u;

    // Checked before anything is written, so a refused block leaves the file and dataBytes
    // unchanged and close() can still complete it. The sum is 64-bit and cannot wrap before the
    // comparison.
    if (headerBytes - 8 + dataBytes + bytes > riffLimitBytes)
    {
        error = filePath + ": output exceeds the 4 GiB limit of a WAV file";
        return false;
    }

    buffer.resize (size_t (bytes));

    for (size_t i = 0; i < numSamples; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, interleaved + i, sizeof (bits));
        putLe32 (buffer.data() + 4 * i, bits);
    }

    if (! stream.write (reinterpret_cast<const char*> (buffer.data()), std::streamsize (buffer.size())))
    {
        error = "write failed on " + filePath;
        return false;
    }

    // Counted only after a successful write, so the final header never claims a block that failed.
    dataBytes += bytes;
    return true;
}

bool WavWriter::close (std::string& error)
{
    const auto header = makeHeader (channels, headerRate, dataBytes);
    // The new header has the same length as the first one, so it replaces that without touching
    // the samples.
    stream.seekp (0);

    if (! stream.write (reinterpret_cast<const char*> (header.data()), std::streamsize (header.size())))
    {
        error = "cannot complete the header of " + filePath;
        return false;
    }

    stream.close();

    // Closing flushes what the stream still buffers, so a full disk may show up only here.
    if (stream.fail())
    {
        error = "cannot close " + filePath;
        return false;
    }

    return true;
}
} // namespace velmora::reference
