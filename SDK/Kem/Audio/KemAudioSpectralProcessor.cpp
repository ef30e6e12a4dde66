/*
 * Runs a noise suppressor over frames of 16-bit samples, one 10-ms subframe at a time.
 * Construction carves every array from a single block, and reset puts all signal state back to its
 * start. Each subframe is analysed, gained and filled with comfort noise, then overlap-added to
 * the output, while the noise estimates learn from it for the next one. The public calls on a
 * constructed object take its lock, and the helpers in the unnamed namespace rely on their caller
 * for that.
 */
#include "Audio/KemAudioSpectralProcessor.h"

#include <cmath>
#include <cstring>

namespace
{
// Each offset is added to a target that falls as noise rises, so a smaller one suppresses more: at
// a noise level of 30 dB the targets are -8, -14 and -20 dB.
const float kLevels[3] = {22.0f, 16.0f, 10.0f};
// The stored weights the noise estimates were tuned with.
const KemAudioNoiseWeights kWeights = {0.100000024f, 0.050000012f, 0.01999998f};

// Floats of the one block that holds every array, in the order they are carved out.
uint32_t ArenaFloats(uint32_t n, uint32_t m1, uint32_t s, uint32_t frame, uint32_t bands)
{
    // Construct and Destruct both size the block with this sum, so a new array needs a term here
    // and a matching step in the carving. At 16000 Hz with 160-sample frames it gives 7263 floats.
    return n /*analysis*/ + n /*spectrum*/ + m1 /*power*/ + 10 * m1 /*ring, smoothed*/ + n /*comfort*/ +
           m1 /*comfort power*/ + 2 * s /*noise sequence*/ + n /*synthesis*/ + 2 * s + 1 /*window*/ + n /*work*/ +
           s /*overlap*/ + frame /*input*/ + m1 /*bin noise*/ + m1 /*bin gains*/ + 3 * bands;
}

// The caller holds the lock, except in Construct, where the object is not yet in use. The enabled
// flag survives, but a chosen level returns to index 1.
void ResetUnlocked(KemAudioSpectralProcessor* p)
{
    const uint32_t n = p->fftLength, m1 = p->halfLength + 1, s = p->subframeLength;
    KemAudioSineWindow(p->window, p->windowLength);
    memset(p->overlap, 0, s * sizeof(float));
    memset(p->input, 0, p->frameLength * sizeof(float));
    memset(p->analysis, 0, n * sizeof(float));
    memset(p->spectrum, 0, n * sizeof(float));
    memset(p->synthesis, 0, n * sizeof(float));
    memset(p->work, 0, n * sizeof(float));
    memset(p->comfort, 0, n * sizeof(float));
    for (int i = 0; i < 5; ++i)
    {
        memset(p->powerRing[i], 0, m1 * sizeof(float));
        memset(p->smoothed[i], 0, m1 * sizeof(float));
    }
    memset(p->voiceHistory, 0, sizeof(p->voiceHistory));
    p->suppressedSubframes = 0;
    p->smoothingCounter = 0;
    // The band table must be ready before the suppressor reset below, which loops over its count.
    KemAudioSpectralBandsInit(&p->bands, p->bandCount);
    KemAudioNoiseSequenceFill(p->noiseSequence, p->windowLength);
    memset(p->suppressor.binNoise, 0, m1 * sizeof(float));
    memset(p->comfortPower, 0, m1 * sizeof(float));
    KemAudioBandSuppressorReset(&p->suppressor);
    p->levelIndex = 1;
    p->levelOffset = kLevels[1];
}

void ProcessSubframe(KemAudioSpectralProcessor* p, const float* x, int16_t* out)
{
    const uint32_t s = p->subframeLength, w = p->windowLength, n = p->fftLength, m1 = p->halfLength + 1;
    // The window is the previous subframe followed by the new one, which is why the output lags by
    // one subframe.
    memmove(p->analysis, p->analysis + s, s * sizeof(float));
    memcpy(p->analysis + s, x, s * sizeof(float));
    float peak = 0.0f;
    for (uint32_t i = 0; i < w; ++i)
        peak = fmaxf(peak, fabsf(p->analysis[i]));

    KemAudioSpectralAnalyse(&p->fft, p->window, p->analysis, w, p->work, p->spectrum);
    KemAudioSpectralPower(p->spectrum, n, p->power);
    // Smoothing and the noise generator also run for silent windows, so their counters and
    // sequence advance with every subframe.
    const float* smooth = KemAudioSpectralSmooth(p->powerRing, p->smoothed, &p->smoothingCounter, p->power, m1);

    KemAudioSpectralComfortNoise(&p->fft, p->window, p->noiseSequence, s, p->work, p->comfort, p->comfortPower);
    KemAudioBandSuppressor* sup = &p->suppressor;
    // Shapes the noise to the band estimates and floor from before this subframe. The gain arrays
    // serve as scratch here; Apply writes its own values over them.
    KemAudioSpectralShapeNoise(&p->bands, p->comfortPower, sup->bandNoise, sup->floorGain, sup->bandGain, sup->binGain,
                               p->comfort, p->comfort, n);

    // A window whose samples all truncate to 0 passes untouched and teaches the estimates nothing.
    if ((int32_t)peak != 0)
    {
        p->levelOffset = kLevels[p->levelIndex];
        KemAudioBandSuppressorApply(sup, p->spectrum, p->power, p->levelOffset, p->comfort);
        bool speechNear = false;
        // One voice flag holds back noise rises for its own subframe and the four after it.
        for (int i = 0; i < 5; ++i)
            speechNear = speechNear || p->voiceHistory[i] != 0;
        // Counts only subframes that were not silent, so start-up lasts for 25 of them, or 250 ms
        // of actual signal.
        const bool starting = p->suppressedSubframes < 25;
        // Comes after Apply, so the gains rest on noise learned from earlier subframes.
        KemAudioBandSuppressorTrackNoise(sup, smooth, speechNear, starting, starting, &kWeights, 0, m1);
        ++p->suppressedSubframes;
    }
    // Runs for silent windows too, so the overlap from the previous subframe is still played out
    // and replaced.
    KemAudioSpectralSynthesise(&p->fft, p->window, p->spectrum, s, p->synthesis, p->overlap, out);
}
} // namespace

KemAudioSpectralProcessor* KemAudioSpectralProcessorConstruct(KemAudioSpectralProcessor* p, uint32_t frameLength,
                                                              uint32_t samplingRate, KemAllocator* allocator)
{
    if (!p)
        return nullptr;
    // Treats the object as raw memory, so it must not be a live one. A refusal by the check below
    // leaves the allocator null, and Destruct then returns at once.
    memset((void*)p, 0, sizeof(*p));
    const uint32_t bands = KemAudioSpectralBandCount(samplingRate);
    const uint32_t s = samplingRate / 100;
    // The lower limit guarantees at least one subframe per frame; the upper one keeps the block
    // size well within 32 bits.
    if (!allocator || bands == 0 || frameLength < s || frameLength > (1u << 20))
        return nullptr;
    KemMutexConstruct(&p->lock);
    p->allocator = allocator;
    p->samplingRate = samplingRate;
    p->subframeLength = s;
    p->frameLength = frameLength;
    p->windowLength = 2 * s;
    p->fftLength = KemAudioSpectralFftLength(s);
    p->halfLength = p->fftLength / 2;
    p->bandCount = bands;
    // Rounds down: 1000 samples at 44100 Hz hold two subframes of 441, leaving 118.
    p->subframesPerFrame = frameLength / s;
    if (!KemAudioRFFTConstruct(&p->fft, p->fftLength, allocator))
    {
        KemMutexDestruct(&p->lock);
        return nullptr;
    }
    KemAudioRFFTSetForwardScaling(&p->fft, 1);

    const uint32_t n = p->fftLength, m1 = p->halfLength + 1;
    const uint32_t floats = ArenaFloats(n, m1, s, frameLength, bands);
    float* a = (float*)KemAllocatorAllocate(allocator, floats * sizeof(float));
    if (!a)
    {
        KemAudioRFFTDestruct(&p->fft);
        KemMutexDestruct(&p->lock);
        return nullptr;
    }
    memset(a, 0, floats * sizeof(float));
    // The first array is also the start of the block, the address that Destruct hands back to the
    // allocator.
    p->analysis = a, a += n;
    p->spectrum = a, a += n;
    p->power = a, a += m1;
    for (int i = 0; i < 5; ++i)
        p->powerRing[i] = a, a += m1;
    for (int i = 0; i < 5; ++i)
        p->smoothed[i] = a, a += m1;
    p->comfort = a, a += n;
    p->comfortPower = a, a += m1;
    // The generator's 32-bit values take the same room as floats, so they share the block.
    p->noiseSequence = (uint32_t*)(void*)a, a += 2 * s;
    p->synthesis = a, a += n;
    p->window = a, a += 2 * s + 1;
    p->work = a, a += n;
    p->overlap = a, a += s;
    p->input = a, a += frameLength;
    // Points into this same object, so a bytewise copy or move would leave the suppressor using
    // the old object's bands.
    p->suppressor.bands = &p->bands;
    p->suppressor.n = n;
    p->suppressor.binNoise = a, a += m1;
    p->suppressor.binGain = a, a += m1;
    p->suppressor.bandPower = a, a += bands;
    p->suppressor.bandNoise = a, a += bands;
    p->suppressor.bandGain = a, a += bands;
    ResetUnlocked(p);
    return p;
}

