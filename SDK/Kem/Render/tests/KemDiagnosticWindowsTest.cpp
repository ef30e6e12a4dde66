#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "Capture/testing/KemX11TestSupport.h"
#include "Os/KemLog.h"
#include "Os/KemLogListener.h"
#include "Os/testing/KemTestWait.h"
#include "Render/KemAudioDebugDialog.h"
#include "Render/KemCameraSettingsDialog.h"
#include "Render/KemClientStatisticsDialog.h"
#include "Render/KemDiagnosticWindow.h"
#include "Render/KemLogDialog.h"
#include "Render/KemUi.h"
#include "tests/peers/KemTestPath.h"
#include "v4l2/PlatformV4l2Memory.h"
#include "x11/PlatformX11.h"

namespace
{
void Ignore(KemLogListener*, const KemLogRecord*) {}

// The three windows under Xvfb with openbox, driven by xdotool and the window manager's close
// request like a user.
class KemDiagnosticWindows : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server_ = new KemX11TestServer();
        ASSERT_TRUE(server_->Start(1024, 768, true));
        setenv("DISPLAY", server_->Display().c_str(), 1);
        PlatformX11SetDisplayName(server_->Display().c_str());
    }
    static void TearDownTestSuite()
    {
        PlatformX11SetDisplayName("");
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(KemUiInitialize());
        display_ = XOpenDisplay(server_->Display().c_str());
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override
    {
        XCloseDisplay(display_);
        KemUiUninitialize();
    }
    // Waits until the window exists and the window manager shows it; its id.
    uint32_t WaitShown(const std::function<uint32_t()>& id)
    {
        uint32_t window = 0;
        EXPECT_TRUE(KemTestWaitUntil([&] { return (window = id()) != 0; }));
        EXPECT_TRUE(window && KemX11TestWaitMapped(display_, window));
        // The manager has placed and focused it once it is the active window: clicks computed
        // before that could land where the window was before it was placed.
        EXPECT_TRUE(window && server_->WaitFor("xdotool getactivewindow", std::to_string(window)));
        return window;
    }
    void Click(uint32_t window, int x, int y)
    {
        ASSERT_EQ(server_->Run("xdotool mousemove --sync --window " + std::to_string(window) + " " + std::to_string(x) +
                               " " + std::to_string(y) + " click 1"),
                  0);
    }
    // Asks the window manager to close the window as its title bar's close button does, again
    // while the window stays (a request that reaches the manager before it has settled the
    // window can be dropped); true once the window ended.
    bool CloseFromTitleBar(uint32_t window, const std::function<bool()>& open)
    {
        return KemTestWaitUntil(
            [&] {
                if (!open())
                    return true;
                // What a pager or the title bar's button asks of the window manager.
                XEvent e = {};
                e.xclient.type = ClientMessage;
                e.xclient.window = window;
                e.xclient.message_type = XInternAtom(display_, "_NET_CLOSE_WINDOW", False);
                e.xclient.format = 32;
                e.xclient.data.l[0] = CurrentTime;
                e.xclient.data.l[1] = 2;
                XSendEvent(display_, DefaultRootWindow(display_), False,
                           SubstructureRedirectMask | SubstructureNotifyMask, &e);
                XFlush(display_);
                return false;
            },
            kKemTestWaitLimit, std::chrono::milliseconds(500));
    }
    // Dark (text) pixels of a rectangle of the window as the server shows it.
    int DarkPixels(uint32_t window, int x, int y, int w, int h)
    {
        XImage* image = XGetImage(display_, window, x, y, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
        if (!image)
            return -1;
        int dark = 0;
        for (int row = 0; row < h; row++)
            for (int col = 0; col < w; col++)
                dark += (XGetPixel(image, col, row) & 0xFF) < 0x60 ? 1 : 0;
        XDestroyImage(image);
        return dark;
    }
    static KemX11TestServer* server_;
    Display* display_ = nullptr;
};
KemX11TestServer* KemDiagnosticWindows::server_ = nullptr;

// Row 0 of the list (this name sorts first), level cells by column; the buttons and check box.
const int kRow0Y = KemLogDialogListY + 1 + KemDiagListHeaderHeight + KemDiagListRowHeight / 2;
int LevelX(int level)
{
    return KemLogDialogListX + 1 + KemLogDialogCategoryWidth + KemLogDialogLevelWidth * level +
           KemLogDialogLevelWidth / 2;
}
const int kButtonY = KemLogDialogButtonY + KemLogDialogButtonH / 2;

// The log-settings window over a listener of the test's own, its first row a category of the
// test's own.
class KemLogDialogView : public KemDiagnosticWindows
{
protected:
    void SetUp() override
    {
        KemDiagnosticWindows::SetUp();
        category = KemLogRegisterCategory("!DialogView", "first row");
        ASSERT_GE(category, 0);
        KemLogListenerConstruct(&filter, Ignore, nullptr, KemAllocatorGetDefault());
        ASSERT_NE(KemLogDialogConstruct(&dialog, "Logging", &filter, KemAllocatorGetDefault()), nullptr);
    }
    void TearDown() override
    {
        KemLogDialogDestruct(&dialog);
        KemLogListenerDestruct(&filter);
        KemDiagnosticWindows::TearDown();
    }
    uint32_t Show()
    {
        KemLogDialogShow(&dialog);
        return WaitShown([&] { return KemLogDialogGetWindowId(&dialog); });
    }
    bool WaitClosed()
    {
        return KemTestWaitUntil([&] { return !KemLogDialogIsOpen(&dialog); });
    }
    int category = -1;
    KemLogListener filter;
    KemLogDialog dialog;
};

TEST_F(KemLogDialogView, CancelLeavesTheFilterApplyKeepsAndVerboseWritesAtOnce)
{
    // Cancel after switching a cell: the filter is as it was; the window closes.
    uint32_t window = Show();
    ASSERT_TRUE(server_->WaitFor("xdotool getwindowname " + std::to_string(window), "Logging" + std::string(24, ' ')));
    Click(window, LevelX(KemLogLevelError), kRow0Y);
    Click(window, KemLogDialogCancelX + 10, kButtonY);
    ASSERT_TRUE(WaitClosed());
    EXPECT_FALSE(KemLogListenerIsEnabled(&filter, KemLogLevelError, category));

    // Apply, then Cancel: the applied change stays. The check box writes at once.
    filter.header = 1;
    window = Show();
    Click(window, LevelX(KemLogLevelError), kRow0Y);
    Click(window, KemLogDialogApplyX + 10, kButtonY);
    Click(window, KemLogDialogCheckX + 5, KemLogDialogCheckY + 6);
    Click(window, KemLogDialogCancelX + 10, kButtonY);
    ASSERT_TRUE(WaitClosed());
    EXPECT_TRUE(KemLogListenerIsEnabled(&filter, KemLogLevelError, category));
    EXPECT_EQ(filter.header, 0) << "verbose stays as set";
}

TEST_F(KemLogDialogView, OkAppliesTheRowToggleAndTheSidewaysWheelReachesTheLastLevels)
{
    // The row's name cell switches all nine levels on, but "Leave" lies beyond the list's width:
    // the sideways wheel brings it in to switch it off again.
    uint32_t window = Show();
    Click(window, KemLogDialogListX + 40, kRow0Y);
    ASSERT_EQ(server_->Run("xdotool mousemove --sync --window " + std::to_string(window) + " 400 150 click --repeat 6 7"),
              0);
    const int scrolled =
        KEM_LOG_DIALOG_LEVELS * KemLogDialogLevelWidth + KemLogDialogCategoryWidth - (KemLogDialogListW - 2);
    Click(window, LevelX(KemLogLevelLeave) - scrolled, kRow0Y);
    Click(window, KemLogDialogOkX + 10, kButtonY);
    ASSERT_TRUE(WaitClosed());
    EXPECT_EQ(KemLogListenerGetCategoryLevels(&filter, category), 0x0FFu);
}

TEST_F(KemLogDialogView, ClosedThroughTheTitleBarItOpensAgain)
{
    uint32_t window = Show();
    ASSERT_TRUE(CloseFromTitleBar(window, [&] { return KemLogDialogIsOpen(&dialog); }));
    EXPECT_NE(Show(), 0u);
}

// Statistics getters of one local video source, counting the refreshes.
std::atomic<int> g_refreshes{0};
char g_camera[] = "camera";
const KemClientStatisticsServices kOneCamera = {
    [](void*) -> KemClientMediaSession* {
        g_refreshes++;
        return nullptr;
    },
    [](void*, KemVector_KemVoidPtr* out) {
        void* source = g_camera;
        KemVector_KemVoidPtrPushBack(out, &source);
    },
    [](void* s) -> const char* { return (const char*)s; },
    [](void*) -> uint32_t { return 0; },
    [](void*, KemClientStatisticsSend* out) {
        *out = {30, 30, 1280, 720, 1, 2, 3, 4000000, 500000};
        return true;
    },
    [](void*, KemMedia*) { return false; },
    [](KemVector_KemVoidPtr* v) { KemVector_KemVoidPtrClear(v); },
    [](void*, KemVector_KemVoidPtr*) {},
    [](void*) -> const char* { return ""; },
    [](void*, KemVector_KemVoidPtr*) {},
    [](KemVector_KemVoidPtr* v) { KemVector_KemVoidPtrClear(v); },
    [](void*) -> const char* { return ""; },
    [](void*) -> uint32_t { return 0; },
    [](void*, KemClientStatisticsReceive*) { return false; },
    [](void*, KemMedia*) { return false; },
    [](KemVector_KemVoidPtr* v) { KemVector_KemVoidPtrClear(v); },
};

TEST_F(KemDiagnosticWindows, StatisticsOpensOnceRefreshesAndKeepsItsMinimumSize)
{
    KemClientStatisticsDialog dialog;
    ASSERT_NE(KemClientStatisticsDialogConstruct(&dialog, nullptr, &kOneCamera, KemAllocatorGetDefault()), nullptr);
    EXPECT_EQ(KemClientStatisticsDialogHide(&dialog), 0) << "nothing to hide";
    KemClientStatisticsDialogShow(&dialog);
    KemClientStatisticsDialogShow(&dialog);
    uint32_t window = WaitShown([&] { return KemClientStatisticsDialogGetWindowId(&dialog); });
    KemClientStatisticsDialogShow(&dialog);
    std::string found, errors;
    server_->Read("xdotool search --name '^Client Statistics$'", &found, &errors);
    EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 1) << found << errors;
    EXPECT_EQ(KemClientStatisticsDialogGetWindowCount(&dialog), 1u);

    // Each second's refresh reaches the screen: the camera's row fills the TX video list.
    int before = g_refreshes;
    ASSERT_TRUE(KemTestWaitUntil([&] { return g_refreshes >= before + 1; }));
    KemClientStatisticsLayout l;
    KemClientStatisticsLayoutFor(KemClientStatisticsMinWidth, KemClientStatisticsMinHeight, &l);
    int rowX = l.txBox.x + l.lists[0].x + 2, rowY = l.txBox.y + l.lists[0].y + 1 + KemDiagListHeaderHeight;
    EXPECT_TRUE(KemTestWaitUntil([&] { return DarkPixels(window, rowX, rowY, 60, KemDiagListRowHeight) > 10; }));

    // The window manager keeps it at least at the minimum size it was given.
    XSizeHints hints = {};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(display_, window, &hints, &supplied));
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, KemClientStatisticsMinWidth);
    EXPECT_EQ(hints.min_height, KemClientStatisticsMinHeight);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(display_, window, &a));
    EXPECT_GE(a.width, KemClientStatisticsMinWidth);
    EXPECT_GE(a.height, KemClientStatisticsMinHeight);

    EXPECT_EQ(KemClientStatisticsDialogHide(&dialog), 0);
    EXPECT_FALSE(KemClientStatisticsDialogIsOpen(&dialog));
    KemClientStatisticsDialogShow(&dialog);
    WaitShown([&] { return KemClientStatisticsDialogGetWindowId(&dialog); });
    EXPECT_EQ(KemClientStatisticsDialogGetWindowCount(&dialog), 2u) << "a fresh window after Hide";
    KemClientStatisticsDialogDestruct(&dialog);
}

