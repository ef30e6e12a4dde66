// KemDeque: a double-ended queue in a ring buffer of plain elements (pointers, time samples,
// small records). Record: storage begin and end, head (read position, the first element) and
// tail (write position, one past the last), allocator. The deque is empty when head equals
// tail and full when the slot after the tail is the head, so N slots hold N - 1 elements.
// Storage is taken on the first insertion (32 slots) and doubled when full, the elements
// copied in order from head to tail into the new storage.
//
// A family is declared per element type with one line:
//   KEM_DEQUE_DEFINE(KemVoidPtr, KemVoidPtr)
// giving KemDeque_KemVoidPtr and these functions (deque d, element T):
//   ConstructDefault(d, allocator) -> d              empty, no storage
//   Destruct(d)                                      empties it and gives the storage back
//   Reserve(d, slots) -> bool                        reallocates to that many slots when it has
//                                                    fewer, keeping the elements in order (head at
//                                                    the start); false when the allocation fails
//   PushBack(d, value), PushFront(d, value) -> bool  false when the deque is full and cannot grow;
//                                                    the deque is then unchanged
//   PopFront(d), PopBack(d) -> bool                  false when empty
//   Front(d), Back(d) -> element or null when empty
//   At(d, index) -> element or null when index >= size (0 is the front)
//   Size(d), Slots(d), Empty(d); Clear(d)            Clear keeps the storage
// Elements are copied byte for byte and never destroyed: the owner frees what they point to.
// Not locked; the owner locks it.
#pragma once

#include <type_traits>

#include "Os/KemContainer.h"

template <class T>
struct KemDequeT
{
    T* begin;
    T* end;
    T* head;
    T* tail;
    KemAllocator* allocator;
};

namespace kem_container
{

template <class T>
struct Deque
{
    static_assert(std::is_trivially_copyable_v<T>, "deque elements are copied byte for byte");
    typedef KemDequeT<T> D;
    static constexpr uint32_t kFirstSlots = 32;

    static uint32_t Slots(const D* d) { return (uint32_t)(d->end - d->begin); }
    static uint32_t Size(const D* d)
    {
        ptrdiff_t n = d->tail - d->head;
        return (uint32_t)(n >= 0 ? n : n + (d->end - d->begin));
    }
    static bool Empty(const D* d) { return d->head == d->tail; }

    static T* Step(const D* d, T* p) { return p + 1 == d->end ? d->begin : p + 1; }
    static T* StepBack(const D* d, T* p) { return p == d->begin ? d->end - 1 : p - 1; }

    static D* ConstructDefault(D* d, KemAllocator* allocator)
    {
        d->begin = d->end = d->head = d->tail = nullptr;
        d->allocator = allocator;
        return d;
    }

    static void Destruct(D* d)
    {
        d->head = d->tail;
        FreeElements(d->allocator, d->begin, Slots(d));
        d->begin = d->end = d->head = d->tail = nullptr;
    }

    static void Clear(D* d) { d->head = d->tail = d->begin; }

    static bool Reserve(D* d, uint32_t slots)
    {
        if (slots <= Slots(d))
            return true;
        T* storage = AllocateElements<T>(d->allocator, slots);
        if (!storage)
            return false;
        uint32_t size = Size(d);
        if (size)
        {
            if (d->head < d->tail)
                memcpy((void*)storage, (void*)d->head, size * sizeof(T));
            else
            {
                uint32_t first = (uint32_t)(d->end - d->head);
                memcpy((void*)storage, (void*)d->head, first * sizeof(T));
                memcpy((void*)(storage + first), (void*)d->begin, (size - first) * sizeof(T));
            }
        }
        FreeElements(d->allocator, d->begin, Slots(d));
        d->begin = d->head = storage;
        d->end = storage + slots;
        d->tail = storage + size;
        return true;
    }

    static bool MakeRoom(D* d)
    {
        if (!d->begin)
            return Reserve(d, kFirstSlots);
        if (Step(d, d->tail) != d->head)
            return true;
        uint64_t doubled = 2ull * Slots(d);
        return doubled <= 0xFFFFFFFFull && Reserve(d, (uint32_t)doubled);
    }

    static bool PushBack(D* d, const T* value)
    {
        if (!MakeRoom(d))
            return false;
        memcpy((void*)d->tail, (const void*)value, sizeof(T));
        d->tail = Step(d, d->tail);
        return true;
    }

