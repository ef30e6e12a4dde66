// Native windows on a private X server with openbox and two monitors (left 400 x 600, right
// 624 x 600): construction of every kind, the events the X tools cause, and full screen. The
// test's own X connection plays the other client.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>

#include "Render/tests/KemWindowTesting.h"

namespace
{

// The display is started once for the suite, while each test gets its own connection and an empty
// event log. Positions and sizes are mostly asked from the X server through x_, so the tests see
// what another client would see and not only what the window believes.
class KemWindowNative : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        display_.Start(1024, 600);
        // The format is width/mm x height/mm + x + y. 400 and 624 add up to the screen's 1024, so
        // the monitors meet without a gap or an overlap.
        ASSERT_EQ(display_.server->Run("xrandr --setmonitor left 400/100x600/100+0+0 screen"), 0);
        ASSERT_EQ(display_.server->Run("xrandr --setmonitor right 624/100x600/100+400+0 none"), 0);
    }
    static void TearDownTestSuite() { display_.Stop(); }
    void SetUp() override
    {
        x_ = XOpenDisplay(display_.server->Display().c_str());
        ASSERT_NE(x_, nullptr);
    }
    void TearDown() override { XCloseDisplay(x_); }

    // The window's place in its parent, or on the root (a managed window sits in a frame), and
    // its size.
    bool Geometry(uint32_t window, KemRect* r, bool onRoot)
    {
        XWindowAttributes a;
        if (!XGetWindowAttributes(x_, window, &a))
            return false;
        int x = a.x, y = a.y;
        Window child;
        // Translating the window's own 0,0 gives its place on the screen however many frames lie
        // between; a.x and a.y count from the direct parent only.
        if (onRoot && !XTranslateCoordinates(x_, window, DefaultRootWindow(x_), 0, 0, &x, &y, &child))
            return false;
        *r = {x, y, x + a.width, y + a.height};
        return true;
    }
    // X requests take effect some time after the call, so this polls. All four edges must match in
    // one sample, which keeps a half-finished change from passing.
    bool WaitGeometry(uint32_t window, KemRect expected, bool onRoot = false)
    {
        return KemTestWaitUntil([&] {
            KemRect r;
            return Geometry(window, &r, onRoot) && r.left == expected.left && r.top == expected.top &&
                   r.right == expected.right && r.bottom == expected.bottom;
        });
    }
    // Leaves the position out, because the window manager decides where a managed window goes.
    bool WaitSize(uint32_t window, int32_t width, int32_t height)
    {
        return KemTestWaitUntil([&] {
            KemRect r;
            return Geometry(window, &r, false) && r.right - r.left == width && r.bottom - r.top == height;
        });
    }
    // The X tools take the window id as decimal text.
    std::string Id(const KemWindow& w)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%u", w.hwnd);
        return text;
    }
    KemRect WindowRect(KemWindow* w)
    {
        // The lock is held until the rectangle has been copied out, so its four edges belong to
        // one state.
        KemMutexGuard hold(&w->queueLock);
        return w->windowRect;
    }

    static KemWindowTestDisplay display_;
    ::Display* x_ = nullptr;
    KemWindowTestEvents events_;
};
KemWindowTestDisplay KemWindowNative::display_;

