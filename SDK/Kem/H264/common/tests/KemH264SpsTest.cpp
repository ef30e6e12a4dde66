// The sequence-parameter-set parser and the VUI, HRD and SVC VUI readers on sets written here
// bit by bit: every refusal of the Parts as a table of cases, the reads that run past the end
// of the RBSP, and the values at the edges of their fields.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "H264/common/KemH264BitReader.h"
#include "H264/common/KemH264Sps.h"
#include "H264/common/KemH264Status.h"
#include "H264/common/KemH264Vui.h"
#include "KemH264TestBits.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{
// The fields of a sequence parameter set as they are written, in bitstream order.
struct SpsSpec
{
    // The defaults make up a set the parser accepts, so a test changes just the fields it is
    // about. Each value is written as its bitstream code, and most are 64 bits wide so that a test
    // can also write codes too large for the parser's own field.
    unsigned profile = 66, constraints = 0xC0, level = 30;
    uint64_t id = 0;
    // Written only for the profiles HasChroma lists. With the default profile 66, changes here do
    // not alter a single bit.
    uint64_t chromaFormat = 1, bitDepthLuma = 0, bitDepthChroma = 0;
    unsigned bypass = 0, scalingMatrix = 0;
    uint64_t log2MaxFrameNum = 0, pocType = 0, log2MaxPocLsb = 2;
    unsigned deltaAlwaysZero = 0;
    int64_t offsetNonRef = 0, offsetTopBottom = 0;
    std::vector<int64_t> refOffsets;
    // Set apart from the list, the coded count can disagree with the number of offsets that follow
    // it.
    uint64_t pocCycleCount = ~0ull; // written as refOffsets.size() unless set
    uint64_t maxRefFrames = 1;
    unsigned gaps = 0;
    // These are the minus-one codes: 10 stands for 11 macroblocks across, and 8 for 9 map units
    // down.
    uint64_t widthMbs = 10, heightMapUnits = 8;
    unsigned frameMbsOnly = 1, direct8x8 = 1;
    bool crop = false;
    uint64_t cropL = 0, cropR = 0, cropT = 0, cropB = 0;
    std::function<void(TestBits&)> vui; // null: no VUI
    // Subset SPS extension.
    unsigned ilDeblock = 1, ess = 0, phaseX = 1, phaseY = 1, refPhaseX = 1, refPhaseY = 1;
    // Written, like the two refPhase fields, only when ess is 1. For other values of ess they stay
    // out of the bitstream whatever they hold.
    int64_t refLeft = 0, refTop = 0, refRight = 0, refBottom = 0;
    unsigned tcoeff = 0, adaptiveTcoeff = 0, sliceHeaderRestriction = 1;
    std::function<void(TestBits&)> svcVui;
    unsigned extension2 = 0;
    bool trailing = true;
    int truncateBits = 0; // drop this many bits from the end after writing (the byte is zero-filled)

    // Chooses the profiles whose sets carry chroma format, bit depths, bypass and scaling flags.
    // The choice has to match the parser's, or each later field would be read from the wrong bit
    // position. Profile 83 is in the list, so the scalable sets carry these fields even when they
    // are written as plain ones.
    bool HasChroma() const
    {
        for (unsigned p : {100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u})
            if (profile == p)
                return true;
        return false;
    }

    // Writes the fields in bitstream order, leaving out those whose controlling flag or type says
    // they are absent. No value is checked, because refused sets are produced here too. The subset
    // flag adds the SVC extension whatever the profile is, so a subset of profile 66 can be
    // written and refused.
    std::vector<uint8_t> Write(bool subset) const
    {
        TestBits t;
        t.Bits(profile, 8).Bits(constraints, 8).Bits(level, 8).Ue(id);
        if (HasChroma())
            t.Ue(chromaFormat).Ue(bitDepthLuma).Ue(bitDepthChroma).Bit(bypass).Bit(scalingMatrix);
        t.Ue(log2MaxFrameNum).Ue(pocType);
        if (pocType == 0)
            t.Ue(log2MaxPocLsb);
        else if (pocType == 1)
        {
            t.Bit(deltaAlwaysZero).Se(offsetNonRef).Se(offsetTopBottom);
            // The loop below writes what the list holds, even when a different count was
            // announced.
            t.Ue(pocCycleCount != ~0ull ? pocCycleCount : refOffsets.size());
            for (int64_t o : refOffsets)
                t.Se(o);
        }
        t.Ue(maxRefFrames).Bit(gaps).Ue(widthMbs).Ue(heightMapUnits).Bit(frameMbsOnly);
        if (!frameMbsOnly)
            t.Bit(0); // mb_adaptive_frame_field_flag
        t.Bit(direct8x8).Bit(crop);
        if (crop)
            t.Ue(cropL).Ue(cropR).Ue(cropT).Ue(cropB);
        t.Bit(vui ? 1 : 0);
        if (vui)
            vui(t);
        if (subset)
        {
            t.Bit(ilDeblock).Bits(ess, 2).Bit(phaseX).Bits(phaseY, 2);
            if (ess == 1)
                t.Bit(refPhaseX).Bits(refPhaseY, 2).Se(refLeft).Se(refTop).Se(refRight).Se(refBottom);
            t.Bit(tcoeff);
            if (tcoeff)
                t.Bit(adaptiveTcoeff);
            t.Bit(sliceHeaderRestriction).Bit(svcVui ? 1 : 0);
            if (svcVui)
                svcVui(t);
            t.Bit(extension2);
        }
        // Switched off by tests that need a cut to fall in the last part written rather than in
        // the trailing bits.
        if (trailing)
            t.Trailing();
        std::vector<uint8_t> bytes = t.Bytes();
        if (truncateBits)
        {
            // A cut as long as the set or longer leaves 0 bits, and so an empty vector, instead of
            // wrapping around below zero.
            size_t left = t.BitCount() > (size_t)truncateBits ? t.BitCount() - truncateBits : 0;
            bytes.resize((left + 7) / 8);
            // Clears the bits of the last byte that were cut. With 3 bits left over, 0xFF00 >> 3
            // is 0x1FE0, whose low byte 0xE0 keeps the top three bits. An empty result has no
            // remainder, so back() is not called on an empty vector.
            if (left % 8)
                bytes.back() &= (uint8_t)(0xFF00 >> (left % 8));
        }
        return bytes;
    }
};

