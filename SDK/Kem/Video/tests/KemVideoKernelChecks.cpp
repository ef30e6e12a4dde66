// The checks of the plane, colour, block and polyphase slots, each with a transcription of
// its formulas written sample by sample, and the tests that walk them: every slot at every
// tier the processor offers against the portable kernel, and every portable kernel against
// its transcription.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "Video/KemVideoColorKernels.h"
#include "Video/testing/KemVideoKernelChecker.h"

namespace
{
// Each check body below takes the reference kernel r, the kernel under test t and this context.
// From the context it draws sizes and sample data, and it labels the case through SetCase before
// the kernels run so that a reported difference can be traced to its parameters.
typedef KemVideoCheckContext Ctx;

// Saturates to a byte's range but returns an int, so callers still cast: -5 becomes 0 and 300
// becomes 255. Arithmetic ahead of it must stay in int, since a sum cut to 8 bits first would wrap
// instead of saturating.
int32_t Clamp(int32_t v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Builds the label for SetCase. The format may hold at most four %d fields; callers with fewer
// rely on printf ignoring surplus arguments, here the zero defaults of c and d. Text longer than
// the buffer is cut off by snprintf.
std::string Describe(const char* fmt, int a, int b, int c = 0, int d = 0)
{
    char text[160];
    std::snprintf(text, sizeof(text), fmt, a, b, c, d);
    return text;
}

// ===== transcriptions ============================================================================

// Pixel (x, y) of the picture in a packed source whose negative height means bottom-up rows.
const uint8_t* At(const uint8_t* src, int32_t stride, int32_t height, int32_t bpp, int32_t x, int32_t y)
{
    // With height -4, picture row 0 maps to stored row 4 - 1 - 0 = 3 and picture row 3 to stored
    // row 0, so the transcriptions can walk top-down and leave the flip to this line.
    const int32_t row = height < 0 ? -height - 1 - y : y;
    // Widened before multiplying so that a large row times stride does not overflow 32 bits.
    return src + intptr_t(row) * stride + intptr_t(x) * bpp;
}

// Forward weights in 1/256 units, named by output then input component: ug is the share of green
// in U. The offsets of 16 for luma and 128 for chroma are not part of the table; the conversion
// adds them after the shift.
struct Fwd
{
    int yr, yg, yb, ur, ug, ub, vr, vg, vb;
};
// The luma weights add up to 220, so white gives (220 * 255) >> 8 = 219, plus 16 = 235. The U and
// V weights each add up to 0, so a grey pixel lands on 128 in both planes.
constexpr Fwd k601 = {66, 129, 25, -38, -74, 112, 112, -94, -18};
constexpr Fwd k709 = {47, 157, 16, -26, -87, 112, 112, -102, -10};

// Steps 1-5 of the 4-byte forward conversion.
template <int R, int G, int B, const Fwd& C>
void TPacked4(uint8_t* dY, int32_t dYs, uint8_t* dU, int32_t dUs, uint8_t* dV, int32_t dVs,
              const uint8_t* src, int32_t ss, int32_t w, int32_t h)
{
    // The sign of h matters only to At, which gets the raw value; the block loops need the
    // magnitude.
    const int32_t H = std::abs(h);
    // The walk is over 2 × 2 blocks, and the condition admits a last partial one: a height of 5
    // gives by = 0, 1, 2.
    for (int by = 0; 2 * by < H; ++by)
        for (int bx = 0; 2 * bx < w; ++bx)
        {
            // True only in the last block column or row of an odd size, where the second source
            // column or row does not exist.
            const bool oddW = 2 * bx + 1 == w, oddH = 2 * by + 1 == H;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                {
                    // At an odd edge the last source pixel stands in for its missing neighbour,
                    // yet four luma samples are still written. With w = 5 the block bx = 2 fills
                    // columns 4 and 5, both from source column 4, so the luma plane needs room for
                    // one column and row past the size.
                    const uint8_t* p =
                        At(src, ss, h, 4, oddW ? 2 * bx : 2 * bx + dx, oddH ? 2 * by : 2 * by + dy);
                    // No clamp is needed: the weights are positive and total 220 in both tables,
                    // which keeps the result within 16 to 235.
                    dY[(2 * by + dy) * dYs + 2 * bx + dx] =
                        uint8_t(((C.yr * p[R] + C.yg * p[G] + C.yb * p[B]) >> 8) + 16);
                }
            int avg[3];
            // Maps the fixed order red, green, blue of avg to the byte positions of the format, so
            // the chroma formulas below do not depend on the channel layout.
            const int comp[3] = {R, G, B};
            for (int k = 0; k < 3; ++k)
            {
                const int c = comp[k];
                const int p00 = At(src, ss, h, 4, 2 * bx, 2 * by)[c];
                if (oddW && oddH)
                    avg[k] = p00;
                else if (oddW)
                    avg[k] = (p00 + At(src, ss, h, 4, 2 * bx, 2 * by + 1)[c] + 1) >> 1;
                else if (oddH)
                    avg[k] = (p00 + At(src, ss, h, 4, 2 * bx + 1, 2 * by)[c] + 1) >> 1;
                else
                {
                    // The colour is averaged down the two columns first and then across, rounding
                    // up at both steps. The order and the double rounding show in the result:
                    // samples 0, 0 above 1, 0 give ra = 1, rb = 0 and a final 1, where a single
                    // (sum + 2) >> 2 would give 0.
                    const int ra = (p00 + At(src, ss, h, 4, 2 * bx, 2 * by + 1)[c] + 1) >> 1;
                    const int rb = (At(src, ss, h, 4, 2 * bx + 1, 2 * by)[c] +
                                    At(src, ss, h, 4, 2 * bx + 1, 2 * by + 1)[c] + 1) >>
                                   1;
                    avg[k] = (ra + rb + 1) >> 1;
                }
            }
            // The sum can be negative, and the shift then rounds downwards, not towards zero:
            // -28560 >> 8 is -112, not -111. With the offset the values stay within 15 to 239 for
            // both tables, so the cast to a byte loses nothing.
            dU[by * dUs + bx] = uint8_t(((C.ur * avg[0] + C.ug * avg[1] + C.ub * avg[2]) >> 8) + 128);
            dV[by * dVs + bx] = uint8_t(((C.vr * avg[0] + C.vg * avg[1] + C.vb * avg[2]) >> 8) + 128);
        }
}

// 3-byte forward conversion, corner block of an odd size from its neighbours.
template <int R, int G, int B>
void TPacked3(uint8_t* dY, int32_t dYs, uint8_t* dU, int32_t dUs, uint8_t* dV, int32_t dVs,
              const uint8_t* src, int32_t ss, int32_t w, int32_t h)
{
    // Unlike TPacked4, this conversion turns each pixel into chroma first and averages afterwards,
    // so the two give different roundings for the same colours and cannot share code.
    const int32_t H = std::abs(h);
    const auto Y = [&](int x, int y)
    {
        const uint8_t* p = At(src, ss, h, 3, x, y);
        return ((66 * p[R] + 129 * p[G] + 25 * p[B]) >> 8) + 16;
    };
    // Returns U already shifted but still without the offset of 128, because the averages below
    // are taken over signed values and the offset is added last.
    const auto u = [&](int x, int y)
    {
        const uint8_t* p = At(src, ss, h, 3, x, y);
        return (-38 * p[R] - 74 * p[G] + 112 * p[B]) >> 8;
    };
    const auto v = [&](int x, int y)
    {
        const uint8_t* p = At(src, ss, h, 3, x, y);
        return (112 * p[R] - 94 * p[G] - 18 * p[B]) >> 8;
    };
    for (int by = 0; 2 * by < H; ++by)
        for (int bx = 0; 2 * bx < w; ++bx)
        {
            const bool oddW = 2 * bx + 1 == w, oddH = 2 * by + 1 == H;
            const int x0 = 2 * bx, y0 = 2 * by;
            // The corner block of a picture odd in both directions is filled from converted
            // neighbours, not from its source pixel. This works because blocks are visited row by
            // row, left to right, so those above and to the left are finished. A 1 × 1 picture has
            // no neighbours and falls through to the normal conversion.
            if (oddW && oddH && (by > 0 || bx > 0))
            {
                // Takes the luma sample directly above the corner, or the one to its left when the
                // picture is a single row. In a 5 × 5 picture that is row 3, column 4, repeated
                // into rows 4 and 5 of columns 4 and 5.
                const int above = by > 0 ? dY[(y0 - 1) * dYs + x0] : dY[y0 * dYs + x0 - 1];
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        dY[(y0 + dy) * dYs + x0 + dx] = uint8_t(above);
                // Chroma of the corner is the rounded-up mean of the blocks above and to the left,
                // so 100 and 103 give 102. When the picture is one row or one column, just one
                // neighbour exists and is copied.
                const auto corner = [&](uint8_t* p, int32_t s)
                {
                    if (by > 0 && bx > 0)
                        p[by * s + bx] = uint8_t((p[(by - 1) * s + bx] + p[by * s + bx - 1] + 1) >> 1);
                    else
                        p[by * s + bx] = by > 0 ? p[(by - 1) * s + bx] : p[by * s + bx - 1];
                };
                corner(dU, dUs);
                corner(dV, dVs);
                // Leaves the block as filled from its neighbours; going on would overwrite it with
                // a conversion of the source pixel.
                continue;
            }
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    dY[(y0 + dy) * dYs + x0 + dx] = uint8_t(Y(oddW ? x0 : x0 + dx, oddH ? y0 : y0 + dy));
            if (oddW && oddH)
            {
                // The 1 × 1 picture is the one case that reaches this branch, since larger odd
                // corners were handled above.
                dU[by * dUs + bx] = uint8_t(Clamp(u(x0, y0) + 128));
                dV[by * dVs + bx] = uint8_t(Clamp(v(x0, y0) + 128));
            }
            else if (oddW)
            {
                dU[by * dUs + bx] = uint8_t(Clamp(((u(x0, y0) + u(x0, y0 + 1) + 1) >> 1) + 128));
                dV[by * dVs + bx] = uint8_t(Clamp(((v(x0, y0) + v(x0, y0 + 1) + 1) >> 1) + 128));
            }
            else if (oddH)
            {
                dU[by * dUs + bx] = uint8_t(Clamp(((u(x0, y0) + u(x0 + 1, y0) + 1) >> 1) + 128));
                dV[by * dVs + bx] = uint8_t(Clamp(((v(x0, y0) + v(x0 + 1, y0) + 1) >> 1) + 128));
            }
            else
            {
                // One rounding over four pixels, unlike the nested averages of TPacked4: chroma
                // values 0, 1, 0, 0 give (1 + 2) >> 2 = 0, where averaging in pairs would give 1.
                dU[by * dUs + bx] = uint8_t(
                    Clamp(((u(x0, y0) + u(x0 + 1, y0) + u(x0, y0 + 1) + u(x0 + 1, y0 + 1) + 2) >> 2) + 128));
                dV[by * dVs + bx] = uint8_t(
                    Clamp(((v(x0, y0) + v(x0 + 1, y0) + v(x0, y0 + 1) + v(x0 + 1, y0 + 1) + 2) >> 2) + 128));
            }
        }
}

// The dither starts a kernel draws, replayed from what the checker fixed.
uint32_t g_starts[3];

// Adds table noise to a sample, scaled by the level and clamped to a byte. Level 0 or below
// returns the sample untouched. The caller supplies the running table index, so the position rules
// of each kernel family stay with its transcription.
struct TDither
{
    int level;
    // The shift falls as the level rises, which makes the noise stronger: level 1 shifts by 2,
    // level 2 by 1, and level 3 or above by 0.
    int s() const { return 3 - std::min(level, 3); }
    int Luma(int y, uint32_t i) const
    {
        if (level <= 0)
            return y;
        // The index runs on past the end of the noise table and wraps at 16384 entries, so callers
        // may add start, row and column without reducing the sum.
        const int n = KemVideoDitherNoise()[i % 16384];
        // Half the divisor is added to round to nearest. At level 1 a noise value of 5 adds (5 +
        // 2) >> 2 = 1; at level 3 the shift and the rounding term are both 0 and the full 5 is
        // added.
        return Clamp(y + ((n + (1 << s()) / 2) >> s()));
    }
    int Chroma(int c, uint32_t i) const
    {
        if (level <= 0)
            return c;
        const int n = KemVideoDitherNoise()[i % 16384];
        // One more shift than luma, so the same noise has about half the effect on chroma: at
        // level 3 a value of 5 adds (5 + 1) >> 1 = 3. The rounding term 1 << s() is again half the
        // divisor.
        return Clamp(c + ((n + (1 << s())) >> (s() + 1)));
    }
};

// Inverse weights and constants. rv, gv, gu and bu multiply the chroma samples; rc, gc and bc fold
// the luma offset and the chroma centre into one constant per channel, so neither is subtracted
// from the samples beforehand.
struct Inv
{
    int rv, rc, gv, gu, gc, bu, bc;
};
// With Y = U = V = 128 the luma term is 149, and red is 149 + 204 - 223, green 149 - 154 + 135,
// blue 149 + 258 - 277. All three are 130, so a neutral input stays grey.
constexpr Inv kI601 = {204, 223, 52, 25, 135, 129, 277};
constexpr Inv kI709 = {229, 248, 34, 14, 78, 135, 289};

template <int A, int R, int G, int B, const Inv& K>
void TToPacked4(const uint8_t* sY, int32_t sYs, const uint8_t* sU, int32_t sUs, const uint8_t* sV,
                int32_t sVs, uint8_t* dst, int32_t ds, int32_t w, int32_t h, int32_t level)
{
    const TDither d{level};
    // The luma start is rounded down to a multiple of 8, while both chroma starts are used as
    // drawn. TToPacked422 rounds all three, so this line cannot be shared between the two.
    const uint32_t ys = (g_starts[0] % 16384) & ~7u, us = g_starts[1] % 16384, vs = g_starts[2] % 16384;
    // Luma noise advances by whole groups of eight per row. With w = 10 a row takes 16 entries, so
    // row 1 begins 16 entries after row 0 although six of them went unused.
    const uint32_t w8 = (uint32_t(w) + 7) / 8 * 8;
    // Only whole 2 × 2 blocks are converted. An odd last column or row keeps the bytes the
    // destination held before, and CheckFromI420 compares those too.
    for (int y = 0; y < h / 2 * 2; ++y)
        for (int x = 0; x < w / 2 * 2; ++x)
        {
            // Chroma noise advances by one entry per block with no padding at the row end: with w
            // = 10, the pixel x = 4, y = 2 uses index 1 * 5 + 2 = 7. The four pixels of a block
            // get the same index and so the same dithered U and V.
            const uint32_t block = uint32_t((y / 2) * (w / 2) + x / 2);
            const int Y = d.Luma(sY[y * sYs + x], ys + uint32_t(y) * w8 + uint32_t(x));
            const int U = d.Chroma(sU[(y / 2) * sUs + x / 2], us + block);
            const int V = d.Chroma(sV[(y / 2) * sVs + x / 2], vs + block);
            // Scales luma by 149 / 128 and drops the fraction before any chroma is added; the
            // three channels start from this already truncated value.
            const int t = (149 * Y) >> 7;
            uint8_t* p = dst + y * ds + 4 * x;
            p[A] = 255;
            p[R] = uint8_t(Clamp(t + ((K.rv * V) >> 7) - K.rc));
            // Both products are summed before the one shift. With V = 1 and U = 2 the sum 52 + 50
            // shifts down to 1 under the first table, whereas shifting the products separately
            // would give 0.
            p[G] = uint8_t(Clamp(t - ((K.gv * V + K.gu * U) >> 6) + K.gc));
            // U is a byte value here and cannot be negative, so the division equals a right shift
            // by 6.
            p[B] = uint8_t(Clamp(t + (K.bu * U) / 64 - K.bc));
        }
}

// Y0, U, Y1 and V are the byte positions within the four bytes that carry two pixels. Both rows of
// a chroma row pair repeat the same chroma samples, so one 4:2:0 chroma row feeds two packed rows.
template <int Y0, int U, int Y1, int V>
void TToPacked422(const uint8_t* sY, int32_t sYs, const uint8_t* sU, int32_t sUs, const uint8_t* sV,
                  int32_t sVs, uint8_t* dst, int32_t ds, int32_t w, int32_t h, int32_t level)
{
    const TDither d{level};
    // Here the chroma starts are rounded down to multiples of 8 as well, which differs from
    // TToPacked4.
    const uint32_t ys = (g_starts[0] % 16384) & ~7u, us = (g_starts[1] % 16384) & ~7u,
                   vs = (g_starts[2] % 16384) & ~7u;
    // Rows of chroma noise are padded to groups of eight just like luma: w = 18 has nine chroma
    // samples per row but advances the index by 16.
    const uint32_t w8 = (uint32_t(w) + 7) / 8 * 8, c8 = (uint32_t(w / 2) + 7) / 8 * 8;
    for (int y = 0; y < h / 2 * 2; ++y)
        for (int bx = 0; bx < w / 2; ++bx)
        {
            // Depends on y / 2, so the two rows of a pair use the same noise and write identical U
            // and V bytes.
            const uint32_t chromaIndex = uint32_t(y / 2) * c8 + uint32_t(bx);
            uint8_t* p = dst + y * ds + 4 * bx;
            p[Y0] = uint8_t(d.Luma(sY[y * sYs + 2 * bx], ys + uint32_t(y) * w8 + uint32_t(2 * bx)));
            p[Y1] = uint8_t(d.Luma(sY[y * sYs + 2 * bx + 1], ys + uint32_t(y) * w8 + uint32_t(2 * bx + 1)));
            p[U] = uint8_t(d.Chroma(sU[(y / 2) * sUs + bx], us + chromaIndex));
            p[V] = uint8_t(d.Chroma(sV[(y / 2) * sVs + bx], vs + chromaIndex));
        }
}

// Destination of sample (x, y) of a w × h plane turned clockwise; an extra row y == h of an
// odd source lands beyond the visible picture.
uint8_t* TRot(uint8_t* dst, int32_t ds, int32_t w, int32_t h, int32_t x, int32_t y, int32_t angle)
{
    // The repeated last row of an odd height arrives as y == h. Mirroring it like the others would
    // give -1, in front of the plane, so it is sent to position h, just behind the picture: with h
    // = 5, row 0 goes to 4, row 4 to 0, and the extra row to 5.
    const int32_t fy = y >= h ? h : h - 1 - y;
    // At 90 degrees a source column becomes a destination row and a source row a column counted
    // from the right: the top left sample ends up at the top right.
    if (angle == 90)
        return dst + x * ds + fy;
    if (angle == 180)
        return dst + fy * ds + (w - 1 - x);
    if (angle == 270)
        return dst + (w - 1 - x) * ds + y;
    return dst + y * ds + x;
}

// Unpacks 4:2:2 into three planes and turns them in the same pass by placing samples through TRot.
// The dimensions given to TRot are those of the plane before turning, in samples of that plane.
template <int Y0, int U, int Y1, int V>
void TPacked422Rotate(uint8_t* dY, int32_t dYs, uint8_t* dU, int32_t dUs, uint8_t* dV, int32_t dVs,
                      const uint8_t* src, int32_t ss, int32_t w, int32_t h, int32_t angle)
{
    // Works in pairs of pixels, so an odd last column is dropped, in luma as well as in chroma.
    const int32_t H = std::abs(h), pairs = w / 2;
    // An odd height is rounded up by one row, which repeats the last source row: for H = 5 the
    // rows are 0 to 5, and row 5 reads row 4 again.
    for (int y = 0; y < H + (H & 1); ++y)
        for (int p = 0; p < pairs; ++p)
        {
            // The unit is a pair of pixels, hence 4 bytes per step and the pair number as x.
            const uint8_t* s = At(src, ss, h, 4, p, std::min(y, H - 1));
            *TRot(dY, dYs, 2 * pairs, H, 2 * p, y, angle) = s[Y0];
            *TRot(dY, dYs, 2 * pairs, H, 2 * p + 1, y, angle) = s[Y1];
        }
    // The chroma plane has (H + 1) / 2 rows and r stays below that, so TRot's extra-row case
    // applies to luma alone.
    for (int r = 0; r < (H + 1) / 2; ++r)
        for (int p = 0; p < pairs; ++p)
        {
            const uint8_t* a = At(src, ss, h, 4, p, 2 * r);
            // Without a partner the last row is averaged with itself, and (a + a + 1) >> 1 gives a
            // back unchanged.
            const uint8_t* b = 2 * r + 1 < H ? At(src, ss, h, 4, p, 2 * r + 1) : a;
            *TRot(dU, dUs, pairs, (H + 1) / 2, p, r, angle) = uint8_t((a[U] + b[U] + 1) >> 1);
            *TRot(dV, dVs, pairs, (H + 1) / 2, p, r, angle) = uint8_t((a[V] + b[V] + 1) >> 1);
        }
}

template <int Y0, int U, int Y1, int V>
void TPacked422(uint8_t* dY, int32_t dYs, uint8_t* dU, int32_t dUs, uint8_t* dV, int32_t dVs,
                const uint8_t* src, int32_t ss, int32_t w, int32_t h)
{
    TPacked422Rotate<Y0, U, Y1, V>(dY, dYs, dU, dUs, dV, dVs, src, ss, w, h, 0);
}

// Unpacks pairs of pixels whose luma bytes span the full 0 to 255 and whose chroma bytes are
// signed, and brings both to the ranges used by the other conversions. As with the other 4:2:2
// sources, an odd column is dropped and an odd last row repeated in luma.
void TYuv2(uint8_t* dY, int32_t dYs, uint8_t* dU, int32_t dUs, uint8_t* dV, int32_t dVs, const uint8_t* src,
           int32_t ss, int32_t w, int32_t h)
{
    const int32_t H = std::abs(h);
    // The chroma byte is reread as signed and scaled by 113 / 128: 0x80 becomes -113 and 0x7F
    // becomes 112. Adding 128 afterwards gives 15 to 240, so no clamp is needed.
    const auto c1 = [](uint8_t c) { return (int(int8_t(c)) * 113) >> 7; };
    for (int y = 0; y < H + (H & 1); ++y)
        for (int x = 0; x < w / 2 * 2; ++x)
            dY[y * dYs + x] =
                uint8_t(((At(src, ss, h, 4, x / 2, std::min(y, H - 1))[(x & 1) * 2] * 220) >> 8) + 16);
    // The rows are scaled separately and then averaged. The shift in the scaling truncates, so
    // averaging the raw bytes first could give a different result.
    for (int r = 0; r < (H + 1) / 2; ++r)
        for (int p = 0; p < w / 2; ++p)
        {
            const uint8_t* a = At(src, ss, h, 4, p, 2 * r);
            if (2 * r + 1 < H)
            {
                const uint8_t* b = At(src, ss, h, 4, p, 2 * r + 1);
                dU[r * dUs + p] = uint8_t(((c1(a[1]) + c1(b[1]) + 1) >> 1) + 128);
                dV[r * dVs + p] = uint8_t(((c1(a[3]) + c1(b[3]) + 1) >> 1) + 128);
            }
            else
            {
                dU[r * dUs + p] = uint8_t(c1(a[1]) + 128);
                dV[r * dVs + p] = uint8_t(c1(a[3]) + 128);
            }
        }
}

// Unpacks groups of three equally long lines: two of luma, then one of alternating U and V for
// both.
void TM420(uint8_t* dY, int32_t dYs, uint8_t* dU, int32_t dUs, uint8_t* dV, int32_t dVs, const uint8_t* src,
           int32_t ss, int32_t w, int32_t h)
{
    // The stride spans a whole group, so it must be a multiple of 3; CheckToI420 builds it as 3 *
    // line for that reason.
    const int32_t line = ss / 3;
    // An odd last row is skipped, but an odd last column of luma is copied. Chroma covers w / 2
    // samples, so that column gets none.
    for (int y = 0; y < h / 2 * 2; ++y)
        for (int x = 0; x < w; ++x)
            dY[y * dYs + x] = src[(y / 2) * ss + (y & 1) * line + x];
    for (int r = 0; r < h / 2; ++r)
        for (int i = 0; i < w / 2; ++i)
        {
            dU[r * dUs + i] = src[r * ss + 2 * line + 2 * i];
            dV[r * dVs + i] = src[r * ss + 2 * line + 2 * i + 1];
        }
}

// Also the base of the 8-bit block copies and of the two faulty kernels at the end.
void TCopy(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h)
{
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            d[y * ds + x] = s[y * ss + x];
}
// Here h counts output rows. The source must hold 2 * h of them, which CheckRowPairs provides, and
// the mean rounds up: 1 and 2 give 2.
void TAverage(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h)
{
    for (int j = 0; j < h; ++j)
        for (int x = 0; x < w; ++x)
            d[j * ds + x] = uint8_t((s[2 * j * ss + x] + s[(2 * j + 1) * ss + x] + 1) >> 1);
}
void TMirror(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h)
{
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w; ++i)
            d[y * ds + w - 1 - i] = s[y * ss + i];
}
// w counts byte pairs, so a row reads 2 * w bytes. Mirroring reverses the position of both outputs
// but not their roles: the first byte of a pair goes to a either way.
template <bool Mirror>
void TSplit(const uint8_t* s, int32_t ss, uint8_t* a, int32_t as, uint8_t* b, int32_t bs, int32_t w,
            int32_t h)
{
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w; ++i)
        {
            a[y * as + (Mirror ? w - 1 - i : i)] = s[y * ss + 2 * i];
            b[y * bs + (Mirror ? w - 1 - i : i)] = s[y * ss + 2 * i + 1];
        }
}
// w and h are those of the source. For 90 and 270 degrees the output is h wide and w high, and ds
// must suit that width. With w = 3, h = 2 and 90 degrees, source sample (0, 0) goes to row 0,
// column 1. An angle other than 90, 180 or 270 gives a plain copy.
void TRotate(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h, int32_t angle)
{
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
        {
            const uint8_t v = s[j * ss + i];
            if (angle == 90)
                d[i * ds + h - 1 - j] = v;
            else if (angle == 180)
                d[(h - 1 - j) * ds + w - 1 - i] = v;
            else if (angle == 270)
                d[(w - 1 - i) * ds + j] = v;
            else
                d[j * ds + i] = v;
        }
}
// Computes one destination per byte pair and uses it for both planes, with the same mapping as
// TRotate; w again counts pairs.
void TSplitRotate(const uint8_t* s, int32_t ss, uint8_t* a, int32_t as, uint8_t* b, int32_t bs, int32_t w,
                  int32_t h, int32_t angle)
{
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
        {
            const int32_t dx = angle == 90 ? h - 1 - j : angle == 180 ? w - 1 - i : angle == 270 ? j : i;
            const int32_t dy = angle == 90 ? i : angle == 180 ? h - 1 - j : angle == 270 ? w - 1 - i : j;
            a[dy * as + dx] = s[j * ss + 2 * i];
            b[dy * bs + dx] = s[j * ss + 2 * i + 1];
        }
}
// Works in place by swapping row r with its mirror row, so the loops stop halfway; going further
// would swap the rows back. The middle row of an odd count stays put.
void TFlip(uint8_t* y, int32_t ys, uint8_t* u, int32_t us, uint8_t* v, int32_t vs, int32_t w, int32_t h)
{
    for (int r = 0; r < h / 2; ++r)
        for (int x = 0; x < w; ++x)
            std::swap(y[r * ys + x], y[(h - 1 - r) * ys + x]);
    // The chroma planes count as h / 2 rows of w / 2 samples. For h = 6 that is three rows: one
    // swap exchanges rows 0 and 2, and row 1 stays.
    for (int r = 0; r < h / 4; ++r)
        for (int x = 0; x < w / 2; ++x)
        {
            std::swap(u[r * us + x], u[(h / 2 - 1 - r) * us + x]);
            std::swap(v[r * vs + x], v[(h / 2 - 1 - r) * vs + x]);
        }
}

