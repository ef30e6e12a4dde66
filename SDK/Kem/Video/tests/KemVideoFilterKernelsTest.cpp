// Down-scaling, plane-filter and macroblock pre-filter kernels: the fixed cases, and the
// slots' place in the table (the kernel checker runs them against their transcriptions).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Video/KemVideoFilterKernels.h"
#include "Video/KemVideoKernelTable.h"
#include "Video/testing/KemVideoKernelChecker.h"

namespace
{
// Runs the plane and macroblock kernels on small hand-filled buffers and compares samples, whole
// planes or result flags with numbers worked out by hand. Plane owns one plane of bytes whose
// stride exceeds its width by a pad, so a kernel that confuses the two gives wrong samples.
// Macroblock groups a 16 × 16 luma plane with two 8 × 8 chroma planes, and RunMb spreads a
// current, a reference and an output one over the long argument list of the compare functions.
// Many outputs start from a filler such as 9, which shows up wherever a kernel failed to write.
// The tests share no state and can run in any order.
struct Plane
{
    int32_t width, height, stride;
    std::vector<uint8_t> bytes;
    // With the default pad of 3 a 48-sample row has a stride of 51. The bytes are assigned in the
    // body, once stride is known, and the fill covers the padding as well.
    Plane(int32_t w, int32_t h, uint8_t fill, int32_t pad = 3) : width(w), height(h), stride(w + pad)
    {
        bytes.assign(size_t(stride) * size_t(h), fill);
    }
    uint8_t* data() { return bytes.data(); }
    // There is no range check: an x from width to stride - 1 lands in the padding, and x = stride
    // is the first sample of the next row.
    uint8_t& at(int x, int y) { return bytes[size_t(y) * size_t(stride) + size_t(x)]; }
    // The visible samples, row after row.
    std::vector<uint8_t> Visible() const
    {
        // Leaving out the padding lets planes be compared with == even when a kernel left
        // different bytes there.
        std::vector<uint8_t> v;
        for (int32_t y = 0; y < height; ++y)
            v.insert(v.end(), bytes.begin() + y * stride, bytes.begin() + y * stride + width);
        return v;
    }
};

TEST(KemVideoFilterKernels, TheTableHoldsThePortableFiltersFromLoad)
{
    KemVideoKernelTable table;
    // Starting from all zeros means that a non-null slot in the loop below was filled by the load
    // call and is not leftover memory.
    memset(&table, 0, sizeof(table));
    KemVideoKernelTableLoadPortableFilters(&table);
    EXPECT_EQ(table.downscale2Filtered, &KemVideoDownscale2FilteredC);
    EXPECT_EQ(table.sharpen, &KemVideoSharpenC);
    EXPECT_EQ(table.snapToReference, &KemVideoSnapToReferenceC);
    int transcribed = 0;
    for (int slot = 58; slot <= 69; ++slot)
        EXPECT_NE(KemVideoKernelTableSlot(table, slot), nullptr) << slot;
    // Each of these slots is checked against a transcription of its formulas.
    for (const KemVideoSlotCheck& check : KemVideoSlotChecks())
        transcribed += check.slot >= 58 && check.slot <= 69 && check.transcription != nullptr;
    // 58 to 69 inclusive is 12 slots. The sum counts a check only when its slot lies in that range
    // and it carries a transcription.
    EXPECT_EQ(transcribed, 12);
}

TEST(KemVideoFilterKernels, FlatSourcesStayFlat)
{
    // The two ends of the range catch rounding that overflows past 255 or drops below 0; 77 is an
    // ordinary value between them. None equals 1, the filler of the outputs.
    for (uint8_t v : {uint8_t(0), uint8_t(77), uint8_t(255)})
    {
        Plane src(48, 24, v);
        Plane dst(24, 12, 1);
        KemVideoDownscale2FilteredC(src.data(), src.stride, dst.data(), dst.stride, 24, 12, 0, 0);
        EXPECT_EQ(dst.at(0, 0), v);
        EXPECT_EQ(dst.at(23, 11), v);
        KemVideoDownscale2BoxC(src.data(), src.stride, dst.data(), dst.stride, 24, 12);
        EXPECT_EQ(dst.at(5, 7), v);
        // 12 × 6 × 4 is 288 bytes, as many samples as a 24 × 12 plane, which is the source halved
        // once in each direction.
        std::vector<uint8_t> scratch(12 * 6 * 4);
        KemVideoDownscale4C(src.data(), src.stride, dst.data(), dst.stride, scratch.data(), 12, 6);
        EXPECT_EQ(dst.at(11, 5), v);
        // Four source samples become three, so 18 × 18 outputs consume a 24 × 24 part of the
        // source, its full height.
        Plane d3(18, 18, 1);
        KemVideoDownscale4To3C(src.data(), src.stride, d3.data(), d3.stride, 18, 18);
        EXPECT_EQ(d3.at(17, 17), v);

        Plane out(48, 24, 1);
        // A filter whose weights add up to its divisor must give back a flat plane exactly,
        // borders included, so the whole visible area is compared here and not just single
        // samples.
        const std::vector<uint8_t> expect = src.Visible();
        KemVideoSmoothPlaneC(src.data(), src.stride, 48, 24, out.data(), out.stride, 0, 0);
        EXPECT_EQ(out.Visible(), expect);
        KemVideoSmooth3x3C(src.data(), src.stride, 48, 24, out.data(), out.stride, 0, 0);
        EXPECT_EQ(out.Visible(), expect);
        KemVideoBlur5x5C(src.data(), src.stride, 48, 24, out.data(), out.stride, 0, 0, 0, 0, 0, 10);
        EXPECT_EQ(out.Visible(), expect);
        Plane t(48, 24, 1);
        // With shift 0 the Laplacian is added at full strength. On a flat plane it is 8v - 8v = 0,
        // so even this strongest setting changes nothing.
        KemVideoSharpenC(src.data(), src.stride, 48, 24, t.data(), t.stride, out.data(), out.stride, 0);
        EXPECT_EQ(out.Visible(), expect);
    }
}

TEST(KemVideoFilterKernels, Downscale2FilteredReplicatesTheEdges)
{
    // The left half is 0 and the right half 255, which puts the step between the two output
    // columns.
    Plane src(4, 4, 0);
    for (int y = 0; y < 4; ++y)
        src.at(2, y) = src.at(3, y) = 255;
    Plane dst(2, 2, 9);
    KemVideoDownscale2FilteredC(src.data(), src.stride, dst.data(), dst.stride, 2, 2, 0, 0);
    for (int y = 0; y < 2; ++y)
    {
        // The window covers columns -1 to 2, with column -1 repeated from column 0. Only column 2
        // is bright and it has the outer weight: 6 × 255 / 64 = 23.9, rounded to 24.
        EXPECT_EQ(dst.at(0, y), 24);
        // Here the window covers columns 1 to 4 and column 4 repeats column 3, so 58 of 64 parts
        // are bright: 58 × 255 / 64 = 231.1. Taking 0 beyond the edge would give about 207
        // instead.
        EXPECT_EQ(dst.at(1, y), 231);
    }
}

TEST(KemVideoFilterKernels, Downscale2FilteredReadsTheNeighbourRowsOnlyWhenFlagged)
{
    // Rows above and below the block are 255, the block itself 0.
    Plane src(8, 6, 0);
    for (int x = 0; x < 8; ++x)
        src.at(x, 0) = src.at(x, 5) = 255;
    // The block is rows 1 to 4. Its neighbour rows exist in memory in all four cases, so a kernel
    // that ignored a cleared flag would read 255 and return 24 where 0 is expected.
    const uint8_t* block = src.data() + src.stride;
    struct Case
    {
        int above, below;
        uint8_t top, bottom;
    } cases[] = {{0, 0, 0, 0}, {1, 0, 24, 0}, {0, 1, 0, 24}, {1, 1, 24, 24}};
    for (const Case& c : cases)
    {
        Plane dst(4, 2, 9);
        KemVideoDownscale2FilteredC(block, src.stride, dst.data(), dst.stride, 4, 2, c.above, c.below);
        // An outer row of the 4 × 4 window carries weight 6 of 64.
        EXPECT_EQ(dst.at(1, 0), c.top) << c.above << c.below;
        // Output row 1 uses block rows 1 to 4, of which only the last lies outside the block. The
        // two flags therefore act on separate output rows and can't mask each other.
        EXPECT_EQ(dst.at(1, 1), c.bottom) << c.above << c.below;
    }
}

TEST(KemVideoFilterKernels, Downscale4To3WritesWholeTilesAndNothingForAnEmptySize)
{
    Plane src(8, 4, 100);
    struct Case
    {
        // Both sizes round up to multiples of 3, because a tile of 3 × 3 outputs is written as a
        // unit: 4 × 3 fills 6 columns, and 6 × 1 fills 3 rows. A caller must leave room for the
        // rounded size. If either size is 0, nothing is written.
        int32_t width, height, columnsWritten, rowsWritten;
    } cases[] = {{4, 3, 6, 3}, {3, 3, 3, 3}, {6, 1, 6, 3}, {0, 3, 0, 0}, {4, 0, 0, 0}};
    for (const Case& c : cases)
    {
        // The largest case fills 6 × 3 samples, so columns 6 to 8 and row 3 keep the filler 7 and
        // expose a write that goes too far.
        Plane dst(9, 4, 7);
        KemVideoDownscale4To3C(src.data(), src.stride, dst.data(), dst.stride, c.width, c.height);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 9; ++x)
                EXPECT_EQ(dst.at(x, y), x < c.columnsWritten && y < c.rowsWritten ? 100 : 7)
                    << c.width << "x" << c.height << " at " << x << "," << y;
    }
}

