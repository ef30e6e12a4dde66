// KemH264Hme: the encoder's hierarchical motion estimation. Before the macroblocks of a P
// picture are coded, a coarse search runs on down-scaled copies of the current picture and of
// the first reference: 4 × 4 blocks of the coarsest level (half resolution with one level,
// quarter resolution with two, halving again per further level), only on a sparse grid of
// blocks, the other blocks filled from their grid neighbours; every finer level down to the
// quarter-resolution one takes its coarser block's vector doubled. It leaves one vector per
// 8 × 8 quadrant in the macroblock records, where the motion search takes them as start
// candidates. Block differences go through the motion-search context's kernel table.
//
// Level 0 is half the picture resolution: one 4 × 4 block per 8 × 8 quadrant of a macroblock;
// each further level halves width and height again. Reduced pictures form chains through the
// picture's pyramid links: links[KEM_H264_PYRAMID_LOWER] is the next lower (smaller) level,
// links[KEM_H264_PYRAMID_HIGHER] the next higher one.
//
// Concurrency: slice threads run KemH264HmeSearch on disjoint macroblock ranges at the same
// time; a thread reads only vectors of blocks in its own range that it wrote before (a block of
// level 1 or coarser belongs to the macroblock at its top-left sample). Finish runs after every
// range has been searched (ranges may again run at once): it reads only the searched level's
// grid blocks and writes only blocks its own macroblocks own.
#pragma once

#include <cstdint>

#include "H264/common/KemH264CodecKernels.h"
#include "H264/common/KemH264Dpb.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Picture.h"
#include "Os/KemAllocator.h"

struct KemH264HmeLevel
{
    uint32_t width; // in 4 × 4 blocks
    uint32_t height;
    uint32_t stepX; // sparse grid; 1 except on the last level
    uint32_t stepY;
    int32_t rangeX; // full-search half-ranges in samples of the level; 0 except on the last level
    int32_t rangeY;
    KemH264Mv* vectors; // per block, samples of this level
    uint8_t* excluded;  // non-zero: not searched (vector zero); the encoder fills it
    uint8_t* onGrid;
    uint32_t count; // width × height
    KemAllocator* allocator;
    int32_t qp;
    uint32_t kind;
    uint32_t lambda;
    uint32_t levelIndex;
    int32_t scale; // 2 for level 0, doubling per level
    int32_t* minX; // vector limits per block
    int32_t* maxX;
    int32_t* minY;
    int32_t* maxY;
    KemH264HmeLevel* finer;
    KemH264HmeLevel* coarser;
};

// What the search reads of the encoder's layer for one picture.
struct KemH264HmeFrame
{
    const KemH264Picture* current;   // level-0 picture of the current picture's chain
    const KemH264Picture* reference; // list-0 entry 0 at full size; its chain hangs below it
    KemH264MbRecord* records;        // the layer's macroblock records
    const uint8_t* analysisFlags;    // flag byte of the first macroblock's analysis record, or null
    uint32_t analysisStride;         // bytes from one macroblock's flag byte to the next
    uint32_t mbWidth;                // macroblock columns
};

// Builds count levels below level0 (level 0 is the given record) of width × height blocks at
// level 0, halving per level; the steps and ranges apply to the last level. 0, or 3 with
// nothing left allocated; 41 for a count of 0 or a zero step.
uint32_t KemH264HmeConstruct(KemH264HmeLevel* level0, uint32_t width, uint32_t height, uint32_t stepX, uint32_t stepY,
                             int32_t rangeX, int32_t rangeY, uint32_t count, KemAllocator* allocator);
// New settings: allocates missing levels (and their arrays), rewrites steps, ranges, links and
// the grid; 0, 3 or 41 as above (on 3 the levels already there are kept).
uint32_t KemH264HmeReconfigure(KemH264HmeLevel* level0, uint32_t stepX, uint32_t stepY, int32_t rangeX, int32_t rangeY,
                               uint32_t count);
// Frees every level's arrays and the records after level 0.
void KemH264HmeDestruct(KemH264HmeLevel* level0);
// qp = qpByKind[kind'] with kind' = kind & 3, 3 for kind 1; lambda from it; on every level.
void KemH264HmeSetQp(KemH264HmeLevel* level0, const int32_t qpByKind[4], uint32_t kind);
// Pass 1 over macroblocks firstMb … lastMb (raster order, inclusive): the coarsest level's grid
// blocks they own.
void KemH264HmeSearch(KemH264HmeLevel* level0, const KemH264HmeFrame* frame, uint32_t firstMb, uint32_t lastMb);
// Pass 2: fills off-grid blocks, projects down to level 0 and writes the vectors into the
// macroblock records.
void KemH264HmeFinish(KemH264HmeLevel* level0, const KemH264HmeFrame* frame, uint32_t firstMb, uint32_t lastMb);

// The current picture's chain: count unbordered pictures, the first width × height, halving.
// Null, nothing left allocated, on failure.
KemH264Picture* KemH264PyramidAlloc(uint32_t count, uint32_t width, uint32_t height, KemAlignedAllocator* allocator);
// Frees every picture of a chain (walking to its head first) and their records.
void KemH264PictureChainFree(KemH264Picture* picture, KemAlignedAllocator* allocator);
// count bordered levels with half-sample planes below every pool picture but the spare one;
// 0, or 3 with the levels built so far freed.
uint32_t KemH264DpbAllocPyramids(KemH264Dpb* store, uint32_t count, KemAlignedAllocator* allocator);
void KemH264DpbFreePyramids(KemH264Dpb* store);

// λ and the skip threshold by QP (0 … 51).
uint32_t KemH264LambdaForQp(int32_t qp);
uint32_t KemH264SkipThresholdForQp(int32_t qp);
