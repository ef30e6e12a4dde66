// KemAudioSystemAutoGain: decides when the operating-system volume of the microphone should go
// up or down. The capturer feeds it every captured frame with a speech flag; every fifth frame
// it proposes a step (+3, +5 or +7 for quiet speech, -4 for clipping) over the last 50 frames.
// The caller reads the device volume, asks for the new volume and sets it: the controller
// never touches a device. Every operation takes the lock.
#pragma once

#include <cstdint>

#include "Os/KemMutex.h"

#define KEM_AUDIO_SYSTEM_AUTO_GAIN_HISTORY 50

struct KemAudioSystemAutoGain
{
    KemMutex lock;
    uint8_t enabled;
    int32_t frameCount; // frames analysed since construction
    int32_t powerRing[KEM_AUDIO_SYSTEM_AUTO_GAIN_HISTORY]; // variance of recent speech frames
    int32_t clipRing[KEM_AUDIO_SYSTEM_AUTO_GAIN_HISTORY];  // 1 where the peak reached full scale
    int32_t powerCount;
    int32_t volumeRing[KEM_AUDIO_SYSTEM_AUTO_GAIN_HISTORY]; // percent
    int32_t volumeIndex;
    int32_t decisionRing[KEM_AUDIO_SYSTEM_AUTO_GAIN_HISTORY]; // +1 raise, -1 lower, 0 none
    int32_t decisionIndex;
    int32_t noChangeCount;
    int32_t cycleCounter;
};

// Initialises the lock and clears everything; null when the lock cannot be made.
KemAudioSystemAutoGain* KemAudioSystemAutoGainConstruct(KemAudioSystemAutoGain* g);
void KemAudioSystemAutoGainDestruct(KemAudioSystemAutoGain* g);
// Clears the short-term history (power, clipping, no-change count); keep 0 also clears the
// enabled flag, the frame count and the volume and decision history.
void KemAudioSystemAutoGainReset(KemAudioSystemAutoGain* g, int32_t keep);
// Measures one frame (first channel only) and on every fifth frame proposes -4, 0, 3, 5 or 7.
// 0 for null input, no samples or no channels.
int32_t KemAudioSystemAutoGainAnalyse(KemAudioSystemAutoGain* g, const int16_t* samples, uint32_t count,
                                      uint32_t channels, int32_t speech);
// Always false: nothing changes without a proposal.
bool KemAudioSystemAutoGainIsForced(KemAudioSystemAutoGain* g);
void KemAudioSystemAutoGainRecordVolume(KemAudioSystemAutoGain* g, int32_t volume);
// The last recorded volume (0 before any).
int32_t KemAudioSystemAutoGainGetLastVolume(KemAudioSystemAutoGain* g);
// Applies a proposal to the last recorded volume (raises only up to 30, lowers only from 70,
// at least 12, at most 100) and records the decision.
int32_t KemAudioSystemAutoGainNextVolume(KemAudioSystemAutoGain* g, int32_t proposal);
void KemAudioSystemAutoGainEnable(KemAudioSystemAutoGain* g);
void KemAudioSystemAutoGainDisable(KemAudioSystemAutoGain* g);
bool KemAudioSystemAutoGainIsEnabled(KemAudioSystemAutoGain* g);

int KemAudioSystemAutoGainGetLogCategory();
