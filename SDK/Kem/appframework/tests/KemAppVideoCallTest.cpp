// A video call between two application participants with SRTP: alice's capturer sends its
// camera (ffmpeg's testsrc2 at 640x480 as YUY2 or NV12, cropped to 640x360 by the capturer)
// and bob writes the decrypted RTP of each medium he receives. ffmpeg decodes the video's
// base layer from bob's packets (through an SDP) and every decoded picture is compared with
// the source cropped and scaled by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Capture/tests/KemCameraTesting.h"
#include "Client/KemRemoteParticipant.h"
#include "H264/tests/KemH264RtpPcap.h"
#include "H264PlugIn/KemH264SvcEncoderPlugIn.h"
#include "Os/testing/KemTestWait.h"
#include "Rtp/KemRtpHeader.h"
#include "Rtp/KemSrtp.h"
#include "appframework/KemAppCapturer.h"
#include "appframework/KemAppParticipant.h"
#include "appframework/KemClientUtils.h"
#include "KemAppCallTestSupport.h"

namespace
{
using kemrtp::Bytes;

bool Have(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Raw frames ffmpeg writes to stdout.
Bytes FfmpegRaw(const std::string& arguments)
{
    Bytes out;
    FILE* pipe = popen(("ffmpeg -v error -nostdin " + arguments + " -").c_str(), "r");
    if (!pipe)
        return out;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.insert(out.end(), buffer, buffer + n);
    pclose(pipe);
    return out;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += (double)(a[i] - b[i]) * (a[i] - b[i]);
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / sum);
}

// The RTP packets a participant received, by payload type, rebuilt around their payloads.
struct Received
{
    std::mutex lock;
    std::map<uint32_t, std::vector<Bytes>> packets;

    static void Tap(void* context, const KemRtpHeader* h, const uint8_t* payload, uint32_t length)
    {
        Received* r = static_cast<Received*>(context);
        Bytes p = kemrtp::RtpPacket(h->sequenceNumber, h->timestamp, h->marker, Bytes(payload, payload + length));
        std::lock_guard<std::mutex> g(r->lock);
        r->packets[h->payloadType].push_back(std::move(p));
    }
    size_t Count(uint32_t pt)
    {
        std::lock_guard<std::mutex> g(lock);
        return packets[pt].size();
    }
};

class KemAppVideoCall : public ::testing::TestWithParam<const char*>
{
  protected:
    void SetUp() override
    {
        if (!Have("ffmpeg"))
            GTEST_SKIP() << "ffmpeg not installed";
        (void)KemAppFrameworkGetLogCategory();
        ASSERT_TRUE(SrtpPlugInInitialize());
        ASSERT_NE(SrtpFactoryConstruct(&factory_, KemAllocatorGetDefault()), nullptr);
        ASSERT_TRUE(KemScipSignalingInitialize());
        ASSERT_TRUE(KemTransportDefaultLoopInitialize());
        ASSERT_TRUE(KemVideoCommonInitialize());
        ASSERT_TRUE(KemVideoCapturerManagerInitialize());
        PlatformV4l2MemoryReset();
        PlatformV4l2Use(PlatformV4l2Memory());
        PlatformV4l2MemoryDescription d;
        d.card = "Cam";
        d.busInfo = "usb-1";
        PlatformV4l2MemoryFormat f;
        f.pixelformat = std::string(GetParam()) == "NV12" ? V4L2_PIX_FMT_NV12 : V4L2_PIX_FMT_YUYV;
        f.sizes.push_back(kem_camera_test::Discrete(640, 480));
        d.formats.push_back(f);
        PlatformV4l2MemoryAdd(d);
        ASSERT_NE(KemVideoCapturerConstruct(&camera_, "Cam", "usb-1", "vivid", KemAllocatorGetDefault()), nullptr);
        cameraBuilt_ = true;
        ASSERT_EQ(kem_app_call_test::BuildLoopbackParticipant(&alice_, "alice", &factory_, true), 0u);
        ASSERT_EQ(kem_app_call_test::BuildLoopbackParticipant(&bob_, "bob", &factory_, true), 0u);
        ASSERT_TRUE(KemAppCapturerConstruct(&capturer_, KemAllocatorGetDefault()));
        capturerBuilt_ = true;
    }
    void TearDown() override
    {
        if (capturerBuilt_)
            KemAppCapturerDestruct(&capturer_);
        KemAppParticipantDestruct(&alice_);
        KemAppParticipantDestruct(&bob_);
        if (cameraBuilt_)
            KemVideoCapturerDestruct(&camera_);
        PlatformV4l2Use(nullptr);
        PlatformV4l2MemoryReset();
        KemVideoCapturerManagerUninitialize();
        KemVideoCommonUninitialize();
        KemTransportDefaultLoopUninitialize();
        KemScipSignalingUninitialize();
        SrtpFactoryDestruct(&factory_);
        SrtpPlugInUninitialize();
    }
    // Alice calls bob; true when both are in the call.
    bool Call()
    {
        KemVector_KemUri uris;
        KemVector_KemUriConstructDefault(&uris, KemAllocatorGetDefault());
        const bool listed = KemScipSignalingStackGetListenerAddresses(&bob_->stack, &uris) &&
                            KemVector_KemUriSize(&uris) == 1;
        const bool joined = listed && KemAppParticipantJoin(&alice_, KemVector_KemUriAt(&uris, 0));
        KemVector_KemUriDestruct(&uris);
        return joined && KemTestWaitUntil([&] {
                   return KemLocalParticipantGetState(&alice_->localParticipant) == KemLocalParticipantConnected &&
                          KemLocalParticipantGetState(&bob_->localParticipant) == KemLocalParticipantConnected;
               });
    }

