// The SSE2 down-scaling, plane-filter and macroblock pre-filter kernels, installed by
// KemVideoInstallSse2BlockKernels together with the 16-wide block kernels.
#pragma once

#include "Video/KemVideoSimdKernels.h"

// Slots downscale2Filtered to sharpen.
void KemVideoInstallSse2FilterKernels(KemVideoKernelTable* table);
// Slots weightBlock16x16 to snapToReference.
void KemVideoInstallSse2PrefilterKernels(KemVideoKernelTable* table);
