// Coding pictures through the encoder's per-picture entry: AVC and SVC streams through the
// packetiser back into ffmpeg and the codec's own decoder, the bit rate over seconds of video
// against the target and its split over the layers, the refusals, and the settings log.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "H264/encoder/KemH264EncoderEncode.h"
#include "H264/common/KemH264CodecCommon.h"
#include "H264/decoder/KemH264DecoderKernels.h"
#include "H264/decoder/tests/KemH264DecodeRun.h"
#include "KemH264EncStreamHarness.h"
#include "KemH264EncoderLog.h"
#include "KemH264EncoderRun.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{

std::vector<std::string> RawMd5s(const std::string& dir, const std::vector<kemenc::Bytes>& pictures, uint32_t width,
                                 uint32_t height)
{
    std::vector<uint8_t> all;
    for (const auto& p : pictures)
        all.insert(all.end(), p.begin(), p.end());
    const std::string path = dir + "/recon.yuv";
    kemenc::WriteFile(path, all);
    std::vector<std::string> md5s = kemenc::FrameMd5s("-f rawvideo -pix_fmt yuv420p -s " + std::to_string(width) +
                                                      "x" + std::to_string(height) + " -i " + path);
    std::remove(path.c_str());
    return md5s;
}

std::vector<std::string> StreamMd5s(const std::string& dir, const kemenc::Bytes& stream)
{
    const std::string path = dir + "/s.264";
    kemenc::WriteFile(path, stream);
    std::vector<std::string> md5s = kemenc::FrameMd5s("-threads 1 -f h264 -i " + path + " -pix_fmt yuv420p");
    std::remove(path.c_str());
    return md5s;
}

} // namespace

// AVC mode: 720p frames through the entry and the packetiser, taken apart again, decode in
// ffmpeg to the encoder's reconstruction bit for bit.
TEST(KemH264EncoderEncodeThreads, AvcPicturesDecodeToTheReconstruction)
{
    const uint32_t frames = kemenc::LongTests() ? 12 : 3;
    kemenc::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::vector<uint8_t> source = kemenc::SourceFrames(dir.path, "testsrc2", 1280, 720, frames);
    ASSERT_EQ(source.size(), size_t(1280) * 720 * 3 / 2 * frames);
    KemTestAllocator allocator;
    kemenc::EncoderRun run(1280, 720, 1, 2);
    run.streamKind = KemH264StreamAvc;
    ASSERT_TRUE(run.Open(allocator.get()));
    for (uint32_t f = 0; f < frames; ++f)
        ASSERT_EQ(run.Encode(source.data() + size_t(f) * 1280 * 720 * 3 / 2), 0u) << "frame " << f;
    EXPECT_EQ(run.intraRequests, 0u);
    const kemenc::Bytes stream = kemenc::Depacketise(run.sent);
    const std::vector<std::string> decoded = StreamMd5s(dir.path, stream);
    ASSERT_EQ(decoded.size(), size_t(frames - run.skipped));
    EXPECT_EQ(decoded, RawMd5s(dir.path, run.recons[0], 1280, 720));
}

