/*
 * Forms fractional-sample predictions in plain C++ loops, along two separate paths. On the first,
 * a block is interpolated directly from one reference plane and may then be weighted in place. On
 * the second, three half-sample planes are computed beforehand, and a vector is resolved to one
 * plane to copy or two to average. Both paths share the six-tap filter and its rounding, so a
 * change to either must be made with both in mind. The kernels do no boundary tests: samples
 * around the block must be readable, and the output must not overlap the source.
 */
#include "H264/common/KemH264InterpolationKernels.h"

#include <cstring>

#include "Video/KemVideoKernelTable.h"

namespace
{
inline uint8_t Clip1(int32_t v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The 6-tap filter (1, −5, 20, 20, −5, 1) over p[-2 * step] … p[3 * step], unrounded.
inline int32_t Tap6(const uint8_t* p, int32_t step)
{
    // The taps sum to 32, so a flat area of value 100 gives 3200. The extremes for byte input are
    // −10 · 255 = −2550 and 42 · 255 = 10710, which is why KemH264HalfSamplePlanesC can keep these
    // sums in 16 bits.
    return p[-2 * step] - 5 * p[-step] + 20 * p[0] + 20 * p[step] - 5 * p[2 * step] + p[3 * step];
}
// Second pass over first-pass sums. Its result can reach several hundred thousand, so it must stay
// in 32 bits.
inline int32_t Tap6(const int32_t* p)
{
    return p[-2] - 5 * p[-1] + 20 * p[0] + 20 * p[1] - 5 * p[2] + p[3];
}

// Clip1((x + 16) >> 5) of a 6-tap sum.
inline uint8_t Half(int32_t sum)
{
    // Dividing by 32 undoes the filter's gain: a flat 100 gives (3200 + 16) >> 5 = 100. The clip
    // is needed because the negative taps can overshoot at edges.
    return Clip1((sum + 16) >> 5);
}

// One tile of at most kTile × kTile samples. The half samples the position needs are computed
// once per tile: b for the rows 0 … h (row h is s, b of the row below), h for the columns 0 … w
// (column w is m, h of the column to the right), and j.
constexpr int32_t kTile = 16;

// Expects width and height of at most kTile and fractions already reduced to 0 … 3. It first fills
// the intermediate arrays the position needs, then combines them per sample.
void InterpolateLumaTile(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t xFrac,
                         int32_t yFrac, int32_t width, int32_t height)
{
    // These start uninitialised. The three conditions below must therefore cover every case of the
    // switch that reads b, h or j; a new or changed case has to be checked against them.
    uint8_t b[kTile + 1][kTile], h[kTile][kTile + 1], j[kTile][kTile];
    // The extra row is only read by the positions of yFrac 3, which average with the half sample
    // of the row below.
    if (xFrac != 0 && yFrac != 2)
        for (int32_t y = 0; y < height + (yFrac == 3); ++y)
            for (int32_t x = 0; x < width; ++x)
                b[y][x] = Half(Tap6(src + y * srcStride + x, 1));
    // Likewise the extra column is only read when xFrac is 3, through h[y][x + 1].
    if (yFrac != 0 && xFrac != 2)
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width + (xFrac == 3); ++x)
                h[y][x] = Half(Tap6(src + y * srcStride + x, srcStride));
    // The centre sample filters the unrounded vertical sums horizontally. Rounding between the
    // passes would change results; the combined gain is 32 · 32 = 1024, hence + 512 and >> 10.
    if ((xFrac == 2 && yFrac != 0) || (yFrac == 2 && xFrac != 0))
        for (int32_t y = 0; y < height; ++y)
        {
            // Unrounded vertical intermediates from two columns before to three after.
            int32_t vertical[kTile + 5];
            // Fills width + 5 entries, 21 for a full tile, with column x stored at index x + 2 so
            // that the horizontal taps stay inside the array.
            for (int32_t x = -2; x < width + 3; ++x)
                vertical[x + 2] = Tap6(src + y * srcStride + x, srcStride);
            for (int32_t x = 0; x < width; ++x)
                j[y][x] = Clip1((Tap6(vertical + x + 2) + 512) >> 10);
        }
    const auto avg = [](int32_t p, int32_t q) { return uint8_t((p + q + 1) >> 1); };
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* g = src + y * srcStride;
        uint8_t* out = dst + y * dstStride;
        for (int32_t x = 0; x < width; ++x)
        {
            // The key is the same for the whole tile. For xFrac 3 and yFrac 1 it is 7, the average
            // of the horizontal half sample and the vertical one in the next column.
            switch (4 * yFrac + xFrac)
            {
            case 0: // G
                out[x] = g[x];
                break;
            case 1: // a
                out[x] = avg(g[x], b[y][x]);
                break;
            case 2: // b
                out[x] = b[y][x];
                break;
            case 3: // c
                out[x] = avg(g[x + 1], b[y][x]);
                break;
            case 4: // d
                out[x] = avg(g[x], h[y][x]);
                break;
            case 5: // e
                out[x] = avg(b[y][x], h[y][x]);
                break;
            case 6: // f
                out[x] = avg(b[y][x], j[y][x]);
                break;
            case 7: // g
                out[x] = avg(b[y][x], h[y][x + 1]);
                break;
            case 8: // h
                out[x] = h[y][x];
                break;
            case 9: // i
                out[x] = avg(h[y][x], j[y][x]);
                break;
            case 10: // j
                out[x] = j[y][x];
                break;
            case 11: // k
                out[x] = avg(j[y][x], h[y][x + 1]);
                break;
            case 12: // n
                out[x] = avg(g[x + srcStride], h[y][x]);
                break;
            case 13: // p
                out[x] = avg(h[y][x], b[y + 1][x]);
                break;
            case 14: // q
                out[x] = avg(j[y][x], b[y + 1][x]);
                break;
            // With both fractions in 0 … 3 only key 15 arrives here.
            default: // r
                out[x] = avg(h[y][x + 1], b[y + 1][x]);
                break;
            }
        }
    }
}

