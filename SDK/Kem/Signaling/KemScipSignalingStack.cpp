// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Signaling/KemScipSignalingStack.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "Os/KemInit.h"
#include "Os/KemLog.h"
#include "Os/KemOs.h"
#include "Os/KemUtils.h"
#include "ProtocolStack/KemPacketEnvelope.h"
#include "ProtocolStack/KemProtocolLogMask.h"
#include "ProtocolStack/KemProtocolResult.h"
#include "Signaling/KemScipSessionDialog.h"
#include "Signaling/KemScipVersion.h"
#include "Transport/KemTransport.h"
#include "Transport/KemTransportManager.h"

namespace
{
// Turns SCIP commands into request documents, and incoming request documents into routed commands
// and one replies document. A received request runs from ProcessRequest (parse, log) to
// ProcessCommands (version, loop, document), which calls ProcessCommand for each command and
// SendReplies at the end. Both directions meet in the dialog table: AddDialog gives a dialog its
// number, and later commands are matched to it by that number. A dialog lives by its reference
// count, with one reference held by the table and one by whoever is using it. Listeners and
// parameter changes belong before Start; the stack must be constructed before anything else and
// destructed last.
constexpr uint32_t kDialogBuckets = 16;
constexpr int32_t kResultOk = 200;
constexpr int32_t kResultUnknownDialog = 404;
constexpr int32_t kResultServerError = 500;
constexpr int32_t kResultNotImplemented = 501;

bool CategoriesInitialize()
{
    // Asking for a category registers it, so this both creates the two categories and reports
    // failure: a negative number from either one fails the module start.
    return KemScipSignalingGetLogCategory() >= 0 && KemScipSessionDialogGetLogCategory() >= 0;
}

// Both module functions pass this table, so a module added here is started and stopped together
// with the others. The categories come last because they rest on the modules above them, and they
// have no stop function.
const KemInitTableEntry kTable[] = {
    {KemUtilsInitialize, KemUtilsUninitialize},
    {KemOsInitialize, KemOsUninitialize},
    {KemTransportInitialize, KemTransportUninitialize},
    {KemProtocolStackInitialize, KemProtocolStackUninitialize},
    {CategoriesInitialize, nullptr},
};
// Shared by initialize and uninitialize so that nested starts are counted; calls to the two must
// be balanced.
int g_counter = 0;

int Category()
{
    return KemScipSignalingGetLogCategory();
}

uint32_t HashNumber(const uint32_t* n)
{
    // Dialog numbers are handed out consecutively, so the number itself already differs between
    // neighbours and needs no mixing.
    return *n;
}

const char* KindName(uint32_t kind)
{
    // An array rather than a pointer, so that sizeof gives the text's length plus its terminator.
    // The prefix has 19 characters, sizeof is 20, and "KEMSCIPCOMMANDBODY_subscribe" is therefore
    // logged as "subscribe". A name without the prefix is returned whole.
    static const char kPrefix[] = "KEMSCIPCOMMANDBODY_";
    const char* name = KemScipCommandBodyKindToString(kind);
    return strncmp(name, kPrefix, sizeof kPrefix - 1) == 0 ? name + sizeof kPrefix - 1 : name;
}

// The reply of one command to an unknown dialog, an unknown body and the like: the
// command's own dialog id and the code. False when memory runs out.
bool ErrorReply(const KemScipCommand* command, int32_t result, KemScipReply* reply, KemAllocator* a)
{
    return KemScipReplyConstruct(reply, &command->base.dialogId, result, a) != nullptr;
}

// Routes one command; reply is constructed on success. False when memory runs out.
bool ProcessCommand(KemScipSignalingStack* stack, KemRemoteEntity* remote, const char* from,
                    const KemScipCommand* command, KemScipReply* reply)
{
    // The reply is built with the stack's allocator, and the caller must destruct it after a true
    // result. After false there is no reply to destruct.
    KemAllocator* a = stack->allocator;
    const KemProtocolDialogId* id = &command->base.dialogId;
    const uint32_t kind = command->body.kind;
    // Tested before the dialog lookup, so a body that is not understood gets 501 even when its
    // dialog number is unknown too.
    if (kind == KEMSCIPCOMMANDBODY_unparsed || kind == 0)
        return ErrorReply(command, kResultNotImplemented, reply, a);
    KemScipDialogEntry* dialog = nullptr;
    // The numbers are seen from the sender: id->remote is this side's dialog number and id->local
    // is the peer's. A command with local 7 and remote 3 is looked up as dialog 3, whose
    // peerNumber must be 7.
    if (KemProtocolDialogIdHasRemote(id))
    {
        // Returns with a reference, so each way out below has to release it once.
        dialog = KemScipSignalingStackFindDialog(stack, id->remote);
        if (!dialog)
            return ErrorReply(command, kResultUnknownDialog, reply, a);
        uint32_t expected = 0;
        KemMutexLock(&stack->dialogLock);
        // A dialog begun from this side does not know the peer's number at first; the first
        // command that reaches it supplies the number, and later commands must carry the same one.
        // Test and store share one lock hold, so two commands cannot both claim an empty
        // peerNumber.
        if (dialog->peerNumber == 0)
            dialog->peerNumber = id->local;
        // Copied under the lock so that the comparison, the release and the reply can happen after
        // unlocking.
        expected = dialog->peerNumber;
        KemMutexUnlock(&stack->dialogLock);
        // A number in the table with the wrong peer number gets the same 404 as a number that is
        // not in the table, and the dialog never sees the command.
        if (expected != id->local)
        {
            KemScipDialogEntryRemoveReference(dialog);
            return ErrorReply(command, kResultUnknownDialog, reply, a);
        }
    }
    else
    {
        switch (kind)
        {
        case KEMSCIPCOMMANDBODY_sessionInitiate:
        {
            // Function and user data are read as a pair in one lock hold, and the lock is dropped
            // before the call, so the function may itself use the setters or the dialog table.
            KemMutexLock(&stack->listenerLock);
            KemScipIncomingSessionFunc make = stack->incomingSession;
            void* data = stack->incomingSessionData;
            KemMutexUnlock(&stack->listenerLock);
            if (!make)
                return ErrorReply(command, kResultNotImplemented, reply, a);
            // The returned reference is the one released at the end of this method. The function
            // should have put the dialog in the table with AddDialog, since that assigns the
            // localNumber sent back below and lets later commands find the dialog.
            dialog = make(stack, remote, command, data);
            if (!dialog)
                return ErrorReply(command, kResultServerError, reply, a);
            break;
        }
        case KEMSCIPCOMMANDBODY_subscribe:
        case KEMSCIPCOMMANDBODY_publish:
        {
            KemMutexLock(&stack->listenerLock);
            // The listener is tested for presence and not called. With one set the answer is 404,
            // without one 501.
            const bool listening = kind == KEMSCIPCOMMANDBODY_subscribe ? stack->subscriptionListener != nullptr
                                                                        : stack->publicationListener != nullptr;
            KemMutexUnlock(&stack->listenerLock);
            // The dialogs that would take them arrive with the subscription and publication
            // objects; until then a listener alone cannot make one.
            return ErrorReply(command, listening ? kResultUnknownDialog : kResultNotImplemented, reply, a);
        }
        // Any other command needs an existing dialog, so one that arrives without a dialog number
        // is answered as if the dialog were unknown.
        default:
            return ErrorReply(command, kResultUnknownDialog, reply, a);
        }
        KemMutexLock(&stack->dialogLock);
        // Stored after the incoming-session function has returned; that function must take the
        // peer's number from the command, not from the entry.
        dialog->peerNumber = id->local;
        KemMutexUnlock(&stack->dialogLock);
    }
    // The reply keeps the sender's view of the numbers: local is the peer's, remote is this
    // side's. For a sessionInitiate with local 7 that became dialog 3, the reply carries local 7
    // and remote 3, which is how the peer learns the number to address from then on.
    KemProtocolDialogId replyId;
    KemProtocolDialogIdConstruct(&replyId, dialog->peerNumber, a);
    KemProtocolDialogIdSetRemote(&replyId, dialog->localNumber);
    const bool ok = KemScipReplyConstruct(reply, &replyId, kResultOk, a) != nullptr;
    KemProtocolDialogIdDestruct(&replyId);
    // The 200 reply is built first, so a dialog is not run when there is no memory to answer. No
    // lock is held here, and the reference taken above keeps the entry alive even if process
    // removes the dialog from the table. With a null process the reply stays 200.
    if (ok && dialog->process)
        dialog->process(dialog, from, command, reply);
    KemScipDialogEntryRemoveReference(dialog);
    return ok;
}

// Writes a document with writer, logs it at SENT and sends it as the response; the
// transaction reference is taken over. False when nothing was sent.
bool SendReplies(KemScipSignalingStack* stack, KemRemoteEntity* remote, KemTransaction* transaction,
                 const KemScipReplies* replies, uint32_t commandKind)
{
    // Empty until the document is written; it must outlive the response and the log call, which
    // both use its characters.
    KemString text;
    KemStringConstructDefault(&text, stack->allocator);
    KemResponse response;
    bool sent = false;
    if (KemScipRepliesWriteDocument(replies, false, true, &text) &&
        KemResponseConstructCStr(&response, KemStringGetCStr(&text), 0, stack->allocator))
    {
        // Read before sending, because the send takes over the transaction reference and the
        // handle must not be used after it.
        const uint32_t id = KemTransactionGetId(transaction);
        sent = KemRemoteEntitySendResponse(remote, &response, transaction);
        // Marks the reference as gone whether or not the send succeeded, so the fallback below
        // cannot answer the same transaction twice.
        transaction = nullptr;
        if (sent)
        {
            KEM_PROTOCOL_LOG_TEXT(KemLogLevelSent, Category(), KemStringGetCStr(&text), text.length);
            KemScipSignalingStackLogReplies_(replies, id, commandKind, true);
        }
        KemResponseDestruct(&response);
    }
    // Still set only when the text or the response could not be built. The null response then
    // hands the reference over, so the transaction is not left open.
    if (transaction)
        KemRemoteEntitySendResponse(remote, nullptr, transaction);
    KemStringDestruct(&text);
    return sent;
}
} // namespace