TEST(KemVideoFilterKernels, Smooth3x3SpreadsABrightPixel)
{
    Plane src(7, 7, 0);
    // The bright pixel is three samples from each edge, so its 3 × 3 response stays clear of the
    // outermost rows and columns, which this filter copies when unflagged.
    src.at(3, 3) = 255;
    Plane dst(7, 7, 9);
    KemVideoSmooth3x3C(src.data(), src.stride, 7, 7, dst.data(), dst.stride, 0, 0);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x)
        {
            const int dx = x - 3, dy = y - 3;
            // The centre weighs 8 of 16 and each neighbour 1: (8 × 255 + 8) >> 4 = 128 and (255 +
            // 8) >> 4 = 16.
            const int expect = (dx == 0 && dy == 0) ? 128 : (dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1 ? 16 : 0);
            EXPECT_EQ(dst.at(x, y), expect) << x << "," << y;
        }
}

TEST(KemVideoFilterKernels, SmoothingBordersFollowTheFlags)
{
    // A bright top row: without the row above it is the block's own first row (copied by
    // smooth3x3, softened by smoothPlane); a 4 × 3 block in a 0 plane, row above 255.
    Plane src(6, 5, 0);
    for (int x = 0; x < 6; ++x)
        src.at(x, 0) = 255;
    // Starting at row 1, column 1 leaves real samples on every side of the 4 × 3 block. Only the
    // row above is bright, so any output other than 0 proves that row was read.
    const uint8_t* block = src.data() + src.stride + 1;
    struct Case
    {
        bool plane;
        int above;
        uint8_t corner, inner; // output (0,0) and (1,0)
    } cases[] = {
        {false, 0, 0, 0},
        {false, 1, 0, 48},     // first column copied; (8·0 + 3·255 + 8) >> 4
        {true, 0, 0, 0},       // corner (2c + v + h + 2) >> 2, inner (4c + 2v + l + r + 4) >> 3
        {true, 1, 64, 48},     // corner (3c + 5 neighbours + 4) >> 3 with 2 of them 255
    };
    for (const Case& c : cases)
    {
        Plane dst(4, 3, 9);
        if (c.plane)
            KemVideoSmoothPlaneC(block, src.stride, 4, 3, dst.data(), dst.stride, c.above, 0);
        else
            KemVideoSmooth3x3C(block, src.stride, 4, 3, dst.data(), dst.stride, c.above, 0);
        EXPECT_EQ(dst.at(0, 0), c.corner) << c.plane << c.above;
        EXPECT_EQ(dst.at(1, 0), c.inner) << c.plane << c.above;
    }
}

