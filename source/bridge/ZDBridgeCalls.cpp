// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "source/bridge/ZDBridgeCalls.h"

#include <QReadLocker>
#include <QTimer>
#include <QWriteLocker>
#include <cstring>

#include "ZivraClient.h"
#include "source/messages/ZDBridgeRecords.h"
#include "source/messages/ZDRequestResponseMedia.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDRequestId.h"

namespace {

constexpr uint32_t kServiceSize = ZIVRA_CLIENT_PORTAL_SERVICE_SIZE;           // 400
constexpr uint32_t kJoinSize = ZIVRA_CLIENT_PORTAL_SERVICE_JOIN_SIZE;         // 288
// The record ends with the three mute bytes at 609, 610 and 611, which makes 612 bytes in all.
constexpr uint32_t kOtherPortalJoinSize = 612;
constexpr int32_t kSoapJoinOtherPortal = 56, kSoapConferenceId = 52;

// Goes through Latin-1, so characters outside that set do not survive. It suits ids, addresses and
// portal names rather than free text.
void PutAscii(uint8_t* record, uint32_t at, uint32_t width, const QString& text)
{
    ZDPutRecordText(record, at, width, text.toLatin1(), false);
}

// A PIN: its first 16 bytes (UTF-8), whatever the field's width.
void PutPin(uint8_t* record, uint32_t at, const QString& pin)
{
    QByteArray bytes = pin.toUtf8();
    // The cut must not split a UTF-8 character, so it steps back while the first byte left out is
    // a continuation byte. Fifteen ASCII characters followed by "é" make 17 bytes: n starts at 16,
    // byte 16 is the second half of "é", so n becomes 15 and the whole "é" is dropped. No
    // terminator is written; the callers' zeroed records supply the zeros after a shorter PIN.
    int n = qMin<int>(bytes.size(), 16);
    while (n > 0 && n < bytes.size() && (uchar(bytes[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(record + at, bytes.constData(), size_t(n));
}

void Info(const QString& text)
{
    ZD_LOG(ZD_LOG_INFO, text);
}

// How an entry is reached: 0 on the user's portal, 1 an address the user typed, 2 a room on
// another portal ("name@portal"), 3 a room by extension. The contacts area marks the last two by
// their kinds as well.
int SpecialAttribute(const ZDContact& contact)
{
    // A non-zero externalCall wins over the kind and is returned as it stands, so callers must
    // cope with any value, not just 1 to 3.
    if (contact.externalCall != 0)
        return contact.externalCall;
    if (contact.kind == ZDContact::KindInterPortalRoom)
        return 2;
    if (contact.kind == ZDContact::KindExtensionRoom)
        return 3;
    return 0;
}

}  // namespace

ZDBridgeCalls::ZDBridgeCalls(Bridge bridge) : bridge(std::move(bridge)) {}

ZDBridgeCalls::~ZDBridgeCalls()
{
    Release();
}

// Deletes the waiting requests without answering them, so their senders hear nothing. Each pointer
// is nulled, which lets the destructor run this again after an explicit call. Deleting the timer
// also ends its connection, so no timeout can reach a destroyed object.
void ZDBridgeCalls::Release()
{
    delete pendingCallJoinInviteRequest;
    pendingCallJoinInviteRequest = nullptr;
    delete pendingStartMyConferenceRequest;
    pendingStartMyConferenceRequest = nullptr;
    delete pendingLeaveConferenceRequest;
    pendingLeaveConferenceRequest = nullptr;
    delete callAttemptTimer;
    callAttemptTimer = nullptr;
}

// Takes over the request as the one waiting for the library; null just ends the earlier one. Once
// a request has gone to sendResponse this class neither touches nor deletes it.
void ZDBridgeCalls::SetPendingCall(ZDRequestResponseCallJoinInvite* request)
{
    // A call still pending when another begins ends unanswered by the library: its sender hears it.
    if (pendingCallJoinInviteRequest && pendingCallJoinInviteRequest != request) {
        ZDRequestResponseCallJoinInvite* old = pendingCallJoinInviteRequest;
        // Fills in an outcome only where none is set, so the 4 left by an abort still reaches the
        // sender.
        if (old->outcome == 0)
            old->outcome = 2;
        old->SetStatus(2);
        bridge.sendResponse(old);
    }
    pendingCallJoinInviteRequest = request;
}

// Answers a waiting start of the user's own conference with status 2. A call or join runs this
// once the library has taken it, because OnConferenceActive answers both kinds of request if both
// are waiting.
void ZDBridgeCalls::DropPendingStart()
{
    if (pendingStartMyConferenceRequest) {
        pendingStartMyConferenceRequest->SetStatus(2);
        bridge.sendResponse(pendingStartMyConferenceRequest);
        pendingStartMyConferenceRequest = nullptr;
    }
}

// These flags describe how the current conference was entered, and OnConferenceActive derives
// meeting control from them. One left over from an earlier conference would give control in the
// next.
void ZDBridgeCalls::ClearJoinFlags()
{
    ownRoom = ownEntityKnown = lectureModeActive = joinedByExtension = ownershipCheck = false;
    joinedByLinkAsUser = false;
}

void ZDBridgeCalls::StartClock(int callAttemptMs)
{
    // The timer is created stopped and is not single-shot: once started it fires at every interval
    // until StopCallAttempt. It is also the context object of its own connection, so the handler
    // goes away with it.
    callAttemptTimer = new QTimer;
    callAttemptTimer->setInterval(callAttemptMs);
    QObject::connect(callAttemptTimer, &QTimer::timeout, callAttemptTimer, [this] { OnCallAttemptCompleted(); },
                     Qt::DirectConnection);
    callAttemptActive = false;
}

void ZDBridgeCalls::StopCallAttempt()
{
    callAttemptActive = false;
    // The timer exists only between StartClock and Release, while attempts may be stopped at other
    // times too.
    if (callAttemptTimer)
        callAttemptTimer->stop();
}

// Stops the earlier attempt first, so that its remaining time cannot cut the new one short. The
// flag is set at once, but the clock starts later: a QTimer may be started only from the thread it
// lives in, so the start is handed over through switchToUi.
void ZDBridgeCalls::BeginCallAttempt(bool startClock)
{
    StopCallAttempt();
    callAttemptActive = true;
    if (startClock)
        bridge.switchToUi(ZDPendingRequestsDefs::DoStartCallAttemptTimer);
}

void ZDBridgeCalls::StartCallAttemptClock()
{
    if (callAttemptTimer)
        callAttemptTimer->start();
}

// Reads and clears in one step, so one join by extension leads to one ownership check, however
// many attendee lists follow.
bool ZDBridgeCalls::TakeOwnershipCheck()
{
    const bool pending = ownershipCheck;
    ownershipCheck = false;
    return pending;
}

// Owns the request from here on. Action 1 calls directly, 2 aborts, 3 joins a room and 6 invites;
// each path keeps the request as pending, hands it to the bridge, or falls through to the delete
// at the end. Any other action, and a call or join without a contact, ends in that delete with no
// response.
void ZDBridgeCalls::CallJoinOrInvite(ZDRequestResponseCallJoinInvite* request)
{
    if (!request)
        return;
    StopCallAttempt();
    // A call, join or invitation of its own replaces a link join still waiting for its answer.
    bridge.releaseHeldLinks();
    const int action = request->action;
    if (action != 6 && action != 0)
        ClearJoinFlags();
    // An invitation keeps the current room, because InviteContacts falls back on this id when the
    // request names no room. Every other action forgets it, even if the new call is then not sent.
    if (action != 6)
        conferenceEntityId.clear();
    const ZDContact* first = request->GetContact(0);
    switch (action) {
    case 1: {
        if (!first)
            break;
        uint8_t record[kServiceSize] = {};
        ZDPutRecordWord(record, 0, ZIVRA_CLIENT_SERVICE_TYPE_DIRECT_CALL);
        ZDPutRecordWord(record, 4, ZDGenerateRequestId());
        // An entry with any special attribute is dialled by its display name, with 3 in the word
        // at 8 and the text at 141. An ordinary portal contact is dialled by its entity id, with 1
        // at 8 and the id at 12. A typed address (externalCall 1) therefore takes the first form.
        if (SpecialAttribute(*first) != 0) {
            ZDPutRecordWord(record, 8, 3);
            PutAscii(record, 141, 128, first->displayName);
        } else {
            ZDPutRecordWord(record, 8, 1);
            PutAscii(record, 12, 129, first->entityID);
        }
        record[270] = request->muteCamera;
        record[271] = request->muteMicrophone;
        record[272] = request->muteSpeaker;
        Info(QStringLiteral("muteCamera =%1").arg(int(request->muteCamera)));
        Info(QStringLiteral("muteMicrophone =%1").arg(int(request->muteMicrophone)));
        Info(QStringLiteral("muteSpeaker =%1").arg(int(request->muteSpeaker)));
        const bool sent = ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_PORTAL_SERVICE, record, sizeof record);
        Info((sent ? QStringLiteral("Calling ") : QStringLiteral("Failed calling ")) + first->displayName);
        if (!sent) {
            // Nothing will ever answer a call the library did not take.
            request->outcome = 2;
            request->SetStatus(2);
            bridge.sendResponse(request);
            return;
        }
        // Reached only after the library has taken the new call, so a failed send leaves an
        // earlier call or start waiting for its own answer.
        SetPendingCall(request);
        DropPendingStart();
        // Remembered now for later steps: OnConferenceActive looks for a room lock only when the
        // id is known, and invitations use it as their room.
        conferenceEntityId = first->entityID;
        conferenceName = first->displayName;
        return;
    }
    case 2: {
        const bool sent = ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_CANCEL, nullptr, 0);
        Info(sent ? QStringLiteral("Aborted direct calling") : QStringLiteral("FAILED aborting direct call"));
        request->SetStatus(sent ? 1 : 2);
        // The aborted call stays pending and is merely marked with 4, whether or not the library
        // took the cancel. It gets its own answer later; the response emitted here belongs to the
        // abort request.
        if (pendingCallJoinInviteRequest)
            pendingCallJoinInviteRequest->outcome = 4;
        bridge.emitResponse(request);
        return;
    }
    case 3:
        if (first && JoinRoom(request, *first))
            return;
        break;
    case 6: InviteContacts(request); break;
    default: break;
    }
    delete request;
}

// Returns true once the request has been kept or answered, after which the caller must not touch
// it. False means nothing was sent and the caller still has to delete it.
bool ZDBridgeCalls::JoinRoom(ZDRequestResponseCallJoinInvite* request, const ZDContact& room)
{
    QString ownId;
    bridge.lookUpOwnEntity(&ownId, nullptr);
    ownEntityKnown = !ownId.isEmpty();
    // Only ever sets ownRoom; CallJoinOrInvite has cleared it beforehand. Without an own id the
    // question stays open, and OnConferenceActive then gives no control on this ground.
    if (ownEntityKnown && ownId == room.ownerID)
        ownRoom = true;
    bool sent = false;
    switch (SpecialAttribute(room)) {
    case 2: {
        // Ownership on the user's portal says nothing about a room elsewhere. Clearing this makes
        // OnConferenceActive withhold control and skip the search for a room lock.
        ownEntityKnown = false;
        uint8_t record[kOtherPortalJoinSize] = {};
        ZDPutRecordWord(record, 0, kSoapJoinOtherPortal);
        ZDPutRecordWord(record, 4, ZDGenerateRequestId());
        // Splits at the first "@": for "room@portal" at is 4, so "room" goes to 8 and "portal" to
        // 268. The name is cut to 260 characters, one less than its field. Without an "@" both
        // fields stay zero and the record is still sent.
        const int at = room.displayName.indexOf(QLatin1Char('@'));
        if (at >= 0) {
            PutAscii(record, 8, 261, room.displayName.left(qMin(at, 260)));
            PutAscii(record, 268, 260, room.displayName.mid(at + 1));
        }
        if (!request->roomPin.isEmpty())
            PutPin(record, 528, request->roomPin);
        record[609] = request->muteCamera;
        record[610] = request->muteMicrophone;
        record[611] = request->muteSpeaker;
        sent = ZivraClientSendEvent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP, record, sizeof record);
        Info((sent ? QStringLiteral("Joining IPC room: ") : QStringLiteral("Failed Joining IPC Room: ")) + room.displayName);
        break;
    }
    case 3: {
        Info(QStringLiteral("Joining Room by extension"));
        // Makes OnConferenceActive give control for the time being and ask for an ownership check,
        // since the ownerID comparison above may not settle it for a room known by its extension.
        joinedByExtension = true;
        uint8_t record[kServiceSize] = {};
        ZDPutRecordWord(record, 0, ZIVRA_CLIENT_SERVICE_JOIN_CONFERENCE);
        ZDPutRecordWord(record, 4, ZDGenerateRequestId());
        PutAscii(record, 137, 64, room.displayName);
        PutPin(record, 201, request->roomPin);
        record[282] = request->muteCamera;
        record[283] = request->muteMicrophone;
        record[284] = request->muteSpeaker;
        sent = ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_PORTAL_SERVICE, record, sizeof record);
        Info((sent ? QStringLiteral("Joining Room by ext: ") : QStringLiteral("Failed Joining Room by ext: ")) + room.displayName);
        break;
    }
    case 0: {
        uint8_t record[kJoinSize] = {};
        ZDPutRecordWord(record, 0, ZIVRA_CLIENT_SERVICE_JOIN_CONFERENCE);
        ZDPutRecordWord(record, 4, ZDGenerateRequestId());
        PutAscii(record, 8, 129, room.entityID);
        PutPin(record, 201, request->roomPin);
        record[282] = request->muteCamera;
        record[283] = request->muteMicrophone;
        record[284] = request->muteSpeaker;
        sent = ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_PORTAL_SERVICE, record, sizeof record);
        Info((sent ? QStringLiteral("Joining Room: ") : QStringLiteral("Failed Joining Room: ")) + room.displayName);
        break;
    }
    // A typed address (attribute 1) has no way to join and ends here, as does any unknown value.
    default:
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("special attributes are wrong (GW) for joining"));
        return false;
    }
    request->SetStatus(sent ? 1 : 2);
    if (!sent) {
        // Nothing will ever answer a join the library did not take.
        request->joinResult = 1;
        bridge.sendResponse(request);
        return true;
    }
    // The request now waits for OnJoinNotification, OnJoinOtherPortalAnswer or OnConferenceActive.
    // Status 1 set above means the library took the join, not that the room was entered.
    SetPendingCall(request);
    DropPendingStart();
    conferenceEntityId = room.entityID;
    conferenceName = room.displayName;
    return true;
}

