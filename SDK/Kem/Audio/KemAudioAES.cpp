/*
 * Removes loudspeaker echo from microphone blocks in the frequency domain, one 10-ms sub-block at
 * a time. Far-end pieces are brought to the microphone's rate and written, with their activity
 * flags, into two rings. Each microphone block then asks the near-end record for a delay, gain
 * floors and echo flags, places the ring read positions that far behind the write positions, and
 * sends its sub-blocks through analysis, noise tracking, gains, comfort noise, post filter and
 * synthesis. The far end and the microphone meet only in this shared state, so the entry points
 * hold the object's lock while they use it.
 */
#include "Audio/KemAudioAES.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Audio/KemAudioAESKernels.h"
#include "Os/KemLog.h"

KEM_LOG_CATEGORY(KemAudioAecGetLogCategory, "KemAudioAec", "Acoustic Echo Cancellation Audio logging")

#define AES_ERROR(...) KEM_LOG_ERROR(KemAudioAecGetLogCategory(), __VA_ARGS__)
#define AES_INFO(...) KEM_LOG_INFO(KemAudioAecGetLogCategory(), __VA_ARGS__)

namespace
{
const KemAudioNoiseWeights kPostWeights = {0.1f, 0.05f, 0.02f};

// Bump allocator over one block, run twice over the same list of requests: first with a null base
// to learn the size, then with the real block.
struct Arena
{
    uint8_t* base;
    uint32_t used;
    template <typename T> T* Take(uint32_t count)
    {
        T* p = base ? (T*)(void*)(base + used) : nullptr;
        // Each request is rounded up to 16 bytes so that every array starts at a multiple of 16
        // from the base: 129 floats are 516 bytes and take 528. The measuring pass rounds alike,
        // so its total fits the real pass exactly.
        used += (count * (uint32_t)sizeof(T) + 15u) & ~15u;
        return p;
    }
};

// Carves every array out of one block (a null base only measures).
void Layout(KemAudioAES* a, Arena* ar)
{
    // The sizes come from the object's own fields, so they must be set before the first pass and
    // stay unchanged until the second.
    const uint32_t n = a->N, m1 = a->halfN + 1, s = a->S, q = a->Q;
    // This must stay the first array: its address doubles as the address of the whole block, for
    // the clearing in ResetState and for the deallocation.
    a->farFrame = ar->Take<float>(n);
    a->farSpectrum = ar->Take<float>(n);
    a->nearFrame = ar->Take<float>(n);
    a->nearSpectrum = ar->Take<float>(n);
    for (int i = 0; i < KEM_AES_HISTORY; ++i)
    {
        a->nearPower[i] = ar->Take<float>(m1);
        a->farPower[i] = ar->Take<float>(m1);
    }
    a->comfortA = ar->Take<float>(n);
    a->comfortB = ar->Take<float>(n);
    a->synthesis = ar->Take<float>(n);
    a->noisePower = ar->Take<float>(m1);
    a->echoPath = ar->Take<float>(m1);
    a->farRing = ar->Take<float>(a->R);
    a->window = ar->Take<float>(2 * s);
    a->generator = ar->Take<uint32_t>(2 * s);
    a->work = ar->Take<float>(n);
    a->farNoise = ar->Take<float>(m1);
    a->farNoiseSmooth = ar->Take<float>(m1);
    a->nearNoise = ar->Take<float>(m1);
    a->nearNoiseSmooth = ar->Take<float>(m1);
    a->gain = ar->Take<float>(m1);
    a->comfortGainA = ar->Take<float>(m1);
    a->outputTail = ar->Take<float>(s);
    a->farScratch = ar->Take<int16_t>(20 * a->B);
    // Room for one block plus the carried rest, which is always shorter than a sub-block.
    a->nearPending = ar->Take<int16_t>(a->B + s);
    a->outPending = ar->Take<int16_t>(a->B + 2 * s);
    a->bandNearNoise = ar->Take<float>(q);
    a->bandComfortGain = ar->Take<float>(q);
    a->postPower = ar->Take<float>(m1);
    for (int i = 0; i < 5; ++i)
    {
        a->powerSlots[i] = ar->Take<float>(m1);
        a->averagedPower[i] = ar->Take<float>(m1);
    }
    a->post.binNoise = ar->Take<float>(m1);
    a->post.binGain = ar->Take<float>(m1);
    a->post.bandPower = ar->Take<float>(q);
    a->post.bandNoise = ar->Take<float>(q);
    a->post.bandGain = ar->Take<float>(q);
}

// Extra output delay for blocks that are not whole sub-blocks. With S = 480 a block of 960 needs
// none, while one of 1024 gets 480 samples of lead, since 1024 samples in complete only two
// sub-blocks, 960 samples out.
uint32_t OutputLag(const KemAudioAES* a)
{
    return a->B % a->S ? a->S : 0;
}

void ResetState(KemAudioAES* a)
{
    const uint32_t m1 = a->halfN + 1;
    // Clears all the arrays at once, so it has to come before the window, the noise generator and
    // the non-zero starting values below are written.
    memset((void*)a->farFrame, 0, a->arenaBytes);
    a->farWrite = a->C + a->S;
    // The ring length is added before the modulo to keep the sum from going below zero; a delay of
    // 10 frames starts writing at slot 9.
    a->flagWrite = (a->delayFrames + KEM_AES_FLAG_RING - 1) % KEM_AES_FLAG_RING;
    a->farRead = a->flagRead = 0;
    a->nearNoiseFrames = a->farNoiseFrames = a->subBlockCounter = 0;
    KemAudioSineWindow(a->window, 2 * a->S);
    KemAudioSpectralBandsInit(&a->bands, a->Q);
    KemAudioNoiseSequenceFill(a->generator, 2 * a->S);
    memset(a->farFlags1, 0, sizeof(a->farFlags1));
    memset(a->farFlags2, 0, sizeof(a->farFlags2));
    memset(a->farFlags3, 0, sizeof(a->farFlags3));
    memset(a->farActivity, 0, sizeof(a->farActivity));
    a->farActivityCount = 0;
    memset(a->nearHistory, 0, sizeof(a->nearHistory));
    memset(a->farHistory, 0, sizeof(a->farHistory));
    for (uint32_t k = 0; k < m1; ++k)
    {
        a->echoPath[k] = 1.0f;
        a->farNoise[k] = a->farNoiseSmooth[k] = a->nearNoise[k] = a->nearNoiseSmooth[k] = 0.001f;
    }
    // The start value must not be zero: once settled, TrackNoise limits a band's input to twice
    // its present value, so a band at 0 would stay there.
    for (uint32_t b = 0; b < a->Q; ++b)
        a->bandNearNoise[b] = 1e-6f;
    a->nearNoiseLevel = 1.0f;
    a->nearLevelReference = 256.0f;
    a->post.bands = &a->bands;
    a->post.n = a->N;
    KemAudioBandSuppressorReset(&a->post);
    a->previousOutputRatio = 0.0f;
    a->nearEndOnly = 0;
    // The samples that make up the extra lag of blocks that are not whole sub-blocks.
    a->nearPendingCount = 0;
    a->outPendingCount = OutputLag(a);
    KemAecTalkStatisticsReset(&a->talk);
    KemAppCapturerAudioInfoReset(&a->micInfo);
    KemAppCapturerAudioInfoReset(&a->spkInfo);
}

// No sample reaches a magnitude of 1 (the frames hold whole samples, so: all are zero).
bool Silent(const float* x, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        if (std::fabs(x[i]) >= 1.0f)
            return false;
    return true;
}

// Noise floor of one bin: fast to fall, slow to rise and only while the signal is quiet.
float Floor(float floor, float l, bool quiet, bool steady, float startFall)
{
    // Once steady, a fall takes a tenth of the difference, while a rise is limited to 2 % per
    // call: from a floor of 1, an input of 0.5 gives 0.95 and an input of 100 gives 1.02, not
    // 1.495. Before that, a quiet rise takes 1 % of the difference without a limit (1.99 for the
    // same 100), so the floor finds its level quickly.
    if (steady)
    {
        if (l < floor)
            floor = 0.9f * floor + 0.1f * l;
        else if (quiet)
            floor = std::min(0.995f * floor + 0.005f * l, 1.02f * floor);
    }
    else if (quiet || l < floor)
        floor = l < floor ? (1.0f - startFall) * floor + startFall * l : 0.99f * floor + 0.01f * l;
    // The lower limit also keeps the floor able to rise again, because the steady rise is a
    // multiple of the present value.
    return std::max(floor, 1e-5f);
}

// Smooths across neighbouring bins with weights 1-2-1, so 0, 4, 0 gives 2 in the middle. The end
// bins lack a neighbour and are copied. Here m is the last index, not the count, and the two
// arrays must differ because each result reads unsmoothed neighbours.
void SmoothNoise(const float* noise, float* smooth, uint32_t m)
{
    smooth[0] = noise[0];
    smooth[m] = noise[m];
    for (uint32_t k = 1; k < m; ++k)
        smooth[k] = (noise[k - 1] + 2.0f * noise[k] + noise[k + 1]) / 4.0f;
}

// Updates the noise estimates from the oldest spectrum in the power histories, not the current
// one. Activity flagged in later frames can therefore still stop a frame just before speech from
// raising a floor. Quiet means that all five history flags are clear.
void TrackNoise(KemAudioAES* a, bool farSilent, bool nearSilent)
{
    const uint32_t m = a->halfN;
    bool farQuiet = true, nearQuiet = true;
    for (int i = 0; i < 5; ++i)
        farQuiet = farQuiet && !a->farHistory[i], nearQuiet = nearQuiet && !a->nearHistory[i];
    // A far frame of zeros changes neither the floors nor their frame count, so the start phase
    // lasts until 50 far frames with signal have been seen.
    if (!farSilent)
    {
        const float* old = a->farPower[KEM_AES_HISTORY - 1];
        for (uint32_t k = 0; k <= m; ++k)
            a->farNoise[k] = Floor(a->farNoise[k], old[k], farQuiet, a->farNoiseFrames >= 50, 0.5f);
        SmoothNoise(a->farNoise, a->farNoiseSmooth, m);
        a->farNoiseFrames = std::min(a->farNoiseFrames + 1, 50u);
    }
    // A digitally silent microphone is tracked too: its floors must fall to it, or a floor
    // learnt from the echo alone would stay, and with it the comfort noise shaped to it.
    (void)nearSilent;
    const float* old = a->nearPower[KEM_AES_HISTORY - 1];
    if (nearQuiet)
    {
        float o = 0.0f;
        for (uint32_t k = 0; k <= m; ++k)
            o += old[k];
        o /= (float)m;
        // During the first 25 sub-blocks the quicker weight 0.9 lets the estimates leave their
        // arbitrary start values.
        const bool settled = a->nearNoiseFrames > 24;
        const float t = settled ? 0.98f : 0.9f;
        for (uint32_t b = 0; b < a->Q; ++b)
        {
            const float w = KemAudioSpectralBandMean(&a->bands, b, old);
            // After the start, a band learns only from frames below 1.5 times the level reference,
            // and its input is limited to twice its value. A band at 1 that sees 10 becomes 0.016
            // * 2 + 0.98 = 1.012. The factor 0.8 makes a constant input settle at 80 % of its
            // power.
            if (!settled)
                a->bandNearNoise[b] = (1.0f - t) * w + t * a->bandNearNoise[b];
            else if (1.5f * a->nearLevelReference > o)
                a->bandNearNoise[b] =
                    (1.0f - t) * 0.8f * std::min(w, 2.0f * a->bandNearNoise[b]) + t * a->bandNearNoise[b];
        }
        // For the first 50 sub-blocks the reference follows quiet frames of any level; after that
        // it passes the same 1.5-times test as the bands, so a reference of 256 ignores frames
        // averaging 384 or more. It is updated after the bands, which therefore compare with the
        // previous value.
        if (a->nearNoiseFrames < 50 || 1.5f * a->nearLevelReference > o)
            a->nearLevelReference = (1.0f - t) * o + t * a->nearLevelReference;
        // Fast down, slow up: from 100, a frame at 0 gives 50, while a frame at 200 gives 101 (125
        // during the first 50 sub-blocks). RunEchoSuppressor scales this level into the noise
        // energy it hands to the near-end record.
        if (a->nearNoiseLevel < o)
            a->nearNoiseLevel = a->nearNoiseFrames >= 50 ? 0.99f * a->nearNoiseLevel + 0.01f * o
                                                         : 0.75f * a->nearNoiseLevel + 0.25f * o;
        else
            a->nearNoiseLevel = 0.5f * o + 0.5f * a->nearNoiseLevel;
    }
    // The same rule as Floor with a start fall of 0.25, but steady after 25 sub-blocks instead of
    // 50. It runs during speech too, since a bin may fall at any time and only its rise needs
    // quiet.
    const bool settled = a->nearNoiseFrames > 24;
    for (uint32_t k = 0; k <= m; ++k)
    {
        float f = a->nearNoise[k];
        const float l = old[k];
        if (settled)
        {
            if (l < f)
                f = 0.9f * f + 0.1f * l;
            else if (nearQuiet)
                f = std::min(0.995f * f + 0.005f * l, 1.02f * f);
        }
        else if (nearQuiet || l < f)
            f = l < f ? 0.75f * f + 0.25f * l : 0.99f * f + 0.01f * l;
        a->nearNoise[k] = std::max(f, 1e-5f);
    }
    SmoothNoise(a->nearNoise, a->nearNoiseSmooth, m);
    a->nearNoiseFrames = std::min(a->nearNoiseFrames + 1, 50u);
}

// Computes a gain per bin, applies it to the near spectrum in place and adds comfort noise. The
// spectrum is packed: index 0 is the zero-frequency bin, 2k - 1 and 2k are the two parts of bin k,
// and N - 1 is the top bin. The near and far powers at index 0 must already belong to this
// sub-block.
void GainAndSuppress(KemAudioAES* a, float floorGain, bool nearSilent)
{
    const uint32_t m = a->halfN;
    if (a->nearEndOnly)
        std::fill(a->gain, a->gain + m + 1, 1.0f);
    else
    {
        const KemAudioAESGainInputs in = {a->echoPath,
                                          a->farNoiseSmooth,
                                          a->nearNoiseSmooth,
                                          {a->farPower[0], a->farPower[1], a->farPower[2], a->farPower[3]},
                                          a->nearPower[0]};
        KEM_AES_KERNEL(KemAudioAESGains)(&in, m + 1, a->gain);
    }
    // Bin 1 does not stay at zero: the loop below lifts it to floorGain, as it does every bin up
    // to m - 1.
    a->gain[0] = a->gain[1] = 0.0f;
    // Flattens a bin that passes alone between two suppressed ones, which would be heard as a
    // short tone: 0.05, 0.8, 0.02 becomes 0.05, 0.02, 0.02. Two open bins side by side are kept.
    float lowerBefore = a->gain[0];
    for (uint32_t k = 1; k < m; ++k)
    {
        const float before = a->gain[k];
        if (before > 0.1f && lowerBefore <= 0.1f && a->gain[k + 1] <= 0.1f)
            a->gain[k] = std::min(lowerBefore, a->gain[k + 1]);
        lowerBefore = before;
    }
    float* x = a->nearSpectrum;
    float before = 0.0f, after = 0.0f;
    for (uint32_t k = 1; k < m; ++k)
    {
        // The floor comes from the near-end record; at 1 it leaves no bin attenuated, whatever the
        // gains say.
        a->gain[k] = std::max(a->gain[k], floorGain);
        before += a->nearPower[0][k];
        x[2 * k - 1] *= a->gain[k];
        x[2 * k] *= a->gain[k];
        after += x[2 * k - 1] * x[2 * k - 1] + x[2 * k] * x[2 * k];
    }
    x[0] = 0.0f;
    x[a->N - 1] = 0.0f;
    const float r = after / (before + 1e-6f);
    // Both this sub-block and the one before must have kept less than a tenth of their energy,
    // with a low floor as well, so one weak sub-block alone does not switch the mode. After a
    // reset the previous ratio is 0 and counts as suppressed. The ratio is taken before comfort
    // noise is added, so the noise cannot influence it.
    const bool replace = r > 0.0f && r < 0.1f && a->previousOutputRatio < 0.1f && floorGain < 0.1f;
    // Comfort noise stands in for the background that suppression takes away; a digitally
    // silent microphone had none, and gets none added above its own level.
    if (!nearSilent)
        KEM_AES_KERNEL(KemAudioAESAddComfortNoise)(x, a->comfortA, m, replace);
    a->previousOutputRatio = r;
}

// Turns S microphone samples into S output samples. Each transform covers two sub-blocks, so the
// near frame keeps its older half and the far frame is read from the ring at farRead, which the
// caller advances. The order matters: powers first, then noise and echo path, which the gains
// read, and the histories move only after the gains have used them.
void ProcessSubBlock(KemAudioAES* a, const int16_t* in, int16_t* out, uint32_t u, float floorGain, int32_t echo)
{
    const uint32_t s = a->S, s2 = 2 * s, n = a->N, m1 = a->halfN + 1;
    // The ring (far longer than a frame) wraps at most once inside one.
    const uint32_t untilEnd = std::min(s2, a->R - a->farRead);
    memcpy(a->farFrame, a->farRing + a->farRead, untilEnd * sizeof(float));
    memcpy(a->farFrame + untilEnd, a->farRing, (s2 - untilEnd) * sizeof(float));
    memmove(a->nearFrame, a->nearFrame + s, s * sizeof(float));
    for (uint32_t i = 0; i < s; ++i)
        a->nearFrame[s + i] = in[i];
    const bool farSilent = Silent(a->farFrame, s2), nearSilent = Silent(a->nearFrame, s2);
    KemAudioSpectralAnalyse(&a->fft, a->window, a->farFrame, s2, a->work, a->farSpectrum);
    KemAudioSpectralAnalyse(&a->fft, a->window, a->nearFrame, s2, a->work, a->nearSpectrum);
    if (u < KEM_AEC_MAX_SUBBLOCKS)
        a->farActivity[u] = a->farFlags1[a->flagRead];
    KemAudioSpectralPower(a->farSpectrum, n, a->farPower[0]);
    KemAudioSpectralPower(a->nearSpectrum, n, a->nearPower[0]);
    const float* averaged =
        KemAudioSpectralSmooth(a->powerSlots, a->averagedPower, &a->subBlockCounter, a->nearPower[0], m1);
    TrackNoise(a, farSilent, nearSilent);
    // The echo path adapts only in sub-blocks flagged as echo; in others the microphone's power
    // may come from a local talker and would be learnt as echo.
    if (echo == 1)
        KEM_AES_KERNEL(KemAudioAESUpdateEchoPath)(a->echoPath, a->nearPower[0], a->farPower[0], m1);

    // Comfort noise B from the generator; A shaped to the near noise, B to the post-filter's.
    KemAudioSpectralComfortNoise(&a->fft, a->window, a->generator, s, a->work, a->comfortB, a->noisePower);
    KemAudioSpectralShapeNoise(&a->bands, a->noisePower, a->bandNearNoise, 1.0f, a->bandComfortGain, a->comfortGainA,
                               a->comfortB, a->comfortA, n);
    // Must come after the call above: it shapes comfortB in place, and comfortA is made from the
    // still unshaped comfortB.
    KemAudioSpectralShapeNoise(&a->bands, a->noisePower, a->post.bandNoise, a->post.floorGain, a->post.bandGain,
                               a->post.binGain, a->comfortB, a->comfortB, n);

    GainAndSuppress(a, floorGain, nearSilent);
    if (!nearSilent)
    {
        // The power is computed anew because suppression and comfort noise have changed the
        // spectrum, while nearPower[0] still describes the microphone before them. The post
        // filter's noise tracking below uses the smoothed power from before suppression.
        KemAudioSpectralPower(a->nearSpectrum, n, a->postPower);
        KemAudioBandSuppressorApply(&a->post, a->nearSpectrum, a->postPower, 15.0f, a->comfortB);
        bool quiet = true;
        for (int i = 0; i < 5; ++i)
            quiet = quiet && !a->nearHistory[i];
        KemAudioBandSuppressorTrackNoise(&a->post, averaged, !quiet, a->farNoiseFrames <= 49, a->nearNoiseFrames <= 49,
                                         &kPostWeights, a->bands.lo[0], a->bands.hi[a->Q - 1]);
    }
    // The power histories move one place (index 0 stays as it was).
    float* oldestNear = a->nearPower[KEM_AES_HISTORY - 1];
    float* oldestFar = a->farPower[KEM_AES_HISTORY - 1];
    for (int i = KEM_AES_HISTORY - 1; i > 1; --i)
        a->nearPower[i] = a->nearPower[i - 1], a->farPower[i] = a->farPower[i - 1];
    memcpy(oldestNear, a->nearPower[0], m1 * sizeof(float));
    memcpy(oldestFar, a->farPower[0], m1 * sizeof(float));
    a->nearPower[1] = oldestNear, a->farPower[1] = oldestFar;

    KemAudioSpectralSynthesise(&a->fft, a->window, a->nearSpectrum, s, a->synthesis, a->outputTail, out);
}

// One part of a hand-over, at most 20 B samples at the near rate.
void TakeFarPart(KemAudioAES* a, const int16_t* x, uint32_t count, const int32_t* f1, const int32_t* f2,
                 const int32_t* f3, uint32_t frames)
{
    a->talk.pendingFarFrames += frames;
    // A working copy, because the far-end record may set flags 3 in it while the caller's array is
    // const. The ring below stores the changed copy.
    int32_t flags3[160];
    frames = std::min<uint32_t>(frames, 160);
    memcpy(flags3, f3, frames * sizeof(int32_t));
    KemAppCapturerAudioInfoUpdateFarEnd(&a->spkInfo, f1, f2, flags3, frames, x, count);
    // A part is shorter than the ring, so it wraps at most once.
    const uint32_t untilEnd = std::min(count, a->R - a->farWrite);
    for (uint32_t i = 0; i < untilEnd; ++i)
        a->farRing[a->farWrite + i] = x[i];
    for (uint32_t i = untilEnd; i < count; ++i)
        a->farRing[i - untilEnd] = x[i];
    a->farWrite = (a->farWrite + count) % a->R;
    for (uint32_t f = 0; f < frames; ++f)
    {
        a->farFlags1[a->flagWrite] = f1[f];
        a->farFlags2[a->flagWrite] = f2[f];
        a->farFlags3[a->flagWrite] = flags3[f];
        a->flagWrite = (a->flagWrite + 1) % KEM_AES_FLAG_RING;
    }
}
} // namespace

