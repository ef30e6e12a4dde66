// kem: own-translation-unit (compiled with processor or optimisation options of its own, which must not reach other files)
#include "Audio/KemAppCapturerAudioInfo.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <immintrin.h>

#include "Audio/KemAudioAES.h"
#include "Os/KemCpuInfo.h"
#include "Os/KemLog.h"

// Estimates how strongly and how late far-end sound comes back in the microphone, and rates
// near-end blocks in 10 ms sub-blocks as near sound or echo. Far and near blocks pass the same
// high-pass filter into histories at the full rate and at 2000 Hz, beside per-frame records of
// energy, flags and run lengths. The near-end update aligns the two time lines, corrects their
// drift, searches the delay by correlation, refines the echo coupling and then writes its
// decisions and delay. Far input is ignored until a first near-end call has opened it, and the
// next near-end call fixes the alignment. The near-end update holds both records' locks, the mic's
// first.
#define AEC_DEBUG(...) KEM_LOG_DEBUG(KemAudioAecGetLogCategory(), __VA_ARGS__)
#define AEC_INFO(...) KEM_LOG_INFO(KemAudioAecGetLogCategory(), __VA_ARGS__)

namespace
{
// At 2000 Hz a lag of 2 is 1 ms. The lags -500 .. -101 therefore look for far sound that is 250
// down to 50.5 ms older than the near window.
const int32_t kCoarseLo = -500, kCoarseHi = -100; // lags [lo, hi) at 2000 Hz
const int32_t kFineRange = 60;
// In values at 2000 Hz: 400 are 200 ms, 80 are 40 ms and 20 are one 10 ms sub-block.
const uint32_t kCoarseWindow = 400, kFineWindow = 80, kSubWindowLow = 20;
const uint32_t kRepeatFrames = 16; // most far frames one block repeats; the rest wait for the next

struct XCorr
{
    // Absolute value, so an echo with inverted polarity scores like an upright one.
    float correlation;
    // First window over second. DelaySearch passes the near window first, so there it reads as
    // near variance per far variance.
    float varianceRatio;
    float powerRatio;
};

// One window's mean, variance and the variance's root from its exact sums (n > 0).
struct WindowMoments
{
    double mean, variance, root;
};

// Rounding can leave the variance of a constant window slightly below zero. The root is then 0 and
// callers test variance <= 0 before they divide by it.
WindowMoments MomentsOf(int64_t sum, int64_t sumOfSquares, uint32_t n)
{
    const double mean = (double)sum / n;
    const double variance = (double)sumOfSquares / n - mean * mean;
    return {mean, variance, variance > 0.0 ? std::sqrt(variance) : 0.0};
}

// The normalised correlation of two windows from their moments and the sum of their products;
// the two ratios only for the log of a result out of range (their callers that want them
// work them out themselves).
float CorrelationOf(const WindowMoments& x, const WindowMoments& y, int64_t sxx, int64_t syy, int64_t sxy, uint32_t n,
                    const char* which)
{
    // A constant window has no shape to compare. Returning 0 also keeps the division below away
    // from a zero root.
    if (x.variance <= 0.0 || y.variance <= 0.0)
        return 0.0f;
    // Covariance (mean of the products less the product of the means) over the product of the two
    // roots.
    const float c = (float)(std::fabs((double)sxy / n - x.mean * y.mean) / (x.root * y.root));
    if (c < 0.0f || c > 1.5f)
        AEC_DEBUG("Invalid xcorr result %s:%5.3f,%5.3f,%5.3f,%5.3f\n", which, c, (float)(x.variance / y.variance),
                  syy ? (float)((double)sxx / (double)syy) : 0.0f, (float)n);
    return c;
}

// The normalised correlation and the variance and power ratios from the exact sums of a pair of
// windows of n values.
XCorr FromSums(int64_t sx, int64_t sy, int64_t sxx, int64_t syy, int64_t sxy, uint32_t n, const char* which)
{
    // All zero is the answer for an empty or constant window, which no correlation threshold
    // accepts.
    XCorr r = {0.0f, 0.0f, 0.0f};
    if (n == 0)
        return r;
    const WindowMoments x = MomentsOf(sx, sxx, n), y = MomentsOf(sy, syy, n);
    if (x.variance <= 0.0 || y.variance <= 0.0)
        return r;
    r.correlation = CorrelationOf(x, y, sxx, syy, sxy, n, which);
    r.varianceRatio = (float)(x.variance / y.variance);
    r.powerRatio = syy ? (float)((double)sxx / (double)syy) : 0.0f;
    return r;
}

// Works on 16-bit and 32-bit values alike, because each value is widened to 64 bits before it is
// multiplied.
template <typename T> XCorr Correlate(const T* x, const T* y, uint32_t n, const char* which)
{
    int64_t sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (uint32_t i = 0; i < n; ++i)
    {
        const int64_t a = x[i], b = y[i];
        sx += a, sy += b, sxx += a * a, syy += b * b, sxy += a * b;
    }
    return FromSums(sx, sy, sxx, syy, sxy, n, which);
}

// Σ x·y of the 2000-Hz first differences (each |value| < 2^17, so every product and every
// partial sum of up to 2^19 products is an integer below 2^53 and exact in a double).
int64_t DotPortable(const int32_t* x, const int32_t* y, uint32_t n)
{
    int64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i)
        sum += (int64_t)x[i] * y[i];
    return sum;
}

// The target attribute permits AVX2 instructions in this one function whatever the file is
// compiled for, so it must be reached through Dot(), which checks the processor first. It returns
// exactly what DotPortable returns.
__attribute__((target("avx2"))) int64_t DotAvx2(const int32_t* x, const int32_t* y, uint32_t n)
{
    // Two accumulators of four doubles take eight products a round. Since every partial sum is an
    // exact integer, the changed order of additions does not change the result.
    __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd();
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m128i x0 = _mm_loadu_si128((const __m128i*)(x + i)), x1 = _mm_loadu_si128((const __m128i*)(x + i + 4));
        const __m128i y0 = _mm_loadu_si128((const __m128i*)(y + i)), y1 = _mm_loadu_si128((const __m128i*)(y + i + 4));
        a0 = _mm256_add_pd(a0, _mm256_mul_pd(_mm256_cvtepi32_pd(x0), _mm256_cvtepi32_pd(y0)));
        a1 = _mm256_add_pd(a1, _mm256_mul_pd(_mm256_cvtepi32_pd(x1), _mm256_cvtepi32_pd(y1)));
    }
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, _mm256_add_pd(a0, a1));
    int64_t sum = (int64_t)lanes[0] + (int64_t)lanes[1] + (int64_t)lanes[2] + (int64_t)lanes[3];
    // The last n % 8 products. The windows of 400 and 80 values leave none.
    for (; i < n; ++i)
        sum += (int64_t)x[i] * y[i];
    return sum;
}

typedef int64_t (*DotFunc)(const int32_t*, const int32_t*, uint32_t);
DotFunc Dot()
{
    // Chosen at the first call and kept. The language makes the initialisation of a local static
    // thread-safe.
    static const DotFunc chosen = KemCpuHasAvx2() ? DotAvx2 : DotPortable;
    return chosen;
}

void HistogramReset(KemAecHistogram* h)
{
    memset(h, 0, sizeof(*h));
    // -1 means that nothing has been counted yet, which LagSeen tests before it uses the index.
    h->top[0] = h->top[1] = -1;
}

// Counts value v (index into counts) and keeps the last 40 and the two most frequent.
void HistogramAdd(KemAecHistogram* h, int32_t v, int32_t size)
{
    // With 40 values held, ringPos points at the oldest. Its count has to go down before the slot
    // is overwritten, or the counts would no longer sum to the values held.
    if (h->ringCount == 40)
        --h->counts[h->ring[h->ringPos]];
    else
        ++h->ringCount;
    h->ring[h->ringPos] = v;
    h->ringPos = (h->ringPos + 1) % 40;
    ++h->counts[v];
    int32_t best = -1, second = -1;
    for (int32_t i = 0; i < size; ++i)
    {
        // The strict comparison lets the lower index win a tie. Counts of 2, 5, 5 give best 1 and
        // second 2.
        if (best < 0 || h->counts[i] > h->counts[best])
            second = best, best = i;
        else if (second < 0 || h->counts[i] > h->counts[second])
            second = i;
    }
    h->top[0] = best, h->top[1] = second;
}

