#include "Stun/KemStunEndpoint.h"

#include <cstring>
#include <new>

#include "Os/KemAssert.h"
#include "Os/KemByteOrder.h"
#include "Os/KemLog.h"

// Complete packets cut by a framer while the endpoint lock is held; they are decoded and
// delivered after the lock is released.
KEM_VECTOR_DEFINE_IN(KemStunPacket, KemDataBuffer, KemStunTransactionIdOps, "KemStunEndpoint");

struct KemStunClientState
{
    KemTimer timer;
    KemTime deadline;
    KemDataBuffer transactionId;  // shared with the request; also the map key
    KemDataBuffer encodedRequest; // sent unchanged on every transmission
    KemHmacSha1 key;              // keyed with the password: responses must verify under it
    bool hasPassword;             // (the password itself is not kept)
    KemStunConnection* connection;
    uint32_t retransmissionCount;
    KemStunEndpoint* endpoint;
    void* userData;
    bool stopping; // claimed by the path that ends the transaction; only that path frees it
};

namespace
{

#define CATEGORY KemStunGetLogCategory()
#define ADDRESS_TEXT_SIZE 256

enum Outcome
{
    OutcomeNotStun,
    OutcomeDeliver,
    OutcomeConsumed
};

struct Received
{
    KemStunMessage message;
    void* requestUserData = nullptr;
    KemStunClientState* claimed = nullptr; // a response's transaction, ended by this delivery
};

KemStunEndpoint* EndpointOf(KemTransportReceiver* receiver)
{
    return reinterpret_cast<KemStunEndpointReceiver*>(receiver)->endpoint;
}

uint32_t MaxTransmissions(const KemStunEndpoint* ep)
{
    return KemTransportIsReliable(ep->transport) ? KEM_STUN_MAX_TRANSMISSIONS_STREAM
                                                 : KEM_STUN_MAX_TRANSMISSIONS_DATAGRAM;
}

const char* TransportName(const KemStunEndpoint* ep) { return KemTransportGetName(ep->transport); }

void LocalAddressText(KemStunEndpoint* ep, char* text)
{
    text[0] = 0;
    KemTransportAddress local;
    if (KemTransportSocketGetLocalAddress(ep->transportSocket, &local))
    {
        KemTransportAddressGetAddressAsStr(&local, text, ADDRESS_TEXT_SIZE);
        KemTransportAddressDestruct(&local);
    }
}

void RemoteAddressText(KemStunConnection* c, char* text)
{
    text[0] = 0;
    if (c && c->connection)
        KemTransportConnectionGetRemoteAddressAsStr(c->connection, text, ADDRESS_TEXT_SIZE);
}

struct TransactionIdText
{
    char text[36];
    explicit TransactionIdText(const KemDataBuffer* id)
    {
        if (id && id->length == KEM_STUN_TRANSACTION_ID_SIZE_)
            KemStunMessagePrintTransactionId(id, text, sizeof text);
        else
            text[0] = 0;
    }
};

bool SendThroughConnection(void*, const KemStreamFramerBuffer* buffers, uint32_t count, void* sendContext)
{
    return KemTransportConnectionSendMsg(static_cast<KemTransportConnection*>(sendContext), buffers, count);
}

bool ConstructOwnFramer(KemStunEndpoint* ep, KemStunConnection* c)
{
    if (!KemStunStreamFramerConstruct(&c->ownFramer, ep->allocator))
        return false;
    c->mode.store(KemStunConnectionModeStunFramer);
    return true;
}

// One packet on a connection, framed as its mode asks. Mode 0 first gets the STUN framer.
bool SendPacketMsgOnStunConnection(KemStunEndpoint* ep, KemStunConnection* c, const KemTransportBuffer* buffers,
                                   uint32_t count)
{
    int32_t mode = c->mode.load();
    if (mode == KemStunConnectionModeUnframed)
    {
        if (!ConstructOwnFramer(ep, c))
            return false;
        mode = KemStunConnectionModeStunFramer;
    }
    switch (mode)
    {
    case KemStunConnectionModeClosed:
        return false;
    case KemStunConnectionModeDatagram:
    case KemStunConnectionModeMessage:
        if (count == 1)
            return KemTransportConnectionSend(c->connection, buffers[0].data, buffers[0].length);
        return KemTransportConnectionSendMsg(c->connection, buffers, count);
    case KemStunConnectionModeUserFramer:
    case KemStunConnectionModeStunFramer:
    {
        KemStreamFramer* f = mode == KemStunConnectionModeUserFramer ? c->framer : &c->ownFramer.baseFramer;
        return f->sendData(f, f->context, buffers, count, true, &SendThroughConnection, c->connection);
    }
    default:
        KemAssertFail("unknown framing mode", __func__, __FILE__, __LINE__);
    }
}

bool TransmitMessage(KemStunEndpoint* ep, const KemDataBuffer* encoded, const KemDataBuffer* transactionId,
                     KemStunConnection* c, uint16_t messageClass)
{
    if (KemLogMayWant(KemLogLevelSent, CATEGORY))
    {
        char local[ADDRESS_TEXT_SIZE], remote[ADDRESS_TEXT_SIZE];
        LocalAddressText(ep, local);
        RemoteAddressText(c, remote);
        TransactionIdText id(transactionId);
        KEM_LOG_SENT(CATEGORY, "STUN endpoint %p: sent %lu byte %s packet%s%s from %s socket %s to plugin connection %s.",
                     (void*)ep, (unsigned long)encoded->length, KemStunMessageGetClassName(messageClass),
                     transactionId ? " transaction ID " : "", id.text, TransportName(ep), local, remote);
    }
    KemTransportBuffer b{encoded->data, encoded->length};
    return SendPacketMsgOnStunConnection(ep, c, &b, 1);
}

// ---- Transactions ----

void RetransmitRequest(KemTimer* timer, void* data);

KemStunClientState* StateCreate(KemStunEndpoint* ep, const KemDataBuffer* transactionId, KemStunConnection* c,
                                const char* password, uint32_t passwordLength, void* userData)
{
    void* block = KemAllocatorAllocate(ep->allocator, (uint32_t)sizeof(KemStunClientState));
    if (!block)
        return nullptr;
    auto* s = static_cast<KemStunClientState*>(block);
    memset(s, 0, sizeof *s);
    s->hasPassword = password && passwordLength;
    if (s->hasPassword &&
        !KemHmacSha1Construct(&s->key, reinterpret_cast<const uint8_t*>(password), passwordLength))
    {
        KemAllocatorDeallocate(ep->allocator, block, (uint32_t)sizeof(KemStunClientState));
        return nullptr;
    }
    KemTimerConstruct(&s->timer, &RetransmitRequest, s, ep->timerManager);
    KemDataBufferConstructCopy(&s->transactionId, transactionId);
    KemDataBufferConstruct(&s->encodedRequest, 0, nullptr);
    s->deadline = KemTimerManagerGetCurrentTime(ep->timerManager);
    s->connection = c;
    s->endpoint = ep;
    s->userData = userData;
    return s;
}

// Waits for a callback of the state's timer running on another thread; never under the lock.
void StateDestroy(KemStunClientState* s)
{
    KemAllocator* allocator = s->endpoint->allocator;
    KemTimerDestruct(&s->timer);
    if (s->hasPassword)
        KemHmacSha1Destruct(&s->key);
    KemDataBufferDestruct(&s->encodedRequest);
    KemDataBufferDestruct(&s->transactionId);
    KemAllocatorDeallocate(allocator, s, (uint32_t)sizeof(KemStunClientState));
}

KemStunClientState* FindState(KemStunEndpoint* ep, const KemDataBuffer* transactionId)
{
    if (transactionId->length != KEM_STUN_TRANSACTION_ID_SIZE_)
        return nullptr;
    auto* node = KemUnordered_KemStunTransactionId__KemVoidPtrFind(&ep->transactions, transactionId);
    if (node == KemUnordered_KemStunTransactionId__KemVoidPtrEnd(&ep->transactions))
        return nullptr;
    return static_cast<KemStunClientState*>(node->value.second);
}

// Removes the state's entry when the map still holds this very state (the map may have
// been swapped out by a stop-all, or the ID reused by a new request meanwhile).
void EraseIfSame(KemStunEndpoint* ep, KemStunClientState* s)
{
    if (FindState(ep, &s->transactionId) == s)
        KemUnordered_KemStunTransactionId__KemVoidPtrEraseKey(&ep->transactions, &s->transactionId);
}

// One scheduled transmission: advances the deadline and sends.
bool SendRequest(KemStunClientState* s)
{
    KemStunEndpoint* ep = s->endpoint;
    const uint32_t max = MaxTransmissions(ep);
    KEM_ASSERT(s->retransmissionCount < max);
    if (s->retransmissionCount == max - 1)
        s->deadline += max == 1 ? KEM_STUN_LAST_WAIT_STREAM_NS : KEM_STUN_LAST_WAIT_DATAGRAM_NS;
    else
        s->deadline += KEM_STUN_RTO_NS << s->retransmissionCount;
    if (!TransmitMessage(ep, &s->encodedRequest, &s->transactionId, s->connection, KEM_STUN_CLASS_REQUEST))
        return false;
    ++s->retransmissionCount;
    return true;
}

void RetransmitRequest(KemTimer*, void* data)
{
    auto* s = static_cast<KemStunClientState*>(data);
    KemStunEndpoint* ep = s->endpoint;
    if (!KemCallbackGuardEnter(&ep->guard))
        return;
    int status = -1;
    KemMutexLock(&ep->lock);
    if (!s->stopping)
    {
        const uint32_t max = MaxTransmissions(ep);
        KEM_ASSERT(s->retransmissionCount <= max);
        if (s->retransmissionCount >= max)
            status = KemStunRequestTimedOut;
        else if (!SendRequest(s))
            status = KemStunRequestTransmissionFailed;
        else if (!KemTimerStartAbsolute(&s->timer, s->deadline))
            status = KemStunRequestTransmissionFailed; // no way to keep counting: end it now rather than never
        if (status >= 0)
        {
            s->stopping = true;
            EraseIfSame(ep, s);
        }
    }
    KemMutexUnlock(&ep->lock);
    if (status >= 0)
    {
        if (ep->requestEnded)
            ep->requestEnded(ep, status, s->userData);
        StateDestroy(s); // from inside its own timer callback: does not wait
    }
    KemCallbackGuardLeave(&ep->guard);
}

// After a path claimed a transaction under the lock: stop its timer without the lock and
// forget its entry.
void FinishClaimed(KemStunEndpoint* ep, KemStunClientState* s)
{
    KemTimerStop(&s->timer);
    KemMutexLock(&ep->lock);
    EraseIfSame(ep, s);
    KemMutexUnlock(&ep->lock);
}

// ---- Receiving ----

Outcome StunResponseReceived(KemStunEndpoint* ep, const KemDataBuffer* packet, KemStunConnection* c,
                             Received* r)
{
    KemStunClientState* s = FindState(ep, &r->message.transactionId);
    if (!s)
    {
        if (KemLogMayWant(KemLogLevelDebug, CATEGORY))
        {
            char local[ADDRESS_TEXT_SIZE], remote[ADDRESS_TEXT_SIZE];
            LocalAddressText(ep, local);
            RemoteAddressText(c, remote);
            TransactionIdText id(&r->message.transactionId);
            KEM_LOG_DEBUG(CATEGORY,
                          "STUN endpoint %p: response from %s received on %s socket %s with transaction ID %s does "
                          "not match any outstanding requests.",
                          (void*)ep, remote, TransportName(ep), local, id.text);
        }
        return OutcomeConsumed;
    }
    if (s->stopping)
        return OutcomeConsumed;
    if (s->hasPassword)
    {
        // With a password, an error response counts only when its integrity verifies too.
        bool ok = KemStunMessageFindMessageIntegrity(&r->message) &&
                  KemStunMessageCheckMessageIntegrityKeyed(&r->message, packet, &s->key);
        if (!ok)
        {
            if (KemLogMayWant(KemLogLevelDebug, CATEGORY))
            {
                char local[ADDRESS_TEXT_SIZE], remote[ADDRESS_TEXT_SIZE];
                LocalAddressText(ep, local);
                RemoteAddressText(c, remote);
                TransactionIdText id(&r->message.transactionId);
                KEM_LOG_DEBUG(CATEGORY,
                              "STUN endpoint %p: response from %s received on %s socket %s with transaction ID %s "
                              "failed HMAC validation.",
                              (void*)ep, remote, TransportName(ep), local, id.text);
            }
            return OutcomeConsumed;
        }
        KemStunMessageRemoveAttributesAfterIntegrity(&r->message);
    }
    s->stopping = true;
    r->claimed = s;
    r->requestUserData = s->userData;
    return OutcomeDeliver;
}

// Decodes a complete packet; the endpoint lock is held. On OutcomeDeliver r->message is
// constructed and the caller destroys it.
Outcome StunPacketReceived(KemStunEndpoint* ep, const KemDataBuffer* packet, KemStunConnection* c, Received* r)
{
    bool isErrorResponse = false;
    if (!KemStunMessageConstructFromBuffer(&r->message, packet, ep->checkMagicCookie, &isErrorResponse,
                                           ep->allocator))
        return OutcomeNotStun;
    if (isErrorResponse)
    {
        if (ep->hasPassword)
            KemStunMessageAddMessageIntegrityKeyed(&r->message, &ep->key, ep->allocator);
        if (KemLogMayWant(KemLogLevelInfo, CATEGORY))
        {
            char local[ADDRESS_TEXT_SIZE], remote[ADDRESS_TEXT_SIZE];
            LocalAddressText(ep, local);
            RemoteAddressText(c, remote);
            TransactionIdText id(&r->message.transactionId);
            KEM_LOG_INFO(CATEGORY,
                         "STUN endpoint %p: error parsing %lu byte packet on %s socket %s from %s with transaction "
                         "ID %s; sending error response.",
                         (void*)ep, (unsigned long)packet->length, TransportName(ep), local, remote, id.text);
        }
        if (!KemStunEndpointSendResponse(ep, &r->message, c, false))
            KEM_LOG_ERROR(CATEGORY, "Error sending STUN parse error response");
        KemStunMessageDestruct(&r->message);
        return OutcomeConsumed;
    }
    const uint16_t cls = KemStunMessageGetClass(&r->message);
    if (KemLogMayWant(KemLogLevelReceived, CATEGORY))
    {
        char local[ADDRESS_TEXT_SIZE], remote[ADDRESS_TEXT_SIZE];
        LocalAddressText(ep, local);
        RemoteAddressText(c, remote);
        TransactionIdText id(&r->message.transactionId);
        KEM_LOG_RECEIVED(CATEGORY, "STUN endpoint %p: received %lu byte %s packet transaction ID %s on %s socket %s from %s.",
                         (void*)ep, (unsigned long)packet->length, KemStunMessageGetClassName(cls), id.text,
                         TransportName(ep), local, remote);
    }
    if (cls == KEM_STUN_CLASS_REQUEST || cls == KEM_STUN_CLASS_INDICATION)
        return OutcomeDeliver;
    Outcome o = StunResponseReceived(ep, packet, c, r);
    if (o != OutcomeDeliver)
        KemStunMessageDestruct(&r->message);
    return o;
}

// What follows the decode, without the lock: end the matched transaction, call the user,
// release what the delivery held.
void Deliver(KemStunEndpoint* ep, Outcome o, Received* r, KemDataBuffer* packet, const uint8_t* data,
             uint32_t length, KemStunConnection* c, uintptr_t receiveInfo)
{
    if (r->claimed)
        FinishClaimed(ep, r->claimed);
    if (o == OutcomeDeliver)
    {
        ep->messageReceived(ep, &r->message, packet, c, c->userData, r->requestUserData, receiveInfo);
        KemStunMessageDestruct(&r->message);
    }
    else if (o == OutcomeNotStun && ep->nonStunReceived)
        ep->nonStunReceived(ep, data, length, c, c->userData, receiveInfo);
    if (r->claimed)
        StateDestroy(r->claimed);
}

// A complete packet of a stream connection (the lock is not held).
void DeliverPacket(KemStunEndpoint* ep, KemStunConnection* c, KemDataBuffer* packet, uintptr_t receiveInfo)
{
    Received r;
    KemMutexLock(&ep->lock);
    Outcome o = StunPacketReceived(ep, packet, c, &r);
    KemMutexUnlock(&ep->lock);
    Deliver(ep, o, &r, packet, packet->data, packet->length, c, receiveInfo);
}

// Collects one framed piece into the connection's pending data (lock held); a complete
// packet moves to the list.
bool CollectPiece(KemStunEndpoint* ep, KemStunConnection* c, const uint8_t* data, uint32_t length, bool complete,
                  KemVector_KemStunPacket* packets)
{
    const uint32_t have = c->pendingData.length;
    if (length)
    {
        if ((uint64_t)have + length > 0xFFFFFFF0ull ||
            !KemDataBufferReserve(&c->pendingData, have + length, ep->allocator))
        {
            KEM_LOG_ERROR(CATEGORY, "Error constructing buffer for received packet");
            return false;
        }
        memcpy(c->pendingData.data + have, data, length);
        c->pendingData.length = have + length;
    }
    if (KemLogMayWant(KemLogLevelReceived, CATEGORY))
    {
        char local[ADDRESS_TEXT_SIZE], remote[ADDRESS_TEXT_SIZE];
        LocalAddressText(ep, local);
        RemoteAddressText(c, remote);
        KEM_LOG_RECEIVED(CATEGORY, "STUN endpoint %p: received %lu bytes from plugin connection %s on %s socket %s (%s).",
                         (void*)ep, (unsigned long)length, remote, TransportName(ep), local,
                         complete ? "complete" : "incomplete");
    }
    if (!complete)
        return true;
    bool ok = KemVector_KemStunPacketPushBack(packets, &c->pendingData);
    if (!ok)
        KEM_LOG_ERROR(CATEGORY, "Error constructing buffer for received packet");
    // The packet owns the storage now; the next piece starts a new block.
    KemDataBufferDestruct(&c->pendingData);
    return ok;
}

struct CollectContext
{
    KemStunEndpoint* endpoint;
    KemStunConnection* connection;
    KemVector_KemStunPacket* packets;
};

void CollectDelivery(KemStreamFramer*, const uint8_t* data, uint32_t length, bool complete, uintptr_t,
                     void* context)
{
    auto* ctx = static_cast<CollectContext*>(context);
    CollectPiece(ctx->endpoint, ctx->connection, data, length, complete, ctx->packets);
}

void DeliverPackets(KemStunEndpoint* ep, KemStunConnection* c, KemVector_KemStunPacket* packets,
                    uintptr_t receiveInfo)
{
    for (uint32_t i = 0; i < KemVector_KemStunPacketSize(packets); ++i)
        DeliverPacket(ep, c, KemVector_KemStunPacketAt(packets, i), receiveInfo);
    KemVector_KemStunPacketDestruct(packets);
}

// Flushes the framer of a mode 3 or 4 connection into packets (lock held).
void FlushFramer(KemStunEndpoint* ep, KemStunConnection* c, KemVector_KemStunPacket* packets)
{
    KemStreamFramer* f = c->mode.load() == KemStunConnectionModeUserFramer ? c->framer : &c->ownFramer.baseFramer;
    CollectContext ctx{ep, c, packets};
    f->dataReceived(f, f->context, nullptr, 0, 0, &CollectDelivery, &ctx);
}

KemStunConnection* ConnectionCreate(KemStunEndpoint* ep)
{
    void* block = KemAllocatorAllocate(ep->allocator, (uint32_t)sizeof(KemStunConnection));
    if (!block)
        return nullptr;
    memset(block, 0, sizeof(KemStunConnection));
    auto* c = new (block) KemStunConnection;
    if (!KemCallbackGuardConstruct(&c->guard, ep->allocator))
    {
        c->~KemStunConnection();
        KemAllocatorDeallocate(ep->allocator, block, (uint32_t)sizeof(KemStunConnection));
        return nullptr;
    }
    c->hasGuard = true;
    c->endpoint = ep;
    c->mode.store(KemStunConnectionModeUnframed);
    KemDataBufferConstruct(&c->pendingData, 0, nullptr);
    return c;
}

void ConnectionFree(KemStunEndpoint* ep, KemStunConnection* c)
{
    KemDataBufferDestruct(&c->pendingData);
    if (c->hasGuard)
        KemCallbackGuardDestruct(&c->guard);
    c->~KemStunConnection();
    KemAllocatorDeallocate(ep->allocator, c, (uint32_t)sizeof(KemStunConnection));
}

int32_t InitialMode(const KemStunEndpoint* ep)
{
    if (KemTransportIsConnectionless(ep->transport))
        return KemStunConnectionModeDatagram;
    if (KemTransportIsMessageOriented(ep->transport))
        return KemStunConnectionModeMessage;
    return KemStunConnectionModeUnframed;
}

// ---- Receiver functions ----

void* EndpointTransportNewConnection(KemTransportReceiver* receiver, KemTransportSocket* socket,
                                     KemTransportConnection* transportConnection, KemTransport* transport)
{
    KemStunEndpoint* ep = EndpointOf(receiver);
    if (!KemCallbackGuardEnter(&ep->guard))
        return nullptr;
    KemStunConnection* c = ConnectionCreate(ep);
    if (!c)
    {
        KemCallbackGuardLeave(&ep->guard);
        return nullptr;
    }
    c->connection = transportConnection;
    c->mode.store(InitialMode(ep));
    KemMutexLock(&ep->lock);
    KEM_ASSERT(transport == ep->transport && socket == ep->transportSocket);
    if (KemLogMayWant(KemLogLevelReceived, CATEGORY))
    {
        char local[ADDRESS_TEXT_SIZE], remote[ADDRESS_TEXT_SIZE];
        LocalAddressText(ep, local);
        RemoteAddressText(c, remote);
        KEM_LOG_RECEIVED(CATEGORY, "STUN endpoint %p: new connection from plugin connection %s on %s socket %s.",
                         (void*)ep, remote, TransportName(ep), local);
    }
    KemMutexUnlock(&ep->lock);
    void* userData = ep->newConnection ? ep->newConnection(ep, c) : ep;
    if (!userData)
    {
        ConnectionFree(ep, c);
        KemCallbackGuardLeave(&ep->guard);
        return nullptr;
    }
    c->userData = userData;
    KemMutexLock(&ep->lock);
    bool ok = c->mode.load() != KemStunConnectionModeUnframed || ConstructOwnFramer(ep, c);
    KemMutexUnlock(&ep->lock);
    if (!ok)
    {
        if (ep->connectionClosed)
            ep->connectionClosed(ep, c, userData);
        ConnectionFree(ep, c);
        KemCallbackGuardLeave(&ep->guard);
        return nullptr;
    }
    KemCallbackGuardLeave(&ep->guard);
    return c;
}

// Enters the endpoint's and the connection's guards; false (nothing entered) when either closes.
bool EnterBoth(KemStunEndpoint* ep, KemStunConnection* c)
{
    if (!KemCallbackGuardEnter(&ep->guard))
        return false;
    if (!KemCallbackGuardEnter(&c->guard))
    {
        KemCallbackGuardLeave(&ep->guard);
        return false;
    }
    return true;
}

void LeaveBoth(KemStunEndpoint* ep, KemStunConnection* c)
{
    KemCallbackGuardLeave(&c->guard);
    KemCallbackGuardLeave(&ep->guard);
}

void EndpointTransportConnectComplete(KemTransportReceiver* receiver, KemTransportConnection* transportConnection,
                                      void* userData, bool success)
{
    KemStunEndpoint* ep = EndpointOf(receiver);
    auto* c = static_cast<KemStunConnection*>(userData);
    if (!c || !EnterBoth(ep, c))
        return;
    KemMutexLock(&ep->lock);
    KEM_ASSERT(c->connection == nullptr || c->connection == transportConnection);
    if (KemLogMayWant(KemLogLevelReceived, CATEGORY))
    {
        char local[ADDRESS_TEXT_SIZE], remote[ADDRESS_TEXT_SIZE];
        LocalAddressText(ep, local);
        RemoteAddressText(c, remote);
        KEM_LOG_RECEIVED(CATEGORY, "STUN endpoint %p: connect to plugin connection %s from %s socket %s %s.", (void*)ep,
                         remote, TransportName(ep), local, success ? "complete" : "failed");
    }
    KemMutexUnlock(&ep->lock);
    if (ep->connectComplete)
        ep->connectComplete(ep, c, c->userData, success);
    LeaveBoth(ep, c);
}

void EndpointTransportConnectionClosed(KemTransportReceiver* receiver, KemTransportConnection* transportConnection,
                                       void* userData)
{
    KemStunEndpoint* ep = EndpointOf(receiver);
    auto* c = static_cast<KemStunConnection*>(userData);
    if (!c || !EnterBoth(ep, c))
        return;
    KemMutexLock(&ep->lock);
    KEM_ASSERT(c->connection == nullptr || c->connection == transportConnection);
    if (KemLogMayWant(KemLogLevelReceived, CATEGORY))
    {
        char local[ADDRESS_TEXT_SIZE], remote[ADDRESS_TEXT_SIZE];
        LocalAddressText(ep, local);
        RemoteAddressText(c, remote);
        KEM_LOG_RECEIVED(CATEGORY, "STUN endpoint %p: connection closed on plugin connection %s from %s socket %s.",
                         (void*)ep, remote, TransportName(ep), local);
    }
    const int32_t mode = c->mode.load();
    if (mode == KemStunConnectionModeStunFramer)
    {
        KemStunStreamFramerDestruct(&c->ownFramer);
        c->mode.store(KemStunConnectionModeClosed);
    }
    else if (mode == KemStunConnectionModeUserFramer)
        c->mode.store(KemStunConnectionModeClosed);
    const bool report = !c->closeReported;
    c->closeReported = true;
    KemMutexUnlock(&ep->lock);
    if (report && ep->connectionClosed)
        ep->connectionClosed(ep, c, c->userData);
    LeaveBoth(ep, c);
}

void EndpointTransportProcessData(KemTransportReceiver* receiver, KemTransportConnection* transportConnection,
                                  void* userData, const uint8_t* data, uint32_t length, uintptr_t,
                                  uintptr_t receiveInfo)
{
    KemStunEndpoint* ep = EndpointOf(receiver);
    auto* c = static_cast<KemStunConnection*>(userData);
    if (!c || !EnterBoth(ep, c))
        return;
    KemVector_KemStunPacket packets;
    KemVector_KemStunPacketConstructDefault(&packets, ep->allocator);
    bool unframingFailed = false;
    KemMutexLock(&ep->lock);
    KEM_ASSERT(c->connection == nullptr || c->connection == transportConnection);
    int32_t mode = c->mode.load();
    if (mode == KemStunConnectionModeUnframed && ConstructOwnFramer(ep, c))
        mode = KemStunConnectionModeStunFramer;
    switch (mode)
    {
    case KemStunConnectionModeDatagram:
    case KemStunConnectionModeMessage:
        // These transports hand over whole packets.
        CollectPiece(ep, c, data, length, true, &packets);
        break;
    case KemStunConnectionModeUserFramer:
    case KemStunConnectionModeStunFramer:
    {
        KemStreamFramer* f = mode == KemStunConnectionModeUserFramer ? c->framer : &c->ownFramer.baseFramer;
        CollectContext ctx{ep, c, &packets};
        if (!f->dataReceived(f, f->context, data, length, receiveInfo, &CollectDelivery, &ctx))
        {
            KEM_LOG_WARNING(CATEGORY, "Error unframing received data");
            if (mode == KemStunConnectionModeStunFramer)
                KemStunStreamFramerDestruct(&c->ownFramer);
            c->mode.store(KemStunConnectionModeClosed);
            unframingFailed = !c->unframeReported;
            c->unframeReported = true;
        }
        break;
    }
    default:
        break; // closed (or no framer could be built): dropped
    }
    KemMutexUnlock(&ep->lock);
    // Packets cut by the STUN framer carry no receive information of their own.
    DeliverPackets(ep, c, &packets, mode == KemStunConnectionModeStunFramer ? 0 : receiveInfo);
    if (unframingFailed && ep->connectionClosed)
        ep->connectionClosed(ep, c, c->userData);
    LeaveBoth(ep, c);
}

void EndpointTransportProcessPacket(KemTransportReceiver* receiver, KemTransportSocket* socket, const uint8_t* data,
                                    uint32_t length, KemTransport* transport, const KemTransportAddress* source,
                                    const KemSocketListenerPacketInfo* packetInfo)
{
    KemStunEndpoint* ep = EndpointOf(receiver);
    if (!KemCallbackGuardEnter(&ep->guard))
        return;
    // The temporary connection lives for this datagram only and never sees stream
    // callbacks, so it needs no guard of its own.
    KemStunConnection temp;
    temp.connection = nullptr;
    temp.userData = nullptr;
    KemDataBufferConstruct(&temp.pendingData, 0, nullptr);
    temp.mode.store(KemStunConnectionModeDatagram, std::memory_order_relaxed);
    temp.hasGuard = false;
    temp.closeReported = temp.unframeReported = false;
    temp.framer = nullptr;
    temp.endpoint = ep;
    const uintptr_t receiveInfo = reinterpret_cast<uintptr_t>(packetInfo);
    // Anything shorter than a header or with a top bit set in the first byte is not STUN.
    const bool maybeStun = length >= KEM_STUN_HEADER_SIZE && !(data[0] & 0xC0);

    KemDataBuffer packet;
    KemDataBufferConstruct(&packet, 0, nullptr);
    Received r;
    Outcome o = OutcomeNotStun;
    KemMutexLock(&ep->lock);
    KEM_ASSERT(transport == ep->transport && socket == ep->transportSocket);
    temp.connection = KemTransportSocketCreateConnection(socket, source, &temp, nullptr);
    if (!temp.connection)
    {
        KEM_LOG_ERROR(CATEGORY,
                      "STUN endpoint %p: transport=%p, socket=%p, address=%p: KemTransportSocketCreateConnection "
                      "failed.",
                      (void*)ep, (void*)transport, (void*)socket, (const void*)source);
        KemMutexUnlock(&ep->lock);
        KemCallbackGuardLeave(&ep->guard);
        return;
    }
    if (maybeStun)
    {
        if (!KemDataBufferConstruct(&packet, length, ep->allocator))
        {
            KEM_LOG_ERROR(CATEGORY, "Error constructing received packet");
            KemMutexUnlock(&ep->lock);
            KemTransportSocketDestroyConnection(socket, temp.connection);
            KemCallbackGuardLeave(&ep->guard);
            return;
        }
        memcpy(packet.data, data, length);
        packet.length = length;
        o = StunPacketReceived(ep, &packet, &temp, &r);
    }
    KemMutexUnlock(&ep->lock);
    Deliver(ep, o, &r, &packet, data, length, &temp, receiveInfo);
    KemDataBufferDestruct(&packet);
    KemTransportSocketDestroyConnection(socket, temp.connection);
    KemCallbackGuardLeave(&ep->guard);
}

} // namespace

