// kem: own-translation-unit (its file-local names meet those of another file of the module)
// KemRtpSession packet paths: datagrams, stream data and ICE deliveries told apart as RTP or
// RTCP by where they arrived, unprotected, parsed and handed on; RTP and RTCP protected and
// sent.
#include <climits>
#include <cstdio>
#include <cstring>

#include "Os/KemLog.h"
#include "Os/KemTime.h"
#include "Rtp/KemRtp.h"
#include "Rtp/KemRtpSession.h"
#include "Rtp/KemRtpSessionInternal.h"
#include "Transport/KemUdpTransport.h"

namespace
{

// Moves packets between the wire and the session's owner. Each receive entry decides between RTP
// and RTCP, then goes through one dispatcher that copies the bytes, removes SRTP protection if
// there is an SRTP session, and feeds the RTCP session and the owner's callback. Sending runs the
// other way: protect, then hand to ICE, a framed connection or a plain connection. The session
// lock guards the SRTP session, links and connections throughout; RTP delivery adds an outer
// receive lock that is still held during the owner's callback. Bytes on a connection still pending
// are consumed but not delivered.
#define RTP_CAT KemRtpLogCategory()
#define RTCP_CAT KemRtcpLogCategory()

// Stands for a packet without a time: the receive side uses it when no listener info came along,
// and the send log prints "Unknown" for it.
constexpr KemTime kUnknownTime = INT64_MAX;

// The source an RTCP datagram came from, for the latching that follows a successful parse
// (the RTCP session reports the parse through the first subpacket callback on this thread).
struct RtcpLatch
{
    KemRtpSession* session;
    const KemSocketAddress* source;
    bool done;
};
// Points into the stack frame of ProcessRtcpPacket while that function is handing a packet to the
// RTCP session, and is null or an outer call's record otherwise. Being per thread, it lets
// sessions parse RTCP on several threads without seeing each other's source address.
thread_local RtcpLatch* tRtcpLatch = nullptr;

// Latching over plain UDP: a private remote address (the peer's own view of itself behind a
// NAT) is replaced by the public source its packets really come from. Lock held.
void Latch(KemRtpSession* s, bool rtcp, const KemSocketAddress* source)
{
    // ICE picks its own path, and a connection that is not UDP has no remote address to swap, so
    // both are left alone. A null source means the delivery route gave no address.
    if (!source || s->usesIce || !s->transport || !KemUdpTransportIsUdp(s->transport))
        return;
    // A private source is no better than the private address already held, so it changes nothing.
    if (source->family != KEM_AF_INET || KemRtpSessionIsPrivateIpv4Address(source))
        return;
    KemTransportConnection* c = rtcp ? s->rtcpConnection : s->rtpConnection;
    if (!c)
        return;
    auto* u = reinterpret_cast<KemUdpConnection*>(c);
    // This makes the switch happen once per destination: after a public address has been stored,
    // the remote is no longer private and later packets from other sources cannot move it.
    if (u->remote.family != KEM_AF_INET || !KemRtpSessionIsPrivateIpv4Address(&u->remote))
        return;
    // Later sends on this connection go to the new address, since the connection object itself is
    // changed and not a copy held by the session.
    u->remote = *source;
    if (KemLogMayWant(KemLogLevelInfo, RTP_CAT))
    {
        char text[KEM_SOCKET_ADDRESS_STRING_MAX + 1];
        KemSocketAddressToStringWithPort(source, text, sizeof text);
        KEM_LOG_INFO(RTP_CAT, "RTP session %p: %s destination latched to %s", (void*)s, rtcp ? "RTCP" : "RTP", text);
    }
}

// Tag length of the first component whose id is RTP, or 0 if the parameters hold none. The caller
// subtracts the result from a count of bits. Lock held.
uint32_t RtpTagBits(KemRtpSession* s)
{
    for (uint32_t i = 0; i < KemVector_KemComponentSize(&s->parameters.components); ++i)
    {
        const KemComponent* k = KemVector_KemComponentAt(&s->parameters.components, i);
        if (k->id == KemComponentRtp)
            return KemComponentGetAuthenticationTagLength(k);
    }
    return 0;
}

void ProcessRtpPacket(KemRtpSession* s, const KemDataBuffer* packet, const KemSocketListenerPacketInfo* info,
                      const KemSocketAddress* source)
{
    // RTP of one session may arrive on several threads (ICE candidates on different engines);
    // the one receive header stays put until the owner's call returned.
    KemMutexGuard delivery(&s->receiveLock);
    // Taken after receiveLock, and released before the owner's callback while receiveLock stays
    // held. Code that needs both must keep this order, or two threads can block each other.
    KemMutexLock(&s->lock);
    // A packet arrives when the engine hands it over (the dispatch time). The readable-since
    // time is when the engine first found the socket readable in a run of rounds in which it
    // stayed readable: every packet of such a run would share it, however late it was read,
    // and the delay measurement compares the two to leave out packets held up locally.
    KemTime time = info ? info->callbackStart : kUnknownTime;
    // The clock is read only if the rate tracker needs a time. Without listener info and without a
    // tracker, the header passes kUnknownTime on to the owner.
    if (s->receiveRateTracker && time == kUnknownTime)
        time = KemTimeGetCurrentMonotonicTime();
    KemDataBuffer plain;
    KemDataBufferConstruct(&plain, 0, s->allocator);
    // From here on p is the packet to parse: the received copy, or the decrypted buffer once SRTP
    // has succeeded.
    const KemDataBuffer* p = packet;
    if (s->srtpSession)
    {
        if (!s->srtpSession->ops->decryptRtp(s->srtpSession, packet->data, packet->length, &plain, s->allocator))
        {
            KEM_LOG_DEBUG(RTP_CAT, "Failure decrypting received RTP");
            if (s->receiveRateTracker)
            {
                // A packet that fails to decrypt still used bandwidth, so it is counted. Its tag
                // is taken off to match the count of a decrypted packet, which has none. With 100
                // bytes and an 80-bit tag: 800 + 224 - 80 = 944 bits. The sum is signed and 64
                // bits wide so that a tag longer than a tiny packet gives a negative value,
                // counted as 0, and does not wrap.
                const int64_t bits = 8ll * packet->length + 224 - RtpTagBits(s);
                KemRateTrackerUpdate(s->receiveRateTracker, bits > 0 ? (uint32_t)bits : 0, time);
            }
            KemMutexUnlock(&s->lock);
            KemDataBufferDestruct(&plain);
            return;
        }
        p = &plain;
    }
    // Counted before parsing, so malformed packets are included too. A plain packet of 160 bytes
    // adds 1280 + 224 = 1504 bits.
    if (s->receiveRateTracker)
        KemRateTrackerUpdate(s->receiveRateTracker, 8u * p->length + 224, time);
    KemDataBuffer payload;
    KemDataBufferConstruct(&payload, 0, s->allocator);
    s->receiveHeader.time = time;
    if (!KemRtpHeaderParseNoTime(&s->receiveHeader, p, &payload))
    {
        KEM_LOG_DEBUG(RTP_CAT, "Malformed RTP");
        KemMutexUnlock(&s->lock);
        KemDataBufferDestruct(&payload);
        KemDataBufferDestruct(&plain);
        return;
    }
    // Done only after decryption and parsing have succeeded, so stray datagrams that fail either
    // step do not redirect the outgoing stream.
    Latch(s, false, source);
    const KemRtpHeader* h = &s->receiveHeader;
    KEM_LOG_RECEIVED(RTP_CAT,
                     "RTP received {padding=%c extension=%c marker=%c payload=%u seq#=%u timestamp=%u ssrc=%u "
                     "length=%u}",
                     h->padding ? 'T' : 'F', h->extension ? 'T' : 'F', h->marker ? 'T' : 'F', h->payloadType,
                     h->sequenceNumber, h->timestamp, h->ssrc, packet->length);
    // The verdict does not filter here: the owner's callback gets the packet either way, with the
    // verdict as an argument.
    const bool verdict = KemRtcpSessionRtpReceived(&s->rtcp, h, &payload);
    // The pointer is copied under the lock and called after it is released, so senders and other
    // users of the session need not wait for the owner. Header and payload are passed by pointer
    // and are valid for the owner only until the callback returns.
    KemRtpSessionRtpReceivedFunc callback = s->rtpReceived;
    KemMutexUnlock(&s->lock);
    if (callback)
        callback(s, h, &payload, verdict, info);
    KemDataBufferDestruct(&payload);
    KemDataBufferDestruct(&plain);
}

void ProcessRtcpPacket(KemRtpSession* s, const KemDataBuffer* packet, const KemSocketAddress* source)
{
    // The lock covers decryption alone, because stop and restart change the SRTP session. It is
    // released before the RTCP session takes the packet, and receiveLock is not used on this path.
    KemMutexLock(&s->lock);
    KemDataBuffer plain;
    KemDataBufferConstruct(&plain, 0, s->allocator);
    const KemDataBuffer* p = packet;
    if (s->srtpSession)
    {
        if (!s->srtpSession->ops->decryptRtcp(s->srtpSession, packet->data, packet->length, &plain, s->allocator))
        {
            KEM_LOG_DEBUG(RTP_CAT, "Failure decrypting received RTCP");
            KemMutexUnlock(&s->lock);
            KemDataBufferDestruct(&plain);
            return;
        }
        p = &plain;
    }
    KemMutexUnlock(&s->lock);
    RtcpLatch latch{s, source, false};
    // The previous record is saved and put back, so a nested call on this thread does not leave
    // the outer one with a pointer to a dead stack frame.
    RtcpLatch* outer = tRtcpLatch;
    tRtcpLatch = &latch;
    KemRtcpSessionRtcpReceived(&s->rtcp, p);
    tRtcpLatch = outer;
    if (KemLogMayWant(KemLogLevelReceived, RTCP_CAT))
    {
        // The time is split into seconds and nanoseconds, so 3250000000 prints as 3.250000000. It
        // is read after processing, and the length is that of the packet as received, before
        // decryption.
        const KemTime now = KemTimeGetCurrentMonotonicTime();
        KEM_LOG_RECEIVED(RTCP_CAT, "RTCP arrived [%u.%09u] {length=%u}", (unsigned)(now / 1000000000),
                         (unsigned)(now % 1000000000), packet->length);
    }
    KemDataBufferDestruct(&plain);
}

// A received packet's bytes in a buffer of their own; false (logged) when memory runs out.
bool CopyPacket(KemRtpSession* s, const uint8_t* data, uint32_t length, KemDataBuffer* out)
{
    // The caller destructs the buffer only after a true result; on false, Dispatch returns at once
    // and the packet is lost.
    if (!KemDataBufferConstruct(out, length, s->allocator))
    {
        KEM_LOG_ERROR(RTP_CAT, "Unable to allocate receive buffer");
        return false;
    }
    if (length)
        KemDataBufferWriteBytes(out, data, length);
    // Parsing reads from the bit position, so it has to start at the first byte and not where
    // writing ended.
    out->bitPos = 0;
    return true;
}

// The meeting point of all receive routes. The caller's bytes are needed only during this call, as
// the later steps work on the copy. RTCP makes no use of the listener info, so it is not passed on
// there.
void Dispatch(KemRtpSession* s, bool rtcp, const uint8_t* data, uint32_t length,
              const KemSocketListenerPacketInfo* info, const KemSocketAddress* source)
{
    KemDataBuffer packet;
    if (!CopyPacket(s, data, length, &packet))
        return;
    if (rtcp)
        ProcessRtcpPacket(s, &packet, source);
    else
        ProcessRtpPacket(s, &packet, info, source);
    KemDataBufferDestruct(&packet);
}

// Tells an adopted link from one still pending, which is not matched here; null gives false. Needs
// the lock, because the session's link pointers can change.
bool IsCurrentLink(KemRtpSession* s, KemRtpSessionLink* link)
{
    return link && (link == s->rtpLink || link == s->rtcpLink);
}

// One whole packet cut by a connection's framer.
void OnFramed(KemStreamFramer*, const uint8_t* data, uint32_t length, bool, uintptr_t, void* context)
{
    // The context is the link that KemRtpSessionProcessData gave to the framer. One read may hold
    // several packets, and each is tested afresh, so packets start to pass as soon as the link is
    // adopted, even in the middle of a read.
    auto* link = static_cast<KemRtpSessionLink*>(context);
    KemRtpSession* s = link->session;
    KemMutexLock(&s->lock);
    const bool adopted = IsCurrentLink(s, link);
    const bool rtcp = link->rtcp;
    KemMutexUnlock(&s->lock);
    if (!adopted)
    {
        KEM_LOG_DEBUG(RTP_CAT, "RTP session %p: %s packet on a connection not yet checked dropped", (void*)s,
                      rtcp ? "RTCP" : "RTP");
        return;
    }
    // Stream data has neither listener info nor a source address, so the arrival time counts as
    // unknown and no latching takes place.
    Dispatch(s, rtcp, data, length, nullptr, nullptr);
}

// Fits a connection send to the callback shape the framer expects. The first argument, the
// framer's context, is ignored; the connection arrives as the send context that both senders pass
// to sendData.
bool SendMsgOnConnection(void*, const KemStreamFramerBuffer* buffers, uint32_t count, void* sendContext)
{
    return KemTransportConnectionSendMsg(static_cast<KemTransportConnection*>(sendContext), buffers, count);
}

void RemoteText(KemTransportConnection* c, char* out, uint32_t size)
{
    // Used for log lines alone. A null connection or a failed lookup still leaves a terminated
    // string in the buffer.
    if (!c || !KemTransportConnectionGetRemoteAddressAsStr(c, out, size))
        snprintf(out, size, "unknown address");
}

} // namespace

