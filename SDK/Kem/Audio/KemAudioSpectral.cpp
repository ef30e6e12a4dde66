/*
 * Builds the pieces of a frequency-domain noise reducer: a repeatable noise generator, a sine
 * window, a table of bands, power smoothing, and a suppressor that gains bands and tracks noise.
 * Samples are windowed and transformed, their bin powers averaged into bands, and the band gains
 * interpolated back to bins before synthesis overlap-adds the result. State lives in the caller's
 * structures and arrays, so calls must follow subframe order. In the suppressor, Apply uses the
 * noise estimates and attenuation left by earlier calls, and TrackNoise then updates the noise.
 */
#include "Audio/KemAudioSpectral.h"

#include <cmath>

namespace
{
// Inline for the loops below: the sequence advances one value per sample of every sub-block.
inline uint32_t NextValue(uint32_t v)
{
    // Zero would reproduce itself forever, but a nonzero value never becomes zero: the only value
    // that shifts down to 0 is 1, and its feedback bit is then 1.
    const uint32_t bit = (v ^ (v >> 10) ^ (v >> 30) ^ (v >> 31)) & 1u;
    return (v >> 1) | (bit << 31);
}
} // namespace

uint32_t KemAudioNoiseSequenceNext(uint32_t v)
{
    return NextValue(v);
}

void KemAudioNoiseSequenceFill(uint32_t* seq, uint32_t count)
{
    if (count == 0)
        return;
    seq[0] = KEM_AUDIO_NOISE_SEED;
    for (uint32_t i = 1; i < count; ++i)
        seq[i] = NextValue(seq[i - 1]);
}

void KemAudioNoiseSequenceAdvance(uint32_t* seq, uint32_t half)
{
    // The move comes first because the second loop starts from seq[half - 1], which by then holds
    // the last value of the old sequence. That makes the new half follow on without a gap or
    // repeat.
    for (uint32_t i = 0; i < half; ++i)
        seq[i] = seq[half + i];
    for (uint32_t i = half; i < 2 * half; ++i)
        seq[i] = NextValue(seq[i - 1]);
}

void KemAudioSineWindow(float* window, uint32_t length)
{
    const float pi = 3.1415927f;
    for (uint32_t i = 0; i < length; ++i)
        window[i] = sinf(pi * ((float)i + 0.5f) / (float)length);
}

uint32_t KemAudioSpectralBandCount(uint32_t rate)
{
    // The counts make the last band end at bin N/2. At 16000 Hz a subframe has 160 samples, N is
    // 512, and 48 bands end at bin 256.
    switch (rate)
    {
    case 8000:
    case 11025:
        return 32;
    case 16000:
    case 22050:
    case 24000:
        return 48;
    case 32000:
    case 44100:
    case 48000:
        return 64;
    default:
        return 0;
    }
}

uint32_t KemAudioSpectralFftLength(uint32_t subframe)
{
    uint32_t n = 1;
    while (n < 2 * subframe)
        n <<= 1;
    return n;
}

void KemAudioSpectralBandsInit(KemAudioSpectralBands* bands, uint32_t count)
{
    if (count > KEM_AUDIO_SPECTRAL_MAX_BANDS)
        count = KEM_AUDIO_SPECTRAL_MAX_BANDS;
    bands->count = count;
    for (uint32_t b = 0; b < count; ++b)
    {
        uint32_t lo, hi;
        // Band 0 leaves out bins 0 and 1. The formulas meet without gaps: band 31 ends at 128
        // where band 32 starts, and band 47 ends at 256 where band 48 starts.
        if (b == 0)
            lo = 2, hi = 4;
        else if (b < 32)
            lo = 4 * b, hi = lo + 4;
        else if (b < 48)
            lo = 128 + 8 * (b - 32), hi = lo + 8;
        else
            lo = 256 + 16 * (b - 48), hi = lo + 16;
        bands->lo[b] = lo;
        bands->hi[b] = hi;
        bands->centre[b] = (lo + hi) / 2;
        bands->width[b] = (float)(hi - lo);
        bands->invWidth[b] = 1.0f / (float)(hi - lo);
    }
    // A second pass, since each slope needs the next band's centre. The last band has none and
    // gets 0.
    for (uint32_t b = 0; b < count; ++b)
        bands->slope[b] = b + 1 < count ? 1.0f / (float)(bands->centre[b + 1] - bands->centre[b]) : 0.0f;
}

