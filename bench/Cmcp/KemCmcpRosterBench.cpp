#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include "Cmcp/KemCmcpNotifyBuilder.h"
#include "Cmcp/KemCmcpPackageEvents.h"
#include "Cmcp/KemCmcpRoster.h"

namespace
{

KemAllocator* Alloc()
{
    static bool ready = KemDefaultAllocatorInitialize();
    (void)ready;
    return KemAllocatorGetDefault();
}

// Participant i of a conference: a camera and a microphone, as a member usually has.
void MakeParticipant(KemCmcpParticipant* p, uint32_t i)
{
    char uri[64], name[32];
    snprintf(uri, sizeof uri, "cmcp:participant%u@conference.zivra.example", i);
    snprintf(name, sizeof name, "Participant %u", i);
    KemCmcpParticipantConstructCStr(p, uri, name, Alloc());
    for (uint32_t s = 0; s < 2; ++s)
    {
        KemMediaSource m;
        KemMediaSourceConstruct(&m, s ? KemMediaTypeAudio : KemMediaTypeVideo, 2 * i + s, Alloc());
        m.enabled = 1;
        KemStringAssignCStr(&m.name, s ? "microphone" : "camera");
        KemCmcpParticipantAddSource(p, &m);
        KemMediaSourceDestruct(&m);
    }
}

void MakeList(KemVector_KemCmcpParticipant* list, uint32_t first, uint32_t count)
{
    KemVector_KemCmcpParticipantConstructDefault(list, Alloc());
    KemVector_KemCmcpParticipantReserve(list, count);
    for (uint32_t i = first; i < first + count; ++i)
    {
        KemCmcpParticipant p;
        MakeParticipant(&p, i);
        KemVector_KemCmcpParticipantPushBack(list, &p);
        KemCmcpParticipantDestruct(&p);
    }
}

// A roster of n and the two changes that keep it at its size: the first lets one participant
// join, updates one in the middle and lets the first one leave; the second brings the first
// one back and lets the newcomer leave again.
struct RosterChanges
{
    const uint32_t n;
    KemVector_KemCmcpParticipant full, newcomer, middle, first;
    KemVector_KemUri leaveFirst, leaveNewcomer;

