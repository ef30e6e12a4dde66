// KemClock: where an object that schedules takes its "now" from. The timer manager reads
// every time through one, so that tests can put a virtual clock in place of the
// monotonic clock and advance it instead of waiting. The record is two words, copied by
// whoever keeps it; the context must live as long as any copy is used.
#pragma once

#include "Os/KemOsTypes.h"

// Returns the current time in nanoseconds on the clock's monotonic time base.
typedef KemTime (*KemClockNowFunc)(void* context);

struct KemClock
{
    KemClockNowFunc now;
    void* context;
};

// Fills the two fields and returns the clock.
KemClock* KemClockConstruct(KemClock* clock, KemClockNowFunc now, void* context);
// The process's monotonic clock (KemTimeGetCurrentMonotonicTime); valid for the whole process.
const KemClock* KemClockGetMonotonic();
// The wall clock (KemTimeGetCurrentWallClockTime), for times that name things a person reads
// (log file names); valid for the whole process.
const KemClock* KemClockGetWallClock();
// The calling thread's processor time (nanoseconds it has run, whatever thread reads it: each
// reading is of the reader's own thread); valid for the whole process. What a piece of work
// cost its thread, without the time the thread waited or was held off its processor.
const KemClock* KemClockGetThreadCpu();
// Reads the clock.
inline KemTime KemClockNow(const KemClock* clock)
{
    return clock->now(clock->context);
}
