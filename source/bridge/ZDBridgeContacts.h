// ZDBridgeContacts: the user's contacts and rooms, the directory search and favorites through the
// client library's portal data cache, and the portal history, as the bridge serves them on its
// thread. It keeps the own-contacts request and the search while they are collected, their
// request ids and the first-contacts timers; the bridge owns one, forwards the requests and the
// cache reports to it, and it reaches the bridge only through the callbacks it is given.
//
// The own-contacts request (1002 after a sign-in, 1004 from the favorites window) leaves by
// exactly one answer (complete, timed out, abandoned or dropped), and its time-out is a timer of
// the bridge's own, one per request id, so a timer can only ever end the request it was made for
// and nothing is freed on another thread.
#pragma once

#include <QHash>
#include <QString>
#include <cstdint>
#include <functional>

#include "source/messages/ZDRequestResponseCall.h"
#include "source/messages/ZDRequestResponseSignIn.h"

class QObject;
class QTimer;

// Adds a page of the library's own-contacts or own-rooms cache (the retrieve report: entity count
// at 16, entities from 48 every 1,168 bytes, none read past size, at most 50) to the list: each
// entity as a contact (the default room marked); in the contacts the user's own entry is counted
// but not listed; a contact of an entity ID listed before takes its duplicate-name mark. Returns
// the page's entity count.
int ZDAddOwnContactsPage(ZDRequestResponseBuddyList* list, const void* page, uint32_t size, const QString& ownEntityId,
                         bool contacts);

class ZDBridgeContacts
{
public:
    // What it needs of the bridge: an answer and a notification to the GUI (both taken), a portal
    // request sent, the user's entity ID looked up (empty when unknown) and kept by the GUI, and
    // the first-contacts delay as it is now.
    struct Bridge
    {
        std::function<void(ZDRequestResponse* answer)> sendResponse;
        std::function<void(ZDRequestResponse* notification)> emitResponse;
        std::function<bool(const void* record, uint32_t size)> sendSoap;
        std::function<void(QString* entityId)> lookUpOwnEntity;
        std::function<void(const QString& entityId)> retainOwnEntity;
        std::function<int()> firstContactsMs;
    };
    // The first-contacts timers are children of timerOwner (the bridge, on its thread).
    ZDBridgeContacts(Bridge bridge, QObject* timerOwner);
    ~ZDBridgeContacts();
    ZDBridgeContacts(const ZDBridgeContacts&) = delete;
    ZDBridgeContacts& operator=(const ZDBridgeContacts&) = delete;

    // The requests of the GUI; each is taken.
    void InitialBuddyRequest(ZDRequestResponseBuddyList* request);
    void ContactSearchRequest(ZDRequestResponseContactSearch* request);
    void AddOrRemoveFromFavorites(ZDRequestResponseAddRemoveFromFavorites* request);
    void HandlePortalHistory(ZDRequestResponsePortalHistory* request);
    // A report of the portal data cache (private OUT event).
    void OnDataCacheEvent(const void* param, uint32_t size);
    // The own-contacts request the bridge stops collecting is answered as failed (reason 10).
    void DropInitialBuddyRequest();
    // The search is forgotten unanswered.
    void DropSearch();
    // Frees what is still collected or searched and the timers (the bridge thread's end).
    void Release();
    // The user's entity ID, looked up when the own contacts were last asked for.
    const QString& OwnEntityId() const { return ownEntityId; }

private:
    // The cache command retrieving numEntries entries of a cache from startIndex.
    void SubmitDataCacheRetrieveEvent(unsigned int requestId, unsigned int cacheId, int startIndex, int numEntries);
    void OnFavoriteRequestTimedout(int id);
    // Sends the own-contacts request with the status (and the reason of a failure) and forgets it.
    void EndInitialBuddyRequest(int status, int reason);
    void DropFirstContactsTimer(int id);
    bool FinishInitialBuddyRequestIfComplete(bool lastWasContacts);
    void onClientOutPrivateEventDataCacheStart(const void* param, uint32_t size);
    void onClientOutPrivateEventDataCacheComplete(const void* param, uint32_t size);
    void onClientOutPrivateEventDataCacheRetrieve(const void* param, uint32_t size);
    void onClientOutPrivateEventDataCacheStop();
    void onRetrievedAllContacts(const void* param, uint32_t size);
    void onRetrievedMyContacts(const void* param, uint32_t size);

    Bridge bridge;
    QObject* timerOwner;
    // The own-contacts request and the search are this object's until answered.
    ZDRequestResponseBuddyList* pendingInitialBuddyRequest = nullptr;
    int myContactsRequestId = 0;
    int myRoomsRequestId = 0;
    QHash<int, QTimer*> firstContactsTimers;  // per own-contacts request id
    QString ownEntityId;                      // looked up when the own contacts are asked for
    ZDRequestResponseContactSearch* pendingContactSearchRequest = nullptr;
    int searchRequestId = 0;
};
