// ZDBridgeRooms: rooms and meeting control as the bridge serves them on its thread: lock and
// unlock (with the program's pending room-lock list) and the conference's lock state, the room
// settings the portal keeps (room link, webcast link, room, webcast and moderator PINs), the room
// listing and a contact's rooms, a moderator's mute, unmute and drop of participants, the
// invitation text, the room link and scheduled meetings, a contact's owner, the portal's pages;
// and the portal's answers to each. The bridge owns one, forwards the requests and the portal's
// answers to it, and it reaches the bridge only through the callbacks it is given.
//
// A contact-owner request and a portal page are this object's until the portal's answer sends
// (or opens) them; the pending room-lock list has its own mutex: windows apply it on the GUI
// thread.
#pragma once

#include <QHash>
#include <QReadWriteLock>
#include <QSharedPointer>
#include <QString>
#include <cstdint>
#include <functional>

#include "source/bridge/ZDPendingRequestList.h"
#include "source/messages/ZDRequestResponseCall.h"
#include "source/messages/ZDRequestResponseInCall.h"
#include "source/messages/ZDRequestResponseSignIn.h"

class QUrl;

// The first entry of a portal-service search answer or a room listing (count at 24, entities of
// 1,164 bytes from 32, none read past size) with that entity ID and, unless empty, that name; or
// null.
const uint8_t* ZDFindEntityEntry(const void* record, uint32_t size, const QString& entityId,
                                 const QString& name = QString());

class ZDBridgeRooms
{
public:
    // What it needs of the bridge: an answer and a notification to the GUI (both taken), a portal
    // request sent, the conference's room and name as the calls know them, and whether the portal
    // offers the moderator page.
    struct Bridge
    {
        std::function<void(ZDRequestResponse* answer)> sendResponse;
        std::function<void(ZDRequestResponse* notification)> emitResponse;
        std::function<bool(const void* record, uint32_t size)> sendSoap;
        std::function<QString()> conferenceEntityId;
        std::function<QString()> conferenceName;
        std::function<bool()> moderatorPageOffered;
    };
    // The room listings wait in the bridge's pending-request list under their request ids.
    ZDBridgeRooms(Bridge bridge, QSharedPointer<ZDPendingRequestList> pendingRequests);
    ~ZDBridgeRooms();
    ZDBridgeRooms(const ZDBridgeRooms&) = delete;
    ZDBridgeRooms& operator=(const ZDBridgeRooms&) = delete;

    // The requests of the GUI; each is taken.
    void HandleRoomLock(ZDRequestResponseRoomLock* request);
    void HandleRoomUrlSetting(ZDRequestResponseRoomUrlSetting* request);
    void HandleRoomWebcastUrl(ZDRequestResponseRoomWebcastUrlSetting* request);
    void HandleRoomPin(ZDRequestResponseRoomPinSetting* request);
    void HandleRoomWebcastPin(ZDRequestResponseRoomWebcastPinSetting* request);
    void HandleRoomModeratorPin(ZDRequestResponseRoomModeratorPinSetting* request);
    void RoomsForContactRequest(ZDRequestResponseRoomList* request);
    void HandleControlMeetingRequest(ZDRequestResponseControlMeeting* request);
    void HandleRoomInviteContents(ZDRequestResponseInviteContent* request);
    void HandleGetContactOwner(ZDRequestResponseGetContactOwner* request);
    void HandlePortalUrlNav(ZDRequestResponsePortalURLNav* request);

    // The lock-state search of the conference (a portal-service search of its name), and its
    // answer: the conference's lock state to the GUI.
    void HandleGetRoomLock();
    void SendRoomLockState(const void* param, uint32_t size);
    // The portal's answers of the room types, and of its pages (4 and 62).
    void OnRoomSoapAnswer(const void* param, uint32_t size);
    void OnPortalPageAnswer(const void* param, uint32_t size);

    // Opens a web page of the portal (tests replace the desktop's handler; null restores it).
    using UrlOpener = std::function<bool(const QUrl&)>;
    static void SetUrlOpener(UrlOpener opener);

    // Frees the requests still held (the bridge thread's end).
    void Release();

private:
    void HandleRoomLockLock(const QString& roomId);
    void HandleRoomUnlock(const QString& roomId);
    // The room listing (SOAP 13) for a room; its answer is turned into the answer of the kind: 0
    // the room URL, 1 the room PIN (a mask), 2 the moderator PIN (a mask), 3 a contact's rooms
    // under requestId.
    bool HandleGetRoomListing(const QString& roomId, unsigned kind, unsigned requestId);
    void HandleScheduleMeetingRequest(ZDRequestResponseInviteContent* request);
    bool SendRoomRecord(int32_t kind, const QString& roomId, const QString* pin);
    template <class Request, class Act>
    void RoomSetting(Request* request, const char* success, const char* failure, Act act);
    void HoldInvite(const ZDRequestResponseInviteContent& request);
    void EndHeldInviteWithoutListing(bool failed);
    void ContinueRoomInvite(ZDRequestResponseRoomUrlSetting* answer);
    void OnPendingRoomListing(const void* param, uint32_t size);
    void OnPendingAllRoomListing(const void* param, uint32_t size, const ZDPendingRequest& pending);
    void OpenUrl(const QString& url);

    Bridge bridge;
    QSharedPointer<ZDPendingRequestList> pendingRequests;
    QString roomLockTarget;
    QString lastRoomUrl;
    int inviteCaller = 0;
    QSharedPointer<ZDRequestResponseInviteContent> heldInvite;
    QReadWriteLock heldInviteLock;
    QHash<int, ZDRequestResponseGetContactOwner*> pendingOwnerRequests;  // by request id
    ZDRequestResponsePortalURLNav* pendingPortalUrlNav = nullptr;
};
