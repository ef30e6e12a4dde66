// Checker cases of the down-scaling, plane-filter and macroblock pre-filter slots, each with
// a transcription of its formulas written sample by sample.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Video/KemVideoFilterKernels.h"
#include "Video/testing/KemVideoKernelChecker.h"

namespace
{
// The format attribute lets the compiler check the arguments against the format string. It sits on
// a separate declaration because GCC does not accept an attribute in this position on a function
// definition.
std::string Case(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Case(const char* format, ...)
{
    // vsnprintf cuts a longer description off at 199 characters and still terminates it, so a long
    // case text loses its tail but cannot overrun the array.
    char text[200];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

// A size that is often at one of the vector kernels' thresholds (a step below, at and above
// 8, 16, 24, 32, 64 and 128), otherwise random in [lo, hi].
int32_t Size(KemVideoCheckRandom& random, int32_t lo, int32_t hi)
{
    // An entry outside [lo, hi] is dropped and the uniform draw below is used instead, so the
    // result stays in range whatever the table holds. With lo=1 and hi=11 only 1, 2, 3, 7, 8, 9
    // and 10 can come from here, 7 of the 24 entries.
    static const int32_t kEdges[] = {0,  1,  2,  3,  7,  8,  9,  10, 15, 16, 17, 23, 24,
                                     25, 30, 31, 32, 33, 63, 64, 65, 127, 128, 129};
    if (random.Coin())
    {
        const int32_t e = kEdges[random.Range(0, int32_t(sizeof(kEdges) / sizeof(kEdges[0])) - 1)];
        if (e >= lo && e <= hi)
            return e;
    }
    return random.Range(lo, hi);
}
// A stride of at least minimum, a multiple of 16 one time in three.
int32_t Stride(KemVideoCheckRandom& random, int32_t minimum, int32_t spread)
{
    // Rounding up keeps the stride at or above the minimum: 20 becomes (20 + 15) / 16 * 16 = 32.
    // Otherwise the stride is the minimum plus 0 to spread, which is mostly unaligned, so rows
    // start at changing alignments.
    return random.Range(0, 2) == 0 ? (minimum + 15) / 16 * 16 : minimum + random.Range(0, spread);
}
// A lead that puts a block's first sample at a multiple of 16 half the time.
int32_t Lead(KemVideoCheckRandom& random, ptrdiff_t firstSample)
{
    // For firstSample 35 the remainder is 3 and the lead 13, which puts the sample at index 48.
    // The outer % 16 turns a lead of 16 into 0 when the sample is already on a multiple. The index
    // counts from the start of the buffer, so the address is aligned only as far as the buffer
    // itself is.
    return random.Coin() ? int32_t((16 - firstSample % 16) % 16) : random.Range(0, 15);
}

// A source plane with `margin` readable rows and columns around the block.
struct Source
{
    // Members are initialized in declaration order, and the initializer of lead reads stride, so
    // stride has to stay declared before lead.
    KemVideoCheckBuffer buffer;
    int32_t stride;
    int32_t margin;
    int32_t lead;
    Source(KemVideoCheckRandom& random, int32_t width, int32_t height, int32_t margin_)
        : stride(Stride(random, width + 2 * margin_, 13)), margin(margin_),
          lead(Lead(random, ptrdiff_t(margin_) * stride + margin_))
    {
        // The buffer covers the margin rows above and below in full strides, plus the lead in
        // front. Side margins come out of the stride, whose minimum is width + 2 * margin.
        buffer.Reset(size_t(stride) * size_t(height + 2 * margin) + size_t(lead), random.Next());
        random.FillEdgy(buffer.data(), buffer.size());
    }
    // Skips the lead, the margin rows and the margin columns, so a kernel may index as far as
    // -margin in both directions. With margin 1, stride 40 and lead 7 the block starts at 7 + 40 +
    // 1 = 48.
    const uint8_t* at() const { return buffer.data() + lead + ptrdiff_t(margin) * stride + margin; }
};

// Two identical output buffers for the reference and the candidate.
struct Outputs
{
    KemVideoCheckBuffer a, b;
    // Not const because CheckMacroblock replaces it after construction. The buffers were sized
    // with the first value, so a replacement may only be equal or smaller.
    int32_t stride;
    int32_t rows;
    int32_t lead;
    Outputs(KemVideoCheckRandom& random, int32_t width, int32_t rows_)
        : stride(Stride(random, width, 9)), rows(rows_), lead(Lead(random, 0))
    {
        // One seed serves both buffers, so bytes that neither kernel writes start out equal and
        // any later difference comes from a write.
        const uint64_t seed = random.Next();
        a.Reset(size_t(stride) * size_t(rows > 0 ? rows : 1) + size_t(lead), seed);
        b.Reset(size_t(stride) * size_t(rows > 0 ? rows : 1) + size_t(lead), seed);
    }
    // The planes the two kernels write (guards before and after, and the lead, are compared too).
    uint8_t* pa() { return a.data() + lead; }
    uint8_t* pb() { return b.data() + lead; }
};

// Limits a sum to the sample range before it is narrowed to uint8_t, where it would otherwise
// wrap: 260 gives 255 rather than 4.
int Clip(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// ---- transcriptions -------------------------------------------------------------------

void TrDownscale2Filtered(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h,
                          int32_t above, int32_t below)
{
    // The rows add up to 6, 26, 26 and 6, together 64, which is why the sum is rounded with 32 and
    // shifted by 6. A flat area therefore keeps its value.
    static const int kW[4][4] = {{1, 2, 2, 1}, {2, 11, 11, 2}, {2, 11, 11, 2}, {1, 2, 2, 1}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            int sum = 0;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                {
                    // The 4x4 window reaches one sample beyond the 2x2 source block on each side:
                    // output x=3 uses columns 5 to 8.
                    int r = 2 * y - 1 + i, c = 2 * x - 1 + j;
                    // Columns are clamped to the 2 * w source columns unconditionally, while rows
                    // are clamped only where the caller says there is no neighbour row. With above
                    // set, row -1 is really read, so the source must have it.
                    if (c < 0)
                        c = 0;
                    if (c > 2 * w - 1)
                        c = 2 * w - 1;
                    if (r < 0 && !above)
                        r = 0;
                    // For the last output row the window ends at row 2 * h, one past the block. It
                    // is read when below is set and replaced by row 2 * h - 1 otherwise.
                    if (r > 2 * h - 1 && !below)
                        r = 2 * h - 1;
                    sum += kW[i][j] * s[r * ss + c];
                }
            d[y * ds + x] = uint8_t((sum + 32) >> 6);
        }
}

// Rounded mean of each 2x2 block: 10, 11, 11, 11 give (43 + 2) >> 2 = 11. It reads exactly 2 * w
// by 2 * h samples and needs no edge handling.
void TrDownscale2Box(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h)
{
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            d[y * ds + x] = uint8_t(
                (s[2 * y * ss + 2 * x] + s[2 * y * ss + 2 * x + 1] + s[(2 * y + 1) * ss + 2 * x] + s[(2 * y + 1) * ss + 2 * x + 1] + 2) >> 2);
}

// Works in two passes, vertical into t and then horizontal out of t, each weighting 1, 3, 3, 1 and
// rounding by itself. Column samples 10, 20, 30, 40 give (200 + 4) >> 3 = 25. Since rounding
// happens twice, swapping or merging the passes can change results. CheckDownscale4 also compares
// t, so its packed layout of 4 * w bytes per row is part of what a kernel must reproduce.
void TrDownscale4(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint8_t* t, int32_t w, int32_t h)
{
    for (int y = 0; y < h; ++y)
        for (int c = 0; c < 4 * w; ++c)
            t[y * 4 * w + c] = uint8_t(
                (s[4 * y * ss + c] + 3 * s[(4 * y + 1) * ss + c] + 3 * s[(4 * y + 2) * ss + c] + s[(4 * y + 3) * ss + c] + 4) >> 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const uint8_t* r = t + y * 4 * w + 4 * x;
            d[y * ds + x] = uint8_t((r[0] + 3 * r[1] + 3 * r[2] + r[3] + 4) >> 3);
        }
}

// Turns each 4x4 source tile into a 3x3 output tile and always handles whole tiles. A width of 4
// takes two tiles, so it reads 8 columns and writes 6; the caller has to provide room for w and h
// rounded up to a multiple of 3.
void TrDownscale4To3(const uint8_t* src, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h)
{
    // The row count below needs this guard: for h=0 the expression (h - 1) / 3 + 1 truncates to 0
    // + 1 and would still process one row of tiles.
    if (w == 0 || h == 0)
        return;
    for (int k = 0; k < (h - 1) / 3 + 1; ++k)
        for (int m = 0; 3 * m < w; ++m)
        {
            int s[4][4];
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    s[r][c] = src[(4 * k + r) * ss + 4 * m + c];
            int o[3][3];
            // Both weight sets add up to 256, matching the rounded shift by 8: a corner has 177 +
            // 2 * 36 + 7, an edge middle 2 * 107 + 2 * 21. The corners and edges are mirror images
            // of each other, so a changed weight has to change in all of them.
            o[0][0] = 177 * s[0][0] + 36 * (s[0][1] + s[1][0]) + 7 * s[1][1];
            o[0][1] = 107 * (s[0][1] + s[0][2]) + 21 * (s[1][1] + s[1][2]);
            o[0][2] = 177 * s[0][3] + 36 * (s[0][2] + s[1][3]) + 7 * s[1][2];
            o[1][0] = 107 * (s[1][0] + s[2][0]) + 21 * (s[1][1] + s[2][1]);
            o[1][2] = 107 * (s[1][3] + s[2][3]) + 21 * (s[1][2] + s[2][2]);
            o[2][0] = 177 * s[3][0] + 36 * (s[2][0] + s[3][1]) + 7 * s[2][1];
            o[2][1] = 107 * (s[3][1] + s[3][2]) + 21 * (s[2][1] + s[2][2]);
            o[2][2] = 177 * s[3][3] + 36 * (s[2][3] + s[3][2]) + 7 * s[2][2];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    d[(3 * k + r) * ds + 3 * m + c] = uint8_t((o[r][c] + 128) >> 8);
            d[(3 * k + 1) * ds + 3 * m + 1] = uint8_t((s[1][1] + s[1][2] + s[2][1] + s[2][2] + 2) >> 2);
        }
}

// Sums the eight samples around (x, y) without the centre. It does no clamping, so the caller must
// make sure that the rows and columns next to the sample can be read.
int N8(const uint8_t* s, int32_t ss, int x, int y)
{
    int n = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx || dy)
                n += s[(y + dy) * ss + x + dx];
    return n;
}

// Picks one of several weightings by position. Rows outside the plane are read only when above or
// below allows it; columns outside are never read, so the first and last column always use a
// one-sided formula.
void TrSmoothPlane(const uint8_t* s, int32_t ss, int32_t w, int32_t h, uint8_t* d, int32_t ds, int32_t above,
                   int32_t below)
{
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            auto S = [&](int xx, int yy) { return int(s[yy * ss + xx]); };
            int v;
            // A plane of one row or one column is copied, even when above or below is set. From
            // here on the formulas can rely on an inner neighbour existing in both directions.
            if (h < 2 || w < 2)
                v = S(x, y);
            else if ((y == 0 && !above) || (y == h - 1 && !below))
            {
                // Takes the row on the inner side of the plane as the only vertical neighbour. A
                // corner then weighs 2 + 1 + 1 = 4 and the rest of the edge row 4 + 2 + 1 + 1 = 8,
                // matching their shifts of 2 and 3.
                const int vy = y == 0 && !above ? y + 1 : y - 1;
                if (x == 0 || x == w - 1)
                    v = (2 * S(x, y) + S(x, vy) + S(x == 0 ? 1 : w - 2, y) + 2) >> 2;
                else
                    v = (4 * S(x, y) + 2 * S(x, vy) + S(x - 1, y) + S(x + 1, y) + 4) >> 3;
            }
            else if (x == 0 || x == w - 1)
            {
                // At a left or right border the missing column is left out: the sample counts 3
                // times and its five available neighbours once each, 8 in total.
                const int side = x == 0 ? 1 : w - 2;
                v = (3 * S(x, y) + S(x, y - 1) + S(x, y + 1) + S(side, y - 1) + S(side, y) + S(side, y + 1) + 4) >> 3;
            }
            else
                v = (8 * S(x, y) + N8(s, ss, x, y) + 8) >> 4;
            d[y * ds + x] = uint8_t(v);
        }
}

// Same interior formula as TrSmoothPlane, but border samples are copied instead of getting a
// one-sided formula. TrSharpen relies on this for its first pass.
void TrSmooth3x3(const uint8_t* s, int32_t ss, int32_t w, int32_t h, uint8_t* d, int32_t ds, int32_t above,
                 int32_t below)
{
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // The first and last rows are filtered when their neighbour row is available, yet the
            // first and last columns are copied in every case.
            const bool copy = x == 0 || x == w - 1 || (y == 0 && !above) || (y == h - 1 && !below);
            // The centre weighs 8 and the neighbours 8 together: a centre of 100 with eight
            // neighbours of 125 gives (800 + 1000 + 8) >> 4 = 113.
            d[y * ds + x] = copy ? s[y * ss + x] : uint8_t((8 * s[y * ss + x] + N8(s, ss, x, y) + 8) >> 4);
        }
}

// The parameter after ds is accepted but unnamed, so it has no influence on this result.
void TrBlur5x5(const uint8_t* s, int32_t ss, int32_t w, int32_t h, uint8_t* d, int32_t ds, int32_t,
               int32_t left, int32_t right, int32_t above, int32_t below, int32_t weight)
{
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // Samples closer than two to a side without neighbours are copied, because the 5x5
            // window would leave the plane there. A single-row plane is copied whole, whatever the
            // flags say.
            const bool copy = h < 2 || (y < 2 && !above) || (y > h - 3 && !below) || (x < 2 && !left) ||
                              (x > w - 3 && !right);
            if (copy)
            {
                d[y * ds + x] = s[y * ss + x];
                continue;
            }
            int n24 = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    if (dx || dy)
                        n24 += s[(y + dy) * ss + x + dx];
            // The 24 neighbours get weight each and the centre gets the rest of 256, so flat areas
            // are kept. Weight 0 reproduces the input, and weight 10 leaves 16 for the centre.
            // From 11 on the centre weight is negative and the result could leave the byte range,
            // as nothing clips it here.
            d[y * ds + x] = uint8_t((weight * n24 + (256 - 24 * weight) * s[y * ss + x] + 128) >> 8);
        }
}

