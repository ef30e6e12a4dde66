// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "source/bridge/ZDBridgeRoomLinks.h"

#include <QUrl>
#include <cstring>

#include "ZivraClient.h"
#include "source/bridge/ZDBridgeCalls.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/messages/ZDBridgeRecords.h"
#include "source/messages/ZDRequestResponseCall.h"
#include "source/shell/ZDLog.h"

namespace {

void Info(const QString& text)
{
    ZD_LOG(ZD_LOG_INFO, text);
}

// Portal addresses and room keys are ASCII on the wire: a text with anything else is not sent
// mangled into another address or key, it is sent empty and the portal refuses it.
QByteArray Ascii(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80 || c.unicode() < 0x20)
            return QByteArray();
    return text.toLatin1();
}

// A portal address: ASCII as it stands; one with a non-ASCII host goes in its ACE form
// (punycode), which names the same portal; anything else that is not ASCII goes empty.
QByteArray PortalBytes(const QString& portal)
{
    const QByteArray ascii = Ascii(portal);
    if (!ascii.isEmpty() || portal.isEmpty())
        return ascii;
    const QUrl url(portal, QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty())
        return url.toEncoded();
    return QByteArray();
}

constexpr int32_t kClientKind = 2;
// The library's join records (its input layout): 57 portal at 8, room key at 265, display name
// at 393 (UTF-8), PIN at 521, client kind at 538, reference and location tag after it; 58 room
// key at 8, PIN at 136, client kind at 217; 59 room key at 8.
constexpr uint32_t kZDGuestLinkRecordSize = 646;
constexpr uint32_t kZDJoinWithRoomKeyRecordSize = 221;
constexpr uint32_t kZDEntityByRoomKeyRecordSize = 136;
// A found room: the head, the result, then the entity record from 20.
constexpr uint32_t kZDEntityByRoomKeyAnswerSize = 20 + kZDEntityRecordSize;

}  // namespace

ZDBridgeRoomLinks::ZDBridgeRoomLinks(Bridge bridge, ZDBridgeCalls& calls) : bridge(std::move(bridge)), calls(calls) {}

ZDBridgeRoomLinks::~ZDBridgeRoomLinks()
{
    ReleaseHeldLinks();
}

QString ZDBridgeRoomLinks::TakeGuestLinkPortal()
{
    QString portal;
    portal.swap(guestLinkPortal);
    return portal;
}

void ZDBridgeRoomLinks::ReleaseHeldLinks()
{
    delete heldGuestLink.data();
    heldGuestLink.clear();
    delete heldUserLink.data();
    heldUserLink.clear();
}

void ZDBridgeRoomLinks::HandleJoinLinkAsGuest(ZDRequestResponseJoinLinkAsGuest* request)
{
    if (!request)
        return;
    calls.ClearJoinFlags();
    if (request->resubmitted != 1)
        HandleDoJoinLinkAsGuest(request);
    delete request;
}

void ZDBridgeRoomLinks::HandleDoJoinLinkAsGuest(ZDRequestResponseJoinLinkAsGuest* request)
{
    guestLinkPortal = request->portal;
    bridge.applyGuestFeatures(guestLinkPortal);
    calls.BeginCallAttempt(false);
    // A sign-in the bridge was serving ends here: the guest road replaces it.
    bridge.endSignIn();

    uint8_t record[kZDGuestLinkRecordSize] = {};
    ZDPutRecordWord(record, 0, ZIVRA_CLIENT_PRIVATE_SOAP_GUEST_LINK);
    ZDPutRecordWord(record, 4, 0);
    ZDPutRecordText(record, 8, 257, PortalBytes(request->portal), false);
    ZDPutRecordText(record, 265, 128, Ascii(request->roomKey), false);
    ZDPutRecordText(record, 393, 128, request->guestName.toUtf8(), true);
    ZDPutRecordText(record, 521, 17, request->roomPin.toUtf8(), true);
    ZDPutRecordWord(record, 538, kClientKind);
    Info(QStringLiteral("muteCamera =%1").arg(int(request->muteCamera)));
    Info(QStringLiteral("muteMicrophone =%1").arg(int(request->muteMicrophone)));
    Info(QStringLiteral("muteSpeaker =%1").arg(int(request->muteSpeaker)));
    SendJoinMutes(request->muteCamera, request->muteMicrophone, request->muteSpeaker);

    ReleaseHeldLinks();
    heldGuestLink = new ZDRequestResponseJoinLinkAsGuest(*request);
    if (bridge.sendSoap(record, sizeof record))
        Info(QStringLiteral("HandleDoJoinLinkAsGuest"));
    else
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Error in HandleDoJoinLinkAsGuest"));
}

