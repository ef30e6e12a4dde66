#include "Capture/KemDesktopCapturer.h"

#include <cstring>

#include "Os/KemLog.h"
#include "Video/KemMediaFormat.h"
#include "x11/PlatformX11.h"

KEM_LOG_CATEGORY(KemDesktopCapturerGetLogCategory, "KemDesktopCapturer", "Desktop Capturer Logging")
#define DC_LOG KemDesktopCapturerGetLogCategory()

static const char* text(const KemString* s) { return s ? KemStringGetCStr(s) : ""; }

KemDesktopCapturer* KemDesktopCapturerConstruct(KemDesktopCapturer* capturer, KemAllocator* allocator)
{
    std::memset(capturer, 0, sizeof *capturer);
    capturer->allocator = allocator;
    capturer->frameInterval = 333333333;
    KemMutexConstruct(&capturer->lock);
    capturer->state = 2;
    return capturer;
}

int32_t KemDesktopCapturerGetState(KemDesktopCapturer* capturer)
{
    KemMutexLock(&capturer->lock);
    int32_t state = capturer->state;
    KemMutexUnlock(&capturer->lock);
    return state;
}

void KemDesktopCapturerSetState(KemDesktopCapturer* capturer, int32_t state)
{
    KemMutexLock(&capturer->lock);
    capturer->state = state;
    KemMutexUnlock(&capturer->lock);
}

KemScreen* KemDesktopCapturerGetScreen(KemDesktopCapturer* capturer)
{
    KemMutexLock(&capturer->lock);
    KemScreen* screen = capturer->screenRemoved ? nullptr : capturer->screen;
    KemMutexUnlock(&capturer->lock);
    return screen;
}

// The manager reports changes of the shared screen here (on its refreshing thread).
static void screenObserver(KemScreen* screen, uint32_t event, void* data)
{
    KemDesktopCapturer* capturer = (KemDesktopCapturer*)data;
    KemMutexLock(&capturer->lock);
    if (event == KEM_SCREEN_EVENT_REMOVED)
        capturer->screenRemoved = true;
    else
        capturer->rect = {screen->rect.left, screen->rect.top, screen->rect.right, screen->rect.bottom};
    KemMutexUnlock(&capturer->lock);
}

static int32_t captureThread(KemThread*, void* userData)
{
    KemDesktopCapturer* capturer = (KemDesktopCapturer*)userData;
    PlatformX11Connection* connection = PlatformX11ThreadConnection();
    PlatformX11Grabber* grabber = PlatformX11GrabberCreate(connection);
    if (!grabber)
        KEM_LOG_WARNING(DC_LOG, "No display connection for desktop %s (%s)", capturer->screenName,
                        capturer->screenId);
    KemMediaFormat format;
    KemMediaFormatConstructFromString(&format, "BGRA");
    // The capture buffer is the grabber's shared image: the server writes into it, it grows
    // only when the screen does, and each frame takes one copy of it.
    PlatformX11Cursor cursor;
    for (;;)
    {
        KemMutexLock(&capturer->lock);
        bool running = capturer->running;
        KemCaptureRect rect = capturer->rect;
        KemMutexUnlock(&capturer->lock);
        if (!running)
            break;
        uint32_t width = (uint32_t)(rect.right - rect.left), height = (uint32_t)(rect.bottom - rect.top);
        if (rect.right <= rect.left || rect.bottom <= rect.top)
            width = height = 0;
        KemTime next = KemTimeGetCurrentMonotonicTime() + capturer->frameInterval;
        PlatformX11Rect area{rect.left, rect.top, rect.right, rect.bottom};
        uint8_t* buffer = nullptr;
        uint64_t size = (uint64_t)width * height * 4;
        if (size && size <= 0xFFFFFFFFu)
        {
            if (PlatformX11GrabScreenView(grabber, &area, &buffer))
            {
                if ((capturer->flags & KEM_DESKTOP_CAPTURE_CURSOR) && PlatformX11GrabCursor(grabber, &cursor) &&
                    cursor.x >= rect.left && cursor.x < rect.right && cursor.y >= rect.top && cursor.y < rect.bottom)
                    KemCaptureBlendCursor(buffer, &rect, cursor.x, cursor.y, cursor.hotX, cursor.hotY, cursor.width,
                                          cursor.height, cursor.pixels);
                KemTime now = KemTimeGetCurrentWallClockTime();
                KemVideoFrame frame;
                if (KemVideoFrameConstructCopyingData(&frame, buffer, (uint32_t)size, &format, (int32_t)width,
                                                      (int32_t)height, 1, 1, next, now, capturer->allocator))
                {
                    if (capturer->frameCallback)
                        capturer->frameCallback(capturer, &frame, capturer->userData);
                    KemVideoFrameDestruct(&frame);
                }
            }
            else
                KEM_LOG_WARNING(DC_LOG, "Failed to get bitmap for desktop %s (%s): (%d, %d) %u x %u",
                                capturer->screenName, capturer->screenId, rect.left, rect.top,
                                width, height);
        }
        KemThreadSleepUntil(next);
    }
    PlatformX11GrabberDestroy(grabber);
    KemMediaFormatDestruct(&format);
    return 0;
}

