// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "H264PlugIn/KemSvcDecoder.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "H264/decoder/KemH264DecoderDecode.h"
#include "H264/rtp/KemH264Rtp.h"
#include "H264/rtp/KemH264SvcRtp.h"
#include "H264PlugIn/KemSvcDecoderSettings.h"
#include "Os/KemLog.h"
#include "Os/KemString.h"
#include "Os/KemThread.h"

// Takes in the RTP packets of one H.264 source and keeps them in a ring of slots indexed by
// sequence number, from which the packet handler works. KemSvcDecoderProcessPacket copies a packet
// into a record on the caller's thread and queues it; a pool job then takes the decoder's lock,
// validates and caches the packet, and calls the handler. Marking packets decoded frees their data
// but leaves the slots recognisable as duplicates. Refused base-level packets and stalls lead to a
// request for a new intra picture. The lock is taken again inside code that already holds it, so
// it must be recursive. The destructor waits for running work before teardown.
KEM_LOG_CATEGORY(KemH264SvcDecoderPlugInGetLogCategory, "KemH264SvcDecoderPlugIn",
                 "Plug-in for decoding H.264 SVC Video")

namespace
{
#define DEC_LOG(level, ...) KEM_LOG(level, KemH264SvcDecoderPlugInGetLogCategory(), __VA_ARGS__)

const uint32_t kCacheSize = KEM_SVC_DECODER_CACHE_SIZE;
const uint32_t kJobQueue = 256;
const uint32_t kMaxTemporalId = 7;

// Construction steps, unwound in reverse on failure.
enum Built : uint8_t
{
    // The decoder's built field holds the last step that succeeded. Unwind enters its switch there
    // and falls through, so this order, the constructor's order and the order of the cases must
    // agree.
    kBuiltNothing,
    kBuiltLock,
    kBuiltSemaphore,
    kBuiltTracker,
    kBuiltCache,
    kBuiltDecoder,
    kBuiltPool,
    kBuiltBase,
};

// One received packet on its way to the worker.
struct ReceivedPacket
{
    // Not owned. It stays valid because the destructor waits until pendingPackets, which counts
    // this record, has dropped to zero.
    KemSvcDecoder* decoder;
    KemRtpHeader header;
    KemMediaPayload payload;
    // Taken on the caller's thread before queueing, so time spent in the pool's queue counts as
    // waiting time.
    KemTime receiveTime;
    // True for parameter sets as well as intra data. It also decides whether this record is
    // counted in pendingIntraPackets.
    bool intra;
};

// Serial comparison that survives the 16-bit wrap: for a = 2 and b = 65535 the difference is 3, so
// a is newer. Equal numbers give false, and so does a distance of exactly 32768 in both
// directions.
bool Newer16(uint16_t a, uint16_t b)
{
    return (int16_t)(uint16_t)(a - b) > 0;
}

// A slot is shared by all sequence numbers with the same remainder, so a caller must compare
// e->seq before treating the content as its packet. Neighbouring numbers keep distinct slots
// across the wrap from 65535 to 0 only if the cache size divides 65536.
KemSvcDecoderCacheEntry* Slot(KemSvcDecoder* d, uint16_t seq)
{
    return &d->cache[seq % kCacheSize];
}

// Separate from the valid flag: a decoded packet's entry stays valid with no data.
bool HasData(const KemSvcDecoderCacheEntry* e)
{
    return e->payload.storage != nullptr;
}

// The zeroing makes HasData false afterwards. The function is also called on entries that are
// already empty, so destructing a zeroed buffer has to be harmless.
void ReleaseData(KemSvcDecoderCacheEntry* e)
{
    KemDataBufferDestruct(&e->payload);
    memset(&e->payload, 0, sizeof(e->payload));
}

// The result points into the payload and lives no longer than it does; null when the payload has
// no packet item.
const KemDataBuffer* FindPacket(const KemMediaPayload* payload)
{
    const KemKeyedDataBuffer* item = KemMediaPayloadFind(payload, KEM_MEDIA_PAYLOAD_CODE_PACKET);
    return item ? &item->data : nullptr;
}

char DependencyLetter(uint8_t dId)
{
    switch (dId)
    {
    case 0:
        return 'L';
    case 1:
        return 'S';
    case 2:
        return 'T';
    case 255:
        return '*';
    default:
        // Continues the series S, T from 3 upwards: 3 gives 'U'. Only 0 and 255 fall outside this
        // formula.
        return (char)('R' + dId);
    }
}

bool DefaultPacsiReader(KemSvcDecoder* d, const KemDataBuffer* nal, KemSvcDecoderCacheEntry* entry)
{
    KemH264SvcPacsi pacsi;
    KemH264SvcPacsiConstruct(&pacsi, d->allocator);
    bool ok = KemH264SvcPacsiReadFromBuffer(&pacsi, nal, d->allocator) != nullptr;
    // A PACSI that parses but has y clear still counts as a success; the entry then keeps
    // hasTl0Info at 0, and its start and end bits are not taken over either.
    if (ok && pacsi.y)
    {
        entry->hasTl0Info = 1;
        entry->layerStart = pacsi.s;
        entry->layerEnd = pacsi.e;
        entry->idrPicId = pacsi.idrPicId;
        entry->tl0PicIdx = pacsi.tl0PicIdx;
    }
    KemH264SvcPacsiDestruct(&pacsi);
    return ok;
}

// The job counters' last word: when shutting down and nothing is left, the destroying thread
// is woken (after the lock is left).
void FinishJob(KemSvcDecoder* d, bool packet)
{
    KemMutexLock(&d->lock);
    if (packet)
        --d->pendingPackets;
    // Evaluated under the same lock with which the destructor sets shuttingDown and reads the
    // counters. So either the destructor already sees zero and doesn't wait, or the last job sees
    // the flag and posts.
    bool wake = d->shuttingDown && d->activeDecodes == 0 && d->pendingPackets == 0;
    KemMutexUnlock(&d->lock);
    if (wake)
        KemSemaphorePost(&d->idleSemaphore);
}

void ReleaseRecord(ReceivedPacket* r, KemAllocator* allocator)
{
    KemMediaPayloadDestruct(&r->payload);
    KemRtpHeaderDestruct(&r->header);
    KemAllocatorDeallocate(allocator, r, sizeof(*r));
}

// Empties a slot that is about to serve another sequence number. Data still present in a valid
// entry means that the packet was never marked decoded; data in an invalid entry breaks the
// cache's rules and is logged as an error.
void CheckAndPurgeCacheEntry(KemSvcDecoder* d, KemSvcDecoderCacheEntry* e, uint16_t seq)
{
    if (!HasData(e))
        return;
    if (e->valid)
    {
        char label[2];
        KemSvcDecoderLayerLabel(e->dId, e->tId, e->intra, label);
        DEC_LOG(KemLogLevelDebug,
                "Cache entry has not been purged after cache cycled: source %u, old %c%c packet with RTP seq %d, "
                "current RTP seq %d",
                (unsigned)d->sourceId, label[0], label[1], (int)e->seq, (int)seq);
    }
    else
        DEC_LOG(KemLogLevelError, "Invalid cache entry has data!  (current RTP seq %d for source %u)", (int)seq,
                (unsigned)d->sourceId);
    ReleaseData(e);
}

// False refuses the packet (logged here).
bool UpdateCachePosition(KemSvcDecoder* d, uint16_t seq, uint32_t timestamp, bool intra)
{
    if (d->haveLatest)
    {
        // The 32-bit difference is read as signed, so a timestamp wrap is a small step: latest
        // 4294967000 and new 3000 give 3296. The 64-bit variable only holds the result for the
        // comparisons in both directions.
        int64_t jump = (int32_t)(timestamp - d->latestTimestamp);
        if (jump > KEM_SVC_DECODER_HUGE_TIMESTAMP_JUMP || jump < -KEM_SVC_DECODER_HUGE_TIMESTAMP_JUMP)
        {
            DEC_LOG(KemLogLevelWarning,
                    "Huge timestamp jump for source %u: RTP seq %d has timestamp %lu, latest received timestamp is "
                    "%lu.  Resetting decoder%s.",
                    (unsigned)d->sourceId, (int)seq, (unsigned long)timestamp, (unsigned long)d->latestTimestamp,
                    intra ? "" : " and requesting Intra");
            // The reset clears haveLatest, so the sequence checks below are skipped and this
            // packet becomes the first of a new run. If it is not intra itself, decoding has
            // nothing to start from, hence the request.
            KemSvcDecoderReset(d);
            if (!intra)
                KemSvcDecoderRequestIntraUnlessPending(d);
        }
    }
    if (d->haveLatest)
    {
        int32_t diff = (int16_t)(uint16_t)(seq - d->latestSeq);
        // A late packet is accepted only while its slot cannot yet have passed to a newer one,
        // that is, when it is fewer than cache-size numbers behind the latest.
        if (diff < 0 && (uint16_t)(d->latestSeq - seq) >= kCacheSize)
        {
            DEC_LOG(KemLogLevelInfo,
                    "Discarding RTP packet seq=%d ts=%lu from source %u: sequence number is too old for receive cache "
                    "(latest seq=%d, cache size=%lu).",
                    (int)seq, (unsigned long)timestamp, (unsigned)d->sourceId, (int)d->latestSeq,
                    (unsigned long)kCacheSize);
            return false;
        }
        if (diff > 0)
        {
            // Only the last cache-size numbers before seq can still be in slots.
            uint32_t skipped = (uint32_t)diff - 1;
            if (skipped > kCacheSize - 1)
                skipped = kCacheSize - 1;
            // Clears the slots of the numbers that were jumped over, so that none of them still
            // shows a packet from the previous round. With latest 100 and seq 104, diff is 4,
            // skipped is 3, and 103, 102 and 101 are cleared.
            for (uint32_t k = 1; k <= skipped; ++k)
            {
                KemSvcDecoderCacheEntry* e = Slot(d, (uint16_t)(seq - k));
                CheckAndPurgeCacheEntry(d, e, seq);
                // Cleared only after the purge, which reads the flag to tell an undecoded packet
                // from an inconsistent entry.
                e->valid = 0;
            }
        }
    }
    // An intra start the cache can no longer hold is forgotten (either direction).
    if (d->intraStartSet)
    {
        int32_t dist = (int16_t)(uint16_t)(seq - d->intraStartSeq);
        if (dist >= (int32_t)kCacheSize || -dist >= (int32_t)kCacheSize)
            d->intraStartSet = 0;
    }
    // Sequence number and timestamp advance independently, and a late packet moves neither of them
    // back.
    if (!d->haveLatest || Newer16(seq, d->latestSeq))
        d->latestSeq = seq;
    if (!d->haveLatest || (int32_t)(timestamp - d->latestTimestamp) > 0)
        d->latestTimestamp = timestamp;
    d->haveLatest = 1;
    return true;
}

// Kind and per-kind checks; fills kind, the FU-A bits and (through the PACSI reader) the TL0
// information of the entry. False refuses the packet.
bool ClassifyAndValidateSvcPayload(KemSvcDecoder* d, const KemDataBuffer* payload, uint16_t seq, uint32_t ts,
                                   KemSvcDecoderCacheEntry* e)
{
    const unsigned source = (unsigned)d->sourceId;
    if (payload->length == 0)
    {
        DEC_LOG(KemLogLevelInfo, "Discarding RTP packet seq=%d ts=%lu from source %u: packet has zero-length payload.",
                (int)seq, (unsigned long)ts, source);
        return false;
    }
    // From here on the entry being filled is the caller's local probe, so a refusal leaves the
    // cache slot untouched.
    int kind = KemH264RtpPacketGetType(payload);
    e->kind = (uint32_t)kind;
    switch (kind)
    {
    case KEM_H264_RTP_PACKET_TYPE_SINGLE_VCL:
    case KEM_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL:
        return true;
    case KEM_H264_RTP_PACKET_TYPE_FU_A:
    {
        KemDataBuffer fragment{};
        bool start = false, end = false;
        uint8_t nalHeader = 0;
        bool parsed = KemH264RtpPacketParseFuA(payload, &fragment, &start, &end, &nalHeader);
        // Only the start and end bits and the rebuilt NAL header are wanted; the fragment is
        // dropped whether or not parsing succeeded.
        KemDataBufferDestruct(&fragment);
        if (!parsed)
        {
            DEC_LOG(KemLogLevelInfo, "Discarding FU-A RTP packet seq=%d ts=%lu from source %u: did not parse.",
                    (int)seq, (unsigned long)ts, source);
            return false;
        }
        if (start && end)
        {
            DEC_LOG(KemLogLevelInfo,
                    "Discarding FU-A packet seq=%d ts=%lu from source %u: had both start and end set.", (int)seq,
                    (unsigned long)ts, source);
            return false;
        }
        // The low five bits of the NAL header are the unit type: 0x65 gives 5 and is accepted,
        // 0x7C gives 28, itself an aggregation or fragmentation type, and is refused.
        int type = nalHeader & 0x1F;
        if (type < 1 || type > 23)
        {
            DEC_LOG(KemLogLevelInfo,
                    "Discarding FU-A RTP packet seq=%d ts=%lu from source %u: packet is fragmentation of unsupported "
                    "SVC packet type %d (nalHeader=0x%x).",
                    (int)seq, (unsigned long)ts, source, type, (unsigned)nalHeader);
            return false;
        }
        e->fuStart = start;
        e->fuEnd = end;
        return true;
    }
    case KEM_H264_RTP_PACKET_TYPE_STAP_A:
    {
        KemH264StapAWalker walker;
        KemH264StapAWalkerInit(&walker, payload);
        const uint8_t* unit = nullptr;
        uint32_t size = 0;
        bool error = false;
        long index = 0;
        for (; KemH264StapAWalkerNext(&walker, &unit, &size, &error); ++index)
        {
            int k = KemH264RtpPacketTypeOfByte(unit[0]);
            // A PACSI is accepted only as the first unit. Further back it falls through to the
            // check below and the whole packet is refused.
            if (k == KEM_H264_RTP_PACKET_TYPE_PACSI && index == 0)
            {
                KemDataBuffer view{};
                bool made = KemDataBufferAssignRange(&view, payload, (uint32_t)(unit - payload->data), size) != nullptr;
                bool read = made && d->pacsiReader(d, &view, e);
                KemDataBufferDestruct(&view);
                if (!read)
                {
                    DEC_LOG(KemLogLevelInfo,
                            "Discarding STAP-A RTP packet seq=%d ts=%lu from source %u: PACSI in NAL 0 did not parse.",
                            (int)seq, (unsigned long)ts, source);
                    return false;
                }
                // The loop still increments index here, so an aggregate holding nothing but a
                // PACSI passes the emptiness check after the loop.
                continue;
            }
            if (k != KEM_H264_RTP_PACKET_TYPE_SINGLE_VCL && k != KEM_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL)
            {
                DEC_LOG(KemLogLevelInfo,
                        "Discarding STAP-A RTP packet seq=%d ts=%lu from source %u: NAL %ld is unsupported SVC packet "
                        "type %d (nal[0]=0x%x).",
                        (int)seq, (unsigned long)ts, source, index, k, (unsigned)unit[0]);
                return false;
            }
        }
        // The walker ends its loop both at the regular end and on malformed data, and only error
        // tells them apart. An index of 0 means that there was not a single unit.
        if (error || index == 0)
        {
            DEC_LOG(KemLogLevelInfo, "Discarding STAP-A RTP packet seq=%d ts=%lu from source %u: did not parse.",
                    (int)seq, (unsigned long)ts, source);
            return false;
        }
        return true;
    }
    default:
        DEC_LOG(KemLogLevelInfo,
                "Discarding RTP packet seq=%d ts=%lu from source %u: packet has unsupported SVC packet type %s (%d) "
                "(payload[0]=0x%x).",
                (int)seq, (unsigned long)ts, source, KemH264RtpPacketTypeGetName(kind), kind,
                (unsigned)payload->data[0]);
        return false;
    }
}

void LogReceivedPacket(KemSvcDecoder* d, const KemSvcDecoderCacheEntry* e)
{
    if (!KemLogIsEnabled(KemLogLevelDebug, KemH264SvcDecoderPlugInGetLogCategory()))
        return;
    char label[2];
    KemSvcDecoderLayerLabel(e->dId, e->tId, e->intra, label);
    const char* bits = "";
    char tl0[40] = "";
    if (e->hasTl0Info)
    {
        bits = e->layerStart && e->layerEnd ? "(S, E) " : e->layerStart ? "(S) " : e->layerEnd ? "(E) " : "";
        snprintf(tl0, sizeof(tl0), "idr=%u tl0=%u ", (unsigned)e->idrPicId, (unsigned)e->tl0PicIdx);
    }
    const char* fu = "";
    if (e->kind == KEM_H264_RTP_PACKET_TYPE_FU_A)
        fu = e->fuStart ? " (start)" : e->fuEnd ? " (end)" : "";
    DEC_LOG(KemLogLevelDebug, "Received %c%c RTP packet seq=%d %s%sts=%lu length=%lu from source %u: %s%s.", label[0],
            label[1], (int)e->seq, bits, tl0, (unsigned long)e->timestamp, (unsigned long)e->payload.length,
            (unsigned)d->sourceId, KemH264RtpPacketTypeGetName((int)e->kind), fu);
}

// For packets whose loss can't be skipped: pictures of higher temporal levels are predicted from
// level 0, so only a new intra picture repairs the chain. Packets of higher levels are dropped
// without a request.
void RefuseTl0(KemSvcDecoder* d, uint8_t dId, uint16_t seq)
{
    DEC_LOG(KemLogLevelInfo, "Discarded %c0 packet %d from source %u due to validation failure: requesting Intra.",
            DependencyLetter(dId), (int)seq, (unsigned)d->sourceId);
    KemSvcDecoderRequestIntraUnlessPending(d);
}

// Runs with the lock held. Returns the filled entry, or null when the packet is refused, is a
// duplicate or cannot be referenced. The slot is written only at the end, after every check has
// passed.
KemSvcDecoderCacheEntry* ValidateAndCache(KemSvcDecoder* d, ReceivedPacket* r)
{
    const uint16_t seq = r->header.sequenceNumber;
    const uint32_t ts = r->header.timestamp;
    const unsigned source = (unsigned)d->sourceId;
    const KemDataBuffer* payload = FindPacket(&r->payload);
    if (!payload)
    {
        DEC_LOG(KemLogLevelError, "Media payload missing packet payload");
        return nullptr;
    }
    uint8_t tId = 0, dId = 0, qId = 0;
    bool hasLayerInfo = KemH264SvcRtpPacketGetLayerInfo(payload, &tId, &dId, &qId);
    if (!hasLayerInfo)
    {
        DEC_LOG(KemLogLevelInfo, "RTP packet seq=%d ts=%lu from source %u: no layer information, assuming L0.", (int)seq,
                (unsigned long)ts, source);
        // Plain packets without layer fields become base layer, level 0. They therefore count as
        // TL0 below, and refusing one requests an intra.
        tId = dId = qId = 0;
    }
    const bool tl0Packet = tId == 0;
    if (r->intra && tId != 0)
    {
        DEC_LOG(KemLogLevelInfo,
                "Discarding RTP packet seq=%d ts=%lu from source %u: Intra packet temporal level %d != 0", (int)seq,
                (unsigned long)ts, source, (int)tId);
        RefuseTl0(d, dId, seq);
        return nullptr;
    }
    if (tId > kMaxTemporalId)
    {
        DEC_LOG(KemLogLevelInfo,
                "Discarding RTP packet seq=%d ts=%lu from source %u: packet temporal level %d too big (max %d)",
                (int)seq, (unsigned long)ts, source, (int)tId, (int)kMaxTemporalId);
        return nullptr; // never a TL0 packet
    }
    KemSvcDecoderCacheEntry probe;
    memset(&probe, 0, sizeof(probe));
    // Placeholders for packets without a PACSI; hasTl0Info tells whether the two fields carry
    // received values.
    probe.idrPicId = 65535;
    probe.tl0PicIdx = 255;
    if (!ClassifyAndValidateSvcPayload(d, payload, seq, ts, &probe))
    {
        if (tl0Packet)
            RefuseTl0(d, dId, seq);
        return nullptr;
    }
    KemSvcDecoderCacheEntry* e = Slot(d, seq);
    // Must come before the purge, which would throw away the cached copy. The entry stays valid
    // after its data was released, so a repeat of an already decoded packet is caught here too.
    if (e->valid && e->seq == seq)
    {
        DEC_LOG(KemLogLevelDebug, "Received retransmission of RTP seq %d from source %u; ignoring.", (int)seq, source);
        return nullptr;
    }
    CheckAndPurgeCacheEntry(d, e, seq);
    if (!UpdateCachePosition(d, seq, ts, r->intra))
    {
        if (tl0Packet)
            RefuseTl0(d, dId, seq);
        return nullptr;
    }
    // A reset above released every slot; this one is still the packet's.
    KemDataBuffer reference;
    // The entry needs a buffer of its own, because the one in the record is destructed when the
    // job ends.
    if (!KemDataBufferConstructCopy(&reference, payload))
        return nullptr;
    ReleaseData(e);
    *e = probe;
    e->payload = reference;
    e->receiveTime = r->receiveTime;
    e->timestamp = ts;
    e->seq = seq;
    e->valid = 1;
    e->dispatched = 0;
    e->intra = r->intra;
    e->tId = tId;
    e->dId = dId;
    e->qId = qId;
    e->hasLayerInfo = hasLayerInfo;
    if (r->intra)
    {
        if (e->hasTl0Info)
        {
            // With TL0 information the start of the base layer is marked explicitly, so the newest
            // marked packet simply becomes the intra start. Other intra packets of the picture
            // leave it alone.
            if (e->layerStart && dId == 0 && qId == 0)
            {
                if (!d->intraStartSet || Newer16(seq, d->intraStartSeq))
                {
                    d->intraStartSet = 1;
                    d->intraStartSeq = seq;
                }
                // An intra start newer than the resume position makes that position obsolete.
                if (d->resumeSeqSet && Newer16(seq, d->resumeSeq))
                    d->resumeSeqSet = 0;
            }
        }
        else if (!d->intraStartSet)
        {
            d->intraStartSet = 1;
            d->intraStartSeq = seq;
        }
        else
        {
            // Without start marks the first packet of the picture has to be inferred from
            // timestamps. With start 50, a packet 49 of the same timestamp moves it back to 49,
            // and 51 changes nothing; packet 60 with another timestamp moves it on to 60. If the
            // old start has left the cache, only a newer number replaces it.
            const KemSvcDecoderCacheEntry* start = KemSvcDecoderFindEntry(d, d->intraStartSeq);
            bool samePicture = start && start->timestamp == ts;
            if (samePicture ? Newer16(d->intraStartSeq, seq) : Newer16(seq, d->intraStartSeq))
                d->intraStartSeq = seq;
        }
    }
    LogReceivedPacket(d, e);
    return e;
}

void ProcessReceivedPacket(void* argument)
{
    ReceivedPacket* r = (ReceivedPacket*)argument;
    KemSvcDecoder* d = r->decoder;
    KemMutexLock(&d->lock);
    // Taken off before validation. Otherwise a refused intra packet would count as still pending
    // and suppress the very request its refusal should cause.
    if (r->intra)
        --d->pendingIntraPackets;
    KemSvcDecoderCacheEntry* e = ValidateAndCache(d, r);
    // The handler also runs when e is null, so it must accept a packet that left nothing in the
    // cache.
    if (d->packetHandler)
        d->packetHandler(d, e, d->packetHandlerContext);
    KemMutexUnlock(&d->lock);
    // Comes before FinishJob, because once the pending count reaches zero a waiting destructor may
    // tear the decoder down, and the allocator is read from it here.
    ReleaseRecord(r, d->allocator);
    FinishJob(d, true);
}

// Undoes exactly the steps that were completed, newest first. Also serves the destructor, where
// everything has been built.
void Unwind(KemSvcDecoder* d)
{
    switch (d->built)
    {
    case kBuiltBase:
        KemDecoderPlugInBaseDestruct(&d->base);
        [[fallthrough]];
    case kBuiltPool:
        KemThreadPoolDestruct(&d->localPool);
        [[fallthrough]];
    case kBuiltDecoder:
        KemH264DecoderDestruct(&d->h264);
        [[fallthrough]];
    case kBuiltCache:
        // The packet buffers go before the array that holds them, and while the allocator is still
        // in use.
        for (uint32_t k = 0; k < kCacheSize; ++k)
            ReleaseData(&d->cache[k]);
        KemAllocatorDeallocate(d->allocator, d->cache, sizeof(KemSvcDecoderCacheEntry) * kCacheSize);
        d->cache = nullptr;
        [[fallthrough]];
    case kBuiltTracker:
        KemClockRateTrackerDestruct(&d->clockRateTracker);
        [[fallthrough]];
    case kBuiltSemaphore:
        KemSemaphoreDestruct(&d->idleSemaphore);
        [[fallthrough]];
    case kBuiltLock:
        KemMutexDestruct(&d->lock);
        [[fallthrough]];
    default:
        break;
    }
    d->built = kBuiltNothing;
}
} // namespace

