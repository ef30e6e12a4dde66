/*
 * Runs the part of a camera that does not depend on the platform: it keeps the formats, state and
 * callbacks, and leaves the capture itself to back-end functions whose names end in an underscore.
 * Construction lets the back end fill the format list, then sorts it and picks a current format.
 * Start records the settings and launches the back end, and Stop passes through a Stopping state
 * while the back end winds down. Frames and suspension notices come back through the deliver and
 * notify functions. Where both locks are held together, deviceLock is taken before callbackLock,
 * and this code holds neither while an application callback runs.
 */
#include "Capture/KemVideoCapturer.h"

#include <cinttypes>
#include <algorithm>
#include <cstring>

#include "Capture/KemVideoCapturerDirectShow.h"
#include "Os/KemLog.h"
#include "Os/KemThread.h"
#include "Os/KemTime.h"

KEM_VECTOR_IMPLEMENT_IN(KemVideoCapturerFormat, KemVideoCapturerFormat, "KemVideoCapturerFormat");

KEM_LOG_CATEGORY(KemVideoCapturerGetLogCategory, "KemVideoCapturer", "Video Capturer")

#define VC_LOG(level, ...) KEM_LOG(level, KemVideoCapturerGetLogCategory(), __VA_ARGS__)

KemVideoCapturerFormat* KemVideoCapturerFormatConstruct(KemVideoCapturerFormat* f, const KemMediaFormat* format,
                                                        uint32_t width, uint32_t height, KemTime frameInterval)
{
    f->format = *format;
    f->width = width;
    f->height = height;
    // Storing the default for 0 keeps later divisions by the interval defined: 0 becomes 33333333,
    // which reads back as 30 frames per second.
    f->frameInterval = frameInterval == 0 ? KEM_VIDEO_CAPTURER_DEFAULT_INTERVAL : frameInterval;
    return f;
}

// Compares the same fields that the ordering below uses, so equal formats end up side by side
// after a sort, which SortUnique depends on. Intervals must match to the nanosecond.
bool KemVideoCapturerFormatEqual(const KemVideoCapturerFormat* a, const KemVideoCapturerFormat* b)
{
    return KemMediaFormatEqual(&a->format, &b->format) && a->width == b->width && a->height == b->height &&
           a->frameInterval == b->frameInterval;
}

bool KemVideoCapturerFormatLess(const KemVideoCapturerFormat* a, const KemVideoCapturerFormat* b)
{
    if (a->height != b->height)
        return a->height < b->height;
    if (a->width != b->width)
        return a->width < b->width;
    // The longer interval sorts first, so the slower rate leads: at 640x480, 33333333 ns (30 fps)
    // comes before 16666666 ns (60 fps). The first entry of a sorted list is thus the smallest
    // size at its slowest rate.
    if (a->frameInterval != b->frameInterval)
        return a->frameInterval > b->frameInterval;
    return KemMediaFormatLess(&a->format, &b->format);
}

int64_t KemVideoCapturerFormatGetFrameRate(const KemVideoCapturerFormat* f)
{
    // Integer division drops the fraction: 33366700 ns is about 29.97 fps and gives 29. Intervals
    // above one second give 0.
    return f->frameInterval > 0 ? 1000000000LL / f->frameInterval : 0;
}

