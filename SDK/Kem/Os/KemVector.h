// KemVector: a growable array of one element type, stored contiguously in one block from
// the vector's allocator. Record: allocator, begin (first element or null), end (one past
// the last), capacity end (one past the room). Storage is allocated and given back as
// capacity x element size bytes; elements are live exactly in [begin, end).
//
// A family is declared per element type with one line:
//   KEM_VECTOR_DEFINE(KemUint, KemUint, KemPlainOps<KemUint>)
// which gives the type KemVector_KemUint and the functions KemVector_KemUint<Operation>
// listed below. Element behaviour comes from an operations struct (see KemContainer.h);
// KEM_VECTOR_DEFINE_IN names the source unit that broken-precondition reports give. A family
// that many units include is declared instead with KEM_VECTOR_DECLARE(E, T, OPS) in its header
// and defined once with KEM_VECTOR_IMPLEMENT_IN(E, T, SRC) in the owning source file: the same
// functions, compiled in one unit rather than in every unit that includes the header.
//
// Operations (v is the vector, T the element, sizes and indices are 32-bit):
//   ConstructDefault(v, allocator) -> v                empty, no storage
//   ConstructN(v, n, value, allocator) -> v or null   n copies, capacity exactly n
//   ConstructRange(v, first, last, allocator) -> v or null
//   ConstructCopy(v, source) -> v or null             the source's allocator, capacity = its size
//   Destruct(v)                                        destroys the elements, gives the storage back
//   Assign(v, source) -> bool                          assigning a vector to itself does nothing
//   Swap(v, other) -> bool                             false only when the copy exchange of two
//                                                      vectors with different allocators runs out
//   Equal(v, other), Less(v, other) -> bool            element equality; lexicographic order
//   Size, Capacity, Empty, MaxSize(v)                  MaxSize: the allocator's maximum in elements
//   At(v, index) -> element or null when index >= size
//   AtGrow(v, index) -> element or null                plain elements only: grows with zero bytes
//   Back(v) -> element; PopBack(v)                     the vector must not be empty
//   PushBack(v, value) -> bool                         when full: capacity 2 x size (2 when empty)
//   Insert(v, pos, value) -> new element or null       same growth as PushBack
//   InsertN(v, pos, n, value) -> bool                  when short: max(2 x capacity (2 x n when
//   InsertRange(v, pos, first, last) -> bool           empty), size + n)
//   Erase(v, pos) -> pos; EraseRange(v, first, last) -> first
//   Clear(v)                                           keeps the storage
//   Reserve(v, n) -> bool                              capacity becomes exactly n when below n
//   Resize(v, n, value) -> bool                        growing reserves n + size first
//   Contains(v, value), Remove(v, value) -> bool       Remove drops the first equal element
//   PushBackUnique(v, value, unique) -> bool           with unique set, an equal element present
//                                                      counts as success without appending
//   Sort(v)                                            ascending by the element order
// Every operation that fails returns null or false and leaves the vector as it was. Assign
// keeps the capacity when it suffices. Out-of-range
// positions and reversed ranges end the process through KemAssertFail with the texts
// "(pos >= x->begin) && (pos <= x->end)", "(pos >= x->begin) && (pos < x->end)",
// "first <= last" and "(first >= x->begin) && (first <= x->end) && (last >= x->begin) &&
// (last <= x->end)", naming the instance's function.
#pragma once

#include <algorithm>

#include "Os/KemContainer.h"

template <class T>
struct KemVectorT
{
    KemAllocator* allocator;
    T* begin;
    T* end;
    T* capacityEnd;
};

namespace kem_container
{

template <class T, class Ops>
struct Vector
{
    typedef KemVectorT<T> V;

    static uint32_t Size(const V* x) { return (uint32_t)(x->end - x->begin); }
    static uint32_t Capacity(const V* x) { return (uint32_t)(x->capacityEnd - x->begin); }

    static void DestroyRange(T* first, T* last)
    {
        if constexpr (!Ops::kPlain)
            for (; first != last; ++first)
                Ops::Destroy(first);
        else
            (void)first, (void)last;
    }