// Adds a scaled Laplacian of the smoothed plane to the original samples. The smoothed plane stays
// in t, which the caller provides with its own stride.
void TrSharpen(const uint8_t* s, int32_t ss, int32_t w, int32_t h, uint8_t* t, int32_t ts, uint8_t* d, int32_t ds,
               int32_t shift)
{
    // The whole plane is smoothed before the first write to d. That is what makes s == d possible:
    // afterwards each output needs only its own source sample and values from t.
    TrSmooth3x3(s, ss, w, h, t, ts, 0, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const bool border = y == 0 || y == h - 1 || x == 0 || x == w - 1;
            if (border)
            {
                // In place the border already holds the right samples, so the copy is needed only
                // for separate planes.
                if (s != d)
                    d[y * ds + x] = s[y * ss + x];
                continue;
            }
            // Positive where the smoothed sample is brighter than its surroundings. The division
            // that follows rounds towards minus infinity, like an arithmetic right shift: lap=-5
            // with shift=1 gives -3, where plain C++ division would give -2.
            const int lap = 8 * t[y * ts + x] - N8(t, ts, x, y);
            // floor division by 2^shift
            int add = lap >= 0 ? lap / (1 << shift) : -((-lap + (1 << shift) - 1) / (1 << shift));
            d[y * ds + x] = uint8_t(Clip(s[y * ss + x] + add));
        }
}

