/*
 * Reads the event text of a notify into lists that a conference member can work with. The three
 * parse functions share one path: the package parser turns the text into a package object, a
 * FromPackage function empties the target and refills it entry by entry, and the package is freed
 * before the result code is returned. A text that does not parse leaves the target as it was,
 * while a failure during filling leaves it partly filled. The helpers share one ownership rule:
 * when a conversion returns false, its output object does not exist and must not be destroyed.
 */
#include "Cmcp/KemCmcpPackageEvents.h"
#include "Cmcp/KemCmcpStack.h"

#include "MediaDescription/KemMedia.h"
#include "Os/KemLog.h"

namespace
{
int LogCategory() { return KemCmcpSignalingGetLogCategory(); }

// A package source as a media source; false with *usable false for a type that is not a
// media type (the source is skipped), false with *usable true when memory runs out.
bool ConvertSource(const KemPartPkgSource* in, KemMediaSource* out, KemAllocator* allocator, bool* usable)
{
    KemMediaType type;
    *usable = KemMediaTypeFromString(KemPartPkgSourceGetTypeCStr(in), &type);
    // Returns before out is constructed, so a skipped source leaves nothing to release.
    if (!*usable)
        return false;
    // From here on out exists, and later failures must pass the clean-up at the end instead of
    // returning at once.
    KemMediaSourceConstruct(out, type, in->id, allocator);
    bool ok = true;
    if (const KemString* name = KemPartPkgSourceGetName(in))
        ok = KemStringAssign(&out->name, name) != nullptr;
    // A missing enabled value keeps what the constructor set, so absent is not read as disabled.
    if (const uint8_t* enabled = KemPartPkgSourceGetEnabled(in))
        out->enabled = *enabled ? 1 : 0;
    if (const uint32_t* secondary = KemPartPkgSourceGetSecondaryId(in))
    {
        // The flag is set along with the value, because an id of 0 could not otherwise be told
        // from a missing one.
        out->secondaryId = *secondary;
        out->hasSecondaryId = 1;
    }
    if (const KemVector_KemScelProperty* properties = KemPartPkgSourceGetProperties(in))
    {
        for (const KemScelProperty* p = properties->begin; ok && p != properties->end; ++p)
        {
            KemPair_KemString__KemString pair;
            ok = KemPair_KemString__KemStringOps::Construct(&pair, &p->name, &p->value);
            if (ok)
            {
                ok = KemVector_KemPair_KemString__KemStringPushBack(&out->properties, &pair);
                KemPair_KemString__KemStringOps::Destroy(&pair);
            }
        }
    }
    // Takes back the half-filled source, so the caller has to destroy out only after a true
    // result.
    if (!ok)
        KemMediaSourceDestruct(out);
    return ok;
}

// One package participant appended to list as a roster entry; false when memory runs out.
bool AppendParticipant(KemVector_KemCmcpParticipant* list, const KemPartPkgParticipant* in, const KemUri* uri,
                       KemAllocator* allocator)
{
    KemCmcpParticipant p;
    if (!KemCmcpParticipantConstruct(&p, uri, KemPartPkgParticipantGetDisplayTextCStr(in), allocator))
        return false;
    bool ok = true;
    if (const KemVector_KemPartPkgSource* sources = KemPartPkgParticipantGetSource(in))
    {
        // The reserved size is an upper bound, as sources of an unknown type are dropped below.
        ok = KemVector_KemMediaSourceReserve(&p.sources, KemVector_KemPartPkgSourceSize(sources));
        for (const KemPartPkgSource* s = sources->begin; ok && s != sources->end; ++s)
        {
            KemMediaSource m;
            bool usable;
            // A false result has two meanings, told apart by usable. For an unknown type the else
            // branch sets ok to true and the loop goes on; when memory ran out it sets ok to false
            // and the loop ends. Three sources of which the second has an unknown type thus yield
            // two.
            if (ConvertSource(s, &m, allocator, &usable))
            {
                ok = KemVector_KemMediaSourcePushBack(&p.sources, &m);
                KemMediaSourceDestruct(&m);
            }
            else
                ok = !usable;
        }
    }
    ok = ok && KemVector_KemCmcpParticipantPushBack(list, &p);
    KemCmcpParticipantDestruct(&p);
    return ok;
}
} // namespace

// ---- Roster ------------------------------------------------------------------------------

KemCmcpRosterEvent* KemCmcpRosterEventConstruct(KemCmcpRosterEvent* event, KemAllocator* allocator)
{
    // The kind is a valid start value, so an event that was never filled reads as a change with
    // nothing in it.
    event->kind = KemCmcpEventRosterChange;
    KemVector_KemCmcpParticipantConstructDefault(&event->joined, allocator);
    KemVector_KemCmcpParticipantConstructDefault(&event->updated, allocator);
    KemVector_KemUriConstructDefault(&event->left, allocator);
    event->allocator = allocator;
    return event;
}

