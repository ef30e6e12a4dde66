/*
 * Keeps the portal's contact and room lists in memory, each as a window of records filled page by
 * page through asynchronous searches. Application requests enter through
 * PortalDataCacheProcessEvent and search answers through PortalDataCacheEventCallBack; both are
 * copied into one queue that a single thread works off. An answer has to carry the tag its cache
 * sent last; it is stored and then either ends the sync or leads to the next search. Refreshes and
 * shifts fill a shadow cache that replaces the main one once complete, so readers keep the old
 * records meanwhile. Other threads read under the id's slot lock and then the cache's own lock.
 */
#include "app/PortalCache/ZivraClientPortalDataCache.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "Os/KemAllocator.h"
#include "Os/KemLog.h"
#include "Os/KemQueue.h"
#include "Os/KemThread.h"
#include "app/Config/AppLog.h"
#include "app/Config/AppLogicServices.h"
#include "appframework/call/KemClientUtils.h"

namespace
{

// Page size of each search, and also the fixed window of the all-contacts cache and the capacity a
// cache shows before its first answer.
const uint32_t kPage = ZIVRA_CLIENT_PORTAL_CACHE_PAGE;
// Any other result in a search answer counts as a failed search.
const uint32_t kSearchOk = 1000;
const uint32_t kQueueCapacity = 10;
// With a capacity of 10 and 4 places kept for answers, an application request is queued while
// fewer than 6 items wait.
const uint32_t kAnswerRoom = 4;

// Sync status of a cache.
enum : uint32_t
{
    // Nothing has been asked since construction or the last clear. HandleAnswer drops answers in
    // this state even when the tag matches.
    kIdle = 0,
    kSyncing = 1,
    kComplete = 2,
    kFailed = 3,
    // Set on a shadow that runs a shift or a range refresh. A full refresh uses kSyncing on its
    // shadow instead.
    kActivity = 4,
    // A search is still in flight. Its answer is stored as usual, and ContinueSync then moves to
    // kPaused instead of sending the next search.
    kPauseRequested = 5,
    // No search is in flight, so whoever leaves this state has to call ContinueSync, or the sync
    // stays where it is.
    kPaused = 6
};
// What a main cache's shadow is doing.
enum : uint32_t
{
    // Any other value on a main cache sends the id's search answers to the shadow, see
    // ProcessSearchAnswer.
    kNoActivity = 0,
    kRefreshing = 1,
    kRangeRefreshing = 2,
    kShifting = 3
};
// What fills a cache.
enum : uint32_t
{
    kInitialSync = 0,
    // The two shift values equal the direction field of a shift request, and ShiftEvent compares
    // them directly. They must change together.
    kShiftForwards = 1,
    kShiftBackwards = 2,
    kRefresh = 3,
    kRangeRefresh = 4
};

// One list as a ring of records with consecutive portal indices, running from firstSlot to
// lastSlot and wrapping at capacity. With capacity 4, a window 0 to 3 shifted forwards by one
// holds the indices 4, 1, 2, 3 in its slots, with firstSlot 1 and lastSlot 0. The same type serves
// as main cache and as shadow.
struct PortalDataCache
{
    // The cache thread is the one writer, so it reads without this lock and takes it to change
    // what readers on other threads look at.
    std::mutex lock;
    // Stays kPage for all contacts. The other two lists take the portal's total from the first
    // answer that carries entries.
    uint32_t capacity = kPage;
    uint32_t cachedCount = 0;
    // Total the portal last announced. It can be larger than cachedCount when the window shows a
    // part of the list.
    uint32_t portalCount = 0;
    uint32_t firstSlot = 0;
    uint32_t lastSlot = 0;
    uint32_t syncStatus = kIdle;
    uint32_t otherActivity = kNoActivity;
    // Set while the application still waits for the report of a start, refresh or shift. It keeps
    // that report from going out twice.
    uint8_t responseOwed = 0;
    // Echoed in the reports. A repeated start with the same text replaces it, so later reports
    // carry the newer request's id.
    uint32_t appRequestId = 0;
    // Tag of the last search sent for this cache, the one tag HandleAnswer accepts.
    uint32_t portalRequestId = 0;
    uint32_t activityType = kInitialSync;
    // What a shift or range refresh still has to ask for after the search in flight. Initial syncs
    // and refreshes go by cachedCount instead.
    uint32_t entriesToFetch = 0;
    // Portal index of the next page of a range refresh. Shifts work out their next start from the
    // window's edges.
    uint32_t nextStart = 0;
    char searchText[128] = {};
    PortalDataCacheRecord* slots = nullptr; // capacity entries once the first answer arrived
    uint32_t slotCount = 0;
    // HandleAnswer cuts an answer to this many entries and takes a shorter answer to a shift or
    // range refresh as the end of the data, so it has to be set with each search.
    uint32_t asked = 0; // entries asked by the search in flight

