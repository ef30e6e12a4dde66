// Header writers: Exp-Golomb codes, emulation prevention, the default SPS and PPS, prefix NAL
// units and slice headers. What ffmpeg parses (SPS, PPS, AVC slice headers of every temporal
// layering mode) is checked element by element against its trace_headers output; subset SPS and
// the SVC NAL header extension are read back with the codec's own readers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "H264/common/KemH264BitReader.h"
#include "H264/common/KemH264BitWriter.h"
#include "H264/common/KemH264Dpb.h"
#include "H264/common/KemH264HeaderWriter.h"
#include "H264/common/KemH264Nal.h"
#include "H264/common/KemH264Sps.h"
#include "KemH264TraceHeaders.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{
using Elements = std::vector<std::pair<std::string, int64_t>>;

// A writer together with the buffer it writes into. bs is set up with the address of the storage
// of bytes, so an Out is used in place and handed on by reference, not copied.
struct Out
{
    // The writer is told of 4096 bytes; the spare bytes lie behind that capacity, so the vector
    // has to be longer than the number given to the init call.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(4096 + KEM_H264_BITSTREAM_SPARE_BYTES);
    KemH264Bitstream bs;
    Out()
    {
        KemH264BitstreamInit(&bs, bytes.data(), 4096);
        // Writing needs the reset after the init. The readers further down use the init call
        // alone, on bytes that are already there.
        KemH264BitstreamReset(&bs);
    }
    std::vector<uint8_t> Written() const { return std::vector<uint8_t>(bytes.begin(), bytes.begin() + bs.size); }
    // Gives the written bits as text, so that a code which ends inside a byte can be compared
    // exactly.
    std::string Bits() const
    {
        std::string s;
        // Bits count from the most significant end of each byte: bit 10 is in byte 1, shifted down
        // by 7 - 2 = 5.
        for (uint32_t i = 0; i < bs.bitPosition; ++i)
            s += (bytes[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
        return s;
    }
};

// The process id keeps test processes that run at the same time apart. Tests in one process share
// the directory and therefore pass different names to the trace call. Creating it twice does no
// harm because of -p.
std::string TempDir()
{
    std::string dir = ::testing::TempDir() + "kem-h264-headers-" + std::to_string(getpid());
    kemtrace::Run("mkdir -p " + dir);
    return dir;
}

// Lists what the trace of an SPS NAL unit should hold, in bitstream order. Fields the tests vary
// come from the struct, and constants stand where the writer has one fixed choice. The lists are
// compared as whole vectors, so a missing, extra or misplaced element fails the test.
Elements SpsElements(const KemH264Sps& s)
{
    Elements e{{"forbidden_zero_bit", 0}, {"nal_ref_idc", 3}, {"nal_unit_type", 7}, {"profile_idc", s.profile_idc}};
    // The constraint flags as one byte, split from the top bit down by the loop. 0xE0 is 1110
    // 0000, so profile 66 has sets 0 to 2 on and 3 to 5 off; 0x80 leaves just set 0 on.
    int c = s.profile_idc == 66 ? 0xE0 : 0x80;
    for (int i = 0; i < 6; ++i)
        e.emplace_back("constraint_set" + std::to_string(i) + "_flag", (c >> (7 - i)) & 1);
    e.insert(e.end(), {{"reserved_zero_2bits", 0}, {"level_idc", s.level_idc}, {"seq_parameter_set_id", s.seq_parameter_set_id}});
    // The chroma format and bit depth elements exist in the syntax of profile 100 but not of 66.
    // Listing them for 66 would shift everything behind them.
    if (s.profile_idc == 100)
        e.insert(e.end(), {{"chroma_format_idc", 1},
                           {"bit_depth_luma_minus8", 0},
                           {"bit_depth_chroma_minus8", 0},
                           {"qpprime_y_zero_transform_bypass_flag", 0},
                           {"seq_scaling_matrix_present_flag", 0}});
    // Picture order count type 2 has no elements of its own, so max_num_ref_frames follows
    // directly. With frame_mbs_only_flag 1 there is likewise no adaptive frame/field flag after
    // it.
    e.insert(e.end(), {{"log2_max_frame_num_minus4", s.log2_max_frame_num_minus4},
                       {"pic_order_cnt_type", 2},
                       {"max_num_ref_frames", s.max_num_ref_frames},
                       {"gaps_in_frame_num_allowed_flag", s.gaps_in_frame_num_value_allowed_flag},
                       {"pic_width_in_mbs_minus1", s.pic_width_in_mbs_minus1},
                       {"pic_height_in_map_units_minus1", s.pic_height_in_map_units_minus1},
                       {"frame_mbs_only_flag", 1},
                       {"direct_8x8_inference_flag", 1},
                       {"frame_cropping_flag", s.frame_cropping_flag}});
    if (s.frame_cropping_flag)
        e.insert(e.end(), {{"frame_crop_left_offset", s.frame_crop_left_offset},
                           {"frame_crop_right_offset", s.frame_crop_right_offset},
                           {"frame_crop_top_offset", s.frame_crop_top_offset},
                           {"frame_crop_bottom_offset", s.frame_crop_bottom_offset}});
    e.emplace_back("vui_parameters_present_flag", 0);
    e.emplace_back("rbsp_stop_one_bit", 1);
    return e;
}

// Does for a PPS what SpsElements does for an SPS. One slice group means that no slice group map
// elements appear between the group count and the reference counts.
Elements PpsElements(const KemH264Pps& p)
{
    Elements e{{"forbidden_zero_bit", 0},
               {"nal_ref_idc", 3},
               {"nal_unit_type", 8},
               {"pic_parameter_set_id", p.pic_parameter_set_id},
               {"seq_parameter_set_id", p.seq_parameter_set_id},
               {"entropy_coding_mode_flag", p.entropy_coding_mode_flag},
               {"bottom_field_pic_order_in_frame_present_flag", 0},
               {"num_slice_groups_minus1", 0},
               {"num_ref_idx_l0_default_active_minus1", p.num_ref_idx_l0_default_active_minus1},
               {"num_ref_idx_l1_default_active_minus1", 0},
               {"weighted_pred_flag", 0},
               {"weighted_bipred_idc", 0},
               {"pic_init_qp_minus26", p.pic_init_qp_minus26},
               {"pic_init_qs_minus26", 0},
               {"chroma_qp_index_offset", p.chroma_qp_index_offset},
               {"deblocking_filter_control_present_flag", p.deblocking_filter_control_present_flag},
               {"constrained_intra_pred_flag", p.constrained_intra_pred_flag},
               {"redundant_pic_cnt_present_flag", 0}};
    // This tail is optional in the syntax. Without the 8x8 transform the PPS ends after
    // redundant_pic_cnt_present_flag, and the second chroma offset held in the struct does not
    // reach the stream.
    if (p.transform_8x8_mode_flag)
        e.insert(e.end(), {{"transform_8x8_mode_flag", 1},
                           {"pic_scaling_matrix_present_flag", 0},
                           {"second_chroma_qp_index_offset", p.second_chroma_qp_index_offset}});
    e.emplace_back("rbsp_stop_one_bit", 1);
    return e;
}

// The slice header elements, from the values the layer and header hold.
Elements SliceElements(const KemH264LayerHeaderState& l, const KemH264SliceHeader& h)
{
    // The NAL unit type decides here, not the slice type: type 5 brings idr_pic_id and the IDR
    // form of reference marking.
    bool idr = l.nal.nal_unit_type == 5;
    Elements e{{"forbidden_zero_bit", 0},
               {"nal_ref_idc", l.nal.nal_ref_idc},
               {"nal_unit_type", l.nal.nal_unit_type},
               {"first_mb_in_slice", h.first_mb_in_slice},
               {"slice_type", h.slice_type},
               {"pic_parameter_set_id", l.pps->pic_parameter_set_id},
               {"frame_num", h.frame_num}};
    if (idr)
        e.emplace_back("idr_pic_id", l.idrPicId);
    if (h.slice_type % 5 == 0)
    {
        e.emplace_back("num_ref_idx_active_override_flag", h.num_ref_idx_active_override_flag);
        if (h.num_ref_idx_active_override_flag)
            e.emplace_back("num_ref_idx_l0_active_minus1", h.num_ref_idx_l0_active_minus1);
        e.emplace_back("ref_pic_list_modification_flag_l0", l.refPic.modificationFlag);
        // The terminating 3 is itself an element, so it is listed before the loop ends. The bound
        // of 16 stops the walk if the array holds no 3.
        for (int i = 0; l.refPic.modificationFlag && i < 16; ++i)
        {
            int idc = l.refPic.modificationIdc[i];
            e.emplace_back("modification_of_pic_nums_idc", idc);
            if (idc == 3)
                break;
            if (idc == 2)
                e.emplace_back("long_term_pic_num", l.refPic.longTermPicNum[i]);
            else
                e.emplace_back("abs_diff_pic_num_minus1", l.refPic.absDiffPicNumMinus1[i]);
        }
    }
    // Marking is present just for reference pictures; with nal_ref_idc 0 the header goes straight
    // on to the entropy and QP elements.
    if (l.nal.nal_ref_idc)
    {
        if (idr)
        {
            e.emplace_back("no_output_of_prior_pics_flag", l.noOutputOfPriorPicsFlag);
            e.emplace_back("long_term_reference_flag", l.refPic.longTermReferenceFlag);
        }
        else
        {
            e.emplace_back("adaptive_ref_pic_marking_mode_flag", l.refPic.adaptiveMarkingFlag);
            // Lists each operation followed by its operands, up to and including the closing 0.
            // Operation 3 matches two of the conditions and so yields
            // difference_of_pic_nums_minus1 and then long_term_frame_idx; operation 5 matches none
            // and stands alone. The long-term number of operation 2 comes from
            // markingLongTermPicNum, separate from the longTermPicNum used for list modification.
            for (int i = 0; l.refPic.adaptiveMarkingFlag && i < 16; ++i)
            {
                int op = l.refPic.mmco[i];
                e.emplace_back("memory_management_control_operation", op);
                if (op == 0)
                    break;
                if (op == 1 || op == 3)
                    e.emplace_back("difference_of_pic_nums_minus1", l.refPic.differenceOfPicNumsMinus1[i]);
                if (op == 2)
                    e.emplace_back("long_term_pic_num", l.refPic.markingLongTermPicNum[i]);
                if (op == 3 || op == 6)
                    e.emplace_back("long_term_frame_idx", l.refPic.longTermFrameIdx[i]);
                if (op == 4)
                    e.emplace_back("max_long_term_frame_idx_plus1", l.refPic.maxLongTermFrameIdxPlus1[i]);
            }
        }
    }
    if (l.pps->entropy_coding_mode_flag && h.slice_type % 5 != 2)
        e.emplace_back("cabac_init_idc", h.cabac_init_idc);
    // The tests do not set this field: the header writer works it out from the slice QP and stores
    // it in h. SliceElements must therefore be called after the write.
    e.emplace_back("slice_qp_delta", h.slice_qp_delta);
    if (l.pps->deblocking_filter_control_present_flag)
    {
        // In layering modes 3 and up, temporal layers from 2 on are written with idc 0, although h
        // keeps its own value: an idc of 2, which spares slice edges, goes out as 0. An idc of 1,
        // filter off, is kept.
        bool upper = l.temporalLayeringMode >= 3 && l.nal.temporal_id >= 2 && h.disable_deblocking_filter_idc != 1;
        e.emplace_back("disable_deblocking_filter_idc", upper ? 0 : h.disable_deblocking_filter_idc);
        // Testing the value in h is enough here, since the replacement above does not touch an idc
        // of 1. The two offsets are present for idc 0 and 2 alike.
        if (h.disable_deblocking_filter_idc != 1)
        {
            e.emplace_back("slice_alpha_c0_offset_div2", h.slice_alpha_c0_offset_div2);
            e.emplace_back("slice_beta_offset_div2", h.slice_beta_offset_div2);
        }
    }
    return e;
}

// Everything but the slice data and its alignment bits.
Elements HeaderOnly(const Elements& all)
{
    // How many alignment bits the trace shows depends on where the element before them ends, from
    // none to seven. The expected lists do not count them, so they are dropped before the
    // comparison.
    Elements e;
    for (const auto& x : all)
        if (x.first != "cabac_alignment_one_bit" && x.first != "rbsp_alignment_zero_bit")
            e.push_back(x);
    return e;
}

// Callers with CABAC pad to a byte boundary before this call. The payload is no real macroblock
// data; it just has to stand behind the header, and 0xA5 has no run of zeros that would need
// escaping.
void PutSliceTail(Out& o, bool cabac)
{
    // A few bytes of slice data, then the end of the slice.
    for (int i = 0; i < 3; ++i)
        KemH264BitstreamPutBits(&o.bs, 0xA5, 8);
    KemH264WriteSliceDataTrailing(&o.bs, cabac);
}
} // namespace

// Writes each value with the function its kind names and checks the exact bits and the returned
// length. Except for te, the value is then read back. The last block checks the limits of the
// value ranges.
TEST(KemH264HeaderWriter, ExpGolombCodes)
{
    struct Case
    {
        const char* kind;
        int32_t value;
        // Used by te alone: the largest value the element can take. With 1 the code shrinks to a
        // single inverted bit, so 0 is written as 1 and 1 as 0; above 1 it is the plain ue code.
        uint32_t range;
        const char* bits;
    };
    // An unsigned value v is coded as v + 1 in binary behind one zero fewer than it has digits: 7
    // becomes 1000 behind three zeros. Signed values are mapped first, positive v to 2v - 1 and
    // the others to -2v. So -300 becomes 600, and 601 is 1001011001 behind nine zeros, 19 bits in
    // total.
    const Case cases[] = {
        {"ue", 0, 0, "1"},          {"ue", 1, 0, "010"},     {"ue", 2, 0, "011"},      {"ue", 7, 0, "0001000"},
        {"ue", 65534, 0, "0000000000000001111111111111111"}, {"se", 1, 0, "010"},      {"se", -1, 0, "011"},
        {"se", 0, 0, "1"},          {"se", -127, 0, "000000011111111"},                {"se16", -300, 0, "0000000001001011001"},
        {"te", 0, 1, "1"},          {"te", 1, 1, "0"},       {"te", 2, 3, "011"},      {"ue8", 254, 0, "000000011111111"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.value));
        Out o;
        std::string k = c.kind;
        uint32_t n = k == "ue"     ? KemH264BitstreamPutUe(&o.bs, (uint32_t)c.value)
                     : k == "ue8"  ? KemH264BitstreamPutUe8(&o.bs, (uint32_t)c.value)
                     : k == "se"   ? KemH264BitstreamPutSe(&o.bs, c.value)
                     : k == "se16" ? KemH264BitstreamPutSe16(&o.bs, c.value)
                                   : KemH264BitstreamPutTe(&o.bs, (uint32_t)c.value, c.range);
        EXPECT_EQ(o.Bits(), c.bits);
        // The writers return the number of bits written, not bytes.
        EXPECT_EQ(n, strlen(c.bits));
        // What the codec's reader makes of it.
        KemH264Bitstream r;
        // A code seldom fills whole bytes, so the reader gets the byte count. Comparing its result
        // with n shows that it stopped exactly where the writer did.
        KemH264BitstreamInit(&r, o.bytes.data(), o.bs.size);
        // ue8 differs from ue in the range it accepts, not in the code, so one reader serves both.
        if (k == "ue" || k == "ue8")
        {
            uint32_t v;
            EXPECT_EQ(KemH264BitstreamReadUe32(&r, &v), n);
            EXPECT_EQ(v, (uint32_t)c.value);
        }
        else if (k != "te")
        {
            int32_t v;
            EXPECT_EQ(KemH264BitstreamReadSe32(&r, &v), n);
            EXPECT_EQ(v, c.value);
        }
    }
    Out o;
    // One past the largest value accepted above, 65534. A return of 0 cannot be mistaken for a
    // length, since the shortest code has one bit.
    EXPECT_EQ(KemH264BitstreamPutUe(&o.bs, 65535), 0u);
    EXPECT_EQ(KemH264BitstreamPutUe8(&o.bs, 255), 0u);
    // 128 maps to 255, one more than the 254 that -127 maps to in the table above, which is also
    // where the 8-bit unsigned writer draws its line.
    EXPECT_EQ(KemH264BitstreamPutSe(&o.bs, 128), 0u);
    EXPECT_EQ(o.bs.bitPosition, 0u) << "refused values write nothing";
}

