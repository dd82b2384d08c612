#include "DotProduct.h"

namespace velmora::reference
{
// The resampling filters spend most of the render time here, so on x86-64 a wide-vector
// version is built beside the portable one and the loader picks the one the processor runs.
// Sixteen independent partial sums keep several vector multiply-adds in flight at once.
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__)
__attribute__ ((target_clones ("avx2", "default")))
#endif
double
dotProduct (const double* a, const double* b, int n) noexcept
{
    constexpr int lanes = 16;
    double partial[lanes] = {};
    int i = 0;

    for (; i + lanes <= n; i += lanes)
        for (int j = 0; j < lanes; ++j)
            partial[j] += a[i + j] * b[i + j];

    double sum = 0.0;

    for (; i < n; ++i)
        sum += a[i] * b[i];

    for (int j = 0; j < lanes; ++j)
        sum += partial[j];

    return sum;
}
} // namespace velmora::reference
