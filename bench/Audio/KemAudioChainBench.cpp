// The capture path per 40-ms block at 16 and 32 kHz beside libwebrtc-audio-processing in the
// same run. Each "VsWebrtc" row runs ours and the reference over the same file in interleaved
// rounds and reports our time as a multiple of the reference's ("x_webrtc", the median with its
// quartiles; aim 1.0 or below), the reference running only the stages that match ours on the
// same microphone:
//   KemEchoVsWebrtc (rate, 0)       our echo suppressor alone against its echo canceller alone
//                                   (other stages off), both handed the far speech and a
//                                   microphone that hears only its echo, 120 ms late at -10 dB;
//   KemEchoVsWebrtc (rate, 1)       the same over double talk: the echo and the near speech;
//   KemChainDetectorAgcVsWebrtc     our activity detector and gain control against its voice
//                                   detection and adaptive digital gain control, near speech;
//   KemChainNoiseVsWebrtc           detector, noise suppressor and gain control against voice
//                                   detection, noise suppression and gain control, near speech;
//   KemChainEchoVsWebrtc            detector, echo suppressor and gain control against voice
//                                   detection, echo cancellation and gain control, echo only.
// BM_WebrtcApm times the full reference (all four stages) over the near speech. The echo rows
// also print the echo removed (ERLE) on the far speech's echo, with speexdsp's echo canceller
// and preprocessor on the same blocks beside it ("erle_db", "speex_erle_db"); BM_EchoRemoved
// prints it over silence and over hiss beside both references. The blocks are spoken sentences
// from espeak-ng and sox when they are installed, otherwise a synthetic voiced signal.
#include <benchmark/benchmark.h>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include "Audio/KemAudioAES.h"
#include "Audio/KemAudioActivityDetector.h"
#include "Audio/KemAudioKernels.h"
#include "Audio/KemAudioOldAgc.h"
#include "Audio/KemAudioResampler.h"
#include "Audio/KemAudioSpectralProcessor.h"
#include "Audio/testing/KemAudioTestSpeech.h"
#include "Os/KemAllocator.h"
#include "bench/common/KemBenchTiming.h"

namespace
{
const uint32_t kRates[] = {16000, 32000};
constexpr int kRatioRounds = 11;   // interleaved rounds behind an x_webrtc
constexpr int kPassesPerBatch = 4; // passes over the file per timed batch

// A few seconds of near speech (and the far speech it would echo) at the rate, cut to whole
// 40-ms blocks.
struct Signals
{
    std::vector<int16_t> near, far;
};

const Signals& SignalsAt(uint32_t rate)
{
    // The capturer starts the module first, which installs the processor's kernels.
    static const bool started = KemAudioInitialize();
    (void)started;
    static Signals cache[2];
    Signals& s = cache[rate == kRates[0] ? 0 : 1];
    if (!s.near.empty())
        return s;
    if (KemTestHaveSpeechTools())
    {
        s.near = KemTestMakeSpeech(rate, -26.0, 2).samples;
        s.far = KemTestMakeSpeech(rate, -26.0, 3).samples;
    }
    const size_t length = (size_t)rate * 4;
    if (s.near.size() < length || s.far.size() < length)
    {
        s.near.assign(length, 0);
        s.far.assign(length, 0);
        for (size_t i = 0; i < length; ++i)
        {
            const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3.0 * i / rate);
            s.near[i] = (int16_t)(3000 * envelope * std::sin(2 * M_PI * 140.0 * i / rate) +
                                  800 * std::sin(2 * M_PI * 1300.0 * i / rate));
            s.far[i] = (int16_t)(2500 * std::sin(2 * M_PI * 210.0 * i / rate + 1.0));
        }
    }
    s.near.resize(length);
    s.far.resize(length);
    return s;
}

// The microphones the rows feed both sides: the near speech alone, the far speech's echo alone
// (120 ms late at -10 dB, see EchoOf) or both at once (double talk).
enum class Mic
{
    Near,
    Echo,
    DoubleTalk
};
const std::vector<int16_t>& MicAt(uint32_t rate, Mic mic);

// The stages of the reference a row switches on, to match the stages of ours it runs beside.
struct ApmStages
{
    bool echo, noise, gain, voice;
};
const ApmStages kFullApm = {true, true, true, true};

