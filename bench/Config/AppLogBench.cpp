// A log record through the client's file listener (INFO and DEBUG, files of 1 MB so the run
// rotates) beside a plain snprintf + fwrite + fflush of a line of the same length into a file
// of the same folder. Each reports the mean and the 99th percentile per record.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Os/KemLog.h"
#include "Os/KemOs.h"
#include "app/Config/AppFileLogListener.h"
#include "app/Config/AppLog.h"

namespace
{

// Kept for the whole run (the clean-up at exit still needs it).
const std::string& Folder()
{
    static const std::string* folder = [] {
        char tmpl[] = "/tmp/app-log-bench-XXXXXX";
        return new std::string(mkdtemp(tmpl));
    }();
    return *folder;
}

template <typename F> void Timed(benchmark::State& state, F record)
{
    std::vector<double> ns;
    ns.reserve(1 << 20);
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        record();
        ns.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ns.begin(), ns.end());
    if (!ns.empty())
        state.counters["p99_ns"] = ns[ns.size() * 99 / 100];
}

void BM_FileListener(benchmark::State& state)
{
    KemOsInitialize();
    AppFileLogListenerSetMaxFiles(3);
    AppFileLogListener l;
    if (!AppFileLogListenerConstruct(&l, Folder().c_str(), "Bench_", 1000000, KemAllocatorGetDefault()))
    {
        state.SkipWithError("no log file");
        return;
    }
    const bool debug = state.range(0) != 0;
    KemLogListenerApplyConfig(&l.file.base, debug ? "debug@App" : "info@App", false);
    KemLogAddListener(&l.file.base);
    int i = 0;
    Timed(state, [&] {
        if (debug)
            KEM_LOG_DEBUG(AppLogCategory(), "benchmark record number %d with some text", ++i);
        else
            KEM_LOG_INFO(AppLogCategory(), "benchmark record number %d with some text", ++i);
    });
    KemLogRemoveListener(&l.file.base);
    AppFileLogListenerDestruct(&l);
    KemOsUninitialize();
}

void BM_SnprintfFwriteFflush(benchmark::State& state)
{
    FILE* f = fopen((Folder() + "/plain.log").c_str(), "w");
    int i = 0;
    char line[256];
    Timed(state, [&] {
        const int n = snprintf(line, sizeof(line),
                               "12-15 09:00:00.000 INFO  App           benchmark record number %-28d [ main, BM, "
                               "AppLogBench.cpp:60 ]\n",
                               ++i);
        fwrite(line, 1, (size_t)n, f);
        fflush(f);
        if (ftell(f) > 1000000)
            rewind(f);
    });
    fclose(f);
}

struct Cleanup
{
    ~Cleanup()
    {
        const std::string cmd = "rm -rf '" + Folder() + "'";
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", Folder().c_str());
    }
} g_cleanup;

} // namespace

BENCHMARK(BM_FileListener)->Arg(0)->Arg(1)->ArgName("debug");
BENCHMARK(BM_SnprintfFwriteFflush);