// Holds the bytes in a heap block of their exact size, without padding, so that a read past the
// last byte leaves the allocation and a memory checker can see it. An empty set still gets a block
// of one byte, but the length handed to the reader is 0.
struct Rbsp
{
    explicit Rbsp(const std::vector<uint8_t>& bytes) : data(new uint8_t[bytes.size() ? bytes.size() : 1])
    {
        std::copy(bytes.begin(), bytes.end(), data.get());
        KemH264BitstreamInit(&bs, data.get(), (uint32_t)bytes.size());
    }
    std::unique_ptr<uint8_t[]> data;
    KemH264Bitstream bs;
};

// Gives a test one record that lives through all its Parse calls. Later sets are therefore read
// over what earlier ones left, which several tests depend on.
struct SpsFixture : ::testing::Test
{
    KemTestAllocator allocator;
    KemH264Sps sps;
    void SetUp() override { KemH264SpsConstruct(&sps, allocator.get()); }
    void TearDown() override
    {
        // The record has to be destructed before the counts are checked, as a list it still holds
        // would count as a live block.
        KemH264SpsDestruct(&sps);
        EXPECT_EQ(allocator.LiveBlocks(), 0u);
        EXPECT_EQ(allocator.BadFrees(), 0u);
    }
    // Writes the spec, parses it into the shared record and checks what holds for any outcome: a
    // good set is consumed to the last bit of its last byte, trailing bits included, and a refused
    // one reports 0 bits. A spec expected to succeed must therefore keep its trailing bits.
    uint32_t Parse(const SpsSpec& spec, bool subset, uint32_t* bits = nullptr)
    {
        std::vector<uint8_t> bytes = spec.Write(subset);
        Rbsp r(bytes);
        uint32_t read = 0;
        uint32_t result = KemH264ParseSps(&r.bs, &sps, subset, &read);
        if (bits)
            *bits = read;
        if (result == 0)
        {
            EXPECT_EQ(read, bytes.size() * 8);
            EXPECT_FALSE(KemH264BitReaderOverrun(&r.bs));
        }
        else
            EXPECT_EQ(read, 0u);
        return result;
    }
};

// Writes an HRD part with cpbCntMinus1 + 1 buffers. The rates and sizes rise by one per buffer and
// the last flag is set on odd ones, so a mixed-up index shows. Hrd(t, 1) writes 1000, 2000, 0 and
// then 1001, 2001, 1.
void Hrd(TestBits& t, uint64_t cpbCntMinus1, uint64_t bitRate = 1000, uint64_t cpbSize = 2000)
{
    t.Ue(cpbCntMinus1).Bits(4, 4).Bits(3, 4);
    for (uint64_t i = 0; i <= cpbCntMinus1; ++i)
        t.Ue(bitRate + i).Ue(cpbSize + i).Bit(i & 1);
    // Four lengths of equal width in a row: their values differ so that a swap of two fields is
    // noticed.
    t.Bits(23, 5).Bits(22, 5).Bits(21, 5).Bits(24, 5);
}

