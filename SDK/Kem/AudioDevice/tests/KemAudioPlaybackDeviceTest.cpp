/*
 * Drives the playback device and its streams against the in-memory audio back end, with a virtual
 * clock so that buffering and timing come out the same on each run. Tests build devices through
 * the fixture, add streams and feed them 20 ms PCM frames. They then either pull mixed blocks by
 * hand from a device that was not started, or start it and take what it wrote to the back end.
 * Many checks compare exact log text, so rewording a message in the device code fails them.
 * Devices are locals of the test body and so are gone before TearDown uninitializes the module.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "AudioDevice/KemAudioPlaybackDevice.h"
#include "KemAudioDeviceTesting.h"
#include "Os/testing/KemTestWait.h"

using kem_test::KemLogCapture;

namespace
{

class KemAudioPlaybackDeviceTest : public kem_test::MemoryAudio
{
protected:
    void SetUp() override
    {
        // The base is set up first and torn down last, so the playback module is initialized and
        // uninitialized while the fixture's audio back end is in place.
        MemoryAudio::SetUp();
        ASSERT_TRUE(KemAudioPlaybackDeviceInitialize());
    }
    void TearDown() override
    {
        // The settings program belongs to the module, not to a device, and one test changes it;
        // restoring it here keeps that change from reaching the next test.
        KemAudioPlaybackDeviceSetSettingsProgram("pavucontrol");
        KemAudioPlaybackDeviceUninitialize();
        MemoryAudio::TearDown();
    }
    // Owns one device for the length of a scope. A constructor cannot report failure, so built
    // records whether the device exists and the destructor destructs nothing that was never
    // constructed.
    struct Device
    {
        KemAudioPlaybackDevice d{};
        bool built = false;
        // The id serves as both name and identifier and must match a device known to the memory
        // back end. With isVirtual the id is not read, so a test may pass nullptr for it.
        Device(const char* id, KemAllocator* allocator, const KemClock* clock, bool isVirtual = false)
        {
            // The manager names the virtual device.
            built = isVirtual ? KemAudioPlaybackDeviceConstruct(&d, "Same as system", "0", "Default OS device", nullptr,
                                                                true, allocator) != nullptr
                              : KemAudioPlaybackDeviceConstruct(&d, id, id, "Maker", nullptr, false, allocator) != nullptr;
            if (built)
                KemAudioPlaybackDeviceSetClock(&d, clock);
        }
        ~Device()
        {
            if (built)
            {
                // Streams are destroyed while their device still exists, which spares a test from
                // destroying the ones it added.
                KemAudioPlaybackDeviceDestroyAllStreams(&d);
                KemAudioPlaybackDeviceDestruct(&d);
            }
        }
    };
    // A frame of count samples of one value at media time t (ms), with a level.
    struct Frame
    {
        // The media frame is built on top of this buffer, so the buffer is constructed before it
        // and destructed after it.
        KemAudioPcmBuffer pcm{};
        KemMediaFrame frame{};
        Frame(KemAllocator* a, uint32_t rate, uint32_t channels, std::vector<int16_t> samples, KemTime t,
              int32_t level = -20)
        {
            KemAudioPcmBufferConstruct(&pcm, 16, rate, channels, a);
            KemAudioPcmBufferAllocate(&pcm, (uint32_t)samples.size(), samples.data());
            // Media time is passed in nanoseconds, so a t of 20 becomes 20,000,000.
            KemMediaFrameConstructPcm(&frame, &pcm, t * KEM_TIME_NS_PER_MS, 0, a);
            frame.levelPresent = 1;
            frame.level = level;
        }
        ~Frame()
        {
            KemMediaFrameDestruct(&frame);
            KemAudioPcmBufferDestruct(&pcm);
        }
        // Reads through the frame rather than from pcm, because playing scales the frame's samples
        // and the test wants whatever buffer the frame holds afterwards.
        std::vector<int16_t> Samples()
        {
            KemAudioPcmBuffer* p = KemMediaFrameGetPcmBuffer(&frame);
            const int16_t* s = KemAudioPcmBufferGetSamples(p);
            return std::vector<int16_t>(s, s + KemAudioPcmBufferGetSampleCount(p));
        }
    };
    // Feeds a stream 20-ms frames of one value at 32 kHz mono, 20 ms of virtual time apart.
    void Feed(KemAudioPlaybackStream* s, int16_t value, int frames, KemTime* mediaTime)
    {
        for (int i = 0; i < frames; ++i)
        {
            // 640 samples are 20 ms at 32000 Hz mono: 32000 * 0.020.
            Frame f(alloc_.get(), 32000, 1, std::vector<int16_t>(640, value), *mediaTime);
            // A failed ASSERT in a helper returns from the helper only; the calling test carries
            // on with fewer frames queued.
            ASSERT_TRUE(KemAudioPlaybackStreamPlayAudioFrame(s, &f.frame));
            *mediaTime += 20;
            // Clock and media time move by the same 20 ms, so frames seem to arrive exactly on
            // time. The media time lives with the caller, which lets several calls for one stream
            // continue a single timeline.
            clock_.Advance(20 * KEM_TIME_NS_PER_MS);
        }
    }
    std::vector<int16_t> Pull(Device& dev, uint32_t count, bool* ok = nullptr)
    {
        // The filler differs from silence and from the sample values the tests feed, so a caller
        // can tell a block that was written from one left alone.
        std::vector<int16_t> out(count, 0x1111);
        bool r = KemAudioPlaybackDeviceGetSamples(&dev.d, out.data(), count);
        if (ok)
            *ok = r;
        return out;
    }

    KemTestAllocator alloc_;
};


} // namespace

TEST_F(KemAudioPlaybackDeviceTest, StartArgumentErrors)
{
    Device dev("speaker", alloc_.get(), clock_.clock());
    // lines is the number of complaints expected. A zero rate gives one line although channels and
    // bits are zero too, while a valid rate with both others zero gives two.
    const struct
    {
        uint32_t rate, channels, bits;
        size_t lines;
    } cases[] = {{0, 0, 0, 1}, {32000, 0, 0, 2}, {32000, 1, 0, 1}};
    for (const auto& c : cases)
    {
        KemLogCapture log("error@KemAudioPlaybackDevice");
        EXPECT_FALSE(KemAudioPlaybackDeviceStart(&dev.d, c.rate, c.channels, c.bits, nullptr));
        EXPECT_EQ(log.Count("Input parameter for"), c.lines);
    }
    EXPECT_EQ(KemAudioPlaybackDeviceGetState(&dev.d), 2);
    // The arguments are valid this time, so the start gets as far as opening the platform device,
    // and that one open is made to fail.
    PlatformAudioMemoryFailOpens(memory_, 1);
    KemLogCapture log("error@KemAudioPlaybackDevice");
    EXPECT_FALSE(KemAudioPlaybackDeviceStart(&dev.d, 32000, 1, 16, nullptr));
    EXPECT_EQ(log.Count("Failed to start audio playback device speaker (speaker): OS specific failure."), 1u);
    EXPECT_FALSE(KemAudioPlaybackDeviceIsStarted(&dev.d));
}

TEST_F(KemAudioPlaybackDeviceTest, AStreamKeepsTheFormatOfItsCreation)
{
    Device dev("speaker", alloc_.get(), clock_.clock());
    KemAudioPlaybackStream* s = KemAudioPlaybackDeviceAddStream(&dev.d, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(KemAudioPlaybackStreamIsStarted(s));
    // The device starts at 48000 Hz stereo on purpose: the stream was added earlier as 32000 Hz
    // mono and has to keep that, or frames already queued would be read in the wrong format.
    ASSERT_TRUE(KemAudioPlaybackDeviceStart(&dev.d, 48000, 2, 16, nullptr));
    EXPECT_TRUE(KemAudioPlaybackStreamIsStarted(s)) << "the device's start starts its streams";
    EXPECT_EQ(s->buffer.samplingRate, 32000u);
    EXPECT_EQ(s->buffer.channels, 1u);
    KemAudioPlaybackDeviceStop(&dev.d);
    EXPECT_FALSE(KemAudioPlaybackStreamIsStarted(s));
    {
        // One stream exists, so position 1 is the first invalid one. The capture ends with this
        // block and sees only this lookup.
        KemLogCapture log("error");
        EXPECT_EQ(KemAudioPlaybackDeviceGetStreamAt(&dev.d, 1), nullptr);
        EXPECT_EQ(log.Lines(),
                  std::vector<std::string>{"Position 1 exceeds the number of present audio playback devices"});
    }
    EXPECT_TRUE(KemAudioPlaybackDeviceDestroyStream(&dev.d, s));
    EXPECT_EQ(KemAudioPlaybackDeviceGetNumStreams(&dev.d), 0u);
}

TEST_F(KemAudioPlaybackDeviceTest, VolumesScaleTheSamplesAndCorrectTheLevel)
{
    // The effective volume is stream * device / 100 percent. For {100, 50} that is 50 %, so 1000
    // becomes 500 and the level changes by 20 * log10(0.5), about -6 dB, from -20 to -26. For
    // {100, 900} the device part is capped at 500, giving 5000 and +14 dB. Volume 0 has no
    // logarithm, so it counts as -60 dB.
    const struct
    {
        uint32_t stream, device;
        int16_t out;
        int32_t level;
    } cases[] = {
        {50, 200, 1000, -20},  // effective 100: unchanged
        {0, 100, 0, -80},      // -60 dB
        {100, 50, 500, -26},   // 50 %: -6 dB
        {10, 100, 100, -40},   // 10 %: -20 dB
        {5, 100, 50, -46},     // below 10 %: the exact ratio
        {100, 900, 5000, -6},  // the device's volume stops at 500 %: +14 dB
        {200, 200, 4000, -8},  // 400 %: +12 dB
    };
    for (const auto& c : cases)
    {
        // A fresh device and stream for each case keep volumes and queued audio from carrying
        // over.
        Device dev("speaker", alloc_.get(), clock_.clock());
        KemAudioPlaybackStream* s = KemAudioPlaybackDeviceAddStream(&dev.d, nullptr);
        // Starting the stream alone is enough for it to accept and scale frames; the device itself
        // stays stopped.
        KemAudioPlaybackStreamStart(s);
        KemAudioPlaybackStreamSetVolume(s, c.stream);
        KemAudioPlaybackDeviceSetVolume(&dev.d, c.device);
        Frame f(alloc_.get(), 32000, 1, std::vector<int16_t>(640, 1000), 0);
        ASSERT_TRUE(KemAudioPlaybackStreamPlayAudioFrame(s, &f.frame));
        EXPECT_EQ(f.Samples(), std::vector<int16_t>(640, c.out)) << c.stream << " " << c.device;
        EXPECT_EQ(f.frame.level, c.level) << c.stream << " " << c.device;
        EXPECT_TRUE(KemAudioPlaybackStreamIsActive(s));
    }
    // The level never falls below -96.
    Device dev("speaker", alloc_.get(), clock_.clock());
    KemAudioPlaybackStream* s = KemAudioPlaybackDeviceAddStream(&dev.d, nullptr);
    KemAudioPlaybackStreamStart(s);
    KemAudioPlaybackStreamSetVolume(s, 0);
    // Volume 0 takes 60 dB off, so -70 would become -130 without the lower bound.
    Frame f(alloc_.get(), 32000, 1, std::vector<int16_t>(640, 10), 0, -70);
    ASSERT_TRUE(KemAudioPlaybackStreamPlayAudioFrame(s, &f.frame));
    EXPECT_EQ(f.frame.level, -96);
}

TEST_F(KemAudioPlaybackDeviceTest, DroppedFrames)
{
    Device dev("speaker", alloc_.get(), clock_.clock());
    KemAudioPlaybackStream* s = KemAudioPlaybackDeviceAddStream(&dev.d, nullptr);
    Frame f(alloc_.get(), 32000, 1, std::vector<int16_t>(640, 1000), 0);
    // The result is true because dropping on a stopped stream is not an error; a stream refused
    // for lack of room gets false instead.
    EXPECT_TRUE(KemAudioPlaybackStreamPlayAudioFrame(s, &f.frame)) << "a stopped stream drops quietly";
    EXPECT_FALSE(KemAudioPlaybackStreamIsActive(s));
    KemAudioPlaybackStreamStart(s);
    KemTime t = 0;
    // Five frames queue up to 100 ms, so there is something for the mute to empty.
    Feed(s, 1000, 5, &t);
    EXPECT_GT(KemAudioPlaybackStreamGetBufferedTime(s), 0);
    KemAudioPlaybackDeviceMute(&dev.d);
    EXPECT_EQ(KemAudioPlaybackStreamGetBufferedTime(s), 0) << "muting empties the active streams";
    // Feed asserts that each play call returns true, so this also checks that frames dropped by
    // muting are not reported as failures.
    Feed(s, 1000, 2, &t);
    EXPECT_EQ(KemAudioPlaybackStreamGetBufferedTime(s), 0) << "a muted device drops every frame";
}

TEST_F(KemAudioPlaybackDeviceTest, MixOfActiveStreamsAndDryStreamsLeaving)
{
    Device dev("speaker", alloc_.get(), clock_.clock());
    KemAudioPlaybackStream* a = KemAudioPlaybackDeviceAddStream(&dev.d, nullptr);
    KemAudioPlaybackStream* b = KemAudioPlaybackDeviceAddStream(&dev.d, nullptr);
    KemAudioPlaybackStreamSetName(a, "a");
    KemAudioPlaybackStreamSetName(b, "b");
    KemAudioPlaybackStreamStart(a);
    KemAudioPlaybackStreamStart(b);
    KemTime ta = 0, tb = 0;
    // The streams are fed in turn so that they fill evenly. Each Feed advances the shared clock,
    // so ten rounds take 400 ms of virtual time while either stream gets 200 ms of audio.
    for (int i = 0; i < 10; ++i)
    {
        Feed(a, 1000, 1, &ta);
        Feed(b, 300, 1, &tb);
    }
    bool ok = false;
    std::vector<int16_t> out;
    // Only the third block is compared, where both streams are expected to play steadily: 1000 +
    // 300 gives 1300 in each sample.
    for (int i = 0; i < 3; ++i)
        out = Pull(dev, 640, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(out, std::vector<int16_t>(640, 1300)) << "both streams summed";
    {
        KemVector_KemAudioBufferStats stats;
        KemVector_KemAudioBufferStatsConstructDefault(&stats, alloc_.get());
        ASSERT_TRUE(KemAudioPlaybackDeviceGetBufferStats(&dev.d, &stats));
        ASSERT_EQ(KemVector_KemAudioBufferStatsSize(&stats), 2u);
        // Statistics come in the order in which the streams were added, so position 1 is b.
        EXPECT_STREQ(KemStringGetCStr(&KemVector_KemAudioBufferStatsAt(&stats, 1)->name), "b");
        EXPECT_GT(KemVector_KemAudioBufferStatsAt(&stats, 0)->total, 0);
        KemVector_KemAudioBufferStatsDestruct(&stats);
    }

    // b runs dry: it leaves the mix and only a is heard.
    {
        KemLogCapture log("debug@KemAudioPlaybackStream");
        // Only a is fed, so each pull drains b further. The bound of 40 ends the loop if b never
        // turns inactive, and the log check below then fails instead of the test hanging.
        for (int i = 0; i < 40 && KemAudioPlaybackStreamIsActive(b); ++i)
        {
            Feed(a, 1000, 1, &ta);
            out = Pull(dev, 640);
        }
        EXPECT_EQ(log.Count("Setting stream b to inactive"), 1u);
    }
    // Two more rounds get past the block in which b left, so that the compared one holds a alone.
    for (int i = 0; i < 2; ++i)
    {
        Feed(a, 1000, 1, &ta);
        out = Pull(dev, 640);
    }
    EXPECT_EQ(out, std::vector<int16_t>(640, 1000));
    // With nothing left the output is silence.
    for (int i = 0; i < 80 && KemAudioPlaybackStreamIsActive(a); ++i)
        out = Pull(dev, 640);
    // Running dry is what ends activity here; the stream was neither stopped nor muted.
    EXPECT_FALSE(KemAudioPlaybackStreamIsActive(a));
    EXPECT_EQ(Pull(dev, 640), std::vector<int16_t>(640, 0));

    // An oversized request must fail before writing anything. The filler from Pull shows that not
    // even part of the buffer was touched.
    std::vector<int16_t> big = Pull(dev, 8193, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(big, std::vector<int16_t>(8193, 0x1111)) << "8193 samples are refused untouched";
}

TEST_F(KemAudioPlaybackDeviceTest, AtMostFortyNineStreamsMix)
{
    Device dev("speaker", alloc_.get(), clock_.clock());
    std::vector<KemAudioPlaybackStream*> streams;
    for (int i = 0; i < 50; ++i)
    {
        streams.push_back(KemAudioPlaybackDeviceAddStream(&dev.d, nullptr));
        // The name appears in the expected overflow warning, which is how that line is tied to the
        // last stream.
        KemAudioPlaybackStreamSetName(streams.back(), ("s" + std::to_string(i)).c_str());
        KemAudioPlaybackStreamStart(streams.back());
    }
    for (int i = 0; i < 49; ++i)
    {
        // A started stream takes part in the mix only once it has received a frame, so 49 frames
        // to 49 streams use up the places while the fiftieth stream is still inactive.
        Frame f(alloc_.get(), 32000, 1, std::vector<int16_t>(640, 10), 0);
        ASSERT_TRUE(KemAudioPlaybackStreamPlayAudioFrame(streams[i], &f.frame)) << i;
    }
    KemLogCapture log("warning@KemAudioPlaybackStream");
    Frame f(alloc_.get(), 32000, 1, std::vector<int16_t>(640, 10), 0);
    EXPECT_FALSE(KemAudioPlaybackStreamPlayAudioFrame(streams[49], &f.frame));
    EXPECT_EQ(log.Lines(), std::vector<std::string>{
                               "Audio Stream s49 overflow. Steam status is inactive. Device speaker is stopped."});
    EXPECT_FALSE(KemAudioPlaybackStreamIsActive(streams[49]));
    // A tone still has its block beside the 49 streams.
    ASSERT_TRUE(KemAudioPlaybackDevicePlayDtmf(&dev.d, '5', 100));
    // Pulling with the tone added to 49 active streams shows that the mixer has room for all of
    // them at once.
    bool ok = false;
    Pull(dev, 640, &ok);
    EXPECT_TRUE(ok);
}

TEST_F(KemAudioPlaybackDeviceTest, ModesAndSettingsProgram)
{
    Device dev("speaker", alloc_.get(), clock_.clock());
    // Starts at a value other than the expected one, so the check passes only if the getter wrote
    // to it.
    uint32_t mode = 9;
    ASSERT_TRUE(KemAudioPlaybackDeviceGetMode(&dev.d, &mode));
    EXPECT_EQ(mode, (uint32_t)KEM_AUDIO_PLAYBACK_MODE_MIXED);
    KemLogCapture log("error");
    EXPECT_FALSE(KemAudioPlaybackDeviceSetMode(&dev.d, KEM_AUDIO_PLAYBACK_MODE_DUCKED));
    EXPECT_EQ(log.Lines(), std::vector<std::string>{
                               "Audio playback device speaker (speaker) failed to set audio playback mode to ducked"});
    // started tells whether launching should succeed. The entry with a semicolon must fail as a
    // whole: a shell would run it as two commands, so the setting is not treated as a shell
    // command line.
    const struct
    {
        const char* program;
        bool started;
    } cases[] = {{"true", true}, {"zivra-no-such-settings-program", false}, {"", false}, {"true; touch x", false}};
    for (const auto& c : cases)
    {
        KemAudioPlaybackDeviceSetSettingsProgram(c.program);
        EXPECT_EQ(KemAudioPlaybackDeviceShowSettings(), c.started) << c.program;
    }
}

TEST_F(KemAudioPlaybackDeviceTest, AFailedWriteLeavesTheDeviceStoppedAndRestartable)
{
    Device dev("speaker", alloc_.get(), clock_.clock());
    ASSERT_TRUE(KemAudioPlaybackDeviceStart(&dev.d, 32000, 1, 16, nullptr));
    {
        KemLogCapture log("error@KemAudioPlaybackDevice");
        // Removing the device under a running playback makes its next write fail, with no call on
        // the device object itself.
        ASSERT_TRUE(PlatformAudioMemoryRemoveDevice(memory_, PlatformAudioPlayback, "speaker"));
        // The failure reaches the device object some time after the removal, so the test waits for
        // the state change instead of checking once.
        ASSERT_TRUE(KemTestWaitUntil([&] { return !KemAudioPlaybackDeviceIsStarted(&dev.d); }))
            << "the owner sees the device stopped";
        EXPECT_EQ(log.Count("Audio playback device speaker (speaker) stopped playing: the device failed."), 1u);
    }
    // IsStarted is already false while the state still reads 0, so the two must not be taken as
    // the same question.
    EXPECT_EQ(KemAudioPlaybackDeviceGetState(&dev.d), 0) << "until the owner stops it";

    // Back again: a start releases the failed playback and plays anew.
    MemoryAudio::Add(PlatformAudioPlayback, "speaker", kem_test::Format(PlatformAudioS16, 48000, 2), true);
    // No Stop comes in between: a start after a failure has to clean up the old playback by
    // itself.
    ASSERT_TRUE(KemAudioPlaybackDeviceStart(&dev.d, 32000, 1, 16, nullptr));
    EXPECT_TRUE(KemAudioPlaybackDeviceIsStarted(&dev.d));
    // 960 frames of two channels are 20 ms in the back end's 48000 Hz stereo format, not in the
    // 32000 Hz mono asked for at the start.
    std::vector<int16_t> written(960 * 2);
    ASSERT_TRUE(PlatformAudioMemoryTake(memory_, "speaker", written.data(), 960)) << "the new stream is written";
    KemAudioPlaybackDeviceStop(&dev.d);
    EXPECT_FALSE(KemAudioPlaybackDeviceIsStarted(&dev.d));
}

TEST_F(KemAudioPlaybackDeviceTest, BackEndWritesExactlyTheMixInTheDeviceFormat)
{
    // The three ids lead to back-end devices with different sample types, so each conversion from
    // the 16-bit mix is covered.
    const struct
    {
        const char* id;
        PlatformAudioSampleType type;
    } cases[] = {{"speaker", PlatformAudioS16}, {"speakerFloat", PlatformAudioF32}, {"speakerWide", PlatformAudioS32}};
    for (const auto& c : cases)
    {
        Device dev(c.id, alloc_.get(), clock_.clock());
        // Collects each block the device hands to its mixed-data callback, as the reference for
        // what should have been written.
        kem_test::MixedBlocks mixed;
        KemAudioPlaybackStream* s = KemAudioPlaybackDeviceAddStream(&dev.d, nullptr);
        KemTime t = 0;
        ASSERT_TRUE(KemAudioPlaybackDeviceStart(&dev.d, 32000, 1, 16, &mixed));
        // The callback is set before any audio is taken; a block mixed earlier would be missing
        // from the reference and shift the comparison.
        KemAudioPlaybackDeviceSetMixedDataCallback(&dev.d, &kem_test::MixedBlocks::On);
        Feed(s, 1234, 10, &t);
        PlatformAudioFormat used;
        ASSERT_TRUE(PlatformAudioMemoryStreamFormat(memory_, PlatformAudioPlayback, c.id, &used));
        EXPECT_EQ(used.type, c.type);
        // A fiftieth of a second is one 20 ms block. At 48000 Hz stereo that is 960 frames and
        // 1920 samples.
        const uint32_t frames = used.rate / 50, samples = frames * used.channels;
        std::vector<uint8_t> written((size_t)samples * PlatformAudioBytesPerSample(used.type) * 3);
        ASSERT_TRUE(PlatformAudioMemoryTake(memory_, c.id, written.data(), frames * 3));
        // Stopping first keeps further blocks from being added to mixed while it is counted and
        // read.
        KemAudioPlaybackDeviceStop(&dev.d);
        ASSERT_EQ(mixed.blocks.size(), 3u) << c.id;
        std::vector<int16_t> heard;
        for (auto& b : mixed.blocks)
            heard.insert(heard.end(), b.begin(), b.end());
        std::vector<int16_t> back(heard.size());
        if (used.type == PlatformAudioF32)
        {
            const float* f = reinterpret_cast<const float*>(written.data());
            // The float was the sample divided by 32768, so 1234 comes back as 1234. Rounding
            // instead of truncating absorbs any small float error.
            for (size_t i = 0; i < back.size(); ++i)
                back[i] = (int16_t)std::lround(f[i] * 32768.0f);
        }
        else if (used.type == PlatformAudioS32)
        {
            const int32_t* w = reinterpret_cast<const int32_t*>(written.data());
            // The 16-bit sample sits in the upper half of the word: 1234 is stored as 80871424,
            // and shifting right by 16 gives 1234 again.
            for (size_t i = 0; i < back.size(); ++i)
                back[i] = (int16_t)(w[i] >> 16);
        }
        else
            memcpy(back.data(), written.data(), written.size());
        EXPECT_EQ(back, heard) << c.id;
        // Two silent recordings would also be equal, so this makes sure that the fed value really
        // got through the mix.
        EXPECT_NE(std::count(heard.begin(), heard.end(), 1234), 0) << c.id;
    }
}

TEST_F(KemAudioPlaybackDeviceTest, VirtualSwitchKeepsEveryStream)
{
    Device v(nullptr, alloc_.get(), clock_.clock(), true);
    Device speaker("speaker", alloc_.get(), clock_.clock());
    Device other("speakerFloat", alloc_.get(), clock_.clock());
    ASSERT_TRUE(KemAudioPlaybackDeviceSwitchVirtualDevice(&v.d, &speaker.d));
    EXPECT_STREQ(KemStringGetCStr(KemAudioPlaybackDeviceGetPhysicalId(&v.d)), "speaker");
    // Only the address of this variable matters, as an owner mark to look for after the switch.
    int owner = 0;
    KemAudioPlaybackStream* a = KemAudioPlaybackDeviceAddStream(&v.d, &owner);
    KemAudioPlaybackStream* b = KemAudioPlaybackDeviceAddStream(&v.d, nullptr);
    KemAudioPlaybackStreamSetName(a, "far end");
    KemAudioPlaybackStreamSetVolume(a, 70);
    KemAudioPlaybackStreamMute(b);
    ASSERT_TRUE(KemAudioPlaybackDeviceStart(&v.d, 32000, 1, 16, nullptr));
    // Starting the device started both streams. Stopping b gives the two different states, so the
    // switch must keep each one rather than just start them all.
    KemAudioPlaybackStreamStop(b);
    KemTime t = 0;
    // Queues audio meant for the first device, so that the zero buffered time after the switch
    // means something.
    Feed(a, 100, 5, &t);
    ASSERT_TRUE(KemAudioPlaybackDeviceSwitchVirtualDevice(&v.d, &other.d));
    EXPECT_STREQ(KemStringGetCStr(KemAudioPlaybackDeviceGetPhysicalId(&v.d)), "speakerFloat");
    ASSERT_EQ(KemAudioPlaybackDeviceGetNumStreams(&v.d), 2u);
    EXPECT_EQ(KemAudioPlaybackDeviceGetStreamAt(&v.d, 0), a) << "the same stream objects stay with their users";
    EXPECT_EQ(KemAudioPlaybackStreamGetOwner(a), &owner);
    EXPECT_STREQ(KemAudioPlaybackStreamGetName(a), "far end");
    EXPECT_EQ(KemAudioPlaybackStreamGetVolume(a), 70u);
    EXPECT_TRUE(KemAudioPlaybackStreamIsStarted(a));
    EXPECT_TRUE(KemAudioPlaybackStreamIsMuted(b));
    EXPECT_FALSE(KemAudioPlaybackStreamIsStarted(b));
    EXPECT_EQ(KemAudioPlaybackStreamGetBufferedTime(a), 0) << "what was queued for the old device is gone";
    // The virtual device was running, so the switch has to open the new physical device, and
    // exactly once.
    EXPECT_EQ(PlatformAudioMemoryOpenCount(memory_, PlatformAudioPlayback, "speakerFloat"), 1u);

    // Lets the next open fail, so the switch back to the first device has to report failure.
    PlatformAudioMemoryFailOpens(memory_, 1);
    KemLogCapture log("warning");
    EXPECT_FALSE(KemAudioPlaybackDeviceSwitchVirtualDevice(&v.d, &speaker.d));
    EXPECT_EQ(log.Count("Failed to switch audio playback device from Same as system"), 1u);
}

TEST_F(KemAudioPlaybackDeviceTest, ConstructUnderFailingAllocations)
{
    // Each round lets a later allocation fail, starting with the first. The loop ends once adding
    // the stream and starting both succeed, so the number of allocations need not be known here.
    for (uint64_t n = 1;; ++n)
    {
        KemTestAllocator alloc;
        alloc.FailAt(n);
        KemAudioPlaybackDevice d;
        if (!KemAudioPlaybackDeviceConstruct(&d, "speaker", "speaker", "Maker", nullptr, false, alloc.get()))
        {
            // A failed construct must release what it had taken, because no destruct follows it.
            EXPECT_EQ(alloc.LiveBlocks(), 0u) << n;
            continue;
        }
        // The stream may be null here, and the start is tried all the same, so failures in either
        // step run through the same clean-up.
        KemAudioPlaybackStream* s = KemAudioPlaybackDeviceAddStream(&d, nullptr);
        bool started = KemAudioPlaybackDeviceStart(&d, 32000, 1, 16, nullptr);
        KemAudioPlaybackDeviceDestroyAllStreams(&d);
        KemAudioPlaybackDeviceDestruct(&d);
        EXPECT_EQ(alloc.LiveBlocks(), 0u) << n;
        EXPECT_EQ(alloc.BadFrees(), 0u) << n;
        if (s && started)
            break;
    }
}

TEST_F(KemAudioPlaybackDeviceTest, RenderTimingDiagnostics)
{
    Device dev("speaker", alloc_.get(), clock_.clock());
    KemLogCapture log("debug@KemAudioPlaybackDevice");
    // The first pull only sets the time from which the next one is measured.
    Pull(dev, 640);
    clock_.Advance(60 * KEM_TIME_NS_PER_MS); // three block lengths: not late
    Pull(dev, 640);
    // One 20 ms block was due in these 100 ms, hence the reported delay of 80 ms. The expected
    // list has a single entry, so it also proves that the 60 ms pause was not reported.
    clock_.Advance(100 * KEM_TIME_NS_PER_MS);
    Pull(dev, 640);
    EXPECT_EQ(log.Containing("delayed for"),
              std::vector<std::string>{"Audio playback device speaker (speaker) delayed for 80 ms."});
    Device slow("speakerWide", alloc_.get(), clock_.clock());
    for (int i = 0; i < 502; ++i) // just over 10 s of 20-ms blocks, 0.1 % slow
    {
        // 640 samples every 20.02 ms make 640 / 0.02002 = 31968 samples per second, the rate
        // expected in the log instead of 32000.
        clock_.Advance(20020 * KEM_TIME_NS_PER_US);
        Pull(slow, 640);
    }
    EXPECT_EQ(log.Count("Audio playback device speakerWide (speakerWide) clock skew 31968 samples/sec"), 1u);
}
