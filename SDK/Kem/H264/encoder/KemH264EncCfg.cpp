#include "H264/encoder/KemH264EncCfg.h"

#include <cstring>

#include "H264/encoder/KemH264EncoderKernels.h"
#include "Os/KemLog.h"

namespace
{
constexpr uint32_t kQpUpperBound = 51;

// Every setter refuses a null record the same way.
#define KEM_ENC_CFG_CHECK(record)                                                                                      \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(record))                                                                                                 \
            return 2;                                                                                                  \
    } while (0)

// Stores value when it is at most max; 1 and nothing stored otherwise.
template <typename T> uint32_t StoreAtMost(T* field, uint32_t value, uint32_t max)
{
    if (value > max)
        return 1;
    *field = (T)value;
    return 0;
}

void FillMe(KemH264EncMeCfg* me, uint32_t accuracy, uint32_t range, uint32_t bottomRange)
{
    KemH264EncMeCfgConstructDefault(me);
    me->accuracy = accuracy;
    me->searchRangeX = range;
    me->searchRangeY = range;
    me->hmeBottomRangeX = bottomRange;
    me->hmeBottomRangeY = bottomRange;
}

void FillTLyr(KemH264EncTLyrCfg* t, uint32_t intraSkip, uint32_t intraCoding, uint32_t accuracy, uint32_t range,
              uint32_t bottomRange)
{
    t->deltaQp = 0;
    t->intraSkipMode = intraSkip;
    t->intraCodingMode = intraCoding;
    FillMe(&t->me, accuracy, range, bottomRange);
}

const char* ModeName(uint32_t setting)
{
    static const char* const kNames[] = {"Low", "Med", "High"};
    return setting < 3 ? kNames[setting] : "?";
}

// One row of the compute profile table (per temporal layer).
struct ComputeRow
{
    uint8_t intraSkip;
    uint8_t intraCoding;
    uint8_t accuracy;
    uint8_t range;
    uint8_t bottomRange;
    uint8_t me4x4;
    uint8_t hmeFlag;
};

struct ComputeLevel
{
    uint8_t bkgRefineShift;
    uint8_t entropyBase[2];  // spatial layer 0, quality 0 and 1
    uint8_t entropyUpper[2]; // spatial layers 1 and 2
    uint8_t toolFlagA;
    uint32_t word;
    ComputeRow rows[KEM_H264_ENC_MAX_TEMPORAL_LAYERS];
};

constexpr ComputeLevel kComputeLevels[4] = {
    {0, {0, 0}, {0, 0}, 1, 0,
     {{2, 1, 2, 16, 4, 0, 1}, {2, 1, 2, 16, 4, 0, 1}, {3, 1, 0, 1, 4, 0, 0}, {3, 1, 0, 1, 4, 0, 0}}},
    {1, {0, 0}, {0, 0}, 1, 0,
     {{0, 1, 2, 16, 4, 0, 1}, {0, 1, 2, 16, 4, 0, 1}, {2, 1, 2, 8, 4, 0, 1}, {2, 1, 1, 8, 4, 0, 1}}},
    {1, {0, 1}, {1, 1}, 0, 0,
     {{0, 0, 2, 16, 8, 1, 1}, {0, 0, 2, 16, 8, 1, 1}, {0, 0, 2, 8, 8, 1, 1}, {0, 0, 2, 8, 8, 1, 1}}},
    {1, {0, 0}, {0, 0}, 0, 1,
     {{0, 0, 2, 16, 8, 1, 1}, {0, 0, 2, 16, 8, 1, 1}, {0, 0, 2, 8, 8, 1, 1}, {0, 0, 2, 8, 8, 1, 1}}},
};

// Entropy modes, temporal rows and refinement shift of one level into one spatial layer.
void ApplyLevelToLayer(const ComputeLevel& level, KemH264EncSLyrCfg* slyr, uint32_t spatialIndex)
{
    const uint8_t* entropy = spatialIndex == 0 ? level.entropyBase : level.entropyUpper;
    uint32_t q = slyr->numQLyr < KEM_H264_ENC_MAX_QUALITY_LAYERS ? slyr->numQLyr : KEM_H264_ENC_MAX_QUALITY_LAYERS;
    for (uint32_t i = 0; i < q; ++i)
        slyr->qLyrCfg[i].entropyCodingMode = entropy[i];
    for (uint32_t t = 0; t < KEM_H264_ENC_MAX_TEMPORAL_LAYERS; ++t)
    {
        const ComputeRow& r = level.rows[t];
        KemH264EncTLyrCfg* tl = &slyr->tLyrCfg[t];
        tl->intraSkipMode = r.intraSkip;
        tl->intraCodingMode = r.intraCoding;
        KemH264EncMeCfg* me = &tl->me;
        me->method = 2;
        me->accuracy = r.accuracy;
        me->searchRangeX = r.range;
        me->searchRangeY = r.range;
        me->earlyExit = 0;
        me->nonSqBlockMode = 0;
        me->toolFlagA = level.toolFlagA;
        me->toolFlagB = 0;
        me->toolFlagC = t >= 2 ? 1 : 0;
        me->hmeSparseX = 2;
        me->hmeSparseY = 2;
        me->hmeBottomRangeX = r.bottomRange;
        me->hmeBottomRangeY = r.bottomRange;
        me->hmeNumLayers = 2;
        me->hmeFlag = r.hmeFlag;
        me->me4x4 = r.me4x4;
    }
    slyr->bkgRefineShift = level.bkgRefineShift;
}