// Within a NAL unit, two zero bytes followed by a byte of 3 or less would look like a start code
// or an escape, so a 03 goes between them. The cases check where it is placed and how runs
// continue over calls; the blocks after them cover start codes, partial bytes and a full buffer.
TEST(KemH264HeaderWriter, EmulationPrevention)
{
    struct Case
    {
        const char* name;
        std::vector<std::vector<uint8_t>> calls; // bytes written before each escaping call
        std::vector<uint8_t> expected;
    };
    // In the first case the third zero follows two others, so 03 is put before it and counting
    // starts again. The two zeros left at the end are not followed by anything and need no escape,
    // which gives 0 0 3 0 0.
    const Case cases[] = {
        {"four zeros", {{0, 0, 0, 0}}, {0, 0, 3, 0, 0}},
        {"00 00 04 stays", {{0, 0, 4}}, {0, 0, 4}},
        {"every value up to 3", {{0, 0, 1, 0, 0, 2, 0, 0, 3}}, {0, 0, 3, 1, 0, 0, 3, 2, 0, 0, 3, 3}},
        // The zero moved behind the 03 starts the next run: six zeros need two escapes.
        {"six zeros", {{0, 0, 0, 0, 0, 0}}, {0, 0, 3, 0, 0, 3, 0, 0}},
        {"run carried to the next call", {{0, 0, 0, 0}, {0, 1}}, {0, 0, 3, 0, 0, 3, 0, 1}},
        {"run of one carried", {{5, 0}, {0, 2}}, {5, 0, 0, 3, 2}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Out o;
        for (const auto& call : c.calls)
        {
            for (uint8_t b : call)
                KemH264BitstreamPutBits(&o.bs, b, 8);
            // Escaping after each group shows that zeros left at the end of one call still count
            // in the next: 5 0 and then 0 2 must become 5 0 0 3 2.
            KemH264BitstreamInsertEmulationPrevention(&o.bs);
        }
        EXPECT_EQ(o.Written(), c.expected);
        // The write position has to move on by 8 for each inserted byte, or the next bits would
        // overwrite the end of the data.
        EXPECT_EQ(o.bs.bitPosition, 8 * c.expected.size());
    }

    // The partly written byte moves with the rest; a start code is never escaped.
    Out o;
    KemH264BitstreamPutStartCode(&o.bs);
    KemH264BitstreamPutBits(&o.bs, 0, 16);
    KemH264BitstreamPutBits(&o.bs, 1, 8);
    KemH264BitstreamPutBits(&o.bs, 0x5, 3); // 101 of the next byte
    // Returns the number of bytes inserted. The three bits already written move from byte 7 to
    // byte 8.
    EXPECT_EQ(KemH264BitstreamInsertEmulationPrevention(&o.bs), 1u);
    // Completes the moved byte: 101 followed by five zeros is 0xA0. At the old position these bits
    // would land in the wrong byte.
    KemH264BitstreamPutBits(&o.bs, 0, 5);
    EXPECT_EQ(o.Written(), (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 3, 1, 0xA0}));

    // No byte is stored past the capacity, the overflow is reported.
    uint8_t small[6 + KEM_H264_BITSTREAM_SPARE_BYTES];
    // A pattern no write below would produce, so that a store behind the capacity shows up.
    memset(small, 0xEE, sizeof(small));
    KemH264Bitstream bs;
    KemH264BitstreamInit(&bs, small, 6);
    KemH264BitstreamReset(&bs);
    // Six zeros fill the buffer exactly, without overflow. Escaping them takes two more bytes, so
    // the overflow comes from the insertion and not from the writes.
    for (int i = 0; i < 6; ++i)
        KemH264BitstreamPutBits(&bs, 0, 8);
    KemH264BitstreamInsertEmulationPrevention(&bs);
    EXPECT_TRUE(KemH264BitstreamWriteOverflowed(&bs));
    for (size_t i = 6; i < sizeof(small); ++i)
        EXPECT_EQ(small[i], 0xEE) << i;
}

