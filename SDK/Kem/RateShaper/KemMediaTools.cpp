// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "RateShaper/KemMediaTools.h"

#include <cstring>

#include "Os/KemAssert.h"
#include "Os/KemLog.h"
#include "Os/KemPoolAllocator.h"
#include "RateShaper/KemRateShaperModule.h"

namespace
{
// Every index step is taken modulo this size, so head and tail stay between 0 and 119.
const uint32_t kRing = KEM_FRAME_RATE_TRACKER_BufferSize;
const KemTime kRateWindow = 1000000000;
// Age in nanoseconds above which a clean-up removes a frame. Clean-ups run at least one second
// apart, so with steady calls a frame can stay findable until it is about 3.5 s old.
const KemTime kHistoryKeep = 2500000000;
const KemTime kCleanUpInterval = 1000000000;

KEM_LOG_CATEGORY(RateCategory, "KemFrameRateTracker", "Frame rate tracker and calculator")

KEM_LOG_CATEGORY(HistoryCategory, "KemFrameTracker", "Tracker of relayed/dropped frames")

KemMutex* GlobalLock()
{
    // The static initialiser runs once even when several threads arrive together, so the mutex is
    // constructed before anyone can lock it. Nothing here destructs it: it outlives
    // KemMediaToolsUninitialize.
    static KemMutex* lock = [] {
        static KemMutex m;
        KemMutexConstruct(&m);
        return &m;
    }();
    return lock;
}

// Allocation, zeroing, copying and release all take the size from here; the allocator is told the
// size on release too, so the two must agree.
uint32_t RingBytes()
{
    return (uint32_t)(sizeof(KemFrameRateTrackerEntry) * kRing);
}

// Expects x->allocator to be set and no ring to be held, since an old pointer would be
// overwritten. On failure the tracker's fields stay as they were.
bool NewRing(KemFrameRateTracker* x)
{
    void* p = KemAllocatorAllocate(x->allocator, RingBytes());
    if (!p)
        return false;
    std::memset(p, 0, RingBytes());
    x->buffer = static_cast<KemFrameRateTrackerEntry*>(p);
    x->headIdx = x->tailIdx = x->count = 0;
    return true;
}

// Also accepts a tracker without a ring. The null pointer left behind is what updates and rate
// queries test, and what lets KemFrameRateTrackerAllocate make a new ring.
void FreeRing(KemFrameRateTracker* x)
{
    if (x->buffer)
        KemAllocatorDeallocate(x->allocator, x->buffer, RingBytes());
    x->buffer = nullptr;
    x->headIdx = x->tailIdx = x->count = 0;
}

// Under the tracker lock.
bool Add(KemFrameRateTracker* x, uint32_t key, KemTime time)
{
    // An empty ring has head and tail on the same free slot, so the first entry is written there
    // without a step. Later entries step the tail first.
    if (x->count != 0)
    {
        x->tailIdx = (x->tailIdx + 1) % kRing;
        // The tail has run into the oldest entry, which gives way. With 120 entries, head 0 and
        // tail 119, the tail wraps to 0, count falls to 119 and head moves to 1; slot 0 is then
        // overwritten and count is 120 again.
        if (x->count > 1 && x->tailIdx == x->headIdx)
        {
            --x->count;
            x->headIdx = (x->headIdx + 1) % kRing;
        }
    }
    x->buffer[x->tailIdx].key = key;
    x->buffer[x->tailIdx].time = time;
    if (x->count < kRing)
    {
        ++x->count;
        return true;
    }
    KEM_LOG_ERROR(RateCategory(), "Frame Rate Buffer overflow [count:%lu tailIdx:%lu headIdx:%lu]",
                  (unsigned long)x->count, (unsigned long)x->tailIdx, (unsigned long)x->headIdx);
    return false;
}

// Under the tracker lock.
void CleanUp(KemFrameRateTracker* x, KemTime now)
{
    if (x->count == 0)
        return;
    // When even the newest entry is too old, all are, as entries are added in time order. The test
    // also guarantees that the loop below stops at the tail at the latest.
    if (now - x->buffer[x->tailIdx].time > kRateWindow)
    {
        x->headIdx = x->tailIdx = x->count = 0;
        return;
    }
    const uint32_t oldHead = x->headIdx;
    // An age of exactly one second stays. At 3.0 s, entries of 1.9, 2.0 and 2.5 s lose only the
    // first. A time before an entry's own gives a negative age, which keeps it.
    while (now - x->buffer[x->headIdx].time > kRateWindow)
    {
        if (x->count == 0)
        {
            KEM_LOG_ERROR(RateCategory(), "Invalid FrameRate Buffer count");
            break;
        }
        --x->count;
        x->headIdx = (x->headIdx + 1) % kRing;
    }
    // Zero the entries passed over, in one or (wrapping) two pieces.
    if (x->headIdx >= oldHead)
        std::memset(&x->buffer[oldHead], 0, sizeof(KemFrameRateTrackerEntry) * (x->headIdx - oldHead));
    else
    {
        // The head wrapped: going from 118 to 3 clears slots 118 and 119 here and slots 0 to 2
        // below.
        std::memset(&x->buffer[oldHead], 0, sizeof(KemFrameRateTrackerEntry) * (kRing - oldHead));
        std::memset(&x->buffer[0], 0, sizeof(KemFrameRateTrackerEntry) * x->headIdx);
    }
}

typedef KemUnorderedNode_KemUint32__KemMediaFrameInfo Node;

uint32_t KeyHash(const KemUint* key)
{
    return *key;
}

// Frames of one stream share the map key, so the walk covers that stream's frames until the number
// matches. The node belongs to the map and may be erased by the next clean-up: use it only while
// the tracker's lock is held.
Node* FindFrame(KemFrameHistoryTracker* x, uint32_t key, uint32_t frameNumber)
{
    Node* first;
    Node* last;
    KemUnordered_KemUint32__KemMediaFrameInfoEqualRange(&x->map, &key, &first, &last);
    for (Node* n = first; n != last; n = KemUnordered_KemUint32__KemMediaFrameInfoNext(n))
        if (n->value.second.frameNumber == frameNumber)
            return n;
    return nullptr;
}

// Under the tracker lock.
void HistoryCleanUp(KemFrameHistoryTracker* x, KemTime now)
{
    // lastCleanUpTime starts at 0, so the first call with a time of one second or more makes a
    // full pass. A time before the last clean-up gives a negative difference and prunes nothing.
    KemTime since = now - x->lastCleanUpTime;
    if (since < kCleanUpInterval)
        return;
    Node* end = KemUnordered_KemUint32__KemMediaFrameInfoEnd(&x->map);
    for (Node* n = KemUnordered_KemUint32__KemMediaFrameInfoBegin(&x->map); n != end;)
    {
        const KemMediaFrameInfo* info = &n->value.second;
        if (now - info->time > kHistoryKeep)
        {
            KEM_LOG_DEBUG(HistoryCategory(), "Removing outdated frame %lu:%lu from Frame tracker",
                          (unsigned long)info->key, (unsigned long)info->frameNumber);
            // Erase hands back the node to go on with; stepping from the erased node would read
            // released memory. The log line above needs the record and so comes first.
            n = KemUnordered_KemUint32__KemMediaFrameInfoErase(&x->map, n);
        }
        else
            n = KemUnordered_KemUint32__KemMediaFrameInfoNext(n);
    }
    x->lastCleanUpTime = now;
}

// The multimap insertion does not look for an equal frame, so AddFrame searches first.
bool InsertInfo(KemFrameHistoryTracker* x, const KemMediaFrameInfo* info)
{
    if (!KemUnordered_KemUint32__KemMediaFrameInfoInsertMulti(&x->map, &info->key, info))
    {
        KEM_LOG_ERROR(HistoryCategory(), "Media Frame Track buffer entry insertion failed");
        return false;
    }
    return true;
}

// The pool, the map and the lock; nothing left on failure.
bool BuildHistory(KemFrameHistoryTracker* x, KemAllocator* allocator)
{
    // Pool, map and lock are built in the order of their dependence, the map drawing its nodes
    // from the pool. Each failure undoes the earlier steps in reverse.
    x->allocator = allocator ? allocator : KemAllocatorGetDefault();
    x->lastCleanUpTime = 0;
    if (!KemPoolAllocatorConstruct(&x->pool, x->allocator, x->allocator, (uint32_t)sizeof(Node), 200))
    {
        KEM_LOG_ERROR(HistoryCategory(), "Pool Allocator construction failed for Frame Track buffer");
        return false;
    }
    if (!KemUnordered_KemUint32__KemMediaFrameInfoConstruct(&x->map, &KeyHash, 0, &x->pool, x->allocator))
    {
        KEM_LOG_ERROR(HistoryCategory(), "Map construction failed for Frame Track buffer ");
        KemPoolAllocatorDestruct(&x->pool);
        return false;
    }
    if (!KemMutexConstruct(&x->lock))
    {
        KEM_LOG_ERROR(HistoryCategory(), "Mutex construction failed for Frame Track buffer ");
        KemUnordered_KemUint32__KemMediaFrameInfoDestruct(&x->map);
        KemPoolAllocatorDestruct(&x->pool);
        return false;
    }
    return true;
}
} // namespace

