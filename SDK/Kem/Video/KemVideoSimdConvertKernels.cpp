// kem: own-translation-unit (its kernels are compiled for other processors' instruction sets)
// SSE2 plane operations and colour conversions. Each kernel gives the bytes of the portable
// kernel of its slot: the vector loops cover whole steps of a row, and the columns and rows
// left over (odd edges included) go through the portable kernel on the remaining strip, whose
// rules are local to each 2 × 2 block. Dithered calls add the portable kernels' noise (same
// table, starts, indexes and scaling), so they too give the portable bytes.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "Video/KemVideoColorKernels.h"
#include "Video/KemVideoPortableKernels.h"
#include "Video/KemVideoSimdConvertCommon.h"
#include "Video/KemVideoSimdKernels.h"

using namespace KemVideoSimd;

// Builds once a private table of the portable kernels, then supplies vector kernels that an
// installer writes into the caller's table. A kernel first tests size (and angle or dither level
// where it takes them), and hands pictures too small for one vector step to its slot in the
// private table. As that table is separate from the one being filled, a fallback can't loop back
// into the vector kernel. Conversions that accept a negative height turn the source upright after
// the fallback test, run whole steps, then finish the remaining columns and rows. Colour layouts,
// matrices and fallback slots are template arguments, so one body serves many slots.
const KemVideoKernelTable& KemVideoSimd::Portable()
{
    // A function-local static is initialised on the first call and by one thread only, so kernels
    // may call this from several threads. Later calls just return the reference.
    static const KemVideoKernelTable table = []
    {
        // Value initialisation makes a slot that neither loader fills null rather than
        // indeterminate. The two loaders must both run, as kernels here fall back to plane slots
        // and colour slots alike.
        KemVideoKernelTable t{};
        KemVideoLoadPortablePlaneKernels(&t);
        KemVideoLoadPortableColorKernels(&t);
        return t;
    }();
    return table;
}

namespace
{
// ---- plane copy, row averaging, de-interleaving -------------------------------------------

template <bool A>
void CopyRows(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
              int32_t height)
{
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* s = src + intptr_t(y) * srcStride;
        uint8_t* d = dst + intptr_t(y) * dstStride;
        int32_t x = 0;
        // Eight registers are loaded before the first is stored. With width 300 the loop covers
        // bytes 0 to 255 and the memmove below takes the last 44.
        for (; x + 128 <= width; x += 128)
        {
            __m128i v[8];
            for (int k = 0; k < 8; ++k)
                v[k] = Load<A>(s + x + 16 * k);
            for (int k = 0; k < 8; ++k)
                Store<A>(d + x + 16 * k, v[k]);
        }
        // The test skips the call when the width is a multiple of 128. memmove rather than memcpy
        // keeps the tail defined even if the two rows overlap.
        if (x < width)
            std::memmove(d + x, s + x, size_t(width - x));
    }
}

// Chooses between three routes: nothing for an empty or negative width, the portable kernel when
// not even one 128-byte step fits, and otherwise the aligned or unaligned row loop.
void CopyPlane(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
               int32_t height)
{
    if (width <= 0)
        return;
    if (width < 128)
        return Portable().copyPlane(src, srcStride, dst, dstStride, width, height);
    // OR-ing addresses and strides lets one test cover them all, since a low bit set in one of
    // them survives. The strides belong in it because row y starts at base + y × stride: an
    // aligned first row says nothing about the second.
    if (On16(Bits(src) | Bits(dst) | Bits(srcStride) | Bits(dstStride)))
        CopyRows<true>(src, srcStride, dst, dstStride, width, height);
    else
        CopyRows<false>(src, srcStride, dst, dstStride, width, height);
}

// Output row y is the mean of source rows 2y and 2y + 1, so height counts output rows and the
// source must hold twice as many.
template <bool A>
void AverageRows(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                 int32_t height)
{
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* a = src + intptr_t(2 * y) * srcStride;
        const uint8_t* b = a + srcStride;
        uint8_t* d = dst + intptr_t(y) * dstStride;
        int32_t x = 0;
        // _mm_avg_epu8 computes (a + b + 1) >> 1 without losing the ninth bit, which is the
        // formula of the scalar tail: 10 and 11 give 11 in both. A change of rounding in one would
        // show as a seam at the last multiple of 16.
        for (; x + 16 <= width; x += 16)
            Store<A>(d + x, _mm_avg_epu8(Load<A>(a + x), Load<A>(b + x)));
        for (; x < width; ++x)
            d[x] = uint8_t((a[x] + b[x] + 1) >> 1);
    }
}

// The aligned variant moves 16 bytes at a time from the row start, so alignment of the base and
// stride carries over to each load and store in the row.
void AverageRowPairs(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                     int32_t height)
{
    if (width < 16)
        return Portable().averageRowPairs(src, srcStride, dst, dstStride, width, height);
    if (On16(Bits(src) | Bits(dst) | Bits(srcStride) | Bits(dstStride)))
        AverageRows<true>(src, srcStride, dst, dstStride, width, height);
    else
        AverageRows<false>(src, srcStride, dst, dstStride, width, height);
}

// 16 byte pairs → 16 even bytes and 16 odd bytes.
template <bool A> inline void Split32(const uint8_t* s, __m128i& even, __m128i& odd)
{
    const __m128i lo = _mm_set1_epi16(0x00FF);
    const __m128i a = Load<A>(s), b = Load<A>(s + 16);
    // Masking leaves 0 to 255 in each 16-bit lane, and so does the shift below, so the saturating
    // pack never alters a value. Without the mask the odd byte would push the lane out of range
    // and the result would saturate.
    even = _mm_packus_epi16(_mm_and_si128(a, lo), _mm_and_si128(b, lo));
    odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
}

// Width counts pairs, not bytes: a source row holds 2 × width bytes, and each output row width
// bytes. With width 20 the vector loop takes pairs 0 to 15 and the scalar loop pairs 16 to 19.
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

// A step advances the source by 32 bytes and both outputs by 16, so one alignment test up front
// holds for the whole plane. All three planes and strides take part because the aligned variant
// uses aligned access for each of them.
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

// ---- rotation -------------------------------------------------------------------------------

inline __m128i Reverse16(__m128i v)
{
    // Reverses in three stages, as SSE2 has no general byte shuffle: the four 32-bit lanes, then
    // the two words in each lane, then the two bytes in each word. Bytes 12 13 14 15 arrive first,
    // become 14 15 12 13, and end as 15 14 13 12.
    v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
    v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// Transposes 8 rows of 8 bytes; out[k] holds columns 2k (low half) and 2k + 1 (high half).
inline void Transpose8x8(const __m128i r[8], __m128i out[4])
{
    // Three rounds of interleaving bytes, words and double words bring the eight bytes of a column
    // together. Just the low 8 bytes of each input row are used, so callers may leave anything in
    // the upper halves.
    const __m128i t0 = _mm_unpacklo_epi8(r[0], r[1]), t1 = _mm_unpacklo_epi8(r[2], r[3]);
    const __m128i t2 = _mm_unpacklo_epi8(r[4], r[5]), t3 = _mm_unpacklo_epi8(r[6], r[7]);
    const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
    // u0 and u2 hold columns 0 to 3 of the upper and lower four rows, u1 and u3 columns 4 to 7.
    // Joining matching double words therefore completes two columns per register.
    out[0] = _mm_unpacklo_epi32(u0, u2);
    out[1] = _mm_unpackhi_epi32(u0, u2);
    out[2] = _mm_unpacklo_epi32(u1, u3);
    out[3] = _mm_unpackhi_epi32(u1, u3);
}

// Writes the 8 × 8 tile whose source rows are rows[0..7] (already in the destination's column
// order) to destination rows firstRow + step·c for source column c, at column dstCol.
inline void StoreTransposed(const __m128i rows[8], uint8_t* dst, int32_t dstStride, intptr_t firstRow,
                            intptr_t step, int32_t dstCol)
{
    __m128i t[4];
    Transpose8x8(rows, t);
    for (int k = 0; k < 4; ++k)
    {
        // Each register supplies two destination rows, the second from its upper half. The row
        // number is computed as intptr_t, so a step of −1 walks up the plane and a negative stride
        // works as well.
        Store8(dst + (firstRow + step * (2 * k)) * dstStride + dstCol, t[k]);
        Store8(dst + (firstRow + step * (2 * k + 1)) * dstStride + dstCol, _mm_srli_si128(t[k], 8));
    }
}

// Gives the address where source sample (x, y) lands; width and height are those of the source.
// For a 4 × 3 source, sample (0, 0) goes to row 0, column 2 at 90°, to row 2, column 3 at 180°,
// and to row 3, column 0 at 270°. The default branch treats any other value as 270, so angles have
// to be filtered before this point.
inline uint8_t* RotatedAt(uint8_t* dst, int32_t dstStride, int32_t width, int32_t height, int32_t x, int32_t y,
                          int32_t angle)
{
    switch (angle)
    {
    case 90:
        return dst + intptr_t(x) * dstStride + (height - 1 - y);
    case 180:
        return dst + intptr_t(height - 1 - y) * dstStride + (width - 1 - x);
    default: // 270
        return dst + intptr_t(width - 1 - x) * dstStride + y;
    }
}

// Samples of rows [y0, y1) and columns [x0, x1) moved one by one (pairs split when Pairs).
template <bool Pairs>
void RotateRest(const uint8_t* src, int32_t srcStride, uint8_t* dstA, int32_t dstAStride, uint8_t* dstB,
                int32_t dstBStride, int32_t width, int32_t height, int32_t angle, int32_t x0, int32_t x1,
                int32_t y0, int32_t y1)
{
    for (int32_t y = y0; y < y1; ++y)
    {
        const uint8_t* s = src + intptr_t(y) * srcStride;
        for (int32_t x = x0; x < x1; ++x)
        {
            // With Pairs false the second plane is never touched, so its pointer may be null, as
            // RotatePlane passes it. The index doubles with Pairs because x then counts pairs.
            if (Pairs)
            {
                *RotatedAt(dstA, dstAStride, width, height, x, y, angle) = s[2 * x];
                *RotatedAt(dstB, dstBStride, width, height, x, y, angle) = s[2 * x + 1];
            }
            else
                *RotatedAt(dstA, dstAStride, width, height, x, y, angle) = s[x];
        }
    }
}

// 90°: source row j becomes destination column height − 1 − j; 270°: column j, rows reversed.
template <bool Pairs>
void RotateQuarter(const uint8_t* src, int32_t srcStride, uint8_t* dstA, int32_t dstAStride, uint8_t* dstB,
                   int32_t dstBStride, int32_t width, int32_t height, int32_t angle)
{
    // Rounds both sizes down to whole 8 × 8 tiles. A 21 × 10 source gets tiles over columns 0 to
    // 15 and rows 0 to 7, and the two calls at the end move the rest.
    const int32_t tilesX = width / 8 * 8, tilesY = height / 8 * 8;
    const __m128i lo = _mm_set1_epi16(0x00FF);
    for (int32_t j = 0; j < tilesY; j += 8)
        for (int32_t i = 0; i < tilesX; i += 8)
        {
            __m128i a[8], b[8];
            for (int k = 0; k < 8; ++k)
            {
                // 90° reads the tile's rows bottom first so each transposed row runs left to right.
                const int32_t row = angle == 90 ? j + 7 - k : j + k;
                const uint8_t* s = src + intptr_t(row) * srcStride;
                if (Pairs)
                {
                    // Reads 16 bytes, which are the tile's 8 pairs. It stays inside the row
                    // because i + 8 never exceeds tilesX.
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i));
                    // The second pack operand is filler: it fills the upper 8 bytes, which the
                    // transposition ignores. The first byte of each pair goes to a, the second to
                    // b.
                    a[k] = _mm_packus_epi16(_mm_and_si128(v, lo), lo);
                    b[k] = _mm_packus_epi16(_mm_srli_epi16(v, 8), lo);
                }
                else
                    a[k] = Load8(s + i);
            }
            if (angle == 90)
            {
                // Source rows j to j + 7 land in destination columns height − 8 − j to height − 1
                // − j. With height 16 and j = 0, row 7 is read first and lands in column 8, and
                // row 0 lands in column 15. Source column i becomes destination row i, hence the
                // step of +1.
                StoreTransposed(a, dstA, dstAStride, i, 1, height - 8 - j);
                if (Pairs)
                    StoreTransposed(b, dstB, dstBStride, i, 1, height - 8 - j);
            }
            else
            {
                // At 270° source column c lands in destination row width − 1 − c, so the tile
                // starts at its lowest row and is written upwards, while source row j keeps its
                // number as the destination column.
                StoreTransposed(a, dstA, dstAStride, width - 1 - i, -1, j);
                if (Pairs)
                    StoreTransposed(b, dstB, dstBStride, width - 1 - i, -1, j);
            }
        }
    // The two leftover strips don't overlap: first the columns right of the tiles for the tiled
    // rows, then the full width of the rows below them. Together with the tiles they cover each
    // sample once.
    RotateRest<Pairs>(src, srcStride, dstA, dstAStride, dstB, dstBStride, width, height, angle, tilesX, width, 0,
                      tilesY);
    RotateRest<Pairs>(src, srcStride, dstA, dstAStride, dstB, dstBStride, width, height, angle, 0, width, tilesY,
                      height);
}