void ZDBridgeCalls::InviteContacts(ZDRequestResponseCallJoinInvite* request)
{
    // Sends one event per contact and leaves the request to the caller, who deletes it. The room
    // is the request's own, else the current conference, else the user's room while their
    // conference is starting. A contact whose invitation fails to go out does not stop the others.
    for (const ZDContact& contact : request->contacts) {
        QString roomId = request->inviteRoomId.isEmpty() ? conferenceEntityId : request->inviteRoomId;
        // The user's own conference, still starting (the favorites window invites the selected
        // members as it starts it): its room is the user's own.
        if (roomId.isEmpty() && pendingStartMyConferenceRequest)
            bridge.lookUpOwnEntity(&roomId, nullptr);
        // The room does not depend on the contact, so without one the remaining contacts could not
        // be invited either.
        if (roomId.isEmpty()) {
            ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Failed Inviting as current room info not available"));
            request->SetStatus(2);
            return;
        }
        uint8_t record[kServiceSize] = {};
        ZDPutRecordWord(record, 0, ZIVRA_CLIENT_SERVICE_INVITE_TO_CONFERENCE);
        ZDPutRecordWord(record, 4, ZDGenerateRequestId());
        PutAscii(record, 12, 128, roomId);
        // A legacy entry without an entity id can be reached only by name: 3 at 8 and the display
        // name at 270. All others go by entity id, with 1 at 8 and the id at 141. The offsets
        // differ from a direct call's because here the room occupies the field at 12.
        const bool legacy = contact.kind >= ZDContact::KindLegacy && contact.kind <= 5 && contact.entityID.isEmpty();
        if (legacy) {
            ZDPutRecordWord(record, 8, 3);
            PutAscii(record, 270, 128, contact.displayName);
        } else {
            ZDPutRecordWord(record, 8, 1);
            PutAscii(record, 141, 128, contact.entityID);
        }
        const bool sent = ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_PORTAL_SERVICE, record, sizeof record);
        Info((sent ? QStringLiteral("Inviting Contact: ") : QStringLiteral("Failed To Invite Contact: ")) + contact.displayName);
    }
}

