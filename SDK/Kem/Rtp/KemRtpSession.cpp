// KemRtpSession: construction, start, destinations, stop, the transport connections and the
// accessors. The packet paths live in KemRtpSessionPaths.cpp.
#include "Rtp/KemRtpSession.h"

#include <cstdio>
#include <cstring>

#include "Os/KemLog.h"
#include "Rtp/KemRtp.h"
#include "Rtp/KemRtpSessionInternal.h"
#include "Transport/KemUdpTransport.h"

namespace
{

#define RTP_CAT KemRtpLogCategory()

// Formats an address once into a buffer of its own for the log lines below. The text field always
// holds a terminated string, because a failed conversion is replaced by a fixed phrase.
struct AddressText
{
    char text[KEM_SOCKET_ADDRESS_STRING_MAX + 64];
    explicit AddressText(const KemSocketAddress* a)
    {
        if (!KemSocketAddressToStringWithPort(a, text, sizeof text))
            strcpy(text, "unknown address");
    }
};

// Writes the local address of a socket into the caller's buffer. A null socket, a failed lookup
// and a failed conversion all end in the same fallback text, so the caller can log the result
// without checking anything.
void SocketAddressText(KemTransportSocket* socket, char* out, uint32_t size)
{
    KemTransportAddress a;
    if (socket && KemTransportSocketGetLocalAddress(socket, &a))
    {
        if (!KemTransportAddressGetAddressAsStr(&a, out, size))
            snprintf(out, size, "unknown address");
        // The lookup built this address for us, so it is released here once its text has been
        // written.
        KemTransportAddressDestruct(&a);
    }
    else
        snprintf(out, size, "unknown address");
}

// Opens both local sockets and stores them in the session only when both exist. On failure the
// session's socket fields stay null, which the undo path in the constructor relies on.
bool OpenReceiveSockets(KemRtpSession* s, const KemTransportAddress* rtpAddress, const KemTransportAddress* rtcpIn)
{
    KemTransportAddress derived;
    bool haveDerived = false;
    const KemTransportAddress* rtcpAddress = rtcpIn;
    if (!rtcpAddress)
    {
        const KemSocketAddress* sa =
            (rtpAddress->presence & KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS) ? &rtpAddress->socketAddress : nullptr;
        // A fixed RTP port gives RTCP the next one, for example 5004 gives 5005. With port 0, or
        // with no socket address at all, there is nothing to add to and both sockets are asked for
        // with the same address.
        if (sa && sa->port != 0)
        {
            // Built through the transport, so that data it keeps beside the socket address
            // (a tunnel's address text) names the new port too.
            KemSocketAddress next = *sa;
            next.port = (uint16_t)(sa->port + 1);
            // Port 65535 has no successor: the cast above would wrap it to 0, which would ask for
            // any free port instead of the neighbour. The test comes before the construct call, so
            // no address is built that would need releasing.
            if (sa->port == 65535 ||
                !KemTransportAddressConstructFromSocketAddress(&derived, rtpAddress->transport, &next))
            {
                KEM_LOG_ERROR(RTP_CAT, "Unable to construct local RTCP transport address.");
                return false;
            }
            haveDerived = true;
            rtcpAddress = &derived;
        }
        else
            rtcpAddress = rtpAddress;
    }
    KemTransportSocket* rtp = nullptr;
    KemTransportSocket* rtcp = nullptr;
    bool ok = false;
    // A transport that can open a pair chooses the two ports together. The others get two separate
    // calls, and the RTP socket is destroyed again when the RTCP one cannot be opened.
    if (s->transport->plugIn->createSocketPair)
        ok = KemTransportCreateSocketPair(s->transport, rtpAddress, rtcpAddress, &rtp, &rtcp) && rtp && rtcp;
    else
    {
        rtp = KemTransportCreateSocket(s->transport, rtpAddress);
        if (rtp)
        {
            rtcp = KemTransportCreateSocket(s->transport, rtcpAddress);
            if (!rtcp)
            {
                KemTransportDestroySocket(s->transport, rtp);
                rtp = nullptr;
            }
        }
        ok = rtp && rtcp;
    }
    // Released before the result is looked at, so the success and the failure path share this one
    // release.
    if (haveDerived)
        KemTransportAddressDestruct(&derived);
    if (!ok)
    {
        KEM_LOG_ERROR(RTP_CAT, "Unable to open local RTP and RTCP sockets.");
        return false;
    }
    s->rtpSocket = rtp;
    s->rtcpSocket = rtcp;
    // Asking for the log level first avoids two address lookups when nobody reads the debug line.
    if (KemLogMayWant(KemLogLevelDebug, RTP_CAT))
    {
        char a[128], b[128];
        SocketAddressText(rtp, a, sizeof a);
        SocketAddressText(rtcp, b, sizeof b);
        KEM_LOG_DEBUG(RTP_CAT, "Opened RTP ports: RTP=%s, RTCP=%s", a, b);
    }
    return true;
}

// A connection's receive state; null when memory runs out.
KemRtpSessionLink* NewLink(KemRtpSession* s, bool rtcp)
{
    auto* link = static_cast<KemRtpSessionLink*>(KemAllocatorAllocate(s->allocator, sizeof(KemRtpSessionLink)));
    if (!link)
        return nullptr;
    // Zeroing leaves hasFramer false, so FreeLink destructs a framer only when one was constructed
    // below.
    memset(static_cast<void*>(link), 0, sizeof *link);
    link->session = s;
    link->rtcp = rtcp;
    KemDataBufferConstruct(&link->buffer, 0, s->allocator);
    // Only byte streams need a framer to find packet boundaries; datagram and message transports
    // deliver whole packets.
    if (s->framing)
    {
        KemRtpStreamFramerConstruct(&link->framer, s->allocator);
        link->hasFramer = true;
    }
    return link;
}

void FreeLink(KemRtpSession* s, KemRtpSessionLink* link)
{
    if (!link)
        return;
    KemDataBufferDestruct(&link->buffer);
    if (link->hasFramer)
        KemRtpStreamFramerDestruct(&link->framer);
    // The allocator is given the size again, so it has to match the size used in NewLink.
    KemAllocatorDeallocate(s->allocator, link, sizeof *link);
}

// Connections taken out of the session under the lock, destroyed after it is released.
struct SetAside
{
    // Four slots cover the largest use, KemRtpSessionStop, which takes two live connections and
    // two pending ones. A new use must not add more than that, since Add does not check the count.
    KemTransportSocket* socket[4] = {};
    KemTransportConnection* connection[4] = {};
    KemRtpSessionLink* link[4] = {};
    int count = 0;
    void Add(KemTransportSocket* so, KemTransportConnection* c, KemRtpSessionLink* l)
    {
        // A link without a connection is still kept. That happens when the link was allocated but
        // the transport could not create its connection, and the link must still be freed.
        if (!c && !l)
            return;
        socket[count] = so;
        connection[count] = c;
        link[count] = l;
        ++count;
    }
    void Destroy(KemRtpSession* s)
    {
        for (int i = 0; i < count; ++i)
        {
            // The connection goes before its link, because the transport holds the link as the
            // connection's user data until the connection is destroyed.
            if (connection[i])
                KemTransportSocketDestroyConnection(socket[i], connection[i]);
            FreeLink(s, link[i]);
        }
        count = 0;
    }
};

// Moves ownership of both live connections and their links out of the session. The caller holds
// the lock, and must call Destroy on the result after releasing it.
void TakeConnections(KemRtpSession* s, SetAside* out)
{
    // RTCP first: it is destroyed first.
    out->Add(s->rtcpSocket, s->rtcpConnection, s->rtcpLink);
    out->Add(s->rtpSocket, s->rtpConnection, s->rtpLink);
    // Clearing the fields makes the set-aside list the sole owner, so a later stop or a new set of
    // destinations cannot destroy the same connection twice.
    s->rtcpConnection = s->rtpConnection = nullptr;
    s->rtcpLink = s->rtpLink = nullptr;
}

// Does the same for connections still waiting for the destinations. The remote address in each
// slot may stay, as it is read only while the connection pointer is set.
void TakePending(KemRtpSession* s, SetAside* out)
{
    out->Add(s->rtcpSocket, s->pendingRtcp.connection, s->pendingRtcp.link);
    out->Add(s->rtpSocket, s->pendingRtp.connection, s->pendingRtp.link);
    s->pendingRtcp.connection = s->pendingRtp.connection = nullptr;
    s->pendingRtcp.link = s->pendingRtp.link = nullptr;
}

// Compares family and address bytes and ignores the port, because a peer that opens a stream
// connection usually does so from an ephemeral port, not from the one it signalled.
bool SameIp(const KemSocketAddress* a, const KemSocketAddress* b)
{
    if (a->family != b->family)
        return false;
    const size_t n = a->family == KEM_AF_INET ? 4 : 16;
    return memcmp(a->address, b->address, n) == 0;
}

// Copies the remote socket address out and releases the transport's address object on both
// outcomes. False also covers a connection whose address has no socket address part.
bool RemoteSocketAddressOf(KemTransportConnection* c, KemSocketAddress* out)
{
    KemTransportAddress a;
    if (!KemTransportConnectionGetRemoteAddress(c, &a))
        return false;
    const bool ok = (a.presence & KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS) != 0;
    if (ok)
        *out = a.socketAddress;
    KemTransportAddressDestruct(&a);
    return ok;
}

// Clearing the pointer makes a repeated call harmless, for instance a stop after a failed start. A
// null srtpSession also makes KemRtpSessionSetDestinations skip the remote crypto data.
bool FreeSrtp(KemRtpSession* s)
{
    if (s->srtpSession)
    {
        SrtpFactoryDestroySession(s->srtpFactory, s->srtpSession);
        s->srtpSession = nullptr;
    }
    return true;
}

// Returns a borrowed vector: either the one inside the connection or the caller's empty one. The
// caller must therefore keep both alive until the crypto call returns, and destructs only its own.
const KemVector_KemMasterKey* KeysOf(const KemConnection* c, KemVector_KemMasterKey* empty)
{
    const KemSrtp* srtp = KemConnectionGetSrtp(c);
    return srtp ? KemSrtpGetMasterKeys(srtp) : empty;
}

// Collects the cipher and authentication settings of the RTP and RTCP components. The pointers are
// borrowed from the connection, so this object must not outlive it or be used after the connection
// is reassigned.
struct ComponentSettings
{
    const KemEncryption* rtpCipher = nullptr;
    const KemAuthentication* rtpAuth = nullptr;
    const KemEncryption* rtcpCipher = nullptr;
    const KemAuthentication* rtcpAuth = nullptr;
    explicit ComponentSettings(const KemConnection* c)
    {
        for (uint32_t i = 0; i < KemVector_KemComponentSize(&c->components); ++i)
        {
            const KemComponent* k = KemVector_KemComponentAt(&c->components, i);
            // The first component of a kind that has any setting wins, and its two settings are
            // taken together. If the first RTP component has neither and the second has a cipher,
            // the second is used; a third is then ignored.
            if (k->id == KemComponentRtp && !rtpCipher && !rtpAuth)
            {
                rtpCipher = k->encryption;
                rtpAuth = k->authentication;
            }
            else if (k->id == KemComponentRtcp && !rtcpCipher && !rtcpAuth)
            {
                rtcpCipher = k->encryption;
                rtcpAuth = k->authentication;
            }
        }
    }
};

} // namespace

