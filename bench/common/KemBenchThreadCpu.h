// The calling thread's processor time for the benchmarks that weigh what a piece of work cost
// the thread that did it, without its waits.
#pragma once

#include "Os/KemClock.h"

// Seconds of processor time the calling thread has run.
inline double KemBenchThreadCpuSeconds()
{
    return double(KemClockNow(KemClockGetThreadCpu())) * 1e-9;
}
