// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Cmcp/KemCmcpMembership.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "Cmcp/KemCmcpResult.h"
#include "Os/KemAssert.h"
#include "Os/KemLog.h"

// Runs the client side of one conference membership: it joins, leaves and sends show, selection
// and generic commands over a CMCP dialog, and turns the server's commands and subscription
// notifies into listener callbacks. Join sends conferenceJoin, conferenceAccept makes the state
// joined and starts the subscriptions, and Leave counts the answers it waits for before the
// membership closes. State changes happen under m->lock, which is released before a command is
// sent or a callback runs. Callbacks travel as events, of which this struct is one, through Post,
// where one thread at a time delivers and the rest queue in order. Deliver calls the listener
// under listenerLock, so that Close can detach it.
struct KemCmcpMembershipEvent
{
    uint32_t kind; // listener slot
    // The KemCmcpJoin code for a join result, the reason for Removed, and for Left 1 when no leave
    // operation failed, otherwise 0.
    uint32_t code;
    KemCmcpRosterEvent roster;
    KemVector_KemUri uris;
    KemCmcpMeshEvent mesh;
    KemString source, destination, protocol, content;
    // False makes the listener get a null pointer instead of an empty string.
    bool hasSource, hasDestination;
    KemCmcpMembershipEvent* next;
};