// Writes two characters without a terminator, so the label must be printed character by character.
// Layer 1 at level 2 gives S2; an intra packet of the same layer gives SI. The remainder keeps the
// level to one digit.
void KemSvcDecoderLayerLabel(uint8_t dId, uint8_t tId, bool intra, char label[2])
{
    label[0] = DependencyLetter(dId);
    label[1] = intra ? 'I' : (char)('0' + (tId % 10));
}

// Returns null on failure with all completed steps undone, so the destructor must not be called
// then. The initial memset matters: it leaves built at kBuiltNothing and all counters and flags at
// zero.
KemSvcDecoder* KemSvcDecoderConstruct(KemSvcDecoder* d, const KemMediaSource* source, const KemMedia* codec,
                                      KemClientReceiver* owner, const KemDecoderPlugIn* operations, void* userValue,
                                      KemAllocator* allocator)
{
    memset(d, 0, sizeof(*d));
    d->allocator = allocator;
    d->mediaType = source->type;
    d->sourceId = (int32_t)source->id;
    d->maxSLayers = 6;
    d->tLayerNeeded = KEM_SVC_DECODER_NEED_INTRA;
    d->clock = KemClockGetMonotonic();
    const char* name = KemStringGetCStr(&codec->name);
    // The encoder side matches the name without regard to case; so does this side.
    if (name && strcasecmp(name, "H264") == 0)
    {
        d->isAvc = 1;
        // Plain H264 has a single spatial layer; other codec names keep the limit of 6. The value
        // goes into the decoder configuration below.
        d->maxSLayers = 1;
    }
    d->mediaClockRate = codec->clockRate;
    // Checked before the first resource is made, so a plain return is enough here, without Unwind.
    if (codec->clockRate != 90000)
    {
        DEC_LOG(KemLogLevelError, "Unsupported clock rate %u for H.264 decoder, should be 90000",
                (unsigned)codec->clockRate);
        return nullptr;
    }
    if (!KemMutexConstruct(&d->lock))
        return nullptr;
    d->built = kBuiltLock;
    if (!KemSemaphoreConstruct(&d->idleSemaphore, 0))
    {
        Unwind(d);
        return nullptr;
    }
    d->built = kBuiltSemaphore;
    KemClockRateTrackerConstruct(&d->clockRateTracker, 8, allocator);
    d->built = kBuiltTracker;
    d->cache = (KemSvcDecoderCacheEntry*)KemAllocatorAllocate(allocator, sizeof(KemSvcDecoderCacheEntry) * kCacheSize);
    if (!d->cache)
    {
        Unwind(d);
        return nullptr;
    }
    memset(d->cache, 0, sizeof(KemSvcDecoderCacheEntry) * kCacheSize);
    d->built = kBuiltCache;
    KemH264DecCfg cfg;
    KemH264DecCfgConstruct(&cfg);
    KemH264DecCfgSetDecLoopMode(&cfg, 1);
    KemH264DecCfgSetMaxSLyrs(&cfg, (uint32_t)d->maxSLayers);
    KemH264DecCfgSetAnnexB(&cfg, 0); // NAL units arrive without start codes
    KemH264DecCfgSetMaxThreads(&cfg, KEM_H264_DEC_MAX_THREADS);
    bool decoderBuilt = KemH264DecoderConstruct(&d->h264, &cfg, allocator) != nullptr;
    // The configuration is needed only during construction and is released on both paths, before
    // the result is examined.
    KemH264DecCfgDestruct(&cfg);
    if (!decoderBuilt)
    {
        Unwind(d);
        return nullptr;
    }
    d->built = kBuiltDecoder;
    char poolName[32];
    snprintf(poolName, sizeof(poolName), "H264 Decoder (source %u)", (unsigned)source->id);
    int32_t priority = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    if (!KemThreadPoolConstruct(&d->localPool, poolName, priority, 0, 0, kJobQueue, allocator))
    {
        Unwind(d);
        return nullptr;
    }
    d->built = kBuiltPool;
    if (!KemDecoderPlugInBaseConstruct(&d->base, operations, codec, owner, allocator))
    {
        Unwind(d);
        return nullptr;
    }
    d->built = kBuiltBase;
    d->userValue = userValue;
    d->pacsiReader = &DefaultPacsiReader;
    d->packetHandler = &KemSvcDecoderSchedulePackets;
    return d;
}

