// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Client/KemClientMediaSessionSend.h"

#include "Client/KemClientMediaSession.h"
#include "Client/KemClientMediaSessionSources.h"
#include "Client/KemClientSender.h"
#include "Client/KemMediaConnection.h"
#include "Os/KemLog.h"
#include "Os/KemTimer.h"
#include "Rtp/KemUlpFecRtp.h"

namespace
{

// As a capture or send time this marks a retransmission: such a packet goes out at high priority,
// is not counted as newly offered and is recorded as retransmitted when it leaves.
const KemTime kNoTime = INT64_MAX;

int SenderCategory() { return KemClientMediaSessionGetSenderLogCategory(); }

KemTime SessionNow(KemClientMediaSession* session)
{
    KemTimerManager* manager = session->videoSettings.timerService;
    // Falls back to the monotonic clock when the session has no timer service, so a time is
    // available in either case.
    return KemClockNow(manager ? KemTimerManagerGetClock(manager) : KemClockGetMonotonic());
}

const char* YesNo(bool value) { return value ? "TRUE" : "FALSE"; }

// A FEC packet travels on the source's secondary id with the one FEC packet to encode.
bool IsFecPacket(const KemClientSender* sender, bool hasFecList, uint32_t ssrc)
{
    // The list alone is not enough, because media packets can carry one too. Only the secondary id
    // together with a list marks the packet that still has to be encoded.
    return hasFecList && sender->source.hasSecondaryId && ssrc == sender->source.secondaryId;
}

// The slot's tracker, or null (a type without trackers, or the slots stopped).
KemRateTracker* Tracker(KemClientMediaSession* session, uint32_t type, uint32_t index)
{
    // After the slots have stopped every lookup gives null, the session total included, and
    // updates and reads through it turn into no-ops and zeros. The acquire pairs with the release
    // store in the stop and flush functions.
    if (session->slotsStopped.load(std::memory_order_acquire))
        return nullptr;
    // A type or index out of range selects the session-wide total. Callers rely on this by passing
    // KEM_CLIENT_MEDIA_TYPE_ALL with index 0 to reach it.
    if (type >= KEM_CLIENT_MEDIA_TYPES || index >= KemClientMediaSessionTrackerCount)
        return &session->totalSentTracker;
    KemClientMediaSessionMediaSlot* slot = &session->slots[type];
    return slot->constructed ? &slot->trackers[index] : nullptr;
}

// The shaper of a slot that has a working one.
KemRateShaper* Shaper(KemClientMediaSession* session, uint32_t type)
{
    if (type >= KEM_CLIENT_MEDIA_TYPES)
        return nullptr;
    KemClientMediaSessionMediaSlot* slot = &session->slots[type];
    // Both levels are tested, as a slot can be constructed while its shaper is not. Callers then
    // treat null as no shaper and do nothing.
    return slot->constructed && slot->shaper.constructed ? &slot->shaper : nullptr;
}

// The sender's own lock guards its statistics. It is separate from the session's senderLock, which
// guards the queue bookkeeping.
void AddSentOctets(KemClientSender* sender, uint32_t octets, bool direct)
{
    KemMutexGuard guard(&sender->lock);
    sender->statistics.octetsSent += octets;
    if (direct)
        sender->statistics.bytesSentDirect += octets;
}

} // namespace

// The null result also protects callers that index per-type arrays: a non-null connection proves
// that mediaType is in range.
KemMediaConnection* KemClientMediaSessionGetSendConnection(KemClientMediaSession* session, uint32_t mediaType)
{
    if (!session || mediaType >= KEM_CLIENT_MEDIA_TYPES)
        return nullptr;
    KemMediaConnection* connection = session->connections[mediaType];
    // Application data shares the video connection when it has none of its own.
    if (!connection && mediaType == KEM_CLIENT_MEDIA_TYPE_APPLICATION)
        connection = session->connections[KEM_CLIENT_MEDIA_TYPE_VIDEO];
    return connection;
}

