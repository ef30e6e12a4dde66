// Frames in, pictures out: 720p frames made by ffmpeg (testsrc2, mandelbrot) go into the
// plug-in's frame slot; its payloads travel as RTP on loopback to ffmpeg reading an SDP, whose
// pictures must equal the encoder's reconstruction (the base layer's for a scalable stream);
// libopenh264's decoder is tried on the same streams, and tshark dissects the payloads.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "H264/common/KemH264Sei.h"
#include "H264/common/KemH264CodecCommon.h"
#include "H264/decoder/KemH264DecoderKernels.h"
#include "H264/decoder/tests/KemH264DecodeRun.h"
#include "H264/encoder/tests/KemH264EncStreamHarness.h"
#include "H264/encoder/tests/KemH264EncoderRun.h"
#include "H264/rtp/tests/KemH264RtpPcap.h"
#include "KemH264SvcEncoderPlugInTestSupport.h"
#include "Os/KemUtils.h"
#include "tests/peers/KemTestPath.h"

using namespace svc_encoder_test;

namespace
{
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

constexpr uint32_t kW = 1280, kH = 720;

struct StreamCase
{
    const char* source;     // ffmpeg lavfi source
    bool avc;               // encoding name "H264": one layer, single NAL units
    uint32_t spatialLayers; // SVC
    uint32_t temporalMode;
    uint32_t entropy; // 0 CAVLC, 1 CABAC
    uint32_t threads;
};

std::string Describe(const StreamCase& c)
{
    return std::string(c.source) + (c.avc ? " AVC" : " SVC") + " layers " + std::to_string(c.spatialLayers) +
           " temporal " + std::to_string(c.temporalMode) + (c.entropy ? " CABAC" : " CAVLC") + " threads " +
           std::to_string(c.threads);
}

const std::vector<uint8_t>& Source(const std::string& dir, const char* name, uint32_t frames)
{
    static std::map<std::string, std::vector<uint8_t>> cache;
    std::vector<uint8_t>& bytes = cache[std::string(name) + std::to_string(frames)];
    if (bytes.empty())
        bytes = kemenc::SourceFrames(dir, name, kW, kH, frames);
    return bytes;
}

// What one stream gave.
struct PlugInRun
{
    std::vector<Sent> sent;
    std::vector<std::vector<Bytes>> recons; // per coded layer, per picture
    std::vector<uint32_t> layerWidth, layerHeight;
};

// Configures the plug-in for the case (720p, 4 x 4 transforms), feeds it the frames
// one at a time through its frame slot and keeps every layer's reconstruction.
PlugInRun Encode(const StreamCase& c, const std::string& dir, uint32_t frames)
{
    PlugInRun run;
    const std::vector<uint8_t>& source = Source(dir, c.source, frames);
    EXPECT_EQ(source.size(), size_t(kW) * kH * 3 / 2 * frames);
    if (source.size() != size_t(kW) * kH * 3 / 2 * frames)
        return run;
    PlugIn plugIn(c.avc ? "H264" : "H264-SVC");
    EXPECT_NE(plugIn.base, nullptr);
    if (!plugIn.base)
        return run;
    KemH264EncCfg cfg;
    KemH264EncCfgConstructDefault(&cfg);
    KemH264EncCfgSetSize(&cfg, kW, kH);
    KemH264EncCfgSetMaxNumThreads(&cfg, c.threads);
    // Every frame coded: graceful degradation would drop pictures after the first intra one.
    KemH264EncCfgSetGdEnable(&cfg, 0);
    KemH264EncSLyrCfg slyr[3];
    const KemH264EncSLyrCfg* list[4] = {};
    const uint32_t layers = c.avc ? 1 : c.spatialLayers;
    for (uint32_t i = 0; i < layers; ++i)
    {
        KemH264EncSLyrCfgConstructDefault(&slyr[i]);
        KemH264EncSLyrCfgSetNumQLyr(&slyr[i], 1);
        KemH264EncSLyrCfgSetTemporalMode(&slyr[i], c.avc ? 1 : c.temporalMode);
        KemH264EncQLyrCfgSetEntropyCodingMode(&slyr[i].qLyrCfg[0], c.entropy);
        KemH264EncSLyrCfgSetHighProfile(&slyr[i], 0);
        list[i] = &slyr[i];
    }
    EXPECT_TRUE(KemH264SvcEncoderPlugInSetParams(plugIn.p, &cfg, list));
    for (uint32_t i = 0; i < layers; ++i)
        KemH264EncSLyrCfgDestruct(&slyr[i]);
    KemH264EncCfgDestruct(&cfg);

    const size_t frameBytes = size_t(kW) * kH * 3 / 2;
    for (uint32_t f = 0; f < frames; ++f)
    {
        Picture picture(kW, kH, f, source.data() + f * frameBytes);
        Frame frame(picture, KEM_TIME_NS_PER_S + KemTime(f) * KEM_TIME_NS_PER_S / 30);
        EXPECT_TRUE(plugIn.ops()->processFrame(plugIn.base, reinterpret_cast<const KemMediaFrame*>(&frame.frame)));
        KemH264SvcEncoderPlugInWaitUntilIdle(plugIn.p);
        KemMutexGuard g(&plugIn.p->encoder.lock);
        KemH264Encoder* e = &plugIn.p->encoder;
        run.recons.resize(e->numLayers);
        run.layerWidth.resize(e->numLayers);
        run.layerHeight.resize(e->numLayers);
        for (uint32_t k = 0; k < e->numLayers; ++k)
        {
            Bytes recon = kemenc::LayerReconstruction(e, k);
            if (!recon.empty())
                run.recons[k].push_back(std::move(recon));
            run.layerWidth[k] = e->sLyrCfg[e->layers[k]->spatialId].layerWidth;
            run.layerHeight[k] = e->sLyrCfg[e->layers[k]->spatialId].layerHeight;
        }
    }
    run.sent = plugIn.Take();
    return run;
}

std::vector<std::string> RawMd5s(const std::string& dir, const std::vector<Bytes>& pictures, uint32_t w, uint32_t h)
{
    Bytes all;
    for (const Bytes& p : pictures)
        all.insert(all.end(), p.begin(), p.end());
    const std::string path = dir + "/raw.yuv";
    kemenc::WriteFile(path, all);
    std::vector<std::string> md5s = kemenc::FrameMd5s("-f rawvideo -pix_fmt yuv420p -s " + std::to_string(w) + "x" +
                                                      std::to_string(h) + " -i " + path);
    std::remove(path.c_str());
    return md5s;
}

// The payloads as RTP packets: timestamps advance by each payload's increment.
std::vector<Bytes> RtpPackets(const std::vector<Sent>& sent)
{
    std::vector<Bytes> packets;
    uint32_t ts = 90000;
    uint16_t seq = 1;
    for (const Sent& s : sent)
    {
        ts += s.info.timestampIncrement;
        packets.push_back(kemrtp::RtpPacket(seq++, ts, s.info.marker != 0, s.payload));
    }
    return packets;
}

// ffmpeg's pictures of the RTP stream, as MD5s.
std::vector<std::string> FfmpegOverRtp(const std::string& dir, const std::vector<Sent>& sent)
{
    const std::string out = dir + "/rtp.md5";
    if (!kemrtp::ThroughFfmpeg(dir, RtpPackets(sent), "-threads 1 -pix_fmt yuv420p -f framemd5 " + out))
        return {};
    std::vector<std::string> md5s;
    for (const std::string& line : [&] {
             std::vector<std::string> lines;
             std::istringstream in(kemtrace::ReadFile(out));
             std::string l;
             while (std::getline(in, l))
                 lines.push_back(l);
             return lines;
         }())
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::string md5 = line.substr(line.rfind(',') + 1);
        md5.erase(0, md5.find_first_not_of(' '));
        md5s.push_back(md5);
    }
    return md5s;
}