bool KemMediaToolsInitialize()
{
    // Creates the global lock at start-up, before the first tracker. A negative category index
    // means that registration failed, and a failure of the first skips the second.
    GlobalLock();
    return RateCategory() >= 0 && HistoryCategory() >= 0;
}

void KemMediaToolsUninitialize() {}

bool KemMediaToolsValuesAreClose(uint32_t a, uint32_t b)
{
    if (a == b)
        return true;
    // Both directions are tested, so the order of the arguments does not matter: 90 and 100 are
    // close (90 ≥ 90 and 100 ≥ 81), 89 and 100 are not.
    return a >= b * 90u / 100u && b >= a * 90u / 100u;
}

// ---- frame-rate tracker ------------------------------------------------------------------

KemFrameRateTracker* KemFrameRateTrackerConstruct(KemFrameRateTracker* x, KemAllocator* allocator)
{
    KEM_ASSERT(x);
    KemMutexGuard g(GlobalLock());
    x->allocator = allocator ? allocator : KemAllocatorGetDefault();
    // The pointer is cleared before anything can fail, so a failed construction leaves no stale
    // ring. NewRing sets the indices.
    x->buffer = nullptr;
    if (!KemMutexConstruct(&x->lock))
        return nullptr;
    if (!NewRing(x))
    {
        KemMutexDestruct(&x->lock);
        return nullptr;
    }
    return x;
}