    static bool PushFront(D* d, const T* value)
    {
        if (!MakeRoom(d))
            return false;
        d->head = StepBack(d, d->head);
        memcpy((void*)d->head, (const void*)value, sizeof(T));
        return true;
    }

    static bool PopFront(D* d)
    {
        if (Empty(d))
            return false;
        d->head = Step(d, d->head);
        return true;
    }

    static bool PopBack(D* d)
    {
        if (Empty(d))
            return false;
        d->tail = StepBack(d, d->tail);
        return true;
    }

    static T* Front(const D* d) { return Empty(d) ? nullptr : d->head; }
    static T* Back(const D* d) { return Empty(d) ? nullptr : StepBack(d, d->tail); }

    static T* At(const D* d, uint32_t index)
    {
        if (index >= Size(d))
            return nullptr;
        uint32_t offset = (uint32_t)(d->end - d->head);
        return index < offset ? d->head + index : d->begin + (index - offset);
    }
};

} // namespace kem_container

#define KEM_DEQUE_DEFINE(E, T)                                                                                        \
    typedef KemDequeT<T> KemDeque_##E;                                                                                \
    typedef kem_container::Deque<T> KemDequeImpl_##E;                                                                 \
    inline KemDeque_##E* KemDeque_##E##ConstructDefault(KemDeque_##E* d, KemAllocator* a)                             \
    {                                                                                                                 \
        return KemDequeImpl_##E::ConstructDefault(d, a);                                                              \
    }                                                                                                                 \
    inline void KemDeque_##E##Destruct(KemDeque_##E* d) { KemDequeImpl_##E::Destruct(d); }                            \
    inline bool KemDeque_##E##Reserve(KemDeque_##E* d, uint32_t slots) { return KemDequeImpl_##E::Reserve(d, slots); } \
    inline bool KemDeque_##E##PushBack(KemDeque_##E* d, const T* value) { return KemDequeImpl_##E::PushBack(d, value); } \
    inline bool KemDeque_##E##PushFront(KemDeque_##E* d, const T* value)                                              \
    {                                                                                                                 \
        return KemDequeImpl_##E::PushFront(d, value);                                                                 \
    }                                                                                                                 \
    inline bool KemDeque_##E##PopFront(KemDeque_##E* d) { return KemDequeImpl_##E::PopFront(d); }                     \
    inline bool KemDeque_##E##PopBack(KemDeque_##E* d) { return KemDequeImpl_##E::PopBack(d); }                       \
    inline T* KemDeque_##E##Front(const KemDeque_##E* d) { return KemDequeImpl_##E::Front(d); }                       \
    inline T* KemDeque_##E##Back(const KemDeque_##E* d) { return KemDequeImpl_##E::Back(d); }                         \
    inline T* KemDeque_##E##At(const KemDeque_##E* d, uint32_t index) { return KemDequeImpl_##E::At(d, index); }      \
    inline uint32_t KemDeque_##E##Size(const KemDeque_##E* d) { return KemDequeImpl_##E::Size(d); }                   \
    inline uint32_t KemDeque_##E##Slots(const KemDeque_##E* d) { return KemDequeImpl_##E::Slots(d); }                 \
    inline bool KemDeque_##E##Empty(const KemDeque_##E* d) { return KemDequeImpl_##E::Empty(d); }                     \
    inline void KemDeque_##E##Clear(KemDeque_##E* d) { KemDequeImpl_##E::Clear(d); }                                  \
    static_assert(sizeof(KemDeque_##E) == 5 * sizeof(void*), "deque record is five words")

// The deque of pointers used as a first-in-first-out queue of events, frames and requests.
KEM_DEQUE_DEFINE(KemVoidPtr, KemVoidPtr);

// Reallocates a deque of pointers to slots slots keeping the queued pointers in order
// (head at the start); false when the allocation fails or slots cannot hold them.
bool KemRingBufferPointerReserve(KemDeque_KemVoidPtr* deque, uint32_t slots);

// Convenience for the common pointer queue: appends / takes the pointer at the head (false
// when empty, *value untouched).
bool KemDeque_KemVoidPtrPushBackValue(KemDeque_KemVoidPtr* deque, void* value);
bool KemDeque_KemVoidPtrTakeFront(KemDeque_KemVoidPtr* deque, void** value);