uint32_t HashTransactionId(const KemDataBuffer* transactionId)
{
    KEM_ASSERT(transactionId->length == KEM_STUN_TRANSACTION_ID_SIZE_);
    const uint8_t* d = transactionId->data;
    uint32_t h = 0;
    for (int i = 0; i < 16; i += 4)
        h ^= KemReadBe32(d + i);
    return h;
}

KemStunEndpoint* KemStunEndpointConstruct(KemStunEndpoint* endpoint, KemTransport* transport,
                                          KemTransportSocket* transportSocket, bool checkMagicCookie,
                                          const char* password, uint32_t passwordLength,
                                          KemStunEndpointMessageReceivedFunc messageReceived,
                                          KemStunEndpointNonStunReceivedFunc nonStunReceived,
                                          KemStunEndpointRequestEndedFunc requestEnded,
                                          KemStunEndpointNewConnectionFunc newConnection,
                                          KemStunEndpointConnectCompleteFunc connectComplete,
                                          KemStunEndpointConnectionClosedFunc connectionClosed,
                                          KemTimerManager* timerManager, void* userData, KemAllocator* allocator)
{
    KemStunEndpoint* ep = endpoint;
    if (!KemMutexConstruct(&ep->lock))
        return nullptr;
    if (!KemCallbackGuardConstruct(&ep->guard, allocator))
        goto noGuard;
    ep->hasPassword = password && passwordLength;
    if (ep->hasPassword && !KemHmacSha1Construct(&ep->key, reinterpret_cast<const uint8_t*>(password), passwordLength))
        goto noPassword;
    if (!KemUnordered_KemStunTransactionId__KemVoidPtrConstruct(&ep->transactions, &HashTransactionId, 16, allocator,
                                                                allocator))
        goto noMap;
    ep->transport = transport;
    ep->transportSocket = transportSocket;
    ep->checkMagicCookie = checkMagicCookie;
    ep->messageReceived = messageReceived;
    ep->nonStunReceived = nonStunReceived;
    ep->requestEnded = requestEnded;
    ep->newConnection = newConnection;
    ep->connectComplete = connectComplete;
    ep->connectionClosed = connectionClosed;
    ep->timerManager = timerManager;
    ep->userData = userData;
    ep->allocator = allocator;
    KemTransportReceiverPlugInConstruct(&ep->receiverTable, &EndpointTransportNewConnection,
                                        &EndpointTransportConnectComplete, &EndpointTransportConnectionClosed,
                                        &EndpointTransportProcessData, &EndpointTransportProcessPacket);
    ep->receiver.base.plugIn = &ep->receiverTable;
    ep->receiver.endpoint = ep;
    // A socket that cannot start would leave an endpoint that never hears anything.
    if (!KemTransportSocketStart(transportSocket, &ep->receiver.base))
        goto noStart;
    return ep;

noStart:
    KemUnordered_KemStunTransactionId__KemVoidPtrDestruct(&ep->transactions);
noMap:
    if (ep->hasPassword)
        KemHmacSha1Destruct(&ep->key);
noPassword:
    KemCallbackGuardDestruct(&ep->guard);
noGuard:
    KemMutexDestruct(&ep->lock);
    return nullptr;
}