void ZDBridgeCalls::AcceptOrDeclineIncomingCall(ZDRequestResponseAcceptOrDeclineCall* request)
{
    if (!request) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Null request passed"));
        return;
    }
    // Answer 0 accepts and any other value declines. Accepting starts a call attempt, so that the
    // conference that follows is taken for this call and not for an automatic login.
    if (request->answer == 0) {
        ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_ANSWER, nullptr, 0);
        BeginCallAttempt(true);
    } else {
        ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_DECLINE, nullptr, 0);
    }
    delete request;
}

void ZDBridgeCalls::StartMyConferenceRequest(ZDRequestResponseStartMyConference* request)
{
    Info(QStringLiteral("Plug-in: Starting to process: Start My Conference"));
    StopCallAttempt();
    if (!request) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Plug-in: NULL request: Start My Conference"));
        return;
    }
    // The room is known to be the user's own, so the flags are set outright instead of being
    // worked out from ids as in JoinRoom.
    joinedByExtension = ownershipCheck = lectureModeActive = joinedByLinkAsUser = false;
    ownRoom = ownEntityKnown = true;
    bridge.releaseHeldLinks();
    const bool sent = ZivraClientSendEvent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_START_MY_MEETING, nullptr, 0);
    Info(QStringLiteral("in event: ZIVRA_CLIENT_PRIVATE_IN_EVENT_START_MY_MEETING"));
    // Answers a call still waiting and leaves none, whether or not the start was sent. The
    // conference that becomes active next would otherwise answer that call as well.
    SetPendingCall(nullptr);
    DropPendingStart();
    if (!sent) {
        request->SetStatus(2);
        bridge.sendResponse(request);
        return;
    }
    pendingStartMyConferenceRequest = request;
}