// Example with logWD 5, w 40, o 3 and x 100: (4000 + 16) >> 5 = 125, plus 3 gives 128. The offset
// is added after the shift, so it is in whole sample units.
inline uint8_t Weight(int32_t x, int32_t w, int32_t o, int32_t logWD)
{
    if (logWD >= 1)
        return Clip1(((x * w + (1 << (logWD - 1))) >> logWD) + o);
    // A separate branch because the rounding term would otherwise shift by −1, which is undefined.
    return Clip1(x * w + o);
}

// Working in place is possible because each result depends on its own sample alone.
void WeightBlock(uint8_t* block, int32_t stride, int32_t size, int32_t w, int32_t o, int32_t logWD)
{
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            block[y * stride + x] = Weight(block[y * stride + x], w, o, logWD);
}
} // namespace

// Tiling leaves no seams, since each tile filters from the source plane and not from a
// neighbouring tile's output. A width of 20 becomes tiles of 16 and 4.
void KemH264InterpolateLumaC(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t xFrac,
                             int32_t yFrac, int32_t width, int32_t height)
{
    // Any size, in tiles of at most 16 × 16.
    for (int32_t y = 0; y < height; y += kTile)
        for (int32_t x = 0; x < width; x += kTile)
            InterpolateLumaTile(src + y * srcStride + x, srcStride, dst + y * dstStride + x, dstStride, xFrac & 3,
                                yFrac & 3, width - x < kTile ? width - x : kTile,
                                height - y < kTile ? height - y : kTile);
}

