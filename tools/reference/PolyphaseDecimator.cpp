/*
 * Filters and downsamples in one pass, computing the convolution only for the samples it keeps.
 * prepare sizes the history and must come before process; the history carries over between calls
 * until reset.
 */
#include "PolyphaseDecimator.h"

#include "DotProduct.h"

#include <algorithm>
#include <stdexcept>

namespace velmora::reference
{
void PolyphaseDecimator::prepare (const std::vector<double>& newTaps, int newFactor)
{
    if (newFactor < 1 || newTaps.empty())
        throw std::invalid_argument ("decimator needs taps and a positive factor");

    factor = newFactor;
    taps = newTaps;
    length = int (taps.size());
    history.assign (size_t (2 * length), 0.0);
    reset();
}

void PolyphaseDecimator::reset()
{
    std::fill (history.begin(), history.end(), 0.0);
    writePosition = 0;
}

void PolyphaseDecimator::push (double sample) noexcept
{
    // Writing each sample twice, length apart, keeps the newest length samples contiguous: with
    // length 3 and position 2, the window is slots 2 to 4.
    writePosition = writePosition == 0 ? length - 1 : writePosition - 1;
    history[size_t (writePosition)] = sample;
    history[size_t (writePosition + length)] = sample;
}

void PolyphaseDecimator::process (const double* input, double* output, int numOutput) noexcept
{
    // The history runs newest first, so its window against the taps is the convolution sum.
    for (int q = 0; q < numOutput; ++q)
    {
        push (*input++);
        output[q] = dotProduct (taps.data(), history.data() + writePosition, length);

        // The remaining factor - 1 inputs only enter the history, so input must hold numOutput *
        // factor samples.
        for (int j = 1; j < factor; ++j)
            push (*input++);
    }
}
} // namespace velmora::reference
