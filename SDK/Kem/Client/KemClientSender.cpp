/*
 * Turns the encoded packets of one local media source into RTP packets and answers the far end's
 * feedback about them. An encoder hands in payloads, which get the next primary header, optional
 * audio level and FEC cover, are entered in the packet cache and go on to the session's send.
 * NACKs are answered out of that cache, as RTX on the secondary SSRC where possible, and intra
 * requests are passed to the encoder, both paced by the round-trip time. The sender lock guards
 * the shared state, while calls into the encoder's own slots and the session's send run without
 * it, since they may come back into the sender. Installing an encoder is serialised by a flag, so
 * that a selection arriving meanwhile is parked and picked up by the one in progress.
 */
#include "Client/KemClientSender.h"

#include <cinttypes>
#include <cstring>
#include <new>

#include "Client/KemAba.h"
#include "Client/KemClientSenderInternal.h"
#include "Os/KemLog.h"
#include "Os/KemRandom.h"
#include "Rtp/KemRtpExtensionHeader.h"

// Key under which a cached packet keeps its extension header beside its payload. CachePacket
// stores it and the NACK path looks it up, so that a resent packet carries the same extension.
#define KEM_CLIENT_SENDER_RTX_HEADER_CODE KemFourCharCode('#', 'R', 'X', 'H')

// The function-local static is initialised once even when several threads get here first, so later
// calls only read the index.
int KemClientSenderLogCategory()
{
    // The session's send-path category; registering a known name returns its index.
    static const int category = KemLogRegisterCategory("KemClientSender", "Client media session send path");
    return category;
}

namespace
{
// Stands for "no such time": a round-trip time before the first receiver report, a cache entry not
// yet retransmitted, or a retransmission handed over without a send time. Test for it before doing
// arithmetic with such a value.
const KemTime kNever = INT64_MAX;

// Takes no lock itself, so it can be called with the sender lock held, as in the FIR path, or
// without it, as in the send path. A null clock falls back to the monotonic one.
KemTime Now(const KemClientSender* sender)
{
    return KemClockNow(sender->clock ? sender->clock : KemClockGetMonotonic());
}

const char* TrueFalse(bool value)
{
    return value ? "true" : "false";
}

// A missing name becomes an empty string, so that strcmp and the %s of the log lines get a valid
// pointer.
const char* CodecName(const KemMedia* codec)
{
    const char* name = KemStringGetCStr(&codec->name);
    return name ? name : "";
}

// The round-trip time the feedback answers are paced by: ABA's figure in ns, within 50 ms - 1 s.
KemTime PacingRtt(KemClientSender* sender)
{
    // The factor 1000 turns ABA's figure into nanoseconds. A figure of 20,000 becomes 20,000,000
    // ns (20 ms) and is raised to the 50 ms minimum; without ABA the 0 is raised the same way, so
    // pacing still works before anything is measured.
    KemAba* aba = KemClientSenderSessionAba(sender);
    KemTime rtt = aba ? (KemTime)KemAbaGetRoundTripTime(aba) * 1000 : 0;
    if (rtt < KEM_CLIENT_SENDER_MIN_RTT)
        rtt = KEM_CLIENT_SENDER_MIN_RTT;
    if (rtt > KEM_CLIENT_SENDER_MAX_RTT)
        rtt = KEM_CLIENT_SENDER_MAX_RTT;
    return rtt;
}

// Decides whether a running encoder can stay for a newly selected codec. The name is compared with
// case, and a difference in any other field of the description does not cause a new encoder.
bool SameCodec(const KemMedia* a, const KemMedia* b)
{
    return a->payloadType == b->payloadType && strcmp(CodecName(a), CodecName(b)) == 0 &&
           a->clockRate == b->clockRate && a->channels == b->channels;
}

// 16-bit serial order: a comes before b.
bool SeqBefore(uint16_t a, uint16_t b)
{
    // The 16-bit difference carries the order across the wrap: for a = 65535 and b = 2 it is 3, so
    // a comes first, while the other way round it is 65533 and the answer is false. Numbers
    // exactly 0x8000 apart are before each other in neither direction.
    return a != b && (uint16_t)(b - a) < 0x8000;
}

// Uses up the reference the sender held on the encoder. The order matters: the encoder stops
// first, and the session is told while the object is still alive. Call it without the sender lock,
// because stopping may wait for an encoder thread that is handing a packet to the sender.
void StopAndDrop(KemClientSender* sender, KemEncoderPlugInBase* encoder)
{
    if (encoder->operations->stop)
        encoder->operations->stop(encoder);
    KemClientSenderSessionEncoderDestroyed(sender, encoder);
    KemEncoderPlugInRelease(encoder);
}

// Does nothing on an empty slot and leaves the slot null, so it can be called on members that were
// not set.
void FreeMedia(KemMedia** media, KemAllocator* allocator)
{
    if (*media)
    {
        KemMediaDestruct(*media);
        KemAllocatorDeallocate(allocator, *media, sizeof(KemMedia));
        *media = nullptr;
    }
}

// A heap copy of media, or null.
KemMedia* CopyMedia(const KemMedia* media, KemAllocator* allocator)
{
    // The caller owns both the description and its block, and gives them back together through
    // FreeMedia with the same allocator.
    void* block = KemAllocatorAllocate(allocator, sizeof(KemMedia));
    if (!block)
        return nullptr;
    KemMedia* copy = KemMediaConstructCopy(static_cast<KemMedia*>(block), media);
    if (!copy)
        KemAllocatorDeallocate(allocator, block, sizeof(KemMedia));
    return copy;
}

// Replaces *slot with a heap copy of what the lookup found (kept as it was when nothing was found).
void RefreshMedia(KemClientSender* sender, KemMedia** slot, bool found, KemMedia* value)
{
    // The lookup constructs value only when it finds something, so value may be destructed only
    // past this test.
    if (!found)
        return;
    // The copy is made before the lock is taken, and a failed copy returns below with the old
    // description still in the slot. The sender therefore keeps its last usable FEC or RTX
    // description when memory runs out.
    KemMedia* copy = CopyMedia(value, sender->allocator);
    KemMediaDestruct(value);
    if (!copy)
        return;
    KemMutexGuard guard(&sender->lock);
    FreeMedia(slot, sender->allocator);
    *slot = copy;
}

// Looks up the FEC and RTX descriptions again after an encoder change. Without a session there is
// nothing to ask, and whatever KemClientSenderSetSecondaryMedia stored stays in place.
void RefreshSecondaryMedia(KemClientSender* sender)
{
    if (!sender->session)
        return;
    KemMedia fec;
    RefreshMedia(sender, &sender->fecMedia, KemClientSenderSessionFecMedia(sender, &fec), &fec);
    uint32_t payloadType;
    {
        // Read in a scope of its own, because RefreshMedia takes the same lock further down. The
        // RTX description belongs to this payload type, so the encoder's type has to be stored
        // before this function is called for it.
        KemMutexGuard guard(&sender->lock);
        payloadType = sender->payloadType;
    }
    KemMedia rtx;
    RefreshMedia(sender, &sender->rtxMedia, KemClientSenderSessionRtxMedia(sender, payloadType, &rtx), &rtx);
}

// Undoes the constructor in reverse order, with the lock last. It expects every member to be
// constructed, so a constructor that fails halfway uses its labels instead. Encoders are not
// touched here and have to be taken out first; the sender's block stays with the caller.
void DestroyMembers(KemClientSender* sender)
{
    FreeMedia(&sender->rtxMedia, sender->allocator);
    FreeMedia(&sender->fecMedia, sender->allocator);
    KemClientSenderFecHolderRelease(&sender->fecEncoder);
    KemEnergyRankerCandidateDestruct(&sender->energyCandidate);
    KemRtpPacketCacheDestruct(&sender->packetCache);
    KemRateTrackerDestruct(&sender->sentBitRate);
    KemFrameRateTrackerDestruct(&sender->frameRateTracker);
    KemClientSenderRtpStateDestruct(&sender->secondaryHeader);
    KemClientSenderRtpStateDestruct(&sender->primaryHeader);
    KemMediaSourceDestruct(&sender->source);
    KemMutexDestruct(&sender->lock);
}
} // namespace

// ---- RTP header state -----------------------------------------------------------------------

