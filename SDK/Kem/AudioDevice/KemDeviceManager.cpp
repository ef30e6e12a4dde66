/*
 * Keeps one ordered list of audio devices in step with the system's list and reports the
 * differences to the attached client handles. A refresh reads the system's list, drops devices
 * that have gone, appends new ones and then points the virtual device at the current default,
 * sending events along the way. Refreshes come from the first client's start, from the polling
 * thread or from an update call made while no client is attached. startStopLock serialises
 * attaching and detaching, while deviceLock covers the device and client lists and stays held
 * during callbacks. Device objects belong to the manager, so clients hold borrowed pointers.
 */
#include "AudioDevice/KemDeviceManager.h"

#include <cstring>
#include <string>
#include <vector>

#include "Os/KemLog.h"
#include "Os/KemTime.h"

namespace
{
struct Info
{
    std::string id, name, manufacturer;
};

#define DM_LOG(m, level, ...) KEM_LOG(level, (m)->kind->category(), __VA_ARGS__)

uint32_t Count(KemDeviceManagerInternal* m) { return KemVector_KemVoidPtrSize(&m->devices); }
// Callers keep i below Count and hold deviceLock, or are tearing the manager down.
void* At(KemDeviceManagerInternal* m, uint32_t i) { return *KemVector_KemVoidPtrAt(&m->devices, i); }

// Under deviceLock.
void Tell(KemDeviceManagerInternal* m, uint32_t event, void* device)
{
    for (KemListNode_KemVoidPtr* n = KemList_KemVoidPtrBegin(&m->clients); n != KemList_KemVoidPtrEnd(&m->clients);
         n = KemList_KemVoidPtrNext(n))
    {
        // The callback runs before the loop reads the node's successor, so it must not detach a
        // client from within the event.
        auto* h = static_cast<KemDeviceManagerHandle*>(n->value);
        if (h->eventCallback)
            h->eventCallback(h, event, device, h->userData);
    }
}

void RemoveAt(KemDeviceManagerInternal* m, uint32_t i, bool tell)
{
    // The pointer is kept because the entry leaves the vector first. Clients are then told while
    // the object is still alive, and it is destroyed only after the last callback has returned.
    void* d = At(m, i);
    KemVector_KemVoidPtrErase(&m->devices, KemVector_KemVoidPtrAt(&m->devices, i));
    if (tell)
        Tell(m, KEM_DEVICE_MANAGER_EVENT_REMOVED, d);
    m->kind->destroy(d, m->allocator);
}

// Whether a listed entry is this device.
bool Same(KemDeviceManagerInternal* m, const Info& info, void* device)
{
    // With matchNames set, a device that keeps its id but changes its name counts as a different
    // one: the old entry is removed and a new one added.
    return info.id == m->kind->id(device) && (!m->matchNames || info.name == m->kind->name(device));
}

bool Listed(KemDeviceManagerInternal* m, const std::vector<Info>& infos, void* device)
{
    for (const Info& i : infos)
        if (Same(m, i, device))
            return true;
    return false;
}

// Remove step against the system's list (empty: everything goes).
void RemoveStep(KemDeviceManagerInternal* m, const std::vector<Info>& infos)
{
    const KemDeviceManagerKind* k = m->kind;
    // The index advances only past kept entries, because an erase moves the next one into slot i.
    // With virtual, A, B held and only B listed, A goes at i = 1, B slides into slot 1 and is
    // checked there.
    for (uint32_t i = 0; i < Count(m);)
    {
        void* d = At(m, i);
        if (k->isVirtual(d) || Listed(m, infos, d))
        {
            ++i;
            continue;
        }
        DM_LOG(m, KemLogLevelInfo, k->removed, k->name(d), k->id(d));
        RemoveAt(m, i, true);
    }
    // The virtual device survives the loop above and goes only when it is the last entry left. An
    // empty system list therefore clears the physical devices first and the virtual one after
    // them.
    if (m->virtualDevices && Count(m) == 1)
    {
        void* d = At(m, 0);
        if (k->isVirtual(d))
        {
            DM_LOG(m, KemLogLevelInfo, k->virtualRemoved, k->name(d), k->physicalId(d));
            RemoveAt(m, 0, true);
        }
        else
            DM_LOG(m, KemLogLevelWarning, k->notVirtual, k->name(d), k->id(d));
    }
}

bool Append(KemDeviceManagerInternal* m, const Info& info, bool isVirtual)
{
    const KemDeviceManagerKind* k = m->kind;
    void* d = isVirtual ? k->construct("Same as system", "0", "Default OS device", m->deviceUserData, true, m->allocator)
                        : k->construct(info.name.c_str(), info.id.c_str(), info.manufacturer.c_str(),
                                       m->deviceUserData, false, m->allocator);
    // A device the vector could not take has no owner, so it is destroyed here. Clearing d sends
    // this case through the same warning as a failed construct.
    if (d && !KemVector_KemVoidPtrPushBack(&m->devices, &d))
    {
        k->destroy(d, m->allocator);
        d = nullptr;
    }
    if (!d)
    {
        DM_LOG(m, KemLogLevelWarning, k->unableToAdd, info.name.c_str(), info.id.c_str());
        return false;
    }
    DM_LOG(m, KemLogLevelInfo, k->added, info.name.c_str(), info.id.c_str());
    return true;
}

// Under deviceLock: the first non-virtual device with the system's default id.
void* SystemDefault(KemDeviceManagerInternal* m)
{
    char id[512];
    if (!m->kind->defaultId(id, sizeof(id)))
    {
        DM_LOG(m, KemLogLevelError, "Failed to get default device id");
        return nullptr;
    }
    for (uint32_t i = 0; i < Count(m); ++i)
    {
        void* d = At(m, i);
        // The virtual device is passed over so that the result is a physical device, which the
        // refresh can use as the target of a switch.
        if (!m->kind->isVirtual(d) && strcmp(m->kind->id(d), id) == 0)
            return d;
    }
    return nullptr;
}

KemDeviceManagerInternal* Attached(KemDeviceManagerHandle* h) { return h ? h->manager : nullptr; }
} // namespace