// ---- Receive --------------------------------------------------------------------------------

void KemRtpSessionProcessPacket(KemTransportReceiver* receiver, KemTransportSocket* socket, const uint8_t* data,
                                uint32_t length, KemTransport*, const KemTransportAddress* source,
                                const KemSocketListenerPacketInfo* info)
{
    KemRtpSession* s = KemRtpSessionFromReceiver(receiver);
    // The address is used only if its presence bit is set; otherwise it is treated as missing,
    // which rules out latching for this packet.
    const KemSocketAddress* from =
        source && (source->presence & KEM_TRANSPORT_ADDRESS_SOCKET_ADDRESS) ? &source->socketAddress : nullptr;
    // The socket alone decides the kind: whatever did not arrive on the RTCP socket is handled as
    // RTP, without looking at the bytes.
    Dispatch(s, socket == s->rtcpSocket, data, length, info, from);
}

void KemRtpSessionProcessData(KemTransportReceiver* receiver, KemTransportConnection* connection, void* userData,
                              const uint8_t* data, uint32_t length, uintptr_t word1, uintptr_t)
{
    KemRtpSession* s = KemRtpSessionFromReceiver(receiver);
    auto* link = static_cast<KemRtpSessionLink*>(userData);
    KemMutexLock(&s->lock);
    // Pending links are accepted as well, so that their bytes still run through the framer. If
    // they were refused here, a link adopted later would begin cutting in the middle of a packet.
    // The pointer is compared before anything is read through it.
    const bool known = link && (IsCurrentLink(s, link) || link == s->pendingRtp.link || link == s->pendingRtcp.link);
    if (!known)
    {
        KEM_LOG_WARNING(RTP_CAT,
                        "Data received for RTP session %p on transport connection %p that is neither RTP connection "
                        "%p nor RTCP connection %p",
                        (void*)s, (void*)connection, (void*)s->rtpConnection, (void*)s->rtcpConnection);
        KemMutexUnlock(&s->lock);
        return;
    }
    const bool rtcp = link->rtcp;
    KemMutexUnlock(&s->lock);
    // One connection's callbacks never overlap, and its link is freed only after the
    // connection is destroyed, so the framer and buffer are used without the lock.
    if (link->hasFramer)
    {
        // The framer calls OnFramed once for each whole packet it finds, with the link as context.
        // A failure is logged and the connection is left open.
        KemStreamFramer* f = KemRtpStreamFramerGetBase(&link->framer);
        if (!f->dataReceived(f, f->context, data, length, 0, &OnFramed, link))
            KEM_LOG_ERROR(RTP_CAT, "Error unframing %s data on RTP session %p", rtcp ? "RTP" : "RTCP", (void*)s);
        return;
    }
    // Message-keeping transports: the message is complete when the transport says so.
    KemDataBuffer* b = &link->buffer;
    // Pieces are appended until word1 is nonzero. Pieces of 600 and 500 bytes, the second with
    // word1 set, are dispatched as one packet of 1100 bytes.
    if (!KemDataBufferReserve(b, b->length + length, s->allocator) || !KemDataBufferWriteBytes(b, data, length))
    {
        KEM_LOG_ERROR(RTP_CAT, "Unable to allocate receive buffer");
        return;
    }
    if (word1)
    {
        KemMutexLock(&s->lock);
        // Read again, since the link may have been adopted after the check at the top, while
        // earlier pieces were arriving.
        const bool adopted = IsCurrentLink(s, link);
        KemMutexUnlock(&s->lock);
        if (adopted)
            Dispatch(s, rtcp, b->data, b->length, nullptr, nullptr);
        // Emptied whether or not the message was dispatched; otherwise a message dropped on a
        // pending link would be stuck to the front of the next one.
        b->length = 0;
        b->bitPos = 0;
    }
}

