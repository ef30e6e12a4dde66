/*
 * Runs the window capturer against a test X server and compares its frames with a pattern that can
 * be recomputed from a seed and a pixel position. The fixture keeps one server for the suite,
 * while a test gets its own X connection, capturer and frame sink. A fixture test creates windows,
 * starts the capturer and waits for the frames and events that the callbacks pass to the sink
 * through the user pointer. Two tests work without the fixture: one races start against stop on a
 * server of its own, the other blends cursors straight into a memory buffer.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Os/testing/KemTestFiles.h"
#include "Capture/KemDesktopCapturer.h"
#include "Capture/KemWindowCapturer.h"
#include "Capture/testing/KemX11TestSupport.h"
#include "Os/KemOs.h"
#include "x11/PlatformX11.h"

namespace
{
// The user pointer is cast without a check, so whatever is given to a start call together with
// these callbacks must be a KemX11TestFrameSink.
void onFrame(KemWindowCapturer*, KemVideoFrame* frame, void* user) { ((KemX11TestFrameSink*)user)->Frame(frame); }
void onEvent(KemWindowCapturer*, uint32_t event, uint32_t, uint32_t, void* user) { ((KemX11TestFrameSink*)user)->Event(event); }
void onDesktopFrame(KemDesktopCapturer*, KemVideoFrame* frame, void* user) { ((KemX11TestFrameSink*)user)->Frame(frame); }

const KemTime kInterval = 20000000; // 50 frames a second keeps the tests short

class KemWindowCapturerTest : public ::testing::Test
{
protected:
    // The server has to run before its display name can be handed to the platform layer, and that
    // must happen before a capturer is started, or the capturer would look for the window on
    // another display.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(KemOsInitialize());
        server_ = new KemX11TestServer();
        ASSERT_TRUE(server_->Start(1024, 600, true));
        PlatformX11SetDisplayName(server_->Display().c_str());
    }
    // Undoes the setup in reverse. This thread's connection is closed while the server still runs,
    // because Xlib by default ends the process when a connection breaks.
    static void TearDownTestSuite()
    {
        PlatformX11CloseThreadConnection();
        PlatformX11SetDisplayName("");
        delete server_;
        server_ = nullptr;
        KemOsUninitialize();
    }
    void SetUp() override
    {
        // The test's windows are made through a connection of its own, apart from the one the
        // platform layer keeps for the thread.
        display_ = XOpenDisplay(server_->Display().c_str());
        ASSERT_NE(display_, nullptr);
        ASSERT_TRUE(KemWindowCapturerConstruct(&capturer_, KemAllocatorGetDefault()));
    }
    // The capturer goes first so that no callback reaches the sink during the rest of the
    // teardown. The windows need display_, so it is closed last. Some tests have already destroyed
    // a window by now, so the destroy call must accept the same entry twice.
    void TearDown() override
    {
        KemWindowCapturerDestruct(&capturer_);
        for (KemX11TestWindow& w : windows_)
            KemX11TestWindowDestroy(&w);
        XCloseDisplay(display_);
    }
    KemX11TestWindow* Window(const char* title, int x, int y, int w, int h, uint32_t seed, const char* type = nullptr,
                             ::Window owner = 0)
    {
        windows_.emplace_back();
        KemX11TestWindow* win = &windows_.back();
        // EXPECT and not ASSERT, since ASSERT returns without a value and does not compile in a
        // function that returns a pointer.
        EXPECT_TRUE(KemX11TestWindowCreate(win, display_, title, x, y, w, h, seed, type, owner));
        return win;
    }
    // Returns only after a first frame, so the sink's size and pixels can be read right away. A
    // failed ASSERT leaves this helper but not the test that called it.
    void Start(KemX11TestWindow* w, uint32_t flags)
    {
        uint32_t id = (uint32_t)w->window;
        ASSERT_TRUE(KemWindowCapturerStart(&capturer_, &id, onFrame, onEvent, flags, kInterval, &sink_));
        ASSERT_TRUE(sink_.NextFrame());
    }
    // Pixels of the last frame that differ from the window's own pattern.
    int Differences(uint32_t seed, int* firstX = nullptr, int* firstY = nullptr)
    {
        int n = 0;
        for (int y = 0; y < sink_.height; y++)
            for (int x = 0; x < sink_.width; x++)
                if (sink_.Pixel(x, y) != KemX11TestPatternPixel(seed, x, y))
                {
                    if (n++ == 0 && firstX)
                        *firstX = x, *firstY = y;
                }
        return n;
    }
    // Gives the window id in hexadecimal with a 0x prefix, a form that both xwd and xdotool accept
    // on the command line.
    std::string Id(KemX11TestWindow* w)
    {
        char text[32];
        std::snprintf(text, sizeof text, "0x%lx", (unsigned long)w->window);
        return text;
    }

    static KemX11TestServer* server_;
    ::Display* display_ = nullptr;
    KemWindowCapturer capturer_;
    KemX11TestFrameSink sink_;
    // Tests keep the pointers that Window() returns while they add more windows. Appending to a
    // deque leaves its elements in place, whereas a vector could move them.
    std::deque<KemX11TestWindow> windows_;
};
KemX11TestServer* KemWindowCapturerTest::server_;
} // namespace

// Checks the capture against an independent reader: xwd dumps the window and ffmpeg turns the dump
// into raw BGRA. Comparing with the pattern as well shows that both did not merely agree on a
// wrong picture.
TEST_F(KemWindowCapturerTest, FramesEqualWhatXwdReadsOfTheWindow)
{
    KemX11TestWindow* w = Window("plain", 100, 80, 200, 150, 1);
    Start(w, 0);
    ASSERT_EQ(sink_.width, 200);
    ASSERT_EQ(sink_.height, 150);
    // The start itself is reported as one change, so exactly one event is expected by the time the
    // first frame is in.
    ASSERT_EQ(sink_.events.size(), 1u);
    EXPECT_EQ(sink_.events[0], (uint32_t)KEM_WINDOW_EVENT_CHANGED);

    const KemTestTempDir folder("kem-x11");
    const std::string& dir = folder.path;
    ASSERT_EQ(server_->Run("xwd -silent -id " + Id(w) + " -out " + dir + "/w.xwd"), 0);
    ASSERT_EQ(server_->Run("ffmpeg -v error -y -i " + dir + "/w.xwd -f rawvideo -pix_fmt bgra " + dir + "/w.raw"), 0);
    std::vector<uint8_t> reference;
    ASSERT_TRUE(KemX11TestReadRaw(dir + "/w.raw", 200 * 150 * 4, &reference));
    int differing = 0;
    // Steps over four bytes a pixel but compares only blue, green and red, as the fourth byte
    // carries no colour. The whole reference is 200 x 150 x 4 = 120000 bytes.
    for (size_t i = 0; i < reference.size(); i += 4)
        differing += std::memcmp(&reference[i], &sink_.last[i], 3) != 0;
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(Differences(1), 0);
}

TEST_F(KemWindowCapturerTest, CoveredWindowGivesItsOwnPixelsOrHatches)
{
    KemX11TestWindow* target = Window("target", 100, 100, 240, 160, 2);
    Start(target, 0);
    // A later window lies over the target's right part.
    Window("cover", 260, 150, 200, 200, 3);
    // The frame that Start waited for was taken before the cover existed, so the check needs a
    // later one.
    ASSERT_TRUE(sink_.NextFrame());
    EXPECT_EQ(Differences(2), 0) << "the window's own pixels come through its pixmap";
    KemWindowCapturerStop(&capturer_);

    // Without the pixmap the covered part is hatched inside a black outline.
    Start(target, KEM_WINDOW_CAPTURE_NO_PIXMAP);
    ASSERT_TRUE(sink_.NextFrame());
    XWindowAttributes a;
    int tx, ty, cx, cy;
    ::Window child;
    // The window manager may place a window elsewhere than asked, so the real positions are
    // queried. With the requested ones the cover begins at 260 - 100 = 160, 150 - 100 = 50 in the
    // target, and the probe point is 170, 60, inside the width of 240.
    XTranslateCoordinates(display_, target->window, DefaultRootWindow(display_), 0, 0, &tx, &ty, &child);
    XTranslateCoordinates(display_, windows_[1].window, DefaultRootWindow(display_), 0, 0, &cx, &cy, &child);
    XGetWindowAttributes(display_, target->window, &a);
    int inX = cx - tx + 10, inY = cy - ty + 10; // well inside the covered part
    ASSERT_LT(inX, a.width);
    uint32_t inside = sink_.Pixel(inX, inY);
    // The hatch has two greys, and which of them falls on this point depends on the placement, so
    // either will do.
    EXPECT_TRUE(inside == 0x929292 || inside == 0x7C7C7C) << std::hex << inside;
    // The column where the cover begins belongs to the outline and not to the hatch.
    EXPECT_EQ(sink_.Pixel(cx - tx, inY), 0u) << "outline";
    EXPECT_EQ(sink_.Pixel(5, 5), KemX11TestPatternPixel(2, 5, 5)) << "the uncovered part is the window";
}

TEST_F(KemWindowCapturerTest, OwnedDialogsAndTopmostUtilitiesDoNotCover)
{
    KemX11TestWindow* target = Window("owner", 100, 100, 300, 200, 4);
    struct Case
    {
        // The type covers two separate exemptions: a dialog that the target owns, and a utility
        // window without an owner.
        const char* type;
        bool owned;
    } cases[] = {{"DIALOG", true}, {"UTILITY", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        KemX11TestWindow* top = Window(c.type, 150, 150, 80, 60, 5, c.type, c.owned ? target->window : 0);
        Start(target, KEM_WINDOW_CAPTURE_NO_PIXMAP);
        // Not covering: the plain screen copy shows the window on top, not a hatch.
        int tx, ty, ux, uy;
        ::Window child;
        XTranslateCoordinates(display_, target->window, DefaultRootWindow(display_), 0, 0, &tx, &ty, &child);
        XTranslateCoordinates(display_, top->window, DefaultRootWindow(display_), 0, 0, &ux, &uy, &child);
        ASSERT_TRUE(sink_.NextFrame());
        // The pattern is counted from the top window's own corner. At the requested places, target
        // pixel 53, 53 has to equal pattern pixel 3, 3 of seed 5.
        EXPECT_EQ(sink_.Pixel(ux - tx + 3, uy - ty + 3), KemX11TestPatternPixel(5, 3, 3));
        KemWindowCapturerStop(&capturer_);
        // Destroyed within the loop so that the dialog of the first case does not lie over the
        // target in the second.
        KemX11TestWindowDestroy(top);
    }
}

TEST_F(KemWindowCapturerTest, MoveResizeMinimiseRestoreAndClose)
{
    KemX11TestWindow* w = Window("moving", 50, 50, 160, 120, 6);
    Start(w, 0);
    ASSERT_EQ(server_->Run("xdotool windowsize " + Id(w) + " 180 130"), 0);
    ASSERT_TRUE(sink_.WaitEvent(KEM_WINDOW_EVENT_CHANGED));
    ASSERT_TRUE(sink_.NextFrame());
    {
        // The capture thread may still write to the sink, so a look at several of its fields needs
        // the lock.
        std::lock_guard<std::mutex> guard(sink_.lock);
        EXPECT_EQ(sink_.width, 180);
        EXPECT_EQ(sink_.height, 130) << "the buffer follows the new size";
        // Without this the CHANGED event of the resize could satisfy the wait for the move.
        // framesAtEvent is indexed together with events, so both are cleared at once.
        sink_.events.clear();
        sink_.framesAtEvent.clear();
    }
    ASSERT_EQ(server_->Run("xdotool windowmove " + Id(w) + " 300 200"), 0);
    ASSERT_TRUE(sink_.WaitEvent(KEM_WINDOW_EVENT_CHANGED));

    ASSERT_EQ(server_->Run("xdotool windowminimize " + Id(w)), 0);
    ASSERT_TRUE(sink_.WaitEvent(KEM_WINDOW_EVENT_MINIMIZED));
    ASSERT_EQ(server_->Run("xdotool windowactivate --sync " + Id(w)), 0);
    ASSERT_TRUE(sink_.WaitEvent(KEM_WINDOW_EVENT_RESTORED));
    ASSERT_TRUE(sink_.NextFrame());
    {
        std::lock_guard<std::mutex> guard(sink_.lock);
        size_t minimised = 0, restored = 0;
        // Later matches overwrite earlier ones, so the last event of either kind is compared.
        for (size_t i = 0; i < sink_.events.size(); i++)
        {
            if (sink_.events[i] == KEM_WINDOW_EVENT_MINIMIZED)
                minimised = i;
            if (sink_.events[i] == KEM_WINDOW_EVENT_RESTORED)
                restored = i;
        }
        std::string events;
        for (size_t i = 0; i < sink_.events.size(); i++)
            events += std::to_string(sink_.events[i]) + "@" + std::to_string(sink_.framesAtEvent[i]) + " ";
        // framesAtEvent holds the frame count at the moment of an event. If it was 12 when the
        // window was minimised, it must still be 12 when it is restored.
        EXPECT_EQ(sink_.framesAtEvent[minimised], sink_.framesAtEvent[restored]) << "no frames while minimised: "
                                                                                 << events;
    }
    KemX11TestWindowDestroy(w);
    ASSERT_TRUE(sink_.WaitEvent(KEM_WINDOW_EVENT_GONE));
    // The capturer stops by itself.
    for (int i = 0; i < 1000 && KemWindowCapturerGetState(&capturer_) != 3; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(KemWindowCapturerGetState(&capturer_), 3);
}

TEST_F(KemWindowCapturerTest, CursorOnlyWhereVisibleAndOffscreenCornersTakeThePixmap)
{
    KemX11TestWindow* target = Window("pointer", 100, 100, 200, 150, 7);
    KemX11TestWindow* cover = Window("over", 250, 120, 150, 100, 8);
    int tx, ty, cx, cy;
    ::Window child;
    XTranslateCoordinates(display_, target->window, DefaultRootWindow(display_), 0, 0, &tx, &ty, &child);
    XTranslateCoordinates(display_, cover->window, DefaultRootWindow(display_), 0, 0, &cx, &cy, &child);
    // Over the visible part the pointer is drawn ...
    ASSERT_EQ(server_->Run("xdotool mousemove " + std::to_string(tx + 20) + " " + std::to_string(ty + 20)), 0);
    Start(target, KEM_WINDOW_CAPTURE_CURSOR);
    ASSERT_TRUE(sink_.NextFrame());
    int fx = -1, fy = -1;
    EXPECT_GT(Differences(7, &fx, &fy), 0);
    // The pointer stands at 20, 20 in the target. Its image may begin left of the hot spot, and 16
    // pixels are allowed for that, so the first difference may not lie left of column 4.
    EXPECT_GE(fx, 20 - 16);
    // ... over the covering window (where the target lies beneath it) it is not.
    ASSERT_EQ(server_->Run("xdotool mousemove " + std::to_string(cx + 10) + " " + std::to_string(ty + 40)), 0);
    // With the requested places the pointer is now at 260, 140, which is 160, 40 in the target and
    // 10, 20 in the cover. It lies within both windows, and only the stacking order rules it out.
    ASSERT_TRUE(sink_.NextFrame());
    EXPECT_EQ(Differences(7), 0);
    KemWindowCapturerStop(&capturer_);
    KemX11TestWindowDestroy(cover);

    // A window reaching past the right edge of every monitor is read from its pixmap, so
    // the part beyond the screen still shows the window.
    ASSERT_EQ(server_->Run("xdotool windowmove " + Id(target) + " 900 100"), 0);
    // xdotool can return before the manager has moved the window, so the position is polled for up
    // to 5 s. The limit of 890 leaves ten pixels for the manager's own placement. If the wait runs
    // out, the ASSERT on the right edge below fails.
    for (int i = 0; i < 1000; i++)
    {
        XTranslateCoordinates(display_, target->window, DefaultRootWindow(display_), 0, 0, &tx, &ty, &child);
        if (tx >= 890)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(server_->Run("xdotool mousemove 0 0"), 0);
    Start(target, 0);
    ASSERT_TRUE(sink_.NextFrame());
    XTranslateCoordinates(display_, target->window, DefaultRootWindow(display_), 0, 0, &tx, &ty, &child);
    // With the window at 900 its right edge is 1100, so 76 columns lie beyond the 1024 pixel wide
    // screen.
    ASSERT_GT(tx + 200, 1024);
    EXPECT_EQ(Differences(7), 0);
}

// Two threads start and stop the same capturer with different flags, first a window capturer and
// then a desktop capturer. The 1 ms interval keeps the capture thread busy while this goes on.
TEST(KemWindowCapturerThreads, StartAndStopRaceWithTheCaptureThread)
{
    ASSERT_TRUE(KemOsInitialize());
    KemX11TestServer server;
    ASSERT_TRUE(server.Start(320, 240, false));
    PlatformX11SetDisplayName(server.Display().c_str());
    ::Display* display = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(display, nullptr);
    KemX11TestWindow window;
    // Without a manager the window is not listed, which the capture does not need.
    window.display = display;
    window.window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 64, 48, 0, 0, 0xFF0000);
    XMapWindow(display, window.window);
    // Waits until the server has handled the create and map requests. The capturer looks the
    // window up over another connection, where it might otherwise not exist yet.
    XSync(display, False);
    KemX11TestFrameSink sink;
    KemWindowCapturer capturer;
    ASSERT_TRUE(KemWindowCapturerConstruct(&capturer, KemAllocatorGetDefault()));
    uint32_t id = (uint32_t)window.window;
    std::thread other([&] {
        for (int i = 0; i < 30; i++)
        {
            // The results are ignored, since the other thread may have started or stopped the
            // capturer in between and either outcome is allowed.
            KemWindowCapturerStart(&capturer, &id, onFrame, onEvent, 1, 1000000, &sink);
            KemWindowCapturerStop(&capturer);
        }
    });
    for (int i = 0; i < 30; i++)
    {
        KemWindowCapturerStart(&capturer, &id, onFrame, onEvent, 0, 1000000, &sink);
        std::this_thread::yield();
        KemWindowCapturerStop(&capturer);
    }
    other.join();
    // In both loops a start is followed by a stop in the same thread, so after the join nothing
    // can be running.
    EXPECT_EQ(KemWindowCapturerGetState(&capturer), 3);
    KemWindowCapturerDestruct(&capturer);

    KemScreen screen;
    KemScreenRect rect{0, 0, 320, 240};
    // The screen is described by hand with the server's 320 x 240 size, so no monitor has to be
    // enumerated.
    ASSERT_TRUE(KemScreenConstructFromValues(&screen, "s", "s", "s", &rect, &rect, 96, 96, true, 0,
                                             KemAllocatorGetDefault()));
    KemDesktopCapturer desktop;
    ASSERT_TRUE(KemDesktopCapturerConstruct(&desktop, KemAllocatorGetDefault()));
    std::thread desktopOther([&] {
        for (int i = 0; i < 20; i++)
        {
            KemDesktopCapturerStart(&desktop, &screen, onDesktopFrame, 1, 1000000, &sink);
            KemDesktopCapturerStop(&desktop);
        }
    });
    for (int i = 0; i < 20; i++)
    {
        KemDesktopCapturerStart(&desktop, &screen, onDesktopFrame, 0, 1000000, &sink);
        KemDesktopCapturerStop(&desktop);
    }
    desktopOther.join();
    // The desktop capturer numbers its states differently: 2 is expected after a stop, where the
    // window capturer has 3.
    EXPECT_EQ(KemDesktopCapturerGetState(&desktop), 2);
    KemDesktopCapturerDestruct(&desktop);
    KemScreenDestruct(&screen);
    // The window and both connections go while the local server object still exists.
    XDestroyWindow(display, window.window);
    XCloseDisplay(display);
    PlatformX11CloseThreadConnection();
    PlatformX11SetDisplayName("");
    KemOsUninitialize();
}

TEST(KemCaptureBlendCursorTest, CursorsOfAnySizeAreClippedToTheArea)
{
    const KemCaptureRect area{100, 100, 110, 108}; // 10 x 8 pixels
    struct Case
    {
        const char* name;
        int32_t x, y, hotX, hotY;
        uint32_t size;
        uint32_t argb;
        int fromX, fromY; // first covered buffer pixel; the cursor reaches past the area
        // The pixels are premultiplied. In the half transparent case alpha is 0x80, so white keeps
        // 0x7F: red and green become 0 + 0x7F, and blue becomes 0x80 + 0x7F = 0xFF.
        uint32_t expected; // 0xRRGGBB over white
    } cases[] = {
        {"large, lower right", 105, 104, 0, 0, 64, 0xFFFF0000u, 5, 4, 0xFF0000},
        {"large, from above left", 120, 120, 40, 40, 64, 0xFF00FF00u, 0, 0, 0x00FF00},
        {"hot spot past the corner", 95, 95, 3, 3, 8, 0xFF0000FFu, 0, 0, 0x0000FF},
        {"half transparent", 100, 100, 0, 0, 200, 0x80000080u, 0, 0, 0x7F7FFF},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts all white and holds exactly the 320 bytes of the area.
        std::vector<uint8_t> buffer(10 * 8 * 4, 0xFF);
        std::vector<uint32_t> cursor((size_t)c.size * c.size, c.argb);
        KemCaptureBlendCursor(buffer.data(), &area, c.x, c.y, c.hotX, c.hotY, c.size, c.size, cursor.data());
        // Last covered column, counted from the area's left edge and limited to 9. "large, lower
        // right" gives 105 + 63 - 100 = 68, so 9. "hot spot past the corner" gives 95 - 3 + 7 -
        // 100 = -1: that cursor ends just outside and the buffer must stay white.
        int lastX = std::min<int>(9, c.x - c.hotX + (int)c.size - 1 - 100);
        int lastY = std::min<int>(7, c.y - c.hotY + (int)c.size - 1 - 100);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 10; x++)
            {
                const uint8_t* p = &buffer[(y * 10 + x) * 4];
                uint32_t rgb = (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
                bool covered = x >= c.fromX && y >= c.fromY && x <= lastX && y <= lastY;
                ASSERT_EQ(rgb, covered ? c.expected : 0xFFFFFFu) << x << "," << y;
            }
    }
}
