#include "Render/KemWindow.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Os/KemLog.h"
#include "Render/KemDirectXRenderer.h"
#include "Render/KemDirectXRendererInternal.h"
#include "Render/KemWindowInternal.h"
#include "Video/KemYuv420ImageConvert.h"

#define UI KemLabelFontGetLogCategory()
// The window's name for a log line, read as the render thread reads it (the owner may rename it).
#define NAME(w) KemDirectXWindowName(&(w)->rendererView)

static const uint32_t kHardQueueLimit = 16;
static const KemTime kHoldPoll = 5 * KEM_TIME_NS_PER_MS;

static void defaultSleep(void*, KemTime duration) { KemThreadSleep(duration); }

// ---------------------------------------------------------------------------------------
// Frame ring

static void entryDestroy(KemWindowFrameEntry* e) { KemYuv420ImageDestruct(&e->image); }

static bool entryCopy(KemWindowFrameEntry* to, const KemWindowFrameEntry* from)
{
    *to = *from;
    return KemYuv420ImageConstructCopy(&to->image, &from->image) != nullptr;
}

static KemWindowFrameEntry* ringAt(KemWindow* w, uint32_t offset)
{
    return &w->queue[(w->queueHead + offset) % w->queueCapacity];
}

// Room for one more entry: 32 at first, doubled (in order) when only one slot would be left.
static bool ringReserve(KemWindow* w)
{
    uint32_t count = w->queueCount.load();
    if (w->queueCapacity != 0 && count + 2 <= w->queueCapacity)
        return true;
    uint32_t capacity = w->queueCapacity ? w->queueCapacity * 2 : 32;
    auto* storage = (KemWindowFrameEntry*)KemAllocatorAllocate(w->allocator, capacity * sizeof(KemWindowFrameEntry));
    if (!storage)
        return false;
    for (uint32_t i = 0; i < count; i++)
        storage[i] = *ringAt(w, i); // moved: the pictures' references go with them
    if (w->queue)
        KemAllocatorDeallocate(w->allocator, w->queue, w->queueCapacity * sizeof(KemWindowFrameEntry));
    w->queue = storage;
    w->queueCapacity = capacity;
    w->queueHead = 0;
    w->queueTail = count;
    return true;
}

// Takes the head out of the ring; the caller owns its picture reference.
static KemWindowFrameEntry ringPop(KemWindow* w)
{
    KemWindowFrameEntry e = *ringAt(w, 0);
    w->queueHead = (w->queueHead + 1) % w->queueCapacity;
    w->queueCount--;
    return e;
}

// A frame that will never be drawn: its waiting submitter, if any, is let go.
static void entryDiscard(KemWindow* w, KemWindowFrameEntry* e)
{
    if (e->syncRender)
    {
        w->syncResult = KEM_WINDOW_RESULT_NOT_RENDERED;
        KemSemaphorePost(&w->renderedSemaphore);
        e->syncRender = 0;
    }
    entryDestroy(e);
}

// ---------------------------------------------------------------------------------------
// Layout

static void placeByScalingMode(KemWindow* w)
{
    KemRect r = w->clientRect;
    switch (w->scalingMode)
    {
    case 1:
    case 2:
        KemRectFitAspect(&r, w->videoWidth, w->videoHeight, w->scalingMode == 2);
        break;
    case 3: {
        uint32_t cw = (uint32_t)std::max(0, r.right - r.left), ch = (uint32_t)std::max(0, r.bottom - r.top);
        uint32_t k = std::min(cw / w->videoWidth, ch / w->videoHeight);
        if (k == 0)
            k = 1;
        r = {0, 0, (int32_t)(w->videoWidth * k), (int32_t)(w->videoHeight * k)};
        break;
    }
    default:
        r = {0, 0, (int32_t)w->videoWidth, (int32_t)w->videoHeight};
        break;
    }
    w->destRect = r;
}

static int32_t panAxis(int32_t o, int32_t pan, bool allowed, bool changed)
{
    if (!allowed || o >= 0 || changed)
        return o / 2;
    return std::max(o, std::min(pan, 0));
}

