#pragma once

namespace velmora::reference
{
// Inner product of two contiguous double arrays: the inner loop of the resampling filters.
double dotProduct (const double* a, const double* b, int n) noexcept;
} // namespace velmora::reference