// The reference with the given stages over the row's microphone; with its echo canceller on it
// is handed the far speech as the loudspeaker's signal and told the echo's true delay.
class WebrtcApm
{
public:
    WebrtcApm(uint32_t rate, ApmStages stages, Mic mic)
        : rate_(rate), frame_(rate / 100), block_(rate / 25), stages_(stages), far_(SignalsAt(rate).far),
          mic_(MicAt(rate, mic)), apm_(webrtc::AudioProcessing::Create())
    {
        apm_->echo_cancellation()->Enable(stages.echo);
        apm_->noise_suppression()->Enable(stages.noise);
        if (stages.gain)
        {
            apm_->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
            apm_->gain_control()->Enable(true);
        }
        apm_->voice_detection()->Enable(stages.voice);
    }
    // One pass over the file; the number of 40-ms blocks.
    size_t Pass()
    {
        size_t blocks = 0;
        for (size_t at = 0; at + block_ <= mic_.size(); at += block_, ++blocks)
            for (uint32_t sub = 0; sub < block_; sub += frame_)
            {
                render_.sample_rate_hz_ = capture_.sample_rate_hz_ = (int)rate_;
                render_.num_channels_ = capture_.num_channels_ = 1;
                render_.samples_per_channel_ = capture_.samples_per_channel_ = frame_;
                memcpy(capture_.data_, &mic_[at + sub], frame_ * sizeof(int16_t));
                if (stages_.echo)
                {
                    memcpy(render_.data_, &far_[at + sub], frame_ * sizeof(int16_t));
                    apm_->AnalyzeReverseStream(&render_);
                    apm_->set_stream_delay_ms(120);
                }
                apm_->ProcessStream(&capture_);
                benchmark::DoNotOptimize(capture_.data_);
            }
        return blocks;
    }

private:
    uint32_t rate_, frame_, block_;
    ApmStages stages_;
    const std::vector<int16_t>& far_;
    const std::vector<int16_t>& mic_;
    std::unique_ptr<webrtc::AudioProcessing> apm_;
    webrtc::AudioFrame capture_, render_;
};

// Runs passes over the file and reports the time per 40-ms block.
template <class Side> void TimePasses(benchmark::State& state, Side& side)
{
    size_t blocks = 0;
    const double seconds = KemBenchSeconds([&] {
        for (auto _ : state)
            blocks += side.Pass();
    });
    state.counters["us_per_block"] = blocks ? seconds / (double)blocks * 1e6 : 0;
}

// x_webrtc of one of our chains (made anew each round by make, as the reference is): its
// time over the reference's (with the matching stages, over the same microphone) for the same
// passes.
template <class Make>
void ReportVsWebrtc(benchmark::State& state, uint32_t rate, ApmStages stages, Mic mic, Make make)
{
    std::unique_ptr<WebrtcApm> apm;
    decltype(make()) ours;
    auto fresh = [&] {
        ours.reset();
        apm.reset(new WebrtcApm(rate, stages, mic));
        ours = make();
    };
    auto pass = [](auto& side) {
        return KemBenchSeconds([&] {
            for (int i = 0; i < kPassesPerBatch; ++i)
                side->Pass();
        });
    };
    KemBenchRatio ratio;
    for (auto _ : state)
        ratio = KemBenchInterleavedRatio(
            kRatioRounds, [&] { return pass(apm); }, [&] { return pass(ours); }, 3, fresh);
    KemBenchReportRatio(state, "x_webrtc", ratio);
    state.counters["aim"] = 1.0; // ours at most the reference's time
}

void BM_WebrtcApm(benchmark::State& state)
{
    WebrtcApm apm(kRates[state.range(0)], kFullApm, Mic::Near);
    TimePasses(state, apm);
}
BENCHMARK(BM_WebrtcApm)->DenseRange(0, 1);

// Our stages, one 40-ms block at a time, in the capturer's order.
struct Chain
{
    KemAllocator allocator;
    KemAudioActivityDetector detector;
    KemAudioOldAgc agc;
    uint32_t block;
    explicit Chain(uint32_t rate) : block(rate / 25)
    {
        KemDefaultAllocatorConstruct(&allocator);
        KemAudioActivityDetectorConstruct(&detector, rate, 1, rate / 100, &allocator);
        KemAudioOldAgcConstruct(&agc, rate, 1, block, 77);
        KemAudioOldAgcEnable(&agc);
    }
    ~Chain()
    {
        KemAudioOldAgcDestruct(&agc);
        KemAudioActivityDetectorDestruct(&detector);
    }
    void Run(int16_t* samples)
    {
        int32_t level = -96;
        uint8_t activity = 1, voiced = 1;
        const uint32_t n = KemAudioActivityDetectorProcess(&detector, samples, block, &level, &activity, &voiced);
        int32_t flags[16] = {0};
        for (uint32_t k = 0; k < n && k < 16; ++k)
            flags[k] = detector.voicedFlags[k];
        KemAudioOldAgcSetVoiceActivity(&agc, flags);
        KemAudioOldAgcProcess(&agc, samples);
    }
};

