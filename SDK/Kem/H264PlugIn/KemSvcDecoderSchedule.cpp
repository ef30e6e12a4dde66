// kem: own-translation-unit (its file-local names meet those of another file of the module)
// Decode scheduling of KemSvcDecoder: after every cached packet and every wake-up the cache is
// walked from a start sequence number up to the newest packet; each packet is decoded now,
// kept for later or dropped. Fragmented NAL units are reassembled before they are decoded.
#include <cstring>

#include "H264/decoder/KemH264DecoderDecode.h"
#include "H264/rtp/KemH264Rtp.h"
#include "H264PlugIn/KemSvcDecoderSettings.h"
#include "H264PlugIn/KemSvcDecoder.h"
#include "Os/KemLog.h"

namespace
{
#define DEC_LOG(level, ...) KEM_LOG(level, KemH264SvcDecoderPlugInGetLogCategory(), __VA_ARGS__)

// Also the limit for walks over sequence numbers: an entry this far behind the newest packet can
// no longer be in the cache.
const uint32_t kCacheSize = KEM_SVC_DECODER_CACHE_SIZE;
// An AVC stream asks for an intra picture once a missing packet is this far behind the newest.
const uint16_t kAvcMissingDistance = 4;
// A TL0 picture further than this after the previous one (5 s, or 2 min for a share) hints at
// a wrapped TL0 index.
const uint32_t kTl0CycleVideo = 450000;
// Both values count samples of a 90 kHz clock: 450000 / 90000 = 5 s and 10800000 / 90000 = 120 s.
const uint32_t kTl0CycleApplication = 10800000;

// One queued decode on a shared pool.
struct DecodeJob
{
    // A plain pointer. The decoder stays alive for the job because activeDecodes was raised before
    // the job was queued.
    KemSvcDecoder* decoder;
    // The job keeps the number and not a pointer to the entry, since the cache may change before
    // the job runs; RunDecodeJob looks the entry up again.
    uint16_t seq;
    uint8_t late;
    uint8_t idrStart;
    // The last packet and the rebuilt length as CheckFragmentation found them at dispatch. For a
    // packet that isn't a fragment they are its own seq and 0.
    uint16_t lastSeq;
    uint32_t nalLength;
};

// Compares sequence numbers across the wrap: 65535 against 2 gives -3, so 65535 is the older one.
// It holds for distances below 32768.
bool Older(uint16_t a, uint16_t b)
{
    return (int16_t)(uint16_t)(a - b) < 0;
}

// An entry can outlive its payload. Its header fields then still serve for lookups, but there is
// nothing left to decode.
bool HasData(const KemSvcDecoderCacheEntry* e)
{
    return e->payload.storage != nullptr;
}

// Drops the payload and keeps the entry. The memset clears the storage pointer, which is what
// HasData tests.
void ReleaseData(KemSvcDecoderCacheEntry* e)
{
    KemDataBufferDestruct(&e->payload);
    memset(&e->payload, 0, sizeof(e->payload));
}

struct Label
{
    char c[2];
    explicit Label(const KemSvcDecoderCacheEntry* e) { KemSvcDecoderLayerLabel(e->dId, e->tId, e->intra, c); }
};

// The letter of a layer number for log texts. The index is passed as a dependency number and only
// the first character is used, so the temporal level of 0 has no effect.
char DependencyLetter(int index)
{
    char label[2];
    KemSvcDecoderLayerLabel((uint8_t)index, 0, false, label);
    return label[0];
}

unsigned Source(const KemSvcDecoder* d)
{
    return (unsigned)d->sourceId;
}

// The common head of the "Not decoding" texts: label, seq, ts, length, source.
#define NOT_DECODING "Not decoding %c%c packet seq %d ts %lu length %lu from source %u: "
// Expects the decoder to be in scope under the name d, and evaluates its argument several times,
// so the argument must have no side effects.
#define NOT_DECODING_ARGS(e)                                                                                     \
    Label(e).c[0], Label(e).c[1], (int)(e)->seq, (unsigned long)(e)->timestamp, (unsigned long)(e)->payload.length, \
        Source(d)

// Tells whether f can belong to the same fragmented NAL unit as e. The searches in both directions
// use it, and name is only the word for the log. A false result means the unit can't be completed
// from the cache, unlike a gap, which may still be filled.
bool FragmentMatch(KemSvcDecoder* d, const KemSvcDecoderCacheEntry* e, const KemSvcDecoderCacheEntry* f,
                   const char* name)
{
    if (f->kind != KEM_H264_RTP_PACKET_TYPE_FU_A)
    {
        DEC_LOG(KemLogLevelWarning,
                "Found packet seq=%d ts=%lu from source %u with non-fragment type %s when searching for "
                "fragmentation unit %s for seq=%d.",
                (int)f->seq, (unsigned long)f->timestamp, Source(d), KemH264RtpPacketTypeGetName((int)f->kind), name,
                (int)e->seq);
        return false;
    }
    // The layer numbers are compared only if both packets carry them; a packet without layer
    // information isn't a mismatch for that reason alone.
    bool layersDiffer = e->hasLayerInfo && f->hasLayerInfo && (e->tId != f->tId || e->dId != f->dId || e->qId != f->qId);
    if (e->intra != f->intra || layersDiffer || e->timestamp != f->timestamp)
    {
        Label fl(f), el(e);
        DEC_LOG(KemLogLevelWarning,
                "Found %c%c packet seq=%d ts=%lu not matching %c%c packet seq=%d ts=%lu from source %u when searching "
                "for fragmentation unit %s.",
                fl.c[0], fl.c[1], (int)f->seq, (unsigned long)f->timestamp, el.c[0], el.c[1], (int)e->seq,
                (unsigned long)e->timestamp, Source(d), name);
        return false;
    }
    // A fragment whose payload was released can't be joined any more, even though its header fits.
    if (!HasData(f))
    {
        Label fl(f);
        DEC_LOG(KemLogLevelInfo,
                "Found %c%c packet seq=%d ts=%lu from source %u with no cached data when searching for fragmentation "
                "unit %s for seq=%d.",
                fl.c[0], fl.c[1], (int)f->seq, (unsigned long)f->timestamp, Source(d), name, (int)e->seq);
        return false;
    }
    return true;
}

// Whole NAL unit present: *last is its last packet, *length the reassembled length (0 when
// not fragmented). Fragments are reached from their first one only.
bool CheckFragmentation(KemSvcDecoder* d, const KemSvcDecoderCacheEntry* e, uint16_t* last, uint32_t* length)
{
    *last = e->seq;
    *length = 0;
    // Any other packet type holds whole units, so the packet itself is first and last.
    if (e->kind != KEM_H264_RTP_PACKET_TYPE_FU_A)
        return true;
    // A middle or end fragment is passed over here; the unit is decoded when the walk meets its
    // start.
    if (!e->fuStart)
        return false;
    uint32_t total = 1; // the rebuilt NAL unit header
    // Goes forward with 16-bit wrap. A gap ends the search quietly, since the missing fragment may
    // still come.
    for (uint16_t q = e->seq;; ++q)
    {
        const KemSvcDecoderCacheEntry* f = KemSvcDecoderFindEntry(d, q);
        if (!f)
            break;
        if (!FragmentMatch(d, e, f, "end"))
        {
            Label l(e);
            DEC_LOG(KemLogLevelInfo,
                    "Error searching for last fragment of %c%c slice ts=%lu from source %u after seq %d: %s.", l.c[0],
                    l.c[1], (unsigned long)e->timestamp, Source(d), (int)e->seq,
                    e->tId == 0 ? "requesting Intra" : "ignoring");
            // A broken TL0 unit would stall the pictures that build on it, so an intra picture is
            // requested. Units of higher levels are simply given up.
            if (e->tId == 0)
                KemSvcDecoderRequestIntraUnlessPending(d);
            return false;
        }
        // Each fragment loses its two header bytes. Payloads of 1002, 1002 and 502 bytes give 1 +
        // 1000 + 1000 + 500 = 2501, which AssembleFragments later uses as the buffer size.
        total += f->payload.length - 2; // FU indicator and FU header
        if (f->fuEnd)
        {
            *last = q;
            *length = total;
            return true;
        }
        // Nothing newer has been received, or the walk has covered the length of the cache, so
        // looking further is pointless.
        if (q == d->latestSeq || (uint16_t)(q - e->seq) >= kCacheSize)
            break;
    }
    Label l(e);
    DEC_LOG(KemLogLevelDebug, "Didn't find last fragment of %c%c slice ts=%lu from source %u after seq %d: ignoring",
            l.c[0], l.c[1], (unsigned long)e->timestamp, Source(d), (int)e->seq);
    return false;
}

// Used while decodes are running. Only a packet of the same picture and layer may join them;
// anything else has to wait. On false the caller ends the scan, and the packet stays in the cache
// for a later walk.
bool CheckCurrentDecode(KemSvcDecoder* d, KemSvcDecoderCacheEntry* e, bool* late)
{
    *late = false;
    // Units of one layer of one picture can be decoded side by side. The first packet of an IDR
    // picture is the exception: nothing joins it until it has finished.
    bool sameUnit = e->timestamp == d->decodingTimestamp && e->dId == d->decodingDId && e->qId == d->decodingQId;
    if (sameUnit && !d->idrStartDecoding)
        return true;
    bool currentPicture = e->timestamp == (uint32_t)d->frameTimestamp && e->timestamp == d->decodingTimestamp;
    // The packet carries a layer that the last TL0 picture still lacks, while a different picture
    // is being decoded. It can still be used later, so its place is remembered.
    if (e->tId == 0 && e->timestamp == d->tl0Timestamp && !currentPicture && d->temporalLayerCount != 0 &&
        KemSvcDecoderLayerIndex(d, 0, e->dId, e->qId) >= d->tl0LayersCompleted)
    {
        *late = true;
        // Keeps the oldest such packet. A later walk then starts back there instead of after the
        // last decoded packet, which might lie beyond it.
        if (!d->resumeSeqSet || Older(e->seq, d->resumeSeq))
            d->resumeSeq = e->seq;
        d->resumeSeqSet = 1;
    }
    Label l(e);
    DEC_LOG(KemLogLevelDebug,
            "Not decoding %s%c%c packet seq %d ts %lu length %lu from source %u: %lu decode tasks active of frame with "
            "ts %lu d=%u q=%u%s.",
            *late ? "late " : "", l.c[0], l.c[1], (int)e->seq, (unsigned long)e->timestamp,
            (unsigned long)e->payload.length, Source(d), (unsigned long)d->activeDecodes,
            (unsigned long)d->decodingTimestamp, (unsigned)d->decodingDId, (unsigned)d->decodingQId,
            d->idrStartDecoding ? " (IDR start)" : "");
    return false;
}

// Checks by the TL0 picture index that the TL0 picture a packet builds on was really decoded. It
// is called only for packets that carry this index, and returns false if the packet must not be
// decoded now.
bool CheckTl0Index(KemSvcDecoder* d, const KemSvcDecoderCacheEntry* e)
{
    // Only the base layer of non-intra pictures is held to the index; an intra picture starts
    // afresh.
    if (e->intra || KemSvcDecoderLayerIndex(d, 0, e->dId, e->qId) != 0)
        return true;
    if (d->targetLayers <= 0)
    {
        DEC_LOG(KemLogLevelDebug,
                "Not checking TL0 index of %c%c packet seq %d ts %lu length %lu from source %u: packet is SLyr %d (%c) "
                "when only %d target layers (%d active layers).",
                NOT_DECODING_ARGS(e), 0, 'L', (int)d->targetLayers, (int)d->activeLayers);
        return true;
    }
    // No index has been stored for the base layer, so there is nothing to compare with.
    if (!d->tl0InfoValid[0])
        return true;
    // A different IDR picture identifier means that the packet follows another intra picture than
    // the one decoded last, so the indexes can't be compared.
    if (e->idrPicId != d->tl0IdrPicId[0])
    {
        DEC_LOG(KemLogLevelDebug, NOT_DECODING "packet has IDR Pic Id %d when latest %c IDR Pic Id index is %d.",
                NOT_DECODING_ARGS(e), (int)e->idrPicId, 'L', (int)d->tl0IdrPicId[0]);
        return false;
    }
    const uint8_t stored = d->tl0PicIdx[0];
    if (e->tl0PicIdx == stored)
    {
        // A picture above TL0 carries the index of the TL0 picture it follows. It may be decoded
        // once at least the base layer of that picture is complete.
        if (e->tId > 0)
        {
            if (d->tl0LayersCompleted != 0)
                return true;
            DEC_LOG(KemLogLevelDebug, NOT_DECODING "previous TL0 frame (index %d) has not completed its base layer.",
                    NOT_DECODING_ARGS(e), (int)stored);
            return false;
        }
        // A further unit of the TL0 picture that is being decoded.
        if (e->timestamp == d->tl0Timestamp)
            return true;
        // The same index on a TL0 picture with another timestamp can't be the next picture, which
        // would carry the index plus one. The sequence is lost, so an intra picture is requested.
        DEC_LOG(KemLogLevelInfo,
                NOT_DECODING "Packet TL0 index %d == current TL0 index, but current TL0 frame timestamp is %lu.  "
                             "Requesting Intra.",
                NOT_DECODING_ARGS(e), (int)e->tl0PicIdx, (unsigned long)d->tl0Timestamp);
        KemSvcDecoderRequestIntraUnlessPending(d);
        return false;
    }
    // The direct successor. The cast makes the index wrap, so 0 follows 255.
    if (e->tl0PicIdx == (uint8_t)(stored + 1) && e->tId == 0)
    {
        // With multiple concealment a completed base layer of the previous TL0 picture is enough,
        // provided the active layers have reached the target. Without it the previous picture
        // needs its full target: with 1 layer completed of 2 the new picture has to wait.
        if (KemSvcDecoderGetMultipleConcealment())
        {
            if (d->tl0LayersCompleted == 0)
            {
                DEC_LOG(KemLogLevelDebug,
                        NOT_DECODING "previous TL0 frame (index %d) has not completed its base layer (multiple "
                                     "concealment is enabled).",
                        NOT_DECODING_ARGS(e), (int)stored);
                return false;
            }
            if (d->activeLayers < d->targetLayers)
            {
                DEC_LOG(KemLogLevelDebug,
                        NOT_DECODING "only %d layers active (of %d target) (multiple concealment is enabled).",
                        NOT_DECODING_ARGS(e), (int)d->activeLayers, (int)d->targetLayers);
                return false;
            }
        }
        else if (d->tl0LayersCompleted < d->targetLayers)
        {
            DEC_LOG(KemLogLevelDebug, NOT_DECODING "previous TL0 frame (index %d) has completed only %d layers (of "
                                                   "target %d).",
                    NOT_DECODING_ARGS(e), (int)stored, (int)d->tl0LayersCompleted, (int)d->targetLayers);
            KemSvcDecoderRequestIntraForStuckTl0(d, e);
            return false;
        }
        const bool application = d->mediaType == KemMediaTypeApplication;
        const uint32_t threshold = application ? kTl0CycleApplication : kTl0CycleVideo;
        // Unsigned, so a packet with an older timestamp gives a huge gap and also warns. The
        // warning has no other effect and the packet is still accepted.
        const uint32_t gap = e->timestamp - d->tl0Timestamp;
        if (gap > threshold)
        {
            Label l(e);
            DEC_LOG(KemLogLevelWarning,
                    "TL0 sequence cycle?  Previous TL0 frame (index %d) for source %u is %lu samples older (%lu vs. "
                    "%lu) than %c%c packet %d (index %d), threshold for %s is %lu samples",
                    (int)stored, Source(d), (unsigned long)gap, (unsigned long)d->tl0Timestamp,
                    (unsigned long)e->timestamp, l.c[0], l.c[1], (int)e->seq, (int)e->tl0PicIdx,
                    application ? "application" : "video", (unsigned long)threshold);
        }
        return true;
    }
    DEC_LOG(KemLogLevelDebug, NOT_DECODING "packet has TL0 index %d when latest %c TL0 index is %d.",
            NOT_DECODING_ARGS(e), (int)e->tl0PicIdx, 'L', (int)stored);
    // A later TL0 picture past a gap: the pictures in between never came (an older one is a
    // straggler and asks for nothing).
    if (e->tId == 0 && (int8_t)(uint8_t)(e->tl0PicIdx - stored) > 1)
        KemSvcDecoderRequestIntraForStuckTl0(d, e);
    return false;
}

// Refuses packets above TL0 that waited too long in the cache. Intra and TL0 packets, packets
// without layer information, and those of a current picture that has a layer decoded are exempt
// from the limit.
bool CheckPacketAge(KemSvcDecoder* d, KemSvcDecoderCacheEntry* e)
{
    const bool currentPicture = e->timestamp == (uint32_t)d->frameTimestamp;
    if (e->intra || !e->hasLayerInfo || e->tId == 0 || (currentPicture && d->frameLayersDecoded > 0))
        return true;
    const KemTime limit = KemSvcDecoderGetMaxPacketAge(e->tId);
    const KemTime age = KemClockNow(d->clock) - e->receiveTime;
    if (limit == KEM_SVC_DECODER_NO_LIMIT || age <= limit)
        return true;
    DEC_LOG(KemLogLevelInfo, NOT_DECODING "too long since received (%ld ms).", NOT_DECODING_ARGS(e),
            (long)(age / KEM_TIME_NS_PER_MS));
    // The payload of an outdated packet is freed, so later walks skip it at the HasData test. A
    // packet of the current picture keeps its data.
    if (!currentPicture)
        ReleaseData(e);
    return false;
}

// Applies the narrowing set after a failure. If level 1 is needed, packets of levels 0 and 1 pass
// and those of level 2 don't. If an intra picture is needed, only intra packets pass.
bool CheckTLayer(KemSvcDecoder* d, KemSvcDecoderCacheEntry* e)
{
    const int32_t needed = d->tLayerNeeded;
    if (needed == KEM_SVC_DECODER_NEED_ANY || (needed == KEM_SVC_DECODER_NEED_INTRA && e->intra) ||
        (needed < KEM_SVC_DECODER_NEED_INTRA && e->tId <= needed))
        return true;
    // Before anything has been decoded, a non-intra packet without TL0 information shows that the
    // stream was joined in the middle, so an intra picture is requested.
    const bool request = !e->hasTl0Info && !d->decodedAny && !e->intra;
    DEC_LOG(KemLogLevelDebug, NOT_DECODING "tLayer %c is needed.  %s%s.", NOT_DECODING_ARGS(e),
            needed == KEM_SVC_DECODER_NEED_INTRA ? 'I' : (char)('0' + needed),
            e->tId > 0 ? "Discarding" : "Preserving in buffer", request ? " and requesting Intra" : "");
    // Packets above TL0 are of no use once the picture below them is missing. TL0 packets keep
    // their data and are tried again in later walks.
    if (e->tId > 0)
        ReleaseData(e);
    if (request)
        KemSvcDecoderRequestIntraUnlessPending(d);
    return false;
}

// Checks that the packet is the next one in layer order. Within a picture the layers must come one
// after the other, and a new picture must begin with its lowest layer. Sets late for a packet that
// continues the last TL0 picture after the decoder has moved on to another one.
bool CheckDQLayer(KemSvcDecoder* d, const KemSvcDecoderCacheEntry* e, bool* late)
{
    *late = false;
    // Decoding can begin only with the base layer of an intra picture.
    if (!d->decodedAny)
    {
        if (e->intra && (!e->hasLayerInfo || (e->dId == 0 && e->qId == 0)))
            return true;
        DEC_LOG(KemLogLevelDebug, NOT_DECODING "not LI when nothing decoded.", NOT_DECODING_ARGS(e));
        return false;
    }
    const int32_t frameTs = d->frameTimestamp;
    // Without a layer map there are no layer indexes to check, so only packets older than the
    // current picture are refused. The signed difference handles a wrapped timestamp.
    if (d->temporalLayerCount == 0)
    {
        if ((int32_t)(e->timestamp - (uint32_t)frameTs) < 0)
        {
            DEC_LOG(KemLogLevelDebug, NOT_DECODING "currently decoding frame with ts %lu.", NOT_DECODING_ARGS(e),
                    (unsigned long)(uint32_t)frameTs);
            return false;
        }
        return true;
    }
    const int32_t L = KemSvcDecoderLayerIndex(d, e->tId, e->dId, e->qId);
    if (L >= d->maxSLayers)
    {
        DEC_LOG(KemLogLevelDebug, NOT_DECODING "S layer is %d when decoder configured to support only %u layers",
                NOT_DECODING_ARGS(e), (int)L, (unsigned)d->maxSLayers);
        return false;
    }
    // An unknown or inactive layer asks for an intra picture only on a TL0 picture no newer than
    // the last one decoded. On a newer one the layers may still change when that picture itself is
    // decoded.
    const bool mayRequest = !e->intra && e->tId == 0 && (int32_t)(e->timestamp - d->tl0Timestamp) <= 0;
    if (L == -1)
    {
        DEC_LOG(KemLogLevelDebug, NOT_DECODING "d=%d q=%d is not a known S Layer for TL %d.%s", NOT_DECODING_ARGS(e),
                (int)e->dId, (int)e->qId, (int)e->tId, mayRequest ? "  Requesting Intra." : "");
        if (mayRequest)
            KemSvcDecoderRequestIntraUnlessPending(d);
        return false;
    }
    // Intra packets bring up the layers the decoder follows (an intra picture sets the active
    // layers as its layers complete), so they are not held to the active ones.
    if (L >= d->activeLayers && !e->intra)
    {
        // A layer below the target is already on its way to becoming active, so only one at or
        // above the target leads to a request.
        const bool request = mayRequest && L >= d->targetLayers;
        DEC_LOG(KemLogLevelDebug, NOT_DECODING "S layer %d is not active (%d layers active, %d layers target).%s",
                NOT_DECODING_ARGS(e), (int)L, (int)d->activeLayers, (int)d->targetLayers,
                request ? "  Requesting Intra." : "");
        if (request)
            KemSvcDecoderRequestIntraUnlessPending(d);
        return false;
    }
    if (e->timestamp == (uint32_t)frameTs)
    {
        // The count of decoded layers is also the index of the next one: with 1 layer decoded,
        // only layer 1 is accepted.
        if (L == d->frameLayersDecoded)
            return true;
        DEC_LOG(KemLogLevelDebug, NOT_DECODING "currently decoding layer %d (%c).", NOT_DECODING_ARGS(e),
                (int)d->frameLayersDecoded, DependencyLetter(d->frameLayersDecoded));
        return false;
    }
    if (e->tId == 0 && e->timestamp == d->tl0Timestamp)
    {
        // The same rule for the last TL0 picture. This packet fills in its next layer, and late
        // keeps the state of the newer current picture untouched.
        if (L == d->tl0LayersCompleted)
        {
            *late = true;
            return true;
        }
        DEC_LOG(KemLogLevelDebug, NOT_DECODING "currently decoding %c0.", NOT_DECODING_ARGS(e),
                DependencyLetter(d->tl0LayersCompleted));
        return false;
    }
    // A different picture has to start at layer 0 and be newer than the current one. For TL0 it is
    // enough to be newer than the last TL0 picture, even if the current picture is later.
    if (L == 0 && ((int32_t)(e->timestamp - (uint32_t)frameTs) > 0 ||
                   (e->tId == 0 && (int32_t)(e->timestamp - d->tl0Timestamp) > 0)))
        return true;
    DEC_LOG(KemLogLevelDebug, NOT_DECODING "currently decoding frame with ts %lu.", NOT_DECODING_ARGS(e),
            (unsigned long)(uint32_t)frameTs);
    return false;
}

// An intra picture that carries TL0 information must be started with a packet that begins a layer.
// Further packets of the TL0 picture already begun pass. On false the caller ends the walk and so
// waits for the missing first packet.
bool CheckIntra(KemSvcDecoder* d, const KemSvcDecoderCacheEntry* e)
{
    if ((d->decodedAny && e->timestamp == d->tl0Timestamp) || !e->hasTl0Info || e->layerStart)
        return true;
    DEC_LOG(KemLogLevelDebug, NOT_DECODING "packet is not first packet of Intra frame.", NOT_DECODING_ARGS(e));
    return false;
}

// Writes the fragments first..last into buffer (capacity: the NAL unit's length).
bool AssembleFragments(KemSvcDecoder* d, KemDataBuffer* buffer, const KemSvcDecoderCacheEntry* first, uint16_t last)
{
    // The buffer is written in place, so it must not share its storage.
    if (!KemDataBufferMakeUnique(buffer))
        return false;
    const uint32_t capacity = KemDataBufferGetCapacity(buffer);
    for (uint16_t q = first->seq;; ++q)
    {
        // The cache is looked up once more, because an entry or its payload may have gone between
        // the dispatch and this job.
        const KemSvcDecoderCacheEntry* f = KemSvcDecoderFindEntry(d, q);
        if (!f || !HasData(f))
            return false;
        KemDataBuffer fragment{};
        bool start = false, end = false;
        uint8_t header = 0;
        if (!KemH264RtpPacketParseFuA(&f->payload, &fragment, &start, &end, &header))
        {
            KemDataBufferDestruct(&fragment);
            return false;
        }
        bool fits = true;
        // The NAL unit header is rebuilt from the first fragment and written once, in front of all
        // the payload bytes.
        if (start)
            fits = KemDataBufferWriteBytes(buffer, &header, 1);
        // The length was worked out at dispatch. If the fragments found now add up to more, the
        // unit is given up rather than written past the buffer.
        if (fits && buffer->length + fragment.length > capacity)
            fits = false;
        if (!fits)
        {
            DEC_LOG(KemLogLevelInfo,
                    "Fragmented NAL unit in seq=%d-%d ts=%lu from source %u is %s %lu bytes: too big for reassembly "
                    "buffer with size %lu.",
                    (int)first->seq, (int)last, (unsigned long)first->timestamp, Source(d), end ? "==" : ">=",
                    (unsigned long)(buffer->length + fragment.length), (unsigned long)capacity);
            KemDataBufferDestruct(&fragment);
            return false;
        }
        bool written = KemDataBufferWriteBytes(buffer, fragment.data, fragment.length);
        // The parsed fragment is released on each path, before the result of the write is looked
        // at.
        KemDataBufferDestruct(&fragment);
        if (!written)
            return false;
        if (q == last)
            return true;
        // Ends the walk if last is never met, which an endless 16-bit counter would not do by
        // itself.
        if ((uint16_t)(q - first->seq) >= kCacheSize)
            return false;
    }
}

void RecordNalUnit(KemSvcDecoder* d, const KemSvcDecoderCacheEntry* e, const KemDataBuffer* nal, uint8_t dr)
{
    KemMutexLock(&d->base.lock);
    // Looked up in advance only to avoid copying each unit when nobody records.
    // KemSvcDecoderRecord reads the pointer again, so a recorder removed in between does no harm.
    bool installed = d->recorder != nullptr;
    KemMutexUnlock(&d->base.lock);
    if (!installed)
        return;
    // The layout is length, unit bytes, four single bytes, the seq twice and the timestamp. A unit
    // of 100 bytes gives 116, and KemSvcDecoderRecord puts 4 more in front for the kind. A change
    // here must match the offsets below.
    const uint32_t size = 4 + nal->length + 4 + 2 + 2 + 4;
    uint8_t* fields = (uint8_t*)KemAllocatorAllocate(d->allocator, size);
    if (!fields)
        return;
    uint8_t* p = fields;
    memcpy(p, &nal->length, 4);
    p += 4;
    if (nal->length)
        memcpy(p, nal->data, nal->length);
    p += nal->length;
    const uint8_t bytes[4] = {dr, e->intra, e->dId, e->tId};
    memcpy(p, bytes, 4);
    p += 4;
    // Both seq fields get the number of the entry, for a reassembled unit too, where that is its
    // first fragment.
    memcpy(p, &e->seq, 2);
    memcpy(p + 2, &e->seq, 2);
    memcpy(p + 4, &e->timestamp, 4);
    KemSvcDecoderRecord(d, KemSvcDecoderRecordNalUnit, fields, size);
    KemAllocatorDeallocate(d->allocator, fields, size);
}

// Decodes one NAL unit of the entry's packet; the lock is left only around the decode.
bool DecodeNalUnit(KemSvcDecoder* d, KemSvcDecoderCacheEntry* e, const KemDataBuffer* nal, bool late)
{
    // A late unit belongs to an older TL0 picture, so it must not finish the current picture or
    // change its fields.
    if (!late)
    {
        // The first unit of another picture finishes the one in progress. This must come before
        // the fields below are overwritten, since the output reads the timestamp, level and layer
        // count of the old picture.
        if (d->decodedAny && d->frameInProgress && e->timestamp != (uint32_t)d->frameTimestamp)
            KemSvcDecoderDisplayOrResetCurrentFrame(d);
        if (e->timestamp != (uint32_t)d->frameTimestamp)
        {
            d->frameLayersDecoded = 0;
            d->frameLayersCompleted = 0;
        }
        d->frameTimestamp = (int32_t)e->timestamp;
        d->frameIntra = e->intra;
        d->frameTId = e->tId;
    }
    if (e->tId == 0)
    {
        // A new TL0 picture starts with no completed layers. Late units pass here too, but they
        // have the timestamp already stored and so keep the count.
        if (e->timestamp != d->tl0Timestamp)
            d->tl0LayersCompleted = 0;
        d->tl0Timestamp = e->timestamp;
    }
    const uint32_t type = nal->length ? nal->data[0] & 0x1F : 0;
    if (type == 30) // PACSI: read by the cache, nothing to decode
        return true;
    // Slice data: types 1 to 5, and 20 for the slices of the scalable extension. Only these can
    // complete layers.
    const bool vcl = (type >= 1 && type <= 5) || type == 20;
    // Set for units of TL0 and for those without layer information, and passed both to the
    // recording and to the decoder.
    const uint8_t dr = !e->hasLayerInfo || e->tId == 0;
    RecordNalUnit(d, e, nal, dr);
    // Other jobs may cache packets while the unit decodes; the entry is only read here.
    const KemSvcDecoderCacheEntry copy = *e;
    uint32_t completed = 0;
    // While the lock is left, other jobs may decode units of the same layer and change the state.
    // That is why the outcome is handled with the copy, and why the success path checks for races.
    KemMutexUnlock(&d->lock);
    const uint32_t status = KemH264DecoderDecode(&d->h264, nal, dr, copy.timestamp, &completed);
    KemMutexLock(&d->lock);
    if (status != 0)
        KemSvcDecoderHandleDecodeFailure(d, nal, &copy, status);
    else
        KemSvcDecoderHandleDecodeSuccess(d, &copy, nal, vcl, late, (int32_t)completed);
    // A decoder error doesn't make the result false. It is kept in tLayerNeeded, and the walk may
    // go on to the next packet.
    return true;
}

// Turns one cached packet into NAL units, by reassembly, by taking an aggregate apart or directly,
// and decodes them. False comes only from a lack of memory for reassembly or a malformed
// aggregate, and ends the walk in ProcessCachedPacket.
bool DefragmentAndDecode(KemSvcDecoder* d, KemSvcDecoderCacheEntry* e, uint16_t last, uint32_t nalLength, bool late)
{
    Label l(e);
    if (e->kind == KEM_H264_RTP_PACKET_TYPE_FU_A)
    {
        KemDataBuffer nal;
        if (!KemDataBufferConstruct(&nal, nalLength, d->allocator))
            return false;
        // A unit that can't be put together any more is skipped, without marking its packets as
        // decoded, and the walk goes on.
        if (!AssembleFragments(d, &nal, e, last))
        {
            KemDataBufferDestruct(&nal);
            return true;
        }
        DEC_LOG(KemLogLevelDebug, "Decoding fragmented %c%c NAL unit in RTP packets %d - %d ts %lu from source %u.",
                l.c[0], l.c[1], (int)e->seq, (int)last, (unsigned long)e->timestamp, Source(d));
        // Copied out beforehand, as the entry is not relied on after the decode, during which the
        // lock is left.
        const uint16_t first = e->seq;
        bool result = DecodeNalUnit(d, e, &nal, late);
        KemSvcDecoderMarkPacketsDecoded(d, first, last);
        KemDataBufferDestruct(&nal);
        return result;
    }
    const uint16_t seq = e->seq;
    // The decode may release the entry's data (a reset); the units are read from this reference.
    KemDataBuffer payload;
    KemDataBufferConstructCopy(&payload, &e->payload);
    bool result = true;
    if (e->kind == KEM_H264_RTP_PACKET_TYPE_STAP_A)
    {
        KemH264StapAWalker walker;
        KemH264StapAWalkerInit(&walker, &payload);
        const uint8_t* unit = nullptr;
        uint32_t size = 0;
        bool error = false;
        long count = 0;
        // The first pass only counts and checks. A packet with a broken tail is thus rejected as a
        // whole, before any of its units has reached the decoder.
        while (KemH264StapAWalkerNext(&walker, &unit, &size, &error))
            ++count;
        if (error)
        {
            DEC_LOG(KemLogLevelError, "Error re-parsing STAP-A RTP packet");
            KemDataBufferDestruct(&payload);
            return false;
        }
        DEC_LOG(KemLogLevelDebug, "Decoding %ld aggregated %c%c NAL units in RTP packet %d ts %lu from source %u.",
                count, l.c[0], l.c[1], (int)seq, (unsigned long)e->timestamp, Source(d));
        KemH264StapAWalkerInit(&walker, &payload);
        while (KemH264StapAWalkerNext(&walker, &unit, &size, &error))
        {
            // Each unit is a range of the payload, addressed by its offset. A range that can't be
            // assigned is skipped and the remaining units are still decoded.
            KemDataBuffer nal{};
            if (!KemDataBufferAssignRange(&nal, &payload, (uint32_t)(unit - payload.data), size))
                continue;
            result = DecodeNalUnit(d, e, &nal, late) && result;
            KemDataBufferDestruct(&nal);
        }
    }
    else
    {
        DEC_LOG(KemLogLevelDebug, "Decoding single %c%c NAL unit in RTP packet %d ts %lu from source %u.", l.c[0],
                l.c[1], (int)seq, (unsigned long)e->timestamp, Source(d));
        result = DecodeNalUnit(d, e, &payload, late);
    }
    KemDataBufferDestruct(&payload);
    // The packet is marked once, after all its units, by the number saved before the decode.
    KemSvcDecoderMarkPacketDecoded(d, seq);
    return result;
}

// The packet that opens the base layer of an intra picture. While it is being decoded,
// CheckCurrentDecode lets no other packet join in.
bool IsIdrStart(const KemSvcDecoderCacheEntry* e)
{
    return e->intra && e->hasLayerInfo && e->layerStart && e->dId == 0 && e->qId == 0;
}

// Decode job on a shared pool.
void RunDecodeJob(void* argument)
{
    DecodeJob* job = (DecodeJob*)argument;
    KemSvcDecoder* d = job->decoder;
    KemMutexLock(&d->lock);
    // During shutdown the decode is skipped, but the counting below still has to happen, as the
    // destroying thread waits for it.
    if (!d->shuttingDown)
    {
        KemSvcDecoderCacheEntry* e = KemSvcDecoderFindEntry(d, job->seq);
        if (e)
        {
            // The job works on its own copy with its own reference to the payload, so the cache
            // may replace or release the entry while the decode runs without the lock.
            KemSvcDecoderCacheEntry copy = *e;
            KemDataBufferConstructCopy(&copy.payload, &e->payload);
            DefragmentAndDecode(d, &copy, job->lastSeq, job->nalLength, job->late);
            KemDataBufferDestruct(&copy.payload);
        }
    }
    --d->activeDecodes;
    if (job->idrStart)
        d->idrStartDecoding = 0;
    // Whoever brings both counters to zero during shutdown wakes the waiting thread. WakeupJob
    // makes the same test, so both kinds of job are covered.
    bool wake = d->shuttingDown && d->activeDecodes == 0 && d->pendingPackets == 0;
    // The decoder may be gone once the lock is left and the destroying thread woken.
    KemAllocator* allocator = d->allocator;
    KemSemaphore* idle = &d->idleSemaphore;
    KemMutexUnlock(&d->lock);
    KemAllocatorDeallocate(allocator, job, sizeof(*job));
    if (wake)
        KemSemaphorePost(idle);
}

// Decodes the packet on the shared pool, or on the calling thread if there is no pool, it has no
// threads or the job can't be queued. The result tells whether the walk goes on.
bool DispatchToDecoder(KemSvcDecoder* d, KemSvcDecoderCacheEntry* e, bool late, uint16_t last, uint32_t nalLength)
{
    KemThreadPool* shared = KemDecoderPlugInGetThreadPool(&d->base);
    if (!shared || KemThreadPoolGetNumThreads(shared) == 0)
    {
        // Set before the decode, which may leave the lock: another walk must not pick up the same
        // packet.
        e->dispatched = 1;
        return DefragmentAndDecode(d, e, last, nalLength, late);
    }
    DecodeJob* job = (DecodeJob*)KemAllocatorAllocate(d->allocator, sizeof(DecodeJob));
    if (!job)
        return false;
    *job = DecodeJob{d, e->seq, late, IsIdrStart(e), last, nalLength};
    e->dispatched = 1;
    Label l(e);
    DEC_LOG(KemLogLevelDebug,
            "Dispatching %c%c packet RTP seq %d ts %lu from source %u to decoder thread (%lu already pending).",
            l.c[0], l.c[1], (int)e->seq, (unsigned long)e->timestamp, Source(d), (unsigned long)d->activeDecodes);
    // The first of a group of parallel decodes defines the picture and layer that
    // CheckCurrentDecode holds the others to.
    if (d->activeDecodes == 0)
    {
        d->decodingTimestamp = e->timestamp;
        d->decodingDId = e->dId;
        d->decodingQId = e->qId;
    }
    // The walk has come back to the remembered packet, so later walks need not return to it.
    if (d->resumeSeqSet && d->resumeSeq == e->seq)
        d->resumeSeqSet = 0;
    // Counted before the job is queued, because the job itself takes the count back.
    ++d->activeDecodes;
    if (job->idrStart)
        d->idrStartDecoding = 1;
    if (KemThreadPoolExecute(shared, &RunDecodeJob, job))
        return true;
    DEC_LOG(KemLogLevelWarning,
            "Unable to dispatch %c%c packet RTP seq %d ts %lu from source %u to decoder thread pool -- executing "
            "synchronously.",
            l.c[0], l.c[1], (int)e->seq, (unsigned long)e->timestamp, Source(d));
    // The job never ran, so its bookkeeping is undone here: the counter, the IDR mark and the
    // memory.
    bool result = DefragmentAndDecode(d, e, last, nalLength, late);
    --d->activeDecodes;
    if (job->idrStart)
        d->idrStartDecoding = 0;
    KemAllocatorDeallocate(d->allocator, job, sizeof(*job));
    return result;
}

// Whether the scan goes on after this sequence number.
bool ProcessCachedPacket(KemSvcDecoder* d, uint16_t seq)
{
    KemSvcDecoderCacheEntry* e = KemSvcDecoderFindEntry(d, seq);
    if (!e)
        return !d->isAvc; // a gap: an AVC stream cannot decode past it
    uint16_t last = seq;
    uint32_t nalLength = 0;
    // A packet already taken, emptied or not yet complete doesn't stop the walk; the ones after it
    // may still be usable.
    if (e->dispatched || !HasData(e) || !CheckFragmentation(d, e, &last, &nalLength))
        return true;
    bool late = false;
    // With decodes running, the state of the current picture isn't final, so the checks of the
    // other branch can't be made. Only a packet of the very same layer may join, and any other
    // ends the walk.
    if (d->activeDecodes != 0)
    {
        if (!CheckCurrentDecode(d, e, &late))
            return false;
    }
    else
    {
        // A refused TL0 packet ends the walk, as the packets after it build on it. A refused one
        // of a higher level is just passed over.
        if (e->hasTl0Info && !CheckTl0Index(d, e))
            return e->tId != 0;
        // The order matters: the age and level checks may free the payload of a packet, and only
        // the last check sets late.
        if (!CheckPacketAge(d, e) || !CheckTLayer(d, e) || !CheckDQLayer(d, e, &late))
            return true;
        if (e->intra && !CheckIntra(d, e))
            return false;
    }
    return DispatchToDecoder(d, e, late, last, nalLength);
}

void WakeupJob(void* argument)
{
    KemSvcDecoder* d = (KemSvcDecoder*)argument;
    KemMutexLock(&d->lock);
    // Before the first decode there is no last decoded seq to start a walk from.
    if (d->decodedAny)
        KemSvcDecoderProcessCachedPackets(d, 0, false, nullptr);
    // Taken back even if no walk was made, for shutdown waits until it reaches zero.
    --d->pendingPackets;
    bool wake = d->shuttingDown && d->activeDecodes == 0 && d->pendingPackets == 0;
    KemMutexUnlock(&d->lock);
    if (wake)
        KemSemaphorePost(&d->idleSemaphore);
}
} // namespace

