// KemMediaTools: two frame trackers of the media path.
// - KemFrameRateTracker: distinct frames of the last second. A frame is a 32-bit key (the
//   RTP timestamp every packet of a frame shares); recording each packet's key and counting
//   the distinct keys first seen in the last second gives frames per second. A fixed ring of
//   120 entries; a full ring drops its oldest entry. Written by the sending or receiving
//   thread, read by statistics threads.
// - KemFrameHistoryTracker: which frames (stream key, frame number) passed in the last
//   2.5 s, with three words of caller data each; pruned at most once a second. Nodes come
//   from a pool of fixed blocks.
// A global lock serialises the frame-rate trackers' construction, copy, allocation, free and
// destruction; it is taken before a tracker's lock. "now" is KemRateShaperNow().
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemMutex.h"
#include "Os/KemOsTypes.h"
#include "Os/KemUnordered.h"

#define KEM_FRAME_RATE_TRACKER_BufferSize 120

struct KemFrameRateTrackerEntry
{
    uint32_t key;
    KemTime time; // when the key was first recorded
};

struct KemFrameRateTracker
{
    KemFrameRateTrackerEntry* buffer; // ring of 120, or null
    uint32_t headIdx;                 // oldest entry
    uint32_t tailIdx;                 // newest entry
    uint32_t count;                   // 0 to 120
    KemMutex lock;
    KemAllocator* allocator;
};

struct KemMediaFrameInfo
{
    uint32_t key; // stream key
    KemTime time; // when the frame was added
    uint32_t frameNumber;
    uint32_t data[3];
};

KEM_UNORDERED_DEFINE_IN(KemUint32, KemUint, KemPlainOps<KemUint>, KemMediaFrameInfo, KemMediaFrameInfo,
                        KemPlainOps<KemMediaFrameInfo>, "KemMediaTools");

struct KemFrameHistoryTracker
{
    KemUnordered_KemUint32__KemMediaFrameInfo map; // multimap stream key -> frames
    KemTime lastCleanUpTime;                       // 0 at construction
    KemAllocator pool;                             // the map's nodes, 200 per page
    KemAllocator* allocator;                       // the bucket vector and the pool's pages
    KemMutex lock;
};

// Registers "KemFrameRateTracker" and "KemFrameTracker" and creates the global lock; false
// when a category cannot be registered. Called by KemRateShaperInitialize.
bool KemMediaToolsInitialize();
void KemMediaToolsUninitialize();

// True when a equals b or each is at least 90 % of the other (32-bit arithmetic).
bool KemMediaToolsValuesAreClose(uint32_t a, uint32_t b);

// ---- frame-rate tracker ------------------------------------------------------------------

// Makes the lock and an empty ring; null (nothing left) when the ring cannot be allocated.
KemFrameRateTracker* KemFrameRateTrackerConstruct(KemFrameRateTracker* tracker, KemAllocator* allocator);
// A copy of source's ring and indices; null (nothing left) when the ring cannot be allocated.
KemFrameRateTracker* KemFrameRateTrackerConstructCopy(KemFrameRateTracker* tracker, KemFrameRateTracker* source);
void KemFrameRateTrackerDestruct(KemFrameRateTracker* tracker);
// Records key at time unless it is already held (its first time stays). False without ring.
bool KemFrameRateTrackerUpdateWithTime(KemFrameRateTracker* tracker, uint32_t key, KemTime time);
bool KemFrameRateTrackerUpdate(KemFrameRateTracker* tracker, uint32_t key);
// Drops the keys first seen more than 1 s before time; the number of keys left (0 without ring).
uint32_t KemFrameRateTrackerGetFrameRateAtTime(KemFrameRateTracker* tracker, KemTime time);
uint32_t KemFrameRateTrackerGetFrameRate(KemFrameRateTracker* tracker);
// A new empty ring for a tracker that has none; false when it has one or allocation fails.
bool KemFrameRateTrackerAllocate(KemFrameRateTracker* tracker);
// Frees the ring; the tracker records nothing until KemFrameRateTrackerAllocate.
void KemFrameRateTrackerFree(KemFrameRateTracker* tracker);

// ---- frame information -------------------------------------------------------------------

KemMediaFrameInfo* KemMediaFrameInfoConstructCopy(KemMediaFrameInfo* info, const KemMediaFrameInfo* other);
KemMediaFrameInfo* KemMediaFrameInfoAssign(KemMediaFrameInfo* info, const KemMediaFrameInfo* other);
void KemMediaFrameInfoDestruct(KemMediaFrameInfo* info);

// ---- frame history tracker ---------------------------------------------------------------

// Pool, map and lock; null (nothing left) when one cannot be made. The pool module of the
// core must be running.
KemFrameHistoryTracker* KemFrameHistoryTrackerConstruct(KemFrameHistoryTracker* tracker, KemAllocator* allocator);
// The same, then every entry of source and its clean-up time; null (nothing left) on failure.
KemFrameHistoryTracker* KemFrameHistoryTrackerConstructCopy(KemFrameHistoryTracker* tracker,
                                                            KemFrameHistoryTracker* source);
// Destructs tracker and constructs it again as a copy of source; null (tracker destructed)
// on failure.
KemFrameHistoryTracker* KemFrameHistoryTrackerAssign(KemFrameHistoryTracker* tracker, KemFrameHistoryTracker* source);
void KemFrameHistoryTrackerDestruct(KemFrameHistoryTracker* tracker);
// Prunes at time, then remembers frame (key, frameNumber) with data; true also when it was
// already held (data unchanged). False when no node can be allocated.
bool KemFrameHistoryTrackerAddFrame(KemFrameHistoryTracker* tracker, uint32_t key, uint32_t frameNumber,
                                    const uint32_t data[3], KemTime time);
// Prunes at time, then true when the frame is held; its data are copied to dataOut (may be null).
bool KemFrameHistoryTrackerHasFrame(KemFrameHistoryTracker* tracker, uint32_t key, uint32_t frameNumber,
                                    uint32_t dataOut[3], KemTime time);
// Prunes at time, then copies the frame's record to infoOut; false (infoOut untouched) when
// it is not held. A copy, because a clean-up on another thread may free the stored record.
bool KemFrameHistoryTrackerGetFrameInfo(KemFrameHistoryTracker* tracker, uint32_t key, uint32_t frameNumber,
                                        KemMediaFrameInfo* infoOut, KemTime time);
// Copies every entry of source into target's map, which must be empty; false otherwise or
// when a node cannot be allocated.
bool KemFrameHistoryTrackerMapAssign(KemFrameHistoryTracker* source, KemFrameHistoryTracker* target);
// Number of frames held (tests and statistics).
uint32_t KemFrameHistoryTrackerGetSize(KemFrameHistoryTracker* tracker);