void ZDBridgeCalls::LeaveConference(ZDRequestResponseLeaveConference* request)
{
    if (!request)
        return;
    // A leave the library does not take is answered at once and never becomes pending, so an
    // earlier leave keeps waiting for OnConferenceCleared.
    if (!ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_LEAVE, nullptr, 0)) {
        request->SetStatus(2);
        bridge.sendResponse(request);
        return;
    }
    // One leave waits at a time; an earlier one is answered by the same clearing.
    if (pendingLeaveConferenceRequest) {
        pendingLeaveConferenceRequest->SetStatus(1);
        bridge.sendResponse(pendingLeaveConferenceRequest);
    }
    pendingLeaveConferenceRequest = request;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Retaining pendingLeaveConferenceRequest !-------------------------------------------------"));
}

// Sends the same event as action 2 of CallJoinOrInvite, but gives no response and does not mark a
// pending call.
void ZDBridgeCalls::HandleCancelConference(ZDRequestResponseCancelConference* request)
{
    ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_CANCEL, nullptr, 0);
    delete request;
}

// Hands over the mute states collected while the conference was starting, first as separate mute
// responses and then as fields of the request. Without a store the request is still answered with
// status 1, its mute fields untouched.
void ZDBridgeCalls::HandleConferenceStartStatusRequest(ZDRequestResponseConferenceStartStatus* request)
{
    if (!request)
        return;
    QSharedPointer<ZDRequestResponseConferenceStartStatus> held;
    {
        QWriteLocker guard(&startStatusLock);
        // Swapping takes the store out under the lock, so it is replayed once and the bridge is
        // called with the lock free. From then on RecordStartStatus finds no store and does
        // nothing until HoldStartStatus creates another.
        held.swap(startStatus);
    }
    if (held) {
        SendEarlyMuteStatus(held->micMuted ? 4 : 0);
        SendEarlyMuteStatus(held->speakerMuted ? 3 : 0);
        SendEarlyMuteStatus(held->videoMuted ? 5 : 0);
        SendEarlyMuteStatus(held->serverAudioMuted ? 6 : 0);
        if (held->serverVideoMuted)
            SendEarlyMuteStatus(7);
        request->micMuted = held->micMuted;
        request->speakerMuted = held->speakerMuted;
        request->videoMuted = held->videoMuted;
        request->serverAudioMuted = held->serverAudioMuted;
        request->serverVideoMuted = held->serverVideoMuted;
    } else {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("There is no status store"));
    }
    request->SetStatus(1);
    bridge.sendResponse(request);
}

