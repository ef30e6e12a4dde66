// kem: own-translation-unit (its file-local names meet those of another file of the module)
// What a device selection starts or stops on the framework object: the camera's capture and
// self-view after a camera is chosen, a muted microphone stopped before the next one is given,
// and the microphone's capture with its processing and volumes. Runs on the event thread; the
// object is used under frameworkLock, so a selection never meets it half gone.
#include "Audio/KemAudioOldAgc.h"
#include "Os/KemLog.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicAudioSettings.h"
#include "app/AppLogic/AppLogicDevices.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/AppLogic/AppLogicOut.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppConfigurationStorage.h"
#include "app/Config/AppLog.h"

#define APP_CAT AppLogCategory()

namespace
{
bool Joined(AppLogic* logic)
{
    return logic->callState.load(std::memory_order_relaxed) == APP_STATE_JOINED;
}
} // namespace

void AppLogicMediaCameraSelected(AppLogic* logic, bool restart)
{
    AppLogicDevices* d = logic->devices;
    if (!d)
        return;
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (!f || !KemAppCapturerGetCamera(&f->capturer))
        return;
    if (!d->cameraMuted.load() && !d->videoMutedByServer.load() && Joined(logic))
        StartVideoCapt(logic);
    if ((logic->roomSystem || restart) && d->selfView.load())
    {
        if (KemAppCapturerStartPreview(&f->capturer, &f->renderer))
            f->previewStarted = true;
        else
            KEM_LOG_ERROR(APP_CAT, "KemAppCapturerStartPreview() returned error!");
    }
}

void AppLogicMediaStopMutedMicrophone(AppLogic* logic, bool gone)
{
    AppLogicDevices* d = logic->devices;
    if (!d || (!d->microphoneMutedByUser.load() && !d->microphoneMutedByServer.load()))
        return;
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    KemAudioCapturer* mic = f ? KemAppCapturerGetMicrophone(&f->capturer) : nullptr;
    if (!mic || !f->localParticipant.load())
        return;
    KEM_LOG_INFO(APP_CAT, "Stopping microphone as it is muted: %s", KemStringGetCStr(KemAudioCapturerGetName(mic)));
    KemAppCapturerStopMicrophone(&f->capturer, gone);
}

bool StartAudioCapt(AppLogic* logic)
{
    AppLogicDevices* d = logic->devices;
    if (!d || !d->selected[APP_DEVICE_MICROPHONE])
        return false;
    bool started = false;
    {
        KemMutexGuard hold(&logic->media.frameworkLock);
        AppLogicFramework* f = AppLogicMediaFramework(logic);
        if (!f || !f->localParticipant.load())
            return false;
        KemAudioCapturer* mic = KemAppCapturerGetMicrophone(&f->capturer);
        if (mic)
        {
            KEM_LOG_INFO(APP_CAT, "Starting audio capture using mic %s",
                         KemStringGetCStr(KemAudioCapturerGetName(mic)));
            started = KemAppCapturerStartAudio(&f->capturer);
            KEM_LOG_DEBUG(APP_CAT, "returned from KemAppCapturerStartAudio()");
        }
        if (started)
        {
            // The path is active: whatever muted the device or the gain control before is lifted.
            KemAudioCapturerUnmute(mic);
            KemMutexGuard chain(&f->capturer.chainLock);
            if (f->capturer.agc)
                KemAudioOldAgcUnmute(f->capturer.agc);
        }
    }
    if (!started)
    {
        KEM_LOG_ERROR(APP_CAT, "KemAppCapturerStartAudio() returned error!");
        AppLogicSendUserMessage(logic, 35, 0);
        return false;
    }
    LogicApplyAudioProcessing(logic);
    LogicApplyMicrophoneVolume(logic, true);
    CheckMicrophoneMasterVolume(logic);
    if (logic->roomSystem && d->configuration)
    {
        // A room system keeps the microphone's volume as the room's own settings left it.
        uint32_t volume = 16384;
        if (!AppConfigurationQueryValueWithPath(1, "Software\\Zivra\\Zivra Desktop\\2.0", "Microphone Volume",
                                                AppConfigurationKindUnsignedInt, &volume, d->allocator))
            volume = 16384;
        AppConfigurationSetMicrophoneMasterVolume(d->configuration, volume);
    }
    return true;
}

