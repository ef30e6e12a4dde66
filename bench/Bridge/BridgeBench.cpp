// The bridge's OUT-event path beside a bare Qt 6 queued signal carrying a malloc'ed copy of the
// same 512-byte record, in the same run: events/s from 4 sending threads × 50,000 events, and
// the median and 99th-percentile latency at a steady 1,000 events/s from one thread. The ratio
// is the counter "x_bare" of the OutPathVsBare row: the bridge's events/s over the bare path's,
// from bursts of both run interleaved (alternating which goes first) over several rounds,
// printed as the median with its quartiles (below 1: the bridge is slower).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "source/bridge/ZDZivraClientPlugIn.h"
#include "tests/peers/clientfake/ZivraClientFake.h"
#include "bench/common/KemBenchTiming.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kThreads = 4;
constexpr int kEach = 50000;
constexpr int kRecord = 512;
constexpr int kSteady = 1000;

struct Record
{
    int64_t sentNs;
    uint8_t rest[kRecord - sizeof(int64_t)];
};
static_assert(sizeof(Record) == kRecord, "512-byte record");

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// What both paths' slots do with an event: count it, keep its latency when asked.
struct Sink
{
    std::atomic<int> received{0};
    int expected = 0;
    bool timing = false;
    std::vector<double> latencyUs;  // receiving thread only
    std::mutex lock;
    std::condition_variable done;

    void Reset(int n, bool time)
    {
        received = 0;
        expected = n;
        timing = time;
        latencyUs.clear();
        latencyUs.reserve(size_t(n));
    }
    void Take(const void* param)
    {
        if (timing) {
            Record r;
            std::memcpy(&r, param, sizeof r);
            latencyUs.push_back(double(NowNs() - r.sentNs) / 1000.0);
        }
        if (received.fetch_add(1) + 1 == expected) {
            std::lock_guard<std::mutex> guard(lock);
            done.notify_all();
        }
    }
    void Wait()
    {
        std::unique_lock<std::mutex> guard(lock);
        done.wait(guard, [this] { return received.load() >= expected; });
    }
};

Sink g_sink;

// The bare path: a signal with the same arguments, queued to a receiver on its own thread.
class BareSender : public QObject
{
    Q_OBJECT

signals:
    void Out(ZivraClientOutEvent event, ZivraVoidPtr param, ZivraUint size, ZivraVoidPtr data);
};

class BareReceiver : public QObject
{
    Q_OBJECT

public slots:
    void OnOut(ZivraClientOutEvent, ZivraVoidPtr param, ZivraUint, ZivraVoidPtr)
    {
        g_sink.Take(param);
        std::free(param);
    }
};

struct Bare
{
    QThread thread;
    BareReceiver receiver;
    BareSender sender;
    Bare()
    {
        receiver.moveToThread(&thread);
        QObject::connect(&sender, &BareSender::Out, &receiver, &BareReceiver::OnOut, Qt::QueuedConnection);
        thread.start();
    }
    ~Bare()
    {
        thread.quit();
        thread.wait();
    }
    void Send(const Record& record)
    {
        void* copy = std::malloc(sizeof record);
        std::memcpy(copy, &record, sizeof record);
        emit sender.Out(2600, copy, sizeof record, nullptr);
    }
};

struct Bridge
{
    ZDZivraClientPlugIn* bridge;
    Bridge()
    {
        ZivraClientFakeReset();
        ZDZivraClientPlugIn::SetOutObserver([](bool, uint32_t event, const void* param, uint32_t) {
            if (event == 2600)
                g_sink.Take(param);
        });
        bridge = new ZDZivraClientPlugIn;
    }
    ~Bridge()
    {
        delete bridge;
        ZDZivraClientPlugIn::SetOutObserver(nullptr);
    }
    void Send(Record& record) { ZivraClientFakeInjectOut(2600, &record, sizeof record); }
};

// Seconds from the start of kThreads senders of `each` events to the receipt of the last.
template <class Path>
double Burst(Path& path, int each)
{
    g_sink.Reset(kThreads * each, false);
    const auto start = Clock::now();
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&path, each] {
            Record record{};
            for (int i = 0; i < each; ++i)
                path.Send(record);
        });
    for (auto& s : senders)
        s.join();
    g_sink.Wait();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class Path>
void Throughput(benchmark::State& state)
{
    Path path;
    for (auto _ : state)
        state.SetIterationTime(Burst(path, kEach));
    // events/s over every iteration's measured time.
    state.SetItemsProcessed(int64_t(state.iterations()) * kThreads * kEach);
}

template <class Path>
void SteadyLatency(benchmark::State& state)
{
    Path path;
    for (auto _ : state) {
        g_sink.Reset(kSteady, true);
        auto next = Clock::now();
        Record record{};
        for (int i = 0; i < kSteady; ++i) {
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
            record.sentNs = NowNs();
            path.Send(record);
        }
        g_sink.Wait();
        std::vector<double> us = g_sink.latencyUs;
        std::sort(us.begin(), us.end());
        state.SetIterationTime(1.0);
        state.counters["median_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[us.size() * 99 / 100];
    }
}

void BM_BareQueuedSignal(benchmark::State& state) { Throughput<Bare>(state); }
void BM_BridgeOutPath(benchmark::State& state) { Throughput<Bridge>(state); }
void BM_BareQueuedSignalSteady(benchmark::State& state) { SteadyLatency<Bare>(state); }

// x_bare: events/s of the bridge over the bare path (bare time / bridge time per burst).
void BM_OutPathVsBare(benchmark::State& state)
{
    Bare bare;
    Bridge bridge;
    const int each = kEach / 5;
    KemBenchRatio ratio;
    for (auto _ : state)
        ratio = KemBenchInterleavedRatio(9, [&] { return Burst(bare, each); }, [&] { return Burst(bridge, each); });
    KemBenchReportRatio(state, "x_bare", ratio, true);
}
void BM_BridgeOutPathSteady(benchmark::State& state) { SteadyLatency<Bridge>(state); }

BENCHMARK(BM_BareQueuedSignal)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BridgeOutPath)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutPathVsBare)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareQueuedSignalSteady)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BridgeOutPathSteady)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "BridgeBench.moc"