KemFrameRateTracker* KemFrameRateTrackerConstructCopy(KemFrameRateTracker* x, KemFrameRateTracker* source)
{
    KEM_ASSERT(x && source);
    KemMutexGuard g(GlobalLock());
    // The source's lock keeps its ring and indices consistent with each other during the copy. A
    // source whose ring was freed gives a copy without one, which is still a success.
    KemMutexGuard s(&source->lock);
    x->allocator = source->allocator;
    x->buffer = nullptr;
    x->headIdx = x->tailIdx = x->count = 0;
    if (!KemMutexConstruct(&x->lock))
        return nullptr;
    if (source->buffer)
    {
        if (!NewRing(x))
        {
            KemMutexDestruct(&x->lock);
            return nullptr;
        }
        // The whole ring is copied slot for slot, so the source's head and tail are valid in the
        // copy as they stand.
        std::memcpy(x->buffer, source->buffer, RingBytes());
        x->headIdx = source->headIdx;
        x->tailIdx = source->tailIdx;
        x->count = source->count;
    }
    return x;
}

void KemFrameRateTrackerDestruct(KemFrameRateTracker* x)
{
    KEM_ASSERT(x);
    {
        // The inner block ends before the mutex is destructed, because the guard must unlock it
        // first.
        KemMutexGuard g(GlobalLock());
        KemMutexGuard t(&x->lock);
        FreeRing(x);
    }
    KemMutexDestruct(&x->lock);
}

bool KemFrameRateTrackerUpdateWithTime(KemFrameRateTracker* x, uint32_t key, KemTime time)
{
    KemMutexGuard g(&x->lock);
    if (!x->buffer)
        return false;
    // Counts entries instead of comparing indices, since head equals tail both for an empty ring
    // and for a single entry. Thirty packets with one time stamp thus make one entry, which keeps
    // the first packet's time.
    for (uint32_t i = 0, idx = x->headIdx; i < x->count; ++i, idx = (idx + 1) % kRing)
    {
        if (x->buffer[idx].key == key)
        {
            KEM_LOG_DEBUG(RateCategory(), "FrameRate Buffer update: frame [%u] was found in the buffer, not added", key);
            return true;
        }
    }
    if (!Add(x, key, time))
    {
        KEM_LOG_ERROR(RateCategory(), "Frame insertion failed");
        return false;
    }
    return true;
}

