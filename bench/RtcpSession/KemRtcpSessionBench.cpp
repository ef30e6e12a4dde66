// Receive accounting per RTP packet: KemRtcpSessionRtpReceived (member lookup in the session's
// table under the owner's lock, RFC 3550 sequence tracking and jitter, the source's NACK
// tracker) next to the least any session does: the sample code of RFC 3550 appendix A.1
// (update_seq, with its probation) and A.8 (jitter), compiled in here, plus one std::mutex
// lock and one std::unordered_map lookup per packet. Both read the monotonic clock once per
// packet for the arrival time and run the same trace: 8 sources, in order, with a loss in
// every 50 packets and a swapped pair in every 97.
//
// Building and writing the regular compound with 20 remote members that sent since the last
// report (an SR of 15 blocks, an RR of 5, an SDES) through the session's own build and send
// path: time per compound, and the allocations per compound from the session's allocator.
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Os/KemOs.h"
#include "Os/KemTime.h"
#include "Rtp/KemRtcpSession.h"
#include "Rtp/KemRtcpSessionInternal.h"
#include "Rtp/KemRtp.h"
#include "Rtp/KemRtpHeader.h"
#include "Transport/KemTimerLoop.h"

namespace
{

struct Setup
{
    Setup()
    {
        KemOsInitialize();
        KemRtpInitialize();
    }
};
Setup g_setup;

constexpr uint32_t kSources = 8;
constexpr uint32_t kTracePackets = 8192;

struct TracePacket
{
    uint32_t ssrc;
    uint16_t seq;
    uint32_t ts;
};

const std::vector<TracePacket>& Trace()
{
    static const std::vector<TracePacket> trace = []
    {
        std::vector<TracePacket> t;
        for (uint32_t i = 0; i < kTracePackets; ++i)
        {
            const uint32_t n = i / kSources;
            if (n % 50 == 49)
                continue; // lost
            t.push_back({0x1000 + i % kSources, (uint16_t)(n + 60000), n * 3000u});
        }
        for (size_t i = 96; i + 1 < t.size(); i += 97)
            std::swap(t[i], t[i + 1]);
        return t;
    }();
    return trace;
}

// ---- RFC 3550 appendix A.1 and A.8, as printed there -----------------------------------------

struct source
{
    uint16_t max_seq;
    uint32_t cycles;
    uint32_t base_seq;
    uint32_t bad_seq;
    uint32_t probation;
    uint32_t received;
    uint32_t expected_prior;
    uint32_t received_prior;
    uint32_t transit;
    uint32_t jitter;
};

constexpr uint32_t RTP_SEQ_MOD = 1 << 16;
constexpr int MAX_DROPOUT = 3000;
constexpr int MAX_MISORDER = 100;
constexpr int MIN_SEQUENTIAL = 2;

void init_seq(source* s, uint16_t seq)
{
    s->base_seq = seq;
    s->max_seq = seq;
    s->bad_seq = RTP_SEQ_MOD + 1;
    s->cycles = 0;
    s->received = 0;
    s->received_prior = 0;
    s->expected_prior = 0;
}

int update_seq(source* s, uint16_t seq)
{
    uint16_t udelta = seq - s->max_seq;
    if (s->probation)
    {
        if (seq == s->max_seq + 1)
        {
            s->probation--;
            s->max_seq = seq;
            if (s->probation == 0)
            {
                init_seq(s, seq);
                s->received++;
                return 1;
            }
        }
        else
        {
            s->probation = MIN_SEQUENTIAL - 1;
            s->max_seq = seq;
        }
        return 0;
    }
    else if (udelta < MAX_DROPOUT)
    {
        if (seq < s->max_seq)
            s->cycles += RTP_SEQ_MOD;
        s->max_seq = seq;
    }
    else if (udelta <= RTP_SEQ_MOD - MAX_MISORDER)
    {
        if (seq == s->bad_seq)
            init_seq(s, seq);
        else
        {
            s->bad_seq = (seq + 1) & (RTP_SEQ_MOD - 1);
            return 0;
        }
    }
    s->received++;
    return 1;
}

void update_jitter(source* s, uint32_t arrival, uint32_t ts)
{
    int transit = (int)(arrival - ts);
    int d = transit - (int)s->transit;
    s->transit = (uint32_t)transit;
    if (d < 0)
        d = -d;
    s->jitter += d - ((s->jitter + 8) >> 4);
}

KemTime MonotonicNow()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (KemTime)t.tv_sec * KEM_TIME_NS_PER_S + t.tv_nsec;
}

void BM_ReceiveAccounting_Rfc3550MutexMap(benchmark::State& state)
{
    const std::vector<TracePacket>& trace = Trace();
    std::mutex lock;
    std::unordered_map<uint32_t, source> sources;
    const KemTime start = MonotonicNow();
    for (auto _ : state)
    {
        for (const TracePacket& p : trace)
        {
            const KemTime now = MonotonicNow();
            std::lock_guard<std::mutex> g(lock);
            auto it = sources.find(p.ssrc);
            if (it == sources.end())
            {
                source fresh{};
                init_seq(&fresh, p.seq);
                fresh.max_seq = (uint16_t)(p.seq - 1);
                fresh.probation = MIN_SEQUENTIAL;
                it = sources.emplace(p.ssrc, fresh).first;
            }
            source* s = &it->second;
            if (update_seq(s, p.seq))
                update_jitter(s, (uint32_t)((now - start) * 90 / 1000000), p.ts);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)trace.size());
}
BENCHMARK(BM_ReceiveAccounting_Rfc3550MutexMap);