void KemSvcDecoderDestruct(KemSvcDecoder* d)
{
    KemMutexLock(&d->lock);
    // Set together with the reading of the counters under one lock, so that the job that finishes
    // last knows somebody is waiting.
    d->shuttingDown = 1;
    bool wait = d->activeDecodes != 0 || d->pendingPackets != 0;
    KemMutexUnlock(&d->lock);
    if (wait)
        KemSemaphoreWait(&d->idleSemaphore);
    // Stops the local worker before Unwind destroys the decoder, cache and lock that its jobs use.
    KemThreadPoolSetNumThreads(&d->localPool, 0);
    Unwind(d);
}

// The pointer is kept, so the clock has to outlive the decoder; null returns to the monotonic
// clock.
void KemSvcDecoderSetClock(KemSvcDecoder* d, const KemClock* clock)
{
    d->clock = clock ? clock : KemClockGetMonotonic();
}

// Null restores normal scheduling. Handler and context change under the lock the packet job holds
// while calling, so a job never sees one without the other.
void KemSvcDecoderSetPacketHandler(KemSvcDecoder* d, KemSvcDecoderPacketHandler handler, void* context)
{
    KemMutexLock(&d->lock);
    d->packetHandler = handler ? handler : &KemSvcDecoderSchedulePackets;
    d->packetHandlerContext = context;
    KemMutexUnlock(&d->lock);
}