// Checks what the SPS defaults derive from the picture size, the macroblock counts, the entropy
// coder and the frame rate, without writing a bitstream.
TEST(KemH264HeaderWriter, DefaultSpsLevelsAndCropping)
{
    struct Case
    {
        uint32_t w, h, wMbs, hMbs;
        bool cabac;
        double fps;
        uint8_t level;
        uint8_t cropping;
        uint16_t right, bottom;
    };
    // Crop offsets count pairs of luma samples. 86 macroblocks are 1376 samples, 10 more than
    // 1366, hence 5; 68 rows are 1088 lines, 8 more than 1080, hence 4. The level, ten times its
    // number, does not follow size alone: 352x288 gives 12 at 10 frames per second, 13 at 30, and
    // 22 at 30 with CABAC.
    const Case cases[] = {
        {1280, 720, 80, 45, false, 30, 40, 0, 0, 0}, {1280, 720, 80, 46, false, 30, 40, 1, 0, 8},
        {352, 288, 22, 18, false, 10, 12, 0, 0, 0},  {352, 288, 22, 18, false, 30, 13, 0, 0, 0},
        {352, 288, 22, 18, true, 30, 22, 0, 0, 0},   {176, 144, 11, 9, false, 30, 12, 0, 0, 0},
        {640, 480, 40, 30, false, 30, 30, 0, 0, 0},  {1366, 768, 86, 48, false, 30, 50, 1, 5, 0},
        {1920, 1080, 120, 68, false, 30, 50, 1, 0, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " in " + std::to_string(c.wMbs) + "x" +
                     std::to_string(c.hMbs));
        KemH264Sps s;
        // No allocator is given in the tests that just fill and write an SPS. Those that parse one
        // pass an allocator.
        KemH264SpsConstruct(&s, nullptr);
        KemH264SpsInitDefaults(&s, 66, 0, c.cabac, c.w, c.h, c.wMbs, c.hMbs, 2, c.fps);
        EXPECT_EQ(s.level_idc, c.level);
        EXPECT_EQ(s.frame_cropping_flag, c.cropping);
        EXPECT_EQ(s.frame_crop_right_offset, c.right);
        EXPECT_EQ(s.frame_crop_bottom_offset, c.bottom);
        // With type 2 pictures are output in decoding order, so slice headers carry no order
        // count; SliceElements and ReadSvcSlice both build on this.
        EXPECT_EQ(s.pic_order_cnt_type, 2);
        // Permits jumps in frame_num, so a decoder need not take a missing number for an error.
        EXPECT_EQ(s.gaps_in_frame_num_value_allowed_flag, 1);
        KemH264SpsDestruct(&s);
    }
}