void KemStunEndpointDestruct(KemStunEndpoint* endpoint)
{
    KemStunEndpoint* ep = endpoint;
    KemCallbackGuardClose(&ep->guard);
    KemTransportSocketStop(ep->transportSocket);
    if (ep->hasPassword)
        KemHmacSha1Destruct(&ep->key);
    auto* end = KemUnordered_KemStunTransactionId__KemVoidPtrEnd(&ep->transactions);
    for (auto* n = KemUnordered_KemStunTransactionId__KemVoidPtrBegin(&ep->transactions); n != end;
         n = KemUnordered_KemStunTransactionId__KemVoidPtrNext(n))
    {
        auto* s = static_cast<KemStunClientState*>(n->value.second);
        if (!s->stopping && ep->requestEnded)
            ep->requestEnded(ep, KemStunRequestEndpointDestroyed, s->userData);
    }
    for (auto* n = KemUnordered_KemStunTransactionId__KemVoidPtrBegin(&ep->transactions); n != end;
         n = KemUnordered_KemStunTransactionId__KemVoidPtrNext(n))
    {
        auto* s = static_cast<KemStunClientState*>(n->value.second);
        if (!s->stopping)
            StateDestroy(s);
    }
    KemUnordered_KemStunTransactionId__KemVoidPtrDestruct(&ep->transactions);
    KemCallbackGuardDestruct(&ep->guard);
    KemMutexDestruct(&ep->lock);
}

