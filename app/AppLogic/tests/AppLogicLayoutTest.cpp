// kem: own-translation-unit (X11's macros must not reach the other tests of a shared unit)
// The GUI's layout and presentation requests on a logic without a display: the layout
// rectangle, the tiles as both GET_LAYOUT forms report them, the label, the rendering mode, the
// watch format, SETUP_CAMERA, and the background picture's checks and its one-at-a-time thread
// (its 200 ms retries on a sleep the test releases).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "AppLogicDevicesTesting.h"
#include "AppLogicMediaTesting.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestFiles.h"
#include "Os/testing/KemTestWait.h"
#include "ZivraClientEvents.h"
#include "ZivraClientRequests.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicLayout.h"
#include "app/AppLogic/AppLogicStat.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/AppLogic/tests/AppLogicTestNetif.h"
#include "app/Config/AppConfiguration.h"
#include "appframework/testing/KemAppRendererTesting.h"
#include "Cs/transport/KemCsConnMgr.h"

using app_devices_test::OutRecorder;

namespace
{

// The background thread's 200 ms waits: each blocks until the test lets one through.
std::mutex g_gateLock;
std::condition_variable g_gate;
int g_passes = 0;
int g_waiting = 0;

void GatedSleep(KemTime)
{
    std::unique_lock<std::mutex> hold(g_gateLock);
    ++g_waiting;
    g_gate.notify_all();
    g_gate.wait(hold, [] { return g_passes > 0; });
    --g_passes;
    --g_waiting;
}

// A 24BG picture of 32 x 18 in two colours.
std::vector<uint8_t> AppLogicLayoutRequests_Background()
{
    ZivraClientPrivateInEventSetBackground head{};
    memcpy(&head.format, "24BG", 4);
    head.width = 32;
    head.height = 18;
    std::vector<uint8_t> bytes(sizeof(head) + 32 * 18 * 3);
    memcpy(bytes.data(), &head, sizeof(head));
    for (size_t i = sizeof(head); i < bytes.size(); ++i)
        bytes[i] = (i / 3) % 32 < 16 ? 0x20 : 0xC0;
    return bytes;
}

class AppLogicLayoutRequests : public app_config_test::ConfigurationTest
{
protected:
    void SetUp() override
    {
        ConfigurationTest::SetUp();
        ASSERT_NE(AppLogicConstruct(&logic_, &OutRecorder::Callback, &out_, 0, nullptr, alloc_.get()), nullptr);
        built_ = true;
        AppLogicSetClientState(3);
        ASSERT_TRUE(AppLogicStart(&logic_, "endpoint"));
    }
    void TearDown() override
    {
        if (built_)
        {
            AppLogicSetClientState(4);
            AppLogicStop(&logic_);
            AppLogicDestruct(&logic_);
            AppLogicSetClientState(0);
        }
        AppLogicSetSleepFunction(nullptr);
        ConfigurationTest::TearDown();
    }
    uint32_t Request(uint32_t number, void* record, uint32_t size)
    {
        return AppLogicOnGuiRequest(number, record, size, &logic_);
    }
    uint32_t Private(int32_t number, void* record, uint32_t size)
    {
        ZivraClientRequestPrivate p{number, 0, record, size, 0};
        return AppLogicOnGuiRequest(ZIVRA_CLIENT_REQUEST_PRIVATE, &p, sizeof(p), &logic_);
    }
    // A background event's payload: the head, then count bytes of pixels.
    static std::vector<uint8_t> Background(const char* format, int32_t width, int32_t height, size_t count)
    {
        ZivraClientPrivateInEventSetBackground head{};
        memcpy(&head.format, format, 4);
        head.width = width;
        head.height = height;
        std::vector<uint8_t> bytes(sizeof(head) + count);
        memcpy(bytes.data(), &head, sizeof(head));
        for (size_t i = 0; i < count; ++i)
            bytes[sizeof(head) + i] = (uint8_t)(i * 7);
        return bytes;
    }

