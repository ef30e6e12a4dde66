// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "AudioDevice/KemAudioPlaybackManager.h"

#include <mutex>

#include "AudioDevice/KemAudioDeviceList.h"
#include "AudioDevice/KemAudioDeviceManagerCoreAudio.h"
#include "AudioDevice/KemCoreAudio.h"
#include "Os/KemLog.h"
#include "audio/PlatformAudio.h"

KEM_LOG_CATEGORY(KemAudioPlaybackManagerGetLogCategory, "KemAudioPlaybackManager", "Audio Playback Manager logging")

namespace
{
// Binds the generic device list to playback devices: the list template calls these names, and each
// one resolves to the matching playback function at compile time.
struct Playback
{
    // Only declared here. The definition needs kKind, kKind needs Calls, and Calls needs this
    // type, so it has to come last.
    static KemAudioDeviceListModule& Module();
    static constexpr auto Construct = &KemAudioPlaybackDeviceConstruct;
    // Its streams go first.
    static void Destruct(KemAudioPlaybackDevice* d)
    {
        // Streams point back to the device and use its lock and clock, so none may outlive it.
        KemAudioPlaybackDeviceDestroyAllStreams(d);
        KemAudioPlaybackDeviceDestruct(d);
    }
    static constexpr auto IsVirtual = &KemAudioPlaybackDeviceIsVirtual;
    static constexpr auto Name = &KemAudioPlaybackDeviceGetName;
    static constexpr auto Id = &KemAudioPlaybackDeviceGetId;
    static constexpr auto PhysicalId = &KemAudioPlaybackDeviceGetPhysicalId;
    static constexpr auto Switch = &KemAudioPlaybackDeviceSwitchVirtualDevice;
};
typedef KemAudioDeviceListCalls<KemAudioPlaybackDevice, Playback> Calls;

// Takes an untyped pointer, as the list's callbacks do; the Calls wrappers turn it back into a
// playback device.
void SameDefault(void* v)
{
    KEM_LOG(KemLogLevelDebug, KemAudioPlaybackManagerGetLogCategory(),
            "System default playback device is same as current: %s", Calls::PhysicalId(v));
}

void SwitchFailed(void* v, void* target)
{
    KEM_LOG(KemLogLevelWarning, KemAudioPlaybackManagerGetLogCategory(),
            "Failed to switch default playback device from %s (%s) to %s (%s)", Calls::Name(v), Calls::PhysicalId(v),
            Calls::Name(target), Calls::PhysicalId(target));
}

// The arguments are matched by position alone. Each message's placeholders must keep their number,
// type and order, since the shared list code fills them in.
constexpr KemDeviceManagerKind kKind = Calls::Kind(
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
    &SameDefault,
    &SwitchFailed);

KemAudioDeviceListModule& Playback::Module()
{
    // Built on the first call and shared by the whole process. C++ makes that first construction
    // safe between threads, and no other file's static set-up order matters.
    static KemAudioDeviceListModule module{PlatformAudioPlayback,
                                           "KemAudioPlaybackManager",
                                           "Failed to construct thread of internal audio playback manager device detector",
                                           "Failed to start the Audio Playback Manager thread",
                                           &kKind, &KemAudioPlaybackDeviceInitialize, &KemAudioPlaybackDeviceUninitialize,
                                           &KemAudioDeviceManagerCoreAudioAttachPlaybackManager, {}, 0, false, {}};
    return module;
}
} // namespace

// Expands to the manager functions declared in the header, all working on the one module above.
KEM_AUDIO_DEVICE_LIST_FUNCTIONS(KemAudioPlaybackManager, KemAudioPlaybackDevice, Playback::Module)
