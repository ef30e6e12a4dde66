// KemH264EncParams: the small plain records the H.264 encoder's configuration is built from
// (rate control of a quality layer, motion estimation of a temporal layer, the word-word-byte
// records of background refresh and subjective improvement, the macroblock pre-processing
// thresholds), with their defaults, copies and accessors, and the quality grade of a QP.
// The encoder owns the configuration records that embed these and checks what it takes from
// them; the records here carry no locks and store without checks unless a function says so.
#pragma once

#include <cstdint>

// Rate control of one quality layer.
struct KemH264EncRcCfg
{
    uint32_t rcMethod;     // 0 fixed QP, 1 normal, 2 rate control on motion estimation
    uint32_t initQp;       // initQp, minQp and maxQp are set together (KemH264EncRcCfgSetQp)
    uint32_t minQp;
    uint32_t maxQp;
    uint8_t autoQpRange;   // 1: the base layer's QP range follows from its bit rate
    uint8_t atbaOn;        // adaptive temporal bit allocation
    uint32_t tlBitShare0;  // temporal bit allocation shares, percent
    uint32_t tlBitShare1;
    uint32_t tlBitShare2;
    uint32_t tlBitShare3;
    uint32_t bitrateRatio; // percent of the layer below; 0 = 100 for the first layer, 200 above
    uint32_t qpUpperBound; // bound of the three QP values
    uint32_t maxBitrate;   // kbps, 0 = none
};

// Fills every field with its default and qpUpperBound from the argument (the encoder passes
// 51); returns rc.
KemH264EncRcCfg* KemH264EncRcCfgConstructDefault(KemH264EncRcCfg* rc, uint32_t qpUpperBound);
// Stores the three QP values; 2 and nothing changed when any of them is above qpUpperBound or
// minQp is above maxQp, else 0. initQp is not compared with minQp and maxQp.
uint32_t KemH264EncRcCfgSetQp(KemH264EncRcCfg* rc, uint32_t initQp, uint32_t minQp, uint32_t maxQp);
// Field-by-field copies; return dst.
KemH264EncRcCfg* KemH264EncRcCfgCopy(KemH264EncRcCfg* dst, const KemH264EncRcCfg* src);
KemH264EncRcCfg* KemH264EncRcCfgAssign(KemH264EncRcCfg* dst, const KemH264EncRcCfg* src);
uint32_t KemH264EncRcCfgGetMode(const KemH264EncRcCfg* rc);
uint32_t KemH264EncRcCfgSetMode(KemH264EncRcCfg* rc, uint32_t mode);
uint32_t KemH264EncRcCfgGetInitQp(const KemH264EncRcCfg* rc);
uint32_t KemH264EncRcCfgGetMinQp(const KemH264EncRcCfg* rc);
uint32_t KemH264EncRcCfgGetMaxQp(const KemH264EncRcCfg* rc);
uint8_t KemH264EncRcCfgGetAutoQpRange(const KemH264EncRcCfg* rc);
uint32_t KemH264EncRcCfgGetTlBitShare3(const KemH264EncRcCfg* rc);
uint32_t KemH264EncRcCfgGetBitrateRatio(const KemH264EncRcCfg* rc);
uint32_t KemH264EncRcCfgGetMaxBitrate(const KemH264EncRcCfg* rc);
// Setters store without checks and return 0.
uint32_t KemH264EncRcCfgSetAutoQpRange(KemH264EncRcCfg* rc, uint8_t value);
uint32_t KemH264EncRcCfgSetTlBitShare3(KemH264EncRcCfg* rc, uint32_t value);
uint32_t KemH264EncRcCfgSetBitrateRatio(KemH264EncRcCfg* rc, uint32_t value);
uint32_t KemH264EncRcCfgSetMaxBitrate(KemH264EncRcCfg* rc, uint32_t value);

// Motion estimation of one temporal layer: a search part (method to toolFlagC) and an HME
// part (the five hme words) that are copied as units, then two switches set one by one.
struct KemH264EncMeCfg
{
    uint32_t method;   // 0 full, 1 diamond, 2 hierarchical
    uint32_t accuracy; // 0 integer, 1 half, 2 quarter sample
    uint32_t searchRangeX;
    uint32_t searchRangeY;
    uint8_t earlyExit;
    uint32_t nonSqBlockMode;
    uint8_t toolFlagA;
    uint8_t toolFlagB;
    uint8_t toolFlagC;
    uint32_t hmeSparseX;
    uint32_t hmeSparseY;
    uint32_t hmeBottomRangeX;
    uint32_t hmeBottomRangeY;
    uint32_t hmeNumLayers;
    uint8_t hmeFlag;
    uint8_t me4x4;
};

