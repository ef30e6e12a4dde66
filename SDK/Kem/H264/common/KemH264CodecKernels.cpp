/*
 * Holds the process-wide kernel table and fills its slots with the best forms the processor
 * offers. The table starts as a copy of a constant portable one. Installation turns a tier cap and
 * the processor's feature tests into three flags, and each flag set lets one tier overwrite its
 * own slots, lower tiers first. Loading resets a table to portable before installing, whereas
 * installing alone only overwrites. Nothing here locks, so the shared table must not be rewritten
 * while other threads call through it.
 */
#include "H264/common/KemH264CodecKernels.h"

#include "H264/common/KemH264DeblockKernels.h"
#include "H264/x86/KemH264DeblockKernelsSse2.h"
#include "H264/common/KemH264InterpolationKernels.h"
#include "H264/x86/KemH264KernelsSse.h"
#include "H264/x86/KemH264KernelsSse2.h"
#include "H264/x86/KemH264KernelsAvx2.h"
#include "H264/common/KemH264TransformKernels.h"
#include "H264/common/KemH264UpsampleKernels.h"
#include "Os/KemCpuInfo.h"

namespace
{
// Constant-initialised, so the table is complete before any code runs.
constexpr KemH264CodecKernelTable kPortable = {
    KemH264NonZeroBlocks4x4C,            // 0
    KemH264HalfSamplePlanesC,            // 1
    KemH264WeightLuma8x8C,               // 2
    KemH264WeightChroma4x4C,             // 3
    KemH264UpscaleMotionVectorsC,        // 4
    KemH264UpsampleResidual8C,           // 5
    KemH264UpsampleResidual16C,          // 6
    KemH264UpsampleIntraDyadicC,         // 7
    KemH264ForwardTransform4x4C,         // 8
    KemH264Quantize4x4C,                 // 9
    KemH264ForwardTransform8x8C,         // 10
    KemH264Quantize8x8C,                 // 11
    KemH264QuantizeLumaDc4x4C,           // 12
    KemH264QuantizeChromaDc2x2C,         // 13
    KemH264Dequantize4x4C,               // 14
    KemH264InverseTransform8x8C,         // 15
    KemH264Dequantize8x8C,               // 16
    KemH264InnerEdgeStrengthsC,          // 17
    KemH264FilterLumaVerticalEdgesC,     // 18
    KemH264FilterChromaVerticalEdgesC,   // 19
    KemH264FilterLumaHorizontalEdgesC,   // 20
    KemH264FilterChromaHorizontalEdgesC, // 21
    KemH264InterpolateLumaC,             // 22
    KemH264InterpolateChromaC,           // 23
    KemH264TransformQuantizeLuma16x16C,  // 24
    KemH264TransformQuantizeChromaC,     // 25
    KemH264DropSmallChromaDcC,           // 26
    KemH264InterpolateLumaC,             // 27 (widths 16 and 8)
    KemH264FilterChromaVerticalEdgePairsC,   // 28
    KemH264FilterChromaHorizontalEdgePairsC, // 29
};

// The vector forms of each tier; an installer writes only its own slots. The SSE tier owns
// slots 3 and 8, the SSE2 tier the other 28.
void InstallSse(KemH264CodecKernelTable* table)
{
    table->weightChroma4x4 = KemH264WeightChroma4x4Sse;
    table->forwardTransform4x4 = KemH264ForwardTransform4x4Sse;
}
void InstallSse2(KemH264CodecKernelTable* table)
{
    table->nonZeroBlocks4x4 = KemH264NonZeroBlocks4x4Sse2;
    table->upscaleMotionVectors = KemH264UpscaleMotionVectorsSse2;
    table->upsampleResidual8 = KemH264UpsampleResidual8Sse2;
    table->upsampleResidual16 = KemH264UpsampleResidual16Sse2;
    table->upsampleIntraDyadic = KemH264UpsampleIntraDyadicSse2;
    table->halfSamplePlanes = KemH264HalfSamplePlanesSse2;
    table->weightLuma8x8 = KemH264WeightLuma8x8Sse2;
    table->interpolateLuma = KemH264InterpolateLumaSse2;
    // Both luma slots get the same SSE2 function here. The AVX2 tier replaces only the wide slot,
    // so calls through interpolateLuma stay on SSE2 even on an AVX2 processor.
    table->interpolateLumaWide = KemH264InterpolateLumaSse2;
    table->interpolateChroma = KemH264InterpolateChromaSse2;
    table->quantize4x4 = KemH264Quantize4x4Sse2;
    table->quantize8x8 = KemH264Quantize8x8Sse2;
    table->forwardTransform8x8 = KemH264ForwardTransform8x8Sse2;
    table->transformQuantizeLuma16x16 = KemH264TransformQuantizeLuma16x16Sse2;
    table->transformQuantizeChroma = KemH264TransformQuantizeChromaSse2;
    table->quantizeLumaDc4x4 = KemH264QuantizeLumaDc4x4Sse2;
    table->quantizeChromaDc2x2 = KemH264QuantizeChromaDc2x2Sse2;
    table->dequantize4x4 = KemH264Dequantize4x4Sse2;
    table->inverseTransform8x8 = KemH264InverseTransform8x8Sse2;
    table->dequantize8x8 = KemH264Dequantize8x8Sse2;
    table->innerEdgeStrengths = KemH264InnerEdgeStrengthsSse2;
    table->filterLumaVerticalEdges = KemH264FilterLumaVerticalEdgesSse2;
    table->filterChromaVerticalEdges = KemH264FilterChromaVerticalEdgesSse2;
    table->filterLumaHorizontalEdges = KemH264FilterLumaHorizontalEdgesSse2;
    table->filterChromaHorizontalEdges = KemH264FilterChromaHorizontalEdgesSse2;
    table->filterChromaVerticalEdgePairs = KemH264FilterChromaVerticalEdgePairsSse2;
    table->filterChromaHorizontalEdgePairs = KemH264FilterChromaHorizontalEdgePairsSse2;
    table->dropSmallChromaDc = KemH264DropSmallChromaDcSse2;
}
void InstallAvx2(KemH264CodecKernelTable* table)
{
    // Overwrites nine slots; the others keep what the lower tiers or the portable table put there,
    // so this must run after InstallSse2, which writes these nine as well.
    table->halfSamplePlanes = KemH264HalfSamplePlanesAvx2;
    table->transformQuantizeLuma16x16 = KemH264TransformQuantizeLuma16x16Avx2;
    table->transformQuantizeChroma = KemH264TransformQuantizeChromaAvx2;
    table->interpolateChroma = KemH264InterpolateChromaAvx2;
    table->interpolateLumaWide = KemH264InterpolateLumaWideAvx2;
    table->filterLumaVerticalEdges = KemH264FilterLumaVerticalEdgesAvx2;
    table->filterLumaHorizontalEdges = KemH264FilterLumaHorizontalEdgesAvx2;
    table->filterChromaVerticalEdgePairs = KemH264FilterChromaVerticalEdgePairsAvx2;
    table->filterChromaHorizontalEdgePairs = KemH264FilterChromaHorizontalEdgePairsAvx2;
}
} // namespace

