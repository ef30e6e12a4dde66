// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Cmcp/KemCmcpMembershipSubscription.h"

#include <cstddef>
#include <new>

#include "Cmcp/KemCmcpResult.h"
#include "Os/KemAssert.h"
#include "Os/KemLog.h"

namespace
{
// Runs one package subscription over its own dialog: a subscribe goes out, notifies pass to the
// owner, and an unsubscribe or a close ends it. The state, moved under lock, decides what each
// call, response or notify may still do; the owner is reached only under ownerLock, taken after
// lock has been released. A response handler picks the next state under lock, then sends, calls
// the owner and takes the dialog out of the stack's table with no lock of its own held. A failed
// subscribe is reported only once no notify is still being handled.
constexpr uint32_t kDuration = 3600;

// Steps back from the embedded ref to the subscription around it, so it holds only for a ref that
// is a member of a KemCmcpSubscription.
KemCmcpSubscription* FromRef(KemRefCountedInit* ref)
{
    return reinterpret_cast<KemCmcpSubscription*>(reinterpret_cast<char*>(ref) -
                                                  offsetof(KemCmcpSubscription, ref));
}

KemCmcpSubscription* FromDialog(KemCmcpDialog* dialog)
{
    return reinterpret_cast<KemCmcpSubscription*>(reinterpret_cast<char*>(dialog) -
                                                  offsetof(KemCmcpSubscription, dialog));
}

// Runs when the last reference goes. It destructs every member, so creation must have constructed
// them all before it may release the ref.
void Destroy(KemRefCountedInit* ref)
{
    KemCmcpSubscription* s = FromRef(ref);
    // Read first, because the allocator is still needed after the subscription's destructor has
    // run.
    KemAllocator* a = s->allocator;
    KemStringDestruct(&s->package);
    KemVector_KemStringDestruct(&s->resources);
    KemStringDestruct(&s->eTag);
    KemCmcpDialogDestruct(&s->dialog);
    KemMutexDestruct(&s->ownerLock);
    KemMutexDestruct(&s->lock);
    s->~KemCmcpSubscription();
    KemAllocatorDeallocate(a, s, sizeof(KemCmcpSubscription));
}

// Maps the answer to a subscribe onto the owner's failure code, with 0 for success. Without a
// reply it is 1 when no response came and 2 otherwise.
uint32_t FailureCode(const KemCmcpReply* reply, bool noResponse)
{
    if (!reply)
        return noResponse ? 1 : 2;
    switch (reply->result)
    {
    case KemCmcpResultOk:
        // An Ok without the server's dialog id is code 2, a failure like the others.
        return KemProtocolDialogIdHasRemote(&reply->base.dialogId) ? 0 : 2;
    case KemCmcpResultPermissionDenied:
        return 3;
    case KemCmcpResultUnknownPackage:
        return 4;
    case KemCmcpResultUnknownResource:
        return 5;
    default:
        // Integer division picks out the 4xx range: 499 / 100 is 4 and gives 7, while 500 / 100 is
        // 5 and gives 8. The results named above keep their own codes.
        return reply->result / 100 == 4 ? 7 : 8;
    }
}

// Holds ownerLock through the callback, so a Close on another thread waits for it to finish. After
// Close the owner is null and nothing is called.
void TellUnsubscribed(KemCmcpSubscription* s, bool ok)
{
    KemMutexLock(&s->ownerLock);
    if (s->owner && s->owner->ops->Unsubscribed)
        s->owner->ops->Unsubscribed(s->owner, &s->handle, ok);
    KemMutexUnlock(&s->ownerLock);
}

void TellFailed(KemCmcpSubscription* s, uint32_t code)
{
    KemMutexLock(&s->ownerLock);
    if (s->owner && s->owner->ops->SubscriptionFailed)
        s->owner->ops->SubscriptionFailed(s->owner, &s->handle, code);
    KemMutexUnlock(&s->ownerLock);
}

bool SendUnsubscribe(KemCmcpSubscription* s, KemCmcpDialogResponseHandler handler);

// Only the move out of Unsubscribing is reported. The owner's ok means that some reply came,
// whatever its result. If Close got here first, the state is already Closed and the dialog is not
// removed again.
void OnUnsubscribeResponse(KemCmcpDialog* dialog, const KemCmcpReply* reply, KemTransaction*, bool)
{
    KemCmcpSubscription* s = FromDialog(dialog);
    KemMutexLock(&s->lock);
    const uint32_t before = s->state;
    s->state = KemCmcpSubscriptionClosed;
    KemMutexUnlock(&s->lock);
    if (before == KemCmcpSubscriptionUnsubscribing)
        TellUnsubscribed(s, reply != nullptr);
    if (before != KemCmcpSubscriptionClosed)
        KemCmcpSignalingStackRemoveDialog(s->stack, s->dialog.localId);
}

// Settles a subscribe by the state it finds: Subscribing takes the result, UnsubscribeRequested
// goes on to the unsubscribe the owner asked for meanwhile, and after Close nothing is reported or
// removed.
void OnSubscribeResponse(KemCmcpDialog* dialog, const KemCmcpReply* reply, KemTransaction*, bool noResponse)
{
    KemCmcpSubscription* s = FromDialog(dialog);
    const uint32_t code = FailureCode(reply, noResponse);
    // Set before the state becomes Subscribed, so a thread that sees that state and sends an
    // unsubscribe finds the remote id in place.
    if (code == 0)
        KemCmcpDialogSetRemoteId(dialog, reply->base.dialogId.remote);
    KemMutexLock(&s->lock);
    const uint32_t state = s->state;
    bool reportNow = false;
    bool unsubscribe = false;
    bool unsubscribedFalse = false;
    bool remove = false;
    if (state == KemCmcpSubscriptionSubscribing)
    {
        if (code == 0)
            s->state = KemCmcpSubscriptionSubscribed;
        else
        {
            s->state = KemCmcpSubscriptionClosed;
            remove = true;
            // With a notify still in the owner's callback, the failure is left for ProcessNotify
            // to report. For example, permission denied while notifyCount is 1 stores code 3, and
            // the notify that brings the count to 0 passes it on.
            if (s->notifyCount == 0)
                reportNow = true;
            else
            {
                s->failurePending = true;
                s->failureCode = code;
            }
        }
    }
    else if (state == KemCmcpSubscriptionUnsubscribeRequested)
    {
        if (code == 0)
        {
            // The state changes under lock but the send waits until the lock is released, so the
            // response handler can take the lock whenever it runs.
            s->state = KemCmcpSubscriptionUnsubscribing;
            unsubscribe = true;
        }
        else
        {
            s->state = KemCmcpSubscriptionClosed;
            // The owner had already asked to leave, so it hears Unsubscribed with false here and
            // not SubscriptionFailed.
            unsubscribedFalse = true;
            remove = true;
        }
    }
    KemMutexUnlock(&s->lock);
    if (reportNow)
        TellFailed(s, code);
    if (unsubscribe && !SendUnsubscribe(s, &OnUnsubscribeResponse))
    {
        KemMutexLock(&s->lock);
        s->state = KemCmcpSubscriptionClosed;
        KemMutexUnlock(&s->lock);
        unsubscribedFalse = true;
        remove = true;
    }
    if (unsubscribedFalse)
        TellUnsubscribed(s, false);
    if (remove)
        KemCmcpSignalingStackRemoveDialog(s->stack, s->dialog.localId);
}

// Returns true only when a transaction was created. Both the body and the choice built from it are
// destructed here, sent or not.
bool SendUnsubscribe(KemCmcpSubscription* s, KemCmcpDialogResponseHandler handler)
{
    KemCmcpUnsubscribe body;
    if (!KemCmcpUnsubscribeConstruct(&body, s->resources.begin, KemVector_KemStringSize(&s->resources), &s->package,
                                     s->allocator))
        return false;
    KemCmcpCommandBody choice;
    bool sent = false;
    if (KemCmcpCommandBodyConstructUnsubscribe(&choice, &body, s->allocator))
    {
        sent = KemCmcpDialogSendCommand(&s->dialog, &choice, handler) != nullptr;
        KemCmcpCommandBodyDestruct(&choice);
    }
    KemCmcpUnsubscribeDestruct(&body);
    return sent;
}

// Delivers one notify to the owner and turns its return value into the reply's result.
void ProcessNotify(KemCmcpSubscription* s, const KemCmcpNotify* notify, KemCmcpReply* reply)
{
    KemMutexLock(&s->lock);
    // Subscribing counts as live because a notify can arrive before the answer to the subscribe.
    // In other states the notify is dropped and the reply stays as the caller prepared it.
    const bool live = s->state == KemCmcpSubscriptionSubscribing || s->state == KemCmcpSubscriptionSubscribed;
    if (live)
    {
        KemStringAssign(&s->eTag, &notify->eTag);
        // Counted under the same lock as the state check, so a failing subscribe response either
        // sees this notify or has already closed the subscription.
        ++s->notifyCount;
    }
    KemMutexUnlock(&s->lock);
    if (!live)
        return;
    KemMutexLock(&s->ownerLock);
    if (s->owner)
    {
        // Called without a null check, unlike the other two callbacks, so an owner must supply
        // NotifyReceived. Return values other than 1, 2 and 3 leave the reply unchanged.
        const uint32_t r = s->owner->ops->NotifyReceived(s->owner, &s->handle, KemStringGetCStr(&notify->resource),
                                                         KemStringGetCStr(&notify->event), notify->event.length);
        if (r == 1)
            reply->result = KemCmcpResultUnknownPackage;
        else if (r == 2)
            reply->result = KemCmcpResultPackageSyntaxError;
        else if (r == 3)
            reply->result = KemCmcpResultMiscServerError;
    }
    KemMutexUnlock(&s->ownerLock);
    KemMutexLock(&s->lock);
    if (s->notifyCount == 0)
        KemAssertFail("csub->notifyCount > 0", __func__, __FILE__, __LINE__);
    // Only the notify that brings the count to 0 reports a stored failure, and clearing the flag
    // keeps it from being reported twice.
    const bool report = --s->notifyCount == 0 && s->failurePending;
    if (report)
        s->failurePending = false;
    const uint32_t code = s->failureCode;
    KemMutexUnlock(&s->lock);
    if (report)
        TellFailed(s, code);
}

// The server may send only notify on this dialog; other commands are answered with a protocol
// violation.
void ProcessCommand(KemCmcpDialog* dialog, const char*, const KemCmcpCommand* command, KemCmcpReply* reply)
{
    KemCmcpSubscription* s = FromDialog(dialog);
    if (command->body.kind == KEMCMCPCOMMANDBODY_notify)
        ProcessNotify(s, KemCmcpCommandBodyGetNotify(&command->body), reply);
    else
        reply->result = KemCmcpResultProtocolViolation;
}

const KemCmcpDialogOps kDialogOps = {&ProcessCommand};
const KemCmcpSubscriptionOps kOps = {&KemCmcpSubscriptionSubscribe, &KemCmcpSubscriptionUnsubscribe,
                                     &KemCmcpSubscriptionClose};
} // namespace

