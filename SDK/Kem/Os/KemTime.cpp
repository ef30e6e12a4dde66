/*
 * Reads the system clocks as nanoseconds and turns such times into elapsed milliseconds or local
 * calendar fields. The functions share no state. The calendar conversion goes through 100-ns units
 * counted from 1601, so that dates between 1601 and 1970 stay positive.
 */
#include "Os/KemTime.h"

#include <time.h>

#include "Os/KemAssert.h"

namespace
{
// 100-ns intervals from 1601-01-01 to 1970-01-01, the origin of the calendar conversion.
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;
constexpr int64_t kFileTimePerSecond = 10000000LL;
constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
} // namespace

bool KemTimeInitialize()
{
    struct timespec res;
    return clock_getres(CLOCK_MONOTONIC, &res) == 0;
}

KemTime KemTimeGetCurrentMonotonicTime()
{
    struct timespec ts;
    int ret = clock_gettime(CLOCK_MONOTONIC, &ts);
    if (ret != 0)
        KemAssertFail("ret", "KemTimeGetCurrentMonotonicTime", __FILE__, __LINE__);
    return (KemTime)ts.tv_sec * KEM_TIME_NS_PER_S + ts.tv_nsec;
}

KemTime KemTimeGetCurrentWallClockTime()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (KemTime)ts.tv_sec * KEM_TIME_NS_PER_S + ts.tv_nsec;
}

uint32_t KemTimeElapsedMilliseconds(KemTime later, KemTime earlier)
{
    if (later < earlier)
        return 0;
    // Unsigned difference: exact even when the signed one would overflow.
    uint64_t ms = ((uint64_t)later - (uint64_t)earlier) / (uint64_t)KEM_TIME_NS_PER_MS;
    // Caps instead of wrapping; the limit is reached after about 49.7 days.
    return ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)ms;
}

KemLocalTime* KemTimeToLocalSystemTime(KemTime time, KemLocalTime* out)
{
    // |time / 100| < 2^63 - epoch, so the sum cannot overflow.
    int64_t fileTime = time / 100 + kFileTimeUnixEpoch;
    if (fileTime < 0)
        return nullptr;
    // The dividend is not negative here, so quotient and remainder also suit dates before 1970: a
    // time of -1 ms gives second -1 and 999 ms, not second 0 and -1 ms.
    time_t seconds = (time_t)(fileTime / kFileTimePerSecond - kSecondsFrom1601To1970);
    struct tm tmv;
    if (!localtime_r(&seconds, &tmv))
        return nullptr;
    // The local offset can move a time at the very start of 1601 into 1600. out is written after
    // this last test, so a null return leaves it unchanged.
    if (tmv.tm_year + 1900 < 1601 || tmv.tm_year + 1900 > 30827)
        return nullptr;
    out->year = (uint16_t)(tmv.tm_year + 1900);
    out->month = (uint16_t)(tmv.tm_mon + 1);
    out->dayOfWeek = (uint16_t)tmv.tm_wday;
    out->day = (uint16_t)tmv.tm_mday;
    out->hour = (uint16_t)tmv.tm_hour;
    out->minute = (uint16_t)tmv.tm_min;
    out->second = (uint16_t)tmv.tm_sec;
    out->milliseconds = (uint16_t)((fileTime % kFileTimePerSecond) / 10000);
    return out;
}
