// KemTime clocks: a monotonic clock for intervals and deadlines and a wall clock
// (nanoseconds since 1970-01-01 UTC) for log records and dates.
#pragma once

#include "Os/KemOsTypes.h"

// Monotonic nanoseconds; only differences are meaningful.
KemTime KemTimeGetCurrentMonotonicTime();
// Nanoseconds since 1970-01-01 00:00 UTC.
KemTime KemTimeGetCurrentWallClockTime();
