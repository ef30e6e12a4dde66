/*
 * Drives the audio capturer through its C functions against an in-memory audio platform, then
 * checks by itself the pacer that spreads out sound handed over in blocks. Samples reach a
 * capturer in two ways: the fixture's Add moves the virtual clock and calls the sample entry on
 * the test's own thread, while PlatformAudioMemoryPush feeds the platform's device, whose capture
 * thread delivers. Tests of the second kind wait for the device to drain before they compare
 * results. Many tests count or compare exact log text, so rewording a capturer message breaks
 * them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "Audio/KemAudioResampler.h"
#include "AudioDevice/KemAudioCapturer.h"
#include "AudioDevice/KemAudioCapturerCoreAudio.h"
#include "AudioDevice/KemAudioDeviceTiming.h"
#include "KemAudioDeviceTesting.h"
#include "Os/testing/KemTestWait.h"

using kem_test::CapturedFrames;
using kem_test::KemLogCapture;

namespace
{

// clock_ and memory_ come from the base class. The Add declared here hides the base's Add, which
// registers devices, so tests that need a new device must write MemoryAudio::Add.
class KemAudioCapturerTest : public kem_test::MemoryAudio
{
protected:
    void SetUp() override
    {
        // The memory platform has to be in place before the capturer module is initialized on top
        // of it; TearDown undoes the two in reverse order. If the assertion below fails, gtest
        // skips the test body but still runs TearDown.
        MemoryAudio::SetUp();
        ASSERT_TRUE(KemAudioCapturerInitialize());
    }
    void TearDown() override
    {
        KemAudioCapturerUninitialize();
        MemoryAudio::TearDown();
    }
    // A capturer on the virtual clock. Declared after the frames it delivers to: its capture
    // thread stops only when it goes, also after an assertion returned early.
    struct Device
    {
        KemAudioCapturer c{};
        // Set only by a successful construct. The destructor depends on it, so a capturer that was
        // never built is not destructed.
        bool built = false;
        Device(const char* id, KemAllocator* allocator, const KemClock* clock, bool features = true,
               bool isVirtual = false)
        {
            // The id is passed as both id and name, which is why the expected messages read "mic
            // (mic)".
            built = KemAudioCapturerConstruct(&c, id, id, "Maker", nullptr, isVirtual, features, allocator) != nullptr;
            // The clock is chosen after construction and before any start. A null clock selects
            // the monotonic clock, for tests in which real time has to pass while the pacer waits.
            if (built)
                KemAudioCapturerSetClock(&c, clock);
        }
        ~Device()
        {
            if (built)
                KemAudioCapturerDestruct(&c);
        }
    };
    // Delivers count samples directly, as the back end would, 'step' of virtual time apart.
    bool Add(Device& d, const std::vector<int16_t>& samples, KemTime step)
    {
        // Time moves before the samples are handed over, so step is the gap that the capturer sees
        // between the previous call and this one.
        clock_.Advance(step);
        // The count is in samples over all channels: 10 ms of 48 kHz stereo is 960.
        // PlatformAudioMemoryPush counts sample frames instead, so the same sound is 480 there.
        return KemAudioCapturerAddSamples(&d.c, samples.data(), (uint32_t)samples.size(), 0);
    }

    // As a fixture member it outlives the devices in a test body, which are destructed while it
    // still exists.
    KemTestAllocator alloc_;
};

// A sawtooth from -10000 to 9999 in steps of 37. Note that start shifts the value, not the index:
// Ramp(320, 320) begins at -9680, while sample 320 of Ramp(640) is 1840. Chunks with different
// starts therefore differ, and a lost, repeated or swapped chunk shows up in a comparison.
std::vector<int16_t> Ramp(size_t n, int start = 0)
{
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (int16_t)((start + (int)i * 37) % 20000 - 10000);
    return v;
}

} // namespace

TEST_F(KemAudioCapturerTest, StartArgumentErrorsAreLoggedOnePerParameter)
{
    // A zero rate gives a single line although the other values are zero too, so it ends the
    // checks. With a valid rate, the channels, bits and interval are each reported: three lines in
    // the second case.
    const struct
    {
        uint32_t rate, channels, bits, interval;
        size_t lines;
    } cases[] = {{0, 0, 0, 0, 1}, {32000, 0, 0, 0, 3}, {32000, 1, 16, 0, 1}};
    Device d("mic", alloc_.get(), clock_.clock());
    ASSERT_TRUE(d.built);
    for (const auto& c : cases)
    {
        // A new capture for each case, so that the count does not include the lines of the case
        // before.
        KemLogCapture log("error@KemAudioCapturer");
        EXPECT_FALSE(KemAudioCapturerStart(&d.c, nullptr, c.rate, c.channels, c.bits, c.interval, nullptr));
        EXPECT_EQ(log.Count("Input parameter for"), c.lines) << c.rate << " " << c.channels;
        EXPECT_EQ(KemAudioCapturerGetState(&d.c), KEM_AUDIO_CAPTURER_STATE_STOPPED);
    }
    KemLogCapture log("error@KemAudioCapturer");
    KemAudioCapturerStart(&d.c, nullptr, 0, 1, 16, 40, nullptr);
    // Comparing the whole list checks the wording and also that nothing else was logged.
    EXPECT_EQ(log.Lines(), std::vector<std::string>{
                               "Failed to start audio capturer mic (mic): Input parameter for \"sampling rate\" has "
                               "invalid value 0."});
}

TEST_F(KemAudioCapturerTest, FramesOfThePacketIntervalFromChunks)
{
    CapturedFrames frames;
    Device d("mic", alloc_.get(), clock_.clock());
    ASSERT_TRUE(KemAudioCapturerStart(&d.c, &CapturedFrames::OnFrame, 32000, 1, 16, 40, &frames));
    std::vector<int16_t> sent;
    // The number of frames delivered so far, noted after each call. A 40-ms frame at 32 kHz mono
    // is 1280 samples, or four chunks of 320.
    std::vector<size_t> counts;
    for (int i = 0; i < 8; ++i)
    {
        std::vector<int16_t> chunk = Ramp(320, i * 320);
        sent.insert(sent.end(), chunk.begin(), chunk.end());
        ASSERT_TRUE(Add(d, chunk, 10 * KEM_TIME_NS_PER_MS));
        counts.push_back(frames.Count());
    }
    EXPECT_EQ(counts, (std::vector<size_t>{0, 0, 0, 1, 1, 1, 1, 2})) << "a frame every fourth 10-ms chunk";
    EXPECT_EQ(frames.All(), sent) << "same format: the samples pass unchanged";
    // One call that completes two frames delivers both, 40 ms apart.
    std::vector<int16_t> big = Ramp(2560);
    ASSERT_TRUE(Add(d, big, 80 * KEM_TIME_NS_PER_MS));
    ASSERT_EQ(frames.Count(), 4u);
    EXPECT_EQ(frames.times[3] - frames.times[2], 40 * KEM_TIME_NS_PER_MS);
    EXPECT_EQ(frames.times[0], 40 * KEM_TIME_NS_PER_MS);

    KemAudioCapturerStop(&d.c);
    // A restart takes a new format and accepts a null callback. 44100 / 1000 is cut to 44, so 40
    // ms is 44 * 40 = 1760 samples rather than 1764, and 3520 bytes at 16 bits.
    ASSERT_TRUE(KemAudioCapturerStart(&d.c, nullptr, 44100, 1, 16, 40, nullptr));
    EXPECT_EQ(d.c.frameSamples, 1760u) << "44.1 kHz counts 44 samples a millisecond";
    EXPECT_EQ(d.c.frameBytes, 3520u);
}

TEST_F(KemAudioCapturerTest, StartAndStopTwiceChangeNothing)
{
    CapturedFrames a, b;
    Device d("mic", alloc_.get(), clock_.clock());
    ASSERT_TRUE(KemAudioCapturerStart(&d.c, &CapturedFrames::OnFrame, 32000, 1, 16, 40, &a));
    // A start on a running capturer reports success but takes over none of its arguments: rate,
    // interval and user data stay those of the first call. The open count of 1 shows that the
    // device was not opened again.
    ASSERT_TRUE(KemAudioCapturerStart(&d.c, &CapturedFrames::OnFrame, 16000, 2, 16, 20, &b));
    EXPECT_EQ(KemAudioCapturerGetSampleRate(&d.c), 32000u);
    EXPECT_EQ(KemAudioCapturerGetPacketInterval(&d.c), 40u);
    EXPECT_EQ(KemAudioCapturerGetUserData(&d.c), &a);
    EXPECT_EQ(PlatformAudioMemoryOpenCount(memory_, PlatformAudioCapture, "mic"), 1u);
    KemAudioCapturerStop(&d.c);
    KemLogCapture log("all");
    // Set while stopped, so that the second stop has something to clear. That stop must do so
    // without logging.
    KemAudioCapturerSetRawFrameCallback(&d.c, &CapturedFrames::OnFrame);
    KemAudioCapturerStop(&d.c);
    EXPECT_EQ(d.c.rawFrameCallback, nullptr) << "a stop always clears the callbacks";
    EXPECT_TRUE(log.Containing("audio capturer").empty() && log.Containing("Audio Capturer").empty());
}

TEST_F(KemAudioCapturerTest, DelayAndClockSkewDiagnostics)
{
    Device d("mic", alloc_.get(), clock_.clock());
    ASSERT_TRUE(KemAudioCapturerStart(&d.c, nullptr, 32000, 1, 16, 40, nullptr));
    KemLogCapture log("debug@KemAudioCapturer");
    std::vector<int16_t> chunk(320);
    // There is no earlier call to measure a gap from, so the first one cannot be late.
    ASSERT_TRUE(Add(d, chunk, 0));
    ASSERT_TRUE(Add(d, chunk, 30 * KEM_TIME_NS_PER_MS)); // three chunk lengths: not late
    EXPECT_EQ(log.Count("delayed for"), 0u) << "the first call and a gap of three chunks log nothing";
    // A gap is reported when it is longer than three chunks, and the delay given is the gap less
    // the chunk's own length: 50 - 10 = 40 ms.
    ASSERT_TRUE(Add(d, chunk, 50 * KEM_TIME_NS_PER_MS));
    EXPECT_EQ(log.Containing("delayed for"), std::vector<std::string>{"Audio capturer mic (mic) delayed for 40 ms."});

    // The pause over a stop and start is reported too.
    KemAudioCapturerStop(&d.c);
    ASSERT_TRUE(KemAudioCapturerStart(&d.c, nullptr, 32000, 1, 16, 40, nullptr));
    log.Clear();
    // The time of the last call survives the stop and start, so the first chunk after them reports
    // 1000 - 10 = 990 ms.
    ASSERT_TRUE(Add(d, chunk, 1000 * KEM_TIME_NS_PER_MS));
    EXPECT_EQ(log.Count("delayed for 990 ms"), 1u);

    // 0.1 % fast: 320 samples every 9.99 ms.
    KemAudioCapturerStop(&d.c);
    // A fresh capturer, so that neither the pause nor the earlier chunks enter the measured rate.
    Device fast("mic", alloc_.get(), clock_.clock());
    ASSERT_TRUE(KemAudioCapturerStart(&fast.c, nullptr, 32000, 1, 16, 40, nullptr));
    log.Clear();
    // Counted from the first call, the 1002nd comes after 1001 gaps, or 9999.99 ms, and the 1003rd
    // after 10009.98 ms, the first beyond 10 s. 320 samples every 9.99 ms are 32032 a second.
    for (int i = 0; i < 1003; ++i) // the window closes at the first call past 10 s
        ASSERT_TRUE(Add(fast, chunk, 9990 * KEM_TIME_NS_PER_US));
    EXPECT_EQ(log.Containing("clock skew"), std::vector<std::string>{"Audio capturer mic (mic) clock skew 32032 samples/sec"});
    EXPECT_EQ(KemAudioCapturerGetMeasuredRate(&fast.c), 32032u);
}

TEST_F(KemAudioCapturerTest, DiagnosticsCountInTheDeliveredFormat)
{
    Device d("mic48", alloc_.get(), clock_.clock());
    ASSERT_TRUE(KemAudioCapturerStart(&d.c, nullptr, 32000, 1, 16, 40, nullptr));
    // The device runs at 48 kHz stereo although 32 kHz mono was asked for. Chunks are handed over
    // in this actual format, and everything below depends on it.
    ASSERT_EQ(d.c.actualRate, 48000u);
    ASSERT_EQ(d.c.actualChannels, 2u);
    KemLogCapture log("debug@KemAudioCapturer");
    std::vector<int16_t> chunk(960); // 10 ms of 48 kHz stereo
    ASSERT_TRUE(Add(d, chunk, 0));
    ASSERT_TRUE(Add(d, chunk, 25 * KEM_TIME_NS_PER_MS));
    EXPECT_EQ(log.Count("delayed for"), 0u) << "960 samples are 10 ms at 48 kHz stereo, not 30 ms at 32 kHz mono";
    // 35 ms is more than three chunks of 10 ms, so 35 - 10 = 25 ms is reported. Were the chunk
    // taken for 30 ms of 32 kHz mono, up to 90 ms would pass and nothing would be logged.
    ASSERT_TRUE(Add(d, chunk, 35 * KEM_TIME_NS_PER_MS));
    EXPECT_EQ(log.Count("delayed for 25 ms"), 1u);
}

TEST_F(KemAudioCapturerTest, MuteVolumeAndDtmf)
{
    CapturedFrames frames;
    Device d("mic", alloc_.get(), clock_.clock());
    ASSERT_TRUE(KemAudioCapturerStart(&d.c, &CapturedFrames::OnFrame, 32000, 1, 16, 40, &frames));
    // Exactly one 40-ms frame, so each Add delivers one frame under the settings in force at that
    // moment, and the index into frames.samples follows the order of the calls.
    std::vector<int16_t> loud(1280, 8000);
    // Values above 100 are cut to 100, and at 100 the samples pass unchanged. At 50, 8000 becomes
    // 4000.
    KemAudioCapturerSetVolume(&d.c, 150);
    EXPECT_EQ(KemAudioCapturerGetVolume(&d.c), 100u);
    ASSERT_TRUE(Add(d, loud, 40 * KEM_TIME_NS_PER_MS));
    KemAudioCapturerSetVolume(&d.c, 50);
    ASSERT_TRUE(Add(d, loud, 40 * KEM_TIME_NS_PER_MS));
    KemAudioCapturerMute(&d.c);
    {
        KemLogCapture log("debug@KemAudioCapturer");
        ASSERT_TRUE(Add(d, loud, 40 * KEM_TIME_NS_PER_MS));
        EXPECT_EQ(log.Count("Energy: \t-96(dBFS) \t 0(dB)"), 1u);
    }
    KemAudioCapturerUnmute(&d.c);
    KemAudioCapturerSetVolume(&d.c, 100);
    // 20 ms at 32 kHz is 640 samples, so the tone covers the first half of the next frame and the
    // second half must be the bare input.
    ASSERT_TRUE(KemAudioCapturerPlayDtmf(&d.c, '1', 20));
    // 30000 leaves only 2767 up to the largest sample value, so the peaks of the tone must stop at
    // 32767; a sum that wrapped around would turn negative instead.
    ASSERT_TRUE(Add(d, std::vector<int16_t>(1280, 30000), 40 * KEM_TIME_NS_PER_MS));
    ASSERT_EQ(frames.Count(), 4u);
    EXPECT_EQ(frames.samples[0], loud);
    EXPECT_EQ(frames.samples[1], std::vector<int16_t>(1280, 4000));
    EXPECT_EQ(frames.samples[2], std::vector<int16_t>(1280, 0));
    EXPECT_GT(frames.levels[1], -96);
    EXPECT_EQ(frames.levels[2], -96) << "a muted frame is not measured";
    const std::vector<int16_t>& tone = frames.samples[3];
    int saturated = 0;
    for (size_t i = 0; i < 640; ++i)
        saturated += tone[i] == 32767;
    EXPECT_GT(saturated, 100) << "the tone is added with saturation";
    EXPECT_EQ(std::vector<int16_t>(tone.begin() + 640, tone.end()), std::vector<int16_t>(640, 30000))
        << "the tone ends after 20 ms";
}

TEST_F(KemAudioCapturerTest, FeatureSwitches)
{
    // Two capturers on the same device id that differ only in the features argument.
    Device with("mic", alloc_.get(), clock_.clock(), true);
    Device without("mic", alloc_.get(), clock_.clock(), false);
    {
        KemLogCapture log("all");
        EXPECT_TRUE(KemAudioCapturerSetAutoGain(&with.c, true));
        EXPECT_TRUE(log.Lines().empty()) << "remembered for the next start";
    }
    bool on = false;
    EXPECT_TRUE(KemAudioCapturerGetAutoGain(&with.c, &on));
    EXPECT_TRUE(on);
    EXPECT_FALSE(KemAudioCapturerSetAutoGain(&without.c, true));
    // The query succeeds even without the feature and answers off. The variable still holds true
    // from the query before, so the call must really write it.
    EXPECT_TRUE(KemAudioCapturerGetAutoGain(&without.c, &on));
    EXPECT_FALSE(on);
    KemLogCapture log("warning@KemAudioCapturer");
    // The setting remembered above is applied here. Failing to apply it costs a warning, not the
    // start.
    ASSERT_TRUE(KemAudioCapturerStart(&with.c, nullptr, 32000, 1, 16, 40, nullptr));
    EXPECT_EQ(log.Count("Failed to enable Auto Gain Control for audio capturer mic"), 1u)
        << "the system offers no gain control here";
    // Preset to the wrong answer, so that a query that writes nothing is caught.
    bool supported = true;
    EXPECT_TRUE(KemAudioCapturerIsAutoGainSupported(&with.c, &supported));
    EXPECT_FALSE(supported);
}

TEST_F(KemAudioCapturerTest, MasterVolumeInPercentAndADeviceWithoutOne)
{
    Device d("mic", alloc_.get(), clock_.clock());
    bool supported = false;
    ASSERT_TRUE(KemAudioCapturerIsMasterVolumeSupported(&d.c, &supported));
    EXPECT_TRUE(supported);
    ASSERT_TRUE(KemAudioCapturerSetMasterVolume(&d.c, 55));
    uint32_t level = 0;
    ASSERT_TRUE(KemAudioCapturerGetMasterVolume(&d.c, &level));
    EXPECT_EQ(level, 55u);

    Device none("micWide", alloc_.get(), clock_.clock());
    ASSERT_TRUE(KemAudioCapturerIsMasterVolumeSupported(&none.c, &supported));
    EXPECT_FALSE(supported) << "\"not supported\", not a volume of 255";
    // Opened after the support query, so the two lines are those of the failed set and the failed
    // get, one each, from the back end.
    KemLogCapture log("error@KemAudioCapturerCoreAudio");
    EXPECT_FALSE(KemAudioCapturerSetMasterVolume(&none.c, 55));
    EXPECT_FALSE(KemAudioCapturerGetMasterVolume(&none.c, &level));
    EXPECT_EQ(log.Lines().size(), 2u);
}

TEST_F(KemAudioCapturerTest, BackEndDeliversConvertedPacketsOnItsThread)
{
    const struct
    {
        const char* id;
        std::vector<uint8_t> packet; // one packet in the device's format
        std::vector<int16_t> expected;
    } cases[] = {
        {"micFloat",
         [] {
             // Floats are scaled by 32768 and limited to the 16-bit range: 0.5 gives 16384, both
             // 1.0 and 1.5 give 32767, and 0.999 gives 32735 with the fraction dropped. The filler
             // 0.125 gives 4096.
             std::vector<float> f = {0.5f, -0.25f, 1.0f, 1.5f, -1.0f, -2.0f, 0.0f, 0.999f};
             f.resize(640 * 2, 0.125f); // 80 ms at 16 kHz
             std::vector<uint8_t> b(f.size() * 4);
             memcpy(b.data(), f.data(), b.size());
             return b;
         }(),
         [] {
             std::vector<int16_t> e = {16384, -8192, 32767, 32767, -32768, -32768, 0, 32735};
             e.resize(640 * 2, 4096);
             return e;
         }()},
        {"micWide",
         [] {
             // The upper 16 bits are kept, rounding down: -0x12345678 becomes -0x1235, not
             // -0x1234. The filler 0x00010000 becomes 1.
             std::vector<int32_t> w = {0x12345678, -0x12345678, 0x7FFFFFFF, (int32_t)0x80000000};
             w.resize(1280, 0x00010000);
             std::vector<uint8_t> b(w.size() * 4);
             memcpy(b.data(), w.data(), b.size());
             return b;
         }(),
         [] {
             std::vector<int16_t> e = {0x1234, -0x1235, 32767, -32768};
             e.resize(1280, 1);
             return e;
         }()},
    };
    for (const auto& c : cases)
    {
        // On the monotonic clock: a packet longer than the pacer's burst is paced out.
        CapturedFrames frames;
        Device d(c.id, alloc_.get(), nullptr);
        ASSERT_TRUE(KemAudioCapturerStart(&d.c, &CapturedFrames::OnFrame, 16000, 1, 16, 40, &frames));
        PlatformAudioFormat used;
        ASSERT_TRUE(PlatformAudioMemoryStreamFormat(memory_, PlatformAudioCapture, c.id, &used));
        EXPECT_NE(used.type, PlatformAudioS16) << "opened at the device's own format";
        // 1280 samples at 16 kHz fill two 40-ms frames exactly, so no part of the packet stays
        // behind in an unfinished frame and the whole of it can be compared.
        ASSERT_TRUE(PlatformAudioMemoryPush(memory_, c.id, c.packet.data(), 1280));
        ASSERT_TRUE(PlatformAudioMemoryWaitDrained(memory_, c.id));
        EXPECT_EQ(frames.All(), c.expected) << c.id;
        KemAudioCapturerStop(&d.c);
    }
}

TEST_F(KemAudioCapturerTest, PacketsLargerThanAConversionBlockArriveWhole)
{
    PlatformAudioFormat f = kem_test::Format(PlatformAudioS16, 32000, 1);
    // Same format as the start below asks for, so the samples pass unconverted and can be compared
    // directly with what was pushed.
    MemoryAudio::Add(PlatformAudioCapture, "micBig", f, true);
    // On the monotonic clock: the packet is paced out over its own length.
    CapturedFrames frames, again;
    Device d("micBig", alloc_.get(), nullptr);
    ASSERT_TRUE(KemAudioCapturerStart(&d.c, &CapturedFrames::OnFrame, 32000, 1, 16, 40, &frames));
    // 40960 samples are 32 whole frames of 1280, so none are held back at the end.
    std::vector<int16_t> packet = Ramp(40960); // 1.28 s, more than 16000 samples
    ASSERT_TRUE(PlatformAudioMemoryPush(memory_, "micBig", packet.data(), (uint32_t)packet.size()));
    ASSERT_TRUE(PlatformAudioMemoryWaitDrained(memory_, "micBig"));
    EXPECT_EQ(frames.All(), packet);
    // The same through the delivery of one oversized packet.
    KemAudioCapturerStop(&d.c);
    ASSERT_TRUE(KemAudioCapturerStart(&d.c, &CapturedFrames::OnFrame, 32000, 1, 16, 40, &again));
    ASSERT_TRUE(PlatformAudioMemoryWaitDrained(memory_, "micBig"));
    // Here the whole packet goes to the back end's delivery in one call on the test's thread, so
    // the result is complete on return and needs no wait.
    EXPECT_TRUE(KemAudioCapturerCoreAudioDeliver(&d.c, packet.data(), (uint32_t)packet.size(), 0));
    EXPECT_EQ(again.All(), packet);
}

TEST_F(KemAudioCapturerTest, VirtualDeviceSwitch)
{
    // On the monotonic clock: 60 ms handed over at once are paced out.
    CapturedFrames frames; // before the devices, whose threads deliver to it until they go
    // The id passed in is not used: a virtual device reports id "0" and the name "Same as system",
    // and only its physical id follows the device it is switched to.
    Device v("ignored", alloc_.get(), nullptr, true, true);
    Device mic("mic", alloc_.get(), nullptr);
    Device mic48("mic48", alloc_.get(), nullptr);
    ASSERT_TRUE(v.built);
    EXPECT_STREQ(KemStringGetCStr(KemAudioCapturerGetName(&v.c)), "Same as system");
    EXPECT_STREQ(KemStringGetCStr(KemAudioCapturerGetId(&v.c)), "0");
    // On a stopped capturer the switch just takes over the physical id and does not start
    // capturing.
    ASSERT_TRUE(KemAudioCapturerSwitchVirtualDevice(&v.c, &mic.c));
    EXPECT_STREQ(KemStringGetCStr(KemAudioCapturerGetPhysicalId(&v.c)), "mic");
    EXPECT_FALSE(KemAudioCapturerIsStarted(&v.c));

    ASSERT_TRUE(KemAudioCapturerStart(&v.c, &CapturedFrames::OnFrame, 16000, 1, 16, 20, &frames));
    // On a started capturer the switch goes on capturing from the new device with the callback,
    // rate and interval of the earlier start.
    ASSERT_TRUE(KemAudioCapturerSwitchVirtualDevice(&v.c, &mic48.c));
    EXPECT_STREQ(KemStringGetCStr(KemAudioCapturerGetPhysicalId(&v.c)), "mic48");
    EXPECT_STREQ(KemStringGetCStr(KemAudioCapturerGetName(&v.c)), "Same as system");
    EXPECT_EQ(KemAudioCapturerGetSampleRate(&v.c), 16000u);
    EXPECT_EQ(KemAudioCapturerGetPacketInterval(&v.c), 20u);
    std::vector<int16_t> packet(1920, 0); // 20 ms of 48 kHz stereo
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(PlatformAudioMemoryPush(memory_, "mic48", packet.data(), 960));
    ASSERT_TRUE(PlatformAudioMemoryWaitDrained(memory_, "mic48"));
    // Three 20-ms packets were pushed but only two frames are required, which leaves room for
    // samples still short of a full frame. It is an assertion because the next line reads the
    // first frame: 16 kHz * 20 ms = 320 samples.
    ASSERT_GE(frames.Count(), 2u) << "the same callback and format after the switch";
    EXPECT_EQ(frames.samples[0].size(), 320u);

    // Makes the next open fail, so the switch finds its new device unavailable and must return
    // false with one warning.
    PlatformAudioMemoryFailOpens(memory_, 1);
    KemLogCapture log("warning");
    EXPECT_FALSE(KemAudioCapturerSwitchVirtualDevice(&v.c, &mic.c));
    EXPECT_EQ(log.Count("Failed to switch audio capturer from Same as system"), 1u);
}

TEST_F(KemAudioCapturerTest, ConstructAndStartUnderFailingAllocations)
{
    // Each round lets a later allocation fail, so the failure passes step by step through the
    // construct and then the start. The loop ends at the first n for which both succeed.
    for (uint64_t n = 1;; ++n)
    {
        KemTestAllocator alloc;
        alloc.FailAt(n);
        KemAudioCapturer c;
        // A failed construct has to release what it took by itself, as no destruct follows it.
        if (!KemAudioCapturerConstruct(&c, "mic", "mic", "Maker", nullptr, false, false, alloc.get()))
        {
            EXPECT_EQ(alloc.LiveBlocks(), 0u) << n;
            continue;
        }
        bool started = KemAudioCapturerStart(&c, nullptr, 32000, 1, 16, 40, nullptr);
        EXPECT_EQ(started, KemAudioCapturerIsStarted(&c)) << n;
        if (!started)
        {
            EXPECT_EQ(KemAudioCapturerGetState(&c), KEM_AUDIO_CAPTURER_STATE_STOPPED) << n;
        }
        // Runs straight after the start, whether that worked or not, so a destruct without a stop
        // must release everything in both cases. The break comes after the checks so that the
        // successful round is checked too.
        KemAudioCapturerDestruct(&c);
        EXPECT_EQ(alloc.LiveBlocks(), 0u) << n;
        EXPECT_EQ(alloc.BadFrees(), 0u) << n;
        if (started)
            break;
    }
}

TEST_F(KemAudioCapturerTest, CaptureThreadReportsFallingBehind)
{
    Device d("mic", alloc_.get(), clock_.clock());
    ASSERT_TRUE(KemAudioCapturerStart(&d.c, nullptr, 32000, 1, 16, 40, nullptr));
    KemLogCapture log("warning@KemAudioCapturerCoreAudio");
    std::vector<int16_t> packet(320); // 10 ms
    // Lateness is the gap less the packet's 10 ms, and up to 20 ms is allowed: 50 gives 40 and
    // warns, 30 gives 20 and does not, 31 gives 21 and warns.
    const KemTime gaps[] = {0, 50, 30, 31};
    for (KemTime gap : gaps)
    {
        clock_.Advance(gap * KEM_TIME_NS_PER_MS);
        ASSERT_TRUE(PlatformAudioMemoryPush(memory_, "mic", packet.data(), 320));
        // The packet must be read before the clock moves again, or the capture thread would see a
        // different gap from the one under test.
        ASSERT_TRUE(PlatformAudioMemoryWaitDrained(memory_, "mic"));
    }
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Capture loop has fallen 40 ms behind",
                                                     "Capture loop has fallen 21 ms behind"}))
        << "20 ms beyond the packet's length is still on time";
}

TEST_F(KemAudioCapturerTest, DeliveringFramesAllocatesNothing)
{
    CapturedFrames frames;
    Device d("mic", alloc_.get(), clock_.clock());
    ASSERT_TRUE(KemAudioCapturerStart(&d.c, &CapturedFrames::OnFrame, 32000, 1, 16, 40, &frames));
    KemAudioCapturerSetVolume(&d.c, 80);
    ASSERT_TRUE(KemAudioCapturerStartDtmf(&d.c, '5'));
    // Volume and tone are already active, so their work on the samples is covered as well. The
    // vectors made by Ramp do not use this allocator and are not affected.
    alloc_.FailFrom(1);
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(Add(d, Ramp(320, i * 320), 10 * KEM_TIME_NS_PER_MS)) << i;
    alloc_.FailAt(0);
    EXPECT_EQ(frames.Count(), 3u) << "every frame delivered with every allocation failing";
    KemAudioCapturerStopDtmf(&d.c);
}

TEST_F(KemAudioCapturerTest, AFailedReadLeavesTheDeviceStoppedAndRestartable)
{
    CapturedFrames frames;
    Device d("mic", alloc_.get(), clock_.clock());
    // With a 10-ms interval, the 320-sample packet pushed after the restart is exactly one frame.
    ASSERT_TRUE(KemAudioCapturerStart(&d.c, &CapturedFrames::OnFrame, 32000, 1, 16, 10, &frames));
    {
        KemLogCapture log("error@KemAudioCapturer");
        ASSERT_TRUE(PlatformAudioMemoryRemoveDevice(memory_, PlatformAudioCapture, "mic"));
        // The failure is noticed on the capture thread, so the test has to poll for it.
        ASSERT_TRUE(KemTestWaitUntil([&] { return !KemAudioCapturerIsStarted(&d.c); }))
            << "the owner sees the device stopped";
        EXPECT_EQ(log.Count("Audio capturer mic (mic) stopped capturing: the device failed."), 1u);
    }
    // The two queries differ after a failure: IsStarted is already false, while the state stays
    // started until a stop.
    EXPECT_EQ(KemAudioCapturerGetState(&d.c), KEM_AUDIO_CAPTURER_STATE_STARTED) << "until the owner stops it";

    // Back again: a start releases the failed capture and captures anew.
    MemoryAudio::Add(PlatformAudioCapture, "mic", kem_test::Format(PlatformAudioS16, 32000, 1), true);
    // No stop comes before this. On a healthy running capturer a second start changes nothing, but
    // after a failure it opens the device again.
    ASSERT_TRUE(KemAudioCapturerStart(&d.c, &CapturedFrames::OnFrame, 32000, 1, 16, 10, &frames));
    EXPECT_TRUE(KemAudioCapturerIsStarted(&d.c));
    std::vector<int16_t> packet = Ramp(320);
    ASSERT_TRUE(PlatformAudioMemoryPush(memory_, "mic", packet.data(), 320));
    ASSERT_TRUE(PlatformAudioMemoryWaitDrained(memory_, "mic"));
    EXPECT_EQ(frames.All(), packet);
    KemAudioCapturerStop(&d.c);
    EXPECT_EQ(KemAudioCapturerGetState(&d.c), KEM_AUDIO_CAPTURER_STATE_STOPPED);
}

TEST_F(KemAudioCapturerTest, StereoAt48kBecomesTheResampledLeftChannel)
{
    // On the monotonic clock: the 200 ms queued at once are paced out.
    CapturedFrames frames;
    Device d("mic48", alloc_.get(), nullptr);
    ASSERT_TRUE(KemAudioCapturerStart(&d.c, &CapturedFrames::OnFrame, 32000, 1, 16, 40, &frames));
    // Gets the left channel alone, in the same 10-ms pieces as the device. One resampler is used
    // for all of them, as the device's own runs on from packet to packet.
    KemAudioResampler reference;
    ASSERT_NE(KemAudioResamplerConstruct(&reference, alloc_.get()), nullptr);
    std::vector<int16_t> expected;
    for (int p = 0; p < 20; ++p) // 200 ms in 10-ms packets
    {
        std::vector<int16_t> packet(960), left(480);
        for (int i = 0; i < 480; ++i)
        {
            // Counts on over the packets, so both sines are continuous. The channels carry
            // different tones, 440 Hz left and 3000 Hz right, so any mixing in of the right one
            // would break the equality.
            int t = p * 480 + i;
            left[i] = packet[2 * i] = (int16_t)(8000 * std::sin(2 * M_PI * 440.0 * t / 48000));
            packet[2 * i + 1] = (int16_t)(8000 * std::sin(2 * M_PI * 3000.0 * t / 48000));
        }
        ASSERT_TRUE(PlatformAudioMemoryPush(memory_, "mic48", packet.data(), 480));
        std::vector<int16_t> out(480);
        uint32_t bytes = 0;
        ASSERT_TRUE(KemAudioResamplerProcess(&reference, left.data(), 48000, out.data(), 32000, &bytes, 480, 2, 1));
        // The resampler reports bytes, two to a sample; out is larger than the 320 samples that 10
        // ms take at 32 kHz.
        expected.insert(expected.end(), out.begin(), out.begin() + bytes / 2);
    }
    ASSERT_TRUE(PlatformAudioMemoryWaitDrained(memory_, "mic48"));
    KemAudioResamplerDestruct(&reference);
    std::vector<int16_t> got = frames.All();
    // 200 ms would be five frames of 1280, but the last may be incomplete, so four are enough. The
    // reference is then cut to the length received.
    ASSERT_GE(got.size(), 1280u * 4);
    expected.resize(got.size());
    EXPECT_EQ(got, expected);
}

// The pace of captured sound, in virtual time: pieces of 10 ms handed over by devices of
// different habits go out when the pacer lets them.
TEST(KemAudioCapturePacer, BurstsAreSpreadAndSteadyDevicesNeverWait)
{
    const KemTime ms = KEM_TIME_NS_PER_MS, piece = 10 * ms;
    // The first three cases cover 30 s each. The fast clock needs a longer run: it gains 10 µs a
    // block, which adds up to 300 ms over 30000 blocks and must still cause no wait.
    const struct
    {
        const char* name;
        KemTime blockNs;  // the device hands over this much at once
        KemTime periodNs; // this often (a device whose clock runs fast: less than blockNs)
        int blocks;
        KemTime maxWaitNs; // the longest a piece may wait after its block arrived late
    } cases[] = {
        {"steady 10 ms", 10 * ms, 10 * ms, 3000, 0},
        {"steady 40 ms", 40 * ms, 40 * ms, 750, 0},
        {"2 s blocks", 2000 * ms, 2000 * ms, 15, 2000 * ms},
        {"clock 0.1 % fast", 10 * ms, 10 * ms * 999 / 1000, 30000, 0},
    };
    for (const auto& c : cases)
    {
        KemAudioCapturePacer pacer;
        KemAudioCapturePacerReset(&pacer);
        KemTime now = 1000 * KEM_TIME_NS_PER_S;
        const KemTime start = now;
        // The time each piece went out. The check below compares a piece with up to 299 later
        // ones, nearly 3 s of sound, which spans a whole 2-s block of 200 pieces without comparing
        // every pair.
        std::vector<KemTime> sent;
        KemTime longestBacklog = 0;
        for (int b = 0; b < c.blocks; ++b)
        {
            // Worked out from the start and not from the previous block, so a loop that falls
            // behind does not push back the device's schedule and the backlog shows.
            const KemTime arrives = start + (KemTime)b * c.periodNs;
            if (now < arrives)
                now = arrives; // the loop waits for the device
            longestBacklog = std::max(longestBacklog, now - arrives);
            for (KemTime p = 0; p < c.blockNs; p += piece)
            {
                // The pacer only tells how long to wait; the caller lets the time pass. Asking
                // again afterwards must give 0, so asking does not use up anything. Only Spend
                // does, and it is given the time after the wait.
                const KemTime wait = KemAudioCapturePacerWait(&pacer, now, piece);
                now += wait;
                EXPECT_EQ(0, KemAudioCapturePacerWait(&pacer, now, piece)) << c.name << ": the wait is enough";
                KemAudioCapturePacerSpend(&pacer, now, piece);
                sent.push_back(now);
            }
        }
        // Over any stretch, never more sound out than its time (a little faster) and the burst.
        for (size_t i = 0; i < sent.size(); ++i)
            for (size_t j = i + 1; j < sent.size() && j < i + 300; ++j)
                ASSERT_LE((KemTime)(j - i) * piece,
                          KEM_AUDIO_CAPTURE_PACER_BURST_NS + piece +
                              (sent[j] - sent[i]) * (1000 + KEM_AUDIO_CAPTURE_PACER_LEAD_PERMILLE) / 1000)
                    << c.name << " pieces " << i << " to " << j;
        if (c.maxWaitNs == 0)
        {
            // A steady device, or one that runs a little fast, is never held back.
            EXPECT_EQ(longestBacklog, 0) << c.name;
        }
        else
        {
            // Pieces leave steadily, not 200 at once and then nothing for 2 s: the longest gap
            // is where a block ends a little early, before the next one comes.
            KemTime longestGap = 0;
            for (size_t i = 1; i < sent.size(); ++i)
                longestGap = std::max(longestGap, sent[i] - sent[i - 1]);
            EXPECT_LE(longestGap, KEM_AUDIO_CAPTURE_PACER_BURST_NS + 30 * ms) << c.name;
            // A block may still be going out when the next arrives, but never by more than one
            // block's length.
            EXPECT_LE(longestBacklog, c.maxWaitNs) << c.name;
        }
    }
}

// A device that tells what it still holds: a backlog left by a moment's hold-up is worked off
// at twice the clock's pace (not kept on as delay), while blocks are paced as before and for a
// while after.
TEST(KemAudioCapturePacer, ToldBacklogIsWorkedOffUnlessTheDeviceDeliversBlocks)
{
    const KemTime ms = KEM_TIME_NS_PER_MS, piece = 10 * ms;
    // 390 ms and 400 ms lie on either side of the point at which a backlog counts as a block and
    // not as a hold-up.
    const struct
    {
        const char* name;
        KemTime blockBacklogNs; // what the device holds when the loop comes back
        bool paced;             // the backlog's pieces wait
    } cases[] = {
        {"held up 150 ms", 150 * ms, false},
        {"held up 390 ms", 390 * ms, false},
        {"a block of 400 ms", 400 * ms, true},
        {"a block of 2 s", 2000 * ms, true},
    };
    for (const auto& c : cases)
    {
        KemAudioCapturePacer pacer;
        KemAudioCapturePacerReset(&pacer);
        KemTime now = 1000 * KEM_TIME_NS_PER_S;
        // A steady second first.
        for (int i = 0; i < 100; ++i, now += piece)
        {
            // The backlog is told before each wait, since it decides the pace that the wait is
            // worked out for.
            KemAudioCapturePacerSetBacklog(&pacer, now, 0);
            ASSERT_EQ(0, KemAudioCapturePacerWait(&pacer, now, piece)) << c.name;
            KemAudioCapturePacerSpend(&pacer, now, piece);
        }
        // The backlog is read piece by piece, each read telling what is left.
        KemTime waited = 0;
        // left includes the piece about to be read, so the first report is the full backlog and
        // the last is one piece.
        for (KemTime left = c.blockBacklogNs; left > 0; left -= piece)
        {
            KemAudioCapturePacerSetBacklog(&pacer, now, left);
            const KemTime wait = KemAudioCapturePacerWait(&pacer, now, piece);
            waited += wait;
            now += wait;
            KemAudioCapturePacerSpend(&pacer, now, piece);
        }
        // The sound that the burst does not cover. At the clock's pace it has to wait about its
        // own length, at twice that pace about half; the bounds below allow two pieces and one
        // piece of slack.
        const KemTime beyondBurst = c.blockBacklogNs - KEM_AUDIO_CAPTURE_PACER_BURST_NS;
        if (c.paced)
            EXPECT_GE(waited, beyondBurst - 2 * piece) << c.name;
        else
            EXPECT_LE(waited, beyondBurst / 2 + piece) << c.name;
        // A steady device that once gave a block stays paced for the hold, then is free again.
        if (c.paced)
        {
            // Time jumps past the hold with no sound spent, then the device reports no backlog, so
            // the pacing brought on by the block must be over.
            const KemTime freeAt = now + KEM_AUDIO_CAPTURE_PACER_HOLD_NS;
            now = freeAt + piece;
            KemAudioCapturePacerSetBacklog(&pacer, now, 0);
            KemTime after = 0;
            for (int i = 0; i < 8; ++i) // 80 ms at once: more than the burst
            {
                const KemTime wait = KemAudioCapturePacerWait(&pacer, now, piece);
                after += wait;
                now += wait;
                KemAudioCapturePacerSpend(&pacer, now, piece);
            }
            EXPECT_LE(after, 20 * ms + piece) << c.name << " after the hold";
        }
    }
}

namespace
{
// Frames with the virtual time each was handed over at.
struct TimedFrames
{
    KemVirtualClock* clock;
    CapturedFrames frames;
    // Guards at, which the capture thread fills while the test polls Count.
    std::mutex lock;
    std::vector<KemTime> at;
    static void OnFrame(KemAudioCapturer* c, KemMediaFrame* frame, void* user)
    {
        auto* self = static_cast<TimedFrames*>(user);
        {
            std::lock_guard<std::mutex> hold(self->lock);
            // The time is noted before the frame is passed on, so Count can be one ahead of the
            // stored frames for a moment. The test therefore reads the frames only after the stop.
            self->at.push_back(self->clock->Now());
        }
        CapturedFrames::OnFrame(c, frame, &self->frames);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return at.size();
    }
};
} // namespace

// A device that hands over 2 s of sound at once: the frames leave paced, one 20-ms frame per
// 20 ms of the device's clock after a short burst, nothing lost and no capture warning.
TEST_F(KemAudioCapturerTest, TwoSecondBlocksLeaveAsPacedFrames)
{
    TimedFrames got; // before the device, whose thread delivers to it until the device goes
    got.clock = &clock_;
    Device d("mic", alloc_.get(), clock_.clock(), false);
    KemLogCapture backEnd("warning@KemAudioCapturerCoreAudio");
    KemLogCapture device("warning@KemAudioCapturer");
    ASSERT_TRUE(KemAudioCapturerStart(&d.c, &TimedFrames::OnFrame, 32000, 1, 16, 20, &got));
    const KemTime ms = KEM_TIME_NS_PER_MS;
    const KemTime start = clock_.Now();
    std::vector<int16_t> sent;
    for (int block = 0; block < 2; ++block)
    {
        // 2 s at 32 kHz are 100 frames of 640 samples, so each block ends on a frame boundary.
        std::vector<int16_t> packet = Ramp(64000, block * 64000); // 2 s at 32 kHz
        sent.insert(sent.end(), packet.begin(), packet.end());
        ASSERT_TRUE(PlatformAudioMemoryPush(memory_, "mic", packet.data(), (uint32_t)packet.size()));
        // The device's clock moves on in 5-ms steps; by each step at least the sound of the
        // time passed (less a frame) has gone out.
        const KemTime blockStart = clock_.Now();
        while (clock_.Now() - blockStart < 2000 * ms)
        {
            clock_.Advance(5 * ms);
            // One frame less than the time passed would hold, and not below zero: after 5 ms
            // nothing is due, after 60 ms two frames are. The limit of 100 frames a block keeps
            // the wait from asking for more than was pushed.
            const size_t due = (size_t)std::max<KemTime>(0, (clock_.Now() - start) / (20 * ms) - 1);
            // Virtual time stands still until the capture thread has caught up. Without this wait
            // the clock would run ahead and the frames would be noted at later times than the
            // pacer chose.
            ASSERT_TRUE(KemTestWaitUntil([&] { return got.Count() >= std::min<size_t>(due, 100u * (block + 1)); }))
                << "at " << (clock_.Now() - start) / ms << " ms";
        }
        ASSERT_TRUE(PlatformAudioMemoryWaitDrained(memory_, "mic"));
    }
    // Deliveries must have ended first, as the lines below read the times without taking the lock.
    KemAudioCapturerStop(&d.c);
    EXPECT_EQ(got.frames.All(), sent);
    // Two blocks of 2 s make 200 frames of 20 ms. The loop after this applies the pacer's limit
    // from the start to each frame: sound sent so far against the burst, one frame and the time
    // passed plus the lead.
    ASSERT_EQ(got.at.size(), 200u);
    // No frame leaves earlier than the burst allows: 2 s do not go out at once.
    for (size_t i = 0; i < got.at.size(); ++i)
        ASSERT_LE((KemTime)(i + 1) * 20 * ms,
                  KEM_AUDIO_CAPTURE_PACER_BURST_NS + 20 * ms +
                      (got.at[i] - start) * (1000 + KEM_AUDIO_CAPTURE_PACER_LEAD_PERMILLE) / 1000)
            << "frame " << i << " at " << (got.at[i] - start) / ms << " ms";
    EXPECT_EQ(backEnd.Lines(), std::vector<std::string>{});
    EXPECT_EQ(device.Lines(), std::vector<std::string>{});
}