void KemRtpSessionOnIcePacketReceived(KemIceMediaStream* stream, uint32_t component, const uint8_t* data,
                                      uint32_t length, uintptr_t receiveInfo)
{
    auto* s = static_cast<KemRtpSession*>(stream->userData);
    // ICE component 2 carries RTCP and any other is taken as RTP. The receive info is a pointer
    // passed as an integer; zero becomes null and leaves the time unknown. No source is given, as
    // ICE sessions do not latch.
    Dispatch(s, component == 2, data, length, reinterpret_cast<const KemSocketListenerPacketInfo*>(receiveInfo),
             nullptr);
}

void KemRtpSessionOnIceComponentClosed(KemIceMediaStream* stream, uint32_t component)
{
    auto* s = static_cast<KemRtpSession*>(stream->userData);
    // Losing the RTCP component ends reporting but leaves RTP running. For any other component the
    // closure is just logged.
    if (component == 2)
    {
        KEM_LOG_INFO(RTCP_CAT, "RTP session %p: ICE component 2 (RTCP connection) closed.  Stopping RTCP.", (void*)s);
        KemRtcpSessionStopRtcp(&s->rtcp);
    }
    else
        KEM_LOG_INFO(RTCP_CAT, "RTP session %p: ICE component %lu closed.", (void*)s, (unsigned long)component);
}