    // The slots come from calloc, so they go back through free and not delete.
    ~PortalDataCache() { std::free(slots); }
};

// Entity ids of the user's contacts, cache id 3. StoreSlot looks them up to flag records of the
// all-contacts cache. The list has no window and no shadow; it grows with each page, and the
// user's own id is added at the end.
struct PortalDataCacheEntityId
{
    std::mutex lock;
    uint32_t syncStatus = kIdle;
    uint32_t cachedCount = 0;
    uint32_t portalCount = 0;
    uint32_t appRequestId = 0;
    uint32_t portalRequestId = 0;
    char searchText[128] = {};
    std::vector<std::string> ids;
};

// Allocated with malloc, as is the copy in data. Push owns an item until the queue accepts it, and
// the cache thread then frees both parts through FreeItem.
struct QueueItem
{
    uint32_t kind; // 1 application request, 2 search answer
    void* data;
    uint32_t length;
};

// Everything that belongs to one run of the cache thread. It is created by the first start request
// and torn down by DestroyThread.
struct PortalDataCacheThread
{
    KemThread thread;
    KemQueue queue;
    // Written and read under g_cacheLock. Once set, items taken from the queue are freed without
    // being handled.
    uint8_t stop = 0;
    void* logic = nullptr;
    // Copy of the start request that created the thread. ThreadEntry handles it before it looks at
    // the queue, so the first start needs no queue place.
    uint8_t pendingStart[sizeof(ZivraClientPortalCacheStartRequest)] = {};
    uint32_t pendingLength = 0;
    // Tell DestroyThread which parts exist, so that a construction that failed halfway can be
    // undone with the same function.
    bool threadBuilt = false, queueBuilt = false;
};

// The logic's cache lock: queueing to the thread and the thread context.
std::recursive_mutex g_cacheLock;
// Non-null from just before the thread is started until PortalDataCacheDestroyAll. Push refuses
// items while it is null.
PortalDataCacheThread* g_thread = nullptr;
// Readers hold an id's slot lock from fetching its cache to the end of their copy; the cache
// thread holds it while it replaces or destroys that cache.
std::mutex g_slotLock[3];
// Indexed by cache id 0 to 2. The cache thread replaces a pointer under the matching slot lock and
// reads it without.
PortalDataCache* g_main[3] = {};
// Filled by a running refresh or shift. Readers on other threads have no path to a shadow, so the
// cache thread uses it without the slot lock.
PortalDataCache* g_shadow[3] = {};
PortalDataCacheEntityId* g_entityIds = nullptr;
std::atomic<uint8_t> g_debug{1};
std::atomic<bool> g_lectureMode{true};
// Null selects DefaultSender.
PortalDataCacheSearchSender g_sender = nullptr;
void (*g_sleep)(uint32_t) = nullptr;
// Searches the request layer refused at the call, answered as failures once the current item
// is handled (only the cache thread touches it).
std::vector<ZivraClientSoapSearchPayload*> g_refused;
// The last tag per cache id: every search of an id gets a tag never used before for it, so an
// answer for a cache or shadow that has since been replaced can never match.
uint32_t g_tag[4] = {};

// Has no entry for cache id 3, so callers check the id before they index it.
const char* const kListName[3] = {"all contacts", "my contacts", "my rooms"};

// The hook receives milliseconds, while KemThreadSleep gets them multiplied by 1,000,000: the 10
// ms pause in Push becomes 10,000,000. The cast comes before the multiplication so that it is done
// in KemTime.
void Sleep(uint32_t ms)
{
    if (g_sleep)
        g_sleep(ms);
    else
        KemThreadSleep(static_cast<KemTime>(ms) * 1000000);
}

// Relaxed order is enough because no other data is published through this flag.
bool Debug() { return g_debug.load(std::memory_order_relaxed) != 0; }

// Reports live on the caller's stack or are freed right after this call, so the pointer is good
// for the receiver during the call and no longer. Without a registered outEvent the report is
// dropped.
void Out(const void* report, uint32_t size)
{
    const AppLogicServices s = AppLogicServicesGet();
    if (s.outEvent)
        s.outEvent(s.context, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE, report, size);
}

// Leaves a terminated string in every case: empty when there is no getter, and cut at size - 1
// when the getter fills the whole buffer. The size must be at least 1.
void Text(void (*get)(void*, char*, uint32_t), void* context, char* buffer, uint32_t size)
{
    buffer[0] = 0;
    if (get)
        get(context, buffer, size);
    buffer[size - 1] = 0;
}

// Empty when the service has no getter or yields nothing. Callers treat that as an unknown user
// and leave out the step that needs the id.
std::string SelfEntityId()
{
    const AppLogicServices s = AppLogicServicesGet();
    char id[129];
    Text(s.getSelfEntityId, s.context, id, sizeof(id));
    return id;
}

// Used for display names in log lines. A failed conversion gives an empty string, so the log line
// still appears, without the name.
std::string Printable(const char* text)
{
    char buffer[512];
    if (!KemClientUtilsGetUnreadableCharInCharOut(text, buffer, sizeof(buffer), KemAllocatorGetDefault()))
        return "";
    return buffer;
}

// Reads at most 127 characters and then adds the terminator, so a 128-byte source field without
// one is fine. Longer text is cut.
void CopyText(char (&out)[128], const char* in)
{
    const size_t n = strnlen(in, sizeof(out) - 1);
    std::memcpy(out, in, n);
    out[n] = 0;
}

// ---- Reports ---------------------------------------------------------------------------------

ZivraClientPortalCacheCounts Counts(const PortalDataCache* c)
{
    // Starts zeroed, so a null cache yields all zeros.
    ZivraClientPortalCacheCounts k{};
    if (!c)
        return k;
    k.capacity = c->capacity;
    k.portalCount = c->portalCount;
    k.cachedCount = c->cachedCount;
    // An empty cache leaves both indices at 0, which looks the same as a window holding just index
    // 0. Callers that depend on the indices have to look at cachedCount as well.
    if (c->slots && c->cachedCount)
    {
        // Portal positions are stored in the records. Slot numbers stop matching them as soon as a
        // window has been shifted.
        k.firstIndex = c->slots[c->firstSlot].index;
        k.lastIndex = c->slots[c->lastSlot].index;
    }
    return k;
}

// Counts are filled in on success alone, so a failure report carries zeros whatever cache is
// passed.
void ReportStart(uint32_t requestId, uint32_t result, uint32_t cacheId, const PortalDataCache* c)
{
    ZivraClientPrivateOutEventPortalDataCacheStart_ r{ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START, requestId, result,
                                                       cacheId, {}};
    if (result == ZivraClientPortalCacheSuccess)
        r.counts = Counts(c);
    Out(&r, sizeof(r));
}

// Sync-complete, refresh, range-refresh and shift reports.
void Report(uint32_t type, uint32_t requestId, uint32_t cacheId, uint32_t result, const PortalDataCache* c)
{
    ZivraClientPrivateOutEventPortalDataCacheCompleted_ r{type, requestId, cacheId, result, {}};
    if (result == ZivraClientPortalCacheSuccess)
        r.counts = Counts(c);
    Out(&r, sizeof(r));
}

// Clear and stop share one report layout and differ in the type.
void ReportIdResult(uint32_t type, uint32_t cacheId, uint32_t result)
{
    ZivraClientPortalCacheClearReport r{type, cacheId, result};
    Out(&r, sizeof(r));
}

// Serves pause and resume, told apart by the type.
void ReportPause(uint32_t type, uint32_t cacheId, uint32_t result, uint32_t requestId)
{
    ZivraClientPortalCachePauseReport r{type, cacheId, result, requestId};
    Out(&r, sizeof(r));
}

void ReportRetrieveFailure(uint32_t requestId, uint32_t cacheId)
{
    // The report contains a whole page of records, so it is built on the heap. Zeroed memory
    // already says that no entries follow. If the allocation fails, no report goes out.
    auto* r = static_cast<ZivraClientPortalCacheRetrieveReport*>(std::calloc(1, sizeof(ZivraClientPortalCacheRetrieveReport)));
    if (!r)
        return;
    r->type = ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE;
    r->requestId = requestId;
    r->page.cacheId = cacheId;
    r->page.result = ZivraClientPortalCacheFailure;
    Out(r, sizeof(*r));
    std::free(r);
}

// The report an activity owes, by the main cache's other activity.
void ReportActivity(uint32_t otherActivity, uint32_t requestId, uint32_t cacheId, uint32_t result,
                    const PortalDataCache* c)
{
    // The type follows from the main cache's otherActivity, so a caller has to read that field
    // before it resets it to kNoActivity.
    switch (otherActivity)
    {
    case kRefreshing: Report(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH, requestId, cacheId, result, c); break;
    case kRangeRefreshing:
        Report(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RANGE_REFRESH, requestId, cacheId, result, c);
        break;
    case kShifting: Report(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT, requestId, cacheId, result, c); break;
    default: KEM_LOG_DEBUG(AppLogCategory(), "Unexpected on going activity code in cache"); break;
    }
}

// ---- Debug dumps -----------------------------------------------------------------------------

void DumpCache(uint32_t id, const PortalDataCache* c)
{
    if (!Debug() || !c)
        return;
    const int cat = AppLogCategory();
    KEM_LOG_DEBUG(cat, "PortalDataCache - Cache Dump Start");
    KEM_LOG_DEBUG(cat, "Cache ID = %d, Max = %d, CacheRec = %d, PortalRec = %d, AppReqId = %d", (int)id,
                  (int)c->capacity, (int)c->cachedCount, (int)c->portalCount, (int)c->appRequestId);
    KEM_LOG_DEBUG(cat, "S-Index = %d, E-index = %d, SyncStatus = %d, AppResp = %d, Other Activity = %d",
                  (int)c->firstSlot, (int)c->lastSlot, (int)c->syncStatus, (int)c->responseOwed, (int)c->otherActivity);
    KEM_LOG_DEBUG(cat, "PortalReqId= %d, ActivityType = %d, NumEntries = %d, SearchString = %s", (int)c->portalRequestId,
                  (int)c->activityType, (int)c->entriesToFetch, c->searchText);
    // Walks the slots in memory order. After a shift the printed indices therefore start in the
    // middle of the window and wrap.
    for (uint32_t i = 0; c->slots && i < c->cachedCount && i < c->slotCount; ++i)
        KEM_LOG_DEBUG(cat, "Rec Index = %d, Entity = %s, Name = %s", (int)c->slots[i].index,
                      c->slots[i].entity.entityId, Printable(c->slots[i].entity.displayName).c_str());
    KEM_LOG_DEBUG(cat, "PortalDataCache - Cache Dump End");
}

void DumpEntityIds(const PortalDataCacheEntityId* c)
{
    if (!Debug() || !c)
        return;
    const int cat = AppLogCategory();
    KEM_LOG_DEBUG(cat, "PortalDataCacheEntityId - Cache Dump Start");
    KEM_LOG_DEBUG(cat, "Cache ID = %d, CacheRec = %d, PortalRec = %d, SyncStatus = %d", 3, (int)c->cachedCount,
                  (int)c->portalCount, (int)c->syncStatus);
    for (size_t i = 0; i < c->ids.size(); ++i)
        KEM_LOG_DEBUG(cat, "Rec Index = %d, Entity Id = %s", (int)i, c->ids[i].c_str());
    KEM_LOG_DEBUG(cat, "PortalDataCacheEntityId - Cache Dump End");
}

void DumpSearch(uint32_t id, uint32_t start, uint32_t n, const char* text)
{
    if (!Debug())
        return;
    const int cat = AppLogCategory();
    KEM_LOG_DEBUG(cat, "PortalDataCache - Soap Request Dump Start");
    if (text && text[0])
        KEM_LOG_DEBUG(cat, "Cache ID = %d, Start = %d, NumEntries = %d, SearchString = %s", (int)id, (int)start, (int)n,
                      text);
    else
        KEM_LOG_DEBUG(cat, "Search all entries for Cache ID = %d, Start = %d, NumEntries = %d", (int)id, (int)start,
                      (int)n);
    KEM_LOG_DEBUG(cat, "PortalDataCache - Soap Request Dump End");
}

// The id indexes the name table, so it must be 0 to 3. ProcessSearchAnswer makes sure of that by
// deriving it from the answer's type.
void DumpAnswer(uint32_t id, const ZivraClientSoapSearchPayload* a)
{
    if (!Debug())
        return;
    static const char* const kNames[4][2] = {
        {"PortalDataCache - All Contacts Soap Resp Dump Start", "PortalDataCache - All Contacts Soap Resp Dump End"},
        {"PortalDataCache - My Contacts Soap Resp Dump Start", "PortalDataCache - My Contacts Soap Resp Dump End"},
        {"PortalDataCache - My Rooms Soap Resp Dump Start", "PortalDataCache - My Rooms Soap Resp Dump End"},
        {"PortalDataCacheEnityId - Entity ID of My Contacts Soap Resp Dump Start",
         "PortalDataCacheEnityId - Entity ID of My Contacts Soap Resp Dump End"}};
    const int cat = AppLogCategory();
    KEM_LOG_DEBUG(cat, "%s", kNames[id][0]);
    KEM_LOG_DEBUG(cat, "Total = %d, Start = %d, NumEntries = %d, result = %d", (int)a->total, (int)a->start,
                  (int)a->count, (int)a->result);
    KEM_LOG_DEBUG(cat, "%s", kNames[id][1]);
}

void DumpShift(const ZivraClientPortalCacheShiftRequest* r)
{
    if (!Debug())
        return;
    const int cat = AppLogCategory();
    KEM_LOG_DEBUG(cat, "PortalDataCache - Shift Dump Start");
    KEM_LOG_DEBUG(cat, "Cache ID = %d, Shift Type = %d, NumEntries = %d", (int)r->cacheId, (int)r->direction,
                  (int)r->numEntries);
    KEM_LOG_DEBUG(cat, "PortalDataCache - Shift Dump End");
}

// ---- Caches ----------------------------------------------------------------------------------

// Back to the state before the first start; the request counter stays unless told otherwise so
// that late answers to an old search still mismatch.
void SetDefault(PortalDataCache* c, bool keepCounter)
{
    // Held across the free, since a reader in FillPage may be copying out of these slots.
    std::lock_guard<std::mutex> g(c->lock);
    const uint32_t counter = c->portalRequestId;
    std::free(c->slots);
    c->slots = nullptr;
    c->slotCount = 0;
    c->capacity = kPage;
    c->cachedCount = c->portalCount = c->firstSlot = c->lastSlot = 0;
    c->syncStatus = kIdle;
    // With the activity gone, the id's answers are routed to the main cache again.
    c->otherActivity = kNoActivity;
    c->responseOwed = 0;
    c->appRequestId = 0;
    c->activityType = kInitialSync;
    c->entriesToFetch = c->nextStart = 0;
    c->searchText[0] = 0;
    c->portalRequestId = keepCounter ? counter : 0;
}

// The new block is allocated before the old one is freed, so a failure leaves the cache as it was.
// A capacity of 0 still gets one record, which keeps the pointer non-null, while slotCount stays
// 0. Store already holds the cache lock when this runs.
bool AllocateSlots(PortalDataCache* c, uint32_t capacity)
{
    auto* slots = static_cast<PortalDataCacheRecord*>(std::calloc(capacity ? capacity : 1, sizeof(PortalDataCacheRecord)));
    if (!slots)
        return false;
    std::free(c->slots);
    c->slots = slots;
    c->slotCount = capacity;
    c->capacity = capacity;
    return true;
}

// The shadow takes the main cache's state and records (the main cache is only written by this
// thread, so it is read without its lock).
bool CopyCache(PortalDataCache* shadow, const PortalDataCache* main, bool keepCounter)
{
    std::lock_guard<std::mutex> g(shadow->lock);
    // An existing block with the same number of slots is reused. Otherwise the new one is obtained
    // first, so a failed allocation leaves the shadow unchanged.
    if (main->slots && (!shadow->slots || shadow->slotCount != main->slotCount))
    {
        auto* slots = static_cast<PortalDataCacheRecord*>(std::calloc(main->slotCount ? main->slotCount : 1,
                                                                      sizeof(PortalDataCacheRecord)));
        if (!slots)
            return false;
        std::free(shadow->slots);
        shadow->slots = slots;
        shadow->slotCount = main->slotCount;
    }
    if (main->slots)
        std::memcpy(shadow->slots, main->slots, sizeof(PortalDataCacheRecord) * main->slotCount);
    // otherActivity, responseOwed and appRequestId are not copied. They describe a request, and
    // the caller sets what its own activity needs.
    shadow->capacity = main->capacity;
    shadow->cachedCount = main->cachedCount;
    shadow->portalCount = main->portalCount;
    shadow->firstSlot = main->firstSlot;
    shadow->lastSlot = main->lastSlot;
    // Copies the main cache's resting state. The caller has to set the activity's own status and
    // type afterwards, or the answer would be stored as if it belonged to an initial sync.
    shadow->syncStatus = main->syncStatus;
    shadow->activityType = main->activityType;
    shadow->entriesToFetch = main->entriesToFetch;
    shadow->nextStart = main->nextStart;
    std::memcpy(shadow->searchText, main->searchText, sizeof(shadow->searchText));
    // A shadow taken over from a running shift keeps its own tag instead of falling back to the
    // main cache's.
    if (!keepCounter)
        shadow->portalRequestId = main->portalRequestId;
    return true;
}

void DestroyMain(uint32_t id)
{
    PortalDataCache* old;
    {
        // A reader keeps this lock until its copy is finished. Once the pointer is cleared under
        // it, nobody can still be using the old cache, and the delete can run after the lock is
        // released.
        std::lock_guard<std::mutex> g(g_slotLock[id]);
        old = g_main[id];
        g_main[id] = nullptr;
    }
    delete old;
}

void DestroyShadow(uint32_t id)
{
    // No lock is needed because readers on other threads do not reach shadows. Deleting null is
    // harmless, so callers need not check first.
    delete g_shadow[id];
    g_shadow[id] = nullptr;
}

// ---- Searches --------------------------------------------------------------------------------

bool DefaultSender(void* logic, const ZivraClientPrivateSoapInEvent* input, ZivraClientSoapCallback callback)
{
    const AppLogicServices s = AppLogicServicesGet();
    // Address and credentials are fetched anew for each search, so a change takes effect with the
    // next page. The buffers end with this call.
    char address[385], user[128], password[257];
    Text(s.getPortalAddress, s.context, address, sizeof(address));
    Text(s.getUserName, s.context, user, sizeof(user));
    Text(s.getPassword, s.context, password, sizeof(password));
    const bool ok = ZivraClientSoapInterfaceMakeSoapRequest(logic, input, address, user, password, callback);
    std::memset(password, 0, sizeof(password));
    return ok;
}

// Null without a thread, in which case Search sends nothing. This is why ProcessStart has to
// publish g_thread before the thread runs.
void* Logic() { return g_thread ? g_thread->logic : nullptr; }

// Raises the counter and sends the search of cache id; a search the request layer refuses is
// answered as a failed search of the same tag.
void Search(uint32_t id, uint32_t* counter, uint32_t start, uint32_t n, const char* text)
{
    void* logic = Logic();
    // Returns before the tag is raised, so the cache still expects the answer to its previous
    // search.
    if (!logic || !counter)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Invalid paramter");
        return;
    }
    // Indexed by cache id: 0 sends type 12, 1 sends 16, 2 sends 14 and 3 sends 17.
    static const int32_t kTypes[4] = {12, 16, 14, 17};
    auto* input = new ZivraClientPrivateSoapInEvent();
    input->requestType = kTypes[id];
    *counter = ++g_tag[id];
    // The tag comes from the counter of the id, which main cache and shadow share. Raising it also
    // invalidates the answer to the search this cache sent before.
    input->requestTag = *counter;
    input->search.withFilter = id == ZIVRA_CLIENT_PRIVATE_CACHE_MY_ROOMS ? 1 : 0;
    input->search.start = static_cast<int32_t>(start);
    // A count outside 1 to kPage is replaced by kPage, so 0 asks for a full page and not for
    // nothing.
    input->search.limit = static_cast<int32_t>(n >= 1 && n <= kPage ? n : kPage);
    input->search.sortByExtension = 0;
    CopyText(input->search.query, text ? text : "");
    // The answer arrives through the callback, which queues it. It is handled on the cache thread
    // after the current item, so callers may finish setting up their state once Search has
    // returned.
    const bool sent = (g_sender ? g_sender : &DefaultSender)(logic, input, &PortalDataCacheEventCallBack);
    if (!sent)
    {
        // The failure is put aside instead of being handled here. StartSync and RefreshEvent set
        // status and request id after Search returns, and HandleAnswer would drop an answer for a
        // cache that is still idle.
        KEM_LOG_ERROR(AppLogCategory(), "Portal search request for cache %u was refused", id);
        auto* failed = new ZivraClientSoapSearchPayload();
        // My rooms are asked for with type 14 but answered with type 13, and ProcessSearchAnswer
        // knows the answer type. The other ids use one number for both.
        failed->head.requestType = id == ZIVRA_CLIENT_PRIVATE_CACHE_MY_ROOMS ? 13 : kTypes[id];
        failed->head.requestTag = input->requestTag;
        // Anything but kSearchOk makes HandleAnswer take the failure path.
        failed->result = 0;
        g_refused.push_back(failed);
    }
    // The sender has the input during its call alone. It is released here, after the refused
    // branch has read its tag.
    delete input;
}

