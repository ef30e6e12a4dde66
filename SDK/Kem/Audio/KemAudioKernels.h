// KemAudioKernels: the small sample kernels several audio objects share. Volume scaling and
// the resampler's dot product are reached through module-wide slots that hold the portable
// kernels from program start; KemAudioInitialize installs the SSE2 kernels when the
// processor has them. The slots are written once at start-up and read without a lock.
#pragma once

#include <cstdint>

struct KemAudioResampler;

typedef void (*KemAudioApplyVolumeFn)(const int16_t* input, int16_t* output, uint32_t count, int32_t volume);
// ring: frames of channels interleaved samples, ringLength frames; position: the oldest frame.
typedef void (*KemAudioDotProductFn)(int32_t channels, int32_t ringLength, int32_t position, const int16_t* ring,
                                     const int16_t* coefficients, int16_t* output);

struct KemAudioKernelSlots
{
    KemAudioApplyVolumeFn applyVolume;
    KemAudioDotProductFn dotProduct;
};

// The slots callers go through.
extern KemAudioKernelSlots g_kemAudioKernels;

// The module's start-up (counted): the core runtime, the audio log categories, then the SSE2
// kernels when the processor has them. False when the core cannot start.
bool KemAudioInitialize();
void KemAudioUninitialize();
// The kernels of one tier: 0 portable, 1 SSE2 (null when the tier does not exist here).
const KemAudioKernelSlots* KemAudioKernelTier(int tier);

// out[i] = in[i] * volume / 100, truncated towards zero and saturated to 16 bits; output may
// be the input.
void KemAudioApplyVolume(const int16_t* input, int16_t* output, uint32_t count, int32_t volume);
void KemAudioApplyVolumeGeneric(const int16_t* input, int16_t* output, uint32_t count, int32_t volume);
void KemAudioApplyVolumeSse2(const int16_t* input, int16_t* output, uint32_t count, int32_t volume);

// Per channel: the 32-bit (wrapping) sum of coefficient j times ring frame (position + j) mod
// ringLength, then (sum + 16384) >> 15 stored as its low 16 bits. Inline: the resampler calls
// it once per output frame.
inline void KemAudioResamplerDotProduct(int32_t channels, int32_t ringLength, int32_t position, const int16_t* ring,
                                        const int16_t* coefficients, int16_t* output)
{
    g_kemAudioKernels.dotProduct(channels, ringLength, position, ring, coefficients, output);
}
void KemAudioResamplerDotProductGeneric(int32_t channels, int32_t ringLength, int32_t position, const int16_t* ring,
                                        const int16_t* coefficients, int16_t* output);
void KemAudioResamplerDotProductSse2(int32_t channels, int32_t ringLength, int32_t position, const int16_t* ring,
                                     const int16_t* coefficients, int16_t* output);

// (log2(x) - 15) * 32768 by table; -524288 for 0 and 0 for 32768 and above.
int32_t KemAudioLog2Q15(uint16_t x);

int KemAudioGetLogCategory();
