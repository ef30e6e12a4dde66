// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Signaling/KemScipPublication.h"

#include <atomic>
#include <cstddef>
#include <cstdio>

#include "Os/KemLog.h"
#include "Signaling/KemScipDialogObject.h"

namespace
{
// Both ends use this as success: PublishResponse compares the peer's result with it, and
// ProcessPublish compares its own reply with it to decide whether the dialog may stay.
constexpr int32_t kOk = 200;

// RenewTag draws a number without holding a lock, so the counter is atomic to keep tags distinct
// across publications.
std::atomic<int> g_entityTagCounter{0};

int Category()
{
    return KemScipSignalingGetLogCategory();
}

// ---- client ----------------------------------------------------------------------------

KemScipPublication* Client(KemScipPublicationHandle* h)
{
    // The handle is embedded in the record, so subtracting its offset gives the publication back.
    // Only handles that live inside a KemScipPublication may be passed.
    return reinterpret_cast<KemScipPublication*>(reinterpret_cast<char*>(h) -
                                                 offsetof(KemScipPublication, handle));
}

// Runs when the last reference goes. It frees what only the client has, the tag and the owner
// lock, and leaves the shared members and the block to KemScipDialogObjectDestruct, which must
// come last because p is gone after it.
void ClientDestroy(KemRefCountedInit* header)
{
    KemScipPublication* p = KemScipDialogObjectFromRef<KemScipPublication>(header);
    KemStringDestruct(&p->etag);
    KemMutexDestruct(&p->ownerLock);
    KemScipDialogObjectDestruct(p);
}

// Ends a published publication once. The state test and the change happen under one lock, so of
// two racing calls, say a failed send and a late response, only the first keeps its code and tells
// the owner; the other returns at once. An idle publication is left alone.
void Terminate(KemScipPublication* p, int32_t code)
{
    {
        KemMutexGuard g(&p->lock);
        if (p->state != KemScipPublicationStatePublished)
            return;
        p->state = KemScipPublicationStateTerminated;
        p->code = code;
    }
    {
        // The object lock is already released here, so the owner can call
        // KemScipPublicationGetState or Publish from the callback and finds the state terminated.
        // ownerLock stays held during the call.
        KemMutexGuard g(&p->ownerLock);
        if (p->owner)
            p->owner->ops->PublicationTerminated(p->owner, &p->handle, code);
    }
    // Done last because it can give up the table's reference; p is not touched afterwards.
    KemScipDialogRemoveFromStack(&p->dialog);
}

// userData is non-null for a publish that asked for removal.
void PublishResponse(KemScipDialog* d, const KemScipReply* reply, KemTransaction*, bool noResponse,
                     void* userData)
{
    // Valid because the dialog is the first member of the record.
    KemScipPublication* p = reinterpret_cast<KemScipPublication*>(d);
    if (!reply)
    {
        // Without a reply, noResponse separates silence (code 1) from an answer that could not be
        // used (code 2).
        Terminate(p, noResponse ? KemScipPublicationNoAnswer : KemScipPublicationBadAnswer);
        return;
    }
    if (reply->result == kOk)
    {
        // A 200 must name the peer's end of the dialog, and 0 counts as no number. The check comes
        // before the number is stored, so a bad answer never changes the dialog.
        if (!KemProtocolDialogIdHasRemote(&reply->base.dialogId) || reply->base.dialogId.remote == 0)
        {
            Terminate(p, KemScipPublicationBadAnswer);
            return;
        }
        KemScipDialogSetRemoteNumber(d, reply->base.dialogId.remote);
        const KemScipPublishAck* ack =
            KemScipReplyHasBody(reply) ? KemScipReplyBodyGetPublishAck(&reply->body) : nullptr;
        if (!ack)
        {
            // A removal is acknowledged without publishAck: that is its success.
            Terminate(p, userData ? KemScipPublicationRemoved : KemScipPublicationRefused);
            return;
        }
        // Only fields present in the acknowledgement are overwritten: a 200 that carries an expiry
        // but no tag keeps the earlier tag for the next publish. The lock is needed because
        // Publish and the getters read these fields on other threads.
        KemMutexGuard g(&p->lock);
        if (KemScipPublishAckHasEtag(ack))
            KemStringAssign(&p->etag, &ack->etag);
        if (KemScipPublishAckHasExpire(ack))
            p->expire = ack->expire;
        return;
    }
    // 403 is tested first because it also lies in the 4xx range below. For example 402 and 408 end
    // as refused, 500 and 501 as other.
    if (reply->result == 403)
        Terminate(p, KemScipPublicationForbidden);
    else if (reply->result >= 400 && reply->result < 500)
        Terminate(p, KemScipPublicationRefused);
    else
        Terminate(p, KemScipPublicationOther);
}

const KemScipPublicationOps kClientOps = {&KemScipPublicationPublish};

// ---- server ----------------------------------------------------------------------------

void ServerDestroy(KemRefCountedInit* header)
{
    KemScipServerPublication* s = KemScipDialogObjectFromRef<KemScipServerPublication>(header);
    // The URI is constructed only by the first publish that names a usable publisher. A
    // publication destroyed before that has nothing there to destruct.
    if (s->hasPublisher)
        KemUriDestruct(&s->publisher);
    KemStringDestruct(&s->etag);
    KemStringDestruct(&s->entity);
    KemScipDialogObjectDestruct(s);
}

// Can be called repeatedly: the dialog leaves the table only on the call that changes the state to
// closed, so a publication already closed by Remove is not taken out twice.
void ServerCloseAndRemove(KemScipServerPublication* s)
{
    if (KemScipDialogObjectEnterClosed(s, (uint32_t)KemScipServerPublicationStateClosed))
        KemScipDialogRemoveFromStack(&s->dialog);
}

// The expiry rule; false (result 5, ack with minExpire) when the publish asks for too little.
bool GrantExpire(KemScipServerPublication* s, const KemScipPublish* publish, KemScipPublishAck* ack,
                 uint32_t* granted)
{
    // No expiry asked gives 1800, 600 is refused with minExpire 900, 3600 is granted as it is, and
    // 10000 is cut to 7200. A refusal leaves s->expire and granted unchanged. Zero does not get
    // this far, as ProcessPublish sorts it out first.
    uint32_t e = KEM_SCIP_PUBLICATION_DEFAULT_EXPIRE;
    if (KemScipPublishHasExpire(publish))
    {
        e = publish->expire;
        if (e < KEM_SCIP_PUBLICATION_MIN_EXPIRE)
        {
            KemScipPublishAckSetMinExpire(ack, KEM_SCIP_PUBLICATION_MIN_EXPIRE);
            return false;
        }
        if (e > KEM_SCIP_PUBLICATION_MAX_EXPIRE)
            e = KEM_SCIP_PUBLICATION_MAX_EXPIRE;
    }
    KemMutexGuard g(&s->lock);
    s->expire = e;
    *granted = e;
    return true;
}

// The entity tag given matches the current one (there is none before the first grant).
bool TagMatches(KemScipServerPublication* s, const KemScipPublish* publish)
{
    KemMutexGuard g(&s->lock);
    // The length test keeps an empty ifMatch from matching a publication that has no tag yet.
    return s->etag.length != 0 && KemStringEqual(&s->etag, &publish->ifMatch);
}

// A new tag stored as the current one and copied into ack; false when memory runs out.
bool RenewTag(KemScipServerPublication* s, KemScipPublishAck* ack)
{
    // The tag is built in a local string so that the object lock covers only the assignment, and
    // the copy into ack needs no lock.
    KemString tag;
    KemStringConstructDefault(&tag, s->allocator);
    bool ok = KemScipServerPublicationNewEntityTag(&tag);
    if (ok)
    {
        KemMutexGuard g(&s->lock);
        ok = KemStringAssign(&s->etag, &tag) != nullptr;
    }
    // InitialPublish passes a null ack because it hands out the tag only after the listener has
    // agreed.
    ok = ok && (!ack || KemScipPublishAckSetEtag(ack, &tag) != nullptr);
    KemStringDestruct(&tag);
    return ok;
}

// Selects the listener function. Publish and Modify produce a result and need the presence
// document; Remove needs only the stored entity and has no result.
enum class ListenerCall
{
    Publish,
    Modify,
    Remove
};

// Calls the stack's publication listener under the stack's listener lock and remembers it
// in the publication. result is left unchanged when no call is made.
void CallListener(KemScipServerPublication* s, ListenerCall call, const KemScipPublish* publish,
                  uint32_t* result)
{
    KemScipSignalingStack* stack = s->dialog.stack;
    // Held through the whole call, so the listener cannot be replaced while it runs. The lock
    // order is this one first, then s->lock; taking them the other way round elsewhere could
    // deadlock.
    KemMutexGuard listenerGuard(&stack->listenerLock);
    KemScipPublicationListener* l = static_cast<KemScipPublicationListener*>(stack->publicationListener);
    KemString entity;
    KemStringConstructDefault(&entity, s->allocator);
    {
        KemMutexGuard g(&s->lock);
        s->listener = l;
        if (call == ListenerCall::Remove)
        {
            // The entity is copied out and cleared under the lock, because the listener is called
            // after s->lock is released and needs a string that nobody else changes.
            KemStringAssign(&entity, &s->entity);
            KemStringClear(&s->entity);
            s->expire = 0;
        }
    }
    if (l)
    {
        if (call == ListenerCall::Remove)
            l->ops->OnRemove(l, KemStringGetCStr(&entity));
        else
        {
            KemPresence presence;
            // A document that cannot be converted skips the call. The caller's result then stays
            // at its starting value, an error, which becomes a 500 reply.
            if (KemPresenceFromDocument(&publish->presence, &presence, s->allocator))
            {
                *result = call == ListenerCall::Publish ? l->ops->OnPublish(l, &presence)
                                                        : l->ops->OnModify(l, &presence);
                KemPresenceDestruct(&presence);
            }
        }
    }
    KemStringDestruct(&entity);
}

// Puts the acknowledgement into the reply as its body. If the body cannot be built, the reply goes
// without one and its result code is unaffected.
void Attach(KemScipReply* reply, const KemScipPublishAck* ack, KemAllocator* a)
{
    KemScipReplyBody body;
    if (!KemScipReplyBodyConstructPublishAck(&body, ack, a))
        return;
    KemScipReplySetBody(reply, &body);
    KemScipReplyBodyDestruct(&body);
}

// Handles a publish with presence and no tag. Expiry is checked first, so a too brief request
// changes neither entity nor tag. The entity is stored before the listener runs, because a later
// Remove carries no presence and takes the name from there.
uint32_t InitialPublish(KemScipServerPublication* s, const KemScipPublish* publish, KemScipPublishAck* ack)
{
    uint32_t granted = 0;
    if (!GrantExpire(s, publish, ack, &granted))
        return KemScipPublicationResultTooBrief;
    {
        KemMutexGuard g(&s->lock);
        if (!KemStringAssign(&s->entity, &publish->presence.entity))
            return KemScipPublicationResultError;
    }
    if (!RenewTag(s, nullptr))
        return KemScipPublicationResultError;
    // Starts as an error so that a missing listener or an unreadable document is never taken for a
    // grant.
    uint32_t result = KemScipPublicationResultError;
    CallListener(s, ListenerCall::Publish, publish, &result);
    if (result == KemScipPublicationResultOk)
    {
        KemMutexGuard g(&s->lock);
        if (!KemScipPublishAckSetEtag(ack, &s->etag))
            return KemScipPublicationResultError;
        KemScipPublishAckSetExpire(ack, granted);
    }
    return result;
}

// Handles new presence for an existing publication. The tag is compared before anything changes:
// with kem-3 current, a publish giving kem-2 gets no match, and expiry, tag and listener are left
// alone.
uint32_t Modify(KemScipServerPublication* s, const KemScipPublish* publish, KemScipPublishAck* ack)
{
    if (!TagMatches(s, publish))
        return KemScipPublicationResultNoMatch;
    uint32_t granted = 0;
    if (!GrantExpire(s, publish, ack, &granted))
        return KemScipPublicationResultTooBrief;
    // Holds the new tag until the listener has agreed, so that ack gets a tag and an expiry only
    // on success.
    KemScipPublishAck scratch;
    KemScipPublishAckConstruct(&scratch, s->allocator);
    const bool renewed = RenewTag(s, &scratch);
    uint32_t result = KemScipPublicationResultError;
    if (renewed)
        CallListener(s, ListenerCall::Modify, publish, &result);
    if (result == KemScipPublicationResultOk)
    {
        if (!KemScipPublishAckSetEtag(ack, &scratch.etag))
            result = KemScipPublicationResultError;
        KemScipPublishAckSetExpire(ack, granted);
    }
    KemScipPublishAckDestruct(&scratch);
    return result;
}

// Extends the publication without new presence, so the listener is not called. A success replaces
// the tag, and the peer must give the new one next time.
uint32_t Refresh(KemScipServerPublication* s, const KemScipPublish* publish, KemScipPublishAck* ack)
{
    if (!TagMatches(s, publish))
        return KemScipPublicationResultNoMatch;
    uint32_t granted = 0;
    if (!GrantExpire(s, publish, ack, &granted))
        return KemScipPublicationResultTooBrief;
    return RenewTag(s, ack) ? KemScipPublicationResultOk : KemScipPublicationResultError;
}

// Closes the publication at the peer's request. The state changes before the listener is told, and
// the dialog leaves the table last, only if this call was the one that closed it.
uint32_t Remove(KemScipServerPublication* s, const KemScipPublish* publish)
{
    if (!TagMatches(s, publish))
        return KemScipPublicationResultNoMatch;
    bool first;
    {
        KemMutexGuard g(&s->lock);
        first = s->state != KemScipServerPublicationStateClosed;
        s->state = KemScipServerPublicationStateClosed;
    }
    uint32_t unused = 0;
    CallListener(s, ListenerCall::Remove, publish, &unused);
    if (first)
        KemScipDialogRemoveFromStack(&s->dialog);
    return KemScipPublicationResultOk;
}

// Indexed by KemScipPublicationResult, so the order must follow that enum: 0 gives 200, 4 gives
// 402, 5 gives 408. The bound matters because listeners return plain numbers; a 9 becomes 500.
int32_t ReplyOfResult(uint32_t result)
{
    static const int32_t kResults[] = {200, 403, 500, 400, 402, 408};
    return result < sizeof kResults / sizeof kResults[0] ? kResults[result] : 500;
}

// Fixes the publisher on the first publish, picks the operation from the fields present, attaches
// the acknowledgement, turns the result into a reply code and finally decides whether the dialog
// may stay.
void ProcessPublish(KemScipServerPublication* s, const char* from, const KemScipPublish* publish,
                    KemScipReply* reply)
{
    KemAllocator* a = s->allocator;
    bool unusable = false;
    {
        // Only the new state constructs the URI, so it is built once and hasPublisher tells
        // ServerDestroy to free it. Closing waits until this lock is released, since
        // ServerCloseAndRemove takes it again.
        KemMutexGuard g(&s->lock);
        if (s->state == KemScipServerPublicationStateNew)
        {
            if (KemUriConstructCStr(&s->publisher, from ? from : "", a))
            {
                s->hasPublisher = true;
                s->state = KemScipServerPublicationStatePublished;
            }
            else
                unusable = true;
        }
    }
    if (unusable)
    {
        KEM_LOG_WARNING(Category(), "Publish from unusable publisher %s refused", from ? from : "");
        reply->result = 400;
        ServerCloseAndRemove(s); // refused first command: the dialog does not stay
        return;
    }
    // Presence alone is an initial publish, presence with a tag a modification, a tag with expiry
    // 0 a removal, and a tag with any other or no expiry a refresh. Everything else, such as
    // presence with expiry 0 or neither field, keeps the no match result and is answered 402.
    const bool presence = KemScipPublishHasPresence(publish);
    const bool ifMatch = KemScipPublishHasIfMatch(publish);
    const bool expireZero = KemScipPublishHasExpire(publish) && publish->expire == 0;
    KemScipPublishAck ack;
    // Without memory for the acknowledgement, the operations that need one fail with 500. Remove
    // needs none and still works.
    const bool haveAck = KemScipPublishAckConstruct(&ack, a) != nullptr;
    uint32_t result = KemScipPublicationResultNoMatch;
    bool attach = false;
    bool initial = false;
    if (presence && !ifMatch)
    {
        if (!expireZero)
        {
            initial = true;
            result = haveAck ? InitialPublish(s, publish, &ack) : KemScipPublicationResultError;
            attach = haveAck;
        }
    }
    else if (presence && ifMatch)
    {
        if (!expireZero)
        {
            result = haveAck ? Modify(s, publish, &ack) : KemScipPublicationResultError;
            attach = haveAck &&
                     (result == KemScipPublicationResultOk || result == KemScipPublicationResultTooBrief);
        }
    }
    else if (ifMatch)
    {
        if (expireZero)
            result = Remove(s, publish);
        else
        {
            result = haveAck ? Refresh(s, publish, &ack) : KemScipPublicationResultError;
            attach = haveAck &&
                     (result == KemScipPublicationResultOk || result == KemScipPublicationResultTooBrief);
        }
    }
    if (attach)
        Attach(reply, &ack, a);
    if (haveAck)
        KemScipPublishAckDestruct(&ack);
    bool hasListener;
    bool accepted;
    {
        // Read after the operation, because CallListener may have replaced the remembered
        // listener. Only a granted initial publish sets accepted, and it stays set.
        KemMutexGuard g(&s->lock);
        hasListener = s->listener != nullptr;
        if (initial && result == KemScipPublicationResultOk && hasListener)
            s->accepted = true;
        accepted = s->accepted;
    }
    // A missing listener outranks every result: even a successful refresh is answered 501. With a
    // listener and an earlier grant, a modification with an old tag gets 402 but the dialog stays;
    // without a grant the same 402 closes it.
    reply->result = hasListener ? ReplyOfResult(result) : 501;
    // A refused initial publish ends the publication, and so does any refused command of a
    // publication that was never granted: no dialog stays in the table without a grant.
    if (reply->result != kOk && (initial || !accepted))
        ServerCloseAndRemove(s);
}

void ServerProcessCommand(KemScipDialog* d, const char* from, const KemScipCommand* command,
                          KemScipReply* reply)
{
    KemScipServerPublication* s = reinterpret_cast<KemScipServerPublication*>(d);
    const KemScipPublish* publish = KemScipCommandGetPublish(command);
    if (!publish)
    {
        reply->result = 402;
        return;
    }
    ProcessPublish(s, from, publish, reply);
}

const KemScipDialogCallbacks kServerCallbacks = {&ServerProcessCommand};
} // namespace