void KemRtpSessionOnIceAddressGatheringComplete(KemIceMediaStream*, bool complete, bool allValid, void* data)
{
    auto* s = static_cast<KemRtpSession*>(data);
    // Notices that gathering is still incomplete are not passed to the owner, who hears only of
    // the finished result.
    if (!complete)
        return;
    KemMutexLock(&s->lock);
    // Both values are read together under the lock, then the owner is called without it. A session
    // that is not started gets no callback.
    const bool started = s->started;
    KemRtpSessionResultFunc callback = s->gatheringComplete;
    KemMutexUnlock(&s->lock);
    if (started && callback)
        callback(s, allValid);
}

void KemRtpSessionOnIceConnectivityCheckingComplete(KemIceMediaStream*, bool success, void* data)
{
    auto* s = static_cast<KemRtpSession*>(data);
    KemMutexLock(&s->lock);
    // The check may finish while the session is stopping. Returning here keeps RTCP from being
    // started again and the owner from getting a late result.
    if (!s->started)
    {
        KEM_LOG_DEBUG(RTCP_CAT,
                      "RTP session %p: connectivity checking complete (success=%s) when !started -- race with "
                      "shutdown?",
                      (void*)s, success ? "true" : "false");
        KemMutexUnlock(&s->lock);
        return;
    }
    if (success)
    {
        KEM_LOG_DEBUG(RTCP_CAT, "RTP session %p: connectivity checking complete, success=true", (void*)s);
        // RTCP starts under the same lock hold as the started test, so a stop on another thread
        // cannot slip in between. It also precedes the owner's callback.
        KemRtcpSessionStartRtcp(&s->rtcp);
    }
    else
        KEM_LOG_WARNING(RTCP_CAT, "RTP session %p: connectivity checking complete, success=false", (void*)s);
    // Stored before the callback, so an owner that looks at the session from inside it sees the
    // new state. Failure is stored and reported in the same way as success.
    s->connectivitySucceeded = success;
    KemRtpSessionResultFunc callback = s->connectivityComplete;
    KemMutexUnlock(&s->lock);
    if (callback)
        callback(s, success);
}

