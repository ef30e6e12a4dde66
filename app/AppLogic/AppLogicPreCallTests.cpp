// The pre-call tests: the camera's self-view, the microphone captured without a conference and
// the speaker playing the GUI's sound until the user stops it (IN 3245-3248, OUT 2830).
#include <cstring>

#include "Os/KemLog.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicLayout.h"
#include "app/AppLogic/AppLogicAudioSettings.h"
#include "app/AppLogic/AppLogicDevices.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/AppLogic/AppLogicShareExport.h"
#include "app/AppLogic/AppLogicTones.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppLog.h"

// Runs the camera, microphone and speaker checks a user can make before a call. A GUI event enters
// through AppLogicOnPreCallTestEvent, which hands it to the handler of one device; the handler
// looks at the call state and the device's running flag, calls the matching start or stop function
// and reports the outcome with an out event. The running flags live in logic->sound, and one
// further flag in logic->devices tells that a test is on. The media framework object is built on
// demand and its capturer and renderer are used here under media.frameworkLock.
// AppLogicStopPreCallTests ends what is still running, for instance when a conference is joined.
#define TEST_CAT AppLogCategory()

namespace
{

const uint32_t kNoDevice = 30; // a selection at or above this is none

// A relaxed load gives a snapshot and orders nothing else. The handlers read the state again for
// their log lines, so the number logged may be newer than the one that was refused.
int32_t State(AppLogic* logic)
{
    return logic->callState.load(std::memory_order_relaxed);
}

// One flag shared by the three tests, not a count: the latest call decides its value. Without a
// devices object there is nowhere to keep it and the call does nothing.
void SetPreCallTestMode(AppLogic* logic, bool on)
{
    if (logic->devices)
        logic->devices->preCallTest.store(on);
}

// The framework object, built when there is none; false (with the warning) when it cannot be.
bool EnsureFramework(AppLogic* logic, const char* failure)
{
    if (AppLogicMediaFramework(logic))
        return true;
    if (CreateKemAppObj(logic))
        return true;
    KEM_LOG_WARNING(TEST_CAT, "%s", failure);
    return false;
}

// Keeps the camera the capturer already holds when its video preference equals the configured one;
// otherwise clears it and lets SelectCamera choose again. With preference 1 in use and 2
// configured, the camera is cleared, and an answer of 0 from SelectCamera is a success while 30 or
// more is a failure.
bool SelectCameraForTest(AppLogic* logic)
{
    AppLogicDevices* d = logic->devices;
    bool selected = false, preferencesEqual = false;
    {
        KemMutexGuard hold(&logic->media.frameworkLock);
        AppLogicFramework* f = AppLogicMediaFramework(logic);
        selected = f && KemAppCapturerGetCamera(&f->capturer);
        AppConfiguration* c = logic->account.configuration;
        // Without devices or a configuration the preferences count as different, so a new
        // selection is made rather than trusting a camera whose settings cannot be compared.
        preferencesEqual = d && c && AppConfigurationGetVideoPreferences(c) == d->videoPreference.load();
        // Other preferences than those in use: the camera is chosen again with them.
        if (selected && !preferencesEqual)
            KemAppCapturerSetCamera(&f->capturer, nullptr, nullptr, 0, false);
    }
    if (selected && preferencesEqual)
        return true;
    // Called after the block above has released frameworkLock; keep the selection outside that
    // scope.
    if (SelectCamera(logic) < kNoDevice)
        return true;
    KEM_LOG_WARNING(TEST_CAT, "Failed to select camera to start camera test");
    return false;
}

// Simpler than the camera's counterpart: a microphone already held by the capturer is kept as it
// is, with no comparison of preferences.
bool SelectMicrophoneForTest(AppLogic* logic)
{
    {
        KemMutexGuard hold(&logic->media.frameworkLock);
        AppLogicFramework* f = AppLogicMediaFramework(logic);
        if (f && KemAppCapturerGetMicrophone(&f->capturer))
            return true;
    }
    if (SelectMic(logic) < kNoDevice)
        return true;
    KEM_LOG_WARNING(TEST_CAT, "Failed to select microphone to start microphone test");
    return false;
}

// Starts the capture under frameworkLock and does the volume work after releasing it. A failed
// start returns before the master volume is saved or raised, so there is nothing for the caller to
// restore.
bool StartMicrophoneForTest(AppLogic* logic)
{
    bool started = false;
    {
        KemMutexGuard hold(&logic->media.frameworkLock);
        AppLogicFramework* f = AppLogicMediaFramework(logic);
        started = f && KemAppCapturerStartMicrophoneForTest(&f->capturer);
    }
    if (!started)
    {
        KEM_LOG_WARNING(TEST_CAT, "Failed to start microphone for testing");
        return false;
    }
    // The volume to restore is read again before it is raised: a microphone kept from an
    // earlier test had its saved volume cleared by that test's restore, and restoring a
    // cleared one would silence the microphone for every program.
    if (logic->devices && !logic->devices->masterVolumeRaised.load())
        LogicSaveMicMasterVolume(logic);
    // Must follow the save above: in the other order the raised level would be recorded as the
    // user's own and put back when the test ends.
    LogicApplyMicrophoneVolume(logic, true);
    return true;
}

// Each path through this handler sends exactly one result, which repeats the requested action, so
// the GUI can pair answers with requests. A start needs the idle state; a start during a running
// test restarts it; an unknown action is refused.
void OnGuiPrecallTestCamera(AppLogic* logic, uint32_t action)
{
    AppLogicSound& s = logic->sound;
    if (action == APP_PRECALL_START)
    {
        if (State(logic) != APP_STATE_IDLE)
        {
            KEM_LOG_WARNING(TEST_CAT, "Ignoring the request to test camera. Call state %d is not valid for this action",
                            (int)State(logic));
            LogicSendPrecallTestResult(logic, APP_PRECALL_CAMERA, action, APP_PRECALL_REFUSED);
            return;
        }
        if (s.cameraTest)
        {
            KEM_LOG_WARNING(TEST_CAT,
                            "Request to test camera when camera test is already ongoing. Restarting the current test");
            // The answer is not looked at: this stop fails when there is no framework object, and
            // the start below builds one in that case.
            LogicStopCameraTest(logic);
        }
        const bool ok = LogicStartCameraTest(logic);
        if (ok)
            SetPreCallTestMode(logic, true);
        LogicSendPrecallTestResult(logic, APP_PRECALL_CAMERA, action, ok ? APP_PRECALL_DONE : APP_PRECALL_REFUSED);
        return;
    }
    if (action == APP_PRECALL_STOP)
    {
        if (!s.cameraTest)
        {
            KEM_LOG_WARNING(TEST_CAT, "Ignoring the request to stop camera test as the test is not ongoing.");
            LogicSendPrecallTestResult(logic, APP_PRECALL_CAMERA, action, APP_PRECALL_REFUSED);
            return;
        }
        // A failed stop leaves both the running flag and the test mode set, so the GUI can ask for
        // the stop again.
        if (!LogicStopCameraTest(logic))
        {
            LogicSendPrecallTestResult(logic, APP_PRECALL_CAMERA, action, APP_PRECALL_REFUSED);
            return;
        }
        SetPreCallTestMode(logic, false);
        LogicSendPrecallTestResult(logic, APP_PRECALL_CAMERA, action, APP_PRECALL_DONE);
        {
            // Once more, under the same lock: a frame read back while the result went out.
            KemMutexGuard exportHold(&logic->sharedMemLock);
            ClearSharedMemBuffer(logic, false);
        }
        return;
    }
    KEM_LOG_WARNING(TEST_CAT, "Ignoring the request to test camera. Requested action %d is unknown", (int)action);
    LogicSendPrecallTestResult(logic, APP_PRECALL_CAMERA, action, APP_PRECALL_REFUSED);
}

// Follows the camera handler's protocol, one result for each request and a restart when a test is
// running. There is no picture to remove from the shared memory, so the stop ends with the result.
void OnGuiPrecallTestMicrophone(AppLogic* logic, uint32_t action)
{
    AppLogicSound& s = logic->sound;
    if (action == APP_PRECALL_START)
    {
        if (State(logic) != APP_STATE_IDLE)
        {
            KEM_LOG_WARNING(TEST_CAT,
                            "Ignoring the request to test microphone. Call state %d is not valid for this action",
                            (int)State(logic));
            LogicSendPrecallTestResult(logic, APP_PRECALL_MICROPHONE, action, APP_PRECALL_REFUSED);
            return;
        }
        if (s.microphoneTest)
        {
            KEM_LOG_WARNING(
                TEST_CAT, "Request to test microphone when microphone test is already ongoing. Restarting the current test");
            LogicStopMicrophoneTest(logic);
        }
        const bool ok = LogicStartMicrophoneTest(logic);
        if (ok)
            SetPreCallTestMode(logic, true);
        LogicSendPrecallTestResult(logic, APP_PRECALL_MICROPHONE, action, ok ? APP_PRECALL_DONE : APP_PRECALL_REFUSED);
        return;
    }
    if (action == APP_PRECALL_STOP)
    {
        if (!s.microphoneTest)
        {
            KEM_LOG_WARNING(TEST_CAT, "Ignoring the request to stop microphone test as the test is not ongoing.");
            LogicSendPrecallTestResult(logic, APP_PRECALL_MICROPHONE, action, APP_PRECALL_REFUSED);
            return;
        }
        if (!LogicStopMicrophoneTest(logic))
        {
            LogicSendPrecallTestResult(logic, APP_PRECALL_MICROPHONE, action, APP_PRECALL_REFUSED);
            return;
        }
        SetPreCallTestMode(logic, false);
        LogicSendPrecallTestResult(logic, APP_PRECALL_MICROPHONE, action, APP_PRECALL_DONE);
        return;
    }
    KEM_LOG_WARNING(TEST_CAT, "Ignoring the request to test microphone. Requested action %d is unknown", (int)action);
    LogicSendPrecallTestResult(logic, APP_PRECALL_MICROPHONE, action, APP_PRECALL_REFUSED);
}

// A start during a running test stops that test and is refused, unlike the camera and microphone,
// which restart. The stop is just a signal to the player, which may still be busy when this
// function returns; the GUI has to ask again for a new sound.
void OnGuiPrecallTestSpeakerStart(AppLogic* logic, const ZivraClientSoundData* record)
{
    if (State(logic) != APP_STATE_IDLE)
    {
        KEM_LOG_WARNING(TEST_CAT, "Ignoring the request to test speaker. Call state %d is not valid for this action",
                        (int)State(logic));
        LogicSendPrecallTestResult(logic, APP_PRECALL_SPEAKER, APP_PRECALL_START, APP_PRECALL_REFUSED);
        return;
    }
    if (logic->sound.speakerTest)
    {
        KEM_LOG_WARNING(TEST_CAT, "Request to test speaker when speaker test is already ongoing. Stopping the speaker test");
        LogicStopSpeakerTest(logic);
        LogicSendPrecallTestResult(logic, APP_PRECALL_SPEAKER, APP_PRECALL_START, APP_PRECALL_REFUSED);
        return;
    }
    const bool ok = LogicStartSpeakerTest(logic, record);
    if (ok)
        SetPreCallTestMode(logic, true);
    LogicSendPrecallTestResult(logic, APP_PRECALL_SPEAKER, APP_PRECALL_START, ok ? APP_PRECALL_DONE : APP_PRECALL_REFUSED);
}

void OnGuiPrecallTestSpeakerStop(AppLogic* logic)
{
    if (!logic->sound.speakerTest)
    {
        KEM_LOG_WARNING(TEST_CAT, "Ignoring the request to stop speaker test as the test is not ongoing.");
        LogicSendPrecallTestResult(logic, APP_PRECALL_SPEAKER, APP_PRECALL_STOP, APP_PRECALL_REFUSED);
        return;
    }
    // Without the framework object the stop is refused and speakerTest stays set.
    if (!AppLogicMediaFramework(logic))
    {
        KEM_LOG_WARNING(TEST_CAT, "Stop speaker test failed.");
        LogicSendPrecallTestResult(logic, APP_PRECALL_SPEAKER, APP_PRECALL_STOP, APP_PRECALL_REFUSED);
        return;
    }
    LogicStopSpeakerTest(logic);
    SetPreCallTestMode(logic, false);
    LogicSendPrecallTestResult(logic, APP_PRECALL_SPEAKER, APP_PRECALL_STOP, APP_PRECALL_DONE);
}

} // namespace