namespace
{
// Generation ids run from 0 to 95. KemCmcpMembershipSelectVideo sizes its slot table by this and
// skips larger ids.
constexpr uint32_t kGenerations = 96;

// The first three are outcomes and go through PostCode, which can fall back on spare events. The
// others are not delivered when their event cannot be allocated.
enum EventKind : uint32_t
{
    kJoinResult = 0,
    kLeft = 1,
    kRemoved = 2,
    kFullRoster = 3,
    kRosterChange = 4,
    kSelected = 5,
    kFullMesh = 6,
    kMeshChange = 7,
    kGenericData = 8
};

// Steps back from the embedded member to the membership around it, so it is valid only for a ref
// that lies inside a KemCmcpMembership. FromDialog and FromOwner do the same for their members.
KemCmcpMembership* FromRef(KemRefCountedInit* ref)
{
    return reinterpret_cast<KemCmcpMembership*>(reinterpret_cast<char*>(ref) - offsetof(KemCmcpMembership, ref));
}
KemCmcpMembership* FromDialog(KemCmcpDialog* d)
{
    return reinterpret_cast<KemCmcpMembership*>(reinterpret_cast<char*>(d) - offsetof(KemCmcpMembership, dialog));
}
KemCmcpMembership* FromOwner(KemCmcpSubscriptionOwner* o)
{
    return reinterpret_cast<KemCmcpMembership*>(reinterpret_cast<char*>(o) -
                                                offsetof(KemCmcpMembership, subscriptionOwner));
}

// ---- Events ------------------------------------------------------------------------------

KemCmcpMembershipEvent* NewEvent(KemCmcpMembership* m, uint32_t kind)
{
    KemAllocator* a = m->allocator;
    void* memory = KemAllocatorAllocate(a, sizeof(KemCmcpMembershipEvent));
    if (!memory)
        return nullptr;
    KemCmcpMembershipEvent* e = new (memory) KemCmcpMembershipEvent();
    e->kind = kind;
    e->code = 0;
    // Every payload is constructed whatever the kind, so FreeEvent can destruct them all without
    // looking at the kind, and PostCode can give a spare event another one.
    KemCmcpRosterEventConstruct(&e->roster, a);
    KemVector_KemUriConstructDefault(&e->uris, a);
    KemCmcpMeshEventConstruct(&e->mesh, a);
    KemStringConstructDefault(&e->source, a);
    KemStringConstructDefault(&e->destination, a);
    KemStringConstructDefault(&e->protocol, a);
    KemStringConstructDefault(&e->content, a);
    e->hasSource = e->hasDestination = false;
    e->next = nullptr;
    return e;
}

// The event must already be out of the queue, because its next pointer goes with it. m must be the
// membership that made it, since its allocator takes the memory back.
void FreeEvent(KemCmcpMembership* m, KemCmcpMembershipEvent* e)
{
    KemCmcpRosterEventDestruct(&e->roster);
    KemVector_KemUriDestruct(&e->uris);
    KemCmcpMeshEventDestruct(&e->mesh);
    KemStringDestruct(&e->source);
    KemStringDestruct(&e->destination);
    KemStringDestruct(&e->protocol);
    KemStringDestruct(&e->content);
    e->~KemCmcpMembershipEvent();
    KemAllocatorDeallocate(m->allocator, e, sizeof(KemCmcpMembershipEvent));
}

// Runs the matching callback with listenerLock held, so Close on another thread waits for it to
// return before clearing the listener. Without a listener, or with a null slot, the event is
// passed over. Post frees it afterwards, so the pointers given to the callback are valid only
// during the call.
void Deliver(KemCmcpMembership* m, KemCmcpMembershipEvent* e)
{
    KemMutexLock(&m->listenerLock);
    KemCmcpMembershipListener* l = m->listener;
    if (l)
    {
        const KemCmcpMembershipListenerOps* ops = l->ops;
        KemCmcpMembershipHandle* h = &m->handle;
        switch (e->kind)
        {
        case kJoinResult:
            if (ops->JoinResult)
                ops->JoinResult(l, h, e->code);
            break;
        case kLeft:
            if (ops->Left)
                ops->Left(l, h, e->code != 0);
            break;
        case kRemoved:
            if (ops->Removed)
                ops->Removed(l, h, e->code);
            break;
        // A full roster travels in the joined list; the other two lists are not passed on.
        case kFullRoster:
            if (ops->FullRoster)
                ops->FullRoster(l, h, &e->roster.joined);
            break;
        case kRosterChange:
            if (ops->RosterChange)
                ops->RosterChange(l, h, &e->roster.joined, &e->roster.updated, &e->roster.left);
            break;
        case kSelected:
            if (ops->SelectedParticipants)
                ops->SelectedParticipants(l, h, e->uris.begin, KemVector_KemUriSize(&e->uris));
            break;
        case kFullMesh:
            if (ops->FullMesh)
                ops->FullMesh(l, h, &e->mesh.added);
            break;
        case kMeshChange:
            if (ops->MeshChange)
                ops->MeshChange(l, h, &e->mesh.added, &e->mesh.updated, &e->mesh.removedIds);
            break;
        case kGenericData:
            if (ops->GenericData)
                ops->GenericData(l, h, e->hasSource ? KemStringGetCStr(&e->source) : nullptr,
                                 e->hasDestination ? KemStringGetCStr(&e->destination) : nullptr,
                                 KemStringGetCStr(&e->protocol), KemStringGetCStr(&e->content));
            break;
        default:
            break;
        }
    }
    KemMutexUnlock(&m->listenerLock);
}

// Delivers e now, unless another thread is delivering: then it waits in the queue and
// that thread delivers it after its own, in order.
void Post(KemCmcpMembership* m, KemCmcpMembershipEvent* e)
{
    if (!e)
        return;
    KemMutexLock(&m->lock);
    // A callback that leads to another Post ends up here too, so deliveries do not nest: the new
    // event waits until the current callback has returned.
    if (m->delivering)
    {
        // Appending keeps the order of arrival. With A in delivery, then B and C posted, the head
        // is B and the tail C, and the delivering thread takes them in that order.
        if (m->eventsTail)
            m->eventsTail->next = e;
        else
            m->eventsHead = e;
        m->eventsTail = e;
        KemMutexUnlock(&m->lock);
        return;
    }
    // Claims delivery under the lock. Until the flag is cleared, this thread alone calls Deliver.
    m->delivering = true;
    KemMutexUnlock(&m->lock);
    while (e)
    {
        Deliver(m, e);
        FreeEvent(m, e);
        // The check for an empty queue and the clearing of delivering share one lock hold.
        // Otherwise an event queued between the two would find the flag still set and stay behind
        // with no thread to take it.
        KemMutexLock(&m->lock);
        e = m->eventsHead;
        if (e)
        {
            m->eventsHead = e->next;
            // The tail must not keep pointing at the event just taken, which is freed after
            // delivery; the next Post would write into it.
            if (!m->eventsHead)
                m->eventsTail = nullptr;
        }
        else
            m->delivering = false;
        KemMutexUnlock(&m->lock);
    }
}

// The outcomes (join result, left, removed) are never dropped: when no memory is left for
// their event, one of the spare events made with the membership carries it. A membership
// has at most two outcomes, one of each pair.
void PostCode(KemCmcpMembership* m, uint32_t kind, uint32_t code)
{
    KemCmcpMembershipEvent* e = NewEvent(m, kind);
    if (!e)
    {
        KemMutexLock(&m->lock);
        for (KemCmcpMembershipEvent*& spare : m->spareEvents)
        {
            if (spare)
            {
                // Ownership moves to the delivery loop, which frees the spare like any other
                // event. Clearing the slot keeps it from being used twice or freed again by
                // Destroy.
                e = spare;
                spare = nullptr;
                break;
            }
        }
        KemMutexUnlock(&m->lock);
        if (!e)
            return;
        // The spare was made as a join result or as Left, which need not be the outcome it now
        // carries.
        e->kind = kind;
    }
    e->code = code;
    Post(m, e);
}

void RemoveDialog(KemCmcpMembership* m)
{
    KemCmcpSignalingStackRemoveDialog(m->stack, m->dialog.localId);
}

// One leave operation answered (ok: an answer came); the last one closes with Left.
void LeaveOperationDone(KemCmcpMembership* m, bool ok)
{
    KemMutexLock(&m->lock);
    // One failed operation is enough to make Left report false, however the others end.
    if (!ok)
        m->leftOk = false;
    // Stays at zero when an answer comes in with nothing left to wait for.
    if (m->pending > 0)
        --m->pending;
    // After Leave from joined with a mesh subscription, pending is 4: three unsubscribes and the
    // conferenceLeave. The first three answers bring it down to 1, the fourth to 0, which closes
    // the membership. The state check keeps Left from being posted a second time or after Close,
    // as the state is closed by then.
    const bool done = m->pending == 0 && m->state == KemCmcpMembershipLeaving;
    if (done)
        m->state = KemCmcpMembershipClosed;
    const bool leftOk = m->leftOk;
    KemMutexUnlock(&m->lock);
    if (done)
    {
        PostCode(m, kLeft, leftOk ? 1 : 0);
        RemoveDialog(m);
    }
}

// ---- Sending -----------------------------------------------------------------------------

template <typename Body, typename Make>
bool SendBody(KemCmcpMembership* m, const Body* body, Make make, KemCmcpDialogResponseHandler handler)
{
    // make wraps the typed body in the general command body. That temporary is destructed whether
    // or not the send worked, while body stays the caller's to destruct. True means that a
    // transaction was started, not that the server agreed.
    KemCmcpCommandBody choice;
    if (!make(&choice, body, m->allocator))
        return false;
    const bool sent = KemCmcpDialogSendCommand(&m->dialog, &choice, handler) != nullptr;
    KemCmcpCommandBodyDestruct(&choice);
    return sent;
}

// A null reply makes Left report false. An answer with an error result still counts as an answer,
// so the leave is then complete.
void OnLeaveResponse(KemCmcpDialog* d, const KemCmcpReply* reply, KemTransaction*, bool)
{
    LeaveOperationDone(FromDialog(d), reply != nullptr);
}

// Used by Leave, and by OnJoinResponse for a leave that was requested while the join was still
// unanswered.
bool SendLeave(KemCmcpMembership* m)
{
    KemCmcpConferenceLeave body;
    if (!KemCmcpConferenceLeaveConstruct(&body, &m->conferenceUri, m->allocator))
        return false;
    const bool sent = SendBody(m, &body, &KemCmcpCommandBodyConstructConferenceLeave, &OnLeaveResponse);
    KemCmcpConferenceLeaveDestruct(&body);
    return sent;
}

uint32_t JoinCode(const KemCmcpReply* r, bool noResponse)
{
    // Without a reply, noResponse tells whether nothing came back or what came back could not be
    // used.
    if (!r)
        return noResponse ? KemCmcpJoinNoAnswer : KemCmcpJoinUnusableAnswer;
    switch (r->result)
    {
    case KemCmcpResultOk:
        // A positive answer must also bring the server's dialog id, because later commands need
        // it. Without one the join counts as failed.
        return KemProtocolDialogIdHasRemote(&r->base.dialogId) ? KemCmcpJoinJoined
                                                               : KemCmcpJoinUnusableAnswer;
    case KemCmcpResultPermissionDenied:
        return KemCmcpJoinRejected;
    case KemCmcpResultUnknownConference:
        return KemCmcpJoinUnknownConference;
    case KemCmcpResultConferenceFull:
        return KemCmcpJoinConferenceFull;
    default:
        // Integer division groups the codes not named above: 400 to 499 give 4 and become a client
        // error, while 500 gives 5 and becomes an other error.
        return r->result / 100 == 4 ? KemCmcpJoinClientError : KemCmcpJoinOtherError;
    }
}

// A positive answer just sets up the dialog; the listener hears of success when conferenceAccept
// arrives. A failing answer while joining is itself the join result. If conferenceAccept came
// before this answer, the state is already joined and stays as it is.
void OnJoinResponse(KemCmcpDialog* d, const KemCmcpReply* reply, KemTransaction*, bool noResponse)
{
    KemCmcpMembership* m = FromDialog(d);
    const uint32_t code = JoinCode(reply, noResponse);
    // Stored before the state changes, because Leave on another thread may send conferenceLeave as
    // soon as it sees join answered. The SendLeave below needs the id too.
    if (code == KemCmcpJoinJoined)
        KemCmcpDialogSetRemoteId(d, reply->base.dialogId.remote);
    KemMutexLock(&m->lock);
    // The state found here, before the change, decides what is done once the lock is released.
    const uint32_t state = m->state;
    if (code != KemCmcpJoinJoined)
    {
        if (state == KemCmcpMembershipJoining)
            m->state = KemCmcpMembershipClosed;
        else if (state == KemCmcpMembershipLeaveRequested)
            m->state = KemCmcpMembershipLeaving;
    }
    else if (state == KemCmcpMembershipJoining)
        m->state = KemCmcpMembershipJoinAnswered;
    else if (state == KemCmcpMembershipLeaveRequested)
        m->state = KemCmcpMembershipLeaving;
    KemMutexUnlock(&m->lock);
    if (code != KemCmcpJoinJoined)
    {
        // After a failed join there is nothing to leave on the server, so a Leave that was waiting
        // for this answer is completed as successful.
        if (state == KemCmcpMembershipJoining)
        {
            PostCode(m, kJoinResult, code);
            RemoveDialog(m);
        }
        else if (state == KemCmcpMembershipLeaveRequested)
            LeaveOperationDone(m, true);
        return;
    }
    // The leave requested during joining had to wait for the server's dialog id and goes out now.
    // If it cannot be sent, no answer will come, so the one pending operation is completed here as
    // failed.
    if (state == KemCmcpMembershipLeaveRequested && !SendLeave(m))
        LeaveOperationDone(m, false);
}

// Must run after the state has become joined, as NotifyReceived withholds from the listener what
// arrives in another state.
void StartSubscriptions(KemCmcpMembership* m)
{
    KemCmcpSubscriptionSubscribe(m->participantSubscription);
    KemCmcpSubscriptionSubscribe(m->selectedSubscription);
    if (m->meshSubscription)
        KemCmcpSubscriptionSubscribe(m->meshSubscription);
}

// ---- Commands from the server ------------------------------------------------------------

void ProcessAcceptOrReject(KemCmcpMembership* m, bool accept, KemCmcpReply* reply)
{
    KemMutexLock(&m->lock);
    const uint32_t state = m->state;
    bool leaveDone = false;
    switch (state)
    {
    // Joining is accepted as well as join answered, because the server's decision can be handled
    // before its answer to conferenceJoin.
    case KemCmcpMembershipJoining:
    case KemCmcpMembershipJoinAnswered:
        m->state = accept ? KemCmcpMembershipJoined : KemCmcpMembershipClosed;
        break;
    // The application asked to leave before the server decided. Accept and reject are both refused
    // as terminating, and either one ends the wait: LeaveOperationDone takes pending from 1 to 0
    // and posts Left.
    case KemCmcpMembershipLeaveRequested:
        reply->result = KemCmcpResultDialogTerminating;
        m->state = KemCmcpMembershipLeaving;
        leaveDone = true;
        break;
    case KemCmcpMembershipLeaving:
    case KemCmcpMembershipClosed:
        reply->result = KemCmcpResultDialogTerminating;
        break;
    // For example idle, where no join was sent, or joined, where the decision has already been
    // taken.
    default:
        reply->result = KemCmcpResultInvalidState;
        break;
    }
    KemMutexUnlock(&m->lock);
    if (leaveDone)
        LeaveOperationDone(m, true);
    if (state != KemCmcpMembershipJoining && state != KemCmcpMembershipJoinAnswered)
        return;
    if (accept)
    {
        // Posted before subscribing, so that the listener gets the join result ahead of the roster
        // and mesh events those subscriptions bring.
        PostCode(m, kJoinResult, KemCmcpJoinJoined);
        StartSubscriptions(m);
    }
    else
    {
        PostCode(m, kJoinResult, KemCmcpJoinRejected);
        RemoveDialog(m);
    }
}

// Handles the server ending the membership. From joined the listener gets Removed. When a leave
// was already requested, the same command completes it and the listener gets Left instead. Before
// the server has accepted the join there is no membership to end, so the reply is invalid state.
void ProcessServerLeave(KemCmcpMembership* m, KemCmcpReply* reply)
{
    KemMutexLock(&m->lock);
    const uint32_t state = m->state;
    switch (state)
    {
    case KemCmcpMembershipIdle:
    case KemCmcpMembershipJoining:
    case KemCmcpMembershipJoinAnswered:
        reply->result = KemCmcpResultInvalidState;
        break;
    case KemCmcpMembershipLeaveRequested:
        reply->result = KemCmcpResultDialogTerminating;
        m->state = KemCmcpMembershipLeaving;
        break;
    case KemCmcpMembershipJoined:
        m->state = KemCmcpMembershipClosed;
        break;
    // A leave already under way goes on counting its own answers; the command changes nothing but
    // the reply.
    default:
        reply->result = KemCmcpResultDialogTerminating;
        break;
    }
    KemMutexUnlock(&m->lock);
    if (state == KemCmcpMembershipLeaveRequested)
        LeaveOperationDone(m, true);
    else if (state == KemCmcpMembershipJoined)
    {
        PostCode(m, kRemoved, KEM_CMCP_REMOVED_BY_SERVER);
        RemoveDialog(m);
    }
}

// Data is passed on from the start of the join until a leave begins. In other states it is
// ignored, and the reply is not changed to say so.
void ProcessGeneric(KemCmcpMembership* m, const KemCmcpGenericCommand* g)
{
    const uint32_t state = KemCmcpMembershipGetState(&m->handle);
    if (state != KemCmcpMembershipJoining && state != KemCmcpMembershipJoinAnswered &&
        state != KemCmcpMembershipJoined)
        return;
    KemCmcpMembershipEvent* e = NewEvent(m, kGenericData);
    if (!e)
        return;
    // A field that is present but empty is treated as absent, so the listener gets null in both
    // cases.
    e->hasSource = KemCmcpGenericCommandHasSource(g) && g->source.length;
    e->hasDestination = KemCmcpGenericCommandHasDestination(g) && g->destination.length;
    // The strings are copied because the event may still be queued after this command has been
    // handled. If one copy fails, the whole event is dropped rather than delivered with parts
    // missing.
    if (!KemStringAssign(&e->protocol, &g->protocol) || !KemStringAssign(&e->content, &g->content) ||
        (e->hasSource && !KemStringAssign(&e->source, &g->source)) ||
        (e->hasDestination && !KemStringAssign(&e->destination, &g->destination)))
    {
        FreeEvent(m, e);
        return;
    }
    Post(m, e);
}

// The handlers touch reply only to refuse a command; otherwise its result stays as the caller set
// it.
void ProcessCommand(KemCmcpDialog* d, const char*, const KemCmcpCommand* command, KemCmcpReply* reply)
{
    KemCmcpMembership* m = FromDialog(d);
    switch (command->body.kind)
    {
    case KEMCMCPCOMMANDBODY_conferenceAccept:
        ProcessAcceptOrReject(m, true, reply);
        break;
    case KEMCMCPCOMMANDBODY_conferenceReject:
        ProcessAcceptOrReject(m, false, reply);
        break;
    case KEMCMCPCOMMANDBODY_conferenceLeave:
        ProcessServerLeave(m, reply);
        break;
    case KEMCMCPCOMMANDBODY_genericCommand:
        ProcessGeneric(m, KemCmcpCommandBodyGetGenericCommand(&command->body));
        break;
    default:
        reply->result = KemCmcpResultProtocolViolation;
        break;
    }
}

// ---- Subscription owner ------------------------------------------------------------------

uint32_t NotifyReceived(KemCmcpSubscriptionOwner* owner, KemCmcpSubscriptionHandle* s, const char*,
                        const char* text, uint32_t length)
{
    KemCmcpMembership* m = FromOwner(owner);
    KemCmcpMembershipEvent* e = nullptr;
    uint32_t result = KemCmcpNotifyAccepted;
    // The subscriptions share the one embedded owner, so the handle decides which parser reads the
    // text.
    if (s == m->participantSubscription)
    {
        e = NewEvent(m, kRosterChange);
        if (!e)
            return KemCmcpNotifyFailed;
        result = KemCmcpRosterEventParse(&e->roster, text, length);
        // The parsed document tells whether this is a full roster or a change, so the kind given
        // to NewEvent is provisional. The mesh branch works the same way.
        e->kind = e->roster.kind == KemCmcpEventFullRoster ? kFullRoster : kRosterChange;
    }
    else if (s == m->selectedSubscription)
    {
        e = NewEvent(m, kSelected);
        if (!e)
            return KemCmcpNotifyFailed;
        result = KemCmcpSelectedParticipantsParse(&e->uris, text, length);
    }
    else if (m->meshSubscription && s == m->meshSubscription)
    {
        e = NewEvent(m, kMeshChange);
        if (!e)
            return KemCmcpNotifyFailed;
        result = KemCmcpMeshEventParse(&e->mesh, text, length);
        e->kind = e->mesh.kind == KemCmcpEventFullMesh ? kFullMesh : kMeshChange;
    }
    else
        return 1;
    // A document that parses but arrives outside joined, for instance during a leave, is still
    // answered as accepted, though the listener does not get it.
    if (result != KemCmcpNotifyAccepted || KemCmcpMembershipGetState(&m->handle) != KemCmcpMembershipJoined)
    {
        FreeEvent(m, e);
        return result;
    }
    Post(m, e);
    return KemCmcpNotifyAccepted;
}

// Counts towards the same total as the answer to conferenceLeave, so the last of them to arrive
// closes the membership.
void Unsubscribed(KemCmcpSubscriptionOwner* owner, KemCmcpSubscriptionHandle*, bool ok)
{
    LeaveOperationDone(FromOwner(owner), ok);
}

void SubscriptionFailed(KemCmcpSubscriptionOwner*, KemCmcpSubscriptionHandle*, uint32_t)
{
}

const KemCmcpSubscriptionOwnerOps kOwnerOps = {&NotifyReceived, &Unsubscribed, &SubscriptionFailed};
const KemCmcpDialogOps kDialogOps = {&ProcessCommand};

// Fills two slots of the operations table, so that a call through them returns false.
bool Reserved(KemCmcpMembershipHandle*)
{
    return false;
}

// The initializer is positional: the order must match the members of KemCmcpMembershipOps.
const KemCmcpMembershipOps kOps = {&KemCmcpMembershipJoin,
                                   &KemCmcpMembershipLeave,
                                   &KemCmcpMembershipClose,
                                   &Reserved,
                                   &Reserved,
                                   &KemCmcpMembershipShowSource,
                                   &KemCmcpMembershipAutoSource,
                                   &KemCmcpMembershipHideSource,
                                   &KemCmcpMembershipSelectAudio,
                                   &KemCmcpMembershipSelectVideo,
                                   &KemCmcpMembershipSetSelfViewPolicy,
                                   &KemCmcpMembershipSetDynamicViewPolicy,
                                   &KemCmcpMembershipSendGenericData};

// Null is normal here: a membership may have no mesh subscription, or Construct may have stopped
// before making one.
void CloseSubscription(KemCmcpSubscriptionHandle* s)
{
    if (!s)
        return;
    KemCmcpSubscriptionClose(s);
    KemCmcpSubscriptionRelease(s);
}

// Runs when the last reference is released, also for a membership that Construct could not finish,
// so each step must cope with members that are still null or empty.
void Destroy(KemRefCountedInit* ref)
{
    KemCmcpMembership* m = FromRef(ref);
    // The subscriptions were given a pointer to the embedded owner, so they are closed before the
    // members its callbacks use are taken down.
    CloseSubscription(m->participantSubscription);
    CloseSubscription(m->selectedSubscription);
    CloseSubscription(m->meshSubscription);
    while (KemCmcpMembershipEvent* e = m->eventsHead)
    {
        m->eventsHead = e->next;
        FreeEvent(m, e);
    }
    for (KemCmcpMembershipEvent* spare : m->spareEvents)
        if (spare)
            FreeEvent(m, spare);
    KemStringDestruct(&m->conferenceUri);
    KemStringDestruct(&m->meshId);
    KemCmcpDialogDestruct(&m->dialog);
    KemMutexDestruct(&m->listenerLock);
    KemMutexDestruct(&m->lock);
    // Copied out first, because the member cannot be read after the destructor has run.
    KemAllocator* a = m->allocator;
    m->~KemCmcpMembership();
    KemAllocatorDeallocate(a, m, sizeof(KemCmcpMembership));
}

// Built with one reference (the caller's) and its subscriptions, not yet in the table.
KemCmcpMembership* Construct(KemCmcpSignalingStack* stack, uint32_t id, KemRemoteEntity* remote,
                             const char* conferenceUri, KemCmcpMembershipListener* listener, const char* meshId)
{
    KemAllocator* a = stack->allocator;
    void* memory = KemAllocatorAllocate(a, sizeof(KemCmcpMembership));
    if (!memory)
        return nullptr;
    KemCmcpMembership* m = new (memory) KemCmcpMembership();
    // Until the reference count exists, a failure has to be undone by hand. Once
    // KemRefCountedInitConstruct has run, releasing the reference is enough and Destroy does the
    // rest.
    if (!KemMutexConstruct(&m->lock))
    {
        KemAllocatorDeallocate(a, memory, sizeof(KemCmcpMembership));
        return nullptr;
    }
    if (!KemMutexConstruct(&m->listenerLock))
    {
        KemMutexDestruct(&m->lock);
        KemAllocatorDeallocate(a, memory, sizeof(KemCmcpMembership));
        return nullptr;
    }
    m->allocator = a;
    m->stack = stack;
    KemRefCountedInitConstruct(&m->ref, &Destroy);
    m->handle.ref = &m->ref;
    m->handle.ops = &kOps;
    KemCmcpDialogConstruct(&m->dialog, id, &m->ref, remote, stack, &kDialogOps);
    m->subscriptionOwner.ops = &kOwnerOps;
    KemStringConstructDefault(&m->conferenceUri, a);
    KemStringConstructDefault(&m->meshId, a);
    m->hasMesh = false;
    // The queue, spares and subscriptions must be null before the first step that can fail,
    // because Destroy frees whatever it finds set.
    m->eventsHead = m->eventsTail = nullptr;
    m->spareEvents[0] = m->spareEvents[1] = nullptr;
    m->participantSubscription = m->selectedSubscription = m->meshSubscription = nullptr;
    m->state = KemCmcpMembershipIdle;
    m->delivering = false;
    m->pending = 0;
    m->leftOk = true;
    m->listener = listener;
    // Allocated up front, so that a membership which exists can report its outcomes even when
    // memory has run out.
    bool ok = (m->spareEvents[0] = NewEvent(m, kJoinResult)) != nullptr &&
              (m->spareEvents[1] = NewEvent(m, kLeft)) != nullptr;
    ok = ok && KemStringAssignCStr(&m->conferenceUri, conferenceUri) != nullptr;
    KemVector_KemString resources;
    KemVector_KemStringConstructDefault(&resources, a);
    ok = ok && KemVector_KemStringPushBack(&resources, &m->conferenceUri);
    ok = ok && (m->participantSubscription = KemCmcpSignalingStackCreateSubscription(
                    stack, remote, "participant", &resources, &m->subscriptionOwner)) != nullptr;
    ok = ok && (m->selectedSubscription = KemCmcpSignalingStackCreateSubscription(
                    stack, remote, "selectedparticipant", &resources, &m->subscriptionOwner)) != nullptr;
    // A non-null meshId, even an empty one, turns the mesh on: Join sends it, and a third
    // subscription is made, which raises the number of answers Leave waits for from 3 to 4.
    if (ok && meshId)
    {
        if (KemStringGetLength(&m->meshId) != 0)
            KemAssertFail("!KemStringLength(&cms->meshId)", __func__, __FILE__, __LINE__);
        m->hasMesh = true;
        ok = KemStringAssignCStr(&m->meshId, meshId) &&
             (m->meshSubscription = KemCmcpSignalingStackCreateSubscription(stack, remote, "mesh", &resources,
                                                                            &m->subscriptionOwner)) != nullptr;
    }
    KemVector_KemStringDestruct(&resources);
    if (!ok)
    {
        // Drops the only reference, so Destroy frees whatever was made before the failing step.
        KemRefCountedInitRelease(&m->ref);
        return nullptr;
    }
    return m;
}

// Sends a body that needs the server's dialog id, without response handler.
template <typename Body, typename Make>
bool SendShow(KemCmcpMembership* m, const Body* body, Make make)
{
    // With a null handler the answer is not evaluated here: the caller learns of a failed send,
    // but not of a refusal by the server.
    return SendBody(m, body, make, nullptr);
}

bool SendShowSelected(KemCmcpMembership* m, const KemCmcpConferenceShowSelected* body)
{
    return SendShow(m, body, &KemCmcpCommandBodyConstructConferenceShowSelected);
}

// Showing, auto and hiding differ in state alone. Parameters are added only when p is given and
// its presence is nonzero; otherwise the field stays unset.
bool SendShowState(KemCmcpMembership* m, uint32_t sourceId, KemCmcpStreamState state, const KemShowParameters* p)
{
    KemCmcpConferenceShow body;
    if (!KemCmcpConferenceShowConstruct(&body, sourceId, state, m->allocator))
        return false;
    bool ok = true;
    if (p && p->presence)
    {
        KemProtocolShowParameters params;
        ok = KemShowParametersToProtocol(p, &params, m->allocator) &&
             KemCmcpConferenceShowSetParams(&body, &params) != nullptr;
        if (ok)
            KemProtocolShowParametersDestruct(&params);
    }
    ok = ok && SendShow(m, &body, &KemCmcpCommandBodyConstructConferenceShow);
    KemCmcpConferenceShowDestruct(&body);
    return ok;
}

// Puts video into a conferenceShowSelected of its own, without audio. The caller still has to
// destruct video.
bool SendVideo(KemCmcpMembership* m, const KemCmcpDynamicVideo* video)
{
    KemCmcpConferenceShowSelected body;
    if (!KemCmcpConferenceShowSelectedConstruct(&body, m->allocator))
        return false;
    const bool ok = KemCmcpConferenceShowSelectedSetVideo(&body, video) && SendShowSelected(m, &body);
    KemCmcpConferenceShowSelectedDestruct(&body);
    return ok;
}
} // namespace

