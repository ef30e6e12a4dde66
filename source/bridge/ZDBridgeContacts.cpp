// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "source/bridge/ZDBridgeContacts.h"

#include <QTimer>
#include <cstring>

#include "ZivraClient.h"
#include "source/messages/ZDBridgeRecords.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDRequestId.h"
#include "source/shell/ZDSettings.h"

namespace {

// These numbers go out in the commands and come back in the reports. 0 is a real cache, so a
// report's missing cache number is read as -1 and never as 0.
constexpr uint32_t kCacheAll = 0, kCacheMyContacts = 1, kCacheMyRooms = 2;
// Bounds the first request for a cache, the search's follow-up requests and the entities read from
// one page. The follow-up requests for the user's own lists name the portal's total instead.
constexpr int kPage = 50;
constexpr uint32_t kStartSize = 140, kRetrieveSize = 24, kRefreshSize = 12, kClearSize = 8;
// A page is a 48-byte header followed by entities 1168 bytes apart. The distance is larger than
// what is read of an entity, which PageEntities allows for at the last one.
constexpr uint32_t kEntityStride = 1168, kEntitiesAt = 48;
// The library's portal request for types 21 and 22: type, tag, then the call parameters (entity
// type, conference ID of 129 bytes, entity ID of 129 bytes at 141).
constexpr uint32_t kFavoriteRecordSize = 270, kFavoriteEntityAt = 141, kFavoriteEntityWidth = 129;


bool SendCache(const uint8_t* record, uint32_t size)
{
    return ZivraClientSendEvent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_PORTAL_DATA_CACHE, const_cast<uint8_t*>(record), size);
}

// Operation 1. The request ID stands before the cache number here, while a retrieve has them the
// other way round, so the offsets of one record must not be copied to another.
bool SendStart(uint32_t requestId, uint32_t cache, const QByteArray& text = QByteArray())
{
    uint8_t record[kStartSize] = {};
    ZDPutRecordWord(record, 0, 1);
    ZDPutRecordWord(record, 4, requestId);
    ZDPutRecordWord(record, 8, cache);
    // The text field runs from byte 12 to the record's end at 140, 128 bytes. Copying at most 127
    // into the zeroed record leaves a terminating zero.
    std::memcpy(record + 12, text.constData(), size_t(qMin<int>(text.size(), 127)));
    return SendCache(record, sizeof record);
}

// Operation 4, with the cache number at offset 8 and the word at 4 left zero. The clear command
// below has its cache number at 4.
void SendRefresh(uint32_t cache)
{
    uint8_t record[kRefreshSize] = {};
    ZDPutRecordWord(record, 0, 4);
    ZDPutRecordWord(record, 8, cache);
    SendCache(record, sizeof record);
}

void SendClear(uint32_t cache)
{
    uint8_t record[kClearSize] = {};
    ZDPutRecordWord(record, 0, 6);
    ZDPutRecordWord(record, 4, cache);
    SendCache(record, sizeof record);
}

// Cut on a UTF-8 character boundary to at most limit bytes.
QByteArray Utf8Cut(const QString& text, int limit)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.size() <= limit)
        return bytes;
    // bytes[n] is the first byte to be dropped. If it continues a character, the cut would split
    // that character, so n moves back to its lead byte. With limit 127 and a two-byte character at
    // bytes 126 and 127, byte 127 is a continuation, n becomes 126 and the whole character is left
    // out.
    int n = limit;
    while (n > 0 && (uchar(bytes[n]) & 0xC0) == 0x80)
        --n;
    return bytes.left(n);
}

// The fields of the cache reports the bridge reads.
struct CacheCounts
{
    int32_t cache = -1, capacity = 0, portal = 0, cached = 0, first = 0, last = 0;
};

// A start report has its result at offset 8 and its cache number at 12. A completion has the cache
// number at 8. From offset 16 on both are read alike, so only the first field differs between the
// two readers.
CacheCounts StartCounts(const void* p, uint32_t size)
{
    return {ZDRecordWord(p, size, 12, -1), ZDRecordWord(p, size, 16), ZDRecordWord(p, size, 20),
            ZDRecordWord(p, size, 24), ZDRecordWord(p, size, 28), ZDRecordWord(p, size, 32)};
}

