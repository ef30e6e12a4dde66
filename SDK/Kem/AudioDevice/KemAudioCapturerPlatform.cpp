// The capture device's platform layer: binds every device operation to the back end chosen
// once, at module set-up. The sound-server back end is the only one built so far; without a
// server (or with the other one asked for) the set-up fails with an ERROR.
#include "AudioDevice/KemAudioCapturer.h"
#include "AudioDevice/KemAudioCapturerCoreAudio.h"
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
    if (!g_coreAudio)
    {
        KEM_LOG(KemLogLevelError, KemAudioCapturerGetLogCategory(), "No audio back end for capture: %s",
                "the sound server does not answer or another framework was asked for");
        return false;
    }
    return KemAudioCapturerCoreAudioInitialize();
}

void KemAudioCapturerUninitialize_()
{
    if (g_coreAudio)
        KemAudioCapturerCoreAudioUninitialize();
}

KemAudioCapturer* KemAudioCapturerConstruct_(KemAudioCapturer* c, void*)
{
    return KemAudioCapturerCoreAudioConstruct(c);
}

void KemAudioCapturerDestruct_(KemAudioCapturer* c) { KemAudioCapturerCoreAudioDestruct(c); }
bool KemAudioCapturerStart_(KemAudioCapturer* c) { return KemAudioCapturerCoreAudioStart(c); }

bool KemAudioCapturerStop_(KemAudioCapturer* c)
{
    KemAudioCapturerCoreAudioStop(c);
    return true;
}

bool KemAudioCapturerIsMasterVolumeSupported_(KemAudioCapturer* c, bool* supported)
{
    return KemAudioCapturerCoreAudioIsMasterVolumeSupported(c, supported);
}

bool KemAudioCapturerIsMasterVolumeChangeable_(KemAudioCapturer* c, bool* changeable)
{
    // A control that exists can be changed.
    return KemAudioCapturerCoreAudioIsMasterVolumeSupported(c, changeable);
}

bool KemAudioCapturerSetMasterVolume_(KemAudioCapturer* c, uint32_t level)
{
    return KemAudioCapturerCoreAudioSetMasterVolume(c, level);
}

bool KemAudioCapturerGetMasterVolume_(KemAudioCapturer* c, uint32_t* level)
{
    return KemAudioCapturerCoreAudioGetMasterVolume(c, level);
}

bool KemAudioCapturerSwitchVirtualDevice_(KemAudioCapturer* v, KemAudioCapturer* target)
{
    return KemAudioCapturerCoreAudioSwitchVirtualDevice(v, target);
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
