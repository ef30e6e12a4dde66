// Pool allocation against the run-time heap on the same machine: single alloc/free pairs,
// bursts of blocks held together (the protocol stack's pattern), and one pool shared by
// 1 to 8 threads, which prints its throughput as a share of the heap's at the same count.
#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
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

// The processors this program may run on.
int AvailableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;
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
// threads, from interleaved batches of 100,000 pairs per thread (median and quartiles). A
// row runs the threads its name gives; rows with more threads than processors are left out
// (they would measure the scheduler's time slices, not the pool), and when the processors
// are fewer than 8 and not a power of two, a row with one thread per processor is added.
void BM_PoolVsHeapShared(benchmark::State& state)
{
    constexpr int kPairs = 100000;
    Pool pool(128);
    if (!pool.Ready())
        return state.SkipWithError("no pool");
    const int threads = (int)state.range(0);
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
const bool g_poolVsHeapRows = []
{
    const int available = AvailableProcessors();
    auto* rows = benchmark::RegisterBenchmark("BM_PoolVsHeapShared", BM_PoolVsHeapShared);
    rows->ArgName("threads")->Iterations(1)->Unit(benchmark::kMillisecond);
    for (int threads : {1, 2, 4, 8})
        if (threads <= available)
            rows->Arg(threads);
    if (available < 8 && (available & (available - 1)) != 0)
        rows->Arg(available);
    return true;
}();

// A single-producer single-consumer ring of blocks between two threads.
class BlockRing
{
public:
    bool Push(void* p)
    {
        const size_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) == kSize)
            return false;
        slots_[head % kSize] = p;
        head_.store(head + 1, std::memory_order_release);
        return true;
    }
    void* Pop()
    {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_.load(std::memory_order_acquire))
            return nullptr;
        void* p = slots_[tail % kSize];
        tail_.store(tail + 1, std::memory_order_release);
        return p;
    }

private:
    static constexpr size_t kSize = 1024;
    void* slots_[kSize] = {};
    alignas(64) std::atomic<size_t> head_{0};
    alignas(64) std::atomic<size_t> tail_{0};
};

// The patterns the pool meets when threads share it.
enum class SharedPattern
{
    Pairs,            // each thread allocates and frees one block at a time
    HeldBursts,       // each thread allocates 256 blocks, holds them, frees them oldest first
    CrossThreadFrees, // each block is freed by the next thread round the ring
    CrossThreadBursts // bursts of 256 blocks freed together by the next thread
};

// `threads` threads run `blocks` allocations each in the pattern; alloc and release are the
// two sides' allocate and free of 128 bytes.
template <class Alloc, class Release>
double RunPattern(SharedPattern pattern, int threads, int blocks, Alloc alloc, Release release)
{
    std::vector<BlockRing> rings((size_t)threads);
    return ThreadsRun(threads, [&, counter = std::make_shared<std::atomic<int>>(0)] {
        const int self = counter->fetch_add(1);
        BlockRing& out = rings[(size_t)self];
        BlockRing& in = rings[(size_t)((self + threads - 1) % threads)];
        int received = 0;
        // Waiting threads yield, so that a loaded machine runs the thread they wait for.
        const auto drain = [&] {
            bool any = false;
            while (void* p = in.Pop())
            {
                release(p);
                ++received;
                any = true;
            }
            return any;
        };
        const auto hand = [&](void* p) {
            while (!out.Push(p))
                if (!drain())
                    std::this_thread::yield();
        };
        constexpr int kBurst = 256;
        std::vector<void*> held(kBurst);
        switch (pattern)
        {
        case SharedPattern::Pairs:
            for (int i = 0; i < blocks; ++i)
            {
                void* p = alloc();
                benchmark::DoNotOptimize(p);
                release(p);
            }
            break;
        case SharedPattern::HeldBursts:
            for (int i = 0; i < blocks; i += kBurst)
            {
                for (auto& p : held)
                    p = alloc();
                benchmark::DoNotOptimize(held.data());
                for (void* p : held)
                    release(p);
            }
            break;
        case SharedPattern::CrossThreadFrees:
        case SharedPattern::CrossThreadBursts:
        {
            const int burst = pattern == SharedPattern::CrossThreadFrees ? 1 : kBurst;
            for (int i = 0; i < blocks; i += burst)
            {
                for (int k = 0; k < burst; ++k)
                    held[(size_t)k] = alloc();
                for (int k = 0; k < burst; ++k)
                    hand(held[(size_t)k]);
                drain();
            }
            const int expected = (blocks + burst - 1) / burst * burst;
            while (received < expected)
                if (!drain())
                    std::this_thread::yield();
            break;
        }
        }
    });
}

// vs_heap by pattern: 4 threads sharing one pool of 128-byte blocks against the heap, 50,000
// blocks per thread per batch, interleaved batches. With fewer processors than 4 the rows run
// one thread per processor, and their names say so (threads:N); with one, the blocks of the
// cross-thread patterns come back to the thread that allocated them.
void BM_PoolVsHeapPattern(benchmark::State& state, SharedPattern pattern, int threads)
{
    constexpr int kBlocks = 50176; // a multiple of the burst
    Pool pool(128);
    if (!pool.Ready())
        return state.SkipWithError("no pool");
    auto heap = [&] {
        return RunPattern(pattern, threads, kBlocks, [] { return malloc(128); }, [](void* p) { free(p); });
    };
    auto ours = [&] {
        return RunPattern(
            pattern, threads, kBlocks, [&] { return KemAllocatorAllocate(&pool.allocator, 128); },
            [&](void* p) { KemAllocatorDeallocate(&pool.allocator, p, 128); });
    };
    KemBenchRatio ratio;
    for (auto _ : state)
        ratio = KemBenchInterleavedRatio(15, heap, ours);
    KemBenchReportRatio(state, "vs_heap", ratio, true);
    state.counters["threads"] = threads;
}
const bool g_patternRows = []
{
    const int threads = std::min(4, AvailableProcessors());
    const std::pair<const char*, SharedPattern> patterns[] = {{"Pairs", SharedPattern::Pairs},
                                                              {"HeldBursts", SharedPattern::HeldBursts},
                                                              {"CrossThreadFrees", SharedPattern::CrossThreadFrees},
                                                              {"CrossThreadBursts", SharedPattern::CrossThreadBursts}};
    for (const auto& p : patterns)
        benchmark::RegisterBenchmark(
            ("BM_PoolVsHeapPattern/" + std::string(p.first) + "/threads:" + std::to_string(threads)).c_str(),
            BM_PoolVsHeapPattern, p.second, threads)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    return true;
}();
} // namespace