struct DynamicRow
{
    uint8_t intraSkip[4];
    uint8_t intraCoding[4];
    uint8_t me4x4;
    uint8_t bottomRange;
};

constexpr DynamicRow kDynamicLevels[4] = {
    {{0, 0, 0, 0}, {0, 0, 0, 0}, 1, 8},
    {{1, 1, 2, 2}, {0, 0, 1, 1}, 0, 4},
    {{2, 2, 2, 3}, {1, 1, 1, 1}, 0, 4},
    {{3, 3, 3, 3}, {1, 1, 2, 2}, 0, 4},
};

KemH264EncQLyrCfg MakeQLyrTemplate()
{
    KemH264EncQLyrCfg q;
    KemH264EncQLyrCfgConstructDefault(&q);
    q.rc.bitrateRatio = 100;
    return q;
}

KemH264EncTLyrCfg MakeTLyrTemplate()
{
    KemH264EncTLyrCfg t;
    FillTLyr(&t, 0, 0, 2, 16, 8);
    t.me.nonSqBlockMode = 0;
    t.me.me4x4 = 1;
    return t;
}
} // namespace

uint32_t KemSysGetDeviceClass()
{
    return 1;
}

KemH264EncCfg* KemH264EncCfgConstructDefault(KemH264EncCfg* cfg)
{
    if (!cfg)
        return nullptr;
    std::memset(cfg, 0, sizeof(*cfg));
    cfg->maxNumThreads = 1;
    cfg->width = 352;
    cfg->height = 288;
    cfg->afrEnable = 1;
    KemH264EncPreprocessCfgConstructDefault(&cfg->preprocess);
    KemH264EncBkgRefreshCfgConstructDefault(&cfg->bkgRefresh);
    cfg->computeMode = 1;
    cfg->dynamicComputeCounter = 4;
    cfg->codecVersion = 2;
    cfg->topLayerFilterMode = 1;
    cfg->sarWidth = 1;
    cfg->sarHeight = 1;
    cfg->gdEnable = 1;
    cfg->gdLowestTemporalLevel = 3;
    static const uint32_t kA[4] = {37, 37, 39, 40}, kB[4] = {44, 44, 46, 48};
    for (int i = 0; i < 4; ++i)
    {
        cfg->gdQpThresholdA[i] = kA[i];
        cfg->gdQpThresholdB[i] = kB[i];
        cfg->gdQpThresholdC[i] = 30;
    }
    cfg->afrMaxFrameRate = 120;
    KemH264EncOperatingModeConstruct(&cfg->operatingMode, 1, 1, 1);
    return cfg;
}

KemH264EncCfg* KemH264EncCfgConstruct(KemH264EncCfg* cfg, uint32_t maxNumThreads, uint32_t width, uint32_t height)
{
    if (!KemH264EncCfgConstructDefault(cfg))
        return nullptr;
    if (maxNumThreads == 0 || maxNumThreads > KEM_H264_ENC_MAX_THREADS)
        return nullptr;
    cfg->maxNumThreads = maxNumThreads;
    return KemH264EncCfgSetSize(cfg, width, height) == 0 ? cfg : nullptr;
}

void KemH264EncCfgDestruct(KemH264EncCfg*)
{
}

KemH264EncQLyrCfg* KemH264EncQLyrCfgConstructDefault(KemH264EncQLyrCfg* qlyr)
{
    if (!qlyr)
        return nullptr;
    std::memset(qlyr, 0, sizeof(*qlyr));
    qlyr->entropyCodingMode = 0;
    KemH264EncRcCfgConstructDefault(&qlyr->rc, kQpUpperBound);
    qlyr->subjImprove1 = 100;
    qlyr->subjImprove1DeltaQp = 16;
    qlyr->subjImprove1Flag = 1;
    qlyr->subjImprove2 = 1;
    return qlyr;
}