TEST_F(KemWindowNative, TopLevelAnchoredChildrenForeignParentAndMonitorPopups)
{
    KemWindow top;
    ASSERT_NE(KemWindowConstruct(&top, "Kem top", 400, 300, KemWindowTestEvents::Callback, &events_,
                                 KemAllocatorGetDefault()),
              nullptr);
    // A failed ASSERT returns from the test at once; the guard then still destructs the window. It
    // is made only after construction has succeeded.
    KemWindowTestGuard guard_top(&top);
    EXPECT_NE(top.hwnd, 0u);
    KemWindowShow(&top);
    ASSERT_TRUE(KemX11TestWaitMapped(x_, top.hwnd));
    ASSERT_TRUE(WaitSize(top.hwnd, 400, 300));

    // Children: one moves with the right edge, one stretches with both edges, one is not anchored.
    KemWindow moving, stretching, fixed;
    KemWindowChildParams p{&moving, &top, {300, 10, 390, 60}, 4, 0, KemWindowTestEvents::Callback, &events_,
                           KemAllocatorGetDefault()};
    ASSERT_NE(KemWindowConstructChild(&p), nullptr);
    KemWindowTestGuard guard_moving(&moving);
    // The same record is used again for each child; only the window, the rectangle and the anchors
    // change.
    p.window = &stretching;
    p.rect = {10, 100, 200, 250};
    p.anchorFlags = 4 | 8 | 2 | 1;
    ASSERT_NE(KemWindowConstructChild(&p), nullptr);
    KemWindowTestGuard guard_stretching(&stretching);
    p.window = &fixed;
    p.rect = {10, 10, 50, 50};
    p.anchorFlags = 0;
    ASSERT_NE(KemWindowConstructChild(&p), nullptr);
    KemWindowTestGuard guard_fixed(&fixed);
    // There are three children, but only the two with anchors are counted.
    EXPECT_EQ(top.childCount, 2u);
    for (KemWindow* c : {&moving, &stretching, &fixed})
        KemWindowShow(c);

    // This mark makes the wait below look only at events logged after the resize.
    size_t before = events_.Size();
    KemWindowSetClientSize(&top, 500, 350);
    // The parent grows by 100 x 50. The first child keeps its size and shifts by 100, from
    // 300..390 to 400..490; the second keeps its left and top edges and stretches to 200 + 100 and
    // 250 + 50; the third stays where it was.
    EXPECT_TRUE(WaitGeometry(moving.hwnd, {400, 10, 490, 60}));
    EXPECT_TRUE(WaitGeometry(stretching.hwnd, {10, 100, 300, 300}));
    EXPECT_TRUE(WaitGeometry(fixed.hwnd, {10, 10, 50, 50}));
    KemWindowTestEvents::Event size;
    ASSERT_TRUE(events_.Wait(KemWindowEventSize, &size, before));
    EXPECT_EQ(size.size.final, 1);
    EXPECT_EQ(top.clientRect.right, 500);
    // Children never report a size change.
    KemRect moved{0, 0, 60, 30};
    KemWindowMove(&fixed, &moved, true);
    ASSERT_TRUE(WaitGeometry(fixed.hwnd, moved));
    // The one event in the whole log is the top window's, although by now children were moved and
    // stretched too.
    EXPECT_EQ(events_.Of(KemWindowEventSize).size(), 1u);

    guard_moving.Destruct();
    // An anchored child takes itself out of the parent's count when it is destructed, so children
    // go before the parent.
    EXPECT_EQ(top.childCount, 1u);
    guard_stretching.Destruct();
    guard_fixed.Destruct();

    // A child of another client's window.
    KemX11TestWindow foreign;
    ASSERT_TRUE(KemX11TestWindowCreate(&foreign, x_, "foreign", 50, 50, 300, 200, 7));
    uint32_t handle = (uint32_t)foreign.window;
    KemWindow inside;
    KemRect rect{20, 30, 120, 90};
    ASSERT_NE(KemWindowConstructChildOfHandle(&inside, &handle, &rect, false, KemWindowTestEvents::Callback, &events_,
                                              KemAllocatorGetDefault()),
              nullptr);
    KemWindowTestGuard guard_inside(&inside);
    Window root, parent, *children = nullptr;
    unsigned n;
    // Asks the server who the parent is. The list of children belongs to the caller and is null
    // when there are none.
    ASSERT_TRUE(XQueryTree(x_, inside.hwnd, &root, &parent, &children, &n));
    if (children)
        XFree(children);
    EXPECT_EQ(parent, foreign.window);
    EXPECT_TRUE(WaitGeometry(inside.hwnd, rect));
    // Its owner sizes it: the size is reported once the server holds it (the owner lays its
    // content out again then), also for the last of a burst.
    before = events_.Size();
    for (int32_t i = 1; i <= 20; i++)
    {
        KemRect step{20, 30, 120 + 5 * i, 90 + 4 * i};
        KemWindowMove(&inside, &step, true);
    }
    // This is the loop's step 20: 120 + 5 * 20 = 220 and 90 + 4 * 20 = 170, which makes the client
    // area 200 x 140.
    const KemRect last{20, 30, 220, 170};
    ASSERT_TRUE(WaitGeometry(inside.hwnd, last));
    // The server can hold the new size before the window has recorded it, so this waits for the
    // record and the event as well. More than one event is needed because the top window's is
    // already in the log.
    EXPECT_TRUE(KemTestWaitUntil([&] {
        KemRect client{}, outer{};
        KemWindowGetRects(&inside, &client, &outer);
        return client.right == 200 && client.bottom == 140 && events_.Of(KemWindowEventSize).size() > 1;
    }));
    EXPECT_EQ(events_.Of(KemWindowEventSize).back().size.final, 1);
    EXPECT_GT(events_.Size(), before);
    guard_inside.Destruct();
    KemX11TestWindowDestroy(&foreign);

    // A pop-up covers each monitor exactly.
    ASSERT_EQ(KemWindowGetMonitorCount(), 2u);
    for (uint32_t m = 0; m < 2; m++)
    {
        KemRect monitor;
        ASSERT_TRUE(KemWindowGetMonitorRect(m, &monitor));
        KemWindow popup;
        ASSERT_NE(KemWindowConstructOnMonitor(&popup, m, "popup", nullptr, nullptr, KemAllocatorGetDefault()),
                  nullptr);
        KemWindowTestGuard guard_popup(&popup);
        KemWindowShow(&popup);
        EXPECT_TRUE(WaitGeometry(popup.hwnd, monitor, true)) << "monitor " << m;
        // The lookup must lead back from the rectangle to the same index.
        EXPECT_EQ(KemWindowGetMonitorOfRect(&monitor), m);
        guard_popup.Destruct();
    }
    // No monitor of that index: no window.
    KemWindow none;
    // Index 2 is one past the last monitor. Nothing was constructed, so no guard is made.
    EXPECT_EQ(KemWindowConstructOnMonitor(&none, 2, "none", nullptr, nullptr, KemAllocatorGetDefault()), nullptr);

    guard_top.Destruct();
    EXPECT_TRUE(events_.Of(KemWindowEventClosed).empty()); // an orderly destruction says nothing
}

