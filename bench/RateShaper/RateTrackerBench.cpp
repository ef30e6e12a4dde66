// Tracker update and rate query per packet, on one thread and on four sharing one tracker,
// next to a std::mutex lock/unlock pair and an atomic increment. An uncontended update
// should cost at most three lock/unlock pairs; the ratio is the counter "x_mutex" of the
// VsMutex row, which runs both in interleaved batches and prints the median with its
// quartiles.
#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>

#include "Os/KemOs.h"
#include "RateShaper/KemMediaTools.h"
#include "RateShaper/KemRateShaper.h"
#include "RateShaper/KemRateTracker.h"
#include "bench/common/KemBenchTiming.h"

namespace
{
struct Started
{
    Started()
    {
        KemOsInitialize();
        KemRateShaperInitialize();
    }
};
Started g_started;

std::mutex g_mutex;
std::atomic<uint64_t> g_counter{0};
KemRateTracker* g_shared = nullptr;
KemFrameRateTracker* g_frames = nullptr;

void BM_MutexLockUnlock(benchmark::State& state)
{
    for (auto _ : state)
    {
        g_mutex.lock();
        g_mutex.unlock();
    }
}
BENCHMARK(BM_MutexLockUnlock)->Threads(1)->Threads(4);

void BM_AtomicIncrement(benchmark::State& state)
{
    for (auto _ : state)
        g_counter.fetch_add(1, std::memory_order_relaxed);
}
BENCHMARK(BM_AtomicIncrement)->Threads(1)->Threads(4);

// One 1 s tracker shared by the threads; packets 20 us apart in each thread's time line.
void BM_RateTrackerUpdate(benchmark::State& state)
{
    if (state.thread_index() == 0)
    {
        g_shared = new KemRateTracker;
        KemRateTrackerConstruct(g_shared, 1000000000, nullptr);
    }
    KemTime t = 1000000000000ll;
    for (auto _ : state)
    {
        KemRateTrackerUpdate(g_shared, 1200, t);
        t += 20000;
    }
    if (state.thread_index() == 0)
    {
        KemRateTrackerDestruct(g_shared);
        delete g_shared;
    }
}
BENCHMARK(BM_RateTrackerUpdate)->Threads(1)->Threads(4);

void BM_RateTrackerUpdateAndGetRate(benchmark::State& state)
{
    if (state.thread_index() == 0)
    {
        g_shared = new KemRateTracker;
        KemRateTrackerConstruct(g_shared, 1000000000, nullptr);
    }
    KemTime t = 1000000000000ll;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(KemRateTrackerUpdateAndGetRate(g_shared, 1200, t));
        t += 20000;
    }
    if (state.thread_index() == 0)
    {
        KemRateTrackerDestruct(g_shared);
        delete g_shared;
    }
}
BENCHMARK(BM_RateTrackerUpdateAndGetRate)->Threads(1)->Threads(4);

void BM_RateTrackerGetRate(benchmark::State& state)
{
    if (state.thread_index() == 0)
    {
        g_shared = new KemRateTracker;
        KemRateTrackerConstruct(g_shared, 1000000000, nullptr);
        for (int i = 0; i < 1000; ++i)
            KemRateTrackerUpdate(g_shared, 1200, 1000000000000ll + i * 1000000ll);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(KemRateTrackerGetRateAtTime(g_shared, 1000000000000ll + 999 * 1000000ll));
    if (state.thread_index() == 0)
    {
        KemRateTrackerDestruct(g_shared);
        delete g_shared;
    }
}
BENCHMARK(BM_RateTrackerGetRate)->Threads(1)->Threads(4);

// x_mutex: one uncontended tracker update over one uncontended lock/unlock pair, from
// interleaved batches on one thread.
void BM_RateTrackerUpdateVsMutex(benchmark::State& state)
{
    const int kPerBatch = 200000;
    std::mutex mutex;
    KemRateTracker tracker;
    KemRateTrackerConstruct(&tracker, 1000000000, nullptr);
    KemTime t = 1000000000000ll;
    auto locks = [&] {
        return KemBenchSeconds([&] {
            for (int i = 0; i < kPerBatch; ++i)
            {
                mutex.lock();
                mutex.unlock();
            }
        });
    };
    auto updates = [&] {
        return KemBenchSeconds([&] {
            for (int i = 0; i < kPerBatch; ++i)
            {
                KemRateTrackerUpdate(&tracker, 1200, t);
                t += 20000;
            }
        });
    };
    KemBenchRatio ratio;
    for (auto _ : state)
        ratio = KemBenchInterleavedRatio(15, locks, updates);
    KemRateTrackerDestruct(&tracker);
    KemBenchReportRatio(state, "x_mutex", ratio);
}
BENCHMARK(BM_RateTrackerUpdateVsMutex)->Iterations(1)->Unit(benchmark::kMillisecond);

// A video stream: three packets per frame, 30 frames a second.
void BM_FrameRateTrackerUpdate(benchmark::State& state)
{
    if (state.thread_index() == 0)
    {
        g_frames = new KemFrameRateTracker;
        KemFrameRateTrackerConstruct(g_frames, nullptr);
    }
    uint32_t packet = 0;
    for (auto _ : state)
    {
        uint32_t frame = packet / 3;
        KemFrameRateTrackerUpdateWithTime(g_frames, frame * 3000, 1000000000000ll + (KemTime)frame * 33333333);
        ++packet;
    }
    if (state.thread_index() == 0)
    {
        KemFrameRateTrackerDestruct(g_frames);
        delete g_frames;
    }
}
BENCHMARK(BM_FrameRateTrackerUpdate)->Threads(1)->Threads(4);
} // namespace

BENCHMARK_MAIN();