// Searches backwards for the start of the unit that e belongs to. Without a start there are two
// outcomes: with error the unit is lost, and without it a packet is missing that may still arrive.
bool KemSvcDecoderFindFirstFragment(KemSvcDecoder* d, const KemSvcDecoderCacheEntry* e, uint16_t* first, bool* error)
{
    *error = false;
    for (uint16_t q = e->seq;; --q)
    {
        // Measured from the newest packet, not from e: entries this far back have been overwritten
        // in the cache.
        if ((uint16_t)(d->latestSeq - q) >= kCacheSize)
        {
            DEC_LOG(KemLogLevelInfo,
                    "Packet seq=%d from source %u is too old for receive cache (latest seq=%d, cache size=%lu) when "
                    "searching for fragementation unit start before seq=%d.",
                    (int)q, Source(d), (int)d->latestSeq, (unsigned long)kCacheSize, (int)e->seq);
            *error = true;
            return false;
        }
        const KemSvcDecoderCacheEntry* f = KemSvcDecoderFindEntry(d, q);
        if (!f)
            return false;
        if (!FragmentMatch(d, e, f, "start"))
        {
            *error = true;
            return false;
        }
        if (f->fuStart)
        {
            *first = q;
            return true;
        }
    }
}

// Walks the cache in sequence order and decodes what it can. If given is false, start is ignored
// and the walk begins after the last decoded packet. entry is the packet that caused the walk, or
// null for a wake-up.
void KemSvcDecoderProcessCachedPackets(KemSvcDecoder* d, uint16_t start, bool given,
                                       const KemSvcDecoderCacheEntry* entry)
{
    if (!given && !d->decodedAny)
        return;
    uint16_t s = start;
    // The new packet belongs to the very layer being decoded, so the walk starts right at it and
    // doesn't go back over packets that have to wait anyway.
    const bool joinsRunning = d->activeDecodes != 0 && entry && entry->timestamp == d->decodingTimestamp &&
                              entry->dId == d->decodingDId && entry->qId == d->decodingQId;
    if (!joinsRunning)
    {
        const uint16_t next = (uint16_t)(d->lastDecodedSeq + 1);
        // Goes back to cover packets that were held: with 100 decoded last and a start of 105, the
        // walk begins at 101. A start before 101 stays as it is.
        if (!given || (d->decodedAny && Older(next, s)))
            s = next;
        // Goes back still further if a late TL0 packet was remembered at or before this point.
        if (d->resumeSeqSet && !Older(s, d->resumeSeq))
            s = d->resumeSeq;
    }
    // Packets before the start of the intra picture are skipped. This comes last, so it also
    // overrides the two steps back above.
    if (d->intraStartSet && Older(s, d->intraStartSeq))
        s = d->intraStartSeq;
    if (!d->haveLatest || Older(d->latestSeq, s))
        return;
    // Some of the range can no longer be in the cache. An intra picture is requested and required,
    // but the walk still takes place, as the range may already hold one.
    if ((uint16_t)(d->latestSeq - s) >= kCacheSize)
    {
        DEC_LOG(KemLogLevelInfo,
                "StartSeq - MaxSeq range is greater than cache size (start=%d, max=%d, size=%lu) for source %u.  "
                "Requesting Intra and marking decoder as needing an I.",
                (int)s, (int)d->latestSeq, (unsigned long)kCacheSize, Source(d));
        KemSvcDecoderRequestIntraUnlessPending(d);
        d->tLayerNeeded = KEM_SVC_DECODER_NEED_INTRA;
    }
    if (entry)
        DEC_LOG(KemLogLevelDebug, "Received RTP packet seq %d from source %u; processing packets from %d to %d.",
                (int)entry->seq, Source(d), (int)s, (int)d->latestSeq);
    else
        DEC_LOG(KemLogLevelDebug, "Received decoder wakeup signal for source %u; processing packets from %d to %d.",
                Source(d), (int)s, (int)d->latestSeq);
    // A decode may reset the decoder (and so the newest packet); the walk ends with the cache.
    for (uint32_t steps = 0; steps < 65536u && d->haveLatest; ++steps)
    {
        const uint16_t q = (uint16_t)(s + steps);
        if (Older(d->latestSeq, q))
            break;
        if (!ProcessCachedPacket(d, q))
        {
            // Packets may arrive slightly out of order, so a short gap is just waited for. With
            // the newest at 15, a gap at 11 waits, while one at 10 is 5 behind and leads to a
            // request.
            if (d->isAvc && (int16_t)(uint16_t)(d->latestSeq - q) > kAvcMissingDistance)
            {
                DEC_LOG(KemLogLevelInfo,
                        "Seq %d failed/missing, more than %d from latest seq %d for AVC source %u.  Requesting Intra.",
                        (int)q, (int)kAvcMissingDistance, (int)d->latestSeq, Source(d));
                KemSvcDecoderRequestIntraUnlessPending(d);
            }
            break;
        }
        // Stops at the newest packet, before the counter can run on into older numbers.
        if (q == d->latestSeq)
            break;
    }
}

