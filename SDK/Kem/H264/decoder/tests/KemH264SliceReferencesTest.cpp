// Reference work of slice preparation over a decoded-picture store: P lists into the context,
// errors of the store, the delayed DR picture heading the list, gap filling before I pictures.
#include <gtest/gtest.h>

#include <vector>

#include "H264/decoder/KemH264DecSyntax.h"
#include "H264/common/KemH264Dpb.h"
#include "H264/common/KemH264SliceContext.h"
#include "H264/decoder/KemH264SliceReferences.h"
#include "H264/common/KemH264Status.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{

struct Store
{
    KemTestAllocator parent;
    KemAlignedAllocator aligned{};
    KemH264Dpb store{};
    KemH264LayerSyntax layer{};
    KemH264DecSliceHeader header{};
    KemH264SliceContext context{};

    explicit Store(uint32_t maxRefFrames)
    {
        EXPECT_TRUE(KemAlignedAllocatorConstruct(&aligned, 16, parent.get()));
        store.mode = 0;
        store.maxFrameNum = 16;
        EXPECT_NE(KemH264DpbConstruct(&store, maxRefFrames, 32, 32, false, &aligned), nullptr);
        layer.log2MaxFrameNumMinus4 = 0;
    }
    ~Store()
    {
        KemH264DpbDestruct(&store);
        KemAlignedAllocatorDestruct(&aligned);
        EXPECT_EQ(parent.LiveBlocks(), 0u);
    }

    // One picture of one slice: a P slice unless `intra`; marked as a reference afterwards.
    uint32_t Picture(uint32_t frameNum, bool intra, bool idr, uint32_t activeMinus1 = 0, bool drMode = false,
                     bool delayed = false, bool hold = false)
    {
        if (idr)
            KemH264DpbFlush(&store, nullptr);
        KemH264Picture* p = KemH264DpbGetDecodePicture(&store, frameNum, true, false, 1);
        if (!p)
            return KEM_H264_STATUS_NO_FREE_PICTURE;
        layer.nal.idr_flag = idr;
        header.slice_type = intra ? 2 : 0;
        header.frame_num = uint16_t(frameNum);
        header.num_ref_idx_l0_active_minus1 = uint8_t(activeMinus1);
        const uint32_t status =
            KemH264SliceSetUpReferences(&store, &layer, &header, p, drMode, delayed, false, &context);
        if (status != 0)
            return status;
        KemH264RefPicSyntax none{};
        return KemH264DpbMarkReferences(&store, &none, p, true, hold, false);
    }

    std::vector<uint32_t> ContextList() const
    {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < context.refListSize[0]; ++i)
            v.push_back(context.refList[0][i] ? context.refList[0][i]->frameNum : 99);
        return v;
    }
};

TEST(KemH264SliceReferences, PredictedListsGoIntoTheContext)
{
    Store s(3);
    ASSERT_EQ(s.Picture(0, true, true), 0u);
    EXPECT_EQ(s.context.refListSize[0], 0u);
    ASSERT_EQ(s.Picture(1, false, false), 0u);
    EXPECT_EQ(s.ContextList(), std::vector<uint32_t>({0}));
    ASSERT_EQ(s.Picture(2, false, false, 1), 0u);
    EXPECT_EQ(s.ContextList(), std::vector<uint32_t>({1, 0}));
    ASSERT_EQ(s.Picture(3, false, false, 2), 0u);
    EXPECT_EQ(s.ContextList(), std::vector<uint32_t>({2, 1, 0}));
    EXPECT_EQ(s.context.refList[0][3], nullptr);
    // Three references held, one active: the list has one entry. Four active: the fourth
    // names no picture.
    ASSERT_EQ(s.Picture(4, false, false, 0), 0u);
    EXPECT_EQ(s.ContextList(), std::vector<uint32_t>({3}));
    ASSERT_EQ(s.Picture(5, false, false, 3), 0u);
    EXPECT_EQ(s.ContextList(), std::vector<uint32_t>({4, 3, 2, 99}));

    // An I picture after a gap of one frame infers the missing frame; its own list is empty.
    ASSERT_EQ(s.Picture(7, true, false), 0u);
    EXPECT_EQ(s.context.refListSize[0], 0u);
    bool inferred = false;
    for (uint32_t i = 0; i < s.store.numShortTerm; ++i)
        inferred |= s.store.shortTerm[i]->frameNum == 6 && s.store.shortTerm[i]->nonExisting;
    EXPECT_TRUE(inferred);
}

TEST(KemH264SliceReferences, ErrorsLeaveTheContextList)
{
    Store s(2);
    ASSERT_EQ(s.Picture(0, true, true), 0u);
    ASSERT_EQ(s.Picture(1, false, false), 0u);
    // A modification to a picture the store does not hold.
    s.layer.ref_pic_list_modification_flag_l0 = 1;
    s.layer.modificationCount = 1;
    s.layer.modifications[0] = {0, 5};
    EXPECT_EQ(s.Picture(2, false, false), uint32_t(KEM_H264_STATUS_MISSING_REFERENCE));
    EXPECT_EQ(s.ContextList(), std::vector<uint32_t>({0}));
    // An operand out of range for MaxFrameNum is refused before the store sees it.
    s.layer.modifications[0] = {0, 70000};
    EXPECT_EQ(s.Picture(3, false, false), uint32_t(KEM_H264_STATUS_INVALID_SLICE_HEADER));
}

TEST(KemH264SliceReferences, DelayedDecodingNeedsThePictureKeptAside)
{
    {
        // Nothing kept aside: corrupt, not a list headed by no picture.
        Store s(3);
        ASSERT_EQ(s.Picture(0, true, true), 0u);
        ASSERT_EQ(s.Picture(1, false, false), 0u);
        EXPECT_EQ(s.Picture(2, false, false, 1, true, true), uint32_t(KEM_H264_STATUS_GENERAL_ERROR));
    }
    {
        // Picture 1's first reference (picture 0) is kept aside; it heads the list of a
        // later delayed picture in place of picture 2.
        Store s(3);
        ASSERT_EQ(s.Picture(0, true, true), 0u);
        ASSERT_EQ(s.Picture(1, false, false, 0, false, false, true), 0u);
        ASSERT_EQ(s.Picture(2, false, false), 0u);
        ASSERT_EQ(s.Picture(3, false, false, 1, true, true), 0u);
        ASSERT_EQ(s.context.refListSize[0], 2u);
        EXPECT_EQ(s.context.refList[0][0], s.store.heldPicture);
        EXPECT_EQ(s.context.refList[0][0]->frameNum, 0u);
    }
}

} // namespace
