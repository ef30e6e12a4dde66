// kem: own-translation-unit (its kernels are compiled for other processors' instruction sets)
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
#include "Video/KemVideoSimdPolyphasePlan.h"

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

// Indices 0, 2, ... 14 fill the low half and 1, 3, ... 15 the high half, so one shuffle sorts a
// register of byte pairs into two runs of 8.
inline __m128i EvenOddMask()
{
    return _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
}

// 32 bytes → 16 even bytes and 16 odd bytes.
template <bool A> inline void Split32(const uint8_t* s, __m128i& even, __m128i& odd)
{
    const __m128i m = EvenOddMask();
    const __m128i a = _mm_shuffle_epi8(Load<A>(s), m), b = _mm_shuffle_epi8(Load<A>(s + 16), m);
    // The low halves of a and b hold the even bytes, the high halves the odd ones. Joining equal
    // halves keeps memory order: source bytes 0 to 14 come from a, 16 to 30 from b.
    even = _mm_unpacklo_epi64(a, b);
    odd = _mm_unpackhi_epi64(a, b);
}

// A selects the load and store forms. Pass true only when every pointer and every stride is a
// multiple of 16, since each row start is the base plus y strides. Width counts byte pairs, so a
// row reads 2 * width source bytes.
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
        // Up to 15 pairs remain. They are copied one at a time, so nothing past the row's end is
        // read or written.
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
    // Below 16 pairs the vector loop would not run even once, so the portable kernel takes the
    // whole job.
    if (width < 16)
        return Portable().splitUv(src, srcStride, dstA, dstAStride, dstB, dstBStride, width, height);
    // OR-ing the addresses and strides lets one test cover them all: a low bit set in any of them
    // stays set in the result.
    if (On16(Bits(src) | Bits(dstA) | Bits(dstB) | Bits(srcStride) | Bits(dstAStride) | Bits(dstBStride)))
        SplitRows<true>(src, srcStride, dstA, dstAStride, dstB, dstBStride, width, height);
    else
        SplitRows<false>(src, srcStride, dstA, dstAStride, dstB, dstBStride, width, height);
}


// Converts two rows per turn. pairRows must be even and done a multiple of 32. LumaFirst tells
// whether the even source bytes are luma (true) or chroma (false). The caller finishes the columns
// from done onwards and an odd last row.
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
        // A step of 32 pixels fills whole registers in every plane: 32 luma bytes per row, then 16
        // U and 16 V. With a step of 16, x / 2 would move by 8 and the aligned chroma stores would
        // fault.
        for (int32_t x = 0; x < done; x += 32)
        {
            __m128i l[4], c[4];
            // The conditional picks which array receives the even bytes and which the odd, and is
            // settled at compile time. Indices 0 and 1 belong to the upper row, 2 and 3 to the
            // lower.
            Split32<A>(s0 + 2 * x, LumaFirst ? l[0] : c[0], LumaFirst ? c[0] : l[0]);
            Split32<A>(s0 + 2 * x + 32, LumaFirst ? l[1] : c[1], LumaFirst ? c[1] : l[1]);
            Split32<A>(s1 + 2 * x, LumaFirst ? l[2] : c[2], LumaFirst ? c[2] : l[2]);
            Split32<A>(s1 + 2 * x + 32, LumaFirst ? l[3] : c[3], LumaFirst ? c[3] : l[3]);
            Store<A>(y0 + x, l[0]);
            Store<A>(y0 + x + 16, l[1]);
            Store<A>(y1 + x, l[2]);
            Store<A>(y1 + x + 16, l[3]);
            // Chroma is already halved across in 4:2:2, so only the two rows are averaged, with
            // halves rounded up: 100 and 103 give (100 + 103 + 1) >> 1 = 102. The shuffle then
            // parts U from V, which still alternate.
            const __m128i m0 = _mm_shuffle_epi8(_mm_avg_epu8(c[0], c[2]), uvMask);
            const __m128i m1 = _mm_shuffle_epi8(_mm_avg_epu8(c[1], c[3]), uvMask);
            Store<A>(u + x / 2, _mm_unpacklo_epi64(m0, m1));
            Store<A>(v + x / 2, _mm_unpackhi_epi64(m0, m1));
        }
    }
}

