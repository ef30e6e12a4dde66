// The byte-wise XOR kernel of ULP FEC: destination[i] ^= source[i] for i below n. The media
// start-up (KemMediaInitialize) installs the fastest form the processor offers: the AVX2 form
// where the processor and the OS support AVX2, else the video module's SSE2 form, else the
// portable form. Every form gives the same bytes; one test checks each form the machine can
// run against the byte-wise result. Callers go through KemXorKernel, never a form directly.
#pragma once

#include <cstdint>

typedef void (*KemXorKernelFunc)(uint8_t* destination, const uint8_t* source, uint32_t n);

// The installed kernel (the portable form before any install).
extern KemXorKernelFunc KemXorKernel;

// The portable form. Destination and source may be the same buffer, not partly overlapping.
void KemXorBytes(uint8_t* destination, const uint8_t* source, uint32_t n);
// The AVX2 form (only on a processor with AVX2).
void KemXorBytesAvx2(uint8_t* destination, const uint8_t* source, uint32_t n);
// Selects the kernel for this processor; always true.
bool KemXorKernelInstall();
