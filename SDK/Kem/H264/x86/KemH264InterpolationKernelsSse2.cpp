// kem: own-translation-unit (its file-local names meet those of another file of the module)
// The SSE2 forms of the inter prediction kernels: luma quarter-sample and chroma eighth-sample
// interpolation for the partition widths (other widths go to the portable kernels) and explicit
// weighted prediction of an 8 × 8 luma block. Every load reads exactly the samples the portable
// kernel reads.
#include <emmintrin.h>

#include <cstring>

#include "H264/common/KemH264InterpolationKernels.h"
#include "H264/x86/KemH264KernelsSse2.h"
#include "H264/x86/KemH264LumaQuarterSample.h"

namespace
{
// W samples (W = 2, 4, 8 or 16) into the low bytes of a register, and back.
template <int W> inline __m128i LoadBytes(const uint8_t* p)
{
    if (W == 16)
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (W == 8)
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    if (W == 4)
    {
        int32_t v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(v);
    }
    uint16_t v;
    std::memcpy(&v, p, 2);
    return _mm_cvtsi32_si128(v);
}
template <int W> inline void StoreBytes(uint8_t* p, __m128i v)
{
    if (W == 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    else if (W == 8)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    else if (W == 4)
    {
        const int32_t x = _mm_cvtsi128_si32(v);
        std::memcpy(p, &x, 4);
    }
    else
    {
        const uint16_t x = uint16_t(_mm_cvtsi128_si32(v));
        std::memcpy(p, &x, 2);
    }
}

inline __m128i Lo16(__m128i bytes)
{
    return _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
}
inline __m128i Hi16(__m128i bytes)
{
    return _mm_unpackhi_epi8(bytes, _mm_setzero_si128());
}

// The unrounded 6-tap sum (1, −5, 20, 20, −5, 1) of six 16-bit vectors; it stays within
// −2550 … 10710, so 16-bit lanes are exact.
inline __m128i Tap6(__m128i p0, __m128i p1, __m128i p2, __m128i p3, __m128i p4, __m128i p5)
{
    const __m128i outer = _mm_add_epi16(p0, p5), inner = _mm_add_epi16(p1, p4), centre = _mm_add_epi16(p2, p3);
    return _mm_add_epi16(
        _mm_sub_epi16(_mm_mullo_epi16(centre, _mm_set1_epi16(20)), _mm_mullo_epi16(inner, _mm_set1_epi16(5))), outer);
}
// Clip1((sum + 16) >> 5) of the 16-bit sums of the low (and, for 16 samples, high) half.
inline __m128i Half(__m128i lo, __m128i hi)
{
    const __m128i r = _mm_set1_epi16(16);
    return _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(lo, r), 5), _mm_srai_epi16(_mm_add_epi16(hi, r), 5));
}

// The half sample of the 6-tap filter at p with the given step between taps (1 for b, the
// stride for h), for W samples.
template <int W> inline __m128i HalfSamples(const uint8_t* p, int32_t step)
{
    __m128i t[6];
    for (int k = 0; k < 6; ++k)
        t[k] = LoadBytes<W>(p + (k - 2) * step);
    const __m128i lo = Tap6(Lo16(t[0]), Lo16(t[1]), Lo16(t[2]), Lo16(t[3]), Lo16(t[4]), Lo16(t[5]));
    const __m128i hi =
        W == 16 ? Tap6(Hi16(t[0]), Hi16(t[1]), Hi16(t[2]), Hi16(t[3]), Hi16(t[4]), Hi16(t[5])) : _mm_setzero_si128();
    return Half(lo, hi);
}

// Vertical unrounded sums of W samples starting at column `column`: the first eight in lo, the
// next eight (W = 16) in hi.
template <int W> inline void VerticalSums(const uint8_t* p, int32_t stride, int32_t column, __m128i* lo, __m128i* hi)
{
    __m128i t[6];
    for (int k = 0; k < 6; ++k)
        t[k] = LoadBytes<W>(p + column + (k - 2) * stride);
    if (lo)
        *lo = Tap6(Lo16(t[0]), Lo16(t[1]), Lo16(t[2]), Lo16(t[3]), Lo16(t[4]), Lo16(t[5]));
    if (W == 16 && hi)
        *hi = Tap6(Hi16(t[0]), Hi16(t[1]), Hi16(t[2]), Hi16(t[3]), Hi16(t[4]), Hi16(t[5]));
}

