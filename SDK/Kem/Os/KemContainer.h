// KemContainer: what every generated container family shares.
//
// A family (vector, list, pair, unordered map, deque) is written once as a template and
// instantiated per element type by a one-line macro that produces the plain functions
// callers use (KemVector_<Element><Operation>). The element's behaviour comes from an
// "element operations" struct with these static members:
//   bool Copy(T* dst, const T* src)    copy-constructs into raw storage; false on failure
//   void Destroy(T* element)           releases what the element holds
//   bool Assign(T* dst, const T* src)  assigns over a live element; false leaves dst as it was
//   bool Equal(const T*, const T*)     only when kHasEqual
//   bool Less(const T*, const T*)      only when kHasLess
// Elements are moved inside and between storage blocks by plain byte copies, so an element
// type must not point into itself (a KemList or KemUnordered record, a mutex); hold such
// objects by pointer instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Os/KemAllocator.h"
#include "Os/KemAssert.h"

// Element names used in family names (KemVector_KemUint, KemUnordered_KemUint__KemVoidPtr).
typedef uint32_t KemUint;
typedef int32_t KemInt;
typedef uint64_t KemUint64;
typedef void* KemVoidPtr;

// The callback record: a function and the data it is called with.
struct KemFunctionAndData
{
    void* function;
    void* data;
};

// Stores both and returns the record.
KemFunctionAndData* KemSetFunctionAndData(KemFunctionAndData* record, void* function, void* data);

// Element callbacks shared by the generic maps and the containers of other modules.
// 32-bit values equal (also thread ids).
bool KemUintEqual(const KemUint* a, const KemUint* b);
// The 32-bit value itself.
uint32_t KemUintHash(const KemUint* value);
// Copies a 32-bit value; both entry points do the same and return true.
bool KemUintCopy(KemUint* dst, const KemUint* src);
bool KemUintCopy2(KemUint* dst, const KemUint* src);
// Copies a 16-byte value; both entry points do the same and return true.
bool KemCopy16(void* dst, const void* src);
bool KemCopy16b(void* dst, const void* src);
// Returns its argument.
const void* KemIdentity(const void* value);
// Always false, whatever the arguments.
bool KemAlwaysFalse(const void* a, const void* b);
// Element destructors of elements that hold nothing.
void KemDestructNothing(void* element);
void KemDestructNothing2(void* element);

// A family macro's operation bodies, kept (inline functions, or the one definition in a source
// file) or dropped (declarations only): OP(...) BODY({ ... }).
#define KEM_CONTAINER_KEEP_BODY_(B) B
#define KEM_CONTAINER_DROP_BODY_(B) ;

namespace kem_container
{

// Where a generated function reports a broken precondition: the instance's function name
// and the source unit that declared the family.
struct SourcePos
{
    const char* function;
    const char* file;
    int line;
};

inline void Check(bool ok, const char* expression, const SourcePos& at)
{
    if (!ok)
        KemAssertFail(expression, at.function, at.file, at.line);
}

// Bytes for count elements of size elementSize, or 0 when the request would exceed the
// allocator's maximum size (such a request is never made) or is empty.
inline uint32_t StorageBytes(const KemAllocator* allocator, uint64_t count, uint64_t elementSize)
{
    uint64_t bytes = count * elementSize;
    if (count == 0 || bytes / elementSize != count || bytes > allocator->maxSize || bytes > 0xFFFFFFFFull)
        return 0;
    return (uint32_t)bytes;
}

template <class T>
T* AllocateElements(KemAllocator* allocator, uint64_t count)
{
    uint32_t bytes = StorageBytes(allocator, count, sizeof(T));
    if (!bytes)
        return nullptr;
    return static_cast<T*>(KemAllocatorAllocate(allocator, bytes));
}

template <class T>
void FreeElements(KemAllocator* allocator, T* storage, uint64_t count)
{
    if (storage)
        KemAllocatorDeallocate(allocator, storage, (uint32_t)(count * sizeof(T)));
}

// Normalises what an element callback returns (bool, pointer or int status) to success.
template <class R>
inline bool Succeeded(R result)
{
    return result ? true : false;
}

template <class T>
inline bool ScalarLess(const T* a, const T* b)
{
    if constexpr (std::is_arithmetic_v<T> || std::is_pointer_v<T> || std::is_enum_v<T>)
        return *a < *b;
    else
        return memcmp(a, b, sizeof(T)) < 0;
}

template <class T>
inline bool ScalarEqual(const T* a, const T* b)
{
    if constexpr (std::is_arithmetic_v<T> || std::is_pointer_v<T> || std::is_enum_v<T>)
        return *a == *b;
    else
        return memcmp(a, b, sizeof(T)) == 0;
}

} // namespace kem_container

