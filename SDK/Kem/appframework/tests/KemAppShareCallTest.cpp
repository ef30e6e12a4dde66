// Window and screen sharing through a call between two application participants with SRTP,
// under a private X server: alice shares an xlogo window (or the whole screen) and bob writes
// the decrypted RTP of the application medium. ffmpeg decodes bob's packets through an SDP and
// every decoded picture is compared with xwd's image of the source, scaled by ffmpeg to the
// decoded size (the screen's decode runs with KEM_LONG_TESTS=1). Killing the shared window
// ends the share by itself, and bob sees it go.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Os/testing/KemTestFiles.h"
#include "Capture/KemScreenManager.h"
#include "Capture/testing/KemX11TestSupport.h"
#include "Os/testing/KemTestWait.h"
#include "Rtp/KemSrtp.h"
#include "Video/KemVideoCommon.h"
#include "appframework/KemAppCapturer.h"
#include "appframework/KemAppParticipant.h"
#include "appframework/call/KemClientUtils.h"
#include "x11/PlatformX11.h"
#include "KemAppCallTestSupport.h"

namespace
{
using kem_app_call_test::ReceivedRtp;

constexpr uint32_t kPayloadType = 96;
// Pictures bob receives before the share ends: a few, so that the default run stays short.
constexpr uint32_t kPictures = 6;

class KemAppShareCall : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        if (std::system("command -v ffmpeg xlogo xwd xdotool >/dev/null 2>&1") != 0)
            return;
        server_ = new KemX11TestServer();
        if (!server_->Start(800, 600, true))
        {
            delete server_;
            server_ = nullptr;
            return;
        }
        PlatformX11SetDisplayName(server_->Display().c_str());
    }
    static void TearDownTestSuite()
    {
        if (!server_)
            return;
        PlatformX11CloseThreadConnection();
        PlatformX11SetDisplayName("");
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        if (!server_)
            GTEST_SKIP() << "needs Xvfb, openbox, ffmpeg, xlogo, xwd and xdotool";
        folder_ = std::make_unique<KemTestTempDir>("kem-x11");
        dir_ = folder_->path;
        (void)KemAppFrameworkGetLogCategory();
        ASSERT_TRUE(SrtpPlugInInitialize());
        ASSERT_NE(SrtpFactoryConstruct(&factory_, KemAllocatorGetDefault()), nullptr);
        ASSERT_TRUE(KemScipSignalingInitialize());
        ASSERT_TRUE(KemTransportDefaultLoopInitialize());
        ASSERT_TRUE(KemVideoCommonInitialize());
        ASSERT_EQ(kem_app_call_test::BuildLoopbackParticipant(&alice_, "alice", &factory_, true), 0u);
        ASSERT_EQ(kem_app_call_test::BuildLoopbackParticipant(&bob_, "bob", &factory_, true), 0u);
        ASSERT_TRUE(KemAppCapturerConstruct(&capturer_, KemAllocatorGetDefault()));
        capturerBuilt_ = true;
        KemAppCapturerSetEventCallback(
            &capturer_, [](KemAppCapturer*, int32_t e, const void*, void* ud) {
                if (e == KemAppCapturerEventSharedWindowClosed)
                    ++*static_cast<std::atomic<int>*>(ud);
            },
            &closed_);
        bob_->localParticipant.rtpTap = &ReceivedRtp::Tap;
        bob_->localParticipant.rtpTapContext = &received_;
    }
    void TearDown() override
    {
        if (!server_)
            return;
        if (capturerBuilt_)
            KemAppCapturerDestruct(&capturer_);
        KemAppParticipantDestruct(&alice_);
        KemAppParticipantDestruct(&bob_);
        KemVideoCommonUninitialize();
        KemTransportDefaultLoopUninitialize();
        KemScipSignalingUninitialize();
        SrtpFactoryDestruct(&factory_);
        SrtpPlugInUninitialize();
        if (xlogoPid_ > 0)
        {
            kill(xlogoPid_, SIGTERM);
            xlogoPid_ = -1;
        }
        folder_.reset();
    }

    // Starts xlogo at 640x480 and returns its window once it is shown and drawn (0 on failure).
    Window StartXlogo()
    {
        std::string out;
        if (server_->Read("xlogo -geometry 640x480+40+40 >/dev/null 2>&1 & echo $!", &out) != 0)
            return 0;
        xlogoPid_ = atoi(out.c_str());
        if (server_->Read("xdotool search --sync --onlyvisible --classname xlogo | head -1", &out) != 0)
            return 0;
        const Window window = (Window)strtoul(out.c_str(), nullptr, 10);
        // xlogo draws on its first expose, after it is shown: its image settles once the logo's
        // black appears on the white.
        std::vector<uint8_t> gray;
        if (!window ||
            !KemTestWaitUntil([&] {
                return Xwd("-id " + std::to_string(window), 640, 480, "gray", &gray) &&
                       *std::min_element(gray.begin(), gray.end()) < 64 &&
                       *std::max_element(gray.begin(), gray.end()) > 192;
            }))
            return 0;
        return window;
    }

    // xwd's image of a window or the root (what), read by ffmpeg as w x h in pixel format fmt.
    bool Xwd(const std::string& what, uint32_t w, uint32_t h, const std::string& fmt, std::vector<uint8_t>* out)
    {
        const std::string xwd = dir_ + "/source.xwd", raw = dir_ + "/source.raw";
        const size_t bytes = fmt == "gray" ? (size_t)w * h : (size_t)w * h * 3 / 2;
        return server_->Run("xwd -silent " + what + " -out " + xwd) == 0 &&
               server_->Run("ffmpeg -v error -nostdin -y -i " + xwd + " -vf scale=" + std::to_string(w) + ":" +
                            std::to_string(h) + " -pix_fmt " + fmt + " -f rawvideo " + raw) == 0 &&
               KemX11TestReadRaw(raw, bytes, out);
    }

    // Bob asks for alice's share, as his renderer would, and waits for its first pictures.
    void ReceiveShare(uint32_t pictures = kPictures)
    {
        ASSERT_TRUE(KemTestWaitUntil([&] {
            return kem_app_call_test::RequestPeerSource(&bob_->localParticipant, KemMediaTypeApplication);
        })) << "bob sees no share of alice's to ask for";
        ASSERT_TRUE(KemTestWaitUntil([&] { return received_.Pictures(kPayloadType) >= pictures; }))
            << "bob received " << received_.Pictures(kPayloadType) << " pictures of the share";
    }

    // ffmpeg decodes what bob received; each picture is compared with xwd's image of the source.
    void CompareWithSource(const char* kind, const std::string& xwdWhat)
    {
        const std::vector<kemrtp::Bytes> packets = received_.Of(kPayloadType);
        ASSERT_FALSE(packets.empty());
        const std::string decoded = dir_ + "/decoded.y4m";
        // Each received picture once: ffmpeg would otherwise repeat them up to a rate it guesses.
        ASSERT_TRUE(
            kemrtp::ThroughFfmpeg(dir_, packets, "-fps_mode passthrough -f yuv4mpegpipe -pix_fmt yuv420p " + decoded));
        uint32_t w = 0, h = 0;
        std::vector<std::vector<uint8_t>> pictures;
        ASSERT_TRUE(kem_app_call_test::ReadY4m(decoded, &w, &h, &pictures));
        ASSERT_FALSE(pictures.empty());
        std::vector<uint8_t> reference;
        ASSERT_TRUE(Xwd(xwdWhat, w, h, "yuv420p", &reference));
        double sum = 0, worst = 99;
        for (const std::vector<uint8_t>& p : pictures)
        {
            const double psnr = kem_app_call_test::Psnr(p.data(), reference.data(), reference.size());
            sum += psnr;
            worst = std::min(worst, psnr);
        }
        printf("%s share: %zu RTP packets, %zu pictures decoded by ffmpeg at %ux%u, PSNR against xwd %.2f dB (min "
               "%.2f)\n",
               kind, packets.size(), pictures.size(), w, h, sum / pictures.size(), worst);
        // The source does not change while it is shared: every picture shows it.
        EXPECT_GE(worst, 30.0);
    }

    static KemX11TestServer* server_;
    std::unique_ptr<KemTestTempDir> folder_;
    std::string dir_;
    SrtpFactory factory_{};
    bool capturerBuilt_ = false;
    KemAppParticipantHandle alice_ = nullptr, bob_ = nullptr;
    KemAppCapturer capturer_;
    std::atomic<int> closed_{0};
    ReceivedRtp received_;
    int xlogoPid_ = -1;
};
KemX11TestServer* KemAppShareCall::server_ = nullptr;
} // namespace

