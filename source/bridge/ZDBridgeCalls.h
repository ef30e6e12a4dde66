// ZDBridgeCalls: calls, joins and invitations as the bridge serves them on its thread: the
// requests that place a call, join a room (on the user's portal, on another portal as
// "name@portal", or by extension), invite others, start the user's own meeting, answer an
// incoming call, leave and cancel; the library's answers that end the pending call (accepted,
// refused by the portal, the conference active, cleared); the conference joined (its room, name
// and ID, how it was joined), the early mute states and the call attempt's clock. The bridge owns
// one, forwards the requests and the OUT events of calls to it, and it reaches the bridge only
// through the callbacks it is given.
//
// Each pending request is this object's until it is answered: it leaves by exactly one answer,
// and a new call, join or own meeting answers a still pending one as failed instead of losing it.
#pragma once

#include <QReadWriteLock>
#include <QSharedPointer>
#include <QString>
#include <cstdint>
#include <functional>

#include "source/bridge/ZDPendingResponseQueue.h"
#include "source/messages/ZDRequestResponseCall.h"

class QTimer;

class ZDBridgeCalls
{
public:
    // What it needs of the bridge: an answer and a notification to the GUI, a request to the GUI
    // (an incoming call), all taken; a deferred action queued; a portal request and a private
    // request sent; the user's entity ID and name looked up (true with an ID); the held link joins
    // freed; the room-lock search of the conference; the automatic login answer of a call from
    // outside; whether a start of the call-attempt clock is still queued; and the bridge's signals
    // of the conference's start, its start after a retry, its end and the owner's lock button.
    struct Bridge
    {
        std::function<void(ZDRequestResponse* answer)> sendResponse;
        std::function<void(ZDRequestResponse* notification)> emitResponse;
        std::function<void(ZDRequestResponse* request)> sendRequest;
        std::function<void(ZDPendingRequestsDefs::RequestType_ action)> switchToUi;
        std::function<bool(const void* record, uint32_t size)> sendSoap;
        std::function<uint32_t(int32_t request, void* data, uint32_t size)> sendPrivateRequest;
        std::function<bool(QString* entityId, QString* displayName)> lookUpOwnEntity;
        std::function<void()> releaseHeldLinks;
        std::function<void()> searchRoomLock;
        std::function<void()> autoLoginAnswer;
        std::function<bool()> callAttemptQueued;
        std::function<void(const QString& name, bool canControlMeeting)> conferenceActive;
        std::function<void(const QString& name)> conferenceActiveAfterRetry;
        std::function<void(bool hungUpByOtherParty)> conferenceEnded;
        std::function<void(int actionState)> updateLockRoomButton;
    };
    explicit ZDBridgeCalls(Bridge bridge);
    ~ZDBridgeCalls();
    ZDBridgeCalls(const ZDBridgeCalls&) = delete;
    ZDBridgeCalls& operator=(const ZDBridgeCalls&) = delete;

    // The requests of the GUI; each is taken.
    void CallJoinOrInvite(ZDRequestResponseCallJoinInvite* request);
    void AcceptOrDeclineIncomingCall(ZDRequestResponseAcceptOrDeclineCall* request);
    void StartMyConferenceRequest(ZDRequestResponseStartMyConference* request);
    void LeaveConference(ZDRequestResponseLeaveConference* request);
    void HandleCancelConference(ZDRequestResponseCancelConference* request);
    // The early mute states go to the GUI as mute notifications, then in the answer.
    void HandleConferenceStartStatusRequest(ZDRequestResponseConferenceStartStatus* request);

