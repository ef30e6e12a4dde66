/*
 * Runs the server's side of one conference member: it handles the commands a remote participant
 * sends on its dialog, asks the application's listener about them, and sends accepts, rejects,
 * leaves and notifies back. Join, accept, reject, leave and terminate all meet in one state field,
 * changed under the member lock, while listener calls and sends are made with that lock released.
 * A member is created IDLE with a dialog, joins through ProcessJoin, and ends when Retire takes it
 * out of the stack. One reference count, embedded in the member, keeps it alive for the
 * participant list, handles and running calls.
 */
#include "Cmcp/KemCmcpMember.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "Cmcp/KemCmcpResult.h"
#include "Os/KemLog.h"

namespace
{
KEM_LOG_CATEGORY(Category, "KemCmcpServerMember", "Cmcp Server Member")

KemCmcpServerMember* FromRef(KemRefCountedInit* r)
{
    // The reference count is a field inside the member, so subtracting its offset gives the
    // member: with ref at offset 16, an r of 0x1010 belongs to a member at 0x1000. This holds only
    // for a ref that really sits in a KemCmcpServerMember.
    return reinterpret_cast<KemCmcpServerMember*>(reinterpret_cast<char*>(r) - offsetof(KemCmcpServerMember, ref));
}
KemCmcpServerMember* FromDialog(KemCmcpDialog* d)
{
    return reinterpret_cast<KemCmcpServerMember*>(reinterpret_cast<char*>(d) -
                                                  offsetof(KemCmcpServerMember, dialog));
}
const char* Uri(KemCmcpServerMember* m)
{
    return KemRemoteEntityGetUri(m->dialog.remote);
}

// Runs when the last reference is released, also for a member whose creation failed halfway, so
// every field touched here must be set up before the first release can happen.
void Destroy(KemRefCountedInit* r)
{
    KemCmcpServerMember* m = FromRef(r);
    // Slots are still filled only when Retire has not emptied them; Retire leaves null behind, so
    // no subscriber is closed and released twice.
    for (KemCmcpServerSubscriberHandle*& s : m->subscribers)
    {
        if (s)
        {
            KemCmcpServerSubscriberClose(s);
            KemCmcpServerSubscriberRelease(s);
            s = nullptr;
        }
    }
    KemStringDestruct(&m->conferenceUri);
    KemStringDestruct(&m->meshId);
    KemStringDestruct(&m->participantKey);
    KemCmcpDialogDestruct(&m->dialog);
    KemMutexDestruct(&m->selectedSendLock);
    KemMutexDestruct(&m->lock);
    // The allocator is copied out first, because the member's fields may not be read once its
    // destructor has run.
    KemAllocator* a = m->allocator;
    m->~KemCmcpServerMember();
    KemAllocatorDeallocate(a, m, sizeof(KemCmcpServerMember));
}

// Out of the multimap and the table; the subscribers are closed and let go.
void Retire(KemCmcpServerMember* m)
{
    KemCmcpSignalingStackRemoveParticipant(m->stack, &m->handle);
    // The pointers are moved to a local array under the lock and closed after it, so a notify
    // running at the same time sees either a subscriber it can reference or null, and no
    // subscriber code runs under the member lock.
    KemCmcpServerSubscriberHandle* subscribers[3];
    KemMutexLock(&m->lock);
    for (int i = 0; i < 3; ++i)
    {
        subscribers[i] = m->subscribers[i];
        m->subscribers[i] = nullptr;
    }
    KemMutexUnlock(&m->lock);
    for (KemCmcpServerSubscriberHandle* s : subscribers)
    {
        if (s)
        {
            KemCmcpServerSubscriberClose(s);
            KemCmcpServerSubscriberRelease(s);
        }
    }
    KemCmcpSignalingStackRemoveDialog(m->stack, m->dialog.localId);
}

// Turns the answer to an accept into a termination reason, with UINT32_MAX meaning that the accept
// succeeded. Without a reply, noResponse tells silence from an answer that could not be used.
// Otherwise the hundreds digit decides: 404 / 100 is 4, a client error, while 503 / 100 is 5, an
// other error.
uint32_t AcceptFailure(const KemCmcpReply* reply, bool noResponse)
{
    if (!reply)
        return noResponse ? KemCmcpMemberAcceptNoAnswer : KemCmcpMemberAcceptUnusableAnswer;
    if (reply->result == KemCmcpResultOk)
        return UINT32_MAX;
    // Tested before the hundreds digit so that an unknown dialog keeps its own reason, the same
    // one a leave from the participant gives.
    if (reply->result == KemCmcpResultUnknownDialog)
        return KemCmcpMemberParticipantLeft;
    return reply->result / 100 == 4 ? KemCmcpMemberAcceptClientError : KemCmcpMemberAcceptOtherError;
}

// The member already counts as JOINED when this answer arrives, so success needs no state change
// and any failure has to undo the join through termination.
void OnAcceptResponse(KemCmcpDialog* d, const KemCmcpReply* reply, KemTransaction*, bool noResponse)
{
    KemCmcpServerMember* m = FromDialog(d);
    const uint32_t reason = AcceptFailure(reply, noResponse);
    if (reason == UINT32_MAX)
        return;
    if (reason == KemCmcpMemberParticipantLeft)
        KEM_LOG_WARNING(Category(), "Received UnknownDialog %s", Uri(m));
    KemCmcpServerMemberTerminate(m, reason);
}

// Wraps a finished body in a command choice and sends it on the member's dialog. The result is
// true only when the choice could be built and the dialog returned something for the sent command;
// the body itself stays the caller's to destruct.
template <typename Body, typename Make>
bool SendBody(KemCmcpServerMember* m, const Body* body, Make make, KemCmcpDialogResponseHandler handler)
{
    KemCmcpCommandBody choice;
    // When make fails the choice is not destructed, so make must leave nothing behind in it on
    // failure.
    if (!make(&choice, body, m->allocator))
        return false;
    const bool sent = KemCmcpDialogSendCommand(&m->dialog, &choice, handler) != nullptr;
    KemCmcpCommandBodyDestruct(&choice);
    return sent;
}

// Call this after the state has become JOINED and with the member lock released: a failed send
// goes straight to KemCmcpServerMemberTerminate, which takes that lock and tells the listener.
void SendAccept(KemCmcpServerMember* m)
{
    KemCmcpConferenceAccept body;
    KemCmcpConferenceAcceptConstruct(&body, m->allocator);
    const bool sent = SendBody(m, &body, &KemCmcpCommandBodyConstructConferenceAccept, &OnAcceptResponse);
    KemCmcpConferenceAcceptDestruct(&body);
    if (!sent)
        KemCmcpServerMemberTerminate(m, KemCmcpMemberAcceptNotSent);
}

// Handles a join in one pass. The listener may accept or reject inside OnJoinRequest or leave the
// decision for later, so the state is read again after the call and combined with the returned
// answer. A nonzero answer lets the join go on, zero refuses it.
void ProcessJoin(KemCmcpServerMember* m, const KemCmcpConferenceJoin* join, KemCmcpReply* reply)
{
    KemMutexLock(&m->lock);
    // No transition here leads back to IDLE, so a second join on the same dialog gets InvalidState
    // and cannot replace the conference URI.
    if (m->state != KEM_CMCPSERVERMEMBERSTATE_IDLE)
    {
        const uint32_t state = m->state;
        KemMutexUnlock(&m->lock);
        KEM_LOG_WARNING(Category(), "%s: In invalid state in Join %d", Uri(m), (int)state);
        reply->result = KemCmcpResultInvalidState;
        return;
    }
    // The URI is stored under the member lock because KemCmcpSignalingStackFindParticipant
    // compares it under that lock. If a copy fails, the listener is not asked, answer stays 0 and
    // the join ends as PermissionDenied.
    bool ok = KemStringAssign(&m->conferenceUri, &join->conference) != nullptr;
    if (ok && KemCmcpConferenceJoinHasMeshId(join))
        ok = KemStringAssign(&m->meshId, &join->meshId) != nullptr;
    m->state = KEM_CMCPSERVERMEMBERSTATE_AUTHORIZING;
    // The member lock is dropped before the stack is asked for its listener, since FindParticipant
    // locks the stack first and the member second; nesting them the other way round could
    // deadlock.
    KemMutexUnlock(&m->lock);
    KemCmcpServerMemberListener* listener =
        static_cast<KemCmcpServerMemberListener*>(KemCmcpSignalingStackGetMemberListenerHandle(m->stack));
    KemMutexLock(&m->lock);
    m->listener = listener;
    KemMutexUnlock(&m->lock);
    if (!listener)
    {
        reply->result = KemCmcpResultNotImplemented;
        KemMutexLock(&m->lock);
        m->state = KEM_CMCPSERVERMEMBERSTATE_TERMINATED;
        KemMutexUnlock(&m->lock);
        Retire(m);
        return;
    }
    int answer = 0;
    // Called without the member lock, so that the listener can call accept, reject or terminate on
    // this handle from inside. The mesh id is null, not empty, when the join carried none.
    if (ok && listener->ops->OnJoinRequest)
        answer = listener->ops->OnJoinRequest(
            listener, &m->handle, KemCmcpSignalingStackGetSession(m->stack, m->dialog.remote),
            KemStringGetCStr(&m->conferenceUri),
            KemCmcpConferenceJoinHasMeshId(join) ? KemStringGetCStr(&m->meshId) : nullptr);
    KemMutexLock(&m->lock);
    // Holds the state the listener left behind, before the update below; the later tests use this
    // old value. Example: accept called inside the listener gives AUTHORIZED here, the member
    // becomes JOINED, and the AUTHORIZED branch then sends the accept. Without that call it is
    // AUTHORIZING and the member waits in WAITACCEPT.
    const uint32_t state = m->state;
    if (answer != 0)
    {
        if (state == KEM_CMCPSERVERMEMBERSTATE_AUTHORIZING)
            m->state = KEM_CMCPSERVERMEMBERSTATE_WAITACCEPT;
        else if (state == KEM_CMCPSERVERMEMBERSTATE_AUTHORIZED)
            m->state = KEM_CMCPSERVERMEMBERSTATE_JOINED;
    }
    else if (state == KEM_CMCPSERVERMEMBERSTATE_AUTHORIZING || state == KEM_CMCPSERVERMEMBERSTATE_AUTHORIZED)
        m->state = KEM_CMCPSERVERMEMBERSTATE_TERMINATED;
    KemMutexUnlock(&m->lock);
    if (answer != 0)
    {
        if (state == KEM_CMCPSERVERMEMBERSTATE_AUTHORIZING)
            KEM_LOG_DEBUG(Category(), "%s: Moving to WaitAccept on Join", Uri(m));
        else if (state == KEM_CMCPSERVERMEMBERSTATE_AUTHORIZED)
        {
            KEM_LOG_DEBUG(Category(), "%s: Sending Accept on Join", Uri(m));
            SendAccept(m);
        }
        return;
    }
    // The listener refused without calling reject or terminate, so the member is still in the
    // stack and has to be retired here.
    if (state == KEM_CMCPSERVERMEMBERSTATE_AUTHORIZING || state == KEM_CMCPSERVERMEMBERSTATE_AUTHORIZED)
    {
        KEM_LOG_INFO(Category(), "%s: Sending PermissionDenied on Join", Uri(m));
        reply->result = KemCmcpResultPermissionDenied;
        Retire(m);
        return;
    }
    // With a zero answer the only state expected here is TERMINATED, set by a reject or terminate
    // from inside the listener. Both have already retired the member, so just the reply is left to
    // fill.
    if (state != KEM_CMCPSERVERMEMBERSTATE_TERMINATED)
        KemAssertFail("ccp->state == KEM_CMCPSERVERMEMBERSTATE_TERMINATED", __func__, __FILE__, __LINE__);
    KEM_LOG_INFO(Category(), "%s: Sending DialogTerminated on Join", Uri(m));
    reply->result = KemCmcpResultDialogTerminating;
}

// A leave is taken in any state between IDLE and TERMINATED, including LEAVING, so it also
// completes a leave that this side began. On success reply->result is left as the caller set it.
void ProcessLeave(KemCmcpServerMember* m, const KemCmcpConferenceLeave* leave, KemCmcpReply* reply)
{
    KemMutexLock(&m->lock);
    const uint32_t state = m->state;
    // Compared under the lock together with the state, so both checks below judge the same moment.
    const bool sameConference = KemStringCompare(&leave->conference, &m->conferenceUri) == 0;
    KemMutexUnlock(&m->lock);
    if (state == KEM_CMCPSERVERMEMBERSTATE_IDLE || state == KEM_CMCPSERVERMEMBERSTATE_TERMINATED)
    {
        KEM_LOG_WARNING(Category(), "%s: Sending UnknownDialog on Leave [state=%d]", Uri(m), (int)state);
        reply->result = KemCmcpResultUnknownDialog;
        return;
    }
    if (!sameConference)
    {
        KEM_LOG_WARNING(Category(), "%s: Sending UnknownConference on Leave", Uri(m));
        reply->result = KemCmcpResultUnknownConference;
        return;
    }
    KEM_LOG_INFO(Category(), "%s: terminated; removing dialog on Leave", Uri(m));
    KemCmcpServerMemberTerminate(m, KemCmcpMemberParticipantLeft);
}

// Reads state and listener under one lock, so they belong together. The listener is written even
// when the result is false, and it may be null. The state can change as soon as this returns.
bool Joined(KemCmcpServerMember* m, KemCmcpServerMemberListener** listener)
{
    KemMutexLock(&m->lock);
    const bool joined = m->state == KEM_CMCPSERVERMEMBERSTATE_JOINED;
    *listener = m->listener;
    KemMutexUnlock(&m->lock);
    return joined;
}

// Maps the requested stream state to one of three listener calls; any value other than on and off
// means automatic. A missing listener function counts as a failure, just like one that returns
// false.
void ProcessShow(KemCmcpServerMember* m, const KemCmcpConferenceShow* show, KemCmcpReply* reply)
{
    KemCmcpServerMemberListener* l = nullptr;
    if (!Joined(m, &l) || !l)
    {
        reply->result = KemCmcpResultUnknownDialog;
        return;
    }
    bool done = false;
    if (show->state == KEMCMCPSTREAMSTATE_on)
    {
        // Starts out value-initialised, so a show without params still passes a defined structure
        // to the listener.
        KemShowParameters params{};
        if (KemCmcpConferenceShowHasParams(show))
            KemShowParametersFromProtocol(&show->params, &params);
        done = l->ops->OnShowSource && l->ops->OnShowSource(l, &m->handle, show->sourceId, &params);
    }
    else if (show->state == KEMCMCPSTREAMSTATE_off)
        done = l->ops->OnHideSource && l->ops->OnHideSource(l, &m->handle, show->sourceId);
    else
        done = l->ops->OnAutoSource && l->ops->OnAutoSource(l, &m->handle, show->sourceId);
    if (!done)
        reply->result = KemCmcpResultMiscServerError;
}

// Passes on the parts that are present, in the order audio, self view policy, dynamic view policy,
// generations. The first three are optional notices whose missing handler is no error; only the
// generation list can set a server error, and by then the earlier parts have already been
// delivered.
void ProcessSelection(KemCmcpServerMember* m, const KemCmcpConferenceShowSelected* sel, KemCmcpReply* reply)
{
    KemCmcpServerMemberListener* l = nullptr;
    if (!Joined(m, &l) || !l)
    {
        reply->result = KemCmcpResultUnknownDialog;
        return;
    }
    if (KemCmcpConferenceShowSelectedHasAudio(sel) && l->ops->OnSelectAudio)
        l->ops->OnSelectAudio(l, &m->handle, sel->audio.count);
    if (!KemCmcpConferenceShowSelectedHasVideo(sel))
        return;
    const KemCmcpDynamicVideo& v = sel->video;
    if (KemCmcpDynamicVideoHasPolicy(&v) && l->ops->OnSelfViewPolicy)
        l->ops->OnSelfViewPolicy(l, &m->handle, v.policy);
    if (KemCmcpDynamicVideoHasDynamicViewPolicy(&v) && l->ops->OnDynamicViewPolicy)
        l->ops->OnDynamicViewPolicy(l, &m->handle,
                                    v.dynamicViewPolicy == KEMCMCPDYNAMICVIEWPOLICY_Show_Even_If_Statically_Viewed);
    // An absent generation list ends the work here, whereas a list that is present but empty goes
    // on and reaches the listener as a null pointer with count 0.
    if (!KemCmcpDynamicVideoHasGeneration(&v))
        return;
    const uint32_t count = KemVector_KemCmcpGenerationSize(&v.generation);
    // Allocated with nothrow so that running out of memory becomes an error reply instead of an
    // exception. The null test below also looks at count, since null is normal for an empty list.
    KemCmcpGenerationSelection* list = count ? new (std::nothrow) KemCmcpGenerationSelection[count] : nullptr;
    if (count && !list)
    {
        reply->result = KemCmcpResultMiscServerError;
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        const KemCmcpGeneration& g = v.generation.begin[i];
        list[i].id = g.id;
        list[i].on = g.state == KEMCMCPGENERATIONSTATE_on;
        list[i].params = KemShowParameters{};
        if (KemCmcpGenerationHasParams(&g))
            KemShowParametersFromProtocol(&g.params, &list[i].params);
    }
    const bool done = l->ops->OnSelectVideo && l->ops->OnSelectVideo(l, &m->handle, list, count);
    // The array lives only for the call, so a listener that needs the selection later has to copy
    // it.
    delete[] list;
    if (!done)
        reply->result = KemCmcpResultMiscServerError;
}

// Unlike the show and selection handlers, this one treats a missing listener or function as
// success and drops the data. An absent source or destination is passed as null.
void ProcessGeneric(KemCmcpServerMember* m, const KemCmcpGenericCommand* g, KemCmcpReply* reply)
{
    KemCmcpServerMemberListener* l = nullptr;
    if (!Joined(m, &l))
    {
        reply->result = KemCmcpResultUnknownDialog;
        return;
    }
    if (l && l->ops->OnGenericData)
        l->ops->OnGenericData(
            l, &m->handle, KemCmcpGenericCommandHasSource(g) ? KemStringGetCStr(&g->source) : nullptr,
            KemCmcpGenericCommandHasDestination(g) ? KemStringGetCStr(&g->destination) : nullptr,
            KemStringGetCStr(&g->protocol), KemStringGetCStr(&g->content));
}

// Entry point for commands arriving on the dialog. The handlers write reply->result only to report
// a problem, so the caller has to set the success value beforehand.
void ProcessCommand(KemCmcpDialog* d, const char*, const KemCmcpCommand* c, KemCmcpReply* reply)
{
    KemCmcpServerMember* m = FromDialog(d);
    switch (c->body.kind)
    {
    case KEMCMCPCOMMANDBODY_conferenceJoin:
        ProcessJoin(m, KemCmcpCommandBodyGetConferenceJoin(&c->body), reply);
        break;
    case KEMCMCPCOMMANDBODY_conferenceLeave:
        ProcessLeave(m, KemCmcpCommandBodyGetConferenceLeave(&c->body), reply);
        break;
    case KEMCMCPCOMMANDBODY_conferenceShow:
        ProcessShow(m, KemCmcpCommandBodyGetConferenceShow(&c->body), reply);
        break;
    case KEMCMCPCOMMANDBODY_conferenceShowSelected:
        ProcessSelection(m, KemCmcpCommandBodyGetConferenceShowSelected(&c->body), reply);
        break;
    case KEMCMCPCOMMANDBODY_genericCommand:
        ProcessGeneric(m, KemCmcpCommandBodyGetGenericCommand(&c->body), reply);
        break;
    // Reached for any kind without a case above, including an accept or reject, which in this code
    // only the server sends.
    default:
        reply->result = KemCmcpResultProtocolViolation;
        break;
    }
}

// Hands text to the subscriber of package while joined; true only when it was sent.
bool SendNotify(KemCmcpServerMember* m, uint32_t package, const KemString* text, const char* what)
{
    // The subscriber is looked up and referenced under one lock, which keeps it alive through the
    // send even if Retire clears the slot and releases it meanwhile. The package value indexes the
    // array unchecked, so it must be 0 to 2.
    KemMutexLock(&m->lock);
    KemCmcpServerSubscriberHandle* s =
        m->state == KEM_CMCPSERVERMEMBERSTATE_JOINED ? m->subscribers[package] : nullptr;
    if (s)
        KemCmcpServerSubscriberAddReference(s);
    KemMutexUnlock(&m->lock);
    if (!s)
        return false;
    KEM_LOG_DEBUG(Category(), "%s [%s]: %s", what, KemStringGetCStr(&m->conferenceUri), KemStringGetCStr(text));
    const bool sent = KemCmcpServerSubscriberNotify(s, KemStringGetCStr(&m->conferenceUri), KemStringGetCStr(text));
    KemCmcpServerSubscriberRelease(s);
    return sent;
}

// A selected-participant list taken before the one last sent is left out (false).
bool SendSelected(KemCmcpServerMember* m, uint64_t ticket, const KemString* text)
{
    // Held across check, send and update, so two lists cannot overtake each other between the test
    // and the send. It is taken before the member lock, and that order must be kept.
    KemMutexGuard g(&m->selectedSendLock);
    {
        KemMutexGuard l(&m->lock);
        // Example: lists with tickets 4 and 5 are being built, and 5 is sent first, so
        // selectedSent is 5. When 4 arrives, 4 < 5 holds and it is dropped, so the participant
        // does not fall back to the older selection.
        if (ticket < m->selectedSent)
        {
            KEM_LOG_DEBUG(Category(), "Not sending a selected participant list older than the one sent [%s]",
                          KemStringGetCStr(&m->conferenceUri));
            return false;
        }
    }
    // SendNotify locks the member itself, which is why the guard above ends in its own block. A
    // failed send returns before selectedSent moves, so it does not block other lists.
    if (!SendNotify(m, KemCmcpPackageSelectedParticipant, text, "Sending a Selected Participant Change to"))
        return false;
    KemMutexGuard l(&m->lock);
    m->selectedSent = ticket;
    return true;
}

uint64_t SelectedTicket(KemCmcpServerMember* m)
{
    KemMutexGuard l(&m->lock);
    return ++m->selectedTicket;
}

bool Reserve(KemString* s, uint32_t bytes)
{
    return KemStringReserve(s, bytes);
}

const KemCmcpDialogOps kDialogOps = {&ProcessCommand};
// The entries are matched to the fields of KemCmcpServerMemberOps by position, so both must keep
// the same order.
const KemCmcpServerMemberOps kOps = {&KemCmcpServerMemberAccept,
                                     &KemCmcpServerMemberReject,
                                     &KemCmcpServerMemberLeave,
                                     &KemCmcpServerMemberTerminateOp,
                                     &KemCmcpServerMemberNotifyRoster,
                                     &KemCmcpServerMemberNotifyRosterChange,
                                     &KemCmcpServerMemberNotifySelectedParticipants,
                                     &KemCmcpServerMemberNotifyConferenceFoci,
                                     &KemCmcpServerMemberGetMeshId,
                                     &KemCmcpServerMemberSendGenericData};
} // namespace

