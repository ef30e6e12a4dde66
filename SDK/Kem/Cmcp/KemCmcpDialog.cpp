/*
 * Sends a single command on a dialog and turns the later answer into one handler call. What the
 * answer needs travels in a heap record handed to the transaction as callback data. The sending
 * side allocates that record and takes a reference on the dialog's owner, and the response side
 * gives both back. Each transaction must therefore reach KemCmcpDialogProcessResponse exactly
 * once.
 */
#include "Cmcp/KemCmcpDialog.h"

#include "Os/KemLog.h"
#include "ProtocolStack/KemPacketEnvelope.h"
#include "ProtocolStack/KemProtocolLogMask.h"

namespace
{
struct ResponseContext
{
    KemCmcpDialog* dialog;
    uint32_t kind;
    KemCmcpDialogResponseHandler handler;
};
} // namespace

KemTransaction* KemCmcpDialogSendCommand(KemCmcpDialog* dialog, const KemCmcpCommandBody* body,
                                         KemCmcpDialogResponseHandler handler)
{
    const uint32_t kind = KemCmcpCommandBodyGetKind(body);
    const uint32_t remoteId = KemCmcpDialogGetRemoteId(dialog);
    // A remote id of 0 means the peer's id is not known yet. Only the two kinds that can open a
    // dialog may go out without one.
    if (remoteId == 0 && kind != KEMCMCPCOMMANDBODY_conferenceJoin && kind != KEMCMCPCOMMANDBODY_subscribe)
    {
        KEM_LOG_ERROR(KemCmcpSignalingGetLogCategory(), "%s missing remote dialog ID",
                      KemCmcpCommandKindElementName(kind));
        return nullptr;
    }
    KemCmcpSignalingStack* stack = dialog->stack;
    KemAllocator* a = stack->allocator;
    KemProtocolDialogId id;
    KemProtocolDialogIdConstruct(&id, dialog->localId, a);
    if (remoteId != 0)
        KemProtocolDialogIdSetRemote(&id, remoteId);
    KemCmcpCommand command;
    const bool built = KemCmcpCommandConstruct(&command, &id, body, a) != nullptr;
    // Destructed before the result is checked, so the failure path has nothing left to release.
    KemProtocolDialogIdDestruct(&id);
    if (!built)
        return nullptr;
    ResponseContext* context = static_cast<ResponseContext*>(KemAllocatorAllocate(a, sizeof(ResponseContext)));
    KemTransaction* transaction = nullptr;
    if (context)
    {
        context->dialog = dialog;
        context->kind = kind;
        context->handler = handler;
        // Taken before the send, so the owner is already held whenever the callback runs.
        KemRefCountedInitAddReference(dialog->owner);
        transaction = KemCmcpSignalingStackSendCommands_(stack, dialog->remote, &command, 1,
                                                         &KemCmcpDialogProcessResponse, context);
        if (!transaction)
        {
            // Without a transaction no callback will clean up, so the record and the reference are
            // given back here.
            KemAllocatorDeallocate(a, context, sizeof(ResponseContext));
            KemRefCountedInitRelease(dialog->owner);
        }
    }
    KemCmcpCommandDestruct(&command);
    return transaction;
}

void KemCmcpDialogProcessResponse(KemTransaction* transaction, const KemResponse* response, void* data)
{
    ResponseContext* context = static_cast<ResponseContext*>(data);
    KemCmcpDialog* dialog = context->dialog;
    KemCmcpSignalingStack* stack = dialog->stack;
    const int category = KemCmcpSignalingGetLogCategory();
    KemCmcpReplies* replies = nullptr;
    const KemCmcpReply* first = nullptr;
    if (response)
    {
        const char* body = KemResponseGetBodyCStr(response);
        if (body && *body)
        {
            KEM_PROTOCOL_LOG_TEXT(KemLogLevelReceived, category, body, -1);
            replies = KemCmcpRepliesParse(body, stack->allocator);
        }
        const KemVector_KemCmcpReply* list = replies ? KemCmcpRepliesContentGetReply(&replies->content) : nullptr;
        if (list && list->begin != list->end)
        {
            KemCmcpSignalingStackLogReplies_(replies, KemTransactionGetId(transaction), context->kind, false);
            // Points into replies, which is why they are freed only after the handler has
            // returned. A handler must copy whatever it wants to keep.
            first = list->begin;
        }
    }
    if (!first)
        KEM_LOG_ERROR(category, "%s response received for %s. (Request %u)", response ? "Bogus" : "No",
                      KemCmcpCommandKindElementName(context->kind), KemTransactionGetId(transaction));
    // The last argument is true only without a response. One with an empty or unreadable body
    // gives a null reply and false.
    if (context->handler)
        context->handler(dialog, first, transaction, !first && !response);
    if (replies)
        KemCmcpRepliesFree(replies);
    // The owner is read out first and released last, because that release may destroy the dialog.
    KemRefCountedInit* owner = dialog->owner;
    KemAllocatorDeallocate(stack->allocator, context, sizeof(ResponseContext));
    KemRefCountedInitRelease(owner);
}
