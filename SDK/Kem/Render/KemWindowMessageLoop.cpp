// The one thread every native video window lives on, "KemWindow Message Loop": its own
// display connection, a queue of requests other threads hand it and wait for (creation, the
// native operations), and the translation of X events into window events.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Capture/KemScreenManager.h"
#include "Os/KemLog.h"
#include "Render/KemDirectXRenderer.h"
#include "Render/KemWindowInternal.h"
#include "x11/PlatformX11.h"
#include "x11/PlatformX11Window.h"

// Runs native windows on a single thread and lets other threads drive them by handing over
// functions. A caller goes through KemWindowLoopRun or onWindow, which queue a request, write a
// byte to a wake-up pipe and wait; loopBody then takes requests, X events and timers in turn and
// sleeps in poll until one of them is due. Events find their KemWindow through a map keyed by
// native id, and a window without an entry there gets nothing more. The queue and the start-up
// flags are guarded by the loop's lock, the rectangles by each window's queueLock.
// KemWindowInitialize must have succeeded before a window is created, since a request made while
// the loop is not ready is dropped.
#define UI KemLabelFontGetLogCategory()

namespace
{
// One function to run on the loop thread. A waited-for request lies on the caller's stack and ends
// with done; a posted one lies on the heap and is deleted by its own function.
struct Request
{
    void (*fn)(void* context);
    void* context;
    bool done;
    bool posted; // freed by its own function; nobody waits for it
};

// State shared by the loop thread and its callers. The condition variable serves two purposes,
// start-up (ready or failed) and finished requests (done), so waiters test a predicate and
// wake-ups go to all of them.
struct Loop
{
    std::mutex lock; // requests, done flags, refs
    std::condition_variable changed;
    std::deque<Request*> requests;
    // Successful KemWindowInitialize calls not yet matched by KemWindowUninitialize; the first
    // starts the thread and the last ends it.
    int refs = 0;
    // Asks the loop to end; it does so only when the request queue is empty as well, so callers
    // already queued are still served.
    bool quit = false;
    // True while requests are accepted: set once the display connection is open, cleared after the
    // loop has been left.
    bool ready = false;
    bool failed = false;
    // Pipe that interrupts poll: the loop reads end 0, other threads write to end 1.
    int wake[2] = {-1, -1};
    KemThread thread{};
    // Written by the loop thread at its start and reset to 0 by KemWindowUninitialize; 0 means
    // that no thread counts as the loop thread.
    uint32_t threadId = 0;
    // Loop thread only.
    PlatformX11Connection* connection = nullptr;
    // Native id to window. An entry is made in createOnLoop and removed when the window is
    // destroyed from either side, so late X events for that id find nothing and are ignored.
    std::unordered_map<uint32_t, KemWindow*> windows;
};

Loop g_loop;

// Double clicks: a second press of the same button within this time and distance.
const uint64_t kDoubleClickMs = 500;
// In pixels on each axis separately, limit included: presses at (100, 100) and (104, 96) still
// make a double click.
const int32_t kDoubleClickDistance = 4;
} // namespace

// ---------------------------------------------------------------------------------------
// Keys: X key symbols to virtual-key codes.

uint32_t KemWindowVirtualKey(uint32_t keysym)
{
    // Both cases of a letter give the same code, because a virtual-key code names the key and not
    // the character: 'a' and 'A' both become 0x41.
    if (keysym >= 'a' && keysym <= 'z')
        return keysym - 'a' + 'A';
    if ((keysym >= 'A' && keysym <= 'Z') || (keysym >= '0' && keysym <= '9'))
        return keysym;
    // The function keys are consecutive in both numberings, so an offset is enough: 0xFFC2 (F5) is
    // 4 above 0xFFBE and gives 0x74.
    if (keysym >= 0xFFBE && keysym <= 0xFFD5) // F1 .. F24
        return 0x70 + (keysym - 0xFFBE);
    // Keypad digits get codes of their own, apart from the digits above the letters: 0xFFB5 gives
    // 0x65, whereas '5' stays 0x35.
    if (keysym >= 0xFFB0 && keysym <= 0xFFB9) // keypad digits
        return 0x60 + (keysym - 0xFFB0);
    // The remaining keys have no common offset and are looked up one by one. Several symbols may
    // share a code: 0xFFE1 and 0xFFE2 both give 0x10.
    static const struct
    {
        uint32_t keysym;
        uint32_t key;
    } table[] = {
        {0xFF08, 0x08}, {0xFF09, 0x09}, {0xFF0D, 0x0D}, {0xFF8D, 0x0D}, {0xFF13, 0x13}, {0xFFE5, 0x14},
        {0xFF1B, 0x1B}, {0x0020, 0x20}, {0xFF55, 0x21}, {0xFF56, 0x22}, {0xFF57, 0x23}, {0xFF50, 0x24},
        {0xFF51, 0x25}, {0xFF52, 0x26}, {0xFF53, 0x27}, {0xFF54, 0x28}, {0xFF61, 0x2C}, {0xFF63, 0x2D},
        {0xFFFF, 0x2E}, {0xFFEB, 0x5B}, {0xFFEC, 0x5C}, {0xFF67, 0x5D}, {0xFFAA, 0x6A}, {0xFFAB, 0x6B},
        {0xFFAD, 0x6D}, {0xFFAE, 0x6E}, {0xFFAF, 0x6F}, {0xFF7F, 0x90}, {0xFF14, 0x91}, {0xFFE1, 0x10},
        {0xFFE2, 0x10}, {0xFFE3, 0x11}, {0xFFE4, 0x11}, {0xFFE9, 0x12}, {0xFFEA, 0x12}, {0x003B, 0xBA},
        {0x003D, 0xBB}, {0x002C, 0xBC}, {0x002D, 0xBD}, {0x002E, 0xBE}, {0x002F, 0xBF}, {0x0060, 0xC0},
        {0x005B, 0xDB}, {0x005C, 0xDC}, {0x005D, 0xDD}, {0x0027, 0xDE},
    };
    for (const auto& row : table)
        if (row.keysym == keysym)
            return row.key;
    // Key events are sent even with this 0, so a callback must expect it as a key.
    return 0;
}