// Scales a 16x16 block with 128 as unit gain, then adds the offset and limits the result. Weight 0
// is a plain copy that ignores offset, lo and hi.
void TrWeightBlock(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint8_t lo, uint8_t hi, uint8_t offset,
                   uint8_t weight)
{
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            int v = s[y * ss + x];
            if (weight)
            {
                // Example: sample 100, weight 150 and offset 10 give 10 + 15000 / 128 = 127. The
                // sum can reach 763, so it must stay in an int until it has been limited.
                v = offset + v * weight / 128;
                // The upper limit is applied before the lower one, so lo would win if the two ever
                // crossed.
                v = v < hi ? v : hi;
                v = v > lo ? v : lo;
            }
            d[y * ds + x] = uint8_t(v);
        }
}

// Shared body of TrCompare and TrTemporal. It measures how far the current macroblock is from the
// reference, writes the output planes and returns the flags. With blend off the outputs are the
// current samples, luma after weighting; with blend on, samples close to the reference are mixed
// with it.
uint8_t TrCompareCommon(bool blend, const KemMacroblockCompareParams* p, const uint8_t* cy, const uint8_t* cu,
                        const uint8_t* cv, int32_t cys, int32_t ccs, const uint8_t* ry, const uint8_t* ru,
                        const uint8_t* rv, int32_t rys, int32_t rcs, uint8_t* oy, uint8_t* ou, uint8_t* ov, int32_t oys,
                        int32_t ocs, uint32_t* dcOut, uint8_t lo, uint8_t hi, uint8_t offset, uint8_t weight,
                        uint8_t* scratch)
{
    uint8_t cur[16][16];
    // Weighting applies to luma only. The weighted block goes to scratch with a fixed stride of 16
    // and replaces the current luma in everything below. With weight 0 scratch is not touched.
    if (weight)
        TrWeightBlock(cy, cys, scratch, 16, lo, hi, offset, weight);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            cur[y][x] = weight ? scratch[y * 16 + x] : cy[y * cys + x];
    long sc = 0, sr = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            sc += cur[y][x];
            sr += ry[y * rys + x];
        }
    // This is the difference of the two block sums, not a sum of absolute differences: opposite
    // changes cancel, so +5 on one sample and -5 on another give 0. The result goes to dcOut and
    // also selects the luma thresholds.
    const uint32_t dc = uint32_t(labs(sr - sc));
    *dcOut = dc;
    // A difference equal to the split still selects the Low thresholds; only a larger one selects
    // High.
    const int t = dc > p->bkgLumaSadSplit ? p->bkgSampleThresholdHigh : p->bkgSampleThresholdLow;
    const int b = dc > p->bkgLumaSadSplit ? p->blendThresholdLumaHigh : p->blendThresholdLumaLow;
    uint32_t sad = 0, changed = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            const int c = cur[y][x], r = ry[y * rys + x];
            sad += uint32_t(abs(c - r));
            // A sample counts as changed only above its threshold, while blending below includes
            // equality. Both tests use the sample before blending, so blending does not affect the
            // statistics sad and changed.
            changed += abs(c - r) > t;
            // The weights 7 and 9 add up to 16, leaning towards the reference: c=100 and r=110
            // give (700 + 990 + 8) >> 4 = 106.
            oy[y * oys + x] = uint8_t(blend && abs(c - r) <= b ? (7 * c + 9 * r + 8) >> 4 : c);
        }
    // Sums the differences within the horizontal pairs (0,1), (2,3) and so on, 128 pairs in all.
    // With blend on it reads the blended output, so this loop has to run after all of luma has
    // been written.
    uint32_t activity = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 1; x < 16; x += 2)
            activity += blend ? uint32_t(abs(oy[y * oys + x - 1] - oy[y * oys + x])) : uint32_t(abs(cur[y][x - 1] - cur[y][x]));
    uint32_t changedC[2] = {0, 0};
    const uint8_t* cc[2] = {cu, cv};
    const uint8_t* rc[2] = {ru, rv};
    uint8_t* oc[2] = {ou, ov};
    for (int i = 0; i < 2; ++i)
    {
        long a = 0, bsum = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
            {
                a += cc[i][y * ccs + x];
                bsum += rc[i][y * rcs + x];
            }
        // Each chroma plane selects its thresholds from its own sum difference, so Cb may use the
        // High set while Cr uses the Low one. These differences are not returned; dcOut covers
        // luma alone.
        const bool high = labs(bsum - a) > p->bkgChromaSadSplit;
        const int ct = high ? p->bkgSampleThresholdHigh : p->bkgSampleThresholdLow;
        const int cb = high ? p->blendThresholdChromaHigh : p->blendThresholdChromaLow;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
            {
                const int c = cc[i][y * ccs + x], r = rc[i][y * rcs + x];
                // Counts changed samples, so the limits bkgMaxCbSum and bkgMaxCrSum are compared
                // with a count from 0 to 64 and not with a sum of differences.
                changedC[i] += abs(c - r) > ct;
                oc[i][y * ocs + x] = uint8_t(blend && abs(c - r) <= cb ? (7 * c + 9 * r + 8) >> 4 : c);
            }
    }
    uint8_t flags = 0;
    // Bit 1 needs both few changed samples and a small luma SAD. The bits 2 and 4 stand for Cb and
    // Cr alone, and 8 is not set here. These limits are inclusive, but the activity test for 16 is
    // strict, so a flatActivityThreshold of 0 never sets it.
    flags |= (changed <= p->bkgMaxChangedPixels && sad <= p->bkgMaxLumaSum) ? 1 : 0;
    flags |= changedC[0] <= p->bkgMaxCbSum ? 2 : 0;
    flags |= changedC[1] <= p->bkgMaxCrSum ? 4 : 0;
    flags |= activity < p->flatActivityThreshold ? 16 : 0;
    return flags;
}