// Under queueLock: the picture's place for a display size, then the pan. True when the
// native window must follow the video size.
static bool layout(KemWindow* w, uint32_t displayWidth, uint32_t displayHeight)
{
    if (displayWidth == 0 || displayHeight == 0)
        return false;
    bool changed = false;
    if (!w->layoutValid || displayWidth != w->videoWidth || displayHeight != w->videoHeight)
    {
        w->videoWidth = displayWidth;
        w->videoHeight = displayHeight;
        placeByScalingMode(w);
        w->layoutValid = 1;
        changed = true;
    }
    int32_t ox = (w->clientRect.right - w->clientRect.left) - (w->destRect.right - w->destRect.left);
    int32_t oy = (w->clientRect.bottom - w->clientRect.top) - (w->destRect.bottom - w->destRect.top);
    w->overflow = ox < 0 || oy < 0;
    w->panX = panAxis(ox, w->panX, w->panAllowed, changed);
    w->panY = panAxis(oy, w->panY, w->panAllowed, changed);
    int32_t width = w->destRect.right - w->destRect.left, height = w->destRect.bottom - w->destRect.top;
    w->destRect = {w->panX, w->panY, w->panX + width, w->panY + height};
    return changed && (w->sizingMode == 2 || w->sizingMode == 3);
}

static void resizeToVideo(KemWindow* w)
{
    KemRect r;
    {
        KemMutexGuard hold(&w->queueLock);
        if (w->videoWidth == 0 || w->videoHeight == 0)
            return;
        int32_t cw = w->clientRect.right - w->clientRect.left, ch = w->clientRect.bottom - w->clientRect.top;
        r = w->windowRect;
        if (w->sizingMode == 2)
        {
            r.right += (int32_t)w->videoWidth - cw;
            r.bottom += (int32_t)w->videoHeight - ch;
        }
        else if (w->sizingMode == 3)
            r.bottom = r.bottom - ch + (int32_t)((int64_t)cw * w->videoHeight / w->videoWidth);
        else
            return;
    }
    KemWindowMove(w, &r, true);
    KemWindowApplySizingHints(w);
}

// ---------------------------------------------------------------------------------------
// Submission

// The queued entries that will be drawn (not dropped by a clear), under queueLock; a redraw
// counts only when asked for (the next entry takes its place).
static uint32_t liveEntriesLocked(KemWindow* w, bool redraws)
{
    uint32_t live = 0;
    for (uint32_t i = 0; i < w->queueCount.load(); i++)
    {
        const KemWindowFrameEntry* e = ringAt(w, i);
        live += !e->dropped && (redraws || !e->redraw);
    }
    return live;
}

static uint32_t liveEntries(KemWindow* w)
{
    KemMutexGuard hold(&w->queueLock);
    return liveEntriesLocked(w, false);
}

