#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include "Cmcp/KemCmcpNotifyBuilder.h"
#include "Cmcp/KemCmcpPackageEvents.h"
#include "Cmcp/KemCmcpRoster.h"
#include "bench/common/KemBenchTiming.h"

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

typedef KemBenchLoopClock LoopClock;

// Per roster size: the time of each full apply, so that each prints its growth from the
// size ten times smaller.
std::map<int64_t, double> g_applyTime, g_shiftedTime, g_emptyTime, g_oldestLeavesTime;

// The growth_x10 counter of a row: its time over the time of the size ten times smaller.
void ReportGrowth(benchmark::State& state, std::map<int64_t, double>& times, double time)
{
    times[state.range(0)] = time;
    if (time > 0 && times[state.range(0) / 10] > 0)
    {
        state.counters["growth_x10"] = time / times[state.range(0) / 10];
        state.counters["aim_growth_x10"] = 12; // at most x12 per x10 participants
    }
}

// Reference: what any full apply must at least do, a deep copy of every entry into a new
// list that replaces the previous copy (which is then freed), without look-ups.
class CopyList
{
public:
    explicit CopyList(uint32_t n)
    {
        MakeList(&full_, 0, n);
        KemVector_KemCmcpParticipantConstructDefault(&held_, Alloc());
    }
    ~CopyList()
    {
        KemVector_KemCmcpParticipantDestruct(&held_);
        KemVector_KemCmcpParticipantDestruct(&full_);
    }
    bool Run()
    {
        KemVector_KemCmcpParticipant next;
        if (!KemVector_KemCmcpParticipantConstructCopy(&next, &full_))
            return false;
        KemVector_KemCmcpParticipantSwap(&next, &held_);
        KemVector_KemCmcpParticipantDestruct(&next);
        benchmark::DoNotOptimize(held_.begin);
        return true;
    }

private:
    KemVector_KemCmcpParticipant full_, held_;
};

// The same full roster applied again and again: each entry is compared and kept.
class ApplySame
{
public:
    explicit ApplySame(uint32_t n)
    {
        MakeList(&full_, 0, n);
        KemCmcpRosterConstruct(&roster_, Alloc());
        KemCmcpRosterApplyFull(&roster_, &full_); // the first apply copies every entry
    }
    ~ApplySame()
    {
        KemCmcpRosterDestruct(&roster_);
        KemVector_KemCmcpParticipantDestruct(&full_);
    }
    bool Run()
    {
        const bool ok = KemCmcpRosterApplyFull(&roster_, &full_);
        benchmark::DoNotOptimize(roster_.participants.begin);
        return ok;
    }

private:
    KemVector_KemCmcpParticipant full_;
    KemCmcpRoster roster_;
};

// Full rosters that differ in order: the roster of n and, in turn, the same without its
// first participant and with a newcomer at the end. Every entry is looked up and laid out
// anew; the ones that stayed the same are kept, the newcomer is copied.
class ApplyShifted
{
public:
    explicit ApplyShifted(uint32_t n)
    {
        MakeList(&lists_[0], 0, n);
        MakeList(&lists_[1], 1, n);
        KemCmcpRosterConstruct(&roster_, Alloc());
        KemCmcpRosterApplyFull(&roster_, &lists_[1]);
    }
    ~ApplyShifted()
    {
        KemCmcpRosterDestruct(&roster_);
        KemVector_KemCmcpParticipantDestruct(&lists_[1]);
        KemVector_KemCmcpParticipantDestruct(&lists_[0]);
    }
    bool Run()
    {
        const bool ok = KemCmcpRosterApplyFull(&roster_, &lists_[turn_ ^= 1]);
        benchmark::DoNotOptimize(roster_.participants.begin);
        return ok;
    }

private:
    KemVector_KemCmcpParticipant lists_[2];
    KemCmcpRoster roster_;
    uint32_t turn_ = 0;
};