// Lanes S … S + 7 of the sixteen lanes a:b.
template <int S> inline __m128i Window(__m128i a, __m128i b)
{
    if (S == 0)
        return a;
    return _mm_or_si128(_mm_srli_si128(a, 2 * S), _mm_slli_si128(b, 16 - 2 * S));
}

// Eight centre samples j from 16-bit vertical sums, lane k of a:b being the sum of column k − 2
// (relative to the first output), as 16-bit words whose clip to 0 … 255 is j. All in 16-bit
// lanes: with the sums biased by 16 and A, B, C the sums of the outer, next and inner pairs of
// taps, j = Clip1((C + ((((A − B) >> 2) + (C − B)) >> 2)) >> 6), which is (A − 5B + 20C + 512)
// >> 10 exactly (the biases make the rounding constant; the two inner truncations lose less
// than one unit of the final division). C is first clamped to −4686 … 21069, beyond which j
// saturates anyway, so that no 16-bit sum overflows. The shifted windows are formed in
// registers: read back from memory, each would straddle two earlier stores.
inline __m128i CentreWords(__m128i a, __m128i b)
{
    const __m128i bias = _mm_set1_epi16(32); // two sums of 16
    const __m128i outer = _mm_add_epi16(_mm_add_epi16(a, Window<5>(a, b)), bias);
    const __m128i next = _mm_add_epi16(_mm_add_epi16(Window<1>(a, b), Window<4>(a, b)), bias);
    __m128i inner = _mm_add_epi16(_mm_add_epi16(Window<2>(a, b), Window<3>(a, b)), bias);
    inner = _mm_min_epi16(_mm_max_epi16(inner, _mm_set1_epi16(-4686)), _mm_set1_epi16(21069));
    const __m128i e = _mm_add_epi16(_mm_srai_epi16(_mm_sub_epi16(outer, next), 2), _mm_sub_epi16(inner, next));
    return _mm_srai_epi16(_mm_add_epi16(inner, _mm_srai_epi16(e, 2)), 6);
}

// The vertical sums of eight columns from `column` on, stored at v[column + 2 …] (a whole row
// of them for the half-sample planes).
inline void StoreVerticalSums8(const uint8_t* p, int32_t stride, int32_t column, int16_t* v)
{
    __m128i lo;
    VerticalSums<8>(p, stride, column, &lo, nullptr);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + column + 2), lo);
}

// CentreWords on a stored row of sums, s[k] being the sum of column k − 2; reads s[0 … 12]
// only, the last of them being the sum of column 10.
inline __m128i CentreWordsAt(const int16_t* s)
{
    return CentreWords(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)),
                       _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 5)), 6));
}

// The centre samples j of one row of W positions, from the vertical sums of columns −2 … W + 2
// (the loads read no column outside them).
template <int W> inline __m128i CentreSamples(const uint8_t* p, int32_t stride)
{
    if (W == 16)
    {
        __m128i x0, x1, y1;
        VerticalSums<W>(p, stride, -2, &x0, &x1);    // columns −2 … 13
        VerticalSums<W>(p, stride, 3, nullptr, &y1); // columns 11 … 18
        return _mm_packus_epi16(CentreWords(x0, x1), CentreWords(x1, _mm_srli_si128(y1, 6)));
    }
    if (W == 8)
    {
        __m128i x0, y0;
        VerticalSums<W>(p, stride, -2, &x0, nullptr); // columns −2 … 5
        VerticalSums<W>(p, stride, 3, &y0, nullptr);  // columns 3 … 10
        return _mm_packus_epi16(CentreWords(x0, _mm_srli_si128(y0, 6)), _mm_setzero_si128());
    }
    __m128i a, b, c;
    VerticalSums<W>(p, stride, -2, &a, nullptr); // columns −2 … 1
    VerticalSums<W>(p, stride, 2, &b, nullptr);  // columns 2 … 5
    VerticalSums<W>(p, stride, 3, &c, nullptr);  // columns 3 … 6
    return _mm_packus_epi16(CentreWords(_mm_unpacklo_epi64(a, b), _mm_srli_si128(c, 6)), _mm_setzero_si128());
}