bool KemScipSignalingInitialize()
{
    return KemInitTableInitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter);
}

void KemScipSignalingUninitialize()
{
    KemInitTableUninitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter);
}

KEM_LOG_CATEGORY(KemScipSignalingGetLogCategory, "KemScipSignaling", "SCIP Signaling Stack")

KemScipSignalingStack* KemScipSignalingStackConstruct(KemScipSignalingStack* stack, KemTimerManager* timerManager,
                                                      KemAllocator* allocator)
{
    stack->timerManager = timerManager;
    stack->allocator = allocator;
    // With -1, AddListener leaves the socket's precedence untouched.
    stack->listenerPrecedence = -1;
    // Numbering starts at 1 because 0 stands for "not known yet" in a dialog entry.
    stack->nextDialogNumber = 1;
    stack->subscriptionListener = nullptr;
    stack->publicationListener = nullptr;
    stack->incomingSession = nullptr;
    stack->incomingSessionData = nullptr;
    if (!KemMutexConstruct(&stack->dialogLock))
        return nullptr;
    if (!KemMutexConstruct(&stack->listenerLock))
    {
        KemMutexDestruct(&stack->dialogLock);
        return nullptr;
    }
    // The stack passes itself as the user data that ProcessRequest later casts back, so it must
    // stay at the same address until it is destructed. From here on each failure path undoes the
    // steps already done, in reverse order.
    if (!KemProtocolStackConstruct(&stack->protocolStack, timerManager, stack, allocator))
    {
        KemMutexDestruct(&stack->listenerLock);
        KemMutexDestruct(&stack->dialogLock);
        return nullptr;
    }
    // Set before the stack can be started, so the first request already finds its handler.
    KemProtocolStackSetRequestHandler(&stack->protocolStack, &KemScipSignalingStackProcessRequest);
    // The defaults must be filled in first, since they would overwrite the sendDelay values set
    // below.
    KemProtocolStackReliableParamsConstructDefault(&stack->reliableParams);
    KemProtocolStackUnreliableParamsConstructDefault(&stack->unreliableParams);
    // Requests and responses leave at once instead of being gathered.
    stack->reliableParams.sendDelay = 0;
    stack->unreliableParams.sendDelay = 0;
    KemVector_KemUriConstructDefault(&stack->listenerAddresses, allocator);
    if (!KemUnordered_KemUint__KemVoidPtrConstruct(&stack->dialogs, &HashNumber, kDialogBuckets, allocator,
                                                   allocator))
    {
        KemVector_KemUriDestruct(&stack->listenerAddresses);
        KemProtocolStackDestruct(&stack->protocolStack);
        KemMutexDestruct(&stack->listenerLock);
        KemMutexDestruct(&stack->dialogLock);
        return nullptr;
    }
    return stack;
}