// ---------------------------------------------------------------------------------------
// Requests

static bool onLoopThread() { return g_loop.threadId != 0 && KemThreadGetCurrentId() == g_loop.threadId; }

// Call it after the change the loop should see: the byte stays in the pipe until the loop reads
// it, so a request queued just before poll still ends that poll at once. The pipe is non-blocking,
// so this never stalls the caller, who may hold the loop's lock.
static void wakeLoop()
{
    char c = 1;
    if (write(g_loop.wake[1], &c, 1) < 0)
    {
        // A full pipe already holds a wake-up.
    }
}

// The caller must not hold a window's queueLock, or another lock that fn or a window callback
// takes: the loop thread may be waiting for it and would never reach the request.
void KemWindowLoopRun(void (*fn)(void* context), void* context)
{
    // Waiting here would be a deadlock, as this thread is the one that would have to serve the
    // request. It also lets event callbacks use the window operations directly.
    if (onLoopThread())
    {
        fn(context);
        return;
    }
    Request request{fn, context, false, false};
    std::unique_lock<std::mutex> hold(g_loop.lock);
    // Without a running loop fn is not called and nothing is reported. Callers see it by the
    // missing effect: KemWindowLoopCreate finds hwnd still 0 and returns false.
    if (!g_loop.ready)
        return;
    g_loop.requests.push_back(&request);
    wakeLoop();
    // The wait releases the lock, which lets the loop take the request. The function may not
    // return before done is set, because the loop still uses the request on this stack.
    g_loop.changed.wait(hold, [&] { return request.done; });
}

// Serves requests in the order they were queued until none is left. The lock is held for the queue
// only and not while a function runs, so that function may itself post events or make further
// requests.
static void runRequests()
{
    for (;;)
    {
        Request* r;
        {
            std::lock_guard<std::mutex> hold(g_loop.lock);
            if (g_loop.requests.empty())
                return;
            r = g_loop.requests.front();
            g_loop.requests.pop_front();
        }
        // The function deletes the object that holds r, so r must not be touched after the call.
        if (r->posted)
        {
            r->fn(r->context);
            continue;
        }
        r->fn(r->context);
        {
            // Setting done is the last use of r: as soon as the lock is free the waiter may
            // return, and its stack frame with the request is gone. The notification therefore
            // goes through the shared condition variable.
            std::lock_guard<std::mutex> hold(g_loop.lock);
            r->done = true;
        }
        g_loop.changed.notify_all();
    }
}

// ---------------------------------------------------------------------------------------
// Window events

static void send(KemWindow* w, uint32_t event, void* record)
{
    if (w->eventCallback)
        w->eventCallback(w, event, record, w->userData);
}

// Null for an id that is unknown or already removed. Callers holding a window compare the result
// with it, since the server may give the id of a destroyed window to a new one.
static KemWindow* find(uint32_t window)
{
    auto it = g_loop.windows.find(window);
    return it == g_loop.windows.end() ? nullptr : it->second;
}

// The native window is gone: the frames stop and the owner hears of it (unless it destroyed
// the window itself).
static void destroyed(KemWindow* w)
{
    g_loop.windows.erase(w->hwnd);
    KemWindowStopRenderThread(w);
    w->hwnd = 0;
    send(w, KemWindowEventClosed, nullptr);
}

static KemRect toKemRect(const PlatformX11Rect& r) { return {r.left, r.top, r.right, r.bottom}; }

// Reads both rectangles from the server instead of the cached fields. A child has no frame, so its
// outer rectangle is the client one and a non-client size computed from the two is 0. False leaves
// both outputs unset.
static bool readRects(KemWindow* w, KemRect* client, KemRect* outer)
{
    PlatformX11Rect c, o;
    if (!PlatformX11WindowGetRects(g_loop.connection, w->hwnd, &c, &o))
        return false;
    *client = toKemRect(c);
    *outer = w->parentHwnd ? toKemRect(c) : toKemRect(o);
    return true;
}

// Only asks for the move: clientRect and windowRect stay as they are until the server reports the
// result and configured stores it.
static void moveNative(KemWindow* w, const KemRect* r)
{
    PlatformX11Rect rect{r->left, r->top, r->right, r->bottom};
    PlatformX11WindowMove(g_loop.connection, w->hwnd, &rect);
}

// Leaving full screen: the monitor's rectangle goes on once the state is gone and the manager
// has put back the old size (or at the deadline without it).
static void keepMonitor(KemWindow* w)
{
    if (!w->keepMonitorPending)
        return;
    const KemRect& m = w->keepMonitorRect;
    bool done = KemTimeGetCurrentMonotonicTime() >= w->keepMonitorDue;
    PlatformX11WindowInfo info{};
    PlatformX11Rect client, outer;
    if (!done)
    {
        // A window that cannot be read any more ends the waiting too, rather than being asked
        // again until the deadline.
        if (!PlatformX11GetWindowInfo(g_loop.connection, w->hwnd, &info) ||
            !PlatformX11WindowGetRects(g_loop.connection, w->hwnd, &client, &outer))
            done = true;
        else
            done = !(info.states & PlatformX11StateFullscreen) &&
                   (client.left != m.left || client.top != m.top || client.right != m.right || client.bottom != m.bottom);
    }
    if (!done)
        return;
    // Cleared before the move, so the configure notification the move causes does not start
    // another one.
    w->keepMonitorPending = 0;
    moveNative(w, &m);
}

// Brings the cached rectangles in line with the server and tells those concerned. It does nothing
// more when the client size is unchanged, so a plain move updates windowRect without an event.
static void configured(KemWindow* w)
{
    keepMonitor(w);
    KemRect client, outer;
    // While minimised the window must go on reading 0 x 0; the size is taken again when it is
    // mapped.
    if (w->minimized || !readRects(w, &client, &outer))
        return;
    int32_t width = client.right - client.left, height = client.bottom - client.top, dx, dy;
    {
        // The lock covers the comparison and the update, and is released before callbacks run, as
        // these may take it themselves.
        KemMutexGuard hold(&w->queueLock);
        dx = width - (w->clientRect.right - w->clientRect.left);
        dy = height - (w->clientRect.bottom - w->clientRect.top);
        w->clientRect = {0, 0, width, height};
        w->windowRect = outer;
    }
    if (dx == 0 && dy == 0)
        return;
    KemWindowClientSizeChanged(w, dx, dy);
    if (w->parentHwnd)
    {
        // A window hosted in another client's window is sized by its owner, who may have laid
        // out its content before the server applied the size (a burst of resizes): the size is
        // reported once it holds. Children of our own windows follow their parent silently.
        if (w->eventCallback && !find(w->parentHwnd))
        {
            KemWindowSizeEvent size{1, 0};
            send(w, KemWindowEventSize, &size);
        }
        return;
    }
    if (w->sizingMode == 5 || w->sizingMode == 3)
    {
        // The manager applied the user's size already: the rectangle the application wants
        // instead is applied after it.
        KemRect r = outer;
        // Example: from 800 x 600 to 900 x 600 dx is 100 and dy 0, so edge is 0; with both changed
        // it is 2.
        uint32_t edge = dx != 0 && dy != 0 ? 2 : (dx != 0 ? 0 : 1);
        if (w->sizingMode == 5)
        {
            // The callback is offered limits from 1 x 1 up to the size of the whole root window,
            // and changes r through the pointer in the event.
            int32_t rootWidth = 0, rootHeight = 0;
            PlatformX11GetRootSize(g_loop.connection, &rootWidth, &rootHeight);
            KemWindowSizingEvent sizing{&r, edge, 1, 1, rootWidth, rootHeight};
            send(w, KemWindowEventSizing, &sizing);
        }
        else
            KemWindowKeepAspectOnSizing(w, &r, edge, (outer.right - outer.left) - width,
                                        (outer.bottom - outer.top) - height);
        // Only a rectangle that was really changed is sent back. Moving the window to where it
        // already is would be a needless request, and the repeated configure it could cause would
        // come through here again.
        if (std::memcmp(&r, &outer, sizeof r) != 0)
            moveNative(w, &r);
    }
    if (!w->eventCallback)
        return;
    // Whether the window is maximised is asked for here, after any correction was requested; when
    // it cannot be read, the size is reported as not maximised.
    PlatformX11WindowInfo info{};
    bool maximized = PlatformX11GetWindowInfo(g_loop.connection, w->hwnd, &info) &&
                     (info.states & PlatformX11StateMaximized);
    KemWindowSizeEvent size{1, (uint8_t)maximized};
    send(w, KemWindowEventSize, &size);
}

static void mouse(KemWindow* w, const PlatformX11WindowEvent& e, uint32_t action, uint32_t button, uint32_t clicks,
                  int32_t wheel)
{
    KemWindowMouseEvent m{};
    m.action = action;
    m.button = button;
    m.clicks = clicks;
    // X carries pointer coordinates as signed 16-bit numbers. The cast keeps the sign of positions
    // left of or above the window, which occur while a button is held during a drag.
    m.x = (int16_t)e.x;
    m.y = (int16_t)e.y;
    // X modifier bits: 1 is Shift, 4 Control and 8 the first modifier, normally Alt.
    m.shift = (e.state & 1) != 0;
    m.control = (e.state & 4) != 0;
    m.alt = (e.state & 8) != 0;
    m.wheel = wheel;
    send(w, action == 0 ? KemWindowEventMouseDown
                        : action == 1 ? KemWindowEventMouseUp
                                      : action == 2 ? KemWindowEventMouseMove : KemWindowEventMouseWheel,
         &m);
}