// ---- Creation and the participant multimap -------------------------------------------------

KemCmcpDialog* KemCmcpSignalingStackCreateServerMember(KemCmcpSignalingStack* stack, KemRemoteEntity* remote)
{
    KemAllocator* a = stack->allocator;
    void* memory = KemAllocatorAllocate(a, sizeof(KemCmcpServerMember));
    if (!memory)
        return nullptr;
    KemCmcpServerMember* m = new (memory) KemCmcpServerMember();
    // Until the reference count exists, each failure has to undo its own steps by hand: the
    // mutexes made so far, then the memory. From the count's construction on, releasing the
    // reference does this through Destroy.
    if (!KemMutexConstruct(&m->lock))
    {
        KemAllocatorDeallocate(a, memory, sizeof(KemCmcpServerMember));
        return nullptr;
    }
    if (!KemMutexConstruct(&m->selectedSendLock))
    {
        KemMutexDestruct(&m->lock);
        KemAllocatorDeallocate(a, memory, sizeof(KemCmcpServerMember));
        return nullptr;
    }
    m->allocator = a;
    m->stack = stack;
    KemRefCountedInitConstruct(&m->ref, &Destroy);
    m->handle.ref = &m->ref;
    m->handle.ops = &kOps;
    KemCmcpDialogConstruct(&m->dialog, KemCmcpSignalingStackNextDialogId(stack), &m->ref, remote, stack, &kDialogOps);
    KemStringConstructDefault(&m->conferenceUri, a);
    KemStringConstructDefault(&m->meshId, a);
    KemStringConstructDefault(&m->participantKey, a);
    m->state = KEM_CMCPSERVERMEMBERSTATE_IDLE;
    m->listener = nullptr;
    // The last fields that Destroy reads are set before the first release further down.
    m->subscribers[0] = m->subscribers[1] = m->subscribers[2] = nullptr;
    m->inMultimap = false;
    KemScipSessionHandle* session = KemCmcpSignalingStackGetSession(stack, remote);
    // The remote URI becomes the participant key that FindParticipant compares. Without a session
    // or that URI the member could not be found, so creation fails before the dialog is added.
    if (!session || !session->ops->GetRemoteUri(session, &m->participantKey) ||
        !KemCmcpSignalingStackAddDialog(stack, &m->dialog))
    {
        KemRefCountedInitRelease(&m->ref);
        return nullptr;
    }
    KemMutexLock(&stack->lock);
    void* entry = m;
    // The participant list holds its own reference, taken under the same stack lock as the
    // insertion, so nobody can remove the entry and release that reference before it exists.
    m->inMultimap = KemVector_KemVoidPtrPushBack(&stack->participants, &entry);
    if (m->inMultimap)
        KemRefCountedInitAddReference(&m->ref);
    KemMutexUnlock(&stack->lock);
    if (!m->inMultimap)
    {
        KEM_LOG_ERROR(Category(), "Multimap Insert failed when adding %s", KemStringGetCStr(&m->participantKey));
        // The dialog was added before the list insertion failed, so it has to be taken out again
        // before the creation reference is released.
        KemCmcpSignalingStackRemoveDialog(stack, m->dialog.localId);
        KemRefCountedInitRelease(&m->ref);
        return nullptr;
    }
    return &m->dialog;
}

