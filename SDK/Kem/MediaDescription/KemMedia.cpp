#include "MediaDescription/KemMedia.h"

#include <cstring>

KEM_VECTOR_IMPLEMENT_IN(KemPair_KemString__KemString, KemPair_KemString__KemString, "KemMedia");
KEM_VECTOR_IMPLEMENT_IN(KemMediaFeedback, KemMediaFeedback, "KemMedia");
KEM_VECTOR_IMPLEMENT_IN(KemMediaExtensionHeader, KemMediaExtensionHeader, "KemMedia");
KEM_VECTOR_IMPLEMENT_IN(KemMedia, KemMedia, "KemMedia");

namespace
{

const char* const kMediaTypeNames[KemMediaTypeCount] = {"video", "audio", "application", "text", "message"};

bool EqualNoCase(const KemString* s, const char* text)
{
    return KemCStrCompareNoCase(KemStringGetCStr(s), text) == 0 && s->length == strlen(text);
}

// Erases every element that drop() selects, keeping the order of the others.
template <class V, class T, class Drop>
void EraseIf(V* list, void (*erase)(V*, T*), Drop drop)
{
    T* p = list->begin;
    while (p != list->end)
    {
        if (drop(p))
            erase(list, p);
        else
            ++p;
    }
}

void EraseMedia(KemVector_KemMedia* list, KemMedia* p)
{
    KemVector_KemMediaErase(list, p);
}

} // namespace

const char* KemMediaTypeToString(KemMediaType type)
{
    return type < KemMediaTypeCount ? kMediaTypeNames[type] : nullptr;
}

bool KemMediaTypeFromString(const char* name, KemMediaType* type)
{
    if (!name)
        return false;
    for (uint32_t i = 0; i < KemMediaTypeCount; ++i)
    {
        if (KemCStrCompareNoCase(name, kMediaTypeNames[i]) == 0)
        {
            *type = i;
            return true;
        }
    }
    return false;
}

// ---- KemMediaFeedback ---------------------------------------------------------------------

KemMediaFeedback* KemMediaFeedbackConstruct(KemMediaFeedback* feedback, const char* name, KemAllocator* allocator)
{
    feedback->allocator = allocator;
    KemVector_KemPair_KemString__KemStringConstructDefault(&feedback->attributes, allocator);
    if (!name || !KemStringConstructCStr(&feedback->name, name, allocator))
        return nullptr;
    return feedback;
}

KemMediaFeedback* KemMediaFeedbackConstructCopy(KemMediaFeedback* feedback, const KemMediaFeedback* other)
{
    feedback->allocator = other->allocator;
    if (!KemStringConstructCStrLen(&feedback->name, KemStringGetCStr(&other->name), other->name.length, other->allocator))
        return nullptr;
    if (!KemVector_KemPair_KemString__KemStringConstructCopy(&feedback->attributes, &other->attributes))
    {
        KemStringDestruct(&feedback->name);
        return nullptr;
    }
    return feedback;
}

KemMediaFeedback* KemMediaFeedbackAssign(KemMediaFeedback* feedback, const KemMediaFeedback* other)
{
    if (feedback == other)
        return feedback;
    KemMediaFeedback copy;
    if (!KemMediaFeedbackConstructCopy(&copy, other))
        return nullptr;
    KemMediaFeedbackDestruct(feedback);
    *feedback = copy;
    return feedback;
}

void KemMediaFeedbackDestruct(KemMediaFeedback* feedback)
{
    KemStringDestruct(&feedback->name);
    KemVector_KemPair_KemString__KemStringDestruct(&feedback->attributes);
}

bool KemMediaFeedbackSetAttributes(KemMediaFeedback* feedback, const KemVector_KemPair_KemString__KemString* attributes)
{
    return KemVector_KemPair_KemString__KemStringAssign(&feedback->attributes, attributes);
}

bool KemMediaFeedbackIsSupported(const KemVector_KemMediaFeedback* supported, const KemMediaFeedback* feedback)
{
    for (const KemMediaFeedback* s = supported->begin; s != supported->end; ++s)
        if (EqualNoCase(&feedback->name, KemStringGetCStr(&s->name)) && s->name.length == feedback->name.length)
            return true;
    return false;
}

void KemVector_KemMediaFeedbackRetainSupported(KemVector_KemMediaFeedback* list,
                                               const KemVector_KemMediaFeedback* supported)
{
    EraseIf(list, +[](KemVector_KemMediaFeedback* v, KemMediaFeedback* p) { KemVector_KemMediaFeedbackErase(v, p); },
            [&](const KemMediaFeedback* p) { return !KemMediaFeedbackIsSupported(supported, p); });
}

// ---- KemMediaExtensionHeader --------------------------------------------------------------

KemMediaExtensionHeader* KemMediaExtensionHeaderConstruct(KemMediaExtensionHeader* header, const char* uri, uint32_t id,
                                                          KemMediaDirection direction, KemAllocator* allocator)
{
    header->id = id;
    header->direction = direction;
    if (!uri || !KemStringConstructCStr(&header->uri, uri, allocator))
        return nullptr;
    return header;
}

