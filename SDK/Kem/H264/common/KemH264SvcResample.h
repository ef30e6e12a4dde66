// KemH264SvcResample: what inter-layer intra prediction needs around the up-sampling kernel:
// the resampling variables of a layer pair (reference-layer sample positions in sixteenths of a
// sample, kept per layer by the encoder and the decoder) and the per-macroblock driver that
// gathers the lower layer's samples under an enhancement macroblock, rebuilds the samples of
// lower-layer neighbours that may not be used for prediction, and runs the dyadic intra
// up-sampling kernel of KemH264CodecKernels.
//
// Only the dyadic ratio reaches the driver: the enhancement macroblock at (x, y) lies over
// quadrant (x mod 2, y mod 2) of the lower macroblock L at (x / 2, y / 2).
#pragma once

#include <cstdint>

struct KemH264MbRecord;
struct KemH264Picture;
struct KemH264SliceContext;

struct KemH264ResampleParams
{
    int32_t shiftX;
    int32_t shiftY;
    int32_t scaleX;
    int32_t scaleY;
    int32_t addX;
    int32_t addY;
    int32_t addXChroma;
    int32_t addYChroma;
    int32_t deltaX;
    int32_t deltaY;
    int32_t deltaXChroma;
    int32_t deltaYChroma;
};

// Fills params for an enhancement layer of scaledWidth × scaledHeight luma samples over a
// reference layer of refWidth × refHeight: shift 16 up to level 30, otherwise 31 minus the
// significant bits of the reference size; scale, add and delta terms of luma and chroma (the
// chroma terms from the luma sizes and shift, with the reference layer's chroma phases refPhaseX
// and refPhaseY and the layer's own phaseX and phaseY). A position x of the enhancement layer
// maps to ((x × scale + add) >> (shift − 4)) − delta sixteenths of a reference sample. False,
// with the record zeroed, when a scaled size is 0 (nothing to map to).
bool KemH264SvcComputeResampleParams(KemH264ResampleParams* params, uint32_t levelIdc, uint32_t scaledWidth,
                                     uint32_t scaledHeight, uint32_t refWidth, uint32_t refHeight, int32_t refPhaseX,
                                     int32_t refPhaseY, int32_t phaseX, int32_t phaseY);

// Lower-layer macroblocks whose samples border the quadrant being up-sampled, seen from the
// quadrant as if it were the top-left one (the other quadrants are its mirror images).
enum : uint32_t
{
    KemH264ResampleSide = 1,        // the horizontal neighbour: left of the top-left quadrant
    KemH264ResampleVertical = 2,    // above the top-left quadrant
    KemH264ResampleCorner = 4,      // across the quadrant's outer corner
    KemH264ResampleFarVertical = 8, // beyond the vertical neighbour on the far side (top-right)
    KemH264ResampleFarSide = 16     // beyond the side neighbour on the far side (bottom-left)
};

// Rebuilds in place the samples of the unusable neighbours of one quadrant inside a gathered
// work array (stride `stride`): the quadrant of size n × n (8 luma, 4 chroma) with a margin of
// m samples (2 luma, 1 chroma) starts at (qx0, qy0) in the array; mirrorX / mirrorY mirror the
// neighbourhood (a quadrant in the second half of L). usable holds KemH264Resample* bits. The
// array must hold n + 2m + m samples beyond the quadrant's start on the inner side. Samples of
// usable neighbours and of L are never changed.
void KemH264SvcConstructUnavailable(uint8_t* work, int32_t stride, int32_t qx0, int32_t qy0, int32_t n, int32_t m,
                                    bool mirrorX, bool mirrorY, uint32_t usable);

// Up-samples the lower layer under the slice context's current macroblock (mbColumn, mbRow) into
// sliceContext->intraUpsample (16 × 16 luma, 8 × 8 U and V). lowerPicture is the lower layer's
// bordered reconstruction, lowerRecords its macroblock records (lowerWidthInMbs ×
// lowerHeightInMbs); constrained is the slice's constrained_intra_resampling_flag: an intra
// neighbour of another slice then counts as unusable. False, with nothing written, when the
// macroblock lies outside the lower layer or the picture has no border to read the margin from.
bool KemH264SvcUpsampleIntraMb(const KemH264Picture* lowerPicture, const KemH264MbRecord* lowerRecords,
                               uint32_t lowerWidthInMbs, uint32_t lowerHeightInMbs, KemH264SliceContext* sliceContext,
                               bool constrained);
