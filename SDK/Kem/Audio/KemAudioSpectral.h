// KemAudioSpectral: the pieces the echo suppressor and the noise suppressor share. Both
// analyse 10-ms subframes of S samples with a 2S sine window at 50 % overlap on a real FFT of
// N = the smallest power of two not below 2S, group the bins into bands, fill what they take
// out with shaped comfort noise from one shift-register generator, and gain each band by its
// signal-to-noise ratio down to an adaptive floor (the band suppressor below).
//
// Packed spectra follow KemAudioRFFT: [0] DC, [2k-1], [2k] re and im of bin k, [N-1] Nyquist.
// Per-bin arrays hold M + 1 values (bins 0 .. N/2). Nothing here allocates.
#pragma once

#include <cstdint>

#include "Audio/KemAudioRFFT.h"

#define KEM_AUDIO_SPECTRAL_MAX_BANDS 64
#define KEM_AUDIO_NOISE_SEED 3147u

// The generator's next value: a right shift with bit 0 ^ bit 10 ^ bit 30 ^ bit 31 entering at
// the top (3147 -> 1573 -> 786 -> 393 -> 2147483844).
uint32_t KemAudioNoiseSequenceNext(uint32_t value);
// seq[0] = 3147 and each later value next() of the one before, count values.
void KemAudioNoiseSequenceFill(uint32_t* seq, uint32_t count);
// Moves the second half of 2 x half values to the first and continues the sequence into the
// second half.
void KemAudioNoiseSequenceAdvance(uint32_t* seq, uint32_t half);

// w(i) = sin(pi (i + 0.5) / length) for i < length: the squares of two halves overlapping by
// half the length add up to 1.
void KemAudioSineWindow(float* window, uint32_t length);

// Bands per rate (32 at 8000 and 11025 Hz, 48 at 16000, 22050 and 24000 Hz, 64 at 32000,
// 44100 and 48000 Hz); 0 for any other rate.
uint32_t KemAudioSpectralBandCount(uint32_t rate);
// The smallest power of two not below 2 x subframe.
uint32_t KemAudioSpectralFftLength(uint32_t subframe);

// Band k covers bins [lo, hi): band 0 is [2, 4), then 4 bins wide up to 128, 8 up to 256 and
// 16 up to 512. Centres are (lo + hi) / 2; slope is 1 / (next centre - centre).
struct KemAudioSpectralBands
{
    uint32_t count;
    uint32_t lo[KEM_AUDIO_SPECTRAL_MAX_BANDS];
    uint32_t hi[KEM_AUDIO_SPECTRAL_MAX_BANDS];
    uint32_t centre[KEM_AUDIO_SPECTRAL_MAX_BANDS];
    float width[KEM_AUDIO_SPECTRAL_MAX_BANDS];
    float invWidth[KEM_AUDIO_SPECTRAL_MAX_BANDS];
    float slope[KEM_AUDIO_SPECTRAL_MAX_BANDS];
};
void KemAudioSpectralBandsInit(KemAudioSpectralBands* bands, uint32_t count);
// Sum of perBin over the band's bins times 1 / width.
float KemAudioSpectralBandMean(const KemAudioSpectralBands* bands, uint32_t band, const float* perBin);
// Spreads band values over bins: flat up to the first centre and from the last centre to the
// last band's end, linear between centres. Bins 0, 1 and those at or above the last band's
// end are not written.
void KemAudioSpectralBandsToBins(const KemAudioSpectralBands* bands, const float* values, float* bins);

// Power per bin (M + 1 values) of a packed spectrum of length n.
void KemAudioSpectralPower(const float* spectrum, uint32_t n, float* power);

// Five-slot power average: the counter is raised and the power stored in slot counter mod 5.
// For the first five powers the slot's smoothed entry is the power itself; later it is the
// mean of the five slots smoothed over frequency (three bins at the ends, five inside).
// Returns the smoothed entry of this slot.
float* KemAudioSpectralSmooth(float* const ring[5], float* const smoothed[5], uint32_t* counter, const float* power,
                              uint32_t bins);

// Windows 2S samples into work (entries 2S .. N-1 stay 0) and transforms them forward.
void KemAudioSpectralAnalyse(const KemAudioRFFT* fft, const float* window, const float* frame, uint32_t windowLength,
                             float* work, float* spectrum);
// Comfort noise of one subframe: advances the generator and transforms the windowed noise
// ((low 16 bits, unsigned) - 32768) x w(i) into spectrum, its power per bin into power.
void KemAudioSpectralComfortNoise(const KemAudioRFFT* fft, const float* window, uint32_t* seq, uint32_t subframe,
                                  float* work, float* spectrum, float* power);
// Shapes a noise spectrum to a band noise: band gain sqrt(bandNoise / (band mean of
// noisePower + 1e-6)) x factor, spread over bins (bins 0 and 1 zero), applied to bins
// 1 .. M-1 of input into output (may be the same); DC and Nyquist of output are 0. The band
// gains go to bandGain and the bin gains to binGain.
void KemAudioSpectralShapeNoise(const KemAudioSpectralBands* bands, const float* noisePower, const float* bandNoise,
                                float factor, float* bandGain, float* binGain, const float* input, float* output,
                                uint32_t n);
// Inverse transform (unscaled), window, overlap-add with the previous tail: S output samples
// truncated toward zero and saturated; the tail becomes the second half. scratch holds N.
void KemAudioSpectralSynthesise(const KemAudioRFFT* fft, const float* window, const float* spectrum, uint32_t subframe,
                                float* scratch, float* tail, int16_t* output);

// Weights of the noise trackers: while starting, a rise mixes startRise of the new value; in
// steady state a fall mixes steadyFall and a rise (only without speech) steadyRise, at most
// 1.05 x the estimate.
struct KemAudioNoiseWeights
{
    float startRise;
    float steadyFall;
    float steadyRise;
};

// Band gains down to an adaptive floor, with the attenuation following the total noise.
// The arrays are the owner's (bands, bands, M + 1, bands, M + 1 floats).
struct KemAudioBandSuppressor
{
    const KemAudioSpectralBands* bands;
    uint32_t n; // FFT length
    float* bandPower;
    float* bandNoise;
    float* binNoise;
    float* bandGain;
    float* binGain;
    bool firstEstimatePending;
    float attenuation;  // dB
    float slope;        // 6
    float floorGain;    // 10^(A / 20)
    float gainScale;    // 10^(A slope / ((39.3333 - slope) 20))
    float gainExponent; // -0.04 A
};
void KemAudioBandSuppressorReset(KemAudioBandSuppressor* s);
// Gains the packed spectrum in place by the band gains of its power (M + 1) and levelOffset
// (dB), then fills it with the shaped comfort noise: every bin when the subframe's noise is
// at least its power, otherwise the missing part of each bin's power. Bins 0, 1 and Nyquist
// are zero afterwards.
void KemAudioBandSuppressorApply(KemAudioBandSuppressor* s, float* spectrum, const float* power, float levelOffset,
                                 const float* comfort);
// Tracks the bin noise over bins [binLo, binHi) and the band noise with the smoothed power:
// each uses the start-up rules while its flag is set. Estimates stay at least 1e-6.
void KemAudioBandSuppressorTrackNoise(KemAudioBandSuppressor* s, const float* smoothed, bool speechNear,
                                      bool binsStarting, bool bandsStarting, const KemAudioNoiseWeights* weights,
                                      uint32_t binLo, uint32_t binHi);