// Returns the first member whose participant key and conference URI both match, or null. The same
// participant may be listed several times, once for each dialog. The caller owns a reference on
// the result and must release it.
KemCmcpServerMemberHandle* KemCmcpSignalingStackFindParticipant(KemCmcpSignalingStack* stack,
                                                                const char* participantUri,
                                                                const char* conferenceUri)
{
    KemCmcpServerMemberHandle* found = nullptr;
    KemMutexLock(&stack->lock);
    for (void** p = stack->participants.begin; !found && p != stack->participants.end; ++p)
    {
        KemCmcpServerMember* m = static_cast<KemCmcpServerMember*>(*p);
        // The member lock is needed because a join may be writing the conference URI; it is nested
        // inside the stack lock, so no code may take the stack lock while holding a member's.
        KemMutexLock(&m->lock);
        if (strcmp(KemStringGetCStr(&m->participantKey), participantUri) == 0 &&
            strcmp(KemStringGetCStr(&m->conferenceUri), conferenceUri) == 0)
        {
            // Taken while the stack lock still guards the list's own reference; after the unlock
            // the member could already be gone.
            KemRefCountedInitAddReference(&m->ref);
            found = &m->handle;
        }
        KemMutexUnlock(&m->lock);
    }
    KemMutexUnlock(&stack->lock);
    return found;
}

