// KemAudioDeviceManagerCoreAudio: turns the sound server's change notifications into refreshes
// of both device lists. Notifications only raise a pending flag (any number of them before a
// refresh cause one); the thread "KemAudioCapturerManagerDeviceProcessing" looks at it every
// 10 ms and refreshes the speaker list, then the microphone list. It runs while either list
// has a client.
#pragma once

#include <cstdint>

#include "AudioDevice/KemDeviceManager.h"

bool KemAudioDeviceManagerCoreAudioInitialize();
void KemAudioDeviceManagerCoreAudioUninitialize();
int KemAudioDeviceManagerCoreAudioGetLogCategory();
// The lists it refreshes (null detaches).
void KemAudioDeviceManagerCoreAudioAttachCapturerManager(KemDeviceManagerInternal* manager);
void KemAudioDeviceManagerCoreAudioAttachPlaybackManager(KemDeviceManagerInternal* manager);
// Counted: the first start begins watching and starts the thread, the last stop ends both.
bool KemAudioDeviceManagerCoreAudioStartDeviceDetector_();
void KemAudioDeviceManagerCoreAudioStopDeviceDetector_();
// Refreshes done so far (both lists count as one).
uint32_t KemAudioDeviceManagerCoreAudioGetRefreshCount();
