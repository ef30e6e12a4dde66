/*
 * Turns subscribe and publish commands that carry no remote dialog number into server-side dialog
 * objects before the stack routes the document. The handler makes and addresses the objects, lets
 * KemScipSignalingStackProcessCommands deliver the commands, and then removes those still in their
 * new state. The made array keeps a reference to each object across that routing, so its state and
 * number can still be read afterwards. The listener, dialog and object locks are taken one after
 * another here, not nested.
 */
#include "Signaling/KemScipSubscriptionRouter.h"

#include "Os/KemLog.h"
#include "ProtocolStack/KemPacketEnvelope.h"
#include "ProtocolStack/KemProtocolLogMask.h"
#include "Signaling/KemScipPublication.h"
#include "Signaling/KemScipSubscription.h"
#include "Signaling/KemScipVersion.h"

namespace
{
constexpr uint32_t kMaxNew = 16; // new server objects of one document taken at most

// Any kind but subscribe is taken as publish, so the caller tests the kind first. The answer holds
// for the moment of the call, as the lock is released on return.
bool Listening(KemScipSignalingStack* stack, uint32_t kind)
{
    KemMutexGuard g(&stack->listenerLock);
    return kind == KEMSCIPCOMMANDBODY_subscribe ? stack->subscriptionListener != nullptr
                                                : stack->publicationListener != nullptr;
}

// The flag alone picks the cast, so it must be the one stored when the entry was made.
bool StillNew(KemScipDialogEntry* entry, bool subscription)
{
    if (subscription)
    {
        KemScipServerSubscription* s = reinterpret_cast<KemScipServerSubscription*>(entry);
        KemMutexGuard g(&s->lock);
        return s->state == KemScipServerSubscriptionStateNew;
    }
    KemScipServerPublication* p = reinterpret_cast<KemScipServerPublication*>(entry);
    KemMutexGuard g(&p->lock);
    return p->state == KemScipServerPublicationStateNew;
}
} // namespace

void KemScipSubscriptionRouterInstall(KemScipSignalingStack* stack)
{
    KemProtocolStackSetRequestHandler(&stack->protocolStack, &KemScipSubscriptionRouterProcessRequest);
}

void KemScipSubscriptionRouterProcessRequest(KemProtocolStack*, KemRemoteEntity* remote,
                                             KemTransaction* transaction, const KemRequest* request,
                                             void* userData)
{
    KemScipSignalingStack* stack = static_cast<KemScipSignalingStack*>(userData);
    const int category = KemScipSignalingGetLogCategory();
    const char* body = KemRequestGetBodyCStr(request);
    // A missing or empty body skips the parser and gets the same answer as text that does not
    // parse.
    KemScipCommands* commands = body && *body ? KemScipCommandsParseCStr(body, stack->allocator) : nullptr;
    if (!commands)
    {
        KEM_LOG_ERROR(category, "Could not parse request %u", KemTransactionGetId(transaction));
        KemRemoteEntitySendResponse(remote, nullptr, transaction);
        return;
    }
    KEM_PROTOCOL_LOG_TEXT(KemLogLevelReceived, category, body, -1);
    KemScipSignalingStackLogCommands_(commands, KemTransactionGetId(transaction), false);
    KemScipDialogEntry* made[kMaxNew];
    bool subscription[kMaxNew];
    uint32_t count = 0;
    if (KemScipCommandsIsVersionSupported(commands))
    {
        // The limit counts objects made, not commands looked at; commands after the sixteenth
        // object stay unchanged and are still routed.
        for (KemScipCommand* c = commands->command.begin; c != commands->command.end && count < kMaxNew; ++c)
        {
            const uint32_t kind = c->body.kind;
            KemProtocolDialogId* id = &c->base.dialogId;
            if (KemProtocolDialogIdHasRemote(id) ||
                (kind != KEMSCIPCOMMANDBODY_subscribe && kind != KEMSCIPCOMMANDBODY_publish) ||
                !Listening(stack, kind))
                continue;
            KemScipDialogEntry* entry = kind == KEMSCIPCOMMANDBODY_subscribe
                                            ? KemScipServerSubscriptionCreateIncoming(stack, remote)
                                            : KemScipServerPublicationCreateIncoming(stack, remote);
            if (!entry)
                continue;
            KemMutexLock(&stack->dialogLock);
            // The sender's local number is this end's peer number: a command with local 4 and no
            // remote gives peerNumber 4.
            entry->peerNumber = id->local;
            KemMutexUnlock(&stack->dialogLock);
            // Addressed to the new dialog from now on, the stack's routing finds it.
            KemProtocolDialogIdSetRemote(id, entry->localNumber);
            subscription[count] = kind == KEMSCIPCOMMANDBODY_subscribe;
            made[count++] = entry;
        }
    }
    KemScipSignalingStackProcessCommands(stack, remote, transaction, commands);
    for (uint32_t i = 0; i < count; ++i)
    {
        // One whose command was never processed (an atomic document stopped before it)
        // leaves the table.
        if (StillNew(made[i], subscription[i]))
            KemScipSignalingStackRemoveDialog(stack, made[i]->localNumber);
        // Released last, because the state test and the removal above still read the entry.
        KemScipDialogEntryRemoveReference(made[i]);
    }
    KemScipCommandsDelete(commands);
}