KemCmcpMembership* KemCmcpMembershipFromHandle(KemCmcpMembershipHandle* m)
{
    return FromRef(m->ref);
}

// Makes an idle membership; nothing is sent until Join. The handle carries one reference, to be
// given back with KemCmcpMembershipRelease. listener may be null, and events are then discarded. A
// null meshId means no mesh.
KemCmcpMembershipHandle* KemCmcpSignalingStackCreateMembership(KemCmcpSignalingStack* stack,
                                                               const char* conferenceUri,
                                                               KemScipSessionHandle* session,
                                                               KemCmcpMembershipListener* listener,
                                                               const char* meshId)
{
    if (!stack || !conferenceUri || !session)
        return nullptr;
    KemRemoteEntity* remote = KemCmcpSignalingStackCreateTaggedRemote(stack, session);
    if (!remote)
        return nullptr;
    const uint32_t id = KemCmcpSignalingStackNextDialogId(stack);
    KemCmcpMembership* m = Construct(stack, id, remote, conferenceUri, listener, meshId);
    KemCmcpMembershipHandle* handle = nullptr;
    if (m)
    {
        // Registered only after construction is complete, so that no command can reach a
        // half-built membership.
        if (KemCmcpSignalingStackAddDialog(stack, &m->dialog))
            handle = &m->handle;
        else
            KemRefCountedInitRelease(&m->ref);
    }
    // The reference this function holds is dropped on success and failure alike.
    KemRemoteEntityRemoveReference(remote);
    return handle;
}

