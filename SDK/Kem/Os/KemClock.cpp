#include "Os/KemClock.h"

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
