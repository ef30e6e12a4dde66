#include "Video/KemVideoSimdBlockKernels.h"
void KemVideoInstallSse2FilterKernels(KemVideoKernelTable*) {}
