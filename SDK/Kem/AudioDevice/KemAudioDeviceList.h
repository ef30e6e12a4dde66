// The set-up both audio device lists share: counted, it sets up the alsa-lib module (held
// with either back end), the device module, the list itself and its place at the sound
// server's change detector; the last uninitialise undoes them in reverse.
#pragma once

#include <mutex>
#include <new>

#include "AudioDevice/KemDeviceManager.h"
#include "Os/KemString.h"
#include "audio/PlatformAudio.h"

struct KemAudioDeviceListModule
{
    PlatformAudioDirection direction;
    const char* detectorName;       // the polling detector's thread
    const char* detectorNotMade;    // its construction failure
    const char* detectorNotStarted; // its start failure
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

// The device and system calls of one list's kind table over its device type. Calls gives the
// typed ones: Construct (null on failure, leaving only the C++ object to undo), Destruct,
// IsVirtual, Name, Id, PhysicalId, Switch, and Module (the list's module).
template <class Device, class Calls> struct KemAudioDeviceListCalls
{
    static Device* Of(void* device) { return static_cast<Device*>(device); }

    static void* Construct(const char* name, const char* id, const char* manufacturer, void* userData, bool isVirtual,
                           KemAllocator* allocator)
    {
        void* block = KemAllocatorAllocate(allocator, (uint32_t)sizeof(Device));
        if (!block)
            return nullptr;
        auto* d = new (block) Device;
        if (!Calls::Construct(d, name, id, manufacturer, userData, isVirtual, allocator))
        {
            d->~Device();
            KemAllocatorDeallocate(allocator, block, (uint32_t)sizeof(Device));
            return nullptr;
        }
        return d;
    }

    static void Destroy(void* device, KemAllocator* allocator)
    {
        Device* d = Of(device);
        Calls::Destruct(d);
        d->~Device();
        KemAllocatorDeallocate(allocator, d, (uint32_t)sizeof(Device));
    }

    static bool IsVirtual(void* d) { return Calls::IsVirtual(Of(d)); }
    static const char* Name(void* d) { return KemStringGetCStr(Calls::Name(Of(d))); }
    static const char* Id(void* d) { return KemStringGetCStr(Calls::Id(Of(d))); }
    static const char* PhysicalId(void* d) { return KemStringGetCStr(Calls::PhysicalId(Of(d))); }
    static bool Switch(void* v, void* target) { return Calls::Switch(Of(v), Of(target)); }

    static bool List(KemDeviceManagerListFn fn, void* context)
    {
        return KemAudioDeviceListDevices(&Calls::Module(), fn, context);
    }
    static bool DefaultId(char* id, uint32_t size) { return KemAudioDeviceListDefaultId(&Calls::Module(), id, size); }
    static bool PlatformStart() { return KemAudioDeviceListStartDetector(&Calls::Module()); }
    static void PlatformStop() { KemAudioDeviceListStopDetector(&Calls::Module()); }

    // The kind table: the kind's log category and texts (in KemDeviceManagerKind's order) and
    // its own logging around switches, over the calls above.
    static constexpr KemDeviceManagerKind Kind(int (*category)(), const char* added, const char* unableToAdd,
                                               const char* removed, const char* virtualRemoved, const char* notVirtual,
                                               const char* noDevice0, const char* noDefault, const char* started,
                                               const char* stopped, void (*sameDefault)(void*),
                                               void (*switchFailed)(void*, void*))
    {
        return {category, added, unableToAdd, removed, virtualRemoved, notVirtual, noDevice0, noDefault, started,
                stopped, &Construct, &Destroy, &IsVirtual, &Name, &Id, &PhysicalId, &Switch, sameDefault, switchFailed,
                &List, &DefaultId, &PlatformStart, &PlatformStop};
    }
};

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
