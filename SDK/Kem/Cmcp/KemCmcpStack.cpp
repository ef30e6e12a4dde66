/*
 * Carries CMCP signalling over SCIP sessions: a tunnel wraps outgoing packets in SCIP commands,
 * and packets a session receives go into the protocol stack, which hands requests back here. A
 * request is parsed into commands, each command is routed to the dialog it names or to a newly
 * made one, and the collected replies go out as one response. The dialog table holds one reference
 * on each dialog's owner, and a look-up hands the caller another. The stack's mutex guards the
 * table, the listeners, the makers and each dialog's remote id, and it is dropped before a
 * reference is released or a dialog is called.
 */
#include "Cmcp/KemCmcpStack.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "Cmcp/KemCmcpMember.h"
#include "Cmcp/KemCmcpResult.h"
#include "Cmcp/KemCmcpSubscriber.h"
#include "Os/KemInit.h"
#include "Os/KemLog.h"
#include "Os/KemRandom.h"
#include "ProtocolStack/KemPacketEnvelope.h"
#include "ProtocolStack/KemProtocolLogMask.h"
#include "ProtocolStack/KemTransaction.h"
#include "ProtocolStack/KemUri.h"

namespace
{
constexpr uint32_t kDialogBuckets = 16;

// Asks for both log categories once during initialization, so that a category that cannot be had
// (a negative number) fails the start and not some later log call.
bool CategoriesInitialize()
{
    return KemCmcpSignalingGetLogCategory() >= 0 && KemCmcpServerSubscriberGetLogCategory() >= 0;
}

const KemInitTableEntry kTable[] = {
    {KemProtocolStackInitialize, KemProtocolStackUninitialize},
    {CategoriesInitialize, nullptr},
};
int g_counter = 0;

int Category()
{
    return KemCmcpSignalingGetLogCategory();
}

// The number is its own hash: dialog ids are handed out consecutively, so they are already
// distinct and evenly spread.
uint32_t HashNumber(const uint32_t* n)
{
    return *n;
}

// ---- Tunnel over a SCIP session ----------------------------------------------------------

// The entity outlives the report of every packet the tunnel took (the protocol stack puts
// off its deletion until then); the tunnel itself waits for outstanding reports before it
// is freed, which may come after the entity went.
struct CmcpTunnel
{
    // Must stay the first member: TunnelSend, TunnelDestroy and KemCmcpSignalingStackGetSession
    // cast a pointer to the base straight to a CmcpTunnel.
    KemRemoteEntityTunnel base;
    KemMutex lock; // remote, outstanding, destroyed
    KemScipSessionHandle* session; // one reference
    KemRemoteEntity* remote;       // the entity the tunnel belongs to
    // Raised before the session gets the packet and lowered by its report, or by TunnelSend when
    // the session refuses it. Whoever brings it to 0 after destroyed is set frees the tunnel.
    uint32_t outstanding;          // packets whose report has not come
    // Set once by TunnelDestroy. With two packets outstanding, the destroy only sets this flag;
    // the first report lowers the count to 1, the second to 0, and that second one frees.
    bool destroyed;
    KemAllocator* allocator;
};

// One packet handed to the session.
struct SentRecord
{
    // Created by TunnelSend and freed exactly once: by OnTunnelSent when the session took the
    // packet, by TunnelSend itself when it did not.
    CmcpTunnel* tunnel;
    KemRemoteEntity* remote;
    KemVector_KemVoidPtr* transactions;
};

// Called without the tunnel's lock, by the one caller that saw both destroyed and a count of 0
// under it.
void FreeTunnel(CmcpTunnel* t)
{
    KemScipSessionRelease(t->session);
    KemMutexDestruct(&t->lock);
    // Copied out first, because the member is gone once the destructor has run and the memory
    // still has to go back to its allocator.
    KemAllocator* a = t->allocator;
    t->~CmcpTunnel();
    KemAllocatorDeallocate(a, t, sizeof(CmcpTunnel));
}

// The session's report for one packet. It tells the entity first, while the packet still counts as
// outstanding and so keeps the tunnel alive, and gives up that count last.
void OnTunnelSent(KemScipSessionHandle*, void* userData, bool ok)
{
    SentRecord* record = static_cast<SentRecord*>(userData);
    CmcpTunnel* t = record->tunnel;
    KemRemoteEntity* remote = record->remote;
    // The entity may go once this returns (its tunnel is then destroyed, but waits for this
    // report to end).
    KemRemoteEntityOnTunnelSendComplete(remote, ok, record->transactions);
    // The tunnel lives while this report is outstanding: nothing of it is read after the count
    // drops, since a destroy on another thread may free it at once then.
    KemAllocatorDeallocate(t->allocator, record, sizeof(SentRecord));
    KemMutexLock(&t->lock);
    // The decision is made under the lock, so that a concurrent TunnelDestroy and this report
    // cannot both find themselves responsible for freeing the tunnel, nor both leave it.
    const bool last = --t->outstanding == 0 && t->destroyed;
    KemMutexUnlock(&t->lock);
    if (last)
        FreeTunnel(t);
}

// Sends one packet as a "CMCP" command of the session. True means that OnTunnelSent reports the
// outcome later; false means that no report comes and that everything allocated here has been
// released.
bool TunnelSend(KemRemoteEntityTunnel* base, const char* text, uint32_t length, KemVector_KemVoidPtr* transactions)
{
    CmcpTunnel* t = reinterpret_cast<CmcpTunnel*>(base);
    SentRecord* record = static_cast<SentRecord*>(KemAllocatorAllocate(t->allocator, sizeof(SentRecord)));
    if (!record)
        return false;
    KemString copy; // the session wants a NUL-terminated content
    KemStringConstructDefault(&copy, t->allocator);
    if (!KemStringAppendCStrLen(&copy, text, length))
    {
        KemStringDestruct(&copy);
        KemAllocatorDeallocate(t->allocator, record, sizeof(SentRecord));
        return false;
    }
    record->tunnel = t;
    record->remote = t->remote;
    record->transactions = transactions;
    // Called under the entity's lock: no reference is taken here, as that would take the
    // protocol stack's lock after the entity's.
    KemMutexLock(&t->lock);
    // Counted before the send, since the report may arrive on another thread before the send call
    // returns; counting afterwards would let the count fall below zero or the tunnel be freed too
    // early.
    ++t->outstanding;
    KemMutexUnlock(&t->lock);
    const bool ok = KemScipSessionSendGenericCommandWithResult(t->session, "CMCP", KemStringGetCStr(&copy), nullptr,
                                                               &OnTunnelSent, record);
    KemStringDestruct(&copy);
    // Only a refused packet may be cleaned up here. After an accepted one neither the record nor
    // the tunnel may be touched, as the report may already have freed both.
    if (!ok)
    {
        KemAllocatorDeallocate(t->allocator, record, sizeof(SentRecord));
        KemMutexLock(&t->lock);
        // A destroy may have come between the count going up and this point; it then left the
        // freeing to whoever lowers the count to 0, which can be this call.
        const bool last = --t->outstanding == 0 && t->destroyed;
        KemMutexUnlock(&t->lock);
        if (last)
            FreeTunnel(t);
    }
    return ok;
}

void TunnelDestroy(KemRemoteEntityTunnel* base)
{
    CmcpTunnel* t = reinterpret_cast<CmcpTunnel*>(base);
    KemMutexLock(&t->lock);
    t->destroyed = true;
    // With nothing outstanding the tunnel goes at once; otherwise the last report frees it. The
    // caller must not use the tunnel afterwards in either case.
    const bool now = t->outstanding == 0;
    KemMutexUnlock(&t->lock);
    if (now)
        FreeTunnel(t);
}

// The address of this table also serves as the type mark by which KemCmcpSignalingStackGetSession
// recognises a tunnel made here.
const KemRemoteEntityTunnelOps kTunnelOps = {&TunnelSend, &TunnelDestroy};

// The factory given to the protocol stack with each listener. The handle is cast to a
// KemScipSessionHandle unchecked, so only a session may be passed as the handle; a null one makes
// no tunnel.
KemRemoteEntityTunnel* KemCmcpTunnelCreate(KemRemoteEntity* remote, void* sessionHandle, KemAllocator* allocator)
{
    KemScipSessionHandle* session = static_cast<KemScipSessionHandle*>(sessionHandle);
    if (!session)
        return nullptr;
    void* memory = KemAllocatorAllocate(allocator, sizeof(CmcpTunnel));
    if (!memory)
        return nullptr;
    CmcpTunnel* t = new (memory) CmcpTunnel();
    if (!KemMutexConstruct(&t->lock))
    {
        t->~CmcpTunnel();
        KemAllocatorDeallocate(allocator, memory, sizeof(CmcpTunnel));
        return nullptr;
    }
    t->base.ops = &kTunnelOps;
    // Taken after the last step that can fail, so the failure paths above have no session
    // reference to give back.
    KemScipSessionAddReference(session);
    t->session = session;
    t->remote = remote;
    t->outstanding = 0;
    t->destroyed = false;
    t->allocator = allocator;
    return &t->base;
}

// ---- Routing -----------------------------------------------------------------------------

bool AppendErrorReply(const KemCmcpCommand* command, uint32_t result, KemVector_KemCmcpReply* replies,
                      KemAllocator* a)
{
    // Echoes the dialog id of the command itself, as there is no dialog whose ids could be used.
    KemCmcpReply reply;
    if (!KemCmcpReplyConstruct(&reply, &command->base.dialogId, result, a))
        return false;
    const bool ok = KemVector_KemCmcpReplyPushBack(replies, &reply);
    KemCmcpReplyDestruct(&reply);
    // False for every error result even when the reply was stored, so the command counts as
    // failed. Whether a reply was stored shows only in the size of the list.
    return ok && result == KemCmcpResultOk;
}

// Answers the transaction once on every path: with the rendered replies, or with a null response
// when the document cannot be built or written. firstKind is only used for the log.
void SendReplies(KemCmcpSignalingStack* stack, KemRemoteEntity* remote, KemTransaction* transaction,
                 KemVector_KemCmcpReply* list, uint32_t firstKind)
{
    KemAllocator* a = stack->allocator;
    KemCmcpRepliesContent content;
    KemCmcpReplies document;
    bool built = false;
    if (KemCmcpRepliesContentConstructReply(&content, list, a))
    {
        built = KemCmcpRepliesConstructCStr(&document, KemRemoteEntityGetLocalName(remote), &content,
                                            KEM_CMCP_PROTOCOL_VERSION, a) != nullptr;
        KemCmcpRepliesContentDestruct(&content);
    }
    if (!built)
    {
        KemRemoteEntitySendResponse(remote, nullptr, transaction);
        return;
    }
    KemString text;
    KemStringConstructDefault(&text, stack->stringAllocator);
    KemResponse response;
    bool rendered = false;
    if (KemCmcpRepliesWrite(&document, false, true, &text) &&
        KemResponseConstructCStr(&response, KemStringGetCStr(&text), 0, a))
    {
        // Set before the send and whatever its outcome: a response that was rendered but could not
        // be sent must not be followed by a null response on the same transaction.
        rendered = true;
        const uint32_t id = KemTransactionGetId(transaction);
        if (KemRemoteEntitySendResponse(remote, &response, transaction))
        {
            KEM_PROTOCOL_LOG_TEXT(KemLogLevelSent, Category(), KemStringGetCStr(&text), text.length);
            KemCmcpSignalingStackLogReplies_(&document, id, firstKind, true);
        }
        KemResponseDestruct(&response);
    }
    if (!rendered)
        KemRemoteEntitySendResponse(remote, nullptr, transaction);
    KemStringDestruct(&text);
    KemCmcpRepliesDestruct(&document);
}
} // namespace

