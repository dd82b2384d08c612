#pragma once

#include <cstdint>
#include <vector>

// One RMS slot per block over a 300 ms window. Sized in preparation; the block chain
// measures levels without it.
class RMSLevelDetector final
{
public:
    void initialize (float sampleRate, float blockSize, int);

    std::uint64_t writeIndex = 0;
    std::vector<float> levelHistory;
};
