// Pool allocation against the run-time heap on the same machine: single alloc/free pairs,
// bursts of blocks held together (the protocol stack's pattern), and one pool shared by
// 1 to 8 threads, which prints its throughput as a share of the heap's at the same count.
#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Os/KemAllocator.h"
#include "Os/KemOs.h"
#include "Os/KemPoolAllocator.h"
#include "bench/common/KemBenchTiming.h"

namespace
{
// The whole core is started (and stopped) around each pool, never the pool module alone:
// a module left up on its own would make every later core start of the program fail.
struct Pool
{
    KemAllocator allocator{};
    bool started = false;
    explicit Pool(uint32_t blockSize)
    {
        started = KemOsInitialize();
        if (started)
            KemPoolAllocatorConstruct(&allocator, KemAllocatorGetDefault(), KemAllocatorGetDefault(), blockSize, 256);
    }
    ~Pool()
    {
        if (!started)
            return;
        KemPoolAllocatorDestruct(&allocator);
        KemOsUninitialize();
    }
    bool Ready() const { return allocator.context != nullptr; }
};

void BM_PoolAllocFreePair(benchmark::State& state)
{
    uint32_t size = (uint32_t)state.range(0);
    Pool pool(size);
    if (!pool.Ready())
        return state.SkipWithError("no pool");
    for (auto _ : state)
    {
        void* p = KemAllocatorAllocate(&pool.allocator, size);
        benchmark::DoNotOptimize(p);
        KemAllocatorDeallocate(&pool.allocator, p, size);
    }
}
BENCHMARK(BM_PoolAllocFreePair)->Arg(64)->Arg(512)->Arg(4096);

void BM_MallocFreePair(benchmark::State& state)
{
    size_t size = (size_t)state.range(0);
    for (auto _ : state)
    {
        void* p = malloc(size);
        benchmark::DoNotOptimize(p);
        free(p);
    }
}
BENCHMARK(BM_MallocFreePair)->Arg(64)->Arg(512)->Arg(4096);

void BM_PoolBurst(benchmark::State& state)
{
    const uint32_t size = 256;
    const size_t count = (size_t)state.range(0);
    Pool pool(size);
    if (!pool.Ready())
        return state.SkipWithError("no pool");
    std::vector<void*> held(count);
    for (auto _ : state)
    {
        for (auto& p : held)
            p = KemAllocatorAllocate(&pool.allocator, size);
        for (void* p : held)
            KemAllocatorDeallocate(&pool.allocator, p, size);
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)count);
}
BENCHMARK(BM_PoolBurst)->Arg(64)->Arg(1024);

void BM_MallocBurst(benchmark::State& state)
{
    const size_t size = 256;
    const size_t count = (size_t)state.range(0);
    std::vector<void*> held(count);
    for (auto _ : state)
    {
        for (auto& p : held)
            p = malloc(size);
        benchmark::DoNotOptimize(held.data());
        for (void* p : held)
            free(p);
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)count);
}
BENCHMARK(BM_MallocBurst)->Arg(64)->Arg(1024);

// Several threads sharing one pool against the heap's per-thread caches; the ratio, vs_heap
// (the pool's throughput as a share of the heap's), comes from BM_PoolVsHeapShared below.
void BM_MallocFreeShared(benchmark::State& state)
{
    for (auto _ : state)
    {
        void* p = malloc(128);
        benchmark::DoNotOptimize(p);
        free(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MallocFreeShared)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

void BM_PoolAllocFreeShared(benchmark::State& state)
{
    static Pool* shared = nullptr;
    if (state.thread_index() == 0)
        shared = new Pool(128);
    for (auto _ : state)
    {
        void* p = KemAllocatorAllocate(&shared->allocator, 128);
        benchmark::DoNotOptimize(p);
        KemAllocatorDeallocate(&shared->allocator, p, 128);
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
    {
        if (!shared->Ready())
            state.SkipWithError("no pool");
        delete shared;
        shared = nullptr;
    }
}
BENCHMARK(BM_PoolAllocFreeShared)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// The threads a row runs: the count it names, at most the processors this program may run on
// (more threads than processors would measure the scheduler's time slices, not the pool).
int RowThreads(int wanted)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const int available = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return std::max(1, std::min(wanted, available));
}

// The seconds `threads` threads take to each run work once. Every thread is created and
// waiting before the clock starts and all are released together, so that thread creation is
// not timed and the first threads do not run alone while the others are being made.
template <class Work> double ThreadsRun(int threads, Work work)
{
    std::atomic<int> waiting{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i)
        running.emplace_back([&] {
            waiting.fetch_add(1);
            while (!go.load(std::memory_order_acquire))
                std::this_thread::yield();
            work();
        });
    while (waiting.load() < threads)
        std::this_thread::yield();
    return KemBenchSeconds([&] {
        go.store(true, std::memory_order_release);
        for (auto& t : running)
            t.join();
    });
}

// vs_heap: the shared pool's throughput as a share of the heap's with the same number of
// threads (threads: the row's count, at most the processors available), from interleaved batches of 100,000 pairs per thread (median and quartiles).
void BM_PoolVsHeapShared(benchmark::State& state)
{
    constexpr int kPairs = 100000;
    Pool pool(128);
    if (!pool.Ready())
        return state.SkipWithError("no pool");
    const int threads = RowThreads((int)state.range(0));
    auto heap = [&] {
        return ThreadsRun(threads, [] {
            for (int i = 0; i < kPairs; ++i)
            {
                void* p = malloc(128);
                benchmark::DoNotOptimize(p);
                free(p);
            }
        });
    };
    auto ours = [&] {
        return ThreadsRun(threads, [&] {
            for (int i = 0; i < kPairs; ++i)
            {
                void* p = KemAllocatorAllocate(&pool.allocator, 128);
                benchmark::DoNotOptimize(p);
                KemAllocatorDeallocate(&pool.allocator, p, 128);
            }
        });
    };
    KemBenchRatio ratio;
    for (auto _ : state)
        ratio = KemBenchInterleavedRatio(25, heap, ours);
    KemBenchReportRatio(state, "vs_heap", ratio, true);
    state.counters["threads"] = threads;
}
BENCHMARK(BM_PoolVsHeapShared)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
