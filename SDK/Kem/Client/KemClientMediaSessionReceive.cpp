// Receive dispatch: the callbacks of the connections' RTP sessions. A received RTP packet
// becomes a payload map with its extension elements, feeds ABA and the rate trackers and goes
// to the receiver of its source; received RTCP feedback and reports go to the senders,
// receivers and ABA; transport results mark a connection ready.
#include <cstring>

#include "Client/KemClientMediaSession.h"
#include "Client/KemClientMediaSessionBitRate.h"
#include "Client/KemClientMediaSessionSend.h"
#include "Client/KemClientMediaSessionSources.h"
#include "Client/KemClientReceiver.h"
#include "Client/KemClientSender.h"
#include "Client/KemMediaConnection.h"
#include "Os/KemLog.h"
#include "Transport/KemSocket.h"

namespace
{
#define CLIENT_CAT KemClientMediaSessionGetLogCategory()
// Feedback about sources this side sends is logged under the sender's category. The rest of the
// receive path logs under the session's own category.
#define SENDER_CAT KemClientMediaSessionGetSenderLogCategory()

// Reads the clock of the session's timer service. It stands in for the arrival time of a packet
// that carries none and is the time at which the receive rate is sampled for ABA.
KemTime Now(KemClientMediaSession* s) { return KemTimerManagerGetCurrentTime(s->videoSettings.timerService); }

// Copies an item's bytes when it is at least n long.
bool ReadItem(const KemMediaPayload* map, uint32_t code, void* out, uint32_t n)
{
    // A missing item and one that is too short both give false with out untouched, so the caller
    // cannot tell them apart. A longer item is accepted and only its first n bytes are copied.
    const KemKeyedDataBuffer* item = KemMediaPayloadFind(map, code);
    if (!item || item->data.length < n)
        return false;
    memcpy(out, item->data.data, n);
    return true;
}

// Runs fn inside the gate; false (fn not run) when the gate is closing.
template <class F>
bool InGate(KemClientMediaSession* s, F fn)
{
    // Enter and Leave must stay paired around fn. The hook pointers are tested inside the lambdas
    // passed here, so both the test and the call of the hook happen while the gate is held.
    if (!KemSessionEntryGateEnter(&s->gate))
        return false;
    fn();
    KemSessionEntryGateLeave(&s->gate);
    return true;
}

// Expands one NACK entry into the lost sequence numbers and offers each to the nackReceived hook
// first. Only numbers the hook does not claim go to the sender. The lookup hands over a reference
// to the sender, which is released once after the loop, also when the loop ends early.
void HandleNack(KemClientMediaSession* s, const KemRtcpRtpfbGenericNack* nack)
{
    bool secondary = false;
    KemClientSender* sender = KemClientMediaSessionFindPrimarySender(s, nack->mediaSsrc, &secondary);
    if (!sender)
    {
        // A null sender has two causes, and the lookup tells them apart through secondary: the id
        // is a source's secondary id, or nobody sends under it. Neither is answered.
        if (secondary)
            KEM_LOG_WARNING(SENDER_CAT, "Received RTP FB NACK for secondary source %lu", (unsigned long)nack->mediaSsrc);
        else
            KEM_LOG_WARNING(SENDER_CAT, "Received RTP FB NACK for unknown source %lu", (unsigned long)nack->mediaSsrc);
        return;
    }
    // The array has room for the worst case: the packet id itself plus the sixteen that the bit
    // mask can name.
    uint16_t sequence[17];
    const uint32_t count = KemClientMediaSessionNackSequenceNumbers(nack->pid, nack->blp, sequence);
    for (uint32_t i = 0; i < count; ++i)
    {
        // Reset for each number, so that a hook which handled one loss does not suppress the
        // sender's own handling of the next. With no hook installed it stays false and the sender
        // processes the loss.
        bool handled = false;
        if (!InGate(s, [&] {
                if (s->hooks.nackReceived)
                    handled = s->hooks.nackReceived(s, nack->mediaSsrc, sequence[i], s->userData);
            }))
            break;
        if (!handled)
            KemClientSenderProcessNack(sender, sequence[i]);
    }
    KemClientSenderRelease(sender);
}

// One FIR can name several sources, so each entry has its own lookup, hook call and release. An
// entry for an unknown or secondary source is logged and skipped, and the remaining entries are
// still served.
void HandleFir(KemClientMediaSession* s, const KemRtcpPsfbFir* fir)
{
    for (uint32_t i = 0; i < KemVector_KemRtcpPsfbFirEntrySize(&fir->entries); ++i)
    {
        const KemRtcpPsfbFirEntry* entry = KemVector_KemRtcpPsfbFirEntryAt(&fir->entries, i);
        bool secondary = false;
        KemClientSender* sender = KemClientMediaSessionFindPrimarySender(s, entry->ssrc, &secondary);
        if (!sender)
        {
            if (secondary)
                KEM_LOG_WARNING(SENDER_CAT, "Received PSFB FIR for secondary source %lu", (unsigned long)entry->ssrc);
            else
                KEM_LOG_WARNING(SENDER_CAT, "Received PSFB FIR for unknown source %lu", (unsigned long)entry->ssrc);
            continue;
        }
        bool handled = false;
        if (!InGate(s, [&] {
                if (s->hooks.firReceived)
                    handled = s->hooks.firReceived(s, entry->ssrc, s->userData);
            }))
        {
            // The break skips the release at the end of the loop body, so the reference has to be
            // given back here. A closing gate also ends the work on the remaining entries.
            KemClientSenderRelease(sender);
            break;
        }
        // The entry's sequence number goes along because RTCP uses it to tell a repeated FIR
        // command from a new one.
        if (!handled)
            KemClientSenderProcessFir(sender, entry->sequenceNumber);
        KemClientSenderRelease(sender);
    }
}

// A sender report carries two things: the reporter's own sending data, which goes to the receiver
// of that source, and report blocks about what it received from others, which go to the senders
// here.
void HandleSenderReport(KemClientMediaSession* s, const KemRtcpSr* sr)
{
    bool secondary = false;
    KemClientReceiver* receiver = KemClientMediaSessionFindPrimaryReceiver(s, sr->ssrc, &secondary);
    if (receiver)
    {
        KemClientReceiverProcessSenderReport(receiver, sr);
        KemClientReceiverRelease(receiver);
    }
    // Runs whether or not a receiver was found, since the blocks describe this side's senders and
    // do not depend on knowing the reporter as a source.
    KemClientMediaSessionProcessReportBlocks(s, &sr->reportBlocks, sr->ssrc);
}

} // namespace

