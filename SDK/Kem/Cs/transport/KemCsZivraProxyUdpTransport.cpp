// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Cs/transport/KemCsZivraProxyUdpTransport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Os/KemLog.h"
#include "Os/KemThread.h"
#include "Cs/transport/KemCsZivraProxy.h"
#include "Cs/transport/KemCsZivraProxyMessage.h"

namespace
{

typedef KemCsZivraProxyUdpTransport Transport;
typedef KemCsZivraProxyUdpSocket Socket;
typedef KemCsZivraProxyUdpConnection Connection;
typedef KemCsZivraProxyUdpAddressData AddressData;
// A lower socket together with its one connection to the proxy. A tunnel socket keeps three of
// these under its lock. current carries commands and datagrams, replacement is a connection being
// opened to succeed it, and old is the former current, kept until the proxy confirms the switch.
typedef KemCsZivraProxyUdpPair Pair;
// Conversions between the base pointers the plug-in tables deal in and the records here: FromBase,
// SocketOf and ConnectionOf on the way in, Base and SocketBase on the way out.
typedef KemCsZivraProxyRecords<Transport, Socket, Connection> Records;

// An empty slot. Null pointers are how the code tells that a slot is free, so a slot whose pair
// has been handed on must be set to this value.
const Pair kNoPair = {nullptr, nullptr};

int Cat() { return KemCsZivraProxyGetLogCategory(); }

// The receiver given to lower sockets is the receiverRecord field itself, which holds the pointer
// to the receiver table. The callbacks do not go back from it to the socket; they take the socket
// from the user data passed when the lower connection was created.
KemTransportReceiver* ReceiverOf(Socket* s) { return reinterpret_cast<KemTransportReceiver*>(&s->receiverRecord); }

// Ping and replacement times all come from the timer manager's clock, so their differences are
// meaningful.
KemTime Now(Socket* s) { return KemTimerManagerGetCurrentTime(s->timerManager); }

// CreateSocket and SocketCreateConnection refuse an address for which this gives null. Code that
// later reads an address stored in a socket or connection relies on that check and uses the result
// directly.
AddressData* DataOf(const KemTransportAddress* address, const KemTransport* transport)
{
    return KemCsZivraProxyAddressDataOf<AddressData>(address, transport);
}

// The number after the first colon, truncated to 16 bits; 0 without one.
uint16_t GetPortNum(const KemString* text)
{
    // Text ending in ":5060" gives 5060 and ":0" gives 0. strtoul stops at the first character
    // that is not a digit, and the cast keeps the low 16 bits, so 65537 would come out as 1.
    // Callers treat 0 as "no port".
    const char* colon = strchr(KemStringGetCStr(text), ':');
    return colon ? (uint16_t)strtoul(colon + 1, nullptr, 10) : 0;
}

// ---- Addresses -------------------------------------------------------------------------

bool AddressAttach(Transport* t, KemTransportAddress* address, const char* text, uint32_t length)
{
    auto* data = static_cast<AddressData*>(KemAllocatorAllocate(t->hop.allocator, sizeof(AddressData)));
    if (!data)
        return false;
    // The record remembers its allocator so that DestructAddressPlugInData can release it without
    // asking the transport.
    data->allocator = t->hop.allocator;
    if (!KemStringConstructCStrLen(&data->addressText, text, length, t->hop.allocator))
    {
        KemAllocatorDeallocate(t->hop.allocator, data, sizeof *data);
        return false;
    }
    // Attached only once the record is complete. On the failure paths above the address gets no
    // data, and nothing is left to free.
    KemTransportAddressSetPlugInData(address, data);
    KemCsZivraProxySetSocketAddressFromText(address, text, length);
    return true;
}

// The text is nine characters long, which is the length passed. Its port 0 stands for "not
// chosen": CreateSocketPair tests for it, and the create request then carries 0.
bool ConstructDefaultAddress(KemTransport* base, KemTransportAddress* address)
{
    return AddressAttach(Records::FromBase(base), address, "0.0.0.0:0", 9);
}

bool ConstructAddressFromSocketAddress(KemTransport* base, KemTransportAddress* address,
                                       const KemSocketAddress* socketAddress)
{
    char text[48];
    // A result of zero or one that does not fit the buffer is refused, so a cut-off address never
    // becomes the text of a new one.
    uint32_t n = KemSocketAddressToStringWithPort(socketAddress, text, sizeof text);
    if (n == 0 || n >= sizeof text)
        return false;
    return AddressAttach(Records::FromBase(base), address, text, n);
}

// The text is stored as given, without being checked here, so a host name is kept as it is. Null
// text is stored as empty text, with the length forced to 0 whatever the caller passed.
bool ConstructAddressFromString(KemTransport* base, KemTransportAddress* address, const char* text, uint32_t length)
{
    return AddressAttach(Records::FromBase(base), address, text ? text : "", text ? length : 0);
}

// Builds a new record from the source's text instead of sharing the old one, so each address owns
// its data and can be destroyed in any order. Without source data the copy fails.
bool CopyAddressPlugInData(KemTransport* base, KemTransportAddress* destination, const KemTransportAddress*,
                           void* sourcePlugInData)
{
    const auto* source = static_cast<const AddressData*>(sourcePlugInData);
    return source && AddressAttach(Records::FromBase(base), destination, KemStringGetCStr(&source->addressText),
                                   KemStringGetLength(&source->addressText));
}

// Accepts null, which is what an address has when attaching its data failed. The allocator is read
// from the record before the record is freed.
void DestructAddressPlugInData(KemTransport*, KemTransportAddress*, void* plugInData)
{
    auto* data = static_cast<AddressData*>(plugInData);
    if (!data)
        return;
    KemStringDestruct(&data->addressText);
    KemAllocatorDeallocate(data->allocator, data, sizeof *data);
}

uint32_t GetAddressAsStr(KemTransport* base, const KemTransportAddress* address, char* buffer, uint32_t size)
{
    return KemCsZivraProxyGetAddressAsStr<AddressData>(address, base, buffer, size);
}

// ---- Control connection ------------------------------------------------------------------

// Sends a built message as one packet on the current control connection (lock held).
bool SendBuilt(Socket* s, KemDataBuffer* message)
{
    // The conditions are tested in this order, so a lost connection or a missing framer makes the
    // send fail before the framer is touched. The framer adds the packet framing and writes
    // through KemCsZivraProxyLowerSendMsg, which receives the lower connection as its context.
    bool ok = s->current.connection && s->framerExists &&
              KemStreamFramerSendBuffer(KemPacketStreamFramerGetBase(&s->framer), message->data, message->length,
                                        true, &KemCsZivraProxyLowerSendMsg, s->current.connection);
    // The message is consumed whether or not it was sent. Callers must not use or destroy it after
    // this call; they only deal with the case where building it failed.
    KemDataBufferDestruct(message);
    return ok;
}

// Asks the proxy to create the UDP socket. Of the local address only the port goes into the
// command, so the host part the user chose has no influence on this request. The lock must be
// held, as for the other request functions.
bool SendCreateUdpRequest(Socket* s)
{
    KemDataBuffer m;
    if (!CreateUdpCommandConstruct(&m, GetPortNum(&DataOf(&s->localAddress, Records::Base(s->transport))->addressText)))
    {
        KEM_LOG_ERROR(Cat(), "ZivraProxyUdpTransportSendCreateUdpRequest: Can not construct Create Udp command.");
        return false;
    }
    return SendBuilt(s, &m);
}

bool SendStartUdpRequest(Socket* s)
{
    KemDataBuffer m;
    if (!StartUdpCommandConstruct(&m))
    {
        KEM_LOG_ERROR(Cat(), "ZivraProxyUdpTransportSendStartUdpRequest: Can not construct Start Udp command.");
        return false;
    }
    return SendBuilt(s, &m);
}

// Tells the proxy, over the new current connection, to move the existing UDP socket to it. The
// command carries the port of the address the proxy reported at creation, not the port the user
// asked for. Without that reported address there is nothing to name, so the request fails and
// SwitchToReplacement goes back to the former pair.
bool SendReplaceUdpRequest(Socket* s)
{
    if (!s->proxySideAddressSet)
        return false;
    KemDataBuffer m;
    if (!ReplaceUdpCommandConstruct(&m, GetPortNum(&s->proxySideAddress)))
    {
        KEM_LOG_ERROR(Cat(), "ZivraProxyUdpTransportSendReplaceUdpRequest: Can not construct Replace Udp command.");
        return false;
    }
    return SendBuilt(s, &m);
}

// Sends the present pingSequence, so the caller must advance it first. PingResponse accepts only
// an answer with the same number.
bool SendPingRequest(Socket* s)
{
    KemDataBuffer m;
    if (!PingCommandConstruct(&m, s->pingSequence, true))
    {
        KEM_LOG_ERROR(Cat(), "ZivraProxyUdpTransportSendPingRequest: Can not construct Ping command.");
        return false;
    }
    return SendBuilt(s, &m);
}

// Stops and destroys a lower pair (lock not held). It takes the lower transport, not the
// socket: a pair taken out by a lower callback is destroyed after the lock is released, when
// another thread may already be freeing the socket.
void DestroyPair(KemTransport* lower, Pair pair)
{
    // The connection goes before the socket it was created on, and the socket is stopped before it
    // is destroyed. Either pointer may be null, so an empty pair is accepted and does nothing.
    if (pair.connection)
        KemTransportSocketDestroyConnection(pair.socket, pair.connection);
    if (pair.socket)
    {
        KemTransportSocketStop(pair.socket);
        KemTransportDestroySocket(lower, pair.socket);
    }
}

// Empties a slot and returns what was in it. Done under the lock, this makes the caller the sole
// owner of the pair: a later callback for the same connection no longer matches the slot, and no
// other thread can destroy it a second time.
Pair Take(Pair* pair)
{
    Pair taken = *pair;
    *pair = kNoPair;
    return taken;
}

// A default lower address with the TLS settings of the proxy hop when TLS is on. Every
// control connection of a socket - the first and each replacement - is made from one.
bool MakeLowerAddress(Transport* t, KemTransportAddress* address, const char* function)
{
    if (!KemTransportAddressConstructDefault(address, t->hop.proxyReachingTransport))
    {
        KEM_LOG_ERROR(Cat(), "%s: Could not construct default transport address.", function);
        return false;
    }
    // Without TLS the default address is used as it is. The settings are applied for each control
    // connection, so a replacement is held to the same certificate checks as the first connection.
    if (t->hop.useTls &&
        !KemCsZivraProxyApplyTlsSettings(address, t->hop.caListGiven, &t->hop.caList, t->hop.useTls12Only))
    {
        KEM_LOG_ERROR(Cat(), "%s: TlsTransportAddressSetTlsInfo or TlsTransportAddressSetTlsCipherList failed.",
                      function);
        // On failure the address is already destructed. Callers destruct it only after a true
        // result.
        KemTransportAddressDestruct(address);
        return false;
    }
    return true;
}

// Arms one tick of the ping timer with the lock held. It is called once when the proxy has created
// the socket and then by every tick for the next one. A failure is only logged and leaves
// pingTimer null; the socket stays in its present state.
void StartPingTimer(Socket* s)
{
    s->pingTimer = KemTimerCreate(&KemCsZivraProxyUdpTransportPingTimer, s, s->timerManager, s->allocator);
    if (!s->pingTimer)
    {
        KEM_LOG_WARNING(Cat(), "ZivraProxyUdpTransportSocketStartPingTimer: Zivra Proxy UDP socket %p (base %p) "
                               "pingTimer creation failed.",
                        (void*)s, (void*)s->current.socket);
        return;
    }
    if (!KemTimerStart(s->pingTimer, KEM_CS_ZIVRA_PROXY_PING_PERIOD))
    {
        KEM_LOG_WARNING(Cat(), "ZivraProxyUdpTransportSocketStartPingTimer: Zivra Proxy UDP socket %p (base %p) "
                               "pingTimer start failed.",
                        (void*)s, (void*)s->current.socket);
        KemTimerDestroy(s->pingTimer);
        s->pingTimer = nullptr;
    }
}

// Rotates the pairs onto the replacement (lock held); returns the pair to destroy.
Pair SwitchToReplacement(Socket* s)
{
    // The framer cannot be destroyed while one of its callbacks is on the stack. FramerRecv
    // releases the lock around calls to the user and around destroying a pair, so a ping tick or a
    // connect completion on another thread can arrive here in the middle of a pass. The
    // replacement then stays in its slot and ReceiverProcessData repeats the switch when the pass
    // is over.
    if (s->inFramer)
    {
        s->switchPending = true;
        return kNoPair;
    }
    // Framing starts afresh with the new connection. Bytes of a half-received packet belong to the
    // former stream and would otherwise be joined to the first bytes of the new one.
    KemPacketStreamFramerDestruct(&s->framer);
    s->framerExists = false;
    if (!KemPacketStreamFramerConstruct(&s->framer, true, s->allocator))
    {
        KEM_LOG_ERROR(Cat(), "ZivraProxyUdpTransportSocketSwitchToReplacement: PacketStreamFramerConstruct failed.");
        // Without a framer nothing can be sent or received, so the socket is closed and the unused
        // replacement is returned for destruction. current and old stay in place for SocketStop.
        s->state = KemCsZivraProxyUdpClosed;
        return Take(&s->replacement);
    }
    KemPacketStreamFramerSetMaxPacketLength(&s->framer, KEM_CS_ZIVRA_PROXY_UDP_MAX_MESSAGE);
    s->framerExists = true;
    // Each pair moves along by one slot: replacement becomes current, current becomes old, and
    // what was in old leaves. With pairs A in old, B in current and C in replacement, the result
    // is B in old and C in current, and A is returned.
    Pair handedBack = s->old;
    s->old = s->current;
    s->current = Take(&s->replacement);
    // SendBuilt writes to current, so the slots must have been rotated before this request;
    // otherwise it would go out on the connection being left.
    if (SendReplaceUdpRequest(s))
    {
        // Back to no ping history, so the next tick pings the new connection and does not compare
        // it with the round trips of the former one.
        s->pingState = KemCsZivraProxyPingNone;
        KEM_LOG_INFO(Cat(), "Zivra Proxy UDP Client socket %p (base %p) switching to new TCP connection.", (void*)s,
                     (void*)s->current.socket);
        return handedBack;
    }
    KEM_LOG_WARNING(Cat(), "Zivra Proxy UDP Client socket %p (base %p) SendReplaceUdpRequest failed, will have to retry "
                           "the TCP connection.",
                    (void*)s, (void*)s->current.socket);
    // Undoes the rotation: in the example above B returns to current, A to old, and C is given
    // back for destruction. pingState is not changed, so a socket waiting for a replacement tries
    // again at a later tick. If the replacement was lost while the switch was deferred, its slot
    // is empty, the request fails for lack of a connection, and this path restores the former pair
    // too.
    Pair fresh = s->current;
    s->current = s->old;
    s->old = handedBack;
    return fresh;
}

// Opens a replacement control connection (lock held); immediate tells whether it is up.
bool InitiateReplacement(Socket* s, bool* immediate)
{
    Transport* t = s->transport;
    *immediate = false;
    KEM_LOG_INFO(Cat(), "Zivra Proxy UDP Client socket %p (base %p) initiating replacement TCP connection.", (void*)s,
                 (void*)s->current.socket);
    KemTransportAddress local;
    if (!MakeLowerAddress(t, &local, "ZivraProxyUdpTransportSocketInitiateReplacement"))
        return false;
    KemTransportSocket* lower = KemTransportCreateSocket(s->proxyReachingTransport, &local);
    // Needed only to create the lower socket, so it is released before the result is looked at,
    // and both outcomes are covered.
    KemTransportAddressDestruct(&local);
    if (!lower)
    {
        KEM_LOG_ERROR(Cat(), "ZivraProxyUdpTransportSocketInitiateReplacement: Could not create transport socket.");
        return false;
    }
    // The receiver is in place before the connection is opened, so its completion has somewhere to
    // go.
    KemTransportSocketStart(lower, ReceiverOf(s));
    // Start of the time limit that CheckReplacement applies to the attempt.
    s->replacementStart = Now(s);
    s->replacement.socket = lower;
    uint32_t status = 0;
    // The lock is held across this call. A completion arriving on another thread waits for it and
    // then finds the connection already stored in the replacement slot, which is how
    // ReceiverConnectComplete recognises it.
    s->replacement.connection = KemTransportSocketCreateConnection(lower, &t->hop.proxyAddress, s, &status);
    if (!s->replacement.connection)
    {
        KEM_LOG_ERROR(Cat(), "ZivraProxyUdpTransportSocketInitiateReplacement: TransportCreateConnection failed.");
        // The slot is cleared before the lower socket is destroyed, so no stale pointer is left
        // for the next tick, which will start a new attempt.
        s->replacement = kNoPair;
        KemTransportSocketStop(lower);
        KemTransportDestroySocket(s->proxyReachingTransport, lower);
        return false;
    }
    *immediate = status == KemTransportConnectionConnected;
    return true;
}

// Pairs the ping tick hands back for destruction once the lock is released.
struct PairsToDestroy
{
    // Two places are enough. One tick can hand back at most the replacement that timed out and the
    // pair returned by a switch that followed at once.
    Pair pairs[2] = {kNoPair, kNoPair};
    int count = 0;
    void Add(Pair p)
    {
        // A deferred switch or an empty old slot yields an empty pair, which takes no place in the
        // array.
        if (p.socket || p.connection)
            pairs[count++] = p;
    }
};

// Runs from the ping tick, with the lock held, for as long as pingState asks for a replacement. It
// leaves a young attempt alone, drops one that has used up its time, and starts a new one when
// none is under way.
void CheckReplacement(Socket* s, PairsToDestroy* out)
{
    // The replacement is already connected and waits only for the framer pass to end. Without this
    // test it could be taken for a slow attempt and dropped.
    if (s->switchPending)
        return;
    if (s->replacement.connection)
    {
        if (Now(s) - s->replacementStart < KEM_CS_ZIVRA_PROXY_REPLACEMENT_LIMIT)
            return;
        KEM_LOG_WARNING(Cat(), "Zivra Proxy UDP Client socket %p (base %p) replacement TCP connect took too long, "
                               "aborting.",
                        (void*)s, (void*)s->current.socket);
        out->Add(Take(&s->replacement));
    }
    // When the lower transport reports the connection as up straight away, the switch is made
    // here. Otherwise ReceiverConnectComplete makes it later.
    bool immediate = false;
    if (!InitiateReplacement(s, &immediate))
        KEM_LOG_WARNING(Cat(), "ZivraProxyUdpTransportSocketCheckReplacement: Zivra Proxy UDP socket %p (base %p) "
                               "couldn't initiate replacement TCP connection.",
                        (void*)s, (void*)s->current.socket);
    else if (immediate)
        out->Add(SwitchToReplacement(s));
}

// Judges the proxy's answer to the ping. An answer in time allows the next tick to ping again; a
// slow one makes the next tick look for a new control connection. Nothing is opened here, so the
// framer callback that leads here stays short.
void PingResponse(Socket* s, uint32_t sequence)
{
    // Once a tick has given up waiting, the state is no longer Waiting, so a very late answer is
    // ignored and does not call off the replacement. An answer with an earlier sequence number is
    // ignored too.
    if (s->pingState != KemCsZivraProxyPingWaiting || sequence != s->pingSequence)
    {
        KEM_LOG_INFO(Cat(), "Zivra Proxy UDP Client socket %p (base %p) old ping response received.", (void*)s,
                     (void*)s->current.socket);
        return;
    }
    KemTime roundTrip = Now(s) - s->pingSendTime;
    // Two limits apply: a fixed one, and the last good round trip plus a margin. If the last one
    // was 40 ms, an answer after 45 ms passes only if the margin is above 5 ms and the fixed limit
    // above 45 ms. Times are in nanoseconds, hence the division in the log: 45000000 becomes 45.
    if (roundTrip < KEM_CS_ZIVRA_PROXY_PING_LATE && roundTrip < s->lastRoundTrip + KEM_CS_ZIVRA_PROXY_PING_MARGIN)
    {
        KEM_LOG_INFO(Cat(), "Zivra Proxy UDP Client socket %p (base %p) ping response OK (%lld ms).", (void*)s,
                     (void*)s->current.socket, (long long)(roundTrip / 1000000));
        // Only accepted answers become the new yardstick, so it can drift upwards by less than one
        // margin per ping.
        s->lastRoundTrip = roundTrip;
        s->pingState = KemCsZivraProxyPingInTime;
        return;
    }
    KEM_LOG_WARNING(Cat(), "Zivra Proxy UDP Client socket %p (base %p) ping response took too long (%lld ms), will "
                           "initiate a TCP replacement.",
                    (void*)s, (void*)s->current.socket, (long long)(roundTrip / 1000000));
    s->pingState = KemCsZivraProxyPingReplace;
}

// Context of one call into the framer. It carries the extra value of the received data through to
// FramerRecv, which passes it to the user as packet information.
struct FramerPass
{
    Socket* socket;
    uintptr_t extra;
};

// Handles one complete message from the proxy. It is entered with the lock held by
// ReceiverProcessData and must return with it held, though two of the cases release it in between.
// The state decides what is accepted: while creating, just the answer to the create request; once
// created, data and the other answers.
void FramerRecv(KemStreamFramer*, const uint8_t* data, uint32_t length, bool, uintptr_t, void* context)
{
    auto* pass = static_cast<FramerPass*>(context);
    Socket* s = pass->socket;
    KemTransport* lowerTransport = s->proxyReachingTransport;
    // One block of stream data can contain several packets. If the user destroyed the socket while
    // handling one of them, the rest are skipped. The record itself is still valid, since
    // ReceiverProcessData frees it only after the framer has returned.
    if (s->destroyPending)
        return;
    if (length == 0)
    {
        KEM_LOG_WARNING(Cat(), "FramerRecv on UDP socket %p (base %p) provided zero length message.", (void*)s,
                        (void*)s->current.socket);
        return;
    }
    KEM_LOG_INFO(Cat(), "FramerRecv on UDP socket %p (base %p) complete message received (len=%lu).", (void*)s,
                 (void*)s->current.socket, (unsigned long)length);
    uint32_t type = ZivraProxyMessageGetType(data, length);
    if (s->state == KemCsZivraProxyUdpCreating)
    {
        if (type == KemZivraProxyCreateUdpSucceeded)
        {
            // The answer counts as success only if its address can be read and stored, because
            // SocketGetLocalAddress and the replace request depend on it. If that fails, the state
            // goes from created to closed before the lock is released, so other threads never see
            // the intermediate value.
            s->state = KemCsZivraProxyUdpCreated;
            KemString text;
            if (ZivraProxyGetUdpCreateSuccess(data, length, &text) && KemStringAssign(&s->proxySideAddress, &text))
            {
                KEM_LOG_INFO(Cat(), "ZivraProxyUdpTransportFramerRecv: Zivra Proxy UDP socket %p (base %p) created "
                                    "through proxy server",
                             (void*)s, (void*)s->current.socket);
                s->proxySideAddressSet = true;
                // Pinging starts here, when the proxy has confirmed the socket, and not when the
                // connection comes up.
                StartPingTimer(s);
            }
            else
            {
                s->state = KemCsZivraProxyUdpClosed;
                KEM_LOG_ERROR(Cat(), "ZivraProxyUdpTransportFramerRecv: ZivraProxyGetUdpCreateSuccess failed.");
            }
            KemStringDestruct(&text);
        }
        else if (type == KemZivraProxyCreateUdpFailed)
        {
            s->state = KemCsZivraProxyUdpClosed;
            KEM_LOG_INFO(Cat(), "Zivra Proxy UDP socket %p (base %p) failed through proxy server", (void*)s,
                         (void*)s->current.socket);
        }
        else
        {
            s->state = KemCsZivraProxyUdpClosed;
            KEM_LOG_WARNING(Cat(), "ZivraProxyUdpTransportFramerRecv: Unexpected message (type %u) received from Zivra "
                                   "Proxy while waiting for Create UDP result.",
                            type);
        }
        // Wakes the thread in KemCsZivraProxyUdpTransportSocketInitiateAndWait for every outcome.
        // It learns the result from the state, so the state must be final before this post.
        KemSemaphorePost(&s->wait);
        return;
    }
    // A closed socket ignores whatever else is in the stream.
    if (s->state != KemCsZivraProxyUdpCreated)
        return;
    switch (type)
    {
    case KemZivraProxyUdpData:
    {
        KemString sourceText;
        uint32_t n = 0;
        const uint8_t* datagram = ZivraProxyGetUdpData(data, length, &n, &sourceText);
        // The sender's address arrives as text and becomes an address of this transport, so the
        // user can pass it back to create a connection for replying. A message that cannot be
        // parsed costs one datagram and does not close the socket.
        KemTransportAddress source;
        if (!datagram)
            KEM_LOG_WARNING(Cat(), "ZivraProxyUdpTransportFramerRecv: Empty or bad UdpData Message received from "
                                   "ZivraProxy for socket %p (base %p)",
                            (void*)s, (void*)s->current.socket);
        else if (!KemTransportAddressConstructFromString(&source, Records::Base(s->transport),
                                                         KemStringGetCStr(&sourceText),
                                                         KemStringGetLength(&sourceText)))
            KEM_LOG_WARNING(Cat(), "ZivraProxyUdpTransportFramerRecv: TransportAddressConstructFromString failed on "
                                   "message from ZivraProxy socket %p (base %p), ignoring message",
                            (void*)s, (void*)s->current.socket);
        else
        {
            // The receiver is read under the lock and called without it, so the user may send on
            // this socket or destroy it from inside the callback. The datagram points to data of
            // the current framer pass, which is why the framer must not be replaced meanwhile.
            // Before SocketStart there is no receiver, and the datagram is dropped.
            KemTransportReceiver* upper = s->upper;
            KemMutexUnlock(&s->lock);
            if (upper)
                KemTransportReceiverProcessPacket(upper, Records::SocketBase(s), datagram, n,
                                                  Records::Base(s->transport), &source,
                                                  reinterpret_cast<const KemSocketListenerPacketInfo*>(pass->extra));
            // Locked again even if the user has just destroyed the socket: the lock still exists
            // because freeing was put off, and the caller expects to own it.
            KemMutexLock(&s->lock);
            KemTransportAddressDestruct(&source);
        }
        KemStringDestruct(&sourceText);
        break;
    }
    case KemZivraProxyReplaceUdpSucceeded:
    {
        KEM_LOG_INFO(Cat(), "ZivraProxyUdpTransportFramerRecv: Replace UDP socket %p (base %p) succeeded.", (void*)s,
                     (void*)s->current.socket);
        // The proxy has moved the UDP socket to the new connection, so the former one is no longer
        // needed. The slot is emptied before the lock is released, so a close notice for the same
        // connection cannot hand the pair out again.
        Pair old = Take(&s->old);
        KemMutexUnlock(&s->lock);
        DestroyPair(lowerTransport, old);
        KemMutexLock(&s->lock);
        break;
    }
    case KemZivraProxyReplaceUdpFailed:
        KEM_LOG_WARNING(Cat(), "ZivraProxyUdpTransportFramerRecv: Replace UDP socket %p (base %p) failed, marking UDP "
                               "socket as bad.",
                        (void*)s, (void*)s->current.socket);
        // The pairs stay in their slots; closing only changes the state. Sends fail from now on,
        // the next tick ends without arming another, and SocketStop destroys the pairs.
        s->state = KemCsZivraProxyUdpClosed;
        break;
    case KemZivraProxyStartUdpSucceeded:
        KEM_LOG_INFO(Cat(), "ZivraProxyUdpTransportFramerRecv: Start UDP socket %p (base %p) succeeded.", (void*)s,
                     (void*)s->current.socket);
        break;
    case KemZivraProxyStartUdpFailed:
        KEM_LOG_WARNING(Cat(), "ZivraProxyUdpTransportFramerRecv: Start UDP socket %p (base %p) failed, no data will "
                               "be received.",
                        (void*)s, (void*)s->current.socket);
        break;
    case KemZivraProxyPingResponse:
    {
        uint32_t sequence = 0;
        // An answer without a readable sequence number is treated as if it had not come. The state
        // stays Waiting and the next tick then asks for a replacement.
        if (ZivraProxyGetMessageParam(data, length, &sequence))
        {
            KEM_LOG_INFO(Cat(), "ZivraProxyUdpTransportFramerRecv: Ping response %u on UDP socket %p (base %p) "
                                "received.",
                         sequence, (void*)s, (void*)s->current.socket);
            PingResponse(s, sequence);
        }
        else
            KEM_LOG_WARNING(Cat(), "ZivraProxyUdpTransportFramerRecv: Bad ping response on UDP socket %p (base %p), "
                                   "ignoring.",
                            (void*)s, (void*)s->current.socket);
        break;
    }
    case KemZivraProxyUdpSendFailed:
        KEM_LOG_WARNING(Cat(), "ZivraProxyUdpTransportFramerRecv: UDP data send on socket %p (base %p) failed.",
                        (void*)s, (void*)s->current.socket);
        break;
    default:
        KEM_LOG_WARNING(Cat(), "ZivraProxyUdpTransportFramerRecv: Unexpected Message Type (%u) received from "
                               "ZivraProxy, marking UDP socket %p (base %p) as bad.",
                        type, (void*)s, (void*)s->current.socket);
        // A message that does not belong here means the two sides no longer agree about the
        // protocol, so the socket is given up and not kept going on guesses.
        s->state = KemCsZivraProxyUdpClosed;
        break;
    }
}

// ---- Socket life ---------------------------------------------------------------------------

void SocketFree(Socket* s)
{
    Transport* t = s->transport;
    if (s->framerExists)
        KemPacketStreamFramerDestruct(&s->framer);
    KemStringDestruct(&s->proxySideAddress);
    KemSemaphoreDestruct(&s->wait);
    KemMutexDestruct(&s->lock);
    KemTransportAddressDestruct(&s->localAddress);
    KemAllocatorDeallocate(t->hop.allocator, s, sizeof *s);
}

// Ends all activity of the socket: first the timer, then the three pairs. It may be called twice,
// as happens when the user stops a socket and then destroys it; the second call finds the slots
// empty.
void SocketStop(KemTransportSocket* base)
{
    Socket* s = Records::SocketOf(base);
    KemTransport* lowerTransport = s->proxyReachingTransport;
    KEM_LOG_INFO(Cat(), "Zivra Proxy UDP socket %p (base %p) stopping", (void*)s, (void*)s->current.socket);
    KemMutexLock(&s->lock);
    // Closed first, so that callbacks and ticks which get the lock from now on do nothing more.
    // Clearing pingTimer has the same effect on a tick already waiting, which compares it with its
    // own timer.
    s->state = KemCsZivraProxyUdpClosed;
    KemTimer* timer = s->pingTimer;
    s->pingTimer = nullptr;
    // The lock is released before the timer is destroyed. A running tick needs the lock to finish,
    // and waiting for that tick while holding it would block both threads.
    KemMutexUnlock(&s->lock);
    // Waits for a tick running on a timer thread; the tick sees the closed state and ends.
    KemTimerDestroy(timer);
    KemMutexLock(&s->lock);
    // A tick that was waiting for the lock may have made a new timer.
    timer = s->pingTimer;
    s->pingTimer = nullptr;
    // The pairs are taken in one step under the lock and destroyed after it is released, since
    // destroying a lower socket can involve callbacks that want the same lock.
    Pair current = Take(&s->current), replacement = Take(&s->replacement), old = Take(&s->old);
    KemMutexUnlock(&s->lock);
    KemTimerDestroy(timer);
    DestroyPair(lowerTransport, current);
    DestroyPair(lowerTransport, replacement);
    DestroyPair(lowerTransport, old);
}

// Stops the socket and frees it, at once or after the current framer pass. CreateSocket also uses
// it to clean up a socket whose creation failed, so it has to cope with one that never had a
// connection.
void DestroySocket(KemTransport* base, KemTransportSocket* socketBase)
{
    Socket* s = Records::SocketOf(socketBase);
    // A socket belonging to another transport object is left alone.
    if (!s || s->transport != Records::FromBase(base))
        return;
    KEM_LOG_INFO(Cat(), "Destroying Zivra Proxy UDP Client socket %p (base %p)", (void*)s, (void*)s->current.socket);
    SocketStop(socketBase);
    KemMutexLock(&s->lock);
    // The user is destroying the socket from inside its own receive callback. Framer, lock and
    // record are still in use further up this thread's stack, so only a mark is set and
    // ReceiverProcessData frees the record when the framer has returned.
    if (s->inFramer && s->framerThread == KemThreadGetCurrentId())
    {
        s->destroyPending = true;
        KEM_LOG_INFO(Cat(), "Destroy of Zivra Proxy socket %p (base %p) delayed until end of framer callback", (void*)s,
                     (void*)s->current.socket);
        KemMutexUnlock(&s->lock);
        return;
    }
    KemMutexUnlock(&s->lock);
    SocketFree(s);
}

// Time limit for the creation. It posts the same semaphore as the proxy's answer, so the waiting
// thread cannot tell from the wake-up which of the two came; it looks at the state.
void WaitTimerFired(KemTimer*, void* data) { KemSemaphorePost(&static_cast<Socket*>(data)->wait); }

// Creates the socket on the proxy and blocks the caller until the proxy has answered, the
// connection has failed or the time limit has passed. A socket that is returned is therefore in
// state created, or was at the end of the wait.
KemTransportSocket* CreateSocket(KemTransport* base, const KemTransportAddress* local)
{
    Transport* t = Records::FromBase(base);
    if (!DataOf(local, base))
        return nullptr;
    Socket* s = KemCsZivraProxyUdpTransportSocketCreate(t, local);
    if (!s)
    {
        KEM_LOG_ERROR(Cat(), "ProxyUdpTransportCreateSocket: ProxyUdpTransportSocketCreate failed.");
        return nullptr;
    }
    if (!KemCsZivraProxyUdpTransportSocketInitiateAndWait(s))
    {
        KEM_LOG_ERROR(Cat(), "ProxyUdpTransportCreateSocket: ProxyUdpTransportSocketInitiateAndWait failed.");
        // The failed attempt may have left a lower socket and connection in current. The ordinary
        // destroy path stops and releases them with the record.
        DestroySocket(base, Records::SocketBase(s));
        return nullptr;
    }
    KEM_LOG_INFO(Cat(), "Zivra Proxy UDP Client socket %p (base %p) created", (void*)s, (void*)s->current.socket);
    return Records::SocketBase(s);
}

// Creates two sockets, the second on the port following the first unless the caller gave it a port
// of its own. Either both are returned or neither: each failure after the first creation destroys
// the first socket, and the outputs stay null.
bool CreateSocketPair(KemTransport* base, const KemTransportAddress* firstLocal,
                      const KemTransportAddress* secondLocal, KemTransportSocket** first, KemTransportSocket** second)
{
    *first = *second = nullptr;
    KemTransportSocket* one = KemTransportCreateSocket(base, firstLocal);
    if (!one)
    {
        KEM_LOG_ERROR(Cat(), "ProxyUdpTransportCreateSocketPair: creation of first socket failed.");
        return false;
    }
    // The second address names a port, so it is used as it stands and the port of the first socket
    // plays no part.
    AddressData* secondData = DataOf(secondLocal, base);
    if (secondData && GetPortNum(&secondData->addressText) != 0)
    {
        KemTransportSocket* two = KemTransportCreateSocket(base, secondLocal);
        if (!two)
        {
            KEM_LOG_ERROR(Cat(), "ProxyUdpTransportCreateSocketPair: creation of second socket failed using specified "
                                 "address.");
            DestroySocket(base, one);
            return false;
        }
        *first = one;
        *second = two;
        return true;
    }
    // The host for the second socket comes from the second address, or from the first if the
    // second has no data of this transport. The port comes from neither.
    AddressData* baseData = secondData ? secondData : DataOf(firstLocal, base);
    KemTransportAddress local;
    // The local address of a socket is the one the proxy reported, so this finds the port really
    // assigned, even if the first address asked for port 0.
    if (!KemTransportSocketGetLocalAddress(one, &local))
    {
        KEM_LOG_ERROR(Cat(), "ProxyUdpTransportCreateSocketPair: TransportSocketGetLocalAddress failed.");
        DestroySocket(base, one);
        return false;
    }
    uint16_t port = GetPortNum(&DataOf(&local, base)->addressText);
    KemTransportAddressDestruct(&local);
    if (port == 0)
    {
        KEM_LOG_ERROR(Cat(), "ProxyUdpTransportCreateSocketPair: ZivraProxyUdpTransportGetPortNum failed on local "
                             "address.");
        DestroySocket(base, one);
        return false;
    }
    // The next port would be 65536, which does not fit in 16 bits; GetPortNum would later cut it
    // to 0.
    if (port == 65535)
    {
        KEM_LOG_ERROR(Cat(), "ProxyUdpTransportCreateSocketPair: socket1 port number at end of range, aborting.");
        DestroySocket(base, one);
        return false;
    }
    // The base text up to its first colon, then the next port.
    const char* text = baseData ? KemStringGetCStr(&baseData->addressText) : "";
    const char* colon = strchr(text, ':');
    size_t hostLength = colon ? (size_t)(colon - text) : strlen(text);
    if (hostLength == 0)
    {
        KEM_LOG_ERROR(Cat(), "ProxyUdpTransportCreateSocketPair: ZivraProxyUdpTransportConstructNewAddress failed with "
                             "local address string.");
        DestroySocket(base, one);
        return false;
    }
    // The host is limited to 256 characters. With the colon, at most five digits and the
    // terminating zero that makes 263 bytes, so the text always fits and n is its true length.
    char next[300];
    int n = snprintf(next, sizeof next, "%.*s:%u", (int)(hostLength < 256 ? hostLength : 256), text,
                     (unsigned)port + 1);
    KemTransportAddress nextAddress;
    if (!KemTransportAddressConstructFromString(&nextAddress, base, next, (uint32_t)n))
    {
        KEM_LOG_ERROR(Cat(), "ProxyUdpTransportCreateSocketPair: TransportAddressConstructFromString failed with new "
                             "address string.");
        DestroySocket(base, one);
        return false;
    }
    // The proxy may refuse this port, for instance because it is taken. The pair then fails as a
    // whole; no other port is tried.
    KemTransportSocket* two = KemTransportCreateSocket(base, &nextAddress);
    KemTransportAddressDestruct(&nextAddress);
    if (!two)
    {
        KEM_LOG_ERROR(Cat(), "ProxyUdpTransportCreateSocketPair: creation of second socket failed.");
        DestroySocket(base, one);
        return false;
    }
    *first = one;
    *second = two;
    return true;
}

// Records the user's receiver and asks the proxy to begin delivering datagrams. The result tells
// only that the request was written; the proxy's answer comes later to FramerRecv, which logs it.
bool SocketStart(KemTransportSocket* base, KemTransportReceiver* receiver)
{
    Socket* s = Records::SocketOf(base);
    KemMutexGuard g(&s->lock);
    KEM_LOG_INFO(Cat(), "Zivra Proxy UDP socket %p (base %p) starting", (void*)s, (void*)s->current.socket);
    // A set receiver is the mark of a started socket. A second call keeps the first receiver and
    // sends nothing.
    if (s->upper)
    {
        KEM_LOG_WARNING(Cat(), "ZivraProxyUdpTransportSocketStart: SocketStart called on an already started socket, "
                               "ignoring");
        return true;
    }
    // Stored before the request goes out, so the first datagrams find a receiver.
    s->upper = receiver;
    if (s->state == KemCsZivraProxyUdpClosed || !SendStartUdpRequest(s))
    {
        s->state = KemCsZivraProxyUdpClosed;
        KEM_LOG_ERROR(Cat(), "ZivraProxyUdpTransportSocketStart: ZivraProxyUdpTransportSendStartUdpRequest failed, "
                             "socket marked as closed");
        return false;
    }
    return true;
}

// A connection here is only a remembered target. Nothing is sent to the proxy, the connection is
// up at once and no ConnectComplete follows. All connections of a socket share its control
// connection, and each message they send names its own target.
KemTransportConnection* SocketCreateConnection(KemTransportSocket* base, const KemTransportAddress* remote,
                                               void* userData, uint32_t* statusOut)
{
    Socket* s = Records::SocketOf(base);
    Transport* t = s->transport;
    *statusOut = KemTransportConnectionClosed;
    // Checked now because Send and SendMsg read the target text from the stored copy without
    // testing it again.
    if (!DataOf(remote, Records::Base(t)))
        return nullptr;
    {
        // The lock covers only the look at the state. The socket may close right afterwards; Send
        // checks the state again for every message.
        KemMutexGuard g(&s->lock);
        if (s->state == KemCsZivraProxyUdpClosed)
            return nullptr;
    }
    auto* c = static_cast<Connection*>(KemAllocatorAllocate(t->hop.allocator, sizeof(Connection)));
    if (!c)
        return nullptr;
    // An own copy, so the caller may destroy the address after this call.
    if (!KemTransportAddressConstructCopy(&c->remoteAddress, remote))
    {
        KEM_LOG_ERROR(Cat(), "ZivraProxyUdpTransportSocketCreateConnection: TransportAddressConstructCopy failed.");
        KemAllocatorDeallocate(t->hop.allocator, c, sizeof *c);
        return nullptr;
    }
    c->plugIn = &t->hop.connectionTable;
    c->transport = t;
    c->socket = s;
    c->userData = userData;
    c->allocator = t->hop.allocator;
    *statusOut = KemTransportConnectionConnected;
    KEM_LOG_INFO(Cat(), "Zivra Proxy UDP socket %p (base %p) created connection %p (base %p)", (void*)s,
                 (void*)s->current.socket, (void*)c, (void*)s->current.connection);
    return reinterpret_cast<KemTransportConnection*>(c);
}

// Frees the local record only. The proxy is not told, and the shared control connection stays as
// it is for the socket's other connections. The socket keeps no list of its connections, so there
// is nothing to remove there.
void SocketDestroyConnection(KemTransportSocket* base, KemTransportConnection* connection)
{
    Socket* s = Records::SocketOf(base);
    Connection* c = Records::ConnectionOf(connection);
    if (!c)
        return;
    KEM_LOG_INFO(Cat(), "Zivra Proxy UDP socket %p (base %p) destroying connection %p (base %p)", (void*)s,
                 (void*)s->current.socket, (void*)c, (void*)s->current.connection);
    KemTransportAddressDestruct(&c->remoteAddress);
    KemAllocatorDeallocate(c->allocator, c, sizeof *c);
}

// Reports the address the proxy gave the UDP socket, not the local end of the control connection.
// It exists once the proxy has confirmed the creation and is not reported after the socket closes.
// On true the caller owns the address in out.
bool SocketGetLocalAddress(KemTransportSocket* base, KemTransportAddress* out)
{
    Socket* s = Records::SocketOf(base);
    KemMutexGuard g(&s->lock);
    if (s->state == KemCsZivraProxyUdpCreated && s->proxySideAddressSet &&
        KemTransportAddressConstructFromString(out, Records::Base(s->transport), KemStringGetCStr(&s->proxySideAddress),
                                               KemStringGetLength(&s->proxySideAddress)))
        return true;
    KEM_LOG_ERROR(Cat(), "ZivraProxyUdpTransportSocketGetLocalAddress failed for UDP socket %p (base %p)", (void*)s,
                  (void*)s->current.socket);
    return false;
}

// The real test is made in SocketCreateConnection, which refuses addresses without data of this
// transport.
bool SocketAddressIsCompatible(KemTransportSocket*, const KemTransportAddress*) { return true; }

// ---- Connections -----------------------------------------------------------------------

bool Send(KemTransportConnection* base, const void* data, uint32_t length)
{
    Connection* c = Records::ConnectionOf(base);
    Socket* s = c->socket;
    // Held until the message is written. This keeps packets from different threads apart on the
    // shared stream, and keeps a switch from changing the current connection in the middle of a
    // send.
    KemMutexGuard g(&s->lock);
    if (s->state != KemCsZivraProxyUdpCreated)
        return false;
    KEM_LOG_DEBUG(Cat(), "Zivra Proxy UDP connection %p (base %p) sending message", (void*)c,
                  (void*)s->current.connection);
    KemDataBuffer m;
    bool ok = false;
    if (!UdpDataConstruct(&m, data, length, &DataOf(&c->remoteAddress, Records::Base(c->transport))->addressText))
        KEM_LOG_ERROR(Cat(), "ZivraProxyUdpTransportSendUdpDataRequest: Can not construct Udp Data command.");
    else
        ok = SendBuilt(s, &m);
    if (!ok)
        KEM_LOG_ERROR(Cat(), "Zivra Proxy UDP connection %p (base %p) send message on socket %p (base %p) failed - "
                             "ZivraProxyUdpTransportSendUdpDataRequest failed",
                      (void*)c, (void*)s->current.connection, (void*)s, (void*)s->current.socket);
    return ok;
}

// Same path as Send for a datagram scattered over several buffers. They are joined into one
// message, so the receiver sees a single datagram.
bool SendMsg(KemTransportConnection* base, const KemTransportBuffer* buffers, uint32_t count)
{
    Connection* c = Records::ConnectionOf(base);
    Socket* s = c->socket;
    KemMutexGuard g(&s->lock);
    if (s->state != KemCsZivraProxyUdpCreated)
        return false;
    KEM_LOG_DEBUG(Cat(), "Zivra Proxy UDP connection %p (base %p) sending message list", (void*)c,
                  (void*)s->current.connection);
    KemDataBuffer m;
    bool ok = false;
    if (!UdpDataConstructFromBufs(&m, buffers, count,
                                  &DataOf(&c->remoteAddress, Records::Base(c->transport))->addressText))
        KEM_LOG_ERROR(Cat(), "ZivraProxyUdpTransportSendUdpDataRequestFromBufs: Can not construct Udp Data command.");
    else
        ok = SendBuilt(s, &m);
    if (!ok)
        KEM_LOG_ERROR(Cat(), "Zivra Proxy UDP connection %p (base %p) send message bufs on socket %p (base %p) failed "
                             "- ZivraProxyUdpTransportSendUdpDataRequestFromBuf failed",
                      (void*)c, (void*)s->current.connection, (void*)s, (void*)s->current.socket);
    return ok;
}

// Connections have no local address of their own; the socket's address on the proxy serves for all
// of them.
bool ConnectionGetLocalAddress(KemTransportConnection* base, KemTransportAddress* out)
{
    return SocketGetLocalAddress(Records::SocketBase(Records::ConnectionOf(base)->socket), out);
}

bool ConnectionGetRemoteAddress(KemTransportConnection* base, KemTransportAddress* out)
{
    return KemTransportAddressConstructCopy(out, &Records::ConnectionOf(base)->remoteAddress) != nullptr;
}

uint32_t ConnectionGetRemoteAddressAsStr(KemTransportConnection* base, char* buffer, uint32_t size)
{
    Connection* c = Records::ConnectionOf(base);
    return KemCsZivraProxyCopyText(&DataOf(&c->remoteAddress, Records::Base(c->transport))->addressText, buffer, size);
}

// ---- Receiver (control connections) ------------------------------------------------------

void* ReceiverNewConnection(KemTransportReceiver*, KemTransportSocket*, KemTransportConnection*, KemTransport*)
{
    return nullptr;
}

// Tells from the lower connection which attempt has finished. For a replacement it makes the
// switch. For the first connection it sends the create request, or wakes the creating thread if
// the connection failed. Pairs to be destroyed are collected under the lock and destroyed after
// it.
void ReceiverConnectComplete(KemTransportReceiver*, KemTransportConnection* lower, void* userData, bool success)
{
    auto* s = static_cast<Socket*>(userData);
    // Read before the lock is taken, because after its release the socket may already be freed by
    // another thread. DestroyPair then needs only this local copy.
    KemTransport* lowerTransport = s->proxyReachingTransport;
    KemMutexLock(&s->lock);
    if (lower == s->replacement.connection)
    {
        Pair handedBack = kNoPair;
        // On a closed socket the replacement stays in its slot, where SocketStop picks it up.
        if (s->state != KemCsZivraProxyUdpClosed)
        {
            if (success)
                handedBack = SwitchToReplacement(s);
            else
            {
                KEM_LOG_WARNING(Cat(), "Zivra Proxy UDP socket %p (base %p) replacement connection attempt to "
                                       "ZivraProxy server failed",
                                (void*)s, (void*)s->current.socket);
                // pingState still asks for a replacement, so the next tick makes another attempt.
                // The present connection stays in use until then.
                handedBack = Take(&s->replacement);
            }
        }
        KemMutexUnlock(&s->lock);
        DestroyPair(lowerTransport, handedBack);
        return;
    }
    if (lower == s->current.connection)
    {
        if (s->state != KemCsZivraProxyUdpNew)
        {
            // A control connection that connected at once may still announce its completion.
            if (!(success && s->state != KemCsZivraProxyUdpClosed))
            {
                // Somebody waits on the semaphore only while the socket is being created. Later a
                // failed completion just closes the socket.
                if (s->state == KemCsZivraProxyUdpCreating)
                    KemSemaphorePost(&s->wait);
                s->state = KemCsZivraProxyUdpClosed;
            }
            KemMutexUnlock(&s->lock);
            return;
        }
        if (success)
        {
            KEM_LOG_INFO(Cat(), "Zivra Proxy UDP socket %p (base %p) connection complete, sending Create Socket request.",
                         (void*)s, (void*)s->current.socket);
            // The state must be Creating by the time the answer arrives, since ReceiverProcessData
            // throws away data in state New. The held lock makes the two steps one for other
            // threads.
            s->state = KemCsZivraProxyUdpCreating;
            if (!SendCreateUdpRequest(s))
            {
                KEM_LOG_ERROR(Cat(), "ZivraProxyReceiverConnectComplete: ZivraProxyUdpTransportSendCreateUdpRequest "
                                     "failed.");
                s->state = KemCsZivraProxyUdpClosed;
                KemSemaphorePost(&s->wait);
            }
        }
        else
        {
            KEM_LOG_ERROR(Cat(), "Zivra Proxy UDP socket %p (base %p) connection to ZivraProxy server failed.", (void*)s,
                          (void*)s->current.socket);
            s->state = KemCsZivraProxyUdpClosed;
            KemSemaphorePost(&s->wait);
        }
        KemMutexUnlock(&s->lock);
        return;
    }
    KEM_LOG_WARNING(Cat(), "Zivra Proxy UDP Socket %p (base %p) connection complete on unassociated connection", (void*)s,
                    (void*)s->current.socket);
    KemMutexUnlock(&s->lock);
}

// Clears the slot of the lost connection and destroys its pair. Losing the replacement or the old
// connection leaves the socket working. Losing the current one after creation does not close the
// socket either: the next ping tick sees the empty slot and opens a replacement.
void ReceiverConnectionClosed(KemTransportReceiver*, KemTransportConnection* lower, void* userData)
{
    auto* s = static_cast<Socket*>(userData);
    KemTransport* lowerTransport = s->proxyReachingTransport;
    KemMutexLock(&s->lock);
    Pair taken = kNoPair;
    if (lower == s->replacement.connection)
    {
        KEM_LOG_WARNING(Cat(), "Zivra Proxy UDP Socket %p (base %p) lost replacement TCP connection.", (void*)s,
                        (void*)s->current.socket);
        taken = Take(&s->replacement);
    }
    else if (lower == s->old.connection)
    {
        KEM_LOG_INFO(Cat(), "Zivra Proxy UDP Socket %p (base %p) replaced TCP connection closed.", (void*)s,
                     (void*)s->current.socket);
        taken = Take(&s->old);
    }
    else if (lower == s->current.connection)
    {
        KEM_LOG_WARNING(Cat(), "Zivra Proxy UDP Socket %p (base %p) lost TCP connection.", (void*)s,
                        (void*)s->current.socket);
        taken = Take(&s->current);
        // Lost before the socket was created (also before the lower connect completed):
        // CreateSocket stops waiting now rather than after its time limit.
        if (s->state == KemCsZivraProxyUdpCreating || s->state == KemCsZivraProxyUdpNew)
        {
            s->state = KemCsZivraProxyUdpClosed;
            KEM_LOG_ERROR(Cat(), "Zivra Proxy UDP Socket %p (base %p) lost TCP connection while creating the socket.",
                          (void*)s, (void*)taken.socket);
            // The semaphore counts, so this post is not lost if the creating thread has not begun
            // to wait yet.
            KemSemaphorePost(&s->wait);
        }
    }
    else
        KEM_LOG_WARNING(Cat(), "Zivra Proxy UDP Socket %p (base %p) lost unassociated connection.", (void*)s,
                        (void*)s->current.socket);
    KemMutexUnlock(&s->lock);
    DestroyPair(lowerTransport, taken);
}

// Feeds bytes of the control connection to the framer, which calls FramerRecv for each complete
// message. The lock is held on entry to the framer, and work that could not be done during the
// pass, such as freeing the socket or switching connections, is done afterwards.
void ReceiverProcessData(KemTransportReceiver*, KemTransportConnection* lower, void* userData, const uint8_t* data,
                         uint32_t length, uintptr_t, uintptr_t extra)
{
    auto* s = static_cast<Socket*>(userData);
    KemTransport* lowerTransport = s->proxyReachingTransport;
    KEM_LOG_DEBUG(Cat(), "Zivra Proxy UDP socket %p (base %p) received data", (void*)s, (void*)lower);
    KemMutexLock(&s->lock);
    // Only the current connection may feed the framer. Late bytes from an old connection, or bytes
    // from a replacement not yet switched to, would break the packet boundaries.
    if (lower != s->current.connection ||
        (s->state != KemCsZivraProxyUdpCreating && s->state != KemCsZivraProxyUdpCreated))
    {
        KemMutexUnlock(&s->lock);
        return;
    }
    // FramerRecv may have released the lock during a pass, so a second block of data can get this
    // far. The framer cannot be entered twice, and the block is refused.
    if (!s->framerExists || s->inFramer)
    {
        KEM_LOG_ERROR(Cat(),
                      s->framerExists ? "ZivraProxyUdpTransportSocketEnterFramer socket %p (base %p) failed, framer "
                                        "already in use."
                                      : "ZivraProxyUdpTransportSocketEnterFramer socket %p (base %p) failed, framer "
                                        "destroyed.",
                      (void*)s, (void*)lower);
        KemMutexUnlock(&s->lock);
        return;
    }
    // These two fields serve different readers: inFramer makes SwitchToReplacement wait, and the
    // thread id lets DestroySocket tell a call from within the callback from one by another
    // thread.
    s->inFramer = true;
    s->framerThread = KemThreadGetCurrentId();
    FramerPass pass = {s, extra};
    if (!KemStreamFramerDataReceived(KemPacketStreamFramerGetBase(&s->framer), data, length, extra, &FramerRecv, &pass))
        KEM_LOG_WARNING(Cat(), "ZivraProxyReceiverProcessData socket %p (base %p) StreamFramer error, data probably "
                               "invalid or corrupted.",
                        (void*)s, (void*)lower);
    s->inFramer = false;
    // Tested before the deferred switch, because a destroyed socket has no use for a new
    // connection. The lock is part of the record, so it must be released before the record is
    // freed, and the socket must not be touched after that.
    if (s->destroyPending)
    {
        KemMutexUnlock(&s->lock);
        SocketFree(s);
        return;
    }
    Pair handedBack = kNoPair;
    // The flag is cleared before the call. inFramer is false by now, so the switch is really
    // carried out and not deferred again.
    if (s->switchPending)
    {
        s->switchPending = false;
        handedBack = SwitchToReplacement(s);
    }
    KemMutexUnlock(&s->lock);
    DestroyPair(lowerTransport, handedBack);
}

// Nothing to do: what the proxy sends arrives as stream data in ReceiverProcessData.
void ReceiverProcessPacket(KemTransportReceiver*, KemTransportSocket*, const uint8_t*, uint32_t, KemTransport*,
                           const KemTransportAddress*, const KemSocketListenerPacketInfo*)
{
}

} // namespace

