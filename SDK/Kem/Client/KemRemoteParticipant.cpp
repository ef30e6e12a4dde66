#include "Client/KemRemoteParticipant.h"

#include <new>

namespace
{
template <class T>
T* New(KemAllocator* a)
{
    void* p = KemAllocatorAllocate(a, (uint32_t)sizeof(T));
    return p ? new (p) T : nullptr;
}

template <class T>
void Delete(T* x, KemAllocator* a)
{
    x->~T();
    KemAllocatorDeallocate(a, x, (uint32_t)sizeof(T));
}

KemRemoteSource* At(const KemVector_KemVoidPtr* v, uint32_t i)
{
    return static_cast<KemRemoteSource*>(*KemVector_KemVoidPtrAt(v, i));
}

void DestroySource(KemRefCountedInit* header)
{
    KemRemoteSource* s = reinterpret_cast<KemRemoteSource*>(header);
    KemMediaSourceDestruct(&s->source);
    Delete(s, s->allocator);
}

void DestroyParticipant(KemRefCountedInit* header)
{
    KemRemoteParticipant* p = reinterpret_cast<KemRemoteParticipant*>(header);
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&p->sources); ++i)
        KemRemoteSourceRelease(At(&p->sources, i));
    KemVector_KemVoidPtrDestruct(&p->sources);
    KemStringDestruct(&p->displayName);
    KemUriDestruct(&p->uri);
    Delete(p, p->allocator);
}
} // namespace

KemRemoteSource* KemRemoteSourceCreate(const KemMediaSource* source, KemRemoteParticipant* participant,
                                       KemAllocator* allocator)
{
    KemRemoteSource* s = New<KemRemoteSource>(allocator);
    if (!s)
        return nullptr;
    if (!KemMediaSourceConstructCopy(&s->source, source))
    {
        Delete(s, allocator);
        return nullptr;
    }
    KemRefCountedInitConstruct(&s->ref, DestroySource);
    s->participant = participant;
    s->allocator = allocator;
    s->ownerData = nullptr;
    return s;
}

void KemRemoteSourceAddReference(KemRemoteSource* s)
{
    KemRefCountedInitAddReference(&s->ref);
}

void KemRemoteSourceRelease(KemRemoteSource* s)
{
    if (s)
        KemRefCountedInitRelease(&s->ref);
}

KemRemoteParticipant* KemRemoteParticipantCreate(const KemUri* uri, const char* displayName,
                                                 const KemVector_KemMediaSource* sources,
                                                 KemClientConference* conference, KemAllocator* allocator)
{
    KemRemoteParticipant* p = New<KemRemoteParticipant>(allocator);
    if (!p)
        return nullptr;
    p->allocator = allocator;
    if (!KemUriConstructCopy(&p->uri, uri))
    {
        Delete(p, allocator);
        return nullptr;
    }
    if (!KemStringConstructCStr(&p->displayName, displayName ? displayName : "", allocator))
    {
        KemUriDestruct(&p->uri);
        Delete(p, allocator);
        return nullptr;
    }
    KemVector_KemVoidPtrConstructDefault(&p->sources, allocator);
    KemRefCountedInitConstruct(&p->ref, DestroyParticipant);
    p->generation = (int32_t)KEM_CLIENT_CONFERENCE_NOT_SELECTED;
    p->isLocal = 0;
    p->conference = conference;
    p->ownerData = nullptr;
    if (sources)
    {
        for (const KemMediaSource* d = sources->begin; d != sources->end; ++d)
        {
            KemRemoteSource* s = KemRemoteSourceCreate(d, p, allocator);
            void* v = s;
            if (!s || !KemVector_KemVoidPtrPushBack(&p->sources, &v))
            {
                KemRemoteSourceRelease(s);
                KemRemoteParticipantRelease(p);
                return nullptr;
            }
        }
    }
    return p;
}

void KemRemoteParticipantAddReference(KemRemoteParticipant* p)
{
    KemRefCountedInitAddReference(&p->ref);
}

void KemRemoteParticipantRelease(KemRemoteParticipant* p)
{
    if (p)
        KemRefCountedInitRelease(&p->ref);
}

const char* KemRemoteParticipantGetDisplayName(const KemRemoteParticipant* p)
{
    return KemStringGetCStr(&p->displayName);
}

bool KemRemoteParticipantGetUriString(const KemRemoteParticipant* p, KemString* out)
{
    return KemUriToString(&p->uri, out);
}

void KemRemoteParticipantUpdateSources(KemRemoteParticipant* p, const KemVector_KemMediaSource* descriptions,
                                       KemVector_KemVoidPtr* added, KemVector_KemVoidPtr* updated,
                                       KemVector_KemVoidPtr* removed)
{
    // Known sources no longer described leave first.
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&p->sources);)
    {
        KemRemoteSource* s = At(&p->sources, i);
        bool described = false;
        for (const KemMediaSource* d = descriptions->begin; d != descriptions->end && !described; ++d)
            described = d->id == s->source.id;
        if (described)
        {
            ++i;
            continue;
        }
        KemVector_KemVoidPtrErase(&p->sources, KemVector_KemVoidPtrAt(&p->sources, i));
        void* v = s;
        if (!KemVector_KemVoidPtrPushBack(removed, &v))
            KemRemoteSourceRelease(s);
    }
    for (const KemMediaSource* d = descriptions->begin; d != descriptions->end; ++d)
    {
        KemRemoteSource* known = nullptr;
        for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&p->sources) && !known; ++i)
            if (At(&p->sources, i)->source.id == d->id)
                known = At(&p->sources, i);
        if (known)
        {
            KemMediaSourceAssign(&known->source, d);
            void* v = known;
            if (KemVector_KemVoidPtrPushBack(updated, &v))
                KemRemoteSourceAddReference(known);
            continue;
        }
        KemRemoteSource* s = KemRemoteSourceCreate(d, p, p->allocator);
        if (!s)
            continue;
        void* v = s;
        if (!KemVector_KemVoidPtrPushBack(&p->sources, &v))
        {
            KemRemoteSourceRelease(s);
            continue;
        }
        if (KemVector_KemVoidPtrPushBack(added, &v))
            KemRemoteSourceAddReference(s);
    }
}
