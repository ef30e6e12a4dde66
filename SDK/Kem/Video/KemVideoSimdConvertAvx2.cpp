// kem: own-translation-unit (compiled with processor options of its own, which must not reach other files)
// AVX2 packed-RGB to 4:2:0 conversions and polyphase passes. Conversions: the SSSE3 arithmetic (pixels shuffled to
// [first colour, G, last colour, G], unsigned-by-signed byte multiply-adds, the green weight
// of luma split over two byte pairs) on 32 pixels × 2 rows per step. The byte shuffles and
// pair sums work inside each 128-bit half, so each step ends with one cross-half permutation
// that puts the samples back in order. Left-over columns and rows go through the portable
// kernel, as in the narrower tiers.
#include <immintrin.h>

#include "Video/KemVideoSimdConvertCommon.h"
#include "Video/KemVideoSimdKernels.h"
#include "Video/KemVideoSimdPolyphasePlan.h"

#include <algorithm>

using namespace KemVideoSimd;

// Only the functions below use AVX2; the installer is reached only on processors that have it.
#include "Video/KemVideoAvx2Begin.h"

namespace
{
using T = KemVideoKernelTable;

struct Weights
{
    __m256i y, u, v;
};

__m256i Weights4(int32_t a, int32_t b, int32_t c, int32_t d)
{
    const uint32_t w = uint32_t(uint8_t(int8_t(a))) | (uint32_t(uint8_t(int8_t(b))) << 8) |
                       (uint32_t(uint8_t(int8_t(c))) << 16) | (uint32_t(uint8_t(int8_t(d))) << 24);
    return _mm256_set1_epi32(int32_t(w));
}

// Bytes [first, G, last, G] of each pixel, the green luma weight split so that neither byte
// pair's weights pass 128 (checked for both matrices by the SSSE3 tier).
template <int R, int B> Weights WeightsOf(const Forward& c)
{
    const int32_t firstY = R < B ? c.yr : c.yb, lastY = R < B ? c.yb : c.yr;
    const int32_t g1 = c.yg < 128 - firstY ? c.yg : 128 - firstY;
    const int32_t firstU = R < B ? c.ur : c.ub, lastU = R < B ? c.ub : c.ur;
    const int32_t firstV = R < B ? c.vr : c.vb, lastV = R < B ? c.vb : c.vr;
    return {Weights4(firstY, g1, lastY, c.yg - g1), Weights4(firstU, c.ug, lastU, 0), Weights4(firstV, c.vg, lastV, 0)};
}

template <int Bpp, int R, int G, int B> __m256i PixelShuffle()
{
    constexpr int F = R < B ? R : B, L = R < B ? B : R;
    const __m128i m = _mm_setr_epi8(F, G, L, G, Bpp + F, Bpp + G, Bpp + L, Bpp + G, 2 * Bpp + F, 2 * Bpp + G,
                                    2 * Bpp + L, 2 * Bpp + G, 3 * Bpp + F, 3 * Bpp + G, 3 * Bpp + L, 3 * Bpp + G);
    return _mm256_broadcastsi128_si256(m);
}

// Registers hold pixels 8g … 8g + 3 in their low half and 8g + 4 … 8g + 7 in their high half;
// after the pair sums and packing, 4-byte groups come out in the order this puts right.
inline __m256i InOrder(__m256i v)
{
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Luma of 32 shuffled pixels (four registers) as 32 bytes.
inline void StoreLuma32(const Weights& w, const __m256i p[4], uint8_t* dst)
{
    const __m256i sixteen = _mm256_set1_epi16(16);
    const __m256i a = _mm256_hadd_epi16(_mm256_maddubs_epi16(p[0], w.y), _mm256_maddubs_epi16(p[1], w.y));
    const __m256i b = _mm256_hadd_epi16(_mm256_maddubs_epi16(p[2], w.y), _mm256_maddubs_epi16(p[3], w.y));
    const __m256i y = _mm256_packus_epi16(_mm256_add_epi16(_mm256_srli_epi16(a, 8), sixteen),
                                          _mm256_add_epi16(_mm256_srli_epi16(b, 8), sixteen));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), InOrder(y));
}

