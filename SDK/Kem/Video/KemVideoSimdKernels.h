#pragma once
// Installers of the vector tiers. Each overwrites only the slots it has a vector form for; a
// vector kernel gives the bytes of the portable kernel of its slot.

#include "Video/KemVideoKernelTable.h"

// Block kernels on 64-bit lanes (sums of differences, copies, residual arithmetic of 4- and
// 8-wide blocks).
void KemVideoInstallSseBlockKernels(KemVideoKernelTable* table);
// Block kernels, down-scaling and plane filters, macroblock pre-filters.
void KemVideoInstallSse2BlockKernels(KemVideoKernelTable* table);
// Plane copy, row averaging, de-interleaving, rotation, colour and packed-YUV conversions.
void KemVideoInstallSse2ConvertKernels(KemVideoKernelTable* table);
// De-interleaving, packed-YUV conversions and polyphase scaling.
void KemVideoInstallSsse3ConvertKernels(KemVideoKernelTable* table);
// Packed-RGB to 4:2:0 conversions and the polyphase passes on 256-bit registers.
void KemVideoInstallAvx2ConvertKernels(KemVideoKernelTable* table);
// The SSSE3 horizontal 8-tap pass (slot scaleRows8Tap's argument list), which the AVX2 pass
// hands the reductions it has no wider form for.
void KemVideoSsse3ScaleRows8(const uint8_t* src, int32_t srcStride, int32_t srcWidth, int32_t rows, uint8_t* dst,
                             int32_t dstStride, int32_t dstWidth, const int8_t* coefficients, int32_t phaseCount,
                             int32_t rounding, int32_t shift);
// The macroblock comparison and temporal filter on 256-bit registers (two luma rows, or the U
// and V blocks side by side, per register).
void KemVideoInstallAvx2PrefilterKernels(KemVideoKernelTable* table);
// The 2:1 down-scaling with the 4 × 4 filter, 16 outputs per step.
void KemVideoInstallAvx2FilterKernels(KemVideoKernelTable* table);
// The 16 × 8 and 16 × 16 sums of absolute differences, two rows per register.
void KemVideoInstallAvx2BlockKernels(KemVideoKernelTable* table);
