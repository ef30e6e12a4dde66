// KemLayoutTable: the constant grid layouts the tile-layout engine chooses from, per tile count
// 1 to 32. A candidate is a grid of gridWidth x gridHeight cells holding n square tiles that
// never overlap, listed largest first. fillFlag says the tiles cover every cell;
// normalAllowed / transposedAllowed say in which orientation the layout may be offered.
#pragma once

#include <cstdint>

#define KEM_LAYOUT_MAX_TILES 32

struct KemLayoutTile
{
    uint32_t x;
    uint32_t y;
    uint32_t size; // a square of size x size cells at (x, y)
};

struct KemLayoutCandidate
{
    uint32_t gridWidth;
    uint32_t gridHeight;
    uint8_t fillFlag;
    uint8_t normalAllowed;
    uint8_t transposedAllowed;
    uint8_t reserved;
    const KemLayoutTile* tiles; // n records
};

struct KemLayoutCandidateList
{
    const KemLayoutCandidate* candidates;
    uint32_t count;
};

// Indexed by the tile count; entry 0 is empty.
extern const KemLayoutCandidateList KemLayoutTable[KEM_LAYOUT_MAX_TILES + 1];