// Audio goes straight to the connection, while the other types are wrapped in a packet object and
// handed to the shaper, which sends them later through KemClientMediaSessionSendShaped or gives
// them up through KemClientMediaSessionDropShaped. The result is 0 when nothing was accepted for
// lack of a connection, sender or memory.
uint32_t KemClientMediaSessionSend(KemClientMediaSession* session, uint32_t mediaType, const KemRtpHeader* header,
                                   const KemDataBuffer* extensionData, const KemDataBuffer* payload,
                                   const KemVector_KemUlpFecPacketRef* fecList, KemTime captureTime, bool intra,
                                   uint32_t precedenceClass, uint32_t dropCategory, uint16_t realSequenceNumber)
{
    if (!session || !header || !payload)
        return 0;
    // A retransmission already comes late, so it takes the high priority queue. Packets with a
    // capture time are ordinary media and take the normal one.
    const uint32_t priority = captureTime == kNoTime ? KemRateShaperPriorityHigh : KemRateShaperPriorityNorm;
    const KemTime now = SessionNow(session);
    const uint32_t size = payload->length + KemRtpHeaderGetSize(header) + KEM_CLIENT_IP_UDP_OVERHEAD;
    KemMediaConnection* connection = KemClientMediaSessionGetSendConnection(session, mediaType);
    if (!connection)
    {
        if (mediaType == KEM_CLIENT_MEDIA_TYPE_APPLICATION)
            KEM_LOG_DEBUG(SenderCategory(), "Media connection not found for source type %u", mediaType);
        return 0;
    }
    // The lookup gives a reference that must be released on every path from here on, including the
    // early return when the packet cannot be made.
    KemClientSender* sender = KemClientMediaSessionFindSender(session, header->ssrc);
    if (!sender)
        return 0;
    // Retransmissions are left out, so the offered rate shows what the encoders produce and does
    // not count the same media twice.
    if (captureTime != kNoTime)
        KemClientMediaSessionUpdateTracker(session, mediaType, KemClientMediaSessionTrackerOffered, size * 8, now);
    // Indexing by mediaType is within bounds because a connection was found above. An unknown
    // precedence class gives -1, the value for no precedence.
    const int32_t precedence =
        precedenceClass < KEM_CLIENT_PRECEDENCE_CLASSES ? session->precedence[mediaType][precedenceClass] : -1;

    uint32_t result = 0;
    if (mediaType == KEM_CLIENT_MEDIA_TYPE_AUDIO)
    {
        AddSentOctets(sender, size - KEM_CLIENT_IP_UDP_OVERHEAD, true);
        // The connection only rewrites the media header inside the shared FEC packets.
        const uint32_t bytes = KemMediaConnectionSendRtp(connection, header, extensionData, payload, captureTime,
                                                         precedence, &session->aba,
                                                         const_cast<KemVector_KemUlpFecPacketRef*>(fecList));
        // The clock is read again, because the send has taken place since now was sampled and the
        // trackers should see the time at which the bytes left.
        if (bytes > 0)
            KemClientMediaSessionCountSent(session, bytes * 8, mediaType, priority, SessionNow(session));
        result = bytes;
    }
    else
    {
        // The packet object holds what the later send needs, since this call will have returned by
        // the time the shaper lets it go. From here until the shaper accepts it, this function
        // owns it.
        KemMediaConnectionPacket* packet =
            KemMediaConnectionPacketNew(connection, mediaType, header, extensionData, payload, fecList, captureTime,
                                        precedence, intra, realSequenceNumber, session->allocator);
        if (!packet)
        {
            KemClientSenderRelease(sender);
            return 0;
        }
        bool queued = false;
        {
            // Under the lock so that the shaper's callbacks cannot undo the bookkeeping before
            // it is done.
            KemMutexGuard guard(&session->senderLock);
            const bool isFec = IsFecPacket(sender, fecList != nullptr, header->ssrc);
            queued = KemClientMediaSessionFeedSlot(session, mediaType, packet, size, header->timestamp,
                                                   realSequenceNumber, priority, dropCategory, header->ssrc);
            // Once queued, the packet belongs to the shaper, so the bookkeeping uses the sender
            // and this function's own arguments and does not read the packet. The shaper callbacks
            // take the same lock before they note the packet as dequeued, so queued is recorded
            // before dequeued.
            if (queued)
                KemClientSenderNoteQueued(sender, realSequenceNumber, intra, isFec);
        }
        if (!queued)
        {
            // A refused packet gets no shaper callback, so it has to be deleted and counted as
            // dropped here.
            KemMediaConnectionPacketDelete(packet);
            KemClientSenderNoteDropped(sender);
        }
        // For shaped types this is the computed size and not a count of bytes sent, as the sending
        // happens later. A payload of 1000 bytes behind a 12-byte header gives 1012 plus the IP
        // and UDP overhead.
        result = size;
    }
    KemClientSenderRelease(sender);
    return result;
}