    // Copy-constructs [first, last) into dst; on failure destroys what it made.
    static bool CopyRange(T* dst, const T* first, const T* last)
    {
        if constexpr (Ops::kPlain)
        {
            if (last != first)
                memcpy((void*)dst, (const void*)first, (size_t)(last - first) * sizeof(T));
            return true;
        }
        else
        {
            T* out = dst;
            for (const T* in = first; in != last; ++in, ++out)
            {
                if (!Ops::Copy(out, in))
                {
                    DestroyRange(dst, out);
                    return false;
                }
            }
            return true;
        }
    }

    static bool CopyN(T* dst, uint32_t n, const T* value)
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            if (!Ops::Copy(dst + i, value))
            {
                DestroyRange(dst, dst + i);
                return false;
            }
        }
        return true;
    }

    static void Relocate(T* dst, T* first, T* last)
    {
        if (dst && last > first)
            memmove((void*)dst, (void*)first, (size_t)(last - first) * sizeof(T));
    }

    // Moves [mid, last) in front of [first, mid) by byte rotation (elements are relocatable).
    static void Rotate(T* first, T* mid, T* last)
    {
        if (first == mid || mid == last)
            return;
        std::rotate(reinterpret_cast<unsigned char*>(first), reinterpret_cast<unsigned char*>(mid),
                    reinterpret_cast<unsigned char*>(last));
    }

    static void Adopt(V* x, T* storage, uint32_t size, uint32_t capacity)
    {
        x->begin = storage;
        x->end = storage ? storage + size : nullptr;
        x->capacityEnd = storage ? storage + capacity : nullptr;
    }

    static void Release(V* x)
    {
        DestroyRange(x->begin, x->end);
        FreeElements(x->allocator, x->begin, (uint64_t)(x->capacityEnd - x->begin));
        x->begin = x->end = x->capacityEnd = nullptr;
    }

    // Places n new elements before index pos. fill(dst) constructs them (cleaning up after
    // itself on failure) while the vector is still untouched, so its source may lie inside
    // the vector. Grows to newCapacity when the room is short; false leaves the vector as it was.
    template <class Fill>
    static bool Place(V* x, uint32_t pos, uint32_t n, bool grow, uint64_t newCapacity, Fill fill)
    {
        uint32_t size = Size(x);
        if (!grow)
        {
            if (!fill(x->end))
                return false;
            Rotate(x->begin + pos, x->end, x->end + n);
            x->end += n;
            return true;
        }
        if (newCapacity > 0xFFFFFFFFull)
            return false;
        T* storage = AllocateElements<T>(x->allocator, newCapacity);
        if (!storage)
            return false;
        if (!fill(storage + pos))
        {
            FreeElements(x->allocator, storage, newCapacity);
            return false;
        }
        if (!CopyRange(storage, x->begin, x->begin + pos))
        {
            DestroyRange(storage + pos, storage + pos + n);
            FreeElements(x->allocator, storage, newCapacity);
            return false;
        }
        if (!CopyRange(storage + pos + n, x->begin + pos, x->end))
        {
            DestroyRange(storage, storage + pos + n);
            FreeElements(x->allocator, storage, newCapacity);
            return false;
        }
        Release(x);
        Adopt(x, storage, size + n, (uint32_t)newCapacity);
        return true;
    }

    static uint64_t Room(const V* x) { return (uint64_t)(x->capacityEnd - x->end); }
    static uint64_t GrowOne(const V* x) { return Size(x) ? 2ull * Size(x) : 2ull; }
    static uint64_t GrowN(const V* x, uint32_t n)
    {
        uint64_t doubled = Capacity(x) ? 2ull * Capacity(x) : 2ull * n;
        return std::max<uint64_t>(doubled, (uint64_t)Size(x) + n);
    }

    static V* ConstructDefault(V* x, KemAllocator* allocator)
    {
        x->allocator = allocator;
        x->begin = x->end = x->capacityEnd = nullptr;
        return x;
    }

    static V* ConstructN(V* x, uint32_t n, const T* value, KemAllocator* allocator)
    {
        ConstructDefault(x, allocator);
        if (n == 0)
            return x;
        T* storage = AllocateElements<T>(allocator, n);
        if (!storage)
            return nullptr;
        if (!CopyN(storage, n, value))
        {
            FreeElements(allocator, storage, n);
            return nullptr;
        }
        Adopt(x, storage, n, n);
        return x;
    }

    static V* ConstructRange(V* x, const T* first, const T* last, KemAllocator* allocator, const SourcePos& at)
    {
        Check(first <= last, "first <= last", at);
        ConstructDefault(x, allocator);
        uint64_t n = (uint64_t)(last - first);
        if (n == 0)
            return x;
        T* storage = AllocateElements<T>(allocator, n);
        if (!storage)
            return nullptr;
        if (!CopyRange(storage, first, last))
        {
            FreeElements(allocator, storage, n);
            return nullptr;
        }
        Adopt(x, storage, (uint32_t)n, (uint32_t)n);
        return x;
    }

    static V* ConstructCopy(V* x, const V* source, const SourcePos& at)
    {
        return ConstructRange(x, source->begin, source->end, source->allocator, at);
    }

    static void Destruct(V* x) { Release(x); }

    static bool Assign(V* x, const V* source)
    {
        if (x == source)
            return true;
        uint32_t n = Size(source);
        uint32_t m = Size(x);
        if (Capacity(x) < n)
        {
            T* storage = AllocateElements<T>(x->allocator, n);
            if (!storage)
                return false;
            if (!CopyRange(storage, source->begin, source->end))
            {
                FreeElements(x->allocator, storage, n);
                return false;
            }
            Release(x);
            Adopt(x, storage, n, n);
            return true;
        }
        if constexpr (!Ops::kPlain)
        {
            // Element copies can fail: build the new contents in storage of the same capacity
            // so that a failure leaves the vector as it was.
            uint32_t capacity = Capacity(x);
            T* storage = capacity ? AllocateElements<T>(x->allocator, capacity) : nullptr;
            if (capacity && !storage)
                return false;
            if (!CopyRange(storage, source->begin, source->end))
            {
                FreeElements(x->allocator, storage, capacity);
                return false;
            }
            Release(x);
            Adopt(x, storage, n, capacity);
            (void)m;
            return true;
        }
        else
        {
            CopyRange(x->begin, source->begin, source->end);
            (void)m;
            x->end = x->begin + n;
            return true;
        }
    }

    static bool Swap(V* x, V* other)
    {
        if (x == other || (x->begin == x->end && other->begin == other->end))
            return true;
        if (x->allocator == other->allocator)
        {
            std::swap(*x, *other);
            return true;
        }
        // Different allocators: each side keeps storage from its own allocator. The smaller
        // side gets new storage holding copies of the larger side's elements; the larger side
        // takes copies of the smaller side's elements into its existing room.
        V* small = Size(x) <= Size(other) ? x : other;
        V* large = small == x ? other : x;
        uint32_t largeSize = Size(large);
        uint32_t smallSize = Size(small);
        T* fresh = AllocateElements<T>(small->allocator, largeSize);
        if (!fresh || !CopyRange(fresh, large->begin, large->end))
        {
            FreeElements(small->allocator, fresh, largeSize);
            return false;
        }
        T* staged = nullptr;
        if (smallSize)
        {
            staged = AllocateElements<T>(large->allocator, smallSize);
            if (!staged || !CopyRange(staged, small->begin, small->end))
            {
                FreeElements(large->allocator, staged, smallSize);
                DestroyRange(fresh, fresh + largeSize);
                FreeElements(small->allocator, fresh, largeSize);
                return false;
            }
        }
        DestroyRange(large->begin, large->end);
        Relocate(large->begin, staged, staged + smallSize);
        large->end = large->begin + smallSize;
        FreeElements(large->allocator, staged, smallSize);
        Release(small);
        Adopt(small, fresh, largeSize, largeSize);
        return true;
    }

    static bool Equal(const V* x, const V* other)
    {
        if (Size(x) != Size(other))
            return false;
        for (uint32_t i = 0; i < Size(x); ++i)
            if (!Ops::Equal(x->begin + i, other->begin + i))
                return false;
        return true;
    }

    static bool Less(const V* x, const V* other)
    {
        uint32_t n = std::min(Size(x), Size(other));
        for (uint32_t i = 0; i < n; ++i)
        {
            if (Ops::Less(x->begin + i, other->begin + i))
                return true;
            if (Ops::Less(other->begin + i, x->begin + i))
                return false;
        }
        return Size(x) < Size(other);
    }

    static T* At(const V* x, uint32_t index) { return index < Size(x) ? x->begin + index : nullptr; }

    static bool Reserve(V* x, uint32_t n)
    {
        if (Capacity(x) >= n)
            return true;
        uint32_t size = Size(x);
        return Place(x, size, 0, true, n, [](T*) { return true; });
    }

    static T* AtGrow(V* x, uint32_t index, const SourcePos& at)
    {
        Check(Ops::kPlain, "plain element", at);
        if (index < Size(x))
            return x->begin + index;
        if (index == 0xFFFFFFFFu)
            return nullptr;
        uint32_t n = index + 1 - Size(x);
        uint64_t capacity = std::max<uint64_t>(index + 1, GrowOne(x));
        if (!Place(x, Size(x), n, Room(x) < n, capacity, [n](T* dst) {
                memset((void*)dst, 0, (size_t)n * sizeof(T));
                return true;
            }))
            return nullptr;
        return x->begin + index;
    }

    static bool PushBack(V* x, const T* value)
    {
        return Place(x, Size(x), 1, Room(x) < 1, GrowOne(x), [value](T* dst) { return Ops::Copy(dst, value); });
    }

    static T* Insert(V* x, T* pos, const T* value, const SourcePos& at)
    {
        Check((pos >= x->begin) && (pos <= x->end), "(pos >= x->begin) && (pos <= x->end)", at);
        uint32_t index = (uint32_t)(pos - x->begin);
        if (!Place(x, index, 1, Room(x) < 1, GrowOne(x), [value](T* dst) { return Ops::Copy(dst, value); }))
            return nullptr;
        return x->begin + index;
    }

    static bool InsertN(V* x, T* pos, uint32_t n, const T* value, const SourcePos& at)
    {
        Check((pos >= x->begin) && (pos <= x->end), "(pos >= x->begin) && (pos <= x->end)", at);
        if (n == 0)
            return true;
        uint32_t index = (uint32_t)(pos - x->begin);
        return Place(x, index, n, Room(x) < n, GrowN(x, n), [n, value](T* dst) { return CopyN(dst, n, value); });
    }

    static bool InsertRange(V* x, T* pos, const T* first, const T* last, const SourcePos& at)
    {
        Check(first <= last, "first <= last", at);
        Check((pos >= x->begin) && (pos <= x->end), "(pos >= x->begin) && (pos <= x->end)", at);
        uint64_t n = (uint64_t)(last - first);
        if (n == 0)
            return true;
        if (n > 0xFFFFFFFFull - Size(x))
            return false;
        uint32_t index = (uint32_t)(pos - x->begin);
        return Place(x, index, (uint32_t)n, Room(x) < n, GrowN(x, (uint32_t)n),
                     [first, last](T* dst) { return CopyRange(dst, first, last); });
    }

    static T* Back(const V* x, const SourcePos& at)
    {
        Check(x->end > x->begin, "x->end > x->begin", at);
        return x->end - 1;
    }

    static void PopBack(V* x, const SourcePos& at)
    {
        Check(x->end > x->begin, "x->end > x->begin", at);
        --x->end;
        DestroyRange(x->end, x->end + 1);
    }

    static T* Erase(V* x, T* pos, const SourcePos& at)
    {
        Check((pos >= x->begin) && (pos < x->end), "(pos >= x->begin) && (pos < x->end)", at);
        DestroyRange(pos, pos + 1);
        Relocate(pos, pos + 1, x->end);
        --x->end;
        return pos;
    }

    static T* EraseRange(V* x, T* first, T* last, const SourcePos& at)
    {
        Check(first <= last, "first <= last", at);
        Check((first >= x->begin) && (first <= x->end) && (last >= x->begin) && (last <= x->end),
              "(first >= x->begin) && (first <= x->end) && (last >= x->begin) && (last <= x->end)", at);
        if (first == last)
            return first;
        DestroyRange(first, last);
        Relocate(first, last, x->end);
        x->end -= (last - first);
        return first;
    }

    static void Clear(V* x)
    {
        DestroyRange(x->begin, x->end);
        x->end = x->begin;
    }

    static bool Resize(V* x, uint32_t n, const T* value)
    {
        uint32_t size = Size(x);
        if (n <= size)
        {
            DestroyRange(x->begin + n, x->end);
            x->end = x->begin + n;
            return true;
        }
        uint64_t want = (uint64_t)n + size;
        uint32_t add = n - size;
        return Place(x, size, add, Capacity(x) < want, want, [add, value](T* dst) { return CopyN(dst, add, value); });
    }

    static T* Find(const V* x, const T* value)
    {
        for (T* p = x->begin; p != x->end; ++p)
            if (Ops::Equal(p, value))
                return p;
        return nullptr;
    }

    static bool Contains(const V* x, const T* value) { return Find(x, value) != nullptr; }

    static bool Remove(V* x, const T* value, const SourcePos& at)
    {
        T* p = Find(x, value);
        if (!p)
            return false;
        Erase(x, p, at);
        return true;
    }

    static bool PushBackUnique(V* x, const T* value, bool unique)
    {
        if (unique && Contains(x, value))
            return true;
        return PushBack(x, value);
    }

    static void SwapElements(T* a, T* b)
    {
        if (a == b)
            return;
        alignas(T) unsigned char tmp[sizeof(T)];
        memcpy(tmp, (void*)a, sizeof(T));
        memcpy((void*)a, (void*)b, sizeof(T));
        memcpy((void*)b, tmp, sizeof(T));
    }

    // Quicksort: the middle element is the pivot (parked at the end), smaller elements are
    // collected in front, the pivot goes between. The smaller side is sorted by recursion and
    // the larger by iteration, so the stack stays logarithmic.
    static void Sort(T* first, T* last)
    {
        while (last - first > 1)
        {
            T* pivot = last - 1;
            SwapElements(first + (last - first) / 2, pivot);
            T* store = first;
            for (T* p = first; p != pivot; ++p)
                if (Ops::Less(p, pivot))
                    SwapElements(p, store++);
            SwapElements(store, pivot);
            if (store - first < last - (store + 1))
            {
                Sort(first, store);
                first = store + 1;
            }
            else
            {
                Sort(store + 1, last);
                last = store;
            }
        }
    }

    static uint32_t MaxSize(const V* x) { return x->allocator ? x->allocator->maxSize / (uint32_t)sizeof(T) : 0; }
};

} // namespace kem_container

