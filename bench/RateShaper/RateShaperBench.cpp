// The rate shaper beside the references named for it, in the same run:
// - feed plus release per packet, next to a std::mutex-guarded std::deque doing the same
//   queue work (push, pop, hand the packet to a callback); the ratio is the counter
//   "x_deque" of the VsDeque rows, which run both in interleaved batches and print the
//   median with its quartiles (target: at most 2);
// - pacing on the real clock at 1 and 10 Mbit/s: UDP to a loopback receiver that takes
//   kernel receive timestamps (SO_TIMESTAMPNS), next to a bare pacer (a timerfd on the
//   monotonic clock at absolute times) sending the same packets. Counters: how far our
//   cumulative bytes ran ahead of and behind the ideal schedule (µs), the bare pacer's 99th
//   percentile lateness (and ours), the allowed lag (5 ms + that lateness), and ok = 1 when
//   we were never more than 100 µs ahead nor more than the allowed lag behind. On a loaded
//   machine both pacers' lateness is the scheduler's; compare the two p99 figures.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Os/KemOs.h"
#include "Os/testing/KemVirtualClock.h"
#include "RateShaper/KemRateShaper.h"
#include "Transport/KemTimerLoop.h"
#include "bench/common/KemBenchTiming.h"

namespace
{
struct Started
{
    Started()
    {
        KemOsInitialize();
        KemRateShaperInitialize();
    }
};
Started g_shaperStarted;

const int kBatch = 64;
std::atomic<uint64_t> g_handed{0};

bool CountSend(void*, void*, uint32_t, uint32_t)
{
    g_handed.fetch_add(1, std::memory_order_relaxed);
    return true;
}
void CountDrop(void*, void*)
{
    g_handed.fetch_add(1, std::memory_order_relaxed);
}

struct Packet
{
    void* owner;
    uint32_t nBytes;
    uint32_t frameStamp;
    uint16_t seqNum;
    uint8_t category;
    int64_t feedTime;
};

double NsPerPacket(std::chrono::steady_clock::time_point start, const benchmark::State& state)
{
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return state.iterations() ? ns / ((double)state.iterations() * kBatch) : 0;
}

// The reference: a std::mutex-guarded std::deque doing the queue work of a batch.
class MutexDeque
{
public:
    void Batch()
    {
        for (int i = 0; i < kBatch; ++i)
        {
            std::lock_guard<std::mutex> g(m_);
            q_.push_back({nullptr, 1200, (uint32_t)i, (uint16_t)i, 0, i});
        }
        for (int i = 0; i < kBatch; ++i)
        {
            Packet p;
            {
                std::lock_guard<std::mutex> g(m_);
                p = q_.front();
                q_.pop_front();
            }
            send_(nullptr, p.owner, 1, p.frameStamp);
        }
    }

private:
    std::mutex m_;
    std::deque<Packet> q_;
    bool (*send_)(void*, void*, uint32_t, uint32_t) = &CountSend;
};

// The shaper on a virtual clock so that only its own work is measured: a batch is fed at one
// instant, and the next wake-up 5 ms later releases all of it (at 4.29 Gbit/s every turn has
// come). trackers: statistics trackers off or on (the media session's configuration).
class ShaperOnVirtualClock
{
public:
    explicit ShaperOnVirtualClock(bool trackers)
    {
        KemTimerManagerConstruct(&mgr_, 16, 1, KemAllocatorGetDefault());
        KemTimerManagerSetClock(&mgr_, clock_.clock());
        KemRateShaperConfig config = {4000, {0xFFFFFFFFu, 0xFFFFFFFFu, 200, 150, 120, 100, 80, 60}, 0, 2, 2000,
                                      (uint8_t)trackers};
        KemRateShaperConstruct(&s_, &config, &mgr_, nullptr, &CountSend, &CountDrop, nullptr);
        KemRateShaperSetAvailableBandwidth(&s_, 0xFFFFFFFFu);
    }
    ~ShaperOnVirtualClock()
    {
        KemRateShaperDestruct(&s_);
        KemTimerManagerDestruct(&mgr_);
    }
    void Batch()
    {
        for (int i = 0; i < kBatch; ++i, ++seq_)
            KemRateShaperFeedPacket(&s_, nullptr, 1200, seq_ / 8, seq_, 1, 0, 5);
        clock_.AdvanceAndExecute(&mgr_, 5 * KEM_TIME_NS_PER_MS);
    }

private:
    KemVirtualClock clock_;
    KemTimerManager mgr_;
    KemRateShaper s_;
    uint16_t seq_ = 0;
};

template <class Side> void FeedRelease(benchmark::State& state, Side& side)
{
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        side.Batch();
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["ns_per_packet"] = NsPerPacket(start, state);
}

void BM_MutexDequeFeedRelease(benchmark::State& state)
{
    MutexDeque deque;
    FeedRelease(state, deque);
}
BENCHMARK(BM_MutexDequeFeedRelease)->UseRealTime();

// Arg: statistics trackers off (0) or on (1).
void BM_ShaperFeedRelease(benchmark::State& state)
{
    ShaperOnVirtualClock shaper(state.range(0) != 0);
    FeedRelease(state, shaper);
}
BENCHMARK(BM_ShaperFeedRelease)->Arg(0)->Arg(1)->UseRealTime();

// x_deque: the shaper's time per packet over the reference's, from interleaved batches.
void BM_ShaperVsDeque(benchmark::State& state)
{
    ShaperOnVirtualClock shaper(state.range(0) != 0);
    MutexDeque deque;
    auto batches = [](auto& side) {
        return KemBenchSeconds([&] {
            for (int i = 0; i < 200; ++i)
                side.Batch();
        });
    };
    KemBenchRatio ratio;
    for (auto _ : state)
        ratio = KemBenchInterleavedRatio(15, [&] { return batches(deque); }, [&] { return batches(shaper); });
    KemBenchReportRatio(state, "x_deque", ratio);
}
BENCHMARK(BM_ShaperVsDeque)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- pacing on the real clock ---

int64_t Mono()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}
int64_t Real()
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

