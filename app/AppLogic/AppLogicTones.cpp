// The sound thread: its players (ringtone, calling tone, in-call sound, speaker test), the
// outputs they play on, and the end of a sound.
#include "app/AppLogic/AppLogicTones.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "Audio/KemAudioPcmBuffer.h"
#include "Audio/KemMediaFrame.h"
#include "AudioDevice/KemAudioPlaybackDevice.h"
#include "AudioDevice/KemAudioPlaybackManager.h"
#include "AudioDevice/KemAudioPlaybackStream.h"
#include "Os/KemClock.h"
#include "Os/KemLog.h"
#include "Os/KemMemory.h"
#include "Os/KemString.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicCallInternal.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/AppLogic/AppLogicWave.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppLog.h"

// Plays one sound at a time on a thread of its own and hands the GUI's record back when that sound
// is over. AppLogicTonesOnInEvent turns a request into a record and a kind;
// AppLogicStartSoundThread joins the last thread, fills the slot and starts SoundThreadEntry.
// There PlaySound parses the image, opens an output through a table of three functions and feeds
// it frames while the call state and the stop flags allow. The thread's end comes back as an
// internal event, whose handler joins the thread, frees the slot and sends the record. The client
// stop and a failed post take the same last steps, and the atomic exchange in FreeSlot lets just
// one of them send.
#define TONE_CAT AppLogCategory()

