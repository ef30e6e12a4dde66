// kem: own-translation-unit (its file-local names meet those of another file of the module)
// In-call services of the bridge: the participant list (from the router in a call, from the
// portal in pages), visible participants, camera-control lists and commands, pinning one
// participant at a time, DTMF, group and private chat both ways, alarms, the audio debug window
// and the controller's wake-up. All on the bridge thread.
//
// Request objects the bridge is not asked to answer (camera commands, DTMF, camera-control
// requests, wake-ups, audio debug) are the bridge's once received and freed here, unless their
// sender keeps them.
#include <QSet>
#include <cstring>
#include <memory>

#include "source/messages/ZDBridgeInCallRecords.h"
#include "source/messages/ZDBridgeRecords.h"
#include "source/messages/ZDBridgeTexts.h"
#include "source/bridge/ZDFeccFsm.h"
#include "source/bridge/ZDLectureModeState.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDRequestId.h"

namespace {

void Info(const QString& text)
{
    ZD_LOG(ZD_LOG_INFO, text);
}

void Warn(const QString& text)
{
    ZD_LOG(ZD_LOG_WARNING, text);
}

// Copies the four bytes in the machine's own byte order. memcpy lets any offset work, aligned or
// not; the caller keeps at + 4 within the record.
void PutWord(uint8_t* record, uint32_t at, int32_t value)
{
    std::memcpy(record + at, &value, 4);
}

// At most width - 1 bytes, so the field keeps its NUL; UTF-8 is cut before a character that
// would not fit whole.
void PutText(uint8_t* record, uint32_t at, uint32_t width, const QString& text, bool utf8)
{
    const QByteArray bytes = utf8 ? text.toUtf8() : text.toLatin1();
    // Only the text is copied, never a NUL, so the caller has to hand in a zeroed record. A width
    // of 129 takes at most 128 bytes and leaves the last one zero.
    int n = qMin<int>(bytes.size(), int(width) - 1);
    // Steps back while the first byte left out is a UTF-8 continuation byte. With width 4, "abé"
    // is 61 62 C3 A9: n starts at 3, byte 3 is a continuation, n becomes 2, byte 2 is not, and
    // "ab" is copied.
    if (utf8)
        while (n > 0 && n < bytes.size() && (uint8_t(bytes[n]) & 0xC0) == 0x80)
            --n;
    std::memcpy(record + at, bytes.constData(), size_t(n));
}

// Frees a request the bridge does not answer, unless its sender keeps it.
void Release(ZDRequestResponse* request)
{
    // Null is accepted, so a handler whose dynamic_cast failed can pass on whatever it was given.
    if (request && !request->IsKeptBySender())
        delete request;
}

// Compares the full URI, parameters included, unlike SameParticipant. Both list builders use it to
// decide whether a participant's camera can be controlled.
bool InFeccList(const ZDRequestResponseFecc& fecc, const QString& uri)
{
    // A participant without a URI must not match a camera whose name is empty as well.
    if (uri.isEmpty())
        return false;
    for (const auto& camera : fecc.cameras)
        if (camera && camera->name == uri)
            return true;
    return false;
}

// The same participant: equal URIs, or equal up to their first ";" (the library adds
// parameters to some).
bool SameParticipant(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    // "scip:42;x=1" and "scip:42" both give "scip:42" before the first ";" and count as one
    // participant, while "scip:421" does not match either.
    return a == b || a.section(QLatin1Char(';'), 0, 0) == b.section(QLatin1Char(';'), 0, 0);
}

}  // namespace

// The pointer returned is never null: a failed request gives an empty string, so the caller can
// dereference the result at once.
QSharedPointer<QString> ZDZivraClientPlugIn::GetScipId()
{
    char pid[129] = {};
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_PID, pid, sizeof pid) != 0) {
        Warn(QStringLiteral("error getting pid"));
        return QSharedPointer<QString>::create();
    }
    // strnlen bounds the read to the 129 bytes, even if the library filled them all and left no
    // NUL.
    return QSharedPointer<QString>::create(QString::fromLatin1(pid, int(strnlen(pid, sizeof pid))));
}