TEST(KemVideoFilterKernels, SmallPlanesAreCopied)
{
    Plane src(5, 1, 0);
    for (int x = 0; x < 5; ++x)
        src.at(x, 0) = uint8_t(40 * x);
    Plane dst(5, 1, 9);
    // Both row flags are set although the plane has a single row and nothing is allocated around
    // it. The size has to be tested before the flags, or the filter would read outside the buffer.
    KemVideoSmoothPlaneC(src.data(), src.stride, 5, 1, dst.data(), dst.stride, 1, 1);
    EXPECT_EQ(0, memcmp(dst.data(), src.data(), 5));
    // Restores the filler, since the previous call has already left the expected bytes in dst and
    // would hide a blur that writes nothing.
    memset(dst.data(), 9, 5);
    KemVideoBlur5x5C(src.data(), src.stride, 5, 1, dst.data(), dst.stride, 0, 1, 1, 1, 1, 10);
    EXPECT_EQ(0, memcmp(dst.data(), src.data(), 5));
    // A one-column plane has no horizontal neighbours to soften with.
    Plane column(1, 6, 0);
    for (int y = 0; y < 6; ++y)
        column.at(0, y) = uint8_t(30 * y);
    Plane out(1, 6, 9);
    KemVideoSmoothPlaneC(column.data(), column.stride, 1, 6, out.data(), out.stride, 0, 0);
    EXPECT_EQ(out.Visible(), column.Visible());
}

