// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Signaling/KemScipSubscription.h"

#include <cstddef>

#include "Os/KemAssert.h"
#include "Os/KemLog.h"
#include "Signaling/KemScipDialogObject.h"

namespace
{
// Goes into the subscribe that KemScipSubscriptionSubscribe builds and is read nowhere else here;
// no timer is started from it.
constexpr uint32_t kSubscribeDuration = 3600;
constexpr int32_t kOk = 200;
constexpr const char kNotifyTag[] = "minbbZvqf";

int Category()
{
    return KemScipSignalingGetLogCategory();
}

// Steps back from the embedded handle to the object around it: if handle sat 40 bytes into T, 40
// is subtracted from its address. The handle must therefore be the member inside a live T, never a
// copy of the struct, and T must match the handle's kind.
template <typename T, typename H> T* FromHandle(H* h)
{
    return reinterpret_cast<T*>(reinterpret_cast<char*>(h) - offsetof(T, handle));
}

// ---- client ----------------------------------------------------------------------------

KemScipSubscription* Client(KemScipSubscriptionHandle* h)
{
    return FromHandle<KemScipSubscription>(h);
}

// Runs through the reference header when the last reference goes. The members this file
// constructed are destructed first, and the shared dialog object, whose allocator and lock they
// were used with, comes last. The owner is only a borrowed pointer and is not touched.
void ClientDestroy(KemRefCountedInit* header)
{
    KemScipSubscription* s = KemScipDialogObjectFromRef<KemScipSubscription>(header);
    KemVector_KemStringDestruct(&s->resources);
    KemStringDestruct(&s->package);
    KemMutexDestruct(&s->ownerLock);
    KemScipDialogObjectDestruct(s);
}

// Enters closed; true when it was not closed before (the caller then removes the dialog).
bool EnterClosed(KemScipSubscription* s)
{
    return KemScipDialogObjectEnterClosed(s, (uint32_t)KemScipSubscriptionStateClosed);
}

// Just the caller that makes the change to closed removes the dialog, so a failed send racing with
// KemScipSubscriptionClose does not remove it twice.
void CloseAndRemove(KemScipSubscription* s)
{
    if (EnterClosed(s))
        KemScipDialogRemoveFromStack(&s->dialog);
}

// Call this with s->lock released: the owner may call back into functions such as
// KemScipSubscriptionGetState, which take that lock themselves. The owner is tested under
// ownerLock because Close clears it under the same lock, so it cannot vanish between the test and
// the call.
void TellFailed(KemScipSubscription* s, int32_t code)
{
    KemMutexGuard g(&s->ownerLock);
    if (s->owner)
        s->owner->ops->SubscriptionFailed(s->owner, &s->handle, code);
}

void TellUnsubscribed(KemScipSubscription* s, bool ok)
{
    KemMutexGuard g(&s->ownerLock);
    if (s->owner)
        s->owner->ops->Unsubscribed(s->owner, &s->handle, ok);
}

// Lends out the vector's own storage, so the pointer holds only while the vector is unchanged;
// here resources is filled at creation and not modified until destruction. The callers ignore the
// result because creation already refuses an empty list.
bool BuildResources(const KemVector_KemString* v, const KemString** begin, uint32_t* count)
{
    *begin = v->begin;
    *count = (uint32_t)KemVector_KemStringSize(v);
    return *count != 0;
}

// Ends an unsubscribe, answered or not. Any reply counts as success for the owner, whatever its
// result code; only a missing reply gives ok = false.
void UnsubscribeResponse(KemScipDialog* d, const KemScipReply* reply, KemTransaction*, bool, void*)
{
    KemScipSubscription* s = KemScipDialogObjectFromDialog<KemScipSubscription>(d);
    uint32_t before;
    {
        KemMutexGuard g(&s->lock);
        // Swapping the state under the lock decides who finishes the subscription. If Close came
        // first, before is Closed, and neither the owner call nor the removal happens a second
        // time.
        before = s->state;
        s->state = KemScipSubscriptionStateClosed;
    }
    if (before == KemScipSubscriptionStateUnsubscribing)
        TellUnsubscribed(s, reply != nullptr);
    if (before != KemScipSubscriptionStateClosed)
        KemScipDialogRemoveFromStack(&s->dialog);
}

// Expects the state to be Unsubscribing already, since UnsubscribeResponse tells the owner only
// when it finds that state. On failure the subscription is closed and removed without an owner
// call; the caller has to pass on the false result.
bool SendUnsubscribe(KemScipSubscription* s)
{
    const KemString* resources;
    uint32_t count;
    BuildResources(&s->resources, &resources, &count);
    KemScipUnsubscribe unsubscribe;
    KemScipCommandBody body;
    bool sent = false;
    if (KemScipUnsubscribeConstructCStr(&unsubscribe, resources, count, KemStringGetCStr(&s->package),
                                        s->allocator))
    {
        // Each object is destructed only inside the branch where its construction succeeded, the
        // body before the command it was built from.
        if (KemScipCommandBodyConstructUnsubscribe(&body, &unsubscribe, s->allocator))
        {
            sent = KemScipDialogSendCommand(&s->dialog, &body, &UnsubscribeResponse, nullptr) != nullptr;
            KemScipCommandBodyDestruct(&body);
        }
        KemScipUnsubscribeDestruct(&unsubscribe);
    }
    if (!sent)
        CloseAndRemove(s);
    return sent;
}

// Maps the outcome of a subscribe to 0 or a KemScipSubscriptionFailure code. For example, 200 with
// remote number 0 gives 2, 403 gives 3, 404 gives 7 and 503 gives 8; no reply gives 1 when
// noResponse is set and 2 otherwise.
int32_t SubscribeFailureCode(const KemScipReply* reply, bool noResponse)
{
    if (!reply)
        return noResponse ? KemScipSubscriptionFailureNoAnswer : KemScipSubscriptionFailureBadAnswer;
    switch (reply->result)
    {
    case kOk:
        // A 200 is not enough on its own: without the peer's non-zero dialog number, later
        // commands could not name the peer's end of the dialog.
        return KemProtocolDialogIdHasRemote(&reply->base.dialogId) && reply->base.dialogId.remote != 0
                   ? 0
                   : KemScipSubscriptionFailureBadAnswer;
    case 403:
        return KemScipSubscriptionFailureForbidden;
    case 470:
        return KemScipSubscriptionFailure470;
    case 472:
        return KemScipSubscriptionFailure472;
    default:
        return reply->result >= 400 && reply->result < 500 ? KemScipSubscriptionFailureClientError
                                                           : KemScipSubscriptionFailureOther;
    }
}

// Works in two steps: the state change and the choice of action happen under the lock, then the
// action runs with the lock released, because it calls the owner or sends.
void SubscribeResponse(KemScipDialog* d, const KemScipReply* reply, KemTransaction*, bool noResponse, void*)
{
    KemScipSubscription* s = KemScipDialogObjectFromDialog<KemScipSubscription>(d);
    const int32_t code = SubscribeFailureCode(reply, noResponse);
    enum
    {
        Nothing,
        Failed,
        FailedLater,
        SendUnsub,
        UnsubFailed
    } action = Nothing;
    {
        KemMutexGuard g(&s->lock);
        // Recorded before the state becomes Subscribed and under the same lock, so a thread whose
        // Unsubscribe sees Subscribed can rely on the number being set.
        if (code == 0)
            KemScipDialogSetRemoteNumber(&s->dialog, reply->base.dialogId.remote);
        switch (s->state)
        {
        case KemScipSubscriptionStateSubscribing:
            if (code == 0)
                s->state = KemScipSubscriptionStateSubscribed;
            else
            {
                s->state = KemScipSubscriptionStateClosed;
                // A notify is being delivered to the owner at this moment. The code is parked, and
                // the delivery that brings notifyCount back to 0 reports it, so the owner does not
                // hear of the failure before that notify has been handled.
                if (s->notifyCount != 0)
                {
                    s->failurePending = true;
                    s->pendingCode = code;
                    action = FailedLater;
                }
                else
                    action = Failed;
            }
            break;
        // The owner called Unsubscribe before this answer came. A 200 now lets the postponed
        // unsubscribe go out; a failure is told as Unsubscribed with ok = false, not as
        // SubscriptionFailed.
        case KemScipSubscriptionStateUnsubscribeRequested:
            if (code == 0)
            {
                s->state = KemScipSubscriptionStateUnsubscribing;
                action = SendUnsub;
            }
            else
            {
                s->state = KemScipSubscriptionStateClosed;
                action = UnsubFailed;
            }
            break;
        // Typically Closed: the owner closed while the subscribe was under way, so the late answer
        // causes no callback and no second removal.
        default:
            break;
        }
    }
    switch (action)
    {
    case Failed:
        TellFailed(s, code);
        KemScipDialogRemoveFromStack(&s->dialog);
        break;
    // The dialog leaves the table at once; only the owner's callback waits for the running
    // delivery.
    case FailedLater:
        KemScipDialogRemoveFromStack(&s->dialog);
        break;
    case SendUnsub:
        // SendUnsubscribe has already closed and removed the dialog on failure, so only the owner
        // remains to be told.
        if (!SendUnsubscribe(s))
            TellUnsubscribed(s, false);
        break;
    case UnsubFailed:
        TellUnsubscribed(s, false);
        KemScipDialogRemoveFromStack(&s->dialog);
        break;
    case Nothing:
        break;
    }
}

// The client end accepts nothing but notifies; any other command is answered 402 and changes no
// state.
void ClientProcessCommand(KemScipDialog* d, const char*, const KemScipCommand* command, KemScipReply* reply)
{
    const KemScipNotify* notify = KemScipCommandGetNotify(command);
    if (!notify)
    {
        reply->result = 402;
        return;
    }
    KemScipSubscriptionProcessNotify(KemScipDialogObjectFromDialog<KemScipSubscription>(d), notify, reply);
}

const KemScipDialogCallbacks kClientCallbacks = {&ClientProcessCommand};
const KemScipSubscriptionOps kClientOps = {&KemScipSubscriptionSubscribe, &KemScipSubscriptionUnsubscribe,
                                           &KemScipSubscriptionClose};

// ---- server ----------------------------------------------------------------------------

KemScipServerSubscription* Server(KemScipServerSubscriptionHandle* h)
{
    return FromHandle<KemScipServerSubscription>(h);
}

// The subscriber URI is constructed by the first subscribe, not at creation, so it may be
// destructed only when hasSubscriber says it exists.
void ServerDestroy(KemRefCountedInit* header)
{
    KemScipServerSubscription* s = KemScipDialogObjectFromRef<KemScipServerSubscription>(header);
    if (s->hasSubscriber)
        KemUriDestruct(&s->subscriber);
    KemVector_KemStringDestruct(&s->resources);
    KemStringDestruct(&s->package);
    KemScipDialogObjectDestruct(s);
}

bool ServerEnterClosed(KemScipServerSubscription* s)
{
    return KemScipDialogObjectEnterClosed(s, (uint32_t)KemScipServerSubscriptionStateClosed);
}

// The decision is an index into the table: 0 gives 200, 2 gives 470, 5 gives 400. A value of 6 or
// more, which a listener could return by mistake, becomes 500. The table order must follow
// KemScipSubscribeDecision.
int32_t ResultOfDecision(uint32_t decision)
{
    static const int32_t kResults[] = {200, 403, 470, 472, 500, 400};
    return decision < sizeof kResults / sizeof kResults[0] ? kResults[decision] : 500;
}

// Takes the first subscribe in two steps: store the subscriber, package and resources under the
// object lock, then ask the listener. The reply must come in preset to 200, since that value means
// "no objection so far" in the tests below.
void ProcessSubscribe(KemScipServerSubscription* s, const char* from, const KemScipSubscribe* subscribe,
                      KemScipReply* reply)
{
    {
        KemMutexGuard g(&s->lock);
        if (s->state != KemScipServerSubscriptionStateNew)
            return; // a repeated subscribe is answered 200 and ignored
        bool ok = !s->hasSubscriber && KemUriConstructCStr(&s->subscriber, from ? from : "", s->allocator);
        if (ok)
        {
            // Set as soon as the URI exists, before the copies that may still fail, so that
            // ServerDestroy releases it in that case too.
            s->hasSubscriber = true;
            ok = KemStringAssign(&s->package, &subscribe->package) &&
                 KemVector_KemStringAssign(&s->resources, &subscribe->resource);
        }
        if (!ok)
        {
            KEM_LOG_WARNING(Category(), "Subscribe from unusable subscriber %s refused", from ? from : "");
            reply->result = 400;
        }
        else
            s->state = KemScipServerSubscriptionStateSubscribed;
    }
    if (reply->result == kOk)
    {
        KemScipSignalingStack* stack = s->dialog.stack;
        // Held across OnSubscribe, so code that changes the listener under this lock waits until
        // the decision is made. The object lock was released above and is taken again inside;
        // taking the two in the opposite order elsewhere could deadlock.
        KemMutexLock(&stack->listenerLock);
        KemScipSubscriptionListener* listener =
            static_cast<KemScipSubscriptionListener*>(stack->subscriptionListener);
        {
            KemMutexGuard g(&s->lock);
            // Stored before the listener is asked, so a Close made from within OnSubscribe already
            // finds it and calls OnUnsubscribe.
            s->listener = listener;
        }
        // With no listener set there is nobody to decide: the subscribe is answered 501 and the
        // subscription is closed below.
        if (!listener)
            reply->result = 501;
        else
            reply->result = ResultOfDecision(listener->ops->OnSubscribe(
                listener, &s->handle, &s->subscriber, KemStringGetCStr(&s->package), &s->resources));
        KemMutexUnlock(&stack->listenerLock);
    }
    // A subscription whose first subscribe is refused never lives on in the table.
    if (reply->result != kOk && ServerEnterClosed(s))
        KemScipDialogRemoveFromStack(&s->dialog);
}

void ServerProcessCommand(KemScipDialog* d, const char* from, const KemScipCommand* command,
                          KemScipReply* reply)
{
    KemScipServerSubscription* s = KemScipDialogObjectFromDialog<KemScipServerSubscription>(d);
    switch (command->body.kind)
    {
    case KEMSCIPCOMMANDBODY_subscribe:
        ProcessSubscribe(s, from, KemScipCommandGetSubscribe(command), reply);
        break;
    // The reply is left as it came in. Close does nothing when the subscription is already closed,
    // so a repeated unsubscribe is harmless to the listener.
    case KEMSCIPCOMMANDBODY_unsubscribe:
        KemScipServerSubscriptionClose(&s->handle);
        break;
    default:
        reply->result = 402;
        break;
    }
}

const KemScipDialogCallbacks kServerCallbacks = {&ServerProcessCommand};
const KemScipServerSubscriptionOps kServerOps = {&KemScipServerSubscriptionSendNotify,
                                                 &KemScipServerSubscriptionClose};

// Lock, header, handle, dialog and strings of either kind; null (nothing held) on failure.
template <typename T>
T* ConstructCommon(KemScipSignalingStack* stack, KemRemoteEntity* remote,
                   KemRefCountedInitDestroyFunc destroy, const KemScipDialogCallbacks* callbacks)
{
    // Also sets the allocator, which the string and vector below rely on.
    T* s = KemScipDialogObjectConstruct<T>(stack, remote, destroy, callbacks);
    if (!s)
        return nullptr;
    // Lets the AddReference and Release functions work from the handle alone, without finding the
    // object around it.
    s->handle.ref = &s->ref;
    KemStringConstructDefault(&s->package, s->allocator);
    KemVector_KemStringConstructDefault(&s->resources, s->allocator);
    return s;
}
} // namespace

