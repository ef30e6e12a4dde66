// KemH264EncPreprocess: the encoder's image pre-processing before the layers of a picture are
// coded. The input is padded to whole macroblocks, copied through the luma pre-filter into the
// encoder's own picture, every top-layer macroblock is classified as background or not against
// the last key picture, the classification is refined over the block's neighbours and still
// history, background blocks are filtered toward the reference, the picture is down-sampled 2:1
// for each lower spatial layer, and the classification is smoothed and carried down to the
// lower layers. The statistics (background blocks, SAD sum, largest block SAD) drive the scene-
// change detector of window sharing and the adaptive frame rate; a histogram of block SADs
// adapts the background threshold.
//
// The work is split into bands of top-layer macroblock rows, one per slice thread; the phases
// are separated by barriers so that no band reads what another band is still writing, and the
// result is the same whatever the thread count. One preprocessor per encoder, used by the
// encoding thread under the encoder's lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "H264/encoder/KemH264EncCfg.h"
#include "H264/encoder/KemH264Hme.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Picture.h"
#include "Os/KemAllocator.h"
#include "Video/KemAlignedAllocator.h"
#include "Video/KemH264EncParams.h"
#include "Video/KemYuv420Image.h"

struct KemH264AfrState;

#define KEM_H264_PREPROCESS_MAX_LAYERS 3
#define KEM_H264_PREPROCESS_HISTOGRAM_BINS 120
#define KEM_H264_PREPROCESS_SCRATCH_BYTES 512

// Classification flags of a macroblock.
enum : uint8_t
{
    KemPpLumaBackground = 1,
    KemPpCbBackground = 2,
    KemPpCrBackground = 4,
    KemPpBackground = 7,
    KemPpKeyPicture = 8,
    KemPpFlat = 16
};

// Per top-layer macroblock.
struct KemH264PpMbInfo
{
    uint8_t flags;
    uint8_t backgroundAtKey;
    uint16_t stillCount;
    uint32_t sad;
    uint32_t nonBackgroundAge; // pictures since the block was last background
};

// One spatial layer's pre-processed input and its per-macroblock state.
struct KemH264PpLayer
{
    KemH264Picture picture; // padded to whole macroblocks; the top layer's is topPicture
    uint32_t width;         // visible size
    uint32_t height;
    uint32_t widthMbs;
    uint32_t heightMbs;
    uint8_t* flags;         // handed to the macroblock coder
    int32_t* backgroundAge; // |age| + 1 per key picture while background, 0 otherwise
    int16_t* refreshTimer;  // 600 while not background, counting down to -240
};

// One slice thread's band (top-layer macroblock rows [firstRow, endRow)) and its counts.
struct KemH264PpBand
{
    uint32_t firstRow;
    uint32_t endRow;
    uint32_t backgroundBlocks;
    uint64_t sadSum;
    uint32_t maxSad;
    alignas(16) uint8_t scratch[KEM_H264_PREPROCESS_SCRATCH_BYTES];
    int16_t* rowBuffer; // one row of vertical intermediates of the half-sample interpolation
    uint32_t rowBufferCount;
};

// Settings read per picture (the encoder's configuration values of the same names).
struct KemH264PpSettings
{
    KemH264EncPreprocessCfg preprocess; // bkgDetectionLumaBlkThresh is recomputed every 4th picture
    uint8_t lumaOffset;
    uint8_t lumaGain; // 0: no luma pre-filter
    uint8_t lumaMin;
    uint8_t lumaMax;
    uint8_t bkgRefineShift;
    uint8_t windowSharing;
    uint8_t afrEnable;
    uint8_t gdForceSpatial;
};

// What the picture driver tells about the picture.
struct KemH264PpPicture
{
    uint32_t baseKind;         // 0 key picture, 1..3 the base layer's non-key kinds
    uint32_t temporalId;
    uint8_t idr;
    uint32_t picturesSinceIdr; // of the top layer, this picture included
    uint32_t layerPictureCount; // the top layer's picture counter (below 24: the start-up rules)
    uint32_t keyPicturesSinceIdr;
    uint8_t gdActive;
    uint8_t baseLayerCoded;    // the base layer has coded a picture
    uint32_t frameRate;
    // On key pictures, the value the picture encoder handed to the top layer's rate control:
    // 0, 2 and 3 select pre-filter mode 0, 1 and 2; 1 keeps the mode.
    uint32_t preFilterValue;
    uint8_t baseUsesHme; // the base layer's motion search is hierarchical: build the pyramid
    // Per layer (0 = top), a reference picture (bordered, with half-sample planes and extended
    // borders) whose half-sample planes are to be computed, with a 28-sample margin; null none.
    KemH264Picture* interpolate[KEM_H264_PREPROCESS_MAX_LAYERS];
    // The base layer's list-0 reference (at least the base layer's macroblock size, bordered,
    // its levels chained below links[KEM_H264_PYRAMID_LOWER]); null on IDR pictures. Its blocks
    // give the co-located SADs and, with baseUsesHme, the search reads its levels.
    KemH264Picture* baseReference;
    uint8_t buildReferencePyramid; // the reference's levels do not hold its samples yet
    // With baseUsesHme: the base layer's search levels (level 0 of twice its macroblock width
    // and height, QP set by the caller) and macroblock records, which receive the vectors;
    // null: no search.
    KemH264HmeLevel* hme;
    KemH264MbRecord* baseRecords;
    // 2 and 3: the SAD sum handed to the scene-change detector is the base layer's motion cost.
    uint32_t baseRateControlMethod;
    // Background detection off for this picture whatever the settings say.
    uint8_t noBackgroundDetection;
};

