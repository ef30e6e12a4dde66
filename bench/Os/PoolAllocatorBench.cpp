// Pool allocation against the run-time heap on the same machine: single alloc/free pairs,
// and bursts of blocks held together (the protocol stack's pattern).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "Os/KemAllocator.h"
#include "Os/KemPoolAllocator.h"

namespace
{
struct Pool
{
    KemAllocator allocator;
    explicit Pool(uint32_t blockSize)
    {
        if (!KemPoolAllocatorIsInitialized())
            KemPoolAllocatorInitialize();
        KemPoolAllocatorConstruct(&allocator, KemAllocatorGetDefault(), KemAllocatorGetDefault(), blockSize, 256);
    }
    ~Pool() { KemPoolAllocatorDestruct(&allocator); }
};

void BM_PoolAllocFreePair(benchmark::State& state)
{
    uint32_t size = (uint32_t)state.range(0);
    Pool pool(size);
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

// Several threads sharing one pool (one lock) against the heap's per-thread caches.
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
    if (state.thread_index() == 0)
    {
        delete shared;
        shared = nullptr;
    }
}
BENCHMARK(BM_PoolAllocFreeShared)->Threads(1)->Threads(4);

void BM_MallocFreeShared(benchmark::State& state)
{
    for (auto _ : state)
    {
        void* p = malloc(128);
        benchmark::DoNotOptimize(p);
        free(p);
    }
}
BENCHMARK(BM_MallocFreeShared)->Threads(1)->Threads(4);
} // namespace