// Slot names the table member for this format, so narrow images and leftover edges run the
// portable conversion of the same format.
template <bool LumaFirst, KemVideoToI420Func KemVideoKernelTable::*Slot>
void Packed422ToI420(uint8_t* dY, int32_t dYs, uint8_t* dU, int32_t dUs, uint8_t* dV, int32_t dVs,
                     const uint8_t* src, int32_t ss, int32_t width, int32_t height)
{
    const KemVideoToI420Func portable = Portable().*Slot;
    // Heights of -1, 0 and 1 hold no row pair. Heights of -2 and below pass this test and are
    // dealt with by the next call.
    if (width < 32 || (height > -2 && height < 2))
        return portable(dY, dYs, dU, dUs, dV, dVs, src, ss, width, height);
    // This has to come before done and pairRows are used: the row arithmetic below walks forward
    // from src and needs a positive height.
    Upright(src, ss, height);
    // Rounds down to whole steps: a width of 100 gives done = 96 and leaves 4 columns for the
    // closing call.
    const int32_t done = width / 32 * 32;
    const int32_t pairRows = height & ~1;
    if (On16(Bits(dY) | Bits(dU) | Bits(dV) | Bits(src) | Bits(dYs) | Bits(dUs) | Bits(dVs) | Bits(ss)))
        Packed422Rows<true, LumaFirst>(dY, dYs, dU, dUs, dV, dVs, src, ss, pairRows, done);
    else
        Packed422Rows<false, LumaFirst>(dY, dYs, dU, dUs, dV, dVs, src, ss, pairRows, done);
    // Finishes what the vector loop left, the columns from done onwards and the last row of an odd
    // height. The final argument matches the source's bytes per pixel, 2 here and 4 for the
    // four-byte formats.
    ToI420Rest(portable, dY, dYs, dU, dUs, dV, dVs, src, ss, width, height, done, 2);
}

void M420ToI420(uint8_t* dY, int32_t dYs, uint8_t* dU, int32_t dUs, uint8_t* dV, int32_t dVs, const uint8_t* src,
                int32_t ss, int32_t width, int32_t height)
{
    const KemVideoToI420Func portable = Portable().m420ToI420;
    // Unlike the packed kernels, this one sends every negative height to the portable kernel, so
    // groups below is at least 1.
    if (width < 32 || height < 2)
        return portable(dY, dYs, dU, dUs, dV, dVs, src, ss, width, height);
    const int32_t done = width / 32 * 32, groups = height / 2;
    // ss / 3 is tested separately because an aligned stride does not make its third aligned: 64 is
    // a multiple of 16, but 64 / 3 is 21.
    if (On16(Bits(dY) | Bits(dU) | Bits(dV) | Bits(src) | Bits(dYs) | Bits(dUs) | Bits(dVs) | Bits(ss) | Bits(ss / 3)))
        M420Rows<true, Split32<true>>(dY, dYs, dU, dUs, dV, dVs, src, ss, groups, done);
    else
        M420Rows<false, Split32<false>>(dY, dYs, dU, dUs, dV, dVs, src, ss, groups, done);
    // The right strip starts at src + done for luma and chroma rows alike, because a U, V pair
    // takes two bytes and covers two columns. done is a multiple of 32, so the cut never falls
    // inside a pair.
    if (done < width)
        portable(dY + done, dYs, dU + done / 2, dUs, dV + done / 2, dVs, src + done, ss, width - done, height);
}

// ---- packed RGB to 4:2:0 ----------------------------------------------------------------------
// Each pixel is shuffled to the bytes [first colour, G, last colour, G] (colours in memory
// order, G twice), and unsigned-by-signed byte multiply-adds form the weighted sums of pixel
// pairs. Luma splits the green weight over the two byte pairs so that neither pair's weights
// exceed 128 (a pair sum stays ≤ 32,640, never saturating); the two pair sums (≤ 220 · 255)
// are added modulo 2^16 and shifted logically, which is exact. The chroma weights are at most
// 112 in magnitude on each side, and the second G gets weight 0.

struct Ssse3Weights
{
    // Each register repeats one group of four signed bytes, laid out like a shuffled pixel, so
    // byte i of the weights multiplies byte i of the pixels.
    __m128i y, u, v;
};