TEST_F(KemDiagnosticWindows, AudioDebugClosesAndOpensAgainAfterTheTitleBarClose)
{
    KemAudioDebugDialog dialog;
    ASSERT_NE(KemAudioDebugDialogConstruct(&dialog, nullptr, nullptr, KemAllocatorGetDefault()), nullptr);
    auto id = [&] { return KemAudioDebugDialogGetWindowId(&dialog); };
    KemAudioDebugDialogShow(&dialog);
    uint32_t window = WaitShown(id);
    ASSERT_TRUE(server_->WaitFor("xdotool getwindowname " + std::to_string(window), "Audio Debug"));
    ASSERT_TRUE(CloseFromTitleBar(window, [&] { return KemAudioDebugDialogIsOpen(&dialog); }));
    KemAudioDebugDialogShow(&dialog);
    WaitShown(id);
    KemAudioDebugDialogClose(&dialog);
    EXPECT_TRUE(KemTestWaitUntil([&] { return !KemAudioDebugDialogIsOpen(&dialog); }));
    KemAudioDebugDialogDestruct(&dialog);
}

// Where a click lands on the camera settings form: the steps (a twentieth of the range, at least
// the driver's step, kept within the range), the bar's value under the pointer, a switch turned
// over anywhere on its box, the two buttons, and nothing between the cells.
TEST(KemCameraSettingsForm, ClicksOnEachCell)
{
    KemCameraSettingsView view{};
    view.count = 2;
    view.controls[0] = {1, "Brightness", false, -64, 64, 1, 0, 60};
    view.controls[1] = {2, "Automatic", true, 0, 1, 1, 1, 1};
    const int row0 = KemCameraSettingsTop + 5, row1 = KemCameraSettingsTop + KemCameraSettingsRowHeight + 5;
    const int buttons = KemCameraSettingsButtonY(2) + 5;
    struct Case
    {
        int x, y, kind;
        uint32_t row;
        int32_t value;
    } cases[] = {
        {KemCameraSettingsDownX + 5, row0, KemCameraSettingsClickSet, 0, 54},
        {KemCameraSettingsUpX + 5, row0, KemCameraSettingsClickSet, 0, 64},
        {KemCameraSettingsBarX, row0, KemCameraSettingsClickSet, 0, -64},
        {KemCameraSettingsBarX + KemCameraSettingsBarW - 1, row0, KemCameraSettingsClickSet, 0, 64},
        {KemCameraSettingsBarX + KemCameraSettingsBarW / 2, row0, KemCameraSettingsClickSet, 0, 0},
        {KemCameraSettingsDownX + 80, row1, KemCameraSettingsClickSet, 1, 0},
        {KemCameraSettingsNameX + 5, row0, KemCameraSettingsClickNone, 0, 0},
        {KemCameraSettingsDownX + 5, KemCameraSettingsTop + KemCameraSettingsCellHeight + 3, KemCameraSettingsClickNone, 0, 0},
        {KemCameraSettingsDefaultX + 5, buttons, KemCameraSettingsClickDefaults, 0, 0},
        {KemCameraSettingsCloseX + 5, buttons, KemCameraSettingsClickClose, 0, 0},
    };
    for (const Case& c : cases)
    {
        const KemCameraSettingsClick click = KemCameraSettingsHit(&view, c.x, c.y);
        EXPECT_EQ(click.kind, c.kind) << c.x << "," << c.y;
        if (c.kind == KemCameraSettingsClickSet)
        {
            EXPECT_EQ(click.row, c.row) << c.x << "," << c.y;
            EXPECT_EQ(click.value, c.value) << c.x << "," << c.y;
        }
    }
    // A coarse step: the nudge stays on it.
    view.controls[0] = {1, "Exposure", false, 3, 2047, 8, 250, 251};
    EXPECT_EQ(KemCameraSettingsHit(&view, KemCameraSettingsUpX + 5, row0).value, 347);
}

