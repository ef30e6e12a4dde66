// Portable colour kernels: packed RGB, packed and semi-planar YUV to 4:2:0 and back, with
// the system's integer coefficient sets, odd-size completion and dither noise.
#include "Video/KemVideoColorKernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "Os/KemRandom.h"
#include "Video/KemVideoPortableKernels.h"

namespace
{
inline uint8_t Clamp255(int32_t v)
{
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// A bottom-up source (negative height) is walked from its last row with the negated stride.
inline void Upright(const uint8_t*& src, int32_t& stride, int32_t& height)
{
    // With height −4 and stride 100, src moves on by 300 bytes, stride becomes −100 and height 4.
    // The height must be negated first, because the offset uses the positive row count.
    if (height < 0)
    {
        height = -height;
        src += intptr_t(height - 1) * stride;
        stride = -stride;
    }
}

// Weights of R, G and B for each output, in 1/256 units; the offsets 16 (luma) and 128 (chroma)
// are added by the kernels.
struct Forward
{
    int32_t yr, yg, yb, ur, ug, ub, vr, vg, vb;
};
// The luma weights sum to 220, so white gives (220 · 255 >> 8) + 16 = 235 and black 16. Each
// chroma row sums to 0, so greys land on 128.
constexpr Forward kBt601 = {66, 129, 25, -38, -74, 112, 112, -94, -18};
constexpr Forward kBt709 = {47, 157, 16, -26, -87, 112, 112, -102, -10};

// The V factor for red is in 1/128 units, the green and blue factors in 1/64. The constants rc, gc
// and bc take out the 128 offset of chroma and the 16 offset of luma together, so the kernels use
// raw sample values.
struct Inverse
{
    int32_t rv, rc, gv, gu, gc, bu, bc;
};
// For Y = 235 and U = V = 128, luma scales to 273 and each channel's offset is −19, giving 254 for
// R, G and B.
constexpr Inverse kInv601 = {204, 223, 52, 25, 135, 129, 277};
constexpr Inverse kInv709 = {229, 248, 34, 14, 78, 135, 289};

// ---- dither noise ---------------------------------------------------------------------

constexpr int16_t kNoiseHead[16] = {-2, -1, 1, -2, -6, -4, 0, 2, 2, 2, -5, -5, 1, 3, -1, 0};

struct NoiseTable
{
    // The 16 extra entries repeat the first 16, so a run of 16 values can be read from any start
    // inside the table without wrapping.
    int16_t v[KemVideoDitherNoiseSize + 16];
    NoiseTable()
    {
        // Counts per value follow a normal law of standard deviation 4 over −15 … 15,
        // symmetric so that the mean is exactly 0; the rest of the 16,384 goes to 0.
        int32_t counts[31];
        int32_t total = 0;
        for (int32_t i = 1; i <= 15; ++i)
        {
            // The normal law's share between i − 0.5 and i + 0.5, as a difference of two tails.
            // For i = 1 it is about 0.096, or roughly 1,580 entries. The lower limit of 1 below
            // keeps even ±15 present.
            const double p = 0.5 * (std::erfc((i - 0.5) / (4.0 * std::sqrt(2.0))) -
                                    std::erfc((i + 0.5) / (4.0 * std::sqrt(2.0))));
            const int32_t c = std::max<int32_t>(1, int32_t(std::lround(p * KemVideoDitherNoiseSize)));
            counts[15 + i] = counts[15 - i] = c;
            total += 2 * c;
        }
        counts[15] = KemVideoDitherNoiseSize - total;
        int32_t n = 0;
        for (int32_t i = 0; i < 31; ++i)
            for (int32_t k = 0; k < counts[i]; ++k)
                v[n++] = int16_t(i - 15);
        // A fixed shuffle (a 32-bit LCG), so every run builds the same table.
        uint32_t seed = 0x5EED1234u;
        // A Fisher–Yates shuffle running down from the end. The index comes from seed >> 8 because
        // the lowest bits of such a generator repeat after short periods.
        for (int32_t i = KemVideoDitherNoiseSize - 1; i > 0; --i)
        {
            seed = seed * 1664525u + 1013904223u;
            std::swap(v[i], v[(seed >> 8) % uint32_t(i + 1)]);
        }
        // The table begins with its known first values, moved there from further on so the
        // distribution stays as built.
        for (int32_t i = 0; i < 16; ++i)
            for (int32_t j = i; j < KemVideoDitherNoiseSize; ++j)
                if (v[j] == kNoiseHead[i])
                {
                    // A swap rather than a store keeps the count of every value, and so the zero
                    // mean. The search starts at i so that head values already placed are not
                    // moved again.
                    std::swap(v[i], v[j]);
                    break;
                }
        // This must follow the shuffle and the head placement, since it repeats the final first 16
        // values.
        std::memcpy(v + KemVideoDitherNoiseSize, v, 16 * sizeof(int16_t));
    }
};

// Holds the caller's pointer, not a copy: the three words behind it must stay valid as long as it
// is set. Null selects random starts.
std::atomic<const uint32_t*> g_fixedStarts{nullptr};

// The dither state of one conversion call: start offsets are drawn once, then Luma and Chroma look
// the noise up by sample index. With dither off both return the sample unchanged.
struct Dither
{
    int32_t shift = -1; // −1: no dither
    const int16_t* noise = nullptr;
    uint32_t yStart = 0, uStart = 0, vStart = 0;

    Dither(int32_t level, bool roundChromaStarts)
    {
        if (level <= 0)
            return;
        // Level 1 gives shift 2, level 2 gives 1, and level 3 or more gives 0, the strongest
        // noise.
        shift = 3 - std::min(level, 3);
        noise = KemVideoDitherNoise();
        uint32_t r[3] = {0, 0, 0};
        if (const uint32_t* fixed = g_fixedStarts.load(std::memory_order_acquire))
            std::memcpy(r, fixed, sizeof(r));
        else if (!KemRandomGetBytes(r, sizeof(r)))
            r[0] = r[1] = r[2] = 0; // without the random source the noise still works from 0
        // Luma starts are rounded down to a multiple of 8, so a drawn 1,005 becomes 1,000; chroma
        // starts are rounded only for callers that ask for it.
        yStart = (r[0] % KemVideoDitherNoiseSize) & ~7u;
        uStart = r[1] % KemVideoDitherNoiseSize;
        vStart = r[2] % KemVideoDitherNoiseSize;
        if (roundChromaStarts)
        {
            uStart &= ~7u;
            vStart &= ~7u;
        }
    }
    bool On() const { return shift >= 0; }
    uint8_t Luma(uint8_t y, uint32_t index) const
    {
        if (!On())
            return y;
        // The added half step rounds the scaled noise to nearest. At level 1 a noise of 3 adds (3
        // + 2) >> 2 = 1 and −6 adds −1, and the extremes ±15 add ±4; at level 3 the noise is added
        // as it is.
        const int32_t n = noise[index % KemVideoDitherNoiseSize];
        return Clamp255(y + ((n + (1 << shift) / 2) >> shift));
    }
    uint8_t Chroma(uint8_t c, uint32_t start, uint32_t index) const
    {
        if (!On())
            return c;
        // Chroma shifts one bit further than luma and so gets about half the noise: at level 1 the
        // extremes ±15 add only ±2.
        const int32_t n = noise[(start + index) % KemVideoDitherNoiseSize];
        return Clamp255(c + ((n + (1 << shift)) >> (shift + 1)));
    }
};

// ---- packed RGB to 4:2:0 ----------------------------------------------------------------

inline uint8_t ForwardY(const Forward& c, int32_t r, int32_t g, int32_t b)
{
    // Pure red under the BT.601 set gives (66 · 255 >> 8) + 16 = 81.
    return Clamp255(((c.yr * r + c.yg * g + c.yb * b) >> 8) + 16);
}

// The last column (row) of an odd size counts as a pair of equal columns (rows): its luma
// goes into both and the chroma averages reduce to the present samples.
template <int Bpp, int R, int G, int B>
void Packed4ToI420(const Forward& c, uint8_t* dstY, int32_t dstYStride, uint8_t* dstU, int32_t dstUStride,
                   uint8_t* dstV, int32_t dstVStride, const uint8_t* src, int32_t srcStride, int32_t width,
                   int32_t height)
{
    if (width <= 0 || height == 0)
        return;
    Upright(src, srcStride, height);
    // The loop condition visits the last row of an odd height too.
    for (int32_t row = 0; 2 * row < height; ++row)
    {
        const uint8_t* s0 = src + intptr_t(2 * row) * srcStride;
        const uint8_t* s1 = 2 * row + 1 < height ? s0 + srcStride : s0;
        uint8_t* d0 = dstY + intptr_t(2 * row) * dstYStride;
        // This second row is written even when the source has none, so the luma plane needs room
        // for even dimensions: a 5 × 3 picture writes 6 × 4 luma samples and 3 × 2 samples in each
        // chroma plane.
        uint8_t* d1 = d0 + dstYStride;
        uint8_t* u = dstU + intptr_t(row) * dstUStride;
        uint8_t* v = dstV + intptr_t(row) * dstVStride;
        for (int32_t col = 0; 2 * col < width; ++col)
        {
            const int32_t x0 = 2 * col;
            const int32_t x1 = x0 + 1 < width ? x0 + 1 : x0;
            const uint8_t* p00 = s0 + x0 * Bpp;
            const uint8_t* p01 = s0 + x1 * Bpp;
            const uint8_t* p10 = s1 + x0 * Bpp;
            const uint8_t* p11 = s1 + x1 * Bpp;
            d0[x0] = ForwardY(c, p00[R], p00[G], p00[B]);
            d0[x0 + 1] = ForwardY(c, p01[R], p01[G], p01[B]);
            d1[x0] = ForwardY(c, p10[R], p10[G], p10[B]);
            d1[x0 + 1] = ForwardY(c, p11[R], p11[G], p11[B]);
            // Averages each column first and then the two results, rounding up both times. A
            // single 1 among three zeros in the first column gives 1, whereas one four-sample
            // mean, (1 + 2) >> 2, would give 0. The order is therefore part of the result.
            const auto mean = [&](int k)
            {
                const int32_t a = (p00[k] + p10[k] + 1) >> 1;
                const int32_t b = (p01[k] + p11[k] + 1) >> 1;
                return (a + b + 1) >> 1;
            };
            // Chroma comes from the averaged colour here, with one weighted sum per 2 × 2 block,
            // unlike the 3-byte kernel, which averages per-pixel chroma.
            const int32_t r = mean(R), g = mean(G), b = mean(B);
            u[col] = Clamp255(((c.ur * r + c.ug * g + c.ub * b) >> 8) + 128);
            v[col] = Clamp255(((c.vr * r + c.vg * g + c.vb * b) >> 8) + 128);
        }
    }
}

// Binds the coefficient set at compile time so the function has the kernel table's signature;
// KemBgraToI420WithMatrix calls the inner template with a run-time set instead.
template <int R, int G, int B, const Forward& C>
void Packed4ToI420Slot(uint8_t* dY, int32_t dYs, uint8_t* dU, int32_t dUs, uint8_t* dV, int32_t dVs,
                       const uint8_t* src, int32_t ss, int32_t w, int32_t h)
{
    Packed4ToI420<4, R, G, B>(C, dY, dYs, dU, dUs, dV, dVs, src, ss, w, h);
}

// 3-byte RGB: chroma is the rounded mean of the per-pixel values; the corner block of an
// odd width and height is completed from its neighbours above and to the left.
template <int R, int G, int B>
void Packed3ToI420(uint8_t* dstY, int32_t dstYStride, uint8_t* dstU, int32_t dstUStride, uint8_t* dstV,
                   int32_t dstVStride, const uint8_t* src, int32_t srcStride, int32_t width, int32_t height)
{
    if (width <= 0 || height == 0)
        return;
    Upright(src, srcStride, height);
    const Forward& c = kBt601;
    // Each pixel's chroma is shifted down before averaging and stays signed; the 128 offset is
    // added only after the mean.
    const auto pu = [&](const uint8_t* p) { return (c.ur * p[R] + c.ug * p[G] + c.ub * p[B]) >> 8; };
    const auto pv = [&](const uint8_t* p) { return (c.vr * p[R] + c.vg * p[G] + c.vb * p[B]) >> 8; };
    for (int32_t row = 0; 2 * row < height; ++row)
    {
        const bool lastOddRow = 2 * row + 1 >= height;
        const uint8_t* s0 = src + intptr_t(2 * row) * srcStride;
        const uint8_t* s1 = lastOddRow ? s0 : s0 + srcStride;
        uint8_t* d0 = dstY + intptr_t(2 * row) * dstYStride;
        uint8_t* d1 = d0 + dstYStride;
        uint8_t* u = dstU + intptr_t(row) * dstUStride;
        uint8_t* v = dstV + intptr_t(row) * dstVStride;
        for (int32_t col = 0; 2 * col < width; ++col)
        {
            const int32_t x0 = 2 * col;
            const bool lastOddCol = x0 + 1 >= width;
            // A 1 × 1 picture has no neighbours, so the last condition sends it down the normal
            // path. For 3 × 3 the corner takes the luma written at column 2 of row 1, and its
            // chroma is the mean of the samples above and to the left. The row-by-row scan
            // guarantees those outputs already exist.
            if (lastOddRow && lastOddCol && (row > 0 || col > 0))
            {
                // Not read from the source: luma of the pixel above, chroma the mean of the
                // samples above and to the left (the one present when only one is).
                const uint8_t y = row > 0 ? d0[x0 - dstYStride] : d0[x0 - 1];
                d0[x0] = d0[x0 + 1] = d1[x0] = d1[x0 + 1] = y;
                const auto corner = [&](uint8_t* plane, int32_t stride)
                {
                    if (row > 0 && col > 0)
                        plane[col] = uint8_t((plane[col - stride] + plane[col - 1] + 1) >> 1);
                    else
                        plane[col] = row > 0 ? plane[col - stride] : plane[col - 1];
                };
                corner(u, dstUStride);
                corner(v, dstVStride);
                continue;
            }
            const int32_t x1 = lastOddCol ? x0 : x0 + 1;
            const uint8_t* p00 = s0 + x0 * 3;
            const uint8_t* p01 = s0 + x1 * 3;
            const uint8_t* p10 = s1 + x0 * 3;
            const uint8_t* p11 = s1 + x1 * 3;
            d0[x0] = ForwardY(c, p00[R], p00[G], p00[B]);
            d0[x0 + 1] = ForwardY(c, p01[R], p01[G], p01[B]);
            d1[x0] = ForwardY(c, p10[R], p10[G], p10[B]);
            d1[x0 + 1] = ForwardY(c, p11[R], p11[G], p11[B]);
            // With a repeated row or column the four-sample mean equals the two-sample one.
            u[col] = Clamp255(((pu(p00) + pu(p01) + pu(p10) + pu(p11) + 2) >> 2) + 128);
            v[col] = Clamp255(((pv(p00) + pv(p01) + pv(p10) + pv(p11) + 2) >> 2) + 128);
        }
    }
}

// ---- 4:2:0 to packed RGB ----------------------------------------------------------------

template <int A, int R, int G, int B, const Inverse& K>
void I420ToPacked4(const uint8_t* srcY, int32_t srcYStride, const uint8_t* srcU, int32_t srcUStride,
                   const uint8_t* srcV, int32_t srcVStride, uint8_t* dst, int32_t dstStride, int32_t width,
                   int32_t height, int32_t ditherLevel)
{
    // Only whole 2 × 2 blocks are converted: the last column or row of an odd size is not written,
    // and a picture less than 2 wide or high writes nothing.
    if (width < 2 || height < 2)
        return;
    const Dither d(ditherLevel, false);
    // Luma noise advances by the width rounded up to 8 per row, so with the rounded start every
    // row begins at a multiple of 8. A width of 20 steps by 24.
    const uint32_t w8 = (uint32_t(width) + 7) & ~7u;
    const int32_t blocksAcross = width / 2;
    for (int32_t row = 0; row < height / 2; ++row)
        for (int32_t col = 0; col < blocksAcross; ++col)
        {
            // Chroma noise is indexed by a running block number without row padding, unlike the
            // packed 4:2:2 kernel below, so the two give different noise for the same picture.
            const uint32_t block = uint32_t(row * blocksAcross + col);
            const int32_t U = d.Chroma(srcU[intptr_t(row) * srcUStride + col], d.uStart, block);
            const int32_t V = d.Chroma(srcV[intptr_t(row) * srcVStride + col], d.vStart, block);
            // The chroma part of each channel is computed once and shared by the block's four
            // pixels. It may be negative, so clamping waits until luma has been added.
            const int32_t rOff = ((K.rv * V) >> 7) - K.rc;
            const int32_t gOff = K.gc - ((K.gv * V + K.gu * U) >> 6);
            const int32_t bOff = (K.bu * U) / 64 - K.bc;
            for (int32_t dy = 0; dy < 2; ++dy)
                for (int32_t dx = 0; dx < 2; ++dx)
                {
                    const int32_t x = 2 * col + dx, y = 2 * row + dy;
                    const uint8_t Y =
                        d.Luma(srcY[intptr_t(y) * srcYStride + x], d.yStart + uint32_t(y) * w8 + x);
                    // 149/128 is about 1.164, which stretches the luma span 16 … 235 to nearly 0 …
                    // 255; the offsets above remove the 16.
                    const int32_t t = (149 * Y) >> 7;
                    uint8_t* p = dst + intptr_t(y) * dstStride + 4 * x;
                    p[A] = 255;
                    p[R] = Clamp255(t + rOff);
                    p[G] = Clamp255(t + gOff);
                    p[B] = Clamp255(t + bOff);
                }
        }
}

// ---- 4:2:0 to packed 4:2:2 -----------------------------------------------------------------

template <int Y0, int U, int Y1, int V>
void I420ToPacked422(const uint8_t* srcY, int32_t srcYStride, const uint8_t* srcU, int32_t srcUStride,
                     const uint8_t* srcV, int32_t srcVStride, uint8_t* dst, int32_t dstStride, int32_t width,
                     int32_t height, int32_t ditherLevel)
{
    if (width < 2 || height < 2)
        return;
    // Chroma starts are rounded to 8 here and rows step by the padded c8, so chroma rows also
    // begin at multiples of 8 in the noise table.
    const Dither d(ditherLevel, true);
    const uint32_t w8 = (uint32_t(width) + 7) & ~7u;
    // For width 20 there are 10 chroma samples a row, padded to 16, while luma rows step by 24.
    const uint32_t c8 = (uint32_t(width / 2) + 7) & ~7u;
    for (int32_t row = 0; row < height / 2; ++row)
        for (int32_t col = 0; col < width / 2; ++col)
        {
            const uint32_t block = uint32_t(row) * c8 + uint32_t(col);
            const uint8_t u = d.Chroma(srcU[intptr_t(row) * srcUStride + col], d.uStart, block);
            const uint8_t v = d.Chroma(srcV[intptr_t(row) * srcVStride + col], d.vStart, block);
            // Both output rows of the block carry the same dithered chroma pair, since 4:2:0 holds
            // one for two rows; only luma differs.
            for (int32_t dy = 0; dy < 2; ++dy)
            {
                const int32_t y = 2 * row + dy, x = 2 * col;
                const uint8_t* sy = srcY + intptr_t(y) * srcYStride + x;
                uint8_t* p = dst + intptr_t(y) * dstStride + 4 * col;
                p[Y0] = d.Luma(sy[0], d.yStart + uint32_t(y) * w8 + x);
                p[Y1] = d.Luma(sy[1], d.yStart + uint32_t(y) * w8 + x + 1);
                p[U] = u;
                p[V] = v;
            }
        }
}

// ---- packed 4:2:2 to 4:2:0, plain and rotated ------------------------------------------------

// Where sample (x, y) of a width × height plane lands when turned clockwise; the extra row
// y == height of an odd source height falls beyond the visible picture on every angle.
inline uint8_t* RotatedAt(uint8_t* dst, int32_t stride, int32_t width, int32_t height, int32_t x, int32_t y,
                          int32_t angle)
{
    // Without this case the extra row y == height would flip to −1 and write before the plane. At
    // 90 degrees a 4 × 3 source puts sample (0, 0) at row 0, column 2, and its extra row at column
    // 3, just past the three visible columns. The destination needs room for that extra line.
    const int32_t flippedY = y >= height ? height : height - 1 - y;
    // An angle other than 90, 180 or 270 leaves the picture unturned; the plain conversion relies
    // on this by passing 0.
    switch (angle)
    {
    case 90:
        return dst + intptr_t(x) * stride + flippedY;
    case 180:
        return dst + intptr_t(flippedY) * stride + (width - 1 - x);
    case 270:
        return dst + intptr_t(width - 1 - x) * stride + y;
    default:
        return dst + intptr_t(y) * stride + x;
    }
}

template <int Y0, int U, int Y1, int V>
void Packed422ToI420Rotate(uint8_t* dstY, int32_t dstYStride, uint8_t* dstU, int32_t dstUStride,
                           uint8_t* dstV, int32_t dstVStride, const uint8_t* src, int32_t srcStride,
                           int32_t width, int32_t height, int32_t angle)
{
    if (width < 2 || height == 0)
        return;
    Upright(src, srcStride, height);
    const int32_t pairs = width / 2;
    // The mirrored angles measure from this even width, so with an odd source width the dropped
    // last column leaves no gap at the start of a turned row.
    const int32_t lumaWidth = 2 * pairs;
    // Rounded up, so the chroma row index stays below it and the extra-row case of RotatedAt never
    // arises for chroma.
    const int32_t chromaHeight = (height + 1) / 2;
    for (int32_t row = 0; 2 * row < height; ++row)
    {
        const bool hasSecond = 2 * row + 1 < height;
        const uint8_t* s0 = src + intptr_t(2 * row) * srcStride;
        // For the missing row of an odd height the last row is used twice; the rounded mean of two
        // equal chroma samples is the sample itself.
        const uint8_t* s1 = hasSecond ? s0 + srcStride : s0;
        for (int32_t p = 0; p < pairs; ++p)
        {
            const uint8_t* a = s0 + 4 * p;
            const uint8_t* b = s1 + 4 * p;
            const int32_t x = 2 * p;
            *RotatedAt(dstY, dstYStride, lumaWidth, height, x, 2 * row, angle) = a[Y0];
            *RotatedAt(dstY, dstYStride, lumaWidth, height, x + 1, 2 * row, angle) = a[Y1];
            *RotatedAt(dstY, dstYStride, lumaWidth, height, x, 2 * row + 1, angle) = b[Y0];
            *RotatedAt(dstY, dstYStride, lumaWidth, height, x + 1, 2 * row + 1, angle) = b[Y1];
            *RotatedAt(dstU, dstUStride, pairs, chromaHeight, p, row, angle) =
                uint8_t((a[U] + b[U] + 1) >> 1);
            *RotatedAt(dstV, dstVStride, pairs, chromaHeight, p, row, angle) =
                uint8_t((a[V] + b[V] + 1) >> 1);
        }
    }
}

template <int Y0, int U, int Y1, int V>
void Packed422ToI420(uint8_t* dY, int32_t dYs, uint8_t* dU, int32_t dUs, uint8_t* dV, int32_t dVs,
                     const uint8_t* src, int32_t ss, int32_t w, int32_t h)
{
    Packed422ToI420Rotate<Y0, U, Y1, V>(dY, dYs, dU, dUs, dV, dVs, src, ss, w, h, 0);
}

// "yuv2": full-range luma and signed chroma, brought to studio range.
void Yuv2ToI420(uint8_t* dstY, int32_t dstYStride, uint8_t* dstU, int32_t dstUStride, uint8_t* dstV,
                int32_t dstVStride, const uint8_t* src, int32_t srcStride, int32_t width, int32_t height)
{
    if (width < 2 || height == 0)
        return;
    Upright(src, srcStride, height);
    // Maps 0 to 16 and 255 to (56,100 >> 8) + 16 = 235.
    const auto luma = [](uint8_t y) { return uint8_t(((y * 220) >> 8) + 16); };
    // The byte is reinterpreted as signed, and the result still lacks the 128 offset: −128 gives
    // −113 and 127 gives 112, so stored chroma spans 15 … 240.
    const auto chroma = [](uint8_t c) { return (int32_t(int8_t(c)) * 113) >> 7; };
    for (int32_t row = 0; 2 * row < height; ++row)
    {
        const bool hasSecond = 2 * row + 1 < height;
        const uint8_t* s0 = src + intptr_t(2 * row) * srcStride;
        const uint8_t* s1 = hasSecond ? s0 + srcStride : s0;
        uint8_t* d0 = dstY + intptr_t(2 * row) * dstYStride;
        uint8_t* d1 = d0 + dstYStride;
        for (int32_t p = 0; p < width / 2; ++p)
        {
            const uint8_t* a = s0 + 4 * p;
            const uint8_t* b = s1 + 4 * p;
            d0[2 * p] = luma(a[0]);
            d0[2 * p + 1] = luma(a[2]);
            d1[2 * p] = luma(b[0]);
            d1[2 * p + 1] = luma(b[2]);
            // The mean is taken on signed values and the offset added last. On the last row of an
            // odd height only the row that exists contributes.
            const auto mix = [&](int k) {
                return hasSecond ? uint8_t(((chroma(a[k]) + chroma(b[k]) + 1) >> 1) + 128)
                                 : uint8_t(chroma(a[k]) + 128);
            };
            dstU[intptr_t(row) * dstUStride + p] = mix(1);
            dstV[intptr_t(row) * dstVStride + p] = mix(3);
        }
    }
}

// "M420": groups of two luma lines and one interleaved U,V line; srcStride is the distance
// between groups, so each line of a group lies a third of it after the previous one.
void M420ToI420(uint8_t* dstY, int32_t dstYStride, uint8_t* dstU, int32_t dstUStride, uint8_t* dstV,
                int32_t dstVStride, const uint8_t* src, int32_t srcStride, int32_t width, int32_t height)
{
    // A negative height is refused here rather than read as bottom-up.
    if (width <= 0 || height <= 0)
        return;
    const int32_t line = srcStride / 3;
    // Only complete groups are read, so the last row of an odd height is not written. An odd width
    // still copies all its luma, but only width / 2 chroma pairs.
    for (int32_t g = 0; g < height / 2; ++g)
    {
        const uint8_t* s = src + intptr_t(g) * srcStride;
        std::memcpy(dstY + intptr_t(2 * g) * dstYStride, s, size_t(width));
        std::memcpy(dstY + intptr_t(2 * g + 1) * dstYStride, s + line, size_t(width));
        const uint8_t* uv = s + 2 * intptr_t(line);
        uint8_t* u = dstU + intptr_t(g) * dstUStride;
        uint8_t* v = dstV + intptr_t(g) * dstVStride;
        for (int32_t i = 0; i < width / 2; ++i)
        {
            u[i] = uv[2 * i];
            v[i] = uv[2 * i + 1];
        }
    }
}
} // namespace

const int16_t* KemVideoDitherNoise()
{
    // Built on the first call; C++ makes that initialisation run once even when several threads
    // arrive together. The table is constant afterwards, so the pointer may be shared freely.
    static const NoiseTable table;
    return table.v;
}

void KemVideoDitherSetFixedStarts(const uint32_t* starts)
{
    // The release store pairs with the acquire load in Dither, so a converting thread that sees
    // the pointer also sees the three words written before this call.
    g_fixedStarts.store(starts, std::memory_order_release);
}

void KemVideoDitherDrawStarts(bool roundChromaStarts, uint32_t starts[3])
{
    // Level 1 merely switches the dither on; the starts do not depend on the level. With random
    // starts, each call makes a fresh draw and does not report those of an earlier conversion.
    const Dither d(1, roundChromaStarts);
    starts[0] = d.yStart;
    starts[1] = d.uStart;
    starts[2] = d.vStart;
}

void KemBgraToI420WithMatrix(uint8_t* dstY, int32_t dstYStride, uint8_t* dstU, int32_t dstUStride,
                             uint8_t* dstV, int32_t dstVStride, const uint8_t* src, int32_t srcStride,
                             int32_t width, int32_t height, const KemVideoColorMatrix* matrix)
{
    // The entries are read as three rows of R, G, B weights for Y, U and V in 1/256 units. The
    // offsets 16 and 128 are added by the shared kernel and must not be worked into the matrix.
    const int32_t* k = matrix->k;
    const Forward c = {k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7], k[8]};
    Packed4ToI420<4, 2, 1, 0>(c, dstY, dstYStride, dstU, dstUStride, dstV, dstVStride, src, srcStride, width,
                              height);
}

