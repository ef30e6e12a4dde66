#include "H264/x86/KemH264KernelsSse.h"

#include <emmintrin.h>

#include <cstring>

namespace
{
inline __m128i Load4Samples(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}

inline void Store4Samples(uint8_t* p, __m128i words)
{
    const int32_t v = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(p, &v, 4);
}

// One 4 × 4 block: (x·w + round) >> logWD, + o, clipped by the saturating pack. x·w always
// fits 16 bits (|w| ≤ 128), so only the additions can saturate, and they cannot for weights
// and offsets of the syntax range; logWD = 0 adds a zero rounding term.
void WeightBlock4x4(uint8_t* block, int32_t stride, int32_t w, int32_t o, int32_t logWD)
{
    const __m128i weight = _mm_set1_epi16(int16_t(w));
    const __m128i offset = _mm_set1_epi16(int16_t(o));
    const __m128i round = _mm_set1_epi16(int16_t(logWD >= 1 ? 1 << (logWD - 1) : 0));
    const __m128i shift = _mm_cvtsi32_si128(logWD);
    for (int y = 0; y < 4; ++y)
    {
        uint8_t* row = block + y * stride;
        __m128i v = _mm_mullo_epi16(Load4Samples(row), weight);
        v = _mm_sra_epi16(_mm_adds_epi16(v, round), shift);
        Store4Samples(row, _mm_adds_epi16(v, offset));
    }
}

inline __m128i Load4Coefficients(const int16_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// Transposes four rows of four 16-bit values held in the low halves of the registers.
inline void Transpose4x4(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3)
{
    const __m128i t01 = _mm_unpacklo_epi16(r0, r1);  // a0 b0 a1 b1 a2 b2 a3 b3
    const __m128i t23 = _mm_unpacklo_epi16(r2, r3);  // c0 d0 c1 d1 c2 d2 c3 d3
    const __m128i lo = _mm_unpacklo_epi32(t01, t23); // columns 0 and 1
    const __m128i hi = _mm_unpackhi_epi32(t01, t23); // columns 2 and 3
    r0 = lo;
    r1 = _mm_unpackhi_epi64(lo, lo);
    r2 = hi;
    r3 = _mm_unpackhi_epi64(hi, hi);
}
} // namespace

void KemH264WeightChroma4x4Sse(const KemH264WeightTable* weights, int32_t refIdx, uint8_t* cb, uint8_t* cr,
                               int32_t stride)
{
    const int32_t logWD = weights->chromaLog2Denominator;
    WeightBlock4x4(cb, stride, weights->chromaWeight[refIdx][0], weights->chromaOffset[refIdx][0], logWD);
    WeightBlock4x4(cr, stride, weights->chromaWeight[refIdx][1], weights->chromaOffset[refIdx][1], logWD);
}

void KemH264ForwardTransform4x4Sse(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride)
{
    // Every input is read before the first store, so src and dst may overlap.
    __m128i r0 = Load4Coefficients(src), r1 = Load4Coefficients(src + srcStride);
    __m128i r2 = Load4Coefficients(src + 2 * srcStride), r3 = Load4Coefficients(src + 3 * srcStride);
    KemH264ForwardButterfly4(r0, r1, r2, r3); // columns: each lane is one column
    Transpose4x4(r0, r1, r2, r3);
    KemH264ForwardButterfly4(r0, r1, r2, r3); // rows, now held as columns
    Transpose4x4(r0, r1, r2, r3);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), r0);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + dstStride), r1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 2 * dstStride), r2);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 3 * dstStride), r3);
}