KemH264EncSLyrCfg* KemH264EncSLyrCfgConstructDefault(KemH264EncSLyrCfg* slyr)
{
    if (!slyr)
        return nullptr;
    std::memset(slyr, 0, sizeof(*slyr));
    slyr->spatialRatio = 1;
    slyr->numQLyr = 1;
    slyr->temporalMode = 4;
    slyr->highProfile = 0;
    slyr->bkgRefineShift = 1;
    for (auto& q : slyr->qLyrCfg)
        KemH264EncQLyrCfgConstructDefault(&q);
    FillTLyr(&slyr->tLyrCfg[0], 1, 1, 2, 16, 4);
    FillTLyr(&slyr->tLyrCfg[1], 1, 1, 2, 16, 4);
    FillTLyr(&slyr->tLyrCfg[2], 2, 1, 2, 8, 4);
    FillTLyr(&slyr->tLyrCfg[3], 2, 1, 1, 8, 4);
    return slyr;
}

KemH264EncSLyrCfg* KemH264EncSLyrCfgConstruct(KemH264EncSLyrCfg* slyr, uint32_t spatialRatio)
{
    if (!KemH264EncSLyrCfgConstructDefault(slyr))
        return nullptr;
    if (spatialRatio == 1)
        slyr->spatialRatio = spatialRatio;
    return slyr;
}

void KemH264EncSLyrCfgDestruct(KemH264EncSLyrCfg*)
{
}

const KemH264EncQLyrCfg* KemH264EncQLyrCfgTemplate()
{
    static const KemH264EncQLyrCfg kTemplate = MakeQLyrTemplate();
    return &kTemplate;
}

const KemH264EncTLyrCfg* KemH264EncTLyrCfgTemplate()
{
    static const KemH264EncTLyrCfg kTemplate = MakeTLyrTemplate();
    return &kTemplate;
}

uint32_t KemH264EncCfgSetMaxNumThreads(KemH264EncCfg* cfg, uint32_t value)
{
    KEM_ENC_CFG_CHECK(cfg);
    if (value == 0 || value > KEM_H264_ENC_MAX_THREADS)
        return 1;
    cfg->maxNumThreads = value;
    return 0;
}

uint32_t KemH264EncCfgSetSize(KemH264EncCfg* cfg, uint32_t width, uint32_t height)
{
    KEM_ENC_CFG_CHECK(cfg);
    cfg->width = width ? width : 16;
    cfg->height = height ? height : 16;
    return width && height ? 0 : 1;
}

#define KEM_ENC_CFG_STORE(name, type, field)                                                                           \
    uint32_t name(KemH264EncCfg* cfg, type value)                                                                      \
    {                                                                                                                  \
        KEM_ENC_CFG_CHECK(cfg);                                                                                        \
        cfg->field = value;                                                                                            \
        return 0;                                                                                                      \
    }

KEM_ENC_CFG_STORE(KemH264EncCfgSetWindowSharingMode, uint8_t, windowSharingMode)
KEM_ENC_CFG_STORE(KemH264EncCfgSetConstrainedIntraPredMode, uint32_t, constrainedIntraPredMode)
KEM_ENC_CFG_STORE(KemH264EncCfgSetAnnexBStartCodes, uint8_t, annexBStartCodes)
KEM_ENC_CFG_STORE(KemH264EncCfgSetMarkAllFramesAsRef, uint8_t, markAllFramesAsRef)
KEM_ENC_CFG_STORE(KemH264EncCfgSetOneBitIdrPicId, uint8_t, oneBitIdrPicId)
KEM_ENC_CFG_STORE(KemH264EncCfgSetAfrEnable, uint8_t, afrEnable)
KEM_ENC_CFG_STORE(KemH264EncCfgSetMultipleRefFrames, uint8_t, multipleRefFrames)
KEM_ENC_CFG_STORE(KemH264EncCfgSetBkgDetectionEnable, uint8_t, preprocess.bkgDetectionEnable)
KEM_ENC_CFG_STORE(KemH264EncCfgSetBkgRefreshEnable, uint8_t, bkgRefresh.enable)
KEM_ENC_CFG_STORE(KemH264EncCfgSetGdEnable, uint8_t, gdEnable)
KEM_ENC_CFG_STORE(KemH264EncCfgSetGdAutoThresholds, uint8_t, gdAutoThresholds)
KEM_ENC_CFG_STORE(KemH264EncCfgSetGdFrameRatePreference, uint32_t, gdFrameRatePreference)
KEM_ENC_CFG_STORE(KemH264EncCfgSetComputeMode, uint32_t, computeMode)
KEM_ENC_CFG_STORE(KemH264EncCfgSetDynamicComputeEnable, uint32_t, dynamicComputeEnable)
KEM_ENC_CFG_STORE(KemH264EncCfgSetCodecVersion, uint32_t, codecVersion)
KEM_ENC_CFG_STORE(KemH264EncCfgSetTopLayerFilterMode, uint32_t, topLayerFilterMode)
KEM_ENC_CFG_STORE(KemH264EncCfgSetGdForceSpatial, uint32_t, gdForceSpatial)