// Source 0 reads the list straight from the library; other values start a portal search whose
// answer comes later. The request belongs to the chosen path from here on, which sends it back or
// frees it.
void ZDZivraClientPlugIn::HandleGetAttendeesListRequest(ZDRequestResponseGetAttendeesList* request)
{
    if (!request) {
        Warn(QStringLiteral("NULL parameter"));
        return;
    }
    if (request->source == 0)
        HandleGetAttendeesListFromRouter(request);
    else
        HandleGetAttendeesListFromPortal(request);
}

void ZDZivraClientPlugIn::HandleGetAttendeesListFromRouter(ZDRequestResponseGetAttendeesList* request)
{
    SwitchToUi(ZDPendingRequestsDefs::DoGetVisibleAttendees, nullptr, 0);
    // Status 1 is provisional. One participant that cannot be read turns it into 2 below, yet the
    // list still goes out with those that could be read.
    request->SetStatus(1);
    int32_t count = 0;
    if (SendPrivateRequest(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_NUM_PARTICIPANTS, &count, sizeof count) != 0) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("ZIVRA_CLIENT_PRIVATE_REQUEST_GET_NUM_PARTICIPANTS return error"));
        request->SetStatus(2);
        delete request;
        return;
    }
    // A negative count from the library is treated as an empty conference, so neither the loop nor
    // the count handed to the GUI sees it.
    count = qMax(count, 0);
    request->count = count;
    // The camera list is read once before the loop, so all participants are judged against the
    // same snapshot.
    ZDRequestResponseFecc fecc;
    HandleFecc(&fecc);
    const QString controlled = feccFsm ? feccFsm->ControlledUri() : QString();
    bool controlledPresent = false;
    // The closing ";" makes the prefix match a whole id: with id 12 the prefix is "scip:12;",
    // which "scip:123;x" does not start with.
    request->ownScipPrefix = QStringLiteral("scip:") + *GetScipId() + QLatin1Char(';');
    bool ownerCheck = false;
    // With nobody in the list, the short circuit leaves TakeOwnershipCheck uncalled, so an empty
    // list does not use up the check.
    if (count > 0 && calls->TakeOwnershipCheck()) {
        Info(QStringLiteral("We are going to verify if I am the owner"));
        ownerCheck = true;
    }
    for (int32_t index = 0; index < count; ++index) {
        ZivraClientRequestParticipantDetailsAt details;
        // Cleared for each index, so nothing of the previous participant is left if the library
        // fills only part of the record.
        std::memset(&details, 0, sizeof details);
        details.index = uint32_t(index);
        ZDParticipantEntry entry;
        // A participant is skipped when the request fails, the record cannot be read or the
        // display name is empty. request->count keeps the number the library reported, so it can
        // exceed the number of attendees in the list.
        if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_PARTICIPANT_DETAILS_AT, &details, sizeof details) != 0 ||
            !ZDReadParticipantDetails(&details, sizeof details, &entry) || entry.displayName.isEmpty()) {
            request->SetStatus(2);
            continue;
        }
        ZDAttendee attendee;
        attendee.displayName = entry.displayName;
        attendee.scipId = entry.uri;
        attendee.canDoFecc = InFeccList(fecc, entry.uri);
        attendee.uniqueId = entry.id;
        attendee.guest = entry.kindOne;
        // The controlled participant counts as present only while its camera is also in the list;
        // staying in the call without it is not enough.
        if (!controlled.isEmpty() && entry.uri == controlled && attendee.canDoFecc)
            controlledPresent = true;
        // The first entry with our own prefix settles the question, and the flag is then cleared
        // so that later entries are not looked at for it.
        if (ownerCheck && entry.uri.startsWith(request->ownScipPrefix)) {
            if (entry.moderator)
                Info(QStringLiteral("I discovered I am the owner or moderator"));
            else
                Info(QStringLiteral("I discovered I am not the owner or moderator"));
            // Only a positive finding is passed on; a participant without the moderator flag leads
            // to a log line and nothing else.
            if (entry.moderator)
                calls->InformIAmOwner(true);
            ownerCheck = false;
        }
        request->attendees.append(attendee);
    }
    // Reached when the participant whose camera is being controlled has left or lost that ability.
    // The signal makes the camera-control machine let go before the GUI gets the new list.
    if (!controlled.isEmpty() && !controlledPresent) {
        Info(QStringLiteral("The user with uri %1 was being fecced but is no more available for that").arg(controlled));
        emit FrontendRequestedClearFecc();
    }
    SendResponse(request);
}