float KemAudioSpectralBandMean(const KemAudioSpectralBands* bands, uint32_t band, const float* perBin)
{
    float sum = 0.0f;
    for (uint32_t k = bands->lo[band]; k < bands->hi[band]; ++k)
        sum += perBin[k];
    return sum * bands->invWidth[band];
}

void KemAudioSpectralBandsToBins(const KemAudioSpectralBands* bands, const float* values, float* bins)
{
    const uint32_t count = bands->count;
    if (count == 0)
        return;
    for (uint32_t j = bands->lo[0]; j < bands->centre[0]; ++j)
        bins[j] = values[0];
    for (uint32_t b = 0; b + 1 < count; ++b)
        for (uint32_t j = bands->centre[b]; j < bands->centre[b + 1]; ++j)
        {
            // Bands 0 and 1 have centres 3 and 6, so the slope is 1/3 and bin 4 gets 2/3 of the
            // first value and 1/3 of the second.
            const float t = (float)(j - bands->centre[b]) * bands->slope[b];
            bins[j] = (1.0f - t) * values[b] + t * values[b + 1];
        }
    for (uint32_t j = bands->centre[count - 1]; j < bands->hi[count - 1]; ++j)
        bins[j] = values[count - 1];
}

void KemAudioSpectralPower(const float* x, uint32_t n, float* power)
{
    const uint32_t m = n / 2;
    power[0] = x[0] * x[0];
    for (uint32_t k = 1; k < m; ++k)
        power[k] = x[2 * k - 1] * x[2 * k - 1] + x[2 * k] * x[2 * k];
    power[m] = x[n - 1] * x[n - 1];
}

float* KemAudioSpectralSmooth(float* const ring[5], float* const smoothed[5], uint32_t* counter, const float* power,
                              uint32_t bins)
{
    // Raising the counter first puts call 1 in slot 1 and call 5 in slot 0. The ring keeps raw
    // powers apart from the smoothed entries, so frequency smoothing never feeds back into the
    // time average. The returned entry is overwritten five calls later.
    const uint32_t c = ++*counter;
    const uint32_t slot = c % 5;
    float* out = smoothed[slot];
    for (uint32_t k = 0; k < bins; ++k)
        ring[slot][k] = power[k];
    if (c < 6)
    {
        for (uint32_t k = 0; k < bins; ++k)
            out[k] = power[k];
        return out;
    }
    for (uint32_t k = 0; k < bins; ++k)
        out[k] = (ring[0][k] + ring[1][k] + ring[2][k] + ring[3][k] + ring[4][k]) / 5.0f;
    // In place over frequency from the unsmoothed means: the two values left behind are kept.
    const uint32_t m = bins - 1;
    float before2 = out[0], before1 = out[1];
    out[1] = (out[0] + out[1] + out[2]) / 3.0f;
    for (uint32_t k = 2; k + 1 < m; ++k)
    {
        const float cur = out[k];
        out[k] = (before2 + before1 + cur + out[k + 1] + out[k + 2]) / 5.0f;
        before2 = before1;
        before1 = cur;
    }
    // The loop stops at m - 2, the last bin with two neighbours above it. Here before1 is the
    // unsmoothed mean of bin m - 2; bins 0 and m keep their time average.
    out[m - 1] = (before1 + out[m - 1] + out[m]) / 3.0f;
    return out;
}

void KemAudioSpectralAnalyse(const KemAudioRFFT* fft, const float* window, const float* frame, uint32_t windowLength,
                             float* work, float* spectrum)
{
    for (uint32_t i = 0; i < windowLength; ++i)
        work[i] = window[i] * frame[i];
    KemAudioRFFTForwardTransform(fft, work, fft->length, spectrum);
}

void KemAudioSpectralComfortNoise(const KemAudioRFFT* fft, const float* window, uint32_t* seq, uint32_t subframe,
                                  float* work, float* spectrum, float* power)
{
    KemAudioNoiseSequenceAdvance(seq, subframe);
    // The low 16 bits become a value from -32768 to 32767; 3147 gives -29621. Entries of work past
    // the window are not touched and serve as the zero padding.
    for (uint32_t i = 0; i < 2 * subframe; ++i)
        work[i] = (float)((int32_t)(seq[i] & 0xFFFFu) - 32768) * window[i];
    KemAudioRFFTForwardTransform(fft, work, fft->length, spectrum);
    KemAudioSpectralPower(spectrum, fft->length, power);
}

