// The records a conference member keeps of what the event packages report, and what the
// conference side hands in to have them reported: a roster entry (KemCmcpParticipant: a
// participant's URI, display text and media sources) and a mesh entry (KemMesh: a mesh id,
// its gateway, the foci that joined it and the ids of those that left; each focus a
// KemMeshMember). Plain values: construct, copy-construct, assign, destruct, each keeping
// the allocator its strings and lists are built on, with the generic vector families.
#pragma once

#include <cstdint>

#include "MediaDescription/KemMediaSource.h"
#include "Os/KemStringContainers.h"
#include "Os/KemVector.h"
#include "ProtocolStack/KemUri.h"

// ---- KemCmcpParticipant ------------------------------------------------------------------

struct KemCmcpParticipant
{
    KemUri uri; // the key: two entries are one participant when equal
    KemString displayText;
    KemVector_KemMediaSource sources; // in the order reported
    KemAllocator* allocator;
};

// A copy of uri (on the URI's own allocator, as KemUri copies are made) and of the display
// text (null counts as empty); no sources. Null, nothing left allocated, when a copy fails
// or uri is null.
KemCmcpParticipant* KemCmcpParticipantConstruct(KemCmcpParticipant* participant, const KemUri* uri,
                                                const char* displayText, KemAllocator* allocator);
// The same with the URI given as text; null also when the text is not a URI.
KemCmcpParticipant* KemCmcpParticipantConstructCStr(KemCmcpParticipant* participant, const char* uri,
                                                    const char* displayText, KemAllocator* allocator);
// Deep copy on the source's allocator; null (nothing left) when a copy fails.
KemCmcpParticipant* KemCmcpParticipantConstructCopy(KemCmcpParticipant* participant,
                                                    const KemCmcpParticipant* other);
// Every member over participant; null when a copy fails (participant unchanged then).
KemCmcpParticipant* KemCmcpParticipantAssign(KemCmcpParticipant* participant,
                                             const KemCmcpParticipant* other);
void KemCmcpParticipantDestruct(KemCmcpParticipant* participant);
// Appends a copy of source; false when the copy or the growth fails (list unchanged).
bool KemCmcpParticipantAddSource(KemCmcpParticipant* participant, const KemMediaSource* source);
// Exchanges every member (nothing is copied).
void KemCmcpParticipantSwap(KemCmcpParticipant* a, KemCmcpParticipant* b);
// One participant: the URIs are equal (KemUriEqual); display text and sources are not
// compared.
bool KemCmcpParticipantEqual(const KemCmcpParticipant* a, const KemCmcpParticipant* b);
// Ordered by URI (KemUriLess).
bool KemCmcpParticipantLess(const KemCmcpParticipant* a, const KemCmcpParticipant* b);
// Equal URIs, display texts and source lists (KemMediaSourceEqual, in order): what a roster
// change has to report.
bool KemCmcpParticipantSame(const KemCmcpParticipant* a, const KemCmcpParticipant* b);

typedef KemElementOps<KemCmcpParticipant, &KemCmcpParticipantConstructCopy, &KemCmcpParticipantDestruct,
                      &KemCmcpParticipantAssign, &KemCmcpParticipantEqual, &KemCmcpParticipantLess>
    KemCmcpParticipantOps;
KEM_VECTOR_DECLARE(KemCmcpParticipant, KemCmcpParticipant, KemCmcpParticipantOps);

// ---- KemMeshMember -----------------------------------------------------------------------

struct KemMeshMember
{
    KemString id;
    KemVector_KemString contactUris;
    KemString displayText;
    KemAllocator* allocator;
};

// id is required; contacts and displayText may be null (none, empty). Null (nothing left)
// when id is null or a copy fails.
KemMeshMember* KemMeshMemberConstruct(KemMeshMember* member, const char* id,
                                      const KemVector_KemString* contacts, const char* displayText,
                                      KemAllocator* allocator);
KemMeshMember* KemMeshMemberConstructCopy(KemMeshMember* member, const KemMeshMember* other);
// Null when a copy fails (member unchanged then).
KemMeshMember* KemMeshMemberAssign(KemMeshMember* member, const KemMeshMember* other);
void KemMeshMemberDestruct(KemMeshMember* member);
// The id's text; member is required (assertion "mm").
const char* KemMeshMemberGetIdCStr(const KemMeshMember* mm);
// Ids, contact lists and display texts equal.
bool KemMeshMemberEqual(const KemMeshMember* a, const KemMeshMember* b);

typedef KemElementOps<KemMeshMember, &KemMeshMemberConstructCopy, &KemMeshMemberDestruct,
                      &KemMeshMemberAssign, &KemMeshMemberEqual, nullptr>
    KemMeshMemberOps;
KEM_VECTOR_DECLARE(KemMeshMember, KemMeshMember, KemMeshMemberOps);

// ---- KemMesh -----------------------------------------------------------------------------

struct KemMesh
{
    KemString id;
    KemString gateway;
    uint8_t hasGateway;
    KemVector_KemMeshMember addedMembers; // foci that joined (or are in the mesh)
    uint8_t hasAddedMembers;
    KemVector_KemString removedMemberIds; // ids of foci that left
    uint8_t hasRemovedMemberIds;
    KemAllocator* allocator;
};

// A mesh with a copy of id (required), no gateway and no members. Null (nothing left) when
// id is null or the copy fails.
KemMesh* KemMeshConstruct(KemMesh* mesh, const char* id, KemAllocator* allocator);
KemMesh* KemMeshConstructCopy(KemMesh* mesh, const KemMesh* other);
// Null when a copy fails (mesh unchanged then).
KemMesh* KemMeshAssign(KemMesh* mesh, const KemMesh* other);
void KemMeshDestruct(KemMesh* mesh);
// Sets the gateway and its flag; false when the copy fails (mesh unchanged).
bool KemMeshSetGateway(KemMesh* mesh, const char* gateway);
// Appends a copy of member to the added members and sets their flag; false on failure.
bool KemMeshAddMember(KemMesh* mesh, const KemMeshMember* member);
// Appends a removed member id and sets its flag; false on failure.
bool KemMeshAddRemovedMemberId(KemMesh* mesh, const char* id);
// Ids, gateways, member lists and removed-id lists equal, with their present flags.
bool KemMeshEqual(const KemMesh* a, const KemMesh* b);

typedef KemElementOps<KemMesh, &KemMeshConstructCopy, &KemMeshDestruct, &KemMeshAssign, &KemMeshEqual,
                      nullptr>
    KemMeshOps;
KEM_VECTOR_DECLARE(KemMesh, KemMesh, KemMeshOps);
