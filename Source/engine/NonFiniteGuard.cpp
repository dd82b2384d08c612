/*
 * Tests samples by their exponent bits, scans blocks for a bad one and overwrites bad ones with
 * zero, writing only after a scan has found something.
 */
#include "engine/NonFiniteGuard.h"

#include <cstdint>
#include <cstring>

namespace
{
constexpr std::uint32_t exponentMask = 0x7f800000u; // all ones: infinity or NaN
}

bool NonFiniteGuard::isFinite (float sample) noexcept
{
    std::uint32_t bits;
    // A byte copy reads the float's bits without the undefined behaviour of a pointer cast.
    std::memcpy (&bits, &sample, sizeof (bits));
    return (bits & exponentMask) != exponentMask;
}

bool NonFiniteGuard::containsNonFinite (const float* const* channels, int numChannels, int numSamples) noexcept
{
    for (int channel = 0; channel < numChannels; ++channel)
    {
        // The early exit comes only between channels, so the sample loop has no exit branch.
        bool found = false;
        for (int i = 0; i < numSamples; ++i)
            found |= ! isFinite (channels[channel][i]);
        if (found)
            return true;
    }
    return false;
}

bool NonFiniteGuard::replaceNonFinite (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (! containsNonFinite (channels, numChannels, numSamples))
        return false;

    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            if (! isFinite (channels[channel][i]))
                channels[channel][i] = 0.0f;
    return true;
}
