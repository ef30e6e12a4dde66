// What KemSvcDecoder does with each decoded NAL unit: the layer map of the stream, the layers
// decoded and aimed at, the narrowing of what may be decoded after a failure, and the output
// of the current picture (fetched from the H.264 decoder, checked for age, share concealment
// and clock rate, delivered as a video frame with its per-layer description).
#include <cstring>

#include "H264/decoder/KemH264DecoderDecode.h"
#include "H264/rtp/KemH264Rtp.h"
#include "H264/common/KemH264Status.h"
#include "H264PlugIn/KemSvcDecoderSettings.h"
#include "H264PlugIn/KemSvcDecoder.h"
#include "Os/KemLog.h"
#include "Video/KemH264EncParams.h"

namespace
{
// Each message goes to the decoder plug-in's log category, so a call names just the level, the
// format and its arguments.
#define DEC_LOG(level, ...) KEM_LOG(level, KemH264SvcDecoderPlugInGetLogCategory(), __VA_ARGS__)

// Reported as the clock rate of an interpolated picture, for which no rate is measured; see
// KemSvcDecoderDisplayCurrentFrame.
const uint32_t kAllBits = 0xFFFFFFFFu;

unsigned Source(const KemSvcDecoder* d)
{
    return (unsigned)d->sourceId;
}

// Packs both layer numbers into one byte, so that a layer is compared and stored as a single
// value: dId 1 with qId 2 gives 18. The packing is unique while qId stays below 16.
uint8_t Dq(uint8_t dId, uint8_t qId)
{
    return (uint8_t)(dId * 16 + qId);
}

// The picture's level in the logs: "I" or its temporal identifier's digit.
char Level(const KemSvcDecoder* d)
{
    // The remainder keeps the result a single digit character even if the temporal identifier were
    // 10 or more.
    return d->frameIntra ? 'I' : (char)('0' + d->frameTId % 10);
}

// The same notation as Level, but for the need stored in tLayerNeeded. It is meant for log texts
// only, as the remainder drops the tens.
char NeededLevel(int32_t needed)
{
    return needed == KEM_SVC_DECODER_NEED_INTRA ? 'I' : (char)('0' + needed % 10);
}

// Seconds and Nanoseconds split one time for the "%lld.%09ld" formats: 1500000000 ns gives 1 and
// 500000000, printed as 1.500000000.
long long Seconds(KemTime t)
{
    return (long long)(t / KEM_TIME_NS_PER_S);
}

long Nanoseconds(KemTime t)
{
    return (long)(t % KEM_TIME_NS_PER_S);
}

// The identity of a decoded unit in the result logs: label, source, length, seq ("+" for a
// reassembled unit), timestamp, NAL unit type.
struct UnitText
{
    // Two bare characters without a terminating zero, so they are printed with two %c and not as a
    // string.
    char label[2];
    unsigned long length;
    unsigned seq;
    const char* plus;
    unsigned long timestamp;
    // The low five bits of the first byte of the NAL unit. An empty unit has no byte to read and
    // gets type 0.
    unsigned type;
    // Takes the numbers from the cache entry but the length and type from the unit itself, because
    // one aggregated packet holds several units and a reassembled unit spans several packets.
    UnitText(const KemSvcDecoderCacheEntry* e, const KemDataBuffer* nal)
        : length(nal->length), seq(e->seq), plus(e->kind == KEM_H264_RTP_PACKET_TYPE_FU_A ? "+" : ""),
          timestamp(e->timestamp), type(nal->length ? nal->data[0] & 0x1Fu : 0u)
    {
        KemSvcDecoderLayerLabel(e->dId, e->tId, e->intra, label);
    }
};

// Hands the words over as raw memory, so they appear in the record in the byte order of the
// machine. The count is in words: two words make 8 bytes.
void RecordWords(KemSvcDecoder* d, uint32_t kind, const uint32_t* words, uint32_t count)
{
    KemSvcDecoderRecord(d, kind, (const uint8_t*)words, count * 4);
}

// Tells the H.264 decoder the present target. It must run after activeLayers and targetLayers have
// both been updated, since the mode is derived from comparing them. A failure is logged and not
// passed on; the two fields keep their new values.
void SetLayersToDecode(KemSvcDecoder* d, uint32_t timestamp)
{
    // Mode 1 when the active layers already equal the target, mode 2 while they differ: 2 active
    // with 2 as target gives 1, while 1 active with 2 as target gives 2.
    const int32_t mode = d->activeLayers == d->targetLayers ? 1 : 2;
    const uint32_t words[2] = {(uint32_t)d->targetLayers, (uint32_t)mode};
    RecordWords(d, KemSvcDecoderRecordSetLayers, words, 2);
    uint32_t status = KemH264DecoderSetNumSLyrsToDecode(&d->h264, (uint32_t)d->targetLayers, mode);
    if (status != 0)
        DEC_LOG(KemLogLevelError,
                "Set num dependency layers = (%u, mode %d) (%d active layers) for frame ts %lu failed: %s (Err #%d).",
                (unsigned)d->targetLayers, mode, (int)d->activeLayers, (unsigned long)timestamp,
                KemH264StatusToString(status), (int)status);
    else
        DEC_LOG(KemLogLevelDebug, "Set num dependency layers = (%u, mode %d) (%d active layers) for frame ts %lu.",
                (unsigned)d->targetLayers, mode, (int)d->activeLayers, (unsigned long)timestamp);
}

// The per-layer description of the picture being delivered.
void BuildLayerInfo(KemSvcDecoder* d, const KemH264DecodedImageInfo* info, KemSvcDecoderLayerInfo* out)
{
    // Layers the loops below don't reach keep zero in their fields, and so do the flags
    // sizeFromDecoder and missing.
    memset(out, 0, sizeof(*out));
    out->allocator = d->allocator;
    out->activeLayers = d->activeLayers;
    out->frameTId = d->frameTId;
    out->concealed = KemH264DecodedImageInfoGetConcealed(info);
    out->tl0SLayerCount = (int32_t)d->tl0SLayerCount;
    // Runs over the full TL0 map rather than the active layers, so the receiver also learns of
    // layers that exist in the stream but are not being decoded. The second bound protects the
    // fixed arrays of the description.
    for (uint32_t i = 0; i < d->tl0SLayerCount && i < KEM_SVC_DECODER_FRAME_LAYERS; ++i)
    {
        uint16_t left = 0, right = 0, top = 0, bottom = 0;
        // A layer that isn't active is not asked of the decoder at all. For it, and when the
        // decoder returns an error for the crop offsets, the size comes from the layer map.
        if ((int32_t)i >= d->activeLayers || KemH264DecoderGetSLyrCropOffsets(&d->h264, i, &left, &right, &top, &bottom))
        {
            out->width[i] = (int32_t)d->tl0Width[i];
            out->height[i] = (int32_t)d->tl0Height[i];
        }
        else
        {
            // The coded size counts whole macroblocks, and the crop offsets take off the padding:
            // 1920 x 1088 with a bottom offset of 8 is described as 1920 x 1080.
            const int32_t codedWidth = (int32_t)KemH264DecoderGetSLyrWidth(&d->h264, i);
            const int32_t codedHeight = (int32_t)KemH264DecoderGetSLyrHeight(&d->h264, i);
            out->width[i] = codedWidth - left - right;
            out->height[i] = codedHeight - top - bottom;
            out->sizeFromDecoder[i] = 1;
            // Called for its warning only, so the result is dropped. It gets the coded size before
            // cropping, because the map also holds macroblock sizes times 16.
            KemSvcDecoderCheckLayerSize(d, i, codedWidth, codedHeight);
        }
        out->frameRate[i] = (int32_t)d->tl0FrameRate[i];
        out->qp[i] = KemH264DecodedImageInfoGetQp(info, i);
    }
    // Marks the active layers that did not complete for this picture. With 1 layer decoded and 3
    // active, layers 1 and 2 are marked missing. The inner test keeps a negative count from
    // indexing in front of the array.
    for (int32_t i = d->frameLayersDecoded; i < d->activeLayers && i < KEM_SVC_DECODER_FRAME_LAYERS; ++i)
        if (i >= 0)
            out->missing[i] = 1;
}

// The counterpart of Deliver for a picture that was fetched but refused. The observer gets a null
// frame and so has to allow for one, and the plug-in base is still told that a picture was
// decoded.
void NotShown(KemSvcDecoder* d, bool interpolated)
{
    if (d->frameObserver)
        d->frameObserver(d->frameObserverContext, nullptr, interpolated);
    KemDecoderPlugInFrameDecoded(&d->base, interpolated);
}

void Deliver(KemSvcDecoder* d, const KemYuv420Image* image, const KemH264DecodedImageInfo* info, uint32_t layer,
             bool interpolated)
{
    // The deliver record has no fields; it just marks the place of the delivery among the other
    // records.
    KemSvcDecoderRecord(d, KemSvcDecoderRecordDeliver, nullptr, 0);
    KemSvcDecoderLayerInfo layerInfo;
    BuildLayerInfo(d, info, &layerInfo);
    int16_t sarWidth = 0, sarHeight = 0;
    // A failed lookup and a ratio with a zero side are treated alike, as square pixels, so that
    // the frame doesn't get a ratio with a zero in it.
    if (KemH264DecoderVuiGetSampleAspectRatio(&d->h264, layer, &sarWidth, &sarHeight) || !sarWidth || !sarHeight)
    {
        DEC_LOG(KemLogLevelDebug, "Unable to find pixel aspect ratio in Vui, setting to 1x1");
        sarWidth = sarHeight = 1;
    }
    const uint32_t timestamp = KemH264DecodedImageInfoGetTimestamp(info);
    KemVideoFrame frame;
    if (!KemVideoFrameConstruct(&frame, image, sarWidth, sarHeight, KemDecoderPlugInGetElapsedTime(&d->base, timestamp),
                                KemDecoderPlugInTimestampToTime(&d->base, timestamp), d->allocator))
        return;
    // The layer description is a local of this function and the frame only points to it. Whoever
    // receives the frame must read or copy it before the delivery returns. The pointer is set only
    // if the codec name could be assigned, as the name tells the receiver what kind of frame it
    // has.
    if (KemStringAssign(&frame.name, &d->base.codec.name))
        frame.info = &layerInfo;
    frame.interpolated = interpolated;
    // Rated by the quantiser of the layer that is rendered, not by that of the base layer.
    frame.quality = (int32_t)KemH264QualityFromQp(KemH264DecodedImageInfoGetQp(info, layer));
    // The observer sees the frame before it is delivered, while this function still owns it; the
    // destruct comes last.
    if (d->frameObserver)
        d->frameObserver(d->frameObserverContext, &frame, interpolated);
    KemDecoderPlugInDeliverFrame(&d->base, (const KemMediaFrame*)&frame);
    KemVideoFrameDestruct(&frame);
}
} // namespace

