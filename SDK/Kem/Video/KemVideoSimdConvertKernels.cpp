#include "Video/KemVideoSimdKernels.h"

void KemVideoInstallSse2ConvertKernels(KemVideoKernelTable* /*table*/) {}

void KemVideoInstallSsse3ConvertKernels(KemVideoKernelTable* /*table*/) {}