// Search part 2, 2, 8, 8, 0, 1, 1, 0, 0; HME part 2, 2, 8, 8, 2; hmeFlag 1, me4x4 0. Returns me.
KemH264EncMeCfg* KemH264EncMeCfgConstructDefault(KemH264EncMeCfg* me);
// Copy the search part / the HME part of src into dst; return dst.
KemH264EncMeCfg* KemH264EncSLyrComputeCfgCopy(KemH264EncMeCfg* dst, const KemH264EncMeCfg* src);
KemH264EncMeCfg* KemH264EncSLyrComputeCfgTailCopy(KemH264EncMeCfg* dst, const KemH264EncMeCfg* src);
// Setters store without checks and return 0.
uint32_t KemH264EncMeCfgSetMethod(KemH264EncMeCfg* me, uint32_t value);
uint32_t KemH264EncMeCfgSetAccuracy(KemH264EncMeCfg* me, uint32_t value);
uint32_t KemH264EncMeCfgSetSearchRange(KemH264EncMeCfg* me, uint32_t x, uint32_t y);
uint32_t KemH264EncMeCfgSetEarlyExit(KemH264EncMeCfg* me, uint8_t value);
uint32_t KemH264EncMeCfgSetNonSqBlockMode(KemH264EncMeCfg* me, uint32_t value);
uint32_t KemH264EncMeCfgSetToolFlagA(KemH264EncMeCfg* me, uint8_t value);
uint32_t KemH264EncMeCfgSetToolFlagB(KemH264EncMeCfg* me, uint8_t value);
uint32_t KemH264EncMeCfgSetToolFlagC(KemH264EncMeCfg* me, uint8_t value);
uint32_t KemH264EncMeCfgSetHmeSparseX(KemH264EncMeCfg* me, uint32_t value);
uint32_t KemH264EncMeCfgSetHmeSparseY(KemH264EncMeCfg* me, uint32_t value);
uint32_t KemH264EncMeCfgSetHmeBottomRangeX(KemH264EncMeCfg* me, uint32_t value);
uint32_t KemH264EncMeCfgSetHmeBottomRangeY(KemH264EncMeCfg* me, uint32_t value);
uint32_t KemH264EncMeCfgSetHmeNumLayers(KemH264EncMeCfg* me, uint32_t value);
uint32_t KemH264EncMeCfgSetHmeFlag(KemH264EncMeCfg* me, uint8_t value);
uint32_t KemH264EncMeCfgSetMe4x4(KemH264EncMeCfg* me, uint8_t value);

// Background-refresh QP control: two words and a byte. The same shape carries the three
// subjective-improvement values of a quality layer, which the encoder's quality-layer record
// holds as fields of its own.
struct KemH264EncBkgRefreshCfg
{
    uint32_t qpStep; // at most 20 (checked by the encoder's setter)
    uint32_t minQp;  // at most 50 (checked by the encoder's setter)
    uint8_t enable;
};
typedef KemH264EncBkgRefreshCfg KemH264EncCfgWords;

// {1, 25, 1}; returns the record.
KemH264EncBkgRefreshCfg* KemH264EncBkgRefreshCfgConstructDefault(KemH264EncBkgRefreshCfg* cfg);
void KemH264EncBkgRefreshCfgDestruct(KemH264EncBkgRefreshCfg* cfg);
// Field-by-field copy; returns dst.
KemH264EncBkgRefreshCfg* KemH264EncCfgWordsCopy(KemH264EncBkgRefreshCfg* dst, const KemH264EncBkgRefreshCfg* src);
// Sets (enable, qpStep, minQp) from the three arguments.
void KemH264EncCfgWordsFill(KemH264EncBkgRefreshCfg* cfg, uint8_t enable, uint32_t qpStep, uint32_t minQp);
uint32_t KemH264EncBkgRefreshCfgSetQpStep(KemH264EncBkgRefreshCfg* cfg, uint32_t value);
uint32_t KemH264EncBkgRefreshCfgSetMinQp(KemH264EncBkgRefreshCfg* cfg, uint32_t value);
uint32_t KemH264EncBkgRefreshCfgSetEnable(KemH264EncBkgRefreshCfg* cfg, uint8_t value);

// The encoder's per-macroblock pre-processing record: background classification, blending
// and the flatness test. The macroblock pre-filter kernels of the video kernel table read it
// directly, so its layout is shared by the encoder configuration and those kernels; the
// encoder's auxiliary settings record has the same layout.
struct KemMacroblockCompareParams
{
    uint8_t bkgDetectionEnable;     // not read by the kernels
    uint8_t bkgMaxChangedPixels;    // largest count of changed luma samples of a background block
    uint8_t bkgMaxCbSum;            // the same for the U block
    uint8_t bkgMaxCrSum;            // the same for the V block
    uint16_t bkgLumaSadSplit;       // luma DC difference above which the high thresholds apply
    uint16_t bkgChromaSadSplit;     // the same for each chroma block
    uint8_t blendThresholdLumaLow;  // blend thresholds at a low / high DC difference
    uint8_t blendThresholdChromaLow;
    uint8_t blendThresholdLumaHigh;
    uint8_t blendThresholdChromaHigh;
    uint32_t bkgMaxLumaSum;         // largest luma SAD of a background block
    uint32_t temporalFilterStrength; // not read by the kernels
    uint32_t flatActivityThreshold; // a block whose horizontal activity is below it is flat
    uint8_t bkgSampleThresholdLow;  // a sample differing by more counts as changed (low DC difference)
    uint8_t bkgSampleThresholdHigh; // the same at a high DC difference
    uint16_t bkgDetectionLumaBlkThresh; // not read by the kernels
};
typedef KemMacroblockCompareParams KemH264EncPreprocessCfg;
// The codec core's auxiliary settings record of the encoder: the same record, whose first
// byte switches the handling of static macroblocks.
typedef KemMacroblockCompareParams KemH264EncAuxCfg;
static_assert(sizeof(KemMacroblockCompareParams) == 28, "one layout for the encoder and the pre-filter kernels");

// The defaults 1, 1, 1, 1, 256, 64, 10, 10, 2, 2, 1024, 20, 64, 10, 2, 128; returns the record.
KemMacroblockCompareParams* KemH264EncPreprocessCfgConstructDefault(KemMacroblockCompareParams* cfg);

// Quality grade of a QP: 4 below 18, 3 for 18 to 22, 2 for 23 to 32, 1 above.
uint32_t KemH264QualityFromQp(uint32_t qp);
