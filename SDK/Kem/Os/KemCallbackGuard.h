// KemCallbackGuard: keeps an object that receives callbacks from other threads alive
// while a callback runs inside it. Every callback enters the guard and leaves it;
// destruction (or a step that must not race with callbacks, such as stopping a timer)
// closes the guard, which refuses new entries and waits until no thread is inside. A
// closed guard can be opened again. Entries are counted per thread, so a callback may
// re-enter its own object, and a close from a thread that is itself inside never waits
// for itself: such a caller acts directly and releases the object after its own callback
// has left. The guard is a monitor (KemSemaphoreMutex and KemCondition).
//
// Also declares KemThreadCountMap, the map from thread id to entry count that the guard
// and KemSessionEntryGate keep for their threads.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemCondition.h"

struct KemThreadCountEntry
{
    uint32_t thread; // 0 marks a free slot
    int32_t count;
};

// Open-addressing map keyed by the thread id itself (identity hash); slots come from the allocator.
struct KemThreadCountMap
{
    KemThreadCountEntry* slots;
    uint32_t slotCount; // a power of two
    uint32_t size;
    KemAllocator* allocator;
};

// An empty map with room for about bucketRequest threads; null when the slots cannot be allocated.
KemThreadCountMap* KemThreadCountMapConstruct(KemThreadCountMap* map, uint32_t bucketRequest,
                                              KemAllocator* allocator);
void KemThreadCountMapDestruct(KemThreadCountMap* map);
// The thread's count, or null when the thread has no entry.
int32_t* KemThreadCountMapFind(KemThreadCountMap* map, uint32_t thread);
// The thread's count, inserting it with the given count when absent (an existing count is
// kept); null when the map cannot grow.
int32_t* KemThreadCountMapFindOrInsert(KemThreadCountMap* map, uint32_t thread, int32_t count);
// Removes the thread's entry; false when there was none.
bool KemThreadCountMapErase(KemThreadCountMap* map, uint32_t thread);

struct KemCallbackGuard
{
    KemSemaphoreMutex lock;
    KemCondition closed;       // the closer waits here
    int32_t insideCount;       // entries of all threads, recursion included
    bool closing;              // new entries are refused while set
    uint32_t firstEntrant;     // thread that entered while the guard was empty
    int32_t firstEntrantCount; // its nesting depth
    KemThreadCountMap threads; // every other thread inside
};

// An open guard with nobody inside; the thread map comes from the allocator. Null, with
// everything created released again, when a semaphore or the map cannot be created.
KemCallbackGuard* KemCallbackGuardConstruct(KemCallbackGuard* guard, KemAllocator* allocator);
// Releases the map and the semaphores. The owner closes the guard first.
void KemCallbackGuardDestruct(KemCallbackGuard* guard);
// True when the calling thread is now inside; false when the guard is closing or the
// thread's entry cannot be created (then no leave follows).
bool KemCallbackGuardEnter(KemCallbackGuard* guard);
// Ends one entry of the calling thread. A leave without a matching enter is ignored.
void KemCallbackGuardLeave(KemCallbackGuard* guard);
// Refuses new entries and, unless the calling thread is itself inside, waits until no
// thread is inside (or until the guard is opened again). When it returns, no thread that
// was inside touches the guard any more, so the owner may destruct it.
void KemCallbackGuardClose(KemCallbackGuard* guard);
// Accepts entries again and ends every wait in KemCallbackGuardClose.
void KemCallbackGuardOpen(KemCallbackGuard* guard);
// True when the calling thread is inside the guard.
bool KemCallbackGuardIsInside(KemCallbackGuard* guard);
// The closing flag.
bool KemCallbackGuardIsClosing(KemCallbackGuard* guard);