KemClientSenderRtpState* KemClientSenderRtpStateConstruct(KemClientSenderRtpState* state, KemAllocator* allocator)
{
    // The random values are drawn before the header is constructed, so a failure here leaves
    // nothing to undo.
    uint32_t timestamp;
    uint16_t sequence;
    uint32_t ssrc;
    if (!KemRandomGetBytes(&timestamp, sizeof timestamp) || !KemRandomGetBytes(&sequence, sizeof sequence) ||
        !KemRandomGetBytes(&ssrc, sizeof ssrc))
        return nullptr;
    // Starts in the lower half of the number range: 0x9234 becomes 0x1234. At least 32,768 packets
    // then go out before the number first wraps to 0. The stored number is itself not sent, since
    // the send path increments before it copies the header.
    sequence &= 0x7FFF;
    KemRtpHeaderConstruct(&state->header, allocator);
    state->header.sequenceNumber = sequence;
    state->header.timestamp = timestamp;
    state->header.ssrc = ssrc;
    state->initialTimestamp = timestamp;
    state->initialSequence = sequence;
    return state;
}

void KemClientSenderRtpStateDestruct(KemClientSenderRtpState* state)
{
    KemRtpHeaderDestruct(&state->header);
}

// Bits set in mask come from value and the others are random. With value 0x12345678, mask
// 0xFFFF0000 and random 0xAABBCCDD the SSRC becomes 0x1234CCDD.
bool KemClientSenderRtpStateSetSsrc(KemClientSenderRtpState* state, uint32_t value, uint32_t mask)
{
    // A full mask needs no random bytes and cannot fail, which is why the constructor may ignore
    // the result of its calls.
    if (mask == 0xFFFFFFFFu)
    {
        state->header.ssrc = value;
        return true;
    }
    uint32_t r;
    if (!KemRandomGetBytes(&r, sizeof r))
        return false;
    state->header.ssrc = (r & ~mask) | (value & mask);
    return true;
}

// ---- FEC holder -----------------------------------------------------------------------------

KemClientSenderFecHolder* KemClientSenderFecHolderConstruct(KemClientSenderFecHolder* holder, KemAllocator* allocator)
{
    // A null counts pointer means that no FEC packet is open; the holder's functions test it
    // before touching the object.
    memset((void*)&holder->packet, 0, sizeof holder->packet);
    holder->allocator = allocator;
    return holder;
}

// Drops only the holder's reference. A FEC packet that was also put in a list lives on until that
// list is destructed.
void KemClientSenderFecHolderRelease(KemClientSenderFecHolder* holder)
{
    if (holder->packet.counts)
        KemSharedPtrDestruct(&holder->packet);
}

bool KemClientSenderAddToFec(KemClientSenderFecHolder* holder, const KemRtpHeader* header,
                             const KemDataBuffer* payload, bool last, KemVector_KemUlpFecPacketRef* extra,
                             KemVector_KemUlpFecPacketRef* finished)
{
    // An open FEC packet that cannot take this sequence number is closed first. One call can
    // therefore add two entries to finished: the old packet here and, when last is set, the new
    // one below.
    if (holder->packet.counts &&
        !KemUlpFecPacketCanAdd(static_cast<KemUlpFecPacket*>(holder->packet.object), header->sequenceNumber))
    {
        const bool appended = KemVector_KemUlpFecPacketRefPushBack(finished, &holder->packet);
        // The holder lets go even when the append failed. That protection is lost then, but the
        // next media packet starts with an empty holder and is not held up by a packet that can no
        // longer grow.
        KemClientSenderFecHolderRelease(holder);
        if (!appended)
            return false;
    }
    // Opens a FEC packet for the first media packet of a group. If packets 10, 11 and 12 arrive
    // with last set on 12, the packet is opened at 10, extra receives it in each of the three
    // calls, finished receives it at 12, and 13 opens a new one.
    if (!holder->packet.counts)
    {
        void* block = KemAllocatorAllocate(holder->allocator, sizeof(KemUlpFecPacket));
        if (!block)
            return false;
        KemUlpFecPacket* packet = KemUlpFecPacketConstruct(static_cast<KemUlpFecPacket*>(block), holder->allocator);
        if (!packet)
        {
            KemAllocatorDeallocate(holder->allocator, block, sizeof(KemUlpFecPacket));
            return false;
        }
        // Until this succeeds the packet belongs to this function, so the failure branch destructs
        // it, frees its block and zeroes the holder to make it read as empty again.
        if (!KemUlpFecPacketMakeShared(&holder->packet, packet, holder->allocator))
        {
            KemUlpFecPacketDestruct(packet);
            KemAllocatorDeallocate(holder->allocator, block, sizeof(KemUlpFecPacket));
            memset((void*)&holder->packet, 0, sizeof holder->packet);
            return false;
        }
    }
    if (!KemUlpFecPacketAddMediaPacket(static_cast<KemUlpFecPacket*>(holder->packet.object), header, payload))
        return false;
    // extra tells the caller which FEC packet covers this media packet. It may be null when the
    // caller does not need to know.
    if (extra && !KemVector_KemUlpFecPacketRefPushBack(extra, &holder->packet))
        return false;
    if (last)
    {
        const bool appended = KemVector_KemUlpFecPacketRefPushBack(finished, &holder->packet);
        KemClientSenderFecHolderRelease(holder);
        if (!appended)
            return false;
    }
    return true;
}

// ---- Retransmission payload and audio level ---------------------------------------------------

bool KemRtxPayloadWrite(const KemRtpPacketCacheEntry* entry, KemDataBuffer* buffer, KemAllocator* allocator)
{
    // An entry that is only tracked has no payload map. It cannot be retransmitted, and the result
    // is false.
    const KemKeyedDataBuffer* item =
        entry->payload ? KemMediaPayloadFind(entry->payload, KEM_MEDIA_PAYLOAD_CODE_PACKET) : nullptr;
    if (!item)
        return false;
    const uint32_t length = item->data.length;
    // The two extra bytes hold the original sequence number, so an original payload of 1,000 bytes
    // gives an RTX payload of 1,002.
    if (!KemDataBufferReserveDiscarding(buffer, length + 2, allocator))
        return false;
    // The buffer may hold earlier content; length and bit position go back to 0 so that the
    // sequence number lands at the very front.
    buffer->length = 0;
    buffer->bitPos = 0;
    if (!KemDataBufferWriteBits16(buffer, entry->header.sequenceNumber, 16))
        return false;
    // An original without payload bytes is valid and yields an RTX payload of just the two number
    // bytes.
    return length == 0 || KemDataBufferWriteBytes(buffer, item->data.data, length);
}

bool KemClientSenderAddAudioLevel(const KemClientSenderAudioLevel* level, KemDataBuffer* extension, uint32_t id,
                                  KemAllocator* allocator)
{
    // The top bit is the voice flag and the lower seven bits are the level in dB below full scale.
    // Level 30 with voice gives 0x80 | 0x1E = 0x9E; level 0 is the loudest.
    const uint8_t byte = (uint8_t)((level->voiceActivity ? 0x80 : 0) | (level->level & 0x7F));
    if (!KemRtpExtensionHeaderAddElement(extension, id, &byte, 1, allocator))
        return false;
    // An RTP extension is measured in 32-bit words, so the element is padded before the buffer can
    // be sent.
    return KemRtpExtensionHeaderPad(extension);
}

// ---- Life -------------------------------------------------------------------------------------