    SrtpFactory factory_{};
    KemVideoCapturer camera_{};
    bool cameraBuilt_ = false, capturerBuilt_ = false;
    KemAppParticipantHandle alice_ = nullptr, bob_ = nullptr;
    KemAppCapturer capturer_;
};
} // namespace

TEST_P(KemAppVideoCall, CameraToTheFarEndsDecoder)
{
    const std::string format = GetParam();
    // ffmpeg reading RTP takes some 10 s to end its input: one format by default.
    const char* longTests = getenv("KEM_LONG_TESTS");
    if (format != "YUY2" && !(longTests && std::string(longTests) == "1"))
        GTEST_SKIP() << "runs with KEM_LONG_TESTS=1";
    const uint32_t frames = 15;
    Received received;
    bob_->localParticipant.rtpTap = &Received::Tap;
    bob_->localParticipant.rtpTapContext = &received;
    ASSERT_TRUE(KemAppCapturerSetCamera(&capturer_, &camera_, nullptr, 0, false));
    ASSERT_TRUE(KemAppCapturerAttachParticipant(&capturer_, &alice_));
    ASSERT_TRUE(Call());
    ASSERT_TRUE(KemAppCapturerStartCamera(&capturer_));
    // Bob asks for alice's camera, as his renderer would.
    ASSERT_TRUE(KemTestWaitUntil(
        [&] { return kem_app_call_test::RequestPeerSource(&bob_->localParticipant, KemMediaTypeVideo); }))
        << "bob sees no camera of alice's to ask for";
    KemAppCameraContext* ctx = capturer_.cameraContext;
    ASSERT_NE(ctx, nullptr);
    ASSERT_TRUE(KemTestWaitUntil([&] {
        KemMutexGuard g(&capturer_.stateLock);
        return ctx->adaptation.encoder != nullptr;
    })) << "no encoder for the camera";
    const auto started = std::chrono::steady_clock::now();

    // The camera's frames, handed to the capturer as the device hands them, each once the
    // encoder is done with the one before (none waits long enough to be dropped).
    const Bytes source = FfmpegRaw("-f lavfi -i testsrc2=size=640x480:rate=30 -frames:v " + std::to_string(frames) +
                                   " -pix_fmt " + (format == "NV12" ? "nv12" : "yuyv422") + " -f rawvideo");
    const size_t frameBytes = format == "NV12" ? 640 * 480 * 3 / 2 : 640 * 480 * 2;
    ASSERT_EQ(source.size(), frameBytes * frames);
    KemMediaFormat f;
    KemMediaFormatConstructFromString(&f, format.c_str());
    for (uint32_t i = 0; i < frames; ++i)
    {
        KemVideoFrame frame;
        const KemTime t = KEM_TIME_NS_PER_S + (KemTime)i * KEM_TIME_NS_PER_S / 30;
        ASSERT_NE(KemVideoFrameConstructFromImage(&frame, source.data() + i * frameBytes, (uint32_t)frameBytes, &f,
                                                  640, 480, 1, 1, t, t, KemAllocatorGetDefault()),
                  nullptr);
        KemAppCapturerProcessVideoSample(&camera_, &frame, ctx);
        KemVideoFrameDestruct(&frame);
        KemH264SvcEncoderPlugIn* e;
        {
            KemMutexGuard g(&capturer_.stateLock);
            e = ctx->adaptation.encoder;
        }
        if (e)
            KemH264SvcEncoderPlugInWaitUntilIdle(e);
    }
    // Bob has the pictures once every packet alice sent is in (loopback loses none).
    KemLocalSourceStatistics sent{};
    ASSERT_TRUE(ctx->source && KemLocalSourceGetStatistics(ctx->source, &sent));
    ASSERT_GT(sent.sent.packetsSent, 0u);
    // The last packets may still be on their way: a moment for them, then what came is decoded.
    KemTestWaitUntil([&] { return received.Count(96) >= sent.sent.packetsSent; }, std::chrono::seconds(2));
    KemAppCapturerStopCamera(&capturer_);
    ASSERT_TRUE(KemAppParticipantLeave(&alice_));
    std::vector<Bytes> video;
    {
        std::lock_guard<std::mutex> g(received.lock);
        video = received.packets[96];
    }
    ASSERT_FALSE(video.empty());

    char dirTemplate[] = "/tmp/kemvideocallXXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    const std::string decoded = dir + "/decoded.y4m";
    ASSERT_TRUE(kemrtp::ThroughFfmpeg(dir, video, "-f yuv4mpegpipe -pix_fmt yuv420p " + decoded));
    // The decoded size from the stream header ("YUV4MPEG2 W640 H360 ...").
    Bytes y4m;
    {
        FILE* in = fopen(decoded.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        uint8_t buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, in)) > 0)
            y4m.insert(y4m.end(), buffer, buffer + n);
        fclose(in);
    }
    const std::string head(y4m.begin(), std::find(y4m.begin(), y4m.end(), '\n'));
    uint32_t w = 0, h = 0;
    sscanf(head.c_str(), "YUV4MPEG2 W%u H%u", &w, &h);
    ASSERT_GT(w * h, 0u) << head;
    const size_t pictureBytes = (size_t)w * h * 3 / 2;
    std::vector<const uint8_t*> pictures;
    for (size_t at = head.size() + 1; at + 6 + pictureBytes <= y4m.size();)
    {
        const size_t eol = std::find(y4m.begin() + at, y4m.end(), '\n') - y4m.begin();
        pictures.push_back(y4m.data() + eol + 1);
        at = eol + 1 + pictureBytes;
    }
    // The source as the capturer saw it: the centred 640x360, scaled by ffmpeg to the decoded size.
    const Bytes reference = FfmpegRaw("-f lavfi -i testsrc2=size=640x480:rate=30 -frames:v " + std::to_string(frames) +
                                      " -vf crop=640:360:0:60,scale=" + std::to_string(w) + ":" + std::to_string(h) +
                                      " -pix_fmt yuv420p -f rawvideo");
    ASSERT_EQ(reference.size(), pictureBytes * frames);
    // The encoder may leave pictures out (graceful degradation): each decoded picture is
    // compared with the source picture it matches best.
    double sum = 0, worst = 99;
    for (const uint8_t* p : pictures)
    {
        double best = 0;
        for (size_t k = 0; k < frames; ++k)
            best = std::max(best, Psnr(p, reference.data() + k * pictureBytes, pictureBytes));
        sum += best;
        worst = std::min(worst, best);
    }
    const double mean = pictures.empty() ? 0 : sum / pictures.size();
    printf("video call %s (%.1f s): %zu RTP packets, %zu of %u pictures decoded by ffmpeg at %ux%u, PSNR %.2f dB (min %.2f)\n",
           format.c_str(), std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), video.size(), pictures.size(), frames, w, h, mean, worst);
    EXPECT_GE(pictures.size(), (size_t)frames / 2);
    EXPECT_GE(mean, 33.0);
    std::system(("rm -rf " + dir).c_str());
}

INSTANTIATE_TEST_SUITE_P(CameraFormats, KemAppVideoCall, ::testing::Values("YUY2", "NV12"));