// Rounds k * src / dst up: for k = 1, going from 4 samples to 3, the bound is 4 / 3 and the result
// 2. The result can equal srcCount, one past the last sample (1 source sample, 3 outputs, k = 1
// gives 1), so callers must clamp the positions they derive from it.
int CentreOf(int k, int srcCount, int dstCount)
{
    int i = 0;
    while (int64_t(i) * dstCount < int64_t(k) * srcCount) // the least i with i ≥ k·src/dst
        ++i;
    return i;
}
// Horizontal polyphase filter. Output k uses row k % phases of the coefficient bank, and a window
// of Taps samples that starts Taps / 2 before the centre found by CentreOf.
template <int Taps>
void TScaleRows(const uint8_t* s, int32_t ss, int32_t sw, int32_t rows, uint8_t* d, int32_t ds, int32_t dw,
                const int8_t* c, int32_t phases, int32_t rounding, int32_t shift)
{
    for (int r = 0; r < rows; ++r)
        for (int k = 0; k < dw; ++k)
        {
            const int i = CentreOf(k, sw, dw);
            int sum = 0;
            // Positions outside the row repeat its end samples. With 8 taps and centre 0 the
            // window is -4 to 3, so sample 0 is weighted by five coefficients in a source of four
            // or more samples.
            for (int t = 0; t < Taps; ++t)
                sum += c[(k % phases) * Taps + t] * s[r * ss + std::clamp(i - Taps / 2 + t, 0, sw - 1)];
            // Negative coefficients can take the sum below 0 and large ones above 255, so the
            // clamp is part of the formula. It has to follow the rounding and the shift.
            d[r * ds + k] = uint8_t(Clamp((sum + rounding) >> shift));
        }
}
// The vertical counterpart: centre, phase and clamping follow the rows of one column, and w passes
// through unscaled.
template <int Taps>
void TScaleColumns(const uint8_t* s, int32_t ss, int32_t w, int32_t sh, uint8_t* d, int32_t ds, int32_t dh,
                   const int8_t* c, int32_t phases, int32_t rounding, int32_t shift)
{
    for (int k = 0; k < dh; ++k)
        for (int x = 0; x < w; ++x)
        {
            const int i = CentreOf(k, sh, dh);
            int sum = 0;
            for (int t = 0; t < Taps; ++t)
                sum += c[(k % phases) * Taps + t] * s[std::clamp(i - Taps / 2 + t, 0, sh - 1) * ss + x];
            d[k * ds + x] = uint8_t(Clamp((sum + rounding) >> shift));
        }
}

