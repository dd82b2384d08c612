#include "engine/RMSLevelDetector.h"

#include <cmath>

namespace
{
constexpr float windowMilliseconds = 300.0f;
constexpr float millisecondsPerSecond = 1000.0f;
} // namespace

void RMSLevelDetector::initialize (float sampleRate, float blockSize, int)
{
    const float quotient = (sampleRate * windowMilliseconds) / (blockSize * millisecondsPerSecond);

    // A block size of 0 (or a non-finite quotient) would ask for an unbounded window:
    // keep a single slot instead.
    const auto length = (std::isfinite (quotient) && quotient >= 0.0f) ? static_cast<std::uint64_t> (quotient)
                                                                        : std::uint64_t { 1 };

    levelHistory.assign (static_cast<size_t> (length), 0.0f);
    writeIndex = 0;
}
