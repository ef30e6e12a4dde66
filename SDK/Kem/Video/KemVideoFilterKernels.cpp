/*
 * Scales, smooths, sharpens and weights 8-bit sample planes, and compares or blends a 16 × 16 luma
 * block and its two 8 × 8 chroma blocks with a reference, all in integer arithmetic. The kernels
 * keep no state between calls; intermediate samples go into a scratch buffer owned by the caller.
 * Both macroblock kernels run through CompareOrFilter, which weights luma, measures, writes the
 * output and then builds the flag byte. The loader at the end puts the public functions into a
 * kernel table. Kernels that need another one call it directly, so replacing a table slot does not
 * change them.
 */
#include "Video/KemVideoFilterKernels.h"

#include "Video/KemVideoBlockKernels.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace
{
inline int Clamp(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

inline uint8_t Clip255(int v)
{
    return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
}

void CopyRows(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width, int32_t height)
{
    // A negative width cast to size_t would become a huge byte count, so it has to stop here.
    if (width <= 0)
        return;
    for (int32_t y = 0; y < height; ++y)
    {
        // Rows already in place are skipped, and memmove allows source and destination to overlap
        // within a row.
        if (src + (ptrdiff_t)y * srcStride != dst + (ptrdiff_t)y * dstStride)
            memmove(dst + (ptrdiff_t)y * dstStride, src + (ptrdiff_t)y * srcStride, (size_t)width);
    }
}

inline const uint8_t* Row(const uint8_t* base, int32_t stride, int r)
{
    return base + (ptrdiff_t)r * stride;
}

// Sum of the 8 neighbours of (x, y) in the 3 × 3 window.
inline int Neighbours8(const uint8_t* p, int32_t stride)
{
    // Reads one sample beyond p on every side, so callers keep p away from borders whose outside
    // may not be read.
    const uint8_t* a = p - stride;
    const uint8_t* b = p + stride;
    return a[-1] + a[0] + a[1] + p[-1] + p[1] + b[-1] + b[0] + b[1];
}

inline uint32_t AbsDiff(uint32_t a, uint32_t b)
{
    // The operands are unsigned, so a plain a - b would wrap when b is larger.
    return a > b ? a - b : b - a;
}

// A weight of 128 keeps the sample's scale; a sample of 100 with weight 64 and offset 10 gives 10
// + 6400 / 128 = 60. The sum can reach 763, so it stays an int until it has been limited.
uint8_t Weight(uint8_t s, uint8_t lo, uint8_t hi, uint8_t offset, uint8_t weight)
{
    const int v = offset + (s * weight) / 128;
    // The upper limit is applied first, so lo wins if it is greater than hi.
    const int m = v < hi ? v : hi;
    return (uint8_t)(m > lo ? m : lo);
}

// Changed-sample count and SAD of an n × n block against its reference.
void Measure(const uint8_t* cur, int32_t curStride, const uint8_t* ref, int32_t refStride, int n, uint32_t threshold,
             uint32_t* sad, uint32_t* changed)
{
    uint32_t s = 0, c = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            const uint32_t d = AbsDiff(cur[(ptrdiff_t)y * curStride + x], ref[(ptrdiff_t)y * refStride + x]);
            s += d;
            // A difference equal to the threshold does not count as changed.
            c += d > threshold;
        }
    *sad = s;
    *changed = c;
}

// Σ|p[2k] − p[2k+1]| over the 8 pairs of each of the 16 rows.
uint32_t Activity(const uint8_t* p, int32_t stride)
{
    // The pairs don't overlap: a step between columns 0 and 1 counts, one between columns 1 and 2
    // does not. 128 pairs of at most 255 give a maximum of 32640.
    uint32_t a = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; x += 2)
            a += AbsDiff(p[(ptrdiff_t)y * stride + x], p[(ptrdiff_t)y * stride + x + 1]);
    return a;
}