// A VUI with every part present: SAR of aspect_ratio_idc, video signal with colour, chroma
// location, timing, NAL HRD, pic_struct and the bitstream restriction.
void FullVui(TestBits& t, unsigned aspectIdc = 255)
{
    t.Bit(1).Bits(aspectIdc, 8);
    // Only the value 255 is followed by an explicit width and height; other values would put these
    // 32 bits in the place of the next flags.
    if (aspectIdc == 255)
        t.Bits(40, 16).Bits(33, 16);
    t.Bit(1).Bit(1);                                                    // overscan
    t.Bit(1).Bits(5, 3).Bit(1).Bit(1).Bits(1, 8).Bits(6, 8).Bits(5, 8); // video signal
    t.Bit(1).Ue(1).Ue(2);                                               // chroma location
    t.Bit(1).Bits(1001, 32).Bits(60000, 32).Bit(1);                     // timing
    t.Bit(1);
    // 0xFFFFFFFE is the largest value an unsigned code with 31 leading zeros can hold, and takes
    // 63 bits.
    Hrd(t, 0, 0xFFFFFFFEull, 12345);                       // NAL HRD
    t.Bit(0);                                              // no VCL HRD
    // This flag is in the bitstream only because an HRD part was written before it. With neither a
    // NAL nor a VCL HRD it has to be left out.
    t.Bit(1);                                              // low_delay_hrd_flag
    t.Bit(1);                                              // pic_struct_present_flag
    t.Bit(1).Bit(1).Ue(2).Ue(1).Ue(16).Ue(15).Ue(3).Ue(4); // bitstream restriction
}

// Puts the identifier and the frame number length at their highest accepted values, 31 and 12, and
// gives neighbouring fields different values so that a wrong reading order shows.
TEST_F(SpsFixture, BaselineSetIsReadCompletely)
{
    SpsSpec s;
    s.profile = 66;
    s.level = 31;
    s.id = 31;
    s.log2MaxFrameNum = 12;
    s.maxRefFrames = 4;
    s.widthMbs = 85;
    s.heightMapUnits = 47;
    s.crop = true;
    s.cropB = 4;
    s.cropR = 1;
    s.vui = [](TestBits& t) { FullVui(t); };
    ASSERT_EQ(Parse(s, false), 0u);
    EXPECT_EQ(sps.profile_idc, 66);
    EXPECT_EQ(sps.level_idc, 31);
    EXPECT_EQ(sps.seq_parameter_set_id, 31);
    EXPECT_EQ(sps.log2_max_frame_num_minus4, 12);
    EXPECT_EQ(sps.pic_order_cnt_type, 0);
    EXPECT_EQ(sps.log2_max_pic_order_cnt_lsb_minus4, 2);
    EXPECT_EQ(sps.max_num_ref_frames, 4);
    // The record keeps the coded minus-one value, so 85 here means 86 macroblocks.
    EXPECT_EQ(sps.pic_width_in_mbs_minus1, 85);
    EXPECT_EQ(sps.pic_height_in_map_units_minus1, 47);
    EXPECT_EQ(sps.direct_8x8_inference_flag, 1);
    EXPECT_EQ(sps.frame_cropping_flag, 1);
    EXPECT_EQ(sps.frame_crop_left_offset, 0);
    EXPECT_EQ(sps.frame_crop_right_offset, 1);
    EXPECT_EQ(sps.frame_crop_bottom_offset, 4);
    ASSERT_EQ(sps.vui_parameters_present_flag, 1);
    const KemH264VuiParameters& v = sps.vui;
    EXPECT_EQ(v.aspect_ratio_idc, 255);
    EXPECT_EQ(v.sar_width, 40);
    EXPECT_EQ(v.sar_height, 33);
    EXPECT_EQ(v.overscan_appropriate_flag, 1);
    EXPECT_EQ(v.video_format, 5);
    EXPECT_EQ(v.video_full_range_flag, 1);
    EXPECT_EQ(v.colour_primaries, 1);
    EXPECT_EQ(v.transfer_characteristics, 6);
    EXPECT_EQ(v.matrix_coefficients, 5);
    EXPECT_EQ(v.chroma_sample_loc_type_top_field, 1);
    EXPECT_EQ(v.chroma_sample_loc_type_bottom_field, 2);
    EXPECT_EQ(v.num_units_in_tick, 1001u);
    EXPECT_EQ(v.time_scale, 60000u);
    EXPECT_EQ(v.fixed_frame_rate_flag, 1);
    EXPECT_EQ(v.nal_hrd_parameters_present_flag, 1);
    EXPECT_EQ(v.nalHrd.bit_rate_scale, 4);
    EXPECT_EQ(v.nalHrd.cpb_size_scale, 3);
    EXPECT_EQ(v.nalHrd.bit_rate_value_minus1[0], 0xFFFFFFFEu);
    EXPECT_EQ(v.nalHrd.cpb_size_value_minus1[0], 12345u);
    EXPECT_EQ(v.nalHrd.initial_cpb_removal_delay_length_minus1, 23);
    EXPECT_EQ(v.nalHrd.time_offset_length, 24);
    EXPECT_EQ(v.vcl_hrd_parameters_present_flag, 0);
    EXPECT_EQ(v.low_delay_hrd_flag, 1);
    EXPECT_EQ(v.pic_struct_present_flag, 1);
    EXPECT_EQ(v.bitstream_restriction_flag, 1);
    EXPECT_EQ(v.max_bytes_per_pic_denom, 2);
    EXPECT_EQ(v.max_bits_per_mb_denom, 1);
    EXPECT_EQ(v.log2_max_mv_length_horizontal, 16);
    EXPECT_EQ(v.log2_max_mv_length_vertical, 15);
    EXPECT_EQ(v.max_num_reorder_frames, 3);
    EXPECT_EQ(v.max_dec_frame_buffering, 4);
}

// Picture-order type 1 with the full cycle of 255 offsets, each a long code: the set is about
// 2 kB, far beyond any fixed padding, and is read to its last bit.
TEST_F(SpsFixture, PictureOrderCycleOf255LongOffsets)
{
    SpsSpec s;
    s.pocType = 1;
    s.deltaAlwaysZero = 1;
    // A signed value k above 0 is coded as 2k - 1, others as -2k. This one becomes 4294967294, the
    // largest 32-bit code, and the 2147483647 below becomes 4294967293.
    s.offsetNonRef = -2147483647;
    s.offsetTopBottom = 2147483647;
    for (int i = 0; i < 255; ++i)
        s.refOffsets.push_back(i % 2 ? 1073741823 + i : -1073741824 - i);
    uint32_t bits = 0;
    ASSERT_EQ(Parse(s, false, &bits), 0u);
    // The offsets alone make up 255 * 63 bits, so the bound fails if part of the cycle was
    // skipped.
    EXPECT_GT(bits, 255u * 61);
    EXPECT_EQ(sps.num_ref_frames_in_pic_order_cnt_cycle, 255);
    EXPECT_EQ(sps.offset_for_non_ref_pic, -2147483647);
    EXPECT_EQ(sps.offset_for_top_to_bottom_field, 2147483647);
    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(sps.offset_for_ref_frame[i], s.refOffsets[i]) << i;
    // The entry after the last one coded must stay zero.
    EXPECT_EQ(sps.offset_for_ref_frame[255], 0);

    // The same set cut anywhere inside the cycle runs past its RBSP: General error.
    for (int cut : {9, 16, 61, 4000, 15000})
    {
        // The fields after the cycle take 22 bits, so the cuts of 9 and 16 end among those fields,
        // and the cuts from 61 on end inside the cycle itself.
        s.truncateBits = cut;
        EXPECT_EQ(Parse(s, false), (uint32_t)KEM_H264_SPS_GENERAL_ERROR) << cut;
    }
    // 256 offsets do not fit the count field.
    s.truncateBits = 0;
    // The list still has 255 offsets and only the coded count changes. Kept in eight bits, 256
    // would turn into 0, so it has to be refused before it is stored.
    s.pocCycleCount = 256;
    EXPECT_EQ(Parse(s, false), (uint32_t)KEM_H264_SPS_GENERAL_ERROR);
}

// One row of the table: change is applied to a default SpsSpec, and subset decides both whether
// the extension is written and how the parser is told to read the set. result is the exact status
// expected, 0 for an accepted set.
struct RefusalCase
{
    const char* name;
    std::function<void(SpsSpec&)> change;
    bool subset;
    uint32_t result;
};