// ---- Storing answers -------------------------------------------------------------------------

bool InEntityIdList(const char* entityId)
{
    // Read without the list's lock because the cache thread is also the one that changes it. The
    // search is linear and runs once per stored all-contacts record. Without a list no id matches.
    const PortalDataCacheEntityId* list = g_entityIds;
    if (!list)
        return false;
    for (const std::string& s : list->ids)
        if (s == entityId)
            return true;
    return false;
}

// Writes one record and its portal index. The strings come from the search answer, so each gets a
// terminator in its last byte before anything reads it.
void StoreSlot(PortalDataCacheRecord* slot, uint32_t index, const ZivraClientEntity& e, uint32_t id)
{
    slot->index = index;
    slot->entity = e;
    slot->entity.entityId[sizeof(e.entityId) - 1] = 0;
    slot->entity.ownerId[sizeof(e.ownerId) - 1] = 0;
    slot->entity.displayName[sizeof(e.displayName) - 1] = 0;
    // The flag is worked out when the record is stored. Records stored before the id list arrived,
    // or before it changed, keep their old flag until a refresh stores them again.
    if (id == ZIVRA_CLIENT_PRIVATE_CACHE_ALL_CONTACTS)
        slot->entity.flag = InEntityIdList(slot->entity.entityId) ? 1 : 0;
}

const char* const kIndexError = "Portal data cache index error can crash client. Ignoring message";

// Sizes a my-contacts or my-rooms cache from the first answer; refuses totals out of bounds and
// later totals that differ from the capacity.
bool SizeCache(uint32_t id, PortalDataCache* c, uint32_t total)
{
    // All contacts keep a window of kPage records whatever the total is. A longer list is reached
    // by shifting.
    if (id == ZIVRA_CLIENT_PRIVATE_CACHE_ALL_CONTACTS)
        return c->slots || AllocateSlots(c, kPage);
    // The first answer fixes the capacity to the portal's total, so the whole list fits.
    if (!c->slots)
    {
        if (!AllocateSlots(c, total))
        {
            KEM_LOG_ERROR(AppLogCategory(), "KemAllocatorAllocate() could not allocate cache records");
            return false;
        }
        return true;
    }
    // A list that changes while its pages arrive is refused: a cache sized for 120 records fails
    // on a page that announces 121. A refresh gets past this because its shadow starts without
    // slots.
    if (total != c->capacity)
    {
        KEM_LOG_ERROR(AppLogCategory(), "Cache size does not equal to total records on portal");
        return false;
    }
    return true;
}

// False when the answer is refused (nothing stored).
bool Store(uint32_t id, PortalDataCache* c, const ZivraClientSoapSearchPayload* a, uint32_t count)
{
    // An empty answer needs no slots, so none are allocated. It counts as stored, and HandleAnswer
    // then ends the sync because the page is short.
    if (count == 0)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Number of entries to be added is 0.");
        std::lock_guard<std::mutex> g(c->lock);
        if (c->activityType == kInitialSync || c->activityType == kRefresh)
        {
            c->portalCount = a->total;
        }
        return true;
    }
    // Held to the end of the function: slots, counts and window edges have to change together for
    // a reader on another thread.
    std::lock_guard<std::mutex> g(c->lock);
    if (!SizeCache(id, c, a->total))
        return false;
    const uint32_t cap = c->capacity;
    const uint32_t start = a->start;
    switch (c->activityType)
    {
    case kInitialSync:
    case kRefresh:
    {
        if (start >= cap)
        {
            KEM_LOG_ERROR(AppLogCategory(), "%s", kIndexError);
            return false;
        }
        // Pages of a fill have to follow each other without a gap, so that slot and portal index
        // stay equal until the first shift.
        if (start != c->cachedCount)
        {
            // Storing it would leave a gap or overwrite what an earlier page put there.
            KEM_LOG_ERROR(AppLogCategory(), "Search response for cache %u starts at %u instead of %u", id, start,
                          c->cachedCount);
            return false;
        }
        // Cut to what the total and the capacity allow: a page of 10 entries at start 20 with a
        // total of 23 stores 3. A total below the start gives 0, which also keeps the unsigned
        // subtraction from wrapping.
        uint32_t n = count;
        if (a->total >= start)
            n = std::min(n, a->total - start);
        else
            n = 0;
        n = std::min(n, cap - start);
        if (id == ZIVRA_CLIENT_PRIVATE_CACHE_MY_ROOMS)
        {
            // The user's own room first, the others in their order; each slot holds its number.
            uint32_t slot = start;
            // Position of the first entry with entityType 1 in this page, or -1. With types 0, 1,
            // 0 at start 0, the slots 0, 1, 2 take the entries 1, 0, 2. The reordering works
            // within one page, and the stored index is the new position, not the one in the
            // answer.
            int own = -1;
            for (uint32_t i = 0; i < n && own < 0; ++i)
                if (a->entities[i].entityType == 1)
                    own = static_cast<int>(i);
            if (own >= 0)
                StoreSlot(&c->slots[slot], slot, a->entities[own], id), ++slot;
            for (uint32_t i = 0; i < n; ++i)
                if (static_cast<int>(i) != own)
                    StoreSlot(&c->slots[slot], slot, a->entities[i], id), ++slot;
        }
        else
            for (uint32_t i = 0; i < n; ++i)
                StoreSlot(&c->slots[start + i], start + i, a->entities[i], id);
        // Leaves here because start + n - 1 would wrap below zero for start 0.
        if (n == 0)
            return true;
        // The start was checked to equal the old count, so this appends. While a cache is being
        // filled its window begins in slot 0.
        c->cachedCount = start + n;
        c->portalCount = a->total;
        c->firstSlot = 0;
        c->lastSlot = start + n - 1;
        return true;
    }
    case kShiftForwards:
    {
        // The ring is full when a shift runs, so the slot after the last one holds the oldest
        // record, and that is what gets overwritten. The loop wraps the slot at the capacity
        // before it writes.
        uint32_t slot = c->lastSlot + 1;
        // The page has to continue right after the last record, otherwise the indices in the
        // window would no longer be consecutive.
        if (start != c->slots[c->lastSlot].index + 1)
        {
            KEM_LOG_ERROR(AppLogCategory(), "Search response for cache %u starts at %u instead of %u", id, start,
                          c->slots[c->lastSlot].index + 1);
            return false;
        }
        if (slot > cap)
        {
            KEM_LOG_ERROR(AppLogCategory(), "%s", kIndexError);
            return false;
        }
        const uint32_t n = std::min(count, cap);
        uint32_t written = slot;
        for (uint32_t i = 0; i < n; ++i)
        {
            if (slot >= cap)
                slot = 0;
            StoreSlot(&c->slots[slot], start + i, a->entities[i], id);
            written = slot++;
        }
        // With capacity 4 and the window 0 to 3, the two entries 4 and 5 go into slots 0 and 1.
        // lastSlot becomes 1 and firstSlot 2, so the window is now 2 to 5.
        c->lastSlot = written;
        c->firstSlot = written + 1 == cap ? 0 : written + 1;
        c->portalCount = a->total;
        return true;
    }
    case kShiftBackwards:
    {
        const uint32_t n = std::min(count, cap);
        // The page has to end right before the first record. For a window starting at index 5, a
        // page of 2 must start at 3.
        if (start + n != c->slots[c->firstSlot].index)
        {
            KEM_LOG_ERROR(AppLogCategory(), "Search response for cache %u starts at %u instead of %u", id, start,
                          c->slots[c->firstSlot].index - n);
            return false;
        }
        // Moves the first slot back by n and wraps: with capacity 4, firstSlot 1 and n 2 it
        // becomes 1 + 4 - 2 = 3. The comparison comes first because the subtraction would wrap for
        // an unsigned value.
        const uint32_t first = n > c->firstSlot ? c->firstSlot + cap - n : c->firstSlot - n;
        for (uint32_t i = 0; i < n; ++i)
            StoreSlot(&c->slots[(first + i) % cap], start + i, a->entities[i], id);
        c->firstSlot = first;
        // In a full ring the last slot is the one before the first. The n highest indices have
        // been overwritten and leave the window.
        c->lastSlot = first == 0 ? cap - 1 : first - 1;
        c->portalCount = a->total;
        return true;
    }
    case kRangeRefresh:
    {
        // Without records there is no window to place the entries in, and the edge slots hold
        // nothing to read an index from.
        if (!c->cachedCount)
            return true;
        // A range refresh replaces records in place. Window edges and counts stay as they are, so
        // these two values hold for the whole loop.
        const uint32_t firstIndex = c->slots[c->firstSlot].index;
        const uint32_t lastIndex = c->slots[c->lastSlot].index;
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint32_t index = start + i;
            if (index < firstIndex || index > lastIndex)
                break; // beyond the window: the rest of the page is not ours
            // Turns a portal index into a slot: with capacity 4, firstSlot 2 and firstIndex 2,
            // index 4 lands in (2 + 4 - 2) % 4 = 0.
            StoreSlot(&c->slots[(c->firstSlot + index - firstIndex) % cap], index, a->entities[i], id);
        }
        return true;
    }
    default:
        KEM_LOG_ERROR(AppLogCategory(), "Function doesn't support parameter activityType = %u", c->activityType);
        return false;
    }
}

// ---- Sync ------------------------------------------------------------------------------------

void ContinueSync(uint32_t id, PortalDataCache* c)
{
    // Reached after an answer was stored, so no search is in flight any more and the pause can
    // take effect.
    if (c->syncStatus == kPauseRequested)
    {
        {
            std::lock_guard<std::mutex> g(c->lock);
            c->syncStatus = kPaused;
        }
        KEM_LOG_DEBUG(AppLogCategory(), "Data sync for cache %u is paused.", id);
        return;
    }
    if (c->syncStatus != kSyncing && c->syncStatus != kActivity)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Portal Data Sync is complete or failed. Not need to continue");
        return;
    }
    uint32_t start, n;
    if (c->activityType == kInitialSync || c->activityType == kRefresh)
    {
        // The whole list is cached or the window is full, so there is no page left to ask for.
        if (c->cachedCount == c->portalCount || c->cachedCount == c->capacity)
            return;
        // Valid as a portal index because slots and indices are equal during a fill.
        start = c->cachedCount ? c->lastSlot + 1 : 0;
        n = kPage;
    }
    else
    {
        // Shifts and range refreshes count down what they still need, and their first page was
        // already subtracted by the request's handler.
        if (!c->entriesToFetch)
            return;
        n = std::min(kPage, c->entriesToFetch);
        if (c->activityType == kRangeRefresh)
        {
            start = c->nextStart;
            // Changed without the lock, since readers on other threads do not use nextStart.
            c->nextStart += n;
        }
        else if (c->activityType == kShiftForwards)
            start = c->slots[c->lastSlot].index + 1;
        else
        {
            // The next page lies directly before the window as it stands after the last answer. It
            // is cut at the start of the list: firstIndex 3 with n 5 asks for 3 entries from index
            // 0.
            const uint32_t firstIndex = c->slots[c->firstSlot].index;
            if (firstIndex < n)
                n = firstIndex;
            start = firstIndex - n;
            if (!n)
                return;
        }
        std::lock_guard<std::mutex> g(c->lock);
        // Subtracted when the page is sent, not when it arrives. HandleAnswer therefore sees 0
        // when the answer to the last page comes in.
        c->entriesToFetch -= std::min(n, c->entriesToFetch);
    }
    // Has to match the search below, because HandleAnswer measures the answer against it.
    c->asked = n;
    Search(id, &c->portalRequestId, start, n, c->searchText);
    DumpSearch(id, start, n, c->searchText);
}

