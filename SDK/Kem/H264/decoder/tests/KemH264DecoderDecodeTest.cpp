// Decoding access units NAL unit by NAL unit, as the receive path hands them, and picture
// output: x264 streams against libavcodec's decode, libopenh264's two-layer streams (base
// layer against libavcodec, top layer against libopenh264's own decoder), losses from a
// seeded drop table, and the statuses of the decoder's entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "H264/common/KemH264CodecCommon.h"
#include "H264/decoder/KemH264Decoder.h"
#include "H264/decoder/KemH264DecoderDecode.h"
#include "H264/decoder/KemH264DecoderKernels.h"
#include "H264/decoder/KemH264DecoderNalUnits.h"
#include "H264/encoder/KemH264EncoderSei.h"
#include "H264/common/KemH264Status.h"
#include "KemH264DecodeRun.h"
#include "H264/encoder/tests/KemH264EncStreamHarness.h"
#include "KemH264SyntaxStreams.h"
#include "H264/common/tests/KemH264TestBits.h"
#include "H264/common/tests/KemH264TestLog.h"
#include "H264/common/tests/KemH264TestSei.h"
#include "Os/testing/KemTestAllocator.h"
#include "Video/testing/KemYuv420Samples.h"
#include "tests/peers/KemTestPath.h"

namespace
{
using namespace kemdec;

struct Frames
{
    std::vector<std::vector<uint8_t>> frames;
    uint32_t width = 0, height = 0;
};

// Raw I420 frames of width × height from a file.
Frames ReadFrames(const std::string& path, uint32_t width, uint32_t height)
{
    Frames f;
    f.width = width;
    f.height = height;
    const std::string all = ReadWholeFile(path);
    const size_t size = (size_t)width * height * 3 / 2;
    for (size_t at = 0; size && at + size <= all.size(); at += size)
        f.frames.emplace_back(all.begin() + at, all.begin() + at + size);
    return f;
}

class KemH264DecoderDecodeTest : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        KemH264CodecCommonInitializeKernels();
        KemH264DecoderSelectKernels();
        MakeSyntaxStreamDir("kem-h264-decode");
    }
    static void TearDownTestSuite() { RemoveSyntaxStreamDir(); }

    static const SyntaxStreamSpec& Spec(const char* name)
    {
        for (const SyntaxStreamSpec& s : kSyntaxStreams)
            if (!strcmp(s.name, name))
                return s;
        return kSyntaxStreams[0];
    }
    // The stream's bytes, also written to a file for the reference decoders.
    static std::string File(const SyntaxStreamSpec& spec, const SyntaxStream& stream)
    {
        const std::string path = SyntaxStreamDir() + "/" + spec.name + "-decode.264";
        std::ofstream(path, std::ios::binary)
            .write((const char*)stream.bytes.data(), (std::streamsize)stream.bytes.size());
        return path;
    }
    // libavcodec's pictures of the stream (its base layer for a scalable one), cropped.
    static Frames Libavcodec(const std::string& file, uint32_t width, uint32_t height)
    {
        const std::string out = file + ".lavc.yuv";
        EXPECT_EQ(0, RunCommand("ffmpeg -v error -nostdin -y -threads 1 -i " + file + " -f rawvideo -pix_fmt yuv420p " +
                                out));
        return ReadFrames(out, width, height);
    }
};

