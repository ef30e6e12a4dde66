// kem: own-translation-unit (its file-local names meet those of another file of the module)
// SSE2 down-scaling and plane filters. Each kernel writes exactly the bytes its portable kernel
// writes and reads no sample the portable kernel does not read: vector steps run only where
// all their loads fall inside that footprint, and the outputs next to the edges and after the
// last step use the scalar formulas. Sums are kept in 16-bit lanes; every formula stays below
// 65536 before its final shift, so they equal the portable 32-bit arithmetic.
#include "Video/KemVideoSimdBlockKernels.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "Video/KemVideoFilterKernels.h"

namespace
{
// 8 bytes widened to 16-bit lanes.
inline __m128i Load8x16(const uint8_t* p)
{
    return _mm_unpacklo_epi8(Load64(p), _mm_setzero_si128());
}
inline __m128i Lo16(__m128i v)
{
    return _mm_unpacklo_epi8(v, _mm_setzero_si128());
}
inline __m128i Hi16(__m128i v)
{
    return _mm_unpackhi_epi8(v, _mm_setzero_si128());
}
inline const uint8_t* Row(const uint8_t* base, int32_t stride, int r)
{
    return base + ptrdiff_t(r) * stride;
}
inline uint8_t* Row(uint8_t* base, int32_t stride, int r)
{
    return base + ptrdiff_t(r) * stride;
}
inline void CopyRow(const uint8_t* src, uint8_t* dst, int32_t n)
{
    if (n > 0 && src != dst)
        std::memmove(dst, src, size_t(n));
}

// ---- 2:1 with the 4 × 4 filter --------------------------------------------------------

// Per source column: the outer rows' sum A = r0 + r3 and the inner rows' B = r1 + r2; the
// output is Σ over its four columns of (A + 2B) at the outer columns and (2A + 11B) at the
// inner ones, plus 32, >> 6 (at most 16352).
int Filtered2Scalar(const uint8_t* const rows[4], int x, int lastCol)
{
    static const int kOuter[4] = {1, 2, 2, 1};
    static const int kInner[4] = {2, 11, 11, 2};
    int sum = 32;
    for (int j = 0; j < 4; ++j)
    {
        int c = 2 * x - 1 + j;
        c = c < 0 ? 0 : (c > lastCol ? lastCol : c);
        sum += kOuter[j] * (rows[0][c] + rows[3][c]) + kInner[j] * (rows[1][c] + rows[2][c]);
    }
    return sum >> 6;
}

void Downscale2Filtered(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t dstWidth,
                        int32_t dstHeight, int32_t hasRowAbove, int32_t hasRowBelow)
{
    const int lastCol = 2 * dstWidth - 1;
    const int lastRow = 2 * dstHeight - 1;
    const __m128i evenMask = _mm_set1_epi16(0x00FF);
    for (int y = 0; y < dstHeight; ++y)
    {
        const uint8_t* rows[4];
        for (int i = 0; i < 4; ++i)
        {
            int r = 2 * y - 1 + i;
            if (r < 0 && !hasRowAbove)
                r = 0;
            if (r > lastRow && !hasRowBelow)
                r = lastRow;
            rows[i] = Row(src, srcStride, r);
        }
        uint8_t* out = Row(dst, dstStride, y);
        if (dstWidth > 0)
            out[0] = uint8_t(Filtered2Scalar(rows, 0, lastCol));
        int x = 1;
        // 8 outputs read the source columns 2x − 1 to 2x + 16, inside the plane while
        // x + 8 < dstWidth: one load from 2x − 1 gives the left outer (even bytes) and left
        // inner (odd bytes) columns, one from 2x + 1 the right inner and right outer ones.
        for (; x + 8 < dstWidth; x += 8)
        {
            __m128i a1, b1, a2, b2;
            {
                const __m128i r0 = Load128(rows[0] + 2 * x - 1), r3 = Load128(rows[3] + 2 * x - 1);
                const __m128i r1 = Load128(rows[1] + 2 * x - 1), r2 = Load128(rows[2] + 2 * x - 1);
                const __m128i oe = _mm_add_epi16(_mm_and_si128(r0, evenMask), _mm_and_si128(r3, evenMask));
                const __m128i ie = _mm_add_epi16(_mm_and_si128(r1, evenMask), _mm_and_si128(r2, evenMask));
                const __m128i oo = _mm_add_epi16(_mm_srli_epi16(r0, 8), _mm_srli_epi16(r3, 8));
                const __m128i io = _mm_add_epi16(_mm_srli_epi16(r1, 8), _mm_srli_epi16(r2, 8));
                a1 = _mm_add_epi16(oe, _mm_add_epi16(ie, ie));                              // column 2x − 1
                b1 = _mm_add_epi16(_mm_add_epi16(oo, oo), _mm_mullo_epi16(io, _mm_set1_epi16(11))); // column 2x
            }
            {
                const __m128i r0 = Load128(rows[0] + 2 * x + 1), r3 = Load128(rows[3] + 2 * x + 1);
                const __m128i r1 = Load128(rows[1] + 2 * x + 1), r2 = Load128(rows[2] + 2 * x + 1);
                const __m128i oe = _mm_add_epi16(_mm_and_si128(r0, evenMask), _mm_and_si128(r3, evenMask));
                const __m128i ie = _mm_add_epi16(_mm_and_si128(r1, evenMask), _mm_and_si128(r2, evenMask));
                const __m128i oo = _mm_add_epi16(_mm_srli_epi16(r0, 8), _mm_srli_epi16(r3, 8));
                const __m128i io = _mm_add_epi16(_mm_srli_epi16(r1, 8), _mm_srli_epi16(r2, 8));
                b2 = _mm_add_epi16(_mm_add_epi16(oe, oe), _mm_mullo_epi16(ie, _mm_set1_epi16(11))); // column 2x + 1
                a2 = _mm_add_epi16(oo, _mm_add_epi16(io, io));                              // column 2x + 2
            }
            __m128i sum = _mm_add_epi16(_mm_add_epi16(a1, a2), _mm_add_epi16(b1, b2));
            sum = _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(32)), 6);
            Store64(out + x, _mm_packus_epi16(sum, sum));
        }
        for (; x < dstWidth; ++x)
            out[x] = uint8_t(Filtered2Scalar(rows, x, lastCol));
    }
}

