// The deblocking driver: macroblock-edge strengths as a table of the scalable rules, and the
// passes on small blocky pictures (which edges each pass filters, the filtered marks, the
// second stage of idc 3, the inter-layer pass and its signed offsets).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "H264/common/KemH264Deblock.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Picture.h"
#include "H264/common/KemH264SliceContext.h"

namespace
{
KemH264MbRecord Mb(uint16_t kind, uint8_t mbTypeCode = 0)
{
    KemH264MbRecord r;
    std::memset(&r, 0, sizeof(r));
    r.kind = kind;
    r.mbTypeCode = mbTypeCode;
    return r;
}

std::string Str(const uint8_t* s)
{
    return std::to_string(s[0]) + std::to_string(s[1]) + std::to_string(s[2]) + std::to_string(s[3]);
}

// A picture of w × h macroblocks whose 4 × 4 blocks are flat, each a value near 100, so that
// every edge has a small step the filters smooth.
struct BlockyPicture
{
    uint32_t w, h;
    std::vector<uint8_t> planes[3];
    KemH264Picture pic;
    std::vector<KemH264MbRecord> mbs;
    std::vector<uint8_t> availability;

    // flat: every macroblock one value instead (only macroblock edges have a step).
    BlockyPicture(uint32_t wMbs, uint32_t hMbs, uint8_t qp, uint16_t kind, bool flat = false) : w(wMbs), h(hMbs)
    {
        KemH264PictureWrapUnpadded(&pic, 16 * w, 16 * h);
        uint32_t seed = 12345;
        for (int p = 0; p < 3; ++p)
        {
            const uint32_t pw = p ? 8 * w : 16 * w, ph = p ? 8 * h : 16 * h;
            planes[p].resize(pw * ph);
            for (uint32_t y = 0; y < ph; ++y)
                for (uint32_t x = 0; x < pw; ++x)
                {
                    uint32_t v = (y / 4) * 977 + (x / 4) * 131 + uint32_t(p) * 7 + seed;
                    v = (v * 2654435761u) >> 28;
                    const uint32_t mb = (y / (p ? 8 : 16)) * w + x / (p ? 8 : 16);
                    planes[p][y * pw + x] = uint8_t(flat ? 80 + (mb * 7) % 20 : 96 + v % 12);
                }
        }
        pic.y = planes[0].data();
        pic.u = planes[1].data();
        pic.v = planes[2].data();
        mbs.assign(w * h, Mb(kind));
        availability.assign(w * h, 0);
        for (uint32_t i = 0; i < w * h; ++i)
        {
            const uint32_t x = i % w, y = i / w;
            mbs[i].reconLumaOffset = int32_t(16 * x + 16 * y * pic.lumaStride);
            mbs[i].reconChromaOffset = int32_t(8 * x + 8 * y * pic.chromaStride);
            mbs[i].qp = mbs[i].qpChroma = qp;
            mbs[i].decoded = 1;
            availability[i] = uint8_t((x ? KemH264AvailableLeft : 0) | (y ? KemH264AvailableTop : 0));
        }
    }
    // Starts a new slice at macroblock `first`: its neighbours before it are in another slice.
    void SliceStart(uint32_t first)
    {
        for (uint32_t i = first; i < w * h; ++i)
        {
            if (i == first)
                availability[i] &= uint8_t(~KemH264AvailableLeft);
            if (i < first + w)
                availability[i] &= uint8_t(~KemH264AvailableTop);
        }
    }
    void SetIdc(uint8_t idc)
    {
        for (auto& m : mbs)
            m.deblockingFilterIdc = idc;
    }
    std::vector<uint8_t> Samples() const
    {
        std::vector<uint8_t> all = planes[0];
        all.insert(all.end(), planes[1].begin(), planes[1].end());
        all.insert(all.end(), planes[2].begin(), planes[2].end());
        return all;
    }
    uint8_t Y(uint32_t x, uint32_t y) const { return planes[0][y * 16 * w + x]; }
};
} // namespace