KemAudioAES* KemAudioAESConstruct(KemAudioAES* aes, uint32_t blockSamples, uint32_t rate, uint32_t initialDelay,
                                  KemAllocator* allocator)
{
    if (!aes || !allocator)
        return nullptr;
    // Zeroing first lets the failure path trust farFrame as a sign of an allocation, and leaves
    // the suppressor off with no streams.
    memset((void*)aes, 0, sizeof(*aes));
    const uint32_t q = KemAudioSpectralBandCount(rate);
    const uint32_t s = rate / 100;
    // Blocks of 10 ms up to 160 ms keep every per-block array in bounds.
    if (q == 0 || blockSamples < s || blockSamples > KEM_AEC_MAX_SUBBLOCKS * s - s || initialDelay > rate * 2)
        return nullptr;
    KemMutexConstruct(&aes->lock);
    aes->rate = aes->referenceRate = rate;
    aes->S = s;
    aes->B = blockSamples;
    // Rounded down: a block of 1024 at S = 480 counts as two, although a carried rest sometimes
    // completes a third.
    aes->K = blockSamples / s;
    aes->S2 = 2 * s;
    aes->C = initialDelay;
    aes->BC = blockSamples + initialDelay;
    // Larger than the 20 blocks that one far-end part can bring, so a part never overwrites
    // itself.
    aes->R = initialDelay + 25 * blockSamples;
    // At least 1, because the flag positions are computed from this value minus one.
    aes->delayFrames = std::max(initialDelay / s, 1u);
    aes->Q = q;
    aes->N = KemAudioSpectralFftLength(s);
    aes->halfN = aes->N / 2;
    aes->allocator = allocator;
    bool ok = KemAudioRFFTConstruct(&aes->fft, aes->N, allocator) != nullptr;
    if (ok)
    {
        KemAudioRFFTSetForwardScaling(&aes->fft, 1);
        Arena measure = {nullptr, 0};
        // This pass leaves every array pointer null, so after a failed allocation farFrame is
        // still null and nothing is deallocated.
        Layout(aes, &measure);
        aes->arenaBytes = measure.used;
        Arena arena = {(uint8_t*)KemAllocatorAllocate(allocator, measure.used), 0};
        ok = arena.base != nullptr;
        if (ok)
            Layout(aes, &arena);
    }
    // These record how far construction got, so that the failure path undoes just those steps. The
    // microphone record comes last and needs no undoing.
    bool resampler = false, spk = false, mic = false;
    if (ok)
        ok = resampler = KemAudioResamplerConstructPrimed(&aes->resampler, rate, rate, 2, 1, allocator) != nullptr;
    if (ok)
        ok = spk = KemAppCapturerAudioInfoConstruct(&aes->spkInfo, rate, false, allocator) != nullptr;
    if (ok)
        ok = mic = KemAppCapturerAudioInfoConstruct(&aes->micInfo, rate, true, allocator) != nullptr;
    if (!ok)
    {
        if (spk)
            KemAppCapturerAudioInfoDestruct(&aes->spkInfo);
        if (resampler)
            KemAudioResamplerDestruct(&aes->resampler);
        if (aes->farFrame)
            KemAllocatorDeallocate(allocator, aes->farFrame, aes->arenaBytes);
        KemAudioRFFTDestruct(&aes->fft);
        KemMutexDestruct(&aes->lock);
        return nullptr;
    }
    // Built after the last failure exit, so the failure path has no counterpart for it.
    KemMutexConstruct(&aes->talk.lock);
    ResetState(aes);
    return aes;
}