// ---- 2:1 box --------------------------------------------------------------------------

// Rounded mean of 2 × 2 for 8 outputs from 16 bytes of two rows.
inline __m128i Box8(__m128i a, __m128i b)
{
    const __m128i mask = _mm_set1_epi16(0x00FF);
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(a, mask), _mm_srli_epi16(a, 8)),
                                      _mm_add_epi16(_mm_and_si128(b, mask), _mm_srli_epi16(b, 8)));
    return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(2)), 2);
}

void Downscale2Box(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t dstWidth,
                   int32_t dstHeight)
{
    for (int y = 0; y < dstHeight; ++y)
    {
        const uint8_t* a = Row(src, srcStride, 2 * y);
        const uint8_t* b = Row(src, srcStride, 2 * y + 1);
        uint8_t* out = Row(dst, dstStride, y);
        int x = 0;
        for (; x + 16 <= dstWidth; x += 16)
        {
            const __m128i lo = Box8(Load128(a + 2 * x), Load128(b + 2 * x));
            const __m128i hi = Box8(Load128(a + 2 * x + 16), Load128(b + 2 * x + 16));
            Store128(out + x, _mm_packus_epi16(lo, hi));
        }
        for (; x + 8 <= dstWidth; x += 8)
        {
            const __m128i v = Box8(Load128(a + 2 * x), Load128(b + 2 * x));
            Store64(out + x, _mm_packus_epi16(v, v));
        }
        for (; x < dstWidth; ++x)
            out[x] = uint8_t((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
    }
}

// ---- 4:1 ------------------------------------------------------------------------------

// (s0 + 3·s1 + 3·s2 + s3 + 4) >> 3 on 16-bit lanes.
inline __m128i Taps1331(__m128i s0, __m128i s1, __m128i s2, __m128i s3)
{
    const __m128i mid = _mm_add_epi16(s1, s2);
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(s0, s3), _mm_add_epi16(mid, _mm_add_epi16(mid, mid)));
    return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(4)), 3);
}

// 4 outputs from 16 bytes: taps 1, 3, 3, 1 over each group of 4, as 16-bit lanes 0 to 3.
inline __m128i Horizontal1331(__m128i t)
{
    const __m128i taps = _mm_setr_epi16(1, 3, 3, 1, 1, 3, 3, 1);
    const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(Lo16(t), taps), _mm_madd_epi16(Hi16(t), taps));
    const __m128i sums = _mm_madd_epi16(pairs, _mm_set1_epi16(1));
    return _mm_srli_epi32(_mm_add_epi32(sums, _mm_set1_epi32(4)), 3);
}