std::vector<kemenc::SentPayload> AsSentPayloads(const std::vector<Sent>& sent)
{
    std::vector<kemenc::SentPayload> out;
    for (const Sent& s : sent)
    {
        KemH264PacketInfo info;
        memcpy(&info, &s.info, sizeof(info));
        out.push_back({s.payload, info});
    }
    return out;
}

// libopenh264's pictures (its top layer) of the depacketised stream, as MD5s; empty when it
// decodes nothing.
std::vector<std::string> OpenH264Md5s(const std::string& dir, const std::vector<Sent>& sent, uint32_t w, uint32_t h)
{
#ifdef KEM_OPENH264_DECODE
    const std::string path = dir + "/s.264", yuv = dir + "/openh264.yuv";
    kemenc::WriteFile(path, kemenc::Depacketise(AsSentPayloads(sent)));
    if (!kemenc::RunQuiet(std::string(KEM_OPENH264_DECODE) + " --input " + path + " --output " + yuv))
        return {};
    return kemenc::FrameMd5s("-f rawvideo -pix_fmt yuv420p -s " + std::to_string(w) + "x" + std::to_string(h) +
                             " -i " + yuv);
#else
    (void)dir, (void)sent, (void)w, (void)h;
    return {};
#endif
}

std::vector<int> Types(const Bytes& payload)
{
    std::vector<int> types;
    for (const Bytes& u : kemenc::PayloadUnits(payload))
        types.push_back(u.empty() ? -1 : u[0] & 0x1F);
    return types;
}

