// The bilinear scaler's row kernels in the kernel checker (every tier against the portable
// kernels, the portable kernels against their formulas), and the whole bilinear scale at
// every tier against the two-dimensional formula written out per output sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Os/testing/KemTestAllocator.h"
#include "Video/KemVideoBilinearKernels.h"
#include "Video/KemYuv420Scale.h"
#include "Video/testing/KemVideoKernelChecker.h"

namespace
{
// The checker indexes these names by tier number, so their order must follow the tier enumeration.
// The assertion below checks the count only, not the order.
const char* const kTierNames[] = {"portable", "sse", "sse2", "ssse3", "avx2"};
static_assert(sizeof(kTierNames) / sizeof(kTierNames[0]) == KemVideoKernelTierCount, "one name per tier");
bool TierAvailable(int tier)
{
    return KemVideoKernelTierAvailable(KemVideoKernelTier(tier));
}
// Adapts the typed loader to the checker's generic signature. The storage behind the pointer must
// be laid out as a KemVideoBilinearKernelTable, which the slot count in the descriptor below has
// to match.
void LoadTable(void* table, int maxTier)
{
    KemVideoBilinearKernelTableLoad(static_cast<KemVideoBilinearKernelTable*>(table), KemVideoKernelTier(maxTier));
}
// Registrations and walks name this table by its address, so both registrars and the test below
// must pass this same object. The initializers are positional and follow the field order of
// KemVideoCheckedTable.
const KemVideoCheckedTable kBilinearTable = {"KemVideoBilinearKernels", KemVideoBilinearKernelSlotCount,
                                             KemVideoKernelTierCount,   kTierNames,
                                             TierAvailable,             LoadTable};

// About half the draws take a listed size around multiples of 8, 16 and 32, where a vector loop
// hands over to its tail; the rest are uniform. A listed size outside [lo, hi] is dropped in
// favour of a uniform draw, so the result stays in range.
int32_t EdgySize(KemVideoCheckContext& c, int32_t lo, int32_t hi)
{
    static const int32_t kEdges[] = {1, 2, 7, 8, 9, 15, 16, 17, 23, 24, 31, 32, 33, 47, 64, 65, 127};
    if (c.random.Coin())
    {
        const int32_t e = kEdges[c.random.Range(0, int32_t(sizeof(kEdges) / sizeof(kEdges[0])) - 1)];
        if (e >= lo && e <= hi)
            return e;
    }
    return c.random.Range(lo, hi);
}

// Positions as the scaler makes them (x · step for a random ratio, reaching past the row's end
// as a chroma plane's do), or random non-decreasing ones with large jumps and the clamped maximum.
std::vector<int32_t> Positions(KemVideoCheckContext& c, int32_t srcWidth, int32_t dstWidth)
{
    std::vector<int32_t> p(static_cast<size_t>(dstWidth));
    // Three draws in four take the evenly spaced form, one in four the irregular form.
    if (c.random.Range(0, 3) != 0)
    {
        // A reference width below dstWidth enlarges the step, so later positions run past the row.
        // With srcWidth 100, dstWidth 100 and reference 50 the step is 512, and x = 99 gives
        // 50688, which is column 198 of a 100-sample row.
        const int32_t reference = std::max(1, dstWidth + c.random.Range(-dstWidth / 2, dstWidth));
        // Positions count 1/256 of a source sample: the high part is the column, the low 8 bits
        // are the blend fraction. The product is formed in 64 bits before the division.
        const int64_t step = int64_t(srcWidth + c.random.Range(0, 3)) * 256 / reference;
        for (int32_t x = 0; x < dstWidth; ++x)
            p[size_t(x)] = int32_t(std::min<int64_t>(x * step, 0x7FFFFFFF));
    }
    else
    {
        int64_t at = c.random.Range(0, 600);
        for (int32_t x = 0; x < dstWidth; ++x)
        {
            p[size_t(x)] = int32_t(std::min<int64_t>(at, 0x7FFFFFFF));
            // One advance in ten may jump by up to 65536, or 256 whole columns; the others stay
            // below three columns. An advance may be 0, so neighbouring outputs can share a
            // position, but positions never decrease.
            at += c.random.Range(0, 9) == 0 ? c.random.Range(0, 1 << 16) : c.random.Range(0, 700);
        }
    }
    return p;
}

// Serves both walks: r is the form taken as correct and t the one on trial. It stops at the first
// differing case, so the report isn't flooded by repeats of one fault.
void CheckColumns(KemVideoKernelFn r, KemVideoKernelFn t, KemVideoCheckContext& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        // The two widths are drawn independently, so rows are both stretched and shrunk. A source
        // width of 1 leaves a single sample to act as both neighbours.
        const int32_t srcWidth = EdgySize(c, 1, 200), dstWidth = EdgySize(c, 1, 260);
        // Exactly the row (no slack), so a read past its end shows under the address sanitizer.
        std::vector<uint8_t> src(static_cast<size_t>(srcWidth));
        c.random.FillEdgy(src.data(), src.size());
        const std::vector<int32_t> positions = Positions(c, srcWidth, dstWidth);
        // Both outputs start from one seed, so bytes that neither kernel writes stay equal and a
        // stray write into the guards shows up as a difference.
        const uint64_t seed = c.random.Next();
        KemVideoCheckBuffer ref(size_t(dstWidth), seed), got(size_t(dstWidth), seed);
        KemVideoCheckContext::As<KemVideoBilinearColumnsFunc>(r)(src.data(), srcWidth, positions.data(), ref.data(),
                                                                 dstWidth);
        KemVideoCheckContext::As<KemVideoBilinearColumnsFunc>(t)(src.data(), srcWidth, positions.data(), got.data(),
                                                                 dstWidth);
        // The case text has to be set before the comparison, which attaches it to any difference.
        // Reading positions[0] is valid because dstWidth is at least 1.
        c.SetCase("srcWidth=" + std::to_string(srcWidth) + " dstWidth=" + std::to_string(dstWidth) +
                  " first=" + std::to_string(positions[0]));
        if (!c.CompareBuffers("interpolated row", ref, got, dstWidth, 1, dstWidth))
            return;
    }
}

