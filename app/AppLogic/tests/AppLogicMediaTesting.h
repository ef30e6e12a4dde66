// Shared set-up of the application-logic tests that run the real media framework: the logic
// over a fresh configuration under a private X server, its connection manager and loopback
// addresses, the framework object with its own participant, a participant peer it joins, and
// sound devices that discard what they are given.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "AudioDevice/KemCoreAudio.h"
#include "Cs/transport/KemCsConnMgr.h"
#include "Os/testing/KemTestWait.h"
#include "ProtocolStack/KemUri.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicMedia.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/AppLogic/tests/AppLogicSoundTesting.h"
#include "app/AppLogic/tests/AppLogicTestNetif.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/tests/AppConfigurationTestSupport.h"
#include "appframework/testing/KemAppRendererTesting.h"
#include "netif/PlatformNetif.h"
#include "tests/peers/KemPeerProcess.h"

namespace app_media_test
{

// The logic's framework object and its own participant "Me" (as a join builds them).
inline void BuildFramework(AppLogic* logic, AppLogicFramework** framework)
{
    ASSERT_TRUE(CreateKemAppObj(logic));
    ASSERT_TRUE(CreateKemAppParticipant(nullptr, nullptr, "Me", logic, "me"));
    *framework = AppLogicMediaFramework(logic);
    ASSERT_NE(*framework, nullptr);
}

// The logic's participant joins the participant peer at its TCP address; returns once the peer
// says it is connected.
inline void JoinPeer(AppLogic* logic, KemPeerCommandRunner& peer)
{
    const std::string target = peer.Run("uri TCP");
    ASSERT_FALSE(target.empty());
    KemUri uri;
    ASSERT_NE(KemUriConstructCStr(&uri, target.c_str(), KemAllocatorGetDefault()), nullptr);
    const bool started = KemAppParticipantJoin(AppLogicMediaGetParticipant(logic), &uri);
    KemUriDestruct(&uri);
    ASSERT_TRUE(started);
    ASSERT_TRUE(KemTestWaitUntil([&] { return peer.Run("connected") == "1"; }));
}

// The participant peer leaves its call and ends.
inline void StopPeer(KemPeerCommandRunner& peer)
{
    peer.Run("leave");
    peer.p.Command("quit");
    peer.p.Stop();
}

// A microphone and a speaker without a sound server: the ALSA devices of the file at path
// (written with text), which discard their PCM.
inline void UseNullSound(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
    setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    setenv("ZIVRA_AUDIO_FRAMEWORK", "DirectSound", 1);
    app_sound_test::UseSoundServer();
}

inline void ForgetNullSound()
{
    unsetenv("ALSA_CONFIG_PATH");
    unsetenv("ZIVRA_AUDIO_FRAMEWORK");
    KemCoreAudioForgetDecision();
}

// The configuration's folder and registry, a private X server, the connection manager with
// 127.0.0.1 as the one address of an ordinary interface, and the logic over a fresh
// configuration with its event thread. A case's SetUp checks its tools first, then calls
// StartWindows and StartLogic; TearDown undoes what was built, and a case that has more to end
// calls StopLogic and StopWindows itself around it.
class LogicWindowsTest : public app_config_test::ConfigurationTest
{
protected:
    void SetUp() override {}
    void TearDown() override
    {
        StopLogic();
        StopWindows();
    }
    // width 0: no X server of the case's own (the suite shares one).
    void StartWindows(int width, int height)
    {
        ConfigurationTest::SetUp();
        configured_ = true;
        if (width)
            app_renderer_testing::StartWindows(&server_, width, height, false, {});
        ASSERT_TRUE(KemCsConnMgrInitialize());
        connections_ = true;
        ASSERT_TRUE(AppLogicTestUseLoopbackAsEthernet());
    }
    // Without participant names the tiles need no label fonts.
    void StartLogic(AppLogicOutCallback callback, void* recorder, bool participantNames = false)
    {
        ASSERT_NE(AppConfigurationConstruct(&config_, "", alloc_.get()), nullptr);
        configBuilt_ = true;
        if (!participantNames)
            AppConfigurationDisableShowConfParticipantName(&config_);
        ASSERT_NE(AppLogicConstruct(&logic_, callback, recorder, 0, nullptr, alloc_.get()), nullptr);
        logicBuilt_ = true;
        logic_.account.configuration = &config_;
        AppLogicSetClientState(3);
        ASSERT_TRUE(AppLogicStart(&logic_, "endpoint"));
    }
    // What the case started beside the logic and must end after its event thread and before the
    // logic goes (its devices, its shares).
    virtual void StopBesideLogic() {}
    // The logic stopped (its framework object and participant with it) and destroyed, then its
    // configuration.
    void StopLogic()
    {
        if (logicBuilt_)
        {
            logicBuilt_ = false;
            logic_.callState = APP_STATE_IDLE; // no call road runs to end the call a case set
            AppLogicSetClientState(4);
            AppLogicStop(&logic_);
            StopBesideLogic();
            AppLogicDestruct(&logic_);
            AppLogicSetClientState(0);
        }
        if (configBuilt_)
        {
            configBuilt_ = false;
            AppConfigurationDestruct(&config_);
        }
    }
    void StopWindows()
    {
        PlatformNetifSetBackend(PlatformNetifBackendSystem);
        if (connections_)
            KemCsConnMgrUninitialize();
        connections_ = false;
        if (server_)
            app_renderer_testing::StopWindows(&server_);
        if (configured_)
            ConfigurationTest::TearDown();
        configured_ = false;
    }

    KemX11TestServer* server_ = nullptr;
    AppConfiguration config_{};
    AppLogic logic_{};
    bool configured_ = false, connections_ = false, configBuilt_ = false, logicBuilt_ = false;
};

} // namespace app_media_test
