// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "H264/x86/KemH264KernelsSse2.h"

#include <emmintrin.h>

#include "H264/common/KemH264CodecKernels.h"
#include "H264/common/KemH264TransformKernels.h"

#include <cstring>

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

// One pass of the 4 × 4 inverse transform (clause 8.5.12.2) on four lines per register: d0 to
// d3 hold elements 0 to 3 of each line and receive the outputs.
inline void Inverse4(__m128i& d0, __m128i& d1, __m128i& d2, __m128i& d3)
{
    const __m128i e0 = _mm_add_epi32(d0, d2), e1 = _mm_sub_epi32(d0, d2);
    const __m128i e2 = _mm_sub_epi32(_mm_srai_epi32(d1, 1), d3), e3 = _mm_add_epi32(d1, _mm_srai_epi32(d3, 1));
    d0 = _mm_add_epi32(e0, e3);
    d1 = _mm_add_epi32(e1, e2);
    d2 = _mm_sub_epi32(e1, e2);
    d3 = _mm_sub_epi32(e0, e3);
}

// The 4 × 4 inverse transform in 32-bit lanes, two passes, each optionally after a transpose;
// the rows of the result are stored with the low 16 bits of each value kept, as the portable
// forms' int16_t conversion does.
inline void InverseTransform4x4(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride, bool rowsFirst)
{
    __m128i r0 = WidenLo(Load4(src)), r1 = WidenLo(Load4(src + srcStride)), r2 = WidenLo(Load4(src + 2 * srcStride)),
            r3 = WidenLo(Load4(src + 3 * srcStride));
    if (rowsFirst)
    {
        // With the block transposed each vector holds one column, the lanes being the rows, so
        // one pass transforms every row at once.
        Transpose4(r0, r1, r2, r3);
        Inverse4(r0, r1, r2, r3);
        Transpose4(r0, r1, r2, r3);
        Inverse4(r0, r1, r2, r3);
    }
    else
    {
        Inverse4(r0, r1, r2, r3);
        Transpose4(r0, r1, r2, r3);
        Inverse4(r0, r1, r2, r3);
        Transpose4(r0, r1, r2, r3);
    }
    const __m128i round = _mm_set1_epi32(32);
    __m128i* rows[4] = {&r0, &r1, &r2, &r3};
    for (int32_t i = 0; i < 4; ++i)
    {
        const __m128i v = _mm_srai_epi32(_mm_add_epi32(*rows[i], round), 6);
        const __m128i low = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
        Store4(dst + i * dstStride, _mm_packs_epi32(low, low));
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

// Residual up-sampling, N × N to 2N × 2N (N = 4 or 8), everything in 32-bit lanes.
template <int N> void UpsampleResidual(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride)
{
    constexpr int kRegs = N / 2; // 2N outputs of a row, four per register
    __m128i h[N][kRegs];
    for (int r = 0; r < N; ++r)
    {
        const int16_t* row = src + r * srcStride;
        const __m128i x = N == 8 ? Load8(row) : Load4(row);
        // Neighbours with the edge sample repeated.
        const __m128i left = _mm_insert_epi16(_mm_slli_si128(x, 2), _mm_extract_epi16(x, 0), 0);
        const __m128i right = _mm_insert_epi16(_mm_srli_si128(x, 2), _mm_extract_epi16(x, N - 1), N - 1);
        for (int half = 0; half < N / 4; ++half)
        {
            const __m128i xc = half ? WidenHi(x) : WidenLo(x);
            const __m128i xl = half ? WidenHi(left) : WidenLo(left);
            const __m128i xr = half ? WidenHi(right) : WidenLo(right);
            const __m128i x3 = _mm_add_epi32(_mm_add_epi32(xc, xc), xc);
            const __m128i even = _mm_add_epi32(xl, x3), odd = _mm_add_epi32(x3, xr);
            h[r][2 * half] = _mm_unpacklo_epi32(even, odd);
            h[r][2 * half + 1] = _mm_unpackhi_epi32(even, odd);
        }
    }
    const __m128i eight = _mm_set1_epi32(8);
    for (int k = 0; k < N; ++k)
    {
        const int above = k > 0 ? k - 1 : 0, below = k < N - 1 ? k + 1 : N - 1;
        int16_t* top = dst + (2 * k) * dstStride;
        int16_t* bottom = top + dstStride;
        for (int j = 0; j < kRegs; j += 2)
        {
            __m128i r0[2], r1[2];
            for (int q = 0; q < 2; ++q)
            {
                const __m128i c = h[k][j + q];
                const __m128i c3 = _mm_add_epi32(_mm_add_epi32(c, c), c);
                r0[q] = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(h[above][j + q], c3), eight), 4);
                r1[q] = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(c3, h[below][j + q]), eight), 4);
            }
            // Weighted averages of 16-bit values: the pack never saturates.
            Store8(top + 4 * j, _mm_packs_epi32(r0[0], r0[1]));
            Store8(bottom + 4 * j, _mm_packs_epi32(r1[0], r1[1]));
        }
    }
}

