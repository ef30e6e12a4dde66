// The playback back end over the sound server: one thread per started device pulls 20 ms
// of the mix at a time, converts it to the device's samples and writes it.
#pragma once

#include "AudioDevice/KemAudioPlaybackDevice.h"

bool KemAudioPlaybackDeviceCoreAudioInitialize();
void KemAudioPlaybackDeviceCoreAudioUninitialize();
int KemAudioPlaybackDeviceCoreAudioGetLogCategory();
bool KemAudioPlaybackDeviceCoreAudioStart(KemAudioPlaybackDevice* device);
void KemAudioPlaybackDeviceCoreAudioStop(KemAudioPlaybackDevice* device);
// Moves a started virtual device to the target: restarts it there with the same format and
// listener, and keeps every stream with its settings (buffers emptied).
bool KemAudioPlaybackDeviceCoreAudioSwitchVirtualDevice(KemAudioPlaybackDevice* virtualDevice,
                                                        KemAudioPlaybackDevice* target);
