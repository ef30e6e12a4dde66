/*
 * A mutex guards the state, the total of entries and a per-thread count map. Entering raises both
 * the thread's count and the total, and leaving lowers both. Closing first refuses new entries,
 * then sleeps on a semaphore until the total equals the closer's own share; the leave that reaches
 * this value posts it.
 */
#include "Os/KemSessionEntryGate.h"

#include "Os/KemThread.h"

KemSessionEntryGate* KemSessionEntryGateConstruct(KemSessionEntryGate* gate, bool dropAtZero,
                                                  KemAllocator* allocator)
{
    if (!gate || !allocator)
        return nullptr;
    if (!KemMutexConstruct(&gate->lock))
        return nullptr;
    if (!KemSemaphoreConstruct(&gate->closer, 0))
    {
        KemMutexDestruct(&gate->lock);
        return nullptr;
    }
    if (!KemThreadCountMapConstruct(&gate->threads, 4, allocator))
    {
        KemSemaphoreDestruct(&gate->closer);
        KemMutexDestruct(&gate->lock);
        return nullptr;
    }
    gate->state = KemSessionEntryGateOpen;
    gate->insideCount = 0;
    gate->closerOwnCount = 0;
    gate->dropAtZero = dropAtZero;
    return gate;
}

void KemSessionEntryGateDestruct(KemSessionEntryGate* gate)
{
    if (!gate)
        return;
    KemThreadCountMapDestruct(&gate->threads);
    KemSemaphoreDestruct(&gate->closer);
    KemMutexDestruct(&gate->lock);
}

bool KemSessionEntryGateEnter(KemSessionEntryGate* gate)
{
    uint32_t self = KemThreadGetCurrentId();
    KemMutexGuard g(&gate->lock);
    if (gate->state != KemSessionEntryGateOpen)
        return false;
    int32_t* count = KemThreadCountMapFindOrInsert(&gate->threads, self, 0);
    // Nothing has been counted yet, so a failed insertion leaves the total correct.
    if (!count)
        return false;
    ++*count;
    ++gate->insideCount;
    return true;
}

void KemSessionEntryGateLeave(KemSessionEntryGate* gate)
{
    uint32_t self = KemThreadGetCurrentId();
    KemMutexLock(&gate->lock);
    int32_t* count = KemThreadCountMapFind(&gate->threads, self);
    if (!count || *count <= 0)
    {
        KemMutexUnlock(&gate->lock); // this thread is not inside
        return;
    }
    if (--*count == 0 && gate->dropAtZero)
        KemThreadCountMapErase(&gate->threads, self);
    --gate->insideCount;
    // Computed under the lock. If the closer holds 1 of 3 entries, the leaves of others take the
    // total to 2, then to 1, and only the second one posts.
    bool wake = gate->state == KemSessionEntryGateClosing && gate->insideCount == gate->closerOwnCount;
    KemMutexUnlock(&gate->lock);
    // The post is the last touch of the gate: once the closer wakes, the owner may destruct it.
    if (wake)
        KemSemaphorePost(&gate->closer);
}

bool KemSessionEntryGateClose(KemSessionEntryGate* gate)
{
    uint32_t self = KemThreadGetCurrentId();
    KemMutexLock(&gate->lock);
    if (gate->state != KemSessionEntryGateOpen)
    {
        KemMutexUnlock(&gate->lock);
        return false;
    }
    int32_t* own = KemThreadCountMapFind(&gate->threads, self);
    gate->closerOwnCount = own ? *own : 0;
    // The total includes the closer's own entries, so a smaller own count means other threads are
    // inside.
    if (gate->closerOwnCount < gate->insideCount)
    {
        // Set before the lock is released, so that the last leave sees it and posts. A post that
        // comes before the wait below is kept as a count and not lost.
        gate->state = KemSessionEntryGateClosing;
        KemMutexUnlock(&gate->lock);
        KemSemaphoreWait(&gate->closer);
        KemMutexLock(&gate->lock);
    }
    gate->state = KemSessionEntryGateClosed;
    KemMutexUnlock(&gate->lock);
    return true;
}