// Two 16-bit weights for _mm_madd_epi16 on interleaved pairs (first, second).
inline __m128i PairWeights(int16_t first, int16_t second)
{
    return _mm_set1_epi32(int32_t(uint32_t(uint16_t(first)) | (uint32_t(uint16_t(second)) << 16)));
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
    // Two rows per register: two multiplications for the block. Rows 0, 1 and rows 2, 3 share
    // one pattern of normAdjust4x4 (v0 v2 v0 v2 | v2 v1 v2 v1), scaled by 2^(qP / 6) here rather
    // than looked up through a call, which on sixteen values costs more than the arithmetic.
    alignas(16) static const int16_t kNormRows[6][8] = {
        {10, 13, 10, 13, 13, 16, 13, 16}, {11, 14, 11, 14, 14, 18, 14, 18}, {13, 16, 13, 16, 16, 20, 16, 20},
        {14, 18, 14, 18, 18, 23, 18, 23}, {16, 20, 16, 20, 20, 25, 20, 25}, {18, 23, 18, 23, 23, 29, 23, 29}};
    const __m128i factor =
        _mm_sll_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(kNormRows[qP % 6])), _mm_cvtsi32_si128(qP / 6));
    const __m128i top = _mm_mullo_epi16(_mm_unpacklo_epi64(Load4(src), Load4(src + srcStride)), factor);
    const __m128i bottom =
        _mm_mullo_epi16(_mm_unpacklo_epi64(Load4(src + 2 * srcStride), Load4(src + 3 * srcStride)), factor);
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

void KemH264InvTransform4x4Sse2(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride)
{
    InverseTransform4x4(src, srcStride, dst, dstStride, true);
}

void KemH264InvTransform4x4ColumnsFirstSse2(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride)
{
    InverseTransform4x4(src, srcStride, dst, dstStride, false);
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

void KemH264UpscaleMotionVectorsSse2(KemH264Mv* out16, const KemH264Mv* in4)
{
    static_assert(sizeof(KemH264Mv) == 4, "a motion vector is one 32-bit lane");
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in4));
    v = _mm_add_epi16(v, v);
    __m128i* out = reinterpret_cast<__m128i*>(out16);
    _mm_storeu_si128(out + 0, _mm_shuffle_epi32(v, 0x00));
    _mm_storeu_si128(out + 1, _mm_shuffle_epi32(v, 0x55));
    _mm_storeu_si128(out + 2, _mm_shuffle_epi32(v, 0xAA));
    _mm_storeu_si128(out + 3, _mm_shuffle_epi32(v, 0xFF));
}

void KemH264UpsampleResidual8Sse2(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride)
{
    UpsampleResidual<4>(src, srcStride, dst, dstStride);
}

void KemH264UpsampleResidual16Sse2(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride)
{
    UpsampleResidual<8>(src, srcStride, dst, dstStride);
}