bool KemCmcpSignalingInitialize()
{
    // Counted: calls may nest, and each successful one needs its own KemCmcpSignalingUninitialize
    // with the same table and counter.
    return KemInitTableInitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter);
}

void KemCmcpSignalingUninitialize()
{
    KemInitTableUninitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter);
}

KEM_LOG_CATEGORY(KemCmcpSignalingGetLogCategory, "KemCmcpSignaling", "CMCP Signaling Stack")

// ---- Dialog record -----------------------------------------------------------------------

KemCmcpDialog* KemCmcpDialogConstruct(KemCmcpDialog* dialog, uint32_t localId, KemRefCountedInit* owner,
                                      KemRemoteEntity* remote, KemCmcpSignalingStack* stack,
                                      const KemCmcpDialogOps* ops)
{
    dialog->localId = localId;
    // 0 stands for "not known yet": the first command that reaches the dialog supplies the peer's
    // id.
    dialog->remoteId = 0;
    // Stored without taking a reference; the references on the owner are those of the dialog table
    // and of the callers of KemCmcpSignalingStackFindDialog.
    dialog->owner = owner;
    dialog->remote = remote;
    dialog->stack = stack;
    dialog->ops = ops;
    if (remote)
        KemRemoteEntityAddReference(remote);
    return dialog;
}

