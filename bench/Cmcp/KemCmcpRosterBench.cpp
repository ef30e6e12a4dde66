#include <benchmark/benchmark.h>

#include <cstdio>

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

void BM_ApplyFullRoster(benchmark::State& state)
{
    KemVector_KemCmcpParticipant full;
    MakeList(&full, 0, (uint32_t)state.range(0));
    KemCmcpRoster roster;
    KemCmcpRosterConstruct(&roster, Alloc());
    for (auto _ : state)
    {
        if (!KemCmcpRosterApplyFull(&roster, &full))
            state.SkipWithError("apply failed");
        benchmark::DoNotOptimize(roster.participants.begin);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    KemCmcpRosterDestruct(&roster);
    KemVector_KemCmcpParticipantDestruct(&full);
}
// 1,000 to 100,000: each step of x10 should cost at most x12 (look-ups in constant time).
BENCHMARK(BM_ApplyFullRoster)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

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