KemH264CodecKernelTable KemH264CodecKernels = kPortable;

bool KemH264CpuHasAvx2()
{
    uint32_t a, b, c, d;
    // Leaf 7, read at the end, must exist before it is queried: Intel processors answer a basic
    // leaf above their maximum with the data of the highest one, which would make the AVX2 bit
    // meaningless.
    if (KemCpuGetMaxLeaf(false) < 7 || !KemCpuid(1, &a, &b, &c, &d))
        return false;
    const uint32_t osxsaveAndAvx = (1u << 27) | (1u << 28);
    // Both bits are needed, hence the comparison with the whole mask rather than a test for
    // non-zero. This must come before xgetbv, which raises an invalid-opcode fault when the
    // operating system has not enabled XSAVE.
    if ((c & osxsaveAndAvx) != osxsaveAndAvx)
        return false;
    uint32_t xcr0Low, xcr0High;
    // ECX = 0 selects XCR0. The result comes back in EDX:EAX, and the two bits needed lie in the
    // low half.
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    // Bits 1 and 2 must both be set: an XCR0 of 7 passes, while 3 (x87 and SSE only) fails,
    // because the upper YMM halves would then not be kept across context switches.
    if ((xcr0Low & 6u) != 6u) // SSE and AVX state
        return false;
    // Reuses a to d, so the leaf 1 answers are gone from here on. A failed query counts as no
    // AVX2.
    return KemCpuidCount(7, 0, &a, &b, &c, &d) && ((b >> 5) & 1);
}

bool KemH264CodecKernelTierAvailable(KemH264CodecKernelTier tier)
{
    switch (tier)
    {
    case KemH264CodecKernelTierPortable:
        return true;
    case KemH264CodecKernelTierSse:
        return KemCpuHasSse();
    case KemH264CodecKernelTierSse2:
        return KemCpuHasSse2();
    case KemH264CodecKernelTierAvx2:
        return KemH264CpuHasAvx2();
    // Reached by KemH264CodecKernelTierCount, which is a count and not a tier.
    default:
        return false;
    }
}

void KemH264CodecKernelTableLoad(KemH264CodecKernelTable* table, KemH264CodecKernelTier maxTier)
{
    *table = kPortable;
    KemH264CodecKernelTableInstall(table, maxTier);
}

void KemH264CodecKernelTableInstall(KemH264CodecKernelTable* table, KemH264CodecKernelTier maxTier)
{
    // The cap is compared first, so a tier above it is not even probed. With maxTier SSE2 on an
    // AVX2 processor the flags are true, true, false, and the AVX2 slots keep their SSE2 forms.
    KemH264CodecKernelTableSelect(table,
                                  maxTier >= KemH264CodecKernelTierSse &&
                                      KemH264CodecKernelTierAvailable(KemH264CodecKernelTierSse),
                                  maxTier >= KemH264CodecKernelTierSse2 &&
                                      KemH264CodecKernelTierAvailable(KemH264CodecKernelTierSse2),
                                  maxTier >= KemH264CodecKernelTierAvx2 &&
                                      KemH264CodecKernelTierAvailable(KemH264CodecKernelTierAvx2));
}

void KemH264CodecKernelTableSelect(KemH264CodecKernelTable* table, bool hasSse, bool hasSse2, bool hasAvx2)
{
    // Each tier is conditioned only on its own feature test.
    if (hasSse)
        InstallSse(table);
    // The order matters for the slots two tiers share: with both flags set, halfSamplePlanes first
    // gets its SSE2 form and then the AVX2 one. Swapping the steps would leave the SSE2 form in
    // place.
    if (hasSse2)
        InstallSse2(table);
    if (hasAvx2)
        InstallAvx2(table);
}

const KemH264CodecKernelTable* KemH264CodecKernelTablePortable()
{
    return &kPortable;
}

void KemH264CodecKernelTableForceTier(KemH264CodecKernelTier maxTier)
{
    // Loads rather than installs, because lowering the tier needs the reset: a table already
    // holding AVX2 forms would otherwise keep them. The environment's cap is not consulted here.
    KemH264CodecKernelTableLoad(&KemH264CodecKernels, maxTier);
}