CacheCounts CompletedCounts(const void* p, uint32_t size)
{
    return {ZDRecordWord(p, size, 8, -1), ZDRecordWord(p, size, 16), ZDRecordWord(p, size, 20),
            ZDRecordWord(p, size, 24), ZDRecordWord(p, size, 28), ZDRecordWord(p, size, 32)};
}

void Debug(const QString& text)
{
    ZD_LOG(ZD_LOG_DEBUG, text);
}

}  // namespace

ZDBridgeContacts::ZDBridgeContacts(Bridge bridge, QObject* timerOwner) : bridge(std::move(bridge)), timerOwner(timerOwner)
{
}

ZDBridgeContacts::~ZDBridgeContacts()
{
    Release();
}

// Frees the pending requests without answering them. The pointers and the timer map are emptied
// too, so the destructor may run this again after an explicit call.
void ZDBridgeContacts::Release()
{
    delete pendingInitialBuddyRequest;
    pendingInitialBuddyRequest = nullptr;
    delete pendingContactSearchRequest;
    pendingContactSearchRequest = nullptr;
    // The timers' callbacks hold this object's address, so none may outlive it, even though
    // timerOwner is their parent.
    qDeleteAll(firstContactsTimers);
    firstContactsTimers.clear();
}

// Ends the search without an answer. Pages still on their way then find no pending search and are
// ignored.
void ZDBridgeContacts::DropSearch()
{
    delete pendingContactSearchRequest;
    pendingContactSearchRequest = nullptr;
    searchRequestId = 0;
}

// Operation 3 asks for a range of a cache that has been started. The answer comes later as a
// retrieve report, matched by cache and request ID, so the ID given here must be the one
// onClientOutPrivateEventDataCacheRetrieve expects.
void ZDBridgeContacts::SubmitDataCacheRetrieveEvent(unsigned int requestId, unsigned int cacheId, int startIndex,
                                                       int numEntries)
{
    Debug(QStringLiteral("*****SubmitDataCacheRetrieveEvent: cacheId = (%1),requestId = (%2), startIndex = (%3), numEntries = (%4) ")
              .arg(cacheId).arg(requestId).arg(startIndex).arg(numEntries));
    uint8_t record[kRetrieveSize] = {};
    ZDPutRecordWord(record, 0, 3);
    ZDPutRecordWord(record, 4, cacheId);
    ZDPutRecordWord(record, 8, requestId);
    // Negative values become 0 before the conversion to unsigned, where -1 would turn into
    // 4294967295.
    ZDPutRecordWord(record, 16, uint32_t(qMax(startIndex, 0)));
    ZDPutRecordWord(record, 20, uint32_t(qMax(numEntries, 0)));
    SendCache(record, sizeof record);
}

// ---- The user's own contacts and rooms ----------------------------------------------------------

