// KemAudioRFFT: radix-2 transform of real single-precision frames of a power-of-two length N
// (2 to 4096) to their packed half spectrum and back. Twiddles and permutations are built at
// construction; a transform allocates nothing and only reads the object, so several threads
// may transform with one object at once.
//
// Packed half spectrum (N floats): [0] X(0), [2k-1], [2k] re and im of X(k) for
// k = 1 .. N/2-1, [N-1] X(N/2). With forward scaling set the forward transform applies 1/N,
// otherwise the inverse does; forward then inverse returns the input either way. Input and
// output of either transform may be the same array.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"

#define KEM_AUDIO_RFFT_WORK_AREA 4192

struct KemAudioComplexArray
{
    float* data; // re, im of each value in turn
    uint32_t length;
    uint32_t floatCount;
    KemAllocator* allocator;
};

// The record with room for length values, or null (record zeroed).
KemAudioComplexArray* KemAudioComplexArrayConstruct(KemAudioComplexArray* a, uint32_t length, KemAllocator* allocator);
// Copies length complex values; false when length differs from the record's.
bool KemAudioComplexArrayInsertComplexInput(KemAudioComplexArray* a, const float* values, uint32_t length);
void KemAudioComplexArrayDestruct(KemAudioComplexArray* a);

struct KemAudioRFFT
{
    uint32_t length;
    KemAudioComplexArray* forwardWkn; // one record per stage, a/2 values for stage size a
    KemAudioComplexArray* inverseWkn;
    uint32_t stageCount;
    uint32_t* bitReversal;
    uint32_t* inverseIndex;
    float scale;
    uint8_t forwardScaling;
    KemAllocator* allocator;
};

// Null (object all zero, error logged) when N is not a power of two, below 2, above 4192,
// or an allocation fails.
KemAudioRFFT* KemAudioRFFTConstruct(KemAudioRFFT* fft, uint32_t length, KemAllocator* allocator);
void KemAudioRFFTDestruct(KemAudioRFFT* fft);
void KemAudioRFFTSetForwardScaling(KemAudioRFFT* fft, uint8_t flag);
// False (output untouched) when length differs from the object's N.
bool KemAudioRFFTForwardTransform(const KemAudioRFFT* fft, const float* input, uint32_t length, float* output);
bool KemAudioRFFTInverseTransform(const KemAudioRFFT* fft, const float* input, uint32_t length, float* output);
// The same transforms at one tier of instructions: 0 portable, 1 SSE2, 2 AVX2 (the plain ones
// use the highest the processor has). Every tier gives the same bits; false, output untouched,
// for a tier this processor lacks.
bool KemAudioRFFTForwardTransformAtTier(const KemAudioRFFT* fft, const float* input, uint32_t length, float* output,
                                        int tier);
bool KemAudioRFFTInverseTransformAtTier(const KemAudioRFFT* fft, const float* input, uint32_t length, float* output,
                                        int tier);

int KemAudioRfftGetLogCategory();
