// AppLogic core: construction, start, stop, the posting rule and the event thread.
#include "app/AppLogic/AppLogic.h"

#include <cstring>
#include <new>

#include "Os/KemLog.h"
#include "Os/KemMemory.h"
#include "Os/KemTime.h"
#include "app/AppLogic/AppLogicDevices.h"
#include "app/AppLogic/AppLogicFecc.h"
#include "app/AppLogic/AppLogicOut.h"
#include "app/AppLogic/AppLogicPortalDataCache.h"
#include "app/Config/AppLog.h"

KEM_LOG_CATEGORY(AppEventsLogCategory, "AppEvents", "Application events")
KEM_LOG_CATEGORY(AppStatsLogCategory, "AppStats", "Media, network and performance statistics")

#define APP_CAT AppLogCategory()

namespace
{

std::atomic<int32_t> g_clientState{0};
// Entries of other threads inside the logic (posting, requests); a stop waits for them to
// leave before it takes the queue down.
std::atomic<int32_t> g_entries{0};
std::atomic<AppLogicSleepFunc> g_sleep{nullptr};

const char* const kSourceNames[] = {"EVENT_SOURCE_INTERNAL", "EVENT_SOURCE_CALLBACK", "EVENT_SOURCE_EMCP",
                                    "EVENT_SOURCE_ZCAP",     "EVENT_SOURCE_HELPER",   "EVENT_SOURCE_GUI"};

// Records of sign-in, log-in and request events carry passwords: a payload goes back wiped.
// Pictures (far larger than any such record) are not worth the pass.
constexpr uint32_t kWipedPayloadMax = 64 * 1024;

void FreeEvent(AppLogic* logic, AppLogicEvent* item)
{
    if (item->payload && item->size <= kWipedPayloadMax)
        KemMemoryWipe(item->payload, item->size);
    if (item->payload)
        KemAllocatorDeallocate(logic->allocator, item->payload, item->size);
    KemAllocatorDeallocate(logic->allocator, item, sizeof(AppLogicEvent));
}

// An event the stopped logic no longer handles; a portal request's end still joins its thread
// and releases its record.
void ReleaseUnhandled(AppLogic* logic, AppLogicEvent* item)
{
    if (item->source == EVENT_SOURCE_INTERNAL && item->event == APP_INTERNALEVENT_ZCSOAPTHREADEND)
        AppLogicAccountOnInternalEvent(item->event, item->payload, item->size, logic);
    // A manager command still queued at the stop: its record goes back to the client.
    if (item->source == EVENT_SOURCE_EMCP)
        AppLogicCloseEmcpCommandRecord(logic, item->event, item->payload, item->size);
    FreeEvent(logic, item);
}

// Events of sources whose handlers belong to other parts of the logic: received and dropped
// until they are installed.
void OnSourceWithoutHandler(const char* handler, uint32_t event)
{
    KEM_LOG_DEBUG(APP_CAT, "%s: event %u has no handler yet", handler, event);
}

void Dispatch(AppLogic* logic, AppLogicEvent* item)
{
    switch (item->source)
    {
    case EVENT_SOURCE_INTERNAL:
        OnInternalEvent(item->payload, item->size, item->event, logic);
        break;
    case EVENT_SOURCE_CALLBACK:
        if (!AppLogicMediaOnCallbackEvent(logic, item->event, item->payload, item->size) &&
            !AppLogicCallOnCallbackEvent(logic, item->event, item->payload, item->size) &&
            !AppLogicDevicesOnCallbackEvent(logic, item->event, item->payload, item->size))
            OnSourceWithoutHandler("OnCallbackEvent", item->event);
        break;
    case EVENT_SOURCE_EMCP:
        OnEmcpEvent(item->event, logic, item->payload, item->size);
        break;
    case EVENT_SOURCE_ZCAP:
    {
        AppZcapTransaction* transaction = nullptr;
        if (item->payload && item->size == sizeof(transaction))
            memcpy(&transaction, item->payload, sizeof(transaction));
        OnZcapEvent(item->event, logic, transaction);
        break;
    }
    case EVENT_SOURCE_HELPER:
        OnHelperEvent((int32_t)item->event, logic, item->payload, item->size);
        break;
    case EVENT_SOURCE_GUI:
        OnGuiEvent(item->event, logic, item->payload, item->size);
        break;
    default:
        KEM_LOG_ERROR(APP_CAT, "queued event had unknown source of %u!", item->source);
        break;
    }
}

int32_t EventThreadBody(KemThread*, void* userData)
{
    AppLogic* logic = static_cast<AppLogic*>(userData);
    while (logic->started.load(std::memory_order_relaxed))
    {
        void* popped = nullptr;
        KemQueueStatus status = KemQueuePop(&logic->eventQueue, &popped);
        if (status == KemQueueStatusOk)
        {
            AppLogicEvent* item = static_cast<AppLogicEvent*>(popped);
            logic->currentSource.store(item->source, std::memory_order_relaxed);
            logic->currentEvent.store(item->event, std::memory_order_relaxed);
            Dispatch(logic, item);
            FreeEvent(logic, item);
            continue;
        }
        if (status == KemQueueStatusStopped)
        {
            ReleaseUnhandled(logic, static_cast<AppLogicEvent*>(popped));
            break;
        }
        if (status != KemQueueStatusStoppedAndEmpty)
            KEM_LOG_ERROR(APP_CAT, "KemQueuePop() returned unknown status of %u!", (unsigned)status);
        break;
    }
    logic->started.store(false, std::memory_order_relaxed);
    return 0;
}

// Drains what the stopped queue still holds (the event thread left it).
void DrainQueue(AppLogic* logic, KemQueue* queue, bool events)
{
    void* item = nullptr;
    for (;;)
    {
        KemQueueStatus status = KemQueueTryPop(queue, &item);
        if (status != KemQueueStatusOk && status != KemQueueStatusStopped)
            break;
        if (events)
            ReleaseUnhandled(logic, static_cast<AppLogicEvent*>(item));
    }
}

// Waits in 25 ms steps, at most 2 s, while busy() holds.
template <typename Busy>
bool WaitWhile(Busy busy)
{
    for (int step = 0; step < 80 && busy(); ++step)
        AppLogicSleep(25 * KEM_TIME_NS_PER_MS);
    return !busy();
}

void DestroyLocks(AppLogic* logic, uint32_t built)
{
    KemMutex* locks[] = {&logic->speakerControlLock,  &logic->screenListLock,   &logic->deviceMonitorLock,
                         &logic->participantMappingLock, &logic->localDeviceListLock, &logic->portalDataCacheLock,
                         &logic->sourceWatchLock,     &logic->sharedMemLock};
    for (uint32_t i = 0; i < sizeof(locks) / sizeof(locks[0]); ++i)
        if (built & (1u << i))
            KemMutexDestruct(locks[i]);
}

} // namespace