// ---- Helpers ------------------------------------------------------------------------------

const KemTransportAddress* KemRtpSessionPickAddress(const KemVector_KemTransportAddress* v)
{
    const uint32_t n = v ? KemVector_KemTransportAddressSize(v) : 0;
    if (n == 0)
        return nullptr;
    // The scan for an ICE default is skipped for a single address, which is returned whether
    // marked or not.
    for (uint32_t i = 0; n > 1 && i < n; ++i)
    {
        const KemTransportAddress* a = KemVector_KemTransportAddressAt(v, i);
        if (a->presence & KEM_TRANSPORT_ADDRESS_ICE_DEFAULT)
            return a;
    }
    return KemVector_KemTransportAddressAt(v, 0);
}

// Looks only at cipher and authentication settings; master keys alone do not ask for SRTP.
bool KemRtpSessionWantsSrtp(const KemConnection* parameters)
{
    ComponentSettings k(parameters);
    return k.rtpCipher || k.rtpAuth || k.rtcpCipher || k.rtcpAuth;
}

bool KemRtpSessionIsPrivateIpv4Address(const KemSocketAddress* a)
{
    if (a->family != KEM_AF_INET)
        return false;
    const uint8_t* b = a->address;
    return b[0] == 10 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168);
}

// ---- Life ---------------------------------------------------------------------------------