// Sends three words in the order kind, action, result. It is also used by
// AppLogicStopPreCallTests, so the GUI can receive a stop result it did not ask for.
void LogicSendPrecallTestResult(AppLogic* logic, uint32_t kind, uint32_t action, uint32_t result)
{
    ZivraClientOutEventPrecallTestResult out{kind, action, result};
    AppLogicSendOutEvent(logic, ZIVRA_CLIENT_OUT_EVENT_PRECALL_TEST_RESULT, &out, sizeof(out));
}

// Checks the state itself, so it does not depend on the handler having done so. The steps build on
// each other: framework object, then a selected camera, then the preview. cameraTest is set last,
// so a failure at an earlier step does not mark a test as running.
bool LogicStartCameraTest(AppLogic* logic)
{
    if (State(logic) != APP_STATE_IDLE)
    {
        KEM_LOG_WARNING(TEST_CAT, "Call processing state %d is invalid to start camera test", (int)State(logic));
        return false;
    }
    if (!EnsureFramework(logic, "start camera test - CreateKemAppObj() returned error!"))
        return false;
    if (!SelectCameraForTest(logic))
        return false;
    {
        KemMutexGuard hold(&logic->media.frameworkLock);
        // Looked up again under the lock, because the object found or built by EnsureFramework
        // could have gone while the lock was not held.
        AppLogicFramework* f = AppLogicMediaFramework(logic);
        if (!f)
            return false;
        KemAppRendererSetPreviewMode(&f->renderer, 2);
        if (!KemAppCapturerStartPreview(&f->capturer, &f->renderer))
        {
            KEM_LOG_WARNING(TEST_CAT, "Failed to start self-view as part of starting camera test");
            return false;
        }
        f->previewStarted = true;
    }
    logic->sound.cameraTest = true;
    KEM_LOG_INFO(TEST_CAT, "Camera test started");
    return true;
}