void ZDBridgeContacts::InitialBuddyRequest(ZDRequestResponseBuddyList* request)
{
    // Only one such request is pending at a time. A newcomer with abandonEarlierRequest set ends
    // the earlier one as failed, which empties the slot and lets the check below pass. Without the
    // flag the newcomer itself is refused and the earlier one goes on undisturbed.
    if (request && pendingInitialBuddyRequest && request->abandonEarlierRequest) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("SRCH-- Time to abandon the earlier search"));
        EndInitialBuddyRequest(2, 10);
    }
    if (!request || pendingInitialBuddyRequest) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("NULL paramter, or pending initial buddy request in progress. aborting"));
        if (pendingInitialBuddyRequest)
            Debug(QStringLiteral("pendingInitialBuddyRequest timestamp - %1")
                      .arg(pendingInitialBuddyRequest->GetCreationTime().toString(QStringLiteral("hh:mm:ss:zzz"))));
        else
            Debug(QStringLiteral("pendingInitialBuddyRequest is NULL suddenly"));
        if (request) {
            request->SetFailed(10);
            bridge.sendResponse(request);
        }
        return;
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("SRCH-- InitialBuddyRequest initiated"));
    QString entityId;
    bridge.lookUpOwnEntity(&entityId);
    // Stored even when empty, so an ID from an earlier request is not kept. While it is empty,
    // ZDAddOwnContactsPage leaves out nobody as the user.
    ownEntityId = entityId;
    if (!entityId.isEmpty())
        bridge.retainOwnEntity(entityId);
    // No page starts at -1, so pages do not ask for their successor until the completion report
    // finds many contacts left and sets a real index.
    request->nextBatchStart = -1;
    Debug(QStringLiteral("SRCH-- sending ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH for ZIVRA_CLIENT_PRIVATE_CACHE_MY_CONTACTS"));
    SendRefresh(kCacheMyContacts);
    Debug(QStringLiteral("SRCH-- sending ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH for ZIVRA_CLIENT_PRIVATE_CACHE_MY_ROOMS"));
    SendRefresh(kCacheMyRooms);
    const int id = request->GetId();
    Debug(QStringLiteral("SRCH-- Request my contacts ID %1").arg(id));
    Debug(QStringLiteral("SRCH-- sending ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START for ZIVRA_CLIENT_PRIVATE_CACHE_MY_CONTACTS"));
    // Contacts and rooms are both retrieved under the request's own ID, and their pages are told
    // apart by the cache number. The separate ID generated for the rooms below serves only their
    // start command.
    myRoomsRequestId = id;
    // Set before the start commands go out, since a start report that finds no pending request is
    // dropped.
    pendingInitialBuddyRequest = request;
    if (request->GetType() == ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS) {
        // The bridge's own timer for this id: it ends this request only, and goes with it.
        auto* timer = new QTimer(timerOwner);
        timer->setSingleShot(true);
        timer->setInterval(bridge.firstContactsMs());
        // The callback keeps the ID and not the request's address, because the request may have
        // been answered and given away by the time the timer fires.
        QObject::connect(timer, &QTimer::timeout, timerOwner, [this, id] { OnFavoriteRequestTimedout(id); });
        firstContactsTimers.insert(id, timer);
        timer->start();
    }
    SendStart(uint32_t(id), kCacheMyContacts);
    myContactsRequestId = id;
    const int roomsStartId = ZDGenerateRequestId();
    Debug(QStringLiteral("SRCH-- Request my rooms ID %1").arg(roomsStartId));
    Debug(QStringLiteral("SRCH-- sending ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START for ZIVRA_CLIENT_PRIVATE_CACHE_MY_CONTACTS"));
    SendStart(uint32_t(roomsStartId), kCacheMyRooms);
}

// May run inside the timer's own timeout, through OnFavoriteRequestTimedout, so the timer is freed
// by deleteLater and not deleted at once. An ID without a timer is harmless, as take then gives
// null.
void ZDBridgeContacts::DropFirstContactsTimer(int id)
{
    if (QTimer* timer = firstContactsTimers.take(id)) {
        timer->stop();
        timer->deleteLater();
    }
}

// The one way a pending request for the user's own lists is answered: complete, timed out,
// abandoned or failed. Status 1 is success and ignores the reason. Without a pending request it
// only resets the IDs.
void ZDBridgeContacts::EndInitialBuddyRequest(int status, int reason)
{
    ZDRequestResponseBuddyList* request = pendingInitialBuddyRequest;
    // The slot is emptied before the answer goes out, so the request is answered once and a new
    // one is not refused because of it.
    pendingInitialBuddyRequest = nullptr;
    myContactsRequestId = myRoomsRequestId = 0;
    if (!request)
        return;
    DropFirstContactsTimer(request->GetId());
    {
        // The lock ends with this inner block, before sendResponse takes the request over. A guard
        // still alive then could unlock a mutex whose request is already gone.
        QMutexLocker guard(&request->mutex);
        request->SetStatus(status);
        if (status != 1)
            request->SetReason(reason);
    }
    bridge.sendResponse(request);
}

void ZDBridgeContacts::OnFavoriteRequestTimedout(int id)
{
    DropFirstContactsTimer(id);
    ZD_LOG(ZD_LOG_WARNING, QStringLiteral("SRCH-- Request is timedout"));
    // The ID check keeps a timeout of an older request from ending the one that has since replaced
    // it.
    if (!pendingInitialBuddyRequest || pendingInitialBuddyRequest->GetId() != id) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("NULL pendingInitialBuddyRequest"));
        return;
    }
    // What has arrived so far.
    EndInitialBuddyRequest(1, 0);
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("SRCH-- InitialBuddyRequest ENDED"));
}

void ZDBridgeContacts::DropInitialBuddyRequest()
{
    EndInitialBuddyRequest(2, 10);
}

