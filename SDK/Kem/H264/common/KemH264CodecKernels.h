// KemH264CodecKernels: the process-wide table of the 30 sample and coefficient kernels that
// the H.264 encoder and decoder share (transforms, quantisation, dequantisation, deblocking,
// interpolation, weighted prediction, SVC up-sampling). The table is constant-initialised
// with the portable kernels, so it can be called before the codec module starts; the
// module's start-up (KemH264CodecCommonInitializeKernels) may only upgrade slots to vector
// forms of the running processor. Written only during start-up (or by the test hook below),
// read without locks afterwards.
//
// Argument conventions: samples are unsigned 8-bit with strides in bytes; coefficients,
// residuals and motion-vector components are signed 16-bit with strides counted in 16-bit
// elements. Kernels keep no state, never allocate and never fail; the portable kernel of a
// slot defines the result every other form must reproduce bit for bit.
#pragma once

#include <cstdint>

struct KemH264MbRecord;

// A motion vector in quarter luma samples (eighth chroma samples when read as chroma).
struct KemH264Mv
{
    int16_t x;
    int16_t y;
};

// Explicit weighted prediction parameters of a slice (pred_weight_table), indexed by the
// list-0 reference index. Chroma pairs are (Cb, Cr).
struct KemH264WeightTable
{
    uint16_t lumaLog2Denominator;
    uint16_t chromaLog2Denominator;
    int16_t lumaWeight[16];
    int16_t lumaOffset[16];
    int16_t chromaWeight[16][2];
    int16_t chromaOffset[16][2];
};

// Output of the intra up-sampling kernel for one enhancement macroblock: the 16 × 16 luma
// prediction (stride 16), the 8 × 8 Cb and Cr predictions (stride 8), and the kernel's
// 16-bit vertical intermediates (16 rows of 12 values) as scratch.
struct KemH264IntraUpsample
{
    uint8_t luma[16 * 16];
    uint8_t u[8 * 8];
    uint8_t v[8 * 8];
    int16_t intermediate[16 * 12];
};

// --- slot types ---------------------------------------------------------------------------
// flags[4 × blockRow + blockColumn] = 1 when the 4 × 4 block of a 16 × 16 array holds a non-zero value.
typedef void (*KemH264NonZeroBlocksFunc)(const int16_t* coefficients, int32_t stride, uint8_t* flags);
// The three half-sample planes of a region; rowBuffer: two rows of int16, `stride` apart, each
// usable from index -2 to width + 2 (see KemH264HalfSamplePlanesC).
typedef void (*KemH264HalfSamplePlanesFunc)(const uint8_t* src, uint8_t* h, uint8_t* v, uint8_t* c, int32_t stride,
                                            int32_t width, int32_t height, int16_t* rowBuffer);
typedef void (*KemH264WeightLumaFunc)(const KemH264WeightTable* weights, int32_t refIdx, uint8_t* block,
                                      int32_t stride);
typedef void (*KemH264WeightChromaFunc)(const KemH264WeightTable* weights, int32_t refIdx, uint8_t* cb, uint8_t* cr,
                                        int32_t stride);
typedef void (*KemH264UpscaleMvFunc)(KemH264Mv* out16, const KemH264Mv* in4);
// src, srcStride, dst, dstStride: 16-bit blocks (transforms, scaling, residual up-sampling).
typedef void (*KemH264CoeffBlockFunc)(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride);
typedef void (*KemH264UpsampleIntraFunc)(KemH264IntraUpsample* out, const uint8_t* luma, const uint8_t* u,
                                         const uint8_t* v);
// src, srcStride, dst, dstStride, qP, isIntra (0 or 1), result word.
typedef void (*KemH264QuantizeFunc)(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride, int32_t qP,
                                    int32_t isIntra, uint32_t* result);
typedef void (*KemH264QuantizeLumaDcFunc)(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride,
                                          int32_t qP, uint32_t* result);
