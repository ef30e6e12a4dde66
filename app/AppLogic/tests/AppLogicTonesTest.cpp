// The ringtone and calling tone on a private PulseAudio server (started once for the suite)
// whose 16 kHz mono null sink is the system default: the sink's monitor, recorded with parec,
// holds the WAVE's samples (ffmpeg's decoding of the same file) frame after frame, the tail
// below one frame dropped, the image repeated without a gap; and every end of a sound gives
// the GUI's record back exactly once with OUT 1105 and private OUT 201100.
#include <algorithm>
#include <thread>

#include "AppLogicDevicesTesting.h"
#include "AudioDevice/KemCoreAudio.h"
#include "AudioDevice/testing/KemPulseServer.h"
#include "app/AppLogic/tests/AppLogicSoundTesting.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestCommands.h"
#include "Os/testing/KemTestFiles.h"
#include "app/AppLogic/AppLogicWave.h"
#include "audio/PlatformAudio.h"

using namespace app_devices_test;
using namespace kem_pulse_test;

namespace
{

typedef std::vector<uint8_t> Bytes;

// The stop's waits for a call that never ends (a state the test set) pass without real time.
void ShortSleep(KemTime)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class AppLogicTones : public AppLogicDevicesTest
{
protected:
    static void SetUpTestSuite()
    {
        if (!RunQuiet("command -v ffmpeg"))
            sound_.skipReason = "ffmpeg is not installed";
        else if (!dir_.Ok() ||
                 !RunQuiet("ffmpeg -nostdin -v error -f lavfi -i anoisesrc=d=0.45:c=white:r=16000:a=0.3:seed=5 -ac 1 "
                           "-c:a pcm_s16le -y " +
                           (dir_ / "tone.wav")) ||
                 !RunQuiet("ffmpeg -nostdin -v error -i " + (dir_ / "tone.wav") + " -f s16le -ar 16000 -ac 1 -y " +
                           (dir_ / "tone.pcm")))
            sound_.skipReason = "ffmpeg could not make the tone";
        else
            sound_.Start({"load-module module-null-sink sink_name=ring rate=16000 channels=1 "
                          "format=s16le",
                          "load-module module-null-sink sink_name=other rate=16000 channels=1 "
                          "format=s16le sink_properties=device.description=OtherSpeakers",
                          "set-default-sink ring"});
    }
    static void TearDownTestSuite() { sound_.Stop(); }
    void SetUp() override
    {
        if (!sound_.available)
            GTEST_SKIP() << "no tone or sound server for the test: " << sound_.skipReason;
        AppLogicDevicesTest::SetUp();
        app_sound_test::UseSoundServer();
        wav_ = ReadFileBytes(dir_ / "tone.wav");
        ASSERT_FALSE(wav_.empty());
        record_.data = wav_.data();
        record_.byteLength = (uint32_t)wav_.size();
        AppLogicSetSleepFunction(&ShortSleep);
        StartLogic();
    }
    void TearDown() override
    {
        if (!sound_.available)
            return;
        AppLogicDevicesTest::TearDown();
        AppLogicSetSleepFunction(nullptr);
    }
    void Play(uint32_t event, const ZivraClientSoundData& record)
    {
        ASSERT_TRUE(AppLogicOnGuiEvent(event, &record, sizeof(record), &logic_));
    }
    // The records of OUT 1105 and 201100 so far.
    std::vector<ZivraClientSoundData> Played(uint32_t event)
    {
        std::vector<ZivraClientSoundData> records;
        for (const OutEvent& e : out_.Of(event))
        {
            ZivraClientSoundData r{};
            EXPECT_EQ(e.bytes.size(), sizeof(r));
            memcpy(&r, e.bytes.data(), std::min(sizeof(r), e.bytes.size()));
            records.push_back(r);
        }
        return records;
    }
    // Exactly one OUT 1105 and one 201100, each with the record.
    void ExpectGivenBackOnce(const ZivraClientSoundData& record)
    {
        ASSERT_TRUE(KemTestWaitUntil([&] { return out_.Count(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_SOUND_PLAYED) >= 1; }));
        for (uint32_t event :
             {(uint32_t)ZIVRA_CLIENT_OUT_EVENT_SOUND_PLAYED, (uint32_t)ZIVRA_CLIENT_PRIVATE_OUT_EVENT_SOUND_PLAYED})
        {
            std::vector<ZivraClientSoundData> played = Played(event);
            ASSERT_EQ(played.size(), 1u) << event;
            EXPECT_EQ(played[0].data, record.data);
            EXPECT_EQ(played[0].byteLength, record.byteLength);
        }
    }

    static inline app_sound_test::SuiteSoundServer sound_;
    static KemTestTempDir dir_;
    Bytes wav_;
    ZivraClientSoundData record_{};
};
KemTestTempDir AppLogicTones::dir_("app-tones");

// Where needle starts in hay, or npos.
size_t Find(const std::vector<int16_t>& hay, const std::vector<int16_t>& needle, size_t from = 0)
{
    auto it = std::search(hay.begin() + std::min(from, hay.size()), hay.end(), needle.begin(), needle.end());
    return it == hay.end() ? std::string::npos : (size_t)(it - hay.begin());
}

TEST_F(AppLogicTones, TheRingtoneIsTheWavesSamplesRepeated)
{
    const std::string recording = dir_ / "ring.raw";
    kem_pulse_test::Child recorder = Spawn({"parec", "--raw", "--latency-msec=20", "--process-time-msec=20",
                                            "--rate=16000", "--channels=1", "--format=s16le", "-d", "ring.monitor"},
                                           recording);
    ASSERT_TRUE(recorder);

    // ffmpeg's samples, cut to whole 40 ms frames: one turn of the tone.
    std::vector<int16_t> decoded = ReadRaw(dir_ / "tone.pcm");
    const size_t frameSamples = APP_LOGIC_WAVE_FRAME_BYTES / 2;
    ASSERT_GT(decoded.size() % frameSamples, 0u) << "the tone is meant to have a tail below one frame";
    std::vector<int16_t> turn(decoded.begin(), decoded.begin() + decoded.size() / frameSamples * frameSamples);

    logic_.callState = APP_STATE_ANSWERING;
    Play(ZIVRA_CLIENT_IN_EVENT_PLAY_RINGTONE, record_);
    // A second tone while one plays is dropped (and not given back).
    ZivraClientSoundData other = record_;
    other.byteLength -= 2;
    Play(ZIVRA_CLIENT_IN_EVENT_PLAY_CALLING_TONE, other);

    // Two whole turns back to back in the recording (the tone repeats until the recorder,
    // which may have come in late, holds them). On a starved machine the sound server fills
    // an underrun with silence between two frames: then two whole turns, one after the other,
    // each sample for sample, hold it too.
    std::vector<int16_t> twoTurns(turn);
    twoTurns.insert(twoTurns.end(), turn.begin(), turn.end());
    std::vector<int16_t> recorded;
    bool backToBack = false;
    const bool found = KemTestWaitUntil(
        [&]
        {
            recorded = ReadRaw(recording);
            backToBack = Find(recorded, twoTurns) != std::string::npos;
            const size_t first = Find(recorded, turn);
            return backToBack || (first != std::string::npos && Find(recorded, turn, first + turn.size()) != std::string::npos);
        },
        kKemTestWaitLimit, std::chrono::milliseconds(100));
    EXPECT_TRUE(found) << "recorded " << recorded.size() << " samples, the tone starts at "
                       << (long)Find(recorded, std::vector<int16_t>(turn.begin(), turn.begin() + frameSamples));
    if (found && !backToBack)
        printf("two whole turns with the sound server's silence between them (an underrun)\n");
    Finish(recorder);

    // Answered: the call leaves ANSWERING and the tone ends with its record given back.
    logic_.callState = APP_STATE_JOINING;
    ExpectGivenBackOnce(record_);
    EXPECT_FALSE(logic_.sound.busy.load());
}

// The ends of a sound: each gives the record back exactly once.
TEST_F(AppLogicTones, EveryEndGivesTheRecordBack)
{
    enum End
    {
        STATE_CHANGE,
        CLIENT_STOP,
        BAD_IMAGE,
        LESS_THAN_A_FRAME
    };
    struct Road
    {
        const char* name;
        uint32_t event;
        int32_t state;
        End end;
    };
    const Road roads[] = {
        {"calling tone, joined", ZIVRA_CLIENT_IN_EVENT_PLAY_CALLING_TONE, APP_STATE_CALLING, STATE_CHANGE},
        {"ringtone, client stop", ZIVRA_CLIENT_IN_EVENT_PLAY_RINGTONE, APP_STATE_ANSWERING, CLIENT_STOP},
        {"a fmt chunk of 12 bytes", ZIVRA_CLIENT_IN_EVENT_PLAY_RINGTONE, APP_STATE_ANSWERING, BAD_IMAGE},
        {"less than one frame", ZIVRA_CLIENT_IN_EVENT_PLAY_RINGTONE, APP_STATE_ANSWERING, LESS_THAN_A_FRAME},
    };
    for (const Road& road : roads)
    {
        SCOPED_TRACE(road.name);
        if (road.end == CLIENT_STOP || !logicBuilt_)
        {
            StopLogic();
            out_.Clear();
            StartLogic();
        }
        out_.Clear();
        Bytes image = wav_;
        ZivraClientSoundData record = record_;
        if (road.end == BAD_IMAGE)
        {
            const uint32_t twelve = 12;
            memcpy(&image[16], &twelve, 4); // the "fmt " chunk's size
            record.data = image.data();
        }
        if (road.end == LESS_THAN_A_FRAME)
        {
            image.resize(44 + 1000);
            const uint32_t riff = (uint32_t)image.size() - 8, data = 1000;
            memcpy(&image[4], &riff, 4);
            memcpy(&image[40], &data, 4);
            record.data = image.data();
            record.byteLength = (uint32_t)image.size();
        }
        logic_.callState = road.state;
        Play(road.event, record);
        if (road.end == STATE_CHANGE || road.end == CLIENT_STOP)
        {
            ASSERT_TRUE(KemTestWaitUntil([&] { return logic_.sound.framesPlayed.load() >= 2; }));
            EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_SOUND_PLAYED), 0u);
        }
        if (road.end == STATE_CHANGE)
            logic_.callState = APP_STATE_JOINING;
        if (road.end == CLIENT_STOP)
            StopLogic(); // the call is still ringing: the stop ends it and the tone
        ExpectGivenBackOnce(record);
        if (logicBuilt_)
        {
            logic_.callState = APP_STATE_IDLE;
            EXPECT_FALSE(logic_.sound.busy.load());
        }
    }
}

