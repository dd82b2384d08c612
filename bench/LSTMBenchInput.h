#pragma once

// What every LSTM benchmark program runs on, so that their figures compare: the model slot, the
// block size and the test signal. Plain C++, no project or library names, so that the side-by-side
// programs built against other libraries can include it too.

#include <cmath>
#include <vector>

namespace LSTMBenchInput
{
constexpr int blockSize = 512;            // samples per call: a 128-sample host block at four times the rate
constexpr int slot = 2;                   // the 48 kHz model with the recovery switch off
constexpr double sampleRateHz = 192000.0; // for the test tone
constexpr double pi = 3.14159265358979323846;

inline std::vector<float> testSignal (int numSamples)
{
    std::vector<float> signal ((size_t) numSamples);
    for (int n = 0; n < numSamples; ++n)
    {
        const double t = n / sampleRateHz;
        signal[(size_t) n] = (float) (0.6 * std::sin (2.0 * pi * 220.0 * t) + 0.25 * std::sin (2.0 * pi * 1375.0 * t));
    }
    return signal;
}

/** Sum of the outputs of one block from a fresh state: tells whether two programs ran the same network. */
template <typename ProcessBlock>
double checksum (ProcessBlock&& processBlock)
{
    auto block = testSignal (blockSize);
    processBlock (block.data(), blockSize);
    double sum = 0.0;
    for (float v : block)
        sum += v;
    return sum;
}
} // namespace LSTMBenchInput
