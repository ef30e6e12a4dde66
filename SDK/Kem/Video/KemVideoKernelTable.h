// KemVideoKernelTable: the process-wide table through which every pixel and block loop
// of the video code is called (conversion, plane copy, mirror and rotation, down-scaling,
// plane filters, the codec's block sums, copies and residual arithmetic, the encoder's
// macroblock pre-filters, polyphase scaling). Every slot holds its portable kernel from
// program load; KemVideoCommonInitializeKernels then overwrites selected slots with the
// vector kernels of the running processor. The portable kernel of a slot defines its
// result. Written only during start-up (or by the test hook), read without locks after.
//
// Argument conventions: widths, heights, strides and angles are int32_t; strides are in
// bytes except for 16-bit blocks, whose strides count elements. A negative height given
// to a packed-to-planar conversion reads the packed source bottom-up. Kernels keep no
// state, never allocate and never fail.
#pragma once

#include <cstdint>

struct KemMacroblockCompareParams; // the encoder's comparison thresholds (macroblock pre-filters)

// --- slot types -----------------------------------------------------------------------
// (src, srcStride, dst, dstStride, width, height)
typedef void (*KemVideoPlaneFunc)(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                                  int32_t width, int32_t height);
// (src, srcStride, dstA, dstAStride, dstB, dstBStride, width in pairs, height)
typedef void (*KemVideoSplitFunc)(const uint8_t* src, int32_t srcStride, uint8_t* dstA, int32_t dstAStride,
                                  uint8_t* dstB, int32_t dstBStride, int32_t width, int32_t height);
// (src, srcStride, dst, dstStride, source width, source height, angle 0/90/180/270)
typedef void (*KemVideoRotateFunc)(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                                   int32_t width, int32_t height, int32_t angle);
typedef void (*KemVideoSplitRotateFunc)(const uint8_t* src, int32_t srcStride, uint8_t* dstA,
                                        int32_t dstAStride, uint8_t* dstB, int32_t dstBStride, int32_t width,
                                        int32_t height, int32_t angle);
// Packed or semi-planar source to 4:2:0.
typedef void (*KemVideoToI420Func)(uint8_t* dstY, int32_t dstYStride, uint8_t* dstU, int32_t dstUStride,
                                   uint8_t* dstV, int32_t dstVStride, const uint8_t* src, int32_t srcStride,
                                   int32_t width, int32_t height);
typedef void (*KemVideoToI420RotateFunc)(uint8_t* dstY, int32_t dstYStride, uint8_t* dstU, int32_t dstUStride,
                                         uint8_t* dstV, int32_t dstVStride, const uint8_t* src,
                                         int32_t srcStride, int32_t width, int32_t height, int32_t angle);
// 4:2:0 to a packed layout; ditherLevel 0 (none) to 3.
typedef void (*KemVideoFromI420Func)(const uint8_t* srcY, int32_t srcYStride, const uint8_t* srcU,
                                     int32_t srcUStride, const uint8_t* srcV, int32_t srcVStride,
                                     uint8_t* dst, int32_t dstStride, int32_t width, int32_t height,
                                     int32_t ditherLevel);
// In-place upside-down turn of the three planes.
typedef void (*KemVideoFlipI420Func)(uint8_t* y, int32_t yStride, uint8_t* u, int32_t uStride, uint8_t* v,
                                     int32_t vStride, int32_t width, int32_t height);

// Block sums → unsigned sum.
typedef uint32_t (*KemVideoBlockSumFunc)(const uint8_t* a, int32_t aStride, const uint8_t* b,
                                         int32_t bStride);
typedef uint32_t (*KemVideoSadResidualFunc)(const uint8_t* cur, int32_t curStride, const uint8_t* pred,
                                            int32_t predStride, const int16_t* residual,
                                            int32_t residualStride);
typedef void (*KemVideoBlockCopyFunc)(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride);
typedef void (*KemVideoCoeffCopyFunc)(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride);
typedef void (*KemVideoBlockDiffFunc)(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride,
                                      int16_t* out, int32_t outStride);
