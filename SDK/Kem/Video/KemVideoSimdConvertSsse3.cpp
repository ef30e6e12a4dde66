// SSSE3 de-interleaving, packed 4:2:2 and "M420" conversions and the polyphase scaling
// passes. Byte shuffles split packed pixels; the polyphase passes multiply unsigned samples by
// signed coefficients with pairwise saturating sums, which equal the portable sums only when
// every coefficient row's magnitudes add up to at most 128: a bank that does not (or a
// rounding term or shift outside what 16-bit lanes keep exact) runs the portable kernel.
#include <tmmintrin.h>

#include <algorithm>
#include <cstdlib>

#include "Video/KemVideoSimdConvertCommon.h"
#include "Video/KemVideoSimdKernels.h"

using namespace KemVideoSimd;

// Only the functions below use SSSE3; the installer is reached only on processors that have it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("ssse3"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("ssse3")
#endif

namespace
{
using T = KemVideoKernelTable;

inline __m128i EvenOddMask()
{
    return _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
}

// 32 bytes → 16 even bytes and 16 odd bytes.
template <bool A> inline void Split32(const uint8_t* s, __m128i& even, __m128i& odd)
{
    const __m128i m = EvenOddMask();
    const __m128i a = _mm_shuffle_epi8(Load<A>(s), m), b = _mm_shuffle_epi8(Load<A>(s + 16), m);
    even = _mm_unpacklo_epi64(a, b);
    odd = _mm_unpackhi_epi64(a, b);
}

template <bool A>
void SplitRows(const uint8_t* src, int32_t srcStride, uint8_t* dstA, int32_t dstAStride, uint8_t* dstB,
               int32_t dstBStride, int32_t width, int32_t height)
{
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* s = src + intptr_t(y) * srcStride;
        uint8_t* a = dstA + intptr_t(y) * dstAStride;
        uint8_t* b = dstB + intptr_t(y) * dstBStride;
        int32_t i = 0;
        for (; i + 16 <= width; i += 16)
        {
            __m128i e, o;
            Split32<A>(s + 2 * i, e, o);
            Store<A>(a + i, e);
            Store<A>(b + i, o);
        }
        for (; i < width; ++i)
        {
            a[i] = s[2 * i];
            b[i] = s[2 * i + 1];
        }
    }
}

void SplitUv(const uint8_t* src, int32_t srcStride, uint8_t* dstA, int32_t dstAStride, uint8_t* dstB,
             int32_t dstBStride, int32_t width, int32_t height)
{
    if (width < 16)
        return Portable().splitUv(src, srcStride, dstA, dstAStride, dstB, dstBStride, width, height);
    if (On16(Bits(src) | Bits(dstA) | Bits(dstB) | Bits(srcStride) | Bits(dstAStride) | Bits(dstBStride)))
        SplitRows<true>(src, srcStride, dstA, dstAStride, dstB, dstBStride, width, height);
    else
        SplitRows<false>(src, srcStride, dstA, dstAStride, dstB, dstBStride, width, height);
}

// Left-over columns (from an even column) and the last odd row through the portable kernel.
void ToI420Rest(KemVideoToI420Func portable, uint8_t* dY, int32_t dYs, uint8_t* dU, int32_t dUs, uint8_t* dV,
                int32_t dVs, const uint8_t* src, int32_t ss, int32_t width, int32_t height, int32_t done)
{
    const int32_t pairRows = height & ~1;
    if (done < width && pairRows > 0)
        portable(dY + done, dYs, dU + done / 2, dUs, dV + done / 2, dVs, src + intptr_t(done) * 2, ss, width - done,
                 pairRows);
    if (height & 1)
        portable(dY + intptr_t(pairRows) * dYs, dYs, dU + intptr_t(pairRows / 2) * dUs, dUs,
                 dV + intptr_t(pairRows / 2) * dVs, dVs, src + intptr_t(pairRows) * ss, ss, width, 1);
}

