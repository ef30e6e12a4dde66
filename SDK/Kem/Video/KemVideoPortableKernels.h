// The portable kernels of the video kernel table that this module's plane, colour and block
// kernel files define; only the table's loader names them.
#pragma once

#include "Video/KemVideoKernelTable.h"

// Plane copy, mirror, rotation, flip and polyphase scaling.
void KemVideoLoadPortablePlaneKernels(KemVideoKernelTable* table);
// Colour conversion between packed layouts and 4:2:0.
void KemVideoLoadPortableColorKernels(KemVideoKernelTable* table);
// Block sums, copies and residual arithmetic.
void KemVideoLoadPortableBlockKernels(KemVideoKernelTable* table);
