// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Cmcp/KemCmcpSubscriber.h"

#include <cstddef>
#include <new>
#include <strings.h>

#include "Cmcp/KemCmcpMember.h"
#include "Cmcp/KemCmcpResult.h"
#include "Os/KemLog.h"

namespace
{
const char kETag[] = "minbbZvqf";

int Category() { return KemCmcpServerSubscriberGetLogCategory(); }

KemCmcpServerSubscriber* FromRef(KemRefCountedInit* r)
{
    return reinterpret_cast<KemCmcpServerSubscriber*>(reinterpret_cast<char*>(r) -
                                                      offsetof(KemCmcpServerSubscriber, ref));
}
KemCmcpServerSubscriber* FromDialog(KemCmcpDialog* d)
{
    return reinterpret_cast<KemCmcpServerSubscriber*>(reinterpret_cast<char*>(d) -
                                                      offsetof(KemCmcpServerSubscriber, dialog));
}

void Destroy(KemRefCountedInit* r)
{
    KemCmcpServerSubscriber* s = FromRef(r);
    if (s->hasSubscriber)
        KemUriDestruct(&s->subscriber);
    KemStringDestruct(&s->package);
    KemVector_KemStringDestruct(&s->resources);
    KemCmcpNotifyFilterDestruct(&s->lastNotify);
    KemCmcpDialogDestruct(&s->dialog);
    KemMutexDestruct(&s->lock);
    KemAllocator* a = s->allocator;
    s->~KemCmcpServerSubscriber();
    KemAllocatorDeallocate(a, s, sizeof(KemCmcpServerSubscriber));
}

uint32_t ReplyOf(uint32_t code)
{
    switch (code)
    {
    case KemCmcpSubscribeAccepted:
        return KemCmcpResultOk;
    case KemCmcpSubscribeForbidden:
        return KemCmcpResultPermissionDenied;
    case KemCmcpSubscribeUnknownPackage:
        return KemCmcpResultUnknownPackage;
    case KemCmcpSubscribeUnknownResource:
        return KemCmcpResultUnknownResource;
    case KemCmcpSubscribeFailure:
        return KemCmcpResultMiscServerError;
    case KemCmcpSubscribeBadRequest:
        return KemCmcpResultMiscClientError;
    default:
        return KemCmcpResultOk;
    }
}

// The built-in package of text, or -1.
int BuiltIn(const char* package)
{
    if (strcasecmp(package, "participant") == 0)
        return KemCmcpPackageParticipant;
    if (strcasecmp(package, "selectedParticipant") == 0)
        return KemCmcpPackageSelectedParticipant;
    if (strcasecmp(package, "mesh") == 0)
        return KemCmcpPackageMesh;
    return -1;
}

uint32_t AddCmcpSubscription(KemCmcpServerSubscriber* s)
{
    // One resource only: the conference whose member this participant is.
    if (KemVector_KemStringSize(&s->resources) != 1)
        return KemCmcpSubscribeBadRequest;
    const int package = BuiltIn(KemStringGetCStr(&s->package));
    if (package < 0)
        return KemCmcpSubscribeUnknownPackage;
    KemScipSessionHandle* session = KemCmcpSignalingStackGetSession(s->stack, s->dialog.remote);
    KemString key;
    KemStringConstructDefault(&key, s->allocator);
    KemCmcpServerMemberHandle* member = nullptr;
    if (session && session->ops->GetRemoteUri(session, &key))
        member = KemCmcpSignalingStackFindParticipant(s->stack, KemStringGetCStr(&key),
                                                      KemStringGetCStr(s->resources.begin));
    KemStringDestruct(&key);
    if (!member)
        return KemCmcpSubscribeUnknownResource;
    KemCmcpServerMemberAttachSubscriber(member, (uint32_t)package, &s->handle);
    KemCmcpServerMemberRelease(member);
    return KemCmcpSubscribeAccepted;
}

void ProcessSubscribe(KemCmcpServerSubscriber* s, const char* from, const KemCmcpSubscribe* sub, KemCmcpReply* reply)
{
    KemMutexLock(&s->lock);
    if (s->state != KemCmcpServerSubscriberNew)
    {
        KemMutexUnlock(&s->lock);
        return; // a repeated subscribe on this dialog
    }
    // A subscribe that cannot be taken ends the dialog like a refused one: the member's
    // subscription has failed and never comes back to it, so it must not stay in the table.
    uint32_t refused = 0;
    if (!KemUriConstructCStr(&s->subscriber, from ? from : "", s->allocator))
        refused = KemCmcpResultMiscClientError;
    else
    {
        s->hasSubscriber = true;
        if (!KemStringAssign(&s->package, &sub->package) ||
            !KemVector_KemStringAssign(&s->resources, &sub->resource))
            refused = KemCmcpResultMiscServerError;
    }
    if (refused)
    {
        s->state = KemCmcpServerSubscriberClosed;
        KemMutexUnlock(&s->lock);
        reply->result = refused;
        KemCmcpSignalingStackRemoveDialog(s->stack, s->dialog.localId);
        return;
    }
    s->state = KemCmcpServerSubscriberActive;
    KemMutexUnlock(&s->lock);

    uint32_t code = AddCmcpSubscription(s);
    if (code == KemCmcpSubscribeUnknownPackage)
    {
        KemCmcpServerSubscriberListener* listener =
            static_cast<KemCmcpServerSubscriberListener*>(KemCmcpSignalingStackGetSubscriberListenerHandle(s->stack));
        KemMutexLock(&s->lock);
        s->listener = listener;
        KemMutexUnlock(&s->lock);
        if (!listener)
        {
            reply->result = KemCmcpResultNotImplemented;
            code = KemCmcpSubscribeFailure;
        }
        else
        {
            code = listener->ops->OnSubscribe ? listener->ops->OnSubscribe(listener, &s->handle, &s->subscriber,
                                                                          KemStringGetCStr(&s->package),
                                                                          &s->resources)
                                              : KemCmcpSubscribeFailure;
            reply->result = ReplyOf(code);
        }
    }
    else
        reply->result = ReplyOf(code);
    if (code != KemCmcpSubscribeAccepted)
    {
        KemMutexLock(&s->lock);
        s->state = KemCmcpServerSubscriberClosed;
        KemMutexUnlock(&s->lock);
        KemCmcpSignalingStackRemoveDialog(s->stack, s->dialog.localId);
    }
}

void ProcessCommand(KemCmcpDialog* d, const char* from, const KemCmcpCommand* c, KemCmcpReply* reply)
{
    KemCmcpServerSubscriber* s = FromDialog(d);
    switch (c->body.kind)
    {
    case KEMCMCPCOMMANDBODY_subscribe:
        ProcessSubscribe(s, from, KemCmcpCommandBodyGetSubscribe(&c->body), reply);
        break;
    case KEMCMCPCOMMANDBODY_unsubscribe:
        KemCmcpServerSubscriberClose(&s->handle);
        break;
    default:
        reply->result = KemCmcpResultProtocolViolation;
        break;
    }
}

const KemCmcpDialogOps kDialogOps = {&ProcessCommand};
const KemCmcpServerSubscriberOps kOps = {&KemCmcpServerSubscriberNotify, &KemCmcpServerSubscriberClose};
} // namespace