// A seed of the decoder fuzz corpus: the target's flag byte, then the stream's units of its
// first two access units.
void CaptureDecodeSeed(const std::string& name, uint8_t flags, const std::vector<Unit>& units)
{
    const char* dir = getenv("KEM_H264_CAPTURE_DIR");
    if (!dir)
        return;
    const std::string folder = std::string(dir) + "/H264Decode/corpus";
    std::filesystem::create_directories(folder);
    std::vector<uint8_t> bytes{flags};
    for (const Unit& u : units)
        if (u.au < 2)
            bytes.insert(bytes.end(), u.bytes.begin(), u.bytes.end());
    std::ofstream(folder + "/" + name, std::ios::binary)
        .write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

Frames Openh264(const std::string& file, uint32_t width, uint32_t height)
{
    const std::string out = file + ".wels.yuv";
    EXPECT_EQ(0, RunCommand(std::string(KEM_OPENH264_DECODE) + " --input " + file + " --output " + out +
                            " > /dev/null 2> /dev/null"));
    return ReadFrames(out, width, height);
}

void ExpectPictures(const RunResult& r, const Frames& reference, const char* what)
{
    ASSERT_FALSE(reference.frames.empty()) << what;
    ASSERT_EQ(r.pictures.size(), reference.frames.size()) << what;
    for (size_t i = 0; i < r.pictures.size(); ++i)
    {
        ASSERT_LT(r.pictures[i].first, reference.frames.size()) << what;
        const std::vector<uint8_t>& got = r.pictures[i].second;
        const std::vector<uint8_t>& want = reference.frames[r.pictures[i].first];
        size_t differ = 0, first = want.size();
        for (size_t k = 0; k < want.size() && k < got.size(); ++k)
            if (got[k] != want[k] && differ++ == 0)
                first = k;
        ASSERT_TRUE(got == want) << what << ": picture of access unit " << r.pictures[i].first << ", " << differ
                                 << " samples differ, the first at luma row " << first / reference.width << " column "
                                 << first % reference.width;
    }
}

const char* const kX264Streams[] = {"x264-baseline-cavlc", "x264-main-cabac-weightp", "x264-high-8x8-crop-aq",
                                    "x264-high-cavlc-noise", "x264-high-cavlc-squares"};

// Every x264 stream (CAVLC and CABAC, 4x4 and 8x8 transforms, intra 8x8, weighted prediction,
// several references and slices, deblocking offsets, a size not a multiple of 16) decodes
// picture by picture to libavcodec's pictures. The kernel table in use is the portable one when
// KEM_H264_PORTABLE_KERNELS is set (the module's second test run), else SIMD.
TEST_F(KemH264DecoderDecodeTest, X264StreamsMatchLibavcodec)
{
    for (const char* name : kX264Streams)
    {
        const SyntaxStreamSpec& spec = Spec(name);
        const SyntaxStream& stream = GetSyntaxStream(spec);
        ASSERT_TRUE(stream.error.empty()) << stream.error;
        const Frames reference = Libavcodec(File(spec, stream), spec.width, spec.height);
        Decoder dec(Config(1, 1));
        const std::vector<Unit> units = Units(stream.bytes);
        CaptureDecodeSeed(name, 0x00, units);
        CaptureDecodeSeed(std::string(name) + "-whole-dr", 0x18, units);
        RunResult r = DecodeStream(dec, units, 0);
        EXPECT_EQ(r.statuses, (std::set<uint32_t>{0})) << name;
        ExpectPictures(r, reference, name);
    }
}

// libopenh264's two-layer streams (prefix NAL units, subset SPS, slices in scalable extension):
// decoded one layer deep they give libavcodec's pictures (the enhancement layer's units are
// refused with 6 and change nothing); decoded two layers deep, libopenh264's own top layer, in
// every loop mode.
TEST_F(KemH264DecoderDecodeTest, Openh264TwoLayerStreams)
{
    for (const char* name : {"openh264-t4-s2", "openh264-t3-s2-cabac"})
    {
        const SyntaxStreamSpec& spec = Spec(name);
        const SyntaxStream& stream = GetSyntaxStream(spec);
        ASSERT_TRUE(stream.error.empty()) << stream.error;
        const std::string file = File(spec, stream);
        const std::vector<Unit> units = Units(stream.bytes);
        CaptureDecodeSeed(name, 0x43, units);                        // two layers, loop mode 1, two threads
        CaptureDecodeSeed(std::string(name) + "-base", 0x24, units); // the base, loop mode 2, interpolation
        {
            const Frames base = Libavcodec(file, spec.width / 2, spec.height / 2);
            Decoder dec(Config(1, 2));
            ASSERT_EQ(0u, KemH264DecoderSetNumSLyrsToDecode(dec.d, 1, 0));
            RunResult r = DecodeStream(dec, units, 0);
            EXPECT_EQ(r.statuses, (std::set<uint32_t>{0, KEM_H264_STATUS_INVALID_SPATIAL_LAYER})) << name;
            ExpectPictures(r, base, name);
        }
        const Frames top = Openh264(file, spec.width, spec.height);
        for (uint32_t mode : {0u, 1u, 2u})
        {
            Decoder dec(Config(2, 2, mode));
            RunResult r = DecodeStream(dec, units, 1);
            EXPECT_EQ(r.statuses, (std::set<uint32_t>{0})) << name << " loop mode " << mode;
            ExpectPictures(r, top, (std::string(name) + " loop mode " + std::to_string(mode)).c_str());
        }
    }
}

// Units lost by a seeded drop table: only statuses of the decoder's table, no sanitizer report,
// and from the next complete IDR access unit on every picture is there and exact again.
TEST_F(KemH264DecoderDecodeTest, LossesFromASeededDropTable)
{
    struct Case
    {
        const char* name;
        uint32_t layers;  // of the stream
        uint32_t decoded; // layers to decode
    };
    for (const Case& c : {Case{"x264-baseline-cavlc", 1, 1}, Case{"x264-main-cabac-weightp", 1, 1},
                          Case{"openh264-t4-s2", 2, 1}, Case{"openh264-t4-s2", 2, 2}})
    {
        const SyntaxStreamSpec& spec = Spec(c.name);
        const SyntaxStream& stream = GetSyntaxStream(spec);
        ASSERT_TRUE(stream.error.empty()) << stream.error;
        const std::string file = File(spec, stream);
        const uint32_t scale = c.layers > c.decoded ? 2 : 1;
        const Frames reference = c.decoded == 2 ? Openh264(file, spec.width, spec.height)
                                                : Libavcodec(file, spec.width / scale, spec.height / scale);
        const std::vector<Unit> units = Units(stream.bytes);
        // Four drop tables by default, many more for the long runs.
        const char* longTests = getenv("KEM_LONG_TESTS");
        const uint32_t seeds = longTests && !strcmp(longTests, "1") ? 64 : 4;
        for (uint32_t seed = 0; seed <= seeds; ++seed)
        {
            std::mt19937 random(seed);
            std::vector<bool> dropped(units.size());
            for (size_t i = 0; i < units.size(); ++i)
            {
                const uint8_t t = units[i].type;
                dropped[i] = (t == 1 || t == 5 || t == 20) && random() % 5 == 0;
            }
            Decoder dec(Config(1, c.layers, 1));
            ASSERT_EQ(0u, KemH264DecoderSetNumSLyrsToDecode(dec.d, c.decoded, 1));
            RunResult r = DecodeStream(dec, units, c.decoded - 1, [&](size_t i) { return dropped[i]; });
            for (uint32_t s : r.statuses)
                EXPECT_TRUE(kDecoderStatuses.count(s)) << c.name << " seed " << seed << ": status " << s;
            // The first access unit after which nothing is lost until it is complete and IDR.
            std::vector<bool> clean(reference.frames.size() + 1, false);
            bool exact = false;
            for (uint32_t au = 0; au < reference.frames.size(); ++au)
            {
                bool lost = false, idr = false;
                for (size_t i = 0; i < units.size(); ++i)
                    if (units[i].au == au)
                    {
                        lost |= dropped[i];
                        idr |= units[i].idr;
                    }
                if (idr && !lost)
                    exact = true;
                else if (lost)
                    exact = false;
                clean[au] = exact;
            }
            for (uint32_t au = 0; au < reference.frames.size(); ++au)
            {
                bool output = false;
                for (const auto& p : r.pictures)
                    output |= p.first == au;
                EXPECT_TRUE(output || !clean[au]) << c.name << " seed " << seed << ": no picture of access unit " << au;
            }
            for (size_t i = 0; i < r.pictures.size(); ++i)
            {
                const uint32_t au = r.pictures[i].first;
                if (au < reference.frames.size() && clean[au])
                {
                    EXPECT_TRUE(r.pictures[i].second == reference.frames[au])
                        << c.name << " seed " << seed << " access unit " << au;
                }
            }
        }
    }
}

// The first_mb_in_slice of a slice RBSP replaced by value, the rest of the bits kept.
std::vector<uint8_t> WithFirstMb(const Unit& unit, uint32_t value)
{
    std::vector<uint8_t> rbsp = SplitSyntaxUnits(unit.bytes)[0].rbsp;
    size_t bit = 0;
    ReadUe(rbsp, &bit);
    TestBits out;
    out.Ue(value);
    for (size_t i = bit; i < rbsp.size() * 8; ++i)
        out.Bit((rbsp[i / 8] >> (7 - i % 8)) & 1);
    while (out.BitCount() % 8)
        out.Bit(0);
    return TestNalUnit(unit.bytes[4], out.Bytes());
}

std::vector<Unit> StreamUnits(const char* name)
{
    const SyntaxStream& stream = GetSyntaxStream(KemH264DecoderDecodeTest::Spec(name));
    EXPECT_TRUE(stream.error.empty()) << stream.error;
    return Units(stream.bytes);
}

// Feeds the units before the first one of access unit au.
void FeedUntil(Decoder& dec, const std::vector<Unit>& units, uint32_t au)
{
    for (const Unit& u : units)
    {
        if (u.au < au)
        {
            EXPECT_EQ(0u, dec.Decode(u.bytes, 3000u * u.au)) << int(u.type);
        }
    }
}

size_t IndexOf(const std::vector<Unit>& units, uint32_t au, uint8_t type, size_t nth = 0)
{
    for (size_t i = 0; i < units.size(); ++i)
        if (units[i].au == au && units[i].type == type && nth-- == 0)
            return i;
    return units.size();
}

uint32_t Image(Decoder& dec, uint32_t layer, std::vector<uint8_t>* samples = nullptr,
               KemH264DecodedImageInfo* infoOut = nullptr)
{
    KemYuv420Image image;
    KemYuv420ImageConstructDefault(&image, dec.allocator.get());
    KemH264DecodedImageInfo info;
    KemH264DecodedImageInfoConstructDefault(&info);
    uint8_t interpolated = 0;
    const uint32_t status = KemH264DecoderGetYuv420Image(dec.d, layer, &image, &info, &interpolated);
    if (status == 0 && samples)
        *samples = Samples(&image);
    if (infoOut)
        *infoOut = info;
    KemYuv420ImageDestruct(&image);
    return status;
}

struct StatusCase
{
    const char* what;
    uint32_t expected;
    std::function<uint32_t()> run;
};

// The decoder's statuses, one case per row.
TEST_F(KemH264DecoderDecodeTest, Statuses)
{
    const std::vector<Unit> avc = StreamUnits("x264-baseline-cavlc"); // 176x144, 3 slices a picture
    const std::vector<Unit> svc = StreamUnits("openh264-t4-s2");
    const std::vector<Unit> other = StreamUnits("x264-high-cavlc-noise"); // 64x48, same SPS id
    const StatusCase cases[] = {
        {"a buffer of 100001 bytes", KEM_H264_STATUS_BITSTREAM_TOO_LARGE,
         []
         {
             Decoder dec(Config(1, 1));
             return dec.Decode(std::vector<uint8_t>(100001, 0x11), 0);
         }},
        {"a buffer of 99600 bytes", KEM_H264_STATUS_BUFFER_TOO_SMALL,
         []
         {
             Decoder dec(Config(1, 1));
             std::vector<uint8_t> b(99600, 0x11);
             b[0] = 0, b[1] = 0, b[2] = 1, b[3] = 0x67;
             return dec.Decode(b, 0);
         }},
        {"00 00 02 in a payload", KEM_H264_STATUS_INVALID_NAL_BYTE,
         []
         {
             Decoder dec(Config(1, 1));
             return dec.Decode({0, 0, 0, 1, 0x65, 0x88, 0, 0, 2, 0x80}, 0);
         }},
        {"an Annex B unit after a leading zero byte is read", KEM_H264_STATUS_OK,
         []
         {
             Decoder dec(Config(1, 1));
             return dec.Decode({0, 0, 0, 1, 0x09, 0xF0}, 0); // access unit delimiter
         }},
        {"NAL unit type 2", KEM_H264_STATUS_UNSUPPORTED_NAL_TYPE,
         []
         {
             Decoder dec(Config(1, 1));
             return dec.Decode({0, 0, 1, 0x42, 0x80}, 0);
         }},
        {"an enhancement slice without its base", KEM_H264_STATUS_MISSING_BASE_LAYER,
         [&]
         {
             Decoder dec(Config(1, 2));
             for (const Unit& u : svc)
                 if (u.type == 7 || u.type == 8 || u.type == 15)
                     dec.Decode(u.bytes, 0);
             return dec.Decode(svc[IndexOf(svc, 0, 20)].bytes, 0);
         }},
        {"a second image request", KEM_H264_STATUS_NO_OUTPUT_PICTURE,
         [&]
         {
             Decoder dec(Config(1, 1));
             FeedUntil(dec, avc, 1);
             EXPECT_EQ(0u, Image(dec, 0));
             return Image(dec, 0);
         }},
        {"a lower layer in loop mode 0", KEM_H264_STATUS_NO_BASE_IMAGE,
         [&]
         {
             Decoder dec(Config(1, 2, 0));
             for (const Unit& u : svc)
                 if (u.au == 0 && u.base)
                     dec.Decode(u.bytes, 0);
             return Image(dec, 0);
         }},
        {"a layer at or past the layers to decode", KEM_H264_STATUS_INVALID_SPATIAL_LAYER,
         [&]
         {
             Decoder dec(Config(1, 1));
             FeedUntil(dec, avc, 1);
             return Image(dec, 1);
         }},
        {"a changed SPS on a P slice", KEM_H264_STATUS_SPS_CHANGE_NOT_IDR,
         [&]
         {
             Decoder dec(Config(1, 1));
             FeedUntil(dec, avc, 1);
             EXPECT_EQ(0u, dec.Decode(other[IndexOf(other, 0, 7)].bytes, 3000));
             return dec.Decode(avc[IndexOf(avc, 1, 1)].bytes, 3000);
         }},
        {"first_mb_in_slice equal to the macroblock count", KEM_H264_STATUS_INVALID_SLICE_HEADER,
         [&]
         {
             Decoder dec(Config(1, 1));
             FeedUntil(dec, avc, 1);
             return dec.Decode(WithFirstMb(avc[IndexOf(avc, 1, 1)], 99), 3000);
         }},
        {"a slice NAL unit cut after its header byte", KEM_H264_STATUS_INVALID_SLICE_HEADER,
         [&]
         {
             Decoder dec(Config(1, 1));
             FeedUntil(dec, avc, 1);
             return dec.Decode({0, 0, 1, 0x41}, 3000);
         }},
    };
    for (const StatusCase& c : cases)
        EXPECT_EQ(c.expected, c.run()) << c.what;
}

// A slice given twice is refused with 25 and changes nothing: the picture still completes on
// its last slice and equals libavcodec's.
TEST_F(KemH264DecoderDecodeTest, DuplicateSliceChangesNothing)
{
    const SyntaxStreamSpec& spec = Spec("x264-baseline-cavlc");
    const SyntaxStream& stream = GetSyntaxStream(spec);
    ASSERT_TRUE(stream.error.empty()) << stream.error;
    const Frames reference = Libavcodec(File(spec, stream), spec.width, spec.height);
    const std::vector<Unit> units = Units(stream.bytes);
    Decoder dec(Config(1, 1));
    FeedUntil(dec, units, 1);
    std::vector<uint8_t> first;
    ASSERT_EQ(0u, Image(dec, 0, &first));
    EXPECT_TRUE(first == reference.frames[0]);
    const size_t a = IndexOf(units, 1, 1, 0), b = IndexOf(units, 1, 1, 1), c = IndexOf(units, 1, 1, 2);
    ASSERT_LT(c, units.size());
    uint32_t completed = 0;
    EXPECT_EQ(0u, dec.Decode(units[a].bytes, 3000, 0, &completed));
    EXPECT_EQ(uint32_t(KEM_H264_STATUS_DUPLICATE_SLICE), dec.Decode(units[a].bytes, 3000, 0, &completed));
    EXPECT_EQ(0u, dec.Decode(units[b].bytes, 3000, 0, &completed));
    EXPECT_EQ(0u, completed);
    EXPECT_EQ(0u, dec.Decode(units[c].bytes, 3000, 0, &completed));
    EXPECT_EQ(1u, completed);
    std::vector<uint8_t> second;
    ASSERT_EQ(0u, Image(dec, 0, &second));
    EXPECT_TRUE(second == reference.frames[1]);
}

// DR mode across an RTP timestamp wrap: with the only DR set taken by an unfinished picture, a
// picture stamped just after the wrap is newer, takes the set over and decodes.
TEST_F(KemH264DecoderDecodeTest, DrPicturesAcrossATimestampWrap)
{
    const std::vector<Unit> units = StreamUnits("x264-baseline-cavlc"); // IDR every second picture
    Decoder dec(Config(1, 1));
    FeedUntil(dec, units, 1);
    ASSERT_EQ(0u, Image(dec, 0));
    // Picture 1 (P) in DR mode, only its first slice, just before the wrap.
    ASSERT_EQ(0u, dec.Decode(units[IndexOf(units, 1, 1, 0)].bytes, 0xFFFFFF00u, 1));
    // Picture 1 again, after the wrap: a new access unit in DR mode.
    uint32_t completed = 0;
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(0u, dec.Decode(units[IndexOf(units, 1, 1, i)].bytes, 0x200u, 1, &completed));
    EXPECT_EQ(1u, completed);
    KemH264DecodedImageInfo info;
    EXPECT_EQ(0u, Image(dec, 0, nullptr, &info));
    EXPECT_EQ(0x200u, info.timestamp);
}

TEST_F(KemH264DecoderDecodeTest, DrImageRequests)
{
    const std::vector<Unit> units = StreamUnits("x264-baseline-cavlc");
    Decoder dec(Config(1, 1));
    KemYuv420Image image;
    KemYuv420ImageConstructDefault(&image, dec.allocator.get());
    EXPECT_EQ(uint32_t(KEM_H264_STATUS_NO_OUTPUT_PICTURE), KemH264DecoderGetRYuv420Image(dec.d, 0, &image));
    EXPECT_EQ(uint32_t(KEM_H264_STATUS_INVALID_SPATIAL_LAYER), KemH264DecoderGetRYuv420Image(dec.d, 1, &image));
    // The IDR picture decodes into the DR set; while a DR picture is in progress it is the newest.
    ASSERT_EQ(0u, dec.Decode(units[0].bytes, 0, 1));
    ASSERT_EQ(0u, dec.Decode(units[1].bytes, 0, 1));
    ASSERT_EQ(0u, dec.Decode(units[IndexOf(units, 0, 5)].bytes, 0, 1));
    EXPECT_EQ(0u, KemH264DecoderGetRYuv420Image(dec.d, 0, &image));
    EXPECT_EQ(176u, KemYuv420ImageGetWidth(&image));
    KemYuv420ImageDestruct(&image);
}

// Interpolation switched on after construction with no memory for the interpolator: output
// goes on without it.
TEST_F(KemH264DecoderDecodeTest, OutputWithoutAnInterpolatorThatCannotBeMade)
{
    const std::vector<Unit> units = StreamUnits("x264-baseline-cavlc");
    Decoder dec(Config(1, 1));
    KemH264DecoderSetInterpolationType(dec.d, 1);
    FeedUntil(dec, units, 1);
    dec.allocator.FailFrom(1);
    std::vector<uint8_t> samples;
    EXPECT_EQ(0u, Image(dec, 0, &samples));
    dec.allocator.FailAt(0);
    EXPECT_EQ(nullptr, dec.d->fi);
    EXPECT_EQ(size_t(176 * 144 * 3 / 2), samples.size());
}

// With interpolation, pictures 33 ms apart give an interpolated frame before each picture.
TEST_F(KemH264DecoderDecodeTest, InterpolatedFramesComeFirst)
{
    const std::vector<Unit> units = StreamUnits("x264-baseline-cavlc");
    KemH264DecCfg cfg = Config(1, 1);
    cfg.InterpolationType = 1;
    Decoder dec(cfg);
    FeedUntil(dec, units, 1);
    EXPECT_EQ(0u, Image(dec, 0));
    EXPECT_EQ(uint32_t(KEM_H264_STATUS_NO_OUTPUT_PICTURE), Image(dec, 0));
    for (const Unit& u : units)
    {
        if (u.au == 1)
        {
            ASSERT_EQ(0u, dec.Decode(u.bytes, 3000));
        }
    }
    KemH264DecodedImageInfo info;
    ASSERT_EQ(0u, Image(dec, 0, nullptr, &info));
    EXPECT_EQ(1u, info.interpolated);
    EXPECT_EQ(1500u, info.timestamp);
    ASSERT_EQ(0u, Image(dec, 0, nullptr, &info));
    EXPECT_EQ(0u, info.interpolated);
    EXPECT_EQ(3000u, info.timestamp);
    EXPECT_EQ(uint32_t(KEM_H264_STATUS_NO_OUTPUT_PICTURE), Image(dec, 0));
}

// Slices of one picture decoded by several threads at once (also run under ThreadSanitizer).
class KemH264DecoderDecodeThreads : public KemH264DecoderDecodeTest
{
};

TEST_F(KemH264DecoderDecodeThreads, SlicesOfOnePicture)
{
    const SyntaxStreamSpec& spec = Spec("x264-baseline-cavlc"); // 3 slices a picture
    const SyntaxStream& stream = GetSyntaxStream(spec);
    ASSERT_TRUE(stream.error.empty()) << stream.error;
    const Frames reference = Libavcodec(File(spec, stream), spec.width, spec.height);
    const std::vector<Unit> units = Units(stream.bytes);
    Decoder dec(Config(3, 1));
    uint32_t last = units.back().au;
    for (uint32_t au = 0; au <= last; ++au)
    {
        std::vector<std::thread> threads;
        std::vector<uint32_t> statuses(units.size(), 0);
        for (size_t i = 0; i < units.size(); ++i)
        {
            if (units[i].au != au)
                continue;
            if (units[i].type != 1 && units[i].type != 5)
            {
                statuses[i] = dec.Decode(units[i].bytes, 3000 * au);
                continue;
            }
            threads.emplace_back(
                [&, i]
                {
                    // 51 only while all three contexts are busy; the unit is then offered again.
                    uint32_t s;
                    while ((s = dec.Decode(units[i].bytes, 3000 * au)) == KEM_H264_STATUS_NO_FREE_THREAD)
                        std::this_thread::yield();
                    statuses[i] = s;
                });
        }
        for (std::thread& t : threads)
            t.join();
        for (uint32_t s : statuses)
            EXPECT_EQ(0u, s) << "access unit " << au;
        std::vector<uint8_t> samples;
        ASSERT_EQ(0u, Image(dec, 0, &samples)) << "access unit " << au;
        EXPECT_TRUE(samples == reference.frames[au]) << "access unit " << au;
    }
}
} // namespace