void KemCmcpRosterEventDestruct(KemCmcpRosterEvent* event)
{
    if (!event)
        return;
    KemVector_KemUriDestruct(&event->left);
    KemVector_KemCmcpParticipantDestruct(&event->updated);
    KemVector_KemCmcpParticipantDestruct(&event->joined);
}

bool KemCmcpRosterEventFromPackage(KemCmcpRosterEvent* event, const KemPartPkgParticipantPackage* package)
{
    // Emptied before the package is looked at, so a reused event cannot keep entries of an earlier
    // notify, even when package is null and the result is false.
    KemVector_KemCmcpParticipantClear(&event->joined);
    KemVector_KemCmcpParticipantClear(&event->updated);
    KemVector_KemUriClear(&event->left);
    if (!package)
        return false;
    // Any status other than full counts as a change, including one the package does not know.
    event->kind = package->status == KEMPARTPKGPARTICIPANTPACKAGESTATUS_full ? KemCmcpEventFullRoster
                                                                             : KemCmcpEventRosterChange;
    for (const KemPartPkgParticipant* in = package->participant.begin; in != package->participant.end; ++in)
    {
        const char* text = KemPartPkgParticipantGetParticipantUriCStr(in);
        KemUri uri;
        // An unusable URI costs just this entry, whatever its event, and does not fail the notify.
        // No uri exists on this path, so there is nothing to destroy before going on.
        if (!KemUriConstructCStr(&uri, text, event->allocator))
        {
            KEM_LOG_ERROR(LogCategory(), "Invalid URI received in notify: %s", text);
            continue;
        }
        bool ok = true;
        // The entry's own event picks the list, not the status of the package: an update or leave
        // inside a full package still lands in updated or left.
        switch (in->event)
        {
        case KEMPARTPKGPARTICIPANTEVENT_leave:
            ok = KemVector_KemUriPushBack(&event->left, &uri);
            break;
        case KEMPARTPKGPARTICIPANTEVENT_join:
            ok = AppendParticipant(&event->joined, in, &uri, event->allocator);
            break;
        case KEMPARTPKGPARTICIPANTEVENT_update:
            ok = AppendParticipant(&event->updated, in, &uri, event->allocator);
            break;
        default: // an event text the package does not know
            break;
        }
        // Released before ok is tested, so the early return for lack of memory does not leak it.
        KemUriDestruct(&uri);
        if (!ok)
            return false;
    }
    return true;
}

uint32_t KemCmcpRosterEventParse(KemCmcpRosterEvent* event, const char* text, uint32_t length)
{
    // The parser gets the event's allocator, and the same allocator later serves the entries.
    KemPartPkgParticipantPackage* package = KemParticipantPackageParseBuffer(text, length, event->allocator);
    if (!package)
        return KemCmcpNotifyUnparsable;
    // The result is held in ok so that the package can be freed first. The package is not null
    // here, so false can come only from an entry that could not be stored.
    const bool ok = KemCmcpRosterEventFromPackage(event, package);
    KemPartPkgParticipantPackageFree(package);
    return ok ? KemCmcpNotifyAccepted : KemCmcpNotifyFailed;
}

// ---- Selected participants ---------------------------------------------------------------

bool KemCmcpSelectedParticipantsFromPackage(KemVector_KemUri* uris,
                                            const KemSelPartPkgSelectedParticipantPackage* package)
{
    // Cleared first, so a null package gives an empty list together with false.
    KemVector_KemUriClear(uris);
    if (!package)
        return false;
    const KemVector_KemSelPartPkgSelectedParticipant* list = &package->selectedParticipant;
    for (const KemSelPartPkgSelectedParticipant* sp = list->begin; sp != list->end; ++sp)
    {
        KemUri uri;
        // A URI that does not parse leaves no gap: of three URIs with a bad second one, the third
        // ends up at index 1. An index in uris is thus not always the position in the document.
        if (!KemUriConstructCStr(&uri, KemStringGetCStr(&sp->uri), uris->allocator))
            continue;
        const bool ok = KemVector_KemUriPushBack(uris, &uri);
        KemUriDestruct(&uri);
        if (!ok)
            return false;
    }
    return true;
}

uint32_t KemCmcpSelectedParticipantsParse(KemVector_KemUri* uris, const char* text, uint32_t length)
{
    // There is no event object here, so the allocator of the list itself is used for parsing too.
    KemSelPartPkgSelectedParticipantPackage* package =
        KemSelectedParticipantPackageParseBuffer(text, length, uris->allocator);
    if (!package)
        return KemCmcpNotifyUnparsable;
    const bool ok = KemCmcpSelectedParticipantsFromPackage(uris, package);
    KemSelPartPkgSelectedParticipantPackageFree(package);
    return ok ? KemCmcpNotifyAccepted : KemCmcpNotifyFailed;
}

