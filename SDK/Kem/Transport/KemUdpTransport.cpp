#include "Transport/KemUdpTransport.h"

#include <new>

#include "Os/KemLog.h"
#include "Transport/KemHost.h"
#include "Os/KemRandom.h"
#include "Os/KemTime.h"
#include "Transport/KemTransport.h"

namespace
{

int Category() { return KemTransportGetLogCategory(); }

KemUdpTransport* TransportFromBase(KemTransport* base) { return reinterpret_cast<KemUdpTransport*>(base); }
KemUdpSocket* SocketFromBase(KemTransportSocket* base) { return reinterpret_cast<KemUdpSocket*>(base); }
KemUdpConnection* ConnectionFromBase(KemTransportConnection* base)
{
    return reinterpret_cast<KemUdpConnection*>(base);
}

KemUdpEngineSlot* PickEngine(KemUdpTransport* t)
{
    if (t->engineCount == 1)
        return &t->slots[0];
    KemTime now = KemTimeGetCurrentMonotonicTime();
    uint32_t best = 0;
    for (uint32_t i = 0; i < t->engineCount; ++i)
    {
        KemUdpEngineSlot* s = &t->slots[i];
        KemTransportEngineLoadDecay(&s->load, now);
        KEM_LOG_DEBUG(Category(), "UDP Engine %u: Sockets: %3d. Packets: %5u. Bytes: %7u.", i,
                      s->socketCount.load(std::memory_order_relaxed), s->load.packets.load(std::memory_order_relaxed),
                      s->load.bytes.load(std::memory_order_relaxed));
        if (i == 0)
            continue;
        KemUdpEngineSlot* b = &t->slots[best];
        uint32_t sb = s->load.bytes.load(std::memory_order_relaxed), bb = b->load.bytes.load(std::memory_order_relaxed);
        if (sb < bb || (sb == bb && s->socketCount.load(std::memory_order_relaxed) <
                                        b->socketCount.load(std::memory_order_relaxed)))
            best = i;
    }
    KEM_LOG_DEBUG(Category(), "Selected UDP engine %d", (int)best);
    return &t->slots[best];
}

// ---- Opening sockets and port pairs ----

// One bind attempt (see the pair search below for how the arguments combine). portOut is
// the port tried, or bound; 0 when the attempt failed before any port was tried. chosen
// tells whether the port was picked here (randomly or by the system) rather than given.
bool OpenSocketOnce(const KemSocketAddress* local, bool* chosen, KemSocket* socket, uint16_t* portOut, uint16_t low,
                    uint16_t high, bool parityWanted, bool evenWanted)
{
    *portOut = 0;
    *chosen = false;
    uint16_t port;
    bool systemChose = false;
    if (local->port != 0)
        port = local->port;
    else if (low == high)
        port = low;
    else if (low == 0 && high == 65535)
    {
        port = 0;
        systemChose = true;
        *chosen = true;
    }
    else
    {
        uint16_t from = low ? low : 1;
        if (from > high)
            return false;
        uint16_t value;
        if (!KemRandomGetBytes(&value, sizeof value))
        {
            KEM_LOG_ERROR(Category(), "Unable to get random local port");
            return false;
        }
        port = (uint16_t)(from + value % (uint32_t)(high - from + 1));
        if (parityWanted)
            port = evenWanted ? (uint16_t)(port & ~1u) : (uint16_t)(port | 1u);
        *chosen = true;
    }
    *portOut = port;
    KemSocketAddress address;
    KemSocketAddressCopyWithPort(&address, local, port);
    if (!KemSocketConstructUdpBound(socket, &address))
        return false;
    KemSocketAddress bound;
    if (KemSocketGetLocalAddress(socket, &bound) != KemSocketStatusOk)
    {
        KEM_LOG_ERROR(Category(), "Unable to obtain socket local address");
        KemSocketDestruct(socket);
        *portOut = 0;
        return false;
    }
    *portOut = bound.port;
    if (systemChose && parityWanted && ((bound.port & 1u) == 0) != evenWanted)
    {
        KemSocketDestruct(socket);
        return false;
    }
    return true;
}

// Opens a socket on the address's port, or in [low, high] searching onwards from the first
// port tried.
bool OpenSocketInRange(const KemSocketAddress* local, KemSocket* socket, uint16_t low, uint16_t high)
{
    for (;;)
    {
        bool chosen;
        uint16_t port;
        if (OpenSocketOnce(local, &chosen, socket, &port, low, high, false, false))
            return true;
        if (port == 0 || local->port != 0)
            return false;
        uint32_t size = (uint32_t)high - low + 1;
        uint32_t tries = size < 64 ? size : 64;
        uint32_t next = (uint32_t)port + 1;
        for (uint32_t i = 0; i < tries; ++i)
        {
            if (next > high)
                next = low;
            KemSocketAddress exact;
            KemSocketAddressCopyWithPort(&exact, local, (uint16_t)next);
            if (OpenSocketOnce(&exact, &chosen, socket, &port, low, high, false, false))
                return true;
            if (port == 0)
                return false;
            ++next;
        }
        if (low == 0 && high == 65535)
        {
            low = 49152;
            continue;
        }
        return false;
    }
}

bool OpenSocketPair(const KemSocketAddress* first, const KemSocketAddress* second, uint16_t low, uint16_t high,
                    KemSocket* s1, KemSocket* s2)
{
    uint16_t p1 = first->port;
    uint16_t p2 = second ? second->port : 0;
    KemSocketAddress derived;
    if (!second || (p1 != 0 && p2 == 0))
    {
        if (p1 == 65535)
        {
            KEM_LOG_ERROR(Category(), "Unable to open receive socket 2.");
            return false;
        }
        KemSocketAddressCopyWithPort(&derived, first, p1 ? (uint16_t)(p1 + 1) : 0);
        second = &derived;
        p2 = derived.port;
    }
    if (p1 != 0 || p2 != 0)
    {
        if (!OpenSocketInRange(first, s1, low, high))
        {
            KEM_LOG_ERROR(Category(), "Unable to open receive socket 1.");
            return false;
        }
        if (!OpenSocketInRange(second, s2, low, high))
        {
            KEM_LOG_ERROR(Category(), "Unable to open receive socket 2.");
            KemSocketDestruct(s1);
            return false;
        }
        KemSocketAddress a, b;
        KemSocketGetLocalAddress(s1, &a);
        KemSocketGetLocalAddress(s2, &b);
        KEM_LOG_DEBUG(Category(), "Selected port pair: {%u, %u}", a.port, b.port);
        return true;
    }

    for (;;)
    {
        uint32_t evenLow = ((uint32_t)low + 1) & ~1u;
        uint32_t oddHigh = (high & 1u) ? high : (uint32_t)high - 1;
        if (high == 0 || evenLow > oddHigh)
        {
            KEM_LOG_ERROR(Category(), "Unable to assign local port pair.");
            return false;
        }
        uint32_t pairs = (oddHigh - evenLow + 1) / 2;
        uint32_t attempts = pairs < 64 ? pairs : 64;
        uint32_t candidate = 0;
        for (uint32_t attempt = 0; attempt < attempts; ++attempt)
        {
            bool chosen;
            uint16_t port;
            if (attempt == 0)
            {
                KemSocketAddress any;
                KemSocketAddressCopyWithPort(&any, first, 0);
                if (!OpenSocketOnce(&any, &chosen, s1, &port, (uint16_t)evenLow, (uint16_t)oddHigh, true, true))
                {
                    if (port == 0)
                    {
                        KEM_LOG_ERROR(Category(), "Unable to open receive socket 1.");
                        return false;
                    }
                    if (port & 1u)
                    {
                        KEM_LOG_DEBUG(Category(), "Rejecting odd port %d for receive socket 1.", port);
                        candidate = (uint32_t)port + 1;
                    }
                    else
                    {
                        KEM_LOG_DEBUG(Category(), "Unable to open receive socket 1 on port %d.", port);
                        candidate = (uint32_t)port + 2;
                    }
                    if (candidate > oddHigh)
                        candidate = evenLow;
                    continue;
                }
            }
            else
            {
                KemSocketAddress exact;
                KemSocketAddressCopyWithPort(&exact, first, (uint16_t)candidate);
                if (!OpenSocketOnce(&exact, &chosen, s1, &port, (uint16_t)evenLow, (uint16_t)oddHigh, false, false))
                {
                    if (port == 0)
                    {
                        KEM_LOG_ERROR(Category(), "Unable to open receive socket 1.");
                        return false;
                    }
                    KEM_LOG_DEBUG(Category(), "Unable to open receive socket 1 on port %d.", port);
                    candidate += 2;
                    if (candidate > oddHigh)
                        candidate = evenLow;
                    continue;
                }
            }
            KemSocketAddress bound;
            KemSocketGetLocalAddress(s1, &bound);
            uint32_t p = bound.port;
            KemSocketAddress exact2;
            KemSocketAddressCopyWithPort(&exact2, second, (uint16_t)(p + 1));
            if (p + 1 <= 65535 &&
                OpenSocketOnce(&exact2, &chosen, s2, &port, (uint16_t)evenLow, (uint16_t)oddHigh, false, false))
            {
                KEM_LOG_DEBUG(Category(), "Selected port pair: {%u, %u}", p, p + 1);
                return true;
            }
            KemSocketDestruct(s1);
            if (p + 1 > 65535 || port == 0)
            {
                KEM_LOG_ERROR(Category(), "Unable to open receive socket 2.");
                return false;
            }
            KEM_LOG_DEBUG(Category(), "Unable to open receive socket 2 on port %d.", port);
            candidate = p + 2;
            if (candidate > oddHigh)
                candidate = evenLow;
        }
        if (low == 0 && high == 65535)
        {
            low = 49152;
            if (second == &derived)
                KemSocketAddressCopyWithPort(&derived, first, 0);
            continue;
        }
        KEM_LOG_ERROR(Category(), "Unable to assign local port pair.");
        return false;
    }
}

// ---- Receive ----

constexpr uint32_t kSliceSize = KEM_UDP_MAX_DATAGRAM + 1;
constexpr uint32_t kReceiveAreaSize = KEM_UDP_RECEIVE_BATCH * kSliceSize;

void LogReceiveError(KemSocketStatus status)
{
    if (status == KemSocketStatusConnectionReset || status == KemSocketStatusWouldBlock)
        KEM_LOG_DEBUG(Category(), "Normal error receiving packet: %s", KemSocketStatusGetName(status));
    else
        KEM_LOG_ERROR(Category(), "Error receiving packet: %s", KemSocketStatusGetName(status));
}

// Takes what is queued on the socket, batch by batch, and hands each datagram to the
// receiver in order. The receiver may stop or destroy the socket inside a call; both clear
// slot->delivering, and after a call the socket is read only while it still names s: a
// socket stopped from its own callback may be destroyed by another thread at once (the
// engine waits for a running callback only of a listener it still holds).
void OnReceive(KemSocketListener*, const KemSocketListenerPacketInfo* info, void* userData)
{
    auto* s = static_cast<KemUdpSocket*>(userData);
    KemUdpEngineSlot* slot = s->slot;
    KemUdpTransport* t = s->transport;
    KemSocketDatagram batch[KEM_UDP_RECEIVE_BATCH];
    for (uint32_t i = 0; i < KEM_UDP_RECEIVE_BATCH; ++i)
    {
        batch[i].buffer = slot->buffer + (size_t)i * kSliceSize;
        batch[i].size = KEM_UDP_MAX_DATAGRAM;
    }
    uint32_t packets = 0, bytes = 0;
    slot->delivering.store(s, std::memory_order_relaxed);
    for (uint32_t taken = 0; taken < KEM_UDP_RECEIVE_PER_CALLBACK;)
    {
        uint32_t n = 0;
        KemSocketStatus status = KemSocketReceiveFromMany(&s->socket, batch, KEM_UDP_RECEIVE_BATCH, &n);
        if (status != KemSocketStatusOk)
        {
            // Only the first attempt of a callback expects a datagram.
            if (taken == 0 || status != KemSocketStatusWouldBlock)
                LogReceiveError(status);
            break;
        }
        taken += n;
        uint32_t i = 0;
        for (; i < n; ++i)
        {
            KemSocketDatagram* d = &batch[i];
            static_cast<uint8_t*>(d->buffer)[d->received] = 0;
            ++packets;
            bytes += d->received;
            if (d->status != KemSocketStatusOk)
            {
                LogReceiveError(d->status);
                continue;
            }
            KemTransportAddress from;
            if (!KemTransportAddressConstructFromSocketAddress(&from, &t->base, &d->source))
            {
                KEM_LOG_ERROR(Category(), "Error constructing transport address");
                continue;
            }
            if (s->receiver)
                KemTransportReceiverProcessPacket(s->receiver, &s->base, static_cast<uint8_t*>(d->buffer), d->received,
                                                  &t->base, &from, info);
            KemTransportAddressDestruct(&from);
            if (slot->delivering.load(std::memory_order_relaxed) != s)
                break;
        }
        if (i < n)
        {
            if (i + 1 < n)
                KEM_LOG_DEBUG(Category(), "%u received datagrams dropped: the socket was stopped", n - i - 1);
            break;
        }
        if (n < KEM_UDP_RECEIVE_BATCH)
            break; // the queue is empty
    }
    slot->delivering.store(nullptr, std::memory_order_relaxed);
    if (packets)
    {
        KemTransportEngineLoadDecay(&slot->load, info->callbackStart);
        slot->load.packets.fetch_add(packets, std::memory_order_relaxed);
        slot->load.bytes.fetch_add(bytes, std::memory_order_relaxed);
    }
}

// ---- Socket objects ----

bool SocketStart(KemTransportSocket* base, KemTransportReceiver* receiver)
{
    KemUdpSocket* s = SocketFromBase(base);
    s->receiver = receiver;
    return KemSocketEngineAddListener(s->slot->engine, &s->listener);
}

// A socket stopped or destroyed by its receiver during a delivery ends that delivery. From
// another thread the engine has already waited for the callback, so nothing is delivering it.
void ForgetDelivery(KemUdpSocket* s)
{
    KemUdpSocket* expected = s;
    s->slot->delivering.compare_exchange_strong(expected, nullptr, std::memory_order_relaxed);
}

void SocketStop(KemTransportSocket* base)
{
    KemUdpSocket* s = SocketFromBase(base);
    KemSocketEngineRemoveListener(s->slot->engine, &s->listener);
    ForgetDelivery(s);
    s->receiver = nullptr;
}

bool ConnSendFailed(KemUdpConnection* c, KemSocketStatus status)
{
    KEM_LOG_ERROR(Category(), "Error writing to UDP socket %d: %s (%d)", (int)c->socket->socket.handle,
                  KemSocketStatusGetName(status), (int)status);
    return false;
}

bool ConnSend(KemTransportConnection* base, const void* data, uint32_t length)
{
    KemUdpConnection* c = ConnectionFromBase(base);
    uint32_t sent = 0;
    KemSocketStatus status = KemSocketSendTo(&c->socket->socket, data, length, 0, &sent, &c->remote);
    if (status != KemSocketStatusOk)
        return ConnSendFailed(c, status);
    return true;
}

bool ConnSendMsg(KemTransportConnection* base, const KemTransportBuffer* buffers, uint32_t count)
{
    KemUdpConnection* c = ConnectionFromBase(base);
    static_assert(sizeof(KemTransportBuffer) == sizeof(KemSocketBuffer), "buffer records differ");
    uint32_t sent = 0;
    KemSocketStatus status = KemSocketSendMsgTo(&c->socket->socket, reinterpret_cast<const KemSocketBuffer*>(buffers),
                                                count, 0, &sent, &c->remote);
    if (status != KemSocketStatusOk)
        return ConnSendFailed(c, status);
    return true;
}

bool ConnGetLocalAddress(KemTransportConnection* base, KemTransportAddress* out)
{
    KemUdpConnection* c = ConnectionFromBase(base);
    KemSocketAddress local;
    if (KemSocketGetLocalAddress(&c->socket->socket, &local) != KemSocketStatusOk)
        return false;
    return KemTransportAddressConstructFromSocketAddress(out, &c->socket->transport->base, &local) != nullptr;
}

bool ConnGetRemoteAddress(KemTransportConnection* base, KemTransportAddress* out)
{
    KemUdpConnection* c = ConnectionFromBase(base);
    return KemTransportAddressConstructFromSocketAddress(out, &c->socket->transport->base, &c->remote) != nullptr;
}

uint32_t ConnGetRemoteAddressAsStr(KemTransportConnection* base, char* buffer, uint32_t size)
{
    return KemSocketAddressToStringWithPort(&ConnectionFromBase(base)->remote, buffer, size);
}

const KemTransportConnectionPlugIn kConnectionTable = {nullptr,
                                                       nullptr,
                                                       &ConnSend,
                                                       &ConnSendMsg,
                                                       &ConnGetLocalAddress,
                                                       &ConnGetRemoteAddress,
                                                       &ConnGetRemoteAddressAsStr,
                                                       nullptr,
                                                       nullptr,
                                                       nullptr,
                                                       nullptr,
                                                       nullptr,
                                                       nullptr,
                                                       nullptr,
                                                       nullptr};

KemTransportConnection* SocketCreateConnection(KemTransportSocket* base, const KemTransportAddress* remote, void*,
                                               uint32_t* statusOut)
{
    KemUdpSocket* s = SocketFromBase(base);
    *statusOut = KemTransportConnectionClosed;
    if (!remote || !(remote->presence & KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS))
        return nullptr;
    void* block = KemAllocatorAllocate(s->transport->allocator, sizeof(KemUdpConnection));
    if (!block)
        return nullptr;
    auto* c = new (block) KemUdpConnection();
    c->base.plugIn = &kConnectionTable;
    KemSocketAddressAssign(&c->remote, &remote->socketAddress);
    c->socket = s;
    *statusOut = KemTransportConnectionConnected;
    return &c->base;
}

void SocketDestroyConnection(KemTransportSocket* base, KemTransportConnection* connection)
{
    KemUdpSocket* s = SocketFromBase(base);
    KemUdpConnection* c = ConnectionFromBase(connection);
    c->~KemUdpConnection();
    KemAllocatorDeallocate(s->transport->allocator, c, sizeof(KemUdpConnection));
}

bool SocketGetLocalAddress(KemTransportSocket* base, KemTransportAddress* out)
{
    KemUdpSocket* s = SocketFromBase(base);
    KemSocketAddress local;
    if (KemSocketGetLocalAddress(&s->socket, &local) != KemSocketStatusOk)
        return false;
    return KemTransportAddressConstructFromSocketAddress(out, &s->transport->base, &local) != nullptr;
}

bool SocketGetSendBufferSize(KemTransportSocket* base, uint32_t* size)
{
    return KemSocketGetSendBufferSize(&SocketFromBase(base)->socket, size) == KemSocketStatusOk;
}
bool SocketSetSendBufferSize(KemTransportSocket* base, uint32_t size)
{
    return KemSocketSetSendBufferSize(&SocketFromBase(base)->socket, size) == KemSocketStatusOk;
}
bool SocketGetReceiveBufferSize(KemTransportSocket* base, uint32_t* size)
{
    return KemSocketGetReceiveBufferSize(&SocketFromBase(base)->socket, size) == KemSocketStatusOk;
}
bool SocketSetReceiveBufferSize(KemTransportSocket* base, uint32_t size)
{
    return KemSocketSetReceiveBufferSize(&SocketFromBase(base)->socket, size) == KemSocketStatusOk;
}
bool SocketGetPrecedence(KemTransportSocket* base, int32_t* value)
{
    return KemSocketGetPrecedence(&SocketFromBase(base)->socket, value) == KemSocketStatusOk;
}
bool SocketSetPrecedence(KemTransportSocket* base, int32_t value)
{
    return KemSocketSetPrecedence(&SocketFromBase(base)->socket, value) == KemSocketStatusOk;
}

const KemTransportSocketPlugIn kSocketTable = {
    &SocketStart,         &SocketStop,           &SocketCreateConnection,  &SocketDestroyConnection,
    &SocketGetLocalAddress, &SocketGetSendBufferSize, &SocketSetSendBufferSize, &SocketGetReceiveBufferSize,
    &SocketSetReceiveBufferSize, &SocketGetPrecedence, &SocketSetPrecedence, nullptr};

KemUdpSocket* AllocateSocket(KemUdpTransport* t)
{
    void* block = KemAllocatorAllocate(t->allocator, sizeof(KemUdpSocket));
    if (!block)
        return nullptr;
    auto* s = new (block) KemUdpSocket();
    s->base.plugIn = &kSocketTable;
    s->transport = t;
    s->receiver = nullptr;
    return s;
}

void DeallocateSocket(KemUdpSocket* s)
{
    KemAllocator* a = s->transport->allocator;
    s->~KemUdpSocket();
    KemAllocatorDeallocate(a, s, sizeof(KemUdpSocket));
}

// Completes a socket whose system socket is open. Reads must never block the engine
// thread, so the socket is made non-blocking.
bool FinishSocket(KemUdpSocket* s, KemUdpEngineSlot* slot)
{
    if (KemSocketSetNonBlocking(&s->socket) != KemSocketStatusOk)
        return false;
    KemSocketListenerConstruct(&s->listener, &s->socket);
    if (!KemSocketListenerSetCallbackWithPacketInfo(&s->listener, &OnReceive, KemSocketConditionReadable, s))
        return false;
    s->slot = slot;
    slot->socketCount.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void PortRange(const KemTransportAddress* address, uint16_t* low, uint16_t* high)
{
    *low = (address->presence & KEM_TRANSPORT_ADDRESS_PORT_RANGE_LOW) ? address->portRangeLow : 0;
    *high = (address->presence & KEM_TRANSPORT_ADDRESS_PORT_RANGE_HIGH) ? address->portRangeHigh : 65535;
}

KemTransportSocket* CreateSocket(KemTransport* base, const KemTransportAddress* local)
{
    KemUdpTransport* t = TransportFromBase(base);
    if (!local || !(local->presence & KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS))
        return nullptr;
    uint16_t low, high;
    PortRange(local, &low, &high);
    if (low > high)
        return nullptr;
    KemUdpSocket* s = AllocateSocket(t);
    if (!s)
        return nullptr;
    if (!OpenSocketInRange(&local->socketAddress, &s->socket, low, high))
    {
        DeallocateSocket(s);
        return nullptr;
    }
    if (!FinishSocket(s, PickEngine(t)))
    {
        KemSocketDestruct(&s->socket);
        DeallocateSocket(s);
        return nullptr;
    }
    return &s->base;
}

bool CreateSocketPair(KemTransport* base, const KemTransportAddress* first, const KemTransportAddress* second,
                      KemTransportSocket** firstOut, KemTransportSocket** secondOut)
{
    KemUdpTransport* t = TransportFromBase(base);
    *firstOut = *secondOut = nullptr;
    if (!first || !(first->presence & KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS))
        return false;
    const KemSocketAddress* secondAddress =
        second && (second->presence & KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS) ? &second->socketAddress : nullptr;
    uint16_t low, high;
    PortRange(first, &low, &high);
    if (low > high)
        return false;
    KemUdpEngineSlot* slot = PickEngine(t); // both sockets share an engine
    KemUdpSocket* s1 = AllocateSocket(t);
    KemUdpSocket* s2 = s1 ? AllocateSocket(t) : nullptr;
    if (!s2)
    {
        if (s1)
            DeallocateSocket(s1);
        return false;
    }
    if (!OpenSocketPair(&first->socketAddress, secondAddress, low, high, &s1->socket, &s2->socket))
    {
        DeallocateSocket(s1);
        DeallocateSocket(s2);
        return false;
    }
    if (!FinishSocket(s1, slot))
    {
        KemSocketDestruct(&s1->socket);
        KemSocketDestruct(&s2->socket);
        DeallocateSocket(s1);
        DeallocateSocket(s2);
        return false;
    }
    if (!FinishSocket(s2, slot))
    {
        slot->socketCount.fetch_sub(1, std::memory_order_relaxed);
        KemSocketDestruct(&s1->socket);
        KemSocketDestruct(&s2->socket);
        DeallocateSocket(s1);
        DeallocateSocket(s2);
        return false;
    }
    *firstOut = &s1->base;
    *secondOut = &s2->base;
    return true;
}

void DestroySocket(KemTransport*, KemTransportSocket* base)
{
    KemUdpSocket* s = SocketFromBase(base);
    s->slot->socketCount.fetch_sub(1, std::memory_order_relaxed);
    KemSocketEngineRemoveListener(s->slot->engine, &s->listener);
    ForgetDelivery(s);
    KemSocketDestruct(&s->socket);
    DeallocateSocket(s);
}

// ---- Addresses ----

bool ConstructAddressFromString(KemTransport*, KemTransportAddress* address, const char* text, uint32_t length)
{
    return KemHostResolveTransportAddress(address, text, length, Category());
}

} // namespace

KemUdpTransport* KemUdpTransportConstructMulti(KemUdpTransport* transport, KemSocketEngine** engines,
                                               uint32_t engineCount, KemAllocator* allocator)
{
    if (engineCount == 0 || engineCount > 0xFFFFu)
        return nullptr;
    uint32_t bytes = engineCount * (uint32_t)sizeof(KemUdpEngineSlot);
    auto* slots = static_cast<KemUdpEngineSlot*>(KemAllocatorAllocate(allocator, bytes));
    if (!slots)
        return nullptr;
    KemTime now = KemTimeGetCurrentMonotonicTime();
    for (uint32_t i = 0; i < engineCount; ++i)
    {
        KemUdpEngineSlot* s = new (&slots[i]) KemUdpEngineSlot();
        s->engine = engines[i];
        s->socketCount.store(0);
        s->delivering.store(nullptr);
        KemTransportEngineLoadInit(&s->load, now);
        s->buffer = static_cast<uint8_t*>(KemAllocatorAllocate(allocator, kReceiveAreaSize));
        if (!s->buffer)
        {
            for (uint32_t j = 0; j <= i; ++j)
            {
                if (slots[j].buffer)
                    KemAllocatorDeallocate(allocator, slots[j].buffer, kReceiveAreaSize);
                slots[j].~KemUdpEngineSlot();
            }
            KemAllocatorDeallocate(allocator, slots, bytes);
            return nullptr;
        }
    }
    KemTransportPlugInConstruct(&transport->table, &CreateSocket, &CreateSocketPair, &DestroySocket,
                                &KemIpTransportConstructDefaultAddress, &KemIpTransportConstructAddressFromSocketAddress,
                                &ConstructAddressFromString, nullptr, nullptr, nullptr, "UDP", false, true, true);
    transport->base.plugIn = &transport->table;
    transport->slots = slots;
    transport->engineCount = engineCount;
    transport->allocator = allocator;
    return transport;
}

KemUdpTransport* KemUdpTransportConstruct(KemUdpTransport* transport, KemSocketEngine* engine,
                                          KemAllocator* allocator)
{
    return KemUdpTransportConstructMulti(transport, &engine, 1, allocator);
}

void KemUdpTransportDestruct(KemUdpTransport* transport)
{
    for (uint32_t i = 0; i < transport->engineCount; ++i)
    {
        KemAllocatorDeallocate(transport->allocator, transport->slots[i].buffer, kReceiveAreaSize);
        transport->slots[i].~KemUdpEngineSlot();
    }
    KemAllocatorDeallocate(transport->allocator, transport->slots,
                           transport->engineCount * (uint32_t)sizeof(KemUdpEngineSlot));
    transport->slots = nullptr;
    transport->engineCount = 0;
}

bool KemUdpTransportIsUdp(const KemTransport* transport)
{
    return transport && transport->plugIn && transport->plugIn->createSocket == &CreateSocket;
}

bool KemUdpConnectionGetRemoteSocketAddress(const KemTransportConnection* connection, KemSocketAddress* out)
{
    if (connection->plugIn != &kConnectionTable)
        return false;
    KemSocketAddressAssign(out, &reinterpret_cast<const KemUdpConnection*>(connection)->remote);
    return true;
}

const KemSocketAddress* KemUdpConnectionPeekRemote(const KemTransportConnection* connection)
{
    return connection->plugIn == &kConnectionTable ? &reinterpret_cast<const KemUdpConnection*>(connection)->remote
                                                    : nullptr;
}
