// kem: own-translation-unit (compiled with processor or optimisation options of its own, which must not reach other files)
// The AVX2 forms. Every instruction that mixes lanes here works within each 128-bit half, so a
// 256-bit register carries two independent copies of the SSE2 forms' work: two pairs of 4 × 4
// blocks, or the two halves of 32 samples whose byte-to-word unpacking and packing undo each
// other half by half. The functions are compiled for AVX2 alone (the target attribute); nothing
// here is inline in a header, so no AVX2 code can stand in for a caller's SSE2 code.
#include <immintrin.h>

#include <cstring>

#include "H264/common/KemH264TransformKernels.h"
#include "H264/x86/KemH264DeblockLumaLines.h"
#include "H264/x86/KemH264KernelsAvx2.h"
#include "H264/x86/KemH264KernelsSse2.h"
#include "H264/x86/KemH264LumaQuarterSample.h"

#define KEM_AVX2 __attribute__((target("avx2")))

namespace
{
// ===== half-sample planes =====================================================================

KEM_AVX2 inline __m256i Load32(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
KEM_AVX2 inline __m256i LoadWords(const int16_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
KEM_AVX2 inline __m256i Widen16(const uint8_t* p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The unrounded 6-tap sum (1, −5, 20, 20, −5, 1) in 16-bit lanes (−2550 … 10710: exact).
KEM_AVX2 inline __m256i Tap6(__m256i p0, __m256i p1, __m256i p2, __m256i p3, __m256i p4, __m256i p5)
{
    const __m256i outer = _mm256_add_epi16(p0, p5), inner = _mm256_add_epi16(p1, p4),
                  centre = _mm256_add_epi16(p2, p3);
    return _mm256_add_epi16(_mm256_sub_epi16(_mm256_mullo_epi16(centre, _mm256_set1_epi16(20)),
                                             _mm256_mullo_epi16(inner, _mm256_set1_epi16(5))),
                            outer);
}

// Clip1((sum + 16) >> 5) of word sums, packed within each half.
KEM_AVX2 inline __m256i HalfPack(__m256i lo, __m256i hi)
{
    const __m256i r = _mm256_set1_epi16(16);
    return _mm256_packus_epi16(_mm256_srai_epi16(_mm256_add_epi16(lo, r), 5),
                               _mm256_srai_epi16(_mm256_add_epi16(hi, r), 5));
}

// Sixteen vertical sums from column `column` of row p, stored at sums[column + 2 …].
KEM_AVX2 inline void StoreVerticalSums16(const uint8_t* p, int32_t stride, int32_t column, int16_t* sums)
{
    const uint8_t* q = p + column;
    const __m256i s = Tap6(Widen16(q - 2 * stride), Widen16(q - stride), Widen16(q), Widen16(q + stride),
                           Widen16(q + 2 * stride), Widen16(q + 3 * stride));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + column + 2), s);
}

// Sixteen centre values j as words whose clip to 0 … 255 is j, from s[k] = the vertical sum of
// column k − 2: the SSE2 form's 16-bit evaluation of (A − 5B + 20C + 512) >> 10, its shifted
// windows read straight from the row of sums.
KEM_AVX2 inline __m256i CentreWords(const int16_t* s)
{
    const __m256i bias = _mm256_set1_epi16(32);
    const __m256i outer = _mm256_add_epi16(_mm256_add_epi16(LoadWords(s), LoadWords(s + 5)), bias);
    const __m256i next = _mm256_add_epi16(_mm256_add_epi16(LoadWords(s + 1), LoadWords(s + 4)), bias);
    __m256i inner = _mm256_add_epi16(_mm256_add_epi16(LoadWords(s + 2), LoadWords(s + 3)), bias);
    inner = _mm256_min_epi16(_mm256_max_epi16(inner, _mm256_set1_epi16(-4686)), _mm256_set1_epi16(21069));
    const __m256i e =
        _mm256_add_epi16(_mm256_srai_epi16(_mm256_sub_epi16(outer, next), 2), _mm256_sub_epi16(inner, next));
    return _mm256_srai_epi16(_mm256_add_epi16(inner, _mm256_srai_epi16(e, 2)), 6);
}

// Two sets of sixteen words (a, b) as 32 bytes in order: the pack interleaves the halves, the
// permutation puts them back.
KEM_AVX2 inline __m256i PackInOrder(__m256i a, __m256i b)
{
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
}

// H, V and C of the 32 positions from column x of row y (the row's sums already stored).
KEM_AVX2 inline void PlanesStep(const uint8_t* row, const int16_t* sums, uint8_t* h, uint8_t* v, uint8_t* c,
                                int32_t x)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i t[6];
    for (int k = 0; k < 6; ++k)
        t[k] = Load32(row + x + k - 2);
    // Unpacking and packing within each half undo each other: no permutation for H.
    const __m256i hLo = Tap6(_mm256_unpacklo_epi8(t[0], zero), _mm256_unpacklo_epi8(t[1], zero),
                             _mm256_unpacklo_epi8(t[2], zero), _mm256_unpacklo_epi8(t[3], zero),
                             _mm256_unpacklo_epi8(t[4], zero), _mm256_unpacklo_epi8(t[5], zero));
    const __m256i hHi = Tap6(_mm256_unpackhi_epi8(t[0], zero), _mm256_unpackhi_epi8(t[1], zero),
                             _mm256_unpackhi_epi8(t[2], zero), _mm256_unpackhi_epi8(t[3], zero),
                             _mm256_unpackhi_epi8(t[4], zero), _mm256_unpackhi_epi8(t[5], zero));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(h + x), HalfPack(hLo, hHi));
    const __m256i r16 = _mm256_set1_epi16(16);
    const __m256i v0 = _mm256_srai_epi16(_mm256_add_epi16(LoadWords(sums + x + 2), r16), 5);
    const __m256i v1 = _mm256_srai_epi16(_mm256_add_epi16(LoadWords(sums + x + 18), r16), 5);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + x), PackInOrder(v0, v1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(c + x),
                        PackInOrder(CentreWords(sums + x), CentreWords(sums + x + 16)));
}

