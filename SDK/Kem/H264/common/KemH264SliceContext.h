// KemH264SliceContext: the working state of one slice thread of the encoder or of the
// decoder: the slice's bitstream buffer, the current macroblock's position and neighbour
// availability, its prediction, residual and coefficient arrays, the slice header values and
// the per-thread statistics the picture driver reads for load balancing. Each encoder layer
// keeps one context per slice thread, the decoder one per decoder thread; a context belongs to
// one thread at a time. This object fixes the context's construction, its bitstream buffer and
// the per-macroblock set-up both codecs share: macroblock position, availability of
// neighbouring macroblocks and 4 × 4 blocks, the intra 4 × 4 mode predictor and the choice of
// the inverse-transform routine. The motion-search context and the entropy-coder state join
// the record with the encoder and decoder that use them.
//
// Availability bits, of a macroblock (one byte per macroblock, kept by the layer) and of each
// 4 × 4 block: 8 left, 4 top, 2 top-right, 1 top-left neighbour available.
#pragma once

#include <cstdint>

#include "H264/common/KemH264Bitstream.h"
#include "H264/common/KemH264CodecKernels.h"
#include "Os/KemAllocator.h"
#include "Os/KemClock.h"

struct KemH264MbRecord;
struct KemH264Picture;

enum : uint8_t
{
    KemH264AvailableLeft = 8,
    KemH264AvailableTop = 4,
    KemH264AvailableTopRight = 2,
    KemH264AvailableTopLeft = 1
};

enum : uint32_t
{
    KemH264SliceBitstreamInitialCapacity = 2000,
    KemH264SliceBitstreamMaxCapacity = 100000,
    KemH264SliceBitstreamSlack = 500
};

struct KemH264SliceContext
{
    // Coefficient and sample arrays of the current macroblock.
    int16_t lumaCoefficients[16][16];     // 16 blocks of 16 values, 8 × 8-quadrant order
    int16_t lumaDc[16];                   // the intra 16 × 16 DC array
    int16_t chromaCoefficients[2][4][16]; // U then V, four blocks each
    int16_t chromaDc[2][4];
    uint8_t prediction[16 * 16];         // luma prediction, stride 16
    uint8_t chromaPrediction[2][8 * 8];  // U and V predictions, stride 8
    int16_t residualPrediction[16 * 16]; // inter-layer residual prediction, stride 16
    int16_t chromaResidualPrediction[2][8 * 8];
    uint8_t intraResampleLuma[16 * 16]; // gathered lower-layer samples for intra up-sampling
    uint8_t intraResampleChroma[2][8 * 8];
    KemH264IntraUpsample intraUpsample; // what the intra up-sampling kernel writes

    // Availability of the macroblock's 4 × 4 blocks: 16 luma (8 × 8-quadrant order), 4 U, 4 V.
    uint8_t blockAvailability[24];
    // Coded-block patterns of the inter coding (luma, chroma) and of the intra coding (luma,
    // chroma), then a flag byte; all cleared when a macroblock starts.
    uint8_t codedBlockPatterns[4];
    uint8_t mbFlagByte;
    uint8_t mbStarted; // set when KemH264SliceContextStartMb ran for the current macroblock

    KemH264Bitstream bitstream; // over `buffer` (decoder) or the slice's output buffer (encoder)
    uint8_t* buffer;            // the context's own buffer, capacity + spare bytes
    uint32_t bufferCapacity;

    // Per-thread statistics: nanoseconds of the monotonic clock (or the clock set for tests).
    KemClock clock;
    uint64_t sliceStartTicks;
    uint64_t sliceElapsedTicks;
    uint32_t bytesWritten;
    uint32_t qpSum;
    uint32_t mbsCoded;
    void* outputBuffer;

    // Slice range of the thread and the current macroblock.
    uint32_t firstMb;
    uint32_t lastMb;
    uint32_t currentMb;
    uint32_t mbColumn;
    uint32_t mbRow;

    // Slice header values.
    int32_t sliceQp;
    int32_t sliceQpDelta;   // slice QP − pic_init_qp − 26
    int32_t deblockingMode; // disable_deblocking_filter_idc
    int32_t alphaOffsetDiv2;
    int32_t betaOffsetDiv2;
    KemH264Picture* refList[2][16];
    uint32_t refListSize[2];
    KemH264WeightTable weights; // explicit weighted prediction (decoder)
    uint32_t sliceType;
    uint32_t firstMbInSlice;