// ---- Mesh --------------------------------------------------------------------------------

namespace
{
// Builds a mesh with its gateway and members. On true the caller owns out and must destroy it; on
// false it is already gone.
bool ConvertMesh(const KemMeshPkgMesh* in, KemMesh* out, KemAllocator* allocator)
{
    if (!KemMeshConstruct(out, KemStringGetCStr(&in->id), allocator))
        return false;
    bool ok = true;
    if (const char* gateway = KemMeshPkgMeshGetGatewayCStr(in))
        ok = KemMeshSetGateway(out, gateway);
    const KemVector_KemMeshPkgFocus* foci = &in->foci;
    for (const KemMeshPkgFocus* f = foci->begin; ok && f != foci->end; ++f)
    {
        // Join and leave foci go to separate lists of the mesh. A focus with another event is
        // passed over and ok stays true. Leave foci are taken for an added mesh as well as for an
        // updated one.
        if (f->event == KEMMESHPKGFOCUSEVENT_join)
        {
            KemMeshMember member;
            ok = KemMeshMemberConstruct(&member, KemStringGetCStr(&f->id), &f->contactUri,
                                        KemStringGetCStr(&f->displayText), allocator) != nullptr;
            if (ok)
            {
                ok = KemMeshAddMember(out, &member);
                KemMeshMemberDestruct(&member);
            }
        }
        else if (f->event == KEMMESHPKGFOCUSEVENT_leave)
            ok = KemMeshAddRemovedMemberId(out, KemStringGetCStr(&f->id));
    }
    // Drops the mesh with the members gathered so far, so a partly converted mesh never reaches
    // the event.
    if (!ok)
        KemMeshDestruct(out);
    return ok;
}
} // namespace

KemCmcpMeshEvent* KemCmcpMeshEventConstruct(KemCmcpMeshEvent* event, KemAllocator* allocator)
{
    event->kind = KemCmcpEventMeshChange;
    KemVector_KemMeshConstructDefault(&event->added, allocator);
    KemVector_KemMeshConstructDefault(&event->updated, allocator);
    KemVector_KemStringConstructDefault(&event->removedIds, allocator);
    event->allocator = allocator;
    return event;
}

void KemCmcpMeshEventDestruct(KemCmcpMeshEvent* event)
{
    if (!event)
        return;
    KemVector_KemStringDestruct(&event->removedIds);
    KemVector_KemMeshDestruct(&event->updated);
    KemVector_KemMeshDestruct(&event->added);
}

bool KemCmcpMeshEventFromPackage(KemCmcpMeshEvent* event, const KemMeshPkgMeshPackage* package)
{
    // All three lists are emptied before the null check, so nothing of an earlier document
    // survives in a reused event.
    KemVector_KemMeshClear(&event->added);
    KemVector_KemMeshClear(&event->updated);
    KemVector_KemStringClear(&event->removedIds);
    if (!package)
        return false;
    event->kind =
        package->status == KEMMESHPKGMESHPACKAGESTATUS_full ? KemCmcpEventFullMesh : KemCmcpEventMeshChange;
    for (const KemMeshPkgMesh* in = package->meshes.begin; in != package->meshes.end; ++in)
    {
        bool ok = true;
        // A removed mesh needs no conversion: its id is stored and its gateway and foci are not
        // looked at.
        if (in->event == KEMMESHPKGMESHEVENT_remove)
            ok = KemVector_KemStringPushBack(&event->removedIds, &in->id);
        else if (in->event == KEMMESHPKGMESHEVENT_add || in->event == KEMMESHPKGMESHEVENT_update)
        {
            KemMesh mesh;
            ok = ConvertMesh(in, &mesh, event->allocator);
            if (ok)
            {
                // Both events convert alike and differ just in the list they go to. An unknown
                // event reaches neither branch, keeps ok true and is skipped.
                ok = KemVector_KemMeshPushBack(
                    in->event == KEMMESHPKGMESHEVENT_add ? &event->added : &event->updated, &mesh);
                KemMeshDestruct(&mesh);
            }
        }
        // Meshes stored before the failure stay in the event, which is why the caller must not use
        // it after false.
        if (!ok)
            return false;
    }
    return true;
}

uint32_t KemCmcpMeshEventParse(KemCmcpMeshEvent* event, const char* text, uint32_t length)
{
    // When parsing fails the event is not touched and keeps the content it had before the call.
    KemMeshPkgMeshPackage* package = KemMeshPackageParseBuffer(text, length, event->allocator);
    if (!package)
        return KemCmcpNotifyUnparsable;
    const bool ok = KemCmcpMeshEventFromPackage(event, package);
    KemMeshPkgMeshPackageFree(package);
    return ok ? KemCmcpNotifyAccepted : KemCmcpNotifyFailed;
}
