// What the two forms of PlatformAudio share: the stream base and the sound-server form's
// entry points, dispatched to by PlatformAudio.cpp.
#pragma once

#include "audio/PlatformAudio.h"

struct PlatformAudioStream
{
    virtual ~PlatformAudioStream() = default;
    virtual int32_t Read(void* data, uint32_t maxFrames) = 0;
    virtual bool Write(const void* data, uint32_t frames) = 0;
    virtual bool WaitReady() { return true; }
    // Nanoseconds of audio the form holds for the stream, -1 when it cannot tell.
    virtual int64_t Latency() { return -1; }
    virtual void Interrupt() = 0;
};

namespace platform_audio_server
{
bool IsAvailable();
bool GetDeviceFormat(PlatformAudioDirection direction, const char* id, PlatformAudioFormat* format);
PlatformAudioStream* Open(PlatformAudioDirection direction, const char* id, const PlatformAudioFormat* format,
                          uint32_t periodMs, int32_t* error);
bool ListDevices(PlatformAudioDirection direction, PlatformAudioDeviceFn fn, void* context);
bool GetDefaultDevice(PlatformAudioDirection direction, char* id, uint32_t size);
PlatformAudioWatch* WatchStart(PlatformAudioChangeFn fn, void* context);
void WatchStop(PlatformAudioWatch* watch);
PlatformAudioResult SetVolume(PlatformAudioDirection direction, const char* id, uint32_t percent);
PlatformAudioResult GetVolume(PlatformAudioDirection direction, const char* id, uint32_t* percent);
} // namespace platform_audio_server