    explicit RosterChanges(uint32_t size) : n(size)
    {
        MakeList(&full, 0, n);
        MakeList(&newcomer, n, 1);
        MakeList(&middle, n / 2, 1);
        MakeList(&first, 0, 1);
        KemStringAssignCStr(&middle.begin->displayText, "Renamed");
        KemVector_KemUriConstructN(&leaveFirst, 1, &first.begin->uri, Alloc());
        KemVector_KemUriConstructN(&leaveNewcomer, 1, &newcomer.begin->uri, Alloc());
    }
    RosterChanges(const RosterChanges&) = delete;
    RosterChanges& operator=(const RosterChanges&) = delete;
    ~RosterChanges()
    {
        KemVector_KemUriDestruct(&leaveNewcomer);
        KemVector_KemUriDestruct(&leaveFirst);
        KemVector_KemCmcpParticipantDestruct(&first);
        KemVector_KemCmcpParticipantDestruct(&middle);
        KemVector_KemCmcpParticipantDestruct(&newcomer);
        KemVector_KemCmcpParticipantDestruct(&full);
    }
};

// Wall time per iteration of a run, measured between its first and last iteration.
struct LoopClock
{
    std::chrono::steady_clock::time_point start;
    bool started = false;
    void Tick()
    {
        if (!started)
        {
            start = std::chrono::steady_clock::now();
            started = true;
        }
    }
    double PerIteration(const benchmark::State& state) const
    {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return state.iterations() ? seconds / (double)state.iterations() : 0;
    }
};

// Per roster size: the reference (a plain copy of the list) and the full applies, so that
// each prints its cost next to the copy's and its growth from the size ten times smaller.
std::map<int64_t, double> g_copyTime, g_applyTime, g_shiftedTime, g_emptyTime;

// Reference: what any full apply must at least do, a deep copy of every entry into a new
// list that replaces the previous copy (which is then freed), without look-ups.
void BM_CopyParticipantList(benchmark::State& state)
{
    KemVector_KemCmcpParticipant full, held;
    MakeList(&full, 0, (uint32_t)state.range(0));
    KemVector_KemCmcpParticipantConstructDefault(&held, Alloc());
    LoopClock clock;
    for (auto _ : state)
    {
        clock.Tick();
        KemVector_KemCmcpParticipant next;
        if (!KemVector_KemCmcpParticipantConstructCopy(&next, &full))
        {
            state.SkipWithError("copy failed");
            break;
        }
        KemVector_KemCmcpParticipantSwap(&next, &held);
        KemVector_KemCmcpParticipantDestruct(&next);
        benchmark::DoNotOptimize(held.begin);
    }
    g_copyTime[state.range(0)] = clock.PerIteration(state);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    KemVector_KemCmcpParticipantDestruct(&held);
    KemVector_KemCmcpParticipantDestruct(&full);
}
BENCHMARK(BM_CopyParticipantList)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The same full roster applied again and again: each entry is compared and kept.
void BM_ApplyFullRoster(benchmark::State& state)
{
    KemVector_KemCmcpParticipant full;
    MakeList(&full, 0, (uint32_t)state.range(0));
    KemCmcpRoster roster;
    KemCmcpRosterConstruct(&roster, Alloc());
    KemCmcpRosterApplyFull(&roster, &full); // the first apply copies every entry
    LoopClock clock;
    for (auto _ : state)
    {
        clock.Tick();
        if (!KemCmcpRosterApplyFull(&roster, &full))
            state.SkipWithError("apply failed");
        benchmark::DoNotOptimize(roster.participants.begin);
    }
    const double time = clock.PerIteration(state);
    g_applyTime[state.range(0)] = time;
    if (g_copyTime[state.range(0)] > 0)
        state.counters["vs_copy"] = time / g_copyTime[state.range(0)];
    if (g_applyTime[state.range(0) / 10] > 0)
        state.counters["growth_x10"] = time / g_applyTime[state.range(0) / 10];
    state.SetItemsProcessed(state.iterations() * state.range(0));
    KemCmcpRosterDestruct(&roster);
    KemVector_KemCmcpParticipantDestruct(&full);
}
// 1,000 to 100,000: each step of x10 should cost at most x12 (look-ups in constant time).
BENCHMARK(BM_ApplyFullRoster)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Full rosters that differ in order: the roster of n and, in turn, the same without its
// first participant and with a newcomer at the end. Every entry is looked up and laid out
// anew; the ones that stayed the same are kept, the newcomer is copied.
void BM_ApplyFullRosterShifted(benchmark::State& state)
{
    const uint32_t n = (uint32_t)state.range(0);
    KemVector_KemCmcpParticipant lists[2];
    MakeList(&lists[0], 0, n);
    MakeList(&lists[1], 1, n);
    KemCmcpRoster roster;
    KemCmcpRosterConstruct(&roster, Alloc());
    KemCmcpRosterApplyFull(&roster, &lists[1]);
    LoopClock clock;
    uint32_t turn = 0;
    for (auto _ : state)
    {
        clock.Tick();
        if (!KemCmcpRosterApplyFull(&roster, &lists[turn ^= 1]))
            state.SkipWithError("apply failed");
        benchmark::DoNotOptimize(roster.participants.begin);
    }
    const double time = clock.PerIteration(state);
    g_shiftedTime[n] = time;
    if (g_copyTime[n] > 0)
        state.counters["vs_copy"] = time / g_copyTime[n];
    if (g_shiftedTime[n / 10] > 0)
        state.counters["growth_x10"] = time / g_shiftedTime[n / 10];
    state.SetItemsProcessed(state.iterations() * n);
    KemCmcpRosterDestruct(&roster);
    KemVector_KemCmcpParticipantDestruct(&lists[1]);
    KemVector_KemCmcpParticipantDestruct(&lists[0]);
}
BENCHMARK(BM_ApplyFullRosterShifted)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A full roster applied to a new, empty roster, which is then destroyed: every entry is
// copied, as in the reference.
void BM_ApplyFullRosterToEmpty(benchmark::State& state)
{
    const uint32_t n = (uint32_t)state.range(0);
    KemVector_KemCmcpParticipant full;
    MakeList(&full, 0, n);
    LoopClock clock;
    for (auto _ : state)
    {
        clock.Tick();
        KemCmcpRoster roster;
        KemCmcpRosterConstruct(&roster, Alloc());
        if (!KemCmcpRosterApplyFull(&roster, &full))
            state.SkipWithError("apply failed");
        benchmark::DoNotOptimize(roster.participants.begin);
        KemCmcpRosterDestruct(&roster);
    }
    const double time = clock.PerIteration(state);
    g_emptyTime[n] = time;
    if (g_copyTime[n] > 0)
        state.counters["vs_copy"] = time / g_copyTime[n];
    if (g_emptyTime[n / 10] > 0)
        state.counters["growth_x10"] = time / g_emptyTime[n / 10];
    state.SetItemsProcessed(state.iterations() * n);
    KemVector_KemCmcpParticipantDestruct(&full);
}
BENCHMARK(BM_ApplyFullRosterToEmpty)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The two changes of RosterChanges per iteration.
void BM_ApplyRosterChange(benchmark::State& state)
{
    RosterChanges c((uint32_t)state.range(0));
    KemCmcpRoster roster;
    KemCmcpRosterConstruct(&roster, Alloc());
    KemCmcpRosterApplyFull(&roster, &c.full);
    // One pair first, so the loop sees the steady state: the roster's room for one more and
    // the first participant moved to the end.
    KemCmcpRosterApplyChange(&roster, &c.newcomer, &c.middle, &c.leaveFirst);
    KemCmcpRosterApplyChange(&roster, &c.first, nullptr, &c.leaveNewcomer);
    for (auto _ : state)
    {
        if (!KemCmcpRosterApplyChange(&roster, &c.newcomer, &c.middle, &c.leaveFirst) ||
            !KemCmcpRosterApplyChange(&roster, &c.first, nullptr, &c.leaveNewcomer))
            state.SkipWithError("apply failed");
    }
    if (KemCmcpRosterGetSize(&roster) != c.n)
        state.SkipWithError("roster size drifted");
    state.SetItemsProcessed(state.iterations() * 2);
    state.SetLabel("items: roster changes");
    KemCmcpRosterDestruct(&roster);
}
BENCHMARK(BM_ApplyRosterChange)->Arg(1000)->Arg(10000)->Arg(100000);

// The first roster change after a full roster: the roster grows its room (its records move
// to larger storage) and the first participant leaves, so that every other entry moves up.
void BM_FirstRosterChange(benchmark::State& state)
{
    RosterChanges c((uint32_t)state.range(0));
    for (auto _ : state)
    {
        state.PauseTiming();
        KemCmcpRoster roster;
        KemCmcpRosterConstruct(&roster, Alloc());
        KemCmcpRosterApplyFull(&roster, &c.full);
        state.ResumeTiming();
        if (!KemCmcpRosterApplyChange(&roster, &c.newcomer, &c.middle, &c.leaveFirst))
            state.SkipWithError("apply failed");
        state.PauseTiming();
        KemCmcpRosterDestruct(&roster);
        state.ResumeTiming();
    }
    state.SetLabel("items: roster changes");
}
BENCHMARK(BM_FirstRosterChange)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(5)->Unit(benchmark::kMicrosecond);

// In turn, the oldest participant leaves and the one who left before comes back at the end:
// a roster of n out of n + 1, every change moving all other entries up by one.
void BM_ApplyRosterChangeOldestLeaves(benchmark::State& state)
{
    const uint32_t n = (uint32_t)state.range(0);
    KemVector_KemCmcpParticipant full;
    MakeList(&full, 0, n);
    std::vector<KemVector_KemCmcpParticipant> joins(n + 1);
    std::vector<KemVector_KemUri> leaves(n + 1);
    for (uint32_t i = 0; i <= n; ++i)
    {
        MakeList(&joins[i], i, 1);
        KemVector_KemUriConstructN(&leaves[i], 1, &joins[i].begin->uri, Alloc());
    }
    KemCmcpRoster roster;
    KemCmcpRosterConstruct(&roster, Alloc());
    KemCmcpRosterApplyFull(&roster, &full);
    uint32_t oldest = 0;
    for (int i = 0; i < 2; ++i, oldest = (oldest + 1) % (n + 1)) // room for one more, as in the loop
        KemCmcpRosterApplyChange(&roster, &joins[(oldest + n) % (n + 1)], nullptr, &leaves[oldest]);
    for (auto _ : state)
    {
        if (!KemCmcpRosterApplyChange(&roster, &joins[(oldest + n) % (n + 1)], nullptr, &leaves[oldest]))
            state.SkipWithError("apply failed");
        oldest = (oldest + 1) % (n + 1);
    }
    if (KemCmcpRosterGetSize(&roster) != n)
        state.SkipWithError("roster size drifted");
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items: roster changes");
    KemCmcpRosterDestruct(&roster);
    for (uint32_t i = 0; i <= n; ++i)
    {
        KemVector_KemUriDestruct(&leaves[i]);
        KemVector_KemCmcpParticipantDestruct(&joins[i]);
    }
    KemVector_KemCmcpParticipantDestruct(&full);
}
BENCHMARK(BM_ApplyRosterChangeOldestLeaves)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The conference side writing the full-roster notify of n participants.
void BM_BuildFullRosterNotify(benchmark::State& state)
{
    KemVector_KemCmcpParticipant full;
    MakeList(&full, 0, (uint32_t)state.range(0));
    KemString text;
    KemStringConstructDefault(&text, Alloc());
    for (auto _ : state)
    {
        KemStringClear(&text);
        if (!KemCmcpBuildRosterNotify(&full, &text))
            state.SkipWithError("build failed");
    }
    state.SetBytesProcessed(state.iterations() * text.length);
    KemStringDestruct(&text);
    KemVector_KemCmcpParticipantDestruct(&full);
}
BENCHMARK(BM_BuildFullRosterNotify)->Arg(1000);

// The member's whole path for a full roster: read the notify's document into an event and
// apply it.
void BM_ReadAndApplyFullRosterNotify(benchmark::State& state)
{
    KemVector_KemCmcpParticipant full;
    MakeList(&full, 0, (uint32_t)state.range(0));
    KemString text;
    KemStringConstructDefault(&text, Alloc());
    KemCmcpBuildRosterNotify(&full, &text);
    KemCmcpRoster roster;
    KemCmcpRosterConstruct(&roster, Alloc());
    for (auto _ : state)
    {
        KemCmcpRosterEvent event;
        KemCmcpRosterEventConstruct(&event, Alloc());
        if (KemCmcpRosterEventParse(&event, KemStringGetCStr(&text), text.length) != KemCmcpNotifyAccepted ||
            !KemCmcpRosterApply(&roster, &event))
            state.SkipWithError("read or apply failed");
        KemCmcpRosterEventDestruct(&event);
    }
    state.SetBytesProcessed(state.iterations() * text.length);
    KemCmcpRosterDestruct(&roster);
    KemStringDestruct(&text);
    KemVector_KemCmcpParticipantDestruct(&full);
}
BENCHMARK(BM_ReadAndApplyFullRosterNotify)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The member's whole path for roster changes to a roster of n: read each change notify's
// document into an event and apply it. The documents of the two changes of RosterChanges, so
// that the roster keeps its size.
void BM_ReadAndApplyRosterChangeNotify(benchmark::State& state)
{
    RosterChanges c((uint32_t)state.range(0));
    KemString change[2];
    KemStringConstructDefault(&change[0], Alloc());
    KemStringConstructDefault(&change[1], Alloc());
    if (!KemCmcpBuildRosterChangeNotify(&c.newcomer, &c.middle, &c.leaveFirst, &change[0]) ||
        !KemCmcpBuildRosterChangeNotify(&c.first, nullptr, &c.leaveNewcomer, &change[1]))
        state.SkipWithError("build failed");
    KemCmcpRoster roster;
    KemCmcpRosterConstruct(&roster, Alloc());
    KemCmcpRosterApplyFull(&roster, &c.full);
    for (auto _ : state)
    {
        for (KemString& text : change)
        {
            KemCmcpRosterEvent event;
            KemCmcpRosterEventConstruct(&event, Alloc());
            if (KemCmcpRosterEventParse(&event, KemStringGetCStr(&text), text.length) !=
                    KemCmcpNotifyAccepted ||
                !KemCmcpRosterApply(&roster, &event))
                state.SkipWithError("read or apply failed");
            KemCmcpRosterEventDestruct(&event);
        }
    }
    if (KemCmcpRosterGetSize(&roster) != c.n)
        state.SkipWithError("roster size drifted");
    state.SetItemsProcessed(state.iterations() * 2);
    state.SetLabel("items: roster changes");
    KemCmcpRosterDestruct(&roster);
    KemStringDestruct(&change[1]);
    KemStringDestruct(&change[0]);
}
BENCHMARK(BM_ReadAndApplyRosterChangeNotify)->Arg(1000);

} // namespace
