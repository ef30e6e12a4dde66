// KemH264Encoder: the scalable H.264 encoder object, one per sending video source. It keeps its
// own copies of the configuration records (KemH264EncCfg.h), builds up to six coded layers
// (spatial x quality) with their parameter sets, picture stores, rate-control and
// graceful-degradation state, keeps the pre-processing pictures, and runs the slice threads as a
// "Codec thread" pool when it has two or more.
//
// Locking: every entry point takes `lock` unless its comment says "no lock"; the picture coder
// holds `lock` for a whole picture, so reconfiguration waits for the current picture to end.
// `barrierLock`, the counting semaphores and the barrier semaphores serve only the
// pre-processing workers inside a picture.
#pragma once

#include <cstdint>

#include "H264/encoder/KemH264EncCfg.h"
#include "H264/encoder/KemH264EncPreprocess.h"
#include "H264/encoder/KemH264EncSqLyrData.h"
#include "H264/encoder/KemH264GdState.h"
#include "H264/encoder/KemH264GracefulDegradation_.h"
#include "H264/common/KemH264HeaderWriter.h"
#include "H264/common/KemH264Picture.h"
#include "H264/common/KemH264ScalabilityInfo.h"
#include "H264/common/KemH264SliceContext.h"
#include "H264/common/KemH264SvcResample.h"
#include "H264/common/KemH264Sps.h"
#include "Os/KemAllocator.h"
#include "Os/KemDataBuffer.h"
#include "Os/KemMutex.h"
#include "Os/KemSemaphore.h"
#include "Os/KemThreadPool.h"
#include "Video/KemAlignedAllocator.h"

#define KEM_H264_ENC_MAX_LAYERS 6
#define KEM_H264_ENC_MAX_PPS_PER_LAYER 2
#define KEM_H264_ENC_PPS_BUFFERS 6
#define KEM_H264_ENC_PARAM_SET_BYTES 1024
#define KEM_H264_ENC_SCRATCH_BYTES 1096
#define KEM_H264_ENC_BARRIER_SEMAPHORES 6
#define KEM_H264_ENC_MAX_LAYER_MBS 400000u
// The top layer uses the high-profile tools (the 8 x 8 transform) from this size on.
#define KEM_H264_ENC_HIGH_PROFILE_MIN_MBS 900u

typedef void (*KemH264EncSliceCallback)(void* userData, uint32_t threadIndex, uint32_t layer, const uint8_t* data,
                                        uint32_t size);

// One coded layer.
struct KemH264EncLayer
{
    KemH264EncSqLyrData data; // ids and NAL header, sizes, picture store, per-macroblock state
    KemH264RateControl* rc;   // the layer's rate control
    KemH264LayerRateControl rcView; // what the after-picture update of `data` touches
    uint32_t spatialId;
    uint32_t qualityId;
    uint32_t spatialRatio; // the spatial layer's ratio for quality 0, 0 for quality 1
    uint32_t temporalMode;
    uint32_t highProfile;  // top spatial layer only
    uint32_t entropyCodingMode;
    uint32_t initQp;
    uint8_t profileIdc;
    uint8_t numRefFrames;
    uint8_t idrFlag;
    uint8_t tl0PicIdx;
    uint16_t idrPicId;
    uint8_t currentQp;
    uint8_t temporalId;
    // Relation to the layer below: 0 none (base layer), 1 quality, 2 dyadic spatial.
    uint8_t interLayerRelation;
    KemH264ResampleParams resample; // dyadic spatial relation only
    uint8_t temporalNesting;        // cleared for temporal modes 0 and 1
    // Left by the per-picture preparation for the picture coding.
    uint8_t sceneChange;      // this key picture starts a new scene (rate control restarts its model)
    uint8_t pictureType;      // 1 once a scene change has turned the picture into a key picture
    uint8_t storeCount;       // pictures the store keeps after a conversion (4)
    uint8_t newReferences;    // the converted picture was of kind 3: its references start anew
    uint8_t sliceType;        // 0: chosen per slice; 2 (base) or 12: every slice intra after a strong change
    uint8_t ppsIndex;         // the PPS the picture codes with
    uint32_t keyPictureCount; // key pictures since the last IDR or conversion (base layer's counts)
    KemH264Sps sps;
    KemH264Pps pps[KEM_H264_ENC_MAX_PPS_PER_LAYER];
    uint32_t numPps;
    // The written parameter sets, without start codes.
    KemDataBuffer spsBuffer;
    KemDataBuffer ppsBuffer[KEM_H264_ENC_PPS_BUFFERS];
    uint8_t buffersReady;
};

