// The capturer's microphone chain (activity detection, echo suppressor on, software AGC and the
// level) on 40 ms blocks of a near-end signal with a delayed echo of the far end, beside
// libwebrtc-audio-processing's ProcessStream with echo suppression, noise suppression and
// adaptive digital gain on the same signals. Both feed the far end each block; one iteration is
// 40 ms (four 10-ms blocks) of audio at 32 kHz for both. The chain's row prints its thread CPU
// time per iteration over the reference's ("x_webrtc", bar 2), measured the same way, since
// wall time on a shared machine mostly measures the neighbours.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <vector>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include "AudioDevice/KemAudioCapturer.h"
#include "Os/KemOs.h"
#include "appframework/KemAppCapturer.h"

namespace
{
double g_webrtcCpuPerIteration = 0;

double ThreadCpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

constexpr uint32_t kRate = 32000;
constexpr uint32_t kBlock = kRate / 1000 * 40;
constexpr uint32_t kBlocks = 50; // 2 s of signal, played in a loop

// Voiced-like near speech (a few harmonics under a syllable envelope) and a far end of other
// harmonics; the near signal carries the far end back 60 ms late at a third of its level.
struct Signals
{
    std::vector<int16_t> near, far;
    Signals() : near(kBlock * kBlocks), far(kBlock * kBlocks)
    {
        uint32_t x = 1;
        std::vector<double> farD(far.size());
        for (size_t i = 0; i < far.size(); ++i)
        {
            const double t = (double)i / kRate;
            const double envFar = 0.5 + 0.5 * std::sin(2 * M_PI * 2.3 * t);
            farD[i] = envFar * (3000 * std::sin(2 * M_PI * 180 * t) + 1500 * std::sin(2 * M_PI * 540 * t));
            far[i] = (int16_t)farD[i];
        }
        const size_t delay = kRate * 60 / 1000;
        for (size_t i = 0; i < near.size(); ++i)
        {
            const double t = (double)i / kRate;
            const double env = std::max(0.0, std::sin(2 * M_PI * 3.1 * t));
            x = x * 1103515245u + 12345u;
            const double noise = ((int32_t)(x >> 16) - 32768) / 64.0;
            const double echo = i >= delay ? farD[i - delay] / 3 : 0;
            near[i] = (int16_t)(env * (2500 * std::sin(2 * M_PI * 140 * t) + 1200 * std::sin(2 * M_PI * 420 * t)) +
                                noise + echo);
        }
    }
};
const Signals& TheSignals()
{
    static Signals s;
    return s;
}

void MicrophoneChain(benchmark::State& state)
{
    KemOsInitialize();
    KemAudioCapturerInitialize();
    const Signals& sig = TheSignals();
    KemAllocator* a = KemAllocatorGetDefault();
    KemAppCapturer c;
    KemAudioCapturer mic{};
    KemAudioAES aes{};
    if (!KemAppCapturerConstruct(&c, a) ||
        !KemAudioCapturerConstruct(&mic, "bench", "bench", "bench", nullptr, false, false, a) ||
        !KemAudioAESConstruct(&aes, kBlock, kRate, kRate / 1000 * 50, a))
    {
        state.SkipWithError("set-up failed");
        return;
    }
    KemAudioAesSetAesOn(&aes);
    c.echoSuppressor = &aes;
    KemAppCapturerSetMicrophone(&c, &mic, false);
    // Processed as a running, sending microphone would be; muted so nothing is queued.
    c.microphoneState = c.microphoneSendState = 2;
    c.muteRequest = 1;
    KemAudioPcmBuffer pcm;
    KemAudioPcmBufferConstruct(&pcm, 16, kRate, 1, a);
    KemAudioPcmBufferAllocate(&pcm, kBlock, nullptr);
    KemMediaFrame frame;
    KemMediaFrameConstructPcm(&frame, &pcm, 0, 0, a);
    KemAudioPcmBufferDestruct(&pcm);
    int16_t* samples = KemAudioPcmBufferGetSamples(KemMediaFrameGetPcmBuffer(&frame));
    const int32_t ones[4] = {1, 1, 1, 1};
    uint32_t block = 0;
    const double start = ThreadCpuSeconds();
    for (auto _ : state)
    {
        const size_t at = (size_t)block * kBlock;
        KemAudioAESUpdateReferenceInformation(&aes, sig.far.data() + at, kBlock, ones, ones, ones, 4, kRate, 1);
        std::memcpy(samples, sig.near.data() + at, kBlock * sizeof(int16_t));
        KemAppCapturerProcessAudio(&mic, &frame, &c);
        benchmark::DoNotOptimize(samples[0]);
        block = (block + 1) % kBlocks;
    }
    const double perIteration = (ThreadCpuSeconds() - start) / (double)std::max<int64_t>(1, state.iterations());
    state.counters["cpu_us"] = perIteration * 1e6;
    if (g_webrtcCpuPerIteration > 0)
        state.counters["x_webrtc"] = perIteration / g_webrtcCpuPerIteration;
    c.microphoneState = c.microphoneSendState = 0;
    KemMediaFrameDestruct(&frame);
    KemAppCapturerSetMicrophone(&c, nullptr, false);
    c.echoSuppressor = nullptr;
    KemAppCapturerDestruct(&c);
    KemAudioAESDestruct(&aes);
    KemAudioCapturerDestruct(&mic);
    KemAudioCapturerUninitialize();
    KemOsUninitialize();
}

void WebRtcProcessStream(benchmark::State& state)
{
    const Signals& sig = TheSignals();
    webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create();
    apm->echo_cancellation()->Enable(true);
    apm->noise_suppression()->Enable(true);
    apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
    apm->gain_control()->Enable(true);
    apm->voice_detection()->Enable(true);
    apm->level_estimator()->Enable(true);
    webrtc::AudioFrame near, far;
    for (webrtc::AudioFrame* f : {&near, &far})
    {
        f->sample_rate_hz_ = kRate;
        f->num_channels_ = 1;
        f->samples_per_channel_ = kRate / 100;
    }
    const size_t ten = kRate / 100;
    uint32_t block = 0;
    const double start = ThreadCpuSeconds();
    for (auto _ : state)
    {
        const size_t at = (size_t)block * kBlock;
        for (size_t k = 0; k < 4; ++k)
        {
            std::memcpy(far.data_, sig.far.data() + at + k * ten, ten * sizeof(int16_t));
            apm->ProcessReverseStream(&far);
            std::memcpy(near.data_, sig.near.data() + at + k * ten, ten * sizeof(int16_t));
            apm->set_stream_delay_ms(60);
            apm->ProcessStream(&near);
            benchmark::DoNotOptimize(near.data_[0]);
        }
        block = (block + 1) % kBlocks;
    }
    g_webrtcCpuPerIteration = (ThreadCpuSeconds() - start) / (double)std::max<int64_t>(1, state.iterations());
    state.counters["cpu_us"] = g_webrtcCpuPerIteration * 1e6;
    delete apm;
}
} // namespace

// The reference first: the chain's row divides by its figure.
BENCHMARK(WebRtcProcessStream)->Unit(benchmark::kMicrosecond);
BENCHMARK(MicrophoneChain)->Unit(benchmark::kMicrosecond);