// v rounded half away from zero (as std::round) and saturated to 16 bits. Inside the range the
// truncation and the fraction it leaves are exact, so no library call is needed.
int16_t Clip(float v)
{
    // Both limits are tested first because converting a float outside the integer's range is
    // undefined. They also leave room for the rounding step: 32766.6 becomes 32766 + 1.
    if (v >= 32767.0f)
        return 32767;
    if (v <= -32768.0f)
        return -32768;
    // Truncation goes towards zero, so the fraction has the sign of v. 2.5 gives 2 and 0.5, hence
    // 3; -2.5 gives -2 and -0.5, hence -3.
    const int32_t r = (int32_t)v;
    const float fraction = v - (float)r;
    // Sums of comparisons rather than a choice: the filter's fractions are random, a branch
    // on them guesses wrong half the time.
    return (int16_t)(r + (int32_t)(fraction >= 0.5f) - (int32_t)(fraction <= -0.5f));
}

// Exact digital silence (a muted or discontinued far end, a silent test signal) lets the
// filter's state decay into subnormal floats, where every operation takes a slow microcode
// path. The filter runs with subnormal values read and written as zero: they only ever round
// to an output of 0, and next to any sample of signal they are below half its last bit.
struct FlushSubnormals
{
    unsigned saved;
    FlushSubnormals() : saved(_mm_getcsr()) { _mm_setcsr(saved | 0x8040); } // flush to zero, denormals are zero
    // Puts the thread's whole control register back, so the caller's own rounding and subnormal
    // settings hold again on leaving the scope.
    ~FlushSubnormals() { _mm_setcsr(saved); }
};

// Third-order recursive filter whose state runs on from call to call, so blocks must arrive in
// order. Its input coefficients sum to zero, which removes a constant offset.
void HighPass(KemAppCapturerAudioInfo* info, const int16_t* in, uint32_t n, int16_t* out)
{
    const FlushSubnormals flush;
    // The state in locals for the loop: the output's recursion is the filter's whole cost, and
    // held in memory or in shuffled vector lanes it waits longer on each sample.
    float x1 = info->filterIn[0], x2 = info->filterIn[1], x3 = info->filterIn[2];
    float y1 = info->filterOut[0], y2 = info->filterOut[1], y3 = info->filterOut[2];
    for (uint32_t i = 0; i < n; ++i)
    {
        const float x = in[i];
        const float y =
            0.9333f * x - 2.7975f * x1 + 2.7975f * x2 - 0.9333f * x3 + 2.8595f * y1 - 2.7311f * y2 + 0.8711f * y3;
        // Oldest value first. In the other order, one sample would be copied through all three
        // places.
        x3 = x2, x2 = x1, x1 = x;
        y3 = y2, y2 = y1, y1 = y;
        // Only the stored output is rounded and saturated. The recursion goes on with the
        // unrounded y, so clipping does not feed back into the filter.
        out[i] = Clip(y);
    }
    info->filterIn[0] = x1, info->filterIn[1] = x2, info->filterIn[2] = x3;
    info->filterOut[0] = y1, info->filterOut[1] = y2, info->filterOut[2] = y3;
}

// Moves the second halves of the histories to their first halves.
void CompactHistories(KemAppCapturerAudioInfo* info)
{
    // Values and their differences share one position per rate, so each pair of arrays has to move
    // by the same amount.
    const uint32_t halfFull = info->L / 2, halfLow = KEM_AEC_LOW_HISTORY / 2;
    memmove(info->full, info->full + halfFull, halfFull * sizeof(int16_t));
    memmove(info->fullDiff, info->fullDiff + halfFull, halfFull * sizeof(int16_t));
    memmove(info->low, info->low + halfLow, halfLow * sizeof(int16_t));
    memmove(info->lowDiff, info->lowDiff + halfLow, halfLow * sizeof(int32_t));
    // The positions are unsigned: one that is still below half becomes 0 instead of wrapping
    // round.
    info->fullPos -= std::min(info->fullPos, halfFull);
    info->lowPos -= std::min(info->lowPos, halfLow);
}

// Appends whole steps of D samples (the carried ones first) to both histories.
void FeedHistories(KemAppCapturerAudioInfo* info, const int16_t* x, uint32_t n)
{
    // One pass takes at most 100 steps, which is 50 ms and about 100 values at 2000 Hz. That keeps
    // it within the local buffers, whose size relies on D being at most 24.
    const uint32_t d = info->D, chunk = 100 * d;
    int16_t step[24 + 100 * 24];
    int16_t lowOut[128];
    while (n + info->carriedCount >= d)
    {
        // Rounded down to whole steps of D, so that a pass of take samples stands for take / D
        // low-rate values.
        uint32_t take = std::min(chunk, (n + info->carriedCount) / d * d);
        uint32_t m = 0;
        // The carry is older than x and must come first. It is shorter than D, so the first pass
        // uses it up.
        for (; m < info->carriedCount && m < take; ++m)
            step[m] = info->carried[m];
        const uint32_t fromCarry = m;
        const uint32_t fromNew = take - fromCarry;
        memcpy(step + m, x, fromNew * sizeof(int16_t));
        memmove(info->carried, info->carried + fromCarry, (info->carriedCount - fromCarry) * sizeof(int16_t));
        info->carriedCount -= fromCarry;
        x += fromNew, n -= fromNew;

        // Room is made before writing because the histories are linear and do not wrap. The 2
        // extra places allow for a resampler that returns slightly more than take / D values.
        if (info->fullPos + take > info->L || info->lowPos + take / d + 2 > KEM_AEC_LOW_HISTORY)
            CompactHistories(info);
        for (uint32_t i = 0; i < take; ++i)
        {
            // The first value of an empty history is differenced against 0.
            const int16_t prev = info->fullPos ? info->full[info->fullPos - 1] : 0;
            info->full[info->fullPos] = step[i];
            const int32_t diff = step[i] - prev; // exact, so saturating it is all that is left
            // A jump from -10000 to 30000 is 40000 and is stored as 32767. The 2000 Hz differences
            // are 32 bits wide and need no such limit.
            info->fullDiff[info->fullPos] = (int16_t)std::max(-32768, std::min(32767, diff));
            ++info->fullPos;
        }
        uint32_t bytes = 0;
        KemAudioResamplerProcess(&info->resampler, step, info->rate, lowOut, 2000, &bytes, take, 2, 1);
        // The resampler reports bytes, two to a sample. The count is cut to the local buffer here
        // and to the free history below.
        uint32_t produced = std::min<uint32_t>(bytes / 2, (uint32_t)(sizeof(lowOut) / sizeof(lowOut[0])));
        produced = std::min(produced, KEM_AEC_LOW_HISTORY - info->lowPos);
        for (uint32_t i = 0; i < produced; ++i)
        {
            const int32_t prev = info->lowPos ? info->low[info->lowPos - 1] : 0;
            info->low[info->lowPos] = lowOut[i];
            info->lowDiff[info->lowPos] = (int32_t)lowOut[i] - prev;
            ++info->lowPos;
        }
        // The running totals number every sample since the start, while the positions fall at each
        // compaction. Total - 1 is the number of the value at position - 1, which is how the
        // searches turn a time into an array index.
        info->samples += take;
        info->lowSamples += produced;
        if (info->lowPos >= KEM_AEC_LOW_HISTORY * 7 / 8)
            CompactHistories(info);
    }
    // Fewer than D samples are left. With D = 24, a block of 1000 uses 984 and carries 16; the
    // next block of 1000 then uses 1008 and carries 8.
    memcpy(info->carried + info->carriedCount, x, n * sizeof(int16_t));
    info->carriedCount += n;
}