// Detector and gain control alone (the stages both chains share) over the near speech.
class DetectorAgcPasses
{
public:
    explicit DetectorAgcPasses(uint32_t rate) : sig_(SignalsAt(rate)), chain_(new Chain(rate)), b_(chain_->block) {}
    size_t Pass()
    {
        size_t blocks = 0;
        for (size_t at = 0; at + chain_->block <= sig_.near.size(); at += chain_->block, ++blocks)
        {
            memcpy(b_.data(), &sig_.near[at], chain_->block * sizeof(int16_t));
            chain_->Run(b_.data());
            benchmark::DoNotOptimize(b_.data());
        }
        return blocks;
    }

private:
    const Signals& sig_;
    std::unique_ptr<Chain> chain_;
    std::vector<int16_t> b_;
};

void BM_KemChainDetectorAgc(benchmark::State& state)
{
    DetectorAgcPasses chain(kRates[state.range(0)]);
    TimePasses(state, chain);
}
BENCHMARK(BM_KemChainDetectorAgc)->DenseRange(0, 1);

void BM_KemChainDetectorAgcVsWebrtc(benchmark::State& state)
{
    const uint32_t rate = kRates[state.range(0)];
    ReportVsWebrtc(state, rate, {false, false, true, true}, Mic::Near,
                   [rate] { return std::make_unique<DetectorAgcPasses>(rate); });
}
BENCHMARK(BM_KemChainDetectorAgcVsWebrtc)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kMillisecond);

// A 10-ms frame with sound in it: the flags of a detector, for the far end's side.
int32_t Active(const int16_t* x, uint32_t n)
{
    return KemAudioCalculateEnergy(x, n, 1, false) > 200 * 200;
}

// The microphone of the echo rows: the far speech 120 ms late at -10 dB, nothing else.
std::vector<int16_t> EchoOf(const std::vector<int16_t>& far, uint32_t rate)
{
    const size_t lag = rate * 120 / 1000;
    std::vector<int16_t> mic(far.size(), 0);
    for (size_t i = lag; i < far.size(); ++i)
        mic[i] = (int16_t)std::lround(far[i - lag] * 0.31622777);
    return mic;
}

const std::vector<int16_t>& MicAt(uint32_t rate, Mic mic)
{
    static std::vector<int16_t> cache[2][2];
    const Signals& sig = SignalsAt(rate);
    if (mic == Mic::Near)
        return sig.near;
    std::vector<int16_t>& m = cache[rate == kRates[0] ? 0 : 1][mic == Mic::DoubleTalk];
    if (m.empty())
    {
        m = EchoOf(sig.far, rate);
        if (mic == Mic::DoubleTalk)
            for (size_t i = 0; i < m.size(); ++i)
                m[i] = (int16_t)std::max(-32768, std::min(32767, m[i] + sig.near[i]));
    }
    return m;
}

// Echo removed over the second half, where both cancellers have settled (ours is S late).
double Erle(const std::vector<int16_t>& mic, const std::vector<int16_t>& out, size_t late)
{
    double in = 1e-9, left = 1e-9;
    for (size_t i = mic.size() / 2; i + late < out.size(); ++i)
        in += (double)mic[i] * mic[i], left += (double)out[i + late] * out[i + late];
    return 10.0 * std::log10(in / left);
}

