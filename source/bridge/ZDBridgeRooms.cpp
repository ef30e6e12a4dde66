// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "source/bridge/ZDBridgeRooms.h"

#include <QDesktopServices>
#include <QReadLocker>
#include <QUrl>
#include <QWriteLocker>
#include <cstring>

#include "ZivraClient.h"
#include "source/messages/ZDBridgeRecords.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDRequestId.h"

namespace {

constexpr uint32_t kRoomRecordSize = 140;         // kind, id, room [129] (padded)
constexpr uint32_t kRoomPinRecordSize = 160;      // kind, id, room [129], PIN [17]
constexpr uint32_t kListingRecordSize = 164;      // kind, id, room [129], paging, start, count, 0, 0
constexpr uint32_t kControlRecordSize = 268;      // kind, id, conference [129], participant [128]
constexpr uint32_t kServiceSize = ZIVRA_CLIENT_PORTAL_SERVICE_SIZE;
constexpr uint32_t kEntitiesAt = 32;              // of a search answer or a room listing

void PutAscii(uint8_t* record, uint32_t at, uint32_t width, const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    std::memcpy(record + at, bytes.constData(), size_t(qMin<int>(bytes.size(), int(width) - 1)));
}

void Info(const QString& text)
{
    ZD_LOG(ZD_LOG_INFO, text);
}

void Warn(const QString& text)
{
    ZD_LOG(ZD_LOG_WARNING, text);
}

// A room-setting answer of its class with the operation; a failed portal answer carries 12.
template <class T>
T* SettingAnswer(int operation, bool failed)
{
    auto* answer = new T;
    answer->operation = operation;
    answer->SetStatus(failed ? 2 : 1);
    if (failed)
        answer->SetReason(12);
    return answer;
}

}  // namespace

const uint8_t* ZDFindEntityEntry(const void* record, uint32_t size, const QString& entityId, const QString& name)
{
    const int32_t count = ZDRecordWord(record, size, 24);
    for (int32_t i = 0; i < count; ++i) {
        const uint64_t at = kEntitiesAt + uint64_t(i) * kZDEntityRecordSize;
        if (at + kZDEntityRecordSize > size)
            break;
        const uint8_t* entry = static_cast<const uint8_t*>(record) + at;
        if (ZDRecordText(entry, kZDEntityRecordSize, 0, 129, false) != entityId)
            continue;
        if (!name.isEmpty() && ZDRecordText(entry, kZDEntityRecordSize, 393, 128, true) != name)
            continue;
        return entry;
    }
    return nullptr;
}

ZDBridgeRooms::ZDBridgeRooms(Bridge bridge, QSharedPointer<ZDPendingRequestList> pendingRequests)
    : bridge(std::move(bridge)), pendingRequests(std::move(pendingRequests))
{
}

ZDBridgeRooms::~ZDBridgeRooms()
{
    Release();
}

void ZDBridgeRooms::Release()
{
    qDeleteAll(pendingOwnerRequests);
    pendingOwnerRequests.clear();
    delete pendingPortalUrlNav;
    pendingPortalUrlNav = nullptr;
}

bool ZDBridgeRooms::SendRoomRecord(int32_t kind, const QString& roomId, const QString* pin)
{
    uint8_t record[kRoomPinRecordSize] = {};
    ZDPutRecordWord(record, 0, kind);
    PutAscii(record, 8, 129, roomId);
    if (pin)
        PutAscii(record, 137, 17, *pin);
    return bridge.sendSoap(record, pin ? kRoomPinRecordSize : kRoomRecordSize);
}

// ---- Lock ---------------------------------------------------------------------------------------

void ZDBridgeRooms::HandleGetRoomLock()
{
    uint8_t record[kServiceSize] = {};
    ZDPutRecordWord(record, 0, ZIVRA_CLIENT_SERVICE_SEARCH);
    ZDPutRecordWord(record, 12, 5);
    ZDPutRecordText(record, 24, 128, bridge.conferenceName().toUtf8(), true);
    if (ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_PORTAL_SERVICE, record, sizeof record))
        Info(QStringLiteral("Room lock status search"));
    else
        Warn(QStringLiteral("Error Room lock status search"));
}