// The largest total, a 16 × 16 block of 0 against 255, is 256 * 255 = 65280, which fits 16
// unsigned bits but not 16 signed ones.
template <int W, int H> uint32_t TSad(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs)
{
    uint32_t s = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            s += uint32_t(std::abs(a[y * as + x] - b[y * bs + x]));
    return s;
}
// A single squared difference reaches 65025 and a 16 × 16 block 16646400, so the total needs the
// 32-bit accumulator.
template <int W, int H> uint32_t TSsd(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs)
{
    uint32_t s = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            s += uint32_t((a[y * as + x] - b[y * bs + x]) * (a[y * as + x] - b[y * bs + x]));
    return s;
}
// The prediction plus residual is compared without being clamped to a byte: 250 + 20 against a
// current sample of 255 counts 15, not 0. The residual stride counts 16-bit elements, the other
// two count bytes.
uint32_t TSadResidual(const uint8_t* cur, int32_t cs, const uint8_t* pred, int32_t ps, const int16_t* r,
                      int32_t rs)
{
    uint32_t s = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            s += uint32_t(std::abs(pred[y * ps + x] + r[y * rs + x] - cur[y * cs + x]));
    return s;
}
template <int W, int H> void TCopyBlock(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds)
{
    TCopy(s, ss, d, ds, W, H);
}
// Both strides count 16-bit elements, not bytes.
template <int W, int H> void TCopyCoeff(const int16_t* s, int32_t ss, int16_t* d, int32_t ds)
{
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            d[y * ds + x] = s[y * ss + x];
}
// The difference of two bytes lies within -255 to 255, so the cast to 16 bits is exact.
template <int W, int H>
void TDiff(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs, int16_t* o, int32_t os)
{
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            o[y * os + x] = int16_t(a[y * as + x] - b[y * bs + x]);
}
// The result wraps modulo 65536 and does not saturate. With a = 255, b = 0 and r = -32768 the
// value 33023 is stored as -32513, and a saturating kernel would fail the check.
void TDiffResidual(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs, const int16_t* r, int32_t rs,
                   int16_t* o, int32_t os)
{
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            o[y * os + x] = int16_t(uint16_t(a[y * as + x] - b[y * bs + x] - r[y * rs + x]));
}
// The sum is formed in int, so an extreme residual cannot wrap before the clamp: 255 + 32767 gives
// 255, while a wrapped 16-bit sum would be negative and clamp to 0.
template <int W, int H>
void TAddClip(const uint8_t* p, int32_t ps, const int16_t* r, int32_t rs, uint8_t* o, int32_t os)
{
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            o[y * os + x] = uint8_t(Clamp(p[y * ps + x] + r[y * rs + x]));
}
// Wraps like TDiffResidual: 32767 + 1 is stored as -32768.
template <int W, int H>
void TAddCoeff(const int16_t* a, int32_t as, const int16_t* b, int32_t bs, int16_t* o, int32_t os)
{
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            o[y * os + x] = int16_t(uint16_t(a[y * as + x] + b[y * bs + x]));
}