TEST_F(KemWindowNative, KeysMouseRedrawPostedAndClose)
{
    KemWindow w;
    ASSERT_NE(KemWindowConstruct(&w, "Kem events", 300, 200, KemWindowTestEvents::Callback, &events_,
                                 KemAllocatorGetDefault()),
              nullptr);
    KemWindowTestGuard guard_w(&w);
    KemWindowShow(&w);
    ASSERT_TRUE(KemX11TestWaitMapped(x_, w.hwnd));
    ASSERT_TRUE(events_.Wait(KemWindowEventRedraw)); // the first exposure
    std::string id = Id(w);

    // Keys typed into the focused window become virtual-key codes.
    ASSERT_EQ(display_.server->Run("xdotool windowactivate --sync " + id), 0);
    // Letters arrive as the code of the capital whether or not Shift is down; Shift is a key of
    // its own.
    struct
    {
        const char* name;
        uint32_t key;
    } keys[] = {{"a", 'A'},    {"Shift_L", 0x10},     {"5", '5'},     {"F1", 0x70},     {"Left", 0x25},
                {"Up", 0x26},  {"Right", 0x27}, {"Down", 0x28}, {"Escape", 0x1B}, {"Return", 0x0D}};
    for (const auto& k : keys)
    {
        // Taken anew for each key, or the waits would find the events of the key before.
        size_t before = events_.Size();
        ASSERT_EQ(display_.server->Run(std::string("xdotool key ") + k.name), 0);
        KemWindowTestEvents::Event down, up;
        ASSERT_TRUE(events_.Wait(KemWindowEventKeyDown, &down, before)) << k.name;
        // The lambda runs only when the assertion fails and lists the log as number:key. It copies
        // the events through Read, because callbacks may still be adding to them.
        ASSERT_TRUE(events_.Wait(KemWindowEventKeyUp, &up, before)) << k.name << [&] {
            std::string t;
            for (auto& e : events_.condition.Read([&] { return events_.events; }))
                t += std::to_string(e.number) + ":" + std::to_string(e.key.key) + " ";
            return t;
        }();
        EXPECT_EQ(down.key.key, k.key) << k.name;
        EXPECT_EQ(down.key.state, 0u);
        EXPECT_EQ(up.key.key, k.key) << k.name;
        EXPECT_EQ(up.key.state, 1u);
    }

    // Clicks, a double click, the right button and the wheel.
    ASSERT_EQ(display_.server->Run("xdotool windowraise " + id + " mousemove --window " + id + " 40 50"), 0);
    ASSERT_TRUE(events_.Wait(KemWindowEventMouseMove));
    size_t before = events_.Size();
    // The pause of 0.6 s keeps the first two clicks apart, while the pair 40 ms apart counts as a
    // double click. X button 3 is reported as button 2, and buttons 4 and 5 become wheel events,
    // so six clicks give only four downs.
    ASSERT_EQ(display_.server->Run("xdotool click 1 sleep 0.6 click --repeat 2 --delay 40 1 click 3 click 4 click 5"), 0);
    // The wheel clicks are sent last, so once both have arrived the other buttons have too.
    ASSERT_TRUE(events_.WaitCount(KemWindowEventMouseWheel, 2));
    std::vector<KemWindowTestEvents::Event> downs = events_.Of(KemWindowEventMouseDown);
    std::vector<KemWindowTestEvents::Event> ups = events_.Of(KemWindowEventMouseUp);
    std::vector<KemWindowTestEvents::Event> wheels = events_.Of(KemWindowEventMouseWheel);
    ASSERT_EQ(downs.size(), 4u);
    EXPECT_EQ(downs[0].mouse.clicks, 1u);
    EXPECT_EQ(downs[1].mouse.clicks, 1u);
    EXPECT_EQ(downs[2].mouse.clicks, 2u);
    EXPECT_EQ(downs[2].mouse.button, 1u);
    EXPECT_EQ(downs[3].mouse.button, 2u);
    EXPECT_EQ(downs[0].mouse.x, 40);
    EXPECT_EQ(downs[0].mouse.y, 50);
    ASSERT_EQ(ups.size(), 4u);
    // The click count comes with the press; the release of a double click carries 0.
    EXPECT_EQ(ups[2].mouse.clicks, 0u);
    EXPECT_EQ(wheels[0].mouse.wheel, 1);
    EXPECT_EQ(wheels[1].mouse.wheel, -1);
    EXPECT_GT(events_.Size(), before);

    // Timer and posted events.
    size_t redraws = events_.Of(KemWindowEventRedraw).size();
    KemWindowSetTimer(&w, 10);
    // Three more redraws than before, so that a single late exposure cannot pass for the timer.
    ASSERT_TRUE(events_.WaitCount(KemWindowEventRedraw, redraws + 3));
    KemWindowKillTimer(&w);
    // With false the call does not wait for delivery, so the test has to. With true, below, the
    // event is in the log when the call returns, and it is read without a wait.
    ASSERT_TRUE(KemWindowPostEvent(&w, 0x1234, false));
    KemWindowTestEvents::Event posted;
    ASSERT_TRUE(events_.Wait(KemWindowEventPosted, &posted));
    EXPECT_EQ(posted.value, 0x1234u);
    ASSERT_TRUE(KemWindowPostEvent(&w, 0x5678, true));
    EXPECT_EQ(events_.Of(KemWindowEventPosted).back().value, 0x5678u); // already delivered

    // The window manager closes it: event 2, the render thread ends, the record stays.
    // Titles: kept to 255 characters, malformed bytes shown as U+FFFD.
    KemWindowSetTitle(&w, std::string(300, 'x').c_str());
    std::string name;
    display_.server->Read("xdotool getwindowname " + id, &name);
    // The tool ends its output with a newline.
    EXPECT_EQ(name, std::string(255, 'x') + "\n");
    // The literal is split because "\xffb" would be read as one longer hex escape.
    KemWindowSetTitle(&w, "a\xff" "b");
    display_.server->Read("xdotool getwindowname " + id, &name);
    EXPECT_EQ(name, "a\xef\xbf\xbd" "b\n");

    // Asks the window manager to close the window as a user would, instead of destroying it from
    // outside.
    ASSERT_EQ(display_.server->Run("wmctrl -i -c " + id), 0);
    ASSERT_TRUE(events_.Wait(KemWindowEventClosed));
    // Read without a further wait, so the handle must already be 0 when the closed event is
    // delivered. The window record still has to be destructed.
    EXPECT_EQ(w.hwnd, 0u);
    KemWindowTestFrame frame(1, 0);
    EXPECT_FALSE(KemWindowRenderVideoFrame(&w, &frame));
    guard_w.Destruct();
}