void ZDBridgeContacts::OnDataCacheEvent(const void* param, uint32_t size)
{
    // The first word tells the kind of report, and kinds not listed here are ignored. The numbers
    // for start and retrieve are the same as those of the commands that cause them.
    switch (ZDRecordWord(param, size, 0)) {
    case 1: onClientOutPrivateEventDataCacheStart(param, size); break;
    case 2: onClientOutPrivateEventDataCacheComplete(param, size); break;
    case 3: onClientOutPrivateEventDataCacheRetrieve(param, size); break;
    case 7: onClientOutPrivateEventDataCacheStop(); break;
    default: break;
    }
}

void ZDBridgeContacts::onClientOutPrivateEventDataCacheStart(const void* param, uint32_t size)
{
    if (!pendingContactSearchRequest && !pendingInitialBuddyRequest) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Received CacheStart without pending requset!"));
        return;
    }
    Debug(QStringLiteral("SRCH-- START RECEIVED"));
    const CacheCounts c = StartCounts(param, size);
    // The search and the user's own lists can be pending together, so the cache number decides
    // whose report this is.
    if (c.cache == int32_t(kCacheAll) && pendingContactSearchRequest) {
        ZDRequestResponseContactSearch* search = pendingContactSearchRequest;
        Debug(QStringLiteral("SRCH-- ZIVRA_CLIENT_PRIVATE_CACHE_ALL_CONTACTS. TotalPortal=%1").arg(c.portal));
        Debug(QStringLiteral("SRCH-- Asking to fetch %1 entries").arg(c.cached));
        search->totalAtPortal = c.portal;
        bool ok = false;
        // A setting that is missing, not a number, zero or negative gives 32.
        int limit = ZDSettingsReadValue(QStringLiteral("general"), QStringLiteral("MaxSearchResults")).toInt(&ok);
        if (!ok || limit <= 0)
            limit = 32;
        // The search ends at the smaller of the two numbers: with limit 32, 200 matches at the
        // portal give 32 and 10 matches give 10.
        search->maxResults = qMin(c.portal, limit);
        search->cacheLimit = c.capacity;
        const int start = search->nextStart;
        // The first page covers what is cached already, at most 50. From start 0, a last index of
        // 19 gives 20 entries, 99 gives 50 and -1 gives none. nextStart moves on by the same
        // number, so the completion report continues where this page ends.
        const int n = qBound(0, c.last - start + 1, kPage);
        search->nextStart += n;
        Debug(QStringLiteral("SRCH-- ZIVRA_CLIENT_PRIVATE_CACHE_ALL_CONTACTS. TrueStartIndex=%1").arg(start));
        Debug(QStringLiteral("SRCH-- ZIVRA_CLIENT_PRIVATE_CACHE_ALL_CONTACTS. NumEntries=%1").arg(n));
        SubmitDataCacheRetrieveEvent(uint32_t(searchRequestId), kCacheAll, start, n);
        return;
    }
    ZDRequestResponseBuddyList* own = pendingInitialBuddyRequest;
    if (!own || (c.cache != int32_t(kCacheMyContacts) && c.cache != int32_t(kCacheMyRooms)))
        return;
    // A cache that could not be filled: the list is not reported as an empty success.
    const int32_t result = ZDRecordWord(param, size, 8);
    // One cache failing ends the whole request, contacts and rooms together. Reports of the other
    // cache that arrive later then find no pending request.
    if (result != 1) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("SRCH-- Portal data cache %1 could not start (result %2)").arg(c.cache).arg(result));
        EndInitialBuddyRequest(2, 0);
        return;
    }
    const bool contacts = c.cache == int32_t(kCacheMyContacts);
    const QString name = contacts ? QStringLiteral("MY_CONTACTS") : QStringLiteral("MY_ROOMS");
    own->cacheCapacity = c.capacity;
    // A reference, so that adding n below advances the index of the list this report belongs to.
    int& next = contacts ? own->nextContactIndex : own->nextRoomIndex;
    const int start = next;
    const int n = qBound(0, c.last - start + 1, kPage);
    next += n;
    (contacts ? own->totalContacts : own->totalRooms) = c.portal;
    Debug(QStringLiteral("SRCH-- ZIVRA_CLIENT_PRIVATE_CACHE_%1. TrueStartIndex=%2").arg(name).arg(start));
    Debug(QStringLiteral("SRCH-- ZIVRA_CLIENT_PRIVATE_CACHE_%1. NumEntries=%2").arg(name).arg(n));
    Debug(QStringLiteral("SRCH-- ZIVRA_CLIENT_PRIVATE_CACHE_%1. TotalPortal=%2").arg(name).arg(c.portal));
    SubmitDataCacheRetrieveEvent(uint32_t(contacts ? myContactsRequestId : myRoomsRequestId), uint32_t(c.cache), start, n);
    // A list the portal reports empty is complete without a page.
    FinishInitialBuddyRequestIfComplete(contacts);
}