// One portal search runs at a time. PendingGetAttendeeList marks it from here until its answer is
// handled in OnGetAttendeesList or sending it fails.
void ZDZivraClientPlugIn::HandleGetAttendeesListFromPortal(ZDRequestResponseGetAttendeesList* request)
{
    if (PendingGetAttendeeList) {
        ++pendingAttendeeListRefusals;
        Warn(QStringLiteral("There is already a participant list in the pipeline. So aborting this one - count = %1%")
                 .arg(pendingAttendeeListRefusals));
        request->SetStatus(2);
        delete request;
        return;
    }
    // The counter covers consecutive refusals only, so an accepted request starts it again at
    // zero.
    pendingAttendeeListRefusals = 0;
    PendingGetAttendeeList = request;
    SwitchToUi(ZDPendingRequestsDefs::DoGetAttendeesList, nullptr, 0);
}

// Second step of the portal search: fills in the count of the waiting request, then sends the
// search through HandleGetAttendeesListNext.
void ZDZivraClientPlugIn::OnGetAttendeesListFromPortalDelayed()
{
    ZDRequestResponseGetAttendeesList* request = PendingGetAttendeeList.data();
    if (!request) {
        Warn(QStringLiteral("no PendingGetAttendeeList"));
        return;
    }
    if (request->source == 0) {
        int32_t count = 0;
        if (SendPrivateRequest(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_NUM_PARTICIPANTS, &count, sizeof count) != 0)
            count = 0;
        request->count = qMax(count, 0);
        SwitchToUi(ZDPendingRequestsDefs::DoGetVisibleAttendees, nullptr, 0);
        request->roomId = calls->ConferenceEntityId();
        Info(QStringLiteral("OnGetAttendeesListFromPortalDelayed incall"));
    } else {
        request->count = 100;
        Info(QStringLiteral("OnGetAttendeesListFromPortalDelayed outcall"));
    }
    HandleGetAttendeesListNext(request);
}

// Builds the search record by hand: type at 0, a new request id at 4, the room at 8 and the offset
// at 140. The room field ends at 8 + 129 = 137, so the next word starts at 140, a multiple of
// four.
void ZDZivraClientPlugIn::HandleGetAttendeesListNext(ZDRequestResponseGetAttendeesList* request)
{
    uint8_t record[284] = {};
    PutWord(record, 0, 74);
    PutWord(record, 4, ZDGenerateRequestId());
    PutText(record, 8, 129, request->roomId, false);
    PutWord(record, 140, request->offset);
    PutWord(record, 144, 100);
    // Registered before sending, so that an answer finds its entry however soon it comes. If
    // sending fails, the entry is taken out again, or it would be matched with the answer to a
    // later search.
    pendingRequests->Add(74, 1, 74, request->roomId, request->GetId());
    if (SendSoap(record, sizeof record)) {
        Info(QStringLiteral("get attendees search for offset %1").arg(request->offset));
        return;
    }
    Warn(QStringLiteral("error for attendees search for offset %1").arg(request->offset));
    pendingRequests->Take(74);
    // The slot is emptied before the request is deleted, as OnGetAttendeesList and
    // ReleaseInCallState would otherwise find a freed object in it. The comparison leaves another
    // request's slot alone.
    if (PendingGetAttendeeList == request)
        PendingGetAttendeeList.clear();
    delete request;
}

