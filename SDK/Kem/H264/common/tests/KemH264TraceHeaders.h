// Runs ffmpeg's trace_headers bitstream filter over an Annex B file and returns what it printed,
// one entry per syntax structure (NAL unit or SEI message) with its elements in order.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

#include "H264/common/KemH264Vui.h"
#include "Os/testing/KemTestCommands.h"

namespace kemtrace
{
// One heading line and the element lines under it. Pairs in a vector keep the printed order and
// allow a name to occur more than once, which a map would lose.
struct Structure
{
    std::string title;
    std::vector<std::pair<std::string, int64_t>> elements;
};

inline int Run(const std::string& command) { return RunCommand(command); }
inline std::string ReadFile(const std::string& path) { return ReadWholeFile(path); }
inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) { return WriteFileBytes(path, bytes); }

// Works line by line: a line starting with a digit is an element of the latest structure, and any
// other line opens a new one. An element line such as "0 forbidden_zero_bit 0 = 0" yields the name
// and the value 0.
inline std::vector<Structure> Parse(const std::string& text)
{
    std::vector<Structure> out;
    std::istringstream lines(text);
    std::string line;
    bool inPackets = false; // what comes before is the extradata, printed once more with the packets
    while (std::getline(lines, line))
    {
        // ffmpeg prints other messages to the same stream; lines without the filter's tag are
        // dropped.
        size_t tag = line.find("[trace_headers @ ");
        if (tag == std::string::npos)
            continue;
        size_t close = line.find("] ", tag);
        if (close == std::string::npos)
            continue;
        std::string rest = line.substr(close + 2);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (rest.rfind("Packet:", 0) == 0)
        {
            inPackets = true;
            continue;
        }
        if (!inPackets)
            continue;
        // The cast matters because isdigit is undefined for negative char values. Elements start
        // with their bit position, hence the digit.
        if (rest.empty() || !isdigit((unsigned char)rest[0]))
        {
            out.push_back(Structure{rest, {}});
            continue;
        }
        std::istringstream fields(rest);
        std::string position, name, bits, eq;
        int64_t value = 0;
        fields >> position >> name >> bits >> eq >> value;
        // Without the equals sign in fourth place the line is not an element. The second check
        // guards back() when an element comes before any heading.
        if (eq == "=" && !out.empty())
            out.back().elements.emplace_back(name, value);
    }
    return out;
}

// Writes bytes to dir/name.264 and traces it; false with the command's output in error.
inline bool Trace(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes,
                  std::vector<Structure>* out, std::string* error)
{
    std::string file = dir + "/" + name + ".264", trace = dir + "/" + name + ".trace";
    // The comma expression stores the message and then yields false as the return value.
    if (!WriteFile(file, bytes))
        return *error = "cannot write " + file, false;
    // Stream copy hands the NAL units to the filter without decoding them, and the null muxer
    // discards the output. ffmpeg logs to standard error, so that is what goes to the trace file.
    // Standard input is left alone.
    if (Run("ffmpeg -hide_banner -nostats -nostdin -f h264 -i " + file +
            " -c copy -bsf:v trace_headers -f null - 2> " + trace) != 0)
        return *error = ReadFile(trace), false;
    *out = Parse(ReadFile(trace));
    // Reached only on success; on either failure out keeps its earlier content.
    return true;
}
} // namespace kemtrace

// The same output read unit by unit, with each element's bit position, for the packets of a
// stream: one unit per NAL header; payload blocks (SEI messages) join the unit before them.
struct TraceElement
{
    std::string name;
    int64_t value;
    // The number in the first column of the element's line, which kemtrace::Parse reads and
    // discards.
    uint32_t position;
};

struct TraceUnit
{
    std::string title;
    // Both stay 0 until the folding pass finds the matching NAL header elements.
    uint8_t refIdc = 0, type = 0;
    std::vector<TraceElement> elements;
};

// Works in two passes. The first groups element lines under their headings as kemtrace::Parse
// does; the second joins groups without a NAL header to the unit before them.
inline std::vector<TraceUnit> ParseTraceHeaders(const std::string& text)
{
    std::vector<TraceUnit> units;
    std::istringstream lines(text);
    std::string line;
    bool inPackets = false;
    TraceUnit* current = nullptr;
    while (std::getline(lines, line))
    {
        size_t tag = line.find("[trace_headers @ ");
        // A missing tag passes its npos on to close, so one test rejects both kinds of line.
        size_t close = tag == std::string::npos ? tag : line.find("] ", tag);
        if (close == std::string::npos)
            continue;
        std::string rest = line.substr(close + 2);
        if (rest.rfind("Packet:", 0) == 0)
        {
            inPackets = true;
            // Elements printed before the next heading are then ignored and don't end up in the
            // last unit of the previous packet.
            current = nullptr;
            continue;
        }
        if (!inPackets)
            continue;
        if (rest.empty() || !isdigit((unsigned char)rest[0]))
        {
            units.push_back(TraceUnit{rest, 0, 0, {}});
            // Taken again after every push_back, since growth may move the units and invalidate
            // the old pointer.
            current = &units.back();
            continue;
        }
        std::istringstream fields(rest);
        TraceElement e;
        std::string bits, eq;
        fields >> e.position >> e.name >> bits >> eq >> e.value;
        if (current && eq == "=")
            current->elements.push_back(e);
    }
    std::vector<TraceUnit> folded;
    for (TraceUnit& u : units)
    {
        bool hasHeader = false;
        for (const TraceElement& e : u.elements)
        {
            // The presence of nal_unit_type is what marks a group as a unit of its own;
            // nal_ref_idc alone doesn't.
            if (e.name == "nal_unit_type")
            {
                hasHeader = true;
                u.type = (uint8_t)e.value;
            }
            else if (e.name == "nal_ref_idc")
                u.refIdc = (uint8_t)e.value;
        }
        // An SEI NAL unit followed by a payload block gives one entry: the block's elements are
        // appended and its heading is dropped. The empty check keeps a first group without a
        // header, as there is no unit to join.
        if (hasHeader || folded.empty())
            folded.push_back(u);
        else
            folded.back().elements.insert(folded.back().elements.end(), u.elements.begin(), u.elements.end());
    }
    return folded;
}