// Mixes 7/16 of the current sample with 9/16 of the reference when the two lie within the
// threshold, and keeps the current sample otherwise. Current 100 and reference 110 with a
// threshold of 10 give (700 + 990 + 8) >> 4 = 106. Each result depends only on the two samples at
// its own position, so out may be the same block as cur.
void Blend(const uint8_t* cur, int32_t curStride, const uint8_t* ref, int32_t refStride, uint8_t* out,
           int32_t outStride, int n, uint32_t threshold)
{
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            const int c = cur[(ptrdiff_t)y * curStride + x];
            const int r = ref[(ptrdiff_t)y * refStride + x];
            out[(ptrdiff_t)y * outStride + x] =
                AbsDiff((uint32_t)c, (uint32_t)r) <= threshold ? (uint8_t)((7 * c + 9 * r + 8) >> 4) : (uint8_t)c;
        }
}

void CopyBlock(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int n)
{
    for (int y = 0; y < n; ++y)
        memmove(dst + (ptrdiff_t)y * dstStride, src + (ptrdiff_t)y * srcStride, (size_t)n);
}

uint8_t CompareOrFilter(bool filter, const KemMacroblockCompareParams* p, const uint8_t* curY, const uint8_t* curU,
                        const uint8_t* curV, int32_t curYStride, int32_t curChromaStride, const uint8_t* refY,
                        const uint8_t* refU, const uint8_t* refV, int32_t refYStride, int32_t refChromaStride,
                        uint8_t* outY, uint8_t* outU, uint8_t* outV, int32_t outYStride, int32_t outChromaStride,
                        uint32_t* dcDifferenceOut, uint8_t lo, uint8_t hi, uint8_t offset, uint8_t weight,
                        uint8_t* scratch)
{
    // Weighting applies to luma only and replaces curY for all that follows, including what is
    // copied or blended into outY. scratch then needs 256 bytes; with a weight of 0 it is not
    // touched.
    if (weight != 0)
    {
        KemVideoWeightBlock16x16C(curY, curYStride, scratch, 16, lo, hi, offset, weight);
        curY = scratch;
        curYStride = 16;
    }
    const uint32_t dc = KemVideoBlockSumDifference(refY, refYStride, curY, curYStride, 16, 16);
    *dcDifferenceOut = dc;
    // Selects the High or Low luma thresholds, both for counting changed samples and for blending.
    // A value equal to the split still uses the Low ones.
    const bool lumaHigh = dc > p->bkgLumaSadSplit;
    uint32_t sad, changed;
    // Measured before anything is written to the output, so the numbers describe the unblended
    // block even if outY and curY are the same memory.
    Measure(curY, curYStride, refY, refYStride, 16, lumaHigh ? p->bkgSampleThresholdHigh : p->bkgSampleThresholdLow,
            &sad, &changed);

    uint32_t activity;
    if (filter)
    {
        Blend(curY, curYStride, refY, refYStride, outY, outYStride, 16,
              lumaHigh ? p->blendThresholdLumaHigh : p->blendThresholdLumaLow);
        // Flatness is judged on the blended samples, the ones the caller receives, so this has to
        // come after Blend.
        activity = Activity(outY, outYStride);
    }
    else
    {
        activity = Activity(curY, curYStride);
        CopyBlock(curY, curYStride, outY, outYStride, 16);
    }

    uint32_t changedChroma[2];
    const uint8_t* curC[2] = {curU, curV};
    const uint8_t* refC[2] = {refU, refV};
    uint8_t* outC[2] = {outU, outV};
    for (int i = 0; i < 2; ++i)
    {
        // Each chroma plane makes its own High or Low choice, so U and V can use different
        // thresholds within one macroblock.
        const bool high =
            KemVideoBlockSumDifference(refC[i], refChromaStride, curC[i], curChromaStride, 8, 8) > p->bkgChromaSadSplit;
        uint32_t chromaSad;
        Measure(curC[i], curChromaStride, refC[i], refChromaStride, 8,
                high ? p->bkgSampleThresholdHigh : p->bkgSampleThresholdLow, &chromaSad, &changedChroma[i]);
        if (filter)
            Blend(curC[i], curChromaStride, refC[i], refChromaStride, outC[i], outChromaStride, 8,
                  high ? p->blendThresholdChromaHigh : p->blendThresholdChromaLow);
        else
            CopyBlock(curC[i], curChromaStride, outC[i], outChromaStride, 8);
    }

    uint8_t flags = 0;
    // Luma has to pass two tests, few changed samples and a small total difference, while a chroma
    // plane is judged on its count of changed samples alone, a value from 0 to 64. These limits
    // are inclusive: with bkgMaxChangedPixels at 10, 10 changed samples pass and 11 do not.
    if (changed <= p->bkgMaxChangedPixels && sad <= p->bkgMaxLumaSum)
        flags |= 1;
    if (changedChroma[0] <= p->bkgMaxCbSum)
        flags |= 2;
    if (changedChroma[1] <= p->bkgMaxCrSum)
        flags |= 4;
    // This limit is exclusive, so a threshold of 0 never reports a flat block.
    if (activity < p->flatActivityThreshold)
        flags |= 16;
    return flags;
}
} // namespace

