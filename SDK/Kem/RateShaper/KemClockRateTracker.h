// KemClockRateTracker: how fast the RTP timestamps of shown pictures advance against the
// monotonic clock, in samples per second, as the mean over a short history of pictures. The
// video receive path asks it before showing each picture and stops showing pictures while the
// stream runs far faster than its nominal clock (a burst of late pictures). Not locked: the
// owner serialises every call. Logs to "KemRateTracker".
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemDeque.h"
#include "Os/KemOsTypes.h"

struct KemClockRateTrackerSample
{
    KemTime time;       // monotonic, ns
    uint32_t timestamp; // RTP
};

KEM_DEQUE_DEFINE(KemClockRateTrackerSample, KemClockRateTrackerSample);

struct KemClockRateTracker
{
    KemDeque_KemClockRateTrackerSample samples; // oldest first, at most historyWindowSize
    uint32_t historyWindowSize;
};

// Empty, no storage yet; keeps at most historyWindowSize samples (at least 1).
KemClockRateTracker* KemClockRateTrackerConstruct(KemClockRateTracker* tracker, uint32_t historyWindowSize,
                                                  KemAllocator* allocator);
void KemClockRateTrackerDestruct(KemClockRateTracker* tracker);
// Drops every sample, keeping the storage.
void KemClockRateTrackerClear(KemClockRateTracker* tracker);
// Appends a sample, dropping the oldest when the history is full. A timestamp older than the
// newest stored one (the stream stepped back, e.g. a new sender) first clears the history.
// False when the storage cannot grow; the history is then unchanged.
bool KemClockRateTrackerUpdate(KemClockRateTracker* tracker, uint32_t timestamp, KemTime now);
// The mean over the stored samples of (timestamp - sample's) * 1e9 / (now - sample's time).
// Samples at the same monotonic time are left out (with a warning when their timestamp
// differs); 0 when none counts. A timestamp older than the newest stored one clears the
// history and gives 0, so a backward step never reads as a huge rate. The mean saturates at
// UINT32_MAX rather than wrapping.
uint32_t KemClockRateTrackerGetRate(KemClockRateTracker* tracker, uint32_t timestamp, KemTime now);