#define KEM_VECTOR_AT_(E, OP, SRC) (kem_container::SourcePos{"KemVector_" #E #OP, SRC, __LINE__})

// The types of the vector family of element name E (used in the function names), element type T
// and element operations OPS, with the operations that only read the record.
#define KEM_VECTOR_TYPES_(E, T, OPS)                                                                                  \
    typedef KemVectorT<T> KemVector_##E;                                                                              \
    typedef kem_container::Vector<T, OPS> KemVectorImpl_##E;                                                          \
    inline uint32_t KemVector_##E##Size(const KemVector_##E* v) { return KemVectorImpl_##E::Size(v); }                \
    inline uint32_t KemVector_##E##Capacity(const KemVector_##E* v) { return KemVectorImpl_##E::Capacity(v); }        \
    inline bool KemVector_##E##Empty(const KemVector_##E* v) { return v->begin == v->end; }                           \
    inline uint32_t KemVector_##E##MaxSize(const KemVector_##E* v) { return KemVectorImpl_##E::MaxSize(v); }          \
    inline T* KemVector_##E##At(const KemVector_##E* v, uint32_t index) { return KemVectorImpl_##E::At(v, index); }   \
    static_assert(sizeof(KemVector_##E) == 4 * sizeof(void*), "vector record is four words")

// The family's other operations, each declared with SPEC before it (inline, or nothing for the
// one definition a source file gives), with its body (BODY: KEM_CONTAINER_KEEP_BODY_) or without
// (KEM_CONTAINER_DROP_BODY_); SRC is the source unit named by broken-precondition reports.
#define KEM_VECTOR_OPERATIONS_(E, T, SRC, SPEC, BODY)                                                                 \
    SPEC KemVector_##E* KemVector_##E##ConstructDefault(KemVector_##E* v, KemAllocator* a)                            \
        BODY({ return KemVectorImpl_##E::ConstructDefault(v, a); })                                                   \
    SPEC KemVector_##E* KemVector_##E##ConstructN(KemVector_##E* v, uint32_t n, const T* value, KemAllocator* a)      \
        BODY({ return KemVectorImpl_##E::ConstructN(v, n, value, a); })                                               \
    SPEC KemVector_##E* KemVector_##E##ConstructRange(KemVector_##E* v, const T* first, const T* last,                \
                                                      KemAllocator* a)                                                \
        BODY({                                                                                                        \
            return KemVectorImpl_##E::ConstructRange(v, first, last, a, KEM_VECTOR_AT_(E, ConstructRange, SRC));      \
        })                                                                                                            \
    SPEC KemVector_##E* KemVector_##E##ConstructCopy(KemVector_##E* v, const KemVector_##E* source)                   \
        BODY({ return KemVectorImpl_##E::ConstructCopy(v, source, KEM_VECTOR_AT_(E, ConstructCopy, SRC)); })          \
    SPEC void KemVector_##E##Destruct(KemVector_##E* v) BODY({ KemVectorImpl_##E::Destruct(v); })                     \
    SPEC bool KemVector_##E##Assign(KemVector_##E* v, const KemVector_##E* source)                                    \
        BODY({ return KemVectorImpl_##E::Assign(v, source); })                                                        \
    SPEC bool KemVector_##E##Swap(KemVector_##E* v, KemVector_##E* other)                                             \
        BODY({ return KemVectorImpl_##E::Swap(v, other); })                                                           \
    SPEC bool KemVector_##E##Equal(const KemVector_##E* v, const KemVector_##E* other)                                \
        BODY({ return KemVectorImpl_##E::Equal(v, other); })                                                          \
    SPEC bool KemVector_##E##Less(const KemVector_##E* v, const KemVector_##E* other)                                 \
        BODY({ return KemVectorImpl_##E::Less(v, other); })                                                           \
    SPEC T* KemVector_##E##AtGrow(KemVector_##E* v, uint32_t index)                                                   \
        BODY({ return KemVectorImpl_##E::AtGrow(v, index, KEM_VECTOR_AT_(E, AtGrow, SRC)); })                         \
    SPEC T* KemVector_##E##Back(const KemVector_##E* v)                                                               \
        BODY({ return KemVectorImpl_##E::Back(v, KEM_VECTOR_AT_(E, Back, SRC)); })                                    \
    SPEC void KemVector_##E##PopBack(KemVector_##E* v)                                                                \
        BODY({ KemVectorImpl_##E::PopBack(v, KEM_VECTOR_AT_(E, PopBack, SRC)); })                                     \
    SPEC bool KemVector_##E##PushBack(KemVector_##E* v, const T* value)                                               \
        BODY({ return KemVectorImpl_##E::PushBack(v, value); })                                                       \
    SPEC T* KemVector_##E##Insert(KemVector_##E* v, T* pos, const T* value)                                           \
        BODY({ return KemVectorImpl_##E::Insert(v, pos, value, KEM_VECTOR_AT_(E, Insert, SRC)); })                    \
    SPEC bool KemVector_##E##InsertN(KemVector_##E* v, T* pos, uint32_t n, const T* value)                            \
        BODY({ return KemVectorImpl_##E::InsertN(v, pos, n, value, KEM_VECTOR_AT_(E, InsertN, SRC)); })               \
    SPEC bool KemVector_##E##InsertRange(KemVector_##E* v, T* pos, const T* first, const T* last)                     \
        BODY({ return KemVectorImpl_##E::InsertRange(v, pos, first, last, KEM_VECTOR_AT_(E, InsertRange, SRC)); })    \
    SPEC T* KemVector_##E##Erase(KemVector_##E* v, T* pos)                                                            \
        BODY({ return KemVectorImpl_##E::Erase(v, pos, KEM_VECTOR_AT_(E, Erase, SRC)); })                             \
    SPEC T* KemVector_##E##EraseRange(KemVector_##E* v, T* first, T* last)                                            \
        BODY({ return KemVectorImpl_##E::EraseRange(v, first, last, KEM_VECTOR_AT_(E, EraseRange, SRC)); })           \
    SPEC void KemVector_##E##Clear(KemVector_##E* v) BODY({ KemVectorImpl_##E::Clear(v); })                           \
    SPEC bool KemVector_##E##Reserve(KemVector_##E* v, uint32_t n) BODY({ return KemVectorImpl_##E::Reserve(v, n); }) \
    SPEC bool KemVector_##E##Resize(KemVector_##E* v, uint32_t n, const T* value)                                     \
        BODY({ return KemVectorImpl_##E::Resize(v, n, value); })                                                      \
    SPEC bool KemVector_##E##Contains(const KemVector_##E* v, const T* value)                                         \
        BODY({ return KemVectorImpl_##E::Contains(v, value); })                                                       \
    SPEC bool KemVector_##E##Remove(KemVector_##E* v, const T* value)                                                 \
        BODY({ return KemVectorImpl_##E::Remove(v, value, KEM_VECTOR_AT_(E, Remove, SRC)); })                         \
    SPEC bool KemVector_##E##PushBackUnique(KemVector_##E* v, const T* value, bool unique)                            \
        BODY({ return KemVectorImpl_##E::PushBackUnique(v, value, unique); })                                         \
    SPEC void KemVector_##E##Sort(KemVector_##E* v) BODY({ KemVectorImpl_##E::Sort(v->begin, v->end); })

// Declares the vector family of element name E, element type T and element operations OPS with
// every operation inline; SRC is the source unit named by broken-precondition reports.
#define KEM_VECTOR_DEFINE_IN(E, T, OPS, SRC)                                                                          \
    KEM_VECTOR_TYPES_(E, T, OPS);                                                                                     \
    KEM_VECTOR_OPERATIONS_(E, T, SRC, inline, KEM_CONTAINER_KEEP_BODY_)                                               \
    static_assert(true, "")

// The same family for a header that many units include: only the readers (Size, Capacity, Empty,
// MaxSize, At) stay inline; the other operations are declared here and defined once, in the
// owning source file, by KEM_VECTOR_IMPLEMENT_IN(E, T, SRC), so that they are not compiled again
// in every unit that includes the header.
#define KEM_VECTOR_DECLARE(E, T, OPS)                                                                                 \
    KEM_VECTOR_TYPES_(E, T, OPS);                                                                                     \
    KEM_VECTOR_OPERATIONS_(E, T, "", , KEM_CONTAINER_DROP_BODY_)                                                      \
    static_assert(true, "")
#define KEM_VECTOR_IMPLEMENT_IN(E, T, SRC)                                                                            \
    KEM_VECTOR_OPERATIONS_(E, T, SRC, , KEM_CONTAINER_KEEP_BODY_)                                                     \
    static_assert(true, "")

// The same, naming the declaring file in broken-precondition reports.
#define KEM_VECTOR_DEFINE(E, T, OPS) KEM_VECTOR_DEFINE_IN(E, T, OPS, __FILE__)

// Families the core runtime uses (their operations are compiled in KemContainer.cpp).
KEM_VECTOR_DECLARE(KemVoidPtr, KemVoidPtr, KemPlainOps<KemVoidPtr>);
KEM_VECTOR_DECLARE(KemUint, KemUint, KemPlainOps<KemUint>);
KEM_VECTOR_DECLARE(KemInt, KemInt, KemPlainOps<KemInt>);
KEM_VECTOR_DECLARE(KemUint64, KemUint64, KemPlainOps<KemUint64>);

// The element of the log's sorted category list; ordered and compared by name with ASCII
// letters folded, so the list sorts and searches without regard to case.
struct KemLogCategoryEntry
{
    const char* name;
    int32_t index;
};

// Name order without case (negative, 0, positive); null names sort first.
int KemLogCategoryEntryCompare(const KemLogCategoryEntry* a, const KemLogCategoryEntry* b);
inline bool KemLogCategoryEntryEqual(const KemLogCategoryEntry* a, const KemLogCategoryEntry* b)
{
    return KemLogCategoryEntryCompare(a, b) == 0;
}
inline bool KemLogCategoryEntryLess(const KemLogCategoryEntry* a, const KemLogCategoryEntry* b)
{
    return KemLogCategoryEntryCompare(a, b) < 0;
}
typedef KemElementOps<KemLogCategoryEntry, nullptr, nullptr, nullptr, &KemLogCategoryEntryEqual,
                      &KemLogCategoryEntryLess>
    KemLogCategoryEntryOps;
KEM_VECTOR_DECLARE(KemLogCategoryEntry, KemLogCategoryEntry, KemLogCategoryEntryOps);