void KemH264InterpolateChromaC(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t xFrac,
                               int32_t yFrac, int32_t width, int32_t height)
{
    // The four weights sum to 64, so the result needs no clipping. For fractions 2 and 4 they are
    // 24, 8, 24 and 8.
    const int32_t wa = (8 - xFrac) * (8 - yFrac), wb = xFrac * (8 - yFrac), wc = (8 - xFrac) * yFrac,
                  wd = xFrac * yFrac;
    for (int y = 0; y < height; ++y)
    {
        const uint8_t* r0 = src + y * srcStride;
        // The next row and the next column are read even when their weights are zero, so they must
        // be readable for every fraction.
        const uint8_t* r1 = r0 + srcStride;
        for (int x = 0; x < width; ++x)
            dst[y * dstStride + x] = uint8_t((wa * r0[x] + wb * r0[x + 1] + wc * r1[x] + wd * r1[x + 1] + 32) >> 6);
    }
}

// The planes must be separate from src, because later rows still filter over source rows above
// them.
void KemH264HalfSamplePlanesC(const uint8_t* src, uint8_t* h, uint8_t* v, uint8_t* c, int32_t stride, int32_t width,
                              int32_t height, int16_t* rowBuffer)
{
    for (int y = 0; y < height; ++y)
    {
        const uint8_t* row = src + y * stride;
        // Vertical intermediates of this row, two columns before to three after the region.
        for (int x = -2; x < width + 3; ++x)
            rowBuffer[x] = int16_t(Tap6(row + x, stride));
        // Starts only once the whole row of vertical sums is ready, as the centre sample at x
        // reads them up to x + 3.
        for (int x = 0; x < width; ++x)
        {
            h[y * stride + x] = Half(Tap6(row + x, 1));
            v[y * stride + x] = Half(rowBuffer[x]);
            const int16_t* t = rowBuffer + x;
            const int32_t sum = t[-2] - 5 * t[-1] + 20 * t[0] + 20 * t[1] - 5 * t[2] + t[3];
            c[y * stride + x] = Clip1((sum + 512) >> 10);
        }
    }
}

void KemH264WeightLuma8x8C(const KemH264WeightTable* weights, int32_t refIdx, uint8_t* block, int32_t stride)
{
    WeightBlock(block, stride, 8, weights->lumaWeight[refIdx], weights->lumaOffset[refIdx],
                weights->lumaLog2Denominator);
}

void KemH264WeightChroma4x4C(const KemH264WeightTable* weights, int32_t refIdx, uint8_t* cb, uint8_t* cr,
                             int32_t stride)
{
    const int32_t logWD = weights->chromaLog2Denominator;
    WeightBlock(cb, stride, 4, weights->chromaWeight[refIdx][0], weights->chromaOffset[refIdx][0], logWD);
    // Index 1 of the weight and offset pairs belongs to Cr, index 0 to Cb; both planes share one
    // denominator.
    WeightBlock(cr, stride, 4, weights->chromaWeight[refIdx][1], weights->chromaOffset[refIdx][1], logWD);
}

void KemH264QuarterPelAverageC(const uint8_t* a, const uint8_t* b, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                               int32_t width, int32_t height)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            dst[y * dstStride + x] = uint8_t((a[y * srcStride + x] + b[y * srcStride + x] + 1) >> 1);
}

uint32_t KemH264QuarterPelSadC(const uint8_t* src, int32_t srcStride, const uint8_t* a, const uint8_t* b,
                               int32_t stride, int32_t width, int32_t height)
{
    uint32_t sad = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            // The average is rounded up exactly as in KemH264QuarterPelAverageC, so the cost
            // matches the block that would be predicted. For source 100, a 90 and b 95 the average
            // is 93 and the difference 7.
            const int32_t d = int32_t(src[y * srcStride + x]) - ((a[y * stride + x] + b[y * stride + x] + 1) >> 1);
            sad += uint32_t(d < 0 ? -d : d);
        }
    return sad;
}

KemH264AverageBlocksFunc KemH264QuarterPelAverage = KemH264QuarterPelAverageC;

const uint8_t KemH264PartitionWidth[7] = {16, 16, 8, 8, 8, 4, 4};
const uint8_t KemH264PartitionHeight[7] = {16, 8, 16, 8, 4, 8, 4};