void KemI420ToRgbaWithMatrix(const uint8_t* srcY, int32_t srcYStride, const uint8_t* srcU, int32_t srcUStride,
                             const uint8_t* srcV, int32_t srcVStride, uint8_t* dst, int32_t dstStride,
                             int32_t width, int32_t height, const KemVideoColorMatrix* matrix,
                             int32_t ditherLevel)
{
    if (width < 2 || height < 2)
        return;
    // Rows of three hold the Y, U and V weights, in the order blue, green, red, which is the
    // reverse of the byte order written below.
    const int32_t* k = matrix->k;
    const Dither d(ditherLevel, false);
    const uint32_t w8 = (uint32_t(width) + 7) & ~7u;
    const int32_t blocksAcross = width / 2;
    for (int32_t row = 0; row < height / 2; ++row)
        for (int32_t col = 0; col < blocksAcross; ++col)
        {
            const uint32_t block = uint32_t(row * blocksAcross + col);
            // Noise is added to the stored byte, with its 0 … 255 clamp, before the value is
            // centred on zero.
            const int32_t u = d.Chroma(srcU[intptr_t(row) * srcUStride + col], d.uStart, block) - 128;
            const int32_t v = d.Chroma(srcV[intptr_t(row) * srcVStride + col], d.vStart, block) - 128;
            // Removes the luma offset of 16 in the same sum, and the 128 rounds the division by
            // 256 to nearest.
            const int32_t rOff = (k[7] * u + k[8] * v - 16 * k[6] + 128) >> 8;
            const int32_t gOff = (k[4] * u + k[5] * v - 16 * k[3] + 128) >> 8;
            const int32_t bOff = (k[1] * u + k[2] * v - 16 * k[0] + 128) >> 8;
            for (int32_t dy = 0; dy < 2; ++dy)
                for (int32_t dx = 0; dx < 2; ++dx)
                {
                    const int32_t x = 2 * col + dx, y = 2 * row + dy;
                    const uint8_t Y =
                        d.Luma(srcY[intptr_t(y) * srcYStride + x], d.yStart + uint32_t(y) * w8 + x);
                    // One luma product serves all three channels, while the offsets use k[6], k[3]
                    // and k[0] separately; the matrix must therefore carry the same luma weight in
                    // all three rows.
                    const int32_t t = (k[0] * Y) >> 8;
                    uint8_t* p = dst + intptr_t(y) * dstStride + 4 * x;
                    p[0] = Clamp255(t + rOff);
                    p[1] = Clamp255(t + gOff);
                    p[2] = Clamp255(t + bOff);
                    p[3] = 255;
                }
        }
}