KemRtpSession* KemRtpSessionConstructFull(
    KemRtpSession* s, uint32_t rtcpProfile, uint32_t rtcpMode, KemRtpSessionRtpReceivedFunc rtpReceived,
    KemRtpSessionRtcpReceivedFunc rtcpReceived, KemRtpSessionEventFunc event, KemRtpSessionResultFunc gatheringComplete,
    KemRtpSessionResultFunc connectivityComplete, KemTimerManager* timerManager, KemTime regularRtcpInterval,
    uint32_t defaultClockRate, SrtpFactory* srtpFactory, uint64_t sessionBandwidth,
    const KemVector_KemTransportAddress* localRtpAddresses, const KemVector_KemTransportAddress* localRtcpAddresses,
    KemIceMultimediaSession* iceSession, const KemConnection* parameters, KemRateTracker* receiveRateTracker,
    void* owner, KemAllocator* allocator)
{
    // Checked before the record is touched. The SRTP factory, the ICE session and the connectivity
    // callback may be null, and the later code tests for that.
    if (!s || !parameters || !allocator)
        return nullptr;
    // The whole record starts zeroed so the undo steps see what was built.
    memset(static_cast<void*>(s), 0, sizeof *s);
    if (!KemMutexConstruct(&s->lock))
        return nullptr;
    // From here on each failure undoes the steps before it in reverse order. A new construction
    // step needs its counterpart in every later failure branch.
    if (!KemMutexConstruct(&s->receiveLock))
    {
        KemMutexDestruct(&s->lock);
        return nullptr;
    }
    // The RTCP session borrows the session's lock, so the lock has to be built before it and
    // destructed after it. The session itself is passed along as context for the callbacks.
    if (!KemRtcpSessionConstruct(&s->rtcp, rtcpProfile, rtcpMode, &KemRtpSessionSendRtcpPacket,
                                 &KemRtpSessionRtcpSubpacketReceived, &KemRtpSessionLocalMemberGone,
                                 &KemRtpSessionRemoteMemberGone, timerManager, regularRtcpInterval, defaultClockRate,
                                 sessionBandwidth, s, &s->lock, allocator))
    {
        KemMutexDestruct(&s->receiveLock);
        KemMutexDestruct(&s->lock);
        return nullptr;
    }
    KemRtpHeaderConstruct(&s->receiveHeader, allocator);
    s->allocator = allocator;
    s->owner = owner;
    if (!KemConnectionConstructCopy(&s->parameters, parameters))
    {
        KemRtpHeaderDestruct(&s->receiveHeader);
        KemRtcpSessionDestruct(&s->rtcp);
        KemMutexDestruct(&s->receiveLock);
        KemMutexDestruct(&s->lock);
        return nullptr;
    }
    bool ok = true;
    if (iceSession)
    {
        // Set before the stream is built, so that the undo branch below picks the ICE side even
        // when construction fails; iceBuilt then tells whether there is a stream to destruct.
        s->usesIce = true;
        ok = KemIceMediaStreamConstruct(&s->ice, 2, iceSession, localRtpAddresses, &KemRtpSessionOnIcePacketReceived,
                                        &KemRtpSessionOnIceComponentClosed, s, allocator) != nullptr;
        s->iceBuilt = ok;
    }
    else
    {
        const KemTransportAddress* rtpAddress = KemRtpSessionPickAddress(localRtpAddresses);
        ok = rtpAddress && rtpAddress->transport;
        if (ok)
        {
            // The RTP address decides the transport for the whole session, and every socket is
            // later created and destroyed through it.
            s->transport = rtpAddress->transport;
            const KemTransportPlugIn* p = s->transport->plugIn;
            // Decided once for the session and read by NewLink for every connection: only a
            // transport that is neither connectionless nor message oriented needs framing.
            s->framing = !p->connectionless && !p->messageOriented;
            KemTransportReceiverPlugInConstruct(&s->receiverTable, &KemRtpSessionOnNewConnection,
                                                &KemRtpSessionOnConnectComplete, &KemRtpSessionOnConnectionClosed,
                                                &KemRtpSessionProcessData, &KemRtpSessionProcessPacket);
            s->receiver.plugIn = &s->receiverTable;
            // An explicit RTCP address is used when the RTP address has a fixed port (the
            // caller chose both); with port 0 the transport picks the ports.
            const KemTransportAddress* rtcpAddress = KemRtpSessionPickAddress(localRtcpAddresses);
            // An RTCP address of another transport cannot be opened through the session's
            // transport. It is dropped, and OpenReceiveSockets derives one from the RTP address
            // instead.
            if (rtcpAddress && rtcpAddress->transport != s->transport)
                rtcpAddress = nullptr;
            ok = OpenReceiveSockets(s, rtpAddress, rtcpAddress);
            // Done only for an IPv6 local address; otherwise the RTCP session keeps the overhead
            // it was constructed with.
            if (ok && (rtpAddress->presence & KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS) &&
                rtpAddress->socketAddress.family == KEM_AF_INET6)
                KemRtcpSessionSetPacketOverhead(&s->rtcp, 48);
        }
    }
    // Stored before the start below, because sockets or gathering that are already running can
    // lead to callbacks that read these fields.
    s->rtpReceived = rtpReceived;
    s->rtcpReceived = rtcpReceived;
    s->event = event;
    s->gatheringComplete = gatheringComplete;
    s->connectivityComplete = connectivityComplete;
    s->srtpFactory = srtpFactory;
    s->receiveRateTracker = receiveRateTracker;
    if (ok)
        ok = KemRtpSessionStart(s, nullptr);
    // A failed start has already freed its SRTP session and left started false, so no stop is
    // needed here. What remains is the ICE stream or whichever sockets were opened, then the
    // members in reverse order.
    if (!ok)
    {
        if (s->usesIce)
        {
            if (s->iceBuilt)
                KemIceMediaStreamDestruct(&s->ice);
        }
        else
        {
            if (s->rtcpSocket)
                KemTransportDestroySocket(s->transport, s->rtcpSocket);
            if (s->rtpSocket)
                KemTransportDestroySocket(s->transport, s->rtpSocket);
        }
        KemConnectionDestruct(&s->parameters);
        KemRtpHeaderDestruct(&s->receiveHeader);
        KemRtcpSessionDestruct(&s->rtcp);
        KemMutexDestruct(&s->receiveLock);
        KemMutexDestruct(&s->lock);
        return nullptr;
    }
    KEM_LOG_DEBUG(RTP_CAT, "Constructed KemRtpSession %p", (void*)s);
    return s;
}

