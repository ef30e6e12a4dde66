// KemVideoCapturerManager: a client's handle on the process-wide list of cameras, on the
// device-list scheme of the audio managers (KemDeviceManager) without a virtual device.
// Events: 0 added (also for every listed camera when a client starts), 1 removed (also for
// every camera when a client stops); the device argument is a KemVideoCapturer*. Device
// pointers stay valid until event 1 for them or the client's stop.
#pragma once

#include <cstdint>

#include "AudioDevice/KemDeviceManager.h"
#include "Capture/KemVideoCapturer.h"

typedef KemDeviceManagerHandle KemVideoCapturerManager;
typedef KemDeviceManagerEventCallback KemVideoCapturerManagerEventCallback;

// Module set-up: the log category, the camera module and the internal manager. Counted.
bool KemVideoCapturerManagerInitialize();
void KemVideoCapturerManagerUninitialize();
int KemVideoCapturerManagerGetLogCategory();
// The process-wide manager (for the tests: its clock and refreshes).
KemDeviceManagerInternal* KemVideoCapturerManagerGetInternal();

void KemVideoCapturerManagerConstruct(KemVideoCapturerManager* handle, KemAllocator* allocator);
void KemVideoCapturerManagerDestruct(KemVideoCapturerManager* handle);
// Attaches the handle; the first client's start fails when the cameras cannot be listed or
// the detector cannot start.
bool KemVideoCapturerManagerStart(KemVideoCapturerManager* handle, KemVideoCapturerManagerEventCallback eventCallback,
                                  void* userData);
void KemVideoCapturerManagerStop(KemVideoCapturerManager* handle);
uint32_t KemVideoCapturerManagerGetNumDevices(KemVideoCapturerManager* handle);
KemVideoCapturer* KemVideoCapturerManagerGetDevice(KemVideoCapturerManager* handle, uint32_t index);
// The first camera found; null when none or not attached.
KemVideoCapturer* KemVideoCapturerManagerGetSystemDefaultDevice(KemVideoCapturerManager* handle);
// One refresh while a client is attached (its result); true and nothing done otherwise.
bool KemVideoCapturerManagerUpdateDevices();

// The detector (KemVideoCapturerManagerDirectShow.cpp): follows the nodes' change watch and
// refreshes 0.5 s after a change and again 1 s later (a camera still settling is caught by
// the second pass); without a watch it refreshes every 5 s. Time from the manager's clock.
bool KemVideoCapturerManagerStartDeviceDetector_();
void KemVideoCapturerManagerStopDeviceDetector_();
// How many changes the detector has taken in since it started (for tests in virtual time).
uint32_t KemVideoCapturerManagerGetChangesNoticed();