void KemSvcDecoderSetFrameObserver(KemSvcDecoder* d, KemSvcDecoderFrameObserver observer, void* context)
{
    KemMutexLock(&d->lock);
    d->frameObserver = observer;
    d->frameObserverContext = context;
    KemMutexUnlock(&d->lock);
}

// The recorder is guarded by the base object's lock, not by the decoder's own as the handler and
// observer are.
void KemSvcDecoderSetRecorder(KemSvcDecoder* d, KemSvcDecoderRecorder recorder)
{
    KemMutexLock(&d->base.lock);
    d->recorder = recorder;
    KemMutexUnlock(&d->base.lock);
}

uint32_t KemSvcDecoderGetInterpolationType(KemSvcDecoder* d)
{
    return KemH264DecoderGetInterpolationType(&d->h264);
}

void KemSvcDecoderSetInterpolationType(KemSvcDecoder* d, uint32_t type)
{
    KemH264DecoderSetInterpolationType(&d->h264, type);
}

// True means that the packet was queued or deliberately ignored, false that it was dropped. On
// success the record belongs to the job, which may already have freed it, so it must not be
// touched after either queueing call succeeds.
bool KemSvcDecoderProcessPacket(KemSvcDecoder* d, const KemRtpHeader* header, const KemMediaPayload* payload)
{
    if (KemSvcDecoderGetIgnorePackets())
        return true;
    const KemDataBuffer* packet = FindPacket(payload);
    if (!packet)
    {
        DEC_LOG(KemLogLevelError, "Media payload missing packet payload");
        return false;
    }
    ReceivedPacket* r = (ReceivedPacket*)KemAllocatorAllocate(d->allocator, sizeof(ReceivedPacket));
    if (!r)
    {
        DEC_LOG(KemLogLevelError, "Error allocating received packet info");
        return false;
    }
    r->decoder = d;
    if (!KemRtpHeaderConstructCopy(&r->header, header))
    {
        DEC_LOG(KemLogLevelError, "Error copying RTP header");
        KemAllocatorDeallocate(d->allocator, r, sizeof(*r));
        return false;
    }
    if (!KemMediaPayloadConstructCopy(&r->payload, payload))
    {
        DEC_LOG(KemLogLevelError, "Error copying media payload");
        KemRtpHeaderDestruct(&r->header);
        KemAllocatorDeallocate(d->allocator, r, sizeof(*r));
        return false;
    }
    r->receiveTime = KemClockNow(d->clock);
    // Determined here rather than in the job, so that an intra still in the queue already holds
    // back further requests.
    r->intra = KemH264RtpPacketContainsIntraOrParameterSet(packet);
    if (r->intra)
        KemDecoderPlugInClearFir(&d->base);
    KemMutexLock(&d->lock);
    // Counted before queueing, since the job may run and count down before the queueing call
    // returns.
    ++d->pendingPackets;
    if (r->intra)
    {
        ++d->pendingIntraPackets;
        // Arriving intra data ends the current recovery, so a later stall may request again.
        d->recoveryRequested = 0;
    }
    KemMutexUnlock(&d->lock);

    KemThreadPool* shared = KemDecoderPlugInGetThreadPool(&d->base);
    if (shared && KemThreadPoolExecuteBlocking(shared, &ProcessReceivedPacket, r))
    {
        // The local worker is needed only while the shared pool is missing or refuses work, so it
        // is switched off once a packet went through the shared pool.
        if (KemThreadPoolGetNumThreads(&d->localPool) != 0 && !KemThreadPoolSetNumThreads(&d->localPool, 0))
            DEC_LOG(KemLogLevelError, "Error disabling plug-in-local dispatcher thread pool");
        return true;
    }
    // Fallback with a single worker, started on first use, so queued packets are handled one after
    // another.
    if ((KemThreadPoolGetNumThreads(&d->localPool) == 1 || KemThreadPoolSetNumThreads(&d->localPool, 1)) &&
        KemThreadPoolExecuteBlocking(&d->localPool, &ProcessReceivedPacket, r))
        return true;
    DEC_LOG(KemLogLevelError, "Error dispatching recieved packet info to thread pool");
    KemMutexLock(&d->lock);
    // No job will run for this record, so its counts are taken back here. The intra flag is read
    // before the record is released.
    --d->pendingPackets;
    if (r->intra)
        --d->pendingIntraPackets;
    KemMutexUnlock(&d->lock);
    ReleaseRecord(r, d->allocator);
    return false;
}

