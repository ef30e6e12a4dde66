// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "RateShaper/KemRateTracker.h"

#include <cstring>

#include "Os/KemAssert.h"
#include "Os/KemLog.h"
#include "RateShaper/KemRateShaperModule.h"

namespace
{
// Sums amounts over a sliding time window, grouping samples into a ring of time buckets. An update
// goes through LockForUpdate, which allocates the ring on first use, and then Record adds to the
// newest bucket or opens the next one. The rate, average and maximum queries look at Idle without
// a lock, then lock the tracker, test constructed again and run CleanUp before they read the
// totals. Slots outside the used range stay zeroed, which is how Record recognises a new bucket.
const uint32_t kBuckets = KEM_RATE_TRACKER_NumSampleBuckets;

KEM_LOG_CATEGORY(Category, "KemRateTracker", "Rate tracker and calculator")

// Created on first use so that trackers work in any start-up order; never destroyed, so a
// tracker destroyed during process exit still finds it.
KemMutex* GlobalLock()
{
    static KemMutex* lock = [] {
        static KemMutex m;
        KemMutexConstruct(&m);
        return &m;
    }();
    return lock;
}

KemTime Width(const KemRateTracker* x)
{
    return x->width;
}

// Zeroes the buckets but keeps their memory. A null ring is accepted, because construction and
// FreeBuckets call this without one.
void ClearAll(KemRateTracker* x)
{
    x->tailIdx = 0;
    x->headIdx = 0;
    x->totalAmount.store(0, std::memory_order_relaxed);
    x->sampleCount = 0;
    x->bucketCount.store(0, std::memory_order_relaxed);
    if (x->sampleBucket)
        std::memset(x->sampleBucket, 0, sizeof(KemRateTrackerSampleBucket) * kBuckets);
}

// Under the tracker lock.
bool AllocateInternal(KemRateTracker* x)
{
    KemMutexGuard g(&x->lock);
    // An existing ring is refused, not replaced: overwriting the pointer would leak it and lose
    // its samples.
    if (x->sampleBucket)
    {
        KEM_LOG_WARNING(Category(), "Double memory allocation attempt");
        return false;
    }
    void* p = KemAllocatorAllocate(x->allocator, sizeof(KemRateTrackerSampleBucket) * kBuckets);
    if (!p)
        return false;
    x->sampleBucket = static_cast<KemRateTrackerSampleBucket*>(p);
    ClearAll(x);
    return true;
}

// The pointer is nulled before ClearAll, which would otherwise write into freed memory. The
// bucketCount of 0 then stops queries at Idle, before they reach the null ring.
void FreeBuckets(KemRateTracker* x)
{
    if (x->sampleBucket)
        KemAllocatorDeallocate(x->allocator, x->sampleBucket, sizeof(KemRateTrackerSampleBucket) * kBuckets);
    x->sampleBucket = nullptr;
    ClearAll(x);
}

// The first update's construction. A second thread that lost the race finds the tracker
// constructed and goes on to count its sample.
bool EnsureConstructed(KemRateTracker* x)
{
    KemMutexGuard g(GlobalLock());
    if (x->constructed.load(std::memory_order_relaxed))
        return true;
    if (x->destructing.load(std::memory_order_relaxed))
    {
        KEM_LOG_WARNING(Category(), "Rate Tracker internal construction failed: the object is being destructed");
        return false;
    }
    if (!AllocateInternal(x))
        return false;
    // Stored last, with release order: a thread that reads 1 with acquire order also sees the ring
    // pointer and the cleared indices.
    x->constructed.store(1, std::memory_order_release);
    return true;
}

// Under the tracker lock.
void CleanUp(KemRateTracker* x, KemTime now)
{
    if (x->bucketCount.load(std::memory_order_relaxed) == 0)
    {
        KEM_ASSERT(x->sampleCount == 0);
        return;
    }
    KEM_ASSERT(x->sampleBucket != NULL);
    KemRateTrackerSampleBucket* b = x->sampleBucket;
    // A time before the newest sample is raised to it, so the difference below cannot be negative.
    if (now < b[x->tailIdx].endTime)
        now = b[x->tailIdx].endTime;
    // When even the newest sample has left the window, everything goes in one step. A sample
    // exactly one window old is still held.
    if (now - b[x->tailIdx].endTime > x->window)
    {
        ClearAll(x);
        return;
    }
    uint32_t count = x->bucketCount.load(std::memory_order_relaxed);
    while (count > 0)
    {
        KemRateTrackerSampleBucket* h = &b[x->headIdx];
        // Age counts from the bucket's first sample, and the bucket leaves whole. With a 1 s
        // window and one bucket holding samples at 0 and 20 ms, a query at 1.001 s drops both,
        // although the second is only 981 ms old.
        KemTime age = now - h->startTime;
        // startTime can lie after now when a later sample stepped back in time and pulled endTime
        // below it.
        if (age < 0)
            age = 0;
        if (age <= x->window)
            break;
        x->totalAmount.store(x->totalAmount.load(std::memory_order_relaxed) - h->totalAmount,
                             std::memory_order_relaxed);
        x->sampleCount -= h->numSamples;
        --count;
        // Zeroed so that Record finds the slot unused when the tail comes round again.
        std::memset(h, 0, sizeof *h);
        if (count > 0)
            x->headIdx = (x->headIdx + 1) % kBuckets;
    }
    x->bucketCount.store(count, std::memory_order_relaxed);
    if (count == 0)
    {
        x->tailIdx = x->headIdx = 0;
        x->sampleCount = 0;
        x->totalAmount.store(0, std::memory_order_relaxed);
    }
}

uint32_t RateLocked(KemRateTracker* x, KemTime time)
{
    CleanUp(x, time);
    if (x->bucketCount.load(std::memory_order_relaxed) == 0 || x->window <= 0)
        return 0;
    // The largest total, 2^32 - 1, gives about 4.29e18, which fits the signed 64-bit limit of
    // about 9.22e18. A total of 1000 in a 60 ms window gives 1000 * 1e9 / 60,000,000 = 16,666.
    uint64_t product = (uint64_t)x->totalAmount.load(std::memory_order_relaxed) * 1000000000ull;
    return (uint32_t)((int64_t)product / (int64_t)x->window);
}

// Gives 0 for a single sample and can be negative after a step back in time, so the caller tests
// the span before dividing.
KemTime CollectionTime(const KemRateTracker* x)
{
    if (x->bucketCount.load(std::memory_order_relaxed) == 0)
        return 0;
    const KemRateTrackerSampleBucket* b = x->sampleBucket;
    KEM_ASSERT((b[x->tailIdx].numSamples > 0) && (b[x->headIdx].numSamples > 0));
    return b[x->tailIdx].endTime - b[x->headIdx].startTime;
}

// The lock-free look every query makes first, so that an idle tracker costs nothing.
bool Idle(const KemRateTracker* x)
{
    // Only a hint: constructed can change before the lock is taken, so callers test it again under
    // the lock.
    return !x->constructed.load(std::memory_order_acquire) || x->bucketCount.load(std::memory_order_relaxed) == 0;
}

// The lock-taking part of an update: false (nothing to record) when the tracker cannot take
// samples. On true the tracker lock is held.
bool LockForUpdate(KemRateTracker* x)
{
    KEM_ASSERT(x);
    if (!x->constructed.load(std::memory_order_acquire))
    {
        if (x->destructing.load(std::memory_order_acquire) || !EnsureConstructed(x))
            return false;
    }
    KemMutexLock(&x->lock);
    if (!x->constructed.load(std::memory_order_relaxed))
    {
        KemMutexUnlock(&x->lock); // destructed meanwhile
        return false;
    }
    // Reached after KemRateTrackerFree, which leaves constructed at 1, so the first-use allocation
    // above is skipped.
    if (!x->sampleBucket)
    {
        KemMutexUnlock(&x->lock);
        KEM_LOG_WARNING(Category(), "Failed to update Rate Tracker: buffer is not allocated");
        return false;
    }
    return true;
}

// Under the tracker lock, with the ring allocated: count samples in order. The indices and
// totals live in locals for the run and are stored once at its end.
void Record(KemRateTracker* x, const uint32_t* amounts, const KemTime* times, uint32_t n)
{
    KemRateTrackerSampleBucket* b = x->sampleBucket;
    const KemTime width = Width(x);
    uint32_t count = x->bucketCount.load(std::memory_order_relaxed);
    uint32_t tail = x->tailIdx, head = x->headIdx;
    uint32_t total = x->totalAmount.load(std::memory_order_relaxed);
    uint32_t samples = x->sampleCount;
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t amount = amounts[i];
        const KemTime time = times[i];
        KemRateTrackerSampleBucket* t = &b[tail];
        if (count != 0)
        {
            // Positive when the sample is older than the newest one. Beyond one width this is
            // logged, and the sample still joins the newest bucket.
            const KemTime back = t->endTime - time;
            if (back > width)
                KEM_LOG_INFO(Category(), "Time has gone backwards by %d.%03d ms", (int)(back / 1000000),
                             (int)((back % 1000000) / 1000));
            KemTime since = time - t->startTime;
            if (since < 0)
                since = 0;
            // With a 20 ms width and a bucket begun at 100 ms, a sample at 120 ms stays and one at
            // 121 ms opens the next slot. A long pause also advances by just one slot; empty
            // buckets are not stored.
            if (since > width)
            {
                tail = tail + 1 == kBuckets ? 0 : tail + 1;
                // The ring is full, so the oldest bucket makes room. It began 50 steps of more
                // than one width ago, so, apart from rounding in the width, it had left the window
                // anyway.
                if (tail == head)
                {
                    KEM_ASSERT(count == KEM_RATE_TRACKER_NumSampleBuckets);
                    --count;
                    total -= b[head].totalAmount;
                    samples -= b[head].numSamples;
                    head = head + 1 == kBuckets ? 0 : head + 1;
                    std::memset(&b[tail], 0, sizeof b[0]);
                }
                t = &b[tail];
            }
        }
        t->endTime = time;
        // Only a fresh bucket gets a start time and raises count. The very first sample also lands
        // here, in slot 0, without a step.
        if (t->numSamples == 0)
        {
            t->startTime = time;
            ++count;
        }
        ++t->numSamples;
        t->totalAmount += amount;
        if (amount > t->maxSample)
            t->maxSample = amount;
        ++samples;
        total += amount;
    }
    x->tailIdx = tail;
    x->headIdx = head;
    x->sampleCount = samples;
    x->totalAmount.store(total, std::memory_order_relaxed);
    x->bucketCount.store(count, std::memory_order_relaxed);
}

