#pragma once

#include <juce_core/juce_core.h>

// JUCE writes 32-bit float WAV files with the 16-byte format chunk of integer PCM and no fact
// chunk, and readers warn about them: data that is not integer PCM takes the format chunk with
// its extension size (cbSize) and a fact chunk that gives the length in frames. JUCE's header has
// a fixed size (a JUNK chunk keeps room for an RF64 header), so the complete header takes its
// place without moving the audio.
//
// The plain float format (3) is used, not the extensible one (0xFFFE): both are valid for mono
// and stereo float, and SoX warns about every extensible file.
namespace FloatWavHeader
{
// Bytes up to and including the data chunk's header, in JUCE's layout and in ours.
constexpr int headerBytes = 104;

// The complete header for the file whose first headerBytes bytes are juceHeader: JUCE's layout
// for 32-bit float. Anything else (an RF64 file, another layout) gives an empty block, and the
// file is best left as it is.
juce::MemoryBlock rewrite (const juce::MemoryBlock& juceHeader);
} // namespace FloatWavHeader