void KemCmcpDialogDestruct(KemCmcpDialog* dialog)
{
    if (dialog->remote)
        KemRemoteEntityRemoveReference(dialog->remote);
    // Cleared so that a second destruct does not drop the entity's reference again.
    dialog->remote = nullptr;
}

uint32_t KemCmcpDialogGetRemoteId(KemCmcpDialog* dialog)
{
    // The stack's lock guards this field, because KemCmcpSignalingStackProcessCommand may be
    // filling it in on another thread.
    KemMutexLock(&dialog->stack->lock);
    const uint32_t id = dialog->remoteId;
    KemMutexUnlock(&dialog->stack->lock);
    return id;
}

void KemCmcpDialogSetRemoteId(KemCmcpDialog* dialog, uint32_t remoteId)
{
    KemMutexLock(&dialog->stack->lock);
    dialog->remoteId = remoteId;
    KemMutexUnlock(&dialog->stack->lock);
}

// ---- Life cycle --------------------------------------------------------------------------


KemCmcpSignalingStack* KemCmcpSignalingStackConstruct(KemCmcpSignalingStack* stack, KemTimerManager* timerManager,
                                                      KemAllocator* allocator)
{
    stack->allocator = allocator;
    stack->stringAllocator = allocator;
    // Starts at 1, since 0 is kept to mean "no id" in a dialog's remoteId.
    stack->nextDialogId = 1;
    // Without a listener a join or subscribe from a peer is answered with NotImplemented, so a
    // stack accepts no server dialogs until one is set.
    stack->memberListener = nullptr;
    stack->subscriberListener = nullptr;
    stack->memberMaker = &KemCmcpSignalingStackCreateServerMember;
    stack->subscriberMaker = &KemCmcpSignalingStackCreateServerSubscriber;
    if (!KemMutexConstruct(&stack->lock))
        return nullptr;
    // The stack passes itself as user data, which KemCmcpSignalingStackProcessRequest casts back.
    // From here on each failure undoes the earlier steps in reverse order.
    if (!KemProtocolStackConstruct(&stack->protocolStack, timerManager, stack, allocator))
    {
        KemMutexDestruct(&stack->lock);
        return nullptr;
    }
    KemProtocolStackReliableParamsConstructDefault(&stack->reliableParams);
    KemProtocolStackUnreliableParamsConstructDefault(&stack->unreliableParams);
    // Every CMCP packet already rides in a SCIP command: gathering them would only delay.
    stack->reliableParams.sendDelay = 0;
    stack->unreliableParams.sendDelay = 0;
    if (!KemUnordered_KemUint__KemVoidPtrConstruct(&stack->dialogs, &HashNumber, kDialogBuckets, allocator,
                                                   allocator))
    {
        KemProtocolStackDestruct(&stack->protocolStack);
        KemMutexDestruct(&stack->lock);
        return nullptr;
    }
    KemVector_KemVoidPtrConstructDefault(&stack->participants, allocator);
    // Set last, when the table and the vector that request handling relies on exist.
    KemProtocolStackSetRequestHandler(&stack->protocolStack, &KemCmcpSignalingStackProcessRequest);
    return stack;
}