// Checks the first bytes of the SPS by hand and the rest with the codec's own parser. This covers
// profile 83 too, whose subset SPS is not among the sets given to ffmpeg.
TEST(KemH264HeaderWriter, ParameterSetBytesAndReadBack)
{
    KemTestAllocator alloc;
    struct Case
    {
        uint8_t profile;
        uint8_t nalType;
        uint8_t firstBytes[2];
    };
    // The two bytes are profile_idc and the constraint flags: 0x42 is 66, 0x64 is 100 and 0x53 is
    // 83. Profile 83 goes into a subset SPS, NAL unit type 15 instead of 7.
    const Case cases[] = {{66, 7, {0x42, 0xE0}}, {100, 7, {0x64, 0x80}}, {83, 15, {0x53, 0x80}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE((int)c.profile);
        KemH264Sps s;
        KemH264SpsConstruct(&s, alloc.get());
        KemH264SpsInitDefaults(&s, c.profile, 1, false, 1366, 768, 86, 48, 3, 30);
        Out o;
        // The last argument leaves out the start code, so byte 0 is the NAL header. The result is
        // the length in bits.
        uint32_t bits = KemH264WriteSpsNal(&o.bs, &s, false);
        EXPECT_EQ(bits, o.bs.bitPosition);
        // The low five bits of the header are the type and the bits above them nal_ref_idc: 0x67
        // is type 7 with reference value 3.
        EXPECT_EQ(o.bytes[0] & 31, c.nalType);
        EXPECT_EQ(o.bytes[0] >> 5, 3);
        EXPECT_EQ(o.bytes[1], c.firstBytes[0]);
        EXPECT_EQ(o.bytes[2], c.firstBytes[1]);

        KemH264Bitstream r;
        // Parsing starts at profile_idc, one byte behind the NAL header. The bytes have not been
        // through emulation prevention, so there is nothing to strip first.
        KemH264BitstreamInit(&r, o.bytes.data() + 1, o.bs.size - 1);
        KemH264Sps back;
        KemH264SpsConstruct(&back, alloc.get());
        uint32_t read = 0;
        // The third argument tells the parser to go on into the scalable extension, which just the
        // subset SPS has.
        ASSERT_EQ(KemH264ParseSps(&r, &back, c.profile == 83, &read), (uint32_t)KEM_H264_SPS_OK);
        EXPECT_EQ(back.profile_idc, c.profile);
        EXPECT_EQ(back.level_idc, s.level_idc);
        EXPECT_EQ(back.seq_parameter_set_id, 1);
        EXPECT_EQ(back.max_num_ref_frames, 3);
        EXPECT_EQ(back.pic_width_in_mbs_minus1, 85);
        EXPECT_EQ(back.frame_crop_right_offset, 5);
        if (c.profile == 83)
        {
            EXPECT_EQ(back.inter_layer_deblocking_filter_control_present_flag, 1);
            EXPECT_EQ(back.chroma_phase_x_plus1_flag, 1);
            EXPECT_EQ(back.chroma_phase_y_plus1, 1);
            // With 0, slice headers carry the base picture marking and the coefficient scan range;
            // ReadSvcSlice follows the same flag.
            EXPECT_EQ(back.slice_header_restriction_flag, 0);
        }
        KemH264SpsDestruct(&back);
        KemH264SpsDestruct(&s);
    }
}

// A layer over a lower layer scaled 2:1: nothing more in its subset SPS when twice the lower
// layer's macroblocks are its own, else the scaled reference layer's right and bottom offsets
// (pairs of luma samples; negative where the doubled lower layer overhangs), read back as
// written.
TEST(KemH264HeaderWriter, SubsetSpsOfADyadicLayer)
{
    KemTestAllocator alloc;
    struct Case
    {
        uint32_t widthMbs, heightMbs, lowerWidthMbs, lowerHeightMbs;
        uint8_t idc;
        int16_t right, bottom;
    };
    // 20x12 doubled is 40x24 against 40x23, so the lower layer overhangs by one macroblock row: 16
    // lines, or 8 pairs, hence -8. 6x5 doubled is 12x10 and overhangs 11x9 on both sides. 11x9
    // doubled is exactly 22x18, so the idc stays 0.
    const Case cases[] = {{22, 18, 11, 9, 0, 0, 0}, {40, 23, 20, 12, 1, 0, -8}, {11, 9, 6, 5, 1, -8, -8}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.widthMbs) + "x" + std::to_string(c.heightMbs));
        KemH264Sps s;
        KemH264SpsConstruct(&s, alloc.get());
        KemH264SpsInitDefaults(&s, 83, 1, false, 16 * c.widthMbs, 16 * c.heightMbs, c.widthMbs, c.heightMbs, 1, 30);
        // Adds to an SPS that already has the defaults for profile 83, so it comes after them and
        // before the write.
        KemH264SpsSetDyadicReferenceLayer(&s, c.widthMbs, c.heightMbs, c.lowerWidthMbs, c.lowerHeightMbs);
        Out o;
        ASSERT_NE(0u, KemH264WriteSpsNal(&o.bs, &s, false));
        KemH264Bitstream r;
        KemH264BitstreamInit(&r, o.bytes.data() + 1, o.bs.size - 1);
        KemH264Sps back;
        KemH264SpsConstruct(&back, alloc.get());
        uint32_t read = 0;
        ASSERT_EQ(KemH264ParseSps(&r, &back, true, &read), (uint32_t)KEM_H264_SPS_OK);
        EXPECT_EQ(back.extended_spatial_scalability_idc, c.idc);
        // With idc 0 the offsets are not in the stream, and the zeros compared here are what the
        // parser leaves for absent elements.
        EXPECT_EQ(back.seq_scaled_ref_layer_left_offset, 0);
        EXPECT_EQ(back.seq_scaled_ref_layer_top_offset, 0);
        EXPECT_EQ(back.seq_scaled_ref_layer_right_offset, c.right);
        EXPECT_EQ(back.seq_scaled_ref_layer_bottom_offset, c.bottom);
        EXPECT_EQ(back.seq_ref_layer_chroma_phase_y_plus1, back.chroma_phase_y_plus1);
        EXPECT_EQ(back.slice_header_restriction_flag, 0);
        KemH264SpsDestruct(&back);
        KemH264SpsDestruct(&s);
    }
}

