#include <benchmark/benchmark.h>

#include <pthread.h>
#include <speex/speex_preprocess.h>
#include <time.h>

#include <cmath>
#include <vector>

#include "Audio/KemAudioAES.h"
#include "Audio/KemAudioPcmBuffer.h"
#include "Os/KemMutex.h"
#include "Os/KemOsTypes.h"
#include "Os/KemTime.h"
#include "appframework/KemAppRenderer.h"

namespace
{
// The check as it runs for almost every received frame: outside both evaluation windows.
void BM_CheckResourcesOutsideWindows(benchmark::State& state)
{
    auto* r = new KemAppRenderer();
    KemMutexConstruct(&r->resourceLock);
    KemTime later = KemTimeGetCurrentMonotonicTime() + 3600 * KEM_TIME_NS_PER_S;
    r->lastBandwidthTime = r->cpuPeriodStart = later;
    for (auto _ : state)
        KemAppRendererCheckResources(r);
    KemMutexDestruct(&r->resourceLock);
    delete r;
}
BENCHMARK(BM_CheckResourcesOutsideWindows);

void BM_ClockAndMutexPair(benchmark::State& state)
{
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    timespec ts;
    for (auto _ : state)
    {
        clock_gettime(CLOCK_MONOTONIC, &ts);
        benchmark::DoNotOptimize(ts);
        pthread_mutex_lock(&m);
        pthread_mutex_unlock(&m);
    }
}
BENCHMARK(BM_ClockAndMutexPair);

std::vector<int16_t> Block()
{
    std::vector<int16_t> s(960); // 10 ms, 48 kHz stereo
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(8000 * std::sin(i * 0.05));
    return s;
}

// The callback as a call plays: a volume other than 100 % (the gain stage runs), the activity
// detector over every block; with range(0) set the echo suppressor takes the block as its
// far-end reference too.
void BM_MixedOutputCallback(benchmark::State& state)
{
    std::vector<int16_t> s = Block();
    auto* r = new KemAppRenderer();
    r->allocator = KemAllocatorGetDefault();
    KemMutexConstruct(&r->speakerLock);
    KemMutexConstruct(&r->audioLock);
    KemAudioPlaybackLimiterInitialize(&r->limiter);
    r->speakerVolume = 150;
    r->outputLevel = static_cast<uint32_t>(-20);
    r->speakerLevel = -100;
    KemAudioAES aes;
    if (state.range(0))
    {
        if (!KemAudioAESConstruct(&aes, 640, 32000, 3200, r->allocator))
        {
            state.SkipWithError("no echo suppressor");
            return;
        }
        KemAudioAesSetAesOn(&aes);
        r->echoSuppressor = &aes;
    }
    KemAudioPcmBuffer block{};
    block.bitsPerSample = 16;
    block.sampleCount = static_cast<uint32_t>(s.size());
    block.samplingRate = 48000;
    block.channels = 2;
    block.samples.data = reinterpret_cast<uint8_t*>(s.data());
    block.samples.length = static_cast<uint32_t>(2 * s.size());
    for (auto _ : state) // the block grows louder each time: more of it goes through the knee
    {
        MixedDataCallback(nullptr, &block, r);
        benchmark::DoNotOptimize(s.data());
    }
    KemAppRendererReleaseAudio(r, nullptr);
    if (r->echoSuppressor)
        KemAudioAESDestruct(&aes);
    KemMutexDestruct(&r->audioLock);
    KemMutexDestruct(&r->speakerLock);
    delete r;
}
BENCHMARK(BM_MixedOutputCallback)->Arg(0)->Arg(1);

void BM_SpeexPreprocess(benchmark::State& state)
{
    std::vector<int16_t> s = Block();
    SpeexPreprocessState* st = speex_preprocess_state_init(static_cast<int>(s.size()), 48000);
    for (auto _ : state)
    {
        speex_preprocess_run(st, s.data());
        benchmark::DoNotOptimize(s.data());
    }
    speex_preprocess_state_destroy(st);
}
BENCHMARK(BM_SpeexPreprocess);
} // namespace
