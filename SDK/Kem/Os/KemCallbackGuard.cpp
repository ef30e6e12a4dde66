/*
 * Counts the callbacks running inside an object, per thread, and lets a closer wait until they
 * have left. Enter and leave update the total insideCount together with the caller's own count,
 * all under the guard's lock. The thread that enters an empty guard is counted in two plain
 * fields; other threads go into an open-addressing map with linear probing. Closing sets a flag
 * that enter checks, and the leave that brings the total to zero wakes the waiting closers. The
 * map has no lock of its own and relies on its owner's.
 */
#include "Os/KemCallbackGuard.h"

#include <cstring>

#include "Os/KemThread.h"

namespace
{
// Must be a power of two, because Home and Probe wrap with slotCount - 1 as a mask.
constexpr uint32_t kMinSlots = 4;

uint32_t Home(const KemThreadCountMap* m, uint32_t thread)
{
    return thread & (m->slotCount - 1);
}

// Slot of the thread, or of the free slot where it would go.
uint32_t Probe(const KemThreadCountMap* m, uint32_t thread)
{
    // The loop ends because inserting keeps some slots free. Callers filter out thread 0 first,
    // since it would match a free slot.
    uint32_t mask = m->slotCount - 1;
    uint32_t i = Home(m, thread);
    while (m->slots[i].thread != 0 && m->slots[i].thread != thread)
        i = (i + 1) & mask;
    return i;
}

KemThreadCountEntry* AllocateSlots(KemAllocator* allocator, uint32_t slotCount)
{
    // Computed in 64 bits so that a large slot count cannot wrap past the maxSize test. Zeroing
    // the block marks each slot free.
    uint64_t bytes = (uint64_t)slotCount * sizeof(KemThreadCountEntry);
    if (bytes > allocator->maxSize)
        return nullptr;
    auto* slots = (KemThreadCountEntry*)KemAllocatorAllocate(allocator, (uint32_t)bytes);
    if (slots)
        memset(slots, 0, (size_t)bytes);
    return slots;
}

bool Grow(KemThreadCountMap* m)
{
    // Doubling 0x40000000 still fits in 32 bits; doubling 0x80000000 would wrap to 0.
    if (m->slotCount > 0x40000000u)
        return false;
    uint32_t newCount = m->slotCount * 2;
    KemThreadCountEntry* slots = AllocateSlots(m->allocator, newCount);
    if (!slots)
        return false;
    KemThreadCountEntry* old = m->slots;
    uint32_t oldCount = m->slotCount;
    // The new table is installed first because Probe works on the map's current slots. Each entry
    // is then placed afresh, as the wider mask can change its home. Until this point a failure
    // leaves the old table untouched.
    m->slots = slots;
    m->slotCount = newCount;
    for (uint32_t i = 0; i < oldCount; ++i)
        if (old[i].thread != 0)
            m->slots[Probe(m, old[i].thread)] = old[i];
    KemAllocatorDeallocate(m->allocator, old, oldCount * (uint32_t)sizeof(KemThreadCountEntry));
    return true;
}

// Caller holds the lock.
bool IsInsideLocked(KemCallbackGuard* g, uint32_t self)
{
    if (g->insideCount == 0)
        return false;
    // The count is tested too, because firstEntrant keeps its id after that thread has left while
    // others remain inside.
    if (g->firstEntrant == self && g->firstEntrantCount > 0)
        return true;
    return KemThreadCountMapFind(&g->threads, self) != nullptr;
}
} // namespace

KemThreadCountMap* KemThreadCountMapConstruct(KemThreadCountMap* map, uint32_t bucketRequest,
                                              KemAllocator* allocator)
{
    // Doubles until at least twice the request fits: 5 threads need 10 slots, so 4 and 8 are
    // passed and 16 is taken. A request of 0 gets the minimum.
    uint32_t slotCount = kMinSlots;
    while (slotCount < bucketRequest * 2ull && slotCount <= 0x40000000u)
        slotCount *= 2;
    map->slots = AllocateSlots(allocator, slotCount);
    if (!map->slots)
        return nullptr;
    map->slotCount = slotCount;
    map->size = 0;
    map->allocator = allocator;
    return map;
}

void KemThreadCountMapDestruct(KemThreadCountMap* map)
{
    KemAllocatorDeallocate(map->allocator, map->slots, map->slotCount * (uint32_t)sizeof(KemThreadCountEntry));
    map->slots = nullptr;
    map->slotCount = map->size = 0;
}

int32_t* KemThreadCountMapFind(KemThreadCountMap* map, uint32_t thread)
{
    if (thread == 0)
        return nullptr;
    KemThreadCountEntry* e = &map->slots[Probe(map, thread)];
    return e->thread == thread ? &e->count : nullptr;
}

int32_t* KemThreadCountMapFindOrInsert(KemThreadCountMap* map, uint32_t thread, int32_t count)
{
    if (thread == 0)
        return nullptr;
    KemThreadCountEntry* e = &map->slots[Probe(map, thread)];
    if (e->thread == thread)
        return &e->count;
    // Keep at least a quarter of the slots free so that probes stay short.
    if ((uint64_t)(map->size + 1) * 4 > (uint64_t)map->slotCount * 3)
    {
        if (!Grow(map))
            return nullptr;
        // Growing moved the entries, so the slot found before is stale. For the same reason, count
        // pointers from earlier calls do not survive an insertion.
        e = &map->slots[Probe(map, thread)];
    }
    e->thread = thread;
    e->count = count;
    ++map->size;
    return &e->count;
}