// Covers both shapes of a prefix NAL unit: a bare header for a picture that is not a reference,
// and one with a marking byte for a reference picture.
TEST(KemH264HeaderWriter, PrefixNalUnits)
{
    KemH264Sps sps;
    KemH264SpsConstruct(&sps, nullptr);
    KemH264Pps pps;
    KemH264PpsInitDefaults(&pps, 0, 0, false, 26, false);
    KemH264LayerHeaderState layer{};
    layer.sps = &sps;
    layer.pps = &pps;
    // The values go by position, so a change in the field order of KemH264NalHeader changes this
    // test without a compile error. The read back below names several of them: priority 5, no
    // inter-layer prediction 1, temporal id 2, output 1.
    layer.nal = KemH264NalHeader{0, 14, 0, 5, 1, 0, 0, 2, 0, 1, 1};
    Out o;
    // 8 bits of NAL header and 24 of extension.
    EXPECT_EQ(KemH264WritePrefixNal(&o.bs, &layer, false), 32u);
    EXPECT_EQ(o.bs.size, 4u) << "nal_ref_idc 0: header and extension only";

    layer.nal.nal_ref_idc = 2;
    // Makes the adaptive base marking flag part of the syntax, so that the writer has to put out a
    // bit for it.
    layer.nal.use_ref_base_pic_flag = 1;
    // Set to 1 on purpose: the writer is expected to write 0 and to clear the flag in the layer as
    // well, so that state and stream agree.
    layer.refPic.adaptiveBaseMarkingFlag = 1;
    Out p;
    KemH264WritePrefixNal(&p.bs, &layer, true);
    EXPECT_EQ(layer.refPic.adaptiveBaseMarkingFlag, 0);
    // Start code, header, then the extension as the codec's reader sees it.
    ASSERT_EQ(p.bs.size, 9u);
    // 0x10 is 0001 0000: three flags of 0, the stop bit, then four alignment zeros. Together with
    // 4 bytes of start code, 1 of header and 3 of extension this makes the 9 bytes.
    EXPECT_EQ(p.Written()[8], 0x10) << "store_ref_base 0, adaptive base marking 0, extension 0, stop bit";
    KemH264Bitstream r;
    KemH264BitstreamInit(&r, p.bytes.data(), p.bs.size);
    uint8_t refIdc, type;
    // The last argument says that the data begins with a start code, to match the way it was
    // written.
    ASSERT_EQ(KemH264ParseNalHeader(&r, &refIdc, &type, true), 0u);
    EXPECT_EQ(type, 14);
    KemH264NalHeader back{};
    ASSERT_EQ(KemH264ParseNalHeaderSvcExtension(&r, &back), 0u);
    EXPECT_EQ(back.priority_id, 5);
    EXPECT_EQ(back.no_inter_layer_pred_flag, 1);
    EXPECT_EQ(back.temporal_id, 2);
    EXPECT_EQ(back.use_ref_base_pic_flag, 1);
    EXPECT_EQ(back.output_flag, 1);
    KemH264SpsDestruct(&sps);
}

// Puts five pairs of SPS and PPS and one slice into a single stream and builds the expected
// elements in the same order. The whole stream is then traced once and compared.
TEST(KemH264HeaderWriter, ParameterSetsAsFfmpegReadsThem)
{
    std::string dir = TempDir();
    struct Case
    {
        uint8_t profile;
        uint32_t w, h, wMbs, hMbs;
        bool cabac, transform8x8, constrainedIntra;
    };
    const Case cases[] = {
        {66, 1280, 720, 80, 45, false, false, false},
        {66, 1366, 768, 86, 48, false, false, true},
        {100, 1280, 720, 80, 45, true, true, false},
        {100, 1366, 768, 86, 48, true, true, true},
        {100, 176, 144, 11, 9, false, false, false},
    };
    std::vector<uint8_t> all;
    Elements expected;
    // Counts the sets and serves as their id, so no set replaces an earlier one.
    int n = 0;
    for (const Case& c : cases)
    {
        KemH264Sps s;
        KemH264SpsConstruct(&s, nullptr);
        KemH264SpsInitDefaults(&s, c.profile, (uint8_t)n, c.cabac, c.w, c.h, c.wMbs, c.hMbs, 4, 30);
        KemH264Pps p;
        // Going down from 30, the initial QP gives pic_init_qp_minus26 the values 4 to 0, one for
        // each case.
        KemH264PpsInitDefaults(&p, (uint8_t)n, (uint8_t)n, c.cabac, 30 - n, c.constrainedIntra);
        p.transform_8x8_mode_flag = c.transform8x8;
        // Runs from -2 to 2 over the five cases, so both signs of the signed code occur.
        p.chroma_qp_index_offset = (int8_t)(n - 2);
        p.second_chroma_qp_index_offset = c.transform8x8 ? -3 : 0;
        Out o;
        KemH264WriteSpsNal(&o.bs, &s, true);
        // Each NAL unit is escaped once it is complete and before the next begins, so that the
        // next one starts behind the inserted bytes.
        KemH264BitstreamInsertEmulationPrevention(&o.bs);
        KemH264WritePpsNal(&o.bs, &p, true);
        KemH264BitstreamInsertEmulationPrevention(&o.bs);
        auto bytes = o.Written();
        all.insert(all.end(), bytes.begin(), bytes.end());
        auto se = SpsElements(s), pe = PpsElements(p);
        expected.insert(expected.end(), se.begin(), se.end());
        expected.insert(expected.end(), pe.begin(), pe.end());
        KemH264SpsDestruct(&s);
        ++n;
    }
    // An IDR slice of the last set so that ffmpeg takes the file as a stream.
    {
        KemH264Sps s;
        KemH264SpsConstruct(&s, nullptr);
        const Case& c = cases[n - 1];
        KemH264SpsInitDefaults(&s, c.profile, (uint8_t)(n - 1), c.cabac, c.w, c.h, c.wMbs, c.hMbs, 4, 30);
        // The chroma offsets and the transform flag set in the loop are not repeated: the slice
        // header depends on the ids, the entropy coder, the deblocking control and the initial QP.
        // That QP is 26 here, so a slice QP of 30 is written as a delta of 4.
        KemH264Pps p;
        KemH264PpsInitDefaults(&p, (uint8_t)(n - 1), (uint8_t)(n - 1), c.cabac, 30 - (n - 1), c.constrainedIntra);
        KemH264LayerHeaderState layer{};
        layer.sps = &s;
        layer.pps = &p;
        layer.nal.nal_ref_idc = 3;
        layer.nal.nal_unit_type = 5;
        KemH264SliceHeader h;
        KemH264SliceHeaderInitDefaults(&layer, 0, &h);
        h.slice_type = 7;
        Out o;
        KemH264WriteSliceHeaderAvc(&o.bs, &layer, &h, 30, true);
        PutSliceTail(o, false);
        KemH264BitstreamInsertEmulationPrevention(&o.bs);
        auto bytes = o.Written();
        all.insert(all.end(), bytes.begin(), bytes.end());
        auto se = SliceElements(layer, h);
        expected.insert(expected.end(), se.begin(), se.end());
        KemH264SpsDestruct(&s);
    }
    std::vector<kemtrace::Structure> trace;
    std::string error;
    ASSERT_TRUE(kemtrace::Trace(dir, "parameter-sets", all, &trace, &error)) << error;
    Elements got;
    // The trace has one entry for each parsed unit; joined together they line up with the flat
    // expected list.
    for (const auto& s : trace)
        got.insert(got.end(), s.elements.begin(), s.elements.end());
    EXPECT_EQ(HeaderOnly(got), expected);
}