// The settings of an encoder configuration; baseLayer (may be null) gives the refinement shift.
void KemH264PpSettingsFromConfig(KemH264PpSettings* settings, const KemH264EncCfg* cfg,
                                 const KemH264EncSLyrCfg* baseLayer);

// Runs job(argument, i) for i = 0..count-1 at the same time (the jobs meet at barriers) and
// returns when all have finished.
typedef void (*KemH264PpJob)(void* argument, uint32_t index);
typedef void (*KemH264PpRunner)(void* context, KemH264PpJob job, void* argument, uint32_t count);

struct KemH264Preprocessor
{
    KemAllocator* allocator;
    KemAlignedAllocator sampleAllocator;
    uint32_t numLayers;
    KemH264PpLayer layers[KEM_H264_PREPROCESS_MAX_LAYERS]; // 0 = top (full size)
    // The two background pictures: the current one receives the top layer's picture, the other
    // holds the last key picture the blocks are compared with.
    KemH264Picture background[2];
    uint8_t backgroundValid[2];
    uint32_t current;
    uint32_t reference;
    KemH264Picture* topPicture; // after a picture: the top layer's pre-processed picture
    KemH264Picture topView;     // the same with the pre-filtered luma (modes 1 and 2)
    // The padded input when the caller's planes have no room for the padding.
    KemH264Picture staging;
    // The top layer's own luma input, spatially pre-filtered in pre-filter modes 1 and 2.
    KemH264Picture topInput;
    uint32_t preFilterMode; // 0 off, 1 mild, 2 strong
    KemH264PpMbInfo* mbInfo;
    uint32_t histogram[KEM_H264_PREPROCESS_HISTOGRAM_BINS];
    KemH264PpSettings settings;
    uint32_t numThreads;
    KemH264PpBand* bands;
    KemH264PpRunner runner;
    void* runnerContext;
    KemH264AfrState* afr; // optional: fed in window sharing with afrEnable
    KemH264Picture* hmePyramid; // optional: the base layer's current pyramid chain (half size first)
    // Per base-layer macroblock: the 16x16 SAD against the co-located block of the base
    // reference (0 without one).
    uint32_t* colocatedSad;
    // The band threads of its own (numThreads - 1, alive with the preprocessor) when no runner
    // is given; band 0 runs on the caller.
    std::vector<std::thread> team;
    std::condition_variable teamWake;
    std::condition_variable teamDone;
    uint32_t teamGeneration;
    uint32_t teamFinished;
    bool teamStop;
    KemH264PpJob teamJob;
    void* teamArgument;
    // Barrier of the band workers.
    std::mutex barrierLock;
    std::condition_variable barrierOpen;
    std::atomic<uint32_t> barrierCount;
    std::atomic<uint32_t> barrierGeneration; // changed under barrierLock, read with or without it
    // The next top-layer macroblock row the copy phase's bands take (rows go to whichever band
    // asks first; set before the bands start, read after the barrier that ends the phase).
    std::atomic<uint32_t> copyNextRow;
    // Per-picture inputs and results.
    KemH264PpPicture picture;
    const uint8_t* srcY;
    const uint8_t* srcU;
    const uint8_t* srcV;
    int32_t srcYStride;
    int32_t srcChromaStride;
    uint32_t numBkgPpBlks;
    uint64_t sadSum;
    uint32_t maxSad;
    uint32_t sceneChange; // 0 none, 1 normal, 2 strong
    uint8_t convertToKey; // the scene change turns this non-key picture into a key picture
};

// Builds the preprocessor for a width × height input with numLayers dyadic spatial layers and
// numThreads bands, run on numThreads - 1 threads of its own and the caller until
// KemH264PreprocessorSetRunner hands it the encoder's. Null, with nothing left allocated, on
// bad sizes or a failed allocation or thread start.
KemH264Preprocessor* KemH264PreprocessorConstruct(KemH264Preprocessor* pp, uint32_t width, uint32_t height,
                                                  uint32_t numLayers, uint32_t numThreads,
                                                  const KemH264PpSettings* settings, KemAllocator* allocator);
// Stops and joins its own band threads and frees everything.
void KemH264PreprocessorDestruct(KemH264Preprocessor* pp);
// The chain (KemH264PyramidAlloc of half the base layer's padded size) that pictures with
// baseUsesHme fill band by band, each level the 2:1 box reduction of the one above; null: none.
void KemH264PreprocessorSetHmePyramid(KemH264Preprocessor* pp, KemH264Picture* head);
// Null runner: back to its own band threads.
void KemH264PreprocessorSetRunner(KemH264Preprocessor* pp, KemH264PpRunner runner, void* context);

// Pads raw planes whose room the caller guarantees to padWidth × padHeight: a right margin
// below 8 samples repeats each row's last sample, one of 8 or more is filled with 128; the
// bottom margin likewise by rows; chroma at half size follows the luma decision.
void KemH264PadPlanes(uint8_t* y, int32_t yStride, uint8_t* u, uint8_t* v, int32_t chromaStride, uint32_t width,
                      uint32_t height, uint32_t padWidth, uint32_t padHeight);

// Pre-processes one input picture (the configured size); 0, or 13 for an image of another size.
uint32_t KemImagePreprocess_(KemH264Preprocessor* pp, KemYuv420Image* image, const KemH264PpPicture* picture);

// 0 none, 1 normal, 2 strong scene change from the picture's statistics.
uint32_t KemVideoSceneChangeDetection(uint32_t numBkgPpBlks, uint32_t totalBlks, uint64_t sadSum, uint32_t baseBlks,
                                      uint8_t windowSharing);
// Adds one count per block SAD to the persistent histogram and returns the adaptive luma
// threshold, 40..320.
uint32_t KemBkgThresholdFromHistogram(const KemH264PpMbInfo* blocks, uint32_t count, uint32_t* histogram,
                                      uint32_t percent);
