/*
 * Runs the platform-neutral half of a window capture: a small state machine, guarded by one lock,
 * between the threads that start and stop a capture and the capture thread that makes the frames.
 * Start moves state 3 to 0 and wakes the thread; Stop moves it to 2 and waits until the thread
 * answers with 3. The thread hands its results back through ExecuteCallback and SendEvent_, which
 * copy the callback under the lock and call it after unlocking. The pixel helpers at the end keep
 * no state and work on plain four-byte-per-pixel buffers.
 */
#include "Capture/KemWindowCapturer.h"

#include <algorithm>
#include <cstring>

#include "Os/KemLog.h"
#include "Os/KemThread.h"

KEM_LOG_CATEGORY(KemWindowCapturerGetLogCategory, "KemWindowCapturer", "Window Capturer Logging")
KEM_LOG_CATEGORY(KemWindowOverlapGetLogCategory, "KemWindowOverlap", "Window overlap Logging")
#define WC_LOG KemWindowCapturerGetLogCategory()

KemWindowCapturer* KemWindowCapturerConstruct(KemWindowCapturer* capturer, KemAllocator* allocator)
{
    // The fields must be set before KemWindowCapturerConstruct_ starts the thread, which reads
    // state and alive at once; state 3 makes it wait for a Start.
    std::memset(capturer, 0, sizeof *capturer);
    capturer->allocator = allocator;
    capturer->state = 3;
    capturer->alive = 1;
    // Nanoseconds: a third of a second, so about three frames a second until Start sets another
    // interval.
    capturer->frameInterval = 333333333;
    if (!KemSemaphoreMutexConstruct(&capturer->lock))
        return nullptr;
    if (!KemConditionConstruct(&capturer->startCondition, &capturer->lock))
    {
        KemSemaphoreMutexDestruct(&capturer->lock);
        return nullptr;
    }
    if (!KemConditionConstruct(&capturer->stoppedCondition, &capturer->lock))
    {
        KemConditionDestruct(&capturer->startCondition);
        KemSemaphoreMutexDestruct(&capturer->lock);
        return nullptr;
    }
    // Last, because the thread uses the lock and both conditions as soon as it runs. A failure at
    // any step undoes the earlier ones in reverse order.
    if (!KemWindowCapturerConstruct_(capturer))
    {
        KEM_LOG_DEBUG(WC_LOG, "KemWindowCapturerConstruct_ failed");
        KemConditionDestruct(&capturer->stoppedCondition);
        KemConditionDestruct(&capturer->startCondition);
        KemSemaphoreMutexDestruct(&capturer->lock);
        return nullptr;
    }
    return capturer;
}

int32_t KemWindowCapturerGetState(KemWindowCapturer* capturer)
{
    KemSemaphoreMutexLock(&capturer->lock);
    int32_t state = capturer->state;
    KemSemaphoreMutexUnlock(&capturer->lock);
    return state;
}

bool KemWindowCapturerStart(KemWindowCapturer* capturer, const uint32_t* window,
                            KemWindowCapturerFrameCallback frameCallback,
                            KemWindowCapturerEventCallback windowEventCallback, uint32_t flags, KemTime frameInterval,
                            void* userData)
{
    // Polled without holding the lock, since the thread needs it to turn state 2 into 3.
    while (KemWindowCapturerGetState(capturer) == 2)
    {
        KemThreadSleep(100000000LL);
        KEM_LOG_DEBUG(WC_LOG, "Closing state, polling for close state.");
    }
    KemSemaphoreMutexLock(&capturer->lock);
    if (capturer->state == 3)
    {
        // A null pointer becomes 0, which the first pass of the thread reports as a window that
        // has gone.
        capturer->window = window ? *window : 0;
        capturer->frameCallback = frameCallback;
        capturer->windowEventCallback = windowEventCallback;
        capturer->flags = flags;
        capturer->frameInterval = frameInterval;
        capturer->userData = userData;
        // The settings and the state change under one lock, so the thread cannot see state 0 with
        // the old settings.
        capturer->state = 0;
        KemConditionNotify(&capturer->startCondition);
    }
    KemSemaphoreMutexUnlock(&capturer->lock);
    return true;
}

// Waits for the capture thread, so it must not be called from a frame or event callback: that
// thread would wait for itself.
void KemWindowCapturerStop(KemWindowCapturer* capturer)
{
    KemSemaphoreMutexLock(&capturer->lock);
    if (capturer->state != 3 && capturer->state != 2)
    {
        capturer->frameCallback = nullptr;
        capturer->state = 2;
        // The wait gives up the lock, which lets the thread take it and set 3; the loop covers
        // wake-ups that come before that.
        while (capturer->state != 3)
            KemConditionWait(&capturer->stoppedCondition);
    }
    KemSemaphoreMutexUnlock(&capturer->lock);
}

void KemWindowCapturerDestruct(KemWindowCapturer* capturer)
{
    KemWindowCapturerStop(capturer);
    KemSemaphoreMutexLock(&capturer->lock);
    // With state 3 the thread sits in its wait on startCondition, so it needs both the cleared
    // flag and the notification to end. The lock and conditions go after
    // KemWindowCapturerDestruct_ has joined it.
    capturer->alive = 0;
    KemConditionNotify(&capturer->startCondition);
    KemSemaphoreMutexUnlock(&capturer->lock);
    KemWindowCapturerDestruct_(capturer);
    KemConditionDestruct(&capturer->stoppedCondition);
    KemConditionDestruct(&capturer->startCondition);
    KemSemaphoreMutexDestruct(&capturer->lock);
}