// Completes the search begun by HandleGetAttendeesListFromPortal: turns the answer into attendees,
// adds camera control to each and sends the waiting request back as the response.
void ZDZivraClientPlugIn::OnGetAttendeesList(const void* param, uint32_t size)
{
    Info(QStringLiteral("on response - attendee list"));
    ZDSoapHead head;
    ZDReadSoapHead(param, size, &head);
    ZDRequestResponseGetAttendeesList* request = PendingGetAttendeeList.data();
    // Emptied before the answer is examined, so a new search is accepted again whether this one
    // succeeded or failed.
    PendingGetAttendeeList.clear();
    if (!request) {
        Warn(QStringLiteral("Unmatched pending attendee list"));
        return;
    }
    // Taken even when the answer is an error, so that the entry does not stay behind for the next
    // search.
    const QSharedPointer<ZDPendingRequest> pending = pendingRequests->Take(74);
    if (head.error != 0) {
        // The window that asked would otherwise wait for an answer that never comes.
        Warn(QStringLiteral("Error get attendees search %1").arg(head.error));
        request->SetStatus(2);
        SendResponse(request);
        return;
    }
    request->SetStatus(1);
    // The room comes from the entry stored when the search was sent. Without one, the list still
    // goes out and keeps the room it already had.
    if (pending)
        request->roomId = pending->text;
    else
        Warn(QStringLiteral("Unmatched response"));
    ZDRequestResponseFecc fecc;
    HandleFecc(&fecc);
    const QString controlled = feccFsm ? feccFsm->ControlledUri() : QString();
    bool controlledPresent = false;
    const QVector<ZDParticipantEntry> entries = ZDReadAttendeesAnswer(param, size);
    for (const ZDParticipantEntry& entry : entries) {
        ZDAttendee attendee;
        attendee.uniqueId = entry.id;
        attendee.displayName = entry.displayName;
        attendee.scipId = entry.uri;
        attendee.canDoFecc = InFeccList(fecc, entry.uri);
        attendee.guest = entry.kindOne;
        if (request->source == 0 && entry.uri.isEmpty())
            Warn(QStringLiteral("attendee :(%1) has empty  uri").arg(entry.displayName));
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Participant: %1, URI %2").arg(entry.displayName, entry.uri));
        if (!controlled.isEmpty() && entry.uri == controlled && attendee.canDoFecc)
            controlledPresent = true;
        request->attendees.append(attendee);
    }
    // Moves the offset past what was received: an offset of 100 and 40 entries give 140, the value
    // HandleGetAttendeesListNext would put into a further search made with this object.
    request->offset += entries.size();
    if (!controlled.isEmpty() && !controlledPresent) {
        Info(QStringLiteral("The user with uri %1 was being fecced but is no more available for that").arg(controlled));
        emit FrontendRequestedClearFecc();
    }
    SendResponse(request);
}

// Sends the number of visible streams as a response of its own, apart from the participant list.
// If the library refuses, nothing is sent.
void ZDZivraClientPlugIn::OnGetVisibleAtendees()
{
    std::unique_ptr<ZivraClientRequestParticipants> record(new ZivraClientRequestParticipants);
    std::memset(record.get(), 0, sizeof *record);
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_VISIBLE_STREAMS, record.get(), sizeof *record) != 0)
        return;
    auto* visible = new ZDRequestResponseVisibleStreams(int(record->count));
    visible->SetStatus(1);
    SendResponse(visible);
}