// Compares the size the decoder reports with the one in the layer map. Returns false only for a
// real contradiction, and logs each contradiction once in a row rather than for every picture.
bool KemSvcDecoderCheckLayerSize(KemSvcDecoder* d, uint32_t layer, int32_t codedWidth, int32_t codedHeight)
{
    // The map has no row for such a layer, so there is nothing to contradict.
    if (layer >= KEM_SVC_DECODER_TL0_LAYERS)
        return true;
    const int32_t mapWidth = (int32_t)d->tl0Width[layer], mapHeight = (int32_t)d->tl0Height[layer];
    int32_t* reported = d->tl0ReportedMismatch[layer];
    // A zero on either side means the size isn't known, which counts as agreement.
    if (!codedWidth || !codedHeight || !mapWidth || !mapHeight || (codedWidth == mapWidth && codedHeight == mapHeight))
    {
        // Forgets the last reported mismatch, so that the same mismatch is logged again if it
        // comes back after the sizes have agreed.
        memset(reported, 0, sizeof(d->tl0ReportedMismatch[layer]));
        return true;
    }
    const int32_t now[4] = {codedWidth, codedHeight, mapWidth, mapHeight};
    // The four numbers of the last warning serve as its key. A steady 640 x 368 against 640 x 352
    // warns once; a change of any of the four warns again.
    if (memcmp(reported, now, sizeof(now)) != 0)
    {
        memcpy(reported, now, sizeof(now));
        DEC_LOG(KemLogLevelWarning,
                "Decoder reported source %u layer %d has resolution %d x %d, but SSEI reports resolution %d x %d",
                Source(d), (int)layer, (int)codedWidth, (int)codedHeight, (int)mapWidth, (int)mapHeight);
    }
    return false;
}