bool HaveTshark()
{
    return std::system("command -v tshark >/dev/null 2>&1") == 0;
}

} // namespace

// AVC (encoding name "H264"): SPS, PPS and slices go as single NAL units; ffmpeg's pictures over
// RTP equal the encoder's reconstruction bit for bit, and so do libopenh264's (CAVLC, 4 x 4).
TEST(KemH264SvcEncoderPlugInPeer, AvcPicturesOverRtpEqualTheReconstruction)
{
    const uint32_t frames = LongTests() ? 30 : 3;
    std::vector<StreamCase> cases = {{"testsrc2", true, 1, 1, 0, 2}};
    if (LongTests())
        cases.push_back({"mandelbrot", true, 1, 1, 0, 1});
    for (const StreamCase& c : cases)
    {
        SCOPED_TRACE(Describe(c));
        kemenc::TempDir dir;
        const PlugInRun run = Encode(c, dir.path, frames);
        ASSERT_EQ(run.recons.size(), 1u);
        ASSERT_EQ(run.recons[0].size(), size_t(frames));
        ASSERT_EQ(Pictures(run.sent), size_t(frames));
        const std::vector<std::string> recon = RawMd5s(dir.path, run.recons[0], kW, kH);
        EXPECT_EQ(FfmpegOverRtp(dir.path, run.sent), recon);
        const std::vector<std::string> openh264 = OpenH264Md5s(dir.path, run.sent, kW, kH);
        EXPECT_EQ(openh264, recon) << "libopenh264 decoded " << openh264.size() << " pictures";

        // The intra access unit opens with SPS, PPS and its first slice, each alone.
        ASSERT_GE(run.sent.size(), 3u);
        EXPECT_EQ(Types(run.sent[0].payload), std::vector<int>{7});
        EXPECT_EQ(Types(run.sent[1].payload), std::vector<int>{8});
        EXPECT_EQ(Types(run.sent[2].payload), std::vector<int>{5});
        for (const Sent& s : run.sent)
        {
            EXPECT_LE(s.payload.size(), size_t(KemH264MaxPayloadSize));
            EXPECT_EQ(Types(s.payload).size(), 1u);
        }
        if (HaveTshark())
        {
            std::vector<Bytes> payloads;
            for (const Sent& s : run.sent)
                payloads.push_back(s.payload);
            const std::vector<std::string> lines = kemrtp::Dissect(payloads, "-e h264.nal_unit_hdr");
            ASSERT_EQ(lines.size(), payloads.size());
            EXPECT_EQ(lines[0], "7");
            EXPECT_EQ(lines[1], "8");
            EXPECT_EQ(lines[2], "5");
        }
    }
}