// Sequentially consistent: an entry counts itself in and then reads the state, a stop
// changes the state and then reads the count, so one of the two always sees the other.
int32_t AppLogicGetClientState()
{
    return g_clientState.load();
}

void AppLogicSetClientState(int32_t state)
{
    g_clientState.store(state);
}

bool AppLogicEnter()
{
    g_entries.fetch_add(1);
    if (g_clientState.load() == 3)
        return true;
    g_entries.fetch_sub(1);
    return false;
}

void AppLogicLeave()
{
    g_entries.fetch_sub(1);
}

void AppLogicSetSleepFunction(AppLogicSleepFunc sleep)
{
    g_sleep.store(sleep);
}

void AppLogicSleep(KemTime duration)
{
    AppLogicSleepFunc sleep = g_sleep.load();
    if (sleep)
        sleep(duration);
    else
        KemThreadSleep(duration);
}

const char* AppLogicSourceName(uint32_t source)
{
    return source < sizeof(kSourceNames) / sizeof(kSourceNames[0]) ? kSourceNames[source] : "unknown";
}

AppLogic* AppLogicConstruct(AppLogic* logic, AppLogicOutCallback callback, void* data, uint32_t guiWindow,
                            const AppLogicRect* rect, KemAllocator* allocator)
{
    bool roomSystem = logic->roomSystem; // stored by the client start before construction
    new (logic) AppLogic();
    logic->roomSystem = roomSystem;
    logic->allocator = allocator;
    logic->outEventCallback = callback;
    logic->outEventData = data;
    logic->guiWindow = guiWindow;
    KEM_LOG_INFO(APP_CAT, "isRetryOn is %d", 0);
    if (rect)
        logic->videoRect = *rect;
    KEM_LOG_DEBUG(APP_CAT, "Lecture Mode : Saving :  (%d, %d, %d, %d)", 0, 0, 0, 1);

    if (!KemQueueConstruct(&logic->joinQueue, 1, allocator))
    {
        KEM_LOG_ERROR(APP_CAT, "Could not construct join queue!");
        return nullptr;
    }
    if (!KemQueueConstruct(&logic->leaveQueue, 1, allocator))
    {
        KEM_LOG_ERROR(APP_CAT, "Could not construct leave queue!");
        KemQueueDestruct(&logic->joinQueue);
        return nullptr;
    }
    KemMutex* locks[] = {&logic->speakerControlLock,  &logic->screenListLock,   &logic->deviceMonitorLock,
                         &logic->participantMappingLock, &logic->localDeviceListLock, &logic->portalDataCacheLock,
                         &logic->sourceWatchLock,     &logic->sharedMemLock};
    const char* failures[] = {"Could not construct speaker control mutex!",
                              "Could not construct screen list mutex!",
                              "Could not construct mutex for device add remove monitoring!",
                              "Failed to contruct patricipant mapping mutex",
                              "Failed to contruct local device list mutex",
                              "Failed to contruct PortalDataCacheThread mutex",
                              "Failed to contruct source Watch Data mutex",
                              "Failed to contruct shared mem mutex"};
    for (uint32_t i = 0; i < sizeof(locks) / sizeof(locks[0]); ++i)
    {
        if (!KemMutexConstruct(locks[i]))
        {
            KEM_LOG_ERROR(APP_CAT, "%s", failures[i]);
            DestroyLocks(logic, logic->locksBuilt);
            KemQueueDestruct(&logic->leaveQueue);
            KemQueueDestruct(&logic->joinQueue);
            return nullptr;
        }
        logic->locksBuilt |= 1u << i;
    }
    for (int i = 0; i < APP_LOGIC_WORKER_LOOPS; ++i)
    {
        if (!KemSemaphoreConstruct(&logic->workerLoops[i].semaphore, 0))
        {
            KEM_LOG_ERROR(APP_CAT, "KemSemaphoreConstruct() returned error!");
            for (int j = 0; j < i; ++j)
                KemSemaphoreDestruct(&logic->workerLoops[j].semaphore);
            DestroyLocks(logic, logic->locksBuilt);
            KemQueueDestruct(&logic->leaveQueue);
            KemQueueDestruct(&logic->joinQueue);
            return nullptr;
        }
    }
    if (!AppLogicAccountConstruct(logic) || !AppLogicCallConstruct(logic))
    {
        KEM_LOG_ERROR(APP_CAT, "KemSemaphoreConstruct() returned error!");
        AppLogicCallDestruct(logic);
        if (logic->account.built)
            AppLogicAccountDestruct(logic);
        for (AppLogicWorkerLoop& loop : logic->workerLoops)
            KemSemaphoreDestruct(&loop.semaphore);
        DestroyLocks(logic, logic->locksBuilt);
        KemQueueDestruct(&logic->leaveQueue);
        KemQueueDestruct(&logic->joinQueue);
        return nullptr;
    }
    if (!AppLogicMediaConstruct(logic))
    {
        AppLogicCallDestruct(logic);
        AppLogicAccountDestruct(logic);
        for (AppLogicWorkerLoop& loop : logic->workerLoops)
            KemSemaphoreDestruct(&loop.semaphore);
        DestroyLocks(logic, logic->locksBuilt);
        KemQueueDestruct(&logic->leaveQueue);
        KemQueueDestruct(&logic->joinQueue);
        return nullptr;
    }
    return logic;
}