KemStunConnection* KemStunEndpointOpenConnection(KemStunEndpoint* endpoint, const KemTransportAddress* remoteAddress,
                                                 KemStreamFramer* framer, void* userData, uint32_t* status)
{
    KemStunEndpoint* ep = endpoint;
    if (status)
        *status = KemTransportConnectionClosed;
    KemMutexGuard lock(&ep->lock);
    KemTransport* t = remoteAddress->transport;
    if (t != ep->transport && (!t || strcmp(KemTransportGetName(t), KemTransportGetName(ep->transport)) != 0))
        return nullptr;
    KemStunConnection* c = ConnectionCreate(ep);
    if (!c)
    {
        KEM_LOG_DEBUG(CATEGORY, "STUN connection open failed");
        return nullptr;
    }
    c->userData = userData;
    int32_t mode = InitialMode(ep);
    if (mode == KemStunConnectionModeUnframed)
    {
        if (framer)
        {
            c->framer = framer;
            c->mode.store(KemStunConnectionModeUserFramer);
        }
        else if (!ConstructOwnFramer(ep, c))
        {
            KEM_LOG_DEBUG(CATEGORY, "STUN connection open failed");
            ConnectionFree(ep, c);
            return nullptr;
        }
    }
    else
        c->mode.store(mode);
    uint32_t st = 0;
    // The lock is held so that the transport's first callbacks for the connection, which
    // take it, find the transport connection stored.
    c->connection = KemTransportSocketCreateConnection(ep->transportSocket, remoteAddress, c, &st);
    if (status)
        *status = st;
    if (!c->connection)
    {
        if (c->mode.load() == KemStunConnectionModeStunFramer)
            KemStunStreamFramerDestruct(&c->ownFramer);
        KEM_LOG_DEBUG(CATEGORY, "STUN connection open failed");
        ConnectionFree(ep, c);
        return nullptr;
    }
    KEM_LOG_DEBUG(CATEGORY, "STUN connection %p open succeeded, transport connection=%p, status=%d", (void*)c,
                  (void*)c->connection, (int)st);
    return c;
}