void KemCmcpMembershipRelease(KemCmcpMembershipHandle* handle)
{
    if (handle)
        KemRefCountedInitRelease(handle->ref);
}

// Gives a snapshot that another thread may outdate at once. Code that changes the state depending
// on its value must do both under one lock hold, as Join and Leave do.
uint32_t KemCmcpMembershipGetState(KemCmcpMembershipHandle* handle)
{
    KemCmcpMembership* m = FromRef(handle->ref);
    KemMutexLock(&m->lock);
    const uint32_t state = m->state;
    KemMutexUnlock(&m->lock);
    return state;
}

// Works once, from idle. The check and the change share one lock hold, so of two simultaneous
// calls one gets false. True means that the request went out; the outcome follows through the
// listener.
bool KemCmcpMembershipJoin(KemCmcpMembershipHandle* handle)
{
    KemCmcpMembership* m = FromRef(handle->ref);
    KemMutexLock(&m->lock);
    const bool idle = m->state == KemCmcpMembershipIdle;
    // Set before sending, since the answer may be handled on another thread before SendBody
    // returns.
    if (idle)
        m->state = KemCmcpMembershipJoining;
    KemMutexUnlock(&m->lock);
    if (!idle)
        return false;
    KemCmcpConferenceJoin body;
    bool sent = false;
    if (KemCmcpConferenceJoinConstruct(&body, &m->conferenceUri, m->allocator))
    {
        if (!m->hasMesh || KemCmcpConferenceJoinSetMeshId(&body, &m->meshId))
            sent = SendBody(m, &body, &KemCmcpCommandBodyConstructConferenceJoin, &OnJoinResponse);
        KemCmcpConferenceJoinDestruct(&body);
    }
    // A failed send is reported by the return value alone, without JoinResult. Closing from
    // joining is final: the membership cannot be joined again.
    if (!sent)
    {
        KemMutexLock(&m->lock);
        const bool close = m->state == KemCmcpMembershipJoining;
        if (close)
            m->state = KemCmcpMembershipClosed;
        KemMutexUnlock(&m->lock);
        if (close)
            RemoveDialog(m);
    }
    return sent;
}

