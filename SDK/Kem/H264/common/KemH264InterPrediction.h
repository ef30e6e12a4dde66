// KemH264InterPrediction: the decoder's inter prediction of one P macroblock. Every partition
// fetches the block of its list-0 reference that its vector points to, luma interpolated to
// quarter samples and chroma to eighth samples through the codec kernel table, and explicit
// weighted prediction is applied per 8 × 8 quadrant when the PPS asks for it. A coded
// macroblock is predicted into the slice context's prediction buffers (reconstruction adds the
// residual there); a P_Skip macroblock straight into the picture being reconstructed.
//
// Vectors are clamped per macroblock column and row so that no block starts more than 18
// samples before or 2 samples beyond the picture: with the six-tap filter every read stays in
// the 32-sample luma (16-sample chroma) border of the reference pictures, so the kernels need
// no boundary tests, and a block wholly outside the picture gives the same samples as the
// standard's clipped coordinates would. The macroblock record's vectors are left as they are.
#pragma once

#include <cstdint>

#include "H264/common/KemH264CodecKernels.h"

struct KemH264MbRecord;
struct KemH264Picture;
struct KemH264SliceContext;

// What inter prediction needs of the layer being decoded: the picture under reconstruction
// and the four clamp tables (per macroblock column for x, per row for y, quarter samples).
struct KemH264InterPredLayer
{
    KemH264Picture* picture;
    const int32_t* mvMinX;
    const int32_t* mvMaxX;
    const int32_t* mvMinY;
    const int32_t* mvMaxY;
};

// Clamp table of one direction over `size` luma samples and mbCount macroblocks: minimum
// −64i − 72 and maximum 4·size − 64i + 8 for macroblock i.
void KemH264MvClampTableCompute(int32_t* minVector, int32_t* maxVector, uint32_t mbCount, uint32_t size);

// Copies a width × height block: the size-specialised copy kernels for 4x4, 8x4, 4x8, 8x8,
// 16x8, 8x16 and 16x16, the generic plane copy otherwise.
void KemH264CopyBlock(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                      int32_t height);

// Luma prediction of a block from the reference plane at the block's own position: moved by
// (mv >> 2) samples, interpolated with the fractions (mv & 3), or copied when both are zero.
void KemH264PredictLumaBlock(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t mvx,
                             int32_t mvy, int32_t width, int32_t height);

// Predicts every partition of the P macroblock `mb` (mbTypeCode 0 to 4 or 9, sub-types 0 to 3)
// from the context's reference list 0, at the context's macroblock column and row. P_Skip
// writes into layer->picture at the record's offsets and sets the record's kind to P_Skip;
// other types write context->prediction and context->chromaPrediction. Returns 0; 33 "Invalid
// bitstream" when a partition's reference index is not below the list's length (or names no
// picture); 54 for an mb_type or sub_mb_type it does not know. Partitions predicted before a
// failure stay in the destination.
uint32_t KemH264PredictInterMacroblock(const KemH264InterPredLayer* layer, KemH264SliceContext* context,
                                       KemH264MbRecord* mb);
// The same prediction written straight into layer->picture at the record's offsets for every
// mb_type (a P_Skip's kind set as above), for a caller that adds the residual there.
uint32_t KemH264PredictInterMacroblockInPicture(const KemH264InterPredLayer* layer, KemH264SliceContext* context,
                                                KemH264MbRecord* mb);

// Explicit weighted prediction in place: each 8 × 8 luma quadrant, and its 4 × 4 block of
// both chroma planes, with the weights of that quadrant's reference index. A reference whose
// weight is 2^logWD with offset 0 (its flag not set in the slice header) leaves its quadrants
// as they are, which is what the weighting formula gives for it.
void KemH264WeightInterMacroblock(const KemH264WeightTable* weights, const uint8_t refIdx[4], uint8_t* luma,
                                  int32_t lumaStride, uint8_t* cb, uint8_t* cr, int32_t chromaStride);
