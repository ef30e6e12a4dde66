// The devices' per-packet work beside its references in the same run: the capture device's
// AddSamples (10-ms 48 kHz stereo chunks to 40-ms 32 kHz mono frames with volume, DTMF and
// level) against speexdsp resampling the same chunks ("x_speex", target at most 2), and the
// playback device's GetSamples of 20 ms from 1, 8 and 49 streams against a plain saturating
// sum ("x_sum", target at most 4). Allocations per frame are counted ("allocs_per_frame").
#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "AudioDevice/KemAudioCapturer.h"
#include "AudioDevice/KemAudioPlaybackDevice.h"
#include "AudioDevice/KemCoreAudio.h"
#include "Os/KemOs.h"
#include "audio/PlatformAudio.h"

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

double Elapsed(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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

double g_speexSeconds = 0;
double g_sumSeconds[50] = {};

void BM_SpeexCaptureChunks(benchmark::State& state)
{
    int err = 0;
    SpeexResamplerState* s = speex_resampler_init(2, 48000, 32000, 5, &err);
    const std::vector<int16_t> in = StereoChunk();
    std::vector<int16_t> out(640);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        spx_uint32_t inLen = 480, outLen = 320;
        speex_resampler_process_interleaved_int(s, in.data(), &inLen, out.data(), &outLen);
        benchmark::DoNotOptimize(out.data());
    }
    g_speexSeconds = state.iterations() ? Elapsed(start) / (double)state.iterations() : 0;
    speex_resampler_destroy(s);
}
BENCHMARK(BM_SpeexCaptureChunks);

void OnFrame(KemAudioCapturer*, KemMediaFrame* frame, void*) { benchmark::DoNotOptimize(frame); }

void BM_KemCapturerAddSamples(benchmark::State& state)
{
    Devices devices;
    KemAudioCapturer c;
    KemAudioCapturerConstruct(&c, "mic", "mic", "", nullptr, false, false, CountingAllocator());
    KemAudioCapturerStart(&c, &OnFrame, 32000, 1, 16, 40, nullptr);
    KemAudioCapturerSetVolume(&c, 80);
    KemAudioCapturerStartDtmf(&c, '5');
    const std::vector<int16_t> chunk = StereoChunk();
    for (int i = 0; i < 8; ++i) // the first frames set up what is kept
        KemAudioCapturerAddSamples(&c, chunk.data(), 960, 0);
    uint64_t before = g_allocations.load();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        KemAudioCapturerAddSamples(&c, chunk.data(), 960, 0);
    double seconds = state.iterations() ? Elapsed(start) / (double)state.iterations() : 0;
    double frames = state.iterations() / 4.0;
    state.counters["allocs_per_frame"] = frames > 0 ? (double)(g_allocations.load() - before) / frames : 0;
    if (g_speexSeconds > 0)
        state.counters["x_speex"] = seconds / g_speexSeconds;
    KemAudioCapturerDestruct(&c);
}
BENCHMARK(BM_KemCapturerAddSamples);

std::vector<std::vector<int16_t>> Blocks(int k)
{
    std::vector<std::vector<int16_t>> s(k, std::vector<int16_t>(640));
    for (int j = 0; j < k; ++j)
        for (int i = 0; i < 640; ++i)
            s[j][i] = (int16_t)(1500 * std::sin(i * 0.01 * (j + 1)));
    return s;
}

void BM_PlainSaturatingSum20ms(benchmark::State& state)
{
    const auto s = Blocks((int)state.range(0));
    std::vector<int16_t> out(640);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        for (int i = 0; i < 640; ++i)
        {
            int32_t sum = 0;
            for (const auto& v : s)
                sum += v[i];
            out[i] = (int16_t)(sum > 32767 ? 32767 : (sum < -32768 ? -32768 : sum));
        }
        benchmark::DoNotOptimize(out.data());
    }
    g_sumSeconds[state.range(0)] = state.iterations() ? Elapsed(start) / (double)state.iterations() : 0;
}
BENCHMARK(BM_PlainSaturatingSum20ms)->Arg(1)->Arg(8)->Arg(49);

void BM_KemPlaybackGetSamples20ms(benchmark::State& state)
{
    Devices devices;
    KemAudioPlaybackDevice d;
    KemAudioPlaybackDeviceConstruct(&d, "speaker", "speaker", "", nullptr, false, CountingAllocator());
    const int k = (int)state.range(0);
    const auto blocks = Blocks(k);
    std::vector<KemAudioPlaybackStream*> streams;
    for (int j = 0; j < k; ++j)
    {
        KemAudioPlaybackStream* s = KemAudioPlaybackDeviceAddStream(&d, nullptr);
        // Fed directly, without the jitter control, so that every stream always has a block.
        KemAudioBufferSetAdaptive(&s->buffer, false);
        KemAudioPlaybackDeviceActivateStream(&d, s);
        streams.push_back(s);
    }
    std::vector<int16_t> out(640);
    uint64_t allocations = 0;
    double seconds = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int j = 0; j < k; ++j)
            KemAudioBufferAddSamples(&streams[j]->buffer, blocks[j].data(), 640, 32000, 1, 0, 0, false);
        uint64_t before = g_allocations.load();
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        KemAudioPlaybackDeviceGetSamples(&d, out.data(), 640);
        seconds += Elapsed(start);
        allocations += g_allocations.load() - before;
        benchmark::DoNotOptimize(out.data());
    }
    if (state.iterations())
    {
        seconds /= (double)state.iterations();
        state.counters["allocs_per_frame"] = (double)allocations / (double)state.iterations();
        if (g_sumSeconds[k] > 0)
            state.counters["x_sum"] = seconds / g_sumSeconds[k];
    }
    KemAudioPlaybackDeviceDestroyAllStreams(&d);
    KemAudioPlaybackDeviceDestruct(&d);
}
BENCHMARK(BM_KemPlaybackGetSamples20ms)->Arg(1)->Arg(8)->Arg(49);
} // namespace
