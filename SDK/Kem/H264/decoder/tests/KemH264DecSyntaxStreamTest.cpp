// The decoder's syntax readers over real streams: x264 (baseline CAVLC, main CABAC with
// weighted prediction over a fade, several slices and references, deblocking offsets; high
// profile with the 8x8 transform, adaptive quantisation and a size that needs cropping; high
// profile CAVLC at a very low QP over noise) and libopenh264 through kem-openh264-peer
// (temporal and spatial layers, prefix NAL units, subset SPS, NAL-20 slices). Every PPS and
// AVC slice-header element equals what ffmpeg's trace_headers prints; prefix units and SVC
// slice headers, which trace_headers skips, must read without a refusal.
//
// Streams are made in a temporary folder the first time a test asks for them; with
// KEM_H264_CAPTURE_DIR=<tree>/fuzz their parameter sets and slice starts are stored as seeds
// of the decoder-syntax fuzz corpus.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "H264/common/KemH264BitReader.h"
#include "H264/common/KemH264Cabac.h"
#include "H264/decoder/KemH264DecSyntax.h"
#include "H264/decoder/KemH264MbParse.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264MvPrediction.h"
#include "H264/common/KemH264Nal.h"
#include "H264/common/KemH264Status.h"
#include "KemH264SyntaxStreams.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{
// Elements by name; lists that trace_headers prints without an index keep their order.
using Elements = std::multimap<std::string, int64_t>;

// Adds one element under its printed name. Elements is a multimap, so a repeated name is kept as a
// further entry instead of overwriting the first. Two such maps compare entry by entry, and
// entries of equal name stay in insertion order, so repeated elements have to be put in the order
// in which the stream codes them.
void Put(Elements& e, const std::string& name, int64_t value)
{
    e.emplace(name, value);
}

// The PPS as trace_headers names its elements.
Elements PpsElements(const KemH264DecPps& p)
{
    // The result is compared for equality with what Traced() returns for the same unit. Each name
    // therefore has to be put here or dropped there: an element handled in neither place, or in
    // both, makes the maps differ.
    Elements e;
    Put(e, "pic_parameter_set_id", p.pic_parameter_set_id);
    Put(e, "seq_parameter_set_id", p.seq_parameter_set_id);
    Put(e, "entropy_coding_mode_flag", p.entropy_coding_mode_flag);
    Put(e, "bottom_field_pic_order_in_frame_present_flag", p.bottom_field_pic_order_in_frame_present_flag);
    Put(e, "num_slice_groups_minus1", p.num_slice_groups_minus1);
    Put(e, "num_ref_idx_l0_default_active_minus1", p.num_ref_idx_l0_default_active_minus1);
    Put(e, "num_ref_idx_l1_default_active_minus1", p.num_ref_idx_l1_default_active_minus1);
    Put(e, "weighted_pred_flag", p.weighted_pred_flag);
    Put(e, "weighted_bipred_idc", p.weighted_bipred_idc);
    Put(e, "pic_init_qp_minus26", p.pic_init_qp_minus26);
    Put(e, "chroma_qp_index_offset", p.chroma_qp_index_offset);
    Put(e, "deblocking_filter_control_present_flag", p.deblocking_filter_control_present_flag);
    Put(e, "constrained_intra_pred_flag", p.constrained_intra_pred_flag);
    Put(e, "redundant_pic_cnt_present_flag", p.redundant_pic_cnt_present_flag);
    return e;
}