// Builds a socket record in state New, with no connection yet.
// KemCsZivraProxyUdpTransportSocketInitiateAndWait must follow before it can be used. Each failure
// undoes the steps made so far in reverse order, because SocketFree expects a complete record.
KemCsZivraProxyUdpSocket* KemCsZivraProxyUdpTransportSocketCreate(KemCsZivraProxyUdpTransport* t,
                                                                  const KemTransportAddress* localAddress)
{
    auto* s = static_cast<Socket*>(KemAllocatorAllocate(t->hop.allocator, sizeof(Socket)));
    if (!s)
        return nullptr;
    // Zeroing leaves the three pairs empty, the receiver and ping timer null and the flags false,
    // which the later code takes as the starting condition.
    memset(static_cast<void*>(s), 0, sizeof *s);
    s->plugIn = &t->hop.socketTable;
    s->transport = t;
    s->proxyReachingTransport = t->hop.proxyReachingTransport;
    s->receiverRecord = &t->hop.receiverTable;
    s->timerManager = t->timerManager;
    s->allocator = t->hop.allocator;
    if (!KemTransportAddressConstructCopy(&s->localAddress, localAddress))
    {
        KEM_LOG_ERROR(Cat(), "ProxyUdpTransportSocketCreate: TransportAddressConstructCopy failed.");
        KemAllocatorDeallocate(t->hop.allocator, s, sizeof *s);
        return nullptr;
    }
    if (!KemMutexConstruct(&s->lock))
    {
        KEM_LOG_ERROR(Cat(), "ProxyUdpTransportSocketCreate: MutexConstruct failed.");
        KemTransportAddressDestruct(&s->localAddress);
        KemAllocatorDeallocate(t->hop.allocator, s, sizeof *s);
        return nullptr;
    }
    if (!KemSemaphoreConstruct(&s->wait, 0))
    {
        KEM_LOG_ERROR(Cat(), "ProxyUdpTransportSocketCreate: SemaphoreConstruct failed.");
        KemMutexDestruct(&s->lock);
        KemTransportAddressDestruct(&s->localAddress);
        KemAllocatorDeallocate(t->hop.allocator, s, sizeof *s);
        return nullptr;
    }
    if (!KemPacketStreamFramerConstruct(&s->framer, true, t->hop.allocator))
    {
        KEM_LOG_ERROR(Cat(), "ProxyUdpTransportSocketCreate: PacketStreamFramerConstruct failed.");
        KemSemaphoreDestruct(&s->wait);
        KemMutexDestruct(&s->lock);
        KemTransportAddressDestruct(&s->localAddress);
        KemAllocatorDeallocate(t->hop.allocator, s, sizeof *s);
        return nullptr;
    }
    // Sets the largest message the framer accepts. SwitchToReplacement sets the same limit on
    // every new framer, so the two must stay alike.
    KemPacketStreamFramerSetMaxPacketLength(&s->framer, KEM_CS_ZIVRA_PROXY_UDP_MAX_MESSAGE);
    s->framerExists = true;
    KemStringConstructDefault(&s->proxySideAddress, t->hop.allocator);
    s->state = KemCsZivraProxyUdpNew;
    s->pingState = KemCsZivraProxyPingNone;
    return s;
}