// Loopback UDP receiver keeping the kernel's receive time of each datagram (realtime clock).
class Receiver
{
public:
    Receiver()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, (sockaddr*)&a, sizeof(a));
        socklen_t len = sizeof(addr_);
        getsockname(fd_, (sockaddr*)&addr_, &len);
        timeval tv{0, 200000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        int buf = 8 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buf, sizeof(buf));
    }
    ~Receiver() { close(fd_); }
    const sockaddr_in& addr() const { return addr_; }
    // Receive times (realtime ns) of count datagrams, or fewer on a 200 ms silence.
    std::vector<int64_t> Collect(size_t count)
    {
        std::vector<int64_t> times;
        char data[2048], control[256];
        while (times.size() < count)
        {
            iovec iov{data, sizeof(data)};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof(control);
            if (recvmsg(fd_, &msg, 0) < 0)
                break;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
                {
                    timespec ts;
                    memcpy(&ts, CMSG_DATA(c), sizeof(ts));
                    times.push_back((int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec);
                }
        }
        return times;
    }

private:
    int fd_;
    sockaddr_in addr_{};
};

struct Sender
{
    int fd;
    sockaddr_in to;
    char payload[1250] = {};
    void Send() { sendto(fd, payload, sizeof(payload), 0, (const sockaddr*)&to, sizeof(to)); }
};

// Offsets (ns) of each packet from its ideal time: offered + bytes before it at the rate.
std::vector<int64_t> Offsets(const std::vector<int64_t>& received, int64_t offeredReal, uint32_t bps)
{
    std::vector<int64_t> off;
    for (size_t i = 0; i < received.size(); ++i)
    {
        int64_t ideal = offeredReal + (int64_t)((uint64_t)i * 1250 * 8 * 1000000000ull / bps);
        off.push_back(received[i] - ideal);
    }
    return off;
}

bool ShapedSend(void* context, void*, uint32_t, uint32_t)
{
    static_cast<Sender*>(context)->Send();
    return true;
}
void ShapedDrop(void*, void*) {}