TEST_F(SpsFixture, RefusalsAsTable)
{
    // The status tells which field was refused: 1 the identifier, 2 the chroma format, 3 and 4 the
    // luma and chroma depths, 5 the bypass, 6 the scaling matrix, 7 the frame number length, 8
    // field coding, 9 the subset's profile, 10 the spatial scalability, 11 the second extension.
    // 12 covers values too large for their field and sets that end too early.
    const RefusalCase cases[] = {
        {"id 31", [](SpsSpec& s) { s.id = 31; }, false, 0},
        {"id 32", [](SpsSpec& s) { s.id = 32; }, false, 1},
        {"id 255", [](SpsSpec& s) { s.id = 255; }, false, 1},
        {"id 256 is not read as 0", [](SpsSpec& s) { s.id = 256; }, false, 1},
        {"id of 40 bits", [](SpsSpec& s) { s.id = 0x1FFFFFFFFull; }, false, 1},
        {"baseline ignores chroma fields",
         [](SpsSpec& s)
         {
             // Profile 66 has no such fields, so the bytes are the same as those of the default
             // set.
             s.chromaFormat = 0;
             s.bitDepthLuma = 2;
         },
         false, 0},
        {"high 4:2:0 8 bits", [](SpsSpec& s) { s.profile = 100; }, false, 0},
        {"high monochrome",
         [](SpsSpec& s)
         {
             s.profile = 100;
             s.chromaFormat = 0;
         },
         false, 2},
        {"high 4:2:2",
         [](SpsSpec& s)
         {
             s.profile = 100;
             s.chromaFormat = 2;
         },
         false, 2},
        {"high luma 9 bits",
         [](SpsSpec& s)
         {
             // Depths are coded as the excess over 8 bits, so 1 means 9 bits.
             s.profile = 100;
             s.bitDepthLuma = 1;
         },
         false, 3},
        {"high chroma 10 bits",
         [](SpsSpec& s)
         {
             s.profile = 100;
             s.bitDepthChroma = 2;
         },
         false, 4},
        {"transform bypass",
         [](SpsSpec& s)
         {
             s.profile = 100;
             s.bypass = 1;
         },
         false, 5},
        {"scaling matrix",
         [](SpsSpec& s)
         {
             // Only the flag is written, with no lists after it, so the refusal has to come from
             // the flag itself.
             s.profile = 100;
             s.scalingMatrix = 1;
         },
         false, 6},
        {"high 10 names its depth",
         [](SpsSpec& s)
         {
             // The profile number does not cause the refusal; the status names the first feature
             // that is not accepted, here the luma depth.
             s.profile = 110;
             s.bitDepthLuma = 2;
         },
         false, 3},
        {"high 4:4:4 names its format",
         [](SpsSpec& s)
         {
             s.profile = 244;
             s.chromaFormat = 3;
         },
         false, 2},
        {"frame num 12", [](SpsSpec& s) { s.log2MaxFrameNum = 12; }, false, 0},
        {"frame num 13", [](SpsSpec& s) { s.log2MaxFrameNum = 13; }, false, 7},
        {"poc type 2", [](SpsSpec& s) { s.pocType = 2; }, false, 0},
        {"fields", [](SpsSpec& s) { s.frameMbsOnly = 0; }, false, 8},
        {"width 65535", [](SpsSpec& s) { s.widthMbs = 65535; }, false, 0},
        {"width 65536", [](SpsSpec& s) { s.widthMbs = 65536; }, false, 12},
        {"crop 65536",
         [](SpsSpec& s)
         {
             s.crop = true;
             s.cropB = 65536;
         },
         false, 12},
        {"max refs 256", [](SpsSpec& s) { s.maxRefFrames = 256; }, false, 12},
        {"cut in the header", [](SpsSpec& s) { s.truncateBits = 10000; }, false, 12},
        {"cut before the trailing bits", [](SpsSpec& s) { s.truncateBits = 8; }, false, 12},
        {"subset scalable baseline", [](SpsSpec& s) { s.profile = 83; }, true, 0},
        {"subset scalable high", [](SpsSpec& s) { s.profile = 86; }, true, 9},
        {"subset baseline", [](SpsSpec& s) { s.profile = 66; }, true, 9},
        {"subset scalable baseline as plain SPS", [](SpsSpec& s) { s.profile = 83; }, false, 0},
        {"ess 1 right offset",
         [](SpsSpec& s)
         {
             // Right and bottom offsets may differ from zero when ess is 1, and may be negative;
             // the cases below show that left and top may not.
             s.profile = 83;
             s.ess = 1;
             s.refRight = 16;
             s.refBottom = -8;
         },
         true, 0},
        {"ess 1 left offset",
         [](SpsSpec& s)
         {
             s.profile = 83;
             s.ess = 1;
             s.refLeft = 2;
         },
         true, 10},
        {"ess 1 top offset",
         [](SpsSpec& s)
         {
             s.profile = 83;
             s.ess = 1;
             s.refTop = -2;
         },
         true, 10},
        {"ess 1 other phase x",
         [](SpsSpec& s)
         {
             // The reference layer's phase has to equal the layer's own, which is 1 by default.
             // Zero is not wrong in itself: SubsetExtensionFields sets both to 0 and is accepted.
             s.profile = 83;
             s.ess = 1;
             s.refPhaseX = 0;
         },
         true, 10},
        {"ess 1 other phase y",
         [](SpsSpec& s)
         {
             s.profile = 83;
             s.ess = 1;
             s.refPhaseY = 2;
         },
         true, 10},
        {"ess 1 offset beyond 16 bits",
         [](SpsSpec& s)
         {
             // The offsets are kept in signed 16 bits, so 40000 is over the limit of 32767. This
             // gives the general status 12, not the 10 of an unsupported geometry.
             s.profile = 83;
             s.ess = 1;
             s.refRight = 40000;
         },
         true, 12},
        {"ess 2",
         [](SpsSpec& s)
         {
             s.profile = 83;
             s.ess = 2;
         },
         true, 10},
        {"ess 3",
         [](SpsSpec& s)
         {
             s.profile = 83;
             s.ess = 3;
         },
         true, 10},
        {"tcoeff prediction",
         [](SpsSpec& s)
         {
             s.profile = 83;
             s.tcoeff = 1;
             s.adaptiveTcoeff = 1;
         },
         true, 0},
        {"additional extension 2",
         [](SpsSpec& s)
         {
             s.profile = 83;
             s.extension2 = 1;
         },
         true, 11},
        {"subset cut in its extension",
         [](SpsSpec& s)
         {
             s.profile = 83;
             s.truncateBits = 16;
         },
         true, 12},
        {"VUI with 32 CPBs",
         [](SpsSpec& s)
         {
             s.vui = [](TestBits& t)
             {
                 // Five zero flags: no aspect ratio, overscan, video signal, chroma location or
                 // timing. The next bit announces the NAL HRD.
                 t.Bits(0, 5);
                 t.Bit(1);
                 Hrd(t, 31);
                 // No VCL HRD, then the low-delay flag that the NAL HRD makes necessary, then
                 // neither pic_struct nor a bitstream restriction.
                 t.Bit(0).Bit(1).Bit(0).Bit(0);
             };
         },
         false, 0},
        {"VUI with 33 CPBs",
         [](SpsSpec& s)
         {
             s.vui = [](TestBits& t)
             {
                 t.Bits(0, 5);
                 t.Bit(1);
                 // The code 32 means 33 buffers, one more than the 32 accepted above.
                 Hrd(t, 32);
                 t.Bit(0).Bit(1).Bit(0).Bit(0);
             };
         },
         false, 12},
        {"VUI running past the end",
         [](SpsSpec& s)
         {
             s.vui = [](TestBits& t) { FullVui(t); };
             s.trailing = false;
             // The bitstream restriction at the end of the VUI takes 36 bits, so without trailing
             // bits this cut ends inside it.
             s.truncateBits = 30;
         },
         false, 12},
        {"VUI HRD running past the end",
         [](SpsSpec& s)
         {
             s.vui = [](TestBits& t)
             {
                 t.Bits(0, 5).Bit(1);
                 // Announces 32 buffers but stops after the two scales, so the loop over the
                 // buffers runs out of data.
                 t.Ue(31).Bits(0, 8);
             };
             s.trailing = false;
         },
         false, 12},
    };
    for (const RefusalCase& c : cases)
    {
        // Each case starts from fresh defaults, but the record is shared: accepted and refused
        // sets follow one another in it.
        SpsSpec s;
        c.change(s);
        uint32_t result = Parse(s, c.subset);
        EXPECT_EQ(result, c.result) << c.name << ": " << KemH264SpsStatusToString(result);
    }
}