bool KemCmcpMembershipLeave(KemCmcpMembershipHandle* handle)
{
    KemCmcpMembership* m = FromRef(handle->ref);
    KemMutexLock(&m->lock);
    const uint32_t state = m->state;
    switch (state)
    {
    case KemCmcpMembershipJoined:
        m->state = KemCmcpMembershipLeaving;
        // Set before the requests go out, so that an early answer is counted against the full
        // number. The two standing subscriptions and conferenceLeave make 3, the mesh makes 4.
        m->pending = m->meshSubscription ? 4 : 3;
        break;
    case KemCmcpMembershipJoinAnswered:
        m->state = KemCmcpMembershipLeaving;
        // Subscriptions start with conferenceAccept, so the answer to conferenceLeave is the only
        // one waited for.
        m->pending = 1;
        break;
    case KemCmcpMembershipJoining:
        // The server's dialog id is not known yet, so nothing is sent. The single pending
        // operation is completed through OnJoinResponse, or by an accept, reject or leave from the
        // server if that comes first.
        m->state = KemCmcpMembershipLeaveRequested;
        m->pending = 1;
        break;
    default:
        break;
    }
    KemMutexUnlock(&m->lock);
    if (state == KemCmcpMembershipJoining)
        return true;
    if (state != KemCmcpMembershipJoined && state != KemCmcpMembershipJoinAnswered)
        return false;
    bool ok = KemCmcpSubscriptionUnsubscribe(m->participantSubscription);
    // The call stands before "&& ok" so that it is made even when an earlier one failed. The mesh
    // unsubscribe and the conferenceLeave follow the same pattern.
    ok = KemCmcpSubscriptionUnsubscribe(m->selectedSubscription) && ok;
    if (m->meshSubscription)
        ok = KemCmcpSubscriptionUnsubscribe(m->meshSubscription) && ok;
    ok = SendLeave(m) && ok;
    if (ok)
        return true;
    KemMutexLock(&m->lock);
    // After a failed request the awaited answers may never all come, so the membership is closed
    // at once and the false result takes the place of Left. Late answers find the state closed and
    // post nothing.
    const bool close = m->state == KemCmcpMembershipLeaving;
    if (close)
        m->state = KemCmcpMembershipClosed;
    KemMutexUnlock(&m->lock);
    if (close)
        RemoveDialog(m);
    return false;
}

