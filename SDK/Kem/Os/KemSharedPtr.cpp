/*
 * Keeps two atomic counts in a separately allocated block and frees object and block at different
 * moments. Shared pointers move the use count; when it reaches 0 the deleter runs, and then the
 * one weak count that all owners hold together is dropped. Whoever takes the weak count to 0, the
 * last owner or a later weak pointer, returns the block to the allocator. Locking a weak pointer
 * goes the other way, turning an observer into an owner while the use count is still positive.
 */
#include "Os/KemSharedPtr.h"

#include <cstring>
#include <new>

#include "Os/KemAssert.h"

namespace
{
void DecWeakCount(KemSharedPtrCountBlock* counts, KemAllocator* allocator)
{
    int32_t newVal = counts->weakCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (newVal < 0)
        KemAssertFail("newVal >= 0", "KemSharedPtrRefCountDecWeakCount", "KemSharedPtrInline", 80);
    if (newVal == 0)
        KemAllocatorDeallocate(allocator, counts, sizeof(KemSharedPtrCountBlock));
}

// With one owner and one weak pointer the counts are 1 and 2: the last release makes them 0 and 1,
// so the object goes but the block stays until the weak pointer is released. Dropping the weak
// share after the deleter keeps the block valid even if the deleter releases weak pointers to the
// same object.
void DecUseCount(KemSharedPtrCountBlock* counts, void* object, KemAllocator* allocator, KemSharedPtrDeleter deleter)
{
    int32_t newVal = counts->useCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (newVal < 0)
        KemAssertFail("newVal >= 0", "KemSharedPtrRefCountDecUseCount", "KemSharedPtrInline", 51);
    if (newVal == 0)
    {
        if (deleter)
            deleter(object, allocator);
        // The owners' share of the weak count goes with the object.
        DecWeakCount(counts, allocator);
    }
}
} // namespace

KemSharedPtr* KemSharedPtrConstruct(KemSharedPtr* pointer, void* object, KemAllocator* allocator,
                                    KemSharedPtrDeleter deleter)
{
    // Zeroed before the allocation so that a failure leaves an empty record; whatever the record
    // held is overwritten without being released.
    memset(pointer, 0, sizeof *pointer);
    void* block = KemAllocatorAllocate(allocator, sizeof(KemSharedPtrCountBlock));
    if (!block)
        return nullptr;
    pointer->counts = new (block) KemSharedPtrCountBlock;
    pointer->counts->useCount.store(1, std::memory_order_relaxed);
    pointer->counts->weakCount.store(1, std::memory_order_relaxed);
    pointer->object = object;
    pointer->allocator = allocator;
    pointer->deleter = deleter;
    return pointer;
}

KemSharedPtr* KemSharedPtrAssign(KemSharedPtr* pointer, const KemSharedPtr* source)
{
    // Same block, or both empty: the number of owners does not change, so no count is touched.
    if (pointer->counts == source->counts)
    {
        pointer->object = source->object;
        pointer->allocator = source->allocator;
        pointer->deleter = source->deleter;
        return pointer;
    }
    // Take the new reference before dropping the old one: the old object's deleter may be
    // what keeps the source alive.
    KemSharedPtr old = *pointer;
    if (source->counts)
        source->counts->useCount.fetch_add(1, std::memory_order_relaxed);
    *pointer = *source;
    KemSharedPtrRelease(&old);
    return pointer;
}

void KemSharedPtrRelease(KemSharedPtr* pointer)
{
    if (!pointer->counts)
        return;
    DecUseCount(pointer->counts, pointer->object, pointer->allocator, pointer->deleter);
}

void KemSharedPtrDestruct(KemSharedPtr* pointer)
{
    KemSharedPtrRelease(pointer);
    memset(pointer, 0, sizeof *pointer);
}

bool KemSharedPtrSwap(KemSharedPtr* a, KemSharedPtr* b)
{
    // References travel with the records, so the counts stay as they are.
    KemSharedPtr t = *a;
    *a = *b;
    *b = t;
    return true;
}

bool KemSharedPtrTryIncrementUseCount(KemSharedPtrCountBlock* counts)
{
    if (!counts)
        return false;
    int32_t use = counts->useCount.load(std::memory_order_relaxed);
    // A plain increment could raise 0 to 1 after the deleter has begun. A failed exchange reloads
    // use, so the test for a positive count is repeated on the fresh value.
    while (use > 0)
    {
        if (counts->useCount.compare_exchange_weak(use, use + 1, std::memory_order_acq_rel,
                                                   std::memory_order_relaxed))
            return true;
    }
    return false;
}

KemWeakPtr* KemWeakPtrConstructFromShared(KemWeakPtr* weak, const KemSharedPtr* shared)
{
    weak->counts = shared->counts;
    weak->object = shared->object;
    weak->allocator = shared->allocator;
    weak->deleter = shared->deleter;
    // Relaxed is enough, since shared already keeps the block alive during the call.
    if (weak->counts)
        weak->counts->weakCount.fetch_add(1, std::memory_order_relaxed);
    return weak;
}

void KemWeakPtrRelease(KemWeakPtr* weak)
{
    if (!weak->counts)
        return;
    DecWeakCount(weak->counts, weak->allocator);
}

void KemWeakPtrDestruct(KemWeakPtr* weak)
{
    KemWeakPtrRelease(weak);
    memset(weak, 0, sizeof *weak);
}

bool KemWeakPtrSwap(KemWeakPtr* a, KemWeakPtr* b)
{
    KemWeakPtr t = *a;
    *a = *b;
    *b = t;
    return true;
}

bool KemWeakPtrLock(const KemWeakPtr* weak, KemSharedPtr* shared)
{
    memset(shared, 0, sizeof *shared);
    if (!KemSharedPtrTryIncrementUseCount(weak->counts))
        return false;
    // The use count was already raised above, so the fields are copied without another increment.
    shared->counts = weak->counts;
    shared->object = weak->object;
    shared->allocator = weak->allocator;
    shared->deleter = weak->deleter;
    return true;
}
