// The devices' per-packet work beside its references in the same run: the capture device's
// AddSamples (10-ms 48 kHz stereo chunks to 40-ms 32 kHz mono frames with volume, DTMF and
// level) against speexdsp resampling the same chunks ("x_speex", target at most 2), and the
// playback device's GetSamples of 20 ms from 1, 8 and 49 streams against a plain saturating
// sum ("x_sum", target at most 4). Each ratio comes from its own row that runs both sides in
// interleaved batches (median and quartiles). Allocations per frame are counted
// ("allocs_per_frame").
#include <benchmark/benchmark.h>
#include <alloca.h>
#include <speex/speex_resampler.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <cstdlib>
#include <vector>

#include "AudioDevice/KemAudioCapturer.h"
#include "AudioDevice/KemAudioPlaybackDevice.h"
#include "AudioDevice/KemCoreAudio.h"
#include "Os/KemClock.h"
#include "Os/KemOs.h"
#include "audio/PlatformAudio.h"
#include "bench/common/KemBenchTiming.h"

namespace
{
std::atomic<uint64_t> g_allocations{0};

KemAllocator* CountingAllocator()
{
    static KemAllocator a = [] {
        KemAllocator x;
        KemAllocatorConstruct(
            &x,
            [](KemAllocator*, uint32_t size) -> void* {
                g_allocations.fetch_add(1);
                return malloc(size);
            },
            [](KemAllocator*, void* block, uint32_t) { free(block); }, UINT32_MAX, nullptr);
        return x;
    }();
    return &a;
}

constexpr int kRatioRounds = 15; // interleaved rounds behind an x_ ratio

std::vector<int16_t> StereoChunk()
{
    std::vector<int16_t> s(960);
    for (int i = 0; i < 480; ++i)
        s[2 * i] = s[2 * i + 1] = (int16_t)(9000 * std::sin(2 * M_PI * 440.0 * i / 48000));
    return s;
}

// The in-memory devices, so that nothing but the measured work runs.
struct Devices
{
    PlatformAudioMemory* memory;
    Devices()
    {
        KemOsInitialize();
        memory = PlatformAudioMemoryCreate();
        PlatformAudioUseMemory(memory);
        KemCoreAudioForgetDecision();
        PlatformAudioFormat mic{PlatformAudioS16, 48000, 2}, speaker{PlatformAudioS16, 32000, 1};
        PlatformAudioMemoryAddDevice(memory, PlatformAudioCapture, "mic", &mic, true);
        PlatformAudioMemoryAddDevice(memory, PlatformAudioPlayback, "speaker", &speaker, true);
        KemAudioCapturerInitialize();
        KemAudioPlaybackDeviceInitialize();
    }
    ~Devices()
    {
        KemAudioPlaybackDeviceUninitialize();
        KemAudioCapturerUninitialize();
        PlatformAudioUseServer();
        PlatformAudioMemoryDestroy(memory);
        KemCoreAudioForgetDecision();
        KemOsUninitialize();
    }
};

// speexdsp resampling one 10-ms stereo chunk from 48 to 32 kHz, the capture reference.
class SpeexChunk
{
public:
    SpeexChunk() : in_(StereoChunk()), out_(640)
    {
        int err = 0;
        s_ = speex_resampler_init(2, 48000, 32000, 5, &err);
    }
    ~SpeexChunk() { speex_resampler_destroy(s_); }
    void Run()
    {
        spx_uint32_t inLen = 480, outLen = 320;
        speex_resampler_process_interleaved_int(s_, in_.data(), &inLen, out_.data(), &outLen);
        benchmark::DoNotOptimize(out_.data());
    }

private:
    std::vector<int16_t> in_, out_;
    SpeexResamplerState* s_;
};

void BM_SpeexCaptureChunks(benchmark::State& state)
{
    SpeexChunk speex;
    for (auto _ : state)
        speex.Run();
}
BENCHMARK(BM_SpeexCaptureChunks);

void OnFrame(KemAudioCapturer*, KemMediaFrame* frame, void*) { benchmark::DoNotOptimize(frame); }

// The capture device started on the in-memory devices, volume, DTMF and level on.
class CaptureChunk
{
public:
    CaptureChunk() : chunk_(StereoChunk())
    {
        KemAudioCapturerConstruct(&c_, "mic", "mic", "", nullptr, false, false, CountingAllocator());
        KemAudioCapturerStart(&c_, &OnFrame, 32000, 1, 16, 40, nullptr);
        KemAudioCapturerSetVolume(&c_, 80);
        KemAudioCapturerStartDtmf(&c_, '5');
        for (int i = 0; i < 8; ++i) // the first frames set up what is kept
            Run();
    }
    ~CaptureChunk() { KemAudioCapturerDestruct(&c_); }
    void Run() { KemAudioCapturerAddSamples(&c_, chunk_.data(), 960, 0); }

private:
    Devices devices_;
    std::vector<int16_t> chunk_;
    KemAudioCapturer c_;
};

void BM_KemCapturerAddSamples(benchmark::State& state)
{
    CaptureChunk capture;
    uint64_t before = g_allocations.load();
    for (auto _ : state)
        capture.Run();
    double frames = state.iterations() / 4.0;
    state.counters["allocs_per_frame"] = frames > 0 ? (double)(g_allocations.load() - before) / frames : 0;
}
BENCHMARK(BM_KemCapturerAddSamples);

// x_speex: the capture device's time per chunk over speexdsp's, from interleaved batches.
void BM_KemCapturerVsSpeex(benchmark::State& state)
{
    CaptureChunk capture;
    SpeexChunk speex;
    auto batch = [](auto& side) {
        return KemBenchSeconds([&] {
            for (int i = 0; i < 200; ++i)
                side.Run();
        });
    };
    KemBenchRatio ratio;
    for (auto _ : state)
        ratio = KemBenchInterleavedRatio(kRatioRounds, [&] { return batch(speex); }, [&] { return batch(capture); });
    KemBenchReportRatio(state, "x_speex", ratio);
}
BENCHMARK(BM_KemCapturerVsSpeex)->Iterations(1)->Unit(benchmark::kMillisecond);

std::vector<std::vector<int16_t>> Blocks(int k)
{
    std::vector<std::vector<int16_t>> s(k, std::vector<int16_t>(640));
    for (int j = 0; j < k; ++j)
        for (int i = 0; i < 640; ++i)
            s[j][i] = (int16_t)(1500 * std::sin(i * 0.01 * (j + 1)));
    return s;
}

// A plain saturating sum of 20 ms from k streams, the playback reference.
class PlainSum
{
public:
    explicit PlainSum(int k) : s_(Blocks(k)), out_(640) {}
    // The seconds one sum takes.
    double Run()
    {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 640; ++i)
        {
            int32_t sum = 0;
            for (const auto& v : s_)
                sum += v[i];
            out_[i] = (int16_t)(sum > 32767 ? 32767 : (sum < -32768 ? -32768 : sum));
        }
        benchmark::DoNotOptimize(out_.data());
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    std::vector<std::vector<int16_t>> s_;
    std::vector<int16_t> out_;
};

void BM_PlainSaturatingSum20ms(benchmark::State& state)
{
    PlainSum sum((int)state.range(0));
    for (auto _ : state)
        sum.Run();
}
BENCHMARK(BM_PlainSaturatingSum20ms)->Arg(1)->Arg(8)->Arg(49);

// The playback device mixing k streams that are fed directly, without the jitter control,
// so that every stream always has a block. The device and its streams run on a clock that
// advances 20 ms per call, as a steady sound card would: how late the loaded machine runs a
// call must not change what is measured.
class PlaybackMix
{
public:
    explicit PlaybackMix(int k) : k_(k), blocks_(Blocks(k)), out_(640)
    {
        KemAudioPlaybackDeviceConstruct(&d_, "speaker", "speaker", "", nullptr, false, CountingAllocator());
        KemClockConstruct(&clock_, [](void* now) { return *static_cast<KemTime*>(now); }, &now_);
        KemAudioPlaybackDeviceSetClock(&d_, &clock_);
        for (int j = 0; j < k; ++j)
        {
            KemAudioPlaybackStream* s = KemAudioPlaybackDeviceAddStream(&d_, nullptr);
            KemAudioBufferSetAdaptive(&s->buffer, false);
            KemAudioPlaybackDeviceActivateStream(&d_, s);
            streams_.push_back(s);
        }
    }
    ~PlaybackMix()
    {
        KemAudioPlaybackDeviceDestroyAllStreams(&d_);
        KemAudioPlaybackDeviceDestruct(&d_);
    }
    // Feeds every stream a block (not timed) and returns the seconds GetSamples takes;
    // the allocations it made are added to *allocations.
    double Run(uint64_t* allocations = nullptr)
    {
        now_ += 20 * KEM_TIME_NS_PER_MS;
        for (int j = 0; j < k_; ++j)
            KemAudioBufferAddSamples(&streams_[j]->buffer, blocks_[j].data(), 640, 32000, 1, 0, 0, false);
        const uint64_t before = g_allocations.load();
        const auto start = std::chrono::steady_clock::now();
        KemAudioPlaybackDeviceGetSamples(&d_, out_.data(), 640);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (allocations)
            *allocations += g_allocations.load() - before;
        benchmark::DoNotOptimize(out_.data());
        return seconds;
    }

private:
    Devices devices_;
    int k_;
    std::vector<std::vector<int16_t>> blocks_;
    std::vector<int16_t> out_;
    KemAudioPlaybackDevice d_;
    KemClock clock_;
    KemTime now_ = KEM_TIME_NS_PER_S;
    std::vector<KemAudioPlaybackStream*> streams_;
};

void BM_KemPlaybackGetSamples20ms(benchmark::State& state)
{
    PlaybackMix mix((int)state.range(0));
    uint64_t allocations = 0;
    for (auto _ : state)
        state.SetIterationTime(mix.Run(&allocations));
    if (state.iterations())
        state.counters["allocs_per_frame"] = (double)allocations / (double)state.iterations();
}
BENCHMARK(BM_KemPlaybackGetSamples20ms)->Arg(1)->Arg(8)->Arg(49)->UseManualTime();

// x_sum: the playback device's time per 20 ms over the plain sum's, from interleaved batches.
void BM_KemPlaybackVsSum(benchmark::State& state)
{
    const int k = (int)state.range(0);
    std::unique_ptr<PlaybackMix> mix;
    std::unique_ptr<PlainSum> sum;
    std::vector<char> spacer;
    int round = 0;
    // Each round places both sides anew, at another offset in the page for their buffers and
    // for the stack their calls run on: where a run's allocations and stack happen to fall
    // (the stack's start is random per process) decides how these short loops meet in the
    // caches, and that must vary inside a run, where the median evens it out, not between runs.
    auto offset = [&] { return (size_t)(round * 272 % 4096); };
    auto fresh = [&] {
        mix.reset();
        sum.reset();
        ++round;
        spacer.assign(offset() + 1, 0);
        sum.reset(new PlainSum(k));
        mix.reset(new PlaybackMix(k));
    };
    auto batch = [&](auto& side) {
        volatile char* shift = static_cast<char*>(alloca(offset() + 16));
        shift[0] = 0;
        double seconds = 0;
        for (int i = 0; i < 400; ++i)
            seconds += side->Run();
        return seconds;
    };
    KemBenchRatio ratio;
    for (auto _ : state)
        ratio = KemBenchInterleavedRatio(
            kRatioRounds, [&] { return batch(sum); }, [&] { return batch(mix); }, 3, fresh);
    KemBenchReportRatio(state, "x_sum", ratio);
}
BENCHMARK(BM_KemPlaybackVsSum)->Arg(1)->Arg(8)->Arg(49)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