// ---- client ----------------------------------------------------------------------------

KemScipSubscriptionHandle* KemScipSubscriptionCreateWithRemote(KemScipSignalingStack* stack,
                                                               KemRemoteEntity* remote, const char* package,
                                                               const KemVector_KemString* resources,
                                                               KemScipSubscriptionOwner* owner)
{
    // An empty resource list is refused here, which is why the send functions need not check for
    // one.
    if (!stack || !remote || !package || !resources || KemVector_KemStringSize(resources) == 0)
        return nullptr;
    KemScipSubscription* s =
        ConstructCommon<KemScipSubscription>(stack, remote, &ClientDestroy, &kClientCallbacks);
    if (!s)
        return nullptr;
    s->handle.ops = &kClientOps;
    s->state = KemScipSubscriptionStateIdle;
    s->notifyCount = 0;
    s->failurePending = false;
    s->pendingCode = 0;
    s->owner = owner;
    // Built before anything that can fail by dropping the reference, because ClientDestroy
    // destructs this lock unconditionally. Until it exists, the failure path has to undo the
    // construction by hand.
    bool ok = KemMutexConstruct(&s->ownerLock) != nullptr;
    if (!ok)
    {
        // The destroy function deletes both locks: give it a valid one.
        KemVector_KemStringDestruct(&s->resources);
        KemStringDestruct(&s->package);
        KemScipDialogObjectDestruct(s);
        return nullptr;
    }
    // From here on every member is valid, so a failure can go through the normal reference count
    // and ClientDestroy.
    ok = KemStringAssignCStr(&s->package, package) && KemVector_KemStringAssign(&s->resources, resources) &&
         KemScipDialogAddToStack(&s->dialog);
    if (!ok)
    {
        KemScipDialogEntryRemoveReference(&s->dialog.entry); // destroys it
        return nullptr;
    }
    // Taken before the creation reference is dropped. In the opposite order, a removal from the
    // table in between could destroy the object before its handle is returned.
    KemRefCountedInitAddReference(&s->ref);              // the caller's
    KemScipDialogEntryRemoveReference(&s->dialog.entry); // the table's remains
    return &s->handle;
}