// The slice header as trace_headers names its elements; weights only where they differ from
// the defaults (the flags themselves are not kept).
Elements SliceElements(const KemH264DecSliceHeader& h, const KemH264LayerSyntax& l)
{
    Elements e;
    const KemH264Sps& sps = *l.sps;
    const KemH264DecPps& pps = *l.pps;
    // KemH264SliceTypeP is compared directly, without a modulo, so the header has to hold the type
    // already reduced to the range 0 to 4.
    bool p = h.slice_type == KemH264SliceTypeP;
    Put(e, "first_mb_in_slice", h.first_mb_in_slice);
    Put(e, "slice_type", h.slice_type); // compared modulo 5
    Put(e, "pic_parameter_set_id", h.pic_parameter_set_id);
    Put(e, "frame_num", h.frame_num);
    if (l.nal.idr_flag)
        Put(e, "idr_pic_id", l.idr_pic_id);
    // Only the elements that the slice's SPS and PPS make the stream carry are put. Type 0 codes
    // the low bits of the order count. Type 1 codes up to two deltas, unless the SPS declares them
    // to be zero throughout. Type 2 codes nothing.
    if (sps.pic_order_cnt_type == 0)
    {
        Put(e, "pic_order_cnt_lsb", l.pic_order_cnt_lsb);
        if (pps.bottom_field_pic_order_in_frame_present_flag)
            Put(e, "delta_pic_order_cnt_bottom", l.delta_pic_order_cnt_bottom);
    }
    else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag)
    {
        Put(e, "delta_pic_order_cnt[0]", l.delta_pic_order_cnt[0]);
        if (pps.bottom_field_pic_order_in_frame_present_flag)
            Put(e, "delta_pic_order_cnt[1]", l.delta_pic_order_cnt[1]);
    }
    if (p)
    {
        Put(e, "num_ref_idx_active_override_flag", h.num_ref_idx_active_override_flag);
        if (h.num_ref_idx_active_override_flag)
            Put(e, "num_ref_idx_l0_active_minus1", h.num_ref_idx_l0_active_minus1);
        // The flag is put even when it is 0, since it is a coded element in its own right. The
        // list of modifications follows only when it is 1.
        Put(e, "ref_pic_list_modification_flag_l0", l.ref_pic_list_modification_flag_l0);
        if (l.ref_pic_list_modification_flag_l0)
        {
            for (uint32_t i = 0; i < l.modificationCount; ++i)
            {
                Put(e, "modification_of_pic_nums_idc", l.modifications[i].idc);
                Put(e, l.modifications[i].idc == 2 ? "long_term_pic_num" : "abs_diff_pic_num_minus1",
                    l.modifications[i].value);
            }
            // The value 3 that ends the list is coded in the stream but is not among the
            // modificationCount stored entries, so it is added by hand. One stored entry with idc
            // 0 and value 2 gives three elements: idc 0, abs_diff_pic_num_minus1 2 and idc 3.
            Put(e, "modification_of_pic_nums_idc", 3);
        }
        if (pps.weighted_pred_flag)
        {
            const KemH264WeightTable& w = l.weights;
            Put(e, "luma_log2_weight_denom", w.lumaLog2Denominator);
            Put(e, "chroma_log2_weight_denom", w.chromaLog2Denominator);
            for (uint32_t i = 0; i <= h.num_ref_idx_l0_active_minus1; ++i)
            {
                std::string n = "[" + std::to_string(i) + "]";
                // A weight of 1 << denominator with offset 0 is the neutral one that stands when
                // the stream codes none for that reference. With a denominator of 5 that is weight
                // 32 and offset 0, and nothing is put.
                if (w.lumaWeight[i] != (1 << w.lumaLog2Denominator) || w.lumaOffset[i] != 0)
                {
                    Put(e, "luma_weight_l0" + n, w.lumaWeight[i]);
                    Put(e, "luma_offset_l0" + n, w.lumaOffset[i]);
                }
                // One flag in the stream covers both chroma planes of a reference. If either plane
                // differs from the default, both weights and both offsets are coded, so the two
                // planes are tested together first and then put together.
                bool chroma = false;
                for (int j = 0; j < 2; ++j)
                    chroma |= w.chromaWeight[i][j] != (1 << w.chromaLog2Denominator) || w.chromaOffset[i][j] != 0;
                for (int j = 0; j < 2 && chroma; ++j)
                {
                    std::string m = n + "[" + std::to_string(j) + "]";
                    Put(e, "chroma_weight_l0" + m, w.chromaWeight[i][j]);
                    Put(e, "chroma_offset_l0" + m, w.chromaOffset[i][j]);
                }
            }
        }
    }
    // Marking syntax exists only in slices of reference pictures. An IDR picture codes two flags,
    // and any other reference picture codes the adaptive flag, followed by its operations when
    // that flag is set.
    if (l.nal.nal_ref_idc)
    {
        if (l.nal.idr_flag)
        {
            Put(e, "no_output_of_prior_pics_flag", l.no_output_of_prior_pics_flag);
            Put(e, "long_term_reference_flag", l.long_term_reference_flag);
        }
        else
        {
            Put(e, "adaptive_ref_pic_marking_mode_flag", l.adaptive_ref_pic_marking_mode_flag);
            for (uint32_t i = 0; i < l.markingCount; ++i)
            {
                const KemH264MarkingOperation& m = l.marking[i];
                std::string n;
                Put(e, "memory_management_control_operation" + n, m.operation);
                // The operands depend on the operation: 1 takes a picture number difference, 2 a
                // long-term picture number, 3 a difference and then a frame index, 4 the limit on
                // frame indices, and 6 a frame index. Operation 5 takes none.
                if (m.operation == 1 || m.operation == 3)
                    Put(e, "difference_of_pic_nums_minus1" + n, m.difference_of_pic_nums_minus1);
                if (m.operation == 2)
                    Put(e, "long_term_pic_num" + n, m.long_term_pic_num);
                if (m.operation == 3 || m.operation == 6)
                    Put(e, "long_term_frame_idx" + n, m.long_term_frame_idx);
                if (m.operation == 4)
                    Put(e, "max_long_term_frame_idx_plus1" + n, m.max_long_term_frame_idx_plus1);
            }
            // Operation 0 ends the coded list and is not counted in markingCount, so it is put
            // here. Without the adaptive flag there is no list and so no terminator either.
            if (l.adaptive_ref_pic_marking_mode_flag)
                Put(e, "memory_management_control_operation", 0);
        }
    }
    // The stream codes cabac_init_idc only for slices that are not intra, hence the test for P as
    // well as for CABAC.
    if (pps.entropy_coding_mode_flag && p)
        Put(e, "cabac_init_idc", h.cabac_init_idc);
    Put(e, "slice_qp_delta", h.slice_qp_delta);
    if (pps.deblocking_filter_control_present_flag)
    {
        Put(e, "disable_deblocking_filter_idc", h.disable_deblocking_filter_idc);
        // The header keeps the offsets already doubled, while the stream codes half of them. A
        // coded −3 is held as −6 and becomes −3 again here. The division is exact because a
        // doubled value is even. With the filter switched off (1) the offsets are not coded.
        if (h.disable_deblocking_filter_idc != 1)
        {
            Put(e, "slice_alpha_c0_offset_div2", h.FilterOffsetA / 2);
            Put(e, "slice_beta_offset_div2", h.FilterOffsetB / 2);
        }
    }
    return e;
}