void KemI420ToYuv2(const uint8_t* srcY, int32_t srcYStride, const uint8_t* srcU, int32_t srcUStride,
                   const uint8_t* srcV, int32_t srcVStride, uint8_t* dst, int32_t dstStride, int32_t width,
                   int32_t height)
{
    // Sizes below 2 need no test, as the halved bounds are then 0. The last column or row of an
    // odd size is left unwritten.
    for (int32_t row = 0; row < height / 2; ++row)
        for (int32_t col = 0; col < width / 2; ++col)
        {
            // Widens chroma by 145/128 and stores it as a signed byte: 240 becomes 126, 128
            // becomes 0 and 16 becomes −127.
            const uint8_t u = uint8_t(int8_t((145 * (srcU[intptr_t(row) * srcUStride + col] - 128)) >> 7));
            const uint8_t v = uint8_t(int8_t((145 * (srcV[intptr_t(row) * srcVStride + col] - 128)) >> 7));
            for (int32_t dy = 0; dy < 2; ++dy)
            {
                const int32_t y = 2 * row + dy;
                const uint8_t* sy = srcY + intptr_t(y) * srcYStride + 2 * col;
                uint8_t* p = dst + intptr_t(y) * dstStride + 4 * col;
                p[0] = sy[0];
                p[1] = u;
                p[2] = sy[1];
                p[3] = v;
            }
        }
}

