// Growth and lookup costs of the generated containers next to the standard library's.
#include <benchmark/benchmark.h>

#include <unordered_map>
#include <vector>

#include "Os/KemDeque.h"
#include "Os/KemUnordered.h"
#include "Os/KemVector.h"

// Times three container workloads: appending integers to a vector, inserting integers into a hash
// map and finding them again, and passing pointers through a deque. The vector and map are built
// and destroyed inside the timed loop, so growth from empty and teardown count in each iteration,
// and a twin on the std container does the same work with the same argument. The deque outlives
// the iterations and has no twin. The allocator is constructed ahead of the loop, which keeps its
// set-up out of the time.
static void BM_KemVectorPushBack(benchmark::State& state)
{
    KemAllocator a;
    KemDefaultAllocatorConstruct(&a);
    for (auto _ : state)
    {
        KemVector_KemUint v;
        KemVector_KemUintConstructDefault(&v, &a);
        for (uint32_t i = 0; i < (uint32_t)state.range(0); ++i)
            KemVector_KemUintPushBack(&v, &i);
        benchmark::DoNotOptimize(v.begin);
        KemVector_KemUintDestruct(&v);
    }
}
BENCHMARK(BM_KemVectorPushBack)->Arg(1000);

static void BM_StdVectorPushBack(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < (uint32_t)state.range(0); ++i)
            v.push_back(i);
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_StdVectorPushBack)->Arg(1000);

static void BM_KemUnorderedInsertFind(benchmark::State& state)
{
    KemAllocator a;
    KemDefaultAllocatorConstruct(&a);
    for (auto _ : state)
    {
        KemUnordered_KemUint__KemVoidPtr m;
        KemUnordered_KemUint__KemVoidPtrConstruct(&m, KemUintHash, 0, &a, &a);
        void* v = nullptr;
        for (uint32_t i = 0; i < (uint32_t)state.range(0); ++i)
            KemUnordered_KemUint__KemVoidPtrInsert(&m, &i, &v, nullptr);
        // Asks for the same keys the loop above inserted, 0 to 999 for Arg(1000), so lookups of
        // absent keys are not measured.
        for (uint32_t i = 0; i < (uint32_t)state.range(0); ++i)
            benchmark::DoNotOptimize(KemUnordered_KemUint__KemVoidPtrFind(&m, &i));
        KemUnordered_KemUint__KemVoidPtrDestruct(&m);
    }
}
BENCHMARK(BM_KemUnorderedInsertFind)->Arg(1000);

static void BM_StdUnorderedInsertFind(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::unordered_map<uint32_t, void*> m;
        for (uint32_t i = 0; i < (uint32_t)state.range(0); ++i)
            m.emplace(i, nullptr);
        for (uint32_t i = 0; i < (uint32_t)state.range(0); ++i)
            benchmark::DoNotOptimize(m.find(i));
    }
}
BENCHMARK(BM_StdUnorderedInsertFind)->Arg(1000);

static void BM_KemDequeFifo(benchmark::State& state)
{
    KemAllocator a;
    KemDefaultAllocatorConstruct(&a);
    KemDeque_KemVoidPtr d;
    KemDeque_KemVoidPtrConstructDefault(&d, &a);
    void* p = &d;
    for (auto _ : state)
    {
        // Pushes and pops balance: 64 go in and 64 come out, so nothing piles up from one
        // iteration to the next.
        for (int i = 0; i < 64; ++i)
            KemDeque_KemVoidPtrPushBack(&d, &p);
        for (int i = 0; i < 64; ++i)
            KemDeque_KemVoidPtrPopFront(&d);
    }
    KemDeque_KemVoidPtrDestruct(&d);
}
BENCHMARK(BM_KemDequeFifo);
