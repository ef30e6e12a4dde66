/*
 * Builds, reconfigures and tears down a layered H.264 encoder, prepares each picture and spreads
 * slice jobs over its threads. Construction checks the spatial-layer configurations, derives the
 * sizes, then builds the input picture, the coded layers with their parameter sets, and last the
 * slice threads, whose ranges are cut from the finished layers. A new configuration is either
 * stored by value or, when it alters what shapes the layers, answered by freeing threads, layers
 * and pictures in that order and building them again. The encoder struct is the shared state: its
 * lock covers building, teardown and many setters, and readiness flags tell which parts exist.
 */
#include "H264/encoder/KemH264Encoder.h"
#include "H264/encoder/KemH264EncoderEncode.h"

#include <atomic>
#include <cstring>
#include <new>

#include "H264/common/KemH264BitWriter.h"
#include "H264/encoder/KemH264EncoderKernels.h"
#include "H264/common/KemH264Status.h"
#include "Os/KemLog.h"
#include "Os/KemRandom.h"
#include "Os/KemThread.h"

namespace
{
constexpr uint32_t kInitialLayerBitrate = 200;
constexpr uint32_t kPacketOverheadBits = 416;
constexpr uint32_t kScalabilityEntries = 24;
// The narrowest QP range that passes without a log line: 20 to 34 spans 14 and warns, 20 to 35
// spans 15 and does not.
constexpr uint32_t kQpRangeWarning = 15;
constexpr uint32_t kPoolQueueCapacity = 256;

// The 16-byte aligned allocator that wraps the caller's. A block taken here must go back through
// Free; the pre-processor uses baseAllocator directly and must be returned there.
KemAllocator* Alloc(KemH264Encoder* e)
{
    return &e->allocator.base;
}

// The zero fill is the starting state of the structs allocated here, not a convenience: teardown
// after a failed build relies on unset pointers being null. Null is returned for a zero count and
// for a size that does not fit the allocator's 32-bit argument.
template <typename T> T* AllocZeroed(KemH264Encoder* e, uint32_t count)
{
    uint64_t bytes = (uint64_t)count * sizeof(T);
    if (bytes == 0 || bytes > 0xFFFFFFFFu)
        return nullptr;
    void* p = KemAllocatorAllocate(Alloc(e), (uint32_t)bytes);
    if (p)
        std::memset(p, 0, (size_t)bytes);
    return static_cast<T*>(p);
}

void Free(KemH264Encoder* e, void* p)
{
    if (p)
        KemAllocatorDeallocate(Alloc(e), p, 0);
}

// A configured count of 0 means one quality layer. Loops over quality layers go through here, as
// numQLyr itself would make them skip such a layer.
uint32_t QualityLayers(const KemH264EncSLyrCfg* s)
{
    return s->numQLyr == 0 ? 1 : s->numQLyr;
}

// The list ends at its first null or at the maximum, so a full list needs no terminator. A null
// list counts as 0.
uint32_t CountConfigs(const KemH264EncSLyrCfg* const* slyrCfgs)
{
    uint32_t n = 0;
    while (slyrCfgs && n < KEM_H264_ENC_MAX_SPATIAL_LAYERS && slyrCfgs[n])
        ++n;
    return n;
}

// Zero ratios mean 100 % for the first layer and 200 % for every other.
void DefaultBitrateRatios(KemH264Encoder* e)
{
    bool first = true;
    for (uint32_t s = 0; s < e->numSLyr; ++s)
        for (uint32_t q = 0; q < QualityLayers(&e->sLyrCfg[s]) && q < KEM_H264_ENC_MAX_QUALITY_LAYERS; ++q)
        {
            KemH264EncRcCfg* rc = &e->sLyrCfg[s].qLyrCfg[q].rc;
            if (rc->bitrateRatio == 0)
                rc->bitrateRatio = first ? 100 : 200;
            // Cleared by the first quality layer whether or not its ratio was filled in. Two
            // layers with ratios 0 and 0 become 100 and 200; 80 and 0 become 80 and 200.
            first = false;
        }
}

// Also puts both bitrates of each copied layer back to the initial value, so a rebuild starts from
// there and not from rates set earlier. The caller must have checked count and numQLyr, since
// nothing is tested here.
void CopySLyrCfgs(KemH264Encoder* e, const KemH264EncSLyrCfg* const* slyrCfgs, uint32_t count)
{
    for (uint32_t s = 0; s < count; ++s)
    {
        e->sLyrCfg[s] = *slyrCfgs[s];
        e->layerBitrate[s][0] = kInitialLayerBitrate;
        e->layerBitrate[s][1] = kInitialLayerBitrate;
    }
    e->numSLyr = count;
}

// Macroblock size of the top layer and the pixel size of every spatial layer; 13 for a
// spatial layer above the base that is not dyadic or a layer left without visible samples.
uint32_t ComputeSizes(KemH264Encoder* e)
{
    // Starts at layer 1: the lowest layer has none below it, so its ratio has no meaning here.
    for (uint32_t s = 1; s < e->numSLyr; ++s)
        if (e->sLyrCfg[s].spatialRatio != 1)
            return KEM_H264_STATUS_INVALID_SIZE;
    const uint32_t d = e->numSLyr - 1;
    // Each spatial step halves the macroblock size, so the top must divide by 2 once for every
    // layer below it. For 1280 x 720 and three layers the multiple is 4: 80 x 45 macroblocks
    // become 80 x 48, and the lower layers 40 x 24 and 20 x 12.
    const uint32_t multiple = 1u << d;
    uint32_t wMbs = (e->cfg.width + 15) / 16, hMbs = (e->cfg.height + 15) / 16;
    wMbs = (wMbs + multiple - 1) / multiple * multiple;
    hMbs = (hMbs + multiple - 1) / multiple * multiple;
    // The top layer is the largest: refuse an oversized one before any picture is allocated.
    if (wMbs == 0 || hMbs == 0 || wMbs > 0xFFFF || hMbs > 0xFFFF || (uint64_t)wMbs * hMbs > KEM_H264_ENC_MAX_LAYER_MBS)
        return KEM_H264_STATUS_INVALID_SIZE;
    e->widthMbs = (uint16_t)wMbs;
    e->heightMbs = (uint16_t)hMbs;
    // The visible sizes are kept even, because 4:2:0 chroma has half the luma size. Halving may
    // therefore lose a line more: a height of 540 gives 270 for the next layer and then 135,
    // stored as 134.
    uint32_t w = e->cfg.width & ~1u, h = e->cfg.height & ~1u;
    for (uint32_t s = e->numSLyr; s-- > 0;)
    {
        // A layer with nothing to show has no valid cropping and no picture to code.
        if (w == 0 || h == 0)
            return KEM_H264_STATUS_INVALID_SIZE;
        e->sLyrCfg[s].layerWidth = w;
        e->sLyrCfg[s].layerHeight = h;
        w = (w / 2) & ~1u;
        h = (h / 2) & ~1u;
    }
    return KEM_H264_STATUS_OK;
}

// Pictures.

void FreePictures(KemH264Encoder* e)
{
    std::memset(&e->inputPicture, 0, sizeof(e->inputPicture));
    e->picturesReady = 0;
}

// Sets up only the geometry of the input picture, which owns no samples; that is why FreePictures
// can simply zero it. KemH264EncoderPreparePicture_ replaces the geometry with that of the
// pre-processor's top picture.
uint32_t AllocPictures(KemH264Encoder* e)
{
    KemH264PictureWrapUnpadded(&e->inputPicture, 16u * e->widthMbs, 16u * e->heightMbs);
    e->picturesReady = 1;
    e->settingsLogPending = 1;
    return KEM_H264_STATUS_OK;
}

// Layers.

void FreeLayer(KemH264Encoder* e, KemH264EncLayer* l)
{
    if (!l)
        return;
    // After a build that stopped early, the parameter-set buffers and the layer data may still be
    // zero-filled, so these calls also run on members that were never constructed.
    KemDataBufferDestruct(&l->spsBuffer);
    for (auto& b : l->ppsBuffer)
        KemDataBufferDestruct(&b);
    KemH264EncSqLyrDataDestruct(&l->data);
    KemH264SpsDestruct(&l->sps);
    Free(e, l->rc);
    Free(e, l);
}

void FreeLayers(KemH264Encoder* e)
{
    e->layersReady = 0;
    // FreeThreads makes the same call, so a full teardown runs it twice.
    KemH264EncoderFreeCoding_(e);
    // Walks the whole array and not numLayers entries: numLayers is set only once every layer
    // state is allocated, so after an earlier failure it would hide the layers already stored.
    for (auto& l : e->layers)
    {
        FreeLayer(e, l);
        l = nullptr;
    }
    e->numLayers = 0;
}

// One reference for modes 0 and 1, otherwise the mode's own number up to 4, plus two when every
// frame is marked as a reference. Mode 3 with marking gives 5.
uint8_t ReferenceFrames(uint32_t temporalMode, bool markAll)
{
    uint8_t n = temporalMode <= 1 ? 1 : (uint8_t)(temporalMode > 4 ? 4 : temporalMode);
    return (uint8_t)(n + (markAll ? 2 : 0));
}

// Writes one parameter set NAL unit (no start code) into a 1024-byte data buffer.
template <typename Write> uint32_t WriteSetInto(KemDataBuffer* out, Write write)
{
    // The NAL unit is formed on the stack and copied only when it is known to fit, so a failure
    // leaves the contents of out as they were.
    uint8_t bytes[KEM_H264_ENC_PARAM_SET_BYTES];
    KemH264Bitstream bs;
    KemH264BitstreamInit(&bs, bytes, sizeof(bytes));
    uint32_t bits = write(&bs);
    // Emulation prevention can lengthen the data, so both the overflow test and the byte count
    // come after it. The count rounds up: 83 bits take 11 bytes.
    KemH264BitstreamInsertEmulationPrevention(&bs);
    if (bits == 0 || KemH264BitstreamWriteOverflowed(&bs))
        return KEM_H264_STATUS_BUFFER_TOO_SMALL;
    uint32_t n = (bs.bitPosition + 7) / 8;
    if (n > KemDataBufferGetCapacity(out))
        return KEM_H264_STATUS_BUFFER_TOO_SMALL;
    std::memcpy(out->data, bytes, n);
    KemDataBufferSetLength(out, n);
    return KEM_H264_STATUS_OK;
}

uint32_t WriteLayerParameterSets(KemH264Encoder* e, KemH264EncLayer* l)
{
    KemAllocator* a = Alloc(e);
    if (!KemDataBufferConstruct(&l->spsBuffer, KEM_H264_ENC_PARAM_SET_BYTES, a))
        return KEM_H264_STATUS_NO_MEMORY;
    // Every PPS buffer is constructed, even where the layer writes only one.
    for (auto& b : l->ppsBuffer)
        if (!KemDataBufferConstruct(&b, KEM_H264_ENC_PARAM_SET_BYTES, a))
            return KEM_H264_STATUS_NO_MEMORY;
    // Stored without a start code. CopyParameterSet adds one on request, so the same bytes serve
    // both settings of annexBStartCodes.
    uint32_t st = WriteSetInto(&l->spsBuffer, [&](KemH264Bitstream* bs) { return KemH264WriteSpsNal(bs, &l->sps, false); });
    for (uint32_t i = 0; st == 0 && i < l->numPps; ++i)
        st = WriteSetInto(&l->ppsBuffer[i], [&](KemH264Bitstream* bs) { return KemH264WritePpsNal(bs, &l->pps[i], false); });
    // KemH264EncoderWriteSps and KemH264EncoderWritePpss refuse the layer until this is set, so a
    // half-written group of sets is never handed out.
    l->buffersReady = st == 0;
    return st;
}

// Reads the layer's bitrate and the encoder's frame rate as they stand at the build, so both must
// be set before the layers are built. The one configured initQp serves as the initial, the current
// and the intra QP.
void InitRateControl(KemH264Encoder* e, KemH264EncLayer* l, uint32_t index)
{
    const KemH264EncSLyrCfg* sc = &e->sLyrCfg[l->spatialId];
    const KemH264EncRcCfg* rc = &sc->qLyrCfg[l->qualityId].rc;
    KemH264RcConfig c{};
    c.method = rc->rcMethod;
    // Modes 0 and 1 both mean a single temporal layer and share the structure 0.
    c.temporalStructure = l->temporalMode <= 1 ? 0 : (int32_t)l->temporalMode;
    c.targetKbps = e->layerBitrate[l->spatialId][l->qualityId];
    c.referenceKbps = c.targetKbps;
    c.initQp = rc->initQp;
    c.qp = rc->initQp;
    c.intraQp = rc->initQp;
    c.tl2QpOffset = (int32_t)sc->tLyrCfg[2].deltaQp;
    c.tl3QpOffset = (int32_t)sc->tLyrCfg[3].deltaQp;
    c.layerIndex = index;
    KemRCConstruct(l->rc, &c, 0);
    KemRCSetQpRange(l->rc, (int32_t)rc->minQp, (int32_t)rc->maxQp);
    KemRCSetFrameRate(l->rc, (int32_t)e->frameRate);
}

uint32_t BuildLayersInner(KemH264Encoder* e)
{
    // 1. One layer state per spatial and quality layer.
    uint32_t k = 0;
    for (uint32_t s = 0; s < e->numSLyr; ++s)
    {
        const KemH264EncSLyrCfg* sc = &e->sLyrCfg[s];
        for (uint32_t q = 0; q < QualityLayers(sc); ++q)
        {
            // Tested before the allocation, so neither the layer array nor the quality-layer array
            // is indexed past its end.
            if (k >= KEM_H264_ENC_MAX_LAYERS || q >= KEM_H264_ENC_MAX_QUALITY_LAYERS)
                return KEM_H264_STATUS_INVALID_QUALITY_LAYER;
            KemH264EncLayer* l = AllocZeroed<KemH264EncLayer>(e, 1);
            if (!l)
                return KEM_H264_STATUS_NO_MEMORY;
            // Constructed before the layer enters the array, because FreeLayer destructs the SPS
            // of every layer it finds there.
            KemH264SpsConstruct(&l->sps, Alloc(e));
            // Stored before the next allocation can fail. From here on FreeLayers finds the layer
            // and frees it.
            e->layers[k++] = l;
            l->rc = AllocZeroed<KemH264RateControl>(e, 1);
            if (!l->rc)
                return KEM_H264_STATUS_NO_MEMORY;
            l->spatialId = s;
            l->qualityId = q;
            l->spatialRatio = q == 0 ? sc->spatialRatio : 0;
            l->temporalMode = sc->temporalMode;
            // Kept on the layers of the top spatial configuration only, where it later switches on
            // the 8 x 8 transform. The base layer's profile is chosen from sLyrCfg[0] itself, so
            // it does not depend on this field.
            l->highProfile = s == e->numSLyr - 1 ? sc->highProfile : 0;
            l->entropyCodingMode = sc->qLyrCfg[q].entropyCodingMode;
            l->initQp = sc->qLyrCfg[q].rc.initQp;
        }
    }
    // Set once all layer states exist, as LayerAt and the loops elsewhere take every index below
    // it for a valid layer.
    e->numLayers = k;
    if (e->gd)
        e->gd->numSpatialLayers = k;

    // 2. idr_pic_id start.
    uint16_t idrPicId = 1;
    if (!e->cfg.oneBitIdrPicId)
    {
        uint8_t r[2] = {0, 0};
        KemRandomGetBytes(r, sizeof(r));
        // Keeps the low 13 bits, a start from 0 to 8191: the bytes 0xAB and 0xCD give 0xABCD &
        // 0x1FFF = 0x0BCD. All layers receive the same value.
        idrPicId = (uint16_t)(((r[0] << 8) | r[1]) & 0x1FFF);
    }

    // 3. Sizes from the top down; every layer must sit dyadically on the one below.
    uint32_t wMbs = e->widthMbs, hMbs = e->heightMbs;
    for (uint32_t i = k; i-- > 0;)
    {
        KemH264EncLayer* l = e->layers[i];
        if (i + 1 < k)
        {
            KemH264EncLayer* above = e->layers[i + 1];
            // Halved only where the spatial layer changes: a top of 80 x 48 macroblocks gives 40 x
            // 24 and 20 x 12 below it. ComputeSizes rounded the top size, so no halving leaves a
            // remainder.
            if (above->spatialId != l->spatialId)
            {
                wMbs /= 2;
                hMbs /= 2;
            }
            // Each layer is compared with its neighbour, so one differing layer anywhere refuses
            // the whole build.
            if (above->temporalMode != l->temporalMode)
                return KEM_H264_STATUS_TEMPORAL_MODE_MISMATCH;
            if (above->spatialRatio != 1)
                return KEM_H264_STATUS_INVALID_SIZE;
        }
        l->data.widthMbs = (uint16_t)wMbs;
        l->data.heightMbs = (uint16_t)hMbs;
    }

    const KemH264EncCfg* c = &e->cfg;
    for (uint32_t i = 0; i < k; ++i)
    {
        KemH264EncLayer* l = e->layers[i];
        const KemH264EncSLyrCfg* sc = &e->sLyrCfg[l->spatialId];
        // 4. Profile.
        if (i == 0)
            l->profileIdc = e->sLyrCfg[0].highProfile ? 100 : l->entropyCodingMode ? 77 : 66;
        else
            l->profileIdc = 83;
        // 5. Size limit.
        const uint32_t mbs = (uint32_t)l->data.widthMbs * l->data.heightMbs;
        if (mbs == 0 || mbs > KEM_H264_ENC_MAX_LAYER_MBS)
            return KEM_H264_STATUS_INVALID_SIZE;
        // 6. References.
        l->numRefFrames = ReferenceFrames(l->temporalMode, c->markAllFramesAsRef != 0);
        // 7. SPS.
        const uint32_t w = sc->layerWidth ? sc->layerWidth : 16u * l->data.widthMbs;
        const uint32_t h = sc->layerHeight ? sc->layerHeight : 16u * l->data.heightMbs;
        KemH264SpsInitDefaults(&l->sps, l->profileIdc, (uint8_t)i, l->entropyCodingMode != 0, w, h, l->data.widthMbs,
                               l->data.heightMbs, l->numRefFrames, (double)e->frameRate);
        l->temporalNesting = l->temporalMode > 1;
        // A square ratio is left out of the SPS, and equal values of any size, 0 and 0 included,
        // count as square. For the rest, aspect_ratio_idc 255 is the H.264 code that announces an
        // explicit width and height.
        if (c->sarWidth != c->sarHeight)
        {
            l->sps.vui_parameters_present_flag = 1;
            l->sps.vui.aspect_ratio_info_present_flag = 1;
            l->sps.vui.aspect_ratio_idc = 255;
            l->sps.vui.sar_width = c->sarWidth;
            l->sps.vui.sar_height = c->sarHeight;
        }
        // 8. PPSs by the constrained-intra mode.
        const bool cabac = l->entropyCodingMode != 0;
        const bool top = i == k - 1;
        // PPS ids must not meet across layers. With two sets per layer they are 2i and 2i + 1, so
        // layer 1 owns 2 and 3; with one set the id is the layer's index.
        switch (c->constrainedIntraPredMode)
        {
        case 1:
            l->numPps = 2;
            KemH264PpsInitDefaults(&l->pps[0], (uint8_t)(2 * i), (uint8_t)i, cabac, l->initQp, false);
            // Only the last argument differs from the first set, and only below the top layer.
            // KemH264EncoderProcessSceneChange goes back to the first set when it turns a picture
            // into a key picture.
            KemH264PpsInitDefaults(&l->pps[1], (uint8_t)(2 * i + 1), (uint8_t)i, cabac, l->initQp, !top);
            break;
        case 2:
            l->numPps = 1;
            KemH264PpsInitDefaults(&l->pps[0], (uint8_t)i, (uint8_t)i, cabac, l->initQp, false);
            break;
        default:
            l->numPps = 1;
            KemH264PpsInitDefaults(&l->pps[0], (uint8_t)i, (uint8_t)i, cabac, l->initQp, true);
            break;
        }
        // The layer that codes with the high-profile tools may use the 8 x 8 transform.
        if (l->highProfile && mbs >= KEM_H264_ENC_HIGH_PROFILE_MIN_MBS)
            for (uint32_t p = 0; p < l->numPps; ++p)
                l->pps[p].transform_8x8_mode_flag = 1;
        // 9. Picture store and the layer's arrays.
        l->data.sps = &l->sps;
        l->data.pps = &l->pps[0];
        l->data.rateControl = &l->rcView;
        l->data.temporalLayeringMode = (int32_t)l->temporalMode;
        // The layer's planes cover whole macroblocks (the coder writes every one of them); the
        // SPS crops to the visible size.
        l->data.width = 16u * l->data.widthMbs;
        l->data.height = 16u * l->data.heightMbs;
        l->data.lower = i > 0 ? &e->layers[i - 1]->data : nullptr;
        // The layer above is not constructed yet. That is enough, as the construction only tests
        // the link for null to choose its pictures, and the address stays the same when the upper
        // layer is built in its turn.
        l->data.upper = i + 1 < k ? &e->layers[i + 1]->data : nullptr;
        l->rcView.method = sc->qLyrCfg[l->qualityId].rc.rcMethod;
        // The number of distinct frame_num values: a log2_max_frame_num_minus4 of 0 gives 16, and
        // 4 gives 256.
        if (!KemH264EncSqLyrDataConstruct(&l->data, 1u << (l->sps.log2_max_frame_num_minus4 + 4), Alloc(e)))
            return KEM_H264_STATUS_NO_MEMORY;
        l->data.header.nal.dependency_id = (uint8_t)l->spatialId;
        l->data.header.nal.quality_id = (uint8_t)l->qualityId;
        l->data.header.idrPicId = idrPicId;
        l->idrPicId = idrPicId;
        l->currentQp = (uint8_t)l->initQp;
        InitRateControl(e, l, i);
        // 10. Hierarchical motion estimation of the base layer.
        const KemH264EncMeCfg* me = &sc->tLyrCfg[0].me;
        // Decided by the settings of temporal layer 0, once per build.
        // KemH264EncoderPreparePicture_ looks at the picture's own temporal layer and uses the
        // search only if these levels were built.
        if (i == 0 && me->method == 2 &&
            (!KemH264EncSqLyrDataAllocPyramid(&l->data, me->hmeSparseX, me->hmeSparseY, (int32_t)me->hmeBottomRangeX,
                                              (int32_t)me->hmeBottomRangeY, me->hmeNumLayers) ||
             !KemH264EncSqLyrDataAllocHalfResChain(&l->data, me->hmeNumLayers)))
            return KEM_H264_STATUS_NO_MEMORY;
    }

    // 11. Inter-layer relations, then the written parameter sets.
    for (uint32_t i = 0; i < k; ++i)
    {
        KemH264EncLayer* l = e->layers[i];
        // The relation is 0 for the base layer, 1 for a layer of the same size as the one below,
        // and 2 for a larger one. BuildThreadsInner doubles its band height on the value 2.
        if (i == 0)
            l->interLayerRelation = 0;
        else
        {
            const KemH264EncLayer* below = e->layers[i - 1];
            if (below->data.widthMbs == l->data.widthMbs && below->data.heightMbs == l->data.heightMbs)
                l->interLayerRelation = 1;
            else
            {
                l->interLayerRelation = 2;
                // The subset SPS names the lower layer scaled by exactly 2, as the prediction uses it.
                KemH264SpsSetDyadicReferenceLayer(&l->sps, l->data.widthMbs, l->data.heightMbs,
                                                  below->data.widthMbs, below->data.heightMbs);
                // The scaled size is 32 samples per macroblock of the lower layer, exactly double
                // its 16: 40 macroblocks below are 640 samples and map to 1280.
                KemH264SvcComputeResampleParams(&l->resample, l->sps.level_idc, 32u * below->data.widthMbs,
                                                32u * below->data.heightMbs, 16u * below->data.widthMbs,
                                                16u * below->data.heightMbs, 0, 0, 0, 0);
            }
        }
        // Has to follow the reference-layer settings above, because the stored bytes are written
        // from the SPS and PPS as they stand now.
        uint32_t st = WriteLayerParameterSets(e, l);
        if (st != 0)
            return st;
    }
    // Every build recomputes the intra-refresh cycle for the base layer with the period 0.
    e->intraRefreshCycle = 0;
    if (k > 0)
        e->layers[0]->data.intraRefreshStep = 0;
    return KEM_H264_STATUS_OK;
}

// Runs a build step with its readiness flag cleared; a failed step frees what it built.
uint32_t BuildStep(KemH264Encoder* e, uint8_t* ready, uint32_t (*build)(KemH264Encoder*), void (*undo)(KemH264Encoder*))
{
    *ready = 0;
    // The undo step runs on whatever part was built, so it must cope with missing pieces. The flag
    // stays 0 all that time, and IsValueChange then asks for a full rebuild at the next
    // configuration.
    uint32_t st = build(e);
    if (st != 0)
        undo(e);
    else
        *ready = 1;
    return st;
}


// Slice threads.

void FreePreprocessor(KemH264Encoder* e)
{
    if (!e->preprocessor)
        return;
    // Placement new made the object, so it is taken down in three steps: its own destruct call,
    // the C++ destructor, then the memory, returned to the base allocator with the size it was
    // asked for.
    KemH264PreprocessorDestruct(e->preprocessor);
    e->preprocessor->~KemH264Preprocessor();
    KemAllocatorDeallocate(e->baseAllocator, e->preprocessor, sizeof(KemH264Preprocessor));
    e->preprocessor = nullptr;
}

// One pre-processing band per slice thread over the spatial layers; its own band threads, as a
// job the pool refuses cannot run on the caller while the other bands wait at a barrier.
uint32_t BuildPreprocessor(KemH264Encoder* e)
{
    // The pre-processor works on the visible size of the top layer, not on the size rounded up to
    // macroblocks.
    const KemH264EncSLyrCfg* top = &e->sLyrCfg[e->numSLyr - 1];
    // A size above the allocator's limit is treated like a failed allocation, and the allocator is
    // not called.
    void* memory = e->baseAllocator->maxSize >= sizeof(KemH264Preprocessor)
                       ? KemAllocatorAllocate(e->baseAllocator, sizeof(KemH264Preprocessor))
                       : nullptr;
    if (!memory)
        return KEM_H264_STATUS_NO_MEMORY;
    KemH264PpSettings settings;
    KemH264PpSettingsFromConfig(&settings, &e->cfg, &e->sLyrCfg[0]);
    e->preprocessor = new (memory) KemH264Preprocessor();
    if (!KemH264PreprocessorConstruct(e->preprocessor, top->layerWidth, top->layerHeight, e->numSLyr, e->numThreads,
                                      &settings, e->baseAllocator))
    {
        e->preprocessor->~KemH264Preprocessor();
        KemAllocatorDeallocate(e->baseAllocator, memory, sizeof(KemH264Preprocessor));
        e->preprocessor = nullptr;
        return KEM_H264_STATUS_NO_MEMORY;
    }
    // Both pointers are borrowed. The degradation state and the base layer's chain stay with the
    // encoder, so the pre-processor has to be freed before either; FreeAll and the rebuild keep
    // that order. The chain is null when the base layer was built without hierarchical search.
    e->preprocessor->afr = e->afr;
    KemH264PreprocessorSetHmePyramid(e->preprocessor, e->layers[0]->data.halfResChain);
    return KEM_H264_STATUS_OK;
}

// The pre-processor and the pool go before the thread records, since pool jobs are handed pointers
// to those records.
void FreeThreads(KemH264Encoder* e)
{
    e->threadsReady = 0;
    KemH264EncoderFreeCoding_(e);
    FreePreprocessor(e);
    if (e->threadPool)
    {
        KemThreadPoolDestruct(e->threadPool);
        e->threadPool = nullptr;
    }
    if (e->threads)
    {
        // numThreadRecords is non-zero only while the array exists. numThreads would not do, as it
        // holds the configured count before a build and may be set without any records.
        for (uint32_t t = 0; t < e->numThreadRecords; ++t)
        {
            KemH264EncSliceThread* r = &e->threads[t];
            for (auto& s : r->slice)
                if (s)
                {
                    KemH264SliceContextDestruct(s);
                    Free(e, s);
                    s = nullptr;
                }
            Free(e, r->rowBuffer);
            Free(e, r->scratch);
        }
        Free(e, e->threads);
        e->threads = nullptr;
    }
    e->numThreadRecords = 0;
}

uint32_t BuildThreadsInner(KemH264Encoder* e)
{
    uint32_t n = e->cfg.maxNumThreads;
    if (n > KEM_H264_ENC_MAX_THREADS)
        return KEM_H264_STATUS_INVALID_VALUE;
    if (n == 0)
        n = 1;
    if (e->numLayers == 0)
        return KEM_H264_STATUS_GENERAL_ERROR;
    const KemH264EncLayer* base = e->layers[0];
    // Every thread needs at least one macroblock row of the base layer. The other layers have as
    // many rows or more, so the row split below never yields an empty range.
    while (n > 1 && base->data.heightMbs < n)
        --n;
    // Band height of the half-size base picture, rounded up to even; no thread may be left
    // without rows.
    const uint32_t halfHeight = base->data.height / 2;
    uint32_t b = 0;
    for (;;)
    {
        // With a half height of 96 and 5 threads, 19 rows round up to 20; the first four bands
        // cover 80 and the last keeps 16. If rounding up let the earlier bands use all the rows,
        // one thread is dropped and the split is tried again.
        uint32_t q = halfHeight / n;
        b = q + (q & 1);
        if (n == 1 || b * (n - 1) < halfHeight)
            break;
        --n;
    }
    // The final number, which may be below the configured one. The pre-processor and
    // KemH264EncoderRunSliceJobs both follow it.
    e->numThreads = n;
    e->threads = AllocZeroed<KemH264EncSliceThread>(e, n);
    if (!e->threads)
        return KEM_H264_STATUS_NO_MEMORY;
    // Set directly after the array, so that a failure in the loop below frees the records filled
    // so far.
    e->numThreadRecords = n;
    const int32_t midPriority = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    const uint32_t rowBytes = 4u * 16u * e->widthMbs + 384u;
    for (uint32_t t = 0; t < n; ++t)
    {
        KemH264EncSliceThread* r = &e->threads[t];
        r->index = t;
        r->priority = midPriority;
        r->firstBand = t == 0;
        r->lastBand = t == n - 1;
        uint32_t band = b;
        for (uint32_t i = 0; i < e->numLayers; ++i)
        {
            const KemH264EncLayer* l = e->layers[i];
            // The band height follows the picture: 20 rows in the base become 40 in a layer of
            // twice the size.
            if (i > 0 && l->interLayerRelation == 2)
                band *= 2;
            const uint32_t rows = l->data.heightMbs, width = l->data.widthMbs, mbs = rows * width;
            const uint32_t rowsPer = rows / n;
            // Slice ranges are whole rows with inclusive ends, and the last thread takes the
            // remainder. For 80 x 48 macroblocks and 5 threads, 9 rows each give thread 1 the
            // range 720 to 1439 and thread 4 the range 2880 to 3839.
            r->bandFirstMb[i] = t * rowsPer * width;
            r->bandLastMb[i] = t == n - 1 ? mbs - 1 : (t + 1) * rowsPer * width - 1;
            r->bandHeight[i] = band;
            const uint32_t per = mbs / n;
            // This range is split by macroblocks, not rows, so it may begin inside a row: in the
            // same picture each thread has 768, and thread 1 starts at 768, in the middle of row
            // 9.
            r->preFirstMb[i] = t * per;
            r->preLastMb[i] = t == n - 1 ? mbs - 1 : (t + 1) * per - 1;
            KemH264SliceContext* s = AllocZeroed<KemH264SliceContext>(e, 1);
            if (!s)
                return KEM_H264_STATUS_NO_MEMORY;
            // A context that failed to construct is not yet in the thread record, so FreeThreads
            // would miss it and it is freed here.
            if (!KemH264SliceContextConstruct(s, Alloc(e)))
            {
                Free(e, s);
                return KEM_H264_STATUS_NO_MEMORY;
            }
            // The encoder's own inverse transform, SSE2 where the processor has it.
            s->inverseTransform4x4 = KemH264EncoderKernels.inverseTransform4x4;
            r->slice[i] = s;
        }
        r->rowBuffer = AllocZeroed<uint8_t>(e, rowBytes);
        r->rowBufferBytes = rowBytes;
        r->scratch = AllocZeroed<uint8_t>(e, KEM_H264_ENC_SCRATCH_BYTES);
        if (!r->rowBuffer || !r->scratch)
            return KEM_H264_STATUS_NO_MEMORY;
    }
    // A single thread needs no pool, as KemH264EncoderRunSliceJobs then runs the job on its
    // caller.
    if (n >= 2)
    {
        // Sharing a screen must not starve the rest of the client.
        const int32_t priority = e->cfg.windowSharingMode ? KemThreadGetMinPriority() : midPriority;
        e->threadPool = KemThreadPoolConstruct(&e->poolStorage, "Codec thread", priority, 0, n, kPoolQueueCapacity,
                                               Alloc(e));
        if (!e->threadPool)
            return KEM_H264_STATUS_NO_MEMORY;
    }
    // Comes last because it takes the final thread count and the base layer's half-resolution
    // chain. If it fails, BuildStep frees the threads as well.
    return BuildPreprocessor(e);
}

uint32_t BuildLayers(KemH264Encoder* e)
{
    return BuildStep(e, &e->layersReady, BuildLayersInner, FreeLayers);
}

uint32_t BuildThreads(KemH264Encoder* e)
{
    return BuildStep(e, &e->threadsReady, BuildThreadsInner, FreeThreads);
}

// Graceful degradation after a rebuild: switches, thresholds and spatial bounds.
uint32_t ResetGracefulDegradation(KemH264Encoder* e)
{
    KemH264GdState* gd = e->gd;
    const KemH264EncCfg* c = &e->cfg;
    const bool forceSpatial = c->gdForceSpatial == 1;
    // Forcing the spatial step switches degradation on even when gdEnable is off.
    gd->enabled = c->gdEnable || forceSpatial;
    KemH264GdSetLowestTemporalLevel(gd, (int32_t)c->gdLowestTemporalLevel);
    for (uint32_t t = 0; t < KEM_H264_ENC_MAX_TEMPORAL_LAYERS; ++t)
    {
        KemH264GdSetDecreaseThreshold1(gd, t, c->gdQpThresholdA[t]);
        KemH264GdSetDecreaseThreshold2(gd, t, c->gdQpThresholdB[t]);
        KemH264GdSetIncreaseThreshold(gd, t, c->gdQpThresholdC[t]);
    }
    const uint32_t n = e->numLayers;
    uint32_t st = 0;
    // Both bounds of every layer go back to 0 first, so a bound from the earlier configuration
    // cannot outlive it. The first refusal ends the loop and becomes the result.
    for (uint32_t i = 0; i < n && st == 0; ++i)
    {
        st = KemH264GdSetLowestSpatialLevel(gd, i, 0);
        if (st == 0)
            st = KemH264GdSetHighestSpatialLevel(gd, i, 0);
    }
    // Only the top layer gets a bound other than 0: its highest level becomes 1 when the spatial
    // step is forced, otherwise its lowest becomes 1 when there are at least two layers. A single
    // layer that is not forced keeps 0 for both.
    if (st == 0 && n > 0)
    {
        if (gd->enabled && forceSpatial)
            st = KemH264GdSetHighestSpatialLevel(gd, n - 1, 1);
        else if (n >= 2)
            st = KemH264GdSetLowestSpatialLevel(gd, n - 1, 1);
    }
    e->settingsLogPending = 1;
    return st;
}

void QpRangeWarning(uint32_t s, uint32_t q, const KemH264EncRcCfg* rc)
{
    // The order of the two values is tested first, because the difference is unsigned and would
    // wrap to a huge range.
    if (rc->maxQp >= rc->minQp && rc->maxQp - rc->minQp < kQpRangeWarning)
        KEM_LOG_WARNING(KemH264EncoderSettingsGetLogCategory(),
                        "sLyr = %u QLyr = %u, maxQP - minQP = %u < %u; Graceful Degradation might not work properly.",
                        s, q, rc->maxQp - rc->minQp, kQpRangeWarning);
}

// Modes 0 and 1 have one temporal layer, mode 2 has two, and any higher mode is given the full
// array.
uint32_t TemporalLayersOfMode(uint32_t mode)
{
    return mode <= 1 ? 1 : mode == 2 ? 2 : KEM_H264_ENC_MAX_TEMPORAL_LAYERS;
}

// What the encoder takes from a new configuration before deciding between a value change and
// a rebuild: the settings every picture reads from cfg.
void ApplyRuntimeFields(KemH264Encoder* e, const KemH264EncCfg* cfg)
{
    // None of the fields stored here is compared by IsValueChange, so writing them first cannot
    // hide a structural change from it.
    e->cfg.annexBStartCodes = cfg->annexBStartCodes;
    e->cfg.preprocess = cfg->preprocess;
    e->cfg.multipleRefFrames = cfg->multipleRefFrames;
    e->cfg.bkgRefresh = cfg->bkgRefresh;
    e->cfg.dynamicComputeEnable = cfg->dynamicComputeEnable;
    e->settingsLogPending = 1;
}

// True when the new configuration can be stored while the layers, threads and pictures stay. It
// must run before cfg is overwritten, since it compares the new values with the ones in use.
bool IsValueChange(const KemH264Encoder* e, const KemH264EncCfg* c, const KemH264EncSLyrCfg* const* s, uint32_t count)
{
    const KemH264EncCfg* o = &e->cfg;
    // After a failed rebuild at least one of these flags is 0, so the next configuration takes the
    // full path even if nothing in it differs.
    if (!e->layersReady || !e->threadsReady || !e->picturesReady)
        return false;
    if (c->maxNumThreads != o->maxNumThreads || c->width != o->width || c->height != o->height ||
        c->windowSharingMode != o->windowSharingMode || c->constrainedIntraPredMode != o->constrainedIntraPredMode ||
        c->markAllFramesAsRef != o->markAllFramesAsRef || c->oneBitIdrPicId != o->oneBitIdrPicId ||
        c->sarWidth != o->sarWidth || c->sarHeight != o->sarHeight || c->codecVersion != o->codecVersion ||
        count != e->numSLyr)
        return false;
    // What shapes the layers or their parameter sets needs a rebuild, or the change would be
    // reported as applied while the layers keep the old values.
    for (uint32_t i = 0; i < count; ++i)
    {
        const KemH264EncSLyrCfg* n = s[i];
        const KemH264EncSLyrCfg* old = &e->sLyrCfg[i];
        // The counts are compared as configured, so going from 0 to 1 quality layers rebuilds
        // although both mean one layer.
        if (n->spatialRatio != old->spatialRatio || n->numQLyr != old->numQLyr || n->temporalMode != old->temporalMode)
            return false;
        for (uint32_t q = 0; q < QualityLayers(n) && q < KEM_H264_ENC_MAX_QUALITY_LAYERS; ++q)
            if (n->qLyrCfg[q].entropyCodingMode != old->qLyrCfg[q].entropyCodingMode)
                return false;
    }
    if ((s[0]->highProfile != 0) != (e->sLyrCfg[0].highProfile != 0))
        return false;
    return true;
}

void ApplyValueChange(KemH264Encoder* e, const KemH264EncCfg* cfg, const KemH264EncSLyrCfg* const* s, uint32_t count)
{
    e->cfg = *cfg;
    for (uint32_t i = 0; i < count; ++i)
    {
        // Copied member by member: assigning the whole struct would overwrite layerWidth and
        // layerHeight, which ComputeSizes worked out and which the caller's configuration need not
        // hold.
        KemH264EncSLyrCfg* d = &e->sLyrCfg[i];
        const KemH264EncSLyrCfg* n = s[i];
        d->highProfile = n->highProfile;
        for (uint32_t q = 0; q < QualityLayers(d) && q < KEM_H264_ENC_MAX_QUALITY_LAYERS; ++q)
        {
            KemH264EncQLyrCfg* dq = &d->qLyrCfg[q];
            const KemH264EncQLyrCfg* nq = &n->qLyrCfg[q];
            KemH264EncRcCfgCopy(&dq->rc, &nq->rc);
            KemH264EncQLyrCfgSetSubjImprove1(dq, nq->subjImprove1, nq->subjImprove1DeltaQp, nq->subjImprove1Flag);
            dq->subjImprove2 = nq->subjImprove2;
            QpRangeWarning(i, q, &dq->rc);
        }
        // Only the temporal layers that the mode uses are taken over; the entries beyond them keep
        // their old values.
        for (uint32_t t = 0; t < TemporalLayersOfMode(d->temporalMode); ++t)
            d->tLyrCfg[t] = n->tLyrCfg[t];
    }
    // The copied ratios may be 0 again, so the defaults are filled in once more.
    DefaultBitrateRatios(e);
}

// The counts say how many objects, from index 0 up, were constructed. A failure at barrier i
// passes 2 and i, so the one that failed and those after it are left alone.
void DestroySync(KemH264Encoder* e, uint32_t semaphores, uint32_t barriers, bool barrierLock, bool lock)
{
    for (uint32_t i = 0; i < barriers; ++i)
        KemSemaphoreDestruct(&e->barrier[i]);
    for (uint32_t i = 0; i < semaphores; ++i)
        KemSemaphoreDestruct(&e->countSemaphore[i]);
    if (barrierLock)
        KemMutexDestruct(&e->barrierLock);
    if (lock)
        KemMutexDestruct(&e->lock);
}

// Threads go first, because the pre-processor freed with them points into the base layer and at
// the degradation state released further down. The lock and the aligned allocator are left to the
// caller, as the allocator has to outlive all the blocks returned here.
void FreeAll(KemH264Encoder* e)
{
    FreeThreads(e);
    FreeLayers(e);
    FreePictures(e);
    if (e->scalabilityInfoReady)
    {
        KemH264ScalabilityInfoDestruct(&e->scalabilityInfo);
        e->scalabilityInfoReady = 0;
    }
    if (e->afr)
    {
        KemAfrDestruct(e->afr);
        Free(e, e->afr);
        e->afr = nullptr;
    }
    if (e->gd)
    {
        KemH264GdStateDestruct(e->gd);
        Free(e, e->gd);
        e->gd = nullptr;
    }
    e->sliceCallback = nullptr;
}

// Null for a null encoder and for any index without a built layer. After FreeLayers numLayers is
// 0, so no index is accepted. The pointer holds only until the next rebuild frees the layer.
KemH264EncLayer* LayerAt(const KemH264Encoder* e, uint32_t layer)
{
    return e && layer < KEM_H264_ENC_MAX_LAYERS && layer < e->numLayers ? e->layers[layer] : nullptr;
}

// Copies a stored parameter set into the caller's buffer, with a start code when asked.
uint32_t CopyParameterSet(const KemDataBuffer* stored, KemDataBuffer* out, bool startCode)
{
    static const uint8_t kStartCode[4] = {0, 0, 0, 1};
    const uint32_t prefix = startCode ? 4 : 0;
    // The buffer must be the caller's own before its bytes are overwritten. A null buffer, a
    // failed separation and a lack of room are all reported as too small.
    if (!out || !KemDataBufferMakeUnique(out))
        return KEM_H264_STATUS_BUFFER_TOO_SMALL;
    if (KemDataBufferGetCapacity(out) < prefix + stored->length)
        return KEM_H264_STATUS_BUFFER_TOO_SMALL;
    // Without a start code the prefix is 0 and this copies nothing; with one, a stored set of 11
    // bytes becomes 15.
    std::memcpy(out->data, kStartCode, prefix);
    std::memcpy(out->data + prefix, stored->data, stored->length);
    KemDataBufferSetLength(out, prefix + stored->length);
    out->bitPos = 0;
    return KEM_H264_STATUS_OK;
}

// Unlocks on every way out of a scope, which the early returns of the functions below rely on. It
// must be declared after the null test of the encoder, since it takes the address of the encoder's
// lock.
struct LockGuard
{
    explicit LockGuard(KemMutex* m) : m_(m) { KemMutexLock(m_); }
    ~LockGuard() { KemMutexUnlock(m_); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
    KemMutex* m_;
};
} // namespace

// Returns e, or null after undoing whatever was built. The memory of e belongs to the caller in
// both cases.
KemH264Encoder* KemH264EncoderConstruct(KemH264Encoder* e, const KemH264EncCfg* cfg,
                                        const KemH264EncSLyrCfg* const* slyrCfgs, KemAllocator* allocator)
{
    if (!e)
        return nullptr;
    std::memset(static_cast<void*>(e), 0, sizeof(*e));
    // Stands as the status for the returns made before the configuration is looked at: missing
    // arguments, or a lock or semaphore that could not be made.
    e->status = KEM_H264_STATUS_NO_MEMORY;
    if (!cfg || !allocator)
        return nullptr;
    KemGdResolutionConstruct(&e->gdResolution);
    // 1. Locks and semaphores, undone in reverse on any failure.
    if (!KemMutexConstruct(&e->lock))
        return nullptr;
    if (!KemMutexConstruct(&e->barrierLock))
    {
        DestroySync(e, 0, 0, false, true);
        return nullptr;
    }
    for (uint32_t i = 0; i < 2; ++i)
        if (!KemSemaphoreConstruct(&e->countSemaphore[i], 0))
        {
            // Here i is the number of semaphores already made, so exactly those are undone.
            DestroySync(e, i, 0, true, true);
            return nullptr;
        }
    for (uint32_t i = 0; i < KEM_H264_ENC_BARRIER_SEMAPHORES; ++i)
        if (!KemSemaphoreConstruct(&e->barrier[i], 0))
        {
            DestroySync(e, 2, i, true, true);
            return nullptr;
        }

    KemMutexLock(&e->lock);
    e->status = KEM_H264_STATUS_OK;
    // 2. Allocator and configuration.
    e->baseAllocator = allocator;
    KemAlignedAllocatorConstruct(&e->allocator, 16, allocator);
    e->cfg = *cfg;
    // 3-4. Spatial-layer configurations.
    const uint32_t count = CountConfigs(slyrCfgs);
    uint32_t st = KEM_H264_STATUS_OK;
    // Checked before the configurations are copied, as later loops use the quality-layer count to
    // index fixed arrays.
    for (uint32_t s = 0; s < count && st == 0; ++s)
        if (slyrCfgs[s]->numQLyr > KEM_H264_ENC_MAX_QUALITY_LAYERS)
            st = KEM_H264_STATUS_INVALID_QUALITY_LAYER;
    if (st == 0)
    {
        CopySLyrCfgs(e, slyrCfgs, count);
        e->targetBitrate = 600;
        // An empty list has to stop here: ComputeSizes works with numSLyr - 1, which would wrap
        // for 0.
        if (count == 0)
            st = KEM_H264_STATUS_NO_MEMORY;
    }
    // 5-8.
    if (st == 0)
        st = ComputeSizes(e);
    if (st == 0)
    {
        // Set before the layers are built, because their SPS and rate control take the frame rate.
        e->frameRate = 30;
        e->numThreads = e->cfg.maxNumThreads;
        st = AllocPictures(e);
    }
    if (st == 0)
    {
        for (auto& row : e->packetOverheadBits)
            for (auto& v : row)
                v = kPacketOverheadBits;
        // Has to exist before BuildLayers, which records the number of coded layers in it.
        e->gd = AllocZeroed<KemH264GdState>(e, 1);
        if (!e->gd)
            st = KEM_H264_STATUS_NO_MEMORY;
        else
            KemH264GdStateInit(e->gd, KEM_H264_GD_MAX_SPATIAL_LAYERS);
        // Has to exist before BuildThreads, which hands it to the pre-processor. After an earlier
        // error it stays null and both branches below are skipped.
        e->afr = st == 0 ? AllocZeroed<KemH264AfrState>(e, 1) : nullptr;
        if (st == 0 && !e->afr)
            st = KEM_H264_STATUS_NO_MEMORY;
        else if (e->afr)
            KemAfrConstruct(e->afr);
    }
    if (st == 0)
        st = BuildLayers(e);
    if (st == 0)
        st = BuildThreads(e);
    if (st == 0)
    {
        if (KemH264ScalabilityInfoConstruct(&e->scalabilityInfo, kScalabilityEntries, Alloc(e)))
            e->scalabilityInfoReady = 1;
        else
            st = KEM_H264_STATUS_NO_MEMORY;
    }
    if (st != 0)
    {
        // The error is kept in the struct, which stays readable after the null return.
        e->status = (int32_t)st;
        FreeAll(e);
        KemAlignedAllocatorDestruct(&e->allocator);
        // The mutex is released before DestroySync destroys it, as a locked one must not be
        // destroyed.
        KemMutexUnlock(&e->lock);
        DestroySync(e, 2, KEM_H264_ENC_BARRIER_SEMAPHORES, true, true);
        return nullptr;
    }
    DefaultBitrateRatios(e);
    // 9.
    e->forceIdr = 1;
    KemH264GdSetHighestSpatialLevel(e->gd, e->numLayers - 1, 0);
    KemMutexUnlock(&e->lock);
    return e;
}

// No other thread may still be using the encoder or waiting for its lock, because the lock itself
// is destroyed at the end. The struct's own memory is not freed.
void KemH264EncoderDestruct(KemH264Encoder* e)
{
    if (!e)
        return;
    KemMutexLock(&e->lock);
    FreeAll(e);
    KemAlignedAllocatorDestruct(&e->allocator);
    KemMutexUnlock(&e->lock);
    DestroySync(e, 2, KEM_H264_ENC_BARRIER_SEMAPHORES, true, true);
}

// Every refusal comes before the first store, so a rejected configuration leaves the encoder as it
// was. After that the change is either stored by value, with restarted left at 0, or carried out
// as a rebuild, with restarted set to 1 once the new parts stand.
uint32_t KemH264EncoderSetEncCfgs(KemH264Encoder* e, const KemH264EncCfg* cfg,
                                  const KemH264EncSLyrCfg* const* slyrCfgs, uint8_t* restarted)
{
    if (!e)
        return KEM_H264_STATUS_INVALID_CODEC;
    if (restarted)
        *restarted = 0;
    if (!cfg)
        return KEM_H264_STATUS_INVALID_VALUE;
    LockGuard guard(&e->lock);
    if (cfg->codecVersion > 3)
        return KEM_H264_STATUS_UNSUPPORTED_CODEC_VERSION;
    const uint32_t count = CountConfigs(slyrCfgs);
    // Without layer configurations there is nothing to encode: keep the current ones.
    if (count == 0)
        return KEM_H264_STATUS_INVALID_SPATIAL_LAYER;
    for (uint32_t s = 0; s < count; ++s)
        if (slyrCfgs[s]->numQLyr > KEM_H264_ENC_MAX_QUALITY_LAYERS)
            return KEM_H264_STATUS_INVALID_QUALITY_LAYER;
    ApplyRuntimeFields(e, cfg);
    // The input-size requests start over under the new configuration.
    KemGdResolutionReset(&e->gdResolution);
    if (IsValueChange(e, cfg, slyrCfgs, count))
    {
        ApplyValueChange(e, cfg, slyrCfgs, count);
        return KEM_H264_STATUS_OK;
    }

    // Structural change: rebuild pictures, layers and threads.
    FreeThreads(e);
    FreeLayers(e);
    FreePictures(e);
    e->cfg = *cfg;
    CopySLyrCfgs(e, slyrCfgs, count);
    uint32_t st = ComputeSizes(e);
    // Back to the configured count, as the last build may have lowered it; BuildThreads settles it
    // again.
    e->numThreads = e->cfg.maxNumThreads;
    if (st == 0)
        st = AllocPictures(e);
    if (st == 0)
        st = BuildLayers(e);
    if (st == 0)
        st = BuildThreads(e);
    if (st == 0)
    {
        if (restarted)
            *restarted = 1;
        // The rebuilt layers begin with new picture stores, so there is no earlier picture for the
        // next one to refer to.
        e->forceIdr = 1;
        st = ResetGracefulDegradation(e);
    }
    if (st != 0)
    {
        // Reached also when everything was built and only the degradation reset failed. The
        // encoder is then left with no layers, threads or pictures until a later call rebuilds
        // them.
        FreeThreads(e);
        FreeLayers(e);
        FreePictures(e);
    }
    e->status = (int32_t)st;
    DefaultBitrateRatios(e);
    return st;
}

void KemH264EncoderGetEncCfg(KemH264Encoder* e, KemH264EncCfg* out)
{
    if (!e || !out)
        return;
    LockGuard guard(&e->lock);
    *out = e->cfg;
}

// The caller passes pointers to its own structs, ended by a null or by the maximum count, and gets
// back how many were filled. Entries beyond the encoder's spatial layers are not written.
uint32_t KemH264EncoderGetSLyrCfgs(KemH264Encoder* e, KemH264EncSLyrCfg* const* out)
{
    if (!e || !out)
        return 0;
    LockGuard guard(&e->lock);
    uint32_t n = 0;
    while (n < e->numSLyr && n < KEM_H264_ENC_MAX_SPATIAL_LAYERS && out[n])
    {
        *out[n] = e->sLyrCfg[n];
        ++n;
    }
    return n;
}

// Runtime setters.

uint32_t KemH264EncoderSetTargetBitrate(KemH264Encoder* e, uint32_t kbps)
{
    if (!e || kbps == 0)
        return KEM_H264_STATUS_INVALID_VALUE;
    e->targetBitrate = kbps;
    return 0;
}

uint32_t KemH264EncoderSetFrameRate(KemH264Encoder* e, uint32_t fps)
{
    if (!e || fps == 0)
        return KEM_H264_STATUS_INVALID_VALUE;
    // A rate above 122 also returns 0, but the old rate stays in force.
    if (fps <= 122 && fps != e->frameRate)
        e->frameRate = fps;
    return 0;
}

uint32_t KemH264EncoderSetLayerBitrate(KemH264Encoder* e, uint32_t spatial, uint32_t quality, uint32_t kbps)
{
    if (!e)
        return KEM_H264_STATUS_INVALID_VALUE;
    if (spatial >= KEM_H264_ENC_MAX_SPATIAL_LAYERS)
        return KEM_H264_STATUS_INVALID_SPATIAL_LAYER;
    if (quality >= KEM_H264_ENC_MAX_QUALITY_LAYERS)
        return KEM_H264_STATUS_INVALID_QUALITY_LAYER;
    if (kbps == 0)
        return KEM_H264_STATUS_INVALID_VALUE;
    e->layerBitrate[spatial][quality] = kbps;
    return 0;
}

// Runs a change of the working configuration under the lock and marks the settings dirty.
template <typename F> uint32_t DirtyChange(KemH264Encoder* e, F change)
{
    // The null test comes before the lock, which lies inside the encoder. The change runs with the
    // lock held, so it must not call anything that takes the lock again.
    if (!e)
        return KEM_H264_STATUS_INVALID_VALUE;
    LockGuard guard(&e->lock);
    change(&e->cfg);
    // Set even if the new value equals the old one, unlike in ChangeIfDifferent.
    e->settingsLogPending = 1;
    return 0;
}

uint32_t KemH264EncoderSetMultipleRefFrames(KemH264Encoder* e, uint8_t value)
{
    return DirtyChange(e, [&](KemH264EncCfg* c) { c->multipleRefFrames = value; });
}

uint32_t KemH264EncoderSetPreprocess(KemH264Encoder* e, const KemH264EncPreprocessCfg* value)
{
    if (!value)
        return KEM_H264_STATUS_INVALID_VALUE;
    return DirtyChange(e, [&](KemH264EncCfg* c) { c->preprocess = *value; });
}

uint32_t KemH264EncoderSetBkgRefresh(KemH264Encoder* e, const KemH264EncBkgRefreshCfg* value)
{
    if (!value)
        return KEM_H264_STATUS_INVALID_VALUE;
    return DirtyChange(e, [&](KemH264EncCfg* c) { KemH264EncCfgWordsCopy(&c->bkgRefresh, value); });
}

uint32_t KemH264EncoderSetBkgDetectionEnable(KemH264Encoder* e, uint8_t value)
{
    return DirtyChange(e, [&](KemH264EncCfg* c) { c->preprocess.bkgDetectionEnable = value; });
}

uint32_t KemH264EncoderSetPreprocessSplits(KemH264Encoder* e, uint16_t lumaSadSplit, uint16_t chromaSadSplit,
                                           uint8_t lumaLow, uint8_t chromaLow, uint8_t lumaHigh, uint8_t chromaHigh)
{
    return DirtyChange(e, [&](KemH264EncCfg* c) {
        KemH264EncCfgSetPreprocessSplits(c, lumaSadSplit, chromaSadSplit, lumaLow, chromaLow, lumaHigh, chromaHigh);
    });
}

uint32_t KemH264EncoderSetPreprocessSums(KemH264Encoder* e, uint32_t maxLumaSum, uint8_t maxChangedPixels,
                                         uint8_t maxCbSum, uint8_t maxCrSum)
{
    return DirtyChange(e, [&](KemH264EncCfg* c) {
        KemH264EncCfgSetPreprocessSums(c, maxLumaSum, maxChangedPixels, maxCbSum, maxCrSum);
    });
}

// A field stored only when different; dirty only when it changed.
template <typename T> uint32_t ChangeIfDifferent(KemH264Encoder* e, T* field, T value)
{
    // Takes no lock itself: the caller must hold it, as the field and the flag belong together.
    if (*field != value)
    {
        *field = value;
        e->settingsLogPending = 1;
    }
    return 0;
}

uint32_t KemH264EncoderSetBkgRefreshQpStep(KemH264Encoder* e, uint32_t value)
{
    if (!e)
        return KEM_H264_STATUS_INVALID_VALUE;
    LockGuard guard(&e->lock);
    return ChangeIfDifferent(e, &e->cfg.bkgRefresh.qpStep, value);
}

uint32_t KemH264EncoderSetBkgRefreshMinQp(KemH264Encoder* e, uint32_t value)
{
    if (!e)
        return KEM_H264_STATUS_INVALID_VALUE;
    LockGuard guard(&e->lock);
    return ChangeIfDifferent(e, &e->cfg.bkgRefresh.minQp, value);
}

uint32_t KemH264EncoderSetGdEnable(KemH264Encoder* e, uint8_t value)
{
    if (!e)
        return KEM_H264_STATUS_INVALID_VALUE;
    LockGuard guard(&e->lock);
    return ChangeIfDifferent(e, &e->cfg.gdEnable, value);
}

uint32_t KemH264EncoderSetDynamicComputeEnable(KemH264Encoder* e, uint32_t value)
{
    if (!e)
        return KEM_H264_STATUS_INVALID_VALUE;
    LockGuard guard(&e->lock);
    e->cfg.dynamicComputeEnable = value;
    return 0;
}

uint32_t KemH264EncoderSetPacketOverhead(KemH264Encoder* e, uint32_t layer, uint32_t temporal, uint32_t bits)
{
    if (!e)
        return KEM_H264_STATUS_INVALID_VALUE;
    if (layer >= KEM_H264_ENC_MAX_LAYERS)
        return KEM_H264_STATUS_INVALID_SPATIAL_LAYER;
    if (temporal >= KEM_H264_ENC_MAX_TEMPORAL_LAYERS)
        return KEM_H264_STATUS_INVALID_TEMPORAL_LAYER;
    LockGuard guard(&e->lock);
    e->packetOverheadBits[layer][temporal] = bits;
    e->settingsLogPending = 1;
    return 0;
}

uint32_t KemH264EncoderSetTlBitShare3(KemH264Encoder* e, uint32_t layer, uint32_t percent)
{
    if (!e)
        return KEM_H264_STATUS_INVALID_VALUE;
    if (layer >= KEM_H264_ENC_MAX_LAYERS)
        return KEM_H264_STATUS_INVALID_SPATIAL_QUALITY_LAYER;
    if (percent > 80)
        return KEM_H264_STATUS_INVALID_VALUE;
    LockGuard guard(&e->lock);
    // Looked up under the lock, since a rebuild on another thread frees the layers and their rate
    // control.
    KemH264EncLayer* l = LayerAt(e, layer);
    if (!l || !l->rc)
        return KEM_H264_STATUS_INVALID_SPATIAL_QUALITY_LAYER;
    return KemRCSetMaxW0(l->rc, percent);
}

// Stores one setting of one temporal layer. The indices are checked against the array sizes, not
// against the layers in use, so an entry can be set that the present mode does not reach.
uint32_t KemH264EncoderSetTLyrField(KemH264Encoder* e, uint32_t spatial, uint32_t temporal, KemH264EncTLyrField field,
                                    uint32_t value)
{
    if (!e)
        return KEM_H264_STATUS_INVALID_VALUE;
    if (spatial >= KEM_H264_ENC_MAX_SPATIAL_LAYERS)
        return KEM_H264_STATUS_INVALID_SPATIAL_LAYER;
    if (temporal >= KEM_H264_ENC_MAX_TEMPORAL_LAYERS)
        return KEM_H264_STATUS_INVALID_TEMPORAL_LAYER;
    LockGuard guard(&e->lock);
    KemH264EncTLyrCfg* t = &e->sLyrCfg[spatial].tLyrCfg[temporal];
    KemH264EncMeCfg* me = &t->me;
    // Byte-sized settings keep only the low eight bits: 256 is stored as 0.
    const uint8_t byte = (uint8_t)value;
    switch (field)
    {
    case KemH264EncTLyrIntraSkipMode: t->intraSkipMode = value; break;
    case KemH264EncTLyrIntraCodingMode: t->intraCodingMode = value; break;
    case KemH264EncTLyrMethod: me->method = value; break;
    case KemH264EncTLyrAccuracy: me->accuracy = value; break;
    case KemH264EncTLyrSearchRange: me->searchRangeX = me->searchRangeY = value; break;
    case KemH264EncTLyrEarlyExit: me->earlyExit = byte; break;
    case KemH264EncTLyrNonSqBlockMode: me->nonSqBlockMode = value; break;
    case KemH264EncTLyrToolFlagA: me->toolFlagA = byte; break;
    case KemH264EncTLyrToolFlagB: me->toolFlagB = byte; break;
    case KemH264EncTLyrToolFlagC: me->toolFlagC = byte; break;
    case KemH264EncTLyrHmeSparse: me->hmeSparseX = me->hmeSparseY = value; break;
    case KemH264EncTLyrHmeBottomRange: me->hmeBottomRangeX = me->hmeBottomRangeY = value; break;
    case KemH264EncTLyrHmeNumLayers: me->hmeNumLayers = value; break;
    case KemH264EncTLyrHmeFlag: me->hmeFlag = byte; break;
    case KemH264EncTLyrMe4x4: me->me4x4 = byte; break;
    // Returns before the dirty mark, so an unknown field changes nothing.
    default: return KEM_H264_STATUS_INVALID_VALUE;
    }
    e->settingsLogPending = 1;
    return 0;
}

uint32_t KemH264EncoderSetQp(KemH264Encoder* e, uint32_t spatial, uint32_t quality, uint32_t minQp, uint32_t maxQp)
{
    if (!e)
        return KEM_H264_STATUS_INVALID_VALUE;
    if (spatial >= KEM_H264_ENC_MAX_SPATIAL_LAYERS)
        return KEM_H264_STATUS_INVALID_SPATIAL_LAYER;
    if (quality != 0)
        return KEM_H264_STATUS_INVALID_QUALITY_LAYER;
    LockGuard guard(&e->lock);
    KemH264EncRcCfg* rc = &e->sLyrCfg[spatial].qLyrCfg[0].rc;
    // The present initQp is passed along, so only the range is up for change. A refusal is
    // reported as an invalid value and nothing is marked dirty.
    if (KemH264EncRcCfgSetQp(rc, rc->initQp, minQp, maxQp) != 0)
        return KEM_H264_STATUS_INVALID_VALUE;
    e->settingsLogPending = 1;
    if (maxQp - minQp < kQpRangeWarning)
        KEM_LOG_WARNING(KemH264EncoderSettingsGetLogCategory(),
                        "maxQP - minQP = %u < %u; Graceful Degradation might not work properly.", maxQp - minQp,
                        kQpRangeWarning);
    return 0;
}

uint32_t KemH264EncoderSetGdLowestTemporalLevel(KemH264Encoder* e, uint32_t level)
{
    if (!e)
        return KEM_H264_STATUS_INVALID_VALUE;
    if (level >= KEM_H264_ENC_MAX_TEMPORAL_LAYERS)
    {
        KEM_LOG_WARNING(KemH264EncoderStsGetLogCategory(),
                        "KemH264EncoderSetGdLowestTemporalLevel : temporal level not valid l = %d", (int)level);
        return KEM_H264_STATUS_INVALID_VALUE;
    }
    // Changes only the stored configuration; ResetGracefulDegradation passes it to the degradation
    // state after a rebuild.
    e->cfg.gdLowestTemporalLevel = level;
    return 0;
}

static uint32_t SetGdSpatialBound(KemH264Encoder* e, uint32_t layer, uint32_t level, bool highest)
{
    // Levels 0 to 2 are accepted, for built layers only. The public callers hold the lock around
    // this call.
    if (!e || !e->gd || level >= 3 || layer >= e->numLayers)
        return KEM_H264_STATUS_INVALID_VALUE;
    uint32_t st = highest ? KemH264GdSetHighestSpatialLevel(e->gd, layer, (int32_t)level)
                          : KemH264GdSetLowestSpatialLevel(e->gd, layer, (int32_t)level);
    if (st != 0)
    {
        KEM_LOG_WARNING(KemH264EncoderStsGetLogCategory(),
                        highest ? "KemH264EncoderSetGdHighestSpatialLevel_ : value not valid sqLyr = %d, l = %d"
                                : "KemH264EncoderSetGdLowestSpatialLevel_ : value not valid sqLyr = %d, l = %d",
                        (int)layer, (int)level);
        return KEM_H264_STATUS_INVALID_VALUE;
    }
    return 0;
}

uint32_t KemH264EncoderSetGdHighestSpatialLevel_(KemH264Encoder* e, uint32_t layer, uint32_t level)
{
    if (!e)
        return KEM_H264_STATUS_INVALID_VALUE;
    LockGuard guard(&e->lock);
    return SetGdSpatialBound(e, layer, level, true);
}

uint32_t KemH264EncoderSetGdLowestSpatialLevel_(KemH264Encoder* e, uint32_t layer, uint32_t level)
{
    if (!e)
        return KEM_H264_STATUS_INVALID_VALUE;
    LockGuard guard(&e->lock);
    return SetGdSpatialBound(e, layer, level, false);
}

uint32_t KemH264EncoderSetGdForceSpatial(KemH264Encoder* e, uint8_t on)
{
    if (!e)
        return KEM_H264_STATUS_INVALID_VALUE;
    LockGuard guard(&e->lock);
    // Stored before the layer test, so even a call that fails for want of layers is honoured by
    // ResetGracefulDegradation at the next rebuild.
    e->cfg.gdForceSpatial = on ? 1 : 0;
    // Also keeps numLayers - 1 below from wrapping.
    if (e->numLayers == 0)
        return KEM_H264_STATUS_INVALID_VALUE;
    return SetGdSpatialBound(e, e->numLayers - 1, on ? 1 : 0, true);
}

// An index out of range is ignored without a word, as the public threshold setters return nothing.
static void SetThreshold(uint32_t* row, uint32_t index, uint32_t value)
{
    if (index < KEM_H264_ENC_MAX_TEMPORAL_LAYERS)
        row[index] = value;
}

void KemH264EncoderSetGdThresholdA(KemH264Encoder* e, uint32_t index, uint32_t value)
{
    if (e)
        SetThreshold(e->cfg.gdQpThresholdA, index, value);
}

void KemH264EncoderSetGdThresholdB(KemH264Encoder* e, uint32_t index, uint32_t value)
{
    if (e)
        SetThreshold(e->cfg.gdQpThresholdB, index, value);
}

void KemH264EncoderSetGdThresholdC(KemH264Encoder* e, uint32_t index, uint32_t value)
{
    if (e)
        SetThreshold(e->cfg.gdQpThresholdC, index, value);
}

// Takes no lock, which is what lets the locked variant below call it while holding one. Hook and
// data are two separate stores, so a caller that needs them to change together with respect to
// other threads uses that variant.
void KemH264EncoderRegisterGdCallback(KemH264Encoder* e, KemGdResolutionHook callback, void* data)
{
    if (!e)
        return;
    e->gdResolution.hook = callback;
    e->gdResolution.userData = data;
}

void KemH264EncoderRegisterGdCallbackLocked(KemH264Encoder* e, KemGdResolutionHook callback, void* data)
{
    if (!e)
        return;
    LockGuard guard(&e->lock);
    KemH264EncoderRegisterGdCallback(e, callback, data);
}

void KemH264EncoderSetSliceCallback(KemH264Encoder* e, KemH264EncSliceCallback callback)
{
    if (!e)
        return;
    LockGuard guard(&e->lock);
    e->sliceCallback = callback;
}

void KemH264EncoderSetIntraRefreshPeriod(KemH264Encoder* e, uint32_t period)
{
    if (!e || e->numLayers == 0)
        return;
    KemH264EncSqLyrData* base = &e->layers[0]->data;
    // The period is only a starting point. For 396 macroblocks and a period of 50, the candidates
    // 50, 51 and 52 share a factor with the count and 53 becomes the step; a period of 0 gives 0
    // and stops the refresh.
    e->intraRefreshCycle = KemH264IntraRefreshStep(base->numMbs, period);
    base->intraRefreshStep = e->intraRefreshCycle;
}

void KemH264EncoderSetIntraRefresh(KemH264Encoder* e, uint8_t on)
{
    if (!e)
        return;
    // Sets the step before the switch. Without built layers the step stays as it was and only the
    // switch changes.
    KemH264EncoderSetIntraRefreshPeriod(e, on ? 50 : 0);
    e->intraRefreshOn = on ? 1 : 0;
}

uint32_t KemH264EncoderGetIntraRefreshCycle(const KemH264Encoder* e)
{
    return e ? e->intraRefreshCycle : 0;
}

uint8_t KemH264EncoderIsIntraRefreshActive(const KemH264Encoder* e)
{
    // Both are needed: a rebuild puts the cycle back to 0 but leaves the switch on, and the
    // refresh then counts as inactive until a period is set again.
    return e && e->intraRefreshCycle > 0 && e->intraRefreshOn;
}

// Getters.

uint32_t KemH264EncoderGetCodecVersion(const KemH264Encoder* e)
{
    return e ? e->cfg.codecVersion : 0;
}

uint32_t KemH264EncoderGetMaxSpatialLayers()
{
    return KEM_H264_ENC_MAX_SPATIAL_LAYERS;
}

uint8_t KemH264EncoderGetGdPictureSkipped(const KemH264Encoder* e)
{
    return e && e->gd ? e->gd->flag : 0;
}

uint8_t KemH264EncoderGetPictureSkipped(const KemH264Encoder* e)
{
    return e ? e->pictureSkipped : 0;
}

uint32_t KemH264EncoderGetBaseTemporalMode(const KemH264Encoder* e)
{
    return e && e->numSLyr ? e->sLyrCfg[0].temporalMode : 0;
}

// One field of a coded layer, 0 for a layer index out of range.
template <typename T> static T LayerField(const KemH264Encoder* e, uint32_t layer, T KemH264EncLayer::*field)
{
    const KemH264EncLayer* l = LayerAt(e, layer);
    return l ? l->*field : 0;
}

uint32_t KemH264EncoderGetLayerSpatialId(const KemH264Encoder* e, uint32_t layer)
{
    return LayerField(e, layer, &KemH264EncLayer::spatialId);
}

uint32_t KemH264EncoderGetLayerQualityId(const KemH264Encoder* e, uint32_t layer)
{
    return LayerField(e, layer, &KemH264EncLayer::qualityId);
}

uint32_t KemH264EncoderGetLayerTemporalId(const KemH264Encoder* e, uint32_t layer)
{
    return LayerField(e, layer, &KemH264EncLayer::temporalId);
}

uint8_t KemH264EncoderGetLayerIdrFlag(const KemH264Encoder* e, uint32_t layer)
{
    return LayerField(e, layer, &KemH264EncLayer::idrFlag);
}

uint8_t KemH264EncoderGetLayerTl0PicIdx(const KemH264Encoder* e, uint32_t layer)
{
    return LayerField(e, layer, &KemH264EncLayer::tl0PicIdx);
}

uint16_t KemH264EncoderGetLayerIdrPicId(const KemH264Encoder* e, uint32_t layer)
{
    return LayerField(e, layer, &KemH264EncLayer::idrPicId);
}

uint8_t KemH264EncoderGetLayerQp(const KemH264Encoder* e, uint32_t layer)
{
    return LayerField(e, layer, &KemH264EncLayer::currentQp);
}

uint32_t KemH264EncoderGetCodedPictures(const KemH264Encoder* e)
{
    return e && e->gd ? KemH264GdHistoryCountNonZero(e->gd, e->frameRate) : 0;
}

uint32_t KemH264EncoderGetThreadLayer(const KemH264Encoder* e, uint32_t thread)
{
    // The null test matters even with a valid index, as numThreads can be set while no thread
    // records exist.
    return e && e->threads && thread < e->numThreads ? e->threads[thread].currentLayer : 0;
}

uint8_t KemH264EncoderGetThreadEndOfBand(const KemH264Encoder* e, uint32_t thread)
{
    return e && e->threads && thread < e->numThreads ? e->threads[thread].endOfBand : 0;
}

// Slice jobs.

namespace
{
// One run of a job over all threads. It lives on the stack of KemH264EncoderRunSliceJobs, which
// must therefore not return before every queued job has posted.
struct SliceJobBatch
{
    KemH264Encoder* encoder;
    KemH264EncThreadJob job;
    void* argument;
    KemSemaphore done;
};

// The argument of one pool job. Each queued thread has an entry of its own, so the jobs share
// nothing here but the batch.
struct SliceJobEntry
{
    SliceJobBatch* batch;
    KemH264EncSliceThread* thread;
};

void RunSliceJob(void* argument)
{
    SliceJobEntry* entry = static_cast<SliceJobEntry*>(argument);
    SliceJobBatch* batch = entry->batch;
    batch->job(batch->encoder, entry->thread, batch->argument);
    // Must be the last use of the batch: after the final post the waiting caller may destroy the
    // semaphore and leave the frame that holds it.
    KemSemaphorePost(&batch->done);
}
} // namespace

// Readies one picture for coding: refreshes the pre-processor's settings, completes a copy of the
// picture description from the encoder's state, runs the pre-processing, then carries its findings
// back into the layers. If the pre-processing fails, the layers and the input picture are left
// untouched.
uint32_t KemH264EncoderPreparePicture_(KemH264Encoder* e, KemYuv420Image* image, const KemH264PpPicture* picture)
{
    if (!e || !image || !picture)
        return KEM_H264_STATUS_INVALID_VALUE;
    if (!e->preprocessor || e->numLayers == 0 || !e->layers[0])
        return KEM_H264_STATUS_GENERAL_ERROR;
    KemH264Preprocessor* pp = e->preprocessor;
    KemH264EncLayer* base = e->layers[0];
    // Settings changed by value since the last picture; the background threshold is the
    // encoder's own, recomputed by the pre-processing.
    KemH264PpSettingsFromConfig(&pp->settings, &e->cfg, &e->sLyrCfg[0]);
    // Lasts for this picture only, because the settings are taken from cfg anew at the next call.
    if (picture->noBackgroundDetection)
        pp->settings.preprocess.bkgDetectionEnable = 0;
    // Works on a copy, as several fields are filled in from the encoder and the caller's
    // description is const.
    KemH264PpPicture p = *picture;
    p.frameRate = e->frameRate;
    p.gdActive = e->gd && e->gd->enabled ? 1 : 0;
    p.keyPicturesSinceIdr = base->keyPictureCount;
    p.baseRateControlMethod = base->rcView.method;
    // A temporal id out of range falls back to the settings of layer 0, so the array is never read
    // past its end.
    const uint32_t temporal = p.temporalId < KEM_H264_ENC_MAX_TEMPORAL_LAYERS ? p.temporalId : 0;
    // The method alone is not enough. It can be changed at run time, while the levels and the
    // chain exist only if the build made them.
    p.baseUsesHme = e->sLyrCfg[0].tLyrCfg[temporal].me.method == 2 && base->data.hasPyramid &&
                    base->data.halfResChain != nullptr;
    p.hme = p.baseUsesHme ? &base->data.pyramid : nullptr;
    p.baseRecords = p.baseUsesHme ? base->data.mbRecords : nullptr;
    const uint32_t st = KemImagePreprocess_(pp, image, &p);
    if (st != 0)
        return st;
    // Written back to cfg, or the next refresh of the settings would replace the recomputed
    // threshold with the old one.
    e->cfg.preprocess.bkgDetectionLumaBlkThresh = pp->settings.preprocess.bkgDetectionLumaBlkThresh;
    KemH264PictureCopyGeometry(&e->inputPicture, pp->topPicture);
    // Cleared before the scene-change step, which sets them only on some pictures; otherwise the
    // marks of an earlier picture would remain.
    for (uint32_t i = 0; i < e->numLayers; ++i)
    {
        e->layers[i]->sceneChange = 0;
        e->layers[i]->sliceType = 0;
    }
    if (e->cfg.windowSharingMode)
        KemH264EncoderProcessSceneChange(e);
    // Key pictures since the last IDR or conversion, this one not counted when it restarts them.
    for (uint32_t i = 0; i < e->numLayers; ++i)
    {
        KemH264EncLayer* l = e->layers[i];
        // The pre-processing above was given the count before this update. The reset covers a
        // converted picture here too, since KemH264EncoderProcessSceneChange runs only in
        // window-sharing mode.
        if (p.idr || pp->convertToKey)
            l->keyPictureCount = 0;
        else if (p.baseKind == 0)
            ++l->keyPictureCount;
    }
    return KEM_H264_STATUS_OK;
}

// Carries the pre-processor's verdict into every layer. It has to run after the pre-processing of
// the picture and before the layers are coded, because it rewrites NAL header values and picture
// types.
uint32_t KemH264EncoderProcessSceneChange(KemH264Encoder* e)
{
    if (!e || !e->preprocessor)
        return KEM_H264_STATUS_INVALID_VALUE;
    const KemH264Preprocessor* pp = e->preprocessor;
    const uint32_t oldKind = pp->picture.baseKind;
    // A picture turned into a key picture moves all layers to temporal layer 0 together and
    // advances each layer's tl0PicIdx, so that the layers stay in step.
    if (pp->convertToKey)
        for (uint32_t i = 0; i < e->numLayers; ++i)
        {
            KemH264EncLayer* l = e->layers[i];
            l->storeCount = 4;
            ++l->tl0PicIdx;
            l->pictureType = 1;
            l->data.header.nal.nal_ref_idc = 1;
            l->data.header.nal.temporal_id = 0;
            l->temporalId = 0;
            // Mode 1 is the one with two parameter sets per layer; a key picture uses the first.
            if (e->cfg.constrainedIntraPredMode == 1)
                l->ppsIndex = 0;
            l->keyPictureCount = 0;
            l->newReferences = oldKind == 3;
            // The slice type is set only for this kind of change; otherwise it keeps the 0 that
            // the preparation stored.
            if (pp->sceneChange == 2)
                l->sliceType = i == 0 ? 2 : 12;
        }
    // The scene-change flag restarts rate control on the key picture that starts the scene.
    const bool key = oldKind == 0 || pp->convertToKey;
    // A change found on a picture that is neither a key picture nor converted leaves the flag at
    // 0.
    for (uint32_t i = 0; i < e->numLayers; ++i)
        e->layers[i]->sceneChange = pp->sceneChange != 0 && key ? 1 : 0;
    return KEM_H264_STATUS_OK;
}

// Returns only when the job has run once for each thread record. Jobs must not wait for one
// another: without a pool, or after a refusal by it, they run one after the other on the caller.
void KemH264EncoderRunSliceJobs(KemH264Encoder* e, KemH264EncThreadJob job, void* argument)
{
    if (!e || !job || !e->threads)
        return;
    const uint32_t n = e->numThreads;
    if (n < 2 || !e->threadPool)
    {
        for (uint32_t t = 0; t < n; ++t)
            job(e, &e->threads[t], argument);
        return;
    }
    SliceJobBatch batch{e, job, argument, {}};
    SliceJobEntry entries[KEM_H264_ENC_MAX_THREADS];
    // Without the semaphore there is no way to wait for the pool, so the work is done in sequence
    // on the caller.
    if (!KemSemaphoreConstruct(&batch.done, 0))
    {
        for (uint32_t t = 0; t < n; ++t)
            job(e, &e->threads[t], argument);
        return;
    }
    uint32_t queued = 0;
    // Starts at 1, as the caller takes record 0 itself once the others are queued.
    for (uint32_t t = 1; t < n; ++t)
    {
        entries[t] = SliceJobEntry{&batch, &e->threads[t]};
        // A refused job runs here at once and is not counted, because it will never post.
        if (KemThreadPoolExecute(e->threadPool, RunSliceJob, &entries[t]))
            ++queued;
        else
            job(e, &e->threads[t], argument);
    }
    job(e, &e->threads[0], argument);
    // One wait per queued job and no more: with 4 threads and one refusal, 2 jobs are queued, the
    // caller runs the other 2, and a third wait would never end.
    for (uint32_t i = 0; i < queued; ++i)
        KemSemaphoreWait(&batch.done);
    KemSemaphoreDestruct(&batch.done);
}

// Parameter sets.

uint32_t KemH264EncoderWriteSps(KemH264Encoder* e, uint32_t layer, KemDataBuffer* buffer)
{
    if (!e)
        return KEM_H264_STATUS_INVALID_CODEC;
    LockGuard guard(&e->lock);
    KemH264EncLayer* l = LayerAt(e, layer);
    // Layers without complete parameter sets are refused like an index out of range.
    if (!l || !l->buffersReady)
        return KEM_H264_STATUS_INVALID_SPATIAL_QUALITY_LAYER;
    return CopyParameterSet(&l->spsBuffer, buffer, e->cfg.annexBStartCodes != 0);
}

uint32_t KemH264EncoderWritePpss(KemH264Encoder* e, uint32_t layer, KemDataBuffer* const* buffers,
                                 uint32_t numBuffers, uint32_t* count)
{
    // Cleared before any check, so the caller never reads an old number after a refusal.
    if (count)
        *count = 0;
    if (!e)
        return KEM_H264_STATUS_INVALID_CODEC;
    LockGuard guard(&e->lock);
    KemH264EncLayer* l = LayerAt(e, layer);
    if (!l || !l->buffersReady)
        return KEM_H264_STATUS_INVALID_SPATIAL_QUALITY_LAYER;
    // All sets must have a place before the first is copied; a layer has two of them in
    // constrained-intra mode 1.
    if (!buffers || numBuffers < l->numPps)
        return KEM_H264_STATUS_PPS_BUFFER_TOO_SMALL;
    for (uint32_t i = 0; i < l->numPps; ++i)
    {
        uint32_t st = CopyParameterSet(&l->ppsBuffer[i], buffers[i], e->cfg.annexBStartCodes != 0);
        if (st != 0)
            return st;
        // Updated after each copy, so when a later buffer is too small the count still tells how
        // many hold a complete set.
        if (count)
            *count = i + 1;
    }
    return KEM_H264_STATUS_OK;
}

// The caller must already hold the lock. The NAL unit is made afresh from the base layer's present
// header, unlike the parameter sets, which are copied from stored bytes.
uint32_t KemH264EncoderWritePrefixNalLocked(KemH264Encoder* e, KemDataBuffer* buffer)
{
    if (!e)
        return KEM_H264_STATUS_INVALID_CODEC;
    KemH264EncLayer* l = LayerAt(e, 0);
    if (!l)
        return KEM_H264_STATUS_INVALID_SPATIAL_QUALITY_LAYER;
    if (!buffer || !KemDataBufferMakeUnique(buffer))
        return KEM_H264_STATUS_BUFFER_TOO_SMALL;
    KemH264Bitstream bs;
    KemH264BitstreamInit(&bs, buffer->data, KemDataBufferGetCapacity(buffer));
    uint32_t bits = KemH264WritePrefixNal(&bs, &l->data.header, e->cfg.annexBStartCodes != 0);
    KemH264BitstreamInsertEmulationPrevention(&bs);
    if (bits == 0 || KemH264BitstreamWriteOverflowed(&bs))
    {
        // The unit is written straight into the caller's buffer, so a failure may leave part of it
        // there; the length 0 marks it as empty.
        KemDataBufferSetLength(buffer, 0);
        return KEM_H264_STATUS_BUFFER_TOO_SMALL;
    }
    KemDataBufferSetLength(buffer, (bs.bitPosition + 7) / 8);
    buffer->bitPos = 0;
    return KEM_H264_STATUS_OK;
}

uint32_t KemH264EncoderWritePrefixNal(KemH264Encoder* e, KemDataBuffer* buffer)
{
    if (!e)
        return KEM_H264_STATUS_INVALID_CODEC;
    LockGuard guard(&e->lock);
    return KemH264EncoderWritePrefixNalLocked(e, buffer);
}

// Operating modes and compute profiles of a running encoder.

namespace
{
// Temporary spatial-layer configurations from the encoder's allocator.
struct TempCfgs
{
    KemH264Encoder* encoder;
    KemAllocator* allocator;
    // One slot more than the maximum, so a null always ends the list that
    // KemH264EncoderGetSLyrCfgs and KemH264EncoderSetEncCfgs walk.
    KemH264EncSLyrCfg* cfgs[KEM_H264_ENC_MAX_SPATIAL_LAYERS + 1] = {};
    uint32_t count = 0;

