// The conference roster as a member sees it: the participants the last full roster named,
// changed by every roster change since. Entries keep the order in which they first
// appeared; a participant is one URI (KemUriEqual), so a repeated URI replaces the entry
// in place. Applying is all or nothing: when memory runs out the roster stays as it was
// and the caller learns it from the result. No lock: the owner serialises its calls (the
// membership delivers its events one at a time).
#pragma once

#include <cstdint>

#include "Cmcp/KemCmcpPackageEvents.h"
#include "Cmcp/KemCmcpParticipant.h"
#include "Os/KemUnordered.h"

struct KemCmcpRoster
{
    // The entries in order, [begin, end). Its storage may start head records before begin:
    // the room left by entries that left from the front, so that the oldest participant
    // leaves without every other entry moving. Only the roster's own functions change it.
    KemVector_KemCmcpParticipant participants;
    uint32_t head;
    // KemUriHash of each participant's URI to its place in the storage (head + its index;
    // URIs of equal hash share a key), so a look-up costs the same at 10 or 100,000
    // participants. Built by the first apply: an empty roster holds no buckets.
    KemUnordered_KemUint__KemUint index;
    bool indexed;
    KemAllocator* allocator;
};

// An empty roster; never fails.
KemCmcpRoster* KemCmcpRosterConstruct(KemCmcpRoster* roster, KemAllocator* allocator);
void KemCmcpRosterDestruct(KemCmcpRoster* roster);

uint32_t KemCmcpRosterGetSize(const KemCmcpRoster* roster);
// The entry at index (order of first appearance), or null past the end.
const KemCmcpParticipant* KemCmcpRosterAt(const KemCmcpRoster* roster, uint32_t index);
// The entry whose URI equals uri, or null.
const KemCmcpParticipant* KemCmcpRosterFind(const KemCmcpRoster* roster, const KemUri* uri);

// Replaces the roster with copies of the entries of joined (null: none); a URI listed
// twice keeps its last entry at the place of its first. False when memory runs out.
bool KemCmcpRosterApplyFull(KemCmcpRoster* roster, const KemVector_KemCmcpParticipant* joined);
// Applies a change: each joined, then each updated entry replaces the entry with its URI or
// is appended when there is none; then each left URI removes its entry (an unknown URI is
// ignored). Null lists count as empty. False when memory runs out.
bool KemCmcpRosterApplyChange(KemCmcpRoster* roster, const KemVector_KemCmcpParticipant* joined,
                              const KemVector_KemCmcpParticipant* updated, const KemVector_KemUri* left);
// ApplyFull with the joined list of a full-roster event, ApplyChange with the lists of any
// other event.
bool KemCmcpRosterApply(KemCmcpRoster* roster, const KemCmcpRosterEvent* event);