// Signed per-pixel chroma (>> 8) of the pixels of two registers as 16-bit lanes.
inline __m256i Chroma(__m256i weights, __m256i p0, __m256i p1)
{
    return _mm256_srai_epi16(_mm256_hadd_epi16(_mm256_maddubs_epi16(p0, weights), _mm256_maddubs_epi16(p1, weights)),
                             8);
}

// 16 U and 16 V samples from signed 16-bit lanes in the pair-sum order (pairs of samples
// 0 1, 4 5, 8 9, 12 13 in the low half, 2 3, 6 7, 10 11, 14 15 in the high half).
inline void StoreChroma16(__m256i u, __m256i v, uint8_t* du, uint8_t* dv)
{
    const __m256i half = _mm256_set1_epi16(128);
    const __m256i uv = _mm256_packus_epi16(InOrder(_mm256_add_epi16(u, half)), InOrder(_mm256_add_epi16(v, half)));
    const __m256i split = _mm256_permute4x64_epi64(uv, _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(du), _mm256_castsi256_si128(split));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dv), _mm256_extracti128_si256(split, 1));
}

template <int R, int G, int B>
inline void Packed4Step32(const Weights& w, const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1,
                          uint8_t* u, uint8_t* v)
{
    const __m256i shuffle = PixelShuffle<4, R, G, B>();
    __m256i a[4], b[4];
    for (int i = 0; i < 4; ++i)
    {
        a[i] = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + 32 * i)), shuffle);
        b[i] = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + 32 * i)), shuffle);
    }
    StoreLuma32(w, a, y0);
    StoreLuma32(w, b, y1);
    __m256i mean[2];
    for (int h = 0; h < 2; ++h)
    {
        const __m256 m0 = _mm256_castsi256_ps(_mm256_avg_epu8(a[2 * h], b[2 * h]));
        const __m256 m1 = _mm256_castsi256_ps(_mm256_avg_epu8(a[2 * h + 1], b[2 * h + 1]));
        mean[h] = _mm256_avg_epu8(_mm256_castps_si256(_mm256_shuffle_ps(m0, m1, _MM_SHUFFLE(2, 0, 2, 0))),
                                  _mm256_castps_si256(_mm256_shuffle_ps(m0, m1, _MM_SHUFFLE(3, 1, 3, 1))));
    }
    StoreChroma16(_mm256_srai_epi16(_mm256_hadd_epi16(_mm256_maddubs_epi16(mean[0], w.u),
                                                      _mm256_maddubs_epi16(mean[1], w.u)),
                                    8),
                  _mm256_srai_epi16(_mm256_hadd_epi16(_mm256_maddubs_epi16(mean[0], w.v),
                                                      _mm256_maddubs_epi16(mean[1], w.v)),
                                    8),
                  u, v);
}


template <int R, int G, int B, const Forward& C, KemVideoToI420Func KemVideoKernelTable::*Slot>
void Packed4ToI420(uint8_t* dY, int32_t dYs, uint8_t* dU, int32_t dUs, uint8_t* dV, int32_t dVs,
                   const uint8_t* src, int32_t ss, int32_t width, int32_t height)
{
    const KemVideoToI420Func portable = Portable().*Slot;
    if (width < 32 || height == 0 || (height > -2 && height < 2))
        return portable(dY, dYs, dU, dUs, dV, dVs, src, ss, width, height);
    Upright(src, ss, height);
    const Weights w = WeightsOf<R, B>(C);
    const int32_t done = width / 32 * 32;
    for (int32_t row = 0; row + 1 < height; row += 2)
    {
        const uint8_t* s0 = src + intptr_t(row) * ss;
        uint8_t* y0 = dY + intptr_t(row) * dYs;
        uint8_t* u = dU + intptr_t(row / 2) * dUs;
        uint8_t* v = dV + intptr_t(row / 2) * dVs;
        for (int32_t x = 0; x < done; x += 32)
            Packed4Step32<R, G, B>(w, s0 + 4 * x, s0 + ss + 4 * x, y0 + x, y0 + dYs + x, u + x / 2, v + x / 2);
    }
    ToI420Rest(portable, dY, dYs, dU, dUs, dV, dVs, src, ss, width, height, done, 4);
}