// SVC mode: two or three dyadic layers in temporal modes 2 and 4, CAVLC and CABAC, on one and
// four slice threads; ffmpeg's pictures, the base layer, equal the encoder's base-layer
// reconstruction (its depacketiser passes the PACSI, prefix and NAL-20 units through and its
// decoder ignores them), and no payload is dropped (enhancement pictures the degradation codes
// as one slice end every band of their layer). The codec's own decoder reproduces every layer's
// reconstruction. Heights that are no whole number of macroblocks in some layer (360 over 180,
// 720 over 360 over 180) show that every lower layer covers its whole visible picture and that
// each subset SPS names its reference layer as coded. A short set by default, the whole matrix
// as a long test.
TEST(KemH264EncoderEncodeThreads, SvcBaseLayerDecodesToTheReconstruction)
{
    struct Case
    {
        uint32_t width, height, layers, temporalMode, cabac, threads;
    };
    std::vector<Case> cases = {{640, 360, 2, 4, 0, 1}, {640, 360, 3, 2, 1, 4}, {1280, 720, 3, 4, 0, 1}};
    if (kemenc::LongTests())
    {
        cases.clear();
        for (uint32_t layers : {2u, 3u})
            for (uint32_t mode : {2u, 4u})
                for (uint32_t cabac : {0u, 1u})
                    for (uint32_t threads : {1u, 4u})
                        cases.push_back({640, 360, layers, mode, cabac, threads});
        for (uint32_t mode : {2u, 4u})
            for (uint32_t cabac : {0u, 1u})
                cases.push_back({1280, 720, 3, mode, cabac, 1});
    }
    KemH264CodecCommonInitializeKernels();
    KemH264DecoderSelectKernels();
    kemenc::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::map<uint32_t, std::vector<uint8_t>> sources; // by width
    for (const Case& c : cases)
    {
        const uint32_t width = c.width, height = c.height;
        // The top layer's pictures are the costly ones under the sanitizers: fewer of the big size.
        const uint32_t frames = kemenc::LongTests() ? 10 : width > 640 ? 3 : 5;
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + ", " + std::to_string(c.layers) +
                     " layers, temporal mode " + std::to_string(c.temporalMode) + (c.cabac ? ", CABAC, " : ", CAVLC, ") +
                     std::to_string(c.threads) + " threads");
        std::vector<uint8_t>& source = sources[width];
        if (source.empty())
            source = kemenc::SourceFrames(dir.path, "testsrc2", width, height, frames);
        ASSERT_GE(source.size(), size_t(width) * height * 3 / 2 * frames);
        KemTestAllocator allocator;
        kemenc::EncoderRun run(width, height, c.layers, c.threads);
        for (uint32_t i = 0; i < c.layers; ++i)
        {
            run.layers[i].temporalMode = c.temporalMode;
            run.layers[i].qLyrCfg[0].entropyCodingMode = c.cabac;
        }
        ASSERT_TRUE(run.Open(allocator.get()));
        ASSERT_EQ(run.encoder.numLayers, c.layers);
        for (uint32_t k = 0; k < c.layers; ++k)
        {
            const KemH264EncSLyrCfg& sc = run.encoder.sLyrCfg[k];
            const KemH264EncSqLyrData& l = run.encoder.layers[k]->data;
            EXPECT_EQ(sc.layerWidth, width >> (c.layers - 1 - k)) << "layer " << k;
            EXPECT_EQ(sc.layerHeight, height >> (c.layers - 1 - k)) << "layer " << k;
            EXPECT_GE(16u * l.widthMbs, sc.layerWidth) << "layer " << k;
            EXPECT_GE(16u * l.heightMbs, sc.layerHeight) << "layer " << k;
        }
        for (uint32_t f = 0; f < frames; ++f)
            ASSERT_EQ(run.Encode(source.data() + size_t(f) * width * height * 3 / 2), 0u) << "frame " << f;
        EXPECT_EQ(run.intraRequests, 0u);
        for (const kemenc::SentPayload& s : run.sent)
        {
            ASSERT_FALSE(s.payload.empty());
            EXPECT_LE(s.payload.size(), size_t(KemH264MaxPayloadSize));
        }
        const kemenc::Bytes stream = kemenc::Depacketise(run.sent);
        const std::vector<std::string> decoded = StreamMd5s(dir.path, stream);
        ASSERT_EQ(decoded.size(), size_t(frames - run.skipped));
        const KemH264EncSLyrCfg& base = run.encoder.sLyrCfg[0];
        EXPECT_EQ(decoded, RawMd5s(dir.path, run.recons[0], base.layerWidth, base.layerHeight));
        // The codec's own decoder, keeping the lower layers, gives every layer's reconstruction,
        // on one slice thread and on several.
        const std::vector<kemdec::Unit> units = kemdec::Units(stream);
        for (uint32_t k = 0; k < c.layers; ++k)
        {
            kemdec::Decoder dec(kemdec::Config(1, c.layers, 2));
            const kemdec::RunResult r = kemdec::DecodeStream(dec, units, k);
            EXPECT_EQ(r.statuses, (std::set<uint32_t>{0})) << "layer " << k;
            ASSERT_EQ(r.pictures.size(), run.recons[k].size()) << "layer " << k;
            for (size_t i = 0; i < r.pictures.size(); ++i)
                EXPECT_TRUE(r.pictures[i].second == run.recons[k][i]) << "layer " << k << ", picture " << i;
        }
    }
}