void StartSync(uint32_t id, PortalDataCache* c, const char* text, uint32_t requestId)
{
    // Id 3 has its own path in StartEvent and does not belong here.
    if (id > ZIVRA_CLIENT_PRIVATE_CACHE_MY_ROOMS)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Start PortalDataCache for cacheid = %u is invalid", id);
        ReportStart(requestId, ZivraClientPortalCacheFailure, id, nullptr);
        return;
    }
    // The same text, compared without case, joins the sync that already exists instead of starting
    // over. The text must not point into this cache, because SetDefault below empties searchText
    // before the new search uses it.
    if (strncasecmp(text, c->searchText, 127) == 0 && c->syncStatus != kIdle)
    {
        // There are records to show or the sync is over, so the start is answered at once. A
        // completed cache also repeats its sync-complete report, since no further answer would
        // trigger one.
        if (c->syncStatus == kComplete || c->cachedCount)
        {
            ReportStart(requestId, ZivraClientPortalCacheSuccess, id, c);
            if (c->syncStatus == kComplete)
                Report(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_DATA_SYNC_COMPLETE, requestId, id,
                       ZivraClientPortalCacheSuccess, c);
            // A new start lifts a pause. With kPauseRequested the search is still in flight and
            // its answer will go on by itself; with kPaused nothing is on its way, so the next
            // search has to be sent here.
            bool paused = false;
            {
                std::lock_guard<std::mutex> g(c->lock);
                c->appRequestId = requestId;
                if (c->syncStatus == kPauseRequested || c->syncStatus == kPaused)
                {
                    paused = c->syncStatus == kPaused;
                    c->syncStatus = kSyncing;
                }
            }
            if (paused)
                ContinueSync(id, c);
            return;
        }
        // The first answer is still on its way. The start report it triggers will carry this newer
        // request id.
        if (c->responseOwed)
        {
            std::lock_guard<std::mutex> g(c->lock);
            c->appRequestId = requestId;
            if (c->syncStatus == kPauseRequested || c->syncStatus == kPaused)
                c->syncStatus = kSyncing;
            return;
        }
    }
    // Another text, or a sync that ended without records: the old records go, and the search
    // starts at index 0.
    SetDefault(c, true);
    c->asked = kPage;
    Search(id, &c->portalRequestId, 0, kPage, text);
    DumpSearch(id, 0, kPage, text);
    // Status and text are set after the search was sent. That order works because the answer waits
    // in the queue until this thread has finished the current item.
    std::lock_guard<std::mutex> g(c->lock);
    c->responseOwed = 1;
    c->syncStatus = kSyncing;
    CopyText(c->searchText, text);
    c->appRequestId = requestId;
}

void SwapShadow(uint32_t id);

// Handles one answer for a main cache or a shadow: checks the tag, stores the entries and then
// fails, completes or continues the sync. After a call to SwapShadow the pointer c may be gone, so
// each branch that calls it returns straight away.
void HandleAnswer(uint32_t id, PortalDataCache* c, bool shadow, const ZivraClientSoapSearchPayload* a)
{
    // A clear keeps the counter but the cache has asked for nothing since: the answer to the
    // search in flight at the clear is as stale as one with an older tag.
    if (a->head.requestTag != c->portalRequestId || c->syncStatus == kIdle)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Unexpected search response received for cacheId %u - request id missmatch", id);
        return;
    }
    // Extra entries beyond what was asked are cut off, so an answer cannot move a shift further
    // than planned.
    const uint32_t asked = c->asked ? c->asked : kPage;
    const uint32_t count = std::min(a->count, asked);
    if (a->count > asked)
        KEM_LOG_ERROR(AppLogCategory(), "Search response for cache %u holds %u entries for %u asked; %u kept", id,
                      a->count, asked, asked);
    bool stored = a->result == kSearchOk;
    if (!stored)
        KEM_LOG_DEBUG(AppLogCategory(), "Search response received with result = %d for cacheID = %u", (int)a->result, id);
    else if (id != ZIVRA_CLIENT_PRIVATE_CACHE_ALL_CONTACTS && a->total > ZIVRA_CLIENT_PORTAL_CACHE_MAX_TOTAL)
    {
        // For these two lists the total decides how much memory SizeCache allocates, so it is
        // checked before storing. All contacts have a fixed window and take any total.
        KEM_LOG_ERROR(AppLogCategory(), "Portal total of %d records for cache %u is out of range", (int)a->total, id);
        stored = false;
    }
    else
        stored = Store(id, c, a, count);
    if (!stored)
    {
        // A failed or refused page fails the sync or activity; the cache keeps what it had.
        if (c->responseOwed)
        {
            // A failed initial sync that still owes its start report sends that one as well as the
            // failed sync-complete report below.
            if (c->activityType == kInitialSync)
                ReportStart(c->appRequestId, ZivraClientPortalCacheFailure, id, nullptr);
            else if (!shadow)
                Report(c->activityType == kRefresh ? ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH
                       : c->activityType == kRangeRefresh ? ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RANGE_REFRESH
                                                          : ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT,
                       c->appRequestId, id, ZivraClientPortalCacheFailure, nullptr);
            std::lock_guard<std::mutex> g(c->lock);
            // A shadow's owed report goes out through the main cache when it is dropped.
            if (!shadow || c->activityType == kInitialSync)
                c->responseOwed = 0;
            if (c->activityType != kInitialSync)
                c->entriesToFetch = 0;
        }
        {
            std::lock_guard<std::mutex> g(c->lock);
            // Set before SwapShadow, which decides by this status whether to swap the shadow in or
            // drop it.
            c->syncStatus = kFailed;
        }
        DumpCache(id, c);
        // Deletes the shadow, and c with it, and sends the failure for the activity. Nothing may
        // touch c afterwards.
        if (shadow)
            SwapShadow(id);
        else
            Report(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_DATA_SYNC_COMPLETE, c->appRequestId, id,
                   ZivraClientPortalCacheFailure, nullptr);
        return;
    }
    bool done = false, startSent = false;
    if (c->activityType == kShiftForwards || c->activityType == kShiftBackwards || c->activityType == kRangeRefresh)
    {
        // A page shorter than asked means that the portal has no more entries there, so the
        // activity ends even if some were still planned.
        if (count < asked || !c->entriesToFetch)
        {
            std::lock_guard<std::mutex> g(c->lock);
            c->syncStatus = kComplete;
            c->entriesToFetch = 0;
            done = true;
        }
    }
    else
    {
        // The start report goes out with the first stored page, so the application can show
        // records before the sync is over. Clearing the flag marks it as sent.
        if (c->activityType == kInitialSync && c->responseOwed)
        {
            ReportStart(c->appRequestId, ZivraClientPortalCacheSuccess, id, c);
            std::lock_guard<std::mutex> g(c->lock);
            c->responseOwed = 0;
            startSent = true;
        }
        // A short page, a complete list or a full window ends the sync. For all contacts the last
        // case is the normal end when the portal holds more than kPage entries.
        if (count < kPage || c->cachedCount == a->total || c->cachedCount == c->capacity)
        {
            {
                std::lock_guard<std::mutex> g(c->lock);
                if (c->syncStatus != kPaused)
                    c->syncStatus = kComplete;
                // The list ended earlier than its total promised. If 12 were announced and 10
                // arrived, the total becomes 10, so that it agrees with what is cached.
                if (id == ZIVRA_CLIENT_PRIVATE_CACHE_MY_CONTACTS && c->cachedCount != a->total &&
                    c->cachedCount != c->capacity)
                    c->portalCount = c->cachedCount;
            }
            done = true;
            // For a shadow, SwapShadow reports the success after the swap, when a retrieve already
            // finds the new records.
            if (!shadow)
                Report(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_DATA_SYNC_COMPLETE, c->appRequestId, id,
                       ZivraClientPortalCacheSuccess, c);
        }
    }
    DumpCache(id, c);
    if (done)
    {
        if (shadow)
            SwapShadow(id);
        return;
    }
    // Further pages of an initial sync send the start report again with the counts reached so far.
    // The first page has sent its own above.
    if (c->activityType == kInitialSync && !startSent && !shadow)
        ReportStart(c->appRequestId, ZivraClientPortalCacheSuccess, id, c);
    ContinueSync(id, c);
}

// Ends an activity: a complete shadow takes the main cache's place, any other shadow is dropped
// and the main cache stays. In both cases the owed report goes out and the id returns to having no
// activity.
void SwapShadow(uint32_t id)
{
    PortalDataCache* shadow = g_shadow[id];
    PortalDataCache* main = g_main[id];
    if (!shadow)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Shadow cache is freed - can not swap cache");
        return;
    }
    if (!main)
    {
        // Without a main cache there is no activity to report on, so the shadow is just released.
        KEM_LOG_DEBUG(AppLogCategory(), "Main cache is freed - can not swap cache");
        DestroyShadow(id);
        return;
    }
    if (shadow->syncStatus != kComplete)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Failed to complete operation on shadow cache - can not swap cache");
        // Read before the shadow that holds it is destroyed.
        const uint32_t requestId = shadow->appRequestId;
        const bool owed = shadow->responseOwed || main->responseOwed;
        DestroyShadow(id);
        // Sent before otherActivity is reset, because that field selects the report's type.
        if (owed)
            ReportActivity(main->otherActivity, requestId, id, ZivraClientPortalCacheFailure, nullptr);
        std::lock_guard<std::mutex> g(main->lock);
        main->otherActivity = kNoActivity;
        main->responseOwed = 0;
        return;
    }
    {
        // The shadow is about to be the main cache, so it gets the fields of one at rest. With the
        // old activityType left in place, a later answer would be stored as part of a shift or
        // refresh.
        std::lock_guard<std::mutex> g(shadow->lock);
        shadow->responseOwed = 0;
        shadow->otherActivity = kNoActivity;
        shadow->activityType = kInitialSync;
        shadow->entriesToFetch = 0;
        shadow->nextStart = 0;
    }
    // Kept because the main cache is deleted before the function ends, and the shadow's own field
    // has just been reset.
    const uint32_t activity = main->otherActivity;
    {
        // The order is slot lock, then cache lock, as in the readers. Holding the slot lock also
        // waits for a reader that is still copying from the old main cache.
        std::lock_guard<std::mutex> slot(g_slotLock[id]);
        std::lock_guard<std::mutex> m(main->lock);
        std::lock_guard<std::mutex> s(shadow->lock);
        g_main[id] = shadow;
        g_shadow[id] = nullptr;
    }
    ReportActivity(activity, shadow->appRequestId, id, ZivraClientPortalCacheSuccess, shadow);
    // Runs after the locks are released, since a mutex must not be destroyed while it is held. No
    // reader can still reach this cache through g_main.
    delete main;
}