bool KemBayerToYuv420(uint8_t* dstY, int32_t dstYStride, uint8_t* dstU, int32_t dstUStride, uint8_t* dstV,
                      int32_t dstVStride, const uint8_t* src, int32_t srcStride, uint32_t width,
                      int32_t height, KemAllocator* allocator)
{
    if (width == 0 || width > 0x7FFFFFFFu || height <= 0)
        return false;
    // Computed in 64 bits, where even the largest accepted width and height fit, and compared with
    // the allocator's limit before the size is narrowed to 32 bits for the request.
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
    if (bytes > allocator->maxSize)
        return false;
    uint8_t* bgra = static_cast<uint8_t*>(KemAllocatorAllocate(allocator, uint32_t(bytes)));
    if (bgra == nullptr)
        return false;
    const int32_t w = int32_t(width);
    // Reads a source sample with its coordinates clamped to the picture, so the neighbour means
    // below need no special case at the borders.
    const auto at = [&](int32_t x, int32_t y) -> int32_t
    {
        x = std::min(std::max(x, 0), w - 1);
        y = std::min(std::max(y, 0), height - 1);
        return src[intptr_t(y) * srcStride + x];
    };
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            const int32_t own = at(x, y);
            const int32_t direct = (at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1)) / 4;
            const int32_t diagonal =
                (at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) + at(x + 1, y + 1)) / 4;
            const int32_t across = (at(x - 1, y) + at(x + 1, y)) / 2;
            const int32_t upDown = (at(x, y - 1) + at(x, y + 1)) / 2;
            int32_t b, g, r;
            const bool evenRow = (y & 1) == 0, evenCol = (x & 1) == 0;
            // The mosaic has blue at even row and column, red at odd row and column, and green
            // elsewhere. A green site on an even row thus has blue to its sides and red above and
            // below; on an odd row it is the other way round.
            if (evenRow && evenCol)
                b = own, g = direct, r = diagonal;
            else if (!evenRow && !evenCol)
                r = own, g = direct, b = diagonal;
            else if (evenRow)
                g = own, b = across, r = upDown;
            else
                g = own, r = across, b = upDown;
            uint8_t* p = bgra + (intptr_t(y) * w + x) * 4;
            p[0] = uint8_t(b);
            p[1] = uint8_t(g);
            p[2] = uint8_t(r);
            p[3] = 255;
        }
    // The second stage goes through the kernel table, so it uses whichever tier is installed, and
    // the table must be loaded first. The padding of odd sizes follows that kernel: the portable
    // one writes luma up to even dimensions.
    KemVideoKernels.bgraToI420(dstY, dstYStride, dstU, dstUStride, dstV, dstVStride, bgra, w * 4, w, height);
    KemAllocatorDeallocate(allocator, bgra, uint32_t(bytes));
    return true;
}

