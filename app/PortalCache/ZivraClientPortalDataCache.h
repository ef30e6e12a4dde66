// ZivraClientPortalDataCache: the contact and room lists of the user interface, filled page by
// page through portal searches on a thread of its own ("ZivraClientPortalCacheThread") and
// read out page by page. Four caches: a 32-entry window of the directory for a search text
// (moved by shifts), the user's contacts and rooms (held whole), and the entity IDs of the
// user's contacts. Refresh, range refresh and shift build the new state in a shadow cache that
// replaces the main cache when complete. Requests are queued to the cache thread (a KemQueue of
// 10); answers come back through the request layer's completion callback and the same queue.
// Reports go out through AppLogicServices::outEvent; everything else the logic gives (texts,
// thread-end event) goes through the same table. Logs under "App".
//
// Locks: the cache lock (queueing and the thread context), then per cache id the slot lock
// (held by synchronous readers from fetching the cache to the end of their copy, and by the
// cache thread while it replaces or destroys that id's cache), then a main cache's own lock
// before its shadow's.
#pragma once

#include <cstdint>

#include "app/PortalRequest/ZivraClientSoapInterface.h"

// The logic's internal event for the cache thread's end.
#define APP_INTERNALEVENT_PORTALDATACACHE_THREADEND 12u

// The largest my-contacts or my-rooms list a cache will allocate for.
#define ZIVRA_CLIENT_PORTAL_CACHE_MAX_TOTAL 100000u
#define ZIVRA_CLIENT_PORTAL_CACHE_PAGE 32u
#define ZIVRA_CLIENT_PORTAL_CACHE_MAX_RETRIEVE 50u

enum ZivraClientPrivatePortalDataCacheId_ : uint32_t
{
    ZIVRA_CLIENT_PRIVATE_CACHE_ALL_CONTACTS = 0,
    ZIVRA_CLIENT_PRIVATE_CACHE_MY_CONTACTS = 1,
    ZIVRA_CLIENT_PRIVATE_CACHE_MY_ROOMS = 2,
    ZIVRA_CLIENT_PRIVATE_CACHE_MY_CONTACTS_ENTITY_ID = 3
};

// Request types (first word of a request) and report types (first word of a report).
enum : uint32_t
{
    ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START = 1,
    ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_DATA_SYNC_COMPLETE = 2,
    ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE = 3,
    ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH = 4,
    ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RANGE_REFRESH = 5,
    ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_CLEAR = 6,
    ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP = 7,
    ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT = 8,
    ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_MANAGE = 9,
    ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_PAUSE = 10,
    ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RESUME = 11
};

// Report results.
enum : uint32_t
{
    ZivraClientPortalCacheSuccess = 1,
    ZivraClientPortalCacheFailure = 2,
    ZivraClientPortalCacheNotPossible = 3
};

// ---- Requests -------------------------------------------------------------------------------
struct ZivraClientPortalCacheStartRequest
{
    uint32_t type, requestId, cacheId;
    char searchText[128];
};
struct ZivraClientPortalCacheRetrieveRequest
{
    uint32_t type, cacheId, requestId;
    uint8_t excludeDisabled, excludeInMyContacts, excludeMyRooms, unused;
    uint32_t startIndex, numEntries;
};
struct ZivraClientPortalCacheRefreshRequest
{
    uint32_t type, requestId, cacheId;
};
struct ZivraClientPortalCacheRangeRefreshRequest
{
    uint32_t type, requestId, cacheId, startIndex, numEntries;
};
struct ZivraClientPortalCacheIdRequest // clear and stop
{
    uint32_t type, cacheId;
};
struct ZivraClientPortalCacheShiftRequest
{
    uint32_t type, requestId, cacheId, direction /* 1 forwards, 2 backwards */, numEntries;
};
struct ZivraClientPortalCacheManageRequest
{
    uint32_t type, unused, cacheId, action /* 1 add, 2 delete */;
    char entityId[129];
};
struct ZivraClientPortalCachePauseRequest // pause and resume
{
    uint32_t type, cacheId, requestId;
};

// ---- Records and reports --------------------------------------------------------------------
struct PortalDataCacheRecord
{
    uint32_t index; // the record's portal index
    ZivraClientEntity entity; // flag: in my contacts; canCallDirect 0: disabled
};

struct ZivraClientPortalCacheCounts
{
    uint32_t capacity, portalCount, cachedCount, firstIndex, lastIndex;
};

