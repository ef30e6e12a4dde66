/*
 * Keeps the roster of a conference, the router's selection and the user-selected list derived from
 * it, and reports their changes to the owner and the application. API calls and membership
 * listener events change this state under the main lock and record what changed in an update. The
 * update is then drained without that lock: one thread at a time dispatches, and updates made
 * meanwhile wait in a queue for it. The lists hold counted references, and so do the updates, so a
 * removed participant outlives the callbacks that report it. Start creates the membership and
 * joins, Leave and Stop empty the lists, and destruction runs Stop first.
 */
#include "ClientConference/KemClientConference.h"

#include <cstring>
#include <new>

#include "Os/KemAssert.h"
#include "Os/KemLog.h"

namespace
{
// The generation of a participant without a slot in the user-selected list. The field is signed
// and this constant is not, hence the casts around generation.
const uint32_t kNone = KEM_CLIENT_CONFERENCE_NOT_SELECTED;
// Bounds the arrays in UpdateUserSelectedList and Dispatch and the number of URIs read from the
// router, so the three must stay in step.
const uint32_t kMax = KEM_CLIENT_CONFERENCE_MAX_SELECTED;

KEM_LOG_CATEGORY(Category, "KemClientConference", "Client conference")

typedef KemClientConferenceParticipantChange Change;
// An update carries all that Dispatch needs, with its own references, because the conference's
// lists may have changed again by the time it is dispatched.
typedef KemClientConferenceUpdate Update;

// The vectors store untyped pointers and the cast is unchecked, so this is for participant lists
// only, with i below Size(v).
KemRemoteParticipant* P(const KemVector_KemVoidPtr* v, uint32_t i)
{
    return static_cast<KemRemoteParticipant*>(*KemVector_KemVoidPtrAt(v, i));
}

uint32_t Size(const KemVector_KemVoidPtr* v)
{
    return KemVector_KemVoidPtrSize(v);
}

// Drops every participant reference of a list and empties it.
void ReleaseAll(KemVector_KemVoidPtr* v)
{
    for (uint32_t i = 0; i < Size(v); ++i)
        KemRemoteParticipantRelease(P(v, i));
    KemVector_KemVoidPtrClear(v);
}

// Unlike ReleaseAll this also destructs the vector, which must be constructed again before any
// further use.
void ReleaseSources(KemVector_KemVoidPtr* v)
{
    for (uint32_t i = 0; i < Size(v); ++i)
        KemRemoteSourceRelease(static_cast<KemRemoteSource*>(*KemVector_KemVoidPtrAt(v, i)));
    KemVector_KemVoidPtrDestruct(v);
}

// Linear search for the first match, or -1. The index holds only until the list changes, so
// callers use it under the same lock.
int Find(const KemVector_KemVoidPtr* v, const KemUri* uri)
{
    for (uint32_t i = 0; i < Size(v); ++i)
        if (KemUriEqual(&P(v, i)->uri, uri))
            return (int)i;
    return -1;
}

// Compares identity instead of URI, for a caller that already holds the participant.
int FindPtr(const KemVector_KemVoidPtr* v, const KemRemoteParticipant* p)
{
    for (uint32_t i = 0; i < Size(v); ++i)
        if (P(v, i) == p)
            return (int)i;
    return -1;
}

// Removes the pointer but not its reference: the caller must release the reference or hand it to
// another list.
void EraseAt(KemVector_KemVoidPtr* v, uint32_t i)
{
    KemVector_KemVoidPtrErase(v, KemVector_KemVoidPtrAt(v, i));
}

// A referenced pointer appended; false (no reference taken) when the list cannot grow.
bool PushParticipant(KemVector_KemVoidPtr* v, KemRemoteParticipant* p)
{
    void* x = p;
    if (!KemVector_KemVoidPtrPushBack(v, &x))
        return false;
    KemRemoteParticipantAddReference(p);
    return true;
}

// Returns null when memory runs out, and callers then still have to leave the conference in a
// consistent state. A fresh update is empty and has no closing event, so dispatching it as it is
// calls nothing.
Update* NewUpdate(KemAllocator* a)
{
    void* mem = KemAllocatorAllocate(a, (uint32_t)sizeof(Update));
    if (!mem)
        return nullptr;
    Update* u = new (mem) Update;
    KemVector_KemVoidPtrConstructDefault(&u->changes, a);
    KemDeque_KemClientConferenceSelectionChangeConstructDefault(&u->selectionChanges, a);
    u->selectedCount = 0;
    u->kind = KemClientConferenceEventNone;
    u->value = 0;
    u->disableSenders = false;
    u->fromStop = false;
    return u;
}

// Also serves the failure path of AddChange, where participant is null because no reference was
// taken yet.
void DestroyChange(Change* ch, KemAllocator* a)
{
    KemRemoteParticipantRelease(ch->participant);
    ReleaseSources(&ch->addedSources);
    ReleaseSources(&ch->removedSources);
    ReleaseSources(&ch->updatedSources);
    ch->~Change();
    KemAllocatorDeallocate(a, ch, (uint32_t)sizeof(Change));
}

// Accepts null. For a participant that left, the references dropped here may be the last ones, so
// nothing from the update may be used afterwards.
void DestroyUpdate(Update* u, KemAllocator* a)
{
    if (!u)
        return;
    for (uint32_t i = 0; i < Size(&u->changes); ++i)
        DestroyChange(static_cast<Change*>(*KemVector_KemVoidPtrAt(&u->changes, i)), a);
    KemVector_KemVoidPtrDestruct(&u->changes);
    // s points into the deque, so the participant is released before the entry is popped.
    while (const KemClientConferenceSelectionChange* s =
               KemDeque_KemClientConferenceSelectionChangeFront(&u->selectionChanges))
    {
        KemRemoteParticipantRelease(s->participant);
        KemDeque_KemClientConferenceSelectionChangePopFront(&u->selectionChanges);
    }
    KemDeque_KemClientConferenceSelectionChangeDestruct(&u->selectionChanges);
    u->~Update();
    KemAllocatorDeallocate(a, u, (uint32_t)sizeof(Update));
}

// A change of kind for p (referenced) appended to the update; null when memory runs out.
Change* AddChange(KemClientConference* c, Update* u, KemRemoteParticipant* p, uint32_t kind)
{
    void* mem = KemAllocatorAllocate(c->allocator, (uint32_t)sizeof(Change));
    if (!mem)
        return nullptr;
    Change* ch = new (mem) Change;
    ch->participant = p;
    ch->kind = kind;
    KemVector_KemVoidPtrConstructDefault(&ch->addedSources, c->allocator);
    KemVector_KemVoidPtrConstructDefault(&ch->removedSources, c->allocator);
    KemVector_KemVoidPtrConstructDefault(&ch->updatedSources, c->allocator);
    void* x = ch;
    if (!KemVector_KemVoidPtrPushBack(&u->changes, &x))
    {
        // The reference to p is taken only once the change is listed; clearing the pointer keeps
        // DestroyChange from releasing one that was never added.
        ch->participant = nullptr;
        DestroyChange(ch, c->allocator);
        return nullptr;
    }
    KemRemoteParticipantAddReference(p);
    return ch;
}

// Moves the participant's sources (with their references) to removed; a source that cannot
// be listed is released.
void MoveSources(KemRemoteParticipant* p, KemVector_KemVoidPtr* removed)
{
    KemRemoteParticipantTakeSources(p, removed);
}

// Adapter between the participant's callback and the owner's table. AddParticipant installs it
// only when SourceDestroyed is set, so there is no null check here. The context is the owner
// itself, which must stay valid while participants carrying this callback can still lose sources.
void OwnerSourceDestroyed(void* context, KemRemoteParticipant* p, void* sourceOwnerData)
{
    KemClientConferenceOwner* owner = static_cast<KemClientConferenceOwner*>(context);
    owner->ops->SourceDestroyed(owner, p, sourceOwnerData);
}

// The order of the deque is the order the application sees. Moves go to the front, deselections go
// to the front after them, and new selections go to the back, so people who leave are reported
// ahead of those who move, and those ahead of newcomers.
void PushSelection(Update* u, KemRemoteParticipant* p, uint32_t oldGen, uint32_t newGen, bool front)
{
    KemClientConferenceSelectionChange s = {p, oldGen, newGen};
    bool ok = front ? KemDeque_KemClientConferenceSelectionChangePushFront(&u->selectionChanges, &s)
                    : KemDeque_KemClientConferenceSelectionChangePushBack(&u->selectionChanges, &s);
    if (ok)
        KemRemoteParticipantAddReference(p);
}

// Under the main lock: the new user-selected list from the router's list, its size and the
// policy, with the changes recorded into the update.
void UpdateUserSelectedList(KemClientConference* c, Update* u)
{
    // Borrowed pointers: the router's list keeps these participants referenced while the lock is
    // held.
    KemRemoteParticipant* next[kMax];
    uint32_t n = 0;
    // Counts the local participant too, which the policy test below depends on.
    const uint32_t serverCount = Size(&c->serverSelected);
    for (uint32_t i = 0; i < serverCount && n < c->maxUserSelected && n < kMax; ++i)
    {
        KemRemoteParticipant* p = P(&c->serverSelected, i);
        // Policy 1 always drops the local participant, policy 2 drops it unless it is the only
        // entry, and other values keep it. With policy 2, a router list of local and A gives only
        // A, in slot 0, while a list of just local keeps local. A skipped entry uses up no slot,
        // so later ones move up.
        if (p->isLocal && (c->selfViewLoopbackPolicy == 1 || (c->selfViewLoopbackPolicy == 2 && serverCount != 1)))
            continue;
        next[n++] = p;
    }
    u->selectedCount = 0;
    // Indexed by old slot: true when the participant who held that slot is still selected, perhaps
    // in another slot.
    bool inUse[kMax] = {};
    for (uint32_t g = 0; g < n; ++g)
    {
        KemRemoteParticipant* p = next[g];
        // The generation field still holds the slot from the last run, so old and new lists are
        // compared without a search. Old list A, B and new list B, C: B records 1 to 0, C records
        // none to 1, then the loop below finds old slot 0 unused and records A as 0 to none. The
        // deque reads A, B, C.
        const uint32_t prev = (uint32_t)p->generation;
        if (prev == kNone)
            PushSelection(u, p, kNone, g, false);
        else
        {
            // Whoever keeps the same slot gets no entry, but still counts in selectedCount.
            if (prev != g)
                PushSelection(u, p, prev, g, true);
            // The bound keeps the write inside the array.
            if (prev < kMax)
                inUse[prev] = true;
        }
        p->generation = (int32_t)g;
        KEM_LOG_INFO(Category(), "%s is selected. Generation = %d", KemRemoteParticipantGetDisplayName(p), (int)g);
        // The total selected after this update, not the number of changes.
        ++u->selectedCount;
    }
    // The index in the old list is taken as the old generation, so this must run before the list
    // is replaced below.
    for (uint32_t i = 0; i < Size(&c->userSelected) && i < kMax; ++i)
    {
        if (inUse[i])
            continue;
        KemRemoteParticipant* p = P(&c->userSelected, i);
        PushSelection(u, p, i, kNone, true);
        p->generation = (int32_t)kNone;
        KEM_LOG_INFO(Category(), "%s is no longer selected.", KemRemoteParticipantGetDisplayName(p));
    }
    // The new list takes its references before the old one drops its own.
    KemVector_KemVoidPtr list;
    KemVector_KemVoidPtrConstructDefault(&list, c->allocator);
    for (uint32_t g = 0; g < n; ++g)
        if (!PushParticipant(&list, next[g]))
        {
            // Cannot happen without the slot being left out: the generation says so.
            next[g]->generation = (int32_t)kNone;
        }
    ReleaseAll(&c->userSelected);
    // The old list was just emptied, so what the swap leaves in the temporary holds no references
    // and can simply be destructed.
    KemVector_KemVoidPtrSwap(&c->userSelected, &list);
    KemVector_KemVoidPtrDestruct(&list);
}

// Under the main lock: every roster participant reported removed with its sources, both
// lists emptied, everyone deselected.
void ClearParticipants(KemClientConference* c, Update* u)
{
    for (uint32_t i = 0; i < Size(&c->participants); ++i)
    {
        KemRemoteParticipant* p = P(&c->participants, i);
        Change* ch = AddChange(c, u, p, KemClientConferenceParticipantRemoved);
        // Without a change record the sources are still taken from the participant; only the
        // report of them is lost.
        MoveSources(p, ch ? &ch->removedSources : nullptr);
    }
    // The change records took their own references, so the participants stay alive for the
    // callbacks after the roster lets go.
    ReleaseAll(&c->participants);
    ReleaseAll(&c->serverSelected);
    // Must follow the clearing of the router's list: with that empty no one qualifies, so each
    // held slot is recorded as deselected and the user-selected list ends up empty.
    UpdateUserSelectedList(c, u);
    u->disableSenders = true;
}

// Under the main lock: a participant from a roster record into the roster, reported added.
void AddParticipant(KemClientConference* c, Update* u, const KemCmcpParticipant* record)
{
    // A URI already in the roster is skipped without a report. This also covers a full roster that
    // names someone twice: the first record moves the known participant into the new list, and the
    // second ends here.
    if (Find(&c->participants, &record->uri) >= 0)
        return;
    KemRemoteParticipant* p = KemRemoteParticipantCreate(&record->uri, KemStringGetCStr(&record->displayText),
                                                         &record->sources, c, c->allocator);
    if (!p)
        return;
    const KemClientConferenceOwnerOps* ops = c->owner ? c->owner->ops : nullptr;
    // Used by the self-view policy. Without an owner or its IsLocalUri no one counts as local, and
    // the policy then leaves the selection unchanged.
    p->isLocal = ops && ops->IsLocalUri && ops->IsLocalUri(c->owner, &p->uri);
    if (ops && ops->SourceDestroyed)
    {
        p->sourceDestroyed = OwnerSourceDestroyed;
        p->sourceDestroyedContext = c->owner;
    }
    if (!PushParticipant(&c->participants, p))
        MoveSources(p, nullptr); // its sources would keep it alive
    else
    {
        Change* ch = AddChange(c, u, p, KemClientConferenceParticipantAdded);
        // The participant keeps its sources here, so the change takes an extra reference on each.
        // On removal the references are moved instead.
        if (ch)
            for (uint32_t i = 0; i < Size(&p->sources); ++i)
            {
                void* s = *KemVector_KemVoidPtrAt(&p->sources, i);
                if (KemVector_KemVoidPtrPushBack(&ch->addedSources, &s))
                    KemRemoteSourceAddReference(static_cast<KemRemoteSource*>(s));
            }
    }
    // Drops the creation reference. From here the roster and the change keep the participant
    // alive.
    KemRemoteParticipantRelease(p);
}

// Under the main lock: p (still referenced by the caller's list) reported removed; true when
// the user-selected list must be recomputed.
bool RemoveParticipant(KemClientConference* c, Update* u, KemRemoteParticipant* p)
{
    Change* ch = AddChange(c, u, p, KemClientConferenceParticipantRemoved);
    MoveSources(p, ch ? &ch->removedSources : nullptr);
    int i = FindPtr(&c->serverSelected, p);
    if (i < 0)
        return false;
    // The router's list had its own reference, released next. Reading p after that is valid only
    // because the caller's list still holds one.
    EraseAt(&c->serverSelected, (uint32_t)i);
    KemRemoteParticipantRelease(p);
    // Only someone who held a slot affects the result. A participant the router listed but who
    // fell beyond the size limit leaves without a recompute.
    return (uint32_t)p->generation != kNone;
}

void UpdateParticipant(KemClientConference* c, Update* u, KemRemoteParticipant* p, const KemCmcpParticipant* record)
{
    // Recorded for each roster record, even if no source turns out to have changed.
    Change* ch = AddChange(c, u, p, KemClientConferenceParticipantUpdated);
    if (ch)
        KemRemoteParticipantUpdateSources(p, &record->sources, &ch->addedSources, &ch->updatedSources,
                                          &ch->removedSources);
    else
    {
        // Without a change record the sources must still be brought up to date, so the differences
        // go into throwaway lists whose references are then dropped.
        KemVector_KemVoidPtr a, up, r;
        KemVector_KemVoidPtrConstructDefault(&a, c->allocator);
        KemVector_KemVoidPtrConstructDefault(&up, c->allocator);
        KemVector_KemVoidPtrConstructDefault(&r, c->allocator);
        KemRemoteParticipantUpdateSources(p, &record->sources, &a, &up, &r);
        ReleaseSources(&a);
        ReleaseSources(&up);
        ReleaseSources(&r);
    }
}

// Under the main lock: the update queued behind a dispatching thread (false), or this thread
// becomes the dispatcher (true). An update the full queue cannot take is lost.
bool Enqueue(KemClientConference* c, Update* u)
{
    // Guarded by the main lock. The flag also covers a callback that calls back into the
    // conference: its update is queued and the outer Drain picks it up, instead of a second
    // dispatch starting inside the first.
    if (c->dispatching)
    {
        void* x = u;
        if (!KemDeque_KemVoidPtrPushBack(&c->updateQueue, &x))
            DestroyUpdate(u, c->allocator);
        return false;
    }
    // Stays set until Drain finds the queue empty, so a true result must be followed by Drain, or
    // later updates would queue up for good.
    c->dispatching = 1;
    return true;
}

// Runs under the callback lock but not the main lock, so callbacks may query the conference.
// Selection changes come first, then the roster changes in recorded order, then the closing event.
// For each step the owner is told before the application.
void Dispatch(KemClientConference* c, Update* u)
{
    const KemClientConferenceCallbacks& cb = c->callbacks;
    const KemClientConferenceOwnerOps* ops = c->owner ? c->owner->ops : nullptr;
    KemClientConferenceOwner* o = c->owner;
    const uint32_t n = KemDeque_KemClientConferenceSelectionChangeSize(&u->selectionChanges);
    if (n > 0)
    {
        // Room for the largest update: up to kMax entries for the new list plus up to kMax
        // deselected from the old one.
        KemRemoteParticipant* ps[2 * kMax];
        uint32_t olds[2 * kMax], news[2 * kMax];
        uint32_t count = 0;
        for (uint32_t i = 0; i < n && count < 2 * kMax; ++i, ++count)
        {
            const KemClientConferenceSelectionChange* s =
                KemDeque_KemClientConferenceSelectionChangeAt(&u->selectionChanges, i);
            // Borrowed from the update, which is destroyed after the dispatch. An application that
            // keeps a participant longer must take its own reference.
            ps[count] = s->participant;
            olds[count] = s->oldGeneration;
            news[count] = s->newGeneration;
        }
        if (cb.onSelectionChanged)
            cb.onSelectionChanged(c, ps, olds, news, count, u->selectedCount, c->userData);
    }
    for (uint32_t i = 0; i < Size(&u->changes); ++i)
    {
        const Change* ch = static_cast<const Change*>(*KemVector_KemVoidPtrAt(&u->changes, i));
        // An added participant is announced before its sources, and a removed one after them, so a
        // source is reported only while the application knows its participant.
        if (ch->kind == KemClientConferenceParticipantAdded)
        {
            if (ops && ops->ParticipantAdded)
                ops->ParticipantAdded(o, c, ch);
            if (cb.onParticipantAdded)
                cb.onParticipantAdded(c, ch, c->userData);
        }
        for (uint32_t k = 0; k < Size(&ch->addedSources); ++k)
        {
            auto* s = static_cast<KemRemoteSource*>(*KemVector_KemVoidPtrAt(&ch->addedSources, k));
            if (ops && ops->SourceAdded)
                ops->SourceAdded(o, c, s);
            if (cb.onSourceAdded)
                cb.onSourceAdded(c, ch, s, c->userData);
        }
        for (uint32_t k = 0; k < Size(&ch->removedSources); ++k)
        {
            auto* s = static_cast<KemRemoteSource*>(*KemVector_KemVoidPtrAt(&ch->removedSources, k));
            if (ops && ops->SourceRemoved)
                ops->SourceRemoved(o, c, s);
            if (cb.onSourceRemoved)
                cb.onSourceRemoved(c, ch, s, c->userData);
        }
        // The owner hears of updated sources as of added and removed ones, whatever the
        // application set.
        for (uint32_t k = 0; k < Size(&ch->updatedSources); ++k)
        {
            auto* s = static_cast<KemRemoteSource*>(*KemVector_KemVoidPtrAt(&ch->updatedSources, k));
            if (ops && ops->SourceUpdated)
                ops->SourceUpdated(o, c, s);
            if (cb.onSourceUpdated)
                cb.onSourceUpdated(c, ch, s, c->userData);
        }
        if (ch->kind == KemClientConferenceParticipantRemoved)
        {
            if (ops && ops->ParticipantRemoved)
                ops->ParticipantRemoved(o, c, ch);
            if (cb.onParticipantRemoved)
                cb.onParticipantRemoved(c, ch, c->userData);
        }
        else if (ch->kind == KemClientConferenceParticipantUpdated)
        {
            if (ops && ops->ParticipantUpdated)
                ops->ParticipantUpdated(o, c, ch);
            if (cb.onParticipantUpdated)
                cb.onParticipantUpdated(c, ch, c->userData);
        }
    }
    // Comes last, so on a termination the participants are reported gone before onTerminated is
    // called. The event kind stays at none for plain roster or selection updates, and then nothing
    // is called here.
    if (u->kind == KemClientConferenceEventJoinResult && cb.onJoinResult)
        cb.onJoinResult(c, u->value, c->userData);
    else if (u->kind == KemClientConferenceEventLeaveResult && cb.onLeaveResult)
        cb.onLeaveResult(c, (uint8_t)(u->value & 0xFF), c->userData);
    else if (u->kind == KemClientConferenceEventTerminated && cb.onTerminated)
        cb.onTerminated(c, u->value, c->userData);
}

// Must be called without the main lock. A null update, meaning that another dispatcher has it or
// there was none, makes this a no-op.
void Drain(KemClientConference* c, Update* u)
{
    // The first update is this thread's own; the others were queued by other threads.
    for (bool own = true; u; own = false)
    {
        // Done before the callback lock is taken, and even when a stop suppresses the dispatch,
        // since the connections must be disabled either way.
        if (u->disableSenders && c->owner && c->owner->ops && c->owner->ops->DisableSenderConnections)
            c->owner->ops->DisableSenderConnections(c->owner, c);
        // Held for the whole dispatch, so SetCallbacks cannot swap the table halfway and Stop can
        // wait for a running callback. It must not be taken while holding the main lock: a
        // callback running under it may take the main lock by calling back into the conference.
        KemMutexLock(&c->callbackLock);
        // Once a stop began nothing queued is dispatched; the stop's own update only by the
        // stopping thread, when no other thread was dispatching.
        if (!c->callbacksDisabled && (!c->stopping.load(std::memory_order_acquire) || (own && u->fromStop)))
            Dispatch(c, u);
        KemMutexUnlock(&c->callbackLock);
        // Releasing may destroy participants and sources, so it is done with neither lock held.
        DestroyUpdate(u, c->allocator);
        u = nullptr;
        // The queue check and the clearing of the flag share one lock with Enqueue. An update made
        // at this moment is either taken here or its thread sees the flag at 0 and dispatches it
        // itself, so none is stranded.
        KemMutexGuard g(&c->lock);
        void* next = nullptr;
        if (!KemDeque_KemVoidPtrTakeFront(&c->updateQueue, &next))
            c->dispatching = 0;
        else
            u = static_cast<Update*>(next);
    }
}

// Called with the main lock held by the caller's guard: returns the update this thread must
// drain after releasing the lock, or null.
Update* Report(KemClientConference* c, Update* u)
{
    // Afterwards the caller must not touch u unless it is returned: it is in the queue, or already
    // destroyed if the queue could not take it.
    return u && Enqueue(c, u) ? u : nullptr;
}

KemClientConference* FromListener(KemCmcpMembershipListener* l)
{
    // Works only while base is the first member of KemClientConferenceListener, because the
    // membership is given the address of base.
    return reinterpret_cast<KemClientConferenceListener*>(l)->conference;
}

void LJoinResult(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*, uint32_t code)
{
    KemClientConferenceOnJoinResult(FromListener(l), code);
}
void LLeft(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*, bool ok)
{
    KemClientConferenceOnLeaveResult(FromListener(l), ok ? 1 : 0);
}
// Being removed by the other side is handled as a termination with its reason.
void LRemoved(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*, uint32_t reason)
{
    KemClientConferenceOnTerminated(FromListener(l), reason);
}
void LFullRoster(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*, const KemVector_KemCmcpParticipant* joined)
{
    KemClientConferenceOnParticipants(FromListener(l), joined);
}
void LRosterChange(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*, const KemVector_KemCmcpParticipant* joined,
                   const KemVector_KemCmcpParticipant* updated, const KemVector_KemUri* left)
{
    KemClientConferenceOnParticipantChanges(FromListener(l), joined, updated, left);
}
void LSelected(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*, const KemUri* uris, uint32_t count)
{
    KemClientConferenceOnSelectedParticipants(FromListener(l), uris, count);
}
void LGenericData(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*, const char* source,
                  const char* destination, const char* protocol, const char* content)
{
    KemClientConferenceOnGenericData(FromListener(l), source, destination, protocol, content);
}
// Mesh events are ignored, but the functions exist so that the table has no null entries.
void LFullMesh(KemCmcpMembershipListener*, KemCmcpMembershipHandle*, const KemVector_KemMesh*) {}
void LMeshChange(KemCmcpMembershipListener*, KemCmcpMembershipHandle*, const KemVector_KemMesh*,
                 const KemVector_KemMesh*, const KemVector_KemString*)
{
}

// Positional initialisation: the order must match the fields of KemCmcpMembershipListenerOps,
// where the generic data entry comes last.
const KemCmcpMembershipListenerOps kListenerOps = {&LJoinResult, &LLeft,     &LRemoved,    &LFullRoster, &LRosterChange,
                                                   &LSelected,   &LFullMesh, &LMeshChange, &LGenericData};

// A counted reference to the membership under the main lock, or null.
KemCmcpMembershipHandle* TakeMembership(KemClientConference* c)
{
    // Read and reference must share the lock, as Stop may clear the field and release the handle
    // at any moment.
    KemMutexGuard g(&c->lock);
    if (c->membership)
        KemRefCountedInitAddReference(c->membership->ref);
    return c->membership;
}

// Tells the owner that the conference gave up a membership made by CreateMembership. Called
// without the main lock, after the reference was released.
void MembershipReleased(KemClientConference* c)
{
    if (c->owner && c->owner->ops && c->owner->ops->MembershipReleased)
        c->owner->ops->MembershipReleased(c->owner, c);
}
} // namespace

bool KemClientConferenceInitialize()
{
    return Category() >= 0;
}

// Builds the conference in memory supplied by the caller. A null allocator selects the default one
// and a null URI is stored as an empty string. If a step fails, the earlier ones are undone in
// reverse and null is returned, so Destruct must not be called then.
KemClientConference* KemClientConferenceConstruct(KemClientConference* c, const char* conferenceUri, void* userData,
                                                  KemClientConferenceOwner* owner, KemAllocator* allocator)
{
    KEM_ASSERT(c);
    c->allocator = allocator ? allocator : KemAllocatorGetDefault();
    if (!KemStringConstructCStr(&c->conferenceUri, conferenceUri ? conferenceUri : "", c->allocator))
        return nullptr;
    if (!KemMutexConstruct(&c->lock))
    {
        KemStringDestruct(&c->conferenceUri);
        return nullptr;
    }
    if (!KemMutexConstruct(&c->callbackLock))
    {
        KemMutexDestruct(&c->lock);
        KemStringDestruct(&c->conferenceUri);
        return nullptr;
    }
    c->listener.base.ops = &kListenerOps;
    c->listener.conference = c;
    KemVector_KemVoidPtrConstructDefault(&c->participants, c->allocator);
    KemVector_KemVoidPtrConstructDefault(&c->serverSelected, c->allocator);
    KemVector_KemVoidPtrConstructDefault(&c->userSelected, c->allocator);
    KemDeque_KemVoidPtrConstructDefault(&c->updateQueue, c->allocator);
    c->state = KemClientConferenceIdle;
    c->dispatching = 0;
    c->callbacksDisabled = 0;
    // Relaxed is enough, since no other thread can see the object yet.
    c->stopping.store(0, std::memory_order_relaxed);
    c->selfViewLoopbackPolicy = 2;
    // No one is user-selected until KemClientConferenceSetSelectedParticipantListSize sets a size.
    c->maxUserSelected = 0;
    std::memset(&c->callbacks, 0, sizeof c->callbacks);
    c->userData = userData;
    c->owner = owner;
    c->membership = nullptr;
    return c;
}

// The memory of c itself stays with the caller. No other thread may still be using the conference,
// because the locks are destroyed at the end.
void KemClientConferenceDestruct(KemClientConference* c)
{
    KemClientConferenceStop(c);
    void* x = nullptr;
    // Updates still queued hold references to participants and sources, which would leak if only
    // the deque were destructed.
    while (KemDeque_KemVoidPtrTakeFront(&c->updateQueue, &x))
        DestroyUpdate(static_cast<Update*>(x), c->allocator);
    KemDeque_KemVoidPtrDestruct(&c->updateQueue);
    ReleaseAll(&c->userSelected);
    ReleaseAll(&c->serverSelected);
    // Sources keep their participant alive, so they are taken out first; otherwise releasing the
    // roster would not free anyone.
    for (uint32_t i = 0; i < Size(&c->participants); ++i)
        MoveSources(P(&c->participants, i), nullptr);
    ReleaseAll(&c->participants);
    KemVector_KemVoidPtrDestruct(&c->userSelected);
    KemVector_KemVoidPtrDestruct(&c->serverSelected);
    KemVector_KemVoidPtrDestruct(&c->participants);
    KemStringDestruct(&c->conferenceUri);
    KemMutexDestruct(&c->callbackLock);
    KemMutexDestruct(&c->lock);
}

// Waits for a dispatch in progress, so the old table is not used by Drain after this returns. Null
// clears all callbacks.
void KemClientConferenceSetCallbacks(KemClientConference* c, const KemClientConferenceCallbacks* callbacks)
{
    KemMutexGuard g(&c->callbackLock);
    if (callbacks)
        c->callbacks = *callbacks;
    else
        std::memset(&c->callbacks, 0, sizeof c->callbacks);
}

// Works once per object: no path leads back to idle. True means that the join was sent, and its
// outcome arrives later through onJoinResult.
bool KemClientConferenceStart(KemClientConference* c)
{
    {
        KemMutexGuard g(&c->lock);
        if (c->state != KemClientConferenceIdle)
            return false;
        // Claims the start, so a second call fails while the lock is released for
        // CreateMembership.
        c->state = KemClientConferenceStarting;
    }
    const KemClientConferenceOwnerOps* ops = c->owner ? c->owner->ops : nullptr;
    KemCmcpMembershipHandle* h = ops && ops->CreateMembership
                                     ? ops->CreateMembership(c->owner, c, KemStringGetCStr(&c->conferenceUri),
                                                             &c->listener.base)
                                     : nullptr;
    if (h)
    {
        bool lost = false;
        {
            KemMutexGuard g(&c->lock);
            // The lock was released during creation, so a Stop may have ended the conference
            // meanwhile. It found no membership to close, so this thread has to release the new
            // one.
            if (c->state == KemClientConferenceStarting)
            {
                // Set before Join is called, because a join result is accepted only in the started
                // state and may arrive while Join is still running.
                c->state = KemClientConferenceStarted;
                c->membership = h;
                KemRefCountedInitAddReference(h->ref); // for the join below, outside the lock
            }
            else
                lost = true;
        }
        if (lost)
        {
            // A stop came first: the conference did not start.
            KemCmcpMembershipRelease(h);
            MembershipReleased(c);
            return false;
        }
        const bool joined = h->ops->Join(h);
        KemCmcpMembershipRelease(h);
        if (joined)
            return true;
    }
    // Reached when no membership was created or Join refused. A membership already stored stays
    // until Stop closes it.
    KemMutexGuard g(&c->lock);
    c->state = KemClientConferenceEnded;
    return false;
}

// Reports everyone as removed, then asks the membership to leave. True means that the request was
// sent and onLeaveResult will follow from the membership's answer.
bool KemClientConferenceLeave(KemClientConference* c)
{
    KemCmcpMembershipHandle* h;
    Update* mine = nullptr;
    bool disable = false;
    {
        KemMutexGuard g(&c->lock);
        if (c->state != KemClientConferenceStarted && c->state != KemClientConferenceJoined)
            return false;
        h = c->membership;
        if (h)
            KemRefCountedInitAddReference(h->ref);
        // From here roster and selection events are rejected, so nothing refills the lists cleared
        // below, and only now is a leave result accepted.
        c->state = KemClientConferenceLeaving;
        Update* u = NewUpdate(c->allocator);
        if (u)
        {
            ClearParticipants(c, u);
            mine = Report(c, u);
        }
        else
            disable = true;
    }
    // Without an update there is nothing for Drain to act on, so the senders are disabled
    // directly.
    if (disable && c->owner && c->owner->ops && c->owner->ops->DisableSenderConnections)
        c->owner->ops->DisableSenderConnections(c->owner, c);
    Drain(c, mine);
    const bool ok = h && h->ops->Leave(h);
    // No answer will come for a leave that was not sent, so the conference ends here.
    if (!ok)
    {
        KemMutexGuard g(&c->lock);
        c->state = KemClientConferenceEnded;
    }
    KemCmcpMembershipRelease(h);
    return ok;
}

