// Post-to-dispatch latency of IN events through the application logic's queue (a burst of
// 1,000 paced at the rate of a 100 us handler) beside a bare mutex/condition-variable queue
// with the same 276-byte copy; OUT fan-out to two plug-ins beside two direct calls on one
// copy; the client's start-to-OUT-200 time and resident memory after start. The latency
// ratios come from rounds that run both queues one after the other, alternating which goes
// first, and are printed as the median ratio of the rounds with its quartiles; the fan-out
// ratio is the counter "x_bare" of the FanOutVsBare row (interleaved batches likewise).
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Os/KemOs.h"
#include "ZivraClient.h"
#include "app/AppLogic/AppLogic.h"
#include "app/ZivraClient/ZivraClientInternal.h"
#include "bench/common/KemBenchTiming.h"

namespace
{

using Clock = std::chrono::steady_clock;
// The 20 us by which kPace exceeds kHandler let the consumer finish one event before the next is
// due, so the figures show the hand-off and not a growing backlog.
constexpr int kBurst = 1000;
constexpr size_t kRecord = 276;
constexpr auto kHandler = std::chrono::microseconds(100);
constexpr auto kPace = std::chrono::microseconds(120);

// Busy-waits, because a sleep this short would overshoot by the timer's slack and give the
// processor away.
void Spin(std::chrono::microseconds d)
{
    auto end = Clock::now() + d;
    while (Clock::now() < end)
    {
    }
}

struct Latencies
{
    double p50, p99;
};

// Takes its own copy, so sorting leaves the caller's order alone. The input must not be empty.
// With 1,000 samples the picks are sorted elements 500 and 990.
Latencies Summarise(std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

// ---- the application logic: IN 200's end of processing is the handler ----
std::vector<Clock::time_point> g_posted(kBurst), g_dispatched(kBurst);
// Both the count of finished events and the index of the next slot in g_dispatched.
std::atomic<int> g_handled{0};

// Pairs the i-th OUT 1100 with the i-th post, which holds while each IN 200 yields one such event
// in posting order. Other events are passed over.
void OnOut(uint32_t event, void*, uint32_t, void*)
{
    if (event != 1100)
        return;
    int i = g_handled.load();
    g_dispatched[i] = Clock::now();
    Spin(kHandler);
    // Stored after the spin and after the stamp, so a thread that reads kBurst here also sees all
    // the stamps, and the last handler has run.
    g_handled.store(i + 1);
}

Latencies LogicLatency()
{
    KemOsInitialize();
    static AppLogic logic;
    AppLogicConstruct(&logic, &OnOut, nullptr, 0, nullptr, KemAllocatorGetDefault());
    AppLogicStart(&logic, "bench");
    AppLogicSetClientState(3);
    uint8_t record[kRecord] = {};
    // Each round starts again from slot 0; a count left at 1,000 would index past the end of
    // g_dispatched.
    g_handled = 0;
    for (int i = 0; i < kBurst; ++i)
    {
        // Stamped before the call, so whatever the post itself costs is part of the latency. The
        // wait below runs to a deadline counted from this stamp, so a slow post shortens the sleep
        // instead of stretching the pace.
        g_posted[i] = Clock::now();
        AppLogicOnGuiEvent(200, record, sizeof(record), &logic);
        std::this_thread::sleep_until(g_posted[i] + kPace);
    }
    // The logic is stopped only after the last event was handled; otherwise some slots would still
    // hold an earlier round's stamps.
    while (g_handled.load() < kBurst)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    AppLogicSetClientState(4);
    AppLogicStop(&logic);
    AppLogicDestruct(&logic);
    AppLogicSetClientState(0);
    KemOsUninitialize();
    std::vector<double> us;
    for (int i = 0; i < kBurst; ++i)
        us.push_back(std::chrono::duration<double, std::micro>(g_dispatched[i] - g_posted[i]).count());
    return Summarise(us);
}

// ---- the bare queue: mutex, condition variable, 20 slots, one heap copy per item ----
Latencies BareLatency()
{
    // The mutex guards the queue alone. The producer writes only posted and the consumer only
    // dispatched, and both are read after the join.
    std::mutex lock;
    std::condition_variable notEmpty, notFull;
    std::deque<std::unique_ptr<uint8_t[]>> queue;
    std::vector<Clock::time_point> posted(kBurst), dispatched(kBurst);
    // Takes exactly kBurst items and then returns, so no stop signal is needed.
    std::thread consumer([&] {
        for (int i = 0; i < kBurst; ++i)
        {
            std::unique_ptr<uint8_t[]> item;
            {
                std::unique_lock<std::mutex> hold(lock);
                // The predicate covers spurious wake-ups and an item pushed before this wait
                // began.
                notEmpty.wait(hold, [&] { return !queue.empty(); });
                item = std::move(queue.front());
                queue.pop_front();
            }
            notFull.notify_one();
            // Stamped after the item is taken and before the spin, the same point as in OnOut. The
            // lock is already released, so the producer can push while the handler runs.
            dispatched[i] = Clock::now();
            Spin(kHandler);
        }
    });
    uint8_t record[kRecord] = {};
    for (int i = 0; i < kBurst; ++i)
    {
        posted[i] = Clock::now();
        // Allocated and filled outside the lock but after the stamp, so the copy counts as latency
        // without lengthening the locked section.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[kRecord]);
        memcpy(copy.get(), record, kRecord);
        {
            std::unique_lock<std::mutex> hold(lock);
            // With 20 items waiting the producer blocks here, and that time counts too, since
            // posted[i] is already set.
            notFull.wait(hold, [&] { return queue.size() < 20; });
            queue.push_back(std::move(copy));
        }
        notEmpty.notify_one();
        std::this_thread::sleep_until(posted[i] + kPace);
    }
    consumer.join();
    std::vector<double> us;
    for (int i = 0; i < kBurst; ++i)
        us.push_back(std::chrono::duration<double, std::micro>(dispatched[i] - posted[i]).count());
    return Summarise(us);
}

// ---- OUT fan-out ----
std::string g_pluginFolder;

// Must run before the fan-out rows, which post to whatever plug-ins are loaded. The same library
// is copied under two names because the dynamic loader knows a library by its file: one file
// loaded twice would share a single image.
void LoadTwoPlugins()
{
    char pattern[] = "/tmp/zivra-bench-plugins-XXXXXX";
    g_pluginFolder = std::string(mkdtemp(pattern)) + "/";
    for (const char* name : {"one.so", "two.so"})
    {
        std::ifstream in(BENCH_PLUGIN, std::ios::binary);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // its mode is set and before it is loaded.
        std::ofstream(g_pluginFolder + name, std::ios::binary) << in.rdbuf();
        chmod((g_pluginFolder + name).c_str(), 0755);
    }
    std::ofstream(g_pluginFolder + "ZivraClient.ini") << "[Plugins]\nPluginList=one.so;two.so\n";
    EventDistributorSetPluginFolder(g_pluginFolder);
    ZivraClientPlugInHooksCreate(1);
    ZivraClientPlugInHooksLoad(g_pluginFolder.c_str(), "");
}

void BM_PluginFanOut(benchmark::State& state)
{
    uint8_t record[kRecord] = {1};
    for (auto _ : state)
        ZivraClientPlugInHooksPostEvent(1202, record, sizeof(record), nullptr);
}

// A stand-alone receiver that reads the record and adds to an atomic, so the calls leave a visible
// effect. One post of the bench record adds 1202 + 276 + 1 = 1479; the sum may wrap.
struct Sink
{
    std::atomic<uint32_t> sum{0};
    bool Post(uint32_t event, void* data, uint32_t size)
    {
        sum += event + size + static_cast<uint8_t*>(data)[0];
        return true;
    }
} g_sinks[2];

void BM_BareFanOut(benchmark::State& state)
{
    uint8_t record[kRecord] = {1};
    for (auto _ : state)
    {
        // One heap copy per event, shared by both sinks.
        auto copy = std::make_shared<std::vector<uint8_t>>(record, record + kRecord);
        for (Sink& s : g_sinks)
            s.Post(1202, copy->data(), kRecord);
    }
}

BENCHMARK(BM_PluginFanOut);
BENCHMARK(BM_BareFanOut);

// x_bare: the plug-in fan-out's time per event over two direct calls on one copy.
void BM_FanOutVsBare(benchmark::State& state)
{
    // Large enough that the two clock readings around a batch vanish in its time.
    const int kPerBatch = 20000;
    uint8_t record[kRecord] = {1};
    auto plugins = [&] {
        return KemBenchSeconds([&] {
            for (int i = 0; i < kPerBatch; ++i)
                ZivraClientPlugInHooksPostEvent(1202, record, sizeof(record), nullptr);
        });
    };
    auto bare = [&] {
        return KemBenchSeconds([&] {
            for (int i = 0; i < kPerBatch; ++i)
            {
                auto copy = std::make_shared<std::vector<uint8_t>>(record, record + kRecord);
                for (Sink& s : g_sinks)
                    s.Post(1202, copy->data(), kRecord);
            }
        });
    };
    KemBenchRatio ratio;
    // The reference goes first and the measured side second; swapped, the ratio would be inverted.
    for (auto _ : state)
        ratio = KemBenchInterleavedRatio(15, bare, plugins);
    KemBenchReportRatio(state, "x_bare", ratio);
}
// One iteration is enough, since the interleaved batches run inside it; further ones would repeat
// them all and keep only the last ratio.
BENCHMARK(BM_FanOutVsBare)->Iterations(1)->Unit(benchmark::kMillisecond);

// Matches the prefix at position 0 and parses from the seventh character; atol skips the blanks
// and stops at the unit, so "VmRSS:   5124 kB" gives 5124. Returns -1 if there is no such line.
long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return atol(line.c_str() + 6);
    return -1;
}

Clock::time_point g_started;
void OnStartOut(uint32_t event, void*, uint32_t, void*)
{
    if (event == 200)
        g_started = Clock::now();
}

} // namespace