// An unmap notification of the owner's own request (taken off the list).
static bool ownUnmap(KemWindow* w, uint64_t serial)
{
    for (uint64_t& s : w->ownerUnmaps)
        if (s != 0 && s == serial)
        {
            s = 0;
            return true;
        }
    return false;
}

static void handle(const PlatformX11WindowEvent& e)
{
    // Events for windows that are not ours or are already destroyed end here.
    KemWindow* w = find(e.window);
    if (!w)
        return;
    switch (e.type)
    {
    case PlatformX11EventConfigure:
    case PlatformX11EventFrameExtents: // the outer rectangle changed without a configure
        configured(w);
        break;
    case PlatformX11EventExpose:
        send(w, KemWindowEventRedraw, nullptr);
        break;
    case PlatformX11EventKeyPress:
    case PlatformX11EventKeyRelease: {
        bool down = e.type == PlatformX11EventKeyPress;
        KemWindowKeyEvent key{down ? 0u : 1u, KemWindowVirtualKey(e.keysym), 1};
        send(w, down ? KemWindowEventKeyDown : KemWindowEventKeyUp, &key);
        break;
    }
    case PlatformX11EventButtonPress:
    case PlatformX11EventButtonRelease: {
        bool down = e.type == PlatformX11EventButtonPress;
        // X reports the wheel as buttons 4 (away from the user) and 5 (towards the user).
        if (e.button == 4 || e.button == 5)
        {
            // A wheel notch is a press and release of its button; the press counts.
            if (down)
                mouse(w, e, 3, 0, 0, e.button == 4 ? 1 : -1);
            break;
        }
        // X numbers the middle button 2 and the right one 3, while the window events use 2 for
        // right and 3 for middle. Further buttons give 0 and are dropped.
        uint32_t button = e.button == 1 ? 1 : e.button == 3 ? 2 : e.button == 2 ? 3 : 0;
        if (button == 0)
            break;
        if (!down)
        {
            mouse(w, e, 1, button, 0, 0);
            break;
        }
        uint32_t clicks = 1;
        // Example: left presses at 1000 ms and 1400 ms, 3 pixels apart, give clicks 1 and then 2.
        // A press that comes later, farther off or with another button becomes the new first press
        // instead.
        if (w->lastPressButton == button && e.time - w->lastPressTime <= kDoubleClickMs &&
            std::abs(e.x - w->lastPressX) <= kDoubleClickDistance &&
            std::abs(e.y - w->lastPressY) <= kDoubleClickDistance)
        {
            clicks = 2;
            // No button reaching this point has the number 0, so the next press cannot match and
            // counts as a single click.
            w->lastPressButton = 0; // a third press starts again
        }
        else
        {
            w->lastPressButton = button;
            w->lastPressTime = e.time;
            w->lastPressX = e.x;
            w->lastPressY = e.y;
        }
        if (button == 1)
        {
            // The button state is passed as not held, so the press itself adds no pan; the motion
            // events that follow do.
            KemWindowDragTo(w, e.x, e.y, false);
            PlatformX11WindowFocus(g_loop.connection, w->hwnd);
        }
        mouse(w, e, 0, button, clicks, 0);
        break;
    }
    case PlatformX11EventMotion: {
        // 0x100 is X's state bit for the left button being held.
        KemWindowDragTo(w, e.x, e.y, (e.state & 0x100) != 0);
        bool hand;
        {
            KemMutexGuard hold(&w->queueLock);
            hand = w->panAllowed && w->overflow;
        }
        // cursorIndex remembers the pointer shown, so the server is asked for another one only
        // when it changes and not with each motion.
        if (hand != (w->cursorIndex == 1))
        {
            w->cursorIndex = hand ? 1 : 0;
            PlatformX11WindowSetHandCursor(g_loop.connection, w->hwnd, hand);
        }
        mouse(w, e, 2, 0, 0, 0);
        break;
    }
    case PlatformX11EventClose:
        // The close request comes from the user through the manager and there is no veto: the
        // window is destroyed here and the owner is told afterwards.
        PlatformX11WindowDestroy(g_loop.connection, w->hwnd);
        destroyed(w);
        break;
    case PlatformX11EventDestroy:
        destroyed(w);
        break;
    case PlatformX11EventUnmap:
        // Minimised (by the manager, or unmapped by another client): the client area reads
        // 0 x 0 and the owner hears a size change, as when a window is iconified elsewhere.
        if (ownUnmap(w, e.serial))
            break;
        if (!w->parentHwnd && !w->minimized && w->eventCallback)
        {
            w->minimized = 1;
            {
                KemMutexGuard hold(&w->queueLock);
                w->clientRect = {0, 0, 0, 0};
            }
            KemWindowSizeEvent size{1, 0};
            send(w, KemWindowEventSize, &size);
        }
        break;
    case PlatformX11EventMap:
        // clientRect was set to 0 x 0 on minimising, so a window that returns with 640 x 480
        // differs by (640, 480) and configured reports its size even if it is the old one. Other
        // map notifications need no action.
        if (w->minimized)
        {
            w->minimized = 0;
            configured(w); // restored: the size it has again
        }
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------
// The thread

static KemTime runTimers()
{
    KemTime now = KemTimeGetCurrentMonotonicTime(), next = INT64_MAX;
    // Callbacks may change the map: the due windows are collected first.
    KemWindow* due[64];
    int n = 0;
    for (auto& entry : g_loop.windows)
    {
        KemWindow* w = entry.second;
        if (w->keepMonitorPending)
        {
            // Looked at every 10 ms besides the configure notifications.
            keepMonitor(w);
            if (w->keepMonitorPending)
                next = std::min(next, now + 10 * KEM_TIME_NS_PER_MS);
        }
        if (w->timerInterval == 0)
            continue;
        // With more than 64 windows due at once the rest keep their past due time. The returned
        // time is then past as well, poll does not sleep, and they are served in the next pass.
        if (w->timerDue <= now && n < 64)
        {
            due[n++] = w;
            // Counted from now and not from the missed due time, so a delayed loop sends one event
            // and no burst: due at 1000 ms with an interval of 100 and seen at 1030, it is next
            // due at 1130.
            w->timerDue = now + (KemTime)w->timerInterval * KEM_TIME_NS_PER_MS;
        }
        next = std::min(next, w->timerDue);
    }
    for (int i = 0; i < n; i++)
        if (find(due[i]->hwnd) == due[i])
            send(due[i], KemWindowEventRedraw, nullptr);
    return next;
}

// Body of the loop thread. It opens the connection itself, reports success or failure to the
// waiting KemWindowInitialize, and closes the connection on its way out.
static int32_t loopBody(KemThread*, void*)
{
    g_loop.connection = PlatformX11Open(nullptr);
    {
        std::lock_guard<std::mutex> hold(g_loop.lock);
        // The thread id is stored together with ready, so by the time a request can be accepted
        // onLoopThread already recognises this thread.
        g_loop.threadId = KemThreadGetCurrentId();
        g_loop.ready = g_loop.connection != nullptr;
        g_loop.failed = !g_loop.ready;
    }
    g_loop.changed.notify_all();
    if (!g_loop.connection)
        return 0;
    for (;;)
    {
        runRequests();
        PlatformX11WindowEvent e;
        while (PlatformX11WindowNextEvent(g_loop.connection, &e))
            handle(e);
        KemTime next = runTimers();
        {
            std::lock_guard<std::mutex> hold(g_loop.lock);
            // Both conditions are checked under the lock that guards the queue, so a request
            // queued before this check is still run in another pass.
            if (g_loop.quit && g_loop.requests.empty())
                break;
        }
        // Nothing may touch the connection between the last look at its queue and the poll:
        // a flush can read events into the queue, where the poll would not see them.
        struct pollfd fds[2] = {{PlatformX11GetFd(g_loop.connection), POLLIN, 0}, {g_loop.wake[0], POLLIN, 0}};
        // No timer means waiting without limit, until an X event or a wake-up byte arrives.
        int timeout = -1;
        // Rounded up to whole milliseconds: with 0.3 ms left the timeout is 1, where rounding down
        // to 0 would make the loop spin until the timer is due. A time already past gives 0.
        if (next != INT64_MAX)
            timeout = (int)std::max<KemTime>(0, (next - KemTimeGetCurrentMonotonicTime() + KEM_TIME_NS_PER_MS - 1) /
                                                    KEM_TIME_NS_PER_MS);
        if (poll(fds, 2, timeout) > 0 && (fds[1].revents & POLLIN))
        {
            // One read takes up to 64 wake-ups together, as runRequests empties the whole queue
            // anyway. Bytes left over merely cause another pass.
            char buffer[64];
            if (read(g_loop.wake[0], buffer, sizeof buffer) < 0)
            {
                // Nothing to drain.
            }
        }
    }
    {
        std::lock_guard<std::mutex> hold(g_loop.lock);
        g_loop.ready = false;
    }
    PlatformX11Close(g_loop.connection);
    g_loop.connection = nullptr;
    return 0;
}

// Starts the loop for the first caller and returns when its connection is open or has failed. The
// lock is held throughout except during the wait, which the thread needs in order to report back.
bool KemWindowInitialize()
{
    (void)UI; // the category exists before the first window logs
    std::unique_lock<std::mutex> hold(g_loop.lock);
    if (g_loop.refs++ > 0)
        return true;
    // Flags from an earlier run are reset, since the module can be started again after its last
    // KemWindowUninitialize.
    g_loop.quit = g_loop.ready = g_loop.failed = false;
    g_loop.threadId = 0;
    if (pipe2(g_loop.wake, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        g_loop.refs--;
        return false;
    }
    int32_t priority = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    const char* failure = nullptr;
    if (!KemThreadConstruct(&g_loop.thread, "KemWindow Message Loop", priority, 0, loopBody, nullptr) ||
        !KemThreadStart(&g_loop.thread))
        failure = "Unable to start the window message loop";
    else
    {
        // Either flag ends the wait: testing ready alone would hang when the display cannot be
        // opened.
        g_loop.changed.wait(hold, [] { return g_loop.ready || g_loop.failed; });
        if (g_loop.failed)
            failure = "Unable to open the display for the window message loop";
    }
    if (!failure)
        return true;
    KEM_LOG_ERROR(UI, "%s", failure);
    hold.unlock();
    KemThreadDestruct(&g_loop.thread);
    hold.lock();
    close(g_loop.wake[0]);
    close(g_loop.wake[1]);
    // The count is taken back, so a failed start needs no matching KemWindowUninitialize and a
    // later call tries afresh.
    g_loop.refs--;
    return false;
}

// A call without a matching start is ignored, and only the last matching one ends the thread.
void KemWindowUninitialize()
{
    {
        std::lock_guard<std::mutex> hold(g_loop.lock);
        if (g_loop.refs == 0 || --g_loop.refs > 0)
            return;
        // The lock must be free again before the thread is ended, because the loop takes it to see
        // quit; the byte gets it out of a poll that may have no timeout.
        g_loop.quit = true;
        wakeLoop();
    }
    KemThreadDestruct(&g_loop.thread);
    close(g_loop.wake[0]);
    close(g_loop.wake[1]);
    g_loop.windows.clear();
    g_loop.threadId = 0;
}

// ---------------------------------------------------------------------------------------
// Creation and the native operations

// Titles are kept to 256 UTF-16 units with their terminator, as the windows' texts always
// were; a longer one is cut at a whole character instead of refusing the window, and a
// malformed sequence shows as U+FFFD.
static std::string boundedTitle(const char* title)
{
    if (!title)
        return std::string();
    size_t length = std::strlen(title);
    // A UTF-8 byte yields at most one UTF-16 unit, and a four-byte character yields two, so the
    // length plus the terminator is always enough. The size is passed in bytes, hence the factor
    // 2.
    std::vector<uint16_t> wide(length + 1);
    uint32_t units = KemUtf8ToUtf16Win32(title, wide.data(), (uint32_t)(wide.size() * 2));
    if (units == 0)
        return std::string();
    units--; // without the terminator
    if (units > 255)
    {
        units = 255;
        // 0xD800 to 0xDBFF is the first half of a surrogate pair. If the cut falls between the
        // halves, the first one goes as well and 254 units remain.
        if (wide[units - 1] >= 0xD800 && wide[units - 1] < 0xDC00)
            units--; // not half a pair
    }
    wide[units] = 0;
    // A UTF-16 unit needs at most three bytes in UTF-8, plus one for the terminator.
    std::vector<char> text((size_t)units * 3 + 1);
    KemUtf16ToUtf8Win32(wide.data(), text.data(), (uint32_t)text.size());
    return std::string(text.data());
}

namespace
{
// Arguments of createOnLoop; they lie on the stack of KemWindowLoopCreate, which waits until the
// request has run.
struct CreateArgs
{
    KemWindow* window;
    int kind;
    const char* title;
};
} // namespace

// On failure hwnd stays 0, which is how KemWindowLoopCreate learns of it. On success the window is
// in the map before further events are handled, so its first ones are not lost.
static void createOnLoop(void* context)
{
    auto* a = (CreateArgs*)context;
    KemWindow* w = a->window;
    int kind = a->kind == KemWindowNativeChild   ? PlatformX11WindowChild
               : a->kind == KemWindowNativePopup ? PlatformX11WindowPopup
                                                 : PlatformX11WindowTopLevel;
    KemRect r = w->windowRect;
    // X refuses windows with a width or height of 0, so an empty rectangle becomes 1 x 1.
    uint32_t width = (uint32_t)std::max(1, r.right - r.left), height = (uint32_t)std::max(1, r.bottom - r.top);
    // A top-level window is asked for by its client size, children and pop-ups by windowRect.
    if (kind == PlatformX11WindowTopLevel)
    {
        width = (uint32_t)std::max(1, w->clientRect.right);
        height = (uint32_t)std::max(1, w->clientRect.bottom);
    }
    std::string title = boundedTitle(a->title);
    uint32_t hwnd = PlatformX11WindowCreate(g_loop.connection, kind, w->parentHwnd, r.left, r.top, width, height,
                                            w->borderFlag != 0, a->title ? title.c_str() : nullptr);
    if (!hwnd)
        return;
    w->hwnd = hwnd;
    g_loop.windows[hwnd] = w;
    KemRect client, outer;
    // The server's real rectangles replace the requested ones; if they cannot be read, the
    // requested ones stay.
    if (readRects(w, &client, &outer))
    {
        KemMutexGuard hold(&w->queueLock);
        w->clientRect = {0, 0, client.right - client.left, client.bottom - client.top};
        w->windowRect = outer;
    }
}

bool KemWindowLoopCreate(KemWindow* w, int kind, const char* title)
{
    CreateArgs args{w, kind, title};
    KemWindowLoopRun(createOnLoop, &args);
    if (!w->hwnd)
        KEM_LOG_WARNING(UI, "Unable to create the native window for (%s)", KemStringGetCStr(&w->name));
    return w->hwnd != 0;
}

static void destroyOnLoop(void* context)
{
    auto* w = (KemWindow*)context;
    // Cleared first and in every case, even when the native window is gone already, so this window
    // gets no further event, the closing one included.
    w->eventCallback = nullptr;
    if (!w->hwnd)
        return;
    g_loop.windows.erase(w->hwnd);
    PlatformX11WindowDestroy(g_loop.connection, w->hwnd);
    w->hwnd = 0;
}

void KemWindowLoopDestroy(KemWindow* w) { KemWindowLoopRun(destroyOnLoop, w); }

// Runs fn(window, args) on the loop thread when the native window exists.
template <class Fn> static void onWindow(KemWindow* w, Fn fn)
{
    struct Call
    {
        KemWindow* w;
        Fn* fn;
    } call{w, &fn};
    KemWindowLoopRun(
        [](void* context) {
            auto* c = (Call*)context;
            if (c->w->hwnd && find(c->w->hwnd) == c->w)
                (*c->fn)(c->w);
        },
        &call);
}

void KemWindowMove(KemWindow* w, const KemRect* rect, bool)
{
    KemRect r = *rect;
    onWindow(w, [&](KemWindow* x) { moveNative(x, &r); });
}

void KemWindowShow(KemWindow* w)
{
    if (w->renderer)
        KemDirectXRendererShow(w->renderer);
    onWindow(w, [](KemWindow* x) { PlatformX11WindowShow(g_loop.connection, x->hwnd, true); });
}

void KemWindowHide(KemWindow* w)
{
    onWindow(w, [](KemWindow* x) {
        // The serial identifies this unmap request, and handle uses it to tell hiding from
        // minimising. The four slots are used in turn: a fifth request outstanding would overwrite
        // the oldest.
        if (uint64_t serial = PlatformX11WindowShow(g_loop.connection, x->hwnd, false))
            x->ownerUnmaps[x->ownerUnmapNext++ % 4] = serial;
    });
    if (w->renderer)
        KemDirectXRendererHide(w->renderer);
}

void KemWindowRaise(KemWindow* w)
{
    onWindow(w, [](KemWindow* x) { PlatformX11WindowRaise(g_loop.connection, x->hwnd); });
}

void KemWindowSetBorder(KemWindow* w, bool border)
{
    // Stored even when there is no native window yet, as createOnLoop reads the flag.
    w->borderFlag = border;
    onWindow(w, [border](KemWindow* x) { PlatformX11WindowSetBorder(g_loop.connection, x->hwnd, border); });
}

void KemWindowSetTitle(KemWindow* w, const char* title)
{
    if (!title)
        return;
    std::string bounded = boundedTitle(title);
    onWindow(w, [&bounded](KemWindow* x) { PlatformX11WindowSetTitle(g_loop.connection, x->hwnd, bounded.c_str()); });
}

void KemWindowSetParentHandle(KemWindow* w, const uint32_t* parentHandle)
{
    // Null or 0 takes the window out of its parent and makes it top-level.
    uint32_t parent = parentHandle ? *parentHandle : 0;
    KemWindowDetachFromParent(w);
    onWindow(w, [parent](KemWindow* x) {
        // parentHwnd changes only if the server did: it decides whether the window has a frame and
        // who hears of its size. The position kept is the last known left and top, now counted in
        // the new parent.
        if (PlatformX11WindowReparent(g_loop.connection, x->hwnd, parent, x->windowRect.left, x->windowRect.top))
            x->parentHwnd = parent;
    });
}

void KemWindowSetClientSize(KemWindow* w, uint32_t width, uint32_t height)
{
    onWindow(w, [width, height](KemWindow* x) {
        // The frame as the server has it now (the move reads it again), not as last heard of.
        KemRect r, client;
        if (!readRects(x, &client, &r))
        {
            KemMutexGuard hold(&x->queueLock);
            r = x->windowRect;
            client = x->clientRect;
        }
        // The frame's share is added to the wanted client size. Example: outer 816 x 639 around
        // client 800 x 600 gives 16 and 39, so a wanted 640 x 480 becomes an outer 656 x 519 with
        // the same top left corner.
        int32_t ncw = (r.right - r.left) - (client.right - client.left),
                nch = (r.bottom - r.top) - (client.bottom - client.top);
        r.right = r.left + (int32_t)width + ncw;
        r.bottom = r.top + (int32_t)height + nch;
        moveNative(x, &r);
    });
}

bool KemWindowPostEvent(KemWindow* w, uintptr_t value, bool synchronous)
{
    if (synchronous)
    {
        onWindow(w, [value](KemWindow* x) { send(x, KemWindowEventPosted, (void*)value); });
        return true;
    }
    // Posted: a request of its own that nobody waits for.
    struct Posted
    {
        Request request;
        KemWindow* w;
        uintptr_t value;
    };
    auto* p = new (std::nothrow) Posted{{nullptr, nullptr, false, true}, w, value};
    if (!p)
        return false;
    p->request.fn = [](void* context) {
        auto* q = (Posted*)context;
        if (q->w->hwnd && find(q->w->hwnd) == q->w)
            send(q->w, KemWindowEventPosted, (void*)q->value);
        delete q;
    };
    p->request.context = p;
    std::lock_guard<std::mutex> hold(g_loop.lock);
    // Checked under the lock together with the queueing. A refused event is deleted here because
    // no function will run to do it.
    if (!g_loop.ready)
    {
        delete p;
        return false;
    }
    g_loop.requests.push_back(&p->request);
    wakeLoop();
    return true;
}

void KemWindowSetTimer(KemWindow* w, uint32_t milliseconds)
{
    // A request from another thread runs before runTimers in the same pass, so the next poll
    // already allows for the new timer. An interval of 0 makes runTimers skip the window.
    onWindow(w, [milliseconds](KemWindow* x) {
        x->timerInterval = milliseconds;
        x->timerDue = KemTimeGetCurrentMonotonicTime() + (KemTime)milliseconds * KEM_TIME_NS_PER_MS;
    });
}

void KemWindowKillTimer(KemWindow* w) { KemWindowSetTimer(w, 0); }

void KemWindowApplySizingHints(KemWindow* w)
{
    onWindow(w, [](KemWindow* x) {
        // Sizing hints are meant for the window manager, which does not manage child windows.
        if (x->parentHwnd)
            return;
        uint32_t mode = x->sizingMode, a = x->videoWidth, b = x->videoHeight;
        if (mode == 1)
        {
            // Mode 1 freezes the size the window has now; the other modes pass the video's size.
            // clientRect starts at (0, 0), so right and bottom are the width and height.
            KemMutexGuard hold(&x->queueLock);
            a = (uint32_t)x->clientRect.right;
            b = (uint32_t)x->clientRect.bottom;
        }
        // 1: the user cannot resize; 2: nor can he, the size is the video's; 3: the manager keeps
        // the video's aspect.
        int hint = mode == 1 || mode == 2 ? 1 : mode == 3 ? 2 : 0;
        PlatformX11WindowSetSizing(g_loop.connection, x->hwnd, hint, a, b);
    });
}

void KemWindowSetFullScreen(KemWindow* w, bool on)
{
    KemRect monitor;
    {
        // The monitor is the one under the window at the time of the call, and without one the
        // state is left unchanged. The lock must be released before onWindow, since the loop
        // thread may be waiting for it in configured.
        KemMutexGuard hold(&w->queueLock);
        KemRect r = w->windowRect;
        if (!KemWindowGetMonitorRect(KemWindowGetMonitorOfRect(&r), &monitor))
            return;
    }
    onWindow(w, [on, monitor](KemWindow* x) {
        PlatformX11WindowSetFullscreen(g_loop.connection, x->hwnd, on);
        // Drops a restoration still pending from an earlier call, which would otherwise move the
        // window while it is full screen.
        x->keepMonitorPending = 0;
        if (on)
            return;
        // The manager puts back the size the window had before; this window keeps the
        // monitor's rectangle instead, once the manager is done. The loop goes on meanwhile:
        // a loaded manager can take seconds.
        x->keepMonitorPending = 1;
        x->keepMonitorRect = monitor;
        // After five seconds keepMonitor applies the rectangle even if the manager has not
        // finished.
        x->keepMonitorDue = KemTimeGetCurrentMonotonicTime() + 5000 * KEM_TIME_NS_PER_MS;
        keepMonitor(x);
    });
}

// ---------------------------------------------------------------------------------------
// Monitors

static bool screens(KemVector_KemScreen* list)
{
    KemScreenManager manager;
    if (!KemScreenManagerConstruct(&manager, nullptr, KemAllocatorGetDefault()))
        return false;
    bool ok = KemScreenManagerGetScreens(&manager, list);
    KemScreenManagerDestruct(&manager);
    return ok;
}

uint32_t KemWindowGetMonitorCount()
{
    KemVector_KemScreen list;
    KemVector_KemScreenConstructDefault(&list, KemAllocatorGetDefault());
    uint32_t n = screens(&list) ? KemVector_KemScreenSize(&list) : 0;
    KemVector_KemScreenDestruct(&list);
    return n;
}

// False leaves rect untouched, for an index out of range as well as for a failed enumeration.
bool KemWindowGetMonitorRect(uint32_t index, KemRect* rect)
{
    KemVector_KemScreen list;
    KemVector_KemScreenConstructDefault(&list, KemAllocatorGetDefault());
    bool ok = screens(&list) && index < KemVector_KemScreenSize(&list);
    if (ok)
    {
        const KemScreenRect& r = KemVector_KemScreenAt(&list, index)->rect;
        *rect = {r.left, r.top, r.right, r.bottom};
    }
    KemVector_KemScreenDestruct(&list);
    return ok;
}

uint32_t KemWindowGetMonitorOfRect(const KemRect* rect)
{
    KemVector_KemScreen list;
    KemVector_KemScreenConstructDefault(&list, KemAllocatorGetDefault());
    uint32_t found = 0;
    if (screens(&list))
    {
        // Half the extent is added to the left and top edge, so negative screen coordinates work
        // as well: from -1920 to 0 the centre is -960.
        int32_t cx = rect->left + (rect->right - rect->left) / 2, cy = rect->top + (rect->bottom - rect->top) / 2;
        for (uint32_t i = 0; i < KemVector_KemScreenSize(&list); i++)
        {
            const KemScreenRect& r = KemVector_KemScreenAt(&list, i)->rect;
            // The outermost pixels do not count: on a monitor from 0 to 1920 cx must lie between 1
            // and 1918. A centre exactly on a monitor's edge thus belongs to none, and the result
            // is 0, the same as for the first monitor.
            if (cx > r.left && cx < r.right - 1 && cy > r.top && cy < r.bottom - 1)
            {
                found = i;
                break;
            }
        }
    }
    KemVector_KemScreenDestruct(&list);
    return found;
}
