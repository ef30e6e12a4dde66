// The sounds and pre-call tests on the logic's own framework object: a private Xvfb (the
// renderer's windows), a private PulseAudio server with a null sink as the speaker and a null
// source as the microphone (its master volume read with pactl), an in-memory V4L2 camera.
// The pre-call tests answer OUT 2830 and are refused outside the idle state; the speaker test
// plays until it is stopped; the in-call sound plays its whole frames once on the call's
// speaker; every sound, played or refused, is given back once with OUT 1105 and 201100.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "AppLogicDevicesTesting.h"
#include "AudioDevice/KemCoreAudio.h"
#include "AudioDevice/testing/KemPulseServer.h"
#include "app/AppLogic/tests/AppLogicSoundTesting.h"
#include "Cs/transport/KemCsConnMgr.h"
#include "Os/testing/KemTestCommands.h"
#include "Os/testing/KemTestFiles.h"
#include "ZivraClientEvents.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/AppLogic/AppLogicWave.h"
#include "app/AppLogic/tests/AppLogicCallTesting.h"
#include "app/AppLogic/tests/AppLogicTestNetif.h"
#include "appframework/testing/KemAppRendererTesting.h"
#include "audio/PlatformAudio.h"

using namespace app_devices_test;
using namespace kem_pulse_test;