TEST_F(KemWindowNative, FullScreenOnTheSecondMonitorAndBack)
{
    KemWindow w;
    ASSERT_NE(KemWindowConstruct(&w, "Kem full", 200, 150, KemWindowTestEvents::Callback, &events_,
                                 KemAllocatorGetDefault()),
              nullptr);
    KemWindowTestGuard guard_w(&w);
    KemWindowShow(&w);
    ASSERT_TRUE(KemX11TestWaitMapped(x_, w.hwnd));
    // The right monitor begins at x = 400, so this rectangle lies wholly on it.
    KemRect onRight{500, 100, 800, 400};
    KemWindowMove(&w, &onRight, true);
    // Full screen is expected on the monitor the window is on, so the window's own record must
    // show the move before the mode is set.
    ASSERT_TRUE(KemTestWaitUntil([&] {
        KemRect r = WindowRect(&w);
        return KemWindowGetMonitorOfRect(&r) == 1;
    })) << [&] {
        KemRect m0, m1, r = WindowRect(&w);
        KemWindowGetMonitorRect(0, &m0);
        KemWindowGetMonitorRect(1, &m1);
        char t[256];
        std::snprintf(t, sizeof t, "count %u m0 %d,%d,%d,%d m1 %d,%d,%d,%d of %u", KemWindowGetMonitorCount(), m0.left, m0.top, m0.right, m0.bottom, m1.left, m1.top, m1.right, m1.bottom, KemWindowGetMonitorOfRect(&r));
        return std::string(t);
    }();

    KemRect monitor;
    ASSERT_TRUE(KemWindowGetMonitorRect(1, &monitor));
    KemWindowSetSizingMode(&w, 4);
    EXPECT_TRUE(WaitGeometry(w.hwnd, monitor, true));
    // Leaving keeps the monitor's rectangle (now with the frame).
    KemWindowSetSizingMode(&w, 0);
    // Compares the outer rectangle: with the frame back, the client area is smaller than the
    // monitor.
    EXPECT_TRUE(KemTestWaitUntil([&] {
        KemRect r = WindowRect(&w);
        return r.left == monitor.left && r.top == monitor.top && r.right == monitor.right &&
               r.bottom == monitor.bottom;
    }));
    guard_w.Destruct();
}