void BM_PacingRealClock(benchmark::State& state)
{
    const uint32_t bps = (uint32_t)state.range(0);
    const size_t count = bps >= 10000000 ? 500 : 100; // about half a second or one second
    double aheadUs = 0, behindUs = 0, bareP99Us = 0, ourP99Us = 0;
    for (auto _ : state)
    {
        // The bare pacer: a timerfd at absolute monotonic times.
        std::vector<int64_t> bareLate;
        {
            Receiver rx;
            Sender tx{socket(AF_INET, SOCK_DGRAM, 0), rx.addr()};
            std::vector<int64_t> received;
            std::thread collector([&] { received = rx.Collect(count); });
            int tfd = timerfd_create(CLOCK_MONOTONIC, 0);
            int64_t startMono = Mono() + 2000000, startReal = Real() + 2000000;
            for (size_t i = 0; i < count; ++i)
            {
                int64_t at = startMono + (int64_t)((uint64_t)i * 1250 * 8 * 1000000000ull / bps);
                itimerspec its{};
                its.it_value.tv_sec = at / 1000000000;
                its.it_value.tv_nsec = at % 1000000000;
                timerfd_settime(tfd, TFD_TIMER_ABSTIME, &its, nullptr);
                uint64_t expirations;
                if (read(tfd, &expirations, sizeof(expirations)) < 0)
                    break;
                tx.Send();
            }
            collector.join();
            close(tfd);
            close(tx.fd);
            bareLate = Offsets(received, startReal, bps);
        }
        std::sort(bareLate.begin(), bareLate.end());
        bareP99Us = bareLate.empty() ? 0 : bareLate[bareLate.size() * 99 / 100] / 1000.0;

        // The shaper on a timer loop of the real monotonic clock, fed the whole burst at once.
        {
            Receiver rx;
            Sender tx{socket(AF_INET, SOCK_DGRAM, 0), rx.addr()};
            KemTimerLoop loop;
            KemTimerLoopConstruct(&loop, "PacingBench", 0, 1, KemAllocatorGetDefault());
            KemRateShaperConfig config = {4000, {0xFFFFFFFFu, 0xFFFFFFFFu, 200, 150, 120, 100, 80, 60}, 0, 2, 2000, 1};
            KemRateShaper s;
            KemRateShaperConstruct(&s, &config, KemTimerLoopGetTimerManager(&loop), &tx, &ShapedSend, &ShapedDrop,
                                   nullptr);
            KemRateShaperSetAvailableBandwidth(&s, bps);
            std::vector<int64_t> received;
            std::thread collector([&] { received = rx.Collect(count); });
            // Both pacers start from a settled thread: the bare one sleeps 2 ms before its first
            // packet, the timer loop gets a moment to start before the burst is offered.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            int64_t offeredReal = Real();
            for (size_t i = 0; i < count; ++i)
                KemRateShaperFeedPacket(&s, nullptr, 1250, (uint32_t)i, (uint16_t)i, 1, 0, 1);
            collector.join();
            KemRateShaperDestruct(&s);
            KemTimerLoopDestruct(&loop);
            close(tx.fd);
            std::vector<int64_t> off = Offsets(received, offeredReal, bps);
            for (int64_t o : off)
            {
                aheadUs = std::max(aheadUs, -o / 1000.0);
                behindUs = std::max(behindUs, o / 1000.0);
            }
            std::sort(off.begin(), off.end());
            ourP99Us = off.empty() ? 0 : off[off.size() * 99 / 100] / 1000.0;
            if (received.size() != count)
                state.SkipWithError("packets lost on loopback");
        }
    }
    double allowedUs = 5000 + bareP99Us;
    state.counters["ahead_max_us"] = aheadUs;
    state.counters["behind_max_us"] = behindUs;
    state.counters["bare_p99_late_us"] = bareP99Us;
    state.counters["behind_p99_us"] = ourP99Us;
    state.counters["allowed_behind_us"] = allowedUs;
    state.counters["ok"] = aheadUs <= 100 && behindUs <= allowedUs;
}
BENCHMARK(BM_PacingRealClock)->Arg(1000000)->Arg(10000000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace
