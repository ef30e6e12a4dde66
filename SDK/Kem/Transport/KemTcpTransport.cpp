// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Transport/KemTcpTransport.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "Os/KemLog.h"
#include "Transport/KemHost.h"
#include "Os/KemRandom.h"
#include "Os/KemTime.h"
#include "Os/KemThread.h"
#include "Transport/KemTransport.h"

namespace
{

int Category() { return KemTransportGetLogCategory(); }

KemTime Now() { return KemTimeGetCurrentMonotonicTime(); }

KemTcpConnection* FromBase(KemTransportConnection* base)
{
    return reinterpret_cast<KemTcpConnection*>(reinterpret_cast<char*>(base) - offsetof(KemTcpConnection, base));
}

KemTcpSocket* SocketFromBase(KemTransportSocket* base) { return reinterpret_cast<KemTcpSocket*>(base); }

KemTcpTransport* TransportFromBase(KemTransport* base) { return reinterpret_cast<KemTcpTransport*>(base); }

// ---- Engine choice ----

KemTcpEngineSlot* PickEngine(KemTcpTransport* t)
{
    if (t->engineCount == 1)
        return &t->slots[0];
    KemTime now = Now();
    uint32_t best = 0;
    for (uint32_t i = 0; i < t->engineCount; ++i)
    {
        KemTcpEngineSlot* s = &t->slots[i];
        KemTransportEngineLoadDecay(&s->load, now);
        KEM_LOG_DEBUG(Category(), "TCP Engine %u: Listeners: %2d. Connections: %3d. Packets: %5u. Bytes: %7u.", i,
                      s->listenerCount.load(std::memory_order_relaxed),
                      s->connectionCount.load(std::memory_order_relaxed),
                      s->load.packets.load(std::memory_order_relaxed),
                      s->load.bytes.load(std::memory_order_relaxed));
        if (i == 0)
            continue;
        KemTcpEngineSlot* b = &t->slots[best];
        uint32_t sb = s->load.bytes.load(std::memory_order_relaxed), bb = b->load.bytes.load(std::memory_order_relaxed);
        int32_t sc = s->connectionCount.load(std::memory_order_relaxed),
                bc = b->connectionCount.load(std::memory_order_relaxed);
        int32_t sl = s->listenerCount.load(std::memory_order_relaxed),
                bl = b->listenerCount.load(std::memory_order_relaxed);
        if (sb < bb || (sb == bb && (sc < bc || (sc == bc && sl < bl))))
            best = i;
    }
    KEM_LOG_DEBUG(Category(), "Selected TCP engine %d", (int)best);
    return &t->slots[best];
}

// ---- Closing list (transport lock held) ----

void ClosingAppend(KemTcpTransport* t, KemTcpConnection* c)
{
    c->closingNext = nullptr;
    c->closingPrev = t->closingTail;
    if (t->closingTail)
        t->closingTail->closingNext = c;
    else
        t->closingHead = c;
    t->closingTail = c;
    if (t->destructWaiting)
        KemSemaphorePost(&t->destructDone); // the transport's end frees it
}

void ClosingUnlink(KemTcpTransport* t, KemTcpConnection* c)
{
    if (c->closingPrev)
        c->closingPrev->closingNext = c->closingNext;
    else
        t->closingHead = c->closingNext;
    if (c->closingNext)
        c->closingNext->closingPrev = c->closingPrev;
    else
        t->closingTail = c->closingPrev;
    c->closingPrev = c->closingNext = nullptr;
}

// ---- Teardown ----

// Releases everything of a connection. The listener leaves its engine first, which waits
// for a callback of it running on another thread, so nothing below races the engine.
void FreeConnection(KemTcpConnection* c)
{
    KemTcpTransport* t = c->transport;
    c->freeing = true;
    if (c->listenerAdded)
        KemSocketEngineRemoveListener(c->slot->engine, &c->listener);
    KemAsyncSenderDestruct(&c->sender);
    KemSemaphoreDestruct(&c->gate);
    KemMutexDestruct(&c->lock);
    KemSocketDestruct(&c->socket);
    c->slot->connectionCount.fetch_sub(1, std::memory_order_relaxed);
    bool counted = c->destroyCounted;
    c->~KemTcpConnection();
    KemAllocatorDeallocate(t->allocator, c, sizeof(KemTcpConnection));
    if (counted)
    {
        // Last touch of the transport: its end may be waiting for this.
        KemMutexGuard g(&t->lock);
        if (--t->destroyedCount == 0 && t->destructWaiting)
            KemSemaphorePost(&t->destructDone);
    }
}

// Adds progress bits; frees a lingering connection whose four bits are all set.
void AddProgress(KemTcpConnection* c, uint32_t bits)
{
    bool freeNow = false;
    KemMutexLock(&c->lock);
    if ((c->closeProgress & bits) != bits)
    {
        c->closeProgress |= bits;
        if (bits & KemTcpProgressSendDone)
            c->status = KemTransportConnectionClosed;
        if (c->closeProgress == KemTcpProgressAll && c->closeState == KemTcpCloseLingering)
        {
            KemMutexGuard g(&c->transport->lock);
            if (!c->expired)
            {
                ClosingUnlink(c->transport, c);
                freeNow = true;
            }
        }
    }
    KemMutexUnlock(&c->lock);
    if (freeNow)
        FreeConnection(c);
}

// ---- Callback gate ----

// True when receiver callbacks may run; the caller then calls LeaveGate.
bool EnterGate(KemTcpConnection* c)
{
    KemMutexGuard g(&c->lock);
    if (c->closeState != KemTcpCloseOpen)
        return false;
    // With the close state open nobody else holds the gate, so this never waits.
    if (c->callbacksInProgress++ == 0)
        KemSemaphoreWait(&c->gate);
    if (!c->callbackThreadRecorded)
    {
        c->callbackThread = KemThreadGetCurrentId();
        c->callbackThreadRecorded = true;
    }
    return true;
}

void LeaveGate(KemTcpConnection* c)
{
    bool release = false, freeNow = false;
    KemMutexLock(&c->lock);
    if (--c->callbacksInProgress == 0)
    {
        if (c->closeState == KemTcpCloseInsideCallback)
        {
            // Destroyed inside the callback: finish the destruction now.
            if (c->closeProgress == KemTcpProgressAll)
                freeNow = true;
            else
            {
                c->closeState = KemTcpCloseLingering;
                c->closingTime = Now();
                KemMutexGuard g(&c->transport->lock);
                ClosingAppend(c->transport, c);
            }
        }
        else
            release = true;
    }
    KemMutexUnlock(&c->lock);
    if (release)
        KemSemaphorePost(&c->gate);
    if (freeNow)
        FreeConnection(c);
}

// ---- Engine callbacks of a connection ----

void OnData(KemSocketListener*, void* userData);

void EndOfStream(KemTcpConnection* c, KemSocketStatus status)
{
    KEM_LOG_INFO(Category(), "TCP connection %p: Connection closed: %s", (void*)&c->base,
                 KemSocketStatusGetName(status));
    KemSocketListenerSetCallback(&c->listener, nullptr, KemSocketConditionReadable, c);
    if (EnterGate(c))
    {
        if (c->receiver)
            KemTransportReceiverConnectionClosed(c->receiver, &c->base, c->userData);
        LeaveGate(c);
    }
    AddProgress(c, KemTcpProgressReceiveDone);
}

void OnData(KemSocketListener*, void* userData)
{
    auto* c = static_cast<KemTcpConnection*>(userData);
    static_assert(KEM_TCP_READ_MAX >= KEM_TCP_READ_SIZE, "read steps");
    uint8_t buffer[KEM_TCP_READ_MAX];
    uint32_t received = 0;
    KemSocketStatus status = KemSocketReceive(&c->socket, buffer, sizeof buffer, 0, &received);
    if (status == KemSocketStatusWouldBlock)
        return; // a spurious wake-up is not the end of the stream
    if (status != KemSocketStatusOk || received == 0)
    {
        EndOfStream(c, status);
        return;
    }
    if (EnterGate(c))
    {
        if (c->receiver)
        {
            // Counted before delivery: the receiver may destroy the connection in its callback.
            KemTransportEngineLoadAdd(&c->slot->load, Now(), received);
            KemTransportReceiverProcessData(c->receiver, &c->base, c->userData, buffer, received, 0, 0);
        }
        LeaveGate(c);
    }
}

void OnConnected(KemSocketListener*, void* userData)
{
    auto* c = static_cast<KemTcpConnection*>(userData);
    KemSocketStatus error = KemSocketGetError(&c->socket);
    KEM_LOG_INFO(Category(), "TCP connection %p: Connect completed: %s", (void*)&c->base,
                 KemSocketStatusGetName(error));
    KemSocketListenerSetCallback(&c->listener, nullptr, KemSocketConditionConnected, c);
    bool success = error == KemSocketStatusOk;
    if (success)
    {
        {
            KemMutexGuard g(&c->lock);
            c->status = KemTransportConnectionConnected;
            c->closeProgress &= ~(uint32_t)KemTcpProgressReceiveDone;
        }
        if (!KemSocketListenerSetCallback(&c->listener, &OnData, KemSocketConditionReadable, c) ||
            !KemAsyncSenderSetSocketListener(&c->sender, &c->listener))
        {
            KemSocketListenerSetCallback(&c->listener, nullptr, KemSocketConditionReadable, c);
            KemMutexGuard g(&c->lock);
            c->closeProgress |= KemTcpProgressReceiveDone; // no receive side will ever run
            success = false;
        }
    }
    if (!success)
    {
        {
            KemMutexGuard g(&c->lock);
            c->status = KemTransportConnectionClosed;
        }
        KemAsyncSenderAbort(&c->sender);
    }
    if (EnterGate(c))
    {
        if (c->receiver)
            KemTransportReceiverConnectComplete(c->receiver, &c->base, c->userData, success);
        LeaveGate(c);
    }
    AddProgress(c, KemTcpProgressConnectDone);
}

void OnSenderClosed(KemAsyncSender* sender, KemSocketStatus status)
{
    auto* c = static_cast<KemTcpConnection*>(sender->userData);
    if (c->freeing)
        return;
    KEM_LOG_INFO(Category(), "TCP connection %p: Async sender closed: %s", (void*)&c->base,
                 KemSocketStatusGetName(status));
    KemSocketShutdown(&c->socket, 1);
    AddProgress(c, KemTcpProgressSendDone);
}

// ---- Connection construction ----

// Sets up a connection whose socket is open. On failure nothing but the socket is left.
bool ConstructConnection(KemTcpConnection* c, KemTcpTransport* t, bool inbound, int32_t precedence)
{
    c->transport = t;
    c->slot = PickEngine(t);
    if (KemSocketSetNoDelay(&c->socket, true) != KemSocketStatusOk ||
        KemSocketSetNonBlocking(&c->socket) != KemSocketStatusOk)
        return false;
    if (!KemMutexConstruct(&c->lock))
        return false;
    KemSocketListenerConstruct(&c->listener, &c->socket);
    if (!KemAsyncSenderConstruct(&c->sender, inbound ? &c->listener : nullptr, &OnSenderClosed, c, t->allocator))
    {
        KemMutexDestruct(&c->lock);
        return false;
    }
    if (!KemSemaphoreConstruct(&c->gate, 1))
    {
        c->freeing = true;
        KemAsyncSenderDestruct(&c->sender);
        KemMutexDestruct(&c->lock);
        return false;
    }
    c->callbacksInProgress = 0;
    c->callbackThreadRecorded = false;
    if (inbound)
    {
        c->status = KemTransportConnectionConnected;
        KemSocketListenerSetCallback(&c->listener, &OnData, KemSocketConditionReadable, c);
    }
    else
        c->status = KemTransportConnectionConnecting;
    if (precedence != -1)
    {
        KemSocketStatus st = KemSocketSetPrecedence(&c->socket, precedence);
        if (st != KemSocketStatusOk)
            KEM_LOG_WARNING(Category(), "Unable to set precedence %d on new %s socket: %s", precedence,
                            inbound ? "inbound" : "outbound", KemSocketStatusGetName(st));
    }
    c->slot->connectionCount.fetch_add(1, std::memory_order_relaxed);
    c->closeState = KemTcpCloseOpen;
    c->closeProgress = inbound ? KemTcpProgressConnectDone : KemTcpProgressReceiveDone;
    return true;
}

KemTcpConnection* AllocateConnection(KemTcpTransport* t)
{
    void* block = KemAllocatorAllocate(t->allocator, sizeof(KemTcpConnection));
    if (!block)
        return nullptr;
    auto* c = new (block) KemTcpConnection();
    c->transport = t;
    return c;
}

void DeallocateConnection(KemTcpConnection* c)
{
    KemAllocator* a = c->transport->allocator;
    c->~KemTcpConnection();
    KemAllocatorDeallocate(a, c, sizeof(KemTcpConnection));
}

// ---- Connection table ----

uint32_t ConnGetStatus(KemTransportConnection* base)
{
    KemTcpConnection* c = FromBase(base);
    KemMutexGuard g(&c->lock);
    return c->status;
}

void ConnShutDown(KemTransportConnection* base)
{
    KemTcpConnection* c = FromBase(base);
    KEM_LOG_INFO(Category(), "TCP connection %p: Shutting down.", (void*)base);
    {
        KemMutexGuard g(&c->lock);
        c->status = KemTransportConnectionClosed;
    }
    KemAsyncSenderClose(&c->sender);
}

bool ConnSendMsg(KemTransportConnection* base, const KemTransportBuffer* buffers, uint32_t count)
{
    KemTcpConnection* c = FromBase(base);
    static_assert(sizeof(KemTransportBuffer) == sizeof(KemSocketBuffer), "buffer records differ");
    static_assert(offsetof(KemTransportBuffer, length) == offsetof(KemSocketBuffer, length), "buffer records differ");
    return KemAsyncSenderSendMsg(&c->sender, reinterpret_cast<const KemSocketBuffer*>(buffers), count);
}

bool ConnSend(KemTransportConnection* base, const void* data, uint32_t length)
{
    KemTransportBuffer one = {data, length};
    return ConnSendMsg(base, &one, 1);
}

bool ConnGetLocalAddress(KemTransportConnection* base, KemTransportAddress* out)
{
    KemTcpConnection* c = FromBase(base);
    KemSocketAddress local;
    if (KemSocketGetLocalAddress(&c->socket, &local) != KemSocketStatusOk)
        return false;
    return KemTransportAddressConstructFromSocketAddress(out, &c->transport->base, &local) != nullptr;
}

bool ConnGetRemoteAddress(KemTransportConnection* base, KemTransportAddress* out)
{
    KemTcpConnection* c = FromBase(base);
    return KemTransportAddressConstructFromSocketAddress(out, &c->transport->base, &c->remoteAddress) != nullptr;
}

uint32_t ConnGetRemoteAddressAsStr(KemTransportConnection* base, char* buffer, uint32_t size)
{
    return KemSocketAddressToStringWithPort(&FromBase(base)->remoteAddress, buffer, size);
}

bool ConnGetSendBufferSize(KemTransportConnection* base, uint32_t* size)
{
    return KemSocketGetSendBufferSize(&FromBase(base)->socket, size) == KemSocketStatusOk;
}
bool ConnSetSendBufferSize(KemTransportConnection* base, uint32_t size)
{
    return KemSocketSetSendBufferSize(&FromBase(base)->socket, size) == KemSocketStatusOk;
}
bool ConnGetReceiveBufferSize(KemTransportConnection* base, uint32_t* size)
{
    return KemSocketGetReceiveBufferSize(&FromBase(base)->socket, size) == KemSocketStatusOk;
}
bool ConnSetReceiveBufferSize(KemTransportConnection* base, uint32_t size)
{
    return KemSocketSetReceiveBufferSize(&FromBase(base)->socket, size) == KemSocketStatusOk;
}
bool ConnGetPrecedence(KemTransportConnection* base, int32_t* value)
{
    return KemSocketGetPrecedence(&FromBase(base)->socket, value) == KemSocketStatusOk;
}
bool ConnSetPrecedence(KemTransportConnection* base, int32_t value)
{
    return KemSocketSetPrecedence(&FromBase(base)->socket, value) == KemSocketStatusOk;
}
bool ConnGetFlagOption(KemTransportConnection* base, bool* value)
{
    return KemSocketGetFlagOption(&FromBase(base)->socket, value) == KemSocketStatusOk;
}
bool ConnSetFlagOption(KemTransportConnection* base, bool value)
{
    return KemSocketSetFlagOption(&FromBase(base)->socket, value) == KemSocketStatusOk;
}

const KemTransportConnectionPlugIn kConnectionTable = {
    &ConnGetStatus,         &ConnShutDown,          &ConnSend,          &ConnSendMsg,
    &ConnGetLocalAddress,   &ConnGetRemoteAddress,  &ConnGetRemoteAddressAsStr,
    &ConnGetSendBufferSize, &ConnSetSendBufferSize, &ConnGetReceiveBufferSize,
    &ConnSetReceiveBufferSize, &ConnGetPrecedence,  &ConnSetPrecedence, &ConnGetFlagOption,
    &ConnSetFlagOption};

// ---- Listening socket ----

void OnAccept(KemSocketListener*, void* userData)
{
    auto* s = static_cast<KemTcpSocket*>(userData);
    KemTcpTransport* t = s->transport;
    KemTcpConnection* c = AllocateConnection(t);
    if (!c)
    {
        // Take the connection off the backlog anyway, or the listener would spin on it.
        KemSocket dropped;
        KemSocketAddress peer;
        if (KemSocketConstructAcceptWithoutQos(&dropped, &s->listening, &peer, nullptr))
            KemSocketDestruct(&dropped);
        KEM_LOG_ERROR(Category(), "Accept failed. %s", KemSocketStatusGetName(KemSocketStatusNoMemory));
        return;
    }
    KemTcpTransportExpireConnections(t, false);
    KemSocketStatus status = KemSocketStatusOk;
    if (!KemSocketConstructAccept(&c->socket, &s->listening, &c->remoteAddress, &status))
    {
        KEM_LOG_ERROR(Category(), "Accept failed. %s", KemSocketStatusGetName(status));
        DeallocateConnection(c);
        return;
    }
    if (!ConstructConnection(c, t, true, s->precedence))
    {
        KemSocketDestruct(&c->socket);
        DeallocateConnection(c);
        return;
    }
    c->base.plugIn = &kConnectionTable;
    c->receiver = s->receiver;
    void* user = c->receiver ? KemTransportReceiverNewConnection(c->receiver, &s->base, &c->base, &t->base) : nullptr;
    if (!user)
    {
        // Refused: gone without a callback.
        FreeConnection(c);
        return;
    }
    c->userData = user;
    if (KemSocketEngineAddListener(c->slot->engine, &c->listener))
    {
        c->listenerAdded = true;
        return;
    }
    KEM_LOG_ERROR(Category(), "TCP connection %p: cannot be watched by its socket engine", (void*)&c->base);
    EndOfStream(c, KemSocketStatusNoMemory);
}

// ---- Socket table ----

bool SocketStart(KemTransportSocket* base, KemTransportReceiver* receiver)
{
    KemTcpSocket* s = SocketFromBase(base);
    s->receiver = receiver;
    if (s->notListening)
        return true;
    return KemSocketEngineAddListener(s->slot->engine, &s->listener);
}

void SocketStop(KemTransportSocket* base)
{
    KemTcpSocket* s = SocketFromBase(base);
    if (!s->notListening)
        KemSocketEngineRemoveListener(s->slot->engine, &s->listener);
    s->receiver = nullptr;
}

KemTransportConnection* SocketCreateConnection(KemTransportSocket* base, const KemTransportAddress* remote,
                                               void* userData, uint32_t* statusOut);
void SocketDestroyConnection(KemTransportSocket* base, KemTransportConnection* connection);

bool SocketGetLocalAddress(KemTransportSocket* base, KemTransportAddress* out)
{
    KemTcpSocket* s = SocketFromBase(base);
    KemTransport* transport = &s->transport->base;
    if (!s->notListening)
    {
        KemSocketAddress local;
        if (KemSocketGetLocalAddress(&s->listening, &local) != KemSocketStatusOk)
            return false;
        return KemTransportAddressConstructFromSocketAddress(out, transport, &local) != nullptr;
    }
    bool ok = s->bindOutgoing ? KemTransportAddressConstructFromSocketAddress(out, transport, &s->localAddress)
                              : KemTransportAddressConstructDefault(out, transport);
    if (!ok)
        return false;
    out->connectionMode = KemTransportAddressConnectionModeActive;
    out->presence |= KEM_TRANSPORT_ADDRESS_CONNECTION_MODE;
    return true;
}

bool SocketGetPrecedence(KemTransportSocket* base, int32_t* value)
{
    KemTcpSocket* s = SocketFromBase(base);
    if (s->precedence != -1)
    {
        *value = s->precedence;
        return true;
    }
    if (!s->notListening)
        return KemSocketGetPrecedence(&s->listening, value) == KemSocketStatusOk;
    return false;
}

bool SocketSetPrecedence(KemTransportSocket* base, int32_t value)
{
    KemTcpSocket* s = SocketFromBase(base);
    if (!s->notListening && KemSocketSetPrecedence(&s->listening, value) != KemSocketStatusOk)
        return false;
    s->precedence = value;
    return true;
}

bool SocketAddressIsCompatible(KemTransportSocket* base, const KemTransportAddress* address)
{
    KemTcpSocket* s = SocketFromBase(base);
    if (!s->bindOutgoing)
        return true;
    if (!(address->presence & KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS))
        return false;
    return address->socketAddress.family == s->localAddress.family;
}

const KemTransportSocketPlugIn kSocketTable = {&SocketStart,
                                               &SocketStop,
                                               &SocketCreateConnection,
                                               &SocketDestroyConnection,
                                               &SocketGetLocalAddress,
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               &SocketGetPrecedence,
                                               &SocketSetPrecedence,
                                               &SocketAddressIsCompatible};


KemTransportConnection* SocketCreateConnection(KemTransportSocket* base, const KemTransportAddress* remote,
                                               void* userData, uint32_t* statusOut)
{
    KemTcpSocket* s = SocketFromBase(base);
    KemTcpTransport* t = s->transport;
    *statusOut = KemTransportConnectionClosed;
    if (!remote || !(remote->presence & KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS))
        return nullptr;
    KemTcpConnection* c = AllocateConnection(t);
    if (!c)
        return nullptr;
    KemTcpTransportExpireConnections(t, false);
    KemSocketAddressAssign(&c->remoteAddress, &remote->socketAddress);
    KemSocket* made = s->bindOutgoing ? KemSocketConstructTcpBound(&c->socket, &s->localAddress)
                                      : KemSocketConstructTcp(&c->socket, c->remoteAddress.family);
    if (!made)
    {
        DeallocateConnection(c);
        return nullptr;
    }
    if (!ConstructConnection(c, t, false, s->precedence))
    {
        KemSocketDestruct(&c->socket);
        DeallocateConnection(c);
        return nullptr;
    }
    c->base.plugIn = &kConnectionTable;
    c->userData = userData;
    c->receiver = s->receiver;
    if (!KemSocketEngineAddListener(c->slot->engine, &c->listener))
    {
        FreeConnection(c);
        return nullptr;
    }
    c->listenerAdded = true;
    KemSocketStatus status = KemSocketConnect(&c->socket, &c->remoteAddress);
    char text[KEM_SOCKET_ADDRESS_STRING_MAX + 1];
    KemSocketAddressToStringWithPort(&c->remoteAddress, text, sizeof text);
    KEM_LOG_INFO(Category(), "TCP connection %p: Connect initiated: %s", (void*)&c->base, text);
    if (status == KemSocketStatusOk)
        c->status = KemTransportConnectionConnected;
    else if (status == KemSocketStatusWouldBlock || status == KemSocketStatusInProgress)
        c->status = KemTransportConnectionConnecting;
    else
    {
        FreeConnection(c);
        return nullptr;
    }
    *statusOut = c->status;
    if (!KemSocketListenerSetCallback(&c->listener, &OnConnected, KemSocketConditionConnected, c))
    {
        *statusOut = KemTransportConnectionClosed;
        FreeConnection(c);
        return nullptr;
    }
    return &c->base;
}

void SocketDestroyConnection(KemTransportSocket*, KemTransportConnection* base)
{
    KemTcpConnection* c = FromBase(base);
    KEM_LOG_INFO(Category(), "TCP connection %p: destroying", (void*)base);
    KemSocketListenerSetCallback(&c->listener, nullptr, KemSocketConditionConnected, c);
    bool wasOpen, inside, mustWait;
    {
        KemMutexGuard g(&c->lock);
        wasOpen = c->status != KemTransportConnectionClosed;
        bool sameThread = c->callbackThreadRecorded && c->callbackThread == KemThreadGetCurrentId();
        inside = sameThread && c->callbacksInProgress > 0;
        mustWait = c->callbackThreadRecorded && !sameThread;
        c->status = KemTransportConnectionClosed;
        c->closeState = KemTcpCloseDestroying;
        if (!inside)
            c->closeProgress |= KemTcpProgressConnectDone;
        KemMutexGuard tg(&c->transport->lock);
        c->destroyCounted = true;
        ++c->transport->destroyedCount;
    }
    if (wasOpen)
        KemAsyncSenderClose(&c->sender);
    if (mustWait)
        KemSemaphoreWait(&c->gate); // a callback running on the engine thread finishes first
    bool freeNow = false;
    {
        KemMutexGuard g(&c->lock);
        c->closeProgress |= KemTcpProgressDestroyed;
        if (inside)
            c->closeState = KemTcpCloseInsideCallback;
        else if (c->closeProgress == KemTcpProgressAll)
            freeNow = true;
        else
        {
            c->closeState = KemTcpCloseLingering;
            c->closingTime = Now();
            KemMutexGuard tg(&c->transport->lock);
            ClosingAppend(c->transport, c);
        }
    }
    if (freeNow)
        FreeConnection(c);
}

// ---- Transport table ----

// The port to try first in [low, high]: random unless the range is one port or everything.
bool FirstPort(uint16_t low, uint16_t high, uint16_t* port, bool* random)
{
    *random = false;
    if (low == high)
    {
        *port = low;
        return true;
    }
    if (low == 0 && high == 65535)
    {
        *port = 0;
        return true;
    }
    if (low == 0)
        low = 1;
    uint16_t value;
    if (!KemRandomGetBytes(&value, sizeof value))
    {
        KEM_LOG_ERROR(Category(), "Unable to get random local port");
        return false;
    }
    *port = (uint16_t)(low + value % (uint32_t)(high - low + 1));
    *random = true;
    return true;
}

bool OpenListener(KemTcpSocket* s, const KemTransportAddress* local)
{
    uint16_t low = (local->presence & KEM_TRANSPORT_ADDRESS_PORT_RANGE_LOW) ? local->portRangeLow : 0;
    uint16_t high = (local->presence & KEM_TRANSPORT_ADDRESS_PORT_RANGE_HIGH) ? local->portRangeHigh : 65535;
    if (low > high)
        return false;
    uint16_t port = local->socketAddress.port;
    bool random = false;
    if (port == 0 && !FirstPort(low, high, &port, &random))
        return false;
    KemSocketAddress address;
    KemSocketAddressCopyWithPort(&address, &local->socketAddress, port);
    if (KemSocketConstructTcpListener(&s->listening, &address))
        return true;
    if (!random)
        return false;
    uint32_t size = (uint32_t)(high - (low ? low : 1) + 1);
    uint32_t tries = size < 64 ? size : 64;
    uint16_t wrapLow = low ? low : 1;
    for (uint32_t i = 1; i < tries; ++i)
    {
        port = port >= high ? wrapLow : (uint16_t)(port + 1);
        KemSocketAddressCopyWithPort(&address, &local->socketAddress, port);
        if (KemSocketConstructTcpListener(&s->listening, &address))
            return true;
    }
    return false;
}

KemTransportSocket* CreateSocket(KemTransport* base, const KemTransportAddress* local)
{
    KemTcpTransport* t = TransportFromBase(base);
    void* block = KemAllocatorAllocate(t->allocator, sizeof(KemTcpSocket));
    if (!block)
        return nullptr;
    auto* s = new (block) KemTcpSocket();
    s->base.plugIn = &kSocketTable;
    s->transport = t;
    s->precedence = -1;
    s->receiver = nullptr;
    bool hasAddress = local && (local->presence & KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS);
    bool active = hasAddress && (local->presence & KEM_TRANSPORT_ADDRESS_CONNECTION_MODE) &&
                  local->connectionMode == KemTransportAddressConnectionModeActive;
    s->notListening = !hasAddress || active;
    s->bindOutgoing = active;
    if (hasAddress)
        KemSocketAddressCopyWithPort(&s->localAddress, &local->socketAddress, 0);
    if (!s->notListening)
    {
        if (!OpenListener(s, local))
        {
            s->~KemTcpSocket();
            KemAllocatorDeallocate(t->allocator, s, sizeof(KemTcpSocket));
            return nullptr;
        }
        KemSocketListenerConstruct(&s->listener, &s->listening);
        if (!KemSocketListenerSetCallback(&s->listener, &OnAccept, KemSocketConditionAccepting, s))
        {
            KemSocketDestruct(&s->listening);
            s->~KemTcpSocket();
            KemAllocatorDeallocate(t->allocator, s, sizeof(KemTcpSocket));
            return nullptr;
        }
    }
    s->slot = PickEngine(t);
    s->slot->listenerCount.fetch_add(1, std::memory_order_relaxed);
    return &s->base;
}

void DestroySocket(KemTransport* base, KemTransportSocket* socketBase)
{
    KemTcpTransport* t = TransportFromBase(base);
    KemTcpSocket* s = SocketFromBase(socketBase);
    s->slot->listenerCount.fetch_sub(1, std::memory_order_relaxed);
    if (!s->notListening)
    {
        KemSocketEngineRemoveListener(s->slot->engine, &s->listener);
        KemSocketDestruct(&s->listening);
    }
    s->~KemTcpSocket();
    KemAllocatorDeallocate(t->allocator, s, sizeof(KemTcpSocket));
}

bool ConstructAddressFromString(KemTransport*, KemTransportAddress* address, const char* text, uint32_t length)
{
    return KemHostResolveTransportAddress(address, text, length, Category());
}

} // namespace