void Downscale4(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, uint8_t* scratch,
                int32_t dstWidth, int32_t dstHeight)
{
    const int tw = 4 * dstWidth;
    for (int y = 0; y < dstHeight; ++y)
    {
        const uint8_t* s0 = Row(src, srcStride, 4 * y);
        const uint8_t* s1 = Row(src, srcStride, 4 * y + 1);
        const uint8_t* s2 = Row(src, srcStride, 4 * y + 2);
        const uint8_t* s3 = Row(src, srcStride, 4 * y + 3);
        uint8_t* t = scratch + ptrdiff_t(y) * tw;
        int c = 0;
        for (; c + 16 <= tw; c += 16)
        {
            const __m128i a = Load128(s0 + c), b = Load128(s1 + c), d = Load128(s2 + c), e = Load128(s3 + c);
            Store128(t + c, _mm_packus_epi16(Taps1331(Lo16(a), Lo16(b), Lo16(d), Lo16(e)),
                                             Taps1331(Hi16(a), Hi16(b), Hi16(d), Hi16(e))));
        }
        for (; c + 8 <= tw; c += 8)
        {
            const __m128i v = Taps1331(Load8x16(s0 + c), Load8x16(s1 + c), Load8x16(s2 + c), Load8x16(s3 + c));
            Store64(t + c, _mm_packus_epi16(v, v));
        }
        for (; c < tw; ++c)
            t[c] = uint8_t((s0[c] + 3 * s1[c] + 3 * s2[c] + s3[c] + 4) >> 3);

        uint8_t* out = Row(dst, dstStride, y);
        int x = 0;
        for (; x + 8 <= dstWidth; x += 8)
        {
            const __m128i v = _mm_packs_epi32(Horizontal1331(Load128(t + 4 * x)), Horizontal1331(Load128(t + 4 * x + 16)));
            Store64(out + x, _mm_packus_epi16(v, v));
        }
        for (; x < dstWidth; ++x)
            out[x] = uint8_t((t[4 * x] + 3 * t[4 * x + 1] + 3 * t[4 * x + 2] + t[4 * x + 3] + 4) >> 3);
    }
}

// ---- 4:3 ------------------------------------------------------------------------------

// Rounds and shifts the sums of one output row of two tiles: the corner sums (32-bit lanes
// 0 to 3: left and right corner of each tile) and the centre sums (32-bit lanes 0 and 2) are
// all below 65536, so they fit 16-bit lanes side by side: the corners stay at 16-bit lanes
// 0, 2, 4 and 6 (their high halves are zero), the centres move to lanes 1 and 5.
inline __m128i TileRowRound(__m128i corners, __m128i centres)
{
    const __m128i v = _mm_or_si128(corners, _mm_slli_si128(centres, 2));
    return _mm_srli_epi16(_mm_add_epi16(v, _mm_set1_epi16(128)), 8);
}

// One output row of two tiles (widened columns c0 to c7 of the rows a and b): the corner
// outputs (177·a[0] + 36·a[1] + 36·b[0] + 7·b[1] and its mirror) pair-summed from the columns
// with one multiply-add per row, the centre (107·(a[1] + a[2]) + 21·(b[1] + b[2])) from the
// columns shifted by one. Lanes 0 to 2 and 4 to 6 of the 16-bit result hold the two tiles.
inline __m128i TileRowOuter(__m128i a, __m128i b)
{
    const __m128i cornerA = _mm_setr_epi16(177, 36, 36, 177, 177, 36, 36, 177);
    const __m128i cornerB = _mm_setr_epi16(36, 7, 7, 36, 36, 7, 7, 36);
    const __m128i centreA = _mm_setr_epi16(107, 107, 0, 0, 107, 107, 0, 0);
    const __m128i centreB = _mm_setr_epi16(21, 21, 0, 0, 21, 21, 0, 0);
    const __m128i corners = _mm_add_epi32(_mm_madd_epi16(a, cornerA), _mm_madd_epi16(b, cornerB));
    const __m128i centres = _mm_add_epi32(_mm_madd_epi16(_mm_srli_si128(a, 2), centreA),
                                          _mm_madd_epi16(_mm_srli_si128(b, 2), centreB));
    return TileRowRound(corners, centres);
}