void KemH264PredictChromaBlock(const uint8_t* plane, int32_t stride, uint8_t* dst, int32_t dstStride, int32_t mvx,
                               int32_t mvy, int32_t width, int32_t height)
{
    // The shift rounds down and the mask is its matching remainder, also for negative vectors: −3
    // gives sample −1 and fraction 5, as −8 + 5 = −3.
    const uint8_t* at = plane + (mvy >> 3) * stride + (mvx >> 3);
    if ((mvx & 7) | (mvy & 7))
        KemH264CodecKernels.interpolateChroma(at, stride, dst, dstStride, mvx & 7, mvy & 7, width, height);
    else
        KemH264CopyWholeSamples(at, stride, dst, dstStride, width, height);
}

namespace
{
// Planes averaged for a quarter position, by (xq, yq): first and second plane (0 full, 1 H,
// 2 V, 3 C); the first is read one column right when xq = 3, the second one row down when yq = 3.
struct PlanePair
{
    int8_t first, second;
};
// The −1 entries are the whole- and half-sample positions, which KemH264HalfSamplePlanesAt returns
// before the lookup. The order within a pair matters, because only the first plane gets the column
// shift and only the second the row shift.
constexpr PlanePair kPairs[4][4] = {
    // yq:  0         1         2         3
    {{-1, -1}, {2, 0}, {-1, -1}, {2, 0}}, // xq 0: d, n
    {{0, 1}, {2, 1}, {3, 2}, {2, 1}},     // xq 1: a, e, i, p
    {{-1, -1}, {3, 1}, {-1, -1}, {3, 1}}, // xq 2: f, q
    {{0, 1}, {2, 1}, {2, 3}, {2, 1}},     // xq 3: c, g, k, r
};
} // namespace

bool KemH264HalfSamplePlanesAt(const uint8_t* const* planes, int32_t stride, KemH264Mv mv, const uint8_t** a,
                               const uint8_t** b)
{
    // Example mv (5, 3): base is one column right in row 0, xq is 1 and yq 3, so the pair is V at
    // base and H one row down.
    const int32_t x = mv.x, y = mv.y;
    const int32_t base = (y >> 2) * stride + (x >> 2);
    // No quarter bit is set. Bit 1 of x selects H and bit 1 of y selects V, so (2, 2) yields plane
    // 3. *b is left untouched.
    if ((x & 1) == 0 && (y & 1) == 0)
    {
        *a = planes[((x >> 1) & 1) | (y & 2)] + base;
        return false;
    }
    const int32_t xq = x & 3, yq = y & 3;
    const PlanePair pair = kPairs[xq][yq];
    *a = planes[pair.first] + base + (xq == 3 ? 1 : 0);
    *b = planes[pair.second] + base + (yq == 3 ? stride : 0);
    return true;
}

void KemH264PredictLumaFromHalfSamplePlanes(const uint8_t* const* planes, int32_t stride, KemH264Mv mv, uint8_t* dst,
                                            int32_t dstStride, int32_t partitionType)
{
    const int32_t width = KemH264PartitionWidth[partitionType], height = KemH264PartitionHeight[partitionType];
    const uint8_t* a = nullptr;
    const uint8_t* b = nullptr;
    if (!KemH264HalfSamplePlanesAt(planes, stride, mv, &a, &b))
    {
        // The three square sizes use copy kernels; 16 × 8, 8 × 16, 8 × 4 and 4 × 8 are copied by
        // row.
        if (width == 16 && height == 16)
            KemVideoKernels.copy16x16(a, stride, dst, dstStride);
        else if (width == 8 && height == 8)
            KemVideoKernels.copy8x8(a, stride, dst, dstStride);
        else if (width == 4 && height == 4)
            KemVideoKernels.copy4x4(a, stride, dst, dstStride);
        else
            for (int row = 0; row < height; ++row)
                std::memcpy(dst + row * dstStride, a + row * stride, size_t(width));
        return;
    }
    KemH264QuarterPelAverage(a, b, stride, dst, dstStride, width, height);
}
