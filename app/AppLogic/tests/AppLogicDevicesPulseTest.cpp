// Microphones and speakers of a private sound server (null sinks and sources of chosen
// descriptions) through the logic: the lists against what pactl prints, modules loaded and
// unloaded, the selection across program starts on the settings file (a new process each),
// the master volume raised and restored, volumes and mutes. The server is started once for the suite; without
// pulseaudio the suite skips.
#include <gtest/gtest.h>

#include "AppLogicDevicesTesting.h"
#include "AudioDevice/KemCoreAudio.h"
#include "AudioDevice/testing/KemPulseServer.h"
#include "app/AppLogic/tests/AppLogicSoundTesting.h"
#include "ZivraClientRequests.h"
#include "Os/testing/KemLogRecorder.h"
#include "app/AppLogic/AppLogicAudioSettings.h"
#include "audio/PlatformAudio.h"

using namespace app_devices_test;

namespace
{

const uint32_t MIC = APP_DEVICE_MICROPHONE, SPK = APP_DEVICE_SPEAKER;

// The property word as the server's script takes it.
std::string Sink(const std::string& name, const std::string& description)
{
    return "module-null-sink sink_name=" + name + " rate=32000 channels=1 sink_properties=\"device.description='" +
           description + "'\"";
}
// The same as one shell word for pactl, which joins its words into the module's arguments.
std::string LoadSink(const std::string& name, const std::string& description)
{
    return "pactl load-module module-null-sink sink_name=" + name +
           " rate=32000 channels=1 \"sink_properties=\\\"device.description='" + description + "'\\\"\"";
}
std::string Source(const std::string& name, const std::string& description)
{
    return "module-null-source source_name=" + name + " rate=32000 channels=1 description=\"" + description + "\"";
}
std::string LoadSource(const std::string& name, const std::string& description)
{
    return "pactl load-module module-null-source source_name=" + name + " rate=32000 channels=1 'description=\"" +
           description + "\"'";
}

// The descriptions pactl prints for sinks or sources (a sink's monitor is not a microphone),
// in its order.
std::vector<std::string> Pactl(const char* what)
{
    const std::string script =
        std::string("pactl -f json list ") + what +
        " | python3 -c \"import json,sys\nfor d in json.load(sys.stdin):\n"
        "    if d.get('properties', {}).get('device.class') != 'monitor': print(d['description'])\"";
    int status = -1;
    const std::string out = RunOutput(script, &status);
    EXPECT_EQ(status, 0) << script;
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i] == '\n')
        {
            lines.push_back(out.substr(start, i - start));
            start = i + 1;
        }
    return lines;
}