bool KemDesktopCapturerStart(KemDesktopCapturer* capturer, KemScreen* screen,
                             KemDesktopCapturerFrameCallback frameCallback, uint32_t flags, KemTime frameInterval,
                             void* userData)
{
    while (KemDesktopCapturerGetState(capturer) == 1)
    {
        KemMutexLock(&capturer->lock);
        KEM_LOG_DEBUG(DC_LOG,
                      "Desktop capturer for screen %s (%s) is now stopping; waiting for the operation to complete",
                      capturer->screenName, capturer->screenId);
        KemMutexUnlock(&capturer->lock);
        KemThreadSleep(100000000LL);
    }
    KemMutexLock(&capturer->lock);
    bool result = true;
    if (capturer->state == 2 && screen)
    {
        capturer->screen = screen;
        capturer->screenRemoved = false;
        KemCStrLCopy(capturer->screenName, text(&screen->name), sizeof capturer->screenName);
        KemCStrLCopy(capturer->screenId, text(&screen->id), sizeof capturer->screenId);
        capturer->frameCallback = frameCallback;
        capturer->userData = userData;
        capturer->flags = flags;
        capturer->frameInterval = frameInterval;
        capturer->running = 1;
        capturer->rect = {screen->rect.left, screen->rect.top, screen->rect.right, screen->rect.bottom};
        screen->observer = screenObserver;
        screen->observerData = capturer;
        KEM_LOG_INFO(DC_LOG, "Starting desktop capturer thread for screen %s (%s): (%d, %d) %d x %d",
                     text(&screen->name), text(&screen->id), screen->rect.left, screen->rect.top,
                     screen->rect.right - screen->rect.left, screen->rect.bottom - screen->rect.top);
        if (KemThreadConstruct(&capturer->thread, "KemDesktopCapturer", 0, 0, captureThread, capturer) &&
            KemThreadStart(&capturer->thread))
        {
            capturer->state = 0;
            KEM_LOG_INFO(DC_LOG, "Desktop capturer started for screen %s (%s)", text(&screen->name),
                         text(&screen->id));
        }
        else
        {
            KEM_LOG_ERROR(DC_LOG, "Unable to start desktop capturer thread.");
            screen->observer = nullptr;
            screen->observerData = nullptr;
            capturer->running = 0;
            capturer->state = 2;
            capturer->screen = nullptr;
            result = false;
        }
    }
    else if (capturer->state == 2)
        result = false; // nothing to share
    KemMutexUnlock(&capturer->lock);
    return result;
}

void KemDesktopCapturerStop(KemDesktopCapturer* capturer)
{
    KemMutexLock(&capturer->lock);
    if (capturer->state == 2 || capturer->state == 1)
    {
        KemMutexUnlock(&capturer->lock);
        return;
    }
    if (!capturer->screenRemoved)
    {
        capturer->screen->observer = nullptr;
        capturer->screen->observerData = nullptr;
    }
    capturer->running = 0;
    capturer->state = 1;
    KemMutexUnlock(&capturer->lock);
    KemThreadJoin(&capturer->thread);
    KemThreadDestruct(&capturer->thread);
    KemMutexLock(&capturer->lock);
    capturer->state = 2;
    KEM_LOG_INFO(DC_LOG, "Desktop capturer stopped for screen %s (%s)", capturer->screenName, capturer->screenId);
    capturer->screen = nullptr;
    capturer->screenName[0] = capturer->screenId[0] = 0;
    KemMutexUnlock(&capturer->lock);
}

void KemDesktopCapturerDestruct(KemDesktopCapturer* capturer)
{
    KemDesktopCapturerStop(capturer);
    KemMutexDestruct(&capturer->lock);
}