// Can be called in any state and repeatedly; Destruct calls it too. The removals are dispatched
// before the membership is closed.
void KemClientConferenceStop(KemClientConference* c)
{
    KemCmcpMembershipHandle* h;
    Update* mine = nullptr;
    {
        KemMutexGuard g(&c->lock);
        // Atomic because Drain reads it without the main lock. From now on updates queued earlier
        // are discarded undispatched.
        c->stopping.store(1, std::memory_order_release);
        if (c->state != KemClientConferenceEnded)
        {
            c->state = KemClientConferenceEnded;
            Update* u = NewUpdate(c->allocator);
            if (u)
            {
                // Lets this update through the stopping check, but only if this thread becomes the
                // dispatcher.
                u->fromStop = true;
                ClearParticipants(c, u);
                mine = Report(c, u);
            }
        }
        // Taken and cleared under the lock, so of several Stop calls only one closes and releases
        // the membership. This is done even if the conference had already ended.
        h = c->membership;
        c->membership = nullptr;
    }
    Drain(c, mine);
    if (h)
    {
        h->ops->Close(h);
        KemCmcpMembershipRelease(h);
        MembershipReleased(c);
    }
    // Waits for a callback still running on another thread. Once the flag is set, neither Drain
    // nor KemClientConferenceOnEvent calls the application.
    KemMutexGuard g(&c->callbackLock);
    c->callbacksDisabled = 1;
}

uint32_t KemClientConferenceGetState(KemClientConference* c)
{
    KemMutexGuard g(&c->lock);
    return c->state;
}

// Appends to out without clearing it. Each entry carries a reference the caller must release; one
// that does not fit is left out.
void KemClientConferenceGetRemoteParticipants(KemClientConference* c, KemVector_KemVoidPtr* out)
{
    KemMutexGuard g(&c->lock);
    for (uint32_t i = 0; i < Size(&c->participants); ++i)
        PushParticipant(out, P(&c->participants, i));
}

// The caller must release the result. The roster may change between calls, so an index does not
// reliably name the same participant twice.
KemRemoteParticipant* KemClientConferenceGetRemoteParticipantAt(KemClientConference* c, uint32_t index)
{
    KemMutexGuard g(&c->lock);
    if (index >= Size(&c->participants))
        return nullptr;
    KemRemoteParticipant* p = P(&c->participants, index);
    KemRemoteParticipantAddReference(p);
    return p;
}

// On success returns out, with a reference in it for the caller to release. On null, out is left
// untouched.
KemRemoteParticipant** KemClientConferenceFindRemoteParticipant(KemClientConference* c, KemRemoteParticipant** out,
                                                               const KemUri* uri)
{
    KemMutexGuard g(&c->lock);
    int i = Find(&c->participants, uri);
    if (i < 0)
        return nullptr;
    *out = P(&c->participants, (uint32_t)i);
    KemRemoteParticipantAddReference(*out);
    return out;
}