// The middle output row on m = row 1 + row 2: 107·m[0] + 21·m[1] and its mirror at the
// corners, 64·(m[1] + m[2]) + 128 >> 8 (the rounded mean of four) in the centre.
inline __m128i TileRowMiddle(__m128i m)
{
    const __m128i corner = _mm_setr_epi16(107, 21, 21, 107, 107, 21, 21, 107);
    const __m128i centre = _mm_setr_epi16(64, 64, 0, 0, 64, 64, 0, 0);
    return TileRowRound(_mm_madd_epi16(m, corner), _mm_madd_epi16(_mm_srli_si128(m, 2), centre));
}

// Bytes of 3-byte groups, one per 32-bit lane (the fourth byte zero), closed up to 6 bytes
// in each 64-bit half.
inline __m128i CloseGroups(__m128i v)
{
    const __m128i low = _mm_and_si128(v, _mm_set1_epi64x(0xFFFFFF));
    const __m128i high = _mm_and_si128(_mm_srli_epi64(v, 8), _mm_set1_epi64x(0xFFFFFF000000ll));
    return _mm_or_si128(low, high);
}

// Four tiles of one output row: 12 bytes.
inline void StoreFourTiles(uint8_t* out, __m128i lo, __m128i hi)
{
    const __m128i w = CloseGroups(_mm_packus_epi16(lo, hi));
    Store64(out, _mm_or_si128(w, _mm_slli_epi64(_mm_srli_si128(w, 8), 48)));
    const int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(w, 10));
    std::memcpy(out + 8, &tail, 4);
}

// Two tiles of one output row: 6 bytes.
inline void StoreTwoTiles(uint8_t* out, __m128i v)
{
    const uint64_t w = uint64_t(_mm_cvtsi128_si64(CloseGroups(_mm_packus_epi16(v, v))));
    const uint32_t a = uint32_t(w);
    const uint16_t b = uint16_t(w >> 32);
    std::memcpy(out, &a, 4);
    std::memcpy(out + 4, &b, 2);
}

void Downscale4To3Scalar(const uint8_t* const s[4], uint8_t* const o[3], int m)
{
    const int c = 4 * m;
    const int x = 3 * m;
    auto corner = [](int a, int b1, int b2, int d) { return uint8_t((177 * a + 36 * (b1 + b2) + 7 * d + 128) >> 8); };
    auto edge = [](int a1, int a2, int b1, int b2) { return uint8_t((107 * (a1 + a2) + 21 * (b1 + b2) + 128) >> 8); };
    o[0][x] = corner(s[0][c], s[0][c + 1], s[1][c], s[1][c + 1]);
    o[0][x + 1] = edge(s[0][c + 1], s[0][c + 2], s[1][c + 1], s[1][c + 2]);
    o[0][x + 2] = corner(s[0][c + 3], s[0][c + 2], s[1][c + 3], s[1][c + 2]);
    o[1][x] = edge(s[1][c], s[2][c], s[1][c + 1], s[2][c + 1]);
    o[1][x + 1] = uint8_t((s[1][c + 1] + s[1][c + 2] + s[2][c + 1] + s[2][c + 2] + 2) >> 2);
    o[1][x + 2] = edge(s[1][c + 3], s[2][c + 3], s[1][c + 2], s[2][c + 2]);
    o[2][x] = corner(s[3][c], s[2][c], s[3][c + 1], s[2][c + 1]);
    o[2][x + 1] = edge(s[3][c + 1], s[3][c + 2], s[2][c + 1], s[2][c + 2]);
    o[2][x + 2] = corner(s[3][c + 3], s[2][c + 3], s[3][c + 2], s[2][c + 2]);
}