KemScipSubscriptionHandle* KemScipSubscriptionCreate(KemScipSignalingStack* stack, const char* remoteUri,
                                                     const KemTransportAddress* peerAddress,
                                                     const char* package,
                                                     const KemVector_KemString* resources,
                                                     KemScipSubscriptionOwner* owner)
{
    KemRemoteEntity* remote = KemScipDialogObjectRemoteByUri(stack, remoteUri, peerAddress);
    if (!remote)
        return nullptr;
    KemScipSubscriptionHandle* h =
        KemScipSubscriptionCreateWithRemote(stack, remote, package, resources, owner);
    // Drops the reference obtained from the lookup, on success and failure alike; the subscription
    // holds its own.
    KemRemoteEntityRemoveReference(remote);
    return h;
}

void KemScipSubscriptionAddReference(KemScipSubscriptionHandle* h)
{
    KemRefCountedInitAddReference(h->ref);
}

void KemScipSubscriptionRelease(KemScipSubscriptionHandle* h)
{
    if (h)
        KemRefCountedInitRelease(h->ref);
}

// Works once per object: leaving Idle under the lock lets one of two concurrent calls through, and
// the other gets false. When sending fails, the false result is the only report;
// SubscriptionFailed is not called.
bool KemScipSubscriptionSubscribe(KemScipSubscriptionHandle* h)
{
    KemScipSubscription* s = Client(h);
    {
        KemMutexGuard g(&s->lock);
        if (s->state != KemScipSubscriptionStateIdle)
            return false;
        // Set before sending, because the answer may be handled on another thread before the send
        // returns, and SubscribeResponse acts only on Subscribing or UnsubscribeRequested.
        s->state = KemScipSubscriptionStateSubscribing;
    }
    const KemString* resources;
    uint32_t count;
    BuildResources(&s->resources, &resources, &count);
    KemScipSubscribe subscribe;
    KemScipCommandBody body;
    bool sent = false;
    if (KemScipSubscribeConstructCStr(&subscribe, resources, count, KemStringGetCStr(&s->package),
                                      kSubscribeDuration, s->allocator))
    {
        if (KemScipCommandBodyConstructSubscribe(&body, &subscribe, s->allocator))
        {
            sent = KemScipDialogSendCommand(&s->dialog, &body, &SubscribeResponse, nullptr) != nullptr;
            KemScipCommandBodyDestruct(&body);
        }
        KemScipSubscribeDestruct(&subscribe);
    }
    if (!sent)
        CloseAndRemove(s);
    return sent;
}