// The window over an in-memory camera, clicked like a user: its title, "+" on a setting takes
// the driver's kept value to the camera and the window, "Default" puts every setting back,
// "Close" ends it and the owner hears of it; a camera without settings gets no window.
TEST_F(KemDiagnosticWindows, CameraSettingsChangeTheCameraAndClose)
{
    PlatformV4l2MemoryReset();
    PlatformV4l2Use(PlatformV4l2Memory());
    PlatformV4l2MemoryDescription d;
    d.card = "Desk Camera";
    d.busInfo = "usb-7";
    PlatformV4l2MemoryControl brightness;
    brightness.id = V4L2_CID_BRIGHTNESS;
    brightness.name = "Brightness";
    brightness.maximum = 255;
    brightness.defaultValue = 128;
    PlatformV4l2MemoryControl mirror;
    mirror.id = V4L2_CID_HFLIP;
    mirror.name = "Horizontal Flip";
    mirror.type = V4L2_CTRL_TYPE_BOOLEAN;
    mirror.maximum = 1;
    d.controls = {brightness, mirror};
    PlatformV4l2MemoryDevice* node = PlatformV4l2MemoryAdd(d);

    std::atomic<int> ended{0};
    KemCameraSettingsDialog dialog;
    ASSERT_TRUE(KemCameraSettingsDialogConstruct(&dialog, "Desk Camera", "usb-7", [](void* c) { ++*(std::atomic<int>*)c; },
                                                 &ended, KemAllocatorGetDefault()));
    ASSERT_TRUE(KemCameraSettingsDialogShow(&dialog));
    uint32_t window = WaitShown([&] { return KemCameraSettingsDialogGetWindowId(&dialog); });
    ASSERT_TRUE(server_->WaitFor("xdotool getwindowname " + std::to_string(window), "Desk Camera Properties"));
    const int row0 = KemCameraSettingsTop + KemCameraSettingsCellHeight / 2;
    const int row1 = row0 + KemCameraSettingsRowHeight;
    Click(window, KemCameraSettingsUpX + KemCameraSettingsStepW / 2, row0);
    ASSERT_TRUE(KemTestWaitUntil([&] { return PlatformV4l2MemoryControlValue(node, V4L2_CID_BRIGHTNESS) == 140; }));
    Click(window, KemCameraSettingsDownX + 40, row1);
    ASSERT_TRUE(KemTestWaitUntil([&] { return PlatformV4l2MemoryControlValue(node, V4L2_CID_HFLIP) == 1; }));
    KemCameraSettingsView view{};
    ASSERT_TRUE(KemTestWaitUntil([&] {
        KemCameraSettingsDialogGetView(&dialog, &view);
        return view.controls[0].value == 140 && view.controls[1].value == 1;
    }));
    const std::string artefacts = std::string(KEM_TEST_ARTEFACTS);
    server_->Run("mkdir -p '" + artefacts + "' && import -window " + std::to_string(window) + " '" + artefacts +
                 "/camera-settings.png'");
    Click(window, KemCameraSettingsDefaultX + 10, KemCameraSettingsButtonY(2) + 10);
    ASSERT_TRUE(KemTestWaitUntil([&] {
        return PlatformV4l2MemoryControlValue(node, V4L2_CID_BRIGHTNESS) == 128 &&
               PlatformV4l2MemoryControlValue(node, V4L2_CID_HFLIP) == 0;
    }));
    Click(window, KemCameraSettingsCloseX + 10, KemCameraSettingsButtonY(2) + 10);
    ASSERT_TRUE(KemTestWaitUntil([&] { return !KemCameraSettingsDialogIsOpen(&dialog) && ended.load() == 1; }));
    KemCameraSettingsDialogDestruct(&dialog);

    PlatformV4l2MemoryDescription bare;
    bare.card = "Bare";
    bare.busInfo = "usb-8";
    PlatformV4l2MemoryAdd(bare);
    EXPECT_FALSE(KemCameraSettingsDialogConstruct(&dialog, "Bare", "usb-8", nullptr, nullptr, KemAllocatorGetDefault()));
    PlatformV4l2MemoryReset();
    PlatformV4l2Use(nullptr);
}
} // namespace
