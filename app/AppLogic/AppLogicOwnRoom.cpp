// The own room and the current conference's room: the start of a meeting in the own room, the
// room settings of both, the call-starting check, the frozen camera picture and the manager
// restarts the GUI asks for. Runs on the event thread; the portal answers arrive on the request
// threads.
#include "app/AppLogic/AppLogicOwnRoom.h"

#include "app/AppLogic/AppLogicCall.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/AppLogic/AppLogicSignInInternal.h"
#include "app/Config/AppLogicServices.h"
#include "app/PortalRequest/ZivraClientSoapInterface.h"
#include "app/PortalRequest/ZivraClientSoapPayloads.h"

using namespace applogic_account;

namespace
{

constexpr uint32_t kRoomSettingRefused = 1025;

// A portal request with the account in use: the guest's portal and user name while signed in
// as guest, else the configured ones; the password in use either way.
bool RequestInUse(AppLogic* logic, int32_t type, ZivraClientPrivateSoapInEvent* in,
                  void (*callback)(void*, uint32_t, const void*, uint32_t))
{
    if (!GuestCurrent(logic))
        return PortalRequest(logic, type, in, callback);
    in->requestType = type;
    char portal[257] = "", user[190] = "", password[257] = "";
    {
        KemMutexGuard hold(&logic->account.lock);
        Copy(portal, sizeof(portal), logic->account.signInRecord.portalAddress);
        Copy(user, sizeof(user), logic->account.signInRecord.userName);
    }
    AppLogicGetPassword(logic, password, sizeof(password));
    const bool made = ZivraClientSoapInterfaceMakeSoapRequest(logic, in, portal, user, password, callback);
    KemMemoryWipe(password, sizeof(password));
    return made;
}

const char* OnOff(uint8_t on, const char* yes, const char* no)
{
    return on == 1 ? yes : no;
}

void SendRoomSettingRefusal(AppLogic* logic, uint32_t requestId, uint32_t setting)
{
    ZivraClientOutEventRoomSettingsResult out{requestId, setting, kRoomSettingRefused};
    SendOut(logic, ZIVRA_CLIENT_OUT_EVENT_ROOM_SETTINGS_RESULT, &out, sizeof(out));
}

} // namespace

bool LogicHandleSoapRequestForConference(AppLogic* logic, const void* request, uint8_t cameraPrivate,
                                         uint8_t microphoneMuted, uint8_t speakerMuted)
{
    if (!LogicIsItSafeToEnterCallState(logic, request))
        return false;
    if (!request)
        return true;
    int32_t type = 0;
    memcpy(&type, request, sizeof(type));
    const char* line = nullptr;
    switch (type)
    {
    case 5:
        line = "Request to join to conference with %s local mic %s and local speaker %s";
        break;
    case 6:
        line = "Request to join to conference by name with %s local mic %s and local speaker %s";
        break;
    case 7:
        line = "Request to join to users self default room with %s local mic %s and local speaker %s";
        break;
    case 18:
        line = "Request to make a direct call with %s local mic %s and local speaker %s";
        break;
    case 19:
        line = "Request to make a direct call by name with %s local mic %s local speaker %s";
        break;
    case 56:
        line = "Request to join to IPC conference with %s local mic %s and local speaker %s";
        break;
    case 57:
        line = "Request to join to guest link with %s local mic %s and local speaker %s";
        break;
    case 58:
        line = "Request to join with room key with %s local mic %s and local speaker %s";
        break;
    default:
        return true;
    }
    logic->call.cameraPrivateAtJoin.store(cameraPrivate == 1 ? 1 : 0);
    logic->call.microphoneMutedAtJoin.store(microphoneMuted == 1 ? 1 : 0);
    logic->call.speakerMutedAtJoin.store(speakerMuted == 1 ? 1 : 0);
    KEM_LOG_INFO(ACC_CAT, line, OnOff(cameraPrivate, "Privacy On", "Privacy Off"),
                 OnOff(microphoneMuted, "muted", "unmuted"), OnOff(speakerMuted, "muted", "unmuted"));
    return true;
}

bool OnGuiStartMyMeeting(AppLogic* logic)
{
    ZivraClientPrivateSoapInEvent in;
    memset(&in, 0, sizeof(in));
    in.requestType = 7;
    // The event has no record: the meeting starts with the camera, microphone and speaker on.
    if (LogicHandleSoapRequestForConference(logic, &in, 0, 0, 0) && RequestInUse(logic, 7, &in, nullptr))
        return true;
    KEM_LOG_WARNING(ACC_CAT, "Start my meeting request was not made");
    // Answered as failed at once: the GUI waits for the start's answer before anything else.
    ZivraClientSoapResultPayload refused{{7, 1, 0, 0}, 1001};
    SendOut(logic, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, &refused, sizeof(refused));
    return false;
}