// Gives the position of a layer within its own temporal level, or -1 when there is no map or the
// layer isn't listed. With the entries 0 and 16 at a level, dId 1 and qId 0 pack to 16 and give
// index 1. Since the lists are per level, the same layer can have different indexes at different
// levels.
int32_t KemSvcDecoderLayerIndex(const KemSvcDecoder* d, uint8_t tId, uint8_t dId, uint8_t qId)
{
    if (d->temporalLayerCount == 0 || tId >= KEM_SVC_DECODER_TEMPORAL_LEVELS)
        return -1;
    const uint8_t dq = Dq(dId, qId);
    for (uint32_t i = 0; i < d->levelLayerCount[tId]; ++i)
        if (d->levelLayers[tId][i] == dq)
            return (int32_t)i;
    return -1;
}

// How many layers a picture of this temporal level should complete: the number listed for the
// level, capped by maxSLayers. With 3 listed and a cap of 2 the answer is 2. Without a map the
// count of levels is 0, so each level gives -1, which callers must test for.
int32_t KemSvcDecoderExpectedLayers(const KemSvcDecoder* d, uint8_t tId)
{
    if (tId >= d->temporalLayerCount)
        return -1;
    uint32_t count = d->levelLayerCount[tId];
    return (int32_t)(count < (uint32_t)d->maxSLayers ? count : (uint32_t)d->maxSLayers);
}

// Builds one contiguous record, the kind in 4 bytes followed by the fields, and passes it to the
// recorder. Without a recorder or without memory the record is silently dropped, so decoding
// doesn't depend on it.
void KemSvcDecoderRecord(KemSvcDecoder* d, uint32_t kind, const uint8_t* fields, uint32_t size)
{
    // The lock covers only the reading of the pointer. The recorder itself is called after the
    // lock is left and may therefore take its time.
    KemMutexLock(&d->base.lock);
    KemSvcDecoderRecorder recorder = d->recorder;
    KemMutexUnlock(&d->base.lock);
    if (!recorder)
        return;
    const uint32_t total = 4 + size;
    uint8_t* record = (uint8_t*)KemAllocatorAllocate(d->allocator, total);
    if (!record)
        return;
    memcpy(record, &kind, 4);
    if (size)
        memcpy(record + 4, fields, size);
    // The buffer is freed as soon as the recorder returns, so a recorder has to copy what it wants
    // to keep.
    recorder(d, record, total);
    KemAllocatorDeallocate(d->allocator, record, total);
}

