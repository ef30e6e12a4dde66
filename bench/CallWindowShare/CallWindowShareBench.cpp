// A window shared from the call window to the first picture a participant peer decodes, beside
// the capturer's own share of the same window to the same peer (call_window_share_bench.py: the
// real program signed in and joined to the program tests' local conference; xdotool chooses the
// window in the share drop-down; a participant peer started with the display shares it the
// second way). The script prints one "share ROAD MILLISECONDS" line per round; the medians are
// the counters "gui_ms" and "capturer_ms", and their ratio "x_capturer". KEM_BENCH_SHARE_ROUNDS
// sets the rounds of each (default 5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace
{

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_CallWindowShare(benchmark::State& state)
{
    setenv("ZD_EMCP_PEER", KEM_EMCP_PEER, 1);
    setenv("ZD_CONFERENCE_PEER", KEM_CONFERENCE_PEER, 1);
    setenv("ZD_PARTICIPANT_PEER", KEM_PARTICIPANT_PEER, 1);
    setenv("ZD_PORTAL_PEER", KEM_PORTAL_PEER, 1);
    // The sanitizer build's program: leaks are not this bench's business.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
    const std::string command = std::string("python3 -W ignore ") + KEM_SHARE_BENCH_SCRIPT + " " + KEM_DESKTOP_PROGRAM +
                                " " + KEM_SHARE_BENCH_ARTEFACTS + " 2>&1";
    for (auto _ : state)
    {
        FILE* out = popen(command.c_str(), "r");
        if (!out)
        {
            state.SkipWithError("cannot run the bench script");
            return;
        }
        std::map<std::string, std::vector<double>> rounds;
        char line[4096];
        while (fgets(line, sizeof line, out))
        {
            fputs(line, stdout);
            char road[64];
            double ms = 0;
            if (sscanf(line, "share %63s %lf", road, &ms) == 2)
                rounds[road].push_back(ms);
        }
        const int rc = pclose(out);
        if (rc != 0 || rounds["gui"].empty() || rounds["capturer"].empty())
        {
            state.SkipWithError("the bench script failed (its output is above)");
            return;
        }
        const double gui = Median(rounds["gui"]), capturer = Median(rounds["capturer"]);
        state.counters["gui_ms"] = gui;
        state.counters["capturer_ms"] = capturer;
        state.counters["x_capturer"] = capturer > 0 ? gui / capturer : 0;
    }
}
BENCHMARK(BM_CallWindowShare)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
