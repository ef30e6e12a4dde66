// The capture chain per 40-ms block at 16 and 32 kHz beside libwebrtc-audio-processing (echo
// cancellation, noise suppression, gain control and voice detection on) processing the same
// blocks in the same run. Each of our rows reports its time as a multiple of the reference's
// ("x_webrtc"). The blocks are spoken sentences from espeak-ng and sox when they are
// installed, otherwise a synthetic voiced signal.
#include <benchmark/benchmark.h>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Audio/KemAudioActivityDetector.h"
#include "Audio/KemAudioOldAgc.h"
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
} // namespace
