// The renderer's playback on a private PulseAudio server: the far end's audio sources play
// through the renderer's players into null sinks whose monitors parec records, at each
// speaker volume, across a speaker restart and change, and until the renderer goes; the lip-sync
// delay they set. On the in-memory sound system: the playback, decoder and application threads
// at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "AudioDevice/KemAudioPlaybackDevice.h"
#include "AudioDevice/KemCoreAudio.h"
#include "AudioDevice/tests/KemAudioDeviceTesting.h"
#include "AudioDevice/testing/KemPulseServer.h"
#include "appframework/call/tests/KemLocalParticipantTestSupport.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestWait.h"
#include "Render/tests/KemWindowTesting.h"
#include "appframework/KemAppRenderer.h"
#include "appframework/KemAppRendererAudio.h"
#include "appframework/tests/KemAppRendererAudioCall.h"
#include "audio/PlatformAudio.h"

namespace app_renderer_speaker_test
{
using kem_pulse_test::Finish;
using kem_pulse_test::ReadRaw;
using kem_pulse_test::Spawn;
using namespace ::kem_app_audio_call_test;

// A run of zeros this long (a quarter of a millisecond) is a hole in what played: a tone has
// single zero samples where it crosses zero. The null sink adds nothing, so where a stream's
// jitter buffer ran dry and charged again, or the sound server ran the sink on without the
// stream (a render thread held up on a loaded machine), the recording holds exact zeros.
constexpr size_t kHole = kRate / 4000;

// The sound in the samples from `from` on: [first, end) from the first to the last non-zero
// sample ({0, 0} when all are zero), and the longest run of zeros inside it.
struct Sound
{
    size_t first = 0, end = 0;
    size_t hole = 0;
};
Sound FindSound(const std::vector<int16_t>& s, size_t from)
{
    Sound out;
    size_t zeros = 0;
    bool started = false;
    for (size_t i = from; i < s.size(); ++i)
    {
        if (s[i] == 0)
        {
            ++zeros;
            continue;
        }
        if (!started)
            out.first = i;
        else
            out.hole = std::max(out.hole, zeros);
        started = true;
        out.end = i + 1;
        zeros = 0;
    }
    return out;
}

// The starts of a burst's 20 ms pieces that played whole: in each run of the burst between
// holes, its whole pieces with the run's first and last left out, since the jitter buffer may
// charge, stretch or shrink at a run's edges.
std::vector<size_t> WholePieces(const std::vector<int16_t>& s, std::pair<size_t, size_t> burst)
{
    const size_t n = kFrame;
    std::vector<size_t> pieces;
    size_t run = burst.first, zeros = 0;
    for (size_t i = burst.first; i <= burst.second; ++i)
    {
        if (i < burst.second && s[i] == 0)
        {
            ++zeros;
            continue;
        }
        if (i == burst.second || zeros >= kHole)
        {
            const size_t end = i - (i == burst.second ? 0 : zeros);
            for (size_t at = run + n; at + 2 * n <= end; at += n)
                pieces.push_back(at);
            run = i;
        }
        zeros = 0;
    }
    return pieces;
}

// The amplitude of the tone near frequency f in a burst: the median over its whole pieces
// through a Hann window, each the peak within 5 % of f, since the jitter buffer may stretch,
// shrink or briefly starve what it plays.
double ToneAmplitude(const std::vector<int16_t>& s, std::pair<size_t, size_t> burst, double f)
{
    const size_t n = kFrame;
    std::vector<double> w(n), amplitudes;
    double weights = 0;
    for (size_t i = 0; i < n; ++i)
        weights += w[i] = 0.5 - 0.5 * std::cos(2 * M_PI * (double)i / (double)(n - 1));
    for (size_t at : WholePieces(s, burst))
    {
        double best = 0;
        for (double g = 0.95 * f; g <= 1.05 * f; g += 2)
        {
            std::complex<double> sum;
            for (size_t i = 0; i < n; ++i)
                sum += w[i] * s[at + i] * std::polar(1.0, -2 * M_PI * g * (double)i / kRate);
            best = std::max(best, 2 * std::abs(sum) / weights);
        }
        amplitudes.push_back(best);
    }
    if (amplitudes.empty())
        return 0;
    std::nth_element(amplitudes.begin(), amplitudes.begin() + amplitudes.size() / 2, amplitudes.end());
    return amplitudes[amplitudes.size() / 2];
}

class KemAppRendererSpeaker : public ::testing::Test, public AudioCall, public SuiteDisplay
{
  protected:
    static kem_pulse_test::KemPulseServer* pulse_;
    static std::string skip_;