// ---- RTCP session callbacks -----------------------------------------------------------------

bool KemRtpSessionRtcpSubpacketReceived(KemRtcpSession* rtcp, const KemRtcpSubpacket* subpacket)
{
    auto* s = reinterpret_cast<KemRtpSession*>(rtcp);
    RtcpLatch* latch = tRtcpLatch;
    // The record must belong to this session, and done limits latching to the first subpacket: a
    // compound of three subpackets calls this three times but latches at most once.
    if (latch && latch->session == s && !latch->done)
    {
        // The compound parsed: its source may now steer the RTCP destination.
        latch->done = true;
        // The guard ends with this block, so the owner's callback below does not run under a lock
        // taken here.
        KemMutexGuard g(&s->lock);
        Latch(s, true, latch->source);
    }
    // With no owner callback the subpacket counts as accepted.
    return s->rtcpReceived ? s->rtcpReceived(s, subpacket) : true;
}

void KemRtpSessionLocalMemberGone(KemRtcpSession* rtcp, uint32_t ssrc)
{
    auto* s = reinterpret_cast<KemRtpSession*>(rtcp);
    // The counterpart of addLocalSource in KemRtpSessionSendRtp: a source that has left should not
    // keep its state in the SRTP session. Without SRTP there is nothing to remove.
    if (s->srtpSession)
        s->srtpSession->ops->removeLocalSource(s->srtpSession, ssrc);
}