    // The library's reports of calls.
    bool HasPendingCall() const { return pendingCallJoinInviteRequest != nullptr; }
    // A user message's outcome of the pending call (declined, not answered).
    void SetPendingCallOutcome(int outcome);
    // The other party ended the call: the next end of the conference says so.
    void HungUpByOtherParty() { deliberateHangUpByOtherParty = true; }
    void OnCallAccepted();
    // The direct call's portal-service result: a failure answers the pending call (reason 14).
    void OnDirectCallResult(int32_t result);
    // The join's portal-service result and its error kind.
    void OnJoinNotification(int32_t result, int32_t portalError);
    void OnJoinOtherPortalAnswer(const void* param, uint32_t size);
    void OnStartMyConferenceAnswer(const void* param, uint32_t size);
    void OnConferenceIdAnswer(const void* param, uint32_t size);
    // The own meeting's start still pending is answered as failed.
    void DropPendingStart();
    void OnConferenceActive();
    void OnConferenceActiveAfterRetry();
    void OnConferenceCleared();
    void OnIncomingCall(const void* param, uint32_t size);
    // The call state says in conference: its ID asked for while its room is unknown, else the
    // owner's lock button.
    void OnCallStateInConference();
    // Asks the portal for the conference's ID while the library is in a conference.
    void GetConferenceId();
    // The lock button (state 3) when the user owns the conference's room.
    void AmIRoomOwner();
    void InformIAmOwner(bool owner);

    // The mute states recorded while a conference forms (replace: a fresh record).
    void HoldStartStatus(bool replace);
    void RecordStartStatus(int kind, bool muted);

    // The call attempt: while it lasts a conference that becomes active needs no login answer.
    // Its clock is a timer of the bridge thread, made by StartClock and freed by Release.
    void StartClock(int callAttemptMs);
    // Stops the clock and marks an attempt; startClock queues the clock's start.
    void BeginCallAttempt(bool startClock);
    void StopCallAttempt();
    // The queued start of the clock.
    void StartCallAttemptClock();

    // The conference joined and how.
    const QString& ConferenceEntityId() const { return conferenceEntityId; }
    const QString& ConferenceName() const { return conferenceName; }
    void SetConferenceEntityId(const QString& entityId) { conferenceEntityId = entityId; }
    void ClearJoinFlags();
    void MarkOwnRoom() { ownRoom = ownEntityKnown = true; }
    // A room joined by link as the signed-in user: the join that gives meeting control.
    void MarkJoinedByLinkAsUser() { joinedByLinkAsUser = true; }
    bool LectureModeActive() const { return lectureModeActive; }
    void SetLectureModeActive(bool active) { lectureModeActive = active; }
    // True once after a join by extension: the next attendee list tells whether the user owns it.
    bool TakeOwnershipCheck();

    // Frees the requests still pending and the clock (the bridge thread's end).
    void Release();

private:
    void SetPendingCall(ZDRequestResponseCallJoinInvite* request);
    bool JoinRoom(ZDRequestResponseCallJoinInvite* request, const ZDContact& room);
    void InviteContacts(ZDRequestResponseCallJoinInvite* request);
    void SendEarlyMuteStatus(int kind);
    void DropStartStatus();
    void OnCallAttemptCompleted();
    // The conference's name from the library's session display information ("" on failure).
    QString SessionDisplayName();

    Bridge bridge;
    ZDRequestResponseCallJoinInvite* pendingCallJoinInviteRequest = nullptr;
    ZDRequestResponseStartMyConference* pendingStartMyConferenceRequest = nullptr;
    ZDRequestResponseLeaveConference* pendingLeaveConferenceRequest = nullptr;
    QString conferenceEntityId;
    QString conferenceName;
    QString conferenceId;
    bool deliberateHangUpByOtherParty = false;
    bool ownRoom = false;
    bool ownEntityKnown = false;
    bool lectureModeActive = false;
    bool joinedByExtension = false;
    bool ownershipCheck = false;
    bool joinedByLinkAsUser = false;
    QTimer* callAttemptTimer = nullptr;
    bool callAttemptActive = false;
    // The GUI's start-status request reads them through the same lock.
    QSharedPointer<ZDRequestResponseConferenceStartStatus> startStatus;
    QReadWriteLock startStatusLock;
};