void KemStunEndpointCloseConnection(KemStunEndpoint* endpoint, KemStunConnection* connection)
{
    KemStunEndpoint* ep = endpoint;
    KemStunConnection* c = connection;
    if (c->hasGuard)
        KemCallbackGuardClose(&c->guard);
    KemMutexLock(&ep->lock);
    if (c->mode.load() == KemStunConnectionModeStunFramer)
        KemStunStreamFramerDestruct(&c->ownFramer);
    c->mode.store(KemStunConnectionModeClosed);
    KemMutexUnlock(&ep->lock);
    // Destroying a transport connection waits for its running callbacks, which take the lock.
    KemTransportSocketDestroyConnection(ep->transportSocket, c->connection);
    ConnectionFree(ep, c);
}

bool KemStunEndpointSendRequest(KemStunEndpoint* endpoint, const KemStunMessage* message,
                                KemStunConnection* connection, const char* password, uint32_t passwordLength,
                                void* userData, int* status)
{
    KemStunEndpoint* ep = endpoint;
    int dummy;
    if (!status)
        status = &dummy;
    *status = KemStunRequestNotSent;
    if (KemStunMessageGetClass(message) != KEM_STUN_CLASS_REQUEST ||
        message->transactionId.length != KEM_STUN_TRANSACTION_ID_SIZE_)
        return false;
    KemMutexLock(&ep->lock);
    KemStunClientState* s = StateCreate(ep, &message->transactionId, connection, password, passwordLength, userData);
    if (!s)
    {
        KemMutexUnlock(&ep->lock);
        return false;
    }
    bool inserted = false;
    if (!KemStunMessageEncode(message, &s->encodedRequest, ep->allocator) ||
        KemUnordered_KemStunTransactionId__KemVoidPtrInsert(&ep->transactions, &s->transactionId,
                                                            reinterpret_cast<KemVoidPtr*>(&s), &inserted) ==
            KemUnordered_KemStunTransactionId__KemVoidPtrEnd(&ep->transactions) ||
        !inserted)
    {
        KemMutexUnlock(&ep->lock);
        StateDestroy(s);
        return false;
    }
    if (!SendRequest(s))
    {
        KEM_LOG_INFO(CATEGORY, "STUN endpoint %p: request transmission failed, status=%d", (void*)ep,
                     KemStunRequestTransmissionFailed);
        EraseIfSame(ep, s);
        KemMutexUnlock(&ep->lock);
        StateDestroy(s);
        *status = KemStunRequestTransmissionFailed;
        return false;
    }
    if (!KemTimerStartAbsolute(&s->timer, s->deadline))
    {
        // Without its timer the transaction would never end.
        EraseIfSame(ep, s);
        KemMutexUnlock(&ep->lock);
        StateDestroy(s);
        return false;
    }
    KemMutexUnlock(&ep->lock);
    return true;
}