namespace
{

typedef std::vector<uint8_t> Bytes;

struct Result
{
    uint32_t kind, action, result;
    bool operator==(const Result& o) const { return kind == o.kind && action == o.action && result == o.result; }
};
std::ostream& operator<<(std::ostream& os, const Result& r)
{
    return os << "{" << r.kind << "," << r.action << "," << r.result << "}";
}

class AppLogicSounds : public app_config_test::ConfigurationTest
{
protected:
    static void SetUpTestSuite()
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0)
            sound_.skipReason = "Xvfb is not installed";
        else if (!RunQuiet("command -v ffmpeg"))
            sound_.skipReason = "ffmpeg is not installed";
        else if (!dir_.Ok() ||
                 !RunQuiet("ffmpeg -nostdin -v error -f lavfi -i sine=f=440:d=0.3:r=16000 -ac 1 -c:a pcm_s16le -y " +
                           (dir_ / "mono.wav")) ||
                 !RunQuiet("ffmpeg -nostdin -v error -f lavfi -i sine=f=440:d=0.3:r=16000 -ac 2 -c:a pcm_s16le -y " +
                           (dir_ / "stereo.wav")))
            sound_.skipReason = "ffmpeg could not make the sounds";
        else
            sound_.Start({"load-module module-null-sink sink_name=spk rate=16000 channels=1 "
                          "format=s16le",
                          "load-module module-null-source source_name=mic rate=16000 channels=1",
                          "set-default-sink spk", "set-default-source mic"});
    }
    static void TearDownTestSuite() { sound_.Stop(); }
    void SetUp() override
    {
        if (!sound_.available)
            GTEST_SKIP() << "no sound server, sounds or X server for the test: " << sound_.skipReason;
        ConfigurationTest::SetUp();
        app_renderer_testing::StartWindows(&x_, 640, 480, false, {});
        ASSERT_TRUE(KemCsConnMgrInitialize());
        ASSERT_TRUE(AppLogicTestUseLoopbackAsEthernet());
        PlatformV4l2MemoryReset();
        PlatformV4l2Use(PlatformV4l2Memory());
        PlatformV4l2MemoryAdd(Camera("Cam A", "usb-1"));
        app_sound_test::UseSoundServer();
        mono_ = ReadFileBytes(dir_ / "mono.wav");
        stereo_ = ReadFileBytes(dir_ / "stereo.wav");
        ASSERT_FALSE(mono_.empty());
        ASSERT_FALSE(stereo_.empty());

        ASSERT_NE(AppConfigurationConstruct(&config_, "", alloc_.get()), nullptr);
        configBuilt_ = true;
        ASSERT_NE(AppLogicConstruct(&logic_, &OutRecorder::Callback, &out_, 0, nullptr, alloc_.get()), nullptr);
        logicBuilt_ = true;
        logic_.account.configuration = &config_;
        // A call's road runs on the framework stand-in (the object the tests build stays the
        // logic's own); its timers on a manager of their own.
        ASSERT_NE(KemTimerManagerConstruct(&timers_, 16, 1, KemAllocatorGetDefault()), nullptr);
        timersBuilt_ = true;
        AppLogicCallSetTimerManager(&logic_, &timers_);
        standIn_.reset(new app_call_test::FrameworkStandIn(&logic_));
        const AppLogicCallFramework road = app_call_test::FrameworkStandIn::Table();
        AppLogicCallSetFramework(&logic_, &road);
        AppLogicSetClientState(3);
        ASSERT_TRUE(AppLogicStart(&logic_, "endpoint"));
        ASSERT_TRUE(AppLogicDevicesStart(&logic_, &config_));
    }
    void TearDown() override
    {
        if (!sound_.available)
            return;
        StopLogic();
        if (configBuilt_)
            AppConfigurationDestruct(&config_);
        PlatformV4l2MemoryReset();
        PlatformNetifSetBackend(PlatformNetifBackendSystem);
        if (x_)
        {
            KemCsConnMgrUninitialize();
            app_renderer_testing::StopWindows(&x_);
        }
        ConfigurationTest::TearDown();
    }
    void StopLogic()
    {
        if (!logicBuilt_)
            return;
        logic_.callState = APP_STATE_IDLE; // no call road runs to end a call the test set
        AppLogicSetClientState(4);
        AppLogicStop(&logic_); // ends the tests and destroys the framework object
        AppLogicDevicesStop(&logic_);
        AppLogicDestruct(&logic_);
        AppLogicSetClientState(0);
        logicBuilt_ = false;
        standIn_.reset();
        if (timersBuilt_)
            KemTimerManagerDestruct(&timers_);
        timersBuilt_ = false;
    }
    ZivraClientSoundData Record(const Bytes& image)
    {
        return ZivraClientSoundData{image.data(), (uint32_t)image.size(), 0};
    }
    void Send(uint32_t event, const void* record, uint32_t size)
    {
        ASSERT_TRUE(AppLogicOnGuiEvent(event, record, size, &logic_));
    }
    void Action(uint32_t event, uint32_t action) { Send(event, &action, sizeof(action)); }
    std::vector<Result> Results()
    {
        std::vector<Result> all;
        for (const OutEvent& e : out_.Of(ZIVRA_CLIENT_OUT_EVENT_PRECALL_TEST_RESULT))
        {
            Result r{};
            EXPECT_EQ(e.bytes.size(), sizeof(r));
            memcpy(&r, e.bytes.data(), std::min(sizeof(r), e.bytes.size()));
            all.push_back(r);
        }
        return all;
    }
    // The next OUT 2830 after `count` of them.
    Result NextResult(size_t count)
    {
        EXPECT_TRUE(KemTestWaitUntil([&] { return Results().size() > count; }));
        std::vector<Result> all = Results();
        return all.size() > count ? all[count] : Result{};
    }
    // The data pointers of OUT 1105 or of private OUT 201100 so far.
    std::vector<const void*> Records(uint32_t event)
    {
        std::vector<const void*> records;
        for (const OutEvent& e : out_.Of(event))
        {
            ZivraClientSoundData r{};
            EXPECT_EQ(e.bytes.size(), sizeof(r));
            memcpy(&r, e.bytes.data(), std::min(sizeof(r), e.bytes.size()));
            records.push_back(r.data);
        }
        return records;
    }
    // The sounds given back so far (the private event is the second of the two).
    std::vector<const void*> GivenBack() { return Records(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_SOUND_PLAYED); }
    void ExpectBothEventsAgree()
    {
        EXPECT_EQ(Records(ZIVRA_CLIENT_OUT_EVENT_SOUND_PLAYED), GivenBack());
    }
    uint32_t SourceVolume()
    {
        const std::string text = RunOutput("pactl get-source-volume mic");
        const size_t slash = text.find('/');
        const size_t percent = text.find('%', slash);
        return slash == std::string::npos || percent == std::string::npos
                   ? 0
                   : (uint32_t)atoi(text.substr(slash + 1, percent - slash - 1).c_str());
    }

    static inline app_sound_test::SuiteSoundServer sound_;
    static KemTestTempDir dir_;
    KemX11TestServer* x_ = nullptr;
    KemTimerManager timers_{};
    bool timersBuilt_ = false;
    std::unique_ptr<app_call_test::FrameworkStandIn> standIn_;
    AppConfiguration config_{};
    AppLogic logic_{};
    OutRecorder out_;
    bool configBuilt_ = false, logicBuilt_ = false;
    Bytes mono_, stereo_;
};
KemTestTempDir AppLogicSounds::dir_("app-sounds");