// ---- client ----------------------------------------------------------------------------

KemScipPublicationHandle* KemScipPublicationCreateWithRemote(KemScipSignalingStack* stack,
                                                             KemRemoteEntity* remote,
                                                             KemScipPublicationOwner* owner)
{
    if (!stack || !remote)
        return nullptr;
    // A client publication processes no commands: the dialog has no callbacks.
    KemScipPublication* p = KemScipDialogObjectConstruct<KemScipPublication>(stack, remote, &ClientDestroy, nullptr);
    if (!p)
        return nullptr;
    // The tag is not constructed yet, so this failure undoes the shared construction directly.
    // Dropping the reference instead would run ClientDestroy over members that do not exist.
    if (!KemMutexConstruct(&p->ownerLock))
    {
        KemScipDialogObjectDestruct(p);
        return nullptr;
    }
    // Everything ClientDestroy frees must be ready before the dialog goes into the table: a
    // refusal there destroys the object through its reference count, and after success the stack
    // can reach it.
    p->handle.ref = &p->ref;
    p->handle.ops = &kClientOps;
    KemStringConstructDefault(&p->etag, p->allocator);
    p->expire = 0;
    p->state = KemScipPublicationStateIdle;
    p->code = 0;
    p->owner = owner;
    if (!KemScipDialogAddToStack(&p->dialog))
    {
        // This is the only reference, so dropping it runs ClientDestroy and frees the whole
        // object.
        KemScipDialogEntryRemoveReference(&p->dialog.entry);
        return nullptr;
    }
    // Construction left one reference and the table holds its own. The caller's is added before
    // the first is dropped, so the count cannot reach zero in between; two remain.
    KemRefCountedInitAddReference(&p->ref);              // the caller's
    KemScipDialogEntryRemoveReference(&p->dialog.entry); // the table's remains
    return &p->handle;
}

