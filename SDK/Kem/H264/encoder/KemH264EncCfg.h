// KemH264EncCfg: the scalable encoder's plain configuration records, one KemH264EncCfg for the
// whole encoder and one KemH264EncSLyrCfg per spatial layer (at most 3, lowest first), with
// their defaults, setters and the operating modes and compute profiles that rewrite them.
//
// Callers build a default record, read the encoder's current records into it, change single
// fields and hand the records back to KemH264EncoderSetEncCfgs. The records hold no pointers
// and are copied by value; setters act on a record the caller owns and take no lock.
//
// Setter statuses: 0 success, 1 value refused (record unchanged), 2 null record, unless a
// function says otherwise.
#pragma once

#include <cstdint>

#include "Video/KemH264EncParams.h"

#define KEM_H264_ENC_MAX_SPATIAL_LAYERS 3
#define KEM_H264_ENC_MAX_QUALITY_LAYERS 2
#define KEM_H264_ENC_MAX_TEMPORAL_LAYERS 4
#define KEM_H264_ENC_MAX_THREADS 32

// Operating-mode settings: 0 "Low", 1 "Med", 2 "High".
struct KemH264EncOperatingMode
{
    uint32_t complexity;
    uint32_t rate;
    uint32_t scalability;
};

struct KemH264EncCfg
{
    uint32_t maxNumThreads; // 1..32 slice threads at most
    uint32_t width;         // input size in pixels; the top spatial layer has it
    uint32_t height;
    uint8_t windowSharingMode; // shared screen or window instead of a camera
    uint32_t constrainedIntraPredMode; // 0 one PPS per layer (flag 1); 1 two PPSs; 2 one PPS (flag 0)
    uint8_t markAllFramesAsRef;
    uint8_t annexBStartCodes; // every written NAL unit starts with 00 00 00 01
    uint8_t oneBitIdrPicId;   // idr_pic_id toggles 1, 0, ... instead of counting from a random value
    uint8_t afrEnable;        // adaptive frame rate in window-sharing mode
    uint8_t multipleRefFrames;
    KemH264EncPreprocessCfg preprocess;
    KemH264EncBkgRefreshCfg bkgRefresh;
    uint32_t computeMode;           // compute profile level 0..3
    uint32_t dynamicComputeEnable;  // 1 adapt per picture; 2 only tells the plug-in not to drop by age
    uint32_t dynamicComputeCounter; // hysteresis state of the adaptation
    uint32_t dynamicComputeLevel;   // current level 0..3 of the adaptation
    uint32_t codecVersion;          // 0..3, first number of the codec-version SEI
    uint8_t reconstructTopLayer;
    uint32_t topLayerFilterMode; // 0..3
    uint16_t sarWidth;           // sample aspect ratio; not 1:1 is written as Extended_SAR
    uint16_t sarHeight;
    uint32_t gdForceSpatial; // graceful degradation on, spatial layers included
    uint8_t lumaOffset;      // luma pre-filter y' = clamp(offset + y * gain / 128, min, max)
    uint8_t lumaGain;        // 0 = pre-filter off
    uint8_t lumaMin;
    uint8_t lumaMax;
    uint8_t gdEnable;
    uint8_t gdAutoThresholds;
    uint32_t gdFrameRatePreference;
    uint32_t gdLowestTemporalLevel; // 0..3
    uint32_t gdQpThresholdA[KEM_H264_ENC_MAX_TEMPORAL_LAYERS];
    uint32_t gdQpThresholdB[KEM_H264_ENC_MAX_TEMPORAL_LAYERS];
    uint32_t gdQpThresholdC[KEM_H264_ENC_MAX_TEMPORAL_LAYERS];
    uint32_t afrMaxFrameRate; // 0..120; 0 = no frame skipping
    KemH264EncOperatingMode operatingMode;
};

struct KemH264EncQLyrCfg
{
    uint32_t entropyCodingMode; // 0 CAVLC, 1 CABAC
    KemH264EncRcCfg rc;
    uint32_t subjImprove1;        // QP lowering of a moving-alike macroblock, 0 off
    uint32_t subjImprove1DeltaQp; // vector difference threshold of that test
    uint8_t subjImprove1Flag;
    uint8_t subjImprove2; // deblocking-offset tool
};

struct KemH264EncTLyrCfg
{
    uint32_t deltaQp;
    uint32_t intraSkipMode;   // 0..4
    uint32_t intraCodingMode;
    KemH264EncMeCfg me;
};