void ZDBridgeRooms::SendRoomLockState(const void* param, uint32_t size)
{
    const QString room = bridge.conferenceEntityId();
    const uint8_t* entry = ZDFindEntityEntry(param, size, room, bridge.conferenceName());
    auto* lock = new ZDRequestResponseRoomLock;
    lock->operation = 0;
    lock->locked = entry && entry[1121] == 1;
    lock->roomId = room;
    lock->SetStatus(1);
    bridge.sendResponse(lock);
}

void ZDBridgeRooms::HandleRoomLock(ZDRequestResponseRoomLock* request)
{
    if (!request)
        return;
    if (request->operation == 0) {
        if (!bridge.conferenceEntityId().isEmpty())
            HandleGetRoomLock();
    } else if (request->operation == 1) {
        if (!request->roomId.isEmpty()) {
            roomLockTarget = request->roomId;
            ZDPendingRoomLockList* list = ZDGetPendingRoomLockList();
            std::lock_guard<std::mutex> guard(list->lock);
            bool found = false;
            for (ZDPendingRoomLocks* record : list->records)
                if (record->roomEntityID == roomLockTarget) {
                    record->useCount = 3;
                    record->roomLockStatus = request->locked;
                    found = true;
                }
            if (found) {
                ZD_LOG(ZD_LOG_DEBUG, QStringLiteral(" reset into pending locks %1").arg(roomLockTarget));
            } else {
                auto* record = new ZDPendingRoomLocks;
                record->roomEntityID = roomLockTarget;
                record->roomLockStatus = request->locked;
                record->useCount = 3;
                list->records.append(record);
                ZD_LOG(ZD_LOG_DEBUG, QStringLiteral(" inserted into pending locks %1").arg(roomLockTarget));
            }
        } else {
            roomLockTarget = QString::fromLatin1(bridge.conferenceEntityId().toLatin1());
        }
        if (request->locked)
            HandleRoomLockLock(roomLockTarget);
        else
            HandleRoomUnlock(roomLockTarget);
    }
    delete request;
}

void ZDBridgeRooms::HandleRoomLockLock(const QString& roomId)
{
    const QString none;
    if (SendRoomRecord(30, roomId, &none))
        Info(QStringLiteral("Room lock event"));
    else
        Warn(QStringLiteral("Error locking room"));
}

void ZDBridgeRooms::HandleRoomUnlock(const QString& roomId)
{
    const QString none;
    if (SendRoomRecord(32, roomId, &none))
        Info(QStringLiteral("Room unlock event"));
    else
        Warn(QStringLiteral("Error unlocking room"));
}

// ---- Room settings ------------------------------------------------------------------------------

bool ZDBridgeRooms::HandleGetRoomListing(const QString& roomId, unsigned kind, unsigned requestId)
{
    uint8_t record[kListingRecordSize] = {};
    const int id = ZDGenerateRequestId();
    ZDPutRecordWord(record, 0, 13);
    ZDPutRecordWord(record, 4, id);
    PutAscii(record, 8, 129, roomId);
    ZDPutRecordWord(record, 140, 0);  // start (after the paging byte's word)
    ZDPutRecordWord(record, 144, 5);
    pendingRequests->Add(13, int(kind), id, roomId, int(requestId));
    const bool sent = bridge.sendSoap(record, sizeof record);
    if (sent)
        Info(QStringLiteral("Room listing search"));
    else
        Warn(QStringLiteral("Error Room listing search"));
    return sent;
}

// The family's shape: an empty room is refused without an answer; then the operation.
template <class Request, class Act>
void ZDBridgeRooms::RoomSetting(Request* request, const char* success, const char* failure, Act act)
{
    if (!request)
        return;
    if (request->roomId.isEmpty()) {
        Warn(QStringLiteral("Unknown room id"));
        delete request;
        return;
    }
    const bool ok = act(request);
    if (ok)
        Info(QLatin1String(success));
    else
        Warn(QLatin1String(failure));
    delete request;
}

