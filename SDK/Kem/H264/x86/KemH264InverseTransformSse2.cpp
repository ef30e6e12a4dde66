// The SSE2 forms of the 4 × 4 inverse transform of clause 8.5.12.2 in 32-bit lanes, so that
// they equal the portable forms for any coefficients. The encoder's kernel table and the slice
// contexts of the decoder take them.
#include <emmintrin.h>

#include "H264/x86/KemH264KernelsSse2.h"

namespace
{
// Four 32-bit lanes of a 4 × 4 transform pass (clause 8.5.12.2), lane by lane.
inline void Pass(__m128i& d0, __m128i& d1, __m128i& d2, __m128i& d3)
{
    const __m128i e0 = _mm_add_epi32(d0, d2), e1 = _mm_sub_epi32(d0, d2);
    const __m128i e2 = _mm_sub_epi32(_mm_srai_epi32(d1, 1), d3), e3 = _mm_add_epi32(d1, _mm_srai_epi32(d3, 1));
    d0 = _mm_add_epi32(e0, e3);
    d1 = _mm_add_epi32(e1, e2);
    d2 = _mm_sub_epi32(e1, e2);
    d3 = _mm_sub_epi32(e0, e3);
}

inline void Transpose(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3)
{
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
    r0 = _mm_unpacklo_epi64(t0, t1);
    r1 = _mm_unpackhi_epi64(t0, t1);
    r2 = _mm_unpacklo_epi64(t2, t3);
    r3 = _mm_unpackhi_epi64(t2, t3);
}

inline __m128i LoadRow(const int16_t* p)
{
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); // sign-extended to 32 bits
}

// Two passes, each optionally after a transpose; the rows of the result are stored with the
// low 16 bits of each value kept, as the portable forms' int16_t conversion does.
inline void InverseTransform(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride, bool rowsFirst)
{
    __m128i r0 = LoadRow(src), r1 = LoadRow(src + srcStride), r2 = LoadRow(src + 2 * srcStride),
            r3 = LoadRow(src + 3 * srcStride);
    if (rowsFirst)
    {
        // With the block transposed each vector holds one column, the lanes being the rows, so
        // one pass transforms every row at once.
        Transpose(r0, r1, r2, r3);
        Pass(r0, r1, r2, r3);
        Transpose(r0, r1, r2, r3);
        Pass(r0, r1, r2, r3);
    }
    else
    {
        Pass(r0, r1, r2, r3);
        Transpose(r0, r1, r2, r3);
        Pass(r0, r1, r2, r3);
        Transpose(r0, r1, r2, r3);
    }
    const __m128i round = _mm_set1_epi32(32);
    __m128i* rows[4] = {&r0, &r1, &r2, &r3};
    for (int32_t i = 0; i < 4; ++i)
    {
        const __m128i v = _mm_srai_epi32(_mm_add_epi32(*rows[i], round), 6);
        const __m128i low = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i * dstStride), _mm_packs_epi32(low, low));
    }
}
} // namespace

void KemH264InvTransform4x4Sse2(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride)
{
    InverseTransform(src, srcStride, dst, dstStride, true);
}

void KemH264InvTransform4x4ColumnsFirstSse2(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride)
{
    InverseTransform(src, srcStride, dst, dstStride, false);
}

