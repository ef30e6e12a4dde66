#include "MediaDescription/KemMediaSource.h"

#include <utility>

KEM_VECTOR_IMPLEMENT_IN(KemMediaSource, KemMediaSource, "KemMediaSource");

KemMediaSource* KemMediaSourceConstruct(KemMediaSource* source, KemMediaType type, uint32_t id, KemAllocator* allocator)
{
    source->id = id;
    source->secondaryId = 0;
    source->hasSecondaryId = 0;
    KemStringConstructDefault(&source->name, allocator);
    source->type = type;
    source->enabled = 0;
    KemVector_KemPair_KemString__KemStringConstructDefault(&source->properties, allocator);
    KemStringConstructDefault(&source->label, allocator);
    source->allocator = allocator;
    return source;
}

KemMediaSource* KemMediaSourceConstructCopy(KemMediaSource* source, const KemMediaSource* other)
{
    KemAllocator* a = other->allocator;
    if (!KemStringConstructCStrLen(&source->name, KemStringGetCStr(&other->name), other->name.length, a))
        return nullptr;
    if (!KemStringConstructCStrLen(&source->label, KemStringGetCStr(&other->label), other->label.length, a))
    {
        KemStringDestruct(&source->name);
        return nullptr;
    }
    if (!KemVector_KemPair_KemString__KemStringConstructCopy(&source->properties, &other->properties))
    {
        KemStringDestruct(&source->label);
        KemStringDestruct(&source->name);
        return nullptr;
    }
    source->id = other->id;
    source->secondaryId = other->secondaryId;
    source->hasSecondaryId = other->hasSecondaryId;
    source->type = other->type;
    source->enabled = other->enabled;
    source->allocator = a;
    return source;
}

KemMediaSource* KemMediaSourceAssign(KemMediaSource* source, const KemMediaSource* other)
{
    if (source == other)
        return source;
    KemMediaSource copy;
    if (!KemMediaSourceConstructCopy(&copy, other))
        return nullptr;
    KemMediaSourceDestruct(source);
    *source = copy;
    return source;
}

void KemMediaSourceDestruct(KemMediaSource* source)
{
    KemStringDestruct(&source->name);
    KemStringDestruct(&source->label);
    KemVector_KemPair_KemString__KemStringDestruct(&source->properties);
}

bool KemMediaSourceEqual(const KemMediaSource* a, const KemMediaSource* b)
{
    if (a->id != b->id || a->hasSecondaryId != b->hasSecondaryId || (a->hasSecondaryId && a->secondaryId != b->secondaryId))
        return false;
    if (a->type != b->type || a->enabled != b->enabled)
        return false;
    if (!KemStringEqual(&a->name, &b->name) || !KemStringEqual(&a->label, &b->label))
        return false;
    return KemVector_KemPair_KemString__KemStringEqual(&a->properties, &b->properties);
}

void KemMediaSourceSwap(KemMediaSource* a, KemMediaSource* b)
{
    std::swap(*a, *b);
}

void KemVector_KemMediaSourceSortById(KemMediaSource* first, KemMediaSource* last)
{
    while (last - first > 1)
    {
        const ptrdiff_t n = last - first;
        KemMediaSource* pivot = last - 1;
        if (n > 2)
            KemMediaSourceSwap(first + n / 2, pivot);
        KemMediaSource* store = first;
        for (KemMediaSource* p = first; p != pivot; ++p)
        {
            if (p->id < pivot->id)
            {
                if (p != store)
                    KemMediaSourceSwap(p, store);
                ++store;
            }
        }
        if (store != pivot)
            KemMediaSourceSwap(store, pivot);
        KemVector_KemMediaSourceSortById(first, store);
        first = store + 1;
    }
}

bool KemVector_KemMediaSourceSameIds(const KemVector_KemMediaSource* a, const KemVector_KemMediaSource* b)
{
    return KemVector_KemMediaSourceEqual(a, b);
}

bool KemVector_KemMediaSourceDiff(const KemVector_KemMediaSource* newList, const KemVector_KemMediaSource* oldList,
                                  KemVector_KemMediaSource* added, KemVector_KemMediaSource* changed,
                                  KemVector_KemMediaSource* removed)
{
    if (!oldList)
        return KemVector_KemMediaSourceAssign(added, newList);
    KemVector_KemMediaSource newSorted;
    KemVector_KemMediaSource oldSorted;
    if (!KemVector_KemMediaSourceConstructCopy(&newSorted, newList))
        return false;
    if (!KemVector_KemMediaSourceConstructCopy(&oldSorted, oldList))
    {
        KemVector_KemMediaSourceDestruct(&newSorted);
        return false;
    }
    KemVector_KemMediaSourceSortById(newSorted.begin, newSorted.end);
    KemVector_KemMediaSourceSortById(oldSorted.begin, oldSorted.end);
    const uint32_t newSize = KemVector_KemMediaSourceSize(&newSorted);
    const uint32_t oldSize = KemVector_KemMediaSourceSize(&oldSorted);
    bool ok = KemVector_KemMediaSourceReserve(added, newSize) &&
              KemVector_KemMediaSourceReserve(changed, newSize > oldSize ? newSize : oldSize) &&
              KemVector_KemMediaSourceReserve(removed, oldSize);
    const KemMediaSource* n = newSorted.begin;
    const KemMediaSource* o = oldSorted.begin;
    while (n != newSorted.end && o != oldSorted.end)
    {
        if (n->id < o->id)
            ok = KemVector_KemMediaSourcePushBack(added, n++) && ok;
        else if (o->id < n->id)
            ok = KemVector_KemMediaSourcePushBack(removed, o++) && ok;
        else
        {
            if (!KemMediaSourceEqual(n, o))
                ok = KemVector_KemMediaSourcePushBack(changed, n) && ok;
            ++n;
            ++o;
        }
    }
    for (; n != newSorted.end; ++n)
        ok = KemVector_KemMediaSourcePushBack(added, n) && ok;
    for (; o != oldSorted.end; ++o)
        ok = KemVector_KemMediaSourcePushBack(removed, o) && ok;
    KemVector_KemMediaSourceDestruct(&newSorted);
    KemVector_KemMediaSourceDestruct(&oldSorted);
    return ok;
}