// The encoder's scalable streams: one or two dyadic enhancement layers coded by the fixed-QP
// harness with base mode, inter-layer intra and residual prediction. No other decoder at hand
// decodes inter-layer prediction, so the encoder's reconstruction of each layer is the
// reference, and a difference is a fault of one side or the other.
namespace
{
using kemenc::EncStreamHarness;
using kemenc::HarnessConfig;

struct SvcCase
{
    uint32_t width, height; // of the top layer
    uint32_t layers;        // enhancement layers
    bool cabac;
    bool ssei;          // a scalability information message ahead of the first picture
    uint32_t frames;
    uint32_t idrPeriod; // 0: the first picture only
    uint32_t transformMode = 0;
    uint32_t sliceLimit = 0;
    uint32_t threads = 1; // slice threads
    int32_t temporalMode = 0; // of the encoder's picture store: 4 is T0 T2 T1 T2
};

std::string Describe(const SvcCase& c)
{
    return std::to_string(c.layers) + " enhancement layers at " + std::to_string(c.width) + "x" +
           std::to_string(c.height) + (c.cabac ? " CABAC" : " CAVLC") + (c.ssei ? " with" : " without") +
           " scalability information, transform mode " + std::to_string(c.transformMode) + ", " +
           std::to_string(c.threads) + " threads";
}

// The scalability information NAL unit of a stream of `layers` dependency layers, each at every
// temporal level below `temporalLevels`.
std::vector<uint8_t> ScalabilityInfoUnit(uint32_t layers, KemAllocator* allocator, uint32_t temporalLevels)
{
    const std::vector<uint8_t> rbsp = ScalabilityInfoSeiRbsp(layers, allocator, temporalLevels);
    EXPECT_FALSE(rbsp.empty());
    return TestNalUnit(0x06, rbsp);
}

// A harness stream with its reconstructions, IDR pictures every idrPeriod pictures.
struct SvcStream
{
    KemTestAllocator allocator;
    kemenc::TempDir dir;
    std::unique_ptr<EncStreamHarness> harness;
    std::vector<Unit> units;
    std::vector<bool> dropped;             // pictures whose enhancement layers the degradation drops
    std::vector<uint32_t> droppedSlices;   // slices of each enhancement picture so dropped

