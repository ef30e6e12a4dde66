// KemAudioPlaybackManager: a client's handle on the process-wide list of speakers, index 0 the virtual
// "Same as system" device with the sound-server back end. Events: 0 added, 1 removed, 2 the
// virtual device moved to another physical device (the device argument is a KemAudioPlaybackDevice*).
#pragma once

#include <cstdint>

#include "AudioDevice/KemAudioPlaybackDevice.h"
#include "AudioDevice/KemDeviceManager.h"

typedef KemDeviceManagerHandle KemAudioPlaybackManager;
typedef KemDeviceManagerEventCallback KemAudioPlaybackManagerEventCallback;

// Module set-up: the log category, the device modules and the internal manager. Counted.
bool KemAudioPlaybackManagerInitialize();
void KemAudioPlaybackManagerUninitialize();
int KemAudioPlaybackManagerGetLogCategory();
// The process-wide manager (for the back ends' change notifications and the tests).
KemDeviceManagerInternal* KemAudioPlaybackManagerGetInternal();

void KemAudioPlaybackManagerConstruct(KemAudioPlaybackManager* handle, KemAllocator* allocator);
void KemAudioPlaybackManagerDestruct(KemAudioPlaybackManager* handle);
bool KemAudioPlaybackManagerStart(KemAudioPlaybackManager* handle, KemAudioPlaybackManagerEventCallback eventCallback, void* userData);
void KemAudioPlaybackManagerStop(KemAudioPlaybackManager* handle);
uint32_t KemAudioPlaybackManagerGetNumDevices(KemAudioPlaybackManager* handle);
KemAudioPlaybackDevice* KemAudioPlaybackManagerGetDevice(KemAudioPlaybackManager* handle, uint32_t index);
KemAudioPlaybackDevice* KemAudioPlaybackManagerGetSystemDefaultDevice(KemAudioPlaybackManager* handle);
KemAudioPlaybackDevice* KemAudioPlaybackManagerGetVirtualDevice(KemAudioPlaybackManager* handle);
bool KemAudioPlaybackManagerUpdateDevices();