// The byte weights of [first, G, last, G] for one coefficient row.
constexpr int32_t FirstOf(int R, int B, int32_t kr, int32_t kb)
{
    // R and B are byte offsets within the pixel, and the smaller one comes first in memory. With R
    // = 2 and B = 0, blue is first and kb is returned.
    return R < B ? kr : kb;
}
constexpr int32_t LastOf(int R, int B, int32_t kr, int32_t kb)
{
    return R < B ? kb : kr;
}
// Gives the first pair as much green as fits under 128 and leaves the rest to the second. With
// first = 66 and g = 129, 62 goes here and 67 stays for the last colour's pair.
constexpr int32_t GreenSplit(int32_t first, int32_t g)
{
    return g < 128 - first ? g : 128 - first;
}
// The bound of 256 on the total makes the final 16-bit addition exact: 256 * 255 = 65,280 still
// fits an unsigned lane. The limit of 127 per weight comes from the signed byte that stores it.
constexpr bool LumaFits(const Forward& c)
{
    // Either order of R and B: each pair's weights add up to at most 128, each weight ≤ 127.
    return c.yr >= 0 && c.yg >= 0 && c.yb >= 0 && c.yr + c.yg + c.yb <= 256 &&
           c.yg - GreenSplit(c.yr, c.yg) + c.yb <= 128 && c.yg - GreenSplit(c.yb, c.yg) + c.yr <= 128 &&
           GreenSplit(c.yr, c.yg) <= 127 && GreenSplit(c.yb, c.yg) <= 127 && c.yg - GreenSplit(c.yr, c.yg) <= 127 &&
           c.yg - GreenSplit(c.yb, c.yg) <= 127 && c.yr <= 127 && c.yb <= 127;
}
// Changing either coefficient set so that the split no longer fits stops the build, where
// otherwise the sums would saturate and colours shift without any error.
static_assert(LumaFits(kBt601) && LumaFits(kBt709), "luma weights split over two byte pairs without saturation");

// The cast to uint8_t before widening matters for negative weights: -38 becomes 0xDA in its own
// byte, whereas a sign-extended value would set all the bits above it. a lands in the lowest byte,
// the first in memory.
inline __m128i Weights4(int32_t a, int32_t b, int32_t c, int32_t d)
{
    const uint32_t w = uint32_t(uint8_t(int8_t(a))) | (uint32_t(uint8_t(int8_t(b))) << 8) |
                       (uint32_t(uint8_t(int8_t(c))) << 16) | (uint32_t(uint8_t(int8_t(d))) << 24);
    return _mm_set1_epi32(int32_t(w));
}

// R and B must be the same offsets that PixelShuffle gets, otherwise the red and blue weights meet
// the wrong bytes.
template <int R, int B> Ssse3Weights WeightsOf(const Forward& c)
{
    const int32_t firstY = FirstOf(R, B, c.yr, c.yb), lastY = LastOf(R, B, c.yr, c.yb);
    const int32_t g1 = GreenSplit(firstY, c.yg);
    return {Weights4(firstY, g1, lastY, c.yg - g1), Weights4(FirstOf(R, B, c.ur, c.ub), c.ug, LastOf(R, B, c.ur, c.ub), 0),
            Weights4(FirstOf(R, B, c.vr, c.vb), c.vg, LastOf(R, B, c.vr, c.vb), 0)};
}

// The shuffle of four pixels of Bpp bytes (starting at byte 0) to [first, G, last, G].
template <int Bpp, int R, int G, int B> inline __m128i PixelShuffle()
{
    // For <4, 2, 1, 0> this gives F = 0 and L = 2, so the indices run 0, 1, 2, 1, then 4, 5, 6, 5.
    // A fourth byte such as alpha is never selected. With three-byte pixels the highest index is
    // 11, so only the low 12 bytes of the register matter.
    constexpr int F = R < B ? R : B, L = R < B ? B : R;
    return _mm_setr_epi8(F, G, L, G, Bpp + F, Bpp + G, Bpp + L, Bpp + G, 2 * Bpp + F, 2 * Bpp + G, 2 * Bpp + L,
                         2 * Bpp + G, 3 * Bpp + F, 3 * Bpp + G, 3 * Bpp + L, 3 * Bpp + G);
}