struct KemH264EncSLyrCfg
{
    uint32_t spatialRatio; // only 1 (dyadic) is accepted by the encoder
    uint8_t numQLyr;       // 1..2
    uint32_t temporalMode; // 0..4, the same in every spatial layer
    uint32_t highProfile;
    KemH264EncQLyrCfg qLyrCfg[KEM_H264_ENC_MAX_QUALITY_LAYERS];
    KemH264EncTLyrCfg tLyrCfg[KEM_H264_ENC_MAX_TEMPORAL_LAYERS];
    uint32_t layerWidth; // written by the encoder
    uint32_t layerHeight;
    uint32_t bkgRefineShift; // base layer only: non-zero = refinement shift 6
};

// The platform's device class; 1 on the desktop.
uint32_t KemSysGetDeviceClass();

// Constructors: null record -> null, else the record with every field set.
KemH264EncCfg* KemH264EncCfgConstructDefault(KemH264EncCfg* cfg);
// Null when maxNumThreads is 0 or above 32 or a size is 0.
KemH264EncCfg* KemH264EncCfgConstruct(KemH264EncCfg* cfg, uint32_t maxNumThreads, uint32_t width, uint32_t height);
void KemH264EncCfgDestruct(KemH264EncCfg* cfg);
KemH264EncSLyrCfg* KemH264EncSLyrCfgConstructDefault(KemH264EncSLyrCfg* slyr);
// The default, then spatialRatio when it is 1.
KemH264EncSLyrCfg* KemH264EncSLyrCfgConstruct(KemH264EncSLyrCfg* slyr, uint32_t spatialRatio);
void KemH264EncSLyrCfgDestruct(KemH264EncSLyrCfg* slyr);
KemH264EncQLyrCfg* KemH264EncQLyrCfgConstructDefault(KemH264EncQLyrCfg* qlyr);
// The constant templates the compute profiles build from: a quality layer as the default with
// bitrateRatio 100, and a temporal layer with full-effort search settings.
const KemH264EncQLyrCfg* KemH264EncQLyrCfgTemplate();
const KemH264EncTLyrCfg* KemH264EncTLyrCfgTemplate();

// KemH264EncCfg setters.
uint32_t KemH264EncCfgSetMaxNumThreads(KemH264EncCfg* cfg, uint32_t value); // 1..32
uint32_t KemH264EncCfgSetSize(KemH264EncCfg* cfg, uint32_t width, uint32_t height); // 0 stored as 16, returns 1
uint32_t KemH264EncCfgSetWindowSharingMode(KemH264EncCfg* cfg, uint8_t value);
uint32_t KemH264EncCfgSetConstrainedIntraPredMode(KemH264EncCfg* cfg, uint32_t value);
uint32_t KemH264EncCfgResetConstrainedIntraPredMode(KemH264EncCfg* cfg);
uint32_t KemH264EncCfgSetAnnexBStartCodes(KemH264EncCfg* cfg, uint8_t value);
uint32_t KemH264EncCfgSetMarkAllFramesAsRef(KemH264EncCfg* cfg, uint8_t value);
uint32_t KemH264EncCfgSetOneBitIdrPicId(KemH264EncCfg* cfg, uint8_t value);
uint32_t KemH264EncCfgSetAfrEnable(KemH264EncCfg* cfg, uint8_t value);
uint32_t KemH264EncCfgSetMultipleRefFrames(KemH264EncCfg* cfg, uint8_t value);
uint32_t KemH264EncCfgSetPreprocess(KemH264EncCfg* cfg, const KemH264EncPreprocessCfg* value);
// Defaults, keeping bkgDetectionEnable and bkgDetectionLumaBlkThresh.
uint32_t KemH264EncCfgResetPreprocess(KemH264EncCfg* cfg);
uint32_t KemH264EncCfgSetBkgDetectionEnable(KemH264EncCfg* cfg, uint8_t value);
uint32_t KemH264EncCfgSetPreprocessSplits(KemH264EncCfg* cfg, uint16_t lumaSadSplit, uint16_t chromaSadSplit,
                                          uint8_t lumaLow, uint8_t chromaLow, uint8_t lumaHigh, uint8_t chromaHigh);
uint32_t KemH264EncCfgSetPreprocessSums(KemH264EncCfg* cfg, uint32_t maxLumaSum, uint8_t maxChangedPixels,
                                        uint8_t maxCbSum, uint8_t maxCrSum);
