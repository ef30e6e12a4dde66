// Parameter-set and slice-header readers on headers written bit by bit: the refusals (slice
// type, profile, QP, no data after the header, unsupported PPS features), the limits that keep
// the reference, weight and marking lists inside their 16 entries, and the inheritance of a
// quality layer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "H264/common/KemH264BitReader.h"
#include "H264/decoder/KemH264DecSyntax.h"
#include "H264/common/KemH264Status.h"
#include "H264/common/tests/KemH264TestBits.h"

namespace
{
struct Tables
{
    KemH264Sps sps[KemH264SpsTableSize];
    KemH264Sps subset[KemH264SpsTableSize];
    KemH264DecPps pps[KemH264PpsTableSize];
    KemH264LayerSyntax layer;
    KemH264DecSliceHeader header;

    Tables()
    {
        memset(sps, 0, sizeof sps);
        memset(subset, 0, sizeof subset);
        memset(pps, 0, sizeof pps);
        memset(&layer, 0, sizeof layer);
        memset(&header, 0, sizeof header);
        KemH264Sps& s = sps[0];
        s.profile_idc = 100;
        s.level_idc = 30;
        s.pic_width_in_mbs_minus1 = 10; // 11 × 9 macroblocks
        s.pic_height_in_map_units_minus1 = 8;
        s.pic_order_cnt_type = 2;
        s.max_num_ref_frames = 4;
        subset[0] = s;
        subset[0].profile_idc = 83;
        KemH264DecPps& p = pps[0];
        p.num_ref_idx_l0_default_active_minus1 = 2;
        p.deblocking_filter_control_present_flag = 1;
        p.reserved = 1;
    }
    std::vector<uint8_t> data;
    KemH264Bitstream bs;
    KemH264Bitstream* Reader(const TestBits& bits)
    {
        data = bits.Bytes();
        KemH264BitstreamInit(&bs, data.data(), (uint32_t)data.size());
        return &bs;
    }
    uint32_t Avc(const TestBits& bits, uint8_t nalType = 1, uint8_t refIdc = 2)
    {
        layer.nal.nal_unit_type = nalType;
        layer.nal.nal_ref_idc = refIdc;
        uint32_t n = 0;
        return KemGetSliceHeaderAvc(Reader(bits), sps, pps, &layer, nullptr, &header, &n);
    }
    uint32_t Svc(const TestBits& bits, uint8_t quality = 0, uint8_t refIdc = 2)
    {
        layer.nal.nal_unit_type = 20;
        layer.nal.nal_ref_idc = refIdc;
        layer.nal.quality_id = quality;
        layer.nal.dependency_id = 1;
        uint32_t n = 0;
        return KemGetSliceHeaderSvc(Reader(bits), subset, pps, &layer, nullptr, &header, &n);
    }
};

// first_mb_in_slice 0, the given slice_type, PPS 0, frame_num (4 bits).
TestBits Start(uint32_t sliceType)
{
    TestBits b;
    b.Ue(0).Ue(sliceType).Ue(0).Bits(1, 4);
    return b;
}

// A P slice header up to the marking, with the override to `refs` references.
TestBits PStart(uint32_t refs)
{
    TestBits b = Start(5);
    b.Bit(1).Ue(refs - 1); // override
    b.Bit(0);              // no list modification
    return b;
}

// Marking off, slice_qp_delta, deblocking off, and a data byte.
TestBits& End(TestBits& b, int32_t qpDelta = 0)
{
    b.Bit(0).Se(qpDelta).Ue(1);
    return b.Bits(0xA5, 8);
}

TEST(KemH264DecSyntax, PpsRefusalsAndLimits)
{
    struct Case
    {
        const char* what;
        uint32_t groups, l0;
        int32_t chromaOffset;
        bool scaling;
        bool accepted;
        int8_t storedOffset;
    } cases[] = {
        {"plain", 0, 3, 2, false, true, 2},
        {"chroma offset −20 stored as −12", 0, 0, -20, false, true, -12},
        {"two slice groups", 1, 0, 0, false, false, 0},
        {"default of 32 references", 0, 31 + 1, 0, false, false, 0},
        {"scaling matrices", 0, 0, 0, true, false, 0},
    };
    for (const Case& c : cases)
    {
        Tables t;
        memset(&t.pps[7], 0x5A, sizeof t.pps[7]);
        TestBits b;
        b.Ue(7).Ue(0).Bit(1).Bit(0).Ue(c.groups);
        if (c.groups)
            b.Ue(0); // slice_group_map_type
        b.Ue(c.l0).Ue(0).Bit(0).Bits(0, 2).Se(-3).Se(0).Se(c.chromaOffset).Bit(1).Bit(0).Bit(0);
        b.Bit(1).Bit(c.scaling).Se(c.chromaOffset).Trailing();
        uint32_t entry = 0;
        uint32_t bits = KemGetPpsRbsp(t.Reader(b), t.pps, &entry);
        EXPECT_EQ(7u, entry) << c.what;
        EXPECT_EQ(c.accepted, bits != 0) << c.what;
        if (c.accepted)
        {
            EXPECT_EQ((uint32_t)b.BitCount(), bits) << c.what;
            EXPECT_EQ(c.storedOffset, t.pps[7].chroma_qp_index_offset) << c.what;
            EXPECT_EQ(c.storedOffset, t.pps[7].second_chroma_qp_index_offset) << c.what;
            EXPECT_EQ(1, t.pps[7].entropy_coding_mode_flag);
            EXPECT_EQ(-3, t.pps[7].pic_init_qp_minus26);
            EXPECT_EQ(1, t.pps[7].transform_8x8_mode_flag);
        }
        else
        {
            KemH264DecPps zero;
            memset(&zero, 0, sizeof zero);
            EXPECT_EQ(0, memcmp(&zero, &t.pps[7], sizeof zero)) << c.what << ": the entry is cleared";
        }
    }
}

TEST(KemH264DecSyntax, SpsIdentifierIsCheckedBeforeTheEntryIsTouched)
{
    Tables t;
    TestBits b;
    b.Bits(66, 8).Bits(0, 8).Bits(30, 8).Ue(32).Ue(0).Trailing();
    uint32_t entry = 99;
    KemH264Bitstream* bs = t.Reader(b);
    EXPECT_EQ(-1, KemGetSpsRbspToTheList(bs, t.sps, &entry, false));
    EXPECT_EQ(99u, entry);
    EXPECT_EQ(0u, bs->bitPosition);
    EXPECT_EQ(100, t.sps[0].profile_idc);
}

// A refused SPS must not leave any of its fields in the entry of an earlier good set with the
// same identifier: with a 130-bit frame_num the next slice header read far past its data.
TEST(KemH264DecSyntax, RefusedSpsLeavesTheEarlierSetOfItsIdentifier)
{
    auto sps = [](uint32_t log2MaxFrameNumMinus4, uint32_t widthMbsMinus1)
    {
        TestBits b;
        b.Bits(66, 8).Bits(0, 8).Bits(30, 8).Ue(0); // baseline, level 3, id 0
        b.Ue(log2MaxFrameNumMinus4).Ue(2).Ue(4).Bit(0).Ue(widthMbsMinus1).Ue(8);
        b.Bit(1).Bit(1).Bit(0).Bit(0).Trailing(); // frames only, direct 8x8, no crop, no VUI
        return b;
    };
    struct Case
    {
        const char* what;
        uint32_t log2MaxFrameNumMinus4;
        int32_t result; // 0: refused, > 0: accepted
    };
    const Case cases[] = {
        {"frame_num of 130 bits", 126, 0},
        {"frame_num of 17 bits", 13, 0},
        {"frame_num of 16 bits", 12, 1},
    };
    for (const Case& c : cases)
    {
        Tables t;
        uint32_t entry = 99;
        ASSERT_GT(KemGetSpsRbspToTheList(t.Reader(sps(0, 10)), t.sps, &entry, false), 0) << c.what;
        KemH264Sps good = t.sps[0];
        // Another size and frame_num length under the same identifier.
        int32_t result = KemGetSpsRbspToTheList(t.Reader(sps(c.log2MaxFrameNumMinus4, 4)), t.sps, &entry, false);
        EXPECT_EQ(0u, entry) << c.what;
        if (c.result == 0)
        {
            EXPECT_EQ(0, result) << c.what;
            EXPECT_EQ(0, memcmp(&good, &t.sps[0], sizeof good)) << c.what << ": the entry changed";
            // The slice reads its 4-bit frame_num with the earlier set.
            TestBits slice = Start(7);
            End(slice, 2);
            EXPECT_EQ((uint32_t)KEM_H264_STATUS_SPS_CHANGED, t.Avc(slice)) << c.what;
            EXPECT_EQ(1u, t.header.frame_num) << c.what;
            EXPECT_EQ(28u, t.header.sliceQp) << c.what;
        }
        else
        {
            EXPECT_GT(result, 0) << c.what;
            EXPECT_EQ(c.log2MaxFrameNumMinus4, t.sps[0].log2_max_frame_num_minus4) << c.what;
            EXPECT_EQ(4u, t.sps[0].pic_width_in_mbs_minus1) << c.what;
        }
    }
}

TEST(KemH264DecSyntax, SliceHeaderRefusals)
{
    struct Case
    {
        const char* what;
        TestBits bits;
        uint32_t status;
    };
    TestBits bSlice = Start(6);
    End(bSlice);
    TestBits qp52 = Start(7); // 26 + 0 + 26 = 52
    End(qp52, 26);
    TestBits qp51 = Start(7);
    End(qp51, 25);
    TestBits noData = Start(7);
    noData.Bit(0).Se(0).Ue(1).Trailing(); // nothing but the stop bit after the header
    TestBits refs16 = PStart(16);
    End(refs16);
    TestBits refs17 = PStart(17);
    End(refs17);
    TestBits mods = Start(5);
    mods.Bit(0).Bit(1);
    for (int i = 0; i < 17; ++i)
        mods.Ue(0).Ue(i);
    mods.Ue(3);
    End(mods);
    TestBits mmco = Start(5);
    mmco.Bit(0).Bit(0).Bit(1);
    for (int i = 0; i < 17; ++i)
        mmco.Ue(1).Ue(0);
    mmco.Ue(0).Se(0).Ue(1).Bits(0xA5, 8);
    TestBits firstMb;
    firstMb.Ue(99).Ue(7).Ue(0).Bits(1, 4);
    End(firstMb);
    TestBits noPps;
    noPps.Ue(0).Ue(7).Ue(5).Bits(1, 4);
    End(noPps);
    Case cases[] = {
        {"B slice", bSlice, KEM_H264_STATUS_UNSUPPORTED_SLICE_TYPE},
        {"QP 52", qp52, KEM_H264_STATUS_INVALID_QP},
        {"QP 51", qp51, KEM_H264_STATUS_SPS_CHANGED},
        {"no data after the header", noData, KEM_H264_STATUS_INVALID_BITSTREAM},
        {"16 references", refs16, KEM_H264_STATUS_SPS_CHANGED},
        {"17 references", refs17, KEM_H264_STATUS_INVALID_SLICE_HEADER},
        {"17 list modifications", mods, KEM_H264_STATUS_INVALID_SLICE_HEADER},
        {"17 marking operations", mmco, KEM_H264_STATUS_INVALID_SLICE_HEADER},
        {"first macroblock outside the picture", firstMb, KEM_H264_STATUS_INVALID_SLICE_HEADER},
        {"PPS never received", noPps, KEM_H264_STATUS_INVALID_PPS_ID},
    };
    for (Case& c : cases)
    {
        Tables t;
        EXPECT_EQ(c.status, t.Avc(c.bits)) << c.what;
    }
    // The PPS default counts when not overridden.
    Tables t;
    t.pps[0].num_ref_idx_l0_default_active_minus1 = 16;
    TestBits noOverride = Start(5);
    noOverride.Bit(0).Bit(0);
    End(noOverride);
    EXPECT_EQ((uint32_t)KEM_H264_STATUS_INVALID_SLICE_HEADER, t.Avc(noOverride));
    // An SPS whose picture order count lsb would be wider than 16 bits (or of an unknown type).
    for (uint32_t type : {0u, 3u})
    {
        Tables u;
        u.sps[0].pic_order_cnt_type = (uint8_t)type;
        u.sps[0].log2_max_pic_order_cnt_lsb_minus4 = 40;
        TestBits b = Start(7);
        End(b);
        EXPECT_EQ((uint32_t)KEM_H264_STATUS_INVALID_SLICE_HEADER, u.Avc(b)) << type;
    }
}

TEST(KemH264DecSyntax, WeightTableRangesAndDefaults)
{
    struct Case
    {
        uint32_t lumaDenom;
        int32_t weight, offset;
        uint32_t status;
    } cases[] = {
        {5, 40, -3, KEM_H264_STATUS_SPS_CHANGED},
        {7, 127, -128, KEM_H264_STATUS_SPS_CHANGED},
        {8, 1, 0, KEM_H264_STATUS_INVALID_SLICE_HEADER},
        {2, 128, 0, KEM_H264_STATUS_INVALID_SLICE_HEADER},
        {2, 1, -129, KEM_H264_STATUS_INVALID_SLICE_HEADER},
    };
    for (const Case& c : cases)
    {
        Tables t;
        t.pps[0].weighted_pred_flag = 1;
        TestBits b = PStart(2);
        b.Ue(c.lumaDenom).Ue(1);
        b.Bit(1).Se(c.weight).Se(c.offset).Bit(0); // reference 0: luma only
        b.Bit(0).Bit(1);                         // reference 1: chroma only
        b.Se(3).Se(-1).Se(2).Se(4);
        End(b);
        ASSERT_EQ(c.status, t.Avc(b)) << c.lumaDenom << " " << c.weight << " " << c.offset;
        if (c.status != KEM_H264_STATUS_SPS_CHANGED)
            continue;
        const KemH264WeightTable& w = t.layer.weights;
        EXPECT_EQ(c.lumaDenom, w.lumaLog2Denominator);
        EXPECT_EQ(c.weight, w.lumaWeight[0]);
        EXPECT_EQ(c.offset, w.lumaOffset[0]);
        EXPECT_EQ(2, w.chromaWeight[0][0]); // 1 << chroma denominator
        EXPECT_EQ(1 << c.lumaDenom, w.lumaWeight[1]);
        EXPECT_EQ(3, w.chromaWeight[1][0]);
        EXPECT_EQ(-1, w.chromaOffset[1][0]);
        EXPECT_EQ(4, w.chromaOffset[1][1]);
    }
}

TEST(KemH264DecSyntax, SpsChangeIsReportedOnce)
{
    Tables t;
    TestBits b = Start(7);
    End(b, 2);
    EXPECT_EQ((uint32_t)KEM_H264_STATUS_SPS_CHANGED, t.Avc(b));
    EXPECT_EQ(0u, t.Avc(b));
    EXPECT_EQ(28u, t.header.sliceQp);
    EXPECT_EQ(99u, t.header.mbsAvailable);
    // A new SPS in the same entry with another size is a change too.
    t.sps[0].pic_width_in_mbs_minus1 = 4;
    EXPECT_EQ((uint32_t)KEM_H264_STATUS_SPS_CHANGED, t.Avc(b));
}

TEST(KemH264DecSyntax, SvcHeaders)
{
    // EP slice, quality 0, inter-layer prediction: ref_layer_dq_id, resampling flag, the
    // slice-skip and adaptive flags, scan indices.
    {
        Tables t;
        TestBits c = Start(5);
        c.Bit(0).Bit(0);      // no override, no list modification
        c.Bit(0);             // adaptive_ref_pic_marking_mode_flag 0
        c.Bit(1).Bit(0);      // store_ref_base_pic_flag 1, base marking not adaptive
        c.Se(-2);             // slice_qp_delta
        c.Ue(1);              // deblocking off
        c.Ue(0).Bit(1);       // ref_layer_dq_id 0, constrained_intra_resampling_flag
        c.Bit(0).Bit(0).Bit(1).Bit(1);      // skip 0, adaptive base 0, default base 1, adaptive res 1
        c.Bits(3, 4).Bits(12, 4);
        c.Bits(0xA5, 8);
        ASSERT_EQ((uint32_t)KEM_H264_STATUS_SPS_CHANGED, t.Svc(c)) << "EP slice";
        EXPECT_EQ(KemH264SliceTypeEP, t.header.slice_type);
        EXPECT_EQ(24u, t.header.sliceQp);
        EXPECT_EQ(1, t.layer.store_ref_base_pic_flag);
        EXPECT_EQ(1, t.layer.constrained_intra_resampling_flag);
        EXPECT_EQ(16, t.layer.dqId);
        EXPECT_EQ(1, t.header.default_base_mode_flag);
        EXPECT_EQ(1, t.header.adaptive_motion_prediction_flag); // not read under default base mode
        EXPECT_EQ(1, t.header.adaptive_residual_prediction_flag);
        EXPECT_EQ(3, t.header.scan_idx_start);
        EXPECT_EQ(12, t.header.scan_idx_end);
        EXPECT_EQ(2u, t.header.num_ref_idx_l0_active_minus1);
    }
    // A subset SPS of another profile is refused.
    {
        Tables t;
        t.subset[0].profile_idc = 86;
        TestBits b = Start(7);
        End(b);
        EXPECT_EQ((uint32_t)KEM_H264_STATUS_UNSUPPORTED_SPS, t.Svc(b));
    }
    // Quality layer 1 reads no marking and takes the layer below's.
    {
        Tables t;
        KemH264LayerSyntax lower;
        memset(&lower, 0, sizeof lower);
        lower.adaptive_ref_pic_marking_mode_flag = 1;
        lower.markingCount = 1;
        lower.marking[0].operation = 5;
        lower.store_ref_base_pic_flag = 1;
        t.layer.lower = &lower;
        t.subset[0].slice_header_restriction_flag = 1;
        TestBits b = Start(7); // EI: no reference count
        b.Se(0).Ue(1);         // QP, deblocking
        b.Bit(0).Bit(1).Bit(0).Bit(0).Bit(0); // skip 0, adaptive base 1, adaptive motion 0, default 0, adaptive res 0
        b.Bit(1);                             // default residual prediction
        b.Bits(0xA5, 8);
        ASSERT_EQ((uint32_t)KEM_H264_STATUS_SPS_CHANGED, t.Svc(b, 1));
        EXPECT_EQ(1, t.layer.markingCount);
        EXPECT_EQ(5, t.layer.marking[0].operation);
        EXPECT_EQ(1, t.layer.store_ref_base_pic_flag);
        EXPECT_EQ(17, t.layer.dqId);
        EXPECT_EQ(16, t.layer.ref_layer_dq_id);
        EXPECT_EQ(1, t.header.default_residual_prediction_flag);
        EXPECT_EQ(0, t.header.scan_idx_start);
        EXPECT_EQ(15, t.header.scan_idx_end);
    }
    // Extended spatial scalability 2 is refused.
    {
        Tables t;
        t.subset[0].extended_spatial_scalability_idc = 2;
        TestBits b = Start(7);
        b.Bit(0).Bit(0).Se(0).Ue(1).Ue(0).Bit(0);
        b.Bits(0xFF, 16);
        EXPECT_EQ((uint32_t)KEM_H264_STATUS_UNSUPPORTED_SPATIAL_SCALABILITY, t.Svc(b));
    }
}

TEST(KemH264DecSyntax, PrefixNalUnit)
{
    Tables t;
    t.layer.nal.nal_ref_idc = 1;
    TestBits b;
    b.Bit(1).Bit(1).Ue(1).Ue(4).Ue(2).Ue(6).Ue(0).Bit(0).Trailing(); // store, adaptive base marking
    EXPECT_EQ(0u, KemGetPrefixNalUnitRbsp(t.Reader(b), &t.layer));
    EXPECT_EQ(1, t.layer.store_ref_base_pic_flag);
    ASSERT_EQ(2, t.layer.baseMarkingCount);
    EXPECT_EQ(4u, t.layer.baseMarking[0].difference_of_pic_nums_minus1);
    EXPECT_EQ(6u, t.layer.baseMarking[1].long_term_pic_num);
    TestBits ext;
    ext.Bit(0).Bit(1).Trailing(); // additional extension flag
    EXPECT_EQ((uint32_t)KEM_H264_STATUS_PREFIX_EXTENSION_UNSUPPORTED, KemGetPrefixNalUnitRbsp(t.Reader(ext), &t.layer));
}
} // namespace