    AppLogic logic_;
    bool built_ = false;
    OutRecorder out_;
};

TEST_F(AppLogicLayoutRequests, RectangleTilesLabelModeAndWatchFormat)
{
    // x, y, width, height become left, top, right, bottom; the private form the same.
    const uint32_t rect[4] = {10, 20, 640, 360};
    EXPECT_EQ(Request(ZIVRA_CLIENT_REQUEST_SET_LAYOUT_RECT, (void*)rect, 16), 0u);
    EXPECT_EQ(logic_.videoRect.left, 10);
    EXPECT_EQ(logic_.videoRect.top, 20);
    EXPECT_EQ(logic_.videoRect.right, 650);
    EXPECT_EQ(logic_.videoRect.bottom, 380);
    EXPECT_EQ(Request(ZIVRA_CLIENT_REQUEST_SET_LAYOUT_RECT, (void*)rect, 12), 2u);
    const uint32_t other[4] = {0, 0, 1280, 720};
    EXPECT_EQ(Private(300101, (void*)other, 16), 0u);
    EXPECT_EQ(logic_.videoRect.right, 1280);
    // Without a framework object the window handle is only stored.
    uint32_t window = 0x2600007;
    EXPECT_EQ(Request(ZIVRA_CLIENT_REQUEST_SET_GUI_WINDOW, &window, 4), 0u);
    EXPECT_EQ(logic_.guiWindow, 0x2600007u);

    // Tiles: nine reads as 32, others as they are; the private form puts the flag first.
    for (uint32_t tiles : {9u, 4u, 1u})
    {
        logic_.media.participantLimit = tiles;
        ZivraClientRequestLayout layout;
        memset(&layout, 0xAB, sizeof(layout));
        EXPECT_EQ(Request(ZIVRA_CLIENT_REQUEST_GET_LAYOUT, &layout, sizeof(layout)), 0u);
        EXPECT_EQ(layout.tiles, tiles == 9 ? 32u : tiles);
        EXPECT_EQ(layout.preferredLayout, 0);
        uint32_t words[2] = {7, 7};
        EXPECT_EQ(Private(300400, words, sizeof(words)), 0u);
        EXPECT_EQ(words[0], 0u);
        EXPECT_EQ(words[1], tiles == 9 ? 32u : tiles);
    }

    // The label: only identifier 0, at most 32 characters.
    ZivraClientRequestSetLabel label{};
    label.identifier = 1;
    snprintf(label.label, sizeof(label.label), "Other");
    EXPECT_EQ(Request(ZIVRA_CLIENT_REQUEST_SET_LABEL, &label, sizeof(label)), 0u);
    EXPECT_FALSE(logic_.layout.labelSet);
    label.identifier = 0;
    memset(label.label, 'L', sizeof(label.label)); // 36 characters, no terminator
    EXPECT_EQ(Request(ZIVRA_CLIENT_REQUEST_SET_LABEL, &label, sizeof(label)), 0u);
    EXPECT_TRUE(logic_.layout.labelSet);
    EXPECT_EQ(std::string(logic_.layout.label), std::string(32, 'L'));
    EXPECT_EQ(Request(ZIVRA_CLIENT_REQUEST_SET_LABEL, &label, sizeof(label) - 1), 2u);

    uint32_t mode = 3;
    EXPECT_EQ(Request(ZIVRA_CLIENT_REQUEST_SET_RENDERING_MODE, &mode, 4), 0u);
    EXPECT_EQ(logic_.layout.renderingMode, 3u);

    // Watch format: "ARGB" at first; "I420" taken; "NV12" ignored with a warning.
    kem_test::KemLogCapture log;
    auto fourcc = [](const char* t) {
        uint32_t v;
        memcpy(&v, t, 4);
        return v;
    };
    uint32_t format = 0;
    EXPECT_EQ(Request(ZIVRA_CLIENT_REQUEST_GET_WATCH_VIDEO_FRAME_FORMAT, &format, 4), 0u);
    EXPECT_EQ(format, fourcc("ARGB"));
    format = fourcc("I420");
    EXPECT_EQ(Request(ZIVRA_CLIENT_REQUEST_SET_WATCH_VIDEO_FRAME_FORMAT, &format, 4), 0u);
    format = fourcc("NV12");
    EXPECT_EQ(Request(ZIVRA_CLIENT_REQUEST_SET_WATCH_VIDEO_FRAME_FORMAT, &format, 4), 0u);
    EXPECT_EQ(log.Containing("is ignored as it is not supported").size(), 1u);
    EXPECT_EQ(Request(ZIVRA_CLIENT_REQUEST_GET_WATCH_VIDEO_FRAME_FORMAT, &format, 4), 0u);
    EXPECT_EQ(format, fourcc("I420"));

    EXPECT_EQ(Request(ZIVRA_CLIENT_REQUEST_SETUP_CAMERA, nullptr, 0), (uint32_t)ZIVRA_CLIENT_REQUEST_RESULT_NOT_AVAILABLE)
        << "outside a conference";
    ZivraClientRequestSnapResize snap{500, 300, {640, 360, 125, 0, 10000, 10000}, 2};
    EXPECT_EQ(Request(ZIVRA_CLIENT_REQUEST_SNAP_RESIZE, &snap, sizeof(snap)), 1u) << "no framework object";
    EXPECT_EQ(snap.width, 500u);
}

// The background picture: |width| x |height| x bytes per pixel must fit what came and stay
// under 8192 x 8192 pixels; one thread at a time, a second picture meanwhile dropped; the
// thread's end (internal event 32) frees its slot.
TEST_F(AppLogicLayoutRequests, BackgroundPictureChecksAndOneThreadAtATime)
{
    EXPECT_EQ(AppLogicBackgroundBytes(0x47423432u /* 24BG */, 4, -2), 24u);
    EXPECT_EQ(AppLogicBackgroundBytes(0x41524742u /* BGRA */, -4, 2), 32u);
    EXPECT_EQ(AppLogicBackgroundBytes(0, 8192, 8191), 8192ull * 8191 * 4);
    EXPECT_EQ(AppLogicBackgroundBytes(0, 8192, 8192), 0u);
    EXPECT_EQ(AppLogicBackgroundBytes(0, INT32_MIN, 2), 0u);
    EXPECT_EQ(AppLogicBackgroundBytes(0, 0, 5), 0u);

    kem_test::KemLogCapture log;
    struct Refused
    {
        const char* format;
        int32_t width, height;
        size_t pixels;
    } refused[] = {
        {"24BG", 4, 2, 23},          // one byte short
        {"BGRA", 4, 2, 24},          // 32-bit pixels counted as 24-bit
        {"BGRA", 65536, 65536, 64}, // a pixel count beyond the payload and the limit
        {"24BG", 0, 2, 0},
    };
    for (const Refused& r : refused)
    {
        const std::vector<uint8_t> e = Background(r.format, r.width, r.height, r.pixels);
        EXPECT_TRUE(AppLogicLayoutOnInEvent(&logic_, 200600, e.data(), (uint32_t)e.size()));
        EXPECT_FALSE(logic_.layout.backgroundRunning.load()) << r.width << "x" << r.height;
    }
    EXPECT_EQ(log.Containing("Background picture of").size(), 4u);

    // In a conference the thread tries again every 200 ms; the test holds it at its first wait.
    AppLogicSetSleepFunction(&GatedSleep);
    logic_.callState = APP_STATE_JOINED;
    const std::vector<uint8_t> first = Background("24BG", 16, -8, 16 * 8 * 3);
    const std::vector<uint8_t> second = Background("ARGB", 8, 8, 8 * 8 * 4);
    ASSERT_TRUE(AppLogicOnGuiEvent(200600, first.data(), (uint32_t)first.size(), &logic_));
    {
        std::unique_lock<std::mutex> hold(g_gateLock);
        ASSERT_TRUE(g_gate.wait_for(hold, kKemTestWaitLimit, [] { return g_waiting > 0; }));
    }
    EXPECT_TRUE(logic_.layout.backgroundRunning.load());
    AppLogicLayoutOnInEvent(&logic_, 200600, second.data(), (uint32_t)second.size());
    EXPECT_EQ(log.Containing("Set background thread is already running").size(), 1u);
    // The call ends: the thread converts once more, frees its copy and reports its end.
    logic_.callState = APP_STATE_IDLE;
    {
        std::lock_guard<std::mutex> hold(g_gateLock);
        g_passes = 1;
    }
    g_gate.notify_all();
    ASSERT_TRUE(KemTestWaitUntil([&] { return !logic_.layout.backgroundRunning.load(); }));
    EXPECT_EQ(log.Containing("Set background for conference window").size(), 1u);
    // The slot is free again: the next picture starts a thread of its own.
    ASSERT_TRUE(AppLogicOnGuiEvent(200600, second.data(), (uint32_t)second.size(), &logic_));
    ASSERT_TRUE(KemTestWaitUntil(
        [&] { return log.Containing("Set background for conference window").size() == 2 && !logic_.layout.backgroundRunning.load(); }));
    EXPECT_EQ(log.Containing("could not be converted").size(), 0u);
}

// Under a private Xvfb: the framework object is built as a child of the GUI's window; a new
// window outside a call rebuilds it there (the old window loses its children), the same window
// changes nothing, and in a call the handle stays. A background picture reaches the renderer.
class AppLogicLayoutWindow : public app_media_test::LogicWindowsTest
{
protected:
    void SetUp() override
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0)
            GTEST_SKIP() << "Xvfb is not installed";
        StartWindows(1024, 768);
        display_ = XOpenDisplay(server_->Display().c_str());
        ASSERT_NE(display_, nullptr);
        StartLogic(&OutRecorder::Callback, &out_);
    }
    void TearDown() override
    {
        StopLogic();
        if (display_)
            XCloseDisplay(display_);
        StopWindows();
    }
    uint32_t NewWindow()
    {
        const Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 640, 360, 0, 0, 0);
        XMapWindow(display_, w);
        XSync(display_, False);
        return (uint32_t)w;
    }
    // The number of child windows xwininfo lists under window.
    int Children(uint32_t window)
    {
        std::string out;
        if (server_->Read("xwininfo -children -id " + std::to_string(window), &out) != 0)
            return -1;
        const size_t at = out.find(" child");
        if (at == std::string::npos)
            return 0;
        size_t start = out.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        return atoi(out.c_str() + start);
    }
    uint32_t SetWindow(uint32_t window)
    {
        return AppLogicOnGuiRequest(ZIVRA_CLIENT_REQUEST_SET_GUI_WINDOW, &window, 4, &logic_);
    }

    Display* display_ = nullptr;
    OutRecorder out_;
};