KemClientSender* KemClientSenderConstruct(KemClientSender* sender, const KemMediaSource* source,
                                          KemClientMediaSession* session, void* user, KemAllocator* allocator)
{
    // Each step that can fail jumps to the label that undoes the steps before it, in reverse
    // order. A new member needs its place in this sequence, in the labels at the end and in
    // DestroyMembers.
    if (!KemMutexConstruct(&sender->lock))
        return nullptr;
    if (!KemMediaSourceConstructCopy(&sender->source, source))
        goto failSource;
    if (!KemClientSenderRtpStateConstruct(&sender->primaryHeader, allocator))
        goto failPrimary;
    KemClientSenderRtpStateSetSsrc(&sender->primaryHeader, source->id, 0xFFFFFFFFu);
    if (!KemClientSenderRtpStateConstruct(&sender->secondaryHeader, allocator))
        goto failSecondary;
    // Without a secondary SSRC the state keeps its random one. It is not used for sending then,
    // because both FEC and RTX check hasSecondaryId first.
    if (source->hasSecondaryId)
        KemClientSenderRtpStateSetSsrc(&sender->secondaryHeader, source->secondaryId, 0xFFFFFFFFu);
    if (!KemFrameRateTrackerConstruct(&sender->frameRateTracker, allocator))
        goto failFrameRate;
    KemRateTrackerConstruct(&sender->sentBitRate, 1000000000ll, allocator);
    // The cache starts with size 0. It becomes useful when an encoder is installed that asks for
    // entries, or through KemClientSenderSetPacketCacheSize.
    if (!KemRtpPacketCacheConstruct(&sender->packetCache, 0, allocator))
        goto failCache;
    if (!KemEnergyRankerCandidateConstruct(&sender->energyCandidate, KemClientSenderSessionRanker(session), allocator))
        goto failCandidate;
    KemClientSenderFecHolderConstruct(&sender->fecEncoder, allocator);

    memset((void*)&sender->statistics, 0, sizeof sender->statistics);
    sender->statistics.roundTripTime = kNever;
    sender->fecTimeOfLastPacket = 0;
    sender->fecMedia = nullptr;
    sender->rtxMedia = nullptr;
    sender->inputFormat[0] = sender->inputFormat[1] = 0;
    sender->voiceActive = 0;
    sender->encoder = nullptr;
    sender->pendingEncoder = nullptr;
    sender->selecting = 0;
    sender->enabled = 0;
    sender->paused = 0;
    sender->fecEnabled = 0;
    sender->encoderSetting6 = 0;
    sender->targetBitRate = 0;
    sender->maxBitRateOverride = -1;
    sender->hasSent = 0;
    sender->bandwidthRaised = 0;
    sender->payloadType = KEM_CLIENT_SENDER_NO_PAYLOAD_TYPE;
    sender->firSeen = 0;
    sender->lastFirSeq = 0;
    sender->lastFirTime = 0;
    sender->intraPacketsQueued = 0;
    sender->referenceCount = 1;
    sender->session = session;
    sender->user = user;
    // Cache ages and FIR pacing are compared with the send path's times: one clock for both.
    sender->clock = KemClientSenderSessionClock(session);
    sender->aba = nullptr;
    sender->transmit = nullptr;
    sender->transmitContext = nullptr;
    sender->allocator = allocator;
    // A sender may be built without a session; its FEC and RTX descriptions, ABA and transmit
    // function are then given through the setters.
    if (session)
    {
        KemMedia fec;
        if (KemClientSenderSessionFecMedia(sender, &fec))
        {
            sender->fecMedia = CopyMedia(&fec, allocator);
            KemMediaDestruct(&fec);
            if (!sender->fecMedia)
            {
                // All members are in place by now, so the common teardown replaces the labels. As
                // with them, the block itself stays with the caller.
                DestroyMembers(sender);
                return nullptr;
            }
        }
    }
    return sender;

failCandidate:
    KemRtpPacketCacheDestruct(&sender->packetCache);
failCache:
    KemRateTrackerDestruct(&sender->sentBitRate);
    KemFrameRateTrackerDestruct(&sender->frameRateTracker);
failFrameRate:
    KemClientSenderRtpStateDestruct(&sender->secondaryHeader);
failSecondary:
    KemClientSenderRtpStateDestruct(&sender->primaryHeader);
failPrimary:
    KemMediaSourceDestruct(&sender->source);
failSource:
    KemMutexDestruct(&sender->lock);
    return nullptr;
}

// The constructor leaves the block to its caller on failure, so it is given back here. After
// success the last KemClientSenderRelease frees it with the same allocator.
KemClientSender* KemClientSenderCreate(const KemMediaSource* source, KemClientMediaSession* session, void* user,
                                       KemAllocator* allocator)
{
    void* block = KemAllocatorAllocate(allocator, sizeof(KemClientSender));
    if (!block)
        return nullptr;
    KemClientSender* sender = KemClientSenderConstruct(static_cast<KemClientSender*>(block), source, session, user,
                                                       allocator);
    if (!sender)
        KemAllocatorDeallocate(allocator, block, sizeof(KemClientSender));
    return sender;
}

void KemClientSenderAddReference(KemClientSender* sender)
{
    KemMutexGuard guard(&sender->lock);
    ++sender->referenceCount;
}

bool KemClientSenderRelease(KemClientSender* sender)
{
    KemEncoderPlugInBase* encoder;
    KemEncoderPlugInBase* pending;
    {
        // The encoders are taken out under the lock but stopped and released after it, because
        // those calls can come back into the sender.
        KemMutexGuard guard(&sender->lock);
        if (--sender->referenceCount != 0)
            return false;
        encoder = sender->encoder;
        pending = sender->pendingEncoder;
        sender->encoder = sender->pendingEncoder = nullptr;
    }
    // A parked encoder was not yet announced to the session, so it is released without a stop and
    // without a report that it is gone.
    if (pending)
        KemEncoderPlugInRelease(pending);
    if (encoder)
        StopAndDrop(sender, encoder);
    // The session hears of the end while the sender's members are still intact.
    KemClientSenderSessionSourceGone(sender);
    // Copied first, because the sender's own block is what gets freed.
    KemAllocator* allocator = sender->allocator;
    DestroyMembers(sender);
    KemAllocatorDeallocate(allocator, sender, sizeof(KemClientSender));
    return true;
}

// Set the clock before packets go out. Cache ages, FIR pacing and rates subtract times recorded
// earlier, and times of two different clocks do not compare.
void KemClientSenderSetClock(KemClientSender* sender, const KemClock* clock)
{
    KemMutexGuard guard(&sender->lock);
    sender->clock = clock;
}

// The pointer is borrowed: the sender takes no reference and does not free it, so the object has
// to stay valid for as long as it is set.
void KemClientSenderSetAba(KemClientSender* sender, KemAba* aba)
{
    KemMutexGuard guard(&sender->lock);
    sender->aba = aba;
}

void KemClientSenderSetTransmit(KemClientSender* sender, KemClientSenderTransmitFunc transmit, void* context)
{
    KemMutexGuard guard(&sender->lock);
    // Function and context change under one hold of the lock, so a reader that holds it gets a
    // matching pair.
    sender->transmit = transmit;
    sender->transmitContext = context;
}

bool KemClientSenderSetSecondaryMedia(KemClientSender* sender, const KemMedia* fecMedia, const KemMedia* rtxMedia)
{
    // Both copies are made before either member is replaced. If one fails, the other is freed and
    // the sender keeps both old descriptions. A null argument is no failure: it clears that
    // description.
    KemMedia* fec = fecMedia ? CopyMedia(fecMedia, sender->allocator) : nullptr;
    KemMedia* rtx = rtxMedia ? CopyMedia(rtxMedia, sender->allocator) : nullptr;
    if ((fecMedia && !fec) || (rtxMedia && !rtx))
    {
        FreeMedia(&fec, sender->allocator);
        FreeMedia(&rtx, sender->allocator);
        return false;
    }
    KemMutexGuard guard(&sender->lock);
    FreeMedia(&sender->fecMedia, sender->allocator);
    FreeMedia(&sender->rtxMedia, sender->allocator);
    sender->fecMedia = fec;
    sender->rtxMedia = rtx;
    return true;
}

// ---- Encoder ----------------------------------------------------------------------------------

KemEncoderPlugInBase* KemClientSenderGetEncoder(KemClientSender* sender)
{
    // The reference is taken under the lock, so an encoder that is replaced right afterwards stays
    // alive until the caller releases it. The result is also null while an installation is
    // running.
    KemMutexGuard guard(&sender->lock);
    KemEncoderPlugInBase* encoder = sender->encoder;
    if (encoder)
        KemEncoderPlugInAddReference(encoder);
    return encoder;
}

void KemClientSenderReleaseEncoder(KemClientSender*, KemEncoderPlugInBase* encoder)
{
    if (encoder)
        KemEncoderPlugInRelease(encoder);
}

bool KemClientSenderSelectCodec(KemClientSender* sender, const KemMedia* codec)
{
    const int category = KemClientSenderLogCategory();
    bool inUse;
    {
        // While another selection is installing there is no current encoder, so this finds nothing
        // in use and a further encoder is built, which KemClientSenderInstallEncoder then parks.
        KemMutexGuard guard(&sender->lock);
        inUse = sender->encoder && SameCodec(&sender->encoder->codec, codec);
    }
    // The running encoder is kept with its state, and only the FEC and RTX descriptions are looked
    // up again, as they can change without the codec changing.
    if (inUse)
    {
        RefreshSecondaryMedia(sender);
        return true;
    }
    void* data = nullptr;
    const KemEncoderPlugIn* ops = KemClientSenderSessionFindEncoder(sender, CodecName(codec), &data);
    if (!ops)
        return false;
    // The encoder is built without the sender lock. It receives the sender as the object to report
    // to, and the data registered with the plug-in.
    KemEncoderPlugInBase* encoder = ops->construct(&sender->source, codec, sender, data, sender->allocator);
    if (!encoder)
    {
        KEM_LOG_ERROR(category, "Encoder construct failure for codec %s", CodecName(codec));
        return false;
    }
    KEM_LOG_INFO(category, "Created encoder for codec %s", CodecName(codec));
    return KemClientSenderInstallEncoder(sender, encoder);
}