KemTcpTransport* KemTcpTransportConstructMulti(KemTcpTransport* transport, KemSocketEngine** engines,
                                               uint32_t engineCount, KemAllocator* allocator)
{
    if (engineCount == 0 || engineCount > 0xFFFFFFFFu / sizeof(KemTcpEngineSlot))
        return nullptr;
    uint32_t bytes = engineCount * (uint32_t)sizeof(KemTcpEngineSlot);
    auto* slots = static_cast<KemTcpEngineSlot*>(KemAllocatorAllocate(allocator, bytes));
    if (!slots)
        return nullptr;
    if (!KemMutexConstruct(&transport->lock))
    {
        KemAllocatorDeallocate(allocator, slots, bytes);
        return nullptr;
    }
    if (!KemSemaphoreConstructBinary(&transport->destructDone))
    {
        KemMutexDestruct(&transport->lock);
        KemAllocatorDeallocate(allocator, slots, bytes);
        return nullptr;
    }
    transport->destroyedCount = 0;
    transport->destructWaiting = false;
    KemTime now = Now();
    for (uint32_t i = 0; i < engineCount; ++i)
    {
        KemTcpEngineSlot* s = new (&slots[i]) KemTcpEngineSlot();
        s->engine = engines[i];
        s->listenerCount.store(0);
        s->connectionCount.store(0);
        KemTransportEngineLoadInit(&s->load, now);
    }
    KemTransportPlugInConstruct(&transport->table, &CreateSocket, nullptr, &DestroySocket,
                                &KemIpTransportConstructDefaultAddress,
                                &KemIpTransportConstructAddressFromSocketAddress, &ConstructAddressFromString,
                                nullptr, nullptr, nullptr, "TCP", true, false, false);
    transport->base.plugIn = &transport->table;
    transport->slots = slots;
    transport->engineCount = engineCount;
    transport->closingHead = transport->closingTail = nullptr;
    transport->listenerOption = false;
    transport->allocator = allocator;
    return transport;
}