// One slice thread's layout and working buffers.
struct KemH264EncSliceThread
{
    uint32_t index;
    int32_t priority;
    uint8_t firstBand;
    uint8_t lastBand;
    // Per coded layer: the band of whole macroblock rows this thread codes, and its
    // pre-processing range of macroblocks (last inclusive).
    uint32_t bandFirstMb[KEM_H264_ENC_MAX_LAYERS];
    uint32_t bandLastMb[KEM_H264_ENC_MAX_LAYERS];
    uint32_t bandHeight[KEM_H264_ENC_MAX_LAYERS]; // pixels
    uint32_t preFirstMb[KEM_H264_ENC_MAX_LAYERS];
    uint32_t preLastMb[KEM_H264_ENC_MAX_LAYERS];
    KemH264SliceContext* slice[KEM_H264_ENC_MAX_LAYERS];
    uint8_t* rowBuffer; // 4 x widthMbs*16 + 384 bytes
    uint32_t rowBufferBytes;
    uint8_t* scratch;   // KEM_H264_ENC_SCRATCH_BYTES
    uint32_t currentLayer;
    uint8_t endOfBand;
};

struct KemH264Encoder
{
    KemH264EncCfg cfg;
    uint16_t widthMbs; // top layer
    uint16_t heightMbs;
    KemH264EncSLyrCfg sLyrCfg[KEM_H264_ENC_MAX_SPATIAL_LAYERS];
    uint32_t numSLyr;
    uint32_t numLayers;
    int32_t status;
    uint8_t picturesReady;
    uint8_t layersReady;
    uint8_t threadsReady;
    uint8_t forceIdr;
    uint8_t pictureSkipped; // the last picture coded nothing (graceful degradation or adaptive frame rate)
    KemMutex lock;
    KemMutex barrierLock;
    KemSemaphore countSemaphore[2];
    KemSemaphore barrier[KEM_H264_ENC_BARRIER_SEMAPHORES];
    KemAllocator* baseAllocator;
    KemAlignedAllocator allocator; // 16-byte aligned; every buffer of the encoder
    uint32_t targetBitrate;        // kbps
    uint32_t frameRate;
    uint32_t numThreads;
    uint32_t layerBitrate[KEM_H264_ENC_MAX_SPATIAL_LAYERS][KEM_H264_ENC_MAX_QUALITY_LAYERS];
    uint32_t layerShare[KEM_H264_ENC_MAX_SPATIAL_LAYERS][KEM_H264_ENC_MAX_QUALITY_LAYERS];
    // Pre-processing: the input picture record, which points at the pre-processed top-layer
    // picture after each preparation, and the pre-processor with its pictures, per-macroblock
    // information and adaptive-threshold histogram (one band per slice thread).
    KemH264Picture inputPicture;
    KemH264Preprocessor* preprocessor;
    KemH264EncLayer* layers[KEM_H264_ENC_MAX_LAYERS];
    uint32_t packetOverheadBits[KEM_H264_ENC_MAX_LAYERS][KEM_H264_ENC_MAX_TEMPORAL_LAYERS];
    KemH264GdState* gd;
    KemH264AfrState* afr;      // adaptive frame rate
    KemThreadPool* threadPool; // two or more slice threads only
    KemThreadPool poolStorage;
    KemH264EncSliceThread* threads; // numThreads records
    uint32_t numThreadRecords;
    KemH264ScalabilityInfo scalabilityInfo;
    uint8_t scalabilityInfoReady;
    uint8_t settingsLogPending;
    uint32_t intraRefreshCycle;
    uint8_t intraRefreshOn;
    // Graceful degradation's input-size requests to the application (its hook included).
    KemGdResolutionState gdResolution;
    KemH264EncSliceCallback sliceCallback;
    struct KemH264EncCoding* coding; // what coding pictures needs beyond the layers (KemH264EncoderEncode.h)
};

