#include "Video/KemVideoSimdKernels.h"

void KemVideoInstallSseBlockKernels(KemVideoKernelTable* /*table*/) {}

void KemVideoInstallSse2BlockKernels(KemVideoKernelTable* /*table*/) {}
