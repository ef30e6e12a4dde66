/*
 * Turns conference-side lists into participant, selected-participant and mesh documents and
 * appends the text to the caller's string. The builders work alike: they check their input,
 * convert the entries into a local vector, hand that vector to a package object and call the
 * package's writer as the last step, so an entry that fails to convert stops the work before any
 * text is written. Memory comes from the allocator of the output string, which is why output is
 * checked before anything else is built. The filter at the end is separate from the builders: the
 * sender asks it about a finished text before sending and records the text afterwards.
 */
#include "Cmcp/KemCmcpNotifyBuilder.h"

#include "Cmcp/KemMeshPackage.h"
#include "Cmcp/KemParticipantPackage.h"
#include "Cmcp/KemSelectedParticipantPackage.h"
#include "MediaDescription/KemMedia.h"

namespace
{
// Room reserved per entry before writing, as the documents usually need.
const uint32_t kRosterBytesPerEntry = 300;
const uint32_t kSelectedBytesPerEntry = 100;
// Flat allowance for a whole document. The selected-participant builder adds it to its per-entry
// estimate, while the mesh builder reserves just this amount however many meshes there are.
const uint32_t kDocumentBytes = 1024;

// Treats a null list as empty, so callers can add up optional lists and test the sum without
// checking each pointer.
uint32_t Count(const KemVector_KemCmcpParticipant* v)
{
    return v ? KemVector_KemCmcpParticipantSize(v) : 0;
}

// Reserving is a hint: the writers grow the string themselves when it falls short.
void Reserve(KemString* output, uint64_t extra)
{
    // The sum is formed in 64 bits so that a huge list cannot wrap it: 20,000,000 entries at 300
    // bytes ask for 6,000,000,000, which does not fit in 32 bits.
    const uint64_t want = (uint64_t)KemStringGetLength(output) + extra;
    // From 2,147,483,647 bytes upward the hint is dropped instead of cut down. Below that the cast
    // to 32 bits loses nothing.
    if (want < UINT32_MAX / 2)
        KemStringReserve(output, (uint32_t)want);
}

// Adds one media source to out in package form. After s is constructed, failures are carried in ok
// instead of returning, so that s reaches its destructor on every path.
bool ConvertSource(const KemMediaSource* in, KemVector_KemPartPkgSource* out, KemAllocator* allocator)
{
    // A type without a text fails the source, and through AppendEntry the whole document. Nothing
    // is constructed yet at this point, so a plain return leaks nothing.
    const char* type = KemMediaTypeToString(in->type);
    if (!type)
        return false;
    KemPartPkgSource s;
    if (!KemPartPkgSourceConstructCStr(&s, in->id, type, allocator))
        return false;
    bool ok = true;
    if (KemStringGetLength(&in->name))
        ok = KemPartPkgSourceSetName(&s, &in->name) != nullptr;
    // A disabled source gets no enabled value at all, not a 0. The same goes for the secondary id,
    // which is left out unless its flag is set, so that an id of 0 can still be told from no id.
    if (in->enabled)
        KemPartPkgSourceSetEnabled(&s, 1);
    if (in->hasSecondaryId)
        KemPartPkgSourceSetSecondaryId(&s, in->secondaryId);
    // Properties are gathered in a list of their own first and set on the source in one call. A
    // source without properties leaves that part unset.
    if (ok && !KemVector_KemPair_KemString__KemStringEmpty(&in->properties))
    {
        KemVector_KemScelProperty properties;
        KemVector_KemScelPropertyConstructDefault(&properties, allocator);
        for (const KemPair_KemString__KemString* p = in->properties.begin; ok && p != in->properties.end; ++p)
        {
            KemScelProperty property;
            // Construct and push are separate steps because property may be destroyed only if its
            // construction succeeded.
            ok = KemScelPropertyConstruct(&property, &p->first, &p->second, allocator) != nullptr;
            if (ok)
            {
                ok = KemVector_KemScelPropertyPushBack(&properties, &property);
                KemScelPropertyDestruct(&property);
            }
        }
        ok = ok && KemPartPkgSourceSetProperties(&s, &properties) != nullptr;
        KemVector_KemScelPropertyDestruct(&properties);
    }
    ok = ok && KemVector_KemPartPkgSourcePushBack(out, &s);
    KemPartPkgSourceDestruct(&s);
    return ok;
}

// Converts one roster participant and appends it under the given event. The same code serves
// joined and updated entries, so an update carries the full entry with its sources, not a
// difference.
bool AppendEntry(KemVector_KemPartPkgParticipant* out, const KemCmcpParticipant* in,
                 KemPartPkgParticipantEvent event, KemAllocator* allocator)
{
    KemString uri;
    KemStringConstructDefault(&uri, allocator);
    KemPartPkgParticipant p;
    // The order of the && chain matters: p is constructed only after the URI text exists, and a
    // false result means that p does not exist and must not be destroyed.
    bool ok =
        KemUriToString(&in->uri, &uri) &&
        KemPartPkgParticipantConstructCStr(&p, KemStringGetCStr(&uri), KemStringGetCStr(&in->displayText),
                                           "conf", "0", event, allocator) != nullptr;
    // The text is released before ok is looked at, which covers the success path and the early
    // return with one call.
    KemStringDestruct(&uri);
    if (!ok)
        return false;
    // An entry without sources leaves the source list unset instead of setting an empty one. The
    // loop stops at the first source that fails, and the partial list is then dropped.
    if (!KemVector_KemMediaSourceEmpty(&in->sources))
    {
        KemVector_KemPartPkgSource sources;
        KemVector_KemPartPkgSourceConstructDefault(&sources, allocator);
        for (const KemMediaSource* s = in->sources.begin; ok && s != in->sources.end; ++s)
            ok = ConvertSource(s, &sources, allocator);
        ok = ok && KemPartPkgParticipantSetSource(&p, &sources) != nullptr;
        KemVector_KemPartPkgSourceDestruct(&sources);
    }
    ok = ok && KemVector_KemPartPkgParticipantPushBack(out, &p);
    KemPartPkgParticipantDestruct(&p);
    return ok;
}

bool AppendLeave(KemVector_KemPartPkgParticipant* out, const KemUri* in, KemAllocator* allocator)
{
    KemString uri;
    KemStringConstructDefault(&uri, allocator);
    KemPartPkgParticipant p;
    // A leaving participant is known here by its URI alone, so the same text fills both the URI
    // and the display text, and no sources are written.
    bool ok = KemUriToString(in, &uri) &&
              KemPartPkgParticipantConstructCStr(&p, KemStringGetCStr(&uri), KemStringGetCStr(&uri), "conf",
                                                 "0", KEMPARTPKGPARTICIPANTEVENT_leave, allocator) != nullptr;
    KemStringDestruct(&uri);
    if (!ok)
        return false;
    ok = KemVector_KemPartPkgParticipantPushBack(out, &p);
    KemPartPkgParticipantDestruct(&p);
    return ok;
}

// Stops at the first entry that fails. Entries appended before it stay in out, so the caller must
// discard out on false.
bool AppendEntries(KemVector_KemPartPkgParticipant* out, const KemVector_KemCmcpParticipant* in,
                   KemPartPkgParticipantEvent event, KemAllocator* allocator)
{
    // A null list makes p start as null, the loop body never runs and the result is true, which
    // lets callers pass optional lists straight through.
    for (const KemCmcpParticipant* p = in ? in->begin : nullptr; p && p != in->end; ++p)
        if (!AppendEntry(out, p, event, allocator))
            return false;
    return true;
}

// Moves the entries into a package of the status and writes it.
bool WriteParticipantPackage(KemVector_KemPartPkgParticipant* entries,
                             KemPartPkgParticipantPackageStatus status, KemAllocator* allocator,
                             KemString* output)
{
    KemPartPkgParticipantPackage package;
    KemPartPkgParticipantPackageConstructDefault(&package, allocator);
    // The swap hands over the entries without copying them one by one. The caller's vector then
    // holds the package's former empty list and must still be destroyed by the caller.
    KemVector_KemPartPkgParticipantSwap(&package.participant, entries);
    KemPartPkgParticipantPackageSetStatus(&package, status);
    KemPartPkgParticipantPackageSetVersion(&package, KemParticipantPackageGetCurrentVersion());
    // The count has to come from the package, as entries is empty after the swap. Ten entries ask
    // for 10 * 300 = 3000 bytes.
    Reserve(output,
            (uint64_t)KemVector_KemPartPkgParticipantSize(&package.participant) * kRosterBytesPerEntry);
    const bool ok = KemParticipantPackageWrite(&package, false, true, output);
    KemPartPkgParticipantPackageDestruct(&package);
    return ok;
}
} // namespace