// Queues one entry; rect (to-rectangle submissions) replaces the layout. frame null: the last
// picture again; empty: a 0 x 0 picture (clear). False when refused.
static bool submit(KemWindow* w, const KemVideoFrame* frame, bool syncRender, const KemRect* rect, bool empty)
{
    if (!w->running.load())
        return false;
    uint32_t count = w->queueCount.load();
    // The limits are read without the lock: a frame more or less at a changing delay is harmless.
    uint32_t delay = __atomic_load_n(&w->renderDelay, __ATOMIC_RELAXED);
    if (frame)
    {
        // Entries a clear marked dropped are never drawn: they do not hold a place of the limit
        // (a picture submitted right after a clear, while the render thread has not yet taken
        // the dropped ones out, is the window's next picture). Nor does a redraw, which the
        // next entry replaces: exposes while the render thread is behind must not refuse the
        // frame that follows them. A redraw itself is never refused (below).
        if (delay == 0 && count >= w->queueLimit && liveEntries(w) >= w->queueLimit)
        {
            KEM_LOG_DEBUG(UI, "Dropping frame for (%s) due to queue limit of %lu. Delay is %dms.", NAME(w),
                          (unsigned long)w->queueLimit, 0);
            return false;
        }
        if (count >= kHardQueueLimit)
        {
            KEM_LOG_DEBUG(UI, "Dropping frame for (%s) due to queue limit of %d. Delay is %dms.", NAME(w),
                          (int)kHardQueueLimit, (int)delay);
            return false;
        }
    }
    // The last picture again (a redraw) is taken in the same locked step that queues it: taken
    // before, a frame submitted in between (the owner's next frame while the loop thread redraws
    // an exposed window) would be followed by the older picture, which would also become the
    // window's last picture again until the next frame. A redraw is needless while an entry
    // that will be drawn is queued (it draws over the exposed window), and a later entry
    // drops a queued redraw; a waiting submitter's redraw is always queued.
    const bool again = !empty && !frame;
    KemWindowFrameEntry e{};
    bool haveImage = false;
    if (empty)
    {
        haveImage = KemYuv420ImageConstructDefault(&e.image, w->allocator) != nullptr;
        e.aspectNum = e.aspectDen = 1;
    }
    else if (frame)
    {
        if (KemVideoFrameIsImage(frame))
            haveImage = KemYuv420ImageConstructCopy(&e.image, (const KemYuv420Image*)KemVideoFrameGetData(frame));
        else
            haveImage = KemYuv420ImageConstructFromVideoFrame(&e.image, frame, w->allocator) != nullptr;
        e.time = frame->time;
        e.aspectNum = frame->aspectNumerator > 0 ? (uint32_t)frame->aspectNumerator : 1;
        e.aspectDen = frame->aspectDenominator > 0 ? (uint32_t)frame->aspectDenominator : 1;
    }
    if (!haveImage && !again)
        return false;
    const KemTime queuedAt = KemClockNow(w->clock);
    bool resize = false;
    bool needless = false;
    {
        KemMutexGuard hold(&w->queueLock);
        needless = again && !syncRender && liveEntriesLocked(w, true) > 0;
        // A queued picture's place: the caller's rectangle, else laid out for the picture's shape.
        auto place = [&](const KemWindowFrameEntry& f) {
            if (rect)
            {
                w->destRect = *rect;
                w->layoutValid = 0;
                return;
            }
            uint32_t width = KemYuv420ImageGetWidth(&f.image), height = KemYuv420ImageGetHeight(&f.image);
            resize = layout(w, (uint32_t)((uint64_t)width * f.aspectNum / f.aspectDen), height);
        };
        if (needless)
        {
            // Only the place of the queued picture (the last one) follows the window's size, as
            // the redraw's own layout would have done.
            place(w->lastFrame);
        }
        else
        {
            if (again && !entryCopy(&e, &w->lastFrame))
                return false;
            e.syncRender = syncRender;
            e.dropped = 0;
            e.redraw = again;
            e.queuedAt = queuedAt;
            KemWindowFrameEntry queued;
            if (!ringReserve(w) || !entryCopy(&queued, &e))
            {
                entryDestroy(&e);
                return false;
            }
            for (uint32_t i = 0; i < w->queueCount.load(); i++)
            {
                KemWindowFrameEntry* older = ringAt(w, i);
                if (empty || older->redraw)
                    older->dropped = 1;
            }
            KemYuv420ImageAssign(&w->lastFrame.image, &e.image);
            w->lastFrame.time = e.time;
            w->lastFrame.aspectNum = e.aspectNum;
            w->lastFrame.aspectDen = e.aspectDen;
            w->lastFrame.syncRender = e.syncRender;
            w->lastFrame.dropped = 0;
            w->queue[w->queueTail] = queued;
            w->queueTail = (w->queueTail + 1) % w->queueCapacity;
            w->queueCount++;
            place(e);
        }
    }
    if (resize)
        resizeToVideo(w);
    if (needless)
        return true;
    KemSemaphorePost(&w->wakeSemaphore);
    entryDestroy(&e);
    return true;
}

static int32_t submitSync(KemWindow* w, const KemVideoFrame* frame, const KemRect* rect, bool empty)
{
    KemMutexGuard hold(&w->syncLock);
    if (!submit(w, frame, true, rect, empty))
        return KEM_WINDOW_RESULT_NOT_RENDERED;
    KemSemaphoreWait(&w->renderedSemaphore);
    return w->syncResult.load();
}

bool KemWindowRenderVideoFrame(KemWindow* w, const KemVideoFrame* frame) { return submit(w, frame, false, nullptr, false); }
int32_t KemWindowRenderVideoFrameSync(KemWindow* w, const KemVideoFrame* frame) { return submitSync(w, frame, nullptr, false); }
bool KemWindowRenderVideoFrameToRect(KemWindow* w, const KemVideoFrame* frame, const KemRect* rect)
{
    return submit(w, frame, false, rect, false);
}
int32_t KemWindowRenderVideoFrameToRectSync(KemWindow* w, const KemVideoFrame* frame, const KemRect* rect)
{
    return submitSync(w, frame, rect, false);
}
bool KemWindowClear(KemWindow* w) { return submit(w, nullptr, false, nullptr, true); }
int32_t KemWindowClearSync(KemWindow* w) { return submitSync(w, nullptr, nullptr, true); }