// Asks for what the first page left open. The user's contacts continue page by page, each arrival
// asking for the next, while a search sends all its remaining requests at once.
void ZDBridgeContacts::onClientOutPrivateEventDataCacheComplete(const void* param, uint32_t size)
{
    const CacheCounts c = CompletedCounts(param, size);
    Debug(QStringLiteral("SRCH-- COMPLETE RECEIVED (%1-%2 Entities Range now can be retrieved)").arg(c.first).arg(c.last));
    if (c.cache == int32_t(kCacheMyContacts) || c.cache == int32_t(kCacheMyRooms)) {
        const bool contacts = c.cache == int32_t(kCacheMyContacts);
        Debug(contacts ? QStringLiteral("SRCH-- ZIVRA_CLIENT_PRIVATE_CACHE_MY_CONTACTS")
                       : QStringLiteral("SRCH-- ZIVRA_CLIENT_PRIVATE_CACHE_MY_ROOMS"));
        ZDRequestResponseBuddyList* own = pendingInitialBuddyRequest;
        if (!own) {
            ZD_LOG(ZD_LOG_ERROR, QStringLiteral("NULL pendingInitialBuddyRequest"));
            return;
        }
        const int next = contacts ? own->nextContactIndex : own->nextRoomIndex;
        // The first page already reached the portal's total, so nothing is left to ask for.
        if (next >= c.portal)
            return;
        Debug(contacts ? QStringLiteral("SRCH-- We need %1 More CONTACTS").arg(c.last - own->contactCount + 1)
                       : QStringLiteral("SRCH-- We need %1 More ROOMS").arg(c.last - own->roomCount + 1));
        // Marks the page whose arrival asks for the next one. With 120 contacts and 50 asked for
        // so far, 69 is more than 50, so the page starting at 50 is marked. When it brings 50
        // entities, onRetrievedMyContacts asks from 100, and the last 20 complete the list.
        if (contacts && c.portal - next - 1 > kPage)
            own->nextBatchStart = next;
        SubmitDataCacheRetrieveEvent(uint32_t(contacts ? myContactsRequestId : myRoomsRequestId), uint32_t(c.cache), next,
                                     c.portal);
        return;
    }
    if (c.cache != int32_t(kCacheAll))
        return;
    Debug(QStringLiteral("SRCH-- ZIVRA_CLIENT_PRIVATE_CACHE_ALL_CONTACTS"));
    ZDRequestResponseContactSearch* search = pendingContactSearchRequest;
    if (!search || search->nextStart >= c.portal)
        return;
    int need = c.portal - search->nextStart;
    Debug(QStringLiteral("SRCH-- We need %1 More CONTACTS").arg(need));
    // Nothing beyond the cache's capacity is asked for. With 300 at the portal, a capacity of 200
    // and nextStart 50, need falls from 250 to 150 and the loop asks for pages at 50, 100 and 150.
    // If nextStart has passed the capacity, need is negative and the loop does not run.
    if (search->nextStart + need > c.capacity)
        need = c.capacity - search->nextStart;
    while (need > 0) {
        const int k = qMin(need, kPage);
        SubmitDataCacheRetrieveEvent(uint32_t(searchRequestId), kCacheAll, search->nextStart, k);
        Debug(QStringLiteral("SRCH-- Shooting complete request (offset=%1, requested=%2)").arg(search->nextStart).arg(k));
        search->nextStart += k;
        need -= k;
    }
}