void KemScipSignalingStackDestruct(KemScipSignalingStack* stack)
{
    // Comes first so that requests stop reaching the table and the locks while they are being
    // taken apart.
    KemProtocolStackStop(&stack->protocolStack);
    for (;;)
    {
        // Takes out one entry per round and starts again from the beginning, since the table may
        // change while the lock is free. The reference is dropped after unlocking because it may
        // be the last one, and the entry's destroy function may call back into the stack, for
        // instance RemoveDialog, which takes this same lock.
        KemMutexLock(&stack->dialogLock);
        KemUnorderedNode_KemUint__KemVoidPtr* n = KemUnordered_KemUint__KemVoidPtrBegin(&stack->dialogs);
        if (n == KemUnordered_KemUint__KemVoidPtrEnd(&stack->dialogs))
        {
            KemMutexUnlock(&stack->dialogLock);
            break;
        }
        KemScipDialogEntry* entry = static_cast<KemScipDialogEntry*>(n->value.second);
        KemUnordered_KemUint__KemVoidPtrErase(&stack->dialogs, n);
        KemMutexUnlock(&stack->dialogLock);
        KemScipDialogEntryRemoveReference(entry);
    }
    KemUnordered_KemUint__KemVoidPtrDestruct(&stack->dialogs);
    KemVector_KemUriDestruct(&stack->listenerAddresses);
    KemProtocolStackDestruct(&stack->protocolStack);
    KemMutexDestruct(&stack->listenerLock);
    KemMutexDestruct(&stack->dialogLock);
}