TEST(KemVideoFilterKernels, Blur5x5KeepsUnflaggedTwoSampleBorders)
{
    Plane src(16, 16, 0);
    // 37 is odd, so the 256 samples take each byte value once. Neighbours differ by 37 sideways
    // and by 80 downwards, modulo 256, which gives the blur something to change everywhere.
    for (int i = 0; i < 256; ++i)
        src.at(i % 16, i / 16) = uint8_t((i * 37) & 0xFF);
    Plane copy(16, 16, 9);
    KemVideoBlur5x5C(src.data(), src.stride, 16, 16, copy.data(), copy.stride, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(copy.Visible(), src.Visible()) << "weight 0 copies";
    Plane dst(16, 16, 9);
    KemVideoBlur5x5C(src.data(), src.stride, 16, 16, dst.data(), dst.stride, 0, 0, 0, 0, 0, 10);
    int changedInside = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            const bool inner = x >= 2 && x < 14 && y >= 2 && y < 14;
            if (!inner)
                EXPECT_EQ(dst.at(x, y), src.at(x, y)) << x << "," << y;
            else
                changedInside += dst.at(x, y) != src.at(x, y);
        }
    // The inner area is 12 × 12 = 144 samples. The bound stays below that because a blurred sample
    // may happen to equal its source.
    EXPECT_GT(changedInside, 100);
}

TEST(KemVideoFilterKernels, SharpenAddsTheLaplacianOfTheSmoothedPlane)
{
    // 88 around a centre of 112: the smoothed centre is 100 and its 8 neighbours 90, so the
    // full Laplacian adds 80.
    Plane src(5, 5, 88);
    src.at(2, 2) = 112;
    Plane t(5, 5, 0), dst(5, 5, 0);
    // The smoothed centre is (8 × 112 + 8 × 88 + 8) >> 4 = 100 and a neighbour is (15 × 88 + 112 +
    // 8) >> 4 = 90. The correction 8 × 100 - 8 × 90 = 80 is added to the source sample, not to the
    // smoothed one: 112 + 80 = 192.
    KemVideoSharpenC(src.data(), src.stride, 5, 5, t.data(), t.stride, dst.data(), dst.stride, 0);
    EXPECT_EQ(t.at(2, 2), 100);
    EXPECT_EQ(t.at(1, 1), 90);
    EXPECT_EQ(t.at(2, 1), 90);
    EXPECT_EQ(dst.at(2, 2), 192);
    KemVideoSharpenC(src.data(), src.stride, 5, 5, t.data(), t.stride, dst.data(), dst.stride, 5);
    EXPECT_EQ(dst.at(2, 2), 114); // 80 >> 5

    // A lone bright pixel clips at 255, its darker surround at 0; in place works alike.
    Plane spot(5, 5, 0);
    spot.at(2, 2) = 255;
    // Source and destination are the same plane, but t stays separate: the Laplacian is taken from
    // t, so it doesn't depend on samples already overwritten.
    KemVideoSharpenC(spot.data(), spot.stride, 5, 5, t.data(), t.stride, spot.data(), spot.stride, 0);
    EXPECT_EQ(spot.at(2, 2), 255);
    // The smoothed values here are 16 at (1,1), 16 at two neighbours, 128 at the centre and 0
    // elsewhere, so the correction is 128 - 160 = -32 and 0 - 32 clips to 0.
    EXPECT_EQ(spot.at(1, 1), 0);
    EXPECT_EQ(spot.at(0, 0), 0);
}