// Here true means the request was accepted, not that the peer has answered; the end is reported
// through Unsubscribed. A second call while the first is pending gives false.
bool KemScipSubscriptionUnsubscribe(KemScipSubscriptionHandle* h)
{
    KemScipSubscription* s = Client(h);
    {
        KemMutexGuard g(&s->lock);
        if (s->state == KemScipSubscriptionStateSubscribing)
        {
            // Nothing goes out before the subscribe is answered: the peer has no dialog yet.
            s->state = KemScipSubscriptionStateUnsubscribeRequested;
            return true;
        }
        if (s->state != KemScipSubscriptionStateSubscribed)
            return false;
        // Changed under the lock before the send, so two callers cannot both send an unsubscribe
        // and a quick answer finds the state it expects.
        s->state = KemScipSubscriptionStateUnsubscribing;
    }
    return SendUnsubscribe(s);
}

// Marks the subscription closed first, so that late answers and notifies are ignored, then cuts
// off the owner, then removes the dialog.
void KemScipSubscriptionClose(KemScipSubscriptionHandle* h)
{
    KemScipSubscription* s = Client(h);
    const bool first = EnterClosed(s);
    {
        KemMutexGuard g(&s->ownerLock);
        // Done even when the state was already closed: a parked subscribe failure leaves it Closed
        // while its owner callback is still to come, and clearing the owner here stops that call.
        s->owner = nullptr;
    }
    if (first)
        KemScipDialogRemoveFromStack(&s->dialog);
}

