// The arithmetic of the renderer's playback: the speaker volume, the level shown to the user
// and the video delay that keeps pictures in step with the buffered audio.
#pragma once

#include <cstdint>

constexpr int32_t KemAppRendererSilentLevel = -96; // dB: no streams or nothing playing
constexpr uint32_t KemAppRendererMaxSpeakerVolume = 200;
// The 10 ms frames of one played block whose activity flags go to the echo suppressor.
constexpr uint32_t KemAppRendererMaxPlaybackFrames = 40;

// Volumes above 200 % are stored as 200 %.
uint32_t KemAppRendererClampSpeakerVolume(uint32_t percent);
// The gain g (percent) applied to the played block in whole decibels: exact below 10 %, by the
// upper end of g's band of ten from 10 % on, -60 for 0. g is at most 200.
int32_t KemAppRendererGainDecibels(uint32_t gainPercent);
// The product of the speaker and device volumes (percent); with the echo suppressor on the
// speaker volume counts as at most 100 %.
uint32_t KemAppRendererPlaybackGain(uint32_t speakerVolume, uint32_t deviceVolume, bool echoSuppressorOn);
// The output level after a gain: unchanged when silent, else raised by the gain, at least -96.
int32_t KemAppRendererLevelAfterGain(int32_t level, uint32_t gainPercent);
// The smoothed speaker level after one more output level: falls by at most 1 dB per step and
// not below -96, rises quickly.
int32_t KemAppRendererSmoothLevel(int32_t level, int32_t smoothed);
// The video render delay (ms) for a mean buffered audio delay (ms).
uint32_t KemAppRendererLipSyncVideoDelay(uint32_t audioDelayMs);
// Scales 16-bit samples by gainPercent in place, saturating.
void KemAppRendererApplyGain(int16_t* samples, uint32_t count, uint32_t gainPercent);
