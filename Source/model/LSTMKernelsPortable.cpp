#include "model/LSTMKernels.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Every product and sum exactly as written, so that results do not depend on the compiler's choices.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace LSTMKernels
{
namespace portable
{
// 16-byte vectors: SSE2 on every x86-64, NEON on ARM, scalar code where neither exists.
typedef float VecW __attribute__ ((vector_size (16)));
using VecU = VecW;

inline VecW fmadd (VecW a, VecW b, VecW c) noexcept
{
    return a * b + c;
}

// minps and maxps return their second operand when either is a NaN, as the comparisons do.
inline VecW minOf (VecW a, VecW b) noexcept
{
#if defined(__SSE2__)
    return _mm_min_ps (a, b);
#else
    return a < b ? a : b;
#endif
}

inline VecW maxOf (VecW a, VecW b) noexcept
{
#if defined(__SSE2__)
    return _mm_max_ps (a, b);
#else
    return a > b ? a : b;
#endif
}

// A true division: on SSE an estimate and a Newton step measure slower here, and less exact.
inline VecW reciprocal (VecW a) noexcept
{
    return 1.0f / a;
}

constexpr std::size_t singlePassVectors = 10; // 40 gate rows per pass: 10 accumulators of 16 registers
constexpr std::size_t pairPassVectors = 5;

#include "model/LSTMKernelBody.inl"
} // namespace portable

const Table& portableTable() noexcept
{
    static constexpr Table table { portable::processOneInput,     portable::processConditioned,
                                   portable::processOneInputPair, portable::processConditionedPair,
                                   portable::activations,         "portable" };
    return table;
}
} // namespace LSTMKernels