template <int W>
void InterpolateLuma(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t xFrac,
                     int32_t yFrac, int32_t height)
{
    const int32_t position = 4 * (yFrac & 3) + (xFrac & 3);
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* g = src + y * srcStride;
        const auto b = [&](int32_t rowsDown) { return HalfSamples<W>(g + rowsDown * srcStride, 1); };
        const auto h = [&](int32_t columnsRight) { return HalfSamples<W>(g + columnsRight, srcStride); };
        const auto j = [&]() { return CentreSamples<W>(g, srcStride); };
        const auto whole = [&](int32_t rowsDown, int32_t columnsRight) {
            return LoadBytes<W>(g + rowsDown * srcStride + columnsRight);
        };
        const __m128i out = KemH264LumaQuarterSample(position, whole, b, h, j);
        StoreBytes<W>(dst + y * dstStride, out);
    }
}

template <int W>
void InterpolateChroma(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t xFrac,
                       int32_t yFrac, int32_t height)
{
    // A whole-sample vector is a copy, and a vector whole in one direction needs only two of
    // the four taps: the missing products are zero, so the sums are the same.
    if (xFrac == 0 && yFrac == 0)
    {
        for (int32_t y = 0; y < height; ++y)
            StoreBytes<W>(dst + y * dstStride, LoadBytes<W>(src + y * srcStride));
        return;
    }
    if (xFrac == 0 || yFrac == 0)
    {
        const int32_t step = xFrac == 0 ? srcStride : 1, frac = xFrac == 0 ? yFrac : xFrac;
        const __m128i w0 = _mm_set1_epi16(int16_t(8 * (8 - frac))), w1 = _mm_set1_epi16(int16_t(8 * frac));
        const __m128i round = _mm_set1_epi16(32);
        for (int32_t y = 0; y < height; ++y)
        {
            const uint8_t* r0 = src + y * srcStride;
            __m128i sum = _mm_add_epi16(_mm_mullo_epi16(Lo16(LoadBytes<W>(r0)), w0),
                                        _mm_mullo_epi16(Lo16(LoadBytes<W>(r0 + step)), w1));
            sum = _mm_srli_epi16(_mm_add_epi16(sum, round), 6);
            StoreBytes<W>(dst + y * dstStride, _mm_packus_epi16(sum, sum));
        }
        return;
    }
    // The four weights sum to 64, so every product and sum fits 16 bits.
    const __m128i wa = _mm_set1_epi16(int16_t((8 - xFrac) * (8 - yFrac))),
                  wb = _mm_set1_epi16(int16_t(xFrac * (8 - yFrac)));
    const __m128i wc = _mm_set1_epi16(int16_t((8 - xFrac) * yFrac)), wd = _mm_set1_epi16(int16_t(xFrac * yFrac));
    const __m128i round = _mm_set1_epi16(32);
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* r0 = src + y * srcStride;
        const uint8_t* r1 = r0 + srcStride;
        __m128i sum =
            _mm_add_epi16(_mm_mullo_epi16(Lo16(LoadBytes<W>(r0)), wa), _mm_mullo_epi16(Lo16(LoadBytes<W>(r0 + 1)), wb));
        sum = _mm_add_epi16(sum, _mm_mullo_epi16(Lo16(LoadBytes<W>(r1)), wc));
        sum = _mm_add_epi16(sum, _mm_mullo_epi16(Lo16(LoadBytes<W>(r1 + 1)), wd));
        sum = _mm_srli_epi16(_mm_add_epi16(sum, round), 6);
        StoreBytes<W>(dst + y * dstStride, _mm_packus_epi16(sum, sum));
    }
}
} // namespace

void KemH264InterpolateLumaSse2(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t xFrac,
                                int32_t yFrac, int32_t width, int32_t height)
{
    switch (width)
    {
    case 16:
        InterpolateLuma<16>(src, srcStride, dst, dstStride, xFrac, yFrac, height);
        break;
    case 8:
        InterpolateLuma<8>(src, srcStride, dst, dstStride, xFrac, yFrac, height);
        break;
    case 4:
        InterpolateLuma<4>(src, srcStride, dst, dstStride, xFrac, yFrac, height);
        break;
    default:
        KemH264InterpolateLumaC(src, srcStride, dst, dstStride, xFrac, yFrac, width, height);
        break;
    }
}

