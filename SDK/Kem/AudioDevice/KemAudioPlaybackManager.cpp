#include "AudioDevice/KemAudioPlaybackManager.h"

#include <mutex>
#include <new>

#include "AudioDevice/KemAudioDeviceList.h"
#include "AudioDevice/KemAudioDeviceManagerCoreAudio.h"
#include "AudioDevice/KemCoreAudio.h"
#include "Os/KemLog.h"
#include "audio/PlatformAudio.h"

KEM_LOG_CATEGORY(KemAudioPlaybackManagerGetLogCategory, "KemAudioPlaybackManager", "Audio Playback Manager logging")

namespace
{
KemAudioDeviceListModule& Module();

void* Construct(const char* name, const char* id, const char* manufacturer, void* userData, bool isVirtual,
                KemAllocator* allocator)
{
    void* block = KemAllocatorAllocate(allocator, (uint32_t)sizeof(KemAudioPlaybackDevice));
    if (!block)
        return nullptr;
    auto* d = new (block) KemAudioPlaybackDevice;
    if (!KemAudioPlaybackDeviceConstruct(d, name, id, manufacturer, userData, isVirtual, allocator))
    {
        d->~KemAudioPlaybackDevice();
        KemAllocatorDeallocate(allocator, block, (uint32_t)sizeof(KemAudioPlaybackDevice));
        return nullptr;
    }
    return d;
}

void Destroy(void* device, KemAllocator* allocator)
{
    auto* d = static_cast<KemAudioPlaybackDevice*>(device);
    KemAudioPlaybackDeviceDestroyAllStreams(d);
    KemAudioPlaybackDeviceDestruct(d);
    d->~KemAudioPlaybackDevice();
    KemAllocatorDeallocate(allocator, d, (uint32_t)sizeof(KemAudioPlaybackDevice));
}

KemAudioPlaybackDevice* P(void* d) { return static_cast<KemAudioPlaybackDevice*>(d); }
bool IsVirtual(void* d) { return KemAudioPlaybackDeviceIsVirtual(P(d)); }
const char* Name(void* d) { return KemStringGetCStr(KemAudioPlaybackDeviceGetName(P(d))); }
const char* Id(void* d) { return KemStringGetCStr(KemAudioPlaybackDeviceGetId(P(d))); }
const char* PhysicalId(void* d) { return KemStringGetCStr(KemAudioPlaybackDeviceGetPhysicalId(P(d))); }
bool Switch(void* v, void* target) { return KemAudioPlaybackDeviceSwitchVirtualDevice(P(v), P(target)); }

void SameDefault(void* v)
{
    KEM_LOG(KemLogLevelDebug, KemAudioPlaybackManagerGetLogCategory(), "System default playback device is same as current: %s",
            PhysicalId(v));
}

void SwitchFailed(void* v, void* target)
{
    KEM_LOG(KemLogLevelWarning, KemAudioPlaybackManagerGetLogCategory(),
            "Failed to switch default playback device from %s (%s) to %s (%s)", Name(v), PhysicalId(v), Name(target),
            PhysicalId(target));
}

bool List(KemDeviceManagerListFn fn, void* context) { return KemAudioDeviceListDevices(&Module(), fn, context); }
bool DefaultId(char* id, uint32_t size) { return KemAudioDeviceListDefaultId(&Module(), id, size); }
bool PlatformStart() { return KemAudioDeviceListStartDetector(&Module()); }
void PlatformStop() { KemAudioDeviceListStopDetector(&Module()); }

const KemDeviceManagerKind kKind = {
    &KemAudioPlaybackManagerGetLogCategory,
    "Audio Playback Device added: %s (%s)",
    "Unable to add Audio Playback Device: %s (%s)",
    "Audio Playback Device removed: %s (%s)",
    "Virtual Audio Playback Device removed: %s (physical id %s)",
    "Audio Playback Device at position 0 is not virtual: %s (%s)",
    "Failed to get Audio Playback device at position 0",
    "Failed to get system default playback device",
    "Audio Playback Manager %lu has been started",
    "Audio Playback Manager %lu has been stopped",
    &Construct,
    &Destroy,
    &IsVirtual,
    &Name,
    &Id,
    &PhysicalId,
    &Switch,
    &SameDefault,
    &SwitchFailed,
    &List,
    &DefaultId,
    &PlatformStart,
    &PlatformStop,
};

KemAudioDeviceListModule& Module()
{
    static KemAudioDeviceListModule module{PlatformAudioPlayback,
                                           "KemAudioPlaybackManager",
                                           "Failed to construct thread of internal audio playback manager device detector",
                                           "Failed to start the Audio Playback Manager thread",
                                           &kKind, &KemAudioPlaybackDeviceInitialize, &KemAudioPlaybackDeviceUninitialize,
                                           &KemAudioDeviceManagerCoreAudioAttachPlaybackManager, {}, 0, false, {}};
    return module;
}
} // namespace

KEM_AUDIO_DEVICE_LIST_FUNCTIONS(KemAudioPlaybackManager, KemAudioPlaybackDevice, Module)