void ZDBridgeRooms::HandleRoomUrlSetting(ZDRequestResponseRoomUrlSetting* request)
{
    RoomSetting(request, "room url status search", "Error room url status search", [this](ZDRequestResponseRoomUrlSetting* r) {
        if (r->operation == 0 || r->operation == 1) {
            const int kind = r->operation == 0 ? 40 : 41;
            const bool sent = SendRoomRecord(kind, r->roomId, nullptr);
            ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("New link:(%1),(%2),(%3)").arg(kind).arg(0).arg(r->roomId));
            return sent;
        }
        if (r->operation == 2) {
            HandleGetRoomListing(r->roomId, 0, unsigned(r->GetId()));
            return true;
        }
        return false;
    });
}

void ZDBridgeRooms::HandleRoomWebcastUrl(ZDRequestResponseRoomWebcastUrlSetting* request)
{
    if (request && !request->roomId.isEmpty())
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("WebcastUrl:(%1)").arg(request->operation));
    RoomSetting(request, "webcast url status search", "Error webcast url status search", [this](ZDRequestResponseRoomWebcastUrlSetting* r) {
        static const int kKinds[] = {43, 44, 45};
        return r->operation >= 0 && r->operation <= 2 && SendRoomRecord(kKinds[r->operation], r->roomId, nullptr);
    });
}

void ZDBridgeRooms::HandleRoomPin(ZDRequestResponseRoomPinSetting* request)
{
    RoomSetting(request, "room pin request", "Error room pin", [this](ZDRequestResponseRoomPinSetting* r) {
        if (r->operation == 0)
            return SendRoomRecord(27, r->roomId, &r->value);
        if (r->operation == 1)
            return SendRoomRecord(28, r->roomId, nullptr);
        if (r->operation == 2) {
            HandleGetRoomListing(r->roomId, 1, unsigned(r->GetId()));
            return true;
        }
        return false;
    });
}

void ZDBridgeRooms::HandleRoomWebcastPin(ZDRequestResponseRoomWebcastPinSetting* request)
{
    RoomSetting(request, "webcast pin request", "Error webcast pin", [this](ZDRequestResponseRoomWebcastPinSetting* r) {
        if (r->operation == 0)
            return SendRoomRecord(46, r->roomId, &r->value);
        if (r->operation == 1)
            return SendRoomRecord(47, r->roomId, nullptr);
        if (r->operation == 2)
            ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Ensure webcast link request goes separately to get this data"));
        return false;
    });
}

void ZDBridgeRooms::HandleRoomModeratorPin(ZDRequestResponseRoomModeratorPinSetting* request)
{
    RoomSetting(request, "moderator pin request", "Error moderator pin", [this](ZDRequestResponseRoomModeratorPinSetting* r) {
        if (r->operation == 0)
            return SendRoomRecord(48, r->roomId, &r->value);
        if (r->operation == 1)
            return SendRoomRecord(49, r->roomId, nullptr);
        if (r->operation == 2) {
            HandleGetRoomListing(r->roomId, 2, unsigned(r->GetId()));
            return true;
        }
        return false;
    });
}

void ZDBridgeRooms::RoomsForContactRequest(ZDRequestResponseRoomList* request)
{
    if (!request) {
        Warn(QStringLiteral("null parameter"));
        return;
    }
    if (request->roomId.isEmpty()) {
        Warn(QStringLiteral("Unknown room id"));
        delete request;
        return;
    }
    HandleGetRoomListing(request->roomId, 3, unsigned(request->GetId()));
    delete request;
}

// ---- Meeting control, invitations, a contact's owner --------------------------------------------

