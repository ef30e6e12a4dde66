// KemAudioOldAgc: the software automatic gain control of the capture path. It steps a gain
// slowly towards a target speech level (raising only while voiced speech rises above the
// tracked levels, lowering when speech or the amplified background gets loud) and keeps the
// amplified signal out of clipping with a 5 ms look-ahead peak limiter. 16-bit interleaved
// PCM, one or two channels, 10 ms blocks, all arithmetic in 64-bit integers; the output is
// delayed by the look-ahead. The object also carries the capture path's microphone-muted flag
// so that both flags sit under one lock. Processing allocates nothing.
#pragma once

#include <cstdint>

#include "Os/KemMutex.h"

#define KEM_AUDIO_OLD_AGC_MAX_FLAGS 16
#define KEM_AUDIO_OLD_AGC_DELAY_SAMPLES 960

struct KemAudioOldAgc
{
    KemMutex lock;
    uint8_t enabled;
    uint8_t microphoneMuted;
    uint32_t channels;
    uint32_t blockCount;  // frame length / block length
    uint32_t blockLength; // samples of one 10 ms block over all channels
    uint32_t frameLength; // samples of one processed frame over all channels
    int32_t countedBlocks; // non-silent blocks, saturating at 20 (start-up coefficients below it)
    int32_t firstBlockDone;
    int32_t riseAllowed;
    uint32_t samplingRate;
    int32_t targetIndex;   // dB above one sample unit; clamped to 40 .. 90 when used
    uint64_t targetLevel;  // Q16
    uint64_t riseMargin;   // Q30
    uint64_t slowLevel;    // Q16 trackers from here on
    uint64_t gain;         // Q23, at most 100.0
    uint64_t upStep;       // Q30 per-sample-frame factors
    uint64_t downStep;
    uint64_t defaultStep;
    uint64_t mediumLevel;
    uint64_t fastLevel;
    uint64_t peakLevel;
    uint64_t speechLevel;
    uint64_t levelRatio; // Q23: amplified speech level / target level
    uint64_t clipLevel;  // Q23
    uint64_t minimumSpeechRms;
    uint64_t backgroundLevel;
    uint64_t backgroundLimit;
    int32_t activityFlags[KEM_AUDIO_OLD_AGC_MAX_FLAGS]; // voiced flag per block of the next frame
    const uint64_t* stepTable;                          // 17 entries
    uint64_t minimumStep;
    uint32_t blockIndex;
    int16_t* previousBlock;
    int16_t delayLine[KEM_AUDIO_OLD_AGC_DELAY_SAMPLES];
    uint32_t delayLength; // min(block length, look-ahead x channels)
    uint32_t lookAhead;   // L, frames in 5 ms
    const uint32_t* rampTable; // L entries, Q23
};

// Initialises the lock, clears enabled and muted, keeps the target index and initialises.
// frameLength counts samples over all channels. Null (lock released) for an unsupported rate,
// channels other than 1 or 2, or a frame length of 0 or not a whole number of frames.
KemAudioOldAgc* KemAudioOldAgcConstruct(KemAudioOldAgc* agc, uint32_t samplingRate, uint32_t channels,
                                        uint32_t frameLength, int32_t targetIndex);
// Releases the lock; the owner frees the storage. Null is ignored.
void KemAudioOldAgcDestruct(KemAudioOldAgc* agc);
// Sets every field but the lock, enabled, muted and the target index to its start value.
// Null for the bad input Construct refuses (the fields set so far stay).
KemAudioOldAgc* KemAudioOldAgcInitialize(KemAudioOldAgc* agc, uint32_t samplingRate, uint32_t channels,
                                         uint32_t frameLength);
// Initialises again with the stored format, under the lock. Null is ignored.
void KemAudioOldAgcReset(KemAudioOldAgc* agc);
void KemAudioOldAgcEnable(KemAudioOldAgc* agc);
void KemAudioOldAgcDisable(KemAudioOldAgc* agc);
// False for null.
bool KemAudioOldAgcIsEnabled(KemAudioOldAgc* agc);
void KemAudioOldAgcMute(KemAudioOldAgc* agc);
void KemAudioOldAgcUnmute(KemAudioOldAgc* agc);
// False for null.
bool KemAudioOldAgcIsMuted(KemAudioOldAgc* agc);
// Copies the voiced flags of the next frame's blocks (block count + 1 of them, at most 16);
// any non-zero flag counts as 1.
void KemAudioOldAgcSetVoiceActivity(KemAudioOldAgc* agc, const int32_t* flags);
// Processes one frame (the constructed frame length) in place when enabled.
void KemAudioOldAgcProcess(KemAudioOldAgc* agc, int16_t* samples);

// RMS in Q16 of a mean square: the integer square root of m x 2^32 by 32 Newton rounds.
uint64_t KemAudioOldAgcSquareRootQ16(uint64_t meanSquare);

// The fixed tables, exposed for checking.
// Decibel table entry i (0 .. 90): round(65536 x 10^(i / 20)).
uint64_t KemAudioOldAgcDecibelEntry(int32_t index);
// The 17 ratio thresholds (Q23).
const uint64_t* KemAudioOldAgcRatioThresholds();
// The 17-entry step table and the L-entry ramp table of a rate; null for another rate.
const uint64_t* KemAudioOldAgcStepTable(uint32_t samplingRate);
const uint32_t* KemAudioOldAgcRampTable(uint32_t samplingRate, uint32_t* lookAhead);

int KemAudioOldAgcGetLogCategory();