uint32_t KemH264EncCfgSetBkgRefresh(KemH264EncCfg* cfg, const KemH264EncBkgRefreshCfg* value);
uint32_t KemH264EncCfgResetBkgRefresh(KemH264EncCfg* cfg);
uint32_t KemH264EncCfgSetBkgRefreshQpStep(KemH264EncCfg* cfg, uint32_t value); // at most 20
uint32_t KemH264EncCfgSetBkgRefreshMinQp(KemH264EncCfg* cfg, uint32_t value);  // at most 50
uint32_t KemH264EncCfgSetBkgRefreshEnable(KemH264EncCfg* cfg, uint8_t value);
uint32_t KemH264EncCfgSetGdEnable(KemH264EncCfg* cfg, uint8_t value);
uint32_t KemH264EncCfgSetGdAutoThresholds(KemH264EncCfg* cfg, uint8_t value);
uint32_t KemH264EncCfgSetGdFrameRatePreference(KemH264EncCfg* cfg, uint32_t value);
uint32_t KemH264EncCfgSetGdLowestTemporalLevel(KemH264EncCfg* cfg, uint32_t value); // below 4
uint32_t KemH264EncCfgSetGdQpThresholdA(KemH264EncCfg* cfg, uint32_t index, uint32_t value); // index below 4
uint32_t KemH264EncCfgSetGdQpThresholdB(KemH264EncCfg* cfg, uint32_t index, uint32_t value);
uint32_t KemH264EncCfgSetGdQpThresholdC(KemH264EncCfg* cfg, uint32_t index, uint32_t value);
uint32_t KemH264EncCfgSetAfrMaxFrameRate(KemH264EncCfg* cfg, uint32_t value); // at most 120
uint32_t KemH264EncCfgSetComputeMode(KemH264EncCfg* cfg, uint32_t value);
uint32_t KemH264EncCfgSetDynamicComputeEnable(KemH264EncCfg* cfg, uint32_t value);
uint32_t KemH264EncCfgSetCodecVersion(KemH264EncCfg* cfg, uint32_t value);
uint32_t KemH264EncCfgSetSar(KemH264EncCfg* cfg, uint16_t sarWidth, uint16_t sarHeight); // both non-zero, else 2
void KemH264EncCfgGetSar(const KemH264EncCfg* cfg, uint16_t* sarWidth, uint16_t* sarHeight); // 1:1 for null
uint32_t KemH264EncCfgSetTopLayerFilterMode(KemH264EncCfg* cfg, uint32_t value);
uint32_t KemH264EncCfgResetTopLayerFilterMode(KemH264EncCfg* cfg);
uint32_t KemH264EncCfgGetTopLayerFilterMode(const KemH264EncCfg* cfg);
uint32_t KemH264EncCfgSetGdForceSpatial(KemH264EncCfg* cfg, uint32_t value);
uint32_t KemH264EncCfgGetGdForceSpatial(const KemH264EncCfg* cfg);
uint32_t KemH264EncCfgSetLumaPrefilter(KemH264EncCfg* cfg, uint8_t lumaMin, uint8_t lumaMax, uint8_t lumaOffset,
                                       uint8_t lumaGain);
uint32_t KemH264EncCfgClearLumaPrefilter(KemH264EncCfg* cfg);
uint32_t KemH264EncCfgSetOperatingModeFields(KemH264EncCfg* cfg, uint32_t complexity, uint32_t rate,
                                             uint32_t scalability);

KemH264EncOperatingMode* KemH264EncOperatingModeConstruct(KemH264EncOperatingMode* mode, uint32_t complexity,
                                                          uint32_t rate, uint32_t scalability);
KemH264EncOperatingMode* KemH264EncOperatingModeCopy(KemH264EncOperatingMode* dst, const KemH264EncOperatingMode* src);