uint32_t KemH264EncCfgResetConstrainedIntraPredMode(KemH264EncCfg* cfg)
{
    return KemH264EncCfgSetConstrainedIntraPredMode(cfg, 0);
}

uint32_t KemH264EncCfgSetPreprocess(KemH264EncCfg* cfg, const KemH264EncPreprocessCfg* value)
{
    KEM_ENC_CFG_CHECK(cfg);
    if (!value)
        return 1;
    cfg->preprocess = *value;
    return 0;
}

uint32_t KemH264EncCfgResetPreprocess(KemH264EncCfg* cfg)
{
    KEM_ENC_CFG_CHECK(cfg);
    uint8_t enable = cfg->preprocess.bkgDetectionEnable;
    uint16_t blkThresh = cfg->preprocess.bkgDetectionLumaBlkThresh;
    KemH264EncPreprocessCfgConstructDefault(&cfg->preprocess);
    cfg->preprocess.bkgDetectionEnable = enable;
    cfg->preprocess.bkgDetectionLumaBlkThresh = blkThresh;
    return 0;
}

uint32_t KemH264EncCfgSetPreprocessSplits(KemH264EncCfg* cfg, uint16_t lumaSadSplit, uint16_t chromaSadSplit,
                                          uint8_t lumaLow, uint8_t chromaLow, uint8_t lumaHigh, uint8_t chromaHigh)
{
    KEM_ENC_CFG_CHECK(cfg);
    KemH264EncPreprocessCfg* p = &cfg->preprocess;
    p->bkgLumaSadSplit = lumaSadSplit;
    p->bkgChromaSadSplit = chromaSadSplit;
    p->blendThresholdLumaLow = lumaLow;
    p->blendThresholdChromaLow = chromaLow;
    p->blendThresholdLumaHigh = lumaHigh;
    p->blendThresholdChromaHigh = chromaHigh;
    return 0;
}

uint32_t KemH264EncCfgSetPreprocessSums(KemH264EncCfg* cfg, uint32_t maxLumaSum, uint8_t maxChangedPixels,
                                        uint8_t maxCbSum, uint8_t maxCrSum)
{
    KEM_ENC_CFG_CHECK(cfg);
    KemH264EncPreprocessCfg* p = &cfg->preprocess;
    p->bkgMaxLumaSum = maxLumaSum;
    p->bkgMaxChangedPixels = maxChangedPixels;
    p->bkgMaxCbSum = maxCbSum;
    p->bkgMaxCrSum = maxCrSum;
    return 0;
}

uint32_t KemH264EncCfgSetBkgRefresh(KemH264EncCfg* cfg, const KemH264EncBkgRefreshCfg* value)
{
    KEM_ENC_CFG_CHECK(cfg);
    if (!value)
        return 1;
    KemH264EncCfgWordsCopy(&cfg->bkgRefresh, value);
    return 0;
}

uint32_t KemH264EncCfgResetBkgRefresh(KemH264EncCfg* cfg)
{
    KEM_ENC_CFG_CHECK(cfg);
    KemH264EncBkgRefreshCfgConstructDefault(&cfg->bkgRefresh);
    return 0;
}

uint32_t KemH264EncCfgSetBkgRefreshQpStep(KemH264EncCfg* cfg, uint32_t value)
{
    KEM_ENC_CFG_CHECK(cfg);
    return StoreAtMost(&cfg->bkgRefresh.qpStep, value, 20);
}

uint32_t KemH264EncCfgSetBkgRefreshMinQp(KemH264EncCfg* cfg, uint32_t value)
{
    KEM_ENC_CFG_CHECK(cfg);
    return StoreAtMost(&cfg->bkgRefresh.minQp, value, 50);
}

uint32_t KemH264EncCfgSetGdLowestTemporalLevel(KemH264EncCfg* cfg, uint32_t value)
{
    KEM_ENC_CFG_CHECK(cfg);
    return StoreAtMost(&cfg->gdLowestTemporalLevel, value, KEM_H264_ENC_MAX_TEMPORAL_LAYERS - 1);
}

static uint32_t SetThresholdEntry(uint32_t* row, uint32_t index, uint32_t value)
{
    if (index >= KEM_H264_ENC_MAX_TEMPORAL_LAYERS)
        return 1;
    row[index] = value;
    return 0;
}

uint32_t KemH264EncCfgSetGdQpThresholdA(KemH264EncCfg* cfg, uint32_t index, uint32_t value)
{
    KEM_ENC_CFG_CHECK(cfg);
    return SetThresholdEntry(cfg->gdQpThresholdA, index, value);
}