TEST(KemVideoFilterKernels, SharpenRoundsNegativeCorrectionsDown)
{
    // Smoothed plane around (1,1): -32 of Laplacian; with shift 6 that is -1, not 0.
    Plane src(5, 5, 50);
    src.at(2, 2) = 255;
    Plane t(5, 5, 0), dst(5, 5, 0);
    KemVideoSharpenC(src.data(), src.stride, 5, 5, t.data(), t.stride, dst.data(), dst.stride, 6);
    const int lap = 8 * t.at(1, 1) - (t.at(0, 0) + t.at(1, 0) + t.at(2, 0) + t.at(0, 1) + t.at(2, 1) + t.at(0, 2) +
                                      t.at(1, 2) + t.at(2, 2));
    // The two bounds keep the check below meaningful: every value from -63 to -1 becomes -1 under
    // an arithmetic shift by 6, while a division truncating towards zero would give 0 and leave
    // the sample at 50.
    ASSERT_LT(lap, 0);
    ASSERT_GT(lap, -64);
    EXPECT_EQ(dst.at(1, 1), 49);
}

TEST(KemVideoFilterKernels, WeightBlockClampsOrCopies)
{
    Plane src(16, 16, 0);
    // Sample i holds the value i, so the input value of a case is also its position in the block.
    for (int i = 0; i < 256; ++i)
        src.at(i % 16, i / 16) = uint8_t(i);
    struct Case
    {
        uint8_t lo, hi, offset, weight;
        uint8_t in, out;
    } cases[] = {
        {16, 235, 0, 128, 5, 16},    {16, 235, 0, 128, 100, 100}, {16, 235, 0, 128, 250, 235},
        {16, 235, 0, 0, 5, 5},       {16, 235, 0, 0, 250, 250},   {0, 255, 10, 64, 101, 60},
        {0, 255, 200, 255, 255, 255},
    };
    for (const Case& c : cases)
    {
        Plane dst(16, 16, 9);
        KemVideoWeightBlock16x16C(src.data(), src.stride, dst.data(), dst.stride, c.lo, c.hi, c.offset, c.weight);
        EXPECT_EQ(dst.at(c.in % 16, c.in / 16), c.out) << int(c.in) << " weight " << int(c.weight);
    }
}

struct Macroblock
{
    Plane y{16, 16, 0}, u{8, 8, 0}, v{8, 8, 0};
    // Overwrites the zeros from the member initialisers, padding included, so a macroblock starts
    // out flat in all three planes.
    Macroblock(uint8_t fill)
    {
        std::fill(y.bytes.begin(), y.bytes.end(), fill);
        std::fill(u.bytes.begin(), u.bytes.end(), fill);
        std::fill(v.bytes.begin(), v.bytes.end(), fill);
    }
};