// KemH264EncSLyrCfg setters.
uint32_t KemH264EncSLyrCfgSetSpatialRatio(KemH264EncSLyrCfg* slyr, uint32_t value); // 0 stored as 1; above 1 -> 1
uint32_t KemH264EncSLyrCfgSetNumQLyr(KemH264EncSLyrCfg* slyr, uint8_t value);       // at most 2
uint32_t KemH264EncSLyrCfgSetTemporalMode(KemH264EncSLyrCfg* slyr, uint32_t value); // at most 4
uint32_t KemH264EncSLyrCfgResetTemporalMode(KemH264EncSLyrCfg* slyr);
uint32_t KemH264EncSLyrCfgSetHighProfile(KemH264EncSLyrCfg* slyr, uint32_t value);
// Index below 2, else 7; null source -> 1.
uint32_t KemH264EncSLyrCfgSetQLyrCfg(KemH264EncSLyrCfg* slyr, uint32_t index, const KemH264EncQLyrCfg* qlyr);
uint32_t KemH264EncSLyrCfgSetMaxBitrate(KemH264EncSLyrCfg* slyr, uint32_t kbps);
uint32_t KemH264EncSLyrCfgGetMaxBitrate(const KemH264EncSLyrCfg* slyr);
// Index at most 3, else 8; null source -> 1.
uint32_t KemH264EncSLyrCfgSetTLyrCfg(KemH264EncSLyrCfg* slyr, uint32_t index, const KemH264EncTLyrCfg* tlyr);
uint32_t KemH264EncSLyrCfgSetBkgRefineShift(KemH264EncSLyrCfg* slyr, uint32_t value);

// KemH264EncQLyrCfg setters.
uint32_t KemH264EncQLyrCfgSetEntropyCodingMode(KemH264EncQLyrCfg* qlyr, uint32_t value); // at most 1
uint32_t KemH264EncQLyrCfgSetRc(KemH264EncQLyrCfg* qlyr, const KemH264EncRcCfg* rc);      // null source -> 1
uint32_t KemH264EncQLyrCfgSetSubjImprove1(KemH264EncQLyrCfg* qlyr, uint32_t strength, uint32_t deltaQp, uint8_t flag);
uint32_t KemH264EncQLyrCfgResetSubjImprove1(KemH264EncQLyrCfg* qlyr);
uint32_t KemH264EncQLyrCfgSetSubjImprove2(KemH264EncQLyrCfg* qlyr, uint8_t value);

// Operating modes and compute profiles.

// Rewrites cfg and its spatial-layer configurations for mode; false with nothing changed when
// a setting exceeds 2. slyrCfgs must hold KemH264EncOperatingModeLayerCount(mode) records.
bool KemH264EncCfgSetOperatingMode(KemH264EncCfg* cfg, KemH264EncSLyrCfg* slyrCfgs, const KemH264EncOperatingMode* mode);
// Spatial layers a mode needs (0 for a refused mode).
uint32_t KemH264EncOperatingModeLayerCount(const KemH264EncOperatingMode* mode);
// Compute profile level of a (complexity, rate) pair.
uint32_t KemH264EncOperatingModeComputeLevel(uint32_t complexity, uint32_t rate);
// Writes one compute profile level (0..3; 4 writes nothing) into count configurations.
uint32_t KemH264EncSLyrCfgsApplyComputeLevel(uint32_t level, KemH264EncSLyrCfg* slyrCfgs, uint32_t count);
// Writes a level into the null-terminated array (at most 3); the last configuration, when not
// the first, gets temporalMode 4 and highProfile 1, the others highProfile 0. A configuration
// with more than 2 quality layers ends it with status 1.
uint32_t KemH264EncoderEncSLyrCfgsGetCpuProfile(KemH264EncSLyrCfg* const* slyrCfgs, uint32_t level);
uint32_t KemH264EncoderEncSLyrCfgsGetDefaultCpuProfile(KemH264EncSLyrCfg* const* slyrCfgs);

// One word (1 for level 3, else 0) and three complete spatial-layer configurations.
struct KemH264EncCpuProfile
{
    uint32_t word;
    KemH264EncSLyrCfg sLyrCfg[KEM_H264_ENC_MAX_SPATIAL_LAYERS];
};
// streamKind 2 is single-layer AVC (temporalMode 1), anything else temporalMode 4.
uint32_t KemH264EncSLyrCfgsFromCpuProfile(uint32_t streamKind, uint32_t level, KemH264EncCpuProfile* out);

// The dynamic compute tables: rewrites the four temporal layers of slyr for dynamic level 0..3.
void KemH264EncSLyrCfgApplyDynamicLevel(KemH264EncSLyrCfg* slyr, uint32_t level);
// One step of the dynamic adaptation on cfg with the last picture's encoding delay: counts,
// moves the level, and with computeMode 2 or 3 rewrites baseLayer. True when the level moved.
bool KemH264EncCfgStepDynamicCompute(KemH264EncCfg* cfg, KemH264EncSLyrCfg* baseLayer, uint64_t delayNs);
