#include "H264/encoder/KemH264EncoderEncode.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "H264/encoder/KemH264EncBitrate.h"
#include "H264/encoder/KemH264EncMbCoder.h"
#include "H264/encoder/KemH264EncSliceLoop.h"
#include "H264/encoder/KemH264Encoder.h"
#include "H264/encoder/KemH264EncoderKernels.h"
#include "H264/encoder/KemH264EncoderSettings.h"
#include "H264/encoder/KemH264RateControl.h"
#include "H264/common/KemH264Status.h"
#include "Os/KemLog.h"
#include "Video/KemYuv420Image.h"

namespace
{

// What the macroblock QP of a layer reads: the rate control's background-refresh and motion-
// boundary corrections over the pre-processing's per-macroblock flags and background ages.
struct MacroblockQpInputs
{
    KemH264RateControl* rc;
    KemH264RcMbConfig cfg;
    const KemH264EncPictureLayer* picture; // its QP, flags and slice type, fixed before the slices
    uint8_t* flags;                        // of the pre-processing layer of the same size
    int32_t* backgroundAge;
    uint8_t* motionBoundary; // per macroblock, kept from the layer's last picture; null: none
    uint8_t useMotion;       // this picture reads the kept results
};

// One coded layer's macroblock coders (one per slice thread) with their search state, and the
// source picture they read: the pre-processed picture of the layer's spatial size, its edges
// repeated out to whole macroblocks of the layer.
struct CodingLayer
{
    KemH264EncMbCoder coders[KemH264MaxSliceThreads];
    KemH264MotionSearchContext searches[KemH264MaxSliceThreads];
    KemH264EncLayerSettings search[KEM_H264_ENC_MAX_TEMPORAL_LAYERS];
    KemH264MotionLimitTables limitTables;
    KemH264SvcLowerLayerInfo info;
    KemH264Picture source;
    bool sourceBuilt;
    // The picture the coders read this picture: the pre-processed one itself when it already
    // fills whole macroblocks of the layer (nothing to repeat at its edges), else `source`.
    const KemH264Picture* sourceInUse;
    uint32_t lastRefFrameNum;
    uint32_t pictureCount; // since the last IDR, for the picture-type decision
    uint8_t coded;         // a picture was coded since the layer was built
    MacroblockQpInputs mbQp;
    // The records and strides the records' source offsets were last set for (null: never): the
    // strides change only when the coders switch between the pre-processed picture and the copy.
    const KemH264MbRecord* offsetsRecords;
    int32_t offsetsLumaStride;
    int32_t offsetsChromaStride;
};

} // namespace

// What coding pictures needs beyond the encoder's layers; built for one set of layers and
// slice threads, rebuilt when a structural change replaced them.
struct KemH264EncCoding
{
    KemAllocator* allocator;
    KemAlignedAllocator aligned;
    KemH264EncPictureState state;
    bool stateBuilt;
    uint32_t numLayers;
    const KemH264EncLayer* builtFor[KemH264MaxEncLayers];
    CodingLayer layers[KemH264MaxEncLayers];
    KemH264LayerModelRates models;
    KemH264Encoder* encoder; // for the overhead estimate
    uint32_t temporalIds[KemH264MaxEncLayers];
    uint32_t rememberedBits; // of the last coded picture, per displayed picture
    uint32_t bitHistory[4];  // newest first
    uint32_t windowSharingCounter;
    uint8_t noBackgroundRefresh; // this picture: a still shared screen at the low rate
};