// Takes frameworkLock first and sharedMemLock second and holds both until it returns. Code that
// needs both locks must keep this order, or two threads could wait for each other. With no
// framework object it returns false and leaves cameraTest as it was.
bool LogicStopCameraTest(AppLogic* logic)
{
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (!f)
    {
        KEM_LOG_WARNING(TEST_CAT, "Stop camera test failed to stop self-view.");
        return false;
    }
    // Under the export's lock, so that no frame of the preview is exported afterwards.
    KemMutexGuard exportHold(&logic->sharedMemLock);
    KemAppCapturerStopPreview(&f->capturer);
    f->previewStarted = false;
    logic->sound.cameraTest = false;
    KEM_LOG_INFO(TEST_CAT, "Camera test stopped");
    // The last preview frame does not stay in the export (nothing without it).
    ClearSharedMemBuffer(logic, false);
    return true;
}

// Same order of steps as the camera's start, but the running flag goes up before the capture
// begins and is taken back when the capture fails.
bool LogicStartMicrophoneTest(AppLogic* logic)
{
    if (State(logic) != APP_STATE_IDLE)
    {
        KEM_LOG_WARNING(TEST_CAT, "Call processing state %d is invalid to start microphone test", (int)State(logic));
        return false;
    }
    if (!EnsureFramework(logic, "Start microphone test - CreateKemAppObj() returned error!"))
        return false;
    if (!SelectMicrophoneForTest(logic))
        return false;
    // The flag first: the volume handling reads it.
    logic->sound.microphoneTest = true;
    if (!StartMicrophoneForTest(logic))
    {
        logic->sound.microphoneTest = false;
        KEM_LOG_WARNING(TEST_CAT, "Failed to start microphone test");
        return false;
    }
    KEM_LOG_INFO(TEST_CAT, "Microphone test started");
    return true;
}