// Shaper callback for a packet whose turn has come. It owns the packet from here and deletes it on
// every path, so the shaper must not use the owner pointer afterwards. The result tells whether
// the packet really went out.
bool KemClientMediaSessionSendShaped(void* context, void* owner, uint32_t queueIndex, uint32_t)
{
    KemClientMediaSession* session = (KemClientMediaSession*)context;
    KemMediaConnectionPacket* packet = (KemMediaConnectionPacket*)owner;
    KemMediaConnection* connection = packet->connection;
    const bool enabled = KemMediaConnectionIsEnabled(connection);
    // The sender is looked up again by id because it may have been removed while the packet was
    // waiting in the queue. The packet is then discarded.
    KemClientSender* sender = KemClientMediaSessionFindSender(session, packet->ssrc);
    if (!sender)
    {
        KEM_LOG_INFO(SenderCategory(), "Failed to find client sender when sending queued RTP packet (ssrc: %d)",
                     (int)packet->header.ssrc);
        KemMediaConnectionPacketDelete(packet);
        return false;
    }
    // Worked out before the send, because encoding the FEC packet clears hasFecList and the answer
    // would then be different.
    const bool isFec = IsFecPacket(sender, packet->hasFecList != 0, packet->ssrc);
    if (enabled)
        KEM_LOG_SENT(SenderCategory(), "Shaper sending RTP packet seq %u (realseq %u) ssrc %u: isIntra=%s; isFec=%s",
                     packet->header.sequenceNumber, packet->sequenceNumber, packet->ssrc, YesNo(packet->isIntra),
                     YesNo(isFec));
    else
        KEM_LOG_DEBUG(SenderCategory(),
                      "Connection not enabled: not sending RTP packet seq %u (realseq %u) ssrc %u: isIntra=%s; "
                      "isFec=%s",
                      packet->header.sequenceNumber, packet->sequenceNumber, packet->ssrc, YesNo(packet->isIntra),
                      YesNo(isFec));
    {
        // The packet has left the queue whether or not it can be sent, so this is noted for a
        // disabled connection too. Otherwise the sender would go on counting a packet that is no
        // longer queued. The lock is let go before the send.
        KemMutexGuard guard(&session->senderLock);
        KemClientSenderNoteDequeued(sender, packet->sequenceNumber, packet->isIntra != 0, isFec, 0);
    }
    bool sent = false;
    if (enabled)
        sent = SendRtpPacket_(packet, session, sender, connection, queueIndex, SessionNow(session),
                              packet->sequenceNumber, isFec);
    // A disabled connection and a failed send both end here as a drop.
    if (!sent)
        KemClientSenderNoteDropped(sender);
    KemClientSenderRelease(sender);
    KemMediaConnectionPacketDelete(packet);
    return sent;
}

// Shaper callback for a packet that is shed and not sent. It undoes the queued bookkeeping, counts
// the drop and deletes the packet, which must happen exactly once on each path.
void KemClientMediaSessionDropShaped(void* context, void* owner)
{
    KemClientMediaSession* session = (KemClientMediaSession*)context;
    KemMediaConnectionPacket* packet = (KemMediaConnectionPacket*)owner;
    // While the session is being destroyed its senders are not looked up, and only the packet's
    // memory is given back.
    if (session->destroying.load(std::memory_order_acquire))
    {
        KemMediaConnectionPacketDelete(packet);
        return;
    }
    KemClientSender* sender = KemClientMediaSessionFindSender(session, packet->ssrc);
    if (sender)
    {
        const bool isFec = IsFecPacket(sender, packet->hasFecList != 0, packet->ssrc);
        KEM_LOG_DEBUG(SenderCategory(), "Shaper dropped RTP packet seq %u (realseq %u) ssrc %u: isIntra=%s; isFec=%s",
                      packet->header.sequenceNumber, packet->sequenceNumber, packet->ssrc, YesNo(packet->isIntra),
                      YesNo(isFec));
        {
            KemMutexGuard guard(&session->senderLock);
            // Same bookkeeping as on the send path, under the same lock, so each queued packet is
            // taken off the sender's account once, whichever callback it meets.
            KemClientSenderNoteDequeued(sender, packet->sequenceNumber, packet->isIntra != 0, isFec, 0);
        }
        KemClientSenderNoteDropped(sender);
        KemClientSenderRelease(sender);
    }
    else
        KEM_LOG_DEBUG(SenderCategory(),
                      "Shaper dropped RTP packet seq %u (realseq %u) ssrc %u: send stream not found",
                      packet->header.sequenceNumber, packet->sequenceNumber, packet->ssrc);
    KemMediaConnectionPacketDelete(packet);
}

