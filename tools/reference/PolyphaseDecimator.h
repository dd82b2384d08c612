#pragma once

#include <vector>

namespace velmora::reference
{
// Lowers the rate by an integer factor: a linear-phase FIR evaluated only at the kept samples.
// Output sample q is the filter's output at input sample q * factor, so the delay is
// (taps - 1) / 2 samples at the high rate.
class PolyphaseDecimator final
{
public:
    // taps: symmetric low-pass at the high rate, summing to one.
    void prepare (const std::vector<double>& taps, int factor);
    void reset();

    // Reads numOutput * factor samples from input.
    void process (const double* input, double* output, int numOutput) noexcept;

private:
    void push (double sample) noexcept;

    int factor = 1;
    int length = 0;
    std::vector<double> taps;
    std::vector<double> history; // newest first, stored twice so every window is contiguous
    int writePosition = 0;
};
} // namespace velmora::reference