// Gives a snapshot; the state may change as soon as the lock is released, so the operations check
// it again themselves.
uint32_t KemScipSubscriptionGetState(KemScipSubscriptionHandle* h)
{
    KemScipSubscription* s = Client(h);
    KemMutexGuard g(&s->lock);
    return s->state;
}

void KemScipSubscriptionProcessNotify(KemScipSubscription* s, const KemScipNotify* notify,
                                      KemScipReply* reply)
{
    {
        KemMutexGuard g(&s->lock);
        // Subscribing is allowed because a notify can arrive before the subscribe's answer has
        // been handled. In the other states the owner is not called and the reply stays as it came
        // in.
        if (s->state != KemScipSubscriptionStateSubscribing && s->state != KemScipSubscriptionStateSubscribed)
            return;
        // Raised before the owner is called, so that a SubscribeResponse running meanwhile sees
        // the delivery and parks its failure.
        ++s->notifyCount;
    }
    {
        // Taken after the object lock is released; the two are not nested here, so the owner may
        // call functions that need the object lock.
        KemMutexGuard g(&s->ownerLock);
        if (s->owner)
        {
            const int32_t rc = s->owner->ops->NotifyReceived(
                s->owner, &s->handle, KemStringGetCStr(&notify->resource), KemStringGetCStr(&notify->event));
            if (rc == 1)
                reply->result = 470;
            else if (rc == 2)
                reply->result = 471;
            else if (rc == 3)
                reply->result = 500;
        }
    }
    bool fail = false;
    int32_t code = 0;
    {
        KemMutexGuard g(&s->lock);
        if (s->notifyCount == 0)
            KemAssertFail("csub->notifyCount > 0", "KemScipSubscriptionProcessNotify", "KemScipSubscription",
                          __LINE__);
        // Only the last delivery reports. With two running and a 403 parked as code 3, the first
        // to finish takes the count from 2 to 1 and reports nothing; the second reaches 0, clears
        // the flag and passes 3 on. Clearing the flag under the lock makes the report happen once.
        if (--s->notifyCount == 0 && s->failurePending)
        {
            s->failurePending = false;
            fail = true;
            code = s->pendingCode;
        }
    }
    // Called after the lock is released, from the copied code. If the owner closed in the
    // meantime, TellFailed finds no owner and does nothing.
    if (fail)
        TellFailed(s, code);
}

