// KemRemoteParticipant and KemRemoteSource: the client conference's records of a remote
// participant of the roster and of each of its media sources. Reference-counted with
// interlocked counts: the roster, the conference's lists, the update records and their
// callbacks each hold their own reference. The local participant above extends them through
// ownerData. A participant's sources and generation are written under its conference's lock.
#pragma once

#include <cstdint>

#include "MediaDescription/KemMediaSource.h"
#include "Os/KemRefCountedInit.h"
#include "Os/KemString.h"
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
    KemRemoteParticipant* participant; // not counted: the participant outlives its sources' use in it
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
};

// A source copied from the description, one reference; null when memory runs out.
KemRemoteSource* KemRemoteSourceCreate(const KemMediaSource* source, KemRemoteParticipant* participant,
                                       KemAllocator* allocator);
void KemRemoteSourceAddReference(KemRemoteSource* source);
// The last reference frees the source.
void KemRemoteSourceRelease(KemRemoteSource* source);

// A participant with its URI, display name ("" for null) and a source per description, one
// reference, generation 24; null (nothing left) when memory runs out.
KemRemoteParticipant* KemRemoteParticipantCreate(const KemUri* uri, const char* displayName,
                                                 const KemVector_KemMediaSource* sources,
                                                 KemClientConference* conference, KemAllocator* allocator);
void KemRemoteParticipantAddReference(KemRemoteParticipant* participant);
// The last reference frees the participant and drops its sources' references.
void KemRemoteParticipantRelease(KemRemoteParticipant* participant);
const char* KemRemoteParticipantGetDisplayName(const KemRemoteParticipant* participant);
// The URI as text into out; false when it cannot be written.
bool KemRemoteParticipantGetUriString(const KemRemoteParticipant* participant, KemString* out);

// Brings the participant's sources in line with descriptions: a known id is updated in place
// and appended (with a reference) to updated, a new one created and appended to added, one
// no longer described taken out and moved (its reference with it) to removed. A source that
// cannot be created or listed is left out. Caller holds the conference lock.
void KemRemoteParticipantUpdateSources(KemRemoteParticipant* participant, const KemVector_KemMediaSource* descriptions,
                                       KemVector_KemVoidPtr* added, KemVector_KemVoidPtr* updated,
                                       KemVector_KemVoidPtr* removed);
