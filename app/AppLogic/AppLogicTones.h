// AppLogicTones: the sounds the GUI supplies as WAVE images, played on the one sound thread of
// the logic: the ringtone (IN 1001) while an incoming call rings, the calling tone (IN 1002)
// while an outgoing call is placed, the in-call sound (IN 1000) once while the call is joining
// or joined, and the speaker test's sound (IN 3247) until the user stops it. A sound plays its
// samples in 40 ms frames of 1,280 bytes (16 kHz mono), scheduled from an absolute time on the
// monotonic clock so that no loop drifts; the tones and the test repeat without a gap. Every
// end of the sound thread posts internal event 9, whose handler sends OUT 1105 and private OUT
// 201100 with the GUI's record: the GUI keeps its image until then.
//
// The pre-call tests (IN 3245 camera, 3246 microphone, 3247/3248 speaker) answer OUT 2830
// {kind, action, result}; they run only while the call is idle, and a join or the client stop
// ends them.
//
// The thread slot, the record and the test flags are the event thread's; the sound thread reads
// the call state, the stop flags and the output. A device the tone did not start itself (the
// call's speaker) is left running; a device it started is stopped under the logic's
// speakerControlLock.
#pragma once

#include <atomic>
#include <cstdint>

#include "Os/KemThread.h"
#include "Os/KemTime.h"
#include "ZivraClientEvents.h"

struct AppLogic;

// What the sound thread plays.
enum AppLogicSoundKind
{
    APP_LOGIC_SOUND_RINGTONE = 1,
    APP_LOGIC_SOUND_CALLING_TONE = 2,
    APP_LOGIC_SOUND_IN_CALL = 3,
    APP_LOGIC_SOUND_SPEAKER_TEST = 4,
};

// Where the sound thread's frames go. The logic's own output plays on the devices (the tones on
// "Ringtone Device" or the system default through a private playback-manager handle, the in-call
// sound on the call's speaker, the speaker test on the selected speaker made the renderer's);
// tests and benchmarks give a stand-in. Every function runs on the sound thread.
struct AppLogicSoundOutput
{
    void* context;
    // Opens the output for one sound; null when there is nothing to play on (the player ends
    // and still reports its end).
    void* (*open)(void* context, AppLogic* logic, int32_t kind);
    // One frame of APP_LOGIC_WAVE_FRAME_BYTES; false when the output no longer takes frames.
    bool (*play)(void* context, void* output, const uint8_t* samples, KemTime presentation);
    void (*close)(void* context, void* output);
};

// Pre-call test kinds and actions of OUT 2830.
enum AppLogicPreCallTest
{
    APP_PRECALL_SPEAKER = 1,
    APP_PRECALL_MICROPHONE = 2,
    APP_PRECALL_CAMERA = 3,
    APP_PRECALL_START = 1,
    APP_PRECALL_STOP = 2,
    APP_PRECALL_DONE = 1,
    APP_PRECALL_REFUSED = 2,
};

// The sound-thread slot and the pre-call tests (AppLogic::sound).
struct AppLogicSound
{
    KemThread thread{};
    bool built = false;            // event thread: a thread to join
    std::atomic<uint8_t> busy{0};  // set from the start until internal event 9 was handled
    std::atomic<uint8_t> stop{0};  // the client stops: the player ends at its next frame
    ZivraClientSoundData record{}; // the GUI's record, given back with OUT 1105
    int32_t kind = 0;              // AppLogicSoundKind
    char ringtoneDevice[64] = "";  // the configured "Ringtone Device" when the tone started
    const AppLogicSoundOutput* output = nullptr; // null: the devices
    std::atomic<uint32_t> framesPlayed{0};
    // The pre-call tests (changed on the event thread, read by the requests).
    std::atomic<bool> cameraTest{false};
    std::atomic<bool> microphoneTest{false};
    std::atomic<bool> speakerTest{false};
    std::atomic<uint8_t> speakerTestStop{0};
};

// IN 1000 PLAY_SOUND, IN 1001 PLAY_RINGTONE and IN 1002 PLAY_CALLING_TONE (a tone is dropped
// with a WARNING while a sound plays; an in-call sound is given back at once), and the pre-call
// tests IN 3245-3248. False when the number is not one of these.
bool AppLogicTonesOnInEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size);
// A sound refused before any handler saw it (PLAY_SOUND outside a call or while another sound
// plays): OUT 1105 and 201100 with the record at once, on the caller's thread.
void AppLogicTonesGiveBack(AppLogic* logic, const void* payload, uint32_t size);
// Internal event 9: the sound thread joined, the slot freed, OUT 1105 and 201100 sent. False
// for any other number.
bool AppLogicTonesOnInternalEvent(AppLogic* logic, uint32_t event);
// The answer of an incoming call (event thread): waits until the sound thread, whose tone no
// longer holds in the new call state, has ended and joins it; its end event still gives the
// record back.
void AppLogicTonesWaitForSoundThread(AppLogic* logic);
// Ends the running pre-call tests (event thread or the client stop); each one stopped is
// reported with OUT 2830 {kind, 2, 1}. `joining` names the join's failure texts.
void AppLogicStopPreCallTests(AppLogic* logic, bool joining);
// Client stop, after the event thread ended: the player ends and is joined; a sound whose end
// event can no longer be handled is given back here with OUT 1105 and 201100.
void AppLogicTonesStop(AppLogic* logic);
// Replaces the output of the sound thread (null: the devices); set while no sound plays.
void AppLogicTonesSetOutput(AppLogic* logic, const AppLogicSoundOutput* output);

// Starts the sound thread for the record (event thread; the slot is free). False, with the
// slot still free, when the thread cannot be made or started.
bool AppLogicStartSoundThread(AppLogic* logic, const ZivraClientSoundData& record, int32_t kind);
// IN 3245 and 3246 (`data` the action word), 3247 (the sound record) and 3248 (null).
void AppLogicOnPreCallTestEvent(AppLogic* logic, uint32_t event, const void* data);

// The pre-call test steps (event thread). The stops are false when there is no framework object.
bool LogicStartCameraTest(AppLogic* logic);
bool LogicStopCameraTest(AppLogic* logic);
bool LogicStartMicrophoneTest(AppLogic* logic);
bool LogicStopMicrophoneTest(AppLogic* logic);
bool LogicStartSpeakerTest(AppLogic* logic, const ZivraClientSoundData* record);
void LogicStopSpeakerTest(AppLogic* logic);
void LogicSendPrecallTestResult(AppLogic* logic, uint32_t kind, uint32_t action, uint32_t result);
