// The conference side's package documents: what a server member hands to its subscribers
// as the event text of a notify. Each builder appends one document, compact and without
// namespace, and reports whether there is something to send: an empty roster, an entry
// that cannot be converted or a change without any entry yields no document and false,
// so the caller neither sends nor reports success. Roster entries carry confUri "conf"
// and duration "0"; no document carries a sequence number.
// KemCmcpNotifyFilter keeps the last event text a subscriber sent, so that an identical
// notify in a row is not sent again.
#pragma once

#include <cstdint>

#include "Cmcp/KemCmcpParticipant.h"
#include "Os/KemString.h"

// Full roster: every entry with event "join", status "full", version 4. False (output
// unchanged) when roster is null or empty, an entry cannot be converted (a source of a
// media type outside the five names) or memory runs out.
bool KemCmcpBuildRosterNotify(const KemVector_KemCmcpParticipant* roster, KemString* output);
// Roster change: joined entries with "join", updated with "update", then one "leave" entry
// per left URI (its text as URI and display text); status "partial", version 4. Null lists
// count as empty. False (output unchanged) when all three are empty, an entry cannot be
// converted or memory runs out.
bool KemCmcpBuildRosterChangeNotify(const KemVector_KemCmcpParticipant* joined,
                                    const KemVector_KemCmcpParticipant* updated, const KemVector_KemUri* left,
                                    KemString* output);
// Selected participants of conferenceUri: one entry per URI in order, generation = its
// index, active "true"; version 2. An empty list is a document too (nothing selected).
// False (output unchanged) when conferenceUri is null or memory runs out.
bool KemCmcpBuildSelectedParticipantsNotify(const char* conferenceUri, const KemVector_KemUri* uris,
                                            KemString* output);
// Mesh: one mesh per added KemMesh with event "add", per updated one with "update" (its
// removed member ids as foci with "leave" after its members), per removed id with
// "remove"; each member a focus with "join", its display text when not empty and its
// contact URIs; status "full" when full is set, else "partial"; no version. False (output
// unchanged) for a partial document without any mesh, or when memory runs out.
bool KemCmcpBuildMeshNotify(const KemVector_KemMesh* added, const KemVector_KemMesh* updated,
                            const KemVector_KemString* removedIds, bool full, KemString* output);

// ---- Repeated notifies -------------------------------------------------------------------

struct KemCmcpNotifyFilter
{
    KemString lastNotify; // event text of the last notify sent
    uint8_t hasLast;      // a notify was sent (and remembered)
};

// Nothing sent yet; never fails.
KemCmcpNotifyFilter* KemCmcpNotifyFilterConstruct(KemCmcpNotifyFilter* filter, KemAllocator* allocator);
void KemCmcpNotifyFilterDestruct(KemCmcpNotifyFilter* filter);
// True when text (length bytes) equals the event text of the last notify sent.
bool KemCmcpNotifyFilterIsRepeat(const KemCmcpNotifyFilter* filter, const char* text, uint32_t length);
// Records text as sent; call it once the notify went out, so that a notify that could not
// be sent is not held back the next time. False when the copy fails: the filter then
// forgets the last text, so nothing is suppressed wrongly.
bool KemCmcpNotifyFilterRemember(KemCmcpNotifyFilter* filter, const char* text, uint32_t length);
