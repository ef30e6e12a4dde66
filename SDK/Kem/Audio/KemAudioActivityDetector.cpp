/*
 * Flags the input frames that hold speech and hands the signal back one frame late. Samples go
 * into a ring; each whole frame that is not near silence has its first channel brought to 8 kHz,
 * high-pass filtered, searched for a pitch lag and judged by two detectors whose results are
 * combined. The pitch step must come first because both detectors use its voicing, and the
 * spectral detector must precede the band detector, which reads its autocorrelation and filtered
 * signal. All memory between subframes sits in KemAudioActivityAnalysis, in integer fixed point,
 * so the subframes must be passed in order.
 */
#include "Audio/KemAudioActivityDetector.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "Audio/KemAudioKernels.h"
#include "Os/KemLog.h"

namespace
{
// Products of two 64-bit values need this width; sums are formed here and narrowed once they are
// scaled back.
typedef __int128 Wide;

// The pitch search reads signal[0] to signal[247] and decimated[0] to decimated[61], and the
// spectral detector reads ten samples before its window, so these sizes cannot be changed without
// checking those offsets.
constexpr int32_t kSub = KEM_AUDIO_ACTIVITY_SUBFRAME;
constexpr int32_t kHist = KEM_AUDIO_ACTIVITY_HISTORY;
constexpr int32_t kDec = KEM_AUDIO_ACTIVITY_DECIMATED;
constexpr int32_t kWin = KEM_AUDIO_ACTIVITY_WINDOW;
constexpr int64_t kQ30 = 1073741824;

// b2, b1, b0, a2, a1 (Q29) per section.
constexpr int64_t kHighPass[3][5] = {
    {536938432, -1073809279, 536870912, 511339616, -1043558527},
    {536803040, -1073673919, 536870912, 469877248, -1002280191},
    {447465824, -894931327, 447465504, 447399136, -979901823},
};

// Rising half of the analysis window (Q30); the falling half mirrors it.
constexpr int64_t kWindowHalf[81] = {
    15970124,  19745572,  23895270,  28433746,  33374960,  38732352,  44518708,  50746092,  57425860,
    64568408,  72183368,  80279344,  88863984,  97943864,  107524360, 117609760, 128203112, 139306208,
    150919632, 163042368, 175672288, 188805728, 202437760, 216561840, 231169936, 246252576, 261798944,
    277796736, 294231968, 311089120, 328351680, 346001088, 364017792, 382380960, 401067584, 420054336,
    439316128, 458826688, 478558368, 498482496, 518569536, 538789184, 559109376, 579497792, 599921472,
    620345984, 640737216, 661059904, 681278656, 701357568, 721260672, 740951360, 760393344, 779550528,
    798386624, 816866176, 834952448, 852611584, 869807872, 886507840, 902678400, 918286720, 933301504,
    947691968, 961428736, 974483584, 986829632, 998441408, 1009294144, 1019365504, 1028633984, 1037080256,
    1044686656, 1051437120, 1057316480, 1062312896, 1066415808, 1069615936, 1071906176, 1073282816, 1073741824};

inline int64_t Window(int32_t i) { return kWindowHalf[i <= 80 ? i : 160 - i]; }

// Weights for autocorrelation lags 0 to 16, one row per band. Such a weighted sum gives the energy
// a filter would pass, so the samples themselves need no band filtering.
constexpr int64_t kBandFilter[2][17] = {
    {110819368, 142091600, -8984099, -83096272, -48842140, 787948, -7475654, -44908364, -49203568, -15725394,
     12542468, 12792029, 1864287, -595755, 3414603, 4306394, 1658288},
    {127520272, -170168560, 14701988, 52278384, -9459784, -36304612, 18655706, 22041344, -28364098, 6187092,
     6879723, -2221379, -2851831, 1406312, 864830, -577795, 81162},
};
// Limits for ten times the rounded energy-to-noise ratio, one row per band class. In class 0 a
// ratio of 8 passes the first limit (80 > 70) and a ratio of 10 passes both (100 > 90).
constexpr int32_t kSnrThreshold[8][2] = {{70, 90},   {70, 126},  {80, 170},  {86, 185},
                                         {89, 194},  {94, 209},  {110, 255}, {316, 796}};
// The number of calls band speech is held, by the class of band 0; the classes with the poorest
// ratio of speech to noise hold longest.
constexpr int32_t kHangover[8] = {5, 5, 5, 3, 0, 0, 0, 0};
constexpr int32_t kAssumedSpeechLevel[2] = {77, 67};
constexpr int64_t kNoiseFloor[2] = {160, 80};
constexpr int64_t kNoiseCeiling = 82000000;

// Voicing limits in Q30: 429496730 is 0.4 of 2^30.
constexpr int64_t kVoiced04 = 429496730, kVoiced03 = 322122548, kVoiced07 = 751619277, kVoiced035 = 375809639,
                  kVoiced075 = 805306368, kVoiced045 = 483183821;

inline int64_t Abs(int64_t v) { return v < 0 ? -v : v; }
inline int32_t Abs32(int32_t v) { return v < 0 ? -v : v; }

inline int16_t Saturate(int64_t v)
{
    return (int16_t)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// A wide value narrowed to 64 bits, saturating (only extreme full-scale input gets there).
inline int64_t Narrow(Wide v)
{
    const Wide hi = (Wide)INT64_MAX, lo = (Wide)INT64_MIN;
    return (int64_t)(v > hi ? hi : (v < lo ? lo : v));
}

// q(l) = (sum over k of f(k) f(k + l)) >> 16, l = 0 .. 8, of an order-8 filter.
void FilterAutocorrelation(const int64_t* f, int64_t* q)
{
    for (int l = 0; l <= 8; ++l)
    {
        Wide s = 0;
        for (int k = 0; k + l <= 8; ++k)
            s += (Wide)f[k] * f[k + l];
        q[l] = Narrow(s >> 16);
    }
}

// g(0) r(0) + 2 x sum over l = 1 .. 8 of g(l) r(l).
Wide WeightedSum(const int64_t* g, const int64_t* r)
{
    Wide s = (Wide)g[0] * r[0];
    for (int l = 1; l <= 8; ++l)
        s += 2 * (Wide)g[l] * r[l];
    return s;
}

// Normalised correlation |c| / sqrt(e0 e1) in Q30, with the product of the energies scaled
// down as far as it takes to fit 64 bits.
int64_t NormalisedQ30(Wide c, Wide e0, Wide e1, int32_t numeratorShift, int32_t energyShift)
{
    if (e0 <= 0 || e1 <= 0)
        return 0;
    Wide a = e0 >> energyShift, b = e1 >> energyShift;
    int32_t scale = 0; // the root is scaled down by 2^scale
    // Each pass halves both energies, which halves the root, so the numerator is shifted down by
    // one bit per pass as well.
    while (a * b >= ((Wide)1 << 64) || a * b < 0)
    {
        a >>= 1;
        b >>= 1;
        ++scale;
    }
    const uint64_t root = KemAudioActivityDetectorSquareRoot((uint64_t)(a * b));
    if (root == 0)
        return 0;
    const Wide magnitude = c < 0 ? -c : c;
    return Narrow(((magnitude << numeratorShift) >> scale) / root);
}

// Finds the lag in stages: a coarse search over lags 5 to 30 of the decimated signal (20 to 120
// samples), then a fine one within four samples of the result. A lag near the tracked one is
// preferred at both stages, which keeps the track from jumping to a multiple of the pitch on a
// slightly better correlation.
void Pitch(KemAudioActivityAnalysis* a)
{
    int64_t coarseBest = 0;
    int32_t lag = 4 * KemAudioActivityDetectorLagSearch(a->decimated, 30, 32, 5, 30, &coarseBest);
    const int32_t t = a->trackedLag;
    int32_t lo = 20, hi = 120;
    if (t > 0)
    {
        // The multiplier is 0.1 in Q32, so d is a tenth of the tracked lag, rounded and held to 4
        // to 6. A tracked lag of 80 gives 8, cut to 6, and a range of 74 to 86.
        int32_t d = (int32_t)(((int64_t)t * 429496730 + (1ll << 31)) >> 32);
        d = d <= 4 ? 4 : (d >= 6 ? 6 : d);
        lo = t - d > 20 ? t - d : 20;
        hi = t + d < 120 ? t + d : 120;
        if (lag < lo || lag > hi)
        {
            const int32_t dlo = (lo >> 2) > 5 ? (lo >> 2) : 5;
            const int32_t dhi = (hi >> 2) + 1 < 30 ? (hi >> 2) + 1 : 30;
            int64_t c = 0;
            const int32_t l = KemAudioActivityDetectorLagSearch(a->decimated, 30, 32, dlo, dhi, &c);
            // 54067 / 65536 is 0.825: the lag near the track wins if it has more than that share
            // of the best correlation found anywhere.
            if (c > ((coarseBest * 54067) >> 16))
                lag = 4 * l;
        }
    }
    int64_t fineBest = 0;
    int32_t chosen = KemAudioActivityDetectorLagSearch(a->signal, 120, 128, lag - 4 > 20 ? lag - 4 : 20,
                                                       lag + 4 < 120 ? lag + 4 : 120, &fineBest);
    int64_t chosenCorrelation = fineBest;
    if (t > 0 && (chosen < lo || chosen > hi))
    {
        int64_t c = 0;
        const int32_t l = KemAudioActivityDetectorLagSearch(a->signal, 120, 128, lo, hi, &c);
        bool take = c > ((fineBest * 54067) >> 16);
        if (!take)
        {
            // The history runs from oldest to newest. If it and the new lag differ by less than 3
            // at each step, the share needed falls to 0.78.
            const int32_t chain[5] = {a->lagHistory[0], a->lagHistory[1], a->lagHistory[2], a->lagHistory[3], l};
            bool continuous = true;
            for (int i = 0; i < 4; ++i)
                continuous = continuous && Abs32(chain[i] - chain[i + 1]) < 3;
            take = continuous && c > ((fineBest * 51118) >> 16);
        }
        if (take)
        {
            chosen = l;
            chosenCorrelation = c;
        }
    }
    // Normalised correlation at the chosen lag over the 128 samples.
    Wide e0 = 0, e1 = 0;
    for (int32_t i = 0; i < 128; ++i)
    {
        e0 += (Wide)a->signal[120 + i] * a->signal[120 + i];
        e1 += (Wide)a->signal[120 + i - chosen] * a->signal[120 + i - chosen];
    }
    // Both energies are shifted down by 5, which takes 5 bits off the root too; the numerator's
    // shift of 25 makes up for it.
    a->voicing = NormalisedQ30(chosenCorrelation, e0, e1, 25, 5);
    a->pitchLag = chosen;

    if (a->voicing > kVoiced04)
    {
        a->trackedLag = chosen;
        a->trackedVoicing = a->voicing;
    }
    else
    {
        // A weakly voiced subframe lets the tracked voicing fall by the factor 0.7 at most. The
        // lag itself stays tracked unless voicing is under 0.3 or the lags jump by more than 3; a
        // tracked lag of 0 means that the next search has no preferred range.
        const int64_t decayed = (a->trackedVoicing * kVoiced07) >> 30;
        a->trackedVoicing = a->voicing > decayed ? a->voicing : decayed;
        const int32_t chain[5] = {a->lagHistory[0], a->lagHistory[1], a->lagHistory[2], a->lagHistory[3], chosen};
        bool broken = a->voicing < kVoiced03;
        for (int i = 0; i < 4; ++i)
            broken = broken || Abs32(chain[i] - chain[i + 1]) > 3;
        a->trackedLag = broken ? 0 : chosen;
    }

    for (int i = 0; i < 3; ++i)
        a->lagHistory[i] = a->lagHistory[i + 1];
    a->lagHistory[3] = chosen;
    // This must be worked out before the counts are updated below. Each count is at most 2, so a
    // sum of 4 needs steady lags in both of the preceding subframes.
    a->periodicity = a->subframeCounter >= 6 && a->lagCount + a->previousLagCount >= 4;
    a->lagWindow[2] = a->lagWindow[1];
    a->lagWindow[1] = a->lagWindow[0];
    a->lagWindow[0] = chosen;
    a->trackedLagWindow[2] = a->trackedLagWindow[1];
    a->trackedLagWindow[1] = a->trackedLagWindow[0];
    a->trackedLagWindow[0] = a->trackedLag;
    const int32_t* w = a->lagWindow;
    const int32_t* tw = a->trackedLagWindow;
    a->previousLagCount = a->lagCount;
    a->lagCount = (Abs32(w[0] - w[1]) < 3 && (tw[0] != 0 || tw[1] != 0)) +
                  (Abs32(w[1] - w[2]) < 3 && (tw[1] != 0 || tw[2] != 0));
}

// Detector A: energy through the adapted filter against an adaptive threshold.
int32_t SpectralVad(KemAudioActivityAnalysis* a)
{
    const int64_t* s = a->signal + (kHist - kWin);
    int64_t u[kWin];
    // The window is Q30, so a shift of 17 leaves 13 extra bits of precision. Products carry 26,
    // which the shift after the summation removes again.
    for (int32_t i = 0; i < kWin; ++i)
        u[i] = (s[i] * Window(i)) >> 17;
    int64_t r[17];
    for (int k = 0; k <= 16; ++k)
    {
        Wide sum = 0;
        for (int32_t i = 0; i + k < kWin; ++i)
            sum += (Wide)u[i] * u[i + k];
        r[k] = Narrow(sum >> 26);
    }

    KemAudioActivityDetectorLevinson(r, 10, a->filter);
    for (int32_t i = 0; i < kWin; ++i)
    {
        Wide prediction = 0;
        for (int j = 1; j <= 10; ++j)
            prediction += (Wide)a->filter[j] * s[i - j];
        a->predictionSum[i] = s[i] + Narrow(prediction >> 16);
    }

    // Slot 0 is the newest, so the copy must start at the old end or one entry would fill them
    // all.
    for (int n = 3; n > 0; --n)
    {
        memcpy(a->autocorrelation[n], a->autocorrelation[n - 1], sizeof(a->autocorrelation[n]));
        memcpy(a->averaged[n], a->averaged[n - 1], sizeof(a->averaged[n]));
    }
    memcpy(a->autocorrelation[0], r, sizeof(r));
    for (int k = 0; k <= 8; ++k)
        a->averaged[0][k] = Narrow(((Wide)a->autocorrelation[0][k] + a->autocorrelation[1][k] +
                                    a->autocorrelation[2][k] + a->autocorrelation[3][k]) /
                                   4);

    int64_t f[9];
    // averaged[3] was made three calls ago and shares no subframe with the newest three. The
    // filter thus describes the earlier spectrum, and the distance below tells how badly it fits
    // the present one.
    KemAudioActivityDetectorLevinson(a->averaged[3], 8, f);
    FilterAutocorrelation(f, a->currentFilter);

    const int64_t* v = a->averaged[0];
    const int64_t distance = v[0] == 0 ? 0 : Narrow(WeightedSum(a->currentFilter, v) / v[0]);
    // The distance is a ratio in Q16, so 4456 allows a change of about 0.068 between calls. The
    // first subframes count as stationary because the averages are still filling.
    a->stationarity = a->subframeCounter < 6 || Abs(distance - a->distance) <= 4456;
    a->distance = distance;

    // Measured with the filter adapted before this call; the newly made filter takes effect from
    // the next call on.
    const int64_t P = Narrow(WeightedSum(a->adaptedFilter, r) >> 16);
    if (r[0] > 624999)
    {
        if (a->voicing < kVoiced035 || (a->stationarity && !a->periodicity))
        {
            // Adaptation needs more than eight noise-like calls in a row, and the count is then
            // pinned at 9. A voiced or changing call sets it back to 0, so short pauses in speech
            // do not teach the threshold.
            if (++a->adaptCount > 8)
            {
                int64_t& th = a->energyThreshold;
                // The threshold sinks by 1/32 per call and climbs by at most 1/16 towards three
                // times P. With P = 2000000 a threshold of 3200000 falls to 3100000, is below
                // 6000000, and rises to 3293750.
                th -= th / 32;
                if (th < 3 * P)
                    th = th + th / 16 < 3 * P ? th + th / 16 : 3 * P;
                if (th > P + 81000000)
                    th = P + 81000000;
                memcpy(a->adaptedFilter, a->currentFilter, sizeof(a->adaptedFilter));
                a->adaptCount = 9;
            }
        }
        else
            a->adaptCount = 0;
    }
    else
        a->energyThreshold = 625000;

    // Quiet calls still return 1 until hangCount falls below 0. Starting from -1, one loud call
    // holds one quiet call, two hold two, and three or more set the count to 5 and hold six.
    if (P <= a->energyThreshold || a->subframeCounter < 2)
    {
        a->burstCount = 0;
        a->aSpeechRun = 0;
        if (a->hangCount < 0)
            return -1;
        --a->hangCount;
        return 1;
    }
    ++a->burstCount;
    ++a->hangCount;
    if (a->burstCount > 2)
    {
        a->hangCount = 5;
        a->burstCount = 3;
    }
    ++a->aSpeechRun;
    return 1;
}

// Whole decibels, rounded down. The logarithm limits its input to 1 to 2^31, so the result lies
// between 0 and 93.
int32_t Log10Dezi(uint64_t x) { return (int32_t)((10 * KemAudioLog10(x)) >> 32); }

// Detector B: two bands against their tracked noise.
int32_t BandVad(KemAudioActivityAnalysis* a)
{
    const int32_t L = a->pitchLag;
    const int64_t* e = a->predictionSum;
    Wide c = 0, e0 = 0, e1 = 0;
    for (int32_t i = 0; i <= kWin - 1 - L; ++i)
    {
        c += (Wide)e[i] * e[i + L];
        e0 += (Wide)e[i] * e[i];
        e1 += (Wide)e[i + L] * e[i + L];
    }
    // The correlation is repeated on the filtered signal, and voicing keeps the lower value. A
    // signal that looked periodic just because of its spectral shape is thus treated as less
    // voiced in the noise tracking below.
    const int64_t v = NormalisedQ30(c, e1, e0, 30, 0);
    if (v < a->voicing)
        a->voicing = v;

    const int64_t* r = a->autocorrelation[0];
    int32_t M = -1;
    for (int j = 0; j < 2; ++j)
    {
        Wide sum = 0;
        for (int m = 0; m <= 16; ++m)
            sum += (Wide)kBandFilter[j][m] * r[m];
        int64_t E = Narrow(sum / ((Wide)1 << 28));
        if (E < 2)
            E = 1;
        a->bandEnergy[j] = E;
        // Smoothing takes 0.4 of the new energy and 0.6 of the old. The ratio below uses the
        // unsmoothed energy, so an onset shows at once.
        a->bandSmoothed[j] = Narrow(((Wide)429496729 * E + (Wide)644245095 * a->bandSmoothed[j]) >> 30);
        const int64_t snr = a->bandNoise[j] > 0 ? Narrow((((Wide)E << 16) / a->bandNoise[j] + 32768) >> 16) : INT32_MAX;
        int32_t d = -1;
        const int32_t* th = kSnrThreshold[a->bandClass[j]];
        if (10 * (Wide)snr > th[0])
            d = 10 * (Wide)snr > th[1] ? 1 : 0;
        // M is the better verdict of the two bands: -1 for neither limit passed, 0 for the lower
        // one, 1 for both.
        if (d > M)
            M = d;
    }

    int32_t B;
    bool held = false;
    // After a clear band, weaker calls are still reported as 1 while bHangFrames stays within the
    // limit of the class. In class 0 five such calls are held and the sixth returns to M; with a
    // limit of 0 the first already does. A clear band during the hold neither adds to the count
    // nor clears it.
    if (a->bHangCounter > 0 || a->bHangArmed)
    {
        a->bHangArmed = 0;
        if (M != 1)
            ++a->bHangFrames;
        if (a->bHangFrames <= kHangover[a->bandClass[0]])
        {
            B = 1;
            a->bHangArmed = 1;
            a->bHangCounter = 0;
            held = true;
        }
    }
    if (!held)
    {
        if (M != 1)
        {
            a->bHangCounter = 0;
            B = M;
        }
        else
        {
            a->bHangFrames = 0;
            ++a->bHangCounter;
            B = 1;
        }
    }
    // A drop from 1 to -1 passes through 0 for one call.
    if (a->previousB == 1 && B == -1)
        B = 0;
    // Analysis runs on every second subframe, beginning with the second, so after a reset this
    // masks one call of the detector.
    const bool starting = a->subframeCounter < 2;
    if (starting)
        B = -1;
    a->previousB = B;
    int32_t result;
    // Nothing counts as speech before the band energies have settled, not even a clear band.
    if (starting)
    {
        a->bSpeechRun = 0;
        result = B;
    }
    else if (M > 0)
    {
        ++a->bSpeechRun;
        result = 1;
    }
    else
    {
        a->bSpeechRun = 0;
        result = B;
    }

    // Noise follows stationary, unvoiced stretches.
    if (a->voicing < kVoiced035 || (a->stationarity && !a->periodicity && a->voicing < kVoiced075))
        ++a->stationaryNoiseCount;
    else
        a->stationaryNoiseCount = 0;
    for (int j = 0; j < 2; ++j)
    {
        int64_t& noise = a->bandNoise[j];
        // After more than six noise-like calls in a row the noise rises by 3 percent per call,
        // doubling in about 24. Once speech has been seen, a band of class 4 or higher also creeps
        // up by 0.55 percent while it lies below the smoothed energy. The step of at least 1 keeps
        // small values from sticking through rounding.
        if (a->stationaryNoiseCount > 6)
        {
            const int64_t raised = Narrow(((Wide)noise * 1105954079 + (1 << 29)) >> 30);
            noise = raised > noise + 1 ? raised : noise + 1;
        }
        else if (a->speechSeen && a->bandClass[j] > 3 && noise < a->bandSmoothed[j])
        {
            const int64_t raised = Narrow(((Wide)noise * 1079647404 + (1 << 29)) >> 30);
            noise = raised > noise + 1 ? raised : noise + 1;
        }
        // The noise falls to the smoothed energy at once, although it rises slowly. The floor is
        // applied last and wins over the other two limits, which also keeps the divisor above
        // zero.
        if (noise > a->bandSmoothed[j])
            noise = a->bandSmoothed[j];
        if (noise > kNoiseCeiling)
            noise = kNoiseCeiling;
        if (noise < kNoiseFloor[j])
            noise = kNoiseFloor[j];
    }
    if (a->stationaryNoiseCount > 6)
        a->stationaryNoiseCount = 7;

    if (a->voicing > kVoiced045)
        ++a->voicingCount;
    else
        a->voicingCount = 0;
    // Six strongly voiced calls in a row establish that speech was heard. While the run lasts, the
    // speech level decays by 3 percent per call, and the next loop lifts it straight back to a
    // higher smoothed energy, so it follows the peaks.
    if (a->voicingCount > 5)
    {
        a->speechSeen = 1;
        for (int j = 0; j < 2; ++j)
            a->bandSpeech[j] = Narrow(((Wide)a->bandSpeech[j] * 1041529569) >> 30);
    }
    for (int j = 0; j < 2; ++j)
    {
        if (a->bandSmoothed[j] > a->bandSpeech[j])
            a->bandSpeech[j] = a->bandSmoothed[j];
        a->bandRatio[j] = a->bandNoise[j] == 0 ? 6553600000000ll
                                               : Narrow(((Wide)a->bandSpeech[j] << 16) / a->bandNoise[j] + 32768);
    }

    for (int j = 0; j < 2; ++j)
    {
        int64_t cls;
        if (a->speechSeen)
        {
            // N is a Q16 ratio, which adds 48.16 dB; with the 17.5 dB where class 0 begins this
            // makes 65.66. A ratio of 40 dB gives (40 - 17.5) / 5 = 4.5, so class 4. Before speech
            // is heard, an assumed level stands in: 77 dB over noise of 160 (22 dB) gives 7.49, so
            // class 7.
            const uint64_t N = (uint64_t)a->bandRatio[j];
            // (10 log10(N) - 65.6648) / 5, from the 32.32 logarithm.
            cls = N == 0 ? 0
                         : (int64_t)(((Wide)10 * KemAudioLog10(N) - (Wide)(65.6648 * 4294967296.0)) /
                                     ((Wide)5 << 32));
        }
        else if (a->bandNoise[j] == 0)
            cls = 7;
        else
            cls = (int64_t)((((Wide)kAssumedSpeechLevel[j] << 32) - (Wide)10 * KemAudioLog10((uint64_t)a->bandNoise[j]) -
                             (Wide)(17.5 * 4294967296.0)) /
                            ((Wide)5 << 32));
        // The class indexes tables of eight entries, so it must stay between 0 and 7; it takes
        // effect on the next call.
        a->bandClass[j] = (int32_t)(cls < 0 ? 0 : (cls > 7 ? 7 : cls));
    }
    return result;
}

// Runs the detectors on every second subframe and reuses their results in between. When the band
// detector alone reports speech, the last decision is kept until its run reaches three: after
// silence, runs of 1 and 2 still give 0 and the third gives 1. Without the band detector the
// answer is 0, whatever the other one says.
int32_t Decide(KemAudioActivityAnalysis* a)
{
    int32_t d;
    if (a->analysisPhase)
    {
        const int32_t ra = SpectralVad(a);
        const int32_t rb = BandVad(a);
        a->aResult = ra;
        a->bResult = rb;
        if (rb > 0 && ra <= 0 && a->bSpeechRun < 3 && (a->bSpeechRun <= 0 || a->aSpeechRun <= 0))
            d = a->lastDecision;
        else
            d = rb > 0 ? 1 : 0;
    }
    else if (a->bResult > 0)
    {
        if (a->aResult > 0 || a->bSpeechRun > 2 || (a->bSpeechRun > 0 && a->aSpeechRun > 0))
            d = 1;
        else
            d = a->lastDecision;
    }
    else
        d = 0;
    a->lastDecision = d;
    return d;
}

// Skips arrays that were never allocated, so it also serves a construction that stopped halfway,
// provided the object was zeroed first. The sizes must match those of the allocation.
void FreeArrays(KemAudioActivityDetector* d)
{
    KemAllocator* al = d->allocator;
    if (d->ring)
        KemAllocatorDeallocate(al, d->ring, d->ringSize * sizeof(int16_t));
    if (d->frameScratch)
        KemAllocatorDeallocate(al, d->frameScratch, d->inputFrameLength * sizeof(int16_t));
    if (d->resampleOut)
        KemAllocatorDeallocate(al, d->resampleOut, d->resampleOutFrames * sizeof(int16_t));
    for (uint8_t* flags : {d->activityFlags, d->voicedFlags, d->extendedFlags})
        if (flags)
            KemAllocatorDeallocate(al, flags, d->maxSubframes);
    d->ring = d->frameScratch = d->resampleOut = nullptr;
    d->activityFlags = d->voicedFlags = d->extendedFlags = nullptr;
}

// The 8 kHz subframe of the input frame at the analysis cursor; false when resampling fails.
bool TakeSubframe(KemAudioActivityDetector* d, int16_t* x)
{
    const uint32_t frames = d->inputFrameLength / d->channels;
    int16_t* mono = d->frameScratch;
    for (uint32_t i = 0; i < frames; ++i)
        mono[i] = d->ring[(d->analysisCursor + i * d->channels) % d->ringSize];
    if (d->rate == 8000)
    {
        // At 8 kHz no resampler is involved: a short frame is padded with its last sample, and a
        // longer one contributes its first kSub samples.
        for (int32_t i = 0; i < kSub; ++i)
            x[i] = i < (int32_t)frames ? mono[i] : mono[frames - 1];
        return true;
    }
    uint32_t bytes = 0;
    if (!KemAudioResamplerProcess(&d->resampler, mono, d->rate, d->resampleOut, 8000, &bytes, frames, 2, 1))
        return false;
    uint32_t produced = bytes / 2;
    const uint32_t room = sizeof(d->resampled) / sizeof(d->resampled[0]);
    if (d->resampledCount + produced > room)
    {
        // More than a subframe's worth piles up only from frames longer than 10 ms: the
        // oldest go.
        const uint32_t drop = d->resampledCount + produced - room;
        memmove(d->resampled, d->resampled + drop, (d->resampledCount - drop) * sizeof(int16_t));
        d->resampledCount -= drop;
    }
    memcpy(d->resampled + d->resampledCount, d->resampleOut, produced * sizeof(int16_t));
    d->resampledCount += produced;
    // Frames of 110.25 or 220.5 samples yield a sample less now and then: the last one repeats.
    const uint32_t n = d->resampledCount < (uint32_t)kSub ? d->resampledCount : (uint32_t)kSub;
    // The part beyond one subframe stays in resampled and leads the next one, so the fractional
    // rates lose no samples between frames.
    for (uint32_t i = 0; i < (uint32_t)kSub; ++i)
        x[i] = i < n ? d->resampled[i] : (n ? d->resampled[n - 1] : 0);
    memmove(d->resampled, d->resampled + n, (d->resampledCount - n) * sizeof(int16_t));
    d->resampledCount -= n;
    return true;
}
} // namespace

// The result is in Q32: an input of 100 gives 2 * 2^32. Zero counts as 1 and gives 0.
int64_t KemAudioLog10(uint64_t x)
{
    if (x >= (1ull << 31))
        x = 1ull << 31;
    if (x == 0)
        x = 1;
    return (int64_t)std::floor(std::log10((double)x) * 4294967296.0);
}

// Newton's method with a fixed number of steps. While the estimate is far too large each step
// about halves it, so 31 steps bring the largest start, near 2^63, down to the root's scale of
// 2^32. Inputs below 2 return early because x / 2 would be a zero divisor. The result can be one
// above the rounded-down root: 3 gives 2.
uint64_t KemAudioActivityDetectorSquareRoot(uint64_t x)
{
    if (x < 2)
        return x;
    uint64_t r = x / 2;
    for (int i = 0; i < 31; ++i)
        r = (r + x / r) / 2;
    return r;
}

// Correlates the m samples from h[p] with those L earlier, so p must be at least hi. Ties keep the
// shorter lag. If no sum exceeds -32768, the caller gets lo and that starting value.
int32_t KemAudioActivityDetectorLagSearch(const int64_t* h, int32_t p, int32_t m, int32_t lo, int32_t hi,
                                          int64_t* correlation)
{
    int64_t best = -32768;
    int32_t lag = lo;
    for (int32_t L = lo; L <= hi; ++L)
    {
        Wide c = 0;
        for (int32_t i = 0; i < m; ++i)
            c += (Wide)h[p + i] * h[p + i - L];
        const int64_t v = Narrow(c);
        if (v > best)
        {
            best = v;
            lag = L;
        }
    }
    if (correlation)
        *correlation = best;
    return lag;
}

// Solves for the predictor one order at a time, with coefficients in Q24 inside and Q16 on return,
// where filter[0] is -1.0. For r = {4, 2} and order 1, k is 0.5, the remaining energy 3 and
// filter[1] 32768. The local arrays limit the order to 10, and r must hold order + 1 values.
void KemAudioActivityDetectorLevinson(const int64_t* r, int32_t order, int64_t* filter)
{
    const int64_t kLimit = 16775538;
    int64_t a[11] = {0};
    int64_t E = r[0];
    for (int32_t i = 0; i < order; ++i)
    {
        if (E <= 0)
            break; // no energy left: the remaining coefficients stay 0
        Wide num = (Wide)r[i + 1] * ((Wide)1 << 24);
        for (int32_t j = 1; j <= i; ++j)
            num -= (Wide)a[j] * r[i + 1 - j];
        Wide kw = num / E;
        // The limit is 0.9999 in Q24; holding k below 1 keeps the factor applied to the remaining
        // energy positive.
        const int64_t k = kw > kLimit ? kLimit : (kw < -kLimit ? -kLimit : (int64_t)kw);
        int64_t next[11];
        // The update reads the old coefficients from both ends, so the new ones wait in a separate
        // array.
        for (int32_t j = 1; j <= i; ++j)
            next[j] = a[j] - Narrow(((Wide)k * a[i + 1 - j]) >> 24);
        for (int32_t j = 1; j <= i; ++j)
            a[j] = next[j];
        a[i + 1] = k;
        E = Narrow((((Wide)(1 << 24) - (((Wide)k * k) >> 24)) * E) >> 24);
    }
    filter[0] = -65536;
    for (int32_t j = 1; j <= order; ++j)
        filter[j] = a[j] >> 8;
}

// Three second-order sections in series, each feeding the next. Samples carry ten extra fractional
// bits between sections, and the last result is saturated because a filter can overshoot the
// 16-bit range. st[0] and st[1] are the last two inputs and st[2] and st[3] the last two outputs;
// they persist across subframes.
void KemAudioActivityDetectorHighPass(KemAudioActivityAnalysis* a, const int16_t* in, int16_t* out)
{
    for (int32_t n = 0; n < kSub; ++n)
    {
        int64_t x = (int64_t)in[n] * 1024;
        for (int s = 0; s < 3; ++s)
        {
            const int64_t* c = kHighPass[s];
            int64_t* st = a->highPass[s];
            const Wide acc = (Wide)c[0] * st[1] + (Wide)c[1] * st[0] + (Wide)c[2] * x - (Wide)c[3] * st[3] -
                             (Wide)c[4] * st[2];
            const int64_t y = Narrow(acc / ((Wide)1 << 29));
            st[1] = st[0];
            st[0] = x;
            st[3] = st[2];
            st[2] = y;
            x = y;
        }
        out[n] = Saturate(x / 1024);
    }
}

void KemAudioActivityDetectorDecimate(KemAudioActivityAnalysis* a, const int64_t* in, int64_t* out)
{
    int64_t& w1 = a->decimator[0];
    int64_t& w2 = a->decimator[1];
    int64_t& w3 = a->decimator[2];
    int32_t k = 0;
    for (int32_t n = 0; n < kSub; ++n)
    {
        // The recursive part must run for every sample, as its state feeds the next one; the
        // output sum is needed just for every fourth.
        const int64_t w = in[n] - Narrow(((Wide)1050119504 * w2 - (Wide)1228092211 * w1 - (Wide)319921377 * w3) >> 29);
        if (n % 4 == 3)
            out[k++] = Narrow((Wide)w + w3 + ((((Wide)w1 + w2) * -334482137) >> 30));
        w3 = w2;
        w2 = w1;
        w1 = w;
    }
}

// The initial lags lie far apart, so the continuity tests fail until real lags replace them. Noise
// starts at its ceiling and comes down to the measured energy, and bHangFrames starts above the
// longest hold, so no speech is held at the start. The adapted filter's 6, -4, 1 in Q16 is the
// autocorrelation of the filter 1, -2, 1.
void KemAudioActivityAnalysisReset(KemAudioActivityAnalysis* a)
{
    memset(a, 0, sizeof(*a));
    a->pitchLag = 50;
    const int32_t history[4] = {119, 69, 111, 37};
    memcpy(a->lagHistory, history, sizeof(history));
    a->stationarity = 1;
    a->hangCount = -1;
    a->adaptCount = 9;
    a->bHangFrames = 10;
    a->energyThreshold = 70000000;
    a->previousB = -1;
    a->lagWindow[0] = 25;
    a->lagWindow[1] = 42;
    a->lagWindow[2] = 59;
    a->bandNoise[0] = a->bandNoise[1] = 82000000;
    a->bandSpeech[0] = a->bandSmoothed[0] = 50000000;
    a->bandSpeech[1] = a->bandSmoothed[1] = 5000000;
    a->adaptedFilter[0] = 393216;
    a->adaptedFilter[1] = -262144;
    a->adaptedFilter[2] = 65536;
}

int64_t KemAudioActivityDetectorEnergy(const KemAudioActivityAnalysis* a)
{
    return a->bandSmoothed[0] + a->bandSmoothed[1];
}

// The history is shifted and the filtered subframe appended before decimation, which reads it from
// there. The phase flips after the decision, so the first subframe after a reset is not analysed
// and gives 0. Null result pointers are skipped.
int32_t KemAudioActivityDetectorAnalyseSubframe(KemAudioActivityAnalysis* a, const int16_t* x, uint8_t* activity,
                                                uint8_t* voiced, uint8_t* extended, int32_t* level)
{
    int16_t filtered[kSub];
    KemAudioActivityDetectorHighPass(a, x, filtered);
    memmove(a->signal, a->signal + kSub, (kHist - kSub) * sizeof(int64_t));
    for (int32_t i = 0; i < kSub; ++i)
        a->signal[kHist - kSub + i] = filtered[i];
    memmove(a->decimated, a->decimated + kSub / 4, (kDec - kSub / 4) * sizeof(int64_t));
    KemAudioActivityDetectorDecimate(a, a->signal + kHist - kSub, a->decimated + kDec - kSub / 4);
    Pitch(a);
    const int32_t d = Decide(a);
    a->analysisPhase = !a->analysisPhase;
    if (a->subframeCounter < 300)
        ++a->subframeCounter;

    const int64_t energy = KemAudioActivityDetectorEnergy(a);
    if (level)
        *level = Log10Dezi(energy > 0 ? (uint64_t)energy : 1) - 96;
    if (activity)
        *activity = d > 0;
    if (voiced)
        *voiced = a->periodicity && d > 0;
    // Wider than activity: one detector reporting speech is enough, even where the combined
    // decision is still 0.
    if (extended)
        *extended = !(a->bResult <= 0 && a->aResult <= 0 && d <= 0);
    return d;
}

// Needs the arrays to be allocated already, so construction calls it last.
void KemAudioActivityDetectorReset(KemAudioActivityDetector* d)
{
    if (!d)
        return;
    memset(d->ring, 0, d->ringSize * sizeof(int16_t));
    // The output trails the input by one frame of zeros.
    d->writeCursor = d->inputFrameLength;
    d->analysisCursor = d->inputFrameLength;
    d->outputCursor = 0;
    d->waiting = 0;
    // A few samples in hand so that a frame that resamples to 79 still fills its subframe.
    memset(d->resampled, 0, sizeof(d->resampled));
    d->resampledCount = d->rate == 8000 ? 0 : 8;
    memset(d->activityFlags, 0, d->maxSubframes);
    memset(d->voicedFlags, 0, d->maxSubframes);
    memset(d->extendedFlags, 0, d->maxSubframes);
    d->subframeCount = 0;
    KemAudioActivityAnalysisReset(&d->a);
}

KemAudioActivityDetector* KemAudioActivityDetectorConstruct(KemAudioActivityDetector* d, uint32_t rate,
                                                            uint32_t channels, uint32_t inputFrameLength,
                                                            KemAllocator* allocator)
{
    if (!d || !allocator)
        return nullptr;
    // A channel must supply at least 40 samples per frame, and the frame must divide evenly among
    // the channels, since TakeSubframe steps through it by the channel count.
    if (rate < 8000 || rate > 48000 || channels < 1 || channels > 8 || inputFrameLength == 0 ||
        inputFrameLength % channels != 0 || inputFrameLength > KEM_AUDIO_ACTIVITY_MAX_CALL_SAMPLES ||
        inputFrameLength / channels < 40)
    {
        KEM_LOG_ERROR(KemAudioGetLogCategory(), "Activity detector: %u Hz, %u channels, frames of %u samples refused",
                      rate, channels, inputFrameLength);
        return nullptr;
    }
    // The clean-up on failure relies on these zeros to tell which arrays exist.
    memset(d, 0, sizeof(*d));
    d->rate = rate;
    d->channels = channels;
    d->inputFrameLength = inputFrameLength;
    d->allocator = allocator;
    d->subframeLength = kSub;
    // A call, the samples still waiting for a whole frame, and the frame held back.
    d->ringSize = KEM_AUDIO_ACTIVITY_MAX_CALL_SAMPLES + 2 * inputFrameLength;
    if (d->ringSize < 9600)
        d->ringSize = 9600;
    // Fewer than N samples wait between calls, so a call completes at most (limit + N - 1) / N
    // frames; one entry is spare.
    d->maxSubframes = (KEM_AUDIO_ACTIVITY_MAX_CALL_SAMPLES + inputFrameLength - 1) / inputFrameLength + 1;
    const uint32_t frames = inputFrameLength / channels;
    d->resampleOutFrames = frames * 8000 / rate + 8;
    bool ok = (d->ring = (int16_t*)KemAllocatorAllocate(allocator, d->ringSize * sizeof(int16_t))) != nullptr;
    ok = ok && (d->frameScratch = (int16_t*)KemAllocatorAllocate(allocator, inputFrameLength * sizeof(int16_t)));
    ok = ok && (d->resampleOut = (int16_t*)KemAllocatorAllocate(allocator, d->resampleOutFrames * sizeof(int16_t)));
    ok = ok && (d->activityFlags = (uint8_t*)KemAllocatorAllocate(allocator, d->maxSubframes));
    ok = ok && (d->voicedFlags = (uint8_t*)KemAllocatorAllocate(allocator, d->maxSubframes));
    ok = ok && (d->extendedFlags = (uint8_t*)KemAllocatorAllocate(allocator, d->maxSubframes));
    if (!ok)
    {
        FreeArrays(d);
        return nullptr;
    }
    // At 8 kHz a resampler is built although none is needed, so that destruction can treat every
    // rate alike.
    const bool resampler = rate == 8000 ? KemAudioResamplerConstruct(&d->resampler, allocator) != nullptr
                                        : KemAudioResamplerConstructPrimed(&d->resampler, rate, 8000, 2, 1, allocator) !=
                                              nullptr;
    if (!resampler)
    {
        FreeArrays(d);
        return nullptr;
    }
    KemAudioActivityDetectorReset(d);
    return d;
}

KemAudioActivityDetector* KemAudioActivityDetectorConstruct32k(KemAudioActivityDetector* d, KemAllocator* allocator)
{
    return KemAudioActivityDetectorConstruct(d, 32000, 1, 320, allocator);
}

void KemAudioActivityDetectorDestruct(KemAudioActivityDetector* d)
{
    // The allocator doubles as the mark of a live object, which makes a second call do nothing.
    if (!d || !d->allocator)
        return;
    KemAudioResamplerDestruct(&d->resampler);
    FreeArrays(d);
    d->allocator = nullptr;
}

// Returns the number of frames completed and overwrites samples with the delayed signal. With
// frames of 320, a call of 480 completes one and leaves 160 waiting; the next 480 complete two.
// When no frame completes, level stays unchanged.
uint32_t KemAudioActivityDetectorProcess(KemAudioActivityDetector* d, int16_t* samples, uint32_t count,
                                         int32_t* level, uint8_t* blockActivity, uint8_t* blockVoiced)
{
    if (!d || !d->ring || (!samples && count > 0))
        return 0;
    if (count > KEM_AUDIO_ACTIVITY_MAX_CALL_SAMPLES || count % d->channels != 0)
    {
        KEM_LOG_ERROR(KemAudioGetLogCategory(), "Activity detector: a call of %u samples refused", count);
        return 0;
    }
    if (blockActivity)
        *blockActivity = 0;
    if (blockVoiced)
        *blockVoiced = 0;
    memset(d->activityFlags, 0, d->maxSubframes);
    memset(d->voicedFlags, 0, d->maxSubframes);
    memset(d->extendedFlags, 0, d->maxSubframes);
    const uint32_t N = d->inputFrameLength;
    const uint32_t n = (count + d->waiting) / N;
    for (uint32_t i = 0; i < count; ++i)
        d->ring[(d->writeCursor + i) % d->ringSize] = samples[i];
    d->writeCursor = (d->writeCursor + count) % d->ringSize;
    d->waiting += count;
    d->subframeCount = n;

    uint64_t sum = 0;
    for (uint32_t k = 0; k < n; ++k)
    {
        // A frame with all channels within 29 of zero skips the analysis: its flags stay 0 and the
        // detector state stands still. It still counts in the mean level, with zero energy.
        bool silent = true;
        for (uint32_t i = 0; i < N && silent; ++i)
        {
            const int16_t s = d->ring[(d->analysisCursor + i) % d->ringSize];
            silent = s >= -29 && s <= 29;
        }
        if (!silent)
        {
            int16_t x[kSub];
            if (!TakeSubframe(d, x))
            {
                KEM_LOG_ERROR(KemAudioGetLogCategory(), "Activity detector: resampling failed");
                return k;
            }
            KemAudioActivityDetectorAnalyseSubframe(&d->a, x, &d->activityFlags[k], &d->voicedFlags[k],
                                                    &d->extendedFlags[k], level);
            sum += (uint64_t)KemAudioActivityDetectorEnergy(&d->a);
            if (blockActivity && d->activityFlags[k] > *blockActivity)
                *blockActivity = d->activityFlags[k];
            if (blockVoiced && d->voicedFlags[k] > *blockVoiced)
                *blockVoiced = d->voicedFlags[k];
        }
        // The cursor moves for silent frames too, or the next frame would be read from the wrong
        // place.
        d->analysisCursor = (d->analysisCursor + N) % d->ringSize;
        d->waiting -= N;
    }
    if (n > 0 && level)
    {
        // The level of the whole call replaces the per-frame one. One silent frame and one of
        // energy 1000000 average 500000, which is 56 dB and gives -40; silence alone gives -96.
        uint64_t mean = sum / n;
        if (mean >= (1ull << 31))
            mean = 1ull << 31;
        if (mean == 0)
            mean = 1;
        *level = Log10Dezi(mean) - 96;
    }
    // Reading starts one frame behind the samples just written, so the first frame after a reset
    // comes out as zeros.
    for (uint32_t i = 0; i < count; ++i)
        samples[i] = d->ring[(d->outputCursor + i) % d->ringSize];
    d->outputCursor = (d->outputCursor + count) % d->ringSize;
    return n;
}