void CheckRows(KemVideoKernelFn r, KemVideoKernelFn t, KemVideoCheckContext& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        const int32_t width = EdgySize(c, 1, 200);
        // One draw in five forces an end of the range, 0 or 255; a fraction of 256 is never
        // passed.
        const int32_t fraction = c.random.Range(0, 4) == 0 ? (c.random.Coin() ? 0 : 255) : c.random.Range(0, 255);
        std::vector<uint8_t> above(static_cast<size_t>(width)), below(static_cast<size_t>(width));
        c.random.FillEdgy(above.data(), above.size());
        c.random.FillEdgy(below.data(), below.size());
        const uint64_t seed = c.random.Next();
        KemVideoCheckBuffer ref(size_t(width), seed), got(size_t(width), seed);
        KemVideoCheckContext::As<KemVideoBilinearRowsFunc>(r)(above.data(), below.data(), fraction, ref.data(), width);
        KemVideoCheckContext::As<KemVideoBilinearRowsFunc>(t)(above.data(), below.data(), fraction, got.data(), width);
        c.SetCase("width=" + std::to_string(width) + " fraction=" + std::to_string(fraction));
        if (!c.CompareBuffers("blended row", ref, got, width, 1, width))
            return;
    }
}

// Position 640 is column 2 with fraction 128; samples 10 and 21 give (128 · 10 + 128 · 21 + 128) /
// 256 = 16, so halves round up. Positions must not be negative, since / and % round toward zero.
void TColumns(const uint8_t* src, int32_t srcWidth, const int32_t* positions, uint8_t* dst, int32_t dstWidth)
{
    for (int32_t x = 0; x < dstWidth; ++x)
    {
        // Past the end, both neighbours become the last sample and the fraction no longer matters:
        // with srcWidth 4, position 1100 is column 4, clamped to 3, and the result is src[3].
        const int32_t c = std::min(positions[x] / 256, srcWidth - 1);
        const int32_t c1 = std::min(c + 1, srcWidth - 1);
        const int32_t f = positions[x] % 256;
        // The weights add up to 256, so the largest sum is 256 · 255 + 128 = 65408 and the
        // quotient never exceeds 255.
        dst[x] = uint8_t(((256 - f) * src[c] + f * src[c1] + 128) / 256);
    }
}

// Fraction 0 returns the row above unchanged, but 255 doesn't quite reach the row below: above 0
// and below 255 give (65025 + 128) / 256 = 254.
void TRows(const uint8_t* above, const uint8_t* below, int32_t fraction, uint8_t* dst, int32_t width)
{
    for (int32_t x = 0; x < width; ++x)
        dst[x] = uint8_t(((256 - fraction) * above[x] + fraction * below[x] + 128) / 256);
}
} // namespace

// These registrars run during static initialization, before any test walks the table. Each finds
// its slot number from the field's offset, so reordering the table's fields needs no change here.
KEM_VIDEO_TABLE_SLOT_CHECK(KemVideoBilinearKernelTable, &kBilinearTable, interpolateColumns, CheckColumns, TColumns);
KEM_VIDEO_TABLE_SLOT_CHECK(KemVideoBilinearKernelTable, &kBilinearTable, interpolateRows, CheckRows, TRows);

TEST(KemVideoBilinearKernels, EveryTierMatchesThePortableKernelsAndTheirFormulas)
{
    const KemVideoCheckResult tiers = KemVideoCheckTableTiers(&kBilinearTable, -1, 200);
    std::printf("%s", tiers.report.c_str());
    // A walk that matched no slot would also report zero failures, so the count is checked first.
    EXPECT_GT(tiers.checksRun, 0);
    EXPECT_EQ(tiers.failures, 0) << tiers.report;
    const KemVideoCheckResult formulas = KemVideoCheckTableTranscriptions(&kBilinearTable, 100);
    // Both slots above carry a transcription; registering another one changes this number.
    EXPECT_EQ(formulas.checksRun, 2);
    EXPECT_EQ(formulas.failures, 0) << formulas.report;
}