// A target far below what the range's maximum QP of 37 allows: the QP ceiling gives way, and
// pictures coded above it still decode exactly to the encoder's reconstruction, one layer (AVC)
// in ffmpeg and two layers in ffmpeg (the base layer) and the codec's own decoder (both).
TEST(KemH264EncoderEncode, PicturesAboveTheQpRangeDecodeToTheReconstruction)
{
    constexpr uint32_t kWidth = 640, kHeight = 360, kFrames = 6;
    KemH264CodecCommonInitializeKernels();
    KemH264DecoderSelectKernels();
    kemenc::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::vector<uint8_t> source = kemenc::SourceFrames(dir.path, "testsrc2", kWidth, kHeight, kFrames);
    ASSERT_EQ(source.size(), size_t(kWidth) * kHeight * 3 / 2 * kFrames);
    for (const uint32_t layers : {1u, 2u})
    {
        SCOPED_TRACE(std::to_string(layers) + " layers");
        KemTestAllocator allocator;
        kemenc::EncoderRun run(kWidth, kHeight, layers, 1);
        run.streamKind = layers == 1 ? KemH264StreamAvc : KemH264StreamSvc;
        run.cfg.gdEnable = 0;
        ASSERT_TRUE(run.Open(allocator.get()));
        ASSERT_EQ(KemH264EncoderSetTargetBitrate(&run.encoder, 40), 0u);
        ASSERT_EQ(KemH264EncoderSetFrameRate(&run.encoder, 30), 0u);
        uint32_t highest = 0;
        for (uint32_t f = 0; f < kFrames; ++f)
        {
            ASSERT_EQ(run.Encode(source.data() + size_t(f) * kWidth * kHeight * 3 / 2), 0u) << "frame " << f;
            for (uint32_t k = 0; k < layers; ++k)
                highest = std::max<uint32_t>(highest, KemH264EncoderGetLayerQp(&run.encoder, k));
        }
        EXPECT_GT(highest, 37u);
        EXPECT_LE(highest, 51u);
        ASSERT_EQ(run.skipped, 0u);
        const kemenc::Bytes stream = kemenc::Depacketise(run.sent);
        const std::vector<std::string> decoded = StreamMd5s(dir.path, stream);
        const KemH264EncSLyrCfg& base = run.encoder.sLyrCfg[0];
        EXPECT_EQ(decoded, RawMd5s(dir.path, run.recons[0], base.layerWidth, base.layerHeight));
        const std::vector<kemdec::Unit> units = kemdec::Units(stream);
        for (uint32_t k = 0; k < layers && layers > 1; ++k)
        {
            kemdec::Decoder dec(kemdec::Config(1, layers, 2));
            const kemdec::RunResult r = kemdec::DecodeStream(dec, units, k);
            EXPECT_EQ(r.statuses, (std::set<uint32_t>{0})) << "layer " << k;
            ASSERT_EQ(r.pictures.size(), run.recons[k].size()) << "layer " << k;
            for (size_t i = 0; i < r.pictures.size(); ++i)
                EXPECT_TRUE(r.pictures[i].second == run.recons[k][i]) << "layer " << k << ", picture " << i;
        }
    }
}