// ===== transform and quantisation ==============================================================

KEM_AVX2 inline void ForwardButterfly4(__m256i& x0, __m256i& x1, __m256i& x2, __m256i& x3)
{
    const __m256i s03 = _mm256_add_epi16(x0, x3), d03 = _mm256_sub_epi16(x0, x3);
    const __m256i s12 = _mm256_add_epi16(x1, x2), d12 = _mm256_sub_epi16(x1, x2);
    x0 = _mm256_add_epi16(s03, s12);
    x1 = _mm256_add_epi16(_mm256_add_epi16(d03, d03), d12);
    x2 = _mm256_sub_epi16(s03, s12);
    x3 = _mm256_sub_epi16(d03, _mm256_add_epi16(d12, d12));
}

// Each half: two horizontally adjacent 4 × 4 blocks as four rows of eight lanes, each block
// transposed (its own inverse), as the SSE2 form's TransposeHalves.
KEM_AVX2 inline void TransposeHalves(__m256i& r0, __m256i& r1, __m256i& r2, __m256i& r3)
{
    const __m256i t0 = _mm256_unpacklo_epi16(r0, r1), t1 = _mm256_unpacklo_epi16(r2, r3);
    const __m256i t2 = _mm256_unpackhi_epi16(r0, r1), t3 = _mm256_unpackhi_epi16(r2, r3);
    const __m256i u0 = _mm256_unpacklo_epi32(t0, t1), u1 = _mm256_unpackhi_epi32(t0, t1);
    const __m256i u2 = _mm256_unpacklo_epi32(t2, t3), u3 = _mm256_unpackhi_epi32(t2, t3);
    r0 = _mm256_unpacklo_epi64(u0, u2);
    r1 = _mm256_unpackhi_epi64(u0, u2);
    r2 = _mm256_unpacklo_epi64(u1, u3);
    r3 = _mm256_unpackhi_epi64(u1, u3);
}

// |x| × mf + offset in exact 32-bit lanes, shifted, the sign put back (the SSE2 QuantizeLanes).
KEM_AVX2 inline __m256i QuantizeLanes(__m256i x, __m256i mf, __m256i offset, __m128i shift)
{
    const __m256i sign = _mm256_srai_epi16(x, 15);
    const __m256i magnitude = _mm256_sub_epi16(_mm256_xor_si256(x, sign), sign);
    const __m256i lo = _mm256_mullo_epi16(magnitude, mf), hi = _mm256_mulhi_epu16(magnitude, mf);
    const __m256i q0 = _mm256_srl_epi32(_mm256_add_epi32(_mm256_unpacklo_epi16(lo, hi), offset), shift);
    const __m256i q1 = _mm256_srl_epi32(_mm256_add_epi32(_mm256_unpackhi_epi16(lo, hi), offset), shift);
    const __m256i q = _mm256_packs_epi32(q0, q1);
    return _mm256_sub_epi16(_mm256_xor_si256(q, sign), sign);
}

// The four blocks of one 8 × 8 quadrant (stride 8): rows 0 … 3 in the low halves, rows 4 … 7 in
// the high halves. True when any level is non-zero.
KEM_AVX2 inline bool TransformQuantizeQuadrant(int16_t* p, const __m256i mfRows[4], __m256i offset, __m128i shift)
{
    __m256i r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 8 * (i + 4)),
                                   reinterpret_cast<const __m128i*>(p + 8 * i));
    ForwardButterfly4(r[0], r[1], r[2], r[3]);
    TransposeHalves(r[0], r[1], r[2], r[3]);
    ForwardButterfly4(r[0], r[1], r[2], r[3]);
    TransposeHalves(r[0], r[1], r[2], r[3]);
    __m256i any = _mm256_setzero_si256();
    for (int i = 0; i < 4; ++i)
    {
        const __m256i level = QuantizeLanes(r[i], mfRows[i], offset, shift);
        _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(p + 8 * (i + 4)), reinterpret_cast<__m128i*>(p + 8 * i),
                             level);
        any = _mm256_or_si256(any, level);
    }
    return !_mm256_testz_si256(any, any);
}

