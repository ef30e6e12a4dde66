// AppLogic audio settings: volumes, master volume, mutes, recommendations and their requests.
#include "app/AppLogic/AppLogicAudioSettings.h"

#include <cstdio>
#include <cstring>

#include "Os/KemLog.h"
#include "app/AppLogic/AppLogicDevices.h"
#include "app/AppLogic/AppLogicMedia.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/AppLogic/AppLogicOut.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppLog.h"
#include "ZivraClientRequests.h"

// Keeps the audio levels and mute states of a call in step between configuration, devices and GUI.
// Volumes travel on a scale of 0 to 65535 and are converted to percent for the renderer or the
// capturer, while a microphone's master volume is raised to a minimum and can be put back later.
// Save, raise and restore of that level share two fields and depend on their order. The
// microphone's mute combines a user flag and a server flag, and the request handlers check size
// and range before they read or write the caller's buffer.
#define APP_CAT AppLogCategory()

void* AppLogicDevicesCurrent(AppLogic* logic, uint32_t kind);

namespace
{

// Levels below 40 are raised to 40 when changing the master volume is allowed. When it is not,
// levels of 9 or less are reported to the GUI instead.
const uint32_t kMinimumMasterVolume = 40;
const uint32_t kLowMasterVolume = 9;

// The percentage that full scale stands for. Both results are above 100, and the conversions rely
// on it: they divide by or multiply with the part above 100. A null name gets 200.
uint32_t SpeakerMaximum(const char* name)
{
    return name && strstr(name, "Chat 50") ? 150 : 200;
}

// A non-null result also proves that logic and logic->devices are set, and callers use both on
// that ground without another test.
AppConfiguration* Config(AppLogic* logic)
{
    return logic && logic->devices ? logic->devices->configuration : nullptr;
}

KemAudioCapturer* Microphone(AppLogic* logic)
{
    return static_cast<KemAudioCapturer*>(AppLogicDevicesCurrent(logic, APP_DEVICE_MICROPHONE));
}

KemAudioPlaybackDevice* Speaker(AppLogic* logic)
{
    return static_cast<KemAudioPlaybackDevice*>(AppLogicDevicesCurrent(logic, APP_DEVICE_SPEAKER));
}

// The callers test mic for null before they ask for its name.
const char* MicName(KemAudioCapturer* mic)
{
    return KemStringGetCStr(KemAudioCapturerGetName(mic));
}

bool Joined(AppLogic* logic)
{
    return logic->callState.load(std::memory_order_relaxed) == APP_STATE_JOINED;
}

// The failed field is 1 in one case only, a speaker mute without media; the muted value is then
// sent as 0.
void SendMuted(AppLogic* logic, uint32_t event, uint32_t muted, uint32_t failed)
{
    ZivraClientOutEventMuted r{muted, failed};
    AppLogicSendOutEvent(logic, event, &r, sizeof(r));
}

} // namespace

uint32_t AppLogicSpeakerScaleToPercent(uint32_t value, const char* deviceName)
{
    const uint64_t m = SpeakerMaximum(deviceName);
    // The product is taken in 64 bits because a large 32-bit value times 200 would overflow.
    const uint64_t product = (uint64_t)value * m;
    uint64_t d = product / 65535;
    // Rounds to the nearest percent, which keeps a converted value stable. With maximum 200, 20000
    // gives 61 % and that gives 19988; 19988 has quotient 60 and remainder 65500, so it is rounded
    // to 61 again. Cut off, it would drop by one percent on each round trip.
    if (product % 65535 >= 32767)
        ++d;
    // The part above 100 is scaled by the device's headroom. With maximum 150, 50000 first gives
    // 114 and then 100 + 14 * 50 / 100 = 107, and full scale gives 125. With maximum 200 nothing
    // changes.
    if (m > 100 && d > 100)
        d = 100 + (d - 100) * (m - 100) / 100;
    return (uint32_t)d;
}