// The top layer with highProfile codes 8 x 8 transforms once it has 900 macroblocks: its PPS
// allows them and macroblocks use them. A single layer (High profile, CAVLC and CABAC) decodes
// in ffmpeg to the reconstruction; the enhancement layer of two in the codec's own decoder.
// Below 900 macroblocks the PPS keeps the 4 x 4 transform only.
TEST(KemH264EncoderEncode, HighProfileTopLayerCodesEightByEightTransforms)
{
    struct Case
    {
        uint32_t width, height, layers, cabac;
        bool eightByEight;
    };
    const Case cases[] = {{480, 480, 1, 0, true}, {480, 480, 1, 1, true}, {480, 480, 2, 0, true},
                          {464, 464, 1, 0, false}};
    KemH264CodecCommonInitializeKernels();
    KemH264DecoderSelectKernels();
    const uint32_t frames = 2; // an IDR and a predicted picture
    kemenc::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " + std::to_string(c.layers) +
                     (c.cabac ? " layers, CABAC" : " layers, CAVLC"));
        const std::vector<uint8_t> source = kemenc::SourceFrames(dir.path, "testsrc2", c.width, c.height, frames);
        ASSERT_EQ(source.size(), size_t(c.width) * c.height * 3 / 2 * frames);
        KemTestAllocator allocator;
        kemenc::EncoderRun run(c.width, c.height, c.layers, 1);
        if (c.layers == 1)
            run.streamKind = KemH264StreamAvc;
        for (uint32_t i = 0; i < c.layers; ++i)
        {
            run.layers[i].highProfile = 1;
            run.layers[i].qLyrCfg[0].entropyCodingMode = c.cabac;
        }
        ASSERT_TRUE(run.Open(allocator.get()));
        const uint32_t top = run.encoder.numLayers - 1;
        EXPECT_EQ(run.encoder.layers[top]->pps[0].transform_8x8_mode_flag, c.eightByEight ? 1 : 0);
        uint32_t eightByEight = 0;
        for (uint32_t f = 0; f < frames; ++f)
        {
            ASSERT_EQ(run.Encode(source.data() + size_t(f) * c.width * c.height * 3 / 2), 0u) << "frame " << f;
            const KemH264EncSqLyrData& l = run.encoder.layers[top]->data;
            for (uint32_t m = 0; m < l.numMbs; ++m)
                eightByEight += l.mbRecords[m].transform8x8;
        }
        EXPECT_EQ(eightByEight > 0, c.eightByEight) << eightByEight << " macroblocks with 8 x 8 transforms";
        const kemenc::Bytes stream = kemenc::Depacketise(run.sent);
        if (c.layers == 1)
        {
            EXPECT_EQ(StreamMd5s(dir.path, stream), RawMd5s(dir.path, run.recons[0], c.width, c.height));
            continue;
        }
        kemdec::Decoder dec(kemdec::Config(1, c.layers, 2));
        const kemdec::RunResult r = kemdec::DecodeStream(dec, kemdec::Units(stream), top);
        EXPECT_EQ(r.statuses, (std::set<uint32_t>{0}));
        ASSERT_EQ(r.pictures.size(), run.recons[top].size());
        for (size_t i = 0; i < r.pictures.size(); ++i)
            EXPECT_TRUE(r.pictures[i].second == run.recons[top][i]) << "picture " << i;
    }
}

// The packet sizes ffprobe reads from an Annex B stream, summed (0 when it reads none).
uint64_t ReceivedBytes(const std::string& dir, const kemenc::Bytes& stream)
{
    const std::string path = dir + "/received.264";
    kemenc::WriteFile(path, stream);
    std::istringstream in(kemenc::RunOutput("ffprobe -v error -f h264 -show_entries packet=size -of csv=p=0 " + path +
                                            " 2>/dev/null"));
    std::remove(path.c_str());
    uint64_t bytes = 0;
    std::string line;
    while (std::getline(in, line))
        bytes += std::strtoull(line.c_str(), nullptr, 10);
    return bytes;
}