// Sends one dequeued packet: it notes the picture and retransmission times, encodes a FEC packet
// if this is one, passes the result to the connection and counts the bytes. It neither deletes the
// packet nor releases the sender; both stay with the caller, also on failure.
bool SendRtpPacket_(KemMediaConnectionPacket* packet, KemClientMediaSession* session, KemClientSender* sender,
                    KemMediaConnection* connection, uint32_t queueIndex, KemTime now, uint16_t realSequenceNumber,
                    bool isFec)
{
    if (packet->isIntra)
    {
        // FIRs that arrive right after an intra picture left are answered by it.
        KemMutexGuard guard(&sender->lock);
        sender->lastFirTime = now;
    }
    // No send time marks a retransmission. It is recorded under the real sequence number, which
    // can differ from the one in the header.
    if (packet->sendTime == kNoTime)
        KemClientSenderMarkRetransmitted(sender, realSequenceNumber, now);
    if (isFec)
    {
        // Encoded only now: a FEC packet the shaper sheds costs no encoding.
        KemSharedPtr* ref = KemVector_KemUlpFecPacketRefAt(&packet->fecList, 0);
        // An empty list gives a null entry, which is treated like a failed encoding: the packet is
        // logged and reported as not sent.
        const KemUlpFecPacket* fec = ref ? (const KemUlpFecPacket*)ref->object : nullptr;
        if (!fec || !KemUlpFecPacketEncode(fec, &packet->payload, sender->allocator))
        {
            KEM_LOG_ERROR(SenderCategory(), "Failed to encode FEC packet seq %u ssrc %u",
                          packet->header.sequenceNumber, packet->ssrc);
            return false;
        }
        // The payload now holds the encoded bytes, so the list has done its work. Clearing the
        // flag makes the send below pass no list, and the connection treats the packet like any
        // other payload.
        KemVector_KemUlpFecPacketRefDestruct(&packet->fecList);
        packet->hasFecList = 0;
    }
    // Optional parts are passed as null when their flag is clear, because the members behind the
    // flags are then not to be read. A result of 0 bytes means failure.
    const uint32_t bytes = KemMediaConnectionSendRtp(connection, &packet->header,
                                                     packet->hasExtension ? &packet->extension : nullptr,
                                                     &packet->payload, packet->sendTime, packet->precedence,
                                                     &session->aba, packet->hasFecList ? &packet->fecList : nullptr);
    if (bytes == 0)
    {
        KEM_LOG_ERROR(SenderCategory(), "Failed to send shaped RTP packet");
        return false;
    }
    // Any queue other than the high one is counted as normal, so an additional queue index cannot
    // reach the trackers as an unknown priority.
    KemClientMediaSessionCountSent(session, bytes * 8, packet->mediaType,
                                   queueIndex == KemRateShaperPriorityHigh ? KemRateShaperPriorityHigh
                                                                           : KemRateShaperPriorityNorm,
                                   now);
    // The trackers count whole network packets, while the sender's statistics leave out the IP and
    // UDP overhead. The false marks these octets as shaped and not sent directly.
    AddSentOctets(sender, bytes - KEM_CLIENT_IP_UDP_OVERHEAD, false);
    return true;
}

// One sent packet goes into up to three trackers: the type's high priority one if it applies, the
// type's sent one and the session total. High priority traffic is thus a part of the sent rate and
// must not be added to it.
void KemClientMediaSessionCountSent(KemClientMediaSession* session, uint32_t bits, uint32_t mediaType,
                                    uint32_t priority, KemTime now)
{
    if (!session)
        return;
    if (priority == KemRateShaperPriorityHigh)
        KemClientMediaSessionUpdateTracker(session, mediaType, KemClientMediaSessionTrackerSentHigh, bits, now);
    KemClientMediaSessionUpdateTracker(session, mediaType, KemClientMediaSessionTrackerSent, bits, now);
    KemClientMediaSessionUpdateTracker(session, KEM_CLIENT_MEDIA_TYPE_ALL, 0, bits, now);
}