// Element operations of a value that is copied byte for byte and holds nothing: integers,
// pointers, plain records. Equality and order are those of the value (bytes for records).
template <class T>
struct KemPlainOps
{
    static_assert(std::is_trivially_copyable_v<T>, "plain elements are copied byte for byte");
    static constexpr bool kPlain = true;
    static constexpr bool kHasEqual = true;
    static constexpr bool kHasLess = true;
    static bool Copy(T* dst, const T* src)
    {
        memcpy((void*)dst, (const void*)src, sizeof(T));
        return true;
    }
    static void Destroy(T*) {}
    static bool Assign(T* dst, const T* src) { return Copy(dst, src); }
    static bool Equal(const T* a, const T* b) { return kem_container::ScalarEqual(a, b); }
    static bool Less(const T* a, const T* b) { return kem_container::ScalarLess(a, b); }
};

// Element operations built from the element type's own functions. Any of them may be
// nullptr: no copy means a byte copy, no destruct means nothing to release, no assign means
// copy into a temporary then replace, no equal / less means the family's Equal / Less /
// Sort / Contains are not available for it (calling them is a programming error). The
// functions may take const or non-const pointers and return bool, a pointer (null = failure)
// or, for less only, a three-way int (negative = less).
template <class T, auto CopyF, auto DestroyF, auto AssignF, auto EqualF, auto LessF>
struct KemElementOps
{
    static constexpr bool kPlain = std::is_same_v<decltype(CopyF), std::nullptr_t> &&
                                   std::is_same_v<decltype(DestroyF), std::nullptr_t> &&
                                   std::is_same_v<decltype(AssignF), std::nullptr_t>;
    static constexpr bool kHasEqual = !std::is_same_v<decltype(EqualF), std::nullptr_t>;
    static constexpr bool kHasLess = !std::is_same_v<decltype(LessF), std::nullptr_t>;

    static bool Copy(T* dst, const T* src)
    {
        if constexpr (std::is_same_v<decltype(CopyF), std::nullptr_t>)
        {
            memcpy((void*)dst, (const void*)src, sizeof(T));
            return true;
        }
        else
            return kem_container::Succeeded(CopyF(dst, const_cast<T*>(src)));
    }
    static void Destroy(T* element)
    {
        if constexpr (!std::is_same_v<decltype(DestroyF), std::nullptr_t>)
            DestroyF(element);
        else
            (void)element;
    }
    static bool Assign(T* dst, const T* src)
    {
        if constexpr (!std::is_same_v<decltype(AssignF), std::nullptr_t>)
            return kem_container::Succeeded(AssignF(dst, const_cast<T*>(src)));
        else
        {
            if (dst == src)
                return true;
            alignas(T) unsigned char tmp[sizeof(T)];
            if (!Copy(reinterpret_cast<T*>(tmp), src))
                return false;
            Destroy(dst);
            memcpy((void*)dst, tmp, sizeof(T));
            return true;
        }
    }
    static bool Equal(const T* a, const T* b)
    {
        if constexpr (kHasEqual)
            return kem_container::Succeeded(EqualF(const_cast<T*>(a), const_cast<T*>(b)));
        else
        {
            (void)a, (void)b;
            KemAssertFail("element type has an equality", __func__, __FILE__, __LINE__);
        }
    }
    static bool Less(const T* a, const T* b)
    {
        if constexpr (!kHasLess)
        {
            (void)a, (void)b;
            KemAssertFail("element type has an order", __func__, __FILE__, __LINE__);
        }
        else
        {
            auto r = LessF(const_cast<T*>(a), const_cast<T*>(b));
            if constexpr (std::is_same_v<decltype(r), bool>)
                return r;
            else
                return r < 0;
        }
    }
};