// The scale of all three planes at every offered tier equals the formula applied per output
// sample (both neighbours of both rows, clamped per plane), for enlargements, reductions that
// take no fixed-ratio kernel, odd sizes and padded strides.
TEST(KemVideoBilinearKernels, ScaleAtEveryTierEqualsTheFormulaPerSample)
{
    struct Case
    {
        int sw, sh, dw, dh;
    };
    const Case cases[] = {{1280, 720, 800, 450}, {64, 48, 40, 30},  {33, 17, 50, 29},  {17, 9, 16, 8},
                          {7, 5, 31, 23},       {100, 60, 37, 11}, {640, 360, 1000, 563}};
    KemTestAllocator allocator;
    KemVideoCheckRandom random(83);
    for (int tier = 0; tier < KemVideoKernelTierCount; ++tier)
    {
        if (!KemVideoKernelTierAvailable(KemVideoKernelTier(tier)))
            continue;
        // The scaler takes no table argument, so the tier is forced for the whole process and
        // stays forced until it is set again.
        KemVideoKernelTableForceTier(KemVideoKernelTier(tier));
        for (const Case& c : cases)
        {
            // The four strides add different amounts of padding, so a stride used for the wrong
            // plane is likely to shift the samples. Chroma sizes round down: a width of 33 has 16
            // chroma samples.
            const int sp = c.sw + 5, scp = c.sw / 2 + 3, dp = c.dw + 7, dcp = c.dw / 2 + 1;
            std::vector<uint8_t> y(size_t(sp) * c.sh), u(size_t(scp) * (c.sh / 2 + 1)), v(u.size());
            random.FillEdgy(y.data(), y.size());
            random.FillEdgy(u.data(), u.size());
            random.FillEdgy(v.data(), v.size());
            // The outputs are prefilled with a marker so that the padding can be checked after the
            // scale.
            std::vector<uint8_t> dy(size_t(dp) * c.dh, 0x5A), du(size_t(dcp) * (c.dh / 2 + 1), 0x5A), dv(du);
            ASSERT_TRUE(KemYuv420ScaleBilinear(y.data(), sp, u.data(), scp, v.data(), scp, c.sw, c.sh, dy.data(), dp,
                                               du.data(), dcp, dv.data(), dcp, c.dw, c.dh, allocator.get()));
            // The steps come from the luma sizes, round down, and serve the chroma planes too: 7
            // to 31 gives 1792 / 31 = 57.
            const int stepX = int(int64_t(c.sw) * 256 / c.dw), stepY = int(int64_t(c.sh) * 256 / c.dh);
            // The assertion inside returns from this lambda only, so a mismatch in one plane still
            // lets the other planes be compared.
            const auto expect = [&](const std::vector<uint8_t>& s, int stride, int w, int h,
                                    const std::vector<uint8_t>& d, int dstride, int ow, int oh, const char* plane)
            {
                for (int oy = 0; oy < oh; ++oy)
                    for (int ox = 0; ox < ow; ++ox)
                    {
                        // The clamp matters for chroma: in the 7 to 31 case, output 14 lies at 14
                        // · 57 = 798, column 3 of a plane 3 wide, and is clamped to column 2.
                        const int cx = std::min(ox * stepX / 256, w - 1), cy = std::min(oy * stepY / 256, h - 1);
                        const int cx1 = std::min(cx + 1, w - 1), cy1 = std::min(cy + 1, h - 1);
                        const int fx = ox * stepX % 256, fy = oy * stepY % 256;
                        const auto at = [&](int row, int col) { return int(s[size_t(row) * stride + col]); };
                        // Each row is rounded to a whole sample before the rows are blended, and
                        // the order shows in the result. With samples 0, 1 above 0, 0 and both
                        // fractions 128, the rows give 1 and 0 and the blend gives 1, while
                        // rounding once would give 0.
                        const int h0 = ((256 - fx) * at(cy, cx) + fx * at(cy, cx1) + 128) / 256;
                        const int h1 = ((256 - fx) * at(cy1, cx) + fx * at(cy1, cx1) + 128) / 256;
                        const int want = ((256 - fy) * h0 + fy * h1 + 128) / 256;
                        ASSERT_EQ(want, int(d[size_t(oy) * dstride + ox]))
                            << plane << " tier " << tier << " " << c.sw << "x" << c.sh << "->" << c.dw << "x" << c.dh
                            << " at " << ox << "," << oy;
                    }
            };
            expect(y, sp, c.sw, c.sh, dy, dp, c.dw, c.dh, "Y");
            expect(u, scp, c.sw / 2, c.sh / 2, du, dcp, c.dw / 2, c.dh / 2, "U");
            expect(v, scp, c.sw / 2, c.sh / 2, dv, dcp, c.dw / 2, c.dh / 2, "V");
            // Index dw is the first padding byte of the first luma row, since the stride is dw +
            // 7.
            EXPECT_EQ(dy[size_t(c.dw)], 0x5A) << "nothing written past the row";
        }
    }
    // The loop leaves the last offered tier forced, so the kernels are initialized again once all
    // cases are done.
    KemVideoCommonInitializeKernels();
}