void KemAudioSpectralShapeNoise(const KemAudioSpectralBands* bands, const float* noisePower, const float* bandNoise,
                                float factor, float* bandGain, float* binGain, const float* input, float* output,
                                uint32_t n)
{
    // The root turns a power ratio into an amplitude gain: band noise 400 over a mean of 100 with
    // factor 0.25 gives 0.5. The small constant keeps an empty band from dividing by zero.
    for (uint32_t b = 0; b < bands->count; ++b)
        bandGain[b] = sqrtf(bandNoise[b] / (KemAudioSpectralBandMean(bands, b, noisePower) + 1e-6f)) * factor;
    KemAudioSpectralBandsToBins(bands, bandGain, binGain);
    binGain[0] = binGain[1] = 0.0f;
    const uint32_t m = n / 2;
    for (uint32_t k = 1; k < m; ++k)
    {
        output[2 * k - 1] = input[2 * k - 1] * binGain[k];
        output[2 * k] = input[2 * k] * binGain[k];
    }
    output[0] = 0.0f;
    output[n - 1] = 0.0f;
}

void KemAudioSpectralSynthesise(const KemAudioRFFT* fft, const float* window, const float* spectrum, uint32_t subframe,
                                float* scratch, float* tail, int16_t* output)
{
    KemAudioRFFTInverseTransform(fft, spectrum, fft->length, scratch);
    // Analysis applied the window once already; this second pass gives the squared window, whose
    // overlapping halves add up to 1.
    for (uint32_t i = 0; i < 2 * subframe; ++i)
        scratch[i] *= window[i];
    for (uint32_t i = 0; i < subframe; ++i)
    {
        const float v = tail[i] + scratch[i];
        // Saturate before the conversion: out-of-range float to int is undefined.
        output[i] = v >= 32767.0f ? (int16_t)32767 : v <= -32768.0f ? (int16_t)-32768 : (int16_t)(int32_t)v;
        // Stored only after the old tail has been added, as the next call's overlap.
        tail[i] = scratch[subframe + i];
    }
}

namespace
{
// Must run after every change of attenuation or slope. At -12 dB and slope 6 the floor is 0.251,
// the scale 0.78 and the exponent 0.48. A band then leaves the floor at a power-to-noise ratio of
// about 1.68 and reaches gain 1 near 29.9; with slope 6 these two ratios stay the same for any
// negative attenuation.
void DeriveAttenuation(KemAudioBandSuppressor* s)
{
    const float a = s->attenuation, p = s->slope;
    s->floorGain = powf(10.0f, a / 20.0f);
    s->gainScale = powf(10.0f, a * p / ((39.3333f - p) * 20.0f));
    s->gainExponent = -0.04f * a;
}

// Moves estimate n toward power s, quickly while starting and slowly later. Nearby speech blocks
// rises but not falls, so speech is not learned as noise. In steady state with steadyRise 0.02, n
// = 100 and s = 1000 would give 118, which the cap cuts to 105.
float Track(float n, float s, bool speechNear, bool starting, const KemAudioNoiseWeights* w)
{
    if (starting)
    {
        if (!speechNear || s < n)
            n = s < n ? 0.5f * n + 0.5f * s : 0.9f * n + w->startRise * s;
    }
    else if (s < n)
        n = 0.95f * n + w->steadyFall * s;
    else if (!speechNear)
        n = fminf(0.98f * n + w->steadyRise * s, 1.05f * n);
    // A zero estimate could never rise under the 1.05 cap, and the band estimates are divisors in
    // Apply.
    return n < 1e-6f ? 1e-6f : n;
}
} // namespace

// Needs the bands set up first, because their count bounds the loop. The bin noise is left alone,
// so the owner clears it.
void KemAudioBandSuppressorReset(KemAudioBandSuppressor* s)
{
    const uint32_t m = s->n / 2;
    for (uint32_t k = 0; k <= m; ++k)
        s->binGain[k] = 1.0f;
    for (uint32_t b = 0; b < s->bands->count; ++b)
    {
        s->bandPower[b] = 1e-6f;
        s->bandNoise[b] = 1e-6f;
        s->bandGain[b] = 1.0f;
    }
    s->firstEstimatePending = true;
    s->attenuation = -12.0f;
    s->slope = 6.0f;
    DeriveAttenuation(s);
}

