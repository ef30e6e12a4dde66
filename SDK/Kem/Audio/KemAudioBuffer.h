// KemAudioBuffer: sits between a producer and a consumer of 16-bit PCM, converting, storing
// and pacing the samples. Two modes:
// - playback (adaptive): a jitter buffer fed with decoded "*PCM" frames. It tracks the
//   arrival jitter and the noise floor, derives a target delay and five fill thresholds,
//   charges to 70 ms before it plays, stretches or shrinks frames by a few percent in
//   silence and drops whole frames when it is too full;
// - capture (not adaptive): device packets of any format are converted to the buffer's own
//   and taken out in fixed-size frames.
// Time comes from a KemClock (the monotonic clock unless one is set). Every public call
// holds the buffer's lock; nothing is allocated after construction.
#pragma once

#include <cstdint>

#include "Audio/KemAudioResampler.h"
#include "Audio/KemMediaFrame.h"
#include "Os/KemClock.h"
#include "Os/KemDataBuffer.h"
#include "Os/KemMutex.h"
#include "Os/KemString.h"

// A windowed extreme-value tracker with a running mean and an outlier guard.
struct KemAudioDelayTracker
{
    KemAllocator* allocator;
    KemTime window;
    int64_t windowStart; // INT64_MAX = unset
    int64_t maximum;
    int64_t previousMaximum;
    int64_t minimum;
    int64_t previousMinimum;
    int64_t mean;
    int64_t outliers;
    int64_t outlierMean; // INT64_MAX = unset
};

void KemAudioDelayTrackerConstruct(KemAudioDelayTracker* t, KemTime window, KemAllocator* allocator);
void KemAudioDelayTrackerUpdate(KemAudioDelayTracker* t, KemTime now, int64_t value);
int64_t KemAudioDelayTrackerGetMinimum(const KemAudioDelayTracker* t);
int64_t KemAudioDelayTrackerGetMaximum(const KemAudioDelayTracker* t);
int64_t KemAudioDelayTrackerGetMean(const KemAudioDelayTracker* t);

// Every time in nanoseconds.
struct KemAudioBufferStats
{
    KemString name;
    KemTime buf; // current level
    KemTime lowest, low, high, highest, max;
    KemTime total; // all samples read
    KemTime under; // requested while charging
    KemTime over;  // dropped: while discharging, or because the ring was full
};

// Empty name, every time 0.
KemAudioBufferStats* KemAudioBufferStatsConstruct(KemAudioBufferStats* stats, KemAllocator* allocator);
// Null, with nothing allocated, when the name cannot be copied.
KemAudioBufferStats* KemAudioBufferStatsConstructCopy(KemAudioBufferStats* stats, const KemAudioBufferStats* source);
// Null, stats unchanged, when the name cannot be copied.
KemAudioBufferStats* KemAudioBufferStatsAssign(KemAudioBufferStats* stats, const KemAudioBufferStats* source);
// Every field equal.
bool KemAudioBufferStatsEqual(const KemAudioBufferStats* a, const KemAudioBufferStats* b);
void KemAudioBufferStatsDestruct(KemAudioBufferStats* stats);

