/*
 * Gives the pointer queue by-value forms of its calls and a checked resize.
 */
#include "Os/KemDeque.h"

bool KemRingBufferPointerReserve(KemDeque_KemVoidPtr* deque, uint32_t slots)
{
    // One slot stays free, so five queued pointers need at least six slots; five are refused here.
    if (slots <= KemDeque_KemVoidPtrSize(deque))
        return false;
    return KemDeque_KemVoidPtrReserve(deque, slots);
}

bool KemDeque_KemVoidPtrPushBackValue(KemDeque_KemVoidPtr* deque, void* value)
{
    return KemDeque_KemVoidPtrPushBack(deque, &value);
}

bool KemDeque_KemVoidPtrTakeFront(KemDeque_KemVoidPtr* deque, void** value)
{
    void** front = KemDeque_KemVoidPtrFront(deque);
    if (!front)
        return false;
    *value = *front;
    KemDeque_KemVoidPtrPopFront(deque);
    return true;
}
