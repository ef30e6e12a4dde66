// A call with SRTP between the test process (receiving) and kem-participant-peer --app
// (sending from its capturer). Video: ffmpeg's testsrc2 at 640x480 as YUY2 or NV12 through the
// peer's file camera, cropped by its capturer to 640x360; the decrypted RTP the receiver got is
// decoded by ffmpeg (framemd5 and raw pictures) and, through ffmpeg's depacketised H.264, by
// libopenh264; every picture is compared with the source cropped and scaled by ffmpeg. Audio:
// espeak-ng speech into a PulseAudio null sink whose monitor is the peer's microphone, decoded
// by ffmpeg's libopus (PT 121), its pcm_mulaw (PT 0) or libspeex (RED over Speex), then
// correlated with the speech after alignment. The statistics window's table shows the call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <speex/speex.h>
#include "AudioDevice/testing/KemPulseServer.h"
#include "Os/testing/KemTestCommands.h"
#include "KemAppLoopbackCall.h"
#include "tests/peers/KemTestPath.h"

using namespace kem_app_call_test;

namespace
{
bool LongTests()
{
    const char* v = std::getenv("KEM_LONG_TESTS");
    return v && std::string(v) == "1";
}

// ffmpeg's RTP input ends after this much idle time: every packet is queued before it starts.
const char kQuickEnd[] = "-listen_timeout 0.3";

// Mean and worst PSNR of each picture against the reference picture it matches best (the
// encoder may leave pictures out).
void ComparePictures(const Bytes& decoded, const Bytes& reference, size_t pictureBytes, double* mean, double* worst,
                     size_t* count)
{
    double sum = 0;
    *worst = 99;
    *count = decoded.size() / pictureBytes;
    for (size_t i = 0; i < *count; ++i)
    {
        double best = 0;
        for (size_t k = 0; k + pictureBytes <= reference.size(); k += pictureBytes)
            best = std::max(best, Psnr(decoded.data() + i * pictureBytes, reference.data() + k, pictureBytes));
        sum += best;
        *worst = std::min(*worst, best);
    }
    *mean = *count ? sum / *count : 0;
}

// The NAL units of an Annex B stream that make its AVC base layer (types 1 to 12): the
// scalable extensions (14, 15, 20) and what only this system's receivers read are left out.
Bytes BaseLayer(const Bytes& stream)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1)
            starts.push_back(i);
    starts.push_back(stream.size());
    Bytes out;
    for (size_t k = 0; k + 1 < starts.size(); ++k)
    {
        const uint8_t type = stream[starts[k] + 3] & 0x1f;
        if (type >= 1 && type <= 12)
            out.insert(out.end(), stream.begin() + starts[k], stream.begin() + starts[k + 1]);
    }
    return out;
}

// A far end's decoder codec as the statistics window's table reads it, for the first far-end
// source of the media type: "NAME/PT", or "" without one.
std::string DecoderThroughTable(KemAppParticipantHandle p, uint32_t type, std::string* participant)
{
    const KemClientStatisticsServices* s = KemAppParticipantStatisticsServices();
    KemVector_KemVoidPtr peers, sources;
    KemVector_KemVoidPtrConstructDefault(&peers, KemAllocatorGetDefault());
    KemVector_KemVoidPtrConstructDefault(&sources, KemAllocatorGetDefault());
    s->localParticipantGetRemoteParticipants(&p->localParticipant, &peers);
    std::string codec;
    for (uint32_t i = 0; codec.empty() && i < KemVector_KemVoidPtrSize(&peers); ++i)
    {
        void* peer = peers.begin[i];
        s->remoteParticipantGetRemoteSources(peer, &sources);
        for (uint32_t j = 0; codec.empty() && j < KemVector_KemVoidPtrSize(&sources); ++j)
        {
            KemMedia m;
            KemMediaConstruct(&m, 0, "", KemAllocatorGetDefault());
            if (s->remoteSourceGetMediaType(sources.begin[j]) == type &&
                s->remoteSourceGetDecoderMedia(sources.begin[j], &m))
            {
                codec = std::string(KemStringGetCStr(&m.name)) + "/" + std::to_string(m.payloadType);
                *participant = s->remoteParticipantGetName(peer);
            }
            KemMediaDestruct(&m);
        }
        s->remoteSourcesClear(&sources);
    }
    s->remoteParticipantsClear(&peers);
    KemVector_KemVoidPtrDestruct(&sources);
    KemVector_KemVoidPtrDestruct(&peers);
    return codec;
}

