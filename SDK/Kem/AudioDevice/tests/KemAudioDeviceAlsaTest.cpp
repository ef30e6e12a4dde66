// The devices without a sound server, on alsa-lib: ZIVRA_AUDIO_FRAMEWORK asks for that back
// end, and ALSA_CONFIG_PATH names the only configuration, which the test writes, with PCMs of
// type "file" over "null": capture reads the file given as infile, playback writes into a
// file. The null PCM does not pace, so these tests check contents only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AudioDevice/KemAudioCapturer.h"
#include "AudioDevice/KemAudioCapturerManager.h"
#include "AudioDevice/KemAudioPlaybackDevice.h"
#include "AudioDevice/KemCoreAudio.h"
#include "KemAudioDeviceTesting.h"
#include "Os/KemOs.h"
#include "Os/testing/KemTestFiles.h"
#include "Os/testing/KemTestWait.h"
#include "audio/PlatformAlsa.h"

using kem_test::CapturedFrames;
using kem_test::KemLogCapture;

namespace
{

// The folder, the input samples and the environment variables are made once and shared by the
// suite, while KemOs and the choice of back end are renewed for each test. The environment is set
// before the first SetUp runs, because SetUp asserts that the choice follows it.
class KemAudioDeviceAlsa : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder_ = std::make_unique<KemTestTempDir>("kem-alsa");
        ASSERT_TRUE(folder_->Ok());
        dir_ = folder_->path;
        input_.resize(32000);
        // A sine of amplitude 9000 plus a sawtooth of period 97 stays between -9000 and 9096, well
        // inside 16 bits. The two periods do not line up, so lost or shifted samples show up as a
        // mismatch.
        for (size_t i = 0; i < input_.size(); ++i)
            input_[i] = (int16_t)(9000 * std::sin(i * 0.031) + (int)(i % 97));
        std::ofstream in(dir_ + "/in.raw", std::ios::binary);
        in.write(reinterpret_cast<const char*>(input_.data()), (std::streamsize)(input_.size() * 2));
        in.close();
        WriteConfig(true);
        setenv("ALSA_CONFIG_PATH", (dir_ + "/test.conf").c_str(), 1);
        setenv("ZIVRA_AUDIO_FRAMEWORK", "directSOUND", 1);
    }
    static void TearDownTestSuite()
    {
        unsetenv("ALSA_CONFIG_PATH");
        unsetenv("ZIVRA_AUDIO_FRAMEWORK");
        // Resetting the pointer removes the directory. dir_ is a separate string, so the path can
        // still be checked afterwards.
        folder_.reset();
        EXPECT_FALSE(std::filesystem::exists(dir_)) << dir_;
    }
    // Replaces the whole file on each call, since opening the stream truncates it. withSpare
    // decides whether the PCM "spare" exists, which is how the list test takes a device away.
    static void WriteConfig(bool withSpare)
    {
        std::ofstream conf(dir_ + "/test.conf");
        // The whole configuration: nothing reaches the machine's sound cards or server.
        conf << "pcm.null { type null hint { show on description \"Discard all samples\" } }\n";
        conf << "pcm.mic { type file slave.pcm \"null\" file \"/dev/null\" infile \"" << dir_
             << "/in.raw\" format \"raw\" hint { show on description \"Test microphone\" } }\n"
             << "pcm.spk { type file slave.pcm \"null\" file \"" << dir_
             << "/out.raw\" format \"raw\" hint { show on description \"Test speaker\" } }\n";
        // A device that takes 12 kHz only.
        conf << "pcm.narrow { type plug slave { pcm \"null\" rate 12000 } }\n";
        // The default control device cannot be opened, so it has no capture volume.
        conf << "pcm.default { type file slave.pcm \"null\" file \"/dev/null\" infile \"" << dir_
             << "/in.raw\" format \"raw\" }\nctl.default { type hw card 31 }\n";
        // Hinted like the converters and bridges that sound packages install.
        conf << "pcm.speexrate { type rate slave.pcm \"null\" hint { show on description \"Rate converter\" } }\n"
             << "pcm.pulse { type null hint { show on description \"Sound server\" } }\n"
             << "pcm.undescribed { type null hint { show on } }\n";
        if (withSpare)
            conf << "pcm.spare { type file slave.pcm \"null\" file \"/dev/null\" infile \"" << dir_
                 << "/in.raw\" format \"raw\" hint { show on description \"Spare microphone\" } }\n";
    }
    void SetUp() override
    {
        ASSERT_TRUE(KemOsInitialize());
        PlatformAudioUseServer();
        // The choice between server and ALSA is dropped first, so that the assertion below is
        // answered under this suite's environment and not from an earlier test.
        KemCoreAudioForgetDecision();
        ASSERT_FALSE(KemCoreAudioIsSupported()) << "the framework variable asks for ALSA, case ignored";
    }
    void TearDown() override
    {
        KemCoreAudioForgetDecision();
        KemOsUninitialize();
    }

    static std::unique_ptr<KemTestTempDir> folder_;
    static std::string dir_;
    // One second at 32 kHz mono, the same samples as in.raw, kept to compare with what is captured
    // and to feed the playback test.
    static std::vector<int16_t> input_;
    KemTestAllocator alloc_;
};