    void Encode(const SvcCase& c)
    {
        HarnessConfig config;
        config.width = c.width;
        config.height = c.height;
        config.cabac = c.cabac;
        config.standIn = false;
        config.sliceLimit = c.sliceLimit;
        config.transformMode = c.transformMode;
        config.threads = c.threads;
        config.temporalMode = c.temporalMode;
        harness = std::make_unique<EncStreamHarness>(config, allocator.get(), c.layers);
        const std::vector<uint8_t> source = kemenc::SourceFrames(dir.path, "testsrc2", c.width, c.height, c.frames);
        ASSERT_FALSE(source.empty());
        ASSERT_TRUE(harness->Open());
        const size_t frameBytes = size_t(c.width) * c.height * 3 / 2;
        for (uint32_t f = 0; f < c.frames; ++f)
        {
            const bool idr = f == 0 || (c.idrPeriod && f % c.idrPeriod == 0);
            const bool drop = f < dropped.size() && dropped[f];
            for (uint32_t i = 1; i <= c.layers; ++i)
                harness->state->layers[i].drop = drop;
            ASSERT_EQ(0u, harness->EncodeFrame(source.data() + f * frameBytes, idr ? 3 : 0)) << "picture " << f;
            for (uint32_t i = 1; drop && i <= c.layers; ++i)
                droppedSlices.push_back(harness->state->layers[i].slicesInPicture);
        }
        std::vector<uint8_t> bytes;
        if (c.ssei)
            bytes = ScalabilityInfoUnit(c.layers + 1, allocator.get(), KemH264EncSeiTemporalLevels(uint32_t(c.temporalMode)));
        bytes.insert(bytes.end(), harness->stream.begin(), harness->stream.end());
        units = Units(bytes);
    }
    Frames Reconstruction(uint32_t layer) const
    {
        const kemenc::HarnessLayer& l = *harness->layers[layer];
        return Frames{l.recons, l.width, l.height};
    }
};

class KemH264DecoderSvcStreams : public KemH264DecoderDecodeTest
{
};

// Every layer of the encoder's scalable pictures decodes, one NAL unit a call, to the
// encoder's reconstruction of that layer bit for bit: the top layer in every loop mode, the
// lower ones in loop mode 2, which keeps them. The encoder's base layers do not constrain intra
// prediction, so loop modes 0 and 1 decode them in multi-loop too: from the third picture on,
// their pictures are references whose deblocking shows in the top layer. A lower layer that is
// not a whole number of macroblocks (320x180 under 640x360, 88x72 under 176x144) overhangs the
// layer above once doubled; its subset SPS says so and it is still up-sampled by 2. An IDR
// picture inside the stream gives the cropping window again, which must not narrow the view.
TEST_F(KemH264DecoderSvcStreams, EveryLayerEqualsTheEncodersReconstruction)
{
    // Pictures: IDR, then P; one slice a picture, or several where a limit is set.
    std::vector<SvcCase> cases = {{128, 96, 1, false, true, 3, 0},       {128, 96, 1, true, false, 3, 0, 0, 300},
                                  {352, 288, 1, false, false, 4, 0, 3}, {512, 384, 2, true, true, 5, 0, 1},
                                  {640, 360, 1, true, false, 3, 2, 3},  {352, 288, 2, false, false, 3, 0}};
    if (kemenc::LongTests())
    {
        // Every size, one and two enhancement layers, both entropy coders, every transform
        // mode; longer streams with an IDR picture inside, slices cut small in some.
        cases.clear();
        for (const auto& size : {std::make_pair(352u, 288u), std::make_pair(512u, 384u), std::make_pair(640u, 360u)})
            for (uint32_t layers : {1u, 2u})
                for (bool cabac : {false, true})
                    for (uint32_t transform : {0u, 1u, 3u})
                        cases.push_back({size.first, size.second, layers, cabac, transform == 1, 10, 8, transform,
                                         transform == 3 ? 400u : 0u});
    }
    for (const SvcCase& c : cases)
    {
        SCOPED_TRACE(Describe(c));
        SvcStream s;
        ASSERT_NO_FATAL_FAILURE(s.Encode(c));
        ASSERT_FALSE(s.units.empty());
        for (uint32_t i = 1; i <= c.layers; ++i)
        {
            EXPECT_GT(s.harness->layers[i]->counts.interLayerIntra, 0u) << "layer " << i;
        }
        for (uint32_t layer = 0; layer <= c.layers; ++layer)
            for (uint32_t mode : {0u, 1u, 2u})
            {
                if (layer < c.layers && mode != 2)
                    continue;
                const std::string what = "layer " + std::to_string(layer) + " loop mode " + std::to_string(mode);
                Decoder dec(Config(1, c.layers + 1, mode));
                RunResult r = DecodeStream(dec, s.units, layer);
                EXPECT_EQ(r.statuses, (std::set<uint32_t>{0})) << what;
                ExpectPictures(r, s.Reconstruction(layer), what.c_str());
                for (const KemH264DecodedImageInfo& info : r.infos)
                    EXPECT_EQ(0u, info.concealed) << what;
            }
    }
}

// Temporal levels T0 T2 T1 T2 (the T1 picture and the key pictures are references, the T2 ones
// not): every layer decodes to the encoder's reconstruction whichever units carry the DR flag —
// none, those of temporal level 0 (as the receive path sets it), or all — in loop modes 1 and 2
// (and 0 in the long form).
// A T1 picture is decoded outside the DR sets, yet its lower layer (motion-compensated, as the
// encoder's base does not constrain intra prediction) is the reference of the next T2 picture's.
TEST_F(KemH264DecoderSvcStreams, TemporalLevelsDecodeToEveryLayer)
{
    const uint32_t frames = kemenc::LongTests() ? 13 : 6;
    std::vector<SvcCase> cases = {{320, 192, 1, false, true, frames, 0, 0, 1100, 1, 4}};
    // Loop mode 0 takes the single-loop path of mode 1 outside the DR sets.
    std::vector<uint32_t> modes = {1, 2};
    if (kemenc::LongTests())
    {
        cases.push_back({256, 192, 2, true, true, frames, 8, 0, 0, 1, 4});
        modes.insert(modes.begin(), 0);
    }
    const std::vector<std::pair<const char*, std::function<uint8_t(const Unit&)>>> flags = {
        {"no DR flag", [](const Unit&) { return uint8_t(0); }},
        {"DR flag on level 0", [](const Unit& u) { return uint8_t(u.temporalId == 0); }},
        {"DR flag on every unit", [](const Unit&) { return uint8_t(1); }}};
    for (const SvcCase& c : cases)
    {
        SCOPED_TRACE(Describe(c));
        SvcStream s;
        ASSERT_NO_FATAL_FAILURE(s.Encode(c));
        std::set<uint8_t> levels;
        for (const Unit& u : s.units)
            levels.insert(u.temporalId);
        ASSERT_EQ((std::set<uint8_t>{0, 1, 2}), levels);
        for (const auto& flag : flags)
            for (uint32_t mode : modes)
                for (uint32_t layer = mode == 2 ? 0 : c.layers; layer <= c.layers; ++layer)
                {
                    const std::string what = std::string(flag.first) + ", layer " + std::to_string(layer) +
                                             " loop mode " + std::to_string(mode);
                    KemH264DecCfg cfg = Config(1, c.layers + 1, mode);
                    cfg.MaxDRFrames = 1;
                    Decoder dec(cfg);
                    const RunResult r = DecodeStream(dec, s.units, layer, nullptr,
                                                     [&](size_t i) { return flag.second(s.units[i]); });
                    EXPECT_EQ(r.statuses, (std::set<uint32_t>{0})) << what;
                    ExpectPictures(r, s.Reconstruction(layer), what.c_str());
                }
    }
}

// A level-0 picture's enhancement layer that comes late, as the receive path hands it: the
// picture is shown concealed when the next picture (level 2, predicted from the concealed one)
// starts, then the late layer is decoded in DR mode into the picture it stood for. The next
// level-0 picture predicts from the repaired picture and is the encoder's again, also in a stream
// of one reference frame, where the concealed stand-in is the only entry of the list.
TEST_F(KemH264DecoderSvcStreams, LateEnhancementLayerRepairsItsReference)
{
    SvcStream s;
    ASSERT_NO_FATAL_FAILURE(s.Encode(SvcCase{128, 96, 1, false, true, 6, 0, 0, 0, 1, 2}));
    const Frames top = s.Reconstruction(1);
    Decoder dec(Config(1, 2, 1));
    // The top layer's picture: concealed or not, and (where `exact`) the encoder's.
    const auto image = [&](uint32_t au, bool concealed, bool exact)
    {
        KemYuv420Image img;
        KemYuv420ImageConstructDefault(&img, dec.allocator.get());
        KemH264DecodedImageInfo info;
        KemH264DecodedImageInfoConstructDefault(&info);
        uint8_t interpolated = 0;
        EXPECT_EQ(0u, KemH264DecoderGetYuv420Image(dec.d, 1, &img, &info, &interpolated)) << "access unit " << au;
        EXPECT_EQ(concealed, info.concealed != 0) << "access unit " << au;
        if (exact)
        {
            EXPECT_TRUE(Samples(&img) == top.frames[au]) << "access unit " << au;
        }
        KemYuv420ImageDestruct(&img);
    };
    // The base layer's units (with parameter sets and SEI) or the enhancement slices of a picture,
    // the DR flag on level 0 as the receive path sets it.
    const auto decode = [&](uint32_t au, bool base)
    {
        for (const Unit& u : s.units)
            if (u.au == au && (u.type == 20) != base)
            {
                EXPECT_EQ(0u, dec.Decode(u.bytes, 3000u * au, uint8_t(u.temporalId == 0))) << "access unit " << au;
            }
    };
    for (uint32_t au = 0; au < 2; ++au)
    {
        decode(au, true), decode(au, false);
        image(au, false, true);
    }
    decode(2, true);
    image(2, true, false);
    decode(3, true), decode(3, false);
    image(3, false, false);
    decode(2, false); // late
    for (uint32_t au = 4; au < 6; ++au)
    {
        decode(au, true), decode(au, false);
        image(au, false, true);
    }
}

// Enhancement pictures the degradation drops go out as one skipped slice (its header alone, every
// macroblock inherited from the layer below), even where a slice limit cuts the other pictures,
// and whichever slice thread's coder last coded other macroblocks: every layer still decodes
// completely, the base layer to the encoder's reconstruction, and ffmpeg's base layer is
// unchanged.
TEST_F(KemH264DecoderSvcStreams, DroppedEnhancementPicturesAreOneSlice)
{
    for (const SvcCase& c : {SvcCase{128, 96, 1, false, false, 5, 0, 0, 120}, SvcCase{256, 192, 2, true, false, 4, 0},
                             SvcCase{128, 96, 1, false, false, 5, 0, 0, 120, 2},
                             SvcCase{256, 192, 2, true, false, 4, 0, 0, 0, 2}})
    {
        SCOPED_TRACE(Describe(c));
        SvcStream s;
        s.dropped = {false, true, false, true, true};
        ASSERT_NO_FATAL_FAILURE(s.Encode(c));
        EXPECT_EQ(std::vector<uint32_t>(size_t(c.frames == 5 ? 3 : 2) * c.layers, 1u), s.droppedSlices);
        for (const Unit& u : s.units)
            if (u.type == 20 && s.dropped[u.au])
            {
                EXPECT_LE(u.bytes.size(), 20u) << "access unit " << u.au;
            }
        for (uint32_t layer = 0; layer <= c.layers; ++layer)
        {
            const std::string what = "layer " + std::to_string(layer);
            Decoder dec(Config(1, c.layers + 1, 2));
            RunResult r = DecodeStream(dec, s.units, layer);
            EXPECT_EQ(r.statuses, (std::set<uint32_t>{0})) << what;
            EXPECT_EQ(c.frames, r.pictures.size()) << what;
            for (const KemH264DecodedImageInfo& info : r.infos)
                EXPECT_EQ(0u, info.concealed) << what;
            ExpectPictures(r, s.Reconstruction(layer), what.c_str());
        }
        EXPECT_EQ(s.harness->ReconMd5s(s.dir.path), s.harness->FfmpegMd5s(s.dir.path));
    }
}

// Enhancement layers lost by a seeded table (all of a picture's enhancement units, or only the
// top layer's): the top layer of such a picture is concealed from its base and flagged so; an
// IDR picture cannot be; only statuses of the decoder's table; and from the next complete IDR
// picture on every picture is the encoder's again.
TEST_F(KemH264DecoderSvcStreams, MissingEnhancementLayersAreConcealed)
{
    const uint32_t seeds = kemenc::LongTests() ? 24 : 3;
    uint32_t concealed = 0;
    for (const SvcCase& c : {SvcCase{128, 96, 1, false, true, 6, 3}, SvcCase{256, 192, 2, true, false, 6, 3}, SvcCase{352, 288, 2, false, false, 6, 3}})
    {
        SCOPED_TRACE(Describe(c));
        SvcStream s;
        ASSERT_NO_FATAL_FAILURE(s.Encode(c));
        const Frames reference = s.Reconstruction(c.layers);
        for (uint32_t seed = 0; seed <= seeds; ++seed)
        {
            // The lowest dependency layer lost in each picture (0: none; seed 0 loses nothing).
            std::mt19937 random(seed);
            std::vector<uint32_t> lostFrom(c.frames, 0);
            for (uint32_t& l : lostFrom)
                if (seed && random() % 3 == 0)
                    l = 1 + random() % c.layers;
            std::vector<bool> idr(c.frames, false);
            std::vector<uint32_t> dependency(s.units.size(), 0);
            for (size_t i = 0; i < s.units.size(); ++i)
            {
                const Unit& u = s.units[i];
                idr[u.au] = idr[u.au] || u.idr;
                if (u.type == 20)
                    dependency[i] = (SplitSyntaxUnits(u.bytes)[0].rbsp[1] >> 4) & 7;
            }
            Decoder dec(Config(1, c.layers + 1, 0));
            const RunResult r = DecodeStream(dec, s.units, c.layers,
                                             [&](size_t i)
                                             {
                                                 const uint32_t from = lostFrom[s.units[i].au];
                                                 return from && dependency[i] >= from;
                                             });
            for (uint32_t st : r.statuses)
                EXPECT_TRUE(kDecoderStatuses.count(st)) << "seed " << seed << ": status " << st;
            bool enhancementIdr = false, exact = false;
            for (uint32_t au = 0; au < c.frames; ++au)
            {
                if (idr[au])
                    enhancementIdr = exact = lostFrom[au] == 0;
                else if (lostFrom[au])
                    exact = false;
                size_t k = 0;
                while (k < r.pictures.size() && r.pictures[k].first != au)
                    ++k;
                const bool output = k < r.pictures.size();
                const std::string what = "seed " + std::to_string(seed) + " access unit " + std::to_string(au);
                if (lostFrom[au] && !idr[au] && enhancementIdr)
                {
                    // Concealed from the base: there, at the top layer's size, flagged.
                    ASSERT_TRUE(output) << what;
                    EXPECT_EQ(1u, r.infos[k].concealed) << what;
                    EXPECT_EQ(reference.frames[au].size(), r.pictures[k].second.size()) << what;
                    ++concealed;
                }
                if (output && !lostFrom[au])
                {
                    EXPECT_EQ(0u, r.infos[k].concealed) << what;
                }
                if (exact)
                {
                    ASSERT_TRUE(output) << what;
                    EXPECT_TRUE(r.pictures[k].second == reference.frames[au]) << what;
                }
            }
        }
    }
    EXPECT_GT(concealed, 0u);
}

// Skipped enhancement slices (every macroblock inferred from the base) through the decoder's
// entry: over the whole picture it completes the picture; over its top half only, the halves
// do not add up to the picture: 2 with the warning.
TEST_F(KemH264DecoderSvcStreams, SkippedSliceOverHalfThePicture)
{
    SvcStream s;
    ASSERT_NO_FATAL_FAILURE(s.Encode(SvcCase{128, 96, 1, false, false, 2, 0}));
    // The slice header as the encoder's layer state after the last picture gives it.
    KemH264EncSqLyrData& top = s.harness->layers[1]->layer;
    KemH264SliceHeader header;
    KemH264SliceHeaderInitDefaults(&top.header, top.dpb.numRefIdxL0, &header);
    header.slice_type = 5;
    header.slice_skip_flag = 1;
    const auto unit = [&](uint32_t mbs)
    {
        header.num_mbs_in_slice_minus1 = uint16_t(mbs - 1);
        std::vector<uint8_t> bytes(256 + KEM_H264_BITSTREAM_SPARE_BYTES);
        KemH264Bitstream bs;
        KemH264BitstreamInit(&bs, bytes.data(), 256);
        KemH264BitstreamReset(&bs);
        KemH264SliceHeader h = header;
        KemH264WriteSliceHeaderSvc(&bs, &top.header, &h, 28, true);
        KemH264WriteSliceDataTrailing(&bs, false);
        KemH264BitstreamInsertEmulationPrevention(&bs);
        bytes.resize(bs.bytePosition);
        return bytes;
    };
    // No slice data follows the header of a skipped slice: the whole picture's completes it.
    {
        Decoder dec(Config(2, 2, 0));
        for (const Unit& u : s.units)
            if (u.au == 0 || u.base)
            {
                ASSERT_EQ(0u, dec.Decode(u.bytes, 3000u * u.au)) << "access unit " << u.au;
            }
        uint32_t completed = 0;
        EXPECT_EQ(0u, dec.Decode(unit(top.numMbs), 3000, 0, &completed));
        EXPECT_EQ(2u, completed);
    }
    const std::vector<uint8_t> bytes = unit(top.numMbs / 2);
    LogCapture log(KemH264DecoderGetLogCategory());
    Decoder dec(Config(2, 2, 0));
    for (const Unit& u : s.units)
        if (u.au == 0 || u.base)
        {
            ASSERT_EQ(0u, dec.Decode(u.bytes, 3000u * u.au)) << "access unit " << u.au;
        }
    EXPECT_EQ(uint32_t(KEM_H264_STATUS_GENERAL_ERROR), dec.Decode(bytes, 3000));
    EXPECT_NE(std::find(log.messages.begin(), log.messages.end(), "Multithreading skipped slice failed"),
              log.messages.end());
}
} // namespace