KemCmcpSubscription* KemCmcpSubscriptionFromHandle(KemCmcpSubscriptionHandle* s)
{
    return FromRef(s->ref);
}

// Returns a handle that owns the first reference, or null on failure. Nothing is sent until
// Subscribe.
KemCmcpSubscriptionHandle* KemCmcpSignalingStackCreateSubscription(KemCmcpSignalingStack* stack,
                                                                   KemRemoteEntity* remote, const char* package,
                                                                   const KemVector_KemString* resources,
                                                                   KemCmcpSubscriptionOwner* owner)
{
    KemAllocator* a = stack->allocator;
    void* memory = KemAllocatorAllocate(a, sizeof(KemCmcpSubscription));
    if (!memory)
        return nullptr;
    KemCmcpSubscription* s = new (memory) KemCmcpSubscription();
    s->allocator = a;
    s->stack = stack;
    // Until the ref is constructed, a failure has to undo each step by hand; from then on
    // releasing the ref does it through Destroy.
    if (!KemMutexConstruct(&s->lock))
    {
        KemAllocatorDeallocate(a, memory, sizeof(KemCmcpSubscription));
        return nullptr;
    }
    if (!KemMutexConstruct(&s->ownerLock))
    {
        KemMutexDestruct(&s->lock);
        KemAllocatorDeallocate(a, memory, sizeof(KemCmcpSubscription));
        return nullptr;
    }
    KemRefCountedInitConstruct(&s->ref, &Destroy);
    s->handle.ref = &s->ref;
    s->handle.ops = &kOps;
    KemCmcpDialogConstruct(&s->dialog, KemCmcpSignalingStackNextDialogId(stack), &s->ref, remote, stack,
                           &kDialogOps);
    // The strings and the vector are constructed empty before anything is copied, so that Destroy
    // can destruct them if a copy fails.
    KemStringConstructDefault(&s->package, a);
    KemVector_KemStringConstructDefault(&s->resources, a);
    KemStringConstructDefault(&s->eTag, a);
    s->state = KemCmcpSubscriptionIdle;
    s->notifyCount = 0;
    s->failurePending = false;
    s->failureCode = 0;
    s->owner = owner;
    // The dialog enters the stack's table last, only after both copies succeeded. A null package
    // is stored as an empty string, and null resources leave the list empty.
    const bool ok = KemStringAssignCStr(&s->package, package ? package : "") &&
                    (!resources || KemVector_KemStringAssign(&s->resources, resources)) &&
                    KemCmcpSignalingStackAddDialog(stack, &s->dialog);
    if (!ok)
    {
        KemRefCountedInitRelease(&s->ref);
        return nullptr;
    }
    return &s->handle;
}