// Starts a stopped session, or just replaces the parameters of a running one. In the second case
// the SRTP session is not rebuilt; the new parameters count from the next start after a stop.
bool KemRtpSessionStart(KemRtpSession* s, const KemConnection* parameters)
{
    KemMutexLock(&s->lock);
    if (parameters && !KemConnectionAssign(&s->parameters, parameters))
    {
        KemMutexUnlock(&s->lock);
        return false;
    }
    if (!s->started)
    {
        // Set first and taken back by any step that fails, so the flag also serves as the result
        // of the steps below.
        s->started = true;
        // Without a factory or without cipher and authentication settings the session runs with no
        // SRTP session, and this is not a failure.
        if (s->srtpFactory && KemRtpSessionWantsSrtp(&s->parameters))
        {
            s->srtpSession = SrtpFactoryCreateSession(s->srtpFactory);
            KemVector_KemMasterKey empty;
            KemVector_KemMasterKeyConstructDefault(&empty, s->allocator);
            // These pointers refer to the session's own copy of the parameters, which stays
            // unchanged here because the lock is held.
            ComponentSettings k(&s->parameters);
            if (!s->srtpSession ||
                !s->srtpSession->ops->setLocalCryptoData(s->srtpSession, KeysOf(&s->parameters, &empty), k.rtpCipher,
                                                         k.rtpAuth, k.rtcpCipher, k.rtcpAuth))
            {
                FreeSrtp(s);
                s->started = false;
            }
            KemVector_KemMasterKeyDestruct(&empty);
        }
        if (s->started)
        {
            if (!s->usesIce)
            {
                // The sockets start only after the SRTP session is in place, so the first packet
                // that arrives already finds it.
                KemTransportReceiver* receiver = &s->receiver;
                KemTransportSocketStart(s->rtpSocket, receiver);
                KemTransportSocketStart(s->rtcpSocket, receiver);
            }
            else if (!KemIceMediaStreamReset(&s->ice) ||
                     !KemIceMediaStreamStartAddressGathering(&s->ice, &KemRtpSessionOnIceAddressGatheringComplete, s))
            {
                // Gathering did not begin, so the stream is stopped and the SRTP session freed.
                // That leaves the session as it was before the call, and a later start can try
                // again.
                KemIceMediaStreamStop(&s->ice);
                FreeSrtp(s);
                s->started = false;
            }
        }
    }
    // Read under the lock, since another thread may stop the session as soon as it is released.
    const bool started = s->started;
    KemMutexUnlock(&s->lock);
    return started;
}