// Releases the list's reference only when the entry was found, so a repeated call for the same
// member changes nothing.
void KemCmcpSignalingStackRemoveParticipant(KemCmcpSignalingStack* stack, KemCmcpServerMemberHandle* member)
{
    KemCmcpServerMember* target = FromRef(member->ref);
    KemCmcpServerMember* removed = nullptr;
    KemMutexLock(&stack->lock);
    for (void** p = stack->participants.begin; p != stack->participants.end; ++p)
    {
        if (*p == target)
        {
            removed = target;
            KemVector_KemVoidPtrErase(&stack->participants, p);
            // Erasing shifts the array under p, so the loop must not go on with it.
            break;
        }
    }
    KemMutexUnlock(&stack->lock);
    // Released after the stack lock, because this may be the last reference, and Destroy then
    // closes subscribers and destructs the dialog.
    if (removed)
        KemRefCountedInitRelease(&removed->ref);
}

// Installs a subscriber for one package and sends it the current full list as a first notify. True
// means that it was attached, not that a list was sent: without a listener, or before the member
// is JOINED, nothing goes out.
bool KemCmcpServerMemberAttachSubscriber(KemCmcpServerMemberHandle* handle, uint32_t package,
                                         KemCmcpServerSubscriberHandle* subscriber)
{
    KemCmcpServerMember* m = FromRef(handle->ref);
    if (package > KemCmcpPackageMesh)
        return false;
    // This reference belongs to the slot and is given up by Retire, by Destroy or when another
    // subscriber replaces this one.
    KemCmcpServerSubscriberAddReference(subscriber);
    KemMutexLock(&m->lock);
    KemCmcpServerSubscriberHandle* old = m->subscribers[package];
    m->subscribers[package] = subscriber;
    KemCmcpServerMemberListener* l = m->listener;
    // Every selected-participant notify from here on has a later ticket than the first list.
    const uint64_t ticket = ++m->selectedTicket;
    KemMutexUnlock(&m->lock);
    if (old)
        KemCmcpServerSubscriberRelease(old);
    if (!l)
        return true;
    KemAllocator* a = m->allocator;
    if (package == KemCmcpPackageParticipant && l->ops->GetRoster)
    {
        KemVector_KemCmcpParticipant roster;
        KemVector_KemCmcpParticipantConstructDefault(&roster, a);
        if (l->ops->GetRoster(l, handle, &roster))
            KemCmcpServerMemberNotifyRoster(handle, &roster);
        KemVector_KemCmcpParticipantDestruct(&roster);
    }
    else if (package == KemCmcpPackageSelectedParticipant && l->ops->GetSelectedParticipants)
    {
        KemVector_KemUri uris;
        KemVector_KemUriConstructDefault(&uris, a);
        KemString text;
        KemStringConstructDefault(&text, a);
        if (l->ops->GetSelectedParticipants(l, handle, &uris) &&
            Reserve(&text, 1024 + 100 * KemVector_KemUriSize(&uris)) &&
            KemCmcpBuildSelectedParticipantsNotify(KemStringGetCStr(&m->conferenceUri), &uris, &text))
            SendSelected(m, ticket, &text);
        KemStringDestruct(&text);
        KemVector_KemUriDestruct(&uris);
    }
    else if (package == KemCmcpPackageMesh && l->ops->GetConferenceFoci)
    {
        KemVector_KemMesh meshes;
        KemVector_KemMeshConstructDefault(&meshes, a);
        KemString text;
        KemStringConstructDefault(&text, a);
        if (l->ops->GetConferenceFoci(l, handle, &meshes) && Reserve(&text, 1024) &&
            KemCmcpBuildMeshNotify(&meshes, nullptr, nullptr, true, &text))
            SendNotify(m, KemCmcpPackageMesh, &text, "Sending a Mesh Roster Change to");
        KemStringDestruct(&text);
        KemVector_KemMeshDestruct(&meshes);
    }
    return true;
}