void KemAudioAESDestruct(KemAudioAES* aes)
{
    // The allocator is cleared below, so a second call after a completed one returns here.
    if (!aes || !aes->allocator)
        return;
    {
        KemMutexGuard hold(&aes->lock);
        KemAppCapturerAudioInfoDestruct(&aes->micInfo);
        KemAppCapturerAudioInfoDestruct(&aes->spkInfo);
        KemAudioResamplerDestruct(&aes->resampler);
        KemAllocatorDeallocate(aes->allocator, aes->farFrame, aes->arenaBytes);
        KemAudioRFFTDestruct(&aes->fft);
        KemMutexDestruct(&aes->talk.lock);
        aes->allocator = nullptr;
    }
    // The guard's scope has to end first, since it would otherwise unlock a destroyed mutex.
    KemMutexDestruct(&aes->lock);
}

// Returns the signal state to its start, but keeps the on switch, the stream count and the far-end
// resampler.
void KemAudioAESReset(KemAudioAES* aes)
{
    if (!aes)
    {
        AES_ERROR("Input AES is null.");
        return;
    }
    KemMutexGuard hold(&aes->lock);
    ResetState(aes);
    AES_INFO("Aes is reset.");
}

// Also restarts all estimates, even when the suppressor was already on, so delay and noise are
// learnt again.
void KemAudioAesSetAesOn(KemAudioAES* aes)
{
    if (!aes)
    {
        AES_ERROR("Input AES is null.");
        return;
    }
    KemMutexGuard hold(&aes->lock);
    aes->on = 1;
    ResetState(aes);
    AES_INFO("Aes is set to on.");
}