// Codes 24 frames for each layering setup the way an encoder would: take a picture from the
// buffer, select its references, write the header, store the picture if it is a reference. The
// marking and list commands come from the picture buffer, so its results and the header writer are
// tested together.
TEST(KemH264HeaderWriter, SliceHeadersOfEveryLayeringModeAsFfmpegReadsThem)
{
    std::string dir = TempDir();
    KemTestAllocator parent;
    KemAlignedAllocator aligned{};
    ASSERT_TRUE(KemAlignedAllocatorConstruct(&aligned, 16, parent.get()));
    struct Case
    {
        uint32_t mode;
        uint32_t maxRef;
        bool markAll;
        bool multiple;
        bool cabac;
    };
    const Case cases[] = {
        {0, 1, false, false, false}, {2, 1, false, false, false}, {3, 2, false, false, true},
        {3, 4, true, false, false},  {4, 4, false, true, false},  {4, 6, true, true, true},
    };
    for (const Case& c : cases)
    {
        std::string name = "mode" + std::to_string(c.mode) + (c.markAll ? "-all" : "") + (c.multiple ? "-multi" : "") +
                           (c.cabac ? "-cabac" : "");
        SCOPED_TRACE(name);
        KemH264Dpb store{};
        store.mode = c.mode;
        // The same 256 is the modulus of frameNum in the loop; the two have to agree.
        store.maxFrameNum = 256;
        ASSERT_TRUE(KemH264DpbConstruct(&store, c.maxRef, 32, 32, false, &aligned));
        KemH264Sps sps;
        KemH264SpsConstruct(&sps, nullptr);
        KemH264SpsInitDefaults(&sps, c.cabac ? 100 : 66, 0, c.cabac, 32, 32, 2, 2, (uint8_t)c.maxRef, 30);
        KemH264Pps pps;
        KemH264PpsInitDefaults(&pps, 0, 0, c.cabac, 28, false);
        Out o;
        KemH264WriteSpsNal(&o.bs, &sps, true);
        KemH264BitstreamInsertEmulationPrevention(&o.bs);
        KemH264WritePpsNal(&o.bs, &pps, true);
        KemH264BitstreamInsertEmulationPrevention(&o.bs);
        Elements expected = SpsElements(sps);
        Elements ppsElements = PpsElements(pps);
        expected.insert(expected.end(), ppsElements.begin(), ppsElements.end());

        uint32_t lastRef = 0;
        // 3 starts an IDR picture. The other values are passed on to the picture buffer, and 2 may
        // also ask for the older long-term reference.
        const uint32_t kinds[] = {3, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0};
        for (uint32_t i = 0; i < sizeof(kinds) / sizeof(kinds[0]); ++i)
        {
            uint32_t kind = kinds[i];
            bool idr = kind == 3;
            // Empties the buffer before the position and the picture are requested, since an IDR
            // picture may not depend on anything coded before it.
            if (idr)
                KemH264DpbFlush(&store, nullptr);
            // Counts on from the last stored reference, not from the last frame. If frame 4 is a
            // reference and 5 is not, the frame after that has number 5 again.
            uint32_t frameNum = idr ? 0 : (lastRef + 1) % 256;
            uint32_t position = KemH264DpbTemporalPosition(&store, kind);
            KemH264LayerHeaderState layer{};
            layer.sps = &sps;
            layer.pps = &pps;
            layer.temporalLayeringMode = (int32_t)c.mode;
            layer.idrPicId = (uint16_t)(i % 3);
            layer.frameCounter = (uint16_t)frameNum;
            // Besides returning the picture to code into, this is given layer.refPic, the state
            // from which the header takes its commands.
            KemH264Picture* pic =
                KemH264DpbGetEncodePicture(&store, &layer.refPic, i, frameNum, true, kind, c.markAll);
            ASSERT_NE(pic, nullptr);
            if (!idr)
            {
                // There is an older long-term reference to choose only once two of them are held.
                bool older = kind == 2 && store.numLongTerm >= 2;
                ASSERT_EQ(KemH264DpbSelectReferences(&store, &layer.refPic, pic, c.mode == 3 ? position : frameNum,
                                                     older, false, false, c.multiple, c.markAll, false),
                          0u);
            }
            // A picture that is not a reference gets 0, which removes the marking part from its
            // header; IDR pictures get the highest value.
            layer.nal.nal_ref_idc = idr ? 3 : pic->isReference ? 2 : 0;
            layer.nal.nal_unit_type = idr ? 5 : 1;
            // Position 0 is the base layer, other even positions are layer 1 and odd ones layer 2.
            // Layer 2 is where modes 3 and up change the deblocking idc.
            layer.nal.temporal_id = (uint8_t)(position == 0 ? 0 : position % 2 == 0 ? 1 : 2);
            KemH264SliceHeader h;
            KemH264SliceHeaderInitDefaults(&layer, store.numShortTerm + store.numLongTerm, &h);
            h.slice_type = idr ? 7 : 5;
            // Replaces the default with the count that the selection arrived at, which may be
            // smaller than the number of stored pictures.
            h.num_ref_idx_l0_active_minus1 = layer.refPic.numRefIdxActiveMinus1;
            // The cycles of different length bring the three deblocking modes together with
            // varying offsets.
            h.disable_deblocking_filter_idc = (uint8_t)(i % 3);
            // i is unsigned, so 0 - 2 wraps to a huge value, and the cast to int8_t turns it back
            // into -2. The range is -2 to 2, and -1 to 2 for the next field.
            h.slice_alpha_c0_offset_div2 = (int8_t)(i % 5 - 2);
            h.slice_beta_offset_div2 = (int8_t)(2 - i % 4);
            h.cabac_init_idc = (uint8_t)(i % 3);
            KemH264WriteSliceHeaderAvc(&o.bs, &layer, &h, 20 + i % 10, true);
            // 28 is the initial QP of the PPS, so the deltas run from -8 to 1.
            EXPECT_EQ(h.slice_qp_delta, (int8_t)(20 + i % 10 - 28));
            // CABAC slice data starts on a byte boundary, and the gap is filled with ones.
            // HeaderOnly takes these bits out of the trace again.
            if (c.cabac)
                while (o.bs.bitPosition & 7)
                    KemH264BitstreamPutBits(&o.bs, 1, 1); // cabac_alignment_one_bit
            PutSliceTail(o, c.cabac);
            KemH264BitstreamInsertEmulationPrevention(&o.bs);
            Elements se = SliceElements(layer, h);
            expected.insert(expected.end(), se.begin(), se.end());
            // Stored after the header is written, so the picture is not counted among its own
            // references but is there for the next frame.
            if (pic->isReference)
            {
                KemH264DpbStorePicture(&store, pic);
                lastRef = frameNum;
            }
        }
        std::vector<kemtrace::Structure> trace;
        std::string error;
        ASSERT_TRUE(kemtrace::Trace(dir, name, o.Written(), &trace, &error)) << error;
        Elements got;
        for (const auto& s : trace)
            got.insert(got.end(), s.elements.begin(), s.elements.end());
        EXPECT_EQ(HeaderOnly(got), expected);
        // The buffer was built on the aligned allocator, so it is taken down for each case, before
        // the allocator goes at the end.
        KemH264DpbDestruct(&store);
        KemH264SpsDestruct(&sps);
    }
    KemAlignedAllocatorDestruct(&aligned);
}

