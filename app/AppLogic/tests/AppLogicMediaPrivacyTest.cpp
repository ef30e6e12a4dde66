// The framework object's capture as the manager's media control and the device selection drive
// it: a server mute of the video stops the capturer's camera and its unmute starts it again, a
// silence is the user's own privacy (the camera stays off when the server lifts its mute), the
// microphone follows the server's mute and silence, and every change is reported (OUT 1502,
// 1503, 1504, 1500); a camera chosen in a call captures unless muted, and a camera restart shows
// the self-view. Under a private Xvfb (the renderer's windows) with an in-memory V4L2 camera;
// the participant joins nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "Os/testing/KemLogCapture.h"
#include "app/AppLogic/tests/AppLogicTestNetif.h"
#include "AppLogicDevicesTesting.h"
#include "AppLogicMediaTesting.h"
#include "Audio/KemAudioOldAgc.h"
#include "AudioDevice/KemCoreAudio.h"
#include "Cs/transport/KemCsConnMgr.h"
#include "ZivraClientEvents.h"
#include "ZivraClientRequests.h"
#include "app/AppLogic/AppLogicAccount.h"
#include "app/AppLogic/AppLogicAudioSettings.h"
#include "app/AppLogic/AppLogicCall.h"
#include "app/AppLogic/AppLogicDevices.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/Config/AppConfigurationStorage.h"
#include "app/DeviceSelection/ZivraClientDeviceSelection.h"
#include "appframework/testing/KemAppRendererTesting.h"
#include "audio/PlatformAudio.h"
#include "netif/PlatformNetif.h"

using namespace app_devices_test;

namespace
{

class AppLogicMediaPrivacy : public app_media_test::LogicWindowsTest
{
protected:
    void SetUp() override
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0)
            GTEST_SKIP() << "Xvfb is not installed";
        StartWindows(640, 480);
        PlatformV4l2MemoryReset();
        PlatformV4l2Use(PlatformV4l2Memory());
        PlatformV4l2MemoryAdd(Camera("Cam A", "usb-1"));
        // A microphone and a speaker without a sound server: discarding PCMs of a file of ours.
        alsaConf_ = folder_ + "/alsa.conf";
        app_media_test::UseNullSound(alsaConf_, "pcm.!default { type null }\n"
                                                "pcm.desk { type null hint { show on description \"Desk Speakers\" } }\n"
                                                "pcm.headset { type null hint { show on description \"USB Headset\" } }\n");
        StartLogic(&OutRecorder::Callback, &out_);
        ASSERT_TRUE(AppLogicDevicesStart(&logic_, &config_));
        ASSERT_NO_FATAL_FAILURE(app_media_test::BuildFramework(&logic_, &f_));
        ASSERT_NE(KemAppCapturerGetCamera(&f_->capturer), nullptr) << "the framework object selects the camera";
        logic_.callState = APP_STATE_JOINED;
    }
    void StopBesideLogic() override { AppLogicDevicesStop(&logic_); }
    void TearDown() override
    {
        StopLogic(); // destroys the framework object and its participant
        PlatformV4l2MemoryReset();
        if (!alsaConf_.empty())
            app_media_test::ForgetNullSound();
        StopWindows();
    }
    bool CameraRuns() { return KemAppCapturerGetCameraState(&f_->capturer) == 2; }
    // The muted word of the last OUT event of that number; -1 when there is none.
    int LastMuted(uint32_t event)
    {
        auto all = out_.Of(event);
        if (all.empty() || all.back().bytes.size() < 4)
            return -1;
        uint32_t w;
        memcpy(&w, all.back().bytes.data(), 4);
        return (int)w;
    }

    OutRecorder out_;
    AppLogicFramework* f_ = nullptr;
    std::string alsaConf_;
};