// The rows of one list of the statistics window's view, refreshed now: "CELL|CELL;ROW...".
std::string WindowRows(KemAppParticipantHandle p, int list)
{
    KemClientStatisticsView view;
    KemClientStatisticsViewClear(&view);
    KemClientStatisticsDialogRefresh(&p->statistics, &view);
    std::string out;
    for (const auto& row : view.rows[list])
    {
        std::string cells;
        for (const std::string& c : row)
            cells += (cells.empty() ? "" : "|") + c;
        out += (out.empty() ? "" : ";") + cells;
    }
    return out;
}

struct VideoCallCase
{
    const char* camera;
    bool srtp;
    bool ice = false;
};

class KemAppLoopbackVideoCall : public ::testing::TestWithParam<VideoCallCase>
{
};
} // namespace

TEST_P(KemAppLoopbackVideoCall, CameraDecodesWithFfmpegAndOpenh264)
{
    if (!HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    LoopbackCallOptions o;
    o.camera = GetParam().camera;
    o.srtp = GetParam().srtp;
    o.ice = GetParam().ice;
#ifdef __SANITIZE_THREAD__
    // The call's threads do not depend on the camera's format: one format under ThreadSanitizer.
    if (o.camera != "YUY2" && !LongTests())
        GTEST_SKIP() << "one camera format under ThreadSanitizer; both with KEM_LONG_TESTS=1";
#endif
    o.frames = LongTests() ? 90 : 15;
    LoopbackCall call;
    ASSERT_TRUE(call.Start(o));
    ASSERT_EQ(call.SendCamera(), o.frames);

    // What the window shows: the sender's camera with its encoder, and here its decoder.
    std::string from;
    EXPECT_EQ(DecoderThroughTable(call.receiver(), KemMediaTypeVideo, &from), "H264-SVC/96");
    EXPECT_EQ(from, "sender");
    const std::string shown = WindowRows(call.receiver(), KemClientStatisticsRxVideo);
    EXPECT_EQ(shown.rfind("sender|", 0), 0u) << shown;
    EXPECT_NE(shown.find("H264-SVC"), std::string::npos) << shown;
    const std::string sent = call.Peer("stats");
    EXPECT_NE(sent.find("H264-SVC"), std::string::npos) << sent;
    EXPECT_EQ(call.Peer("media video"), "H264-SVC/96/90000");

    kem_camera_test::TempDir dir;
    ASSERT_TRUE(call.WriteMedium(dir.path, "video", 96, "H264/90000"));
    const std::string md5 = dir.path + "/video.framemd5", raw = dir.path + "/video.yuv", es = dir.path + "/video.h264";
    ASSERT_TRUE(kemrtp::ThroughFfmpeg(dir.path, call.Packets(96),
                                      "-fps_mode passthrough -f framemd5 " + md5 +
                                          " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + raw +
                                          " -c copy -f h264 " + es,
                                      nullptr, kQuickEnd));
    // Every decoded picture as it came (the encoder may leave pictures out: no frame-rate fix-up).
    // The decoded size and picture count from framemd5 ("#dimensions 0: 320x180", a line a picture).
    std::ifstream hashes(md5);
    uint32_t w = 0, h = 0;
    size_t hashed = 0;
    for (std::string line; std::getline(hashes, line);)
    {
        if (line.rfind("#dimensions", 0) == 0)
            sscanf(line.c_str(), "#dimensions 0: %ux%u", &w, &h);
        else if (!line.empty() && line[0] != '#')
            ++hashed;
    }
    ASSERT_GT(w * h, 0u);
    const size_t pictureBytes = (size_t)w * h * 3 / 2;
    Bytes ffmpegPictures, openh264Pictures;
    ffmpegPictures = ReadFileBytes(raw);
    EXPECT_EQ(ffmpegPictures.size(), hashed * pictureBytes) << "framemd5 and the raw decode disagree";

    // The source as the capturer saw it: the centred 640x360, scaled by ffmpeg to the decoded size.
    const std::string format = o.camera == "NV12" ? "nv12" : "yuyv422";
    const std::string source = dir / "source.raw";
    ASSERT_TRUE(WriteFileBytes(source, kem_camera_test::Testsrc2(dir, 640, 480, (int)o.frames, format.c_str())));
    auto referenceAt = [&](uint32_t width, uint32_t height) {
        const std::string out = dir / ("reference" + std::to_string(width) + ".yuv");
        RunQuiet("ffmpeg -v error -nostdin -y -f rawvideo -pix_fmt " + format + " -s 640x480 -i '" + source +
                 "' -vf crop=640:360:0:60,scale=" + std::to_string(width) + ":" + std::to_string(height) +
                 " -pix_fmt yuv420p -f rawvideo '" + out + "'");
        return ReadFileBytes(out);
    };
    // The encoder leaves pictures out while the sender's bandwidth estimate is still low, and in
    // the long run the sender's rate shaper sheds some queued packets (gaps of 1 to 3 sequence
    // numbers after the first seconds): half of the short run's pictures come through, a
    // quarter of the long run's (27 to 38 of 90 seen).
    const size_t minimumPictures = LongTests() ? o.frames / 4 : o.frames / 2;
    // What the bar guards is the camera's path (its format's conversion, the crop and the
    // scale). The pictures come at the encoder's start-up rate (about 35 packets for 15
    // pictures): means of 32.8 to 34.2 dB, single pictures down to 31.3. The bar leaves the
    // encoder's own coding choices a few tenths of a decibel below that.
    const double minimumMeanPsnr = 32.5;
    double mean = 0, worst = 0;
    size_t pictures = 0;
    ComparePictures(ffmpegPictures, referenceAt(w, h), pictureBytes, &mean, &worst, &pictures);
    printf("%s: %zu RTP packets, %zu of %u pictures decoded by ffmpeg at %ux%u, PSNR %.2f dB (min %.2f)\n",
           o.camera.c_str(), call.Count(96), pictures, o.frames, w, h, mean, worst);
    EXPECT_GE(pictures, minimumPictures);
    EXPECT_GE(mean, minimumMeanPsnr);

    // libopenh264 on the same stream's base layer.
    const std::string yuv2 = dir.path + "/openh264.yuv", base = dir.path + "/base.h264";
    ASSERT_TRUE(WriteFileBytes(base, BaseLayer(ReadFileBytes(es))));
    int status = -1;
    const std::string lines =
        RunOutput(std::string(KEM_OPENH264_DECODE) + " --input " + base + " --output " + yuv2, &status);
    ASSERT_EQ(status, 0) << lines;
    uint32_t w2 = 0, h2 = 0;
    sscanf(lines.c_str(), "picture %u %u", &w2, &h2);
    ASSERT_GT(w2 * h2, 0u) << "libopenh264: " << lines;
    openh264Pictures = ReadFileBytes(yuv2);
    ComparePictures(openh264Pictures, referenceAt(w2, h2), (size_t)w2 * h2 * 3 / 2, &mean, &worst, &pictures);
    printf("%s: %zu pictures decoded by libopenh264 at %ux%u, PSNR %.2f dB (min %.2f)\n", o.camera.c_str(), pictures,
           w2, h2, mean, worst);
    EXPECT_GE(pictures, minimumPictures);
    EXPECT_GE(mean, minimumMeanPsnr);
    // Two conforming decoders of one layer give the same pictures.
    if (w2 == w && h2 == h)
    {
        EXPECT_TRUE(openh264Pictures == ffmpegPictures) << "ffmpeg and libopenh264 decode differently";
    }
}

// The call in the clear too: each media connection then runs without a protection context;
// and with ICE checks at both ends (the caller sends on the pair the checks selected).
INSTANTIATE_TEST_SUITE_P(CameraFormats, KemAppLoopbackVideoCall,
                         ::testing::Values(VideoCallCase{"YUY2", true}, VideoCallCase{"NV12", true},
                                           VideoCallCase{"YUY2", false}, VideoCallCase{"YUY2", true, true}),
                         [](const ::testing::TestParamInfo<VideoCallCase>& info) {
                             return std::string(info.param.camera) + (info.param.srtp ? "" : "Clear") +
                                    (info.param.ice ? "Ice" : "");
                         });

namespace
{
Bytes Payload(const Bytes& rtp)
{
    return Bytes(rtp.begin() + 12, rtp.end());
}

// The primary block of an RFC 2198 payload: 4-byte headers while the F bit is set, then a
// 1-byte header, the redundant blocks and the primary at the end.
bool RedPrimary(const Bytes& p, uint8_t* pt, size_t* offset)
{
    size_t h = 0, skip = 0;
    while (h < p.size() && (p[h] & 0x80))
    {
        if (h + 4 > p.size())
            return false;
        skip += ((size_t)(p[h + 2] & 0x03) << 8) | p[h + 3];
        h += 4;
    }
    if (h >= p.size() || h + 1 + skip > p.size())
        return false;
    *pt = p[h] & 0x7f;
    *offset = h + 1 + skip;
    return true;
}

// RED over ultra-wideband Speex: the primary block of each payload through libspeex, at 32 kHz.
std::vector<int16_t> DecodeRedSpeex(const std::vector<Bytes>& packets)
{
    std::vector<int16_t> out;
    void* state = speex_decoder_init(&speex_uwb_mode);
    spx_int32_t frame = 0;
    speex_decoder_ctl(state, SPEEX_GET_FRAME_SIZE, &frame);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<spx_int16_t> pcm((size_t)frame);
    for (const Bytes& rtp : packets)
    {
        const Bytes p = Payload(rtp);
        uint8_t pt = 0;
        size_t at = 0;
        if (!RedPrimary(p, &pt, &at))
        {
            ADD_FAILURE() << "malformed RED payload";
            break;
        }
        EXPECT_EQ(pt, 99u) << "primary block not Speex 32 kHz";
        speex_bits_read_from(&bits, reinterpret_cast<const char*>(p.data() + at), (int)(p.size() - at));
        while (speex_bits_remaining(&bits) >= 5 && speex_decode_int(state, &bits, pcm.data()) == 0)
            out.insert(out.end(), pcm.begin(), pcm.end());
    }
    speex_bits_destroy(&bits);
    speex_decoder_destroy(state);
    return out;
}

std::vector<int16_t> ReadSamples(const std::string& path)
{
    const Bytes b = ReadFileBytes(path);
    std::vector<int16_t> s(b.size() / 2);
    std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

double Normalised(const std::vector<double>& a, const std::vector<double>& b, size_t lag)
{
    const size_t n = std::min(a.size(), b.size() - lag);
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i)
    {
        ab += a[i] * b[i + lag];
        aa += a[i] * a[i];
        bb += b[i + lag] * b[i + lag];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// The best normalised correlation of b shifted against a (both 8 kHz): the lag found on 4 ms
// energy envelopes, then refined sample by sample around it.
double BestCorrelation(const std::vector<int16_t>& a, const std::vector<int16_t>& b)
{
    const size_t step = 32;
    auto envelope = [&](const std::vector<int16_t>& v) {
        std::vector<double> e(v.size() / step);
        for (size_t i = 0; i < e.size(); ++i)
            for (size_t k = 0; k < step; ++k)
                e[i] += std::abs((double)v[i * step + k]);
        return e;
    };
    const std::vector<double> ea = envelope(a), eb = envelope(b);
    size_t coarse = 0;
    double bestEnvelope = -1;
    // Only lags where most of the speech lies inside the decoded stream: a short overlap
    // correlates well by chance.
    for (size_t lag = 0; lag < eb.size() && eb.size() - lag >= ea.size() * 9 / 10; ++lag)
    {
        const double r = Normalised(ea, eb, lag);
        if (r > bestEnvelope)
            bestEnvelope = r, coarse = lag;
    }
    const std::vector<double> da(a.begin(), a.end()), db(b.begin(), b.end());
    double best = 0;
    const size_t from = coarse * step > 8 * step ? coarse * step - 8 * step : 0;
    for (size_t lag = from; lag < coarse * step + 8 * step && lag < db.size(); ++lag)
        best = std::max(best, Normalised(da, db, lag));
    return best;
}

// 16-bit samples at rate down to 8 kHz, the band every codec of the call carries.
std::vector<int16_t> At8k(const std::string& dir, const std::vector<int16_t>& v, uint32_t rate, const std::string& name)
{
    {
        std::ofstream f(dir + "/" + name + ".raw", std::ios::binary);
        f.write(reinterpret_cast<const char*>(v.data()), (std::streamsize)(v.size() * 2));
    }
    RunQuiet("ffmpeg -nostdin -v error -y -f s16le -ar " + std::to_string(rate) + " -ac 1 -i '" + dir + "/" + name +
             ".raw' -f s16le -ar 8000 '" + dir + "/" + name + "8.raw'");
    return ReadSamples(dir + "/" + name + "8.raw");
}

struct AudioCase
{
    const char* name;
    bool opus, pcmuOnly;
    uint32_t payloadType, packetMs;
    const char* codec; // the decoder the receiver's table shows
};

class KemAppLoopbackAudioCall : public ::testing::TestWithParam<AudioCase>
{
  protected:
    static void SetUpTestSuite()
    {
        server_.Start({"load-module module-null-sink sink_name=feed rate=32000 channels=1 format=s16le",
                       "load-module module-remap-source source_name=mic master=feed.monitor rate=32000 channels=1 "
                       "format=s16le"});
    }
    static void TearDownTestSuite() { server_.Stop(); }
    static kem_pulse_test::KemPulseServer server_;
};
kem_pulse_test::KemPulseServer KemAppLoopbackAudioCall::server_;
} // namespace

TEST_P(KemAppLoopbackAudioCall, SpeechCorrelatesAfterDecoding)
{
    if (!HaveTool("ffmpeg espeak-ng sox paplay"))
        GTEST_SKIP() << "ffmpeg, espeak-ng, sox or paplay missing";
    const AudioCase& c = GetParam();
    const std::string dir = server_.Dir();
    const std::string wav = dir + "/speech.wav", speechRaw = dir + "/speech.raw";
    const std::string text = LongTests() ? "the quick brown fox jumps over the lazy dog, then sleeps in the sun all "
                                           "afternoon while the farmer counts his sheep"
                                         : "the quick brown fox jumps over the lazy dog";
    ASSERT_TRUE(RunQuiet("espeak-ng -a 160 -w '" + wav + "' '" + text + "' && sox '" + wav +
                         "' -r 32000 -c 1 -b 16 -e signed -t raw '" + speechRaw + "'"));
    const std::vector<int16_t> speech = ReadSamples(speechRaw);
    ASSERT_GT(speech.size(), 32000u);

    LoopbackCallOptions o;
    o.microphone = true;
    o.opus = c.opus;
    o.pcmuOnly = c.pcmuOnly;
    LoopbackCall call;
    ASSERT_TRUE(call.Start(o));
    // The stream runs (silence) before the speech starts.
    ASSERT_TRUE(KemTestWaitUntil([&] { return call.Count(c.payloadType) >= 10; }, std::chrono::seconds(20)))
        << "no audio of PT " << c.payloadType << " arrives";
    const size_t before = call.Count(c.payloadType);
    int status = -1;
    RunOutput("paplay --raw --rate=32000 --channels=1 --format=s16le -d feed '" + speechRaw + "'", &status);
    EXPECT_EQ(status, 0);
    // Packets for the speech and half a second more.
    const size_t need = before + (speech.size() / 32 + 500) / c.packetMs;
    EXPECT_TRUE(KemTestWaitUntil([&] { return call.Count(c.payloadType) >= need; }, std::chrono::seconds(20)));

    std::string from;
    EXPECT_EQ(DecoderThroughTable(call.receiver(), KemMediaTypeAudio, &from),
              std::string(c.codec) + "/" + std::to_string(c.payloadType));
    EXPECT_EQ(from, "sender");
    const std::string shown = WindowRows(call.receiver(), KemClientStatisticsRxAudio);
    EXPECT_EQ(shown.rfind("sender|", 0), 0u) << shown;
    EXPECT_NE(shown.find(c.codec), std::string::npos) << shown;
    const std::string sent = call.Peer("stats");
    EXPECT_NE(sent.find(c.codec), std::string::npos) << sent;

    const std::vector<Bytes> packets = call.Packets(c.payloadType);
    ASSERT_GT(packets.size(), 10u);
    std::vector<int16_t> decoded;
    uint32_t rate = 32000;
    if (c.payloadType == 96)
        decoded = DecodeRedSpeex(packets);
    else
    {
        const std::string out = dir + "/decoded.raw";
        const bool opus = c.payloadType == 121;
        ASSERT_TRUE(call.WriteMedium(dir, "audio", c.payloadType, opus ? "opus/48000/2" : "PCMU/8000"));
        ASSERT_TRUE(kemrtp::ThroughFfmpeg(
            dir, packets, "-f s16le -ac 1 -ar 32000 -y '" + out + "'",
            [&](uint16_t port) {
                return LoopbackCall::SdpText("audio", port, c.payloadType, opus ? "opus/48000/2" : "PCMU/8000");
            },
            std::string(kQuickEnd) + (opus ? " -c:a libopus" : " -c:a pcm_mulaw")));
        decoded = ReadSamples(out);
    }
    ASSERT_GT(decoded.size(), speech.size() / 2);
    const double r = BestCorrelation(At8k(dir, speech, 32000, "speech"), At8k(dir, decoded, rate, "decoded"));
    printf("%s: %zu packets, correlation %.3f\n", c.name, packets.size(), r);
    EXPECT_GE(r, 0.9);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, KemAppLoopbackAudioCall,
    ::testing::Values(AudioCase{"Opus", true, false, 121, 20, "OPUS"},
                      // With Opus off and a far end that publishes PCMU alone, PCMU is the codec.
                      AudioCase{"Pcmu", false, true, 0, 20, "PCMU"},
                      // With Opus off and RED offered, RED over Speex 32 kHz is chosen.
                      AudioCase{"RedSpeex", false, false, 96, 40, "RED"}),
    [](const ::testing::TestParamInfo<AudioCase>& i) { return std::string(i.param.name); });