// Changes the switch alone. RunEchoSuppressor does not check it, so a caller that wants no
// suppression must not call that.
void KemAudioAesSetAesOff(KemAudioAES* aes)
{
    if (!aes)
    {
        AES_ERROR("Input AES is null.");
        return;
    }
    KemMutexGuard hold(&aes->lock);
    aes->on = 0;
    AES_INFO("Aes is set to off.");
}

bool KemAudioAesIsAesOn(KemAudioAES* aes)
{
    if (!aes)
    {
        AES_ERROR("Input AES is null.");
        return false;
    }
    KemMutexGuard hold(&aes->lock);
    return aes->on != 0;
}

void KemAudioAesAddStream(KemAudioAES* aes)
{
    if (!aes)
    {
        AES_ERROR("Input AES is null.");
        return;
    }
    KemMutexGuard hold(&aes->lock);
    ++aes->streamCount;
    AES_INFO("Stream added.");
}

void KemAudioAesRemoveStream(KemAudioAES* aes)
{
    if (!aes)
    {
        AES_ERROR("Input AES is null.");
        return;
    }
    KemMutexGuard hold(&aes->lock);
    // The count is unsigned, so an unmatched removal at 0 would wrap to a huge number.
    if (aes->streamCount > 0)
        --aes->streamCount;
    AES_INFO("Stream removed.");
}