// What trace_headers printed for a unit, less the NAL header, trailing bits and the elements
// the readers read and drop or keep only as flags.
Elements Traced(const TraceUnit& u)
{
    Elements e;
    for (const TraceElement& t : u.elements)
    {
        // The search for "weight_l0_flag" drops both the luma and the chroma flags whatever index
        // follows them. It leaves names such as luma_weight_l0[0] alone, because those lack the
        // "_flag" part. The weights themselves are thus still compared.
        const std::string& n = t.name;
        if (n == "forbidden_zero_bit" || n == "nal_ref_idc" || n == "nal_unit_type" || n == "rbsp_stop_one_bit" ||
            n == "rbsp_alignment_zero_bit" || n == "pic_init_qs_minus26" || n == "transform_8x8_mode_flag" ||
            n == "pic_scaling_matrix_present_flag" || n == "second_chroma_qp_index_offset" ||
            n == "redundant_pic_cnt" || n == "cabac_alignment_one_bit" || n.find("weight_l0_flag") != std::string::npos)
            continue;
        Put(e, n, t.value);
    }
    return e;
}

TEST_P(KemH264SyntaxStreamTest, ParameterSetsAndSliceHeadersMatchTheTrace)
{
    const SyntaxStream& stream = GetSyntaxStream(GetParam());
    ASSERT_TRUE(stream.error.empty()) << stream.error;
    std::vector<SyntaxUnit> units = SplitSyntaxUnits(stream.bytes);
    KemTestAllocator allocator;
    SyntaxTables tables(allocator.get());

    // `traced` is a cursor into the trace, and the other three count what was really checked, so
    // that a stream which yields nothing cannot pass by leaving the loop idle.
    size_t traced = 0, avcSlices = 0, svcSlices = 0, prefixes = 0;
    for (size_t i = 0; i < units.size(); ++i)
    {
        SCOPED_TRACE("unit " + std::to_string(i));
        const SyntaxUnit& u = units[i];
        // trace_headers prints the units it knows, in order; 14, 15 and 20 it skips.
        const TraceUnit* trace = nullptr;
        if (u.type != 14 && u.type != 15 && u.type != 20)
        {
            // Trace entries of another type are stepped over until one of this unit's type is
            // found. The cursor only moves forward, so the units and the trace stay in step. If
            // the type no longer occurs, the cursor runs to the end and the assertion below stops
            // the test before the entry is read.
            while (traced < stream.trace.size() && stream.trace[traced].type != u.type)
                ++traced;
            ASSERT_LT(traced, stream.trace.size());
            trace = &stream.trace[traced++];
        }
        ExactBytes rbsp(u.rbsp);
        uint32_t status = 0;
        switch (u.type)
        {
        case 7:
        case 15:
        {
            // The reader reports through `entry` which slot of the table it filled. For the
            // parameter sets here only success matters, as the slices that follow look up what
            // they need in the tables. Type 7 fills the AVC table and type 15 the subset table.
            uint32_t entry = 0;
            ASSERT_GT(KemGetSpsRbspToTheList(&rbsp.bs, u.type == 7 ? tables.sps : tables.subset, &entry, u.type == 15),
                      0);
            break;
        }
        case 8:
        {
            uint32_t entry = 0;
            ASSERT_GT(KemGetPpsRbsp(&rbsp.bs, tables.pps, &entry), 0u);
            EXPECT_EQ(PpsElements(tables.pps[entry]), Traced(*trace));
            // The reader has to finish exactly at the end of the RBSP, trailing bits included: a
            // PPS of 4 bytes must leave the position at 32. This catches a reader that gets every
            // compared element right but stops early or runs on.
            EXPECT_EQ(u.rbsp.size() * 8, rbsp.bs.bitPosition);
            break;
        }
        case 1:
        case 5:
        {
            // An AVC unit carries no layer identifiers, so it always uses layer (0, 0). The
            // reference idc and the type come from the split unit and are set before the header is
            // read; SliceElements later relies on nal_ref_idc to decide whether marking elements
            // exist.
            KemH264LayerSyntax& layer = tables.Layer(0, 0);
            layer.nal.nal_ref_idc = u.refIdc;
            layer.nal.nal_unit_type = u.type;
            KemH264DecSliceHeader h;
            uint32_t bits = 0;
            status = KemGetSliceHeaderAvc(&rbsp.bs, tables.sps, tables.pps, &layer, nullptr, &h, &bits);
            // KEM_H264_STATUS_SPS_CHANGED is accepted beside 0, and in both cases the header is
            // taken as fully read and compared.
            ASSERT_TRUE(status == 0 || status == KEM_H264_STATUS_SPS_CHANGED) << KemH264StatusToString(status);
            Elements ours = SliceElements(h, layer);
            Elements theirs = Traced(*trace);
            // Exactly one slice_type has to be present, because the next line dereferences the
            // result of find() without a check.
            ASSERT_EQ(1u, theirs.count("slice_type"));
            // The stream may code a type as 5 to 9 to say that all slices of the picture share it.
            // The trace prints that raw value, so 7 becomes 2 and 5 becomes 0 before the
            // comparison with the reduced type of the header.
            theirs.find("slice_type")->second %= 5;
            EXPECT_EQ(ours, theirs);
            ++avcSlices;
            break;
        }
        case 14:
        case 20:
        {
            KemH264NalHeader nal;
            // In these units the extension of the NAL header comes first in the bits and has to be
            // read before the payload. It also supplies the dependency and quality ids that choose
            // the layer below. The reference idc and the type are then filled in from the split
            // unit.
            ASSERT_EQ(0u, KemH264ParseNalHeaderSvcExtension(&rbsp.bs, &nal));
            nal.nal_ref_idc = u.refIdc;
            nal.nal_unit_type = u.type;
            KemH264LayerSyntax& layer = tables.Layer(nal.dependency_id, nal.quality_id);
            layer.nal = nal;
            if (u.type == 14)
            {
                ASSERT_EQ(0u, KemGetPrefixNalUnitRbsp(&rbsp.bs, &layer));
                ++prefixes;
                break;
            }
            KemH264DecSliceHeader h;
            uint32_t bits = 0;
            status = KemGetSliceHeaderSvc(&rbsp.bs, tables.subset, tables.pps, &layer, nullptr, &h, &bits);
            ASSERT_TRUE(status == 0 || status == KEM_H264_STATUS_SPS_CHANGED) << KemH264StatusToString(status);
            EXPECT_TRUE(h.slice_type == KemH264SliceTypeEP || h.slice_type == KemH264SliceTypeEI);
            // dqId joins both ids in one number, with the quality id in the low four bits:
            // dependency 1 and quality 0 give 16, dependency 1 and quality 2 give 18.
            EXPECT_EQ(16u * nal.dependency_id + nal.quality_id, layer.dqId);
            ++svcSlices;
            break;
        }
        default:
            break;
        }
    }
    CaptureSyntaxSeed(GetParam().name, units);
    // These counts keep the test from passing on nothing: every stream needs AVC slices, one with
    // several spatial layers needs SVC slices too, and one from libopenh264 needs prefix units.
    EXPECT_GT(avcSlices, 0u);
    if (GetParam().spatial > 1)
    {
        EXPECT_GT(svcSlices, 0u);
    }
    if (GetParam().openh264)
    {
        EXPECT_GT(prefixes, 0u);
    }
}