// Four 4 × 4 blocks stored apart (16 consecutive values each, rows of four) at p, p + 16, p + 32
// and p + 48: the first two in the low halves, the others in the high halves, as the SSE2 form's
// apart pairs. True when any of them has a non-zero level other than its DC level.
KEM_AVX2 inline bool TransformQuantizeFour(int16_t* p, const __m256i mfRows[4], __m256i offset, __m128i shift)
{
    const auto rowPair = [](const int16_t* a, const int16_t* b)
    {
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
    };
    __m256i r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = _mm256_set_m128i(rowPair(p + 32 + 4 * i, p + 48 + 4 * i), rowPair(p + 4 * i, p + 16 + 4 * i));
    ForwardButterfly4(r[0], r[1], r[2], r[3]);
    TransposeHalves(r[0], r[1], r[2], r[3]);
    ForwardButterfly4(r[0], r[1], r[2], r[3]);
    TransposeHalves(r[0], r[1], r[2], r[3]);
    const __m256i notDc = _mm256_set_epi16(-1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0);
    __m256i any = _mm256_setzero_si256();
    for (int i = 0; i < 4; ++i)
    {
        const __m256i level = QuantizeLanes(r[i], mfRows[i], offset, shift);
        const __m128i low = _mm256_castsi256_si128(level), high = _mm256_extracti128_si256(level, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 4 * i), low);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16 + 4 * i), _mm_unpackhi_epi64(low, low));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 32 + 4 * i), high);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 48 + 4 * i), _mm_unpackhi_epi64(high, high));
        any = _mm256_or_si256(any, i == 0 ? _mm256_and_si256(level, notDc) : level);
    }
    return !_mm256_testz_si256(any, any);
}

// ===== chroma interpolation ====================================================================

// Eight samples of row p and eight of row p + step as sixteen words (row p first).
KEM_AVX2 inline __m256i TwoRows8(const uint8_t* p, int32_t step)
{
    const __m128i rows = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + step)));
    return _mm256_cvtepu8_epi16(rows);
}

// The clipped words of two rows of eight stored at dst and dst + dstStride.
KEM_AVX2 inline void StoreTwoRows8(uint8_t* dst, int32_t dstStride, __m256i words)
{
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + dstStride), _mm_unpackhi_epi64(bytes, bytes));
}

// ===== luma interpolation, 16 wide ===============================================================
// A row of sixteen positions in one register of sixteen words; the loads read exactly the
// samples the portable kernel reads (columns −2 … 18, rows −2 … 3 around the row).

// Sixteen words clipped to bytes, in order.
KEM_AVX2 inline __m128i PackWords(__m256i words)
{
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

// The half samples of the 6-tap filter at p with the given step between taps (1 for b, the
// stride for h).
KEM_AVX2 inline __m128i LumaHalf16(const uint8_t* p, int32_t step)
{
    const __m256i sums = Tap6(Widen16(p - 2 * step), Widen16(p - step), Widen16(p), Widen16(p + step),
                              Widen16(p + 2 * step), Widen16(p + 3 * step));
    return PackWords(_mm256_srai_epi16(_mm256_add_epi16(sums, _mm256_set1_epi16(16)), 5));
}

// Lanes S … S + 15 of the words a (lanes 0 … 15) followed by b (lanes 16 …): within each half
// the pair [a's high half, b's low half] and a give every window by one byte alignment.
template <int S> KEM_AVX2 inline __m256i WordWindow(__m256i a, __m256i across)
{
    if (S == 0)
        return a;
    return _mm256_alignr_epi8(across, a, 2 * S);
}

KEM_AVX2 inline __m128i Widen8(const uint8_t* p)
{
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// The centre samples j of the row at p: the vertical sums of columns −2 … 13 in one register and
// of 11 … 18 in another (the latter moved to lanes 16 … 20 of the pair), then the SSE2 form's
// 16-bit evaluation of (A − 5B + 20C + 512) >> 10 on the six windows.
KEM_AVX2 inline __m128i LumaCentre16(const uint8_t* p, int32_t stride)
{
    const uint8_t* q = p - 2;
    const __m256i a = Tap6(Widen16(q - 2 * stride), Widen16(q - stride), Widen16(q), Widen16(q + stride),
                           Widen16(q + 2 * stride), Widen16(q + 3 * stride));
    const uint8_t* r = p + 11;
    const __m128i t0 = Widen8(r - 2 * stride), t1 = Widen8(r - stride), t2 = Widen8(r), t3 = Widen8(r + stride),
                  t4 = Widen8(r + 2 * stride), t5 = Widen8(r + 3 * stride);
    const __m128i tail = _mm_add_epi16(
        _mm_sub_epi16(_mm_mullo_epi16(_mm_add_epi16(t2, t3), _mm_set1_epi16(20)),
                      _mm_mullo_epi16(_mm_add_epi16(t1, t4), _mm_set1_epi16(5))),
        _mm_add_epi16(t0, t5));
    const __m256i b = _mm256_zextsi128_si256(_mm_srli_si128(tail, 6)); // columns 14 … 18
    const __m256i across = _mm256_permute2x128_si256(a, b, 0x21);
    const __m256i bias = _mm256_set1_epi16(32);
    const __m256i outer = _mm256_add_epi16(_mm256_add_epi16(a, WordWindow<5>(a, across)), bias);
    const __m256i next = _mm256_add_epi16(_mm256_add_epi16(WordWindow<1>(a, across), WordWindow<4>(a, across)), bias);
    __m256i inner = _mm256_add_epi16(_mm256_add_epi16(WordWindow<2>(a, across), WordWindow<3>(a, across)), bias);
    inner = _mm256_min_epi16(_mm256_max_epi16(inner, _mm256_set1_epi16(-4686)), _mm256_set1_epi16(21069));
    const __m256i e =
        _mm256_add_epi16(_mm256_srai_epi16(_mm256_sub_epi16(outer, next), 2), _mm256_sub_epi16(inner, next));
    return PackWords(_mm256_srai_epi16(_mm256_add_epi16(inner, _mm256_srai_epi16(e, 2)), 6));
}

KEM_AVX2 inline __m128i Load16(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// 8 wide: rows y and y + 1 side by side, row y in the lower half of each register.

// Eight samples of rows p and p + stride as sixteen bytes.
KEM_AVX2 inline __m128i TwoRowBytes(const uint8_t* p, int32_t stride)
{
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride)));
}