// Width and height describe the source; after a quarter turn the destination is height samples
// wide and width rows high. Source and destination must be separate planes for a real rotation,
// since output rows are written while later source rows are still to be read.
void RotatePlane(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                 int32_t height, int32_t angle)
{
    if (angle != 90 && angle != 180 && angle != 270)
    {
        // Any other angle copies, as the portable kernel does, unless the planes are one.
        if (src != dst)
            CopyPlane(src, srcStride, dst, dstStride, width, height);
        return;
    }
    // A half turn reverses the row order through the destination address and the order within a
    // row through Reverse16.
    if (angle == 180)
    {
        if (width < 16)
            return Portable().rotatePlane(src, srcStride, dst, dstStride, width, height, angle);
        for (int32_t y = 0; y < height; ++y)
        {
            const uint8_t* s = src + intptr_t(y) * srcStride;
            uint8_t* d = dst + intptr_t(height - 1 - y) * dstStride;
            int32_t x = 0;
            // Steps fill the destination row from its right end. With width 20, source bytes 0 to
            // 15 go to 4 to 19, and the scalar loop puts bytes 16 to 19 at 3 down to 0.
            for (; x + 16 <= width; x += 16)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + width - 16 - x),
                                 Reverse16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x))));
            for (; x < width; ++x)
                d[width - 1 - x] = s[x];
        }
        return;
    }
    // Below 8 in either direction there isn't one whole tile, so the tile loop would do nothing.
    if (width < 8 || height < 8)
        return Portable().rotatePlane(src, srcStride, dst, dstStride, width, height, angle);
    // The null second plane is allowed because the Pairs = false variant never writes it.
    RotateQuarter<false>(src, srcStride, dst, dstStride, nullptr, 0, width, height, angle);
}

// Separates interleaved pairs and rotates them in one pass, so no intermediate plane is needed.
// Width and height count pairs, as in SplitUv, which handles the angles that are no rotation.
void SplitUvRotate(const uint8_t* src, int32_t srcStride, uint8_t* dstA, int32_t dstAStride, uint8_t* dstB,
                   int32_t dstBStride, int32_t width, int32_t height, int32_t angle)
{
    if (angle != 90 && angle != 180 && angle != 270)
        return SplitUv(src, srcStride, dstA, dstAStride, dstB, dstBStride, width, height);
    if (angle == 180)
    {
        if (width < 16)
            return Portable().splitUvRotate(src, srcStride, dstA, dstAStride, dstB, dstBStride, width, height,
                                            angle);
        // Both outputs use the same mirrored row number but their own strides. Unaligned stores
        // are needed because width − 16 − i is a multiple of 16 only when width is.
        for (int32_t y = 0; y < height; ++y)
        {
            const uint8_t* s = src + intptr_t(y) * srcStride;
            uint8_t* a = dstA + intptr_t(height - 1 - y) * dstAStride;
            uint8_t* b = dstB + intptr_t(height - 1 - y) * dstBStride;
            int32_t i = 0;
            for (; i + 16 <= width; i += 16)
            {
                __m128i e, o;
                Split32<false>(s + 2 * i, e, o);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(a + width - 16 - i), Reverse16(e));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(b + width - 16 - i), Reverse16(o));
            }
            for (; i < width; ++i)
            {
                a[width - 1 - i] = s[2 * i];
                b[width - 1 - i] = s[2 * i + 1];
            }
        }
        return;
    }
    if (width < 8 || height < 8)
        return Portable().splitUvRotate(src, srcStride, dstA, dstAStride, dstB, dstBStride, width, height, angle);
    RotateQuarter<true>(src, srcStride, dstA, dstAStride, dstB, dstBStride, width, height, angle);
}

// ---- packed RGB to 4:2:0 --------------------------------------------------------------------

// Weighted sums of the three colour bytes of each 32-bit pixel as 32-bit lanes: the even
// bytes (0 and 2) and the odd bytes (1 and 3) of each pixel meet their coefficients in one
// 16-bit multiply-add each; the byte that is no colour (alpha, or the next pixel's first
// byte of a 3-byte layout) has weight 0. Products and sums are exact.
template <int R, int G, int B> inline __m128i Dot4(__m128i p, int16_t kr, int16_t kg, int16_t kb)
{
    // R, G and B are byte positions inside the pixel, so the coefficients are sorted by position
    // here. The position none of them names keeps weight 0, which is what cancels alpha.
    int16_t k[4] = {0, 0, 0, 0};
    k[R] = kr;
    k[G] = kg;
    k[B] = kb;
    // The casts through uint16_t stop a negative coefficient from sign-extending over its
    // neighbour: −1 would otherwise set the upper 16 bits and wipe out k[2].
    const __m128i even = _mm_set1_epi32(int32_t(uint32_t(uint16_t(k[0])) | (uint32_t(uint16_t(k[2])) << 16)));
    const __m128i odd = _mm_set1_epi32(int32_t(uint32_t(uint16_t(k[1])) | (uint32_t(uint16_t(k[3])) << 16)));
    const __m128i m = _mm_set1_epi16(0x00FF);
    // After the mask, the two words of a pixel are bytes 0 and 2; after the shift they are bytes 1
    // and 3. Each multiply-add yields b0·k0 + b2·k2 or b1·k1 + b3·k3 as a 32-bit sum, so a pixel's
    // weighted sum needs one more addition.
    return _mm_add_epi32(_mm_madd_epi16(_mm_and_si128(p, m), even), _mm_madd_epi16(_mm_srli_epi16(p, 8), odd));
}

// Luma of 8 pixels (two registers of four) as 8 bytes in the low half.
template <int R, int G, int B> inline __m128i Luma8(const Forward& c, __m128i a, __m128i b)
{
    // The logical shift is right for luma sums that aren't negative, so the luma coefficients must
    // not let a sum drop below zero. The chroma callers shift arithmetically for that reason.
    const __m128i ya = _mm_srli_epi32(Dot4<R, G, B>(a, c.yr, c.yg, c.yb), 8);
    const __m128i yb = _mm_srli_epi32(Dot4<R, G, B>(b, c.yr, c.yg, c.yb), 8);
    const __m128i y = _mm_add_epi16(_mm_packs_epi32(ya, yb), _mm_set1_epi16(16));
    return _mm_packus_epi16(y, y);
}