// Whole tiles, as the portable kernel: a partial last tile still writes three columns and
// rows; nothing beyond those tiles is read or written.
void Downscale4To3(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t dstWidth,
                   int32_t dstHeight)
{
    if (dstWidth <= 0 || dstHeight <= 0)
        return;
    const int rowGroups = (dstHeight - 1) / 3 + 1;
    const int tiles = (dstWidth + 2) / 3;
    for (int k = 0; k < rowGroups; ++k)
    {
        const uint8_t* s[4];
        for (int r = 0; r < 4; ++r)
            s[r] = Row(src, srcStride, 4 * k + r);
        uint8_t* o[3];
        for (int r = 0; r < 3; ++r)
            o[r] = Row(dst, dstStride, 3 * k + r);
        int m = 0;
        for (; m + 4 <= tiles; m += 4)
        {
            const int c = 4 * m, x = 3 * m;
            const __m128i a = Load128(s[0] + c), b = Load128(s[1] + c), d = Load128(s[2] + c), e = Load128(s[3] + c);
            const __m128i b0 = Lo16(b), b1 = Hi16(b), d0 = Lo16(d), d1 = Hi16(d);
            StoreFourTiles(o[0] + x, TileRowOuter(Lo16(a), b0), TileRowOuter(Hi16(a), b1));
            StoreFourTiles(o[1] + x, TileRowMiddle(_mm_add_epi16(b0, d0)), TileRowMiddle(_mm_add_epi16(b1, d1)));
            StoreFourTiles(o[2] + x, TileRowOuter(Lo16(e), d0), TileRowOuter(Hi16(e), d1));
        }
        for (; m + 2 <= tiles; m += 2)
        {
            const int c = 4 * m, x = 3 * m;
            const __m128i b = Load8x16(s[1] + c), d = Load8x16(s[2] + c);
            StoreTwoTiles(o[0] + x, TileRowOuter(Load8x16(s[0] + c), b));
            StoreTwoTiles(o[1] + x, TileRowMiddle(_mm_add_epi16(b, d)));
            StoreTwoTiles(o[2] + x, TileRowOuter(Load8x16(s[3] + c), d));
        }
        for (; m < tiles; ++m)
            Downscale4To3Scalar(s, o, m);
    }
}

// ---- 3 × 3 smoothing ------------------------------------------------------------------

// (8·c + N8 + 8) >> 4 = (7·c + Σ of the 3 × 3 window + 8) >> 4, for 8 outputs at p.
inline __m128i Smooth8(const uint8_t* p, int32_t stride)
{
    const uint8_t* a = p - stride;
    const uint8_t* b = p + stride;
    const __m128i c = Load8x16(p);
    const __m128i left = _mm_add_epi16(_mm_add_epi16(Load8x16(a - 1), Load8x16(p - 1)), Load8x16(b - 1));
    const __m128i mid = _mm_add_epi16(Load8x16(a), Load8x16(b));
    const __m128i right = _mm_add_epi16(_mm_add_epi16(Load8x16(a + 1), Load8x16(p + 1)), Load8x16(b + 1));
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(left, right), _mm_add_epi16(mid, _mm_slli_epi16(c, 3)));
    return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(8)), 4);
}

inline uint8_t SmoothScalar(const uint8_t* p, int32_t stride)
{
    const uint8_t* a = p - stride;
    const uint8_t* b = p + stride;
    return uint8_t((8 * p[0] + a[-1] + a[0] + a[1] + p[-1] + p[1] + b[-1] + b[0] + b[1] + 8) >> 4);
}

// Outputs 1 to width − 2 of a row with rows above and below; reads columns 0 to width − 1.
void SmoothInterior(const uint8_t* p, int32_t stride, int32_t width, uint8_t* out)
{
    int x = 1;
    for (; x + 16 <= width - 1; x += 16)
    {
        const __m128i lo = Smooth8(p + x, stride), hi = Smooth8(p + x + 8, stride);
        Store128(out + x, _mm_packus_epi16(lo, hi));
    }
    for (; x + 8 <= width - 1; x += 8)
    {
        const __m128i v = Smooth8(p + x, stride);
        Store64(out + x, _mm_packus_epi16(v, v));
    }
    for (; x < width - 1; ++x)
        out[x] = SmoothScalar(p + x, stride);
}

void Smooth3x3(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, uint8_t* dst, int32_t dstStride,
               int32_t hasRowAbove, int32_t hasRowBelow)
{
    for (int y = 0; y < height; ++y)
    {
        const uint8_t* p = Row(src, srcStride, y);
        uint8_t* out = Row(dst, dstStride, y);
        const bool filtered = (y > 0 || hasRowAbove) && (y < height - 1 || hasRowBelow);
        if (!filtered || width < 3)
        {
            CopyRow(p, out, width);
            continue;
        }
        out[0] = p[0];
        SmoothInterior(p, srcStride, width, out);
        out[width - 1] = p[width - 1];
    }
}