void KemSvcDecoderSchedulePackets(KemSvcDecoder* d, KemSvcDecoderCacheEntry* e, void*)
{
    // No packet came with the call, so the walk starts after the last decoded one.
    if (!e)
    {
        KemSvcDecoderProcessCachedPackets(d, 0, false, nullptr);
        return;
    }
    uint16_t start = e->seq;
    bool given = true;
    // The arrival of any fragment may complete its unit, but a unit is decoded from its first
    // fragment, so the walk has to start there.
    if (e->kind == KEM_H264_RTP_PACKET_TYPE_FU_A)
    {
        bool error = false;
        if (!KemSvcDecoderFindFirstFragment(d, e, &start, &error))
        {
            Label l(e);
            // There is no usable start for this unit. The walk still takes place for the sake of
            // other packets, from after the last decoded one.
            given = false;
            if (error)
            {
                DEC_LOG(KemLogLevelInfo,
                        "Error searching for first fragment of %c%c slice ts=%lu from source %u before seq %d; %s.",
                        l.c[0], l.c[1], (unsigned long)e->timestamp, Source(d), (int)e->seq,
                        e->tId == 0 ? "requesting Intra" : "ignoring");
                if (e->tId == 0)
                    KemSvcDecoderRequestIntraUnlessPending(d);
            }
            else
                DEC_LOG(KemLogLevelDebug,
                        "Did not find first fragment of %c%c slice ts=%lu from source %u before seq %d; preserving.",
                        l.c[0], l.c[1], (unsigned long)e->timestamp, Source(d), (int)e->seq);
        }
    }
    KemSvcDecoderProcessCachedPackets(d, start, given, e);
}