// ===== check bodies ================================================================================

// A size that is often one of the vector kernels' thresholds (one step below, at and above
// 8, 16, 24, 32, 64 and 128), otherwise random in [lo, hi].
int32_t VectorSize(Ctx& c, int32_t lo, int32_t hi)
{
    static const int32_t kEdges[] = {1,  2,  3,  7,  8,  9,  15, 16, 17, 23, 24,
                                     25, 30, 31, 32, 33, 63, 64, 65, 127, 128};
    // Half the draws try an edge size. One outside [lo, hi], such as 64 for a height of at most
    // 12, falls through to the plain random draw, so the result stays in range.
    if (c.random.Coin())
    {
        const int32_t e = kEdges[c.random.Range(0, int32_t(sizeof(kEdges) / sizeof(kEdges[0])) - 1)];
        if (e >= lo && e <= hi)
            return e;
    }
    return c.random.Range(lo, hi);
}
// A stride at least minimum, a multiple of 16 one time in three (the aligned vector paths).
int32_t VectorStride(Ctx& c, int32_t minimum, int32_t spread)
{
    const int32_t s = minimum + c.random.Range(0, spread);
    // Rounds the minimum itself up, so 17 gives 32 and an exact 16 stays 16. The random stride was
    // drawn before this choice, which keeps the number of draws the same on both paths.
    return c.random.Range(0, 2) == 0 ? (minimum + 15) / 16 * 16 : s;
}

// Output planes with room for one column and row past the size, and random strides.
struct Out
{
    KemVideoCheckBuffer ref, got;
    int32_t stride = 0, rows = 0;
    void Make(Ctx& c, int32_t width, int32_t height, int32_t extra = 1)
    {
        stride = VectorStride(c, width + extra, 9);
        rows = height + extra;
        // One seed fills both buffers. Bytes a kernel leaves alone then compare equal, and
        // CheckFlip, whose kernels work in place, gets identical input on both sides.
        const uint64_t seed = c.random.Next();
        ref.Reset(size_t(stride) * size_t(rows), seed);
        got.Reset(size_t(stride) * size_t(rows), seed);
    }
};

// Random source data for one call. Make serves planes and starts at the beginning of the buffer;
// MakeBlock adds an offset, so blocks must be reached through at() or at16() and not through the
// buffer directly.
struct In
{
    KemVideoCheckBuffer buffer;
    int32_t stride = 0;
    int32_t offset = 0; // of a block from the buffer's (16-byte aligned) start
    void Make(Ctx& c, int32_t rowBytes, int32_t rows)
    {
        stride = VectorStride(c, rowBytes, 11);
        buffer.Reset(size_t(stride) * size_t(std::max(rows, 1)), c.random.Next());
        c.random.FillEdgy(buffer.data(), buffer.size());
    }
    // A block at a start that is a multiple of 16 half the time, else odd or just even
    // (elementBytes 2 for 16-bit blocks).
    void MakeBlock(Ctx& c, int32_t rowBytes, int32_t rows, int32_t elementBytes = 1)
    {
        // Rounding to the element size keeps rows of 16-bit values on even addresses and makes the
        // callers' stride / 2 exact.
        stride = VectorStride(c, rowBytes, 11) / elementBytes * elementBytes;
        offset = c.random.Coin() ? 0 : c.random.Range(1, 15) / elementBytes * elementBytes;
        // The 16 spare bytes cover the offset, which is at most 15.
        buffer.Reset(size_t(stride) * size_t(rows) + 16, c.random.Next());
        c.random.FillEdgy(buffer.data(), buffer.size());
    }
    uint8_t* at() { return buffer.data() + offset; }
    int16_t* at16() { return reinterpret_cast<int16_t*>(at()); }
};