// Takes over the caller's reference, whether the encoder is installed now or parked. If B is being
// installed when C and then D arrive, C is parked, D replaces and releases it, and the thread
// installing B drops B and installs D. The callers that brought C and D get true before D is in
// place.
bool KemClientSenderInstallEncoder(KemClientSender* sender, KemEncoderPlugInBase* encoder)
{
    if (!encoder)
        return false;
    KemEncoderPlugInBase* old;
    KemEncoderPlugInBase* replaced = nullptr;
    bool installing;
    {
        KemMutexGuard guard(&sender->lock);
        installing = !sender->selecting;
        if (!installing)
        {
            // Another selection is installing: the one that finishes picks this up.
            replaced = sender->pendingEncoder;
            sender->pendingEncoder = encoder;
        }
        else
        {
            // From here until the loop ends the sender has no encoder: NACKs and FIRs that arrive
            // meanwhile are logged and ignored. The selecting flag keeps a second thread out of
            // the loop.
            old = sender->encoder;
            sender->encoder = nullptr;
            sender->selecting = 1;
        }
    }
    if (!installing)
    {
        if (replaced)
            KemEncoderPlugInRelease(replaced);
        RefreshSecondaryMedia(sender);
        return true;
    }
    KemEncoderPlugInBase* current = encoder;
    uint32_t given = 0; // the target the installed encoder was given
    for (;;)
    {
        // The old encoder is stopped and reported gone before the new one is announced, so the
        // session does not see two encoders of this source at once.
        if (old)
            StopAndDrop(sender, old);
        KemClientSenderSessionEncoderCreated(sender, current);
        // The settings go to the new encoder outside the sender lock: an encoder may hold its
        // own locks while it hands packets to the sender, which takes the sender lock.
        uint32_t dimensions[2], frameRate;
        {
            KemMutexGuard guard(&sender->lock);
            dimensions[0] = sender->inputFormat[0];
            dimensions[1] = sender->inputFormat[1];
            frameRate = sender->encoderSetting6;
            given = sender->targetBitRate;
        }
        const KemEncoderPlugIn* ops = current->operations;
        if (ops->setInputDimensions)
            ops->setInputDimensions(current, dimensions);
        if (ops->setFrameRate)
            ops->setFrameRate(current, frameRate);
        if (ops->setTargetBitRate)
            ops->setTargetBitRate(current, given);
        // Asked before the lock is taken, like the settings above. An encoder without this slot
        // gets a cache of size 0.
        const uint32_t entries = ops->getPacketCacheSize ? ops->getPacketCacheSize(current) : 0;
        // This guard lives until the end of the pass. The test for a parked encoder and the
        // clearing of selecting happen under one hold, so an encoder arriving now is either seen
        // here or finds selecting cleared and installs itself.
        KemMutexGuard guard(&sender->lock);
        if (sender->pendingEncoder)
        {
            // The encoder just set up was already announced to the session, so it becomes old and
            // gets the full stop and report in the next pass.
            old = current;
            current = sender->pendingEncoder;
            sender->pendingEncoder = nullptr;
            continue;
        }
        sender->encoder = current;
        sender->payloadType = (uint8_t)KemEncoderPlugInGetPayloadType(current);
        // Forgets the last FIR number. A request with the same number, meant for the new encoder,
        // would otherwise be taken for a repeat and ignored.
        sender->firSeen = 0;
        KemRtpPacketCacheSetSize(&sender->packetCache, entries);
        sender->selecting = 0;
        break;
    }
    // A target set while the settings went over went to no encoder; this one takes it now.
    // An encoder that arrives after the source was started (the far end asked for the source
    // before its codec was chosen) missed the start's reset: it gets it now, after the
    // encoder-added callback, so that a standby the callback set for an encoder nobody had
    // asked for yet does not outlast the start. A start that runs meanwhile resets it too.
    KemEncoderPlugInBase* installed = KemClientSenderGetEncoder(sender);
    if (installed)
    {
        uint32_t target;
        bool started;
        {
            KemMutexGuard guard(&sender->lock);
            target = sender->targetBitRate;
            started = sender->enabled != 0;
        }
        // The comparison with current skips an encoder that another selection has installed
        // meanwhile, since that selection hands over the settings itself. If 500,000 was given and
        // the target became 800,000 during the set-up, the new figure is passed on here; an
        // unchanged target is not sent twice.
        if (installed == current && target != given && installed->operations->setTargetBitRate)
            installed->operations->setTargetBitRate(installed, target);
        if (installed == current && started && installed->operations->reset)
            installed->operations->reset(installed);
        KemClientSenderReleaseEncoder(sender, installed);
    }
    RefreshSecondaryMedia(sender);
    return true;
}

void KemClientSenderRemoveEncoder(KemClientSender* sender)
{
    KemEncoderPlugInBase* encoder;
    {
        KemMutexGuard guard(&sender->lock);
        // While a selection is running this call has no effect, and the encoder being set up still
        // gets installed.
        if (sender->selecting)
            return;
        encoder = sender->encoder;
        sender->encoder = nullptr;
        sender->payloadType = KEM_CLIENT_SENDER_NO_PAYLOAD_TYPE;
    }
    if (encoder)
        StopAndDrop(sender, encoder);
}

// ---- Sending ----------------------------------------------------------------------------------

