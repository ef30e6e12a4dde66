// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Cs/transport/KemCsZivraProxyTcpTransport.h"

#include <cstring>
#include <new>

#include "Os/KemLog.h"
#include "Os/KemThread.h"
#include "Cs/transport/KemCsZivraProxy.h"
#include "Cs/transport/KemCsZivraProxyMessage.h"

namespace
{

typedef KemCsZivraProxyTcpTransport Transport;
typedef KemCsZivraProxyTcpSocket Socket;
typedef KemCsZivraProxyTcpConnection Connection;
typedef KemCsZivraProxyTcpAddressData AddressData;
// Records converts the base pointers handed in through the plug-in tables to this transport's own
// records (FromBase, SocketOf, ConnectionOf) and back again (Base, SocketBase, ConnectionBase).
typedef KemCsZivraProxyRecords<Transport, Socket, Connection> Records;

int Cat() { return KemCsZivraProxyGetLogCategory(); }

// Yields the plug-in data that AddressCreate attached. CreateSocket and SocketCreateConnection
// refuse an address for which this is null, before they allocate anything.
AddressData* DataOf(const KemTransportAddress* address, const KemTransport* transport)
{
    return KemCsZivraProxyAddressDataOf<AddressData>(address, transport);
}

// ---- Address creation ------------------------------------------------------------------

bool TextOfAddress(const KemTransportAddress* address, KemString* text, KemAllocator* allocator)
{
    char buffer[256];
    uint32_t n = KemTransportAddressGetAddressAsStr(address, buffer, sizeof buffer);
    // n is the length without the terminator, so 255 characters still fit the 256-byte buffer,
    // while 256 or more take the slower path below.
    if (n < sizeof buffer)
        return KemStringConstructCStrLen(text, buffer, n, allocator) != nullptr;
    KemString big;
    // Appending n blanks makes the string allocate its full size; the blanks are only
    // placeholders. For n = 300 the string gets 300 characters plus a terminator, and the
    // formatter is then given 301 bytes.
    if (!KemStringConstructDefault(&big, allocator) || !KemStringAppendChars(&big, n, ' '))
    {
        KemStringDestruct(&big);
        return false;
    }
    // Writes over the blanks in place. The assignment that follows hands the storage to text, so
    // big must not be destructed on this path.
    KemTransportAddressGetAddressAsStr(address, big.data, n + 1);
    *text = big;
    return true;
}

// The flags say which members have been constructed, because the record comes from a raw
// allocation and destructing an untouched member would read garbage. AddressCreate raises them in
// its order of construction; a record that was attached to an address has all three.
void FreeAddressData(AddressData* data, bool hasProxy, bool hasLower, bool hasText)
{
    if (hasProxy)
        KemTransportAddressDestruct(&data->proxyServerAddress);
    if (hasLower)
        KemTransportAddressDestruct(&data->lowerAddress);
    if (hasText)
        KemStringDestruct(&data->addressText);
    KemAllocatorDeallocate(data->allocator, data, sizeof *data);
}

// Builds the plug-in data of address (a record of this transport) and attaches it.
bool AddressCreate(Transport* t, KemTransportAddress* address, const KemTransportAddress* lower,
                   const KemTransportAddress* proxyServer, const char* text, uint32_t textLength, bool hasText)
{
    auto* data = static_cast<AddressData*>(KemAllocatorAllocate(t->hop.allocator, sizeof(AddressData)));
    if (!data)
        return false;
    // The record carries its own allocator, since FreeAddressData receives nothing else it could
    // free with.
    data->allocator = t->hop.allocator;
    if (!KemTransportAddressConstructCopy(&data->proxyServerAddress, proxyServer))
    {
        KEM_LOG_ERROR(Cat(), "ZivraProxyTcpTransportAddressCreate: TransportAddressConstructCopy failed.");
        FreeAddressData(data, false, false, false);
        return false;
    }
    // Without a lower address a default one is made on the proxy address's transport. lowerAddress
    // is therefore constructed in either case, which the all-true call in
    // DestructAddressPlugInData relies on.
    bool lowerMade = lower ? KemTransportAddressConstructCopy(&data->lowerAddress, lower) != nullptr
                           : KemTransportAddressConstructDefault(&data->lowerAddress, proxyServer->transport) != nullptr;
    if (!lowerMade)
    {
        KEM_LOG_ERROR(Cat(), "ZivraProxyTcpTransportAddressCreate: TransportAddressConstruct failed.");
        FreeAddressData(data, true, false, false);
        return false;
    }
    // The settings go on the record's own copy and must be there before the address is used,
    // because CreateSocket hands lowerAddress to the transport below when it creates the lower
    // socket.
    if (t->hop.useTls &&
        !KemCsZivraProxyApplyTlsSettings(&data->lowerAddress, t->hop.caListGiven, &t->hop.caList, t->hop.useTls12Only))
    {
        KEM_LOG_ERROR(Cat(), "ZivraProxyTcpTransportAddressCreate: TlsTransportAddressSetTlsInfo or "
                             "TlsTransportAddressSetTlsCipherList failed.");
        FreeAddressData(data, true, true, false);
        return false;
    }
    // Given text is kept exactly as it came; otherwise the text is derived from lowerAddress. It
    // matters beyond display: SendConnectRequest sends this string to the proxy as the target of
    // the tunnel.
    bool textMade = hasText
                        ? KemStringConstructCStrLen(&data->addressText, text, textLength, t->hop.allocator) != nullptr
                        : TextOfAddress(&data->lowerAddress, &data->addressText, t->hop.allocator);
    if (!textMade)
    {
        KEM_LOG_ERROR(Cat(), "ZivraProxyTcpTransportAddressCreate: Could not construct the address string.");
        FreeAddressData(data, true, true, false);
        return false;
    }
    // The last step that can fail. Until it succeeds the record belongs to this function and is
    // freed here; afterwards it belongs to the address and is freed through
    // DestructAddressPlugInData.
    if (!KemTransportAddressSetPlugInData(address, data))
    {
        KEM_LOG_ERROR(Cat(), "ZivraProxyTcpTransportAddressCreate: TransportAddressSetPlugInData failed.");
        FreeAddressData(data, true, true, true);
        return false;
    }
    // Runs after the data is attached and has no influence on the result, so the address is
    // created whatever the text looks like.
    KemCsZivraProxySetSocketAddressFromText(address, KemStringGetCStr(&data->addressText),
                                            KemStringGetLength(&data->addressText));
    return true;
}

// An address record of this transport with the defaults, ready for AddressCreate.
void AddressDefaults(Transport* t, KemTransportAddress* address)
{
    // The address is first constructed without a transport and then pointed at this one, so that
    // it names its owner before AddressCreate attaches the plug-in data.
    KemTransportAddressConstructDefault(address, nullptr);
    address->transport = Records::Base(t);
}

// Turns an address of the transport below into one of this transport, paired with the configured
// proxy address. out is constructed here, so it must not already hold a live address; on failure
// it is destructed again and the caller has nothing to clean up.
bool WrapLowerAddress(Transport* t, KemTransportAddress* out, const KemTransportAddress* lower)
{
    AddressDefaults(t, out);
    if (!AddressCreate(t, out, lower, &t->hop.proxyAddress, nullptr, 0, false))
    {
        KemTransportAddressDestruct(out);
        return false;
    }
    return true;
}

bool ConstructDefaultAddress(KemTransport* base, KemTransportAddress* address)
{
    Transport* t = Records::FromBase(base);
    // No lower address and no text are given, so the record gets a default lower address and the
    // text derived from it.
    return AddressCreate(t, address, nullptr, &t->hop.proxyAddress, nullptr, 0, false);
}

bool ConstructAddressFromSocketAddress(KemTransport* base, KemTransportAddress* address,
                                       const KemSocketAddress* socketAddress)
{
    Transport* t = Records::FromBase(base);
    KemTransportAddress lower;
    if (!KemTransportAddressConstructFromSocketAddress(&lower, t->hop.proxyReachingTransport, socketAddress))
        return false;
    bool ok = AddressCreate(t, address, &lower, &t->hop.proxyAddress, nullptr, 0, false);
    // AddressCreate has made its own copy of lower, so the temporary is destructed whether or not
    // that succeeded.
    KemTransportAddressDestruct(&lower);
    return ok;
}

bool ConstructAddressFromString(KemTransport* base, KemTransportAddress* address, const char* text, uint32_t length)
{
    Transport* t = Records::FromBase(base);
    KemTransportAddress lower;
    // A text that the lower transport cannot parse is not an error here. The address then holds a
    // default lower address but keeps the text, and the text is what the Open TCP request names,
    // so the proxy gets it unchanged.
    bool hasLower =
        KemTransportAddressConstructFromString(&lower, t->hop.proxyReachingTransport, text, length) != nullptr;
    // hasText is true even for a null text, which is stored as an empty one. Such an address can
    // be created, but OpenTcpCommandConstruct refuses an empty text, so no tunnel can be opened to
    // it.
    bool ok = AddressCreate(t, address, hasLower ? &lower : nullptr, &t->hop.proxyAddress, text ? text : "",
                            text ? length : 0, true);
    if (hasLower)
        KemTransportAddressDestruct(&lower);
    return ok;
}

bool CopyAddressPlugInData(KemTransport* base, KemTransportAddress* destination, const KemTransportAddress*,
                           void* sourcePlugInData)
{
    Transport* t = Records::FromBase(base);
    const auto* source = static_cast<const AddressData*>(sourcePlugInData);
    if (!source)
        return false;
    // The copy is built anew rather than member by member: it owns its strings and addresses, and
    // the TLS settings are applied to it again. The proxy address comes from the source record,
    // not from the transport's current one.
    return AddressCreate(t, destination, &source->lowerAddress, &source->proxyServerAddress,
                         KemStringGetCStr(&source->addressText), KemStringGetLength(&source->addressText), true);
}

// The transport is not needed, because the record holds the allocator it came from. Null data, as
// on an address whose creation failed before the attach, is ignored.
void DestructAddressPlugInData(KemTransport*, KemTransportAddress*, void* plugInData)
{
    if (plugInData)
        FreeAddressData(static_cast<AddressData*>(plugInData), true, true, true);
}

uint32_t GetAddressAsStr(KemTransport* base, const KemTransportAddress* address, char* buffer, uint32_t size)
{
    return KemCsZivraProxyGetAddressAsStr<AddressData>(address, base, buffer, size);
}

// ---- Connections -----------------------------------------------------------------------

// Sends one built message as one framed packet on the lower connection (lock held).
bool SendFramed(Connection* c, const KemDataBuffer* message)
{
    // lowerConnection is null once a teardown has detached it under the lock, so a late send fails
    // here instead of reaching a destroyed connection.
    if (!c->lowerConnection)
        return false;
    // The framer adds the packet framing and writes through KemCsZivraProxyLowerSendMsg, with the
    // lower connection as its context. The message stays the caller's to destruct, whatever the
    // result.
    return KemStreamFramerSendBuffer(KemPacketStreamFramerGetBase(&c->framer), message->data, message->length, true,
                                     &KemCsZivraProxyLowerSendMsg, c->lowerConnection);
}

// The receiver of the layer above. The acquire load pairs with the release stores in SocketStart
// and SocketStop. It is null before the start and after the stop, so callers must test it before
// calling up.
KemTransportReceiver* Upper(Connection* c)
{
    return c->socket->receiver.upper.load(std::memory_order_acquire);
}

// Takes no lock: it runs from ConnectionFree, when nobody else may be using the connection any
// more. Resetting the tail with the head keeps the rule that both are null when the queue is
// empty.
void FreePending(Connection* c)
{
    while (c->pendingHead)
    {
        KemCsZivraProxyTcpPending* p = c->pendingHead;
        c->pendingHead = p->next;
        KemDataBufferDestruct(&p->message);
        KemAllocatorDeallocate(c->allocator, p, sizeof *p);
    }
    c->pendingTail = nullptr;
}

// Serves both directions, and remote decides which. With a remote address the connection is a
// tunnel that starts in Opening; without one it wraps a connection accepted by the lower socket
// and is Connected at once. On failure lower is left alone and remains the caller's.
Connection* ConnectionCreate(Transport* t, Socket* s, const KemTransportAddress* remote, void* userData,
                             KemTransportConnection* lower)
{
    auto* c = static_cast<Connection*>(KemAllocatorAllocate(t->hop.allocator, sizeof(Connection)));
    if (!c)
        return nullptr;
    // Zeroing gives null queue pointers, a null remoteAddress and false inFramer and
    // destroyPending flags, all of which later code tests. It has to come before the lock and the
    // framer are constructed inside the record.
    memset(static_cast<void*>(c), 0, sizeof *c);
    c->plugIn = &t->hop.connectionTable;
    c->transport = t;
    c->socket = s;
    c->allocator = t->hop.allocator;
    c->userData = userData;
    c->lowerConnection = lower;
    if (!KemMutexConstruct(&c->lock))
    {
        KEM_LOG_ERROR(Cat(), "ZivraProxyTcpTransportConnectionCreate: MutexConstruct failed.");
        KemAllocatorDeallocate(t->hop.allocator, c, sizeof *c);
        return nullptr;
    }
    // From here on each failure undoes the steps already done in reverse order; a step added in
    // between must be added to the later failure branches too.
    if (!KemPacketStreamFramerConstruct(&c->framer, true, t->hop.allocator))
    {
        KEM_LOG_ERROR(Cat(), "ZivraProxyTcpTransportConnectionCreate: PacketStreamFramerConstruct failed.");
        KemMutexDestruct(&c->lock);
        KemAllocatorDeallocate(t->hop.allocator, c, sizeof *c);
        return nullptr;
    }
    if (remote)
    {
        if (!KemTransportAddressConstructCopy(&c->remoteAddressStorage, remote))
        {
            KEM_LOG_ERROR(Cat(), "ZivraProxyTcpTransportConnectionCreate: TransportAddressConstructCopy failed.");
            KemPacketStreamFramerDestruct(&c->framer);
            KemMutexDestruct(&c->lock);
            KemAllocatorDeallocate(t->hop.allocator, c, sizeof *c);
            return nullptr;
        }
        // Set only once the copy exists, so the pointer doubles as a flag. ConnectionFree uses it
        // to decide whether to destruct the storage, and Send, SendMsg and ReceiverProcessData use
        // it to tell a framed tunnel from an incoming connection whose bytes pass unchanged.
        c->remoteAddress = &c->remoteAddressStorage;
    }
    c->state = remote ? KemCsZivraProxyTcpOpening : KemCsZivraProxyTcpConnected;
    return c;
}

// Frees the record; the lower connection is the caller's business.
void ConnectionFree(Connection* c)
{
    FreePending(c);
    if (c->remoteAddress)
        KemTransportAddressDestruct(c->remoteAddress);
    KemPacketStreamFramerDestruct(&c->framer);
    // The lock is destructed here, so each path that leads to this function has to release it
    // first.
    KemMutexDestruct(&c->lock);
    KemAllocatorDeallocate(c->allocator, c, sizeof *c);
}

void SocketFree(Socket* s)
{
    // Read before the record is freed, as the allocator is needed for the last step.
    Transport* t = s->receiver.transport;
    // The lower socket goes first because it may have been started with a pointer to s->receiver,
    // which lies inside the record freed below.
    KemTransportDestroySocket(t->hop.proxyReachingTransport, s->lowerSocket);
    KemMutexDestruct(&s->lock);
    KemAllocatorDeallocate(t->hop.allocator, s, sizeof *s);
}

// Destroys the lower connection and frees the record (lock not held).
void ConnectionFinishDestroy(Connection* c, KemTransportConnection* lower)
{
    // Needs c->socket and its lower socket to be alive still, so a socket may be freed only after
    // its connections have passed through here.
    if (lower)
        KemTransportSocketDestroyConnection(c->socket->lowerSocket, lower);
    ConnectionFree(c);
}

void ConnectionDestroy(Connection* c)
{
    KEM_LOG_INFO(Cat(), "Destroying Zivra Proxy connection %p (base %p)", (void*)c, (void*)c->lowerConnection);
    KemMutexLock(&c->lock);
    // Set at once, even when the rest is delayed: FramerRecv then drops the messages left in the
    // current chunk, and Send refuses new data.
    c->state = KemCsZivraProxyTcpClosed;
    // True when the layer above destroys the connection from inside a callback made by FramerRecv.
    // The framer is then still running further up this thread's stack and would return into freed
    // memory, so only a mark is left, and ReceiverProcessData completes the destruction once the
    // framer is done.
    if (c->inFramer && c->framerThread == KemThreadGetCurrentId())
    {
        c->destroyPending = true;
        {
            // The socket lock is taken inside the connection lock, in the same order as in
            // ReceiverProcessData; taking them the other way round could deadlock. The count makes
            // DestroySocket wait for this connection.
            KemMutexGuard g(&c->socket->lock);
            c->socket->framerDelayedConnections++;
        }
        KemMutexUnlock(&c->lock);
        KEM_LOG_INFO(Cat(), "Destroy of Zivra Proxy connection %p (base %p) delayed until end of framer callback",
                     (void*)c, (void*)c->lowerConnection);
        return;
    }
    // Detached under the lock but destroyed after its release, because the callbacks from the
    // lower transport take this same lock.
    KemTransportConnection* lower = c->lowerConnection;
    c->lowerConnection = nullptr;
    KemMutexUnlock(&c->lock);
    ConnectionFinishDestroy(c, lower);
}

bool SendConnectRequest(Connection* c)
{
    KemDataBuffer message;
    // Uses remoteAddress without a test. That holds because this is reached only for a connection
    // in Opening or just moved on from it, and only one created with a remote address starts
    // there. Both callers hold the connection lock.
    if (!OpenTcpCommandConstruct(&message, &static_cast<AddressData*>(c->remoteAddress->plugInData)->addressText))
    {
        KEM_LOG_ERROR(Cat(), "ZivraProxyTcpTransportSendConnectRequest: Can not construct Open TCP command.");
        return false;
    }
    bool ok = SendFramed(c, &message);
    KemDataBufferDestruct(&message);
    return ok;
}

uint32_t GetStatus(KemTransportConnection* base)
{
    Connection* c = Records::ConnectionOf(base);
    KemMutexGuard g(&c->lock);
    switch (c->state)
    {
    case KemCsZivraProxyTcpClosed: return KemTransportConnectionClosed;
    case KemCsZivraProxyTcpConnected:
        // While the tunnel is up, the status is that of the lower connection, so a lower link that
        // is closing shows through.
        return c->lowerConnection ? KemTransportConnectionGetStatus(c->lowerConnection)
                                  : (uint32_t)KemTransportConnectionClosed;
    // Covers Opening and Waiting. The link to the proxy may already be up in Waiting, but the
    // target is not reached until the proxy confirms, so the caller still sees Connecting.
    default: return KemTransportConnectionConnecting;
    }
}

void ShutDown(KemTransportConnection* base)
{
    Connection* c = Records::ConnectionOf(base);
    KemMutexGuard g(&c->lock);
    // A shutdown is passed on only for an established connection; in the other states the call has
    // no effect.
    if (c->state != KemCsZivraProxyTcpConnected || !c->lowerConnection)
        return;
    KEM_LOG_INFO(Cat(), "Zivra Proxy connection %p (base %p) shutting down", (void*)c, (void*)c->lowerConnection);
    KemTransportConnectionShutDown(c->lowerConnection);
}

// Keeps data sent before the tunnel is up. Each entry holds a finished TCP data message with its
// own copy of the bytes, so the caller may reuse its buffer and FramerRecv can send the entry as
// it stands. The connection lock must be held.
bool Queue(Connection* c, const void* data, uint32_t length)
{
    auto* p = static_cast<KemCsZivraProxyTcpPending*>(KemAllocatorAllocate(c->allocator, sizeof(KemCsZivraProxyTcpPending)));
    if (!p)
        return false;
    // Also fails for missing or empty data, since TcpDataConstruct refuses it; the entry is then
    // freed and the queue is unchanged.
    if (!TcpDataConstruct(&p->message, data, length, true))
    {
        KemAllocatorDeallocate(c->allocator, p, sizeof *p);
        return false;
    }
    p->next = nullptr;
    // Appending at the tail keeps the order of the sends. A null tail means an empty queue, so
    // whoever empties the list has to reset the tail as well, or the next entry would be linked to
    // a freed one.
    if (c->pendingTail)
        c->pendingTail->next = p;
    else
        c->pendingHead = p;
    c->pendingTail = p;
    return true;
}

// The state decides: Closed refuses, Connected sends now, and Opening or Waiting queue the data
// until the proxy has accepted the tunnel. True in the last case means only that the data was
// queued.
bool Send(KemTransportConnection* base, const void* data, uint32_t length)
{
    Connection* c = Records::ConnectionOf(base);
    KemMutexGuard g(&c->lock);
    if (c->state == KemCsZivraProxyTcpClosed)
        return false;
    if (c->state == KemCsZivraProxyTcpConnected)
    {
        // An incoming connection has no proxy protocol on it, so the bytes go down without header
        // or framing.
        if (!c->remoteAddress)
            return KemTransportConnectionSend(c->lowerConnection, data, length);
        KEM_LOG_DEBUG(Cat(), "Zivra Proxy connection %p (base %p) sending message", (void*)c, (void*)c->lowerConnection);
        KemDataBuffer message;
        if (!TcpDataConstruct(&message, data, length, true))
        {
            KEM_LOG_ERROR(Cat(), "Zivra Proxy connection %p (base %p) send message failed - TcpDataConstruct failed",
                          (void*)c, (void*)c->lowerConnection);
            return false;
        }
        bool ok = SendFramed(c, &message);
        KemDataBufferDestruct(&message);
        return ok;
    }
    KEM_LOG_DEBUG(Cat(), "Zivra Proxy connection %p (base %p) queuing message", (void*)c, (void*)c->lowerConnection);
    return Queue(c, data, length);
}

bool SendMsg(KemTransportConnection* base, const KemTransportBuffer* buffers, uint32_t count)
{
    Connection* c = Records::ConnectionOf(base);
    KemMutexGuard g(&c->lock);
    if (c->state == KemCsZivraProxyTcpClosed || !buffers)
        return false;
    if (c->state == KemCsZivraProxyTcpConnected)
    {
        if (!c->remoteAddress)
            return KemTransportConnectionSendMsg(c->lowerConnection, buffers, count);
        KEM_LOG_DEBUG(Cat(), "Zivra Proxy connection %p (base %p) sending message list", (void*)c,
                      (void*)c->lowerConnection);
        // Each buffer becomes a TCP data message of its own. The list is not atomic: if the third
        // of four buffers fails, the first two have already been sent and false is returned. An
        // empty buffer counts as a failure, because TcpDataConstruct refuses length 0.
        for (uint32_t i = 0; i < count; ++i)
        {
            KemDataBuffer message;
            if (!TcpDataConstruct(&message, buffers[i].data, buffers[i].length, true))
            {
                KEM_LOG_ERROR(Cat(),
                              "Zivra Proxy connection %p (base %p) send message list failed - TcpDataConstruct failed",
                              (void*)c, (void*)c->lowerConnection);
                return false;
            }
            bool ok = SendFramed(c, &message);
            KemDataBufferDestruct(&message);
            if (!ok)
                return false;
        }
        return true;
    }
    KEM_LOG_DEBUG(Cat(), "Zivra Proxy connection %p (base %p) queuing message list", (void*)c,
                  (void*)c->lowerConnection);
    // As in the direct case, entries queued before a failure stay in the queue and are sent once
    // the tunnel opens.
    for (uint32_t i = 0; i < count; ++i)
        if (!Queue(c, buffers[i].data, buffers[i].length))
            return false;
    return true;
}

// The local and the remote getter of the lower connection share this signature, so
// GetWrappedAddress can do the locking, wrapping and cleanup for both.
typedef bool (*LowerAddressGetter)(KemTransportConnection*, KemTransportAddress*);

bool GetWrappedAddress(Connection* c, KemTransportAddress* out, LowerAddressGetter get)
{
    KemMutexGuard g(&c->lock);
    // Addresses are given out only for an established connection; while the tunnel is still
    // opening the call fails and out is not constructed.
    if (c->state != KemCsZivraProxyTcpConnected || !c->lowerConnection)
        return false;
    KemTransportAddress lower;
    if (!get(c->lowerConnection, &lower))
        return false;
    // The address reported is the lower connection's own, wrapped as one of this transport.
    // WrapLowerAddress copies it, so the temporary is destructed on either result.
    bool ok = WrapLowerAddress(c->transport, out, &lower);
    KemTransportAddressDestruct(&lower);
    return ok;
}

bool GetLocalAddress(KemTransportConnection* base, KemTransportAddress* out)
{
    return GetWrappedAddress(Records::ConnectionOf(base), out, &KemTransportConnectionGetLocalAddress);
}

bool GetRemoteAddress(KemTransportConnection* base, KemTransportAddress* out)
{
    return GetWrappedAddress(Records::ConnectionOf(base), out, &KemTransportConnectionGetRemoteAddress);
}

uint32_t GetRemoteAddressAsStr(KemTransportConnection* base, char* buffer, uint32_t size)
{
    Connection* c = Records::ConnectionOf(base);
    KemMutexGuard g(&c->lock);
    if (c->state == KemCsZivraProxyTcpConnected && c->lowerConnection)
        return KemTransportConnectionGetRemoteAddressAsStr(c->lowerConnection, buffer, size);
    // Without an established connection the caller still gets a terminated empty string, provided
    // the buffer has room for one byte.
    if (buffer && size > 0)
        buffer[0] = 0;
    return 0;
}

// The forwarded operations: false when closed or without a lower connection.
template <class Arg, bool (*Forward)(KemTransportConnection*, Arg)>
bool Forwarded(KemTransportConnection* base, Arg arg)
{
    Connection* c = Records::ConnectionOf(base);
    KemMutexGuard g(&c->lock);
    // Less strict than GetWrappedAddress: Opening and Waiting are let through, so buffer sizes and
    // precedence can be set while the tunnel is still being opened. Forward is a template argument
    // because the plug-in table needs plain functions, one for each operation.
    if (c->state == KemCsZivraProxyTcpClosed || !c->lowerConnection)
        return false;
    return Forward(c->lowerConnection, arg);
}

bool GetFlagOption(KemTransportConnection* base, bool* value)
{
    Connection* c = Records::ConnectionOf(base);
    KemMutexGuard g(&c->lock);
    if (c->state == KemCsZivraProxyTcpClosed || !c->lowerConnection)
        return false;
    // The hook is optional in the lower plug-in. Where it is missing the option reads as true and
    // the call succeeds; value may be null in that case only as far as this function is concerned.
    if (c->lowerConnection->plugIn->getFlagOption)
        return c->lowerConnection->plugIn->getFlagOption(c->lowerConnection, value);
    if (value)
        *value = true;
    return true;
}

bool SetFlagOption(KemTransportConnection* base, bool value)
{
    Connection* c = Records::ConnectionOf(base);
    KemMutexGuard g(&c->lock);
    if (c->state == KemCsZivraProxyTcpClosed || !c->lowerConnection)
        return false;
    // Without a lower hook the setting is accepted and has no effect, so GetFlagOption goes on
    // reporting true.
    if (c->lowerConnection->plugIn->setFlagOption)
        return c->lowerConnection->plugIn->setFlagOption(c->lowerConnection, value);
    return true;
}

// ---- Sockets ---------------------------------------------------------------------------

KemTransportSocket* CreateSocket(KemTransport* base, const KemTransportAddress* local)
{
    Transport* t = Records::FromBase(base);
    AddressData* data = DataOf(local, base);
    if (!data)
        return nullptr;
    auto* s = static_cast<Socket*>(KemAllocatorAllocate(t->hop.allocator, sizeof(Socket)));
    if (!s)
        return nullptr;
    // Zeroing also sets the delayed-connection count to 0 and destroyPending to false, the state
    // in which DestroySocket frees at once.
    memset(static_cast<void*>(s), 0, sizeof *s);
    if (!KemMutexConstruct(&s->lock))
    {
        KemAllocatorDeallocate(t->hop.allocator, s, sizeof *s);
        return nullptr;
    }
    s->plugIn = &t->hop.socketTable;
    // The receiver record is embedded in the socket and points back to it. SocketStart hands its
    // address to the lower socket, and ReceiverSocket uses the back pointer to find the socket in
    // a callback.
    s->receiver.plugIn = &t->hop.receiverTable;
    s->receiver.transport = t;
    s->receiver.socket = s;
    // The lower socket is created on the wrapped lower address, with the TLS settings
    // AddressCreate put there, not on the address the caller passed in.
    s->lowerSocket = KemTransportCreateSocket(t->hop.proxyReachingTransport, &data->lowerAddress);
    if (!s->lowerSocket)
    {
        KEM_LOG_ERROR(Cat(), "ProxyTcpTransportCreateSocket: TransportCreateSocket failed.");
        KemMutexDestruct(&s->lock);
        KemAllocatorDeallocate(t->hop.allocator, s, sizeof *s);
        return nullptr;
    }
    // Connections from this socket go to the proxy, so one that cannot reach the proxy's address
    // is refused now rather than at the first connect. SocketFree fits here because the lower
    // socket exists; the branch above has none and frees by hand.
    if (!KemTransportSocketAddressIsCompatible(s->lowerSocket, &data->proxyServerAddress))
    {
        KEM_LOG_ERROR(Cat(), "ProxyTcpTransportCreateSocket: Socket address not compatible with Zivra proxy address.");
        SocketFree(s);
        return nullptr;
    }
    KEM_LOG_INFO(Cat(), "Zivra Proxy TCP Client socket %p (base %p) created", (void*)s, (void*)s->lowerSocket);
    return Records::SocketBase(s);
}

void DestroySocket(KemTransport* base, KemTransportSocket* socketBase)
{
    Socket* s = Records::SocketOf(socketBase);
    // A socket that belongs to another transport is left untouched.
    if (!s || s->receiver.transport != Records::FromBase(base))
        return;
    KEM_LOG_INFO(Cat(), "Destroying Zivra Proxy TCP Client socket %p (base %p)", (void*)s, (void*)s->lowerSocket);
    {
        KemMutexGuard g(&s->lock);
        // A connection whose destruction was delayed still needs this socket's lower socket. Only
        // a mark is left here, and ReceiverProcessData frees the socket when the last such
        // connection is gone.
        if (s->framerDelayedConnections != 0)
        {
            s->destroyPending = true;
            KEM_LOG_INFO(Cat(), "Destroy of Zivra Proxy TCP Client socket %p (base %p) delayed waiting for connection in framer",
                         (void*)s, (void*)s->lowerSocket);
            return;
        }
    }
    // Outside the guard's block on purpose, since SocketFree destructs the lock that the guard
    // would still have to release.
    SocketFree(s);
}

bool SocketStart(KemTransportSocket* base, KemTransportReceiver* receiver)
{
    Socket* s = Records::SocketOf(base);
    KEM_LOG_INFO(Cat(), "Zivra Proxy TCP socket %p (base %p) starting", (void*)s, (void*)s->lowerSocket);
    // Stored before the lower socket starts, because callbacks may come in as soon as it does and
    // would otherwise find no receiver.
    s->receiver.upper.store(receiver, std::memory_order_release);
    return KemTransportSocketStart(s->lowerSocket, reinterpret_cast<KemTransportReceiver*>(&s->receiver));
}

void SocketStop(KemTransportSocket* base)
{
    Socket* s = Records::SocketOf(base);
    // The reverse of the start: the lower socket is stopped first, so callbacks that arrive until
    // then still find their receiver.
    KemTransportSocketStop(s->lowerSocket);
    s->receiver.upper.store(nullptr, std::memory_order_release);
}

KemTransportConnection* SocketCreateConnection(KemTransportSocket* base, const KemTransportAddress* remote,
                                               void* userData, uint32_t* statusOut)
{
    Socket* s = Records::SocketOf(base);
    Transport* t = s->receiver.transport;
    *statusOut = KemTransportConnectionClosed;
    // The status is preset to Closed, so each failure return below needs only to return null.
    AddressData* data = DataOf(remote, Records::Base(t));
    if (!data)
        return nullptr;
    // Created before the lower connection exists, because the record itself is the user data with
    // which the lower transport identifies it in its callbacks.
    Connection* c = ConnectionCreate(t, s, remote, userData, nullptr);
    if (!c)
    {
        KEM_LOG_ERROR(Cat(), "ProxyTcpTransportSocketCreateConnection: ProxyTcpTransportConnectionCreate failed.");
        return nullptr;
    }
    KEM_LOG_INFO(Cat(), "Zivra Proxy TCP socket %p (base %p) creating outgoing connection %p", (void*)s,
                 (void*)s->lowerSocket, (void*)c);
    // Held across the lower connect. If the completion arrives on another thread before the call
    // returns, ReceiverConnectComplete waits here until lowerConnection and the state have been
    // set.
    KemMutexLock(&c->lock);
    c->state = KemCsZivraProxyTcpOpening;
    uint32_t lowerStatus = 0;
    // The lower connection goes to the proxy server; the real target is named only later, in the
    // Open TCP request.
    c->lowerConnection = KemTransportSocketCreateConnection(s->lowerSocket, &data->proxyServerAddress, c, &lowerStatus);
    if (!c->lowerConnection)
    {
        KEM_LOG_ERROR(Cat(), "ProxyTcpTransportConnectionConnect: SocketCreateConnection of TCP socket failed.");
        KEM_LOG_ERROR(Cat(), "ProxyTcpTransportSocketCreateConnection: ProxyTcpTransportConnectionConnect failed.");
        // Unlocked first because ConnectionFree destructs the lock. There is no lower connection
        // to destroy, so ConnectionFree is enough.
        KemMutexUnlock(&c->lock);
        ConnectionFree(c);
        return nullptr;
    }
    // The usual case: the Open TCP request is then sent by ReceiverConnectComplete when the link
    // to the proxy is up.
    if (lowerStatus == KemTransportConnectionConnecting)
    {
        KEM_LOG_INFO(Cat(), "Zivra Proxy connection %p to proxy server in progress", (void*)c);
        KemMutexUnlock(&c->lock);
        *statusOut = KemTransportConnectionConnecting;
        return Records::ConnectionBase(c);
    }
    // Moving to Waiting marks the request as handled here. If the lower transport announces a
    // successful completion later on, ReceiverConnectComplete sees the state and does not send a
    // second one.
    c->state = KemCsZivraProxyTcpWaiting;
    KEM_LOG_INFO(Cat(), "Zivra Proxy connection %p to proxy server completed immediately, sending connect request",
                 (void*)c);
    if (!SendConnectRequest(c))
    {
        KEM_LOG_ERROR(Cat(), "ProxyTcpTransportConnectionConnect: SendConnectRequest failed.");
        c->state = KemCsZivraProxyTcpClosed;
        // Same pattern as in ConnectionDestroy: detach under the lock, unlock, then destroy. The
        // failure is reported only by the null result, not through the receiver.
        KemTransportConnection* lower = c->lowerConnection;
        c->lowerConnection = nullptr;
        KemMutexUnlock(&c->lock);
        ConnectionFinishDestroy(c, lower);
        return nullptr;
    }
    // The caller is told Connecting even though the link is up, because the proxy has yet to
    // answer. The final result comes through the receiver's connect-complete call.
    KemMutexUnlock(&c->lock);
    *statusOut = KemTransportConnectionConnecting;
    return Records::ConnectionBase(c);
}

void SocketDestroyConnection(KemTransportSocket* base, KemTransportConnection* connection)
{
    Socket* s = Records::SocketOf(base);
    KEM_LOG_INFO(Cat(), "Zivra Proxy TCP socket %p (base %p) destroying connection %p", (void*)s,
                 (void*)s->lowerSocket, (void*)connection);
    if (connection)
        ConnectionDestroy(Records::ConnectionOf(connection));
}

bool SocketGetLocalAddress(KemTransportSocket* base, KemTransportAddress* out)
{
    Socket* s = Records::SocketOf(base);
    KemTransportAddress lower;
    if (!KemTransportSocketGetLocalAddress(s->lowerSocket, &lower))
        return false;
    // The lower socket's address is wrapped like those of connections, so callers see only
    // addresses of this transport.
    bool ok = WrapLowerAddress(s->receiver.transport, out, &lower);
    KemTransportAddressDestruct(&lower);
    return ok;
}

bool SocketGetPrecedence(KemTransportSocket* base, int32_t* value)
{
    return KemTransportSocketGetPrecedence(Records::SocketOf(base)->lowerSocket, value);
}

bool SocketSetPrecedence(KemTransportSocket* base, int32_t value)
{
    return KemTransportSocketSetPrecedence(Records::SocketOf(base)->lowerSocket, value);
}

// Does not look at the address. SocketCreateConnection does that through DataOf, and CreateSocket
// has already checked the lower socket against the proxy address.
bool SocketAddressIsCompatible(KemTransportSocket*, const KemTransportAddress*) { return true; }

// ---- Receiver (called by the lower transport) --------------------------------------------

Socket* ReceiverSocket(KemTransportReceiver* receiver)
{
    // The cast reverses the one in SocketStart: the lower transport hands back the pointer to the
    // embedded receiver record it was started with.
    return reinterpret_cast<KemCsZivraProxyTcpReceiverRecord*>(receiver)->socket;
}

void* ReceiverNewConnection(KemTransportReceiver* receiver, KemTransportSocket*, KemTransportConnection* lower,
                            KemTransport*)
{
    Socket* s = ReceiverSocket(receiver);
    Transport* t = s->receiver.transport;
    // Without a remote address the connection starts as Connected, and its data passes through
    // without proxy messages or framing.
    Connection* c = ConnectionCreate(t, s, nullptr, nullptr, lower);
    if (!c)
    {
        KEM_LOG_ERROR(Cat(), "ZivraProxyReceiverNewConnection: ZivraProxyTcpTransportConnectionCreate failed.");
        return nullptr;
    }
    KEM_LOG_INFO(Cat(), "Zivra Proxy new incoming connection %p (base %p) created from socket %p", (void*)c,
                 (void*)lower, (void*)s);
    KemTransportReceiver* upper = s->receiver.upper.load(std::memory_order_acquire);
    void* user = upper ? KemTransportReceiverNewConnection(upper, Records::SocketBase(s), Records::ConnectionBase(c),
                                                           Records::Base(t))
                       : nullptr;
    // A null result means that no receiver is set or that it declined the connection. The record
    // is freed, and returning null tells the lower transport of the refusal.
    if (!user)
    {
        ConnectionFree(c); // the lower transport destroys the refused lower connection
        KEM_LOG_ERROR(Cat(), "ZivraProxyReceiverNewConnection: TransportReceiverNewConnection failed.");
        return nullptr;
    }
    // The value returned by the layer above goes with later calls up, while returning c makes this
    // record the user data of later callbacks from below.
    c->userData = user;
    return c;
}

void ReceiverConnectComplete(KemTransportReceiver*, KemTransportConnection* lower, void* userData, bool success)
{
    auto* c = static_cast<Connection*>(userData);
    KemMutexLock(&c->lock);
    if (c->state != KemCsZivraProxyTcpOpening)
    {
        // A lower connection that connected at once may still announce its completion; the
        // Open TCP request went out already.
        bool reportFailure = !success && c->state == KemCsZivraProxyTcpWaiting;
        if (success && c->state != KemCsZivraProxyTcpClosed)
        {
            KemMutexUnlock(&c->lock);
            return;
        }
        // A failure that arrives while the proxy's answer is awaited ends the attempt and is
        // reported once. On a connection that was already Closed nothing is reported.
        c->state = KemCsZivraProxyTcpClosed;
        KemMutexUnlock(&c->lock);
        if (reportFailure && Upper(c))
            KemTransportReceiverConnectComplete(Upper(c), Records::ConnectionBase(c), c->userData, false);
        return;
    }
    KEM_LOG_INFO(Cat(), "Zivra Proxy connection %p (base %p) complete (success = %d)", (void*)c, (void*)lower,
                 success ? 1 : 0);
    if (success)
    {
        // The link to the proxy is up, but success is not reported yet: on the early return below,
        // the layer above hears the outcome from FramerRecv when the proxy has answered.
        c->state = KemCsZivraProxyTcpWaiting;
        if (SendConnectRequest(c))
        {
            KemMutexUnlock(&c->lock);
            return;
        }
        KEM_LOG_ERROR(Cat(), "ProxyReceiverConnectComplete: SendConnectRequest failed.");
    }
    // Reached both when the lower connect failed and when the request could not be sent; the layer
    // above sees the same failed completion for either.
    c->state = KemCsZivraProxyTcpClosed;
    // Receiver and user data are read under the lock, and the call is made after its release, as
    // the layer above may call back into this connection or destroy it.
    KemTransportReceiver* upper = Upper(c);
    void* user = c->userData;
    KemMutexUnlock(&c->lock);
    if (upper)
        KemTransportReceiverConnectComplete(upper, Records::ConnectionBase(c), user, false);
}

void ReceiverConnectionClosed(KemTransportReceiver*, KemTransportConnection* lower, void* userData)
{
    auto* c = static_cast<Connection*>(userData);
    KEM_LOG_INFO(Cat(), "Zivra Proxy connection %p (base %p) closed", (void*)c, (void*)lower);
    KemMutexLock(&c->lock);
    // The state before the close decides what the layer above is told. An attempt not yet
    // completed ends with a failed connect-complete, an established connection with a close, and
    // one already Closed with nothing, so an end that was reported before is not reported twice.
    uint32_t previous = c->state;
    c->state = KemCsZivraProxyTcpClosed;
    KemTransportReceiver* upper = Upper(c);
    void* user = c->userData;
    KemMutexUnlock(&c->lock);
    if (!upper)
        return;
    switch (previous)
    {
    case KemCsZivraProxyTcpOpening:
        KEM_LOG_ERROR(Cat(), "ProxyReceiverConnectionClosed: Received close on connection which has not yet completed.");
        KemTransportReceiverConnectComplete(upper, Records::ConnectionBase(c), user, false);
        break;
    case KemCsZivraProxyTcpWaiting:
        KemTransportReceiverConnectComplete(upper, Records::ConnectionBase(c), user, false);
        break;
    case KemCsZivraProxyTcpConnected:
        KemTransportReceiverConnectionClosed(upper, Records::ConnectionBase(c), user);
        break;
    default: break;
    }
}

// Context for FramerRecv. It lives on the stack of ReceiverProcessData, so it is valid only while
// that call into the framer lasts.
struct FramerPass
{
    Connection* connection;
    uintptr_t extra; // the last word of the lower ProcessData
};

// Calls up with the lock released (lock held on entry and on return).
void UpConnectComplete(Connection* c, bool success)
{
    KemTransportReceiver* upper = Upper(c);
    void* user = c->userData;
    // Released so that the layer above can send, query or destroy from the callback, all of which
    // take this lock. Locking c again afterwards relies on ConnectionDestroy delaying a
    // destruction requested on this thread while inFramer is set.
    KemMutexUnlock(&c->lock);
    if (upper)
        KemTransportReceiverConnectComplete(upper, Records::ConnectionBase(c), user, success);
    KemMutexLock(&c->lock);
}

// Works like UpConnectComplete for an established connection. The callers set the state to Closed
// beforehand, so a send made from the callback is refused.
void UpConnectionClosed(Connection* c)
{
    KemTransportReceiver* upper = Upper(c);
    void* user = c->userData;
    KemMutexUnlock(&c->lock);
    if (upper)
        KemTransportReceiverConnectionClosed(upper, Records::ConnectionBase(c), user);
    KemMutexLock(&c->lock);
}

void FramerRecv(KemStreamFramer*, const uint8_t* data, uint32_t length, bool, uintptr_t, void* context)
{
    auto* pass = static_cast<FramerPass*>(context);
    Connection* c = pass->connection;
    // One chunk can hold several messages, and a callback for an earlier one may have closed or
    // destroyed the connection. The rest are then skipped, so nothing is delivered after the end
    // was reported.
    if (c->destroyPending || c->state == KemCsZivraProxyTcpClosed)
        return;
    if (length == 0)
    {
        KEM_LOG_WARNING(Cat(), "FramerRecv %p provided zero length message.", (void*)c);
        return;
    }
    KEM_LOG_INFO(Cat(), "FramerRecv %p complete message received (len=%lu).", (void*)c, (unsigned long)length);
    uint32_t type = ZivraProxyMessageGetType(data, length);
    if (c->state == KemCsZivraProxyTcpWaiting)
    {
        if (type == KemZivraProxyOpenTcpSucceeded)
        {
            // Although the state changes before the queue is sent, nothing can overtake the queued
            // data: the lock is held through the loop, so a Send on another thread waits and its
            // bytes go out after the queue.
            c->state = KemCsZivraProxyTcpConnected;
            KEM_LOG_INFO(Cat(), "FramerRecv: Zivra Proxy connection %p (base %p) complete through proxy server",
                         (void*)c, (void*)c->lowerConnection);
            while (c->pendingHead)
            {
                KemCsZivraProxyTcpPending* p = c->pendingHead;
                c->pendingHead = p->next;
                // A failed entry is dropped with a warning and the loop goes on, so the queue is
                // always emptied and freed here.
                if (!SendFramed(c, &p->message))
                    KEM_LOG_WARNING(Cat(), "FramerRecv: Could not send buffered data, data will be lost.");
                KemDataBufferDestruct(&p->message);
                KemAllocatorDeallocate(c->allocator, p, sizeof *p);
            }
            c->pendingTail = nullptr;
            // Comes after the queue has been sent, so data sent from within this callback follows
            // the earlier data.
            UpConnectComplete(c, true);
        }
        else if (type == KemZivraProxyOpenTcpFailed)
        {
            c->state = KemCsZivraProxyTcpClosed;
            KEM_LOG_INFO(Cat(), "Zivra Proxy connection %p (base %p) failed through proxy server", (void*)c,
                         (void*)c->lowerConnection);
            UpConnectComplete(c, false);
        }
        else
        {
            // Nothing but the two answers to the Open TCP request is valid at this point, so any
            // other type ends the attempt as if the proxy had refused.
            c->state = KemCsZivraProxyTcpClosed;
            KEM_LOG_WARNING(Cat(), "ZivraProxyReceiverProcessData: Unexpected message received from Zivra Proxy while "
                                   "waiting for connect result.");
            UpConnectComplete(c, false);
        }
        return;
    }
    if (c->state != KemCsZivraProxyTcpConnected)
        return;
    if (type == KemZivraProxyTcpDataReceived)
    {
        uint32_t n = 0;
        const uint8_t* payload = ZivraProxyGetTcpData(data, length, &n);
        // A data message of just 16 bytes has a header and no payload. It is treated as a protocol
        // error that ends the tunnel, not as an empty read.
        if (!payload)
        {
            KEM_LOG_WARNING(Cat(), "FramerRecv: Empty or bad TcpData Message received from ZivraProxy, closing connection %p",
                            (void*)c);
            c->state = KemCsZivraProxyTcpClosed;
            UpConnectionClosed(c);
            return;
        }
        KemTransportReceiver* upper = Upper(c);
        void* user = c->userData;
        // The payload pointer refers to bytes the framer delivered and is used with the lock
        // released. inFramer stays set meanwhile, which stops another delivery from feeding the
        // framer in the middle of this one.
        KemMutexUnlock(&c->lock);
        if (upper)
            KemTransportReceiverProcessData(upper, Records::ConnectionBase(c), user, payload, n, 0, pass->extra);
        KemMutexLock(&c->lock);
    }
    else if (type == KemZivraProxyTcpClosed)
    {
        KEM_LOG_INFO(Cat(), "FramerRecv:Received from ZivraProxy on connection %p", (void*)c);
        // Setting Closed before the call up has two effects: later messages in this chunk are
        // dropped, and a close of the lower connection that follows is not reported a second time.
        c->state = KemCsZivraProxyTcpClosed;
        UpConnectionClosed(c);
    }
    else
    {
        KEM_LOG_WARNING(Cat(), "FramerRecv: Unexpected Message Type (%u) received from ZivraProxy, closing connection %p",
                        type, (void*)c);
        // An unknown type ends the tunnel instead of being skipped, so a new message type from the
        // proxy needs its own branch here.
        c->state = KemCsZivraProxyTcpClosed;
        UpConnectionClosed(c);
    }
}

void ReceiverProcessData(KemTransportReceiver*, KemTransportConnection* lower, void* userData, const uint8_t* data,
                         uint32_t length, uintptr_t, uintptr_t extra)
{
    auto* c = static_cast<Connection*>(userData);
    KEM_LOG_DEBUG(Cat(), "Zivra Proxy connection %p (base %p) received data", (void*)c, (void*)lower);
    KemMutexLock(&c->lock);
    // In Opening no request has gone out, so no answer can be due; in Closed the layer above
    // expects no more data. The bytes are dropped in both cases.
    if (c->state == KemCsZivraProxyTcpOpening || c->state == KemCsZivraProxyTcpClosed)
    {
        KemMutexUnlock(&c->lock);
        return;
    }
    // Incoming connections bypass the framer: the bytes go up as received, with the lock released
    // for the call.
    if (!c->remoteAddress)
    {
        KemTransportReceiver* upper = Upper(c);
        void* user = c->userData;
        KemMutexUnlock(&c->lock);
        if (upper)
            KemTransportReceiverProcessData(upper, Records::ConnectionBase(c), user, data, length, 0, extra);
        return;
    }
    // The lock is released during calls up, so another delivery can get here while the framer is
    // still inside a chunk. It is refused, because the framer cannot take new bytes in the middle
    // of its work.
    if (c->inFramer)
    {
        KEM_LOG_ERROR(Cat(), "ZivraProxyReceiverProcessData connection %p (base %p) failed, framer already in use.",
                      (void*)c, (void*)lower);
        KemMutexUnlock(&c->lock);
        return;
    }
    // These two fields are what ConnectionDestroy compares to recognise a call made from inside
    // the framer on this thread. They have to be set before the framer runs.
    c->inFramer = true;
    c->framerThread = KemThreadGetCurrentId();
    FramerPass pass = {c, extra};
    // Calls FramerRecv for the messages it completes, with the lock held except during calls up.
    // An incomplete message is kept in the framer until more data arrives.
    bool framed =
        KemStreamFramerDataReceived(KemPacketStreamFramerGetBase(&c->framer), data, length, extra, &FramerRecv, &pass);
    if (!framed)
        KEM_LOG_WARNING(Cat(), "ZivraProxyReceiverProcessData connection %p (base %p) StreamFramer error, data probably "
                               "invalid or corrupted.",
                        (void*)c, (void*)lower);
    c->inFramer = false;
    if (!c->destroyPending)
    {
        // The framer refuses every later byte after a malformed or oversized chunk, so the
        // tunnel cannot carry data any more: it ends rather than staying open and silent.
        uint32_t previous = c->state;
        // Only a connection still in use is ended here. If FramerRecv has already set Closed, the
        // layer above has been told, and a second report would be one too many.
        if (!framed && (previous == KemCsZivraProxyTcpWaiting || previous == KemCsZivraProxyTcpConnected))
        {
            c->state = KemCsZivraProxyTcpClosed;
            KemTransportReceiver* upper = Upper(c);
            void* user = c->userData;
            KemMutexUnlock(&c->lock);
            // The connection may be destroyed in the call; it is not touched again.
            if (upper && previous == KemCsZivraProxyTcpWaiting)
                KemTransportReceiverConnectComplete(upper, Records::ConnectionBase(c), user, false);
            else if (upper)
                KemTransportReceiverConnectionClosed(upper, Records::ConnectionBase(c), user);
            return;
        }
        KemMutexUnlock(&c->lock);
        return;
    }
    // From here on, the destruction that ConnectionDestroy put off is carried out. The socket
    // pointer is saved first because c is freed before the socket is dealt with.
    Socket* s = c->socket;
    bool destroySocket;
    {
        KemMutexGuard g(&s->lock);
        s->framerDelayedConnections--;
        // Decided under the socket lock, so that only one thread finds the count at 0. With two
        // delayed connections and a pending socket destroy, the first takes the count from 2 to 1
        // and leaves the socket; the second takes it to 0 and frees it.
        destroySocket = s->framerDelayedConnections == 0 && s->destroyPending;
    }
    KemTransportConnection* lowerConnection = c->lowerConnection;
    c->lowerConnection = nullptr;
    KemMutexUnlock(&c->lock);
    ConnectionFinishDestroy(c, lowerConnection);
    // Must follow ConnectionFinishDestroy, which still uses the socket's lower socket to destroy
    // the lower connection.
    if (destroySocket)
        SocketFree(s);
}

// Fills the packet slot of the receiver table. This transport carries only connections, so packets
// are ignored.
void ReceiverProcessPacket(KemTransportReceiver*, KemTransportSocket*, const uint8_t*, uint32_t, KemTransport*,
                           const KemTransportAddress*, const KemSocketListenerPacketInfo*)
{
}

} // namespace

