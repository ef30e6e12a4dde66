#include "Video/KemVideoSimdBlockKernels.h"
void KemVideoInstallSse2PrefilterKernels(KemVideoKernelTable*) {}
