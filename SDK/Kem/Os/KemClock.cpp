/*
 * Offers three constant clock records, for monotonic, wall-clock and per-thread processor time,
 * each pairing a reading function with a null context that the function ignores.
 */
#include "Os/KemClock.h"

#include <time.h>

#include "Os/KemTime.h"

namespace
{
KemTime MonotonicNow(void*)
{
    return KemTimeGetCurrentMonotonicTime();
}
const KemClock g_monotonic = {&MonotonicNow, nullptr};
KemTime WallClockNow(void*)
{
    return KemTimeGetCurrentWallClockTime();
}
const KemClock g_wallClock = {&WallClockNow, nullptr};
KemTime ThreadCpuNow(void*)
{
    timespec t;
    // A failed reading is reported as 0, which callers cannot tell from a real time of 0.
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0)
        return 0;
    // Seconds are converted to KemTime before multiplying, so the product is formed in that type.
    return KemTime(t.tv_sec) * KEM_TIME_NS_PER_S + KemTime(t.tv_nsec);
}
const KemClock g_threadCpu = {&ThreadCpuNow, nullptr};
} // namespace

KemClock* KemClockConstruct(KemClock* clock, KemClockNowFunc now, void* context)
{
    clock->now = now;
    clock->context = context;
    return clock;
}

const KemClock* KemClockGetMonotonic()
{
    return &g_monotonic;
}

const KemClock* KemClockGetWallClock()
{
    return &g_wallClock;
}

const KemClock* KemClockGetThreadCpu()
{
    return &g_threadCpu;
}