// Opens the first control connection, has the create request sent and waits for the outcome. It
// must be called without the lock. On false the lower pair may still be in current, so the caller
// has to destroy the socket, as CreateSocket does.
bool KemCsZivraProxyUdpTransportSocketInitiateAndWait(KemCsZivraProxyUdpSocket* s)
{
    Transport* t = s->transport;
    KEM_LOG_INFO(Cat(), "Zivra Proxy UDP Client socket %p (base %p) initiating connection to ZivraProxy server and "
                        "creating the socket",
                 (void*)s, (void*)s->current.socket);
    KemTransportAddress local;
    if (!MakeLowerAddress(t, &local, "ZivraProxyUdpTransportSocketInitiateAndWait"))
        return false;
    KemTransportSocket* lower = KemTransportCreateSocket(s->proxyReachingTransport, &local);
    KemTransportAddressDestruct(&local);
    if (!lower)
    {
        KEM_LOG_ERROR(Cat(), "ZivraProxyUdpTransportSocketInitiateAndWait: Could not create transport socket.");
        return false;
    }
    KemTransportSocketStart(lower, ReceiverOf(s));
    // Taken before the connection is created and kept until the wait begins. A completion on
    // another thread is held back until current and the state are set, and so recognises the
    // connection as its own.
    KemMutexLock(&s->lock);
    s->current.socket = lower;
    uint32_t status = 0;
    s->current.connection = KemTransportSocketCreateConnection(lower, &t->hop.proxyAddress, s, &status);
    if (!s->current.connection)
    {
        KEM_LOG_ERROR(Cat(), "ZivraProxyUdpTransportSocketInitiateAndWait: TransportCreateConnection failed.");
        s->current = kNoPair;
        KemMutexUnlock(&s->lock);
        KemTransportSocketStop(lower);
        KemTransportDestroySocket(s->proxyReachingTransport, lower);
        return false;
    }
    // The connection is already up, so the request is sent here. Otherwise ReceiverConnectComplete
    // sends it. Leaving state New makes a completion that is still announced later pass without a
    // second request.
    if (status == KemTransportConnectionConnected)
    {
        s->state = KemCsZivraProxyUdpCreating;
        if (!SendCreateUdpRequest(s))
        {
            KEM_LOG_ERROR(Cat(), "ZivraProxyUdpTransportSocketInitiateAndWait: ZivraProxyUdpTransportSendCreateUdpRequest "
                                 "failed.");
            s->state = KemCsZivraProxyUdpClosed;
            KemMutexUnlock(&s->lock);
            return false;
        }
    }
    // Without this timer a proxy that never answers would block the caller for good. If the timer
    // cannot be made or started, the code does not wait at all, and creation fails unless the
    // answer has come in by the final check.
    KemTimer* timer = KemTimerCreate(&WaitTimerFired, s, s->timerManager, s->allocator);
    if (!timer)
        KEM_LOG_ERROR(Cat(), "ProxyUdpTransportSocketInitiateAndWait: Could not create timer, not waiting for "
                             "CreateSocket to complete.");
    else if (!KemTimerStart(timer, KEM_CS_ZIVRA_PROXY_CREATE_WAIT))
        KEM_LOG_ERROR(Cat(), "ProxyUdpTransportSocketInitiateAndWait: Could not start timer, not waiting for "
                             "CreateSocket to complete.");
    else
    {
        // The callbacks that bring the answer need the lock, so it must be free during the wait.
        // An answer that comes between these two lines is kept by the semaphore's count.
        KemMutexUnlock(&s->lock);
        KemSemaphoreWait(&s->wait);
        KemTimerStop(timer);
        KemMutexLock(&s->lock);
    }
    // Released while the timer is destroyed, in the same way as in SocketStop.
    KemMutexUnlock(&s->lock);
    KemTimerDestroy(timer);
    KemMutexLock(&s->lock);
    // The state is the only evidence. The wake-up may have come from the answer, a failure or the
    // time limit, and an answer that arrives just after the limit still counts if it is in by now.
    bool created = s->state == KemCsZivraProxyUdpCreated;
    if (created)
        KEM_LOG_INFO(Cat(), "Zivra Proxy UDP Client socket %p (base %p) created on ZivraProxy server", (void*)s,
                     (void*)s->current.socket);
    else
    {
        KEM_LOG_ERROR(Cat(), "ProxyUdpTransportSocketInitiateAndWait: Attempt to create UDP socket on ProxyServer "
                             "failed or timed out.");
        // After a time-out the state may still be New or Creating. Closing it here makes a late
        // answer from the proxy go unnoticed.
        s->state = KemCsZivraProxyUdpClosed;
    }
    KemMutexUnlock(&s->lock);
    return created;
}

