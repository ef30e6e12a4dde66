// The decoded-picture store in decoder mode, driven by the slice headers that ffmpeg's
// trace_headers prints for x264 and libopenh264 streams, holds after every picture the same
// short-term and long-term lists (by frame_num) as ffmpeg's own decoder reports with
// -debug mmco.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "H264/common/KemH264Dpb.h"
#include "KemH264TraceHeaders.h"
#include "Os/testing/KemTestAllocator.h"
#include "tests/peers/KemTestPath.h"

namespace
{
// The parts of one picture's first slice header that the store needs. sliceType holds the value
// after reduction modulo 5, so 0 stands for P whichever of the two codings the stream used.
struct SliceInfo
{
    uint32_t nalRefIdc = 0, nalType = 0, sliceType = 0, frameNum = 0;
    KemH264RefPicSyntax syntax{};
};

// Both sides of the comparison are brought into this form. The order counts: a short-term list
// with the same frames in another order is unequal, so ReadDecoderLists and StoreLists have to
// fill it newest first.
struct Lists
{
    std::vector<uint32_t> shortTerm; // frame_num, newest first
    std::vector<std::pair<uint32_t, uint32_t>> longTerm; // index, frame_num
    bool operator==(const Lists& o) const { return shortTerm == o.shortTerm && longTerm == o.longTerm; }
};

// Turns the lists into text so that a failed comparison prints both sides. Short-term frames 5 and
// 4 with frame 2 at long-term index 0 give "short 5 4 long 0:2".
std::string Describe(const Lists& l)
{
    std::string s = "short";
    for (uint32_t f : l.shortTerm)
        s += " " + std::to_string(f);
    s += " long";
    for (auto& p : l.longTerm)
        s += " " + std::to_string(p.first) + ":" + std::to_string(p.second);
    return s;
}

// Parameter set values and pictures of one stream. A later parameter set overwrites the values of
// an earlier one, and the test reads them only after the whole trace has been walked.
struct StreamInfo
{
    uint32_t log2MaxFrameNumMinus4 = 0, maxNumRefFrames = 0, gapsAllowed = 0, defaultActiveMinus1 = 0;
    std::vector<SliceInfo> pictures;
};

// First slices of the AVC pictures (types 1 and 5) from the trace, with their list
// modification and marking syntax.
bool ReadSlices(const std::vector<kemtrace::Structure>& trace, StreamInfo* info)
{
    // Trace order matters here: a slice copies the default active count from the picture parameter
    // set read last before it.
    for (const auto& st : trace)
    {
        const auto& e = st.elements;
        // Gives the first element of that name, or -1 when there is none. Cast to uint32_t an
        // absent element becomes 4294967295, which fails the NAL type test below and so skips the
        // slice.
        auto value = [&](const char* name) -> int64_t {
            for (const auto& x : e)
                if (x.first == name)
                    return x.second;
            return -1;
        };
        if (st.title == "Sequence Parameter Set")
        {
            info->log2MaxFrameNumMinus4 = (uint32_t)value("log2_max_frame_num_minus4");
            info->maxNumRefFrames = (uint32_t)value("max_num_ref_frames");
            info->gapsAllowed = (uint32_t)value("gaps_in_frame_num_allowed_flag");
            continue;
        }
        if (st.title == "Picture Parameter Set")
        {
            info->defaultActiveMinus1 = (uint32_t)value("num_ref_idx_l0_default_active_minus1");
            continue;
        }
        if (st.title != "Slice Header")
            continue;
        SliceInfo s;
        s.nalType = (uint32_t)value("nal_unit_type");
        if (s.nalType != 1 && s.nalType != 5)
            continue;
        // Later slices of a picture start at a macroblock other than 0. Skipping them keeps one
        // entry per picture, which the index-by-index comparison with ffmpeg's lists relies on.
        if (value("first_mb_in_slice") != 0)
            continue;
        s.nalRefIdc = (uint32_t)value("nal_ref_idc");
        // Slice types 5 to 9 mean the same as 0 to 4, with the added promise that the whole
        // picture has that type. So 5 becomes 0 (P) and 7 becomes 2 (I).
        s.sliceType = (uint32_t)value("slice_type") % 5;
        s.frameNum = (uint32_t)value("frame_num");
        // Default from the picture parameter set; the loop below replaces it when the header
        // carries its own count.
        s.syntax.numRefIdxActiveMinus1 = (uint8_t)info->defaultActiveMinus1;
        // Numbers of modification and marking commands seen so far. A command is stored at the
        // counter, which then moves on, so its operands belong at counter minus 1. The commands 0
        // (operand 3) and 3 leave modificationIdc {0, 3} and absDiffPicNumMinus1[0] = 3.
        int mod = 0, mark = 0;
        bool inMarking = false;
        // These elements can occur many times in one header, so they are walked in order instead
        // of being looked up with value(), which would find just the first.
        for (const auto& x : e)
        {
            const std::string& n = x.first;
            uint32_t v = (uint32_t)x.second;
            if (n == "num_ref_idx_l0_active_minus1")
                s.syntax.numRefIdxActiveMinus1 = (uint8_t)v;
            else if (n == "ref_pic_list_modification_flag_l0")
                s.syntax.modificationFlag = (uint8_t)v;
            else if (n == "modification_of_pic_nums_idc")
                s.syntax.modificationIdc[mod++] = (uint8_t)v;
            else if (n == "abs_diff_pic_num_minus1")
                s.syntax.absDiffPicNumMinus1[mod - 1] = (uint16_t)v;
            else if (n == "long_term_pic_num" && !inMarking)
                s.syntax.longTermPicNum[mod - 1] = (uint8_t)v;
            else if (n == "long_term_reference_flag")
                s.syntax.longTermReferenceFlag = (uint8_t)v;
            else if (n == "adaptive_ref_pic_marking_mode_flag")
            {
                s.syntax.adaptiveMarkingFlag = (uint8_t)v;
                // long_term_pic_num occurs in both syntax parts. The marking part comes second and
                // opens with this flag, so from here on the name belongs to a marking operation
                // and no longer to list modification.
                inMarking = true;
            }
            else if (n == "memory_management_control_operation")
                s.syntax.mmco[mark++] = (uint8_t)v;
            else if (n == "difference_of_pic_nums_minus1")
                s.syntax.differenceOfPicNumsMinus1[mark - 1] = (uint16_t)v;
            else if (n == "long_term_pic_num")
                s.syntax.markingLongTermPicNum[mark - 1] = (uint8_t)v;
            else if (n == "long_term_frame_idx")
                s.syntax.longTermFrameIdx[mark - 1] = (uint8_t)v;
            else if (n == "max_long_term_frame_idx_plus1")
                s.syntax.maxLongTermFrameIdxPlus1[mark - 1] = (uint8_t)v;
            // The closing command counts too: 16 entries including the terminator still pass.
            if (mod > 16 || mark > 16)
                return false;
        }
        info->pictures.push_back(s);
    }
    return true;
}

// The lists ffmpeg's decoder holds after each picture: the last lists it printed before the
// next picture's first slice (the probing pass before the real decode is skipped).
std::vector<Lists> ReadDecoderLists(const std::string& log)
{
    std::vector<Lists> out;
    std::istringstream lines(log);
    std::string line;
    bool started = false, seenPicture = false;
    // Kept from picture to picture. When ffmpeg prints no new lists for a picture, the previous
    // ones are pushed again for it.
    Lists current;
    int section = 0; // 1 short, 2 long
    while (std::getline(lines, line))
    {
        if (line.find("After avformat_find_stream_info") != std::string::npos)
        {
            started = true;
            continue;
        }
        if (!started || line.find("[h264 @") == std::string::npos)
            continue;
        std::string rest = line.substr(line.find("] ") + 2);
        // The opening bracket in the pattern keeps types such as 11 or 15 from matching as type 1.
        // Each matching line begins a new entry, so the streams need one slice per picture;
        // otherwise the size check in the test fails.
        if (rest.rfind("nal_unit_type: 1(", 0) == 0 || rest.rfind("nal_unit_type: 5(", 0) == 0)
        {
            // A picture's lists are printed after its NAL line, so they are complete only when the
            // next picture begins. The last picture has no successor and is pushed after the loop.
            if (seenPicture)
                out.push_back(current);
            seenPicture = true;
            section = 0;
            continue;
        }
        if (rest.rfind("short term list:", 0) == 0)
        {
            // The short-term heading comes first in a dump, so it clears both lists. The long-term
            // heading must only switch the section, or the short-term frames just read would be
            // lost.
            current = Lists{};
            section = 1;
            continue;
        }
        if (rest.rfind("long term list:", 0) == 0)
        {
            section = 2;
            continue;
        }
        if (section == 0 || rest.find(" fn:") == std::string::npos)
        {
            // A line without an entry ends the long-term section. The short-term section stays
            // open until the long-term heading or the next picture.
            if (rest.find(" fn:") == std::string::npos)
                section = section == 2 ? 0 : section;
            continue;
        }
        // An entry starts with its position and "fn:" plus the frame number, so "0 fn:5" gives
        // index 0 and frame 5. The index is kept for long-term entries only.
        std::istringstream f(rest);
        uint32_t index;
        std::string fn;
        f >> index >> fn;
        uint32_t frameNum = (uint32_t)std::stoul(fn.substr(3));
        if (section == 1)
            current.shortTerm.push_back(frameNum);
        else
            current.longTerm.emplace_back(index, frameNum);
    }
    if (seenPicture)
        out.push_back(current);
    return out;
}

// Brings the store's lists into the order of ReadDecoderLists. The store holds short-term pictures
// oldest first, hence the backward walk; long-term entries are sorted by index so that their order
// in the store does not matter.
Lists StoreLists(const KemH264Dpb* s)
{
    Lists l;
    for (uint32_t i = s->numShortTerm; i-- > 0;)
        l.shortTerm.push_back(s->shortTerm[i]->frameNum);
    for (uint32_t i = 0; i < s->numLongTerm; ++i)
        l.longTerm.emplace_back(s->longTerm[i]->longTermFrameIdx, s->longTerm[i]->frameNum);
    std::sort(l.longTerm.begin(), l.longTerm.end());
    return l;
}

// One encoder run. args goes into a shell command as it stands, and name serves for the file names
// and the test name, so it must be unique and limited to letters, digits and underscores.
struct PeerStream
{
    const char* name;
    bool openh264;
    const char* args;
};
} // namespace

