// What a conference member makes of the package documents that arrive in notifies: a
// participant package becomes a roster event (the full roster, or the joined, updated
// and left participants of a change), a selected-participant package the list of selected
// URIs, a mesh package a mesh event (all meshes, or the added, updated and removed ones).
// Entries that cannot be used are skipped as the membership skips them: a participant URI
// that does not parse (logged), a source of an unknown media type, a selected URI that does
// not parse. Version and sequence number of the documents are not examined.
#pragma once

#include <cstdint>

#include "Cmcp/KemCmcpParticipant.h"
#include "Cmcp/KemMeshPackage.h"
#include "Cmcp/KemParticipantPackage.h"
#include "Cmcp/KemSelectedParticipantPackage.h"

// Event kinds, numbered as the membership numbers the events it delivers.
enum : uint32_t
{
    KemCmcpEventFullRoster = 3,
    KemCmcpEventRosterChange = 4,
    KemCmcpEventSelectedParticipants = 5,
    KemCmcpEventFullMesh = 6,
    KemCmcpEventMeshChange = 7
};

// Outcome of reading a notify's event text, as the membership answers a notify.
enum : uint32_t
{
    KemCmcpNotifyAccepted = 0,
    KemCmcpNotifyUnparsable = 2, // the text is not a document of the package (reply 471)
    KemCmcpNotifyFailed = 3      // memory ran out while building the event (reply 500)
};

// ---- Roster ------------------------------------------------------------------------------

struct KemCmcpRosterEvent
{
    uint32_t kind;                       // KemCmcpEventFullRoster or KemCmcpEventRosterChange
    KemVector_KemCmcpParticipant joined; // the whole roster for a full event
    KemVector_KemCmcpParticipant updated;
    KemVector_KemUri left;
    KemAllocator* allocator;
};

// Empty lists, kind KemCmcpEventRosterChange; never fails.
KemCmcpRosterEvent* KemCmcpRosterEventConstruct(KemCmcpRosterEvent* event, KemAllocator* allocator);
void KemCmcpRosterEventDestruct(KemCmcpRosterEvent* event);
// Empties the lists and fills them from package: kind full for status "full", else change;
// per participant, event "leave" adds its URI to left, "join" and "update" a
// KemCmcpParticipant (URI, display text, usable sources) to joined or updated; any other
// event value skips the entry. False when memory runs out (the event is then incomplete and
// is to be dropped).
bool KemCmcpRosterEventFromPackage(KemCmcpRosterEvent* event, const KemPartPkgParticipantPackage* package);
// Parses text (length bytes) as a participant package and fills event from it.
uint32_t KemCmcpRosterEventParse(KemCmcpRosterEvent* event, const char* text, uint32_t length);

// ---- Selected participants ---------------------------------------------------------------

// Empties uris and appends the URI of every selected participant that parses, in list
// order. False when memory runs out.
bool KemCmcpSelectedParticipantsFromPackage(KemVector_KemUri* uris,
                                            const KemSelPartPkgSelectedParticipantPackage* package);
uint32_t KemCmcpSelectedParticipantsParse(KemVector_KemUri* uris, const char* text, uint32_t length);

// ---- Mesh --------------------------------------------------------------------------------

struct KemCmcpMeshEvent
{
    uint32_t kind;           // KemCmcpEventFullMesh or KemCmcpEventMeshChange
    KemVector_KemMesh added; // every mesh for a full event
    KemVector_KemMesh updated;
    KemVector_KemString removedIds;
    KemAllocator* allocator;
};

KemCmcpMeshEvent* KemCmcpMeshEventConstruct(KemCmcpMeshEvent* event, KemAllocator* allocator);
void KemCmcpMeshEventDestruct(KemCmcpMeshEvent* event);
// Empties the lists and fills them from package: kind full for status "full", else change;
// a mesh "add" or "update" becomes a KemMesh (id, gateway when present, foci that "join" as
// added members, ids of foci that "leave" as removed ids) in added or updated; "remove"
// adds the mesh id to removedIds. False when memory runs out.
bool KemCmcpMeshEventFromPackage(KemCmcpMeshEvent* event, const KemMeshPkgMeshPackage* package);
uint32_t KemCmcpMeshEventParse(KemCmcpMeshEvent* event, const char* text, uint32_t length);