void KemVideoDownscale2FilteredC(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                                 int32_t dstWidth, int32_t dstHeight, int32_t hasRowAbove, int32_t hasRowBelow)
{
    // The outer taps add to 6 and the inner ones to 26; two rows of each give 64, hence the
    // rounding term of 32 and the shift by 6.
    static const int kOuter[4] = {1, 2, 2, 1};
    static const int kInner[4] = {2, 11, 11, 2};
    // The limits come from the output size: a dstWidth of 5 uses source columns 0 to 9, and an
    // eleventh column is never read.
    const int lastCol = 2 * dstWidth - 1;
    const int lastRow = 2 * dstHeight - 1;
    for (int y = 0; y < dstHeight; ++y)
    {
        const uint8_t* rows[4];
        for (int i = 0; i < 4; ++i)
        {
            // The window covers rows 2y - 1 to 2y + 2, centred on the source pair 2y and 2y + 1.
            // For y = 0 it starts at row -1, which is read only with hasRowAbove and otherwise
            // becomes row 0; the last output row reaches one row below in the same way.
            int r = 2 * y - 1 + i;
            if (r < 0 && !hasRowAbove)
                r = 0;
            if (r > lastRow && !hasRowBelow)
                r = lastRow;
            rows[i] = Row(src, srcStride, r);
        }
        uint8_t* out = dst + (ptrdiff_t)y * dstStride;
        for (int x = 0; x < dstWidth; ++x)
        {
            int cols[4];
            // Columns have no flag: they are clamped even where the plane continues to the side.
            for (int j = 0; j < 4; ++j)
                cols[j] = Clamp(2 * x - 1 + j, 0, lastCol);
            int sum = 32;
            for (int i = 0; i < 4; ++i)
            {
                const int* w = (i == 0 || i == 3) ? kOuter : kInner;
                for (int j = 0; j < 4; ++j)
                    sum += w[j] * rows[i][cols[j]];
            }
            out[x] = (uint8_t)(sum >> 6);
        }
    }
}