namespace
{

// Log texts that differ between the two tones. about, using_, kept and stopped are passed as the
// log format itself with one device name, so each must hold exactly one %s; noDevice and
// disconnected take no argument.
struct ToneTexts
{
    const char* about;
    const char* noDevice;
    const char* using_;
    const char* disconnected;
    const char* kept;
    const char* stopped;
};

const ToneTexts kRingtone = {"About to PlayRingtone on %s",
                             "Couldn't find device to play ringtone",
                             "Using %s to play ringtone",
                             "Audio player is disconnected while playing ringing tone.",
                             "Speaker %s is not stopped after play ringtone as it is used for audio",
                             "Stopped %s after play ringtone"};
const ToneTexts kCallingTone = {"About to Callingtone on %s",
                                "Couldn't find device to play Callingtone",
                                "Using %s to play Callingtone",
                                "Audio player is disconnected while playing Callingtone.",
                                "Speaker %s is not stopped after play Callingtone as it is used for audio",
                                "Stopped %s after play Callingtone"};

// Cuts text that is too long and still terminates it: a 128-byte buffer keeps at most 127
// characters. Null gives an empty string.
void CopyText(char* out, size_t size, const char* text)
{
    snprintf(out, size, "%s", text ? text : "");
}

const char* DisconnectedText(int32_t kind)
{
    switch (kind)
    {
    case APP_LOGIC_SOUND_RINGTONE:
        return kRingtone.disconnected;
    case APP_LOGIC_SOUND_IN_CALL:
        return "Audio player is disconnected while playing tone.";
    default:
        return kCallingTone.disconnected; // the speaker test's text too
    }
}

// Whether the sound of this kind still plays in the current call state.
bool Holds(AppLogic* logic, int32_t kind)
{
    if (logic->sound.stop.load())
        return false;
    const int32_t state = logic->callState.load(std::memory_order_relaxed);
    switch (kind)
    {
    case APP_LOGIC_SOUND_RINGTONE:
        return state == APP_STATE_ANSWERING;
    case APP_LOGIC_SOUND_CALLING_TONE:
        return state == APP_STATE_WAIT_CALLING || state == APP_STATE_CALLING;
    case APP_LOGIC_SOUND_IN_CALL:
        return state == APP_STATE_JOINING || state == APP_STATE_JOINED;
    default:
        // The speaker test needs both conditions: the user's stop sets the flag, while a join ends
        // the test by moving the state away from idle.
        return state == APP_STATE_IDLE && !logic->sound.speakerTestStop.load();
    }
}

// ---- the devices ----

// What the device output opened: a stream on a playback device, and what to undo at the end.
struct DeviceOutput
{
    AppLogic* logic;
    int32_t kind;
    KemAudioPlaybackManager manager; // the tones' private handle
    bool moduleHeld;                 // the manager's module is counted for the handle
    bool managerStarted;
    // Borrowed from the manager handle or from the renderer, so it may be stopped here but is not
    // destroyed.
    KemAudioPlaybackDevice* device;
    // Made by the open step and destroyed by CloseStream; null while no stream was added.
    KemAudioPlaybackStream* stream;
    bool startedHere; // the player started the device and stops it
    char name[128];
};

// The empty braces zero every flag and pointer. CloseDevice relies on that when an open step fails
// halfway, as it undoes just what is marked as done.
DeviceOutput* NewOutput(AppLogic* logic, int32_t kind)
{
    void* memory = KemAllocatorAllocate(logic->allocator, sizeof(DeviceOutput));
    if (!memory)
        return nullptr;
    DeviceOutput* o = new (memory) DeviceOutput{};
    o->logic = logic;
    o->kind = kind;
    return o;
}

void FreeOutput(DeviceOutput* o)
{
    // Read before the destructor runs, because the way to the allocator leads through the object
    // being destroyed.
    KemAllocator* allocator = o->logic->allocator;
    o->~DeviceOutput();
    KemAllocatorDeallocate(allocator, o, sizeof(DeviceOutput));
}

// Starts the device unless it runs (then it is the call's and stays running), adds and starts
// the stream. False when either fails.
bool OpenStream(DeviceOutput* o)
{
    {
        // The check and the start share one hold of the lock, so no other holder can start or stop
        // the device in between and make startedHere wrong.
        KemMutexGuard hold(&o->logic->speakerControlLock);
        if (!KemAudioPlaybackDeviceIsStarted(o->device))
        {
            o->startedHere = KemAudioPlaybackDeviceStart(o->device, 16000, 1, 16, nullptr);
            if (!o->startedHere)
                return false;
        }
    }
    // If this fails after the device was started here, startedHere stays true and CloseDevice
    // stops the device again.
    o->stream = KemAudioPlaybackDeviceAddStream(o->device, o->logic);
    if (!o->stream)
        return false;
    KemAudioPlaybackStreamStart(o->stream);
    return true;
}

// Does nothing when the open step failed before a stream was added. The stream is stopped before
// it is destroyed, and the pointer is cleared so that a second call is harmless.
void CloseStream(DeviceOutput* o)
{
    if (!o->stream)
        return;
    KemAudioPlaybackStreamStop(o->stream);
    KemAudioPlaybackDeviceDestroyStream(o->device, o->stream);
    o->stream = nullptr;
}

// The tones: "Ringtone Device" when a device has exactly that name, else the system default.
bool OpenTone(DeviceOutput* o)
{
    AppLogicSound& sound = o->logic->sound;
    const ToneTexts& texts = o->kind == APP_LOGIC_SOUND_RINGTONE ? kRingtone : kCallingTone;
    // The handle holds the manager's module itself: the tone may start before the devices do.
    o->moduleHeld = KemAudioPlaybackManagerInitialize();
    // Constructed even when the module could not be initialized, so that the destruct in
    // CloseDevice has a matching construct on every path.
    KemAudioPlaybackManagerConstruct(&o->manager, o->logic->allocator);
    o->managerStarted = o->moduleHeld && KemAudioPlaybackManagerStart(&o->manager, nullptr, nullptr);
    if (o->managerStarted && sound.ringtoneDevice[0])
    {
        const uint32_t count = KemAudioPlaybackManagerGetNumDevices(&o->manager);
        // The first exact match, case included, ends the loop through the device test in its
        // condition.
        for (uint32_t i = 0; i < count && !o->device; ++i)
        {
            KemAudioPlaybackDevice* device = KemAudioPlaybackManagerGetDevice(&o->manager, i);
            if (device && strcmp(KemStringGetCStr(KemAudioPlaybackDeviceGetName(device)), sound.ringtoneDevice) == 0)
                o->device = device;
        }
    }
    KEM_LOG_INFO(TONE_CAT, texts.about, o->device ? sound.ringtoneDevice : "DEFAULT");
    // Reached with no device when no name is configured or none matched. A manager that did not
    // start offers no default either, and the tone ends with the error below.
    if (!o->device && o->managerStarted)
        o->device = KemAudioPlaybackManagerGetSystemDefaultDevice(&o->manager);
    if (!o->device)
    {
        KEM_LOG_ERROR(TONE_CAT, "%s", texts.noDevice);
        return false;
    }
    CopyText(o->name, sizeof(o->name), KemStringGetCStr(KemAudioPlaybackDeviceGetName(o->device)));
    KEM_LOG_INFO(TONE_CAT, texts.using_, o->name);
    return OpenStream(o);
}

// The in-call sound: a stream on the call's speaker, which stays the call's.
bool OpenInCall(DeviceOutput* o)
{
    AppLogic* logic = o->logic;
    {
        // Held just for the lookup, so the framework lock is free again before the stream is added
        // and while the sound plays.
        KemMutexGuard hold(&logic->media.frameworkLock);
        AppLogicFramework* f = AppLogicMediaFramework(logic);
        // A framework without a local participant counts as no call: the device stays null and the
        // sound is refused below.
        if (f && f->localParticipant.load())
            o->device = KemAppRendererGetSpeaker(&f->renderer);
    }
    if (!o->device)
    {
        KEM_LOG_WARNING(TONE_CAT, "Invalid object state to play sound");
        return false;
    }
    CopyText(o->name, sizeof(o->name), KemStringGetCStr(KemAudioPlaybackDeviceGetName(o->device)));
    // The device is neither started nor marked as started here, so closing an in-call sound
    // removes the stream and leaves the speaker alone.
    o->stream = KemAudioPlaybackDeviceAddStream(o->device, logic);
    if (!o->stream)
        return false;
    KemAudioPlaybackStreamStart(o->stream);
    return true;
}

// The speaker test: the renderer's speaker, which the test's start selected.
bool OpenSpeakerTest(DeviceOutput* o)
{
    AppLogic* logic = o->logic;
    // Remembered outside the lock so that the two failures get their own log text: no framework
    // object at all, or a framework whose renderer has no speaker.
    bool framework = false;
    {
        KemMutexGuard hold(&logic->media.frameworkLock);
        AppLogicFramework* f = AppLogicMediaFramework(logic);
        framework = f != nullptr;
        if (f)
            o->device = KemAppRendererGetSpeaker(&f->renderer);
    }
    if (!framework)
    {
        KEM_LOG_WARNING(TONE_CAT, "Invalid object state to play sound");
        return false;
    }
    if (!o->device)
    {
        KEM_LOG_WARNING(TONE_CAT, "No speaker is selected to play sound");
        return false;
    }
    CopyText(o->name, sizeof(o->name), KemStringGetCStr(KemAudioPlaybackDeviceGetName(o->device)));
    KEM_LOG_INFO(TONE_CAT, "Using %s to play sound until it is stopped", o->name);
    return OpenStream(o);
}

void CloseDevice(void*, void* output);

// The open function of kDevices. Each kind has its own open step, which may fail at any point and
// leaves the cleaning up to this function.
void* OpenDevice(void*, AppLogic* logic, int32_t kind)
{
    DeviceOutput* o = NewOutput(logic, kind);
    if (!o)
        return nullptr;
    bool ok = false;
    switch (kind)
    {
    case APP_LOGIC_SOUND_RINGTONE:
    case APP_LOGIC_SOUND_CALLING_TONE:
        ok = OpenTone(o);
        break;
    case APP_LOGIC_SOUND_IN_CALL:
        ok = OpenInCall(o);
        break;
    default:
        ok = OpenSpeakerTest(o);
        break;
    }
    if (ok)
        return o;
    // A half-opened output goes through the normal close, so the undo order is kept in one place.
    // The player gets null and must not close anything.
    CloseDevice(nullptr, o);
    return nullptr;
}

bool PlayDevice(void*, void* output, const uint8_t* samples, KemTime presentation)
{
    DeviceOutput* o = static_cast<DeviceOutput*>(output);
    // A stopped stream is the one case that returns false, which makes PlaySound log a disconnect
    // and end the sound.
    if (!KemAudioPlaybackStreamIsStarted(o->stream))
        return false;
    KemAllocator* allocator = o->logic->allocator;
    KemAudioPcmBuffer pcm;
    KemAudioPcmBufferConstruct(&pcm, 16, 16000, 1, allocator);
    // The buffer counts samples, not bytes: 1,280 bytes of 16-bit mono are 640 samples, which at
    // 16,000 per second last 40 ms.
    bool ok = KemAudioPcmBufferAllocate(&pcm, APP_LOGIC_WAVE_FRAME_BYTES / 2, samples);
    KemMediaFrame frame;
    // A frame that cannot be built is left out, yet the function still returns true: the sound
    // goes on with the next frame and keeps its schedule.
    if (ok && KemMediaFrameConstructPcm(&frame, &pcm, presentation, KemTimeGetCurrentWallClockTime(), allocator))
    {
        KemAudioPlaybackStreamPlayAudioFrame(o->stream, &frame);
        // The frame was built on the buffer, so it is destructed first.
        KemMediaFrameDestruct(&frame);
    }
    KemAudioPcmBufferDestruct(&pcm);
    return true;
}

void CloseDevice(void*, void* output)
{
    DeviceOutput* o = static_cast<DeviceOutput*>(output);
    AppLogic* logic = o->logic;
    // The stream goes first in every case, while its device and the manager behind that device
    // still exist.
    CloseStream(o);
    if (o->kind == APP_LOGIC_SOUND_RINGTONE || o->kind == APP_LOGIC_SOUND_CALLING_TONE)
    {
        const ToneTexts& texts = o->kind == APP_LOGIC_SOUND_RINGTONE ? kRingtone : kCallingTone;
        if (o->device)
        {
            // The same lock as in OpenStream, so the stop cannot fall between another holder's
            // check and start of the device.
            KemMutexGuard hold(&logic->speakerControlLock);
            if (o->startedHere)
            {
                KemAudioPlaybackDeviceStop(o->device);
                KEM_LOG_INFO(TONE_CAT, texts.stopped, o->name);
            }
            else
                KEM_LOG_INFO(TONE_CAT, texts.kept, o->name);
        }
        // From here on the steps of OpenTone are undone in reverse: stop the manager, destruct the
        // handle, release the module. The device came from this handle and must not be used
        // afterwards.
        if (o->managerStarted)
            KemAudioPlaybackManagerStop(&o->manager);
        KemAudioPlaybackManagerDestruct(&o->manager);
        if (o->moduleHeld)
            KemAudioPlaybackManagerUninitialize();
    }
    else if (o->kind == APP_LOGIC_SOUND_SPEAKER_TEST && o->device)
    {
        {
            KemMutexGuard hold(&logic->speakerControlLock);
            // A join that ended the test may already play the call on this speaker.
            if (logic->callState.load(std::memory_order_relaxed) != APP_STATE_IDLE)
            {
                KEM_LOG_INFO(TONE_CAT, "Speaker %s is not stopped after playing sound as it is used for audio", o->name);
                // The guard still holds its lock at this point, which is fine because the lock
                // lives in logic and not in the freed output.
                FreeOutput(o);
                return;
            }
            KemAudioPlaybackDeviceStop(o->device);
            KEM_LOG_INFO(TONE_CAT, "Stopped %s after playing sound in idle state", o->name);
        }
        // The renderer has no speaker again until a call or the next test selects one.
        KemMutexGuard hold(&logic->media.frameworkLock);
        if (AppLogicFramework* f = AppLogicMediaFramework(logic))
            if (KemAppRendererGetSpeaker(&f->renderer) == o->device)
                KemAppRendererSetSpeakers(&f->renderer, nullptr, false, 0);
    }
    FreeOutput(o);
}

const AppLogicSoundOutput kDevices = {nullptr, &OpenDevice, &PlayDevice, &CloseDevice};

// ---- the player ----

void PlaySound(AppLogic* logic)
{
    AppLogicSound& sound = logic->sound;
    const int32_t kind = sound.kind;
    AppLogicWave wave;
    const int parsed = LogicParseWaveData(sound.record.data, sound.record.byteLength, &wave);
    if (parsed != APP_LOGIC_WAVE_OK)
    {
        KEM_LOG_WARNING(TONE_CAT, "Invalid sound data (%d)", parsed);
        return;
    }
    if (kind == APP_LOGIC_SOUND_IN_CALL && !LogicWaveIsInCallFormat(&wave))
    {
        KEM_LOG_WARNING(TONE_CAT, "Sound data is not 16-bit mono: %u channels, %u bits", LogicWaveChannels(&wave),
                        LogicWaveBitsPerSample(&wave));
        return;
    }
    // Chosen once per sound, so opening, playing and closing go to the same table.
    const AppLogicSoundOutput* out = sound.output ? sound.output : &kDevices;
    void* output = out->open(out->context, logic, kind);
    if (!output)
        return;
    const KemClock* clock = KemClockGetMonotonic();
    const KemTime frameTime = APP_LOGIC_WAVE_FRAME_MS * KEM_TIME_NS_PER_MS;
    // One schedule for the whole sound: each frame is due 40 ms after the one before, however
    // long the writes and the turn at the end of the image took.
    KemTime t = KemClockNow(clock);
    KemTime presentation = 0; // the in-call sound's own time line
    bool attached = true;
    while (attached && Holds(logic, kind))
    {
        uint32_t offset = 0;
        // A tail shorter than a frame is not played. With 3,000 bytes of data, frames start at 0
        // and 1,280, and the last 440 bytes are skipped before a tone repeats. The offset cannot
        // pass dataSize, so the unsigned subtraction does not wrap.
        while (wave.dataSize - offset >= APP_LOGIC_WAVE_FRAME_BYTES && Holds(logic, kind))
        {
            // The in-call sound is stamped 0, 40, 80 ms from its own start. The others carry
            // monotonic clock times one frame ahead: a frame due at T is stamped T + 40 ms.
            const KemTime stamp = kind == APP_LOGIC_SOUND_IN_CALL ? presentation : t + frameTime;
            if (!out->play(out->context, output, wave.data + offset, stamp))
            {
                KEM_LOG_WARNING(TONE_CAT, "%s", DisconnectedText(kind));
                attached = false;
                break;
            }
            sound.framesPlayed.fetch_add(1);
            offset += APP_LOGIC_WAVE_FRAME_BYTES;
            // Both time lines advance by a fixed step, never from the current time, so one late
            // write does not shift the frames after it. At a repeat, t runs on while the offset
            // starts at zero.
            presentation += frameTime;
            t += frameTime;
            KemThreadSleepUntil(t);
        }
        // The in-call sound plays once; less than one frame of samples is nothing to repeat.
        if (kind == APP_LOGIC_SOUND_IN_CALL || offset == 0)
            break;
        KemThreadSleep(0);
    }
    // Reached after a disconnect too, so every successful open has exactly one close.
    out->close(out->context, output);
}

// After this the GUI may release its image, so for a sound that played it must come after the
// player's last read of the data. Both events carry the same copy of the record.
void SendSoundPlayed(AppLogic* logic, ZivraClientSoundData record)
{
    AppLogicSendOutEvent(logic, ZIVRA_CLIENT_OUT_EVENT_SOUND_PLAYED, &record, sizeof(record));
    AppLogicSendOutEvent(logic, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_SOUND_PLAYED, &record, sizeof(record));
}

// Frees the slot; true when it was taken (the caller gives the record back).
bool FreeSlot(AppLogic* logic)
{
    // Cleared together with the busy flag, as the start sets both.
    logic->tonePlaying.store(false, std::memory_order_relaxed);
    // The exchange reads and clears in one step. If two paths end the same sound, the second sees
    // 0 and does not send the record again.
    return logic->sound.busy.exchange(0) != 0;
}

int32_t SoundThreadEntry(KemThread*, void* data)
{
    AppLogic* logic = static_cast<AppLogic*>(data);
    PlaySound(logic);
    // Cleared once the player is done with it, so a stop meant for this test does not linger after
    // it.
    logic->sound.speakerTestStop.store(0);
    // Every end of the sound thread is reported, so the GUI can release its image.
    if (!OnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_SOUNDTHREADEND, nullptr, 0, logic))
    {
        KEM_LOG_ERROR(TONE_CAT, "OnEvent() returned error!");
        if (logic->sound.kind == APP_LOGIC_SOUND_IN_CALL && AppLogicGetClientState() == 3)
            applogic_call::SendUserMessage(logic, 86);
        // Nobody will handle the end: the slot is freed and the record given back here (once:
        // the stop path takes the same flag), so neither the GUI's image nor the slot is held
        // for ever. The thread is joined at the next start or the stop.
        if (FreeSlot(logic))
            SendSoundPlayed(logic, logic->sound.record);
    }
    return 0;
}

