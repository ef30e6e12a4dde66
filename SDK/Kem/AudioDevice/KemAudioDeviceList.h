// The set-up both audio device lists share: counted, it sets up the alsa-lib module (held
// with either back end), the device module, the list itself and its place at the sound
// server's change detector; the last uninitialise undoes them in reverse.
#pragma once

#include <mutex>

#include "AudioDevice/KemDeviceManager.h"
#include "audio/PlatformAudio.h"

struct KemAudioDeviceListModule
{
    PlatformAudioDirection direction;
    const char* detectorName;         // the polling detector's thread
    const char* detectorNotMade;      // its construction failure
    const char* detectorNotStarted;   // its start failure
    const KemDeviceManagerKind* kind;
    bool (*deviceInitialize)();
    void (*deviceUninitialize)();
    void (*attach)(KemDeviceManagerInternal* manager); // to the change detector; null detaches
    std::mutex lock;
    int count;
    bool coreAudio; // the back end chosen at the first set-up
    KemDeviceManagerInternal internal;
};

bool KemAudioDeviceListInitialize(KemAudioDeviceListModule* module);

// The system's side of a list, for its kind table: the sound server's devices, default and
// change detector, or alsa-lib's devices and default with the polling detector.
bool KemAudioDeviceListDevices(KemAudioDeviceListModule* module, KemDeviceManagerListFn fn, void* context);
bool KemAudioDeviceListDefaultId(KemAudioDeviceListModule* module, char* id, uint32_t size);
bool KemAudioDeviceListStartDetector(KemAudioDeviceListModule* module);
void KemAudioDeviceListStopDetector(KemAudioDeviceListModule* module);
void KemAudioDeviceListUninitialize(KemAudioDeviceListModule* module);

// The typed client functions of one list (Prefix##Initialize ... Prefix##UpdateDevices, as
// its header declares them) over the module that ModuleFn returns. One line per kind.
#define KEM_AUDIO_DEVICE_LIST_FUNCTIONS(Prefix, Device, ModuleFn)                                                      \
    bool Prefix##Initialize() { return KemAudioDeviceListInitialize(&ModuleFn()); }                                    \
    void Prefix##Uninitialize() { KemAudioDeviceListUninitialize(&ModuleFn()); }                                       \
    KemDeviceManagerInternal* Prefix##GetInternal() { return &ModuleFn().internal; }                                   \
    void Prefix##Construct(Prefix* h, KemAllocator*) { KemDeviceManagerHandleConstruct(h); }                           \
    void Prefix##Destruct(Prefix* h) { KemDeviceManagerHandleDestruct(h); }                                            \
    bool Prefix##Start(Prefix* h, Prefix##EventCallback eventCallback, void* userData)                                  \
    {                                                                                                                  \
        return KemDeviceManagerHandleStart(h, &ModuleFn().internal, eventCallback, userData);                          \
    }                                                                                                                  \
    void Prefix##Stop(Prefix* h) { KemDeviceManagerHandleStop(h); }                                                    \
    uint32_t Prefix##GetNumDevices(Prefix* h) { return KemDeviceManagerHandleGetNumDevices(h); }                       \
    Device* Prefix##GetDevice(Prefix* h, uint32_t index)                                                               \
    {                                                                                                                  \
        return static_cast<Device*>(KemDeviceManagerHandleGetDevice(h, index));                                        \
    }                                                                                                                  \
    Device* Prefix##GetSystemDefaultDevice(Prefix* h)                                                                  \
    {                                                                                                                  \
        return static_cast<Device*>(KemDeviceManagerHandleGetSystemDefaultDevice(h));                                  \
    }                                                                                                                  \
    Device* Prefix##GetVirtualDevice(Prefix* h)                                                                        \
    {                                                                                                                  \
        return static_cast<Device*>(KemDeviceManagerHandleGetVirtualDevice(h));                                        \
    }                                                                                                                  \
    bool Prefix##UpdateDevices() { return KemDeviceManagerUpdateDevices(&ModuleFn().internal); }