// A 33rd call while 32 calls of a decoder with MaxThreads 32 decode slices of one picture: an
// allocator holds the 32 in their first allocation, the slice's working record made outside
// the decoder's lock (for a picture already started, once the slice contexts exist, the entry
// allocates nothing before it), until the 33rd call, an image request and a flush have been
// refused with 51; released, all 32 finish, the 33rd slice is offered again and the picture is
// the encoder's.
namespace
{
thread_local bool heldHere = false; // the thread's allocations wait at the gate while it is shut

class GateAllocator
{
public:
    GateAllocator()
    {
        gate_ = *inner.get();
        gate_.allocate = Allocate;
        gate_.deallocate = Deallocate;
        gate_.context = this;
    }
    KemAllocator* get() { return &gate_; }
    void Shut()
    {
        std::lock_guard<std::mutex> g(lock_);
        shut_ = true;
    }
    void Open()
    {
        std::lock_guard<std::mutex> g(lock_);
        shut_ = false;
        changed_.notify_all();
    }
    void WaitHeld(uint32_t n)
    {
        std::unique_lock<std::mutex> g(lock_);
        changed_.wait(g, [&] { return held_ >= n; });
    }
    KemTestAllocator inner;

private:
    static void* Allocate(KemAllocator* a, uint32_t size)
    {
        GateAllocator* self = static_cast<GateAllocator*>(a->context);
        if (heldHere)
        {
            std::unique_lock<std::mutex> g(self->lock_);
            ++self->held_;
            self->changed_.notify_all();
            self->changed_.wait(g, [&] { return !self->shut_; });
        }
        KemAllocator* inner = self->inner.get();
        return inner->allocate(inner, size);
    }
    static void Deallocate(KemAllocator* a, void* block, uint32_t size)
    {
        KemAllocator* inner = static_cast<GateAllocator*>(a->context)->inner.get();
        inner->deallocate(inner, block, size);
    }
    KemAllocator gate_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool shut_ = false;
    uint32_t held_ = 0;
};
} // namespace

