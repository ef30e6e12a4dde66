// KemNtpTime: NTP time stamps of RTCP sender reports as wall-clock KemTime.
#pragma once

#include <cstdint>

#include "Os/KemOsTypes.h"

// Seconds since 1900 in the high 32 bits and the fraction in units of 2^-32 s in the low 32
// bits, to nanoseconds since 1970-01-01 (negative before 1970); the fraction is rounded down
// to whole nanoseconds.
KemTime KemNtpTimeToTime(uint64_t ntpTime);
