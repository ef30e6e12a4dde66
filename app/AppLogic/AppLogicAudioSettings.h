// AppLogic audio settings: the speaker volume between the API's 16-bit scale and the device's
// percent, the microphone's stream gain and the sound server's master volume of the selected
// microphone (raised to at least 40 while it is in use and restored when it is left), the
// mutes by the user and by the server, the mute options of a new call, the echo-cancellation
// recommendation of a microphone and speaker pair, and the requests that set them. The
// requests run on the caller's thread; the rest on the event thread.
#pragma once

#include <cstdint>

#include "app/AppLogic/AppLogic.h"

// Speaker volume conversions for a device name (null: no device): M = 150 for a "Chat 50"
// device, else 200.
uint32_t AppLogicSpeakerScaleToPercent(uint32_t value, const char* deviceName);
uint32_t AppLogicSpeakerPercentToScale(uint32_t percent, const char* deviceName);

void ApplySpeakerVolumeToDevice(AppLogic* logic);
void LogicApplyMicrophoneVolume(AppLogic* logic, bool remember);
void LogicUpdateMicrophoneMasterVolume(AppLogic* logic, bool remember);
void LogicSaveMicMasterVolume(AppLogic* logic);
void LogicRestoreMicMasterVolume(AppLogic* logic);
void CheckMicrophoneMasterVolume(AppLogic* logic);
// Re-evaluates echo cancellation for the selected pair (records the setting only).
void LogicUpdateEchoCancellationSetting(AppLogic* logic, bool virtualDefault);
// AGC and echo cancellation of the selected microphone by "AEC and AGC Method V02" (0 the
// client's own, 1 the system's, 2 both, 3 the system's when it can, else the client's own)
// and the device's capability; nothing without a microphone and the processing table.
void ApplyAgcSettingToDevice(AppLogic* logic, bool on);
void ApplyEchoCancellation(AppLogic* logic, bool on);
// Both, from the selected microphone's flags.
void LogicApplyAudioProcessing(AppLogic* logic);
// A stored AEC-off the device cannot honour (it offers the system's echo cancellation) is
// corrected to on; true when AEC counts as on afterwards.
bool AuditEchoCancellationState(AppLogic* logic);
// The user's AEC and AGC choice (IN 1101, IN 1200, the configuration record).
void OnGuiSetAudioSetting(AppLogic* logic, bool aec, bool agc);

// Mutes (IN 500, IN 501, the server's media control) and the options of a new call.
void SetMicrophoneMute(AppLogic* logic, bool mute);
bool SetMicrophoneMuteByServer(AppLogic* logic, bool mute);
void SetSpeakerMute(AppLogic* logic, bool mute);
void SetMuteOptionsFromGlobalSettings(AppLogic* logic);

// ---- requests (a record shorter than needed answers 2 untouched) ----
int AppLogicRequestGetVolumeAudioIn(AppLogic* logic, void* data, uint32_t size);       // 100300
int AppLogicRequestGetVolumeAudioOut(AppLogic* logic, void* data, uint32_t size);      // 100302
// The mute flags as one byte: 101000 microphone (user), 101001 speaker, 101002 camera
// (privacy), 101003 microphone by the server, 101004 video by the server.
int AppLogicRequestGetMute(AppLogic* logic, uint32_t number, void* data, uint32_t size);
int AppLogicRequestSetVolumeAudioIn(AppLogic* logic, void* data, uint32_t size);       // 100301
int AppLogicRequestSetVolumeAudioOut(AppLogic* logic, void* data, uint32_t size);      // 100303
int AppLogicRequestGetEchoRecommendation(AppLogic* logic, void* data, uint32_t size);  // 101300
int AppLogicRequestCheckRecommended(AppLogic* logic, void* data, uint32_t size);       // 101301
