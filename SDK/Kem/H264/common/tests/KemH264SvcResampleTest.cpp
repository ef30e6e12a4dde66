// Resampling variables, the rebuilding of unusable lower-layer neighbours and the intra
// up-sampling driver.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "H264/common/KemH264CodecKernels.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Picture.h"
#include "H264/common/KemH264SliceContext.h"
#include "H264/common/KemH264SvcResample.h"

namespace
{

// Checks the inter-layer intra prediction of SVC in three parts: the fixed-point scaling
// variables, the filling of neighbour samples that cannot be used, and the driver that gathers a
// quadrant of the lower picture and doubles it. The first three tests work on plain numbers and
// arrays. The last two run the driver through Upsample on a LowerLayer, a random picture of nine
// macroblocks. The generators have fixed seeds, so every run sees the same samples, and two
// LowerLayer objects start out identical.
TEST(KemH264SvcResample, ParamsFollowLevelAndSizes)
{
    struct Case
    {
        uint32_t level, refWidth;
        int32_t shiftX;
    };
    // Level 30 gives a fixed shift of 16. The rows above it fit 31 minus the bit length of the
    // reference width: 640 and 512 need ten bits and give 21, 511 needs nine and gives 22, and 0
    // needs none and gives 31.
    const Case cases[] = {{30, 640, 16}, {31, 640, 21}, {31, 512, 21}, {31, 511, 22}, {40, 0, 31}};
    for (const Case& c : cases)
    {
        KemH264ResampleParams p;
        ASSERT_TRUE(KemH264SvcComputeResampleParams(&p, c.level, 1280, 720, c.refWidth, 360, 0, 0, 0, 0));
        EXPECT_EQ(p.shiftX, c.shiftX) << c.level << " " << c.refWidth;
    }

    KemH264ResampleParams p;
    ASSERT_TRUE(KemH264SvcComputeResampleParams(&p, 30, 640, 360, 320, 180, 0, 0, 0, 0));
    EXPECT_EQ(p.shiftX, 16);
    EXPECT_EQ(p.shiftY, 16);
    // Half of 1 << 16, because the reference is half as wide: ((320 << 16) + 320) / 640, rounded
    // down.
    EXPECT_EQ(p.scaleX, 32768);
    EXPECT_EQ(p.scaleY, 32768);
    // Here ((320 << 15) + 320) / 640 is 16384 after rounding down, and 2048 is added to it.
    EXPECT_EQ(p.addX, 18432);
    EXPECT_EQ(p.addY, 18432);
    EXPECT_EQ(p.addXChroma, 18432);
    EXPECT_EQ(p.deltaX, 8);
    EXPECT_EQ(p.deltaXChroma, 8);
    // Chroma sited half a sample earlier in the reference layer (phase −1).
    ASSERT_TRUE(KemH264SvcComputeResampleParams(&p, 30, 640, 360, 320, 180, -1, 0, 1, 0));
    // 320 << 14 is half the 320 << 15 of the unshifted case, so the result is 8192 + 2048 = 10240
    // in place of 18432.
    EXPECT_EQ(p.addXChroma, (320 + (320 << 14)) / 640 + 2048);
    EXPECT_EQ(p.deltaXChroma, 12);

    // A zero enhancement size would divide by zero.
    EXPECT_FALSE(KemH264SvcComputeResampleParams(&p, 30, 0, 360, 320, 180, 0, 0, 0, 0));
    // The calls before left a nonzero scale in p, so the 0 shows that a refused call does not
    // leave old values behind.
    EXPECT_EQ(p.scaleX, 0);
}

// The top-left quadrant with its left neighbour unusable, top and top-left usable, luma and
// chroma, the far (bottom-left) neighbour both ways.
TEST(KemH264SvcResample, RebuildsUnusableLeftNeighbourAlongDiagonals)
{
    std::mt19937 rng(7);
    for (bool bottomLeft : {false, true})
    {
        // Luma: quadrant at (2, 2) of a 16 × 16 gather.
        uint8_t work[16 * 16];
        for (uint8_t& s : work)
        {
            s = uint8_t(rng());
        }
        // The function rewrites its array in place, so the expected values have to come from a
        // copy of the samples as gathered.
        uint8_t before[16 * 16];
        std::memcpy(before, work, sizeof(work));
        // Coordinates are relative to the quadrant: (0, 0) is index 34 of the array, and the two
        // margin columns have x = -2 and -1.
        auto p0 = [&](int32_t x, int32_t y) -> int32_t { return before[(2 + y) * 16 + 2 + x]; };
        auto p = [&](int32_t x, int32_t y) -> int32_t { return work[(2 + y) * 16 + 2 + x]; };
        // Rounded 1-2-1 filter down the quadrant's first column, centred on row k.
        auto f = [&](int32_t k) { return (p0(0, k - 1) + 2 * p0(0, k) + p0(0, k + 1) + 2) >> 2; };
        // The flag for the near side is left out, which is what makes the left margin unusable.
        const uint32_t usable = KemH264ResampleVertical | KemH264ResampleCorner | KemH264ResampleFarVertical |
                                (bottomLeft ? KemH264ResampleFarSide : 0u);
        KemH264SvcConstructUnavailable(work, 16, 2, 2, 8, 2, false, false, usable);

        // Margin samples take the filtered value found up and to the right, where x + y stays the
        // same. (-1, 0) leads to (0, -1) in the top row, and (-2, 0) leads on to the corner sample
        // (-1, -1).
        EXPECT_EQ(p(-1, 0), (p0(0, 0) + 2 * p0(0, -1) + p0(-1, -1) + 2) >> 2);
        EXPECT_EQ(p(-2, 0), (p0(-2, -1) + 2 * p0(-1, -1) + p0(0, -1) + 2) >> 2);
        for (int32_t y = 1; y <= 7; ++y)
        {
            EXPECT_EQ(p(-1, y), f(y - 1)) << y;
        }
        // Both lie on the diagonal through (0, -1), so they get one value. From y = 2 on, the
        // diagonal of the outer column meets the quadrant's first column at row y - 2.
        EXPECT_EQ(p(-2, 1), p(-1, 0));
        for (int32_t y = 2; y <= 7; ++y)
        {
            EXPECT_EQ(p(-2, y), f(y - 2)) << y;
        }
        // Below the quadrant the diagonal runs the other way, down and to the right: (-1, 8) meets
        // the first column at row 9, (-2, 9) at row 11. Without the far-side samples the value of
        // the first column is copied straight across.
        if (bottomLeft)
        {
            EXPECT_EQ(p(-1, 8), f(9));
            EXPECT_EQ(p(-2, 8), f(10));
            EXPECT_EQ(p(-1, 9), f(10));
            EXPECT_EQ(p(-2, 9), f(11));
        }
        else
        {
            EXPECT_EQ(p(-1, 8), p0(0, 8));
            EXPECT_EQ(p(-2, 8), p0(0, 8));
            EXPECT_EQ(p(-1, 9), p0(0, 9));
            EXPECT_EQ(p(-2, 9), p0(0, 9));
        }
        // Nothing outside the left margin moves: the corner, the top and L stay as gathered.
        for (int32_t y = -2; y < 14; ++y)
        {
            for (int32_t x = 0; x < 14; ++x)
            {
                ASSERT_EQ(p(x, y), p0(x, y)) << x << "," << y;
            }
        }
        for (int32_t x = -2; x < 0; ++x)
        {
            EXPECT_EQ(p(x, -1), p0(x, -1));
            EXPECT_EQ(p(x, -2), p0(x, -2));
        }

        // Chroma: quadrant at (1, 1) of an 8 × 8 gather, one margin sample.
        uint8_t cw[8 * 8];
        for (uint8_t& s : cw)
        {
            s = uint8_t(rng());
        }
        uint8_t cb[8 * 8];
        std::memcpy(cb, cw, sizeof(cw));
        auto c0 = [&](int32_t x, int32_t y) -> int32_t { return cb[(1 + y) * 8 + 1 + x]; };
        auto c = [&](int32_t x, int32_t y) -> int32_t { return cw[(1 + y) * 8 + 1 + x]; };
        // Same rules with a quadrant of 4 and a margin of 1; the row below it is centred on row 5
        // when the far side is usable.
        KemH264SvcConstructUnavailable(cw, 8, 1, 1, 4, 1, false, false, usable);
        EXPECT_EQ(c(-1, 0), (c0(0, 0) + 2 * c0(0, -1) + c0(-1, -1) + 2) >> 2);
        for (int32_t y = 1; y <= 3; ++y)
        {
            EXPECT_EQ(c(-1, y), (c0(0, y - 2) + 2 * c0(0, y - 1) + c0(0, y) + 2) >> 2) << y;
        }
        EXPECT_EQ(c(-1, 4), bottomLeft ? (c0(0, 4) + 2 * c0(0, 5) + c0(0, 6) + 2) >> 2 : c0(0, 4));
    }
}

// Every quadrant is the mirror image of the top-left one: rebuilding a mirrored array with the
// mirrored view gives the mirrored result, for every usability pattern.
TEST(KemH264SvcResample, QuadrantsAreMirrorImages)
{
    std::mt19937 rng(11);
    for (uint32_t usable = 0; usable < 32; ++usable)
    {
        // Bit 0 mirrors left to right and bit 1 top to bottom. 0 would compare the array with
        // itself and is left out.
        for (int32_t mirror = 1; mirror < 4; ++mirror)
        {
            const bool mx = (mirror & 1) != 0;
            const bool my = (mirror & 2) != 0;
            uint8_t a[16 * 16];
            uint8_t b[16 * 16];
            for (uint8_t& s : a)
            {
                s = uint8_t(rng());
            }
            auto flip = [&](const uint8_t* src, uint8_t* dst)
            {
                for (int32_t y = 0; y < 16; ++y)
                {
                    for (int32_t x = 0; x < 16; ++x)
                    {
                        dst[(my ? 15 - y : y) * 16 + (mx ? 15 - x : x)] = src[y * 16 + x];
                    }
                }
            };
            flip(a, b);
            KemH264SvcConstructUnavailable(a, 16, 2, 2, 8, 2, false, false, usable);
            // The quadrant fills columns 2 to 9, which mirror to 13 down to 6, so its origin
            // becomes 6. The usability bits are passed unchanged because they are relative to the
            // quadrant's own corner, not to left or top.
            KemH264SvcConstructUnavailable(b, 16, mx ? 6 : 2, my ? 6 : 2, 8, 2, mx, my, usable);
            uint8_t back[16 * 16];
            flip(b, back);
            ASSERT_EQ(0, std::memcmp(a, back, sizeof(a))) << "usable " << usable << " mirror " << mirror;
        }
    }
}

// A lower layer of 3 × 3 macroblocks in a bordered picture with the records the driver reads.
struct LowerLayer
{
    static constexpr uint32_t kMbs = 3;
    // 48 luma samples with a border of 32 on both sides; chroma has 24 with 16 on both sides.
    static constexpr int32_t kLumaStride = 48 + 64;
    static constexpr int32_t kChromaStride = 24 + 32;
    std::vector<uint8_t> y = std::vector<uint8_t>(size_t(kLumaStride) * (48 + 64));
    std::vector<uint8_t> u = std::vector<uint8_t>(size_t(kChromaStride) * (24 + 32));
    std::vector<uint8_t> v = std::vector<uint8_t>(size_t(kChromaStride) * (24 + 32));
    // Its plane pointers lead into the vectors above, so a copied LowerLayer would still refer to
    // the samples of the one it came from.
    KemH264Picture picture;
    KemH264MbRecord records[kMbs * kMbs];