void ProcessSearchAnswer(const ZivraClientSoapSearchPayload* a, uint32_t size)
{
    // Type, tag, result and counts must all be there before any of them is read.
    if (size < offsetof(ZivraClientSoapSearchPayload, entities))
    {
        KEM_LOG_ERROR(AppLogCategory(), "Search response of %u bytes is too short", size);
        return;
    }
    // Works on a zeroed copy: the payload may be shorter than the full struct, and the code below
    // changes counts and adds terminators.
    ZivraClientSoapSearchPayload copy;
    std::memset(&copy, 0, sizeof(copy));
    std::memcpy(&copy, a, std::min<size_t>(size, sizeof(copy)));
    // Entries the payload does not carry are not read.
    const uint32_t carried =
        static_cast<uint32_t>((std::min<size_t>(size, sizeof(copy)) - offsetof(ZivraClientSoapSearchPayload, entities)) /
                              sizeof(ZivraClientEntity));
    // Example: a payload that ends after three whole entities but claims five is handled as three.
    // A failed answer stores nothing, so its count is left alone.
    if (copy.count > carried && copy.result == kSearchOk)
        copy.count = std::min<uint32_t>(copy.count, carried);
    uint32_t id;
    // Answers carry no cache id, so it is derived from the request type. My rooms answer with 13
    // although they are asked for with 14.
    switch (copy.head.requestType)
    {
    case 12: id = 0; break;
    case 13: id = 2; break;
    case 16: id = 1; break;
    case 17: id = 3; break;
    default: KEM_LOG_DEBUG(AppLogCategory(), "Unexpected message from SOAP thread"); return;
    }
    DumpAnswer(id, &copy);
    if (id == 3)
    {
        PortalDataCacheEntityId* list = g_entityIds;
        if (!list)
        {
            KEM_LOG_DEBUG(AppLogCategory(), "My Contacts entity ID search response received after cache is released");
            return;
        }
        // A restarted list has a newer tag, so late pages of its predecessor end here.
        if (copy.head.requestTag != list->portalRequestId)
        {
            KEM_LOG_DEBUG(AppLogCategory(), "Unexpected search response received for cacheId %u - request id missmatch",
                          id);
            return;
        }
        bool done = true;
        if (copy.result == kSearchOk)
        {
            const uint32_t count = std::min(copy.count, kPage);
            {
                std::lock_guard<std::mutex> g(list->lock);
                for (uint32_t i = 0; i < count; ++i)
                {
                    copy.entities[i].entityId[sizeof(copy.entities[i].entityId) - 1] = 0;
                    list->ids.emplace_back(copy.entities[i].entityId);
                }
                list->portalCount = copy.total;
                // Also the start of the next page, so it must equal the number of ids the portal
                // has delivered so far.
                list->cachedCount = static_cast<uint32_t>(list->ids.size());
            }
            // A short page ends the list even if the total promised more.
            done = count < kPage || list->cachedCount >= copy.total;
            if (!done)
            {
                if (list->syncStatus == kSyncing || list->syncStatus == kActivity)
                    Search(3, &list->portalRequestId, list->cachedCount, kPage, list->searchText);
                else
                    KEM_LOG_DEBUG(AppLogCategory(),
                                  "Portal Data Cache for entity id Sync is complete or failed. Not need to continue");
            }
            else
            {
                std::lock_guard<std::mutex> g(list->lock);
                list->syncStatus = kComplete;
            }
        }
        else
        {
            KEM_LOG_ERROR(AppLogCategory(), "Search response received with result = %d for cacheID = %u",
                          (int)copy.result, id);
            std::lock_guard<std::mutex> g(list->lock);
            list->syncStatus = kFailed;
        }
        if (done)
        {
            // The user's own id is added once the list has ended, also after a failure, so that
            // the user's own entry is flagged too. Adding it earlier would raise cachedCount and
            // make the next search skip one portal entry.
            const std::string self = SelfEntityId();
            if (!self.empty())
            {
                std::lock_guard<std::mutex> g(list->lock);
                list->ids.push_back(self);
                list->cachedCount = static_cast<uint32_t>(list->ids.size());
            }
        }
        DumpEntityIds(list);
        return;
    }
    PortalDataCache* main = g_main[id];
    if (!main)
    {
        KEM_LOG_DEBUG(AppLogCategory(), id == 0   ? "Search response received after main cache is released"
                                        : id == 1 ? "My Contacts search response received after cache is released"
                                                  : "My Rooms search response received after cache is released");
        return;
    }
    PortalDataCache* target = main;
    // While an activity runs, the answers belong to the shadow. That is why a refresh or shift is
    // refused while the main cache is still syncing: its own pages would go to the wrong cache.
    const bool shadow = main->otherActivity != kNoActivity;
    if (shadow)
    {
        target = g_shadow[id];
        if (!target)
        {
            KEM_LOG_DEBUG(AppLogCategory(), "Search response received after shadow cache is released");
            return;
        }
    }
    HandleAnswer(id, target, shadow, &copy);
}

// ---- Requests on the cache thread ------------------------------------------------------------

PortalDataCache* NewCache()
{
    // Returns null instead of throwing when memory runs out, and callers report the failure to the
    // application.
    auto* c = new (std::nothrow) PortalDataCache();
    if (!c)
        KEM_LOG_ERROR(AppLogCategory(), "PortalDataCacheConstruct() failed");
    return c;
}

void StartEvent(const ZivraClientPortalCacheStartRequest* r)
{
    if (r->type != ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Invalid request type %d", (int)r->type);
        return;
    }
    // A bounded copy that stays valid while StartSync resets the cache.
    char text[128];
    CopyText(text, r->searchText);
    if (r->cacheId <= 2)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Received initial data sync start event for %s", kListName[r->cacheId]);
        if (!g_main[r->cacheId])
        {
            PortalDataCache* c = NewCache();
            if (!c)
            {
                ReportStart(r->requestId, ZivraClientPortalCacheFailure, r->cacheId, nullptr);
                return;
            }
            // The cache is constructed first and then published under the lock, so a reader sees
            // either no cache or a finished one.
            std::lock_guard<std::mutex> g(g_slotLock[r->cacheId]);
            g_main[r->cacheId] = c;
        }
        StartSync(r->cacheId, g_main[r->cacheId], text, r->requestId);
    }
    else if (r->cacheId == 3)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Received initial data sync start event for my contacts entity id");
        // Read before the old list is deleted. A restart replaces the list in any case, even with
        // the same text, and on this path no start report goes to the application.
        uint32_t counter = g_entityIds ? g_entityIds->portalRequestId : 0;
        delete g_entityIds;
        g_entityIds = new (std::nothrow) PortalDataCacheEntityId();
        if (!g_entityIds)
        {
            KEM_LOG_ERROR(AppLogCategory(), "PortalDataCacheMyContactsEntityIdConstruct() failed");
            return;
        }
        // The counter goes on so that an answer to the list just replaced mismatches.
        g_entityIds->portalRequestId = counter;
        Search(3, &g_entityIds->portalRequestId, 0, kPage, text);
        DumpSearch(3, 0, kPage, text);
        // The status is set after the search, as in StartSync. A refused search is handled after
        // this event, when the list is ready for it.
        std::lock_guard<std::mutex> g(g_entityIds->lock);
        g_entityIds->syncStatus = kSyncing;
        CopyText(g_entityIds->searchText, text);
        g_entityIds->appRequestId = r->requestId;
    }
    else
        KEM_LOG_DEBUG(AppLogCategory(), "Unknown cache id %d", (int)r->cacheId);
}

// Translates the internal status into the one shown in pages. A requested pause still shows as
// syncing because one more page will arrive. Idle and everything not listed become 1.
uint32_t MapPageStatus(uint32_t s)
{
    switch (s)
    {
    case kSyncing:
    case kPauseRequested: return 2;
    case kComplete: return 3;
    case kFailed: return 4;
    case kPaused: return 5;
    default: return 1;
    }
}

// Fills the page from c (the caller holds the lock when it is not the cache thread).
void FillPage(const PortalDataCache* c, ZivraClientPrivateOutEventPortalDataCacheRetrieve_* p, uint32_t wanted)
{
    // On entry the page holds the start index and the exclusion flags, and on return the records
    // and the values that describe them. An empty result is still a success.
    p->result = ZivraClientPortalCacheSuccess;
    p->capacity = c->capacity;
    p->portalCount = c->portalCount;
    p->cachedCount = c->cachedCount;
    p->syncStatus = MapPageStatus(c->syncStatus);
    // A page cannot carry more records than this, whatever the caller asks for.
    wanted = std::min(wanted, ZIVRA_CLIENT_PORTAL_CACHE_MAX_RETRIEVE);
    if (!c->cachedCount || !c->slots || !c->capacity)
    {
        p->numEntries = 0;
        return;
    }
    const uint32_t cap = c->capacity;
    const uint32_t first = c->slots[c->firstSlot].index;
    const uint32_t last = c->slots[c->lastSlot].index;
    // A start before the window is moved up to its first record. The page returns the index really
    // used, so the caller can see the move.
    uint32_t start = std::max(p->startIndex, first);
    if (start > last)
    {
        p->startIndex = start;
        p->numEntries = 0;
        return;
    }
    // Cut at the end of the window: a start of 8 with a last index of 9 leaves 2 records.
    wanted = std::min(wanted, last - start + 1);
    // Turns the portal index into a slot. With capacity 4, firstSlot 2 and first index 2, a start
    // of 4 gives 4 and wraps to slot 0.
    uint32_t slot = start - first + c->firstSlot;
    if (slot >= cap)
        slot -= cap;
    p->startIndex = start;
    const bool exclusions = p->excludeDisabled || p->excludeInMyContacts || p->excludeMyRooms;
    if (!exclusions)
    {
        for (uint32_t i = 0; i < wanted; ++i)
        {
            p->records[i] = c->slots[slot];
            slot = slot + 1 == cap ? 0 : slot + 1;
        }
        p->numEntries = wanted;
        return;
    }
    std::string self;
    bool roomsExcluded = false;
    // Looked up once per page. If the own id is unknown this filter is switched off, since an
    // empty id would match records without an owner.
    if (p->excludeMyRooms)
    {
        self = SelfEntityId();
        if (self.empty())
            KEM_LOG_ERROR(AppLogCategory(), "Invalid entityID - excluding my rooms from search result retrieve will not work.");
        else
            roomsExcluded = true;
    }
    // The slot after the last record. In a full ring it is the same as firstSlot.
    const uint32_t end = c->lastSlot + 1 == cap ? 0 : c->lastSlot + 1;
    uint32_t copied = 0;
    // Runs until enough records are copied, at most once around the ring. In a full ring a walk
    // from the first slot begins at the end slot, so the test for it must not apply to the first
    // step.
    for (uint32_t steps = 0; copied < wanted && steps < cap; ++steps)
    {
        if (steps > 0 && slot == end)
            break;
        const PortalDataCacheRecord& r = c->slots[slot];
        const char* why = nullptr;
        // The first reason that applies is the one logged. A skipped record does not count towards
        // the wanted number, so the page can reach further than start + wanted and its indices can
        // have gaps.
        if (p->excludeInMyContacts && r.entity.flag)
            why = "Skipping user %s from all contacts as it is in my contacts.";
        else if (p->excludeDisabled && !r.entity.canCallDirect)
            why = "Skipping user %s from all contacts as it is disabled.";
        else if (roomsExcluded && self == r.entity.ownerId)
            why = "Skipping user %s from all contacts as it is in my rooms.";
        if (why)
            KEM_LOG_DEBUG(AppLogCategory(), why, Printable(r.entity.displayName).c_str());
        else
            p->records[copied++] = r;
        slot = slot + 1 == cap ? 0 : slot + 1;
    }
    p->numEntries = copied;
}

void RetrieveEvent(const ZivraClientPortalCacheRetrieveRequest* r)
{
    if (r->cacheId > 2)
        KEM_LOG_DEBUG(AppLogCategory(), "Retrieve is not valid for cache id = %u", r->cacheId);
    // Reads the main cache even while a shadow is being filled, so the application keeps getting
    // the old records. No lock is needed on the thread that does the writing.
    const PortalDataCache* c = r->cacheId <= 2 ? g_main[r->cacheId] : nullptr;
    if (!c)
    {
        ReportRetrieveFailure(r->requestId, r->cacheId);
        return;
    }
    auto* report = static_cast<ZivraClientPortalCacheRetrieveReport*>(std::calloc(1, sizeof(ZivraClientPortalCacheRetrieveReport)));
    if (!report)
        return;
    report->type = ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE;
    report->requestId = r->requestId;
    report->page.cacheId = r->cacheId;
    report->page.startIndex = r->startIndex;
    report->page.excludeDisabled = r->excludeDisabled;
    report->page.excludeInMyContacts = r->excludeInMyContacts;
    report->page.excludeMyRooms = r->excludeMyRooms;
    FillPage(c, &report->page, r->numEntries);
    // The exclusion flags steer FillPage and are cleared in the report that goes out.
    report->page.excludeDisabled = report->page.excludeInMyContacts = report->page.excludeMyRooms = 0;
    Out(report, sizeof(*report));
    std::free(report);
}

// Takes over, resets or constructs the id's shadow for a new activity; null on failure (the
// caller reports).
PortalDataCache* ShadowFor(uint32_t id, PortalDataCache* main, bool resetCounter, bool* reused)
{
    *reused = false;
    // A running refresh is not interrupted: this falls through to null and the new request fails.
    // A running shift gives way to the refresh, and its shadow is emptied and reused.
    if (main->otherActivity == kShifting || main->otherActivity == kNoActivity)
    {
        if (main->otherActivity == kShifting && g_shadow[id])
        {
            SetDefault(g_shadow[id], !resetCounter);
            *reused = true;
            return g_shadow[id];
        }
        if (main->otherActivity == kShifting)
        {
            // The shift lost its shadow, so no answer can finish it. The activity is cleared, and
            // a new shadow is built as if nothing had been running.
            KEM_LOG_DEBUG(AppLogCategory(), "Cache activity is ongoing with no shadow cache");
            std::lock_guard<std::mutex> g(main->lock);
            main->otherActivity = kNoActivity;
        }
        PortalDataCache* s = NewCache();
        if (s)
            g_shadow[id] = s;
        return s;
    }
    return nullptr;
}