void ZDBridgeCalls::SendEarlyMuteStatus(int kind)
{
    Info(QStringLiteral("Sending delayed status =%1").arg(kind));
    // Zero stands for a state that is not muted: it is logged but not sent, so the replay carries
    // muted states only.
    if (kind == 0)
        return;
    auto* mute = new ZDRequestResponseSetVolumeOrMute(kind, 1);
    mute->SetStatus(1);
    bridge.emitResponse(mute);
}

void ZDBridgeCalls::HoldStartStatus(bool replace)
{
    QWriteLocker guard(&startStatusLock);
    // With replace a fresh store drops what an earlier call left behind; without it a store
    // already collecting states is kept.
    if (replace || !startStatus)
        startStatus = QSharedPointer<ZDRequestResponseConferenceStartStatus>::create();
}

void ZDBridgeCalls::RecordStartStatus(int kind, bool muted)
{
    // A read lock is enough to keep the store in place, since swapping, replacing and dropping it
    // need the write lock. HandleConferenceStartStatusRequest thus never reads a store that is
    // still being written here.
    QReadLocker guard(&startStatusLock);
    if (startStatus)
        startStatus->SetMuteState(kind, muted);
}

void ZDBridgeCalls::DropStartStatus()
{
    QWriteLocker guard(&startStatusLock);
    startStatus.reset();
}

// ---- The library's answers ---------------------------------------------------------------------

void ZDBridgeCalls::OnCallAccepted()
{
    ZDRequestResponseCallJoinInvite* call = pendingCallJoinInviteRequest;
    if (!call)
        return;
    call->endCallProcessed = true;
    // An outcome set earlier, such as the 4 of an abort, is kept.
    if (call->outcome == 0)
        call->outcome = 3;
    call->SetStatus(1);
    pendingCallJoinInviteRequest = nullptr;
    bridge.sendResponse(call);
    Info(QStringLiteral("Call accepted by other party"));
    // The call has been answered, so OnConferenceActive will usually find no request waiting. The
    // running attempt tells it that this conference comes from a call and needs no automatic login
    // answer.
    BeginCallAttempt(true);
}