void KemCmcpSignalingStackDestruct(KemCmcpSignalingStack* stack)
{
    // Stopped before the tables are emptied, so that requests do not add dialogs while the loops
    // below drain them.
    KemProtocolStackStop(&stack->protocolStack);
    for (;;)
    {
        KemMutexLock(&stack->lock);
        // Starts again from the beginning on every pass: the lock is dropped in between and the
        // table may have changed, so no node is kept across passes.
        KemUnorderedNode_KemUint__KemVoidPtr* n = KemUnordered_KemUint__KemVoidPtrBegin(&stack->dialogs);
        if (n == KemUnordered_KemUint__KemVoidPtrEnd(&stack->dialogs))
        {
            KemMutexUnlock(&stack->lock);
            break;
        }
        KemCmcpDialog* dialog = static_cast<KemCmcpDialog*>(n->value.second);
        KemUnordered_KemUint__KemVoidPtrErase(&stack->dialogs, n);
        KemMutexUnlock(&stack->lock);
        // Released outside the lock, as dropping the last reference may run the owner's clean-up,
        // which may call functions here that take the same lock.
        KemRefCountedInitRelease(dialog->owner);
    }
    for (;;)
    {
        KemMutexLock(&stack->lock);
        KemCmcpServerMember* member = nullptr;
        if (!KemVector_KemVoidPtrEmpty(&stack->participants))
        {
            member = static_cast<KemCmcpServerMember*>(*KemVector_KemVoidPtrBack(&stack->participants));
            KemVector_KemVoidPtrPopBack(&stack->participants);
        }
        KemMutexUnlock(&stack->lock);
        if (!member)
            break;
        // Drops the reference the participants vector held, outside the lock for the same reason
        // as with the dialogs.
        KemRefCountedInitRelease(&member->ref);
    }
    KemVector_KemVoidPtrDestruct(&stack->participants);
    KemUnordered_KemUint__KemVoidPtrDestruct(&stack->dialogs);
    // Comes after the dialogs are released, because each dialog holds a reference on a remote
    // entity of this protocol stack until it is destructed.
    KemProtocolStackDestruct(&stack->protocolStack);
    KemMutexDestruct(&stack->lock);
}

bool KemCmcpSignalingStackStart(KemCmcpSignalingStack* stack)
{
    return KemProtocolStackStart(&stack->protocolStack);
}

void KemCmcpSignalingStackStop(KemCmcpSignalingStack* stack)
{
    KemProtocolStackStop(&stack->protocolStack);
}

bool KemCmcpSignalingStackAddListenerCStr(KemCmcpSignalingStack* stack, const char* uri)
{
    // Every listener shares the stack's reliable parameters, so changes to them have to be made
    // before this call to count for it.
    return uri && KemProtocolStackAddTunnel(&stack->protocolStack, uri, &stack->reliableParams, &KemCmcpTunnelCreate);
}

bool KemCmcpSignalingStackAddListener(KemCmcpSignalingStack* stack, const KemUri* uri)
{
    KemString text;
    KemStringConstructDefault(&text, stack->stringAllocator);
    // A null uri or a failed conversion yields false; the text is destructed on every path.
    const bool ok = uri && KemUriAppendToString(uri, &text) &&
                    KemCmcpSignalingStackAddListenerCStr(stack, KemStringGetCStr(&text));
    KemStringDestruct(&text);
    return ok;
}

// ---- Tunnel entry ------------------------------------------------------------------------

void KemCmcpSignalingStackProcessPacketFromTunnel(KemCmcpSignalingStack* stack, KemScipSessionHandle* session,
                                                  const char* text)
{
    if (text)
        KemProtocolStackProcessPacketFromTunnel(&stack->protocolStack, text, session);
}

// Receives a CMCP command's content from a session; context is the stack. The content comes with a
// length, so it is copied to get the NUL-terminated text that the protocol stack takes. A null
// content or a failed copy is logged and the packet dropped.
void KemCmcpSignalingStackCmcpReceiver(void* context, KemScipSessionHandle* session, const char* content,
                                       uint32_t length)
{
    KemCmcpSignalingStack* stack = static_cast<KemCmcpSignalingStack*>(context);
    KemString text;
    KemStringConstructDefault(&text, stack->stringAllocator);
    if (content && KemStringAppendCStrLen(&text, content, length))
        KemCmcpSignalingStackProcessPacketFromTunnel(stack, session, KemStringGetCStr(&text));
    else
        KEM_LOG_ERROR(Category(), "Could not take a CMCP packet of %u bytes", length);
    KemStringDestruct(&text);
}