// Mean squares of the whole frames of the call (with the part frame carried from before).
uint32_t FrameEnergies(KemAppCapturerAudioInfo* info, const int16_t* x, uint32_t n, float* energies, uint32_t max)
{
    uint32_t frames = 0;
    for (uint32_t i = 0; i < n; ++i)
    {
        info->frameCarrySum += (uint64_t)((int32_t)x[i] * (int32_t)x[i]);
        if (++info->frameCarryCount == info->S)
        {
            if (frames < max)
                energies[frames++] = (float)(info->frameCarrySum / info->S);
            info->frameCarrySum = 0;
            info->frameCarryCount = 0;
        }
    }
    return frames;
}

// Makes the entry at frameIndex the newest. It must come last for a frame, since it may shift the
// arrays and so invalidate any index taken before.
void AdvanceFrame(KemAppCapturerAudioInfo* info)
{
    ++info->frameIndex;
    ++info->frames;
    if (info->frameIndex > 375)
    {
        // At 376, the newest 120 entries move to the front and writing goes on at 120. At least
        // 120 frames therefore stay reachable, and the next shift is 256 frames away.
        const uint32_t keep = info->frameIndex - 256;
        for (int32_t* h : {info->flag1, info->flag2, info->flag3, info->quietRun, info->activeRun})
            memmove(h, h + 256, keep * sizeof(int32_t));
        memmove(info->energy, info->energy + 256, keep * sizeof(float));
        memmove(info->ratio, info->ratio + 256, keep * sizeof(float));
        info->frameIndex = keep;
    }
}

// Frames held: age 1 is the newest.
bool Held(const KemAppCapturerAudioInfo* info, int32_t age)
{
    // Both limits matter. frames counts what was really recorded, while frameIndex starts at 256
    // after a reset and so would by itself admit empty entries.
    return age >= 1 && (uint32_t)age <= info->frameIndex && (uint32_t)age <= info->frames;
}

float EnergyAt(const KemAppCapturerAudioInfo* info, int32_t age)
{
    // A frame that is not held reads as silence, so callers may ask for any age.
    return Held(info, age) ? info->energy[info->frameIndex - age] : 0.0f;
}

// Follows one onset. It runs while the energy does not fall, and latestEnergy ends as the last
// energy before the drop. The cooldown set at the end is counted down by CouplingUpdate, and both
// far onsets require it to be 0 before they start again.
void EventStep(KemAecEvent* ev, bool start, float ratio, float energy, int32_t startFrame)
{
    if (ev->running)
    {
        if (ratio >= 1.0f)
            ++ev->length, ev->latestEnergy = energy;
        else
            ev->running = 0, ev->cooldown = 25;
    }
    else if (start)
    {
        ev->running = 1;
        ev->startEnergy = ev->latestEnergy = energy;
        ev->startFrame = startFrame;
        ev->length = 1;
    }
}

// Follows the background energy. Before the record is steady it moves fast: a floor of 1000000 and
// an energy of 1000 give 500500. Once steady it falls by a tenth of the gap and rises by at most 2
// percent: 1000 goes to 950 at an energy of 500, but to no more than 1020 at a loud one.
void TrackFloor(float* floor, float e, bool quiet, bool steady, float startRise)
{
    // Exact digital silence says nothing about the background and would pull the floor towards 0.
    if (e == 0.0f)
        return;
    if (steady)
    {
        if (e < *floor)
            *floor = 0.9f * *floor + 0.1f * e;
        else if (quiet)
            *floor = std::min(0.995f * *floor + 0.005f * e, 1.02f * *floor);
    }
    else if (quiet || e < *floor)
        *floor = e < *floor ? 0.5f * *floor + 0.5f * e : (1.0f - startRise) * *floor + startRise * e;
}

// One far frame with its energy; steps shared by new pieces and frames repeated for drift.
void FarFrame(KemAppCapturerAudioInfo* spk, float energy, int32_t f1, int32_t f2, int32_t* f3, int32_t frameNumber)
{
    const float prev = spk->frames ? EnergyAt(spk, 1) : 0.0f;
    // With no previous energy the ratio is the neutral 1, so the first sound after digital silence
    // is not taken for an infinite rise.
    const float ratio = prev == 0.0f ? 1.0f : energy / prev;
    // Product of the ratios over an unbroken rise; a fall sets it to 0. Three rises by 4 give 4,
    // 16 and 64, and the last one passes 50 and sets the flag although no single step was large.
    spk->riseTracker = ratio < 1.0f ? 0.0f : std::max(ratio, ratio * spk->riseTracker);
    if (spk->riseTracker > 50.0f)
        *f3 = 1;
    // A jump by 20 may spread over two frames, since a frame border can fall inside the onset.
    // This has to read previousRatio before it is replaced below.
    EventStep(&spk->snr, f1 && (ratio >= 20.0f || ratio * spk->previousRatio >= 20.0f) && spk->snr.cooldown == 0, ratio,
              energy, frameNumber);
    spk->previousRatio = ratio;
    // Comes after *f3 is settled, because a frame with a steep rise must not lift the floor as a
    // quiet one.
    TrackFloor(&spk->noiseFloor, energy, !f1 && !*f3, spk->frames > 50, 0.01f);
    const uint32_t i = spk->frameIndex;
    const bool prevActive = Held(spk, 1) && spk->flag1[i - 1];
    const int32_t prevQuiet = Held(spk, 1) ? spk->quietRun[i - 1] : 0;
    const int32_t prevRun = Held(spk, 1) ? spk->activeRun[i - 1] : 0;
    spk->flag1[i] = f1, spk->flag2[i] = f2, spk->flag3[i] = *f3;
    // An active frame keeps the length of the silence before it. After 40 quiet frames, the second
    // active one holds quietRun 40 and activeRun 2, which is what the onset test below looks for.
    if (f1)
        spk->quietRun[i] = prevQuiet, spk->activeRun[i] = prevRun + 1;
    else
        spk->quietRun[i] = prevActive ? 1 : prevQuiet + 1, spk->activeRun[i] = 0;
    spk->energy[i] = energy;
    spk->ratio[i] = ratio;
    // The activeRun test holds for a single frame of each active stretch, so one stretch starts at
    // most one such event.
    EventStep(&spk->vad, spk->quietRun[i] >= 30 && spk->activeRun[i] == 2 && spk->vad.cooldown == 0, ratio, energy,
              frameNumber);
    AdvanceFrame(spk);
}
} // namespace

// Returns null for a missing argument, a rate outside 2000 .. 49999, a failed allocation or a
// resampler that cannot be built. nearEnd adds the buffer that DriftCorrection needs, so the
// record passed there as mic must be built with it.
KemAppCapturerAudioInfo* KemAppCapturerAudioInfoConstruct(KemAppCapturerAudioInfo* info, uint32_t rate, bool nearEnd,
                                                          KemAllocator* allocator)
{
    if (!info || !allocator)
        return nullptr;
    memset((void*)info, 0, sizeof(*info));
    info->allocator = allocator;
    info->rate = rate;
    // Samples per 10 ms frame, per value at 2000 Hz, and in a history of 1.6 s: 480, 24 and 76800
    // at 48000 Hz.
    info->S = rate / 100;
    info->D = rate / 2000;
    info->L = rate * 1600 / 1000;
    if (info->D == 0 || info->D > 24)
        return nullptr;
    // One block holds all the arrays. Destruct works the size out again from the same terms, so
    // the two expressions must change together.
    const uint32_t bytes = (KEM_AEC_SAMPLE_BUFFER + 2 * info->L + KEM_AEC_LOW_HISTORY) * 2 + KEM_AEC_LOW_HISTORY * 4 +
                           (nearEnd ? kRepeatFrames * info->S * 2 : 0);
    uint8_t* block = (uint8_t*)KemAllocatorAllocate(allocator, bytes);
    if (!block)
        return nullptr;
    // The 32-bit array comes first, so it has the block's own alignment and the 16-bit arrays can
    // follow without padding. It is also the pointer that gives the block back.
    info->lowDiff = (int32_t*)(void*)block;
    info->buf = (int16_t*)(void*)(block + KEM_AEC_LOW_HISTORY * 4);
    info->full = info->buf + KEM_AEC_SAMPLE_BUFFER;
    info->fullDiff = info->full + info->L;
    info->low = info->fullDiff + info->L;
    info->repeat = nearEnd ? info->low + KEM_AEC_LOW_HISTORY : nullptr;
    if (!KemAudioResamplerConstructPrimed(&info->resampler, rate, 2000, 2, 1, allocator))
    {
        KemAllocatorDeallocate(allocator, block, bytes);
        return nullptr;
    }
    // Must precede the reset, which takes this lock.
    KemMutexConstruct(&info->lock);
    KemAppCapturerAudioInfoReset(info);
    return info;
}