void KemAudioBandSuppressorApply(KemAudioBandSuppressor* s, float* x, const float* power, float levelOffset,
                                 const float* comfort)
{
    const KemAudioSpectralBands* bands = s->bands;
    const uint32_t count = bands->count, n = s->n, m = n / 2;
    for (uint32_t b = 0; b < count; ++b)
    {
        const float ps = 0.55f * KemAudioSpectralBandMean(bands, b, power) + 0.45f * s->bandPower[b];
        s->bandPower[b] = ps < 1e-6f ? 1e-6f : ps;
    }
    if (s->firstEstimatePending)
    {
        // The first power seen seeds the noise, at least 16 per band, replacing the tiny reset
        // value that would make every band look like strong signal.
        for (uint32_t b = 0; b < count; ++b)
            s->bandNoise[b] = fmaxf(s->bandPower[b], 16.0f);
        s->firstEstimatePending = false;
    }
    float total = 0.0f;
    for (uint32_t b = 0; b < count; ++b)
        total += s->bandNoise[b] * bands->width[b];
    // The first term keeps the total noise power after the floor gain at 1 or more: a total of 4
    // allows no floor below 0.5. If it exceeds 1, the clamp below still prevents amplification.
    const float floorGain = fmaxf(sqrtf(1.0f / total), s->floorGain);
    for (uint32_t b = 0; b < count; ++b)
    {
        const float g =
            floorGain * fmaxf(1.0f, s->gainScale * powf(s->bandPower[b] / s->bandNoise[b], s->gainExponent));
        s->bandGain[b] = g > 1.0f ? 1.0f : g;
    }
    // Adding 40 keeps the logarithm finite and the level at 16 dB or more. The three ranges split
    // at totals of about 276 and 9960.
    const float level = 10.0f * log10f(total + 40.0f);
    const float target = level >= 40.0f   ? levelOffset - 43.0f
                         : level >= 25.0f ? levelOffset - level
                                          : levelOffset - 23.0f;
    // The new attenuation takes effect in the next call, as the gains above are already set. With
    // offset 16 and level 30 the target is -14, so -12 moves to -12.2.
    s->attenuation = 0.9f * s->attenuation + 0.1f * target;
    DeriveAttenuation(s);

    KemAudioSpectralBandsToBins(bands, s->bandGain, s->binGain);
    s->binGain[0] = s->binGain[1] = 0.0f;
    x[0] = 0.0f;
    float signal = 0.0f, noise = 0.0f;
    for (uint32_t k = 1; k < m; ++k)
    {
        signal += power[k];
        noise += s->binNoise[k];
        x[2 * k - 1] *= s->binGain[k];
        x[2 * k] *= s->binGain[k];
    }
    x[n - 1] = 0.0f;
    // Compares whole-subframe sums of the power before gaining, hence the separate loop; the small
    // constant covers a silent spectrum.
    const bool noiseOnly = noise / (signal + 1e-6f) >= 1.0f;
    for (uint32_t k = 1; k < m; ++k)
    {
        const float cr = comfort[2 * k - 1], ci = comfort[2 * k];
        if (noiseOnly)
        {
            x[2 * k - 1] = cr;
            x[2 * k] = ci;
            continue;
        }
        const float q = cr * cr + ci * ci;
        const float r = x[2 * k - 1] * x[2 * k - 1] + x[2 * k] * x[2 * k];
        if (q > r)
        {
            // Adds the share of comfort noise that lifts the bin to the comfort power: q = 100 and
            // r = 36 give d = 0.8, adding power 64. Since q exceeds r, the root stays real.
            const float d = sqrtf(1.0f - r / (q + 1e-9f));
            x[2 * k - 1] += d * cr;
            x[2 * k] += d * ci;
        }
    }
}

// Call after Apply for the same subframe, since Apply's first-time seeding would overwrite the
// band noise. The bin range limits only the bin estimates; every band is updated.
void KemAudioBandSuppressorTrackNoise(KemAudioBandSuppressor* s, const float* smoothed, bool speechNear,
                                      bool binsStarting, bool bandsStarting, const KemAudioNoiseWeights* weights,
                                      uint32_t binLo, uint32_t binHi)
{
    for (uint32_t k = binLo; k < binHi; ++k)
        s->binNoise[k] = Track(s->binNoise[k], smoothed[k], speechNear, binsStarting, weights);
    for (uint32_t b = 0; b < s->bands->count; ++b)
        s->bandNoise[b] =
            Track(s->bandNoise[b], KemAudioSpectralBandMean(s->bands, b, smoothed), speechNear, bandsStarting, weights);
}