// Builds the encoder from cfg and the null-terminated slyrCfgs (at most 3 used). Null, with
// everything released, on any failure (encoder->status is not readable then).
KemH264Encoder* KemH264EncoderConstruct(KemH264Encoder* encoder, const KemH264EncCfg* cfg,
                                        const KemH264EncSLyrCfg* const* slyrCfgs, KemAllocator* allocator);
void KemH264EncoderDestruct(KemH264Encoder* encoder);

// Applies new configuration records. A change of values only keeps the layers (*restarted 0);
// a structural change rebuilds them (*restarted 1, next picture IDR). 5 for a null encoder, 58
// for codecVersion above 3, 6 for an empty list (all three leave the encoder as it was).
uint32_t KemH264EncoderSetEncCfgs(KemH264Encoder* encoder, const KemH264EncCfg* cfg,
                                  const KemH264EncSLyrCfg* const* slyrCfgs, uint8_t* restarted);
void KemH264EncoderGetEncCfg(KemH264Encoder* encoder, KemH264EncCfg* out);
// Copies into out[] until the first null entry, at most numSLyr; returns the count copied.
uint32_t KemH264EncoderGetSLyrCfgs(KemH264Encoder* encoder, KemH264EncSLyrCfg* const* out);

// Operating mode and compute profile of a running encoder.
bool KemH264EncoderSetOperatingMode(KemH264Encoder* encoder, const KemH264EncOperatingMode* mode);
void KemH264EncoderSetCpuProfile(KemH264Encoder* encoder, uint32_t streamKind, uint32_t level, KemAllocator* allocator);
// One step of the dynamic compute adaptation; called by the picture coder under the lock.
void KemH264EncoderSetComputeMode_(KemH264Encoder* encoder, uint64_t delayNs);

// Runtime setters (statuses as commented; "dirty" ones set settingsLogPending).
uint32_t KemH264EncoderSetTargetBitrate(KemH264Encoder* encoder, uint32_t kbps); // 0 -> 1; no lock
uint32_t KemH264EncoderSetFrameRate(KemH264Encoder* encoder, uint32_t fps);      // 0 -> 1; >= 123 ignored; no lock
uint32_t KemH264EncoderSetLayerBitrate(KemH264Encoder* encoder, uint32_t spatial, uint32_t quality, uint32_t kbps);
uint32_t KemH264EncoderSetMultipleRefFrames(KemH264Encoder* encoder, uint8_t value);
uint32_t KemH264EncoderSetPreprocess(KemH264Encoder* encoder, const KemH264EncPreprocessCfg* value);
uint32_t KemH264EncoderSetBkgRefresh(KemH264Encoder* encoder, const KemH264EncBkgRefreshCfg* value);
uint32_t KemH264EncoderSetBkgDetectionEnable(KemH264Encoder* encoder, uint8_t value);
uint32_t KemH264EncoderSetPreprocessSplits(KemH264Encoder* encoder, uint16_t lumaSadSplit, uint16_t chromaSadSplit,
                                           uint8_t lumaLow, uint8_t chromaLow, uint8_t lumaHigh, uint8_t chromaHigh);
uint32_t KemH264EncoderSetPreprocessSums(KemH264Encoder* encoder, uint32_t maxLumaSum, uint8_t maxChangedPixels,
                                         uint8_t maxCbSum, uint8_t maxCrSum);