typedef void (*KemH264QuantizeChromaDcFunc)(const int16_t* src, int16_t* dst, int32_t qP, int32_t isIntra,
                                            uint32_t* result);
typedef void (*KemH264DequantizeFunc)(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride,
                                      int32_t qP);
// Boundary strengths of the three inner edges of one direction (1 vertical, 0 horizontal).
typedef void (*KemH264InnerStrengthsFunc)(const KemH264MbRecord* mb, const uint8_t* blockTable,
                                          const uint8_t* partitionTable, const uint8_t* subBlockTable,
                                          int32_t direction, int32_t strengthMode, uint8_t* out12);
// samples, stride, alpha[2], beta[2], tc0 (16 luma / 8 chroma), bS[16].
typedef void (*KemH264EdgeFilterFunc)(uint8_t* samples, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                      const uint8_t* tc0, const uint8_t* bS);
// The chroma edges of both planes at once: u, v (the same position in each plane), their stride,
// then as KemH264EdgeFilterFunc (one set of thresholds, tC0 and strengths for both planes).
typedef void (*KemH264ChromaPairFilterFunc)(uint8_t* u, uint8_t* v, int32_t stride, const uint8_t* alpha,
                                            const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS);
// src at the block's integer position, srcStride, dst, dstStride, xFrac, yFrac, width, height.
typedef void (*KemH264InterpolateFunc)(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                                       int32_t xFrac, int32_t yFrac, int32_t width, int32_t height);
typedef void (*KemH264TransformQuantizeLumaFunc)(int16_t* blocks, int32_t qP, int32_t isIntra, uint8_t* codedQuadrants);
typedef void (*KemH264TransformQuantizeChromaFunc)(int16_t* blocks, int32_t qP, int32_t isIntra, uint8_t* uAc,
                                                   uint8_t* vAc);
typedef void (*KemH264DropSmallChromaDcFunc)(int16_t* dcLevels, uint8_t* chromaFlag);

// The 30 slots, in their fixed order (the comments give the slot numbers).
struct KemH264CodecKernelTable
{
    KemH264NonZeroBlocksFunc nonZeroBlocks4x4;                   // 0
    KemH264HalfSamplePlanesFunc halfSamplePlanes;                // 1
    KemH264WeightLumaFunc weightLuma8x8;                         // 2
    KemH264WeightChromaFunc weightChroma4x4;                     // 3
    KemH264UpscaleMvFunc upscaleMotionVectors;                   // 4
    KemH264CoeffBlockFunc upsampleResidual8;                     // 5: 4 × 4 to 8 × 8
    KemH264CoeffBlockFunc upsampleResidual16;                    // 6: 8 × 8 to 16 × 16
    KemH264UpsampleIntraFunc upsampleIntraDyadic;                // 7
    KemH264CoeffBlockFunc forwardTransform4x4;                   // 8
    KemH264QuantizeFunc quantize4x4;                             // 9
    KemH264CoeffBlockFunc forwardTransform8x8;                   // 10
    KemH264QuantizeFunc quantize8x8;                             // 11
    KemH264QuantizeLumaDcFunc quantizeLumaDc4x4;                 // 12
    KemH264QuantizeChromaDcFunc quantizeChromaDc2x2;             // 13
    KemH264DequantizeFunc dequantize4x4;                         // 14
    KemH264CoeffBlockFunc inverseTransform8x8;                   // 15
    KemH264DequantizeFunc dequantize8x8;                         // 16
    KemH264InnerStrengthsFunc innerEdgeStrengths;                // 17
    KemH264EdgeFilterFunc filterLumaVerticalEdges;               // 18
    KemH264EdgeFilterFunc filterChromaVerticalEdges;             // 19
    KemH264EdgeFilterFunc filterLumaHorizontalEdges;             // 20
    KemH264EdgeFilterFunc filterChromaHorizontalEdges;           // 21
    KemH264InterpolateFunc interpolateLuma;                      // 22
    KemH264InterpolateFunc interpolateChroma;                    // 23
    KemH264TransformQuantizeLumaFunc transformQuantizeLuma16x16; // 24
    KemH264TransformQuantizeChromaFunc transformQuantizeChroma;  // 25
    KemH264DropSmallChromaDcFunc dropSmallChromaDc;              // 26
    KemH264InterpolateFunc interpolateLumaWide;                  // 27: slot 22 for widths 16 and 8 only
    KemH264ChromaPairFilterFunc filterChromaVerticalEdgePairs;   // 28: slot 19 on U and V
    KemH264ChromaPairFilterFunc filterChromaHorizontalEdgePairs; // 29: slot 21 on U and V
};