KemMediaExtensionHeader* KemMediaExtensionHeaderConstructCopy(KemMediaExtensionHeader* header,
                                                              const KemMediaExtensionHeader* other)
{
    if (!KemStringConstructCopy(&header->uri, &other->uri))
        return nullptr;
    header->id = other->id;
    header->direction = other->direction;
    return header;
}

KemMediaExtensionHeader* KemMediaExtensionHeaderAssign(KemMediaExtensionHeader* header,
                                                       const KemMediaExtensionHeader* other)
{
    if (!KemStringAssign(&header->uri, &other->uri))
        return nullptr;
    header->id = other->id;
    header->direction = other->direction;
    return header;
}

void KemMediaExtensionHeaderDestruct(KemMediaExtensionHeader* header)
{
    KemStringDestruct(&header->uri);
}

KemMediaDirection KemMediaExtensionHeaderGetDirection(const KemMediaExtensionHeader* header)
{
    return header->direction;
}

bool KemMediaExtensionHeaderSetDirection(KemMediaExtensionHeader* header, KemMediaDirection direction)
{
    header->direction = direction;
    return true;
}

bool KemMediaExtensionHeaderIsSupported(const KemVector_KemMediaExtensionHeader* supported,
                                        const KemMediaExtensionHeader* header)
{
    for (const KemMediaExtensionHeader* s = supported->begin; s != supported->end; ++s)
        if (s->uri.length == header->uri.length && EqualNoCase(&header->uri, KemStringGetCStr(&s->uri)))
            return true;
    return false;
}

void KemVector_KemMediaExtensionHeaderAnswer(KemVector_KemMediaExtensionHeader* list,
                                             const KemVector_KemMediaExtensionHeader* supported)
{
    EraseIf(list,
            +[](KemVector_KemMediaExtensionHeader* v, KemMediaExtensionHeader* p) {
                KemVector_KemMediaExtensionHeaderErase(v, p);
            },
            [&](const KemMediaExtensionHeader* p) { return !KemMediaExtensionHeaderIsSupported(supported, p); });
    for (KemMediaExtensionHeader* p = list->begin; p != list->end; ++p)
    {
        if (p->direction == KemMediaDirectionRecvOnly)
            p->direction = KemMediaDirectionSendOnly;
        else if (p->direction == KemMediaDirectionSendOnly)
            p->direction = KemMediaDirectionRecvOnly;
    }
}

// ---- KemMedia -------------------------------------------------------------------------------

namespace
{

void ConstructEmpty(KemMedia* media, uint32_t payloadType, KemAllocator* allocator)
{
    media->payloadType = payloadType;
    media->apt = 0;
    media->clockRate = 0;
    media->channels = 1;
    KemVector_KemUintConstructDefault(&media->bindings, allocator);
    KemVector_KemMediaFeedbackConstructDefault(&media->feedbackMessages, allocator);
    KemVector_KemPair_KemString__KemStringConstructDefault(&media->properties, allocator);
    media->hasBindings = 0;
    media->hasApt = 0;
    media->allocator = allocator;
}

} // namespace

KemMedia* KemMediaConstruct(KemMedia* media, uint32_t payloadType, const char* name, KemAllocator* allocator)
{
    ConstructEmpty(media, payloadType, allocator);
    if (!name || !KemStringConstructCStr(&media->name, name, allocator))
        return nullptr;
    return media;
}

KemMedia* KemMediaConstructUlpFec(KemMedia* media, uint32_t payloadType, uint32_t clockRate, KemAllocator* allocator)
{
    if (!KemMediaConstruct(media, payloadType, "ulpfec", allocator))
        return nullptr;
    media->clockRate = clockRate;
    return media;
}

KemMedia* KemMediaConstructRtx(KemMedia* media, uint32_t payloadType, uint32_t clockRate, uint32_t apt,
                               KemAllocator* allocator)
{
    if (!KemMediaConstruct(media, payloadType, "rtx", allocator))
        return nullptr;
    media->clockRate = clockRate;
    media->apt = apt;
    media->hasApt = 1;
    return media;
}

KemMedia* KemMediaConstructCopy(KemMedia* media, const KemMedia* other)
{
    KemAllocator* a = other->allocator;
    media->allocator = a;
    if (!KemStringConstructCStrLen(&media->name, KemStringGetCStr(&other->name), other->name.length, a))
        return nullptr;
    if (!KemVector_KemMediaFeedbackConstructCopy(&media->feedbackMessages, &other->feedbackMessages))
    {
        KemStringDestruct(&media->name);
        return nullptr;
    }
    if (!KemVector_KemUintConstructCopy(&media->bindings, &other->bindings))
    {
        KemVector_KemMediaFeedbackDestruct(&media->feedbackMessages);
        KemStringDestruct(&media->name);
        return nullptr;
    }
    if (!KemVector_KemPair_KemString__KemStringConstructCopy(&media->properties, &other->properties))
    {
        KemVector_KemUintDestruct(&media->bindings);
        KemVector_KemMediaFeedbackDestruct(&media->feedbackMessages);
        KemStringDestruct(&media->name);
        return nullptr;
    }
    media->payloadType = other->payloadType;
    media->apt = other->apt;
    media->clockRate = other->clockRate;
    media->channels = other->channels;
    media->hasBindings = other->hasBindings;
    media->hasApt = other->hasApt;
    return media;
}