void ZDBridgeRooms::HandleControlMeetingRequest(ZDRequestResponseControlMeeting* request)
{
    if (!request)
        return;
    const int action = request->operation;
    if (request->participantId.isEmpty()) {
        Warn(QStringLiteral("Failed request - participantId is empty"));
        request->SetStatus(2);
    } else if (bridge.conferenceEntityId().isEmpty()) {
        Warn(QStringLiteral("Failed request - conferenceEntityId empty"));
        request->SetStatus(2);
    } else if (action >= 0 && action <= 3) {
        static const int kKinds[] = {35, 36, 38, 37};
        const QString word = (action == 0 || action == 2) ? QStringLiteral("mute") : QStringLiteral("unmute");
        uint8_t record[kControlRecordSize] = {};
        ZDPutRecordWord(record, 0, kKinds[action]);
        ZDPutRecordWord(record, 4, ZDGenerateRequestId());
        PutAscii(record, 8, 129, bridge.conferenceEntityId());
        PutAscii(record, 137, 128, request->participantId);
        if (bridge.sendSoap(record, sizeof record)) {
            ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("request made = ") + word);
            request->SetStatus(1);
        } else {
            Warn(word + QStringLiteral(" : Failed -  participant = ") + request->participantId);
            request->SetStatus(2);
        }
    } else if (action == 4) {
        uint8_t record[kServiceSize] = {};
        ZDPutRecordWord(record, 0, ZIVRA_CLIENT_SERVICE_DROP_PARTICIPANT);
        ZDPutRecordWord(record, 4, ZDGenerateRequestId());
        PutAscii(record, 8, 128, bridge.conferenceEntityId());
        PutAscii(record, 137, 256, request->participantId);
        if (ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_PORTAL_SERVICE, record, sizeof record)) {
            ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("request made = drop participant"));
            request->SetStatus(1);
        } else {
            Warn(QStringLiteral("Drop aprticipant : Failed -  participant = ") + request->participantId);
            request->SetStatus(2);
        }
    }
    bridge.emitResponse(request);
}

void ZDBridgeRooms::HoldInvite(const ZDRequestResponseInviteContent& request)
{
    QWriteLocker guard(&heldInviteLock);
    heldInvite = QSharedPointer<ZDRequestResponseInviteContent>::create(request);
}

void ZDBridgeRooms::HandleRoomInviteContents(ZDRequestResponseInviteContent* request)
{
    if (!request)
        return;
    if (request->mode == 1) {
        HoldInvite(*request);
        HandleGetRoomListing(request->roomId, 0, unsigned(request->GetId()));
    } else if (request->mode == 2) {
        HoldInvite(*request);
        if (!SendRoomRecord(40, request->roomId, nullptr)) {
            QWriteLocker guard(&heldInviteLock);
            heldInvite.reset();
            Warn(QStringLiteral("Could not create link"));
        }
    } else {
        inviteCaller = request->caller;
        if (request->mode == 3) {
            HandleScheduleMeetingRequest(request);
            return;
        }
        QString roomId = request->roomId.isEmpty() ? bridge.conferenceEntityId() : request->roomId;
        if (roomId.isEmpty())
            Warn(QStringLiteral("Unknown room id"));
        if (SendRoomRecord(51, roomId, nullptr))
            Info(QStringLiteral("Get Room invite content"));
        else
            Warn(QStringLiteral("Get Room invite content"));
    }
    delete request;
}

void ZDBridgeRooms::HandleScheduleMeetingRequest(ZDRequestResponseInviteContent* request)
{
    if (!request)
        return;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Handle request to Create scheduled room meeting"));
    uint8_t record[12] = {};
    ZDPutRecordWord(record, 0, 50);
    ZDPutRecordWord(record, 4, ZDGenerateRequestId());
    record[8] = request->scheduledMeeting ? 1 : 0;
    if (bridge.sendSoap(record, sizeof record))
        Info(QStringLiteral("Create scheduled room meeting request by ZivraClientPrivateSoapInEventCreateScheduledRoom"));
    else
        Warn(QStringLiteral("Create scheduled room meeting request not successful"));
    delete request;
}

void ZDBridgeRooms::HandleGetContactOwner(ZDRequestResponseGetContactOwner* request)
{
    if (!request) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("NULL request"));
        return;
    }
    uint8_t record[kRoomRecordSize] = {};
    ZDPutRecordWord(record, 0, 15);
    ZDPutRecordWord(record, 4, request->GetId());
    PutAscii(record, 8, 129, request->contact.ownerID);
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("#NEWMODEL - contact owner request ID: %1").arg(request->GetId()));
    if (!bridge.sendSoap(record, sizeof record)) {
        request->SetStatus(2);
        bridge.sendResponse(request);
        return;
    }
    // Held until the portal's answer under its id, which fills and sends this very object.
    delete pendingOwnerRequests.value(request->GetId());
    pendingOwnerRequests.insert(request->GetId(), request);
}

