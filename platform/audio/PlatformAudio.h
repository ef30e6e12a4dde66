// PlatformAudio: the few things the audio devices need of the machine's sound system:
// the format a device runs at, blocking capture and playback streams, a device's volume in
// percent and real-time scheduling of a device thread. Two forms:
// - the desktop's sound server through libpulse (PulseAudio, or PipeWire's server), the
//   default; PULSE_SERVER picks the server as for any client;
// - an in-memory form whose devices a test declares and feeds: capture reads wait for the
//   packets the test pushes, playback writes wait until the test takes the samples, so the
//   test decides when each packet moves and nothing depends on the wall clock.
// A test selects the in-memory form explicitly and puts the server back when done.
#pragma once

#include <cstdint>

enum PlatformAudioSampleType : uint32_t
{
    PlatformAudioS16 = 0, // signed 16-bit, native order
    PlatformAudioS32 = 1, // signed 32-bit
    PlatformAudioF32 = 2  // 32-bit float, full scale 1.0
};

struct PlatformAudioFormat
{
    PlatformAudioSampleType type;
    uint32_t rate;
    uint32_t channels;
};

enum PlatformAudioDirection : uint32_t
{
    PlatformAudioCapture = 0,
    PlatformAudioPlayback = 1
};

// Answers of the volume calls.
enum PlatformAudioResult : int32_t
{
    PlatformAudioOk = 0,
    PlatformAudioFailed = -1,
    PlatformAudioNotSupported = -2
};

struct PlatformAudioStream;
struct PlatformAudioMemory;

uint32_t PlatformAudioBytesPerSample(PlatformAudioSampleType type);

// The sound server (the default form).
void PlatformAudioUseServer();
// The in-memory form with the given device set; it must outlive every stream opened on it.
void PlatformAudioUseMemory(PlatformAudioMemory* memory);
bool PlatformAudioIsMemory();

// True when the server answers (the in-memory form always does).
bool PlatformAudioIsAvailable();
// The device's own format. False when there is no such device.
bool PlatformAudioGetDeviceFormat(PlatformAudioDirection direction, const char* id, PlatformAudioFormat* format);
// Opens a stream on the device in the given format, packets of periodMs. Null on failure;
// error (may be null) then holds a code of the form (errno or the server's).
PlatformAudioStream* PlatformAudioOpen(PlatformAudioDirection direction, const char* id,
                                       const PlatformAudioFormat* format, uint32_t periodMs, int32_t* error);
// Waits for the next captured packet and copies at most maxFrames of it. The frames copied;
// 0 once the stream was interrupted; -1 when the stream failed.
int32_t PlatformAudioRead(PlatformAudioStream* stream, void* data, uint32_t maxFrames);
// Playback: waits until the device wants the next packet (the server form asks at once and
// lets the write wait). False when interrupted or failed.
bool PlatformAudioWaitReady(PlatformAudioStream* stream);
// Hands the frames over (the server form waits while its buffer is full). False when
// interrupted or failed.
bool PlatformAudioWrite(PlatformAudioStream* stream, const void* data, uint32_t frames);
// On the stream's reading or writing thread: how long the audio the server holds for the
// stream waits there, in ns (capture: taken but not yet read; playback: written but not yet
// heard). -1 when that is not known (the in-memory form).
int64_t PlatformAudioGetLatency(PlatformAudioStream* stream);
// From any thread: the waiting (or next) read or write returns without data.
void PlatformAudioInterrupt(PlatformAudioStream* stream);
// After the reading or writing thread has ended.
void PlatformAudioClose(PlatformAudioStream* stream);
// Volume in percent of the device's nominal level (100 = 0 dB).
PlatformAudioResult PlatformAudioSetVolume(PlatformAudioDirection direction, const char* id, uint32_t percent);
PlatformAudioResult PlatformAudioGetVolume(PlatformAudioDirection direction, const char* id, uint32_t* percent);
// Real-time round-robin scheduling for the calling thread. False with the errno otherwise.
bool PlatformAudioRaiseThreadPriority(int32_t* error);

