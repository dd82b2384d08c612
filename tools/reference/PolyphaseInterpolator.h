#pragma once

#include <vector>

namespace velmora::reference
{
// Raises the rate by an integer factor with a linear-phase FIR split into its polyphase
// branches, so only the taps that meet non-zero input samples are computed.
// Delay: (taps - 1) / 2 samples at the high rate.
class PolyphaseInterpolator final
{
public:
    // taps: the low-pass at the high rate, summing to one (its passband gain becomes unity here).
    void prepare (const std::vector<double>& taps, int factor);
    void reset();

    // Writes numInput * factor samples to output.
    void process (const double* input, double* output, int numInput) noexcept;

    int getFactor() const noexcept { return factor; }

private:
    int factor = 1;
    int branchLength = 0;
    std::vector<double> coefficients; // branchLength rows of factor taps: all branches of one input sample together
    std::vector<double> history;      // newest first, stored twice so every window is contiguous
    int writePosition = 0;
};
} // namespace velmora::reference