// Luma of 16 shuffled pixels (four registers) as 16 bytes.
inline __m128i Luma16(const Ssse3Weights& w, const __m128i p[4])
{
    const __m128i sixteen = _mm_set1_epi16(16);
    // The multiply-add leaves two sums per pixel and the horizontal add joins them into one lane.
    // It must be the wrapping form: a saturating add would cap bright pixels at 32,767.
    const __m128i a = _mm_hadd_epi16(_mm_maddubs_epi16(p[0], w.y), _mm_maddubs_epi16(p[1], w.y));
    const __m128i b = _mm_hadd_epi16(_mm_maddubs_epi16(p[2], w.y), _mm_maddubs_epi16(p[3], w.y));
    // The shift is logical because totals above 32,767 are valid here and an arithmetic shift
    // would make them negative. With weights totalling 220, white gives 220 * 255 = 56,100, then
    // 56,100 >> 8 = 219, and 219 + 16 = 235.
    return _mm_packus_epi16(_mm_add_epi16(_mm_srli_epi16(a, 8), sixteen),
                            _mm_add_epi16(_mm_srli_epi16(b, 8), sixteen));
}

// Signed chroma (>> 8, before the + 128) of 8 shuffled pixels as 16-bit lanes.
inline __m128i Chroma8(__m128i weights, __m128i p0, __m128i p1)
{
    // The arithmetic shift keeps the sign and rounds downwards. A lone colour of 255 with weight
    // 112 gives 28,560 >> 8 = 111, and with weight -112 it gives -112.
    return _mm_srai_epi16(_mm_hadd_epi16(_mm_maddubs_epi16(p0, weights), _mm_maddubs_epi16(p1, weights)), 8);
}

// Stores 8 U and 8 V bytes from signed 16-bit chroma.
inline void StoreChroma8(__m128i u, __m128i v, uint8_t* du, uint8_t* dv)
{
    // Adding 128 moves the signed values into byte range before the unsigned pack. One pack holds
    // U in its low half and V in its high half, which is moved down for the second 8-byte store.
    const __m128i half = _mm_set1_epi16(128);
    const __m128i uv = _mm_packus_epi16(_mm_add_epi16(u, half), _mm_add_epi16(v, half));
    Store8(du, uv);
    Store8(dv, _mm_unpackhi_epi64(uv, uv));
}

// 16 pixels × 2 rows of 4-byte pixels; chroma from the averaged pixel of each 2 × 2 block
// (vertical mean first, then across the pair, as the portable kernel rounds).
template <bool A, int R, int G, int B>
inline void Packed4Step16(const Ssse3Weights& w, const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1,
                          uint8_t* u, uint8_t* v)
{
    const __m128i shuffle = PixelShuffle<4, R, G, B>();
    __m128i a[4], b[4];
    for (int i = 0; i < 4; ++i)
    {
        a[i] = _mm_shuffle_epi8(Load<A>(s0 + 16 * i), shuffle);
        b[i] = _mm_shuffle_epi8(Load<A>(s1 + 16 * i), shuffle);
    }
    // The luma stores are the unaligned form whatever A is, because A speaks only for the source
    // rows.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0), Luma16(w, a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1), Luma16(w, b));
    __m128i mean[2];
    for (int h = 0; h < 2; ++h)
    {
        // Index h covers 8 of the 16 columns. The float casts change no bits; they only give
        // access to a shuffle that picks 32-bit lanes, here whole pixels, from two registers.
        const __m128 m0 = _mm_castsi128_ps(_mm_avg_epu8(a[2 * h], b[2 * h]));
        const __m128 m1 = _mm_castsi128_ps(_mm_avg_epu8(a[2 * h + 1], b[2 * h + 1]));
        // The first shuffle collects pixels 0, 2, 4, 6 and the second 1, 3, 5, 7, so the average
        // joins neighbours. Each average rounds up, so the order shows: rows (1, 1) and (2, 0)
        // give 2 with the vertical mean first, but 1 with the horizontal first.
        mean[h] = _mm_avg_epu8(_mm_castps_si128(_mm_shuffle_ps(m0, m1, _MM_SHUFFLE(2, 0, 2, 0))),
                               _mm_castps_si128(_mm_shuffle_ps(m0, m1, _MM_SHUFFLE(3, 1, 3, 1))));
    }
    StoreChroma8(Chroma8(w.u, mean[0], mean[1]), Chroma8(w.v, mean[0], mean[1]), u, v);
}