bool KemRtpSessionSetRemoteIceState(KemRtpSession* s, const char* fragment, const char* password, bool remoteIsLite)
{
    KemMutexGuard g(&s->lock);
    if (!s->usesIce || !KemIceMediaStreamSetRemoteIceState(&s->ice, fragment, password, remoteIsLite))
        return false;
    // KemRtpSessionSetDestinations refuses an ICE session until this is set. KemRtpSessionStop
    // clears it, so the credentials must be given again after a restart.
    s->remoteIceStateSet = true;
    return true;
}

// Applies the peer's crypto data, then takes one of three ways: ICE gets the addresses and starts
// its checks, a connection the peer opened is adopted, or two outgoing connections are made. It
// may be called again on a running session to replace the destinations.
bool KemRtpSessionSetDestinations(KemRtpSession* s, const KemVector_KemTransportAddress* remoteRtp,
                                  const KemVector_KemTransportAddress* remoteRtcp,
                                  const KemConnection* remoteParameters, bool* ready)
{
    KemMutexLock(&s->lock);
    if (!s->started)
    {
        KEM_LOG_ERROR(RTP_CAT, "SetDestinations called for stopped RTP session %p", (void*)s);
        KemMutexUnlock(&s->lock);
        return false;
    }
    // The peer's keys come first: an accepted connection carries protected packets too.
    if (s->srtpSession && remoteParameters)
    {
        KemVector_KemMasterKey empty;
        KemVector_KemMasterKeyConstructDefault(&empty, s->allocator);
        ComponentSettings k(remoteParameters);
        const bool ok = s->srtpSession->ops->setRemoteCryptoData(s->srtpSession, KeysOf(remoteParameters, &empty),
                                                                 k.rtpCipher, k.rtpAuth, k.rtcpCipher, k.rtcpAuth);
        KemVector_KemMasterKeyDestruct(&empty);
        if (!ok)
        {
            KemMutexUnlock(&s->lock);
            return false;
        }
    }
    if (s->usesIce)
    {
        // Component 1 gets the RTP addresses and component 2 the RTCP ones. A missing RTCP vector
        // is accepted and leaves component 2 as it was.
        bool ok = s->remoteIceStateSet && remoteRtp && KemIceMediaStreamSetRemoteAddresses(&s->ice, 1, remoteRtp) &&
                  (!remoteRtcp || KemIceMediaStreamSetRemoteAddresses(&s->ice, 2, remoteRtcp));
        // Checking starts once per run. A later call only hands over new addresses and reports the
        // connectivity known so far.
        if (ok && !s->checkingStarted)
            ok =
                KemIceMediaStreamStartConnectivityChecking(&s->ice, &KemRtpSessionOnIceConnectivityCheckingComplete, s);
        if (ok)
        {
            s->checkingStarted = true;
            if (ready)
                *ready = s->connectivitySucceeded;
        }
        KemMutexUnlock(&s->lock);
        return ok;
    }

    const KemTransportAddress* rtpDestination = KemRtpSessionPickAddress(remoteRtp);
    if (!rtpDestination)
    {
        KemMutexUnlock(&s->lock);
        return false;
    }
    // The RTCP destination: the signalled one, else the RTP destination's port + 1.
    KemTransportAddress derived;
    bool haveDerived = false;
    const KemTransportAddress* rtcpDestination = KemRtpSessionPickAddress(remoteRtcp);
    if (!rtcpDestination)
    {
        // This is computed before the checks, but used only if they pass: a socket address must be
        // present and the port must be below 65535, because 65535 + 1 would wrap to 0. A
        // destination port of 6000 gives RTCP 6001.
        KemSocketAddress next = rtpDestination->socketAddress;
        next.port = (uint16_t)(next.port + 1);
        if (!(rtpDestination->presence & KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS) ||
            rtpDestination->socketAddress.port == 65535 ||
            !KemTransportAddressConstructFromSocketAddress(&derived, rtpDestination->transport, &next))
        {
            KemMutexUnlock(&s->lock);
            return false;
        }
        haveDerived = true;
        rtcpDestination = &derived;
    }
    // Accepted connections are checked against the signalled addresses.
    s->destinationsKnown = (rtpDestination->presence & KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS) &&
                           (rtcpDestination->presence & KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS);
    if (s->destinationsKnown)
    {
        s->remoteRtpIp = rtpDestination->socketAddress;
        s->remoteRtcpIp = rtcpDestination->socketAddress;
    }
    // Refused connections are collected under the lock and destroyed after it is released, on each
    // of the exits that follow.
    SetAside refused;
    // Kind 0 is RTP and kind 1 is RTCP, each with its own slot, expected address and live
    // connection.
    for (int kind = 0; kind < 2; ++kind)
    {
        KemRtpSessionPending* p = kind ? &s->pendingRtcp : &s->pendingRtp;
        if (!p->connection)
            continue;
        const KemSocketAddress* expected = kind ? &s->remoteRtcpIp : &s->remoteRtpIp;
        // A waiting connection is adopted only if the addresses can be compared, the IP matches
        // and no live connection of its kind exists. Otherwise it is closed, even when the address
        // is right but the place is taken.
        if (s->destinationsKnown && SameIp(&p->remote, expected) && !(kind ? s->rtcpConnection : s->rtpConnection))
        {
            if (kind)
            {
                s->rtcpConnection = p->connection;
                s->rtcpLink = p->link;
                KemRtcpSessionStartRtcp(&s->rtcp);
            }
            else
            {
                s->rtpConnection = p->connection;
                s->rtpLink = p->link;
            }
            s->accepted = true;
        }
        else
        {
            AddressText t(&p->remote);
            KEM_LOG_WARNING(RTP_CAT, "RTP session %p: closing %s connection from %s, not the peer's signalled address",
                            (void*)s, kind ? "RTCP" : "RTP", t.text);
            refused.Add(kind ? s->rtcpSocket : s->rtpSocket, p->connection, p->link);
        }
        // Ownership has moved to the session or to the refused list, so the slot is emptied in
        // both cases.
        p->connection = nullptr;
        p->link = nullptr;
    }
    // Once the peer has connected to us, no outgoing connection is made, not even for the kind
    // that is still missing. The flag may come from an earlier call or from
    // KemRtpSessionOnNewConnection.
    if (s->accepted)
    {
        if (haveDerived)
            KemTransportAddressDestruct(&derived);
        if (ready)
            *ready = KemTransportConnectionGetStatus(s->rtpConnection ? s->rtpConnection : s->rtcpConnection) ==
                     KemTransportConnectionConnected;
        KemMutexUnlock(&s->lock);
        refused.Destroy(s);
        return true;
    }

    // The previous connections are moved out first so the new ones can use the fields. They are
    // destroyed on success and on failure alike, so a failed call leaves the session with no
    // connection.
    SetAside old;
    TakeConnections(s, &old);
    bool ok = true;
    uint32_t rtpStatus = 0, rtcpStatus = 0;
    s->rtpLink = NewLink(s, false);
    ok = s->rtpLink != nullptr;
    if (ok)
    {
        // The link is passed as the connection's user data, which is why it must exist before the
        // connection does.
        s->rtpConnection = KemTransportSocketCreateConnection(s->rtpSocket, rtpDestination, s->rtpLink, &rtpStatus);
        ok = s->rtpConnection != nullptr;
    }
    if (ok)
    {
        s->rtcpLink = NewLink(s, true);
        ok = s->rtcpLink != nullptr;
    }
    if (ok)
    {
        s->rtcpConnection =
            KemTransportSocketCreateConnection(s->rtcpSocket, rtcpDestination, s->rtcpLink, &rtcpStatus);
        ok = s->rtcpConnection != nullptr;
    }
    if (haveDerived)
        KemTransportAddressDestruct(&derived);
    if (!ok)
    {
        // Takes back a half-made pair. If only the RTCP connection failed, this holds the RTCP
        // link alone and the RTP connection with its link.
        SetAside failed;
        TakeConnections(s, &failed);
        KemMutexUnlock(&s->lock);
        failed.Destroy(s);
        old.Destroy(s);
        refused.Destroy(s);
        return false;
    }
    const bool rtcpConnected = KemTransportConnectionGetStatus(s->rtcpConnection) == KemTransportConnectionConnected;
    if (ready)
        *ready = rtcpConnected && KemTransportConnectionGetStatus(s->rtpConnection) == KemTransportConnectionConnected;
    // A connection that is ready at once starts RTCP here; one still connecting leaves that to
    // KemRtpSessionOnConnectComplete.
    if (rtcpConnected)
        KemRtcpSessionStartRtcp(&s->rtcp);
    KemMutexUnlock(&s->lock);
    old.Destroy(s);
    refused.Destroy(s);
    return true;
}