// The library's join records carry no mute choices: they are given as its mute states right
// before the join, which the conference starts with.
void ZDBridgeRoomLinks::SendJoinMutes(bool camera, bool microphone, bool speaker)
{
    uint8_t video = camera ? 1 : 0, audioIn = microphone ? 1 : 0, audioOut = speaker ? 1 : 0;
    ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_MUTE_VIDEO, &video, 1);
    ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_MUTE_AUDIO_IN, &audioIn, 1);
    ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_MUTE_AUDIO_OUT, &audioOut, 1);
}

void ZDBridgeRoomLinks::HandleJoinLinkAsUser(ZDRequestResponseJoinLinkAsUser* request)
{
    if (!request)
        return;
    calls.BeginCallAttempt(false);
    calls.ClearJoinFlags();
    // The room joined this way gives the signed-in user meeting control once it is active.
    calls.MarkJoinedByLinkAsUser();
    ReleaseHeldLinks();
    heldUserLink = new ZDRequestResponseJoinLinkAsUser(*request);
    if (request->flag5)
        Info(QStringLiteral("joining the link as a reg user of a SAML portal.wait for user to be logged in then join the call"));
    else
        HandleRoomEntityFromKey(heldUserLink);
    delete request;
}

void ZDBridgeRoomLinks::HandleRoomEntityFromKey(ZDRequestResponseJoinLinkAsUser* request)
{
    uint8_t record[kZDEntityByRoomKeyRecordSize] = {};
    ZDPutRecordWord(record, 0, ZIVRA_CLIENT_PRIVATE_SOAP_GET_ENTITY_BY_ROOMKEY);
    ZDPutRecordWord(record, 4, 0);
    if (request)
        ZDPutRecordText(record, 8, 128, Ascii(request->roomKey), false);
    if (bridge.sendSoap(record, sizeof record)) {
        Info(QStringLiteral("entity from room key"));
    } else {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Error sending entity from room key"));
        bridge.switchToUi(ZDPendingRequestsDefs::DoJoinAsUser);
    }
}

void ZDBridgeRoomLinks::ResumeSamlLinkJoin()
{
    if (heldUserLink && heldUserLink->flag5 && ZDCustomizationManager::IsSamlAuthentication())
        HandleRoomEntityFromKey(heldUserLink);
}

bool ZDBridgeRoomLinks::JoinAsUserAfterSaml() const
{
    return ZDCustomizationManager::IsSamlAuthentication() && heldUserLink && heldUserLink->flag5;
}

void ZDBridgeRoomLinks::OnDelayedReqJoinAsUser()
{
    Info(QStringLiteral("OnDelayedReqJoinAsUser"));
    ZDRequestResponseJoinLinkAsUser* request = heldUserLink;
    if (!request)
        return;
    uint8_t record[kZDJoinWithRoomKeyRecordSize] = {};
    ZDPutRecordWord(record, 0, ZIVRA_CLIENT_PRIVATE_SOAP_JOIN_WITH_ROOMKEY);
    ZDPutRecordWord(record, 4, 0);
    ZDPutRecordText(record, 8, 128, Ascii(request->roomKey), false);
    ZDPutRecordText(record, 136, 17, request->extra.toUtf8(), true);
    ZDPutRecordWord(record, 217, kClientKind);
    Info(QStringLiteral("muteCamera =%1").arg(int(request->muteCamera)));
    Info(QStringLiteral("muteMicrophone =%1").arg(int(request->muteMicrophone)));
    Info(QStringLiteral("muteSpeaker =%1").arg(int(request->muteSpeaker)));
    SendJoinMutes(request->muteCamera, request->muteMicrophone, request->muteSpeaker);
    if (bridge.sendSoap(record, sizeof record))
        Info(QStringLiteral("HandleJoinLinkAsUser"));
    else
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Error in HandleJoinLinkAsUser"));
}

void ZDBridgeRoomLinks::HandleGuestGetVersion(ZDRequestResponseSoftwareUpdate* request)
{
    if (!request)
        return;
    ZivraClientInEventClientVersionOnServer record;
    std::memset(&record, 0, sizeof record);
    ZDPutRecordText(reinterpret_cast<uint8_t*>(record.portalAddress), 0, sizeof record.portalAddress,
            PortalBytes(request->text4).left(256), false);
    record.version = kClientKind;
    if (ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_CLIENT_VERSION_ON_SERVER, &record, sizeof record)) {
        Info(QStringLiteral("HandleGuestGetVersion"));
        return;
    }
    ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Error in HandleGuestGetVersion"));
    // Nothing will answer: the guest link waiting for the check goes ahead on this failure.
    auto* failed = new ZDRequestResponseSoftwareUpdate(1);
    failed->soapError = -1;
    bridge.sendResponse(failed);
}