void ZDBridgeContacts::onClientOutPrivateEventDataCacheRetrieve(const void* param, uint32_t size)
{
    if (!param) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("NULL event"));
        return;
    }
    const int32_t requestId = ZDRecordWord(param, size, 4);
    const int32_t cache = ZDRecordWord(param, size, 8, -1);
    // The request ID matters as much as the cache: a page asked for by a search that has since
    // been replaced still names the same cache, and must not be added to the new search.
    if (pendingContactSearchRequest && cache == int32_t(kCacheAll) && requestId == searchRequestId) {
        onRetrievedAllContacts(param, size);
    } else if (pendingInitialBuddyRequest) {
        if ((cache == int32_t(kCacheMyContacts) && requestId == myContactsRequestId) ||
            (cache == int32_t(kCacheMyRooms) && requestId == myRoomsRequestId))
            onRetrievedMyContacts(param, size);
        else
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("IGNORING cache response for pendingInitialBuddyRequest (event->dataCache.cacheId=%1), (requestId=%2), (was expecting=%3)")
                                    .arg(cache).arg(requestId).arg(myContactsRequestId));
    } else if (pendingContactSearchRequest) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("IGNORING cache response for pendingContactSearchRequest (event->dataCache.cacheId=%1), (requestId=%2), (was expecting=%3)")
                                .arg(cache).arg(requestId).arg(searchRequestId));
    } else {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("IGNORING cache response as we were not expecting this  (event->dataCache.cacheId=%1), (requestId=%2")
                                .arg(cache).arg(requestId));
    }
}

// The entities of a page that lie within the record: at most 50, each whole.
static int PageEntities(const void* param, uint32_t size)
{
    const int32_t count = ZDRecordWord(param, size, 16);
    // The size is unsigned, so a record shorter than the header must leave here, or the
    // subtraction below would wrap to a huge number.
    if (count <= 0 || size < kEntitiesAt)
        return 0;
    // The last entity may lack the filler after its own data, so that much is added before
    // dividing. A record ending exactly with the first entity's data counts one entity, and one
    // byte less counts none.
    const int fit = int((size - kEntitiesAt + (kEntityStride - kZDEntityRecordSize)) / kEntityStride);
    if (count > fit || count > kPage)
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Portal data cache page claims %1 entities, %2 read").arg(count).arg(qMin(fit, kPage)));
    return qMin(qMin(int(count), fit), kPage);
}

// Returns how many entities the page holds, including the user and those that could not be
// converted. The list's own counters, which decide completion, are raised here only for converted
// entities.
int ZDAddOwnContactsPage(ZDRequestResponseBuddyList* list, const void* page, uint32_t size, const QString& ownEntityId,
                         bool contacts)
{
    const int count = PageEntities(page, size);
    const uint8_t* entities = static_cast<const uint8_t*>(page) + kEntitiesAt;
    for (int i = 0; i < count; ++i) {
        ZDContact contact;
        if (!ZDFillContactFromEntity(&contact, entities + size_t(i) * kEntityStride, kZDEntityRecordSize,
                                     ZDGetPendingRoomLockList()))
            continue;
        contact.SetDefaultRoomIfItIs();
        // The user's contacts are favorites (the popover's star removes them); the user's own
        // rooms are not. The library's record marks only directory entries found among them.
        contact.isInMyContacts = contacts;
        // Taken after the conversion, so the list is locked only while it changes, and freed again
        // after each entity.
        QMutexLocker guard(&list->mutex);
        // contactCount is compared with the portal's total. If that total is 10 and one of them is
        // the user, 9 are listed but the count must reach 10 for the request to complete.
        if (contacts && !ownEntityId.isEmpty() && contact.entityID == ownEntityId) {
            ++list->contactCount;  // the user: counted, not listed
            continue;
        }
        if (contact.IsRoom())
            ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("SRCH-- Adding room: %1").arg(contact.displayName));
        // An entity listed before (a room also among the contacts) shares its duplicate-name mark.
        const auto last = list->lastIndexOfEntity.constFind(contact.entityID);
        if (last != list->lastIndexOfEntity.constEnd())
            contact.duplicateName = list->contacts[*last].duplicateName;
        // The index is read before AddContact, while the list's size is still the position the new
        // contact will get. A repeated entity overwrites its earlier index, so the map gives its
        // latest place.
        list->lastIndexOfEntity.insert(contact.entityID, list->contacts.size());
        list->AddContact(contact);
        ++(contacts ? list->contactCount : list->roomCount);
    }
    return count;
}