template <bool A, bool LumaFirst>
void Packed422Rows(uint8_t* dY, int32_t dYs, uint8_t* dU, int32_t dUs, uint8_t* dV, int32_t dVs,
                   const uint8_t* src, int32_t ss, int32_t pairRows, int32_t done)
{
    const __m128i uvMask = EvenOddMask();
    for (int32_t row = 0; row < pairRows; row += 2)
    {
        const uint8_t* s0 = src + intptr_t(row) * ss;
        const uint8_t* s1 = s0 + ss;
        uint8_t* y0 = dY + intptr_t(row) * dYs;
        uint8_t* y1 = y0 + dYs;
        uint8_t* u = dU + intptr_t(row / 2) * dUs;
        uint8_t* v = dV + intptr_t(row / 2) * dVs;
        for (int32_t x = 0; x < done; x += 32)
        {
            __m128i l[4], c[4];
            Split32<A>(s0 + 2 * x, LumaFirst ? l[0] : c[0], LumaFirst ? c[0] : l[0]);
            Split32<A>(s0 + 2 * x + 32, LumaFirst ? l[1] : c[1], LumaFirst ? c[1] : l[1]);
            Split32<A>(s1 + 2 * x, LumaFirst ? l[2] : c[2], LumaFirst ? c[2] : l[2]);
            Split32<A>(s1 + 2 * x + 32, LumaFirst ? l[3] : c[3], LumaFirst ? c[3] : l[3]);
            Store<A>(y0 + x, l[0]);
            Store<A>(y0 + x + 16, l[1]);
            Store<A>(y1 + x, l[2]);
            Store<A>(y1 + x + 16, l[3]);
            const __m128i m0 = _mm_shuffle_epi8(_mm_avg_epu8(c[0], c[2]), uvMask);
            const __m128i m1 = _mm_shuffle_epi8(_mm_avg_epu8(c[1], c[3]), uvMask);
            Store<A>(u + x / 2, _mm_unpacklo_epi64(m0, m1));
            Store<A>(v + x / 2, _mm_unpackhi_epi64(m0, m1));
        }
    }
}

template <bool LumaFirst, KemVideoToI420Func KemVideoKernelTable::*Slot>
void Packed422ToI420(uint8_t* dY, int32_t dYs, uint8_t* dU, int32_t dUs, uint8_t* dV, int32_t dVs,
                     const uint8_t* src, int32_t ss, int32_t width, int32_t height)
{
    const KemVideoToI420Func portable = Portable().*Slot;
    if (width < 32 || (height > -2 && height < 2))
        return portable(dY, dYs, dU, dUs, dV, dVs, src, ss, width, height);
    Upright(src, ss, height);
    const int32_t done = width / 32 * 32;
    const int32_t pairRows = height & ~1;
    if (On16(Bits(dY) | Bits(dU) | Bits(dV) | Bits(src) | Bits(dYs) | Bits(dUs) | Bits(dVs) | Bits(ss)))
        Packed422Rows<true, LumaFirst>(dY, dYs, dU, dUs, dV, dVs, src, ss, pairRows, done);
    else
        Packed422Rows<false, LumaFirst>(dY, dYs, dU, dUs, dV, dVs, src, ss, pairRows, done);
    ToI420Rest(portable, dY, dYs, dU, dUs, dV, dVs, src, ss, width, height, done);
}

template <bool A>
void M420Rows(uint8_t* dY, int32_t dYs, uint8_t* dU, int32_t dUs, uint8_t* dV, int32_t dVs, const uint8_t* src,
              int32_t ss, int32_t groups, int32_t done)
{
    const int32_t line = ss / 3;
    for (int32_t g = 0; g < groups; ++g)
    {
        const uint8_t* s = src + intptr_t(g) * ss;
        uint8_t* y0 = dY + intptr_t(2 * g) * dYs;
        uint8_t* u = dU + intptr_t(g) * dUs;
        uint8_t* v = dV + intptr_t(g) * dVs;
        for (int32_t x = 0; x < done; x += 32)
        {
            Store<A>(y0 + x, Load<A>(s + x));
            Store<A>(y0 + x + 16, Load<A>(s + x + 16));
            Store<A>(y0 + dYs + x, Load<A>(s + line + x));
            Store<A>(y0 + dYs + x + 16, Load<A>(s + line + x + 16));
            __m128i e, o;
            Split32<A>(s + 2 * intptr_t(line) + x, e, o);
            Store<A>(u + x / 2, e);
            Store<A>(v + x / 2, o);
        }
    }
}

void M420ToI420(uint8_t* dY, int32_t dYs, uint8_t* dU, int32_t dUs, uint8_t* dV, int32_t dVs, const uint8_t* src,
                int32_t ss, int32_t width, int32_t height)
{
    const KemVideoToI420Func portable = Portable().m420ToI420;
    if (width < 32 || height < 2)
        return portable(dY, dYs, dU, dUs, dV, dVs, src, ss, width, height);
    const int32_t done = width / 32 * 32, groups = height / 2;
    if (On16(Bits(dY) | Bits(dU) | Bits(dV) | Bits(src) | Bits(dYs) | Bits(dUs) | Bits(dVs) | Bits(ss) | Bits(ss / 3)))
        M420Rows<true>(dY, dYs, dU, dUs, dV, dVs, src, ss, groups, done);
    else
        M420Rows<false>(dY, dYs, dU, dUs, dV, dVs, src, ss, groups, done);
    if (done < width)
        portable(dY + done, dYs, dU + done / 2, dUs, dV + done / 2, dVs, src + done, ss, width - done, height);
}

