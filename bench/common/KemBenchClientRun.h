// The client library started for a user of its own around a benchmark run: a temporary home
// (XDG config and data folders and a log folder, the log at "fatal error"), the library started
// with a callback that drops every event, and the home removed after the stop.
#pragma once

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "ZivraClient.h"

// Runs the registered benchmarks with the library started; `started` runs after the start and
// `stopping` before the stop. `name` names the temporary home (/tmp/<name>-XXXXXX). Returns
// main's status: 1 when the library did not start.
inline int KemBenchRunWithClient(int argc, char** argv, const std::string& name, const std::function<void()>& started,
                                 const std::function<void()>& stopping = {})
{
    std::string pattern = "/tmp/" + name + "-XXXXXX";
    const std::string home = mkdtemp(pattern.data());
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    const std::string logs = home + "/log/";
    mkdir((home + "/config").c_str(), 0700);
    mkdir((home + "/data").c_str(), 0700);
    mkdir(logs.c_str(), 0700);
    ZivraClientLogSettings log{};
    log.dataDirectory = logs.c_str();
    log.levelsAndCategories = "fatal error";
    int status = 1;
    if (ZivraClientStart([](uint32_t, void*, uint32_t, void*) {}, nullptr, &log, 0, nullptr, nullptr, nullptr, false))
    {
        started();
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        if (stopping)
            stopping();
        ZivraClientStop();
        ZivraClientUninitialize();
        status = 0;
    }
    std::filesystem::remove_all(home);
    return status;
}