// Returns the stream state to that of a new decoder, waiting for an intra. The pending counters
// are left alone, because queued packets will still count them down, and so are recoveryRequested
// and the callbacks.
void KemSvcDecoderReset(KemSvcDecoder* d)
{
    KemSvcDecoderRecord(d, KemSvcDecoderRecordReset, nullptr, 0);
    KemH264DecoderFlushFrame(&d->h264);
    for (uint32_t k = 0; k < kCacheSize; ++k)
    {
        ReleaseData(&d->cache[k]);
        // Without this, numbers reused after the reset would match old entries and be dropped as
        // retransmissions.
        d->cache[k].valid = 0;
    }
    memset(d->tl0InfoValid, 0, sizeof(d->tl0InfoValid));
    memset(d->levelLayerCount, 0, sizeof(d->levelLayerCount));
    d->temporalLayerCount = 0;
    d->tl0SLayerCount = 0;
    d->haveLatest = 0;
    d->decodedAny = 0;
    d->resumeSeqSet = 0;
    d->intraStartSet = 0;
    d->frameInProgress = 0;
    d->activeLayers = 0;
    d->targetLayers = 0;
    d->frameLayersDecoded = 0;
    d->frameLayersCompleted = 0;
    d->tl0LayersCompleted = 0;
    d->clockRateOverCount = 0;
    d->tLayerNeeded = KEM_SVC_DECODER_NEED_INTRA;
    KemClockRateTrackerClear(&d->clockRateTracker);
    DEC_LOG(KemLogLevelInfo, "Reset decoder for source %u.", (unsigned)d->sourceId);
}