void KemAppCapturerAudioInfoDestruct(KemAppCapturerAudioInfo* info)
{
    // A null allocator marks a record already destructed, so a second call does nothing.
    if (!info || !info->allocator)
        return;
    // repeat is non-null just for a near-end record, which tells how large the block was.
    const uint32_t bytes = (KEM_AEC_SAMPLE_BUFFER + 2 * info->L + KEM_AEC_LOW_HISTORY) * 2 + KEM_AEC_LOW_HISTORY * 4 +
                           (info->repeat ? kRepeatFrames * info->S * 2 : 0);
    KemAudioResamplerDestruct(&info->resampler);
    KemAllocatorDeallocate(info->allocator, info->lowDiff, bytes);
    KemMutexDestruct(&info->lock);
    info->allocator = nullptr;
}

void KemAppCapturerAudioInfoReset(KemAppCapturerAudioInfo* info)
{
    KemMutexGuard hold(&info->lock);
    // Everything from the frame histories to the filter state returns to its start.
    memset(info->flag1, 0, sizeof(info->flag1));
    memset(info->flag2, 0, sizeof(info->flag2));
    memset(info->flag3, 0, sizeof(info->flag3));
    memset(info->quietRun, 0, sizeof(info->quietRun));
    memset(info->activeRun, 0, sizeof(info->activeRun));
    memset(info->energy, 0, sizeof(info->energy));
    memset(info->ratio, 0, sizeof(info->ratio));
    // An empty record starts writing at 256; the first 120 frames then fit before AdvanceFrame has
    // to shift.
    info->frameIndex = 256;
    info->frames = info->samples = info->lowSamples = 0;
    memset(&info->snr, 0, sizeof(info->snr));
    memset(&info->vad, 0, sizeof(info->vad));
    info->previousRatio = 1.0f;
    info->riseTracker = 1.0f;
    // Starts high, since TrackFloor comes down much faster than it goes up.
    info->noiseFloor = 1000000.0f;
    // Twice L clears full and fullDiff in one go, because they lie next to each other in the
    // block.
    memset(info->full, 0, 2 * info->L * sizeof(int16_t));
    memset(info->low, 0, KEM_AEC_LOW_HISTORY * sizeof(int16_t));
    memset(info->lowDiff, 0, KEM_AEC_LOW_HISTORY * sizeof(int32_t));
    info->fullPos = info->L / 2;
    info->lowPos = KEM_AEC_LOW_HISTORY / 2;
    info->carriedCount = 0;
    info->frameCarrySum = 0;
    info->frameCarryCount = 0;
    memset(info->filterIn, 0, sizeof(info->filterIn));
    memset(info->filterOut, 0, sizeof(info->filterOut));
    // Closes the far end again: UpdateFarEnd returns at once until a near-end call sets this.
    info->started = 0;
    info->skip = 0;
    info->coupling = 0.1f;
    info->couplingEstimates = 0;
    info->lagConfidence = 1.0f;
    HistogramReset(&info->lags);
    HistogramReset(&info->delays);
    memset(info->recentDelays, 0, sizeof(info->recentDelays));
    info->acceptedDelays = 0;
    info->medianDelay = 50;
    info->aligned = 0;
    info->alignSamples = info->alignLow = 0;
    info->startFarFrames = info->startK = 0;
    info->drift = 0;
    info->nearFloor = 1000000.0f;
    info->smoothedDecision = 1.0f;
    info->floorHangover = 0;
    info->lastFloor = 1.0f;
    info->snrEstimate = info->vadEstimate = 0.0f;
    info->snrLag = info->vadLag = 0;
    info->nearFrames = 0;
    info->lastEnergy = 0.0f;
}

void KemAecTalkStatisticsReset(KemAecTalkStatistics* t)
{
    KemMutexGuard hold(&t->lock);
    static_assert(offsetof(KemAecTalkStatistics, lock) + sizeof(KemMutex) == sizeof(KemAecTalkStatistics),
                  "the lock closes the record");
    // Clears up to the lock, not over it, as the lock is held at this moment. A field placed after
    // the lock would be missed, which the assertion above rules out.
    memset((void*)t, 0, offsetof(KemAecTalkStatistics, lock));
    t->echoLikely = 1;
}

// Judges whether far talk tends to show up at the microphone. For each far frame flagged active
// long enough ago, it records whether any of the last 35 near sub-blocks was flagged.
void KemAecTalkStatisticsUpdate(KemAecTalkStatistics* t, const int32_t* nearFlags3, uint32_t k,
                                const int32_t* farFlags2, uint32_t flagWrite)
{
    KemMutexGuard hold(&t->lock);
    for (uint32_t u = 0; u < k; ++u)
    {
        t->nearFlags[t->nearIndex] = nearFlags3[u] != 0;
        t->nearIndex = (t->nearIndex + 1) % 35;
    }
    t->farTalkToSilentMic = 0;
    // Only the ring's frames from 36 places back are old enough; more would count some twice.
    const uint32_t n = std::min<uint32_t>(t->pendingFarFrames, 96 - 36);
    uint32_t c = 0;
    // Adding two ring lengths keeps the unsigned difference from wrapping below zero. With
    // flagWrite 10 and j 36, this is 166 % 96 = 70, the place 36 before 10.
    for (uint32_t j = 36; j < 36 + n; ++j)
        c += farFlags2[(flagWrite + 96 * 2 - j) % 96] != 0;
    if (c > 0)
    {
        bool anyNear = false;
        for (int i = 0; i < 35; ++i)
            anyNear = anyNear || t->nearFlags[i];
        for (uint32_t i = 0; i < c; ++i)
        {
            // The entry about to be replaced leaves the counts first, so they cover just the last
            // 100 verdicts.
            t->activeCount -= t->nearActive[t->ringIndex];
            t->silentCount -= t->nearSilent[t->ringIndex];
            t->nearActive[t->ringIndex] = anyNear ? 1 : 0;
            t->nearSilent[t->ringIndex] = anyNear ? 0 : 1;
            t->activeCount += t->nearActive[t->ringIndex];
            t->silentCount += t->nearSilent[t->ringIndex];
            t->ringIndex = (t->ringIndex + 1) % 100;
        }
        if (!anyNear)
            t->farTalkToSilentMic = 1;
        t->activeCount = std::max(t->activeCount, 0);
        t->silentCount = std::max(t->silentCount, 0);
        t->total += c;
        // Stays set until 50 verdicts have been gathered, then holds while silent ones do not
        // outnumber active ones: 30 to 30 keeps it, 31 to 29 clears it.
        t->echoLikely = t->total < 50 || t->silentCount <= t->activeCount;
    }
    t->nearFrames += k;
}