// Appends the VUI's elements in bitstream order, named as trace_headers names them.
inline void AddVuiElements(const KemH264VuiParameters& v, std::vector<std::pair<std::string, int64_t>>& out)
{
    // Widens each field to int64_t, the value type of Structure::elements, so the two lists can be
    // compared directly.
    auto add = [&](const std::string& n, int64_t x) { out.emplace_back(n, x); };
    add("aspect_ratio_info_present_flag", v.aspect_ratio_info_present_flag);
    // Presence flags are listed even when 0, but the fields they govern only when set. An entry
    // too many or too few would shift all later ones in an ordered comparison.
    if (v.aspect_ratio_info_present_flag)
    {
        add("aspect_ratio_idc", v.aspect_ratio_idc);
        // 255 is Extended_SAR, the one value for which the stream carries an explicit width and
        // height.
        if (v.aspect_ratio_idc == 255)
        {
            add("sar_width", v.sar_width);
            add("sar_height", v.sar_height);
        }
    }
    add("overscan_info_present_flag", v.overscan_info_present_flag);
    if (v.overscan_info_present_flag)
        add("overscan_appropriate_flag", v.overscan_appropriate_flag);
    add("video_signal_type_present_flag", v.video_signal_type_present_flag);
    if (v.video_signal_type_present_flag)
    {
        add("video_format", v.video_format);
        add("video_full_range_flag", v.video_full_range_flag);
        add("colour_description_present_flag", v.colour_description_present_flag);
        if (v.colour_description_present_flag)
        {
            add("colour_primaries", v.colour_primaries);
            add("transfer_characteristics", v.transfer_characteristics);
            add("matrix_coefficients", v.matrix_coefficients);
        }
    }
    add("chroma_loc_info_present_flag", v.chroma_loc_info_present_flag);
    if (v.chroma_loc_info_present_flag)
    {
        add("chroma_sample_loc_type_top_field", v.chroma_sample_loc_type_top_field);
        add("chroma_sample_loc_type_bottom_field", v.chroma_sample_loc_type_bottom_field);
    }
    add("timing_info_present_flag", v.timing_info_present_flag);
    if (v.timing_info_present_flag)
    {
        add("num_units_in_tick", v.num_units_in_tick);
        add("time_scale", v.time_scale);
        add("fixed_frame_rate_flag", v.fixed_frame_rate_flag);
    }
    // Shared by the NAL and VCL parameters, which have the same syntax. With both present, the
    // same names appear twice and only their order tells them apart.
    auto hrd = [&](const KemH264HrdParameters& h)
    {
        add("cpb_cnt_minus1", h.cpb_cnt_minus1);
        add("bit_rate_scale", h.bit_rate_scale);
        add("cpb_size_scale", h.cpb_size_scale);
        // The count is stored minus one, so the bound is inclusive: a value of 0 still lists one
        // entry, with the suffix "[0]".
        for (int i = 0; i <= h.cpb_cnt_minus1; ++i)
        {
            std::string n = "[" + std::to_string(i) + "]";
            add("bit_rate_value_minus1" + n, h.bit_rate_value_minus1[i]);
            add("cpb_size_value_minus1" + n, h.cpb_size_value_minus1[i]);
            add("cbr_flag" + n, h.cbr_flag[i]);
        }
        add("initial_cpb_removal_delay_length_minus1", h.initial_cpb_removal_delay_length_minus1);
        add("cpb_removal_delay_length_minus1", h.cpb_removal_delay_length_minus1);
        add("dpb_output_delay_length_minus1", h.dpb_output_delay_length_minus1);
        add("time_offset_length", h.time_offset_length);
    };
    add("nal_hrd_parameters_present_flag", v.nal_hrd_parameters_present_flag);
    if (v.nal_hrd_parameters_present_flag)
        hrd(v.nalHrd);
    add("vcl_hrd_parameters_present_flag", v.vcl_hrd_parameters_present_flag);
    if (v.vcl_hrd_parameters_present_flag)
        hrd(v.vclHrd);
    // Written once after both HRD blocks if either is present, so it can't be part of the lambda.
    if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag)
        add("low_delay_hrd_flag", v.low_delay_hrd_flag);
    add("pic_struct_present_flag", v.pic_struct_present_flag);
    add("bitstream_restriction_flag", v.bitstream_restriction_flag);
    if (v.bitstream_restriction_flag)
    {
        add("motion_vectors_over_pic_boundaries_flag", v.motion_vectors_over_pic_boundaries_flag);
        add("max_bytes_per_pic_denom", v.max_bytes_per_pic_denom);
        add("max_bits_per_mb_denom", v.max_bits_per_mb_denom);
        add("log2_max_mv_length_horizontal", v.log2_max_mv_length_horizontal);
        add("log2_max_mv_length_vertical", v.log2_max_mv_length_vertical);
        add("max_num_reorder_frames", v.max_num_reorder_frames);
        add("max_dec_frame_buffering", v.max_dec_frame_buffering);
    }
}