// Undoes the start in two parts: the capture ends under frameworkLock, then the volume is put back
// without it. If the framework object is missing, neither the volume nor the flag is touched.
bool LogicStopMicrophoneTest(AppLogic* logic)
{
    {
        KemMutexGuard hold(&logic->media.frameworkLock);
        AppLogicFramework* f = AppLogicMediaFramework(logic);
        if (!f)
        {
            KEM_LOG_WARNING(TEST_CAT, "Stop microphone test failed.");
            return false;
        }
        KemAppCapturerStopMicrophone(&f->capturer, false);
    }
    // Before the flag is cleared, mirroring the start: microphoneTest stays true for as long as
    // the volume handling is at work.
    LogicRestoreMicMasterVolume(logic);
    logic->sound.microphoneTest = false;
    KEM_LOG_INFO(TEST_CAT, "Microphone test stopped");
    return true;
}

// Refuses while a sound is being played, whoever started it, since there is one player. The record
// must carry sound data, and a speaker must be selected before the thread starts. speakerTest is
// set once the thread has been started, so no failure above leaves it on.
bool LogicStartSpeakerTest(AppLogic* logic, const ZivraClientSoundData* record)
{
    AppLogicSound& s = logic->sound;
    if (s.busy.load())
    {
        KEM_LOG_WARNING(TEST_CAT, "Play Sound Thread created and busy - Multiple players are not allowed");
        return false;
    }
    if (!record || !record->data)
    {
        KEM_LOG_WARNING(TEST_CAT, "Starting speaker for test is not allowed when soundData is null");
        return false;
    }
    if (State(logic) != APP_STATE_IDLE)
    {
        KEM_LOG_WARNING(TEST_CAT, "start speaker test - allowed only in idle state (%d)", (int)State(logic));
        return false;
    }
    if (!EnsureFramework(logic, "start speaker test - CreateKemAppObj() returned error!"))
        return false;
    // The selected speaker becomes the renderer's (started, with the user's volume); the player
    // takes it from there.
    if (SelectSpeaker(logic) >= kNoDevice)
    {
        KEM_LOG_WARNING(TEST_CAT, "No speaker is selected to play sound");
        return false;
    }
    if (!AppLogicStartSoundThread(logic, *record, APP_LOGIC_SOUND_SPEAKER_TEST))
        return false;
    s.speakerTest = true;
    KEM_LOG_INFO(TEST_CAT, "Speaker test started");
    return true;
}

