// From a notification of the client library to the window that owns it, beside a bare Qt queued
// signal, in one run. The scripted fake of the library injects bursts of 1,000 mixed OUT events
// (microphone, speaker and camera mute, recording) from a thread of its own, as the library's
// threads do; each is timed from just before its injection to the return of the call window's
// OnResponse (bridge thread, controller dispatch, window). The reference carries the same burst
// as a queued signal from a worker thread to a receiver on the GUI thread. Counters: p50 and p99
// in microseconds over all bursts; the last line gives the ratio of the p99s.
//
// Usage: DesktopDispatchBench [--benchmark_...] (offscreen Qt platform unless one is set).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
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
double g_p99[2] = {0, 0};

// Sent from the worker thread, received queued on the GUI thread.
class Emitter : public QObject
{
    Q_OBJECT

signals:
    void Fire(int index);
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
}

}  // namespace

BENCHMARK(BM_OutEventToWindow)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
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
    if (g_p99[0] > 0 && g_p99[1] > 0)
        std::printf("p99 notification-to-window / bare queued signal: %.1f\n", g_p99[0] / g_p99[1]);
    return 0;
}

#include "DispatchBench.moc"
