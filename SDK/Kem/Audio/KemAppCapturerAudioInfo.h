// KemAppCapturerAudioInfo: the measuring half of the echo suppressor. One record follows the
// far-end signal (the loudspeaker's), one the microphone's: each high-pass filters its input,
// keeps 1.6 s of it at the full rate and at 2000 Hz, and a per-10-ms history of energies,
// activity flags and activity runs. From them the near record estimates
//  - the echo delay, by cross-correlating the 2000-Hz first differences: a coarse search of
//    200-ms windows at lags -500 .. -101 (the far end leading by 50 .. 250 ms) and a fine
//    search of 40-ms windows at lags within 60 (30 ms) of the coarse lag (or of the median
//    delay when the coarse search found nothing). Both searches keep only far windows that
//    lie wholly inside the far history and end at or before its newest value, and the fine
//    one stays inside -500 .. -101 as well; an empty range skips the search for the block;
//  - the echo coupling (echo power per unit of far-end power) from energy onsets seen first
//    at the far end and then at the microphone;
//  - per 10-ms sub-block a gain floor (1, 0.01 or 0.0001) and an echo flag.
// The records live inside KemAudioAES and run under its lock; nothing here allocates after
// construction.
#pragma once

#include <cstdint>

#include "Audio/KemAudioResampler.h"
#include "Os/KemAllocator.h"
#include "Os/KemMutex.h"

#define KEM_AEC_FRAME_HISTORY 512
#define KEM_AEC_SAMPLE_BUFFER 38400
#define KEM_AEC_LOW_HISTORY 3200
#define KEM_AEC_MAX_SUBBLOCKS 16

struct KemAecEvent
{
    uint8_t running;
    float startEnergy;
    float latestEnergy;
    int32_t startFrame;
    int32_t length;
    int32_t cooldown;
};

// Counts of values lo .. lo + size - 1, the last 40 values in a ring and the two most frequent.
struct KemAecHistogram
{
    int32_t counts[200];
    int32_t ring[40];
    uint32_t ringCount;
    uint32_t ringPos;
    int32_t top[2];
};

struct KemAppCapturerAudioInfo
{
    // Per frame: flags 1, 2, 3, quiet run, active run, energy and the energy ratio (far end)
    // or rise tracker (near end).
    int32_t flag1[KEM_AEC_FRAME_HISTORY];
    int32_t flag2[KEM_AEC_FRAME_HISTORY];
    int32_t flag3[KEM_AEC_FRAME_HISTORY];
    int32_t quietRun[KEM_AEC_FRAME_HISTORY];
    int32_t activeRun[KEM_AEC_FRAME_HISTORY];
    float energy[KEM_AEC_FRAME_HISTORY];
    float ratio[KEM_AEC_FRAME_HISTORY];
    uint32_t frameIndex; // next frame's slot
    uint32_t frames;
    uint32_t samples;
    uint32_t lowSamples;
    KemAecEvent snr;
    KemAecEvent vad;
    float previousRatio;
    float riseTracker;
    float noiseFloor;
    int16_t* buf; // filtered input of one call
    int16_t* full;
    int16_t* fullDiff;
    int16_t* low;
    int32_t* lowDiff;
    uint32_t fullPos;
    uint32_t lowPos;
    int16_t carried[24];
    uint32_t carriedCount;
    uint64_t frameCarrySum; // squares of the samples short of a whole frame
    uint32_t frameCarryCount;
    float filterIn[3];
    float filterOut[3];
    KemAudioResampler resampler;
    KemAllocator* allocator;
    KemMutex lock;
    uint32_t rate, S, D, L;

    // Far end only.
    uint8_t started;
    int32_t skip;

    // Near end only.
    int16_t* repeat; // far frames repeated by the drift correction
    float coupling;
    uint32_t couplingEstimates;
    float lagConfidence;
    KemAecHistogram lags;   // 5 .. 24 frames
    KemAecHistogram delays; // 50 .. 249 ms
    int32_t recentDelays[11];
    uint32_t acceptedDelays;
    int32_t medianDelay;
    uint8_t aligned;
    int32_t alignSamples;
    int32_t alignLow;
    int32_t startFarFrames;
    int32_t startK;
    int32_t drift;
    float nearFloor;
    float smoothedDecision;
    int32_t floorHangover;
    float lastFloor;
    float snrEstimate;
    float vadEstimate;
    int32_t snrLag;
    int32_t vadLag;
    uint32_t nearFrames;
    float lastEnergy; // of the previous sub-block
};

// Far-end talk seen with and without microphone activity.
struct KemAecTalkStatistics
{
    int32_t nearFlags[35];
    uint32_t nearIndex;
    uint8_t nearActive[100];
    uint8_t nearSilent[100];
    uint32_t ringIndex;
    int32_t activeCount;
    int32_t silentCount;
    uint32_t pendingFarFrames;
    uint32_t total;
    uint8_t echoLikely;
    uint8_t farTalkToSilentMic;
    uint32_t nearFrames;
    KemMutex lock;
};

// Null (nothing left allocated) on a failed allocation or resampler set-up.
KemAppCapturerAudioInfo* KemAppCapturerAudioInfoConstruct(KemAppCapturerAudioInfo* info, uint32_t rate, bool nearEnd,
                                                          KemAllocator* allocator);
void KemAppCapturerAudioInfoDestruct(KemAppCapturerAudioInfo* info);
void KemAppCapturerAudioInfoReset(KemAppCapturerAudioInfo* info);

void KemAecTalkStatisticsReset(KemAecTalkStatistics* t);
// The K near flags 3 of a block; farFlags2 is the suppressor's far flag-2 ring (96 entries)
// and flagWrite its write position.
void KemAecTalkStatisticsUpdate(KemAecTalkStatistics* t, const int32_t* nearFlags3, uint32_t k,
                                const int32_t* farFlags2, uint32_t flagWrite);

// A far-end piece at the near rate: count samples, frameCount frames of flags (flags 3 of
// rising frames are set in flags3, which the caller then stores). Before the near end has
// started the record nothing happens. count is at most the sample buffer.
void KemAppCapturerAudioInfoUpdateFarEnd(KemAppCapturerAudioInfo* spk, const int32_t* flags1, const int32_t* flags2,
                                         int32_t* flags3, uint32_t frameCount, const int16_t* samples, uint32_t count);

struct KemAecNearResult
{
    float floors[KEM_AEC_MAX_SUBBLOCKS];
    int32_t echo[KEM_AEC_MAX_SUBBLOCKS];
    uint32_t delaySamples;
    uint32_t delayFrames;
};

// One microphone block of k sub-blocks (b samples); flags3 may be set for loud sub-blocks.
void KemAppCapturerAudioInfoUpdateNearEnd(KemAppCapturerAudioInfo* mic, KemAppCapturerAudioInfo* spk,
                                          const int32_t* flags1, const int32_t* flags2, int32_t* flags3, uint32_t k,
                                          const int16_t* block, uint32_t b, const KemAecTalkStatistics* talk,
                                          bool nearEndOnly, float noiseEnergy, KemAecNearResult* out);

// Copies count far flags 1 of the history ending five frames before its newest frame (older
// first); entries the history does not hold are 0.
void KemAppCapturerAudioInfoFarActivityHistory(KemAppCapturerAudioInfo* spk, int32_t* out, uint32_t count);