bool KemStunEndpointRetransmitRequest(KemStunEndpoint* endpoint, const KemDataBuffer* transactionId)
{
    KemStunEndpoint* ep = endpoint;
    KemMutexGuard lock(&ep->lock);
    TransactionIdText id(transactionId);
    KemStunClientState* s = FindState(ep, transactionId);
    if (!s)
    {
        KEM_LOG_DEBUG(CATEGORY, "STUN endpoint %p: transaction ID %s does not match any outstanding requests.",
                      (void*)ep, id.text);
        return false;
    }
    if (s->stopping)
    {
        KEM_LOG_DEBUG(CATEGORY, "STUN endpoint %p: transaction is stopping, not retransmitting transaction ID %s.",
                      (void*)ep, id.text);
        return false;
    }
    if (s->retransmissionCount >= MaxTransmissions(ep))
    {
        KEM_LOG_DEBUG(CATEGORY,
                      "STUN endpoint %p: max retransmission count reached, not retransmitting transaction ID %s.",
                      (void*)ep, id.text);
        return false;
    }
    KEM_LOG_DEBUG(CATEGORY, "STUN endpoint %p: retransmitting transaction ID %s.", (void*)ep, id.text);
    if (!TransmitMessage(ep, &s->encodedRequest, &s->transactionId, s->connection, KEM_STUN_CLASS_REQUEST))
        return false;
    ++s->retransmissionCount;
    return true;
}