namespace
{
// Needs every field below to be constructed and neither lock held. Besides the destructor, it
// serves a failed construction and the temporary in KemVideoCapturerAssign, which has locks of its
// own.
void DestructFields(KemVideoCapturer* d)
{
    KemVector_KemVideoCapturerFormatDestruct(&d->formats);
    KemStringDestruct(&d->description);
    KemStringDestruct(&d->id);
    KemStringDestruct(&d->name);
    KemMutexDestruct(&d->callbackLock);
    KemMutexDestruct(&d->deviceLock);
}

// Sorts, drops adjacent duplicates (the first stays).
void SortUnique(KemVector_KemVideoCapturerFormat* v)
{
    KemVector_KemVideoCapturerFormatSort(v);
    uint32_t n = KemVector_KemVideoCapturerFormatSize(v);
    if (n < 2)
        return;
    // Compacts in place, with kept as the length of the unique front part. For A A B B C, B moves
    // to index 1 and C to index 2, kept ends at 3, and the last two slots are erased.
    KemVideoCapturerFormat* base = KemVector_KemVideoCapturerFormatAt(v, 0);
    uint32_t kept = 1;
    for (uint32_t i = 1; i < n; ++i)
        if (!KemVideoCapturerFormatEqual(&base[kept - 1], &base[i]))
            base[kept++] = base[i];
    KemVector_KemVideoCapturerFormatEraseRange(v, base + kept, base + n);
}

void LogCapabilities(KemVideoCapturer* d)
{
    uint32_t count = KemVector_KemVideoCapturerFormatSize(&d->formats);
    if (count == 0)
        return;
    uint32_t size = 23 * count - 1;
    char* text = static_cast<char*>(KemAllocatorAllocate(d->allocator, size));
    // Without memory only the log line is lost; construction still succeeds.
    if (!text)
        return;
    text[0] = 0;
    size_t used = 0;
    for (uint32_t i = 0; i < count && used + 1 < size; ++i)
    {
        const KemVideoCapturerFormat* f = KemVector_KemVideoCapturerFormatAt(&d->formats, i);
        char code[5];
        int n = KemSnprintf(text + used, size - used, i + 1 < count ? "%dx%d@%.2f/%s, " : "%dx%d@%.2f/%s",
                            (int)f->width, (int)f->height, 1e9 / (double)f->frameInterval,
                            KemMediaFormatToString(&f->format, code));
        if (n < 0)
            break;
        // A printf-style result can be larger than what fitted, so used is capped at size - 1.
        // That keeps the next offset inside the buffer and ends the loop once it is full.
        used = std::min<size_t>(used + (size_t)n, size - 1);
    }
    text[size - 1] = 0;
    VC_LOG(KemLogLevelInfo, "Video Capturer %s (%s) Capbilities: %s", KemStringGetCStr(&d->name),
           KemStringGetCStr(&d->id), text);
    KemAllocatorDeallocate(d->allocator, text, size);
}
} // namespace

KemVideoCapturer* KemVideoCapturerConstructWithImplementation(KemVideoCapturer* d, const char* name, const char* id,
                                                              const char* description, int32_t,
                                                              KemAllocator* allocator)
{
    d->state = KemVideoCapturerStateStopped;
    d->running = d->inFrameCallback = d->inSuspendedCallback = d->inUnsuspendedCallback = false;
    d->allocator = allocator;
    d->frameCallback = nullptr;
    d->appData = nullptr;
    d->suspendedCallback = d->unsuspendedCallback = nullptr;
    d->suspendedUserData = d->unsuspendedUserData = nullptr;
    d->backEnd = nullptr;
    KemMutexConstruct(&d->deviceLock);
    KemMutexConstruct(&d->callbackLock);
    // A null text is stored as an empty string. Each flag below implies the one before it, so the
    // failure branch releases exactly the strings that were built.
    bool named = KemStringConstructCStr(&d->name, name ? name : "", allocator) != nullptr;
    bool identified = named && KemStringConstructCStr(&d->id, id ? id : "", allocator) != nullptr;
    bool described =
        identified && KemStringConstructCStr(&d->description, description ? description : "", allocator) != nullptr;
    if (!described)
    {
        if (identified)
            KemStringDestruct(&d->id);
        if (named)
            KemStringDestruct(&d->name);
        KemMutexDestruct(&d->callbackLock);
        KemMutexDestruct(&d->deviceLock);
        return nullptr;
    }
    // The list must exist before the back end is asked, both to receive the formats and so that
    // DestructFields can release it if the back end fails.
    KemVector_KemVideoCapturerFormatConstructDefault(&d->formats, allocator);
    if (!KemVideoCapturerConstruct_(d))
    {
        DestructFields(d);
        return nullptr;
    }
    // Must precede the choice of the current format, which takes entry 0 of the sorted list.
    SortUnique(&d->formats);
    if (KemVector_KemVideoCapturerFormatSize(&d->formats) > 0)
        d->currentFormat = *KemVector_KemVideoCapturerFormatAt(&d->formats, 0);
    else
    {
        // With no formats, the current format is a 1x1 placeholder with the longest possible
        // interval, whose frame rate works out as 0.
        KemMediaFormat none;
        KemMediaFormatConstructFromString(&none, "NULL");
        KemVideoCapturerFormatConstruct(&d->currentFormat, &none, 1, 1, INT64_MAX);
    }
    LogCapabilities(d);
    return d;
}