uint32_t KemClientSenderSendEncodedFrame(KemClientSender* sender, const KemDataBuffer* payload,
                                         const KemClientSenderFrameInfo* info, uint32_t, bool resetBandwidth)
{
    const int category = KemClientSenderLogCategory();
    KemRtpHeader header;
    bool protect;
    KemClientSenderAudioLevel level;
    {
        KemMutexGuard guard(&sender->lock);
        KemRtpHeader* state = &sender->primaryHeader.header;
        // The number is used up even if the header copy below fails, so the receiver then sees a
        // gap and not a reused number. An increment of 0 keeps the timestamp, as further packets
        // of the same frame need.
        state->sequenceNumber++;
        state->timestamp += info->timestampIncrement;
        state->payloadType = sender->payloadType & 0x7F;
        state->marker = info->marker != 0;
        if (!KemRtpHeaderConstructCopy(&header, state))
        {
            KEM_LOG_ERROR(category, "Unable to get next RTP header");
            return 0;
        }
        // FEC packets travel on the secondary SSRC with the payload type of the FEC description,
        // so both must exist besides the sender's switch and the encoder's wish for this packet.
        protect = sender->fecEnabled && sender->source.hasSecondaryId && info->fecProtect && sender->fecMedia;
        level.voiceActivity = sender->voiceActive;
        // Turns a dB value at or below 0 into its distance from full scale, held within 0 to 127:
        // -30 gives 30, +3 gives 0 and -200 gives 127.
        const int32_t dB = sender->energyCandidate.level.load();
        level.level = (uint8_t)(dB >= 0 ? 0 : (dB < -127 ? 127 : -dB));
    }
    header.time = Now(sender);

    KemDataBuffer extension;
    KemDataBufferConstruct(&extension, 0, sender->allocator);
    if (sender->source.type == KemMediaTypeAudio)
    {
        const uint32_t id = KemClientSenderSessionAudioLevelId(sender);
        // One-byte extension elements have the ids 1 to 14; 0 is padding and 15 is reserved. With
        // any other value the packet goes out without an audio level.
        if (id >= 1 && id <= 14)
            KemClientSenderAddAudioLevel(&level, &extension, id, sender->allocator);
    }

    uint32_t bytes = 0;
    if (protect)
    {
        KemVector_KemUlpFecPacketRef protecting;
        KemVector_KemUlpFecPacketRef finished;
        KemVector_KemUlpFecPacketRefConstructDefault(&protecting, sender->allocator);
        KemVector_KemUlpFecPacketRefConstructDefault(&finished, sender->allocator);
        KemClientSenderSessionAddDummyExtensions(sender, &header, &extension);
        bool added;
        {
            KemMutexGuard guard(&sender->lock);
            added = KemClientSenderAddToFec(&sender->fecEncoder, &header, payload, info->fecGroupEnd != 0, &protecting,
                                            &finished);
        }
        // If the FEC step failed, the media packet is still sent, just without a list of FEC
        // packets. Protection is an extra and must not cost the media.
        bytes = KemClientSenderSend(sender, &header, &extension, payload, added ? &protecting : nullptr,
                                    info->sendTime, info->cache, info->isIntra, info->intraStart, info->packetClass,
                                    info->priority, header.sequenceNumber, resetBandwidth);
        // Groups that were closed by this packet go out after it, each as a packet of its own on
        // the secondary SSRC, with an empty payload and the FEC data in a list of one.
        const uint32_t count = KemVector_KemUlpFecPacketRefSize(&finished);
        for (uint32_t i = 0; i < count; ++i)
        {
            KemVector_KemUlpFecPacketRef one;
            KemVector_KemUlpFecPacketRefConstructDefault(&one, sender->allocator);
            KemRtpHeader fecHeader;
            bool ready = KemVector_KemUlpFecPacketRefPushBack(&one, KemVector_KemUlpFecPacketRefAt(&finished, i));
            if (ready)
            {
                KemMutexGuard guard(&sender->lock);
                KemRtpHeader* state = &sender->secondaryHeader.header;
                const KemTime now = Now(sender);
                state->sequenceNumber++;
                state->payloadType = sender->fecMedia->payloadType & 0x7F;
                state->marker = false;
                // The FEC timestamp follows elapsed time: 20 ms at a clock rate of 90,000 adds
                // 1,800. The first FEC packet keeps the random start value, as there is no earlier
                // time to measure from. The product is formed in 64 bits, because nanoseconds
                // times the clock rate soon exceeds 32.
                if (sender->fecTimeOfLastPacket != 0 && now > sender->fecTimeOfLastPacket)
                    state->timestamp += (uint32_t)((uint64_t)(now - sender->fecTimeOfLastPacket) *
                                                   sender->fecMedia->clockRate / 1000000000ull);
                sender->fecTimeOfLastPacket = now;
                ready = KemRtpHeaderConstructCopy(&fecHeader, state) != nullptr;
            }
            if (ready)
            {
                fecHeader.time = header.time;
                KemDataBuffer empty;
                KemDataBufferConstruct(&empty, 0, sender->allocator);
                // The FEC packet is not marked for caching or as intra. The last number passed is
                // that of the media packet, so the logs show which packet closed the group.
                bytes += KemClientSenderSend(sender, &fecHeader, &extension, &empty, &one, info->sendTime, false, false,
                                             info->intraStart, info->packetClass, info->priority,
                                             header.sequenceNumber, resetBandwidth);
                KemDataBufferDestruct(&empty);
                KemRtpHeaderDestruct(&fecHeader);
            }
            KemVector_KemUlpFecPacketRefDestruct(&one);
        }
        KemVector_KemUlpFecPacketRefDestruct(&finished);
        KemVector_KemUlpFecPacketRefDestruct(&protecting);
    }
    else
        bytes = KemClientSenderSend(sender, &header, &extension, payload, nullptr, info->sendTime, info->cache,
                                    info->isIntra, info->intraStart, info->packetClass, info->priority,
                                    header.sequenceNumber, resetBandwidth);

    KEM_LOG_DEBUG(category, "Sent %lu byte payload, seq=%d, ts=%lu, isIntra=%s, intraStart=%s, marker=%s",
                  (unsigned long)payload->length, (int)header.sequenceNumber, (unsigned long)header.timestamp,
                  TrueFalse(info->isIntra), TrueFalse(info->intraStart), TrueFalse(info->marker));
    KemDataBufferDestruct(&extension);
    KemRtpHeaderDestruct(&header);
    return bytes;
}

namespace
{
// Stores a sent primary packet in the cache (with its payload when cache is set). Called under
// the sender lock, before the packet is handed on, so that the send path's queued mark lands on
// this packet's entry.
void CachePacket(KemClientSender* sender, const KemRtpHeader* header, const KemDataBuffer* extension,
                 const KemDataBuffer* payload, bool cache, bool intraStart, KemTime now)
{
    const int category = KemClientSenderLogCategory();
    const int seq = header->sequenceNumber;
    const unsigned long ts = header->timestamp;
    const unsigned ssrc = sender->source.id;
    bool added = false;
    // There are three outcomes: the packet is stored with its payload, only its header is tracked,
    // or nothing is kept because the cache has size 0.
    if (cache)
    {
        // Counts packets meant for the cache, including those where a later step fails.
        sender->statistics.packetsCached++;
        KemMediaPayload map;
        if (!KemMediaPayloadConstruct(&map, sender->allocator))
        {
            KEM_LOG_ERROR(category, "Unable to construct media payload for caching packet %d (ts %lu) in sender cache for source %u",
                          seq, ts, ssrc);
            return;
        }
        KemKeyedDataBuffer item;
        // The item shares the payload's storage, so caching does not copy the media bytes. The map
        // keeps what it needs, and the local item is dropped at once.
        KemKeyedDataBufferConstructShared(&item, KEM_MEDIA_PAYLOAD_CODE_PACKET, payload);
        const bool inserted = KemMediaPayloadInsert(&map, &item);
        KemKeyedDataBufferDestruct(&item);
        if (!inserted)
        {
            KEM_LOG_ERROR(category, "Unable to insert media description for packet payload for caching packet %d (ts %lu) in sender cache for source %u",
                          seq, ts, ssrc);
            KemMediaPayloadDestruct(&map);
            return;
        }
        // An empty extension is not stored. The NACK path then finds none and resends the packet
        // without one.
        if (extension && extension->length > 0)
        {
            KemKeyedDataBufferConstructShared(&item, KEM_CLIENT_SENDER_RTX_HEADER_CODE, extension);
            const bool insertedExtension = KemMediaPayloadInsert(&map, &item);
            KemKeyedDataBufferDestruct(&item);
            if (!insertedExtension)
            {
                KEM_LOG_ERROR(category, "Unable to insert media description for packet extension header for caching packet %d (ts %lu) in sender cache for source %u",
                              seq, ts, ssrc);
                KemMediaPayloadDestruct(&map);
                return;
            }
        }
        added = KemRtpPacketCacheAddEntry(&sender->packetCache, header, &map, true, intraStart);
        KemMediaPayloadDestruct(&map);
        if (added)
            KEM_LOG_DEBUG(category, "Cached packet %d (ts %lu) in sender cache for source %u, start=%s", seq, ts, ssrc,
                          TrueFalse(intraStart));
        else
            KEM_LOG_ERROR(category, "Error caching packet %d (ts %lu) in sender cache for source %u, start=%s", seq, ts,
                          ssrc, TrueFalse(intraStart));
    }
    else if (KemRtpPacketCacheGetSize(&sender->packetCache) == 0)
        KEM_LOG_DEBUG(category, "Not tracking packet %d (ts %lu) in sender cache for source %u: cache not enabled", seq,
                      ts, ssrc);
    else if (KemRtpPacketCacheGetEntry(&sender->packetCache, header->sequenceNumber))
        KEM_LOG_DEBUG(category, "Not tracking non-cached packet %d (ts %lu): already in in sender cache for source %u",
                      seq, ts, ssrc);
    else
    {
        // Tracking the header alone matters for NACKs: a number found here without payload is
        // simply ignored, whereas a number missing from the cache can make the encoder send an
        // intra picture.
        added = KemRtpPacketCacheAddEntry(&sender->packetCache, header, nullptr, false, intraStart);
        if (added)
            KEM_LOG_DEBUG(category, "Tracked non-cached packet %d (ts %lu) in sender cache for source %u, start=%s",
                          seq, ts, ssrc, TrueFalse(intraStart));
        else
            KEM_LOG_ERROR(category, "Error tracking non-cached packet %d (ts %lu) in sender cache for source %u, start=%s",
                          seq, ts, ssrc, TrueFalse(intraStart));
    }
    if (added)
    {
        // Ages of cached packets follow the sender's clock (virtual in tests).
        if (KemRtpPacketCacheEntry* entry = KemRtpPacketCacheGetEntry(&sender->packetCache, header->sequenceNumber))
            entry->firstSendTime = now;
    }
}
} // namespace

