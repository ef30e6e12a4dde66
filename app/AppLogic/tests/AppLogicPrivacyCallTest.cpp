// kem: own-translation-unit (includes the X11 headers of the video windows)
// The video privacy as the far end sees it: the logic's own participant (its framework object
// under a private Xvfb, an in-memory V4L2 camera the test feeds at 30 frames a second) is in a
// call with kem-participant-peer --app, which decodes what the camera sends ("received video"),
// while the logic's manager client is registered with kem-emcp-peer. The user's hide (IN 502
// from the GUI) and the server's mute (a ZCAP MediaControl from the manager peer, answered OK)
// each stop the camera and the peer's count stops; the camera captures again only once both are
// lifted, as a new source that the peer asks for, and the peer's count resumes.
#include <csignal>
#include <fstream>
#include <thread>
#include <vector>

#include "AudioDevice/KemCoreAudio.h"
#include "Cs/transport/KemCsConnMgr.h"
#include "app/AppLogic/AppLogicAccount.h"
#include "app/AppLogic/AppLogicCamera.h"
#include "app/AppLogic/AppLogicDevices.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/AppLogic/tests/AppLogicCallTesting.h"
#include "app/AppLogic/tests/AppLogicDevicesTesting.h"
#include "app/AppLogic/tests/AppLogicMediaTesting.h"
#include "app/AppLogic/tests/AppLogicTestNetif.h"
#include "appframework/testing/KemAppRendererTesting.h"
#include "audio/PlatformAudio.h"
#include "netif/PlatformNetif.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/KemTestPath.h"