// The encoder's predictors over the records a P slice's parse wrote (macroblocks first to
// first + count − 1): each partition's vector less its coded difference, and the P_Skip
// vector, are what the encoder predicts from the same neighbours and earlier blocks. Returns
// the partitions compared.
uint32_t CompareEncoderPredictors(const std::vector<KemH264MbRecord>& records, uint32_t width, uint32_t first,
                                  uint32_t count)
{
    struct Part
    {
        // Position and width are in units of 4x4 blocks, so a whole macroblock has width 4 and its
        // right half starts at x 2.
        uint32_t x, y, w;
        KemH264MvPredShape shape;
        uint32_t index;
    };
    uint32_t compared = 0;
    for (uint32_t m = first; m < first + count; ++m)
    {
        const KemH264MbRecord& r = records[m];
        const uint32_t col = m % width;
        // A neighbour counts only if it lies inside the picture and in the same slice, which means
        // at or after `first`. When `inside` is false the index may have wrapped below zero, but
        // it is then never used to address a record.
        auto at = [&](bool inside, uint32_t index) { return inside && index >= first ? &records[index] : nullptr; };
        // The neighbours are left, above, above right and above left. With width 11 and m 13 they
        // are 12, 2, 3 and 1. If the slice began at macroblock 5, only 12 would remain and the
        // others would be null. For the last one, m > width suffices, since m equal to width lies
        // in column 0, which col > 0 already excludes.
        const KemH264MvNeighbours n{at(col > 0, m - 1), at(m >= width, m - width),
                                    at(col + 1 < width && m >= width, m - width + 1),
                                    at(col > 0 && m > width, m - width - 1)};
        // A skipped macroblock codes no difference, so its stored vector must itself be the
        // predicted one. One comparison of block 0 covers the macroblock.
        if (r.kind == KemH264MbKindSkip)
        {
            const KemH264Mv skip = KemH264PredictSkipMv(&r, &n);
            EXPECT_TRUE(skip.x == r.vectors[0].x && skip.y == r.vectors[0].y) << "P_Skip at " << m;
            ++compared;
            continue;
        }
        if (r.kind != KemH264MbKindInter)
            continue;
        std::vector<Part> parts;
        if (r.mbTypeCode == KemH264PMbType16x16)
            parts = {{0, 0, 4, KemH264MvPredMedian, 0}};
        else if (r.mbTypeCode == KemH264PMbType16x8)
            parts = {{0, 0, 4, KemH264MvPred16x8, 0}, {0, 2, 4, KemH264MvPred16x8, 1}};
        else if (r.mbTypeCode == KemH264PMbType8x16)
            parts = {{0, 0, 2, KemH264MvPred8x16, 0}, {2, 0, 2, KemH264MvPred8x16, 1}};
        else
            for (uint32_t q = 0; q < 4; ++q)
            {
                // For the split into four quarters, each quarter q starts at a multiple of two
                // blocks: q 3 lies at (2, 2). Its own type then gives one 8x8 part (0), two 8x4
                // parts (1), two 4x8 parts (2) or four 4x4 parts (3). Parts are listed in coding
                // order, and each is predicted by the plain median.
                const uint32_t bx = 2 * (q % 2), by = 2 * (q / 2), sub = r.subMbTypes[q];
                for (uint32_t s = 0; s < (sub == 0 ? 1u : sub == 3 ? 4u : 2u); ++s)
                    parts.push_back(sub == 0   ? Part{bx, by, 2, KemH264MvPredMedian, 0}
                                    : sub == 1 ? Part{bx, by + s, 2, KemH264MvPredMedian, 0}
                                    : sub == 2 ? Part{bx + s, by, 1, KemH264MvPredMedian, 0}
                                               : Part{bx + s % 2, by + s / 2, 1, KemH264MvPredMedian, 0});
            }
        for (const Part& p : parts)
        {
            // refIdx has one entry for each group of four block indices, so k / 4 finds the
            // reference of the quarter in which the partition starts.
            const uint32_t k = KemH264BlockIndex(p.x, p.y);
            const KemH264Mv pred = KemH264PredictMv(&r, &n, p.x, p.y, p.w, r.refIdx[k / 4], p.shape, p.index, false);
            // Vector less difference gives back the predictor. The cast narrows it to 16 bits so
            // that it wraps as the vector components do: −32768 less 1 is −32769 and compares as
            // 32767.
            EXPECT_EQ((int16_t)(r.vectors[k].x - r.vectorDiffs[k].x), pred.x) << "macroblock " << m << " block " << k;
            EXPECT_EQ((int16_t)(r.vectors[k].y - r.vectorDiffs[k].y), pred.y) << "macroblock " << m << " block " << k;
            ++compared;
        }
    }
    return compared;
}