// speexdsp's echo canceller (300-ms tail) and preprocessor (noise suppression and residual
// echo removal) over the whole file.
double SpeexErle(uint32_t rate, const std::vector<int16_t>& mic)
{
    const Signals& sig = SignalsAt(rate);
    const int frame = (int)rate / 100;
    SpeexEchoState* echo = speex_echo_state_init(frame, (int)rate * 3 / 10);
    SpeexPreprocessState* pre = speex_preprocess_state_init(frame, (int)rate);
    int r = (int)rate;
    speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &r);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
    std::vector<int16_t> out(mic.size(), 0);
    for (size_t at = 0; at + (size_t)frame <= mic.size(); at += (size_t)frame)
    {
        speex_echo_cancellation(echo, &mic[at], &sig.far[at], &out[at]);
        speex_preprocess_run(pre, &out[at]);
    }
    speex_preprocess_state_destroy(pre);
    speex_echo_state_destroy(echo);
    return Erle(mic, out, 0);
}

// Detector, then the echo suppressor (far speech as its reference) or the noise suppressor,
// then gain control: the capturer's two chains.
struct SuppressingChain : Chain
{
    KemAudioAES aes;
    KemAudioSpectralProcessor ns;
    bool echo;
    SuppressingChain(uint32_t rate, bool withEcho) : Chain(rate), echo(withEcho)
    {
        KemAudioAESConstruct(&aes, block, rate, rate * 50 / 1000, &allocator);
        KemAudioAesSetAesOn(&aes);
        KemAudioSpectralProcessorConstruct(&ns, block, rate, &allocator);
        KemAudioSpectralProcessorEnable(&ns);
    }
    ~SuppressingChain()
    {
        KemAudioSpectralProcessorDestruct(&ns);
        KemAudioAESDestruct(&aes);
    }
    void Run(const int16_t* far, int16_t* samples)
    {
        int32_t level = -96;
        uint8_t activity = 1, voiced = 1;
        const uint32_t n = KemAudioActivityDetectorProcess(&detector, samples, block, &level, &activity, &voiced);
        int32_t f1[16] = {0}, f2[16] = {0}, f3[16] = {0};
        for (uint32_t k = 0; k < n && k < 16; ++k)
        {
            f1[k] = detector.activityFlags[k];
            f2[k] = detector.voicedFlags[k];
            f3[k] = detector.extendedFlags[k];
        }
        if (echo)
        {
            // The far end's own flags would come from the playback side's detector; its energy
            // stands in for them here.
            int32_t ff[4];
            for (uint32_t u = 0; u < 4; ++u)
                ff[u] = Active(far + u * block / 4, block / 4);
            KemAudioAESUpdateReferenceInformation(&aes, far, block, ff, ff, ff, 4, block * 25, 1);
            KemAudioAESRunEchoSuppressor(&aes, samples, f1, f2, f3, samples);
        }
        else
            KemAudioSpectralProcessorProcess(&ns, samples, f1, samples);
        KemAudioOldAgcSetVoiceActivity(&agc, f2);
        KemAudioOldAgcProcess(&agc, samples);
    }
};

// The suppressing chain over the far speech's echo (echo) or the near speech (noise).
class SuppressingPasses
{
public:
    SuppressingPasses(uint32_t rate, bool echo)
        : sig_(SignalsAt(rate)), mic_(MicAt(rate, echo ? Mic::Echo : Mic::Near)),
          chain_(new SuppressingChain(rate, echo)), b_(chain_->block), out_(mic_.size(), 0)
    {
    }
    size_t Pass()
    {
        size_t blocks = 0;
        for (size_t at = 0; at + chain_->block <= mic_.size(); at += chain_->block, ++blocks)
        {
            memcpy(b_.data(), &mic_[at], chain_->block * sizeof(int16_t));
            chain_->Run(&sig_.far[at], b_.data());
            benchmark::DoNotOptimize(b_.data());
            memcpy(&out_[at], b_.data(), chain_->block * sizeof(int16_t));
        }
        return blocks;
    }
    const std::vector<int16_t>& Microphone() const { return mic_; }

private:
    const Signals& sig_;
    const std::vector<int16_t>& mic_;
    std::unique_ptr<SuppressingChain> chain_;
    std::vector<int16_t> b_, out_;
};