enum : int32_t
{
    KemH264CodecKernelSlotCount = 30
};
static_assert(sizeof(KemH264CodecKernelTable) == KemH264CodecKernelSlotCount * sizeof(void (*)()),
              "the codec kernel table is exactly its 30 function pointers");

// The process-wide table every codec kernel is called through.
extern KemH264CodecKernelTable KemH264CodecKernels;

// Processor tiers in installation order. The SSE tier replaces slots 3 and 8, the SSE2 tier
// the other 28, the AVX2 tier (installed over the SSE2 one) slots 1, 23, 24 and 25, the hottest
// of the encoder, and 27, 28 and 29, the decoder's 16- and 8-wide luma interpolation and chroma
// edges of both planes; a tier with no vector kernels yet replaces nothing.
enum KemH264CodecKernelTier
{
    KemH264CodecKernelTierPortable = 0,
    KemH264CodecKernelTierSse = 1,  // CPUID leaf 1 EDX bit 25
    KemH264CodecKernelTierSse2 = 2, // EDX bit 26
    KemH264CodecKernelTierAvx2 = 3, // leaf 7 EBX bit 5, with the OS saving the YMM state (XCR0 bits 1, 2)
    KemH264CodecKernelTierCount = 4,
    KemH264CodecKernelTierHighest = KemH264CodecKernelTierCount - 1
};

// True when the processor has AVX2 and the operating system saves the YMM registers (CPUID
// leaf 1 ECX bits 27 and 28, XCR0 bits 1 and 2, leaf 7 EBX bit 5).
bool KemH264CpuHasAvx2();

// True when the running processor offers the tier (the portable tier always).
bool KemH264CodecKernelTierAvailable(KemH264CodecKernelTier tier);

// Fills a table with the portable kernels, then installs the kernels of every tier up to and
// including maxTier that the processor offers. Used by the start-up, the kernel checker (one
// table per tier) and the test hook below.
void KemH264CodecKernelTableLoad(KemH264CodecKernelTable* table, KemH264CodecKernelTier maxTier);

// Installs into a table the kernels of every tier up to and including maxTier that the
// processor offers, leaving every other slot as it is (never back to portable).
void KemH264CodecKernelTableInstall(KemH264CodecKernelTable* table, KemH264CodecKernelTier maxTier);

// The installation of KemH264CodecKernelTableInstall on given answers to the processor's
// feature tests (hasSse: CPUID leaf 1 EDX bit 25, hasSse2: bit 26, hasAvx2: AVX2 usable), so
// that a test can select for a processor it does not run on. Writes only the slots of the tiers
// offered, lower tiers first, so a slot two tiers share ends with the higher one's form.
void KemH264CodecKernelTableSelect(KemH264CodecKernelTable* table, bool hasSse, bool hasSse2, bool hasAvx2);

// The table as the constant initialisation leaves it: every slot portable.
const KemH264CodecKernelTable* KemH264CodecKernelTablePortable();

// Test hook: rewrites KemH264CodecKernels as if the processor offered no tier above maxTier.
// Not for use while other threads run kernels.
void KemH264CodecKernelTableForceTier(KemH264CodecKernelTier maxTier);