// Queues a walk of the cache instead of making it at once, so the caller can finish its own work
// first. It uses the shared pool if there is one, otherwise the decoder's own.
void KemSvcDecoderWakeupDispatcher(KemSvcDecoder* d)
{
    KemMutexLock(&d->lock);
    // Counted before queuing, so that a decoder being destroyed waits for the job, which holds a
    // plain pointer to it.
    ++d->pendingPackets;
    KemMutexUnlock(&d->lock);
    KemThreadPool* shared = KemDecoderPlugInGetThreadPool(&d->base);
    // The local pool gets its single thread only when it is first needed. With one thread its
    // wake-ups run one after the other.
    bool queued = shared ? KemThreadPoolExecute(shared, &WakeupJob, d)
                         : (KemThreadPoolGetNumThreads(&d->localPool) == 1 ||
                            KemThreadPoolSetNumThreads(&d->localPool, 1)) &&
                               KemThreadPoolExecute(&d->localPool, &WakeupJob, d);
    if (!queued)
    {
        DEC_LOG(KemLogLevelDebug, "Error executing wakeup action in thread pool: queue full?");
        KemMutexLock(&d->lock);
        // WakeupJob won't run and so won't take the count back. The wake-up itself is lost, but
        // the next received packet walks the cache again.
        --d->pendingPackets;
        KemMutexUnlock(&d->lock);
    }
}