// Rate: testsrc2 at 30 pictures per second in three dyadic layers at targets of 600 and 1200
// kbps, with the QP range following the rate. The short form codes two seconds at 640 × 360,
// the long form ten seconds at 1280 × 720. The rate is what ffprobe reads from the received
// stream (the payloads' units with start codes, without the PACSI units). Every layer takes the
// base layer's automatic QP range, at most 41, as its ceiling while it keeps to its budget; a
// layer over it lets its QP climb to 51, and only a layer still over at 51 makes graceful
// degradation drop pictures. Reached (total; layers 0, 1, 2 against their shares): short 600
// kbps -7 %; -17, -9, -4 %; short 1200 kbps -7 %; -17, -9, -5 %; long 600 kbps -5 %; -11, -15,
// +1 % (202 of 300 pictures dropped: the top layer needs more than 51 here); long 1200 kbps
// -5 %; -8, -7, -5 % (56 dropped). With the ceiling held at the range's maximum the long form
// was 24 and 30 % over, its top layer 50 to 58 %.
TEST(KemH264EncoderEncode, RateFollowsTheTargetAndItsSplit)
{
    const bool full = kemenc::LongTests();
    const uint32_t width = full ? 1280 : 640, height = full ? 720 : 360, frames = full ? 300 : 60;
    struct Case
    {
        uint32_t target;
        double total, lower, top; // tolerances: of the target, of the lower layers' and the top layer's shares
    };
    const Case cases[] = {{600, 0.15, full ? 0.20 : 0.22, full ? 0.15 : 0.10},
                          {1200, 0.15, full ? 0.20 : 0.22, full ? 0.15 : 0.10}};
    kemenc::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::vector<uint8_t> source = kemenc::SourceFrames(dir.path, "testsrc2", width, height, frames);
    ASSERT_EQ(source.size(), size_t(width) * height * 3 / 2 * frames);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.target) + " kbps");
        KemTestAllocator allocator;
        kemenc::EncoderRun run(width, height, 3, 1);
        run.keepReconstructions = false;
        for (auto& l : run.layers)
            l.qLyrCfg[0].rc.autoQpRange = 1;
        ASSERT_TRUE(run.Open(allocator.get()));
        ASSERT_EQ(KemH264EncoderSetTargetBitrate(&run.encoder, c.target), 0u);
        ASSERT_EQ(KemH264EncoderSetFrameRate(&run.encoder, 30), 0u);
        for (uint32_t f = 0; f < frames; ++f)
            ASSERT_EQ(run.Encode(source.data() + size_t(f) * width * height * 3 / 2), 0u) << "frame " << f;
        uint64_t payloadBytes = 0;
        for (const kemenc::SentPayload& s : run.sent)
            payloadBytes += s.payload.size();
        const uint64_t bytes = ReceivedBytes(dir.path, kemenc::Depacketise(run.sent));
        // ffprobe reads every access unit: its sizes differ from the payloads' only by the
        // PACSI and aggregation headers it does not see and the start codes it does.
        ASSERT_NEAR(double(bytes), double(payloadBytes), 0.05 * double(payloadBytes));
        const double seconds = frames / 30.0;
        const double kbps = double(bytes) * 8 / seconds / 1000;
        std::printf("target %u kbps (15 %%: %.0f..%.0f): received %.0f kbps (%+.0f %%);", c.target, 0.85 * c.target,
                    1.15 * c.target, kbps, 100 * (kbps / c.target - 1));
        for (uint32_t k = 0; k < run.encoder.numLayers; ++k)
        {
            const double layerKbps = double(run.layerBytes[k]) * 8 / seconds / 1000;
            const double assigned = run.encoder.layerBitrate[k][0];
            std::printf(" layer %u %.0f of %.0f kbps (%+.0f %%, QP %u);", k, layerKbps, assigned,
                        100 * (layerKbps / assigned - 1), KemH264EncoderGetLayerQp(&run.encoder, k));
        }
        std::printf(" %u pictures skipped\n", run.skipped);
        EXPECT_NEAR(kbps, c.target, c.total * c.target);
        for (uint32_t k = 0; k < run.encoder.numLayers; ++k)
        {
            const double assigned = run.encoder.layerBitrate[k][0];
            const double tolerance = k + 1 == run.encoder.numLayers ? c.top : c.lower;
            EXPECT_NEAR(double(run.layerBytes[k]) * 8 / seconds / 1000, assigned, tolerance * assigned) << "layer " << k;
        }
    }
}

namespace
{
struct SmallEncoder
{
    static constexpr uint32_t kWidth = 176, kHeight = 144;
    KemTestAllocator allocator;
    kemenc::EncoderRun run{kWidth, kHeight, 1, 1};
    std::vector<uint8_t> frame = std::vector<uint8_t>(kWidth * kHeight * 3 / 2);
    explicit SmallEncoder(bool windowSharing = false)
    {
        run.cfg.windowSharingMode = windowSharing;
        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] = uint8_t(i * 7 % 251);
    }
};
} // namespace

// With graceful degradation off, every temporal layer's budget follows the target: a fourfold
// target gives about fourfold budgets to pictures of temporal ids 1 to 3 as to id 0 (their
// budgets once stayed at the rate control's start values).
TEST(KemH264EncoderEncode, BudgetsFollowTheTargetWithDegradationOff)
{
    SmallEncoder s;
    s.run.cfg.gdEnable = 0;
    s.run.layers[0].temporalMode = 4;
    s.run.keepReconstructions = false;
    ASSERT_TRUE(s.run.Open(s.allocator.get()));
    ASSERT_EQ(KemH264EncoderSetFrameRate(&s.run.encoder, 30), 0u);
    int32_t budgets[2][4] = {};
    const uint32_t targets[2] = {300, 1200};
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_EQ(KemH264EncoderSetTargetBitrate(&s.run.encoder, targets[i]), 0u);
        for (int f = 0; f < 4; ++f)
            ASSERT_EQ(s.run.Encode(s.frame.data()), 0u);
        std::copy(s.run.encoder.layers[0]->rc->budget, s.run.encoder.layers[0]->rc->budget + 4, budgets[i]);
    }
    for (int t = 0; t < 4; ++t)
    {
        ASSERT_GT(budgets[0][t], 0) << "temporal id " << t;
        EXPECT_NEAR(double(budgets[1][t]) / budgets[0][t], 4.0, 1.0) << "temporal id " << t;
    }
}