TEST_F(AppLogicSounds, PreCallTestsAnswerAndEndWithAJoinOrTheClient)
{
    const ZivraClientSoundData sound = Record(mono_);
    const uint32_t CAMERA = ZIVRA_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA, MIC = ZIVRA_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE,
                   SPEAKER = ZIVRA_CLIENT_IN_EVENT_START_PRECALL_TEST_SPEAKER,
                   SPEAKER_STOP = ZIVRA_CLIENT_IN_EVENT_STOP_PRECALL_TEST_SPEAKER;
    // Refusals: a start outside the idle state, a stop of a test that does not run, an unknown
    // action. None builds the framework object or plays anything.
    const struct
    {
        int32_t state;
        uint32_t event, action;
        Result expected;
    } refusals[] = {
        {APP_STATE_JOINED, CAMERA, 1, {3, 1, 2}},  {APP_STATE_ANSWERING, MIC, 1, {2, 1, 2}},
        {APP_STATE_CALLING, SPEAKER, 0, {1, 1, 2}}, {APP_STATE_IDLE, CAMERA, 2, {3, 2, 2}},
        {APP_STATE_IDLE, MIC, 2, {2, 2, 2}},        {APP_STATE_IDLE, SPEAKER_STOP, 0, {1, 2, 2}},
        {APP_STATE_IDLE, CAMERA, 7, {3, 7, 2}},     {APP_STATE_IDLE, MIC, 0, {2, 0, 2}},
    };
    for (const auto& r : refusals)
    {
        SCOPED_TRACE(&r - refusals);
        logic_.callState = r.state;
        const size_t before = Results().size();
        if (r.event == SPEAKER)
            Send(r.event, &sound, sizeof(sound));
        else if (r.event == SPEAKER_STOP)
            Send(r.event, nullptr, 0);
        else
            Action(r.event, r.action);
        EXPECT_EQ(NextResult(before), r.expected);
    }
    logic_.callState = APP_STATE_IDLE;
    EXPECT_EQ(AppLogicMediaFramework(&logic_), nullptr);
    EXPECT_TRUE(GivenBack().empty());

    // The camera test builds the framework object and shows the self-view.
    size_t count = Results().size();
    Action(CAMERA, 1);
    EXPECT_EQ(NextResult(count++), (Result{3, 1, 1}));
    AppLogicFramework* f = AppLogicMediaFramework(&logic_);
    ASSERT_NE(f, nullptr);
    EXPECT_NE(KemAppCapturerGetPreviewState(&f->capturer), 0);
    EXPECT_TRUE(logic_.devices->preCallTest.load());

    // The microphone test raises the master volume to 40 % while it runs.
    RunOutput("pactl set-source-volume mic 25%");
    Action(MIC, 1);
    EXPECT_EQ(NextResult(count++), (Result{2, 1, 1}));
    EXPECT_EQ(SourceVolume(), 40u);
    Action(MIC, 2);
    EXPECT_EQ(NextResult(count++), (Result{2, 2, 1}));
    EXPECT_EQ(SourceVolume(), 25u);
    Action(MIC, 1);
    EXPECT_EQ(NextResult(count++), (Result{2, 1, 1}));

    // The speaker test plays until it is stopped; a second start stops it and is refused.
    Send(SPEAKER, &sound, sizeof(sound));
    EXPECT_EQ(NextResult(count++), (Result{1, 1, 1}));
    AppLogicWave wave;
    ASSERT_EQ(LogicParseWaveData(mono_.data(), mono_.size(), &wave), 0);
    // More frames than the image holds: it repeats.
    ASSERT_TRUE(KemTestWaitUntil([&] { return logic_.sound.framesPlayed.load() > LogicWaveFrameCount(&wave); }));
    EXPECT_TRUE(GivenBack().empty());
    Send(SPEAKER, &sound, sizeof(sound));
    EXPECT_EQ(NextResult(count++), (Result{1, 1, 2}));
    ASSERT_TRUE(KemTestWaitUntil([&] { return GivenBack().size() == 1; }));
    EXPECT_EQ(GivenBack()[0], sound.data);
    EXPECT_FALSE(logic_.sound.busy.load());
    Send(SPEAKER, &sound, sizeof(sound));
    EXPECT_EQ(NextResult(count++), (Result{1, 1, 1}));
    ASSERT_TRUE(KemTestWaitUntil([&] { return logic_.sound.framesPlayed.load() >= 2; }));

    // The manager's JoinConf ends the three tests, each reported stopped, before the call takes
    // the devices; the volume is restored and the speaker test's sound given back.
    AppEmcpEndpointJoinRequest* join = app_call_test::JoinRecord("conf1", "scip:router.test:5060;transport=TCP", "r1");
    ASSERT_TRUE(AppLogicOnEmcpEvent(AppEmcpEventJoin, &join, sizeof(join), &logic_));
    ASSERT_TRUE(KemTestWaitUntil([&] { return logic_.callState.load() == APP_STATE_JOINED; }));
    std::vector<Result> all = Results();
    ASSERT_EQ(all.size(), count + 3);
    EXPECT_EQ(std::vector<Result>(all.begin() + count, all.end()),
              (std::vector<Result>{{3, 2, 1}, {1, 2, 1}, {2, 2, 1}}));
    count = all.size();
    EXPECT_EQ(SourceVolume(), 25u);
    ASSERT_TRUE(KemTestWaitUntil([&] { return GivenBack().size() == 2; }));
    EXPECT_EQ(GivenBack()[1], sound.data);
    EXPECT_FALSE(logic_.devices->preCallTest.load());

    // After the call a camera test runs again. With default rendering off (IN 503) a join
    // leaves it running; the client stop ends it.
    Send(ZIVRA_CLIENT_IN_EVENT_LEAVE, nullptr, 0);
    ASSERT_TRUE(KemTestWaitUntil([&] { return logic_.callState.load() == APP_STATE_IDLE; }));
    Action(CAMERA, 1);
    EXPECT_EQ(NextResult(count++), (Result{3, 1, 1}));
    const uint8_t renderingOff = 1;
    Send(503, &renderingOff, sizeof(renderingOff));
    ASSERT_TRUE(KemTestWaitUntil([&] { return logic_.layout.defaultRenderingOff.load() == 1; }));
    join = app_call_test::JoinRecord("conf2", "scip:router.test:5060;transport=TCP", "r1");
    ASSERT_TRUE(AppLogicOnEmcpEvent(AppEmcpEventJoin, &join, sizeof(join), &logic_));
    ASSERT_TRUE(KemTestWaitUntil([&] { return logic_.callState.load() == APP_STATE_JOINED; }));
    EXPECT_EQ(Results().size(), count);
    EXPECT_TRUE(logic_.sound.cameraTest);
    Send(ZIVRA_CLIENT_IN_EVENT_LEAVE, nullptr, 0);
    ASSERT_TRUE(KemTestWaitUntil([&] { return logic_.callState.load() == APP_STATE_IDLE; }));
    StopLogic();
    EXPECT_EQ(NextResult(count++), (Result{3, 2, 1}));
    EXPECT_EQ(Results().size(), count);
    ExpectBothEventsAgree();
}

