#include "PolyphaseInterpolator.h"

#include "DotProduct.h"

#include <algorithm>
#include <stdexcept>

namespace velmora::reference
{
void PolyphaseInterpolator::prepare (const std::vector<double>& taps, int newFactor)
{
    if (newFactor < 1 || taps.empty())
        throw std::invalid_argument ("interpolator needs taps and a positive factor");

    factor = newFactor;
    branchLength = int ((taps.size() + size_t (factor) - 1) / size_t (factor));
    branches.assign (size_t (factor * branchLength), 0.0);

    // Zero stuffing leaves 1 / factor of the signal's energy in the passband; the branch gain restores it.
    for (size_t n = 0; n < taps.size(); ++n)
    {
        const int branch = int (n) % factor;
        const int index = int (n) / factor;
        branches[size_t (branch * branchLength + index)] = double (factor) * taps[n];
    }

    history.assign (size_t (2 * branchLength), 0.0);
    reset();
}

void PolyphaseInterpolator::reset()
{
    std::fill (history.begin(), history.end(), 0.0);
    writePosition = 0;
}

void PolyphaseInterpolator::process (const double* input, double* output, int numInput) noexcept
{
    for (int i = 0; i < numInput; ++i)
    {
        writePosition = writePosition == 0 ? branchLength - 1 : writePosition - 1;
        history[size_t (writePosition)] = input[i];
        history[size_t (writePosition + branchLength)] = input[i];

        const double* window = history.data() + writePosition;

        for (int branch = 0; branch < factor; ++branch)
            *output++ = dotProduct (branches.data() + branch * branchLength, window, branchLength);
    }
}
} // namespace velmora::reference