    static void SetUpTestSuite()
    {
        pulse_ = new kem_pulse_test::KemPulseServer();
        if (!pulse_->TryStart({"load-module module-null-sink sink_name=speaker rate=32000 channels=1 format=s16le",
                               "load-module module-null-sink sink_name=other rate=32000 channels=1 format=s16le"},
                              &skip_))
            return;
        StartDisplay();
    }
    static void TearDownTestSuite()
    {
        StopDisplay();
        pulse_->Stop();
        delete pulse_;
        pulse_ = nullptr;
        skip_.clear();
    }

    KemAudioPlaybackDevice speaker{}, other{};
    std::vector<kem_pulse_test::Child> recorders;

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
        Start();
    }
    void TearDown() override
    {
        if (!skip_.empty())
            return;
        for (auto& p : recorders)
            Finish(p);
        Stop();
        KemAudioPlaybackDeviceDestruct(&speaker);
        KemAudioPlaybackDeviceDestruct(&other);
        KemAudioPlaybackDeviceUninitialize();
        KemCoreAudioForgetDecision();
    }

    // parec on the sink's monitor into a file; returns the file once the recorder listens.
    std::string Record(const char* sink)
    {
        std::string path = pulse_->Dir() + "/" + sink + ".raw";
        kem_pulse_test::Child p = Spawn({"parec", "--raw", "--rate=32000", "--channels=1", "--format=s16le",
                                         "--latency-msec=20", "-d", std::string(sink) + ".monitor"},
                                        path);
        EXPECT_TRUE(p);
        recorders.push_back(std::move(p));
        // The monitor gives silence while nothing plays: once some arrived the recorder listens.
        EXPECT_TRUE(KemTestWaitUntil([&] { return ReadRaw(path).size() > kRate / 10; }, kKemTestWaitLimit,
                                     std::chrono::milliseconds(10)));
        return path;
    }

    void Play(uint32_t frames, double amplitudeA, double amplitudeB)
    {
        EXPECT_TRUE(AudioCall::Play(frames, amplitudeA, amplitudeB, kRate, true));
    }
    // Until both streams ran dry and the recording went on for 300 ms more: whatever was
    // queued has been through the mixed-output callback then, and the next burst stands apart.
    void WaitPlayed(const std::string& recording)
    {
        ASSERT_TRUE(KemTestWaitUntil(
            [&] { return !KemAudioPlaybackStreamIsActive(StreamOf(0)) && !KemAudioPlaybackStreamIsActive(StreamOf(1)); },
            kKemTestWaitLimit, std::chrono::milliseconds(5)));
        size_t mark = ReadRaw(recording).size();
        ASSERT_TRUE(KemTestWaitUntil([&] { return ReadRaw(recording).size() > mark + kRate * 3 / 10; },
                                     kKemTestWaitLimit, std::chrono::milliseconds(10)));
    }
    // Plays one step (frames of each tone, as Play) and answers its sound in the recording: what
    // came after the recording's length before the step (the previous step's sound all came
    // before it: WaitPlayed). Holes in the sound (see kHole) leave fewer whole pieces to measure:
    // a step with fewer than three is taken again, up to five times, and a step that never plays
    // them fails. A step expected silent must leave every sample zero.
    Sound PlayStep(const std::string& recording, uint32_t frames, double amplitudeA, double amplitudeB, bool silent,
                   const std::string& what)
    {
        Sound sound;
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            const size_t from = ReadRaw(recording).size();
            Play(frames, amplitudeA, amplitudeB);
            WaitPlayed(recording);
            const std::vector<int16_t> s = ReadRaw(recording);
            sound = FindSound(s, from);
            if (silent)
            {
                EXPECT_EQ(sound.end, 0u) << what << ": sound at " << sound.first;
                return sound;
            }
            EXPECT_NE(sound.end, 0u) << what << ": nothing played";
            const size_t whole = WholePieces(s, {sound.first, sound.end}).size();
            if (sound.end == 0 || whole >= 3)
                return sound;
            printf("%s: %zu whole pieces in %.1f ms of sound, a hole of %.1f ms (a jitter buffer that ran dry or a "
                   "render thread held up): taken again\n",
                   what.c_str(), whole, (double)(sound.end - sound.first) * 1000 / kRate,
                   (double)sound.hole * 1000 / kRate);
        }
        ADD_FAILURE() << what << ": fewer than three whole pieces in every take";
        return sound;
    }
    // Both tones sound in the burst at their amplitude (within 1 dB).
    void ExpectBothTones(const std::vector<int16_t>& s, std::pair<size_t, size_t> burst)
    {
        for (double tone : {kToneA, kToneB})
            EXPECT_NEAR(20 * std::log10(ToneAmplitude(s, burst, tone) / kAmplitude), 0, 1) << tone << " Hz";
    }
};
kem_pulse_test::KemPulseServer* KemAppRendererSpeaker::pulse_ = nullptr;
std::string KemAppRendererSpeaker::skip_;