// ---- The portal's answers -----------------------------------------------------------------------

void ZDBridgeRooms::OnRoomSoapAnswer(const void* param, uint32_t size)
{
    ZDSoapHead head;
    if (!ZDReadSoapHead(param, size, &head))
        return;
    const bool failed = head.error != 0;
    switch (head.type) {
    case 12: SendRoomLockState(param, size); break;
    case 13: OnPendingRoomListing(param, size); break;
    case 15: {
        ZDRequestResponseGetContactOwner* request = pendingOwnerRequests.take(head.requestId);
        if (!request)
            break;
        if (failed || !ZDFillContactFromEntity(&request->owner, static_cast<const uint8_t*>(param) + 32, size - 32,
                                               ZDGetPendingRoomLockList()))
            request->SetStatus(2);
        else
            request->SetStatus(1);
        bridge.sendResponse(request);
        break;
    }
    case 27:
    case 28: bridge.sendResponse(SettingAnswer<ZDRequestResponseRoomPinSetting>(head.type == 27 ? 0 : 1, failed)); break;
    case 30:
    case 32:
        if (!failed) {
            auto* lock = new ZDRequestResponseRoomLock;
            lock->operation = 0;
            lock->locked = head.type == 30;
            lock->roomId = roomLockTarget;
            lock->SetStatus(1);
            bridge.sendResponse(lock);
        }
        break;
    case 40: {
        auto* answer = SettingAnswer<ZDRequestResponseRoomUrlSetting>(0, failed);
        answer->value = failed ? QString() : ZDRecordText(param, size, 20, qMax<uint32_t>(size, 20) - 20, false);
        lastRoomUrl = answer->value;
        ContinueRoomInvite(answer);
        bridge.sendResponse(answer);
        break;
    }
    case 41: bridge.sendResponse(SettingAnswer<ZDRequestResponseRoomUrlSetting>(1, failed)); break;
    case 43:
    case 44: bridge.sendResponse(SettingAnswer<ZDRequestResponseRoomWebcastUrlSetting>(head.type == 43 ? 0 : 1, failed)); break;
    case 45: {
        auto* url = SettingAnswer<ZDRequestResponseRoomWebcastUrlSetting>(2, failed);
        url->value = ZDRecordText(param, size, 20, 257, false);
        bridge.sendResponse(url);
        Info(QStringLiteral("response to ZIVRA_CLIENT_PRIVATE_SOAP_GET_WEBCAST_PIN"));
        auto* pin = SettingAnswer<ZDRequestResponseRoomWebcastPinSetting>(2, failed);
        if (ZDRecordByte(param, size, 277) != 0)
            pin->value = *ZDMakePinMask();
        bridge.sendResponse(pin);
        break;
    }
    case 46:
    case 47: bridge.sendResponse(SettingAnswer<ZDRequestResponseRoomWebcastPinSetting>(head.type == 46 ? 0 : 1, failed)); break;
    case 48:
    case 49: bridge.sendResponse(SettingAnswer<ZDRequestResponseRoomModeratorPinSetting>(head.type == 48 ? 0 : 1, failed)); break;
    case 50: {
        Info(QStringLiteral("ZIVRA_CLIENT_PRIVATE_SOAP_CREATE_SCHEDULED_ROOM -- error: %1  requestid: %2").arg(head.error).arg(head.requestId));
        auto* answer = new ZDRequestResponseInviteContent(inviteCaller);
        if (failed) {
            Info(QStringLiteral("error with ZIVRA_CLIENT_PRIVATE_SOAP_CREATE_SCHEDULED_ROOM :%1").arg(head.error));
            answer->SetFailed(12);
        } else {
            const QString url = ZDRecordText(param, size, 3042, 257, false);
            Info(QStringLiteral("Created ZIVRA_CLIENT_PRIVATE_SOAP_CREATE_SCHEDULED_ROOM with content and with url:%1").arg(url));
            answer->body = ZDRecordText(param, size, 42, 1500, true);
            answer->subject = ZDRecordText(param, size, 1542, 1500, true);
            answer->text = url;
            answer->mode = 3;
            answer->SetStatus(1);
        }
        bridge.sendResponse(answer);
        break;
    }
    case 51: {
        auto* answer = new ZDRequestResponseInviteContent(inviteCaller);
        if (failed) {
            answer->SetFailed(12);
        } else {
            answer->body = ZDRecordText(param, size, 20, 1500, true);
            answer->subject = ZDRecordText(param, size, 1520, 1500, true);
            answer->text = lastRoomUrl;
            answer->SetStatus(1);
        }
        bridge.sendResponse(answer);
        break;
    }
    default: break;
    }
}