// 32 pixels of 3 bytes (96 bytes, nothing read beyond them) shuffled to four registers laid
// out as the 4-byte kernels' (pixels 8g … 8g + 3 low, 8g + 4 … 8g + 7 high): each 32-byte
// load is spread so that each half starts at a pixel; the last load ends at the 96th byte.
template <int R, int G, int B> inline void Gather32x3(const uint8_t* s, __m256i p[4])
{
    const __m256i shuffle = PixelShuffle<3, R, G, B>();
    const __m256i spread = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    const __m256i spreadLast = _mm256_setr_epi32(2, 3, 4, 5, 5, 6, 7, 7);
    for (int g = 0; g < 3; ++g)
        p[g] = _mm256_shuffle_epi8(
            _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 24 * g)), spread),
            shuffle);
    p[3] = _mm256_shuffle_epi8(
        _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 64)), spreadLast), shuffle);
}

template <int R, int G, int B>
inline void Packed3Step32(const Weights& w, const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1,
                          uint8_t* u, uint8_t* v)
{
    __m256i a[4], b[4];
    Gather32x3<R, G, B>(s0, a);
    Gather32x3<R, G, B>(s1, b);
    StoreLuma32(w, a, y0);
    StoreLuma32(w, b, y1);
    const auto mean = [&](__m256i weights)
    {
        const __m256i left = _mm256_add_epi16(Chroma(weights, a[0], a[1]), Chroma(weights, b[0], b[1]));
        const __m256i right = _mm256_add_epi16(Chroma(weights, a[2], a[3]), Chroma(weights, b[2], b[3]));
        return _mm256_srai_epi16(_mm256_add_epi16(_mm256_hadd_epi16(left, right), _mm256_set1_epi16(2)), 2);
    };
    StoreChroma16(mean(w.u), mean(w.v), u, v);
}

template <int R, int G, int B, KemVideoToI420Func KemVideoKernelTable::*Slot>
void Packed3ToI420(uint8_t* dY, int32_t dYs, uint8_t* dU, int32_t dUs, uint8_t* dV, int32_t dVs,
                   const uint8_t* src, int32_t ss, int32_t width, int32_t height)
{
    const KemVideoToI420Func portable = Portable().*Slot;
    if (width < 32 || height == 0 || (height > -4 && height < 4))
        return portable(dY, dYs, dU, dUs, dV, dVs, src, ss, width, height);
    Upright(src, ss, height);
    const Weights w = WeightsOf<R, B>(kBt601);
    const int32_t done = width / 32 * 32;
    // The corner block of an odd width and height takes values from the block above, so the
    // last three rows go through the portable kernel together.
    const int32_t vectorRows = (height & 1) ? height - 3 : height;
    for (int32_t row = 0; row + 1 < vectorRows; row += 2)
    {
        const uint8_t* s0 = src + intptr_t(row) * ss;
        uint8_t* y0 = dY + intptr_t(row) * dYs;
        uint8_t* u = dU + intptr_t(row / 2) * dUs;
        uint8_t* v = dV + intptr_t(row / 2) * dVs;
        for (int32_t x = 0; x < done; x += 32)
            Packed3Step32<R, G, B>(w, s0 + 3 * x, s0 + ss + 3 * x, y0 + x, y0 + dYs + x, u + x / 2, v + x / 2);
    }
    if (done < width)
        portable(dY + done, dYs, dU + done / 2, dUs, dV + done / 2, dVs, src + intptr_t(done) * 3, ss,
                 width - done, vectorRows);
    if (height & 1)
        portable(dY + intptr_t(vectorRows) * dYs, dYs, dU + intptr_t(vectorRows / 2) * dUs, dUs,
                 dV + intptr_t(vectorRows / 2) * dVs, dVs, src + intptr_t(vectorRows) * ss, ss, width, 3);
}

// ---- polyphase scaling ----------------------------------------------------------------------