namespace
{
// slice_header_in_scalable_extension() read as the standard lays it out, for what the
// writer produces (pic_order_cnt_type 2, P and I slices, no weighted prediction).
struct SvcRead
{
    KemH264NalHeader nal{};
    uint32_t firstMb = 0, sliceType = 0, ppsId = 0, frameNum = 0, idrPicId = 0, override = 0, activeMinus1 = 0;
    uint32_t modification = 0, storeRefBase = 0, adaptiveBase = 0, qpDelta = 0;
    // Codes and operands in the order read, without names: a modification 0 with value 2 and the
    // end code give 0, 2, 3. For an IDR picture mmcos holds its two marking flags instead.
    std::vector<uint32_t> mods, mmcos;
    uint32_t deblock = 0, refLayerDqId = 0, interLayerIdc = 0, constrainedResampling = 0, skip = 0, numMbsMinus1 = 0;
    // Values start at what the syntax implies when an element is absent. The scan range therefore
    // ends at 15, the last coefficient, and not at 0.
    uint32_t adaptiveBaseMode = 0, defaultBaseMode = 0, adaptiveMotion = 0, defaultMotion = 0, adaptiveResidual = 0,
             defaultResidual = 0, scanStart = 0, scanEnd = 15;
    int32_t sliceQpDelta = 0, alpha = 0, beta = 0, ilAlpha = 0, ilBeta = 0;
};

// Expects one NAL unit of type 20 without a start code. Returns false for another type, for a
// header that does not parse and for a read past the end. sps and pps must be those the slice was
// written with, since they decide which elements are present.
bool ReadSvcSlice(const std::vector<uint8_t>& nalBytes, const KemH264Sps& sps, const KemH264Pps& pps, SvcRead* r)
{
    std::vector<uint8_t> bytes = nalBytes;
    KemH264Bitstream bs;
    KemH264BitstreamInit(&bs, bytes.data(), (uint32_t)bytes.size());
    uint8_t refIdc, type;
    if (KemH264ParseNalHeader(&bs, &refIdc, &type, false) != 0 || type != 20)
        return false;
    // The basic header parser returns this value on its own. It is copied because the marking
    // branch below tests it in nal.
    r->nal.nal_ref_idc = refIdc;
    if (KemH264ParseNalHeaderSvcExtension(&bs, &r->nal) != 0)
        return false;
    auto ue = [&] {
        uint32_t v = 0;
        KemH264BitstreamReadUe32(&bs, &v);
        return v;
    };
    auto se = [&] {
        int32_t v = 0;
        KemH264BitstreamReadSe32(&bs, &v);
        return v;
    };
    auto u = [&](uint32_t n) { return KemH264BitReaderReadBits(&bs, n); };
    r->firstMb = ue();
    r->sliceType = ue();
    r->ppsId = ue();
    // frame_num has a fixed length that the SPS sets; a wrong length here would shift all that
    // follows.
    r->frameNum = u(sps.log2_max_frame_num_minus4 + 4);
    // Type 20 is used for IDR and other slices alike, so the flag comes from the extension and not
    // from the type.
    if (r->nal.idr_flag)
        r->idrPicId = ue();
    // Slices of higher quality levels carry no reference list or marking elements, and go straight
    // to the QP.
    if (r->nal.quality_id == 0)
    {
        if (r->sliceType == 0)
        {
            r->override = u(1);
            if (r->override)
                r->activeMinus1 = ue();
        }
        if (r->sliceType != 2)
        {
            r->modification = u(1);
            while (r->modification)
            {
                uint32_t idc = ue();
                r->mods.push_back(idc);
                if (idc == 3)
                    break;
                r->mods.push_back(ue());
            }
        }
        if (r->nal.nal_ref_idc)
        {
            if (r->nal.idr_flag)
            {
                r->mmcos.push_back(u(1));
                r->mmcos.push_back(u(1));
            }
            else if (u(1))
                for (;;)
                {
                    uint32_t op = ue();
                    r->mmcos.push_back(op);
                    if (op == 0)
                        break;
                    // Takes the first operand of each operation that has one. Operation 3 has a
                    // second, read below, and operation 5 has none.
                    if (op == 1 || op == 3 || op == 2 || op == 6 || op == 4)
                        r->mmcos.push_back(ue());
                    if (op == 3)
                        r->mmcos.push_back(ue());
                }
            if (!sps.slice_header_restriction_flag)
            {
                r->storeRefBase = u(1);
                // The flag is present only if a base picture is used or stored, and not for IDR
                // pictures. No commands are read behind it because the writer puts out 0.
                if ((r->nal.use_ref_base_pic_flag || r->storeRefBase) && !r->nal.idr_flag)
                    r->adaptiveBase = u(1);
            }
        }
    }
    if (pps.entropy_coding_mode_flag && r->sliceType != 2)
        ue();
    r->sliceQpDelta = se();
    if (pps.deblocking_filter_control_present_flag)
    {
        r->deblock = ue();
        if (r->deblock != 1)
        {
            r->alpha = se();
            r->beta = se();
        }
    }
    // The rest of the header up to the scan range concerns prediction from the reference layer,
    // and is absent when that is switched off.
    if (!r->nal.no_inter_layer_pred_flag)
    {
        // Naming the reference layer, its deblocking and its resampling is left to quality level
        // 0; higher levels start at the skip flag.
        if (r->nal.quality_id == 0)
        {
            r->refLayerDqId = ue();
            if (sps.inter_layer_deblocking_filter_control_present_flag)
            {
                r->interLayerIdc = ue();
                if (r->interLayerIdc != 1)
                {
                    r->ilAlpha = se();
                    r->ilBeta = se();
                }
            }
            r->constrainedResampling = u(1);
        }
        r->skip = u(1);
        if (r->skip)
            r->numMbsMinus1 = ue();
        else
        {
            // Each default is read only when its adaptive flag is 0, as with an adaptive choice
            // the macroblocks signal it themselves. A base mode default of 1 settles motion as
            // well, so the motion flags are then absent.
            r->adaptiveBaseMode = u(1);
            if (!r->adaptiveBaseMode)
                r->defaultBaseMode = u(1);
            if (!r->defaultBaseMode)
            {
                r->adaptiveMotion = u(1);
                if (!r->adaptiveMotion)
                    r->defaultMotion = u(1);
            }
            r->adaptiveResidual = u(1);
            if (!r->adaptiveResidual)
                r->defaultResidual = u(1);
        }
    }
    // A skipped slice has no coefficients, so it has no scan range either; the 0 and 15 set at the
    // start remain.
    if (!sps.slice_header_restriction_flag && !r->skip)
    {
        r->scanStart = u(4);
        r->scanEnd = u(4);
    }
    // Single reads are not checked; running past the end is caught here once for the whole header.
    return !KemH264BitReaderOverrun(&bs);
}
} // namespace