// Refused pictures change nothing: a null encoder, missing callbacks, and an image one pixel
// narrower than the configuration (with its warning); the next picture is still the first IDR.
TEST(KemH264EncoderEncode, RefusedPicturesChangeNothing)
{
    SmallEncoder s;
    ASSERT_TRUE(s.run.Open(s.allocator.get()));
    KemYuv420Image image;
    ASSERT_TRUE(KemYuv420ImageConstruct(&image, SmallEncoder::kWidth, SmallEncoder::kHeight, nullptr,
                                        KemAllocatorGetDefault()));
    const auto get = [](void*, uint32_t, uint32_t) -> KemH264EncOutputBuffer* { return nullptr; };
    const auto deliver = [](void*, KemH264EncOutputBuffer*, uint32_t) {};
    EXPECT_EQ(KemH264EncoderEncodeFromYuv420Image(nullptr, nullptr, &image, get, deliver, nullptr, nullptr, 0), 5u);
    EXPECT_EQ(KemH264EncoderEncodeFromYuv420Image(&s.run.encoder, nullptr, &image, nullptr, deliver, nullptr, nullptr, 0),
              1u);
    KemYuv420ImageDestruct(&image);

    KemH264EncoderLog log;
    ASSERT_TRUE(KemYuv420ImageConstruct(&image, SmallEncoder::kWidth - 1, SmallEncoder::kHeight, nullptr,
                                        KemAllocatorGetDefault()));
    EXPECT_EQ(KemH264EncoderEncodeFromYuv420Image(&s.run.encoder, nullptr, &image, get, deliver, nullptr, nullptr, 0),
              61u);
    KemYuv420ImageDestruct(&image);
    EXPECT_TRUE(log.Has("Encoder not configured to encode the input resolution (175 x 144), configured to encode "
                        "176 x 144"));
    EXPECT_EQ(KemH264EncoderGetPictureLayer_(&s.run.encoder, 0), nullptr);
    ASSERT_EQ(s.run.Encode(s.frame.data()), 0u);
    EXPECT_EQ(KemH264EncoderGetLayerIdrFlag(&s.run.encoder, 0), 1);
    ASSERT_EQ(s.run.Encode(s.frame.data()), 0u);
    EXPECT_EQ(KemH264EncoderGetLayerIdrFlag(&s.run.encoder, 0), 0);
    // An intra request of 3 makes the next picture an IDR again.
    ASSERT_EQ(s.run.Encode(s.frame.data(), 3), 0u);
    EXPECT_EQ(KemH264EncoderGetLayerIdrFlag(&s.run.encoder, 0), 1);
}

// The settings block follows the first picture and the first picture after changes, once
// however many changes came between two pictures; never after a window-sharing picture, which
// codes without degradation and up to QP 46.
TEST(KemH264EncoderEncode, SettingsBlockAfterChangedPictures)
{
    KemH264EncoderSettingsGetLogCategory();
    const std::string header = "****** Encoder Settings ******";
    {
        SmallEncoder s;
        ASSERT_TRUE(s.run.Open(s.allocator.get()));
        kem_test::KemLogCapture log("info@KemH264EncoderSettings");
        ASSERT_EQ(s.run.Encode(s.frame.data()), 0u);
        EXPECT_EQ(log.Count(header), 1u);
        EXPECT_EQ(log.Count("temporal bit allocation ratio          :   0.59 0.19 0.9"), 1u);
        EXPECT_EQ(log.Count("resolution                             :   176x144"), 1u);
        ASSERT_EQ(s.run.Encode(s.frame.data()), 0u);
        EXPECT_EQ(log.Count(header), 1u);
        // Two changes between pictures: one block.
        ASSERT_EQ(KemH264EncoderSetBkgRefreshQpStep(&s.run.encoder, 3), 0u);
        ASSERT_EQ(KemH264EncoderSetMultipleRefFrames(&s.run.encoder, 1), 0u);
        ASSERT_EQ(s.run.Encode(s.frame.data()), 0u);
        ASSERT_EQ(s.run.Encode(s.frame.data()), 0u);
        EXPECT_EQ(log.Count(header), 2u);
        EXPECT_EQ(log.Count("background refresh qp step             :   3"), 1u);
    }
    {
        SmallEncoder s(true);
        ASSERT_TRUE(s.run.Open(s.allocator.get()));
        kem_test::KemLogCapture log("info@KemH264EncoderSettings");
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(s.run.Encode(s.frame.data()), 0u);
        ASSERT_EQ(KemH264EncoderSetBkgRefreshQpStep(&s.run.encoder, 3), 0u);
        ASSERT_EQ(s.run.Encode(s.frame.data()), 0u);
        EXPECT_EQ(log.Count(header), 0u);
        // A shared screen codes without degradation, up to QP 46 after the IDR.
        KemH264EncCfg cfg;
        KemH264EncoderGetEncCfg(&s.run.encoder, &cfg);
        EXPECT_EQ(cfg.gdEnable, 0);
        EXPECT_EQ(s.run.encoder.sLyrCfg[0].qLyrCfg[0].rc.maxQp, 46u);
        EXPECT_EQ(s.run.encoder.layers[0]->rc->maxQp, 46);
    }
}