// ---- Operations --------------------------------------------------------------------------

bool KemCmcpServerMemberAccept(KemCmcpServerMemberHandle* handle)
{
    KemCmcpServerMember* m = FromRef(handle->ref);
    KemMutexLock(&m->lock);
    const uint32_t state = m->state;
    if (state == KEM_CMCPSERVERMEMBERSTATE_AUTHORIZING)
        m->state = KEM_CMCPSERVERMEMBERSTATE_AUTHORIZED;
    else if (state == KEM_CMCPSERVERMEMBERSTATE_WAITACCEPT)
        m->state = KEM_CMCPSERVERMEMBERSTATE_JOINED;
    KemMutexUnlock(&m->lock);
    if (state == KEM_CMCPSERVERMEMBERSTATE_AUTHORIZING)
    {
        KEM_LOG_DEBUG(Category(), "%s: On accept, in authorizing state", Uri(m));
        return true;
    }
    if (state == KEM_CMCPSERVERMEMBERSTATE_WAITACCEPT)
    {
        KEM_LOG_DEBUG(Category(), "%s: On accept, in WaitAccept", Uri(m));
        SendAccept(m);
        return true;
    }
    KEM_LOG_WARNING(Category(), "%s: On accept, in wrong state %d", Uri(m), (int)state);
    return false;
}