// Appends ";tag=" and 8 random bytes as 16 upper-case hex digits, such as 0A and FF giving "0AFF".
// False, with nothing appended, when there are no random bytes.
bool KemCmcpSignalingStackAppendTag(KemString* string)
{
    uint8_t bytes[8];
    if (!KemRandomGetBytes(bytes, sizeof bytes))
        return false;
    char text[5 + 16 + 1];
    int n = snprintf(text, sizeof text, ";tag=");
    // n goes from 5 to 21 in steps of 2. The last byte is written at 19 with 3 characters left,
    // just enough for two digits and the NUL.
    for (uint8_t b : bytes)
        n += snprintf(text + n, sizeof text - n, "%02X", b);
    return KemStringAppendCStrLen(string, text, (uint32_t)n) != nullptr;
}

// Makes an entity of its own for one conversation over a session: a fresh tag on the remote URI
// keeps it apart from other entities of the same peer, and a second tag marks the local URI. The
// caller gets a reference and must remove it; null on any failure.
KemRemoteEntity* KemCmcpSignalingStackCreateTaggedRemote(KemCmcpSignalingStack* stack,
                                                         KemScipSessionHandle* session)
{
    if (!session)
        return nullptr;
    KemString uri;
    KemStringConstructDefault(&uri, stack->stringAllocator);
    KemRemoteEntity* remote = nullptr;
    if (session->ops->GetRemoteUri(session, &uri) && KemCmcpSignalingStackAppendTag(&uri))
        remote = KemProtocolStackGetOrCreateRemoteByTunnel(&stack->protocolStack, KemStringGetCStr(&uri), session);
    KemStringDestruct(&uri);
    if (!remote)
        return nullptr;
    KemString tag;
    KemStringConstructDefault(&tag, stack->stringAllocator);
    const bool tagged = KemCmcpSignalingStackAppendTag(&tag) &&
                        KemRemoteEntityAppendToLocalUri(remote, KemStringGetCStr(&tag));
    KemStringDestruct(&tag);
    if (!tagged)
    {
        // Gives back the reference just obtained, since an entity without its local tag is not
        // handed out.
        KemRemoteEntityRemoveReference(remote);
        return nullptr;
    }
    return remote;
}

// The session beneath an entity, or null when it has no tunnel or one of another kind. No
// reference is added; the one behind the result is the tunnel's.
KemScipSessionHandle* KemCmcpSignalingStackGetSession(KemCmcpSignalingStack*, KemRemoteEntity* remote)
{
    if (!remote)
        return nullptr;
    KemMutexLock(&remote->lock);
    KemRemoteEntityTunnel* base = remote->tunnel;
    KemMutexUnlock(&remote->lock);
    // The ops are compared before the cast, because only a tunnel with this table is a CmcpTunnel.
    if (!base || base->ops != &kTunnelOps)
        return nullptr;
    return reinterpret_cast<CmcpTunnel*>(base)->session;
}

// ---- Listeners ---------------------------------------------------------------------------

void KemCmcpSignalingStackSetMemberListener(KemCmcpSignalingStack* stack, void* listener)
{
    // Null is allowed and turns joins from peers off again; they are then answered with
    // NotImplemented.
    KemMutexLock(&stack->lock);
    stack->memberListener = listener;
    KemMutexUnlock(&stack->lock);
}

void KemCmcpSignalingStackSetSubscriberListener(KemCmcpSignalingStack* stack, void* listener)
{
    KemMutexLock(&stack->lock);
    stack->subscriberListener = listener;
    KemMutexUnlock(&stack->lock);
}

void* KemCmcpSignalingStackGetMemberListenerHandle(KemCmcpSignalingStack* stack)
{
    KemMutexLock(&stack->lock);
    void* l = stack->memberListener;
    KemMutexUnlock(&stack->lock);
    return l;
}

void* KemCmcpSignalingStackGetSubscriberListenerHandle(KemCmcpSignalingStack* stack)
{
    KemMutexLock(&stack->lock);
    void* l = stack->subscriberListener;
    KemMutexUnlock(&stack->lock);
    return l;
}

void KemCmcpSignalingStackSetServerDialogMakers(KemCmcpSignalingStack* stack, KemCmcpServerDialogFunc member,
                                                KemCmcpServerDialogFunc subscriber)
{
    // Both makers change under one lock, so a request never meets a half-made change. A null maker
    // makes the matching join or subscribe fail with UnknownDialog.
    KemMutexLock(&stack->lock);
    stack->memberMaker = member;
    stack->subscriberMaker = subscriber;
    KemMutexUnlock(&stack->lock);
}

// ---- Dialog table ------------------------------------------------------------------------