// One tick of the watch over the control connection. It either sends a ping or, if the connection
// is lost or has proved slow, works on a replacement; then it arms the next tick. A dead
// connection is found this way even if the lower transport never reports it closed.
void KemCsZivraProxyUdpTransportPingTimer(KemTimer* timer, void* data)
{
    auto* s = static_cast<Socket*>(data);
    KemTransport* lowerTransport = s->proxyReachingTransport;
    PairsToDestroy toDestroy;
    KemMutexLock(&s->lock);
    // SocketStop closes the state and clears pingTimer before it destroys the timer, so a tick
    // that was waiting for the lock ends here without arming another one.
    if (s->state == KemCsZivraProxyUdpClosed || s->pingTimer != timer)
    {
        KemMutexUnlock(&s->lock);
        return;
    }
    // If the state is still Waiting, the whole period since the last ping went by without an
    // answer. That is treated like a lost connection.
    if (!s->current.connection || s->pingState == KemCsZivraProxyPingWaiting)
    {
        KEM_LOG_WARNING(Cat(), "Zivra Proxy UDP Client socket %p (base %p) will initiate a TCP replacement (TCP conn = "
                               "%p).",
                        (void*)s, (void*)s->current.socket, (void*)s->current.connection);
        s->pingState = KemCsZivraProxyPingReplace;
    }
    if (s->pingState == KemCsZivraProxyPingReplace)
        CheckReplacement(s, &toDestroy);
    else
    {
        // First ping on a new connection. Starting from the fixed limit, with a margin of zero or
        // more, means that the first answer is judged by the fixed limit alone.
        if (s->pingState == KemCsZivraProxyPingNone)
            s->lastRoundTrip = KEM_CS_ZIVRA_PROXY_PING_LATE;
        // A new number for each ping, so an answer to an earlier one cannot be taken for this one.
        s->pingSequence++;
        s->pingState = KemCsZivraProxyPingWaiting;
        KEM_LOG_INFO(Cat(), "Zivra Proxy UDP Client socket %p (base %p) sending ping request %u.", (void*)s,
                     (void*)s->current.socket, s->pingSequence);
        s->pingSendTime = Now(s);
        // The result is not needed. If the ping could not be sent, no answer comes, and the next
        // tick finds the state still Waiting and asks for a replacement.
        SendPingRequest(s);
    }
    // CheckReplacement may have closed the socket when no new framer could be made. Then no
    // further tick is armed, and this timer stays in pingTimer for SocketStop to destroy.
    if (s->state != KemCsZivraProxyUdpClosed)
    {
        // A new one-shot timer per tick; this one ends with its callback.
        KemTimerDestroy(timer);
        StartPingTimer(s);
    }
    KemMutexUnlock(&s->lock);
    for (int i = 0; i < toDestroy.count; ++i)
        DestroyPair(lowerTransport, toDestroy.pairs[i]);
}