KEM_LOG_CATEGORY(KemCmcpServerSubscriberGetLogCategory, "KemCmcpServerSubscriber", "CMCP Server Subscriber")

KemCmcpDialog* KemCmcpSignalingStackCreateServerSubscriber(KemCmcpSignalingStack* stack, KemRemoteEntity* remote)
{
    KemAllocator* a = stack->allocator;
    void* memory = KemAllocatorAllocate(a, sizeof(KemCmcpServerSubscriber));
    if (!memory)
        return nullptr;
    KemCmcpServerSubscriber* s = new (memory) KemCmcpServerSubscriber();
    if (!KemMutexConstruct(&s->lock))
    {
        KemAllocatorDeallocate(a, memory, sizeof(KemCmcpServerSubscriber));
        return nullptr;
    }
    s->allocator = a;
    s->stack = stack;
    KemRefCountedInitConstruct(&s->ref, &Destroy);
    s->handle.ref = &s->ref;
    s->handle.ops = &kOps;
    KemCmcpDialogConstruct(&s->dialog, KemCmcpSignalingStackNextDialogId(stack), &s->ref, remote, stack, &kDialogOps);
    s->hasSubscriber = false;
    KemStringConstructDefault(&s->package, a);
    KemVector_KemStringConstructDefault(&s->resources, a);
    s->state = KemCmcpServerSubscriberNew;
    s->listener = nullptr;
    KemCmcpNotifyFilterConstruct(&s->lastNotify, a);
    if (!KemCmcpSignalingStackAddDialog(stack, &s->dialog))
    {
        KemRefCountedInitRelease(&s->ref);
        return nullptr;
    }
    return &s->dialog;
}

