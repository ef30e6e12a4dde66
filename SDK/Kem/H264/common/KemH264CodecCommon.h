// KemH264CodecCommon: start-up of the H.264 codec core. Starting it starts the utilities, the
// log core, the operating-system layer and the video module (whose kernel table the codec's
// kernels use), registers the category "KemH264CodecCommon" and installs the vector kernels of
// the running processor into KemH264CodecKernels. The codec core logs nothing else.
//
// Forcing the portable kernels: with the environment variable KEM_H264_PORTABLE_KERNELS set to
// anything but "" or "0" when the kernels are installed, every slot keeps its portable kernel,
// so that a test run can cover the portable forms on a processor that offers every tier.
// Capping the tier: KEM_H264_KERNEL_TIER set to "portable", "sse", "sse2" or "avx2" installs no
// tier above the one named (the encoder's and the decoder's own tables follow the same cap, and
// below "avx2" the video module's table loses its AVX2 tier: "sse2" leaves it SSSE3), so
// that a run can cover a lower vector tier on a processor that offers a higher one. The portable
// switch wins over the cap; an unknown name caps nothing.
#pragma once

#include "H264/common/KemH264CodecKernels.h"

// Counted start and stop, from the thread that starts or stops the system (before any encoder or
// decoder thread exists). The start fails, leaving nothing started, when a module below fails.
bool KemH264CodecCommonInitialize();
void KemH264CodecCommonUninitialize();

// The module's own start step: registers "KemH264CodecCommon" while its index is unset (a
// failed registration is retried at the next start) and installs the kernels. Always true.
bool KemH264CodecCommonStart();

// Installs the SSE kernels (slots 3 and 8) when the processor has SSE, then the SSE2 kernels
// (the other 28 slots) when it has SSE2, then the AVX2 ones over them when it has AVX2, up to
// KemH264CodecCommonKernelTier(). Never resets a slot to its portable kernel; running it again
// writes the same values.
void KemH264CodecCommonInitializeKernels();

// True when KEM_H264_PORTABLE_KERNELS forces the portable kernels.
bool KemH264CodecCommonPortableKernelsForced();

// The highest tier the start-ups may install: portable when forced, else the cap of
// KEM_H264_KERNEL_TIER, else KemH264CodecKernelTierHighest (the processor still decides which
// tiers up to it exist).
KemH264CodecKernelTier KemH264CodecCommonKernelTier();

// The module's category; -1 until registered.
int KemH264CodecCommonGetLogCategory();