// Rebuilds two views of the stream from the decoder's SEI data. levelLayers lists, per temporal
// level, the layers present now; the tl0 arrays list the TL0 layers with their size and rate,
// including those reported as not present. Runs after a successfully decoded SEI unit.
void KemSvcDecoderUpdateLayerInfo(KemSvcDecoder* d)
{
    // The scalability data belongs to the H.264 decoder and is read in place through pointers, so
    // its mutex is held until the last of them has been used.
    KemMutexLock(&d->h264.mutex);
    const KemH264ScalabilityInfo* ssei = &d->h264.scalabilityInfo;
    const KemH264SeiLayersNotPresent* lnp = &d->h264.layersNotPresent;
    const uint32_t layers = KemH264ScalabilityInfoGetNumLayers(ssei);
    // Without usable layer data both counts go to zero. The rest of the code reads
    // temporalLayerCount == 0 as "no layer map" and then orders pictures by timestamp alone.
    if (layers == 0 || !KemH264ScalabilityInfoGetLayer(ssei, 0))
    {
        d->temporalLayerCount = 0;
        d->tl0SLayerCount = 0;
        KemMutexUnlock(&d->h264.mutex);
        return;
    }
    // Clearing the counts is enough, since entries beyond a count are not read.
    memset(d->levelLayerCount, 0, sizeof(d->levelLayerCount));
    d->temporalLayerCount = 0;
    uint32_t tl0Count = 0;
    for (uint32_t k = 0; k < layers; ++k)
    {
        const KemH264ScalabilityLayer* layer = KemH264ScalabilityInfoGetLayer(ssei, k);
        if (!layer)
            continue;
        const uint16_t id = KemH264ScalabilityLayerGetLayerId(layer);
        const uint8_t t = KemH264ScalabilityLayerGetTemporalId(layer);
        const uint8_t dId = KemH264ScalabilityLayerGetDependencyId(layer);
        const uint8_t qId = KemH264ScalabilityLayerGetQualityId(layer);
        if (t >= KEM_SVC_DECODER_TEMPORAL_LEVELS)
            continue;
        // A layer named in the "layers not present" message is left out of the level list only. It
        // still goes through the size and rate part below, so the TL0 map keeps describing it.
        bool present = true;
        for (uint32_t i = 0; i < lnp->numLayers && i < KEM_H264_SEI_MAX_LAYERS; ++i)
            if (lnp->layerId[i] == id)
                present = false;
        if (present)
        {
            // The list of this level is full. The continue also skips the TL0 part for this layer.
            if (d->levelLayerCount[t] >= KEM_SVC_DECODER_TL0_LAYERS)
            {
                DEC_LOG(KemLogLevelError,
                        "Ignoring layer info for layer t=%d d=%d q=%d for source %u: would be sLayer %d for tId, only "
                        "%d sLayers supported per tId.",
                        (int)t, (int)dId, (int)qId, Source(d), (int)d->levelLayerCount[t],
                        (int)KEM_SVC_DECODER_TL0_LAYERS);
                continue;
            }
            // Layers are appended in the order of the SEI, and that order defines the layer index
            // used everywhere else.
            d->levelLayers[t][d->levelLayerCount[t]++] = Dq(dId, qId);
            // The highest level present plus one, not the number of levels seen: levels 0 and 2
            // alone give 3, and level 1 then has an empty list.
            if (t + 1u > d->temporalLayerCount)
                d->temporalLayerCount = t + 1u;
        }
        // Sizes come in macroblocks of 16 x 16 pixels, so 40 macroblocks give a width of 640. Zero
        // stands for a size the SEI doesn't state.
        const uint32_t width = KemH264ScalabilityLayerHasFrameSize(layer) ? 16 * KemH264ScalabilityLayerGetWidthInMbs(layer) : 0;
        const uint32_t height =
            KemH264ScalabilityLayerHasFrameSize(layer) ? 16 * KemH264ScalabilityLayerGetHeightInMbs(layer) : 0;
        const uint32_t rate =
            KemH264ScalabilityLayerHasFrameRate(layer) ? (uint32_t)KemH264ScalabilityLayerGetFrameRate(layer) : 0;
        // A TL0 layer opens a new entry in the map; a layer of a higher level can only improve an
        // entry that exists.
        if (t == 0)
        {
            if (tl0Count >= KEM_SVC_DECODER_TL0_LAYERS)
            {
                DEC_LOG(KemLogLevelError,
                        "Ignoring layer info for layer t=%d d=%d q=%d for source %u: would be sLayer %d for tl0 full "
                        "layer, only %d sLayers supported.",
                        (int)t, (int)dId, (int)qId, Source(d), (int)tl0Count, (int)KEM_SVC_DECODER_TL0_LAYERS);
                continue;
            }
            d->tl0Layers[tl0Count] = Dq(dId, qId);
            d->tl0Width[tl0Count] = width;
            d->tl0Height[tl0Count] = height;
            d->tl0FrameRate[tl0Count] = rate;
            ++tl0Count;
            continue;
        }
        // Looks for the TL0 entry with the same dependency and quality numbers. This relies on the
        // SEI listing the TL0 layer before the higher ones; a layer without such an entry is
        // logged and skipped.
        uint32_t i = 0;
        while (i < tl0Count && d->tl0Layers[i] != Dq(dId, qId))
            ++i;
        if (i == tl0Count)
        {
            DEC_LOG(KemLogLevelInfo, "No TL0 SLyr found for tId=%d, dId=%d, qId=%d for source %u", (int)t, (int)dId,
                    (int)qId, Source(d));
            continue;
        }
        // Keeps the largest value over the temporal levels. If TL0 states 15 frames per second and
        // the next level 30, the entry ends with 30, the rate of the layer with its higher levels
        // included.
        if (width > d->tl0Width[i])
            d->tl0Width[i] = width;
        if (height > d->tl0Height[i])
            d->tl0Height[i] = height;
        if (rate > d->tl0FrameRate[i])
            d->tl0FrameRate[i] = rate;
    }
    // Set from the local count once the arrays are filled, and still under the mutex.
    d->tl0SLayerCount = tl0Count;
    KemMutexUnlock(&d->h264.mutex);
    DEC_LOG(KemLogLevelDebug,
            "Layer info updated from SSEI for source %u: %lu temporal layers, %lu active S layers for TL0, %lu total S "
            "layers for TL0.",
            Source(d), (unsigned long)d->temporalLayerCount, (unsigned long)d->levelLayerCount[0],
            (unsigned long)d->tl0SLayerCount);
}

