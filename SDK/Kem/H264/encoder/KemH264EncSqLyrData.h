// KemH264EncSqLyrData: everything the encoder keeps for one coded layer (a dependency/quality
// layer; the lowest is the AVC base layer): NAL header values, parameter sets, picture buffers,
// the decoded-picture store, per-macroblock arrays and the tables computed once from the
// picture size (neighbour availability, macroblock sample offsets, motion-vector limits), the
// intra-refresh step and the update after each picture.
//
// The encoder sets the size fields, the layer links, the temporal layering mode and the SPS and
// PPS pointers before construction. A layer belongs to the encoder thread; slice threads read
// its tables.
#pragma once

#include <cstdint>

#include "H264/common/KemH264Dpb.h"
#include "H264/common/KemH264HeaderWriter.h"
#include "H264/encoder/KemH264Hme.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Picture.h"
#include "Os/KemAllocator.h"
#include "Video/KemAlignedAllocator.h"

struct KemH264MotionSearchContext;

// Bytes of the encoder's per-macroblock analysis record.
#define KEM_H264_MB_ANALYSIS_BYTES 92

// Neighbour availability bits of the layer's per-macroblock map.
enum : uint8_t
{
    KemH264LayerNeighbourUpperLeft = 1,
    KemH264LayerNeighbourUpperRight = 2,
    KemH264LayerNeighbourUpper = 4,
    KemH264LayerNeighbourLeft = 8,
    KemH264LayerNeighbourRight = 16,
    KemH264LayerNeighbourLower = 32
};

// What the after-picture update calls in the encoder: the rate-control update with the
// picture's bits, and the neighbour-motion test of one macroblock.
struct KemH264LayerCallbacks
{
    void (*updateRateControl)(void* rateControl, uint32_t pictureFlags, uint32_t bits, uint32_t headerBits);
    uint8_t (*neighbourMotion)(void* context, const struct KemH264EncSqLyrData* layer, uint32_t mb,
                               uint32_t threshold);
    void* context;
};

// The part of the rate-control state the layer update touches.
struct KemH264LayerRateControl
{
    uint32_t method;         // 0 off, 1 to 3 the supported methods
    uint32_t pictureFlags;   // flags of the last picture
    uint32_t codedPictures;  // counted up to 8
    void* state;             // the encoder's own rate-control state
};

struct KemH264EncSqLyrData
{
    KemAllocator* allocator;
    KemAlignedAllocator sampleAllocator; // 16-byte aligned blocks of allocator, for sample buffers
    // NAL header values and the slice-header inputs (list modification and marking included).
    KemH264LayerHeaderState header;
    KemH264Sps* sps;
    KemH264Pps* pps;
    KemH264LayerRateControl* rateControl;
    KemH264Dpb dpb;
    // Picture buffers: the optional extra picture, A and B (no border), the 16-bit C, the
    // bordered D; the half-resolution chain and the motion-estimation levels.
    KemH264Picture extraPicture;
    uint32_t extraPictureState; // 0 none, 2 allocated
    KemH264Picture pictureA;
    KemH264Picture pictureB;
    KemH264Picture pictureC;
    KemH264Picture pictureD;
    KemH264Picture* halfResChain;
    KemH264HmeLevel pyramid;
    uint8_t hasPyramid;
    KemH264MbRecord* mbRecords;
    uint8_t* mbAnalysis; // numMbs × KEM_H264_MB_ANALYSIS_BYTES, zero-filled
    int32_t temporalLayeringMode;
    uint32_t width; // pixels
    uint32_t height;
    uint16_t widthMbs;
    uint16_t heightMbs;
    uint32_t numMbs;
    uint32_t frameCounter;
    KemH264EncSqLyrData* lower; // the layer below (every enhancement layer has one)
    KemH264EncSqLyrData* upper; // the layer above, when one exists
    // Per-macroblock byte maps.
    uint8_t* availability;
    uint8_t* encoderMap1;
    uint8_t* encoderMap2;
    uint8_t* motionDiscontinuity;
    uint8_t* baseMap; // layers without a layer below only
    // Motion-vector limits per macroblock column (x) and row (y), quarter and full samples.
    int16_t* minXQuarter;
    int16_t* maxXQuarter;
    int16_t* minYQuarter;
    int16_t* maxYQuarter;
    int16_t* minXFull;
    int16_t* maxXFull;
    int16_t* minYFull;
    int16_t* maxYFull;
    // Intra refresh.
    uint32_t intraRefreshStep;
    uint32_t intraRefreshPosition;
    uint32_t intraRefreshCount;
    // The neighbour-motion test of the after-picture update.
    uint8_t motionTest;
    uint32_t motionThreshold;
};

// Builds the layer's pictures, arrays, tables and store (sized from the SPS's
// max_num_ref_frames). Null, with nothing left allocated, on any failure.
KemH264EncSqLyrData* KemH264EncSqLyrDataConstruct(KemH264EncSqLyrData* layer, uint32_t maxFrameNum,
                                                  KemAllocator* allocator);
// Frees whatever the layer holds (safe on a partly built layer) and clears its pointers.
// Returns null.
KemH264EncSqLyrData* KemH264EncSqLyrDataDestruct(KemH264EncSqLyrData* layer);
// The optional full-size picture (no border, no half-sample planes); state 2. False on failure.
bool KemH264EncSqLyrDataAllocExtraPicture(KemH264EncSqLyrData* layer);
// The half-resolution chain of count pictures for the motion estimation. False on failure.
bool KemH264EncSqLyrDataAllocHalfResChain(KemH264EncSqLyrData* layer, uint32_t count);
// The motion-estimation levels over twice the macroblock width and height, and the reference
// chains of the store. False on failure (nothing of it kept).
bool KemH264EncSqLyrDataAllocPyramid(KemH264EncSqLyrData* layer, uint32_t stepX, uint32_t stepY, int32_t rangeX,
                                     int32_t rangeY, uint32_t count);
// The step that walks every macroblock for intra refresh: the first candidate from requested
// up that is coprime with the macroblock count (617 once a candidate fails and the next would
// reach it); 0 for a request of 0.
uint32_t KemH264IntraRefreshStep(uint32_t macroblocks, uint32_t requested);
// After a picture: records the flags, updates the rate control (status 38 for a method other
// than 0 to 3, the layer left unchanged), then for a layer without a layer below and a picture
// whose flags have bits 0 and 1 clear, refreshes the motion-discontinuity map.
uint32_t KemH264EncSqLyrDataAfterPicture(KemH264LayerRateControl* rateControl, KemH264EncSqLyrData* layer,
                                         uint32_t pictureFlags, uint32_t bits, uint32_t headerBits,
                                         const KemH264LayerCallbacks* callbacks);
// The block difference at one candidate: the kernel in slot `kernel` (a KemH264Partition*) of the
// context's table, between the context's source block and the reference plane at column x, row
// y from the context's reference position, each with its own stride.
uint32_t KemH264SearchCandidateCost(const KemH264MotionSearchContext* context, int32_t x, int32_t y, uint32_t kernel);
