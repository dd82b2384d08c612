#include "model/LSTMKernels.h"

#include <cstddef>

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

inline VecW minOf (VecW a, VecW b) noexcept
{
    return a < b ? a : b;
}

inline VecW maxOf (VecW a, VecW b) noexcept
{
    return a > b ? a : b;
}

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
    static constexpr Table table { portable::processOneInput, portable::processConditioned,
                                   portable::processOneInputPair, portable::processConditionedPair, "portable" };
    return table;
}
} // namespace LSTMKernels