bool AppLogicStart(AppLogic* logic, const char* endpointId)
{
    if (logic->started.load(std::memory_order_relaxed))
        return true;
    if (!KemQueueConstruct(&logic->eventQueue, APP_LOGIC_QUEUE_CAPACITY, logic->allocator))
    {
        KEM_LOG_ERROR(APP_CAT, "KemQueueConstruct() returned error!");
        return false;
    }
    logic->queueConstructed = true;
    int32_t priority = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    if (!KemThreadConstruct(&logic->eventThread, "AppLogicEventThread", priority, 0, &EventThreadBody, logic))
    {
        KEM_LOG_ERROR(APP_CAT, "KemThreadConstruct() returned error!");
        KemQueueDestruct(&logic->eventQueue);
        logic->queueConstructed = false;
        return false;
    }
    logic->threadConstructed = true;
    logic->started.store(true, std::memory_order_relaxed);
    if (!KemThreadStart(&logic->eventThread))
    {
        KEM_LOG_ERROR(APP_CAT, "KemThreadStart() returned error!");
        logic->started.store(false, std::memory_order_relaxed);
        KemQueueStop(&logic->eventQueue);
        KemThreadDestruct(&logic->eventThread);
        logic->threadConstructed = false;
        KemQueueDestruct(&logic->eventQueue);
        logic->queueConstructed = false;
        return false;
    }
    if (endpointId)
    {
        strncpy(logic->endpointId, endpointId, sizeof(logic->endpointId) - 1);
        logic->endpointId[sizeof(logic->endpointId) - 1] = '\0';
    }
    logic->running.store(true, std::memory_order_relaxed);
    KEM_LOG_INFO(APP_CAT, "Using legacy renderer for rendering");
    return true;
}