void KemScipSignalingStackSetListenerPrecedence(KemScipSignalingStack* stack, int32_t value)
{
    stack->listenerPrecedence = value;
}

bool KemScipSignalingStackAddListener(KemScipSignalingStack* stack, const KemUri* uri,
                                      const KemTransportAddress* localAddress)
{
    if (!uri || !localAddress || !localAddress->transport)
        return false;
    KemTransport* transport = localAddress->transport;
    // A working copy, because the port may be filled in below while the caller's uri stays as it
    // was.
    KemUri named;
    if (!KemUriConstructCopy(&named, uri))
        return false;
    // Chosen by the transport, not by the URI, so both parameter sets must be final before the
    // listener is added.
    const KemProtocolStackParams* params =
        KemTransportIsReliable(transport) ? &stack->reliableParams : &stack->unreliableParams;
    KemString name;
    KemStringConstructDefault(&name, stack->allocator);
    // Stays null when the transport cannot be registered as well as when the listener cannot be
    // made, so one error path serves both.
    KemTransportSocket* socket = nullptr;
    if (KemProtocolStackAddTransport(&stack->protocolStack, transport, params))
    {
        // The name is fixed when the socket exists, so a port chosen by the system is in it.
        KemUriToString(&named, &name);
        socket = KemProtocolStackAddListener(&stack->protocolStack, KemStringGetCStr(&name), transport, localAddress);
    }
    if (!socket)
    {
        // Formats the caller's uri, so the message shows the address that was asked for.
        char where[300];
        KemUriFormatAddress(uri, where, sizeof where);
        KEM_LOG_ERROR(Category(), "Could not bind to SCIP signaling address %s. (Port in use?)", where);
        KemStringDestruct(&name);
        KemUriDestruct(&named);
        return false;
    }
    // Port 0 lets the system choose, so the real port has to be read back from the socket;
    // otherwise the listener's name and the stored URI would give peers a port they cannot reach.
    if (named.port == 0)
    {
        KemTransportAddress bound;
        if (KemTransportSocketGetLocalAddress(socket, &bound))
        {
            uint32_t port = 0;
            if (bound.presence & KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS)
                port = bound.socketAddress.port;
            else
            {
                // A layered transport keeps its lower address to itself; its text ends in the port.
                char text[128] = "";
                KemTransportAddressGetAddressAsStr(&bound, text, sizeof text);
                // The last colon is searched for because the host part may contain colons itself.
                // Text ending in ":5061" gives 5061; text without a colon, or without digits after
                // it, gives 0, and the URI then keeps port 0.
                const char* colon = strrchr(text, ':');
                port = colon ? (uint32_t)strtoul(colon + 1, nullptr, 10) : 0;
            }
            if (port)
            {
                named.port = port;
                // Drops the prepared host-and-port text, which would still hold the old port.
                named.hostPortValid = 0;
                // The text is written anew, so the old name has to go first.
                KemStringClear(&name);
                if (KemUriToString(&named, &name))
                    KemProtocolStackRenameListener(&stack->protocolStack, socket, KemStringGetCStr(&name));
            }
            KemTransportAddressDestruct(&bound);
        }
    }
    KEM_LOG_INFO(Category(), "Added listener: %s", KemStringGetCStr(&name));
    // Read when the listener is added; sockets that already exist are not changed by a later
    // SetListenerPrecedence.
    if (stack->listenerPrecedence != -1)
        KemTransportSocketSetPrecedence(socket, stack->listenerPrecedence);
    // Stored last, when the port is settled, so GetListenerAddresses hands out URIs with the port
    // actually in use.
    const bool ok = KemVector_KemUriPushBack(&stack->listenerAddresses, &named);
    KemStringDestruct(&name);
    KemUriDestruct(&named);
    return ok;
}