// Rows with one vertical neighbour v: (4·c + 2·v + left + right + 4) >> 3.
void SmoothEdgeRow(const uint8_t* p, const uint8_t* v, int32_t width, uint8_t* out)
{
    const int last = width - 1;
    out[0] = uint8_t((2 * p[0] + v[0] + p[1] + 2) >> 2);
    int x = 1;
    for (; x + 8 <= last; x += 8)
    {
        const __m128i c = Load8x16(p + x);
        const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(c, 2), _mm_slli_epi16(Load8x16(v + x), 1)),
                                          _mm_add_epi16(Load8x16(p + x - 1), Load8x16(p + x + 1)));
        const __m128i r = _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(4)), 3);
        Store64(out + x, _mm_packus_epi16(r, r));
    }
    for (; x < last; ++x)
        out[x] = uint8_t((4 * p[x] + 2 * v[x] + p[x - 1] + p[x + 1] + 4) >> 3);
    out[last] = uint8_t((2 * p[last] + v[last] + p[last - 1] + 2) >> 2);
}

void SmoothPlane(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, uint8_t* dst, int32_t dstStride,
                 int32_t hasRowAbove, int32_t hasRowBelow)
{
    // Planes lower or narrower than 2 are copied, as by the portable kernel.
    if (height < 2 || width < 2)
    {
        KemVideoSmoothPlaneC(src, srcStride, width, height, dst, dstStride, hasRowAbove, hasRowBelow);
        return;
    }
    const int last = width - 1;
    for (int y = 0; y < height; ++y)
    {
        const uint8_t* p = Row(src, srcStride, y);
        uint8_t* out = Row(dst, dstStride, y);
        const bool above = y > 0 || hasRowAbove;
        const bool below = y < height - 1 || hasRowBelow;
        if (above && below)
        {
            const uint8_t* a = p - srcStride;
            const uint8_t* b = p + srcStride;
            out[0] = uint8_t((3 * p[0] + a[0] + b[0] + p[1] + a[1] + b[1] + 4) >> 3);
            SmoothInterior(p, srcStride, width, out);
            out[last] = uint8_t((3 * p[last] + a[last] + b[last] + p[last - 1] + a[last - 1] + b[last - 1] + 4) >> 3);
        }
        else
            SmoothEdgeRow(p, above ? p - srcStride : p + srcStride, width, out);
    }
}

// ---- 5 × 5 blur -----------------------------------------------------------------------

// (weight·Σ25 + (256 − 25·weight)·c + 128) >> 8, which is the portable
// (weight·N24 + (256 − 24·weight)·c + 128) >> 8; both products and their sum stay below 65536.
void Blur5x5(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, uint8_t* dst, int32_t dstStride,
             int32_t ignored, int32_t hasColumnsLeft, int32_t hasColumnsRight, int32_t hasRowsAbove,
             int32_t hasRowsBelow, int32_t weight)
{
    if (height < 2 || weight < 0 || weight > 10)
    {
        KemVideoBlur5x5C(src, srcStride, width, height, dst, dstStride, ignored, hasColumnsLeft, hasColumnsRight,
                         hasRowsAbove, hasRowsBelow, weight);
        return;
    }
    const int x0 = hasColumnsLeft ? 0 : 2;
    const int x1 = hasColumnsRight ? width : width - 2; // outputs x0 .. x1 − 1 are filtered
    const int centre = 256 - 24 * weight;
    const __m128i w = _mm_set1_epi16(int16_t(weight));
    const __m128i wc = _mm_set1_epi16(int16_t(256 - 25 * weight));
    alignas(16) uint16_t columns[16];
    for (int y = 0; y < height; ++y)
    {
        const uint8_t* p = Row(src, srcStride, y);
        uint8_t* out = Row(dst, dstStride, y);
        const bool rowCopied = (y < 2 && !hasRowsAbove) || (y >= height - 2 && !hasRowsBelow);
        if (rowCopied || x0 >= x1)
        {
            CopyRow(p, out, width);
            continue;
        }
        for (int x = 0; x < x0 && x < width; ++x)
            out[x] = p[x];
        int x = x0;
        // 8 outputs read the columns x − 2 to x + 9 of five rows: inside what the portable
        // kernel reads while x + 8 ≤ x1.
        for (; x + 8 <= x1; x += 8)
        {
            __m128i left = _mm_setzero_si128(), right = _mm_setzero_si128();
            for (int dy = -2; dy <= 2; ++dy)
            {
                const uint8_t* r = p + ptrdiff_t(dy) * srcStride + x;
                left = _mm_add_epi16(left, Load8x16(r - 2));
                right = _mm_add_epi16(right, Load8x16(r + 2));
            }
            // Column sums of x − 2 .. x + 5 and x + 2 .. x + 9, laid out as columns x − 2 .. x + 9.
            _mm_store_si128(reinterpret_cast<__m128i*>(columns), left);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(columns + 4), right);
            __m128i sum = left;
            for (int k = 1; k < 5; ++k)
                sum = _mm_add_epi16(sum, _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns + k)));
            const __m128i v = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(sum, w), _mm_mullo_epi16(Load8x16(p + x), wc)),
                                            _mm_set1_epi16(128));
            const __m128i r = _mm_srli_epi16(v, 8);
            Store64(out + x, _mm_packus_epi16(r, r));
        }
        for (; x < x1; ++x)
        {
            int n24 = -p[x];
            for (int dy = -2; dy <= 2; ++dy)
            {
                const uint8_t* r = p + ptrdiff_t(dy) * srcStride + x;
                n24 += r[-2] + r[-1] + r[0] + r[1] + r[2];
            }
            out[x] = uint8_t((weight * n24 + centre * p[x] + 128) >> 8);
        }
        for (x = x1 > x0 ? x1 : x0; x < width; ++x)
            out[x] = p[x];
    }
}