typedef void (*KemVideoBlockDiffResidualFunc)(const uint8_t* a, int32_t aStride, const uint8_t* b,
                                              int32_t bStride, const int16_t* r, int32_t rStride,
                                              int16_t* out, int32_t outStride);
typedef void (*KemVideoAddClipFunc)(const uint8_t* pred, int32_t predStride, const int16_t* residual,
                                    int32_t residualStride, uint8_t* out, int32_t outStride);
typedef void (*KemVideoAddCoeffFunc)(const int16_t* a, int32_t aStride, const int16_t* b, int32_t bStride,
                                     int16_t* out, int32_t outStride);

// Down-scaling (sizes are the destination's).
typedef void (*KemVideoDownscaleEdgeFunc)(const uint8_t* src, int32_t srcStride, uint8_t* dst,
                                          int32_t dstStride, int32_t dstWidth, int32_t dstHeight,
                                          int32_t hasRowAbove, int32_t hasRowBelow);
typedef void (*KemVideoDownscaleFunc)(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                                      int32_t dstWidth, int32_t dstHeight);
typedef void (*KemVideoDownscaleScratchFunc)(const uint8_t* src, int32_t srcStride, uint8_t* dst,
                                             int32_t dstStride, uint8_t* scratch, int32_t dstWidth,
                                             int32_t dstHeight);
// Plane filters.
typedef void (*KemVideoSmoothFunc)(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height,
                                   uint8_t* dst, int32_t dstStride, int32_t hasRowAbove, int32_t hasRowBelow);
typedef void (*KemVideoBlurFunc)(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height,
                                 uint8_t* dst, int32_t dstStride, int32_t ignored, int32_t hasColumnsLeft,
                                 int32_t hasColumnsRight, int32_t hasRowsAbove, int32_t hasRowsBelow,
                                 int32_t weight);
typedef void (*KemVideoSharpenFunc)(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height,
                                    uint8_t* scratch, int32_t scratchStride, uint8_t* dst, int32_t dstStride,
                                    int32_t shift);
// Macroblock pre-filters (16 × 16 luma, 8 × 8 chroma).
typedef void (*KemVideoWeightBlockFunc)(const uint8_t* src, int32_t srcStride, uint8_t* dst,
                                        int32_t dstStride, uint8_t lo, uint8_t hi, uint8_t offset,
                                        uint8_t weight);
typedef uint8_t (*KemVideoCompareMacroblockFunc)(
    const KemMacroblockCompareParams* params, const uint8_t* curY, const uint8_t* curU, const uint8_t* curV,
    int32_t curYStride, int32_t curChromaStride, const uint8_t* refY, const uint8_t* refU,
    const uint8_t* refV, int32_t refYStride, int32_t refChromaStride, uint8_t* outY, uint8_t* outU,
    uint8_t* outV, int32_t outYStride, int32_t outChromaStride, uint32_t* dcDifferenceOut, uint8_t lo,
    uint8_t hi, uint8_t offset, uint8_t weight, uint8_t* scratch);
typedef void (*KemVideoSnapToReferenceFunc)(int32_t threshold, const uint8_t* curY, const uint8_t* curU,
                                            const uint8_t* curV, int32_t curYStride, int32_t curChromaStride,
                                            const uint8_t* refY, const uint8_t* refU, const uint8_t* refV,
                                            int32_t refYStride, int32_t refChromaStride, uint8_t* outY,
                                            uint8_t* outU, uint8_t* outV, int32_t outYStride,
                                            int32_t outChromaStride, int32_t planeFlags);
// Polyphase scaling: coefficient rows of 8 (8-tap) or 4 (4-tap) signed bytes, one row per phase.
typedef void (*KemVideoScaleRowsFunc)(const uint8_t* src, int32_t srcStride, int32_t srcWidth, int32_t rows,
                                      uint8_t* dst, int32_t dstStride, int32_t dstWidth,
                                      const int8_t* coefficients, int32_t phaseCount, int32_t rounding,
                                      int32_t shift);