// The latency rounds come first because they start and stop the OS layer and set the process-wide
// client state themselves, which would disturb a running client.
int main(int argc, char** argv)
{
    // Rounds run both queues back to back, alternating which goes first, so that a change of
    // load on the shared machine falls on both sides of a round's ratio.
    constexpr int kRounds = 9;
    std::vector<double> logicP50, logicP99, bareP50, bareP99, ratioP50, ratioP99;
    for (int round = 0; round < kRounds; ++round)
    {
        Latencies logic, bare;
        if (round % 2)
        {
            bare = BareLatency();
            logic = LogicLatency();
        }
        else
        {
            logic = LogicLatency();
            bare = BareLatency();
        }
        logicP50.push_back(logic.p50), logicP99.push_back(logic.p99);
        bareP50.push_back(bare.p50), bareP99.push_back(bare.p99);
        // A round with a zero on the bare side is left out of both ratio lists, so the printed
        // round count can be below nine.
        if (bare.p50 > 0 && bare.p99 > 0)
            ratioP50.push_back(logic.p50 / bare.p50), ratioP99.push_back(logic.p99 / bare.p99);
    }
    auto median = [](std::vector<double> v) { return KemBenchRatioOf(std::move(v)).median; };
    printf("IN event post-to-dispatch, burst of %d, %lld us handler (median of %d alternating rounds):\n", kBurst,
           (long long)kHandler.count(), kRounds);
    printf("  AppLogic queue  p50 %8.1f us  p99 %8.1f us\n", median(logicP50), median(logicP99));
    printf("  bare queue      p50 %8.1f us  p99 %8.1f us\n", median(bareP50), median(bareP99));
    // This is the median of the rounds' ratios, not the ratio of the medians above. Logic times
    // 10, 20, 60 over bare times 10, 5, 20 give 1, 4, 3 and so a median of 3, while the medians 20
    // and 10 would give 2.
    const KemBenchRatio r50 = KemBenchRatioOf(ratioP50), r99 = KemBenchRatioOf(ratioP99);
    printf("  ratio (AppLogic / bare), median [q1, q3] of %d rounds:  p50 %.2f [%.2f, %.2f]  p99 %.2f [%.2f, %.2f]\n",
           r50.rounds, r50.median, r50.low, r50.high, r99.median, r99.low, r99.high);

    char pattern[] = "/tmp/zivra-bench-home-XXXXXX";
    std::string home = mkdtemp(pattern);
    // Set before the client starts, so that its XDG folders lie in the temporary home and not in
    // the user's own.
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    ZivraClientLogSettings log{};
    std::string folder = home + "/";
    // Points into folder, which therefore has to stay alive and unchanged while the settings are
    // in use.
    log.dataDirectory = folder.c_str();
    log.levelsAndCategories = "fatal error";
    long before = ResidentKb();
    auto start = Clock::now();
    if (!ZivraClientStart(&OnStartOut, nullptr, &log, 0, nullptr, nullptr, nullptr, false))
    {
        fprintf(stderr, "ZivraClientStart failed\n");
        return 1;
    }
    printf("start to OUT 200: %.1f ms\n", std::chrono::duration<double, std::milli>(g_started - start).count());
    printf("resident memory after start: %ld kB (%ld kB before start)\n", ResidentKb(), before);

    // Loaded after the start time and memory are printed, so the plug-ins count in neither.
    LoadTwoPlugins();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The hooks stop before the client does and are destroyed after it is uninitialized; the
    // plug-in folder goes last, when nothing should need its files.
    ZivraClientPlugInHooksStop();
    ZivraClientStop();
    ZivraClientUninitialize();
    ZivraClientPlugInHooksDestroy();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    std::filesystem::remove_all(g_pluginFolder, ignored);
    return 0;
}