// The comparing variant: blend off, so the outputs carry the current macroblock while flags and
// difference are still computed.
uint8_t TrCompare(const KemMacroblockCompareParams* p, const uint8_t* cy, const uint8_t* cu, const uint8_t* cv,
                  int32_t cys, int32_t ccs, const uint8_t* ry, const uint8_t* ru, const uint8_t* rv, int32_t rys,
                  int32_t rcs, uint8_t* oy, uint8_t* ou, uint8_t* ov, int32_t oys, int32_t ocs, uint32_t* dc,
                  uint8_t lo, uint8_t hi, uint8_t offset, uint8_t weight, uint8_t* scratch)
{
    return TrCompareCommon(false, p, cy, cu, cv, cys, ccs, ry, ru, rv, rys, rcs, oy, ou, ov, oys, ocs, dc, lo, hi,
                           offset, weight, scratch);
}

// The blending variant: same parameters and flags as TrCompare, but the outputs are mixed with the
// reference and the activity is taken from them.
uint8_t TrTemporal(const KemMacroblockCompareParams* p, const uint8_t* cy, const uint8_t* cu, const uint8_t* cv,
                   int32_t cys, int32_t ccs, const uint8_t* ry, const uint8_t* ru, const uint8_t* rv, int32_t rys,
                   int32_t rcs, uint8_t* oy, uint8_t* ou, uint8_t* ov, int32_t oys, int32_t ocs, uint32_t* dc,
                   uint8_t lo, uint8_t hi, uint8_t offset, uint8_t weight, uint8_t* scratch)
{
    return TrCompareCommon(true, p, cy, cu, cv, cys, ccs, ry, ru, rv, rys, rcs, oy, ou, ov, oys, ocs, dc, lo, hi,
                           offset, weight, scratch);
}

// Replaces each sample within threshold of the reference by the reference sample itself, equality
// included. With threshold 4, a 100 against 104 becomes 104 and a 100 against 105 stays. Planes
// whose bit in planeFlags is clear are not written at all.
void TrSnap(int32_t threshold, const uint8_t* cy, const uint8_t* cu, const uint8_t* cv, int32_t cys, int32_t ccs,
            const uint8_t* ry, const uint8_t* ru, const uint8_t* rv, int32_t rys, int32_t rcs, uint8_t* oy,
            uint8_t* ou, uint8_t* ov, int32_t oys, int32_t ocs, int32_t planeFlags)
{
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (planeFlags & 1)
            {
                const int c = cy[y * cys + x], r = ry[y * rys + x];
                oy[y * oys + x] = uint8_t(abs(c - r) <= threshold ? r : c);
            }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
        {
            if (planeFlags & 2)
                ou[y * ocs + x] = uint8_t(abs(cu[y * ccs + x] - ru[y * rcs + x]) <= threshold ? ru[y * rcs + x] : cu[y * ccs + x]);
            if (planeFlags & 4)
                ov[y * ocs + x] = uint8_t(abs(cv[y * ccs + x] - rv[y * rcs + x]) <= threshold ? rv[y * rcs + x] : cv[y * ccs + x]);
        }
}