void KemWindowCapturerExecuteCallback(KemWindowCapturer* capturer, KemVideoFrame* frame, void* userData)
{
    KemSemaphoreMutexLock(&capturer->lock);
    KemWindowCapturerFrameCallback callback = capturer->frameCallback;
    int32_t state = capturer->state;
    KemSemaphoreMutexUnlock(&capturer->lock);
    // A Stop or a lost window during the capture leaves state 2 here, and the finished frame is
    // dropped.
    if (callback && state == 0)
    {
        KEM_LOG_DEBUG(WC_LOG, "Window capturer callback called");
        callback(capturer, frame, userData);
    }
}

void KemWindowCapturerSendEvent_(KemWindowCapturer* capturer, uint32_t event, uint32_t width, uint32_t height)
{
    KemSemaphoreMutexLock(&capturer->lock);
    KemWindowCapturerEventCallback callback = capturer->windowEventCallback;
    void* userData = capturer->userData;
    KemSemaphoreMutexUnlock(&capturer->lock);
    // Not tied to the state, unlike frames, so a minimised window can still report that it was
    // restored or closed.
    if (callback)
        callback(capturer, event, width, height, userData);
}

void KemCaptureBlendCursor(uint8_t* buffer, const KemCaptureRect* area, int32_t x, int32_t y, int32_t hotX,
                           int32_t hotY, uint32_t width, uint32_t height, const uint32_t* pixels)
{
    if (!buffer || !pixels || width == 0 || height == 0)
        return;
    // 64-bit, so that neither the hot spot offset nor adding the size can overflow.
    int64_t left = (int64_t)x - hotX, top = (int64_t)y - hotY;
    int64_t fromX = std::max<int64_t>(left, area->left), toX = std::min<int64_t>(left + width, area->right);
    int64_t fromY = std::max<int64_t>(top, area->top), toY = std::min<int64_t>(top + height, area->bottom);
    size_t stride = (size_t)(area->right - area->left) * 4;
    for (int64_t py = fromY; py < toY; py++)
    {
        // Clipping moves source and target together: with x 5, hotX 8 and area->left 0, left is
        // -3, so drawing starts at buffer column 0 with image column 3.
        uint8_t* dst = buffer + (size_t)(py - area->top) * stride + (size_t)(fromX - area->left) * 4;
        const uint32_t* src = pixels + (size_t)(py - top) * width + (size_t)(fromX - left);
        for (int64_t px = fromX; px < toX; px++, dst += 4, src++)
        {
            // The colour is already multiplied by its alpha, so only the background is scaled:
            // alpha 128, blue 64 over blue 200 gives 64 + 200 * 127 / 255 = 163. The fourth byte
            // of the target is left alone.
            uint32_t p = *src, keep = 255 - (p >> 24);
            dst[0] = (uint8_t)std::min<uint32_t>(255, (p & 0xFF) + dst[0] * keep / 255);
            dst[1] = (uint8_t)std::min<uint32_t>(255, ((p >> 8) & 0xFF) + dst[1] * keep / 255);
            dst[2] = (uint8_t)std::min<uint32_t>(255, ((p >> 16) & 0xFF) + dst[2] * keep / 255);
        }
    }
}

static bool inRects(const KemCaptureRect* rects, uint32_t count, int64_t x, int64_t y)
{
    for (uint32_t i = 0; i < count; i++)
        if (x >= rects[i].left && x < rects[i].right && y >= rects[i].top && y < rects[i].bottom)
            return true;
    return false;
}

void KemCaptureHatch(uint8_t* buffer, uint32_t width, uint32_t height, const KemCaptureRect* rects, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
    {
        int64_t fromX = std::max<int64_t>(rects[i].left, 0), toX = std::min<int64_t>(rects[i].right, width);
        int64_t fromY = std::max<int64_t>(rects[i].top, 0), toY = std::min<int64_t>(rects[i].bottom, height);
        for (int64_t y = fromY; y < toY; y++)
            for (int64_t x = fromX; x < toX; x++)
            {
                uint8_t* p = buffer + ((size_t)y * width + (size_t)x) * 4;
                // A pixel is outline when one of its four neighbours lies in none of the
                // rectangles, so borders inside the union get no line. Pixels in several
                // rectangles are written repeatedly with the same value.
                bool edge = !inRects(rects, count, x - 1, y) || !inRects(rects, count, x + 1, y) ||
                            !inRects(rects, count, x, y - 1) || !inRects(rects, count, x, y + 1);
                // Back-diagonal lines every 8 pixels, grey 124 on grey 146.
                uint8_t v = edge ? 0 : ((x + y) & 7) == 7 ? 124 : 146;
                // For example (3, 4) sums to 7 and gets 124, while (3, 5) sums to 8 and gets 146.
                p[0] = p[1] = p[2] = v;
            }
    }
}