// Block outputs at a start that is a multiple of 16 or not, with guard bytes all around.
struct BlockOut
{
    KemVideoCheckBuffer ref, got;
    int32_t stride = 0, offset = 0;
    // ref and got share stride, offset and seed, so the two kernels see the same alignment and the
    // same surroundings, and a byte written outside the block shows up as a difference between the
    // buffers.
    void Make(Ctx& c, int32_t rowBytes, int32_t rows, int32_t elementBytes = 1)
    {
        stride = VectorStride(c, rowBytes, 9) / elementBytes * elementBytes;
        offset = c.random.Coin() ? 0 : c.random.Range(1, 15) / elementBytes * elementBytes;
        const uint64_t seed = c.random.Next();
        ref.Reset(size_t(stride) * size_t(rows) + 16, seed);
        got.Reset(size_t(stride) * size_t(rows) + 16, seed);
    }
    // Takes the buffer as an argument so that the one offset is applied to ref and got alike.
    uint8_t* at(KemVideoCheckBuffer& b) { return b.data() + offset; }
    int16_t* at16(KemVideoCheckBuffer& b) { return reinterpret_cast<int16_t*>(at(b)); }
};

// Turns the untyped kernel pointer back into the signature it is called with. The compiler cannot
// check this, so the type given must match the slot that the check body is registered for.
template <typename F> F As(KemVideoKernelFn f)
{
    return Ctx::As<F>(f);
}

// Shared body of the slots that map one plane to another. r writes into ref and t into got from
// the same input. rowsPerOutput sizes the source: 1 for a copy or mirror, 2 where two rows merge
// into one.
void CheckPlane(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c, int32_t rowsPerOutput)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        const int32_t w = VectorSize(c, 1, 300), h = VectorSize(c, 1, 12);
        c.SetCase(Describe("w=%d h=%d", w, h));
        In in;
        in.Make(c, w, h * rowsPerOutput);
        Out o;
        o.Make(c, w, h, 0);
        As<KemVideoPlaneFunc>(r)(in.buffer.data(), in.stride, o.ref.data(), o.stride, w, h);
        As<KemVideoPlaneFunc>(t)(in.buffer.data(), in.stride, o.got.data(), o.stride, w, h);
        c.CompareBuffers("plane", o.ref, o.got, w, h, o.stride);
    }
}
void CheckPlaneCopy(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    CheckPlane(r, t, c, 1);
}
void CheckRowPairs(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    CheckPlane(r, t, c, 2);
}

// Covers the split slots with and without an angle, which differ in signature. Both branches
// compile in either instantiation because the kernels are untyped until As casts them.
template <bool Rotate> void CheckSplit(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    static const int kAngles[4] = {0, 90, 180, 270};
    for (int i = 0; i < c.Iterations(); ++i)
    {
        const int32_t w = VectorSize(c, 1, 70), h = VectorSize(c, 1, 20);
        const int32_t angle = Rotate ? kAngles[c.random.Range(0, 3)] : 0;
        // A quarter turn swaps the output's width and height, and the strides and the comparison
        // must follow that shape.
        const int32_t ow = angle == 90 || angle == 270 ? h : w, oh = angle == 90 || angle == 270 ? w : h;
        c.SetCase(Describe("w=%d h=%d angle=%d", w, h, angle));
        In in;
        // w counts byte pairs, so the source rows are twice as wide as each output plane.
        in.Make(c, 2 * w, h);
        Out a, b;
        a.Make(c, ow, oh, 0);
        b.Make(c, ow, oh, 0);
        if (Rotate)
        {
            As<KemVideoSplitRotateFunc>(r)(in.buffer.data(), in.stride, a.ref.data(), a.stride, b.ref.data(),
                                           b.stride, w, h, angle);
            As<KemVideoSplitRotateFunc>(t)(in.buffer.data(), in.stride, a.got.data(), a.stride, b.got.data(),
                                           b.stride, w, h, angle);
        }
        else
        {
            As<KemVideoSplitFunc>(r)(in.buffer.data(), in.stride, a.ref.data(), a.stride, b.ref.data(),
                                     b.stride, w, h);
            As<KemVideoSplitFunc>(t)(in.buffer.data(), in.stride, a.got.data(), a.stride, b.got.data(),
                                     b.stride, w, h);
        }
        c.CompareBuffers("first plane", a.ref, a.got, ow, oh, a.stride);
        c.CompareBuffers("second plane", b.ref, b.got, ow, oh, b.stride);
    }
}

void CheckRotate(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    static const int kAngles[4] = {0, 90, 180, 270};
    for (int i = 0; i < c.Iterations(); ++i)
    {
        const int32_t w = VectorSize(c, 1, 70), h = VectorSize(c, 1, 40),
                      angle = kAngles[c.random.Range(0, 3)];
        // As in CheckSplit, a quarter turn makes the output h wide and w high.
        const int32_t ow = angle == 90 || angle == 270 ? h : w, oh = angle == 90 || angle == 270 ? w : h;
        c.SetCase(Describe("w=%d h=%d angle=%d", w, h, angle));
        In in;
        in.Make(c, w, h);
        Out o;
        o.Make(c, ow, oh, 0);
        As<KemVideoRotateFunc>(r)(in.buffer.data(), in.stride, o.ref.data(), o.stride, w, h, angle);
        As<KemVideoRotateFunc>(t)(in.buffer.data(), in.stride, o.got.data(), o.stride, w, h, angle);
        c.CompareBuffers("rotated plane", o.ref, o.got, ow, oh, o.stride);
    }
}

// Conversions to 4:2:0 from a packed source of bpp bytes per pixel (M420: three lines per
// group); negative heights when the slot reads bottom-up; angles for the rotating slots.
template <int Bpp, bool Negative, bool Rotating, bool M420 = false>
void CheckToI420(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    static const int kAngles[4] = {0, 90, 180, 270};
    for (int i = 0; i < c.Iterations(); ++i)
    {
        int32_t w = VectorSize(c, 1, 130), h = VectorSize(c, 1, Rotating ? 40 : 14);
        // A packed 4:2:2 source is read in pairs of pixels, and a width of 1 would hold none.
        if (Bpp == 2)
            w = std::max<int32_t>(2, w);
        // Only the kernels see the sign; the buffers are sized by h, since the sign changes the
        // order of the rows and not their number.
        const int32_t signedH = Negative && c.random.Coin() ? -h : h;
        const int32_t angle = Rotating ? kAngles[c.random.Range(0, 3)] : 0;
        const bool swap = angle == 90 || angle == 270;
        // Odd sizes write one column and row past the picture, so the planes are made one larger,
        // and swapped for a quarter turn. With w = 5 the luma plane is 6 wide and the chroma
        // planes 3.
        const int32_t ow = swap ? h + 1 : w + 1, oh = swap ? w + 1 : h + 1;
        c.SetCase(Describe("w=%d h=%d angle=%d", w, signedH, angle));
        In in;
        int32_t stride;
        if (M420)
        {
            // Draws the length of a single line, aligned one time in three, and then triples it,
            // because TM420 finds the lines within a group by dividing the stride by 3.
            const int32_t line = c.random.Range(0, 2) == 0 ? (w + 15) / 16 * 16 : w + c.random.Range(0, 5);
            stride = 3 * line;
            in.buffer.Reset(size_t(stride) * size_t((h + 1) / 2), c.random.Next());
            c.random.FillEdgy(in.buffer.data(), in.buffer.size());
        }
        else
        {
            in.Make(c, w * Bpp, h);
            stride = in.stride;
        }
        Out y, u, v;
        y.Make(c, ow, oh, 0);
        u.Make(c, (ow + 1) / 2, (oh + 1) / 2, 0);
        v.Make(c, (ow + 1) / 2, (oh + 1) / 2, 0);
        if (Rotating)
        {
            As<KemVideoToI420RotateFunc>(r)(y.ref.data(), y.stride, u.ref.data(), u.stride, v.ref.data(),
                                            v.stride, in.buffer.data(), stride, w, signedH, angle);
            As<KemVideoToI420RotateFunc>(t)(y.got.data(), y.stride, u.got.data(), u.stride, v.got.data(),
                                            v.stride, in.buffer.data(), stride, w, signedH, angle);
        }
        else
        {
            As<KemVideoToI420Func>(r)(y.ref.data(), y.stride, u.ref.data(), u.stride, v.ref.data(), v.stride,
                                      in.buffer.data(), stride, w, signedH);
            As<KemVideoToI420Func>(t)(y.got.data(), y.stride, u.got.data(), u.stride, v.got.data(), v.stride,
                                      in.buffer.data(), stride, w, signedH);
        }
        // The comparison includes the added column and row, so the samples repeated at odd edges
        // must match as well, and for even sizes the margin must be left alone.
        c.CompareBuffers("Y", y.ref, y.got, ow, oh, y.stride);
        c.CompareBuffers("U", u.ref, u.got, (ow + 1) / 2, (oh + 1) / 2, u.stride);
        c.CompareBuffers("V", v.ref, v.got, (ow + 1) / 2, (oh + 1) / 2, v.stride);
    }
}

