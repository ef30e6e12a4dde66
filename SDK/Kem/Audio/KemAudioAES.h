// KemAudioAES: the acoustic echo suppressor of the capture path. It is a frequency-domain
// suppressor: the far-end signal (what the loudspeaker plays) is kept in a ring, read back at
// the echo delay the measuring records find (KemAppCapturerAudioInfo), and every 10 ms of
// microphone signal gets a gain per bin from the far-end spectrum, a per-bin echo path, the
// noise floors of both signals and a per-sub-block gain floor; the removed part is filled with
// shaped comfort noise, a band post-filter follows, and overlap-add gives the samples back
// S = rate / 100 samples late.
//
// Two threads drive it: the playback side hands the mixed far-end signal over with its
// activity flags (KemAudioAESUpdateReferenceInformation), the capture side runs each block in
// place (KemAudioAESRunEchoSuppressor); the object's lock orders them. Everything is
// allocated at construction; processing allocates nothing.
//
// Blocks are read and written exactly B samples at a time. When B is not a whole number of
// 10-ms sub-blocks (1760 samples at 44.1 kHz), the samples short of a sub-block wait for the
// next block and the output is S samples later still.
#pragma once

#include <cstdint>

#include "Audio/KemAppCapturerAudioInfo.h"
#include "Audio/KemAudioRFFT.h"
#include "Audio/KemAudioResampler.h"
#include "Audio/KemAudioSpectral.h"
#include "Os/KemAllocator.h"
#include "Os/KemMutex.h"

#define KEM_AES_HISTORY 10
#define KEM_AES_FLAG_RING 96

struct KemAudioAES
{
    uint8_t on;
    uint32_t streamCount;
    KemMutex lock;
    uint32_t rate;
    uint32_t referenceRate;
    uint32_t S, B, S2, N, halfN, BC, R, Q, K, C;
    uint32_t nearNoiseFrames, farNoiseFrames;
    uint32_t delayFrames;
    int32_t farFlags1[KEM_AES_FLAG_RING], farFlags2[KEM_AES_FLAG_RING], farFlags3[KEM_AES_FLAG_RING];
    int32_t farActivity[KEM_AEC_MAX_SUBBLOCKS]; // far flag 1 of each sub-block of the last block
    uint32_t farActivityCount;
    int32_t nearHistory[5]; // newest first
    int32_t farHistory[5];
    uint32_t farRead, farWrite;
    uint32_t flagWrite, flagRead;
    float* farFrame;     // N
    float* farSpectrum;  // N
    float* nearFrame;    // N
    float* nearSpectrum; // N
    float* nearPower[KEM_AES_HISTORY];
    float* farPower[KEM_AES_HISTORY];
    float* comfortA;     // N
    float* comfortB;     // N
    float* synthesis;    // N
    float* noisePower;   // M + 1
    float* echoPath;     // M + 1
    float* farRing;      // R
    float* window;       // 2S
    uint32_t* generator; // 2S
    float* work;         // N
    float* farNoise;
    float* farNoiseSmooth;
    float* nearNoise;
    float* nearNoiseSmooth;
    float* gain;          // M + 1
    float* comfortGainA;  // M + 1
    float* outputTail;    // S
    int16_t* farScratch;  // 20 B samples of one part of a hand-over
    int16_t* nearPending; // B + S: microphone samples waiting for whole sub-blocks
    uint32_t nearPendingCount;
    int16_t* outPending; // B + S: suppressed samples waiting to leave
    uint32_t outPendingCount;
    float* bandNearNoise;   // Q
    float* bandComfortGain; // Q
    float nearNoiseLevel;
    float nearLevelReference;
    KemAudioRFFT fft;
    KemAllocator* allocator;
    float* postPower;        // M + 1
    float* powerSlots[5];    // M + 1 each
    float* averagedPower[5]; // M + 1 each
    KemAudioSpectralBands bands;
    KemAudioBandSuppressor post; // band power and noise, bin noise, band and bin gains, attenuation
    uint32_t subBlockCounter;
    KemAudioResampler resampler;
    uint8_t nearEndOnly;
    KemAecTalkStatistics talk;
    KemAppCapturerAudioInfo micInfo;
    KemAppCapturerAudioInfo spkInfo;
    float previousOutputRatio;
    uint32_t arenaBytes;
};

// The suppressor for blocks of B samples at the rate (8000, 11025, 16000, 22050, 24000,
// 32000, 44100 or 48000 Hz) with an initial delay of C samples, switched off; null for another
// rate, a block shorter than 10 ms, a null allocator or a failed allocation (nothing kept).
KemAudioAES* KemAudioAESConstruct(KemAudioAES* aes, uint32_t blockSamples, uint32_t rate, uint32_t initialDelay,
                                  KemAllocator* allocator);
// Frees everything the object owns; null is ignored.
void KemAudioAESDestruct(KemAudioAES* aes);
// Resets all processing state.
void KemAudioAESReset(KemAudioAES* aes);
void KemAudioAesSetAesOn(KemAudioAES* aes);  // resets too
void KemAudioAesSetAesOff(KemAudioAES* aes); // keeps the state
bool KemAudioAesIsAesOn(KemAudioAES* aes);
void KemAudioAesAddStream(KemAudioAES* aes);
void KemAudioAesRemoveStream(KemAudioAES* aes);
uint32_t KemAudioAesGetStreamNum(KemAudioAES* aes);
void KemAudioAesSetStreamNum(KemAudioAES* aes, uint32_t count);

// A piece of the far-end signal: count samples over all channels (1 or 2, left channel used)
// at any rate, with frames 10-ms flags 1, 2 and 3. Long pieces are taken in parts.
void KemAudioAESUpdateReferenceInformation(KemAudioAES* aes, const int16_t* samples, uint32_t count,
                                           const int32_t* flags1, const int32_t* flags2, const int32_t* flags3,
                                           uint32_t frames, uint32_t rate, uint32_t channels);
// Suppresses the echo in one block of B samples (output may be the input) with K = B / S near
// flags of each kind; returns the echo delay in ms (10 .. 300), or 0 on a null argument.
uint32_t KemAudioAESRunEchoSuppressor(KemAudioAES* aes, const int16_t* block, const int32_t* flags1,
                                      const int32_t* flags2, const int32_t* flags3, int16_t* output);
// 10 log10 of the echo coupling once seven estimates exist, else -80; -99 while off or null.
float KemAudioAesGetEchoCoupling(KemAudioAES* aes);
// Far flag 1 of each sub-block of the last block and their number; nothing on a null argument.
void KemAudioAesGetFarEndActivity(KemAudioAES* aes, int32_t* activity, uint32_t* count);
// count far flags 1 of the far record ending five frames before its newest.
void KemAudioAesGetFarEndActivityHistory(KemAudioAES* aes, int32_t* activity, uint32_t count);

int KemAudioAecGetLogCategory();