// Stores 4 U bytes and 4 V bytes from 32-bit lanes of signed chroma (before the +128).
inline void StoreChroma4(__m128i u, __m128i v, uint8_t* du, uint8_t* dv)
{
    // Chroma is still signed here. The offset is added in 16 bits before the unsigned pack, so
    // values below −128 end at 0 and values above 127 at 255 instead of wrapping.
    const __m128i uv16 = _mm_add_epi16(_mm_packs_epi32(u, v), _mm_set1_epi16(128));
    const __m128i uv = _mm_packus_epi16(uv16, uv16); // U in bytes 0..3, V in bytes 4..7
    const int32_t uw = _mm_cvtsi128_si32(uv), vw = _mm_cvtsi128_si32(_mm_srli_si128(uv, 4));
    // memcpy writes exactly four bytes and needs no alignment. A full-register store would run
    // over chroma beyond this step.
    std::memcpy(du, &uw, 4);
    std::memcpy(dv, &vw, 4);
}

// 8 pixels × 2 rows of 4-byte pixels (a0 a1 of the upper row, b0 b1 of the lower): 8 luma per
// row, 4 chroma of the averaged R, G, B (vertical mean first, then across the pair).
template <int R, int G, int B>
inline void Packed4Step(const Forward& c, __m128i a0, __m128i a1, __m128i b0, __m128i b1, uint8_t* y0,
                        uint8_t* y1, uint8_t* u, uint8_t* v)
{
    Store8(y0, Luma8<R, G, B>(c, a0, a1));
    Store8(y1, Luma8<R, G, B>(c, b0, b1));
    // The two rounded means must keep their order, as each rounds up. Bytes 0 and 0 above 1 and 0
    // give 1 and 0 vertically, then 1 across, whereas a single mean (1 + 2) >> 2 would give 0.
    const __m128 m0 = _mm_castsi128_ps(_mm_avg_epu8(a0, b0)), m1 = _mm_castsi128_ps(_mm_avg_epu8(a1, b1));
    // The float shuffle is used just to pick 32-bit lanes from two registers; no float arithmetic
    // takes place. Pixels 0, 2, 4 and 6 go to even and 1, 3, 5 and 7 to odd, so averaging them
    // joins horizontal neighbours.
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(m0, m1, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(m0, m1, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i mean = _mm_avg_epu8(even, odd);
    // The arithmetic shift rounds towards minus infinity: −300 becomes −2. A logical shift would
    // turn negative chroma into a large positive number.
    StoreChroma4(_mm_srai_epi32(Dot4<R, G, B>(mean, c.ur, c.ug, c.ub), 8),
                 _mm_srai_epi32(Dot4<R, G, B>(mean, c.vr, c.vg, c.vb), 8), u, v);
}


// C selects the colour matrix at compile time, and Slot names the table member this instance is
// installed in, which is how it finds the portable kernel with the same pixel layout.
template <int R, int G, int B, const Forward& C, KemVideoToI420Func KemVideoKernelTable::*Slot>
void Packed4ToI420(uint8_t* dY, int32_t dYs, uint8_t* dU, int32_t dUs, uint8_t* dV, int32_t dVs,
                   const uint8_t* src, int32_t ss, int32_t width, int32_t height)
{
    const KemVideoToI420Func portable = Portable().*Slot;
    // Heights of −1, 0 and 1 have no row pair. This test must come before Upright so that the
    // portable kernel still sees the caller's own src, stride and signed height.
    if (width < 8 || height == 0 || (height > -2 && height < 2))
        return portable(dY, dYs, dU, dUs, dV, dVs, src, ss, width, height);
    // Heights of −2 and below get this far. The loops below need a positive height, with src and
    // ss adjusted to match.
    Upright(src, ss, height);
    const int32_t done = width / 8 * 8;
    // Tested after Upright because the tested values are the ones the loops will use. Just the
    // source counts: the outputs are written 8 or 4 bytes at a time with no aligned stores. Each
    // step moves 32 source bytes, so the answer holds along the row.
    const bool aligned = On16(Bits(src) | Bits(ss));
    for (int32_t row = 0; row + 1 < height; row += 2)
    {
        const uint8_t* s0 = src + intptr_t(row) * ss;
        const uint8_t* s1 = s0 + ss;
        uint8_t* y0 = dY + intptr_t(row) * dYs;
        uint8_t* u = dU + intptr_t(row / 2) * dUs;
        uint8_t* v = dV + intptr_t(row / 2) * dVs;
        for (int32_t x = 0; x < done; x += 8)
        {
            const uint8_t* p0 = s0 + 4 * x;
            const uint8_t* p1 = s1 + 4 * x;
            if (aligned)
                Packed4Step<R, G, B>(C, Load<true>(p0), Load<true>(p0 + 16), Load<true>(p1), Load<true>(p1 + 16),
                                     y0 + x, y0 + dYs + x, u + x / 2, v + x / 2);
            else
                Packed4Step<R, G, B>(C, Load<false>(p0), Load<false>(p0 + 16), Load<false>(p1),
                                     Load<false>(p1 + 16), y0 + x, y0 + dYs + x, u + x / 2, v + x / 2);
        }
    }
    // Finishes the columns from done on and an odd last row. The final argument is the source's
    // bytes per pixel, 4 here and 2 in the 4:2:2 kernels; a wrong value would start the leftover
    // strip at the wrong pixel.
    ToI420Rest(portable, dY, dYs, dU, dUs, dV, dVs, src, ss, width, height, done, 4);
}

// Four 3-byte pixels from p as 32-bit lanes (the fourth byte of each lane is the next
// pixel's first byte, which has weight 0). Each pixel comes in with a 4-byte load; the last
// one is loaded from a byte earlier and shifted down, so nothing past p + 12 is read.
inline __m128i Gather3(const uint8_t* p)
{
    const __m128i p0 = _mm_loadu_si32(p), p1 = _mm_loadu_si32(p + 3), p2 = _mm_loadu_si32(p + 6);
    // The shift drops byte 8, so the lane holds bytes 9, 10, 11 and a zero.
    const __m128i p3 = _mm_srli_epi32(_mm_loadu_si32(p + 8), 8);
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(p0, p1), _mm_unpacklo_epi32(p2, p3));
}

// 8 pixels × 2 rows of 3-byte pixels: chroma is the rounded mean of the four per-pixel values.
template <int R, int G, int B> inline void Packed3Step(const uint8_t* p0, const uint8_t* p1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v)
{
    // The 3-byte kernels have no matrix parameter and use this one for both byte orders.
    const Forward& c = kBt601;
    const __m128i a0 = Gather3(p0), a1 = Gather3(p0 + 12), b0 = Gather3(p1), b1 = Gather3(p1 + 12);
    Store8(y0, Luma8<R, G, B>(c, a0, a1));
    Store8(y1, Luma8<R, G, B>(c, b0, b1));
    // Per-pixel chroma, summed down the two rows and across each pair, then (sum + 2) >> 2.
    const auto mean = [&](int16_t kr, int16_t kg, int16_t kb)
    {
        // Each pixel's product is shifted down before the addition. Two sums of 200 give 0 + 0
        // this way but 400 >> 8 = 1 if added first, so moving the shift would change the output.
        const __m128i s0 = _mm_add_epi32(_mm_srai_epi32(Dot4<R, G, B>(a0, kr, kg, kb), 8),
                                         _mm_srai_epi32(Dot4<R, G, B>(b0, kr, kg, kb), 8));
        const __m128i s1 = _mm_add_epi32(_mm_srai_epi32(Dot4<R, G, B>(a1, kr, kg, kb), 8),
                                         _mm_srai_epi32(Dot4<R, G, B>(b1, kr, kg, kb), 8));
        const __m128 f0 = _mm_castsi128_ps(s0), f1 = _mm_castsi128_ps(s1);
        // s0 and s1 hold column sums for pixels 0 to 3 and 4 to 7. The shuffles put the left and
        // right columns of each 2 × 2 block in matching lanes, and the addition completes the
        // four-pixel sums.
        const __m128i sum = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(f0, f1, _MM_SHUFFLE(2, 0, 2, 0))),
                                          _mm_castps_si128(_mm_shuffle_ps(f0, f1, _MM_SHUFFLE(3, 1, 3, 1))));
        // Adds 2 to round to nearest, with halves going up for negative sums as well: −6 gives (−6
        // + 2) >> 2 = −1.
        return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(2)), 2);
    };
    StoreChroma4(mean(c.ur, c.ug, c.ub), mean(c.vr, c.vg, c.vb), u, v);
}

template <int R, int G, int B, KemVideoToI420Func KemVideoKernelTable::*Slot>
void Packed3ToI420(uint8_t* dY, int32_t dYs, uint8_t* dU, int32_t dUs, uint8_t* dV, int32_t dVs,
                   const uint8_t* src, int32_t ss, int32_t width, int32_t height)
{
    const KemVideoToI420Func portable = Portable().*Slot;
    // The limit is 4 rather than 2 because an odd height hands its last three rows to the portable
    // kernel: height 3 would leave no vector rows, while 5 leaves 2.
    if (width < 8 || height == 0 || (height > -4 && height < 4))
        return portable(dY, dYs, dU, dUs, dV, dVs, src, ss, width, height);
    Upright(src, ss, height);
    const int32_t done = width / 8 * 8;
    // The corner block of an odd width and height takes values from the block above, so the
    // last three rows go through the portable kernel together.
    const int32_t vectorRows = (height & 1) ? height - 3 : height;
    for (int32_t row = 0; row + 1 < vectorRows; row += 2)
    {
        const uint8_t* s0 = src + intptr_t(row) * ss;
        uint8_t* y0 = dY + intptr_t(row) * dYs;
        for (int32_t x = 0; x < done; x += 8)
            Packed3Step<R, G, B>(s0 + 3 * x, s0 + ss + 3 * x, y0 + x, y0 + dYs + x, dU + intptr_t(row / 2) * dUs + x / 2,
                                 dV + intptr_t(row / 2) * dVs + x / 2);
    }
    // Done is a multiple of 8, so done / 2 is an exact chroma offset. The height passed is
    // vectorRows, not height, which keeps this strip apart from the bottom one.
    if (done < width)
        portable(dY + done, dYs, dU + done / 2, dUs, dV + done / 2, dVs, src + intptr_t(done) * 3, ss,
                 width - done, vectorRows);
    // Takes the full width, the columns right of done included, so the corner block and the block
    // above it are handled in the same call.
    if (height & 1)
        portable(dY + intptr_t(vectorRows) * dYs, dYs, dU + intptr_t(vectorRows / 2) * dUs, dUs,
                 dV + intptr_t(vectorRows / 2) * dVs, dVs, src + intptr_t(vectorRows) * ss, ss, width, 3);
}