// Sets up the common proxy hop first and then fills the four plug-in tables with the functions
// above. Sockets, connections and receivers point into these tables inside the transport object,
// so it must neither move nor go away while any of them exists.
KemCsZivraProxyUdpTransport* KemCsZivraProxyUdpTransportConstruct(KemCsZivraProxyUdpTransport* t,
                                                                  const char* registerName,
                                                                  KemTransport* lowerTransport, bool useTls,
                                                                  bool useTls12Only, const KemString* caList,
                                                                  const KemString* proxyAddress,
                                                                  KemTimerManager* timerManager,
                                                                  KemAllocator* allocator)
{
    if (!t || !lowerTransport || !proxyAddress || !timerManager || !allocator)
        return nullptr;
    memset(static_cast<void*>(t), 0, sizeof *t);
    t->timerManager = timerManager;
    if (!KemCsZivraProxyHopConstruct(&t->hop, "ProxyUdpTransportConstruct", registerName, "ZivraProxyUDP",
                                     lowerTransport, useTls, useTls12Only, caList, proxyAddress, allocator))
        return nullptr;
    // Uses the register name kept in hop, which exists only after the hop has been constructed.
    KemTransportPlugInConstruct(&t->hop.transportTable, &CreateSocket, &CreateSocketPair, &DestroySocket,
                                &ConstructDefaultAddress, &ConstructAddressFromSocketAddress,
                                &ConstructAddressFromString, &CopyAddressPlugInData, &DestructAddressPlugInData,
                                &GetAddressAsStr, KemStringGetCStr(&t->hop.registerName), false, true, true);
    KemTransportSocketPlugInConstruct(&t->hop.socketTable, &SocketStart, &SocketStop, &SocketCreateConnection,
                                      &SocketDestroyConnection, &SocketGetLocalAddress, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, &SocketAddressIsCompatible);
    KemTransportConnectionPlugInConstruct(&t->hop.connectionTable, nullptr, nullptr, &Send, &SendMsg,
                                          &ConnectionGetLocalAddress, &ConnectionGetRemoteAddress,
                                          &ConnectionGetRemoteAddressAsStr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    KemTransportReceiverPlugInConstruct(&t->hop.receiverTable, &ReceiverNewConnection, &ReceiverConnectComplete,
                                        &ReceiverConnectionClosed, &ReceiverProcessData, &ReceiverProcessPacket);
    // Makes the object usable as a transport: the plug-in wrappers reach the functions through
    // this pointer, so it is set after the tables are filled.
    t->hop.plugIn = &t->hop.transportTable;
    KEM_LOG_INFO(Cat(),
                 "Zivra Proxy UDP Client transport %p constructed (proxyAddress:%s, useTls:%d, useTls12Only:%d, "
                 "caList=%s)",
                 (void*)t, KemStringGetCStr(proxyAddress), useTls ? 1 : 0, useTls12Only ? 1 : 0,
                 t->hop.caListGiven ? KemStringGetCStr(&t->hop.caList) : "NULL");
    return t;
}

// Null is accepted. Sockets and their connections must be gone, since they use the allocator and
// tables held in hop.
void KemCsZivraProxyUdpTransportDestruct(KemCsZivraProxyUdpTransport* t)
{
    if (t)
        KemCsZivraProxyHopDestruct(&t->hop, t, "UDP");
}

// Recognises the kind of transport by its create function, which is local to this translation
// unit, so the result does not depend on the registered name. A null transport or one without a
// plug-in table gives false.
bool KemCsZivraProxyUdpTransportIsUdpTunnel(const KemTransport* transport)
{
    return transport && transport->plugIn && transport->plugIn->createSocket == &CreateSocket;
}
