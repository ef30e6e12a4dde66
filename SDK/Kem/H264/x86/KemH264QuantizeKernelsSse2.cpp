// kem: own-translation-unit (its file-local names meet those of another file of the module)
// The SSE2 forms of the quantisers: |x| × mf + offset in exact 32-bit lanes (the 16 × 16-bit
// product from its low and high halves), shifted, the sign put back. Every result fits 16 bits
// for any 16-bit coefficient, so these equal the portable kernels everywhere.
#include <emmintrin.h>

#include "H264/x86/KemH264KernelsSse.h"
#include "H264/x86/KemH264KernelsSse2.h"
#include "H264/common/KemH264TransformKernels.h"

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
inline void Store4(int16_t* p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// Eight levels from eight coefficients and eight (unsigned) multipliers.
inline __m128i QuantizeLanes(__m128i x, __m128i mf, __m128i offset, __m128i shift)
{
    const __m128i sign = _mm_srai_epi16(x, 15);
    const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(x, sign), sign); // 32768 for −32768, as unsigned
    const __m128i lo = _mm_mullo_epi16(magnitude, mf), hi = _mm_mulhi_epu16(magnitude, mf);
    const __m128i q0 = _mm_srl_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), offset), shift);
    const __m128i q1 = _mm_srl_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), offset), shift);
    const __m128i q = _mm_packs_epi32(q0, q1);
    return _mm_sub_epi16(_mm_xor_si128(q, sign), sign);
}

// Non-zero lanes among the first `lanes` (4 or 8) of v: a 1 per non-zero lane, summed by the
// byte sums of each half (a population count would be a library call on the baseline processor).
inline uint32_t CountNonZero(__m128i v, int lanes)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i ones = _mm_andnot_si128(_mm_cmpeq_epi16(v, zero), _mm_set1_epi16(1));
    if (lanes == 4)
        ones = _mm_move_epi64(ones);
    const __m128i sums = _mm_sad_epu8(ones, zero);
    return uint32_t(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
}

// Two horizontally adjacent 4 × 4 blocks as four rows of eight lanes (first block in lanes 0 … 3):
// each half transposed, so that lane i of vector j holds row i, column j of its block. Applied to
// its own result it transposes back.
inline void TransposeHalves(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3)
{
    const __m128i t0 = _mm_unpacklo_epi16(r0, r1), t1 = _mm_unpacklo_epi16(r2, r3);
    const __m128i t2 = _mm_unpackhi_epi16(r0, r1), t3 = _mm_unpackhi_epi16(r2, r3);
    const __m128i u0 = _mm_unpacklo_epi32(t0, t1), u1 = _mm_unpackhi_epi32(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi32(t2, t3), u3 = _mm_unpackhi_epi32(t2, t3);
    r0 = _mm_unpacklo_epi64(u0, u2);
    r1 = _mm_unpackhi_epi64(u0, u2);
    r2 = _mm_unpacklo_epi64(u1, u3);
    r3 = _mm_unpackhi_epi64(u1, u3);
}

// The forward core transform (columns, then rows) and the quantisation of two horizontally
// adjacent 4 × 4 blocks in place, eight lanes at a time; mfRows holds each row's four
// multipliers twice. The transform is the 4-lane kernel's 16-bit additions, subtractions and
// doublings, so its results are the same whatever the order. Returns the non-zero levels of
// both.
inline uint32_t TransformQuantizePair(int16_t* p, int32_t stride, const __m128i mfRows[4], __m128i offset,
                                      __m128i shift)
{
    __m128i r0 = Load8(p), r1 = Load8(p + stride), r2 = Load8(p + 2 * stride), r3 = Load8(p + 3 * stride);
    KemH264ForwardButterfly4(r0, r1, r2, r3);
    TransposeHalves(r0, r1, r2, r3);
    KemH264ForwardButterfly4(r0, r1, r2, r3);
    TransposeHalves(r0, r1, r2, r3);
    __m128i* rows[4] = {&r0, &r1, &r2, &r3};
    uint32_t count = 0;
    for (int i = 0; i < 4; ++i)
    {
        const __m128i level = QuantizeLanes(*rows[i], mfRows[i], offset, shift);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i * stride), level);
        count += CountNonZero(level, 8);
    }
    return count;
}