// Possible only while no accept has been given. The state changes under the lock, so of an accept
// and a reject racing in WAITACCEPT just one succeeds. OnTerminated is not called for a reject.
bool KemCmcpServerMemberReject(KemCmcpServerMemberHandle* handle)
{
    KemCmcpServerMember* m = FromRef(handle->ref);
    KemMutexLock(&m->lock);
    const uint32_t state = m->state;
    const bool ok = state == KEM_CMCPSERVERMEMBERSTATE_AUTHORIZING || state == KEM_CMCPSERVERMEMBERSTATE_WAITACCEPT;
    if (ok)
        m->state = KEM_CMCPSERVERMEMBERSTATE_TERMINATED;
    KemMutexUnlock(&m->lock);
    if (!ok)
        return false;
    // In WAITACCEPT the join has already been answered, so the refusal needs a command of its own;
    // in AUTHORIZING ProcessJoin still has the reply in hand and reports it there.
    if (state == KEM_CMCPSERVERMEMBERSTATE_WAITACCEPT)
    {
        KemCmcpConferenceReject body;
        KemCmcpConferenceRejectConstruct(&body, m->allocator);
        SendBody(m, &body, &KemCmcpCommandBodyConstructConferenceReject, nullptr);
        KemCmcpConferenceRejectDestruct(&body);
    }
    Retire(m);
    return true;
}

