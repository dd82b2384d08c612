#include "model/LSTMKernels.h"

#include <cstddef>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

// Only this file is compiled for AVX-512; RT_LSTM runs it only where the processor has it.
// Every fused multiply-add is written out, so that results do not depend on the compiler's choices.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512vl,avx2,fma"))), apply_to = function)
#pragma clang fp contract(off)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx2,fma")
#pragma GCC optimize("fp-contract=off")
// GCC 12's own AVX-512 headers start some results from an undefined register, which its
// -Wuninitialized reports wherever they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace LSTMKernels
{
namespace avx512
{
typedef float VecW __attribute__ ((vector_size (64)));
typedef float VecU __attribute__ ((vector_size (32))); // the 40 units are five 8-lane vectors

inline VecW fmadd (VecW a, VecW b, VecW c) noexcept
{
    return _mm512_fmadd_ps (a, b, c);
}

inline VecU fmadd (VecU a, VecU b, VecU c) noexcept
{
    return _mm256_fmadd_ps (a, b, c);
}

inline VecW minOf (VecW a, VecW b) noexcept
{
    return _mm512_min_ps (a, b);
}

inline VecU minOf (VecU a, VecU b) noexcept
{
    return _mm256_min_ps (a, b);
}

inline VecW maxOf (VecW a, VecW b) noexcept
{
    return _mm512_max_ps (a, b);
}

inline VecU maxOf (VecU a, VecU b) noexcept
{
    return _mm256_max_ps (a, b);
}

// A true division: the divider runs beside the multiply-add units, which the estimate and its
// Newton step would occupy three times.
inline VecW reciprocal (VecW a) noexcept
{
    return 1.0f / a;
}

inline VecU reciprocal (VecU a) noexcept
{
    return 1.0f / a;
}

// Two VecU side by side in one VecW, and back.
inline VecW joinHalves (VecU low, VecU high) noexcept
{
    return _mm512_castpd_ps (
        _mm512_insertf64x4 (_mm512_castps_pd (_mm512_castps256_ps512 (low)), _mm256_castps_pd (high), 1));
}

inline void splitHalves (VecW v, VecU& low, VecU& high) noexcept
{
    low = _mm512_castps512_ps256 (v);
    high = _mm256_castpd_ps (_mm512_extractf64x4_pd (_mm512_castps_pd (v), 1));
}

constexpr std::size_t singlePassVectors = 10; // all 160 gate rows in one pass
constexpr std::size_t pairPassVectors = 10;   // 20 accumulators of 32 registers

#include "model/LSTMKernelBody.inl"
} // namespace avx512
} // namespace LSTMKernels

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif

const LSTMKernels::Table* LSTMKernels::avx512Table() noexcept
{
    static constexpr Table table { avx512::processOneInput,     avx512::processConditioned,
                                   avx512::processOneInputPair, avx512::processConditionedPair,
                                   avx512::activations,         "avx512" };
    return &table;
}

#else

const LSTMKernels::Table* LSTMKernels::avx512Table() noexcept
{
    return nullptr;
}

#endif
