// The decoder kernel table as the kernel checker walks it; the test sources of its slots
// register their checks against this one descriptor.
#pragma once

#include "Video/testing/KemVideoKernelChecker.h"

const KemVideoCheckedTable* KemH264DecoderCheckedTable();