bool KemThreadCountMapErase(KemThreadCountMap* map, uint32_t thread)
{
    if (thread == 0)
        return false;
    uint32_t mask = map->slotCount - 1;
    uint32_t i = Probe(map, thread);
    if (map->slots[i].thread != thread)
        return false;
    map->slots[i].thread = 0;
    --map->size;
    // Shift later members of the probe run back so that no lookup stops early at the hole.
    for (uint32_t j = (i + 1) & mask; map->slots[j].thread != 0; j = (j + 1) & mask)
    {
        uint32_t home = Home(map, map->slots[j].thread);
        // An entry stays if its home lies after the hole, up to its own slot, going round the end
        // of the table. Example with 4 slots: ids 3 and 7 both have home 3 and sit in slots 3 and
        // 0. Erasing 3 leaves i = 3, j = 0, home = 3; neither 3 > 3 nor 3 <= 0 holds, so 7 moves
        // to slot 3. Left in slot 0, it would be hidden behind the hole.
        bool stays = (i < j) ? (home > i && home <= j) : (home > i || home <= j);
        if (stays)
            continue;
        map->slots[i] = map->slots[j];
        map->slots[j].thread = 0;
        // The moved entry leaves a new hole, which the rest of the run is checked against.
        i = j;
    }
    return true;
}

KemCallbackGuard* KemCallbackGuardConstruct(KemCallbackGuard* guard, KemAllocator* allocator)
{
    if (!guard || !allocator)
        return nullptr;
    if (!KemSemaphoreMutexConstruct(&guard->lock))
        return nullptr;
    if (!KemConditionConstruct(&guard->closed, &guard->lock))
    {
        KemSemaphoreMutexDestruct(&guard->lock);
        return nullptr;
    }
    if (!KemThreadCountMapConstruct(&guard->threads, 0, allocator))
    {
        KemConditionDestruct(&guard->closed);
        KemSemaphoreMutexDestruct(&guard->lock);
        return nullptr;
    }
    guard->insideCount = 0;
    guard->closing = false;
    guard->firstEntrant = 0;
    guard->firstEntrantCount = 0;
    return guard;
}

void KemCallbackGuardDestruct(KemCallbackGuard* guard)
{
    KemThreadCountMapDestruct(&guard->threads);
    KemConditionDestruct(&guard->closed);
    KemSemaphoreMutexDestruct(&guard->lock);
}

bool KemCallbackGuardEnter(KemCallbackGuard* guard)
{
    uint32_t self = KemThreadGetCurrentId();
    KemSemaphoreMutexGuard g(&guard->lock);
    if (guard->closing)
        return false;
    // This entry needs no allocation, so entering an empty open guard cannot fail for lack of
    // memory.
    if (guard->insideCount == 0)
    {
        guard->firstEntrant = self;
        guard->firstEntrantCount = 1;
    }
    else if (guard->firstEntrant == self)
    {
        ++guard->firstEntrantCount;
    }
    else
    {
        // Inserted with 0 and raised below, so a new and a nested entry take the same path. On
        // failure insideCount has not been touched, so no leave is owed.
        int32_t* count = KemThreadCountMapFindOrInsert(&guard->threads, self, 0);
        if (!count)
            return false;
        ++*count;
    }
    ++guard->insideCount;
    return true;
}

void KemCallbackGuardLeave(KemCallbackGuard* guard)
{
    uint32_t self = KemThreadGetCurrentId();
    KemSemaphoreMutexGuard g(&guard->lock);
    if (guard->insideCount == 0)
        return;
    if (guard->firstEntrant == self && guard->firstEntrantCount > 0)
    {
        --guard->firstEntrantCount;
    }
    else
    {
        int32_t* count = KemThreadCountMapFind(&guard->threads, self);
        if (!count)
            return; // this thread is not inside
        // The entry is dropped at the last leave, because IsInsideLocked takes its mere presence
        // as being inside.
        if (*count <= 1)
            KemThreadCountMapErase(&guard->threads, self);
        else
            --*count;
    }
    if (--guard->insideCount == 0 && guard->closing)
        KemConditionNotifyAllQuiet(&guard->closed);
}

void KemCallbackGuardClose(KemCallbackGuard* guard)
{
    uint32_t self = KemThreadGetCurrentId();
    KemSemaphoreMutexLock(&guard->lock);
    guard->closing = true;
    // A closer that is inside would wait for its own leave, so it returns at once with closing
    // set, even if other threads are still inside.
    if (guard->insideCount != 0 && !IsInsideLocked(guard, self))
    {
        // Both conditions are read again after each wake-up: either the last thread has left or
        // KemCallbackGuardOpen has cleared closing.
        while (guard->closing && guard->insideCount != 0)
            KemConditionWait(&guard->closed);
        // The last leaver handed us the lock and is asleep in its notify; let it finish
        // its leave before the owner may destruct the guard.
        KemSemaphoreMutexUnlock(&guard->lock);
        KemSemaphoreMutexLock(&guard->lock);
    }
    KemSemaphoreMutexUnlock(&guard->lock);
}

void KemCallbackGuardOpen(KemCallbackGuard* guard)
{
    KemSemaphoreMutexGuard g(&guard->lock);
    guard->closing = false;
    KemConditionNotifyAllQuiet(&guard->closed);
}

bool KemCallbackGuardIsInside(KemCallbackGuard* guard)
{
    uint32_t self = KemThreadGetCurrentId();
    KemSemaphoreMutexGuard g(&guard->lock);
    return IsInsideLocked(guard, self);
}

bool KemCallbackGuardIsClosing(KemCallbackGuard* guard)
{
    KemSemaphoreMutexGuard g(&guard->lock);
    return guard->closing;
}