// The same for two 4 × 4 blocks stored apart (16 consecutive values each, rows of four); returns
// whether either has a non-zero level other than its DC level.
inline bool TransformQuantizeApartPair(int16_t* a, int16_t* b, const __m128i mfRows[4], __m128i offset, __m128i shift)
{
    __m128i r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = _mm_unpacklo_epi64(Load4(a + 4 * i), Load4(b + 4 * i));
    KemH264ForwardButterfly4(r[0], r[1], r[2], r[3]);
    TransposeHalves(r[0], r[1], r[2], r[3]);
    KemH264ForwardButterfly4(r[0], r[1], r[2], r[3]);
    TransposeHalves(r[0], r[1], r[2], r[3]);
    const __m128i notDc = _mm_set_epi16(-1, -1, -1, 0, -1, -1, -1, 0);
    __m128i any = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i)
    {
        const __m128i level = QuantizeLanes(r[i], mfRows[i], offset, shift);
        Store4(a + 4 * i, level);
        Store4(b + 4 * i, _mm_unpackhi_epi64(level, level));
        any = _mm_or_si128(any, i == 0 ? _mm_and_si128(level, notDc) : level);
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) != 0xFFFF;
}

inline uint32_t ResultWord(int16_t first, uint32_t count)
{
    return count | (first != 0 ? KemH264QuantFirstNonZero : 0u);
}

// A 4 × 4 block, two rows per register, with per-position multipliers mf[16] (as 16-bit).
inline uint32_t Quantize4x4Block(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride, __m128i mfTop,
                                 __m128i mfBottom, __m128i offset, __m128i shift)
{
    const __m128i top = QuantizeLanes(_mm_unpacklo_epi64(Load4(src), Load4(src + srcStride)), mfTop, offset, shift);
    const __m128i bottom = QuantizeLanes(_mm_unpacklo_epi64(Load4(src + 2 * srcStride), Load4(src + 3 * srcStride)),
                                         mfBottom, offset, shift);
    Store4(dst, top);
    Store4(dst + dstStride, _mm_unpackhi_epi64(top, top));
    Store4(dst + 2 * dstStride, bottom);
    Store4(dst + 3 * dstStride, _mm_unpackhi_epi64(bottom, bottom));
    return CountNonZero(top, 8) + CountNonZero(bottom, 8);
}
} // namespace

void KemH264Quantize4x4Sse2(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride, int32_t qP,
                            int32_t isIntra, uint32_t* result)
{
    const int32_t shift = 15 + qP / 6;
    const __m128i offset = _mm_set1_epi32(int32_t((1u << shift) / (isIntra ? 3u : 6u)));
    const int32_t* mf = KemH264QuantMf4x4(qP % 6);
    const auto load32 = [](const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const __m128i mfTop = _mm_packs_epi32(load32(mf), load32(mf + 4)); // at most 13107
    const __m128i mfBottom = _mm_packs_epi32(load32(mf + 8), load32(mf + 12));
    const uint32_t count =
        Quantize4x4Block(src, srcStride, dst, dstStride, mfTop, mfBottom, offset, _mm_cvtsi32_si128(shift));
    *result = ResultWord(dst[0], count);
}

void KemH264Quantize8x8Sse2(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride, int32_t qP,
                            int32_t isIntra, uint32_t* result)
{
    const int32_t shift = 16 + qP / 6;
    const __m128i offset = _mm_set1_epi32(int32_t((1u << shift) / (isIntra ? 3u : 6u)));
    const __m128i count32 = _mm_cvtsi32_si128(shift);
    const int16_t* mf = KemH264QuantMf8x8(qP % 6);
    uint32_t count = 0;
    for (int i = 0; i < 8; ++i)
    {
        const __m128i level = QuantizeLanes(Load8(src + i * srcStride), Load8(mf + 8 * i), offset, count32);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * dstStride), level);
        count += CountNonZero(level, 8);
    }
    *result = ResultWord(dst[0], count);
}

void KemH264QuantizeLumaDc4x4Sse2(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride, int32_t qP,
                                  uint32_t* result)
{
    const int32_t shift = 16 + qP / 6;
    const __m128i offset = _mm_set1_epi32(int32_t(2 * ((1u << (15 + qP / 6)) / 3)));
    const __m128i mf = _mm_set1_epi16(int16_t(KemH264QuantMf4x4(qP % 6)[0]));
    const uint32_t count = Quantize4x4Block(src, srcStride, dst, dstStride, mf, mf, offset, _mm_cvtsi32_si128(shift));
    *result = ResultWord(dst[0], count);
}