bool KemStunEndpointStopRequest(KemStunEndpoint* endpoint, const KemDataBuffer* transactionId)
{
    KemStunEndpoint* ep = endpoint;
    TransactionIdText id(transactionId);
    KemMutexLock(&ep->lock);
    KemStunClientState* s = FindState(ep, transactionId);
    if (!s)
    {
        KEM_LOG_DEBUG(CATEGORY, "STUN endpoint %p: transaction ID %s does not match any outstanding requests.",
                      (void*)ep, id.text);
        KemMutexUnlock(&ep->lock);
        return false;
    }
    if (s->stopping)
    {
        KEM_LOG_DEBUG(CATEGORY, "STUN endpoint %p: transaction ID %s is already stopping.", (void*)ep, id.text);
        KemMutexUnlock(&ep->lock);
        return false;
    }
    KEM_LOG_DEBUG(CATEGORY, "STUN endpoint %p: stopping transaction ID %s.", (void*)ep, id.text);
    s->stopping = true;
    KemMutexUnlock(&ep->lock);
    FinishClaimed(ep, s);
    if (ep->requestEnded)
        ep->requestEnded(ep, KemStunRequestStopped, s->userData);
    StateDestroy(s);
    return true;
}

bool KemStunEndpointStopAllRequests(KemStunEndpoint* endpoint)
{
    KemStunEndpoint* ep = endpoint;
    KemUnordered_KemStunTransactionId__KemVoidPtr old;
    KemMutexLock(&ep->lock);
    if (!KemUnordered_KemStunTransactionId__KemVoidPtrConstruct(
            &old, &HashTransactionId, KemUnordered_KemStunTransactionId__KemVoidPtrBucketCount(&ep->transactions),
            ep->allocator, ep->allocator))
    {
        KEM_LOG_ERROR(CATEGORY, "Unable to construct new (empty) transaction map");
        KemMutexUnlock(&ep->lock);
        return false;
    }
    KemUnordered_KemStunTransactionId__KemVoidPtrSwap(&old, &ep->transactions);
    // Claim every transaction while the lock is held, so that no timer can end one of them
    // between the swap and the stop; those already being ended by another path stay theirs.
    auto* n = KemUnordered_KemStunTransactionId__KemVoidPtrBegin(&old);
    while (n != KemUnordered_KemStunTransactionId__KemVoidPtrEnd(&old))
    {
        auto* s = static_cast<KemStunClientState*>(n->value.second);
        if (s->stopping)
            n = KemUnordered_KemStunTransactionId__KemVoidPtrErase(&old, n);
        else
        {
            s->stopping = true;
            n = KemUnordered_KemStunTransactionId__KemVoidPtrNext(n);
        }
    }
    KemMutexUnlock(&ep->lock);
    for (n = KemUnordered_KemStunTransactionId__KemVoidPtrBegin(&old);
         n != KemUnordered_KemStunTransactionId__KemVoidPtrEnd(&old);
         n = KemUnordered_KemStunTransactionId__KemVoidPtrNext(n))
    {
        auto* s = static_cast<KemStunClientState*>(n->value.second);
        if (KemLogMayWant(KemLogLevelDebug, CATEGORY))
        {
            TransactionIdText id(&s->transactionId);
            KEM_LOG_DEBUG(CATEGORY, "STUN endpoint %p: stopping transaction ID %s.", (void*)ep, id.text);
        }
        KemTimerStop(&s->timer);
        if (ep->requestEnded)
            ep->requestEnded(ep, KemStunRequestStopped, s->userData);
        StateDestroy(s);
    }
    KemUnordered_KemStunTransactionId__KemVoidPtrDestruct(&old);
    return true;
}