void ZDBridgeRooms::ContinueRoomInvite(ZDRequestResponseRoomUrlSetting* answer)
{
    QSharedPointer<ZDRequestResponseInviteContent> held;
    {
        QWriteLocker guard(&heldInviteLock);
        held.swap(heldInvite);
    }
    if (!held)
        return;
    // The link exists (or was just made): the invitation text follows with it.
    if (answer->GetReason() == 0 && !answer->value.isEmpty()) {
        auto* next = new ZDRequestResponseInviteContent(*held);
        next->mode = 0;
        HandleRoomInviteContents(next);
    } else if (held->mode == 1) {
        auto* none = new ZDRequestResponseInviteContent(*held);
        none->settingCleared = 1;
        none->SetStatus(1);
        lastRoomUrl.clear();
        bridge.sendResponse(none);
    }
}

void ZDBridgeRooms::EndHeldInviteWithoutListing(bool failed)
{
    if (!failed) {
        ZDRequestResponseRoomUrlSetting none;
        ContinueRoomInvite(&none);
        return;
    }
    QSharedPointer<ZDRequestResponseInviteContent> held;
    {
        QWriteLocker guard(&heldInviteLock);
        held.swap(heldInvite);
    }
    if (!held)
        return;
    Warn(QStringLiteral("Room listing for the invitation failed"));
    auto* answer = new ZDRequestResponseInviteContent(*held);
    answer->SetFailed(12);
    bridge.sendResponse(answer);
}

void ZDBridgeRooms::OnPendingRoomListing(const void* param, uint32_t size)
{
    ZDSoapHead head;
    ZDReadSoapHead(param, size, &head);
    QSharedPointer<ZDPendingRequest> pending = pendingRequests->Take(head.requestId);
    if (!pending)
        return;
    const bool failed = head.error != 0 || ZDRecordWord(param, size, 4) != 0;
    if (pending->flag == 3) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Response for GetAllRooms"));
        OnPendingAllRoomListing(param, size, *pending);
        return;
    }
    if (pending->flag < 0 || pending->flag > 2)
        return;
    const uint8_t* entry = ZDFindEntityEntry(param, size, pending->text);
    if (!entry) {
        // An invitation waiting on the room's link must not wait for good: a failed listing
        // fails it, a listing without the room goes on as a room without a link.
        if (pending->flag == 0)
            EndHeldInviteWithoutListing(failed);
        return;
    }
    ZDRequestResponseRoomSetting* answer = nullptr;
    if (pending->flag == 0) {
        auto* url = new ZDRequestResponseRoomUrlSetting;
        url->value = ZDRecordText(entry, kZDEntityRecordSize, 864, 257, false);
        lastRoomUrl = url->value;
        answer = url;
    } else if (pending->flag == 1) {
        auto* pin = new ZDRequestResponseRoomPinSetting;
        // The PIN itself never leaves the bridge: a mask says there is one.
        if (!ZDRecordText(entry, kZDEntityRecordSize, 1123, 17, false).isEmpty())
            pin->value = *ZDMakePinMask();
        answer = pin;
    } else {
        auto* pin = new ZDRequestResponseRoomModeratorPinSetting;
        if (entry[1140] == 1)
            pin->value = *ZDMakePinMask();
        answer = pin;
    }
    answer->roomId = pending->text;
    answer->operation = 2;
    answer->SetStatus(failed ? 2 : 1);
    if (failed)
        answer->SetReason(12);
    if (pending->flag == 0)
        ContinueRoomInvite(static_cast<ZDRequestResponseRoomUrlSetting*>(answer));
    bridge.sendResponse(answer);
}