TEST(KemH264Deblock, MacroblockEdgeStrengths)
{
    struct Case
    {
        const char* what;
        KemH264MbRecord q, p;
        int32_t direction, strengthMode;
        const char* expected;
    };
    std::vector<Case> cases;
    auto add = [&cases](const char* what, KemH264MbRecord q, KemH264MbRecord p, int32_t direction, int32_t mode,
                        const char* expected) {
        cases.push_back({what, q, p, direction, mode, expected});
    };

    add("intra beside inter", Mb(KemH264MbKindIntra4x4), Mb(KemH264MbKindInter), 1, 0, "4444");
    add("inter below intra", Mb(KemH264MbKindInter), Mb(KemH264MbKindIntra16x16), 0, 1, "4444");
    {
        KemH264MbRecord q = Mb(KemH264MbKindIntraBaseLayer), p = Mb(KemH264MbKindIntraBaseLayer);
        q.deblockNonZero[2] = 1;  // left column, second row
        p.deblockNonZero[15] = 1; // right column, last row
        add("two I_BL, scaled layer: coefficients", q, p, 1, 1, "0101");
        add("two I_BL, same-size layer", q, p, 1, 0, "4444");
    }
    {
        KemH264MbRecord q = Mb(KemH264MbKindIntraBaseLayer), p = Mb(KemH264MbKindInter);
        p.baseResidualNonZero[7] = 1; // raster 7: the neighbour's right column, second row
        add("I_BL beside inter: the neighbour's base residual", q, p, 1, 1, "1211");
        add("I_BL beside inter, same-size layer", q, p, 1, 0, "4444");
    }
    {
        KemH264MbRecord q = Mb(KemH264MbKindInter), p = Mb(KemH264MbKindIntraBaseLayer);
        q.baseResidualNonZero[2] = 1; // raster 2: the current top row, third column
        add("inter below I_BL: its own base residual", q, p, 0, 1, "1121");
    }
    add("I_BL beside intra 4x4", Mb(KemH264MbKindIntraBaseLayer), Mb(KemH264MbKindIntra4x4), 1, 1, "4444");
    {
        KemH264MbRecord q = Mb(KemH264MbKindInter), p = Mb(KemH264MbKindInter);
        for (auto& v : p.vectors)
            v = {4, 0};
        add("16x16 pair, vectors 4 apart", q, p, 1, 0, "1111");
        q.deblockNonZero[8] = 1; // left column, third row
        add("16x16 pair, vectors 4 apart, coefficients", q, p, 1, 0, "1121");
        for (auto& v : p.vectors)
            v = {-3, 3};
        add("16x16 pair, vectors 3 apart, coefficients", q, p, 1, 0, "0020");
        p.refIdx[0] = 1;
        add("16x16 pair, other reference", q, p, 1, 0, "1121");
    }
    {
        KemH264MbRecord q = Mb(KemH264MbKindInter, KemH264PMbType8x8), p = Mb(KemH264MbKindInter, KemH264PMbType8x8);
        p.vectors[13] = {0, 4}; // the neighbour's block at raster 11: right column, third row
        add("8x8 partitions: one block's vector", q, p, 1, 0, "0010");
        p.vectors[13] = {0, 0};
        p.refIdx[1] = 2; // quadrant 1 holds the neighbour's right-column blocks of rows 0, 1
        add("8x8 partitions: one quadrant's reference", q, p, 1, 0, "1100");
    }
    {
        KemH264MbRecord q = Mb(KemH264MbKindInter), p = Mb(KemH264MbKindInter);
        q.baseResidualNonZero[12] = 1; // raster 12: left column, last row
        add("predicted residual ignored without the flag", q, p, 1, 0, "0000");
        q.residualPredictionFlag = 1;
        add("predicted residual counts with the flag", q, p, 1, 0, "0002");
    }
    for (const Case& c : cases)
    {
        uint8_t out[4] = {9, 9, 9, 9};
        KemH264MacroblockEdgeStrengths(out, &c.q, &c.p, KemH264MbEdgeBlocks[c.direction][0],
                                       KemH264MbEdgeBlocks[c.direction][1], c.direction, c.strengthMode);
        EXPECT_EQ(Str(out), c.expected) << c.what;
    }
}

