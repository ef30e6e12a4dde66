// KemH264KernelsSse: the codec kernels of the SSE tier of KemH264CodecKernels (slots 3 and 8).
// They work on 64-bit vector lanes, written with SSE2 instructions on the low half of a
// register, so no MMX state is ever touched. Each gives exactly the result of its portable
// kernel for the inputs that kernel's header allows; pointers need no alignment.
#pragma once

#include <emmintrin.h>

#include "H264/common/KemH264CodecKernels.h"

// Slot 3: explicit weighted prediction of one 4 × 4 block of each chroma plane, in place.
// Multiplies, rounds and adds the offset in saturating 16-bit lanes: exact for weights and
// offsets in −128..127 (the syntax range) and for the default weight 2^logWD.
void KemH264WeightChroma4x4Sse(const KemH264WeightTable* weights, int32_t refIdx, uint8_t* cb, uint8_t* cr,
                               int32_t stride);

// Slot 8: the forward 4 × 4 core transform in 16-bit arithmetic (the low 16 bits of the exact
// result for any input); src and dst may be the same block.
void KemH264ForwardTransform4x4Sse(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride);

// The forward core transform's butterfly in one dimension, each 16-bit lane an independent line
// of four values (x0 … x3 in the four registers): the additions, subtractions and doublings in
// 16 bits, so the low 16 bits of the exact result whatever the order of the passes.
inline void KemH264ForwardButterfly4(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3)
{
    const __m128i s03 = _mm_add_epi16(x0, x3), d03 = _mm_sub_epi16(x0, x3);
    const __m128i s12 = _mm_add_epi16(x1, x2), d12 = _mm_sub_epi16(x1, x2);
    x0 = _mm_add_epi16(s03, s12);
    x1 = _mm_add_epi16(_mm_add_epi16(d03, d03), d12);
    x2 = _mm_sub_epi16(s03, s12);
    x3 = _mm_sub_epi16(d03, _mm_add_epi16(d12, d12));
}
