// Appends are amortised constant by doubling growth, and formatted appends format in
// place when there is room; std::string is the yardstick.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "Os/KemString.h"

// Builds strings from empty inside the timed loop, either one character at a time or by formatting
// the numbers 0 to 999, each with a trailing comma. Construction, growth and destruction are
// therefore part of the time. Rates are reported per append, not per string, so the runs of 1,024
// and 65,536 characters can be compared directly.
static void BM_KemStringAppendChar(benchmark::State& state)
{
    for (auto _ : state)
    {
        KemString s;
        KemStringConstructDefault(&s, KemAllocatorGetDefault());
        for (int64_t i = 0; i < state.range(0); ++i)
            KemStringAppendChar(&s, 'x');
        benchmark::DoNotOptimize(s.data);
        KemStringDestruct(&s);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_KemStringAppendChar)->Arg(1 << 10)->Arg(1 << 16);

static void BM_StdStringAppendChar(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::string s;
        for (int64_t i = 0; i < state.range(0); ++i)
            s.push_back('x');
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdStringAppendChar)->Arg(1 << 10)->Arg(1 << 16);

static void BM_KemStringAppendFormatted(benchmark::State& state)
{
    for (auto _ : state)
    {
        KemString s;
        KemStringConstructDefault(&s, KemAllocatorGetDefault());
        for (int i = 0; i < 1000; ++i)
            KemStringAppendFormatted(&s, "%d,", i);
        benchmark::DoNotOptimize(s.data);
        KemStringDestruct(&s);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_KemStringAppendFormatted);

static void BM_StdStringAppendSnprintf(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::string s;
        char b[16];
        // snprintf runs while append's arguments are evaluated, so b is filled before append reads
        // it. The longest piece, "999,", needs five bytes with its terminator, so the returned
        // length is what b holds.
        for (int i = 0; i < 1000; ++i)
            s.append(b, (size_t)snprintf(b, sizeof b, "%d,", i));
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_StdStringAppendSnprintf);