uint32_t AppLogicSpeakerPercentToScale(uint32_t percent, const char* deviceName)
{
    const uint64_t m = SpeakerMaximum(deviceName);
    uint64_t p = percent;
    // Reverses the scaling above 100: with maximum 150, 107 becomes 114 and then 49806 on the
    // scale. The two functions have to change together, or a volume set by the GUI would not read
    // back as the same value.
    if (p > 100)
        p = 100 + (p - 100) * 100 / (m - 100);
    const uint64_t v = p * 65535 / m;
    // A percentage beyond the device's range is held at full scale.
    return v > 65535 ? 65535 : (uint32_t)v;
}

void ApplySpeakerVolumeToDevice(AppLogic* logic)
{
    AppConfiguration* c = Config(logic);
    // The speaker is needed for its name, which selects the maximum, and as proof that one is in
    // use. Its own volume is not touched.
    KemAudioPlaybackDevice* speaker = Speaker(logic);
    if (!c || !speaker)
        return;
    const uint32_t value = AppConfigurationGetSpeakerVolume(c);
    const uint32_t p = AppLogicSpeakerScaleToPercent(value, KemStringGetCStr(KemAudioPlaybackDeviceGetName(speaker)));
    KEM_LOG_DEBUG(APP_CAT, "Volume scale value %u normalized to %u%% to apply to audio device", value, p);
    // The renderer's gain stage plays it (capped while the echo suppressor runs, compressed
    // near full scale). The device's own volume stays as it is: each stream and the renderer's
    // mix multiply by it, so set there as well the volume was applied twice (40 % played as 16 %).
    KemMutexGuard hold(&logic->media.frameworkLock);
    // The framework is looked up and used under the same hold of frameworkLock. Without a built
    // renderer nothing is applied; the volume remains in the configuration.
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (f && f->rendererBuilt)
        KemAppRendererSetSpeakerVolume(&f->renderer, p);
}

void LogicUpdateMicrophoneMasterVolume(AppLogic* logic, bool remember)
{
    AppConfiguration* c = Config(logic);
    // Only a configuration that forbids it stops the change; with no configuration at all the
    // function goes on.
    if (c && AppConfigurationGetDoNotChangeMicMasterVolume(c))
    {
        KEM_LOG_DEBUG(APP_CAT, "Configured for not changing microphone master volume");
        return;
    }
    KemAudioCapturer* mic = Microphone(logic);
    if (!mic)
        return;
    uint32_t level = 0;
    if (!KemAudioCapturerGetMasterVolume(mic, &level))
    {
        KEM_LOG_WARNING(APP_CAT, "Failed to read microphone master volume of %s", MicName(mic));
        return;
    }
    // The level is only ever raised. A microphone at 40 or above keeps what it has.
    if (level >= kMinimumMasterVolume)
    {
        KEM_LOG_DEBUG(APP_CAT, "Microphone master volume of %s is kept at %d", MicName(mic), (int)level);
        return;
    }
    KEM_LOG_INFO(APP_CAT, "Setting microphone master volume of %s from %d to minimum required value (%d)",
                 MicName(mic), (int)level, (int)kMinimumMasterVolume);
    if (KemAudioCapturerSetMasterVolume(mic, kMinimumMasterVolume))
    {
        KEM_LOG_INFO(APP_CAT, "Changed microphone master volume of %s from %d to minimum required value (%d)",
                     MicName(mic), (int)level, (int)kMinimumMasterVolume);
        // Marked only after the device accepted the new level, because the restore acts on this
        // flag. A caller that passes false gets the raise without the later restore.
        if (remember)
            logic->devices->masterVolumeRaised = true;
    }
    else
        KEM_LOG_WARNING(APP_CAT, "Failed to change microphone master volume of %s from %d to minimum required value (%d)",
                        MicName(mic), (int)level, (int)kMinimumMasterVolume);
}

void LogicApplyMicrophoneVolume(AppLogic* logic, bool remember)
{
    AppConfiguration* c = Config(logic);
    KemAudioCapturer* mic = Microphone(logic);
    if (c && mic)
    {
        // Scale to percent: 65535 / 655 is 100 and 32768 / 655 is 50. The cap matters for stored
        // values from 66155 upwards, which would give 101 or more.
        uint32_t percent = AppConfigurationGetMicrophoneStreamVolumeGain(c) / 655;
        KemAudioCapturerSetVolume(mic, percent > 100 ? 100 : percent);
    }
    // Runs even if the stream volume could not be set; the function makes its own checks for
    // configuration and microphone.
    LogicUpdateMicrophoneMasterVolume(logic, remember);
}