KemVideoCapturer* KemVideoCapturerConstruct(KemVideoCapturer* device, const char* name, const char* id,
                                            const char* description, KemAllocator* allocator)
{
    return KemVideoCapturerConstructWithImplementation(device, name, id, description, 0, allocator);
}

namespace
{
// The callbacks, application data and current format (under both devices' locks).
void CopySettings(KemVideoCapturer* d, const KemVideoCapturer* source)
{
    // The state, running flag and back-end pointer are not copied, because they belong to one
    // device's own capture.
    d->frameCallback = source->frameCallback;
    d->appData = source->appData;
    d->suspendedCallback = source->suspendedCallback;
    d->suspendedUserData = source->suspendedUserData;
    d->unsuspendedCallback = source->unsuspendedCallback;
    d->unsuspendedUserData = source->unsuspendedUserData;
    d->currentFormat = source->currentFormat;
}
} // namespace

KemVideoCapturer* KemVideoCapturerConstructCopy(KemVideoCapturer* d, KemVideoCapturer* source)
{
    // Both source locks are held to the end, so the copied list, current format and callbacks all
    // belong to the same moment.
    KemMutexGuard hold(&source->deviceLock);
    KemMutexGuard holdCallbacks(&source->callbackLock);
    KemAllocator* allocator = source->allocator;
    bool named = KemStringConstructCopy(&d->name, &source->name) != nullptr;
    bool identified = named && KemStringConstructCopy(&d->id, &source->id) != nullptr;
    bool described = identified && KemStringConstructCopy(&d->description, &source->description) != nullptr;
    bool listed = described && KemVector_KemVideoCapturerFormatConstructCopy(&d->formats, &source->formats);
    if (!listed)
    {
        if (described)
            KemStringDestruct(&d->description);
        if (identified)
            KemStringDestruct(&d->id);
        if (named)
            KemStringDestruct(&d->name);
        return nullptr;
    }
    // The new device's locks are made only after the last step that can fail, so the failure
    // branch above has no mutex to destroy.
    KemMutexConstruct(&d->deviceLock);
    KemMutexConstruct(&d->callbackLock);
    d->state = KemVideoCapturerStateStopped;
    d->running = d->inFrameCallback = d->inSuspendedCallback = d->inUnsuspendedCallback = false;
    d->backEnd = nullptr;
    d->allocator = allocator;
    CopySettings(d, source);
    return d;
}

bool KemVideoCapturerAssign(KemVideoCapturer* d, KemVideoCapturer* source)
{
    // Returning here keeps a self-assignment from reaching the stop below and ending the device's
    // own capture.
    if (d == source)
        return true;
    KemVideoCapturer copy;
    // The copy is made first, so a failure leaves d untouched and still capturing. The source's
    // locks are released again before d's are taken, so two devices assigned to each other at once
    // never wait for one another's locks.
    if (!KemVideoCapturerConstructCopy(&copy, source))
        return false;
    // Stop takes d's locks itself, so it has to run before the guards below. It also clears the
    // frame callback, which CopySettings then replaces with the source's.
    KemVideoCapturerStop(d);
    KemMutexGuard hold(&d->deviceLock);
    KemMutexGuard holdCallbacks(&d->callbackLock);
    KemStringSwap(&d->name, &copy.name);
    KemStringSwap(&d->id, &copy.id);
    KemStringSwap(&d->description, &copy.description);
    KemVector_KemVideoCapturerFormatSwap(&d->formats, &copy.formats);
    CopySettings(d, &copy);
    // After the swaps, copy holds d's former strings and list, and this releases them.
    DestructFields(&copy);
    return true;
}

void KemVideoCapturerDestruct(KemVideoCapturer* d)
{
    KemVideoCapturerStop(d);
    {
        KemMutexGuard hold(&d->callbackLock);
        // Cleared before the wait below, so no new suspension callback can begin while it waits
        // for a running one.
        d->suspendedCallback = d->unsuspendedCallback = nullptr;
    }
    // Polls every 20 ms with the lock released during the sleep, because Notify needs that lock to
    // clear its flag. Destroying a device from inside its own suspension callback would therefore
    // wait forever.
    for (;;)
    {
        {
            KemMutexGuard hold(&d->callbackLock);
            if (!d->inSuspendedCallback && !d->inUnsuspendedCallback)
                break;
        }
        KemThreadSleep(20 * KEM_TIME_NS_PER_MS);
    }
    // The back end is released while the device's strings, list and locks still exist.
    KemVideoCapturerDestruct_(d);
    DestructFields(d);
}

