// Time of one pass of the statistics thread (CPU usage from /proc/stat, its averaging, the power
// status from /sys, the alarm table, the framework's figures) on a started client whose call
// state says joined but which has no framework object, and of the statistics requests
// GET_ALARMS, GET_CURRENT_CPU_UTIL and GET_PARTICIPANT_STATISTICS_LIST (55,304 bytes); each is
// printed as "x_proc_stat", its time over a bare read of /proc/stat's system times, from
// interleaved batches in the same run. The pass has no remote participants here: the framework
// object's test doubles that would give it 24 live at the application level do not exist yet.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ZivraClient.h"
#include "ZivraClientRequests.h"
#include "app/AppLogic/AppLogic.h"
#include "app/ZivraClient/ZivraClientInternal.h"
#include "bench/common/KemBenchClientRun.h"
#include "bench/common/KemBenchTiming.h"
#include "cpu/PlatformCpu.h"

namespace
{

ZivraClientRequestAlarms g_alarms;
ZivraClientRequestParticipantStatisticsList g_list;
uint32_t g_word;

bool BareRead()
{
    uint64_t idle = 0, total = 0;
    return PlatformCpuReadSystemTimes(&idle, &total);
}

struct Row
{
    const char* name;
    int perBatch;
    void (*call)();
};

const Row kRows[] = {
    {"StatisticsPass", 200, [] { AppLogicStatisticsPass(ZivraClientGetLogic()); }},
    {"GetAlarms", 2000,
     [] { benchmark::DoNotOptimize(ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_ALARMS, &g_alarms, sizeof g_alarms)); }},
    {"GetCurrentCpuUtil", 2000,
     [] { benchmark::DoNotOptimize(ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CURRENT_CPU_UTIL, &g_word, 4)); }},
    {"GetParticipantStatisticsList", 200,
     [] {
         benchmark::DoNotOptimize(
             ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_LIST, &g_list, sizeof g_list));
     }},
};

void BM_Statistics(benchmark::State& state)
{
    const Row& row = kRows[state.range(0)];
    state.SetLabel(row.name);
    for (auto _ : state)
        row.call();
    auto ours = [&] {
        return KemBenchSeconds([&] {
            for (int i = 0; i < row.perBatch; ++i)
                row.call();
        });
    };
    auto floor = [&] {
        return KemBenchSeconds([&] {
            for (int i = 0; i < row.perBatch; ++i)
                benchmark::DoNotOptimize(BareRead());
        });
    };
    KemBenchReportRatio(state, "x_proc_stat", KemBenchInterleavedRatio(9, floor, ours));
}
BENCHMARK(BM_Statistics)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_BareProcStat(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(BareRead());
}
BENCHMARK(BM_BareProcStat)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return KemBenchRunWithClient(argc, argv, "zivra-stats-bench", 
        [] {
            // The pass works only in the call states with media.
            ZivraClientGetLogic()->callState = APP_STATE_JOINED;
            g_list.startIndex = 0;
        },
        [] { ZivraClientGetLogic()->callState = APP_STATE_IDLE; });
}
