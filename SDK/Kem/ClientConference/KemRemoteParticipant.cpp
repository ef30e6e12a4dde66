/*
 * Builds, reference-counts and destroys the records for remote participants and their media
 * sources, and brings a participant's source list in line with new descriptions. A participant's
 * list holds one reference to each source in it, and a source holds one back to its participant,
 * so the two keep each other alive until the source leaves the list.
 * KemRemoteParticipantTakeSources and KemRemoteParticipantUpdateSources are what take sources out.
 * The code takes no lock of its own, so callers must serialise access to a participant's source
 * list.
 */
#include "ClientConference/KemRemoteParticipant.h"

#include <new>

#include "Client/KemClientMediaSession.h"
#include "Os/KemLog.h"

namespace
{
template <class T>
T* New(KemAllocator* a)
{
    void* p = KemAllocatorAllocate(a, (uint32_t)sizeof(T));
    return p ? new (p) T : nullptr;
}

// The allocator comes in as an argument because callers pass x->allocator, which must be read
// before the destructor ends the record.
template <class T>
void Delete(T* x, KemAllocator* a)
{
    x->~T();
    KemAllocatorDeallocate(a, x, (uint32_t)sizeof(T));
}

// Returns a borrowed pointer: no reference is added, and i must be below the list's size.
KemRemoteSource* At(const KemVector_KemVoidPtr* v, uint32_t i)
{
    return static_cast<KemRemoteSource*>(*KemVector_KemVoidPtrAt(v, i));
}

// Runs when the last reference to a source goes. The cast relies on the reference count standing
// at the start of the record.
void DestroySource(KemRefCountedInit* header)
{
    KemRemoteSource* s = reinterpret_cast<KemRemoteSource*>(header);
    KemRemoteParticipant* p = s->participant;
    KEM_LOG_INFO(KemClientMediaSessionGetLogCategory(), "Destroying remote source %u", s->source.id);
    // The owner hears of it while the participant is still held, before the source goes.
    if (p && p->sourceDestroyed)
        p->sourceDestroyed(p->sourceDestroyedContext, p, s->ownerData);
    KemMediaSourceDestruct(&s->source);
    Delete(s, s->allocator);
    // Comes last, through the local copy, because the source is already freed and this may be the
    // participant's last reference, which would destroy it too.
    KemRemoteParticipantRelease(p);
}

void DestroyParticipant(KemRefCountedInit* header)
{
    KemRemoteParticipant* p = reinterpret_cast<KemRemoteParticipant*>(header);
    KEM_LOG_INFO(KemClientMediaSessionGetLogCategory(), "Destroying remote participant %s",
                 KemStringGetCStr(&p->displayName));
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&p->sources); ++i)
        KemRemoteSourceRelease(At(&p->sources, i));
    KemVector_KemVoidPtrDestruct(&p->sources);
    KemStringDestruct(&p->displayName);
    KemUriDestruct(&p->uri);
    Delete(p, p->allocator);
}
} // namespace

// Returns a source with one reference for the caller, or null with nothing left allocated. The
// participant may be null; otherwise it gains a reference that DestroySource gives back.
KemRemoteSource* KemRemoteSourceCreate(const KemMediaSource* source, KemRemoteParticipant* participant,
                                       KemAllocator* allocator)
{
    KemRemoteSource* s = New<KemRemoteSource>(allocator);
    if (!s)
        return nullptr;
    // Until the count is constructed, a failure has to free the raw record directly; DestroySource
    // would destruct a description that was never built.
    if (!KemMediaSourceConstructCopy(&s->source, source))
    {
        Delete(s, allocator);
        return nullptr;
    }
    KemRefCountedInitConstruct(&s->ref, DestroySource);
    s->id = source->id;
    s->participant = participant;
    if (participant)
        KemRemoteParticipantAddReference(participant);
    s->allocator = allocator;
    s->ownerData = nullptr;
    KEM_LOG_INFO(KemClientMediaSessionGetLogCategory(), "Created remote source %u", s->source.id);
    return s;
}

void KemRemoteSourceAddReference(KemRemoteSource* s)
{
    KemRefCountedInitAddReference(&s->ref);
    KEM_LOG_DEBUG(KemClientMediaSessionGetLogCategory(), "Remote source %u refs = %d (+)", s->id,
                  KemRefCountedInitGetCount(&s->ref));
}

void KemRemoteSourceRelease(KemRemoteSource* s)
{
    if (!s)
        return;
    // The id and count are read before the release, since the record may be gone afterwards.
    uint32_t id = s->id;
    int32_t before = KemRefCountedInitGetCount(&s->ref);
    KEM_LOG_DEBUG(KemClientMediaSessionGetLogCategory(), "Remote source %u refs = %d (-)", id, before - 1);
    KemRefCountedInitRelease(&s->ref);
}