// The unrounded 6-tap sums of eight positions of two rows, the taps `step` apart from p − 2 step.
KEM_AVX2 inline __m256i TwoRowSums(const uint8_t* p, int32_t stride, int32_t step)
{
    return Tap6(TwoRows8(p - 2 * step, stride), TwoRows8(p - step, stride), TwoRows8(p, stride),
                TwoRows8(p + step, stride), TwoRows8(p + 2 * step, stride), TwoRows8(p + 3 * step, stride));
}

KEM_AVX2 inline __m128i TwoRowHalf(const uint8_t* p, int32_t stride, int32_t step)
{
    return PackWords(_mm256_srai_epi16(_mm256_add_epi16(TwoRowSums(p, stride, step), _mm256_set1_epi16(16)), 5));
}

// Lanes S … S + 7 of a (lanes 0 … 7) followed by b, in each half.
template <int S> KEM_AVX2 inline __m256i RowWindow(__m256i a, __m256i b)
{
    if (S == 0)
        return a;
    return _mm256_alignr_epi8(b, a, 2 * S);
}

// The centre samples j of the two rows at p: the vertical sums of columns −2 … 5 and 3 … 10 (the
// latter moved down to columns 6 … 10), then the 16-bit evaluation of the wider form.
KEM_AVX2 inline __m128i TwoRowCentre(const uint8_t* p, int32_t stride)
{
    const __m256i a = TwoRowSums(p - 2, stride, stride);
    const __m256i b = _mm256_srli_si256(TwoRowSums(p + 3, stride, stride), 6);
    const __m256i bias = _mm256_set1_epi16(32);
    const __m256i outer = _mm256_add_epi16(_mm256_add_epi16(a, RowWindow<5>(a, b)), bias);
    const __m256i next = _mm256_add_epi16(_mm256_add_epi16(RowWindow<1>(a, b), RowWindow<4>(a, b)), bias);
    __m256i inner = _mm256_add_epi16(_mm256_add_epi16(RowWindow<2>(a, b), RowWindow<3>(a, b)), bias);
    inner = _mm256_min_epi16(_mm256_max_epi16(inner, _mm256_set1_epi16(-4686)), _mm256_set1_epi16(21069));
    const __m256i e =
        _mm256_add_epi16(_mm256_srai_epi16(_mm256_sub_epi16(outer, next), 2), _mm256_sub_epi16(inner, next));
    return PackWords(_mm256_srai_epi16(_mm256_add_epi16(inner, _mm256_srai_epi16(e, 2)), 6));
}

// Rows y and y + 1 of an 8-wide block.
KEM_AVX2 inline __m128i LumaTwoRows8(const uint8_t* g, int32_t stride, int32_t position)
{
    const auto b = [&](int32_t rowsDown) { return TwoRowHalf(g + rowsDown * stride, stride, 1); };
    const auto h = [&](int32_t columnsRight) { return TwoRowHalf(g + columnsRight, stride, stride); };
    const auto whole = [&](int32_t rowsDown, int32_t columnsRight) {
        return TwoRowBytes(g + rowsDown * stride + columnsRight, stride);
    };
    return KemH264LumaQuarterSample(position, whole, b, h, [&]() { return TwoRowCentre(g, stride); });
}

// ===== chroma edges of both planes ===============================================================
// The SSE2 forms' 16-bit evaluation, U's eight lines of an edge in the lower half of a register
// and V's in the upper.