// C is bound at compile time, as are the byte offsets, so each installed format gets its own
// instance of this function.
template <int R, int G, int B, const Forward& C, KemVideoToI420Func KemVideoKernelTable::*Slot>
void Packed4ToI420(uint8_t* dY, int32_t dYs, uint8_t* dU, int32_t dUs, uint8_t* dV, int32_t dVs,
                   const uint8_t* src, int32_t ss, int32_t width, int32_t height)
{
    const KemVideoToI420Func portable = Portable().*Slot;
    if (width < 16 || height == 0 || (height > -2 && height < 2))
        return portable(dY, dYs, dU, dUs, dV, dVs, src, ss, width, height);
    Upright(src, ss, height);
    const Ssse3Weights w = WeightsOf<R, B>(C);
    const int32_t done = width / 16 * 16;
    // Only the source counts, as the destinations are written with unaligned stores. 16 pixels
    // take 64 bytes, so an aligned row start stays aligned across the row.
    const bool aligned = On16(Bits(src) | Bits(ss));
    // The condition row + 1 < height stops before the last row of an odd height, which has no
    // partner to average with.
    for (int32_t row = 0; row + 1 < height; row += 2)
    {
        const uint8_t* s0 = src + intptr_t(row) * ss;
        uint8_t* y0 = dY + intptr_t(row) * dYs;
        uint8_t* u = dU + intptr_t(row / 2) * dUs;
        uint8_t* v = dV + intptr_t(row / 2) * dVs;
        for (int32_t x = 0; x < done; x += 16)
        {
            if (aligned)
                Packed4Step16<true, R, G, B>(w, s0 + 4 * x, s0 + ss + 4 * x, y0 + x, y0 + dYs + x, u + x / 2, v + x / 2);
            else
                Packed4Step16<false, R, G, B>(w, s0 + 4 * x, s0 + ss + 4 * x, y0 + x, y0 + dYs + x, u + x / 2,
                                              v + x / 2);
        }
    }
    ToI420Rest(portable, dY, dYs, dU, dUs, dV, dVs, src, ss, width, height, done, 4);
}

// 16 pixels of 3 bytes (48 bytes, nothing read beyond them) shuffled to four registers.
template <int R, int G, int B> inline void Gather16x3(const uint8_t* s, __m128i p[4])
{
    const __m128i shuffle = PixelShuffle<3, R, G, B>();
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
    // Four pixels take 12 bytes, so the groups start at bytes 0, 12, 24 and 36. The two alignr
    // steps build the groups that straddle registers. The last group is shifted down by 4, and the
    // zeros that enter at the top are not selected by the shuffle.
    p[0] = _mm_shuffle_epi8(r0, shuffle);
    p[1] = _mm_shuffle_epi8(_mm_alignr_epi8(r1, r0, 12), shuffle);
    p[2] = _mm_shuffle_epi8(_mm_alignr_epi8(r2, r1, 8), shuffle);
    p[3] = _mm_shuffle_epi8(_mm_srli_si128(r2, 4), shuffle);
}

// 16 pixels × 2 rows of 3-byte pixels: chroma is the rounded mean of the four per-pixel values.
template <int R, int G, int B>
inline void Packed3Step16(const Ssse3Weights& w, const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1,
                          uint8_t* u, uint8_t* v)
{
    __m128i a[4], b[4];
    Gather16x3<R, G, B>(s0, a);
    Gather16x3<R, G, B>(s1, b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0), Luma16(w, a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1), Luma16(w, b));
    // Here the weights are applied to every pixel before averaging, unlike the four-byte path, so
    // the rounding differs. Rows are added first, then neighbours: values 3, 4, 4 and 4 add up to
    // 15, and (15 + 2) >> 2 = 4. Four values of at most 112 in magnitude stay far inside 16 bits.
    const auto mean = [&](__m128i weights)
    {
        const __m128i left = _mm_add_epi16(Chroma8(weights, a[0], a[1]), Chroma8(weights, b[0], b[1]));
        const __m128i right = _mm_add_epi16(Chroma8(weights, a[2], a[3]), Chroma8(weights, b[2], b[3]));
        return _mm_srai_epi16(_mm_add_epi16(_mm_hadd_epi16(left, right), _mm_set1_epi16(2)), 2);
    };
    StoreChroma8(mean(w.u), mean(w.v), u, v);
}