KemMedia* KemMediaConstructCopyCore(KemMedia* media, const KemMedia* other)
{
    ConstructEmpty(media, other->payloadType, other->allocator);
    if (!KemStringConstructCStrLen(&media->name, KemStringGetCStr(&other->name), other->name.length, other->allocator))
        return nullptr;
    media->apt = other->apt;
    media->clockRate = other->clockRate;
    media->channels = other->channels;
    media->hasApt = other->hasApt;
    return media;
}

KemMedia* KemMediaAssign(KemMedia* media, const KemMedia* other)
{
    if (media == other)
        return media;
    KemMedia copy;
    if (!KemMediaConstructCopy(&copy, other))
        return nullptr;
    KemMediaDestruct(media);
    *media = copy;
    return media;
}

void KemMediaDestruct(KemMedia* media)
{
    KemStringDestruct(&media->name);
    KemVector_KemMediaFeedbackDestruct(&media->feedbackMessages);
    KemVector_KemUintDestruct(&media->bindings);
    KemVector_KemPair_KemString__KemStringDestruct(&media->properties);
}

uint32_t KemMediaGetPayloadType(const KemMedia* media)
{
    return media->payloadType;
}

bool KemMediaEqual(const KemMedia* a, const KemMedia* b)
{
    return KemStringEqual(&a->name, &b->name) && a->clockRate == b->clockRate && a->channels == b->channels;
}

bool KemMediaLess(const KemMedia* a, const KemMedia* b)
{
    const uint32_t n = a->name.length < b->name.length ? a->name.length : b->name.length;
    const int c = n ? memcmp(KemStringGetCStr(&a->name), KemStringGetCStr(&b->name), n) : 0;
    if (c != 0)
        return c < 0;
    if (a->name.length != b->name.length)
        return a->name.length < b->name.length;
    return a->clockRate < b->clockRate;
}

uint32_t KemMediaHash(const KemMedia* media)
{
    uint32_t h = 0;
    const char* s = KemStringGetCStr(&media->name);
    for (uint32_t i = 0; i < media->name.length; ++i)
        h = h * 33u + (uint32_t)(int32_t)(signed char)s[i];
    return h + media->channels + media->clockRate;
}

bool KemMediaHasBinding(const KemMedia* media, uint32_t value)
{
    return media->hasBindings && KemVector_KemUintContains(&media->bindings, &value);
}

bool KemVector_KemMediaFindIf(const KemVector_KemMedia* list, const void* key, KemMediaPredicate predicate)
{
    for (const KemMedia* p = list->begin; p != list->end; ++p)
        if (predicate(p, key))
            return true;
    return false;
}

namespace
{

bool CopyOut(const KemMedia* found, KemMedia* out)
{
    return !out || KemMediaConstructCopy(out, found) != nullptr;
}

} // namespace

bool KemVector_KemMediaFindUlpFec(const KemVector_KemMedia* list, KemMedia* out)
{
    for (const KemMedia* p = list->begin; p != list->end; ++p)
        if (KemStringEqualCStr(&p->name, "ulpfec"))
            return CopyOut(p, out);
    return false;
}

bool KemVector_KemMediaFindRtx(const KemVector_KemMedia* list, uint32_t payloadType, KemMedia* out)
{
    for (const KemMedia* p = list->begin; p != list->end; ++p)
        if (KemStringEqualCStr(&p->name, "rtx") && p->hasApt && p->apt == payloadType)
            return CopyOut(p, out);
    return false;
}

void KemVector_KemMediaRemoveFecAndRtx(KemVector_KemMedia* list)
{
    EraseIf(list, &EraseMedia,
            [](const KemMedia* p) { return EqualNoCase(&p->name, "ulpfec") || EqualNoCase(&p->name, "rtx"); });
}

void KemVector_KemMediaRemoveRtx(KemVector_KemMedia* list)
{
    EraseIf(list, &EraseMedia, [](const KemMedia* p) { return EqualNoCase(&p->name, "rtx"); });
}

bool KemVector_KemMediaDiff(const KemVector_KemMedia* newList, const KemVector_KemMedia* oldList,
                            KemVector_KemMedia* removed, KemVector_KemMedia* added, KemVector_KemMedia* kept)
{
    bool ok = true;
    if (added || kept)
    {
        for (const KemMedia* p = newList->begin; p != newList->end; ++p)
        {
            KemVector_KemMedia* out = KemVector_KemMediaContains(oldList, p) ? kept : added;
            if (out && !KemVector_KemMediaPushBack(out, p))
                ok = false;
        }
    }
    if (removed)
    {
        for (const KemMedia* p = oldList->begin; p != oldList->end; ++p)
            if (!KemVector_KemMediaContains(newList, p) && !KemVector_KemMediaPushBack(removed, p))
                ok = false;
    }
    return ok;
}
