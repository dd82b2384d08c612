#pragma once

#include <cstddef>

// Looks over a state blob (host project data or a preset file: outside input) before JUCE's tree
// reader sees it. That reader trusts what it reads: it reserves room for as many children as a
// count claims, allocates binary values of the size they claim, appends as many array elements
// as claimed even after the data has run out, and recurses for every nested child or array, so
// a few malformed bytes can ask for gigabytes or overflow the stack.
//
// The check follows the reader byte for byte and refuses a blob whose counts or sizes ask for
// more than the bytes that remain (beyond a small allowance that costs nothing), whose nesting is
// deeper than any state of this plug-in could be, that is larger than any state could be, or that
// holds an empty binary value (which the reader may compare through a null pointer).
// Everything else passes, including blobs that are merely cut short, which the reader handles
// safely and which keep their documented meaning.
class StateBlobValidator final
{
public:
    static constexpr size_t maximumBlobBytes = 1u << 20; // ours are under a kilobyte
    static constexpr int maximumDepth = 32;              // trees and arrays nested in each other; ours: 2
    static constexpr int smallCountAllowance = 64;       // counts this small are cheap whatever follows

    static bool isSafeToRead (const void* data, size_t numBytes);

    StateBlobValidator() = delete;
};