TEST_F(SpsFixture, RefusedIdentifierLeavesTheRecordUntouched)
{
    SpsSpec good;
    good.id = 7;
    ASSERT_EQ(Parse(good, false), 0u);
    KemH264Sps before;
    // A byte image for memcmp, not a second owner. It must not be destructed, since any pointer in
    // it belongs to the fixture's record.
    memcpy(&before, &sps, sizeof(sps));
    SpsSpec bad;
    bad.id = 40;
    // Differs from the stored width of 10, so a field written before the refusal would show in the
    // comparison.
    bad.widthMbs = 3;
    EXPECT_EQ(Parse(bad, false), 1u);
    EXPECT_EQ(memcmp(&before, &sps, sizeof(sps)), 0);
    // A refusal after the identifier leaves the record as it was too: nothing read up to it
    // (here a size) lands in a table entry that still holds an earlier good set.
    for (uint64_t maxFrameNumMinus4 : {13u, 126u})
    {
        SpsSpec late;
        late.id = 7;
        late.widthMbs = 44;
        // 13 is the first value above the accepted 12 and 126 lies far beyond it; both have to
        // give the same status.
        late.log2MaxFrameNum = maxFrameNumMinus4;
        EXPECT_EQ(Parse(late, false), 7u);
        EXPECT_EQ(memcmp(&before, &sps, sizeof(sps)), 0);
    }
    SpsSpec late;
    late.id = 3;
    late.widthMbs = 44;
    // This flag comes after the width in the bitstream, so the width of 44 has already been read
    // when the set is refused.
    late.frameMbsOnly = 0;
    EXPECT_EQ(Parse(late, false), 8u);
    EXPECT_EQ(memcmp(&before, &sps, sizeof(sps)), 0);
}

TEST_F(SpsFixture, SubsetExtensionFields)
{
    SpsSpec s;
    s.profile = 83;
    s.ilDeblock = 1;
    s.phaseX = 0;
    s.phaseY = 2;
    s.refPhaseX = 0;
    s.refPhaseY = 2;
    s.ess = 1;
    // The two ends of the signed 16-bit range, both accepted.
    s.refRight = -32768;
    s.refBottom = 32767;
    s.tcoeff = 1;
    s.adaptiveTcoeff = 1;
    s.sliceHeaderRestriction = 0;
    ASSERT_EQ(Parse(s, true), 0u);
    EXPECT_EQ(sps.inter_layer_deblocking_filter_control_present_flag, 1);
    EXPECT_EQ(sps.extended_spatial_scalability_idc, 1);
    EXPECT_EQ(sps.chroma_phase_x_plus1_flag, 0);
    EXPECT_EQ(sps.chroma_phase_y_plus1, 2);
    EXPECT_EQ(sps.seq_ref_layer_chroma_phase_x_plus1_flag, 0);
    EXPECT_EQ(sps.seq_ref_layer_chroma_phase_y_plus1, 2);
    EXPECT_EQ(sps.seq_scaled_ref_layer_right_offset, -32768);
    EXPECT_EQ(sps.seq_scaled_ref_layer_bottom_offset, 32767);
    EXPECT_EQ(sps.seq_tcoeff_level_prediction_flag, 1);
    EXPECT_EQ(sps.adaptive_tcoeff_level_prediction_flag, 1);
    EXPECT_EQ(sps.slice_header_restriction_flag, 0);

    // The reference phases and offsets are now absent from the bitstream. The record must show the
    // layer's own phases, 0 and 2, and a zero offset instead of the earlier -32768.
    s.ess = 0;
    ASSERT_EQ(Parse(s, true), 0u);
    EXPECT_EQ(sps.seq_ref_layer_chroma_phase_x_plus1_flag, 0);
    EXPECT_EQ(sps.seq_ref_layer_chroma_phase_y_plus1, 2);
    EXPECT_EQ(sps.seq_scaled_ref_layer_right_offset, 0);
}