// Takes one far block. flags3 is read and written: a steep rise found here sets the caller's flag.
// DriftCorrection also calls this for frames it repeats.
void KemAppCapturerAudioInfoUpdateFarEnd(KemAppCapturerAudioInfo* spk, const int32_t* flags1, const int32_t* flags2,
                                         int32_t* flags3, uint32_t frameCount, const int16_t* samples, uint32_t count)
{
    KemMutexGuard hold(&spk->lock);
    if (!spk->started)
        return;
    count = std::min<uint32_t>(count, KEM_AEC_SAMPLE_BUFFER);
    // Whole frames this block would complete, counting the part frame left from the last call.
    const uint32_t frames = (count + spk->frameCarryCount) / spk->S;
    // The far record ran ahead, so the block is dropped whole and the far frame count stands still
    // while the near end catches up.
    if (spk->skip > 0)
    {
        spk->skip -= (int32_t)frames;
        return;
    }
    HighPass(spk, samples, count, spk->buf);
    FeedHistories(spk, spk->buf, count);
    float energies[KEM_AEC_SAMPLE_BUFFER / 80 + 1];
    const uint32_t made = FrameEnergies(spk, spk->buf, count, energies, sizeof(energies) / sizeof(energies[0]));
    for (uint32_t f = 0; f < made; ++f)
    {
        // Flags beyond what the caller handed over count as silence.
        const bool given = f < frameCount;
        // A local copy, so that a frame beyond frameCount never touches the caller's array.
        int32_t f3 = given ? flags3[f] : 0;
        FarFrame(spk, energies[f], given ? flags1[f] : 0, given ? flags2[f] : 0, &f3, (int32_t)(spk->frames));
        if (given)
            flags3[f] = f3;
    }
}

void KemAppCapturerAudioInfoFarActivityHistory(KemAppCapturerAudioInfo* spk, int32_t* out, uint32_t count)
{
    KemMutexGuard hold(&spk->lock);
    for (uint32_t i = 0; i < count; ++i)
    {
        // Oldest first: a count of 4 gives the ages 9, 8, 7, 6.
        const int32_t age = 5 + (int32_t)(count - i); // the last one is five frames before the newest
        out[i] = Held(spk, age) ? spk->flag1[spk->frameIndex - age] : 0;
    }
}

