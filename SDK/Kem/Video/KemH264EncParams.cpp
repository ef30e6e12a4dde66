/*
 * Fills, copies and updates plain configuration records through caller-supplied pointers, without
 * allocating or keeping state of its own. The default constructors write every field, so they can
 * run on uninitialised memory and belong before any setter or copy that touches only part of a
 * record. Among the setters only the one for the three QP values can refuse its input, because it
 * compares them with a bound stored in the same record. The QP grading at the end is independent
 * of the records.
 */
#include "Video/KemH264EncParams.h"

// The QP defaults are stored directly, without the comparison that KemH264EncRcCfgSetQp makes.
// initQp 40 lies above maxQp 37, which that setter would also accept, since it orders only minQp
// and maxQp.
KemH264EncRcCfg* KemH264EncRcCfgConstructDefault(KemH264EncRcCfg* rc, uint32_t qpUpperBound)
{
    rc->rcMethod = 2;
    rc->initQp = 40;
    rc->minQp = 15;
    rc->maxQp = 37;
    rc->autoQpRange = 0;
    rc->atbaOn = 1;
    rc->tlBitShare0 = 60;
    rc->tlBitShare1 = 20;
    rc->tlBitShare2 = 10;
    rc->tlBitShare3 = 60;
    rc->bitrateRatio = 0;
    rc->qpUpperBound = qpUpperBound;
    rc->maxBitrate = 0;
    return rc;
}

uint32_t KemH264EncRcCfgSetQp(KemH264EncRcCfg* rc, uint32_t initQp, uint32_t minQp, uint32_t maxQp)
{
    // All tests come before the first store, so a refusal never leaves a half-updated triple. With
    // a bound of 51, (30, 20, 40) is stored, while (30, 41, 40) returns 2 because minQp exceeds
    // maxQp; equal minQp and maxQp pass. The bound comes from rc, which must therefore be filled
    // beforehand.
    if (initQp > rc->qpUpperBound || minQp > rc->qpUpperBound || maxQp > rc->qpUpperBound || minQp > maxQp)
        return 2;
    rc->initQp = initQp;
    rc->minQp = minQp;
    rc->maxQp = maxQp;
    return 0;
}

KemH264EncRcCfg* KemH264EncRcCfgCopy(KemH264EncRcCfg* dst, const KemH264EncRcCfg* src)
{
    dst->rcMethod = src->rcMethod;
    dst->initQp = src->initQp;
    dst->minQp = src->minQp;
    dst->maxQp = src->maxQp;
    dst->autoQpRange = src->autoQpRange;
    dst->atbaOn = src->atbaOn;
    dst->tlBitShare0 = src->tlBitShare0;
    dst->tlBitShare1 = src->tlBitShare1;
    dst->tlBitShare2 = src->tlBitShare2;
    dst->tlBitShare3 = src->tlBitShare3;
    dst->bitrateRatio = src->bitrateRatio;
    // The bound travels with the values, so later KemH264EncRcCfgSetQp calls on dst are judged by
    // the bound of src.
    dst->qpUpperBound = src->qpUpperBound;
    dst->maxBitrate = src->maxBitrate;
    return dst;
}

KemH264EncRcCfg* KemH264EncRcCfgAssign(KemH264EncRcCfg* dst, const KemH264EncRcCfg* src)
{
    return KemH264EncRcCfgCopy(dst, src);
}

uint32_t KemH264EncRcCfgGetMode(const KemH264EncRcCfg* rc)
{
    return rc->rcMethod;
}
uint32_t KemH264EncRcCfgSetMode(KemH264EncRcCfg* rc, uint32_t mode)
{
    rc->rcMethod = mode;
    return 0;
}
uint32_t KemH264EncRcCfgGetInitQp(const KemH264EncRcCfg* rc)
{
    return rc->initQp;
}
uint32_t KemH264EncRcCfgGetMinQp(const KemH264EncRcCfg* rc)
{
    return rc->minQp;
}
uint32_t KemH264EncRcCfgGetMaxQp(const KemH264EncRcCfg* rc)
{
    return rc->maxQp;
}
uint8_t KemH264EncRcCfgGetAutoQpRange(const KemH264EncRcCfg* rc)
{
    return rc->autoQpRange;
}
uint32_t KemH264EncRcCfgGetTlBitShare3(const KemH264EncRcCfg* rc)
{
    return rc->tlBitShare3;
}
uint32_t KemH264EncRcCfgGetBitrateRatio(const KemH264EncRcCfg* rc)
{
    return rc->bitrateRatio;
}
uint32_t KemH264EncRcCfgGetMaxBitrate(const KemH264EncRcCfg* rc)
{
    return rc->maxBitrate;
}
uint32_t KemH264EncRcCfgSetAutoQpRange(KemH264EncRcCfg* rc, uint8_t value)
{
    rc->autoQpRange = value;
    return 0;
}
// Changes the last share alone; the first three keep their values and no total is checked.
uint32_t KemH264EncRcCfgSetTlBitShare3(KemH264EncRcCfg* rc, uint32_t value)
{
    rc->tlBitShare3 = value;
    return 0;
}
uint32_t KemH264EncRcCfgSetBitrateRatio(KemH264EncRcCfg* rc, uint32_t value)
{
    rc->bitrateRatio = value;
    return 0;
}
uint32_t KemH264EncRcCfgSetMaxBitrate(KemH264EncRcCfg* rc, uint32_t value)
{
    rc->maxBitrate = value;
    return 0;
}