namespace
{

using app_call_test::CallFixture;

// Generous: frames decoded at the peer on a loaded machine, a second at the least apart.
constexpr std::chrono::milliseconds kMediaLimit{60000};

class AppLogicPrivacyCall : public CallFixture
{
protected:
    void SetUp() override
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0)
            GTEST_SKIP() << "Xvfb is not installed";
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(manager_.Start(KEM_EMCP_PEER)) << "kem-emcp-peer did not start";
        app_renderer_testing::StartWindows(&server_, 640, 480, false, {});
        ASSERT_TRUE(KemCsConnMgrInitialize());
        connections_ = true;
        ASSERT_TRUE(AppLogicTestUseLoopbackAsEthernet());
        PlatformV4l2MemoryReset();
        PlatformV4l2Use(PlatformV4l2Memory());
        PlatformV4l2MemoryDescription cam = app_devices_test::Camera("Cam A", "usb-1");
        PlatformV4l2MemoryControl brightness;
        brightness.id = V4L2_CID_BRIGHTNESS;
        brightness.name = "Brightness";
        brightness.maximum = 255;
        brightness.defaultValue = 128;
        cam.controls = {brightness};
        camera_ = PlatformV4l2MemoryAdd(cam);
        ASSERT_TRUE(AppEmcpClientInitialize());
        emcp_ = true;
        useStandIn_ = false;
        CallFixture::SetUp();
        // A microphone and a speaker without a sound server: discarding PCMs.
        alsaConf_ = folder_ + "/alsa.conf";
        app_media_test::UseNullSound(alsaConf_, "pcm.!default { type null }\n");
        AppConfigurationDisableShowConfParticipantName(&config_);
        AppConfigurationSetServerAddress(&config_, "127.0.0.1");
        AppConfigurationSetServerPort(&config_, std::to_string(manager_.port()).c_str());
        AppConfigurationSetZivraManagerId(&config_, "zm-1");
        ASSERT_TRUE(AppLogicAccountStart(&logic_, &config_, &timers_));
        logic_.account.emcp->endpointTimerManager = &timers_;
        ASSERT_TRUE(LogicResetEmcp(&logic_));
        ASSERT_TRUE(KemTestWaitUntil([&] { return AppEmcpClientIsRegistered(logic_.account.emcp); }));
        ASSERT_TRUE(manager_.CommandOk("command StartUpdates"));
        ASSERT_TRUE(AppLogicDevicesStart(&logic_, &config_));
        devices_ = true;
        ASSERT_TRUE(peer_.p.Start(KEM_PARTICIPANT_PEER, {"--app", "--user", "peer", "--srtp", "0"}));
        peerStarted_ = true;
    }
    void TearDown() override
    {
        feeding_ = false;
        if (feeder_.joinable())
            feeder_.join();
        if (peerStarted_)
            app_media_test::StopPeer(peer_);
        if (configBuilt_ && !stopped_)
        {
            stopped_ = true;
            logic_.callState = APP_STATE_IDLE; // no call road runs to end the call the test set
            AppLogicSetClientState(4);
            EXPECT_TRUE(AppLogicStop(&logic_));
            if (devices_)
                AppLogicDevicesStop(&logic_);
            standIn_.reset();
            AppLogicDestruct(&logic_);
            AppLogicSetClientState(0);
        }
        if (configBuilt_)
            CallFixture::TearDown();
        if (emcp_)
            AppEmcpClientUninitialize();
        PlatformV4l2MemoryReset();
        if (!alsaConf_.empty())
            app_media_test::ForgetNullSound();
        PlatformNetifSetBackend(PlatformNetifBackendSystem);
        if (connections_)
            KemCsConnMgrUninitialize();
        if (server_)
            app_renderer_testing::StopWindows(&server_);
        if (manager_.pid() > 0)
        {
            manager_.Command("quit");
            manager_.Stop();
        }
    }
    // A grey 640x480 YUYV frame whenever the camera streams and took the one before.
    void StartFeeding()
    {
        feeding_ = true;
        feeder_ = std::thread([this] {
            std::vector<uint8_t> frame(640 * 480 * 2);
            for (size_t i = 0; i < frame.size(); ++i)
                frame[i] = (uint8_t)(i % 2 ? 128 : (i / 1280) % 256);
            while (feeding_.load())
            {
                if (PlatformV4l2MemoryIsStreaming(camera_) && PlatformV4l2MemoryPendingFrames(camera_) == 0)
                    PlatformV4l2MemoryPushFrame(camera_, frame.data(), frame.size());
                std::this_thread::sleep_for(std::chrono::milliseconds(33)); // the camera's pace
            }
        });
    }
    long Received() { return atol(peer_.Run("received video").c_str()); }
    // The video sources the peer asked for so far.
    long Asked() { return atol(peer_.Run("asked video").c_str()); }
    // Whether the peer's count grows by at least 5 frames.
    bool VideoFlows()
    {
        const long from = Received();
        return KemTestWaitUntil([&] { return Received() >= from + 5; }, kMediaLimit, std::chrono::milliseconds(200));
    }
    bool CameraRuns()
    {
        AppLogicFramework* f = AppLogicMediaFramework(&logic_);
        return f && KemAppCapturerGetCameraState(&f->capturer) == 2;
    }
    // The count no longer grows: steady over a few samples once the camera stopped (frames in
    // flight may still land).
    bool VideoStopped()
    {
        if (!KemTestWaitUntil([&] { return !CameraRuns(); }, kMediaLimit))
            return false;
        long last = -1;
        int steady = 0;
        return KemTestWaitUntil(
            [&] {
                const long now = Received();
                steady = now == last ? steady + 1 : 0;
                last = now;
                return steady >= 5;
            },
            kMediaLimit, std::chrono::milliseconds(200));
    }
    void Hide(bool on)
    {
        const uint8_t byte = on ? 1 : 0;
        ASSERT_TRUE(AppLogicOnGuiEvent(ZIVRA_CLIENT_IN_EVENT_MUTE_VIDEO, &byte, 1, &logic_));
        Drain();
        ASSERT_EQ(logic_.devices->cameraMuted.load(), on);
    }
    void ServerMute(bool on)
    {
        ASSERT_TRUE(manager_.CommandOk(std::string("zcap MediaControl Command=") + (on ? "Mute" : "Unmute") +
                                       " MediaChannel+/MediaType=Video MediaChannel/MediaSource=Local"));
        ASSERT_TRUE(KemTestWaitUntil([&] { return logic_.devices->videoMutedByServer.load() == on; }));
        Drain();
    }

    KemPeerProcess manager_;
    KemPeerCommandRunner peer_;
    KemX11TestServer* server_ = nullptr;
    PlatformV4l2MemoryDevice* camera_ = nullptr;
    std::thread feeder_;
    std::atomic<bool> feeding_{false};
    std::string alsaConf_;
    bool connections_ = false, emcp_ = false, devices_ = false, peerStarted_ = false;
};