// Starts a leave from this side and keeps the member in the stack; it is retired when the
// participant's own leave or a terminate arrives. From LEAVING on, notifies are not sent and show
// or selection commands get UnknownDialog.
bool KemCmcpServerMemberLeave(KemCmcpServerMemberHandle* handle)
{
    KemCmcpServerMember* m = FromRef(handle->ref);
    KemMutexLock(&m->lock);
    const bool joined = m->state == KEM_CMCPSERVERMEMBERSTATE_JOINED;
    if (joined)
        m->state = KEM_CMCPSERVERMEMBERSTATE_LEAVING;
    KemMutexUnlock(&m->lock);
    if (!joined)
        return false;
    KemCmcpConferenceLeave body;
    if (!KemCmcpConferenceLeaveConstruct(&body, &m->conferenceUri, m->allocator))
        return false;
    const bool sent = SendBody(m, &body, &KemCmcpCommandBodyConstructConferenceLeave, nullptr);
    KemCmcpConferenceLeaveDestruct(&body);
    return sent;
}

bool KemCmcpServerMemberTerminateOp(KemCmcpServerMemberHandle* handle)
{
    KemCmcpServerMemberTerminate(FromRef(handle->ref), KemCmcpMemberTerminatedByApplication);
    return true;
}

// Common end for failed accepts, leaves and application requests. State is tested and set under
// one lock, so of several callers only the first reports its reason and retires the member.
void KemCmcpServerMemberTerminate(KemCmcpServerMember* m, uint32_t reason)
{
    KemMutexLock(&m->lock);
    const bool already = m->state == KEM_CMCPSERVERMEMBERSTATE_TERMINATED;
    m->state = KEM_CMCPSERVERMEMBERSTATE_TERMINATED;
    KemCmcpServerMemberListener* l = m->listener;
    KemMutexUnlock(&m->lock);
    if (already)
        return;
    KemRefCountedInitAddReference(&m->ref); // the listener may drop its handle inside
    if (l && l->ops->OnTerminated)
        l->ops->OnTerminated(l, &m->handle, reason);
    // Comes after OnTerminated, so the listener is told while the subscribers and the dialog are
    // still in place; the extra reference keeps m valid until Retire is done.
    Retire(m);
    KemRefCountedInitRelease(&m->ref);
}

bool KemCmcpServerMemberNotifyRoster(KemCmcpServerMemberHandle* handle, const KemVector_KemCmcpParticipant* roster)
{
    KemCmcpServerMember* m = FromRef(handle->ref);
    KemString text;
    KemStringConstructDefault(&text, m->allocator);
    const uint32_t n = roster ? KemVector_KemCmcpParticipantSize(roster) : 0;
    // An empty or null roster sends nothing and returns false, unlike the selected list, where an
    // empty one is still built and sent. Ten participants reserve 1024 + 3000 = 4024 bytes.
    const bool sent = n && Reserve(&text, 1024 + 300 * n) && KemCmcpBuildRosterNotify(roster, &text) &&
                      SendNotify(m, KemCmcpPackageParticipant, &text, "Sending a Full Roster to");
    KemStringDestruct(&text);
    return sent;
}