// Ends the membership locally: no conferenceLeave is sent and no Left is posted. It may be called
// in any state and more than once; the dialog is removed only if the membership was not closed
// before.
void KemCmcpMembershipClose(KemCmcpMembershipHandle* handle)
{
    KemCmcpMembership* m = FromRef(handle->ref);
    KemMutexLock(&m->lock);
    const bool wasClosed = m->state == KemCmcpMembershipClosed;
    m->state = KemCmcpMembershipClosed;
    KemMutexUnlock(&m->lock);
    // Taken after m->lock has been released, so the two are not held together here. Once the
    // listener is cleared, events still in the queue are freed without a callback.
    KemMutexLock(&m->listenerLock);
    m->listener = nullptr;
    KemMutexUnlock(&m->listenerLock);
    if (!wasClosed)
        RemoveDialog(m);
}

bool KemCmcpMembershipShowSource(KemCmcpMembershipHandle* handle, uint32_t sourceId, const KemShowParameters* params)
{
    return SendShowState(FromRef(handle->ref), sourceId, KEMCMCPSTREAMSTATE_on, params);
}

bool KemCmcpMembershipAutoSource(KemCmcpMembershipHandle* handle, uint32_t sourceId)
{
    return SendShowState(FromRef(handle->ref), sourceId, KEMCMCPSTREAMSTATE_auto, nullptr);
}

