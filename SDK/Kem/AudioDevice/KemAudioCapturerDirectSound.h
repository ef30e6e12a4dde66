// The capture back end without a sound server (alsa-lib): the PCM of the device id opened at
// the requested rate or, refused, at half of it as long as that is 8 kHz or more; one thread
// per started device reads one packet interval at a time.
#pragma once

#include "AudioDevice/KemAudioCapturer.h"

KemAudioCapturer* KemAudioCapturerDirectSoundConstruct(KemAudioCapturer* capturer);
void KemAudioCapturerDirectSoundDestruct(KemAudioCapturer* capturer);
bool KemAudioCapturerDirectSoundStart(KemAudioCapturer* capturer);
void KemAudioCapturerDirectSoundStop(KemAudioCapturer* capturer);
bool KemAudioCapturerDirectSoundIsMasterVolumeSupported(KemAudioCapturer* capturer, bool* supported);
bool KemAudioCapturerDirectSoundSetMasterVolume(KemAudioCapturer* capturer, uint32_t percent);
bool KemAudioCapturerDirectSoundGetMasterVolume(KemAudioCapturer* capturer, uint32_t* percent);
