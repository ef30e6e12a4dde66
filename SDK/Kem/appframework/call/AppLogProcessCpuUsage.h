// The CPU-usage log: a one-shot measurement on a short-lived thread ("CPUUSAGELOG_n", one at
// a time) that samples the processor time of every process, waits five seconds (cut short
// by AppLogProcessCpuUsageStop), samples again and logs the processes that used 5 % or more,
// and always the client's own process. Also tells whether the machine saves power.
//
// Log state: 0 idle, 1 measuring or starting, 2 waiting. Start, query and stop run on
// application threads under the module lock; the stop signal wakes the waiting thread.
#pragma once

#include <cstdint>

#include "Os/KemOsTypes.h"

// Creates the lock and the stop signal; state 0. False when either cannot be made.
bool AppLogProcessCpuUsageInitialize();
// Stops and joins a running measurement, then destroys the signal and the lock.
void AppLogProcessCpuUsageUninitialize();
// Starts one measurement; true when started or already running (logged), false while the
// client is not started or the thread cannot be made.
bool AppLogProcessCPUUsageThreadStart();
int32_t AppLogProcessCpuUsageGetState();
// Ends a measurement's wait; it then logs nothing and the state returns to 0.
void AppLogProcessCpuUsageStop();
// True while the platform's power profile saves power.
bool AppLogIsPowerSaverActive();

// Whether the client library is started (the measurement logs only then) and the wait
// between the samples. Null or 0 fields keep the defaults: always started, 5 s.
struct AppLogProcessCpuUsageSettings
{
    bool (*clientStarted)(void* context);
    void* context;
    KemTime wait;
};
void AppLogProcessCpuUsageConfigure(const AppLogProcessCpuUsageSettings* settings);

// A process's share of all processors over elapsed ns, in percent (not rounded).
double AppLogCpuUsagePercent(uint64_t before100ns, uint64_t after100ns, uint32_t processors, KemTime elapsed);