template <int R, int G, int B, KemVideoToI420Func KemVideoKernelTable::*Slot>
void Packed3ToI420(uint8_t* dY, int32_t dYs, uint8_t* dU, int32_t dUs, uint8_t* dV, int32_t dVs,
                   const uint8_t* src, int32_t ss, int32_t width, int32_t height)
{
    const KemVideoToI420Func portable = Portable().*Slot;
    // The minimum of 4 rows guarantees at least one vector row pair: the smallest odd height that
    // passes is 5, which leaves 2 rows after the last three are set aside.
    if (width < 16 || height == 0 || (height > -4 && height < 4))
        return portable(dY, dYs, dU, dUs, dV, dVs, src, ss, width, height);
    Upright(src, ss, height);
    const Ssse3Weights w = WeightsOf<R, B>(kBt601);
    const int32_t done = width / 16 * 16;
    // The corner block of an odd width and height takes values from the block above, so the
    // last three rows go through the portable kernel together.
    const int32_t vectorRows = (height & 1) ? height - 3 : height;
    for (int32_t row = 0; row + 1 < vectorRows; row += 2)
    {
        const uint8_t* s0 = src + intptr_t(row) * ss;
        uint8_t* y0 = dY + intptr_t(row) * dYs;
        uint8_t* u = dU + intptr_t(row / 2) * dUs;
        uint8_t* v = dV + intptr_t(row / 2) * dVs;
        for (int32_t x = 0; x < done; x += 16)
            Packed3Step16<R, G, B>(w, s0 + 3 * x, s0 + ss + 3 * x, y0 + x, y0 + dYs + x, u + x / 2, v + x / 2);
    }
    // The right strip stops at vectorRows because the call for the last three rows covers the full
    // width. done is even, so done / 2 is the matching chroma column.
    if (done < width)
        portable(dY + done, dYs, dU + done / 2, dUs, dV + done / 2, dVs, src + intptr_t(done) * 3, ss,
                 width - done, vectorRows);
    if (height & 1)
        portable(dY + intptr_t(vectorRows) * dYs, dYs, dU + intptr_t(vectorRows / 2) * dUs, dUs,
                 dV + intptr_t(vectorRows / 2) * dVs, dVs, src + intptr_t(vectorRows) * ss, ss, width, 3);
}

// ---- polyphase scaling ----------------------------------------------------------------------

// True when the 16-bit pair sums and totals of the vector passes are exact for this bank:
// every row's coefficient magnitudes add up to at most 128, so |Σ c·s| ≤ 32,640, and the
// rounding term keeps the total inside the signed 16-bit range.
template <int Taps> bool BankFits(const int8_t* coefficients, int32_t phases, int32_t rounding, int32_t shift)
{
    // A rounding term of 127 is the largest that fits: 128 * 255 + 127 = 32,767, the top of a
    // signed lane. The shift range keeps the scalar tails' 32-bit shift defined, and a positive
    // phase count is needed for the k % phaseCount of the column pass.
    if (phases <= 0 || shift < 0 || shift > 31 || rounding < -127 || rounding > 127)
        return false;
    for (int32_t p = 0; p < phases; ++p)
    {
        int32_t sum = 0;
        for (int32_t t = 0; t < Taps; ++t)
            sum += std::abs(int32_t(coefficients[p * Taps + t]));
        // The bound is on magnitudes, not on the plain sum, so every partial sum also stays in
        // range, whatever order the passes add the taps in.
        if (sum > 128)
            return false;
    }
    return true;
}