TEST_F(AppLogicLayoutWindow, NewWindowRebuildsTheFrameworkObjectOutsideACall)
{
    kem_test::KemLogCapture log;
    const uint32_t a = NewWindow(), b = NewWindow();
    ASSERT_EQ(Children(a), 0);
    EXPECT_EQ(SetWindow(a), 0u);
    ZivraClientRequestSetLabel label{0, "Front desk"};
    ASSERT_EQ(AppLogicOnGuiRequest(ZIVRA_CLIENT_REQUEST_SET_LABEL, &label, sizeof(label), &logic_), 0u);
    ASSERT_TRUE(CreateKemAppObj(&logic_));
    EXPECT_GT(Children(a), 0) << "the renderer's windows are children of the GUI's";
    EXPECT_STREQ(AppLogicMediaFramework(&logic_)->renderer.selfViewText, "Front desk") << "the label set before";

    EXPECT_EQ(SetWindow(a), 0u);
    EXPECT_NE(AppLogicMediaFramework(&logic_), nullptr) << "the same window keeps the object";
    EXPECT_EQ(log.Containing("window handle remain unchanged").size(), 1u);

    logic_.callState = APP_STATE_CALLING;
    EXPECT_EQ(SetWindow(b), 0u);
    EXPECT_EQ(AppLogicMediaFramework(&logic_), nullptr) << "a new window takes the object down";
    EXPECT_EQ(logic_.guiWindow, b);
    EXPECT_EQ(log.Containing("Using the updated GUI Window handle").size(), 1u);
    EXPECT_EQ(Children(a), 0);
    ASSERT_TRUE(CreateKemAppObj(&logic_));
    EXPECT_GT(Children(b), 0);

    logic_.callState = APP_STATE_JOINED;
    EXPECT_EQ(SetWindow(a), 0u);
    EXPECT_EQ(logic_.guiWindow, b);
    EXPECT_NE(AppLogicMediaFramework(&logic_), nullptr);
    EXPECT_EQ(log.Containing("GUI Window handle cannot be changed when in state 6").size(), 1u);

    // A background picture, converted once outside the joining states, reaches the renderer.
    logic_.callState = APP_STATE_IDLE;
    const std::vector<uint8_t> picture = AppLogicLayoutRequests_Background();
    ASSERT_TRUE(AppLogicOnGuiEvent(200600, picture.data(), (uint32_t)picture.size(), &logic_));
    EXPECT_TRUE(KemTestWaitUntil([&] { return logic_.layout.backgroundsApplied.load() == 1; }));
    EXPECT_TRUE(KemTestWaitUntil([&] { return !logic_.layout.backgroundRunning.load(); }));
}