KemDeviceManagerInternal* KemDeviceManagerInternalConstruct(KemDeviceManagerInternal* m, const KemDeviceManagerKind* kind,
                                                            bool virtualDevices, KemAllocator* allocator)
{
    // The semaphore comes first because it is the one step checked for failure, so returning null
    // leaves nothing to undo.
    if (!KemSemaphoreConstructBinary(&m->detectorWake))
        return nullptr;
    KemMutexConstruct(&m->deviceLock);
    KemMutexConstruct(&m->startStopLock);
    m->allocator = allocator;
    KemList_KemVoidPtrConstructDefault(&m->clients, allocator);
    KemVector_KemVoidPtrConstructDefault(&m->devices, allocator);
    m->clientCount = 0;
    m->virtualDevices = virtualDevices;
    m->deviceUserData = nullptr;
    m->kind = kind;
    m->matchNames = false;
    m->requireList = false;
    KemAudioDeviceThreadConstruct(&m->detector);
    m->clock.store(KemClockGetMonotonic());
    return m;
}

void KemDeviceManagerInternalDestruct(KemDeviceManagerInternal* m)
{
    // Devices go without events, from the end. The detector is not joined here, so it has to be
    // stopped beforehand.
    while (Count(m) > 0)
        RemoveAt(m, Count(m) - 1, false);
    KemVector_KemVoidPtrDestruct(&m->devices);
    KemList_KemVoidPtrDestruct(&m->clients);
    KemMutexDestruct(&m->startStopLock);
    KemMutexDestruct(&m->deviceLock);
    KemSemaphoreDestruct(&m->detectorWake);
}

bool KemDeviceManagerInternalProcessDeviceChange(KemDeviceManagerInternal* m)
{
    const KemDeviceManagerKind* k = m->kind;
    KemMutexGuard hold(&m->deviceLock);
    std::vector<Info> infos;
    // The whole list is copied before anything is changed, so a failed read leaves the devices as
    // they were. The lambda captures nothing, as it must convert to a plain function pointer, and
    // gets the vector through the context argument.
    if (!k->list(
            [](void* c, const char* id, const char* name, const char* manufacturer) {
                static_cast<std::vector<Info>*>(c)->push_back(Info{id, name, manufacturer});
            },
            &infos))
        return false;
    RemoveStep(m, infos);
    for (const Info& info : infos)
    {
        bool known = false;
        // Devices appended earlier in this pass are searched too, so an entry listed twice is
        // added once.
        for (uint32_t i = 0; i < Count(m) && !known; ++i)
            known = !k->isVirtual(At(m, i)) && Same(m, info, At(m, i));
        if (known)
            continue;
        // The virtual device is created just ahead of the first physical one, which puts it at
        // index 0. A first refresh that lists A and B gives virtual, A, B, with the added events
        // in that order.
        if (m->virtualDevices && Count(m) == 0 && Append(m, info, true))
            Tell(m, KEM_DEVICE_MANAGER_EVENT_ADDED, At(m, 0));
        if (Append(m, info, false))
            Tell(m, KEM_DEVICE_MANAGER_EVENT_ADDED, At(m, Count(m) - 1));
    }
    if (!m->virtualDevices || Count(m) == 0)
        return true;
    void* device0 = At(m, 0);
    if (!device0)
    {
        DM_LOG(m, KemLogLevelError, "%s", k->noDevice0);
        return true;
    }
    if (!k->isVirtual(device0))
    {
        DM_LOG(m, KemLogLevelWarning, k->notVirtual, k->name(device0), k->id(device0));
        return true;
    }
    void* target = SystemDefault(m);
    if (!target)
    {
        DM_LOG(m, KemLogLevelWarning, "%s", k->noDefault);
        return true;
    }
    // Physical ids are compared because the virtual device keeps its own identity while the device
    // behind it changes. If it already stands on the default, no moved event is sent.
    if (strcmp(k->physicalId(target), k->physicalId(device0)) == 0)
    {
        if (k->sameDefault)
            k->sameDefault(device0);
        return true;
    }
    // Clients hear of a move only after the switch has succeeded. A failed one is just logged, and
    // the next refresh compares the ids again.
    if (k->switchVirtual(device0, target))
        Tell(m, KEM_DEVICE_MANAGER_EVENT_MOVED, device0);
    else
        k->switchFailed(device0, target);
    return true;
}