bool KemScipSignalingStackStart(KemScipSignalingStack* stack)
{
    return KemProtocolStackStart(&stack->protocolStack);
}

void KemScipSignalingStackStop(KemScipSignalingStack* stack)
{
    KemProtocolStackStop(&stack->protocolStack);
}

bool KemScipSignalingStackGetListenerAddresses(KemScipSignalingStack* stack, KemVector_KemUri* uris)
{
    // Runs without a lock, so it must not overlap with AddListener. After a false result uris
    // keeps the copies appended so far.
    for (const KemUri* u = stack->listenerAddresses.begin; u != stack->listenerAddresses.end; ++u)
        if (!KemVector_KemUriPushBack(uris, u))
            return false;
    return true;
}

void KemScipSignalingStackSetSubscriptionListener(KemScipSignalingStack* stack, void* listener)
{
    // The lock pairs with the one in ProcessCommand, which reads this pointer on the signalling
    // thread.
    KemMutexLock(&stack->listenerLock);
    stack->subscriptionListener = listener;
    KemMutexUnlock(&stack->listenerLock);
}

void KemScipSignalingStackSetPublicationListener(KemScipSignalingStack* stack, void* listener)
{
    KemMutexLock(&stack->listenerLock);
    stack->publicationListener = listener;
    KemMutexUnlock(&stack->listenerLock);
}

void KemScipSignalingStackSetIncomingSession(KemScipSignalingStack* stack, KemScipIncomingSessionFunc make,
                                             void* userData)
{
    // Both fields change in one lock hold, so ProcessCommand cannot pair a new function with old
    // user data. It calls its copy after unlocking, however, so the previous user data must stay
    // valid while a call may still be running.
    KemMutexLock(&stack->listenerLock);
    stack->incomingSession = make;
    stack->incomingSessionData = userData;
    KemMutexUnlock(&stack->listenerLock);
}

KemRemoteEntity* KemScipSignalingStackGetRemoteByUri(const KemTransportAddress* peerAddress, const KemUri* uri,
                                                     KemScipSignalingStack* stack)
{
    // The comparison is exact, including case: a scheme text of "SCIP" or "scips" is refused.
    if (!uri || strcmp(KemStringGetCStr(&uri->scheme), "scip") != 0)
    {
        KEM_LOG_ERROR(Category(), "Invalid URI. Not SCIP");
        return nullptr;
    }
    // The transport is selected by this name alone; there is no default for a URI that lacks it.
    const KemString* transportName = KemUriGetParameter(uri, "transport");
    if (!transportName)
    {
        KEM_LOG_ERROR(Category(), "URI does not specify a transport");
        return nullptr;
    }
    KemTransportManager* manager = KemTransportManagerGetDefault();
    KemTransport* transport =
        manager ? KemTransportManagerGetTransport(manager, KemStringGetCStr(transportName)) : nullptr;
    if (!transport)
    {
        KEM_LOG_ERROR(Category(), "No transport registered for %s", KemStringGetCStr(transportName));
        return nullptr;
    }
    KemUri key;
    if (!KemUriConstructCopy(&key, uri))
        return nullptr;
    // Remotes are looked up by this text. Without the user part, two URIs that differ only in the
    // user share one remote entity.
    KemStringClear(&key.user);
    KemString text;
    KemStringConstructDefault(&text, stack->allocator);
    KemRemoteEntity* remote = nullptr;
    if (KemUriToString(&key, &text))
    {
        // A given peer address wins over the URI, which then serves only as the key. This suits a
        // peer that is reached at an address other than the one its URI names.
        if (peerAddress)
            remote = KemProtocolStackGetOrCreateRemote(&stack->protocolStack, KemStringGetCStr(&text), transport,
                                                       peerAddress);
        else
        {
            KemTransportAddress address;
            // The text belongs to key, so it has to be used before key is destructed.
            const KemString* hostPort = KemUriGetHostPort(&key);
            if (hostPort &&
                KemTransportAddressConstructFromString(&address, transport, KemStringGetCStr(hostPort),
                                                       hostPort->length))
            {
                remote = KemProtocolStackGetOrCreateRemote(&stack->protocolStack, KemStringGetCStr(&text),
                                                           transport, &address);
                KemTransportAddressDestruct(&address);
            }
        }
    }
    // The clean-up is reached on success and failure alike; remote is still null if the key text
    // or the address could not be made.
    KemStringDestruct(&text);
    KemUriDestruct(&key);
    return remote;
}