TEST_F(KemH264DecoderDecodeThreads, AThirtyThirdConcurrentCall)
{
    SvcStream s;
    ASSERT_NO_FATAL_FAILURE(s.Encode(SvcCase{176, 144, 0, false, false, 1, 0, 0, 60}));
    std::vector<size_t> slices;
    for (size_t i = 0; i < s.units.size(); ++i)
        if (s.units[i].type == 5)
            slices.push_back(i);
    ASSERT_GE(slices.size(), 34u);
    GateAllocator gate;
    {
        Decoder dec(Config(32, 1), gate.get());
        // Parameter sets and the first slice start the picture.
        for (size_t i = 0; i <= slices[0]; ++i)
        {
            ASSERT_EQ(0u, dec.Decode(s.units[i].bytes, 0)) << "unit " << i;
        }
        // The slice contexts are made on first need, under the decoder's lock: all of them
        // beforehand, so that the gate holds the calls outside it.
        uint32_t contexts[32];
        KemMutexLock(&dec.d->mutex);
        for (uint32_t& c : contexts)
            ASSERT_EQ(0u, KemH264DecoderTakeSliceContext(dec.d, &c));
        for (uint32_t c : contexts)
            KemH264DecoderReleaseSliceContext(dec.d, c);
        KemMutexUnlock(&dec.d->mutex);
        gate.Shut();
        std::vector<uint32_t> statuses(32, ~0u);
        std::vector<std::thread> threads;
        for (uint32_t k = 0; k < 32; ++k)
            threads.emplace_back(
                [&, k]
                {
                    heldHere = true;
                    statuses[k] = dec.Decode(s.units[slices[1 + k]].bytes, 0);
                });
        gate.WaitHeld(32);
        EXPECT_EQ(uint32_t(KEM_H264_STATUS_NO_FREE_THREAD), dec.Decode(s.units[slices[33]].bytes, 0));
        EXPECT_EQ(uint32_t(KEM_H264_STATUS_NO_FREE_THREAD), Image(dec, 0));
        EXPECT_EQ(uint32_t(KEM_H264_STATUS_NO_FREE_THREAD), KemH264DecoderFlushFrame(dec.d));
        gate.Open();
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(std::vector<uint32_t>(32, 0u), statuses);
        for (size_t i = slices[33]; i < s.units.size(); ++i)
        {
            ASSERT_EQ(0u, dec.Decode(s.units[i].bytes, 0)) << "unit " << i;
        }
        std::vector<uint8_t> samples;
        ASSERT_EQ(0u, Image(dec, 0, &samples));
        EXPECT_TRUE(samples == s.Reconstruction(0).frames[0]);
    }
    EXPECT_EQ(0u, gate.inner.LiveBlocks());
}
