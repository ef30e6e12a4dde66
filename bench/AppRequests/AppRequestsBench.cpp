// Time per call of GET_CONFIGURATION, SET_CONFIGURATION (an unchanged record),
// GET_CONNECTIVITY_INFO and GET_CALL_STATE on a started, idle client, each printed as the
// counter "x_unknown": its time over the dispatch of an unknown request number (the floor of
// the entry: the gate, the table lookup and the warning line's level test), from interleaved
// batches in the same run. The absolute time per call is the row's own time; the GUI reads the
// configuration twice at start, so "start_reads_us" gives that pair.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ZivraClient.h"
#include "ZivraClientRequests.h"
#include "bench/common/KemBenchClientRun.h"
#include "bench/common/KemBenchTiming.h"

namespace
{

ZivraClientRequestConfiguration g_record;
ZivraClientRequestConnectivityInfo g_info;
uint32_t g_word;

uint32_t Unknown()
{
    return ZivraClientSendRequest(100199, &g_word, 4);
}

struct Row
{
    const char* name;
    int perBatch;
    uint32_t (*call)();
};

const Row kRows[] = {
    {"GetConfiguration", 200,
     [] { return ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CONFIGURATION, &g_record, sizeof g_record); }},
    {"SetConfigurationUnchanged", 100,
     [] { return ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_SET_CONFIGURATION, &g_record, sizeof g_record); }},
    {"GetConnectivityInfo", 2000,
     [] { return ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, &g_info, sizeof g_info); }},
    {"GetCallState", 20000, [] { return ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CALL_STATE, &g_word, 4); }},
};

void BM_Request(benchmark::State& state)
{
    const Row& row = kRows[state.range(0)];
    state.SetLabel(row.name);
    for (auto _ : state)
        benchmark::DoNotOptimize(row.call());
    auto ours = [&] {
        return KemBenchSeconds([&] {
            for (int i = 0; i < row.perBatch; ++i)
                benchmark::DoNotOptimize(row.call());
        });
    };
    auto floor = [&] {
        return KemBenchSeconds([&] {
            for (int i = 0; i < row.perBatch; ++i)
                benchmark::DoNotOptimize(Unknown());
        });
    };
    KemBenchReportRatio(state, "x_unknown", KemBenchInterleavedRatio(9, floor, ours));
}
BENCHMARK(BM_Request)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_UnknownRequest(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Unknown());
}
BENCHMARK(BM_UnknownRequest)->Unit(benchmark::kNanosecond);

// The GUI's two readings at start.
void BM_StartReads(benchmark::State& state)
{
    KemBenchLoopClock clock;
    for (auto _ : state)
    {
        clock.Tick();
        kRows[0].call();
        kRows[0].call();
    }
    state.counters["start_reads_us"] = clock.PerIteration(state) * 1e6;
}
BENCHMARK(BM_StartReads)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return KemBenchRunWithClient(argc, argv, "zivra-requests-bench", [] {
        ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CONFIGURATION, &g_record, sizeof g_record);
    });
}