namespace
{
// The start itself, with the device lock held and no stop under way.
bool StartLocked(KemVideoCapturer* d, uint32_t width, uint32_t height, const KemMediaFormat* format,
                 KemTime frameInterval, KemVideoCapturerFrameCallback callback, void* appData)
{
    if (d->state == KemVideoCapturerStateStarted)
        return true;
    KemMediaFormat chosen;
    // Only a missing pixel format is looked up in the list. A format given by the caller is not
    // checked against it, nor are width and height, so accepting them is up to the back end.
    if (format)
        chosen = *format;
    else if (KemVector_KemVideoCapturerFormatSize(&d->formats) > 0)
        chosen = KemVector_KemVideoCapturerFormatAt(&d->formats, 0)->format;
    else
        return false;
    // 0 is let through because it selects the default interval below; 1 to 99 are refused and 100
    // is accepted.
    if (frameInterval != 0 && frameInterval < KEM_VIDEO_CAPTURER_MIN_INTERVAL)
    {
        VC_LOG(KemLogLevelError, "Video capturer %s (%s) refused frame interval %lld", KemStringGetCStr(&d->name),
               KemStringGetCStr(&d->id), (long long)frameInterval);
        return false;
    }
    // Set before the back end starts, so that it finds the requested configuration in the device.
    KemVideoCapturerFormatConstruct(&d->currentFormat, &chosen, width, height, frameInterval);
    char code[5];
    VC_LOG(KemLogLevelInfo,
           "Video capturer %s (%s) started with configuration: {format=%s, fps=%u, interval=%lld, width=%u, "
           "height=%u}",
           KemStringGetCStr(&d->name), KemStringGetCStr(&d->id), KemMediaFormatToString(&chosen, code),
           (unsigned)KemVideoCapturerFormatGetFrameRate(&d->currentFormat),
           (long long)d->currentFormat.frameInterval, width, height);
    if (!d->running)
    {
        {
            // Callback and application data are in place before the back end starts, since frames
            // may arrive from another thread at once. Such a frame waits in
            // KemVideoCapturerDeliverFrame for deviceLock, held here, so the back end must not
            // wait for a delivered frame while starting.
            KemMutexGuard holdCallback(&d->callbackLock);
            d->frameCallback = callback;
        }
        d->appData = appData;
        if (!KemVideoCapturerStart_(d))
            return false;
    }
    d->running = true;
    d->state = KemVideoCapturerStateStarted;
    return true;
}
} // namespace

bool KemVideoCapturerStart(KemVideoCapturer* d, uint32_t width, uint32_t height, const KemMediaFormat* format,
                           KemTime frameInterval, KemVideoCapturerFrameCallback callback, void* appData)
{
    // A stop under way is waited out, and the state is read again in the same hold as the start:
    // a stop that began between a look and the start would take the new back end and leave the
    // one it meant to stop running.
    for (;;)
    {
        {
            KemMutexGuard hold(&d->deviceLock);
            if (d->state != KemVideoCapturerStateStopping)
                return StartLocked(d, width, height, format, frameInterval, callback, appData);
        }
        // Sleeps with the lock released, because Stop needs it to store the Stopped state. A start
        // can thus lag up to half a second behind the end of a stop.
        KemThreadSleep(500 * KEM_TIME_NS_PER_MS);
    }
}

void KemVideoCapturerStop(KemVideoCapturer* d)
{
    {
        KemMutexGuard hold(&d->callbackLock);
        // Cleared first, even if the device turns out not to be started: a frame that arrives
        // afterwards finds no callback and is dropped.
        d->frameCallback = nullptr;
    }
    bool wasRunning;
    {
        KemMutexGuard hold(&d->deviceLock);
        // Only one caller gets past this check for each start, so the back end is not stopped
        // twice.
        if (d->state != KemVideoCapturerStateStarted)
            return;
        // The state can be set to Started from outside without a capture; the back end is then not
        // asked to stop.
        wasRunning = d->running;
        if (wasRunning)
            VC_LOG(KemLogLevelInfo, "Video capturer %s (%s) stopped", KemStringGetCStr(&d->name),
                   KemStringGetCStr(&d->id));
        d->running = false;
        d->state = KemVideoCapturerStateStopping;
    }
    // Called without deviceLock, because a frame being delivered needs that lock to read the
    // application data. Holding it here could deadlock with a back end that waits for its capture
    // thread.
    if (wasRunning)
        KemVideoCapturerStop_(d);
    KemMutexGuard hold(&d->deviceLock);
    d->state = KemVideoCapturerStateStopped;
}