// Gives the scalar tails the same limits that the unsigned pack applies in the vector loops.
inline uint8_t Clamp255(int32_t v)
{
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// c[0] takes the low byte, which meets the first of two interleaved samples, and c[1] the high
// byte. Going through uint8_t stops the sign bits of a negative c[0] from overwriting c[1].
inline __m128i CoefficientPair(const int8_t* c)
{
    return _mm_set1_epi16(int16_t(uint16_t(uint8_t(c[0])) | uint16_t(uint16_t(uint8_t(c[1])) << 8)));
}

// The rounding term goes in before the arithmetic shift, matching (sum + rounding) >> shift in the
// scalar tails.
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
    // A total that fits 16 bits shifts to 0 or -1 for every count from 15 upwards, so the cap
    // gives the same result as the scalar tail's larger shifts.
    const __m128i count = _mm_cvtsi32_si128(std::min(shift, 15));
    // acc holds k * srcHeight, built up by addition. 64 bits keep it from overflowing with tall
    // images.
    int64_t acc = 0;
    for (int32_t k = 0; k < dstHeight; ++k, acc += srcHeight)
    {
        // The centre is k * srcHeight / dstHeight rounded up. From 720 rows to 480, output row 1
        // gives (720 + 479) / 480 = 2.
        const int32_t centre = int32_t((acc + dstHeight - 1) / dstHeight);
        // Phases repeat every phaseCount output rows, so the bank must list its rows in output
        // order.
        const int8_t* c = coefficients + (k % phaseCount) * Taps;
        const uint8_t* rowsAt[Taps];
        // The taps start Taps / 2 rows above the centre, and rows outside the image repeat the
        // first or last one. With 8 taps and centre 2 the rows are -2 to 5, and the first two
        // become row 0.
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
                // Interleaving puts a sample of row 2p beside the one below it from row 2p + 1, so
                // each 16-bit lane gets both products. The pack that follows takes lo before hi,
                // which restores the column order.
                lo = _mm_add_epi16(lo, _mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), pair[p]));
                hi = _mm_add_epi16(hi, _mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), pair[p]));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x),
                             _mm_packus_epi16(Finish(lo, round, count), Finish(hi, round, count)));
        }
        // Takes one more group of 8 if the width allows. A width of 30 runs as 16 + 8 + 6, the
        // last 6 through the scalar loop.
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
// used for every row; taps beyond the row's ends repeat its first or last sample. Groups of 8
// outputs whose taps lie in 16 bytes (enlargements, mild reductions) gather their tap pairs
// with byte shuffles from one load; others load each output's 8 taps.
void ScaleRows8(const uint8_t* src, int32_t srcStride, int32_t srcWidth, int32_t rows, uint8_t* dst,
                int32_t dstStride, int32_t dstWidth, const int8_t* coefficients, int32_t phaseCount,
                int32_t rounding, int32_t shift)
{
    if (srcWidth < 8 || dstWidth < 64 || !BankFits<8>(coefficients, phaseCount, rounding, shift))
        return Portable().scaleRows8Tap(src, srcStride, srcWidth, rows, dst, dstStride, dstWidth, coefficients,
                                        phaseCount, rounding, shift);
    constexpr int32_t kRun = RowTapPlan::kRun;
    RowTapPlan plan;
    __m128i pairCoef[kRun / 2]; // the coefficient rows of outputs 2q and 2q + 1
    bool inside[kRun / 8];      // every tap of the 8 outputs lies inside the row
    const __m128i round = _mm_set1_epi16(int16_t(rounding));
    const __m128i count = _mm_cvtsi32_si128(std::min(shift, 15));
    // One cursor serves the whole width and is handed to each Fill in turn, so the runs have to be
    // processed from left to right.
    RowTapCursor cursor(srcWidth, dstWidth, phaseCount);
    const int32_t* start = plan.start;
    for (int32_t k0 = 0; k0 < dstWidth; k0 += kRun)
    {
        const int32_t n = std::min(kRun, dstWidth - k0);
        plan.Fill(cursor, n, coefficients, srcWidth);
        const int8_t* const* coef = plan.coef;
        // Only complete pairs are packed. An odd last output reads its coefficients straight from
        // coef in the scalar loop.
        for (int32_t j = 0; j + 2 <= n; j += 2)
            pairCoef[j / 2] = _mm_unpacklo_epi64(Load8(reinterpret_cast<const uint8_t*>(coef[j])),
                                                 Load8(reinterpret_cast<const uint8_t*>(coef[j + 1])));
        // Testing the first start and the last end is enough only because the starts do not
        // decrease within a group.
        for (int32_t j = 0; j + 8 <= n; j += 8)
            inside[j / 8] = start[j] >= 0 && start[j + 7] + 8 <= srcWidth;
        for (int32_t r = 0; r < rows; ++r)
        {
            const uint8_t* s = src + intptr_t(r) * srcStride;
            uint8_t* d = dst + intptr_t(r) * dstStride + k0;
            int32_t j = 0;
            for (; j + 8 <= n; j += 8)
            {
                const int32_t g = j / 8;
                if (plan.shuffled[g])
                {
                    // One load holds every sample the 8 outputs need. Mask p brings tap pair p of
                    // each output into its own lane, so four multiply-adds give 8 finished sums
                    // with no horizontal adds. The masks and weights are read with aligned loads,
                    // so the plan must keep them on 16-byte boundaries.
                    const __m128i taps = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + plan.groupBase[g]));
                    __m128i sum = _mm_setzero_si128();
                    for (int p = 0; p < 4; ++p)
                        sum = _mm_add_epi16(
                            sum, _mm_maddubs_epi16(
                                     _mm_shuffle_epi8(taps, _mm_load_si128(reinterpret_cast<const __m128i*>(plan.mask[p][g]))),
                                     _mm_load_si128(reinterpret_cast<const __m128i*>(plan.weight[p][g]))));
                    const __m128i out = Finish(sum, round, count);
                    Store8(d + j, _mm_packus_epi16(out, out));
                    continue;
                }
                __m128i m[4];
                if (inside[g])
                {
                    // Each m[q] holds four pair sums for output 2q, then four for output 2q + 1.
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
                            // Tested again for each output, so in a group at the edge only the
                            // outputs that overhang pay for the copy.
                            if (at >= 0 && at + 8 <= srcWidth)
                                taps[h] = Load8(s + at);
                            else
                            {
                                alignas(16) uint8_t edge[8];
                                // Builds the 8 samples with the index clamped: at = -3 reads
                                // samples 0, 0, 0, 0, 1, 2, 3, 4.
                                for (int t = 0; t < 8; ++t)
                                    edge[t] = s[std::min(std::max(at + t, 0), srcWidth - 1)];
                                taps[h] = Load8(edge);
                            }
                        }
                        m[q] = _mm_maddubs_epi16(_mm_unpacklo_epi64(taps[0], taps[1]), pairCoef[j / 2 + q]);
                    }
                }
                // Two rounds of horizontal adds reduce four pair sums per output to one and leave
                // the outputs in order 0 to 7. The bound checked by BankFits keeps the
                // intermediate sums exact too.
                const __m128i sum = _mm_hadd_epi16(_mm_hadd_epi16(m[0], m[1]), _mm_hadd_epi16(m[2], m[3]));
                const __m128i out = Finish(sum, round, count);
                Store8(d + j, _mm_packus_epi16(out, out));
            }
            // Handles the fewer than 8 outputs left in a run, with the same clamping, rounding and
            // limits as the vector groups.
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