uint32_t KemAudioAesGetStreamNum(KemAudioAES* aes)
{
    if (!aes)
    {
        AES_ERROR("Input AES is null.");
        return 0;
    }
    KemMutexGuard hold(&aes->lock);
    return aes->streamCount;
}

void KemAudioAesSetStreamNum(KemAudioAES* aes, uint32_t count)
{
    if (!aes)
    {
        AES_ERROR("Input AES is null.");
        return;
    }
    KemMutexGuard hold(&aes->lock);
    aes->streamCount = count;
    AES_INFO("Stream num set to %u.", count);
}

// Takes a far-end piece of any length, keeps its first channel, converts it to the microphone's
// rate and passes it on in parts that fit the scratch buffers. count covers all channels together,
// and each flag stands for 10 ms at the piece's own rate.
void KemAudioAESUpdateReferenceInformation(KemAudioAES* aes, const int16_t* samples, uint32_t count,
                                           const int32_t* flags1, const int32_t* flags2, const int32_t* flags3,
                                           uint32_t frames, uint32_t rate, uint32_t channels)
{
    if (!aes || !samples || !flags1 || !flags2 || !flags3)
    {
        AES_ERROR("some or all of the input parameters are null.");
        return;
    }
    if (!aes->micInfo.buf || !aes->spkInfo.buf)
    {
        AES_ERROR("aes->micInfo->buf or aes->spkInfo->buf parameters are null.");
        return;
    }
    if ((channels != 1 && channels != 2) || rate < 100 || rate > 192000)
    {
        AES_ERROR("Far-end piece of %u Hz and %u channels refused.", rate, channels);
        return;
    }
    KemMutexGuard hold(&aes->lock);
    // The resampler is rebuilt only for a rate other than the one it was last built for. Pieces at
    // the microphone's rate bypass it and leave it in place.
    if (rate != aes->rate && rate != aes->referenceRate)
    {
        KemAudioResamplerDestruct(&aes->resampler);
        if (!KemAudioResamplerConstructPrimed(&aes->resampler, rate, aes->rate, 2, 1, aes->allocator))
        {
            // Left unconstructed, the next piece of this rate tries again.
            aes->referenceRate = 0;
            return;
        }
        aes->referenceRate = rate;
    }
    const uint32_t perChannel = count / channels;
    const uint32_t pieceFrame = std::max(rate / 100, 1u);
    // Parts whose samples at our rate fit the far scratch and the records' sample buffers.
    const uint32_t outMax = std::min<uint32_t>(20 * aes->B, KEM_AEC_SAMPLE_BUFFER) - 2;
    // For example, at 16000 Hz with B = 160, outMax is 3198. A 48000-Hz piece then allows 9594
    // input samples, cut to 19 whole frames or 9120, which become about 3040. The product needs 64
    // bits, since 38398 * 192000 exceeds 32.
    uint32_t partIn = (uint32_t)std::min<uint64_t>((uint64_t)outMax * rate / aes->rate, KEM_AEC_SAMPLE_BUFFER);
    partIn = std::min<uint32_t>(partIn, 160 * pieceFrame);
    // Whole frames keep the flags aligned with the samples when a piece is split.
    if (partIn >= pieceFrame)
        partIn = partIn / pieceFrame * pieceFrame;
    for (uint32_t off = 0; off < perChannel; off += partIn)
    {
        const uint32_t n = std::min(partIn, perChannel - off);
        const uint32_t firstFrame = off / pieceFrame;
        // A last partial frame still uses a flag: 500 samples at 480 per frame take two. Samples
        // beyond the supplied flags are stored without any.
        const uint32_t partFrames =
            firstFrame < frames ? std::min((n + pieceFrame - 1) / pieceFrame, frames - firstFrame) : 0;
        // The microphone record's buffer serves as a temporary for the resampler's input, which
        // the lock held here makes possible.
        int16_t* left = rate == aes->rate ? aes->farScratch : aes->micInfo.buf;
        for (uint32_t i = 0; i < n; ++i)
            left[i] = samples[(off + i) * channels];
        uint32_t produced = n;
        if (rate != aes->rate)
        {
            uint32_t bytes = 0;
            // The rest of the piece is dropped, but parts already handed over stay in the rings.
            if (!KemAudioResamplerProcess(&aes->resampler, left, rate, aes->farScratch, aes->rate, &bytes, n, 2, 1))
                return;
            produced = bytes / 2;
        }
        TakeFarPart(aes, aes->farScratch, produced, flags1 + firstFrame, flags2 + firstFrame, flags3 + firstFrame,
                    partFrames);
    }
}