// Has to run before the master volume is raised. A level of 25 is then saved as 25 and can be
// restored; read after the raise it would be 40. When the level cannot be read, the earlier saved
// value stays.
void LogicSaveMicMasterVolume(AppLogic* logic)
{
    AppConfiguration* c = Config(logic);
    if (c && AppConfigurationGetDoNotChangeMicMasterVolume(c))
        return;
    KemAudioCapturer* mic = Microphone(logic);
    uint32_t level = 0;
    if (mic && KemAudioCapturerGetMasterVolume(mic, &level))
        logic->devices->savedMasterVolume = level;
}

void LogicRestoreMicMasterVolume(AppLogic* logic)
{
    AppLogicDevices* d = logic ? logic->devices : nullptr;
    if (!d)
        return;
    KemAudioCapturer* mic = Microphone(logic);
    // The saved level is written to the microphone that is current now, so a restore belongs
    // before a change of microphone. Without a successful, remembered raise the device is left
    // alone.
    if (d->masterVolumeRaised.load() && mic)
    {
        const uint32_t saved = d->savedMasterVolume.load();
        KEM_LOG_INFO(APP_CAT, "Restoring microphone master volume of %s to (%d)", MicName(mic), (int)saved);
        if (KemAudioCapturerSetMasterVolume(mic, saved))
            KEM_LOG_INFO(APP_CAT, "Restored microphone master volume of %s to %d", MicName(mic), (int)saved);
        else
            KEM_LOG_WARNING(APP_CAT, "Failed to restore microphone master volume of %s to %d", MicName(mic),
                            (int)saved);
    }
    // Cleared also when there was no microphone or the device refused, so a second call does not
    // write an old level again.
    d->masterVolumeRaised = false;
    d->savedMasterVolume = 0;
}

void CheckMicrophoneMasterVolume(AppLogic* logic)
{
    AppConfiguration* c = Config(logic);
    KemAudioCapturer* mic = Microphone(logic);
    // The counterpart of the raise: it acts only when the configuration forbids changing the
    // master volume, so that a low level is reported rather than corrected.
    if (!c || !AppConfigurationGetDoNotChangeMicMasterVolume(c) || !mic)
        return;
    uint32_t level = 0;
    if (!KemAudioCapturerGetMasterVolume(mic, &level))
    {
        KEM_LOG_INFO(APP_CAT, "Failed to read master volume of %s", MicName(mic));
        return;
    }
    // 9 is still reported, 10 is not.
    if (level > kLowMasterVolume)
    {
        KEM_LOG_DEBUG(APP_CAT, "Master volume of %s is %d", MicName(mic), (int)level);
        return;
    }
    KEM_LOG_DEBUG(APP_CAT, "Sending low master volume (%d) event for %s", (int)level, MicName(mic));
    ZivraClientPrivateOutEventLowMasterVolume r{};
    r.kind = APP_DEVICE_MICROPHONE;
    r.volumePercent = level;
    // snprintf cuts a long name to the field and terminates it.
    snprintf(r.microphone, sizeof(r.microphone), "%s", MicName(mic));
    AppLogicSendOutEvent(logic, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_LOW_MASTER_VOLUME, &r, sizeof(r));
}