// Sets hmeFlag and me4x4 as well, which neither of the two partial copies below carries over.
KemH264EncMeCfg* KemH264EncMeCfgConstructDefault(KemH264EncMeCfg* me)
{
    me->method = 2;
    me->accuracy = 2;
    me->searchRangeX = 8;
    me->searchRangeY = 8;
    me->earlyExit = 0;
    me->nonSqBlockMode = 1;
    me->toolFlagA = 1;
    me->toolFlagB = 0;
    me->toolFlagC = 0;
    me->hmeSparseX = 2;
    me->hmeSparseY = 2;
    me->hmeBottomRangeX = 8;
    me->hmeBottomRangeY = 8;
    me->hmeNumLayers = 2;
    me->hmeFlag = 1;
    me->me4x4 = 0;
    return me;
}

// Stops after toolFlagC, so the HME fields of dst keep what they held. A complete copy also needs
// KemH264EncSLyrComputeCfgTailCopy and separate stores of hmeFlag and me4x4.
KemH264EncMeCfg* KemH264EncSLyrComputeCfgCopy(KemH264EncMeCfg* dst, const KemH264EncMeCfg* src)
{
    dst->method = src->method;
    dst->accuracy = src->accuracy;
    dst->searchRangeX = src->searchRangeX;
    dst->searchRangeY = src->searchRangeY;
    dst->earlyExit = src->earlyExit;
    dst->nonSqBlockMode = src->nonSqBlockMode;
    dst->toolFlagA = src->toolFlagA;
    dst->toolFlagB = src->toolFlagB;
    dst->toolFlagC = src->toolFlagC;
    return dst;
}

// Leaves hmeFlag and me4x4 of dst alone although they follow the copied words in the record.
KemH264EncMeCfg* KemH264EncSLyrComputeCfgTailCopy(KemH264EncMeCfg* dst, const KemH264EncMeCfg* src)
{
    dst->hmeSparseX = src->hmeSparseX;
    dst->hmeSparseY = src->hmeSparseY;
    dst->hmeBottomRangeX = src->hmeBottomRangeX;
    dst->hmeBottomRangeY = src->hmeBottomRangeY;
    dst->hmeNumLayers = src->hmeNumLayers;
    return dst;
}

uint32_t KemH264EncMeCfgSetMethod(KemH264EncMeCfg* me, uint32_t value)
{
    me->method = value;
    return 0;
}
uint32_t KemH264EncMeCfgSetAccuracy(KemH264EncMeCfg* me, uint32_t value)
{
    me->accuracy = value;
    return 0;
}
// Both axes are replaced in one call, unlike the HME bottom range, where each axis has its own
// setter.
uint32_t KemH264EncMeCfgSetSearchRange(KemH264EncMeCfg* me, uint32_t x, uint32_t y)
{
    me->searchRangeX = x;
    me->searchRangeY = y;
    return 0;
}
uint32_t KemH264EncMeCfgSetEarlyExit(KemH264EncMeCfg* me, uint8_t value)
{
    me->earlyExit = value;
    return 0;
}
uint32_t KemH264EncMeCfgSetNonSqBlockMode(KemH264EncMeCfg* me, uint32_t value)
{
    me->nonSqBlockMode = value;
    return 0;
}
uint32_t KemH264EncMeCfgSetToolFlagA(KemH264EncMeCfg* me, uint8_t value)
{
    me->toolFlagA = value;
    return 0;
}
uint32_t KemH264EncMeCfgSetToolFlagB(KemH264EncMeCfg* me, uint8_t value)
{
    me->toolFlagB = value;
    return 0;
}
uint32_t KemH264EncMeCfgSetToolFlagC(KemH264EncMeCfg* me, uint8_t value)
{
    me->toolFlagC = value;
    return 0;
}
uint32_t KemH264EncMeCfgSetHmeSparseX(KemH264EncMeCfg* me, uint32_t value)
{
    me->hmeSparseX = value;
    return 0;
}
uint32_t KemH264EncMeCfgSetHmeSparseY(KemH264EncMeCfg* me, uint32_t value)
{
    me->hmeSparseY = value;
    return 0;
}
uint32_t KemH264EncMeCfgSetHmeBottomRangeX(KemH264EncMeCfg* me, uint32_t value)
{
    me->hmeBottomRangeX = value;
    return 0;
}
uint32_t KemH264EncMeCfgSetHmeBottomRangeY(KemH264EncMeCfg* me, uint32_t value)
{
    me->hmeBottomRangeY = value;
    return 0;
}
uint32_t KemH264EncMeCfgSetHmeNumLayers(KemH264EncMeCfg* me, uint32_t value)
{
    me->hmeNumLayers = value;
    return 0;
}
uint32_t KemH264EncMeCfgSetHmeFlag(KemH264EncMeCfg* me, uint8_t value)
{
    me->hmeFlag = value;
    return 0;
}
uint32_t KemH264EncMeCfgSetMe4x4(KemH264EncMeCfg* me, uint8_t value)
{
    me->me4x4 = value;
    return 0;
}