// ---- 4:2:0 to packed RGB ----------------------------------------------------------------------

struct Inverse
{
    // With t = (149·Y) >> 7, the channels are R = t + ((rv·V) >> 7) − rc, G = t + gc − ((gv·V +
    // gu·U) >> 6) and B = t + ((bu·U) >> 6) − bc. The constants rc, gc and bc fold in both the
    // chroma midpoint and the luma offset.
    int16_t rv, rc, gv, gu, gc, bu, bc;
};
// Products are formed in unsigned 16-bit lanes, so 255 times rv or bu, and 255 × (gv + gu), must
// stay below 65536; here 255 × 204 is 52020. At U = V = 128 the three offsets are all −19, so Y =
// 16 gives t = 18 and a clamped 0.
constexpr Inverse kInv601 = {204, 223, 52, 25, 135, 129, 277};
// Neutral chroma gives −19, −18 and −19 for R, G and B here. The largest product is 255 × 229 =
// 58395, which passes 32767, so the shifts applied to it must be logical.
constexpr Inverse kInv709 = {229, 248, 34, 14, 78, 135, 289};

// Bytes at positions A, R, G, B of each 4-byte pixel from 16 values of each channel.
template <int A, int R, int G, int B>
inline void StorePixels16(uint8_t* d, __m128i r, __m128i g, __m128i b)
{
    // A, R, G and B have to be four different positions from 0 to 3, or one register would stay
    // unset. Alpha is 255 throughout.
    __m128i ch[4];
    ch[A] = _mm_set1_epi8(-1);
    ch[R] = r;
    ch[G] = g;
    ch[B] = b;
    // Byte interleaving joins channels 0 with 1 and 2 with 3, then word interleaving joins those
    // halves into whole pixels. The four stores write 64 bytes in pixel order.
    const __m128i lo01 = _mm_unpacklo_epi8(ch[0], ch[1]), hi01 = _mm_unpackhi_epi8(ch[0], ch[1]);
    const __m128i lo23 = _mm_unpacklo_epi8(ch[2], ch[3]), hi23 = _mm_unpackhi_epi8(ch[2], ch[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi16(lo01, lo23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_unpackhi_epi16(lo01, lo23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), _mm_unpacklo_epi16(hi01, hi23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 48), _mm_unpackhi_epi16(hi01, hi23));
}

// Scalar counterpart of the saturating packs, used for the samples after the last vector step.
inline uint8_t Clamp255(int32_t v)
{
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The dither of one call: the portable kernels' noise table, starts and scaling (luma
// + ((n + (1 << s) / 2) >> s), chroma + ((n' + (1 << s)) >> (s + 1)), s = 3 − level), read 8
// consecutive entries at a time (the table repeats its first 16 entries after its end).
struct VectorDither
{
    const int16_t* noise;
    // Start positions in the noise table: 0 for luma, 1 for U and 2 for V. They are drawn once in
    // the constructor and must serve the whole picture.
    uint32_t start[3];
    // Must stay declared ahead of the registers below, because members are initialised in
    // declaration order and those are computed from it. Levels 1, 2 and 3 give 2, 1 and 0, and
    // higher levels count as 3.
    int32_t s;
    // The two counts sit in the low part of a register, as _mm_sra_epi16 expects, because the
    // shift isn't known at compile time. The two addends round that shift.
    __m128i lumaCount, chromaCount, lumaAdd, chromaAdd;
    VectorDither(int32_t level, bool roundChromaStarts)
        : noise(KemVideoDitherNoise()), s(3 - std::min(level, 3)), lumaCount(_mm_cvtsi32_si128(s)),
          chromaCount(_mm_cvtsi32_si128(s + 1)), lumaAdd(_mm_set1_epi16(int16_t((1 << s) / 2))),
          chromaAdd(_mm_set1_epi16(int16_t(1 << s)))
    {
        // Both dithered kernels draw through here but differ in the flag: the packed RGB one
        // passes false and the 4:2:2 one true, to match their portable counterparts.
        KemVideoDitherDrawStarts(roundChromaStarts, start);
    }
    // The remainder is taken for the first entry only. The 8-entry loads rely on the repeated
    // entries past the table's end when the index falls near it.
    const int16_t* At(uint32_t index) const { return noise + index % KemVideoDitherNoiseSize; }
    // Noise may push a sample below 0 or above 255, so it is limited while still in signed 16-bit
    // lanes. The colour arithmetic that follows depends on this range to keep its products in 16
    // bits.
    static __m128i Clamp(__m128i v)
    {
        return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255));
    }
    // 8 samples in 16-bit lanes with the noise from index on.
    __m128i Luma(__m128i v, uint32_t index) const
    {
        // At level 1, where s is 2, a noise value of 6 adds (6 + 2) >> 2 = 2; at level 3 it adds
        // the full 6.
        const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(At(index)));
        return Clamp(_mm_add_epi16(v, _mm_sra_epi16(_mm_add_epi16(n, lumaAdd), lumaCount)));
    }
    __m128i Chroma(__m128i v, uint32_t index) const
    {
        // One more shift than luma halves the strength: a noise value of 6 adds (6 + 1) >> 1 = 3
        // at level 3 and (6 + 4) >> 3 = 1 at level 1.
        const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(At(index)));
        return Clamp(_mm_add_epi16(v, _mm_sra_epi16(_mm_add_epi16(n, chromaAdd), chromaCount)));
    }
    // One-sample forms of the two functions above. Offsets, shifts and clamping must stay the
    // same, or the columns after the last vector step would be dithered differently.
    uint8_t Luma1(uint8_t y, uint32_t index) const { return Clamp255(y + ((*At(index) + (1 << s) / 2) >> s)); }
    uint8_t Chroma1(uint8_t c, uint32_t index) const { return Clamp255(c + ((*At(index) + (1 << s)) >> (s + 1))); }
};

// 4:2:0 to packed RGB with dither, 16 pixels × 2 rows per step; the blocks after the last
// step with the same noise indexes one at a time.
template <int A, int R, int G, int B, const Inverse& K>
void I420ToPacked4Dithered(const uint8_t* sY, int32_t sYs, const uint8_t* sU, int32_t sUs, const uint8_t* sV,
                           int32_t sVs, uint8_t* dst, int32_t ds, int32_t width, int32_t height, int32_t ditherLevel)
{
    const VectorDither d(ditherLevel, false);
    // Luma rows lie this far apart in the noise: the width rounded up to a multiple of 8, so 20
    // becomes 24. Unsigned arithmetic lets the index wrap without undefined behaviour.
    const uint32_t w8 = (uint32_t(width) + 7) & ~7u;
    const int32_t blocksAcross = width / 2, done = width / 16 * 16;
    const __m128i zero = _mm_setzero_si128();
    for (int32_t row = 0; row < height / 2; ++row)
    {
        const uint8_t* u = sU + intptr_t(row) * sUs;
        const uint8_t* v = sV + intptr_t(row) * sVs;
        // Chroma noise is numbered by block in reading order with no gap between rows: at width
        // 20, row 1 starts at block 10. The 4:2:2 kernel pads its chroma rows instead, so the two
        // can't share this line.
        const uint32_t firstBlock = uint32_t(row * blocksAcross);
        for (int32_t x = 0; x < done; x += 16)
        {
            const __m128i U = d.Chroma(_mm_unpacklo_epi8(Load8(u + x / 2), zero), d.start[1] + firstBlock + x / 2);
            const __m128i V = d.Chroma(_mm_unpacklo_epi8(Load8(v + x / 2), zero), d.start[2] + firstBlock + x / 2);
            // The low 16 bits of the product are the full unsigned result, since both tables keep
            // it below 65536. Hence the logical shift; an arithmetic one would read large products
            // as negative.
            const __m128i rOff = _mm_sub_epi16(_mm_srli_epi16(_mm_mullo_epi16(V, _mm_set1_epi16(K.rv)), 7),
                                               _mm_set1_epi16(K.rc));
            const __m128i gOff = _mm_sub_epi16(
                _mm_set1_epi16(K.gc), _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(V, _mm_set1_epi16(K.gv)),
                                                                   _mm_mullo_epi16(U, _mm_set1_epi16(K.gu))),
                                                     6));
            const __m128i bOff = _mm_sub_epi16(_mm_srli_epi16(_mm_mullo_epi16(U, _mm_set1_epi16(K.bu)), 6),
                                               _mm_set1_epi16(K.bc));
            // Duplicates each chroma offset for the two pixels that share it. The low half serves
            // pixels 0 to 7 and the high half pixels 8 to 15.
            const __m128i rLo = _mm_unpacklo_epi16(rOff, rOff), rHi = _mm_unpackhi_epi16(rOff, rOff);
            const __m128i gLo = _mm_unpacklo_epi16(gOff, gOff), gHi = _mm_unpackhi_epi16(gOff, gOff);
            const __m128i bLo = _mm_unpacklo_epi16(bOff, bOff), bHi = _mm_unpackhi_epi16(bOff, bOff);
            // Both rows of a block use the same dithered chroma, so offsets are computed once
            // outside this loop; just luma and its noise index change with the row.
            for (int dy = 0; dy < 2; ++dy)
            {
                const int32_t y = 2 * row + dy;
                const uint32_t index = d.start[0] + uint32_t(y) * w8 + uint32_t(x);
                const __m128i Y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sY + intptr_t(y) * sYs + x));
                // Scaled luma may exceed 255: Y = 235 gives 273. It stays in 16 bits until the
                // chroma offset is added, because limiting it earlier would darken bright pixels.
                const __m128i k149 = _mm_set1_epi16(149);
                const __m128i tLo =
                    _mm_srli_epi16(_mm_mullo_epi16(d.Luma(_mm_unpacklo_epi8(Y, zero), index), k149), 7);
                const __m128i tHi =
                    _mm_srli_epi16(_mm_mullo_epi16(d.Luma(_mm_unpackhi_epi8(Y, zero), index + 8), k149), 7);
                // The unsigned saturating pack is the final clamp to 0 to 255, and it needs the
                // sums as signed 16-bit values.
                StorePixels16<A, R, G, B>(dst + intptr_t(y) * ds + 4 * x,
                                          _mm_packus_epi16(_mm_add_epi16(tLo, rLo), _mm_add_epi16(tHi, rHi)),
                                          _mm_packus_epi16(_mm_add_epi16(tLo, gLo), _mm_add_epi16(tHi, gHi)),
                                          _mm_packus_epi16(_mm_add_epi16(tLo, bLo), _mm_add_epi16(tHi, bHi)));
            }
        }
        // The remaining blocks are done here rather than by the portable kernel, whose parameters
        // carry neither noise starts nor block numbers, so it couldn't continue this picture's
        // noise.
        for (int32_t col = done / 2; col < blocksAcross; ++col)
        {
            const uint32_t block = firstBlock + uint32_t(col);
            const int32_t U = d.Chroma1(u[col], d.start[1] + block);
            const int32_t V = d.Chroma1(v[col], d.start[2] + block);
            const int32_t rOff = ((K.rv * V) >> 7) - K.rc;
            const int32_t gOff = K.gc - ((K.gv * V + K.gu * U) >> 6);
            // U isn't negative after clamping, so dividing by 64 equals the vector path's shift by
            // 6.
            const int32_t bOff = (K.bu * U) / 64 - K.bc;
            for (int32_t dy = 0; dy < 2; ++dy)
                for (int32_t dx = 0; dx < 2; ++dx)
                {
                    const int32_t x = 2 * col + dx, y = 2 * row + dy;
                    const int32_t t = (149 * d.Luma1(sY[intptr_t(y) * sYs + x], d.start[0] + uint32_t(y) * w8 + x)) >> 7;
                    uint8_t* p = dst + intptr_t(y) * ds + 4 * x;
                    p[A] = 255;
                    p[R] = Clamp255(t + rOff);
                    p[G] = Clamp255(t + gOff);
                    p[B] = Clamp255(t + bOff);
                }
        }
    }
}