// Sizing mode 5: the application snaps the outer width to whole hundreds.
void snapWidth(KemWindow* w, uint32_t event, void* record, void* user)
{
    if (event == KemWindowEventSizing)
    {
        // The rectangle is changed in place, and the window takes the result after the callback
        // returns.
        KemRect* r = ((KemWindowSizingEvent*)record)->rect;
        // Rounds to the nearest hundred: 333 + 50 = 383 gives 300, and 350 + 50 = 400 gives 400.
        // Only the right edge moves.
        r->right = r->left + (r->right - r->left + 50) / 100 * 100;
    }
    // Passed on so that the event also lands in the test's log.
    KemWindowTestEvents::Callback(w, event, record, user);
}

// A manager that tells the frame's size late (here the test, writing the property over the
// manager's answer while the window is still unmapped): the outer rectangle follows the
// property without a configure, and a client size asked for afterwards is the one given.
TEST_F(KemWindowNative, AFrameToldLateCountsForTheOuterRectAndTheClientSize)
{
    KemWindow w;
    ASSERT_NE(KemWindowConstruct(&w, "Kem late frame", 300, 200, nullptr, nullptr, KemAllocatorGetDefault()), nullptr);
    KemWindowTestGuard guard_w(&w);
    const Atom extents = XInternAtom(x_, "_NET_FRAME_EXTENTS", False);
    // Xlib hands out format 32 data as an array of long, whatever the size of a long, so the copy
    // uses sizeof(long). The data is freed even when its type or count is not the expected one.
    auto read = [&](long e[4]) {
        Atom type;
        int format;
        unsigned long n = 0, after;
        unsigned char* data = nullptr;
        bool ok = XGetWindowProperty(x_, w.hwnd, extents, 0, 4, False, XA_CARDINAL, &type, &format, &n, &after,
                                     &data) == Success &&
                  data && format == 32 && n == 4;
        if (ok)
            std::memcpy(e, data, 4 * sizeof(long));
        if (data)
            XFree(data);
        return ok;
    };
    long e[4];
    // The property holds left, right, top and bottom, in that order. The array is captured by
    // reference, so the second call checks against the changed values.
    auto outerFollows = [&] {
        return KemTestWaitUntil([&] {
            KemRect r = WindowRect(&w);
            return r.right - r.left == 300 + e[0] + e[1] && r.bottom - r.top == 200 + e[2] + e[3];
        });
    };
    // Without this wait there would be no values to start from, and the manager's answer could
    // arrive later and replace the ones written below.
    ASSERT_TRUE(KemTestWaitUntil([&] { return read(e); })); // the manager's answer to the window's request
    EXPECT_TRUE(outerFollows());
    // 7 more on each side makes the outer rectangle 14 wider and higher while the client area
    // stays 300 x 200.
    for (long& v : e)
        v += 7;
    XChangeProperty(x_, w.hwnd, extents, XA_CARDINAL, 32, PropModeReplace, (unsigned char*)e, 4);
    // The checks that follow do not use this connection, so without the sync the request could
    // stay in Xlib's buffer.
    XSync(x_, False);
    EXPECT_TRUE(outerFollows());
    // The changed extents must not leak into the client area: it has to come out as exactly 360 x
    // 240.
    KemWindowSetClientSize(&w, 360, 240);
    EXPECT_TRUE(WaitSize(w.hwnd, 360, 240));
}