// The join's answer: 4 gives 3, 6 gives 2, 7 and 10 give 4, any other failure 1.
static int JoinResultOf(int32_t error)
{
    switch (error) {
    case 4: return 3;
    case 6: return 2;
    case 7:
    case 10: return 4;
    default: return 1;
    }
}


void ZDBridgeCalls::SetPendingCallOutcome(int outcome)
{
    if (pendingCallJoinInviteRequest)
        pendingCallJoinInviteRequest->outcome = outcome;
}

void ZDBridgeCalls::OnDirectCallResult(int32_t result)
{
    // Success is not yet an answer: the call stays pending until the other party accepts or the
    // conference becomes active. Only a failure ends it here.
    if (!pendingCallJoinInviteRequest || result == ZIVRA_CLIENT_PRIVATE_SOAP_RESULT_SUCCESS)
        return;
    ZD_LOG(ZD_LOG_WARNING, QStringLiteral("ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP/ZIVRA_CLIENT_PRIVATE_SOAP_DIRECT_CALL result: %1").arg(result));
    ZDRequestResponseCallJoinInvite* call = pendingCallJoinInviteRequest;
    pendingCallJoinInviteRequest = nullptr;
    call->SetReason(14);
    call->SetStatus(2);
    call->outcome = 2;
    bridge.sendResponse(call);
}

void ZDBridgeCalls::OnJoinNotification(int32_t result, int32_t portalError)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("ZIVRA_CLIENT_OUT_EVENT_PORTAL_SERVICE/ZIVRA_CLIENT_SERVICE_JOIN_CONFERENCE result: %1").arg(result));
    ZDRequestResponseCallJoinInvite* call = pendingCallJoinInviteRequest;
    if (!call)
        return;
    if (result == ZIVRA_CLIENT_PRIVATE_SOAP_RESULT_SUCCESS) {
        // The request stays pending after a success; OnConferenceActive sends the response once
        // the room is really entered.
        call->joinResult = 0;
        return;
    }
    // These three codes merely skip the extra log line. What the sender learns comes from
    // portalError: 6 gives joinResult 2, 10 gives 4.
    if (result != 1004 && result != 1005 && result != 1021)
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("unmatched value= %1").arg(result));
    ZD_LOG(ZD_LOG_WARNING, QStringLiteral("ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP/ZIVRA_CLIENT_PRIVATE_SOAP_JOIN_CONFERENCE error: %1").arg(portalError));
    call->joinResult = JoinResultOf(portalError);
    call->SetStatus(2);
    pendingCallJoinInviteRequest = nullptr;
    bridge.sendResponse(call);
}

void ZDBridgeCalls::OnJoinOtherPortalAnswer(const void* param, uint32_t size)
{
    ZDRequestResponseCallJoinInvite* call = pendingCallJoinInviteRequest;
    if (!call)
        return;
    ZDSoapHead head;
    ZDReadSoapHead(param, size, &head);
    StopCallAttempt();
    // The attempt stays active after a success and after a general failure (joinResult 1), and its
    // clock is then started below. A failure with a result of its own ends it: portal error 7
    // gives joinResult 4, so no clock starts.
    callAttemptActive = true;
    if (head.error != 0 || ZDRecordWord(param, size, 16) != ZIVRA_CLIENT_PRIVATE_SOAP_RESULT_SUCCESS) {
        call->SetStatus(2);
        call->SetErrorCode(head.status);
        call->joinResult = JoinResultOf(ZDRecordWord(param, size, 20));
        if (call->joinResult != 1)
            callAttemptActive = false;
        pendingCallJoinInviteRequest = nullptr;
        bridge.sendResponse(call);
    } else {
        call->SetStatus(1);
    }
    if (callAttemptActive)
        bridge.switchToUi(ZDPendingRequestsDefs::DoStartCallAttemptTimer);
}