const PeerStream kStreams[] = {
    {"x264_ref1", false, "--ref 1 --bframes 0 --keyint 250"},
    {"x264_ref2_idr10", false, "--ref 2 --bframes 0 --keyint 10 --min-keyint 10"},
    {"x264_ref3", false, "--ref 3 --bframes 0 --keyint 250"},
    {"x264_ref4_idr7", false, "--ref 4 --bframes 0 --keyint 7 --min-keyint 7"},
    {"openh264_t2_ltr", true, "--temporal 2 --ltr"},
    {"openh264_t3_ltr", true, "--temporal 3 --ltr --prefix"},
    {"openh264_t4_ltr", true, "--temporal 4 --ltr"},
    {"openh264_t4", true, "--temporal 4"},
};

struct KemH264DpbPeer : ::testing::TestWithParam<PeerStream>
{
};

TEST_P(KemH264DpbPeer, ListsFollowFfmpeg)
{
    const PeerStream& p = GetParam();
    // Process id and stream name keep test runs going on side by side out of each other's files.
    std::string dir = ::testing::TempDir() + "kem-h264-dpb-peer-" + std::to_string(getpid()) + "-" + p.name;
    kemtrace::Run("mkdir -p " + dir);
    std::string yuv = dir + "/src.yuv";
    const int frames = 40;
    ASSERT_EQ(kemtrace::Run("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=64x64:rate=30 -frames:v " +
                            std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo " + yuv),
              0);
    KemTestAllocator parent;
    KemAlignedAllocator aligned{};
    ASSERT_TRUE(KemAlignedAllocatorConstruct(&aligned, 16, parent.get()));
    {
        std::string out = dir + "/" + p.name + ".264";
        std::string encode =
            p.openh264 ? std::string(KEM_OPENH264_PEER) + " --input " + yuv + " --width 64 --height 64 --frames " +
                             std::to_string(frames) + " " + p.args + " --output " + out + " > /dev/null 2>&1"
                       : "x264 --quiet --threads 1 --input-res 64x64 --fps 30 " + std::string(p.args) + " -o " + out +
                             " " + yuv + " 2> /dev/null";
        ASSERT_EQ(kemtrace::Run(encode), 0) << encode;
        std::string traceFile = dir + "/" + p.name + ".trace", logFile = dir + "/" + p.name + ".mmco";
        ASSERT_EQ(kemtrace::Run("ffmpeg -hide_banner -nostats -nostdin -f h264 -i " + out +
                                " -c copy -bsf:v trace_headers -f null - 2> " + traceFile),
                  0);
        // A single decoding thread keeps the list lines of a picture behind its own NAL line,
        // which ReadDecoderLists depends on. The debug log level also brings the line that marks
        // the end of probing.
        ASSERT_EQ(kemtrace::Run("ffmpeg -hide_banner -nostdin -threads 1 -debug mmco -loglevel debug -f h264 -i " + out +
                                " -f null - 2> " + logFile),
                  0);
        StreamInfo info;
        ASSERT_TRUE(ReadSlices(kemtrace::Parse(kemtrace::ReadFile(traceFile)), &info));
        std::vector<Lists> expected = ReadDecoderLists(kemtrace::ReadFile(logFile));
        // Both counts must hold before the loop, which uses the same index for pictures and
        // expected lists.
        ASSERT_EQ(info.pictures.size(), (size_t)frames);
        ASSERT_EQ(expected.size(), info.pictures.size());

        KemH264Dpb store{};
        store.mode = 0;
        // The syntax element is the logarithm less 4, so 0 means 16 frame numbers. Mode and
        // maxFrameNum have to be set before construction, which refuses a maxFrameNum of 0.
        store.maxFrameNum = 1u << (info.log2MaxFrameNumMinus4 + 4);
        ASSERT_TRUE(KemH264DpbConstruct(&store, info.maxNumRefFrames, 64, 64, false, &aligned));
        bool sawLongTerm = false, sawMarking = false, sawModification = false;
        for (size_t i = 0; i < info.pictures.size(); ++i)
        {
            SliceInfo& s = info.pictures[i];
            bool idr = s.nalType == 5;
            // An IDR picture ends the use of all earlier references, so the lists are emptied
            // before a picture is requested for it.
            if (idr)
                KemH264DpbFlush(&store, nullptr);
            KemH264Picture* pic = KemH264DpbGetDecodePicture(&store, s.frameNum, s.nalRefIdc != 0, false, 1);
            ASSERT_NE(pic, nullptr) << i;
            uint32_t status = 0;
            if (!idr && s.sliceType == 0)
                status = KemH264DpbSelectReferences(&store, &s.syntax, pic, s.frameNum, false, false, info.gapsAllowed,
                                                    false, false, false);
            else if (!idr)
                status = KemH264DpbFillFrameNumGap(&store, pic); // I slices run only the gap step
            ASSERT_EQ(status, 0u) << i;
            if (s.nalRefIdc)
            {
                ASSERT_EQ(KemH264DpbMarkReferences(&store, &s.syntax, pic, true, false, false), 0u) << i;
            }
            // Collected over the whole stream to show at the end that the long-term paths really
            // ran.
            sawLongTerm |= store.numLongTerm > 0;
            sawMarking |= s.syntax.adaptiveMarkingFlag != 0;
            sawModification |= s.syntax.modificationFlag != 0;
            // Taken after marking, because the expected entry describes the state once the picture
            // is complete.
            Lists mine = StoreLists(&store);
            ASSERT_EQ(Describe(mine), Describe(expected[i])) << "after picture " << i;
        }
        // If the encoder wrote no long-term commands, the list comparison could pass without
        // testing them.
        if (p.openh264 && std::string(p.args).find("--ltr") != std::string::npos)
        {
            EXPECT_TRUE(sawLongTerm);
            EXPECT_TRUE(sawMarking);
            EXPECT_TRUE(sawModification);
        }
        // The store gives its memory back to the aligned allocator, so it goes first; the count of
        // live blocks is meaningful only after both are gone.
        KemH264DpbDestruct(&store);
    }
    KemAlignedAllocatorDestruct(&aligned);
    EXPECT_EQ(parent.LiveBlocks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Streams, KemH264DpbPeer, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<PeerStream>& info) { return std::string(info.param.name); });