uint32_t KemH264EncCfgSetGdQpThresholdB(KemH264EncCfg* cfg, uint32_t index, uint32_t value)
{
    KEM_ENC_CFG_CHECK(cfg);
    return SetThresholdEntry(cfg->gdQpThresholdB, index, value);
}

uint32_t KemH264EncCfgSetGdQpThresholdC(KemH264EncCfg* cfg, uint32_t index, uint32_t value)
{
    KEM_ENC_CFG_CHECK(cfg);
    return SetThresholdEntry(cfg->gdQpThresholdC, index, value);
}

uint32_t KemH264EncCfgSetAfrMaxFrameRate(KemH264EncCfg* cfg, uint32_t value)
{
    KEM_ENC_CFG_CHECK(cfg);
    return StoreAtMost(&cfg->afrMaxFrameRate, value, 120);
}

uint32_t KemH264EncCfgSetSar(KemH264EncCfg* cfg, uint16_t sarWidth, uint16_t sarHeight)
{
    if (!cfg || sarWidth == 0 || sarHeight == 0)
        return 2;
    cfg->sarWidth = sarWidth;
    cfg->sarHeight = sarHeight;
    return 0;
}

void KemH264EncCfgGetSar(const KemH264EncCfg* cfg, uint16_t* sarWidth, uint16_t* sarHeight)
{
    *sarWidth = cfg ? cfg->sarWidth : 1;
    *sarHeight = cfg ? cfg->sarHeight : 1;
}

uint32_t KemH264EncCfgResetTopLayerFilterMode(KemH264EncCfg* cfg)
{
    return KemH264EncCfgSetTopLayerFilterMode(cfg, 1);
}

uint32_t KemH264EncCfgGetTopLayerFilterMode(const KemH264EncCfg* cfg)
{
    return cfg ? cfg->topLayerFilterMode : 1;
}

uint32_t KemH264EncCfgGetGdForceSpatial(const KemH264EncCfg* cfg)
{
    return cfg ? cfg->gdForceSpatial : 0;
}

uint32_t KemH264EncCfgSetLumaPrefilter(KemH264EncCfg* cfg, uint8_t lumaMin, uint8_t lumaMax, uint8_t lumaOffset,
                                       uint8_t lumaGain)
{
    KEM_ENC_CFG_CHECK(cfg);
    cfg->lumaMin = lumaMin;
    cfg->lumaMax = lumaMax;
    cfg->lumaOffset = lumaOffset;
    cfg->lumaGain = lumaGain;
    return 0;
}

uint32_t KemH264EncCfgClearLumaPrefilter(KemH264EncCfg* cfg)
{
    return KemH264EncCfgSetLumaPrefilter(cfg, 0, 0, 0, 0);
}

uint32_t KemH264EncCfgSetOperatingModeFields(KemH264EncCfg* cfg, uint32_t complexity, uint32_t rate,
                                             uint32_t scalability)
{
    KEM_ENC_CFG_CHECK(cfg);
    KemH264EncOperatingModeConstruct(&cfg->operatingMode, complexity, rate, scalability);
    return 0;
}

KemH264EncOperatingMode* KemH264EncOperatingModeConstruct(KemH264EncOperatingMode* mode, uint32_t complexity,
                                                          uint32_t rate, uint32_t scalability)
{
    if (!mode)
        return nullptr;
    mode->complexity = complexity;
    mode->rate = rate;
    mode->scalability = scalability;
    return mode;
}

KemH264EncOperatingMode* KemH264EncOperatingModeCopy(KemH264EncOperatingMode* dst, const KemH264EncOperatingMode* src)
{
    if (dst && src && dst != src)
        *dst = *src;
    return dst;
}

// Spatial-layer setters.

#define KEM_ENC_SLYR_CHECK(record)                                                                                     \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(record))                                                                                                 \
            return 2;                                                                                                  \
    } while (0)

uint32_t KemH264EncSLyrCfgSetSpatialRatio(KemH264EncSLyrCfg* slyr, uint32_t value)
{
    KEM_ENC_SLYR_CHECK(slyr);
    if (value > 1)
        return 1;
    slyr->spatialRatio = 1;
    return 0;
}

uint32_t KemH264EncSLyrCfgSetNumQLyr(KemH264EncSLyrCfg* slyr, uint8_t value)
{
    KEM_ENC_SLYR_CHECK(slyr);
    return StoreAtMost(&slyr->numQLyr, value, KEM_H264_ENC_MAX_QUALITY_LAYERS);
}

uint32_t KemH264EncSLyrCfgSetTemporalMode(KemH264EncSLyrCfg* slyr, uint32_t value)
{
    KEM_ENC_SLYR_CHECK(slyr);
    return StoreAtMost(&slyr->temporalMode, value, 4);
}