typedef void (*KemVideoScaleColumnsFunc)(const uint8_t* src, int32_t srcStride, int32_t width,
                                         int32_t srcHeight, uint8_t* dst, int32_t dstStride,
                                         int32_t dstHeight, const int8_t* coefficients, int32_t phaseCount,
                                         int32_t rounding, int32_t shift);

// The 74 slots, in their fixed order (the comments give the slot numbers).
struct KemVideoKernelTable
{
    KemVideoPlaneFunc copyPlane;                            // 0
    KemVideoPlaneFunc averageRowPairs;                      // 1: height counts output rows
    KemVideoSplitFunc splitUv;                              // 2
    KemVideoPlaneFunc mirrorPlane;                          // 3
    KemVideoSplitFunc splitUvMirror;                        // 4
    KemVideoRotateFunc rotatePlane;                         // 5
    KemVideoSplitRotateFunc splitUvRotate;                  // 6
    KemVideoToI420Func abgrToI420;                          // 7
    KemVideoFromI420Func i420ToAbgr;                        // 8
    KemVideoToI420Func argbToI420;                          // 9
    KemVideoFromI420Func i420ToArgb;                        // 10
    KemVideoToI420Func bgraToI420Bt709;                     // 11
    KemVideoFromI420Func i420ToBgraBt709;                   // 12
    KemVideoToI420Func bgraToI420;                          // 13
    KemVideoFromI420Func i420ToBgra;                        // 14
    KemVideoToI420Func rgbaToI420;                          // 15
    KemVideoFromI420Func i420ToRgba;                        // 16
    KemVideoToI420Func rgb24ToI420;                         // 17
    KemVideoToI420Func bgr24ToI420;                         // 18
    KemVideoToI420Func yuyvToI420;                          // 19
    KemVideoFromI420Func i420ToYuyv;                        // 20
    KemVideoToI420Func uyvyToI420;                          // 21
    KemVideoFromI420Func i420ToUyvy;                        // 22
    KemVideoToI420Func yuv2ToI420;                          // 23
    KemVideoToI420Func m420ToI420;                          // 24
    KemVideoFlipI420Func flipI420;                          // 25
    KemVideoToI420RotateFunc yuyvToI420Rotate;              // 26
    KemVideoToI420RotateFunc uyvyToI420Rotate;              // 27
    KemVideoBlockSumFunc sad4x4;                            // 28
    KemVideoBlockSumFunc sad8x4;                            // 29
    KemVideoBlockSumFunc sad4x8;                            // 30
    KemVideoBlockSumFunc sad8x8;                            // 31
    KemVideoBlockSumFunc sad8x16;                           // 32
    KemVideoBlockSumFunc sad16x8;                           // 33
    KemVideoBlockSumFunc sad16x16;                          // 34
    KemVideoSadResidualFunc sadWithResidual16x16;           // 35
    KemVideoBlockSumFunc ssd4x4;                            // 36
    KemVideoBlockSumFunc ssd8x8;                            // 37
    KemVideoBlockSumFunc ssd16x16;                          // 38
    KemVideoBlockCopyFunc copy4x4;                          // 39
    KemVideoBlockCopyFunc copy8x4;                          // 40
    KemVideoBlockCopyFunc copy4x8;                          // 41
    KemVideoBlockCopyFunc copy8x8;                          // 42
    KemVideoBlockCopyFunc copy16x8;                         // 43
    KemVideoBlockCopyFunc copy8x16;                         // 44
    KemVideoBlockCopyFunc copy16x16;                        // 45
    KemVideoCoeffCopyFunc copyCoeff4x4;                     // 46
    KemVideoCoeffCopyFunc copyCoeff8x8;                     // 47
    KemVideoCoeffCopyFunc copyCoeff16x16;                   // 48
    KemVideoBlockDiffFunc diff4x4;                          // 49
    KemVideoBlockDiffFunc diff8x8;                          // 50
    KemVideoBlockDiffResidualFunc diffMinusResidual4x4;     // 51
    KemVideoAddClipFunc addClip4x4;                         // 52
    KemVideoAddClipFunc addClip8x8;                         // 53
    KemVideoAddClipFunc addClip16x16;                       // 54
    KemVideoAddCoeffFunc addCoeff4x4;                       // 55
    KemVideoAddCoeffFunc addCoeff8x8;                       // 56
    KemVideoAddCoeffFunc addCoeff16x16;                     // 57
    KemVideoDownscaleEdgeFunc downscale2Filtered;           // 58
    KemVideoDownscaleFunc downscale2Box;                    // 59
    KemVideoDownscaleScratchFunc downscale4;                // 60: scratch of dstHeight × 4·dstWidth bytes
    KemVideoDownscaleFunc downscale4To3;                    // 61
    KemVideoSmoothFunc smoothPlane;                         // 62
    KemVideoSmoothFunc smooth3x3;                           // 63
    KemVideoBlurFunc blur5x5;                               // 64
    KemVideoSharpenFunc sharpen;                            // 65
    KemVideoWeightBlockFunc weightBlock16x16;               // 66
    KemVideoCompareMacroblockFunc compareMacroblock;        // 67
    KemVideoCompareMacroblockFunc temporalFilterMacroblock; // 68
    KemVideoSnapToReferenceFunc snapToReference;            // 69
    KemVideoScaleRowsFunc scaleRows8Tap;                    // 70
    KemVideoScaleColumnsFunc scaleColumns8Tap;              // 71
    KemVideoScaleRowsFunc scaleRows4Tap;                    // 72
    KemVideoScaleColumnsFunc scaleColumns4Tap;              // 73
};