// Stops in a fixed order: BYE, SRTP session, connections, then sockets or ICE stream. A second
// call finds started false, sends nothing and only takes down what is left.
void KemRtpSessionStop(KemRtpSession* s, const char* reason)
{
    KemMutexLock(&s->lock);
    const bool wasStarted = s->started;
    s->started = false;
    // A BYE makes sense only with a way to the peer: ICE must have succeeded, or an RTCP
    // connection must exist.
    const bool reaches = s->usesIce ? s->connectivitySucceeded : s->rtcpConnection != nullptr;
    if (wasStarted && reaches)
    {
        // The lock is released while the BYE is sent and taken again for the teardown. Since
        // started is already false, another stop in between does not send a second BYE.
        KemMutexUnlock(&s->lock);
        KemString text;
        KemStringConstructDefault(&text, s->allocator);
        KemStringAppendCStr(&text, reason ? reason : "");
        KemRtcpSessionByeAll(&s->rtcp, &text);
        KemStringDestruct(&text);
        KemMutexLock(&s->lock);
    }
    else if (wasStarted)
    {
        // Nothing reached the peer: RTCP timers stop without a BYE.
        KemMutexUnlock(&s->lock);
        KemRtcpSessionStopRtcp(&s->rtcp);
        KemMutexLock(&s->lock);
    }
    // Must follow the BYE, which is still protected with this SRTP session.
    FreeSrtp(s);
    SetAside taken;
    if (!s->usesIce)
    {
        TakeConnections(s, &taken);
        TakePending(s, &taken);
        // Both flags are reset so that after a restart a peer's connection waits again for new
        // destinations instead of being compared with the old ones.
        s->accepted = false;
        s->destinationsKnown = false;
    }
    KemMutexUnlock(&s->lock);
    taken.Destroy(s);
    if (wasStarted)
    {
        if (s->usesIce)
        {
            // The stream is stopped without the lock, which is taken afterwards just to reset the
            // flags. A restarted session needs credentials and connectivity checks anew.
            KemIceMediaStreamStop(&s->ice);
            KemMutexGuard g(&s->lock);
            s->remoteIceStateSet = s->checkingStarted = s->connectivitySucceeded = false;
        }
        else
        {
            // The sockets are stopped but not destroyed, so the session can start again on the
            // same ports. KemRtpSessionDestruct destroys them.
            KemTransportSocketStop(s->rtcpSocket);
            KemTransportSocketStop(s->rtpSocket);
        }
    }
}