// A scene change on a shared screen turns the picture where it happens into a key picture
// before the layer is set up, so that the encoder's store keeps it as one and the new content
// starts a temporal group of its own: switching the content at each position of the group,
// the group restarts there and the whole stream decodes in ffmpeg to the reconstruction.
TEST(KemH264EncoderEncode, SceneChangeOnASharedScreenCodesAKeyPicture)
{
    kemenc::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    uint32_t converted = 0; // switches on a picture that was not a key picture
    for (uint32_t switchAt = 24; switchAt < 28; ++switchAt)
    {
        SCOPED_TRACE("new content from picture " + std::to_string(switchAt));
        SmallEncoder s(true);
        s.run.streamKind = KemH264StreamAvc;
        ASSERT_TRUE(s.run.Open(s.allocator.get()));
        std::vector<uint8_t> other(s.frame.size());
        for (size_t i = 0; i < other.size(); ++i)
            other[i] = uint8_t((i * 13 + i / 176 * 5) % 241);
        KemH264EncoderLog log;
        std::vector<uint32_t> temporalIds;
        for (uint32_t f = 0; f < switchAt + 6; ++f)
        {
            ASSERT_EQ(s.run.Encode(f < switchAt ? s.frame.data() : other.data()), 0u) << "picture " << f;
            if (f >= switchAt && f < switchAt + 3)
                temporalIds.push_back(KemH264EncoderGetLayerTemporalId(&s.run.encoder, 0));
        }
        EXPECT_TRUE(log.Has("SCD - Normal Scene Change Detected"));
        // The new content starts a temporal group of its own.
        EXPECT_EQ(temporalIds, (std::vector<uint32_t>{0, 2, 1}));
        converted += log.Has("Convert TL") ? 1 : 0;
        const kemenc::Bytes stream = kemenc::Depacketise(s.run.sent);
        EXPECT_EQ(StreamMd5s(dir.path, stream),
                  RawMd5s(dir.path, s.run.recons[0], SmallEncoder::kWidth, SmallEncoder::kHeight));
    }
    EXPECT_EQ(converted, 3u);
}