// Turns a decoder error into what may be decoded next, by setting tLayerNeeded, which CheckTLayer
// reads for the packets that follow. The result is true on each path, as a failed unit doesn't
// stop the scan.
bool KemSvcDecoderHandleDecodeFailure(KemSvcDecoder* d, const KemDataBuffer* nal, const KemSvcDecoderCacheEntry* e,
                                      uint32_t status)
{
    const UnitText u(e, nal);
    const char* text = KemH264StatusToString(status);
    // An SEI message the decoder doesn't know costs no picture data, so neither the needed level
    // nor the intra state changes.
    if (status == KEM_H264_STATUS_UNSUPPORTED_SEI)
    {
        DEC_LOG(KemLogLevelInfo,
                "Decode %c%c source %u length %lu RTP seq %u%s ts %lu type %u failed: %s (Err #%d).  (Ignored.)",
                u.label[0], u.label[1], Source(d), u.length, u.seq, u.plus, u.timestamp, u.type, text, (int)status);
        return true;
    }
    // Above TL0 a missing reference is the normal result of a lost or skipped picture, so it is
    // logged as information and not as an error. It is handled below like other failures.
    const bool expected = e->tId > 0 && status == KEM_H264_STATUS_MISSING_REFERENCE;
    DEC_LOG(expected ? KemLogLevelInfo : KemLogLevelError,
            "Decode %c%c source %u length %lu RTP seq %u%s ts %lu type %u failed: %s (Err #%d).", u.label[0],
            u.label[1], Source(d), u.length, u.seq, u.plus, u.timestamp, u.type, text, (int)status);
    // Pictures of a higher level can be picked up again from the level below. After a failure at
    // level 2 the need becomes 1, so further level 2 packets are dropped until a picture of level
    // 1 or 0 decodes.
    if (!e->intra && e->tId > 0)
    {
        DEC_LOG(KemLogLevelInfo, "Marking source %u as needing a temporal level %d frame.", Source(d),
                (int)e->tId - 1);
        d->tLayerNeeded = e->tId - 1;
        return true;
    }
    // A failed intra or TL0 unit breaks the base that the other pictures refer to, so just an
    // intra picture can repair it, and the sender is asked for one.
    DEC_LOG(KemLogLevelInfo, "Requesting Intra and marking source %u as needing an I.", Source(d));
    d->tLayerNeeded = KEM_SVC_DECODER_NEED_INTRA;
    KemSvcDecoderRequestIntraUnlessPending(d);
    return true;
}