KemH264EncBkgRefreshCfg* KemH264EncBkgRefreshCfgConstructDefault(KemH264EncBkgRefreshCfg* cfg)
{
    cfg->qpStep = 1;
    cfg->minQp = 25;
    cfg->enable = 1;
    return cfg;
}

// The record owns nothing, so there is nothing to release; its memory stays with the caller.
void KemH264EncBkgRefreshCfgDestruct(KemH264EncBkgRefreshCfg*) {}

KemH264EncBkgRefreshCfg* KemH264EncCfgWordsCopy(KemH264EncBkgRefreshCfg* dst, const KemH264EncBkgRefreshCfg* src)
{
    dst->qpStep = src->qpStep;
    dst->minQp = src->minQp;
    dst->enable = src->enable;
    return dst;
}

// enable comes first among the arguments but last in the record. The two words share a type, so
// swapping qpStep and minQp would compile without an error; the arguments (1, 1, 25) reproduce the
// defaults.
void KemH264EncCfgWordsFill(KemH264EncBkgRefreshCfg* cfg, uint8_t enable, uint32_t qpStep, uint32_t minQp)
{
    cfg->enable = enable;
    cfg->qpStep = qpStep;
    cfg->minQp = minQp;
}

// The limit of 20 is not applied here; a larger value is stored as given.
uint32_t KemH264EncBkgRefreshCfgSetQpStep(KemH264EncBkgRefreshCfg* cfg, uint32_t value)
{
    cfg->qpStep = value;
    return 0;
}
uint32_t KemH264EncBkgRefreshCfgSetMinQp(KemH264EncBkgRefreshCfg* cfg, uint32_t value)
{
    cfg->minQp = value;
    return 0;
}
uint32_t KemH264EncBkgRefreshCfgSetEnable(KemH264EncBkgRefreshCfg* cfg, uint8_t value)
{
    cfg->enable = value;
    return 0;
}

// The low thresholds are the looser ones: with a luma DC difference up to 256, a sample differing
// by 5 is within 10 and counts as unchanged, while above 256 the limit is 2 and the same sample
// counts as changed.
KemMacroblockCompareParams* KemH264EncPreprocessCfgConstructDefault(KemMacroblockCompareParams* cfg)
{
    cfg->bkgDetectionEnable = 1;
    cfg->bkgMaxChangedPixels = 1;
    cfg->bkgMaxCbSum = 1;
    cfg->bkgMaxCrSum = 1;
    cfg->bkgLumaSadSplit = 256;
    cfg->bkgChromaSadSplit = 64;
    cfg->blendThresholdLumaLow = 10;
    cfg->blendThresholdChromaLow = 10;
    cfg->blendThresholdLumaHigh = 2;
    cfg->blendThresholdChromaHigh = 2;
    cfg->bkgMaxLumaSum = 1024;
    cfg->temporalFilterStrength = 20;
    cfg->flatActivityThreshold = 64;
    cfg->bkgSampleThresholdLow = 10;
    cfg->bkgSampleThresholdHigh = 2;
    cfg->bkgDetectionLumaBlkThresh = 128;
    return cfg;
}

// The tests run upwards, so each needs only its upper limit and their order matters. QP 17 gives
// 4, 18 and 22 give 3, 23 gives 2, and everything from 33 up gives 1, with no upper bound checked.
uint32_t KemH264QualityFromQp(uint32_t qp)
{
    if (qp < 18)
        return 4;
    if (qp <= 22)
        return 3;
    if (qp <= 32)
        return 2;
    return 1;
}