// Each of four bytes as two 16-bit lanes, in both halves: one value per line of each plane.
KEM_AVX2 inline __m256i SpreadPairWords(const uint8_t* four)
{
    const __m128i x = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(kemh264luma::Word(four))), _mm_setzero_si128());
    return _mm256_broadcastsi128_si256(_mm_unpacklo_epi16(x, x));
}

KEM_AVX2 inline __m256i AbsDiffWords(__m256i x, __m256i y)
{
    return _mm256_abs_epi16(_mm256_sub_epi16(x, y));
}

// v clamped to −limit … limit in each 16-bit lane.
KEM_AVX2 inline __m256i Clamp16(__m256i v, __m256i limit)
{
    return _mm256_max_epi16(_mm256_min_epi16(v, limit), _mm256_sub_epi16(_mm256_setzero_si256(), limit));
}

// The 3-tap form of an edge's first sample, (2x1 + x0 + y1 + 2) >> 2 (x on its side, y1 the
// other side's second): the strong filter of chroma, and of luma where the 4-tap ones are off.
KEM_AVX2 inline __m256i ThreeTap(__m256i x1, __m256i x0, __m256i y1)
{
    return _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(x1, 1), _mm256_add_epi16(x0, y1)), _mm256_set1_epi16(2)),
        2);
}

// Filters one chroma edge of both planes; false when no line of either passes.
KEM_AVX2 inline bool FilterChromaPairEdge(__m256i p1, __m256i& p0, __m256i& q0, __m256i q1, int32_t alpha,
                                          int32_t beta, const uint8_t* bS4, const uint8_t* tc04, bool strong)
{
    const __m256i a = _mm256_set1_epi16(int16_t(alpha)), b = _mm256_set1_epi16(int16_t(beta));
    __m256i filter =
        _mm256_and_si256(_mm256_cmpgt_epi16(a, AbsDiffWords(p0, q0)), _mm256_cmpgt_epi16(b, AbsDiffWords(p1, p0)));
    filter = _mm256_and_si256(filter, _mm256_cmpgt_epi16(b, AbsDiffWords(q1, q0)));
    filter = _mm256_andnot_si256(_mm256_cmpeq_epi16(SpreadPairWords(bS4), _mm256_setzero_si256()), filter);
    if (_mm256_movemask_epi8(filter) == 0)
        return false;
    __m256i np0, nq0;
    if (strong)
    {
        np0 = ThreeTap(p1, p0, q1);
        nq0 = ThreeTap(q1, q0, p1);
    }
    else
    {
        const __m256i tc = _mm256_add_epi16(SpreadPairWords(tc04), _mm256_set1_epi16(1));
        __m256i delta = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0, p0), 2), _mm256_sub_epi16(p1, q1)),
            _mm256_set1_epi16(4));
        delta = Clamp16(_mm256_srai_epi16(delta, 3), tc);
        np0 = _mm256_add_epi16(p0, delta);
        nq0 = _mm256_sub_epi16(q0, delta);
    }
    p0 = _mm256_blendv_epi8(p0, np0, filter);
    q0 = _mm256_blendv_epi8(q0, nq0, filter);
    return true;
}

// Eight samples of a row of U and of V as sixteen words.
KEM_AVX2 inline __m256i PairRow(const uint8_t* u, const uint8_t* v)
{
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)),
                                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v))));
}

// Four samples from p − 2 of rows 2i and 2i + 1, interleaved byte by byte (the SSE2 form's gather).
KEM_AVX2 inline __m128i TwoLines(const uint8_t* p, int32_t stride, int32_t i)
{
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(kemh264luma::Word(p - 2 + 2 * i * stride))),
                             _mm_cvtsi32_si128(int32_t(kemh264luma::Word(p - 2 + (2 * i + 1) * stride))));
}

} // namespace

KEM_AVX2 void KemH264HalfSamplePlanesAvx2(const uint8_t* src, uint8_t* h, uint8_t* v, uint8_t* c, int32_t stride,
                                          int32_t width, int32_t height, int16_t* rowBuffer)
{
    if (width < 32)
    {
        KemH264HalfSamplePlanesSse2(src, h, v, c, stride, width, height, rowBuffer);
        return;
    }
    int16_t* sums = rowBuffer - 2; // sums[k]: column k − 2
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* row = src + y * stride;
        // Columns −2 … width + 2 in steps of sixteen, the last step ending at width + 2 (a step
        // done twice stores the same sums).
        int32_t x = -2;
        for (; x + 16 <= width + 3; x += 16)
            StoreVerticalSums16(row, stride, x, sums);
        if (x < width + 3)
            StoreVerticalSums16(row, stride, width + 3 - 16, sums);
        const int32_t at = y * stride;
        for (x = 0; x + 32 <= width; x += 32)
            PlanesStep(row, sums, h + at, v + at, c + at, x);
        if (x < width)
            PlanesStep(row, sums, h + at, v + at, c + at, width - 32);
    }
}