void ZDBridgeContacts::onRetrievedMyContacts(const void* param, uint32_t size)
{
    const int32_t start = ZDRecordWord(param, size, 12);
    const int count = PageEntities(param, size);
    const int32_t cache = ZDRecordWord(param, size, 8, -1);
    const int32_t portal = ZDRecordWord(param, size, 36);
    Debug(QStringLiteral("SRCH-- RETRIEVE RECEIVED (starting at index %1, %2 Entities)").arg(start).arg(count));
    ZDRequestResponseBuddyList* own = pendingInitialBuddyRequest;
    const bool contacts = cache == int32_t(kCacheMyContacts);
    ZD_LOG(ZD_LOG_INFO, (contacts ? QStringLiteral("SRCH-- Adding My Contacts (%1 contacts)") : QStringLiteral("SRCH-- Adding My Rooms (%1 contacts)")).arg(count));
    ZDAddOwnContactsPage(own, param, size, ownEntityId, contacts);
    Debug(QStringLiteral("SRCH-- DONE Adding (%1 contacts). now total added %2 ").arg(count).arg(own->contactCount));
    // The completion check must come first. When it returns true the request has been answered and
    // given away, and the short circuit keeps own from being read again.
    if (!FinishInitialBuddyRequestIfComplete(contacts) && start == own->nextBatchStart && contacts) {
        // The mark moves on only while more than one page remains after this one. Otherwise the
        // request below is the last of the chain, and its page, starting at another index, asks
        // for nothing more.
        if (portal - own->contactCount > kPage)
            own->nextBatchStart = start + count;
        SubmitDataCacheRetrieveEvent(uint32_t(myContactsRequestId), kCacheMyContacts, start + count, portal);
    }
    Debug(QStringLiteral("SRCH-- RETRIEVE ENDED"));
}

// Both totals must be known and both counts reached. A total stays negative until its cache's
// start report, so contacts at 30 of 30 do not finish the request while the rooms have not
// reported.
bool ZDBridgeContacts::FinishInitialBuddyRequestIfComplete(bool lastWasContacts)
{
    ZDRequestResponseBuddyList* own = pendingInitialBuddyRequest;
    if (!own || own->totalContacts < 0 || own->totalRooms < 0 || own->contactCount < own->totalContacts ||
        own->roomCount < own->totalRooms)
        return false;
    Debug(lastWasContacts ? QStringLiteral("SRCH-- This is the last MY_CONTACT retrieve") : QStringLiteral("SRCH-- This is the last MY_ROOM retreive"));
    EndInitialBuddyRequest(1, 0);
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("SRCH-- InitialBuddyRequest ENDED"));
    return true;
}

void ZDBridgeContacts::onClientOutPrivateEventDataCacheStop()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("SRCH-- InitialBuddyRequest ENDED prematurely"));
    // The list can no longer complete: its sender hears so (and asks again while signed in).
    DropInitialBuddyRequest();
}

// ---- The directory search ----------------------------------------------------------------------

void ZDBridgeContacts::ContactSearchRequest(ZDRequestResponseContactSearch* request)
{
    if (!request)
        return;
    Debug(QStringLiteral("SRCH-- sending ZIVRA_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH for ZIVRA_CLIENT_PRIVATE_CACHE_ALL_CONTACTS"));
    // The cache is emptied before the new start, so that results of the previous text are not
    // mixed with the new ones.
    SendClear(kCacheAll);
    // Cut here on a character boundary to the 127 bytes SendStart copies, so its plain byte cut
    // never splits a character.
    SendStart(uint32_t(request->GetId()), kCacheAll, Utf8Cut(request->searchText, 127));
    // A search still pending is replaced without an answer. Its late pages carry the old ID and
    // are ignored.
    delete pendingContactSearchRequest;
    pendingContactSearchRequest = request;
    searchRequestId = request->GetId();
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("SRCH-- Search request. String [") + request->searchText + QStringLiteral("] id:") +
                            QString::number(request->GetId()));
}

