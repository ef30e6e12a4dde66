// Slice-preparation decisions: IDR slice types, SPS changes, dyadic inter-layer ratios, the
// first macroblock and the start of a new picture.
#include <gtest/gtest.h>

#include "H264/decoder/KemH264DecSyntax.h"
#include "H264/common/KemH264Dpb.h"
#include "H264/decoder/KemH264SliceChecks.h"
#include "H264/common/KemH264Status.h"

namespace
{

// Checks the slice-preparation decisions as plain functions of their arguments, without a decoder
// or an allocator. Most tests walk a table of named cases, so a failure prints the case it belongs
// to; status 0 means accepted. The last test converts a layer's parsed reference syntax into the
// form the picture store takes, first with valid operands and then with one operand spoilt at a
// time.
TEST(KemH264SliceChecks, IdrTypesSpsChangesAndFirstMacroblock)
{
    struct Case
    {
        const char* name;
        // The result of the call itself: the calls sit in the table's initializers, so all have
        // run before the loop compares them.
        uint32_t status;
        uint32_t expected;
    };
    // The limits are tested on both sides: 800 × 500 = 400000 macroblocks pass and 400001 do not.
    // 65536 × 65536 is 2^32, which wraps to 0 in 32 bits and would pass as a tiny picture, so the
    // product needs a wider type. A first macroblock is an index, so with 3600 macroblocks 3599 is
    // the last valid one.
    const Case cases[] = {
        {"IDR with an I slice", KemH264SliceCheckIdrType(true, 2), 0},
        {"IDR with an EI slice", KemH264SliceCheckIdrType(true, 12), 0},
        {"IDR with a P slice", KemH264SliceCheckIdrType(true, 0), KEM_H264_STATUS_UNSUPPORTED_SLICE_TYPE},
        {"IDR with an EP slice", KemH264SliceCheckIdrType(true, 10), KEM_H264_STATUS_UNSUPPORTED_SLICE_TYPE},
        {"P slice outside IDR", KemH264SliceCheckIdrType(false, 0), 0},
        {"changed SPS on a P slice", KemH264SliceCheckSpsChange(false, 80, 45), KEM_H264_STATUS_SPS_CHANGE_NOT_IDR},
        {"changed SPS on IDR", KemH264SliceCheckSpsChange(true, 80, 45), 0},
        {"400000 macroblocks", KemH264SliceCheckSpsChange(true, 800, 500), 0},
        {"one macroblock more", KemH264SliceCheckSpsChange(true, 400001, 1), KEM_H264_STATUS_UNSUPPORTED_RESOLUTION},
        {"sizes whose product overflows 32 bits", KemH264SliceCheckSpsChange(true, 65536, 65536),
         KEM_H264_STATUS_UNSUPPORTED_RESOLUTION},
        {"last macroblock", KemH264SliceCheckFirstMb(3599, 3600), 0},
        {"first_mb_in_slice equal to the count", KemH264SliceCheckFirstMb(3600, 3600),
         KEM_H264_STATUS_INVALID_SLICE_HEADER},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.status, c.expected) << c.name;
}

TEST(KemH264SliceChecks, OnlyDyadicEnhancementLayers)
{
    struct Case
    {
        const char* name;
        uint32_t width, height, baseWidth, baseHeight;
        // Signed, since the base may reach beyond the enhancement picture. One unit is two luma
        // samples.
        int16_t left, right, top, bottom;
        // The expected status here; the call is made in the loop.
        uint32_t status;
    };
    // The ratio is taken after the offsets: 672 - 2 * (8 + 8) = 640 = 2 * 320, and with negative
    // ones 608 + 32 = 640. A left offset of 2 alone leaves 636, which is not twice 320. Both
    // directions must be 2:1. A base of 0 × 0 would satisfy 0 = 2 * 0, so it needs a refusal of
    // its own.
    const Case cases[] = {
        {"2:1", 640, 368, 320, 184, 0, 0, 0, 0, 0},
        {"2:1 inside offsets", 672, 384, 320, 184, 8, 8, 4, 4, 0},
        {"same size", 320, 176, 320, 176, 0, 0, 0, 0, KEM_H264_STATUS_UNSUPPORTED_SPATIAL_SCALABILITY},
        {"3:2", 480, 272, 320, 176, 0, 0, 0, 0, KEM_H264_STATUS_UNSUPPORTED_SPATIAL_SCALABILITY},
        {"2:1 in width only", 640, 176, 320, 176, 0, 0, 0, 0, KEM_H264_STATUS_UNSUPPORTED_SPATIAL_SCALABILITY},
        {"offsets that break the ratio", 640, 352, 320, 176, 2, 0, 0, 0,
         KEM_H264_STATUS_UNSUPPORTED_SPATIAL_SCALABILITY},
        {"negative offsets", 608, 336, 320, 176, -8, -8, -4, -4, 0},
        {"base without a size", 0, 0, 0, 0, 0, 0, 0, 0, KEM_H264_STATUS_UNSUPPORTED_SPATIAL_SCALABILITY},
    };
    for (const Case& c : cases)
    {
        KemH264DecSliceHeader h{};
        h.scaled_ref_layer_left_offset = c.left;
        h.scaled_ref_layer_right_offset = c.right;
        h.scaled_ref_layer_top_offset = c.top;
        h.scaled_ref_layer_bottom_offset = c.bottom;
        EXPECT_EQ(KemH264SliceCheckDyadic(&h, c.width, c.height, c.baseWidth, c.baseHeight), c.status) << c.name;
    }
}

// Either condition is enough: the flag with equal numbers, or a change from 4 to 5 without the
// flag. Only equal numbers without the flag continue the picture.
TEST(KemH264SliceChecks, NewPicture)
{
    EXPECT_TRUE(KemH264SliceStartsNewPicture(true, 4, 4));
    EXPECT_TRUE(KemH264SliceStartsNewPicture(false, 4, 5)); // even when the previous one is incomplete
    EXPECT_FALSE(KemH264SliceStartsNewPicture(false, 4, 4));
}

TEST(KemH264SliceChecks, ReferenceSyntaxForTheStore)
{
    KemH264LayerSyntax layer{};
    layer.log2MaxFrameNumMinus4 = 0; // MaxFrameNum 16
    KemH264DecSliceHeader header{};
    header.num_ref_idx_l0_active_minus1 = 2;
    layer.ref_pic_list_modification_flag_l0 = 1;
    layer.modificationCount = 2;
    // The pair is the operation and its operand. Which output array receives the operand depends
    // on the operation: 0 fills absDiffPicNumMinus1, 2 fills longTermPicNum. 15 is the largest
    // difference allowed with MaxFrameNum 16.
    layer.modifications[0] = {0, 15};
    layer.modifications[1] = {2, 3};
    layer.adaptive_ref_pic_marking_mode_flag = 1;
    layer.markingCount = 2;
    layer.marking[0] = {1, 4, 0, 0, 0};
    layer.marking[1] = {6, 0, 0, 2, 0};
    layer.adaptive_ref_base_pic_marking_mode_flag = 1;
    layer.baseMarkingCount = 1;
    layer.baseMarking[0] = {2, 0, 7, 0, 0};

    KemH264RefPicSyntax s;
    ASSERT_EQ(KemH264SliceRefPicSyntax(&layer, &header, &s), 0u);
    EXPECT_EQ(s.numRefIdxActiveMinus1, 2);
    EXPECT_EQ(s.modificationFlag, 1);
    EXPECT_EQ(s.modificationIdc[0], 0);
    EXPECT_EQ(s.absDiffPicNumMinus1[0], 15);
    EXPECT_EQ(s.modificationIdc[1], 2);
    EXPECT_EQ(s.longTermPicNum[1], 3);
    // The layer carries explicit counts, while the store's lists end with a terminator that the
    // conversion appends: 3 after the modifications, 0 after the marking operations of both lists.
    EXPECT_EQ(s.modificationIdc[2], 3); // ends the list
    EXPECT_EQ(s.mmco[0], 1);
    EXPECT_EQ(s.differenceOfPicNumsMinus1[0], 4);
    EXPECT_EQ(s.mmco[1], 6);
    EXPECT_EQ(s.longTermFrameIdx[1], 2);
    EXPECT_EQ(s.mmco[2], 0);
    EXPECT_EQ(s.baseMmco[0], 2);
    EXPECT_EQ(s.longTermBasePicNum[0], 7);
    EXPECT_EQ(s.baseMmco[1], 0);

    // Operands the store's fields would truncate into other, valid-looking values.
    struct Bad
    {
        const char* name;
        void (*spoil)(KemH264LayerSyntax*);
    };
    // Each case changes one operand. 65536 + 3 cut to 16 bits would be 3, and 256 cut to 8 bits
    // would be 0, both acceptable values, so the range check has to come before the narrowing. The
    // value 17 sits in an operation 6, which does not use that operand, and is refused all the
    // same.
    const Bad bad[] = {
        {"abs_diff_pic_num_minus1 of MaxFrameNum", [](KemH264LayerSyntax* l) { l->modifications[0].value = 16; }},
        {"abs_diff_pic_num_minus1 past 16 bits", [](KemH264LayerSyntax* l) { l->modifications[0].value = 65536 + 3; }},
        {"long_term_pic_num of 16", [](KemH264LayerSyntax* l) { l->modifications[1].value = 16; }},
        {"difference_of_pic_nums_minus1",
         [](KemH264LayerSyntax* l) { l->marking[0].difference_of_pic_nums_minus1 = 16; }},
        {"long_term_frame_idx", [](KemH264LayerSyntax* l) { l->marking[1].long_term_frame_idx = 256; }},
        {"max_long_term_frame_idx_plus1",
         [](KemH264LayerSyntax* l) { l->marking[1].max_long_term_frame_idx_plus1 = 17; }},
        {"long_term_base_pic_num", [](KemH264LayerSyntax* l) { l->baseMarking[0].long_term_pic_num = 16; }},
    };
    for (const Bad& b : bad)
    {
        // A fresh copy of the layer accepted above, so the refusal can only come from the one
        // spoilt operand.
        KemH264LayerSyntax spoilt = layer;
        b.spoil(&spoilt);
        EXPECT_EQ(KemH264SliceRefPicSyntax(&spoilt, &header, &s), uint32_t(KEM_H264_STATUS_INVALID_SLICE_HEADER))
            << b.name;
    }
}

} // namespace