KEM_AVX2 void KemH264TransformQuantizeLuma16x16Avx2(int16_t* blocks, int32_t qP, int32_t isIntra,
                                                    uint8_t* codedQuadrants)
{
    const int32_t shift = 15 + qP / 6;
    const __m256i offset = _mm256_set1_epi32(int32_t((1u << shift) / (isIntra ? 3u : 6u)));
    const __m128i count = _mm_cvtsi32_si128(shift);
    const int32_t* mf = KemH264QuantMf4x4(qP % 6);
    __m256i mfRows[4];
    for (int i = 0; i < 4; ++i)
    {
        // Each row's four multipliers (at most 13107) four times: both blocks of both halves.
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mf + 4 * i));
        mfRows[i] = _mm256_broadcastsi128_si256(_mm_packs_epi32(row, row));
    }
    uint8_t coded = 0;
    for (int q = 0; q < 4; ++q)
        if (TransformQuantizeQuadrant(blocks + 64 * q, mfRows, offset, count))
            coded = uint8_t(coded | (1u << q));
    *codedQuadrants = coded;
}

KEM_AVX2 void KemH264TransformQuantizeChromaAvx2(int16_t* blocks, int32_t qP, int32_t isIntra, uint8_t* uAc,
                                                 uint8_t* vAc)
{
    const int32_t shift = 15 + qP / 6;
    const __m256i offset = _mm256_set1_epi32(int32_t((1u << shift) / (isIntra ? 3u : 6u)));
    const __m128i count = _mm_cvtsi32_si128(shift);
    const int32_t* mf = KemH264QuantMf4x4(qP % 6);
    __m256i mfRows[4];
    for (int i = 0; i < 4; ++i)
    {
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mf + 4 * i));
        mfRows[i] = _mm256_broadcastsi128_si256(_mm_packs_epi32(row, row));
    }
    // Blocks 0 … 3 are Cb's, 4 … 7 Cr's.
    *uAc = TransformQuantizeFour(blocks, mfRows, offset, count) ? 2 : 0;
    *vAc = TransformQuantizeFour(blocks + 64, mfRows, offset, count) ? 2 : 0;
}

// Eight-wide blocks two rows a step, in the SSE2 form's 16-bit arithmetic (the four weights sum
// to 64, so every product and sum fits); other widths and odd heights go to the SSE2 form.
KEM_AVX2 void KemH264InterpolateChromaAvx2(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                                           int32_t xFrac, int32_t yFrac, int32_t width, int32_t height)
{
    if (width != 8 || (height & 1) != 0 || (xFrac == 0 && yFrac == 0))
    {
        KemH264InterpolateChromaSse2(src, srcStride, dst, dstStride, xFrac, yFrac, width, height);
        return;
    }
    const __m256i wa = _mm256_set1_epi16(int16_t((8 - xFrac) * (8 - yFrac)));
    const __m256i wb = _mm256_set1_epi16(int16_t(xFrac * (8 - yFrac)));
    const __m256i wc = _mm256_set1_epi16(int16_t((8 - xFrac) * yFrac));
    const __m256i wd = _mm256_set1_epi16(int16_t(xFrac * yFrac));
    const __m256i round = _mm256_set1_epi16(32);
    for (int32_t y = 0; y < height; y += 2)
    {
        const uint8_t* r0 = src + y * srcStride;
        const uint8_t* r1 = r0 + srcStride;
        // A tap whose weight is zero reads nothing: a whole-sample direction touches only the
        // samples the portable kernel reads.
        __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(TwoRows8(r0, srcStride), wa), round);
        if (xFrac != 0)
            sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(TwoRows8(r0 + 1, srcStride), wb));
        if (yFrac != 0)
            sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(TwoRows8(r1, srcStride), wc));
        if (xFrac != 0 && yFrac != 0)
            sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(TwoRows8(r1 + 1, srcStride), wd));
        StoreTwoRows8(dst + y * dstStride, dstStride, _mm256_srli_epi16(sum, 6));
    }
}

KEM_AVX2 void KemH264InterpolateLumaWideAvx2(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                                           int32_t xFrac, int32_t yFrac, int32_t width, int32_t height)
{
    const int32_t position = 4 * (yFrac & 3) + (xFrac & 3);
    if (width == 8)
    {
        int32_t y = 0;
        for (; y + 1 < height; y += 2)
        {
            const __m128i rows = LumaTwoRows8(src + y * srcStride, srcStride, position);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstStride), rows);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (y + 1) * dstStride), _mm_unpackhi_epi64(rows, rows));
        }
        if (y < height)
            KemH264InterpolateLumaSse2(src + y * srcStride, srcStride, dst + y * dstStride, dstStride, xFrac, yFrac, 8,
                                       1);
        return;
    }
    if (width != 16)
        return KemH264InterpolateLumaSse2(src, srcStride, dst, dstStride, xFrac, yFrac, width, height);
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* g = src + y * srcStride;
        const auto b = [&](int32_t rowsDown) { return LumaHalf16(g + rowsDown * srcStride, 1); };
        const auto h = [&](int32_t columnsRight) { return LumaHalf16(g + columnsRight, srcStride); };
        const auto j = [&]() { return LumaCentre16(g, srcStride); };
        const auto whole = [&](int32_t rowsDown, int32_t columnsRight) {
            return Load16(g + rowsDown * srcStride + columnsRight);
        };
        const __m128i out = KemH264LumaQuarterSample(position, whole, b, h, j);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * dstStride), out);
    }
}