// The positions, the matrix and the fallback slot all come from the template arguments. Source and
// destination rows are accessed unaligned, so no alignment choice is needed.
template <int A, int R, int G, int B, const Inverse& K, KemVideoFromI420Func KemVideoKernelTable::*Slot>
void I420ToPacked4(const uint8_t* sY, int32_t sYs, const uint8_t* sU, int32_t sUs, const uint8_t* sV, int32_t sVs,
                   uint8_t* dst, int32_t ds, int32_t width, int32_t height, int32_t ditherLevel)
{
    const KemVideoFromI420Func portable = Portable().*Slot;
    // A height below 2 includes zero and negative values, so the portable kernel decides what
    // those mean and the loops below see positive heights.
    if (width < 16 || height < 2)
        return portable(sY, sYs, sU, sUs, sV, sVs, dst, ds, width, height, ditherLevel);
    // The dithered version handles all its columns itself, so nothing may follow it here. A level
    // of zero or less continues with the plain loop.
    if (ditherLevel > 0)
        return I420ToPacked4Dithered<A, R, G, B, K>(sY, sYs, sU, sUs, sV, sVs, dst, ds, width, height, ditherLevel);
    const int32_t done = width / 16 * 16;
    const __m128i zero = _mm_setzero_si128();
    // Works on whole row pairs, so this loop doesn't write an odd last row.
    for (int32_t row = 0; row < height / 2; ++row)
    {
        const uint8_t* u = sU + intptr_t(row) * sUs;
        const uint8_t* v = sV + intptr_t(row) * sVs;
        for (int32_t x = 0; x < done; x += 16)
        {
            // From here on this is the dithered step without noise. The formulas must stay equal
            // to those there, scalar tail included, if a level should change the noise alone and
            // not the colours.
            const __m128i U = _mm_unpacklo_epi8(Load8(u + x / 2), zero);
            const __m128i V = _mm_unpacklo_epi8(Load8(v + x / 2), zero);
            const __m128i rOff = _mm_sub_epi16(_mm_srli_epi16(_mm_mullo_epi16(V, _mm_set1_epi16(K.rv)), 7),
                                               _mm_set1_epi16(K.rc));
            const __m128i gOff = _mm_sub_epi16(
                _mm_set1_epi16(K.gc), _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(V, _mm_set1_epi16(K.gv)),
                                                                   _mm_mullo_epi16(U, _mm_set1_epi16(K.gu))),
                                                     6));
            const __m128i bOff = _mm_sub_epi16(_mm_srli_epi16(_mm_mullo_epi16(U, _mm_set1_epi16(K.bu)), 6),
                                               _mm_set1_epi16(K.bc));
            const __m128i rLo = _mm_unpacklo_epi16(rOff, rOff), rHi = _mm_unpackhi_epi16(rOff, rOff);
            const __m128i gLo = _mm_unpacklo_epi16(gOff, gOff), gHi = _mm_unpackhi_epi16(gOff, gOff);
            const __m128i bLo = _mm_unpacklo_epi16(bOff, bOff), bHi = _mm_unpackhi_epi16(bOff, bOff);
            for (int dy = 0; dy < 2; ++dy)
            {
                const int32_t y = 2 * row + dy;
                const __m128i Y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sY + intptr_t(y) * sYs + x));
                const __m128i k149 = _mm_set1_epi16(149);
                const __m128i tLo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(Y, zero), k149), 7);
                const __m128i tHi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(Y, zero), k149), 7);
                StorePixels16<A, R, G, B>(dst + intptr_t(y) * ds + 4 * x,
                                          _mm_packus_epi16(_mm_add_epi16(tLo, rLo), _mm_add_epi16(tHi, rHi)),
                                          _mm_packus_epi16(_mm_add_epi16(tLo, gLo), _mm_add_epi16(tHi, gHi)),
                                          _mm_packus_epi16(_mm_add_epi16(tLo, bLo), _mm_add_epi16(tHi, bHi)));
            }
        }
    }
    // A single leftover column holds no 2 × 2 block, so at least two are needed for the call. The
    // 0 repeats that no dither applies on this path.
    if (width - done >= 2)
        portable(sY + done, sYs, sU + done / 2, sUs, sV + done / 2, sVs, dst + 4 * intptr_t(done), ds, width - done,
                 height, 0);
}

// ---- packed 4:2:2 and 4:2:0 -------------------------------------------------------------------

// 16 pixels of a 4:2:2 row: 16 luma bytes and 16 interleaved chroma bytes (C0 C1 C0 C1 …).
template <bool A, bool LumaFirst> inline void Split422(const uint8_t* s, __m128i& luma, __m128i& chroma)
{
    const __m128i lo = _mm_set1_epi16(0x00FF);
    const __m128i a = Load<A>(s), b = Load<A>(s + 16);
    const __m128i evens = _mm_packus_epi16(_mm_and_si128(a, lo), _mm_and_si128(b, lo));
    const __m128i odds = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    // Luma sits in the even bytes of a YUYV row and in the odd bytes of a UYVY row; the two halves
    // just trade roles, and chroma keeps its U, V order.
    luma = LumaFirst ? evens : odds;
    chroma = LumaFirst ? odds : evens;
}

template <bool A, bool LumaFirst>
void Packed422Rows(uint8_t* dY, int32_t dYs, uint8_t* dU, int32_t dUs, uint8_t* dV, int32_t dVs,
                   const uint8_t* src, int32_t ss, int32_t pairRows, int32_t done)
{
    // PairRows must be even, since each pass reads two rows and writes two luma rows and one
    // chroma row.
    for (int32_t row = 0; row < pairRows; row += 2)
    {
        const uint8_t* s0 = src + intptr_t(row) * ss;
        const uint8_t* s1 = s0 + ss;
        uint8_t* y0 = dY + intptr_t(row) * dYs;
        uint8_t* y1 = y0 + dYs;
        uint8_t* u = dU + intptr_t(row / 2) * dUs;
        uint8_t* v = dV + intptr_t(row / 2) * dVs;
        // A step of 32 pixels yields 16 U and 16 V bytes. That fills whole registers at offsets x
        // / 2 that are multiples of 16, which the aligned chroma stores require.
        for (int32_t x = 0; x < done; x += 32)
        {
            __m128i l0, c0, l1, c1, l2, c2, l3, c3;
            Split422<A, LumaFirst>(s0 + 2 * x, l0, c0);
            Split422<A, LumaFirst>(s0 + 2 * x + 32, l1, c1);
            Split422<A, LumaFirst>(s1 + 2 * x, l2, c2);
            Split422<A, LumaFirst>(s1 + 2 * x + 32, l3, c3);
            Store<A>(y0 + x, l0);
            Store<A>(y0 + x + 16, l1);
            Store<A>(y1 + x, l2);
            Store<A>(y1 + x + 16, l3);
            // Chroma is averaged down the two rows alone, rounding up: 4:2:2 input already has
            // half the horizontal resolution.
            const __m128i m0 = _mm_avg_epu8(c0, c2), m1 = _mm_avg_epu8(c1, c3);
            const __m128i lo = _mm_set1_epi16(0x00FF);
            // The averaged bytes still alternate U and V, so a second even and odd split separates
            // them.
            Store<A>(u + x / 2, _mm_packus_epi16(_mm_and_si128(m0, lo), _mm_and_si128(m1, lo)));
            Store<A>(v + x / 2, _mm_packus_epi16(_mm_srli_epi16(m0, 8), _mm_srli_epi16(m1, 8)));
        }
    }
}

