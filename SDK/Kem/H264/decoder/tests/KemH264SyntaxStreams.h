// Real streams for the decoder's syntax tests: made once per test program run by x264 or by
// kem-openh264-peer from ffmpeg frames, traced by ffmpeg's trace_headers, split into NAL
// units, plus the parameter-set tables and layer records the readers fill.
#pragma once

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
#include <sstream>
#include <string>
#include <vector>

#include "H264/common/KemH264Bitstream.h"
#include "H264/decoder/KemH264DecSyntax.h"
#include "H264/common/KemH264Sps.h"
#include "H264/common/testing/KemH264StreamCorpus.h"
#include "H264/common/tests/KemH264TraceHeaders.h"
#include "Os/KemAllocator.h"
#include "Os/testing/KemTestFiles.h"
#include "tests/peers/KemTestPath.h"

struct SyntaxStreamSpec
{
    const char* name;
    bool openh264;
    int width, height, frames;
    const char* source; // ffmpeg filter after testsrc2 (or a whole source)
    const char* args;
    int temporal, spatial; // openh264 only
};

inline const SyntaxStreamSpec kSyntaxStreams[] = {
    {"x264-baseline-cavlc", false, 176, 144, 4, "", "--profile baseline --ref 4 --slices 3 --keyint 2", 0, 0},
    {"x264-main-cabac-weightp", false, 176, 144, 6, ",fade=in:0:6",
     "--profile main --bframes 0 --weightp 2 --ref 4 --slices 4 --deblock -3:2", 0, 0},
    {"x264-high-8x8-crop-aq", false, 200, 120, 5, ",fade=out:1:4",
     "--profile high --bframes 0 --8x8dct --weightp 2 --ref 4 --aq-mode 2 --aq-strength 1.5", 0, 0},
    {"x264-high-cavlc-noise", false, 64, 48, 2, ",noise=alls=100:allf=t",
     "--profile high --no-cabac --8x8dct --bframes 0 --qp 1", 0, 0},
    // Flat squares far from their prediction: Intra_16x16 DC levels beyond 2048.
    {"x264-high-cavlc-squares", false, 64, 48, 2,
     ",geq=lum='if(mod(floor(X/16)+floor(Y/16)\\,2)\\,235\\,16)':cb=128:cr=128,noise=alls=4:allf=t",
     "--profile high --no-cabac --bframes 0 --qp 1 --aq-mode 0", 0, 0},
    {"openh264-t2", true, 176, 144, 6, "", "--ltr --prefix", 2, 1},
    {"openh264-t4-s2", true, 352, 288, 9, "", "--ltr --prefix", 4, 2},
    {"openh264-t3-s2-cabac", true, 320, 192, 6, "", "--prefix --cabac", 3, 2},
    {"openh264-t2-main-cabac", true, 176, 144, 6, "", "--ltr --prefix --cabac", 2, 1},
};

struct SyntaxStream
{
    std::vector<uint8_t> bytes;
    std::vector<TraceUnit> trace;
    std::string error;
};

inline std::string& SyntaxStreamDir()
{
    static std::string dir;
    return dir;
}

inline bool MakeSyntaxStream(const SyntaxStreamSpec& spec, SyntaxStream* stream)
{
    std::string base = SyntaxStreamDir() + "/" + spec.name;
    std::string yuv = base + ".yuv", out = base + ".264", trace = base + ".trace";
    if (!MakeTestsrc2Yuv(yuv, spec.width, spec.height, spec.frames, spec.source))
        return stream->error = "ffmpeg source failed", false;
    std::string encode;
    if (spec.openh264)
        encode = std::string(KEM_OPENH264_PEER) + " --input " + yuv + " --width " + std::to_string(spec.width) +
                 " --height " + std::to_string(spec.height) + " --frames " + std::to_string(spec.frames) +
                 " --temporal " + std::to_string(spec.temporal) + " --spatial " + std::to_string(spec.spatial) + " " +
                 spec.args + " --output " + out + " > /dev/null 2> /dev/null";
    else
        encode = X264Command(yuv, out, spec.width, spec.height, spec.args);
    if (RunCommand(encode) != 0)
        return stream->error = "encoder failed: " + encode, false;
    if (RunCommand("ffmpeg -hide_banner -nostats -nostdin -i " + out + " -c copy -bsf:v trace_headers -f null - 2> " +
                   trace) != 0)
        return stream->error = "ffmpeg trace_headers failed", false;
    std::string bytes = ReadWholeFile(out);
    stream->bytes.assign(bytes.begin(), bytes.end());
    stream->trace = ParseTraceHeaders(ReadWholeFile(trace));
    return true;
}