KemScipPublicationHandle* KemScipPublicationCreate(KemScipSignalingStack* stack, const char* remoteUri,
                                                   const KemTransportAddress* peerAddress,
                                                   KemScipPublicationOwner* owner)
{
    KemRemoteEntity* remote = KemScipDialogObjectRemoteByUri(stack, remoteUri, peerAddress);
    if (!remote)
        return nullptr;
    KemScipPublicationHandle* h = KemScipPublicationCreateWithRemote(stack, remote, owner);
    // Gives back the lookup's reference whether or not the publication was made.
    KemRemoteEntityRemoveReference(remote);
    return h;
}

void KemScipPublicationAddReference(KemScipPublicationHandle* h)
{
    KemRefCountedInitAddReference(h->ref);
}

void KemScipPublicationRelease(KemScipPublicationHandle* h)
{
    if (h)
        KemRefCountedInitRelease(h->ref);
}

// Takes state and tag under the lock, then builds and sends with the lock released. The first
// publish moves idle to published and carries no tag; later ones carry a copy of the last tag,
// which a response may replace meanwhile.
bool KemScipPublicationPublish(KemScipPublicationHandle* h, const KemPresence* presence)
{
    KemScipPublication* p = Client(h);
    KemAllocator* a = p->allocator;
    KemString etag;
    KemStringConstructDefault(&etag, a);
    bool wasPublished;
    {
        KemMutexGuard g(&p->lock);
        wasPublished = p->state == KemScipPublicationStatePublished;
        if (p->state == KemScipPublicationStateIdle)
            p->state = KemScipPublicationStatePublished;
        if (p->state != KemScipPublicationStatePublished)
        {
            KemStringDestruct(&etag);
            return false;
        }
        if (wasPublished && !KemStringAssign(&etag, &p->etag))
            wasPublished = false; // cannot happen without memory; the publish then fails below
    }
    KemScipPublish publish;
    const bool constructed = KemScipPublishConstruct(&publish, a) != nullptr;
    // Two flags, because cleanup and sending ask different questions: constructed says that
    // publish must be destructed, built that the message is complete.
    bool built = constructed;
    if (built)
    {
        if (presence)
        {
            KemPresencePackagePresence document;
            built = KemPresenceToDocument(presence, &document, a) != nullptr;
            if (built)
            {
                built = KemScipPublishSetPresence(&publish, &document) != nullptr;
                KemPresencePackagePresenceDestruct(&document);
            }
        }
        else
            KemScipPublishSetExpire(&publish, 0);
        if (built && wasPublished)
            built = KemScipPublishSetIfMatch(&publish, &etag) != nullptr;
    }
    bool sent = false;
    if (built)
    {
        KemScipCommandBody body;
        if (KemScipCommandBodyConstructPublish(&body, &publish, a))
        {
            // The value 1 is only a mark for a removal; PublishResponse tests it for null and
            // never reads through it.
            sent = KemScipDialogSendCommand(&p->dialog, &body, &PublishResponse,
                                            presence ? nullptr : reinterpret_cast<void*>(1)) != nullptr;
            KemScipCommandBodyDestruct(&body);
        }
    }
    if (constructed)
        KemScipPublishDestruct(&publish);
    KemStringDestruct(&etag);
    // Any failure to build or send ends the publication, also one that was acknowledged before.
    // The owner's callback then runs on this thread before Publish returns false, so the caller
    // must not hold a lock which that callback takes.
    if (!sent)
        Terminate(p, KemScipPublicationNotSent);
    return sent;
}