template <bool LumaFirst, KemVideoToI420Func KemVideoKernelTable::*Slot>
void Packed422ToI420(uint8_t* dY, int32_t dYs, uint8_t* dU, int32_t dUs, uint8_t* dV, int32_t dVs,
                     const uint8_t* src, int32_t ss, int32_t width, int32_t height)
{
    const KemVideoToI420Func portable = Portable().*Slot;
    // Height 0 falls inside this range too, so it goes to the portable kernel along with 1 and −1.
    if (width < 32 || (height > -2 && height < 2))
        return portable(dY, dYs, dU, dUs, dV, dVs, src, ss, width, height);
    Upright(src, ss, height);
    const int32_t done = width / 32 * 32;
    const int32_t pairRows = height & ~1;
    // All outputs take part, unlike in the RGB kernels, because the rows are stored through
    // aligned full registers. Src and ss are tested in the form Upright leaves them.
    if (On16(Bits(dY) | Bits(dU) | Bits(dV) | Bits(src) | Bits(dYs) | Bits(dUs) | Bits(dVs) | Bits(ss)))
        Packed422Rows<true, LumaFirst>(dY, dYs, dU, dUs, dV, dVs, src, ss, pairRows, done);
    else
        Packed422Rows<false, LumaFirst>(dY, dYs, dU, dUs, dV, dVs, src, ss, pairRows, done);
    ToI420Rest(portable, dY, dYs, dU, dUs, dV, dVs, src, ss, width, height, done, 2);
}

// 90° and 270°: strips of 16 source rows are converted upright into a small tile on the
// stack, 128 pixels at a time, and the tile's three planes are turned into place with the
// vector plane rotation. The rows below the last whole strip go through the portable kernel
// on the sub-picture (its destination shifted so every sample lands where it would for the
// whole picture); the repeated last row of an odd height at 90° is written here.
template <bool LumaFirst, KemVideoToI420Func KemVideoKernelTable::*Plain>
void Packed422QuarterTurn(KemVideoToI420RotateFunc portable, uint8_t* dY, int32_t dYs, uint8_t* dU, int32_t dUs,
                          uint8_t* dV, int32_t dVs, const uint8_t* src, int32_t ss, int32_t width, int32_t height,
                          int32_t angle)
{
    constexpr int32_t kRows = 16, kCols = 128;
    // Room for 16 rows of 128 luma bytes, and 8 rows of 64 bytes for each chroma plane. The
    // 16-byte alignment matters to the converter's alignment test, which includes the tile.
    alignas(16) uint8_t ty[kRows * kCols], tu[kRows / 2 * kCols / 2], tv[kRows / 2 * kCols / 2];
    // An odd width loses its last column, as chroma comes in pairs, while an odd height rounds the
    // chroma height up. Width 21 gives 10 pairs and lw 20; height 37 gives ch 19.
    const int32_t pairs = width / 2, lw = 2 * pairs, ch = (height + 1) / 2;
    const int32_t strips = height / kRows * kRows;
    for (int32_t r0 = 0; r0 < strips; r0 += kRows)
        for (int32_t i = 0; i < lw; i += kCols)
        {
            // The last tile may be narrower. Lw and kCols are even, so n is too and n / 2 is
            // exact.
            const int32_t n = std::min(kCols, lw - i);
            // Passes a positive row count with the stride Upright left, so the source isn't turned
            // over a second time. A tile narrower than 32 goes to the portable kernel inside this
            // call.
            Packed422ToI420<LumaFirst, Plain>(ty, kCols, tu, kCols / 2, tv, kCols / 2, src + intptr_t(r0) * ss + 2 * i,
                                              ss, n, kRows);
            if (angle == 90)
            {
                // Upper strips land at the right. With height 40, rows 0 to 15 fill columns 24 to
                // 39, rows 16 to 31 columns 8 to 23, and the last 8 rows are left for columns 0 to
                // 7.
                RotatePlane(ty, kCols, dY + intptr_t(i) * dYs + (height - kRows - r0), dYs, n, kRows, 90);
                RotatePlane(tu, kCols / 2, dU + intptr_t(i / 2) * dUs + (ch - kRows / 2 - r0 / 2), dUs, n / 2,
                            kRows / 2, 90);
                RotatePlane(tv, kCols / 2, dV + intptr_t(i / 2) * dVs + (ch - kRows / 2 - r0 / 2), dVs, n / 2,
                            kRows / 2, 90);
            }
            else
            {
                // Left columns land at the bottom. With lw 200, the tile at i = 0 fills rows 72 to
                // 199, and the 72-pixel tile at i = 128 fills rows 0 to 71.
                RotatePlane(ty, kCols, dY + intptr_t(lw - i - n) * dYs + r0, dYs, n, kRows, 270);
                RotatePlane(tu, kCols / 2, dU + intptr_t(pairs - i / 2 - n / 2) * dUs + r0 / 2, dUs, n / 2,
                            kRows / 2, 270);
                RotatePlane(tv, kCols / 2, dV + intptr_t(pairs - i / 2 - n / 2) * dVs + r0 / 2, dVs, n / 2,
                            kRows / 2, 270);
            }
        }
    const uint8_t* rest = src + intptr_t(strips) * ss;
    if (angle == 270)
    {
        // At 270° a source row keeps its number as the destination column, so the rest simply
        // starts at column strips. An odd last row is included in this call.
        if (strips < height)
            portable(dY + strips, dYs, dU + strips / 2, dUs, dV + strips / 2, dVs, rest, ss, width, height - strips,
                     270);
        return;
    }
    // Just the even part goes to the portable kernel here. Its column offsets depend on the height
    // it is given, so the odd row is kept apart.
    const int32_t t = (height - strips) & ~1;
    if (t > 0)
    {
        // For height 37: strips is 32, t is 4, and ch is 19, so both offsets come to 1. Column 0
        // stays free for the odd last row.
        const int32_t offY = height - strips - t, offC = ch - strips / 2 - t / 2;
        portable(dY + offY, dYs, dU + offC, dUs, dV + offC, dVs, rest, ss, width, t, 90);
    }
    if (height & 1)
    {
        const uint8_t* s = src + intptr_t(height - 1) * ss;
        // Byte positions within a 4-byte pair: Y0 U Y1 V when luma comes first, otherwise U Y0 V
        // Y1.
        const int y0i = LumaFirst ? 0 : 1, y1i = LumaFirst ? 2 : 3, ui = LumaFirst ? 1 : 0, vi = LumaFirst ? 3 : 2;
        for (int32_t p = 0; p < pairs; ++p)
        {
            const uint8_t* a = s + 4 * p;
            uint8_t* r = dY + intptr_t(2 * p) * dYs;
            // The last row is written twice, at column 0 and at column height, so the luma buffer
            // has to hold that extra column. Chroma needs no averaging, because the mean of a
            // value with itself is that value.
            r[0] = r[height] = a[y0i];
            r[dYs] = r[dYs + height] = a[y1i];
            dU[intptr_t(p) * dUs] = a[ui];
            dV[intptr_t(p) * dVs] = a[vi];
        }
    }
}

// 180°: source pair rows read forwards, destination rows written reversed from their ends.
template <bool LumaFirst, KemVideoToI420Func KemVideoKernelTable::*Plain,
          KemVideoToI420RotateFunc KemVideoKernelTable::*Slot>
