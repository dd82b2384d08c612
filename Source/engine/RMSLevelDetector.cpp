#include "engine/RMSLevelDetector.h"

#include <cmath>

namespace
{
constexpr float windowMilliseconds = 300.0f;
constexpr float millisecondsPerSecond = 1000.0f;
} // namespace

void RMSLevelDetector::initialize (float sampleRate, float blockSize, int)
{
    // A block shorter than one sample (0 in particular) has no window length: dividing would ask
    // for an unbounded one. Keep a single slot instead, without dividing.
    std::uint64_t length = 1;

    if (blockSize >= 1.0f)
    {
        const float quotient = (sampleRate * windowMilliseconds) / (blockSize * millisecondsPerSecond);
        if (std::isfinite (quotient) && quotient >= 0.0f)
            length = static_cast<std::uint64_t> (quotient);
    }

    levelHistory.assign (static_cast<size_t> (length), 0.0f);
    writeIndex = 0;
}