bool AppLogicStop(AppLogic* logic)
{
    if (!logic->threadConstructed)
        return true;
    logic->running.store(false, std::memory_order_relaxed);
    AppLogicStopPreCallTests(logic, false);

    bool callBusy = logic->callState.load(std::memory_order_relaxed) != APP_STATE_IDLE;
    if (callBusy)
    {
        KEM_LOG_ERROR(APP_CAT, "application not in idle state, state = %u! Terminating the call",
                      (unsigned)logic->callState.load(std::memory_order_relaxed));
        ForceTerminatecall(logic);
    }
    // The call's roads still run on the event thread while the stop waits for them.
    if (callBusy &&
        !WaitWhile([logic] { return logic->callState.load(std::memory_order_relaxed) != APP_STATE_IDLE; }))
        KEM_LOG_ERROR(APP_CAT, "application not in idle state even after wait, state = %u!",
                      (unsigned)logic->callState.load(std::memory_order_relaxed));

    // The event thread ends after the event it handles now.
    KemQueueStop(&logic->eventQueue);
    logic->started.store(false, std::memory_order_relaxed);

    for (AppLogicWorkerLoop& loop : logic->workerLoops)
    {
        int32_t runningState = 1;
        if (loop.state.compare_exchange_strong(runningState, 2))
            KemSemaphorePost(&loop.semaphore);
    }
    WaitWhile([logic] {
        for (const AppLogicWorkerLoop& loop : logic->workerLoops)
            if (loop.state.load() != 0)
                return true;
        return false;
    });
    int32_t cpuRunning = 1;
    logic->cpuUsageLogState.compare_exchange_strong(cpuRunning, 2);
    WaitWhile([logic] { return logic->cpuUsageLogState.load() != 0; });

    KemThreadDestruct(&logic->eventThread);
    logic->threadConstructed = false;
    // With the event thread gone: the call's threads stopped and joined, a call still going
    // cleared (their end events find the queue stopped).
    AppLogicCallStop(logic);
    AppLogicTonesStop(logic);
    AppLogicPortalDataCacheStop(logic);
    // Posters that came in before the state changed finish against the stopped queue.
    while (g_entries.load() != 0)
        KemThreadSleep(KEM_TIME_NS_PER_MS);
    DrainQueue(logic, &logic->eventQueue, true);
    KemQueueDestruct(&logic->eventQueue);
    logic->queueConstructed = false;
    AppLogicMediaStop(logic);
    KEM_LOG_INFO(APP_CAT, "Finished AppLogic stop");
    return true;
}