inline const SyntaxStream& GetSyntaxStream(const SyntaxStreamSpec& spec)
{
    static std::map<std::string, SyntaxStream> streams;
    auto found = streams.find(spec.name);
    if (found != streams.end())
        return found->second;
    SyntaxStream& stream = streams[spec.name];
    if (SyntaxStreamDir().empty())
        stream.error = "no temporary folder";
    else
        MakeSyntaxStream(spec, &stream);
    return stream;
}

// A seed of the decoder-syntax fuzz corpus made of a stream's first units: each a type byte,
// nal_ref_idc, a 16-bit length and the RBSP (of a slice its first 64 bytes).
inline void CaptureSyntaxSeed(const std::string& spec, const std::vector<SyntaxUnit>& units)
{
    const char* dir = getenv("KEM_H264_CAPTURE_DIR");
    if (!dir)
        return;
    std::string folder = std::string(dir) + "/H264DecSyntax/corpus";
    std::filesystem::create_directories(folder);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < units.size() && i < 16; ++i)
    {
        const SyntaxUnit& u = units[i];
        size_t n = u.type == 1 || u.type == 5 || u.type == 20 ? std::min<size_t>(u.rbsp.size(), 64) : u.rbsp.size();
        bytes.insert(bytes.end(), {u.type, u.refIdc, (uint8_t)(n >> 8), (uint8_t)n});
        bytes.insert(bytes.end(), u.rbsp.begin(), u.rbsp.begin() + n);
    }
    std::ofstream(folder + "/" + spec, std::ios::binary)
        .write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

// A seed of the macroblock-layer fuzz corpus: the slice set-up bytes of that target and the
// slice data from the byte the header ends in (the first few slices of a stream, 1500 bytes at
// most).
inline void CaptureMbLayerSeed(const std::string& spec, uint32_t slice, bool enhancement,
                               const KemH264DecSliceHeader& h, const KemH264DecPps& pps,
                               const KemH264LayerSyntax& layer, const KemH264Bitstream& at,
                               const std::vector<uint8_t>& rbsp)
{
    const char* dir = getenv("KEM_H264_CAPTURE_DIR");
    if (!dir || slice > 3)
        return;
    std::string folder = std::string(dir) + "/H264MbLayer/corpus";
    std::filesystem::create_directories(folder);
    bool p = h.slice_type == KemH264SliceTypeP || h.slice_type == KemH264SliceTypeEP;
    uint8_t flags = (uint8_t)(pps.entropy_coding_mode_flag | (p << 1) | (pps.transform_8x8_mode_flag << 2) |
                              (enhancement << 3) | (h.cabac_init_idc << 5));
    std::vector<uint8_t> bytes = {flags,
                                  (uint8_t)(layer.widthInMbs - 1),
                                  (uint8_t)(layer.heightInMbs - 1),
                                  (uint8_t)h.sliceQp,
                                  h.num_ref_idx_l0_active_minus1,
                                  (uint8_t)(at.bitPosition & 7)};
    size_t from = at.bitPosition / 8;
    size_t n = std::min<size_t>(rbsp.size() - from, 1500);
    bytes.insert(bytes.end(), rbsp.begin() + from, rbsp.begin() + from + n);
    std::ofstream(folder + "/" + spec + "-" + std::to_string(slice), std::ios::binary)
        .write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

// A fresh temporary folder for the streams of a test suite (prefix names it), and its removal.
inline std::unique_ptr<KemTestTempDir>& SyntaxStreamFolder()
{
    static std::unique_ptr<KemTestTempDir> folder;
    return folder;
}

inline void MakeSyntaxStreamDir(const char* prefix)
{
    SyntaxStreamFolder() = std::make_unique<KemTestTempDir>(prefix, KemTestTempParent());
    SyntaxStreamDir() = SyntaxStreamFolder()->path;
}

inline void RemoveSyntaxStreamDir()
{
    SyntaxStreamFolder().reset();
    SyntaxStreamDir().clear();
}

class KemH264SyntaxStreamTest : public ::testing::TestWithParam<SyntaxStreamSpec>
{
public:
    static void SetUpTestSuite() { MakeSyntaxStreamDir("kem-h264-syntax"); }
    static void TearDownTestSuite() { RemoveSyntaxStreamDir(); }
};