TEST_F(AppLogicMediaPrivacy, SelectionAndServerMediaControlActOnTheCapture)
{
    ASSERT_FALSE(CameraRuns());
    // The audio energies: the devices' levels in a call, 0 while muted or outside one (the
    // microphone's also during the microphone test).
    const struct
    {
        int32_t state;
        bool speakerMuted, microphoneMuted, test;
        bool speakerLevel, microphoneLevel; // the level, else 0
    } energies[] = {{APP_STATE_JOINED, false, false, false, true, true},
                    {APP_STATE_JOINED, true, true, false, false, false},
                    {APP_STATE_JOINING, false, false, false, false, false},
                    {APP_STATE_IDLE, false, false, true, false, true}};
    for (const auto& e : energies)
    {
        SCOPED_TRACE("energy " + std::to_string(&e - energies));
        logic_.callState = e.state;
        logic_.devices->speakerMuted = e.speakerMuted;
        logic_.devices->microphoneMutedByServer = e.microphoneMuted;
        logic_.devices->preCallTest = e.test;
        ZivraClientRequestAudioEnergyInfo energy{1, 1};
        ASSERT_EQ(AppLogicOnGuiRequest(101616, &energy, sizeof(energy), &logic_), 0u);
        EXPECT_EQ(energy.speakerEnergy, e.speakerLevel ? KemAppRendererGetSpeakerLevel(&f_->renderer) : 0);
        EXPECT_EQ(energy.microphoneEnergy, e.microphoneLevel ? KemAppCapturerGetMicrophoneLevel(&f_->capturer) : 0);
    }
    logic_.devices->speakerMuted = logic_.devices->microphoneMutedByServer = logic_.devices->preCallTest = false;
    // A camera chosen in a call captures unless the user mutes it; outside one it waits.
    // state, muted by the user, whether the selection starts the capture
    const struct
    {
        int32_t state;
        bool muted, runs;
    } selections[] = {
        {APP_STATE_JOINED, true, false}, {APP_STATE_JOINING, false, false}, {APP_STATE_JOINED, false, true}};
    for (const auto& c : selections)
    {
        SCOPED_TRACE(std::to_string(&c - selections));
        logic_.callState = c.state;
        logic_.devices->cameraMuted = c.muted;
        EXPECT_NE(SelectCamera(&logic_), APP_DEVICE_NONE);
        EXPECT_EQ(CameraRuns(), c.runs);
    }
    // The restart gives the capturer the camera again: it captures, and the self-view shows.
    EXPECT_EQ(KemAppCapturerGetPreviewState(&f_->capturer), 0);
    logic_.devices->selfView = true;
    LogicReconfigureAndRestartCamera(&logic_);
    EXPECT_TRUE(CameraRuns());
    EXPECT_NE(KemAppCapturerGetPreviewState(&f_->capturer), 0);
    EXPECT_TRUE(f_->previewStarted);

    // The manager's media control on the running camera.
    logic_.devices->selfView = false;
    // command, whether the camera runs after it, OUT 1502 and 1504 after it
    struct Step
    {
        uint32_t command;
        bool runs;
        int privacy, server;
    } steps[] = {
        {0, false, -1, 1}, // server mute
        {0, false, -1, 1}, // again: nothing changes, still reported
        {1, true, -1, 0},  // server unmute: the camera captures again
        {2, false, 1, 0},  // silence: the user's own privacy
        {0, false, 1, 1},  // a server mute under the privacy
        {1, false, 1, 0},  // lifted: the user's privacy still holds the camera off
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(std::to_string(&s - steps));
        ProcessMediaCommand(&logic_, s.command, 0, 0);
        EXPECT_EQ(CameraRuns(), s.runs);
        EXPECT_EQ(LastMuted(ZIVRA_CLIENT_OUT_EVENT_MUTED_VIDEO), s.privacy);
        EXPECT_EQ(LastMuted(ZIVRA_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO), s.server);
    }
    EXPECT_TRUE(logic_.devices->cameraMuted.load());
    EXPECT_FALSE(logic_.devices->videoMutedByServer.load());
    // The server's mutes belong to the call: its end lifts them, the user's privacy stays.
    ProcessMediaCommand(&logic_, 0, 0, 0);
    ProcessMediaCommand(&logic_, 0, 2, 0);
    ASSERT_TRUE(logic_.devices->videoMutedByServer.load() && logic_.devices->microphoneMutedByServer.load());
    ClearConferenceStatus(&logic_);
    EXPECT_FALSE(logic_.devices->videoMutedByServer.load());
    EXPECT_FALSE(logic_.devices->microphoneMutedByServer.load());
    EXPECT_TRUE(logic_.devices->cameraMuted.load());
    logic_.callState = APP_STATE_JOINED;
    ProcessMediaCommand(&logic_, 1, 2, 0);

    // The microphone: command, the server's and the user's mute after it.
    const struct
    {
        uint32_t command;
        bool server, user;
    } microphone[] = {{0, true, false}, {1, false, false}, {2, false, true}, {0, true, true}, {1, false, true}};
    for (const auto& s : microphone)
    {
        SCOPED_TRACE("microphone " + std::to_string(&s - microphone));
        ProcessMediaCommand(&logic_, s.command, 2, 0);
        EXPECT_EQ(logic_.devices->microphoneMutedByServer.load(), s.server);
        EXPECT_EQ(logic_.devices->microphoneMutedByUser.load(), s.user);
    }
    EXPECT_EQ(LastMuted(ZIVRA_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN), 0);
    EXPECT_EQ(LastMuted(ZIVRA_CLIENT_OUT_EVENT_MUTED_AUDIO_IN), 1);

    // The GUI's camera mute (IN 502, one byte) is the user's privacy: the camera stops and starts
    // again, and OUT 1502 reports each; an empty event changes nothing.
    for (const uint8_t mute : {0, 1, 0})
    {
        SCOPED_TRACE("IN 502 " + std::to_string(mute));
        OnGuiEvent(ZIVRA_CLIENT_IN_EVENT_MUTE_VIDEO, &logic_, &mute, 1);
        EXPECT_EQ(CameraRuns(), mute == 0);
        EXPECT_EQ(logic_.devices->cameraMuted.load(), mute != 0);
        EXPECT_EQ(LastMuted(ZIVRA_CLIENT_OUT_EVENT_MUTED_VIDEO), mute);
    }
    OnGuiEvent(ZIVRA_CLIENT_IN_EVENT_MUTE_VIDEO, &logic_, nullptr, 0);
    EXPECT_TRUE(CameraRuns());
}