// Brings the state up to date after a decoded unit and finishes the picture if it is complete. L
// is the number of layers the decoder reports complete. The lock was left during the decode, so
// the state may have moved on since, and the order of the steps below matters.
bool KemSvcDecoderHandleDecodeSuccess(KemSvcDecoder* d, const KemSvcDecoderCacheEntry* e, const KemDataBuffer* nal,
                                      bool vcl, bool late, int32_t L)
{
    const UnitText u(e, nal);
    DEC_LOG(KemLogLevelInfo, "Decode %c%c source %u length %lu RTP seq %u%s timestamp %lu type %u succeeded: %d layers "
                             "complete.",
            u.label[0], u.label[1], Source(d), u.length, u.seq, u.plus, u.timestamp, u.type, (int)L);
    // The signed 16-bit difference handles the wrap: seq 2 after 65535 gives 3 and counts as
    // newer. A late unit with an older seq doesn't move the mark back.
    if (!d->decodedAny || (int16_t)(uint16_t)(e->seq - d->lastDecodedSeq) > 0)
        d->lastDecodedSeq = e->seq;
    d->decodedAny = 1;
    // Done before the two lookups below, so that they already use the new map.
    if (u.type == 6 && !d->isAvc)
        KemSvcDecoderUpdateLayerInfo(d);
    const int32_t idx = KemSvcDecoderLayerIndex(d, e->tId, e->dId, e->qId);
    const int32_t B = KemSvcDecoderExpectedLayers(d, e->tId);
    if (!late)
    {
        // Units of one picture may decode in parallel and finish out of order. If another one has
        // already recorded 2 completed layers, a result of 1 must not lower the count, so the
        // whole update is skipped.
        if (e->timestamp == (uint32_t)d->frameTimestamp && d->frameLayersCompleted > L)
        {
            DEC_LOG(KemLogLevelInfo,
                    "Skipping state update following decoding for %c%c source %u length %lu RTP seq %u%s timestamp "
                    "%lu type %u, due to race: frame completed %d layers, %d layers completed when this decode "
                    "finished.",
                    u.label[0], u.label[1], Source(d), u.length, u.seq, u.plus, u.timestamp, u.type,
                    (int)d->frameLayersCompleted, (int)L);
            return true;
        }
        d->frameInProgress = 1;
        // Parameter sets, SEI and the like put the picture in progress but complete no layer, so
        // only slice data may set the counts.
        if (vcl)
        {
            d->frameLayersDecoded = L;
            d->frameLayersCompleted = L;
        }
    }
    else if (e->timestamp == d->tl0Timestamp && d->tl0LayersCompleted > L)
    {
        DEC_LOG(KemLogLevelInfo,
                "Skipping state update following decoding for late %c%c source %u length %lu RTP seq %u%s timestamp "
                "%lu type %u, due to race: TL0 frame completed %d layers, %d layers completed when this decode "
                "finished.",
                u.label[0], u.label[1], Source(d), u.length, u.seq, u.plus, u.timestamp, u.type,
                (int)d->tl0LayersCompleted, (int)L);
        return true;
    }
    if (e->tId == 0)
    {
        // Remembers the TL0 index per layer for CheckTl0Index. A packet without TL0 information
        // makes the stored index invalid, unless it belongs to the layer of the current TL0
        // picture that is being completed. That test needs the old count, so tl0LayersCompleted is
        // updated only afterwards.
        if (idx != -1 && idx < KEM_SVC_DECODER_TL0_LAYERS)
        {
            if (e->hasTl0Info)
            {
                d->tl0IdrPicId[idx] = e->idrPicId;
                d->tl0PicIdx[idx] = e->tl0PicIdx;
                d->tl0InfoValid[idx] = 1;
            }
            else if (!(e->timestamp == d->tl0Timestamp && d->tl0LayersCompleted == idx))
                d->tl0InfoValid[idx] = 0;
        }
        if (vcl)
            d->tl0LayersCompleted = L;
    }
    // A successful decode ends the narrowing that a failure set up.
    d->tLayerNeeded = KEM_SVC_DECODER_NEED_ANY;
    bool changed = false;
    // An intra picture needs no earlier picture, so the layers it completes become the active
    // ones, whether that is more or fewer than before.
    if (e->intra && vcl && L != 0 && L != d->activeLayers)
    {
        DEC_LOG(KemLogLevelDebug, "I frame of source %u has decoded %d layers; setting %d layers active (was %d).",
                Source(d), (int)L, (int)L, (int)d->activeLayers);
        d->activeLayers = (int8_t)L;
        changed = true;
    }
    // Adjusts the layers to the map, on TL0 pictures only. A late unit belongs to an older picture
    // and must not do so, and B is -1 without a map.
    if (e->tId == 0 && !late && B != -1)
    {
        // Without an intra picture the active count can only fall. With 3 active and 2 listed it
        // drops to 2; a layer that is added has to wait for an intra picture.
        if (!e->intra && d->activeLayers > B)
        {
            DEC_LOG(KemLogLevelDebug, "TL0 frame of source %u has %d layers; setting %d layers active (was %d).",
                    Source(d), (int)B, (int)B, (int)d->activeLayers);
            d->activeLayers = (int8_t)B;
            changed = true;
        }
        // The target falls with the map on any TL0 picture but rises only on an intra picture, as
        // just that one can start a new layer.
        if (d->targetLayers > B || (e->intra && d->targetLayers != B))
        {
            DEC_LOG(KemLogLevelDebug, "TL0 frame of source %u has %d layers; setting %d layers as target (was %d).",
                    Source(d), (int)B, (int)B, (int)d->targetLayers);
            d->targetLayers = (int8_t)B;
            changed = true;
        }
        // The stream offers more layers than are being decoded, and an intra picture is what
        // brings them up.
        if (!e->intra && d->targetLayers > d->activeLayers)
        {
            DEC_LOG(KemLogLevelDebug, "TL0 frame of source %u has %d layers target, %d active: requesting Intra.",
                    Source(d), (int)d->targetLayers, (int)d->activeLayers);
            KemSvcDecoderRequestIntraUnlessPending(d);
        }
    }
    // One call for both changes, after both fields are final. A target of zero layers is not
    // passed to the decoder.
    if (changed && d->targetLayers != 0)
        SetLayersToDecode(d, e->timestamp);
    // Units that can't complete the current picture end here. An unknown layer counts only when
    // there is a map to look it up in.
    if (!vcl || late || (idx == -1 && d->temporalLayerCount != 0))
        return true;
    bool complete;
    // An intra picture is complete with the layers of the map, other pictures with those that are
    // active: 3 listed and 2 active means complete at 2. Without a map B is -1, so an intra
    // picture isn't finished here but when a unit with another timestamp reaches DecodeNalUnit.
    if (e->intra)
        complete = L == B;
    else if (d->temporalLayerCount == 0)
        complete = L == d->activeLayers;
    else
        complete = L == (B < d->activeLayers ? B : d->activeLayers);
    if (complete)
    {
        // The picture goes out first. The wake-up then has the cache walked again, since packets
        // of the next picture may have been held back until this one was done.
        KemSvcDecoderDisplayOrResetCurrentFrame(d);
        KemSvcDecoderWakeupDispatcher(d);
    }
    return true;
}

