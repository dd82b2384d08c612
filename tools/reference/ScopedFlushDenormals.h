#pragma once

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#define VELMORA_REFERENCE_HAS_MXCSR 1
#endif

namespace velmora::reference
{
// Filters and envelopes decaying in long silences reach subnormal numbers, which are many
// times slower on x86; they are flushed to zero while the unit runs.
class ScopedFlushDenormals final
{
public:
    ScopedFlushDenormals() noexcept
    {
#ifdef VELMORA_REFERENCE_HAS_MXCSR
        saved = _mm_getcsr();
        _mm_setcsr (saved | flushToZeroBit | denormalsAreZeroBit);
#endif
    }

    ~ScopedFlushDenormals()
    {
#ifdef VELMORA_REFERENCE_HAS_MXCSR
        _mm_setcsr (saved);
#endif
    }

    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

private:
#ifdef VELMORA_REFERENCE_HAS_MXCSR
    static constexpr unsigned int flushToZeroBit = 0x8000;
    static constexpr unsigned int denormalsAreZeroBit = 0x0040;
    unsigned int saved = 0;
#endif
};
} // namespace velmora::reference