std::unique_ptr<KemTestTempDir> KemAudioDeviceAlsa::folder_;
std::string KemAudioDeviceAlsa::dir_;
std::vector<int16_t> KemAudioDeviceAlsa::input_;


} // namespace

TEST_F(KemAudioDeviceAlsa, CaptureDeliversExactlyThePluginsInput)
{
    ASSERT_TRUE(KemAudioCapturerInitialize());
    KemAudioCapturer c;
    ASSERT_NE(KemAudioCapturerConstruct(&c, "Test microphone", "mic", "Unknown", nullptr, false, false, alloc_.get()),
              nullptr);
    CapturedFrames frames;
    ASSERT_TRUE(KemAudioCapturerStart(&c, &CapturedFrames::OnFrame, 32000, 1, 16, 40, &frames));
    EXPECT_EQ(c.actualRate, 32000u);
    // Ten frames of 40 ms at 32 kHz are 10 * 1280 = 12800 samples, the length compared below.
    ASSERT_TRUE(KemTestWaitUntil([&] { return frames.Count() >= 10; }));
    KemAudioCapturerStop(&c);
    std::vector<int16_t> got = frames.All();
    ASSERT_GE(got.size(), 12800u);
    // The comparison starts at sample 0 on both sides, so a loss at the start of the capture fails
    // too. 12800 is less than the file's 32000 samples, so the end of the file plays no part.
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 12800, input_.begin()));

    KemAudioCapturerDestruct(&c);
    KemAudioCapturerUninitialize();
}

TEST_F(KemAudioDeviceAlsa, VolumeOnlyThroughTheDevicesOwnMixer)
{
    ASSERT_TRUE(KemAudioCapturerInitialize());
    // A PCM without a card has no capture volume, whatever the default card has; the default
    // PCM's control device is the configuration's.
    for (const char* id : {"mic", "default"})
    {
        KemAudioCapturer c;
        ASSERT_NE(KemAudioCapturerConstruct(&c, id, id, "Unknown", nullptr, false, false, alloc_.get()), nullptr);
        // Preset to the opposite of the expected answer, so the check fails if the call succeeds
        // without writing the result.
        bool supported = true;
        ASSERT_TRUE(KemAudioCapturerIsMasterVolumeSupported(&c, &supported));
        EXPECT_FALSE(supported) << id;
        KemLogCapture log("error@KemAudioCapturer");
        uint32_t level = 0;
        EXPECT_FALSE(KemAudioCapturerSetMasterVolume(&c, 50)) << id;
        EXPECT_FALSE(KemAudioCapturerGetMasterVolume(&c, &level)) << id;
        // One line from the refused set and one from the refused get.
        EXPECT_EQ(log.Count("Microphone not found."), 2u) << id;
        KemAudioCapturerDestruct(&c);
    }
    KemAudioCapturerUninitialize();
}

TEST(KemAudioDeviceAlsaVolume, PercentRoundsBothWaysAndIsClamped)
{
    // 55 % of 0..31 is 17.05, stored as 17, and 17 of 31 is 54.8 %, read back as 55. A range may
    // start below zero: half of -20..10 is 15 steps up, at -5. One percent of 31 steps rounds to 0
    // and stays 0. An empty range such as 5..5 gives its only value and reads back as 0, with no
    // division by its width.
    const struct
    {
        uint32_t percent;
        long low, high, value;
        uint32_t readBack;
    } cases[] = {
        {55, 0, 31, 17, 55},   {100, 0, 31, 31, 100}, {0, 0, 31, 0, 0},   {150, 0, 31, 31, 100},
        {50, -20, 10, -5, 50}, {33, 0, 65536, 21627, 33}, {1, 0, 31, 0, 0}, {7, 5, 5, 5, 0},
    };
    for (const auto& t : cases)
    {
        long value = PlatformAlsaVolumeFromPercent(t.percent, t.low, t.high);
        EXPECT_EQ(value, t.value) << t.percent << " of " << t.low << ".." << t.high;
        EXPECT_EQ(PlatformAlsaPercentFromVolume(value, t.low, t.high), t.readBack) << t.percent;
    }
    // Every percent comes back where the control has at least a hundred steps.
    for (uint32_t p = 0; p <= 100; ++p)
        EXPECT_EQ(PlatformAlsaPercentFromVolume(PlatformAlsaVolumeFromPercent(p, 0, 127), 0, 127), p);
}

