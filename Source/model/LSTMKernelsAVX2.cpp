#include "model/LSTMKernels.h"

#include <cstddef>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

// Only this file is compiled for AVX2 and FMA; RT_LSTM runs it only where the processor has them.
// Every fused multiply-add is written out, so that results do not depend on the compiler's choices.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#pragma clang fp contract(off)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#pragma GCC optimize("fp-contract=off")
#endif

namespace LSTMKernels
{
namespace avx2
{
typedef float VecW __attribute__ ((vector_size (32)));
using VecU = VecW;

inline VecW fmadd (VecW a, VecW b, VecW c) noexcept
{
    return _mm256_fmadd_ps (a, b, c);
}

inline VecW minOf (VecW a, VecW b) noexcept
{
    return _mm256_min_ps (a, b);
}

inline VecW maxOf (VecW a, VecW b) noexcept
{
    return _mm256_max_ps (a, b);
}

// A true division: the divider runs beside the multiply-add units, which the estimate and its
// Newton step would occupy three times.
inline VecW reciprocal (VecW a) noexcept
{
    return 1.0f / a;
}

constexpr std::size_t singlePassVectors = 10; // 80 gate rows per pass: 10 accumulators of 16 registers
constexpr std::size_t pairPassVectors = 5;

#include "model/LSTMKernelBody.inl"
} // namespace avx2
} // namespace LSTMKernels

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

const LSTMKernels::Table* LSTMKernels::avx2Table() noexcept
{
    static constexpr Table table { avx2::processOneInput,        avx2::processConditioned, avx2::processOneInputPair,
                                   avx2::processConditionedPair, avx2::activations,        "avx2" };
    return &table;
}

#else

const LSTMKernels::Table* LSTMKernels::avx2Table() noexcept
{
    return nullptr;
}

#endif