// Background refresh lowers the QP of background blocks only in the first picture of each
// temporal group (position 0, where the group's key picture sits): the pictures of the upper
// temporal layers, which nothing or little predicts from, keep the picture QP in every
// macroblock. With four temporal layers the positions run 0, 1, 2, 3 (the refresh once ran in
// every picture).
TEST(KemH264EncoderEncode, BackgroundRefreshRunsAtTheGroupsFirstPositionOnly)
{
    SmallEncoder s;
    s.run.cfg.gdEnable = 0;
    KemH264EncCfgWordsFill(&s.run.cfg.bkgRefresh, 1, 1, 25);
    s.run.layers[0].temporalMode = 4;
    s.run.keepReconstructions = false;
    ASSERT_TRUE(s.run.Open(s.allocator.get()));
    ASSERT_EQ(KemH264EncoderSetFrameRate(&s.run.encoder, 30), 0u);
    ASSERT_EQ(KemH264EncoderSetTargetBitrate(&s.run.encoder, 400), 0u);
    std::set<uint32_t> refreshedPositions;
    uint32_t refreshed = 0;
    for (int f = 0; f < 40; ++f)
    {
        ASSERT_EQ(s.run.Encode(s.frame.data()), 0u);
        const KemH264EncPictureLayer* sl = KemH264EncoderGetPictureLayer_(&s.run.encoder, 0);
        ASSERT_NE(sl, nullptr);
        EXPECT_EQ(sl->pictureFlags, sl->temporalPosition) << "picture " << f;
        EXPECT_EQ(sl->rcPicture.flags, sl->temporalPosition) << "picture " << f;
        const KemH264EncSqLyrData& l = s.run.encoder.layers[0]->data;
        bool below = false;
        for (uint32_t m = 0; m < l.numMbs; ++m)
            below = below || (l.mbRecords[m].kind != KemH264MbKindSkip && l.mbRecords[m].qp < sl->pictureQp);
        if (f > 0 && below)
        {
            ++refreshed;
            refreshedPositions.insert(sl->temporalPosition);
        }
    }
    EXPECT_GT(refreshed, 0u) << "the background was never refreshed";
    EXPECT_EQ(refreshedPositions, std::set<uint32_t>{0});
}

// Inter macroblocks drop sparse small levels that cost more than they are worth: a flat picture
// whose next picture differs only by a faint 4 × 4 step, which quantises to a single level 1,
// codes that macroblock without levels (a P_Skip), so its reconstruction stays the flat one.
TEST(KemH264EncoderEncode, InterMacroblocksDropALoneSmallLevel)
{
    SmallEncoder s;
    s.run.cfg.gdEnable = 0;
    s.run.layers[0].temporalMode = 1;
    s.run.layers[0].qLyrCfg[0].rc.rcMethod = 0;
    s.run.layers[0].qLyrCfg[0].rc.initQp = 28;
    // Without background detection the pre-processor passes the step through unfiltered.
    s.run.cfg.preprocess.bkgDetectionEnable = 0;
    ASSERT_TRUE(s.run.Open(s.allocator.get()));
    std::vector<uint8_t> flat(s.frame.size(), 128);
    ASSERT_EQ(s.run.Encode(flat.data()), 0u);
    // At QP 28 a step of 7 over a 4 × 4 block gives the DC level (16 · 7 · 8192 + 2^19 / 6) >> 19
    // = 1 and no other level.
    std::vector<uint8_t> step = flat;
    const uint32_t x0 = 84, y0 = 68;
    for (uint32_t y = y0; y < y0 + 4; ++y)
        for (uint32_t x = x0; x < x0 + 4; ++x)
            step[y * SmallEncoder::kWidth + x] = 135;
    ASSERT_EQ(s.run.Encode(step.data()), 0u);
    const KemH264EncSqLyrData& l = s.run.encoder.layers[0]->data;
    const uint32_t mb = (y0 / 16) * l.widthMbs + x0 / 16;
    EXPECT_EQ(l.mbRecords[mb].codedBlockPattern & 15, 0u);
    ASSERT_EQ(s.run.recons[0].size(), 2u);
    EXPECT_TRUE(s.run.recons[0][1] == s.run.recons[0][0]) << "the step reached the reconstruction";
}

// Subjective improvement 2 moves the deblocking filter's offsets with the slice QP: the
// reconstruction differs from the one without it, and either stream decodes in ffmpeg to the
// reconstruction.
TEST(KemH264EncoderEncode, SubjectiveImprovementTwoOffsetsTheDeblocking)
{
    kemenc::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::vector<kemenc::Bytes> recons[2];
    for (uint8_t on = 0; on < 2; ++on)
    {
        SCOPED_TRACE(on ? "on" : "off");
        SmallEncoder s;
        s.run.streamKind = KemH264StreamAvc;
        s.run.layers[0].qLyrCfg[0].subjImprove2 = on;
        ASSERT_TRUE(s.run.Open(s.allocator.get()));
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(s.run.Encode(s.frame.data()), 0u);
        EXPECT_EQ(StreamMd5s(dir.path, kemenc::Depacketise(s.run.sent)),
                  RawMd5s(dir.path, s.run.recons[0], SmallEncoder::kWidth, SmallEncoder::kHeight));
        recons[on] = s.run.recons[0];
    }
    EXPECT_NE(recons[0], recons[1]);
}