// Writes count entries whose values are derived from their index: entry 9 gets the identifiers 1,
// 1 and 9 and a tick of 1009. Entry 3 alone carries a NAL HRD, with two buffers, and therefore
// also the low-delay flag. count must be at least 1, as count - 1 would wrap around at zero.
void SvcVuiEntries(TestBits& t, unsigned count)
{
    t.Ue(count - 1);
    for (unsigned i = 0; i < count; ++i)
    {
        t.Bits(i % 8, 3).Bits((i / 8) % 8, 3).Bits(i % 16, 4);
        t.Bit(1).Bits(1000 + i, 32).Bits(30000, 32).Bit(i & 1);
        t.Bit(i == 3);
        if (i == 3)
            Hrd(t, 1);
        t.Bit(0);
        if (i == 3)
            t.Bit(1);
        t.Bit(0);
    }
}

TEST_F(SpsFixture, SvcVuiExtensionGrowsItsListAndRefusesTwentyFiveEntries)
{
    SpsSpec s;
    s.profile = 83;
    s.svcVui = [](TestBits& t) { SvcVuiEntries(t, 24); };
    ASSERT_EQ(Parse(s, true), 0u);
    ASSERT_EQ(sps.svc_vui_parameters_present_flag, 1);
    EXPECT_EQ(sps.svcVui.vui_ext_num_entries_minus1, 23);
    // Stops the test before the loop below indexes a list that is too short.
    ASSERT_GE(sps.svcVui.capacity, 24);
    for (unsigned i = 0; i < 24; ++i)
    {
        const KemH264SvcVuiEntry& e = sps.svcVui.entries[i];
        EXPECT_EQ(e.dependency_id, i % 8);
        EXPECT_EQ(e.temporal_id, (i / 8) % 8);
        EXPECT_EQ(e.quality_id, i % 16);
        EXPECT_EQ(e.num_units_in_tick, 1000 + i);
        EXPECT_EQ(e.fixed_frame_rate_flag, i & 1);
        EXPECT_EQ(e.nal_hrd_parameters_present_flag, i == 3);
        EXPECT_EQ(e.low_delay_hrd_flag, i == 3);
    }
    EXPECT_EQ(sps.svcVui.entries[3].nalHrd.cpb_cnt_minus1, 1);
    // The second buffer of the HRD: the default 2000 plus its index 1.
    EXPECT_EQ(sps.svcVui.entries[3].nalHrd.cpb_size_value_minus1[1], 2001u);

    // A smaller set read into the same record clears what the larger one left.
    s.svcVui = [](TestBits& t) { SvcVuiEntries(t, 2); };
    ASSERT_EQ(Parse(s, true), 0u);
    EXPECT_EQ(sps.svcVui.vui_ext_num_entries_minus1, 1);
    // Entry 3 is no longer part of the set, but its place in the list is still there and must not
    // show the old tick of 1003.
    EXPECT_EQ(sps.svcVui.entries[3].num_units_in_tick, 0u);

    s.svcVui = [](TestBits& t) { SvcVuiEntries(t, 25); };
    EXPECT_EQ(Parse(s, true), 12u);

    // Cut inside the entries: the read fails and the record keeps the earlier two entries.
    s.svcVui = [](TestBits& t) { SvcVuiEntries(t, 10); };
    s.trailing = false;
    // An entry without HRD takes 79 bits. The 375 bits cut after the extension bit remove the last
    // four of the ten entries and 59 bits of the one before them, so the reading fails with
    // several entries already read.
    s.truncateBits = 1 + 5 * 75; // extension2 and the last entries
    EXPECT_EQ(Parse(s, true), 12u);
    EXPECT_EQ(sps.svcVui.vui_ext_num_entries_minus1, 1);
    // Zero here shows that nothing of the failed set was left behind, and the tick of 1001 below
    // that the earlier set survived.
    EXPECT_EQ(sps.svcVui.entries[9].num_units_in_tick, 0u);
    EXPECT_EQ(sps.svcVui.entries[1].num_units_in_tick, 1001u);
}

// Without an allocator there is no way to obtain a list, so even a single entry has to fail with
// the general status. Destructing the record afterwards must work although it never got a list.
TEST_F(SpsFixture, SvcVuiWithoutAllocatorFailsInsteadOfWriting)
{
    KemH264Sps bare;
    KemH264SpsConstruct(&bare, nullptr);
    SpsSpec s;
    s.profile = 83;
    s.svcVui = [](TestBits& t) { SvcVuiEntries(t, 1); };
    std::vector<uint8_t> bytes = s.Write(true);
    Rbsp r(bytes);
    uint32_t bits;
    EXPECT_EQ(KemH264ParseSps(&r.bs, &bare, true, &bits), 12u);
    KemH264SpsDestruct(&bare);

    // An allocation failure fails the read the same way.
    allocator.FailAt(1);
    // The fixture's record has not held an SVC VUI yet, so this parse depends on the allocation
    // that fails. The last parse then shows that the same record remains usable.
    EXPECT_EQ(Parse(s, true), 12u);
    allocator.FailAt(0);
    EXPECT_EQ(Parse(s, true), 0u);
}