bool KemCmcpSubscriptionSubscribe(KemCmcpSubscriptionHandle* handle)
{
    KemCmcpSubscription* s = FromRef(handle->ref);
    KemMutexLock(&s->lock);
    const bool idle = s->state == KemCmcpSubscriptionIdle;
    // Claimed before sending: of two concurrent callers only one sends, and a quick response
    // already finds Subscribing.
    if (idle)
        s->state = KemCmcpSubscriptionSubscribing;
    KemMutexUnlock(&s->lock);
    if (!idle)
        return false;
    KemCmcpSubscribe body;
    bool sent = false;
    if (KemCmcpSubscribeConstruct(&body, s->resources.begin, KemVector_KemStringSize(&s->resources), &s->package,
                                  kDuration, s->allocator))
    {
        KemCmcpCommandBody choice;
        if (KemCmcpCommandBodyConstructSubscribe(&choice, &body, s->allocator))
        {
            sent = KemCmcpDialogSendCommand(&s->dialog, &choice, &OnSubscribeResponse) != nullptr;
            KemCmcpCommandBodyDestruct(&choice);
        }
        KemCmcpSubscribeDestruct(&body);
    }
    // A failed send closes the subscription for good, and the caller learns of it from the return
    // value alone, without a callback.
    if (!sent)
    {
        KemMutexLock(&s->lock);
        s->state = KemCmcpSubscriptionClosed;
        KemMutexUnlock(&s->lock);
        KemCmcpSignalingStackRemoveDialog(s->stack, s->dialog.localId);
    }
    return sent;
}