uint32_t KemScipPublicationGetState(KemScipPublicationHandle* h)
{
    KemScipPublication* p = Client(h);
    KemMutexGuard g(&p->lock);
    return p->state;
}

bool KemScipPublicationGetEtag(KemScipPublicationHandle* h, KemString* out)
{
    KemScipPublication* p = Client(h);
    KemMutexGuard g(&p->lock);
    return KemStringAppend(out, &p->etag) != nullptr;
}

uint32_t KemScipPublicationGetExpire(KemScipPublicationHandle* h)
{
    KemScipPublication* p = Client(h);
    KemMutexGuard g(&p->lock);
    return p->expire;
}

// ---- server ----------------------------------------------------------------------------

KemScipDialogEntry* KemScipServerPublicationCreateIncoming(KemScipSignalingStack* stack,
                                                           KemRemoteEntity* remote)
{
    KemScipServerPublication* s =
        KemScipDialogObjectConstruct<KemScipServerPublication>(stack, remote, &ServerDestroy, &kServerCallbacks);
    if (!s)
        return nullptr;
    // Set before the dialog enters the table, because a refusal there runs ServerDestroy, which
    // reads hasPublisher and destructs both strings.
    s->hasPublisher = false;
    s->accepted = false;
    KemStringConstructDefault(&s->entity, s->allocator);
    KemStringConstructDefault(&s->etag, s->allocator);
    s->expire = 0;
    s->state = KemScipServerPublicationStateNew;
    {
        // Until the first listener call the stack's listener of now stands for it.
        KemMutexGuard g(&stack->listenerLock);
        // Lets a publish refused before any listener call get its own code: a first publish asking
        // for 600 seconds is answered 408, not 501, when a listener is set.
        s->listener = static_cast<KemScipPublicationListener*>(stack->publicationListener);
    }
    return KemScipDialogObjectAddIncoming(s);
}

bool KemScipServerPublicationNewEntityTag(KemString* tag)
{
    // fetch_add returns the old value, so the first call gets 0 and makes kem-1. Relaxed order is
    // enough because only the uniqueness of the number matters.
    const int number = g_entityTagCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    char text[256];
    snprintf(text, sizeof text, "kem-%d", number);
    return KemStringAssignCStr(tag, text) != nullptr;
}