// ---- server ----------------------------------------------------------------------------

KemScipDialogEntry* KemScipServerSubscriptionCreateIncoming(KemScipSignalingStack* stack,
                                                            KemRemoteEntity* remote)
{
    KemScipServerSubscription* s =
        ConstructCommon<KemScipServerSubscription>(stack, remote, &ServerDestroy, &kServerCallbacks);
    if (!s)
        return nullptr;
    s->handle.ops = &kServerOps;
    s->hasSubscriber = false;
    s->state = KemScipServerSubscriptionStateNew;
    s->listener = nullptr;
    // Comes last because commands can reach the object once it is in the table, and they read the
    // fields set above.
    return KemScipDialogObjectAddIncoming(s);
}

void KemScipServerSubscriptionAddReference(KemScipServerSubscriptionHandle* h)
{
    KemRefCountedInitAddReference(h->ref);
}

void KemScipServerSubscriptionRelease(KemScipServerSubscriptionHandle* h)
{
    if (h)
        KemRefCountedInitRelease(h->ref);
}

// A null resource or event is sent as an empty string. The function returns nothing, so a
// construction or send that fails goes unreported.
void KemScipServerSubscriptionSendNotify(KemScipServerSubscriptionHandle* h, const char* resource,
                                         const char* event)
{
    KemScipServerSubscription* s = Server(h);
    // A private copy, made under the lock, lets the notify be built and sent without holding the
    // lock.
    KemString package;
    if (!KemStringConstructDefault(&package, s->allocator))
        return;
    {
        KemMutexGuard g(&s->lock);
        KemStringAssign(&package, &s->package);
    }
    KemScipNotify notify;
    if (KemScipNotifyConstructCStr(&notify, resource ? resource : "", KemStringGetCStr(&package),
                                   event ? event : "", kNotifyTag, s->allocator))
    {
        KemScipCommandBody body;
        if (KemScipCommandBodyConstructNotify(&body, &notify, s->allocator))
        {
            // No response callback is passed, so the peer's answer has no effect on this
            // subscription.
            KemScipDialogSendCommand(&s->dialog, &body, nullptr, nullptr);
            KemScipCommandBodyDestruct(&body);
        }
        KemScipNotifyDestruct(&notify);
    }
    KemStringDestruct(&package);
}