// Gives other translation units a way to call the horizontal pass, which has internal linkage. The
// processor must support SSSE3, as nothing is checked here.
void KemVideoSsse3ScaleRows8(const uint8_t* src, int32_t srcStride, int32_t srcWidth, int32_t rows, uint8_t* dst,
                             int32_t dstStride, int32_t dstWidth, const int8_t* coefficients, int32_t phaseCount,
                             int32_t rounding, int32_t shift)
{
    ScaleRows8(src, srcStride, srcWidth, rows, dst, dstStride, dstWidth, coefficients, phaseCount, rounding, shift);
}

// Replaces only the slots listed and leaves the rest of the table as it was. Each Slot argument
// must name the member being assigned, or a kernel would fall back to the portable conversion of a
// different format.
void KemVideoInstallSsse3ConvertKernels(KemVideoKernelTable* t)
{
    (void)Portable();
    t->splitUv = SplitUv;
    t->yuyvToI420 = Packed422ToI420<true, &T::yuyvToI420>;
    t->uyvyToI420 = Packed422ToI420<false, &T::uyvyToI420>;
    t->m420ToI420 = M420ToI420;
    // The numbers are the byte offsets of R, G and B in memory. With 3, 2, 1 byte 0 is skipped,
    // and with 0, 1, 2 byte 3 is.
    t->abgrToI420 = Packed4ToI420<3, 2, 1, kBt601, &T::abgrToI420>;
    t->argbToI420 = Packed4ToI420<1, 2, 3, kBt601, &T::argbToI420>;
    // Same byte layout as the bgraToI420 entry; only the coefficient set differs.
    t->bgraToI420Bt709 = Packed4ToI420<2, 1, 0, kBt709, &T::bgraToI420Bt709>;
    t->bgraToI420 = Packed4ToI420<2, 1, 0, kBt601, &T::bgraToI420>;
    t->rgbaToI420 = Packed4ToI420<0, 1, 2, kBt601, &T::rgbaToI420>;
    t->rgb24ToI420 = Packed3ToI420<0, 1, 2, &T::rgb24ToI420>;
    t->bgr24ToI420 = Packed3ToI420<2, 1, 0, &T::bgr24ToI420>;
    t->scaleRows8Tap = ScaleRows8;
    t->scaleColumns8Tap = ScaleColumns<8, &T::scaleColumns8Tap>;
    t->scaleColumns4Tap = ScaleColumns<4, &T::scaleColumns4Tap>;
}
