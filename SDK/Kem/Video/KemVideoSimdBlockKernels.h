// The SSE2 down-scaling, plane-filter and macroblock pre-filter kernels, installed by
// KemVideoInstallSse2BlockKernels together with the 16-wide block kernels.
#pragma once

#include <emmintrin.h>

#include "Video/KemVideoSimdKernels.h"

// Unaligned 8- and 16-byte loads and stores of the block, filter and pre-filter kernels.
inline __m128i Load64(const void* p)
{
    return _mm_loadl_epi64(static_cast<const __m128i*>(p));
}
inline void Store64(void* p, __m128i v)
{
    _mm_storel_epi64(static_cast<__m128i*>(p), v);
}
inline __m128i Load128(const void* p)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
inline void Store128(void* p, __m128i v)
{
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// Slots downscale2Filtered to sharpen.
void KemVideoInstallSse2FilterKernels(KemVideoKernelTable* table);
// Slots weightBlock16x16 to snapToReference.
void KemVideoInstallSse2PrefilterKernels(KemVideoKernelTable* table);