// The rate is worked out under the same lock as the sample, so no other update comes between.
// Without wantRate no CleanUp runs, and expired buckets stay until a query or a full ring removes
// them.
uint32_t DoUpdate(KemRateTracker* x, uint32_t amount, KemTime time, bool wantRate)
{
    if (!LockForUpdate(x))
        return 0;
    Record(x, &amount, &time, 1);
    const uint32_t rate = wantRate ? RateLocked(x, time) : 0;
    KemMutexUnlock(&x->lock);
    return rate;
}
} // namespace

int KemRateTrackerGetLogCategory()
{
    return Category();
}

bool KemRateTrackerInitialize()
{
    // Called for its side effect: the mutex exists from here on.
    GlobalLock();
    return Category() >= 0;
}

void KemRateTrackerUninitialize() {}

KemRateTracker* KemRateTrackerConstruct(KemRateTracker* x, KemTime window, KemAllocator* allocator)
{
    KEM_ASSERT(x);
    KemMutexGuard g(GlobalLock());
    x->sampleBucket = nullptr;
    x->constructed.store(0, std::memory_order_relaxed);
    x->destructing.store(0, std::memory_order_relaxed);
    x->window = window;
    x->width = window / (KemTime)kBuckets;
    x->allocator = allocator ? allocator : KemAllocatorGetDefault();
    ClearAll(x);
    // A recursive pthread mutex is initialised in place without allocating.
    KemMutexConstruct(&x->lock);
    return x;
}