void KemH264InterpolateChromaSse2(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t xFrac,
                                  int32_t yFrac, int32_t width, int32_t height)
{
    switch (width)
    {
    case 8:
        InterpolateChroma<8>(src, srcStride, dst, dstStride, xFrac, yFrac, height);
        break;
    case 4:
        InterpolateChroma<4>(src, srcStride, dst, dstStride, xFrac, yFrac, height);
        break;
    case 2:
        InterpolateChroma<2>(src, srcStride, dst, dstStride, xFrac, yFrac, height);
        break;
    default:
        KemH264InterpolateChromaC(src, srcStride, dst, dstStride, xFrac, yFrac, width, height);
        break;
    }
}

void KemH264WeightLuma8x8Sse2(const KemH264WeightTable* weights, int32_t refIdx, uint8_t* block, int32_t stride)
{
    // As the chroma form: x·w fits 16 bits, the saturating additions are exact in the syntax range.
    const int32_t logWD = weights->lumaLog2Denominator;
    const __m128i weight = _mm_set1_epi16(weights->lumaWeight[refIdx]);
    const __m128i offset = _mm_set1_epi16(weights->lumaOffset[refIdx]);
    const __m128i round = _mm_set1_epi16(int16_t(logWD >= 1 ? 1 << (logWD - 1) : 0));
    const __m128i shift = _mm_cvtsi32_si128(logWD);
    for (int y = 0; y < 8; ++y)
    {
        uint8_t* row = block + y * stride;
        __m128i v = _mm_mullo_epi16(Lo16(LoadBytes<8>(row)), weight);
        v = _mm_adds_epi16(_mm_sra_epi16(_mm_adds_epi16(v, round), shift), offset);
        StoreBytes<8>(row, _mm_packus_epi16(v, v));
    }
}

void KemH264HalfSamplePlanesSse2(const uint8_t* src, uint8_t* h, uint8_t* v, uint8_t* c, int32_t stride, int32_t width,
                                 int32_t height, int16_t* rowBuffer)
{
    // Per row, the vertical sums of columns −2 … width + 2 once into the first scratch row (in
    // steps of 8, the last step ending at column width + 2); V and C come from them, H from the
    // row itself. Every centre value is exact, the edge columns included.
    const __m128i r16 = _mm_set1_epi16(16);
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* row = src + y * stride;
        int16_t* sums = rowBuffer - 2; // sums[k]: column k − 2
        int32_t x = -2;
        // Sixteen columns per load while they stay inside −2 … width + 2, then eight.
        for (; x + 16 <= width + 3; x += 16)
        {
            __m128i lo, hi;
            VerticalSums<16>(row, stride, x, &lo, &hi);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + x + 2), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + x + 10), hi);
        }
        for (; x < width - 5; x += 8)
            StoreVerticalSums8(row, stride, x, sums);
        StoreVerticalSums8(row, stride, width - 5, sums);
        x = 0;
        for (; x + 16 <= width; x += 16)
        {
            const int32_t at = y * stride + x;
            StoreBytes<16>(h + at, HalfSamples<16>(row + x, 1));
            const __m128i vs0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + x + 2));
            const __m128i vs1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + x + 10));
            StoreBytes<16>(v + at, _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(vs0, r16), 5),
                                                    _mm_srai_epi16(_mm_add_epi16(vs1, r16), 5)));
            StoreBytes<16>(c + at, _mm_packus_epi16(CentreWordsAt(sums + x), CentreWordsAt(sums + x + 8)));
        }
        for (; x < width; x += 8)
        {
            const int32_t at = y * stride + x;
            StoreBytes<8>(h + at, HalfSamples<8>(row + x, 1));
            const __m128i vs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + x + 2));
            const __m128i half = _mm_srai_epi16(_mm_add_epi16(vs, r16), 5);
            StoreBytes<8>(v + at, _mm_packus_epi16(half, half));
            const __m128i centre = CentreWordsAt(sums + x);
            StoreBytes<8>(c + at, _mm_packus_epi16(centre, centre));
        }
    }
}