TEST_F(KemAppRendererSpeaker, TwoSourcesPlayMixedAndEachVolumeStepMovesTheLevelByItsGain)
{
    std::string recording = Record("speaker");
    ASSERT_TRUE(KemAppRendererSetSpeakers(r, &speaker, false, 0));
    EXPECT_EQ(KemAudioPlaybackDeviceGetNumStreams(&speaker), 2u);

    // Volume 0 plays nothing: no burst of its own between its neighbours.
    std::vector<uint32_t> steps{100, 0, 10, 200, 250};
    if (getenv("KEM_LONG_TESTS") && std::string(getenv("KEM_LONG_TESTS")) == "1")
    {
        steps = {100, 0};
        for (uint32_t v = 10; v <= 200; v += 10)
            steps.push_back(v);
        steps.push_back(250);
    }
    std::vector<uint32_t> sounding;
    std::vector<std::pair<size_t, size_t>> bursts;
    for (size_t i = 0; i < steps.size(); ++i)
    {
        KemAppRendererSetSpeakerVolume(r, steps[i]);
        // The first burst mixes both sources; the steps after it play one.
        Sound sound = PlayStep(recording, i == 0 ? 8 : 6, kAmplitude, i == 0 ? kAmplitude : 0, steps[i] == 0,
                               "volume " + std::to_string(steps[i]));
        if (steps[i] != 0)
        {
            sounding.push_back(steps[i]);
            bursts.emplace_back(sound.first, sound.end);
        }
    }
    if (HasFailure())
        return;
    std::vector<int16_t> s = ReadRaw(recording);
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
    Sound sound = PlayStep(first, 10, kAmplitude, kAmplitude, false, "the first speaker");
    ASSERT_FALSE(HasFailure());
    ExpectBothTones(ReadRaw(first), {sound.first, sound.end});
    const size_t firstPlayed = ReadRaw(first).size();

    ASSERT_TRUE(KemAppRendererSetSpeakers(r, &other, false, 0));
    EXPECT_FALSE(KemAudioPlaybackDeviceIsStarted(&speaker));
    EXPECT_EQ(KemAudioPlaybackDeviceGetNumStreams(&speaker), 0u);
    EXPECT_EQ(KemAudioPlaybackDeviceGetNumStreams(&other), 2u);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(KemAudioPlaybackStreamGetDevice(StreamOf(i)), &other);
    sound = PlayStep(second, 10, kAmplitude, kAmplitude, false, "the second speaker");
    ASSERT_FALSE(HasFailure());
    ExpectBothTones(ReadRaw(second), {sound.first, sound.end});
    // The first speaker heard nothing more.
    EXPECT_EQ(FindSound(ReadRaw(first), firstPlayed).end, 0u);
}