// Used both by the owner of the handle and for a received unsubscribe, so OnUnsubscribe follows in
// either case. A refused first subscribe does not come through here and thus gives no
// OnUnsubscribe.
void KemScipServerSubscriptionClose(KemScipServerSubscriptionHandle* h)
{
    KemScipServerSubscription* s = Server(h);
    // The change to closed happens once, and the caller that makes it does the rest; later or
    // concurrent calls return here.
    if (!ServerEnterClosed(s))
        return;
    KemScipSubscriptionListener* listener;
    {
        // The pointer is copied out so that the callback runs without the object lock and may
        // itself use the handle, for example to read the state.
        KemMutexGuard g(&s->lock);
        listener = s->listener;
    }
    // Before a first subscribe has been stored there is no listener and no valid subscriber URI to
    // pass, so closing a new subscription only removes the dialog.
    if (listener && s->hasSubscriber)
        listener->ops->OnUnsubscribe(listener, &s->handle, &s->subscriber, KemStringGetCStr(&s->package),
                                     &s->resources);
    KemScipDialogRemoveFromStack(&s->dialog);
}

uint32_t KemScipServerSubscriptionGetState(KemScipServerSubscriptionHandle* h)
{
    KemScipServerSubscription* s = Server(h);
    KemMutexGuard g(&s->lock);
    return s->state;
}