uint32_t KemH264EncSLyrCfgResetTemporalMode(KemH264EncSLyrCfg* slyr)
{
    return KemH264EncSLyrCfgSetTemporalMode(slyr, 4);
}

uint32_t KemH264EncSLyrCfgSetHighProfile(KemH264EncSLyrCfg* slyr, uint32_t value)
{
    KEM_ENC_SLYR_CHECK(slyr);
    slyr->highProfile = value;
    return 0;
}

uint32_t KemH264EncSLyrCfgSetQLyrCfg(KemH264EncSLyrCfg* slyr, uint32_t index, const KemH264EncQLyrCfg* qlyr)
{
    KEM_ENC_SLYR_CHECK(slyr);
    if (index >= KEM_H264_ENC_MAX_QUALITY_LAYERS)
        return 7;
    if (!qlyr)
        return 1;
    slyr->qLyrCfg[index] = *qlyr;
    return 0;
}

uint32_t KemH264EncSLyrCfgSetMaxBitrate(KemH264EncSLyrCfg* slyr, uint32_t kbps)
{
    KEM_ENC_SLYR_CHECK(slyr);
    slyr->qLyrCfg[0].rc.maxBitrate = kbps;
    return 0;
}

uint32_t KemH264EncSLyrCfgGetMaxBitrate(const KemH264EncSLyrCfg* slyr)
{
    return slyr ? slyr->qLyrCfg[0].rc.maxBitrate : 0;
}

uint32_t KemH264EncSLyrCfgSetTLyrCfg(KemH264EncSLyrCfg* slyr, uint32_t index, const KemH264EncTLyrCfg* tlyr)
{
    KEM_ENC_SLYR_CHECK(slyr);
    if (index >= KEM_H264_ENC_MAX_TEMPORAL_LAYERS)
        return 8;
    if (!tlyr)
        return 1;
    slyr->tLyrCfg[index] = *tlyr;
    return 0;
}

uint32_t KemH264EncSLyrCfgSetBkgRefineShift(KemH264EncSLyrCfg* slyr, uint32_t value)
{
    KEM_ENC_SLYR_CHECK(slyr);
    slyr->bkgRefineShift = value;
    return 0;
}

uint32_t KemH264EncQLyrCfgSetEntropyCodingMode(KemH264EncQLyrCfg* qlyr, uint32_t value)
{
    KEM_ENC_SLYR_CHECK(qlyr);
    return StoreAtMost(&qlyr->entropyCodingMode, value, 1);
}

uint32_t KemH264EncQLyrCfgSetRc(KemH264EncQLyrCfg* qlyr, const KemH264EncRcCfg* rc)
{
    KEM_ENC_SLYR_CHECK(qlyr);
    if (!rc)
        return 1;
    KemH264EncRcCfgCopy(&qlyr->rc, rc);
    return 0;
}

uint32_t KemH264EncQLyrCfgSetSubjImprove1(KemH264EncQLyrCfg* qlyr, uint32_t strength, uint32_t deltaQp, uint8_t flag)
{
    KEM_ENC_SLYR_CHECK(qlyr);
    qlyr->subjImprove1 = strength;
    qlyr->subjImprove1DeltaQp = deltaQp;
    qlyr->subjImprove1Flag = flag;
    return 0;
}

uint32_t KemH264EncQLyrCfgResetSubjImprove1(KemH264EncQLyrCfg* qlyr)
{
    return KemH264EncQLyrCfgSetSubjImprove1(qlyr, 100, 16, 1);
}

uint32_t KemH264EncQLyrCfgSetSubjImprove2(KemH264EncQLyrCfg* qlyr, uint8_t value)
{
    KEM_ENC_SLYR_CHECK(qlyr);
    qlyr->subjImprove2 = value;
    return 0;
}

// Operating modes and compute profiles.

uint32_t KemH264EncOperatingModeComputeLevel(uint32_t complexity, uint32_t rate)
{
    static const uint8_t kLevel[3][3] = {{1, 0, 0}, {2, 1, 1}, {2, 2, 2}};
    return complexity < 3 && rate < 3 ? kLevel[complexity][rate] : 4;
}

uint32_t KemH264EncOperatingModeLayerCount(const KemH264EncOperatingMode* mode)
{
    if (!mode || mode->complexity > 2 || mode->rate > 2 || mode->scalability > 2)
        return 0;
    // Low rate never uses three layers, and one layer for Med scalability.
    if (mode->rate == 0 && mode->scalability >= 1)
        return mode->scalability;
    return mode->scalability + 1;
}