TEST_F(KemAudioDeviceAlsa, RefusedRatesAreHalvedDownTo8k)
{
    ASSERT_TRUE(KemAudioCapturerInitialize());
    // 48000 and 24000 are refused and 12000 is taken, which makes two refusals. 32000, 16000 and
    // 8000 are all refused, and the next half would be below 8000, so the start fails after three.
    // 7999 is under the limit from the outset and is not tried at all, hence no warning.
    const struct
    {
        uint32_t requested;
        bool started;
        uint32_t actual;
        size_t refusals;
    } cases[] = {{48000, true, 12000, 2}, {32000, false, 0, 3}, {7999, false, 0, 0}};
    for (const auto& t : cases)
    {
        KemAudioCapturer c;
        ASSERT_NE(KemAudioCapturerConstruct(&c, "Narrow", "narrow", "Unknown", nullptr, false, false, alloc_.get()),
                  nullptr);
        KemLogCapture log("warning@KemAudioCapturer");
        EXPECT_EQ(KemAudioCapturerStart(&c, nullptr, t.requested, 1, 16, 40, nullptr), t.started) << t.requested;
        EXPECT_EQ(log.Count("Unable to create Direct Sound Capture buffer Narrow"), t.refusals) << t.requested;
        // The rate is compared after a successful start; the zeros in the failing rows are
        // fillers.
        if (t.started)
        {
            EXPECT_EQ(c.actualRate, t.actual);
        }
        // No stop comes before this, so for the 48000 row destruct has to end a running capture.
        KemAudioCapturerDestruct(&c);
    }
    KemAudioCapturerUninitialize();
}