uint32_t KemClientMediaSessionNackSequenceNumbers(uint16_t pid, uint16_t blp, uint16_t out[17])
{
    // Bit k-1 of blp stands for packet pid + k. With pid 65534 and blp 0x0005, bits 0 and 2 are
    // set, so k is 1 and 3 and out becomes 65534, 65535, 1 with a result of 3. The result is at
    // least 1, as pid itself is always written.
    uint32_t n = 0;
    out[n++] = pid;
    for (uint32_t k = 1; k <= 16; ++k)
        if (blp & (1u << (k - 1)))
            out[n++] = (uint16_t)(pid + k); // wraps from 65535 to 0
    return n;
}

// Returns false only when an extension of the known profile fails to parse. A packet with no
// extension, or with another profile, gives true and adds nothing to map, so true does not mean
// that elements were found.
bool ParseExtensionHeader(const KemRtpHeader* header, KemMediaConnection* connection, KemMediaPayload* map)
{
    if (!header->extension)
    {
        KEM_LOG_INFO(CLIENT_CAT, "RTP packet seq=%d ts=%lu from source %lu: no extension header.",
                     header->sequenceNumber, (unsigned long)header->timestamp, (unsigned long)header->ssrc);
        return true;
    }
    // 0xBEDE is the profile value that marks the one-byte form of RTP header extensions. Other
    // profiles are logged and left unparsed.
    if (header->extensionProfile != 0xBEDE)
    {
        KEM_LOG_INFO(CLIENT_CAT, "RTP packet seq=%d ts=%lu from source %lu: extension header has unknown type %x.",
                     header->sequenceNumber, (unsigned long)header->timestamp, (unsigned long)header->ssrc,
                     header->extensionProfile);
        return true;
    }
    // The parser is the connection's, filled once when it was built and only read here.
    KemRtpExtensionHeaderParser* parser = &connection->extensionParser;
    // The header is const here, so the parser works on a local buffer made from its extension
    // data. That buffer is destructed before the result is tested, which covers both outcomes.
    KemDataBuffer data;
    KemDataBufferConstructCopy(&data, &header->extensionData);
    const bool parsed = KemRtpExtensionHeaderParserParseExtension(parser, &data, map);
    KemDataBufferDestruct(&data);
    if (!parsed)
    {
        KEM_LOG_INFO(CLIENT_CAT, "RTP packet seq=%d ts=%lu from source %lu: unable to parse extension header.",
                     header->sequenceNumber, (unsigned long)header->timestamp, (unsigned long)header->ssrc);
        return false;
    }
    return true;
}

