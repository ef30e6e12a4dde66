// KemH264CoeffToken: the CAVLC coeff_token writer (H.264 9.2.1, Table 9-5) of the codec core.
// A coeff_token codes TotalCoeff (0 to 16, 0 to 4 for chroma DC) and TrailingOnes (0 to 3,
// at most TotalCoeff) of one residual block in one of five variable-length tables, chosen by
// the block's nC:
//   class 0: 0 <= nC < 2, class 1: 2 <= nC < 4, class 2: 4 <= nC < 8, class 3: 8 <= nC,
//   class 4: nC = -1 (4:2:0 chroma DC).
#pragma once

#include <cstdint>

#include "H264/common/KemH264Bitstream.h"

#define KEM_H264_COEFF_TOKEN_CLASSES 5

// The code of (tableClass, totalCoeff, trailingOnes): its length in bits (0 for a combination
// that has no code) and its value in the low bits of *code.
uint32_t KemH264CoeffTokenCode(uint32_t tableClass, uint32_t totalCoeff, uint32_t trailingOnes, uint32_t* code);

// The same codes as one table by class, TotalCoeff and TrailingOnes, each entry
// (length << 8) | value (length 0: no code).
struct KemH264CoeffTokenTable
{
    uint16_t entries[KEM_H264_COEFF_TOKEN_CLASSES][17][4];
};
extern const KemH264CoeffTokenTable KemH264CoeffTokenPacked;

// Writes the coeff_token of TotalCoeff and TrailingOnes in the class's table; returns its
// length, or 0, with nothing written, for a class above 4 or a combination without a code
// (TrailingOnes above 3 or above TotalCoeff, TotalCoeff above 16, or above 4 in class 4).
uint32_t KemH264BitstreamPutCoeffToken(uint32_t tableClass, uint32_t trailingOnes, KemH264Bitstream* bs,
                                       uint32_t totalCoeff);