namespace
{
KEM_AVX2 inline __m256i Words(__m128i bytes)
{
    return _mm256_cvtepu8_epi16(bytes);
}
// Sixteen 16-bit lanes back to sixteen bytes with unsigned saturation (Clip1 where it matters).
KEM_AVX2 inline __m128i Bytes(__m256i words)
{
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}
KEM_AVX2 inline __m256i Select16(__m256i mask, __m256i a, __m256i b)
{
    return _mm256_blendv_epi8(b, a, mask);
}

// The strong filter's outputs on one side of the edge (x3 … x0 that side's samples, y1 the
// other side's second, s = p0 + q0): (x2 + 2x1 + 2s + y1 + 4) >> 3, (x2 + x1 + s + 2) >> 2,
// (2x3 + 3x2 + x1 + s + 4) >> 3 and the 3-tap form.
KEM_AVX2 inline void StrongSide(__m256i x3, __m256i x2, __m256i x1, __m256i x0, __m256i y1, __m256i s, __m256i out[4])
{
    const __m256i two = _mm256_set1_epi16(2), four = _mm256_set1_epi16(4);
    out[0] = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(x2, y1), _mm256_slli_epi16(_mm256_add_epi16(x1, s), 1)), four),
        3);
    out[1] = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(x2, x1), s), two), 2);
    out[2] = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(_mm256_add_epi16(x3, x2), 1),
                                                                 _mm256_add_epi16(_mm256_add_epi16(x2, x1), s)),
                                                four),
                               3);
    out[3] = ThreeTap(x1, x0, y1);
}

// One luma edge of sixteen lines, the SSE2 form's filter with all sixteen lines in the 16-bit
// lanes of one register (the SSE2 form works them in two halves): the thresholds compared on
// the words, the sums formed on them, packed back with unsigned saturation. False when no line
// passes the thresholds.
KEM_AVX2 inline bool FilterLumaEdge16(kemh264luma::LumaLines& l, int32_t alpha, int32_t beta, const uint8_t* bS4,
                                      const uint8_t* tc04, bool strong)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i p2 = Words(l.p2), p1 = Words(l.p1), p0 = Words(l.p0);
    const __m256i q0 = Words(l.q0), q1 = Words(l.q1), q2 = Words(l.q2);
    const __m256i a = _mm256_set1_epi16(int16_t(alpha)), b = _mm256_set1_epi16(int16_t(beta));
    const __m256i d0 = AbsDiffWords(p0, q0);
    __m256i filter = _mm256_and_si256(_mm256_cmpgt_epi16(a, d0), _mm256_cmpgt_epi16(b, AbsDiffWords(p1, p0)));
    filter = _mm256_and_si256(filter, _mm256_cmpgt_epi16(b, AbsDiffWords(q1, q0)));
    filter = _mm256_andnot_si256(_mm256_cmpeq_epi16(Words(kemh264luma::Spread4x4(bS4)), zero), filter);
    if (_mm256_movemask_epi8(filter) == 0)
        return false;
    __m256i ap = _mm256_cmpgt_epi16(b, AbsDiffWords(p2, p0));
    __m256i aq = _mm256_cmpgt_epi16(b, AbsDiffWords(q2, q0));
    const __m256i four = _mm256_set1_epi16(4);
    const __m256i p0q0 = _mm256_add_epi16(p0, q0);
    if (strong)
    {
        const __m256i p3 = Words(l.p3), q3 = Words(l.q3);
        const __m256i near = _mm256_cmpgt_epi16(_mm256_set1_epi16(int16_t((alpha >> 2) + 2)), d0);
        ap = _mm256_and_si256(_mm256_and_si256(ap, near), filter);
        aq = _mm256_and_si256(_mm256_and_si256(aq, near), filter);
        __m256i p[4], q[4];
        StrongSide(p3, p2, p1, p0, q1, p0q0, p);
        StrongSide(q3, q2, q1, q0, p1, p0q0, q);
        l.p0 = Bytes(Select16(filter, Select16(ap, p[0], p[3]), p0));
        l.p1 = Bytes(Select16(ap, p[1], p1));
        l.p2 = Bytes(Select16(ap, p[2], p2));
        l.q0 = Bytes(Select16(filter, Select16(aq, q[0], q[3]), q0));
        l.q1 = Bytes(Select16(aq, q[1], q1));
        l.q2 = Bytes(Select16(aq, q[2], q2));
        return true;
    }
    const __m256i tc0 = Words(kemh264luma::Spread4x4(tc04));
    // tc = tC0 + ap + aq: the masks are -1 where set.
    const __m256i tc = _mm256_sub_epi16(_mm256_sub_epi16(tc0, ap), aq);
    __m256i delta = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0, p0), 2), _mm256_sub_epi16(p1, q1)), four);
    delta = Clamp16(_mm256_srai_epi16(delta, 3), tc);
    const __m256i avg = _mm256_srli_epi16(_mm256_add_epi16(p0q0, _mm256_set1_epi16(1)), 1);
    const __m256i dp =
        Clamp16(_mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(p2, avg), _mm256_slli_epi16(p1, 1)), 1), tc0);
    const __m256i dq =
        Clamp16(_mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(q2, avg), _mm256_slli_epi16(q1, 1)), 1), tc0);
    ap = _mm256_and_si256(ap, filter);
    aq = _mm256_and_si256(aq, filter);
    l.p1 = Bytes(Select16(ap, _mm256_add_epi16(p1, dp), p1));
    l.p0 = Bytes(Select16(filter, _mm256_add_epi16(p0, delta), p0));
    l.q0 = Bytes(Select16(filter, _mm256_sub_epi16(q0, delta), q0));
    l.q1 = Bytes(Select16(aq, _mm256_add_epi16(q1, dq), q1));
    return true;
}
} // namespace