KemTcpTransport* KemTcpTransportConstruct(KemTcpTransport* transport, KemSocketEngine* engine,
                                          KemAllocator* allocator)
{
    return KemTcpTransportConstructMulti(transport, &engine, 1, allocator);
}

void KemTcpTransportDestruct(KemTcpTransport* transport)
{
    for (;;)
    {
        KemTcpTransportExpireConnections(transport, true);
        KemMutexLock(&transport->lock);
        bool done = transport->destroyedCount == 0;
        transport->destructWaiting = !done;
        KemMutexUnlock(&transport->lock);
        if (done)
            break;
        // Woken when the last one is freed or another one starts lingering.
        KemSemaphoreWait(&transport->destructDone);
    }
    KemSemaphoreDestruct(&transport->destructDone);
    KemMutexDestruct(&transport->lock);
    for (uint32_t i = 0; i < transport->engineCount; ++i)
        transport->slots[i].~KemTcpEngineSlot();
    KemAllocatorDeallocate(transport->allocator, transport->slots,
                           transport->engineCount * (uint32_t)sizeof(KemTcpEngineSlot));
    transport->slots = nullptr;
    transport->engineCount = 0;
}

void KemTcpTransportSetListenerOption(KemTcpTransport* transport, bool value) { transport->listenerOption = value; }