// Every slice of every stream, AVC and SVC, parses macroblock by macroblock exactly to its end
// (CAVLC to the stop bit, CABAC with end_of_slice_flag at the last macroblock and the stop bit
// as the last bit the arithmetic decoder read), and the slices of each picture cover it. A wrong code table or context
// desynchronises at once, so this proves the tables.
TEST_P(KemH264SyntaxStreamTest, EverySliceParsesToItsEnd)
{
    const SyntaxStream& stream = GetSyntaxStream(GetParam());
    ASSERT_TRUE(stream.error.empty()) << stream.error;
    std::vector<SyntaxUnit> units = SplitSyntaxUnits(stream.bytes);
    KemTestAllocator allocator;
    SyntaxTables tables(allocator.get());
    struct LayerPicture
    {
        std::vector<KemH264MbRecord> records;
        uint32_t covered = 0, slices = 0, expected = 0;
    };
    // Each dependency layer has a picture of its own in progress, because the slices of different
    // layers alternate in the stream and the layers may differ in size.
    std::map<uint32_t, LayerPicture> pictures; // by dependency id
    uint32_t longestPrefix = 0, slicesParsed = 0, pictureCount = 0, cabacSlices = 0, alignmentOnes = 0,
             encoderPredictions = 0;
    KemH264MbParseContext* context = new KemH264MbParseContext;

    // Closes a picture: the macroblocks its slices parsed must add up to the picture's size. With
    // no slice yet, as before the first picture of a layer, there is nothing to check. The
    // counters are then zeroed for the next picture, while the records stay.
    auto finishPicture = [&](LayerPicture& pic) {
        if (pic.slices)
        {
            EXPECT_EQ(pic.expected, pic.covered) << "the slices of a picture cover it";
            ++pictureCount;
        }
        pic.covered = pic.slices = 0;
    };

    for (size_t i = 0; i < units.size(); ++i)
    {
        SCOPED_TRACE("unit " + std::to_string(i));
        const SyntaxUnit& u = units[i];
        ExactBytes rbsp(u.rbsp);
        uint32_t entry = 0;
        if (u.type == 7 || u.type == 15)
        {
            ASSERT_GT(KemGetSpsRbspToTheList(&rbsp.bs, u.type == 7 ? tables.sps : tables.subset, &entry, u.type == 15),
                      0);
            continue;
        }
        if (u.type == 8)
        {
            ASSERT_GT(KemGetPpsRbsp(&rbsp.bs, tables.pps, &entry), 0u);
            continue;
        }
        if (u.type != 1 && u.type != 5 && u.type != 20)
            continue;
        KemH264NalHeader nal;
        // AVC slices never pass through the extension parser, so the zeros set here are what puts
        // them in layer (0, 0).
        memset(&nal, 0, sizeof nal);
        if (u.type == 20)
        {
            ASSERT_EQ(0u, KemH264ParseNalHeaderSvcExtension(&rbsp.bs, &nal));
        }
        nal.nal_ref_idc = u.refIdc;
        nal.nal_unit_type = u.type;
        KemH264LayerSyntax& layer = tables.Layer(nal.dependency_id, nal.quality_id);
        layer.nal = nal;
        KemH264DecSliceHeader h;
        uint32_t bits = 0;
        uint32_t status = u.type == 20
                              ? KemGetSliceHeaderSvc(&rbsp.bs, tables.subset, tables.pps, &layer, nullptr, &h, &bits)
                              : KemGetSliceHeaderAvc(&rbsp.bs, tables.sps, tables.pps, &layer, nullptr, &h, &bits);
        ASSERT_TRUE(status == 0 || status == KEM_H264_STATUS_SPS_CHANGED) << KemH264StatusToString(status);

        LayerPicture& pic = pictures[nal.dependency_id];
        uint32_t count = (uint32_t)layer.widthInMbs * layer.heightInMbs;
        // A slice starting at macroblock 0 opens a new picture and so closes the previous one of
        // its layer. This has to come before `expected` is updated below, so that the old picture
        // is measured against its own size even when the SPS has changed.
        if (h.first_mb_in_slice == 0)
            finishPicture(pic);
        if (pic.records.size() != count)
            pic.records.assign(count, KemH264MbRecord{});
        // Records are cleared once per picture, not per slice, so later slices find those of
        // earlier slices in place.
        if (h.first_mb_in_slice == 0)
            KemH264MbRecordsReset(pic.records.data(), count);
        pic.expected = count;

        // The seed is taken before the parse, while the bit reader still stands at the first bit
        // of the slice data.
        CaptureMbLayerSeed(GetParam().name, slicesParsed, u.type == 20, h, *layer.pps, layer, rbsp.bs, u.rbsp);
        KemH264MbParseContextInit(context);
        context->bs = &rbsp.bs;
        context->header = &h;
        context->pps = layer.pps;
        context->records = pic.records.data();
        context->widthInMbs = layer.widthInMbs;
        context->heightInMbs = layer.heightInMbs;
        context->enhancement = u.type == 20;
        // Numbers the slices of one picture from 0. The value is cut to eight bits, so it tells
        // apart at most 256 slices of a picture.
        context->sliceIndex = (uint8_t)pic.slices;
        uint32_t mbs = 0;
        ASSERT_EQ(0u, KemH264ParseSliceData(context, &mbs))
            << "slice " << slicesParsed << " type " << (int)h.slice_type << " first_mb " << h.first_mb_in_slice
            << " stopped at bit " << rbsp.bs.bitPosition << " of " << u.rbsp.size() * 8;
        if (layer.pps->entropy_coding_mode_flag)
        {
            // The engine has read nine bits at its start and one per renormalisation; the last
            // of them is the stop bit. Only alignment bits follow in its byte, and only
            // cabac_zero_words after that.
            const uint32_t read = rbsp.bs.bitPosition;
            ASSERT_GT(read, 0u);
            ASSERT_LE(read, u.rbsp.size() * 8);
            // The position counts bits already read, so the last one read is at read − 1. With
            // read 17 that is bit 16, the top bit of byte 2: stopByte is 2 and the shift is 7.
            // Subtracting first matters when read is a multiple of 8, where the bit still belongs
            // to the byte before.
            const uint32_t stopByte = (read - 1) / 8;
            EXPECT_EQ(1, (u.rbsp[stopByte] >> (7 - (read - 1) % 8)) & 1) << "slice " << slicesParsed;
            for (size_t b = stopByte + 1; b < u.rbsp.size(); ++b)
                EXPECT_EQ(0, u.rbsp[b]) << "slice " << slicesParsed << " byte " << b;
            // The standard's alignment bits are zeros; x264 sets the last one of some slices.
            if ((u.rbsp[stopByte] & ((1u << (7 - (read - 1) % 8)) - 1)) != 0)
                ++alignmentOnes;
            ++cabacSlices;
        }
        // Only AVC P slices are compared. The macroblock count from the parse gives the range, and
        // the records still hold the vectors and differences just parsed.
        if (u.type != 20 && h.slice_type % 5 == 0)
            encoderPredictions += CompareEncoderPredictors(pic.records, layer.widthInMbs, h.first_mb_in_slice, mbs);
        pic.covered += mbs;
        ++pic.slices;
        ++slicesParsed;
        if (context->longestLevelPrefix > longestPrefix)
            longestPrefix = context->longestLevelPrefix;
    }
    // The last picture of each layer has no later slice at macroblock 0 to close it, so it is
    // checked here.
    for (auto& p : pictures)
        finishPicture(p.second);
    delete context;
    EXPECT_GT(slicesParsed, 0u);
    EXPECT_GT(pictureCount, 0u);
    const std::string args = GetParam().args;
    // x264 streams made with neither --no-cabac nor the baseline profile must use CABAC
    // throughout. Otherwise the CABAC half of this test could be skipped without notice.
    if (!GetParam().openh264 && args.find("--no-cabac") == std::string::npos &&
        args.find("baseline") == std::string::npos)
    {
        EXPECT_EQ(cabacSlices, slicesParsed) << "every slice of the stream is CABAC";
    }
    // This count goes to the test report only and is not asserted.
    RecordProperty("encoder_predictions_compared", (int)encoderPredictions);
    if (cabacSlices)
    {
        RecordProperty("cabac_slices", (int)cabacSlices);
        RecordProperty("cabac_slices_with_alignment_ones", (int)alignmentOnes);
    }
    if (std::string(GetParam().name).find("squares") != std::string::npos)
    {
        // Ordinary content rarely needs long level prefixes, so the streams named for squares must
        // prove that they reach 16 or more and exercise the escape path of the CAVLC level reader.
        EXPECT_GE(longestPrefix, 16u) << "the stream must carry long level prefixes";
    }
}