namespace
{
struct Search
{
    // Correlations of the 200 ms window, of the 40 ms window and of the full-rate check. One that
    // was not computed stays 0 and so fails every threshold.
    float coarse, fine, third;
    int32_t lag;
    bool ran;
};

// Far window of n values ending at far value number e: its first array position, or -1
// when it does not lie wholly inside the history.
int64_t FarStart(const KemAppCapturerAudioInfo* spk, int64_t e, uint32_t n)
{
    // Values are numbered from the start and the newest one lies at lowPos - 1. With 1000 values
    // seen, lowPos 600, e 899 and n 80, the window starts at 599 - 100 - 79 = 420.
    const int64_t newest = (int64_t)spk->lowSamples - 1;
    const int64_t pos = (int64_t)spk->lowPos - 1 - (newest - e) - (n - 1);
    return e <= newest && pos >= 0 ? pos : -1;
}

// Lag range [lo, hi] whose far windows of n values lie inside the history, within [a, b].
bool LagRange(const KemAppCapturerAudioInfo* mic, const KemAppCapturerAudioInfo* spk, uint32_t n, int32_t a, int32_t b,
              int32_t* lo, int32_t* hi)
{
    // alignLow moves the near numbering onto the far one, so a lag is simply a difference of value
    // numbers.
    const int64_t nearNewest = (int64_t)mic->lowSamples - 1 + mic->alignLow;
    const int64_t farNewest = (int64_t)spk->lowSamples - 1;
    const int64_t farOldest = farNewest - (int64_t)spk->lowPos + 1;
    // The earliest far window ends n - 1 after the oldest value held. With near newest 5000, far
    // oldest 4201 and n 400, the limit is -400, so a search from -500 starts there.
    int64_t l0 = std::max<int64_t>(a, farOldest + (int64_t)n - 1 - nearNewest);
    int64_t l1 = std::min<int64_t>(b, farNewest - nearNewest);
    *lo = (int32_t)std::max<int64_t>(l0, INT32_MIN / 2);
    *hi = (int32_t)std::min<int64_t>(l1, INT32_MAX / 2);
    return l0 <= l1;
}

// The lag of the best normalised correlation between the newest near window of n values and
// the far windows of lags lo .. hi. The near window's sums are taken once and the far
// window's sums slide from lag to lag (consecutive lags are consecutive far windows); all
// sums are exact integers, so every lag's correlation is what a direct computation gives.
float BestLag(const KemAppCapturerAudioInfo* mic, const KemAppCapturerAudioInfo* spk, uint32_t n, int32_t lo,
              int32_t hi, const char* which, int32_t* bestLag)
{
    // The mic history must hold at least n values; DelaySearch checks this for the longer window,
    // which covers the shorter one too.
    const int32_t* nearWin = mic->lowDiff + mic->lowPos - n;
    const int64_t nearNewest = (int64_t)mic->lowSamples - 1 + mic->alignLow;
    int64_t sx = 0, sxx = 0;
    for (uint32_t i = 0; i < n; ++i)
        sx += nearWin[i], sxx += (int64_t)nearWin[i] * nearWin[i];
    const DotFunc dot = Dot();
    const WindowMoments nearMoments = MomentsOf(sx, sxx, n);
    // -2 can precede no valid start, so the first window is summed in full.
    int64_t sy = 0, syy = 0, previous = -2;
    float best = -1.0f;
    for (int32_t l = lo; l <= hi; ++l)
    {
        const int64_t start = FarStart(spk, nearNewest + l, n);
        if (start < 0)
            continue;
        const int32_t* far = spk->lowDiff + start;
        // One step further: add the value that enters and take off the one that leaves. far[-1]
        // exists because it was the first value of the previous window. After a gap the sums are
        // taken anew.
        if (start == previous + 1)
        {
            const int64_t out = far[-1], in = far[n - 1];
            sy += in - out, syy += in * in - out * out;
        }
        else
        {
            sy = syy = 0;
            for (uint32_t i = 0; i < n; ++i)
                sy += far[i], syy += (int64_t)far[i] * far[i];
        }
        previous = start;
        // The near window's moments are the same at every lag.
        const float c = CorrelationOf(nearMoments, MomentsOf(sy, syy, n), sxx, syy, dot(nearWin, far, n), n, which);
        if (c > best) // the first lag wins a tie
            best = c, *bestLag = l;
    }
    return best < 0.0f ? 0.0f : best;
}

// Takes a delay in ms from 50 to 249, so the histogram index runs from 0 to 199. The lag -500 is
// 250 ms and is left out.
void AcceptDelay(KemAppCapturerAudioInfo* mic, int32_t d)
{
    if (d < 50 || d > 249)
        return;
    HistogramAdd(&mic->delays, d - 50, 200);
    mic->recentDelays[mic->acceptedDelays % 11] = d;
    ++mic->acceptedDelays;
    // From the eleventh delay on, the ring is full and its median is used, so a single outlier
    // changes little. Until then the latest delay stands by itself.
    if (mic->acceptedDelays > 10)
    {
        int32_t sorted[11];
        // Sorts a copy, since sorting the ring itself would lose which entry is the oldest.
        memcpy(sorted, mic->recentDelays, sizeof(sorted));
        std::sort(sorted, sorted + 11);
        mic->medianDelay = sorted[5];
    }
    else
        mic->medianDelay = d;
}

// Searches in two steps. The 200 ms window finds the lag over the whole range, then the 40 ms
// window checks the newest sound near it. Further checks at the full rate and per sub-block follow
// when the first step reaches 0.6. Both locks must be held.
Search DelaySearch(KemAppCapturerAudioInfo* mic, KemAppCapturerAudioInfo* spk, uint32_t k, float* echoPerSub)
{
    Search s = {0.0f, 0.0f, 0.0f, 0, false};
    int32_t lo = 0, hi = 0;
    if (mic->lowPos < kCoarseWindow || !LagRange(mic, spk, kCoarseWindow, kCoarseLo, kCoarseHi - 1, &lo, &hi))
    {
        AEC_DEBUG("Invalid xcorr coarse search range.%d,%d,%d,%d,%d\n", lo, hi, (int)mic->lowSamples,
                  (int)spk->lowSamples, (int)mic->alignLow);
        return s;
    }
    s.ran = true;
    int32_t coarseLag = lo;
    s.coarse = BestLag(mic, spk, kCoarseWindow, lo, hi, "A", &coarseLag);
    // A lag of -200 becomes 100 ms.
    if (s.coarse >= 0.6f)
        AcceptDelay(mic, -coarseLag * 1000 / 2000);
    // Without a convincing coarse result, the known median delay serves as the centre. A median of
    // 50 ms gives -100, and the range is then cut to -160 .. -101.
    const int32_t centre = s.coarse >= 0.6f ? coarseLag : -mic->medianDelay * 2;
    s.lag = centre;
    if (!LagRange(mic, spk, kFineWindow, std::max(centre - kFineRange, kCoarseLo),
                  std::min(centre + kFineRange, kCoarseHi - 1), &lo, &hi))
        AEC_DEBUG("Invalid xcorr fine search range.%d,%d,%d,%d,%d\n", lo, hi, centre, (int)mic->lowSamples,
                  (int)spk->lowSamples);
    else
    {
        int32_t fineLag = centre;
        s.fine = BestLag(mic, spk, kFineWindow, lo, hi, "B", &fineLag);
    }
    // The checks below rest on the coarse lag, which means nothing under 0.6. third then stays 0.
    if (s.coarse < 0.6f)
        return s;

    // Full-rate check at the found lag, and per sub-block checks at 2000 Hz and full rate.
    const int64_t fullLag = (int64_t)coarseLag * mic->rate / 2000;
    const uint32_t nFull = mic->rate / 5;
    const int64_t nearFullNewest = (int64_t)mic->samples - 1 + mic->alignSamples;
    // FarStart for the full-rate history: the window must have arrived already and must not have
    // been moved out.
    auto farFull = [&](int64_t e, uint32_t n) -> int64_t
    {
        const int64_t newest = (int64_t)spk->samples - 1;
        const int64_t pos = (int64_t)spk->fullPos - 1 - (newest - e) - (n - 1);
        return e <= newest && pos >= 0 ? pos : -1;
    };
    if (mic->fullPos >= nFull)
    {
        const int64_t p = farFull(nearFullNewest + fullLag, nFull);
        if (p >= 0)
            s.third = Correlate(mic->fullDiff + mic->fullPos - nFull, spk->fullDiff + p, nFull, "A").correlation;
    }
    for (uint32_t u = 0; u < k; ++u)
    {
        // Distance of sub-block u from the newest value. With k = 4, the first lies 60 values back
        // and the last 0.
        const uint32_t backLow = (k - 1 - u) * kSubWindowLow, backFull = (k - 1 - u) * mic->S;
        if (mic->lowPos < backLow + kSubWindowLow || mic->fullPos < backFull + mic->S)
            continue;
        const int64_t pl =
            FarStart(spk, (int64_t)mic->lowSamples - 1 + mic->alignLow + coarseLag - backLow, kSubWindowLow);
        const int64_t pf = farFull(nearFullNewest + fullLag - backFull, mic->S);
        if (pl < 0 || pf < 0)
            continue;
        const XCorr low =
            Correlate(mic->low + mic->lowPos - backLow - kSubWindowLow, spk->low + pl, kSubWindowLow, "B");
        const XCorr full = Correlate(mic->full + mic->fullPos - backFull - mic->S, spk->full + pf, mic->S, "B");
        echoPerSub[u] = low.correlation;
        if (low.correlation >= 0.6f && s.third >= 0.42f)
        {
            const float v = full.varianceRatio;
            // Near variance per far variance is a direct measure of the coupling. It is followed
            // slowly upwards and quickly downwards: from 0.10, a value of 0.20 gives 0.11 and one
            // of 0.05 gives 0.075.
            mic->coupling = v >= mic->coupling ? 0.9f * mic->coupling + 0.1f * v : 0.5f * mic->coupling + 0.5f * v;
        }
    }
    return s;
}

// Merges the estimate c taken from a finished onset. The estimate count selects how far c is
// believed, and it stops at 9.
void CouplingWith(KemAppCapturerAudioInfo* mic, float c, const Search& s)
{
    const uint32_t n = mic->couplingEstimates;
    // lagConfidence is at most 1, so an estimate gets at most half the weight, and less when its
    // lag is an unusual one.
    const float k = 0.5f * mic->lagConfidence;
    // Once five estimates exist, only confirmed correlations move the coupling.
    if (n >= 5 && (s.coarse < 0.6f || s.fine < 0.6f || s.third < 0.42f))
        return;
    // The first estimate is taken as it is. So is the one at count 5, which has passed the test
    // above and replaces what unconfirmed ones had built up.
    if (n == 0 || n == 5)
        mic->coupling = c;
    else if (n <= 8)
        mic->coupling = (1.0f - k) * mic->coupling + k * c;
    else if (c <= 10.0f || c / (mic->coupling + 1.0f) < 5.0f)
    {
        // Past the first nine, a rise gets a fifth of the weight of a fall. An estimate above 10
        // that is also at least five times coupling + 1 is treated as an outlier and lifts the
        // coupling by just 5 percent.
        const float kk = c >= mic->coupling ? 0.1f * mic->lagConfidence : k;
        mic->coupling = kk * c + (1.0f - kk) * mic->coupling;
    }
    else
        mic->coupling = 1.05f * mic->coupling;
    if (mic->couplingEstimates <= 8)
        ++mic->couplingEstimates;
}

// Counts an onset lag of 5 to 24 frames and sets the confidence to its count over that of the most
// frequent lag. A lag seen twice where the top one was seen eight times gives 0.25.
void LagSeen(KemAppCapturerAudioInfo* mic, int32_t h)
{
    if (h < 5 || h > 24)
        return;
    HistogramAdd(&mic->lags, h - 5, 20);
    const int32_t top = mic->lags.top[0];
    mic->lagConfidence =
        top >= 0 && mic->lags.counts[top] > 0 ? (float)mic->lags.counts[h - 5] / mic->lags.counts[top] : 1.0f;
}

// Near onset events and the coupling; returns the echo flag change (1, -1 or 0).
int32_t CouplingUpdate(KemAppCapturerAudioInfo* mic, KemAppCapturerAudioInfo* spk, int32_t a, float r, float e,
                       const KemAecTalkStatistics* talk, const Search& s)
{
    // Lowest and highest near energy of the 25 sub-blocks before this one. The current one is not
    // included, as the caller advances the record after this call.
    float t = INFINITY, x = 0.0f;
    for (int32_t age = 1; age <= 25; ++age)
        if (Held(mic, age))
            t = std::min(t, EnergyAt(mic, age)), x = std::max(x, EnergyAt(mic, age));
    if (t == INFINITY)
        t = 0.0f;
    const float f = EnergyAt(spk, 22);
    // The near swing per unit of far energy 22 frames ago. Had the coupling been larger, the echo
    // would have moved the near energy more. The added 1 keeps a silent far end from dividing by
    // zero.
    float bound = std::max((x - t) / (f + 1.0f), 0.0f);
    // The far cooldowns run down here, once per near sub-block. They start at 25, and a near onset
    // must find one between 1 and 20, that is at least five sub-blocks after the far onset ended.
    if (spk->snr.cooldown > 0)
        --spk->snr.cooldown;
    if (spk->vad.cooldown > 0)
        --spk->vad.cooldown;
    int32_t flag = 0;
    const int32_t farFrames = (int32_t)spk->frames;
    if (talk->echoLikely)
    {
        KemAecEvent* ev = &mic->snr;
        if (ev->running)
        {
            if (s.coarse >= 0.6f && s.fine >= 0.6f)
                flag = 1;
            if (r >= 1.0f)
                ev->latestEnergy = e, ++ev->length;
            else
            {
                ev->running = 0;
                // Rise of the near end over its recent minimum, per unit of the far onset's last
                // energy.
                const float c = std::max((ev->latestEnergy - t) / (spk->snr.latestEnergy + 1.0f), 0.0f);
                // The same lags that LagSeen accepts; an onset outside them is no plausible echo
                // of the far one and leaves the coupling alone.
                if (mic->snrLag > 4 && mic->snrLag < 25)
                {
                    LagSeen(mic, mic->snrLag);
                    CouplingWith(mic, c, s);
                    AEC_INFO("Echo coupling is updated to %5.6f due to SNR rise\n", mic->coupling);
                }
                spk->snr.running = 0;
            }
        }
        else if (a && (r >= 20.0f || r * mic->previousRatio >= 20.0f) && spk->snr.cooldown >= 1 &&
                 spk->snr.cooldown <= 20)
        {
            ev->running = 1;
            ev->startEnergy = ev->latestEnergy = e;
            mic->snrEstimate = std::max((e - t) / (spk->snr.startEnergy + 1.0f), 0.0f);
            // Frames from the far onset to this one. It is kept until the near onset ends, when it
            // decides whether the estimate counts.
            mic->snrLag = farFrames - spk->snr.startFrame;
            flag = 1;
        }
    }
    // Must follow the onset test above, which needs the ratio of the sub-block before.
    mic->previousRatio = r;
    if (talk->echoLikely)
    {
        const uint32_t i = mic->frameIndex;
        // The entry at frameIndex is the current sub-block, which the caller fills in before this
        // call.
        const int32_t quiet = mic->quietRun[i], active = mic->activeRun[i];
        KemAecEvent* ev = &mic->vad;
        if (ev->running)
        {
            if (r >= 1.0f)
                ev->latestEnergy = e, ++ev->length;
            else
            {
                ev->running = 0;
                const float c = std::max((ev->latestEnergy - t) / (spk->vad.latestEnergy + 1.0f), 0.0f);
                if (mic->vadLag > 4 && mic->vadLag < 25)
                {
                    LagSeen(mic, mic->vadLag);
                    CouplingWith(mic, c, s);
                    AEC_INFO("Echo coupling is updated to %5.6f due to VAD rise\n", mic->coupling);
                }
                spk->vad.running = 0;
            }
        }
        else if (a && quiet >= 30 && active == 2 && spk->vad.cooldown >= 1 && spk->vad.cooldown <= 20)
        {
            ev->running = 1;
            ev->startEnergy = ev->latestEnergy = e;
            mic->vadEstimate = std::max((e - t) / (spk->vad.startEnergy + 1.0f), 0.0f);
            mic->vadLag = farFrames - spk->vad.startFrame;
        }
    }
    // Requires strong far sound at age 22 and at age 26 or 28, since the bound says little when
    // the far end was quiet.
    if (mic->coupling > bound && f > 1000000.0f && (EnergyAt(spk, 28) > 1000000.0f || EnergyAt(spk, 26) > 1000000.0f))
    {
        const float old = mic->coupling;
        // Falls at most fivefold a call: from 1.0 with a bound of 0.05 it goes to 0.2, then to
        // 0.05.
        mic->coupling = std::max(mic->coupling / 5.0f, bound);
        AEC_INFO("Echo coupling is updated from %5.6f to %5.6f. due to new lower coupling bound %5.6f %5.6f\n", old,
                 mic->coupling, mic->coupling, bound);
        bound = mic->coupling;
    }
    if (!talk->echoLikely && !a && talk->farTalkToSilentMic && Held(spk, 27) && spk->flag1[spk->frameIndex - 27])
    {
        const float old = mic->coupling;
        // A lower bound is taken at once. Otherwise the coupling creeps up by at most 0.1 percent
        // a call.
        mic->coupling =
            bound < mic->coupling ? bound : 0.99f * mic->coupling + 0.01f * std::min(bound, 1.1f * mic->coupling);
        // Puts the count at 5, so the next confirmed estimate replaces the coupling outright.
        mic->couplingEstimates = 5;
        flag = -1;
        AEC_INFO("Echo coupling is updated from %5.6f to %5.6f due to NO ECHO FLAG and new low coupling bound: %5.6f\n",
                 old, mic->coupling, bound);
    }
    return flag;
}

// Compares how far both records advanced since the alignment and tolerates 4 frames either way.
// Beyond that, far frames are repeated or dropped. Both locks must be held.
void DriftCorrection(KemAppCapturerAudioInfo* mic, KemAppCapturerAudioInfo* spk, uint32_t k)
{
    const int32_t drift = (int32_t)(mic->nearFrames + k) - mic->startK - ((int32_t)spk->frames - mic->startFarFrames);
    if (drift > 4)
    {
        // Just the excess is corrected: a drift of 7 repeats 3 frames.
        int32_t j = drift - 4;
        if (spk->skip > 0)
        {
            // Frames still waiting to be dropped cancel against those to be repeated, so nothing
            // is dropped and repeated at once.
            if (spk->skip >= j)
            {
                spk->skip -= j;
                mic->drift = 0;
                return;
            }
            j -= spk->skip;
            // Has to be cleared, or UpdateFarEnd below would drop the very frames being repeated.
            spk->skip = 0;
        }
        // The far end lags: its last frames run once more so both records stay in step.
        j = std::min<int32_t>(j, (int32_t)kRepeatFrames);
        // No more than the sample history and the frame record really hold, so the reads below
        // stay inside both.
        j = std::min<int32_t>(j, (int32_t)(spk->fullPos / spk->S));
        j = std::min<int32_t>(j, (int32_t)std::min(spk->frames, spk->frameIndex));
        if (j > 0)
        {
            const uint32_t n = (uint32_t)j * spk->S;
            const int16_t* src = spk->full + spk->fullPos - n;
            for (uint32_t i = 0; i < n; ++i)
                mic->repeat[i] = (int16_t)std::max(-32768, std::min(32767, 2 * (int32_t)src[i]));
            // Copies, because UpdateFarEnd adds frames and may shift the flag arrays while it is
            // still reading its arguments.
            int32_t f1[kRepeatFrames], f2[kRepeatFrames], f3[kRepeatFrames];
            for (int32_t f = 0; f < j; ++f)
            {
                const uint32_t idx = spk->frameIndex - (uint32_t)j + (uint32_t)f;
                f1[f] = spk->flag1[idx], f2[f] = spk->flag2[idx], f3[f] = spk->flag3[idx];
            }
            // Takes spk->lock again on the thread that already holds it, so this relies on
            // KemMutex being recursive.
            KemAppCapturerAudioInfoUpdateFarEnd(spk, f1, f2, f3, (uint32_t)j, mic->repeat, n);
        }
    }
    else if (drift < -4)
        spk->skip += -drift - 4;
    mic->drift = 0;
}
} // namespace