namespace
{

bool SendEncoded(KemStunEndpoint* ep, const KemStunMessage* message, KemStunConnection* c, uint16_t cls)
{
    KemDataBuffer encoded;
    KemDataBufferConstruct(&encoded, 0, nullptr);
    KemMutexLock(&ep->lock);
    bool ok = KemStunMessageEncode(message, &encoded, ep->allocator) &&
              TransmitMessage(ep, &encoded, &message->transactionId, c, cls);
    KemMutexUnlock(&ep->lock);
    KemDataBufferDestruct(&encoded);
    return ok;
}

} // namespace

bool KemStunEndpointSendResponse(KemStunEndpoint* endpoint, const KemStunMessage* message,
                                 KemStunConnection* connection, bool rememberResponse)
{
    KEM_ASSERT(!rememberResponse);
    const uint16_t cls = KemStunMessageGetClass(message);
    if (cls != KEM_STUN_CLASS_SUCCESS_RESPONSE && cls != KEM_STUN_CLASS_ERROR_RESPONSE)
        return false;
    return SendEncoded(endpoint, message, connection, cls);
}

bool KemStunEndpointSendIndication(KemStunEndpoint* endpoint, const KemStunMessage* message,
                                   KemStunConnection* connection)
{
    if (KemStunMessageGetClass(message) != KEM_STUN_CLASS_INDICATION)
        return false;
    return SendEncoded(endpoint, message, connection, KEM_STUN_CLASS_INDICATION);
}

bool KemStunEndpointSendPacketMsg(KemStunEndpoint* endpoint, const KemTransportBuffer* buffers, uint32_t count,
                                  KemStunConnection* connection)
{
    const int32_t mode = connection->mode.load();
    if (mode == KemStunConnectionModeUnframed || mode == KemStunConnectionModeStunFramer ||
        mode == KemStunConnectionModeClosed)
        return false;
    return SendPacketMsgOnStunConnection(endpoint, connection, buffers, count);
}

bool KemStunEndpointSendPacket(KemStunEndpoint* endpoint, const void* data, uint32_t length,
                               KemStunConnection* connection)
{
    KemTransportBuffer b{data, length};
    return KemStunEndpointSendPacketMsg(endpoint, &b, 1, connection);
}

bool KemStunEndpointSetConnectionFramer(KemStunEndpoint* endpoint, KemStunConnection* connection,
                                        KemStreamFramer* framer)
{
    KemStunEndpoint* ep = endpoint;
    KemStunConnection* c = connection;
    KemVector_KemStunPacket packets;
    KemVector_KemStunPacketConstructDefault(&packets, ep->allocator);
    bool result = true;
    KemMutexLock(&ep->lock);
    const int32_t mode = c->mode.load();
    bool change = true;
    if (mode == KemStunConnectionModeDatagram || mode == KemStunConnectionModeMessage)
        change = false;
    else if (mode == KemStunConnectionModeUserFramer)
    {
        if (framer == c->framer)
            change = false;
        else
            FlushFramer(ep, c, &packets);
    }
    else if (mode == KemStunConnectionModeStunFramer)
    {
        if (!framer)
            change = false;
        else
        {
            FlushFramer(ep, c, &packets);
            KemStunStreamFramerDestruct(&c->ownFramer);
        }
    }
    if (change)
    {
        if (framer)
        {
            c->framer = framer;
            c->mode.store(KemStunConnectionModeUserFramer);
        }
        else if (!ConstructOwnFramer(ep, c))
        {
            if (mode != KemStunConnectionModeUnframed)
                c->mode.store(KemStunConnectionModeClosed);
            result = false;
        }
    }
    KemMutexUnlock(&ep->lock);
    DeliverPackets(ep, c, &packets, 0);
    return result;
}

uint32_t KemStunEndpointGetOutstandingCount(KemStunEndpoint* endpoint)
{
    KemMutexGuard lock(&endpoint->lock);
    return KemUnordered_KemStunTransactionId__KemVoidPtrSize(&endpoint->transactions);
}
