/*
 * Raises the sample rate by a whole factor, turning each input sample into factor output samples.
 * prepare() lays the taps out in rows, one row per past input sample, and process() pushes each
 * sample into a ring and multiplies the recent window by those rows. prepare() must run first
 * because it sizes both buffers; reset() clears the signal but keeps the taps. Common factors use
 * a kernel with the factor fixed at compile time, the others a plain loop forming the same sums.
 */
#include "PolyphaseInterpolator.h"

#include <algorithm>
#include <stdexcept>

namespace velmora::reference
{
namespace
{
// All branches at once: each past input sample is read once and meets one row of taps, one
// per output sample. Two row sets run side by side so the multiply-adds do not wait on each other.
template <int factor>
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__)
__attribute__ ((target_clones ("avx2", "default")))
#endif
void interpolateOne (const double* coefficients, const double* window, int branchLength, double* output) noexcept
{
    double even[factor] = {};
    double odd[factor] = {};
    int i = 0;

    for (; i + 2 <= branchLength; i += 2)
    {
        const double x0 = window[i];
        const double x1 = window[i + 1];
        const double* row0 = coefficients + i * factor;
        const double* row1 = row0 + factor;

        for (int j = 0; j < factor; ++j)
        {
            even[j] += row0[j] * x0;
            odd[j] += row1[j] * x1;
        }
    }

    // An odd branchLength leaves one row over: with 5 rows the loop above ends at i = 4.
    if (i < branchLength)
        for (int j = 0; j < factor; ++j)
            even[j] += coefficients[i * factor + j] * window[i];

    for (int j = 0; j < factor; ++j)
        output[j] = even[j] + odd[j];
}

void interpolateAny (const double* coefficients, const double* window, int branchLength, int factor,
                     double* output) noexcept
{
    for (int j = 0; j < factor; ++j)
        output[j] = 0.0;

    for (int i = 0; i < branchLength; ++i)
        for (int j = 0; j < factor; ++j)
            output[j] += coefficients[i * factor + j] * window[i];
}
} // namespace

void PolyphaseInterpolator::prepare (const std::vector<double>& taps, int newFactor)
{
    // Tested before any member changes, so a throw leaves the previous setup intact.
    if (newFactor < 1 || taps.empty())
        throw std::invalid_argument ("interpolator needs taps and a positive factor");

    factor = newFactor;
    // Rounded up so the last taps get a row: 33 taps at factor 4 give 9 rows, the last holding one
    // tap and three zeros.
    branchLength = int ((taps.size() + size_t (factor) - 1) / size_t (factor));
    coefficients.assign (size_t (factor * branchLength), 0.0);

    // Zero stuffing leaves 1 / factor of the signal in the passband; the tap gain restores it.
    for (size_t n = 0; n < taps.size(); ++n)
    {
        // At factor 4, tap 9 lands in row 2, column 1: it weights the input two samples back for
        // the second output.
        const int branch = int (n) % factor;
        const int index = int (n) / factor;
        coefficients[size_t (index * factor + branch)] = double (factor) * taps[n];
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
        // Stepping backwards makes window[k] the input k samples ago. With branchLength 3 and
        // position 2, the window covers slots 2, 3 and 4, the last two being copies of slots 0 and
        // 1.
        writePosition = writePosition == 0 ? branchLength - 1 : writePosition - 1;
        history[size_t (writePosition)] = input[i];
        history[size_t (writePosition + branchLength)] = input[i];

        const double* window = history.data() + writePosition;

        switch (factor)
        {
            case 2:
                interpolateOne<2> (coefficients.data(), window, branchLength, output);
                break;
            case 4:
                interpolateOne<4> (coefficients.data(), window, branchLength, output);
                break;
            case 8:
                interpolateOne<8> (coefficients.data(), window, branchLength, output);
                break;
            case 16:
                interpolateOne<16> (coefficients.data(), window, branchLength, output);
                break;
            default:
                interpolateAny (coefficients.data(), window, branchLength, factor, output);
                break;
        }

        output += factor;
    }
}
} // namespace velmora::reference