// Signals the player through speakerTestStop and returns at once, without waiting for its thread.
// The test may therefore be marked as stopped while the sound thread is still busy, and a new
// start in that moment is refused.
void LogicStopSpeakerTest(AppLogic* logic)
{
    logic->sound.speakerTest = false;
    logic->sound.speakerTestStop.store(1);
    KEM_LOG_INFO(TEST_CAT, "Speaker test stopped");
}

void AppLogicOnPreCallTestEvent(AppLogic* logic, uint32_t event, const void* data)
{
    // Stays 0 when the event came without data. The word is copied rather than read through a
    // pointer, as the payload need not be aligned.
    uint32_t action = 0;
    if (data && (event == ZIVRA_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA || event == ZIVRA_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE))
        memcpy(&action, data, sizeof(action));
    switch (event)
    {
    case ZIVRA_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA:
        OnGuiPrecallTestCamera(logic, action);
        break;
    case ZIVRA_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE:
        OnGuiPrecallTestMicrophone(logic, action);
        break;
    case ZIVRA_CLIENT_IN_EVENT_START_PRECALL_TEST_SPEAKER:
        OnGuiPrecallTestSpeakerStart(logic, static_cast<const ZivraClientSoundData*>(data));
        break;
    // Whatever is not one of the three events above stops the speaker test, so the caller must
    // pass pre-call test events and nothing else.
    default:
        OnGuiPrecallTestSpeakerStop(logic);
        break;
    }
}

// Ends the running tests and reports each successful stop to the GUI. A stop that fails sends no
// result, and it is logged when a join caused it. Example: with joining true and default rendering
// off the camera test goes on, while the speaker and microphone tests are stopped; with joining
// false all three are.
void AppLogicStopPreCallTests(AppLogic* logic, bool joining)
{
    AppLogicSound& s = logic->sound;
    // A join spares the camera test while the GUI renders the video itself (default rendering
    // off, IN 503): the preview is the GUI's then.
    if (s.cameraTest && !(joining && logic->layout.defaultRenderingOff.load()))
    {
        if (LogicStopCameraTest(logic))
            LogicSendPrecallTestResult(logic, APP_PRECALL_CAMERA, APP_PRECALL_STOP, APP_PRECALL_DONE);
        else if (joining)
            KEM_LOG_WARNING(TEST_CAT, "Stopping pre-view that is part of camera test while joining to conference failed.");
    }
    if (s.speakerTest)
    {
        LogicStopSpeakerTest(logic);
        LogicSendPrecallTestResult(logic, APP_PRECALL_SPEAKER, APP_PRECALL_STOP, APP_PRECALL_DONE);
    }
    if (s.microphoneTest)
    {
        if (LogicStopMicrophoneTest(logic))
            LogicSendPrecallTestResult(logic, APP_PRECALL_MICROPHONE, APP_PRECALL_STOP, APP_PRECALL_DONE);
        else if (joining)
            KEM_LOG_WARNING(TEST_CAT, "Stopping microphone test while joining to conference failed.");
    }
    // Cleared in each case, also when the camera test was spared or a stop failed.
    SetPreCallTestMode(logic, false);
}