// Fills an object the caller owns; both list builders pass one from their stack. Status 2 tells a
// failed read from a list that is merely empty.
void ZDZivraClientPlugIn::HandleFecc(ZDRequestResponseFecc* fecc)
{
    if (!fecc)
        return;
    std::unique_ptr<ZivraClientFeccListRecord> record(new ZivraClientFeccListRecord);
    std::memset(record.get(), 0, sizeof *record);
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_FECC_LIST, record.get(), sizeof *record) == 0) {
        fecc->SetFromRecord(record.get(), sizeof *record);
        fecc->SetStatus(1);
    } else {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Can't obtain Fecc settings"));
        fecc->SetStatus(2);
    }
}

// The status is set before the release because a sender that keeps its object can still read it;
// otherwise the object is freed with it.
void ZDZivraClientPlugIn::HandleAttendeeFecc(ZDRequestResponse* request)
{
    auto* command = dynamic_cast<ZDRequestResponseAttendeeData*>(request);
    if (!command) {
        Release(request);
        return;
    }
    // The camera-control record, padded to the 524 bytes the interface fixes.
    uint8_t record[524] = {};
    static_assert(sizeof(ZivraClientCameraControlRecord) <= sizeof record, "camera-control record");
    // The URI takes bytes 0 to 256 and the flag starts at 260, the next multiple of four.
    // HandleCameraControlIn reads commands from the other side with the same offsets.
    PutText(record, 0, 257, command->attendeeUri, false);
    PutWord(record, 260, command->flag);
    if (ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_CONTROL_CAMERA, record, sizeof record)) {
        Info(QStringLiteral("Sending event for Cameracontrol"));
        command->SetStatus(1);
    } else {
        Warn(QStringLiteral("Failed sending event for Cameracontrol"));
        command->SetStatus(2);
    }
    Release(command);
}

// Ends the current camera control, then starts a new machine if the request names a participant. A
// null request or an empty URI therefore only ends control.
void ZDZivraClientPlugIn::HandleAttendeeFeccControl(ZDRequestResponseAttendeeFeccControl* request)
{
    // A machine in control ends it in order; one still in its hand-shake (the pad closed before
    // the pin came, or another participant's camera asked for) unpins and answers with status 2,
    // so that no participant stays pinned and no layout stays narrowed.
    emit FrontendRequestedClearFecc();
    if (feccFsm)
        feccFsm->Abandon();
    if (request && !request->attendeeUri.isEmpty()) {
        // Created after the clear signal above and connected after that, so the signal meant for
        // the former machine cannot reach the new one.
        feccFsm = QSharedPointer<ZDFeccFsm>(new ZDFeccFsm(this, request));
        // What the bridge sees moves the machine on; direct, as the machine runs on this thread.
        ZDFeccFsm* fsm = feccFsm.get();
        connect(this, &ZDZivraClientPlugIn::FeccPinned, fsm, &ZDFeccFsm::PinReported, Qt::DirectConnection);
        connect(this, &ZDZivraClientPlugIn::FeccGotLayout, fsm, &ZDFeccFsm::LayoutRead, Qt::DirectConnection);
        connect(this, &ZDZivraClientPlugIn::FeccSetLayout, fsm, &ZDFeccFsm::LayoutChanged, Qt::DirectConnection);
        connect(this, &ZDZivraClientPlugIn::FrontendRequestedClearFecc, fsm, &ZDFeccFsm::ClearRequested,
                Qt::DirectConnection);
        // The new machine gets the layouts read and changed while its hand-shake runs.
        SetLayoutMachines(feccFsm, lectureLayoutMachine);
    }
    Release(request);
}

void ZDZivraClientPlugIn::SendResponseFromHelper(ZDRequestResponse* response)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral(" SendResponseFromHelper! (%1)").arg(QString::number(quintptr(response), 16)));
    SendResponse(response);
}

// The order matters: unpinning the former participant also writes a status into this request, and
// the second call overwrites it with the status of the change that was asked for.
void ZDZivraClientPlugIn::HandleAttendeePin(ZDRequestResponsePin* request)
{
    if (!request)
        return;
    ClearLastAttendeePin(request);
    HandleAttendeePinInternal(request);
    SendResponse(request);
}