uint32_t KemH264EncoderSetBkgRefreshQpStep(KemH264Encoder* encoder, uint32_t value);
uint32_t KemH264EncoderSetBkgRefreshMinQp(KemH264Encoder* encoder, uint32_t value);
uint32_t KemH264EncoderSetGdEnable(KemH264Encoder* encoder, uint8_t value);
uint32_t KemH264EncoderSetDynamicComputeEnable(KemH264Encoder* encoder, uint32_t value);
uint32_t KemH264EncoderSetPacketOverhead(KemH264Encoder* encoder, uint32_t layer, uint32_t temporal, uint32_t bits);
// The fourth temporal bit share of a coded layer's rate control, percent (layer > 5 -> 9,
// percent > 80 -> 1).
uint32_t KemH264EncoderSetTlBitShare3(KemH264Encoder* encoder, uint32_t layer, uint32_t percent);
// The temporal-layer fields of a spatial layer's configuration (spatial > 2 -> 6, temporal > 3 -> 8).
enum KemH264EncTLyrField
{
    KemH264EncTLyrIntraSkipMode,
    KemH264EncTLyrIntraCodingMode,
    KemH264EncTLyrMethod,
    KemH264EncTLyrAccuracy,
    KemH264EncTLyrSearchRange, // x and y
    KemH264EncTLyrEarlyExit,
    KemH264EncTLyrNonSqBlockMode,
    KemH264EncTLyrToolFlagA,
    KemH264EncTLyrToolFlagB,
    KemH264EncTLyrToolFlagC,
    KemH264EncTLyrHmeSparse, // x and y
    KemH264EncTLyrHmeBottomRange, // x and y
    KemH264EncTLyrHmeNumLayers,
    KemH264EncTLyrHmeFlag,
    KemH264EncTLyrMe4x4
};
uint32_t KemH264EncoderSetTLyrField(KemH264Encoder* encoder, uint32_t spatial, uint32_t temporal,
                                    KemH264EncTLyrField field, uint32_t value);
// The quality layer's QP range with its current initial QP.
uint32_t KemH264EncoderSetQp(KemH264Encoder* encoder, uint32_t spatial, uint32_t quality, uint32_t minQp,
                             uint32_t maxQp);
uint32_t KemH264EncoderSetGdLowestTemporalLevel(KemH264Encoder* encoder, uint32_t level); // no lock
uint32_t KemH264EncoderSetGdHighestSpatialLevel_(KemH264Encoder* encoder, uint32_t layer, uint32_t level);
uint32_t KemH264EncoderSetGdLowestSpatialLevel_(KemH264Encoder* encoder, uint32_t layer, uint32_t level);
uint32_t KemH264EncoderSetGdForceSpatial(KemH264Encoder* encoder, uint8_t on);
// Threshold rows; an index of 4 or more is ignored; no lock.
void KemH264EncoderSetGdThresholdA(KemH264Encoder* encoder, uint32_t index, uint32_t value);
void KemH264EncoderSetGdThresholdB(KemH264Encoder* encoder, uint32_t index, uint32_t value);
void KemH264EncoderSetGdThresholdC(KemH264Encoder* encoder, uint32_t index, uint32_t value);
// The hook that receives graceful degradation's downsample, upsample and maintain events.
void KemH264EncoderRegisterGdCallback(KemH264Encoder* encoder, KemGdResolutionHook callback, void* data); // no lock
void KemH264EncoderRegisterGdCallbackLocked(KemH264Encoder* encoder, KemGdResolutionHook callback, void* data);
void KemH264EncoderSetSliceCallback(KemH264Encoder* encoder, KemH264EncSliceCallback callback);
void KemH264EncoderSetIntraRefreshPeriod(KemH264Encoder* encoder, uint32_t period); // no lock
void KemH264EncoderSetIntraRefresh(KemH264Encoder* encoder, uint8_t on);            // no lock
uint32_t KemH264EncoderGetIntraRefreshCycle(const KemH264Encoder* encoder);
uint8_t KemH264EncoderIsIntraRefreshActive(const KemH264Encoder* encoder);