// A full roster applied to a new, empty roster, which is then destroyed: every entry is
// copied, as in the reference.
class ApplyToEmpty
{
public:
    explicit ApplyToEmpty(uint32_t n) { MakeList(&full_, 0, n); }
    ~ApplyToEmpty() { KemVector_KemCmcpParticipantDestruct(&full_); }
    bool Run()
    {
        KemCmcpRoster roster;
        KemCmcpRosterConstruct(&roster, Alloc());
        const bool ok = KemCmcpRosterApplyFull(&roster, &full_);
        benchmark::DoNotOptimize(roster.participants.begin);
        KemCmcpRosterDestruct(&roster);
        return ok;
    }

private:
    KemVector_KemCmcpParticipant full_;
};

// Runs one of the above per iteration; the time per iteration, 0 when a run failed.
template <class Work> double RunEach(benchmark::State& state, Work& work)
{
    LoopClock clock;
    for (auto _ : state)
    {
        clock.Tick();
        if (!work.Run())
        {
            state.SkipWithError("apply failed");
            return 0;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    return clock.PerIteration(state);
}

void BM_CopyParticipantList(benchmark::State& state)
{
    CopyList copy((uint32_t)state.range(0));
    RunEach(state, copy);
}
BENCHMARK(BM_CopyParticipantList)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

template <class Work> void ApplyRow(benchmark::State& state, std::map<int64_t, double>& times)
{
    Work work((uint32_t)state.range(0));
    ReportGrowth(state, times, RunEach(state, work));
}

// 1,000 to 100,000: each step of x10 should cost at most x12 (look-ups in constant time).
void BM_ApplyFullRoster(benchmark::State& state) { ApplyRow<ApplySame>(state, g_applyTime); }
BENCHMARK(BM_ApplyFullRoster)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
void BM_ApplyFullRosterShifted(benchmark::State& state) { ApplyRow<ApplyShifted>(state, g_shiftedTime); }
BENCHMARK(BM_ApplyFullRosterShifted)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
void BM_ApplyFullRosterToEmpty(benchmark::State& state) { ApplyRow<ApplyToEmpty>(state, g_emptyTime); }
BENCHMARK(BM_ApplyFullRosterToEmpty)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// vs_copy: a full apply's time over the plain copy's for the same size, from interleaved
// batches of about 20 ms (median and quartiles).
template <class Work> void ApplyVsCopy(benchmark::State& state)
{
    const uint32_t n = (uint32_t)state.range(0);
    Work work(n);
    CopyList copy(n);
    const int runs = std::max(1, (int)(60000 / n));
    auto batch = [&](auto& side) {
        return KemBenchSeconds([&] {
            for (int i = 0; i < runs; ++i)
                side.Run();
        });
    };
    KemBenchRatio ratio;
    for (auto _ : state)
        ratio = KemBenchInterleavedRatio(n >= 100000 ? 9 : 15, [&] { return batch(copy); }, [&] { return batch(work); });
    KemBenchReportRatio(state, "vs_copy", ratio);
}
void BM_ApplyFullRosterVsCopy(benchmark::State& state) { ApplyVsCopy<ApplySame>(state); }
void BM_ApplyFullRosterShiftedVsCopy(benchmark::State& state) { ApplyVsCopy<ApplyShifted>(state); }
void BM_ApplyFullRosterToEmptyVsCopy(benchmark::State& state) { ApplyVsCopy<ApplyToEmpty>(state); }
BENCHMARK(BM_ApplyFullRosterVsCopy)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyFullRosterShiftedVsCopy)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyFullRosterToEmptyVsCopy)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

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
// to larger storage, its index to more buckets) and the first participant leaves.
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
// a roster of n out of n + 1. The entries before a gap are fewer than those behind it, so
// none has to move for it; now and then the roster moves its entries down to the start of
// their storage, which the changes between pay for. Each step of x10 should cost at most x12.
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
    LoopClock clock;
    for (auto _ : state)
    {
        clock.Tick();
        if (!KemCmcpRosterApplyChange(&roster, &joins[(oldest + n) % (n + 1)], nullptr, &leaves[oldest]))
            state.SkipWithError("apply failed");
        oldest = (oldest + 1) % (n + 1);
    }
    ReportGrowth(state, g_oldestLeavesTime, clock.PerIteration(state));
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