// ---- check bodies ---------------------------------------------------------------------

void CheckDownscale2Filtered(KemVideoKernelFn ref, KemVideoKernelFn cand, KemVideoCheckContext& ctx)
{
    // Kernels arrive as generic pointers and are cast to the slot's signature. The type named here
    // must match the real one, as calling through another function type is undefined behaviour.
    auto r = ctx.As<KemVideoDownscaleEdgeFunc>(ref);
    auto c = ctx.As<KemVideoDownscaleEdgeFunc>(cand);
    for (int it = 0; it < ctx.Iterations(); ++it)
    {
        const int32_t w = Size(ctx.random, 1, 70), h = Size(ctx.random, 1, 11);
        const int32_t above = ctx.random.Coin(), below = ctx.random.Coin();
        // Margin 1 provides the extra row that the kernels may read above and below when those
        // flags are set.
        Source src(ctx.random, 2 * w, 2 * h, 1);
        Outputs out(ctx.random, w, h);
        ctx.SetCase(Case("dstWidth=%d dstHeight=%d above=%d below=%d", w, h, above, below));
        r(src.at(), src.stride, out.pa(), out.stride, w, h, above, below);
        c(src.at(), src.stride, out.pb(), out.stride, w, h, above, below);
        // A mismatch ends the whole check, so later iterations do not run after the first failing
        // case.
        if (!ctx.CompareBuffers("dst", out.a, out.b, w, h, out.stride))
            return;
    }
}

void CheckDownscale2Box(KemVideoKernelFn ref, KemVideoKernelFn cand, KemVideoCheckContext& ctx)
{
    auto r = ctx.As<KemVideoDownscaleFunc>(ref);
    auto c = ctx.As<KemVideoDownscaleFunc>(cand);
    for (int it = 0; it < ctx.Iterations(); ++it)
    {
        const int32_t w = Size(ctx.random, 1, 70), h = Size(ctx.random, 1, 11);
        // No margin here: the 2x2 mean stays inside the 2 * w by 2 * h block.
        Source src(ctx.random, 2 * w, 2 * h, 0);
        Outputs out(ctx.random, w, h);
        ctx.SetCase(Case("dstWidth=%d dstHeight=%d", w, h));
        r(src.at(), src.stride, out.pa(), out.stride, w, h);
        c(src.at(), src.stride, out.pb(), out.stride, w, h);
        if (!ctx.CompareBuffers("dst", out.a, out.b, w, h, out.stride))
            return;
    }
}

void CheckDownscale4(KemVideoKernelFn ref, KemVideoKernelFn cand, KemVideoCheckContext& ctx)
{
    auto r = ctx.As<KemVideoDownscaleScratchFunc>(ref);
    auto c = ctx.As<KemVideoDownscaleScratchFunc>(cand);
    for (int it = 0; it < ctx.Iterations(); ++it)
    {
        const int32_t w = Size(ctx.random, 1, 40), h = Size(ctx.random, 1, 7);
        Source src(ctx.random, 4 * w, 4 * h, 0);
        Outputs out(ctx.random, w, h);
        const uint64_t seed = ctx.random.Next();
        // Each kernel gets its own scratch of exactly 4 * w * h bytes, filled from one seed, so
        // the intermediate rows can be compared as well as the output.
        KemVideoCheckBuffer ta(size_t(4 * w * h), seed), tb(size_t(4 * w * h), seed);
        ctx.SetCase(Case("dstWidth=%d dstHeight=%d", w, h));
        r(src.at(), src.stride, out.pa(), out.stride, ta.data(), w, h);
        c(src.at(), src.stride, out.pb(), out.stride, tb.data(), w, h);
        if (!ctx.CompareBuffers("dst", out.a, out.b, w, h, out.stride) ||
            !ctx.CompareBuffers("scratch", ta, tb, 4 * w, h, 4 * w))
            return;
    }
}

void CheckDownscale4To3(KemVideoKernelFn ref, KemVideoKernelFn cand, KemVideoCheckContext& ctx)
{
    auto r = ctx.As<KemVideoDownscaleFunc>(ref);
    auto c = ctx.As<KemVideoDownscaleFunc>(cand);
    for (int it = 0; it < ctx.Iterations(); ++it)
    {
        // Zero sizes are drawn on purpose: the kernel must then return without writing anything.
        const int32_t w = Size(ctx.random, 0, 70), h = Size(ctx.random, 0, 10);
        // Rounds up to whole tiles and adds a spare one. A width of 4 gives 3 tiles, so 12 source
        // and 9 output columns, where the transcription writes 6. For size 0 the spare tile keeps
        // the buffers from being empty.
        const int32_t tilesX = (w + 2) / 3 + 1, tilesY = (h + 2) / 3 + 1;
        Source src(ctx.random, 4 * tilesX, 4 * tilesY, 0);
        Outputs out(ctx.random, 3 * tilesX, 3 * tilesY);
        ctx.SetCase(Case("dstWidth=%d dstHeight=%d", w, h));
        r(src.at(), src.stride, out.pa(), out.stride, w, h);
        c(src.at(), src.stride, out.pb(), out.stride, w, h);
        // Compares the full tile area instead of w by h, because the columns and rows written
        // beyond the requested size must match too.
        if (!ctx.CompareBuffers("dst", out.a, out.b, 3 * tilesX, 3 * tilesY, out.stride))
            return;
    }
}

