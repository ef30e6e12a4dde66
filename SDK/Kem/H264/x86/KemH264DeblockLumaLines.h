// KemH264DeblockLumaLines: the SSE2 pieces the luma edge filters of both vector tiers share:
// sixteen lines across one luma edge held as eight registers (one per sample position p3 … q3),
// the transposes of a vertical edge into them and back, the spreading of a segment's strength
// or tC0 to its four lines, and the kernels' walk over a macroblock's four edges with the tier's
// filter. Plain SSE2 functions: the AVX2 tier inlines them into its own, compiled for AVX2, and
// nothing here is built for more than SSE2.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace kemh264luma
{
inline uint32_t Word(const uint8_t* four)
{
    uint32_t w;
    std::memcpy(&w, four, 4);
    return w;
}

inline __m128i Load64(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// Each of four bytes repeated four times: one strength or tC0 per line of a 16-line luma edge.
inline __m128i Spread4x4(const uint8_t* four)
{
    __m128i x = _mm_cvtsi32_si128(int32_t(Word(four)));
    x = _mm_unpacklo_epi8(x, x);
    return _mm_unpacklo_epi16(x, x);
}

// The eight samples of sixteen lines across one luma edge, one register per position.
struct LumaLines
{
    __m128i p3, p2, p1, p0, q0, q1, q2, q3;
};

// Sixteen rows of eight bytes (p3 … q3 of a vertical edge) into eight registers of sixteen
// lines each.
inline void Transpose16x8(const uint8_t* p, int32_t stride, LumaLines& l)
{
    __m128i a[8];
    for (int i = 0; i < 8; ++i)
        a[i] = _mm_unpacklo_epi8(Load64(p + 2 * i * stride), Load64(p + (2 * i + 1) * stride));
    __m128i c[8]; // c[0..3]: columns (0,1), (2,3), (4,5), (6,7) of rows 0-7; c[4..7] of rows 8-15
    for (int h = 0; h < 2; ++h)
    {
        const __m128i* x = a + 4 * h;
        const __m128i b0 = _mm_unpacklo_epi16(x[0], x[1]), b1 = _mm_unpackhi_epi16(x[0], x[1]);
        const __m128i b2 = _mm_unpacklo_epi16(x[2], x[3]), b3 = _mm_unpackhi_epi16(x[2], x[3]);
        c[4 * h + 0] = _mm_unpacklo_epi32(b0, b2);
        c[4 * h + 1] = _mm_unpackhi_epi32(b0, b2);
        c[4 * h + 2] = _mm_unpacklo_epi32(b1, b3);
        c[4 * h + 3] = _mm_unpackhi_epi32(b1, b3);
    }
    l.p3 = _mm_unpacklo_epi64(c[0], c[4]);
    l.p2 = _mm_unpackhi_epi64(c[0], c[4]);
    l.p1 = _mm_unpacklo_epi64(c[1], c[5]);
    l.p0 = _mm_unpackhi_epi64(c[1], c[5]);
    l.q0 = _mm_unpacklo_epi64(c[2], c[6]);
    l.q1 = _mm_unpackhi_epi64(c[2], c[6]);
    l.q2 = _mm_unpacklo_epi64(c[3], c[7]);
    l.q3 = _mm_unpackhi_epi64(c[3], c[7]);
}

// The six samples p2 … q2 of sixteen lines back into their rows (q0 of row 0 at q).
inline void StoreSixColumns(uint8_t* q, int32_t stride, const LumaLines& l)
{
    const __m128i in[8] = {l.p3, l.p2, l.p1, l.p0, l.q0, l.q1, l.q2, l.q3};
    for (int h = 0; h < 2; ++h)
    {
        const auto half = [h](__m128i x, __m128i y)
        { return h == 0 ? _mm_unpacklo_epi8(x, y) : _mm_unpackhi_epi8(x, y); };
        const __m128i a0 = half(in[0], in[1]), a2 = half(in[2], in[3]);
        const __m128i a4 = half(in[4], in[5]), a6 = half(in[6], in[7]);
        const __m128i b0 = _mm_unpacklo_epi16(a0, a2), b1 = _mm_unpackhi_epi16(a0, a2);
        const __m128i b2 = _mm_unpacklo_epi16(a4, a6), b3 = _mm_unpackhi_epi16(a4, a6);
        const __m128i rows[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2), _mm_unpacklo_epi32(b1, b3),
                                 _mm_unpackhi_epi32(b1, b3)};
        for (int k = 0; k < 4; ++k)
        {
            uint8_t bytes[16];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), rows[k]);
            uint8_t* row = q + (8 * h + 2 * k) * stride;
            std::memcpy(row - 3, bytes + 1, 6);
            std::memcpy(row + stride - 3, bytes + 9, 6);
        }
    }
}