// Accepts one block of B samples and returns B samples, with the estimated delay in milliseconds
// as the result. 0 means that an argument was null, since a valid result is at least 10.
uint32_t KemAudioAESRunEchoSuppressor(KemAudioAES* aes, const int16_t* block, const int32_t* flags1,
                                      const int32_t* flags2, const int32_t* flags3, int16_t* output)
{
    if (!aes)
    {
        AES_ERROR("Input AES is null.");
        return 0;
    }
    if (!block || !flags1 || !flags2 || !flags3 || !output)
    {
        AES_ERROR("Some or all of the input parameters are null.");
        return 0;
    }
    KemMutexGuard hold(&aes->lock);
    const uint32_t s = aes->S, kGiven = aes->K;
    bool nearActive = false, farRecent = false;
    for (uint32_t u = 0; u < kGiven; ++u)
        nearActive = nearActive || flags1[u];
    // Looks back over the last 30 far frames, 300 ms. If none was flagged while the microphone is
    // active, the block is treated as local speech and the computed gains are replaced by 1.
    for (uint32_t j = 1; j <= 30; ++j)
        farRecent = farRecent || aes->farFlags3[(aes->flagWrite + KEM_AES_FLAG_RING - j) % KEM_AES_FLAG_RING];
    aes->nearEndOnly = nearActive && !farRecent;

    memcpy(aes->nearPending + aes->nearPendingCount, block, aes->B * sizeof(int16_t));
    aes->nearPendingCount += aes->B;
    const uint32_t k = std::min<uint32_t>(aes->nearPendingCount / s, KEM_AEC_MAX_SUBBLOCKS);
    // One flag per sub-block; a block that carries a part sub-block lends its last flags.
    int32_t f1[KEM_AEC_MAX_SUBBLOCKS], f2[KEM_AEC_MAX_SUBBLOCKS], f3[KEM_AEC_MAX_SUBBLOCKS];
    for (uint32_t u = 0; u < k; ++u)
    {
        const uint32_t i = std::min(u, kGiven - 1);
        f1[u] = flags1[i], f2[u] = flags2[i], f3[u] = flags3[i];
    }
    // Runs before the near-end update for two reasons: that call reads these statistics, and it
    // may set flags in f3 that should not be counted here.
    KemAecTalkStatisticsUpdate(&aes->talk, f3, k, aes->farFlags2, aes->flagWrite);
    KemAecNearResult r;
    KemAppCapturerAudioInfoUpdateNearEnd(&aes->micInfo, &aes->spkInfo, f1, f2, f3, k, aes->nearPending, k * s,
                                         &aes->talk, aes->nearEndOnly, 4.0f * aes->N * aes->nearNoiseLevel, &r);
    aes->delayFrames = r.delayFrames;
    // Both read positions are derived anew from the write positions, so a new delay takes effect
    // with this block. The remainder of a negative number is negative, hence the second addition:
    // with R = 4000, farWrite 100, s 160 and a delay of 480, the difference of -540 becomes 3460.
    aes->farRead = (uint32_t)(((int64_t)aes->farWrite - (int64_t)(s + r.delaySamples)) % aes->R + aes->R) % aes->R;
    aes->flagRead = (uint32_t)(((int64_t)aes->flagWrite - (int64_t)(k + r.delayFrames - 1)) % KEM_AES_FLAG_RING +
                               KEM_AES_FLAG_RING) %
                    KEM_AES_FLAG_RING;
    for (uint32_t u = 0; u < k; ++u)
    {
        // Newest first: index 4 is the frame at flagRead, index 0 the one four frames later.
        for (uint32_t i = 0; i < 5; ++i)
            aes->farHistory[i] = aes->farFlags1[(aes->flagRead + 4 - i) % KEM_AES_FLAG_RING];
        memmove(aes->nearHistory + 1, aes->nearHistory, 4 * sizeof(int32_t));
        aes->nearHistory[0] = f1[u] != 0;
        // Closes gaps of one frame, so 1, 0, 1 becomes 1, 1, 1. A gap can be closed only once the
        // frame after it is known.
        for (int i = 1; i <= 3; ++i)
            if (aes->nearHistory[i - 1] && aes->nearHistory[i + 1] && !aes->nearHistory[i])
                aes->nearHistory[i] = 1;
        ProcessSubBlock(aes, aes->nearPending + u * s, aes->outPending + aes->outPendingCount + u * s, u, r.floors[u],
                        r.echo[u]);
        aes->farRead = (aes->farRead + s) % aes->R;
        aes->flagRead = (aes->flagRead + 1) % KEM_AES_FLAG_RING;
    }
    aes->farActivityCount = k;
    aes->outPendingCount += k * s;
    aes->nearPendingCount -= k * s;
    memmove(aes->nearPending, aes->nearPending + k * s, aes->nearPendingCount * sizeof(int16_t));
    // There is always a full block to copy, because the carried input and the waiting output
    // together always equal OutputLag. With B = 1024 and S = 480, the first call adds 960 to the
    // 480 waiting, hands out 1024 and keeps 416, while 64 input samples are carried.
    memcpy(output, aes->outPending, aes->B * sizeof(int16_t));
    aes->outPendingCount -= aes->B;
    memmove(aes->outPending, aes->outPending + aes->B, aes->outPendingCount * sizeof(int16_t));
    // The count covers the far frames that arrived between two microphone blocks, so it restarts
    // after each block.
    aes->talk.pendingFarFrames = 0;
    return (uint32_t)std::max(10, std::min(300, aes->micInfo.medianDelay));
}

