// From a notification of the client library to the window that owns it, beside a bare Qt queued
// signal, in one run. The scripted fake of the library injects bursts of 1,000 mixed OUT events
// (microphone, speaker and camera mute, recording) from a thread of its own, as the library's
// threads do; each is timed from just before its injection to the return of the call window's
// OnResponse (bridge thread, controller dispatch, window). Two references carry the same burst:
//  - BM_PlainTwoHopDispatch does the same hops in plain Qt: a queued signal from the worker to a
//    receiver on a thread of its own (the bridge's place), which wraps each event's kind and
//    payload in a heap message and queues it to a receiver on the GUI thread, which reads the
//    kind, applies the state and frees the message: the like-for-like reference;
//  - BM_BareQueuedSignal, an empty queued signal straight to the GUI thread: one hop, no
//    message, nothing done on arrival. Its ratio measures the cost of the second hop and of
//    queueing in a burst of 1,000, not like for like; kept as the floor of any dispatch.
// Counters: p50 and p99 in microseconds over all bursts; the last lines give the ratio of the
// p99s to each reference.
//
// Usage: DesktopDispatchBench [--benchmark_...] (offscreen Qt platform unless one is set).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "source/messages/ZDRequestResponse.h"
#include "source/controller/ZDController.h"
#include "tests/peers/clientfake/ZivraClientFake.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBurst = 1000;

ZDController* g_controller = nullptr;
double g_p99[3] = {0, 0, 0};

// Sent from the worker thread, received queued on the GUI thread.
class Emitter : public QObject
{
    Q_OBJECT

signals:
    void Fire(int index);
};

// A library event as the plain reference carries it between threads.
struct PlainMessage
{
    int kind;
    int32_t payload[2];
};

// The plain reference's middle receiver, on its own thread: wraps and forwards.
class Forwarder : public QObject
{
    Q_OBJECT

public slots:
    void Take(int kind, int a, int b)
    {
        auto* m = new PlainMessage{kind, {a, b}};
        emit Forward(m);
    }

signals:
    void Forward(PlainMessage* message);
};

// Sent from the worker thread to the forwarder.
class EventSource : public QObject
{
    Q_OBJECT

signals:
    void Event(int kind, int a, int b);
};

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

// One burst: the worker stamps each send, the GUI thread stamps each arrival (in order); the
// loop returns when all have arrived.
struct Burst
{
    std::vector<Clock::time_point> sent = std::vector<Clock::time_point>(kBurst);
    std::vector<Clock::time_point> arrived = std::vector<Clock::time_point>(kBurst);
    int count = 0;
    QEventLoop loop;

    void Arrived()
    {
        arrived[size_t(count)] = Clock::now();
        if (++count == kBurst)
            loop.quit();
    }

    void Collect(std::vector<double>& latencies) const
    {
        for (int i = 0; i < kBurst; ++i)
            latencies.push_back(std::chrono::duration<double, std::micro>(arrived[size_t(i)] - sent[size_t(i)]).count());
    }
};

void Report(benchmark::State& state, const std::vector<double>& latencies, int slot)
{
    state.counters["p50_us"] = Percentile(latencies, 0.50);
    state.counters["p99_us"] = g_p99[slot] = Percentile(latencies, 0.99);
}

void BM_OutEventToWindow(benchmark::State& state)
{
    std::vector<double> latencies;
    for (auto _ : state) {
        Burst burst;
        QMetaObject::Connection stamp =
            QObject::connect(g_controller, &ZDController::SendCallWindowResponse, g_controller, [&burst] { burst.Arrived(); });
        std::thread library([&burst] {
            for (int i = 0; i < kBurst; ++i) {
                uint8_t muted = uint8_t(i & 1);
                int32_t recording[2] = {1, i & 1};
                burst.sent[size_t(i)] = Clock::now();
                switch (i % 4) {
                case 0: ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_MUTED_AUDIO_IN, &muted, sizeof muted); break;
                case 1: ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT, &muted, sizeof muted); break;
                case 2: ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_MUTED_VIDEO, &muted, sizeof muted); break;
                default: ZivraClientFakeInjectOut(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE, recording, sizeof recording); break;
                }
            }
        });
        burst.loop.exec();
        library.join();
        QObject::disconnect(stamp);
        burst.Collect(latencies);
    }
    Report(state, latencies, 0);
}

void BM_BareQueuedSignal(benchmark::State& state)
{
    std::vector<double> latencies;
    for (auto _ : state) {
        Burst burst;
        Emitter emitter;
        QObject receiver;
        QObject::connect(&emitter, &Emitter::Fire, &receiver, [&burst](int) { burst.Arrived(); }, Qt::QueuedConnection);
        std::thread worker([&burst, &emitter] {
            for (int i = 0; i < kBurst; ++i) {
                burst.sent[size_t(i)] = Clock::now();
                emit emitter.Fire(i);
            }
        });
        burst.loop.exec();
        worker.join();
        burst.Collect(latencies);
    }
    Report(state, latencies, 1);
    state.SetLabel("floor: an empty queued signal, one hop, no work on arrival");
}

void BM_PlainTwoHopDispatch(benchmark::State& state)
{
    std::vector<double> latencies;
    QThread bridge;
    bridge.start();
    int muted[3] = {0, 0, 0}, recording = 0;
    for (auto _ : state) {
        Burst burst;
        EventSource source;
        Forwarder forwarder;
        forwarder.moveToThread(&bridge);
        QObject window;
        QObject::connect(&source, &EventSource::Event, &forwarder, &Forwarder::Take, Qt::QueuedConnection);
        QObject::connect(&forwarder, &Forwarder::Forward, &window, [&](PlainMessage* m) {
            if (m->kind < 3)
                muted[m->kind] = m->payload[0];
            else
                recording = m->payload[0] ? m->payload[1] : 0;
            delete m;
            burst.Arrived();
        }, Qt::QueuedConnection);
        std::thread worker([&burst, &source] {
            for (int i = 0; i < kBurst; ++i) {
                burst.sent[size_t(i)] = Clock::now();
                emit source.Event(i % 4, i % 4 == 3 ? 1 : i & 1, i & 1);
            }
        });
        burst.loop.exec();
        worker.join();
        // The forwarder goes back to this thread before it is destroyed here.
        QMetaObject::invokeMethod(&forwarder, [&forwarder] { forwarder.moveToThread(QCoreApplication::instance()->thread()); },
                                  Qt::BlockingQueuedConnection);
        burst.Collect(latencies);
    }
    bridge.quit();
    bridge.wait();
    benchmark::DoNotOptimize(muted);
    benchmark::DoNotOptimize(recording);
    Report(state, latencies, 2);
    state.SetLabel("reference: plain Qt, the same two hops and a message per event");
}

}  // namespace

BENCHMARK(BM_OutEventToWindow)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainTwoHopDispatch)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareQueuedSignal)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    QApplication application(argc, argv);
    ZivraClientFakeReset();
    ZDController controller(nullptr);
    g_controller = &controller;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_p99[0] > 0 && g_p99[2] > 0)
        std::printf("p99 notification-to-window / plain two-hop dispatch (like for like): %.2f\n", g_p99[0] / g_p99[2]);
    if (g_p99[0] > 0 && g_p99[1] > 0)
        std::printf("p99 notification-to-window / empty queued signal (one hop, no work): %.1f\n", g_p99[0] / g_p99[1]);
    return 0;
}

#include "DispatchBench.moc"
