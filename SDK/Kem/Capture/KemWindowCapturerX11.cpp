// The window capturer's thread on X11: window state from the manager's properties, covered
// and off-screen tests over the stacking list and the monitors, pixels from the screen
// (shared memory) or from the window's Composite pixmap, the pointer blended in.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "Capture/KemCaptureWindowStyle.h"
#include "Capture/KemWindowCapturer.h"
#include "Os/KemLog.h"
#include "Os/KemThread.h"
#include "Video/KemMediaFormat.h"
#include "x11/PlatformX11.h"

#define WC_LOG KemWindowCapturerGetLogCategory()
#define WO_LOG KemWindowOverlapGetLogCategory()

// Processes whose windows never count as covering.
static const char* const kExemptProcesses[] = {"VAIO Messenger.exe"};

// Belongs to the capture thread and is used without the lock: KemWindowCapturerConstruct_ fills it
// before the thread starts, and KemWindowCapturerDestruct_ deletes it after the join.
struct KemWindowCapturerX11
{
    KemThread thread;
    // windowRect multiplied by scale; its size is the frame size.
    KemCaptureRect captureRect;
    KemCaptureRect lastCaptureRect; // the rectangle the buffer was sized for
    KemCaptureRect windowRect;
    // Result of the previous pass, which sends one more pass through getCoveredWindow after the
    // covering ends.
    bool wasCovered;
    double scale; // device pixels per root coordinate; 0 = not known yet
    // Relative to the window's top left corner and clipped to the window.
    std::vector<KemCaptureRect> coverRects;
    // The list at the last successful covered pass; a difference from coverRects triggers a
    // repaint request.
    std::vector<KemCaptureRect> previousCoverRects;
    std::vector<uint32_t> windows; // the stacking list of one covered test
    std::vector<PlatformX11Monitor> monitors;
    // width * height * 4 bytes for lastCaptureRect, or null when that is empty, too large or could
    // not be allocated.
    uint8_t* buffer;
    size_t bufferSize;
    PlatformX11Connection* connection;
    PlatformX11Grabber* grabber;
    PlatformX11Cursor cursor;
    bool haveCursor;
    // The thread's copy of frameInterval, refreshed in capture_ after the pass has fixed its own
    // end time, so a new value counts from the following pass.
    KemTime interval;
};