void CheckSmooth(KemVideoKernelFn ref, KemVideoKernelFn cand, KemVideoCheckContext& ctx, int32_t minSize)
{
    auto r = ctx.As<KemVideoSmoothFunc>(ref);
    auto c = ctx.As<KemVideoSmoothFunc>(cand);
    for (int it = 0; it < ctx.Iterations(); ++it)
    {
        // Drawn before the size, since the smallest allowed height depends on them.
        const int32_t above = ctx.random.Coin(), below = ctx.random.Coin();
        // A single row is accepted too when it may read a neighbour row.
        const int32_t w = Size(ctx.random, minSize, 130), h = Size(ctx.random, above || below ? 1 : minSize, 13);
        Source src(ctx.random, w, h, 1);
        Outputs out(ctx.random, w, h);
        ctx.SetCase(Case("width=%d height=%d above=%d below=%d", w, h, above, below));
        r(src.at(), src.stride, w, h, out.pa(), out.stride, above, below);
        c(src.at(), src.stride, w, h, out.pb(), out.stride, above, below);
        if (!ctx.CompareBuffers("dst", out.a, out.b, w, h, out.stride))
            return;
    }
}

void CheckSmoothPlane(KemVideoKernelFn ref, KemVideoKernelFn cand, KemVideoCheckContext& ctx)
{
    // Sizes start at 1, as this slot has a defined result, a copy, for single rows and columns.
    CheckSmooth(ref, cand, ctx, 1);
}

void CheckSmooth3x3(KemVideoKernelFn ref, KemVideoKernelFn cand, KemVideoCheckContext& ctx)
{
    // Widths start at 2 here; a height of 1 still occurs when above or below is set.
    CheckSmooth(ref, cand, ctx, 2);
}

void CheckBlur5x5(KemVideoKernelFn ref, KemVideoKernelFn cand, KemVideoCheckContext& ctx)
{
    auto r = ctx.As<KemVideoBlurFunc>(ref);
    auto c = ctx.As<KemVideoBlurFunc>(cand);
    for (int it = 0; it < ctx.Iterations(); ++it)
    {
        const int32_t w = Size(ctx.random, 1, 70), h = Size(ctx.random, 1, 19);
        const int32_t left = ctx.random.Coin(), right = ctx.random.Coin(), above = ctx.random.Coin(),
                      below = ctx.random.Coin();
        // Up to 10 the centre weight 256 - 24 * weight stays positive, so the unclipped result
        // remains a valid sample.
        const int32_t weight = ctx.random.Range(0, 10);
        // Margin 2 matches the reach of the 5x5 window when all four sides may be read.
        Source src(ctx.random, w, h, 2);
        Outputs out(ctx.random, w, h);
        ctx.SetCase(Case("width=%d height=%d left=%d right=%d above=%d below=%d weight=%d", w, h, left, right, above,
                         below, weight));
        // The constant 7 goes to the parameter that TrBlur5x5 leaves unnamed, so the expected
        // output does not depend on it.
        r(src.at(), src.stride, w, h, out.pa(), out.stride, 7, left, right, above, below, weight);
        c(src.at(), src.stride, w, h, out.pb(), out.stride, 7, left, right, above, below, weight);
        if (!ctx.CompareBuffers("dst", out.a, out.b, w, h, out.stride))
            return;
    }
}

void CheckSharpen(KemVideoKernelFn ref, KemVideoKernelFn cand, KemVideoCheckContext& ctx)
{
    auto r = ctx.As<KemVideoSharpenFunc>(ref);
    auto c = ctx.As<KemVideoSharpenFunc>(cand);
    for (int it = 0; it < ctx.Iterations(); ++it)
    {
        const int32_t w = Size(ctx.random, 2, 130), h = Size(ctx.random, 2, 13);
        const int32_t shift = ctx.random.Range(0, 5);
        // One case in four runs with source and destination in the same plane, which catches a
        // kernel that reads source samples it has already overwritten.
        const bool inPlace = ctx.random.Range(0, 3) == 0;
        Outputs scratch(ctx.random, w, h);
        ctx.SetCase(Case("width=%d height=%d shift=%d inPlace=%d", w, h, shift, inPlace));
        if (inPlace)
        {
            Outputs planes(ctx.random, w, h);
            ctx.random.FillEdgy(planes.a.data(), planes.a.size());
            // FillEdgy changed only a, so b must be made equal again before each kernel works in
            // place on its own copy.
            planes.b = planes.a;
            r(planes.pa(), planes.stride, w, h, scratch.pa(), scratch.stride, planes.pa(), planes.stride,
              shift);
            c(planes.pb(), planes.stride, w, h, scratch.pb(), scratch.stride, planes.pb(), planes.stride,
              shift);
            if (!ctx.CompareBuffers("plane", planes.a, planes.b, w, h, planes.stride))
                return;
        }
        else
        {
            Source src(ctx.random, w, h, 0);
            Outputs out(ctx.random, w, h);
            r(src.at(), src.stride, w, h, scratch.pa(), scratch.stride, out.pa(), out.stride, shift);
            c(src.at(), src.stride, w, h, scratch.pb(), scratch.stride, out.pb(), out.stride, shift);
            if (!ctx.CompareBuffers("dst", out.a, out.b, w, h, out.stride))
                return;
        }
        // Checked in both modes: the smoothed plane, with its copied border, is part of the
        // expected result.
        if (!ctx.CompareBuffers("scratch", scratch.a, scratch.b, w, h, scratch.stride))
            return;
    }
}

void CheckWeightBlock(KemVideoKernelFn ref, KemVideoKernelFn cand, KemVideoCheckContext& ctx)
{
    auto r = ctx.As<KemVideoWeightBlockFunc>(ref);
    auto c = ctx.As<KemVideoWeightBlockFunc>(cand);
    for (int it = 0; it < ctx.Iterations(); ++it)
    {
        // The two ranges do not overlap, so lo stays below hi and the order of the two limits
        // cannot matter.
        const uint8_t lo = uint8_t(ctx.random.Range(0, 80)), hi = uint8_t(ctx.random.Range(150, 255));
        const uint8_t offset = uint8_t(ctx.random.Range(0, 255));
        // One case in four uses weight 0 to cover the plain copy.
        const uint8_t weight = ctx.random.Range(0, 3) == 0 ? 0 : uint8_t(ctx.random.Range(1, 255));
        Source src(ctx.random, 16, 16, 0);
        Outputs out(ctx.random, 16, 16);
        ctx.SetCase(Case("lo=%d hi=%d offset=%d weight=%d", lo, hi, offset, weight));
        r(src.at(), src.stride, out.pa(), out.stride, lo, hi, offset, weight);
        c(src.at(), src.stride, out.pb(), out.stride, lo, hi, offset, weight);
        if (!ctx.CompareBuffers("dst", out.a, out.b, 16, 16, out.stride))
            return;
    }
}

