// KemAudioActivityDetector: marks every 10 ms of an audio stream as activity, voiced activity
// and activity-or-hangover, and measures the stream's level in dB. The input is taken to
// 8,000 Hz and analysed in 80-sample subframes in 64-bit integer arithmetic: a high-pass, a
// pitch search on a 2 kHz decimated signal refined at 8 kHz with lag tracking, and, on every
// second subframe, two detectors (A: energy through an adapted prediction filter against an
// adaptive threshold, with a spectral stationarity test; B: two bands classified by their
// signal-to-noise ratio, tracking noise and speech per band). The stream is handed back one
// 10 ms input frame late. One thread per detector; no lock. Processing allocates nothing.
#pragma once

#include <cstdint>

#include "Audio/KemAudioResampler.h"
#include "Os/KemAllocator.h"

// The longest call: the flag arrays hold every subframe a call of this many samples yields.
#define KEM_AUDIO_ACTIVITY_MAX_CALL_SAMPLES 8192
#define KEM_AUDIO_ACTIVITY_SUBFRAME 80
#define KEM_AUDIO_ACTIVITY_HISTORY 248
#define KEM_AUDIO_ACTIVITY_DECIMATED 62
#define KEM_AUDIO_ACTIVITY_WINDOW 161

// The filter and detector state of the 8 kHz analysis.
struct KemAudioActivityAnalysis
{
    int32_t subframeCounter; // analysed subframes since reset, saturating at 300
    int32_t analysisPhase;   // detectors run when set
    int32_t lastDecision, aResult, bResult;
    int32_t bSpeechRun, aSpeechRun;
    int32_t pitchLag, trackedLag;
    int32_t lagHistory[4]; // oldest first
    int32_t lagCount, previousLagCount;
    int32_t periodicity;
    int32_t stationarity;
    int32_t hangCount, burstCount, adaptCount;
    int32_t bHangCounter, bHangFrames, bHangArmed;
    int32_t stationaryNoiseCount, voicingCount, speechSeen;
    int64_t voicing;        // Q30
    int64_t trackedVoicing; // Q30
    int64_t distance;
    int64_t energyThreshold;
    int32_t previousB;
    int32_t lagWindow[3]; // newest first
    int32_t trackedLagWindow[3];
    int32_t bandClass[2];
    int64_t bandNoise[2];
    int64_t bandEnergy[2];
    int64_t bandSpeech[2];
    int64_t bandSmoothed[2];
    int64_t bandRatio[2]; // Q16
    int64_t signal[KEM_AUDIO_ACTIVITY_HISTORY];
    int64_t decimated[KEM_AUDIO_ACTIVITY_DECIMATED];
    int64_t highPass[3][4]; // per section x(n-1), x(n-2), y(n-1), y(n-2)
    int64_t decimator[3];   // w(n-1), w(n-2), w(n-3)
    int64_t autocorrelation[4][17]; // newest first
    int64_t averaged[4][9];         // newest first
    int64_t filter[11];             // Q16, filter[0] = -1.0
    int64_t predictionSum[KEM_AUDIO_ACTIVITY_WINDOW];
    int64_t adaptedFilter[9]; // Q16
    int64_t currentFilter[9];
};

struct KemAudioActivityDetector
{
    uint32_t rate;
    uint32_t channels;
    uint32_t inputFrameLength; // samples of 10 ms over all channels
    KemAllocator* allocator;
    KemAudioResampler resampler; // to 8,000 Hz; used only at other rates
    int16_t* ring;               // the input ring
    uint32_t ringSize;
    uint32_t writeCursor, analysisCursor, outputCursor; // absolute sample positions mod ringSize
    uint32_t waiting; // samples appended but not yet analysed
    int16_t resampled[256]; // 8 kHz samples waiting for their subframe
    uint32_t resampledCount;
    int16_t* frameScratch; // one input frame's first channel
    int16_t* resampleOut;
    uint32_t resampleOutFrames;
    uint32_t subframeLength;
    uint8_t* activityFlags; // one entry per subframe of the last call (maxSubframes)
    uint8_t* voicedFlags;
    uint8_t* extendedFlags;
    uint32_t maxSubframes;
    uint32_t subframeCount; // subframes of the last call
    KemAudioActivityAnalysis a;
};

// Allocates and resets. inputFrameLength = rate x channels x 10 / 1000. Null (nothing kept)
// for a rate outside 8,000 .. 48,000, channels outside 1 .. 8, a frame length that is not
// whole frames or longer than the longest call, or a failed allocation.
KemAudioActivityDetector* KemAudioActivityDetectorConstruct(KemAudioActivityDetector* d, uint32_t rate,
                                                            uint32_t channels, uint32_t inputFrameLength,
                                                            KemAllocator* allocator);
// 32,000 Hz, one channel, 320-sample frames.
KemAudioActivityDetector* KemAudioActivityDetectorConstruct32k(KemAudioActivityDetector* d, KemAllocator* allocator);
void KemAudioActivityDetectorDestruct(KemAudioActivityDetector* d);
// Back to the state after construction (ring of zeros, detectors at their start values).
void KemAudioActivityDetectorReset(KemAudioActivityDetector* d);
// Analyses every whole 10 ms input frame now available and writes the stream back into the
// buffer one frame late. Returns the number of subframes (their flags are in the arrays);
// level gets 10 log10 of the mean subframe energy - 96 when a subframe was complete; the
// block bytes get the maximum activity and voiced flags. Calls longer than
// KEM_AUDIO_ACTIVITY_MAX_CALL_SAMPLES or of partial frames of the channels are refused (0, buffer untouched).
uint32_t KemAudioActivityDetectorProcess(KemAudioActivityDetector* d, int16_t* samples, uint32_t count,
                                         int32_t* level, uint8_t* blockActivity, uint8_t* blockVoiced);

// The analysis steps, exposed for checking.
void KemAudioActivityAnalysisReset(KemAudioActivityAnalysis* a);
// The three-section high-pass over 80 samples (in place is allowed).
void KemAudioActivityDetectorHighPass(KemAudioActivityAnalysis* a, const int16_t* in, int16_t* out);
// Decimates 80 new values by four into out (20 values).
void KemAudioActivityDetectorDecimate(KemAudioActivityAnalysis* a, const int64_t* in, int64_t* out);
// Best correlation lag of h over lags lo .. hi (m products from position p); the lowest lag
// wins ties, and nothing at or below -32,768 replaces lag lo.
int32_t KemAudioActivityDetectorLagSearch(const int64_t* h, int32_t p, int32_t m, int32_t lo, int32_t hi,
                                          int64_t* correlation);
// Order-n prediction filter from autocorrelation r (n + 1 values): filter[0] = -65,536 and
// filter[j] the Q16 predictor coefficients; reflection coefficients limited to +-16,775,538.
void KemAudioActivityDetectorLevinson(const int64_t* r, int32_t order, int64_t* filter);
// Integer square root by Newton's iteration (values below 2 as they are).
uint64_t KemAudioActivityDetectorSquareRoot(uint64_t x);
// Runs one 80-sample subframe at 8 kHz; returns the decision and sets the three flags.
int32_t KemAudioActivityDetectorAnalyseSubframe(KemAudioActivityAnalysis* a, const int16_t* x, uint8_t* activity,
                                                uint8_t* voiced, uint8_t* extended, int32_t* level);
// The subframe energy: the sum of the two bands' smoothed energies.
int64_t KemAudioActivityDetectorEnergy(const KemAudioActivityAnalysis* a);

// Base-10 logarithm of a 32-bit value as 32.32 fixed point; 2^31 and above, or a value with
// a non-zero high word, as log10(2^31); 0 as log10(1).
int64_t KemAudioLog10(uint64_t x);