void KemH264UpsampleIntraDyadicSse2(KemH264IntraUpsample* out, const uint8_t* luma, const uint8_t* u, const uint8_t* v)
{
    const __m128i zero = _mm_setzero_si128();
    // Luma, vertical pass in 16 bits (|value| ≤ 36 × 255): window rows as two halves of eight
    // columns, of which the second holds columns 8 to 11.
    __m128i rows[12][2];
    for (int r = 0; r < 12; ++r)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + 16 * r));
        rows[r][0] = _mm_unpacklo_epi8(bytes, zero);
        rows[r][1] = _mm_unpackhi_epi8(bytes, zero);
    }
    const __m128i w3 = _mm_set1_epi16(3), w8 = _mm_set1_epi16(8), w28 = _mm_set1_epi16(28);
    int16_t* t = out->intermediate;
    for (int k = 0; k < 8; ++k)
    {
        const int b = k + 2; // window row of base row k
        for (int h = 0; h < 2; ++h)
        {
            const __m128i r0 = rows[b - 2][h], r1 = rows[b - 1][h], r2 = rows[b][h], r3 = rows[b + 1][h],
                          r4 = rows[b + 2][h];
            const __m128i c28 = _mm_mullo_epi16(r2, w28);
            const __m128i even =
                _mm_sub_epi16(_mm_add_epi16(_mm_mullo_epi16(r1, w8), c28), _mm_add_epi16(r0, _mm_mullo_epi16(r3, w3)));
            const __m128i odd =
                _mm_sub_epi16(_mm_add_epi16(c28, _mm_mullo_epi16(r3, w8)), _mm_add_epi16(_mm_mullo_epi16(r1, w3), r4));
            int16_t* e = t + (2 * k) * 12 + 8 * h;
            int16_t* o = e + 12;
            if (h == 0)
            {
                Store8(e, even);
                Store8(o, odd);
            }
            else
            {
                Store4(e, even);
                Store4(o, odd);
            }
        }
    }
    // Luma, horizontal pass in 32 bits: pairs of neighbouring intermediates times pairs of taps.
    const __m128i wEven0 = PairWeights(-1, 8), wEven1 = PairWeights(28, -3);
    const __m128i wOdd0 = PairWeights(-3, 28), wOdd1 = PairWeights(8, -1);
    const __m128i round = _mm_set1_epi32(512);
    for (int row = 0; row < 16; ++row)
    {
        const int16_t* i = t + 12 * row;
        const __m128i a = Load8(i), b = Load8(i + 1), c = Load8(i + 2), d = Load8(i + 3), e = Load8(i + 4);
        const auto sum = [&](__m128i p0, __m128i p1, __m128i q0, __m128i q1, __m128i w0, __m128i w1, bool high)
        {
            const __m128i x = high ? _mm_unpackhi_epi16(p0, p1) : _mm_unpacklo_epi16(p0, p1);
            const __m128i y = high ? _mm_unpackhi_epi16(q0, q1) : _mm_unpacklo_epi16(q0, q1);
            const __m128i s32 = _mm_add_epi32(_mm_madd_epi16(x, w0), _mm_madd_epi16(y, w1));
            return _mm_srai_epi32(_mm_add_epi32(s32, round), 10);
        };
        const __m128i evens =
            _mm_packs_epi32(sum(a, b, c, d, wEven0, wEven1, false), sum(a, b, c, d, wEven0, wEven1, true));
        const __m128i odds = _mm_packs_epi32(sum(b, c, d, e, wOdd0, wOdd1, false), sum(b, c, d, e, wOdd0, wOdd1, true));
        const __m128i samples = _mm_packus_epi16(_mm_unpacklo_epi16(evens, odds), _mm_unpackhi_epi16(evens, odds));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out->luma + 16 * row), samples);
    }
    // Chroma: weights (1, 3) and (3, 1) each way; non-negative, so no clipping.
    const uint8_t* planes[2] = {u, v};
    uint8_t* outs[2] = {out->u, out->v};
    const __m128i w3c = _mm_set1_epi16(3), eightc = _mm_set1_epi16(8);
    for (int p = 0; p < 2; ++p)
    {
        __m128i r[6];
        for (int k = 0; k < 6; ++k)
            r[k] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(planes[p] + 8 * k)), zero);
        for (int k = 0; k < 4; ++k)
        {
            const __m128i c3 = _mm_mullo_epi16(r[k + 1], w3c);
            const __m128i inter[2] = {_mm_add_epi16(r[k], c3), _mm_add_epi16(c3, r[k + 2])};
            for (int q = 0; q < 2; ++q)
            {
                const __m128i x = inter[q];
                const __m128i mid = _mm_mullo_epi16(_mm_srli_si128(x, 2), w3c);
                const __m128i even = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(x, mid), eightc), 4);
                const __m128i odd = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(mid, _mm_srli_si128(x, 4)), eightc), 4);
                const __m128i samples = _mm_packus_epi16(_mm_unpacklo_epi16(even, odd), zero);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(outs[p] + 8 * (2 * k + q)), samples);
            }
        }
    }
}

