// KemAudioMixer: adds playback streams sample by sample and, instead of clipping, runs a
// look-ahead peak limiter over the sum: where the sum leaves 16 bits the gain falls along a
// 5 ms raised cosine to the lowest gain the block needs, holds it over the overload and rises
// again over 5 ms, across block and call boundaries. The output is delayed by 5 ms so the
// fall can start before the overload. Gains are Q23 integers (1.0 = 8388608).
//
// KemAudioMixSaturate is the plain form: a saturating sum without limiter or delay.
#pragma once

#include <cstdint>

#include "Os/KemMutex.h"

#define KEM_AUDIO_MIXER_MAX_BLOCK_SAMPLES 1920
#define KEM_AUDIO_MIXER_MAX_BLOCK_FRAMES 960
#define KEM_AUDIO_MIXER_MAX_CHANNELS 8
#define KEM_AUDIO_MIXER_MAX_SAMPLES 8192

struct KemAudioMixer
{
    KemMutex lock; // held by KemAudioMixerMix
    uint32_t blockSize;       // samples (all channels) of one 10 ms block
    uint32_t blocksThisCall;
    uint32_t blockIndex;
    uint32_t blocksProcessed;
    uint32_t channels;
    uint32_t samplingRate;
    uint32_t delayLength; // channels x ramp length: samples held back
    uint32_t rampLength;  // sampling instants in 5 ms
    uint32_t pendingGains; // carried gains still to apply to the next sums
    const int64_t* rampTable;
    int16_t* previousBlockOutput;
    int16_t delayLine[KEM_AUDIO_MIXER_MAX_BLOCK_SAMPLES];
    int64_t carriedGains[KEM_AUDIO_MIXER_MAX_BLOCK_FRAMES + 1];
    int32_t preRampCount;
    int32_t postRampCount;
};

// Null for a null mixer or a channel count outside 1 .. 8.
KemAudioMixer* KemAudioMixerConstruct(KemAudioMixer* mixer, uint32_t samplingRate, uint32_t channels);
// Sets block and ramp lengths for the rate (unlisted rates as 48000), clears the delay line
// and the carried gains. 0.
int32_t KemAudioMixerConfigure(KemAudioMixer* mixer, uint32_t channels, uint32_t samplingRate);
int32_t KemAudioMixerReset(KemAudioMixer* mixer);
void KemAudioMixerDestruct(KemAudioMixer* mixer);
// Mixes count interleaved samples of each of the inputs into output, 5 ms late. Another
// channel count or rate than the configured one reconfigures first. Calls with more than
// 8192 samples, channels outside 1 .. 8 or a count that is not whole frames are refused
// (false, output untouched).
bool KemAudioMixerMix(KemAudioMixer* mixer, const int16_t* const* inputs, int16_t* output, uint32_t count,
                      uint32_t inputCount, uint32_t channels, uint32_t samplingRate);
// The same limiter and delay over one block of sums formed elsewhere (32-bit).
bool KemAudioMixerMixSummed(KemAudioMixer* mixer, const int32_t* sums, int16_t* output, uint32_t count,
                            uint32_t channels, uint32_t samplingRate);
// output[i] = the saturated sum of the inputs at i; nothing is written without inputs.
// Returns the last sample written (0 when none).
int16_t KemAudioMixSaturate(const int16_t* const* inputs, int16_t* output, uint32_t count, uint32_t inputCount);

// The raised-cosine ramp of a length (40, 55, 80, 110, 120, 160, 220 or 240), null otherwise.
const int64_t* KemAudioMixerRampTable(uint32_t length);

// The playback volume with a soft knee: volumes above 100 % raise quiet speech, and what
// would come close to full scale is compressed instead of clipped.
struct KemAudioPlaybackLimiter
{
    uint8_t enabled;
    int32_t channels;
    int64_t gain; // Q30
    int64_t peak; // smoothed peak of the amplified signal, at least 32767
    int64_t knee;
    int64_t ceiling;
    int64_t range;
};

KemAudioPlaybackLimiter* KemAudioPlaybackLimiterInitialize(KemAudioPlaybackLimiter* limiter);
// Null unless channels is 1 or 2; sets gain, knee and ceiling from the volume and restarts
// the peak.
KemAudioPlaybackLimiter* KemAudioPlaybackLimiterConfigure(KemAudioPlaybackLimiter* limiter, uint64_t volume,
                                                          int32_t channels);
void KemAudioPlaybackLimiterEnable(uint8_t* enabled);
void KemAudioPlaybackLimiterDisable(uint8_t* enabled);
// output may be the input.
void KemAudioPlaybackLimiterProcess(const int16_t* input, int16_t* output, uint32_t count,
                                    KemAudioPlaybackLimiter* limiter);