void RunSuppressingChain(benchmark::State& state, bool echo)
{
    const uint32_t rate = kRates[state.range(0)];
    const Signals& sig = SignalsAt(rate);
    SuppressingPasses passes(rate, echo);
    TimePasses(state, passes);
    const std::vector<int16_t>& mic = passes.Microphone();
    if (echo)
    {
        // The echo removed by the suppressor alone on a fresh run of the file (the gain control
        // would lift the remainder again), beside speexdsp's.
        KemAllocator allocator;
        KemDefaultAllocatorConstruct(&allocator);
        KemAudioAES aes;
        KemAudioAESConstruct(&aes, rate / 25, rate, rate * 50 / 1000, &allocator);
        KemAudioAesSetAesOn(&aes);
        const uint32_t block = rate / 25;
        std::vector<int16_t> suppressed(mic.size(), 0);
        for (size_t at = 0; at + block <= mic.size(); at += block)
        {
            int32_t ff[4], nf[4];
            for (uint32_t u = 0; u < 4; ++u)
            {
                ff[u] = Active(&sig.far[at + u * block / 4], block / 4);
                nf[u] = Active(&mic[at + u * block / 4], block / 4);
            }
            KemAudioAESUpdateReferenceInformation(&aes, &sig.far[at], block, ff, ff, ff, 4, rate, 1);
            KemAudioAESRunEchoSuppressor(&aes, &mic[at], nf, nf, nf, &suppressed[at]);
        }
        KemAudioAESDestruct(&aes);
        state.counters["erle_db"] = Erle(mic, suppressed, rate / 100);
        state.counters["speex_erle_db"] = SpeexErle(rate, mic);
    }
}

void BM_KemChainEcho(benchmark::State& state)
{
    RunSuppressingChain(state, true);
}
BENCHMARK(BM_KemChainEcho)->DenseRange(0, 1);

// Echo removed by each canceller alone on the same microphone: the far speech 120 ms late at
// -10 dB over a digitally silent background (range 1: 0) or over half a bit of hiss (1). Ours
// is the echo suppressor; speexdsp's is its canceller and preprocessor; libwebrtc-audio-
// processing's its echo canceller and noise suppressor, told the 120-ms delay.
void BM_EchoRemoved(benchmark::State& state)
{
    const uint32_t rate = kRates[state.range(0)], frame = rate / 100, block = rate / 25;
    const Signals& sig = SignalsAt(rate);
    std::vector<int16_t> mic = EchoOf(sig.far, rate);
    if (state.range(1))
    {
        uint32_t seed = 7;
        for (int16_t& x : mic)
        {
            // Two uniform draws: a triangular hiss of about half a bit.
            seed = seed * 1664525u + 1013904223u;
            const double a = (seed >> 8) / 16777216.0;
            seed = seed * 1664525u + 1013904223u;
            const double b = (seed >> 8) / 16777216.0;
            x = (int16_t)std::lround(std::max(-32768.0, std::min(32767.0, x + (a - b) * 1.2)));
        }
    }
    double ours = 0, webrtcErle = 0;
    for (auto _ : state)
    {
        KemAllocator allocator;
        KemDefaultAllocatorConstruct(&allocator);
        KemAudioAES aes;
        KemAudioAESConstruct(&aes, block, rate, rate * 50 / 1000, &allocator);
        KemAudioAesSetAesOn(&aes);
        std::vector<int16_t> out(mic.size(), 0);
        for (size_t at = 0; at + block <= mic.size(); at += block)
        {
            int32_t ff[4], nf[4];
            for (uint32_t u = 0; u < 4; ++u)
            {
                ff[u] = Active(&sig.far[at + u * frame], frame);
                nf[u] = Active(&mic[at + u * frame], frame);
            }
            KemAudioAESUpdateReferenceInformation(&aes, &sig.far[at], block, ff, ff, ff, 4, rate, 1);
            KemAudioAESRunEchoSuppressor(&aes, &mic[at], nf, nf, nf, &out[at]);
        }
        KemAudioAESDestruct(&aes);
        KemDefaultAllocatorDestruct(&allocator);
        ours = Erle(mic, out, frame);

        std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
        apm->echo_cancellation()->Enable(true);
        apm->noise_suppression()->Enable(true);
        webrtc::AudioFrame capture, render;
        std::vector<int16_t> webrtcOut(mic.size(), 0);
        for (size_t at = 0; at + frame <= mic.size(); at += frame)
        {
            render.sample_rate_hz_ = capture.sample_rate_hz_ = (int)rate;
            render.num_channels_ = capture.num_channels_ = 1;
            render.samples_per_channel_ = capture.samples_per_channel_ = frame;
            memcpy(render.data_, &sig.far[at], frame * sizeof(int16_t));
            memcpy(capture.data_, &mic[at], frame * sizeof(int16_t));
            apm->AnalyzeReverseStream(&render);
            apm->set_stream_delay_ms(120);
            apm->ProcessStream(&capture);
            memcpy(&webrtcOut[at], capture.data_, frame * sizeof(int16_t));
        }
        webrtcErle = Erle(mic, webrtcOut, 0);
    }
    state.counters["erle_db"] = ours;
    state.counters["speex_erle_db"] = SpeexErle(rate, mic);
    state.counters["webrtc_erle_db"] = webrtcErle;
}
BENCHMARK(BM_EchoRemoved)->ArgsProduct({{0, 1}, {0, 1}})->Iterations(1);

