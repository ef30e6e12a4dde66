// The capture device's platform layer: binds every device operation to the back end chosen
// once, at module set-up: the sound server's, or alsa-lib's without one (or when
// ZIVRA_AUDIO_FRAMEWORK asks for it).
#include "AudioDevice/KemAudioCapturer.h"
#include "AudioDevice/KemAudioCapturerCoreAudio.h"
#include "AudioDevice/KemAudioCapturerDirectSound.h"
#include "AudioDevice/KemAudioCommonDirectSound.h"
#include "AudioDevice/KemCoreAudio.h"
#include "Os/KemLog.h"

namespace
{
bool g_coreAudio = false;

bool Report(bool* out, bool value)
{
    *out = value;
    return true;
}
} // namespace

bool KemAudioCapturerInitialize_()
{
    g_coreAudio = KemCoreAudioIsSupported();
    return g_coreAudio ? KemAudioCapturerCoreAudioInitialize() : KemAudioCommonDirectSoundInitialize();
}

void KemAudioCapturerUninitialize_()
{
    if (g_coreAudio)
        KemAudioCapturerCoreAudioUninitialize();
    else
        KemAudioCommonDirectSoundUninitialize();
}

KemAudioCapturer* KemAudioCapturerConstruct_(KemAudioCapturer* c, void*)
{
    return g_coreAudio ? KemAudioCapturerCoreAudioConstruct(c) : KemAudioCapturerDirectSoundConstruct(c);
}

void KemAudioCapturerDestruct_(KemAudioCapturer* c)
{
    g_coreAudio ? KemAudioCapturerCoreAudioDestruct(c) : KemAudioCapturerDirectSoundDestruct(c);
}

bool KemAudioCapturerStart_(KemAudioCapturer* c)
{
    return g_coreAudio ? KemAudioCapturerCoreAudioStart(c) : KemAudioCapturerDirectSoundStart(c);
}

bool KemAudioCapturerStop_(KemAudioCapturer* c)
{
    g_coreAudio ? KemAudioCapturerCoreAudioStop(c) : KemAudioCapturerDirectSoundStop(c);
    return true;
}

bool KemAudioCapturerIsMasterVolumeSupported_(KemAudioCapturer* c, bool* supported)
{
    return g_coreAudio ? KemAudioCapturerCoreAudioIsMasterVolumeSupported(c, supported)
                       : KemAudioCapturerDirectSoundIsMasterVolumeSupported(c, supported);
}

bool KemAudioCapturerIsMasterVolumeChangeable_(KemAudioCapturer* c, bool* changeable)
{
    // A control that exists can be changed.
    return KemAudioCapturerIsMasterVolumeSupported_(c, changeable);
}

bool KemAudioCapturerSetMasterVolume_(KemAudioCapturer* c, uint32_t level)
{
    return g_coreAudio ? KemAudioCapturerCoreAudioSetMasterVolume(c, level)
                       : KemAudioCapturerDirectSoundSetMasterVolume(c, level);
}

bool KemAudioCapturerGetMasterVolume_(KemAudioCapturer* c, uint32_t* level)
{
    return g_coreAudio ? KemAudioCapturerCoreAudioGetMasterVolume(c, level)
                       : KemAudioCapturerDirectSoundGetMasterVolume(c, level);
}

bool KemAudioCapturerSwitchVirtualDevice_(KemAudioCapturer* v, KemAudioCapturer* target)
{
    // Without a sound server there is no virtual device to move.
    return g_coreAudio && KemAudioCapturerCoreAudioSwitchVirtualDevice(v, target);
}

KemAudioCapturer* KemAudioCapturerConstructCopy_(KemAudioCapturer* c, KemAudioCapturer* source)
{
    return KemAudioCapturerIsStarted(source) ? nullptr : c;
}

KemAudioCapturer* KemAudioCapturerAssign_(KemAudioCapturer* c, KemAudioCapturer* source)
{
    return KemAudioCapturerIsStarted(source) ? nullptr : c;
}

bool KemAudioCapturerIsVoiceProcessingSupported_(KemAudioCapturer*, bool* supported) { return Report(supported, false); }
bool KemAudioCapturerIsVoiceProcessingChangeable_(KemAudioCapturer*, bool* changeable) { return Report(changeable, true); }
bool KemAudioCapturerIsAutoGainSupported_(KemAudioCapturer*, bool* supported) { return Report(supported, false); }
bool KemAudioCapturerIsAutoGainChangeable_(KemAudioCapturer*, bool* changeable) { return Report(changeable, true); }
bool KemAudioCapturerSetVoiceProcessing_(KemAudioCapturer*, bool) { return false; }
bool KemAudioCapturerGetVoiceProcessing_(KemAudioCapturer*, bool* on) { return Report(on, false); }
bool KemAudioCapturerSetAutoGain_(KemAudioCapturer*, bool) { return false; }
bool KemAudioCapturerGetAutoGain_(KemAudioCapturer*, bool* on) { return Report(on, false); }
