#include "H264/KemH264KernelsSse2.h"

#include <emmintrin.h>

#include "H264/KemH264TransformKernels.h"

namespace
{
inline __m128i Load8(const int16_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Load4(const int16_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void Store8(int16_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline void Store4(int16_t* p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// Sign-extends the low and the high four 16-bit lanes to 32 bits.
inline __m128i WidenLo(__m128i v)
{
    return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
}
inline __m128i WidenHi(__m128i v)
{
    return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
}

// Transposes four rows of four 32-bit values.
inline void Transpose4(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3)
{
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
    r0 = _mm_unpacklo_epi64(t0, t1);
    r1 = _mm_unpackhi_epi64(t0, t1);
    r2 = _mm_unpacklo_epi64(t2, t3);
    r3 = _mm_unpackhi_epi64(t2, t3);
}

// An 8 × 8 block of 32-bit values: m[i][h] holds row i, columns 4h to 4h + 3. Transposing
// swaps the two off-diagonal 4 × 4 quarters after transposing each.
inline void Transpose8(__m128i m[8][2])
{
    Transpose4(m[0][0], m[1][0], m[2][0], m[3][0]);
    Transpose4(m[4][1], m[5][1], m[6][1], m[7][1]);
    Transpose4(m[0][1], m[1][1], m[2][1], m[3][1]);
    Transpose4(m[4][0], m[5][0], m[6][0], m[7][0]);
    for (int k = 0; k < 4; ++k)
    {
        const __m128i t = m[k][1];
        m[k][1] = m[4 + k][0];
        m[4 + k][0] = t;
    }
}

// One dimension of the inverse 8 × 8 transform on four independent lines per register:
// d[k] holds element k of each line, g[k] receives output k.
inline void Inverse8(const __m128i* d, __m128i* g)
{
    const auto add = [](__m128i a, __m128i b) { return _mm_add_epi32(a, b); };
    const auto sub = [](__m128i a, __m128i b) { return _mm_sub_epi32(a, b); };
    const auto half = [](__m128i a) { return _mm_srai_epi32(a, 1); };
    const auto quarter = [](__m128i a) { return _mm_srai_epi32(a, 2); };
    const __m128i e0 = add(d[0], d[4]);
    const __m128i e1 = sub(sub(sub(d[5], d[3]), d[7]), half(d[7]));
    const __m128i e2 = sub(d[0], d[4]);
    const __m128i e3 = sub(sub(add(d[1], d[7]), d[3]), half(d[3]));
    const __m128i e4 = sub(half(d[2]), d[6]);
    const __m128i e5 = add(add(sub(d[7], d[1]), d[5]), half(d[5]));
    const __m128i e6 = add(d[2], half(d[6]));
    const __m128i e7 = add(add(add(d[3], d[5]), d[1]), half(d[1]));
    const __m128i f0 = add(e0, e6), f1 = add(e1, quarter(e7)), f2 = add(e2, e4), f3 = add(e3, quarter(e5));
    const __m128i f4 = sub(e2, e4), f5 = sub(quarter(e3), e5), f6 = sub(e0, e6), f7 = sub(e7, quarter(e1));
    g[0] = add(f0, f7);
    g[1] = add(f2, f5);
    g[2] = add(f4, f3);
    g[3] = add(f6, f1);
    g[4] = sub(f6, f1);
    g[5] = sub(f4, f3);
    g[6] = sub(f2, f5);
    g[7] = sub(f0, f7);
}
} // namespace

void KemH264NonZeroBlocks4x4Sse2(const int16_t* coefficients, int32_t stride, uint8_t* flags)
{
    const __m128i zero = _mm_setzero_si128();
    for (int blockRow = 0; blockRow < 4; ++blockRow)
    {
        const int16_t* rows = coefficients + 4 * blockRow * stride;
        __m128i left = Load8(rows), right = Load8(rows + 8);
        for (int i = 1; i < 4; ++i)
        {
            left = _mm_or_si128(left, Load8(rows + i * stride));
            right = _mm_or_si128(right, Load8(rows + i * stride + 8));
        }
        // Bytes of the mask are set where a 16-bit value is zero; a block is all zero when all
        // eight bytes of its four columns are.
        const uint32_t zeroLeft = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi16(left, zero)));
        const uint32_t zeroRight = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi16(right, zero)));
        flags[4 * blockRow + 0] = (zeroLeft & 0xFFu) != 0xFFu;
        flags[4 * blockRow + 1] = (zeroLeft >> 8) != 0xFFu;
        flags[4 * blockRow + 2] = (zeroRight & 0xFFu) != 0xFFu;
        flags[4 * blockRow + 3] = (zeroRight >> 8) != 0xFFu;
    }
}

void KemH264Dequantize4x4Sse2(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride, int32_t qP)
{
    // Two rows per register: two multiplications for the block.
    const int16_t* factor = KemH264Dequant4x4(qP);
    const __m128i top = _mm_mullo_epi16(_mm_unpacklo_epi64(Load4(src), Load4(src + srcStride)), Load8(factor));
    const __m128i bottom = _mm_mullo_epi16(_mm_unpacklo_epi64(Load4(src + 2 * srcStride), Load4(src + 3 * srcStride)),
                                           Load8(factor + 8));
    Store4(dst, top);
    Store4(dst + dstStride, _mm_unpackhi_epi64(top, top));
    Store4(dst + 2 * dstStride, bottom);
    Store4(dst + 3 * dstStride, _mm_unpackhi_epi64(bottom, bottom));
}

void KemH264Dequantize8x8Sse2(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride, int32_t qP)
{
    const int16_t* norm = KemH264NormAdjust8x8(qP % 6);
    const __m128i shift = _mm_cvtsi32_si128(qP / 6);
    const __m128i two = _mm_set1_epi32(2);
    for (int i = 0; i < 8; ++i)
    {
        const __m128i x = Load8(src + i * srcStride);
        const __m128i f = _mm_sll_epi16(Load8(norm + 8 * i), shift); // at most 58 << 8: fits
        // The exact 32-bit products from their low and high halves.
        const __m128i lo = _mm_mullo_epi16(x, f), hi = _mm_mulhi_epi16(x, f);
        const __m128i p0 = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), two), 2);
        const __m128i p1 = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), two), 2);
        Store8(dst + i * dstStride, _mm_packs_epi32(p0, p1));
    }
}

void KemH264InverseTransform8x8Sse2(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride)
{
    __m128i m[8][2];
    for (int i = 0; i < 8; ++i)
    {
        const __m128i row = Load8(src + i * srcStride);
        m[i][0] = WidenLo(row);
        m[i][1] = WidenHi(row);
    }
    // Rows: with the block transposed, register k holds element k of four rows.
    Transpose8(m);
    for (int h = 0; h < 2; ++h)
    {
        __m128i d[8], g[8];
        for (int k = 0; k < 8; ++k)
            d[k] = m[k][h];
        Inverse8(d, g);
        for (int k = 0; k < 8; ++k)
            m[k][h] = g[k];
    }
    // Columns: transposed back, register i holds row i of four columns.
    Transpose8(m);
    const __m128i round = _mm_set1_epi32(32);
    for (int h = 0; h < 2; ++h)
    {
        __m128i d[8], g[8];
        for (int i = 0; i < 8; ++i)
            d[i] = m[i][h];
        Inverse8(d, g);
        for (int i = 0; i < 8; ++i)
            m[i][h] = _mm_srai_epi32(_mm_add_epi32(g[i], round), 6);
    }
    for (int i = 0; i < 8; ++i)
        Store8(dst + i * dstStride, _mm_packs_epi32(m[i][0], m[i][1]));
}