// The portal's answer of the own meeting's start: a refusal ends the pending start (the meeting
// itself comes as the manager's join, which answers the start once it is active).
void ZDBridgeCalls::OnStartMyConferenceAnswer(const void* param, uint32_t size)
{
    ZDSoapHead head;
    if (!ZDReadSoapHead(param, size, &head))
        return;
    // The result word occupies bytes 16 to 19, so a shorter answer has none and head.error has to
    // decide.
    const int32_t result = size >= 20 ? ZDRecordWord(param, size, 16) : 0;
    ZD_LOG(ZD_LOG_DEBUG,
           QStringLiteral("ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP/ZIVRA_CLIENT_PRIVATE_SOAP_START_MY_CONFERENCE result: %1").arg(result));
    ZDRequestResponseStartMyConference* start = pendingStartMyConferenceRequest;
    // An answer that failed on the way (no result word) counts as a refusal too.
    if (!start || (head.error == 0 && result == ZIVRA_CLIENT_PRIVATE_SOAP_RESULT_SUCCESS))
        return;
    ZD_LOG(ZD_LOG_WARNING,
           QStringLiteral("ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP/ZIVRA_CLIENT_PRIVATE_SOAP_JOIN_CONFERENCE result: %1").arg(result));
    start->SetReason(13);
    start->SetStatus(2);
    pendingStartMyConferenceRequest = nullptr;
    bridge.sendResponse(start);
}




QString ZDBridgeCalls::SessionDisplayName()
{
    // The name's 384 bytes begin at 4, which makes 388. A request that fails gives an empty name.
    uint8_t record[388] = {};
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO, record, sizeof record) != 0)
        return QString();
    return ZDRecordText(record, sizeof record, 4, 384, true);
}

void ZDBridgeCalls::OnConferenceActive()
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("UI thread:  ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE"));
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("pendingCallJoinInviteRequest = %1, pendingStartMyConferenceRequest = %2")
                             .arg(quintptr(pendingCallJoinInviteRequest), 0, 16)
                             .arg(quintptr(pendingStartMyConferenceRequest), 0, 16));
    // Control is gathered step by step: first from the answered call, then from an own start, then
    // from the way of joining. It is reported once, at the end, after the waiting requests have
    // had their responses.
    bool canControlMeeting = false;
    bool answered = false;
    if (ZDRequestResponseCallJoinInvite* call = pendingCallJoinInviteRequest) {
        answered = true;
        pendingCallJoinInviteRequest = nullptr;
        call->conferenceActive = true;
        // A hang-up noted during an earlier call must not colour the end of this one, which
        // OnConferenceCleared reports with this flag.
        deliberateHangUpByOtherParty = false;
        // The room's owner moderates; a member of someone else's room does not (the portal
        // enforces it either way).
        canControlMeeting = ownEntityKnown && ownRoom;
        if (!conferenceEntityId.isEmpty() && ownEntityKnown)
            bridge.searchRoomLock();
        if (call->endCallProcessed) {
            // Answered when the callee accepted.
            Info(QStringLiteral("End call processed"));
            delete call;
        } else {
            Info(QStringLiteral("No error"));
            call->joinResult = 0;
            bridge.sendResponse(call);
        }
    }
    if (ZDRequestResponseStartMyConference* start = pendingStartMyConferenceRequest) {
        answered = true;
        pendingStartMyConferenceRequest = nullptr;
        canControlMeeting = true;
        QString id, name;
        // If the lookup fails, the id and name known so far are kept, and the start is still
        // answered as a success.
        if (bridge.lookUpOwnEntity(&id, &name)) {
            conferenceEntityId = id;
            conferenceName = name;
        }
        start->SetStatus(1);
        bridge.sendResponse(start);
        if (!conferenceEntityId.isEmpty())
            bridge.searchRoomLock();
    }
    // Meeting control only for a join that gives it: a room joined by link as the signed-in user,
    // or by extension (whose ownership the next attendee list tells).
    if (joinedByLinkAsUser) {
        canControlMeeting = true;
        GetConferenceId();
    }
    if (joinedByExtension) {
        canControlMeeting = true;
        GetConferenceId();
        // Control is provisional here: TakeOwnershipCheck hands this flag on once, so that the
        // real ownership can be settled later.
        ownershipCheck = true;
    }
    if (!answered) {
        // No request was waiting. A running attempt means the conference belongs to a call already
        // answered or accepted, so just the attempt ends; otherwise the conference counts as the
        // outcome of an automatic login.
        if (callAttemptActive) {
            Info(QStringLiteral("... Login... : new room links should have generated the appropriate login response or is already logged in. No eed to generate one)"));
            StopCallAttempt();
        } else {
            bridge.autoLoginAnswer();
        }
    }
    bridge.conferenceActive(SessionDisplayName(), canControlMeeting);
}


void ZDBridgeCalls::OnConferenceActiveAfterRetry()
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("UI thread:  ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE_AFTER_RETRY"));
    // The conference merely continues, so no request is answered and meeting control is not worked
    // out again.
    bridge.conferenceActiveAfterRetry(SessionDisplayName());
}