// While subscribing it only records the wish and returns true; OnSubscribeResponse then sends the
// unsubscribe. Once subscribed it sends at once. A repeated call finds neither state and returns
// false.
bool KemCmcpSubscriptionUnsubscribe(KemCmcpSubscriptionHandle* handle)
{
    KemCmcpSubscription* s = FromRef(handle->ref);
    KemMutexLock(&s->lock);
    const uint32_t state = s->state;
    if (state == KemCmcpSubscriptionSubscribing)
        s->state = KemCmcpSubscriptionUnsubscribeRequested;
    else if (state == KemCmcpSubscriptionSubscribed)
        s->state = KemCmcpSubscriptionUnsubscribing;
    KemMutexUnlock(&s->lock);
    if (state == KemCmcpSubscriptionSubscribing)
        return true;
    if (state != KemCmcpSubscriptionSubscribed)
        return false;
    if (SendUnsubscribe(s, &OnUnsubscribeResponse))
        return true;
    // Here the false return is the only sign of failure. When the delayed unsubscribe cannot be
    // sent, the owner gets Unsubscribed with false instead.
    KemMutexLock(&s->lock);
    s->state = KemCmcpSubscriptionClosed;
    KemMutexUnlock(&s->lock);
    KemCmcpSignalingStackRemoveDialog(s->stack, s->dialog.localId);
    return false;
}

// Ends the subscription locally, without sending an unsubscribe. A second call finds it Closed and
// skips the removal.
void KemCmcpSubscriptionClose(KemCmcpSubscriptionHandle* handle)
{
    KemCmcpSubscription* s = FromRef(handle->ref);
    KemMutexLock(&s->lock);
    const bool wasClosed = s->state == KemCmcpSubscriptionClosed;
    s->state = KemCmcpSubscriptionClosed;
    KemMutexUnlock(&s->lock);
    // Waits for a callback running on another thread, then clears the owner, so no further
    // callback starts once this returns.
    KemMutexLock(&s->ownerLock);
    s->owner = nullptr;
    KemMutexUnlock(&s->ownerLock);
    if (!wasClosed)
        KemCmcpSignalingStackRemoveDialog(s->stack, s->dialog.localId);
}

void KemCmcpSubscriptionRelease(KemCmcpSubscriptionHandle* handle)
{
    KemRefCountedInitRelease(handle->ref);
}

// A snapshot: the state may have moved on by the time the caller looks at it.
uint32_t KemCmcpSubscriptionGetState(KemCmcpSubscriptionHandle* handle)
{
    KemCmcpSubscription* s = FromRef(handle->ref);
    KemMutexLock(&s->lock);
    const uint32_t state = s->state;
    KemMutexUnlock(&s->lock);
    return state;
}