void KemRtpSessionRemoteMemberGone(KemRtcpSession* rtcp, uint32_t ssrc)
{
    auto* s = reinterpret_cast<KemRtpSession*>(rtcp);
    if (s->srtpSession)
        s->srtpSession->ops->removeRemoteSource(s->srtpSession, ssrc);
}

// ---- Send ---------------------------------------------------------------------------------

namespace
{
// A session whose parameters ask for SRTP sends only through its SRTP session: before it
// starts, after it stops (the SRTP session freed while an ICE stream or a connection set
// again still reaches the peer) nothing leaves in the clear. Lock held.
bool MustProtect(KemRtpSession* s)
{
    // This answers from the settings, not from whether an SRTP session exists at the moment. Both
    // senders therefore combine it with a null test of srtpSession and refuse the packet if
    // protection is wanted but cannot be given.
    return s->srtpFactory && KemRtpSessionWantsSrtp(&s->parameters);
}
} // namespace

bool KemRtpSessionSendRtp(KemRtpSession* s, const KemRtpHeader* header, const void* payload, uint32_t payloadLength,
                          KemTime sampleTime)
{
    // Headers up to the fixed area are written on the stack; larger ones (many CSRCs with an
    // extension, or a long extension) get storage of their own rather than being cut.
    uint8_t area[KEM_RTP_SESSION_HEADER_AREA];
    // bytes points at the stack area or at allocated storage, and the comparison at the end of the
    // function decides whether to free it. Each exit after the allocation must pass through done,
    // or a large header leaks.
    const uint32_t headerSize = KemRtpHeaderGetSize(header);
    uint8_t* bytes = area;
    if (headerSize > sizeof area)
    {
        bytes = static_cast<uint8_t*>(KemAllocatorAllocate(s->allocator, headerSize));
        if (!bytes)
        {
            KEM_LOG_ERROR(RTP_CAT, "Unable to write RTP header of %u bytes in RTP session %p", headerSize, (void*)s);
            return false;
        }
    }
    KemRtpHeaderWrite(header, bytes);
    KemTransportBuffer parts[2] = {{bytes, headerSize}, {payload, payloadLength}};
    const KemTransportBuffer* list = parts;
    // An empty payload is left out of the list altogether. A 12-byte header with 160 bytes of
    // payload goes out as two parts, and the header alone as one.
    uint32_t count = payloadLength ? 2 : 1;
    KemTransportBuffer protectedPart;
    KemDataBuffer protectedPacket;
    KemDataBufferConstruct(&protectedPacket, 0, s->allocator);
    bool ok = false;

    KemMutexLock(&s->lock);
    if (!s->srtpSession && MustProtect(s))
    {
        KEM_LOG_ERROR(RTP_CAT, "Unable to send RTP packet seq %u ssrc %lu in RTP session %p: no SRTP session",
                      header->sequenceNumber, (unsigned long)header->ssrc, (void*)s);
        KemMutexUnlock(&s->lock);
        goto done;
    }
    if (s->srtpSession)
    {
        // A clock rate of 0 for this ssrc means the source is announced to the SRTP session before
        // its packet is encrypted. The order matters, because KemRtcpSessionRtpSent, which tells
        // the RTCP session of the packet, comes later.
        if (KemRtcpSessionGetLocalMemberClockRate(&s->rtcp, header->ssrc) == 0)
            s->srtpSession->ops->addLocalSource(s->srtpSession, header->ssrc);
        if (!s->srtpSession->ops->encryptRtp(s->srtpSession, parts, count, &protectedPacket, s->allocator))
        {
            KEM_LOG_ERROR(RTP_CAT, "Unable to encrypt RTP packet seq %u ssrc %lu in RTP session %p",
                          header->sequenceNumber, (unsigned long)header->ssrc, (void*)s);
            KemMutexUnlock(&s->lock);
            goto done;
        }
        // Encryption joins header and payload in one buffer, so the two-part list is replaced by a
        // single part. It points into protectedPacket, which must therefore live until the send
        // has returned.
        protectedPart = {protectedPacket.data, protectedPacket.length};
        list = &protectedPart;
        count = 1;
    }
    // The RTCP session gets the original header and the unencrypted payload. It is told before the
    // send, so a packet that then fails has already been reported.
    KemRtcpSessionRtpSent(&s->rtcp, header, payload, payloadLength, sampleTime);
    // The lock is held through the send, so stop or restart cannot replace the connection or its
    // link midway. Component 1 is RTP.
    if (s->usesIce)
        ok = KemIceMediaStreamSendMsg(&s->ice, 1, list, count);
    else if (!s->rtpConnection)
    {
        KEM_LOG_DEBUG(RTP_CAT, "Unable to send RTP: no connection");
        KemMutexUnlock(&s->lock);
        goto done;
    }
    else if (s->framing && s->rtpLink && s->rtpLink->hasFramer)
    {
        KemStreamFramer* f = KemRtpStreamFramerGetBase(&s->rtpLink->framer);
        // The framer adds its framing and passes the result to SendMsgOnConnection, which gets the
        // RTP connection as its context.
        ok = f->sendData(f, f->context, list, count, true, &SendMsgOnConnection, s->rtpConnection);
    }
    else
        ok = KemTransportConnectionSendMsg(s->rtpConnection, list, count);
    if (!ok)
    {
        KEM_LOG_DEBUG(RTP_CAT, "Error sending to RTP socket: %s", "Miscellaneous error");
        // The owner's handler runs with the session lock held. The third argument is 0 for RTP and
        // 1 in the RTCP sender. A missing connection returns false earlier, without this event.
        if (s->event)
            s->event(s, KEM_RTP_SESSION_SEND_FAILURE, 0, 1);
    }
    else if (KemLogMayWant(KemLogLevelSent, RTP_CAT))
    {
        char remote[128];
        if (s->usesIce)
            RemoteText(KemIceMediaStreamGetConnection(&s->ice, 1), remote, sizeof remote);
        else
            RemoteText(s->rtpConnection, remote, sizeof remote);
        // Building the address and time texts costs work on each packet, so it is done only when
        // the log may want them. The logged length is the size before encryption.
        char when[64];
        KemLocalTime local;
        if (sampleTime == kUnknownTime)
            snprintf(when, sizeof when, "Unknown");
        else if (!KemTimeToLocalSystemTime(sampleTime, &local))
            snprintf(when, sizeof when, "Invalid time");
        else
            snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u.%03u", local.year, local.month, local.day,
                     local.hour, local.minute, local.second, local.milliseconds);
        KEM_LOG_SENT(RTP_CAT,
                     "RTP session %p: RTP sent to %s {padding=%c extension=%c marker=%c payload=%u seq#=%u "
                     "timestamp=%u ssrc=%u length=%u} sampleTime=%llu.%09lu (%s)",
                     (void*)s, remote, header->padding ? 'T' : 'F', header->extension ? 'T' : 'F',
                     header->marker ? 'T' : 'F', header->payloadType, header->sequenceNumber, header->timestamp,
                     header->ssrc, headerSize + payloadLength, (unsigned long long)(sampleTime / 1000000000),
                     (unsigned long)(sampleTime % 1000000000), when);
    }
    KemMutexUnlock(&s->lock);