void ZDBridgeContacts::onRetrievedAllContacts(const void* param, uint32_t size)
{
    const int32_t start = ZDRecordWord(param, size, 12);
    const int count = PageEntities(param, size);
    Debug(QStringLiteral("SRCH-- RETRIEVE RECEIVED (starting at index %1, %2 Entities)").arg(start).arg(count));
    ZDRequestResponseContactSearch* search = pendingContactSearchRequest;
    // Each page is answered by a copy of its own, while the original stays pending and keeps the
    // running count. Contacts are added only to the copy, so the pending search does not gather
    // them.
    auto* answer = new ZDRequestResponseContactSearch(*search);
    Debug(QStringLiteral("SRCH-- Adding All Contacts (%1 contacts)").arg(count));
    const uint8_t* entities = static_cast<const uint8_t*>(param) + kEntitiesAt;
    for (int i = 0; i < count; ++i) {
        ZDContact contact;
        if (!ZDFillContactFromEntity(&contact, entities + size_t(i) * kEntityStride, kZDEntityRecordSize, ZDGetPendingRoomLockList()))
            continue;
        contact.SetDefaultRoomIfItIs();
        // With the check skipped, the mark stays as the conversion left it.
        if (!search->skipFavoriteCheck)
            contact.isInMyContacts = search->favoriteEntityIds.contains(contact.entityID);
        QMutexLocker guard(&answer->answerLock);
        answer->AddContact(contact);
        ++search->resultCount;
    }
    Debug(QStringLiteral("SRCH-- DONE Adding All Contacts (%1 contacts). now total added %2 ").arg(count).arg(search->resultCount));
    // A search that matched nothing ends with its first page: maxResults is 0, and a count of 0
    // already reaches it.
    answer->firstBatch = start == 0;
    // A count that reaches or passes the limit ends the search: pages of 50 against a limit of
    // 32 would otherwise keep it pending for ever.
    answer->lastBatch = search->resultCount >= search->maxResults || search->resultCount >= search->cacheLimit;
    answer->totalAtPortal = search->totalAtPortal;
    answer->maxResults = search->maxResults;
    // Copied again because the count rose after the answer was made from the search.
    answer->resultCount = search->resultCount;
    answer->SetStatus(1);
    // Read before the answer is handed over, since it must not be touched after sendResponse.
    const bool last = answer->lastBatch;
    bridge.sendResponse(answer);
    if (last) {
        Debug(QStringLiteral("SRCH-- This is the last bunch. Deleting request"));
        delete pendingContactSearchRequest;
        pendingContactSearchRequest = nullptr;
        searchRequestId = 0;
    }
}

// ---- Favorites and the portal history ----------------------------------------------------------

void ZDBridgeContacts::AddOrRemoveFromFavorites(ZDRequestResponseAddRemoveFromFavorites* request)
{
    if (!request) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Null request passed"));
        return;
    }
    // A request without a mode is freed here, and its sender gets no answer.
    if (request->mode == 0) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Request mode is NONE"));
        delete request;
        return;
    }
    uint8_t record[kFavoriteRecordSize] = {};
    // Mode 1 sends type 21, and every other mode that gets this far sends type 22.
    ZDPutRecordWord(record, 0, request->mode == 1 ? 21 : 22);
    ZDPutRecordWord(record, 4, uint32_t(ZDGenerateRequestId()));
    ZDPutRecordWord(record, 8, 1);
    // The entity ID where the library reads it, terminated within its field.
    const QByteArray id = request->entityId.toLatin1().left(int(kFavoriteEntityWidth) - 1);
    // At most 128 bytes are copied to offset 141, ending before byte 269, the record's last, which
    // stays zero and terminates the ID.
    std::memcpy(record + kFavoriteEntityAt, id.constData(), size_t(id.size()));
    // The status says whether sendSoap took the record, not what the portal decides about it.
    request->SetStatus(bridge.sendSoap(record, sizeof record) ? 1 : 2);
    bridge.emitResponse(request);
}

void ZDBridgeContacts::HandlePortalHistory(ZDRequestResponsePortalHistory* request)
{
    if (!request)
        return;
    QByteArray record(1964, '\0');
    Debug(QStringLiteral("We will attempt to get login history"));
    // The library fills the record during this call, and 0 means success, so Fill can read it
    // straight afterwards.
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_PORTAL_HISTORY, record.data(), uint32_t(record.size())) != 0) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Error getting portal history"));
        // Nobody waits for a failed read; the sender keeps what it had.
        delete request;
        return;
    }
    request->Fill(record.constData(), uint32_t(record.size()));
    bridge.sendResponse(request);
}