// Adjusts the stored echo cancellation setting to the selected pair of devices. It writes the
// configuration and the device manager but switches no device; LogicApplyAudioProcessing later
// reads the setting from the device manager.
void LogicUpdateEchoCancellationSetting(AppLogic* logic, bool virtualDefault)
{
    AppConfiguration* c = Config(logic);
    if (!c)
        return;
    uint32_t mic = APP_DEVICE_NONE, spk = APP_DEVICE_NONE;
    DeviceDetail detail;
    if (!DeviceDetailConstructDefault(&detail, logic->devices->allocator))
    {
        KEM_LOG_INFO(APP_CAT, "Failed to construct device detail for %s.", "microphone");
        return;
    }
    // One detail object serves both lookups, since only the indexes are used; the second call may
    // overwrite what the first put there. It is destructed before the early returns below, so none
    // of them has to do it.
    const bool haveMic = DeviceSelectionManagerGetSelectedDeviceDetails(APP_DEVICE_MICROPHONE, &detail, &mic);
    const bool haveSpk = DeviceSelectionManagerGetSelectedDeviceDetails(APP_DEVICE_SPEAKER, &detail, &spk);
    DeviceDetailDestruct(&detail);
    if (!haveMic || mic >= APP_DEVICE_NONE)
    {
        KEM_LOG_DEBUG(APP_CAT, "Attempt to change echo cancellation failed becasue no microphone is selected.");
        return;
    }
    if (!haveSpk || spk >= APP_DEVICE_NONE)
    {
        KEM_LOG_DEBUG(APP_CAT, "Attempt to change echo cancellation failed becasue no speaker is selected.");
        return;
    }
    const bool aec = DeviceSelectionManagerEchoCancellationEnabled();
    const bool agc = DeviceSelectionManagerAgcEnabled();
    const bool inCall = logic->callState.load(std::memory_order_relaxed) != APP_STATE_IDLE;
    if (DeviceSelectionManagerIsEchoCancellationNotRecommended(mic, spk))
    {
        if (!aec)
        {
            KEM_LOG_INFO(APP_CAT, "Echo cancellation kept disabled for the selected pair of recommended audio devices");
            return;
        }
        AppConfigurationDisableEchoCancellation(c);
        // The AGC setting is passed through unchanged, because the device manager takes both
        // values in one call.
        if (DeviceSelectionManagerSetAudioSetting(false, agc, inCall))
            KEM_LOG_INFO(APP_CAT, "Echo cancellation is disabled for the selected pair of recommended audio devices");
        else
            KEM_LOG_WARNING(APP_CAT, "Failed to disable echo cancellation on device manager DB");
        return;
    }
    if (aec)
    {
        KEM_LOG_INFO(APP_CAT, "Selected pair of audio devices are not recommended. Echo cancellation remain "
                              "enabled(default or current user setting)");
        return;
    }
    // The setting is off and the pair is not one that does without cancellation. It is turned on
    // only when the devices follow the system's default or virtualDefault is set; with any other
    // selection method the off setting is respected.
    const uint32_t method = AppConfigurationGetDeviceSelectionMethod(c);
    if (method != DEVICE_SELECTION_MODE_OS_DEFAULT && method != DEVICE_SELECTION_MODE_OS_DEFAULT_CHOICE &&
        !virtualDefault)
    {
        KEM_LOG_INFO(APP_CAT, "Selected pair of audio devices are not recommended. Echo cancellation is kept "
                              "disabled(default or current user setting)");
        return;
    }
    AppConfigurationEnableEchoCancellation(c);
    if (DeviceSelectionManagerSetAudioSetting(true, agc, inCall))
        KEM_LOG_INFO(APP_CAT, "Echo cancellation is enabled for the selected pair of non-recommended audio devices");
    else
        KEM_LOG_WARNING(APP_CAT, "Failed to enable echo cancellation on device manager DB");
}

void OnGuiSetAudioSetting(AppLogic* logic, bool aec, bool agc)
{
    AppConfiguration* c = Config(logic);
    if (!c)
        return;
    // Both old values are read before anything is applied, because the calls below can change the
    // stored settings and the later comparisons need the state from before.
    const bool oldAec = DeviceSelectionManagerEchoCancellationEnabled();
    const bool oldAgc = DeviceSelectionManagerAgcEnabled();
    if (aec != oldAec)
    {
        KEM_LOG_INFO(APP_CAT, aec ? "Echo cancellation enabled" : "Echo cancellation disabled");
        ApplyEchoCancellation(logic, aec);
        aec ? AppConfigurationEnableEchoCancellation(c) : AppConfigurationDisableEchoCancellation(c);
    }
    if (agc != oldAgc)
    {
        KEM_LOG_INFO(APP_CAT, agc ? "AudioAGC enabled" : "AudioAGC disabled");
        agc ? AppConfigurationEnableAudioAGC(c) : AppConfigurationDisableAudioAGC(c);
        ApplyAgcSettingToDevice(logic, agc);
    }
    if (aec != oldAec || agc != oldAgc)
    {
        // A change of echo cancellation alone also applies the AGC again. When the AGC changed
        // too, it was applied above, so it is done once either way.
        if (agc == oldAgc)
            ApplyAgcSettingToDevice(logic, DeviceSelectionManagerAgcEnabled());
        if (!DeviceSelectionManagerSetAudioSetting(aec, agc,
                                                   logic->callState.load(std::memory_order_relaxed) != APP_STATE_IDLE))
            KEM_LOG_WARNING(APP_CAT, "Failed to update audio setting to device manager");
    }
}