// Frees data older than seq but leaves the entries valid, so late repeats are still ignored. The
// range starts a full cache size behind the latest number.
void KemSvcDecoderClearCacheBefore(KemSvcDecoder* d, uint16_t seq)
{
    uint16_t from = (uint16_t)(d->latestSeq - kCacheSize);
    DEC_LOG(KemLogLevelDebug, "source %u: purging cache entries in range [%d, %d).", (unsigned)d->sourceId, (int)from,
            (int)seq);
    // Compares for inequality because the range may cross 65535. The distance bound ends the loop
    // when seq lies outside the range and would not be met soon.
    for (uint16_t s = from; s != seq && (uint16_t)(s - from) <= kCacheSize; ++s)
    {
        KemSvcDecoderCacheEntry* e = Slot(d, s);
        // The slot may by now belong to a newer packet with the same remainder, whose data has to
        // stay.
        if (e->valid && e->seq == s)
            ReleaseData(e);
    }
}

void KemSvcDecoderMarkPacketDecoded(KemSvcDecoder* d, uint16_t seq)
{
    KemSvcDecoderCacheEntry* e = KemSvcDecoderFindEntry(d, seq);
    if (!e)
        return;
    char label[2];
    KemSvcDecoderLayerLabel(e->dId, e->tId, e->intra, label);
    DEC_LOG(KemLogLevelDebug, "Marked %c%c (rtp seq %d) decoded for source %u", label[0], label[1], (int)seq,
            (unsigned)d->sourceId);
    ReleaseData(e);
    e->dispatched = 0;
    // Once the first base-layer packet of an intra picture is decoded, nothing before it is needed
    // as a reference, so older data can go. This relies on the start bit from the PACSI.
    if (e->intra && e->hasTl0Info && e->layerStart && e->dId == 0)
        KemSvcDecoderClearCacheBefore(d, seq);
}