void ZDBridgeRoomLinks::OnGuestLinkAnswer(const void* param, uint32_t size)
{
    const int32_t error = ZDRecordWord(param, size, 1796);
    if (error == 0 || !heldGuestLink)
        return;
    Info(QStringLiteral("ZIVRA_CLIENT_PRIVATE_SOAP_GUEST_LINK with error :(%1)").arg(error));
    heldGuestLink->linkError = error;
    calls.StopCallAttempt();
}

void ZDBridgeRoomLinks::OnJoinWithRoomKeyAnswer(const void* param, uint32_t size)
{
    const int32_t error = ZDRecordWord(param, size, 20);
    if (!heldUserLink) {
        ZDSoapHead head;
        ZDReadSoapHead(param, size, &head);
        Info(QStringLiteral("ZIVRA_CLIENT_PRIVATE_SOAP_JOIN_WITH_ROOMKEY without a request:(%1) error: (%2) status(%3)")
                 .arg(head.type).arg(head.error).arg(head.status));
        return;
    }
    if (error != 0)
        calls.StopCallAttempt();
    Info(QStringLiteral("ZIVRA_CLIENT_PRIVATE_SOAP_JOIN_WITH_ROOMKEY for user with error :(%1)").arg(error));
    heldUserLink->joinError = error;
}

void ZDBridgeRoomLinks::OnEntityByRoomKeyAnswer(const void* param, uint32_t size)
{
    ZDSoapHead head;
    const bool read = ZDReadSoapHead(param, size, &head);
    if (!read || head.error != 0 || size < kZDEntityByRoomKeyAnswerSize) {
        Info(QStringLiteral("ZD <- ZIVRA_CLIENT_PRIVATE_SOAP_GET_ENTITY_BY_ROOMKEY : Error"));
    } else {
        Info(QStringLiteral("ZD <- ZIVRA_CLIENT_PRIVATE_SOAP_GET_ENTITY_BY_ROOMKEY"));
        auto* info = new ZDRequestResponseUpdateConferenceInfo;
        info->kind = 3;
        info->text = ZDRecordText(param, size, 20, 129, false);
        // The room of the link is the conference joined: its lock, moderation and invitations
        // name it.
        calls.SetConferenceEntityId(info->text);
        const QString owner = ZDRecordText(param, size, 284, 129, false);
        // The user's own entity as the library knows it now (a link joined right after the
        // sign-in comes before the contacts' first search has kept it).
        const QString own = bridge.ownEntityId();
        if (!own.isEmpty() && owner == own) {
            info->flag = true;
            calls.MarkOwnRoom();
        }
        bridge.sendResponse(info);
    }
    bridge.switchToUi(ZDPendingRequestsDefs::DoJoinAsUser);
}

int ZDBridgeRoomLinks::HeldLinkError() const
{
    if (heldGuestLink)
        return heldGuestLink->linkError;
    if (heldUserLink)
        return heldUserLink->joinError;
    return 1;
}

void ZDBridgeRoomLinks::AnswerHeldLink(int code, int32_t result)
{
    if (heldGuestLink) {
        Info(QStringLiteral("ZIVRA_CLIENT_OUT_EVENT_ROOM_LINK for guest returns %1 org error = %2").arg(code).arg(result));
        ZDRequestResponseJoinLinkAsGuest* answer = heldGuestLink;
        heldGuestLink.clear();
        answer->linkError = code;
        bridge.sendResponse(answer);
        return;
    }
    if (heldUserLink) {
        Info(QStringLiteral("ZIVRA_CLIENT_OUT_EVENT_ROOM_LINK for user returns %1 org error = %2").arg(code).arg(result));
        ZDRequestResponseJoinLinkAsUser* answer = heldUserLink;
        heldUserLink.clear();
        answer->joinError = code;
        bridge.sendResponse(answer);
        return;
    }
    ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Error handling wont work with legacy guest link as we have no clue which link user wants to go"));
}

void ZDBridgeRoomLinks::OnRoomLinkResult(const void* param, uint32_t size)
{
    const int32_t result = ZDRecordWord(param, size, 0);
    Info(QStringLiteral("..... ZIVRA_CLIENT_OUT_EVENT_ROOM_LINK returns %1").arg(result));
    if (result == 407)
        Info(QStringLiteral("Proxy credentials required"));
    const int code = ZDRoomLinkErrorOf(result, HeldLinkError());
    if (code == 0)
        return;
    AnswerHeldLink(code, result);
}

int ZDRoomLinkErrorOf(int32_t result, int held)
{
    switch (result) {
    case 0: return 0;
    case 407: return 8;
    case 1004: return 6;
    case 1005: return 4;
    case 1017: return 7;
    case 1020: return held;
    default: return 1;
    }
}