uint32_t KemCmcpSignalingStackNextDialogId(KemCmcpSignalingStack* stack)
{
    KemMutexLock(&stack->lock);
    const uint32_t id = stack->nextDialogId++;
    // After 4294967295 the counter would be 0, which is reserved, so it goes on with 1. An id
    // still in use after such a wrap is refused by KemCmcpSignalingStackAddDialog.
    if (stack->nextDialogId == 0)
        stack->nextDialogId = 1;
    KemMutexUnlock(&stack->lock);
    return id;
}

// Enters the dialog under its localId. False when the id is already taken or the insert fails; the
// owner's reference count is then unchanged.
bool KemCmcpSignalingStackAddDialog(KemCmcpSignalingStack* stack, KemCmcpDialog* dialog)
{
    KemMutexLock(&stack->lock);
    void* value = dialog;
    bool inserted = false;
    KemUnorderedNode_KemUint__KemVoidPtr* node =
        KemUnordered_KemUint__KemVoidPtrInsert(&stack->dialogs, &dialog->localId, &value, &inserted);
    const bool ok = inserted && node != KemUnordered_KemUint__KemVoidPtrEnd(&stack->dialogs);
    // The table's reference is added before the lock is dropped; otherwise a removal on another
    // thread could release it before it was taken.
    if (ok)
        KemRefCountedInitAddReference(dialog->owner);
    KemMutexUnlock(&stack->lock);
    return ok;
}

// On success the caller owns a reference on dialog->owner and must release it, as
// KemCmcpSignalingStackProcessCommand does.
KemCmcpDialog* KemCmcpSignalingStackFindDialog(KemCmcpSignalingStack* stack, uint32_t id)
{
    KemMutexLock(&stack->lock);
    KemUnorderedNode_KemUint__KemVoidPtr* node = KemUnordered_KemUint__KemVoidPtrFind(&stack->dialogs, &id);
    KemCmcpDialog* dialog = nullptr;
    if (node != KemUnordered_KemUint__KemVoidPtrEnd(&stack->dialogs))
    {
        dialog = static_cast<KemCmcpDialog*>(node->value.second);
        // Taken while the lock still keeps the entry in the table; after unlocking, a removal
        // could already have freed the dialog.
        KemRefCountedInitAddReference(dialog->owner);
    }
    KemMutexUnlock(&stack->lock);
    return dialog;
}

// Drops the table's reference only, so a dialog in use elsewhere lives on until its other
// references go. An unknown id is ignored, which makes a second removal harmless.
void KemCmcpSignalingStackRemoveDialog(KemCmcpSignalingStack* stack, uint32_t id)
{
    KemMutexLock(&stack->lock);
    KemUnorderedNode_KemUint__KemVoidPtr* node = KemUnordered_KemUint__KemVoidPtrFind(&stack->dialogs, &id);
    KemCmcpDialog* dialog = nullptr;
    if (node != KemUnordered_KemUint__KemVoidPtrEnd(&stack->dialogs))
    {
        dialog = static_cast<KemCmcpDialog*>(node->value.second);
        KemUnordered_KemUint__KemVoidPtrErase(&stack->dialogs, node);
    }
    KemMutexUnlock(&stack->lock);
    if (dialog)
        KemRefCountedInitRelease(dialog->owner);
}

uint32_t KemCmcpSignalingStackGetDialogCount(KemCmcpSignalingStack* stack)
{
    KemMutexLock(&stack->lock);
    const uint32_t n = (uint32_t)KemUnordered_KemUint__KemVoidPtrSize(&stack->dialogs);
    KemMutexUnlock(&stack->lock);
    return n;
}

// ---- Sending -----------------------------------------------------------------------------

KemTransaction* KemCmcpSignalingStackSendCommandsAtomic_(KemCmcpSignalingStack* stack, KemRemoteEntity* remote,
                                                         const KemCmcpCommand* commands, uint32_t count,
                                                         uint32_t atomic, KemTransactionCallback response,
                                                         void* context)
{
    // A request needs a target and at least one command; otherwise null is returned and nothing is
    // sent, so the response callback is not registered.
    if (!remote || !commands || count == 0)
        return nullptr;
    KemAllocator* a = stack->allocator;
    KemCmcpCommands document;
    if (!KemCmcpCommandsConstructCStr(&document, KemRemoteEntityGetLocalName(remote), commands, count,
                                      KEM_CMCP_PROTOCOL_VERSION, a))
        return nullptr;
    // 0 means that the attribute is left out of the document, not that it is written as 0.
    if (atomic)
        KemCmcpCommandsSetAtomic(&document, atomic);
    KemString text;
    KemStringConstructDefault(&text, stack->stringAllocator);
    KemTransaction* transaction = nullptr;
    KemRequest request;
    if (KemCmcpCommandsWrite(&document, false, true, &text) &&
        KemRequestConstructCStr(&request, KemStringGetCStr(&text), 0, a))
    {
        transaction = KemRemoteEntitySendRequest(remote, &request, response, context);
        if (transaction)
        {
            KEM_PROTOCOL_LOG_TEXT(KemLogLevelSent, Category(), KemStringGetCStr(&text), text.length);
            KemCmcpSignalingStackLogCommands_(&document, request.transactionId, true);
        }
        KemRequestDestruct(&request);
    }
    KemStringDestruct(&text);
    KemCmcpCommandsDestruct(&document);
    return transaction;
}