bool KemCmcpMembershipHideSource(KemCmcpMembershipHandle* handle, uint32_t sourceId)
{
    return SendShowState(FromRef(handle->ref), sourceId, KEMCMCPSTREAMSTATE_off, nullptr);
}

bool KemCmcpMembershipSelectAudio(KemCmcpMembershipHandle* handle, uint32_t count)
{
    KemCmcpMembership* m = FromRef(handle->ref);
    KemCmcpConferenceShowSelected body;
    if (!KemCmcpConferenceShowSelectedConstruct(&body, m->allocator))
        return false;
    KemCmcpDynamicAudio audio;
    // The selection policy is fixed to the loudest speaker; callers choose just the count.
    bool ok = KemCmcpDynamicAudioConstruct(&audio, count, KEMCMCPDYNAMICAUDIOSTREAMSELECTIONPOLICY_loudestSpeaker,
                                           m->allocator) != nullptr;
    if (ok)
    {
        ok = KemCmcpConferenceShowSelectedSetAudio(&body, &audio) && SendShowSelected(m, &body);
        KemCmcpDynamicAudioDestruct(&audio);
    }
    KemCmcpConferenceShowSelectedDestruct(&body);
    return ok;
}

// ids, activeFlags and params, when given, must each hold count entries, where entry j describes
// the same generation in all of them. Generations are listed in ascending id order, whatever the
// order in ids.
bool KemCmcpMembershipSelectVideo(KemCmcpMembershipHandle* handle, const uint32_t* ids, const uint8_t* activeFlags,
                                  bool defaultActive, const KemShowParameters* params, uint32_t count,
                                  bool includeUnused)
{
    KemCmcpMembership* m = FromRef(handle->ref);
    uint32_t slotIndex[kGenerations];
    // count marks a generation as unused, since indexes of real entries are below it.
    for (uint32_t& s : slotIndex)
        s = count;
    for (uint32_t j = 0; j < count; ++j)
    {
        // With ids {5, 2} and count 2, slotIndex[5] becomes 0, slotIndex[2] becomes 1 and the
        // other slots stay 2, so generation 2 is listed first and then 5. Without ids, entry j is
        // generation j. Of duplicate ids the later entry wins.
        const uint32_t g = ids ? ids[j] : j;
        if (g < kGenerations)
            slotIndex[g] = j;
    }
    KemCmcpDynamicVideo video;
    if (!KemCmcpDynamicVideoConstruct(&video, m->allocator))
        return false;
    KemVector_KemCmcpGeneration generations;
    KemVector_KemCmcpGenerationConstructDefault(&generations, m->allocator);
    bool ok = true;
    for (uint32_t g = 0; ok && g < kGenerations; ++g)
    {
        const uint32_t j = slotIndex[g];
        const bool used = j < count;
        // With includeUnused the command lists all 96 generations, the unselected ones as off.
        // Without it, those are left out.
        if (!used && !includeUnused)
            continue;
        // An unused generation is off whatever defaultActive says. A used one follows its flag, or
        // defaultActive when no flags are given.
        const bool on = used && (activeFlags ? activeFlags[j] != 0 : defaultActive);
        KemCmcpGeneration generation;
        if (!KemCmcpGenerationConstruct(&generation, g, on ? KEMCMCPGENERATIONSTATE_on : KEMCMCPGENERATIONSTATE_off,
                                        m->allocator))
        {
            ok = false;
            break;
        }
        // Parameters are sent only with a generation that is on; those given for one that is off
        // are ignored.
        if (on && params && params[j].presence)
        {
            KemProtocolShowParameters p;
            ok = KemShowParametersToProtocol(&params[j], &p, m->allocator) &&
                 KemCmcpGenerationSetParams(&generation, &p) != nullptr;
            if (ok)
                KemProtocolShowParametersDestruct(&p);
        }
        ok = ok && KemVector_KemCmcpGenerationPushBack(&generations, &generation);
        KemCmcpGenerationDestruct(&generation);
    }
    // With nothing to list, as with count 0 and no includeUnused, the generation field stays unset
    // and the command is still sent.
    ok = ok && (KemVector_KemCmcpGenerationSize(&generations) == 0 ||
                KemCmcpDynamicVideoSetGeneration(&video, &generations) != nullptr);
    ok = ok && SendVideo(m, &video);
    KemVector_KemCmcpGenerationDestruct(&generations);
    KemCmcpDynamicVideoDestruct(&video);
    return ok;
}