// Builds the map that travels with a received packet: first the packet bytes as one item, then the
// header extension elements. On true the caller owns map and must destruct it. On false map is not
// constructed and must not be destructed.
bool KemMediaPayloadConstructFromPayload(KemMediaPayload* map, const KemRtpHeader* header,
                                         const KemDataBuffer* payload, KemMediaConnection* connection,
                                         KemAllocator* allocator)
{
    if (!KemMediaPayloadConstruct(map, allocator))
    {
        KEM_LOG_ERROR(CLIENT_CAT, "%s: Unable to construct media payload for received packet",
                      "KemMediaPayloadConstructFromPayload");
        return false;
    }
    KemKeyedDataBuffer packet;
    KemKeyedDataBufferConstructShared(&packet, KEM_MEDIA_PAYLOAD_CODE_PACKET, payload);
    if (!KemMediaPayloadInsert(map, &packet))
    {
        KEM_LOG_ERROR(CLIENT_CAT, "%s: Unable to insert media description for received packet",
                      "KemMediaPayloadConstructFromPayload");
        // The local item is destructed on both paths once the insert has been tried. On this path
        // map goes as well, because the caller will not clean it up after a false result.
        KemKeyedDataBufferDestruct(&packet);
        KemMediaPayloadDestruct(map);
        return false;
    }
    KemKeyedDataBufferDestruct(&packet);
    // The parse result is deliberately not passed on: a bad or missing extension costs only the
    // extension elements, and the media in the packet is still delivered. Without a connection
    // there is no parser, so the step is left out.
    if (connection)
        ParseExtensionHeader(header, connection, map);
    return true;
}