bool KemFrameRateTrackerUpdate(KemFrameRateTracker* x, uint32_t key)
{
    return KemFrameRateTrackerUpdateWithTime(x, key, KemRateShaperNow());
}

uint32_t KemFrameRateTrackerGetFrameRateAtTime(KemFrameRateTracker* x, KemTime time)
{
    KemMutexGuard g(&x->lock);
    if (!x->buffer)
        return 0;
    // Reading the rate changes the ring: what is dropped for this time is also gone for a later
    // call with an earlier time.
    CleanUp(x, time);
    return x->count;
}

uint32_t KemFrameRateTrackerGetFrameRate(KemFrameRateTracker* x)
{
    return KemFrameRateTrackerGetFrameRateAtTime(x, KemRateShaperNow());
}

bool KemFrameRateTrackerAllocate(KemFrameRateTracker* x)
{
    KemMutexGuard g(GlobalLock());
    KemMutexGuard t(&x->lock);
    // An existing ring is left alone with its entries; false here does not mean that the tracker
    // has no ring.
    if (x->buffer)
        return false;
    return NewRing(x);
}

void KemFrameRateTrackerFree(KemFrameRateTracker* x)
{
    KemMutexGuard g(GlobalLock());
    KemMutexGuard t(&x->lock);
    FreeRing(x);
}

// ---- frame information -------------------------------------------------------------------

KemMediaFrameInfo* KemMediaFrameInfoConstructCopy(KemMediaFrameInfo* o, const KemMediaFrameInfo* p)
{
    KEM_ASSERT(o && p);
    *o = *p;
    return o;
}

KemMediaFrameInfo* KemMediaFrameInfoAssign(KemMediaFrameInfo* o, const KemMediaFrameInfo* p)
{
    KEM_ASSERT(o && p);
    *o = *p;
    return o;
}

void KemMediaFrameInfoDestruct(KemMediaFrameInfo* p)
{
    KEM_ASSERT(p);
    // Only the key and the time are cleared; the record owns no memory, so there is nothing to
    // release.
    p->key = 0;
    p->time = 0;
}

// ---- frame history tracker ---------------------------------------------------------------

KemFrameHistoryTracker* KemFrameHistoryTrackerConstruct(KemFrameHistoryTracker* x, KemAllocator* a)
{
    KEM_ASSERT(x && a);
    return BuildHistory(x, a) ? x : nullptr;
}

KemFrameHistoryTracker* KemFrameHistoryTrackerConstructCopy(KemFrameHistoryTracker* x, KemFrameHistoryTracker* o)
{
    KEM_ASSERT(x && o);
    if (!BuildHistory(x, o->allocator))
        return nullptr;
    bool ok;
    {
        // Only the source is locked, since no other thread knows the new tracker yet. The block
        // releases that lock before a failure destructs the copy.
        KemMutexGuard g(&o->lock);
        ok = KemFrameHistoryTrackerMapAssign(o, x);
        x->lastCleanUpTime = o->lastCleanUpTime;
    }
    if (!ok)
    {
        KEM_LOG_ERROR(HistoryCategory(), "Map copy failed for Frame Track buffer ");
        KemFrameHistoryTrackerDestruct(x);
        return nullptr;
    }
    return x;
}

KemFrameHistoryTracker* KemFrameHistoryTrackerAssign(KemFrameHistoryTracker* b, KemFrameHistoryTracker* source)
{
    KEM_ASSERT(b);
    // Without this test, assigning a tracker to itself would destruct the source before it is
    // copied.
    if (b == source)
        return b;
    KemFrameHistoryTrackerDestruct(b);
    return KemFrameHistoryTrackerConstructCopy(b, source);
}

