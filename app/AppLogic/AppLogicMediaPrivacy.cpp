// The camera's privacy: the user's own video mute and the server's, both acting on the framework
// object's capturer. The camera is off while either holds and captures again only when the last
// one is lifted. Runs on the event thread.
#include "Os/KemLog.h"
#include "ZivraClientEvents.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicCameraEncoder.h"
#include "app/AppLogic/AppLogicDevices.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/AppLogic/AppLogicOut.h"
#include "app/Config/AppLog.h"
#define APP_CAT AppLogCategory()

namespace
{
// A camera in a conference with a local participant (frameworkLock held by the caller).
bool CameraInCall(AppLogic* logic, AppLogicFramework* f)
{
    return f && f->localParticipant.load() && KemAppCapturerGetCamera(&f->capturer) &&
           logic->callState.load(std::memory_order_relaxed) == APP_STATE_JOINED;
}

void PrivacyOn(AppLogic* logic)
{
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (!CameraInCall(logic, f))
        return;
    AppLogicClearCameraEncoder(logic);
    KemAppCapturerStopCamera(&f->capturer);
    KEM_LOG_INFO(APP_CAT, "Privacy mode on");
}

// Called before the lifted flag is cleared, so the camera starts again whatever StartVideoCapt
// would say about the flag.
void PrivacyOff(AppLogic* logic)
{
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (!CameraInCall(logic, f))
        return;
    if (KemAppCapturerStartCamera(&f->capturer))
        KEM_LOG_INFO(APP_CAT, "Privacy mode off");
    else
        KEM_LOG_ERROR(APP_CAT, "KemAppCapturerStartVideo() returned error!");
}

void SendMuted(AppLogic* logic, uint32_t event, bool muted)
{
    ZivraClientOutEventMuted r{muted ? 1u : 0u, 0};
    AppLogicSendOutEvent(logic, event, &r, sizeof(r));
}
} // namespace

void SetVideoPrivacy(AppLogic* logic, bool on)
{
    AppLogicDevices* d = logic->devices;
    if (!d)
        return;
    KEM_LOG_INFO(APP_CAT, "video mute flag is %s", on ? "KEM_TRUE" : "KEM_FALSE");
    if (!d->videoMutedByServer.load())
    {
        KEM_LOG_INFO(APP_CAT, on ? "calling PrivacyOn()" : "calling PrivacyOff()");
        on ? PrivacyOn(logic) : PrivacyOff(logic);
    }
    d->cameraMuted = on;
    SendMuted(logic, ZIVRA_CLIENT_OUT_EVENT_MUTED_VIDEO, on);
}

void SetVideoMuteByServer(AppLogic* logic, bool mute)
{
    AppLogicDevices* d = logic->devices;
    if (!d)
        return;
    const bool user = d->cameraMuted.load(), server = d->videoMutedByServer.load();
    KEM_LOG_INFO(APP_CAT,
                 "server mute/unmute triggered for video - server mute action is <%s>, with the current local mute "
                 "flag being <%s> current server mute flag for video is <%s>",
                 mute ? "MUTE" : "UNMUTE", user ? "MUTED" : "UNMUTED", server ? "MUTED" : "UNMUTED");
    if (mute && !server)
    {
        if (!user)
            PrivacyOn(logic);
        d->videoMutedByServer = true;
    }
    else if (!mute && server)
    {
        if (!user)
            PrivacyOff(logic);
        d->videoMutedByServer = false;
    }
    SendMuted(logic, ZIVRA_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO, d->videoMutedByServer.load());
}