bool KemVideoCapturerDeliverFrame(KemVideoCapturer* d, const KemVideoFrame* frame)
{
    KemVideoCapturerFrameCallback callback;
    void* appData;
    {
        KemMutexGuard hold(&d->callbackLock);
        callback = d->frameCallback;
        if (!callback)
            return true;
        // Set under the lock: a stop that clears the callback after this finds the flag set.
        d->inFrameCallback = true;
    }
    {
        // Taken only after callbackLock is released; nesting it the other way round would reverse
        // the order used by StartLocked and could deadlock.
        KemMutexGuard hold(&d->deviceLock);
        appData = d->appData;
    }
    // No lock is held here, so the application can call the getters or change its data from inside
    // the callback.
    callback(d, frame, appData);
    KemMutexGuard hold(&d->callbackLock);
    d->inFrameCallback = false;
    return true;
}

namespace
{
// Stores callback and data together under callbackLock, so Notify never sees a new function with
// old data. A null callback unregisters. The back end is told after both locks are released, on
// every registration.
bool Register(KemVideoCapturer* d, KemVideoCapturerSuspendCallback* slot, void** data,
              KemVideoCapturerSuspendCallback cb, void* userData)
{
    {
        KemMutexGuard hold(&d->deviceLock);
        KemMutexGuard holdCallback(&d->callbackLock);
        *slot = cb;
        *data = userData;
    }
    KemVideoCapturerRegisterSuspendCallbacks_(d);
    return true;
}

// slot, data and flag must be fields of d guarded by callbackLock, and text must hold two %s, for
// the name and then the id.
bool Notify(KemVideoCapturer* d, const char* text, KemVideoCapturerSuspendCallback* slot, void** data, bool* flag)
{
    KemMutexLock(&d->callbackLock);
    VC_LOG(KemLogLevelInfo, text, KemStringGetCStr(&d->name), KemStringGetCStr(&d->id));
    if (*slot)
    {
        // Local copies are used for the call, since the fields may be replaced once the lock is
        // released. The flag, set before the unlock, makes the destructor wait until the call has
        // returned.
        KemVideoCapturerSuspendCallback cb = *slot;
        void* userData = *data;
        *flag = true;
        KemMutexUnlock(&d->callbackLock);
        cb(d, userData);
        KemMutexLock(&d->callbackLock);
        *flag = false;
    }
    KemMutexUnlock(&d->callbackLock);
    return true;
}
} // namespace

bool KemVideoCapturerRegisterSuspendedCallback(KemVideoCapturer* d, KemVideoCapturerSuspendCallback cb, void* userData)
{
    return Register(d, &d->suspendedCallback, &d->suspendedUserData, cb, userData);
}

bool KemVideoCapturerRegisterUnsuspendedCallback(KemVideoCapturer* d, KemVideoCapturerSuspendCallback cb,
                                                 void* userData)
{
    return Register(d, &d->unsuspendedCallback, &d->unsuspendedUserData, cb, userData);
}

bool KemVideoCapturerNotifySuspended(KemVideoCapturer* d)
{
    return Notify(d, "Video Capturer %s (%s) has been suspended", &d->suspendedCallback, &d->suspendedUserData,
                  &d->inSuspendedCallback);
}

bool KemVideoCapturerNotifyUnsuspended(KemVideoCapturer* d)
{
    return Notify(d, "Video Capturer %s (%s) has been unsuspended", &d->unsuspendedCallback,
                  &d->unsuspendedUserData, &d->inUnsuspendedCallback);
}

// These three return pointers to the device's own fields without locking: an assignment to the
// device changes the text behind them, and destruction ends their validity.
const KemString* KemVideoCapturerGetName(const KemVideoCapturer* d) { return &d->name; }
const KemString* KemVideoCapturerGetId(const KemVideoCapturer* d) { return &d->id; }
const KemString* KemVideoCapturerGetDescription(const KemVideoCapturer* d) { return &d->description; }

uint32_t KemVideoCapturerGetNumFormats(KemVideoCapturer* d)
{
    KemMutexGuard hold(&d->deviceLock);
    return KemVector_KemVideoCapturerFormatSize(&d->formats);
}