inline uint8_t Clamp255(int32_t v)
{
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Horizontal 8-tap pass for enlargements: two groups of 8 outputs per step, one in each
// 128-bit half, each half gathering its group's tap pairs with byte shuffles from its own
// 16-byte load (the plan of the SSSE3 pass). Groups near the row's ends, whose taps reach
// outside it, are summed one output at a time. Reductions and banks the 16-bit sums cannot
// hold go to the SSSE3 pass.
void ScaleRows8(const uint8_t* src, int32_t srcStride, int32_t srcWidth, int32_t rows, uint8_t* dst,
                int32_t dstStride, int32_t dstWidth, const int8_t* coefficients, int32_t phaseCount,
                int32_t rounding, int32_t shift)
{
    if (srcWidth < 16 || dstWidth < 64 || srcWidth > dstWidth ||
        !PolyphaseBankFits(coefficients, phaseCount, 8, rounding, shift))
        return KemVideoSsse3ScaleRows8(src, srcStride, srcWidth, rows, dst, dstStride, dstWidth, coefficients,
                                       phaseCount, rounding, shift);
    constexpr int32_t kRun = RowTapPlan::kRun;
    RowTapPlan plan;
    RowTapCursor cursor(srcWidth, dstWidth, phaseCount);
    const __m256i round = _mm256_set1_epi16(int16_t(rounding));
    const __m128i count = _mm_cvtsi32_si128(std::min(shift, 15));
    const auto one = [&](const uint8_t* s, int32_t j)
    {
        int32_t sum = 0;
        for (int32_t t = 0; t < 8; ++t)
            sum += plan.coef[j][t] * s[std::min(std::max(plan.start[j] + t, 0), srcWidth - 1)];
        return Clamp255((sum + rounding) >> shift);
    };
    for (int32_t k0 = 0; k0 < dstWidth; k0 += kRun)
    {
        const int32_t n = std::min(kRun, dstWidth - k0);
        plan.Fill(cursor, n, coefficients, srcWidth);
        for (int32_t r = 0; r < rows; ++r)
        {
            const uint8_t* s = src + intptr_t(r) * srcStride;
            uint8_t* d = dst + intptr_t(r) * dstStride + k0;
            int32_t j = 0;
            for (; j + 8 <= n; j += 8)
            {
                const int32_t g = j / 8;
                // Pairs start at even groups, whose shuffles and weights lie on 32-byte lines.
                if ((g & 1) == 0 && j + 16 <= n && plan.shuffled[g] && plan.shuffled[g + 1])
                {
                    const __m256i taps = _mm256_inserti128_si256(
                        _mm256_castsi128_si256(
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + plan.groupBase[g]))),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + plan.groupBase[g + 1])), 1);
                    __m256i sum = _mm256_setzero_si256();
                    for (int p = 0; p < 4; ++p)
                        sum = _mm256_add_epi16(
                            sum, _mm256_maddubs_epi16(
                                     _mm256_shuffle_epi8(taps, _mm256_load_si256(
                                                                   reinterpret_cast<const __m256i*>(plan.mask[p][g]))),
                                     _mm256_load_si256(reinterpret_cast<const __m256i*>(plan.weight[p][g]))));
                    const __m256i out = _mm256_sra_epi16(_mm256_add_epi16(sum, round), count);
                    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(out, out), _MM_SHUFFLE(3, 1, 2, 0));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + j), _mm256_castsi256_si128(bytes));
                    j += 8; // the second group
                    continue;
                }
                if (plan.shuffled[g])
                {
                    const __m128i taps = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + plan.groupBase[g]));
                    __m128i sum = _mm_setzero_si128();
                    for (int p = 0; p < 4; ++p)
                        sum = _mm_add_epi16(
                            sum, _mm_maddubs_epi16(
                                     _mm_shuffle_epi8(taps, _mm_load_si128(reinterpret_cast<const __m128i*>(plan.mask[p][g]))),
                                     _mm_load_si128(reinterpret_cast<const __m128i*>(plan.weight[p][g]))));
                    const __m128i out = _mm_sra_epi16(_mm_add_epi16(sum, _mm256_castsi256_si128(round)), count);
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + j), _mm_packus_epi16(out, out));
                    continue;
                }
                for (int32_t i = 0; i < 8; ++i)
                    d[j + i] = one(s, j + i);
            }
            for (; j < n; ++j)
                d[j] = one(s, j);
        }
    }
}

