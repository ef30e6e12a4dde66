// KemTime clocks: a monotonic clock for intervals and deadlines and a wall clock
// (nanoseconds since 1970-01-01 UTC) for log records and dates, with the conversions
// the log and the timers need.
#pragma once

#include <cstdint>

#include "Os/KemOsTypes.h"

// A calendar time broken into fields, in the current time zone.
struct KemLocalTime
{
    uint16_t year;         // e.g. 2024
    uint16_t month;        // 1-12
    uint16_t dayOfWeek;    // 0 Sunday - 6 Saturday
    uint16_t day;          // 1-31
    uint16_t hour;         // 0-23
    uint16_t minute;       // 0-59
    uint16_t second;       // 0-59 (60 on a leap second)
    uint16_t milliseconds; // 0-999
};

// Start-up of the monotonic clock; false when the clock cannot be read. No counterpart.
bool KemTimeInitialize();

// Monotonic nanoseconds; only differences are meaningful. An unreadable clock is fatal.
KemTime KemTimeGetCurrentMonotonicTime();
// Nanoseconds since 1970-01-01 00:00 UTC.
KemTime KemTimeGetCurrentWallClockTime();

// (later - earlier) in whole milliseconds, truncated; 0 when later is before earlier,
// 0xFFFFFFFF when the interval does not fit 32 bits.
uint32_t KemTimeElapsedMilliseconds(KemTime later, KemTime earlier);

// Breaks a wall-clock time (truncated to 100 ns) into local calendar fields; returns
// out, or null when the time has no form in the local calendar.
KemLocalTime* KemTimeToLocalSystemTime(KemTime time, KemLocalTime* out);
