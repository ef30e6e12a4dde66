// KemAudioResampler: converts interleaved 16-bit PCM between any two sampling rates with a
// windowed-sinc interpolation filter in fixed point. One object per conversion, used by one
// thread at a time; it is set up at its first KemAudioResamplerProcess and reconfigured
// (history kept) whenever the rates change. No memory is allocated while converting except
// when the rates change.
//
// Also here: the level meter every audio object measures blocks with, and the entry that
// builds the image scaler's interpolation table.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"

#define KEM_AUDIO_RESAMPLER_RING_SAMPLES 8192
#define KEM_AUDIO_RESAMPLER_MAX_PHASES 2048
#define KEM_AUDIO_RESAMPLER_MAX_TAPS 1024

struct KemAudioResampler
{
    int32_t channels;
    int32_t writeIndex; // ring frame that receives the next input; the oldest frame sits there
    int32_t taps;       // filter length n in frames = ring length
    int32_t half;       // n / 2, the filter's delay
    int32_t stats[5];   // outputs, cache hits, coefficient computations, padded, discarded
    int32_t phases;     // rows of the coefficient cache (a power of two)
    int32_t phaseBits;
    int32_t paddedTaps; // n rounded up to a power of two: the row length
    int32_t tapBits;
    uint64_t cacheTolerance;
    int32_t phaseShift;
    int32_t cacheSize; // bytes
    int64_t cachedPositions[KEM_AUDIO_RESAMPLER_MAX_PHASES];
    int16_t* cache;
    // The last n input frames, followed by a second copy of them: frames f and f + n always
    // hold the same samples, so the n frames from any ring position lie in one piece.
    int16_t ring[2 * KEM_AUDIO_RESAMPLER_RING_SAMPLES];
    uint32_t inputRate;  // configured (reduced) rates; 0xFFFFFFFF forces a new configuration
    uint32_t outputRate;
    int64_t previousPosition; // in input samples, 49 fractional bits
    int64_t position;
    int64_t step;
    uint32_t tableStep; // 2^17 = one zero crossing
    int16_t gain;       // Q15
    int16_t cutoff;     // Q14, 16384 = the lower Nyquist frequency
    const int16_t* table;
    int32_t zeroCrossings;
    int32_t tableLength;
    int32_t lastIndex;
    int32_t quality; // 0 .. 15, -1 for the process-wide default
    KemAllocator* allocator;
    uint8_t initialised;
};

enum
{
    KemAudioResamplerStatOutputs = 0,
    KemAudioResamplerStatHits,
    KemAudioResamplerStatComputations,
    KemAudioResamplerStatPadded,
    KemAudioResamplerStatDiscarded,
};

// Default quality, no cache, set up at the first call. Null when the allocator is null.
KemAudioResampler* KemAudioResamplerConstruct(KemAudioResampler* r, KemAllocator* allocator);
// As above with a quality (above 15 becomes 15; negative means the default).
KemAudioResampler* KemAudioResamplerConstructWithQuality(KemAudioResampler* r, int32_t quality,
                                                         KemAllocator* allocator);
// Constructs and runs one conversion of 1024 frames of silence, so that the history is full
// and the first real output is not preceded by the filter's start-up. Null when an
// allocation or the run fails.
KemAudioResampler* KemAudioResamplerConstructPrimed(KemAudioResampler* r, uint32_t inputRate, uint32_t outputRate,
                                                    uint32_t bytesPerSample, int32_t channels,
                                                    KemAllocator* allocator);
// A copy of the source's state; the copy rebuilds its coefficient cache at its next call.
KemAudioResampler* KemAudioResamplerConstructCopy(KemAudioResampler* r, const KemAudioResampler* source);
KemAudioResampler* KemAudioResamplerAssign(KemAudioResampler* r, const KemAudioResampler* source);
void KemAudioResamplerDestruct(KemAudioResampler* r);

// Converts frames of input (channels interleaved, bytesPerSample 2 for plain 16-bit samples
// or 4 for 32-bit containers with the audio in the upper 16 bits) from inputRate to
// outputRate. The output must hold every frame that falls due: at most
// ceil(frames * out / in) + 1 frames. *outputBytes gets the bytes written. False (0 bytes)
// for another channel count than the first call's, a sample width other than 2 or 4, or a
// set-up that fails (more than 1024 taps, channels outside 1 .. 8).
bool KemAudioResamplerProcess(KemAudioResampler* r, const void* input, uint32_t inputRate, void* output,
                              uint32_t outputRate, uint32_t* outputBytes, uint32_t frames, uint32_t bytesPerSample,
                              int32_t channels);

// Sets the process-wide default quality when 0 .. 15 and returns it; otherwise returns the
// current default unchanged.
int32_t KemAudioResamplerSetDefaultQuality(int32_t quality);
int32_t KemAudioResamplerGetDefaultQuality();
// The resampler's quality, -1 for a null resampler.
int32_t KemAudioResamplerGetQuality(const KemAudioResampler* r);

// Both rates as the resampler uses them (reduced below 65536).
void KemAudioResamplerReduceRates(uint32_t* inputRate, uint32_t* outputRate);

// Mean square of the loudest channel of count samples (channels interleaved), or with
// decibels set the level from -96 (silence) to -5 in steps of 1 dB of power (full-scale
// square wave -6). Fewer samples than channels measure 0 (-96 dB).
int32_t KemAudioCalculateEnergy(const int16_t* samples, uint32_t count, uint32_t channels, bool decibels);
int32_t KemAudioEnergyToDecibels(int32_t meanSquare);

// Builds the image scaler's interpolation table once per process. True.
bool KemSincTableInitialize();
