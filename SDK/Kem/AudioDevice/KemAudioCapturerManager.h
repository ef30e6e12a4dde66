// KemAudioCapturerManager: a client's handle on the process-wide list of microphones, index 0 the virtual
// "Same as system" device with the sound-server back end. Events: 0 added, 1 removed, 2 the
// virtual device moved to another physical device (the device argument is a KemAudioCapturer*).
#pragma once

#include <cstdint>

#include "AudioDevice/KemAudioCapturer.h"
#include "AudioDevice/KemDeviceManager.h"

typedef KemDeviceManagerHandle KemAudioCapturerManager;
typedef KemDeviceManagerEventCallback KemAudioCapturerManagerEventCallback;

// Module set-up: the log category, the device module and the internal manager. Counted.
bool KemAudioCapturerManagerInitialize();
void KemAudioCapturerManagerUninitialize();
int KemAudioCapturerManagerGetLogCategory();
// The process-wide manager (for the back ends' change notifications and the tests).
KemDeviceManagerInternal* KemAudioCapturerManagerGetInternal();

void KemAudioCapturerManagerConstruct(KemAudioCapturerManager* handle, KemAllocator* allocator);
void KemAudioCapturerManagerDestruct(KemAudioCapturerManager* handle);
bool KemAudioCapturerManagerStart(KemAudioCapturerManager* handle, KemAudioCapturerManagerEventCallback eventCallback, void* userData);
void KemAudioCapturerManagerStop(KemAudioCapturerManager* handle);
uint32_t KemAudioCapturerManagerGetNumDevices(KemAudioCapturerManager* handle);
KemAudioCapturer* KemAudioCapturerManagerGetDevice(KemAudioCapturerManager* handle, uint32_t index);
KemAudioCapturer* KemAudioCapturerManagerGetSystemDefaultDevice(KemAudioCapturerManager* handle);
KemAudioCapturer* KemAudioCapturerManagerGetVirtualDevice(KemAudioCapturerManager* handle);
bool KemAudioCapturerManagerUpdateDevices();
// Whether microphones offer the system's voice processing and gain control (never, here).
bool KemAudioCapturerManagerAreFeaturesSupported();
