// The playback back end without a sound server (alsa-lib): one thread per started device
// keeps 20 ms (up to 100 ms after underruns) queued ahead of the card, 20 ms per write.
#pragma once

#include "AudioDevice/KemAudioPlaybackDevice.h"

KemAudioPlaybackDevice* KemAudioPlaybackDeviceDirectSoundConstruct(KemAudioPlaybackDevice* device);
void KemAudioPlaybackDeviceDirectSoundDestruct(KemAudioPlaybackDevice* device);
bool KemAudioPlaybackDeviceDirectSoundStart(KemAudioPlaybackDevice* device);
void KemAudioPlaybackDeviceDirectSoundStop(KemAudioPlaybackDevice* device);