// ---- polyphase scaling ----------------------------------------------------------------------

// True when the 16-bit pair sums and totals of the vector passes are exact for this bank:
// every row's coefficient magnitudes add up to at most 128, so |Σ c·s| ≤ 32,640, and the
// rounding term keeps the total inside the signed 16-bit range.
template <int Taps> bool BankFits(const int8_t* coefficients, int32_t phases, int32_t rounding, int32_t shift)
{
    if (phases <= 0 || shift < 0 || shift > 31 || rounding < -127 || rounding > 127)
        return false;
    for (int32_t p = 0; p < phases; ++p)
    {
        int32_t sum = 0;
        for (int32_t t = 0; t < Taps; ++t)
            sum += std::abs(int32_t(coefficients[p * Taps + t]));
        if (sum > 128)
            return false;
    }
    return true;
}

inline uint8_t Clamp255(int32_t v)
{
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline __m128i CoefficientPair(const int8_t* c)
{
    return _mm_set1_epi16(int16_t(uint16_t(uint8_t(c[0])) | uint16_t(uint16_t(uint8_t(c[1])) << 8)));
}

inline __m128i Finish(__m128i sum, __m128i rounding, __m128i shift)
{
    return _mm_sra_epi16(_mm_add_epi16(sum, rounding), shift);
}

template <int Taps, KemVideoScaleColumnsFunc KemVideoKernelTable::*Slot>
void ScaleColumns(const uint8_t* src, int32_t srcStride, int32_t width, int32_t srcHeight, uint8_t* dst,
                  int32_t dstStride, int32_t dstHeight, const int8_t* coefficients, int32_t phaseCount,
                  int32_t rounding, int32_t shift)
{
    if (width < 16 || srcHeight <= 0 || dstHeight <= 0 || !BankFits<Taps>(coefficients, phaseCount, rounding, shift))
        return (Portable().*Slot)(src, srcStride, width, srcHeight, dst, dstStride, dstHeight, coefficients,
                                  phaseCount, rounding, shift);
    const __m128i round = _mm_set1_epi16(int16_t(rounding));
    const __m128i count = _mm_cvtsi32_si128(std::min(shift, 15));
    int64_t acc = 0;
    for (int32_t k = 0; k < dstHeight; ++k, acc += srcHeight)
    {
        const int32_t centre = int32_t((acc + dstHeight - 1) / dstHeight);
        const int8_t* c = coefficients + (k % phaseCount) * Taps;
        const uint8_t* rowsAt[Taps];
        for (int32_t t = 0; t < Taps; ++t)
            rowsAt[t] = src + intptr_t(std::min(std::max(centre - Taps / 2 + t, 0), srcHeight - 1)) * srcStride;
        __m128i pair[Taps / 2];
        for (int p = 0; p < Taps / 2; ++p)
            pair[p] = CoefficientPair(c + 2 * p);
        uint8_t* d = dst + intptr_t(k) * dstStride;
        int32_t x = 0;
        for (; x + 16 <= width; x += 16)
        {
            __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
            for (int p = 0; p < Taps / 2; ++p)
            {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowsAt[2 * p] + x));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowsAt[2 * p + 1] + x));
                lo = _mm_add_epi16(lo, _mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), pair[p]));
                hi = _mm_add_epi16(hi, _mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), pair[p]));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x),
                             _mm_packus_epi16(Finish(lo, round, count), Finish(hi, round, count)));
        }
        for (; x + 8 <= width; x += 8)
        {
            __m128i lo = _mm_setzero_si128();
            for (int p = 0; p < Taps / 2; ++p)
                lo = _mm_add_epi16(lo, _mm_maddubs_epi16(_mm_unpacklo_epi8(Load8(rowsAt[2 * p] + x),
                                                                           Load8(rowsAt[2 * p + 1] + x)),
                                                         pair[p]));
            const __m128i r = Finish(lo, round, count);
            Store8(d + x, _mm_packus_epi16(r, r));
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

// Horizontal 8-tap pass: the centres and phases of a run of outputs are worked out once and
// used for every row; taps beyond the row's ends repeat its first or last sample.
void ScaleRows8(const uint8_t* src, int32_t srcStride, int32_t srcWidth, int32_t rows, uint8_t* dst,
                int32_t dstStride, int32_t dstWidth, const int8_t* coefficients, int32_t phaseCount,
                int32_t rounding, int32_t shift)
{
    if (srcWidth < 8 || dstWidth < 64 || !BankFits<8>(coefficients, phaseCount, rounding, shift))
        return Portable().scaleRows8Tap(src, srcStride, srcWidth, rows, dst, dstStride, dstWidth, coefficients,
                                        phaseCount, rounding, shift);
    constexpr int32_t kRun = 256;
    int32_t start[kRun];
    const int8_t* coef[kRun];
    __m128i pairCoef[kRun / 2]; // the coefficient rows of outputs 2q and 2q + 1
    bool inside[kRun / 8];      // every tap of the 8 outputs lies inside the row
    const __m128i round = _mm_set1_epi16(int16_t(rounding));
    const __m128i count = _mm_cvtsi32_si128(std::min(shift, 15));
    // centre(k) = ceil(k·srcWidth / dstWidth), stepped without a division per output.
    const int64_t wholeStep = srcWidth / dstWidth, partStep = srcWidth % dstWidth;
    int64_t centre = 0, rem = 0; // centre(0) = 0, rem = (k·srcWidth + dstWidth − 1) mod dstWidth
    rem = dstWidth - 1;
    int32_t phase = 0;
    for (int32_t k0 = 0; k0 < dstWidth; k0 += kRun)
    {
        const int32_t n = std::min(kRun, dstWidth - k0);
        for (int32_t j = 0; j < n; ++j)
        {
            start[j] = int32_t(centre) - 4;
            coef[j] = coefficients + phase * 8;
            centre += wholeStep;
            rem += partStep;
            if (rem >= dstWidth)
            {
                rem -= dstWidth;
                ++centre;
            }
            if (++phase == phaseCount)
                phase = 0;
        }
        for (int32_t j = 0; j + 2 <= n; j += 2)
            pairCoef[j / 2] = _mm_unpacklo_epi64(Load8(reinterpret_cast<const uint8_t*>(coef[j])),
                                                 Load8(reinterpret_cast<const uint8_t*>(coef[j + 1])));
        for (int32_t j = 0; j + 8 <= n; j += 8)
        {
            // The centres grow with k, so the first and last outputs bound the group.
            inside[j / 8] = start[j] >= 0 && start[j + 7] + 8 <= srcWidth;
        }
        for (int32_t r = 0; r < rows; ++r)
        {
            const uint8_t* s = src + intptr_t(r) * srcStride;
            uint8_t* d = dst + intptr_t(r) * dstStride + k0;
            int32_t j = 0;
            for (; j + 8 <= n; j += 8)
            {
                __m128i m[4];
                if (inside[j / 8])
                {
                    for (int q = 0; q < 4; ++q)
                        m[q] = _mm_maddubs_epi16(
                            _mm_unpacklo_epi64(Load8(s + start[j + 2 * q]), Load8(s + start[j + 2 * q + 1])),
                            pairCoef[j / 2 + q]);
                }
                else
                {
                    for (int q = 0; q < 4; ++q)
                    {
                        __m128i taps[2];
                        for (int h = 0; h < 2; ++h)
                        {
                            const int32_t at = start[j + 2 * q + h];
                            if (at >= 0 && at + 8 <= srcWidth)
                                taps[h] = Load8(s + at);
                            else
                            {
                                alignas(16) uint8_t edge[8];
                                for (int t = 0; t < 8; ++t)
                                    edge[t] = s[std::min(std::max(at + t, 0), srcWidth - 1)];
                                taps[h] = Load8(edge);
                            }
                        }
                        m[q] = _mm_maddubs_epi16(_mm_unpacklo_epi64(taps[0], taps[1]), pairCoef[j / 2 + q]);
                    }
                }
                const __m128i sum = _mm_hadd_epi16(_mm_hadd_epi16(m[0], m[1]), _mm_hadd_epi16(m[2], m[3]));
                const __m128i out = Finish(sum, round, count);
                Store8(d + j, _mm_packus_epi16(out, out));
            }
            for (; j < n; ++j)
            {
                int32_t sum = 0;
                for (int32_t t = 0; t < 8; ++t)
                    sum += coef[j][t] * s[std::min(std::max(start[j] + t, 0), srcWidth - 1)];
                d[j] = Clamp255((sum + rounding) >> shift);
            }
        }
    }
}
} // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

void KemVideoInstallSsse3ConvertKernels(KemVideoKernelTable* t)
{
    (void)Portable();
    t->splitUv = SplitUv;
    t->yuyvToI420 = Packed422ToI420<true, &T::yuyvToI420>;
    t->uyvyToI420 = Packed422ToI420<false, &T::uyvyToI420>;
    t->m420ToI420 = M420ToI420;
    t->scaleRows8Tap = ScaleRows8;
    t->scaleColumns8Tap = ScaleColumns<8, &T::scaleColumns8Tap>;
    t->scaleColumns4Tap = ScaleColumns<4, &T::scaleColumns4Tap>;
}