void Packed422ToI420Rotate(uint8_t* dY, int32_t dYs, uint8_t* dU, int32_t dUs, uint8_t* dV, int32_t dVs,
                           const uint8_t* src, int32_t ss, int32_t width, int32_t height, int32_t angle)
{
    // Plain is the slot of the upright conversion and Slot that of the rotating one. Both are
    // needed, because small pictures must fall back to the portable kernel that has the same
    // parameters.
    if (angle != 90 && angle != 180 && angle != 270)
        return Packed422ToI420<LumaFirst, Plain>(dY, dYs, dU, dUs, dV, dVs, src, ss, width, height);
    const KemVideoToI420RotateFunc portable = Portable().*Slot;
    if (angle != 180)
    {
        // A quarter turn needs one whole strip of 16 rows in either sign of height. The width
        // limit is lower than for 180° because narrow tiles have their own fallback.
        if (width < 8 || (height > -16 && height < 16))
            return portable(dY, dYs, dU, dUs, dV, dVs, src, ss, width, height, angle);
        Upright(src, ss, height);
        return Packed422QuarterTurn<LumaFirst, Plain>(portable, dY, dYs, dU, dUs, dV, dVs, src, ss, width, height,
                                                     angle);
    }
    if (width < 32 || (height > -2 && height < 2))
        return portable(dY, dYs, dU, dUs, dV, dVs, src, ss, width, height, angle);
    Upright(src, ss, height);
    const int32_t pairs = width / 2, lumaWidth = 2 * pairs;
    // Done is a multiple of 32 although the loop advances by 16. Width 48 gives 32, and pairs 16
    // to 23 go through the sample loop.
    const int32_t done = width / 32 * 32;
    const int32_t pairRows = height & ~1;
    const __m128i lo = _mm_set1_epi16(0x00FF);
    // Destination row of source row y (an odd height's extra row lies beyond the picture).
    for (int32_t row = 0; row < pairRows; row += 2)
    {
        const uint8_t* s0 = src + intptr_t(row) * ss;
        const uint8_t* s1 = s0 + ss;
        uint8_t* y0 = dY + intptr_t(height - 1 - row) * dYs;
        uint8_t* y1 = dY + intptr_t(height - 2 - row) * dYs;
        // With height 9 there are 5 chroma rows: source rows 0 and 1 go to chroma row 4, rows 6
        // and 7 to row 1, and row 0 is left for the odd last row.
        const int32_t chromaRow = (height + 1) / 2 - 1 - row / 2;
        uint8_t* u = dU + intptr_t(chromaRow) * dUs;
        uint8_t* v = dV + intptr_t(chromaRow) * dVs;
        for (int32_t x = 0; x < done; x += 16)
        {
            __m128i l0, c0, l1, c1;
            Split422<false, LumaFirst>(s0 + 2 * x, l0, c0);
            Split422<false, LumaFirst>(s1 + 2 * x, l1, c1);
            // Positions count back from lumaWidth, not width, so an odd width leaves no gap at the
            // left of the destination.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + lumaWidth - 16 - x), Reverse16(l0));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + lumaWidth - 16 - x), Reverse16(l1));
            const __m128i m = _mm_avg_epu8(c0, c1);
            // Packs 8 averaged U bytes into the low half and 8 V bytes into the high half, so one
            // reversal serves both planes.
            const __m128i uv = Reverse16(_mm_packus_epi16(_mm_and_si128(m, lo), _mm_srli_epi16(m, 8)));
            // Reversed: V values in the low half, U in the high half, each already reversed.
            Store8(v + pairs - 8 - x / 2, uv);
            Store8(u + pairs - 8 - x / 2, _mm_srli_si128(uv, 8));
        }
        // The pairs after the last step, sample by sample with the portable rules.
        for (int32_t p = done / 2; p < pairs; ++p)
        {
            const uint8_t* a = s0 + 4 * p;
            const uint8_t* b = s1 + 4 * p;
            const int y0i = LumaFirst ? 0 : 1, y1i = LumaFirst ? 2 : 3, ui = LumaFirst ? 1 : 0, vi = LumaFirst ? 3 : 2;
            // Both the pairs and the two luma samples within a pair change order: the first sample
            // of pair 0 ends in the last column.
            y0[lumaWidth - 1 - 2 * p] = a[y0i];
            y0[lumaWidth - 2 - 2 * p] = a[y1i];
            y1[lumaWidth - 1 - 2 * p] = b[y0i];
            y1[lumaWidth - 2 - 2 * p] = b[y1i];
            u[pairs - 1 - p] = uint8_t((a[ui] + b[ui] + 1) >> 1);
            v[pairs - 1 - p] = uint8_t((a[vi] + b[vi] + 1) >> 1);
        }
    }
    if (height & 1)
    {
        // The last row repeated: its values land on the destination's first row, the row the
        // portable kernel's "beyond the picture" row index gives for the second copy.
        const uint8_t* s = src + intptr_t(height - 1) * ss;
        uint8_t* y0 = dY;                             // row height − 1 − (height − 1)
        uint8_t* y1 = dY + intptr_t(height) * dYs;    // the extra row lies at index height
        const int32_t chromaHeight = (height + 1) / 2;
        // For an odd height this row number is 0: height 9 gives 5 − 1 − 4. The pair loop stopped
        // at chroma row 1, so nothing is overwritten.
        uint8_t* u = dU + intptr_t(chromaHeight - 1 - (height - 1) / 2) * dUs;
        uint8_t* v = dV + intptr_t(chromaHeight - 1 - (height - 1) / 2) * dVs;
        const int y0i = LumaFirst ? 0 : 1, y1i = LumaFirst ? 2 : 3, ui = LumaFirst ? 1 : 0, vi = LumaFirst ? 3 : 2;
        for (int32_t p = 0; p < pairs; ++p)
        {
            const uint8_t* a = s + 4 * p;
            y0[lumaWidth - 1 - 2 * p] = a[y0i];
            y0[lumaWidth - 2 - 2 * p] = a[y1i];
            y1[lumaWidth - 1 - 2 * p] = a[y0i];
            y1[lumaWidth - 2 - 2 * p] = a[y1i];
            u[pairs - 1 - p] = a[ui];
            v[pairs - 1 - p] = a[vi];
        }
    }
}

// 4:2:0 to packed 4:2:2 with dither: chroma starts on multiples of 8 and chroma rows C8 = the
// chroma width rounded up to 8 apart in the noise, as in the portable kernel.
template <bool LumaFirst>
void I420ToPacked422Dithered(const uint8_t* sY, int32_t sYs, const uint8_t* sU, int32_t sUs, const uint8_t* sV,
                             int32_t sVs, uint8_t* dst, int32_t ds, int32_t width, int32_t height,
                             int32_t ditherLevel)
{
    const VectorDither d(ditherLevel, true);
    const uint32_t w8 = (uint32_t(width) + 7) & ~7u;
    // Width 36 has 18 chroma samples per row, which take 24 noise entries. The rounding applies to
    // noise indexes alone, never to the plane addresses.
    const uint32_t c8 = (uint32_t(width / 2) + 7) & ~7u;
    const int32_t done = width / 16 * 16;
    const __m128i zero = _mm_setzero_si128();
    for (int32_t row = 0; row < height / 2; ++row)
    {
        const uint8_t* u = sU + intptr_t(row) * sUs;
        const uint8_t* v = sV + intptr_t(row) * sVs;
        const uint32_t firstBlock = uint32_t(row) * c8;
        for (int32_t x = 0; x < done; x += 16)
        {
            const __m128i U = d.Chroma(_mm_unpacklo_epi8(Load8(u + x / 2), zero), d.start[1] + firstBlock + x / 2);
            const __m128i V = d.Chroma(_mm_unpacklo_epi8(Load8(v + x / 2), zero), d.start[2] + firstBlock + x / 2);
            // Packing a register with itself leaves 8 chroma bytes in the low half, and the
            // interleave turns U and V into the U, V order that both layouts use.
            const __m128i uv = _mm_unpacklo_epi8(_mm_packus_epi16(U, U), _mm_packus_epi16(V, V));
            for (int dy = 0; dy < 2; ++dy)
            {
                const int32_t y = 2 * row + dy;
                const uint32_t index = d.start[0] + uint32_t(y) * w8 + uint32_t(x);
                const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sY + intptr_t(y) * sYs + x));
                // The high eight pixels take their noise 8 entries further on, so a row reads the
                // noise without a gap. Luma has already clamped, so the pack changes nothing.
                const __m128i Y = _mm_packus_epi16(d.Luma(_mm_unpacklo_epi8(raw, zero), index),
                                                   d.Luma(_mm_unpackhi_epi8(raw, zero), index + 8));
                uint8_t* p = dst + intptr_t(y) * ds + 2 * x;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                                 LumaFirst ? _mm_unpacklo_epi8(Y, uv) : _mm_unpacklo_epi8(uv, Y));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16),
                                 LumaFirst ? _mm_unpackhi_epi8(Y, uv) : _mm_unpackhi_epi8(uv, Y));
            }
        }
        // Uses the same starts and row offsets as the vector steps, so the noise carries on across
        // the boundary. An odd last column has no pair and isn't written.
        for (int32_t col = done / 2; col < width / 2; ++col)
        {
            const uint8_t cu = d.Chroma1(u[col], d.start[1] + firstBlock + uint32_t(col));
            const uint8_t cv = d.Chroma1(v[col], d.start[2] + firstBlock + uint32_t(col));
            for (int32_t dy = 0; dy < 2; ++dy)
            {
                const int32_t y = 2 * row + dy, x = 2 * col;
                const uint8_t* py = sY + intptr_t(y) * sYs + x;
                uint8_t* p = dst + intptr_t(y) * ds + 4 * col;
                const uint8_t y0 = d.Luma1(py[0], d.start[0] + uint32_t(y) * w8 + x);
                const uint8_t y1 = d.Luma1(py[1], d.start[0] + uint32_t(y) * w8 + x + 1);
                p[LumaFirst ? 0 : 1] = y0;
                p[LumaFirst ? 2 : 3] = y1;
                p[LumaFirst ? 1 : 0] = cu;
                p[LumaFirst ? 3 : 2] = cv;
            }
        }
    }
}

// 4:2:0 to packed 4:2:2, 16 pixels per step.
template <bool LumaFirst, KemVideoFromI420Func KemVideoKernelTable::*Slot>
void I420ToPacked422(const uint8_t* sY, int32_t sYs, const uint8_t* sU, int32_t sUs, const uint8_t* sV,
                     int32_t sVs, uint8_t* dst, int32_t ds, int32_t width, int32_t height, int32_t ditherLevel)
{
    const KemVideoFromI420Func portable = Portable().*Slot;
    if (width < 16 || height < 2)
        return portable(sY, sYs, sU, sUs, sV, sVs, dst, ds, width, height, ditherLevel);
    if (ditherLevel > 0)
        return I420ToPacked422Dithered<LumaFirst>(sY, sYs, sU, sUs, sV, sVs, dst, ds, width, height, ditherLevel);
    const int32_t done = width / 16 * 16;
    for (int32_t row = 0; row < height / 2; ++row)
    {
        const uint8_t* u = sU + intptr_t(row) * sUs;
        const uint8_t* v = sV + intptr_t(row) * sVs;
        for (int32_t x = 0; x < done; x += 16)
        {
            // No averaging is needed when chroma rows are expanded: the same U, V pairs go to both
            // output rows of the block.
            const __m128i uv = _mm_unpacklo_epi8(Load8(u + x / 2), Load8(v + x / 2));
            for (int dy = 0; dy < 2; ++dy)
            {
                const int32_t y = 2 * row + dy;
                const __m128i Y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sY + intptr_t(y) * sYs + x));
                uint8_t* d = dst + intptr_t(y) * ds + 2 * x;
                // Interleaving 16 luma with 16 chroma bytes gives 32 bytes, and the operand order
                // alone decides between the two layouts.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                                 LumaFirst ? _mm_unpacklo_epi8(Y, uv) : _mm_unpacklo_epi8(uv, Y));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16),
                                 LumaFirst ? _mm_unpackhi_epi8(Y, uv) : _mm_unpackhi_epi8(uv, Y));
            }
        }
    }
    // The source offset is done for luma and done / 2 for chroma, while the destination moves 2
    // bytes per pixel. Fewer than two columns hold no pair.
    if (width - done >= 2)
        portable(sY + done, sYs, sU + done / 2, sUs, sV + done / 2, sVs, dst + 2 * intptr_t(done), ds, width - done,
                 height, 0);
}

