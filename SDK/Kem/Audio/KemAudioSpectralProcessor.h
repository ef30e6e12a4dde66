// KemAudioSpectralProcessor: the capture path's stationary-noise suppressor. 16-bit mono PCM
// is analysed in 10-ms subframes (S = rate / 100) with a sine window at 50 % overlap; each
// band is gained by its signal-to-noise ratio down to an adaptive floor and the removed part
// is filled with shaped comfort noise, so the remaining background stays smooth. The output
// is S samples late. Everything is allocated at construction; processing allocates nothing.
//
// Rates: 8000, 11025, 16000, 22050, 24000, 32000, 44100 and 48000 Hz. The object is used
// under its own lock from any thread.
#pragma once

#include <cstdint>

#include "Audio/KemAudioRFFT.h"
#include "Audio/KemAudioSpectral.h"
#include "Os/KemAllocator.h"
#include "Os/KemMutex.h"

struct KemAudioSpectralProcessor
{
    KemMutex lock;
    uint8_t enabled;
    uint32_t samplingRate;
    uint32_t subframeLength; // S
    uint32_t frameLength;    // samples per processed frame
    uint32_t windowLength;   // 2S
    uint32_t fftLength;      // N
    uint32_t halfLength;     // M = N / 2
    uint32_t bandCount;
    uint32_t subframesPerFrame;
    int32_t voiceHistory[5]; // newest first
    float* analysis;         // N: previous and current subframe
    float* spectrum;         // N, packed
    float* power;            // M + 1
    float* powerRing[5];     // M + 1 each
    float* smoothed[5];      // M + 1 each
    float* comfort;          // N, packed
    float* comfortPower;     // M + 1
    uint32_t* noiseSequence; // 2S
    float* synthesis;        // N
    float* window;           // 2S + 1
    float* work;             // N, entries 2S .. N-1 stay 0
    float* overlap;          // S
    float* input;            // frame length
    KemAudioRFFT fft;
    KemAllocator* allocator;
    KemAudioSpectralBands bands;
    KemAudioBandSuppressor suppressor; // band power and noise, bin noise, gains, attenuation
    int32_t suppressedSubframes;
    uint32_t smoothingCounter;
    int32_t levelIndex;
    float levelOffset;
};

// The object with every array allocated and reset (disabled), or null when the rate is not
// supported, the frame is shorter than one subframe, the allocator is null or an allocation
// fails (everything released).
KemAudioSpectralProcessor* KemAudioSpectralProcessorConstruct(KemAudioSpectralProcessor* p, uint32_t frameLength,
                                                              uint32_t samplingRate, KemAllocator* allocator);
// Frees what the object owns; null is ignored.
void KemAudioSpectralProcessorDestruct(KemAudioSpectralProcessor* p);
void KemAudioSpectralProcessorEnable(KemAudioSpectralProcessor* p);
void KemAudioSpectralProcessorDisable(KemAudioSpectralProcessor* p);
bool KemAudioSpectralProcessorIsEnabled(KemAudioSpectralProcessor* p);
void KemAudioSpectralProcessorReset(KemAudioSpectralProcessor* p);
// Level index 0, 1 or 2 (22, 16 or 10 dB); others are refused. The getter answers 0 for null.
void KemAudioSpectralProcessorSetLevel(KemAudioSpectralProcessor* p, int32_t level);
int32_t KemAudioSpectralProcessorGetLevel(KemAudioSpectralProcessor* p);
// Processes the frame's whole subframes from input into output (may be the same buffer),
// with one voice flag per subframe; samples after the last whole subframe are not written.
// Does nothing when an argument is null.
void KemAudioSpectralProcessorProcess(KemAudioSpectralProcessor* p, const int16_t* input, const int32_t* voiceFlags,
                                      int16_t* output);
