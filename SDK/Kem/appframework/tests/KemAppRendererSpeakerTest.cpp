// The renderer's playback on a private PulseAudio server: the far end's audio sources play
// through the renderer's players into null sinks whose monitors parec records, at each
// speaker volume, across a speaker restart and change, and until the renderer goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "AudioDevice/KemAudioPlaybackDevice.h"
#include "AudioDevice/KemCoreAudio.h"
#include "AudioDevice/tests/KemPulseServer.h"
#include "KemLocalParticipantTestSupport.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestWait.h"
#include "Render/tests/KemWindowTesting.h"
#include "appframework/KemAppRenderer.h"
#include "appframework/KemAppRendererAudio.h"
#include "audio/PlatformAudio.h"

namespace app_renderer_speaker_test
{
using kem_pulse_test::Finish;
using kem_pulse_test::Spawn;

constexpr uint32_t kRate = 32000;
constexpr uint32_t kFrame = 640;             // 20 ms
constexpr double kToneA = 500, kToneB = 1000; // whole cycles in a frame: dropped frames keep the phase
constexpr double kAmplitude = 3000;

std::vector<int16_t> ReadRaw(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<int16_t> s(bytes.size() / 2);
    memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// Runs of sound: [first, end) sample ranges separated by at least 20 ms of exact zeros (the
// null sink adds nothing).
std::vector<std::pair<size_t, size_t>> Bursts(const std::vector<int16_t>& s)
{
    std::vector<std::pair<size_t, size_t>> out;
    size_t zeros = kFrame;
    for (size_t i = 0; i < s.size(); ++i)
    {
        if (s[i] == 0)
        {
            ++zeros;
            continue;
        }
        if (zeros >= kFrame)
            out.emplace_back(i, i + 1);
        out.back().second = i + 1;
        zeros = 0;
    }
    // A burst still sounding at the end of the recording is not complete yet.
    if (!out.empty() && zeros < kFrame)
        out.pop_back();
    return out;
}

// The amplitude of the tone at frequency f in the middle of a burst (whole cycles of both
// tones, so the other one does not leak in).
double ToneAmplitude(const std::vector<int16_t>& s, std::pair<size_t, size_t> burst, double f)
{
    const size_t margin = 2 * kFrame, window = (size_t)(burst.second - burst.first - 2 * margin) / 64 * 64;
    if (burst.second - burst.first < 2 * margin + 64)
        return 0;
    std::complex<double> sum;
    for (size_t i = 0; i < window; ++i)
        sum += (double)s[burst.first + margin + i] * std::polar(1.0, -2 * M_PI * f * (double)i / kRate);
    return 2 * std::abs(sum) / (double)window;
}

class KemAppRendererSpeaker : public ::testing::Test
{
  protected:
    static KemWindowTestDisplay* display_;
    static kem_pulse_test::KemPulseServer* pulse_;
    static std::string skip_;

    static void SetUpTestSuite()
    {
        pulse_ = new kem_pulse_test::KemPulseServer();
        if (!pulse_->TryStart({"load-module module-null-sink sink_name=speaker rate=32000 channels=1 format=s16le",
                               "load-module module-null-sink sink_name=other rate=32000 channels=1 format=s16le"},
                              &skip_))
            return;
        display_ = new KemWindowTestDisplay();
        display_->Start(640, 480);
    }
    static void TearDownTestSuite()
    {
        if (display_)
            display_->Stop();
        delete display_;
        display_ = nullptr;
        pulse_->Stop();
        delete pulse_;
        pulse_ = nullptr;
        skip_.clear();
    }

    lp_test::SessionFactory factory{KemAllocatorGetDefault()};
    KemLocalParticipant lp{};
    bool lpBuilt = false;
    KemUri self{}, target{};
    KemAppRenderer* r = nullptr;
    KemRemoteParticipant* peer = nullptr;
    KemRemoteSource* sources[2] = {};
    KemAudioPlaybackDevice speaker{}, other{};
    std::vector<pid_t> recorders;
    KemTime frameTime = 0;

    void SetUp() override
    {
        if (!skip_.empty())
            GTEST_SKIP() << skip_;
        PlatformAudioUseServer();
        KemCoreAudioForgetDecision();
        ASSERT_TRUE(KemCoreAudioIsSupported());
        ASSERT_TRUE(KemAudioPlaybackDeviceInitialize());
        KemAllocator* a = KemAllocatorGetDefault();
        ASSERT_NE(KemAudioPlaybackDeviceConstruct(&speaker, "speaker", "speaker", "Null", nullptr, false, a), nullptr);
        ASSERT_NE(KemAudioPlaybackDeviceConstruct(&other, "other", "other", "Null", nullptr, false, a), nullptr);
        KemUriConstructCStr(&self, "scip:me@127.0.0.1:5070;transport=UDP", a);
        KemUriConstructCStr(&target, "scip:far@127.0.0.1:5060;transport=UDP", a);
        KemLocalParticipantSignaling sig = factory.signaling();
        uint32_t status = 99;
        lpBuilt = KemLocalParticipantConstruct(&lp, "Me", &sig, &self, nullptr, nullptr, a, &status) != nullptr;
        ASSERT_TRUE(lpBuilt);
        r = new KemAppRenderer();
        ASSERT_NE(KemAppRendererConstruct(r, 320, 180, nullptr, 16, 0, nullptr, nullptr, &lp, nullptr, nullptr, this, a),
                  nullptr);
        KemAppRendererStartMedia(r);
        // A point-to-point call whose far end has two audio sources: the renderer gives each
        // a player as it arrives.
        factory.prepare = [](lp_test::FakeSession* s) {
            s->AddRemoteSource(3, KemMediaTypeAudio);
            s->AddRemoteSource(5, KemMediaTypeAudio);
        };
        ASSERT_EQ(KemLocalParticipantJoin(&lp, &target), 0u);
        lp_test::FakeSession* s = factory.last();
        ASSERT_NE(s, nullptr);
        s->deliver([&] { KemLocalParticipantOnEstablished(&lp, &s->handle); });
        KemScipSessionRelease(&s->handle);
        peer = KemLocalParticipantGetPeer(&lp);
        ASSERT_NE(peer, nullptr);
        ASSERT_EQ(peer->sources.end - peer->sources.begin, 2);
        for (int i = 0; i < 2; ++i)
        {
            sources[i] = static_cast<KemRemoteSource*>(peer->sources.begin[i]);
            KemRemoteSourceAddReference(sources[i]);
            ASSERT_NE(sources[i]->ownerData, nullptr) << "no player for source " << i;
        }
    }
    void TearDown() override
    {
        if (!skip_.empty())
            return;
        for (pid_t p : recorders)
            Finish(p);
        if (r && peer)
            KemAppRendererOnRemoteParticipantRemoved(r, peer); // its record, kept for a call that goes on
        if (r)
        {
            KemAppRendererDestruct(r);
            delete r;
        }
        for (KemRemoteSource*& s : sources)
            if (s)
                KemRemoteSourceRelease(s);
        if (peer)
            KemRemoteParticipantRelease(peer);
        if (lpBuilt)
            KemLocalParticipantDestruct(&lp);
        factory.reset();
        KemUriDestruct(&self);
        KemUriDestruct(&target);
        KemAudioPlaybackDeviceDestruct(&speaker);
        KemAudioPlaybackDeviceDestruct(&other);
        KemAudioPlaybackDeviceUninitialize();
        KemCoreAudioForgetDecision();
    }

    // parec on the sink's monitor into a file; returns the file once the recorder listens.
    std::string Record(const char* sink)
    {
        std::string path = pulse_->Dir() + "/" + sink + ".raw";
        pid_t p = Spawn({"parec", "--raw", "--rate=32000", "--channels=1", "--format=s16le", "--latency-msec=20", "-d",
                         std::string(sink) + ".monitor"},
                        path);
        EXPECT_GT(p, 0);
        recorders.push_back(p);
        // The monitor gives silence while nothing plays: once some arrived the recorder listens.
        EXPECT_TRUE(KemTestWaitUntil([&] { return ReadRaw(path).size() > kRate / 10; }, kKemTestWaitLimit,
                                     std::chrono::milliseconds(10)));
        return path;
    }

    // frames 20 ms frames of a tone from each source with a non-zero amplitude, as a decoder
    // hands them over.
    void Play(uint32_t frames, double amplitudeA, double amplitudeB)
    {
        KemAllocator* a = KemAllocatorGetDefault();
        for (uint32_t f = 0; f < frames; ++f, frameTime += 20 * KEM_TIME_NS_PER_MS)
            for (int i = 0; i < 2; ++i)
            {
                double amplitude = i == 0 ? amplitudeA : amplitudeB, tone = i == 0 ? kToneA : kToneB;
                if (amplitude == 0)
                    continue;
                std::vector<int16_t> samples(kFrame);
                for (uint32_t n = 0; n < kFrame; ++n)
                    samples[n] = (int16_t)std::lround(amplitude * std::sin(2 * M_PI * tone * n / kRate));
                KemAudioPcmBuffer pcm;
                KemAudioPcmBufferConstruct(&pcm, 16, kRate, 1, a);
                ASSERT_TRUE(KemAudioPcmBufferAllocate(&pcm, kFrame, samples.data()));
                KemMediaFrame frame;
                ASSERT_NE(KemMediaFrameConstructPcm(&frame, &pcm, frameTime, 0, a), nullptr);
                EXPECT_TRUE(KemAppRendererOnReceivedAudio(r, sources[i], &frame)) << "source " << i;
                KemMediaFrameDestruct(&frame);
                KemAudioPcmBufferDestruct(&pcm);
            }
    }
    KemAudioPlaybackStream* StreamOf(int i)
    {
        KemAppAudioPlayer* p = KemAppAudioPlayerGet(r, sources[i]);
        KemAudioPlaybackStream* s = p ? p->stream : nullptr;
        ReleaseAudioPlayerSourceData(p, r);
        return s;
    }
    // Until both streams ran dry and the recording went on for 150 ms more: whatever was
    // queued has been through the mixed-output callback then.
    void WaitPlayed(const std::string& recording)
    {
        ASSERT_TRUE(KemTestWaitUntil(
            [&] { return !KemAudioPlaybackStreamIsActive(StreamOf(0)) && !KemAudioPlaybackStreamIsActive(StreamOf(1)); },
            kKemTestWaitLimit, std::chrono::milliseconds(5)));
        size_t mark = ReadRaw(recording).size();
        ASSERT_TRUE(KemTestWaitUntil([&] { return ReadRaw(recording).size() > mark + kRate * 15 / 100; },
                                     kKemTestWaitLimit, std::chrono::milliseconds(10)));
    }
    // The recording's complete bursts once it holds count of them.
    std::vector<std::pair<size_t, size_t>> WaitBursts(const std::string& recording, size_t count,
                                                      std::vector<int16_t>* samples)
    {
        std::vector<std::pair<size_t, size_t>> bursts;
        EXPECT_TRUE(KemTestWaitUntil(
            [&] {
                *samples = ReadRaw(recording);
                bursts = Bursts(*samples);
                return bursts.size() >= count;
            },
            kKemTestWaitLimit, std::chrono::milliseconds(10)))
            << bursts.size() << " bursts";
        return bursts;
    }
    // Both tones sound in the burst at their amplitude (within 1 dB).
    void ExpectBothTones(const std::vector<int16_t>& s, std::pair<size_t, size_t> burst)
    {
        for (double tone : {kToneA, kToneB})
            EXPECT_NEAR(20 * std::log10(ToneAmplitude(s, burst, tone) / kAmplitude), 0, 1) << tone << " Hz";
    }
};
KemWindowTestDisplay* KemAppRendererSpeaker::display_ = nullptr;
kem_pulse_test::KemPulseServer* KemAppRendererSpeaker::pulse_ = nullptr;
std::string KemAppRendererSpeaker::skip_;

TEST_F(KemAppRendererSpeaker, TwoSourcesPlayMixedAndEachVolumeStepMovesTheLevelByItsGain)
{
    std::string recording = Record("speaker");
    ASSERT_TRUE(KemAppRendererSetSpeakers(r, &speaker, false, 0));
    EXPECT_EQ(KemAudioPlaybackDeviceGetNumStreams(&speaker), 2u);

    // Volume 0 plays nothing: no burst of its own between its neighbours.
    std::vector<uint32_t> steps{100, 0, 10, 50, 120, 150, 200, 250};
    if (getenv("KEM_LONG_TESTS") && std::string(getenv("KEM_LONG_TESTS")) == "1")
    {
        steps = {100, 0};
        for (uint32_t v = 10; v <= 200; v += 10)
            steps.push_back(v);
        steps.push_back(250);
    }
    std::vector<uint32_t> sounding;
    for (size_t i = 0; i < steps.size(); ++i)
    {
        KemAppRendererSetSpeakerVolume(r, steps[i]);
        // The first burst mixes both sources; the steps after it play one.
        Play(i == 0 ? 12 : 8, kAmplitude, i == 0 ? kAmplitude : 0);
        WaitPlayed(recording);
        if (steps[i] != 0)
            sounding.push_back(steps[i]);
    }
    std::vector<int16_t> s;
    auto bursts = WaitBursts(recording, sounding.size(), &s);
    ASSERT_EQ(bursts.size(), sounding.size());
    ExpectBothTones(s, bursts[0]);
    const double reference = ToneAmplitude(s, bursts[0], kToneA);
    for (size_t i = 1; i < sounding.size(); ++i)
    {
        const uint32_t v = sounding[i], stored = KemAppRendererClampSpeakerVolume(v);
        double measured = 20 * std::log10(ToneAmplitude(s, bursts[i], kToneA) / reference);
        SCOPED_TRACE("burst of " + std::to_string(bursts[i].second - bursts[i].first) + " samples at " +
                     std::to_string(bursts[i].first));
        // What the gain stage applies at that volume, and the level table's figure.
        KemAudioPlaybackLimiter l;
        KemAudioPlaybackLimiterConfigure(KemAudioPlaybackLimiterInitialize(&l), stored, 1);
        double applied = 20 * std::log10((double)l.gain / 1073741824.0);
        double table = KemAppRendererGainDecibels(stored);
        EXPECT_NEAR(measured, applied, 0.5) << "volume " << v;
        if (std::fabs(applied - table) <= 0.5)
        {
            EXPECT_NEAR(measured, table, 0.5) << "volume " << v;
        }
        else
            printf("volume %u: recorded %+.2f dB, the gain stage's step %+.2f dB, the level table %+d dB\n", v,
                   measured, applied, (int)table);
        if (v == 250)
        {
            EXPECT_NEAR(measured, 20 * std::log10(ToneAmplitude(s, bursts[i - 1], kToneA) / reference), 0.05)
                << "250 % plays as 200 %";
        }
    }
}

TEST_F(KemAppRendererSpeaker, RestartAndChangeKeepEveryStreamPlaying)
{
    std::string first = Record("speaker"), second = Record("other");
    ASSERT_TRUE(KemAppRendererSetSpeakers(r, &speaker, false, 0));
    {
        kem_test::KemLogCapture log("all@KemAppFramework");
        EXPECT_TRUE(KemAppRendererSetSpeakers(r, &speaker, false, 0));
        EXPECT_EQ(log.Containing("No change in speaker speaker").size(), 1u);
    }
    ASSERT_TRUE(KemAppRendererSetSpeakers(r, nullptr, false, 1));
    EXPECT_EQ(KemAppRendererGetSpeaker(r), &speaker);
    EXPECT_EQ(KemAudioPlaybackDeviceGetNumStreams(&speaker), 2u);
    Play(10, kAmplitude, kAmplitude);
    WaitPlayed(first);
    std::vector<int16_t> s;
    auto bursts = WaitBursts(first, 1, &s);
    ASSERT_EQ(bursts.size(), 1u);
    ExpectBothTones(s, bursts[0]);

    ASSERT_TRUE(KemAppRendererSetSpeakers(r, &other, false, 0));
    EXPECT_FALSE(KemAudioPlaybackDeviceIsStarted(&speaker));
    EXPECT_EQ(KemAudioPlaybackDeviceGetNumStreams(&speaker), 0u);
    EXPECT_EQ(KemAudioPlaybackDeviceGetNumStreams(&other), 2u);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(KemAudioPlaybackStreamGetDevice(StreamOf(i)), &other);
    Play(10, kAmplitude, kAmplitude);
    WaitPlayed(second);
    bursts = WaitBursts(second, 1, &s);
    ASSERT_EQ(bursts.size(), 1u);
    ExpectBothTones(s, bursts[0]);
    // The first speaker heard nothing more.
    EXPECT_EQ(Bursts(ReadRaw(first)).size(), 1u);
}

TEST_F(KemAppRendererSpeaker, DestroyingTheRendererStopsTheSpeakerWithoutWaitingForItsStreams)
{
    ASSERT_TRUE(KemAppRendererSetSpeakers(r, &speaker, false, 0));
    Play(5, kAmplitude, kAmplitude);
    {
        kem_test::KemLogCapture log("all@KemAppFramework");
        KemAppRendererOnRemoteParticipantRemoved(r, peer); // the participant record is not the speaker's
        KemAppRendererDestruct(r);
        delete r;
        r = nullptr;
        EXPECT_EQ(log.Containing("Stopped speaker speaker").size(), 1u);
        EXPECT_TRUE(log.Containing("Time taken to free all audio playback streams").empty());
        EXPECT_TRUE(log.Containing("Max wait to free audio playback streams elapsed").empty());
    }
    EXPECT_FALSE(KemAudioPlaybackDeviceIsStarted(&speaker));
    // The players went with their streams and gave their sources back.
    EXPECT_EQ(KemAudioPlaybackDeviceGetNumStreams(&speaker), 0u);
    for (KemRemoteSource* s : sources)
        EXPECT_EQ(s->ownerData, nullptr);
}
} // namespace app_renderer_speaker_test