    // Decoder: what slice preparation fixed for this slice, kept here so that decoding its
    // macroblocks reads nothing the preparation of the picture's next slice rewrites: its PPS,
    // its number in the picture, and the layer's enhancement, inter-layer prediction and
    // base-representation facts of its NAL unit and header. pps null: not prepared.
    const struct KemH264DecPps* pps;
    uint32_t sliceNumber;
    uint8_t enhancement;
    uint8_t interLayerPrediction;
    uint8_t storeRefBasePic;
    uint32_t codecVersion; // the decoder's, copied when the slice is decoded

    // Dequantised 4 × 4 coefficients to residual (clause 8.5.12 with the final (x + 32) >> 6).
    KemH264CoeffBlockFunc inverseTransform4x4;
    KemAllocator* allocator;
};

// Zero-fills the context, keeps the allocator, allocates a 2000-byte bitstream buffer (with
// the spare bytes every codec buffer keeps) and initialises the bitstream over it, reads time
// from the monotonic clock, and selects the rows-first inverse transform. Null when the buffer
// cannot be allocated.
KemH264SliceContext* KemH264SliceContextConstruct(KemH264SliceContext* context, KemAllocator* allocator);
// Gives the bitstream buffer back to the allocator.
void KemH264SliceContextDestruct(KemH264SliceContext* context);

// Selects the columns-first inverse transform (for coefficient blocks stored transposed) when
// columnsFirst is set, else the rows-first one (the order of clause 8.5.12).
void KemH264SliceContextSelectInverseTransform(KemH264SliceContext* context, bool columnsFirst);

// Decoder: makes the buffer hold a NAL unit of nalSize bytes plus 500 bytes of slack. A need
// above 100,000 bytes fails; a large enough buffer stays; otherwise a buffer of
// min((nalSize + 1500) rounded down to a multiple of 16, 100,000) bytes replaces it. False when
// the need is too large or the allocation fails (capacity 0 then).
bool KemH264SliceContextEnsureCapacity(KemH264SliceContext* context, uint32_t nalSize);

// Current macroblock = mbIndex at column mbIndex mod widthInMbs, row mbIndex / widthInMbs; the
// 24 block-availability bytes follow from the macroblock's availability bits mbFlags (H.264
// 6.4.11.4); the four pattern bytes and the flag byte are cleared.
void KemH264SliceContextStartMb(KemH264SliceContext* context, uint32_t mbIndex, uint8_t mbFlags, uint32_t widthInMbs);

// Updates the macroblock availability bits (the low four of each byte) of a layer for a slice
// starting at firstMb: that macroblock loses every neighbour and is marked in sliceStartMap;
// the next macroblocks of its first row-width (up to widthInMbs − 1 of them, before mbCount and
// before the next slice start) lose top, top-right and top-left; when that run is complete and
// the macroblock below firstMb exists, the run's last macroblock regains top-right (when the
// slice does not start at column 0) and the macroblock below firstMb loses top-left (unless it
// starts a slice).
void KemH264MarkSliceStart(uint8_t* mbFlags, uint8_t* sliceStartMap, uint32_t firstMb, uint32_t widthInMbs,
                           uint32_t mbCount);

// The predicted intra 4 × 4 mode (H.264 8.3.1.1) of luma block `block` (8 × 8-quadrant order) of
// the macroblock whose record is `record` in a layer's record array: 2 when blockFlags lacks left
// or top availability, otherwise the smaller of the left and top neighbour blocks' modes, a block
// of a macroblock that is neither intra 4 × 4 nor intra 8 × 8 counting as 2.
uint8_t KemH264PredictIntra4x4Mode(const KemH264MbRecord* record, uint32_t block, uint32_t widthInMbs,
                                   uint8_t blockFlags);

// Statistics of the slice the thread is coding: the start time, and the time since then.
void KemH264SliceContextStartTiming(KemH264SliceContext* context);
void KemH264SliceContextStopTiming(KemH264SliceContext* context);
// Tests replace the clock (the record is copied; its context must outlive the slice context's use).
void KemH264SliceContextSetClock(KemH264SliceContext* context, const KemClock* clock);