// Passes the range 0 to 255 and offset 0, so only the weight can alter the luma, and the default
// weight 0 switches weighting off. One chroma stride serves both U and V, which works because both
// planes are built with the same size and pad. The scratch block is 256 bytes, one 16 × 16 luma
// block.
uint8_t RunMb(KemVideoCompareMacroblockFunc f, const KemMacroblockCompareParams& p, Macroblock& cur, Macroblock& ref,
            Macroblock& out, uint32_t* dc, uint8_t weight = 0)
{
    uint8_t scratch[256];
    return f(&p, cur.y.data(), cur.u.data(), cur.v.data(), cur.y.stride, cur.u.stride, ref.y.data(), ref.u.data(),
             ref.v.data(), ref.y.stride, ref.u.stride, out.y.data(), out.u.data(), out.v.data(), out.y.stride,
             out.u.stride, dc, 0, 255, 0, weight, scratch);
}

TEST(KemVideoFilterKernels, IdenticalMacroblocksAreUnchangedAndFlatWhenQuiet)
{
    KemMacroblockCompareParams p;
    KemH264EncPreprocessCfgConstructDefault(&p);
    for (KemVideoCompareMacroblockFunc f : {&KemVideoCompareMacroblockC, &KemVideoTemporalFilterMacroblockC})
    {
        Macroblock cur(90), ref(90), out(0);
        // A value other than the expected 0 shows that the function stores its result even when
        // nothing differs.
        uint32_t dc = 77;
        // Bits 1, 2 and 4 report luma, U and V as unchanged; 16 is added for a block with little
        // activity.
        EXPECT_EQ(RunMb(f, p, cur, ref, out, &dc), 7 | 16);
        EXPECT_EQ(dc, 0u);
        EXPECT_EQ(out.y.Visible(), cur.y.Visible());
        // Vertical stripes of 0 and 255: activity 128 × 255 is above the default 64.
        for (int i = 0; i < 256; ++i)
            cur.y.at(i % 16, i / 16) = ref.y.at(i % 16, i / 16) = (i & 1) ? 255 : 0;
        // The blocks are still identical, so only 16 disappears: activity is measured on the
        // samples themselves and not on their difference from the reference.
        EXPECT_EQ(RunMb(f, p, cur, ref, out, &dc), 7);
    }
}

TEST(KemVideoFilterKernels, MacroblockThresholdsFollowTheDcDifference)
{
    KemMacroblockCompareParams p;
    KemH264EncPreprocessCfgConstructDefault(&p);
    p.bkgMaxChangedPixels = 4;
    struct Case
    {
        int changedPixels, delta;
        uint8_t lumaFlag;
        uint32_t dc;
    } cases[] = {
        {4, 11, 1, 44},   // 4 changed samples above threshold 10: still unchanged
        {5, 11, 0, 55},   // 5: changed
        {256, 4, 0, 1024}, // every sample up by 4: DC 1024 > 256, threshold 2, all changed
        {20, 9, 1, 180},   // within the low threshold: none counts
    };
    for (const Case& c : cases)
    {
        Macroblock cur(100), ref(100), out(0);
        for (int i = 0; i < c.changedPixels; ++i)
            cur.y.at(i % 16, i / 16) = uint8_t(100 + c.delta);
        // The expected differences are count times delta: 4 × 11 = 44, 5 × 11 = 55, 256 × 4 = 1024
        // and 20 × 9 = 180. Samples too close to count as changed still add to this sum.
        uint32_t dc = 0;
        const uint8_t flags = RunMb(&KemVideoCompareMacroblockC, p, cur, ref, out, &dc);
        EXPECT_EQ(flags & 1, c.lumaFlag) << c.changedPixels << " by " << c.delta;
        EXPECT_EQ(flags & 6, 6);
        EXPECT_EQ(dc, c.dc);
    }
    // Chroma: one changed U sample more than allowed clears only bit 2.
    Macroblock cur(100), ref(100), out(0);
    // Two U samples are enough to clear the bit while luma tolerates four. A chroma plane has a
    // quarter of the luma samples, and its allowance is one.
    cur.u.at(0, 0) = 150;
    cur.u.at(1, 0) = 150;
    uint32_t dc = 0;
    EXPECT_EQ(RunMb(&KemVideoCompareMacroblockC, p, cur, ref, out, &dc) & 7, 1 | 4);
    EXPECT_EQ(out.u.at(0, 0), 150) << "compare copies the block";
}