// The built flag makes a repeated call harmless. After AppLogicTonesWaitForSoundThread has joined,
// the later end event finds nothing to join but still frees the slot.
void JoinSoundThread(AppLogicSound& sound)
{
    if (!sound.built)
        return;
    KemThreadJoin(&sound.thread);
    KemThreadDestruct(&sound.thread);
    sound.built = false;
}

const char* ThreadName(int32_t kind)
{
    switch (kind)
    {
    case APP_LOGIC_SOUND_CALLING_TONE:
        return "AppLogicPlayCallingToneSoundThread";
    case APP_LOGIC_SOUND_SPEAKER_TEST:
        return "AppLogicSpeakerTestThread";
    default:
        return "AppLogicPlaySoundThread";
    }
}

// A null or short payload gives an all-zero record with null data; extra bytes are ignored. The
// copy avoids any demand on the payload's alignment.
ZivraClientSoundData RecordOf(const void* payload, uint32_t size)
{
    ZivraClientSoundData record{};
    if (payload && size >= sizeof(record))
        memcpy(&record, payload, sizeof(record));
    return record;
}

void OnGuiPlaySound(AppLogic* logic, const ZivraClientSoundData& record)
{
    if (logic->sound.busy.load())
    {
        KEM_LOG_WARNING(TONE_CAT, "Play Sound Thread created and busy!");
        // A refused sound gets no thread and therefore no end event, so its record is returned
        // right here. It is the new record, not the one that is playing.
        SendSoundPlayed(logic, record);
        return;
    }
    if (!record.data)
    {
        KEM_LOG_WARNING(TONE_CAT, "Play Sound - null  data passed");
        SendSoundPlayed(logic, record);
        return;
    }
    AppLogicStartSoundThread(logic, record, APP_LOGIC_SOUND_IN_CALL);
}