TEST_F(KemAppRendererSpeaker, DestroyingTheRendererStopsTheSpeakerWithoutWaitingForItsStreams)
{
    ASSERT_TRUE(KemAppRendererSetSpeakers(r, &speaker, false, 0));
    Play(5, kAmplitude, kAmplitude);
    {
        kem_test::KemLogCapture log("all@KemAppFramework");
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

namespace app_renderer_speaker_test
{
// The window showing source's camera (one is assigned as the source arrives outside
// router selection), or null.
KemWindow* WindowOf(KemAppRenderer* r, KemRemoteSource* camera)
{
    KemWindow* w = nullptr;
    EXPECT_TRUE(KemTestWaitUntil([&] {
        KemAppVideoSourceData* vd = KemAppRendererGetVideoSourceData(camera);
        if (!vd)
            return false;
        KemMutexGuard g(&vd->lock);
        uint32_t i = vd->staticIndex < KEM_APP_RENDERER_WINDOWS ? vd->staticIndex : vd->dynamicIndex;
        w = i < KEM_APP_RENDERER_WINDOWS ? &r->windows[i] : nullptr;
        return w != nullptr;
    }));
    return w;
}

uint32_t RenderDelay(KemWindow* w)
{
    return __atomic_load_n(&w->renderDelay, __ATOMIC_RELAXED);
}

// A participant outside the call with sources of these types (ids 20, 21, ...), made known
// to the renderer the way the call does.
KemRemoteParticipant* AddParticipant(KemAppRenderer* r, const char* name, std::vector<uint32_t> types)
{
    KemAllocator* a = KemAllocatorGetDefault();
    KemUri uri;
    KemUriConstructCStr(&uri, (std::string("scip:") + name + "@x.test").c_str(), a);
    KemVector_KemMediaSource described;
    KemVector_KemMediaSourceConstructDefault(&described, a);
    for (size_t i = 0; i < types.size(); ++i)
    {
        KemMediaSource ms;
        KemMediaSourceConstruct(&ms, types[i], (uint32_t)(20 + i), a);
        KemVector_KemMediaSourcePushBack(&described, &ms);
        KemMediaSourceDestruct(&ms);
    }
    KemRemoteParticipant* p = KemRemoteParticipantCreate(&uri, name, &described, nullptr, a);
    KemVector_KemMediaSourceDestruct(&described);
    KemUriDestruct(&uri);
    if (!p)
        return nullptr;
    KemAppRendererOnRemoteParticipantAdded(r, p);
    for (void** it = p->sources.begin; it != p->sources.end; ++it)
        OnRemoteSourceAdded(r, p, static_cast<KemRemoteSource*>(*it));
    return p;
}

void RemoveParticipant(KemAppRenderer* r, KemRemoteParticipant* p)
{
    KemVector_KemVoidPtr gone;
    KemVector_KemVoidPtrConstructDefault(&gone, KemAllocatorGetDefault());
    KemRemoteParticipantTakeSources(p, &gone);
    for (void** it = gone.begin; it != gone.end; ++it)
    {
        OnRemoteSourceRemoved(r, p, static_cast<KemRemoteSource*>(*it));
        KemRemoteSourceRelease(static_cast<KemRemoteSource*>(*it));
    }
    KemVector_KemVoidPtrDestruct(&gone);
    KemAppRendererOnRemoteParticipantRemoved(r, p);
    KemRemoteParticipantRelease(p);
}

KemRemoteSource* SourceAt(KemRemoteParticipant* p, size_t i)
{
    return static_cast<KemRemoteSource*>(p->sources.begin[i]);
}

TEST_F(KemAppRendererSpeaker, LipSyncDelayFollowsTheBufferedAudioAndIsZeroWithoutAudio)
{
    KemRemoteParticipant* silent = AddParticipant(r, "mute", {KemAppSourceCamera});
    ASSERT_NE(silent, nullptr);
    KemWindow* w = WindowOf(r, SourceAt(silent, 0));
    ASSERT_NE(w, nullptr);
    KemWindowSetRenderDelay(w, 120);
    EXPECT_TRUE(SynchronizeAudioVideo(r, silent, false));
    EXPECT_EQ(RenderDelay(w), 0u) << "a participant without audio";
    RemoveParticipant(r, silent);

    // The camera waits for the mean of the two streams' buffered audio, less 150 ms.
    ASSERT_TRUE(KemAppRendererSetSpeakers(r, &speaker, false, 0));
    KemRemoteParticipant* talker = AddParticipant(r, "talker", {KemAppSourceCamera, KemAppSourceAudio, KemAppSourceAudio});
    ASSERT_NE(talker, nullptr);
    w = WindowOf(r, SourceAt(talker, 0));
    ASSERT_NE(w, nullptr);
    // A suspended sink takes nothing: what is queued stays buffered.
    int status = -1;
    RunOutput("pactl suspend-sink speaker 1", &status);
    ASSERT_EQ(status, 0);
    for (KemRemoteSource* s : sources)
        KemRemoteSourceRelease(s);
    sources[0] = SourceAt(talker, 1); // Play feeds these
    sources[1] = SourceAt(talker, 2);
    KemRemoteSourceAddReference(sources[0]);
    KemRemoteSourceAddReference(sources[1]);
    // The streams play in real time: on a loaded machine they may have drained before they are
    // read, so the talker speaks again until both hold audio (a few turns at most).
    uint64_t total = 0;
    for (int turn = 0; turn < 10 && total == 0; ++turn)
    {
        Play(25, kAmplitude, kAmplitude);
        total = 0;
        for (int i = 0; i < 2; ++i)
            total += KemAudioPlaybackStreamGetBufferedTime(StreamOf(i)) / KEM_TIME_NS_PER_MS;
    }
    EXPECT_TRUE(SynchronizeAudioVideo(r, talker, false));
    uint32_t expected = KemAppRendererLipSyncVideoDelay((uint32_t)(total / 2));
    EXPECT_EQ(RenderDelay(w), expected) << "buffered " << total / 2 << " ms";
    EXPECT_GT(expected, 0u);
    // The speaker's statistics name both streams after the talker, with the time they buffer.
    KemVector_KemAudioBufferStats stats;
    ASSERT_NE(KemVector_KemAudioBufferStatsConstructDefault(&stats, KemAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(KemAppRendererGetSpeakerBufferStats(r, &stats));
    ASSERT_EQ(KemVector_KemAudioBufferStatsSize(&stats), 2u);
    for (uint32_t i = 0; i < 2; ++i)
    {
        const KemAudioBufferStats* s = KemVector_KemAudioBufferStatsAt(&stats, i);
        EXPECT_STREQ(KemStringGetCStr(&s->name), "talker");
        EXPECT_GT(s->buf, 0);
    }
    KemVector_KemAudioBufferStatsDestruct(&stats);
    RunOutput("pactl suspend-sink speaker 0", &status);
    RemoveParticipant(r, talker);
}
} // namespace app_renderer_speaker_test

namespace app_renderer_speaker_test
{
// The in-memory speaker plays only while the test takes blocks from it, so the threads below
// meet in the mixed-output callback for as long as the test wants.
class KemAppRendererPlaybackThreads : public kem_test::MemoryAudio, public AudioCall, public SuiteDisplay
{
  protected:
    static void SetUpTestSuite() { StartDisplay(); }
    static void TearDownTestSuite() { StopDisplay(); }
    KemAudioPlaybackDevice speaker{};
    void SetUp() override
    {
        MemoryAudio::SetUp();
        ASSERT_TRUE(KemAudioPlaybackDeviceInitialize());
        ASSERT_NE(KemAudioPlaybackDeviceConstruct(&speaker, "speaker", "speaker", "", nullptr, false,
                                                  KemAllocatorGetDefault()),
                  nullptr);
        Start();
    }
    void TearDown() override
    {
        Stop();
        KemAudioPlaybackDeviceDestruct(&speaker);
        KemAudioPlaybackDeviceUninitialize();
        MemoryAudio::TearDown();
    }
};

TEST_F(KemAppRendererPlaybackThreads, MixedOutputRunsWhileFramesArriveAndVolumeAndMuteChange)
{
    ASSERT_TRUE(KemAppRendererSetSpeakers(r, &speaker, false, 0)); // 48 kHz stereo
    std::atomic<bool> done{false};
    std::atomic<uint32_t> loud{0};
    std::thread playback([&] {
        std::vector<int16_t> block(960);
        while (!done.load())
            if (PlatformAudioMemoryTake(memory_, "speaker", block.data(), 480) &&
                std::any_of(block.begin(), block.end(), [](int16_t v) { return v != 0; }))
                ++loud;
    });
    std::thread decoder([&] {
        while (!done.load())
            AudioCall::Play(1, kAmplitude, kAmplitude, 48000);
    });
    for (uint32_t v = 0; v <= 250; ++v)
    {
        KemAppRendererSetSpeakerVolume(r, v);
        if (v % 50 == 25)
            KemAudioPlaybackDeviceMute(&speaker);
        else if (v % 50 == 0)
            KemAudioPlaybackDeviceUnmute(&speaker);
        (void)KemAppRendererGetSpeakerLevel(r);
        std::this_thread::yield();
    }
    KemAudioPlaybackDeviceUnmute(&speaker);
    // Sound reaches the speaker once the volume is up again.
    EXPECT_TRUE(KemTestWaitUntil([&] { return loud.load() > 0; }));
    done = true;
    decoder.join();
    KemAppRendererSetSpeakers(r, nullptr, false, 0); // the take in progress ends with the stream
    playback.join();
    EXPECT_EQ(KemAppRendererGetSpeakerVolume(r), 200u);
    EXPECT_GT(KemAppRendererGetSpeakerLevel(r), -96);
}
} // namespace app_renderer_speaker_test
