// The byte-wise XOR kernel of ULP FEC: destination[i] ^= source[i] for i below n. The RTP
// start-up installs the fastest form the processor offers; until a vector form exists the
// portable loop serves. Callers go through KemXorKernel, never a form directly.
#pragma once

#include <cstdint>

typedef void (*KemXorKernelFunc)(uint8_t* destination, const uint8_t* source, uint32_t n);

// The installed kernel (the portable form before any install).
extern KemXorKernelFunc KemXorKernel;

// The portable form. Destination and source may be the same buffer, not partly overlapping.
void KemXorBytes(uint8_t* destination, const uint8_t* source, uint32_t n);
// Selects the kernel for this processor; always true.
bool KemXorKernelInstall();