TEST_F(AppLogicPrivacyCall, TheCameraStopsWhileTheUserOrTheServerHidesIt)
{
    AppLogicFramework* f = nullptr;
    ASSERT_NO_FATAL_FAILURE(app_media_test::BuildFramework(&logic_, &f));
    KemAppRendererOnCallEstablished(&f->renderer, true);
    KemAppRendererStartMedia(&f->renderer);
    // The camera chosen in the call captures (its source there before the peer asks for the
    // caller's video); the peer decodes it.
    logic_.callState = APP_STATE_JOINED;
    StartFeeding();
    ASSERT_NE(SelectCamera(&logic_), APP_DEVICE_NONE);
    ASSERT_TRUE(CameraRuns());
    ASSERT_NO_FATAL_FAILURE(app_media_test::JoinPeer(&logic_, peer_));
    ASSERT_TRUE(VideoFlows()) << "the peer decodes no video from the camera";

    // the step, whether the video flows after it
    struct Step
    {
        const char* name;
        bool hide, server, flows;
    } steps[] = {
        {"the user hides", true, false, false},
        {"the server mutes as well", true, true, false},
        {"the user shows: the server's mute holds", false, true, false},
        {"the server unmutes", false, false, true},
        {"the server mutes", false, true, false},
        {"the user hides as well", true, true, false},
        {"the server unmutes: the user's hide holds", true, false, false},
        {"the user shows", false, false, true},
    };
    bool hidden = false, muted = false;
    long asked = Asked();
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.name);
        if (s.hide != hidden)
        {
            ASSERT_NO_FATAL_FAILURE(Hide(s.hide));
        }
        if (s.server != muted)
        {
            ASSERT_NO_FATAL_FAILURE(ServerMute(s.server));
        }
        hidden = s.hide;
        muted = s.server;
        if (s.flows)
        {
            // The camera started again is a new source of the caller: the peer asks for it as it
            // is announced, and decodes it.
            EXPECT_TRUE(CameraRuns());
            EXPECT_TRUE(KemTestWaitUntil([&] { return Asked() > asked; }, kMediaLimit))
                << "the peer did not ask for the new camera source";
            asked = Asked();
            EXPECT_TRUE(VideoFlows()) << "the peer decodes nothing of the camera started again";
        }
        else
            EXPECT_TRUE(VideoStopped()) << "the peer's count goes on";
    }
    // IN 1701 in the call holds the camera's picture (the peer goes on receiving it, sent
    // again) and lets it go; outside a call the event changes nothing.
    auto frozen = [&] {
        KemMutexGuard hold(&f->capturer.stateLock);
        return f->capturer.cameraContext ? int(f->capturer.cameraContext->freeze) : -1;
    };
    const uint8_t on = 1, off = 0;
    OnInEvent(&on, 1, ZIVRA_CLIENT_IN_EVENT_SET_FREEZE_IMAGE, &logic_);
    EXPECT_EQ(frozen(), 1);
    EXPECT_TRUE(VideoFlows()) << "the frozen picture is not sent";
    OnInEvent(&off, 1, ZIVRA_CLIENT_IN_EVENT_SET_FREEZE_IMAGE, &logic_);
    EXPECT_EQ(frozen(), 0);
    logic_.callState = APP_STATE_IDLE;
    OnInEvent(&on, 1, ZIVRA_CLIENT_IN_EVENT_SET_FREEZE_IMAGE, &logic_);
    EXPECT_EQ(frozen(), 0) << "frozen outside a call";
    logic_.callState = APP_STATE_JOINED;
    // The manager saw each of its four requests answered.
    for (int id = 1; id <= 4; ++id)
        EXPECT_TRUE(manager_.WaitForLine("zcap Response RequestID=" + std::to_string(id) + " ResponseCode=OK ReasonCode="));

    // Set-up in the call: the settings window of the camera in use opens on the display once (a
    // second request meanwhile finds it open), the camera goes on capturing, and a setting the
    // window would change reaches the running camera; the client's stop closes the window.
    // The settings window is one of the library's own windows, on the display of DISPLAY.
    setenv("DISPLAY", server_->Display().c_str(), 1);
    ASSERT_EQ(AppLogicOnGuiRequest(ZIVRA_CLIENT_REQUEST_SETUP_CAMERA, nullptr, 0, &logic_), 0u);
    EXPECT_TRUE(AppLogicCameraSettingsOpen());
    EXPECT_EQ(AppLogicOnGuiRequest(ZIVRA_CLIENT_REQUEST_SETUP_CAMERA, nullptr, 0, &logic_), 0u);
    EXPECT_TRUE(server_->WaitFor("xdotool search --name 'Cam A Properties' | wc -l", "1"));
    int32_t kept = 0;
    EXPECT_TRUE(KemVideoCapturerSetControl("usb-1", V4L2_CID_BRIGHTNESS, 200, &kept));
    EXPECT_EQ(PlatformV4l2MemoryControlValue(camera_, V4L2_CID_BRIGHTNESS), 200);
    EXPECT_TRUE(CameraRuns());
    AppLogicCameraCloseSettings();
    EXPECT_FALSE(AppLogicCameraSettingsOpen());
    unsetenv("DISPLAY");
}

} // namespace
