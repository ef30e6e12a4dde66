// KemH264EncCavlc: the CAVLC writer of one residual block (residual_block_cavlc( ) with the
// code tables of H.264 clause 9.2): coeff_token, trailing-one signs, levels with the adaptive
// suffix length and the level_prefix escape, total_zeros and run_before.
#pragma once

#include <cstdint>

struct KemH264Bitstream;

// coeff_token classes: 0 for 0 <= nC < 2, 1 for 2 <= nC < 4, 2 for 4 <= nC < 8, 3 for nC >= 8,
// 4 for chroma DC (nC = −1).
uint32_t KemH264CavlcTokenClass(int32_t nC);

// Code tables (coeff_token is KemH264CoeffTokenCode), each entry (length << 8) | value, the value written most significant bit first
// in `length` bits; a length of 0 marks a combination that has no code.
// total_zeros of 4 × 4 blocks by TotalCoeff 1 … 15 (index TotalCoeff − 1) and total_zeros.
extern const uint16_t KemH264CavlcTotalZeros[15][16];
// total_zeros of chroma DC by TotalCoeff 1 … 3 and total_zeros.
extern const uint16_t KemH264CavlcTotalZerosChromaDc[3][4];
// run_before by min(zerosLeft, 7) − 1 and run_before.
extern const uint16_t KemH264CavlcRunBefore[7][15];

// Writes the block whose levels are level(x, y) = levels[y × stride + x], scan positions
// first … last (0 … 15 for a 4 × 4 block, 1 … 15 for an AC block, 0 … 3 for chroma DC; the scan
// is the 2 × 2 one when last is below 4, the 4 × 4 zig-zag otherwise, and with transform8x8 the
// positions 4i + block8x8 of the 8 × 8 zig-zag, i = 0 … 15, for 4 × 4 block `block8x8` of an 8 × 8
// block), with the coeff_token class of its nC. Stores TotalCoeff in *totalCoeff and returns the
// bits written. Bits go through the bit writer, which never stores past its capacity. A last
// above 15 counts as 15 and block8x8 as block8x8 modulo 4.
uint32_t KemH264EncWriteResidualCavlc(KemH264Bitstream* bs, const int16_t* levels, int32_t stride, uint32_t first,
                                      uint32_t last, uint32_t tokenClass, uint8_t* totalCoeff, bool transform8x8,
                                      uint32_t block8x8);