TEST(KemH264Deblock, NormalPassFiltersOnceAndKeepsToItsSlices)
{
    // idc 1 everywhere: nothing changes.
    {
        BlockyPicture pic(3, 2, 36, KemH264MbKindIntra16x16);
        const std::vector<uint8_t> before = pic.Samples();
        pic.SetIdc(1);
        KemH264DeblockMacroblocks(&pic.pic, pic.mbs.data(), pic.availability.data(), 3, 0, 5, 0);
        EXPECT_EQ(pic.Samples(), before);
        EXPECT_EQ(pic.mbs[0].filtered, 0);
    }
    // Decoded macroblocks are filtered once however often the pass covers them; one not yet
    // decoded is filtered each time and stays unmarked.
    {
        BlockyPicture pic(3, 2, 36, KemH264MbKindIntra16x16);
        const std::vector<uint8_t> before = pic.Samples();
        KemH264DeblockMacroblocks(&pic.pic, pic.mbs.data(), pic.availability.data(), 3, 0, 5, 0);
        const std::vector<uint8_t> once = pic.Samples();
        EXPECT_NE(once, before);
        KemH264DeblockMacroblocks(&pic.pic, pic.mbs.data(), pic.availability.data(), 3, 0, 5, 0);
        EXPECT_EQ(pic.Samples(), once);
        for (const auto& m : pic.mbs)
            EXPECT_EQ(m.filtered, 1);

        pic.mbs[4].filtered = 0;
        pic.mbs[4].decoded = 0;
        KemH264DeblockMacroblocks(&pic.pic, pic.mbs.data(), pic.availability.data(), 3, 0, 5, 0);
        EXPECT_NE(pic.Samples(), once);
        EXPECT_EQ(pic.mbs[4].filtered, 0);
    }
    // Two slices (the second starts at macroblock 4 of 3 × 2) with idc 2 or 3: the samples beside
    // their shared edges stay as they were; idc 0 filters them. Only macroblock edges have a step,
    // so the samples looked at change only through the boundary edges.
    for (uint8_t idc : {0, 2, 3})
    {
        BlockyPicture pic(3, 2, 36, KemH264MbKindIntra16x16, true);
        const BlockyPicture before(3, 2, 36, KemH264MbKindIntra16x16, true);
        pic.SliceStart(4);
        pic.SetIdc(idc);
        KemH264DeblockMacroblocks(&pic.pic, pic.mbs.data(), pic.availability.data(), 3, 0, 5, 0);
        // The vertical edge between macroblocks 3 and 4 (x = 16) below the rows the top edges
        // reach, and the horizontal one between 1 and 4 (y = 16) between the columns vertical
        // edges reach.
        bool boundaryChanged = false;
        for (uint32_t i = 0; i < 6; ++i)
            for (uint32_t j = 19; j < 29; ++j)
                boundaryChanged = boundaryChanged || pic.Y(13 + i, j) != before.Y(13 + i, j) ||
                                  pic.Y(j, 13 + i) != before.Y(j, 13 + i);
        EXPECT_EQ(boundaryChanged, idc == 0) << "idc " << int(idc);
        EXPECT_NE(pic.Samples(), before.Samples()) << "idc " << int(idc);
    }
}