void KemRtpSessionDestruct(KemRtpSession* s)
{
    KEM_LOG_DEBUG(RTP_CAT, "Destructed KemRtpSession %p", (void*)s);
    // Stopping comes first, while the sockets, the RTCP session and the locks it uses still exist.
    // The storage of the session itself belongs to the caller and is not freed.
    KemRtpSessionStop(s, "Session terminated");
    if (s->usesIce)
        KemIceMediaStreamDestruct(&s->ice);
    else
    {
        KemTransportDestroySocket(s->transport, s->rtcpSocket);
        KemTransportDestroySocket(s->transport, s->rtpSocket);
    }
    KemConnectionDestruct(&s->parameters);
    KemRtpHeaderDestruct(&s->receiveHeader);
    KemRtcpSessionDestruct(&s->rtcp);
    KemMutexDestruct(&s->receiveLock);
    KemMutexDestruct(&s->lock);
}

// ---- Accessors ----------------------------------------------------------------------------

namespace
{

// Finds what carries RTP; the caller holds the lock. With ICE it fails when component 1 has
// neither a socket nor a connection. Without ICE it succeeds even if there is no connection yet,
// so callers test each pointer.
bool RtpSocketAndConnection(KemRtpSession* s, KemTransportSocket** socket, KemTransportConnection** connection)
{
    if (s->usesIce)
    {
        *socket = KemIceMediaStreamGetSocket(&s->ice, 1);
        *connection = KemIceMediaStreamGetConnection(&s->ice, 1);
        return *socket || *connection;
    }
    *socket = s->rtpSocket;
    *connection = s->rtpConnection;
    return true;
}

bool SetPrecedence(KemRtpSession* s, int32_t precedence, bool rtcp)
{
    if (precedence == -1)
        return true;
    KemMutexGuard g(&s->lock);
    if (s->usesIce)
        return KemIceMediaStreamSetComponentPrecedence(&s->ice, rtcp ? 2 : 1, precedence);
    KemTransportSocket* socket = rtcp ? s->rtcpSocket : s->rtpSocket;
    KemTransportConnection* connection = rtcp ? s->rtcpConnection : s->rtpConnection;
    // Success means that the socket or the connection took the value. The connection is tried even
    // when the socket already succeeded, because its call stands first in the expression.
    bool ok = socket && KemTransportSocketSetPrecedence(socket, precedence);
    if (connection)
        ok = KemTransportConnectionSetPrecedence(connection, precedence) || ok;
    return ok;
}

} // namespace

bool KemRtpSessionSetRtpPrecedence(KemRtpSession* s, int32_t precedence)
{
    return SetPrecedence(s, precedence, false);
}
bool KemRtpSessionSetRtcpPrecedence(KemRtpSession* s, int32_t precedence)
{
    return SetPrecedence(s, precedence, true);
}

bool KemRtpSessionGetRtpReceiveBufferSize(KemRtpSession* s, uint32_t* size)
{
    KemMutexGuard g(&s->lock);
    KemTransportSocket* socket;
    KemTransportConnection* connection;
    if (!RtpSocketAndConnection(s, &socket, &connection))
        return false;
    // The socket is asked first, and the connection only when there is no socket or the socket
    // gives no size.
    if (socket && KemTransportSocketGetReceiveBufferSize(socket, size))
        return true;
    return connection && KemTransportConnectionGetReceiveBufferSize(connection, size);
}

bool KemRtpSessionSetRtpReceiveBufferSize(KemRtpSession* s, uint32_t size)
{
    KemMutexGuard g(&s->lock);
    KemTransportSocket* socket;
    KemTransportConnection* connection;
    if (!RtpSocketAndConnection(s, &socket, &connection))
        return false;
    if (socket && KemTransportSocketSetReceiveBufferSize(socket, size))
        return true;
    return connection && KemTransportConnectionSetReceiveBufferSize(connection, size);
}

KemTransportSocket* KemRtpSessionGetRtpSocket(KemRtpSession* s)
{
    // Read without the lock: the sockets are set during construction and stay the same until the
    // session is destructed, across stops and restarts.
    return s->usesIce ? nullptr : s->rtpSocket;
}
KemTransportSocket* KemRtpSessionGetRtcpSocket(KemRtpSession* s)
{
    return s->usesIce ? nullptr : s->rtcpSocket;
}

// ---- Transport connections -------------------------------------------------------------------