bool KemTcpTransportIsTcp(const KemTransport* transport)
{
    return transport && transport->plugIn && transport->plugIn->createSocket == &CreateSocket;
}

uint32_t KemTcpTransportGetLingeringCount(KemTcpTransport* transport)
{
    KemMutexGuard g(&transport->lock);
    uint32_t n = 0;
    for (KemTcpConnection* c = transport->closingHead; c; c = c->closingNext)
        ++n;
    return n;
}

void KemTcpTransportExpireConnections(KemTcpTransport* transport, bool force)
{
    KemTcpConnection* taken = nullptr;
    KemTcpConnection** tail = &taken;
    KemTime now = Now();
    {
        KemMutexGuard g(&transport->lock);
        while (transport->closingHead &&
               (force || now - transport->closingHead->closingTime > KEM_TCP_LINGER_LIMIT))
        {
            KemTcpConnection* c = transport->closingHead;
            ClosingUnlink(transport, c);
            c->expired = true;
            *tail = c;
            tail = &c->closingNext;
        }
    }
    while (taken)
    {
        KemTcpConnection* c = taken;
        taken = c->closingNext;
        c->closingNext = nullptr;
        bool sendDone;
        {
            KemMutexGuard g(&c->lock);
            sendDone = (c->closeProgress & KemTcpProgressSendDone) != 0;
            c->closeState = KemTcpCloseExpired;
        }
        if (!force)
        {
            char text[KEM_SOCKET_ADDRESS_STRING_MAX + 1];
            KemSocketAddressToStringWithPort(&c->remoteAddress, text, sizeof text);
            KEM_LOG_WARNING(Category(), "Graceful shutdown with %s failed. %s. Closing connection %p.", text,
                            sendDone ? "Remote end left open" : "Send blocked", (void*)&c->base);
        }
        FreeConnection(c);
    }
}

bool KemTcpTransportConnectionGetUnsentCount(KemTransportConnection* connection, uint32_t* countOut)
{
    if (!connection || connection->plugIn != &kConnectionTable || !countOut)
        return false;
    *countOut = KemAsyncSenderGetBufferedCount(&FromBase(connection)->sender);
    return true;
}
