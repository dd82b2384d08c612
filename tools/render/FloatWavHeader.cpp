/*
 * Rebuilds the header of a float WAV file in memory, from the bytes JUCE wrote to a finished
 * header of the same length. rewrite first checks that the block is long enough and has the
 * expected chunks, then the format fields, and only then assembles the new header through a memory
 * stream. The fmt chunk grows by two bytes and a fact chunk is added; the JUNK chunk shrinks to
 * pay for both, so the data chunk stays at offset 96.
 */
#include "FloatWavHeader.h"

#include <cstring>

namespace FloatWavHeader
{
namespace
{
// JUCE's layout: RIFF header, JUNK chunk, 16-byte fmt chunk, data chunk header.
constexpr size_t riffHeaderBytes = 12;
constexpr int juceJunkOffset = 12;
constexpr juce::uint32 juceJunkBytes = 52;
// The JUNK chunk starts at 12 and takes 8 + 52 bytes, which puts fmt at 72; its 8 + 16 bytes then
// end at 96.
constexpr int juceFmtOffset = 72;
constexpr juce::uint32 plainFmtBytes = 16;
constexpr int dataOffset = 96;

constexpr juce::uint16 formatIeeeFloat = 3;
constexpr juce::uint16 floatBits = 32;
constexpr juce::uint32 fmtBytes = 18; // with the extension size
constexpr juce::uint16 extensionBytes = 0;
constexpr juce::uint32 factBytes = 4;
// Whatever is left before the data chunk: 12 + (8 + 18) + (8 + 4) + (8 + 38) = 96, chunks on
// even offsets.
constexpr juce::uint32 paddingBytes = 38;

bool hasTag (const juce::uint8* bytes, int offset, const char* tag)
{
    return std::memcmp (bytes + offset, tag, 4) == 0;
}
juce::uint32 read32 (const juce::uint8* bytes, int offset)
{
    return juce::ByteOrder::littleEndianInt (bytes + offset);
}
juce::uint16 read16 (const juce::uint8* bytes, int offset)
{
    return juce::ByteOrder::littleEndianShort (bytes + offset);
}
} // namespace

juce::MemoryBlock rewrite (const juce::MemoryBlock& juceHeader)
{
    // The tag and number readers do no bounds checks. The highest read, the data size at offset
    // 100, ends exactly at byte 104.
    if (juceHeader.getSize() < (size_t) headerBytes)
        return {};

    const auto* in = static_cast<const juce::uint8*> (juceHeader.getData());
    const bool juceLayout = hasTag (in, 0, "RIFF") && hasTag (in, 8, "WAVE") && hasTag (in, juceJunkOffset, "JUNK")
                            && read32 (in, juceJunkOffset + 4) == juceJunkBytes && hasTag (in, juceFmtOffset, "fmt ")
                            && read32 (in, juceFmtOffset + 4) == plainFmtBytes && hasTag (in, dataOffset, "data");
    if (! juceLayout)
        return {};

    const auto format = read16 (in, juceFmtOffset + 8);
    const auto numChannels = read16 (in, juceFmtOffset + 10);
    const auto blockAlign = read16 (in, juceFmtOffset + 20);
    const auto bits = read16 (in, juceFmtOffset + 22);
    const auto dataBytes = read32 (in, dataOffset + 4);
    // A nonzero channel count makes blockAlign at least 4, so the frame count below never divides
    // by zero.
    if (format != formatIeeeFloat || bits != floatBits || numChannels == 0 || blockAlign != numChannels * floatBits / 8)
        return {};

    juce::MemoryOutputStream out;
    out.write (in, riffHeaderBytes); // RIFF, the file's size (unchanged), WAVE

    out.write ("fmt ", 4);
    out.writeInt ((int) fmtBytes);
    out.write (in + juceFmtOffset + 8, plainFmtBytes); // format, channels, rate, byte rate, alignment, bits
    out.writeShort ((short) extensionBytes);

    out.write ("fact", 4);
    out.writeInt ((int) factBytes);
    // Stereo has 8 bytes per frame, so 3840000 data bytes give 480000 frames.
    out.writeInt ((int) (dataBytes / blockAlign)); // frames

    out.write ("JUNK", 4);
    out.writeInt ((int) paddingBytes);
    out.writeRepeatedByte (0, paddingBytes);

    out.write (in + dataOffset, (size_t) (headerBytes - dataOffset)); // the data chunk's header as it was
    jassert (out.getDataSize() == (size_t) headerBytes);
    return out.getMemoryBlock();
}
} // namespace FloatWavHeader