struct KemAudioBuffer
{
    KemMutex lock;
    KemAllocator* allocator;
    KemClock clock;
    uint32_t level; // bytes stored
    uint32_t lowest, low, high, highest, max;
    bool charging;
    bool discharging;
    bool adaptive;
    uint32_t lastSampleNumber;
    KemTime previousFrameTime;
    KemTime previousArrivalTime;
    KemTime lastReadTime;
    KemString name;
    KemTime targetDelay;
    KemTime minimumDelay;
    KemTime maximumDelay;
    KemTime unusualDelay;
    KemTime jitterWindow;
    int64_t noiseLevel;
    int64_t speechMargin;
    KemTime noiseWindow;
    KemTime readWindow;
    uint32_t speechRun;
    uint32_t samplesAdded;
    uint32_t samplesRead;
    KemDataBuffer ring;
    uint32_t capacity;
    uint32_t readPosition; // offsets into the ring
    uint32_t endMark;
    uint32_t writePosition;
    uint32_t samplingRate;
    uint32_t bitsPerSample;
    uint32_t channels;
    uint32_t samplesPerMs;
    uint32_t bytesPerMs;
    KemAudioResampler resampler;
    KemDataBuffer conversionScratch;
    KemDataBuffer resampleScratch;
    KemAudioBufferStats stats;
    KemTime statsBufBase; // buf before the snapshot ages it
    KemAudioDelayTracker noiseTracker;
    KemAudioDelayTracker jitterTracker;
    KemAudioDelayTracker readTracker;
    uint32_t userWord;
    bool chargeState;
    bool dataRead;
    KemTime lastFullWarning; // the full-ring warning is logged at most once a second
    // Samples gained by stretching, lost by shrinking and merged into the stored tail by
    // blends since the last reset: with them the stream's time can be accounted for.
    uint64_t stretchedSamples;
    uint64_t shrunkSamples;
    uint64_t blendedSamples;
};

// Null, with nothing left allocated, when an allocation fails or the format is not 16-bit
// PCM of 1 to 8 channels.
KemAudioBuffer* KemAudioBufferConstruct(KemAudioBuffer* buffer, uint32_t samplingRate, uint32_t bitsPerSample,
                                        uint32_t channels, KemAllocator* allocator);
// A copy of the source's state and stored samples. The copy gets rings and scratch blocks of
// its own: two buffers writing into one shared ring would overwrite each other's samples.
// Null, with nothing allocated, when an allocation fails.
KemAudioBuffer* KemAudioBufferConstructCopy(KemAudioBuffer* buffer, KemAudioBuffer* source);
// The same into an existing buffer; null, buffer unchanged, on failure.
KemAudioBuffer* KemAudioBufferAssign(KemAudioBuffer* buffer, KemAudioBuffer* source);
void KemAudioBufferDestruct(KemAudioBuffer* buffer);
// Replaces the time source (tests give a virtual clock); the clock must outlive the buffer.
void KemAudioBufferSetClock(KemAudioBuffer* buffer, const KemClock* clock);
bool KemAudioBufferReset(KemAudioBuffer* buffer);
bool KemAudioBufferSetName(KemAudioBuffer* buffer, const char* name);
const char* KemAudioBufferGetName(KemAudioBuffer* buffer);
void KemAudioBufferSetAdaptive(KemAudioBuffer* buffer, bool adaptive);
bool KemAudioBufferSetDelayLimits(KemAudioBuffer* buffer, KemTime minimum, KemTime maximum);
uint32_t KemAudioBufferGetSize(KemAudioBuffer* buffer);
uint32_t KemAudioBufferGetSizeInMilliseconds(KemAudioBuffer* buffer);
uint32_t KemAudioBufferGetTargetSizeInMilliseconds(KemAudioBuffer* buffer);
// The playback path: a "*PCM" frame stamped with its media time (time1).
bool KemAudioBufferAddFrame(KemAudioBuffer* buffer, const KemMediaFrame* frame);
// The capture path (sample number 0, skew 0, blend off there). count counts all channels.
bool KemAudioBufferAddSamples(KemAudioBuffer* buffer, const int16_t* samples, uint32_t count, uint32_t samplingRate,
                              uint32_t channels, uint32_t sampleNumber, int32_t skewPercent, bool blend);
// True when samples were delivered (a short buffer pads with silence); false when nothing
// was (charging, empty, bad arguments): the caller plays or sends silence.
bool KemAudioBufferGetSamples(KemAudioBuffer* buffer, int16_t* destination, uint32_t count);
const KemAudioBufferStats* KemAudioBufferGetStats(KemAudioBuffer* buffer);
void KemAudioBufferSetUserWord(KemAudioBuffer* buffer, uint32_t word);
uint32_t KemAudioBufferGetUserWord(KemAudioBuffer* buffer);

int KemAudioBufferGetLogCategory();
