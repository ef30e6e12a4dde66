// Layer-record buffers: the plan of a base layer with an upper layer (availability template,
// sample offsets into the frame list's pictures, clamp tables, frame list size), a quality
// layer borrowing its lower layer's frame list, a DR-set record sharing frame list and clamp
// tables, a new size replacing every buffer, refusals, and every allocation failing in turn
// leaving nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "H264/common/KemH264Dpb.h"
#include "H264/common/KemH264InterPrediction.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/decoder/KemH264SLyrDataBuffers.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{
// Exercises setting up, sharing, resizing and releasing layer records over an allocator that
// counts its blocks. Each test builds a Fixture, makes zeroed records with Layer, links them
// through upper or lower, runs a set-up call and inspects the buffers. The aligned allocator draws
// on the counting parent, whose live blocks and bad frees the destructor checks, so a test must
// release its records before the fixture leaves scope. A record that borrows buffers is released
// before the one that owns them.
struct Fixture
{
    KemTestAllocator parent;
    KemAlignedAllocator allocator;
    Fixture() { EXPECT_NE(nullptr, KemAlignedAllocatorConstruct(&allocator, 16, parent.get())); }
    ~Fixture()
    {
        // Counted while the aligned allocator still exists, so it may not hold a parent block of
        // its own here either. A record left unreleased shows up as a live block, a shared buffer
        // freed by two records as a bad free.
        EXPECT_EQ(0u, parent.LiveBlocks());
        EXPECT_EQ(0u, parent.BadFrees());
        KemAlignedAllocatorDestruct(&allocator);
    }
};

// Everything not set here is zero: no upper or lower layer, no buffers, setUp false. Tests rely on
// this when they pass a record to set-up or release for the first time.
KemH264SLyrData Layer(uint16_t widthInMbs, uint16_t heightInMbs, uint8_t maxRefFrames = 2, uint8_t qualityId = 0)
{
    KemH264SLyrData r;
    memset(&r, 0, sizeof(r));
    r.syntax.widthInMbs = widthInMbs;
    r.syntax.heightInMbs = heightInMbs;
    r.syntax.maxNumRefFrames = maxRefFrames;
    // MaxFrameNum becomes 1 << (2 + 4) = 64, the value the frame list is expected to carry.
    r.syntax.log2MaxFrameNumMinus4 = 2;
    r.syntax.nal.quality_id = qualityId;
    return r;
}

// Recomputes the four tables from the record's size and compares contents, not addresses, so it
// serves records that own their tables and records that share them. Horizontal tables have one
// entry per macroblock column, vertical ones one per row; 16 * w and 16 * h are the picture's size
// in samples.
void ExpectClampTables(const KemH264SLyrData& r)
{
    const uint32_t w = r.syntax.widthInMbs, h = r.syntax.heightInMbs;
    std::vector<int32_t> minX(w), maxX(w), minY(h), maxY(h);
    KemH264MvClampTableCompute(minX.data(), maxX.data(), w, 16 * w);
    KemH264MvClampTableCompute(minY.data(), maxY.data(), h, 16 * h);
    EXPECT_EQ(minX, std::vector<int32_t>(r.mvMinX, r.mvMinX + w));
    EXPECT_EQ(maxX, std::vector<int32_t>(r.mvMaxX, r.mvMaxX + w));
    EXPECT_EQ(minY, std::vector<int32_t>(r.mvMinY, r.mvMinY + h));
    EXPECT_EQ(maxY, std::vector<int32_t>(r.mvMaxY, r.mvMaxY + h));
}
} // namespace

