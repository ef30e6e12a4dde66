// kem: own-translation-unit (its file-local names meet those of another file of the module)
// The playback device's platform layer: binds every device operation to the back end chosen
// once, at module set-up: the sound server's, or alsa-lib's without one (or when
// ZIVRA_AUDIO_FRAMEWORK asks for it).
#include <string>

#include "AudioDevice/KemAudioCommonDirectSound.h"
#include "AudioDevice/KemAudioPlaybackDevice.h"
#include "AudioDevice/KemAudioPlaybackDeviceCoreAudio.h"
#include "AudioDevice/KemAudioPlaybackDeviceDirectSound.h"
#include "AudioDevice/KemCoreAudio.h"
#include "audio/PlatformAudio.h"

std::string KemAudioPlaybackDeviceSettingsProgram();

namespace
{
bool g_coreAudio = false;
} // namespace


bool KemAudioPlaybackDeviceInitialize_()
{
    g_coreAudio = KemCoreAudioIsSupported();
    return g_coreAudio ? KemAudioPlaybackDeviceCoreAudioInitialize() : KemAudioCommonDirectSoundInitialize();
}

void KemAudioPlaybackDeviceUninitialize_()
{
    if (g_coreAudio)
        KemAudioPlaybackDeviceCoreAudioUninitialize();
    else
        KemAudioCommonDirectSoundUninitialize();
}

KemAudioPlaybackDevice* KemAudioPlaybackDeviceConstruct_(KemAudioPlaybackDevice* d)
{
    if (!g_coreAudio)
        return KemAudioPlaybackDeviceDirectSoundConstruct(d);
    d->backEnd = KemCoreAudioStateCreate(d->allocator);
    return d->backEnd ? d : nullptr;
}

void KemAudioPlaybackDeviceDestruct_(KemAudioPlaybackDevice* d)
{
    if (!g_coreAudio)
        return KemAudioPlaybackDeviceDirectSoundDestruct(d);
    KemCoreAudioStateDestroy(static_cast<KemCoreAudioState*>(d->backEnd));
    d->backEnd = nullptr;
}

bool KemAudioPlaybackDeviceStart_(KemAudioPlaybackDevice* d)
{
    return g_coreAudio ? KemAudioPlaybackDeviceCoreAudioStart(d) : KemAudioPlaybackDeviceDirectSoundStart(d);
}

void KemAudioPlaybackDeviceStop_(KemAudioPlaybackDevice* d)
{
    g_coreAudio ? KemAudioPlaybackDeviceCoreAudioStop(d) : KemAudioPlaybackDeviceDirectSoundStop(d);
}

bool KemAudioPlaybackDeviceSwitchVirtualDevice_(KemAudioPlaybackDevice* d, KemAudioPlaybackDevice* target)
{
    // Without a sound server there is no virtual device to move.
    return g_coreAudio && KemAudioPlaybackDeviceCoreAudioSwitchVirtualDevice(d, target);
}

// Both back ends share the card with other programs.
bool KemAudioPlaybackDeviceGetMode_(KemAudioPlaybackDevice*, uint32_t* mode)
{
    *mode = KEM_AUDIO_PLAYBACK_MODE_MIXED;
    return true;
}

bool KemAudioPlaybackDeviceSetMode_(KemAudioPlaybackDevice*, uint32_t) { return false; }
bool KemAudioPlaybackDeviceHasBackEnd_(KemAudioPlaybackDevice* d) { return d->backEnd != nullptr; }

bool KemAudioPlaybackDeviceShowSettings_()
{
    return PlatformAudioStartProgram(KemAudioPlaybackDeviceSettingsProgram().c_str());
}