namespace
{

const KemH264EncRcCfg* RcCfg(const KemH264Encoder* e, const KemH264EncLayer* l)
{
    return &e->sLyrCfg[l->spatialId].qLyrCfg[l->qualityId].rc;
}

// The per-packet overhead of the layer's temporal layer for every slice of the picture.
uint32_t OverheadEstimate(void* context, uint32_t layerIndex, uint32_t, uint32_t slices)
{
    const KemH264EncCoding* c = static_cast<const KemH264EncCoding*>(context);
    const uint32_t t = c->temporalIds[layerIndex] % KEM_H264_ENC_MAX_TEMPORAL_LAYERS;
    return slices * (c->encoder->packetOverheadBits[layerIndex][t] / 8);
}

void FreeCoding(KemH264EncCoding* c)
{
    if (c->stateBuilt)
        KemH264EncPictureStateDestruct(&c->state);
    for (CodingLayer& l : c->layers)
    {
        if (l.sourceBuilt)
            KemH264PictureBufferFree(&l.source);
        KemAlignedAllocatorDeallocate(&c->aligned.base, l.mbQp.motionBoundary, 0);
    }
    KemAlignedAllocatorDestruct(&c->aligned);
    KemAllocator* a = c->allocator;
    c->~KemH264EncCoding();
    KemAllocatorDeallocate(a, c, sizeof(KemH264EncCoding));
}

// The pre-processor's bands on the slice threads' crew (installed only when the crew has a loop
// for every band but the caller's): the crew is then awake when the first layer's slices go out,
// instead of the pre-processor's own threads waking for the bands and the crew after them.
void RunBandsOnCrew(void* context, KemH264PpJob job, void* argument, uint32_t count)
{
    KemH264EncPictureStateRunTogether(static_cast<KemH264EncPictureState*>(context), job, argument, count);
}

bool BuiltFor(const KemH264EncCoding* c, const KemH264Encoder* e)
{
    if (c->numLayers != e->numLayers || c->state.threads != std::min<uint32_t>(e->numThreads, KemH264MaxSliceThreads))
        return false;
    for (uint32_t i = 0; i < c->numLayers; ++i)
        if (c->builtFor[i] != e->layers[i])
            return false;
    return true;
}

int32_t MacroblockQp(void* context, uint32_t mb)
{
    const MacroblockQpInputs* in = static_cast<const MacroblockQpInputs*>(context);
    const KemH264RcMacroblock m{in->flags ? in->flags + mb : nullptr,
                                in->backgroundAge ? in->backgroundAge + mb : nullptr,
                                uint8_t(in->useMotion && in->motionBoundary ? in->motionBoundary[mb] : 0)};
    return KemRCMacroblockQp(in->rc, &in->cfg, in->picture->pictureQp, in->picture->pictureFlags,
                             in->picture->sliceType == 2 ? 1 : 0, &m);
}

// The motion-consistency threshold of a layer; while the intra refresh runs, small motion
// differences already count, more so on the top layer.
uint32_t MotionThreshold(const KemH264Encoder* e, const KemH264EncLayer* l)
{
    if (!e->intraRefreshOn)
        return e->sLyrCfg[l->spatialId].qLyrCfg[l->qualityId].subjImprove1DeltaQp;
    return l == e->layers[e->numLayers - 1] ? 8 : 4;
}

// The motion tests of one band of macroblock rows (band i of n), for KeepMotionBoundaries.
struct MotionBoundaryBands
{
    const KemH264EncSqLyrData* layer;
    uint8_t* out;
    uint32_t threshold;
    uint32_t bands;
};

void MotionBoundaryBand(void* argument, uint32_t index)
{
    const MotionBoundaryBands* b = static_cast<const MotionBoundaryBands*>(argument);
    const KemH264EncSqLyrData* l = b->layer;
    const uint32_t first = l->heightMbs * index / b->bands * l->widthMbs;
    const uint32_t end = l->heightMbs * (index + 1) / b->bands * l->widthMbs;
    // The records of the row below are not in the cache any more once the whole picture has been
    // coded: they are asked for a few macroblocks ahead of the test that reads them (the kind and
    // the vectors, the first two cache lines of the record).
    constexpr uint32_t kAhead = 4;
    const uint32_t below = l->widthMbs + kAhead;
    for (uint32_t m = first; m < end; ++m)
    {
        if (m + below < l->numMbs)
        {
            const char* record = reinterpret_cast<const char*>(&l->mbRecords[m + below]);
            __builtin_prefetch(record);
            __builtin_prefetch(record + 64);
        }
        b->out[m] = KemRCNeighbourMotion(nullptr, l, m, b->threshold);
    }
}

// The fewest macroblocks for which the motion tests go out to the crew in bands: each test reads
// only the finished picture's records, a few tens of nanoseconds, so only a large layer (the
// base layer of a one-layer 720p encoder) repays the hand-over.
constexpr uint32_t kMotionBoundaryBandMbs = 1024;

// After a base-layer picture of the regular structure: the motion test of every macroblock for
// the next picture, or nothing kept on an IDR or without the correction.
void KeepMotionBoundaries(const KemH264Encoder* e, KemH264EncCoding* c)
{
    CodingLayer& h = c->layers[0];
    const KemH264EncPictureLayer* sl = &c->state.layers[0];
    const KemH264EncLayer* el = e->layers[0];
    const KemH264EncSqLyrData& l = el->data;
    if (!h.mbQp.motionBoundary || (sl->pictureFlags & (KemRcPictureFlagBit0 | KemRcPictureFlagBit1)) != 0)
        return;
    const bool test = h.pictureCount > 0 && sl->sliceType != 2 && h.mbQp.cfg.subjImprove1 != 0;
    if (!test)
    {
        std::memset(h.mbQp.motionBoundary, 0, l.numMbs);
        return;
    }
    const uint32_t crew = c->state.crewMembers + 1;
    const uint32_t bands = l.numMbs >= kMotionBoundaryBandMbs ? std::min<uint32_t>(crew, l.heightMbs) : 1;
    MotionBoundaryBands b{&l, h.mbQp.motionBoundary, MotionThreshold(e, el), bands};
    if (bands < 2 || !KemH264EncPictureStateRunTogether(&c->state, MotionBoundaryBand, &b, bands))
    {
        b.bands = 1;
        MotionBoundaryBand(&b, 0);
    }
}

void SetUpCoders(KemH264EncCoding* c, KemH264Encoder* e, uint32_t k)
{
    KemH264EncLayer* el = e->layers[k];
    KemH264EncSqLyrData& l = el->data;
    CodingLayer& h = c->layers[k];
    const uint32_t mbW = l.widthMbs, mbH = l.heightMbs;
    KemH264MotionLimitTablesBuild(&h.limitTables, mbW, mbH, l.width, l.height);
    h.info = KemH264SvcLowerLayerInfo{l.mbRecords, mbW, mbH, &l.pictureC, k ? &c->layers[k - 1].info : nullptr};
    KemH264EncSliceCoder* coder = &c->state.coder[k];
    coder->startSlice = KemH264EncMbCoderStartSlice;
    coder->codeMb = KemH264EncMbCoderCode;
    coder->codeRestMb = k ? KemH264EncMbCoderCodeBaseMode : KemH264EncMbCoderCodeSkip;
    for (uint32_t t = 0; t < c->state.threads; ++t)
    {
        KemH264EncMbCoder* m = &h.coders[t];
        KemH264EncMbCoderInit(m);
        // The decoding variant the stream announces decides how a decoder derives deblocking flags.
        m->work.flagLayout = uint8_t(e->cfg.codecVersion);
        m->layer = &l;
        m->slice = c->state.layers[k].contexts[t];
        m->search = &h.searches[t];
        m->limits = &h.limitTables.limits;
        m->source = &h.source;
        if (l.upper)
        {
            m->residualOut = &l.pictureC;
            m->interLayerOut = &l.pictureD;
        }
        if (k)
        {
            m->lower = &c->layers[k - 1].info;
            m->lowerIntra = &e->layers[k - 1]->data.pictureD;
            m->scalabilityType = el->interLayerRelation == 2 ? 1 : 0;
            m->interLayerIntra = 1;
            m->residualPrediction = 1;
        }
        m->mbQp = MacroblockQp;
        m->mbQpContext = &h.mbQp;
        coder->threadContexts[t] = m;
    }
}

// Builds the coding state for the encoder's current layers and threads. 0, 3 (no memory) or 6
// (more coded layers than the picture driver takes).
uint32_t BuildCoding(KemH264Encoder* e)
{
    if (e->coding && BuiltFor(e->coding, e))
        return KEM_H264_STATUS_OK;
    KemH264EncoderFreeCoding_(e);
    if (e->numLayers == 0 || e->numLayers > KemH264MaxEncLayers)
        return KEM_H264_STATUS_INVALID_SPATIAL_LAYER;
    KemAllocator* a = e->baseAllocator;
    void* memory = KemAllocatorAllocate(a, sizeof(KemH264EncCoding));
    if (!memory)
        return KEM_H264_STATUS_NO_MEMORY;
    KemH264EncCoding* c = new (memory) KemH264EncCoding();
    c->allocator = a;
    c->encoder = e;
    KemAlignedAllocatorConstruct(&c->aligned, 16, a);
    e->coding = c;
    const uint32_t threads = std::min<uint32_t>(e->numThreads ? e->numThreads : 1, KemH264MaxSliceThreads);
    if (!KemH264EncPictureStateConstruct(&c->state, threads, threads > 1 ? e->threadPool : nullptr, a))
    {
        KemH264EncoderFreeCoding_(e);
        return KEM_H264_STATUS_NO_MEMORY;
    }
    c->stateBuilt = true;
    c->numLayers = e->numLayers;
    c->state.splitBySize = 1;
    c->state.overheadCallback = OverheadEstimate;
    c->state.overheadContext = c;
    for (uint32_t k = 0; k < e->numLayers; ++k)
    {
        KemH264EncLayer* el = e->layers[k];
        KemH264EncSqLyrData& l = el->data;
        c->builtFor[k] = el;
        if (k)
        {
            // Every enhancement layer predicts from the one below; the lower layer's intra
            // macroblocks are predicted from as reconstructed.
            const KemH264EncLayer* below = e->layers[k - 1];
            l.header.nal.no_inter_layer_pred_flag = 0;
            l.header.nal.output_flag = 1;
            l.header.refLayerDqId = uint8_t(16 * below->spatialId + below->qualityId);
            l.header.disableInterLayerDeblockingFilterIdc = 1;
        }
        if (!KemH264PictureBufferAlloc(&c->layers[k].source, l.width, l.height, false, false, &c->aligned))
        {
            KemH264EncoderFreeCoding_(e);
            return KEM_H264_STATUS_NO_MEMORY;
        }
        c->layers[k].sourceBuilt = true;
        if (!KemH264EncPictureLayerConstruct(&c->state, k, &l))
        {
            KemH264EncoderFreeCoding_(e);
            return KEM_H264_STATUS_NO_MEMORY;
        }
        if (k == 0)
        {
            // The base layer keeps its motion-boundary results from one picture to the next.
            c->layers[0].mbQp.motionBoundary =
                static_cast<uint8_t*>(KemAlignedAllocatorAllocate(&c->aligned.base, l.numMbs));
            if (!c->layers[0].mbQp.motionBoundary)
            {
                KemH264EncoderFreeCoding_(e);
                return KEM_H264_STATUS_NO_MEMORY;
            }
            std::memset(c->layers[0].mbQp.motionBoundary, 0, l.numMbs);
        }
        SetUpCoders(c, e, k);
    }
    return KEM_H264_STATUS_OK;
}

// Copies the visible part of the pre-processed picture into the layer's source and repeats its
// last column and row out to whole macroblocks of the layer: rows band·H/bands up to
// (band + 1)·H/bands of each plane (H its height in the source), so that bands can share it.
void LoadSourceRows(KemH264Picture* dst, const KemH264Picture* src, uint32_t width, uint32_t height, uint32_t band,
                    uint32_t bands)
{
    const uint8_t* from[3] = {src->y, src->u, src->v};
    uint8_t* to[3] = {dst->y, dst->u, dst->v};
    for (uint32_t p = 0; p < 3; ++p)
    {
        const int32_t ss = p ? src->chromaStride : src->lumaStride, ds = p ? dst->chromaStride : dst->lumaStride;
        const uint32_t w = std::min(p ? width / 2 : width, p ? dst->width / 2 : dst->width);
        const uint32_t h = std::min(p ? height / 2 : height, p ? dst->height / 2 : dst->height);
        const uint32_t fw = p ? dst->width / 2 : dst->width, fh = p ? dst->height / 2 : dst->height;
        const uint32_t first = uint32_t(uint64_t(fh) * band / bands), end = uint32_t(uint64_t(fh) * (band + 1) / bands);
        for (uint32_t y = first; y < end; ++y)
        {
            const uint8_t* s = from[p] + int32_t(std::min(y, h - 1)) * ss;
            uint8_t* d = to[p] + int32_t(y) * ds;
            std::memcpy(d, s, w);
            std::memset(d + w, s[w - 1], fw - w);
        }
    }
}

struct SourceBands
{
    KemH264Picture* dst;
    const KemH264Picture* src;
    uint32_t width, height, bands;
};

void LoadSourceBand(void* argument, uint32_t band)
{
    const SourceBands* b = static_cast<const SourceBands*>(argument);
    LoadSourceRows(b->dst, b->src, b->width, b->height, band, b->bands);
}

// The fewest luma samples of a layer's source for which its copy goes out to the crew in bands:
// a 640 × 384 copy takes a few tens of microseconds, about a hand-over to a watching crew.
constexpr uint64_t kSourceBandSamples = 640 * 384;

// The layer's source from the pre-processed picture: in bands on the crew for a large one.
void LoadSource(KemH264EncPictureState* state, KemH264Picture* dst, const KemH264Picture* src, uint32_t width,
                uint32_t height)
{
    const bool large = uint64_t(dst->width) * dst->height >= kSourceBandSamples;
    const uint32_t bands = large ? std::min<uint32_t>(state->crewMembers + 1, dst->height / 2) : 1;
    SourceBands b{dst, src, width, height, bands};
    if (bands < 2 || !KemH264EncPictureStateRunTogether(state, LoadSourceBand, &b, bands))
        LoadSourceRows(dst, src, width, height, 0, 1);
}

// The pre-processed picture of spatial layer s (the top layer's is the pre-processor's result).
const KemH264Picture* PreprocessedPicture(const KemH264Encoder* e, uint32_t s, uint32_t* width, uint32_t* height)
{
    const KemH264Preprocessor* pp = e->preprocessor;
    const uint32_t index = e->numSLyr - 1 - s;
    *width = pp->layers[index].width;
    *height = pp->layers[index].height;
    return index == 0 ? pp->topPicture : &pp->layers[index].picture;
}

void FillSettings(const KemH264Encoder* e, KemH264EncSettings* out)
{
    std::memset(out, 0, sizeof *out);
    out->numLayers = std::min<uint32_t>(e->numLayers, KEM_H264_ENC_SETTINGS_MAX_LAYERS);
    out->maxNumThreads = e->cfg.maxNumThreads;
    out->width = e->cfg.width;
    out->height = e->cfg.height;
    out->windowSharingMode = e->cfg.windowSharingMode;
    out->oneBitIdrPicId = e->cfg.oneBitIdrPicId;
    for (uint32_t k = 0; k < out->numLayers; ++k)
    {
        const KemH264EncLayer* l = e->layers[k];
        const KemH264EncSLyrCfg* sc = &e->sLyrCfg[l->spatialId];
        const KemH264EncQLyrCfg* qc = &sc->qLyrCfg[l->qualityId];
        const KemH264RateControl* rc = l->rc;
        KemH264EncSettingsLayer* o = &out->layers[k];
        o->spatialIndex = l->spatialId;
        o->qualityIndex = l->qualityId;
        o->width = 16u * l->data.widthMbs;
        o->height = 16u * l->data.heightMbs;
        o->entropyCodingMode = qc->entropyCodingMode;
        o->temporalMode = sc->temporalMode;
        o->multipleRefFrames = e->cfg.multipleRefFrames;
        o->markAllFramesAsRef = e->cfg.markAllFramesAsRef;
        o->bkgRefreshQpStep = e->cfg.bkgRefresh.qpStep;
        o->bkgRefreshMinQp = e->cfg.bkgRefresh.minQp;
        o->rcMethod = qc->rc.rcMethod;
        o->frameRate = e->frameRate;
        o->lastBitrate = rc->cfg.targetKbps;
        o->layerBitrate = e->layerBitrate[l->spatialId][l->qualityId];
        o->initQp = qc->rc.initQp;
        o->rcMinQp = uint32_t(rc->minQp);
        o->rcMaxQp = uint32_t(rc->maxQp);
        o->rcEnhanceMethod = rc->mode;
        o->rcTl2DeltaQp = uint32_t(rc->cfg.tl2QpOffset);
        o->rcTl3DeltaQp = uint32_t(rc->cfg.tl3QpOffset);
        o->rcAtbaOn = qc->rc.atbaOn;
        o->rcTemporalRatioQ20[0] = uint32_t(rc->cfgWeight[0]);
        o->rcTemporalRatioQ20[1] = uint32_t(rc->cfgWeight[2]);
        o->rcTemporalRatioQ20[2] = uint32_t(rc->cfgWeight[3]);
        o->subjImprove1 = qc->subjImprove1;
        o->subjImprove1DeltaQp = qc->subjImprove1DeltaQp;
        o->subjImprove2 = qc->subjImprove2;
        for (uint32_t t = 0; t < 4; ++t)
        {
            const KemH264EncTLyrCfg* tc = &sc->tLyrCfg[t];
            KemH264EncSettingsTemporal* ot = &o->temporal[t];
            ot->intraSkipMode = tc->intraSkipMode;
            ot->intraCodingMode = tc->intraCodingMode;
            ot->method = tc->me.method;
            ot->accuracy = tc->me.accuracy;
            ot->searchRangeX = tc->me.searchRangeX;
            ot->searchRangeY = tc->me.searchRangeY;
            ot->earlyExit = tc->me.earlyExit;
            ot->nonSqBlockMode = tc->me.nonSqBlockMode;
            ot->me4x4 = tc->me.me4x4;
            ot->hmeNumLayers = tc->me.hmeNumLayers;
            ot->hmeBottomRangeX = tc->me.hmeBottomRangeX;
            ot->hmeBottomRangeY = tc->me.hmeBottomRangeY;
            ot->hmeSparseX = tc->me.hmeSparseX;
            ot->hmeSparseY = tc->me.hmeSparseY;
        }
    }
}

// The motion search of a temporal layer as the macroblock coder reads it.
void SearchSettings(const KemH264EncTLyrCfg* tc, uint32_t rcMethod, KemH264EncLayerSettings* out)
{
    *out = KemH264EncLayerSettings{};
    // The hierarchical search runs before the picture; its vectors seed the diamond search.
    out->meMethod = tc->me.method == 0 ? KemH264MeMethodFull : KemH264MeMethodDiamond;
    out->rateControlMethod = rcMethod;
    out->nonSquareMode = tc->me.nonSqBlockMode;
    out->searchRangeX = std::max<uint32_t>(tc->me.searchRangeX, 1);
    out->searchRangeY = std::max<uint32_t>(tc->me.searchRangeY, 1);
    out->meAccuracy = std::min<uint32_t>(tc->me.accuracy, 2);
    out->search4x4 = tc->me.me4x4;
    out->earlyExit = tc->me.earlyExit;
    out->fastSkip = 1;
}

// Per-layer set-up of one picture: rate, QP range, IDR numbering, store picture and references,
// NAL header, and the coders' picture fields. 0, 15 (no picture or reference in the store).
uint32_t SetUpLayerPicture(KemH264Encoder* e, KemH264EncCoding* c, uint32_t k, uint32_t pictureType,
                           const uint32_t* layerWords)
{
    KemH264EncLayer* el = e->layers[k];
    KemH264EncSqLyrData& l = el->data;
    CodingLayer& h = c->layers[k];
    KemH264EncPictureLayer* sl = &c->state.layers[k];
    const KemH264EncSLyrCfg* sc = &e->sLyrCfg[el->spatialId];
    const KemH264EncRcCfg* rcCfg = RcCfg(e, el);
    KemH264RateControl* rc = el->rc;
    rc->word = layerWords ? layerWords[k] : 0;

    // Rate, initial QP and range.
    rc->cfg.targetKbps = e->layerBitrate[el->spatialId][el->qualityId];
    rc->cfg.tl2QpOffset = int32_t(sc->tLyrCfg[2].deltaQp);
    rc->cfg.tl3QpOffset = int32_t(sc->tLyrCfg[3].deltaQp);
    // The temporal shares: the first three are the weights of temporal indices 0 (and 1), 2 and
    // 3, the fourth the largest weight index 0 may grow to.
    const int32_t shares[4] = {int32_t(KemH264EncSettingsShareToQ20(rcCfg->tlBitShare0)),
                               int32_t(KemH264EncSettingsShareToQ20(rcCfg->tlBitShare0)),
                               int32_t(KemH264EncSettingsShareToQ20(rcCfg->tlBitShare1)),
                               int32_t(KemH264EncSettingsShareToQ20(rcCfg->tlBitShare2))};
    std::memcpy(rc->cfgWeight, shares, sizeof shares);
    KemRCSetMaxW0(rc, rcCfg->tlBitShare3);
    // While graceful degradation drops pictures the coded ones carry the dropped ones' bits.
    const int32_t inputRate = int32_t(e->frameRate);
    const int32_t codedRate = e->gd && e->gd->enabled ? KemGdScaleFrameRate(e->gd, inputRate) : inputRate;
    KemRCSetFrameRates(rc, inputRate, codedRate);
    const bool windowSharingFixed = e->cfg.windowSharingMode && e->afr && e->afr->mode == 0;
    if (k == 0)
    {
        KemH264EncQpRange range{};
        KemH264EncGdThresholds thresholds{};
        const uint32_t s = el->spatialId;
        KemH264EncBaseQpRange(&e->cfg, rcCfg, rc->cfg.targetKbps, c->models.nominal[s], c->models.high[s],
                              windowSharingFixed, &range, &thresholds);
        KemRCSetQpRange(rc, int32_t(range.minQp), int32_t(range.maxQp));
        if (e->gd)
            for (uint32_t t = 0; t < 4; ++t)
            {
                KemH264GdSetDecreaseThreshold1(e->gd, t, thresholds.a[t]);
                KemH264GdSetDecreaseThreshold2(e->gd, t, thresholds.b[t]);
                KemH264GdSetIncreaseThreshold(e->gd, t, thresholds.c[t]);
            }
    }
    else if (rcCfg->autoQpRange && !windowSharingFixed)
        KemRCSetQpRange(e->layers[k]->rc, e->layers[k - 1]->rc->minQp, e->layers[k - 1]->rc->maxQp);
    else
        KemRCSetQpRange(rc, int32_t(rcCfg->minQp), int32_t(rcCfg->maxQp));

    // IDR numbering and the picture of the store.
    const bool idr = !h.coded || pictureType == 3;

    // The macroblock QP's corrections: background refresh (off on a still shared screen at the
    // low rate) and the motion-boundary QP of subjective improvement 1.
    const KemH264EncQLyrCfg* qc = &sc->qLyrCfg[el->qualityId];
    MacroblockQpInputs* mq = &h.mbQp;
    mq->rc = rc;
    mq->picture = sl;
    mq->cfg.refreshQpStep = c->noBackgroundRefresh ? 0 : e->cfg.bkgRefresh.qpStep;
    mq->cfg.refreshMinQp = e->cfg.bkgRefresh.minQp;
    mq->cfg.refreshEnable = e->cfg.bkgRefresh.enable;
    mq->cfg.subjImprove1Flag = qc->subjImprove1Flag;
    mq->cfg.subjImprove1 = qc->subjImprove1;
    mq->cfg.refreshCounterPrivate = c->state.threads <= 1 ? 1 : 0;
    const KemH264PpLayer* ppl = &e->preprocessor->layers[e->numSLyr - 1 - el->spatialId];
    const bool samePpGrid = ppl->widthMbs == l.widthMbs && ppl->heightMbs == l.heightMbs;
    mq->flags = samePpGrid ? ppl->flags : nullptr;
    mq->backgroundAge = samePpGrid ? ppl->backgroundAge : nullptr;
    KemH264Dpb* dpb = &l.dpb;
    KemH264LayerHeaderState* header = &l.header;
    if (idr)
    {
        el->idrFlag = 1;
        el->idrPicId = uint16_t((e->cfg.oneBitIdrPicId ? el->idrPicId ^ 1 : el->idrPicId + 1) & 0x1FFF);
        el->tl0PicIdx = 0;
        l.frameCounter = 0;
        h.pictureCount = 0;
        KemH264DpbFlush(dpb, nullptr);
    }
    const uint32_t kind = idr ? 3 : pictureType;
    const uint32_t frameNum = idr ? 0 : (h.lastRefFrameNum + 1) % dpb->maxFrameNum;
    const uint32_t position = KemH264DpbTemporalPosition(dpb, kind);
    header->idrPicId = el->idrPicId;
    header->frameCounter = uint16_t(frameNum);
    KemH264Picture* pic =
        KemH264DpbGetEncodePicture(dpb, &header->refPic, l.frameCounter, frameNum, true, kind, e->cfg.markAllFramesAsRef);
    if (!pic)
        return KEM_H264_STATUS_MISSING_REFERENCE;
    if (!idr && KemH264DpbSelectReferences(dpb, &header->refPic, pic, el->temporalMode == 3 ? position : frameNum,
                                           false, e->cfg.multipleRefFrames != 0, e->cfg.markAllFramesAsRef != 0, false,
                                           false, false) != KEM_H264_STATUS_OK)
        return KEM_H264_STATUS_MISSING_REFERENCE;
    const uint32_t temporalId = position == 0 ? 0 : position % 2 == 0 ? 1 : 2;
    el->temporalId = uint8_t(temporalId);
    c->temporalIds[k] = temporalId;
    if (temporalId == 0 && !idr)
        ++el->tl0PicIdx;
    header->nal.nal_ref_idc = uint8_t(idr ? 3 : pic->isReference ? 2 : 0);
    header->nal.nal_unit_type = uint8_t(k ? 20 : idr ? 5 : 1);
    header->nal.idr_flag = uint8_t(idr);
    header->nal.temporal_id = uint8_t(temporalId);
    const uint32_t ppsIndex = e->cfg.constrainedIntraPredMode == 1 && el->numPps > 1 && temporalId != 0 ? 1 : 0;
    l.pps = &el->pps[ppsIndex];
    header->pps = l.pps;
    el->idrFlag = uint8_t(idr);

    // The source the coders read, and the sample addresses of every macroblock in it.
    uint32_t visibleWidth = 0, visibleHeight = 0;
    const KemH264Picture* pre = PreprocessedPicture(e, el->spatialId, &visibleWidth, &visibleHeight);
    h.sourceInUse = pre != nullptr && visibleWidth == h.source.width && visibleHeight == h.source.height ? pre : &h.source;
    const KemH264Picture* source = h.sourceInUse;
    // Every reset of the records keeps the offsets: they are set again only for other strides.
    if (h.offsetsRecords != l.mbRecords || h.offsetsLumaStride != source->lumaStride ||
        h.offsetsChromaStride != source->chromaStride)
    {
        for (uint32_t m = 0; m < l.numMbs; ++m)
        {
            KemH264MbRecord& r = l.mbRecords[m];
            r.sourceLumaOffset = int32_t(16 * (m % l.widthMbs)) + int32_t(16 * (m / l.widthMbs)) * source->lumaStride;
            r.sourceChromaOffset =
                int32_t(8 * (m % l.widthMbs)) + int32_t(8 * (m / l.widthMbs)) * source->chromaStride;
        }
        h.offsetsRecords = l.mbRecords;
        h.offsetsLumaStride = source->lumaStride;
        h.offsetsChromaStride = source->chromaStride;
    }

    // The coders' picture fields.
    const uint32_t t = std::min<uint32_t>(position, KEM_H264_ENC_MAX_TEMPORAL_LAYERS - 1);
    const KemH264EncTLyrCfg* tc = &sc->tLyrCfg[t];
    SearchSettings(tc, rcCfg->rcMethod, &h.search[t]);
    // The PPS allows the 8 x 8 transform exactly where the layer codes with the high-profile tools.
    const bool transform8x8 = l.pps->transform_8x8_mode_flag != 0;
    for (uint32_t th = 0; th < c->state.threads; ++th)
    {
        KemH264EncMbCoder* m = &h.coders[th];
        m->searchSettings = &h.search[t];
        m->source = source;
        m->settings.intraCodingMode = tc->intraCodingMode;
        m->settings.intraSkipMode = tc->intraSkipMode;
        m->settings.transformMode = transform8x8 ? 2 : 0;
        // Inter residuals drop the sparse small levels that cost more than they are worth.
        m->settings.decimate = 1;
        m->recon = pic;
        m->references[0] = idr ? nullptr : dpb->refList0[0];
        m->references[1] = !idr && dpb->numRefIdxL0 > 1 ? dpb->refList0[1] : nullptr;
        m->refreshMap = l.intraRefreshStep ? sl->refreshMap : nullptr;
        KemH264EncMbCoderStartPicture(m);
    }
    sl->reconstruction = pic;
    sl->interLayerIntra = l.upper ? &l.pictureD : nullptr;
    sl->sliceType = idr ? 2 : 0;
    sl->pictureQp = int32_t(el->currentQp);
    sl->isReference = pic->isReference;
    sl->temporalPosition = position;
    sl->drop = 0;
    sl->rateControl = rc;
    sl->gd = e->gd;
    sl->rcPicture = KemH264RcPicture{};
    sl->rcPicture.temporalId = KemH264EncTemporalIndex(el->temporalMode, kind, position);
    sl->rcPicture.intra = idr ? 1 : 0;
    sl->rcPicture.longTerm = pictureType == 1 ? 1 : 0;
    sl->rcPicture.numMbs = l.numMbs;
    // The rate control and the macroblock QP take the group position as the picture's flags:
    // background refresh and the motion test belong to position 0 only, the temporal weights
    // are weighed at position 3.
    sl->pictureFlags = position;
    sl->rcPicture.flags = position;
    mq->useMotion = !idr && sl->rcPicture.temporalId == 0 && h.pictureCount > 0;
    if (pic->isReference)
        h.lastRefFrameNum = frameNum;
    return KEM_H264_STATUS_OK;
}

// Subjective improvement 2, the slice QP's deblocking offsets, unless graceful degradation is
// reducing the stream: its pictures are coarse already and keep the standard filter.
bool DeblockingOffsets(const KemH264Encoder* e, const KemH264EncLayer* l)
{
    const KemH264GdState* gd = e->gd;
    bool reducing = false;
    if (gd && gd->enabled)
    {
        reducing = gd->temporalLevel != 0;
        for (uint32_t k = 0; k < e->numLayers && k < KEM_H264_GD_MAX_SPATIAL_LAYERS; ++k)
            reducing = reducing || gd->spatialLevel[k] != 0;
    }
    return e->sLyrCfg[l->spatialId].qLyrCfg[l->qualityId].subjImprove2 != 0 && !reducing;
}

// Graceful degradation's inputs for this picture.
void GdInputs(KemH264Encoder* e)
{
    KemH264GdState* gd = e->gd;
    if (!gd)
        return;
    gd->enabled = e->cfg.gdForceSpatial == 1 ? 1 : e->cfg.gdEnable;
    KemH264GdSetLowestTemporalLevel(gd, int32_t(e->cfg.gdLowestTemporalLevel));
}

} // namespace