    TempCfgs(KemH264Encoder* e, KemAllocator* a) : encoder(e), allocator(a) {}
    ~TempCfgs()
    {
        for (uint32_t i = 0; i < count; ++i)
            KemAllocatorDeallocate(allocator, cfgs[i], sizeof(KemH264EncSLyrCfg));
    }
    TempCfgs(const TempCfgs&) = delete;
    TempCfgs& operator=(const TempCfgs&) = delete;
    // Adds default configurations until there are n of them, which must not exceed the maximum.
    // After a failure the ones already made stay counted, and the destructor frees them.
    bool Grow(uint32_t n)
    {
        while (count < n)
        {
            void* p = KemAllocatorAllocate(allocator, sizeof(KemH264EncSLyrCfg));
            if (!p)
                return false;
            cfgs[count++] = KemH264EncSLyrCfgConstructDefault(static_cast<KemH264EncSLyrCfg*>(p));
        }
        return true;
    }
};
} // namespace

// Works on copies of the configuration and hands them to KemH264EncoderSetEncCfgs at the end, so a
// mode that is refused on the way changes nothing in the encoder.
bool KemH264EncoderSetOperatingMode(KemH264Encoder* e, const KemH264EncOperatingMode* mode)
{
    if (!e || !mode)
        return false;
    const uint32_t wanted = KemH264EncOperatingModeLayerCount(mode);
    if (wanted == 0)
        return false;
    KemH264EncCfg cfg;
    KemH264EncCfgConstructDefault(&cfg);
    KemH264EncoderGetEncCfg(e, &cfg);
    TempCfgs temp(e, e->baseAllocator);
    uint32_t current;
    {
        // Held for this one read only: the calls below take the lock themselves.
        LockGuard guard(&e->lock);
        current = e->numSLyr;
    }
    // Room for both lists: the copy below fills all current layers, and the new mode needs its own
    // number. Going from 1 layer to 3, the last two start from the defaults.
    if (!temp.Grow(current > wanted ? current : wanted))
        return false;
    KemH264EncoderGetSLyrCfgs(e, temp.cfgs);
    // Surplus configurations are simply not handed over (the list ends at the first null).
    KemH264EncSLyrCfg* list[KEM_H264_ENC_MAX_SPATIAL_LAYERS + 1] = {};
    for (uint32_t i = 0; i < wanted; ++i)
        list[i] = temp.cfgs[i];
    // The mode function takes the layers as one array, while the temporary ones are separate
    // blocks, so they are copied in and back out.
    KemH264EncSLyrCfg packed[KEM_H264_ENC_MAX_SPATIAL_LAYERS];
    for (uint32_t i = 0; i < wanted; ++i)
        packed[i] = *list[i];
    if (!KemH264EncCfgSetOperatingMode(&cfg, packed, mode))
        return false;
    for (uint32_t i = 0; i < wanted; ++i)
        *list[i] = packed[i];
    uint8_t restarted = 0;
    uint32_t st = KemH264EncoderSetEncCfgs(e, &cfg, list, &restarted);
    if (st == 0 && restarted)
        KEM_LOG_INFO(KemH264EncoderStsGetLogCategory(), "Intra frame generated due to new operating mode. OP = %1d %1d %1d",
                     (int)mode->complexity, (int)mode->rate, (int)mode->scalability);
    return st == 0;
}

// Accepts levels 0 to 3 and takes the same path as an operating mode: copy, adjust, set again. The
// result of the final call is not reported.
void KemH264EncoderSetCpuProfile(KemH264Encoder* e, uint32_t streamKind, uint32_t level, KemAllocator* allocator)
{
    (void)streamKind;
    if (!e || level >= 4)
        return;
    KemH264EncCfg cfg;
    KemH264EncCfgConstructDefault(&cfg);
    KemH264EncoderGetEncCfg(e, &cfg);
    // The level in force is left alone, which spares the encoder a needless reconfiguration.
    if (cfg.computeMode == level)
        return;
    TempCfgs temp(e, allocator ? allocator : e->baseAllocator);
    uint32_t current;
    {
        LockGuard guard(&e->lock);
        current = e->numSLyr;
    }
    if (current == 0 || !temp.Grow(current))
        return;
    KemH264EncoderGetSLyrCfgs(e, temp.cfgs);
    KemH264EncSLyrCfg packed[KEM_H264_ENC_MAX_SPATIAL_LAYERS];
    for (uint32_t i = 0; i < current; ++i)
        packed[i] = *temp.cfgs[i];
    KemH264EncSLyrCfgsApplyComputeLevel(level, packed, current);
    for (uint32_t i = 0; i < current; ++i)
        *temp.cfgs[i] = packed[i];
    // Recorded in the configuration so that the test above recognises the level next time.
    cfg.computeMode = level;
    uint8_t restarted = 0;
    KemH264EncoderSetEncCfgs(e, &cfg, temp.cfgs, &restarted);
}

void KemH264EncoderSetComputeMode_(KemH264Encoder* e, uint64_t delayNs)
{
    if (!e || e->cfg.dynamicComputeEnable != 1)
        return;
    LockGuard guard(&e->lock);
    // Steps the stored configuration in place. Without spatial layers there is none to adjust, and
    // null is passed.
    KemH264EncCfgStepDynamicCompute(&e->cfg, e->numSLyr ? &e->sLyrCfg[0] : nullptr, delayNs);
}
