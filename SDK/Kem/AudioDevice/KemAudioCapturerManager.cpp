#include "AudioDevice/KemAudioCapturerManager.h"

#include <mutex>
#include <new>

#include "AudioDevice/KemAudioDeviceList.h"
#include "AudioDevice/KemAudioDeviceManagerCoreAudio.h"
#include "AudioDevice/KemCoreAudio.h"
#include "Os/KemLog.h"
#include "audio/PlatformAudio.h"

KEM_LOG_CATEGORY(KemAudioCapturerManagerGetLogCategory, "KemAudioCapturerManager", "Audio Capturer Manager logging")

namespace
{
KemAudioDeviceListModule& Module();

void* Construct(const char* name, const char* id, const char* manufacturer, void* userData, bool isVirtual,
                KemAllocator* allocator)
{
    void* block = KemAllocatorAllocate(allocator, (uint32_t)sizeof(KemAudioCapturer));
    if (!block)
        return nullptr;
    auto* c = new (block) KemAudioCapturer;
    if (!KemAudioCapturerConstruct(c, name, id, manufacturer, userData, isVirtual,
                                   KemAudioCapturerManagerAreFeaturesSupported(), allocator))
    {
        c->~KemAudioCapturer();
        KemAllocatorDeallocate(allocator, block, (uint32_t)sizeof(KemAudioCapturer));
        return nullptr;
    }
    return c;
}

void Destroy(void* device, KemAllocator* allocator)
{
    auto* c = static_cast<KemAudioCapturer*>(device);
    KemAudioCapturerDestruct(c);
    c->~KemAudioCapturer();
    KemAllocatorDeallocate(allocator, c, (uint32_t)sizeof(KemAudioCapturer));
}

KemAudioCapturer* C(void* d) { return static_cast<KemAudioCapturer*>(d); }
bool IsVirtual(void* d) { return KemAudioCapturerIsVirtual(C(d)); }
const char* Name(void* d) { return KemStringGetCStr(KemAudioCapturerGetName(C(d))); }
const char* Id(void* d) { return KemStringGetCStr(KemAudioCapturerGetId(C(d))); }
const char* PhysicalId(void* d) { return KemStringGetCStr(KemAudioCapturerGetPhysicalId(C(d))); }
bool Switch(void* v, void* target) { return KemAudioCapturerSwitchVirtualDevice(C(v), C(target)); }

void SwitchFailed(void*, void* target)
{
    KEM_LOG(KemLogLevelWarning, KemAudioCapturerManagerGetLogCategory(), "Failed to switch default capturer to %s (%s)",
            Name(target), Id(target));
}

bool List(KemDeviceManagerListFn fn, void* context) { return KemAudioDeviceListDevices(&Module(), fn, context); }
bool DefaultId(char* id, uint32_t size) { return KemAudioDeviceListDefaultId(&Module(), id, size); }
bool PlatformStart() { return KemAudioDeviceListStartDetector(&Module()); }
void PlatformStop() { KemAudioDeviceListStopDetector(&Module()); }

const KemDeviceManagerKind kKind = {
    &KemAudioCapturerManagerGetLogCategory,
    "Audio Capturer Device added: %s (%s)",
    "Unable to add Audio Capturer Device: %s (%s)",
    "Audio Capturer Device removed: %s (%s)",
    "Virtual Audio Capturer removed: %s (physical id %s)",
    "Audio Capturer at position 0 is not virtual: %s (%s)",
    "Failed to get Audio Capturer at position 0",
    "Failed to get system default capturer",
    "Audio Capturer Manager %lu has been started",
    "Audio Capturer Manager %lu has been stopped",
    &Construct,
    &Destroy,
    &IsVirtual,
    &Name,
    &Id,
    &PhysicalId,
    &Switch,
    nullptr,
    &SwitchFailed,
    &List,
    &DefaultId,
    &PlatformStart,
    &PlatformStop,
};

KemAudioDeviceListModule& Module()
{
    static KemAudioDeviceListModule module{PlatformAudioCapture,
                                           "KemAudioCapturerManager",
                                           "Failed to construct thread of internal audio capturer manager device detector",
                                           "Failed to start the Audio Capturer Manager thread",
                                           &kKind, &KemAudioCapturerInitialize, &KemAudioCapturerUninitialize,
                                           &KemAudioDeviceManagerCoreAudioAttachCapturerManager, {}, 0, false, {}};
    return module;
}
} // namespace

KEM_AUDIO_DEVICE_LIST_FUNCTIONS(KemAudioCapturerManager, KemAudioCapturer, Module)

bool KemAudioCapturerManagerAreFeaturesSupported() { return false; }
