// KemRateTracker: how much of something (bytes, bits, packets) passed in a sliding window,
// kept in a ring of 50 buckets of window / 50 each. Embedded by value in senders,
// receivers, connections and the rate shaper's slots; updated by one thread, read by others.
// Cheap until used: construction stores the settings and makes the tracker's lock, the
// first update allocates the ring. A global lock serialises allocation, copy and
// destruction; it is taken before a tracker's lock. Queries of an idle tracker take no lock.
// Rates are amounts per second, computed in 64 bits over the full window and returned as
// their low 32 bits. Times are KemTime nanoseconds; "now" is KemRateShaperNow().
#pragma once

#include <atomic>
#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemMutex.h"
#include "Os/KemOsTypes.h"

#define KEM_RATE_TRACKER_NumSampleBuckets 50

struct KemRateTrackerSampleBucket
{
    KemTime startTime; // first sample of the bucket
    KemTime endTime;   // last sample of the bucket
    uint32_t totalAmount;
    uint32_t maxSample;
    uint32_t numSamples;
};

struct KemRateTracker
{
    KemRateTrackerSampleBucket* sampleBucket; // the ring; null until the first update and after a free
    std::atomic<uint8_t> constructed;         // the ring was allocated by the first update
    std::atomic<uint8_t> destructing;         // no allocation any more
    uint32_t tailIdx;                         // newest bucket, receives samples
    uint32_t headIdx;                         // oldest bucket in use
    std::atomic<uint32_t> totalAmount;        // sum held, modulo 2^32 (read without lock by GetTotal)
    uint32_t sampleCount;
    std::atomic<uint32_t> bucketCount;        // 0 to 50; read without lock by the queries
    KemMutex lock;                            // lives from construction to destruction
    KemTime window;
    KemAllocator* allocator;
    KemTime width; // window / 50, kept so that an update divides nothing
};

// Registers "KemRateTracker" and creates the global lock; false when the category cannot be
// registered. Called by KemRateShaperInitialize.
bool KemRateTrackerInitialize();
void KemRateTrackerUninitialize();
// The "KemRateTracker" category, shared by the clock-rate tracker.
int KemRateTrackerGetLogCategory();

// Stores the window (1 s, 2 s or 60 ms in practice; at least 50 ns) and the allocator of the
// ring; allocates nothing. Returns tracker.
KemRateTracker* KemRateTrackerConstruct(KemRateTracker* tracker, KemTime window, KemAllocator* allocator);
// The settings of source, and a copy of its ring when it has one; null when the ring cannot
// be allocated (nothing left to destruct then).
KemRateTracker* KemRateTrackerConstructCopy(KemRateTracker* tracker, KemRateTracker* source);
// Frees the ring and the lock; the tracker records nothing afterwards. Concurrent queries
// must have ended before the record itself goes away.
void KemRateTrackerDestruct(KemRateTracker* tracker);

// Adds amount at time; returns 0. A sample more than window / 50 older than the newest is
// still counted (and logged).
uint32_t KemRateTrackerUpdate(KemRateTracker* tracker, uint32_t amount, KemTime time);
// The same, returning the rate at time including the sample.
uint32_t KemRateTrackerUpdateAndGetRate(KemRateTracker* tracker, uint32_t amount, KemTime time);
// count samples (amounts[i] at times[i], in order) under one lock round trip; the same result
// as count calls of KemRateTrackerUpdate.
void KemRateTrackerUpdateSeries(KemRateTracker* tracker, const uint32_t* amounts, const KemTime* times,
                                uint32_t count);
// KemRateTrackerUpdate at now.
uint32_t KemRateTrackerUpdateNow(KemRateTracker* tracker, uint32_t amount);
// Drops the samples that left the window at time, then the amount held per second of window.
uint32_t KemRateTrackerGetRateAtTime(KemRateTracker* tracker, KemTime time);
uint32_t KemRateTrackerGetRate(KemRateTracker* tracker);
// Average sample held at time (integer division), 0 without samples.
uint32_t KemRateTrackerGetAverageSample(KemRateTracker* tracker, KemTime time);
// Largest sample of the buckets held at time, the newest bucket included; 0 without samples.
uint32_t KemRateTrackerGetMaxSample(KemRateTracker* tracker, KemTime time);
// Amount held per second of the time the held samples actually span (first to last sample);
// 0 when they span no time.
uint32_t KemRateTrackerGetCollectedRate(KemRateTracker* tracker);
KemTime KemRateTrackerGetWindow(const KemRateTracker* tracker);
// The amount held, without clean-up.
uint32_t KemRateTrackerGetTotal(const KemRateTracker* tracker);
// Forgets every sample; the ring stays.
void KemRateTrackerReset(KemRateTracker* tracker);
// Allocates the ring of a tracker that was freed; false when it has one, was never used, or
// the allocation fails.
bool KemRateTrackerAllocate(KemRateTracker* tracker);
// Frees the ring (updates then fail until KemRateTrackerAllocate); alreadyLocked when the
// caller holds the global lock and the tracker's lock.
void KemRateTrackerFree(KemRateTracker* tracker, bool alreadyLocked);