// "yuv2": 8 pixels per step; luma (Y·220 >> 8) + 16, signed chroma (c·113) >> 7 averaged.
void Yuv2ToI420(uint8_t* dY, int32_t dYs, uint8_t* dU, int32_t dUs, uint8_t* dV, int32_t dVs, const uint8_t* src,
                int32_t ss, int32_t width, int32_t height)
{
    const KemVideoToI420Func portable = Portable().yuv2ToI420;
    if (width < 8 || (height > -2 && height < 2))
        return portable(dY, dYs, dU, dUs, dV, dVs, src, ss, width, height);
    Upright(src, ss, height);
    const int32_t done = width / 8 * 8;
    const __m128i lo = _mm_set1_epi16(0x00FF);
    const auto luma = [&](__m128i a)
    {
        // The product reaches 255 × 220 = 56100, which fits an unsigned lane and needs the logical
        // shift. Full-scale 255 becomes 219 + 16 = 235, and 0 becomes 16.
        const __m128i y = _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(a, lo), _mm_set1_epi16(220)), 8),
                                        _mm_set1_epi16(16));
        return _mm_packus_epi16(y, y);
    };
    // Shifting right by 8 arithmetically both selects the odd byte and extends its sign. −128 ×
    // 113 = −14464 fits a signed lane and gives −113, which becomes 15 after the offset; 127 gives
    // 112 and then 240.
    const auto chroma = [](__m128i a)
    { return _mm_srai_epi16(_mm_mullo_epi16(_mm_srai_epi16(a, 8), _mm_set1_epi16(113)), 7); };
    for (int32_t row = 0; row + 1 < height; row += 2)
    {
        const uint8_t* s0 = src + intptr_t(row) * ss;
        uint8_t* y0 = dY + intptr_t(row) * dYs;
        for (int32_t x = 0; x < done; x += 8)
        {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + 2 * x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + ss + 2 * x));
            Store8(y0 + x, luma(a));
            Store8(y0 + dYs + x, luma(b));
            // Chroma is scaled for each row first and averaged afterwards, with halves rounded up.
            // Averaging the raw bytes first could round differently.
            __m128i m = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(chroma(a), chroma(b)), _mm_set1_epi16(1)), 1);
            m = _mm_add_epi16(m, _mm_set1_epi16(128)); // lanes U0 V0 U1 V1 …
            // Each 32-bit lane holds U in its low word and V in its high word. Separating them and
            // packing twice puts four U bytes first and four V bytes after them.
            const __m128i u32 = _mm_and_si128(m, _mm_set1_epi32(0xFFFF)), v32 = _mm_srli_epi32(m, 16);
            const __m128i uv = _mm_packus_epi16(_mm_packs_epi32(u32, v32), _mm_setzero_si128());
            const int32_t uw = _mm_cvtsi128_si32(uv), vw = _mm_cvtsi128_si32(_mm_srli_si128(uv, 4));
            std::memcpy(dU + intptr_t(row / 2) * dUs + x / 2, &uw, 4);
            std::memcpy(dV + intptr_t(row / 2) * dVs + x / 2, &vw, 4);
        }
    }
    ToI420Rest(portable, dY, dYs, dU, dUs, dV, dVs, src, ss, width, height, done, 2);
}

void M420ToI420(uint8_t* dY, int32_t dYs, uint8_t* dU, int32_t dUs, uint8_t* dV, int32_t dVs, const uint8_t* src,
                int32_t ss, int32_t width, int32_t height)
{
    const KemVideoToI420Func portable = Portable().m420ToI420;
    // No Upright call follows, so the test sends negative heights to the portable kernel as well.
    if (width < 32 || height < 2)
        return portable(dY, dYs, dU, dUs, dV, dVs, src, ss, width, height);
    const int32_t done = width / 32 * 32, groups = height / 2;
    // Both ss and ss / 3 are tested, as ss passing doesn't settle the other: 64 is a multiple of
    // 16, but 64 / 3 is 21.
    if (On16(Bits(dY) | Bits(dU) | Bits(dV) | Bits(src) | Bits(dYs) | Bits(dUs) | Bits(dVs) | Bits(ss) | Bits(ss / 3)))
        M420Rows<true, Split32<true>>(dY, dYs, dU, dUs, dV, dVs, src, ss, groups, done);
    else
        M420Rows<false, Split32<false>>(dY, dYs, dU, dUs, dV, dVs, src, ss, groups, done);
    // The source moves by done bytes, with no factor per pixel, because luma and interleaved
    // chroma rows both take one byte per pixel. Done is a multiple of 32, so the strip starts on a
    // U byte.
    if (done < width)
        portable(dY + done, dYs, dU + done / 2, dUs, dV + done / 2, dVs, src + done, ss, width - done, height);
}

// Reverses the row order in place by exchanging rows from the outside in. With 5 rows it swaps 0
// with 4 and 1 with 3, and the middle row stays.
void SwapRows(uint8_t* plane, int32_t stride, int32_t width, int32_t rows)
{
    for (int32_t r = 0; r < rows / 2; ++r)
    {
        uint8_t* a = plane + intptr_t(r) * stride;
        uint8_t* b = plane + intptr_t(rows - 1 - r) * stride;
        int32_t x = 0;
        for (; x + 16 <= width; x += 16)
        {
            // Both registers are loaded before either is stored; otherwise one row would be lost.
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(a + x), vb);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(b + x), va);
        }
        for (; x < width; ++x)
        {
            const uint8_t t = a[x];
            a[x] = b[x];
            b[x] = t;
        }
    }
}

void FlipI420(uint8_t* y, int32_t yStride, uint8_t* u, int32_t uStride, uint8_t* v, int32_t vStride, int32_t width,
              int32_t height)
{
    // The planes are handled independently, so each may have its own stride. Chroma uses half the
    // width and height, both rounded down.
    SwapRows(y, yStride, width, height);
    SwapRows(u, uStride, width / 2, height / 2);
    SwapRows(v, vStride, width / 2, height / 2);
}

using T = KemVideoKernelTable;
} // namespace

// Overwrites the slots listed here and leaves the others as the caller set them, so t must be a
// valid table. Calling Portable first builds the fallback table before any kernel runs.
void KemVideoInstallSse2ConvertKernels(KemVideoKernelTable* t)
{
    (void)Portable();
    t->copyPlane = CopyPlane;
    t->averageRowPairs = AverageRowPairs;
    t->splitUv = SplitUv;
    t->rotatePlane = RotatePlane;
    t->splitUvRotate = SplitUvRotate;
    // The numbers are byte positions in memory order: alpha at 0, then B, G, R at 1 to 3. The slot
    // argument must match the slot assigned, or small pictures would be converted with another
    // layout.
    t->abgrToI420 = Packed4ToI420<3, 2, 1, kBt601, &T::abgrToI420>;
    // The reverse direction lists the alpha position first, then R, G and B, because it has to
    // write alpha rather than skip it.
    t->i420ToAbgr = I420ToPacked4<0, 3, 2, 1, kInv601, &T::i420ToAbgr>;
    t->argbToI420 = Packed4ToI420<1, 2, 3, kBt601, &T::argbToI420>;
    t->i420ToArgb = I420ToPacked4<0, 1, 2, 3, kInv601, &T::i420ToArgb>;
    t->bgraToI420Bt709 = Packed4ToI420<2, 1, 0, kBt709, &T::bgraToI420Bt709>;
    t->i420ToBgraBt709 = I420ToPacked4<3, 2, 1, 0, kInv709, &T::i420ToBgraBt709>;
    t->bgraToI420 = Packed4ToI420<2, 1, 0, kBt601, &T::bgraToI420>;
    t->i420ToBgra = I420ToPacked4<3, 2, 1, 0, kInv601, &T::i420ToBgra>;
    t->rgbaToI420 = Packed4ToI420<0, 1, 2, kBt601, &T::rgbaToI420>;
    t->i420ToRgba = I420ToPacked4<3, 0, 1, 2, kInv601, &T::i420ToRgba>;
    t->rgb24ToI420 = Packed3ToI420<0, 1, 2, &T::rgb24ToI420>;
    t->bgr24ToI420 = Packed3ToI420<2, 1, 0, &T::bgr24ToI420>;
    // True means luma comes first in the pair; the UYVY entries pass false.
    t->yuyvToI420 = Packed422ToI420<true, &T::yuyvToI420>;
    t->i420ToYuyv = I420ToPacked422<true, &T::i420ToYuyv>;
    t->uyvyToI420 = Packed422ToI420<false, &T::uyvyToI420>;
    t->i420ToUyvy = I420ToPacked422<false, &T::i420ToUyvy>;
    t->yuv2ToI420 = Yuv2ToI420;
    t->m420ToI420 = M420ToI420;
    t->flipI420 = FlipI420;
    t->yuyvToI420Rotate = Packed422ToI420Rotate<true, &T::yuyvToI420, &T::yuyvToI420Rotate>;
    t->uyvyToI420Rotate = Packed422ToI420Rotate<false, &T::uyvyToI420, &T::uyvyToI420Rotate>;
}
