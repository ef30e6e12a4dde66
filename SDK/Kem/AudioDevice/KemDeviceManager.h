// KemDeviceManager: the device-list scheme shared by the microphone, speaker (and camera)
// managers. One internal manager per kind and process owns the device objects in index
// order (index 0 the virtual "Same as system" device where the back end has one) and tells
// every attached client handle when a device is added (0), removed (1) or when the virtual
// device moves to another physical device (2). What differs per kind (the device object,
// the system's list and default, the texts) comes in a KemDeviceManagerKind.
// Lock order: startStopLock before deviceLock; events run with deviceLock held.
#pragma once

#include <cstdint>

#include <atomic>

#include "AudioDevice/KemAudioDeviceThread.h"
#include "Os/KemAllocator.h"
#include "Os/KemClock.h"
#include "Os/KemThread.h"
#include "Os/KemList.h"
#include "Os/KemMutex.h"
#include "Os/KemSemaphore.h"
#include "Os/KemVector.h"

#define KEM_DEVICE_MANAGER_EVENT_ADDED 0
#define KEM_DEVICE_MANAGER_EVENT_REMOVED 1
#define KEM_DEVICE_MANAGER_EVENT_MOVED 2

struct KemDeviceManagerInternal;
struct KemDeviceManagerHandle;

typedef void (*KemDeviceManagerEventCallback)(KemDeviceManagerHandle* handle, uint32_t event, void* device,
                                              void* userData);
// One system device as listed: id, name for people, maker.
typedef void (*KemDeviceManagerListFn)(void* context, const char* id, const char* name, const char* manufacturer);

struct KemDeviceManagerHandle
{
    KemDeviceManagerEventCallback eventCallback;
    void* userData;
    KemDeviceManagerInternal* manager;
};

struct KemDeviceManagerKind
{
    int (*category)();
    // Texts: "... added: %s (%s)", "Unable to add ...: %s (%s)", "... removed: %s (%s)",
    // "Virtual ... removed: %s (physical id %s)", "... at position 0 is not virtual: %s (%s)",
    // "Failed to get ... at position 0", "Failed to get system default ...",
    // "... Manager %lu has been started", "... Manager %lu has been stopped".
    const char* added;
    const char* unableToAdd;
    const char* removed;
    const char* virtualRemoved;
    const char* notVirtual;
    const char* noDevice0;
    const char* noDefault;
    const char* started;
    const char* stopped;
    void* (*construct)(const char* name, const char* id, const char* manufacturer, void* userData, bool isVirtual,
                       KemAllocator* allocator);
    void (*destroy)(void* device, KemAllocator* allocator);
    bool (*isVirtual)(void* device);
    const char* (*name)(void* device);
    const char* (*id)(void* device);
    const char* (*physicalId)(void* device);
    bool (*switchVirtual)(void* virtualDevice, void* target);
    // Logs what the kind logs when the default is already in use (may be null) and when a
    // switch fails.
    void (*sameDefault)(void* virtualDevice);
    void (*switchFailed)(void* virtualDevice, void* target);
    // The system's devices and default; false when they cannot be read.
    bool (*list)(KemDeviceManagerListFn fn, void* context);
    bool (*defaultId)(char* id, uint32_t size);
    // Following the system's changes from the first client's start to the last one's stop.
    bool (*platformStart)();
    void (*platformStop)();
};

struct KemDeviceManagerInternal
{
    KemMutex deviceLock;
    KemMutex startStopLock;
    KemAllocator* allocator;
    KemList_KemVoidPtr clients;
    KemVector_KemVoidPtr devices;
    uint32_t clientCount;
    bool virtualDevices; // the back end has a virtual device
    void* deviceUserData;
    const KemDeviceManagerKind* kind;
    // Cameras: a device and a listed entry are the same only when their names match too; the
    // first client's start fails when the list cannot be read. Both false after construction.
    bool matchNames;
    bool requireList;
    // The polling detector, for back ends that send no change notifications.
    KemAudioDeviceThread detector;
    KemTime detectorLast; // when the detector last refreshed, on the clock below
    // Its 5-s period: the monotonic clock unless a test sets one (read by the detector while set).
    std::atomic<const KemClock*> clock;
    KemSemaphore detectorWake; // its stop, a clock set or a test's clock moved
};

// Null, nothing kept, when the detector's wake-up cannot be made.
KemDeviceManagerInternal* KemDeviceManagerInternalConstruct(KemDeviceManagerInternal* m, const KemDeviceManagerKind* kind,
                                                            bool virtualDevices, KemAllocator* allocator);
void KemDeviceManagerInternalDestruct(KemDeviceManagerInternal* m);
// One refresh against the system's list and default. False (nothing changed) when the
// system's list cannot be read.
bool KemDeviceManagerInternalProcessDeviceChange(KemDeviceManagerInternal* m);
// Every device reported removed and destroyed.
bool KemDeviceManagerInternalRemoveAllDevices(KemDeviceManagerInternal* m);

// The polling detector: refreshes at once, then whenever 5 s of the manager's clock passed,
// and reports every device removed when it ends. On the monotonic clock it sleeps until the
// period ends; on a clock a test set, until KemDeviceManagerInternalClockMoved.
bool KemDeviceManagerInternalStart(KemDeviceManagerInternal* m, const char* threadName, const char* constructFailed,
                                   const char* startFailed);
void KemDeviceManagerInternalStop(KemDeviceManagerInternal* m);
// The clock stays valid while it is set; null goes back to the monotonic clock.
void KemDeviceManagerInternalSetClock(KemDeviceManagerInternal* m, const KemClock* clock);
// Tells the detector that the clock a test set has moved (for the clock's observer).
void KemDeviceManagerInternalClockMoved(KemDeviceManagerInternal* m);

void KemDeviceManagerHandleConstruct(KemDeviceManagerHandle* h);
void KemDeviceManagerHandleDestruct(KemDeviceManagerHandle* h);
// Attaches the handle: the first client fills the list; the client gets event 0 for every
// device in index order. False when the client cannot be recorded.
bool KemDeviceManagerHandleStart(KemDeviceManagerHandle* h, KemDeviceManagerInternal* m,
                                 KemDeviceManagerEventCallback callback, void* userData);
// Detaches it with event 1 for every device, last first; the last client's stop destroys them.
void KemDeviceManagerHandleStop(KemDeviceManagerHandle* h);
uint32_t KemDeviceManagerHandleGetNumDevices(KemDeviceManagerHandle* h);
void* KemDeviceManagerHandleGetDevice(KemDeviceManagerHandle* h, uint32_t index);
void* KemDeviceManagerHandleGetSystemDefaultDevice(KemDeviceManagerHandle* h);
void* KemDeviceManagerHandleGetVirtualDevice(KemDeviceManagerHandle* h);
// A refresh when no client is attached. True.
bool KemDeviceManagerUpdateDevices(KemDeviceManagerInternal* m);