TEST_F(KemAudioDeviceAlsa, PlaybackWritesExactlyTheMix)
{
    ASSERT_TRUE(KemAudioPlaybackDeviceInitialize());
    KemAudioPlaybackDevice d;
    kem_test::MixedBlocks blocks;
    ASSERT_NE(KemAudioPlaybackDeviceConstruct(&d, "Test speaker", "spk", "Unknown", &blocks, false, alloc_.get()),
              nullptr);
    // The listener is there from the first block on: the null PCM does not pace the thread.
    KemAudioPlaybackDeviceSetMixedDataCallback(&d, &kem_test::MixedBlocks::On);
    KemAudioPlaybackStream* s = KemAudioPlaybackDeviceAddStream(&d, nullptr);
    // Twenty frames of 640 samples, 400 ms in all, are queued before the device starts. With
    // nothing pacing the playback thread, frames queued later could come after it had already run
    // through its blocks.
    for (int f = 0; f < 20; ++f)
    {
        KemAudioPcmBuffer pcm;
        KemAudioPcmBufferConstruct(&pcm, 16, 32000, 1, alloc_.get());
        ASSERT_TRUE(KemAudioPcmBufferAllocate(&pcm, 640, input_.data() + f * 640));
        KemMediaFrame frame;
        ASSERT_NE(KemMediaFrameConstructPcm(&frame, &pcm, (KemTime)f * 20 * KEM_TIME_NS_PER_MS, 0, alloc_.get()),
                  nullptr);
        KemAudioPlaybackStreamStart(s);
        KemAudioPlaybackStreamPlayAudioFrame(s, &frame);
        KemMediaFrameDestruct(&frame);
        KemAudioPcmBufferDestruct(&pcm);
    }
    ASSERT_TRUE(KemAudioPlaybackDeviceStart(&d, 32000, 1, 16, &blocks));
    ASSERT_TRUE(KemTestWaitUntil([&] { return blocks.Count() >= 30; }));
    KemAudioPlaybackDeviceStop(&d);
    KemAudioPlaybackDeviceDestroyAllStreams(&d);
    KemAudioPlaybackDeviceDestruct(&d);
    KemAudioPlaybackDeviceUninitialize();

    // The file is read after the device has been stopped and destructed, so nothing is added to it
    // during the comparison.
    std::ifstream out(dir_ + "/out.raw", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    std::vector<int16_t> written(bytes.size() / 2);
    memcpy(written.data(), bytes.data(), written.size() * 2);
    std::vector<int16_t> heard = blocks.All();
    EXPECT_EQ(written, heard);
    // Two silent or two empty recordings would also be equal. This fails when every sample heard
    // is zero, and also when nothing was heard, since both sides are then 0.
    EXPECT_NE(std::count(heard.begin(), heard.end(), 0), (long)heard.size());
}

TEST_F(KemAudioDeviceAlsa, ListWithoutVirtualDeviceAndARemovedPcmAtTheNextPoll)
{
    // Starts from the full configuration, with "spare" present, whatever ran before.
    WriteConfig(true);
    ASSERT_TRUE(KemAudioCapturerManagerInitialize());
    KemVirtualClock clock;
    KemDeviceManagerInternal* internal = KemAudioCapturerManagerGetInternal();
    // The virtual clock is in place before the client starts, so the detector does not wait on
    // real time at any point of the test.
    KemDeviceManagerInternalSetClock(internal, clock.clock());
    // The detector sleeps until the clock moves.
    const KemVirtualClock::Observer moved = [](void* m, KemTime)
    { KemDeviceManagerInternalClockMoved(static_cast<KemDeviceManagerInternal*>(m)); };
    clock.AddObserver(moved, internal);
    // The callback may run on the detector thread while the test thread reads, so seen is touched
    // through the condition's Update, Read and Wait.
    struct Events
    {
        KemTestCondition changed;
        std::vector<std::string> seen;
        static void On(KemDeviceManagerHandle*, uint32_t event, void* device, void* user)
        {
            auto* self = static_cast<Events*>(user);
            std::string text = std::to_string(event) + " " +
                               KemStringGetCStr(KemAudioCapturerGetId(static_cast<KemAudioCapturer*>(device)));
            self->changed.Update([&] { self->seen.push_back(text); });
        }
    } events;
    KemAudioCapturerManager client;
    KemAudioCapturerManagerConstruct(&client, nullptr);
    // The detector thread reads the clock and reports to events: stopped before they go.
    KemStopFirst stop([&] {
        // This runs when stop goes out of scope, also after a failed assertion. stop is declared
        // after the clock, the events and the client, so it is destroyed before them. The client
        // is stopped first, then the clock is detached, then the manager goes down, and the
        // configuration gets "spare" back.
        KemAudioCapturerManagerStop(&client);
        clock.RemoveObserver(moved, internal);
        KemDeviceManagerInternalSetClock(internal, nullptr);
        KemAudioCapturerManagerUninitialize();
        WriteConfig(true);
    });
    ASSERT_TRUE(KemAudioCapturerManagerStart(&client, &Events::On, &events));
    // The devices already present are reported before start returns, so no wait is needed here.
    std::vector<std::string> listed = events.changed.Read([&] { return events.seen; });
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed[0], "0 default") << "no virtual device; \"default\" first";
    for (const char* id : {"0 mic", "0 spk", "0 spare"})
        EXPECT_NE(std::find(listed.begin(), listed.end(), id), listed.end()) << id << ": hinted, either direction";
    // The first three carry a hint and a description just as "mic" does, so a description alone
    // does not put a PCM on the list. "undescribed" has a hint without a description.
    for (const char* id : {"0 speexrate", "0 pulse", "0 null", "0 undescribed"})
        EXPECT_EQ(std::find(listed.begin(), listed.end(), id), listed.end()) << id << " is no microphone";
    EXPECT_EQ(KemAudioCapturerManagerGetVirtualDevice(&client), nullptr);
    KemAudioCapturer* def = KemAudioCapturerManagerGetSystemDefaultDevice(&client);
    ASSERT_NE(def, nullptr);
    EXPECT_STREQ(KemStringGetCStr(KemAudioCapturerGetId(def)), "default");

    WriteConfig(false);
    // Four seconds alone fall short of the 5-s poll; the further second reaches it. The detector
    // then rereads the configuration and reports event 1, a removal.
    clock.Advance(4 * KEM_TIME_NS_PER_S);
    clock.Advance(1 * KEM_TIME_NS_PER_S);
    EXPECT_TRUE(events.changed.Wait(
        [&] { return std::find(events.seen.begin(), events.seen.end(), "1 spare") != events.seen.end(); }))
        << "gone at the next 5-s poll";
}
