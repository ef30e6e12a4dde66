/*
 * Converts an NTP stamp by scaling seconds and fraction separately, so neither product overflows.
 */
#include "RateShaper/KemNtpTime.h"

KemTime KemNtpTimeToTime(uint64_t ntpTime)
{
    const int64_t seconds = (int64_t)(ntpTime >> 32) - 2208988800ll;
    const uint64_t fraction = ((ntpTime & 0xFFFFFFFFull) * 1000000000ull) >> 32;
    return seconds * 1000000000ll + (int64_t)fraction;
}