// Returns the coupling in decibels: an echo of a hundredth of the far-end power gives -20. Two
// results are not measurements: -99 when the object is null or off, and -80 (from 1e-8) until
// seven estimates have been collected. The object's lock is taken before the record's.
float KemAudioAesGetEchoCoupling(KemAudioAES* aes)
{
    if (!aes)
    {
        AES_ERROR("Input AES is null.");
        return -99.0f;
    }
    KemMutexGuard hold(&aes->lock);
    if (!aes->on)
        return -99.0f;
    KemMutexGuard holdMic(&aes->micInfo.lock);
    if (aes->micInfo.couplingEstimates >= 7)
        return 10.0f * log10f(aes->micInfo.coupling);
    return 10.0f * log10f(1e-8f);
}

void KemAudioAesGetFarEndActivity(KemAudioAES* aes, int32_t* activity, uint32_t* count)
{
    if (!aes || !activity || !count)
        return;
    KemMutexGuard hold(&aes->lock);
    // Callers hold K values; a block that finished a carried sub-block as well had one more.
    const uint32_t n = std::min(aes->farActivityCount, aes->K);
    memcpy(activity, aes->farActivity, n * sizeof(int32_t));
    *count = n;
}

void KemAudioAesGetFarEndActivityHistory(KemAudioAES* aes, int32_t* activity, uint32_t count)
{
    if (!aes || !activity)
        return;
    KemMutexGuard hold(&aes->lock);
    KemAppCapturerAudioInfoFarActivityHistory(&aes->spkInfo, activity, count);
}