KemTransaction* KemCmcpSignalingStackSendCommands_(KemCmcpSignalingStack* stack, KemRemoteEntity* remote,
                                                   const KemCmcpCommand* commands, uint32_t count,
                                                   KemTransactionCallback response, void* context)
{
    return KemCmcpSignalingStackSendCommandsAtomic_(stack, remote, commands, count, 0, response, context);
}

// ---- Receiving ---------------------------------------------------------------------------

void KemCmcpSignalingStackProcessRequest(KemProtocolStack*, KemRemoteEntity* remote, KemTransaction* transaction,
                                         const KemRequest* request, void* userData)
{
    KemCmcpSignalingStack* stack = static_cast<KemCmcpSignalingStack*>(userData);
    const char* body = KemRequestGetBodyCStr(request);
    // A missing or empty body is treated like one that does not parse: the transaction still gets
    // an answer, a null response.
    KemCmcpCommands* commands = body && *body ? KemCmcpCommandsParse(body, stack->allocator) : nullptr;
    if (!commands)
    {
        KEM_LOG_ERROR(Category(), "Could not parse request %u", KemTransactionGetId(transaction));
        KemRemoteEntitySendResponse(remote, nullptr, transaction);
        return;
    }
    KEM_PROTOCOL_LOG_TEXT(KemLogLevelReceived, Category(), body, -1);
    KemCmcpSignalingStackLogCommands_(commands, KemTransactionGetId(transaction), false);
    KemCmcpSignalingStackProcessCommands(commands, stack, remote, transaction);
    // The commands and the sender's name passed to the dialogs live in this document, so a dialog
    // that needs them later must copy them before its ProcessCommand returns.
    KemCmcpCommandsFree(commands);
}

void KemCmcpSignalingStackProcessCommands(const KemCmcpCommands* commands, KemCmcpSignalingStack* stack,
                                          KemRemoteEntity* remote, KemTransaction* transaction)
{
    if (!KemCmcpCommandsIsVersionSupported(commands))
    {
        KEM_LOG_ERROR(Category(), "Invalid CMCP version used by %s", KemRemoteEntityGetUri(remote));
        KemRemoteEntitySendResponse(remote, nullptr, transaction);
        return;
    }
    const uint32_t atomic = KemCmcpCommandsHasAtomic(commands) ? commands->atomic : 0;
    // With 2 or 3 the first failing command ends the loop. If the second of three fails, two
    // replies go out, the second with the error, and the third command is not run; nothing here
    // undoes the first.
    const bool stopAtFailure = atomic == 2 || atomic == 3;
    const char* from = KemStringGetCStr(&commands->from);
    KemVector_KemCmcpReply replies;
    KemVector_KemCmcpReplyConstructDefault(&replies, stack->allocator);
    for (const KemCmcpCommand* c = commands->command.begin; c != commands->command.end; ++c)
    {
        const uint32_t before = KemVector_KemCmcpReplySize(&replies);
        const bool ok = KemCmcpSignalingStackProcessCommand(stack, from, remote, c, &replies);
        // An unchanged size is the sign of a lost reply; the return value cannot tell this, as it
        // is also false for a command that was answered with an error.
        if (KemVector_KemCmcpReplySize(&replies) == before)
        {
            // A reply that could not be kept: the document cannot be answered truthfully.
            KemVector_KemCmcpReplyDestruct(&replies);
            KemRemoteEntitySendResponse(remote, nullptr, transaction);
            return;
        }
        if (!ok && stopAtFailure)
            break;
    }
    // One kind labels all replies in the log, so for a request with several commands the log names
    // the first one throughout.
    const uint32_t firstKind =
        commands->command.begin != commands->command.end ? commands->command.begin->body.kind : 0;
    SendReplies(stack, remote, transaction, &replies, firstKind);
    KemVector_KemCmcpReplyDestruct(&replies);
}