bool KemCmcpServerSubscriberNotify(KemCmcpServerSubscriberHandle* handle, const char* resource, const char* eventText)
{
    KemCmcpServerSubscriber* s = FromRef(handle->ref);
    if (!resource || !eventText)
        return false;
    const uint32_t length = (uint32_t)strlen(eventText);
    KemMutexLock(&s->lock);
    const bool repeated = KemCmcpNotifyFilterIsRepeat(&s->lastNotify, eventText, length);
    KemMutexUnlock(&s->lock);
    KemString uri;
    KemStringConstructDefault(&uri, s->allocator);
    if (s->hasSubscriber)
        KemUriAppendToString(&s->subscriber, &uri);
    const char* who = KemStringGetCStr(&uri);
    if (repeated)
    {
        KEM_LOG_WARNING(Category(), "%s/%s: repeated notify: <%s>", who, KemStringGetCStr(&s->package), eventText);
        KemStringDestruct(&uri);
        return false;
    }
    KEM_LOG_DEBUG(Category(), "%s/%s: sending notify: <%s>", who, KemStringGetCStr(&s->package), eventText);
    KemStringDestruct(&uri);
    KemCmcpNotify notify;
    if (!KemCmcpNotifyConstructCStr(&notify, resource, KemStringGetCStr(&s->package), eventText, kETag,
                                    s->allocator))
        return false;
    KemCmcpCommandBody body;
    bool sent = false;
    if (KemCmcpCommandBodyConstructNotify(&body, &notify, s->allocator))
    {
        sent = KemCmcpDialogSendCommand(&s->dialog, &body, nullptr) != nullptr;
        KemCmcpCommandBodyDestruct(&body);
    }
    KemCmcpNotifyDestruct(&notify);
    if (sent)
    {
        KemMutexLock(&s->lock);
        KemCmcpNotifyFilterRemember(&s->lastNotify, eventText, length);
        KemMutexUnlock(&s->lock);
    }
    return sent;
}

void KemCmcpServerSubscriberClose(KemCmcpServerSubscriberHandle* handle)
{
    KemCmcpServerSubscriber* s = FromRef(handle->ref);
    KemMutexLock(&s->lock);
    const bool wasClosed = s->state == KemCmcpServerSubscriberClosed;
    s->state = KemCmcpServerSubscriberClosed;
    KemCmcpServerSubscriberListener* listener = s->listener;
    KemMutexUnlock(&s->lock);
    if (wasClosed)
        return;
    if (listener && listener->ops->OnUnsubscribe)
        listener->ops->OnUnsubscribe(listener, handle, s->hasSubscriber ? &s->subscriber : nullptr,
                                     KemStringGetCStr(&s->package), &s->resources);
    KemCmcpSignalingStackRemoveDialog(s->stack, s->dialog.localId);
}

void KemCmcpServerSubscriberAddReference(KemCmcpServerSubscriberHandle* handle)
{
    KemRefCountedInitAddReference(handle->ref);
}

void KemCmcpServerSubscriberRelease(KemCmcpServerSubscriberHandle* handle)
{
    KemRefCountedInitRelease(handle->ref);
}

uint32_t KemCmcpServerSubscriberGetState(KemCmcpServerSubscriberHandle* handle)
{
    KemCmcpServerSubscriber* s = FromRef(handle->ref);
    KemMutexLock(&s->lock);
    const uint32_t state = s->state;
    KemMutexUnlock(&s->lock);
    return state;
}