// Order matters throughout: filter, align or correct the drift, measure energies, feed the
// histories, search, then decide per sub-block. flags3 is read and written. The first call after a
// reset of the far record just opens it and returns the defaults.
void KemAppCapturerAudioInfoUpdateNearEnd(KemAppCapturerAudioInfo* mic, KemAppCapturerAudioInfo* spk,
                                          const int32_t* flags1, const int32_t* flags2, int32_t* flags3, uint32_t k,
                                          const int16_t* block, uint32_t b, const KemAecTalkStatistics* talk,
                                          bool nearEndOnly, float noiseEnergy, KemAecNearResult* out)
{
    (void)noiseEnergy;
    (void)flags2;
    k = std::min<uint32_t>(k, KEM_AEC_MAX_SUBBLOCKS);
    // Defaults are set before the early return, so the caller finds valid floors and a 50 ms delay
    // there too.
    for (uint32_t u = 0; u < KEM_AEC_MAX_SUBBLOCKS; ++u)
        out->floors[u] = 1.0f, out->echo[u] = 0;
    out->delayFrames = 5;
    out->delaySamples = mic->rate * 50 / 1000;
    KemMutexGuard holdMic(&mic->lock);
    KemMutexGuard holdSpk(&spk->lock);
    b = std::min<uint32_t>(b, KEM_AEC_SAMPLE_BUFFER);
    // Runs even for the opening call, so the filter's state has already taken in that block when
    // measuring starts.
    HighPass(mic, block, b, mic->buf);
    if (!spk->started)
    {
        spk->started = 1;
        // Both sides count from zero from here on, which the alignment in the next call builds on.
        spk->samples = spk->frames = 0;
        mic->lowSamples = mic->samples = mic->nearFrames = 0;
        return;
    }
    if (!mic->aligned)
    {
        mic->aligned = 1;
        // Makes this block end together with the newest far sample. With 4800 far samples and a
        // block of 960, near sample 0 is far sample 3840, or value 160 at 2000 Hz when D is 24.
        mic->alignSamples = (int32_t)spk->samples - (int32_t)b;
        mic->alignLow = mic->alignSamples / (int32_t)mic->D;
        mic->startFarFrames = (int32_t)spk->frames;
        mic->startK = (int32_t)k;
    }
    else if (mic->nearFrames > 100)
        DriftCorrection(mic, spk, k);

    const uint32_t S = mic->S;
    float energy[KEM_AEC_MAX_SUBBLOCKS], ratio[KEM_AEC_MAX_SUBBLOCKS];
    uint32_t loud = 0;
    for (uint32_t u = 0; u < k; ++u)
    {
        // A sub-block that the samples do not fill counts as silent.
        energy[u] = u * S + S <= b ? (float)KemAudioCalculateEnergy(mic->buf + u * S, S, 1, false) : 0.0f;
        const float prev = u ? energy[u - 1] : mic->lastEnergy;
        ratio[u] = prev == 0.0f ? 1.0f : energy[u] / prev;
        mic->riseTracker = ratio[u] < 1.0f ? 0.0f : std::max(ratio[u], ratio[u] * mic->riseTracker);
        // Flags a steep rise, or a level 100 times the floor as it stood before this block.
        if (mic->riseTracker > 50.0f || energy[u] > 100.0f * mic->nearFloor)
            flags3[u] = 1;
        loud += flags3[u] != 0;
    }
    if (k)
        mic->lastEnergy = energy[k - 1];
    // Must precede the search, whose near windows end at the newest value of the history.
    FeedHistories(mic, mic->buf, b);

    Search s = {0.0f, 0.0f, 0.0f, 0, false};
    float subCorr[KEM_AEC_MAX_SUBBLOCKS] = {};
    // Needs more than 450 ms of near history and at least one flagged sub-block. Otherwise s stays
    // zero and its correlations pass no threshold.
    if (mic->lowSamples > 900 && loud > 0 && !nearEndOnly)
        s = DelaySearch(mic, spk, k, subCorr);

    uint32_t nearCount = 0;
    // Turns near time into far ages. When both records advanced equally it equals k: with 200 far
    // frames, 200 near ones, and k and startK both 2, it is 2.
    const int32_t o = ((int32_t)spk->frames - mic->startFarFrames) - (int32_t)mic->nearFrames + mic->startK;
    for (uint32_t u = 0; u < k; ++u)
    {
        const int32_t a = flags1[u] != 0;
        int32_t e = (s.coarse >= 0.6f && s.fine >= 0.6f) ? a : 0;
        TrackFloor(&mic->nearFloor, energy[u], !a && !flags3[u], mic->nearFrames > 50, 0.01f);

        // Runs and histories of this sub-block, then the onsets that measure the coupling.
        const uint32_t i = mic->frameIndex;
        const bool prevActive = Held(mic, 1) && mic->flag1[i - 1];
        const int32_t prevQuiet = Held(mic, 1) ? mic->quietRun[i - 1] : 0;
        const int32_t prevRun = Held(mic, 1) ? mic->activeRun[i - 1] : 0;
        // Written before CouplingUpdate, which reads the current runs from these arrays.
        mic->flag1[i] = a, mic->flag3[i] = flags3[u];
        mic->quietRun[i] = a ? prevQuiet : (prevActive ? 1 : prevQuiet + 1);
        mic->activeRun[i] = a ? prevRun + 1 : 0;
        mic->energy[i] = energy[u];
        mic->ratio[i] = mic->riseTracker;
        const int32_t change = CouplingUpdate(mic, spk, a, ratio[u], energy[u], talk, s);
        // An onset or the no-echo verdict overrules the flag taken from the correlations; 0 leaves
        // it.
        if (change)
            e = change;

        // Far energy where the echo of this sub-block comes from.
        const int32_t lo = o + 3, hi = o + 20;
        float farEnergy = 0.0f;
        // Two guesses at the echo's age, the median delay and the earliest one. With o = 2 and a
        // median of 100 ms, the ages are 7 .. 15 and 5 .. 9, and the loudest of them counts.
        for (int32_t cand : {o + mic->medianDelay / 10 - 1, o + 3})
        {
            cand = std::max(lo, std::min(hi, cand));
            for (int32_t age = std::max(lo, cand - 4); age <= std::min(hi, cand + 4); ++age)
                farEnergy = std::max(farEnergy, EnergyAt(spk, age));
        }
        const float echoEnergy = mic->coupling * farEnergy;
        // Near energy above the floor, in units of the expected echo. An energy of 50000 over a
        // floor of 1000, with 10000 of echo expected, gives 4.9. The small constant avoids a
        // division by zero.
        const float q = std::max(energy[u] - mic->nearFloor, 10.0f) / (echoEnergy + 1e-9f);
        const float sm = mic->smoothedDecision;
        float d;
        bool near = false;
        // Recent decisions favoured the near end and the level is close to the floor, so five
        // times the expected echo is enough here.
        if (sm >= 0.3f && q >= 5.0f && 4.0f * mic->nearFloor >= energy[u])
            d = 1.0f, near = true;
        else if (10.0f * mic->nearFloor < energy[u] && (echoEnergy < mic->nearFloor || echoEnergy < 10.0f))
            d = 1.0f, near = true;
        else
        {
            float hiQ, midQ;
            bool midNeedsS = false;
            // The better the two ends correlate, the more the input must exceed the expected echo
            // to pass as near sound.
            if (s.coarse >= 0.3f || s.fine >= 0.3f)
                hiQ = 100.0f, midQ = 50.0f;
            else if (s.coarse >= 0.1f || s.fine >= 0.1f)
                hiQ = 50.0f, midQ = 30.0f, midNeedsS = true;
            else
                hiQ = 30.0f, midQ = 10.0f;
            if (q >= hiQ)
                d = 1.0f, near = true;
            else if (q >= midQ && (!midNeedsS || sm > 0.1f))
                d = 0.01f, near = true;
            else
                d = 0.0001f;
        }
        float g = d;
        // Holds a favourable decision back while the hangover lasts. From 4, four active
        // sub-blocks with d = 1 still give 0.0001 and the fifth gives 1.
        if (d >= 0.1f && mic->floorHangover > 0)
            g = 0.0001f;
        if (!a || d <= 0.3f)
            mic->floorHangover = std::min(mic->floorHangover + 1, 4);
        else
            mic->floorHangover = std::max(mic->floorHangover - 1, 0);
        // Moves by a twentieth towards the floor given out, or towards 0 without near activity.
        // The thresholds of the following sub-blocks use it.
        mic->smoothedDecision = 0.95f * sm + 0.05f * (a ? g : 0.0f);
        nearCount += near;
        out->floors[u] = g;
        out->echo[u] = e;
        AdvanceFrame(mic);
        ++mic->nearFrames;
    }
    // One lone near-end sub-block among echo is taken for echo too.
    if (k >= 2 && nearCount == 1 && out->floors[k - 1] < 0.3f && (out->floors[0] < 0.3f || mic->lastFloor < 0.3f))
        for (uint32_t u = 1; u < k; ++u)
            out->floors[u] = 0.0001f;
    if (k)
        mic->lastFloor = out->floors[k - 1];

    // nearFrames has already grown by k, and adding k takes that back. With both records in step,
    // k = 2 and a median of 100 ms, the result is 110 ms.
    const int64_t frames = (int64_t)mic->medianDelay + 10 * (((int64_t)spk->frames - mic->startFarFrames) -
                                                             (int64_t)mic->nearFrames + k + mic->startK - 1);
    int64_t x = frames * mic->rate / 1000;
    // Held between 50 and 200 ms, so the frame count below lies between 5 and 20.
    x = std::max<int64_t>(mic->rate * 50 / 1000, std::min<int64_t>(mic->rate * 200 / 1000, x));
    out->delaySamples = (uint32_t)x;
    out->delayFrames = (uint32_t)((x * 1000 / mic->rate + 5) / 10);
}