// Right and bottom are exclusive: a rectangle from 0 to 10 holds 9 but not 10, so touching
// rectangles never share a point.
static bool pointIn(const KemCaptureRect& r, int32_t x, int32_t y)
{
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

static KemCaptureRect toRect(const PlatformX11Rect& r) { return {r.left, r.top, r.right, r.bottom}; }

static bool sameRect(const KemCaptureRect& a, const KemCaptureRect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

static void processName(uint32_t pid, char* name, size_t size)
{
    if (!PlatformX11GetProcessName(pid, name, size))
        std::snprintf(name, size, "<unknown>");
}

static void localTime(char* text, size_t size)
{
    KemLocalTime t;
    KemTimeToLocalSystemTime(KemTimeGetCurrentWallClockTime(), &t);
    std::snprintf(text, size, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.milliseconds);
}

// True when at least one corner of the window lies on no monitor. A maximised window, or one that
// matches a monitor exactly, counts as on screen without the corner test.
static bool isWindowOffScreen(KemWindowCapturerX11* x, const PlatformX11WindowInfo& info)
{
    if (info.states & PlatformX11StateMaximized)
        return false;
    const KemCaptureRect& w = x->windowRect;
    int32_t cx[4] = {w.left, w.right, w.left, w.right}, cy[4] = {w.top, w.top, w.bottom, w.bottom};
    // Corners are moved one pixel inwards: right and bottom are exclusive.
    const int32_t frame = 1;
    for (int i = 0; i < 4; i++)
    {
        // The exclusive right edge 1920 becomes 1919, which a monitor from 0 to 1920 contains;
        // unmoved, a window flush with that edge would count as off screen.
        cx[i] = cx[i] <= 0 ? cx[i] + frame : cx[i] > frame ? cx[i] - frame : cx[i];
        cy[i] = cy[i] <= 0 ? cy[i] + frame : cy[i] > frame ? cy[i] - frame : cy[i];
    }
    x->monitors.resize(64);
    int count = PlatformX11GetMonitors(x->connection, x->monitors.data(), 64);
    // With no monitor known, no corner gets marked and the window is treated as off screen.
    if (count < 0)
        count = 0;
    bool marked[4] = {};
    for (int m = 0; m < count; m++)
    {
        KemCaptureRect r = toRect(x->monitors[m].rect);
        if (sameRect(r, w))
            return false;
        // Marks add up over the monitors, so a window spanning two side by side is on screen
        // although neither holds all four corners.
        for (int i = 0; i < 4; i++)
            marked[i] |= pointIn(r, cx[i], cy[i]);
    }
    for (int i = 0; i < 4; i++)
    {
        if (marked[i])
            continue;
        KEM_LOG_DEBUG(WO_LOG, "Sharing window: Window point(%d) %d-%d is outside the screen area", i, cx[i], cy[i]);
        for (int m = 0; m < count; m++)
            KEM_LOG_DEBUG(WO_LOG, "Monitor (%d) rectangle %d-%d-%d-%d", m, x->monitors[m].rect.left,
                          x->monitors[m].rect.top, x->monitors[m].rect.right, x->monitors[m].rect.bottom);
        return true;
    }
    return false;
}

// Tells whether the screen cannot be trusted to show the whole window, because others overlap it
// or a corner is off the monitors. Overlaps go to coverRects; for the off-screen case that list
// stays empty. It only ever clears *cursorVisible, so the caller sets it to true first.
static bool isWindowCovered(KemWindowCapturer* capturer, uint32_t target, const PlatformX11WindowInfo& targetInfo,
                            bool* cursorVisible)
{
    KemWindowCapturerX11* x = capturer->x11;
    x->coverRects.clear();
    bool maximized = (targetInfo.states & PlatformX11StateMaximized) != 0;
    x->windows.resize(4096);
    int count = PlatformX11GetClientStacking(x->connection, x->windows.data(), 4096, nullptr);
    const KemCaptureRect t = x->windowRect;
    // Entries before the target are taken as the windows above it, so the walk ends there.
    for (int i = 0; i < count && x->windows[i] != target; i++)
    {
        PlatformX11WindowInfo w;
        // Windows can close between the listing and this query; those are skipped, as are windows
        // that are not viewable.
        if (!PlatformX11GetWindowInfo(x->connection, x->windows[i], &w) || !w.viewable)
            continue;
        // Panels do not hide a maximised window: it is sized to leave them free.
        if (maximized && (w.types & PlatformX11TypeDock))
            continue;
        KemCaptureRect wr = toRect(w.rect);
        // Comes before the filters below, so a dialog of the target or an exempt window also hides
        // the pointer even though it does not count as covering.
        if (x->haveCursor && pointIn(wr, x->cursor.x, x->cursor.y))
            *cursorVisible = false;
        KemCaptureRect in{std::max(wr.left, t.left), std::max(wr.top, t.top), std::min(wr.right, t.right),
                          std::min(wr.bottom, t.bottom)};
        // The target's own transient windows do not count, nor do overlaps at most one pixel wide
        // or high.
        if (w.transientFor == target || in.right <= in.left || in.bottom <= in.top || in.right - in.left <= 1 ||
            in.bottom - in.top <= 1)
            continue;
        char title[256], process[256], when[64];
        PlatformX11GetWindowTitle(x->connection, x->windows[i], title, sizeof title);
        processName(w.pid, process, sizeof process);
        uint32_t style = KemCaptureWindowStyle(w), exStyle = KemCaptureWindowExStyle(w);
        // The time text is made only when the message may be wanted, as this runs for each
        // overlapping window on every pass.
        if (KemLogMayWant(KemLogLevelDebug, WO_LOG))
        {
            localTime(when, sizeof when);
            KEM_LOG_DEBUG(WO_LOG,
                          "%s\twindow %s, process %s, Intersection:(%d,%d)-(%d,%d) overlap:(%d,%d) window style = %x & "
                          "window exstyle = %x",
                          when, title, process, in.left, in.top, in.right, in.bottom, in.right - in.left,
                          in.bottom - in.top, style, exStyle);
        }
        bool exempt = false;
        for (const char* name : kExemptProcesses)
            exempt |= std::strcmp(name, process) == 0;
        if (exempt)
        {
            KEM_LOG_DEBUG(WO_LOG,
                          "Overlapped window %s found. Process Name = %s window style = %x & window exstyle = %x is "
                          "found in exempted list",
                          title, process, style, exStyle);
            continue;
        }
        // Comparing with the whole mask demands that all its bits are set; a window with just some
        // of them still counts as covering.
        if ((exStyle & KEM_WINDOW_EXSTYLE_PALETTE) == KEM_WINDOW_EXSTYLE_PALETTE ||
            (exStyle & KEM_WINDOW_EXSTYLE_TOPMOST_TRANSPARENT_TOOL) == KEM_WINDOW_EXSTYLE_TOPMOST_TRANSPARENT_TOOL)
        {
            KEM_LOG_DEBUG(WO_LOG,
                          "Topmost floating toolbar window %s is found. Process Name = %s window style = %x & window "
                          "exstyle = %x",
                          title, process, style, exStyle);
            continue;
        }
        // A target from 100 to 500 and a window from 400 to 700 meet in 400 to 500, stored as 300
        // to 400, the form KemCaptureHatch expects.
        x->coverRects.push_back({in.left - t.left, in.top - t.top, in.right - t.left, in.bottom - t.top});
    }
    if (!x->coverRects.empty())
        return true;
    return isWindowOffScreen(x, targetInfo);
}

// Order matters: the same rectangles in another sequence count as a change, which costs one more
// repaint request.
static bool sameRects(const std::vector<KemCaptureRect>& a, const std::vector<KemCaptureRect>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (!sameRect(a[i], b[i]))
            return false;
    return true;
}

// Fills the buffer from the screen first, then replaces that with the window's own pixels if
// allowed and possible; otherwise the covered parts of the screen image are hatched. After the
// last cover has gone, one extra pass comes here with an empty list: it differs from the previous
// one, so a last repaint is asked for, and storing it makes the next covering show up as a change.
static bool getCoveredWindow(KemWindowCapturer* capturer, uint32_t window, uint32_t flags, uint32_t width,
                             uint32_t height)
{
    KemWindowCapturerX11* x = capturer->x11;
    PlatformX11Rect rect{x->captureRect.left, x->captureRect.top, x->captureRect.right, x->captureRect.bottom};
    if (!PlatformX11GrabScreen(x->grabber, &rect, x->buffer))
        return false;
    bool own = false;
    if (!(flags & KEM_WINDOW_CAPTURE_NO_PIXMAP))
    {
        own = PlatformX11GrabWindow(x->grabber, window, width, height, x->buffer);
        if (own)
        {
            // Parts the window never drew while covered: ask it to draw everything again.
            if (!sameRects(x->coverRects, x->previousCoverRects))
                PlatformX11RepaintWindow(x->connection, window);
        }
        else
            KEM_LOG_WARNING(WC_LOG, "getCoveredWindow: PrnitWindow() returned 0");
    }
    // An off-screen window without covers has an empty list here, so its screen image stays
    // unhatched.
    if (!own)
        KemCaptureHatch(x->buffer, width, height, x->coverRects.data(), (uint32_t)x->coverRects.size());
    x->previousCoverRects = x->coverRects;
    x->coverRects.clear();
    return true;
}

// Ends the capture from the thread's side. State 2 makes the next pass of captureThread set 3 and
// wait, just as after a Stop.
static void setGone(KemWindowCapturer* capturer)
{
    // Sent without holding the lock, which SendEvent_ takes itself.
    KemWindowCapturerSendEvent_(capturer, KEM_WINDOW_EVENT_GONE, 0, 0);
    KemSemaphoreMutexLock(&capturer->lock);
    capturer->state = 2;
    capturer->window = 0;
    KemSemaphoreMutexUnlock(&capturer->lock);
}

// One capture; true when a frame is in the buffer.
static bool capture_(KemWindowCapturer* capturer)
{
    KemWindowCapturerX11* x = capturer->x11;
    // The pass works on these copies, so the lock is not held during the display calls and other
    // threads are not kept waiting for them.
    KemSemaphoreMutexLock(&capturer->lock);
    uint32_t window = capturer->window;
    int32_t state = capturer->state;
    uint32_t flags = capturer->flags;
    KemSemaphoreMutexUnlock(&capturer->lock);

    PlatformX11WindowInfo info;
    if (!window || !PlatformX11GetWindowInfo(x->connection, window, &info))
    {
        setGone(capturer);
        return false;
    }
    bool minimized = info.iconic || (info.states & PlatformX11StateHidden);
    if (!info.viewable && !minimized)
    {
        // An unmapped window that is not minimised yields no frame and no event; the state stays,
        // and the next pass looks again.
        if (!info.mapped)
            return false;
        KEM_LOG_WARNING(WC_LOG, "Sharing window: self window is visible, parent is not visible. IsWindowVisible "
                                "returned FALSE");
    }
    if (state == 0 && minimized)
    {
        KemWindowCapturerSendEvent_(capturer, KEM_WINDOW_EVENT_MINIMIZED, 0, 0);
        KemSemaphoreMutexLock(&capturer->lock);
        // Stop may have set 2 while the event callback ran. Writing 1 over it would lose the
        // request and leave Stop waiting, so the state changes only if it is still 0.
        if (capturer->state == 0)
            capturer->state = 1;
        KemSemaphoreMutexUnlock(&capturer->lock);
        return false;
    }
    if (state == 1)
    {
        // Both are needed: a window no longer marked minimised may not be viewable yet, and then
        // state 1 stays for another pass.
        if (!minimized && info.viewable)
        {
            KemWindowCapturerSendEvent_(capturer, KEM_WINDOW_EVENT_RESTORED, 0, 0);
            KemSemaphoreMutexLock(&capturer->lock);
            // Same guard as for minimising: a 2 set by Stop during the callback must survive.
            if (capturer->state == 1)
                capturer->state = 0;
            KemSemaphoreMutexUnlock(&capturer->lock);
        }
        // No frame in the pass that restores; the next one captures with state 0.
        return false;
    }

    // Root coordinates, the same as those of the monitors, the other windows and the pointer.
    x->windowRect = toRect(info.rect);
    x->captureRect = {(int32_t)(x->windowRect.left * x->scale), (int32_t)(x->windowRect.top * x->scale),
                      (int32_t)(x->windowRect.right * x->scale), (int32_t)(x->windowRect.bottom * x->scale)};
    uint32_t width = (uint32_t)std::max(0, x->captureRect.right - x->captureRect.left);
    uint32_t height = (uint32_t)std::max(0, x->captureRect.bottom - x->captureRect.top);
    // The buffer follows every change of the capture rectangle, a change of scale included.
    if (!sameRect(x->captureRect, x->lastCaptureRect))
    {
        // Freed with the size it was allocated with, before bufferSize is overwritten.
        if (x->buffer)
            KemAllocatorDeallocate(capturer->allocator, x->buffer, (uint32_t)x->bufferSize);
        x->buffer = nullptr;
        x->bufferSize = 0;
        uint64_t size = (uint64_t)width * height * 4;
        // The allocator takes a 32-bit size. 1920 x 1080 needs 8294400 bytes, while 65536 x 16384
        // needs 2^32, which would wrap to 0 in 32 bits and gets no buffer.
        if (size > 0 && size <= 0xFFFFFFFFu)
        {
            x->buffer = (uint8_t*)KemAllocatorAllocate(capturer->allocator, (uint32_t)size);
            x->bufferSize = x->buffer ? (size_t)size : 0;
        }
        // The whole rectangle is compared, so a plain move also gets here and reports an unchanged
        // size. The first pass reports the initial size this way.
        KemWindowCapturerSendEvent_(capturer, KEM_WINDOW_EVENT_CHANGED, width, height);
        x->lastCaptureRect = x->captureRect;
    }
    if (!x->buffer)
        return false;
    KemSemaphoreMutexLock(&capturer->lock);
    x->interval = capturer->frameInterval;
    KemSemaphoreMutexUnlock(&capturer->lock);

    // Before isWindowCovered, which tests this pointer position against the windows above.
    x->haveCursor = PlatformX11GrabCursor(x->grabber, &x->cursor);
    bool cursorVisible = true;
    bool covered = isWindowCovered(capturer, window, info, &cursorVisible);
    bool ok;
    // wasCovered adds the one pass after the covering ends, described at getCoveredWindow.
    if (covered || x->wasCovered)
        ok = getCoveredWindow(capturer, window, flags, width, height);
    else
    {
        PlatformX11Rect rect{x->captureRect.left, x->captureRect.top, x->captureRect.right, x->captureRect.bottom};
        ok = PlatformX11GrabScreen(x->grabber, &rect, x->buffer);
    }
    x->wasCovered = covered;
    if (!ok)
    {
        char title[256];
        PlatformX11GetWindowTitle(x->connection, window, title, sizeof title);
        KEM_LOG_WARNING(WC_LOG, "Failed to get bitmap for window %s (%ux%u+%d+%d)", title, width, height,
                        x->captureRect.left, x->captureRect.top);
        return false;
    }
    // The pointer is drawn only while its hot spot is inside the window and no window above lies
    // under it; the blend then clips whatever part of the image sticks out.
    if (cursorVisible && x->haveCursor && (flags & KEM_WINDOW_CAPTURE_CURSOR) &&
        pointIn(x->captureRect, x->cursor.x, x->cursor.y))
        KemCaptureBlendCursor(x->buffer, &x->captureRect, x->cursor.x, x->cursor.y, x->cursor.hotX, x->cursor.hotY,
                              x->cursor.width, x->cursor.height, x->cursor.pixels);
    return true;
}

// Each turn of the loop makes at most one frame. It first settles the state under the lock: end
// when alive is 0, answer a stop, or wait while stopped. Otherwise it captures, delivers and
// sleeps until the turn's end time.
static int32_t captureThread(KemThread*, void* userData)
{
    KemWindowCapturer* capturer = (KemWindowCapturer*)userData;
    KemWindowCapturerX11* x = capturer->x11;
    KemMediaFormat format;
    KemMediaFormatConstructFromString(&format, "BGRA");
    for (;;)
    {
        KemTime start = KemTimeGetCurrentMonotonicTime();
        KemSemaphoreMutexLock(&capturer->lock);
        if (!capturer->alive)
        {
            KemSemaphoreMutexUnlock(&capturer->lock);
            break;
        }
        if (capturer->state == 2)
        {
            // Makes the next capture determine the scale again.
            x->scale = 0;
            capturer->state = 3;
            // Wakes the Stop that waits for state 3; the lock is still held, so Stop goes on only
            // once this thread lets go of it.
            KemConditionNotify(&capturer->stoppedCondition);
        }
        if (capturer->state == 3)
        {
            // Left by a Start or by destruction; continue then rechecks alive and takes a fresh
            // start time, so time spent waiting does not count towards the interval.
            while (capturer->state == 3 && capturer->alive)
                KemConditionWait(&capturer->startCondition);
            KemSemaphoreMutexUnlock(&capturer->lock);
            continue;
        }
        void* user = capturer->userData;
        KemSemaphoreMutexUnlock(&capturer->lock);

        // Each running capture gets its connection and grabber on this thread.
        if (!x->connection)
            x->connection = PlatformX11ThreadConnection();
        // A failed creation is tried again on the next pass; a grabber once made is kept through
        // stops until the thread ends.
        if (x->connection && !x->grabber)
            x->grabber = PlatformX11GrabberCreate(x->connection);
        // Counted from the start of the pass, so capture and callback time is included: with a 333
        // ms interval and 40 ms of work, about 293 ms of sleep remain.
        KemTime next = start + x->interval;
        if (x->scale == 0)
            x->scale = 1.0; // root coordinates are device pixels on X11
        if (x->grabber && capture_(capturer))
        {
            KemTime now = KemTimeGetCurrentWallClockTime();
            // Cannot be negative: capture_ returns true only with a buffer, which needs a width
            // and height above 0.
            uint32_t width = (uint32_t)(x->captureRect.right - x->captureRect.left);
            uint32_t height = (uint32_t)(x->captureRect.bottom - x->captureRect.top);
            KemVideoFrame frame;
            if (KemVideoFrameConstructFromImage(&frame, x->buffer, width * height * 4, &format, (int32_t)width,
                                                (int32_t)height, 1, 1, next, now, capturer->allocator))
            {
                // Runs on this thread, so a slow callback delays the next capture, and the buffer
                // is not overwritten until it returns.
                KemWindowCapturerExecuteCallback(capturer, &frame, user);
                KemVideoFrameDestruct(&frame);
            }
        }
        else if (!x->grabber)
            KEM_LOG_WARNING(WC_LOG, "No display connection for the window capturer");
        // Also reached without a frame, so a minimised window is checked for its return once per
        // interval.
        KemThreadSleepUntil(next);
    }
    if (x->buffer)
        KemAllocatorDeallocate(capturer->allocator, x->buffer, (uint32_t)x->bufferSize);
    x->buffer = nullptr;
    PlatformX11GrabberDestroy(x->grabber);
    x->grabber = nullptr;
    KemMediaFormatDestruct(&format);
    return 0;
}

bool KemWindowCapturerConstruct_(KemWindowCapturer* capturer)
{
    KemWindowCapturerX11* x = new (std::nothrow) KemWindowCapturerX11();
    if (!x)
        return false;
    // An empty rectangle, which differs from that of a real window, so the first pass allocates
    // the buffer and sends the size event.
    x->lastCaptureRect = {1, 1, 1, 1};
    x->interval = capturer->frameInterval;
    // Must be set before the thread starts, as captureThread reads it first.
    capturer->x11 = x;
    if (!KemThreadConstruct(&x->thread, "KemWindowCapturer", 0, 0, captureThread, capturer))
    {
        KEM_LOG_ERROR(WC_LOG, "CreateThread failed.");
        delete x;
        capturer->x11 = nullptr;
        return false;
    }
    KemThreadStart(&x->thread);
    return true;
}

// The caller must have cleared alive and notified startCondition, or the join would never return.
// The thread has freed the buffer and grabber by the time it ends.
void KemWindowCapturerDestruct_(KemWindowCapturer* capturer)
{
    KemWindowCapturerX11* x = capturer->x11;
    if (!x)
        return;
    KemThreadJoin(&x->thread);
    KemThreadDestruct(&x->thread);
    delete x;
    capturer->x11 = nullptr;
}