void KemVideoDownscale2BoxC(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                            int32_t dstWidth, int32_t dstHeight)
{
    for (int y = 0; y < dstHeight; ++y)
    {
        const uint8_t* a = Row(src, srcStride, 2 * y);
        const uint8_t* b = Row(src, srcStride, 2 * y + 1);
        uint8_t* out = dst + (ptrdiff_t)y * dstStride;
        // Adding 2 before the shift rounds halves up: 10, 11, 12 and 13 add to 46, and 48 >> 2 =
        // 12.
        for (int x = 0; x < dstWidth; ++x)
            out[x] = (uint8_t)((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
    }
}

void KemVideoDownscale4C(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, uint8_t* scratch,
                         int32_t dstWidth, int32_t dstHeight)
{
    // Each output row has its own scratch row of this many bytes, finished by the vertical pass
    // before the horizontal one reads it. Both passes round, so rounding just once at the end
    // would change some results.
    const int tw = 4 * dstWidth;
    for (int y = 0; y < dstHeight; ++y)
    {
        const uint8_t* s0 = Row(src, srcStride, 4 * y);
        const uint8_t* s1 = Row(src, srcStride, 4 * y + 1);
        const uint8_t* s2 = Row(src, srcStride, 4 * y + 2);
        const uint8_t* s3 = Row(src, srcStride, 4 * y + 3);
        uint8_t* t = scratch + (ptrdiff_t)y * tw;
        for (int c = 0; c < tw; ++c)
            t[c] = (uint8_t)((s0[c] + 3 * s1[c] + 3 * s2[c] + s3[c] + 4) >> 3);
        uint8_t* out = dst + (ptrdiff_t)y * dstStride;
        for (int x = 0; x < dstWidth; ++x)
            out[x] = (uint8_t)((t[4 * x] + 3 * t[4 * x + 1] + 3 * t[4 * x + 2] + t[4 * x + 3] + 4) >> 3);
    }
}

void KemVideoDownscale4To3C(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                            int32_t dstWidth, int32_t dstHeight)
{
    // (dstHeight - 1) / 3 + 1 would be 1 for a height of 0.
    if (dstWidth <= 0 || dstHeight <= 0)
        return;
    // Rounds up to whole tiles: a height of 4 gives (4 - 1) / 3 + 1 = 2 groups, which read source
    // rows 0 to 7 and write output rows 0 to 5. The column loop does the same for the width.
    const int rowGroups = (dstHeight - 1) / 3 + 1;
    for (int k = 0; k < rowGroups; ++k)
    {
        const uint8_t* s[4];
        for (int r = 0; r < 4; ++r)
            s[r] = Row(src, srcStride, 4 * k + r);
        uint8_t* o[3];
        for (int r = 0; r < 3; ++r)
            o[r] = dst + (ptrdiff_t)(3 * k + r) * dstStride;
        for (int m = 0; 3 * m < dstWidth; ++m)
        {
            const int c = 4 * m;
            const int x = 3 * m;
            // Takes the nearest sample, its two side neighbours and the diagonal one. The weights
            // 177 + 2 · 36 + 7 add to 256, so a flat area keeps its value after the shift by 8.
            auto corner = [](int a, int b1, int b2, int d) { return (uint8_t)((177 * a + 36 * (b1 + b2) + 7 * d + 128) >> 8); };
            // Takes the two nearest samples and the two next to them further in; 2 · 107 + 2 · 21
            // is again 256.
            auto edge = [](int a1, int a2, int b1, int b2) { return (uint8_t)((107 * (a1 + a2) + 21 * (b1 + b2) + 128) >> 8); };
            o[0][x] = corner(s[0][c], s[0][c + 1], s[1][c], s[1][c + 1]);
            o[0][x + 1] = edge(s[0][c + 1], s[0][c + 2], s[1][c + 1], s[1][c + 2]);
            o[0][x + 2] = corner(s[0][c + 3], s[0][c + 2], s[1][c + 3], s[1][c + 2]);
            o[1][x] = edge(s[1][c], s[2][c], s[1][c + 1], s[2][c + 1]);
            // The middle output lies at the centre of the 4 × 4 block, equally far from the four
            // inner samples, so they count alike.
            o[1][x + 1] = (uint8_t)((s[1][c + 1] + s[1][c + 2] + s[2][c + 1] + s[2][c + 2] + 2) >> 2);
            o[1][x + 2] = edge(s[1][c + 3], s[2][c + 3], s[1][c + 2], s[2][c + 2]);
            o[2][x] = corner(s[3][c], s[2][c], s[3][c + 1], s[2][c + 1]);
            o[2][x + 1] = edge(s[3][c + 1], s[3][c + 2], s[2][c + 1], s[2][c + 2]);
            o[2][x + 2] = corner(s[3][c + 3], s[2][c + 3], s[3][c + 2], s[2][c + 2]);
        }
    }
}

// Uses the full 3 × 3 kernel inside and smaller ones where a row or column is missing. The divisor
// matches the sum of the weights (16, 8 or 4), so flat areas keep their value. The row above is
// read again after its output was written, so dst has to be separate from src, or smoothed samples
// would feed into the next row.
void KemVideoSmoothPlaneC(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, uint8_t* dst,
                          int32_t dstStride, int32_t hasRowAbove, int32_t hasRowBelow)
{
    // Below two rows or columns the border rules would read outside the plane.
    if (height < 2 || width < 2)
    {
        CopyRows(src, srcStride, dst, dstStride, width, height);
        return;
    }
    const int last = width - 1;
    for (int y = 0; y < height; ++y)
    {
        const uint8_t* p = Row(src, srcStride, y);
        uint8_t* out = dst + (ptrdiff_t)y * dstStride;
        const bool above = y > 0 || hasRowAbove;
        const bool below = y < height - 1 || hasRowBelow;
        if (above && below)
        {
            const uint8_t* a = p - srcStride;
            const uint8_t* b = p + srcStride;
            // The own sample counts three times and its five neighbours once, which adds to 8.
            // There is no flag for columns, so nothing left of the plane is read even if it
            // continues there.
            out[0] = (uint8_t)((3 * p[0] + a[0] + b[0] + p[1] + a[1] + b[1] + 4) >> 3);
            for (int x = 1; x < last; ++x)
                out[x] = (uint8_t)((8 * p[x] + Neighbours8(p + x, srcStride) + 8) >> 4);
            out[last] = (uint8_t)((3 * p[last] + a[last] + b[last] + p[last - 1] + a[last - 1] + b[last - 1] + 4) >> 3);
        }
        else
        {
            // Exactly one vertical neighbour exists (height is at least 2).
            const uint8_t* v = above ? p - srcStride : p + srcStride;
            // A corner has only its vertical and horizontal neighbour, with weights 2 + 1 + 1 = 4.
            // Between the corners the vertical neighbour counts double to stand for the missing
            // one: 4 + 2 + 1 + 1 = 8.
            out[0] = (uint8_t)((2 * p[0] + v[0] + p[1] + 2) >> 2);
            for (int x = 1; x < last; ++x)
                out[x] = (uint8_t)((4 * p[x] + 2 * v[x] + p[x - 1] + p[x + 1] + 4) >> 3);
            out[last] = (uint8_t)((2 * p[last] + v[last] + p[last - 1] + 2) >> 2);
        }
    }
}

void KemVideoSmooth3x3C(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, uint8_t* dst,
                        int32_t dstStride, int32_t hasRowAbove, int32_t hasRowBelow)
{
    for (int y = 0; y < height; ++y)
    {
        const uint8_t* p = Row(src, srcStride, y);
        uint8_t* out = dst + (ptrdiff_t)y * dstStride;
        const bool filtered = (y > 0 || hasRowAbove) && (y < height - 1 || hasRowBelow);
        // Below three columns no sample has neighbours on both sides, so the row is copied whole.
        // A negative width becomes a byte count of 0.
        if (!filtered || width < 3)
        {
            memmove(out, p, (size_t)(width > 0 ? width : 0));
            continue;
        }
        out[0] = p[0];
        for (int x = 1; x < width - 1; ++x)
            out[x] = (uint8_t)((8 * p[x] + Neighbours8(p + x, srcStride) + 8) >> 4);
        out[width - 1] = p[width - 1];
    }
}

void KemVideoBlur5x5C(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, uint8_t* dst,
                      int32_t dstStride, int32_t, int32_t hasColumnsLeft, int32_t hasColumnsRight,
                      int32_t hasRowsAbove, int32_t hasRowsBelow, int32_t weight)
{
    if (height < 2)
    {
        CopyRows(src, srcStride, dst, dstStride, width, height);
        return;
    }
    // The centre and its 24 neighbours share 256 parts. Weight 0 leaves all of them to the centre
    // and returns the source; weight 10 leaves 16. From 11 on the centre's share would be
    // negative.
    const int centre = 256 - 24 * weight;
    for (int y = 0; y < height; ++y)
    {
        const uint8_t* p = Row(src, srcStride, y);
        uint8_t* out = dst + (ptrdiff_t)y * dstStride;
        // The window reaches two samples out, so the two outermost rows or columns need data from
        // outside the plane. Without the matching flag they are copied.
        const bool rowCopied = (y < 2 && !hasRowsAbove) || (y >= height - 2 && !hasRowsBelow);
        for (int x = 0; x < width; ++x)
        {
            const bool copied = rowCopied || (x < 2 && !hasColumnsLeft) || (x >= width - 2 && !hasColumnsRight);
            if (copied)
            {
                out[x] = p[x];
                continue;
            }
            // The loop adds all 25 samples; starting at -p[x] takes the centre out again.
            int n24 = -p[x];
            for (int dy = -2; dy <= 2; ++dy)
            {
                const uint8_t* r = p + (ptrdiff_t)dy * srcStride + x;
                n24 += r[-2] + r[-1] + r[0] + r[1] + r[2];
            }
            // With weight 10, a centre of 100 and neighbours of 50 this is (10 · 1200 + 16 · 100 +
            // 128) >> 8 = 53.
            out[x] = (uint8_t)((weight * n24 + centre * p[x] + 128) >> 8);
        }
    }
}

void KemVideoSharpenC(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, uint8_t* scratch,
                      int32_t scratchStride, uint8_t* dst, int32_t dstStride, int32_t shift)
{
    // The smoothed copy has to be complete before dst is written, since dst may be src. From here
    // on the neighbours come from scratch, and src supplies only the sample at the output's own
    // position. With both flags 0 the border rows are copied into scratch, so the Laplacian below
    // finds valid samples there too.
    KemVideoSmooth3x3C(src, srcStride, width, height, scratch, scratchStride, 0, 0);
    if (width <= 0 || height <= 0)
        return;
    // The first and last rows are not sharpened; when working in place they already hold the right
    // samples. With a height of 1 both copies write the same row.
    if (src != dst)
    {
        memmove(dst, src, (size_t)width);
        memmove(dst + (ptrdiff_t)(height - 1) * dstStride, Row(src, srcStride, height - 1), (size_t)width);
    }
    for (int y = 1; y < height - 1; ++y)
    {
        const uint8_t* p = Row(src, srcStride, y);
        const uint8_t* t = scratch + (ptrdiff_t)y * scratchStride;
        uint8_t* out = dst + (ptrdiff_t)y * dstStride;
        out[0] = p[0];
        for (int x = 1; x < width - 1; ++x)
        {
            // Positive where the smoothed sample is brighter than its surroundings: 100 amid eight
            // samples of 90 gives 800 - 720 = 80, and a shift of 3 adds 10 to the source sample. A
            // larger shift sharpens less.
            const int laplacian = 8 * t[x] - Neighbours8(t + x, scratchStride);
            // Arithmetic shift: negative values round toward minus infinity.
            out[x] = Clip255(p[x] + (laplacian >> shift));
        }
        out[width - 1] = p[width - 1];
    }
}

void KemVideoWeightBlock16x16C(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, uint8_t lo,
                               uint8_t hi, uint8_t offset, uint8_t weight)
{
    // Weight 0 means no weighting, and offset, lo and hi are ignored. The formula would instead
    // turn the block into one constant value.
    if (weight == 0)
    {
        CopyBlock(src, srcStride, dst, dstStride, 16);
        return;
    }
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            dst[(ptrdiff_t)y * dstStride + x] = Weight(src[(ptrdiff_t)y * srcStride + x], lo, hi, offset, weight);
}

uint8_t KemVideoCompareMacroblockC(const KemMacroblockCompareParams* params, const uint8_t* curY,
                                   const uint8_t* curU, const uint8_t* curV, int32_t curYStride,
                                   int32_t curChromaStride, const uint8_t* refY, const uint8_t* refU,
                                   const uint8_t* refV, int32_t refYStride, int32_t refChromaStride, uint8_t* outY,
                                   uint8_t* outU, uint8_t* outV, int32_t outYStride, int32_t outChromaStride,
                                   uint32_t* dcDifferenceOut, uint8_t lo, uint8_t hi, uint8_t offset,
                                   uint8_t weight, uint8_t* scratch)
{
    return CompareOrFilter(false, params, curY, curU, curV, curYStride, curChromaStride, refY, refU, refV, refYStride,
                           refChromaStride, outY, outU, outV, outYStride, outChromaStride, dcDifferenceOut, lo, hi,
                           offset, weight, scratch);
}

uint8_t KemVideoTemporalFilterMacroblockC(const KemMacroblockCompareParams* params, const uint8_t* curY,
                                          const uint8_t* curU, const uint8_t* curV, int32_t curYStride,
                                          int32_t curChromaStride, const uint8_t* refY, const uint8_t* refU,
                                          const uint8_t* refV, int32_t refYStride, int32_t refChromaStride,
                                          uint8_t* outY, uint8_t* outU, uint8_t* outV, int32_t outYStride,
                                          int32_t outChromaStride, uint32_t* dcDifferenceOut, uint8_t lo,
                                          uint8_t hi, uint8_t offset, uint8_t weight, uint8_t* scratch)
{
    // The luma and chroma flags describe the macroblock before blending, but the flat flag
    // describes the blended luma, so it can differ from what KemVideoCompareMacroblockC returns
    // for the same input.
    return CompareOrFilter(true, params, curY, curU, curV, curYStride, curChromaStride, refY, refU, refV, refYStride,
                           refChromaStride, outY, outU, outV, outYStride, outChromaStride, dcDifferenceOut, lo, hi,
                           offset, weight, scratch);
}

void KemVideoSnapToReferenceC(int32_t threshold, const uint8_t* curY, const uint8_t* curU, const uint8_t* curV,
                              int32_t curYStride, int32_t curChromaStride, const uint8_t* refY, const uint8_t* refU,
                              const uint8_t* refV, int32_t refYStride, int32_t refChromaStride, uint8_t* outY,
                              uint8_t* outU, uint8_t* outV, int32_t outYStride, int32_t outChromaStride,
                              int32_t planeFlags)
{
    struct PlaneArgs
    {
        const uint8_t* cur;
        int32_t curStride;
        const uint8_t* ref;
        int32_t refStride;
        uint8_t* out;
        int32_t outStride;
        int n;
    };
    // The order matters: the index is also the bit tested in planeFlags, so a value of 5 handles
    // luma and V.
    const PlaneArgs planes[3] = {{curY, curYStride, refY, refYStride, outY, outYStride, 16},
                                 {curU, curChromaStride, refU, refChromaStride, outU, outChromaStride, 8},
                                 {curV, curChromaStride, refV, refChromaStride, outV, outChromaStride, 8}};
    for (int i = 0; i < 3; ++i)
    {
        // The output block of an unselected plane is left as it was, not filled from cur.
        if (!(planeFlags & (1 << i)))
            continue;
        const PlaneArgs& a = planes[i];
        for (int y = 0; y < a.n; ++y)
            for (int x = 0; x < a.n; ++x)
            {
                const int c = a.cur[(ptrdiff_t)y * a.curStride + x];
                const int r = a.ref[(ptrdiff_t)y * a.refStride + x];
                // The limit is inclusive: with threshold 2 and a current sample of 100, a
                // reference of 102 is taken and one of 103 is not. A negative threshold keeps
                // every current sample.
                a.out[(ptrdiff_t)y * a.outStride + x] = (uint8_t)(abs(c - r) <= threshold ? r : c);
            }
    }
}

// Overwrites these slots whatever they held, so code that installs other versions of them has to
// run after this. The rest of the table is left alone.
void KemVideoKernelTableLoadPortableFilters(KemVideoKernelTable* table)
{
    table->downscale2Filtered = KemVideoDownscale2FilteredC;
    table->downscale2Box = KemVideoDownscale2BoxC;
    table->downscale4 = KemVideoDownscale4C;
    table->downscale4To3 = KemVideoDownscale4To3C;
    table->smoothPlane = KemVideoSmoothPlaneC;
    table->smooth3x3 = KemVideoSmooth3x3C;
    table->blur5x5 = KemVideoBlur5x5C;
    table->sharpen = KemVideoSharpenC;
    table->weightBlock16x16 = KemVideoWeightBlock16x16C;
    table->compareMacroblock = KemVideoCompareMacroblockC;
    table->temporalFilterMacroblock = KemVideoTemporalFilterMacroblockC;
    table->snapToReference = KemVideoSnapToReferenceC;
}