// Returns null only when the record, URI or name cannot be made. A source that fails is logged and
// left out, and the participant is still returned. With two sources built, the participant carries
// the caller's reference plus one from each source.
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
        // Undoes only what has been built so far: the URI exists here, the source list and the
        // count do not.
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
    // The hook starts out null, so a source released while the list below is being built notifies
    // nobody.
    p->sourceDestroyed = nullptr;
    p->sourceDestroyedContext = nullptr;
    KEM_LOG_INFO(KemClientMediaSessionGetLogCategory(), "Created remote participant %s",
                 KemStringGetCStr(&p->displayName));
    if (sources)
    {
        for (const KemMediaSource* d = sources->begin; d != sources->end; ++d)
        {
            KemRemoteSource* s = KemRemoteSourceCreate(d, p, allocator);
            void* v = s;
            if (!s || !KemVector_KemVoidPtrPushBack(&p->sources, &v))
            {
                KEM_LOG_WARNING(KemClientMediaSessionGetLogCategory(),
                                "Remote source %u of participant %s could not be built: left out", d->id,
                                KemStringGetCStr(&p->displayName));
                // Handles both failures: null when creation failed, or the creation reference when
                // the list could not grow.
                KemRemoteSourceRelease(s);
            }
        }
    }
    return p;
}

void KemRemoteParticipantAddReference(KemRemoteParticipant* p)
{
    KemRefCountedInitAddReference(&p->ref);
    KEM_LOG_DEBUG(KemClientMediaSessionGetLogCategory(), "Participant %s refs = %d (+)",
                  KemStringGetCStr(&p->displayName), KemRefCountedInitGetCount(&p->ref));
}

void KemRemoteParticipantRelease(KemRemoteParticipant* p)
{
    if (!p)
        return;
    KEM_LOG_DEBUG(KemClientMediaSessionGetLogCategory(), "Participant %s refs = %d (-)",
                  KemStringGetCStr(&p->displayName), KemRefCountedInitGetCount(&p->ref) - 1);
    KemRefCountedInitRelease(&p->ref);
}

// Empties the list, handing each reference to out. When out is null or cannot grow, that reference
// is released instead: with three sources and a failed third push, out gains two and the third is
// released. The caller must hold its own reference to p, because releasing a source can drop one
// on p before the list is cleared.
void KemRemoteParticipantTakeSources(KemRemoteParticipant* p, KemVector_KemVoidPtr* out)
{
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&p->sources); ++i)
    {
        void* s = *KemVector_KemVoidPtrAt(&p->sources, i);
        if (!out || !KemVector_KemVoidPtrPushBack(out, &s))
            KemRemoteSourceRelease(static_cast<KemRemoteSource*>(s));
    }
    // Drops only the pointers; their references were moved or released in the loop.
    KemVector_KemVoidPtrClear(&p->sources);
}

// The text belongs to the participant, so the caller must keep a reference while using it.
const char* KemRemoteParticipantGetDisplayName(const KemRemoteParticipant* p)
{
    return KemStringGetCStr(&p->displayName);
}

bool KemRemoteParticipantGetUriString(const KemRemoteParticipant* p, KemString* out)
{
    return KemUriToString(&p->uri, out);
}

// Matches sources by id. With 1 and 2 known and 2 and 3 described, 1 goes to removed, 2 to updated
// and 3 to added. Empty descriptions remove every source. The caller must hold a reference to p,
// since a released source gives up its own.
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
        // The list's reference moves to removed, or is released if that push fails. The index
        // stays put because the next source slides into this place.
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
            // The record is overwritten in place, so existing holders see the new description. No
            // comparison is made: a known source is reported as updated even if nothing changed.
            KemMediaSourceAssign(&known->source, d);
            void* v = known;
            // The list keeps its own reference, so updated needs another, taken only once the push
            // succeeded; added works the same way below.
            if (KemVector_KemVoidPtrPushBack(updated, &v))
                KemRemoteSourceAddReference(known);
            continue;
        }
        // The new source joins the list at once, so a second description with the same id finds it
        // as known and also puts it in updated.
        KemRemoteSource* s = KemRemoteSourceCreate(d, p, p->allocator);
        void* v = s;
        if (!s || !KemVector_KemVoidPtrPushBack(&p->sources, &v))
        {
            KEM_LOG_WARNING(KemClientMediaSessionGetLogCategory(),
                            "Remote source %u of participant %s could not be built: left out", d->id,
                            KemStringGetCStr(&p->displayName));
            KemRemoteSourceRelease(s);
            continue;
        }
        if (KemVector_KemVoidPtrPushBack(added, &v))
            KemRemoteSourceAddReference(s);
    }
}