// Template arguments are byte positions within a pixel, with colours listed in the order R, G, B
// (4:2:2 as Y0, U, Y1, V). ABGR, for example, has R at byte 3, and the inverse kernels take the
// alpha position first. A pair of slots must use matching positions and coefficient sets, or a
// round trip would swap or shift colours.
void KemVideoLoadPortableColorKernels(KemVideoKernelTable* t)
{
    t->abgrToI420 = Packed4ToI420Slot<3, 2, 1, kBt601>;
    t->i420ToAbgr = I420ToPacked4<0, 3, 2, 1, kInv601>;
    t->argbToI420 = Packed4ToI420Slot<1, 2, 3, kBt601>;
    t->i420ToArgb = I420ToPacked4<0, 1, 2, 3, kInv601>;
    t->bgraToI420Bt709 = Packed4ToI420Slot<2, 1, 0, kBt709>;
    t->i420ToBgraBt709 = I420ToPacked4<3, 2, 1, 0, kInv709>;
    t->bgraToI420 = Packed4ToI420Slot<2, 1, 0, kBt601>;
    t->i420ToBgra = I420ToPacked4<3, 2, 1, 0, kInv601>;
    t->rgbaToI420 = Packed4ToI420Slot<0, 1, 2, kBt601>;
    t->i420ToRgba = I420ToPacked4<3, 0, 1, 2, kInv601>;
    t->rgb24ToI420 = Packed3ToI420<0, 1, 2>;
    t->bgr24ToI420 = Packed3ToI420<2, 1, 0>;
    t->yuyvToI420 = Packed422ToI420<0, 1, 2, 3>;
    t->i420ToYuyv = I420ToPacked422<0, 1, 2, 3>;
    t->uyvyToI420 = Packed422ToI420<1, 0, 3, 2>;
    t->i420ToUyvy = I420ToPacked422<1, 0, 3, 2>;
    t->yuv2ToI420 = Yuv2ToI420;
    t->m420ToI420 = M420ToI420;
    t->yuyvToI420Rotate = Packed422ToI420Rotate<0, 1, 2, 3>;
    t->uyvyToI420Rotate = Packed422ToI420Rotate<1, 0, 3, 2>;
}