bool KemDeviceManagerInternalRemoveAllDevices(KemDeviceManagerInternal* m)
{
    KemMutexGuard hold(&m->deviceLock);
    // An empty list matches no device, so the ordinary remove step clears everything and sends the
    // events.
    RemoveStep(m, {});
    return true;
}

namespace
{
int32_t Detector(KemThread*, void* argument)
{
    auto* m = static_cast<KemDeviceManagerInternal*>(argument);
    KemDeviceManagerInternalProcessDeviceChange(m);
    while (m->detector.running.load())
    {
        const KemClock* clock = m->clock.load(std::memory_order_acquire);
        // The monotonic clock allows a timed sleep up to the end of the period. Another clock
        // cannot time the wait, so the thread sleeps until it is posted and then looks at the
        // time.
        if (clock == KemClockGetMonotonic())
            KemSemaphoreWaitUntil(&m->detectorWake, m->detectorLast + 5 * KEM_TIME_NS_PER_S);
        else
            KemSemaphoreWait(&m->detectorWake);
        // A stop also wakes the semaphore, so the flag is checked again before another refresh is
        // started.
        if (!m->detector.running.load())
            break;
        KemTime now = KemClockNow(m->clock.load(std::memory_order_acquire));
        // A wake-up does not prove that the period is over. With a last refresh at 100 s, a post
        // at 103 s changes nothing and the wait resumes; at 105 s the list is refreshed.
        if (now - m->detectorLast >= 5 * KEM_TIME_NS_PER_S)
        {
            // The next period counts from the actual time, so a wake-up at 112 s leads to one
            // refresh and a next one at 117 s, not to a burst of missed ones.
            m->detectorLast = now;
            KemDeviceManagerInternalProcessDeviceChange(m);
        }
    }
    KemDeviceManagerInternalRemoveAllDevices(m);
    return 0;
}
} // namespace

bool KemDeviceManagerInternalStart(KemDeviceManagerInternal* m, const char* threadName, const char* constructFailed,
                                   const char* startFailed)
{
    int32_t middle = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    // The period counts from now, not from whenever the thread gets going.
    m->detectorLast = KemClockNow(m->clock.load(std::memory_order_acquire));
    bool notMade = false;
    if (KemAudioDeviceThreadStart(&m->detector, threadName, middle, &Detector, m, &notMade))
        return true;
    if (notMade)
        DM_LOG(m, KemLogLevelWarning, "%s", constructFailed);
    else
        DM_LOG(m, KemLogLevelError, "%s", startFailed);
    return false;
}

void KemDeviceManagerInternalStop(KemDeviceManagerInternal* m)
{
    // The stop is requested before the post. In the other order the detector could wake, find
    // itself still running and go back to sleep, leaving the join waiting.
    KemAudioDeviceThreadRequestStop(&m->detector);
    KemSemaphorePost(&m->detectorWake);
    KemAudioDeviceThreadJoin(&m->detector);
}

void KemDeviceManagerInternalSetClock(KemDeviceManagerInternal* m, const KemClock* clock)
{
    // The release store pairs with the detector's acquire loads, and the post makes a sleeping
    // detector choose its kind of wait again for the new clock.
    m->clock.store(clock ? clock : KemClockGetMonotonic(), std::memory_order_release);
    KemSemaphorePost(&m->detectorWake);
}

void KemDeviceManagerInternalClockMoved(KemDeviceManagerInternal* m) { KemSemaphorePost(&m->detectorWake); }

void KemDeviceManagerHandleConstruct(KemDeviceManagerHandle* h)
{
    h->eventCallback = nullptr;
    h->userData = nullptr;
    h->manager = nullptr;
}

// This only clears the fields and does not take the handle off the manager's client list, so an
// attached handle must be stopped first.
void KemDeviceManagerHandleDestruct(KemDeviceManagerHandle* h) { KemDeviceManagerHandleConstruct(h); }