// A reference macroblock near the current one, so that every flag and threshold goes both ways.
void Nearby(KemVideoCheckRandom& random, const uint8_t* cur, int32_t curStride, uint8_t* ref, int32_t refStride,
            int n)
{
    // One case in eight has a spread of 255, about 22 percent have 40, and the rest have 0 to 6,
    // where differences fall around the small thresholds.
    const int spread = random.Range(0, 7) == 0 ? 255 : random.Range(0, 3) == 0 ? 40 : random.Range(0, 6);
    // A constant shift moves the block sums, which symmetric noise hardly does. A bias of 3 alone
    // changes a luma sum by up to 768 and a chroma sum by up to 192, enough to pass the largest
    // splits RandomParams normally draws, 600 and 150.
    const int bias = random.Range(-3, 3);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            ref[y * refStride + x] = uint8_t(Clip(cur[y * curStride + x] + bias + random.Range(-spread, spread)));
}

KemMacroblockCompareParams RandomParams(KemVideoCheckRandom& random)
{
    KemMacroblockCompareParams p;
    // Fills every byte first, so members not assigned below hold random values too. It has to come
    // before the assignments, which it would otherwise overwrite.
    random.Fill(&p, sizeof(p));
    p.bkgMaxChangedPixels = uint8_t(random.Range(0, 40));
    p.bkgMaxCbSum = uint8_t(random.Range(0, 20));
    p.bkgMaxCrSum = uint8_t(random.Range(0, 20));
    p.bkgLumaSadSplit = uint16_t(random.Range(0, 600));
    p.bkgChromaSadSplit = uint16_t(random.Range(0, 150));
    p.blendThresholdLumaLow = uint8_t(random.Range(0, 12));
    p.blendThresholdChromaLow = uint8_t(random.Range(0, 12));
    p.blendThresholdLumaHigh = uint8_t(random.Range(0, 6));
    p.blendThresholdChromaHigh = uint8_t(random.Range(0, 6));
    p.bkgMaxLumaSum = uint32_t(random.Range(0, 2000));
    p.flatActivityThreshold = uint32_t(random.Range(0, 3000));
    p.bkgSampleThresholdLow = uint8_t(random.Range(0, 12));
    p.bkgSampleThresholdHigh = uint8_t(random.Range(0, 6));
    // Now and then thresholds from the whole byte range (they compare unsigned).
    if (random.Range(0, 3) == 0)
    {
        p.bkgSampleThresholdLow = uint8_t(random.Range(0, 255));
        p.bkgSampleThresholdHigh = uint8_t(random.Range(0, 255));
        p.blendThresholdLumaLow = uint8_t(random.Range(0, 255));
        p.blendThresholdChromaLow = uint8_t(random.Range(0, 255));
        p.blendThresholdLumaHigh = uint8_t(random.Range(0, 255));
        p.blendThresholdChromaHigh = uint8_t(random.Range(0, 255));
        p.bkgMaxChangedPixels = uint8_t(random.Range(0, 255));
    }
    return p;
}

void CheckMacroblock(KemVideoKernelFn ref, KemVideoKernelFn cand, KemVideoCheckContext& ctx)
{
    auto r = ctx.As<KemVideoCompareMacroblockFunc>(ref);
    auto c = ctx.As<KemVideoCompareMacroblockFunc>(cand);
    for (int it = 0; it < ctx.Iterations(); ++it)
    {
        const KemMacroblockCompareParams p = RandomParams(ctx.random);
        const uint8_t lo = uint8_t(ctx.random.Range(0, 40)), hi = uint8_t(ctx.random.Range(200, 255));
        const uint8_t offset = uint8_t(ctx.random.Range(0, 30));
        // Half the cases skip weighting; the others stay around the unit gain of 128, so the
        // weighted luma remains fairly close to the reference.
        const uint8_t weight = ctx.random.Coin() ? 0 : uint8_t(ctx.random.Range(100, 150));
        Source cy(ctx.random, 16, 16, 0), cu(ctx.random, 8, 8, 0), cv(ctx.random, 8, 8, 0);
        Source ry(ctx.random, 16, 16, 0), ru(ctx.random, 8, 8, 0), rv(ctx.random, 8, 8, 0);
        // Sources are built with their own strides; the kernel takes one chroma stride, so
        // the U and V references and currents share theirs.
        Nearby(ctx.random, cy.at(), cy.stride, const_cast<uint8_t*>(ry.at()), ry.stride, 16);
        // The smaller stride fits both planes: each buffer was sized for its own, equal or larger
        // stride. With margin 0 the first sample sits at the lead alone, so at() does not depend
        // on the stride.
        const int32_t chromaStride = cu.stride < cv.stride ? cu.stride : cv.stride;
        const int32_t refChromaStride = ru.stride < rv.stride ? ru.stride : rv.stride;
        Nearby(ctx.random, cu.at(), chromaStride, const_cast<uint8_t*>(ru.at()), refChromaStride, 8);
        Nearby(ctx.random, cv.at(), chromaStride, const_cast<uint8_t*>(rv.at()), refChromaStride, 8);
        Outputs oy(ctx.random, 16, 16), ou(ctx.random, 8, 8);
        // Passing ou.stride as the width makes the stride of ov at least that large, so lowering
        // it to ou.stride on the next line stays within the buffer.
        Outputs ov(ctx.random, ou.stride, 8);
        ov.stride = ou.stride;
        Outputs scratch(ctx.random, 16, 16);
        // The kernels write the weighted luma with a fixed stride of 16. The buffer was built for
        // at least that, so it can be addressed this way.
        scratch.stride = 16;
        // Both start from the same value, which the kernels are expected to overwrite with the
        // luma sum difference.
        uint32_t dcA = 0xDEADu, dcB = 0xDEADu;
        ctx.SetCase(Case("lo=%d hi=%d offset=%d weight=%d lumaSplit=%d chromaSplit=%d", lo, hi, offset, weight,
                         p.bkgLumaSadSplit, p.bkgChromaSadSplit));
        const uint8_t fa = r(&p, cy.at(), cu.at(), cv.at(), cy.stride, chromaStride, ry.at(), ru.at(), rv.at(), ry.stride,
                             refChromaStride, oy.pa(), ou.pa(), ov.pa(), oy.stride, ou.stride, &dcA, lo, hi,
                             offset, weight, scratch.pa());
        const uint8_t fb = c(&p, cy.at(), cu.at(), cv.at(), cy.stride, chromaStride, ry.at(), ru.at(), rv.at(), ry.stride,
                             refChromaStride, oy.pb(), ou.pb(), ov.pb(), oy.stride, ou.stride, &dcB, lo, hi,
                             offset, weight, scratch.pb());
        // Scratch is compared only when weighting is on. With weight 0 the transcription leaves it
        // alone, and what a candidate does with it is not checked.
        if (!ctx.CompareValues("flags", fa, fb) || !ctx.CompareValues("dcDifference", dcA, dcB) ||
            !ctx.CompareBuffers("outY", oy.a, oy.b, 16, 16, oy.stride) ||
            !ctx.CompareBuffers("outU", ou.a, ou.b, 8, 8, ou.stride) ||
            !ctx.CompareBuffers("outV", ov.a, ov.b, 8, 8, ov.stride) ||
            (weight && !ctx.CompareBuffers("scratch", scratch.a, scratch.b, 16, 16, 16)))
            return;
    }
}