void KemClientConferenceSetSelectedParticipantListSize(KemClientConference* c, uint32_t size)
{
    Update* mine = nullptr;
    {
        KemMutexGuard g(&c->lock);
        // Stored first, so the limit holds for later recomputes even if this one is skipped or
        // memory runs out. Sizes above kMax have the effect of kMax, and 0 deselects everyone.
        c->maxUserSelected = size;
        // A list that already has exactly this many entries would come out the same. With two
        // selected and a size of 5 the recompute runs, as the router may have listed more.
        if (size == Size(&c->userSelected))
            return;
        Update* u = NewUpdate(c->allocator);
        if (!u)
            return;
        UpdateUserSelectedList(c, u);
        mine = Report(c, u);
    }
    Drain(c, mine);
}

void KemClientConferenceSetSelfViewLoopbackPolicy(KemClientConference* c, uint32_t policy)
{
    // If this fails, the policy is still stored and sent to the membership, and the list follows
    // at the next recompute.
    Update* u = NewUpdate(c->allocator);
    Update* mine = nullptr;
    KemCmcpMembershipHandle* h;
    {
        KemMutexGuard g(&c->lock);
        c->selfViewLoopbackPolicy = policy;
        if (u)
        {
            UpdateUserSelectedList(c, u);
            mine = Report(c, u);
        }
        h = c->membership;
        if (h)
            KemRefCountedInitAddReference(h->ref);
    }
    Drain(c, mine);
    // Sent without the main lock and after the local change was drained, through a counted handle
    // that a concurrent Stop cannot free.
    if (h)
    {
        h->ops->SetSelfViewPolicy(h, policy);
        KemCmcpMembershipRelease(h);
    }
}

// The pattern of the requests below: take a counted handle, call the membership without the main
// lock so that it may call the listener back, then release. Without a membership, before Start or
// after Stop, the result is false.
bool KemClientConferenceRequestSource(KemClientConference* c, uint32_t sourceId, const KemShowParameters* request)
{
    KemCmcpMembershipHandle* h = TakeMembership(c);
    const bool ok = h && h->ops->ShowSource(h, sourceId, request);
    KemCmcpMembershipRelease(h);
    return ok;
}

bool KemClientConferenceSendGenericData(KemClientConference* c, const char* source, const char* destination,
                                        const char* protocol, const char* content)
{
    KemCmcpMembershipHandle* h = TakeMembership(c);
    // This operation is optional in the membership's table, hence the extra null check.
    const bool ok = h && h->ops->SendGenericData && h->ops->SendGenericData(h, source, destination, protocol, content);
    KemCmcpMembershipRelease(h);
    return ok;
}

// Skips the update queue: the application is called directly on the membership's thread, so the
// data has no fixed order relative to queued roster updates. State and callback are copied under
// the lock and the call is made outside it, so the callback may use the conference.
void KemClientConferenceOnGenericData(KemClientConference* c, const char* source, const char* destination,
                                      const char* protocol, const char* content)
{
    uint32_t state;
    void (*fn)(KemClientConference*, const char*, const char*, const char*, const char*, void*);
    {
        KemMutexGuard g(&c->lock);
        state = c->state;
        fn = c->callbacks.onGenericData;
    }
    // Only a membership that is joining or joined hands data on.
    if (fn && (state == KemClientConferenceStarted || state == KemClientConferenceJoined))
        fn(c, source, destination, protocol, content, c->userData);
}

// Goes to the membership's AutoSource; HideSource is what KemClientConferenceShutOffSource uses.
bool KemClientConferenceTurnSourceOff(KemClientConference* c, uint32_t sourceId)
{
    KemCmcpMembershipHandle* h = TakeMembership(c);
    const bool ok = h && h->ops->AutoSource(h, sourceId);
    KemCmcpMembershipRelease(h);
    return ok;
}

bool KemClientConferenceShutOffSource(KemClientConference* c, uint32_t sourceId)
{
    KemCmcpMembershipHandle* h = TakeMembership(c);
    const bool ok = h && h->ops->HideSource(h, sourceId);
    KemCmcpMembershipRelease(h);
    return ok;
}

bool KemClientConferenceSetAudioSelection(KemClientConference* c, uint32_t selection)
{
    KemCmcpMembershipHandle* h = TakeMembership(c);
    const bool ok = h && h->ops->SelectAudio(h, selection);
    KemCmcpMembershipRelease(h);
    return ok;
}

bool KemClientConferenceRequestVideo(KemClientConference* c, const uint32_t* ids, const uint8_t* activeFlags,
                                     bool defaultActive, const KemShowParameters* params, uint32_t count,
                                     bool includeUnused)
{
    KemCmcpMembershipHandle* h = TakeMembership(c);
    const bool ok = h && h->ops->SelectVideo(h, ids, activeFlags, defaultActive, params, count, includeUnused);
    KemCmcpMembershipRelease(h);
    return ok;
}

// Any non-zero flag counts as true. The flag is not stored, so a call without a membership has no
// effect later.
void KemClientConferenceSetPolicyFlag(KemClientConference* c, uint32_t flag)
{
    KemCmcpMembershipHandle* h = TakeMembership(c);
    if (h)
        h->ops->SetDynamicViewPolicy(h, flag != 0);
    KemCmcpMembershipRelease(h);
}

namespace {
// Moves the conference from one state to the next and reports the change with its value;
// a termination also reports every participant as gone. Nothing happens in any other state.
void ReportTransition(KemClientConference* c, uint32_t from, uint32_t to, uint32_t kind, uint32_t value,
                      bool clearParticipants)
{
    Update* mine = nullptr;
    {
        KemMutexGuard g(&c->lock);
        // Testing and changing the state under one lock makes late or repeated events harmless: a
        // leave result that arrives after Stop finds the ended state and is dropped.
        if (c->state != from)
            return;
        c->state = to;
        Update* u = NewUpdate(c->allocator);
        // Without memory the state has still moved on; only the report is lost.
        if (!u)
            return;
        if (clearParticipants)
            ClearParticipants(c, u);
        u->kind = kind;
        u->value = value;
        mine = Report(c, u);
    }
    Drain(c, mine);
}
} // namespace

// Status 0 means joined, any other value ends the conference, and both are passed to onJoinResult.
// A result that arrives after Leave was called is ignored.
void KemClientConferenceOnJoinResult(KemClientConference* c, uint32_t status)
{
    ReportTransition(c, KemClientConferenceStarted,
                     status == 0 ? KemClientConferenceJoined : KemClientConferenceEnded,
                     KemClientConferenceEventJoinResult, status, false);
}

