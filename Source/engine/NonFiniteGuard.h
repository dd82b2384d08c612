#pragma once

// Finds and removes NaN and infinite samples. One bad sample from a host would otherwise lodge in
// the filter, oversampler and model memories and keep the output silent or non-finite until the
// next preparation; the block chain uses these to keep its output finite and to know when those
// memories must be cleared. The tests look at the bits, so they hold under any floating-point mode.
class NonFiniteGuard final
{
public:
    static bool isFinite (float sample) noexcept;

    static bool containsNonFinite (const float* const* channels, int numChannels, int numSamples) noexcept;

    // Replaces every non-finite sample with 0; true when there was one.
    static bool replaceNonFinite (float* const* channels, int numChannels, int numSamples) noexcept;
};