bool KemCmcpBuildRosterNotify(const KemVector_KemCmcpParticipant* roster, KemString* output)
{
    // Count covers both a null and an empty roster. A full document without entries is therefore
    // never produced here.
    if (!output || !Count(roster))
        return false;
    KemAllocator* allocator = output->allocator;
    KemVector_KemPartPkgParticipant entries;
    KemVector_KemPartPkgParticipantConstructDefault(&entries, allocator);
    // Each step runs only if the one before succeeded, and writing comes last, so a roster with
    // one bad entry adds no text.
    const bool ok =
        KemVector_KemPartPkgParticipantReserve(&entries, Count(roster)) &&
        AppendEntries(&entries, roster, KEMPARTPKGPARTICIPANTEVENT_join, allocator) &&
        WriteParticipantPackage(&entries, KEMPARTPKGPARTICIPANTPACKAGESTATUS_full, allocator, output);
    KemVector_KemPartPkgParticipantDestruct(&entries);
    return ok;
}

bool KemCmcpBuildRosterChangeNotify(const KemVector_KemCmcpParticipant* joined,
                                    const KemVector_KemCmcpParticipant* updated, const KemVector_KemUri* left,
                                    KemString* output)
{
    const uint32_t leftCount = left ? KemVector_KemUriSize(left) : 0;
    // One entry in any of the three lists is enough. With two joined, one updated and one left,
    // four places are reserved and the entries follow as join, join, update, leave.
    if (!output || Count(joined) + Count(updated) + leftCount == 0)
        return false;
    KemAllocator* allocator = output->allocator;
    KemVector_KemPartPkgParticipant entries;
    KemVector_KemPartPkgParticipantConstructDefault(&entries, allocator);
    bool ok = KemVector_KemPartPkgParticipantReserve(&entries, Count(joined) + Count(updated) + leftCount) &&
              AppendEntries(&entries, joined, KEMPARTPKGPARTICIPANTEVENT_join, allocator) &&
              AppendEntries(&entries, updated, KEMPARTPKGPARTICIPANTEVENT_update, allocator);
    // The left list holds bare URIs, not participants, so it needs its own loop instead of
    // AppendEntries. With a null list leftCount is 0 and left is not touched.
    for (uint32_t i = 0; ok && i < leftCount; ++i)
        ok = AppendLeave(&entries, left->begin + i, allocator);
    ok = ok &&
         WriteParticipantPackage(&entries, KEMPARTPKGPARTICIPANTPACKAGESTATUS_partial, allocator, output);
    KemVector_KemPartPkgParticipantDestruct(&entries);
    return ok;
}