// Decides whether a fetched picture is shown, and does not show it itself. The cheap refusals come
// first. clockRate is 0 if a picture is refused before measuring, all ones for an interpolated
// picture, and the measured rate otherwise.
bool KemSvcDecoderDisplayCurrentFrame(KemSvcDecoder* d, const KemH264DecodedImageInfo* info, KemTime now,
                                      uint32_t* clockRate)
{
    const bool interpolated = KemH264DecodedImageInfoGetInterpolated(info) != 0;
    const uint32_t timestamp = KemH264DecodedImageInfoGetTimestamp(info);
    const char* kind = interpolated ? "interpolated " : "";
    const char level = Level(d);
    *clockRate = 0;
#define NOT_DISPLAYING "Not displaying %slevel %c frame from source %u with timestamp %lu at monotonic time %lld.%09ld: "
#define NOT_DISPLAYING_ARGS kind, level, Source(d), (unsigned long)timestamp, Seconds(now), Nanoseconds(now)
    if (!KemH264DecodedImageInfoGetDisplay(info))
    {
        DEC_LOG(KemLogLevelDebug, NOT_DISPLAYING "decoded image info has display == false", NOT_DISPLAYING_ARGS);
        return false;
    }
    const bool application = d->mediaType == KemMediaTypeApplication;
    // A screen share is shown only when it has the full target. With 1 layer completed of 2 the
    // picture is withheld, while a video picture may be shown with concealment.
    if (application && d->frameLayersDecoded < d->targetLayers)
    {
        DEC_LOG(KemLogLevelDebug,
                NOT_DISPLAYING "application frame has concealment (frame has completed %d layers of %d)",
                NOT_DISPLAYING_ARGS, (int)d->frameLayersDecoded, (int)d->targetLayers);
        return false;
    }
    const KemTime limit = KemSvcDecoderGetMaxFrameAge(d->mediaType == KemMediaTypeVideo ? KemMediaTypeVideo
                                                                                          : KemMediaTypeApplication);
    if (limit != KEM_SVC_DECODER_NO_LIMIT)
    {
        const uint64_t rate = d->mediaClockRate;
        // Converts the age limit to clock samples, whole seconds and remainder apart, to keep the
        // products small. A limit of 1.5 s at 90000 per second gives 90000 + 45000 = 135000
        // samples.
        const uint64_t samples = (uint64_t)(limit / KEM_TIME_NS_PER_S) * rate +
                                 (uint64_t)(limit % KEM_TIME_NS_PER_S) * rate / (uint64_t)KEM_TIME_NS_PER_S;
        // The signed 32-bit difference survives a wrap of the timestamp: latest 1000 and picture
        // 4294967000 give 1296 samples behind. A negative result means the picture is newer than
        // the latest received and can't be too old.
        const int64_t behind = (int32_t)(d->latestTimestamp - timestamp);
        if (behind > 0 && (uint64_t)behind > samples)
        {
            DEC_LOG(KemLogLevelDebug,
                    NOT_DISPLAYING "frame is %lu samples older than latest received (%lu vs. %lu), threshold for %s is "
                                   "%lld.%09ld s (%lu samples at %lu samples per sec ).",
                    NOT_DISPLAYING_ARGS, (unsigned long)behind, (unsigned long)timestamp,
                    (unsigned long)d->latestTimestamp, application ? "application" : "video", Seconds(limit),
                    Nanoseconds(limit), (unsigned long)samples, (unsigned long)rate);
            return false;
        }
    }
    // Interpolated pictures skip the clock rate tracker, so they neither disturb its measurement
    // nor count towards the cutoff.
    if (interpolated)
    {
        *clockRate = kAllBits;
        return true;
    }
    // The rate is asked for before this picture is entered in the tracker. The tracker is updated
    // even if the check is switched off, so it has data when the check is switched on.
    const uint32_t rate = KemClockRateTrackerGetRate(&d->clockRateTracker, timestamp, now);
    KemClockRateTrackerUpdate(&d->clockRateTracker, timestamp, now);
    *clockRate = rate;
    if (!KemSvcDecoderGetClockRateCheck())
        return true;
    const uint32_t maxRate = KemSvcDecoderGetMaxClockRate();
    // Counts pictures in a row above the limit; a single one at or below it starts the count
    // again.
    if (rate > maxRate)
        ++d->clockRateOverCount;
    else
        d->clockRateOverCount = 0;
    const uint32_t cutoff = KemSvcDecoderGetClockRateCutoff();
    // With a cutoff of 3, the first two pictures above the rate are still shown, and the third and
    // later ones are refused until one falls back to the limit.
    if (d->clockRateOverCount >= cutoff)
    {
        DEC_LOG(KemLogLevelDebug,
                NOT_DISPLAYING "measured clock rate (currently %lu) has been more than %lu for %lu frames (cutoff is "
                               "%lu).",
                NOT_DISPLAYING_ARGS, (unsigned long)rate, (unsigned long)maxRate,
                (unsigned long)d->clockRateOverCount, (unsigned long)cutoff);
        return false;
    }
    return true;
#undef NOT_DISPLAYING
#undef NOT_DISPLAYING_ARGS
}