// The common way out for primary packets, FEC packets and retransmissions. It updates the
// trackers, raises the bandwidth estimate on the first send, caches, counts, hands the packet to
// the session and then corrects the counts by what was accepted. The result is the accepted bytes,
// 0 for a refused packet. The caller must not hold the sender lock.
uint32_t KemClientSenderSend(KemClientSender* sender, const KemRtpHeader* header, const KemDataBuffer* extension,
                             const KemDataBuffer* payload, const KemVector_KemUlpFecPacketRef* fecList,
                             KemTime sendTime, bool cache, bool isIntra, bool intraStart, uint32_t packetClass,
                             uint32_t priority, uint16_t sequenceForLogs, bool resetBandwidth)
{
    const KemTime now = Now(sender);
    // True for FEC packets and for RTX on the secondary SSRC. Their timestamps would distort the
    // frame rate of the primary stream, and their sequence numbers belong to another series than
    // the cache's.
    const bool secondary = header->ssrc != sender->source.id && sender->source.hasSecondaryId &&
                           header->ssrc == sender->source.secondaryId;
    if (!secondary)
        KemFrameRateTrackerUpdateWithTime(&sender->frameRateTracker, header->timestamp, now);
    KemClientSenderSessionPacketSent(sender, header, extension, payload, sendTime);

    // First-send bandwidth raise. The other senders' minimums are summed before this sender's
    // lock is taken: the session takes its sender lock before any sender's, never after.
    KemEncoderPlugInBase* encoder = nullptr;
    bool raise;
    {
        KemMutexGuard guard(&sender->lock);
        if (resetBandwidth)
            sender->bandwidthRaised = 0;
        raise = !sender->bandwidthRaised;
        if (raise && sender->encoder)
        {
            // The reference lets the encoder be asked for its minimum below without the lock, even
            // if it is replaced meanwhile.
            encoder = sender->encoder;
            KemEncoderPlugInAddReference(encoder);
        }
    }
    if (raise)
    {
        const uint64_t own =
            encoder && encoder->operations->getMinimumBitRate ? encoder->operations->getMinimumBitRate(encoder) : 0;
        if (encoder)
            KemEncoderPlugInRelease(encoder);
        const uint64_t sum = KemClientSenderSessionSentMinimumSum(sender);
        KemAba* aba = KemClientSenderSessionAba(sender);
        KemMutexGuard guard(&sender->lock);
        // Checked again because the lock was released in between: two threads can both have seen
        // the flag clear, and only the first may apply the raise.
        if (!sender->bandwidthRaised)
        {
            if (aba)
            {
                // The lock order here is sender first, then ABA. Code that takes both has to keep
                // it.
                KemMutexGuard abaGuard(&aba->lock);
                const uint32_t current = aba->sendRateValid ? aba->sendRate : KEM_ABA_RATE_UNKNOWN;
                // Raises the rate but does not lower it. With 300,000 from other senders and
                // 200,000 of its own, a current rate of 400,000 becomes 500,000, while 800,000
                // stays. An unknown rate counts as 0 only when the others' sum is 0; otherwise the
                // unknown marker itself goes into the comparison.
                const uint32_t w = (sum == 0 && current == KEM_ABA_RATE_UNKNOWN) ? 0 : current;
                uint64_t wanted = sum + own;
                // The sum is formed in 64 bits and capped here, so large minimums do not wrap to a
                // small rate.
                if (wanted > 0xFFFFFFFFull)
                    wanted = 0xFFFFFFFFull;
                aba->sendRate = (uint32_t)wanted > w ? (uint32_t)wanted : w;
            }
            sender->bandwidthRaised = 1;
        }
    }

    {
        KemMutexGuard guard(&sender->lock);
        sender->hasSent = 1;
        // Counts the payload of every packet handed in; a refusal further down does not take it
        // back.
        sender->statistics.payloadBytesSent += payload->length;
        // A retransmission is no packet of the primary stream: entered in the cache under its
        // RTX number it would move the cache's window away, and the originals after it would no
        // longer be kept for the next NACK.
        const bool retransmission =
            sender->rtxMedia && header->payloadType == (sender->rtxMedia->payloadType & 0x7F);
        // A retransmission sent without RTX has the original number and payload type and does get
        // in here. Its cache flag is false, so as long as the original's entry exists CachePacket
        // leaves it untouched, payload included.
        if (!secondary && !retransmission)
            CachePacket(sender, header, extension, payload, cache, intraStart, now);
    }
    {
        // Counted before the hand-over: the shaper may drop the packet (taking it back out of
        // the count) before the send below returns.
        KemMutexGuard guard(&sender->lock);
        sender->statistics.packetsSent++;
    }
    // Called without the sender lock, because the send path reports back through functions such as
    // KemClientSenderNoteQueued and KemClientSenderNoteDropped, which take it.
    const uint32_t accepted = KemClientSenderSessionSend(sender, header, extension, payload, fecList, sendTime,
                                                         isIntra, packetClass, priority, sequenceForLogs);
    {
        KemMutexGuard guard(&sender->lock);
        KemRateTrackerUpdate(&sender->sentBitRate, accepted * 8, now);
        // The session refused the packet, so the count made in advance moves from sent to refused.
        if (accepted == 0)
        {
            sender->statistics.packetsSent--;
            sender->statistics.packetsRefused++;
        }
        if (intraStart)
            sender->statistics.intraStartPackets++;
    }
    return accepted;
}

// ---- Feedback ---------------------------------------------------------------------------------