void KemFrameHistoryTrackerDestruct(KemFrameHistoryTracker* x)
{
    // The map goes before the pool, because its nodes lie in the pool's blocks.
    KemUnordered_KemUint32__KemMediaFrameInfoDestruct(&x->map);
    KemPoolAllocatorDestruct(&x->pool);
    KemMutexDestruct(&x->lock);
}

bool KemFrameHistoryTrackerAddFrame(KemFrameHistoryTracker* x, uint32_t key, uint32_t frameNumber,
                                    const uint32_t data[3], KemTime time)
{
    KemMutexGuard g(&x->lock);
    // Pruning comes before the search, so a frame that has just expired is added afresh with the
    // new time instead of counting as held.
    HistoryCleanUp(x, time);
    if (FindFrame(x, key, frameNumber))
    {
        KEM_LOG_DEBUG(HistoryCategory(), "frame %lu:%lu already in Frame tracker, not added", (unsigned long)key,
                      (unsigned long)frameNumber);
        return true;
    }
    KemMediaFrameInfo info;
    info.key = key;
    info.time = time;
    info.frameNumber = frameNumber;
    // A caller without data gets three zero words, so a later lookup copies out defined values.
    for (int i = 0; i < 3; ++i)
        info.data[i] = data ? data[i] : 0;
    if (!InsertInfo(x, &info))
    {
        KEM_LOG_ERROR(HistoryCategory(), "Failed to add frame to Frame Track buffer");
        return false;
    }
    KEM_LOG_DEBUG(HistoryCategory(), "frame %lu:%lu added to Frame tracker", (unsigned long)key,
                  (unsigned long)frameNumber);
    return true;
}

bool KemFrameHistoryTrackerHasFrame(KemFrameHistoryTracker* x, uint32_t key, uint32_t frameNumber,
                                    uint32_t dataOut[3], KemTime time)
{
    KemMutexGuard g(&x->lock);
    HistoryCleanUp(x, time);
    Node* n = FindFrame(x, key, frameNumber);
    if (!n)
    {
        KEM_LOG_DEBUG(HistoryCategory(), "frame %lu:%lu NOT found if the Frame history tracker", (unsigned long)key,
                      (unsigned long)frameNumber);
        return false;
    }
    KEM_LOG_DEBUG(HistoryCategory(), "frame %lu:%lu found if the Frame history tracker", (unsigned long)key,
                  (unsigned long)frameNumber);
    // Copied while the lock is still held, as a clean-up could erase the node afterwards. When the
    // frame is not found, dataOut stays untouched.
    if (dataOut)
        std::memcpy(dataOut, n->value.second.data, sizeof n->value.second.data);
    return true;
}

bool KemFrameHistoryTrackerGetFrameInfo(KemFrameHistoryTracker* x, uint32_t key, uint32_t frameNumber,
                                        KemMediaFrameInfo* infoOut, KemTime time)
{
    KemMutexGuard g(&x->lock);
    HistoryCleanUp(x, time);
    Node* n = FindFrame(x, key, frameNumber);
    if (!n)
        return false;
    if (infoOut)
        *infoOut = n->value.second;
    return true;
}

bool KemFrameHistoryTrackerMapAssign(KemFrameHistoryTracker* source, KemFrameHistoryTracker* target)
{
    // Takes no lock itself; KemFrameHistoryTrackerConstructCopy holds the source's. Should an
    // insertion fail, the entries copied so far stay in target and the caller has to dispose of
    // them.
    if (!KemUnordered_KemUint32__KemMediaFrameInfoEmpty(&target->map))
    {
        KEM_LOG_ERROR(HistoryCategory(), "Frame Track map is not empty");
        return false;
    }
    Node* end = KemUnordered_KemUint32__KemMediaFrameInfoEnd(&source->map);
    for (Node* n = KemUnordered_KemUint32__KemMediaFrameInfoBegin(&source->map); n != end;
         n = KemUnordered_KemUint32__KemMediaFrameInfoNext(n))
        if (!InsertInfo(target, &n->value.second))
            return false;
    return true;
}

uint32_t KemFrameHistoryTrackerGetSize(KemFrameHistoryTracker* x)
{
    // Does not prune, so frames past their 2.5 s count until the next clean-up.
    KemMutexGuard g(&x->lock);
    return KemUnordered_KemUint32__KemMediaFrameInfoSize(&x->map);
}