TEST(KemH264Deblock, SecondStageFiltersExactlyTheSliceBoundaries)
{
    // 3 × 3 macroblocks, the second slice starting at macroblock 4: its boundary is the left edge
    // of 4 and the top edges of 4, 5, 6 (to 1, 2 and 3).
    BlockyPicture pic(3, 3, 36, KemH264MbKindIntra4x4);
    pic.SliceStart(4);
    pic.SetIdc(3);
    KemH264DeblockMacroblocks(&pic.pic, pic.mbs.data(), pic.availability.data(), 3, 0, 8, 0);
    // The normal pass of idc 3 is that of idc 2.
    BlockyPicture two(3, 3, 36, KemH264MbKindIntra4x4);
    two.SliceStart(4);
    two.SetIdc(2);
    KemH264DeblockMacroblocks(&two.pic, two.mbs.data(), two.availability.data(), 3, 0, 8, 0);
    ASSERT_EQ(pic.Samples(), two.Samples());

    const BlockyPicture first = pic;
    KemH264DeblockSliceBoundaries(&pic.pic, pic.mbs.data(), pic.availability.data(), 3, 9, 0);
    // Luma samples within 3 of a boundary edge may change; every boundary edge does change.
    auto nearBoundary = [](uint32_t x, uint32_t y)
    {
        const bool leftOf4 = y >= 16 && y < 32 && x >= 13 && x < 19;
        const bool topOf456 = y >= 13 && y < 19 && x >= 16;
        const bool topOf3 = y >= 29 && y < 35 && x < 16; // macroblock 6 (0, 2) below 3
        return leftOf4 || topOf456 || topOf3;
    };
    bool outsideChanged = false;
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < 48; ++x)
            if (!nearBoundary(x, y) && pic.Y(x, y) != first.Y(x, y))
                outsideChanged = true;
    EXPECT_FALSE(outsideChanged);
    auto edgeChanged = [&](bool vertical, uint32_t at, uint32_t from)
    {
        for (uint32_t i = 0; i < 16; ++i)
        {
            const uint32_t x = vertical ? at : from + i, y = vertical ? from + i : at;
            const uint32_t x2 = vertical ? at - 1 : x, y2 = vertical ? y : at - 1;
            if (pic.Y(x, y) != first.Y(x, y) || pic.Y(x2, y2) != first.Y(x2, y2))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(edgeChanged(true, 16, 16));  // left of 4
    EXPECT_TRUE(edgeChanged(false, 16, 16)); // top of 4
    EXPECT_TRUE(edgeChanged(false, 16, 32)); // top of 5
    EXPECT_TRUE(edgeChanged(false, 32, 0));  // top of 6
    // The stage leaves the filtered marks alone, and a slice of another idc out.
    for (const auto& m : pic.mbs)
        EXPECT_EQ(m.filtered, 1);
    BlockyPicture other(3, 3, 36, KemH264MbKindIntra4x4);
    other.SliceStart(4);
    other.SetIdc(2);
    const std::vector<uint8_t> untouched = other.Samples();
    KemH264DeblockSliceBoundaries(&other.pic, other.mbs.data(), other.availability.data(), 3, 9, 0);
    EXPECT_EQ(other.Samples(), untouched);
}

TEST(KemH264Deblock, InterLayerPassTakesIntraMacroblocksAndSignedOffsets)
{
    // An offset of -2 at QP 30 filters as QP 28 without offset: indexA and indexB are
    // Clip3(0, 51, qPav + offset), not 51.
    BlockyPicture minus(3, 2, 30, KemH264MbKindIntra16x16), plain(3, 2, 28, KemH264MbKindIntra16x16);
    KemH264DeblockInterLayer(&minus.pic, minus.mbs.data(), 3, minus.availability.data(), 0, 5, 0, -2, -2, 0);
    KemH264DeblockInterLayer(&plain.pic, plain.mbs.data(), 3, plain.availability.data(), 0, 5, 0, 0, 0, 0);
    EXPECT_EQ(minus.Samples(), plain.Samples());
    BlockyPicture high(3, 2, 30, KemH264MbKindIntra16x16);
    KemH264DeblockInterLayer(&high.pic, high.mbs.data(), 3, high.availability.data(), 0, 5, 0, 0, 0, 0);
    EXPECT_NE(minus.Samples(), high.Samples());
    // A large negative offset clips to index 0: nothing is filtered.
    BlockyPicture clipped(3, 2, 30, KemH264MbKindIntra16x16);
    const std::vector<uint8_t> before = clipped.Samples();
    KemH264DeblockInterLayer(&clipped.pic, clipped.mbs.data(), 3, clipped.availability.data(), 0, 5, 0, -60, -60, 0);
    EXPECT_EQ(clipped.Samples(), before);

    // Inter macroblocks keep every sample: they are not filtered and their edges to intra
    // neighbours have strength 0. idc 1 filters nothing.
    BlockyPicture mixed(3, 2, 36, KemH264MbKindIntra16x16);
    mixed.mbs[1].kind = KemH264MbKindInter;
    mixed.mbs[4].kind = KemH264MbKindSkip;
    const BlockyPicture original = mixed;
    KemH264DeblockInterLayer(&mixed.pic, mixed.mbs.data(), 3, mixed.availability.data(), 0, 5, 1, 0, 0, 0);
    EXPECT_EQ(mixed.Samples(), original.Samples());
    KemH264DeblockInterLayer(&mixed.pic, mixed.mbs.data(), 3, mixed.availability.data(), 0, 5, 0, 0, 0, 0);
    EXPECT_NE(mixed.Samples(), original.Samples());
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 16; x < 32; ++x)
            ASSERT_EQ(mixed.Y(x, y), original.Y(x, y)) << x << "," << y;
}