done:
    KemDataBufferDestruct(&protectedPacket);
    // The allocator is given the same size that was requested, so headerSize must not change in
    // between.
    if (bytes != area)
        KemAllocatorDeallocate(s->allocator, bytes, headerSize);
    return ok;
}

void KemRtpSessionSendRtcpPacket(KemRtcpSession* rtcp, const KemString* packet)
{
    auto* s = reinterpret_cast<KemRtpSession*>(rtcp);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(KemStringGetCStr(packet));
    uint32_t length = KemStringGetLength(packet);
    KemDataBuffer protectedPacket;
    // The guard releases the lock on every exit, but this buffer has to be destructed by hand on
    // each early return as well as at the end.
    KemDataBufferConstruct(&protectedPacket, 0, s->allocator);
    // The RTCP session calls with the session's lock held (it shares it); taken again for
    // the SRTP session and the connections, which stop and restart change.
    KemMutexGuard guard(&s->lock);
    if (!s->srtpSession && MustProtect(s))
    {
        KEM_LOG_ERROR(RTP_CAT, "Unable to send RTCP packet in RTP session %p: no SRTP session", (void*)s);
        KemDataBufferDestruct(&protectedPacket);
        return;
    }
    if (s->srtpSession)
    {
        // The packet is one contiguous block, so data and length are simply redirected to the
        // encrypted copy. A failure drops the packet and does not fall back to the original bytes.
        if (!s->srtpSession->ops->encryptRtcp(s->srtpSession, data, length, &protectedPacket, s->allocator))
        {
            KEM_LOG_ERROR(RTP_CAT, "Unable to encrypt RTCP packet in RTP session %p", (void*)s);
            KemDataBufferDestruct(&protectedPacket);
            return;
        }
        data = protectedPacket.data;
        length = protectedPacket.length;
    }
    bool ok;
    // The same choice of route as for RTP, with component 2 and the RTCP connection and link.
    if (s->usesIce)
        ok = KemIceMediaStreamSend(&s->ice, 2, data, length);
    else if (!s->rtcpConnection)
    {
        KEM_LOG_ERROR(RTP_CAT, "SendRtcp invoked when RTCP destination is unspecified.");
        KemDataBufferDestruct(&protectedPacket);
        return;
    }
    else if (s->framing && s->rtcpLink && s->rtcpLink->hasFramer)
    {
        KemStreamFramer* f = KemRtpStreamFramerGetBase(&s->rtcpLink->framer);
        // The framer takes a list of pieces, so the single block is wrapped as a list of one.
        const KemStreamFramerBuffer piece = {data, length};
        ok = f->sendData(f, f->context, &piece, 1, true, &SendMsgOnConnection, s->rtcpConnection);
    }
    else
        ok = KemTransportConnectionSend(s->rtcpConnection, data, length);
    // The function returns nothing, so a failed send shows up only in the log and in the owner's
    // event, where the 1 in third place marks RTCP.
    if (!ok)
    {
        KEM_LOG_ERROR(RTP_CAT, "RTP session %p: error sending to RTCP socket", (void*)s);
        if (s->event)
            s->event(s, KEM_RTP_SESSION_SEND_FAILURE, 1, 1);
    }
    else if (KemLogMayWant(KemLogLevelSent, RTCP_CAT))
    {
        char remote[128];
        if (s->usesIce)
            RemoteText(KemIceMediaStreamGetConnection(&s->ice, 2), remote, sizeof remote);
        else
            RemoteText(s->rtcpConnection, remote, sizeof remote);
        const KemTime now = KemTimeGetCurrentMonotonicTime();
        // The length here is that of the bytes handed over for sending, after encryption if there
        // was any, unlike the RTP log line.
        KEM_LOG_SENT(RTCP_CAT, "RTCP sent [%u.%09u] to %s {length=%u}", (unsigned)(now / 1000000000),
                     (unsigned)(now % 1000000000), remote, length);
    }
    KemDataBufferDestruct(&protectedPacket);
}