enum : int32_t
{
    KemVideoKernelSlotCount = 74
};
static_assert(sizeof(KemVideoKernelTable) == KemVideoKernelSlotCount * sizeof(void (*)()),
              "the kernel table is exactly its 74 function pointers");

// The process-wide table every video kernel is called through (kernels.sad8x8(a, as, b, bs)).
extern KemVideoKernelTable KemVideoKernels;

// Processor tiers in installation order; a later tier overwrites an earlier one's slots.
enum KemVideoKernelTier
{
    KemVideoKernelTierPortable = 0,
    KemVideoKernelTierSse = 1,   // CPUID leaf 1 EDX bit 25
    KemVideoKernelTierSse2 = 2,  // EDX bit 26
    KemVideoKernelTierSsse3 = 3, // ECX bit 9
    KemVideoKernelTierAvx2 = 4,  // leaf 7 EBX bit 5, with the 256-bit registers saved by the system
    KemVideoKernelTierCount = 5
};

// Installs the vector kernels the running processor supports into KemVideoKernels and
// KemVideoBilinearKernels. Run as
// the last step of the video module's start-up; running it again writes the same values.
void KemVideoCommonInitializeKernels();

// True when the running processor offers the tier (the portable tier always).
bool KemVideoKernelTierAvailable(KemVideoKernelTier tier);

// Fills a table with the portable kernels, then installs every tier up to and including
// maxTier that the processor offers (each tier tested on its own feature, as at start-up).
// Used by the start-up, the checker (one table per tier) and the test hook below.
void KemVideoKernelTableLoad(KemVideoKernelTable* table, KemVideoKernelTier maxTier);

// Test hook: rewrites KemVideoKernels (and the bilinear scaler's KemVideoBilinearKernels) as
// if the processor offered no tier above maxTier
// (KemVideoKernelTierPortable forces the portable kernels everywhere). Not for use while
// other threads run kernels.
void KemVideoKernelTableForceTier(KemVideoKernelTier maxTier);

// Fills slots 58 to 69 (down-scaling, plane filters, macroblock pre-filters) with their
// portable kernels; called by KemVideoKernelTableLoad after it has filled the other slots.
void KemVideoKernelTableLoadPortableFilters(KemVideoKernelTable* table);