void KemClientSenderProcessNack(KemClientSender* sender, uint16_t sequenceNumber)
{
    const int category = KemClientSenderLogCategory();
    const int seq = sequenceNumber;
    const unsigned ssrc = sender->source.id;
    // This reference is held to the end of the function, because the encoder is called again after
    // the lock is released. A NACK that arrives without an encoder is dropped before it is
    // counted.
    KemEncoderPlugInBase* encoder = KemClientSenderGetEncoder(sender);
    if (!encoder)
    {
        KEM_LOG_INFO(category, "Received NACK prior to encoder selection");
        return;
    }
    // Asked before the lock is taken, because the encoder may use locks of its own. An encoder
    // without the slot wants all retransmissions.
    const bool wanted = encoder->operations->isRetransmissionWanted
                            ? encoder->operations->isRetransmissionWanted(encoder, sequenceNumber)
                            : true;
    // The decision is made under the lock and noted in these two flags; the encoder call and the
    // resend follow once it is released. The header is constructed only when resend ends up true.
    bool askIntra = false;
    bool resend = false;
    KemRtpHeader header;
    KemDataBuffer payload;
    KemDataBuffer extension;
    KemDataBufferConstruct(&payload, 0, sender->allocator);
    KemDataBufferConstruct(&extension, 0, sender->allocator);
    {
        KemMutexGuard guard(&sender->lock);
        sender->statistics.nacksReceived++;
        KemRtpPacketCache* cache = &sender->packetCache;
        KemRtpPacketCacheEntry* entry = KemRtpPacketCacheGetEntry(cache, sequenceNumber);
        if (!entry)
        {
            const uint32_t size = KemRtpPacketCacheGetSize(cache);
            const uint16_t start = KemRtpPacketCacheGetStartSequence(cache);
            const uint16_t newest = KemRtpPacketCacheGetEndSequence(cache);
            const KemRtpPacketCacheEntry* startEntry = size ? KemRtpPacketCacheGetEntry(cache, start) : nullptr;
            // Packets from before the latest stream start are no longer needed. With size 64,
            // newest 100 and start 90, a NACK for 80 is ignored, as 80 lies after 100 - 64 = 36.
            // One for 30 is ignored only if packet 90 is itself marked as a stream start;
            // otherwise the encoder is asked for an intra picture.
            if (cache->windowValid && SeqBefore(sequenceNumber, start) &&
                (SeqBefore((uint16_t)(newest - size), sequenceNumber) || (startEntry && startEntry->streamStart)))
                KEM_LOG_INFO(category,
                             "Received NACK for packet %i for source %u: before most recent stream start packet %i.  Ignoring.",
                             seq, ssrc, (int)start);
            else
            {
                KEM_LOG_INFO(category,
                             "Received NACK for packet %i for source %u: not tracked in sender cache.  Telling encoder to send Intra.",
                             seq, ssrc);
                askIntra = true;
            }
        }
        else
        {
            KEM_LOG_INFO(category, "Received NACK for packet %i for source %u", seq, ssrc);
            // Sets the minimum distance between two resends of one packet. If it was last resent
            // at 1,000 ms and the round trip is 80 ms, a NACK at 1,050 ms is ignored, because that
            // copy may still be on its way; from 1,080 ms on it is sent again.
            const KemTime rtt = PacingRtt(sender);
            const KemTime now = Now(sender);
            const KemTime age = now - entry->firstSendTime;
            const bool retransmitted = entry->lastRetransmissionTime != kNever;
            const KemTime sinceLast = retransmitted ? now - entry->lastRetransmissionTime : 0;
            // The first copy has not left the shaper yet, so a second one would only lengthen the
            // queue. Such a NACK does not count towards packetsNacked either.
            if (entry->inShaperQueue)
                KEM_LOG_INFO(category,
                             "Ignoring NACK for packet %i for source %u: packet is currently in leaky bucket queue.", seq,
                             ssrc);
            else
            {
                // packetsNacked counts different packets, whereas nacksReceived above counts every
                // request, repeats included.
                if (!entry->nackCounted)
                {
                    entry->nackCounted = true;
                    sender->statistics.packetsNacked++;
                }
                if (entry->state != KemRtpPacketCacheHeaderAndPayload)
                    KEM_LOG_INFO(category,
                                 "Ignoring NACK for packet %i for source %u: packet was not cached when transmitted.", seq,
                                 ssrc);
                else if (!wanted)
                    KEM_LOG_INFO(category,
                                 "Ignoring NACK for packet %i for source %u: encoder plug-in indicated NACK not necessary.",
                                 seq, ssrc);
                else if (age > KEM_CLIENT_SENDER_MAX_PACKET_CACHE_TIME)
                {
                    // A packet this old is not resent although its payload is still cached; a new
                    // intra picture repairs the stream instead.
                    KEM_LOG_INFO(category,
                                 "NACK-ed packet %i (source %u)was initially sent %lld.%06ld ms ago (MaxPacketCacheTime=%lld.%06ld ms). Telling encoder to send Intra.",
                                 seq, ssrc, (long long)(age / 1000000), (long)(age % 1000000),
                                 (long long)(KEM_CLIENT_SENDER_MAX_PACKET_CACHE_TIME / 1000000), 0l);
                    askIntra = true;
                }
                else if (retransmitted && now < entry->lastRetransmissionTime + rtt)
                    KEM_LOG_INFO(category,
                                 "Ignoring NACK for packet %i (source %u): Last retransmitted %lld.%06ld ms ago, rtt = %lld.%06ld ms",
                                 seq, ssrc, (long long)(sinceLast / 1000000), (long)(sinceLast % 1000000),
                                 (long long)(rtt / 1000000), (long)(rtt % 1000000));
                else
                    resend = true;
            }
            if (resend)
            {
                const KemKeyedDataBuffer* original = KemMediaPayloadFind(entry->payload, KEM_MEDIA_PAYLOAD_CODE_PACKET);
                // RTX needs a stream of its own: a source without a secondary SSRC resends the
                // original packet, which the far end takes like any other on the primary SSRC.
                if (sender->rtxMedia && sender->source.hasSecondaryId)
                {
                    // The copy brings along the secondary SSRC; number, payload type, marker and
                    // timestamp are set below.
                    KemRtpHeader* state = &sender->secondaryHeader.header;
                    if (!KemRtpHeaderConstructCopy(&header, state))
                    {
                        KEM_LOG_INFO(category, "Ignoring NACK for packet %i (source %u): Unable to construct a RTX packet",
                                     seq, ssrc);
                        resend = false;
                    }
                    else if (!KemRtxPayloadWrite(entry, &payload, sender->allocator))
                    {
                        KEM_LOG_INFO(category, "Ignoring NACK for packet %i (source %u): Unable to encode RTX payload",
                                     seq, ssrc);
                        // The header copy exists already, and with resend false the end of the
                        // function does not destruct it.
                        KemRtpHeaderDestruct(&header);
                        resend = false;
                    }
                    else
                    {
                        // The secondary number is taken only once the packet is built.
                        state->sequenceNumber++;
                        // For an original 500 while the secondary stream stands at 9000, the RTX
                        // packet carries 9001 in its header and 500 in the first two payload
                        // bytes. Timestamp and marker remain those of the original, so the
                        // receiver can rebuild the packet.
                        header.sequenceNumber = state->sequenceNumber;
                        header.payloadType = sender->rtxMedia->payloadType & 0x7F;
                        header.marker = entry->header.marker;
                        header.timestamp = entry->header.timestamp;
                    }
                }
                else
                {
                    KEM_LOG_INFO(category, "Not using RTX for sending retx packets");
                    if (!KemRtpHeaderConstructCopy(&header, &entry->header))
                    {
                        KEM_LOG_INFO(category, "Ignoring NACK for packet %i (source %u): Unable to construct a RTX packet",
                                     seq, ssrc);
                        resend = false;
                    }
                    else if (original)
                        KemDataBufferAssign(&payload, &original->data);
                }
                if (resend)
                {
                    header.time = now;
                    // The extension stored with the original is sent again, so the copy carries
                    // the audio level of its own time and not the current one.
                    if (const KemKeyedDataBuffer* ext = KemMediaPayloadFind(entry->payload, KEM_CLIENT_SENDER_RTX_HEADER_CODE))
                        if (ext->data.length > 0)
                            KemDataBufferAssign(&extension, &ext->data);
                    if (!retransmitted)
                        KEM_LOG_INFO(category,
                                     "Received NACK for packet %i, source %u: not previously retransmitted.  Retransmitting.",
                                     seq, ssrc);
                    else
                        KEM_LOG_INFO(category,
                                     "Received NACK for packet %i, source %u: Last retransmitted %lld.%06ld ms ago, rtt = %lld.%06ld ms.  Retransmitting again.",
                                     seq, ssrc, (long long)(sinceLast / 1000000), (long)(sinceLast % 1000000),
                                     (long long)(rtt / 1000000), (long)(rtt % 1000000));
                }
            }
        }
    }
    // Goes straight to the encoder and past the checks of KemClientSenderProcessFir: neither the
    // enabled flag nor the FIR pacing applies here.
    if (askIntra && encoder->operations->processFir)
        encoder->operations->processFir(encoder);
    if (resend)
    {
        // The original number is passed for the logs, while the header may carry the RTX number.
        // Caching is off, as the original already has its entry.
        KemClientSenderSend(sender, &header, extension.length ? &extension : nullptr, &payload, nullptr, kNever, false,
                            false, false, KEM_CLIENT_SENDER_RETRANSMISSION_CLASS, 0, sequenceNumber, false);
        // Without a session no rate shaper reports the departure: the packet left now.
        if (!sender->session)
            KemClientSenderMarkRetransmitted(sender, sequenceNumber, Now(sender));
        KemRtpHeaderDestruct(&header);
    }
    KemDataBufferDestruct(&extension);
    KemDataBufferDestruct(&payload);
    KemEncoderPlugInRelease(encoder);
}

// Passes an intra request on only when the source is enabled, no intra packets wait in the shaper
// and the request is not a repeat. The same number within two round trips counts as a repeat: at
// 100 ms, FIR 5 accepted at 0 is ignored at 200 ms and accepted after that, while FIR 6 is
// accepted at once.
void KemClientSenderProcessFir(KemClientSender* sender, uint8_t sequenceNumber)
{
    const int category = KemClientSenderLogCategory();
    const unsigned ssrc = sender->source.id;
    const unsigned seq = sequenceNumber;
    // Keeps the encoder alive for the call after the lock is released. Without an encoder the
    // request is dropped, and its number is not remembered.
    KemEncoderPlugInBase* encoder = KemClientSenderGetEncoder(sender);
    if (!encoder)
    {
        KEM_LOG_INFO(category, "Received FIR Request prior to encoder selection");
        return;
    }
    bool accept = false;
    KemTime now;
    KemTime rtt;
    {
        KemMutexGuard guard(&sender->lock);
        now = Now(sender);
        rtt = PacingRtt(sender);
        if (!sender->enabled)
            KEM_LOG_INFO(category, "Ignoring FIR Request ssrc:%u seq:%u: source is not enabled", ssrc, seq);
        else if (sender->intraPacketsQueued != 0)
            KEM_LOG_INFO(category, "Ignoring FIR Request ssrc:%u seq:%u: %lu Intra slices already queued for source",
                         ssrc, seq, (unsigned long)sender->intraPacketsQueued);
        else if (sender->firSeen && sender->lastFirSeq == sequenceNumber && now - sender->lastFirTime <= 2 * rtt)
            KEM_LOG_INFO(category,
                         "Ignoring retransmission of FIR Request ssrc:%u seq:%u time:%u.%09u lastFirTime=%u.%09u rtt:%u.%09u",
                         ssrc, seq, (unsigned)(now / 1000000000), (unsigned)(now % 1000000000),
                         (unsigned)(sender->lastFirTime / 1000000000), (unsigned)(sender->lastFirTime % 1000000000),
                         (unsigned)(rtt / 1000000000), (unsigned)(rtt % 1000000000));
        else
        {
            sender->firSeen = 1;
            sender->lastFirSeq = sequenceNumber;
            sender->lastFirTime = now;
            sender->statistics.firsAccepted++;
            accept = true;
        }
    }
    if (accept)
    {
        // Called without the sender lock, as the encoder may react by handing over packets at
        // once.
        if (encoder->operations->processFir)
            encoder->operations->processFir(encoder);
        KEM_LOG_INFO(category, "Received FIR Request ssrc:%u seq:%u time:%u.%09u rtt:%u.%09u", ssrc, seq,
                     (unsigned)(now / 1000000000), (unsigned)(now % 1000000000), (unsigned)(rtt / 1000000000),
                     (unsigned)(rtt % 1000000000));
    }
    KemEncoderPlugInRelease(encoder);
}