void KemH264ForwardTransform8x8Sse2(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride)
{
    __m128i m[8][2];
    for (int i = 0; i < 8; ++i)
    {
        const __m128i row = Load8(src + i * srcStride);
        m[i][0] = WidenLo(row);
        m[i][1] = WidenHi(row);
    }
    // Rows, then columns, each pass on four lines per register in 32-bit lanes like the
    // portable kernel; the transposes put the lines into the lanes.
    for (int pass = 0; pass < 2; ++pass)
    {
        Transpose8(m);
        for (int h = 0; h < 2; ++h)
        {
            __m128i p[8];
            for (int k = 0; k < 8; ++k)
                p[k] = m[k][h];
            const auto add = [](__m128i a, __m128i b) { return _mm_add_epi32(a, b); };
            const auto sub = [](__m128i a, __m128i b) { return _mm_sub_epi32(a, b); };
            const auto sr = [](__m128i a, int n) { return _mm_srai_epi32(a, n); };
            const __m128i a0 = add(p[0], p[7]), a1 = add(p[1], p[6]), a2 = add(p[2], p[5]), a3 = add(p[3], p[4]);
            const __m128i a4 = sub(p[0], p[7]), a5 = sub(p[1], p[6]), a6 = sub(p[2], p[5]), a7 = sub(p[3], p[4]);
            const __m128i b0 = add(a0, a3), b1 = add(a1, a2), b2 = sub(a0, a3), b3 = sub(a1, a2);
            const __m128i b4 = add(add(a5, a6), add(a4, sr(a4, 1)));
            const __m128i b5 = sub(sub(a4, a7), add(a6, sr(a6, 1)));
            const __m128i b6 = sub(add(a4, a7), add(a5, sr(a5, 1)));
            const __m128i b7 = add(sub(a5, a6), add(a7, sr(a7, 1)));
            m[0][h] = add(b0, b1);
            m[4][h] = sub(b0, b1);
            m[2][h] = add(b2, sr(b3, 1));
            m[6][h] = sub(sr(b2, 1), b3);
            m[1][h] = add(b4, sr(b7, 2));
            m[7][h] = sub(sr(b4, 2), b7);
            m[3][h] = add(b5, sr(b6, 2));
            m[5][h] = sub(b6, sr(b5, 2));
        }
    }
    // Register i now holds output row i; the portable kernel stores the low 16 bits, so wrap
    // rather than saturate.
    const auto low16 = [](__m128i x) { return _mm_srai_epi32(_mm_slli_epi32(x, 16), 16); };
    for (int i = 0; i < 8; ++i)
        Store8(dst + i * dstStride, _mm_packs_epi32(low16(m[i][0]), low16(m[i][1])));
}