TEST(KemH264SLyrDataBuffers, BaseLayerPlan)
{
    Fixture f;
    KemH264SLyrData upper = Layer(6, 4);
    KemH264SLyrData base = Layer(3, 2, 4);
    base.upper = &upper;
    ASSERT_EQ(&base, KemH264SLyrDataSetUp(&base, &f.allocator));
    EXPECT_TRUE(base.setUp);
    EXPECT_TRUE(base.ownsSharedParts);
    EXPECT_EQ(48u, base.allocWidth);
    EXPECT_EQ(32u, base.allocHeight);
    EXPECT_EQ(6u, base.mbCount);

    // Neighbours inside the picture only: 8 left, 4 above, 2 above right, 1 above left.
    const uint8_t expected[6] = {0, 8, 8, 4 | 2, 8 | 4 | 2 | 1, 8 | 4 | 1};
    // Raster order over 3 × 2 macroblocks: the first has no neighbour and the rest of row 0 only a
    // left one. Number 3 starts row 1, so it lacks left and above left (6); number 4 has all four
    // (15); number 5 is in the last column and lacks above right (13).
    EXPECT_EQ(0, memcmp(expected, base.availabilityTemplate, 6));

    ASSERT_NE(nullptr, base.frameList);
    // Three pictures more than the four reference frames; with three reference frames the list has
    // six.
    EXPECT_EQ(4u + 3u, base.frameList->len);
    EXPECT_EQ(64u, base.frameList->maxFrameNum);
    const KemH264Picture* target = base.frameList->pictures[0];
    EXPECT_EQ(48u, target->width);
    for (uint32_t i = 0; i < 6; ++i)
    {
        const uint32_t x = i % 3, y = i / 3;
        // Offsets count from the plane's first sample and include the stride, so one offset fits
        // every picture of the list only if they share a layout. Macroblock 5 has x = 2, y = 1:
        // luma 32 + 16 * lumaStride, chroma 16 + 8 * chromaStride.
        EXPECT_EQ(target->y + 16 * x + 16 * y * target->lumaStride, target->y + base.mbs[i].reconLumaOffset) << i;
        EXPECT_EQ(target->u + 8 * x + 8 * y * target->chromaStride, target->u + base.mbs[i].reconChromaOffset) << i;
    }
    // The last macroblock's samples lie inside the picture's storage.
    memset(target->y + base.mbs[5].reconLumaOffset + 15 * target->lumaStride, 1, 16);
    memset(target->v + base.mbs[5].reconChromaOffset + 7 * target->chromaStride, 1, 8);
    ExpectClampTables(base);

    ASSERT_TRUE(base.hasInterLayerPictures);
    EXPECT_TRUE(base.interLayerResidual[0].isWide);
    // The stride is the 48 luma samples plus 64 more; chroma halves both parts, 24 + 32 = 56.
    EXPECT_EQ(48 + 64, base.interLayerResidual[1].lumaStride);
    EXPECT_EQ(24 + 32, base.interLayerResidual[1].chromaStride);
    EXPECT_EQ(32u, base.interLayerPicture.height);

    KemH264InterPredLayer view;
    // The view combines a picture chosen by the caller with the record's own clamp tables. It
    // points at those tables, so it must not outlive the record's buffers.
    KemH264SLyrDataInterPredLayer(&base, base.frameList->pictures[1], &view);
    EXPECT_EQ(base.frameList->pictures[1], view.picture);
    EXPECT_EQ(base.mvMaxY, view.mvMaxY);

    // The top layer has no inter-layer pictures.
    ASSERT_EQ(&upper, KemH264SLyrDataSetUp(&upper, &f.allocator));
    EXPECT_FALSE(upper.hasInterLayerPictures);
    ExpectClampTables(upper);

    KemH264SLyrDataRelease(&upper);
    KemH264SLyrDataRelease(&base);
    EXPECT_FALSE(base.setUp);
    EXPECT_EQ(nullptr, base.frameList);
    KemH264SLyrDataRelease(&base); // nothing left to free
}

TEST(KemH264SLyrDataBuffers, QualityLayerBorrowsTheFrameListOfItsLowerLayer)
{
    Fixture f;
    KemH264SLyrData base = Layer(2, 2);
    KemH264SLyrData quality = Layer(2, 2, 2, 1);
    quality.lower = &base;
    // Nothing to borrow yet.
    EXPECT_EQ(nullptr, KemH264SLyrDataSetUp(&quality, &f.allocator));
    ASSERT_NE(nullptr, KemH264SLyrDataSetUp(&base, &f.allocator));
    ASSERT_EQ(&quality, KemH264SLyrDataSetUp(&quality, &f.allocator));
    EXPECT_EQ(base.frameList, quality.frameList);
    // Only the frame list is borrowed. The clamp tables are separate buffers, though equal in
    // content because both layers are 2 × 2.
    EXPECT_NE(base.mvMinX, quality.mvMinX);
    ExpectClampTables(quality);
    // The borrower goes first and must leave the frame list alone; freeing it here would make the
    // base's release a second free.
    KemH264SLyrDataRelease(&quality);
    // The base's frame list is still whole (the sanitizer would see a use after free).
    ASSERT_NE(nullptr, base.frameList);
    EXPECT_EQ(32u, base.frameList->pictures[base.frameList->len - 1]->width);
    memset(base.frameList->pictures[0]->y, 0, 32);
    KemH264SLyrDataRelease(&base);
}

TEST(KemH264SLyrDataBuffers, DrSetRecordSharesFrameListAndClampTables)
{
    Fixture f;
    KemH264SLyrData upper = Layer(4, 4);
    KemH264SLyrData main = Layer(2, 2);
    // The size is left at zero because set-up takes it from the main record: widthInMbs is 2
    // afterwards. The link to the upper layer is the record's own and survives.
    KemH264SLyrData dr = Layer(0, 0);
    dr.upper = &upper;
    EXPECT_EQ(nullptr, KemH264SLyrDataSetUpFrom(&dr, &main)); // main not set up yet
    ASSERT_NE(nullptr, KemH264SLyrDataSetUp(&main, &f.allocator));
    ASSERT_EQ(&dr, KemH264SLyrDataSetUpFrom(&dr, &main));
    EXPECT_TRUE(dr.setUp);
    EXPECT_FALSE(dr.ownsSharedParts);
    EXPECT_EQ(2u, dr.syntax.widthInMbs);
    EXPECT_EQ(main.frameList, dr.frameList);
    EXPECT_EQ(main.mvMaxX, dr.mvMaxX);
    // Macroblock records are separate, so decoding state in one does not touch the other, while
    // the offsets agree because both index the same pictures.
    EXPECT_NE(main.mbs, dr.mbs);
    EXPECT_EQ(main.mbs[3].reconLumaOffset, dr.mbs[3].reconLumaOffset);
    EXPECT_EQ(0, memcmp(main.availabilityTemplate, dr.availabilityTemplate, 4));
    EXPECT_TRUE(dr.hasInterLayerPictures); // it has an upper layer, main has not
    EXPECT_FALSE(main.hasInterLayerPictures);
    KemH264SLyrDataRelease(&dr);
    // Reads the shared tables after the borrower's release, which must not have freed them.
    ExpectClampTables(main);
    KemH264SLyrDataRelease(&main);
}