void NoSend(KemRtcpSession*, const KemString*) {}

// A session on a timer loop that never fires during the measurement (RTCP not started).
struct Session
{
    KemTimerLoop loop;
    KemMutex lock;
    KemRtcpSession s;
    explicit Session(KemAllocator* a)
    {
        KemTimerLoopConstruct(&loop, "RtcpBench", 0, 1, a);
        KemMutexConstruct(&lock);
        KemRtcpSessionConstruct(&s, KEM_RTCP_PROFILE_AVPF, 1, &NoSend, nullptr, nullptr, nullptr,
                                KemTimerLoopGetTimerManager(&loop), KEM_TIME_NS_PER_S, 90000, 256000, nullptr, &lock,
                                a);
    }
    ~Session()
    {
        KemRtcpSessionStopRtcp(&s);
        KemRtcpSessionDestruct(&s);
        KemMutexDestruct(&lock);
        KemTimerLoopStop(&loop);
        KemTimerLoopDestruct(&loop);
    }
};

void BM_ReceiveAccounting_KemRtcpSessionWithNackTracker(benchmark::State& state)
{
    const std::vector<TracePacket>& trace = Trace();
    KemAllocator* a = KemAllocatorGetDefault();
    Session session(a);
    std::vector<KemRtpHeader> headers(trace.size());
    for (size_t i = 0; i < trace.size(); ++i)
    {
        KemRtpHeaderConstruct(&headers[i], a);
        headers[i].ssrc = trace[i].ssrc;
        headers[i].sequenceNumber = trace[i].seq;
        headers[i].timestamp = trace[i].ts;
    }
    for (uint32_t i = 0; i < kSources; ++i)
    {
        KemRtcpSessionRtpReceived(&session.s, &headers[i], nullptr);
        KemRtcpSessionSetNackWindow(&session.s, 0x1000 + i, 512);
    }
    for (auto _ : state)
    {
        for (const KemRtpHeader& h : headers)
            benchmark::DoNotOptimize(KemRtcpSessionRtpReceived(&session.s, &h, nullptr));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)trace.size());
    for (KemRtpHeader& h : headers)
        KemRtpHeaderDestruct(&h);
}
BENCHMARK(BM_ReceiveAccounting_KemRtcpSessionWithNackTracker);

// An allocator that counts, over the default one.
std::atomic<uint64_t> g_allocations{0};
void* CountingAllocate(KemAllocator*, uint32_t size)
{
    ++g_allocations;
    return KemAllocatorAllocate(KemAllocatorGetDefault(), size);
}
void CountingDeallocate(KemAllocator*, void* block, uint32_t size)
{
    KemAllocatorDeallocate(KemAllocatorGetDefault(), block, size);
}

void BM_RegularCompound_20RemoteMembers(benchmark::State& state)
{
    KemAllocator counting;
    KemAllocatorConstruct(&counting, &CountingAllocate, &CountingDeallocate, 0x7FFFFFFF, nullptr);
    Session session(&counting);
    KemRtcpSession* s = &session.s;
    KemString cname;
    KemStringConstructCStr(&cname, "bench@host.example", &counting);
    KemRtcpSessionSetLocalMemberSdesItem(s, 0x10, KemRtcpSdesItemCname, &cname);
    KemStringDestruct(&cname);
    KemRtpHeader h;
    KemRtpHeaderConstruct(&h, &counting);
    for (uint32_t i = 0; i < 20; ++i)
    {
        h.ssrc = 0x2000 + i;
        KemRtcpSessionRtpReceived(s, &h, nullptr);
    }
    h.ssrc = 0x10;
    KemRtcpSessionRtpSent(s, &h, nullptr, 1000, KemTimeGetCurrentWallClockTime());
    // Every member sent since the last report, as in a conference: 15 blocks and 5.
    auto senders = [&]
    {
        KemMutexGuard g(s->lock);
        for (auto* n = KemUnordered_KemUint__KemRtcpRemoteMemberBegin(&s->remoteMembers);
             n != KemUnordered_KemUint__KemRtcpRemoteMemberEnd(&s->remoteMembers);
             n = KemUnordered_KemUint__KemRtcpRemoteMemberNext(n))
            n->value.second.receivedSinceReport = true;
        for (auto* n = KemUnordered_KemUint__KemRtcpLocalMemberBegin(&s->localMembers);
             n != KemUnordered_KemUint__KemRtcpLocalMemberEnd(&s->localMembers);
             n = KemUnordered_KemUint__KemRtcpLocalMemberNext(n))
            n->value.second.sentSinceReport = true;
    };
    auto compound = [&]
    {
        KemMutexGuard g(s->lock);
        if (kem_rtcp_session::BuildRegularRtcpPacket(s))
            kem_rtcp_session::SendRtcpPacket(s);
    };
    senders();
    compound(); // the first builds the records that every later compound reuses
    const uint64_t before = g_allocations.load();
    for (auto _ : state)
    {
        state.PauseTiming();
        senders();
        state.ResumeTiming();
        compound();
    }
    state.counters["allocations"] =
        benchmark::Counter((double)(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
    state.counters["bytes"] = (double)KemStringGetLength(&s->packetBytes);
    KemRtpHeaderDestruct(&h);
}
BENCHMARK(BM_RegularCompound_20RemoteMembers);

} // namespace
