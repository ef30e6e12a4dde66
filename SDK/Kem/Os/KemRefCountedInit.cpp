/*
 * Lock-free reference counting in which the thread that takes the count from 1 to 0 runs the
 * destroy function.
 */
#include "Os/KemRefCountedInit.h"

KemRefCountedInit* KemRefCountedInitConstruct(KemRefCountedInit* header, KemRefCountedInitDestroyFunc destroy)
{
    header->count.store(1, std::memory_order_relaxed);
    header->destroy = destroy;
    return header;
}

void KemRefCountedInitAddReference(KemRefCountedInit* header)
{
    header->count.fetch_add(1, std::memory_order_relaxed);
}

bool KemRefCountedInitTryAddReference(KemRefCountedInit* header)
{
    int32_t current = header->count.load(std::memory_order_relaxed);
    while (current > 0)
    {
        // A failed exchange reloads current, so the loop tests the fresh count and never raises it
        // from 0.
        if (header->count.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel,
                                                std::memory_order_relaxed))
            return true;
    }
    return false;
}

bool KemRefCountedInitRelease(KemRefCountedInit* header)
{
    // fetch_sub returns the value before the subtraction, so 1 marks the last reference. After
    // destroy, header may be freed memory.
    if (header->count.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return false;
    if (header->destroy)
        header->destroy(header);
    return true;
}

int32_t KemRefCountedInitGetCount(const KemRefCountedInit* header)
{
    return header->count.load(std::memory_order_acquire);
}