TEST(KemH264SLyrDataBuffers, NewSizeReplacesEveryBuffer)
{
    Fixture f;
    KemH264SLyrData upper = Layer(8, 8);
    KemH264SLyrData r = Layer(2, 2, 1);
    r.upper = &upper;
    ASSERT_NE(nullptr, KemH264SLyrDataSetUp(&r, &f.allocator));
    // Only the syntax changes, with no release in between: the second set-up has to free the 2 × 2
    // buffers itself, or the fixture counts them as live.
    r.syntax.widthInMbs = 5;
    r.syntax.heightInMbs = 3;
    r.syntax.maxNumRefFrames = 3;
    ASSERT_NE(nullptr, KemH264SLyrDataSetUp(&r, &f.allocator));
    EXPECT_EQ(15u, r.mbCount);
    EXPECT_EQ(80u, r.frameList->pictures[0]->width);
    EXPECT_EQ(6u, r.frameList->len);
    EXPECT_EQ(48u, r.interLayerPicture.height);
    // Macroblock 14 is x = 4, y = 2, the last column of the last row: left, above and above left
    // exist, above right does not.
    EXPECT_EQ(8 | 4 | 1, r.availabilityTemplate[14]);
    ExpectClampTables(r);
    KemH264SLyrDataRelease(&r);
}

TEST(KemH264SLyrDataBuffers, RefusalsLeaveNothing)
{
    struct Case
    {
        const char* what;
        uint16_t w, h;
        uint8_t maxRefFrames;
    };
    // 1000 × 401 is 401000 macroblocks, refused for the product although each side fits its 16-bit
    // field. H.264 allows at most 16 reference frames, hence 17.
    const Case cases[] = {
        {"no size", 0, 4, 1},
        {"beyond the macroblock limit", 1000, 401, 1},
        {"more reference frames than a store holds", 2, 2, 17},
    };
    for (const Case& c : cases)
    {
        // A fixture per case, and no release after the refusal: whatever set-up had allocated by
        // then must already be freed.
        Fixture f;
        KemH264SLyrData r = Layer(c.w, c.h, c.maxRefFrames);
        EXPECT_EQ(nullptr, KemH264SLyrDataSetUp(&r, &f.allocator)) << c.what;
        EXPECT_FALSE(r.setUp) << c.what;
    }
}

TEST(KemH264SLyrDataBuffers, EachFailingAllocationLeavesNothing)
{
    KemH264SLyrData upper = Layer(4, 4);
    // fromOther: the failures hit SetUpFrom of a DR-set record, after the main record is built.
    for (bool fromOther : {false, true})
    {
        bool built = false;
        // Each round lets a later allocation fail, until n lies past the last one and set-up
        // succeeds. The bound of 200 only stops the loop if success never comes, which the check
        // after it reports.
        for (uint64_t n = 1; n < 200 && !built; ++n)
        {
            Fixture f;
            KemH264SLyrData main = Layer(2, 2, 1);
            // With an upper layer the inter-layer pictures are part of the plan, so their
            // allocations get their turn to fail too.
            main.upper = &upper;
            KemH264SLyrData dr = Layer(0, 0);
            dr.upper = &upper;
            KemH264SLyrData* target = fromOther ? &dr : &main;
            if (fromOther)
            {
                ASSERT_NE(nullptr, KemH264SLyrDataSetUp(&main, &f.allocator));
            }
            // Taken after the main record is built, so its blocks are part of the baseline in the
            // second pass.
            const uint64_t liveBefore = f.parent.LiveBlocks();
            f.parent.FailAt(n);
            built = (fromOther ? KemH264SLyrDataSetUpFrom(&dr, &main) : KemH264SLyrDataSetUp(&main, &f.allocator)) !=
                    nullptr;
            EXPECT_EQ(built, (bool)target->setUp) << fromOther << " " << n;
            if (!built)
            {
                EXPECT_EQ(liveBefore, f.parent.LiveBlocks()) << fromOther << " " << n;
            }
            // Release runs on records whose set-up failed or was never called, as dr in the first
            // pass, and must cope with both. dr comes first because it shares main's buffers.
            KemH264SLyrDataRelease(&dr);
            KemH264SLyrDataRelease(&main);
        }
        EXPECT_TRUE(built) << fromOther;
    }
}