void AppLogicDestruct(AppLogic* logic)
{
    if (logic->threadConstructed)
        AppLogicStop(logic);
    KemQueueStop(&logic->leaveQueue);
    KemQueueStop(&logic->joinQueue);
    DrainQueue(logic, &logic->leaveQueue, false);
    DrainQueue(logic, &logic->joinQueue, false);
    KemQueueDestruct(&logic->leaveQueue);
    KemQueueDestruct(&logic->joinQueue);
    // Far-end camera control ends before the framework object and its participant go.
    AppLogicFeccStop();
    AppLogicMediaDestruct(logic);
    AppLogicCallDestruct(logic);
    AppLogicAccountDestruct(logic);
    for (AppLogicWorkerLoop& loop : logic->workerLoops)
        KemSemaphoreDestruct(&loop.semaphore);
    DestroyLocks(logic, logic->locksBuilt);
    logic->locksBuilt = 0;
    logic->~AppLogic();
}

bool OnEvent(uint32_t source, uint32_t event, const void* payload, uint32_t size, AppLogic* logic)
{
    if (!logic || !logic->started.load(std::memory_order_relaxed) || !logic->queueConstructed)
        return false;
    if (event == 1000 && logic->tonePlaying.load(std::memory_order_relaxed))
    {
        KEM_LOG_DEBUG(APP_CAT, "Ignoring request to play tone as another tone is being played.");
        // The GUI keeps the image until it hears of it: the sound is given back at once.
        AppLogicTonesGiveBack(logic, payload, size);
        return true;
    }
    AppLogicEvent* item =
        static_cast<AppLogicEvent*>(KemAllocatorAllocate(logic->allocator, sizeof(AppLogicEvent)));
    if (!item)
    {
        KEM_LOG_ERROR(APP_CAT, "KemAllocatorAllocate() could not allocate event!");
        return false;
    }
    item->source = source;
    item->event = event;
    item->payload = nullptr;
    item->size = 0;
    if (payload && size)
    {
        item->payload = KemAllocatorAllocate(logic->allocator, size);
        if (!item->payload)
        {
            KEM_LOG_ERROR(APP_CAT, "KemAllocatorAllocate() could not allocate %u bytes!", size);
            KemAllocatorDeallocate(logic->allocator, item, sizeof(AppLogicEvent));
            return false;
        }
        memcpy(item->payload, payload, size);
        item->size = size;
    }
    for (int attempt = 0;; ++attempt)
    {
        if (KemQueueTryPush(&logic->eventQueue, item))
            break;
        if (KemQueueIsStopped(&logic->eventQueue))
        {
            KEM_LOG_ERROR(APP_CAT, "KemQueueTryPush() failed, queue stopped!");
            FreeEvent(logic, item);
            return false;
        }
        if (attempt == 3)
        {
            KEM_LOG_ERROR(APP_CAT, "KemQueueTryPush() failed too many times!");
            DumpQueueInfo(logic);
            FreeEvent(logic, item);
            return false;
        }
        KEM_LOG_WARNING(APP_CAT, "KemQueueTryPush() failed, queue probably full, will wait and retry");
        AppLogicSleep(10 * KEM_TIME_NS_PER_MS);
    }
    uint32_t capacity = KemQueueGetCapacity(&logic->eventQueue);
    uint32_t count = KemQueueGetCount(&logic->eventQueue);
    if (count + 1 >= capacity)
    {
        KEM_LOG_WARNING(APP_CAT, "queue at or near capacity");
        DumpQueueInfo(logic);
    }
    return true;
}