// Mode 2 pins and mode 1 unpins. The status set here says only whether the event could be sent;
// HandlePinResponse reports the outcome of a pin later.
void ZDZivraClientPlugIn::SendVideoMode(ZDRequestResponsePin* request, const QString& uri, uint32_t mode)
{
    ZivraClientVideoModeRecord record;
    std::memset(&record, 0, sizeof record);
    static_assert(sizeof record == 268, "video-mode record");
    record.action = 0;
    PutText(reinterpret_cast<uint8_t*>(record.participantUri), 0, 257, uri, false);
    record.mode = mode;
    if (ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE, &record, sizeof record)) {
        Info(QStringLiteral("Sending event for video pin"));
        request->SetStatus(1);
    } else {
        Warn(QStringLiteral("Failed sending event for pin"));
        request->SetStatus(2);
    }
}

// Keeps lastPinnedUri in step with the requests. With A pinned, a request to pin B sends mode 1
// for A and remembers B; pinning A again sends no unpin.
void ZDZivraClientPlugIn::ClearLastAttendeePin(ZDRequestResponsePin* request)
{
    // Flag 1 is an unpin. The remembered URI is dropped only if it is the one being unpinned, so
    // unpinning somebody else does not forget the pinned participant.
    if (request->flag == 1) {
        if (request->attendeeUri == lastPinnedUri)
            lastPinnedUri.clear();
        return;
    }
    if (request->flag != 0)
        return;
    // One pinned participant at a time: the one pinned before is unpinned first.
    if (!lastPinnedUri.isEmpty() && lastPinnedUri != request->attendeeUri)
        SendVideoMode(request, lastPinnedUri, 1);
    lastPinnedUri = request->attendeeUri;
}

void ZDZivraClientPlugIn::HandleAttendeePinInternal(ZDRequestResponsePin* request)
{
    if (!request)
        return;
    // The request's flag and the library's mode use different numbers: 0 becomes 2 and 1 stays 1.
    // Other values pass unchanged, so 3 is sent as 3.
    const int mode = request->flag == 0 ? 2 : request->flag == 1 ? 1 : request->flag;
    SendVideoMode(request, request->attendeeUri, uint32_t(mode));
}

void ZDZivraClientPlugIn::HandlePinResponse(const void* param, uint32_t size)
{
    // The last field read below is the byte at 264, so 265 bytes hold everything. The 3 taken off
    // the size admits a record that comes without its tail padding.
    if (!param || size < sizeof(ZivraClientVideoModeDoneRecord) - 3) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Pin result of %1 bytes: dropped").arg(size));
        return;
    }
    auto* pin = new ZDRequestResponsePin(ZDPinAnswerValue(ZDRecordWord(param, size, 260)));
    pin->attendeeUri = ZDRecordText(param, size, 0, 257, false);
    const bool success = ZDRecordByte(param, size, 264) != 0;
    pin->SetStatus(success ? 1 : 2);
    // Pins made outside a camera-control hand-shake skip this part and only reach the GUI.
    if (feccFsm && feccFsm->IsInProgress()) {
        // The copy has to be in place before FeccPinned is emitted: the connection is direct, so
        // the machine's PinReported runs inside the emit.
        if (success) {
            // The machine gets a copy of its own and frees it; the GUI gets the original.
            feccFsm->SetLatestResponse(new ZDRequestResponsePin(*pin));
            emit FeccPinned();
        } else {
            Warn(QStringLiteral("There was an error pinning"));
            emit FrontendRequestedClearFecc();
            lecture->PinFailed();
        }
    }
    SendResponse(pin);
}

void ZDZivraClientPlugIn::HandleCameraControlIn(const void* param, uint32_t size)
{
    auto* command = new ZDRequestResponseAttendeeFecc(ZDRecordWord(param, size, 260));
    command->attendeeUri = ZDRecordText(param, size, 0, 257, false);
    SendResponse(command);
}