bool KemH264EncCfgSetOperatingMode(KemH264EncCfg* cfg, KemH264EncSLyrCfg* slyrCfgs, const KemH264EncOperatingMode* mode)
{
    uint32_t n = KemH264EncOperatingModeLayerCount(mode);
    if (!cfg || !slyrCfgs || n == 0)
        return false;
    const uint32_t c = mode->complexity, r = mode->rate, s = mode->scalability;
    KEM_LOG_INFO(KemH264EncoderSettingsGetLogCategory(),
                 "Changing the operating mode to : %s complexity %s rate %s scalability", ModeName(c), ModeName(r),
                 ModeName(s));
    cfg->computeMode = KemH264EncOperatingModeComputeLevel(c, r);
    KemH264EncSLyrCfgsApplyComputeLevel(cfg->computeMode, slyrCfgs, n);
    const bool lowRate = r == 0;
    const uint32_t deviceClass = KemSysGetDeviceClass();
    for (uint32_t i = 0; i < n; ++i)
    {
        KemH264EncSLyrCfg* slyr = &slyrCfgs[i];
        slyr->spatialRatio = 1;
        slyr->temporalMode = lowRate && s == 0 ? 2 : 4;
        bool high = (i == n - 1 && s != 0) || (lowRate && s != 2);
        if (deviceClass == 4 || deviceClass == 5)
            high = false;
        slyr->highProfile = high ? 1 : 0;
        KemH264EncQLyrCfg* q = &slyr->qLyrCfg[0];
        if (i == 0)
            q->entropyCodingMode = c != 0 && lowRate && s != 2 ? 1 : 0;
        else
            q->entropyCodingMode = c == 2 && s != 0 ? 1 : 0;
        if (!lowRate)
        {
            q->rc.minQp = 15;
            q->rc.maxQp = 37;
        }
        else
        {
            q->rc.minQp = 20;
            q->rc.maxQp = 44 - c;
        }
        if (lowRate)
            KemH264EncQLyrCfgSetSubjImprove1(q, 0, 0, 0);
        else
            KemH264EncQLyrCfgResetSubjImprove1(q);
        for (uint32_t t = 0; t < KEM_H264_ENC_MAX_TEMPORAL_LAYERS; ++t)
        {
            KemH264EncMeCfg* me = &slyr->tLyrCfg[t].me;
            me->toolFlagB = c == 2 && lowRate ? 1 : 0;
            me->toolFlagA = me->toolFlagB ? 0 : 1;
            me->toolFlagC = t >= 2 || (lowRate && s == 0) ? 1 : 0;
        }
    }
    cfg->topLayerFilterMode = lowRate ? 2 : 1;
    cfg->constrainedIntraPredMode = lowRate || n == 1 ? 2 : 1;
    if (lowRate)
    {
        cfg->bkgRefresh.enable = 0;
        cfg->bkgRefresh.qpStep = 0;
        KemH264EncCfgSetLumaPrefilter(cfg, 0, 255, 0, 115);
    }
    else
    {
        KemH264EncCfgWordsFill(&cfg->bkgRefresh, 1, 1, 25);
        KemH264EncCfgClearLumaPrefilter(cfg);
    }
    KemH264EncPreprocessCfg pre = cfg->preprocess;
    pre.blendThresholdLumaHigh = lowRate ? 5 : 2;
    pre.blendThresholdChromaHigh = lowRate ? 5 : 2;
    cfg->preprocess = pre;
    cfg->gdLowestTemporalLevel = r == 1 ? 3 : 2;
    static const uint32_t kLowA[4] = {42, 42, 43, 44}, kLowB[4] = {45, 45, 47, 49};
    static const uint32_t kA[4] = {37, 37, 39, 40}, kB[4] = {44, 44, 46, 48};
    for (int t = 0; t < 4; ++t)
    {
        cfg->gdQpThresholdA[t] = lowRate ? kLowA[t] : kA[t];
        cfg->gdQpThresholdB[t] = lowRate ? kLowB[t] : kB[t];
        cfg->gdQpThresholdC[t] = lowRate ? 34 : 30;
    }
    cfg->operatingMode = *mode;
    return true;
}

uint32_t KemH264EncSLyrCfgsApplyComputeLevel(uint32_t level, KemH264EncSLyrCfg* slyrCfgs, uint32_t count)
{
    if (level == 4)
        return 0;
    if (level > 4 || (!slyrCfgs && count))
        return 1;
    for (uint32_t i = 0; i < count; ++i)
        ApplyLevelToLayer(kComputeLevels[level], &slyrCfgs[i], i);
    return 0;
}

