// Window and screen sharing of the capturer under a private X server: the two state
// machines, a shared window that closes, the share rates and the share bit rate by size.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>

#include "Capture/KemScreenManager.h"
#include "Capture/testing/KemX11TestSupport.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestWait.h"
#include "appframework/KemAppCapturer.h"
#include "appframework/call/KemClientUtils.h"
#include "x11/PlatformX11.h"

namespace
{
// One private X server serves the whole suite, while the participant, capturer and display
// connection are built anew for each test, so share state never carries over from one test to the
// next.
class KemAppCapturerShareTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        server_ = new KemX11TestServer();
        ASSERT_TRUE(server_->Start(800, 600, true));
        // Has to come after Start, since the display name is read from the running server. It
        // points the platform layer at the private display.
        PlatformX11SetDisplayName(server_->Display().c_str());
    }
    static void TearDownTestSuite()
    {
        // The connection goes before the server it talks to is deleted, and the display name is
        // cleared so that nothing later looks for that server.
        PlatformX11CloseThreadConnection();
        PlatformX11SetDisplayName("");
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        (void)KemAppFrameworkGetLogCategory();
        ASSERT_TRUE(KemScipSignalingInitialize());
        ASSERT_TRUE(KemTransportDefaultLoopInitialize());
        // Port 0 lets the system pick a free port, so parallel runs don't collide on a fixed one.
        KemAppListenAddress listen = {"scip:sharer@127.0.0.1;transport=UDP", "127.0.0.1:0"};
        ASSERT_EQ(KemAppParticipantConstructEx(&participant_, "sharer", KemAppGetDefaultUdpTransport(), &listen, 1,
                                               nullptr, 0, nullptr, 0, 0, nullptr, nullptr, 1, nullptr),
                  0u);
        ASSERT_TRUE(KemAppCapturerConstruct(&capturer_, KemAllocatorGetDefault()));
        // The callback has no captures; it reaches the test's counter through the user data
        // pointer, here &closed_. Other events are ignored.
        KemAppCapturerSetEventCallback(
            &capturer_, [](KemAppCapturer*, int32_t e, const void*, void* ud) {
                if (e == KemAppCapturerEventSharedWindowClosed)
                    ++*static_cast<std::atomic<int>*>(ud);
            },
            &closed_);
        // The test's own client connection, used to create and destroy the windows that the
        // capturer shares.
        display_ = XOpenDisplay(server_->Display().c_str());
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override
    {
        // Teardown runs in the reverse order of SetUp: capturer, participant, transport loop, then
        // signaling.
        KemAppCapturerDestruct(&capturer_);
        KemAppParticipantDestruct(&participant_);
        KemTransportDefaultLoopUninitialize();
        KemScipSignalingUninitialize();
        // Stays null when an assertion in SetUp fails earlier, because TearDown still runs then.
        if (display_)
            XCloseDisplay(display_);
    }

    static KemX11TestServer* server_;
    KemAppParticipantHandle participant_ = nullptr;
    KemAppCapturer capturer_;
    std::atomic<int> closed_{0};
    ::Display* display_ = nullptr;
};
KemX11TestServer* KemAppCapturerShareTest::server_ = nullptr;
} // namespace

TEST_F(KemAppCapturerShareTest, WindowShareAndTheWindowClosing)
{
    kem_test::KemLogCapture log("all@KemAppFramework");
    KemX11TestWindow win;
    ASSERT_TRUE(KemX11TestWindowCreate(&win, display_, "shared", 40, 40, 320, 240, 5));
    ASSERT_TRUE(KemX11TestWaitMapped(display_, win.window));

    // Without a call nothing starts.
    EXPECT_FALSE(KemAppCapturerStartWindowShare(&capturer_, (uint32_t)win.window, "shared"));
    // In these tests state 0 means stopped and 2 means running.
    EXPECT_EQ(KemAppCapturerGetWindowShareState(&capturer_), 0);

    KemAppCapturerAttachParticipant(&capturer_, &participant_);
    KemAppCapturerSetWindowShareFps(&capturer_, 30);
    // The same arguments were refused above; only the attached participant and the rate have
    // changed since.
    ASSERT_TRUE(KemAppCapturerStartWindowShare(&capturer_, (uint32_t)win.window, "shared"));
    EXPECT_EQ(KemAppCapturerGetWindowShareState(&capturer_), 2);
    EXPECT_FALSE(KemAppCapturerStartWindowShare(&capturer_, (uint32_t)win.window, "shared"));
    EXPECT_EQ(log.Count("Window share start - appState is already running"), 1u);
    // Frames of the window's size arrive.
    uint32_t w = 0, h = 0;
    // Frames arrive asynchronously, so the size is polled. Testing w as well waits for a frame of
    // the real width, 320.
    ASSERT_TRUE(KemTestWaitUntil([&] { return KemAppCapturerGetShareSize(&capturer_, true, &w, &h) && w == 320; }));
    EXPECT_EQ(h, 240u);

    // The window goes: the share ends by itself and the application hears of it.
    KemX11TestWindowDestroy(&win);
    // Flushes the requests on this connection and waits until the server has handled them.
    XSync(display_, False);
    ASSERT_TRUE(KemTestWaitUntil([&] { return closed_.load() == 1; }));
    EXPECT_EQ(KemAppCapturerGetWindowShareState(&capturer_), 0);
    EXPECT_EQ(log.Count("Shared application window was closed"), 1u);
    // Stopping after the share has ended by itself is harmless: it only logs that the state is 0.
    KemAppCapturerStopWindowShare(&capturer_);
    EXPECT_EQ(log.Count("Window share is not stopped because the state is 0"), 1u);
    KemAppCapturerAttachParticipant(&capturer_, nullptr);
}