bool KemCmcpServerMemberNotifyRosterChange(KemCmcpServerMemberHandle* handle, const KemVector_KemCmcpParticipant* joined,
                                           const KemVector_KemCmcpParticipant* updated, const KemVector_KemUri* left)
{
    KemCmcpServerMember* m = FromRef(handle->ref);
    KemString text;
    KemStringConstructDefault(&text, m->allocator);
    const bool sent = Reserve(&text, 1024) && KemCmcpBuildRosterChangeNotify(joined, updated, left, &text) &&
                      SendNotify(m, KemCmcpPackageParticipant, &text, "Sending a Roster Change to");
    KemStringDestruct(&text);
    return sent;
}

bool KemCmcpServerMemberNotifySelectedParticipants(KemCmcpServerMemberHandle* handle, const KemVector_KemUri* uris)
{
    KemCmcpServerMember* m = FromRef(handle->ref);
    // Drawn before the text is built, so the order of the calls decides which list is newer, not
    // how long each one takes to build.
    const uint64_t ticket = SelectedTicket(m);
    KemString text;
    KemStringConstructDefault(&text, m->allocator);
    const uint32_t n = uris ? KemVector_KemUriSize(uris) : 0;
    const bool sent = Reserve(&text, 1024 + 100 * n) &&
                      KemCmcpBuildSelectedParticipantsNotify(KemStringGetCStr(&m->conferenceUri), uris, &text) &&
                      SendSelected(m, ticket, &text);
    KemStringDestruct(&text);
    return sent;
}

bool KemCmcpServerMemberNotifyConferenceFoci(KemCmcpServerMemberHandle* handle, const KemVector_KemMesh* added,
                                             const KemVector_KemMesh* updated, const KemVector_KemString* removedIds)
{
    KemCmcpServerMember* m = FromRef(handle->ref);
    KemString text;
    KemStringConstructDefault(&text, m->allocator);
    const bool sent = Reserve(&text, 1024) && KemCmcpBuildMeshNotify(added, updated, removedIds, false, &text) &&
                      SendNotify(m, KemCmcpPackageMesh, &text, "Sending a Mesh Roster Change to");
    KemStringDestruct(&text);
    return sent;
}

// The pointer leads into the member, so it is usable only while the caller holds a reference.
// Without a mesh id in the join the text is empty, not null.
const char* KemCmcpServerMemberGetMeshId(KemCmcpServerMemberHandle* handle)
{
    return KemStringGetCStr(&FromRef(handle->ref)->meshId);
}

// Null source and destination are left out of the command, while null protocol and content are
// sent as empty texts.
bool KemCmcpServerMemberSendGenericData(KemCmcpServerMemberHandle* handle, const char* source,
                                        const char* destination, const char* protocol, const char* content)
{
    KemCmcpServerMember* m = FromRef(handle->ref);
    const uint32_t state = KemCmcpServerMemberGetState(handle);
    // Only these three states refuse; data can also be sent while the join is still being
    // authorized or waits for its accept.
    if (state == KEM_CMCPSERVERMEMBERSTATE_IDLE || state == KEM_CMCPSERVERMEMBERSTATE_LEAVING ||
        state == KEM_CMCPSERVERMEMBERSTATE_TERMINATED)
    {
        KEM_LOG_ERROR(Category(), "Could not send data <%s> - server member not in joined state",
                      content ? content : "");
        return false;
    }
    KemCmcpGenericCommand body;
    if (!KemCmcpGenericCommandConstructCStr(&body, content ? content : "", protocol ? protocol : "", m->allocator))
        return false;
    // Each step runs only if the ones before it succeeded, and the body is destructed once below
    // whichever of them failed.
    bool ok = (!source || KemCmcpGenericCommandSetSourceCStr(&body, source)) &&
              (!destination || KemCmcpGenericCommandSetDestinationCStr(&body, destination));
    ok = ok && SendBody(m, &body, &KemCmcpCommandBodyConstructGenericCommand, nullptr);
    KemCmcpGenericCommandDestruct(&body);
    if (ok)
        KEM_LOG_INFO(Category(), "Sent generic data <%s>", content ? content : "");
    else
        KEM_LOG_ERROR(Category(), "Could not send data <%s> - SendCommand failed", content ? content : "");
    return ok;
}

// A snapshot only: the state may have changed by the time the caller looks at it, so transitions
// must test and set it under the lock themselves.
uint32_t KemCmcpServerMemberGetState(KemCmcpServerMemberHandle* handle)
{
    KemCmcpServerMember* m = FromRef(handle->ref);
    KemMutexLock(&m->lock);
    const uint32_t state = m->state;
    KemMutexUnlock(&m->lock);
    return state;
}

void KemCmcpServerMemberAddReference(KemCmcpServerMemberHandle* handle)
{
    KemRefCountedInitAddReference(handle->ref);
}

// May destroy the member, so the handle must not be used afterwards unless another reference is
// held.
void KemCmcpServerMemberRelease(KemCmcpServerMemberHandle* handle)
{
    KemRefCountedInitRelease(handle->ref);
}
