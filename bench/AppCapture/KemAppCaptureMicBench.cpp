// The capturer's microphone chain (activity detection, echo suppressor on, software AGC and the
// level) on 40 ms blocks of a near-end signal with a delayed echo of the far end, beside
// libwebrtc-audio-processing's ProcessStream with echo suppression, noise suppression and
// adaptive digital gain on the same signals. Both feed the far end each block; one iteration is
// 40 ms (four 10-ms blocks) of audio at 32 kHz for both. The chain's thread CPU time over
// the reference's ("x_webrtc", bar 2) comes from a row that runs both in interleaved batches;
// CPU time, since wall time on a shared machine mostly measures the neighbours.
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
#include "bench/common/KemBenchThreadCpu.h"
#include "bench/common/KemBenchTiming.h"

namespace
{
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

// The capturer's microphone chain, set up as a running, sending microphone would be (muted so
// that nothing is queued); Step processes the next 40-ms block.
class MicrophoneChainSide
{
public:
    MicrophoneChainSide() : sig_(TheSignals())
    {
        KemOsInitialize();
        KemAudioCapturerInitialize();
        KemAllocator* a = KemAllocatorGetDefault();
        appMade_ = KemAppCapturerConstruct(&c_, a);
        micMade_ = appMade_ && KemAudioCapturerConstruct(&mic_, "bench", "bench", "bench", nullptr, false, false, a);
        aesMade_ = micMade_ && KemAudioAESConstruct(&aes_, kBlock, kRate, kRate / 1000 * 50, a);
        if (!aesMade_)
            return;
        KemAudioAesSetAesOn(&aes_);
        c_.echoSuppressor = &aes_;
        KemAppCapturerSetMicrophone(&c_, &mic_, false);
        c_.microphoneState = c_.microphoneSendState = 2;
        c_.muteRequest = 1;
        KemAudioPcmBuffer pcm;
        KemAudioPcmBufferConstruct(&pcm, 16, kRate, 1, a);
        KemAudioPcmBufferAllocate(&pcm, kBlock, nullptr);
        KemMediaFrameConstructPcm(&frame_, &pcm, 0, 0, a);
        KemAudioPcmBufferDestruct(&pcm);
        samples_ = KemAudioPcmBufferGetSamples(KemMediaFrameGetPcmBuffer(&frame_));
    }
    ~MicrophoneChainSide()
    {
        if (aesMade_)
        {
            c_.microphoneState = c_.microphoneSendState = 0;
            KemMediaFrameDestruct(&frame_);
            KemAppCapturerSetMicrophone(&c_, nullptr, false);
            c_.echoSuppressor = nullptr;
            KemAudioAESDestruct(&aes_);
        }
        if (appMade_)
            KemAppCapturerDestruct(&c_);
        if (micMade_)
            KemAudioCapturerDestruct(&mic_);
        KemAudioCapturerUninitialize();
        KemOsUninitialize();
    }
    bool Ok() const { return aesMade_; }
    void Step()
    {
        static const int32_t ones[4] = {1, 1, 1, 1};
        const size_t at = (size_t)block_ * kBlock;
        KemAudioAESUpdateReferenceInformation(&aes_, sig_.far.data() + at, kBlock, ones, ones, ones, 4, kRate, 1);
        std::memcpy(samples_, sig_.near.data() + at, kBlock * sizeof(int16_t));
        KemAppCapturerProcessAudio(&mic_, &frame_, &c_);
        benchmark::DoNotOptimize(samples_[0]);
        block_ = (block_ + 1) % kBlocks;
    }

private:
    const Signals& sig_;
    KemAppCapturer c_;
    KemAudioCapturer mic_{};
    KemAudioAES aes_{};
    KemMediaFrame frame_;
    int16_t* samples_ = nullptr;
    bool appMade_ = false, micMade_ = false, aesMade_ = false;
    uint32_t block_ = 0;
};

// The reference on the same signals; Step processes the next 40 ms as four 10-ms frames.
class WebRtcSide
{
public:
    WebRtcSide() : sig_(TheSignals()), apm_(webrtc::AudioProcessing::Create())
    {
        apm_->echo_cancellation()->Enable(true);
        apm_->noise_suppression()->Enable(true);
        apm_->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
        apm_->gain_control()->Enable(true);
        apm_->voice_detection()->Enable(true);
        apm_->level_estimator()->Enable(true);
        for (webrtc::AudioFrame* f : {&near_, &far_})
        {
            f->sample_rate_hz_ = kRate;
            f->num_channels_ = 1;
            f->samples_per_channel_ = kRate / 100;
        }
    }
    ~WebRtcSide() { delete apm_; }
    void Step()
    {
        const size_t ten = kRate / 100;
        const size_t at = (size_t)block_ * kBlock;
        for (size_t k = 0; k < 4; ++k)
        {
            std::memcpy(far_.data_, sig_.far.data() + at + k * ten, ten * sizeof(int16_t));
            apm_->ProcessReverseStream(&far_);
            std::memcpy(near_.data_, sig_.near.data() + at + k * ten, ten * sizeof(int16_t));
            apm_->set_stream_delay_ms(60);
            apm_->ProcessStream(&near_);
            benchmark::DoNotOptimize(near_.data_[0]);
        }
        block_ = (block_ + 1) % kBlocks;
    }

private:
    const Signals& sig_;
    webrtc::AudioProcessing* apm_;
    webrtc::AudioFrame near_, far_;
    uint32_t block_ = 0;
};

// Thread CPU seconds per iteration of a row that runs side.Step once per iteration.
template <class Side> double CpuPerIteration(benchmark::State& state, Side& side)
{
    const double start = KemBenchThreadCpuSeconds();
    for (auto _ : state)
        side.Step();
    const double perIteration = (KemBenchThreadCpuSeconds() - start) / (double)std::max<int64_t>(1, state.iterations());
    state.counters["cpu_us"] = perIteration * 1e6;
    return perIteration;
}

void MicrophoneChain(benchmark::State& state)
{
    MicrophoneChainSide chain;
    if (!chain.Ok())
    {
        state.SkipWithError("set-up failed");
        return;
    }
    CpuPerIteration(state, chain);
}

void WebRtcProcessStream(benchmark::State& state)
{
    WebRtcSide apm;
    CpuPerIteration(state, apm);
}

// x_webrtc: the chain's thread CPU time over the reference's for the same 2 s of signal,
// from interleaved batches (median and quartiles).
void MicrophoneChainVsWebRtc(benchmark::State& state)
{
    MicrophoneChainSide chain;
    WebRtcSide apm;
    if (!chain.Ok())
    {
        state.SkipWithError("set-up failed");
        return;
    }
    auto batch = [](auto& side) {
        const double start = KemBenchThreadCpuSeconds();
        for (uint32_t i = 0; i < kBlocks; ++i)
            side.Step();
        return KemBenchThreadCpuSeconds() - start;
    };
    KemBenchRatio ratio;
    for (auto _ : state)
        ratio = KemBenchInterleavedRatio(15, [&] { return batch(apm); }, [&] { return batch(chain); });
    KemBenchReportRatio(state, "x_webrtc", ratio);
}
} // namespace

BENCHMARK(WebRtcProcessStream)->Unit(benchmark::kMicrosecond);
BENCHMARK(MicrophoneChain)->Unit(benchmark::kMicrosecond);
BENCHMARK(MicrophoneChainVsWebRtc)->Iterations(1)->Unit(benchmark::kMillisecond);