// SVC: every payload a STAP-A led by a PACSI; the first payload of an intra access unit carries
// the PACSI, every layer's SPS or subset SPS and PPS, the scalability SEI, the codec-version SEI,
// the prefix NAL unit and the first slice; ffmpeg (which passes the scalable units through and
// ignores them) shows the base layer's reconstruction and the codec's own decoder every layer's;
// libopenh264 is tried on the top layer.
TEST(KemH264SvcEncoderPlugInPeer, SvcBaseLayerOverRtpEqualsTheReconstruction)
{
    const uint32_t frames = LongTests() ? 12 : 3;
    // Each case costs an ffmpeg run that ends on its idle timeout: the short form is one stream.
    std::vector<StreamCase> cases = {{"mandelbrot", false, 3, 2, 1, 4}};
    if (LongTests())
        for (uint32_t layers : {1u, 2u, 3u})
            for (uint32_t temporal : {2u, 4u})
                for (uint32_t entropy : {0u, 1u})
                    for (uint32_t threads : {1u, 2u, 4u, 8u})
                        cases.push_back({"testsrc2", false, layers, temporal, entropy, threads});
    ASSERT_TRUE(KemUtilsInitialize());
    KemH264CodecCommonInitializeKernels();
    KemH264DecoderSelectKernels();
    char version[64];
    const uint32_t versionLength = KemH264SeiFormatCodecVersion(version, sizeof(version), 2, KemUtilsGetVersion());
    ASSERT_GT(versionLength, 0u);
    for (const StreamCase& c : cases)
    {
        SCOPED_TRACE(Describe(c));
        kemenc::TempDir dir;
        const PlugInRun run = Encode(c, dir.path, frames);
        ASSERT_EQ(run.recons.size(), size_t(c.spatialLayers));
        ASSERT_EQ(AccessUnits(run.sent), size_t(frames));
        const std::vector<std::string> base = RawMd5s(dir.path, run.recons[0], run.layerWidth[0], run.layerHeight[0]);
        EXPECT_EQ(FfmpegOverRtp(dir.path, run.sent), base);

        // The codec's own decoder, keeping the lower layers, gives every layer's reconstruction.
        const std::vector<kemdec::Unit> units = kemdec::Units(kemenc::Depacketise(AsSentPayloads(run.sent)));
        for (uint32_t k = 0; k < c.spatialLayers; ++k)
        {
            kemdec::Decoder dec(kemdec::Config(1, c.spatialLayers, 2));
            const kemdec::RunResult r = kemdec::DecodeStream(dec, units, k);
            EXPECT_EQ(r.statuses, (std::set<uint32_t>{0})) << "layer " << k;
            ASSERT_EQ(r.pictures.size(), run.recons[k].size()) << "layer " << k;
            for (size_t i = 0; i < r.pictures.size(); ++i)
                EXPECT_TRUE(r.pictures[i].second == run.recons[k][i]) << "layer " << k << ", picture " << i;
        }

        const uint32_t top = c.spatialLayers - 1;
        const std::vector<std::string> topRecon =
            RawMd5s(dir.path, run.recons[top], run.layerWidth[top], run.layerHeight[top]);
        const std::vector<std::string> openh264 =
            OpenH264Md5s(dir.path, run.sent, run.layerWidth[top], run.layerHeight[top]);
        size_t matching = 0;
        for (size_t i = 0; i < openh264.size() && i < topRecon.size(); ++i)
            matching += openh264[i] == topRecon[i];
        printf("%s: libopenh264 gave %zu pictures of the top layer, %zu equal to the reconstruction of %zu\n",
               Describe(c).c_str(), openh264.size(), matching, topRecon.size());
        // A single CAVLC layer is a stream libopenh264 decodes whole (with CABAC it leaves out the
        // last picture; with inter-layer prediction it refuses CABAC and shows nothing for CAVLC).
        if (c.spatialLayers == 1 && c.entropy == 0)
        {
            EXPECT_EQ(openh264, topRecon);
        }

        // The first payload of the intra access unit: the PACSI, each layer's SPS (subset SPS
        // above the base) with its PPS, the two SEI, the base layer's prefix and first slice.
        ASSERT_FALSE(run.sent.empty());
        std::vector<int> expected = {30};
        for (uint32_t l = 0; l < c.spatialLayers; ++l)
            expected.insert(expected.end(), {l ? 15 : 7, 8});
        expected.insert(expected.end(), {6, 6, 14, 5});
        const std::vector<Bytes> first = kemenc::PayloadUnits(run.sent[0].payload);
        std::vector<int> types = Types(run.sent[0].payload);
        ASSERT_GE(types.size(), expected.size());
        types.resize(expected.size());
        EXPECT_EQ(types, expected);
        // The codec-version SEI: payload type 5, size, "ZivraCodecVerNum", then "2:" and the release.
        ASSERT_GT(first.size(), expected.size() - 3);
        const Bytes& sei = first[expected.size() - 3];
        ASSERT_GE(sei.size(), 3u + 16 + versionLength);
        EXPECT_EQ(sei[1], 5);
        EXPECT_EQ(sei[2], 16 + versionLength);
        EXPECT_EQ(std::string(sei.begin() + 3, sei.begin() + 3 + 16 + versionLength),
                  std::string("ZivraCodecVerNum") + version);

        for (const Sent& s : run.sent)
        {
            EXPECT_LE(s.payload.size(), size_t(KemH264MaxPayloadSize));
            const std::vector<int> types = Types(s.payload);
            ASSERT_GE(types.size(), 2u);
            EXPECT_EQ(types[0], 30);
        }
        if (HaveTshark())
        {
            std::vector<Bytes> payloads;
            for (const Sent& s : run.sent)
                payloads.push_back(s.payload);
            const std::vector<std::string> lines = kemrtp::Dissect(
                payloads, "-e h264.nal_unit_hdr -e h264.pacsi.s -e h264.pacsi.e -e h264.pacsi.tl0picidx "
                          "-e h264.pacsi.idrpicid");
            ASSERT_EQ(lines.size(), payloads.size());
            const auto layerOf = [&](size_t k) { return kemenc::PayloadUnits(payloads[k])[0][2] >> 4 & 7; };
            const auto auStart = [&](size_t k) { return run.sent[k].info.timestampIncrement != 0; };
            std::string tl0, idr;
            for (size_t i = 0; i < lines.size(); ++i)
            {
                SCOPED_TRACE(lines[i]);
                std::vector<std::string> f;
                std::istringstream in(lines[i]);
                for (std::string part; std::getline(in, part, ':');)
                    f.push_back(part);
                ASSERT_EQ(f.size(), 5u);
                EXPECT_EQ(f[0].rfind("24,30,", 0), 0u);
                // A layer's payloads are contiguous: S opens and E closes its picture.
                const bool firstOfLayer = i == 0 || auStart(i) || layerOf(i - 1) != layerOf(i);
                const bool lastOfLayer = i + 1 == lines.size() || auStart(i + 1) || layerOf(i + 1) != layerOf(i);
                EXPECT_EQ(f[1], firstOfLayer ? "1" : "0");
                EXPECT_EQ(f[2], lastOfLayer ? "1" : "0");
                // One TL0PICIDX and IDRPICID per access unit; the index moves on by one with each
                // access unit of temporal id 0 after the first, the IDR picture id only at an IDR.
                const int temporalId = kemenc::PayloadUnits(payloads[i])[0][3] >> 5;
                if (auStart(i) && i > 0)
                {
                    EXPECT_EQ(std::stoi(f[3]), temporalId == 0 ? (std::stoi(tl0) + 1) % 256 : std::stoi(tl0));
                    if (!run.sent[i].info.isIntra)
                    {
                        EXPECT_EQ(f[4], idr);
                    }
                }
                else if (i > 0)
                {
                    EXPECT_EQ(f[3], tl0);
                    EXPECT_EQ(f[4], idr);
                }
                tl0 = f[3];
                idr = f[4];
            }
        }
    }
}
