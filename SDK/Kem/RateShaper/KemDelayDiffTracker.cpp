/*
 * Measures how packet delay drifts against the oldest packet of a sliding window and smooths the
 * result. KemDelayDiffTrackerCalculateDelayDiff hands each packet to
 * KemDelayDiffTrackerAddPacket_, which filters and stores it, trims the window and moves the
 * reference; only when that returns true are the differences averaged and fed to the
 * head-of-line-blocking state. Construct has to succeed first, because it reserves the window. The
 * process-wide thresholds are atomic and separate from the per-tracker pair that the state
 * compares against.
 */
#include "RateShaper/KemDelayDiffTracker.h"

#include <atomic>

#include "Os/KemLog.h"

namespace
{
KEM_LOG_CATEGORY(Category, "KemDelayDiffTracker", "Delay Difference Calculation")

const uint32_t kSlots = 101;
const int64_t kSecond = 1000000000;
const int64_t kSystemDelayLimit = 50000000;

std::atomic<int64_t> g_holbTrigger{200000000};
std::atomic<int64_t> g_holbRecovery{2000000};

// Arrival times are local, but a caller's odd value must not overflow the differences.
int64_t Diff(int64_t a, int64_t b)
{
    // Overflow needs operands of opposite sign, so a > b alone tells which end to saturate to:
    // INT64_MAX minus -1 gives INT64_MAX.
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r))
        return a > b ? INT64_MAX : INT64_MIN;
    return r;
}

// A new sample weighs 1/16: from 0, one sample of 16,000,000 gives 1,000,000 and a second equal
// one 1,937,500.
int64_t Average(int64_t old, int64_t sample)
{
    // (15 × old + sample) >> 4 with an arithmetic shift; the inputs are bounded to about ±2^40
    // by the window and the clamps, so the sum fits.
    return (15 * old + sample) >> 4;
}

void Initial(KemDelayDiffTracker* x)
{
    x->window = 1000000000u;
    x->minSpacing = 10000000u;
    x->referenceArrival = 0;
    x->referenceSendTime = 0;
    x->lastArrival = 0;
    x->avgDelayDiff = 0;
    x->avgClampedDelayDiff = 0;
    x->avgArrivalDiff = kSecond;
    x->clampCeiling = 100000000;
    x->clampFloor = -100000000;
    x->holbTrigger = 20000000;
    x->holbRecovery = 10000000;
    x->holbHold = 200000000;
    x->holbSince = 0;
    x->reportClamped = true;
}
} // namespace

bool KemDelayDiffTrackerCategoriesInitialize()
{
    return Category() >= 0;
}

int KemDelayDiffTrackerGetLogCategory()
{
    return Category();
}

KemDelayDiffTracker* KemDelayDiffTrackerConstruct(KemDelayDiffTracker* x, KemAllocator* allocator)
{
    KemDeque_KemDelayDiffTrackerSampleConstructDefault(&x->samples, allocator);
    // Samples 10 ms apart over 1 s, both ends counted, make 1,000 / 10 + 1 = 101 slots.
    if (!KemDeque_KemDelayDiffTrackerSampleReserve(&x->samples, kSlots))
        return nullptr;
    Initial(x);
    return x;
}

void KemDelayDiffTrackerDestruct(KemDelayDiffTracker* x)
{
    KemDeque_KemDelayDiffTrackerSampleDestruct(&x->samples);
    Initial(x);
}

void KemDelayDiffTrackerReset(KemDelayDiffTracker* x)
{
    x->window = 1000000000u;
    x->minSpacing = 10000000u;
    x->avgDelayDiff = 0;
    x->avgClampedDelayDiff = 0;
    x->avgArrivalDiff = kSecond;
    x->clampCeiling = kSecond;
    x->clampFloor = -kSecond;
    x->holbHold = 200000000;
    x->holbSince = 0;
    x->reportClamped = true;
}

void KemDelayDiffTrackerSetLevel(KemDelayDiffTracker* x, int level)
{
    if (level == 0)
    {
        x->holbTrigger = 20000000;
        x->holbRecovery = 10000000;
    }
    else if (level == 2)
    {
        x->holbTrigger = 80000000;
        x->holbRecovery = 40000000;
    }
    else
    {
        x->holbTrigger = 50000000;
        x->holbRecovery = 25000000;
    }
}

void KemDelayDiffTrackerSetHolbThreshold(int64_t trigger, int64_t recovery)
{
    g_holbTrigger.store(trigger, std::memory_order_relaxed);
    g_holbRecovery.store(recovery, std::memory_order_relaxed);
    KEM_LOG_INFO(Category(), "HOLB trigger threshold = %d and recovery threshold = %d", (int)trigger, (int)recovery);
}

void KemDelayDiffTrackerGetHolbThreshold(int64_t* trigger, int64_t* recovery)
{
    *trigger = g_holbTrigger.load(std::memory_order_relaxed);
    *recovery = g_holbRecovery.load(std::memory_order_relaxed);
}