// residual_block_cabac() with the context of coeff_abs_level_minus1's prefix bins after the
// first as a parameter: level base + kRestBase + numDecodAbsLevelGt1 (capped so that the last
// context is the category's tenth, or ninth for chroma DC, when kRestBase is 5). kRestBase 5 is
// the standard's; 4 lets the first of those bins share its context with bin 0 of a block that
// has seen four levels of 1. Levels are counted, not stored: nothing in the parse reads them.
template <uint32_t kRestBase>
uint32_t ResidualBlockCabacWithRestBase(KemH264CabacEngine* e, KemH264Bitstream* bs, KemH264CabacContext* contexts,
                                        uint32_t category, uint32_t cbfIncrement, int16_t*, uint32_t, uint32_t first,
                                        uint32_t last, uint32_t* count)
{
    // Both tables have 63 entries for 64 coefficients, because the last position never has a
    // significance flag of its own.
    static const uint8_t kSignificant8x8[63] = {0,  1,  2,  3,  4,  5,  5,  4, 4,  3,  3,  4,  4,  4,  5, 5,
                                                4,  4,  4,  4,  3,  3,  6,  7, 7,  7,  8,  9,  10, 9,  8, 7,
                                                7,  6,  11, 12, 13, 11, 6,  7, 8,  9,  14, 10, 9,  8,  6, 11,
                                                12, 13, 11, 6,  9,  14, 10, 9, 11, 12, 13, 11, 14, 10, 12};
    static const uint8_t kLast8x8[63] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
                                         2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4,
                                         4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8};
    *count = 0;
    // The flag has four contexts per category, chosen by the neighbours' increment. Category 5,
    // the 8x8 block, reads no flag and is taken as coded. A flag of 0 ends the block with a count
    // of 0.
    if (category != 5 && !KemH264CabacDecodeDecision(e, bs, &contexts[61 + 4 * category + (cbfIncrement & 3)]))
        return 0;
    KemH264CabacContext* significant = contexts + KemH264CabacSignificantBase[category];
    KemH264CabacContext* lastCtx = contexts + KemH264CabacLastBase[category];
    KemH264CabacContext* level = contexts + KemH264CabacLevelBase[category];
    // i counts from 0 within the coded range, whatever `first` is, and it also selects the
    // contexts. A block from 1 to 15 thus has n 15 and uses i 0 to 13.
    uint32_t n = last - first + 1, coded = 0, i = 0;
    for (; i + 1 < n; ++i)
        if (KemH264CabacDecodeDecision(e, bs, &significant[category == 5 ? kSignificant8x8[i] : i]))
        {
            ++coded;
            if (KemH264CabacDecodeDecision(e, bs, &lastCtx[category == 5 ? kLast8x8[i] : i]))
                break;
        }
    // If no last flag ended the loop, the final coefficient must be nonzero and is counted without
    // a bit being read. For n 4, flags are read at 0 to 2 and position 3 is inferred. A break
    // leaves i + 1 below n, so nothing is added then.
    if (i + 1 == n)
        ++coded;
    const uint32_t maxGreater = kRestBase == 5 ? (category == 3 ? 3 : 4) : 5;
    uint32_t equal1 = 0, greater1 = 0;
    for (uint32_t k = 0; k < coded && !KemH264BitReaderOverrun(bs); ++k)
    {
        // Bin 0 uses context 1, 2, 3 or 4 after none, one, two, or three and more levels of 1.
        // Once a level above 1 has been seen it uses context 0 for the rest of the block.
        if (KemH264CabacDecodeDecision(e, bs, &level[greater1 ? 0 : std::min(4u, 1 + equal1)]))
        {
            uint32_t prefix = 1;
            while (prefix < 14 && KemH264CabacDecodeDecision(e, bs, &level[kRestBase + std::min(greater1, maxGreater)]))
                ++prefix;
            // A prefix of 14 ones is an escape: the rest follows in bypass bins as an Exp-Golomb
            // code of order 0. The ones are counted up to a zero, then as many bits are read, so 1
            // 1 0 is followed by two bits. The limit of 30 and the overrun test end the loop on
            // damaged data.
            if (prefix == 14)
            {
                uint32_t suffixBits = 0;
                while (KemH264CabacDecodeBypass(e, bs) && suffixBits < 30 && !KemH264BitReaderOverrun(bs))
                    ++suffixBits;
                while (suffixBits-- > 0)
                    KemH264CabacDecodeBypass(e, bs);
            }
            ++greater1;
        }
        else
        {
            ++equal1;
        }
        KemH264CabacDecodeBypass(e, bs); // coeff_sign_flag
    }
    *count = coded;
    return 1;
}