// Writes a slice header for each case and takes it apart with ReadSvcSlice. The cases switch off
// different parts of the syntax, and the expectations follow the same conditions.
TEST(KemH264HeaderWriter, SvcSliceHeadersReadBack)
{
    KemTestAllocator alloc;
    KemH264Sps sps;
    KemH264SpsConstruct(&sps, alloc.get());
    KemH264SpsInitDefaults(&sps, 83, 1, false, 64, 64, 4, 4, 2, 30);
    KemH264Pps pps;
    KemH264PpsInitDefaults(&pps, 1, 1, false, 30, false);
    struct Case
    {
        const char* name;
        uint8_t quality, idr, refIdc, noInterLayer, skip, restriction, ilIdc, sliceType, deblock;
    };
    const Case cases[] = {
        {"EP enhancement slice", 0, 0, 2, 0, 0, 0, 0, 10, 0},
        {"EI IDR slice", 0, 1, 3, 0, 0, 0, 1, 12, 2},
        {"skipped slice, restricted header", 0, 0, 2, 0, 1, 1, 2, 10, 1},
        {"quality layer", 1, 0, 2, 0, 0, 0, 0, 10, 0},
        {"no inter-layer prediction", 0, 0, 0, 1, 0, 0, 0, 10, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Writer and reader share this SPS, so the flag has to be set before both and applies to
        // the two alike.
        sps.slice_header_restriction_flag = c.restriction;
        KemH264LayerHeaderState layer{};
        layer.sps = &sps;
        layer.pps = &pps;
        layer.temporalLayeringMode = 3;
        layer.idrPicId = 5;
        layer.nal = KemH264NalHeader{c.refIdc, 20, c.idr, 3, c.noInterLayer, 1, c.quality, 2, 0, 0, 1};
        layer.storeRefBasePicFlag = 1;
        // Set so that the test can show it does not reach the stream.
        layer.refPic.adaptiveBaseMarkingFlag = 1;
        // One modification, idc 0 with difference 2, closed by 3. The marking below has the same
        // form: operation 1 with 4, closed by 0.
        layer.refPic.modificationFlag = 1;
        layer.refPic.modificationIdc[0] = 0;
        layer.refPic.absDiffPicNumMinus1[0] = 2;
        layer.refPic.modificationIdc[1] = 3;
        layer.refPic.adaptiveMarkingFlag = 1;
        layer.refPic.mmco[0] = 1;
        layer.refPic.differenceOfPicNumsMinus1[0] = 4;
        layer.refPic.mmco[1] = 0;
        layer.refLayerDqId = 0;
        layer.disableInterLayerDeblockingFilterIdc = c.ilIdc;
        layer.interLayerSliceAlphaC0OffsetDiv2 = -2;
        layer.interLayerSliceBetaOffsetDiv2 = 3;
        layer.constrainedIntraResamplingFlag = 1;
        // The test does not set frame_num in the header; the 9 read back comes from this counter.
        layer.frameCounter = 9;
        KemH264SliceHeader h;
        // The two references passed here lead to the override flag and the active count minus 1 of
        // 1 expected below.
        KemH264SliceHeaderInitDefaults(&layer, 2, &h);
        // The layer has 4x4 macroblocks. Starting at 4, a count of 11 + 1 takes in 4 to 15, the
        // rest of the picture.
        h.first_mb_in_slice = 4;
        h.slice_type = c.sliceType;
        h.slice_skip_flag = c.skip;
        h.num_mbs_in_slice_minus1 = 11;
        h.disable_deblocking_filter_idc = c.deblock;
        h.slice_alpha_c0_offset_div2 = 1;
        h.slice_beta_offset_div2 = -1;
        h.scan_idx_start = 1;
        h.scan_idx_end = 9;
        Out o;
        uint32_t bits = KemH264WriteSliceHeaderSvc(&o.bs, &layer, &h, 24, false);
        EXPECT_EQ(bits, o.bs.bitPosition);
        SvcRead r;
        ASSERT_TRUE(ReadSvcSlice(o.Written(), sps, pps, &r));
        EXPECT_EQ(r.nal.dependency_id, 1);
        EXPECT_EQ(r.nal.quality_id, c.quality);
        EXPECT_EQ(r.nal.temporal_id, 2);
        EXPECT_EQ(r.firstMb, 4u);
        EXPECT_EQ(r.sliceType, c.sliceType - 10u);
        EXPECT_EQ(r.ppsId, 1u);
        EXPECT_EQ(r.frameNum, 9u);
        EXPECT_EQ(r.idrPicId, c.idr ? 5u : 0u);
        // The initial QP is 30, so a slice QP of 24 gives -6.
        EXPECT_EQ(r.sliceQpDelta, 24 - 30);
        if (c.quality == 0 && c.sliceType == 10)
        {
            EXPECT_EQ(r.override, 1u);
            EXPECT_EQ(r.activeMinus1, 1u);
            EXPECT_EQ(r.mods, (std::vector<uint32_t>{0, 2, 3}));
        }
        if (c.quality == 0 && c.refIdc && !c.idr)
        {
            EXPECT_EQ(r.mmcos, (std::vector<uint32_t>{1, 4, 0}));
            // A restricted header leaves the flag out, so 0 is read although the layer asks for
            // the base picture to be stored.
            EXPECT_EQ(r.storeRefBase, c.restriction ? 0u : 1u);
            EXPECT_EQ(r.adaptiveBase, 0u) << "written as 0";
        }
        // Upper temporal layers of mode 3 filter every edge.
        EXPECT_EQ(r.deblock, c.deblock == 1 ? 1u : 0u);
        if (!c.noInterLayer)
        {
            EXPECT_EQ(r.skip, c.skip);
            if (c.quality == 0)
            {
                EXPECT_EQ(r.interLayerIdc, c.ilIdc);
                // With idc 1 the offsets are not written and the reader keeps its 0.
                EXPECT_EQ(r.ilAlpha, c.ilIdc == 1 ? 0 : -2);
                EXPECT_EQ(r.constrainedResampling, 1u);
            }
            if (c.skip)
            {
                EXPECT_EQ(r.numMbsMinus1, 11u);
            }
            else
            {
                // The enhancement defaults: adaptive base mode and residual prediction, motion
                // prediction off (the coders predict vectors from the neighbours).
                EXPECT_EQ(r.adaptiveBaseMode, 1u);
                EXPECT_EQ(r.adaptiveMotion, 0u);
                EXPECT_EQ(r.defaultMotion, 0u);
                EXPECT_EQ(r.adaptiveResidual, 1u);
            }
        }
        // The 9 set in h is visible only if the range is written; a restricted or skipped slice
        // leaves the implied 15.
        EXPECT_EQ(r.scanEnd, c.restriction || c.skip ? 15u : 9u);
    }
    KemH264SpsDestruct(&sps);
}