    LowerLayer()
    {
        std::mt19937 rng(3);
        for (auto* plane : {&y, &u, &v})
        {
            for (uint8_t& s : *plane)
            {
                s = uint8_t(rng());
            }
        }
        KemH264PictureWrapUnpadded(&picture, 48, 48);
        // Set after the wrap call so that these pointers and strides have the last word. They skip
        // the border: the first luma sample is at 32 * 112 + 32 = 3616.
        picture.y = y.data() + 32 * kLumaStride + 32;
        picture.u = u.data() + 16 * kChromaStride + 16;
        picture.v = v.data() + 16 * kChromaStride + 16;
        picture.lumaStride = kLumaStride;
        picture.chromaStride = kChromaStride;
        // Also puts the macroblocks into slice 0, so they count as one slice until a test changes
        // a sliceIndex.
        std::memset(records, 0, sizeof(records));
        for (uint32_t i = 0; i < kMbs * kMbs; ++i)
        {
            records[i].kind = KemH264MbKindIntra16x16;
            // Offsets count from the first picture sample, not from the border. Record 5 (column
            // 2, row 1) gets 32 + 16 * 112 = 1824.
            records[i].reconLumaOffset = int32_t(16 * (i % kMbs)) + int32_t(16 * (i / kMbs)) * kLumaStride;
            records[i].reconChromaOffset = int32_t(8 * (i % kMbs)) + int32_t(8 * (i / kMbs)) * kChromaStride;
        }
    }
};

void Upsample(LowerLayer& lower, uint32_t column, uint32_t row, bool constrained, KemH264IntraUpsample* out)
{
    auto context = std::make_unique<KemH264SliceContext>();
    context->mbColumn = column;
    context->mbRow = row;
    // ASSERT_TRUE needs a function returning void, which is why the result goes out through a
    // pointer.
    ASSERT_TRUE(KemH264SvcUpsampleIntraMb(&lower.picture, lower.records, LowerLayer::kMbs, LowerLayer::kMbs,
                                          context.get(), constrained));
    *out = context->intraUpsample;
}

TEST(KemH264SvcResample, DriverPassesUsableSamplesUnchanged)
{
    LowerLayer lower;
    // Upper macroblock (3, 2): quadrant (1, 0) of the centre lower macroblock, all neighbours intra.
    KemH264IntraUpsample got;
    // One lower macroblock covers two by two upper ones: column 3 is the right half of lower
    // column 1, row 2 the top half of lower row 1.
    Upsample(lower, 3, 2, false, &got);
    // The kernel directly over the picture: the quadrant (x 24 … 31, y 16 … 23) with its margin.
    KemH264IntraUpsample want;
    std::vector<uint8_t> luma(16 * 16);
    std::vector<uint8_t> cu(8 * 8);
    std::vector<uint8_t> cv(8 * 8);
    for (int32_t r = 0; r < 12; ++r)
    {
        // The quadrant starts at (24, 16), so with two margin samples the copy starts at (22, 14)
        // and spans 8 + 4 = 12. Chroma starts at (12, 8) with one margin sample, hence 11, 7 and
        // 6.
        std::memcpy(&luma[size_t(r) * 16], lower.picture.y + (14 + r) * LowerLayer::kLumaStride + 22, 12);
    }
    for (int32_t r = 0; r < 6; ++r)
    {
        std::memcpy(&cu[size_t(r) * 8], lower.picture.u + (7 + r) * LowerLayer::kChromaStride + 11, 6);
        std::memcpy(&cv[size_t(r) * 8], lower.picture.v + (7 + r) * LowerLayer::kChromaStride + 11, 6);
    }
    KemH264CodecKernels.upsampleIntraDyadic(&want, luma.data(), cu.data(), cv.data());
    EXPECT_EQ(0, std::memcmp(got.luma, want.luma, sizeof(want.luma)));
    EXPECT_EQ(0, std::memcmp(got.u, want.u, sizeof(want.u)));
    EXPECT_EQ(0, std::memcmp(got.v, want.v, sizeof(want.v)));

    // A macroblock beyond the lower layer is refused.
    auto context = std::make_unique<KemH264SliceContext>();
    // Upper column 6 falls into lower column 3, while the picture has only columns 0 to 2.
    context->mbColumn = 6;
    EXPECT_FALSE(KemH264SvcUpsampleIntraMb(&lower.picture, lower.records, 3, 3, context.get(), false));
    // So is a picture without the border the margin is read from.
    KemH264Picture unbordered = lower.picture;
    unbordered.lumaStride = 48;
    // Back to a valid column, so that the stride of 48, which leaves no room beside the picture,
    // is the only reason left to refuse.
    context->mbColumn = 0;
    EXPECT_FALSE(KemH264SvcUpsampleIntraMb(&unbordered, lower.records, 3, 3, context.get(), false));
}

TEST(KemH264SvcResample, ConstrainedResamplingTreatsOtherSlicesAsInter)
{
    // Upper (2, 2): top-left quadrant of the centre macroblock; its left neighbour is intra but
    // belongs to another slice.
    LowerLayer lower;
    // Record 3 is column 0 of row 1, the left neighbour of the centre record 4.
    lower.records[3].sliceIndex = 1;
    KemH264IntraUpsample unconstrained;
    KemH264IntraUpsample constrained;
    Upsample(lower, 2, 2, false, &unconstrained);
    Upsample(lower, 2, 2, true, &constrained);
    // Shows that the constrained flag has an effect here; without this the comparisons below could
    // pass with the flag ignored.
    EXPECT_NE(0, std::memcmp(unconstrained.luma, constrained.luma, sizeof(constrained.luma)));

    LowerLayer inter;
    // The samples equal those of the first picture, so only this record differs. An inter
    // neighbour, without the constrained flag, must lead to the same rebuilt margin as the intra
    // neighbour from another slice did with it.
    inter.records[3].kind = KemH264MbKindInter;
    KemH264IntraUpsample withInter;
    Upsample(inter, 2, 2, false, &withInter);
    EXPECT_EQ(0, std::memcmp(withInter.luma, constrained.luma, sizeof(constrained.luma)));
    EXPECT_EQ(0, std::memcmp(withInter.u, constrained.u, sizeof(constrained.u)));
    EXPECT_EQ(0, std::memcmp(withInter.v, constrained.v, sizeof(constrained.v)));
}

} // namespace