// Unlike the in-call sound, a tone is not checked for null data here: the thread starts, the
// parser rejects the image, and the end event gives the record back.
void OnGuiPlayTone(AppLogic* logic, const ZivraClientSoundData& record, int32_t kind)
{
    if (logic->sound.busy.load())
    {
        KEM_LOG_WARNING(TONE_CAT, "Play Sound Thread created and busy!");
        return;
    }
    AppLogicStartSoundThread(logic, record, kind);
}

} // namespace

bool AppLogicStartSoundThread(AppLogic* logic, const ZivraClientSoundData& record, int32_t kind)
{
    AppLogicSound& sound = logic->sound;
    // Comes before any field is written, because a thread whose end event could not be posted may
    // still be reading the record.
    JoinSoundThread(sound);
    sound.record = record;
    sound.kind = kind;
    sound.framesPlayed.store(0);
    sound.speakerTestStop.store(0);
    sound.ringtoneDevice[0] = '\0';
    if (kind == APP_LOGIC_SOUND_RINGTONE || kind == APP_LOGIC_SOUND_CALLING_TONE)
        if (AppConfiguration* c = logic->account.configuration)
            AppConfigurationGetRingtoneDeviceName(c, sound.ringtoneDevice, sizeof(sound.ringtoneDevice));
    const int32_t priority = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    if (!KemThreadConstruct(&sound.thread, ThreadName(kind), priority, 0, &SoundThreadEntry, logic))
    {
        KEM_LOG_ERROR(TONE_CAT, "KemThreadConstruct() returned error!");
        return false;
    }
    // Set before the thread starts. A sound that fails at once could otherwise free the slot first
    // and have it marked busy afterwards, with nobody left to clear it.
    sound.busy.store(1);
    logic->tonePlaying.store(true, std::memory_order_relaxed);
    if (!KemThreadStart(&sound.thread))
    {
        // The thread never ran, so it is destructed without a join, and built stays false.
        KemThreadDestruct(&sound.thread);
        FreeSlot(logic);
        KEM_LOG_ERROR(TONE_CAT, "KemThreadStart() returned error!");
        return false;
    }
    sound.built = true;
    return true;
}

