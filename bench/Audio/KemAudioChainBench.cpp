// The capture chain per 40-ms block at 16 and 32 kHz beside libwebrtc-audio-processing (echo
// cancellation, noise suppression, gain control and voice detection on) processing the same
// blocks in the same run. Each of our rows reports its time as a multiple of the reference's
// ("x_webrtc"). The echo rows also print the echo removed (ERLE) on far speech heard 120 ms late
// at -10 dB, with speexdsp's echo canceller and preprocessor on the same blocks beside it
// ("erle_db", "speex_erle_db"); BM_EchoRemoved prints it over silence and over hiss beside both
// references. The blocks are spoken sentences from espeak-ng and sox when they are
// installed, otherwise a synthetic voiced signal.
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
#include "Audio/KemAudioOldAgc.h"
#include "Audio/KemAudioResampler.h"
#include "Audio/KemAudioSpectralProcessor.h"
#include "Audio/tests/KemAudioTestSpeech.h"
#include "Os/KemAllocator.h"

namespace
{
const uint32_t kRates[] = {16000, 32000};
// Seconds per 40-ms block of the reference, per rate, from its last run.
double g_webrtcSeconds[2] = {0, 0};

double Elapsed(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A few seconds of near speech (and the far speech it would echo) at the rate, cut to whole
// 40-ms blocks.
struct Signals
{
    std::vector<int16_t> near, far;
};

const Signals& SignalsAt(uint32_t rate)
{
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

void BM_WebrtcApm(benchmark::State& state)
{
    const uint32_t rate = kRates[state.range(0)], frame = rate / 100, block = rate / 25;
    const Signals& sig = SignalsAt(rate);
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    apm->echo_cancellation()->Enable(true);
    apm->noise_suppression()->Enable(true);
    apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
    apm->gain_control()->Enable(true);
    apm->voice_detection()->Enable(true);
    webrtc::AudioFrame capture, render;
    size_t blocks = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        for (size_t at = 0; at + block <= sig.near.size(); at += block, ++blocks)
            for (uint32_t sub = 0; sub < block; sub += frame)
            {
                render.sample_rate_hz_ = capture.sample_rate_hz_ = (int)rate;
                render.num_channels_ = capture.num_channels_ = 1;
                render.samples_per_channel_ = capture.samples_per_channel_ = frame;
                memcpy(render.data_, &sig.far[at + sub], frame * sizeof(int16_t));
                memcpy(capture.data_, &sig.near[at + sub], frame * sizeof(int16_t));
                apm->AnalyzeReverseStream(&render);
                apm->set_stream_delay_ms(40);
                apm->ProcessStream(&capture);
                benchmark::DoNotOptimize(capture.data_);
            }
    g_webrtcSeconds[state.range(0)] = blocks ? Elapsed(start) / (double)blocks : 0;
    state.counters["us_per_block"] = g_webrtcSeconds[state.range(0)] * 1e6;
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

// Detector and gain control alone (the stages both chains share).
void BM_KemChainDetectorAgc(benchmark::State& state)
{
    const uint32_t rate = kRates[state.range(0)];
    const Signals& sig = SignalsAt(rate);
    std::unique_ptr<Chain> chain(new Chain(rate));
    std::vector<int16_t> b(chain->block);
    size_t blocks = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        for (size_t at = 0; at + chain->block <= sig.near.size(); at += chain->block, ++blocks)
        {
            memcpy(b.data(), &sig.near[at], chain->block * sizeof(int16_t));
            chain->Run(b.data());
            benchmark::DoNotOptimize(b.data());
        }
    const double seconds = blocks ? Elapsed(start) / (double)blocks : 0;
    state.counters["us_per_block"] = seconds * 1e6;
    if (g_webrtcSeconds[state.range(0)] > 0)
        state.counters["x_webrtc"] = seconds / g_webrtcSeconds[state.range(0)];
}
BENCHMARK(BM_KemChainDetectorAgc)->DenseRange(0, 1);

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

void RunSuppressingChain(benchmark::State& state, bool echo)
{
    const uint32_t rate = kRates[state.range(0)];
    const Signals& sig = SignalsAt(rate);
    const std::vector<int16_t> mic = echo ? EchoOf(sig.far, rate) : sig.near;
    std::unique_ptr<SuppressingChain> chain(new SuppressingChain(rate, echo));
    std::vector<int16_t> b(chain->block), out(mic.size(), 0);
    size_t blocks = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        for (size_t at = 0; at + chain->block <= mic.size(); at += chain->block, ++blocks)
        {
            memcpy(b.data(), &mic[at], chain->block * sizeof(int16_t));
            chain->Run(&sig.far[at], b.data());
            benchmark::DoNotOptimize(b.data());
            memcpy(&out[at], b.data(), chain->block * sizeof(int16_t));
        }
    const double seconds = blocks ? Elapsed(start) / (double)blocks : 0;
    state.counters["us_per_block"] = seconds * 1e6;
    if (g_webrtcSeconds[state.range(0)] > 0)
        state.counters["x_webrtc"] = seconds / g_webrtcSeconds[state.range(0)];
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
} // namespace