KEM_AVX2 void KemH264FilterLumaVerticalEdgesAvx2(uint8_t* samples, int32_t stride, const uint8_t* alpha,
                                                 const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS)
{
    kemh264luma::FilterEdges<FilterLumaEdge16, true>(samples, stride, alpha, beta, tc0, bS);
}

KEM_AVX2 void KemH264FilterLumaHorizontalEdgesAvx2(uint8_t* samples, int32_t stride, const uint8_t* alpha,
                                                   const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS)
{
    kemh264luma::FilterEdges<FilterLumaEdge16, false>(samples, stride, alpha, beta, tc0, bS);
}

KEM_AVX2 void KemH264FilterChromaVerticalEdgePairsAvx2(uint8_t* u, uint8_t* v, int32_t stride, const uint8_t* alpha,
                                                       const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS)
{
    for (int e = 0; e < 2; ++e)
    {
        const uint32_t w = kemh264luma::Word(bS + 8 * e);
        if (w == 0)
            continue;
        uint8_t* qu = u + 4 * e;
        uint8_t* qv = v + 4 * e;
        // Eight lines of p1 p0 q0 q1 of each plane into one register per position.
        __m256i a[4];
        for (int i = 0; i < 4; ++i)
            a[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(TwoLines(qu, stride, i)), TwoLines(qv, stride, i), 1);
        const __m256i b0 = _mm256_unpacklo_epi16(a[0], a[1]), b1 = _mm256_unpacklo_epi16(a[2], a[3]);
        const __m256i c0 = _mm256_unpacklo_epi32(b0, b1), c1 = _mm256_unpackhi_epi32(b0, b1);
        const __m256i zero = _mm256_setzero_si256();
        __m256i p0 = _mm256_unpackhi_epi8(c0, zero), q0 = _mm256_unpacklo_epi8(c1, zero);
        if (!FilterChromaPairEdge(_mm256_unpacklo_epi8(c0, zero), p0, q0, _mm256_unpackhi_epi8(c1, zero), alpha[e],
                                  beta[e], bS + 8 * e, tc0 + 4 * e, e == 0 && w == kemh264luma::kAllFour))
            continue;
        // Line r's p0 and q0 as 16-bit lane r of each half.
        alignas(32) uint8_t pairs[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(pairs),
                           _mm256_unpacklo_epi8(_mm256_packus_epi16(p0, p0), _mm256_packus_epi16(q0, q0)));
        for (int r = 0; r < 8; ++r)
        {
            std::memcpy(qu + r * stride - 1, pairs + 2 * r, 2);
            std::memcpy(qv + r * stride - 1, pairs + 16 + 2 * r, 2);
        }
    }
}

KEM_AVX2 void KemH264FilterChromaHorizontalEdgePairsAvx2(uint8_t* u, uint8_t* v, int32_t stride, const uint8_t* alpha,
                                                         const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS)
{
    for (int e = 0; e < 2; ++e)
    {
        const uint32_t w = kemh264luma::Word(bS + 8 * e);
        if (w == 0)
            continue;
        uint8_t* qu = u + 4 * e * stride;
        uint8_t* qv = v + 4 * e * stride;
        __m256i p0 = PairRow(qu - stride, qv - stride), q0 = PairRow(qu, qv);
        if (!FilterChromaPairEdge(PairRow(qu - 2 * stride, qv - 2 * stride), p0, q0, PairRow(qu + stride, qv + stride),
                                  alpha[e], beta[e], bS + 8 * e, tc0 + 4 * e, e == 0 && w == kemh264luma::kAllFour))
            continue;
        const __m128i p0Bytes = _mm_packus_epi16(_mm256_castsi256_si128(p0), _mm256_extracti128_si256(p0, 1));
        const __m128i q0Bytes = _mm_packus_epi16(_mm256_castsi256_si128(q0), _mm256_extracti128_si256(q0, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(qu - stride), p0Bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(qv - stride), _mm_unpackhi_epi64(p0Bytes, p0Bytes));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(qu), q0Bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(qv), _mm_unpackhi_epi64(q0Bytes, q0Bytes));
    }
}