// ---- mutes ----

static void MicrophoneMute(AppLogic* logic)
{
    // Without a framework object (a stand-in of its slots) the device itself is muted.
    if (AppLogicMediaMicrophoneMute(logic, true) >= 0)
        return;
    // Reached only when the media call returned a negative result; zero and above mean that it has
    // dealt with the mute.
    if (KemAudioCapturer* mic = Microphone(logic))
    {
        KemAudioCapturerMute(mic);
        KEM_LOG_INFO(APP_CAT, "Microphone is muted");
    }
}

static void MicrophoneUnmute(AppLogic* logic)
{
    if (AppLogicMediaMicrophoneMute(logic, false) >= 0)
        return;
    if (KemAudioCapturer* mic = Microphone(logic))
    {
        KemAudioCapturerUnmute(mic);
        // This fallback path applies echo cancellation and AGC itself. When the media call has
        // handled the unmute, the function has returned before this point.
        LogicApplyAudioProcessing(logic);
        KEM_LOG_INFO(APP_CAT, "Microphone is unmuted");
    }
}

void SetMicrophoneMute(AppLogic* logic, bool mute)
{
    AppLogicDevices* d = logic ? logic->devices : nullptr;
    // Outside a joined call and a pre-call test the request is dropped without any event, and the
    // flag keeps its value.
    if (!d || (!Joined(logic) && !d->preCallTest.load()))
        return;
    KEM_LOG_INFO(APP_CAT, "Microphone will be %s", mute ? "muted" : "unmuted");
    // Under the server's mute the user's choice is only recorded; the server's unmute
    // applies it later.
    if (!d->microphoneMutedByServer.load())
        mute ? MicrophoneMute(logic) : MicrophoneUnmute(logic);
    // Recorded and reported under the server's mute as well, so the event tells the user's choice
    // and not whether the microphone is live.
    d->microphoneMutedByUser = mute;
    SendMuted(logic, ZIVRA_CLIENT_OUT_EVENT_MUTED_AUDIO_IN, mute, 0);
}

// The microphone is open only when neither flag is set. Example: the server mutes, the user mutes
// meanwhile, the server unmutes: the user flag is set, so the device stays muted. If the user had
// unmuted instead, the server's unmute opens it.
bool SetMicrophoneMuteByServer(AppLogic* logic, bool mute)
{
    AppLogicDevices* d = logic ? logic->devices : nullptr;
    if (!d)
        return false;
    const bool user = d->microphoneMutedByUser.load(), server = d->microphoneMutedByServer.load();
    KEM_LOG_INFO(APP_CAT,
                 "server mute/unmute triggered for audio - server mute action is <%s>, with the current local mute "
                 "flag being <%s> current server mute flag being <%s>",
                 mute ? "MUTE" : "UNMUTE", user ? "MUTED" : "UNMUTED", server ? "MUTED" : "UNMUTED");
    // A repeated request matches neither branch: the device is left alone, but the event is still
    // sent and the result is true.
    if (mute && !server)
    {
        if (!user)
            MicrophoneMute(logic);
        d->microphoneMutedByServer = true;
    }
    else if (!mute && server)
    {
        if (!user)
            MicrophoneUnmute(logic);
        d->microphoneMutedByServer = false;
    }
    SendMuted(logic, ZIVRA_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN, d->microphoneMutedByServer.load(), 0);
    return true;
}