void ZDZivraClientPlugIn::HandleDtmf(ZDRequestResponse* request)
{
    auto* dtmf = dynamic_cast<ZDRequestResponseDtmf*>(request);
    if (!dtmf) {
        Release(request);
        return;
    }
    // The event carries exactly one byte, so only the low eight bits of the tone are sent.
    uint8_t tone = uint8_t(dtmf->tone);
    if (ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_START_PLAYING_CONTINUOUS_DIAL_TONE, &tone, 1)) {
        Info(QStringLiteral("Sending event for Dtmf"));
        dtmf->SetStatus(1);
    } else {
        Warn(QStringLiteral("Failed sending event for Dtmf"));
        dtmf->SetStatus(2);
    }
    Release(dtmf);
}

void ZDZivraClientPlugIn::HandleGroupChatMessage(ZDRequestResponseGroupChatMessage* request)
{
    if (!request)
        return;
    uint8_t record[1025] = {};
    // Text beyond 1024 bytes of UTF-8 is cut at a character boundary. The request goes back to the
    // GUI with its own message unshortened.
    PutText(record, 0, 1025, request->message, true);
    if (ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_GROUP_CHAT, record, sizeof record)) {
        Info(QStringLiteral("Sending event for group chat"));
        request->SetStatus(1);
    } else {
        Warn(QStringLiteral("Failed sending event for group chat"));
        request->SetStatus(2);
    }
    SendResponse(request);
}

void ZDZivraClientPlugIn::HandlePrivateChatMessage(ZDRequestResponsePrivateChatMessage* request)
{
    if (!request)
        return;
    // 257 bytes for the URI and 1025 for the text make 1282, with no gap between them. The URI
    // goes out as UTF-8 here, but as Latin-1 in the camera and pin records.
    uint8_t record[1282] = {};
    PutText(record, 0, 257, request->uri, true);
    PutText(record, 257, 1025, request->message, true);
    if (ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_PRIVATE_CHAT, record, sizeof record)) {
        Info(QStringLiteral("Sending event for private chat"));
        request->SetStatus(1);
    } else {
        Warn(QStringLiteral("Failed sending event for private chat"));
        request->SetStatus(2);
    }
    SendResponse(request);
}

// Gates the lecture commands in HandleChatIn. The presenter is checked first as that needs no
// request to the library; a sender found nowhere in the conference gets false.
bool ZDZivraClientPlugIn::IsModeratorOrPresenter(const QString& uri)
{
    if (uri.isEmpty())
        return false;
    if (SameParticipant(uri, lecture->Presenter()))
        return true;
    int32_t count = 0;
    if (SendPrivateRequest(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_NUM_PARTICIPANTS, &count, sizeof count) != 0)
        return false;
    for (int32_t index = 0; index < count; ++index) {
        ZivraClientRequestParticipantDetailsAt details;
        std::memset(&details, 0, sizeof details);
        details.index = uint32_t(index);
        ZDParticipantEntry entry;
        // A participant whose details cannot be read is passed over. The first match decides, and
        // its moderator flag is the answer.
        if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_PARTICIPANT_DETAILS_AT, &details, sizeof details) == 0 &&
            ZDReadParticipantDetails(&details, sizeof details, &entry) && SameParticipant(uri, entry.uri))
            return entry.moderator;
    }
    return false;
}

