// Real streams read completely: x264 (baseline CAVLC, main CABAC, high with the 8 × 8 transform,
// several slices, four references, sizes that need cropping, SAR, colour description and HRD)
// and libopenh264 through kem-openh264-peer (temporal layers, prefix NAL units, long-term
// references, a second spatial layer in subset SPS and NAL unit type 20). Every NAL unit is
// checked against a start-code split written here, every SPS element against what ffmpeg's
// trace_headers prints for it, and the SVC headers against the layers the peer reports.
//
// Each stream is made from a few ffmpeg testsrc2 frames the first time a test of this program
// run asks for it (ctest runs every test in a process of its own, so each makes only its own).
// With KEM_H264_CAPTURE_DIR=<tree>/fuzz the NAL units are stored as seeds of the fuzz corpora.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "H264/common/KemH264BitReader.h"
#include "H264/common/KemH264Nal.h"
#include "H264/common/KemH264Sps.h"
#include "H264/common/KemH264Status.h"
#include "H264/common/testing/KemH264StreamCorpus.h"
#include "KemH264TraceHeaders.h"
#include "Os/KemAllocator.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemTestFiles.h"
#include "tests/peers/KemTestPath.h"

namespace
{
// Encodes short generated clips and checks the NAL unit reader, the SPS parser and the SVC header
// parser against independent readings of the same bytes. GetStream has MakeStream encode and trace
// a stream on first use, then keeps it in g_streams until the suite ends. One test walks the units
// in step with the split from SplitSyntaxUnits and hands the payloads of parameter sets and SVC
// units to their parsers. The other cuts the stream at intervals and checks that reading stays
// within the data. SetUpTestSuite must have filled g_dir before a stream is asked for, or the
// stream only carries an error.
struct StreamSpec
{
    // Serves as file name in the temporary folder, key of g_streams, prefix of stored seeds and,
    // with punctuation turned into underscores, test name. Two rows must therefore differ in more
    // than punctuation.
    const char* name;
    bool openh264;
    int width, height, frames;
    // Goes to the encoder as it stands. The test also searches it for options such as "--ref 4" to
    // decide what to expect in the SPS, so an option written differently loses its check without a
    // failure.
    const char* args;
    int temporal, spatial; // openh264 only
};

// 1366 and 1080 are not multiples of 16, which forces cropping: 1366 needs 86 macroblocks, or 1376
// samples. The openh264 sizes are multiples of 16 both in full and halved (352x288 and 176x144),
// and the subset SPS check relies on this because it compares sizes without cropping.
const StreamSpec kStreams[] = {
    {"x264-baseline-cavlc-176x144", false, 176, 144, 3,
     "--profile baseline --ref 4 --slices 3 --keyint 2 --sar 4:3 --nal-hrd vbr --vbv-maxrate 500 --vbv-bufsize 1000", 0,
     0},
    {"x264-main-cabac-176x144", false, 176, 144, 3,
     "--profile main --bframes 2 --slices 2 --colorprim bt470bg --transfer smpte170m --colormatrix bt470bg "
     "--range pc",
     0, 0},
    {"x264-high-8x8-1366x768", false, 1366, 768, 2,
     "--preset veryfast --profile high --8x8dct --ref 4 --slices 4 --nal-hrd cbr --bitrate 2000 "
     "--vbv-maxrate 2000 --vbv-bufsize 2000",
     0, 0},
    {"x264-high-1920x1080", false, 1920, 1080, 2, "--preset veryfast --profile high --ref 4 --sar 7:5", 0, 0},
    {"openh264-t2-176x144", true, 176, 144, 6, "--ltr --prefix", 2, 1},
    {"openh264-t4-s2-352x288", true, 352, 288, 9, "--ltr --prefix", 4, 2},
    {"openh264-t3-s2-cabac-320x192", true, 320, 192, 6, "--prefix --cabac", 3, 2},
};

struct Layer
{
    int spatial, temporal;
};

struct Stream
{
    std::vector<uint8_t> bytes;
    std::vector<TraceUnit> trace; // units of the packets, in order (extradata left out)
    std::vector<Layer> layers;    // coded layers the openh264 peer reported, in order
    // Empty means the stream is usable; the tests assert on this and not on a return value.
    std::string error;
};

std::string g_dir;
std::unique_ptr<KemTestTempDir> g_folder; // holds g_dir while the suite runs
// References to map entries stay valid while others are added, which lets GetStream return one.
// TearDownTestSuite ends their life.
std::map<std::string, Stream> g_streams;

// Fails at the first step that goes wrong, leaving the reason in stream->error. The comma
// expressions set that text and then return false.
bool MakeStream(const StreamSpec& spec, Stream* stream)
{
    std::string base = g_dir + "/" + spec.name;
    std::string yuv = base + ".yuv", out = base + ".264", trace = base + ".trace", layers = base + ".layers";
    if (!MakeTestsrc2Yuv(yuv, spec.width, spec.height, spec.frames, ""))
        return stream->error = "ffmpeg testsrc2 failed", false;
    std::string encode;
    // The peer's standard output becomes the layer list that is read back below, so its messages
    // on standard error must not go into the same file.
    if (spec.openh264)
        encode = std::string(KEM_OPENH264_PEER) + " --input " + yuv + " --width " + std::to_string(spec.width) +
                 " --height " + std::to_string(spec.height) + " --frames " + std::to_string(spec.frames) +
                 " --temporal " + std::to_string(spec.temporal) + " --spatial " + std::to_string(spec.spatial) + " " +
                 spec.args + " --output " + out + " > " + layers + " 2> /dev/null";
    else
        encode = X264Command(yuv, out, spec.width, spec.height, spec.args);
    if (RunCommand(encode) != 0)
        return stream->error = "encoder failed: " + encode, false;
    // trace_headers writes through ffmpeg's log, hence the redirected standard error. "-c copy"
    // passes the encoded units through without re-encoding them, and "-nostats" keeps progress
    // lines out of the text to be parsed.
    if (RunCommand("ffmpeg -hide_banner -nostats -nostdin -i " + out + " -c copy -bsf:v trace_headers -f null - 2> " +
            trace) != 0)
        return stream->error = "ffmpeg trace_headers failed", false;
    std::string bytes = ReadWholeFile(out);
    stream->bytes.assign(bytes.begin(), bytes.end());
    stream->trace = ParseTraceHeaders(ReadWholeFile(trace));
    std::istringstream lines(ReadWholeFile(layers));
    std::string word;
    int frame, vcl, s, t, q, nals;
    // A line is a word and six numbers, and reading stops at the first one that does not fit. Only
    // lines with a nonzero vcl count as coded layers: the numbers 0 1 1 2 0 3 add Layer{1, 2},
    // that is spatial 1 and temporal 2.
    while (lines >> word >> frame >> vcl >> s >> t >> q >> nals)
        if (vcl)
            stream->layers.push_back(Layer{s, t});
    return true;
}

// The SPS elements in bitstream order, as trace_headers names them, from the parsed record.
// Elements the parser only checks (chroma format, bit depths, frame_mbs_only_flag) are given
// the one value it accepts.
std::vector<std::pair<std::string, int64_t>> SpsElements(const KemH264Sps& s)
{
    std::vector<std::pair<std::string, int64_t>> out;
    auto add = [&](const std::string& n, int64_t v) { out.emplace_back(n, v); };
    add("profile_idc", s.profile_idc);
    add("level_idc", s.level_idc);
    add("seq_parameter_set_id", s.seq_parameter_set_id);
    // Only these profiles carry the chroma and bit depth elements in the SPS. For baseline (66) or
    // main (77) the trace has none, and adding them would make the lists differ.
    switch (s.profile_idc)
    {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
        add("chroma_format_idc", 1);
        add("bit_depth_luma_minus8", 0);
        add("bit_depth_chroma_minus8", 0);
        add("qpprime_y_zero_transform_bypass_flag", 0);
        add("seq_scaling_matrix_present_flag", s.seq_scaling_matrix_present_flag);
        break;
    default:
        break;
    }
    add("log2_max_frame_num_minus4", s.log2_max_frame_num_minus4);
    add("pic_order_cnt_type", s.pic_order_cnt_type);
    // Type 2 has no further elements, so nothing is added for it.
    if (s.pic_order_cnt_type == 0)
        add("log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb_minus4);
    else if (s.pic_order_cnt_type == 1)
    {
        add("delta_pic_order_always_zero_flag", s.delta_pic_order_always_zero_flag);
        add("offset_for_non_ref_pic", s.offset_for_non_ref_pic);
        add("offset_for_top_to_bottom_field", s.offset_for_top_to_bottom_field);
        add("num_ref_frames_in_pic_order_cnt_cycle", s.num_ref_frames_in_pic_order_cnt_cycle);
        for (int i = 0; i < s.num_ref_frames_in_pic_order_cnt_cycle; ++i)
            add("offset_for_ref_frame[" + std::to_string(i) + "]", s.offset_for_ref_frame[i]);
    }
    add("max_num_ref_frames", s.max_num_ref_frames);
    // The label follows the spelling in the trace, which lacks the "_value" of the field name. The
    // lists are compared by name as well as by value.
    add("gaps_in_frame_num_allowed_flag", s.gaps_in_frame_num_value_allowed_flag);
    add("pic_width_in_mbs_minus1", s.pic_width_in_mbs_minus1);
    add("pic_height_in_map_units_minus1", s.pic_height_in_map_units_minus1);
    add("frame_mbs_only_flag", 1);
    add("direct_8x8_inference_flag", s.direct_8x8_inference_flag);
    add("frame_cropping_flag", s.frame_cropping_flag);
    if (s.frame_cropping_flag)
    {
        add("frame_crop_left_offset", s.frame_crop_left_offset);
        add("frame_crop_right_offset", s.frame_crop_right_offset);
        add("frame_crop_top_offset", s.frame_crop_top_offset);
        add("frame_crop_bottom_offset", s.frame_crop_bottom_offset);
    }
    add("vui_parameters_present_flag", s.vui_parameters_present_flag);
    if (!s.vui_parameters_present_flag)
        return out;
    AddVuiElements(s.vui, out);
    return out;
}

// What trace_headers printed for an SPS, without the NAL header, the constraint flags and the
// trailing bits; and the bit count of the whole unit.
std::vector<std::pair<std::string, int64_t>> TracedSps(const TraceUnit& u, uint32_t* totalBits)
{
    std::vector<std::pair<std::string, int64_t>> out;
    *totalBits = 0;
    // The bit count is overwritten for every element, including those skipped below, so it ends at
    // the last one. That is a trailing bit, one bit wide, so its position plus one is the length:
    // a last bit at position 199 means 200 bits.
    for (const TraceElement& e : u.elements)
    {
        *totalBits = e.position + 1;
        // The rfind call with position 0 is a prefix test and takes in the numbered constraint_set
        // flags together. SpsElements leaves out the same elements, and the two lists have to stay
        // in step.
        if (e.name == "forbidden_zero_bit" || e.name == "nal_ref_idc" || e.name == "nal_unit_type" ||
            e.name.rfind("constraint_set", 0) == 0 || e.name == "reserved_zero_2bits" ||
            e.name == "rbsp_stop_one_bit" || e.name == "rbsp_alignment_zero_bit")
            continue;
        out.emplace_back(e.name, e.value);
    }
    return out;
}

void Capture(const std::string& spec, size_t index, const SyntaxUnit& u)
{
    // Without the variable the tests store nothing.
    const char* dir = getenv("KEM_H264_CAPTURE_DIR");
    if (!dir)
        return;
    uint8_t type = u.type;
    // The file name is built from stream name and unit index, so a repeated run overwrites its
    // seeds instead of adding more.
    auto store = [&](const std::string& target, const std::vector<uint8_t>& bytes)
    {
        std::string folder = std::string(dir) + "/" + target + "/corpus";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/" + spec + "-" + std::to_string(index), std::ios::binary)
            .write((const char*)bytes.data(), (std::streamsize)bytes.size());
    };
    // These seeds begin with a start code, as in a byte stream. The H264Sps and H264SvcNalHeader
    // seeds are taken from u.escaped directly and have none.
    std::vector<uint8_t> withStartCode = {0, 0, 0, 1};
    withStartCode.insert(withStartCode.end(), u.escaped.begin(), u.escaped.end());
    // Small units whole; of a slice its first bytes (header and slice header).
    if (withStartCode.size() > 96)
        withStartCode.resize(96);
    if (index < 12)
        store("H264NalHeader", withStartCode);
    // Parameter sets and prefix units are kept wherever they occur, other units only among the
    // first twelve and up to 1500 bytes. That limit looks at the full unit, while the bytes stored
    // are the ones already cut to 96.
    if (type == 7 || type == 8 || type == 14 || type == 15 || (index < 12 && u.escaped.size() <= 1500))
        store("H264Rbsp", withStartCode);
    if (type == 7 || type == 15)
        store("H264Sps", u.escaped);
    if (type == 14 || type == 20)
        store("H264SvcNalHeader",
              std::vector<uint8_t>(u.escaped.begin(), u.escaped.begin() + std::min<size_t>(u.escaped.size(), 8)));
}

const Stream& GetStream(const StreamSpec& spec)
{
    auto found = g_streams.find(spec.name);
    if (found != g_streams.end())
        return found->second;
    // The entry is created before the stream is made, so a failed attempt is remembered too, and a
    // second test gets the same error without running the encoder again.
    Stream& stream = g_streams[spec.name];
    if (g_dir.empty())
        stream.error = "no temporary folder";
    else
        MakeStream(spec, &stream);
    return stream;
}

class KemH264StreamTest : public ::testing::TestWithParam<StreamSpec>
{
public:
    static void SetUpTestSuite()
    {
        g_folder = std::make_unique<KemTestTempDir>("kem-h264-streams", KemTestTempParent());
        g_dir = g_folder->path;
    }
    static void TearDownTestSuite()
    {
        g_folder.reset();
        // With g_dir empty, a later GetStream reports an error instead of writing to a folder the
        // suite no longer holds.
        g_dir.clear();
        g_streams.clear();
    }
};

TEST_P(KemH264StreamTest, EveryNalUnitAndParameterSetReads)
{
    const StreamSpec& spec = GetParam();
    const Stream& stream = GetStream(spec);
    ASSERT_TRUE(stream.error.empty()) << stream.error;
    std::vector<SyntaxUnit> oracle = SplitSyntaxUnits(stream.bytes);
    // A stream that is nearly empty would let the loops below pass with hardly anything checked.
    ASSERT_GT(oracle.size(), 3u);

    ExactBytes input(stream.bytes);
    // Removing emulation prevention bytes never makes a unit longer, so a buffer as large as the
    // whole stream holds whichever unit is read. It is reused from one unit to the next.
    std::vector<uint8_t> rbspStorage(stream.bytes.size() + 16);
    KemH264Bitstream rbsp;
    KemH264BitstreamInit(&rbsp, rbspStorage.data(), (uint32_t)rbspStorage.size());
    KemTestAllocator allocator;
    // One record takes the parameter sets in turn, so a value left over from an earlier set would
    // show up in the comparison with the trace.
    KemH264Sps sps;
    KemH264SpsConstruct(&sps, allocator.get());

    std::vector<std::pair<uint8_t, uint8_t>> ours; // (nal_ref_idc, nal_unit_type)
    std::vector<Layer> svcLayers;
    std::set<int> dependencyIds, temporalIds;
    size_t spsCount = 0, subsetCount = 0, traceSpsIndex = 0;
    std::vector<const TraceUnit*> tracedSps;
    // Only plain SPS units are compared with the trace; a subset SPS (type 15) is checked against
    // the sizes in the spec.
    for (const TraceUnit& u : stream.trace)
        if (u.type == 7)
            tracedSps.push_back(&u);

    for (size_t i = 0; i < oracle.size(); ++i)
    {
        SCOPED_TRACE("unit " + std::to_string(i));
        // 0xFF fits neither the two bits of nal_ref_idc nor the five of nal_unit_type, so an
        // output the reader failed to set cannot match.
        uint8_t refIdc = 0xFF, type = 0xFF;
        bool next = false;
        uint32_t status = KemH264ReadNalUnit(&input.bs, &rbsp, &refIdc, &type, &next, true);
        ASSERT_EQ(status, 0u) << KemH264StatusToString(status);
        EXPECT_EQ(refIdc, oracle[i].refIdc);
        EXPECT_EQ(type, oracle[i].type);
        // The flag tells whether another unit follows, so it must be false for the last one only.
        EXPECT_EQ(next, i + 1 < oracle.size());
        ASSERT_EQ(std::vector<uint8_t>(rbsp.data, rbsp.data + rbsp.size), oracle[i].rbsp);
        ours.emplace_back(refIdc, type);
        Capture(spec.name, i, oracle[i]);

        ExactBytes payload(oracle[i].rbsp);
        if (type == 7 || type == 15)
        {
            uint32_t bits = 0;
            uint32_t result = KemH264ParseSps(&payload.bs, &sps, type == 15, &bits);
            ASSERT_EQ(result, 0u) << KemH264SpsStatusToString(result);
            // The parser counts the trailing bits as well: an RBSP of 24 bytes must give 192.
            EXPECT_EQ(bits, oracle[i].rbsp.size() * 8);
            EXPECT_FALSE(KemH264BitReaderOverrun(&payload.bs));
            if (type == 7)
            {
                ++spsCount;
                // Stops the test before the index runs past the traced sets, should the stream
                // hold more SPS units than the trace shows.
                ASSERT_LT(traceSpsIndex, tracedSps.size());
                uint32_t tracedBits = 0;
                auto traced = TracedSps(*tracedSps[traceSpsIndex++], &tracedBits);
                // Two empty lists would compare equal, so a trace that was not understood has to
                // fail here.
                ASSERT_GE(traced.size(), 15u);
                EXPECT_EQ(SpsElements(sps), traced);
                if (!spec.openh264)
                {
                    // What the x264 options put into the set.
                    std::string args = spec.args;
                    EXPECT_EQ(sps.vui_parameters_present_flag, 1);
                    if (args.find("--ref 4") != std::string::npos)
                    {
                        EXPECT_EQ(sps.max_num_ref_frames, 4);
                    }
                    if (args.find("--sar 7:5") != std::string::npos)
                    {
                        // 7:5 is not among the predefined ratios, so it must be coded as
                        // aspect_ratio_idc 255 with width and height written out.
                        EXPECT_TRUE(sps.vui.aspect_ratio_idc == 255 && sps.vui.sar_width == 7 &&
                                    sps.vui.sar_height == 5);
                    }
                    if (args.find("--nal-hrd cbr") != std::string::npos)
                    {
                        EXPECT_TRUE(sps.vui.nal_hrd_parameters_present_flag && sps.vui.nalHrd.cbr_flag[0]);
                    }
                    if (args.find("--range pc") != std::string::npos)
                    {
                        // 5 is the colour_primaries code for bt470bg, the value passed with
                        // --colorprim.
                        EXPECT_TRUE(sps.vui.video_full_range_flag && sps.vui.colour_primaries == 5);
                    }
                    if (spec.height == 1080)
                    {
                        // 1080 lines take 68 macroblock rows, or 1088 lines. The 8 surplus lines
                        // are cropped in units of two, which gives 4.
                        EXPECT_EQ(sps.frame_crop_bottom_offset, 4);
                    }
                }
                // The trace counts from the NAL header byte, the parser from the byte after it;
                // the 8 makes up for that.
                EXPECT_EQ(8 + bits, tracedBits);
                // With 4:2:0 chroma and frame coding, a crop offset counts two luma samples in
                // both directions. For 1366 that is (85 + 1) * 16 - 2 * 5, with the left and right
                // offsets adding up to 5.
                uint32_t width = (sps.pic_width_in_mbs_minus1 + 1) * 16 -
                                 2 * (sps.frame_crop_left_offset + sps.frame_crop_right_offset);
                uint32_t height = (sps.pic_height_in_map_units_minus1 + 1) * 16 -
                                  2 * (sps.frame_crop_top_offset + sps.frame_crop_bottom_offset);
                // With two spatial layers the plain SPS describes the lower one at half size, so
                // 352 becomes 176. The spec value 0 of the x264 rows counts as a single layer.
                EXPECT_EQ((int)width, spec.width >> (spec.spatial > 1 ? 1 : 0));
                EXPECT_EQ((int)height, spec.height >> (spec.spatial > 1 ? 1 : 0));
            }
            else
            {
                ++subsetCount;
                // 83 is the scalable baseline profile. This set describes the upper layer, hence
                // the full size of the spec.
                EXPECT_EQ(sps.profile_idc, 83);
                EXPECT_EQ((sps.pic_width_in_mbs_minus1 + 1) * 16, spec.width);
                EXPECT_EQ((sps.pic_height_in_map_units_minus1 + 1) * 16, spec.height);
                EXPECT_LE(sps.extended_spatial_scalability_idc, 1);
            }
            // Every truncation of the set runs past its RBSP and is refused as such.
            for (size_t keep = 0; keep < oracle[i].rbsp.size(); ++keep)
            {
                ExactBytes cut(std::vector<uint8_t>(oracle[i].rbsp.begin(), oracle[i].rbsp.begin() + keep));
                // A fresh record per cut keeps the refused parses away from sps. It is destructed
                // even after a failure, because the allocator check at the end counts blocks still
                // held.
                KemH264Sps scratch;
                KemH264SpsConstruct(&scratch, allocator.get());
                uint32_t cutBits = 0;
                uint32_t cutResult = KemH264ParseSps(&cut.bs, &scratch, type == 15, &cutBits);
                EXPECT_EQ(cutResult, (uint32_t)KEM_H264_SPS_GENERAL_ERROR) << keep;
                EXPECT_EQ(cutBits, 0u);
                KemH264SpsDestruct(&scratch);
            }
        }
        else if (type == 14 || type == 20)
        {
            KemH264NalHeader header{};
            ASSERT_EQ(KemH264ParseNalHeaderSvcExtension(&payload.bs, &header), 0u);
            EXPECT_EQ(header.quality_id, 0);
            svcLayers.push_back(Layer{header.dependency_id, header.temporal_id});
            dependencyIds.insert(header.dependency_id);
            temporalIds.insert(header.temporal_id);
            // A prefix NAL unit goes with a base layer slice, so its dependency_id is 0; type 20
            // carries the layers above.
            if (type == 14)
                EXPECT_EQ(header.dependency_id, 0);
            else
                EXPECT_GT(header.dependency_id, 0);
            // Cut short, the extension is refused.
            ExactBytes cut(std::vector<uint8_t>(oracle[i].rbsp.begin(), oracle[i].rbsp.begin() + 2));
            // Two of the three extension bytes are left, and 33 is the "Invalid bitstream" status.
            EXPECT_EQ(KemH264ParseNalHeaderSvcExtension(&cut.bs, &header), 33u);
        }
    }
    // The units must account for the whole stream, with no bytes left over after the last one.
    EXPECT_EQ(input.bs.bytePosition, stream.bytes.size());
    EXPECT_GE(spsCount, 1u);

    // The units trace_headers shows, in order, are ours of the same types.
    std::set<uint8_t> tracedTypes;
    std::vector<std::pair<uint8_t, uint8_t>> traced;
    for (const TraceUnit& u : stream.trace)
    {
        tracedTypes.insert(u.type);
        traced.emplace_back(u.refIdc, u.type);
    }
    std::vector<std::pair<uint8_t, uint8_t>> oursTraced;
    // Types that never occur in the trace are dropped from our list. For the remaining types
    // number, order and nal_ref_idc have to agree, so a single lost unit shows.
    for (auto& p : ours)
        if (tracedTypes.count(p.second))
            oursTraced.push_back(p);
    EXPECT_EQ(oursTraced, traced);

    if (spec.openh264)
    {
        EXPECT_EQ(subsetCount, spec.spatial > 1 ? 1u : 0u);
        // One SVC header (prefix NAL unit or NAL unit type 20) per coded layer the peer
        // reported, with its spatial and temporal identifiers.
        ASSERT_EQ(svcLayers.size(), stream.layers.size());
        // Relies on the peer listing its layers in stream order. The size check before it keeps
        // the index inside both lists.
        for (size_t k = 0; k < svcLayers.size(); ++k)
        {
            EXPECT_EQ(svcLayers[k].spatial, stream.layers[k].spatial) << k;
            EXPECT_EQ(svcLayers[k].temporal, stream.layers[k].temporal) << k;
        }
        if (std::string(spec.args).find("--ltr") != std::string::npos)
        {
            // The peer's long-term references are in the stream (an IDR marked long-term).
            bool longTerm = false;
            for (const TraceUnit& u : stream.trace)
                for (const TraceElement& e : u.elements)
                    longTerm = longTerm || (e.name == "long_term_reference_flag" && e.value == 1);
            EXPECT_TRUE(longTerm);
        }
        EXPECT_EQ(dependencyIds.size(), (size_t)spec.spatial);
        EXPECT_EQ(temporalIds.size(), (size_t)spec.temporal);
        // The set is ordered, so this is the highest identifier. Together with the count it proves
        // there are no gaps: four distinct values with a maximum of 3 can only be 0, 1, 2 and 3.
        EXPECT_EQ(*temporalIds.rbegin(), spec.temporal - 1);
    }
    // Must come before the block count, or memory still held by the record would be taken for a
    // leak.
    KemH264SpsDestruct(&sps);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

// Each stream cut at many points inside its units: the units before the cut read as before,
// the cut one reads or is refused, and nothing is read past the end of the exact-size input.
TEST_P(KemH264StreamTest, TruncatedStreamsStayInsideTheirData)
{
    const StreamSpec& spec = GetParam();
    const Stream& stream = GetStream(spec);
    ASSERT_TRUE(stream.error.empty()) << stream.error;
    std::vector<uint8_t> rbspStorage(stream.bytes.size() + 16);
    // Gives at most 97 cuts whatever the size, and the added 1 keeps the step from being zero. A
    // stream of 9700 bytes is cut at 0, 101, 202 and so on up to 9696.
    size_t step = stream.bytes.size() / 97 + 1;
    for (size_t keep = 0; keep < stream.bytes.size(); keep += step)
    {
        ExactBytes input(std::vector<uint8_t>(stream.bytes.begin(), stream.bytes.begin() + keep));
        KemH264Bitstream rbsp;
        KemH264BitstreamInit(&rbsp, rbspStorage.data(), (uint32_t)rbspStorage.size());
        uint32_t status = 0;
        int units = 0;
        // The limit on units ends the loop if the reader returns success without moving forward.
        // For the empty cut the body does not run and status stays 0.
        while (input.bs.bytePosition < input.bs.size && units < 10000)
        {
            uint8_t r, t;
            bool next;
            status = KemH264ReadNalUnit(&input.bs, &rbsp, &r, &t, &next, true);
            ++units;
            if (status != 0)
                break;
            ASSERT_LE(rbsp.size, keep);
        }
        // 20 is an incomplete NAL unit and 21 an invalid NAL byte. 0 is allowed too, since a cut
        // may leave data that still reads as whole units.
        EXPECT_TRUE(status == 0 || status == 20 || status == 21) << KemH264StatusToString(status);
        EXPECT_LE(input.bs.bytePosition, keep);
    }
}

// Test names may hold only letters, digits and underscores, so "x264-high-8x8-1366x768" becomes
// "x264_high_8x8_1366x768".
INSTANTIATE_TEST_SUITE_P(Streams, KemH264StreamTest, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<StreamSpec>& info)
                         {
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (!isalnum((unsigned char)c))
                                     c = '_';
                             return n;
                         });
} // namespace