// Every CABAC slice of the corpus parsed with residual block reader `reader`: how many there
// were and how many failed.
void ParseCabacSlices(const SyntaxStream& stream, KemH264ResidualBlockCabacReader reader, uint32_t* slices,
                      uint32_t* failed)
{
    *slices = *failed = 0;
    KemTestAllocator allocator;
    SyntaxTables tables(allocator.get());
    std::map<uint32_t, std::vector<KemH264MbRecord>> records; // by dependency id
    // The ASSERT macros below return from this function at once, so the context is held by a smart
    // pointer. They also need a void function, which is why the results leave through pointers.
    std::unique_ptr<KemH264MbParseContext> context(new KemH264MbParseContext);
    for (const SyntaxUnit& u : SplitSyntaxUnits(stream.bytes))
    {
        ExactBytes rbsp(u.rbsp);
        uint32_t entry = 0;
        if (u.type == 7 || u.type == 15)
        {
            ASSERT_GT(KemGetSpsRbspToTheList(&rbsp.bs, u.type == 7 ? tables.sps : tables.subset, &entry, u.type == 15),
                      0);
        }
        if (u.type == 8)
        {
            ASSERT_GT(KemGetPpsRbsp(&rbsp.bs, tables.pps, &entry), 0u);
        }
        if (u.type != 1 && u.type != 5 && u.type != 20)
            continue;
        KemH264NalHeader nal;
        memset(&nal, 0, sizeof nal);
        if (u.type == 20)
        {
            ASSERT_EQ(0u, KemH264ParseNalHeaderSvcExtension(&rbsp.bs, &nal));
        }
        nal.nal_ref_idc = u.refIdc;
        nal.nal_unit_type = u.type;
        KemH264LayerSyntax& layer = tables.Layer(nal.dependency_id, nal.quality_id);
        layer.nal = nal;
        KemH264DecSliceHeader h;
        uint32_t bits = 0;
        uint32_t status = u.type == 20
                              ? KemGetSliceHeaderSvc(&rbsp.bs, tables.subset, tables.pps, &layer, nullptr, &h, &bits)
                              : KemGetSliceHeaderAvc(&rbsp.bs, tables.sps, tables.pps, &layer, nullptr, &h, &bits);
        ASSERT_TRUE(status == 0 || status == KEM_H264_STATUS_SPS_CHANGED) << KemH264StatusToString(status);
        // CAVLC slices are not counted, so a result of 0 slices tells the caller that the stream
        // has no CABAC.
        if (!layer.pps->entropy_coding_mode_flag)
            continue;
        std::vector<KemH264MbRecord>& pic = records[nal.dependency_id];
        uint32_t count = (uint32_t)layer.widthInMbs * layer.heightInMbs;
        if (pic.size() != count)
            pic.assign(count, KemH264MbRecord{});
        if (h.first_mb_in_slice == 0)
            KemH264MbRecordsReset(pic.data(), count);
        KemH264MbParseContextInit(context.get());
        // Set after the initialisation, so that it replaces whatever reader that put in place.
        context->residualBlockCabac = reader;
        context->bs = &rbsp.bs;
        context->header = &h;
        context->pps = layer.pps;
        context->records = pic.data();
        context->widthInMbs = layer.widthInMbs;
        context->heightInMbs = layer.heightInMbs;
        context->enhancement = u.type == 20;
        uint32_t mbs = 0;
        // A slice is counted before it is parsed, and a failure does not stop the loop: every
        // CABAC slice gets its try, and `failed` never exceeds `slices`.
        ++*slices;
        if (KemH264ParseSliceData(context.get(), &mbs) != 0)
            ++*failed;
    }
}

