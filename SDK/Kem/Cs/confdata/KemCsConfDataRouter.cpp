// kem: own-translation-unit (its file-local names meet those of another file of the module)
// The router table: routers by id (and by focus for indirect ones) with their five on-join
// policies, each policy ordered by when it took its value (latest first, ties by the entry
// made first).
#include <cstring>
#include <new>

#include "Cs/confdata/KemCsConfData.h"
#include "Cs/confdata/KemCsConfDataInternal.h"

using namespace kem_conf_data;

namespace
{

int Cat()
{
    return KemCsConfDataGetLogCategory();
}

// Indexed by policy number in the log texts of change, so the order must follow the policy
// constants.
const char* const kPolicyNames[KemCsConfDataPolicyCount] = {"VideoBlockOnJoin", "AudioBlockOnJoin",
                                                            "ShareBlockOnJoin", "VideoOffOnJoin", "AudioOffOnJoin"};

// A negative clock reading becomes 0. Arrival times are thus never negative, which SetPolicy's
// subtraction relies on.
int64_t Now(const KemConfDataLists* t)
{
    const int64_t now = KemClockNow(&t->clock);
    return now < 0 ? 0 : now;
}

// Removes a policy's entry from its ordering, if it has one. The entry is found by value, so
// policy.place must still be what was inserted; it may be overwritten only after this call.
void Unplace(KemConfDataLists* t, KemCsConfDataRouter* r, uint32_t p)
{
    KemCsConfDataPolicy& policy = r->policies[p];
    if (policy.placed)
        t->orderings[p].erase(policy.place);
    policy.placed = false;
}

// Puts the policy into its ordering by its current set time, replacing any earlier place. False
// means that memory ran out; the policy then has no place, but its values stay.
bool Place(KemConfDataLists* t, KemCsConfDataRouter* r, uint32_t p)
{
    KemCsConfDataPolicy& policy = r->policies[p];
    // Must come before policy.place is overwritten below, or the old entry could no longer be
    // found and would keep pointing at the router.
    Unplace(t, r, p);
    // A DC indication has no place in the ordering. Leaving it out counts as success, and the line
    // above has already dropped an earlier place.
    if (policy.indication == KEMCSCONFDATAPARSERONJOINTYPE_DC)
        return true;
    // A new place goes after every place with an equal set time.
    policy.place = KemCsConfDataPolicyPlace{policy.setTime, t->nextSequence++, r};
    // The insert allocates memory; the exception is turned into a result here so that callers can
    // roll back by return value.
    try
    {
        t->orderings[p].insert(policy.place);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    policy.placed = true;
    return true;
}

// Stores the value and works back to when it was set. With arrival 1000 and age 300 the set time
// is 700; age -5 counts as 0 and gives 1000. The ordering is not updated, so an indexed router
// needs Update afterwards.
void SetPolicy(KemCsConfDataPolicy* policy, uint32_t indication, int64_t age, int64_t arrival)
{
    policy->indication = indication;
    policy->age = age < 0 ? 0 : age;
    policy->arrivalTime = arrival;
    // May be negative, for example -200 for arrival 100 and age 300, and still sorts as older. It
    // can't overflow, since neither operand is below 0.
    policy->setTime = arrival - policy->age;
}

// Frees the strings and the block only. The router must be out of the indexes and orderings by
// then, as both hold its pointer. Null is accepted.
void RouterDestroy(KemConfDataLists* t, KemCsConfDataRouter* r)
{
    if (!r)
        return;
    KemStringDestruct(&r->routerId);
    KemStringDestruct(&r->focusId);
    KemAllocatorDeallocate(t->allocator, r, sizeof *r);
}

// Returns a router with its two strings set and everything else zero, or null if memory runs out.
// It is in no index yet, and its policies are still to be filled in.
KemCsConfDataRouter* RouterBuild(KemConfDataLists* t, const char* routerId, const char* focusId)
{
    auto* r = static_cast<KemCsConfDataRouter*>(KemAllocatorAllocate(t->allocator, sizeof(KemCsConfDataRouter)));
    if (!r)
        return nullptr;
    // Zero means no owner, no nodes and no placed policy, so a rollback in the middle of indexing
    // sees only what was really entered.
    memset(static_cast<void*>(r), 0, sizeof *r);
    KemString* const strings[] = {&r->routerId, &r->focusId};
    const char* const texts[] = {routerId, focusId};
    if (!StringsConstruct(strings, texts, 2, KemAllocatorGetDefault()))
    {
        KemAllocatorDeallocate(t->allocator, r, sizeof *r);
        return nullptr;
    }
    return r;
}

// Takes the router out of both indexes and all five orderings but leaves the object and its policy
// values, so RouterIndex can enter it again.
void RouterUnindex(KemConfDataLists* t, KemCsConfDataRouter* r)
{
    if (r->owner != t)
        return;
    // Needs no null test: RouterIndex sets the owner only after it has stored idNode, so passing
    // the check above means that the node exists.
    KemUnordered_KemString__KemVoidPtrErase(&t->byId, r->idNode);
    if (r->focusNode)
        KemUnordered_KemString__KemVoidPtrErase(&t->byFocus, r->focusNode);
    for (uint32_t p = 0; p < KemCsConfDataPolicyCount; ++p)
        Unplace(t, r, p);
    r->idNode = r->focusNode = nullptr;
    r->owner = nullptr;
}

// The outcome of RouterIndex. kKeyTaken means that the router id is held, which add answers by
// replacing; after kIndexFailed the router is in no index or ordering.
enum IndexResult
{
    kIndexed,
    kKeyTaken,
    kIndexFailed
};

// Enters the router by id, by focus if it has one, and in the ordering of each policy. Any failure
// after the first insert takes all of it back. The policies must be set beforehand, since Place
// sorts by their set time.
IndexResult RouterIndex(KemConfDataLists* t, KemCsConfDataRouter* r, KemCsConfDataRouter** existing)
{
    bool taken = false;
    KemCsConfDataIndexNode* n = nullptr;
    // In a full table only an id already held gets through, and the insert then reports it as
    // taken without adding an entry. This keeps replacement possible at the limit.
    if (KemUnordered_KemString__KemVoidPtrSize(&t->byId) < KEM_CS_CONF_DATA_MAX_ENTRIES ||
        IndexFind(&t->byId, KemStringGetCStr(&r->routerId)))
        n = IndexInsertUnique(&t->byId, &r->routerId, r, &taken);
    if (!n)
        return kIndexFailed;
    if (taken)
    {
        *existing = static_cast<KemCsConfDataRouter*>(n->value.second);
        return kKeyTaken;
    }
    r->idNode = n;
    // Set before the remaining steps because RouterUnindex, the rollback below, ignores a router
    // whose owner is not this table.
    r->owner = t;
    bool ok = true;
    // A router without a focus id stays out of byFocus, and its focusNode stays null. Several
    // routers may share a focus.
    if (KemStringGetLength(&r->focusId) > 0)
        ok = (r->focusNode = IndexInsertMulti(&t->byFocus, &r->focusId, r)) != nullptr;
    // Stops at the first policy that can't be placed; the rollback then removes the places already
    // made and skips the others by their placed flag.
    for (uint32_t p = 0; ok && p < KemCsConfDataPolicyCount; ++p)
        ok = Place(t, r, p);
    if (!ok)
    {
        RouterUnindex(t, r);
        return kIndexFailed;
    }
    return kIndexed;
}

// Writes one router item. The two arrays hold a pointer for each policy; remove passes null for
// both, as the id is enough there.
bool AddItem(KemCsConfDataParserRouterListType* result, uint32_t kind, const KemCsConfDataRouter* r,
             const uint32_t* const* indication, const int64_t* const* age)
{
    return KemCsConfDataMessageRouterListAdd(result, kind, KemStringGetCStr(&r->routerId), indication, age);
}

// The focus check of remove and change, stricter than the cameras': a router held for a
// focus is touched only by a request of that focus.
bool FocusAllowed(const KemCsConfDataRouter* r, const char* focusId, const char* operation, const char* verb)
{
    // A router without a focus is refused too, since its empty focus id doesn't equal the one
    // given.
    if (Given(focusId) && !KemStringEqualCStr(&r->focusId, focusId))
    {
        KEM_LOG_WARNING(Cat(), "ConfDataRouterData%sWithResultList: Router %s request from wrong focusId: %s.",
                        operation, verb, KemStringGetCStr(&r->routerId));
        return false;
    }
    // There is no way around this check by a flag: a request without a focus id can't touch a
    // router of focus f1, only routers without a focus.
    if (!Given(focusId) && KemStringGetLength(&r->focusId) > 0)
    {
        KEM_LOG_WARNING(Cat(), "ConfDataRouterData%sWithResultList: Router %s request with NULL focusId: %s.",
                        operation, verb, KemStringGetCStr(&r->routerId));
        return false;
    }
    return true;
}

// Gives null for a missing id as well as for an unknown one, so callers test the id again to tell
// bad input from an absent router.
KemCsConfDataRouter* Find(const KemConfDataLists* t, const char* routerId)
{
    return Given(routerId) ? static_cast<KemCsConfDataRouter*>(IndexFind(&t->byId, routerId)) : nullptr;
}

// Adapts the router table to ApplyTable: message access, list handling, clearing and the words for
// the log texts all go to the router functions.
struct RouterOps
{
    typedef KemCsConfDataParserRouterListType List;
    KemConfDataLists* t;
    const char* Upper = "Router";
    const char* lower = "router";
    const char* plural = "routers";
    bool Present(const KemCsConfDataParserMessage* m) const
    {
        return KemCsConfDataParserMessageGetRouterTable(m) != nullptr;
    }
    bool GetFull(const KemCsConfDataParserMessage* m, bool* full) const
    {
        return KemCsConfDataMessageGetRouterTableFull(m, full);
    }
    bool GetList(const KemCsConfDataParserMessage* m, const List** list) const
    {
        return KemCsConfDataMessageGetRouterTable(m, list);
    }
    uint32_t Size(const List* l) const { return KemCsConfDataMessageRouterListGetSize(l); }
    bool ListConstruct(List* l) const
    {
        return KemCsConfDataParserRouterListTypeConstructDefault(l, KemAllocatorGetDefault()) != nullptr;
    }
    void ListDestruct(List* l) const { KemCsConfDataParserRouterListTypeDestruct(l); }
    // Used for a whole-table reset; the routers go without remove items, unlike in ClearFocus.
    void EmptyAll() const { KemConfDataListsClear(t); }
    void ClearFocus(const char* focusId, List* result) const
    {
        KemCsConfDataRouterDataClearWithResultList(t, focusId, result);
    }
    bool AddResult(KemCsConfDataParserMessage* m, bool full, List* result) const
    {
        return KemCsConfDataMessageTakeRouterTable(m, full, result);
    }
    // Carries out item i of a received list and returns a code naming the operation that failed.
    // An add succeeds only if the item has all five indications and ages; a change may carry just
    // some of the indications.
    int Apply(const List* list, uint32_t i, const char* focusId, List* result) const
    {
        KemCsConfDataRouterInfo info;
        if (!KemCsConfDataMessageRouterListGetInfo(list, i, &info))
            return kUnreadable;
        const char* id = KemStringGetCStr(info.routerId);
        switch (info.infoType)
        {
        case KEMCSCONFDATAPARSERITEMTYPE_Remove:
            return KemCsConfDataRouterDataRemoveWithResultList(t, id, focusId, result) ? kApplied : kRemoveFailed;
        case KEMCSCONFDATAPARSERITEMTYPE_Change:
            return KemCsConfDataRouterDataChangeWithResultList(t, id, focusId, info.indication, info.age, result)
                       ? kApplied
                       : kChangeFailed;
        case KEMCSCONFDATAPARSERITEMTYPE_Add:
            return KemCsConfDataRouterDataAddWithResultList(t, id, focusId, info.indication, info.age, result)
                       ? kApplied
                       : kAddFailed;
        default:
            return kUnknownKind;
        }
    }
};

// Places a policy again after its values changed. The owner test refuses routers that are not in
// this table, whose places would otherwise stay in the orderings after the router is gone.
bool Update(KemConfDataLists* t, KemCsConfDataRouter* r, uint32_t p)
{
    return t && r && r->owner == t && Place(t, r, p);
}

} // namespace

// Constructs the table in memory supplied by the caller. On null nothing stays constructed, so
// there is nothing to destruct.
KemConfDataLists* KemConfDataListsConstruct(KemConfDataLists* lists, KemAllocator* allocator)
{
    if (!lists || !allocator)
        return nullptr;
    if (!IndexConstruct(&lists->byId, allocator))
        return nullptr;
    if (!IndexConstruct(&lists->byFocus, allocator))
    {
        KemUnordered_KemString__KemVoidPtrDestruct(&lists->byId);
        return nullptr;
    }
    // The caller's memory holds no live C++ objects yet, so each ordering needs placement new;
    // KemConfDataListsDestruct makes the matching destructor calls.
    for (KemCsConfDataPolicyQueue& q : lists->orderings)
        new (&q) KemCsConfDataPolicyQueue();
    lists->nextSequence = 0;
    lists->clock = *KemClockGetMonotonic();
    lists->allocator = allocator;
    return lists;
}

// Frees all routers and leaves an empty table that can be used again. The sequence counter runs
// on, and no remove items are written.
void KemConfDataListsClear(KemConfDataLists* lists)
{
    if (!lists)
        return;
    // The places hold router pointers, so the orderings are emptied before the routers are freed.
    for (KemCsConfDataPolicyQueue& q : lists->orderings)
        q.clear();
    for (KemCsConfDataIndexNode* n = KemUnordered_KemString__KemVoidPtrBegin(&lists->byId);
         n != KemUnordered_KemString__KemVoidPtrEnd(&lists->byId); n = KemUnordered_KemString__KemVoidPtrNext(n))
        RouterDestroy(lists, static_cast<KemCsConfDataRouter*>(n->value.second));
    KemUnordered_KemString__KemVoidPtrClear(&lists->byId);
    KemUnordered_KemString__KemVoidPtrClear(&lists->byFocus);
}

// Empties the table and ends the lifetime of its members, but doesn't free the memory of the table
// itself. The result is 0 for null as well.
int KemConfDataListsDestruct(KemConfDataLists* lists)
{
    if (!lists)
        return 0;
    KemConfDataListsClear(lists);
    // The explicit destructor calls pair with the placement new in construct; the orderings' own
    // memory would leak without them.
    for (KemCsConfDataPolicyQueue& q : lists->orderings)
        q.~KemCsConfDataPolicyQueue();
    KemUnordered_KemString__KemVoidPtrDestruct(&lists->byFocus);
    KemUnordered_KemString__KemVoidPtrDestruct(&lists->byId);
    return 0;
}

// Builds and indexes a new router, then reports it. An older router with the same id is only
// unindexed at first and freed at the very end, so that it can return if indexing or reporting
// fails.
bool KemCsConfDataRouterDataAddWithResultList(KemCsConfDataRouterTable* table, const char* routerId,
                                              const char* focusId,
                                              const uint32_t* const indication[KemCsConfDataPolicyCount],
                                              const int64_t* const age[KemCsConfDataPolicyCount],
                                              KemCsConfDataParserRouterListType* result)
{
    if (!table || !result || !indication || !age)
        return false;
    // An add needs a value and an age for every policy; a single null entry refuses the whole call
    // before anything is built.
    for (uint32_t p = 0; p < KemCsConfDataPolicyCount; ++p)
        if (!indication[p] || !age[p])
            return false;
    // Read once, so that all five policies share one arrival time and differ in set time only by
    // their ages.
    const int64_t arrival = Now(table);
    KemCsConfDataRouter* r = Given(routerId) ? RouterBuild(table, routerId, OrEmpty(focusId)) : nullptr;
    if (!r)
    {
        KEM_LOG_ERROR(Cat(), "KemCsConfDataRouterDataAddWithResultList: Error creating router object for: %s.",
                      Text(routerId));
        return false;
    }
    // Has to come before RouterIndex, which places the policies by the set times computed here.
    for (uint32_t p = 0; p < KemCsConfDataPolicyCount; ++p)
        SetPolicy(&r->policies[p], *indication[p], *age[p], arrival);
    KemCsConfDataRouter* replaced = nullptr;
    const IndexResult indexed = RouterIndex(table, r, &replaced);
    if (indexed == kKeyTaken)
    {
        KEM_LOG_INFO(Cat(), "KemCsConfDataRouterDataAddWithResultList: Router already exists, replacing: %s.", routerId);
        // Frees the id, the focus entry and the places of the old router, and lowers the entry
        // count so that the new one fits even at the limit.
        RouterUnindex(table, replaced);
        KemCsConfDataRouter* again = nullptr;
        if (RouterIndex(table, r, &again) != kIndexed)
        {
            KEM_LOG_ERROR(Cat(), "KemCsConfDataRouterDataAddWithResultList: Error replacing router: %s, restoring old info",
                          routerId);
            // The failed attempt has already undone itself, so the id is free again. The old
            // router is entered with its stored set times but new sequence numbers.
            if (RouterIndex(table, replaced, &again) != kIndexed)
            {
                KEM_LOG_ERROR(Cat(),
                              "KemCsConfDataRouterDataAddWithResultList: Error undoing replaced router: %s, old router "
                              "lost.",
                              routerId);
                // Without an index entry the old router can no longer be reached, so it is freed
                // here.
                RouterDestroy(table, replaced);
            }
            RouterDestroy(table, r);
            return false;
        }
    }
    else if (indexed != kIndexed)
    {
        KEM_LOG_ERROR(Cat(), "KemCsConfDataRouterDataAddWithResultList: Error adding router: %s.", routerId);
        RouterDestroy(table, r);
        return false;
    }
    if (!AddItem(result, KEMCSCONFDATAPARSERITEMTYPE_Add, r, indication, age))
    {
        KEM_LOG_ERROR(Cat(), "KemCsConfDataRouterDataAddWithResultList: Error adding router to result list: %s",
                      routerId);
        // The new router has to give up the id before the old one can take it back.
        RouterUnindex(table, r);
        RouterDestroy(table, r);
        KemCsConfDataRouter* again = nullptr;
        if (replaced && RouterIndex(table, replaced, &again) != kIndexed)
        {
            KEM_LOG_ERROR(Cat(),
                          "KemCsConfDataRouterDataAddWithResultList: Error undoing replaced router: %s, old router lost.",
                          routerId);
            RouterDestroy(table, replaced);
        }
        return false;
    }
    // The old router is kept up to this point for the rollbacks above; for a new id this is null
    // and does nothing.
    RouterDestroy(table, replaced);
    KEM_LOG_DEBUG(Cat(), "KemCsConfDataRouterDataAddWithResultList: Router added: %s at %lld", routerId,
                  (long long)arrival);
    return true;
}

// Removes one router by id. A valid id that isn't held gives true without a result item, while a
// missing id gives false.
bool KemCsConfDataRouterDataRemoveWithResultList(KemCsConfDataRouterTable* table, const char* routerId,
                                                 const char* focusId, KemCsConfDataParserRouterListType* result)
{
    if (!table || !result)
        return false;
    KemCsConfDataRouter* r = Find(table, routerId);
    if (!r)
    {
        if (!Given(routerId))
        {
            KEM_LOG_ERROR(Cat(),
                          "ConfDataRouterDataRemoveWithResultList: Router can not be removed due to invalid information.");
            return false;
        }
        KEM_LOG_DEBUG(Cat(), "ConfDataRouterDataRemoveWithResultList: Router already doesn't exist: %s.", routerId);
        return true;
    }
    if (!FocusAllowed(r, focusId, "Remove", "remove"))
        return false;
    // Written before the table changes, so that a failure leaves the router fully in place.
    if (!AddItem(result, KEMCSCONFDATAPARSERITEMTYPE_Remove, r, nullptr, nullptr))
    {
        KEM_LOG_ERROR(Cat(), "ConfDataRouterDataRemoveWithResultList: Error adding router remove to result list: %s",
                      routerId);
        return false;
    }
    RouterUnindex(table, r);
    RouterDestroy(table, r);
    KEM_LOG_DEBUG(Cat(), "ConfDataRouterDataRemoveWithResultList: Router removed: %s", routerId);
    return true;
}

// Gives new values to the policies whose indication is present and leaves the others alone. The
// age array, or single ages in it, may be missing; an unknown router is a failure here.
bool KemCsConfDataRouterDataChangeWithResultList(KemCsConfDataRouterTable* table, const char* routerId,
                                                 const char* focusId,
                                                 const uint32_t* const indication[KemCsConfDataPolicyCount],
                                                 const int64_t* const age[KemCsConfDataPolicyCount],
                                                 KemCsConfDataParserRouterListType* result)
{
    if (!table || !result || !indication)
        return false;
    KemCsConfDataRouter* r = Find(table, routerId);
    if (!r)
    {
        if (!Given(routerId))
            KEM_LOG_ERROR(Cat(),
                          "ConfDataRouterDataChangeWithResultList: Router info can not be changed due to invalid "
                          "information.");
        else
            KEM_LOG_DEBUG(Cat(),
                          "ConfDataRouterDataChangeWithResultList: Router info can not be changed because it doesn't "
                          "exist: %s.",
                          routerId);
        return false;
    }
    if (!FocusAllowed(r, focusId, "Change", "change"))
        return false;
    // Comes first because the loop below has no rollback: if the item can't be written, no policy
    // has changed yet.
    if (!AddItem(result, KEMCSCONFDATAPARSERITEMTYPE_Change, r, indication, age))
    {
        KEM_LOG_ERROR(Cat(), "ConfDataRouterDataChangeWithResultList: Error adding router to result list: %s", routerId);
        return false;
    }
    const int64_t arrival = Now(table);
    for (uint32_t p = 0; p < KemCsConfDataPolicyCount; ++p)
    {
        if (!indication[p])
            continue;
        // A missing age counts as 0, so the value is taken as set on arrival. With arrival 5000, a
        // policy without an age gets set time 5000 and one with age 2000 gets 3000.
        SetPolicy(&r->policies[p], *indication[p], age && age[p] ? *age[p] : 0, arrival);
        // Moves the policy to its new position, or out of the ordering for a DC indication. A
        // failure is logged for this policy, and the loop goes on with the next.
        if (!Update(table, r, p))
            KEM_LOG_ERROR(Cat(),
                          "ConfDataRouterDataChangeWithResultList: KemCsConfDataRouterTableUpdate%s failed, %s may be "
                          "incorrect",
                          kPolicyNames[p], kPolicyNames[p]);
        KEM_LOG_DEBUG(Cat(), "ConfDataRouterDataChangeWithResultList: Router %s updated: %s to %d at %lld",
                      kPolicyNames[p], routerId, int(*indication[p]), (long long)arrival);
    }
    return true;
}

// Removes all routers of one focus with a remove item for each. The focus id is required, so
// routers without a focus are never removed here.
bool KemCsConfDataRouterDataClearWithResultList(KemCsConfDataRouterTable* table, const char* focusId,
                                                KemCsConfDataParserRouterListType* result)
{
    if (!table || !result || !Given(focusId))
        return false;
    KemVector_KemVoidPtr collected;
    KemVector_KemVoidPtrConstructDefault(&collected, KemAllocatorGetDefault());
    // Collecting first keeps the walk over byFocus apart from the erasing that follows. If it
    // fails, no router has been touched.
    if (!IndexCollect(&table->byFocus, focusId, &collected))
    {
        KemVector_KemVoidPtrDestruct(&collected);
        return false;
    }
    // The whole group is unindexed before any router is freed, so the indexes and orderings never
    // refer to freed memory.
    for (KemVoidPtr* p = collected.begin; p != collected.end; ++p)
        RouterUnindex(table, static_cast<KemCsConfDataRouter*>(*p));
    for (KemVoidPtr* p = collected.begin; p != collected.end; ++p)
    {
        auto* r = static_cast<KemCsConfDataRouter*>(*p);
        // A failed item doesn't keep the router, which has already left the table.
        if (!AddItem(result, KEMCSCONFDATAPARSERITEMTYPE_Remove, r, nullptr, nullptr))
            KEM_LOG_ERROR(Cat(), "ConfDataRouterDataClearWithResultList: Error adding router remove to result list: %s",
                          KemStringGetCStr(&r->routerId));
        KEM_LOG_DEBUG(Cat(), "ConfDataRouterDataClearWithResultList: Router removed: %s", KemStringGetCStr(&r->routerId));
        RouterDestroy(table, r);
    }
    KemVector_KemVoidPtrDestruct(&collected);
    return true;
}

// Runs the router table of a received message through ApplyTable, with RouterOps supplying the
// operations.
bool KemCsConfDataRouterDataRecvdNotify(KemCsConfDataRouterTable* table, const KemCsConfDataParserMessage* received,
                                        const char* focusId, KemCsConfDataParserMessage* result, bool* changed)
{
    if (!table || !received || !result || !changed)
        return false;
    RouterOps ops{table};
    return ApplyTable(ops, received, focusId, result, changed, Cat());
}

// For callers that have changed the policy in the router themselves: it sorts the router again by
// the stored set time, with a new sequence number. False means that the router is null, not in
// this table, or could not be placed. The four functions below do the same for the other policies.
bool KemCsConfDataRouterTableUpdateVideoBlockOnJoin(KemCsConfDataRouterTable* table, KemCsConfDataRouter* router)
{
    return Update(table, router, KemCsConfDataPolicyVideoBlock);
}
bool KemCsConfDataRouterTableUpdateAudioBlockOnJoin(KemCsConfDataRouterTable* table, KemCsConfDataRouter* router)
{
    return Update(table, router, KemCsConfDataPolicyAudioBlock);
}
bool KemCsConfDataRouterTableUpdateShareBlockOnJoin(KemCsConfDataRouterTable* table, KemCsConfDataRouter* router)
{
    return Update(table, router, KemCsConfDataPolicyShareBlock);
}
bool KemCsConfDataRouterTableUpdateVideoOffOnJoin(KemCsConfDataRouterTable* table, KemCsConfDataRouter* router)
{
    return Update(table, router, KemCsConfDataPolicyVideoOff);
}
bool KemCsConfDataRouterTableUpdateAudioOffOnJoin(KemCsConfDataRouterTable* table, KemCsConfDataRouter* router)
{
    return Update(table, router, KemCsConfDataPolicyAudioOff);
}

// Writes each router as an add item with all five policies, and returns how many items were
// written; one that fails is left out of the count. The order is that of the byId map, not of the
// policy orderings.
uint32_t KemCsConfDataRouterTableGetList(const KemCsConfDataRouterTable* table,
                                         KemCsConfDataParserRouterListType* list)
{
    if (!table || !list)
        return 0;
    uint32_t count = 0;
    for (KemCsConfDataIndexNode* n = KemUnordered_KemString__KemVoidPtrBegin(&table->byId);
         n != KemUnordered_KemString__KemVoidPtrEnd(&table->byId); n = KemUnordered_KemString__KemVoidPtrNext(n))
    {
        const auto* r = static_cast<const KemCsConfDataRouter*>(n->value.second);
        const uint32_t* indication[KemCsConfDataPolicyCount];
        const int64_t* age[KemCsConfDataPolicyCount];
        for (uint32_t p = 0; p < KemCsConfDataPolicyCount; ++p)
        {
            // The item takes pointers, so each entry points straight at the router's stored value.
            // None is null, which is what an add item needs to be accepted by another table.
            indication[p] = &r->policies[p].indication;
            age[p] = &r->policies[p].age;
        }
        if (AddItem(list, KEMCSCONFDATAPARSERITEMTYPE_Add, r, indication, age))
            ++count;
    }
    return count;
}

// The table keeps ownership. The pointer is good only until the router is replaced, removed or
// cleared, as each of these frees it.
const KemCsConfDataRouter* KemCsConfDataRouterTableFind(const KemCsConfDataRouterTable* table, const char* routerId)
{
    return table ? Find(table, routerId) : nullptr;
}