// The second template user of the fixed dither starts: level 0 checks the plain conversion, levels
// 1 to 3 the noise on top of it.
template <int Bpp> void CheckFromI420(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        const int32_t w = VectorSize(c, 1, 130), h = VectorSize(c, 1, 12), level = c.random.Range(0, 3);
        c.SetCase(Describe("w=%d h=%d dither=%d", w, h, level));
        In y, u, v;
        y.Make(c, w, h);
        u.Make(c, (w + 1) / 2, (h + 1) / 2);
        v.Make(c, (w + 1) / 2, (h + 1) / 2);
        Out o;
        o.Make(c, w * Bpp, h, 0);
        for (uint32_t& s : g_starts)
            s = c.random.Next();
        // The starts are fixed before either kernel runs, since two runs with different noise
        // could not be compared. The transcriptions read the same values from g_starts, so both it
        // and the checker's copy have to be set together.
        KemVideoDitherSetFixedStarts(g_starts);
        As<KemVideoFromI420Func>(r)(y.buffer.data(), y.stride, u.buffer.data(), u.stride, v.buffer.data(),
                                    v.stride, o.ref.data(), o.stride, w, h, level);
        As<KemVideoFromI420Func>(t)(y.buffer.data(), y.stride, u.buffer.data(), u.stride, v.buffer.data(),
                                    v.stride, o.got.data(), o.stride, w, h, level);
        // Comes after both calls, so the pair runs under the same starts.
        KemVideoDitherSetFixedStarts(nullptr);
        c.CompareBuffers("packed", o.ref, o.got, w * Bpp, h, o.stride);
    }
}

// The slot works in place, so there is no separate source: the equal seeds in Out::Make supply the
// input to both kernels.
void CheckFlip(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        const int32_t w = VectorSize(c, 1, 70), h = VectorSize(c, 1, 17);
        c.SetCase(Describe("w=%d h=%d", w, h));
        Out y, u, v;
        y.Make(c, w, h, 0);
        u.Make(c, (w + 1) / 2, (h + 1) / 2, 0);
        v.Make(c, (w + 1) / 2, (h + 1) / 2, 0);
        As<KemVideoFlipI420Func>(r)(y.ref.data(), y.stride, u.ref.data(), u.stride, v.ref.data(), v.stride, w,
                                    h);
        As<KemVideoFlipI420Func>(t)(y.got.data(), y.stride, u.got.data(), u.stride, v.got.data(), v.stride, w,
                                    h);
        c.CompareBuffers("Y", y.ref, y.got, w, h, y.stride);
        // The planes are allocated with rounded-up chroma sizes but compared over w / 2 by h / 2,
        // the area TFlip treats as the picture.
        c.CompareBuffers("U", u.ref, u.got, w / 2, h / 2, u.stride);
        c.CompareBuffers("V", v.ref, v.got, w / 2, h / 2, v.stride);
    }
}

// Rows selects the direction: srcCount and dstCount are widths for the row pass and heights for
// the column pass, and other is the dimension that is not scaled.
template <int Taps, bool Rows> void CheckScale(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        const int32_t srcCount = VectorSize(c, 1, 90), dstCount = VectorSize(c, 1, 130),
                      other = Rows ? c.random.Range(1, 9) : VectorSize(c, 1, 40);
        const int32_t phases = c.random.Range(1, 8), shift = c.random.Range(0, 7);
        // Half the divisor, so the shift rounds to nearest. A shift of 0 is handled apart, as 1 <<
        // -1 is undefined.
        const int32_t rounding = shift ? (1 << (shift - 1)) : 0;
        c.SetCase(Describe("src=%d dst=%d other=%d phases=%d", srcCount, dstCount, other, phases));
        std::vector<int8_t> coefficients(size_t(phases) * Taps);
        // Half the banks keep every row's magnitudes within 128, as the scaler's filters do
        // (the vector passes are exact only for those); the others reach beyond it.
        const bool bounded = c.random.Coin();
        // With 8 taps the bounded range is -16 to 16, and 8 * 16 = 128; with 4 taps it is -32 to
        // 32 and again 128 in total. In the unbounded banks eight taps of 90 could reach 720.
        for (int8_t& k : coefficients)
            k = int8_t(bounded ? c.random.Range(-128 / Taps, 128 / Taps) : c.random.Range(-40, 90));
        In in;
        Out o;
        if (Rows)
        {
            in.Make(c, srcCount, other);
            o.Make(c, dstCount, other, 0);
            As<KemVideoScaleRowsFunc>(r)(in.buffer.data(), in.stride, srcCount, other, o.ref.data(), o.stride,
                                         dstCount, coefficients.data(), phases, rounding, shift);
            As<KemVideoScaleRowsFunc>(t)(in.buffer.data(), in.stride, srcCount, other, o.got.data(), o.stride,
                                         dstCount, coefficients.data(), phases, rounding, shift);
            c.CompareBuffers("scaled rows", o.ref, o.got, dstCount, other, o.stride);
        }
        else
        {
            in.Make(c, other, srcCount);
            o.Make(c, other, dstCount, 0);
            As<KemVideoScaleColumnsFunc>(r)(in.buffer.data(), in.stride, other, srcCount, o.ref.data(),
                                            o.stride, dstCount, coefficients.data(), phases, rounding, shift);
            As<KemVideoScaleColumnsFunc>(t)(in.buffer.data(), in.stride, other, srcCount, o.got.data(),
                                            o.stride, dstCount, coefficients.data(), phases, rounding, shift);
            c.CompareBuffers("scaled columns", o.ref, o.got, other, dstCount, o.stride);
        }
    }
}

// Block operands: byte blocks of 16 × 16 at random strides; 16-bit blocks with values from
// the whole range or near the byte range.
void CheckBlockSum(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        In a, b;
        // One body serves the sum slots of all sizes: the operands are 16 × 16, and smaller blocks
        // read the upper left part.
        a.MakeBlock(c, 16, 16);
        b.MakeBlock(c, 16, 16);
        // Starts with iteration 0, so even a short run includes it. Random data would hardly reach
        // these largest sums, where an accumulator that is too narrow would overflow.
        if (i % 7 == 0) // the extremes: all 0 against all 255
        {
            std::fill(a.buffer.data(), a.buffer.data() + a.buffer.size(), 0);
            std::fill(b.buffer.data(), b.buffer.data() + b.buffer.size(), 255);
        }
        c.SetCase(Describe("a=+%d/%d b=+%d/%d", a.offset, a.stride, b.offset, b.stride));
        // These kernels return their result instead of writing it, so the values are compared
        // directly and there is no output buffer.
        c.CompareValues("sum", As<KemVideoBlockSumFunc>(r)(a.at(), a.stride, b.at(), b.stride),
                        As<KemVideoBlockSumFunc>(t)(a.at(), a.stride, b.at(), b.stride));
    }
}

// The wide form takes 16 random bits, which reaches the wrapping cases. The narrow form spans -300
// to 300, so that sums with a byte fall below 0, inside the range and above 255.
void FillResidual(Ctx& c, int16_t* p, size_t n, bool wide)
{
    for (size_t k = 0; k < n; ++k)
        p[k] = wide ? int16_t(c.random.Next()) : int16_t(c.random.Range(-300, 300));
}

void CheckSadResidual(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        In cur, pred, res;
        cur.MakeBlock(c, 16, 16);
        pred.MakeBlock(c, 16, 16);
        // Sixteen 16-bit values take 32 bytes per row. MakeBlock works in bytes and the kernel in
        // elements, hence the halved stride on the next line.
        res.MakeBlock(c, 32, 16, 2);
        const int32_t rs = res.stride / 2;
        FillResidual(c, res.at16(), size_t(rs) * 16, i % 3 == 0);
        c.SetCase(Describe("cur=+%d pred=+%d residual=+%d/%d", cur.offset, pred.offset, res.offset, rs));
        c.CompareValues("sum",
                        As<KemVideoSadResidualFunc>(r)(cur.at(), cur.stride, pred.at(), pred.stride, res.at16(), rs),
                        As<KemVideoSadResidualFunc>(t)(cur.at(), cur.stride, pred.at(), pred.stride, res.at16(), rs));
    }
}

// The offsets of source and destination are drawn independently, so the combinations of aligned
// and unaligned ends all come up.
template <int W, int H> void CheckBlockCopy(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        In in;
        in.MakeBlock(c, W, H);
        BlockOut o;
        o.Make(c, W, H);
        c.SetCase(Describe("src=+%d/%d dst=+%d/%d", in.offset, in.stride, o.offset, o.stride));
        As<KemVideoBlockCopyFunc>(r)(in.at(), in.stride, o.at(o.ref), o.stride);
        As<KemVideoBlockCopyFunc>(t)(in.at(), in.stride, o.at(o.got), o.stride);
        c.CompareBuffers("block", o.ref, o.got, W, H, o.stride);
    }
}