void* KemRtpSessionOnNewConnection(KemTransportReceiver* receiver, KemTransportSocket* socket,
                                   KemTransportConnection* connection, KemTransport*)
{
    // Decides about a connection opened by the peer. A null result refuses it; otherwise the
    // returned link becomes the connection's user data and the session owns both.
    KemRtpSession* s = KemRtpSessionFromReceiver(receiver);
    KemMutexGuard g(&s->lock);
    const bool rtcp = socket == s->rtcpSocket;
    const char* kind = rtcp ? "RTCP" : "RTP";
    // One live connection per kind, whether outgoing or accepted; a later one does not replace it.
    if (rtcp ? s->rtcpConnection : s->rtpConnection)
    {
        KEM_LOG_DEBUG(RTP_CAT, "New connection for %s ignored, already connected", kind);
        return nullptr;
    }
    KemSocketAddress remote;
    if (!RemoteSocketAddressOf(connection, &remote))
    {
        KEM_LOG_WARNING(RTP_CAT, "RTP session %p: closing %s connection without a remote address", (void*)s, kind);
        return nullptr;
    }
    KemRtpSessionPending* pending = rtcp ? &s->pendingRtcp : &s->pendingRtp;
    if (s->destinationsKnown)
    {
        // The IP alone is compared, against the destination of the same kind, so RTP and RTCP may
        // come from different hosts.
        if (!SameIp(&remote, rtcp ? &s->remoteRtcpIp : &s->remoteRtpIp))
        {
            AddressText t(&remote);
            KEM_LOG_WARNING(RTP_CAT, "RTP session %p: closing %s connection from %s, not the peer's signalled address",
                            (void*)s, kind, t.text);
            return nullptr;
        }
    }
    else if (pending->connection)
    {
        AddressText t(&remote);
        KEM_LOG_WARNING(RTP_CAT, "RTP session %p: closing %s connection from %s, another one already waits", (void*)s,
                        kind, t.text);
        return nullptr;
    }
    // Allocated after all the checks, so the refusals above have nothing to free.
    KemRtpSessionLink* link = NewLink(s, rtcp);
    if (!link)
        return nullptr;
    if (!s->destinationsKnown)
    {
        // Checked when the destinations arrive.
        pending->connection = connection;
        pending->link = link;
        pending->remote = remote;
        return link;
    }
    if (rtcp)
    {
        s->rtcpConnection = connection;
        s->rtcpLink = link;
        // Tells KemRtpSessionSetDestinations to keep this connection instead of making outgoing
        // ones, and lets KemRtpSessionOnConnectionClosed take it down.
        s->accepted = true;
        KemRtcpSessionStartRtcp(&s->rtcp);
    }
    else
    {
        s->rtpConnection = connection;
        s->rtpLink = link;
        s->accepted = true;
    }
    return link;
}

// Runs for each outgoing connection that finishes, but reports to the owner only when neither is
// still connecting, so the two completions give one result.
void KemRtpSessionOnConnectComplete(KemTransportReceiver* receiver, KemTransportConnection* connection, void*,
                                    bool success)
{
    KemRtpSession* s = KemRtpSessionFromReceiver(receiver);
    KemMutexLock(&s->lock);
    if (!s->started)
    {
        KemMutexUnlock(&s->lock);
        return;
    }
    const bool isRtcp = connection == s->rtcpConnection;
    auto statusOf = [](KemTransportConnection* c) { return c ? KemTransportConnectionGetStatus(c) : 1u; };
    if (statusOf(s->rtpConnection) == KemTransportConnectionConnecting ||
        statusOf(s->rtcpConnection) == KemTransportConnectionConnecting)
    {
        // RTCP need not wait for the RTP connection; it starts as soon as its own connection is
        // up.
        if (isRtcp && success)
            KemRtcpSessionStartRtcp(&s->rtcp);
        KemMutexUnlock(&s->lock);
        return;
    }
    // The status of both is checked, not just this event's outcome. If RTP failed earlier and RTCP
    // now succeeds, the result is still false.
    const bool result = success && statusOf(s->rtpConnection) == KemTransportConnectionConnected &&
                        statusOf(s->rtcpConnection) == KemTransportConnectionConnected;
    if (result && isRtcp)
        KemRtcpSessionStartRtcp(&s->rtcp);
    // Copied under the lock and called after its release, so the owner's callback runs without it.
    KemRtpSessionResultFunc callback = s->connectivityComplete;
    KemMutexUnlock(&s->lock);
    if (callback)
        callback(s, result);
}

void KemRtpSessionOnConnectionClosed(KemTransportReceiver* receiver, KemTransportConnection* connection, void*)
{
    KemRtpSession* s = KemRtpSessionFromReceiver(receiver);
    KemMutexGuard g(&s->lock);
    // Waiting connections are looked up first, because they are not covered by the accepted flag
    // tested below.
    for (KemRtpSessionPending* p : {&s->pendingRtp, &s->pendingRtcp})
        if (p->connection == connection)
        {
            KemTransportSocketDestroyConnection(p == &s->pendingRtcp ? s->rtcpSocket : s->rtpSocket, connection);
            FreeLink(s, p->link);
            p->connection = nullptr;
            p->link = nullptr;
            return;
        }
    // Outgoing connections are left in place when they close; they are destroyed by the next
    // KemRtpSessionSetDestinations or by the stop.
    if (!s->accepted)
        return;
    if (connection == s->rtpConnection)
    {
        KemTransportSocketDestroyConnection(s->rtpSocket, connection);
        FreeLink(s, s->rtpLink);
        s->rtpConnection = nullptr;
        s->rtpLink = nullptr;
    }
    else if (connection == s->rtcpConnection)
    {
        KemTransportSocketDestroyConnection(s->rtcpSocket, connection);
        FreeLink(s, s->rtcpLink);
        s->rtcpConnection = nullptr;
        s->rtcpLink = nullptr;
    }
    // With both gone, the next KemRtpSessionSetDestinations makes outgoing connections again. The
    // known destinations stay, so a peer that reconnects first is still checked and adopted.
    if (!s->rtpConnection && !s->rtcpConnection)
        s->accepted = false;
}