void OnGuiControlConferenceRoomSettings(AppLogic* logic, const void* payload, uint32_t size)
{
    if (!payload || size < sizeof(ZivraClientInEventControlConferenceRoomSettings))
    {
        KEM_LOG_ERROR(ACC_CAT, "CONTROL_CONFERENCE_ROOM_SETTINGS of %u bytes: dropped", (unsigned)size);
        return;
    }
    ZivraClientInEventControlConferenceRoomSettings r;
    memcpy(&r, payload, sizeof(r));
    ZivraClientPrivateSoapInEvent in;
    memset(&in, 0, sizeof(in));
    in.requestTag = r.requestId;
    // The value is at most 16 characters, whatever the sender left after them.
    memcpy(in.room.pin, r.value, strnlen(r.value, sizeof(in.room.pin) - 1));
    int32_t type = 0;
    if (r.room == 1)
    {
        {
            KemMutexGuard hold(&logic->account.lock);
            if (logic->account.selfAccountValid)
                memcpy(
                    in.room.roomId, logic->account.selfAccountData,
                    strnlen(reinterpret_cast<const char*>(logic->account.selfAccountData), sizeof(in.room.roomId) - 1));
        }
        if (!in.room.roomId[0])
            KEM_LOG_WARNING(ACC_CAT,
                            "Ignoring the request to change default room setting because the entity ID is unknown");
        else if (r.setting == 1 || r.setting == 2)
            type = r.setting == 1 ? 30 : 32;
        else
            KEM_LOG_WARNING(ACC_CAT, "Unsupported room setting identification = %d", (int)r.setting);
    }
    else if (r.room == 2)
    {
        const int32_t state = logic->callState.load(std::memory_order_relaxed);
        if (state != APP_STATE_JOINED)
            KEM_LOG_WARNING(ACC_CAT,
                            "Ignoring the request to change currect active room setting received in state = %d",
                            (int)state);
        else if (r.setting == 1 || r.setting == 2)
            type = r.setting == 1 ? 29 : 31;
        else
            KEM_LOG_WARNING(ACC_CAT, "Unsupported room setting identification = %d", (int)r.setting);
    }
    else
        KEM_LOG_WARNING(ACC_CAT, "Unsupported room type identification = %d", (int)r.room);
    // A request that is not made is answered at once, so that its sender does not wait.
    if (!type || !RequestInUse(logic, type, &in, &AppLogicRoomSettingsResponse))
        SendRoomSettingRefusal(logic, r.requestId, r.setting);
    KemMemoryWipe(&in, sizeof(in)); // the value may be a PIN
}

void AppLogicRoomSettingsResponse(void* l, uint32_t event, const void* payload, uint32_t size)
{
    if (event != ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP || !payload || size != sizeof(ZivraClientSoapResultPayload))
        return;
    ZivraClientSoapResultPayload answer;
    memcpy(&answer, payload, sizeof(answer));
    const int32_t type = answer.head.requestType;
    if (type < 29 || type > 32)
        return;
    // Locks (29, 30) report setting 1, unlocks (31, 32) setting 2; the flags word is the
    // request layer's own result of the exchange.
    ZivraClientOutEventRoomSettingsResult out{answer.result, type <= 30 ? 1u : 2u, (uint32_t)answer.head.pluginResult};
    SendOut(static_cast<AppLogic*>(l), ZIVRA_CLIENT_OUT_EVENT_ROOM_SETTINGS_RESULT, &out, sizeof(out));
}

void OnGuiSetFreezeImage(AppLogic* logic, const void* payload, uint32_t size)
{
    if (!payload || size < sizeof(ZivraClientInEventSetFreezeImage))
        return;
    const bool freeze = static_cast<const ZivraClientInEventSetFreezeImage*>(payload)->freeze != 0;
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    // The capturer acts only while its camera captures.
    if (f && f->capturerBuilt)
        KemAppCapturerSetFreezeImage(&f->capturer, freeze);
}

bool AppLogicOwnRoomOnInEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size)
{
    switch (event)
    {
    case ZIVRA_CLIENT_PRIVATE_IN_EVENT_START_MY_MEETING:
        OnGuiStartMyMeeting(logic);
        return true;
    case ZIVRA_CLIENT_IN_EVENT_CONTROL_CONFERENCE_ROOM_SETTINGS:
        OnGuiControlConferenceRoomSettings(logic, payload, size);
        return true;
    case ZIVRA_CLIENT_IN_EVENT_SET_FREEZE_IMAGE:
        OnGuiSetFreezeImage(logic, payload, size);
        return true;
    case ZIVRA_CLIENT_PRIVATE_IN_EVENT_SHOW_LOG_SETTINGS:
    {
        const AppLogicServices s = AppLogicServicesGet();
        if (s.showLogSettings)
            s.showLogSettings(s.context);
        return true;
    }
    case ZIVRA_CLIENT_PRIVATE_IN_EVENT_RESTART_EMCP_USER:
    case ZIVRA_CLIENT_PRIVATE_IN_EVENT_RESTART_EMCP:
        if (event == ZIVRA_CLIENT_PRIVATE_IN_EVENT_RESTART_EMCP_USER)
        {
            KemMutexGuard hold(&logic->account.lock);
            logic->account.signInRecord.guest = 0;
        }
        if (!LogicRestartEmcp(logic))
            KEM_LOG_WARNING(ACC_CAT, "ZivraManager connection was not restarted");
        return true;
    default:
        return false;
    }
}
