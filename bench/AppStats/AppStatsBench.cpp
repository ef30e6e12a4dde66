// Time of one pass of the statistics thread (CPU usage from /proc/stat, its averaging, the power
// status from /sys, the alarm table, the framework's figures, the "AppStats" lines and the rate
// table) and of the statistics requests GET_ALARMS, GET_CURRENT_CPU_UTIL and
// GET_PARTICIPANT_STATISTICS_LIST (55,304 bytes) on a started client in a conference with 24
// remote participants: its own framework object (under a private Xvfb) and local participant
// joined to kem-conference-peer, whose roster holds 24 members with a camera each. Each is
// printed as "x_proc_stat", its time over a bare read of /proc/stat's system times, from
// interleaved batches in the same run. Without Xvfb or the peer the rows run on a client with no
// conference (the list then answers at once) and say so in their label.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <csignal>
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
#include "Capture/testing/KemX11TestSupport.h"
#include "ProtocolStack/KemUri.h"
#include "app/AppLogic/AppLogicMedia.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/AppLogic/AppLogicStat.h"
#include "cpu/PlatformCpu.h"
#include "netif/PlatformNetif.h"
#include "tests/peers/KemPeerProcess.h"

namespace
{

ZivraClientRequestAlarms g_alarms;
constexpr uint32_t kRemotes = 24;
KemX11TestServer* g_server = nullptr;
KemPeerProcess* g_conference = nullptr;
bool g_inConference = false;

// 127.0.0.1 as the one address of an ordinary interface: the call's media stays here.
bool LoopbackAsEthernet()
{
    PlatformNetifSetBackend(PlatformNetifBackendMemory);
    PlatformNetifMemoryReset();
    PlatformNetifAddress a{};
    a.family = PLATFORM_NETIF_FAMILY_INET;
    a.bytes[0] = 127, a.bytes[3] = 1;
    a.preferred = 1;
    PlatformNetifAdapter eth{};
    snprintf(eth.name, sizeof(eth.name), "eth0");
    eth.index = 2;
    eth.ifType = PLATFORM_NETIF_IFTYPE_ETHERNET;
    eth.operational = 1;
    eth.addresses.count = 1;
    eth.addresses.addresses = &a;
    return PlatformNetifMemorySetAdapters(&eth, 1);
}

// The logic's framework object and participant joined to the conference peer with 24 members.
bool JoinConference()
{
    AppLogic* logic = ZivraClientGetLogic();
    g_conference = new KemPeerProcess();
    if (!LoopbackAsEthernet() || !g_conference->Start(KEM_CONFERENCE_PEER, {"--transport", "TCP", "--fast"}) ||
        !g_conference->CommandOk("joinmode accept"))
        return false;
    std::string roster = "change";
    for (uint32_t i = 0; i < kRemotes; ++i)
        roster += " +scip:p" + std::to_string(i) + "@x.test=P" + std::to_string(i) + ";video/" +
                  std::to_string(1 + 2 * i) + "/cam";
    if (!g_conference->CommandOk(roster) || !CreateKemAppObj(logic) ||
        !CreateKemAppParticipant(nullptr, nullptr, "Me", logic, "me"))
        return false;
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (!f)
        return false;
    KemAppRendererOnCallEstablished(&f->renderer, true);
    KemAppRendererStartMedia(&f->renderer);
    const std::string target = "scip:conf@127.0.0.1:" + std::to_string(g_conference->port()) + ";transport=TCP";
    KemUri uri;
    if (!KemUriConstructCStr(&uri, target.c_str(), KemAllocatorGetDefault()))
        return false;
    const bool started = KemAppParticipantJoin(AppLogicMediaGetParticipant(logic), &uri);
    KemUriDestruct(&uri);
    if (!started || !g_conference->WaitForLineWith("join 1 ", ""))
        return false;
    for (int i = 0; i < 300 && AppLogicMediaParticipantCount(logic) < kRemotes; ++i)
        usleep(100000); // the roster arriving (set-up, not measured)
    return AppLogicMediaParticipantCount(logic) >= kRemotes;
}

void LeaveConference()
{
    AppLogic* logic = ZivraClientGetLogic();
    if (g_inConference && KemAppParticipantLeave(AppLogicMediaGetParticipant(logic)))
        g_conference->WaitForLineWith("terminated 1 ", "");
    if (g_conference)
    {
        g_conference->Command("quit");
        g_conference->Stop();
        delete g_conference;
        g_conference = nullptr;
    }
}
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
    state.SetLabel(std::string(row.name) + (g_inConference ? " 24 remote participants" : " no conference"));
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
    // A private X server for the framework object's windows, named before the client starts.
    if (access("/usr/bin/Xvfb", X_OK) == 0)
    {
        g_server = new KemX11TestServer();
        if (g_server->Start(1280, 800, false))
            setenv("DISPLAY", g_server->Display().c_str(), 1);
        else
        {
            delete g_server;
            g_server = nullptr;
        }
    }
    const int status = KemBenchRunWithClient(argc, argv, "zivra-stats-bench",
        [] {
            g_inConference = g_server && JoinConference();
            if (!g_inConference)
                fprintf(stderr, "no conference with %u remote participants: the rows run without one\n", kRemotes);
            // The pass works only in the call states with media; with statistics enabled it
            // writes the "AppStats" lines and reads every participant's byte counts.
            AppLogic* logic = ZivraClientGetLogic();
            logic->callState = APP_STATE_JOINED;
            logic->requests.statisticsEnabled = true;
            g_list.startIndex = 0;
        },
        [] {
            AppLogic* logic = ZivraClientGetLogic();
            logic->requests.statisticsEnabled = false;
            logic->callState = APP_STATE_IDLE;
            LeaveConference();
        });
    // A thread of the stopped library still connected to the display raises SIGTERM once the
    // server goes (the display lost); the run is over by then.
    signal(SIGTERM, SIG_IGN);
    delete g_server;
    return status;
}