TEST_F(AppLogicSounds, InCallSoundPlaysOnceAndEveryRecordComesBack)
{
    ASSERT_TRUE(CreateKemAppObj(&logic_));
    ASSERT_TRUE(CreateKemAppParticipant(nullptr, nullptr, "Me", &logic_, "me"));
    ASSERT_LT(SelectSpeaker(&logic_), 30u);
    AppLogicFramework* f = AppLogicMediaFramework(&logic_);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(KemAppRendererGetSpeaker(&f->renderer), nullptr);
    AppLogicWave wave;
    ASSERT_EQ(LogicParseWaveData(mono_.data(), mono_.size(), &wave), 0);
    ASSERT_GT(wave.dataSize % APP_LOGIC_WAVE_FRAME_BYTES, 0u) << "the sound is meant to have a tail below one frame";

    // Outside a call nothing plays, and the sound comes back at once.
    const ZivraClientSoundData outside = Record(mono_);
    logic_.callState = APP_STATE_IDLE;
    Send(ZIVRA_CLIENT_IN_EVENT_PLAY_SOUND, &outside, sizeof(outside));
    ASSERT_TRUE(KemTestWaitUntil([&] { return GivenBack().size() == 1; }));
    EXPECT_EQ(logic_.sound.framesPlayed.load(), 0u);

    // Joined: the whole frames once, then the record back; one sent meanwhile comes back at once.
    logic_.callState = APP_STATE_JOINED;
    const ZivraClientSoundData played = Record(mono_);
    Bytes copy = mono_;
    const ZivraClientSoundData meanwhile = Record(copy);
    Send(ZIVRA_CLIENT_IN_EVENT_PLAY_SOUND, &played, sizeof(played));
    ASSERT_TRUE(KemTestWaitUntil([&] { return logic_.sound.framesPlayed.load() >= 1; }));
    Send(ZIVRA_CLIENT_IN_EVENT_PLAY_SOUND, &meanwhile, sizeof(meanwhile));
    ASSERT_TRUE(KemTestWaitUntil([&] { return GivenBack().size() == 3; }));
    EXPECT_EQ(GivenBack(), (std::vector<const void*>{outside.data, meanwhile.data, played.data}));
    EXPECT_EQ(logic_.sound.framesPlayed.load(), LogicWaveFrameCount(&wave));

    // A sound the in-call player refuses (two channels) or that has no data still comes back.
    const ZivraClientSoundData refused[] = {Record(stereo_), {nullptr, 0, 0}};
    for (const ZivraClientSoundData& r : refused)
    {
        const size_t before = GivenBack().size();
        Send(ZIVRA_CLIENT_IN_EVENT_PLAY_SOUND, &r, sizeof(r));
        ASSERT_TRUE(KemTestWaitUntil([&] { return GivenBack().size() == before + 1; }));
        EXPECT_EQ(GivenBack().back(), r.data);
        EXPECT_EQ(logic_.sound.framesPlayed.load(), 0u);
    }
    ExpectBothEventsAgree();
}

} // namespace