// The self-view (IN 400) and the private layout (IN 200100) act only with a framework object
// in a conference: an illegal mode is taken as 2; OUT 1400 reports the mode; number 32 gives
// nine tiles, number 1 with the third value 0 one tile, otherwise the smaller of the number
// and the largest, at most the tile maximum (9 without the portal's 16-tile feature).
TEST_F(AppLogicLayoutWindow, SelfViewAndPrivateLayoutInAConference)
{
    kem_test::KemLogCapture log;
    ASSERT_TRUE(CreateKemAppObj(&logic_));
    auto send = [&](uint32_t event, std::vector<uint32_t> words) {
        AppLogicLayoutOnInEvent(&logic_, event, words.data(), (uint32_t)(words.size() * 4));
    };
    auto previews = [&] {
        std::vector<uint32_t> modes;
        for (const auto& e : out_.Of(ZIVRA_CLIENT_OUT_EVENT_PREVIEW))
        {
            uint32_t m = 0;
            memcpy(&m, e.bytes.data(), 4);
            modes.push_back(m);
        }
        return modes;
    };
    send(400, {1, 0}); // idle: nothing
    send(200100, {1, 4, 16, 16});
    EXPECT_TRUE(previews().empty());
    EXPECT_EQ(logic_.media.participantLimit.load(), 9u);

    logic_.callState = APP_STATE_JOINED;
    send(400, {7, 0});
    send(400, {0, 0});
    send(400, {1, 0});
    EXPECT_EQ(previews(), (std::vector<uint32_t>{2, 0, 1}));
    EXPECT_EQ(log.Containing("Illegal preview mode (7) passed to Preview()").size(), 1u);
    EXPECT_EQ(log.Containing("Self-view stopped").size(), 1u);
    EXPECT_EQ(AppConfigurationGetSelfViewPIPStatus(&config_), 1u);

    struct Case
    {
        std::vector<uint32_t> record;
        uint32_t tiles;
        uint8_t preferred;
    } cases[] = {
        {{1, 32, 16, 16, 1}, 9, 1}, {{0, 1, 0, 16, 1}, 1, 0}, {{0, 4, 16, 16, 1}, 4, 0},
        {{0, 16, 16, 16, 1}, 9, 0}, {{1, 6, 16, 3, 1}, 3, 1},  {{5, 2, 16, 16, 1}, 2, 1},
    };
    for (const Case& c : cases)
    {
        send(200100, c.record);
        ZivraClientRequestLayout layout;
        ASSERT_EQ(AppLogicOnGuiRequest(ZIVRA_CLIENT_REQUEST_GET_LAYOUT, &layout, sizeof(layout), &logic_), 0u);
        EXPECT_EQ(layout.tiles, AppLogicLayoutTilesForGui(c.tiles)) << c.record[1];
        EXPECT_EQ(layout.preferredLayout, c.preferred) << c.record[1];
    }
    EXPECT_EQ(log.Containing("Invalid request to change layout").size(), 1u);
}