// ---- sharpening -----------------------------------------------------------------------

void Sharpen(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, uint8_t* scratch,
             int32_t scratchStride, uint8_t* dst, int32_t dstStride, int32_t shift)
{
    if (width < 3 || height < 3 || shift < 0)
    {
        KemVideoSharpenC(src, srcStride, width, height, scratch, scratchStride, dst, dstStride, shift);
        return;
    }
    Smooth3x3(src, srcStride, width, height, scratch, scratchStride, 0, 0);
    if (src != dst)
    {
        std::memmove(dst, src, size_t(width));
        std::memmove(Row(dst, dstStride, height - 1), Row(src, srcStride, height - 1), size_t(width));
    }
    // A 16-bit Laplacian lies within ±2040, so shifting it by 15 gives what any larger shift gives.
    const __m128i count = _mm_cvtsi32_si128(shift > 15 ? 15 : shift);
    for (int y = 1; y < height - 1; ++y)
    {
        const uint8_t* p = Row(src, srcStride, y);
        const uint8_t* t = scratch + ptrdiff_t(y) * scratchStride;
        uint8_t* out = Row(dst, dstStride, y);
        const uint8_t first = p[0], lastSample = p[width - 1];
        int x = 1;
        for (; x + 8 <= width - 1; x += 8)
        {
            const uint8_t* a = t + x - scratchStride;
            const uint8_t* b = t + x + scratchStride;
            const __m128i c = Load8x16(t + x);
            const __m128i n8 = _mm_add_epi16(
                _mm_add_epi16(_mm_add_epi16(Load8x16(a - 1), Load8x16(a)), _mm_add_epi16(Load8x16(a + 1), Load8x16(t + x - 1))),
                _mm_add_epi16(_mm_add_epi16(Load8x16(t + x + 1), Load8x16(b - 1)), _mm_add_epi16(Load8x16(b), Load8x16(b + 1))));
            const __m128i laplacian = _mm_sub_epi16(_mm_slli_epi16(c, 3), n8);
            const __m128i v = _mm_add_epi16(Load8x16(p + x), _mm_sra_epi16(laplacian, count));
            Store64(out + x, _mm_packus_epi16(v, v));
        }
        for (; x < width - 1; ++x)
        {
            const uint8_t* q = t + x;
            const int n8 = q[-scratchStride - 1] + q[-scratchStride] + q[-scratchStride + 1] + q[-1] + q[1] +
                           q[scratchStride - 1] + q[scratchStride] + q[scratchStride + 1];
            const int v = p[x] + ((8 * q[0] - n8) >> shift);
            out[x] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
        out[0] = first;
        out[width - 1] = lastSample;
    }
}
} // namespace

void KemVideoInstallSse2FilterKernels(KemVideoKernelTable* table)
{
    table->downscale2Filtered = Downscale2Filtered;
    table->downscale2Box = Downscale2Box;
    table->downscale4 = Downscale4;
    table->downscale4To3 = Downscale4To3;
    table->smoothPlane = SmoothPlane;
    table->smooth3x3 = Smooth3x3;
    table->blur5x5 = Blur5x5;
    table->sharpen = Sharpen;
}