// Finds or makes the dialog for one command, lets it handle the command and appends one reply. Ids
// are seen from the sender's side: a join with local 7 may create our dialog 3, the reply then
// carries 7 and 3, and later commands with local 7 and remote 3 find dialog 3 again. True only
// when the reply was stored with result Ok.
bool KemCmcpSignalingStackProcessCommand(KemCmcpSignalingStack* stack, const char* from, KemRemoteEntity* remote,
                                         const KemCmcpCommand* command, KemVector_KemCmcpReply* replies)
{
    KemAllocator* a = stack->allocator;
    const KemProtocolDialogId* id = &command->base.dialogId;
    const uint32_t senderId = id->local;
    const uint32_t kind = command->body.kind;
    KemCmcpDialog* dialog = nullptr;
    if (KemProtocolDialogIdHasRemote(id))
    {
        dialog = KemCmcpSignalingStackFindDialog(stack, id->remote);
        if (!dialog)
            return AppendErrorReply(command, KemCmcpResultUnknownDialog, replies, a);
        KemMutexLock(&stack->lock);
        // Checked and filled in under one lock, so that of two commands arriving together only one
        // can settle the peer's id. After that a command with another sender id is refused.
        if (dialog->remoteId == 0)
            dialog->remoteId = senderId;
        const bool match = dialog->remoteId == senderId;
        KemMutexUnlock(&stack->lock);
        if (!match)
        {
            KemRefCountedInitRelease(dialog->owner);
            return AppendErrorReply(command, KemCmcpResultUnknownDialog, replies, a);
        }
    }
    else
    {
        const bool join = kind == KEMCMCPCOMMANDBODY_conferenceJoin;
        // Only a join or a subscribe may open a dialog; anything else without our id has nothing
        // to act on.
        if (!join && kind != KEMCMCPCOMMANDBODY_subscribe)
            return AppendErrorReply(command, KemCmcpResultUnknownDialog, replies, a);
        KemMutexLock(&stack->lock);
        const void* listener = join ? stack->memberListener : stack->subscriberListener;
        KemCmcpServerDialogFunc make = join ? stack->memberMaker : stack->subscriberMaker;
        KemMutexUnlock(&stack->lock);
        if (!listener)
            return AppendErrorReply(command, KemCmcpResultNotImplemented, replies, a);
        // Called after the lock is dropped, since a maker that takes an id or adds its dialog
        // needs that lock. It must return the dialog with a reference for this method, which is
        // released at the end just like the one from the look-up.
        dialog = make ? make(stack, remote) : nullptr;
        if (!dialog)
            return AppendErrorReply(command, KemCmcpResultUnknownDialog, replies, a);
        KemCmcpDialogSetRemoteId(dialog, senderId);
    }
    KemProtocolDialogId replyId;
    KemProtocolDialogIdConstruct(&replyId, KemCmcpDialogGetRemoteId(dialog), a);
    KemProtocolDialogIdSetRemote(&replyId, dialog->localId);
    KemCmcpReply reply;
    // The reply starts as Ok and the dialog changes the result if it fails; a dialog without a
    // ProcessCommand op leaves it at Ok.
    const bool built = KemCmcpReplyConstruct(&reply, &replyId, KemCmcpResultOk, a) != nullptr;
    KemProtocolDialogIdDestruct(&replyId);
    bool ok = false;
    if (built)
    {
        if (dialog->ops && dialog->ops->ProcessCommand)
            dialog->ops->ProcessCommand(dialog, from, command, &reply);
        // Both conditions matter: a reply that was not stored leaves the list as it was, which
        // makes the caller answer the whole request with a null response.
        ok = KemVector_KemCmcpReplyPushBack(replies, &reply) && reply.result == KemCmcpResultOk;
        KemCmcpReplyDestruct(&reply);
    }
    KemRefCountedInitRelease(dialog->owner);
    return ok;
}

// ---- Logging -----------------------------------------------------------------------------

const char* KemCmcpCommandKindElementName(uint32_t kind)
{
    static const char kPrefix[] = "KEMCMCPCOMMANDBODY_";
    const char* name = KemCmcpCommandBodyKindName(kind);
    // Cuts the prefix off by pointing past it, so KEMCMCPCOMMANDBODY_conferenceJoin gives
    // "conferenceJoin" with nothing to free. A name without the prefix is returned whole.
    return strncmp(name, kPrefix, sizeof kPrefix - 1) == 0 ? name + sizeof kPrefix - 1 : name;
}

void KemCmcpSignalingStackLogCommands_(const KemCmcpCommands* commands, uint32_t requestNumber, bool sending)
{
    const int category = Category();
    // Asked once up front, so the walk over the commands costs nothing when information messages
    // are not wanted.
    if (!KemLogMayWant(KemLogLevelInfo, category))
        return;
    for (const KemCmcpCommand* c = commands->command.begin; c != commands->command.end; ++c)
        KEM_LOG_INFO(category, "%s Request %u <%s>", sending ? "--->" : "<---", requestNumber,
                     KemCmcpCommandKindElementName(c->body.kind));
}

void KemCmcpSignalingStackLogReplies_(const KemCmcpReplies* replies, uint32_t requestNumber, uint32_t commandKind,
                                      bool sending)
{
    const int category = Category();
    // A version mismatch takes the place of the reply list, so there are no results to log; both
    // versions are logged as one error.
    if (replies->content.kind == KEMCMCPREPLIESCONTENT_versionMismatch)
    {
        KEM_LOG_ERROR(category, "Version mismatch: Local = %u, %s = %u", (uint32_t)KEM_CMCP_PROTOCOL_VERSION,
                      KemStringGetCStr(&replies->from), replies->content.value.versionMismatch.currentVersion);
        return;
    }
    const KemVector_KemCmcpReply* list = KemCmcpRepliesContentGetReply(&replies->content);
    if (!list)
        return;
    for (const KemCmcpReply* r = list->begin; r != list->end; ++r)
    {
        // Failed results are logged as errors, so they still show when the log is limited to
        // errors.
        const int level = KemCmcpResultIsSuccess(r->result) ? KemLogLevelInfo : KemLogLevelError;
        KEM_LOG(level, category, "%s Response %u <%s>: %s", sending ? "--->" : "<---", requestNumber,
                KemCmcpCommandKindElementName(commandKind), KemCmcpResultToString(r->result));
    }
}
