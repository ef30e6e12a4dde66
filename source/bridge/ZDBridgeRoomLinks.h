// ZDBridgeRoomLinks: joins by room link as the bridge serves them on its thread: the join as
// guest (SOAP 57) and as the signed-in user (the room lookup, SOAP 59, then the join, SOAP 58,
// after the deferred delay), their answers and the ROOM_LINK result, and the guest's version
// check. The bridge owns one, forwards the requests and the answers to it; it reaches the bridge
// only through the callbacks it is given, and marks the join in the calls object.
//
// The held copy of a join is this object's until it is answered: then it goes to the GUI, which
// deletes it, and it is forgotten at once, so a later result of the same join never reaches a
// deleted object. A copy that is replaced or released before its answer is freed here.
#pragma once

#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>

#include "source/bridge/ZDPendingResponseQueue.h"
#include "source/messages/ZDRequestResponseRoomLink.h"
#include "source/messages/ZDRequestResponseSignIn.h"

class ZDBridgeCalls;

// The link error of a room-link result (OUT 2305): 0 none, 407 -> 8, 1004 -> 6, 1005 -> 4,
// 1017 -> 7, 1020 -> the held code, anything else 1.
int ZDRoomLinkErrorOf(int32_t result, int held);

class ZDBridgeRoomLinks
{
public:
    // What it needs of the bridge: an answer to the GUI (taken), a portal request sent, a
    // deferred action queued, the stored features of a guest's portal applied, the sign-in in
    // progress ended (the guest road replaces it) and the user's own entity ID ("" when unknown).
    struct Bridge
    {
        std::function<void(ZDRequestResponse* answer)> sendResponse;
        std::function<bool(const void* record, uint32_t size)> sendSoap;
        std::function<void(ZDPendingRequestsDefs::RequestType_ action)> switchToUi;
        std::function<void(const QString& portal)> applyGuestFeatures;
        std::function<void()> endSignIn;
        std::function<QString()> ownEntityId;
    };
    ZDBridgeRoomLinks(Bridge bridge, ZDBridgeCalls& calls);
    ~ZDBridgeRoomLinks();
    ZDBridgeRoomLinks(const ZDBridgeRoomLinks&) = delete;
    ZDBridgeRoomLinks& operator=(const ZDBridgeRoomLinks&) = delete;

    // The requests of the GUI; each is taken.
    void HandleJoinLinkAsGuest(ZDRequestResponseJoinLinkAsGuest* request);
    void HandleJoinLinkAsUser(ZDRequestResponseJoinLinkAsUser* request);
    // The version a portal offers a guest (IN 1605); the portal address is the request's text4.
    // The caller keeps the request.
    void HandleGuestGetVersion(ZDRequestResponseSoftwareUpdate* request);

    // The portal's answers (57, 58, 59) and the library's ROOM_LINK result.
    void OnGuestLinkAnswer(const void* param, uint32_t size);
    void OnJoinWithRoomKeyAnswer(const void* param, uint32_t size);
    void OnEntityByRoomKeyAnswer(const void* param, uint32_t size);
    void OnRoomLinkResult(const void* param, uint32_t size);
    // The deferred join of a user join (SOAP 58); it waits the longer delay after a SAML sign-in.
    void OnDelayedReqJoinAsUser();
    bool JoinAsUserAfterSaml() const;
    // A SAML sign-in ended: a user join that waited for it looks its room up now.
    void ResumeSamlLinkJoin();
    // The guest join's portal, until its features arrive (then empty).
    QString TakeGuestLinkPortal();
    // Frees the held joins that were not answered yet.
    void ReleaseHeldLinks();

private:
    void HandleDoJoinLinkAsGuest(ZDRequestResponseJoinLinkAsGuest* request);
    // The room lookup (SOAP 59) of a user join; a refused send goes on to the join at once.
    void HandleRoomEntityFromKey(ZDRequestResponseJoinLinkAsUser* request);
    void SendJoinMutes(bool camera, bool microphone, bool speaker);
    // The code a 1020 result stands for: the one stored in the held join, else 1.
    int HeldLinkError() const;
    // Sends the held join with its link error and forgets it (the GUI owns it from then on).
    void AnswerHeldLink(int code, int32_t result);

    Bridge bridge;
    ZDBridgeCalls& calls;
    // The join being served (at most one of the two).
    QPointer<ZDRequestResponseJoinLinkAsGuest> heldGuestLink;
    QPointer<ZDRequestResponseJoinLinkAsUser> heldUserLink;
    QString guestLinkPortal;
};