// Ends the current picture: flushed if no layer was completed, otherwise fetched from the decoder
// and delivered or refused. Called when the picture is complete and also when a unit of another
// picture arrives, so it must cope with a partly decoded one.
void KemSvcDecoderDisplayOrResetCurrentFrame(KemSvcDecoder* d)
{
    // Makes a second call harmless: a picture that was already output is not fetched again.
    if (!d->frameInProgress)
        return;
    if (d->frameLayersDecoded <= 0)
    {
        KemSvcDecoderRecord(d, KemSvcDecoderRecordReset, nullptr, 0);
        KemH264DecoderFlushFrame(&d->h264);
        DEC_LOG(KemLogLevelDebug, "Discarding level %c frame from source %u with timestamp %lu: no complete layers.",
                Level(d), Source(d), (unsigned long)(uint32_t)d->frameTimestamp);
    }
    else
    {
        // The decoder takes a zero-based layer, so 3 active layers mean layer 2. With none active
        // the base layer is asked for, not -1.
        const uint32_t layer = (uint32_t)(d->activeLayers > 0 ? d->activeLayers - 1 : 0);
        // An interpolated frame comes before the real one; no decoder hands out more than that.
        for (int fetch = 0; fetch < 2; ++fetch)
        {
            KemYuv420Image image;
            if (!KemYuv420ImageConstructDefault(&image, d->allocator))
            {
                DEC_LOG(KemLogLevelError, "Unable to construct YUV Image object");
                return;
            }
            const uint32_t word = layer;
            // Recorded before the fetch, so the request is in the recording even if the fetch
            // fails.
            RecordWords(d, KemSvcDecoderRecordFetch, &word, 1);
            KemH264DecodedImageInfo info;
            KemH264DecodedImageInfoConstructDefault(&info);
            uint8_t interpolated = 0;
            const uint32_t status = KemH264DecoderGetYuv420Image(&d->h264, layer, &image, &info, &interpolated);
            if (status != 0)
            {
                // The failure is no surprise if the decoder is waiting for an intra picture and
                // this isn't one, or if the needed level lies below that of this picture. This
                // changes only the log level.
                const bool expected = (d->tLayerNeeded == KEM_SVC_DECODER_NEED_INTRA && !d->frameIntra) ||
                                      d->tLayerNeeded < d->frameTId;
                const char* intra = d->frameIntra ? " Intra" : "";
                if (expected)
                    DEC_LOG(KemLogLevelInfo,
                            "Decoder error getting image layer %d for TL%d%s frame from source %u with timestamp %lu: "
                            "%s (Err #%d) when TLayer needed is %c",
                            (int)layer, (int)d->frameTId, intra, Source(d), (unsigned long)(uint32_t)d->frameTimestamp,
                            KemH264StatusToString(status), (int)status, NeededLevel(d->tLayerNeeded));
                else
                    DEC_LOG(KemLogLevelError,
                            "Decoder error getting image layer %d for TL%d%s frame from source %u with timestamp %lu: "
                            "%s (Err #%d)",
                            (int)layer, (int)d->frameTId, intra, Source(d), (unsigned long)(uint32_t)d->frameTimestamp,
                            KemH264StatusToString(status), (int)status);
                KemYuv420ImageDestruct(&image);
                break;
            }
            const uint32_t timestamp = KemH264DecodedImageInfoGetTimestamp(&info);
            // These cross-checks are for the real picture only, as they compare with the state of
            // the current frame. They warn but don't keep the picture from being shown.
            if (!interpolated)
            {
                if (timestamp != (uint32_t)d->frameTimestamp)
                    DEC_LOG(KemLogLevelWarning, "Decoded image timestamp %lu != frame timestamp %lu for frame from source %u",
                            (unsigned long)timestamp, (unsigned long)(uint32_t)d->frameTimestamp, Source(d));
                const bool concealed = KemH264DecodedImageInfoGetConcealed(&info) != 0;
                // Concealment is expected exactly when the decoded and the active layers differ: 1
                // decoded of 2 active should come with the flag set, 2 of 2 without it.
                if (concealed != (d->frameLayersDecoded != d->activeLayers))
                    DEC_LOG(KemLogLevelWarning,
                            "Decoded image concealment flag %s does not match frames complete (%d layers decoded, %d "
                            "rendered) for frame with timestamp %lu from source %u",
                            concealed ? "true" : "false", (int)d->frameLayersDecoded, (int)d->activeLayers,
                            (unsigned long)timestamp, Source(d));
            }
            const KemTime now = KemClockNow(d->clock);
            uint32_t rate = 0;
            if (!KemSvcDecoderDisplayCurrentFrame(d, &info, now, &rate))
                NotShown(d, interpolated);
            else
            {
                Deliver(d, &image, &info, layer, interpolated);
                DEC_LOG(KemLogLevelDebug,
                        "Displaying %slevel %c frame from source %u with timestamp %lu at monotonic time %lld.%09ld: %d "
                        "layers decoded, %d rendered; current display clock rate %lu.",
                        interpolated ? "interpolated " : "", Level(d), Source(d), (unsigned long)timestamp,
                        Seconds(now), Nanoseconds(now), (int)d->frameLayersDecoded, (int)d->activeLayers,
                        (unsigned long)rate);
            }
            KemYuv420ImageDestruct(&image);
            // The real picture ends the loop. Only after an interpolated one is there a second
            // fetch.
            if (!interpolated)
                break;
        }
    }
    // Closes the picture on both the flushed and the delivered path. frameLayersCompleted is left
    // as it is, so that a parallel decode that finishes later is still recognised by the race
    // check in KemSvcDecoderHandleDecodeSuccess.
    d->frameInProgress = 0;
    d->frameLayersDecoded = 0;
}