TEST_F(AppLogicMediaPrivacy, TheMicrophonesMuteActsOnTheCapturersGainControl)
{
    // The private audio figure: -99 without a microphone; in a call with one and echo
    // cancellation on, the suppressor's level; nothing written outside a call.
    auto audioStats = [&]
    {
        int32_t level = 12345;
        ZivraClientRequestPrivate r{300716, 0, &level, 4, 0};
        EXPECT_EQ(AppLogicOnGuiRequest(199999, &r, sizeof(r), &logic_), 0u);
        return level;
    };
    EXPECT_EQ(audioStats(), -99);
    // On a room system the microphone's start takes the room's volume (none stored: 16384).
    logic_.roomSystem = true;
    auto masterVolume = [&]
    {
        uint32_t volume = 0;
        EXPECT_TRUE(AppConfigurationQueryValueWithPath(1, "Software\\Zivra\\Zivra Desktop\\2.0",
                                                       "Microphone Master Volume", AppConfigurationKindUnsignedInt,
                                                       &volume, alloc_.get()));
        return volume;
    };
    ASSERT_NE(masterVolume(), 16384u);
    ASSERT_NE(SelectMic(&logic_), APP_DEVICE_NONE);
    ASSERT_NE(KemAppCapturerGetMicrophone(&f_->capturer), nullptr);
    EXPECT_EQ(masterVolume(), 16384u);
    logic_.roomSystem = false;
    EXPECT_EQ(audioStats(), DeviceSelectionManagerEchoCancellationEnabled()
                                ? (int32_t)KemAppParticipantGetEchoLevel(&f_->participant)
                                : -99);
    logic_.callState = APP_STATE_JOINING;
    EXPECT_EQ(audioStats(), 12345);
    logic_.callState = APP_STATE_JOINED;
    auto agcMuted = [&]
    {
        KemMutexGuard chain(&f_->capturer.chainLock);
        return KemAudioOldAgcIsMuted(f_->capturer.agc);
    };
    // The user's mute marks the gain control (the device keeps its microphone); the unmute lifts
    // it; the server's mute under the user's keeps the mark when the user unmutes.
    const struct
    {
        bool server, mute;
        bool marked;
    } steps[] = {{false, true, true}, {false, false, false}, {true, true, true}, {false, false, true}};
    for (const auto& step : steps)
    {
        SCOPED_TRACE(std::to_string(&step - steps));
        if (step.server)
            SetMicrophoneMuteByServer(&logic_, step.mute);
        else
            SetMicrophoneMute(&logic_, step.mute);
        EXPECT_EQ(agcMuted(), step.marked);
        EXPECT_NE(KemAppCapturerGetMicrophone(&f_->capturer), nullptr);
    }
}