bool KemCmcpBuildSelectedParticipantsNotify(const char* conferenceUri, const KemVector_KemUri* uris,
                                            KemString* output)
{
    if (!output || !conferenceUri)
        return false;
    KemAllocator* allocator = output->allocator;
    KemSelPartPkgSelectedParticipantPackage package;
    // The package is constructed before the list and the text, so this failure can return
    // directly. Later failures run through the shared clean-up at the end.
    if (!KemSelPartPkgSelectedParticipantPackageConstructCStr(&package, conferenceUri, allocator))
        return false;
    const uint32_t n = uris ? KemVector_KemUriSize(uris) : 0;
    KemVector_KemSelPartPkgSelectedParticipant list;
    KemVector_KemSelPartPkgSelectedParticipantConstructDefault(&list, allocator);
    KemString text;
    KemStringConstructDefault(&text, allocator);
    bool ok = KemVector_KemSelPartPkgSelectedParticipantReserve(&list, n);
    for (uint32_t i = 0; ok && i < n; ++i)
    {
        KemSelPartPkgSelectedParticipant sp;
        // The index i is passed as the generation, so three URIs get 0, 1 and 2. The text string
        // is reused from one URI to the next.
        ok = KemUriToString(uris->begin + i, &text) &&
             KemSelPartPkgSelectedParticipantConstruct(&sp, &text, i, allocator) != nullptr;
        if (ok)
        {
            KemSelPartPkgSelectedParticipantSetActive(&sp, 1);
            ok = KemVector_KemSelPartPkgSelectedParticipantPushBack(&list, &sp);
            KemSelPartPkgSelectedParticipantDestruct(&sp);
        }
    }
    // With no URIs the list is left unset, but the document is still written: it tells the
    // subscriber that nothing is selected.
    if (ok && n)
        ok = KemSelPartPkgSelectedParticipantPackageSetSelectedParticipant(&package, &list) != nullptr;
    if (ok)
    {
        KemSelPartPkgSelectedParticipantPackageSetVersion(&package,
                                                          KemSelectedParticipantPackageGetCurrentVersion());
        Reserve(output, (uint64_t)n * kSelectedBytesPerEntry + kDocumentBytes);
        ok = KemSelectedParticipantPackageWrite(&package, false, true, output);
    }
    KemStringDestruct(&text);
    KemVector_KemSelPartPkgSelectedParticipantDestruct(&list);
    KemSelPartPkgSelectedParticipantPackageDestruct(&package);
    return ok;
}