void ZDZivraClientPlugIn::HandleChatIn(uint32_t event, const void* param, uint32_t size)
{
    ZDChatLine line;
    if (!ZDReadChatLine(param, size, &line))
        return;
    if (event == ZIVRA_CLIENT_OUT_EVENT_GROUP_CHAT) {
        if (!ZDCustomizationManager::IsGroupChatEnabled())
            return;
        EmitResponse(new ZDRequestResponseGroupChatMessage(line.senderUri, line.senderName, line.text, true));
        return;
    }
    // A lecture command drives lecture mode only from the conference's moderator or presenter
    // (also while lecture mode holds private chat back, or "@LectureOff" could never end it);
    // from anyone else it is an ordinary line.
    if (ZDTmpRequestHandler::CommandOf(line.text.toUtf8()) != 6) {
        if (IsModeratorOrPresenter(line.senderUri)) {
            if (tmpRequestHandler)
                tmpRequestHandler->QueueEvent(int(event), param, int(size));
        } else {
            Warn(QStringLiteral("Lecture command from %1, who is neither moderator nor presenter: taken as chat")
                     .arg(line.senderUri));
        }
    }
    // Group lines have returned by now. A private line reaches the GUI only while the feature is
    // on and lecture mode is not active.
    if (!ZDCustomizationManager::IsPrivateChatEnabled() || calls->LectureModeActive())
        return;
    EmitResponse(new ZDRequestResponsePrivateChatMessage(line.senderUri, line.senderName, line.text, true));
}

// Fetches the current alarms and sends them as one report. If the request fails no report goes
// out, so a failure is not mistaken for an empty alarm list.
void ZDZivraClientPlugIn::OnAlarmUpdateNeeded()
{
    ZivraClientRequestAlarms record;
    std::memset(&record, 0, sizeof record);
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_ALARMS, &record, sizeof record) != 0)
        return;
    auto* report = new ZDRequestResponseAlarmReporting;
    report->alarms = ZDReadAlarms(&record, sizeof record);
    SendResponse(report);
}

void ZDZivraClientPlugIn::HandleAudioDebug(ZDRequestResponseAudioDebug* request)
{
    if (!request)
        return;
    if (SendPrivateRequest(ZIVRA_CLIENT_PRIVATE_REQUEST_SHOW_AUDIO_DEBUG_WINDOW, nullptr, 0) == 0) {
        Info(QStringLiteral("Sending request for audio debug"));
        request->SetStatus(1);
    } else {
        Warn(QStringLiteral("Failed sending event for audio debug"));
        request->SetStatus(2);
    }
    Release(request);
}

void ZDZivraClientPlugIn::HandlePluginMessage(ZDRequestResponsePluginMessage* request)
{
    if (!request)
        return;
    // Read before the release, since the request may be gone afterwards.
    const int message = request->message;
    Release(request);
    if (message != 0) {
        Info(QStringLiteral("unknown message"));
        return;
    }
    // autoLoginStatus 1 means there is nothing to pass on. 2 leads to a full login, and other
    // values resume the sign-in at the portal's features, or after them if those are already
    // known.
    if (autoLoginStatus == 1) {
        Info(QStringLiteral("We never received auto login. So nothing to inform"));
        return;
    }
    Info(QStringLiteral("Controller woke up after autologin. So let us inform it"));
    if (autoLoginStatus == 2)
        SwitchToUi(ZDPendingRequestsDefs::DoFullLogin, nullptr, 0);
    else if (ZDCustomizationManager::IsPortalFeaturesUpdated())
        OnAfterPortalFeatures();
    else
        SwitchToUi(ZDPendingRequestsDefs::DoPortalFeatures, nullptr, 0);
    // Back to 1, so a second wake-up does not run the same sign-in steps again.
    autoLoginStatus = 1;
}

void ZDZivraClientPlugIn::EndInCallState()
{
    // Forgotten with the conference; otherwise the first pin of the next one would send an unpin
    // for a participant of this one.
    lastPinnedUri.clear();
    // Lecture mode and camera control end with their conference (the clear before this ended
    // control in order); the next one starts without a layout to restore.
    feccFsm.reset();
    SetLayoutMachines({}, {});
    lecture->EndConference();
}

// Also frees a portal search that is still waiting, which EndInCallState leaves alone because such
// a search can be made outside a call. Deleting is harmless when the slot is empty.
void ZDZivraClientPlugIn::ReleaseInCallState()
{
    delete PendingGetAttendeeList.data();
    PendingGetAttendeeList.clear();
    SetLayoutMachines({}, {});
    feccFsm.reset();
    lecture->Release();
}