void RefreshEvent(const ZivraClientPortalCacheRefreshRequest* r)
{
    const uint32_t id = r->cacheId;
    if (id > 2)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Refresh event is not valid for cache id = %u", id);
        Report(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH, r->requestId, id, ZivraClientPortalCacheFailure, nullptr);
        return;
    }
    KEM_LOG_DEBUG(AppLogCategory(), "Received cache refresh event for %s", kListName[id]);
    PortalDataCache* main = g_main[id];
    // A refresh needs a search text that was used before and no initial sync under way.
    if (!main || main->syncStatus == kIdle || main->syncStatus == kSyncing)
    {
        Report(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH, r->requestId, id, ZivraClientPortalCacheFailure, nullptr);
        return;
    }
    if (main->otherActivity == kRefreshing || main->otherActivity == kRangeRefreshing)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Another refresh is ongoing - ignoring new request");
        Report(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH, r->requestId, id, ZivraClientPortalCacheFailure, nullptr);
        return;
    }
    bool reused;
    PortalDataCache* s = ShadowFor(id, main, true, &reused);
    if (!s)
    {
        Report(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH, r->requestId, id, ZivraClientPortalCacheFailure, nullptr);
        return;
    }
    // A refresh rebuilds the list from index 0 with the main cache's text.
    SetDefault(s, true);
    {
        std::lock_guard<std::mutex> g(main->lock);
        // From here on the id's answers go to the shadow.
        main->otherActivity = kRefreshing;
    }
    char text[128];
    CopyText(text, main->searchText);
    s->asked = kPage;
    Search(id, &s->portalRequestId, 0, kPage, text);
    DumpSearch(id, 0, kPage, text);
    // Completes the shadow's state after the search was sent. Until this point it counts as idle,
    // which is harmless because its answer cannot be handled before this event ends.
    std::lock_guard<std::mutex> g(s->lock);
    s->responseOwed = 1;
    s->syncStatus = kSyncing;
    CopyText(s->searchText, text);
    s->appRequestId = r->requestId;
    s->activityType = kRefresh;
}

void RangeRefreshEvent(const ZivraClientPortalCacheRangeRefreshRequest* r)
{
    const uint32_t id = r->cacheId;
    const uint32_t type = ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RANGE_REFRESH;
    if (id > 2)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Range refresh event is not valid for cache id = %u", id);
        Report(type, r->requestId, id, ZivraClientPortalCacheFailure, nullptr);
        return;
    }
    KEM_LOG_DEBUG(AppLogCategory(), "Received cache range refresh event for %s. Start Index = %u & numEntries = %u",
                  kListName[id], r->startIndex, r->numEntries);
    PortalDataCache* main = g_main[id];
    const char* refused = nullptr;
    if (!r->numEntries)
        refused = "Range refresh for zero number of entries is not valid";
    else if (!main)
        refused = "Range refresh cache is not present";
    if (refused)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "%s", refused);
        Report(type, r->requestId, id, ZivraClientPortalCacheFailure, nullptr);
        return;
    }
    const ZivraClientPortalCacheCounts k = Counts(main);
    // The start has to lie inside the cached window, since a range refresh replaces records and
    // does not add any. The count is checked too because an empty cache reports both indices as 0.
    if (!main->cachedCount || r->startIndex < k.firstIndex || r->startIndex > k.lastIndex)
    {
        KEM_LOG_DEBUG(AppLogCategory(),
                      "Start index for range refresh is not valid. Cache startIndex = %u & refresh startIndex = %u",
                      k.firstIndex, r->startIndex);
        Report(type, r->requestId, id, ZivraClientPortalCacheFailure, nullptr);
        return;
    }
    // Cut at the end of the window: with 10 to 19 cached, 20 entries from index 15 become 5.
    const uint32_t number = std::min(r->numEntries, k.lastIndex - r->startIndex + 1);
    if (main->syncStatus == kIdle || main->syncStatus == kSyncing)
    {
        Report(type, r->requestId, id, ZivraClientPortalCacheFailure, nullptr);
        return;
    }
    if (main->otherActivity == kRefreshing || main->otherActivity == kRangeRefreshing)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Another refresh is ongoing - ignoring new request");
        Report(type, r->requestId, id, ZivraClientPortalCacheFailure, nullptr);
        return;
    }
    bool reused;
    PortalDataCache* s = ShadowFor(id, main, false, &reused);
    // The shadow begins as a full copy, because the records outside the range must still be there
    // after the swap.
    if (!s || !CopyCache(s, main, reused))
    {
        if (s)
            DestroyShadow(id);
        Report(type, r->requestId, id, ZivraClientPortalCacheFailure, nullptr);
        return;
    }
    {
        std::lock_guard<std::mutex> g(s->lock);
        s->responseOwed = 0;
        s->appRequestId = r->requestId;
    }
    const uint32_t n = std::min(number, kPage);
    {
        std::lock_guard<std::mutex> g(main->lock);
        main->otherActivity = kRangeRefreshing;
    }
    {
        std::lock_guard<std::mutex> g(s->lock);
        // The first page is sent below. ContinueSync asks for the rest from nextStart, one page
        // per answer.
        s->entriesToFetch = number - n;
        s->nextStart = r->startIndex + n;
        s->activityType = kRangeRefresh;
        s->responseOwed = 1;
        s->syncStatus = kActivity;
    }
    s->asked = n;
    Search(id, &s->portalRequestId, r->startIndex, n, s->searchText);
    DumpSearch(id, r->startIndex, n, s->searchText);
}

void ShiftEvent(const ZivraClientPortalCacheShiftRequest* r)
{
    DumpShift(r);
    const uint32_t id = r->cacheId;
    const uint32_t type = ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT;
    if (id > 2)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Cache shift is invalid for cache id = %u.", id);
        Report(type, r->requestId, id, ZivraClientPortalCacheFailure, nullptr);
        return;
    }
    PortalDataCache* main = g_main[id];
    if (!main)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Cache shift is invalid when cache is empty.");
        Report(type, r->requestId, id, ZivraClientPortalCacheFailure, nullptr);
        return;
    }
    // Shifting makes sense for a full window on a longer list. This also turns it down for lists
    // that are cached completely, as the capacity of my contacts and my rooms normally equals
    // their total.
    if (main->cachedCount < main->capacity || main->portalCount <= main->cachedCount)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Cache shift is invalid when cache is not full.");
        Report(type, r->requestId, id, ZivraClientPortalCacheNotPossible, nullptr);
        return;
    }
    if (main->syncStatus == kIdle || main->syncStatus == kSyncing)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Cache shift is invalid when cache sync is ongoing or sync never started.");
        Report(type, r->requestId, id, ZivraClientPortalCacheNotPossible, nullptr);
        return;
    }
    if (r->direction != 1 && r->direction != 2)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Cache shift is not possible");
        Report(type, r->requestId, id, ZivraClientPortalCacheFailure, nullptr);
        return;
    }
    PortalDataCache* s = g_shadow[id];
    const bool running = main->otherActivity == kShifting && s;
    // A second shift in the same direction gets no report. The one already running reports under
    // its own request id.
    if (running && s->activityType == r->direction)
    {
        KEM_LOG_DEBUG(AppLogCategory(),
                      "Another cache shift is ongoing - Ignoring new request while waiting previous request to complete");
        return;
    }
    if (main->otherActivity == kRefreshing || main->otherActivity == kRangeRefreshing)
    {
        // The refresh owns the shadow; a shift now would lose it.
        KEM_LOG_DEBUG(AppLogCategory(), "Another refresh is ongoing - ignoring new request");
        Report(type, r->requestId, id, ZivraClientPortalCacheNotPossible, nullptr);
        return;
    }
    const ZivraClientPortalCacheCounts k = Counts(main);
    uint32_t number = r->numEntries, start;
    if (r->direction == 1)
    {
        // Entries behind the window. With 5 to 14 cached of 20 there are 20 - 14 - 1 = 5. The
        // comparison with the last index guards against a total that has shrunk, where the
        // subtraction would wrap.
        const uint32_t available = k.firstIndex == 0 ? main->portalCount - main->cachedCount
                                                     : (main->portalCount > k.lastIndex ? main->portalCount - k.lastIndex - 1 : 0);
        number = std::min(number, available);
        if (!number)
        {
            KEM_LOG_DEBUG(AppLogCategory(), "Cache shift is not possible");
            Report(type, r->requestId, id, ZivraClientPortalCacheFailure, nullptr);
            return;
        }
        start = k.lastIndex + 1;
    }
    else
    {
        // Backwards there are as many entries as the first index says: a window starting at 3 can
        // move by 3 at most.
        number = std::min(number, k.firstIndex);
        if (!number)
        {
            KEM_LOG_DEBUG(AppLogCategory(), "Cache shift is not possible");
            Report(type, r->requestId, id, ZivraClientPortalCacheNotPossible, nullptr);
            return;
        }
        // The first page ends right before the window, as Store demands. For a first index of 8
        // and 3 entries it starts at 5, and later pages work further down.
        start = k.firstIndex - std::min(number, kPage);
    }
    const uint32_t n = std::min(number, kPage);
    if (!s)
    {
        s = NewCache();
        if (!s)
        {
            Report(type, r->requestId, id, ZivraClientPortalCacheFailure, nullptr);
            return;
        }
        g_shadow[id] = s;
    }
    const bool keepCounter = running && r->direction == 1;
    // Copies the main cache even when a shift in the other direction is running. Its partly filled
    // shadow is overwritten, and the new direction starts from the window the application knows.
    if (!CopyCache(s, main, keepCounter || running))
    {
        DestroyShadow(id);
        Report(type, r->requestId, id, ZivraClientPortalCacheFailure, nullptr);
        return;
    }
    if (running && r->direction == 2)
        s->portalRequestId = std::max(s->portalRequestId, main->portalRequestId);
    {
        std::lock_guard<std::mutex> g(main->lock);
        main->otherActivity = kShifting;
    }
    {
        std::lock_guard<std::mutex> g(s->lock);
        // The activity's state has to be set after CopyCache, which has just put the main cache's
        // values there.
        s->entriesToFetch = number - n;
        s->activityType = r->direction == 1 ? kShiftForwards : kShiftBackwards;
        s->responseOwed = 1;
        s->syncStatus = kActivity;
        s->appRequestId = r->requestId;
    }
    s->asked = n;
    Search(id, &s->portalRequestId, start, n, s->searchText);
    DumpSearch(id, start, n, s->searchText);
}

// Empties a cache but keeps it, in contrast to StopEvent. The cleared cache is idle until the next
// start. Clearing an id that has no cache is a success as well.
void ClearEvent(const ZivraClientPortalCacheIdRequest* r)
{
    const uint32_t id = r->cacheId;
    if (id > 2)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Clear is not valid for cache id = %u", id);
        ReportIdResult(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_CLEAR, id, ZivraClientPortalCacheFailure);
        return;
    }
    if (id != 0)
        KEM_LOG_DEBUG(AppLogCategory(), "Received cache clear event for %s", kListName[id]);
    if (g_main[id])
    {
        // Readers copy under the slot lock; clearing frees the slots.
        std::lock_guard<std::mutex> slot(g_slotLock[id]);
        SetDefault(g_main[id], true);
    }
    else
        KEM_LOG_DEBUG(AppLogCategory(), id == 0   ? "Received cache clear event for all contacts"
                                        : id == 1 ? "Cache for my contacts do not exist"
                                                  : "Cache for my rooms do not exist");
    // An activity in progress is dropped without a report of its own, and a late answer to it
    // finds an idle cache.
    DestroyShadow(id);
    ReportIdResult(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_CLEAR, id, ZivraClientPortalCacheSuccess);
}

// Removes a cache and its shadow. Stopping an id without a cache is reported as success too.
void StopEvent(const ZivraClientPortalCacheIdRequest* r)
{
    const uint32_t id = r->cacheId;
    if (id <= 2)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Received cache stop event for %s", kListName[id]);
        DestroyMain(id);
        DestroyShadow(id);
    }
    else if (id == 3)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Received cache stop event for my contacts entity id");
        delete g_entityIds;
        g_entityIds = nullptr;
    }
    ReportIdResult(ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP, id, ZivraClientPortalCacheSuccess);
    // With the last cache gone the thread is marked to stop. ThreadEntry sees the flag right after
    // this event and announces it.
    if (!g_main[0] && !g_main[1] && !g_main[2] && !g_entityIds)
    {
        std::lock_guard<std::recursive_mutex> g(g_cacheLock);
        if (g_thread)
            g_thread->stop = 1;
    }
}

// Keeps the id list in step with single changes to the contacts without a new search. Records that
// are already stored keep their flag.
void ManageEvent(const ZivraClientPortalCacheManageRequest* r)
{
    if (r->cacheId != 3)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Received manage cache event for unexpected cache id = %u", r->cacheId);
        return;
    }
    KEM_LOG_DEBUG(AppLogCategory(), "Received cache manage event for my contacts entity ID");
    PortalDataCacheEntityId* list = g_entityIds;
    if (!list)
        return;
    char id[129];
    // Takes at most 128 characters and adds the terminator itself.
    const size_t n = strnlen(r->entityId, sizeof(id) - 1);
    std::memcpy(id, r->entityId, n);
    id[n] = 0;
    if (r->action == 1)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Received request to add entity %s to my contacts entity ID list.", id);
        // An id that is already listed is not added again, so the counts go up only for a real
        // change.
        if (std::find(list->ids.begin(), list->ids.end(), id) == list->ids.end())
        {
            std::lock_guard<std::mutex> g(list->lock);
            list->ids.emplace_back(id);
            ++list->cachedCount;
            ++list->portalCount;
        }
    }
    else if (r->action == 2)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Received request to delete entity %s from my contacts entity ID list.", id);
        auto it = std::find(list->ids.begin(), list->ids.end(), id);
        if (it != list->ids.end())
        {
            std::lock_guard<std::mutex> g(list->lock);
            // Removes the first match. The counts are checked against 0 before they go down, since
            // they are unsigned and would wrap.
            list->ids.erase(it);
            if (list->cachedCount)
                --list->cachedCount;
            if (list->portalCount)
                --list->portalCount;
        }
    }
    else
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Received manage cache event with unknown action type = %u", r->action);
        return;
    }
    DumpEntityIds(list);
}

