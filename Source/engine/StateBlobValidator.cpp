#include "engine/StateBlobValidator.h"

#include <juce_core/juce_core.h>

namespace
{
// The check reads the blob with JUCE's own stream operations, in the order the tree reader
// (juce::ValueTree::readFromStream and juce::var::readFromStream) reads it, so that it sees
// exactly the counts and sizes the reader will act on, and stops where the reader stops.

enum class Outcome
{
    valid,   // the reader returns a tree or value and carries on after it
    invalid, // the reader returns an invalid tree: the parent stops reading children
    unsafe
};

// juce::var's stream markers.
enum Marker
{
    markerInt = 1,
    markerBoolTrue = 2,
    markerBoolFalse = 3,
    markerDouble = 4,
    markerString = 5,
    markerInt64 = 6,
    markerArray = 7,
    markerBinary = 8
};

// InputStream::readCompressedInt, except that the one value it cannot represent, minus 2^31
// (whose negation overflows), is reported instead of read.
bool readCompressedInt (juce::MemoryInputStream& input, int& value)
{
    value = 0;
    const auto sizeByte = (juce::uint8) input.readByte();
    if (sizeByte == 0)
        return true;

    const int numBytes = sizeByte & 0x7f;
    if (numBytes > 4)
        return true;

    char bytes[4] = {};
    if (input.read (bytes, numBytes) != numBytes)
        return true;

    const auto magnitude = juce::ByteOrder::littleEndianInt (bytes);
    if ((sizeByte & 0x80) != 0)
    {
        if (magnitude == 0x80000000u)
            return false;
        value = -(int) magnitude;
    }
    else
    {
        value = (int) magnitude;
    }
    return true;
}

bool plausibleCount (juce::int64 count, juce::MemoryInputStream& input)
{
    return count <= StateBlobValidator::smallCountAllowance || count <= input.getNumBytesRemaining();
}

Outcome checkValue (juce::MemoryInputStream& input, int depth)
{
    int numBytes = 0;
    if (! readCompressedInt (input, numBytes))
        return Outcome::unsafe;
    if (numBytes <= 0)
        return Outcome::valid;

    const auto payloadBytes = (juce::int64) numBytes - 1;
    switch (input.readByte())
    {
        case markerInt:
            input.readInt();
            break;
        case markerInt64:
            input.readInt64();
            break;
        case markerDouble:
            input.readDouble();
            break;
        case markerBoolTrue:
        case markerBoolFalse:
            break;

        case markerBinary:
            // The reader allocates the claimed size before it reads. An empty block has no data
            // pointer, and the reader compares a repeated property's old and new values, which
            // passes that null pointer to memcmp. No state of ours holds binary values at all.
            if (payloadBytes == 0 || ! plausibleCount (payloadBytes, input))
                return Outcome::unsafe;
            input.skipNextBytes (payloadBytes);
            break;

        case markerArray:
        {
            if (depth >= StateBlobValidator::maximumDepth)
                return Outcome::unsafe;
            // The reader appends this many elements, whether there is data for them or not.
            int count = 0;
            if (! readCompressedInt (input, count) || ! plausibleCount (count, input))
                return Outcome::unsafe;
            for (int i = count; --i >= 0;)
                if (checkValue (input, depth + 1) == Outcome::unsafe)
                    return Outcome::unsafe;
            break;
        }

        case markerString:
        default:
            input.skipNextBytes (payloadBytes);
            break;
    }
    return Outcome::valid;
}

Outcome checkTree (juce::MemoryInputStream& input, int depth)
{
    if (depth >= StateBlobValidator::maximumDepth)
        return Outcome::unsafe;

    if (input.readString().isEmpty())
        return Outcome::invalid;

    int numProperties = 0;
    if (! readCompressedInt (input, numProperties))
        return Outcome::unsafe;
    if (numProperties < 0)
        return Outcome::valid; // the reader returns the tree as it stands
    if (! plausibleCount (numProperties, input))
        return Outcome::unsafe;

    for (int i = 0; i < numProperties; ++i)
        if (input.readString().isNotEmpty() && checkValue (input, depth + 1) == Outcome::unsafe)
            return Outcome::unsafe;

    // The reader reserves room for this many children before it reads any.
    int numChildren = 0;
    if (! readCompressedInt (input, numChildren) || (numChildren > 0 && ! plausibleCount (numChildren, input)))
        return Outcome::unsafe;

    for (int i = 0; i < numChildren; ++i)
    {
        const auto child = checkTree (input, depth + 1);
        if (child == Outcome::unsafe)
            return Outcome::unsafe;
        if (child == Outcome::invalid)
            break;
    }
    return Outcome::valid;
}
} // namespace

bool StateBlobValidator::isSafeToRead (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes > maximumBlobBytes)
        return false;

    juce::MemoryInputStream input (data, numBytes, false);
    return checkTree (input, 0) != Outcome::unsafe;
}