KemTransaction* KemScipSignalingStackSendCommandsAtomic_(KemScipSignalingStack* stack, const char* from,
                                                         KemRemoteEntity* remote, const KemScipCommand* commands,
                                                         uint32_t count, uint32_t atomic,
                                                         KemTransactionCallback response, void* responseData)
{
    // An empty list is refused here, so no request goes out without a command.
    if (!remote || !commands || count == 0)
        return nullptr;
    KemAllocator* a = stack->allocator;
    KemScipCommands document;
    // A null from is sent as an empty text.
    if (!KemScipCommandsConstructCStr(&document, from ? from : "", commands, count,
                                      KemScipCommandsGetLocalVersion(), a))
        return nullptr;
    // 0 means that the attribute is left out altogether, which is how SendCommands_ uses this
    // method.
    if (atomic)
        KemScipCommandsSetAtomic(&document, (KemScipCommandsAtomic)atomic);
    KemString text;
    KemStringConstructDefault(&text, a);
    KemTransaction* transaction = nullptr;
    KemRequest request;
    // If the text or the request cannot be made, transaction stays null and response is not
    // called.
    if (KemScipCommandsWriteDocument(&document, false, true, &text) &&
        KemRequestConstructCStr(&request, KemStringGetCStr(&text), 0, a))
    {
        transaction = KemRemoteEntitySendRequest(remote, &request, response, responseData);
        if (transaction)
        {
            // Logged after the send, so the log shows as sent only what was accepted; the request
            // must still exist because its transaction id is read here.
            KEM_PROTOCOL_LOG_TEXT(KemLogLevelSent, Category(), KemStringGetCStr(&text), text.length);
            KemScipSignalingStackLogCommands_(&document, request.transactionId, true);
        }
        KemRequestDestruct(&request);
    }
    KemStringDestruct(&text);
    KemScipCommandsDestruct(&document);
    return transaction;
}

KemTransaction* KemScipSignalingStackSendCommands_(KemScipSignalingStack* stack, const char* from,
                                                   KemRemoteEntity* remote, const KemScipCommand* commands,
                                                   uint32_t count, KemTransactionCallback response,
                                                   void* responseData)
{
    return KemScipSignalingStackSendCommandsAtomic_(stack, from, remote, commands, count, 0, response, responseData);
}

void KemScipSignalingStackProcessRequest(KemProtocolStack*, KemRemoteEntity* remote, KemTransaction* transaction,
                                         const KemRequest* request, void* userData)
{
    KemScipSignalingStack* stack = static_cast<KemScipSignalingStack*>(userData);
    const char* body = KemRequestGetBodyCStr(request);
    // A missing or empty body is treated like one that does not parse. The parsed document is
    // owned by this method and deleted at its end; ProcessCommands only borrows it.
    KemScipCommands* commands = body && *body ? KemScipCommandsParseCStr(body, stack->allocator) : nullptr;
    if (!commands)
    {
        KEM_LOG_ERROR(Category(), "Could not parse request %u", KemTransactionGetId(transaction));
        KemRemoteEntitySendResponse(remote, nullptr, transaction);
        return;
    }
    KEM_PROTOCOL_LOG_TEXT(KemLogLevelReceived, Category(), body, -1);
    // Has to come before ProcessCommands, which takes over the transaction reference; the id must
    // not be read from the handle afterwards.
    KemScipSignalingStackLogCommands_(commands, KemTransactionGetId(transaction), false);
    KemScipSignalingStackProcessCommands(stack, remote, transaction, commands);
    KemScipCommandsDelete(commands);
}