// Start, sync-complete, refresh, range-refresh and shift reports. The start report orders its
// words request id, result, cache id; the others request id, cache id, result.
struct ZivraClientPrivateOutEventPortalDataCacheStart_
{
    uint32_t type, requestId, result, cacheId;
    ZivraClientPortalCacheCounts counts;
};
struct ZivraClientPrivateOutEventPortalDataCacheCompleted_
{
    uint32_t type, requestId, cacheId, result;
    ZivraClientPortalCacheCounts counts;
};
struct ZivraClientPrivateOutEventPortalDataCacheRetrieve_
{
    uint32_t cacheId, startIndex, numEntries;
    uint8_t excludeDisabled, excludeInMyContacts, excludeMyRooms, unused;
    uint32_t result, syncStatus, capacity, portalCount, cachedCount;
    PortalDataCacheRecord records[ZIVRA_CLIENT_PORTAL_CACHE_MAX_RETRIEVE];
};
struct ZivraClientPortalCacheRetrieveReport
{
    uint32_t type, requestId;
    ZivraClientPrivateOutEventPortalDataCacheRetrieve_ page;
};
struct ZivraClientPortalCacheClearReport // clear and stop
{
    uint32_t type, cacheId, result;
};
struct ZivraClientPortalCachePauseReport // pause and resume
{
    uint32_t type, cacheId, result, requestId;
};
struct ZivraClientPortalCacheSummary
{
    uint32_t cacheId, result;
    char searchText[128];
    uint32_t syncStatus, capacity, portalCount, cachedCount, firstIndex, lastIndex;
};

static_assert(sizeof(PortalDataCacheRecord) == 1168, "record");
static_assert(sizeof(ZivraClientPortalCacheStartRequest) == 140, "start");
static_assert(sizeof(ZivraClientPortalCacheRetrieveRequest) == 24, "retrieve");
static_assert(sizeof(ZivraClientPortalCacheManageRequest) == 148, "manage");
static_assert(sizeof(ZivraClientPrivateOutEventPortalDataCacheStart_) == 36, "start report");
static_assert(sizeof(ZivraClientPortalCacheRetrieveReport) == 58444, "retrieve report");
static_assert(sizeof(ZivraClientPortalCachePauseReport) == 16, "pause report");

// ---- Entry points ---------------------------------------------------------------------------
// The IN event, on the logic's event thread: validates and hands the request to the cache
// thread (created by the first start); a request that cannot be handed over is answered at
// once with result 2.
void PortalDataCacheProcessEvent(void* logic, const void* request, uint32_t size);
// Start of the entity-ID cache (type 1, id 3) or stop of one cache (type 7, ids 0 to 3).
void PortalDataCacheSendRequest(void* logic, uint32_t requestType, uint32_t cacheId);
// Adds (1) or deletes (2) an entity ID in the entity-ID cache (id 3).
void PortalDataCacheManageCacheRequest(void* logic, uint32_t action, uint32_t cacheId, const char* entityId);
// Synchronous page read on the caller's thread.
void PortalDataCacheRetrieveUserData(void* logic, ZivraClientPrivateOutEventPortalDataCacheRetrieve_* page);
void PortalDataCacheRetrieveCacheSummay(void* logic, ZivraClientPortalCacheSummary* summary);
// Inverts the debug-dump switch and answers its new value.
uint8_t PortalDataCacheToggleDebug();
// On the thread-end event and at stop: every cache, shadow and the thread.
void PortalDataCacheDestroyAll(void* logic);
// The completion callback of the cache's searches (runs on the request's thread).
void PortalDataCacheEventCallBack(void* logic, uint32_t event, const void* payload, uint32_t size);
// Whether the cache thread exists.
bool PortalDataCacheThreadExists();

// The process-wide lecture-mode flag (true until a 1 arrives); the endpoint-details request
// reads it.
void AppZcsoapSetLectureModeFeature(uint8_t disabled);
bool AppZcsoapGetLectureModeFeature();

// Test seams: the search sender (default ZivraClientSoapInterfaceMakeSoapRequest with the
// logic's portal address, user name and password) and the sleep between queue retries.
typedef bool (*PortalDataCacheSearchSender)(void* logic, const ZivraClientPrivateSoapInEvent* input,
                                            ZivraClientSoapCallback callback);
void PortalDataCacheSetSearchSender(PortalDataCacheSearchSender sender);
void PortalDataCacheSetSleep(void (*sleepMs)(uint32_t ms));