// Calls back once per device of the direction (monitors of playback devices are not
// microphones): its id, its name for people and its maker ("Unknown" when not known). False
// when the list cannot be read.
typedef void (*PlatformAudioDeviceFn)(void* context, const char* id, const char* name, const char* manufacturer);
bool PlatformAudioListDevices(PlatformAudioDirection direction, PlatformAudioDeviceFn fn, void* context);
// The id of the system's default device of the direction. False when there is none.
bool PlatformAudioGetDefaultDevice(PlatformAudioDirection direction, char* id, uint32_t size);

// Change notifications: fn(context) is called (on a thread of the form's own, or on the
// test's thread for the in-memory form) whenever devices come, go or change or a default
// moves. Null when the server cannot be watched.
struct PlatformAudioWatch;
typedef void (*PlatformAudioChangeFn)(void* context);
PlatformAudioWatch* PlatformAudioWatchStart(PlatformAudioChangeFn fn, void* context);
// After it returns fn is not called any more.
void PlatformAudioWatchStop(PlatformAudioWatch* watch);

// Starts a program found on PATH, without a shell and without arguments (the sound settings
// window); its end is collected in the background. False when it cannot be started.
bool PlatformAudioStartProgram(const char* program);

// In-memory form -------------------------------------------------------------------------

PlatformAudioMemory* PlatformAudioMemoryCreate();
void PlatformAudioMemoryDestroy(PlatformAudioMemory* memory);
// Declares a device. False when the id is taken in that direction.
bool PlatformAudioMemoryAddDevice(PlatformAudioMemory* memory, PlatformAudioDirection direction, const char* id,
                                  const PlatformAudioFormat* format, bool hasVolume);
// The device's name and maker as listed (by default the id and "Unknown").
bool PlatformAudioMemorySetDescription(PlatformAudioMemory* memory, PlatformAudioDirection direction, const char* id,
                                       const char* name, const char* manufacturer);
// The system's default device of the direction (by default the first one declared).
bool PlatformAudioMemorySetDefault(PlatformAudioMemory* memory, PlatformAudioDirection direction, const char* id);
// Tells every watch of the in-memory form that something changed, on the calling thread.
void PlatformAudioMemoryNotify(PlatformAudioMemory* memory);
// Removes a device; an open stream on it fails its next read or write.
bool PlatformAudioMemoryRemoveDevice(PlatformAudioMemory* memory, PlatformAudioDirection direction, const char* id);
// The next device format queries fail (count of them): a device that cannot be opened.
void PlatformAudioMemoryFailFormats(PlatformAudioMemory* memory, uint32_t count);
// The next opens fail (count of them).
void PlatformAudioMemoryFailOpens(PlatformAudioMemory* memory, uint32_t count);
// Opens so far on the device.
uint32_t PlatformAudioMemoryOpenCount(PlatformAudioMemory* memory, PlatformAudioDirection direction,
                                      const char* id);
// The format the device's open stream was opened with. False when none is open.
bool PlatformAudioMemoryStreamFormat(PlatformAudioMemory* memory, PlatformAudioDirection direction, const char* id,
                                     PlatformAudioFormat* format);
// Capture: queues one packet (frames in the stream's format) for the reader. False when no
// stream is open on the device.
bool PlatformAudioMemoryPush(PlatformAudioMemory* memory, const char* id, const void* data, uint32_t frames);
// Capture: waits until the reader has taken every pushed packet and come back for the next
// one (so what it did with them is done). False when no stream is open.
bool PlatformAudioMemoryWaitDrained(PlatformAudioMemory* memory, const char* id);
// Playback: asks the writer for the frames (in the stream's format), waits for them and
// copies them out; the writer produces only while a take waits. False when no stream is open on the device (or it closes meanwhile).
bool PlatformAudioMemoryTake(PlatformAudioMemory* memory, const char* id, void* data, uint32_t frames);