bool KemWindowSetRenderDelay(KemWindow* w, uint32_t milliseconds)
{
    KemMutexGuard hold(&w->queueLock);
    __atomic_store_n(&w->renderDelay, milliseconds, __ATOMIC_RELAXED);
    uint32_t count = w->queueCount.load();
    if (count == 0)
        return true;
    KemTime newest = ringAt(w, count - 1)->time;
    for (uint32_t i = 0; i < count; i++)
    {
        KemWindowFrameEntry* e = ringAt(w, i);
        if (newest - e->time <= (KemTime)milliseconds * KEM_TIME_NS_PER_MS)
            break;
        KEM_LOG_DEBUG(UI, "Dropping frame for (%s) due to decreased delay of %dms.", NAME(w), (int)milliseconds);
        e->dropped = 1;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Render thread

static int32_t renderLoop(KemThread*, void* userData)
{
    KemWindow* w = (KemWindow*)userData;
    bool started = false, havePrevious = false;
    KemTime intervalStart = 0, previousFrameTime = 0, previousNow = 0;
    uint32_t frames = 0;
    for (;;)
    {
        KemSemaphoreWait(&w->wakeSemaphore);
        if (!w->running.load())
            break;
        if (!started)
        {
            intervalStart = KemClockNow(w->clock);
            started = true;
        }
        KemMutexLock(&w->queueLock);
        uint32_t n = w->queueCount.load();
        if (n == 0)
        {
            KemMutexUnlock(&w->queueLock);
            continue;
        }
        if (ringAt(w, 0)->dropped)
        {
            KemWindowFrameEntry e = ringPop(w);
            KemMutexUnlock(&w->queueLock);
            entryDiscard(w, &e);
            continue;
        }
        uint32_t delay = w->renderDelay;
        if (delay == 0)
        {
            while (w->queueCount.load() > w->queueLimit)
            {
                KemWindowFrameEntry e = ringPop(w);
                entryDiscard(w, &e);
                // Its wake-up is posted by its submitter, perhaps only after this lock.
                KemSemaphoreWait(&w->wakeSemaphore);
                KEM_LOG_DEBUG(UI, "Removing frame for (%s) due to queue limit. queue size is %d ", NAME(w), (int)n);
            }
        }
        else if (n > kHardQueueLimit - 3)
            KEM_LOG_DEBUG(UI, "Queue for (%s) is %d approaching the limit of %d with delay of %dms. Rendering now.",
                          NAME(w), (int)n, (int)kHardQueueLimit, (int)delay);
        else
        {
            // Each frame is held for the delay from its own submission. Measuring the queue's
            // span of time stamps instead never held a frame that arrived alone, so a steady
            // stream drawn as it came was never delayed at all.
            // A clear is not part of the stream the sound follows: drawn at once.
            KemWindowFrameEntry* head = ringAt(w, 0);
            KemTime left = head->queuedAt + (KemTime)delay * KEM_TIME_NS_PER_MS - KemClockNow(w->clock);
            if (left > 0 && KemYuv420ImageGetWidth(&head->image) != 0)
            {
                // Polled, so that a lowered delay, a clear or the end is seen soon; the frame
                // keeps its count.
                KemMutexUnlock(&w->queueLock);
                KemSemaphorePost(&w->wakeSemaphore);
                w->sleep(w->sleepContext, std::min(left, kHoldPoll));
                continue;
            }
            KEM_LOG_DEBUG(UI, "Adding Lip Sync delay for (%s) of %dms. queue size is %d", NAME(w), (int)delay, (int)n);
        }
        KemWindowFrameEntry e = ringPop(w);
        KemRect dest = w->destRect;
        KemMutexUnlock(&w->queueLock);

        // Smoothness: frames closer in wall time than in media time are spaced out.
        KemTime now = KemClockNow(w->clock);
        KemTime frameDelta = havePrevious ? e.time - previousFrameTime : 0;
        KemTime nowDelta = havePrevious ? now - previousNow : 0;
        previousFrameTime = e.time;
        previousNow = now;
        havePrevious = true;
        KemTime gap = frameDelta - nowDelta;
        if (gap > 10 * KEM_TIME_NS_PER_MS && nowDelta < KEM_TIME_NS_PER_S && frameDelta < KEM_TIME_NS_PER_S)
        {
            KemTime pause = gap - 5 * KEM_TIME_NS_PER_MS;
            w->sleep(w->sleepContext, pause);
            KEM_LOG_DEBUG(UI, "Adding Smoothness delay for (%s) of %dms queue size is %d delay %dms)", NAME(w),
                          (int)(pause / KEM_TIME_NS_PER_MS), (int)n, (int)delay);
        }

        uint32_t width = KemYuv420ImageGetWidth(&e.image), height = KemYuv420ImageGetHeight(&e.image);
        KEM_LOG_DEBUG(UI, "Rendering to window (%s) %p: image %ux%u: rect (%d,%d),(%ux%u)", NAME(w), (void*)w, width,
                      height, dest.left, dest.top, (unsigned)(dest.right - dest.left),
                      (unsigned)(dest.bottom - dest.top));
        int32_t result = w->render ? w->render(w->renderContext, w, &dest, &e.image)
                                   : KemDirectXRendererRenderImage(w->renderer, &w->rendererView, &dest, &e.image);
        w->lastRenderResult = result;

        if (++frames % 120 == 0)
        {
            KemTime t = KemClockNow(w->clock);
            // An interval under a millisecond counts as one.
            int64_t ms = std::max<int64_t>((t - intervalStart) / KEM_TIME_NS_PER_MS, 1);
            KEM_LOG_INFO(UI, "Rendered for (%s) FPS: %d TotalFrames: %d @ %ux%u", NAME(w), (int)(120000 / ms),
                         (int)frames, width, height);
            intervalStart = t;
        }
        if (e.syncRender)
        {
            w->syncResult = result;
            KemSemaphorePost(&w->renderedSemaphore);
        }
        if (result != 1 && w->renderResultCallback)
            w->renderResultCallback(w, result);
        entryDestroy(&e);
    }
    // Nothing queued is drawn any more: let waiting submitters go.
    KemMutexGuard hold(&w->queueLock);
    for (uint32_t i = 0; i < w->queueCount.load(); i++)
    {
        KemWindowFrameEntry* e = ringAt(w, i);
        if (e->syncRender)
        {
            w->syncResult = KEM_WINDOW_RESULT_NOT_RENDERED;
            KemSemaphorePost(&w->renderedSemaphore);
            e->syncRender = 0;
        }
    }
    return 0;
}

void KemWindowStopRenderThread(KemWindow* w)
{
    w->running = false;
    if (!w->renderThreadStarted)
        return;
    // A close on the loop thread and the owner's destruction may meet here: one joins, the
    // other waits until that is done.
    int expected = 0;
    if (w->stopState.compare_exchange_strong(expected, 1))
    {
        KemSemaphorePost(&w->wakeSemaphore);
        KemThreadJoin(&w->renderThread);
        w->stopState = 2;
        return;
    }
    while (w->stopState.load() != 2)
        KemThreadSleep(KEM_TIME_NS_PER_MS);
}

// ---------------------------------------------------------------------------------------
// Construction

static bool constructBase(KemWindow* w, KemWindowEventCallback callback, void* userData, KemAllocator* allocator,
                          uint32_t width, uint32_t height)
{
    std::memset((void*)w, 0, sizeof *w);
    new (&w->running) std::atomic<bool>(true);
    new (&w->queueCount) std::atomic<uint32_t>(0);
    new (&w->lastRenderResult) std::atomic<int32_t>(0);
    new (&w->syncResult) std::atomic<int32_t>(0);
    new (&w->stopState) std::atomic<int>(0);
    w->allocator = allocator ? allocator : KemAllocatorGetDefault();
    w->clientRect = {0, 0, (int32_t)width, (int32_t)height};
    w->windowRect = w->clientRect;
    w->scalingMode = 1;
    w->videoWidth = width;
    w->videoHeight = height;
    w->panAllowed = 1;
    w->alignX = w->alignY = 1;
    w->conversionMode = 2;
    w->queueLimit = 3;
    w->eventCallback = callback;
    w->userData = userData;
    w->clock = KemClockGetMonotonic();
    w->sleep = defaultSleep;
    KemMutexConstruct(&w->queueLock);
    KemMutexConstruct(&w->syncLock);
    KemMutexConstruct(&w->labelLock);
    KemSemaphoreConstruct(&w->wakeSemaphore, 0);
    KemSemaphoreConstruct(&w->renderedSemaphore, 0);
    KemVector_KemVideoLabelConstructDefault(&w->labels, w->allocator);
    KemStringConstructDefault(&w->name, w->allocator);
    KemYuv420ImageConstructDefault(&w->lastFrame.image, w->allocator);
    // Drawing "the last picture again" before any came draws the empty one.
    w->lastFrame.aspectNum = w->lastFrame.aspectDen = 1;
    w->rendererView = {&w->hwnd, &w->name, w->backgroundColor, &w->conversionMode, &w->labelLock, &w->labels};
    int32_t priority = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    if (!KemThreadConstruct(&w->renderThread, "KemWindow Renderer", priority, 0, renderLoop, w))
        return false;
    w->renderThreadStarted = KemThreadStart(&w->renderThread);
    return w->renderThreadStarted;
}

static void freeParts(KemWindow* w)
{
    KemVector_KemVideoLabelDestruct(&w->labels);
    if (w->children)
        KemAllocatorDeallocate(w->allocator, w->children, w->childCapacity * sizeof(KemWindow*));
    entryDestroy(&w->lastFrame);
    while (w->queueCount.load() > 0)
    {
        KemWindowFrameEntry e = ringPop(w);
        entryDestroy(&e);
    }
    if (w->queue)
        KemAllocatorDeallocate(w->allocator, w->queue, w->queueCapacity * sizeof(KemWindowFrameEntry));
    KemThreadDestruct(&w->renderThread);
    KemSemaphoreDestruct(&w->renderedSemaphore);
    KemSemaphoreDestruct(&w->wakeSemaphore);
    KemMutexDestruct(&w->labelLock);
    KemMutexDestruct(&w->syncLock);
    KemMutexDestruct(&w->queueLock);
    KemStringDestruct(&w->name);
}

static bool addChild(KemWindow* parent, KemWindow* child)
{
    if (parent->childCount == parent->childCapacity)
    {
        uint32_t capacity = parent->childCapacity ? parent->childCapacity * 2 : 2;
        auto** list = (KemWindow**)KemAllocatorAllocate(parent->allocator, capacity * sizeof(KemWindow*));
        if (!list)
            return false;
        if (parent->children)
        {
            std::memcpy(list, parent->children, parent->childCount * sizeof(KemWindow*));
            KemAllocatorDeallocate(parent->allocator, parent->children, parent->childCapacity * sizeof(KemWindow*));
        }
        parent->children = list;
        parent->childCapacity = capacity;
    }
    parent->children[parent->childCount++] = child;
    child->parent = parent;
    return true;
}

void KemWindowDetachFromParent(KemWindow* w)
{
    KemWindow* p = w->parent;
    if (!p)
        return;
    KemMutexGuard hold(&p->queueLock);
    for (uint32_t i = 0; i < p->childCount; i++)
        if (p->children[i] == w)
        {
            std::memmove(&p->children[i], &p->children[i + 1], (p->childCount - i - 1) * sizeof(KemWindow*));
            p->childCount--;
            break;
        }
    w->parent = nullptr;
}

// The native window, then the renderer; a full destruction when either fails.
static KemWindow* finishConstruction(KemWindow* w, int kind, const char* title)
{
    if (!w->renderThreadStarted || !KemWindowLoopCreate(w, kind, title))
    {
        KemWindowDestruct(w);
        return nullptr;
    }
    auto* renderer = (KemDirectXRenderer*)KemAllocatorAllocate(w->allocator, sizeof(KemDirectXRenderer));
    if (!renderer || !KemDirectXRendererConstruct(renderer, &w->rendererView, w->allocator))
    {
        if (renderer)
            KemAllocatorDeallocate(w->allocator, renderer, sizeof(KemDirectXRenderer));
        KemWindowDestruct(w);
        return nullptr;
    }
    w->renderer = renderer;
    return w;
}

KemWindow* KemWindowConstruct(KemWindow* w, const char* title, uint32_t width, uint32_t height,
                              KemWindowEventCallback callback, void* userData, KemAllocator* allocator)
{
    constructBase(w, callback, userData, allocator, width, height);
    return finishConstruction(w, KemWindowNativeTopLevel, title ? title : "");
}

KemWindow* KemWindowConstructChild(const KemWindowChildParams* p)
{
    KemWindow* w = p->window;
    uint32_t width = (uint32_t)std::max(0, p->rect.right - p->rect.left);
    uint32_t height = (uint32_t)std::max(0, p->rect.bottom - p->rect.top);
    constructBase(w, p->callback, p->userData, p->allocator, width, height);
    w->windowRect = p->rect;
    w->parentHwnd = p->parent ? p->parent->hwnd : 0;
    w->borderFlag = p->border;
    w->anchorFlags = p->anchorFlags;
    if (!w->parentHwnd)
    {
        KemWindowDestruct(w);
        return nullptr;
    }
    if (!finishConstruction(w, KemWindowNativeChild, nullptr))
        return nullptr;
    if (p->anchorFlags)
    {
        KemMutexGuard hold(&p->parent->queueLock);
        addChild(p->parent, w);
    }
    return w;
}

KemWindow* KemWindowConstructChildOfHandle(KemWindow* w, const uint32_t* parentHandle, const KemRect* rect,
                                           bool border, KemWindowEventCallback callback, void* userData,
                                           KemAllocator* allocator)
{
    uint32_t width = (uint32_t)std::max(0, rect->right - rect->left);
    uint32_t height = (uint32_t)std::max(0, rect->bottom - rect->top);
    constructBase(w, callback, userData, allocator, width, height);
    w->windowRect = *rect;
    w->parentHwnd = parentHandle ? *parentHandle : 0;
    w->borderFlag = border;
    if (!w->parentHwnd)
    {
        KemWindowDestruct(w);
        return nullptr;
    }
    return finishConstruction(w, KemWindowNativeChild, nullptr);
}

KemWindow* KemWindowConstructOnMonitor(KemWindow* w, uint32_t monitor, const char* title,
                                       KemWindowEventCallback callback, void* userData, KemAllocator* allocator)
{
    constructBase(w, callback, userData, allocator, 1, 1);
    KemRect r;
    if (!KemWindowGetMonitorRect(monitor, &r))
    {
        KemWindowDestruct(w);
        return nullptr;
    }
    w->windowRect = r;
    return finishConstruction(w, KemWindowNativePopup, title ? title : "");
}

void KemWindowDestruct(KemWindow* w)
{
    KemWindowStopRenderThread(w);
    KemWindowDetachFromParent(w);
    // Children still registered stay where they are, without a parent to follow. The loop
    // thread walks the child list under queueLock when this window's size changes.
    {
        KemMutexGuard hold(&w->queueLock);
        for (uint32_t i = 0; i < w->childCount; i++)
            w->children[i]->parent = nullptr;
        w->childCount = 0;
    }
    // No event 2 for an orderly destruction: the callback goes first (on the loop thread, which
    // is the one that reads it).
    KemWindowLoopDestroy(w);
    w->eventCallback = nullptr;
    if (w->renderer)
    {
        KemDirectXRendererDestruct(w->renderer);
        KemAllocatorDeallocate(w->allocator, w->renderer, sizeof(KemDirectXRenderer));
        w->renderer = nullptr;
    }
    KemWindowClearLabels(w);
    freeParts(w);
}

// ---------------------------------------------------------------------------------------
// Settings

void KemWindowSetScalingMode(KemWindow* w, uint32_t mode)
{
    KemMutexGuard hold(&w->queueLock);
    if (mode != w->scalingMode)
    {
        w->scalingMode = mode;
        w->layoutValid = 0;
    }
}

void KemWindowSetSizingMode(KemWindow* w, uint32_t mode)
{
    uint32_t old = w->sizingMode;
    if (mode == old)
        return;
    w->sizingMode = mode;
    if (old == 4)
        KemWindowSetFullScreen(w, false);
    if (mode == 4)
        KemWindowSetFullScreen(w, true);
    else
        resizeToVideo(w);
    KemWindowApplySizingHints(w);
}

void KemWindowGetRects(KemWindow* w, KemRect* client, KemRect* outer)
{
    KemMutexGuard hold(&w->queueLock);
    if (client)
        *client = w->clientRect;
    if (outer)
        *outer = w->windowRect;
}

// Read by the render thread while it draws.
void KemWindowSetFilterMode(KemWindow* w, uint32_t mode) { __atomic_store_n(&w->conversionMode, mode, __ATOMIC_RELAXED); }

bool KemWindowAddLabel(KemWindow* w, const KemVideoLabel* label)
{
    KemMutexGuard hold(&w->labelLock);
    return KemVector_KemVideoLabelPushBack(&w->labels, label);
}

void KemWindowClearLabels(KemWindow* w)
{
    KemMutexGuard hold(&w->labelLock);
    KemVector_KemVideoLabelClear(&w->labels);
}

bool KemWindowSetLabels(KemWindow* w, const KemVideoLabel* labels, uint32_t count)
{
    KemMutexGuard hold(&w->labelLock);
    KemVector_KemVideoLabelClear(&w->labels);
    for (uint32_t i = 0; i < count; i++)
        if (!KemVector_KemVideoLabelPushBack(&w->labels, &labels[i]))
            return false;
    return true;
}

bool KemWindowSetName(KemWindow* w, const char* name)
{
    // The render thread reads the name (its labels, its log lines) under the label lock.
    KemMutexGuard hold(&w->labelLock);
    return KemStringAssignCStr(&w->name, name ? name : "") != nullptr;
}

void KemWindowSetBackgroundColor(KemWindow* w, const uint8_t rgb[3]) { std::memcpy(w->backgroundColor, rgb, 3); }

bool KemWindowSetRenderResultCallback(KemWindow* w, KemWindowRenderResultCallback callback)
{
    w->renderResultCallback = callback;
    return true;
}

uint32_t KemWindowGetPixelScale(KemWindow*) { return 1; }

void KemWindowSetTiming(KemWindow* w, const KemClock* clock, KemWindowSleepFunc sleep, void* sleepContext)
{
    w->clock = clock ? clock : KemClockGetMonotonic();
    w->sleep = sleep ? sleep : defaultSleep;
    w->sleepContext = sleepContext;
}

void KemWindowSetRenderFunction(KemWindow* w, KemWindowRenderFunc render, void* context)
{
    w->render = render;
    w->renderContext = context;
}

bool KemWindowSetVsync(KemWindow* w, bool on) { return w->renderer ? KemDirectXRendererSetVsync(w->renderer, on) : true; }

bool KemWindowSetCpuColorConversion(KemWindow* w, bool on)
{
    return w->renderer ? KemDirectXRendererSetCpuColorConversion(w->renderer, on) : true;
}

void KemWindowSetParent(KemWindow* w, KemWindow* parent)
{
    uint32_t handle = parent ? parent->hwnd : 0;
    KemWindowSetParentHandle(w, &handle);
    if (parent && w->anchorFlags)
    {
        KemMutexGuard hold(&parent->queueLock);
        addChild(parent, w);
    }
}

// ---------------------------------------------------------------------------------------
// Anchors and pan (message-loop thread)

void KemWindowClientSizeChanged(KemWindow* w, int32_t dx, int32_t dy)
{
    KemWindow* moved[64];
    KemRect rects[64];
    uint32_t n = 0;
    {
        KemMutexGuard hold(&w->queueLock);
        w->layoutValid = 0;
        for (uint32_t i = 0; i < w->childCount && n < 64; i++)
        {
            KemWindow* c = w->children[i];
            KemRect r = c->windowRect;
            if (c->anchorFlags & 4)
            {
                if (!(c->anchorFlags & 8))
                    r.left += dx;
                r.right += dx;
            }
            if (c->anchorFlags & 2)
            {
                if (!(c->anchorFlags & 1))
                    r.top += dy;
                r.bottom += dy;
            }
            moved[n] = c;
            rects[n++] = r;
        }
    }
    for (uint32_t i = 0; i < n; i++)
        KemWindowMove(moved[i], &rects[i], true);
}

void KemWindowDragTo(KemWindow* w, int32_t x, int32_t y, bool leftHeld)
{
    KemMutexGuard hold(&w->queueLock);
    if (leftHeld)
    {
        w->panX += x - w->dragX;
        w->panY += y - w->dragY;
    }
    w->dragX = x;
    w->dragY = y;
}

void KemWindowKeepAspectOnSizing(KemWindow* w, KemRect* r, uint32_t edge, int32_t nonClientWidth,
                                 int32_t nonClientHeight)
{
    if (w->videoWidth == 0 || w->videoHeight == 0)
        return;
    int64_t nw = r->right - r->left - nonClientWidth, nh = r->bottom - r->top - nonClientHeight;
    int64_t W = w->videoWidth, H = w->videoHeight;
    bool byHeight = edge == 1 || (edge == 2 && nw * H < nh * W);
    if (byHeight)
        r->right = r->left + nonClientWidth + (int32_t)(nh * W / H);
    else
        r->bottom = r->top + nonClientHeight + (int32_t)(nw * H / W);
}