// The tones play on "Ringtone Device" when a device has exactly that name, else on the
// system default.
TEST_F(AppLogicTones, TheConfiguredRingtoneDevicePlaysTheTone)
{
    std::string other;
    for (const std::string& name : Names(APP_DEVICE_SPEAKER))
        if (name.find("OtherSpeakers") != std::string::npos)
            other = name;
    ASSERT_FALSE(other.empty()) << "the second sink is listed";
    std::string lower = other;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    const struct
    {
        std::string configured;
        bool onOther;
    } cases[] = {{other, true}, {lower, false}}; // the name is compared as it is
    for (const auto& c : cases)
    {
        SCOPED_TRACE("\"" + c.configured + "\"");
        ASSERT_TRUE(AppConfigurationSetRingtoneDeviceName(&config_, c.configured.c_str()));
        logic_.account.configuration = &config_;
        kem_test::KemLogCapture log;
        out_.Clear();
        logic_.callState = APP_STATE_ANSWERING;
        Play(ZIVRA_CLIENT_IN_EVENT_PLAY_RINGTONE, record_);
        ASSERT_TRUE(KemTestWaitUntil([&] { return logic_.sound.framesPlayed.load() >= 1; }));
        logic_.callState = APP_STATE_JOINING;
        ExpectGivenBackOnce(record_);
        logic_.callState = APP_STATE_IDLE;
        EXPECT_EQ(log.Count("About to PlayRingtone on " + (c.onOther ? other : std::string("DEFAULT"))), 1u);
        EXPECT_EQ(log.Count("Using " + other + " to play ringtone"), c.onOther ? 1u : 0u);
    }
}

} // namespace