TEST_F(KemWindowNative, SizingModesFollowTheVideoOrTheApplication)
{
    KemWindow w;
    ASSERT_NE(KemWindowConstruct(&w, "Kem sizing", 300, 200, snapWidth, &events_, KemAllocatorGetDefault()),
              nullptr);
    KemWindowTestGuard guard_w(&w);
    KemWindowShow(&w);
    ASSERT_TRUE(KemX11TestWaitMapped(x_, w.hwnd));

    // 2: the client area takes the video's display size.
    KemWindowSetSizingMode(&w, 2);
    KemWindowTestFrame frame(1, 0, 320, 240);
    // No size is asked for here; the frame alone makes the window change from 300 x 200.
    ASSERT_TRUE(KemWindowRenderVideoFrame(&w, &frame));
    EXPECT_TRUE(WaitSize(w.hwnd, 320, 240));

    // 3: a resize keeps the video's aspect.
    KemWindowSetSizingMode(&w, 3);
    // 400 x 200 is 2:1 while the video is 4:3, so the window has to correct it. The check
    // multiplies crosswise to avoid rounding: 400 x 300, for example, gives 1200 on both sides.
    KemWindowSetClientSize(&w, 400, 200);
    // Keeps the last sample for the failure message, which is put together after the wait has
    // ended.
    KemRect last{};
    EXPECT_TRUE(KemTestWaitUntil([&] {
        KemRect r;
        if (!Geometry(w.hwnd, &r, false))
            return false;
        last = r;
        return r.right != 320 && (r.right - r.left) * 3 == (r.bottom - r.top) * 4;
    })) << "last client geometry " << last.left << "," << last.top << " " << last.right - last.left << "x"
        << last.bottom - last.top << ", outer " << WindowRect(&w).right - WindowRect(&w).left << "x"
        << WindowRect(&w).bottom - WindowRect(&w).top;

    // 5: the application's rectangle is applied after the manager's (a window of its own, so
    // that no late step of the aspect above interferes).
    KemWindow app;
    ASSERT_NE(KemWindowConstruct(&app, "Kem sizing 5", 300, 200, snapWidth, &events_, KemAllocatorGetDefault()),
              nullptr);
    KemWindowTestGuard guard_app(&app);
    KemWindowShow(&app);
    ASSERT_TRUE(KemX11TestWaitMapped(x_, app.hwnd));
    KemWindowSetSizingMode(&app, 5);
    // The callback snaps the outer width, frame included, so the client width will not stay 333
    // and is not checked. It leaves the height alone, so 250 must survive.
    KemWindowSetClientSize(&app, 333, 250);
    EXPECT_TRUE(KemTestWaitUntil([&] {
        KemRect r = WindowRect(&app), client;
        return Geometry(app.hwnd, &client, false) && (r.right - r.left) % 100 == 0 && client.bottom - client.top == 250;
    }));
    // Shows that the application was asked, and that the width did not fit by chance.
    EXPECT_FALSE(events_.Of(KemWindowEventSizing).empty());
}

} // namespace