TEST(KemVideoFilterKernels, TemporalFilterBlendsWithinTheBlendThreshold)
{
    KemMacroblockCompareParams p;
    KemH264EncPreprocessCfgConstructDefault(&p);
    // The splits are set above the differences of this test. Luma differs by 255 × 4 - 96 = 924 in
    // total and U by 64 × 4 = 256, so both planes use the wider blend threshold.
    p.bkgLumaSadSplit = 2000;
    p.bkgChromaSadSplit = 1000;
    Macroblock cur(100), ref(104), out(0);
    cur.y.at(5, 5) = 200; // far from the reference: kept
    cur.v.at(3, 3) = 150;
    uint32_t dc = 0;
    RunMb(&KemVideoTemporalFilterMacroblockC, p, cur, ref, out, &dc);
    // The reference weighs 9 and the current sample 7 of 16, so a difference of 4 moves the output
    // about half way.
    EXPECT_EQ(out.y.at(0, 0), 102); // (700 + 936 + 8) >> 4
    EXPECT_EQ(out.y.at(5, 5), 200);
    EXPECT_EQ(out.u.at(7, 7), 102);
    EXPECT_EQ(out.v.at(3, 3), 150);
    // With the luma DC difference above the split, the high blend threshold 2 keeps 100.
    p.bkgLumaSadSplit = 10;
    Macroblock out2(0);
    RunMb(&KemVideoTemporalFilterMacroblockC, p, cur, ref, out2, &dc);
    EXPECT_EQ(out2.y.at(0, 0), 100);
    EXPECT_EQ(out2.u.at(0, 0), 102) << "chroma keeps its own split";
}

TEST(KemVideoFilterKernels, WeightedMacroblockIsComparedAndCopiedWeighted)
{
    KemMacroblockCompareParams p;
    KemH264EncPreprocessCfgConstructDefault(&p);
    Macroblock cur(100), ref(50), out(0);
    uint32_t dc = 0;
    // weight 64: 100 → 50, identical to the reference.
    EXPECT_EQ(RunMb(&KemVideoCompareMacroblockC, p, cur, ref, out, &dc, 64) & 1, 1);
    EXPECT_EQ(dc, 0u);
    EXPECT_EQ(out.y.at(3, 3), 50);
    EXPECT_EQ(out.u.at(3, 3), 100) << "chroma is never weighted";
}

TEST(KemVideoFilterKernels, SnapToReferenceWritesOnlySelectedPlanes)
{
    Macroblock cur(100), ref(103), out(9);
    // One luma sample already equals the reference, so it must come out as 103 whether or not
    // snapping takes place.
    cur.y.at(1, 1) = 103;
    struct Case
    {
        int32_t threshold, planes;
        uint8_t y, y11, u, v;
    } cases[] = {
        {0, 7, 100, 103, 100, 100}, {3, 7, 103, 103, 103, 103}, {3, 1, 103, 103, 9, 9},
        {3, 6, 9, 9, 103, 103},     {2, 2, 9, 9, 100, 9},
    };
    for (const Case& c : cases)
    {
        // A fresh output for each case keeps planes written earlier from passing as written now.
        Macroblock o(9);
        KemVideoSnapToReferenceC(c.threshold, cur.y.data(), cur.u.data(), cur.v.data(), cur.y.stride, cur.u.stride,
                                 ref.y.data(), ref.u.data(), ref.v.data(), ref.y.stride, ref.u.stride, o.y.data(),
                                 o.u.data(), o.v.data(), o.y.stride, o.u.stride, c.planes);
        EXPECT_EQ(o.y.at(0, 0), c.y) << c.threshold << "/" << c.planes;
        EXPECT_EQ(o.y.at(1, 1), c.y11) << c.threshold << "/" << c.planes;
        EXPECT_EQ(o.u.at(4, 4), c.u) << c.threshold << "/" << c.planes;
        EXPECT_EQ(o.v.at(7, 7), c.v) << c.threshold << "/" << c.planes;
    }
    (void)out;
}
} // namespace
