#include "RateShaper/KemClockRateTracker.h"

#include "Os/KemLog.h"
#include "RateShaper/KemRateTracker.h"

namespace
{
// True when timestamp lies before the newest stored sample (signed 32-bit difference).
bool SteppedBack(const KemClockRateTracker* tracker, uint32_t timestamp)
{
    const KemClockRateTrackerSample* newest = KemDeque_KemClockRateTrackerSampleBack(&tracker->samples);
    return newest && (int32_t)(timestamp - newest->timestamp) < 0;
}
} // namespace

KemClockRateTracker* KemClockRateTrackerConstruct(KemClockRateTracker* tracker, uint32_t historyWindowSize,
                                                  KemAllocator* allocator)
{
    KemDeque_KemClockRateTrackerSampleConstructDefault(&tracker->samples, allocator);
    tracker->historyWindowSize = historyWindowSize ? historyWindowSize : 1;
    return tracker;
}

void KemClockRateTrackerDestruct(KemClockRateTracker* tracker)
{
    KemDeque_KemClockRateTrackerSampleDestruct(&tracker->samples);
}

void KemClockRateTrackerClear(KemClockRateTracker* tracker)
{
    KemDeque_KemClockRateTrackerSampleClear(&tracker->samples);
}

bool KemClockRateTrackerUpdate(KemClockRateTracker* tracker, uint32_t timestamp, KemTime now)
{
    if (SteppedBack(tracker, timestamp))
        KemClockRateTrackerClear(tracker);
    KemClockRateTrackerSample sample = {now, timestamp};
    // A full history has its storage, so the push after the drop cannot fail; only the
    // first allocation can, and then nothing was dropped.
    if (KemDeque_KemClockRateTrackerSampleSize(&tracker->samples) >= tracker->historyWindowSize)
        KemDeque_KemClockRateTrackerSamplePopFront(&tracker->samples);
    return KemDeque_KemClockRateTrackerSamplePushBack(&tracker->samples, &sample);
}

uint32_t KemClockRateTrackerGetRate(KemClockRateTracker* tracker, uint32_t timestamp, KemTime now)
{
    if (SteppedBack(tracker, timestamp))
    {
        KemClockRateTrackerClear(tracker);
        return 0;
    }
    uint64_t sum = 0;
    uint32_t counted = 0;
    uint32_t n = KemDeque_KemClockRateTrackerSampleSize(&tracker->samples);
    for (uint32_t i = 0; i < n; ++i)
    {
        const KemClockRateTrackerSample* s = KemDeque_KemClockRateTrackerSampleAt(&tracker->samples, i);
        int64_t dt = now - s->time;
        if (dt == 0)
        {
            if (s->timestamp != timestamp)
                KEM_LOG_WARNING(KemRateTrackerGetLogCategory(),
                                "Clock rate tracker previous sample %lu and current sample %lu are both at monotonic "
                                "time %lld.%09ld -- time resolution problem?",
                                (unsigned long)s->timestamp, (unsigned long)timestamp,
                                (long long)(now / KEM_TIME_NS_PER_S), (long)(now % KEM_TIME_NS_PER_S));
            continue;
        }
        // Timestamps never lie before a stored one here, so only a clock that ran backwards
        // (dt < 0) could make a rate negative; such a sample says nothing and is left out.
        if (dt < 0)
            continue;
        uint64_t rate = (uint64_t)(timestamp - s->timestamp) * 1000000000ull / (uint64_t)dt;
        sum += rate;
        ++counted;
    }
    if (!counted)
        return 0;
    uint64_t mean = sum / counted;
    return mean > UINT32_MAX ? UINT32_MAX : (uint32_t)mean;
}
