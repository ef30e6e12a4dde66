#include "Os/KemTime.h"

#include <time.h>

#include "Os/KemAssert.h"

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
