// KemAudioAESKernels: the per-bin loops of the echo suppressor, in a portable form and in an
// SSE2 form that does the same operations on each bin in the same order, so that both give the
// same bits. The suppressor calls the KemAudioAES... names, which are the SSE2 forms where the
// processor has SSE2 (every x86-64 one).
#pragma once

#include <cstdint>

// What the gain of a bin is made from: the echo path, the smoothed noise floors of both ends,
// the far power of this and the three sub-blocks before it and the near power.
struct KemAudioAESGainInputs
{
    const float* echoPath;
    const float* farNoise;  // smoothed
    const float* nearNoise; // smoothed
    const float* farPower[4];
    const float* nearPower;
};

// gain[k] for bins 0 .. bins - 1: the echo's share of the bin turned into a gain in [0, 1].
void KemAudioAESGainsPortable(const KemAudioAESGainInputs* in, uint32_t bins, float* gain);
void KemAudioAESGainsSse2(const KemAudioAESGainInputs* in, uint32_t bins, float* gain);

// Moves each bin's echo path towards sqrt(near / far): fast down, slow up.
void KemAudioAESUpdateEchoPathPortable(float* echoPath, const float* nearPower, const float* farPower, uint32_t bins);
void KemAudioAESUpdateEchoPathSse2(float* echoPath, const float* nearPower, const float* farPower, uint32_t bins);

// Adds comfort noise to the packed spectrum x (N = 2 bins floats) in bins 1 .. bins - 1: where
// replace, the noise takes the bin's place; otherwise it tops a bin weaker than the noise up to
// the noise's power.
void KemAudioAESAddComfortNoisePortable(float* x, const float* comfort, uint32_t bins, bool replace);
void KemAudioAESAddComfortNoiseSse2(float* x, const float* comfort, uint32_t bins, bool replace);

#ifdef __SSE2__
#define KEM_AES_KERNEL(name) name##Sse2
#else
#define KEM_AES_KERNEL(name) name##Portable
#endif