TEST_F(KemAppShareCall, WindowShareUntilTheWindowIsKilled)
{
    const Window window = StartXlogo();
    ASSERT_NE(window, 0u) << "xlogo did not show";
    ASSERT_TRUE(KemAppCapturerAttachParticipant(&capturer_, &alice_));
    ASSERT_TRUE(kem_app_call_test::JoinCall(&alice_, &bob_));
    KemAppCapturerSetWindowShareFps(&capturer_, 15);
    ASSERT_TRUE(KemAppCapturerStartWindowShare(&capturer_, (uint32_t)window, "xlogo"));
    ReceiveShare();
    {
        // The encoder the call made for the share was configured for it, not parked, even when
        // it was made while the share was still starting.
        KemMutexGuard g(&capturer_.stateLock);
        ASSERT_NE(capturer_.windowShare, nullptr);
        EXPECT_NE(capturer_.windowShare->encoder, nullptr);
    }
    CompareWithSource("window", "-id " + std::to_string(window));

    // The window goes: the share ends by itself, the application hears of it once, and the
    // share's source leaves the call.
    ASSERT_EQ(server_->Run("xdotool windowkill " + std::to_string(window)), 0);
    ASSERT_TRUE(KemTestWaitUntil([&] { return closed_.load() == 1; })) << "no shared-window-closed event";
    EXPECT_EQ(KemAppCapturerGetWindowShareState(&capturer_), 0);
    uint32_t w, h;
    EXPECT_FALSE(KemAppCapturerGetShareSize(&capturer_, true, &w, &h));
    EXPECT_TRUE(KemTestWaitUntil([&] {
        return kem_app_call_test::PeerSourceCount(&bob_->localParticipant, KemMediaTypeApplication) == 0;
    })) << "bob still lists alice's share";
    EXPECT_EQ(closed_.load(), 1);
    ASSERT_TRUE(KemAppParticipantLeave(&alice_));
}