void KemAudioSpectralProcessorDestruct(KemAudioSpectralProcessor* p)
{
    if (!p || !p->allocator)
        return;
    {
        KemMutexGuard hold(&p->lock);
        const uint32_t floats =
            ArenaFloats(p->fftLength, p->halfLength + 1, p->subframeLength, p->frameLength, p->bandCount);
        // The size is rebuilt from the stored lengths, which must therefore stay as Construct set
        // them.
        KemAllocatorDeallocate(p->allocator, p->analysis, floats * sizeof(float));
        KemAudioRFFTDestruct(&p->fft);
        // Marks the object as destroyed, so a repeated call returns early.
        p->allocator = nullptr;
    }
    // Outside the block above, so the guard has released the mutex before it is destroyed.
    KemMutexDestruct(&p->lock);
}

void KemAudioSpectralProcessorEnable(KemAudioSpectralProcessor* p)
{
    if (!p)
        return;
    KemMutexGuard hold(&p->lock);
    // Only records the state for IsEnabled; Process does not read it.
    p->enabled = 1;
}

void KemAudioSpectralProcessorDisable(KemAudioSpectralProcessor* p)
{
    if (!p)
        return;
    KemMutexGuard hold(&p->lock);
    p->enabled = 0;
}

bool KemAudioSpectralProcessorIsEnabled(KemAudioSpectralProcessor* p)
{
    if (!p)
        return false;
    KemMutexGuard hold(&p->lock);
    return p->enabled != 0;
}

void KemAudioSpectralProcessorReset(KemAudioSpectralProcessor* p)
{
    if (!p)
        return;
    KemMutexGuard hold(&p->lock);
    ResetUnlocked(p);
}

void KemAudioSpectralProcessorSetLevel(KemAudioSpectralProcessor* p, int32_t level)
{
    // The level indexes a three-entry table: anything else would read past it.
    if (!p || level < 0 || level > 2)
        return;
    KemMutexGuard hold(&p->lock);
    // Picked up by the next subframe that is not silent. The attenuation then closes a tenth of
    // the gap each time: going from index 1 to 2 lowers the target by 6 dB, but the first step by
    // only 0.6 dB.
    p->levelIndex = level;
}

int32_t KemAudioSpectralProcessorGetLevel(KemAudioSpectralProcessor* p)
{
    if (!p)
        return 0;
    KemMutexGuard hold(&p->lock);
    return p->levelIndex;
}

void KemAudioSpectralProcessorProcess(KemAudioSpectralProcessor* p, const int16_t* input, const int32_t* voiceFlags,
                                      int16_t* output)
{
    if (!p || !input || !voiceFlags || !output)
        return;
    // Held for the whole frame, so a reset or level change falls between frames.
    KemMutexGuard hold(&p->lock);
    const uint32_t s = p->subframeLength;
    // Copying the whole frame before any output is written is what lets input and output be the
    // same buffer.
    for (uint32_t i = 0; i < p->frameLength; ++i)
        p->input[i] = (float)input[i];
    for (uint32_t i = 0; i < p->subframesPerFrame; ++i)
    {
        // Shifts the flags one place back, dropping the oldest, before the subframe runs, so its
        // own flag counts in the speech decision.
        memmove(p->voiceHistory + 1, p->voiceHistory, 4 * sizeof(int32_t));
        p->voiceHistory[0] = voiceFlags[i];
        ProcessSubframe(p, p->input + i * s, output + i * s);
    }
}
