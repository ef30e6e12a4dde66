// KemRemoteParticipant and KemRemoteSource: the records of a far-end participant (a
// conference roster member or the peer of a point-to-point call) and of each of its media
// sources. Reference-counted with interlocked counts: the roster, the conference's lists, the
// update records, the local participant, the renderer each hold their own reference. A source
// holds a reference to its participant, so a source kept by anyone can still name it; the
// participant's source list holds the sources, and whoever removes the participant empties
// that list (the conference on removal and stop, the local participant at the end of a
// point-to-point call), which breaks the cycle. The last reference to a source tells the
// participant's owner through sourceDestroyed, with the source's ownerData, on the thread
// that dropped it and with no lock held. The local participant above extends the records
// through ownerData. A participant's sources and generation are written under its
// conference's lock, or the local participant's for the peer.
#pragma once

#include <cstdint>

#include "MediaDescription/KemMediaSource.h"
#include "Os/KemRefCountedInit.h"
#include "Os/KemString.h"
#include "Os/KemUnordered.h"
#include "Os/KemVector.h"
#include "ProtocolStack/KemUri.h"

struct KemClientConference;

// Generation of a participant that is not user-selected.
#define KEM_CLIENT_CONFERENCE_NOT_SELECTED 24u

struct KemRemoteParticipant;

struct KemRemoteSource
{
    KemRefCountedInit ref; // first member: the destroy function finds the source from it
    KemMediaSource source;              // as the roster last described it
    uint32_t id; // the source's id, fixed for its life: read without the owner's lock
    KemRemoteParticipant* participant; // one reference
    KemAllocator* allocator;
    void* ownerData;
};

struct KemRemoteParticipant
{
    KemRefCountedInit ref; // first member: the destroy function finds the participant from it
    KemUri uri;
    KemString displayName;
    KemVector_KemVoidPtr sources; // KemRemoteSource*, one reference each
    int32_t generation;           // slot in the user-selected list, 24 when not selected
    uint8_t isLocal;              // the URI is one of the local participant's own
    KemClientConference* conference;
    KemAllocator* allocator;
    void* ownerData;
    // Called when one of this participant's sources is freed (set by its creator, may be null).
    void (*sourceDestroyed)(void* context, KemRemoteParticipant* participant, void* sourceOwnerData);
    void* sourceDestroyedContext;
};

// A source copied from the description, one reference; null when memory runs out.
KemRemoteSource* KemRemoteSourceCreate(const KemMediaSource* source, KemRemoteParticipant* participant,
                                       KemAllocator* allocator);
void KemRemoteSourceAddReference(KemRemoteSource* source);
// The last reference frees the source.
void KemRemoteSourceRelease(KemRemoteSource* source);

// A participant with its URI, display name ("" for null) and a source per description, one
// reference, generation 24; null (nothing left) when memory runs out for the participant. A
// source that cannot be built is left out (logged) and the others kept.
KemRemoteParticipant* KemRemoteParticipantCreate(const KemUri* uri, const char* displayName,
                                                 const KemVector_KemMediaSource* sources,
                                                 KemClientConference* conference, KemAllocator* allocator);
void KemRemoteParticipantAddReference(KemRemoteParticipant* participant);
// The last reference frees the participant and drops its sources' references. While
// sources are listed they hold it: empty the list (KemRemoteParticipantTakeSources) when the
// participant leaves.
void KemRemoteParticipantRelease(KemRemoteParticipant* participant);
// Moves every listed source (with the list's reference) to out; a source that cannot be
// appended is released.
void KemRemoteParticipantTakeSources(KemRemoteParticipant* participant, KemVector_KemVoidPtr* out);
const char* KemRemoteParticipantGetDisplayName(const KemRemoteParticipant* participant);
// The URI as text into out; false when it cannot be written.
bool KemRemoteParticipantGetUriString(const KemRemoteParticipant* participant, KemString* out);

// Brings the participant's sources in line with descriptions: a known id is updated in place
// and appended (with a reference) to updated, a new one created and appended to added, one
// no longer described taken out and moved (its reference with it) to removed. A source that
// cannot be created or listed is left out (logged) and the rest goes on. Caller holds the
// lock that guards the participant's sources.
void KemRemoteParticipantUpdateSources(KemRemoteParticipant* participant, const KemVector_KemMediaSource* descriptions,
                                       KemVector_KemVoidPtr* added, KemVector_KemVoidPtr* updated,
                                       KemVector_KemVoidPtr* removed);

// Participants by URI: each stored pointer holds one reference (copies add one, removal
// drops one); URIs compare with KemUriEqual, the hash is the owner's (KemUriHash).
typedef KemRemoteParticipant* KemRemoteParticipantPtr;
struct KemRemoteParticipantPtrOps
{
    static constexpr bool kPlain = false;
    static constexpr bool kHasEqual = true;
    static constexpr bool kHasLess = false;
    static bool Copy(KemRemoteParticipantPtr* d, const KemRemoteParticipantPtr* s)
    {
        *d = *s;
        if (*d)
            KemRemoteParticipantAddReference(*d);
        return true;
    }
    static void Destroy(KemRemoteParticipantPtr* e) { KemRemoteParticipantRelease(*e); }
    static bool Assign(KemRemoteParticipantPtr* d, const KemRemoteParticipantPtr* s)
    {
        if (*s)
            KemRemoteParticipantAddReference(*s);
        KemRemoteParticipantRelease(*d);
        *d = *s;
        return true;
    }
    static bool Equal(const KemRemoteParticipantPtr* a, const KemRemoteParticipantPtr* b) { return *a == *b; }
};
KEM_UNORDERED_DEFINE(KemUri, KemUri, KemUriOps, KemRemoteParticipantPtr, KemRemoteParticipantPtr,
                     KemRemoteParticipantPtrOps);