const KemH264EncPictureLayer* KemH264EncoderGetPictureLayer_(const KemH264Encoder* encoder, uint32_t layer)
{
    if (!encoder || !encoder->coding || layer >= encoder->coding->numLayers || !encoder->coding->layers[layer].coded)
        return nullptr;
    return &encoder->coding->state.layers[layer];
}

void KemH264EncoderFreeCoding_(KemH264Encoder* encoder)
{
    if (encoder && encoder->coding)
    {
        if (encoder->preprocessor)
            KemH264PreprocessorSetRunner(encoder->preprocessor, nullptr, nullptr);
        FreeCoding(encoder->coding);
        encoder->coding = nullptr;
    }
}

uint32_t KemH264EncoderEncodeFromYuv420Image(KemH264Encoder* e, const int32_t* intraRequests, KemYuv420Image* image,
                                             KemH264EncGetBufferFunc getSliceBuffer,
                                             KemH264EncDeliverBufferFunc sliceDone, void* userData,
                                             const uint32_t* layerWords, uint64_t delayNs)
{
    if (!e)
        return KEM_H264_STATUS_INVALID_CODEC;
    if (!image || !getSliceBuffer || !sliceDone)
        return KEM_H264_STATUS_INVALID_VALUE;
    KemMutexLock(&e->lock);
    const auto done = [e](uint32_t status) {
        if (e->coding)
        {
            // A picture that ended before its top layer leaves no planes undone.
            KemH264EncPictureStateFinishPlanes(&e->coding->state);
            KemH264EncPictureStateKeepCrewAwake(&e->coding->state, false);
        }
        KemMutexUnlock(&e->lock);
        return status;
    };
    if (!e->picturesReady || !e->layersReady || !e->threadsReady || !e->preprocessor)
    {
        KEM_LOG_ERROR(KemH264EncoderStsGetLogCategory(), "Error! Encoder not constructed/configured correctly.");
        return done(KEM_H264_STATUS_GENERAL_ERROR);
    }
    const uint32_t imageWidth = KemYuv420ImageGetWidth(image), imageHeight = KemYuv420ImageGetHeight(image);
    if (imageWidth < e->cfg.width || imageHeight < e->cfg.height)
    {
        KEM_LOG_WARNING(KemH264EncoderStsGetLogCategory(),
                        "Encoder not configured to encode the input resolution (%d x %d), configured to encode %d x %d",
                        int(imageWidth), int(imageHeight), int(e->cfg.width), int(e->cfg.height));
        return done(KEM_H264_STATUS_RESOLUTION_MISMATCH);
    }
    uint32_t status = BuildCoding(e);
    if (status != KEM_H264_STATUS_OK)
        return done(status);
    KemH264EncCoding* c = e->coding;
    GdInputs(e);

    // Picture types: an intra request of 3 or a forced IDR makes an IDR in every layer.
    uint32_t types[KemH264MaxEncLayers] = {};
    bool anyIdr = false;
    for (uint32_t k = 0; k < e->numLayers; ++k)
    {
        KemH264EncLayer* el = e->layers[k];
        const uint32_t request = intraRequests && intraRequests[el->spatialId] == 3 ? 3 : 0;
        uint32_t position = 0;
        // Temporal modes 0 and 1 have one temporal layer: the rate control budgets them per picture.
        const int32_t structureWord = el->temporalMode < 2 ? 1 : int32_t(el->temporalMode);
        uint32_t type = e->gd ? KemGdPictureType(e->gd, c->layers[k].coded ? request : 3, structureWord, 4,
                                                 c->layers[k].pictureCount, int32_t(e->frameRate), &position)
                              : request;
        if (e->forceIdr || !c->layers[k].coded || request == 3)
            type = 3;
        types[k] = type;
        anyIdr = anyIdr || type == 3;
    }
    // An IDR in one layer restarts every layer above, whose references it replaces.
    for (uint32_t k = 1; k < e->numLayers; ++k)
        if (types[k - 1] == 3)
            types[k] = 3;
    e->forceIdr = 0;

    // A shared screen with adaptive frame rate drops input frames while it is still; an IDR is
    // never dropped, so that an intra request is not lost.
    const bool afrOn = e->cfg.windowSharingMode && e->cfg.afrEnable && e->afr;
    const bool afrSkip = afrOn && KemAfrGetSkipFrame_(e->afr, e->frameRate, e->cfg.afrMaxFrameRate) && !anyIdr;
    // A still shared screen at the low rate needs neither background detection nor the top
    // layer's pre-filter.
    const bool afrStill = afrOn && e->afr->mode == 0;
    const KemH264EncLayer* topLayer = e->layers[e->numLayers - 1];
    const uint32_t preFilterValue =
        !afrStill && topLayer->data.numMbs > 2024 ? e->cfg.topLayerFilterMode : 0;

    // A shared screen: no degradation and no temporal QP steps; a coarser QP allowed on the
    // pictures after an IDR, and while the top layer codes finely the first pictures after a
    // coarse one are key pictures, so that a still screen sharpens quickly for every receiver.
    if (e->cfg.windowSharingMode)
    {
        e->cfg.gdEnable = 0;
        for (uint32_t s = 0; s < e->numSLyr; ++s)
            for (KemH264EncTLyrCfg& t : e->sLyrCfg[s].tLyrCfg)
                t.deltaQp = 0;
        if (types[0] != 3)
        {
            for (uint32_t s = 0; s < e->numSLyr; ++s)
                for (KemH264EncQLyrCfg& q : e->sLyrCfg[s].qLyrCfg)
                    q.rc.maxQp = 46;
            const KemH264EncLayer* top = e->layers[e->numLayers - 1];
            if (top->temporalMode == 4)
            {
                if (top->currentQp < 27)
                    c->windowSharingCounter = 0;
                else if (c->windowSharingCounter < 10)
                {
                    for (uint32_t k = 0; k < e->numLayers; ++k)
                    {
                        types[k] = 1;
                        e->layers[k]->storeCount = 4;
                    }
                    ++c->windowSharingCounter;
                }
            }
        }
    }

    KemH264EncoderCalculateBitrate_(e, &c->models);

    // An IDR is never skipped; it is recorded as coded.
    bool gdSkip = false;
    if (!afrSkip && e->gd && e->gd->enabled && !anyIdr)
        gdSkip = KemGdNextPicture(e->gd);
    else if (!afrSkip && e->gd && e->gd->enabled)
    {
        KemH264GdHistoryPush(&e->gd->history, 1);
        e->gd->flag = 0;
    }
    const bool skip = gdSkip || afrSkip;
    e->pictureSkipped = skip ? 1 : 0;
    // A frame adaptive frame rate drops is not graceful degradation's drop, whatever the last
    // picture's flag said.
    if (afrSkip && e->gd)
        e->gd->flag = 0;
    uint32_t pictureBits = 0;
    if (!skip)
    {
        if (delayNs && e->cfg.dynamicComputeEnable == 1)
            KemH264EncoderSetComputeMode_(e, delayNs);
        KemH264PpPicture pp{};
        const KemH264EncLayer* top = e->layers[e->numLayers - 1];
        pp.idr = types[0] == 3;
        pp.picturesSinceIdr = c->layers[e->numLayers - 1].pictureCount + 1;
        pp.layerPictureCount = c->state.layers[e->numLayers - 1].pictureCounter;
        pp.baseLayerCoded = c->layers[0].coded;
        pp.preFilterValue = preFilterValue;
        pp.noBackgroundDetection = afrStill;
        c->noBackgroundRefresh = afrStill;
        (void)top;
        // The pre-processing tells key pictures (temporal index 0) from the others by the base
        // layer's temporal index. It runs before the layers are set up, because a scene change
        // on a shared screen turns the picture into a key picture, and the set-up then takes it
        // as one: its store picture, references, reference marking, PPS and TL0 index agree.
        {
            const KemH264EncLayer* base = e->layers[0];
            const uint32_t kind = pp.idr ? 3 : types[0];
            pp.temporalId = KemH264EncTemporalIndex(base->temporalMode, kind,
                                                    KemH264DpbTemporalPosition(&base->data.dpb, kind));
            pp.baseKind = pp.idr ? 0 : pp.temporalId;
        }
        const bool bandsOnCrew = e->preprocessor->numThreads > 1 &&
                                 e->preprocessor->numThreads <= c->state.crewMembers + 1;
        KemH264PreprocessorSetRunner(e->preprocessor, bandsOnCrew ? RunBandsOnCrew : nullptr, &c->state);
        KemH264EncPictureStateKeepCrewAwake(&c->state, true);
        status = KemH264EncoderPreparePicture_(e, image, &pp);
        if (status != KEM_H264_STATUS_OK)
            return done(status);
        const bool converted = !pp.idr && e->preprocessor->convertToKey;
        if (converted)
            for (uint32_t k = 0; k < e->numLayers; ++k)
            {
                types[k] = 1;
                // The set-up counts the key picture in the TL0 index itself.
                --e->layers[k]->tl0PicIdx;
            }
        // Every layer is set up before the first slice, so that whoever receives the slices
        // can read every layer's identifiers of this picture from the first one on.
        for (uint32_t k = 0; k < e->numLayers; ++k)
        {
            status = SetUpLayerPicture(e, c, k, types[k], layerWords);
            if (status != KEM_H264_STATUS_OK)
                return done(status);
            if (converted && e->layers[k]->sliceType != 0)
                c->state.layers[k].sliceType = 2; // a strong change: every slice intra
        }
        for (uint32_t k = 0; k < e->numLayers; ++k)
        {
            KemH264EncLayer* el = e->layers[k];
            uint32_t width = 0, height = 0;
            const KemH264Picture* pre = PreprocessedPicture(e, el->spatialId, &width, &height);
            if (c->layers[k].sourceInUse == &c->layers[k].source)
                LoadSource(&c->state, &c->layers[k].source, pre, width, height);
            c->state.deblockingOffsets = DeblockingOffsets(e, el) ? 1 : 0;
            uint32_t bits = 0, overhead = 0;
            status = KemH264EncodePicture(&c->state, &el->data, getSliceBuffer, sliceDone, userData, k,
                                          e->cfg.annexBStartCodes != 0, &bits, &overhead);
            el->currentQp = uint8_t(c->state.layers[k].pictureQp);
            if (k == 0 && status == KEM_H264_STATUS_OK)
                KeepMotionBoundaries(e, c);
            c->layers[k].coded = 1;
            ++c->layers[k].pictureCount;
            ++el->data.frameCounter;
            pictureBits += bits + overhead * 8;
            if (status != KEM_H264_STATUS_OK)
                return done(status);
        }
        if (e->cfg.windowSharingMode)
            KEM_LOG_INFO(KemH264EncoderAppSharingGetLogCategory(),
                         "Assigned Rate = %d, TId = %u, QP = %u, Bits Produced = %u kbits", int(e->targetBitrate),
                         unsigned(e->layers[0]->temporalId), unsigned(e->layers[e->numLayers - 1]->currentQp),
                         unsigned(pictureBits / 1000));
    }
    else
    {
        KemH264RateControl* rcs[KemH264MaxEncLayers];
        uint32_t kbps[KemH264MaxEncLayers];
        for (uint32_t k = 0; k < e->numLayers; ++k)
        {
            rcs[k] = e->layers[k]->rc;
            kbps[k] = e->layerBitrate[e->layers[k]->spatialId][e->layers[k]->qualityId];
        }
        // The skip-accounting rate control counts the skipped picture itself.
        if (e->layers[e->numLayers - 1]->rc->cfg.method == 3)
            for (uint32_t k = 0; k < e->numLayers; ++k)
                ++rcs[k]->skippedPictures;
        else if (gdSkip)
            KemGdDrainDroppedPicture(e->gd, rcs, e->numLayers, int32_t(e->frameRate), kbps);
    }

    // The bits of the last pictures, per displayed picture, for the degradation's window; a
    // picture the degradation dropped counts as the last coded one.
    if (!gdSkip)
        c->rememberedBits = pictureBits / std::max<uint32_t>(e->gd ? KemGdSkipPeriod(e->gd) : 1, 1);
    std::memmove(c->bitHistory + 1, c->bitHistory, 3 * sizeof c->bitHistory[0]);
    c->bitHistory[0] = c->rememberedBits;

    // The base layer's QP over seconds tells whether the application should change the input
    // size. A frame adaptive frame rate dropped says nothing about it.
    if (!afrSkip)
    {
        const KemH264EncLayer* base = e->layers[0];
        KemGdResolutionChangeUpdate_(&e->gdResolution, gdSkip, base->temporalId, int32_t(base->currentQp),
                                     base->rc->minQp, base->rc->maxQp, e->frameRate, e->cfg.width, e->cfg.height);
    }

    if (e->settingsLogPending)
    {
        KemH264EncSettings settings;
        FillSettings(e, &settings);
        KemH264EncoderSettingsAfterPicture(&e->settingsLogPending, e->cfg.windowSharingMode != 0, &settings);
    }
    return done(KEM_H264_STATUS_OK);
}
