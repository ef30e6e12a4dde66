#include "AudioDevice/KemAudioCapturerManager.h"

#include <mutex>

#include "AudioDevice/KemAudioDeviceList.h"
#include "AudioDevice/KemAudioDeviceManagerCoreAudio.h"
#include "AudioDevice/KemCoreAudio.h"
#include "Os/KemLog.h"
#include "audio/PlatformAudio.h"

KEM_LOG_CATEGORY(KemAudioCapturerManagerGetLogCategory, "KemAudioCapturerManager", "Audio Capturer Manager logging")

namespace
{
struct Capturer
{
    static KemAudioDeviceListModule& Module();
    static KemAudioCapturer* Construct(KemAudioCapturer* c, const char* name, const char* id, const char* manufacturer,
                                       void* userData, bool isVirtual, KemAllocator* allocator)
    {
        return KemAudioCapturerConstruct(c, name, id, manufacturer, userData, isVirtual,
                                         KemAudioCapturerManagerAreFeaturesSupported(), allocator);
    }
    static constexpr auto Destruct = &KemAudioCapturerDestruct;
    static constexpr auto IsVirtual = &KemAudioCapturerIsVirtual;
    static constexpr auto Name = &KemAudioCapturerGetName;
    static constexpr auto Id = &KemAudioCapturerGetId;
    static constexpr auto PhysicalId = &KemAudioCapturerGetPhysicalId;
    static constexpr auto Switch = &KemAudioCapturerSwitchVirtualDevice;
};
typedef KemAudioDeviceListCalls<KemAudioCapturer, Capturer> Calls;

void SwitchFailed(void*, void* target)
{
    KEM_LOG(KemLogLevelWarning, KemAudioCapturerManagerGetLogCategory(), "Failed to switch default capturer to %s (%s)",
            Calls::Name(target), Calls::Id(target));
}

constexpr KemDeviceManagerKind kKind = Calls::Kind(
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
    nullptr,
    &SwitchFailed);

KemAudioDeviceListModule& Capturer::Module()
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

KEM_AUDIO_DEVICE_LIST_FUNCTIONS(KemAudioCapturerManager, KemAudioCapturer, Capturer::Module)

bool KemAudioCapturerManagerAreFeaturesSupported() { return false; }