bool AppLogicTonesOnInEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size)
{
    switch (event)
    {
    case ZIVRA_CLIENT_IN_EVENT_PLAY_SOUND:
        OnGuiPlaySound(logic, RecordOf(payload, size));
        return true;
    case ZIVRA_CLIENT_IN_EVENT_PLAY_RINGTONE:
        OnGuiPlayTone(logic, RecordOf(payload, size), APP_LOGIC_SOUND_RINGTONE);
        return true;
    case ZIVRA_CLIENT_IN_EVENT_PLAY_CALLING_TONE:
        OnGuiPlayTone(logic, RecordOf(payload, size), APP_LOGIC_SOUND_CALLING_TONE);
        return true;
    case ZIVRA_CLIENT_IN_EVENT_START_PRECALL_TEST_SPEAKER:
    {
        // The handler gets a pointer to this local copy, which is valid just for the duration of
        // the call.
        const ZivraClientSoundData record = RecordOf(payload, size);
        AppLogicOnPreCallTestEvent(logic, event, &record);
        return true;
    }
    case ZIVRA_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA:
    case ZIVRA_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE:
    {
        // A payload too short for the action word leaves the action at 0.
        uint32_t action = 0;
        if (payload && size >= sizeof(action))
            memcpy(&action, payload, sizeof(action));
        AppLogicOnPreCallTestEvent(logic, event, &action);
        return true;
    }
    case ZIVRA_CLIENT_IN_EVENT_STOP_PRECALL_TEST_SPEAKER:
        AppLogicOnPreCallTestEvent(logic, event, nullptr);
        return true;
    default:
        return false;
    }
}