void KemClientSenderProcessReceiverReport(KemClientSender* sender, uint32_t index, const KemRtcpReportBlock* block)
{
    KemAba* aba = KemClientSenderSessionAba(sender);
    // Reported as measured, without the limits that pacing applies; 0 when there is no ABA.
    const KemTime rtt = aba ? (KemTime)KemAbaGetRoundTripTime(aba) * 1000 : 0;
    {
        KemMutexGuard guard(&sender->lock);
        sender->statistics.roundTripTime = rtt;
        sender->statistics.fractionLost = block->fractionLost;
        // The field is a signed 24-bit number, so bit 23 is extended into the upper byte: 0xFFFFFE
        // becomes 0xFFFFFFFE, which is -2. Negative values are legitimate, since duplicates can
        // make the receiver count more packets than were expected.
        uint32_t lost = block->cumulativeLost & 0xFFFFFFu;
        if (lost & 0x800000u)
            lost |= 0xFF000000u;
        sender->statistics.cumulativeLost = (int32_t)lost;
    }
    KemEncoderPlugInBase* encoder = KemClientSenderGetEncoder(sender);
    if (!encoder)
        return;
    if (encoder->operations->processReceiverReport)
        encoder->operations->processReceiverReport(encoder, index, block);
    KemEncoderPlugInRelease(encoder);
}

// The size holds until the next encoder is installed, which sets it again to what that encoder
// asks for.
bool KemClientSenderSetPacketCacheSize(KemClientSender* sender, uint32_t entries)
{
    KemMutexGuard guard(&sender->lock);
    return KemRtpPacketCacheSetSize(&sender->packetCache, entries);
}

// Takes the original sequence number, not the RTX one. The time stored here is what the NACK path
// paces repeated requests by. False means that the packet has already left the cache.
bool KemClientSenderMarkRetransmitted(KemClientSender* sender, uint16_t sequenceNumber, KemTime time)
{
    KemMutexGuard guard(&sender->lock);
    KemRtpPacketCacheEntry* entry = KemRtpPacketCacheGetEntry(&sender->packetCache, sequenceNumber);
    if (!entry)
        return false;
    // Only the first resend of a packet adds to the count; later ones just move the time.
    if (entry->lastRetransmissionTime == kNever)
        sender->statistics.packetsRetransmitted++;
    entry->lastRetransmissionTime = time;
    return true;
}

// Has to be matched by one KemClientSenderNoteDequeued with the same flags. A missing one leaves
// the entry marked as queued, so its NACKs are ignored, or leaves the intra count above 0, so FIRs
// are refused.
void KemClientSenderNoteQueued(KemClientSender* sender, uint16_t realSequence, bool intra, bool isFec)
{
    KemMutexGuard guard(&sender->lock);
    if (intra)
        sender->intraPacketsQueued++;
    // FEC packets have no cache entry, and looking one up could mark an unrelated media packet.
    if (!isFec)
        if (KemRtpPacketCacheEntry* entry = KemRtpPacketCacheGetEntry(&sender->packetCache, realSequence))
            entry->inShaperQueue = true;
}

// The packet was counted as sent before the hand-over, so it moves from sent to dropped here. The
// test keeps the unsigned count from wrapping below 0.
void KemClientSenderNoteDropped(KemClientSender* sender)
{
    KemMutexGuard guard(&sender->lock);
    if (sender->statistics.packetsSent > 0)
        sender->statistics.packetsSent--;
    sender->statistics.packetsDropped++;
}

void KemClientSenderNoteDequeued(KemClientSender* sender, uint16_t realSequence, bool intra, bool isFec, KemTime now)
{
    KemMutexGuard guard(&sender->lock);
    if (intra)
    {
        if (sender->intraPacketsQueued > 0)
            sender->intraPacketsQueued--;
        // Moves the FIR window on to the departure of the intra packet. With a round trip of 100
        // ms, a FIR accepted at 1,000 ms and the last intra packet leaving at 1,150 ms, a repeat
        // at 1,300 ms is still ignored. A time of 0 leaves the window alone.
        if (now != 0)
            sender->lastFirTime = now;
    }
    if (!isFec)
        if (KemRtpPacketCacheEntry* entry = KemRtpPacketCacheGetEntry(&sender->packetCache, realSequence))
            entry->inShaperQueue = false;
}

// ---- Accessors --------------------------------------------------------------------------------

uint32_t KemClientSenderGetActualBitRate(KemClientSender* sender)
{
    // Read at the time of the same clock that stamps the updates in KemClientSenderSend, so the
    // rate window lines up with them.
    return KemRateTrackerGetRateAtTime(&sender->sentBitRate, Now(sender));
}

uint32_t KemClientSenderGetFrameRate(KemClientSender* sender)
{
    return KemFrameRateTrackerGetFrameRateAtTime(&sender->frameRateTracker, Now(sender));
}

// The result is 0 without an encoder, which includes the time while a new one is being installed;
// check it before dividing.
uint32_t KemClientSenderGetClockRate(KemClientSender* sender)
{
    KemMutexGuard guard(&sender->lock);
    return sender->encoder ? sender->encoder->codec.clockRate : 0;
}

bool KemClientSenderGetCodec(KemClientSender* sender, KemMedia* codec)
{
    KemMutexGuard guard(&sender->lock);
    // On true the caller owns the copy and has to destruct it; on false there is nothing to
    // destruct.
    return sender->encoder && KemMediaConstructCopy(codec, &sender->encoder->codec);
}

// hasSent is set by the first packet handed to KemClientSenderSend, even if the session refuses
// it, and is cleared by KemClientSenderResetSent.
bool KemClientSenderIsActive(KemClientSender* sender)
{
    KemMutexGuard guard(&sender->lock);
    return sender->enabled && sender->hasSent && !sender->paused;
}

const KemEncoderPlugIn* KemClientSenderGetEncoderPlugIn(KemClientSender* sender, uint32_t payloadType,
                                                        KemMedia* codec, void** data)
{
    return KemClientSenderSessionEncoderForPayloadType(sender, payloadType, codec, data);
}

// Only stores the flag. It decides whether FIRs are taken and whether a newly installed encoder is
// reset; the send functions here do not check it.
void KemClientSenderSetEnabled(KemClientSender* sender, bool enabled)
{
    KemMutexGuard guard(&sender->lock);
    sender->enabled = enabled;
}

void KemClientSenderSetPaused(KemClientSender* sender, bool paused)
{
    KemMutexGuard guard(&sender->lock);
    sender->paused = paused;
}

// Takes effect with the next packet. A FEC packet still open when FEC is switched off stays in the
// holder, and after switching on again it is continued or closed depending on the next sequence
// number.
void KemClientSenderSetFecEnabled(KemClientSender* sender, bool enabled)
{
    KemMutexGuard guard(&sender->lock);
    sender->fecEnabled = enabled;
}

void KemClientSenderSetVoiceActive(KemClientSender* sender, bool active)
{
    KemMutexGuard guard(&sender->lock);
    sender->voiceActive = active;
}

// Stored for the next encoder to be installed; a running encoder is not told from here.
void KemClientSenderSetInputFormat(KemClientSender* sender, uint32_t width, uint32_t height)
{
    KemMutexGuard guard(&sender->lock);
    sender->inputFormat[0] = width;
    sender->inputFormat[1] = height;
}

// A running encoder is not told from here either. If an installation is in progress,
// KemClientSenderInstallEncoder notices that the value changed and passes it on at the end.
void KemClientSenderSetTargetBitRate(KemClientSender* sender, uint32_t bitRate)
{
    KemMutexGuard guard(&sender->lock);
    sender->targetBitRate = bitRate;
}

// Makes the source count as not yet sending: KemClientSenderIsActive is false until the next
// packet, and that packet runs the bandwidth raise again.
void KemClientSenderResetSent(KemClientSender* sender)
{
    KemMutexGuard guard(&sender->lock);
    sender->hasSent = 0;
    sender->bandwidthRaised = 0;
}