void SetSpeakerMute(AppLogic* logic, bool mute)
{
    AppLogicDevices* d = logic ? logic->devices : nullptr;
    if (!d || (!Joined(logic) && !d->preCallTest.load()))
        return;
    // The lock covers only the copy of the flag and is released before events are sent or devices
    // are muted.
    KemMutexLock(&d->mediaLock);
    const bool media = d->mediaPresent;
    KemMutexUnlock(&d->mediaLock);
    // Without media the mute is reported as failed, and speakerMuted keeps its old value.
    if (!media)
    {
        SendMuted(logic, ZIVRA_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT, 0, 1);
        return;
    }
    KEM_LOG_INFO(APP_CAT, "mute flag is %s", mute ? "KEM_TRUE" : "KEM_FALSE");
    // The framework object also stops the conference's audio and the speaker's playback;
    // without one (a stand-in of its slots) only the device is muted.
    if (!AppLogicMediaSpeakerMute(logic, mute))
        if (KemAudioPlaybackDevice* speaker = Speaker(logic))
            mute ? KemAudioPlaybackDeviceMute(speaker) : KemAudioPlaybackDeviceUnmute(speaker);
    d->speakerMuted = mute;
    SendMuted(logic, ZIVRA_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT, mute, 0);
}

// Sets flags only: no device is muted and no event is sent here. An option that is off leaves its
// flag as it was, so a mute made earlier survives.
void SetMuteOptionsFromGlobalSettings(AppLogic* logic)
{
    AppConfiguration* c = Config(logic);
    if (!c)
        return;
    AppLogicDevices* d = logic->devices;
    if (AppConfigurationGetHideCameraOnJoin(c))
    {
        d->cameraMuted = true;
        KEM_LOG_ERROR(APP_CAT, "Camera to be muted because of global setting");
    }
    if (AppConfigurationGetMuteSpeakerOnJoin(c))
    {
        d->speakerMuted = true;
        KEM_LOG_ERROR(APP_CAT, "Speaker to be muted because of global setting");
    }
    if (AppConfigurationGetMuteMicrophoneOnJoin(c))
    {
        d->microphoneMutedByUser = true;
        KEM_LOG_ERROR(APP_CAT, "Microphone to be muted because of global setting");
    }
}

// ---- requests ----

int AppLogicRequestSetVolumeAudioIn(AppLogic* logic, void* data, uint32_t size)
{
    if (!data || size < sizeof(uint32_t))
        return ZIVRA_CLIENT_REQUEST_RESULT_BAD_SIZE;
    AppConfiguration* c = Config(logic);
    if (!c)
        return ZIVRA_CLIENT_REQUEST_RESULT_NOT_AVAILABLE;
    uint32_t v = 0;
    // Copied with memcpy because data is an untyped buffer whose alignment is not known.
    memcpy(&v, data, sizeof(v));
    if (v > 65535)
        v = 65535;
    const bool active = Microphone(logic) != nullptr;
    // With AGC on and a microphone in use, only the two ends of the scale are accepted, 0 and
    // 65535. Without a microphone any value is stored.
    if (active && DeviceSelectionManagerAgcEnabled() && v != 0 && v != 65535)
    {
        KEM_LOG_DEBUG(APP_CAT, "Mic volume change is not allowed when AGC is ON");
        return ZIVRA_CLIENT_REQUEST_RESULT_VOLUME_FIXED_BY_AGC;
    }
    // The value goes into two settings; the stream gain is the one LogicApplyMicrophoneVolume
    // reads. A failed store is logged and does not change the result.
    if (!AppConfigurationSetMicrophoneMasterVolume(c, v))
        KEM_LOG_WARNING(APP_CAT, "AppConfigurationSetMicrophoneMasterVolume() returned error!");
    if (!AppConfigurationSetMicrophoneStreamVolumeGain(c, v))
        KEM_LOG_WARNING(APP_CAT, "AppConfigurationSetMicrophoneStreamVolumeGain() returned error!");
    // Passing true marks a raise of the master volume, so that LogicRestoreMicMasterVolume can
    // undo it.
    if (active)
        LogicApplyMicrophoneVolume(logic, true);
    return 0;
}