void DumpQueueInfo(AppLogic* logic)
{
    uint32_t count = KemQueueGetCount(&logic->eventQueue);
    KEM_LOG_INFO(APP_CAT, "queue had %u items in it, capacity of %u items", count,
                 KemQueueGetCapacity(&logic->eventQueue));
    KEM_LOG_INFO(APP_CAT, "Currently processing  %u, event of %u",
                 logic->currentSource.load(std::memory_order_relaxed),
                 logic->currentEvent.load(std::memory_order_relaxed));
    // Read the head under the queue's lock: once popped, the event thread frees the record.
    KemQueue* queue = &logic->eventQueue;
    bool any = false;
    uint32_t source = 0, event = 0;
    KemSemaphoreMutexLock(&queue->lock);
    if (queue->head != queue->tail)
    {
        const AppLogicEvent* item = static_cast<const AppLogicEvent*>(*queue->head);
        source = item->source;
        event = item->event;
        any = true;
    }
    KemSemaphoreMutexUnlock(&queue->lock);
    if (any)
        KEM_LOG_INFO(APP_CAT, "topmost queued event had source of %s, event of %u", AppLogicSourceName(source), event);
}

namespace
{

bool Post(uint32_t source, uint32_t event, const void* payload, uint32_t size, AppLogic* logic)
{
    if (!AppLogicEnter())
        return false;
    bool posted = OnEvent(source, event, payload, size, logic);
    if (!posted && logic && logic->started.load(std::memory_order_relaxed))
    {
        KEM_LOG_ERROR(APP_CAT, "OnEvent() returned error!");
        AppLogicSendUserMessage(logic, 86, 0);
    }
    AppLogicLeave();
    return posted;
}

} // namespace

bool AppLogicOnGuiEvent(uint32_t event, const void* payload, uint32_t size, AppLogic* logic)
{
    return Post(EVENT_SOURCE_GUI, event, payload, size, logic);
}

bool AppLogicOnEmcpEvent(uint32_t event, const void* payload, uint32_t size, AppLogic* logic)
{
    return Post(EVENT_SOURCE_EMCP, event, payload, size, logic);
}

bool AppLogicOnZcapEvent(uint32_t event, uint32_t value, AppLogic* logic)
{
    return Post(EVENT_SOURCE_ZCAP, event, &value, sizeof(value), logic);
}

bool AppLogicPostHelperEvent(int32_t event, const void* payload, uint32_t size, AppLogic* logic)
{
    return Post(EVENT_SOURCE_HELPER, (uint32_t)event, payload, size, logic);
}

bool AppLogicPostInternalEvent(uint32_t event, const void* payload, uint32_t size, AppLogic* logic)
{
    return Post(EVENT_SOURCE_INTERNAL, event, payload, size, logic);
}

bool AppLogicPostCallbackEvent(uint32_t event, const void* payload, uint32_t size, AppLogic* logic)
{
    return Post(EVENT_SOURCE_CALLBACK, event, payload, size, logic);
}

void AppLogicSendOutEvent(AppLogic* logic, uint32_t event, const void* param, uint32_t size)
{
    if (logic && logic->outEventCallback)
        logic->outEventCallback(event, const_cast<void*>(param), param ? size : 0, logic->outEventData);
}

void AppLogicSendUserMessage(AppLogic* logic, uint32_t type, uint32_t detail)
{
    AppLogicUserMessage message;
    memset(&message, 0, sizeof(message));
    message.messageType = type;
    message.detail = detail;
    AppLogicSendOutEvent(logic, APP_LOGIC_OUT_USER_MESSAGE, &message, sizeof(message));
}