void KemScipSignalingStackProcessCommands(KemScipSignalingStack* stack, KemRemoteEntity* remote,
                                          KemTransaction* transaction, const KemScipCommands* commands)
{
    if (!KemScipCommandsIsVersionSupported(commands))
    {
        KEM_LOG_ERROR(Category(), "Invalid SCIP version used by %s", KemRemoteEntityGetUri(remote));
        // The null response gives up the transaction reference without a replies document, as on
        // each failure path of this method.
        KemRemoteEntitySendResponse(remote, nullptr, transaction);
        return;
    }
    KemAllocator* a = stack->allocator;
    const uint32_t atomic = KemScipCommandsHasAtomic(commands) ? (uint32_t)commands->atomic : 0;
    // With atomic 2 and three commands of which the second gets 404, two replies are sent and the
    // third command is not run. With 0 or 1 all three run and are answered. Commands that ran
    // before the failure are not undone.
    const bool stopAtFailure = atomic == 2 || atomic == 3;
    // Points into commands, so the document must live until the last command is processed.
    const char* from = KemStringGetCStr(&commands->from);
    KemVector_KemScipReply replies;
    KemVector_KemScipReplyConstructDefault(&replies, a);
    bool ok = true;
    for (const KemScipCommand* c = commands->command.begin; ok && c != commands->command.end; ++c)
    {
        KemScipReply reply;
        // Out of memory for one reply drops the whole answer, not just that reply; commands
        // already processed keep their effect.
        if (!ProcessCommand(stack, remote, from, c, &reply))
        {
            ok = false;
            break;
        }
        // Noted before the reply is destructed. Success here is exactly 200, so a dialog that
        // changes the result to any other code ends a stopping document.
        const bool failed = reply.result != kResultOk;
        ok = KemVector_KemScipReplyPushBack(&replies, &reply);
        KemScipReplyDestruct(&reply);
        if (failed && stopAtFailure)
            break;
    }
    KemScipRepliesContent content;
    KemScipReplies document;
    bool built = false;
    if (ok && KemScipRepliesContentConstructReply(&content, &replies, a))
    {
        // The from text of the replies is the local name as this remote entity knows it.
        built = KemScipRepliesConstructCStr(&document, KemRemoteEntityGetLocalName(remote), &content,
                                            KemScipRepliesGetLocalVersion(), a) != nullptr;
        KemScipRepliesContentDestruct(&content);
    }
    KemVector_KemScipReplyDestruct(&replies);
    // Covers a failed reply, a failed list and a failed document alike; the transaction is still
    // held here and has to be given up.
    if (!built)
    {
        KEM_LOG_ERROR(Category(), "Could not build the replies of request %u", KemTransactionGetId(transaction));
        KemRemoteEntitySendResponse(remote, nullptr, transaction);
        return;
    }
    // Used for the log lines only; a document without commands gives 0.
    const uint32_t firstKind = commands->command.begin != commands->command.end ? commands->command.begin->body.kind : 0;
    SendReplies(stack, remote, transaction, &document, firstKind);
    KemScipRepliesDestruct(&document);
}

bool KemScipSignalingStackAddDialog(KemScipSignalingStack* stack, KemScipDialogEntry* entry)
{
    KemMutexLock(&stack->dialogLock);
    // A number is used up even when the insert fails, so the next call tries another one.
    const uint32_t number = stack->nextDialogNumber++;
    // After 4294967295 the counter wraps to 0, which is skipped because it means "not known".
    // Numbering goes on at 1; if dialog 1 still exists, the insert reports a duplicate and the add
    // fails, and the next call tries 2.
    if (stack->nextDialogNumber == 0)
        stack->nextDialogNumber = 1;
    void* value = entry;
    bool inserted = false;
    KemUnorderedNode_KemUint__KemVoidPtr* node =
        KemUnordered_KemUint__KemVoidPtrInsert(&stack->dialogs, &number, &value, &inserted);
    const bool ok = inserted && node != KemUnordered_KemUint__KemVoidPtrEnd(&stack->dialogs);
    if (ok)
    {
        // Number and table reference are set before the lock is released, so FindDialog cannot
        // return an entry that lacks either. The caller keeps its own reference: an entry fresh
        // from construct has two after this.
        entry->localNumber = number;
        KemRefCountedInitAddReference(&entry->ref);
    }
    KemMutexUnlock(&stack->dialogLock);
    return ok;
}

void KemScipSignalingStackRemoveDialog(KemScipSignalingStack* stack, uint32_t localNumber)
{
    KemMutexLock(&stack->dialogLock);
    KemUnorderedNode_KemUint__KemVoidPtr* node = KemUnordered_KemUint__KemVoidPtrFind(&stack->dialogs, &localNumber);
    KemScipDialogEntry* entry = nullptr;
    if (node != KemUnordered_KemUint__KemVoidPtrEnd(&stack->dialogs))
    {
        entry = static_cast<KemScipDialogEntry*>(node->value.second);
        KemUnordered_KemUint__KemVoidPtrErase(&stack->dialogs, node);
    }
    KemMutexUnlock(&stack->dialogLock);
    // The table's reference is dropped outside the lock, since this may run the destroy function.
    // A command in progress holds its own reference, so the entry outlives its removal until that
    // command is done.
    if (entry)
        KemScipDialogEntryRemoveReference(entry);
}