TEST(KemH264VuiTest, HrdEdges)
{
    for (uint64_t cpb : {0u, 31u, 32u})
    {
        TestBits t;
        // The start is lowered by cpb so that the last buffer lands on the largest value: for 31
        // it is 0xFFFFFFDF, and adding 31 gives 0xFFFFFFFE. The sizes begin at 0, the shortest
        // code.
        Hrd(t, cpb, 0xFFFFFFFEull - cpb, 0);
        Rbsp r(t.Bytes());
        KemH264HrdParameters hrd;
        KemH264HrdParametersConstruct(&hrd);
        // Returns the number of bits consumed, with 0 meaning failure, so the result must match
        // the HRD's own length and not the padded bytes.
        uint32_t bits = KemH264HrdParametersRead(&hrd, &r.bs);
        if (cpb < 32)
        {
            EXPECT_EQ(bits, t.BitCount());
            EXPECT_EQ(hrd.cpb_cnt_minus1, cpb);
            EXPECT_EQ(hrd.bit_rate_value_minus1[cpb], 0xFFFFFFFEu);
            EXPECT_EQ(hrd.cbr_flag[cpb], cpb & 1);
            EXPECT_EQ(hrd.dpb_output_delay_length_minus1, 21);
        }
        else
            EXPECT_EQ(bits, 0u);
    }
}

TEST(KemH264VuiTest, AspectRatioIdcReadsTheSarOnlyForExtendedSar)
{
    for (unsigned idc : {254u, 255u})
    {
        TestBits t;
        t.Bit(1).Bits(idc, 8);
        if (idc == 255)
            t.Bits(0xFFFF, 16).Bits(1, 16);
        // One zero bit for each of overscan, video signal, chroma location, timing, NAL HRD, VCL
        // HRD, pic_struct and bitstream restriction.
        t.Bits(0, 8); // no other part present
        Rbsp r(t.Bytes());
        KemH264VuiParameters vui;
        KemH264VuiParametersConstruct(&vui);
        // The VUI is 17 bits long for 254 and 49 for 255, so reading a width and height in the
        // wrong case changes the count.
        EXPECT_EQ(KemH264VuiParametersRead(&vui, &r.bs), t.BitCount()) << idc;
        EXPECT_EQ(vui.aspect_ratio_idc, idc);
        EXPECT_EQ(vui.sar_width, idc == 255 ? 0xFFFF : 0);
        EXPECT_EQ(vui.sar_height, idc == 255 ? 1 : 0);
    }
}

TEST(KemH264VuiTest, SvcVuiListOperations)
{
    KemTestAllocator allocator;
    KemH264SvcVuiExtension a, b;
    // 1023 entries is the largest capacity accepted. The refused call leaves nothing to destruct,
    // and the same variable is constructed again.
    EXPECT_EQ(KemH264SvcVuiExtensionConstruct(&a, 1024, allocator.get()), nullptr);
    ASSERT_TRUE(KemH264SvcVuiExtensionConstruct(&a, 1023, allocator.get()));
    KemH264SvcVuiExtensionDestruct(&a);
    ASSERT_TRUE(KemH264SvcVuiExtensionConstruct(&a, 4, allocator.get()));
    // The count is stored minus one, so 3 puts the four entries of the list in use.
    a.vui_ext_num_entries_minus1 = 3;
    a.entries[3].time_scale = 77;
    ASSERT_TRUE(KemH264SvcVuiExtensionConstructCopy(&b, &a));
    EXPECT_EQ(b.capacity, 4);
    EXPECT_EQ(b.entries[3].time_scale, 77u);
    KemH264SvcVuiExtension small;
    ASSERT_TRUE(KemH264SvcVuiExtensionConstruct(&small, 3, allocator.get()));
    // Assigning does not enlarge the target: four entries do not fit a capacity of 3, while the
    // three in use further down do.
    EXPECT_FALSE(KemH264SvcVuiExtensionAssign(&small, &a));
    a.vui_ext_num_entries_minus1 = 2;
    a.entries[2].time_scale = 5;
    EXPECT_TRUE(KemH264SvcVuiExtensionAssign(&small, &a));
    EXPECT_EQ(small.entries[2].time_scale, 5u);
    EXPECT_EQ(small.vui_ext_num_entries_minus1, 2);
    // Set only after the other lists exist, so that the failure hits the copy. The failed copy
    // owns nothing and is not destructed.
    allocator.FailAt(1);
    KemH264SvcVuiExtension failed;
    EXPECT_EQ(KemH264SvcVuiExtensionConstructCopy(&failed, &a), nullptr);
    allocator.FailAt(0);
    KemH264SvcVuiExtensionDestruct(&small);
    KemH264SvcVuiExtensionDestruct(&b);
    KemH264SvcVuiExtensionDestruct(&a);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(allocator.BadFrees(), 0u);
    EXPECT_EQ(KemH264SvcVuiEntryConstruct(nullptr), nullptr);
}
} // namespace
