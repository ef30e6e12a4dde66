// Timer start and stop against a heap of 10,000 pending timers, in virtual time so that
// no timer fires while measuring.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "Os/KemAllocator.h"
#include "Os/KemTimer.h"
#include "Os/testing/KemVirtualClock.h"

namespace
{
constexpr int kPending = 10000;

void Nothing(KemTimer*, void*) {}

struct PendingTimers
{
    PendingTimers()
    {
        KemDefaultAllocatorInitialize();
        KemTimerManagerConstruct(&mgr, kPending + 1, 1, KemAllocatorGetDefault());
        KemTimerManagerSetClock(&mgr, clock.clock());
        std::mt19937 rng(7);
        std::uniform_int_distribution<KemTime> delay(KEM_TIME_NS_PER_S, 600 * KEM_TIME_NS_PER_S);
        for (auto& t : timers)
        {
            KemTimerConstruct(&t, Nothing, nullptr, &mgr);
            KemTimerStart(&t, delay(rng));
        }
        KemTimerConstruct(&probe, Nothing, nullptr, &mgr);
    }
    ~PendingTimers()
    {
        KemTimerDestruct(&probe);
        for (auto& t : timers)
            KemTimerDestruct(&t);
        KemTimerManagerDestruct(&mgr);
        KemDefaultAllocatorUninitialize();
    }
    KemVirtualClock clock;
    KemTimerManager mgr;
    std::vector<KemTimer> timers = std::vector<KemTimer>(kPending);
    KemTimer probe;
};
} // namespace

// A new expiry each time (one block allocated and freed per iteration).
static void BM_TimerStartStop10kPending(benchmark::State& state)
{
    PendingTimers p;
    const KemTime delay = state.range(0) * KEM_TIME_NS_PER_S;
    for (auto _ : state)
    {
        KemTimerStart(&p.probe, delay);
        KemTimerStop(&p.probe);
    }
}
BENCHMARK(BM_TimerStartStop10kPending)->Arg(1)->Arg(300)->Arg(1000);

// Restarting a pending timer reuses its block: no allocation.
static void BM_TimerRestart10kPending(benchmark::State& state)
{
    PendingTimers p;
    KemTime delay = KEM_TIME_NS_PER_S;
    for (auto _ : state)
    {
        KemTimerStart(&p.timers[(size_t)(delay % kPending)], delay);
        delay = delay % (600 * KEM_TIME_NS_PER_S) + 7919 * KEM_TIME_NS_PER_MS;
    }
}
BENCHMARK(BM_TimerRestart10kPending);
