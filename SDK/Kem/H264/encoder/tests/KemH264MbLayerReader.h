// Reads back a run of CAVLC or CABAC macroblocks with the decoder's macroblock parser, one at a
// time, keeping each macroblock's record and levels.
#pragma once

#include <cstdint>
#include <vector>

#include "H264/common/KemH264MbRecord.h"

struct ReadMbLayer
{
    KemH264MbRecord record;
    bool skipped;
    int16_t lumaDc[16];     // stride 4
    int16_t luma[256];      // stride 16
    int16_t chromaDc[2][4]; // stride 2
    int16_t chroma[2][64];  // stride 8
};

struct MbLayerReadSettings
{
    uint32_t sliceType; // 0 P, 2 I, 10 EP, 12 EI
    uint32_t sliceQp;
    uint32_t numRefIdxActiveMinus1;
    bool transform8x8Mode;
    bool enhancement; // Annex G syntax with every adaptive flag set and a base layer
    uint8_t scanIdxStart;
    uint8_t scanIdxEnd;
    uint32_t widthInMbs;
    uint32_t heightInMbs;
};

// Parses `count` macroblocks from firstMb on, from bit 0 of data (mb_skip_run before each coded macroblock of a
// P slice) with availability[mb] as each one's neighbour bits; presetKinds (or null) are the
// kinds an inter-layer derivation gave the records before parsing. *bitsRead gets the bits
// parsed. False when a macroblock fails.
bool ReadMbLayers(const MbLayerReadSettings& settings, const std::vector<uint8_t>& data, const uint8_t* availability,
                  const uint16_t* presetKinds, uint32_t firstMb, uint32_t count, std::vector<ReadMbLayer>* out,
                  uint32_t* bitsRead);

// The same for the slice data of a CABAC slice from bit 0 of data (byte-aligned: no alignment
// bits): mb_skip_flag in P slices, each macroblock, end_of_slice_flag after it, 0 for all but
// the last of the `count` macroblocks. Contexts are initialised for settings.sliceType and
// sliceQp with cabac_init_idc cabacInitIdc. False when a macroblock fails or a flag differs.
bool ReadMbLayersCabac(const MbLayerReadSettings& settings, uint32_t cabacInitIdc, const std::vector<uint8_t>& data,
                       const uint8_t* availability, const uint16_t* presetKinds, uint32_t firstMb, uint32_t count,
                       std::vector<ReadMbLayer>* out);
