#include "Os/KemContainer.h"
#include "Os/KemList.h"
#include "Os/KemVector.h"

KEM_VECTOR_IMPLEMENT_IN(KemVoidPtr, KemVoidPtr, "KemVector");
KEM_VECTOR_IMPLEMENT_IN(KemUint, KemUint, "KemVector");
KEM_VECTOR_IMPLEMENT_IN(KemInt, KemInt, "KemVector");
KEM_VECTOR_IMPLEMENT_IN(KemUint64, KemUint64, "KemVector");
KEM_VECTOR_IMPLEMENT_IN(KemLogCategoryEntry, KemLogCategoryEntry, "KemVector");
KEM_LIST_IMPLEMENT_IN(KemVoidPtr, KemVoidPtr, "KemList");
KEM_LIST_IMPLEMENT_IN(KemUintPair, KemUintPair, "KemList");

KemFunctionAndData* KemSetFunctionAndData(KemFunctionAndData* record, void* function, void* data)
{
    record->function = function;
    record->data = data;
    return record;
}

bool KemUintEqual(const KemUint* a, const KemUint* b)
{
    return *a == *b;
}

uint32_t KemUintHash(const KemUint* value)
{
    return *value;
}

bool KemUintCopy(KemUint* dst, const KemUint* src)
{
    *dst = *src;
    return true;
}

bool KemUintCopy2(KemUint* dst, const KemUint* src)
{
    *dst = *src;
    return true;
}

bool KemCopy16(void* dst, const void* src)
{
    memcpy(dst, src, 16);
    return true;
}

bool KemCopy16b(void* dst, const void* src)
{
    memcpy(dst, src, 16);
    return true;
}

const void* KemIdentity(const void* value)
{
    return value;
}

bool KemAlwaysFalse(const void*, const void*)
{
    return false;
}

void KemDestructNothing(void*) {}

void KemDestructNothing2(void*) {}

void KemListSwap(KemList* list, KemList* other)
{
    if (list == other)
        return;
    bool listEmpty = list->link.next == &list->link;
    bool otherEmpty = other->link.next == &other->link;
    KemListLink listChain = list->link;
    KemListLink otherChain = other->link;
    // Re-anchor each chain on the other record; an empty chain becomes a self-linked record.
    if (otherEmpty)
        list->link.prev = list->link.next = &list->link;
    else
    {
        list->link = otherChain;
        list->link.next->prev = &list->link;
        list->link.prev->next = &list->link;
    }
    if (listEmpty)
        other->link.prev = other->link.next = &other->link;
    else
    {
        other->link = listChain;
        other->link.next->prev = &other->link;
        other->link.prev->next = &other->link;
    }
    KemAllocator* allocator = list->allocator;
    list->allocator = other->allocator;
    other->allocator = allocator;
}

static inline int FoldAscii(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

int KemLogCategoryEntryCompare(const KemLogCategoryEntry* a, const KemLogCategoryEntry* b)
{
    if (!a->name || !b->name)
        return (a->name != nullptr) - (b->name != nullptr);
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a->name);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b->name);
    while (*x && FoldAscii(*x) == FoldAscii(*y))
        ++x, ++y;
    return FoldAscii(*x) - FoldAscii(*y);
}
