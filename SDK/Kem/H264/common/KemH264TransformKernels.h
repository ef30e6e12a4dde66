// KemH264TransformKernels: the residual path of the codec. The encoder's forward transforms
// and dead-zone quantisers (the exact counterparts of the standard's inverse transforms, with
// the standard's quantisation multipliers), and the dequantisers and inverse transforms that
// the encoder's reconstruction and the decoder share (H.264 clause 8.5 with flat scaling
// matrices). The C functions below are the portable kernels of slots 8 to 16 and 24 to 26 of
// KemH264CodecKernels; callers go through the table.
//
// Coefficients and levels are signed 16-bit, strides count 16-bit elements; source and
// destination may be the same array. qP is 0 … 51, isIntra 0 or 1.
//
// Result word of a quantiser: the number of non-zero output levels (up to 16, or 64 for an
// 8 × 8 block) in bits 0 to 6, and bit 7 set when the level at position 0 (the DC) is non-zero.
#pragma once

#include <cstdint>

enum : uint32_t
{
    KemH264QuantCountMask = 0x7F,
    KemH264QuantFirstNonZero = 0x80
};

// Quantisation multipliers MF(m, i, j), m = qP mod 6, in raster order: 16 values for 4 × 4,
// 64 for 8 × 8.
const int32_t* KemH264QuantMf4x4(int32_t m);
const int16_t* KemH264QuantMf8x8(int32_t m);
// 4 × 4 dequantisation factors normAdjust4x4(qP mod 6, i, j) × 2^(qP / 6), raster order.
const int16_t* KemH264Dequant4x4(int32_t qP);
// normAdjust8x8(m, i, j) of the flat 8 × 8 scaling, raster order.
const int16_t* KemH264NormAdjust8x8(int32_t m);

// Slot 8: forward 4 × 4 core transform Cf X Cfᵀ, columns first then rows, in 16-bit arithmetic.
void KemH264ForwardTransform4x4C(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride);
// Slot 10: forward 8 × 8 integer transform, rows first then columns, 32-bit intermediates.
void KemH264ForwardTransform8x8C(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride);
// Slot 9: level = sign(x) × ((|x| × MF + f) >> (15 + qP / 6)), f = 2^(15 + qP / 6) / 3 (intra) or / 6.
void KemH264Quantize4x4C(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride, int32_t qP,
                         int32_t isIntra, uint32_t* result);
// Slot 11: the same with the 8 × 8 multipliers, shift 16 + qP / 6 and f = 2^(16 + qP / 6) / 3 or / 6.
void KemH264Quantize8x8C(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride, int32_t qP,
                         int32_t isIntra, uint32_t* result);
// Slot 12: Intra 16 × 16 DC levels, (|x| × MF(m, 0, 0) + 2 × (2^(15 + qP / 6) / 3)) >> (16 + qP / 6).
void KemH264QuantizeLumaDc4x4C(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride, int32_t qP,
                               uint32_t* result);
// Slot 13: chroma DC levels of one plane (2 × 2 in raster order), (|x| × MF(m, 0, 0) + 2f) >> (16 + qP / 6).
void KemH264QuantizeChromaDc2x2C(const int16_t* src, int16_t* dst, int32_t qP, int32_t isIntra, uint32_t* result);
// Slot 14: dst = src × KemH264Dequant4x4[qP], keeping the low 16 bits of the product.
void KemH264Dequantize4x4C(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride, int32_t qP);
// Slot 16: dst = (src × (normAdjust8x8(qP mod 6) << (qP / 6)) + 2) >> 2, low 16 bits kept.
void KemH264Dequantize8x8C(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride, int32_t qP);
// Slot 15: the 8 × 8 inverse transform of clause 8.5.13.2 with the final (x + 32) >> 6; writes
// the residual (the prediction is not added).
void KemH264InverseTransform8x8C(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride);
// Slot 24: transforms and quantises in place the 16 luma 4 × 4 blocks of a macroblock held as
// four 8 × 8 quadrants of 64 values (row stride 8), quadrant order; *codedQuadrants gets bit k
// set exactly when quadrant k holds a non-zero level.
void KemH264TransformQuantizeLuma16x16C(int16_t* blocks, int32_t qP, int32_t isIntra, uint8_t* codedQuadrants);
// Slot 25: transforms and quantises in place the four Cb blocks (16 values each, stride 4) and
// the four Cr blocks after them; *uAc (*vAc) becomes 2 when a level outside position 0 of any
// block of the plane is non-zero, else 0.
void KemH264TransformQuantizeChromaC(int16_t* blocks, int32_t qP, int32_t isIntra, uint8_t* uAc, uint8_t* vAc);
// Slot 26: zeroes the four Cb (then the four Cr) DC levels when their absolute values add up to
// at most 1; when both groups were zeroed, *chromaFlag becomes 0.
void KemH264DropSmallChromaDcC(int16_t* dcLevels, uint8_t* chromaFlag);

// The 4 × 4 inverse transform of clause 8.5.12.2 with the final (x + 32) >> 6: rows first (the
// standard's order) or columns first (for coefficient blocks stored transposed: the result is
// then the transposed residual). Chosen per slice context (KemH264SliceContextSelectInverseTransform).
void KemH264InvTransform4x4(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride);
void KemH264InvTransform4x4ColumnsFirst(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride);