namespace
{
// Adds a member as a joining focus, for an added mesh as well as for an updated one. Empty display
// text and an empty contact list are left out of the focus.
bool AppendFocus(KemVector_KemMeshPkgFocus* foci, const KemMeshMember* member, KemAllocator* allocator)
{
    KemMeshPkgFocus focus;
    if (!KemMeshPkgFocusConstruct(&focus, &member->id, KEMMESHPKGFOCUSEVENT_join, allocator))
        return false;
    bool ok = true;
    if (KemStringGetLength(&member->displayText))
        ok = KemMeshPkgFocusSetDisplayText(&focus, &member->displayText) != nullptr;
    if (ok && !KemVector_KemStringEmpty(&member->contactUris))
        ok = KemMeshPkgFocusSetContactUri(&focus, &member->contactUris) != nullptr;
    ok = ok && KemVector_KemMeshPkgFocusPushBack(foci, &focus);
    KemMeshPkgFocusDestruct(&focus);
    return ok;
}

// Converts a whole mesh, for the add and the update event. Joining and leaving members share one
// focus list and are told apart by the event of each focus.
bool AppendMesh(KemVector_KemMeshPkgMesh* meshes, const KemMesh* in, KemMeshPkgMeshEvent event,
                KemAllocator* allocator)
{
    KemMeshPkgMesh mesh;
    if (!KemMeshPkgMeshConstruct(&mesh, &in->id, event, allocator))
        return false;
    bool ok = true;
    if (in->hasGateway)
        ok = KemMeshPkgMeshSetGateway(&mesh, &in->gateway) != nullptr;
    KemVector_KemMeshPkgFocus foci;
    KemVector_KemMeshPkgFocusConstructDefault(&foci, allocator);
    if (in->hasAddedMembers)
        for (const KemMeshMember* m = in->addedMembers.begin; ok && m != in->addedMembers.end; ++m)
            ok = AppendFocus(&foci, m, allocator);
    // Removed ids count only for an update; for an added mesh they are ignored even if present. An
    // update with two added members and one removed id gives the foci join, join, leave.
    if (event == KEMMESHPKGMESHEVENT_update && in->hasRemovedMemberIds)
    {
        for (const KemString* id = in->removedMemberIds.begin; ok && id != in->removedMemberIds.end; ++id)
        {
            KemMeshPkgFocus focus;
            ok = KemMeshPkgFocusConstruct(&focus, id, KEMMESHPKGFOCUSEVENT_leave, allocator) != nullptr;
            if (ok)
            {
                ok = KemVector_KemMeshPkgFocusPushBack(&foci, &focus);
                KemMeshPkgFocusDestruct(&focus);
            }
        }
    }
    // A mesh without foci is still appended, for example when an update carries nothing but its id
    // and gateway.
    if (ok && !KemVector_KemMeshPkgFocusEmpty(&foci))
        ok = KemMeshPkgMeshSetFoci(&mesh, &foci) != nullptr;
    KemVector_KemMeshPkgFocusDestruct(&foci);
    ok = ok && KemVector_KemMeshPkgMeshPushBack(meshes, &mesh);
    KemMeshPkgMeshDestruct(&mesh);
    return ok;
}
} // namespace