// Uses the same connection choice as the real send, so the placeholder extension matches the
// connection the packet will travel on. False when there is no connection or the connection
// declines.
bool KemClientMediaSessionAddDummyExtensionHeaders(KemClientMediaSession* session, uint32_t mediaType,
                                                   KemRtpHeader* header, KemDataBuffer* extension)
{
    KemMediaConnection* connection = KemClientMediaSessionGetSendConnection(session, mediaType);
    return connection && KemMediaConnectionAddDummyExtensionHeaders(connection, header, extension);
}

// ---- media-type slots -------------------------------------------------------------------------

void KemClientMediaSessionUpdateTracker(KemClientMediaSession* session, uint32_t mediaType, uint32_t index,
                                        uint32_t amount, KemTime time)
{
    // A missing session, an unconstructed slot or stopped slots make this a silent no-op, so the
    // receive and send paths need no check of their own.
    KemRateTracker* tracker = session ? Tracker(session, mediaType, index) : nullptr;
    if (tracker)
        KemRateTrackerUpdate(tracker, amount, time);
}

// Zero stands both for an idle tracker and for one that is not available. A caller that must tell
// them apart can ask KemClientMediaSessionGetTracker for null.
uint32_t KemClientMediaSessionGetTrackerRate(KemClientMediaSession* session, uint32_t mediaType, uint32_t index,
                                             KemTime time)
{
    KemRateTracker* tracker = session ? Tracker(session, mediaType, index) : nullptr;
    return tracker ? KemRateTrackerGetRateAtTime(tracker, time) : 0;
}

uint32_t KemClientMediaSessionGetTrackerMaximum(KemClientMediaSession* session, uint32_t mediaType, uint32_t index,
                                                KemTime time)
{
    KemRateTracker* tracker = session ? Tracker(session, mediaType, index) : nullptr;
    return tracker ? KemRateTrackerGetMaxSample(tracker, time) : 0;
}

// Hands out a pointer into the session, so it is good only as long as the session is. An
// out-of-range type or index gives the session total and not null.
KemRateTracker* KemClientMediaSessionGetTracker(KemClientMediaSession* session, uint32_t mediaType, uint32_t index)
{
    return session ? Tracker(session, mediaType, index) : nullptr;
}

// Unlike the helper used by the other slot functions, this does not test whether the slot or its
// shaper is constructed. A non-null result therefore does not prove a working shaper.
KemRateShaper* KemClientMediaSessionGetRateShaper(KemClientMediaSession* session, uint32_t mediaType)
{
    return session && mediaType < KEM_CLIENT_MEDIA_TYPES ? &session->slots[mediaType].shaper : nullptr;
}

void KemClientMediaSessionSetShaperBandwidth(KemClientMediaSession* session, uint32_t mediaType, uint32_t bps)
{
    KemRateShaper* shaper = session ? Shaper(session, mediaType) : nullptr;
    if (shaper)
        KemRateShaperSetAvailableBandwidth(shaper, bps);
}

// Zero also means that the type has no working shaper, so it should not be read as a configured
// bandwidth of zero without further checks.
uint32_t KemClientMediaSessionGetShaperBandwidth(KemClientMediaSession* session, uint32_t mediaType)
{
    KemRateShaper* shaper = session ? Shaper(session, mediaType) : nullptr;
    return shaper ? KemRateShaperGetAvailableBandwidth(shaper) : 0;
}

// Without a shaper the result is 0 and the three output values are not written, so a caller should
// set them beforehand.
uint32_t KemClientMediaSessionGetQueueFill(KemClientMediaSession* session, uint32_t mediaType, uint32_t queue,
                                           uint32_t* perMille, uint32_t* packets, uint32_t* bytes)
{
    KemRateShaper* shaper = session ? Shaper(session, mediaType) : nullptr;
    return shaper ? KemRateShaperGetQueueFill(shaper, queue, perMille, packets, bytes) : 0;
}

uint32_t KemClientMediaSessionGetQueueDelay(KemClientMediaSession* session, uint32_t mediaType, uint32_t queue,
                                            uint32_t kind, uint32_t mode, KemTime now)
{
    KemRateShaper* shaper = session ? Shaper(session, mediaType) : nullptr;
    return shaper ? KemRateShaperGetQueueDelay(shaper, queue, kind, mode, now) : 0;
}