std::string Command(const std::string& command)
{
    int status = -1;
    std::string out = RunOutput(command, &status);
    EXPECT_EQ(status, 0) << command;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

class AppLogicDevicesPulse : public AppLogicDevicesTest
{
protected:
    static void SetUpTestSuite()
    {
        sound_.Start({"load-module " + Sink("spk_one", "Speaker One"),
                      "load-module " + Sink("spk_two", "Speaker Two"),
                      "load-module " + Source("mic_one", "Mic One"),
                      "load-module " + Source("mic_two", "Mic Two"), "set-default-sink spk_one",
                      "set-default-source mic_one"});
    }
    static void TearDownTestSuite() { sound_.Stop(); }
    void SetUp() override
    {
        if (!sound_.available)
            GTEST_SKIP() << "no sound server for the test: " << sound_.skipReason;
        AppLogicDevicesTest::SetUp();
        app_sound_test::UseSoundServer();
    }
    void TearDown() override
    {
        if (!sound_.available)
            return;
        clock_.Release();
        AppLogicDevicesTest::TearDown();
    }
    uint32_t IndexOf(uint32_t kind, const char* name) { return DeviceSelectionManagerGetDeviceIndexByName(kind, name); }
    static inline app_sound_test::SuiteSoundServer sound_;
    VirtualSleep clock_;
};

TEST_F(AppLogicDevicesPulse, ListsEqualTheServersAndModulesComeAndGo)
{
    StartLogic();
    std::vector<std::string> speakers{"Same as system"}, mics{"Same as system"};
    for (const std::string& s : Pactl("sinks"))
        speakers.push_back(s);
    for (const std::string& s : Pactl("sources"))
        mics.push_back(s);
    EXPECT_EQ(speakers.size(), 3u);
    EXPECT_EQ(mics.size(), 3u);
    EXPECT_EQ(Names(SPK), speakers);
    EXPECT_EQ(Names(MIC), mics);
    AppLogicDeviceCache cache;
    AppLogicDevicesCopyCache(&logic_, SPK, &cache);
    ASSERT_EQ(cache.count, 3u);
    EXPECT_STREQ(cache.names[0], "Same as system");
    EXPECT_STREQ(cache.physical[0], "Speaker One") << "the system's default behind the virtual device";

    // A module loaded: the speaker appears and is reported at once.
    logic_.callState = APP_STATE_JOINED;
    out_.Clear();
    const std::string module = Command(LoadSink("spk_three", "Speaker Three"));
    ASSERT_TRUE(KemTestWaitUntil([&] { return out_.Count(ZIVRA_CLIENT_OUT_EVENT_DEVICES_CHANGED) == 1; }));
    Drain();
    EXPECT_EQ(out_.Kinds(ZIVRA_CLIENT_OUT_EVENT_DEVICES_CHANGED), std::vector<uint32_t>{SPK});
    speakers.push_back("Speaker Three");
    EXPECT_EQ(Names(SPK), speakers);
    // In use and unloaded: reported after the grace, the replacement after 3 s.
    EXPECT_EQ(AppLogicDevicesSelectByIndex(&logic_, SPK, (int32_t)IndexOf(SPK, "Speaker Three"), 1, 2), 0u);
    ASSERT_NE(media_.Get(SPK), nullptr);
    out_.Clear();
    Command("pactl unload-module " + module);
    ASSERT_TRUE(KemTestWaitUntil([&] { return Live() == 1; }));
    Drain();
    EXPECT_EQ(Selected(SPK).empty(), false);
    EXPECT_NE(Selected(SPK), "Speaker Three");
    clock_.Advance(500, [&] { return Live(); });
    EXPECT_EQ(out_.Kinds(ZIVRA_CLIENT_OUT_EVENT_DEVICES_CHANGED), std::vector<uint32_t>{SPK});
    clock_.Advance(2500, [&] { return Live(); });
    auto lost = out_.Of(ZIVRA_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED);
    ASSERT_EQ(lost.size(), 1u);
    ZivraClientOutEventDeviceSelectionChanged r{};
    memcpy(&r, lost[0].bytes.data(), sizeof(r));
    EXPECT_EQ(r.kind, SPK);
    EXPECT_EQ(r.replaced, 1u);
    EXPECT_STREQ(r.lostDevice, "Speaker Three");
    EXPECT_EQ(std::string(r.selectedDevice), Selected(SPK));

    // The system's default moves: the virtual device follows and the GUI hears of it.
    out_.Clear();
    Command("pactl set-default-source mic_two");
    ASSERT_TRUE(KemTestWaitUntil([&] { return out_.Count(ZIVRA_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED) == 1; }));
    EXPECT_EQ(out_.Kinds(ZIVRA_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED), std::vector<uint32_t>{MIC});
    Drain();
    AppLogicDevicesCopyCache(&logic_, MIC, &cache);
    EXPECT_STREQ(cache.physical[0], "Mic Two");
    Command("pactl set-default-source mic_one");
    ASSERT_TRUE(KemTestWaitUntil([&] { return out_.Count(ZIVRA_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED) == 2; }));
    Drain();

    // The speaker manager restarted: every speaker goes and comes back at once, so nothing
    // is reported lost.
    out_.Clear();
    ASSERT_TRUE(AppLogicOnGuiEvent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_RESTART_DEVICE_MANAGER_SPEAKER, nullptr, 0, &logic_));
    ASSERT_TRUE(KemTestWaitUntil([&] { return Live() == 3; })) << Live();
    Drain();
    clock_.Advance(3000, [&] { return Live(); });
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_DEVICES_CHANGED), 0u);
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED), 0u);
    EXPECT_EQ(Names(SPK), (std::vector<std::string>{"Same as system", "Speaker One", "Speaker Two"}));
}