void KemH264QuantizeChromaDc2x2Sse2(const int16_t* src, int16_t* dst, int32_t qP, int32_t isIntra, uint32_t* result)
{
    const int32_t shift = 16 + qP / 6;
    const __m128i offset = _mm_set1_epi32(int32_t(2 * ((1u << (15 + qP / 6)) / (isIntra ? 3u : 6u))));
    // The DC multiplier of each QP class (position (0, 0) of the 4 × 4 multipliers), kept here so
    // that the four-value quantiser makes no call.
    static const uint16_t kDcMf[6] = {13107, 11916, 10082, 9362, 8192, 7282};
    const __m128i mf = _mm_set1_epi16(int16_t(kDcMf[qP % 6]));
    const __m128i level = QuantizeLanes(Load4(src), mf, offset, _mm_cvtsi32_si128(shift));
    Store4(dst, level);
    *result = ResultWord(dst[0], CountNonZero(level, 4));
}

void KemH264TransformQuantizeLuma16x16Sse2(int16_t* blocks, int32_t qP, int32_t isIntra, uint8_t* codedQuadrants)
{
    const int32_t shift = 15 + qP / 6;
    const __m128i offset = _mm_set1_epi32(int32_t((1u << shift) / (isIntra ? 3u : 6u)));
    const __m128i count32 = _mm_cvtsi32_si128(shift);
    const int32_t* mf = KemH264QuantMf4x4(qP % 6);
    const auto load32 = [](const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    __m128i mfRows[4];
    for (int i = 0; i < 4; ++i)
        mfRows[i] = _mm_packs_epi32(load32(mf + 4 * i), load32(mf + 4 * i)); // at most 13107
    uint8_t coded = 0;
    // The portable kernel's layout, 8 × 8 quadrants of four blocks with stride 8: blocks 2h and
    // 2h + 1 of a quadrant share their rows.
    for (int q = 0; q < 4; ++q)
        for (int h = 0; h < 2; ++h)
            if (TransformQuantizePair(blocks + 64 * q + 32 * h, 8, mfRows, offset, count32) != 0)
                coded = uint8_t(coded | (1u << q));
    *codedQuadrants = coded;
}

void KemH264TransformQuantizeChromaSse2(int16_t* blocks, int32_t qP, int32_t isIntra, uint8_t* uAc, uint8_t* vAc)
{
    const int32_t shift = 15 + qP / 6;
    const __m128i offset = _mm_set1_epi32(int32_t((1u << shift) / (isIntra ? 3u : 6u)));
    const __m128i count32 = _mm_cvtsi32_si128(shift);
    const int32_t* mf = KemH264QuantMf4x4(qP % 6);
    const auto load32 = [](const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    __m128i mfRows[4];
    for (int i = 0; i < 4; ++i)
        mfRows[i] = _mm_packs_epi32(load32(mf + 4 * i), load32(mf + 4 * i));
    bool ac[2] = {false, false};
    for (int k = 0; k < 8; k += 2)
    {
        if (TransformQuantizeApartPair(blocks + 16 * k, blocks + 16 * (k + 1), mfRows, offset, count32))
            ac[k / 4] = true;
    }
    *uAc = ac[0] ? 2 : 0;
    *vAc = ac[1] ? 2 : 0;
}

void KemH264DropSmallChromaDcSse2(int16_t* dcLevels, uint8_t* chromaFlag)
{
    const __m128i zero = _mm_setzero_si128();
    // One 64-bit load per plane: the chroma DC quantiser has just stored each plane's four levels
    // with one 64-bit store, and a single 128-bit load over the two would wait for both to retire.
    const __m128i levels = _mm_unpacklo_epi64(Load4(dcLevels), Load4(dcLevels + 4));
    // |level| saturated at 32767 (so −32768 stays large), then the four of each plane summed
    // with unsigned saturation: every lane of a plane ends up with its sum, at most 65535.
    const __m128i magnitude = _mm_max_epi16(levels, _mm_subs_epi16(zero, levels));
    __m128i sum = _mm_adds_epu16(magnitude, _mm_shufflehi_epi16(_mm_shufflelo_epi16(magnitude, _MM_SHUFFLE(2, 3, 0, 1)),
                                                                _MM_SHUFFLE(2, 3, 0, 1)));
    sum = _mm_adds_epu16(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    // A plane whose sum is below 2 is cleared.
    const __m128i weak = _mm_cmpeq_epi16(_mm_subs_epu16(sum, _mm_set1_epi16(1)), zero);
    const int mask = _mm_movemask_epi8(weak);
    if (mask == 0)
        return;
    const __m128i kept = _mm_andnot_si128(weak, levels);
    Store4(dcLevels, kept);
    Store4(dcLevels + 4, _mm_unpackhi_epi64(kept, kept));
    if (mask == 0xFFFF)
        *chromaFlag = 0;
}