KemCsZivraProxyTcpTransport* KemCsZivraProxyTcpTransportConstruct(KemCsZivraProxyTcpTransport* t,
                                                                  const char* registerName,
                                                                  KemTransport* lowerTransport, bool useTls,
                                                                  bool useTls12Only, const KemString* caList,
                                                                  const KemString* proxyAddress,
                                                                  KemAllocator* allocator)
{
    if (!t || !lowerTransport || !proxyAddress || !allocator)
        return nullptr;
    // Comes before the hop is constructed, so the fields the hop does not set start as zero.
    memset(static_cast<void*>(t), 0, sizeof *t);
    if (!KemCsZivraProxyHopConstruct(&t->hop, "ProxyTcpTransportConstruct", registerName, "ZivraProxyTCP",
                                     lowerTransport, useTls, useTls12Only, caList, proxyAddress, allocator))
        return nullptr;
    // The tables live inside t, and sockets and connections point at them, so t must stay in place
    // and outlive both. The hop has to be constructed first, because the register name passed here
    // is read from it.
    KemTransportPlugInConstruct(&t->hop.transportTable, &CreateSocket, nullptr, &DestroySocket,
                                &ConstructDefaultAddress, &ConstructAddressFromSocketAddress,
                                &ConstructAddressFromString, &CopyAddressPlugInData, &DestructAddressPlugInData,
                                &GetAddressAsStr, KemStringGetCStr(&t->hop.registerName), true, false, false);
    KemTransportSocketPlugInConstruct(&t->hop.socketTable, &SocketStart, &SocketStop, &SocketCreateConnection,
                                      &SocketDestroyConnection, &SocketGetLocalAddress, nullptr, nullptr, nullptr,
                                      nullptr, &SocketGetPrecedence, &SocketSetPrecedence, &SocketAddressIsCompatible);
    // The buffer-size and precedence operations are instances of Forwarded, which differ only in
    // the lower function they call; the flag option has its own pair because the lower hook may be
    // missing.
    KemTransportConnectionPlugInConstruct(
        &t->hop.connectionTable, &GetStatus, &ShutDown, &Send, &SendMsg, &GetLocalAddress, &GetRemoteAddress,
        &GetRemoteAddressAsStr, &Forwarded<uint32_t*, &KemTransportConnectionGetSendBufferSize>,
        &Forwarded<uint32_t, &KemTransportConnectionSetSendBufferSize>,
        &Forwarded<uint32_t*, &KemTransportConnectionGetReceiveBufferSize>,
        &Forwarded<uint32_t, &KemTransportConnectionSetReceiveBufferSize>,
        &Forwarded<int32_t*, &KemTransportConnectionGetPrecedence>,
        &Forwarded<int32_t, &KemTransportConnectionSetPrecedence>, &GetFlagOption, &SetFlagOption);
    KemTransportReceiverPlugInConstruct(&t->hop.receiverTable, &ReceiverNewConnection, &ReceiverConnectComplete,
                                        &ReceiverConnectionClosed, &ReceiverProcessData, &ReceiverProcessPacket);
    // Makes the record usable through a KemTransport pointer, whose operations are found through
    // this field.
    t->hop.plugIn = &t->hop.transportTable;
    KEM_LOG_INFO(Cat(),
                 "Zivra Proxy TCP Client transport %p constructed (registerName:%s, proxyAddress:%s, useTls:%d, "
                 "useTls12Only:%d, caList=%s)",
                 (void*)t, KemStringGetCStr(&t->hop.registerName), KemStringGetCStr(proxyAddress), useTls ? 1 : 0,
                 useTls12Only ? 1 : 0, t->hop.caListGiven ? KemStringGetCStr(&t->hop.caList) : "NULL");
    return t;
}

void KemCsZivraProxyTcpTransportDestruct(KemCsZivraProxyTcpTransport* t)
{
    if (t)
        KemCsZivraProxyHopDestruct(&t->hop, t, "TCP");
}

bool KemCsZivraProxyTcpTransportIsTcpTunnel(const KemTransport* transport)
{
    // CreateSocket is local to this file and is installed only by the constructor above, so its
    // address in the table identifies this kind of transport without a separate type tag. A null
    // transport or plug-in gives false.
    return transport && transport->plugIn && transport->plugIn->createSocket == &CreateSocket;
}