bool KemDeviceManagerHandleStart(KemDeviceManagerHandle* h, KemDeviceManagerInternal* m,
                                 KemDeviceManagerEventCallback callback, void* userData)
{
    if (!h || !m || h->manager)
        return false;
    h->eventCallback = callback;
    h->userData = userData;
    KemMutexGuard holdStart(&m->startStopLock);
    if (m->clientCount == 0)
    {
        // The handle is not yet on the client list, so this refresh sends it nothing; it learns of
        // the devices from the loop below. An unreadable list is tolerated unless requireList is
        // set.
        if (!KemDeviceManagerInternalProcessDeviceChange(m) && m->requireList)
            return false;
        if (!m->kind->platformStart())
            return false;
    }
    // Held from recording the client through its initial events, so no refresh can come between
    // them and each device is announced to it once.
    KemMutexGuard hold(&m->deviceLock);
    void* entry = h;
    if (!KemList_KemVoidPtrPushBack(&m->clients, &entry))
    {
        // Only the call that started the platform's notifications takes them back; with other
        // clients attached they stay on.
        if (m->clientCount == 0)
            m->kind->platformStop();
        return false;
    }
    h->manager = m;
    ++m->clientCount;
    if (callback)
        for (uint32_t i = 0; i < Count(m); ++i)
            callback(h, KEM_DEVICE_MANAGER_EVENT_ADDED, At(m, i), userData);
    DM_LOG(m, KemLogLevelDebug, m->kind->started, (unsigned long)m->clientCount);
    return true;
}

void KemDeviceManagerHandleStop(KemDeviceManagerHandle* h)
{
    KemDeviceManagerInternal* m = Attached(h);
    if (!m)
        return;
    KemMutexGuard holdStart(&m->startStopLock);
    {
        KemMutexGuard hold(&m->deviceLock);
        h->manager = nullptr;
        // These events go to the departing client alone. The devices still exist and remain in the
        // list for the others.
        if (h->eventCallback)
            for (uint32_t i = Count(m); i > 0; --i)
                h->eventCallback(h, KEM_DEVICE_MANAGER_EVENT_REMOVED, At(m, i - 1), h->userData);
        unsigned long position = 1;
        for (KemListNode_KemVoidPtr* n = KemList_KemVoidPtrBegin(&m->clients);
             n != KemList_KemVoidPtrEnd(&m->clients); n = KemList_KemVoidPtrNext(n), ++position)
        {
            if (n->value == h)
            {
                KemList_KemVoidPtrErase(&m->clients, n);
                --m->clientCount;
                DM_LOG(m, KemLogLevelDebug, m->kind->stopped, position);
                // The node has just been erased, so the loop must not step on from it.
                break;
            }
        }
    }
    if (m->clientCount == 0)
    {
        // Called with deviceLock released, after which the lock is taken again to destroy the
        // devices. No events are needed, as the last client has already been told of each removal.
        m->kind->platformStop();
        KemMutexGuard hold(&m->deviceLock);
        while (Count(m) > 0)
            RemoveAt(m, Count(m) - 1, false);
    }
}

uint32_t KemDeviceManagerHandleGetNumDevices(KemDeviceManagerHandle* h)
{
    KemDeviceManagerInternal* m = Attached(h);
    if (!m)
        return 0;
    KemMutexGuard hold(&m->deviceLock);
    return Count(m);
}

void* KemDeviceManagerHandleGetDevice(KemDeviceManagerHandle* h, uint32_t index)
{
    KemDeviceManagerInternal* m = Attached(h);
    if (!m)
        return nullptr;
    KemMutexGuard hold(&m->deviceLock);
    // The range check and the read share one lock hold, so the list cannot shrink between them.
    // The pointer stays valid only until the manager removes that device.
    return index < Count(m) ? At(m, index) : nullptr;
}

void* KemDeviceManagerHandleGetSystemDefaultDevice(KemDeviceManagerHandle* h)
{
    KemDeviceManagerInternal* m = Attached(h);
    if (!m)
        return nullptr;
    KemMutexGuard hold(&m->deviceLock);
    return SystemDefault(m);
}

void* KemDeviceManagerHandleGetVirtualDevice(KemDeviceManagerHandle* h)
{
    KemDeviceManagerInternal* m = Attached(h);
    if (!m)
        return nullptr;
    KemMutexGuard hold(&m->deviceLock);
    return m->virtualDevices && Count(m) > 0 ? At(m, 0) : nullptr;
}

bool KemDeviceManagerUpdateDevices(KemDeviceManagerInternal* m)
{
    // Holding startStopLock keeps a first client from attaching during the refresh. With clients
    // attached nothing is done, and the result is true even if the list could not be read.
    KemMutexGuard hold(&m->startStopLock);
    if (m->clientCount == 0)
        KemDeviceManagerInternalProcessDeviceChange(m);
    return true;
}