void CheckSnap(KemVideoKernelFn ref, KemVideoKernelFn cand, KemVideoCheckContext& ctx)
{
    auto r = ctx.As<KemVideoSnapToReferenceFunc>(ref);
    auto c = ctx.As<KemVideoSnapToReferenceFunc>(cand);
    for (int it = 0; it < ctx.Iterations(); ++it)
    {
        // Half the cases use small thresholds that match the noise from Nearby. The wide range
        // also goes past 255, where every sample snaps.
        int32_t threshold = ctx.random.Coin() ? ctx.random.Range(0, 12) : ctx.random.Range(-2, 300);
        // One case in eight with a negative threshold (nothing snaps), which the range above
        // gives too rarely to be sure of.
        if (ctx.random.Range(0, 7) == 0)
            threshold = -ctx.random.Range(1, 2);
        // Covers each combination of planes, including 0, where nothing may be written.
        const int32_t planes = ctx.random.Range(0, 7);
        Source cy(ctx.random, 16, 16, 0), ry(ctx.random, 16, 16, 0), cu(ctx.random, 8, 16, 0), ru(ctx.random, 8, 16, 0);
        Nearby(ctx.random, cy.at(), cy.stride, const_cast<uint8_t*>(ry.at()), ry.stride, 16);
        // U in the top half of the chroma sources, V in the bottom half.
        Nearby(ctx.random, cu.at(), cu.stride, const_cast<uint8_t*>(ru.at()), ru.stride, 8);
        // The V plane starts 8 rows below U in the same buffer, so both share one stride without
        // the adjustment CheckMacroblock needs.
        Nearby(ctx.random, cu.at() + 8 * cu.stride, cu.stride, const_cast<uint8_t*>(ru.at()) + 8 * ru.stride, ru.stride,
               8);
        Outputs oy(ctx.random, 16, 16), oc(ctx.random, 8, 16);
        ctx.SetCase(Case("threshold=%d planeFlags=%d", threshold, planes));
        r(threshold, cy.at(), cu.at(), cu.at() + 8 * cu.stride, cy.stride, cu.stride, ry.at(), ru.at(),
          ru.at() + 8 * ru.stride, ry.stride, ru.stride, oy.pa(), oc.pa(), oc.pa() + 8 * oc.stride,
          oy.stride, oc.stride, planes);
        c(threshold, cy.at(), cu.at(), cu.at() + 8 * cu.stride, cy.stride, cu.stride, ry.at(), ru.at(),
          ru.at() + 8 * ru.stride, ry.stride, ru.stride, oy.pb(), oc.pb(), oc.pb() + 8 * oc.stride,
          oy.stride, oc.stride, planes);
        // Buffers of planes that were not selected are compared as well, so a stray write there
        // shows up as a difference from the shared seed contents.
        if (!ctx.CompareBuffers("outY", oy.a, oy.b, 16, 16, oy.stride) ||
            !ctx.CompareBuffers("outU/outV", oc.a, oc.b, 8, 16, oc.stride))
            return;
    }
}
} // namespace

// Each line ties a slot name to its check body and its transcription. The transcription's
// signature has to agree with the function type that the check body passes to ctx.As.
KEM_VIDEO_SLOT_CHECK(downscale2Filtered, CheckDownscale2Filtered, TrDownscale2Filtered);
KEM_VIDEO_SLOT_CHECK(downscale2Box, CheckDownscale2Box, TrDownscale2Box);
KEM_VIDEO_SLOT_CHECK(downscale4, CheckDownscale4, TrDownscale4);
KEM_VIDEO_SLOT_CHECK(downscale4To3, CheckDownscale4To3, TrDownscale4To3);
KEM_VIDEO_SLOT_CHECK(smoothPlane, CheckSmoothPlane, TrSmoothPlane);
KEM_VIDEO_SLOT_CHECK(smooth3x3, CheckSmooth3x3, TrSmooth3x3);
KEM_VIDEO_SLOT_CHECK(blur5x5, CheckBlur5x5, TrBlur5x5);
KEM_VIDEO_SLOT_CHECK(sharpen, CheckSharpen, TrSharpen);
KEM_VIDEO_SLOT_CHECK(weightBlock16x16, CheckWeightBlock, TrWeightBlock);
// This slot and temporalFilterMacroblock share CheckMacroblock because their signatures are the
// same; only the transcription, with blend off or on, tells them apart.
KEM_VIDEO_SLOT_CHECK(compareMacroblock, CheckMacroblock, TrCompare);
KEM_VIDEO_SLOT_CHECK(temporalFilterMacroblock, CheckMacroblock, TrTemporal);
KEM_VIDEO_SLOT_CHECK(snapToReference, CheckSnap, TrSnap);