// 16-bit outputs are compared as bytes: strides in elements, rows of 2 × W bytes.
template <int W, int H> void CheckCoeffCopy(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        In src;
        src.MakeBlock(c, 2 * W, H, 2);
        const int32_t ss = src.stride / 2;
        // The whole 16-bit range is used because a copy must preserve any bit pattern.
        FillResidual(c, src.at16(), size_t(ss) * H, true);
        BlockOut o;
        o.Make(c, 2 * W, H, 2);
        const int32_t ds = o.stride / 2;
        c.SetCase(Describe("src=+%d/%d dst=+%d/%d", src.offset, ss, o.offset, ds));
        As<KemVideoCoeffCopyFunc>(r)(src.at16(), ss, o.at16(o.ref), ds);
        As<KemVideoCoeffCopyFunc>(t)(src.at16(), ss, o.at16(o.got), ds);
        c.CompareBuffers("block", o.ref, o.got, 2 * W, H, o.stride);
    }
}

// Selects the kernel signature, the operands and the output type inside CheckArith.
enum class Arith
{
    Diff,
    DiffResidual,
    AddClip,
    AddCoeff
};

template <Arith Op, int W, int H> void CheckArith(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        // The four operands are drawn for every operation, though each uses only two or three: a
        // and b are byte blocks, x and y 16-bit blocks.
        In a, b, xs, ys;
        a.MakeBlock(c, W, H);
        b.MakeBlock(c, W, H);
        xs.MakeBlock(c, 2 * W, H, 2);
        ys.MakeBlock(c, 2 * W, H, 2);
        const int32_t xStride = xs.stride / 2, yStride = ys.stride / 2;
        int16_t* x = xs.at16();
        int16_t* y = ys.at16();
        // The coefficient sum needs the full range in both operands to reach its wrap-around. The
        // other operations mix it in one time in three and otherwise use residuals near the byte
        // range.
        FillResidual(c, x, size_t(xStride) * H, Op == Arith::AddCoeff || i % 3 == 0);
        FillResidual(c, y, size_t(yStride) * H, Op == Arith::AddCoeff);
        const bool byteOut = Op == Arith::AddClip;
        BlockOut o;
        o.Make(c, byteOut ? W : 2 * W, H, byteOut ? 1 : 2);
        // The kernel takes its stride in output elements, while CompareBuffers works in bytes and
        // gets the undivided one.
        const int32_t os = byteOut ? o.stride : o.stride / 2;
        const int32_t osBytes = o.stride;
        c.SetCase(Describe("a=+%d b=+%d x=+%d out=+%d", a.offset, b.offset, xs.offset, o.offset));
        // The first pass runs the reference into ref, the second the tested kernel into got.
        // Sharing one set of calls ensures that both receive identical arguments.
        for (int k = 0; k < 2; ++k)
        {
            KemVideoKernelFn f = k == 0 ? r : t;
            KemVideoCheckBuffer& out = k == 0 ? o.ref : o.got;
            if (Op == Arith::Diff)
                As<KemVideoBlockDiffFunc>(f)(a.at(), a.stride, b.at(), b.stride, o.at16(out), os);
            else if (Op == Arith::DiffResidual)
                As<KemVideoBlockDiffResidualFunc>(f)(a.at(), a.stride, b.at(), b.stride, x, xStride, o.at16(out),
                                                     os);
            else if (Op == Arith::AddClip)
                As<KemVideoAddClipFunc>(f)(a.at(), a.stride, x, xStride, o.at(out), os);
            else
                As<KemVideoAddCoeffFunc>(f)(x, xStride, y, yStride, o.at16(out), os);
        }
        c.CompareBuffers("block", o.ref, o.got, byteOut ? W : 2 * W, H, osBytes);
    }
}

} // namespace

// ===== registrations ===============================================================================

KEM_VIDEO_SLOT_CHECK(copyPlane, CheckPlaneCopy, TCopy);
// Each entry names a slot, the body that exercises it and the transcription it is held against.
// Arguments whose template lists contain commas are wrapped in parentheses, because the macro
// would otherwise split them.
KEM_VIDEO_SLOT_CHECK(averageRowPairs, CheckRowPairs, TAverage);
KEM_VIDEO_SLOT_CHECK(splitUv, CheckSplit<false>, TSplit<false>);
KEM_VIDEO_SLOT_CHECK(mirrorPlane, CheckPlaneCopy, TMirror);
KEM_VIDEO_SLOT_CHECK(splitUvMirror, CheckSplit<false>, TSplit<true>);
KEM_VIDEO_SLOT_CHECK(rotatePlane, CheckRotate, TRotate);
KEM_VIDEO_SLOT_CHECK(splitUvRotate, CheckSplit<true>, TSplitRotate);
// The numbers are the byte positions of red, green and blue: <3, 2, 1> reads red from byte 3 and
// leaves byte 0 unused. The way back lists the position of the byte set to 255 first, then red,
// green and blue.
KEM_VIDEO_SLOT_CHECK(abgrToI420, (CheckToI420<4, true, false>), (TPacked4<3, 2, 1, k601>));
KEM_VIDEO_SLOT_CHECK(i420ToAbgr, CheckFromI420<4>, (TToPacked4<0, 3, 2, 1, kI601>));
KEM_VIDEO_SLOT_CHECK(argbToI420, (CheckToI420<4, true, false>), (TPacked4<1, 2, 3, k601>));
KEM_VIDEO_SLOT_CHECK(i420ToArgb, CheckFromI420<4>, (TToPacked4<0, 1, 2, 3, kI601>));
KEM_VIDEO_SLOT_CHECK(bgraToI420Bt709, (CheckToI420<4, true, false>), (TPacked4<2, 1, 0, k709>));
KEM_VIDEO_SLOT_CHECK(i420ToBgraBt709, CheckFromI420<4>, (TToPacked4<3, 2, 1, 0, kI709>));
KEM_VIDEO_SLOT_CHECK(bgraToI420, (CheckToI420<4, true, false>), (TPacked4<2, 1, 0, k601>));
KEM_VIDEO_SLOT_CHECK(i420ToBgra, CheckFromI420<4>, (TToPacked4<3, 2, 1, 0, kI601>));
KEM_VIDEO_SLOT_CHECK(rgbaToI420, (CheckToI420<4, true, false>), (TPacked4<0, 1, 2, k601>));
KEM_VIDEO_SLOT_CHECK(i420ToRgba, CheckFromI420<4>, (TToPacked4<3, 0, 1, 2, kI601>));
KEM_VIDEO_SLOT_CHECK(rgb24ToI420, (CheckToI420<3, true, false>), (TPacked3<0, 1, 2>));
KEM_VIDEO_SLOT_CHECK(bgr24ToI420, (CheckToI420<3, true, false>), (TPacked3<2, 1, 0>));
// The positions run first luma, U, second luma, V, so swapping the entries within both halves
// gives the other byte order below.
KEM_VIDEO_SLOT_CHECK(yuyvToI420, (CheckToI420<2, true, false>), (TPacked422<0, 1, 2, 3>));
KEM_VIDEO_SLOT_CHECK(i420ToYuyv, CheckFromI420<2>, (TToPacked422<0, 1, 2, 3>));
KEM_VIDEO_SLOT_CHECK(uyvyToI420, (CheckToI420<2, true, false>), (TPacked422<1, 0, 3, 2>));
KEM_VIDEO_SLOT_CHECK(i420ToUyvy, CheckFromI420<2>, (TToPacked422<1, 0, 3, 2>));
KEM_VIDEO_SLOT_CHECK(yuv2ToI420, (CheckToI420<2, true, false>), TYuv2);
// Registered without negative heights: TM420 loops up to h itself and would write nothing for one.
KEM_VIDEO_SLOT_CHECK(m420ToI420, (CheckToI420<1, false, false, true>), TM420);
KEM_VIDEO_SLOT_CHECK(flipI420, CheckFlip, TFlip);
KEM_VIDEO_SLOT_CHECK(yuyvToI420Rotate, (CheckToI420<2, true, true>), (TPacked422Rotate<0, 1, 2, 3>));
KEM_VIDEO_SLOT_CHECK(uyvyToI420Rotate, (CheckToI420<2, true, true>), (TPacked422Rotate<1, 0, 3, 2>));
KEM_VIDEO_SLOT_CHECK(sad4x4, CheckBlockSum, (TSad<4, 4>));
KEM_VIDEO_SLOT_CHECK(sad8x4, CheckBlockSum, (TSad<8, 4>));
KEM_VIDEO_SLOT_CHECK(sad4x8, CheckBlockSum, (TSad<4, 8>));
KEM_VIDEO_SLOT_CHECK(sad8x8, CheckBlockSum, (TSad<8, 8>));
KEM_VIDEO_SLOT_CHECK(sad8x16, CheckBlockSum, (TSad<8, 16>));
KEM_VIDEO_SLOT_CHECK(sad16x8, CheckBlockSum, (TSad<16, 8>));
KEM_VIDEO_SLOT_CHECK(sad16x16, CheckBlockSum, (TSad<16, 16>));
KEM_VIDEO_SLOT_CHECK(sadWithResidual16x16, CheckSadResidual, TSadResidual);
KEM_VIDEO_SLOT_CHECK(ssd4x4, CheckBlockSum, (TSsd<4, 4>));
KEM_VIDEO_SLOT_CHECK(ssd8x8, CheckBlockSum, (TSsd<8, 8>));
KEM_VIDEO_SLOT_CHECK(ssd16x16, CheckBlockSum, (TSsd<16, 16>));
KEM_VIDEO_SLOT_CHECK(copy4x4, (CheckBlockCopy<4, 4>), (TCopyBlock<4, 4>));
KEM_VIDEO_SLOT_CHECK(copy8x4, (CheckBlockCopy<8, 4>), (TCopyBlock<8, 4>));
KEM_VIDEO_SLOT_CHECK(copy4x8, (CheckBlockCopy<4, 8>), (TCopyBlock<4, 8>));
KEM_VIDEO_SLOT_CHECK(copy8x8, (CheckBlockCopy<8, 8>), (TCopyBlock<8, 8>));
KEM_VIDEO_SLOT_CHECK(copy16x8, (CheckBlockCopy<16, 8>), (TCopyBlock<16, 8>));
KEM_VIDEO_SLOT_CHECK(copy8x16, (CheckBlockCopy<8, 16>), (TCopyBlock<8, 16>));
KEM_VIDEO_SLOT_CHECK(copy16x16, (CheckBlockCopy<16, 16>), (TCopyBlock<16, 16>));
KEM_VIDEO_SLOT_CHECK(copyCoeff4x4, (CheckCoeffCopy<4, 4>), (TCopyCoeff<4, 4>));
KEM_VIDEO_SLOT_CHECK(copyCoeff8x8, (CheckCoeffCopy<8, 8>), (TCopyCoeff<8, 8>));
KEM_VIDEO_SLOT_CHECK(copyCoeff16x16, (CheckCoeffCopy<16, 16>), (TCopyCoeff<16, 16>));
KEM_VIDEO_SLOT_CHECK(diff4x4, (CheckArith<Arith::Diff, 4, 4>), (TDiff<4, 4>));
KEM_VIDEO_SLOT_CHECK(diff8x8, (CheckArith<Arith::Diff, 8, 8>), (TDiff<8, 8>));
KEM_VIDEO_SLOT_CHECK(diffMinusResidual4x4, (CheckArith<Arith::DiffResidual, 4, 4>), TDiffResidual);
KEM_VIDEO_SLOT_CHECK(addClip4x4, (CheckArith<Arith::AddClip, 4, 4>), (TAddClip<4, 4>));
KEM_VIDEO_SLOT_CHECK(addClip8x8, (CheckArith<Arith::AddClip, 8, 8>), (TAddClip<8, 8>));
KEM_VIDEO_SLOT_CHECK(addClip16x16, (CheckArith<Arith::AddClip, 16, 16>), (TAddClip<16, 16>));
KEM_VIDEO_SLOT_CHECK(addCoeff4x4, (CheckArith<Arith::AddCoeff, 4, 4>), (TAddCoeff<4, 4>));
KEM_VIDEO_SLOT_CHECK(addCoeff8x8, (CheckArith<Arith::AddCoeff, 8, 8>), (TAddCoeff<8, 8>));
KEM_VIDEO_SLOT_CHECK(addCoeff16x16, (CheckArith<Arith::AddCoeff, 16, 16>), (TAddCoeff<16, 16>));
// The tap count appears in both the check and the transcription and must agree, as it sets the
// size of a coefficient row.
KEM_VIDEO_SLOT_CHECK(scaleRows8Tap, (CheckScale<8, true>), TScaleRows<8>);
KEM_VIDEO_SLOT_CHECK(scaleColumns8Tap, (CheckScale<8, false>), TScaleColumns<8>);
KEM_VIDEO_SLOT_CHECK(scaleRows4Tap, (CheckScale<4, true>), TScaleRows<4>);
KEM_VIDEO_SLOT_CHECK(scaleColumns4Tap, (CheckScale<4, false>), TScaleColumns<4>);