int AppLogicRequestGetVolumeAudioIn(AppLogic* logic, void* data, uint32_t size)
{
    if (!data || size < sizeof(uint32_t))
        return ZIVRA_CLIENT_REQUEST_RESULT_BAD_SIZE;
    AppConfiguration* c = Config(logic);
    if (!c)
        return ZIVRA_CLIENT_REQUEST_RESULT_NOT_AVAILABLE;
    // The capturer's own figure while a call's microphone runs and its level is ours to set;
    // the configured gain otherwise.
    uint32_t v = AppConfigurationGetMicrophoneStreamVolumeGain(c);
    // The way back from percent is coarser than the scale: 65535 was applied as 100 and reads back
    // as 65500.
    KemAudioCapturer* mic = Microphone(logic);
    if (!AppConfigurationGetDoNotChangeMicMasterVolume(c) && mic &&
        logic->mediaFrameworkPresent.load(std::memory_order_relaxed))
        v = KemAudioCapturerGetVolume(mic) * 655;
    memcpy(data, &v, sizeof(v));
    return 0;
}

int AppLogicRequestGetVolumeAudioOut(AppLogic* logic, void* data, uint32_t size)
{
    if (!data || size < sizeof(uint32_t))
        return ZIVRA_CLIENT_REQUEST_RESULT_BAD_SIZE;
    AppConfiguration* c = Config(logic);
    if (!c || !logic->mediaFrameworkPresent.load(std::memory_order_relaxed))
        return ZIVRA_CLIENT_REQUEST_RESULT_NOT_AVAILABLE;
    // The configured volume is the answer as long as the renderer has no speaker to ask.
    uint32_t v = AppConfigurationGetSpeakerVolume(c);
    // What plays: the renderer's speaker volume (ApplySpeakerVolumeToDevice).
    KemAudioPlaybackDevice* speaker = Speaker(logic);
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (speaker && f && f->rendererBuilt && KemAppRendererGetSpeaker(&f->renderer))
        v = AppLogicSpeakerPercentToScale(KemAppRendererGetSpeakerVolume(&f->renderer),
                                          KemStringGetCStr(KemAudioPlaybackDeviceGetName(speaker)));
    memcpy(data, &v, sizeof(v));
    return 0;
}

int AppLogicRequestGetMute(AppLogic* logic, uint32_t number, void* data, uint32_t size)
{
    if (!data || size < 1)
        return ZIVRA_CLIENT_REQUEST_RESULT_BAD_SIZE;
    bool muted = false;
    // Without devices the answer is "not muted", and the number is not checked in that case. An
    // unknown number otherwise returns before the buffer is written.
    if (AppLogicDevices* d = logic->devices)
    {
        switch (number)
        {
        case 101000: muted = d->microphoneMutedByUser.load(); break;
        case 101001: muted = d->speakerMuted.load(); break;
        case 101002: muted = d->cameraMuted.load(); break;
        case 101003: muted = d->microphoneMutedByServer.load(); break;
        case 101004: muted = d->videoMutedByServer.load(); break;
        default: return ZIVRA_CLIENT_REQUEST_RESULT_UNSUPPORTED;
        }
    }
    *static_cast<uint8_t*>(data) = muted ? 1 : 0;
    return 0;
}

