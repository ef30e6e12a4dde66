// PlatformAlsa: the sound cards through alsa-lib, for the back ends that do without a sound
// server: the PCMs that the configuration's name hints list ("default" first, and the
// default), blocking 16-bit interleaved streams, the queued frames of a playback stream, and
// the capture volume of the PCM's own simple mixer. alsa-lib reads its configuration as
// always (ALSA_CONFIG_PATH names other files, as tests do).
#pragma once

#include <cstdint>

#include "audio/PlatformAudio.h"

struct PlatformAlsaPcm;

// Calls back for "default", then for every hinted PCM of the direction with a description
// (id = PCM name), leaving out converters, effects, "null" and other sound systems' bridges.
bool PlatformAlsaListDevices(PlatformAudioDirection direction, PlatformAudioDeviceFn fn, void* context);
// "default".
bool PlatformAlsaGetDefaultDevice(PlatformAudioDirection direction, char* id, uint32_t size);
// Opens the PCM for 16-bit interleaved samples at exactly that rate. Null with the error.
PlatformAlsaPcm* PlatformAlsaOpen(PlatformAudioDirection direction, const char* name, uint32_t rate,
                                  uint32_t channels, int32_t* error);
// Frames read (waits for them), -1 on failure. Overruns are recovered from.
int32_t PlatformAlsaRead(PlatformAlsaPcm* pcm, int16_t* samples, uint32_t frames);
// False on failure. Underruns are recovered from.
bool PlatformAlsaWrite(PlatformAlsaPcm* pcm, const int16_t* samples, uint32_t frames);
// Frames written and not yet played, -1 when unknown.
int32_t PlatformAlsaDelay(PlatformAlsaPcm* pcm);
// Drops what is queued and makes the stream ready for new samples.
void PlatformAlsaDrop(PlatformAlsaPcm* pcm);
void PlatformAlsaClose(PlatformAlsaPcm* pcm);
// The capture volume of the PCM's own mixer in percent (set clamps to 100): the control device
// the configuration names like the PCM, else its card's; "not supported" without one.
PlatformAudioResult PlatformAlsaSetCaptureVolume(const char* pcm, uint32_t percent);
PlatformAudioResult PlatformAlsaGetCaptureVolume(const char* pcm, uint32_t* percent);
// Percent to a control's value in low..high and back, both rounded.
long PlatformAlsaVolumeFromPercent(uint32_t percent, long low, long high);
uint32_t PlatformAlsaPercentFromVolume(long value, long low, long high);