bool KemDelayDiffTrackerAddPacket_(const KemSocketListenerPacketInfo* info, KemDelayDiffTracker* x, uint32_t sendTime,
                                   KemTime arrival)
{
    if (info && info->firstSeen != INT64_MAX)
    {
        int64_t late = Diff(arrival, info->firstSeen);
        // More than 50 ms spent inside this host would pass for network delay, so such a packet is
        // dropped before it touches the window.
        if (late > kSystemDelayLimit)
        {
            KEM_LOG_INFO(Category(), "Packet discarded due to system delay of %d ms", (int)(late / 1000000));
            return false;
        }
    }
    KemDelayDiffTrackerSample sample{arrival, sendTime};
    if (KemDeque_KemDelayDiffTrackerSampleEmpty(&x->samples))
    {
        x->referenceArrival = arrival;
        x->referenceSendTime = sendTime;
        x->lastArrival = arrival;
        KemDeque_KemDelayDiffTrackerSamplePushBack(&x->samples, &sample);
        return false;
    }
    // Order is judged by arrival, not by send time, which keeps the deque sorted with its oldest
    // sample in front.
    if (arrival < x->lastArrival)
    {
        KEM_LOG_INFO(Category(), "packet being discarded. OOO packet");
        return false;
    }
    if (Diff(arrival, x->lastArrival) < (int64_t)x->minSpacing)
        return false;
    // A sample that cannot be stored is lost; the window goes on with what it holds.
    KemDeque_KemDelayDiffTrackerSamplePushBack(&x->samples, &sample);
    x->lastArrival = arrival;
    // The size test keeps at least one sample, however long the gap before this packet was.
    while (KemDeque_KemDelayDiffTrackerSampleSize(&x->samples) >= 2 &&
           Diff(arrival, KemDeque_KemDelayDiffTrackerSampleFront(&x->samples)->arrival) > (int64_t)x->window)
        KemDeque_KemDelayDiffTrackerSamplePopFront(&x->samples);
    uint32_t size = KemDeque_KemDelayDiffTrackerSampleSize(&x->samples);
    if (size >= 2)
    {
        const KemDelayDiffTrackerSample* oldest = KemDeque_KemDelayDiffTrackerSampleFront(&x->samples);
        x->referenceArrival = oldest->arrival;
        x->referenceSendTime = oldest->sendTime;
    }
    int64_t span = Diff(x->lastArrival, x->referenceArrival);
    // Above 1 s only after a long gap: trimming left a single sample, so the reference is still
    // the old one, and the average restarts from 1 ms.
    if (span > kSecond)
        x->avgDelayDiff = 1000000;
    // With packets 20 ms apart, five samples span only 80 ms; the 200 ms rule then holds back the
    // result until the eleventh.
    return size >= 5 && span >= 200000000;
}

bool KemDelayDiffTrackerCalculateDelayDiff(KemDelayDiffTracker* x, uint32_t sendTime, const char* name,
                                           KemTime arrival, const KemSocketListenerPacketInfo* info)
{
    if (!KemDelayDiffTrackerAddPacket_(info, x, sendTime, arrival))
        return false;
    // The signed 32-bit difference carries the measure across the wrap of the µs counter.
    int64_t tsDiff = (int64_t)(int32_t)(sendTime - x->referenceSendTime) * 1000;
    int64_t arrivalDiff = Diff(arrival, x->referenceArrival);
    // A packet sent 100 ms after the reference and received 130 ms after it gives dd = 30 ms; a
    // constant offset between the two clocks cancels out.
    int64_t dd = Diff(arrivalDiff, tsDiff);
    if (dd > kSecond)
        KEM_LOG_WARNING(Category(),
                        "[%s]: Delay difference is too large: dd = %lld ns: tsDiff = %lld ns (%u us - %u us); "
                        "arrivalDiff = %lld ns (%lld ns - %lld ns)",
                        name ? name : "", (long long)dd, (long long)tsDiff, sendTime, x->referenceSendTime,
                        (long long)arrivalDiff, (long long)arrival, (long long)x->referenceArrival);
    // The cut bounds what one odd packet can do: from an average of 0 it moves avgDelayDiff by at
    // most 62.5 ms.
    if (dd > kSecond)
        dd = kSecond;
    if (dd < -kSecond)
        dd = -kSecond;
    int64_t w = dd;
    if (w > x->clampCeiling)
        w = x->clampCeiling;
    if (w < x->clampFloor)
        w = x->clampFloor;
    x->avgClampedDelayDiff = Average(x->avgClampedDelayDiff, w);
    x->avgDelayDiff = Average(x->avgDelayDiff, dd);
    x->avgArrivalDiff = Average(x->avgArrivalDiff, arrivalDiff);

    const int64_t a = x->avgClampedDelayDiff;
    // A 20 ms trigger, the initial and level 0 value, also acts as a mark: the timer is not run
    // and the unclamped figure is chosen at once. Changing that number means changing it here too.
    if (x->holbTrigger == 20000000)
        x->reportClamped = false;
    else if (a > x->holbTrigger)
    {
        // The clamped average must exceed the trigger again holbHold (200 ms) or more after the
        // timer started. Values between recovery and trigger change nothing, so with 50/25 ms a
        // dip to 30 ms does not stop the timer.
        if (x->holbSince == 0)
            x->holbSince = arrival;
        else if (Diff(arrival, x->holbSince) >= x->holbHold)
            x->reportClamped = false;
    }
    else if (a < x->holbRecovery)
    {
        x->holbSince = 0;
        x->reportClamped = true;
    }
    return true;
}