// The four samples p1 … q1 of sixteen lines back into their rows.
inline void StoreFourColumns(uint8_t* q, int32_t stride, const LumaLines& l)
{
    const __m128i a0 = _mm_unpacklo_epi8(l.p1, l.p0), a1 = _mm_unpackhi_epi8(l.p1, l.p0);
    const __m128i a2 = _mm_unpacklo_epi8(l.q0, l.q1), a3 = _mm_unpackhi_epi8(l.q0, l.q1);
    const __m128i quads[4] = {_mm_unpacklo_epi16(a0, a2), _mm_unpackhi_epi16(a0, a2), _mm_unpacklo_epi16(a1, a3),
                              _mm_unpackhi_epi16(a1, a3)};
    for (int k = 0; k < 4; ++k)
    {
        uint8_t bytes[16];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), quads[k]);
        for (int r = 0; r < 4; ++r)
            std::memcpy(q + (4 * k + r) * stride - 2, bytes + 4 * r, 4);
    }
}

inline bool AllZero16(const uint8_t* bS)
{
    return _mm_movemask_epi8(
               _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bS)), _mm_setzero_si128())) == 0xFFFF;
}

constexpr uint32_t kAllFour = 0x04040404u;

// The filter of one edge of sixteen lines in place: false when no line passed its thresholds.
using LumaEdgeFilter = bool (*)(LumaLines& l, int32_t alpha, int32_t beta, const uint8_t* bS4, const uint8_t* tc04,
                                bool strong);

// The four vertical (Vertical) or horizontal luma edges of a macroblock through Filter: each edge
// with a non-zero strength is loaded into registers (a vertical one transposed), filtered, and
// its p2 … q2 (strong) or p1 … q1 stored back. Inlined into each tier's kernel, so that the
// tier's filter is inlined there too.
template <LumaEdgeFilter Filter, bool Vertical>
__attribute__((always_inline)) inline void FilterEdges(uint8_t* samples, int32_t stride, const uint8_t* alpha,
                                                       const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS)
{
    if (AllZero16(bS))
        return;
    for (int e = 0; e < 4; ++e)
    {
        const uint32_t w = Word(bS + 4 * e);
        if (w == 0)
            continue;
        uint8_t* q = samples + 4 * e * (Vertical ? 1 : stride);
        const bool strong = e == 0 && w == kAllFour;
        LumaLines l;
        const auto row = [&](int k) { return reinterpret_cast<__m128i*>(q + k * stride); };
        if constexpr (Vertical)
            Transpose16x8(q - 4, stride, l);
        else
        {
            l.p2 = _mm_loadu_si128(row(-3));
            l.p1 = _mm_loadu_si128(row(-2));
            l.p0 = _mm_loadu_si128(row(-1));
            l.q0 = _mm_loadu_si128(row(0));
            l.q1 = _mm_loadu_si128(row(1));
            l.q2 = _mm_loadu_si128(row(2));
            l.p3 = strong ? _mm_loadu_si128(row(-4)) : l.p2;
            l.q3 = strong ? _mm_loadu_si128(row(3)) : l.q2;
        }
        if (!Filter(l, alpha[e != 0], beta[e != 0], bS + 4 * e, tc0 + 4 * e, strong))
            continue;
        if constexpr (Vertical)
        {
            if (strong)
                StoreSixColumns(q, stride, l);
            else
                StoreFourColumns(q, stride, l);
        }
        else
        {
            if (strong)
            {
                _mm_storeu_si128(row(-3), l.p2);
                _mm_storeu_si128(row(2), l.q2);
            }
            _mm_storeu_si128(row(-2), l.p1);
            _mm_storeu_si128(row(-1), l.p0);
            _mm_storeu_si128(row(0), l.q0);
            _mm_storeu_si128(row(1), l.q1);
        }
    }
}
} // namespace kemh264luma