int AppLogicRequestSetVolumeAudioOut(AppLogic* logic, void* data, uint32_t size)
{
    if (!data || size < sizeof(uint32_t))
        return ZIVRA_CLIENT_REQUEST_RESULT_BAD_SIZE;
    AppConfiguration* c = Config(logic);
    if (!c)
        return ZIVRA_CLIENT_REQUEST_RESULT_NOT_AVAILABLE;
    uint32_t v = 0;
    memcpy(&v, data, sizeof(v));
    // Keeps the low 16 bits, so the value stays within the scale.
    v &= 0xFFFF;
    KemAudioPlaybackDevice* speaker = Speaker(logic);
    if (speaker)
    {
        const char* name = KemStringGetCStr(KemAudioPlaybackDeviceGetName(speaker));
        // Converted to percent and back, so that the stored value is one the volume query can
        // return too: 20000 becomes 61 % and then 19988 with maximum 200. It is also written to
        // the caller's buffer, which lets the GUI show what was really set.
        const uint32_t normalised = AppLogicSpeakerPercentToScale(AppLogicSpeakerScaleToPercent(v, name), name);
        KEM_LOG_DEBUG(APP_CAT, "Normalized volume %u%% converted to %u scale value",
                      AppLogicSpeakerScaleToPercent(v, name), normalised);
        v = normalised;
        memcpy(data, &v, sizeof(v));
    }
    if (!AppConfigurationSetSpeakerVolume(c, v))
        KEM_LOG_WARNING(APP_CAT, "AppConfigurationSetSpeakerVolume() returned error!");
    // Without a speaker the volume has still been stored, but the caller is told that nothing
    // could be applied.
    if (!speaker)
        return ZIVRA_CLIENT_REQUEST_RESULT_NOT_AVAILABLE;
    ApplySpeakerVolumeToDevice(logic);
    return 0;
}

int AppLogicRequestGetEchoRecommendation(AppLogic*, void* data, uint32_t size)
{
    if (!data || size < sizeof(ZivraClientRequestEchoRecommendation))
    {
        KEM_LOG_ERROR(APP_CAT, "Parameter size is invalid!");
        return ZIVRA_CLIENT_REQUEST_RESULT_BAD_SIZE;
    }
    auto* r = static_cast<ZivraClientRequestEchoRecommendation*>(data);
    // Indexes from the GUI name entries of the lists or none (30); any other is refused.
    const bool micValid = r->microphoneIndex < DeviceSelectionManagerGetNumDevices(APP_DEVICE_MICROPHONE);
    const bool spkValid = r->speakerIndex < DeviceSelectionManagerGetNumDevices(APP_DEVICE_SPEAKER);
    if ((!micValid && r->microphoneIndex != APP_DEVICE_NONE) || (!spkValid && r->speakerIndex != APP_DEVICE_NONE))
    {
        KEM_LOG_WARNING(APP_CAT, "Echo recommendation refused: microphone %u, speaker %u", r->microphoneIndex,
                        r->speakerIndex);
        return ZIVRA_CLIENT_REQUEST_RESULT_READ_FAILED;
    }
    // The pair is looked up only when both indexes are real devices. If one of them is none, the
    // answer is 0.
    r->notRecommended =
        micValid && spkValid &&
                DeviceSelectionManagerIsEchoCancellationNotRecommended(r->microphoneIndex, r->speakerIndex)
            ? 1
            : 0;
    return 0;
}

int AppLogicRequestCheckRecommended(AppLogic* logic, void* data, uint32_t size)
{
    if (!data || size < sizeof(ZivraClientRequestCheckRecommended))
    {
        KEM_LOG_ERROR(APP_CAT, "Parameter size is invalid!");
        return ZIVRA_CLIENT_REQUEST_RESULT_BAD_SIZE;
    }
    auto* r = static_cast<ZivraClientRequestCheckRecommended*>(data);
    // Set first, so that each early return below leaves a defined answer of "not recommended"
    // along with the result 0.
    r->recommended = 0;
    // The kind is checked before it is used to ask for the number of devices, and the index before
    // the name is fetched.
    if (r->kind < APP_DEVICE_SPEAKER || r->kind > APP_DEVICE_CAMERA ||
        r->index >= DeviceSelectionManagerGetNumDevices(r->kind))
        return 0;
    KemString name;
    // This request also works without logic or devices; the name then uses the default allocator.
    if (!KemStringConstructDefault(&name, logic && logic->devices ? logic->devices->allocator : KemAllocatorGetDefault()))
        return 0;
    // An empty name is not looked up and counts as not recommended.
    if (DeviceSelectionManagerGetDeviceNameAtIndex(r->kind, r->index, &name) && KemStringGetCStr(&name)[0])
        r->recommended = DeviceSelectionIsRecommendedDevice(r->kind, KemStringGetCStr(&name)) ? 1 : 0;
    KemStringDestruct(&name);
    return 0;
}