void PauseEvent(const ZivraClientPortalCachePauseRequest* r)
{
    const uint32_t id = r->cacheId, type = ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_PAUSE;
    if (id > 2)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Pause event is not valid for cache id = %u", id);
        ReportPause(type, id, ZivraClientPortalCacheFailure, r->requestId);
        return;
    }
    KEM_LOG_DEBUG(AppLogCategory(), "Received cache pause event for %s", kListName[id]);
    PortalDataCache* c = g_main[id];
    if (!c || c->syncStatus == kIdle)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Pause event is not valid for a null cache");
        ReportPause(type, id, ZivraClientPortalCacheFailure, r->requestId);
        return;
    }
    // The pages in flight belong to the shadow, and pausing the main cache would not hold them
    // back.
    if (c->otherActivity != kNoActivity)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Pause event is not valid when a shadow activity (%d) is ongoing",
                      (int)c->otherActivity);
        ReportPause(type, id, ZivraClientPortalCacheFailure, r->requestId);
        return;
    }
    switch (c->syncStatus)
    {
    case kSyncing:
    {
        std::lock_guard<std::mutex> g(c->lock);
        // The search that was sent cannot be recalled. Its answer is still stored, and
        // ContinueSync then turns the request into a pause.
        c->syncStatus = kPauseRequested;
        break;
    }
    // There is nothing to hold back here, so the request succeeds without a change of state.
    case kComplete:
    case kFailed:
    case kPauseRequested:
        KEM_LOG_DEBUG(AppLogCategory(), "Pause event is not valid when sync is completed or another pause request is pending");
        break;
    // A cache that is already paused ends up here and the request fails.
    default:
        KEM_LOG_DEBUG(AppLogCategory(), "Pause event is not valid when no sync is ongoing");
        ReportPause(type, id, ZivraClientPortalCacheFailure, r->requestId);
        return;
    }
    ReportPause(type, id, ZivraClientPortalCacheSuccess, r->requestId);
}

void ResumeEvent(const ZivraClientPortalCachePauseRequest* r)
{
    const uint32_t id = r->cacheId, type = ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RESUME;
    if (id > 2)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Resume event is not valid for cache id = %u", id);
        ReportPause(type, id, ZivraClientPortalCacheFailure, r->requestId);
        return;
    }
    KEM_LOG_DEBUG(AppLogCategory(), "Received cache resume event for %s", kListName[id]);
    PortalDataCache* c = g_main[id];
    if (c && (c->syncStatus == kPauseRequested || c->syncStatus == kPaused))
    {
        // Remembered before the status is overwritten. If the pause had not taken effect yet, the
        // search in flight carries the sync on; otherwise the next one has to be sent here.
        const bool paused = c->syncStatus == kPaused;
        {
            std::lock_guard<std::mutex> g(c->lock);
            c->syncStatus = kSyncing;
        }
        // Comes after the change to kSyncing, because ContinueSync refuses to go on in any paused
        // state.
        if (paused)
            ContinueSync(id, c);
        ReportPause(type, id, ZivraClientPortalCacheSuccess, r->requestId);
        return;
    }
    KEM_LOG_DEBUG(AppLogCategory(), "Resume event is not valid for a null cache or when sync was not paused");
    ReportPause(type, id, ZivraClientPortalCacheFailure, r->requestId);
}

template <typename T>
bool Sized(const void* data, uint32_t length)
{
    return data && length >= sizeof(T);
}

void ProcessAppEvent(const void* data, uint32_t length)
{
    if (length < 4)
        return;
    uint32_t type;
    // Copied byte by byte, so the buffer needs no particular alignment for this read.
    std::memcpy(&type, data, 4);
    // Items are copies of the size each type forwards (checked before queueing).
    switch (type)
    {
    case 1: StartEvent(static_cast<const ZivraClientPortalCacheStartRequest*>(data)); break;
    case 3: RetrieveEvent(static_cast<const ZivraClientPortalCacheRetrieveRequest*>(data)); break;
    case 4: RefreshEvent(static_cast<const ZivraClientPortalCacheRefreshRequest*>(data)); break;
    case 5: RangeRefreshEvent(static_cast<const ZivraClientPortalCacheRangeRefreshRequest*>(data)); break;
    case 6: ClearEvent(static_cast<const ZivraClientPortalCacheIdRequest*>(data)); break;
    case 7: StopEvent(static_cast<const ZivraClientPortalCacheIdRequest*>(data)); break;
    case 8: ShiftEvent(static_cast<const ZivraClientPortalCacheShiftRequest*>(data)); break;
    case 9: ManageEvent(static_cast<const ZivraClientPortalCacheManageRequest*>(data)); break;
    case 10: PauseEvent(static_cast<const ZivraClientPortalCachePauseRequest*>(data)); break;
    case 11: ResumeEvent(static_cast<const ZivraClientPortalCachePauseRequest*>(data)); break;
    default: KEM_LOG_DEBUG(AppLogCategory(), "Unexpected message from application"); break;
    }
}

void FreeItem(QueueItem* item)
{
    if (!item)
        return;
    std::free(item->data);
    std::free(item);
}

// Runs after each handled item, when the caches are fully set up for the failures Search put
// aside.
void HandleRefused()
{
    while (!g_refused.empty())
    {
        ZivraClientSoapSearchPayload* a = g_refused.front();
        // Taken out of the list before it is handled, so the loop holds no reference into the
        // vector while other code runs.
        g_refused.erase(g_refused.begin());
        ProcessSearchAnswer(a, sizeof(*a));
        delete a;
    }
}

int32_t ThreadEntry(KemThread*, void* user)
{
    auto* t = static_cast<PortalDataCacheThread*>(user);
    // The request that created the thread comes before everything in the queue, so requests queued
    // meanwhile find its cache in place.
    if (t->pendingLength)
    {
        ProcessAppEvent(t->pendingStart, t->pendingLength);
        t->pendingLength = 0;
        HandleRefused();
    }
    for (;;)
    {
        void* raw = nullptr;
        const KemQueueStatus status = KemQueuePop(&t->queue, &raw);
        auto* item = static_cast<QueueItem*>(raw);
        // The queue may hand over an item together with the stopped status. It is freed unhandled,
        // and FreeItem accepts null.
        if (status == KemQueueStatusStopped || status == KemQueueStatusStoppedAndEmpty)
        {
            FreeItem(item);
            break;
        }
        if (status != KemQueueStatusOk)
        {
            KEM_LOG_ERROR(AppLogCategory(), "KemQueuePop() returned unknown status of %u!", (unsigned)status);
            FreeItem(item);
            break;
        }
        bool stopping;
        {
            // The flag is read in a short locked block and not held while the item is handled, so
            // other threads can go on queueing.
            std::lock_guard<std::recursive_mutex> g(g_cacheLock);
            stopping = t->stop != 0;
        }
        if (item->kind == 1 || item->kind == 2)
        {
            if (!stopping)
            {
                if (item->kind == 1)
                    ProcessAppEvent(item->data, item->length);
                else
                    ProcessSearchAnswer(static_cast<const ZivraClientSoapSearchPayload*>(item->data), item->length);
                HandleRefused();
            }
        }
        else
            KEM_LOG_DEBUG(AppLogCategory(), "Unknown event type in portal data cache thread Queue");
        FreeItem(item);
        {
            // Read again because the item just handled may have been the stop of the last cache.
            std::lock_guard<std::recursive_mutex> g(g_cacheLock);
            stopping = t->stop != 0;
        }
        if (stopping)
        {
            // The thread does not end itself. It asks for its removal and goes on taking items,
            // now unhandled, until DestroyThread stops the queue.
            const AppLogicServices s = AppLogicServicesGet();
            if (!s.sendInternalEvent ||
                !s.sendInternalEvent(s.context, APP_INTERNALEVENT_PORTALDATACACHE_THREADEND, nullptr, 0))
                KEM_LOG_ERROR(AppLogCategory(), "AppLogicSendEventPortalDataCacheThreadDestruct() returned error!");
        }
    }
    for (ZivraClientSoapSearchPayload* a : g_refused)
        delete a;
    g_refused.clear();
    return 0;
}

// Under the cache lock: a copy of data goes to the thread's queue; false when it could not.
bool Push(uint32_t kind, const void* data, uint32_t length)
{
    std::lock_guard<std::recursive_mutex> g(g_cacheLock);
    if (!g_thread)
        return false;
    auto* item = static_cast<QueueItem*>(std::malloc(sizeof(QueueItem)));
    if (!item)
    {
        KEM_LOG_ERROR(AppLogCategory(), "KemAllocatorAllocate() could not allocate event");
        return false;
    }
    // The caller's memory may be gone before the thread gets to the item, so it is copied. An
    // empty payload still gets one byte, so that null means a failed allocation.
    item->data = std::malloc(length ? length : 1);
    if (!item->data)
    {
        KEM_LOG_ERROR(AppLogCategory(), "KemAllocatorAllocate() could not allocate data!");
        std::free(item);
        return false;
    }
    std::memcpy(item->data, data, length);
    item->kind = kind;
    item->length = length;
    // Three tries with 10 ms between them, so a caller waits 20 ms at most. A stopped queue ends
    // the attempts early.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        // Requests leave room for the answers of the searches in flight (one per cache): an
        // answer that cannot be queued would leave its sync waiting for ever.
        const bool room = kind != 1 || KemQueueGetCount(&g_thread->queue) < kQueueCapacity - kAnswerRoom;
        // On success the item belongs to the queue and must not be touched any more. On every
        // other way out it is freed here.
        if (room && KemQueueTryPush(&g_thread->queue, item))
            return true;
        if (KemQueueIsStopped(&g_thread->queue))
        {
            KEM_LOG_WARNING(AppLogCategory(), "KemQueueTryPush() failed, queue stopped!");
            break;
        }
        KEM_LOG_ERROR(AppLogCategory(), "KemQueueTryPush() failed, queue probably full!");
        if (attempt < 2)
            Sleep(10);
    }
    FreeItem(item);
    return false;
}

// Returns false when the request was not queued. No report of it will then come from the cache
// thread, so the caller has to send the failure itself.
bool SendAppInEvent(const void* request, uint32_t size)
{
    if (Push(1, request, size))
        return true;
    // Before the first start there is no cache to act on (a refresh ahead of the start, as the
    // desktop sends at every sign-in): answered as failed without an error.
    if (!PortalDataCacheThreadExists())
        KEM_LOG_DEBUG(AppLogCategory(), "Portal data cache not started: request answered as failed");
    else
        KEM_LOG_ERROR(AppLogCategory(), "Failed to send SOAP response to Portal Data Cache thread");
    return false;
}

// The order matters: stopping the queue wakes the thread and lets it end, destructing the thread
// waits for that, and then the rest of the queue can be emptied without a second consumer.
void DestroyThread(PortalDataCacheThread* t)
{
    if (t->queueBuilt)
        KemQueueStop(&t->queue);
    if (t->threadBuilt)
        KemThreadDestruct(&t->thread);
    if (t->queueBuilt)
    {
        void* raw = nullptr;
        // KemQueueStatusStopped means that an item still came out of the stopped queue. The loop
        // ends with the first other status.
        while (KemQueueTryPop(&t->queue, &raw) == KemQueueStatusStopped)
            FreeItem(static_cast<QueueItem*>(raw));
        KemQueueDestruct(&t->queue);
    }
    delete t;
}