void KemClientMediaSessionOnRtpReceived(KemRtpSession* rtpSession, const KemRtpHeader* header,
                                        const KemDataBuffer* payload, bool verdict,
                                        const KemSocketListenerPacketInfo* receiveInfo)
{
    KemMediaConnection* c = KemMediaConnectionFromRtpSession(rtpSession);
    KemClientMediaSession* s = c ? c->session : nullptr;
    if (!s)
        return;
    // A first guess taken from the connection. It is replaced below by the type of the receiver's
    // source, which can differ when one connection carries more than one type.
    uint32_t type = KemMediaConnectionGetMediaType(c);
    // Counts the packet as it weighs on the network, in bits. A payload of 1000 bytes behind a
    // 12-byte header gives 8 * (1012 + KEM_CLIENT_IP_UDP_OVERHEAD).
    const uint32_t bits = 8u * (payload->length + KemRtpHeaderGetSize(header) + KEM_CLIENT_IP_UDP_OVERHEAD);
    // INT64_MAX in the header means that no receive time was recorded, and the current time is
    // used instead. The same arrival value then feeds both rate trackers and ABA, so they agree on
    // when the packet came.
    const KemTime arrival = header->time != INT64_MAX ? header->time : Now(s);
    KemMediaConnectionCountReceivedPacket(c);

    KemMediaPayload map;
    if (!KemMediaPayloadConstructFromPayload(&map, header, payload, c, s->allocator))
        return;
    KemRateTrackerUpdate(KemMediaConnectionGetReceivedBitRate(c), bits, arrival);

    uint32_t tfr[2];
    // ABA hears only of packets that carry the TFRC element. The session sequence number is
    // optional, and its absence is passed on as a null pointer and not as zero, since zero could
    // be a real number.
    if (ReadItem(&map, KEM_MEDIA_PAYLOAD_CODE_TFRC, tfr, sizeof(tfr)))
    {
        const KemAbaTfr values = {tfr[0], tfr[1]};
        uint32_t ssq = 0;
        const bool hasSsq = ReadItem(&map, KEM_MEDIA_PAYLOAD_CODE_SESSION_SEQUENCE, &ssq, sizeof(ssq));
        const uint32_t rate = KemRateTrackerGetRateAtTime(&s->receiveTracker, Now(s));
        KemAbaRtpPacketReceived(&s->aba, &values, hasSsq ? &ssq : nullptr, arrival, rate, receiveInfo,
                                KemMediaConnectionGetMediaType(c));
    }

    bool consumed = false;
    // The observer sees the packet before any receiver and can consume it, which keeps it from the
    // receivers but not from the tracker update at the end. A closing gate ends the processing
    // here, so map must be destructed before returning.
    if (!InGate(s, [&] {
            if (s->hooks.rtpObserver)
                consumed = s->hooks.rtpObserver(s, header, payload, verdict, s->userData);
        }))
    {
        KemMediaPayloadDestruct(&map);
        return;
    }

    if (!consumed)
    {
        KemClientReceiver* receiver = KemClientMediaSessionFindReceiver(s, header->ssrc);
        if (!receiver)
        {
            // The hook gets one chance to set up a receiver for a new source. If it returns true
            // the lookup is repeated, so the very packet that announced the source is delivered
            // and not lost. If the hook declines or the gate is closing, receiver stays null and
            // the packet is logged as unknown.
            InGate(s, [&] {
                if (s->hooks.unknownSource &&
                    s->hooks.unknownSource(s, header->ssrc, type, header->payloadType, s->userData))
                    receiver = KemClientMediaSessionFindReceiver(s, header->ssrc);
            });
        }
        if (!receiver)
        {
            KEM_LOG_WARNING(CLIENT_CAT, "Packet received for unknown source ID %lu", (unsigned long)header->ssrc);
        }
        else
        {
            type = receiver->source.type;
            KemClientMediaSessionUpdateDecoderLruCache(s, receiver);
            // The receiver gets map by pointer while this function keeps ownership: map is
            // destructed at the end on every path that reaches it.
            KemClientReceiverReceivePacket(receiver, header, &map);
            KemClientReceiverRelease(receiver);
        }
    }
    // Unknown and consumed packets are counted too, under the connection's type, because they used
    // bandwidth all the same.
    KemClientMediaSessionUpdateTracker(s, type, KemClientMediaSessionTrackerReceived, bits, arrival);
    KemMediaPayloadDestruct(&map);
}