void ZDBridgeCalls::OnConferenceCleared()
{
    conferenceEntityId.clear();
    DropStartStatus();
    // A waiting leave means the user ended the conference, and its response takes the place of the
    // conferenceEnded report. Without one the end came from elsewhere, and the hang-up flag is
    // passed on before it is reset below.
    if (ZDRequestResponseLeaveConference* leave = pendingLeaveConferenceRequest) {
        pendingLeaveConferenceRequest = nullptr;
        leave->SetStatus(1);
        bridge.emitResponse(leave);
    } else {
        bridge.conferenceEnded(deliberateHangUpByOtherParty);
    }
    deliberateHangUpByOtherParty = false;
}

void ZDBridgeCalls::OnIncomingCall(const void* param, uint32_t size)
{
    Info(QStringLiteral("ZD <- ZIVRA_CLIENT_OUT_EVENT_INCOMING_CALL"));
    auto* call = new ZDRequestResponseIncomingCall;
    call->endReason = 1;
    call->callerName = ZDRecordText(param, size, 0, 257, true);
    call->directCall = ZDRecordByte(param, size, 382) != 0;
    Info(QStringLiteral("Creating a new SmartConferenceStartStatus on incoming call"));
    // The store must exist before the call is announced, or mute states arriving before the window
    // asks for them would be lost.
    HoldStartStatus(true);
    bridge.sendRequest(call);
}

void ZDBridgeCalls::GetConferenceId()
{
    int32_t state = -1;
    // Asks only while in a conference. Too early a call simply returns; OnCallStateInConference
    // asks again if the room is still unknown.
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CALL_STATE, &state, sizeof state) != 0 ||
        state != ZIVRA_CLIENT_CALL_STATE_IN_CONFERENCE)
        return;
    uint8_t record[8] = {};
    ZDPutRecordWord(record, 0, kSoapConferenceId);
    ZDPutRecordWord(record, 4, ZDGenerateRequestId());
    Info(bridge.sendSoap(record, sizeof record) ? QStringLiteral("Get Current Conference ID ") : QStringLiteral("Failed Getting Current Conference ID"));
}

void ZDBridgeCalls::OnConferenceIdAnswer(const void* param, uint32_t size)
{
    ZDSoapHead head;
    ZDReadSoapHead(param, size, &head);
    if (head.error != 0) {
        Info(QStringLiteral("Get current conference id failed"));
        // Another try is handed to the UI side instead of being sent from within this answer.
        bridge.switchToUi(ZDPendingRequestsDefs::DoGetConferenceId);
        return;
    }
    // The text takes all bytes after the first 20. A size of 60 leaves 40; a size of 8 gives 20 -
    // 20 = 0, where a plain unsigned subtraction would wrap to a huge length.
    conferenceId = ZDRecordText(param, size, 20, qMax<uint32_t>(size, 20) - 20, false);
    // (A room already known, such as a link's, is kept.)
    if (conferenceName.isEmpty() && conferenceEntityId.isEmpty()) {
        ZivraClientPrivateRequestEntityInfo info{};
        if (bridge.sendPrivateRequest(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO, &info, sizeof info) == 0) {
            conferenceEntityId = ZDRecordText(&info, sizeof info, 0, 129, false);
            conferenceName = ZDRecordText(&info, sizeof info, 129, 128, true);
        }
    }
    AmIRoomOwner();
}

void ZDBridgeCalls::OnCallStateInConference()
{
    // GetConferenceId leads to the owner check through OnConferenceIdAnswer, so a known room can
    // go straight to it.
    if (conferenceEntityId.isEmpty())
        GetConferenceId();
    else
        AmIRoomOwner();
}

void ZDBridgeCalls::AmIRoomOwner()
{
    QString ownId;
    bridge.lookUpOwnEntity(&ownId, nullptr);
    // Both ids may be empty and would then compare equal, so without the first test a user whose
    // id is unknown would pass for the owner.
    if (!ownId.isEmpty() && ownId == conferenceEntityId)
        bridge.updateLockRoomButton(3);
}

void ZDBridgeCalls::InformIAmOwner(bool owner)
{
    Info(QStringLiteral("Informing I am the owner"));
    auto* info = new ZDRequestResponseUpdateConferenceInfo;
    info->kind = 4;
    info->flag = owner;
    bridge.emitResponse(info);
}

void ZDBridgeCalls::OnCallAttemptCompleted()
{
    Info(QStringLiteral("... Login... : OnCallAttemptCompleted)"));
    // With another attempt queued, the flag and the repeating clock are left running, so the
    // question is put again one interval later.
    if (!bridge.callAttemptQueued())
        StopCallAttempt();
    else
        Info(QStringLiteral("... Login... : There is another call attempted in the pipeline. Therefore nothing to clear)"));
}