const KemVideoCapturerFormat* KemVideoCapturerGetFormat(KemVideoCapturer* d, uint32_t index)
{
    KemMutexGuard hold(&d->deviceLock);
    // The lock covers only the lookup. The returned entry belongs to the device's list and must
    // not be used after the device is assigned to or destroyed.
    return index < KemVector_KemVideoCapturerFormatSize(&d->formats) ? KemVector_KemVideoCapturerFormatAt(&d->formats, index)
                                                                     : nullptr;
}

bool KemVideoCapturerGetFormats(KemVideoCapturer* d, KemVector_KemVideoCapturerFormat* formats)
{
    KemMutexGuard hold(&d->deviceLock);
    return KemVector_KemVideoCapturerFormatAssign(formats, &d->formats);
}

const KemVideoCapturerFormat* KemVideoCapturerGetCurrentFormat(KemVideoCapturer* d)
{
    KemMutexGuard hold(&d->deviceLock);
    // Points at the live field, so a later start or KemVideoCapturerSetCurrentFormat changes what
    // the caller sees.
    return &d->currentFormat;
}

bool KemVideoCapturerSetCurrentFormat(KemVideoCapturer* d, const KemVideoCapturerFormat* format)
{
    KemMutexGuard hold(&d->deviceLock);
    // Only stores the value: the back end is not told, and the next start overwrites it with its
    // own arguments.
    d->currentFormat = *format;
    return true;
}

uint32_t KemVideoCapturerGetFrameRate(KemVideoCapturer* d)
{
    KemMutexGuard hold(&d->deviceLock);
    return (uint32_t)KemVideoCapturerFormatGetFrameRate(&d->currentFormat);
}

KemTime KemVideoCapturerGetFrameInterval(KemVideoCapturer* d)
{
    KemMutexGuard hold(&d->deviceLock);
    return d->currentFormat.frameInterval;
}

bool KemVideoCapturerIsStarted(KemVideoCapturer* d)
{
    KemMutexGuard hold(&d->deviceLock);
    // Turns false as soon as a stop begins, while the back end may still be winding down; the
    // state then reads Stopping.
    return d->running;
}

int32_t KemVideoCapturerGetState(KemVideoCapturer* d)
{
    KemMutexGuard hold(&d->deviceLock);
    return d->state;
}

void KemVideoCapturerSetState(KemVideoCapturer* d, int32_t state)
{
    KemMutexGuard hold(&d->deviceLock);
    // Changes the number alone; no capture starts or ends and running keeps its value. Storing
    // Stopping makes KemVideoCapturerStart wait until another state is stored.
    d->state = state;
}

void KemVideoCapturerSetAppData(KemVideoCapturer* d, void* appData)
{
    KemMutexGuard hold(&d->deviceLock);
    // Read afresh for each frame, so a change takes effect during a running capture. A start that
    // launches the back end replaces it.
    d->appData = appData;
}

void* KemVideoCapturerGetAppData(KemVideoCapturer* d)
{
    KemMutexGuard hold(&d->deviceLock);
    return d->appData;
}

bool KemVideoCapturerIsCapturing(KemVideoCapturer* d)
{
    KemMutexGuard hold(&d->deviceLock);
    // The back end is asked with deviceLock held, unlike in Stop, so its answer must not depend on
    // another thread getting that lock.
    return KemVideoCapturerIsCapturing_(d);
}

bool KemVideoCapturerShowSettingsDialog(KemVideoCapturer* d, void* parentWindow)
{
    return KemVideoCapturerShowSettingsDialog_(d, parentWindow);
}

bool KemVideoCapturerShowSettingsDialogOnDesktop(KemVideoCapturer* d)
{
    return KemVideoCapturerShowSettingsDialog_(d, nullptr);
}

bool KemVideoCapturerIsExcluded(KemVideoCapturer*) { return false; }

bool KemVideoCapturerEqual(const KemVideoCapturer* a, const KemVideoCapturer* b)
{
    // Identity is the id alone, so a copy equals its source even if their current formats or
    // states differ.
    return KemStringEqual(&a->id, &b->id);
}

bool KemVideoCapturerInitialize()
{
    // The log category comes first; if it cannot be registered, the back end is not started.
    return KemVideoCapturerGetLogCategory() >= 0 && KemVideoCapturerDirectShowInitialize();
}

void KemVideoCapturerUninitialize() {}
