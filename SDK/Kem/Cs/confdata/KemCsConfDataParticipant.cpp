// kem: own-translation-unit (its file-local names meet those of another file of the module)
// The participant table: participants by alt id, endpoint id, participant URI (direct ones)
// and focus id (indirect ones). Only clearance, job and the blocked flags change in place;
// the rest changes by an add that replaces the entry.
#include <cstring>

#include "Cs/confdata/KemCsConfData.h"
#include "Cs/confdata/KemCsConfDataInternal.h"

using namespace kem_conf_data;

namespace
{

// The log macros take their category through this call, so it is fetched again at each use and
// never kept.
int Cat()
{
    return KemCsConfDataGetLogCategory();
}

// Frees the five strings and then the block, but does not touch the indexes. An indexed
// participant has to go through Unindex first, or its nodes would keep a dangling pointer;
// EmptyAll can skip that because it clears the indexes right afterwards. Null is accepted, so add
// can pass its old entry here without asking whether there was one.
void Destroy(KemCsConfDataParticipantTable* t, KemCsConfDataParticipant* p)
{
    if (!p)
        return;
    KemString* strings[] = {&p->altId, &p->endpointId, &p->participantUri, &p->userId, &p->focusId};
    for (KemString* s : strings)
        KemStringDestruct(s);
    KemAllocatorDeallocate(t->allocator, p, sizeof *p);
}

// Takes the participant out of the table's indexes but keeps the object alive, so the caller can
// still report it, destroy it or index it again. It is also the rollback of a half-done
// IndexParticipant, which is why each node is tested for null.
void Unindex(KemCsConfDataParticipantTable* t, KemCsConfDataParticipant* p)
{
    // The owner is set only while the participant is indexed, so a repeated call, or a call with
    // another table, does nothing.
    if (p->owner != t)
        return;
    if (p->altNode)
        KemUnordered_KemString__KemVoidPtrErase(&t->byAlt, p->altNode);
    if (p->endpointNode)
        KemUnordered_KemString__KemVoidPtrErase(&t->byEndpoint, p->endpointNode);
    // groupNode lives in one of two maps, and the focus id tells which, by the same test that
    // IndexParticipant uses. The focus id must therefore stay as it is while the participant is
    // indexed, or the node would be erased from the wrong map.
    if (p->groupNode)
        KemUnordered_KemString__KemVoidPtrErase(KemStringGetLength(&p->focusId) ? &t->byFocus : &t->byUri,
                                                p->groupNode);
    // With the nodes and owner reset, the participant can be indexed again, and no node can be
    // erased twice.
    p->altNode = p->endpointNode = p->groupNode = nullptr;
    p->owner = nullptr;
}

// The outcome of IndexParticipant. A taken alt id is kept apart from other failures because add
// answers it by replacing the old entry.
enum IndexResult
{
    kIndexed,
    kKeyTaken,
    // Covers a full table, a failed insert, and an endpoint id or participant URI that another
    // participant already holds. The new participant is then in no index.
    kIndexFailed
};

// Enters the participant in three indexes: alt id, endpoint id, and either focus id or URI. It is
// all or nothing: a failure after the first insert undoes the earlier ones. The existing pointer
// is written only when the result is kKeyTaken.
IndexResult IndexParticipant(KemCsConfDataParticipantTable* t, KemCsConfDataParticipant* p, KemCsConfDataParticipant** existing)
{
    bool taken = false;
    KemCsConfDataIndexNode* n = nullptr;
    // A full table still lets a known alt id through, since the insert then adds nothing and only
    // reports the key as taken. With the maximum number of entries held, a new alt id ends as
    // kIndexFailed, while a held one ends as kKeyTaken and can be replaced.
    if (KemUnordered_KemString__KemVoidPtrSize(&t->byAlt) < KEM_CS_CONF_DATA_MAX_ENTRIES ||
        IndexFind(&t->byAlt, KemStringGetCStr(&p->altId)))
        n = IndexInsertUnique(&t->byAlt, &p->altId, p, &taken);
    if (!n)
        return kIndexFailed;
    // The node found belongs to the participant already held, so it is handed back through
    // existing and not stored in p.
    if (taken)
    {
        *existing = static_cast<KemCsConfDataParticipant*>(n->value.second);
        return kKeyTaken;
    }
    p->altNode = n;
    // The owner must be set before the next inserts, because the rollback below calls Unindex,
    // which does nothing for a participant without this owner.
    p->owner = t;
    n = IndexInsertUnique(&t->byEndpoint, &p->endpointId, p, &taken);
    // A taken endpoint id counts as a failure, not as a replacement. The node then belongs to
    // someone else; storing it in p would make the rollback erase that participant's entry.
    bool ok = n && !taken;
    if (ok)
    {
        p->endpointNode = n;
        // Several indirect participants may share a focus id, hence the multi insert. Their URI is
        // not indexed, so it may repeat, while a direct participant needs a URI that no other
        // direct one has. For example, two participants of focus f1 with the same URI both fit.
        if (KemStringGetLength(&p->focusId) > 0)
            ok = (p->groupNode = IndexInsertMulti(&t->byFocus, &p->focusId, p)) != nullptr;
        else
        {
            n = IndexInsertUnique(&t->byUri, &p->participantUri, p, &taken);
            ok = n && !taken;
            if (ok)
                p->groupNode = n;
        }
    }
    if (!ok)
    {
        // Unindex skips the nodes that are still null, so this works whether the second or the
        // third insert failed.
        Unindex(t, p);
        return kIndexFailed;
    }
    return kIndexed;
}

KemCsConfDataParticipant* Find(const KemCsConfDataParticipantTable* t, const char* altId)
{
    return static_cast<KemCsConfDataParticipant*>(IndexFind(&t->byAlt, altId));
}

// Writes the whole participant as one list item of the given kind. The focus id is not part of the
// item.
bool AddEntryItem(KemCsConfDataParserParticipantListType* list, uint32_t kind, const KemCsConfDataParticipant* p)
{
    return KemCsConfDataMessageParticipantListAdd(
        list, kind, KemStringGetCStr(&p->altId), KemStringGetCStr(&p->endpointId), KemStringGetCStr(&p->userId),
        &p->clientType, &p->clearance, &p->job, &p->videoBlocked, &p->audioBlocked, &p->shareBlocked,
        KemStringGetCStr(&p->participantUri));
}

// A remove item carries the alt id alone; the null arguments leave out the other values.
bool AddRemoveItem(KemCsConfDataParserParticipantListType* list, const KemCsConfDataParticipant* p)
{
    return KemCsConfDataMessageParticipantListAdd(list, KEMCSCONFDATAPARSERITEMTYPE_Remove,
                                                  KemStringGetCStr(&p->altId), nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The focus checks of remove and change; true when the request may touch the participant.
bool FocusAllowed(const KemCsConfDataParticipant* p, const char* focusId, bool directOnly, const char* operation,
                  const char* verb)
{
    // A given focus id must match exactly. A request of focus f1 is refused for a participant of
    // f2, and also for a direct participant, whose focus id is empty.
    if (Given(focusId) && !KemStringEqualCStr(&p->focusId, focusId))
    {
        KEM_LOG_WARNING(Cat(), "ConfDataParticipantData%sWithResultList: Participant %s request from wrong focusId: %s.",
                        operation, verb, KemStringGetCStr(&p->altId));
        return false;
    }
    // Without a focus id the outcome depends on directOnly: when it is set, indirect participants
    // are refused; when it is not, the request may touch any participant.
    if (!Given(focusId) && directOnly && KemStringGetLength(&p->focusId) > 0)
    {
        KEM_LOG_WARNING(Cat(),
                        "ConfDataParticipantData%sWithResultList: Participant %s request for indrect participant: %s.",
                        operation, verb, KemStringGetCStr(&p->altId));
        return false;
    }
    return true;
}

// Finishes the removal of a participant that Clear has already unindexed. A failed result item is
// only logged, since the entry has left the table by then. The alt id is read for the item and the
// logs, so Destroy comes last.
void RemoveCollected(KemCsConfDataParticipantTable* t, KemCsConfDataParticipant* p,
                     KemCsConfDataParserParticipantListType* result)
{
    if (!AddRemoveItem(result, p))
        KEM_LOG_ERROR(Cat(), "ConfDataParticipantDataClearWithResultList: Error adding participant remove to result list: %s",
                      KemStringGetCStr(&p->altId));
    KEM_LOG_DEBUG(Cat(), "ConfDataParticipantDataClearWithResultList: Participant removed: %s",
                  KemStringGetCStr(&p->altId));
    Destroy(t, p);
}

// Drops every participant without writing remove items. Walking byAlt alone reaches them all,
// because IndexParticipant enters each one there first and keeps none that is missing from it.
void EmptyAll(KemCsConfDataParticipantTable* t)
{
    for (KemCsConfDataIndexNode* n = KemUnordered_KemString__KemVoidPtrBegin(&t->byAlt);
         n != KemUnordered_KemString__KemVoidPtrEnd(&t->byAlt); n = KemUnordered_KemString__KemVoidPtrNext(n))
        Destroy(t, static_cast<KemCsConfDataParticipant*>(n->value.second));
    // The four maps still point at freed participants here, so all of them have to be emptied
    // before anything looks one up.
    KemUnordered_KemString__KemVoidPtrClear(&t->byAlt);
    KemUnordered_KemString__KemVoidPtrClear(&t->byEndpoint);
    KemUnordered_KemString__KemVoidPtrClear(&t->byUri);
    KemUnordered_KemString__KemVoidPtrClear(&t->byFocus);
}

// Adapts this table to ApplyTable, which RecvdNotify calls: it forwards the message, list and
// table operations to the participant functions and supplies the words for the log texts.
struct ParticipantOps
{
    typedef KemCsConfDataParserParticipantListType List;
    KemCsConfDataParticipantTable* t;
    const char* Upper = "Participant";
    const char* lower = "participant";
    const char* plural = "participants";
    bool Present(const KemCsConfDataParserMessage* m) const
    {
        return KemCsConfDataParserMessageGetParticipantTable(m) != nullptr;
    }
    bool GetFull(const KemCsConfDataParserMessage* m, bool* full) const
    {
        return KemCsConfDataMessageGetParticipantTableFull(m, full);
    }
    bool GetList(const KemCsConfDataParserMessage* m, const List** list) const
    {
        return KemCsConfDataMessageGetParticipantTable(m, list);
    }
    uint32_t Size(const List* l) const { return KemCsConfDataMessageParticipantListGetSize(l); }
    bool ListConstruct(List* l) const
    {
        return KemCsConfDataParserParticipantListTypeConstructDefault(l, KemAllocatorGetDefault()) != nullptr;
    }
    void ListDestruct(List* l) const { KemCsConfDataParserParticipantListTypeDestruct(l); }
    // The scope operator is needed because the member's own name hides the free function.
    void EmptyAll() const { ::EmptyAll(t); }
    // With a null participant URI, Clear skips its lookup of a direct participant and removes only
    // those of the focus.
    void ClearFocus(const char* focusId, List* result) const
    {
        KemCsConfDataParticipantDataClearWithResultList(t, nullptr, focusId, result);
    }
    bool AddResult(KemCsConfDataParserMessage* m, bool full, List* result) const
    {
        return KemCsConfDataMessageTakeParticipantTable(m, full, result);
    }
    // Applies item i of a received list to the table by calling remove, change or add, and turns
    // their true or false into a result code that tells which operation failed.
    int Apply(const List* list, uint32_t i, const char* focusId, List* result) const
    {
        KemCsConfDataParticipantInfo info;
        if (!KemCsConfDataMessageParticipantListGetInfo(list, i, &info))
            return kUnreadable;
        const char* alt = KemStringGetCStr(info.altId);
        // Strings missing from the item are passed on as null. Add then refuses the item if the
        // endpoint id or participant URI is among them.
        auto c = [](const KemString* s) { return s ? KemStringGetCStr(s) : nullptr; };
        switch (info.infoType)
        {
        case KEMCSCONFDATAPARSERITEMTYPE_Remove:
            // directOnly is false here and in the change below, so a message without a focus id
            // may also touch indirect participants.
            return KemCsConfDataParticipantDataRemoveWithResultList(t, alt, focusId, false, result) ? kApplied
                                                                                                      : kRemoveFailed;
        case KEMCSCONFDATAPARSERITEMTYPE_Change:
            // The null participant URI turns off the URI check of change; the item is matched by
            // alt id and focus alone.
            return KemCsConfDataParticipantDataChangeWithResultList(t, alt, nullptr, focusId, false, info.clearance,
                                                                    info.job, info.videoBlocked, info.audioBlocked,
                                                                    info.shareBlocked, result)
                       ? kApplied
                       : kChangeFailed;
        case KEMCSCONFDATAPARSERITEMTYPE_Add:
            return KemCsConfDataParticipantDataAddWithResultList(
                       t, alt, c(info.endpointId), c(info.participantUri), c(info.userId), info.clientType, focusId,
                       info.clearance, info.job, info.videoBlocked, info.audioBlocked, info.shareBlocked, result)
                       ? kApplied
                       : kAddFailed;
        default:
            return kUnknownKind;
        }
    }
};

} // namespace

// Sets up the allocator and the four indexes. On false nothing is left constructed, so the
// destruct function must not be called for that table.
bool KemCsConfDataParticipantTableConstruct_(KemCsConfDataParticipantTable* t)
{
    t->allocator = KemAllocatorGetDefault();
    kem_conf_data::Index* const indexes[] = {&t->byAlt, &t->byEndpoint, &t->byUri, &t->byFocus};
    for (uint32_t i = 0; i < 4; ++i)
        if (!IndexConstruct(indexes[i], t->allocator))
        {
            // Takes back only the indexes already built, last one first. If the third fails, i is
            // 2 and the loop destructs entries 1 and 0.
            while (i-- > 0)
                KemUnordered_KemString__KemVoidPtrDestruct(indexes[i]);
            return false;
        }
    return true;
}

// The participants go first, while byAlt can still be walked to find them.
void KemCsConfDataParticipantTableDestruct_(KemCsConfDataParticipantTable* t)
{
    EmptyAll(t);
    KemUnordered_KemString__KemVoidPtrDestruct(&t->byFocus);
    KemUnordered_KemString__KemVoidPtrDestruct(&t->byUri);
    KemUnordered_KemString__KemVoidPtrDestruct(&t->byEndpoint);
    KemUnordered_KemString__KemVoidPtrDestruct(&t->byAlt);
}

// Builds the new participant completely, indexes it, and reports it to the result list. An older
// entry with the same alt id is unindexed but kept alive until the report has succeeded, so that a
// failure can put it back.
bool KemCsConfDataParticipantDataAddWithResultList(KemCsConfDataParticipantTable* table, const char* altId,
                                                   const char* endpointId, const char* participantUri,
                                                   const char* userId, const uint32_t* clientType,
                                                   const char* focusId, const uint32_t* clearance, const uint32_t* job,
                                                   const uint8_t* videoBlocked, const uint8_t* audioBlocked,
                                                   const uint8_t* shareBlocked,
                                                   KemCsConfDataParserParticipantListType* result)
{
    // The user id and focus id are not among the required arguments. All numbers and flags are,
    // because an add sets the whole entry, unlike a change.
    if (!table || !result || !Given(altId) || !Given(endpointId) || !Given(participantUri) || !clientType || !clearance || !job ||
        !videoBlocked || !audioBlocked || !shareBlocked)
        return false;
    auto* p =
        static_cast<KemCsConfDataParticipant*>(KemAllocatorAllocate(table->allocator, sizeof(KemCsConfDataParticipant)));
    if (p)
    {
        // Zeroing makes the owner and the three nodes null, which Unindex relies on when it rolls
        // back a participant that is only partly indexed.
        memset(static_cast<void*>(p), 0, sizeof *p);
        KemString* const strings[] = {&p->altId, &p->endpointId, &p->participantUri, &p->userId, &p->focusId};
        const char* const texts[] = {altId, endpointId, participantUri, userId, focusId};
        if (!StringsConstruct(strings, texts, 5, KemAllocatorGetDefault()))
        {
            // The block is released directly, since Destroy would also destruct the five strings.
            KemAllocatorDeallocate(table->allocator, p, sizeof *p);
            p = nullptr;
        }
    }
    if (!p)
    {
        KEM_LOG_ERROR(Cat(), "KemCsConfDataParticipantDataAddWithResultList: Error creating participant object for: %s.",
                      altId);
        return false;
    }
    p->clientType = *clientType;
    p->clearance = *clearance;
    p->job = *job;
    // Flags are stored as 0 or 1 whatever nonzero value came in; 5 becomes 1.
    p->videoBlocked = *videoBlocked ? 1 : 0;
    p->audioBlocked = *audioBlocked ? 1 : 0;
    p->shareBlocked = *shareBlocked ? 1 : 0;
    KemCsConfDataParticipant* replaced = nullptr;
    const IndexResult indexed = IndexParticipant(table, p, &replaced);
    if (indexed == kKeyTaken)
    {
        KEM_LOG_INFO(Cat(), "KemCsConfDataParticipantDataAddWithResultList: Participant already exists, replacing: %s.",
                     altId);
        // The old entry must give up its keys before the second try, as the new one often has the
        // same endpoint id or URI. It also lowers the entry count by one, so a replacement fits in
        // a full table.
        Unindex(table, replaced);
        KemCsConfDataParticipant* again = nullptr;
        // This can still fail, for instance when the new endpoint id belongs to a third
        // participant. IndexParticipant has then removed its own partial entries, so the old
        // participant's keys are free for the restore.
        if (IndexParticipant(table, p, &again) != kIndexed)
        {
            KEM_LOG_ERROR(Cat(),
                          "KemCsConfDataParticipantDataAddWithResultList: Error replacing participant: %s,, restoring "
                          "old info",
                          altId);
            if (IndexParticipant(table, replaced, &again) != kIndexed)
            {
                KEM_LOG_ERROR(Cat(),
                              "KemCsConfDataParticipantDataAddWithResultList: Error undoing replaced participant: %s, "
                              "old participant lost.",
                              altId);
                // A participant that could not be restored is in no index and nothing else would
                // free it.
                Destroy(table, replaced);
            }
            Destroy(table, p);
            return false;
        }
    }
    else if (indexed != kIndexed)
    {
        KEM_LOG_ERROR(Cat(), "KemCsConfDataParticipantDataAddWithResultList: Error adding participant: %s.", altId);
        Destroy(table, p);
        return false;
    }
    // The item is written only after indexing, so a refused participant never reaches the result
    // list. If writing it fails, the table change has to be undone.
    if (!AddEntryItem(result, KEMCSCONFDATAPARSERITEMTYPE_Add, p))
    {
        KEM_LOG_ERROR(Cat(), "KemCsConfDataParticipantDataAddWithResultList: Error adding participant to result list: %s",
                      altId);
        // The new entry must leave the indexes before the old one returns, because both have the
        // same alt id.
        Unindex(table, p);
        Destroy(table, p);
        KemCsConfDataParticipant* again = nullptr;
        if (replaced && IndexParticipant(table, replaced, &again) != kIndexed)
        {
            KEM_LOG_ERROR(Cat(),
                          "KemCsConfDataParticipantDataAddWithResultList: Error undoing replaced participant: %s, old "
                          "participant lost.",
                          altId);
            Destroy(table, replaced);
        }
        return false;
    }
    // Only now is the old entry no longer needed for a rollback. It is null when the alt id was
    // new.
    Destroy(table, replaced);
    SafeText user(&p->userId);
    KEM_LOG_DEBUG(Cat(), "KemCsConfDataParticipantDataAddWithResultList: Participant added: %s, %s, %s, %s, %s, %s, %d, "
                  "%d, %d, %s",
                  altId, endpointId, user.c(), KemCsConfDataParticipantTypeToString(p->clientType),
                  KemCsConfDataParticipantClearanceToString(p->clearance), KemCsConfDataParticipantJobToString(p->job),
                  p->videoBlocked, p->audioBlocked, p->shareBlocked, participantUri);
    return true;
}

// Removes one participant by alt id. An unknown alt id counts as success but adds no item, so true
// does not mean that something was removed.
bool KemCsConfDataParticipantDataRemoveWithResultList(KemCsConfDataParticipantTable* table, const char* altId,
                                                      const char* focusId, bool directOnly,
                                                      KemCsConfDataParserParticipantListType* result)
{
    if (!table || !result)
        return false;
    if (!Given(altId))
    {
        KEM_LOG_ERROR(Cat(),
                      "ConfDataParticipantDataRemoveWithResultList: Participant can not be removed due to invalid "
                      "information.");
        return false;
    }
    KemCsConfDataParticipant* p = Find(table, altId);
    if (!p)
    {
        KEM_LOG_DEBUG(Cat(), "ConfDataParticipantDataRemoveWithResultList: Participant already doesn't exist: %s.",
                      altId);
        return true;
    }
    if (!FocusAllowed(p, focusId, directOnly, "Remove", "remove"))
        return false;
    // The item is written while the participant is still indexed, so a failure here leaves the
    // table as it was.
    if (!AddRemoveItem(result, p))
    {
        KEM_LOG_ERROR(Cat(),
                      "ConfDataParticipantDataRemoveWithResultList: Error adding participant remove to result list: %s",
                      altId);
        return false;
    }
    Unindex(table, p);
    Destroy(table, p);
    KEM_LOG_DEBUG(Cat(), "ConfDataParticipantDataRemoveWithResultList: Participant removed: %s", altId);
    return true;
}

// Updates clearance, job and blocked flags in place. None of them is an index key, so no index has
// to be touched. A null pointer means that the value stays, and unlike remove, an unknown alt id
// is a failure.
bool KemCsConfDataParticipantDataChangeWithResultList(KemCsConfDataParticipantTable* table, const char* altId,
                                                      const char* participantUri, const char* focusId, bool directOnly,
                                                      const uint32_t* clearance, const uint32_t* job,
                                                      const uint8_t* videoBlocked, const uint8_t* audioBlocked,
                                                      const uint8_t* shareBlocked,
                                                      KemCsConfDataParserParticipantListType* result)
{
    if (!table || !result)
        return false;
    if (!Given(altId))
    {
        KEM_LOG_ERROR(Cat(),
                      "ConfDataParticipantDataChangeWithResultList: Participant info can not be changed due to invalid "
                      "information.");
        return false;
    }
    KemCsConfDataParticipant* p = Find(table, altId);
    if (!p)
    {
        KEM_LOG_DEBUG(Cat(),
                      "ConfDataParticipantDataChangeWithResultList: Participant info can not be changed because it "
                      "doesn't exist: %s.",
                      altId);
        return false;
    }
    if (Given(participantUri) && !KemStringEqualCStr(&p->participantUri, participantUri))
    {
        KEM_LOG_WARNING(Cat(),
                        "ConfDataParticipantDataChangeWithResultList: Participant change request from wrong "
                        "participantUri: %s.",
                        altId);
        return false;
    }
    if (!FocusAllowed(p, focusId, directOnly, "Change", "change"))
        return false;
    // The item is written before any field changes, so a failure leaves the participant untouched.
    // It carries only what the caller gave, with null for the rest.
    if (!KemCsConfDataMessageParticipantListAdd(result, KEMCSCONFDATAPARSERITEMTYPE_Change, altId, nullptr, nullptr,
                                                nullptr, clearance, job, videoBlocked, audioBlocked, shareBlocked,
                                                nullptr))
    {
        KEM_LOG_ERROR(Cat(), "ConfDataParticipantDataChangeWithResultList: Error adding participant to result list: %s",
                      altId);
        return false;
    }
    if (clearance)
    {
        p->clearance = *clearance;
        KEM_LOG_DEBUG(Cat(), "ConfDataParticipantDataChangeWithResultList: Clearance updated: %s - %s", altId,
                      KemCsConfDataParticipantClearanceToString(p->clearance));
    }
    if (job)
    {
        p->job = *job;
        KEM_LOG_DEBUG(Cat(), "ConfDataParticipantDataChangeWithResultList: Job updated: %s - %s", altId,
                      KemCsConfDataParticipantJobToString(p->job));
    }
    const uint8_t* flags[] = {videoBlocked, audioBlocked, shareBlocked};
    uint8_t* fields[] = {&p->videoBlocked, &p->audioBlocked, &p->shareBlocked};
    const char* names[] = {"videoBlocked", "audioBlocked", "shareBlocked"};
    // The three arrays run in parallel, so index i must mean the same flag in each. A null entry
    // is skipped, which keeps a missing flag apart from one that is given as 0.
    for (int i = 0; i < 3; ++i)
        if (flags[i])
        {
            *fields[i] = *flags[i] ? 1 : 0;
            KEM_LOG_DEBUG(Cat(), "ConfDataParticipantDataChangeWithResultList: Participant %s updated: %s - %d",
                          names[i], altId, *fields[i]);
        }
    return true;
}

// Removes the direct participant with the given URI, then those of the given focus. Either
// argument may be left out; with neither, nothing happens and the result is true.
bool KemCsConfDataParticipantDataClearWithResultList(KemCsConfDataParticipantTable* table,
                                                     const char* participantUri, const char* focusId,
                                                     KemCsConfDataParserParticipantListType* result)
{
    if (!table || !result)
        return false;
    if (Given(participantUri))
    {
        // byUri holds direct participants only, so an indirect one with this URI is not found
        // here.
        auto* p = static_cast<KemCsConfDataParticipant*>(IndexFind(&table->byUri, participantUri));
        if (p)
        {
            Unindex(table, p);
            RemoveCollected(table, p, result);
        }
    }
    if (Given(focusId))
    {
        KemVector_KemVoidPtr collected;
        KemVector_KemVoidPtrConstructDefault(&collected, KemAllocatorGetDefault());
        // The matches are gathered first, because erasing nodes while walking the same index would
        // invalidate the walk.
        if (!IndexCollect(&table->byFocus, focusId, &collected))
        {
            KemVector_KemVoidPtrDestruct(&collected);
            return false;
        }
        // All of the group leave the indexes before the first is destroyed, so no index refers to
        // a freed participant at any point.
        for (KemVoidPtr* q = collected.begin; q != collected.end; ++q)
            Unindex(table, static_cast<KemCsConfDataParticipant*>(*q));
        for (KemVoidPtr* q = collected.begin; q != collected.end; ++q)
            RemoveCollected(table, static_cast<KemCsConfDataParticipant*>(*q), result);
        KemVector_KemVoidPtrDestruct(&collected);
    }
    return true;
}

// Applies the participant table of a received message. The work is done by ApplyTable, with
// ParticipantOps supplying the table's own operations.
bool KemCsConfDataParticipantDataRecvdNotify(KemCsConfDataParticipantTable* table,
                                             const KemCsConfDataParserMessage* received, const char* focusId,
                                             KemCsConfDataParserMessage* result, bool* changed)
{
    if (!table || !received || !result || !changed)
        return false;
    ParticipantOps ops{table};
    return ApplyTable(ops, received, focusId, result, changed, Cat());
}

// Writes every participant as an add item, in the order of the byAlt map, which is not sorted. An
// item that can't be added is skipped and not counted: with three participants and one failure,
// the result is 2.
uint32_t KemCsConfDataParticipantTableGetList(const KemCsConfDataParticipantTable* table,
                                              KemCsConfDataParserParticipantListType* list)
{
    if (!table || !list)
        return 0;
    uint32_t count = 0;
    for (KemCsConfDataIndexNode* n = KemUnordered_KemString__KemVoidPtrBegin(&table->byAlt);
         n != KemUnordered_KemString__KemVoidPtrEnd(&table->byAlt); n = KemUnordered_KemString__KemVoidPtrNext(n))
        if (AddEntryItem(list, KEMCSCONFDATAPARSERITEMTYPE_Add, static_cast<const KemCsConfDataParticipant*>(n->value.second)))
            ++count;
    return count;
}