// The layout rectangle on the screen: the renderer's window is built at the stored rectangle
// inside the GUI's window and follows RESIZE in a conference (xwininfo's geometry); a RESIZE
// before any rectangle was set keeps it unset; the renderer's snapped size moves the rectangle's
// right and bottom and reaches the GUI as OUT 1700; SNAP_RESIZE without tiles keeps the size.
TEST_F(AppLogicLayoutWindow, RectangleFollowsResizeAndTheSnappedSize)
{
    const uint32_t a = NewWindow();
    auto childGeometry = [&]() -> std::string {
        std::string out;
        if (server_->Read("xwininfo -children -id " + std::to_string(a), &out) != 0)
            return "";
        // '     0x200014 (has no name): ("kem-renderer" "KEM Renderer")  320x180+10+20  +10+20'
        const size_t child = out.find("child:");
        const size_t line = child == std::string::npos ? child : out.find('\n', child);
        const size_t close = line == std::string::npos ? line : out.find(")  ", line);
        if (close == std::string::npos)
            return "";
        const size_t start = out.find_first_not_of(' ', close + 1);
        const size_t end = out.find(' ', start);
        return out.substr(start, end - start);
    };
    auto resize = [&](uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        const uint32_t r[4] = {x, y, w, h};
        AppLogicLayoutOnInEvent(&logic_, 800, r, sizeof(r));
    };
    ASSERT_EQ(SetWindow(a), 0u);
    ASSERT_TRUE(CreateKemAppObj(&logic_));
    logic_.callState = APP_STATE_JOINED;
    resize(5, 5, 100, 100);
    EXPECT_EQ(logic_.videoRect.right, 0) << "no rectangle yet: RESIZE keeps it unset";
    ASSERT_EQ(SetWindow(a), 0u);
    const uint32_t rect[4] = {0, 0, 640, 360};
    ASSERT_EQ(AppLogicOnGuiRequest(ZIVRA_CLIENT_REQUEST_SET_LAYOUT_RECT, (void*)rect, 16, &logic_), 0u);
    logic_.callState = APP_STATE_IDLE;
    DestroyKemAppObj(&logic_);
    ASSERT_TRUE(CreateKemAppObj(&logic_));
    EXPECT_TRUE(KemTestWaitUntil([&] { return childGeometry() == "640x360+0+0"; })) << childGeometry();
    logic_.callState = APP_STATE_JOINED;
    resize(10, 20, 320, 180);
    EXPECT_EQ(logic_.videoRect.right, 330);
    EXPECT_TRUE(KemTestWaitUntil([&] { return childGeometry() == "320x180+10+20"; })) << childGeometry();

    AppLogicLayoutSnapCallback(nullptr, 400, 225, &logic_);
    EXPECT_EQ(logic_.videoRect.right, 410);
    EXPECT_EQ(logic_.videoRect.bottom, 245);
    const auto sizes = out_.Of(ZIVRA_CLIENT_OUT_EVENT_RESIZE);
    ASSERT_EQ(sizes.size(), 1u);
    uint32_t size[2];
    memcpy(size, sizes.front().bytes.data(), sizeof(size));
    EXPECT_EQ(size[0], 400u);
    EXPECT_EQ(size[1], 225u);

    ZivraClientRequestSnapResize snap{500, 300, {640, 360, 125, 0, 10000, 10000}, 2};
    EXPECT_EQ(AppLogicOnGuiRequest(ZIVRA_CLIENT_REQUEST_SNAP_RESIZE, &snap, sizeof(snap), &logic_), 0u);
    EXPECT_EQ(snap.width, 500u) << "no tiles: nothing to snap to";
    EXPECT_EQ(snap.height, 300u);
}