// The conference ends whatever the result says; it is only passed on. The participants were
// already cleared by Leave.
void KemClientConferenceOnLeaveResult(KemClientConference* c, uint8_t result)
{
    ReportTransition(c, KemClientConferenceLeaving, KemClientConferenceEnded, KemClientConferenceEventLeaveResult,
                     result, false);
}

// Accepted only once joined, and the one transition that still has to clear the participants
// itself.
void KemClientConferenceOnTerminated(KemClientConference* c, uint32_t reason)
{
    ReportTransition(c, KemClientConferenceJoined, KemClientConferenceEnded, KemClientConferenceEventTerminated,
                     reason, true);
}

// Replaces the whole roster: known participants are updated in place and keep their object, new
// ones are added, and those not named are removed.
void KemClientConferenceOnParticipants(KemClientConference* c, const KemVector_KemCmcpParticipant* roster)
{
    Update* mine = nullptr;
    {
        KemMutexGuard g(&c->lock);
        if (c->state != KemClientConferenceJoined)
            return;
        Update* u = NewUpdate(c->allocator);
        if (!u)
            return;
        KemVector_KemVoidPtr previous;
        KemVector_KemVoidPtrConstructDefault(&previous, c->allocator);
        // The old roster moves to previous with its references, leaving the list empty to be
        // rebuilt in the order of the new roster.
        KemVector_KemVoidPtrSwap(&previous, &c->participants);
        for (const KemCmcpParticipant* r = roster->begin; r != roster->end; ++r)
        {
            int i = Find(&previous, &r->uri);
            if (i < 0)
            {
                AddParticipant(c, u, r);
                continue;
            }
            KemRemoteParticipant* p = P(&previous, (uint32_t)i);
            UpdateParticipant(c, u, p, r);
            void* x = p;
            // A participant the new list cannot take stays in previous and is removed below like
            // one who left.
            if (KemVector_KemVoidPtrPushBack(&c->participants, &x))
                EraseAt(&previous, (uint32_t)i); // the roster takes over the reference
        }
        bool recompute = false;
        // RemoveParticipant must stand left of the ||, or it would be skipped for everyone after
        // the first who needs a recompute.
        for (uint32_t i = 0; i < Size(&previous); ++i)
            recompute = RemoveParticipant(c, u, P(&previous, i)) || recompute;
        if (recompute)
            UpdateUserSelectedList(c, u);
        // Only now may the old references go, as RemoveParticipant relies on them.
        ReleaseAll(&previous);
        KemVector_KemVoidPtrDestruct(&previous);
        mine = Report(c, u);
    }
    Drain(c, mine);
}

// Applies a partial change, where each list may be null. Additions come first, so an update or
// removal in the same call can refer to someone just added. Unknown URIs in the other two lists
// are skipped.
void KemClientConferenceOnParticipantChanges(KemClientConference* c, const KemVector_KemCmcpParticipant* added,
                                             const KemVector_KemCmcpParticipant* updated,
                                             const KemVector_KemUri* removed)
{
    Update* mine = nullptr;
    {
        KemMutexGuard g(&c->lock);
        if (c->state != KemClientConferenceJoined)
            return;
        Update* u = NewUpdate(c->allocator);
        if (!u)
            return;
        if (added)
            for (const KemCmcpParticipant* r = added->begin; r != added->end; ++r)
                AddParticipant(c, u, r);
        if (updated)
            for (const KemCmcpParticipant* r = updated->begin; r != updated->end; ++r)
            {
                int i = Find(&c->participants, &r->uri);
                if (i >= 0)
                    UpdateParticipant(c, u, P(&c->participants, (uint32_t)i), r);
            }
        bool recompute = false;
        if (removed)
            for (const KemUri* uri = removed->begin; uri != removed->end; ++uri)
            {
                int i = Find(&c->participants, uri);
                if (i < 0)
                    continue;
                // The roster's reference must last through RemoveParticipant, so p is erased and
                // released only after it.
                KemRemoteParticipant* p = P(&c->participants, (uint32_t)i);
                recompute = RemoveParticipant(c, u, p) || recompute;
                EraseAt(&c->participants, (uint32_t)i);
                KemRemoteParticipantRelease(p);
            }
        // Once, after all removals, so the application sees one final selection and no steps in
        // between.
        if (recompute)
            UpdateUserSelectedList(c, u);
        mine = Report(c, u);
    }
    Drain(c, mine);
}

void KemClientConferenceOnSelectedParticipants(KemClientConference* c, const KemUri* uris, uint32_t count)
{
    Update* mine = nullptr;
    {
        KemMutexGuard g(&c->lock);
        if (c->state != KemClientConferenceJoined)
            return;
        Update* u = NewUpdate(c->allocator);
        if (!u)
            return;
        // The list is rebuilt from scratch. The roster still references these participants, and
        // their old slots survive in generation for the comparison.
        ReleaseAll(&c->serverSelected);
        // URIs missing from the roster take no place but count towards the limit. With an unknown
        // X followed by A, the list holds only A. The router's order is kept and decides the
        // slots.
        for (uint32_t k = 0; k < count && k < kMax; ++k)
        {
            int i = Find(&c->participants, &uris[k]);
            if (i >= 0)
                PushParticipant(&c->serverSelected, P(&c->participants, (uint32_t)i));
        }
        UpdateUserSelectedList(c, u);
        mine = Report(c, u);
    }
    Drain(c, mine);
}

// Passes the four words on unchanged and directly, without the update queue.
void KemClientConferenceOnEvent(KemClientConference* c, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3)
{
    {
        // Released before the callback lock is taken, so the two are not nested here.
        KemMutexGuard g(&c->lock);
        if (c->state != KemClientConferenceStarted && c->state != KemClientConferenceJoined)
            return;
    }
    KemMutexGuard g(&c->callbackLock);
    // Checked under the callback lock, which Stop takes to set the flag, so no event is delivered
    // once Stop has returned.
    if (!c->callbacksDisabled && c->callbacks.onEvent)
        c->callbacks.onEvent(c, w0, w1, w2, w3, c->userData);
}