// ===== the walks ===================================================================================

TEST(KemVideoKernelCheck, EverySlotAtEveryOfferedTierMatchesThePortableKernel)
{
    const KemVideoCheckResult result = KemVideoCheckTiers();
    std::printf("%s", result.report.c_str());
    // A walk that ran nothing would report no failures either, so this keeps an empty run from
    // passing.
    EXPECT_GT(result.checksRun, 0);
    EXPECT_EQ(result.failures, 0) << result.report;
}

TEST(KemVideoKernelCheck, EachForcedTierLoadsOnlyWhatTheProcessorOffers)
{
    for (int tier = 0; tier < KemVideoKernelTierCount; ++tier)
    {
        const KemVideoCheckResult result = KemVideoCheckTiers(tier, 4);
        EXPECT_EQ(result.failures, 0) << result.report;
        // A tier the processor lacks must run no checks at all, whereas the portable tier must run
        // one for every registered slot.
        if (!KemVideoKernelTierAvailable(KemVideoKernelTier(tier)))
        {
            EXPECT_EQ(result.checksRun, 0);
        }
        if (tier == KemVideoKernelTierPortable)
        {
            EXPECT_EQ(result.checksRun, int(KemVideoSlotChecks().size()));
        }
    }
    // The hook forces the global table down to the portable kernels and back.
    KemVideoKernelTable portable;
    KemVideoKernelTableLoad(&portable, KemVideoKernelTierPortable);
    // Changes the global table, not a copy, so the dispatch has to be run again below before other
    // code relies on it.
    KemVideoKernelTableForceTier(KemVideoKernelTierPortable);
    EXPECT_EQ(0, std::memcmp(&portable, &KemVideoKernels, sizeof(portable)));
    KemVideoCommonInitializeKernels();
    KemVideoKernelTable again = KemVideoKernels;
    KemVideoCommonInitializeKernels(); // running the dispatch twice leaves the table unchanged
    EXPECT_EQ(0, std::memcmp(&again, &KemVideoKernels, sizeof(again)));
}

TEST(KemVideoKernelCheck, PortableKernelsMatchTheTranscribedFormulas)
{
    const KemVideoCheckResult result = KemVideoCheckTranscriptions();
    // There are 62 registrations above; the lower bound makes the test fail if a large share of
    // them is silently skipped.
    EXPECT_GT(result.checksRun, 50);
    EXPECT_EQ(result.failures, 0) << result.report;
}

TEST(KemVideoKernelCheck, EverySlotIsFilledAndChecked)
{
    KemVideoKernelTable table;
    KemVideoKernelTableLoad(&table, KemVideoKernelTierAvx2);
    // One flag per slot, so a slot that gains a kernel but no registration is found by its number.
    std::vector<bool> checked(KemVideoKernelSlotCount, false);
    for (const KemVideoSlotCheck& check : KemVideoSlotChecks())
        checked[size_t(check.slot)] = true;
    // Gathers the numbers of all unchecked slots, so that one run names them together.
    std::string missing;
    for (int slot = 0; slot < KemVideoKernelSlotCount; ++slot)
    {
        EXPECT_NE(KemVideoKernelTableSlot(table, slot), nullptr) << "slot " << slot;
        if (!checked[size_t(slot)])
            missing += " " + std::to_string(slot);
    }
    EXPECT_TRUE(missing.empty()) << "slots without a check:" << missing;
}

// The checker itself: a kernel that is off by one in a single sample, or writes one byte
// past its block, is caught and shown.
namespace
{
// A copy with the lowest bit of row 1, byte 3 flipped, which changes that sample by exactly one.
// Planes too small to hold the sample are copied correctly, so the fault does not write out of
// bounds.
void CopyPlaneOffByOne(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h)
{
    TCopy(s, ss, d, ds, w, h);
    if (w > 3 && h > 1)
        d[ds + 3] ^= 1;
}
void Copy4x4Overrun(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds)
{
    TCopy(s, ss, d, ds, 4, 4);
    // Byte 4 of the last row is the first one past the block. It still lies inside the buffer:
    // with a stride of at least 4 and an offset of at most 15, index 3 * ds + 19 does not exceed
    // the last one, 4 * ds + 15.
    d[3 * ds + 4] = uint8_t(s[0] + 1);
}
} // namespace

TEST(KemVideoKernelCheck, TheCheckerReportsADifferenceReadably)
{
    const KemVideoSlotCheck* copyPlane = nullptr;
    const KemVideoSlotCheck* copy4x4 = nullptr;
    // The registrations form a list without lookup by name, so the two entries are searched for.
    // Both checks are reused unchanged, with a faulty kernel in the place of the tested one.
    for (const KemVideoSlotCheck& check : KemVideoSlotChecks())
    {
        if (std::string(check.name) == "copyPlane")
            copyPlane = &check;
        if (std::string(check.name) == "copy4x4")
            copy4x4 = &check;
    }
    // Must stop the test here, because both pointers are dereferenced below.
    ASSERT_TRUE(copyPlane != nullptr && copy4x4 != nullptr);
    KemVideoCheckResult r = KemVideoCheckPair(*copyPlane, KemVideoToKernelFn(TCopy),
                                              KemVideoToKernelFn(CopyPlaneOffByOne), 20, 7);
    EXPECT_GT(r.failures, 0);
    // The position matches the sample altered in CopyPlaneOffByOne, which shows that the report
    // points at the fault and does not merely count it.
    EXPECT_NE(r.report.find("first at row 1, byte 3"), std::string::npos) << r.report;
    EXPECT_NE(r.report.find("ref "), std::string::npos) << r.report;
    r = KemVideoCheckPair(*copy4x4, KemVideoToKernelFn(TCopyBlock<4, 4>), KemVideoToKernelFn(Copy4x4Overrun),
                          5, 9);
    EXPECT_GT(r.failures, 0);
    // The 4 × 4 block itself is correct in this case, so the failure can come only from the bytes
    // around it.
    EXPECT_NE(r.report.find("past the row"), std::string::npos) << r.report;
}