void BM_KemChainNoise(benchmark::State& state)
{
    RunSuppressingChain(state, false);
}
BENCHMARK(BM_KemChainNoise)->DenseRange(0, 1);

void BM_KemChainEchoVsWebrtc(benchmark::State& state)
{
    const uint32_t rate = kRates[state.range(0)];
    ReportVsWebrtc(state, rate, {true, false, true, true}, Mic::Echo,
                   [rate] { return std::make_unique<SuppressingPasses>(rate, true); });
}
BENCHMARK(BM_KemChainEchoVsWebrtc)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_KemChainNoiseVsWebrtc(benchmark::State& state)
{
    const uint32_t rate = kRates[state.range(0)];
    ReportVsWebrtc(state, rate, {false, true, true, true}, Mic::Near,
                   [rate] { return std::make_unique<SuppressingPasses>(rate, false); });
}
BENCHMARK(BM_KemChainNoiseVsWebrtc)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kMillisecond);

// The echo suppressor alone over the far speech's echo (range 1: 0) or over the echo and the
// near speech at once (1). The activity flags of both ends are worked out once beforehand: the
// reference's echo canceller takes none, so neither side pays for finding them.
class EchoPasses
{
public:
    EchoPasses(uint32_t rate, Mic mic)
        : block_(rate / 25), frame_(rate / 100), far_(SignalsAt(rate).far), mic_(MicAt(rate, mic)),
          out_(mic_.size(), 0)
    {
        for (size_t at = 0; at + frame_ <= mic_.size(); at += frame_)
        {
            farFlags_.push_back(Active(&far_[at], frame_));
            nearFlags_.push_back(Active(&mic_[at], frame_));
        }
        KemDefaultAllocatorConstruct(&allocator_);
        KemAudioAESConstruct(&aes_, block_, rate, rate * 50 / 1000, &allocator_);
        KemAudioAesSetAesOn(&aes_);
    }
    ~EchoPasses() { KemAudioAESDestruct(&aes_); }
    size_t Pass()
    {
        size_t blocks = 0;
        for (size_t at = 0; at + block_ <= mic_.size(); at += block_, ++blocks)
        {
            const int32_t* ff = &farFlags_[at / frame_];
            const int32_t* nf = &nearFlags_[at / frame_];
            KemAudioAESUpdateReferenceInformation(&aes_, &far_[at], block_, ff, ff, ff, 4, block_ * 25, 1);
            KemAudioAESRunEchoSuppressor(&aes_, &mic_[at], nf, nf, nf, &out_[at]);
            benchmark::DoNotOptimize(out_.data());
        }
        return blocks;
    }

private:
    uint32_t block_, frame_;
    const std::vector<int16_t>& far_;
    const std::vector<int16_t>& mic_;
    std::vector<int16_t> out_;
    std::vector<int32_t> farFlags_, nearFlags_;
    KemAllocator allocator_;
    KemAudioAES aes_;
};

Mic EchoRowMic(const benchmark::State& state)
{
    return state.range(1) ? Mic::DoubleTalk : Mic::Echo;
}

void BM_KemEcho(benchmark::State& state)
{
    EchoPasses passes(kRates[state.range(0)], EchoRowMic(state));
    TimePasses(state, passes);
}
BENCHMARK(BM_KemEcho)->ArgsProduct({{0, 1}, {0, 1}});

void BM_KemEchoVsWebrtc(benchmark::State& state)
{
    const uint32_t rate = kRates[state.range(0)];
    const Mic mic = EchoRowMic(state);
    ReportVsWebrtc(state, rate, {true, false, false, false}, mic,
                   [rate, mic] { return std::make_unique<EchoPasses>(rate, mic); });
}
BENCHMARK(BM_KemEchoVsWebrtc)->ArgsProduct({{0, 1}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