// A "24BG" and a 32-bit background picture reach the renderer as ffmpeg converts the same
// pixels to 4:2:0 (BT.601, 2 x 2 area averaging for the chroma).
TEST_F(AppLogicLayoutWindow, BackgroundPicturesReachTheRendererAsTheirPixels)
{
    if (system("command -v ffmpeg >/dev/null") != 0)
        GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_TRUE(CreateKemAppObj(&logic_));
    AppLogicFramework* f = AppLogicMediaFramework(&logic_);
    ASSERT_NE(f, nullptr);
    const int w = 64, h = 36;
    struct Format
    {
        const char* fourcc;
        const char* ffmpeg;
        int bytes;
    } formats[] = {{"24BG", "bgr24", 3}, {"BGRA", "bgra", 4}};
    uint32_t applied = 0;
    for (const Format& fm : formats)
    {
        SCOPED_TRACE(fm.fourcc);
        std::vector<uint8_t> pixels((size_t)w * h * fm.bytes);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                uint8_t* p = &pixels[((size_t)y * w + x) * fm.bytes];
                p[0] = (uint8_t)(x * 4);       // B
                p[1] = (uint8_t)(y * 7);       // G
                p[2] = (uint8_t)((x + y) * 3); // R
                if (fm.bytes == 4)
                    p[3] = 255;
            }
        const std::string in = folder_ + "/picture.raw", out = folder_ + "/picture.yuv";
        ASSERT_TRUE(WriteFileBytes(in, pixels));
        ASSERT_EQ(system(("ffmpeg -v error -nostdin -y -f rawvideo -pix_fmt " + std::string(fm.ffmpeg) + " -s " +
                          std::to_string(w) + "x" + std::to_string(h) + " -i '" + in +
                          "' -sws_flags area+accurate_rnd -pix_fmt yuv420p -f rawvideo '" + out + "'")
                             .c_str()),
                  0);
        const std::vector<uint8_t> reference = ReadFileBytes(out);
        ASSERT_EQ(reference.size(), (size_t)w * h * 3 / 2);

        ZivraClientPrivateInEventSetBackground head{};
        memcpy(&head.format, fm.fourcc, 4);
        head.width = w;
        head.height = h;
        std::vector<uint8_t> event(sizeof(head));
        memcpy(event.data(), &head, sizeof(head));
        event.insert(event.end(), pixels.begin(), pixels.end());
        ASSERT_TRUE(AppLogicOnGuiEvent(200600, event.data(), (uint32_t)event.size(), &logic_));
        ++applied;
        ASSERT_TRUE(KemTestWaitUntil(
            [&] { return logic_.layout.backgroundsApplied.load() == applied && !logic_.layout.backgroundRunning.load(); }));

        KemMutexGuard hold(&f->renderer.resourceLock);
        ASSERT_TRUE(f->renderer.hasBackground);
        const KemYuv420Image& image = f->renderer.background;
        ASSERT_EQ(KemYuv420ImageGetWidth(&image), (uint32_t)w);
        ASSERT_EQ(KemYuv420ImageGetHeight(&image), (uint32_t)h);
        int worstY = 0, worstC = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                worstY = std::max(worstY, std::abs(KemYuv420ImageGetY(&image)[y * KemYuv420ImageGetYStride(&image) + x] -
                                                   reference[(size_t)y * w + x]));
        const uint8_t* u = reference.data() + w * h;
        const uint8_t* v = u + w * h / 4;
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x)
            {
                worstC = std::max(worstC, std::abs(KemYuv420ImageGetU(&image)[y * KemYuv420ImageGetUStride(&image) + x] -
                                                   u[y * w / 2 + x]));
                worstC = std::max(worstC, std::abs(KemYuv420ImageGetV(&image)[y * KemYuv420ImageGetVStride(&image) + x] -
                                                   v[y * w / 2 + x]));
            }
        printf("%s: largest difference from ffmpeg's conversion: luma %d, chroma %d\n", fm.fourcc, worstY, worstC);
        EXPECT_LE(worstY, 2);
        EXPECT_LE(worstC, 2);
    }
}