bool KemCmcpMembershipSetSelfViewPolicy(KemCmcpMembershipHandle* handle, uint32_t policy)
{
    KemCmcpMembership* m = FromRef(handle->ref);
    KemCmcpDynamicVideo video;
    if (!KemCmcpDynamicVideoConstruct(&video, m->allocator))
        return false;
    // Only 1 and 2 are told apart; each other value, 0 included, falls to Show_Self.
    KemCmcpDynamicVideoSetPolicy(&video, policy == 1   ? KEMCMCPSELFVIEWPOLICY_Hide_Self
                                         : policy == 2 ? KEMCMCPSELFVIEWPOLICY_Show_Self_If_No_Other
                                                       : KEMCMCPSELFVIEWPOLICY_Show_Self);
    const bool ok = SendVideo(m, &video);
    KemCmcpDynamicVideoDestruct(&video);
    return ok;
}

// The video part carries the policy alone and lists no generations, as in
// KemCmcpMembershipSetSelfViewPolicy.
bool KemCmcpMembershipSetDynamicViewPolicy(KemCmcpMembershipHandle* handle, bool flag)
{
    KemCmcpMembership* m = FromRef(handle->ref);
    KemCmcpDynamicVideo video;
    if (!KemCmcpDynamicVideoConstruct(&video, m->allocator))
        return false;
    KemCmcpDynamicVideoSetDynamicViewPolicy(&video, flag ? KEMCMCPDYNAMICVIEWPOLICY_Show_Even_If_Statically_Viewed
                                                         : KEMCMCPDYNAMICVIEWPOLICY_Show_If_Not_Statically_Viewed);
    const bool ok = SendVideo(m, &video);
    KemCmcpDynamicVideoDestruct(&video);
    return ok;
}

bool KemCmcpMembershipSendGenericData(KemCmcpMembershipHandle* handle, const char* source, const char* destination,
                                      const char* protocol, const char* content)
{
    KemCmcpMembership* m = FromRef(handle->ref);
    const uint32_t state = KemCmcpMembershipGetState(handle);
    if (state != KemCmcpMembershipJoining && state != KemCmcpMembershipJoined)
        return false;
    KemCmcpGenericCommand body;
    // Null content or protocol is sent as an empty string, whereas a null source or destination
    // leaves its field unset.
    if (!KemCmcpGenericCommandConstructCStr(&body, content ? content : "", protocol ? protocol : "", m->allocator))
        return false;
    bool ok = (!source || KemCmcpGenericCommandSetSourceCStr(&body, source)) &&
              (!destination || KemCmcpGenericCommandSetDestinationCStr(&body, destination));
    ok = ok && SendBody(m, &body, &KemCmcpCommandBodyConstructGenericCommand, nullptr);
    KemCmcpGenericCommandDestruct(&body);
    return ok;
}