void ProcessStart(void* logic, const ZivraClientPortalCacheStartRequest* r)
{
    // Held throughout, so two starts at the same time cannot create two threads. Push takes the
    // same lock again, which is why it is recursive.
    std::lock_guard<std::recursive_mutex> g(g_cacheLock);
    if (g_thread)
    {
        if (!Push(1, r, sizeof(*r)))
        {
            KEM_LOG_ERROR(AppLogCategory(), "Failed to send SOAP response to Portal Data Cache thread");
            ReportStart(r->requestId, ZivraClientPortalCacheFailure, r->cacheId, nullptr);
        }
        return;
    }
    auto* t = new (std::nothrow) PortalDataCacheThread();
    if (!t)
    {
        KEM_LOG_ERROR(AppLogCategory(), "KemAllocatorAllocate() returned error!");
        ReportStart(r->requestId, ZivraClientPortalCacheFailure, r->cacheId, nullptr);
        return;
    }
    t->logic = logic;
    std::memcpy(t->pendingStart, r, sizeof(*r));
    // Marks the copied request as pending. It must be set before the thread is started, since
    // ThreadEntry looks at it first.
    t->pendingLength = sizeof(*r);
    const int32_t priority = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    const char* failed = nullptr;
    if (!KemThreadConstruct(&t->thread, "ZivraClientPortalCacheThread", priority, 0, &ThreadEntry, t))
        failed = "KemThreadConstruct() returned error!";
    else
    {
        t->threadBuilt = true;
        if (!KemQueueConstruct(&t->queue, kQueueCapacity, KemAllocatorGetDefault()))
            failed = "KemQueueConstruct() returned error";
        else
        {
            t->queueBuilt = true;
            // Published before the thread starts, because the first search it sends gets its logic
            // pointer from g_thread. A failed start takes the pointer back.
            g_thread = t;
            if (!KemThreadStart(&t->thread))
            {
                g_thread = nullptr;
                failed = "KemThreadStart() returned error!";
            }
        }
    }
    if (failed)
    {
        KEM_LOG_ERROR(AppLogCategory(), "%s", failed);
        // Called with the cache lock held, which works because no thread is running at this point
        // that could wait for it.
        DestroyThread(t);
        ReportStart(r->requestId, ZivraClientPortalCacheFailure, r->cacheId, nullptr);
    }
}

} // namespace

// Runs on the caller's thread: checks type and size, then hands the request over. Results arrive
// as reports and not as a return value.
void PortalDataCacheProcessEvent(void* logic, const void* request, uint32_t size)
{
    if (!request || size < 4)
        return;
    uint32_t type;
    std::memcpy(&type, request, 4);
    // Indexed by request type. It gives the least size accepted and also the number of bytes
    // forwarded, so surplus bytes at the end of a request are dropped. Types 0 and 2 are no
    // requests and are turned down below.
    static const uint32_t kSizes[12] = {0,
                                        sizeof(ZivraClientPortalCacheStartRequest),
                                        0,
                                        sizeof(ZivraClientPortalCacheRetrieveRequest),
                                        sizeof(ZivraClientPortalCacheRefreshRequest),
                                        sizeof(ZivraClientPortalCacheRangeRefreshRequest),
                                        sizeof(ZivraClientPortalCacheIdRequest),
                                        sizeof(ZivraClientPortalCacheIdRequest),
                                        sizeof(ZivraClientPortalCacheShiftRequest),
                                        sizeof(ZivraClientPortalCacheManageRequest),
                                        sizeof(ZivraClientPortalCachePauseRequest),
                                        sizeof(ZivraClientPortalCachePauseRequest)};
    if (type == 2 || type > 11 || type == 0)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Unknown request type = %d", (int)type);
        return;
    }
    if (size < kSizes[type])
    {
        KEM_LOG_ERROR(AppLogCategory(), "Portal data cache request %u of %u bytes is too short", type, size);
        return;
    }
    // A start takes its own way because it may have to create the thread first.
    if (type == ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START)
    {
        const auto* r = static_cast<const ZivraClientPortalCacheStartRequest*>(request);
        if (r->cacheId > 3)
        {
            KEM_LOG_DEBUG(AppLogCategory(), "Unknown chache id = %d", (int)r->cacheId);
            ReportStart(r->requestId, ZivraClientPortalCacheFailure, r->cacheId, nullptr);
            return;
        }
        ProcessStart(logic, r);
        return;
    }
    if (SendAppInEvent(request, kSizes[type]))
        return;
    // The request could not be queued, so the failure is reported from here. The ids are read by
    // position, and the order depends on the type: refreshes and shifts have the request id in
    // word 1 and the cache id in word 2, while retrieve and pause have them the other way round.
    const uint32_t* w = static_cast<const uint32_t*>(request);
    switch (type)
    {
    case 3: ReportRetrieveFailure(w[2], w[1]); break;
    case 4:
    case 5: Report(type, w[1], w[2], ZivraClientPortalCacheFailure, nullptr); break;
    case 6:
    case 7: ReportIdResult(type, w[1], ZivraClientPortalCacheFailure); break;
    case 8: Report(type, w[1], w[2], ZivraClientPortalCacheFailure, nullptr); break;
    case 9:
    {
        const auto* m = static_cast<const ZivraClientPortalCacheManageRequest*>(request);
        KEM_LOG_DEBUG(AppLogCategory(), "Failed to send data manage request for %u for entityId = %.128s", m->action,
                      m->entityId);
        break;
    }
    // Leaves types 10 and 11, pause and resume.
    default: ReportPause(type, w[1], ZivraClientPortalCacheFailure, w[2]); break;
    }
}

// Entry for starts and stops that come from within the client. A start is accepted for the entity
// id list alone and goes out with an empty search text and request id 0.
void PortalDataCacheSendRequest(void* logic, uint32_t requestType, uint32_t cacheId)
{
    if (requestType == ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START)
    {
        if (cacheId != 3)
        {
            KEM_LOG_INFO(AppLogCategory(), "Unexpected cache id = %u", cacheId);
            return;
        }
        ZivraClientPortalCacheStartRequest r{};
        r.type = requestType;
        r.cacheId = cacheId;
        PortalDataCacheProcessEvent(logic, &r, sizeof(r));
    }
    else if (requestType == ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP)
    {
        // Without a thread there is nothing to stop. Going on would send the application a failure
        // report it never asked for.
        if (!PortalDataCacheThreadExists())
            return;
        if (cacheId > 3)
        {
            KEM_LOG_INFO(AppLogCategory(), "Invalid cache id = %u", cacheId);
            return;
        }
        ZivraClientPortalCacheIdRequest r{requestType, cacheId};
        PortalDataCacheProcessEvent(logic, &r, sizeof(r));
    }
    else
        KEM_LOG_INFO(AppLogCategory(), "Request %u is not handled", requestType);
}

void PortalDataCacheManageCacheRequest(void* logic, uint32_t action, uint32_t cacheId, const char* entityId)
{
    if (action != 1 && action != 2)
    {
        KEM_LOG_INFO(AppLogCategory(), "Action type %u is not handled", action);
        return;
    }
    if (cacheId != 3)
    {
        KEM_LOG_INFO(AppLogCategory(), "Cache id = %u is invalid for this request.", cacheId);
        return;
    }
    if (!PortalDataCacheThreadExists())
        return;
    ZivraClientPortalCacheManageRequest r{};
    r.type = ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_MANAGE;
    r.cacheId = cacheId;
    r.action = action;
    // The struct is zeroed and the copy leaves out the last byte, so the id stays terminated. A
    // null id is sent as an empty string.
    if (entityId)
        std::strncpy(r.entityId, entityId, sizeof(r.entityId) - 1);
    PortalDataCacheProcessEvent(logic, &r, sizeof(r));
}

// Fills the page directly on the caller's thread, without the queue and without a report.
void PortalDataCacheRetrieveUserData(void*, ZivraClientPrivateOutEventPortalDataCacheRetrieve_* page)
{
    if (!page)
        return;
    // Every id other than 0 and 1 is read as my rooms.
    const uint32_t id = page->cacheId == 0 ? 0 : page->cacheId == 1 ? 1 : 2;
    // numEntries is input and output in one field, so the wanted number is saved before FillPage
    // overwrites it.
    const uint32_t wanted = page->numEntries;
    // Taken before the cache pointer is read and kept until the copy is done, which stops the
    // cache thread from replacing or deleting the cache meanwhile. The cache lock comes second,
    // the same order as in SwapShadow.
    std::lock_guard<std::mutex> slot(g_slotLock[id]);
    PortalDataCache* c = g_main[id];
    if (!c)
    {
        // A list that was never started is not an error: the page is empty with status 1, the same
        // as for an idle cache.
        page->result = ZivraClientPortalCacheSuccess;
        page->numEntries = 0;
        page->syncStatus = 1;
        page->capacity = page->portalCount = page->cachedCount = 0;
        return;
    }
    std::lock_guard<std::mutex> g(c->lock);
    FillPage(c, page, wanted);
}

void PortalDataCacheRetrieveCacheSummay(void*, ZivraClientPortalCacheSummary* summary)
{
    if (!summary)
        return;
    const uint32_t id = summary->cacheId;
    if (id > 2)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Invalid paramter cache id = %d", (int)id);
        summary->result = ZivraClientPortalCacheFailure;
        return;
    }
    std::lock_guard<std::mutex> slot(g_slotLock[id]);
    PortalDataCache* c = g_main[id];
    if (!c)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "No data in cache");
        // Clears the id as well, so it is written back from the copy taken above.
        std::memset(summary, 0, sizeof(*summary));
        summary->cacheId = id;
        summary->result = ZivraClientPortalCacheSuccess;
        // The capacity a newly constructed cache would show.
        summary->capacity = kPage;
        summary->syncStatus = 1;
        return;
    }
    std::lock_guard<std::mutex> g(c->lock);
    const ZivraClientPortalCacheCounts k = Counts(c);
    summary->result = ZivraClientPortalCacheSuccess;
    std::memcpy(summary->searchText, c->searchText, sizeof(summary->searchText));
    // Uses the same numbers as MapPageStatus for syncing, complete and failed. Both pause states
    // show as 1 here.
    summary->syncStatus = c->syncStatus == kComplete ? 3 : c->syncStatus == kSyncing ? 2 : c->syncStatus == kFailed ? 4 : 1;
    summary->capacity = k.capacity;
    summary->portalCount = k.portalCount;
    summary->cachedCount = k.cachedCount;
    summary->firstIndex = k.firstIndex;
    summary->lastIndex = k.lastIndex;
}

uint8_t PortalDataCacheToggleDebug()
{
    uint8_t old = g_debug.load();
    // A failed exchange loads the current value into old and the loop tries again, so two toggles
    // at the same time both count. The new state is returned.
    while (!g_debug.compare_exchange_weak(old, old ? 0 : 1))
    {
    }
    return old ? 0 : 1;
}

void PortalDataCacheDestroyAll(void*)
{
    // The thread ends first so that nothing writes the caches while they go; it is joined
    // outside the cache lock, which the thread takes to read its stop flag.
    PortalDataCacheThread* t;
    {
        std::lock_guard<std::recursive_mutex> g(g_cacheLock);
        // Clearing the pointer first makes Push and the answer callback turn new items away while
        // the thread is being ended.
        t = g_thread;
        g_thread = nullptr;
    }
    if (t)
        DestroyThread(t);
    for (uint32_t id = 0; id < 3; ++id)
    {
        // The cache thread is gone, but readers on other threads may still be copying, and
        // DestroyMain waits for them through the slot lock.
        DestroyMain(id);
        DestroyShadow(id);
    }
    delete g_entityIds;
    g_entityIds = nullptr;
}

// Called by the request layer with a search answer. It does no more than queue a copy, so the
// caches are changed by the cache thread alone.
void PortalDataCacheEventCallBack(void* logic, uint32_t, const void* payload, uint32_t size)
{
    if (!logic)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Paramater error - not sending msg to Portal Data cache thread");
        return;
    }
    // Held from the check of g_thread to the end of Push, so the thread cannot be taken away in
    // between.
    std::lock_guard<std::recursive_mutex> g(g_cacheLock);
    if (!g_thread)
    {
        KEM_LOG_DEBUG(AppLogCategory(), "Portal Data cache thread terminated - msg ignored");
        return;
    }
    if (!payload || !Push(2, payload, size))
        KEM_LOG_ERROR(AppLogCategory(), "Failed to send SOAP response to Portal Data Cache thread");
}

bool PortalDataCacheThreadExists()
{
    // A thread that was told to stop still counts as existing until PortalDataCacheDestroyAll has
    // removed it.
    std::lock_guard<std::recursive_mutex> g(g_cacheLock);
    return g_thread != nullptr;
}

// The argument says whether the feature is disabled, so the stored value is its inverse: 0
// switches lecture mode on.
void AppZcsoapSetLectureModeFeature(uint8_t disabled) { g_lectureMode.store(disabled == 0); }
bool AppZcsoapGetLectureModeFeature() { return g_lectureMode.load(); }

// Passing null goes back to DefaultSender.
void PortalDataCacheSetSearchSender(PortalDataCacheSearchSender sender) { g_sender = sender; }
void PortalDataCacheSetSleep(void (*sleepMs)(uint32_t ms)) { g_sleep = sleepMs; }