void ZDBridgeRooms::OnPendingAllRoomListing(const void* param, uint32_t size, const ZDPendingRequest& pending)
{
    const int32_t count = ZDRecordWord(param, size, 24);
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("OnPendingAllRoomListing ( %1 Entities)").arg(count));
    auto* answer = new ZDRequestResponseRoomList;
    answer->roomId = pending.text;
    answer->SetId(pending.tag);
    for (int32_t i = 0; i < count; ++i) {
        const uint64_t at = kEntitiesAt + uint64_t(i) * kZDEntityRecordSize;
        if (at + kZDEntityRecordSize > size)
            break;
        ZDContact contact;
        if (!ZDFillContactFromEntity(&contact, static_cast<const uint8_t*>(param) + at, kZDEntityRecordSize,
                                     ZDGetPendingRoomLockList()))
            continue;
        contact.isInMyContacts = false;
        answer->AddContact(contact);
        ++answer->roomCount;
    }
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Added all rooms . now total added %1 ").arg(answer->roomCount));
    answer->SetStatus(1);
    bridge.sendResponse(answer);
}

// ---- Portal pages: the moderator page and the portal's own pages --------------------------------

namespace {
ZDBridgeRooms::UrlOpener& Opener()
{
    static ZDBridgeRooms::UrlOpener opener;
    return opener;
}
}  // namespace

void ZDBridgeRooms::SetUrlOpener(UrlOpener opener)
{
    Opener() = std::move(opener);
}

void ZDBridgeRooms::OpenUrl(const QString& url)
{
    // The address carries the user's access key: the log names its scheme and host only, and
    // only web addresses are handed to the desktop.
    Info(QStringLiteral("#URL: to open %1 ").arg(ZDAddressForLog(url)));
    const QUrl parsed = QUrl::fromUserInput(url);
    const bool opened = ZDIsWebLink(url) && parsed.isValid() &&
                        (Opener() ? Opener()(parsed) : QDesktopServices::openUrl(parsed));
    if (!opened)
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Cannot launch URL"));
}

void ZDBridgeRooms::HandlePortalUrlNav(ZDRequestResponsePortalURLNav* request)
{
    if (!request)
        return;
    // One page waits at a time; the one it replaces is not answered (nothing waits for it).
    delete pendingPortalUrlNav;
    pendingPortalUrlNav = request;
    if (bridge.moderatorPageOffered() && request->target == 0) {
        uint8_t record[kRoomRecordSize] = {};
        ZDPutRecordWord(record, 0, 62);
        PutAscii(record, 8, 129, bridge.conferenceEntityId());
        if (bridge.sendSoap(record, sizeof record))
            Info(QStringLiteral("Get moderator Url event"));
        else
            Warn(QStringLiteral("Error Get moderator Url event"));
        return;
    }
    char eid[129] = {};
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_EID, eid, sizeof eid) == 0)
        request->text3 = ZDRecordText(eid, sizeof eid, 0, sizeof eid, false);
    uint8_t record[8] = {};
    ZDPutRecordWord(record, 0, 4);
    bridge.sendSoap(record, sizeof record);
}

void ZDBridgeRooms::OnPortalPageAnswer(const void* param, uint32_t size)
{
    ZDSoapHead head;
    if (!ZDReadSoapHead(param, size, &head))
        return;
    if (head.type == 4) {
        if (head.error != 0)
            return;
        QString url = ZDRecordText(param, size, 16, qMax<uint32_t>(size, 16) - 16, false);
        if (pendingPortalUrlNav && pendingPortalUrlNav->target == 0)
            url += QStringLiteral("&eid=") + pendingPortalUrlNav->text3 + QStringLiteral("&open=controlMeeting");
        else if (pendingPortalUrlNav && pendingPortalUrlNav->target == 1)
            url += QStringLiteral("&eid=") + pendingPortalUrlNav->text3 + QStringLiteral("&open=home");
        OpenUrl(url);
    } else if (head.error != 0) {
        Warn(QStringLiteral("Get moderator url failed"));
    } else {
        OpenUrl(ZDRecordText(param, size, 20, qMax<uint32_t>(size, 20) - 20, false));
    }
    delete pendingPortalUrlNav;
    pendingPortalUrlNav = nullptr;
}