// The statistics lines of a pass on a framework object with its participant: each header
// once a pass, and the data lines with their figures in the header's columns (the CPU usage the
// requests read; the rate shaper's placeholder columns 0).
class AppLogicStatWindow : public AppLogicLayoutWindow
{
};

TEST_F(AppLogicStatWindow, StatisticsLinesOfTheLocalParticipant)
{
    ASSERT_TRUE(CreateKemAppObj(&logic_));
    ASSERT_TRUE(CreateKemAppParticipant(nullptr, nullptr, "Me", &logic_, "me"));
    logic_.callState = APP_STATE_JOINED;
    kem_test::KemLogCapture log;
    AppLogicStatisticsPass(&logic_);
    EXPECT_EQ(log.Count("Video CPU%"), 0u) << "no lines while statistics are off";
    logic_.requests.statisticsEnabled = true;
    // Each pass's line carries the CPU figure of that pass (a loaded machine gives each its own).
    std::vector<uint32_t> cpu;
    for (int pass = 0; pass < 2; ++pass)
    {
        AppLogicStatisticsPass(&logic_);
        cpu.push_back(logic_.requests.cpuUtilization.load());
    }
    EXPECT_EQ(log.Count("Video CPU% Widt Heig Cap Enc Trx IFram FIRs  Nacks meRTT"), 2u);
    EXPECT_EQ(log.Count("Bandwidth ViTxAv AuTxAv ApTxAv ToTxAv  ViTxAc"), 2u);
    EXPECT_EQ(log.Count("Rateshaper VDeN VNpN VNfN VNdN VDeR VNpR  ADeN ANpN ANfN ANdN ADeR ANpR"), 2u);
    int video = 0, bandwidth = 0, shaper = 0;
    for (const std::string& line : log.Lines())
    {
        int v[16];
        if (sscanf(line.c_str(), "Video %d %d %d %d %d %d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                   &v[6], &v[7], &v[8], &v[9]) == 10)
        {
            ASSERT_LT(size_t(video), cpu.size());
            EXPECT_EQ((uint32_t)v[0], cpu[size_t(video)]);
            ++video;
        }
        else if (sscanf(line.c_str(), "Bandwidth %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d", &v[0], &v[1], &v[2],
                        &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12], &v[13], &v[14],
                        &v[15]) == 16)
        {
            ++bandwidth;
            EXPECT_EQ(v[0], v[3]) << "available send is the same in every column";
        }
        else if (sscanf(line.c_str(), "Rateshape %d %d %d %d %d %d %d %d %d %d %d %d", &v[0], &v[1], &v[2], &v[3],
                        &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11]) == 12)
        {
            ++shaper;
            EXPECT_EQ(v[2], 0);
            EXPECT_EQ(v[8], 0);
        }
    }
    EXPECT_EQ(video, 2);
    EXPECT_EQ(bandwidth, 2);
    EXPECT_EQ(shaper, 2);
    float load = -1;
    ZivraClientRequestPrivate p{300702, 0, &load, 4, 0};
    EXPECT_EQ(AppLogicOnGuiRequest(ZIVRA_CLIENT_REQUEST_PRIVATE, &p, sizeof(p), &logic_), 0u);
    EXPECT_EQ(load, 0.0f) << "no remote video";
}

} // namespace