// Dial tones (IN 1300 with a duration, 1301 for 120 ms): queued on the speaker's tone generator
// (heard here) and on the microphone's (sent to the conference); nothing without a speaker, and
// a record too short for its duration is refused.
TEST_F(AppLogicMediaPrivacy, DialTonesReachTheSpeakerAndTheMicrophone)
{
    ASSERT_NE(SelectMic(&logic_), APP_DEVICE_NONE);
    ASSERT_NE(SelectSpeaker(&logic_), APP_DEVICE_NONE);
    KemAudioPlaybackDevice* speaker = KemAppRendererGetSpeaker(&f_->renderer);
    ASSERT_NE(speaker, nullptr);
    ASSERT_NE(KemAppCapturerGetMicrophone(&f_->capturer), nullptr);
    auto clear = [&]
    {
        KemAudioDtmfGeneratorClear(&speaker->dtmf);
        KemAudioDtmfGeneratorClear(&f_->capturer.dtmf);
    };
    auto drain = [&]
    {
        // Through the logic's queue: END_PROCESSING of a marker event.
        const size_t before = out_.Of(ZIVRA_CLIENT_OUT_EVENT_END_PROCESSING).size();
        EXPECT_TRUE(AppLogicOnGuiEvent(601, nullptr, 0, &logic_));
        EXPECT_TRUE(KemTestWaitUntil([&] { return out_.Of(ZIVRA_CLIENT_OUT_EVENT_END_PROCESSING).size() > before; }));
    };
    ZivraClientInEventPlayDialTone play{};
    play.tone = '5';
    play.durationMs = 60000;
    clear();
    ASSERT_TRUE(AppLogicOnGuiEvent(ZIVRA_CLIENT_IN_EVENT_PLAY_DIAL_TONE, &play, sizeof(play), &logic_));
    drain();
    EXPECT_TRUE(KemAudioDtmfGeneratorIsActive(&speaker->dtmf)) << "heard";
    EXPECT_TRUE(KemAudioDtmfGeneratorIsActive(&f_->capturer.dtmf)) << "sent";
    clear();
    // The duration's word missing: nothing.
    ASSERT_TRUE(AppLogicOnGuiEvent(ZIVRA_CLIENT_IN_EVENT_PLAY_DIAL_TONE, &play, 4, &logic_));
    drain();
    EXPECT_FALSE(KemAudioDtmfGeneratorIsActive(&speaker->dtmf));
    EXPECT_FALSE(KemAudioDtmfGeneratorIsActive(&f_->capturer.dtmf));
    // The continuous form: the tone for 120 ms on both.
    const uint8_t tone = '#';
    {
        // Read from the log: the devices may play the 120 ms before the queue is drained.
        kem_test::KemLogCapture log;
        ASSERT_TRUE(AppLogicOnGuiEvent(ZIVRA_CLIENT_IN_EVENT_START_PLAYING_CONTINUOUS_DIAL_TONE, &tone, 1, &logic_));
        drain();
        EXPECT_EQ(log.Count("Dial tone # of 120 ms: heard 1, sent 1"), 1u);
    }
    clear();
    // Without a speaker nothing is queued, not even on the microphone.
    ASSERT_TRUE(KemAppRendererSetSpeakers(&f_->renderer, nullptr, false, 0));
    ASSERT_EQ(KemAppRendererGetSpeaker(&f_->renderer), nullptr);
    ASSERT_TRUE(AppLogicOnGuiEvent(ZIVRA_CLIENT_IN_EVENT_PLAY_DIAL_TONE, &play, sizeof(play), &logic_));
    drain();
    EXPECT_FALSE(KemAudioDtmfGeneratorIsActive(&f_->capturer.dtmf));
}

} // namespace