uint32_t KemH264EncoderEncSLyrCfgsGetCpuProfile(KemH264EncSLyrCfg* const* slyrCfgs, uint32_t level)
{
    if (level == 4 || !slyrCfgs)
        return 0;
    if (level > 4)
        return 1;
    uint32_t count = 0;
    while (count < KEM_H264_ENC_MAX_SPATIAL_LAYERS && slyrCfgs[count])
        ++count;
    for (uint32_t i = 0; i < count; ++i)
    {
        KemH264EncSLyrCfg* slyr = slyrCfgs[i];
        if (slyr->numQLyr > KEM_H264_ENC_MAX_QUALITY_LAYERS)
        {
            KEM_LOG_WARNING(KemH264EncoderSettingsGetLogCategory(),
                            "sLyrCfg[%d] numQLyr %d is not supported, the encoder configuration can be invalid", (int)i,
                            (int)slyr->numQLyr);
            return 1;
        }
        ApplyLevelToLayer(kComputeLevels[level], slyr, i);
        if (i == count - 1 && i != 0)
        {
            slyr->temporalMode = 4;
            slyr->highProfile = 1;
        }
        else
            slyr->highProfile = 0;
    }
    return 0;
}

uint32_t KemH264EncoderEncSLyrCfgsGetDefaultCpuProfile(KemH264EncSLyrCfg* const* slyrCfgs)
{
    return KemH264EncoderEncSLyrCfgsGetCpuProfile(slyrCfgs, 1);
}

uint32_t KemH264EncSLyrCfgsFromCpuProfile(uint32_t streamKind, uint32_t level, KemH264EncCpuProfile* out)
{
    if (!out || level > 4)
        return 1;
    out->word = level < 4 ? kComputeLevels[level].word : 0;
    for (uint32_t i = 0; i < KEM_H264_ENC_MAX_SPATIAL_LAYERS; ++i)
    {
        KemH264EncSLyrCfg* slyr = &out->sLyrCfg[i];
        KemH264EncSLyrCfgConstructDefault(slyr);
        slyr->spatialRatio = 1;
        slyr->numQLyr = 1;
        slyr->temporalMode = streamKind == 2 ? 1 : 4;
        slyr->highProfile = i > 0 ? 1 : 0;
        for (auto& q : slyr->qLyrCfg)
            q = *KemH264EncQLyrCfgTemplate();
        for (auto& t : slyr->tLyrCfg)
            t = *KemH264EncTLyrCfgTemplate();
        if (level < 4)
            ApplyLevelToLayer(kComputeLevels[level], slyr, i);
        if (i > 0)
            slyr->qLyrCfg[0].rc.bitrateRatio = 200;
    }
    return 0;
}

void KemH264EncSLyrCfgApplyDynamicLevel(KemH264EncSLyrCfg* slyr, uint32_t level)
{
    if (!slyr || level > 3)
        return;
    const DynamicRow& row = kDynamicLevels[level];
    for (uint32_t t = 0; t < KEM_H264_ENC_MAX_TEMPORAL_LAYERS; ++t)
    {
        KemH264EncTLyrCfg* tl = &slyr->tLyrCfg[t];
        tl->intraSkipMode = row.intraSkip[t];
        tl->intraCodingMode = row.intraCoding[t];
        tl->me.me4x4 = row.me4x4;
        tl->me.hmeBottomRangeX = row.bottomRange;
        tl->me.hmeBottomRangeY = row.bottomRange;
    }
}

bool KemH264EncCfgStepDynamicCompute(KemH264EncCfg* cfg, KemH264EncSLyrCfg* baseLayer, uint64_t delayNs)
{
    if (!cfg)
        return false;
    const uint64_t units = delayNs / 1000000 / 10;
    bool moved = false;
    bool logged = false;
    if (units == 0)
    {
        // A counter already at 0 (a caller's record) counts as reaching the bound.
        if (cfg->dynamicComputeCounter > 0)
            --cfg->dynamicComputeCounter;
        if (cfg->dynamicComputeCounter == 0)
        {
            if (cfg->dynamicComputeLevel > 0)
            {
                --cfg->dynamicComputeLevel;
                moved = true;
            }
            cfg->dynamicComputeCounter = 4;
            logged = true;
        }
    }
    else
    {
        ++cfg->dynamicComputeCounter;
        if (cfg->dynamicComputeCounter >= 8)
        {
            if (cfg->dynamicComputeLevel < 3)
            {
                ++cfg->dynamicComputeLevel;
                moved = true;
            }
            else
                cfg->dynamicComputeLevel = 3;
            cfg->dynamicComputeCounter = 4;
            logged = true;
        }
    }
    if (logged)
        KEM_LOG_DEBUG(KemH264EncoderStsGetLogCategory(), "Encoder Compute level: %d", (int)cfg->dynamicComputeLevel);
    if ((cfg->computeMode == 2 || cfg->computeMode == 3) && baseLayer)
        KemH264EncSLyrCfgApplyDynamicLevel(baseLayer, cfg->dynamicComputeLevel);
    return moved;
}
