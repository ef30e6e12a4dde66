// The capture back end over the sound server: one thread per started device reads the
// source at its own format, converts to 16 bits and hands the packets to
// KemAudioCapturerAddSamples.
#pragma once

#include <cstdint>

#include "AudioDevice/KemAudioCapturer.h"

bool KemAudioCapturerCoreAudioInitialize();
void KemAudioCapturerCoreAudioUninitialize();
int KemAudioCapturerCoreAudioGetLogCategory();
// Null, with an ERROR, when the device is unknown to the server.
KemAudioCapturer* KemAudioCapturerCoreAudioConstruct(KemAudioCapturer* capturer);
void KemAudioCapturerCoreAudioDestruct(KemAudioCapturer* capturer);
bool KemAudioCapturerCoreAudioStart(KemAudioCapturer* capturer);
void KemAudioCapturerCoreAudioStop(KemAudioCapturer* capturer);
// Percent of the source's nominal volume.
bool KemAudioCapturerCoreAudioIsMasterVolumeSupported(KemAudioCapturer* capturer, bool* supported);
bool KemAudioCapturerCoreAudioSetMasterVolume(KemAudioCapturer* capturer, uint32_t percent);
bool KemAudioCapturerCoreAudioGetMasterVolume(KemAudioCapturer* capturer, uint32_t* percent);
bool KemAudioCapturerCoreAudioSwitchVirtualDevice(KemAudioCapturer* virtualCapturer, KemAudioCapturer* target);
// One packet as the thread got it (frames of the state's format): converted and delivered in
// pieces of at most one conversion block; captureTime is the wall-clock time of its first
// frame (0: its length before now). Exposed for the conversion tests.
bool KemAudioCapturerCoreAudioDeliver(KemAudioCapturer* capturer, const void* data, uint32_t frames,
                                      KemTime captureTime);