// Getters read by the plug-in; out-of-range indices give 0.
uint32_t KemH264EncoderGetCodecVersion(const KemH264Encoder* encoder);
uint32_t KemH264EncoderGetMaxSpatialLayers();
uint8_t KemH264EncoderGetGdPictureSkipped(const KemH264Encoder* encoder);
// 1 when the last picture was dropped for any reason (graceful degradation or adaptive frame
// rate), 0 when it was coded.
uint8_t KemH264EncoderGetPictureSkipped(const KemH264Encoder* encoder);
uint32_t KemH264EncoderGetBaseTemporalMode(const KemH264Encoder* encoder);
uint32_t KemH264EncoderGetLayerSpatialId(const KemH264Encoder* encoder, uint32_t layer);
uint32_t KemH264EncoderGetLayerQualityId(const KemH264Encoder* encoder, uint32_t layer);
uint32_t KemH264EncoderGetLayerTemporalId(const KemH264Encoder* encoder, uint32_t layer);
uint8_t KemH264EncoderGetLayerIdrFlag(const KemH264Encoder* encoder, uint32_t layer);
uint8_t KemH264EncoderGetLayerTl0PicIdx(const KemH264Encoder* encoder, uint32_t layer);
uint16_t KemH264EncoderGetLayerIdrPicId(const KemH264Encoder* encoder, uint32_t layer);
uint8_t KemH264EncoderGetLayerQp(const KemH264Encoder* encoder, uint32_t layer);
// Pictures coded among the last frameRate pictures of graceful degradation's history.
uint32_t KemH264EncoderGetCodedPictures(const KemH264Encoder* encoder);
uint32_t KemH264EncoderGetThreadLayer(const KemH264Encoder* encoder, uint32_t thread);
uint8_t KemH264EncoderGetThreadEndOfBand(const KemH264Encoder* encoder, uint32_t thread);

// The first step of coding a picture, called by the picture coding with `lock` held: pre-
// processes the image (the configured size) for every spatial layer with the picture as
// `picture` describes it (the encoder fills in its own parts: frame rate, degradation, the base
// layer's search levels, records and rate-control method), feeds adaptive frame rate and, in
// window sharing, runs the scene-change step. 0; 13 for an image of another size, 2 when the
// encoder has no layers.
uint32_t KemH264EncoderPreparePicture_(KemH264Encoder* encoder, KemYuv420Image* image, const KemH264PpPicture* picture);
// Applies the scene change the last preparation detected: a change on a non-key, non-IDR base
// picture after more than 5 key pictures turns it into a key picture in every coded layer (TL0
// index + 1, temporal index 0, nal_ref_idc 1, the even PPS with two PPSs per layer, key-picture
// count 0), intra in every slice for a strong change; a key picture gets every layer's
// scene-change flag. Lock held. 0.
uint32_t KemH264EncoderProcessSceneChange(KemH264Encoder* encoder);

// Runs job once for every slice thread, on the "Codec thread" pool (thread 0's on the caller)
// or all on the caller with one thread, and returns when every job has finished. A job the
// pool cannot take runs on the caller, so every band is always done.
typedef void (*KemH264EncThreadJob)(KemH264Encoder* encoder, KemH264EncSliceThread* thread, void* argument);
void KemH264EncoderRunSliceJobs(KemH264Encoder* encoder, KemH264EncThreadJob job, void* argument);

// Parameter sets of a coded layer into the caller's data buffers (start codes when
// annexBStartCodes): 9 for a layer index >= numLayers, 11 when a buffer is too small, 12 when
// fewer buffers than PPSs are given (at most KEM_H264_ENC_PPS_BUFFERS are used).
uint32_t KemH264EncoderWriteSps(KemH264Encoder* encoder, uint32_t layer, KemDataBuffer* buffer);
uint32_t KemH264EncoderWritePpss(KemH264Encoder* encoder, uint32_t layer, KemDataBuffer* const* buffers,
                                 uint32_t numBuffers, uint32_t* count);
// The base layer's prefix NAL unit; 11 when the buffer is too small.
uint32_t KemH264EncoderWritePrefixNal(KemH264Encoder* encoder, KemDataBuffer* buffer);
// The same without taking the lock: for the slice threads of a picture, which the caller of the
// picture coder holds it for.
uint32_t KemH264EncoderWritePrefixNalLocked(KemH264Encoder* encoder, KemDataBuffer* buffer);