KemScipDialogEntry* KemScipSignalingStackFindDialog(KemScipSignalingStack* stack, uint32_t localNumber)
{
    KemMutexLock(&stack->dialogLock);
    KemUnorderedNode_KemUint__KemVoidPtr* node = KemUnordered_KemUint__KemVoidPtrFind(&stack->dialogs, &localNumber);
    KemScipDialogEntry* entry = nullptr;
    if (node != KemUnordered_KemUint__KemVoidPtrEnd(&stack->dialogs))
    {
        entry = static_cast<KemScipDialogEntry*>(node->value.second);
        // Taken while the lock is held; otherwise RemoveDialog on another thread could drop the
        // last reference between the lookup and this line.
        KemRefCountedInitAddReference(&entry->ref);
    }
    KemMutexUnlock(&stack->dialogLock);
    return entry;
}

namespace
{
void EntryDestroyAtLastReference(KemRefCountedInit* ref)
{
    // The count is embedded in the entry, so the entry's address is the address of ref minus the
    // offset of ref. This holds only for a ref that is part of a KemScipDialogEntry.
    KemScipDialogEntry* entry =
        reinterpret_cast<KemScipDialogEntry*>(reinterpret_cast<char*>(ref) - offsetof(KemScipDialogEntry, ref));
    if (entry->destroy)
        entry->destroy(entry);
}
} // namespace

void KemScipDialogEntryConstruct(KemScipDialogEntry* entry, KemScipDialogProcessFunc process,
                                 KemScipDialogDestroyFunc destroy)
{
    entry->localNumber = 0;
    entry->peerNumber = 0;
    // Connects the count to the entry's destroy function, which is looked up when the count runs
    // out, not now.
    KemRefCountedInitConstruct(&entry->ref, &EntryDestroyAtLastReference);
    entry->process = process;
    entry->destroy = destroy;
}

void KemScipDialogEntryAddReference(KemScipDialogEntry* entry)
{
    KemRefCountedInitAddReference(&entry->ref);
}

void KemScipDialogEntryRemoveReference(KemScipDialogEntry* entry)
{
    // The entry may be gone when this returns, so the caller must not touch it again. Do not call
    // it with the dialog lock held.
    KemRefCountedInitRelease(&entry->ref);
}

void KemScipSignalingStackLogCommands_(const KemScipCommands* commands, uint32_t transactionId, bool sent)
{
    const int category = Category();
    // Skips the loop and the name lookups when nobody wants the lines.
    if (!KemLogMayWant(KemLogLevelInfo, category))
        return;
    for (const KemScipCommand* c = commands->command.begin; c != commands->command.end; ++c)
        KEM_LOG_INFO(category, "%s Request %u <%s>", sent ? "--->" : "<---", transactionId, KindName(c->body.kind));
}

void KemScipSignalingStackLogReplies_(const KemScipReplies* replies, uint32_t transactionId, uint32_t commandKind,
                                      bool sent)
{
    const int category = Category();
    // Handled before the level of single replies matters: such a document has no reply list, and
    // the mismatch is logged as an error with both version numbers.
    if (KemScipRepliesContentGetKind(&replies->content) == KEMSCIPREPLIESCONTENT_versionMismatch)
    {
        KEM_LOG_ERROR(category, "Version mismatch: Local = %u, %s = %u", (uint32_t)KemScipRepliesGetLocalVersion(),
                      KemStringGetCStr(&replies->from), replies->content.value.versionMismatch.currentVersion);
        return;
    }
    const KemVector_KemScipReply* list = KemScipRepliesContentGetReply(&replies->content);
    // Content that is neither a mismatch nor a reply list leaves nothing to log.
    if (!list)
        return;
    for (const KemScipReply* r = list->begin; r != list->end; ++r)
    {
        // Chosen per reply, so one document can give both information and error lines. Each line
        // names the same commandKind, since the caller passes one kind for the whole document.
        const int level = KemProtocolResultIsSuccess(r->result) ? KemLogLevelInfo : KemLogLevelError;
        KEM_LOG(level, category, "%s Response %u <%s>: %s", sent ? "--->" : "<---", transactionId,
                KindName(commandKind), KemProtocolResultToString(r->result));
    }
}