bool AppLogicMediaSpeakerMute(AppLogic* logic, bool mute)
{
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (!f)
        return false;
    const int32_t state = logic->callState.load(std::memory_order_relaxed);
    KemLocalParticipant* lp = f->localParticipant.load();
    // Muted, the conference sends no loudest speakers' audio; unmuted, three again.
    if (lp && (state == APP_STATE_JOINING || state == APP_STATE_JOINED))
        KemLocalParticipantSetConferenceMode(lp, mute ? 0 : 3);
    KemAudioPlaybackDevice* speaker = KemAppRendererGetSpeaker(&f->renderer);
    if (!speaker)
        return true;
    const char* name = KemStringGetCStr(KemAudioPlaybackDeviceGetName(speaker));
    if (mute)
    {
        KemAudioPlaybackDeviceMute(speaker);
        if (!KemAppRendererSetSpeakers(&f->renderer, nullptr, false, 2))
            KEM_LOG_WARNING(APP_CAT, "Failed to stop speaker %s after mute", name);
    }
    else
    {
        KemAudioPlaybackDeviceUnmute(speaker);
        if (!KemAppRendererSetSpeakers(&f->renderer, nullptr, false, 1))
            KEM_LOG_ERROR(APP_CAT, "Failed to start speaker %s after unmute", name);
    }
    return true;
}

int AppLogicMediaMicrophoneMute(AppLogic* logic, bool mute)
{
    AppLogicDevices* d = logic->devices;
    {
        KemMutexGuard hold(&logic->media.frameworkLock);
        AppLogicFramework* f = AppLogicMediaFramework(logic);
        if (!f)
            return -1;
        // The audio path is active with a microphone and a participant (or the microphone test).
        if (!KemAppCapturerGetMicrophone(&f->capturer) ||
            (!f->localParticipant.load() && !(d && d->preCallTest.load())))
            return 0;
        {
            KemMutexGuard chain(&f->capturer.chainLock);
            if (f->capturer.agc)
                mute ? KemAudioOldAgcMute(f->capturer.agc) : KemAudioOldAgcUnmute(f->capturer.agc);
        }
        // Muted, the source stops sending while the device keeps capturing.
        if (mute)
            KemAppCapturerMuteMicrophone(&f->capturer);
        else
        {
            KemAppCapturerUnmuteMicrophone(&f->capturer);
            if (f->localParticipant.load())
                KemAppCapturerStartAudio(&f->capturer);
        }
    }
    if (!mute)
        LogicApplyAudioProcessing(logic);
    KEM_LOG_INFO(APP_CAT, mute ? "Microphone is muted" : "Microphone is unmuted");
    return 1;
}

bool AppLogicMediaPlayDialTone(AppLogic* logic, char tone, uint32_t milliseconds)
{
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (!f || !KemAppCapturerGetMicrophone(&f->capturer))
        return false;
    // The speaker is read and given its tone under the renderer's speaker lock, so a speaker
    // being replaced is never used.
    bool heard;
    {
        KemMutexGuard speaker(&f->renderer.speakerLock);
        if (!f->renderer.speaker)
            return false;
        heard = KemAudioPlaybackDevicePlayDtmf(f->renderer.speaker, tone, milliseconds);
    }
    const bool sent = KemAppCapturerSendDtmfTone(&f->capturer, tone, milliseconds);
    KEM_LOG_DEBUG(APP_CAT, "Dial tone %c of %u ms: heard %d, sent %d", tone, milliseconds, heard, sent);
    return heard || sent;
}