TEST_F(KemAppShareCall, ScreenShare)
{
    // The screen shows the xlogo window beside the bare root.
    ASSERT_NE(StartXlogo(), 0u) << "xlogo did not show";
    KemScreenManager manager;
    ASSERT_TRUE(KemScreenManagerConstruct(&manager, nullptr, KemAllocatorGetDefault()));
    KemScreen* screen = KemX11TestFindScreen(&manager, "screen");
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(KemAppCapturerAttachParticipant(&capturer_, &alice_));
    ASSERT_TRUE(kem_app_call_test::JoinCall(&alice_, &bob_));
    KemAppCapturerSetDesktopShareFps(&capturer_, 15);
    ASSERT_TRUE(KemAppCapturerStartScreenShare(&capturer_, nullptr, screen));
    // ffmpeg reading RTP takes some 10 s to end its input: the window share's decode runs by
    // default, the screen's with the long tests. Without it two pictures show the share flows
    // (the whole screen, encoded under a loaded sanitizer build, comes slowly).
    const char* longTests = getenv("KEM_LONG_TESTS");
    const bool compare = longTests && std::string(longTests) == "1";
    ReceiveShare(compare ? kPictures : 2);
    {
        KemMutexGuard g(&capturer_.stateLock);
        ASSERT_NE(capturer_.screenShare, nullptr);
        EXPECT_NE(capturer_.screenShare->encoder, nullptr);
    }
    KemAppCapturerStopScreenShare(&capturer_);
    EXPECT_EQ(KemAppCapturerGetScreenShareState(&capturer_), 0);
    EXPECT_TRUE(KemTestWaitUntil([&] {
        return kem_app_call_test::PeerSourceCount(&bob_->localParticipant, KemMediaTypeApplication) == 0;
    })) << "bob still lists alice's screen";
    if (compare)
        CompareWithSource("screen", "-root");
    EXPECT_EQ(closed_.load(), 0);
    ASSERT_TRUE(KemAppParticipantLeave(&alice_));
    KemScreenManagerDestruct(&manager);
}
