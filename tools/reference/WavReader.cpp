/*
 * Walks the chunks of a WAV file to find its sample layout, then decodes the sample data block by
 * block into doubles. A successful open() leaves the stream on the first data byte and sets
 * framesLeft, which read() counts down so that it stops before any chunk that follows the data.
 * Both share the format fields, so open() must succeed before read() is called. All multi-byte
 * values are assembled from single bytes, which makes the result independent of the host's byte
 * order.
 */
#include "WavReader.h"

#include <algorithm>
#include <cstring>

namespace velmora::reference
{
namespace
{
constexpr std::uint16_t formatPcm = 1;
constexpr std::uint16_t formatFloat = 3;
constexpr std::uint16_t formatExtensible = 0xFFFE;

std::uint16_t readLe16 (const unsigned char* p)
{
    return std::uint16_t (p[0] | (p[1] << 8));
}

std::uint32_t readLe32 (const unsigned char* p)
{
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return std::uint32_t (p[0]) | (std::uint32_t (p[1]) << 8) | (std::uint32_t (p[2]) << 16)
           | (std::uint32_t (p[3]) << 24);
}
} // namespace

bool WavReader::open (const std::string& path, std::string& error)
{
    stream.open (path, std::ios::binary);

    if (! stream)
    {
        error = "cannot open " + path;
        return false;
    }

    stream.seekg (0, std::ios::end);
    const auto fileSize = std::uint64_t (stream.tellg());
    stream.seekg (0);

    unsigned char riff[12];

    if (! stream.read (reinterpret_cast<char*> (riff), 12) || std::memcmp (riff, "RIFF", 4) != 0
        || std::memcmp (riff + 8, "WAVE", 4) != 0)
    {
        error = path + " is not a RIFF/WAVE file";
        return false;
    }

    bool haveFormat = false;
    std::uint64_t position = 12;

    // Positions are 64-bit, so a chunk size near 4 GiB cannot wrap them and send the walk
    // backwards.
    while (position + 8 <= fileSize)
    {
        unsigned char header[8];
        stream.seekg (std::streamoff (position));

        if (! stream.read (reinterpret_cast<char*> (header), 8))
            break;

        const std::uint32_t chunkSize = readLe32 (header + 4);
        const std::uint64_t body = position + 8;

        if (std::memcmp (header, "fmt ", 4) == 0)
        {
            if (chunkSize < 16)
            {
                error = path + ": format chunk too short";
                return false;
            }

            // The fields used here all lie within the first 40 bytes, so the cap keeps a corrupt
            // size from causing a huge allocation.
            std::vector<unsigned char> fmt (std::min<std::uint32_t> (chunkSize, 40));

            if (! stream.read (reinterpret_cast<char*> (fmt.data()), std::streamsize (fmt.size())))
            {
                error = path + ": truncated format chunk";
                return false;
            }

            std::uint16_t tag = readLe16 (fmt.data());
            numChannels = readLe16 (fmt.data() + 2);
            sampleRate = readLe32 (fmt.data() + 4);
            bitsPerSample = readLe16 (fmt.data() + 14);

            if (tag == formatExtensible)
            {
                if (fmt.size() < 40)
                {
                    error = path + ": truncated extensible format chunk";
                    return false;
                }

                tag = readLe16 (fmt.data() + 24); // first two bytes of the sub-format GUID
            }

            floatingPoint = tag == formatFloat;

            if (tag != formatPcm && tag != formatFloat)
            {
                error =
                    path + ": unsupported WAV encoding " + std::to_string (tag) + " (integer PCM or IEEE float only)";
                return false;
            }

            // Only whole-byte sizes pass, so the later divisions by 8 are exact.
            const bool intOk =
                ! floatingPoint
                && (bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32);
            const bool floatOk = floatingPoint && (bitsPerSample == 32 || bitsPerSample == 64);

            if (! intOk && ! floatOk)
            {
                error = path + ": unsupported sample size of " + std::to_string (bitsPerSample) + " bits";
                return false;
            }

            // Together with the size check this keeps the frame size above zero, which the
            // division in the data branch relies on.
            if (numChannels < 1 || sampleRate == 0)
            {
                error = path + ": no channels or no sample rate";
                return false;
            }

            haveFormat = true;
        }
        else if (std::memcmp (header, "data", 4) == 0)
        {
            if (! haveFormat)
            {
                error = path + ": data before the format chunk";
                return false;
            }

            // A size of zero or all ones is what streaming writers leave: take the rest of the file.
            std::uint64_t dataSize = chunkSize;

            // A size running past the end is cut to what the file holds. The chunk header was read
            // in full, so body is at most fileSize and the subtraction cannot wrap.
            if (chunkSize == 0 || chunkSize == 0xFFFFFFFFu || body + dataSize > fileSize)
                dataSize = fileSize - body;

            const std::uint64_t frameBytes = std::uint64_t (numChannels) * std::uint64_t (bitsPerSample / 8);
            // An incomplete last frame is dropped: 10 data bytes of 16-bit stereo (4 bytes a
            // frame) give 2 frames.
            numFrames = dataSize / frameBytes;
            framesLeft = numFrames;
            stream.seekg (std::streamoff (body));
            return true;
        }

        // Chunks start on even offsets, so an odd size is followed by a pad byte: a 5-byte chunk
        // at 12 has its body at 20 and the next chunk at 26.
        position = body + chunkSize + (chunkSize & 1u);
    }

    error = path + (haveFormat ? ": no data chunk" : ": no format chunk");
    return false;
}

size_t WavReader::read (double* interleaved, size_t maxFrames)
{
    const size_t frames = size_t (std::min<std::uint64_t> (maxFrames, framesLeft));
    const int bytesPerSample = bitsPerSample / 8;
    const size_t numSamples = frames * size_t (numChannels);
    buffer.resize (numSamples * size_t (bytesPerSample));

    if (frames == 0)
        return 0;

    // A short read discards the whole block, and zeroing framesLeft makes later calls return 0.
    // The caller tells this from a normal end by failed().
    if (! stream.read (reinterpret_cast<char*> (buffer.data()), std::streamsize (buffer.size())))
    {
        readFailed = true;
        framesLeft = 0;
        return 0;
    }

    framesLeft -= frames;
    const unsigned char* p = buffer.data();

    for (size_t i = 0; i < numSamples; ++i, p += bytesPerSample)
    {
        double value = 0.0;

        if (floatingPoint && bitsPerSample == 32)
        {
            // The bit pattern is copied into the float unscaled and unclamped, so values beyond
            // +-1 pass through.
            const std::uint32_t bits = readLe32 (p);
            float f;
            std::memcpy (&f, &bits, sizeof (f));
            value = double (f);
        }
        else if (floatingPoint)
        {
            const std::uint64_t bits = std::uint64_t (readLe32 (p)) | (std::uint64_t (readLe32 (p + 4)) << 32);
            std::memcpy (&value, &bits, sizeof (value));
        }
        else if (bitsPerSample == 8)
        {
            // 8-bit samples are unsigned with silence at 128: 0 gives -1.0 and 255 gives 0.992.
            value = (double (p[0]) - 128.0) / 128.0;
        }
        else if (bitsPerSample == 16)
        {
            value = double (std::int16_t (readLe16 (p))) / 32768.0;
        }
        else if (bitsPerSample == 24)
        {
            // The three bytes go into the top of the word so that the shift back by 8 extends the
            // sign: FF FF FF becomes 0xFFFFFF00, then -1.
            const std::int32_t s =
                std::int32_t (std::uint32_t (p[0]) << 8 | std::uint32_t (p[1]) << 16 | std::uint32_t (p[2]) << 24) >> 8;
            value = double (s) / 8388608.0;
        }
        else
        {
            value = double (std::int32_t (readLe32 (p))) / 2147483648.0;
        }

        interleaved[i] = value;
    }

    return frames;
}
} // namespace velmora::reference
