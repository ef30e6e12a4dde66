// The RTP session's receive path, from the UDP socket to rtpReceived (no SRTP), next to the
// same transport and socket engine delivering the same datagrams to a receiver that only
// counts them, in the same run. Reported per packet; the session's allocations per packet
// are counted through its allocator.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "Os/KemAllocator.h"
#include "Os/KemOs.h"
#include "Os/testing/KemVirtualClock.h"
#include "Rtp/KemRtp.h"
#include "Rtp/KemRtpSession.h"
#include "Transport/KemSocketTimerLoop.h"
#include "Transport/KemUdpTransport.h"

namespace
{

constexpr int kBatch = 64;
constexpr uint32_t kPayload = 160;

std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_received{0};

void* CountingAllocate(KemAllocator*, uint32_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return malloc(size);
}
void CountingDeallocate(KemAllocator*, void* block, uint32_t)
{
    free(block);
}

void OnRtp(KemRtpSession*, const KemRtpHeader*, const KemDataBuffer*, bool, const KemSocketListenerPacketInfo*)
{
    g_received.fetch_add(1, std::memory_order_relaxed);
}

void CountPacket(KemTransportReceiver*, KemTransportSocket*, const uint8_t*, uint32_t, KemTransport*,
                 const KemTransportAddress*, const KemSocketListenerPacketInfo*)
{
    g_received.fetch_add(1, std::memory_order_relaxed);
}

KemTransportAddress* Address(KemTransportAddress* a, KemTransport* t, const std::string& text)
{
    return KemTransportAddressConstructFromString(a, t, text.data(), (uint32_t)text.size());
}

std::string LocalOf(KemTransportSocket* s)
{
    KemTransportAddress a;
    KemTransportSocketGetLocalAddress(s, &a);
    char text[80] = {};
    KemSocketAddressToStringWithPort(&a.socketAddress, text, sizeof text);
    KemTransportAddressDestruct(&a);
    return text;
}

// A socket loop with the UDP transport, and a sender socket on it.
struct Net
{
    KemSocketTimerLoop loop;
    KemUdpTransport udp;
    KemTransportSocket* sender = nullptr;
    Net()
    {
        KemOsInitialize();
        KemRtpInitialize();
        KemSocketTimerLoopConstructAndStart(&loop, "Bench loop", 0, KemAllocatorGetDefault());
        KemUdpTransportConstruct(&udp, KemSocketTimerLoopGetSocketEngine(&loop), KemAllocatorGetDefault());
        KemTransportAddress a;
        Address(&a, T(), "127.0.0.1:0");
        sender = KemTransportCreateSocket(T(), &a);
        KemTransportAddressDestruct(&a);
    }
    ~Net()
    {
        KemTransportDestroySocket(T(), sender);
        KemUdpTransportDestruct(&udp);
        KemSocketTimerLoopDestruct(&loop);
    }
    KemTransport* T() { return KemUdpTransportGetTransport(&udp); }
    KemTransportConnection* To(KemTransportSocket* s)
    {
        KemTransportAddress a;
        Address(&a, T(), LocalOf(s));
        KemTransportConnection* c = KemTransportSocketCreateConnection(sender, &a, nullptr, nullptr);
        KemTransportAddressDestruct(&a);
        return c;
    }
};

// Sends batches of RTP packets to the connection's socket until the receiver counted them.
void Pump(benchmark::State& state, KemTransportConnection* c)
{
    std::string packet(12 + kPayload, '\x11');
    packet[0] = '\x80';
    uint16_t seq = 0;
    for (auto _ : state)
    {
        const uint64_t target = g_received.load() + kBatch;
        for (int i = 0; i < kBatch; ++i)
        {
            ++seq;
            packet[2] = (char)(seq >> 8);
            packet[3] = (char)seq;
            KemTransportConnectionSend(c, packet.data(), (uint32_t)packet.size());
            // Keep the socket buffer from overflowing: never more than a batch in flight.
        }
        while (g_received.load(std::memory_order_relaxed) < target)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_ReceiveThroughTransportOnly(benchmark::State& state)
{
    Net net;
    KemTransportReceiverPlugIn table;
    KemTransportReceiverPlugInConstruct(&table, nullptr, nullptr, nullptr, nullptr, &CountPacket);
    KemTransportReceiver receiver{&table};
    KemTransportAddress a;
    Address(&a, net.T(), "127.0.0.1:0");
    KemTransportSocket* s = KemTransportCreateSocket(net.T(), &a);
    KemTransportAddressDestruct(&a);
    KemTransportSocketStart(s, &receiver);
    KemTransportConnection* c = net.To(s);
    Pump(state, c);
    KemTransportSocketDestroyConnection(net.sender, c);
    KemTransportSocketStop(s);
    KemTransportDestroySocket(net.T(), s);
}
BENCHMARK(BM_ReceiveThroughTransportOnly)->UseRealTime();

void BM_ReceiveThroughRtpSession(benchmark::State& state)
{
    Net net;
    KemAllocator counting;
    KemAllocatorConstruct(&counting, &CountingAllocate, &CountingDeallocate, 0xFFFFFFFFu, nullptr);
    KemVirtualClock clock;
    KemTimerManager timers;
    KemTimerManagerConstruct(&timers, 16, 1, KemAllocatorGetDefault());
    KemTimerManagerSetClock(&timers, clock.clock());
    KemConnection params;
    KemConnectionConstruct(&params, 1, KemMediaTypeAudio, KemConnectionProfileAvp, KemAllocatorGetDefault());
    KemVector_KemTransportAddress local;
    KemVector_KemTransportAddressConstructDefault(&local, KemAllocatorGetDefault());
    KemTransportAddress a;
    Address(&a, net.T(), "127.0.0.1:0");
    KemVector_KemTransportAddressPushBack(&local, &a);
    KemTransportAddressDestruct(&a);
    KemRtpSession session;
    if (!KemRtpSessionConstructFull(&session, KEM_RTCP_PROFILE_AVP, 1, &OnRtp, nullptr, nullptr, nullptr, nullptr,
                                    &timers, KEM_RTCP_AVP_REGULAR_INTERVAL, 8000, nullptr, 25000, &local, nullptr,
                                    nullptr, &params, nullptr, nullptr, &counting))
    {
        state.SkipWithError("session");
        return;
    }
    KemTransportConnection* c = net.To(session.rtpSocket);
    const uint64_t allocationsBefore = g_allocations.load();
    Pump(state, c);
    const uint64_t packets = (uint64_t)state.iterations() * kBatch;
    state.counters["allocs/packet"] =
        packets ? (double)(g_allocations.load() - allocationsBefore) / (double)packets : 0;
    KemTransportSocketDestroyConnection(net.sender, c);
    KemRtpSessionDestruct(&session);
    KemVector_KemTransportAddressDestruct(&local);
    KemConnectionDestruct(&params);
    KemTimerManagerDestruct(&timers);
}
BENCHMARK(BM_ReceiveThroughRtpSession)->UseRealTime();

} // namespace