// A payload too short for a record sends nothing, where RecordOf alone would yield an empty
// record.
void AppLogicTonesGiveBack(AppLogic* logic, const void* payload, uint32_t size)
{
    if (payload && size >= sizeof(ZivraClientSoundData))
        SendSoundPlayed(logic, RecordOf(payload, size));
}

bool AppLogicTonesOnInternalEvent(AppLogic* logic, uint32_t event)
{
    if (event != APP_INTERNALEVENT_SOUNDTHREADEND)
        return false;
    AppLogicSound& sound = logic->sound;
    // Joined before the slot is freed, so the record is handed back when the thread can no longer
    // touch the image. The slot stays busy until then, which keeps a new sound from replacing the
    // record.
    JoinSoundThread(sound);
    if (FreeSlot(logic))
        SendSoundPlayed(logic, sound.record);
    return true;
}

// The caller must change the call state first; a repeating tone whose state still holds would keep
// the join waiting. The slot stays busy, so new sounds are refused until the end event is handled.
void AppLogicTonesWaitForSoundThread(AppLogic* logic)
{
    // The player reads the call state before each frame: it ends within one once the state
    // no longer holds its sound.
    JoinSoundThread(logic->sound);
}

void AppLogicTonesStop(AppLogic* logic)
{
    AppLogicSound& sound = logic->sound;
    // Must precede the join, since a tone whose call state still holds would go on repeating.
    sound.stop.store(1);
    JoinSoundThread(sound);
    // The end event found the queue stopped: the record goes back here.
    if (FreeSlot(logic))
        SendSoundPlayed(logic, sound.record);
    // Lowered after the join, so the old player has seen it and a sound started later can play.
    sound.stop.store(0);
}

// The pointer is not atomic and the player reads it on its own thread, so it must not change while
// a sound is starting.
void AppLogicTonesSetOutput(AppLogic* logic, const AppLogicSoundOutput* output)
{
    logic->sound.output = output;
}