// What the parent hands the second program start: its settings folder and machine identity,
// the microphone and speaker it must find selected ("" when the stored microphone is gone,
// then it must not be the one named in the last variable) and a microphone to choose next.
const char kChildHome[] = "ZIVRA_DEVICES_TEST_CHILD_HOME";
const char kChildMachineId[] = "ZIVRA_DEVICES_TEST_CHILD_MACHINE_ID";
const char kChildMic[] = "ZIVRA_DEVICES_TEST_CHILD_MIC";
const char kChildSpeaker[] = "ZIVRA_DEVICES_TEST_CHILD_SPEAKER";
const char kChildSelect[] = "ZIVRA_DEVICES_TEST_CHILD_SELECT";
const char kChildGone[] = "ZIVRA_DEVICES_TEST_CHILD_GONE";

TEST_F(AppLogicDevicesPulse, SelectionSurvivesARestartAndAGoneDeviceIsReplaced)
{
    // Settings in a file, read again by each new program start.
    UseFile();
    const std::string module = Command(LoadSource("mic_three", "Mic Three"));
    StartLogic();
    ASSERT_TRUE(KemTestWaitUntil([&] { return Names(MIC).size() == 4; }));
    Drain();
    EXPECT_EQ(AppLogicDevicesSelectByIndex(&logic_, MIC, (int32_t)IndexOf(MIC, "Mic Two"), 1, 2), 0u);
    EXPECT_EQ(AppLogicDevicesSelectByIndex(&logic_, SPK, (int32_t)IndexOf(SPK, "Speaker Two"), 1, 2), 0u);
    StopLogic();
    DeviceSelectionManagerUninitialize(alloc_.get());

    auto second = [&](const char* mic, const char* speaker, const char* select, const char* gone) {
        setenv(kChildHome, getenv("XDG_CONFIG_HOME"), 1);
        setenv(kChildMachineId, machineId_.c_str(), 1);
        setenv(kChildMic, mic, 1);
        setenv(kChildSpeaker, speaker, 1);
        setenv(kChildSelect, select, 1);
        setenv(kChildGone, gone, 1);
        const int status = app_config_test::RunThisTestAlone("AppLogicDevicesPulseRestart.SelectsWhatTheLastStartChose");
        for (const char* v : {kChildHome, kChildMachineId, kChildMic, kChildSpeaker, kChildSelect, kChildGone})
            unsetenv(v);
        return status;
    };
    // A new process finds the same pair, and chooses another microphone.
    EXPECT_EQ(second("Mic Two", "Speaker Two", "Mic Three", ""), 0) << "the second start";
    // The chosen microphone is gone by the next start: another one takes its place.
    Command("pactl unload-module " + module);
    EXPECT_EQ(second("", "", "", "Mic Three"), 0) << "the start without the chosen microphone";
}

// The new program start of the test above; skipped when not started by it.
class AppLogicDevicesPulseRestart : public AppLogicDevicesTest
{
protected:
    void SetUp() override
    {
        AppLogicDevicesTest::SetUp();
        const char* home = getenv(kChildHome);
        if (!home)
            GTEST_SKIP() << "runs only as the second process of a restart test";
        SetConfigFolder(home);
        AppConfigurationSetMachineIdPath(getenv(kChildMachineId));
        UseFile();
        PlatformAudioUseServer();
        KemCoreAudioForgetDecision();
    }
};

TEST_F(AppLogicDevicesPulseRestart, SelectsWhatTheLastStartChose)
{
    const std::string mic = getenv(kChildMic), speaker = getenv(kChildSpeaker), select = getenv(kChildSelect),
                      gone = getenv(kChildGone);
    StartLogic();
    if (!mic.empty())
    {
        EXPECT_EQ(Selected(MIC), mic);
        EXPECT_EQ(Selected(SPK), speaker);
    }
    else
    {
        // (A new device set: the selection database chooses for it, the speaker included.)
        EXPECT_NE(Selected(MIC), gone);
        EXPECT_NE(Selected(MIC), "");
        EXPECT_NE(Selected(SPK), "");
    }
    EXPECT_EQ(media_.Get(MIC), nullptr) << "nothing is handed over before a selection runs";
    EXPECT_NE(SelectMic(&logic_), APP_DEVICE_NONE);
    ASSERT_NE(media_.Get(MIC), nullptr);
    EXPECT_EQ(KemStringGetCStr(KemAudioCapturerGetName((KemAudioCapturer*)media_.Get(MIC))), Selected(MIC));
    if (!select.empty())
    {
        const int32_t index = (int32_t)DeviceSelectionManagerGetDeviceIndexByName(MIC, select.c_str());
        EXPECT_EQ(AppLogicDevicesSelectByIndex(&logic_, MIC, index, 1, 2), 0u);
    }
    StopLogic();
    DeviceSelectionManagerUninitialize(alloc_.get());
}