TEST_F(KemAppCapturerShareTest, ScreenShare)
{
    kem_test::KemLogCapture log("all@KemAppFramework");
    KemAppCapturerAttachParticipant(&capturer_, &participant_);
    // With neither a window nor a screen given there is nothing to share, so the start is refused.
    EXPECT_FALSE(KemAppCapturerStartScreenShare(&capturer_, nullptr, nullptr));
    EXPECT_EQ(log.Count("Screen share start - Invalid paramater"), 1u);

    KemScreenManager manager;
    ASSERT_TRUE(KemScreenManagerConstruct(&manager, nullptr, KemAllocatorGetDefault()));
    KemScreen* screen = KemX11TestFindScreen(&manager, "screen");
    ASSERT_NE(screen, nullptr);
    KemAppCapturerSetDesktopShareFps(&capturer_, 30);
    ASSERT_TRUE(KemAppCapturerStartScreenShare(&capturer_, nullptr, screen));
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(KemTestWaitUntil([&] { return KemAppCapturerGetShareSize(&capturer_, false, &w, &h) && w == 800; }));
    EXPECT_EQ(h, 600u);
    EXPECT_EQ(KemAppCapturerGetScreenShareState(&capturer_), 2);
    // The state is read as 0 right after this call, without polling, so the stop must finish
    // before it returns.
    KemAppCapturerStopScreenShare(&capturer_);
    EXPECT_EQ(KemAppCapturerGetScreenShareState(&capturer_), 0);
    EXPECT_EQ(log.Count("Screen share is stopped"), 1u);
    KemAppCapturerAttachParticipant(&capturer_, nullptr);
    // The screen was found through this manager, so the manager outlives the share.
    KemScreenManagerDestruct(&manager);
}

TEST_F(KemAppCapturerShareTest, RatesAndBitRates)
{
    kem_test::KemLogCapture log("all@KemAppFramework");
    // None of the three calls may log a change, and the rate must end at 3.
    for (uint32_t r : {0u, 31u, 3u})
        KemAppCapturerSetWindowShareFps(&capturer_, r);
    EXPECT_EQ(capturer_.windowShareRate, 3u);
    EXPECT_EQ(log.Count("Window share FPS is set to"), 0u);
    KemAppCapturerSetWindowShareFps(&capturer_, 10);
    EXPECT_EQ(capturer_.windowShareRate, 10u);
    EXPECT_EQ(log.Count("Window share FPS is set to 10 bps"), 1u);
    KemAppCapturerSetDesktopShareFps(&capturer_, 5);
    EXPECT_EQ(capturer_.desktopShareRate, 5u);

    KemAppShare share{&capturer_, nullptr, nullptr, 0, 0};
    EXPECT_EQ(KemAppCapturerShareFrameSize(&share, 1920, 1080), 800000u);
    // The rate does not scale with the pixel count: 1280x720 has about 44% of the pixels of
    // 1920x1080 but gets about 70% of its bit rate.
    EXPECT_EQ(KemAppCapturerShareFrameSize(&share, 1280, 720), 560800u);
    EXPECT_EQ(log.Count("too big to encode/share"), 0u);
    KemAppCapturerShareFrameSize(&share, 4096, 2560);
    // The message puts the height first: width 4096 and height 2560 read as 2560x4096.
    EXPECT_EQ(log.Count("Windows resolution (2560x4096) too big to encode/share"), 1u);
    KemAppCapturerShareFrameSize(&share, 4096, 2560); // the same size again: once
    EXPECT_EQ(log.Count("too big to encode/share"), 1u);
}