KemRateTracker* KemRateTrackerConstructCopy(KemRateTracker* x, KemRateTracker* source)
{
    KEM_ASSERT(x && source);
    KemRateTrackerConstruct(x, source->window, source->allocator);
    KemMutexGuard g(GlobalLock());
    // Held through the copy so that ring, indices and totals belong to one state of source.
    KemMutexGuard s(&source->lock);
    // A source without a ring, unused or freed, leaves x as newly constructed; x then allocates at
    // its own first update.
    if (!source->constructed.load(std::memory_order_relaxed) || !source->sampleBucket)
        return x;
    if (!AllocateInternal(x))
    {
        KemMutexDestruct(&x->lock);
        return nullptr;
    }
    std::memcpy(x->sampleBucket, source->sampleBucket, sizeof(KemRateTrackerSampleBucket) * kBuckets);
    x->tailIdx = source->tailIdx;
    x->headIdx = source->headIdx;
    x->totalAmount.store(source->totalAmount.load(std::memory_order_relaxed), std::memory_order_relaxed);
    x->sampleCount = source->sampleCount;
    x->bucketCount.store(source->bucketCount.load(std::memory_order_relaxed), std::memory_order_relaxed);
    x->constructed.store(1, std::memory_order_release);
    return x;
}

void KemRateTrackerDestruct(KemRateTracker* x)
{
    KEM_ASSERT(x);
    {
        KemMutexGuard g(GlobalLock());
        x->destructing.store(1, std::memory_order_release);
        KemMutexGuard t(&x->lock);
        FreeBuckets(x);
        x->constructed.store(0, std::memory_order_release);
    }
    // Outside the block, because the guard above must unlock the mutex before it is destroyed.
    KemMutexDestruct(&x->lock);
}