// The prefix bins of coeff_abs_level_minus1 after the first take the level base + 5 +
// numDecodAbsLevelGt1. Read with + 4 instead, the real streams of x264 and libopenh264 do not
// parse: the contexts go out of step with the encoder's and the slices desynchronise. The same
// reader with + 5 parses every slice, so the offset alone makes the difference.
TEST_P(KemH264SyntaxStreamTest, LevelPrefixContextsStartAtFive)
{
    const SyntaxStream& stream = GetSyntaxStream(GetParam());
    ASSERT_TRUE(stream.error.empty()) << stream.error;
    uint32_t slices = 0, failed = 0;
    ParseCabacSlices(stream, ResidualBlockCabacWithRestBase<5>, &slices, &failed);
    if (slices == 0)
        return; // a CAVLC stream
    // This is the control run. It has to succeed completely, or a failure in the second run could
    // come from the substitute reader itself and not from the offset.
    EXPECT_EQ(0u, failed) << "of " << slices << " slices with + 5";
    ParseCabacSlices(stream, ResidualBlockCabacWithRestBase<4>, &slices, &failed);
    // One failed slice is enough, since a slice with few large levels may parse even with the
    // wrong contexts. Both counts start again from 0 in the second call.
    EXPECT_GT(failed, 0u) << "of " << slices << " slices with + 4";
}

// GoogleTest accepts only letters, digits and underscores in the name of an instance, so other
// characters are replaced: "a-b.c" becomes "a_b_c". Stream names must remain distinct after this.
// The cast is needed because isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Streams, KemH264SyntaxStreamTest, ::testing::ValuesIn(kSyntaxStreams),
                         [](const ::testing::TestParamInfo<SyntaxStreamSpec>& info) {
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (!isalnum((unsigned char)c))
                                     c = '_';
                             return n;
                         });
} // namespace
