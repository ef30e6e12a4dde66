// The headless client session of the end-to-end test (kem_headless::Session) held for a minute
// at 640x360 with media both ways: the CPU time per second of the client (zivra-client-driver:
// the library, its logic, capture, coding, SRTP, rendering under Xvfb) and of the participant
// peer (kem-participant-peer --app: the same media path without the application logic), both
// processes' resident memory at the end, and the join time from the manager's JoinConf to
// OUT 1200. The client's figures are also printed as ratios to the peer's ("x_peer_cpu",
// "x_peer_rss"). KEM_BENCH_CALL_SECONDS shortens or lengthens the call (default 60).
//
// The session runs in a network namespace of its own, as in the test; the program starts
// itself again inside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/clientdriver/KemHeadlessSession.h"

namespace
{

int CallSeconds()
{
    const char* v = getenv("KEM_BENCH_CALL_SECONDS");
    const int s = v ? atoi(v) : 0;
    return s > 0 ? s : 60;
}

void BM_HeadlessCall(benchmark::State& state)
{
    for (auto _ : state)
    {
        kem_headless::Session s({ZIVRA_CLIENT_DRIVER, KEM_PARTICIPANT_PEER, KEM_EMCP_PEER, KEM_PORTAL_PEER});
        std::string why;
        double joinSeconds = 0;
        if (!s.Prepare(&why) || !s.StartDriver() || !s.SignIn(&why) || !s.Join(&joinSeconds, &why) ||
            !s.StartFarEndMedia(&why) || !s.Driver("statistics on"))
        {
            state.SkipWithError(("the session did not come up: " + why).c_str());
            return;
        }
        const pid_t client = s.DriverPid(), peer = s.FarEndPid();
        const double client0 = kem_headless::CpuSeconds(client), peer0 = kem_headless::CpuSeconds(peer);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(CallSeconds()));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double clientCpu = (kem_headless::CpuSeconds(client) - client0) / wall;
        const double peerCpu = (kem_headless::CpuSeconds(peer) - peer0) / wall;
        const double clientRss = kem_headless::ResidentKiB(client) / 1024.0;
        const double peerRss = kem_headless::ResidentKiB(peer) / 1024.0;
        std::vector<std::string> stats;
        s.Driver("stats 0", 30, &stats);
        const std::string farVideo = s.Peer("received video"), farAudio = s.Peer("received audio");
        std::string order;
        s.Leave(&order, &why);
        s.SignOut(&why);
        int status = -1;
        double stopSeconds = 0;
        s.StopDriver(&status, &stopSeconds);

        state.counters["join_s"] = joinSeconds;
        state.counters["client_cpu_s_per_s"] = clientCpu;
        state.counters["peer_cpu_s_per_s"] = peerCpu;
        state.counters["x_peer_cpu"] = peerCpu > 0 ? clientCpu / peerCpu : 0;
        state.counters["client_rss_MiB"] = clientRss;
        state.counters["peer_rss_MiB"] = peerRss;
        state.counters["x_peer_rss"] = peerRss > 0 ? clientRss / peerRss : 0;
        state.counters["stop_s"] = stopSeconds;
        printf("last statistics: %s | far end decoded video %s audio %s | driver exit %d\n",
               stats.empty() ? "-" : stats.back().c_str(), farVideo.c_str(), farAudio.c_str(),
               WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
}
BENCHMARK(BM_HeadlessCall)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (!kem_headless::InNamespace())
    {
        const std::string missing = kem_headless::MissingTool();
        if (!missing.empty())
        {
            printf("HeadlessCallBench skipped: %s is not installed (scripts/install-deps)\n", missing.c_str());
            return 0;
        }
        std::string why;
        const int status = kem_headless::RunInNamespace(std::vector<std::string>(argv + 1, argv + argc), &why);
        if (status < 0)
        {
            printf("HeadlessCallBench skipped: %s\n", why.c_str());
            return 0;
        }
        return status;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