uint32_t KemRateTrackerUpdate(KemRateTracker* x, uint32_t amount, KemTime time)
{
    return DoUpdate(x, amount, time, false);
}

uint32_t KemRateTrackerUpdateAndGetRate(KemRateTracker* x, uint32_t amount, KemTime time)
{
    return DoUpdate(x, amount, time, true);
}

void KemRateTrackerUpdateSeries(KemRateTracker* x, const uint32_t* amounts, const KemTime* times, uint32_t count)
{
    // An empty series returns before LockForUpdate, so it does not allocate the ring.
    if (count == 0 || !LockForUpdate(x))
        return;
    Record(x, amounts, times, count);
    KemMutexUnlock(&x->lock);
}

uint32_t KemRateTrackerUpdateNow(KemRateTracker* x, uint32_t amount)
{
    return DoUpdate(x, amount, KemRateShaperNow(), false);
}

uint32_t KemRateTrackerGetRateAtTime(KemRateTracker* x, KemTime time)
{
    if (Idle(x))
        return 0;
    KemMutexGuard g(&x->lock);
    if (!x->constructed.load(std::memory_order_relaxed))
        return 0;
    return RateLocked(x, time);
}

uint32_t KemRateTrackerGetRate(KemRateTracker* x)
{
    return KemRateTrackerGetRateAtTime(x, KemRateShaperNow());
}

uint32_t KemRateTrackerGetAverageSample(KemRateTracker* x, KemTime time)
{
    if (Idle(x))
        return 0;
    KemMutexGuard g(&x->lock);
    if (!x->constructed.load(std::memory_order_relaxed))
        return 0;
    CleanUp(x, time);
    return x->sampleCount ? x->totalAmount.load(std::memory_order_relaxed) / x->sampleCount : 0;
}

uint32_t KemRateTrackerGetMaxSample(KemRateTracker* x, KemTime time)
{
    if (Idle(x))
        return 0;
    KemMutexGuard g(&x->lock);
    if (!x->constructed.load(std::memory_order_relaxed))
        return 0;
    CleanUp(x, time);
    // Maxima are kept per bucket, so walk the buckets in use from the oldest, wrapping at 50: head
    // 48 with count 4 visits 48, 49, 0, 1.
    uint32_t count = x->bucketCount.load(std::memory_order_relaxed);
    uint32_t best = 0;
    for (uint32_t i = 0, idx = x->headIdx; i < count; ++i, idx = (idx + 1) % kBuckets)
        if (x->sampleBucket[idx].maxSample > best)
            best = x->sampleBucket[idx].maxSample;
    return best;
}

uint32_t KemRateTrackerGetCollectedRate(KemRateTracker* x)
{
    if (Idle(x))
        return 0;
    KemMutexGuard g(&x->lock);
    if (!x->constructed.load(std::memory_order_relaxed))
        return 0;
    // Runs first so that span and total cover the same buckets. A total of 5,000 spread over 40 ms
    // gives 125,000 per second here, against 5,000 from the rate over a 1 s window.
    CleanUp(x, KemRateShaperNow());
    KemTime span = CollectionTime(x);
    if (span <= 0)
        return 0;
    uint64_t product = (uint64_t)x->totalAmount.load(std::memory_order_relaxed) * 1000000000ull;
    return (uint32_t)((int64_t)product / span);
}

KemTime KemRateTrackerGetWindow(const KemRateTracker* x)
{
    return x->window;
}

uint32_t KemRateTrackerGetTotal(const KemRateTracker* x)
{
    // Can still contain expired amounts, since updates alone do not run CleanUp.
    return x->totalAmount.load(std::memory_order_relaxed);
}

void KemRateTrackerReset(KemRateTracker* x)
{
    if (Idle(x))
        return;
    KemMutexGuard g(&x->lock);
    if (x->constructed.load(std::memory_order_relaxed))
        ClearAll(x);
}

bool KemRateTrackerAllocate(KemRateTracker* x)
{
    KemMutexGuard g(GlobalLock());
    // constructed stays 1 through a free, so freed trackers pass; an unused one gets its ring from
    // its first update instead.
    if (!x->constructed.load(std::memory_order_relaxed))
        return false;
    return AllocateInternal(x);
}

void KemRateTrackerFree(KemRateTracker* x, bool alreadyLocked)
{
    if (alreadyLocked)
    {
        FreeBuckets(x);
        return;
    }
    KemMutexGuard g(GlobalLock());
    KemMutexGuard t(&x->lock);
    FreeBuckets(x);
}