TEST_F(AppLogicDevicesPulse, AMicrophoneListStoredInTheOlderFormatIsConvertedOnce)
{
    // A bare name is the older form of a stored entry. The device selection drops what it
    // cannot read when it loads, so the start's own update already stores the list anew;
    // the check at the client's start then finds the new format.
    beforeDevices_ = [&] {
        AppConfigurationClearMicrophones(&config_);
        AppConfigurationAddMicrophone(&config_, "Mic Two");
    };
    StartLogic();
    char entry[1100];
    ASSERT_EQ(AppConfigurationGetMicrophoneCount(&config_), 3u) << "the whole list is stored again";
    AppConfigurationGetMicrophoneAt(&config_, 0, entry, sizeof(entry));
    DeviceDetail detail;
    DeviceDetailConstructDefault(&detail, KemAllocatorGetDefault());
    EXPECT_TRUE(DeviceSelectionGetDeviceDetailFromText(entry, &detail)) << entry;
    DeviceDetailDestruct(&detail);
    KemLogRecorder log(AppLogCategory());
    AppLogicValidateDeviceList(&logic_);
    EXPECT_EQ(log.Count("INFO:Stored device details for microphone is in new format."), 1u);
    EXPECT_EQ(log.Count("INFO:Stored device details for microphone is in old format."), 0u);
    EXPECT_NE(Selected(MIC), "");

    // An older entry is recognised by the check (the selection's lists in memory are
    // already the managers', so it has nothing to hand over).
    AppConfigurationClearMicrophones(&config_);
    AppConfigurationAddMicrophone(&config_, "Mic Two");
    AppLogicValidateDeviceList(&logic_);
    EXPECT_EQ(log.Count("INFO:Stored device details for microphone is in old format."), 1u);
    EXPECT_EQ(log.Count("ERROR:Failed to correct"), 0u);
}

TEST_F(AppLogicDevicesPulse, MasterVolumeIsRaisedToFortyAndRestored)
{
    StartLogic();
    Command("pactl set-source-volume mic_one 25%");
    Command("pactl set-source-volume mic_two 70%");
    ASSERT_EQ(AppLogicDevicesSelectByIndex(&logic_, MIC, (int32_t)IndexOf(MIC, "Mic One"), 1, 2), 0u);
    ASSERT_NE(media_.Get(MIC), nullptr);
    LogicApplyMicrophoneVolume(&logic_, true); // what the start of audio capture does
    EXPECT_NE(Command("pactl get-source-volume mic_one").find(" 40%"), std::string::npos)
        << Command("pactl get-source-volume mic_one");
    ASSERT_EQ(AppLogicDevicesSelectByIndex(&logic_, MIC, (int32_t)IndexOf(MIC, "Mic Two"), 1, 2), 0u);
    EXPECT_NE(Command("pactl get-source-volume mic_one").find(" 25%"), std::string::npos)
        << Command("pactl get-source-volume mic_one");
    LogicApplyMicrophoneVolume(&logic_, true);
    EXPECT_NE(Command("pactl get-source-volume mic_two").find(" 70%"), std::string::npos) << "40 or more is kept";

    // With the master volume left alone, a low one is reported instead.
    config_.boolDoNotChangeMicMasterVolume = 1;
    Command("pactl set-source-volume mic_two 5%");
    CheckMicrophoneMasterVolume(&logic_);
    auto low = out_.Of(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_LOW_MASTER_VOLUME);
    ASSERT_EQ(low.size(), 1u);
    ZivraClientPrivateOutEventLowMasterVolume l{};
    memcpy(&l, low[0].bytes.data(), sizeof(l));
    EXPECT_EQ(l.kind, MIC);
    EXPECT_LE(l.volumePercent, 5u); // the server's steps may round it down
    EXPECT_GE(l.volumePercent, 4u);
    EXPECT_STREQ(l.microphone, "Mic Two");
    Command("pactl set-source-volume mic_two 20%");
    CheckMicrophoneMasterVolume(&logic_);
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_LOW_MASTER_VOLUME), 1u);
}