bool KemCmcpBuildMeshNotify(const KemVector_KemMesh* added, const KemVector_KemMesh* updated,
                            const KemVector_KemString* removedIds, bool full, KemString* output)
{
    const uint32_t addedCount = added ? KemVector_KemMeshSize(added) : 0;
    const uint32_t updatedCount = updated ? KemVector_KemMeshSize(updated) : 0;
    const uint32_t removedCount = removedIds ? KemVector_KemStringSize(removedIds) : 0;
    // A full document may be empty, since it then states that there are no meshes. A partial one
    // without a mesh would say nothing and is refused.
    if (!output || (!full && addedCount + updatedCount + removedCount == 0))
        return false;
    KemAllocator* allocator = output->allocator;
    KemVector_KemMeshPkgMesh meshes;
    KemVector_KemMeshPkgMeshConstructDefault(&meshes, allocator);
    bool ok = KemVector_KemMeshPkgMeshReserve(&meshes, addedCount + updatedCount + removedCount);
    for (uint32_t i = 0; ok && i < addedCount; ++i)
        ok = AppendMesh(&meshes, added->begin + i, KEMMESHPKGMESHEVENT_add, allocator);
    for (uint32_t i = 0; ok && i < updatedCount; ++i)
        ok = AppendMesh(&meshes, updated->begin + i, KEMMESHPKGMESHEVENT_update, allocator);
    for (uint32_t i = 0; ok && i < removedCount; ++i)
    {
        KemMeshPkgMesh mesh;
        // A removed mesh is known by its id alone, so it is built here and not through AppendMesh,
        // which needs a KemMesh.
        ok = KemMeshPkgMeshConstruct(&mesh, removedIds->begin + i, KEMMESHPKGMESHEVENT_remove, allocator) !=
             nullptr;
        if (ok)
        {
            ok = KemVector_KemMeshPkgMeshPushBack(&meshes, &mesh);
            KemMeshPkgMeshDestruct(&mesh);
        }
    }
    KemMeshPkgMeshPackage package;
    // Constructed even when an earlier step has failed, so that the destructor call at the end is
    // valid on every path.
    KemMeshPkgMeshPackageConstruct(
        &package, full ? KEMMESHPKGMESHPACKAGESTATUS_full : KEMMESHPKGMESHPACKAGESTATUS_partial, allocator);
    if (ok && !KemVector_KemMeshPkgMeshEmpty(&meshes))
        ok = KemMeshPkgMeshPackageSetMeshes(&package, &meshes) != nullptr;
    if (ok)
    {
        Reserve(output, kDocumentBytes);
        ok = KemMeshPackageWrite(&package, false, true, output);
    }
    KemMeshPkgMeshPackageDestruct(&package);
    KemVector_KemMeshPkgMeshDestruct(&meshes);
    return ok;
}

// ---- KemCmcpNotifyFilter -----------------------------------------------------------------

KemCmcpNotifyFilter* KemCmcpNotifyFilterConstruct(KemCmcpNotifyFilter* filter, KemAllocator* allocator)
{
    KemStringConstructDefault(&filter->lastNotify, allocator);
    // Kept apart from the text, so that an empty text that was sent differs from nothing sent yet.
    filter->hasLast = 0;
    return filter;
}

void KemCmcpNotifyFilterDestruct(KemCmcpNotifyFilter* filter)
{
    if (filter)
        KemStringDestruct(&filter->lastNotify);
}

// Compares with the latest remembered text alone: after A and then B were remembered, A no longer
// counts as a repeat. A null filter or text gives false, so the notify goes out.
bool KemCmcpNotifyFilterIsRepeat(const KemCmcpNotifyFilter* filter, const char* text, uint32_t length)
{
    return filter && text && filter->hasLast && KemStringEqualCStrLen(&filter->lastNotify, text, length);
}

bool KemCmcpNotifyFilterRemember(KemCmcpNotifyFilter* filter, const char* text, uint32_t length)
{
    if (!filter || !text)
        return false;
    // The flag follows the result of the copy. After a failed copy it is 0, and the next IsRepeat
    // gives false whatever the string still holds.
    filter->hasLast = KemStringAssignCStrLen(&filter->lastNotify, text, length) ? 1 : 0;
    return filter->hasLast != 0;
}
