// UDP datagrams per second through the socket engine (one readable listener per socket,
// each draining its socket) and through the UDP transport (one delivery per datagram to a
// receiver) next to a bare epoll and recvmmsg loop over the same sockets, and the latency
// from a timer's expiry to its callback on a socket and timer loop.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "Os/KemAllocator.h"
#include "Os/KemThread.h"
#include "Os/KemTime.h"
#include "Transport/KemSocketEngine.h"
#include "Transport/KemSocketTimerLoop.h"
#include "Transport/KemTransport.h"
#include "Transport/KemTransportAddress.h"
#include "Transport/KemUdpTransport.h"

namespace
{

constexpr int kBatch = 64;        // datagrams sent per iteration
constexpr int kPayload = 200;     // bytes per datagram, a typical media packet

// Seconds per iteration of the bare loop by socket count (it is registered first), so that
// the engine and the transport print vs_bare: their rate as a share of the bare loop's.
std::map<int64_t, double> g_bareTime;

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

void ReportVsBare(benchmark::State& state, const LoopClock& clock)
{
    const double time = clock.PerIteration(state), bare = g_bareTime[state.range(0)];
    if (time > 0 && bare > 0)
        state.counters["vs_bare"] = bare / time;
}

// The same sending work for every loop: one gathered system call puts a batch spread
// round-robin over the sockets on the wire, so the receive side dominates.
void SendSpread(int sender, std::vector<sockaddr_in>& targets, int* next)
{
    static char payload[kPayload];
    iovec iov[kBatch];
    mmsghdr messages[kBatch];
    memset(messages, 0, sizeof messages);
    for (int i = 0; i < kBatch; ++i)
    {
        iov[i].iov_base = payload;
        iov[i].iov_len = sizeof payload;
        messages[i].msg_hdr.msg_iov = &iov[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &targets[(*next)++ % targets.size()];
        messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    }
    for (int sent = 0; sent < kBatch;)
    {
        int n = sendmmsg(sender, messages + sent, kBatch - sent, 0);
        if (n <= 0)
            break;
        sent += n;
    }
}

struct UdpSet
{
    std::vector<KemSocket> sockets;
    std::vector<sockaddr_in> targets;
    int sender = -1;

    bool Open(int count)
    {
        KemTransportInitialize();
        sockets.resize(count);
        targets.resize(count);
        KemSocketAddress any;
        KemSocketAddressConstructFromString(&any, "127.0.0.1:0");
        for (int i = 0; i < count; ++i)
        {
            if (!KemSocketConstructUdpBound(&sockets[i], &any))
                return false;
            KemSocketSetNonBlocking(&sockets[i]);
            KemSocketSetReceiveBufferSize(&sockets[i], 1 << 20);
            KemSocketAddress bound;
            KemSocketGetLocalAddress(&sockets[i], &bound);
            memset(&targets[i], 0, sizeof targets[i]);
            targets[i].sin_family = AF_INET;
            targets[i].sin_port = htons(bound.port);
            targets[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        }
        sender = socket(AF_INET, SOCK_DGRAM, 0);
        return sender >= 0;
    }

    void SendBatch(int* next) { SendSpread(sender, targets, next); }

    ~UdpSet()
    {
        for (auto& s : sockets)
            KemSocketDestruct(&s);
        if (sender >= 0)
            close(sender);
        KemTransportUninitialize();
    }
};

struct Drain
{
    int received = 0;
};

// Takes what is queued in batches, as the UDP transport does.
void DrainReadable(KemSocketListener* listener, void* data)
{
    Drain* d = static_cast<Drain*>(data);
    static char buffers[16][2048];
    KemSocketDatagram batch[16];
    for (int i = 0; i < 16; ++i)
    {
        batch[i].buffer = buffers[i];
        batch[i].size = sizeof buffers[i];
    }
    uint32_t n = 0;
    while (KemSocketReceiveFromMany(listener->socket, batch, 16, &n) == KemSocketStatusOk && n > 0)
    {
        d->received += (int)n;
        if (n < 16)
            break;
    }
}

void BM_UdpThroughSocketEngine(benchmark::State& state)
{
    UdpSet set;
    if (!set.Open((int)state.range(0)))
    {
        state.SkipWithError("sockets");
        return;
    }
    KemSocketEngine engine;
    KemSocketEngineConstruct(&engine, KemAllocatorGetDefault());
    std::vector<KemSocketListener> listeners(set.sockets.size());
    Drain drain;
    for (size_t i = 0; i < listeners.size(); ++i)
    {
        KemSocketListenerConstruct(&listeners[i], &set.sockets[i]);
        KemSocketListenerSetCallback(&listeners[i], DrainReadable, KemSocketConditionReadable, &drain);
        KemSocketEngineAddListener(&engine, &listeners[i]);
    }
    KemSocketEngineExecute(&engine, 0);
    int next = 0;
    LoopClock clock;
    for (auto _ : state)
    {
        clock.Tick();
        set.SendBatch(&next);
        int target = drain.received + kBatch;
        while (drain.received < target)
            KemSocketEngineExecute(&engine, INT64_MAX);
    }
    ReportVsBare(state, clock);
    state.SetItemsProcessed(state.iterations() * kBatch);
    for (auto& l : listeners)
        KemSocketEngineRemoveListener(&engine, &l);
    KemSocketEngineDestruct(&engine);
}

struct CountingReceiver
{
    KemTransportReceiver base; // first: the receiver object
    KemTransportReceiverPlugIn table;
    long received = 0;
};

void CountPacket(KemTransportReceiver* receiver, KemTransportSocket*, const uint8_t*, uint32_t, KemTransport*,
                 const KemTransportAddress*, const KemSocketListenerPacketInfo*)
{
    ++reinterpret_cast<CountingReceiver*>(receiver)->received;
}

// The same datagrams through the UDP transport: its sockets on one engine, every datagram
// handed to a receiver's ProcessPacket with its source address.
void BM_UdpThroughTransport(benchmark::State& state)
{
    KemTransportInitialize();
    KemSocketEngine engine;
    KemSocketEngineConstruct(&engine, KemAllocatorGetDefault());
    KemUdpTransport udp;
    KemUdpTransportConstruct(&udp, &engine, KemAllocatorGetDefault());
    KemTransport* t = KemUdpTransportGetTransport(&udp);
    CountingReceiver receiver;
    KemTransportReceiverPlugInConstruct(&receiver.table, nullptr, nullptr, nullptr, nullptr, CountPacket);
    receiver.base.plugIn = &receiver.table;
    KemTransportAddress any;
    KemTransportAddressConstructFromString(&any, t, "127.0.0.1:0", 11);
    std::vector<KemTransportSocket*> sockets;
    std::vector<sockaddr_in> targets;
    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    for (int i = 0; i < (int)state.range(0); ++i)
    {
        KemTransportSocket* s = KemTransportCreateSocket(t, &any);
        if (!s)
            break;
        sockets.push_back(s);
        KemTransportSocketSetReceiveBufferSize(s, 1 << 20);
        KemTransportSocketStart(s, &receiver.base);
        KemTransportAddress bound;
        KemTransportSocketGetLocalAddress(s, &bound);
        sockaddr_in target;
        memset(&target, 0, sizeof target);
        target.sin_family = AF_INET;
        target.sin_port = htons(bound.socketAddress.port);
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        targets.push_back(target);
        KemTransportAddressDestruct(&bound);
    }
    KemTransportAddressDestruct(&any);
    if ((int)sockets.size() != state.range(0) || sender < 0)
        state.SkipWithError("sockets");
    else
    {
        KemSocketEngineExecute(&engine, 0);
        int next = 0;
        LoopClock clock;
        for (auto _ : state)
        {
            clock.Tick();
            SendSpread(sender, targets, &next);
            long target = receiver.received + kBatch;
            while (receiver.received < target)
                KemSocketEngineExecute(&engine, INT64_MAX);
        }
        ReportVsBare(state, clock);
        state.SetItemsProcessed(state.iterations() * kBatch);
    }
    for (KemTransportSocket* s : sockets)
    {
        KemTransportSocketStop(s);
        KemTransportDestroySocket(t, s);
    }
    if (sender >= 0)
        close(sender);
    KemUdpTransportDestruct(&udp);
    KemSocketEngineDestruct(&engine);
    KemTransportUninitialize();
}

void BM_UdpBareEpollRecvmmsg(benchmark::State& state)
{
    UdpSet set;
    if (!set.Open((int)state.range(0)))
    {
        state.SkipWithError("sockets");
        return;
    }
    int ep = epoll_create1(EPOLL_CLOEXEC);
    for (size_t i = 0; i < set.sockets.size(); ++i)
    {
        epoll_event ev;
        ev.events = EPOLLIN;
        ev.data.fd = set.sockets[i].handle;
        epoll_ctl(ep, EPOLL_CTL_ADD, set.sockets[i].handle, &ev);
    }
    constexpr int kMessages = 64;
    static char buffers[kMessages][2048];
    iovec iov[kMessages];
    mmsghdr messages[kMessages];
    sockaddr_in sources[kMessages];
    for (int i = 0; i < kMessages; ++i)
    {
        iov[i].iov_base = buffers[i];
        iov[i].iov_len = sizeof buffers[i];
        memset(&messages[i], 0, sizeof messages[i]);
        messages[i].msg_hdr.msg_iov = &iov[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &sources[i];
    }
    epoll_event events[128];
    int next = 0;
    long received = 0;
    LoopClock clock;
    for (auto _ : state)
    {
        clock.Tick();
        set.SendBatch(&next);
        long target = received + kBatch;
        while (received < target)
        {
            int ready = epoll_wait(ep, events, 128, -1);
            for (int e = 0; e < ready; ++e)
                for (;;)
                {
                    for (int i = 0; i < kMessages; ++i)
                        messages[i].msg_hdr.msg_namelen = sizeof sources[i];
                    int n = recvmmsg(events[e].data.fd, messages, kMessages, MSG_DONTWAIT, nullptr);
                    if (n <= 0)
                        break;
                    received += n;
                }
        }
    }
    g_bareTime[state.range(0)] = clock.PerIteration(state);
    state.SetItemsProcessed(state.iterations() * kBatch);
    close(ep);
}
BENCHMARK(BM_UdpBareEpollRecvmmsg)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_UdpThroughSocketEngine)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_UdpThroughTransport)->Arg(1)->Arg(10)->Arg(100);

struct TimerProbe
{
    std::mutex m;
    std::condition_variable cv;
    bool fired = false;
    KemTime firedAt = 0;
};

void ProbeFired(KemTimer*, void* data)
{
    TimerProbe* p = static_cast<TimerProbe*>(data);
    KemTime now = KemTimeGetCurrentMonotonicTime();
    std::lock_guard<std::mutex> g(p->m);
    p->fired = true;
    p->firedAt = now;
    p->cv.notify_one();
}

// Time from a timer's expiry to the start of its callback on the loop's thread, with the
// loop waiting in the engine when the timer is started from another thread.
void BM_TimerToCallbackLatencyThroughLoop(benchmark::State& state)
{
    KemTransportInitialize();
    KemSocketTimerLoop loop;
    if (!KemSocketTimerLoopConstructAndStart(&loop, "Socket/Timer loop", KemThreadGetMaxPriority(),
                                             KemAllocatorGetDefault()))
    {
        state.SkipWithError("loop");
        KemTransportUninitialize();
        return;
    }
    TimerProbe probe;
    KemTimer timer;
    KemTimerConstruct(&timer, ProbeFired, &probe, KemSocketTimerLoopGetTimerService(&loop));
    KemTime delay = state.range(0) * KEM_TIME_NS_PER_US;
    for (auto _ : state)
    {
        KemTime expiry = KemTimeGetCurrentMonotonicTime() + delay;
        {
            std::lock_guard<std::mutex> g(probe.m);
            probe.fired = false;
        }
        KemTimerStartAbsolute(&timer, expiry);
        std::unique_lock<std::mutex> g(probe.m);
        probe.cv.wait(g, [&] { return probe.fired; });
        state.SetIterationTime((double)(probe.firedAt - expiry) / 1e9);
    }
    KemTimerDestruct(&timer);
    KemSocketTimerLoopDestruct(&loop);
    KemTransportUninitialize();
}
BENCHMARK(BM_TimerToCallbackLatencyThroughLoop)->Arg(200)->Arg(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