TEST_F(AppLogicDevicesPulse, VolumeRequestsAndMutes)
{
    StartLogic();
    ASSERT_EQ(AppLogicDevicesSelectByIndex(&logic_, SPK, (int32_t)IndexOf(SPK, "Speaker Two"), 1, 2), 0u);
    ASSERT_EQ(AppLogicDevicesSelectByIndex(&logic_, MIC, (int32_t)IndexOf(MIC, "Mic Two"), 1, 2), 0u);
    uint32_t v = 65535;
    EXPECT_EQ(AppLogicRequestSetVolumeAudioOut(&logic_, &v, 3), 2);
    // The speaker volume is the renderer's playback volume; the device's own stays at 100 %
    // (the renderer's gain is taken times it, and its streams apply it as well). Read back,
    // the value is the one set.
    const struct
    {
        uint32_t value, percent;
    } volumes[] = {{65535, 200}, {26214, 80}, {13107, 40}, {0, 0}};
    logic_.mediaFrameworkPresent = true; // the framework object the slots stand for
    for (const auto& c : volumes)
    {
        v = c.value;
        EXPECT_EQ(AppLogicRequestSetVolumeAudioOut(&logic_, &v, 4), 0) << c.value;
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(media_.speakerVolume.load(), c.percent) << c.value;
        EXPECT_EQ(KemAudioPlaybackDeviceGetVolume((KemAudioPlaybackDevice*)media_.Get(SPK)), 100u) << c.value;
        EXPECT_EQ(AppConfigurationGetSpeakerVolume(&config_), c.value);
        uint32_t read = 1;
        EXPECT_EQ(AppLogicRequestGetVolumeAudioOut(&logic_, &read, 4), 0);
        EXPECT_EQ(read, c.value);
    }
    logic_.mediaFrameworkPresent = false;

    // With AGC on, only the ends of the scale are taken.
    OnGuiSetAudioSetting(&logic_, true, true);
    for (uint32_t value : {0u, 65535u, 70000u})
    {
        uint32_t in = value;
        EXPECT_EQ(AppLogicRequestSetVolumeAudioIn(&logic_, &in, 4), 0) << value;
    }
    uint32_t middle = 30000;
    EXPECT_EQ(AppLogicRequestSetVolumeAudioIn(&logic_, &middle, 4), 0x800000);
    EXPECT_EQ(AppConfigurationGetMicrophoneStreamVolumeGain(&config_), 65535u) << "70000 counts as 65535";
    OnGuiSetAudioSetting(&logic_, true, false);
    EXPECT_EQ(AppLogicRequestSetVolumeAudioIn(&logic_, &middle, 4), 0);
    EXPECT_EQ(KemAudioCapturerGetVolume((KemAudioCapturer*)media_.Get(MIC)), 30000u / 655);

    // The GUI's mute events go through the queue.
    logic_.callState = APP_STATE_JOINED;
    const uint8_t on = 1, off = 0;
    ASSERT_TRUE(AppLogicOnGuiEvent(ZIVRA_CLIENT_IN_EVENT_MUTE_AUDIO_OUT, &on, 1, &logic_));
    ASSERT_TRUE(KemTestWaitUntil([&] { return out_.Count(ZIVRA_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT) == 1; }));
    ASSERT_TRUE(AppLogicOnGuiEvent(ZIVRA_CLIENT_IN_EVENT_MUTE_AUDIO_OUT, &off, 1, &logic_));
    ASSERT_TRUE(KemTestWaitUntil([&] { return out_.Count(ZIVRA_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT) == 2; }));
    EXPECT_FALSE(KemAudioPlaybackDeviceIsMuted((KemAudioPlaybackDevice*)media_.Get(SPK)));
    out_.Clear();
    logic_.callState = APP_STATE_IDLE;

    // The mute options of a new call.
    AppConfigurationEnableMuteMicrophoneOnJoin(&config_);
    AppConfigurationEnableHideCameraOnJoin(&config_);
    SetMuteOptionsFromGlobalSettings(&logic_);
    EXPECT_TRUE(logic_.devices->microphoneMutedByUser.load());
    EXPECT_TRUE(logic_.devices->cameraMuted.load());
    EXPECT_FALSE(logic_.devices->speakerMuted.load());
    logic_.devices->microphoneMutedByUser = false;

    // Mutes: only in a call; the user's mute under the server's is recorded and kept.
    SetMicrophoneMute(&logic_, true);
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_MUTED_AUDIO_IN), 0u) << "not in a call";
    logic_.callState = APP_STATE_JOINED;
    KemAudioCapturer* mic = (KemAudioCapturer*)media_.Get(MIC);
    EXPECT_TRUE(SetMicrophoneMuteByServer(&logic_, true));
    EXPECT_TRUE(KemAudioCapturerIsMuted(mic));
    SetMicrophoneMute(&logic_, true);
    SetMicrophoneMuteByServer(&logic_, false);
    EXPECT_TRUE(KemAudioCapturerIsMuted(mic)) << "the user's mute stays";
    SetMicrophoneMute(&logic_, false);
    EXPECT_FALSE(KemAudioCapturerIsMuted(mic));
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_MUTED_AUDIO_IN), 2u);
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN), 2u);
    SetSpeakerMute(&logic_, true);
    EXPECT_TRUE(KemAudioPlaybackDeviceIsMuted((KemAudioPlaybackDevice*)media_.Get(SPK)));
    auto spk = out_.Of(ZIVRA_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT);
    ASSERT_EQ(spk.size(), 1u);
    EXPECT_EQ(spk[0].bytes, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));

    // Recommendations: indexes outside the lists answer "no".
    ZivraClientRequestCheckRecommended check{SPK, 99, 7, {}};
    EXPECT_EQ(AppLogicRequestCheckRecommended(&logic_, &check, 11), 2);
    EXPECT_EQ(check.recommended, 7);
    EXPECT_EQ(AppLogicRequestCheckRecommended(&logic_, &check, sizeof(check)), 0);
    EXPECT_EQ(check.recommended, 0);
    ZivraClientRequestEchoRecommendation echo{30, 30, 5, {}};
    EXPECT_EQ(AppLogicRequestGetEchoRecommendation(&logic_, &echo, sizeof(echo)), 0);
    EXPECT_EQ(echo.notRecommended, 0);
    echo = {IndexOf(SPK, "Speaker Two"), IndexOf(MIC, "Mic Two"), 5, {}};
    EXPECT_EQ(AppLogicRequestGetEchoRecommendation(&logic_, &echo, sizeof(echo)), 0);
    EXPECT_EQ(echo.notRecommended, 0) << "no headset pair";
    echo = {IndexOf(SPK, "Speaker Two"), 29, 5, {}};
    EXPECT_EQ(AppLogicRequestGetEchoRecommendation(&logic_, &echo, sizeof(echo)), 8) << "no such microphone";
    EXPECT_EQ(echo.notRecommended, 5);
    // A new speaker keeps the user's mute.
    ASSERT_EQ(AppLogicDevicesSelectByIndex(&logic_, SPK, (int32_t)IndexOf(SPK, "Speaker One"), 1, 2), 0u);
    EXPECT_TRUE(KemAudioPlaybackDeviceIsMuted((KemAudioPlaybackDevice*)media_.Get(SPK)));
}

TEST(AppLogicSpeakerVolume, ScaleAndPercent)
{
    const struct
    {
        uint32_t scale;
        const char* device;
        uint32_t percent;
    } cases[] = {
        {65535, "Speakers (Desk)", 200}, {65535, "Jabra Chat 50 Speaker", 125}, {26214, "Speakers (Desk)", 80},
        {26214, "Jabra Chat 50 Speaker", 60}, {26214, nullptr, 80},             {0, "Speakers (Desk)", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.scale);
        EXPECT_EQ(AppLogicSpeakerScaleToPercent(c.scale, c.device), c.percent);
        EXPECT_EQ(AppLogicSpeakerPercentToScale(c.percent, c.device), c.scale);
    }
}

} // namespace