void KemSvcDecoderMarkPacketsDecoded(KemSvcDecoder* d, uint16_t first, uint16_t last)
{
    // Both ends are included, and the end test follows the work, so first == last marks one packet
    // and 65534 to 1 marks 65534, 65535, 0 and 1. The distance check stops a range whose last lies
    // behind its first.
    for (uint16_t s = first;; ++s)
    {
        KemSvcDecoderMarkPacketDecoded(d, s);
        if (s == last || (uint16_t)(s - first) >= kCacheSize)
            break;
    }
}

// An intra packet already queued makes a request pointless. The lock is taken here even though
// packet jobs already hold it, so callers with and without it are both served.
void KemSvcDecoderRequestIntraUnlessPending(KemSvcDecoder* d)
{
    KemMutexLock(&d->lock);
    bool pending = d->pendingIntraPackets != 0;
    if (!pending)
        ++d->intraRequestsSent;
    KemMutexUnlock(&d->lock);
    if (!pending)
        KemDecoderPlugInRequestFir(&d->base);
}

void KemSvcDecoderRequestIntraForStuckTl0(KemSvcDecoder* d, const KemSvcDecoderCacheEntry* e)
{
    // One request per stall: the flag stays set until intra data arrives in
    // KemSvcDecoderProcessPacket.
    if (d->recoveryRequested)
        return;
    const KemTime waited = KemClockNow(d->clock) - e->receiveTime;
    // A repair can only come for a packet asked for again around the time this one waits.
    const KemTime asked = __atomic_load_n(&d->retransmissionAskedAt, __ATOMIC_ACQUIRE);
    // The repair wait applies if a retransmission was asked for after this packet arrived, or
    // before it by no more than that wait. An older request, or none, says nothing about the
    // present gap, and the reorder wait applies.
    const bool repairable = asked != 0 && asked + KEM_SVC_DECODER_TL0_REPAIR_WAIT >= e->receiveTime;
    if (waited < (repairable ? KEM_SVC_DECODER_TL0_REPAIR_WAIT : KEM_SVC_DECODER_TL0_REORDER_WAIT))
        return;
    DEC_LOG(KemLogLevelInfo,
            "TL0 packet seq %d ts %lu from source %u waited %ld ms for the previous TL0 frame (index %d) to complete.  "
            "Requesting Intra.",
            (int)e->seq, (unsigned long)e->timestamp, (unsigned)d->sourceId, (long)(waited / KEM_TIME_NS_PER_MS),
            (int)d->tl0PicIdx[0]);
    d->recoveryRequested = 1;
    KemSvcDecoderRequestIntraUnlessPending(d);
}

void KemSvcDecoderNoteRetransmissionAsked(KemSvcDecoder* d)
{
    // Never 0, which means "never asked".
    const KemTime now = KemClockNow(d->clock);
    // Written without the lock, hence the atomic store; it pairs with the acquire load in
    // KemSvcDecoderRequestIntraForStuckTl0.
    __atomic_store_n(&d->retransmissionAskedAt, now != 0 ? now : 1, __ATOMIC_RELEASE);
}

// Null when the slot is unused or holds another number with the same remainder. A decoded packet
// is still found, but its payload is empty, so callers that need data must check for it.
KemSvcDecoderCacheEntry* KemSvcDecoderFindEntry(KemSvcDecoder* d, uint16_t seq)
{
    KemSvcDecoderCacheEntry* e = Slot(d, seq);
    return e->valid && e->seq == seq ? e : nullptr;
}
