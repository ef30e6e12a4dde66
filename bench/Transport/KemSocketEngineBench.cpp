// UDP datagrams per second through the socket engine (one readable listener per socket,
// each draining its socket) and through the UDP transport (one delivery per datagram to a
// receiver) next to a bare epoll and recvmmsg loop over the same number of sockets, and the
// latency from a timer's expiry to its callback on a socket and timer loop.
//
// The bare loop does the receiving work ours does and no more: per ready socket, recvmmsg
// in batches of KEM_UDP_RECEIVE_BATCH, stopping at the first short batch (the queue is
// empty), so that neither side makes a call that can only return EAGAIN.
//
// Only the receive side is timed: each batch is sent first, outside the clock, then the loop
// under test takes all of it. The vs_bare rows run the bare loop and the loop under test in
// interleaved rounds and print the median of their rate ratios (vs_bare: the share of the
// bare loop's rate, above 1 faster) with its quartiles.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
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
#include "bench/common/KemBenchTiming.h"

namespace
{

constexpr int kBatch = 64;        // datagrams sent per iteration
constexpr int kPayload = 200;     // bytes per datagram, a typical media packet
constexpr int kRatioRounds = 25;  // interleaved rounds behind a vs_bare
constexpr int kBatchesPerRound = 8;

// The same sending work for every loop: one gathered system call puts a batch spread
// round-robin over the sockets on the wire.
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

sockaddr_in LoopbackTarget(uint16_t port)
{
    sockaddr_in target;
    memset(&target, 0, sizeof target);
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return target;
}

// One receive loop under test over its own sockets: Batch sends a batch to them (not
// timed) and returns the seconds the loop takes to receive all of it.
class UdpLoop
{
public:
    virtual ~UdpLoop()
    {
        if (sender_ >= 0)
            close(sender_);
    }
    virtual bool Open(int count) = 0;
    double Batch()
    {
        SendSpread(sender_, targets_, &next_);
        const auto start = std::chrono::steady_clock::now();
        expected_ += kBatch;
        Drain(expected_);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    double Batches(int n)
    {
        double seconds = 0;
        for (int i = 0; i < n; ++i)
            seconds += Batch();
        return seconds;
    }

protected:
    // Runs the loop until `target` datagrams have come in since it was opened.
    virtual void Drain(long target) = 0;
    bool OpenSender()
    {
        sender_ = socket(AF_INET, SOCK_DGRAM, 0);
        return sender_ >= 0;
    }
    std::vector<sockaddr_in> targets_;

private:
    int sender_ = -1;
    int next_ = 0;
    long expected_ = 0;
};

// Sockets of the socket layer, bound to 127.0.0.1 with a free port each.
class SocketSet
{
public:
    ~SocketSet()
    {
        for (auto& s : sockets)
            KemSocketDestruct(&s);
        if (opened_)
            KemTransportUninitialize();
    }
    bool Open(int count, std::vector<sockaddr_in>* targets)
    {
        KemTransportInitialize();
        opened_ = true;
        KemSocketAddress any;
        KemSocketAddressConstructFromString(&any, "127.0.0.1:0");
        sockets.reserve(count); // the engine keeps pointers to them
        for (int i = 0; i < count; ++i)
        {
            sockets.emplace_back();
            if (!KemSocketConstructUdpBound(&sockets.back(), &any))
            {
                sockets.pop_back();
                return false;
            }
            KemSocketSetNonBlocking(&sockets.back());
            KemSocketSetReceiveBufferSize(&sockets.back(), 1 << 20);
            KemSocketAddress bound;
            KemSocketGetLocalAddress(&sockets.back(), &bound);
            targets->push_back(LoopbackTarget(bound.port));
        }
        return true;
    }
    std::vector<KemSocket> sockets;

private:
    bool opened_ = false;
};

// The reference: epoll over the sockets, each ready one drained with recvmmsg in batches of
// the transport's size until a batch comes back short.
class BareLoop : public UdpLoop
{
public:
    ~BareLoop() override
    {
        if (ep_ >= 0)
            close(ep_);
    }
    bool Open(int count) override
    {
        if (!set_.Open(count, &targets_) || !OpenSender())
            return false;
        ep_ = epoll_create1(EPOLL_CLOEXEC);
        for (auto& s : set_.sockets)
        {
            epoll_event ev;
            ev.events = EPOLLIN;
            ev.data.fd = s.handle;
            epoll_ctl(ep_, EPOLL_CTL_ADD, s.handle, &ev);
        }
        for (int i = 0; i < kMessages; ++i)
        {
            iov_[i].iov_base = buffers_[i];
            iov_[i].iov_len = sizeof buffers_[i];
            memset(&messages_[i], 0, sizeof messages_[i]);
            messages_[i].msg_hdr.msg_iov = &iov_[i];
            messages_[i].msg_hdr.msg_iovlen = 1;
            messages_[i].msg_hdr.msg_name = &sources_[i];
        }
        return ep_ >= 0;
    }

protected:
    void Drain(long target) override
    {
        epoll_event events[128];
        while (got_ < target)
        {
            int ready = epoll_wait(ep_, events, 128, -1);
            for (int e = 0; e < ready; ++e)
                for (;;)
                {
                    for (int i = 0; i < kMessages; ++i)
                        messages_[i].msg_hdr.msg_namelen = sizeof sources_[i];
                    int n = recvmmsg(events[e].data.fd, messages_, kMessages, MSG_DONTWAIT, nullptr);
                    if (n <= 0)
                        break;
                    got_ += n;
                    if (n < kMessages)
                        break; // the queue is empty
                }
        }
    }

private:
    static constexpr int kMessages = (int)KEM_UDP_RECEIVE_BATCH;
    SocketSet set_;
    int ep_ = -1;
    long got_ = 0;
    char buffers_[kMessages][2048];
    iovec iov_[kMessages];
    mmsghdr messages_[kMessages];
    sockaddr_in sources_[kMessages];
};

// Takes what is queued in batches, as the UDP transport does.
void DrainReadable(KemSocketListener* listener, void* data)
{
    long* received = static_cast<long*>(data);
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
        *received += (long)n;
        if (n < 16)
            break;
    }
}

// The socket engine with one readable listener per socket, each draining its socket.
class EngineLoop : public UdpLoop
{
public:
    ~EngineLoop() override
    {
        if (!constructed_)
            return;
        for (auto& l : listeners_)
            KemSocketEngineRemoveListener(&engine_, &l);
        KemSocketEngineDestruct(&engine_);
    }
    bool Open(int count) override
    {
        if (!set_.Open(count, &targets_) || !OpenSender())
            return false;
        KemSocketEngineConstruct(&engine_, KemAllocatorGetDefault());
        constructed_ = true;
        listeners_.resize(set_.sockets.size());
        for (size_t i = 0; i < listeners_.size(); ++i)
        {
            KemSocketListenerConstruct(&listeners_[i], &set_.sockets[i]);
            KemSocketListenerSetCallback(&listeners_[i], DrainReadable, KemSocketConditionReadable, &drained_);
            KemSocketEngineAddListener(&engine_, &listeners_[i]);
        }
        KemSocketEngineExecute(&engine_, 0);
        return true;
    }

protected:
    void Drain(long target) override
    {
        while (drained_ < target)
            KemSocketEngineExecute(&engine_, INT64_MAX);
    }

private:
    SocketSet set_;
    KemSocketEngine engine_;
    bool constructed_ = false;
    std::vector<KemSocketListener> listeners_;
    long drained_ = 0;
};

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

// The UDP transport: its sockets on one engine, every datagram handed to a receiver's
// ProcessPacket with its source address.
class TransportLoop : public UdpLoop
{
public:
    TransportLoop()
    {
        KemTransportInitialize();
        KemSocketEngineConstruct(&engine_, KemAllocatorGetDefault());
        KemUdpTransportConstruct(&udp_, &engine_, KemAllocatorGetDefault());
        KemTransportReceiverPlugInConstruct(&receiver_.table, nullptr, nullptr, nullptr, nullptr, CountPacket);
        receiver_.base.plugIn = &receiver_.table;
    }
    ~TransportLoop() override
    {
        KemTransport* t = KemUdpTransportGetTransport(&udp_);
        for (KemTransportSocket* s : sockets_)
        {
            KemTransportSocketStop(s);
            KemTransportDestroySocket(t, s);
        }
        KemUdpTransportDestruct(&udp_);
        KemSocketEngineDestruct(&engine_);
        KemTransportUninitialize();
    }
    bool Open(int count) override
    {
        KemTransport* t = KemUdpTransportGetTransport(&udp_);
        KemTransportAddress any;
        KemTransportAddressConstructFromString(&any, t, "127.0.0.1:0", 11);
        for (int i = 0; i < count; ++i)
        {
            KemTransportSocket* s = KemTransportCreateSocket(t, &any);
            if (!s)
                break;
            sockets_.push_back(s);
            KemTransportSocketSetReceiveBufferSize(s, 1 << 20);
            KemTransportSocketStart(s, &receiver_.base);
            KemTransportAddress bound;
            KemTransportSocketGetLocalAddress(s, &bound);
            targets_.push_back(LoopbackTarget(bound.socketAddress.port));
            KemTransportAddressDestruct(&bound);
        }
        KemTransportAddressDestruct(&any);
        if ((int)sockets_.size() != count || !OpenSender())
            return false;
        KemSocketEngineExecute(&engine_, 0);
        return true;
    }

protected:
    void Drain(long target) override
    {
        while (receiver_.received < target)
            KemSocketEngineExecute(&engine_, INT64_MAX);
    }

private:
    KemSocketEngine engine_;
    KemUdpTransport udp_;
    CountingReceiver receiver_;
    std::vector<KemTransportSocket*> sockets_;
};

// Datagrams per second of one loop, its receive side alone.
template <class Loop> void BM_UdpReceive(benchmark::State& state)
{
    Loop loop;
    if (!loop.Open((int)state.range(0)))
    {
        state.SkipWithError("sockets");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(loop.Batch());
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// vs_bare of one loop: the bare loop's time over the loop's, from interleaved rounds.
template <class Loop> void BM_UdpVsBare(benchmark::State& state)
{
    BareLoop bare;
    Loop loop;
    if (!bare.Open((int)state.range(0)) || !loop.Open((int)state.range(0)))
    {
        state.SkipWithError("sockets");
        return;
    }
    KemBenchRatio ratio;
    for (auto _ : state)
        ratio = KemBenchInterleavedRatio(
            kRatioRounds, [&] { return bare.Batches(kBatchesPerRound); },
            [&] { return loop.Batches(kBatchesPerRound); });
    KemBenchReportRatio(state, "vs_bare", ratio, true);
}

void BM_UdpBareEpollRecvmmsg(benchmark::State& state) { BM_UdpReceive<BareLoop>(state); }
void BM_UdpThroughSocketEngine(benchmark::State& state) { BM_UdpReceive<EngineLoop>(state); }
void BM_UdpThroughTransport(benchmark::State& state) { BM_UdpReceive<TransportLoop>(state); }
void BM_UdpSocketEngineVsBare(benchmark::State& state) { BM_UdpVsBare<EngineLoop>(state); }
void BM_UdpTransportVsBare(benchmark::State& state) { BM_UdpVsBare<TransportLoop>(state); }

BENCHMARK(BM_UdpBareEpollRecvmmsg)->Arg(1)->Arg(10)->Arg(100)->UseManualTime();
BENCHMARK(BM_UdpThroughSocketEngine)->Arg(1)->Arg(10)->Arg(100)->UseManualTime();
BENCHMARK(BM_UdpThroughTransport)->Arg(1)->Arg(10)->Arg(100)->UseManualTime();
BENCHMARK(BM_UdpSocketEngineVsBare)->Arg(1)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UdpTransportVsBare)->Arg(1)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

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