// Acts on the subpacket first and shows it to the observer last, so the observer finds the
// senders, receivers and ABA already updated. It returns true in every case, also when there is no
// session or no subpacket.
bool KemClientMediaSessionOnRtcpReceived(KemRtpSession* rtpSession, const KemRtcpSubpacket* subpacket)
{
    KemClientMediaSession* s = KemClientMediaSessionOf(rtpSession);
    if (!s || !subpacket)
        return true;
    switch (subpacket->packetType)
    {
    // The format has to be checked before a member such as nack or oldAbafb is read, since it
    // tells which layout the subpacket holds.
    case KemRtcpTypeRtpfb:
        if (subpacket->feedback.fmt == KemRtcpRtpfbFmtGenericNack)
        {
            HandleNack(s, &subpacket->nack);
        }
        else if (subpacket->feedback.fmt == KemRtcpRtpfbFmtOldAbafb)
        {
            const KemRtcpRtpfbOldAbafb* f = &subpacket->oldAbafb;
            const KemAbaOldFeedback feedback = {f->timestamp, f->delay, f->bandwidth};
            KemAbaOldFeedbackReceived(&s->aba, &feedback);
            // New feedback can change the bandwidth estimate, so the share of each stream is
            // worked out again straight after ABA has taken it in.
            KemBandwidthReallocation(s);
        }
        break;
    case KemRtcpTypePsfb:
        if (subpacket->feedback.fmt == KemRtcpPsfbFmtFir)
        {
            HandleFir(s, &subpacket->fir);
        }
        else if (subpacket->feedback.fmt == KemRtcpPsfbFmtAfb)
        {
            if (subpacket->afb.afbSubtype == KemRtcpAfbSubtypeAbafb)
            {
                const KemRtcpPsfbAfbAbafb* f = &subpacket->abafb;
                const KemAbaFeedback feedback = {f->timestamp, f->delay,  f->rate, f->loss, f->abaRate,
                                                 f->averageDelayDifference, f->averageArrivalDifference};
                KemAbaFeedbackReceived(&s->aba, &feedback);
                KemBandwidthReallocation(s);
            }
            else if (subpacket->afb.afbSubtype == KemRtcpAfbSubtypeAlbr)
            {
                // The rate and its valid flag change together under ABA's lock, so a reader
                // holding that lock cannot see the flag without the matching rate.
                KemMutexLock(&s->aba.lock);
                s->aba.sendRate = subpacket->albr.bitrate;
                s->aba.sendRateValid = 1;
                KemMutexUnlock(&s->aba.lock);
            }
        }
        break;
    case KemRtcpTypeSr:
        HandleSenderReport(s, &subpacket->sr);
        break;
    case KemRtcpTypeRr:
        KemClientMediaSessionProcessReportBlocks(s, &subpacket->rr.reportBlocks, subpacket->rr.ssrc);
        break;
    default:
        break; // SDES, BYE, APP and other feedback change nothing here
    }
    KemMediaConnection* c = KemMediaConnectionFromRtpSession(rtpSession);
    // Without a connection the type is KEM_CLIENT_MEDIA_TYPES, one past the last valid index. An
    // observer must check the range before using it to index.
    const uint32_t type = c ? KemMediaConnectionGetMediaType(c) : KEM_CLIENT_MEDIA_TYPES;
    InGate(s, [&] {
        if (s->hooks.rtcpObserver)
            s->hooks.rtcpObserver(s, type, subpacket, s->userData);
    });
    return true;
}

// Serves both sender and receiver reports. Each block names one of this side's sources, and
// reporterSsrc says who measured it. Blocks for unknown or secondary sources are passed over
// without a log, and an empty list does nothing.
void KemClientMediaSessionProcessReportBlocks(KemClientMediaSession* session,
                                              const KemVector_KemRtcpReportBlock* blocks, uint32_t reporterSsrc)
{
    for (uint32_t i = 0; i < KemVector_KemRtcpReportBlockSize(blocks); ++i)
    {
        const KemRtcpReportBlock* block = KemVector_KemRtcpReportBlockAt(blocks, i);
        bool secondary = false;
        KemClientSender* sender = KemClientMediaSessionFindPrimarySender(session, block->ssrc, &secondary);
        if (!sender)
            continue;
        KemClientSenderProcessReceiverReport(sender, reporterSsrc, block);
        KemClientSenderRelease(sender);
    }
}

void KemClientMediaSessionOnTransportEvent(KemRtpSession* rtpSession, uint32_t status, uint32_t component,
                                          uint32_t flag)
{
    KemClientMediaSession* s = KemClientMediaSessionOf(rtpSession);
    if (!s)
        return;
    // The status is handed to the hook as its name and not as a number. Nothing here changes the
    // connection's ready state; that is done when the connectivity checks complete.
    InGate(s, [&] {
        if (s->hooks.transportStatus)
            s->hooks.transportStatus(s, KemSocketStatusGetName((KemSocketStatus)status), component, flag,
                                     s->userData);
    });
}

void KemClientMediaSessionOnGatheringComplete(KemRtpSession* rtpSession, bool)
{
    KemMediaConnection* c = rtpSession ? KemMediaConnectionFromRtpSession(rtpSession) : nullptr;
    // The local parameters are refreshed once gathering has ended, so that they reflect its
    // result. The connectivity callback refreshes them again on success.
    if (c)
        KemMediaConnectionUpdateLocalParameters(c);
}