namespace
{

template <class F>
void ForSlots(KemClientMediaSession* session, uint32_t mediaType, F action)
{
    for (uint32_t type = 0; type < KEM_CLIENT_MEDIA_TYPES; ++type)
    {
        // A valid type limits the loop to that one slot, and any value outside the range, such as
        // KEM_CLIENT_MEDIA_TYPE_ALL, visits all of them. Slots without a working shaper are
        // skipped.
        if (mediaType < KEM_CLIENT_MEDIA_TYPES && type != mediaType)
            continue;
        KemRateShaper* shaper = Shaper(session, type);
        if (shaper)
            action(shaper);
    }
}

} // namespace

void KemClientMediaSessionStartSlots(KemClientMediaSession* session, uint32_t mediaType)
{
    if (session)
        ForSlots(session, mediaType, [](KemRateShaper* s) { KemRateShaperStart(s); });
}

void KemClientMediaSessionStopSlots(KemClientMediaSession* session, uint32_t mediaType)
{
    if (!session)
        return;
    ForSlots(session, mediaType, [](KemRateShaper* s) { KemRateShaperStop(s); });
    // Only a stop of all types sets the flag, because it turns off the trackers of the whole
    // session. Stopping one type leaves the other types and the total counting. The store comes
    // after the shapers have been told to stop.
    if (mediaType >= KEM_CLIENT_MEDIA_TYPES)
        session->slotsStopped.store(1, std::memory_order_release);
}

void KemClientMediaSessionFlushSlots(KemClientMediaSession* session, uint32_t mediaType)
{
    if (!session)
        return;
    // Flushing all types also ends the tracking, just as stopping does, while a flush of a single
    // type leaves the trackers in use.
    ForSlots(session, mediaType, [](KemRateShaper* s) { KemRateShaperFlush(s); });
    if (mediaType >= KEM_CLIENT_MEDIA_TYPES)
        session->slotsStopped.store(1, std::memory_order_release);
}

// True means that the shaper has taken over owner. On false, also when the type has no shaper,
// owner stays with the caller, who must delete it.
bool KemClientMediaSessionFeedSlot(KemClientMediaSession* session, uint32_t mediaType, void* owner, uint32_t bytes,
                                   uint32_t frameStamp, uint16_t sequenceNumber, uint32_t priority,
                                   uint32_t dropCategory, uint32_t sourceId)
{
    KemRateShaper* shaper = session ? Shaper(session, mediaType) : nullptr;
    return shaper &&
           KemRateShaperFeedPacket(shaper, owner, bytes, frameStamp, sequenceNumber, priority, dropCategory, sourceId);
}

// Addresses one source by its id and leaves the shaper itself running for the other sources of the
// type.
void KemClientMediaSessionRemoveSlotSource(KemClientMediaSession* session, uint32_t mediaType, uint32_t sourceId)
{
    KemRateShaper* shaper = session ? Shaper(session, mediaType) : nullptr;
    if (shaper)
        KemRateShaperRemoveSource(shaper, KEM_RATE_SHAPER_QUEUES, sourceId, 0, 0, 0);
}

void KemClientMediaSessionRegisterSlotThreshold(KemClientMediaSession* session, uint32_t mediaType, uint32_t type,
                                                uint32_t value, KemRateShaperThresholdCallback callback, void* data)
{
    // Without a working shaper the callback is not registered and the caller is not told, so the
    // slot has to be constructed before thresholds are set.
    KemRateShaper* shaper = session ? Shaper(session, mediaType) : nullptr;
    if (shaper)
        KemRateShaperRegisterThreshold(shaper, type, value, callback, data);
}

void KemClientMediaSessionResetSlotThreshold(KemClientMediaSession* session, uint32_t mediaType, uint32_t type)
{
    KemRateShaper* shaper = session ? Shaper(session, mediaType) : nullptr;
    if (shaper)
        KemRateShaperResetThreshold(shaper, type);
}

void KemClientMediaSessionSetSlotName(KemClientMediaSession* session, uint32_t mediaType, const char* name)
{
    // The media type goes along as a number beside the name. A type without a working shaper
    // ignores the call.
    KemRateShaper* shaper = session ? Shaper(session, mediaType) : nullptr;
    if (shaper)
        KemRateShaperSetName(shaper, name, (int32_t)mediaType);
}
