// KemH264EncMacroblock: the encoder's work record of the macroblock being coded, one per
// encoder thread: the candidate predictions, the residual / coefficient / level areas of the
// inter and the intra coding, the chroma and luma DC values, the base layer's residual for
// inter-layer residual prediction, the coded-block patterns and the inverse 4 × 4 transform the
// reconstruction uses. Also the tables the macroblock coders share: the Lagrange multipliers by
// QP and the zig-zag scans.
//
// Layouts: a luma area is four 8 × 8 quadrants of 64 values (rows of 8) in raster order of the
// quadrants; 4 × 4 block k (8 × 8-quadrant order) of quadrant q = k / 4 starts at 64q +
// 32 ((k / 2) mod 2) + 4 (k mod 2) with stride 8. A chroma area is the four Cb 4 × 4 blocks then
// the four Cr blocks, 16 consecutive values each (stride 4), raster order in the plane. Chroma DC
// values: 4 Cb then 4 Cr, raster order of the blocks.
#pragma once

#include <cstdint>

#include "H264/common/KemH264CodecKernels.h"

struct KemH264EncMacroblock
{
    uint8_t intra4x4Prediction[16][16];   // block k (quadrant order), rows of 4
    uint8_t interLumaPrediction[256];     // stride 16
    uint8_t interChromaPrediction[2][64]; // Cb, Cr; stride 8
    uint8_t intra16x16Prediction[256];    // stride 16
    uint8_t intraChromaPrediction[2][64];
    int16_t interLuma[256]; // residual, then coefficients, then levels
    int16_t interChroma[128];
    int16_t interChromaDc[8];
    int16_t intraLuma[256];
    int16_t intraChroma[128];
    int16_t intraChromaDc[8];
    int16_t lumaDc[16];                // intra 16 × 16 DC values, raster order of the blocks (stride 4)
    int16_t reconChromaDc[8];          // the DC values after the inverse 2 × 2 transform
    int16_t baseLumaResidual[256];     // the layer below's residual, stride 16
    int16_t baseChromaResidual[2][64]; // stride 8
    uint8_t interLumaPattern;          // bit q: quadrant q holds a level
    uint8_t chromaPattern;             // 0, 1 (DC levels only) or 2 (AC levels)
    uint8_t intraLumaPattern;
    uint8_t intraChromaPattern;
    uint8_t flagLayout; // 3 and above: an 8 × 8-transform macroblock's non-zero flags merged per quadrant
    uint8_t ownResidualNonZero[16]; // raster: 4 × 4 blocks whose own residual samples are not all zero
    KemH264CoeffBlockFunc inverseTransform4x4; // dequantised coefficients to residual, (x + 32) >> 6
};

// Lagrange multiplier by QP 0 … 51.
extern const uint8_t KemH264EncLambda[52];

// Zig-zag scans of frame macroblocks: raster position of scan position i.
extern const uint8_t KemH264ZigZag4x4[16];
extern const uint8_t KemH264ZigZag8x8[64];

// Offset in a luma area of 4 × 4 block k (quadrant order).
inline int32_t KemH264EncLumaBlockOffset(uint32_t k)
{
    return int32_t(64 * (k / 4) + 32 * ((k / 2) % 2) + 4 * (k % 2));
}

// Zeroes the record and installs the rows-first inverse 4 × 4 transform of the encoder kernel
// table.
void KemH264EncMacroblockInit(KemH264EncMacroblock* mb);