// Vertical pass: 32 columns per step, the taps' rows paired byte by byte (unpacking within
// each 128-bit half, packing back in the same halves keeps the column order).
template <int Taps, KemVideoScaleColumnsFunc KemVideoKernelTable::*Slot>
void ScaleColumns(const uint8_t* src, int32_t srcStride, int32_t width, int32_t srcHeight, uint8_t* dst,
                  int32_t dstStride, int32_t dstHeight, const int8_t* coefficients, int32_t phaseCount,
                  int32_t rounding, int32_t shift)
{
    if (width < 32 || srcHeight <= 0 || dstHeight <= 0 ||
        !PolyphaseBankFits(coefficients, phaseCount, Taps, rounding, shift))
        return (Portable().*Slot)(src, srcStride, width, srcHeight, dst, dstStride, dstHeight, coefficients,
                                  phaseCount, rounding, shift);
    const __m256i round = _mm256_set1_epi16(int16_t(rounding));
    const __m128i count = _mm_cvtsi32_si128(std::min(shift, 15));
    int64_t acc = 0;
    for (int32_t k = 0; k < dstHeight; ++k, acc += srcHeight)
    {
        const int32_t centre = int32_t((acc + dstHeight - 1) / dstHeight);
        const int8_t* c = coefficients + (k % phaseCount) * Taps;
        const uint8_t* rowsAt[Taps];
        for (int32_t t = 0; t < Taps; ++t)
            rowsAt[t] = src + intptr_t(std::min(std::max(centre - Taps / 2 + t, 0), srcHeight - 1)) * srcStride;
        __m256i pair[Taps / 2];
        for (int p = 0; p < Taps / 2; ++p)
            pair[p] = _mm256_set1_epi16(
                int16_t(uint16_t(uint8_t(c[2 * p])) | uint16_t(uint16_t(uint8_t(c[2 * p + 1])) << 8)));
        uint8_t* d = dst + intptr_t(k) * dstStride;
        int32_t x = 0;
        for (; x + 32 <= width; x += 32)
        {
            __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
            for (int p = 0; p < Taps / 2; ++p)
            {
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rowsAt[2 * p] + x));
                const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rowsAt[2 * p + 1] + x));
                lo = _mm256_add_epi16(lo, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), pair[p]));
                hi = _mm256_add_epi16(hi, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), pair[p]));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x),
                                _mm256_packus_epi16(_mm256_sra_epi16(_mm256_add_epi16(lo, round), count),
                                                    _mm256_sra_epi16(_mm256_add_epi16(hi, round), count)));
        }
        for (; x < width; ++x)
        {
            int32_t sum = 0;
            for (int32_t t = 0; t < Taps; ++t)
                sum += c[t] * rowsAt[t][x];
            d[x] = Clamp255((sum + rounding) >> shift);
        }
    }
}
} // namespace

#include "Video/KemVideoAvx2End.h"

void KemVideoInstallAvx2ConvertKernels(KemVideoKernelTable* t)
{
    (void)Portable();
    t->abgrToI420 = Packed4ToI420<3, 2, 1, kBt601, &T::abgrToI420>;
    t->argbToI420 = Packed4ToI420<1, 2, 3, kBt601, &T::argbToI420>;
    t->bgraToI420Bt709 = Packed4ToI420<2, 1, 0, kBt709, &T::bgraToI420Bt709>;
    t->bgraToI420 = Packed4ToI420<2, 1, 0, kBt601, &T::bgraToI420>;
    t->rgbaToI420 = Packed4ToI420<0, 1, 2, kBt601, &T::rgbaToI420>;
    t->rgb24ToI420 = Packed3ToI420<0, 1, 2, &T::rgb24ToI420>;
    t->bgr24ToI420 = Packed3ToI420<2, 1, 0, &T::bgr24ToI420>;
    t->scaleRows8Tap = ScaleRows8;
    t->scaleColumns8Tap = ScaleColumns<8, &T::scaleColumns8Tap>;
    t->scaleColumns4Tap = ScaleColumns<4, &T::scaleColumns4Tap>;
}