void KemClientMediaSessionOnConnectivityComplete(KemRtpSession* rtpSession, bool success)
{
    KemMediaConnection* c = rtpSession ? KemMediaConnectionFromRtpSession(rtpSession) : nullptr;
    KemClientMediaSession* s = c ? c->session : nullptr;
    if (!s)
        return;
    if (!success)
    {
        // A failed check never makes the connection ready, whether or not anyone listens.
        KemMediaConnectionSetReady(c, false);
        if (s->hooks.connectionFailed)
            s->hooks.connectionFailed(s, KemClientMediaSessionGetConnectionType(s, rtpSession), s->userData);
        else
            KEM_LOG_WARNING(CLIENT_CAT, "%s connection failed its connectivity checks",
                            KemMediaTypeToString(KemMediaConnectionGetMediaType(c)));
        return;
    }
    // The receive buffer is only ever raised. With a minimum of 65536, a size of 8192 becomes
    // 65536 while 131072 stays as it is. If the current size cannot be read, it is left alone.
    uint32_t size = 0;
    if (KemRtpSessionGetRtpReceiveBufferSize(rtpSession, &size) && size < s->minReceiveBufferSize)
        KemRtpSessionSetRtpReceiveBufferSize(rtpSession, s->minReceiveBufferSize);
    const uint32_t type = KemMediaConnectionGetMediaType(c);
    // Entry 3 of a type's precedence row is the one applied to RTCP. The value -1 means not
    // configured and leaves the session's RTCP precedence unchanged.
    if (type < KEM_CLIENT_MEDIA_TYPES && s->precedence[type][3] != -1)
        KemRtpSessionSetRtcpPrecedence(rtpSession, s->precedence[type][3]);
    // The buffer size and precedence are set before this line, so a connection is already
    // configured when it is marked ready.
    KemMediaConnectionSetReady(c, true);
    KemMediaConnectionUpdateLocalParameters(c);
}

// Compares RTP sessions by address and accepts only a connection that has its remote parameters.
// When none matches, the result is KEM_CLIENT_MEDIA_TYPE_ALL, which is not a valid index into the
// per-type arrays.
uint32_t KemClientMediaSessionGetConnectionType(KemClientMediaSession* session, KemRtpSession* rtpSession)
{
    for (uint32_t t = 0; t < KEM_CLIENT_MEDIA_TYPES; ++t)
    {
        KemMediaConnection* c = session->connections[t];
        if (c && KemMediaConnectionGetRtpSession(c) == rtpSession && KemMediaConnectionHasRemoteParameters(c))
            return KemMediaConnectionGetMediaType(c);
    }
    return KEM_CLIENT_MEDIA_TYPE_ALL;
}

bool KemClientMediaSessionSendAbaFeedback(void* session, uint32_t sendTime, uint32_t zero, uint32_t receiveRate,
                                          uint32_t loss, uint32_t abaRate, int32_t delayDifference,
                                          uint32_t arrivalDifference, uint32_t mode)
{
    KemClientMediaSession* s = static_cast<KemClientMediaSession*>(session);
    KemMediaConnection* c = nullptr;
    // Feedback covers the session as a whole, so one connection is enough to carry it: the loop
    // stops at the lowest media type that has one. With no connection at all the result is false
    // and nothing is sent.
    for (uint32_t t = 0; t < KEM_CLIENT_MEDIA_TYPES && !c; ++t)
        c = s->connections[t];
    if (!c)
        return false;
    KemRtcpSession* rtcp = KemMediaConnectionGetRtcpSession(c);
    // The mode picks the message format, and the formats carry different amounts. The old form
    // leaves out both difference values, the ALBR form sends abaRate alone, and any other mode
    // sends the full set.
    switch (mode)
    {
    case KEM_CLIENT_ABA_FEEDBACK_OLD:
        return KemRtcpSessionSendOldAbaFeedback(rtcp, sendTime, zero, receiveRate, loss, abaRate);
    case KEM_CLIENT_ABA_FEEDBACK_ALBR:
        return KemRtcpSessionSendAvailableLinkBitrate(rtcp, abaRate);
    default:
        return KemRtcpSessionSendAbaFeedback(rtcp, sendTime, zero, receiveRate, loss, abaRate, delayDifference,
                                             arrivalDifference);
    }
}
