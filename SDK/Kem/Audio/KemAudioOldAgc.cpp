// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Audio/KemAudioOldAgc.h"

#include <cmath>
#include <cstring>

#include "Os/KemLog.h"

// Automatic gain control for interleaved 16-bit audio, working in place on frames cut into blocks
// of about 10 ms. For a non-silent block, MeasureBlock updates the level trackers and the ratio of
// speech level to target, then ApplyGain turns that ratio into a per-frame gain step and limits
// what would overshoot 16 bits. After all blocks of a frame, PassDelayLine swaps its end with the
// samples held back earlier, which gives the limiter material it can still lower ahead of an
// overload. State lives in the KemAudioOldAgc object: the flag setters, reset and processing take
// its lock, while KemAudioOldAgcInitialize relies on its caller for that. Construction leaves the
// control disabled, so it has to be enabled before processing changes anything.
KEM_LOG_CATEGORY(KemAudioOldAgcGetLogCategory, "KemAudioOldAgc", "Audio auto gain control logging")

namespace
{
// Levels are Q16, gains and ratios Q23, steps and smoothing coefficients Q30. The products stay
// within 64 bits because a level is at most 2^31 and kMaxGain lies below 2^30.
constexpr uint64_t kOneQ16 = 65536;
constexpr uint64_t kOneQ23 = 8388608;
constexpr uint64_t kOneQ30 = 1073741824;
constexpr uint64_t kMaxGain = 838860800; // 100.0
constexpr uint64_t kLevelStart = 13107200; // 200.0
constexpr uint64_t kSlowFloor = 655360;    // 10.0
constexpr uint64_t kLevelFloor = 207243;   // 3.1623
constexpr uint64_t kRatioLow = 5939134;    // -3 dB
constexpr uint64_t kRatioHigh = 11844714;  // +3 dB
constexpr int kRates = 8;
constexpr int kStartUpBlocks = 20;

// Q30 coefficients.
constexpr uint64_t k050 = 536870912, k085 = 912680550, k090 = 966367642, k0925 = 993211187, k095 = 1020054733,
                   k0955 = 1025423442, k0975 = 1046898278, k098 = 1052266988, k0983 = 1055488213,
                   k0993 = 1066225631, k0995 = 1068373115, k0999 = 1072668082, k099995 = 1073688137;

// Stored as they are: they differ by a few units from the rounded powers of ten.
constexpr uint64_t kRatioThresholds[17] = {8388608,  8885667,  9412178,  9969877,  10560628, 11186393,
                                           11849228, 12551337, 13295046, 14082829, 14917285, 15801193,
                                           16737471, 17729230, 18779752, 19892526, 21071235};

// The look-ahead is half the block in every row, so the samples held back always fit inside one
// full block.
struct RateEntry
{
    uint32_t rate;
    uint32_t block; // per channel
    uint32_t lookAhead;
};
// The row number is also the index into Tables::steps and Tables::ramps, so a new rate needs
// kRates raised. The ramp rows hold 240 entries, which is the longest look-ahead a row may have.
constexpr RateEntry kRateTable[kRates] = {{48000, 480, 240}, {44100, 440, 220}, {32000, 320, 160},
                                          {24000, 240, 120}, {22050, 220, 110}, {16000, 160, 80},
                                          {11025, 110, 55},  {8000, 80, 40}};

// Built once by GetTables and only read afterwards, so pointers to its rows stay valid and can be
// kept in the objects.
struct Tables
{
    uint64_t decibels[91];
    uint64_t steps[kRates][17];
    uint32_t ramps[kRates][240];

    Tables()
    {
        // Amplitude factors for 0 to 90 dB in Q16: entry 40 is 100.0 and entry 50 about 316.2.
        for (int i = 0; i <= 90; ++i)
            decibels[i] = (uint64_t)std::llround(65536.0 * std::pow(10.0, i / 20.0));
        for (int r = 0; r < kRates; ++r)
        {
            const double f = kRateTable[r].rate;
            for (int k = 0; k <= 16; ++k)
            {
                // Slope in dB per second, growing with the cube of k: 0 at k = 0, 5 at k = 8, 40
                // at k = 16. Dividing by the rate makes it a factor per sampling instant, so the
                // gain moves equally fast in time at each rate.
                const double s = 40.0 * std::pow(k / 16.0, 3.0);
                steps[r][k] = (uint64_t)std::llround(1073741824.0 * std::pow(10.0, s / (20.0 * f)));
            }
            const uint32_t L = kRateTable[r].lookAhead;
            for (uint32_t i = 0; i < L; ++i)
            {
                // Dividing by L - 1 makes the squared sine start at exactly 0 and end at exactly
                // 1.0, so a limiter ramp joins the untouched samples without a step.
                const double v = std::sin(M_PI * i / (2.0 * (L - 1)));
                ramps[r][i] = (uint32_t)std::llround(8388608.0 * v * v);
            }
        }
    }
};

const Tables& GetTables()
{
    static const Tables tables;
    return tables;
}

// Only exact matches count; -1 tells the callers that the rate is not supported.
int FindRate(uint32_t rate)
{
    for (int r = 0; r < kRates; ++r)
        if (kRateTable[r].rate == rate)
            return r;
    return -1;
}

// T follows value with coefficient a (Q30): the up coefficient while T is below the value.
inline uint64_t Track(uint64_t tracker, uint64_t value, uint64_t up, uint64_t down)
{
    // The coefficient is the weight of the old value, so a larger one means slower tracking. With
    // 0.5, a tracker at 200 and a value of 400 give 300; with 0.98 they give 204.
    const uint64_t a = tracker < value ? up : down;
    return ((kOneQ30 - a) * value + a * tracker) >> 30;
}

inline int16_t Saturate(int64_t v)
{
    return (int16_t)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// Mean square of the first channel; 0 means the block is silent.
uint64_t MeanSquare(const int16_t* samples, uint32_t count, uint32_t channels)
{
    const uint32_t n = count / channels;
    if (n == 0)
        return 0;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i)
    {
        const int64_t s = samples[(size_t)i * channels];
        sum += (uint64_t)(s * s);
    }
    return sum / n;
}

// Returns the RMS (Q16), 0 for a silent block.
uint64_t MeasureBlock(KemAudioOldAgc* agc, const int16_t* block, uint32_t count, int32_t v)
{
    // A mean square that rounds down to 0 ends the measurement here, so pauses of digital silence
    // do not pull the levels down.
    const uint64_t m = MeanSquare(block, count, agc->channels);
    if (m == 0)
        return 0;
    const uint64_t r = KemAudioOldAgcSquareRootQ16(m);
    // During the first 20 non-silent blocks the trackers use faster coefficients to get away from
    // their fixed start values.
    const bool startUp = agc->countedBlocks < kStartUpBlocks;
    if (startUp)
    {
        agc->mediumLevel = Track(agc->mediumLevel, r, k050, k050);
        agc->fastLevel = Track(agc->fastLevel, r, k050, k050);
        agc->peakLevel = Track(agc->peakLevel, r, k050, k050);
        agc->slowLevel = Track(agc->slowLevel, r, k0983, k098);
    }
    else
    {
        // After start-up the trackers differ in speed: peakLevel jumps up by half the distance per
        // block, fastLevel and mediumLevel follow over tens of blocks, and slowLevel climbs by
        // only 0.00005 of the distance but falls a hundred times faster, so it stays near the
        // quiet parts.
        agc->mediumLevel = Track(agc->mediumLevel, r, k098, k0983);
        agc->fastLevel = Track(agc->fastLevel, r, k0955, k0975);
        agc->peakLevel = Track(agc->peakLevel, r, k050, k090);
        agc->slowLevel = Track(agc->slowLevel, r, k099995, k0995);
    }
    if (agc->slowLevel <= kSlowFloor)
        agc->slowLevel = kSlowFloor;

    const uint64_t reference = agc->slowLevel > agc->mediumLevel ? agc->slowLevel : agc->mediumLevel;
    // A rise needs the voice flag, an RMS above the minimum and a fastLevel about 9 % above the
    // larger of the two slower levels. Steady sound brings these levels together and so fails the
    // last test, which keeps the gain from creeping up on constant noise.
    agc->riseAllowed = v == 1 && r > agc->minimumSpeechRms && agc->fastLevel > ((agc->riseMargin * reference) >> 30);

    // A block quieter than the background estimate lowers it even when flagged as voice, because
    // the background cannot be louder than the whole signal.
    if (v == 0 || r < agc->backgroundLevel)
    {
        if (startUp)
            agc->backgroundLevel = Track(agc->backgroundLevel, r, k0999, k050);
        else if (r <= agc->backgroundLevel)
            agc->backgroundLevel = Track(agc->backgroundLevel, r, k0999, k0999);
        else
        {
            // The value aimed at is capped at twice the estimate, so one loud block without voice
            // hardly moves it: with a background of 300 and an RMS of 5000 it heads for 600 and
            // gains about 0.015.
            const uint64_t toward = r < 2 * agc->backgroundLevel ? r : 2 * agc->backgroundLevel;
            agc->backgroundLevel = Track(agc->backgroundLevel, toward, k099995, k099995);
        }
        if (agc->backgroundLevel <= kLevelFloor)
            agc->backgroundLevel = kLevelFloor;
    }

    if (agc->riseAllowed)
    {
        // The ratio still comes from the previous block, or from initialization. Changes of
        // speechLevel that bring it closer to 1.0 are taken quickly (0.85), those that lead away
        // slowly (0.999 after start-up). Between -3 and +3 dB both directions are moderate.
        const uint64_t R = agc->levelRatio;
        uint64_t up, down;
        if (R < kRatioLow)
            up = k085, down = startUp ? k090 : k0999;
        else if (R <= kRatioHigh)
            up = startUp ? k095 : k0925, down = startUp ? k095 : k0993;
        else
            up = startUp ? k090 : k0999, down = k085;
        // Down when the peak is at or below the speech level.
        const uint64_t a = agc->peakLevel <= agc->speechLevel ? down : up;
        agc->speechLevel = ((kOneQ30 - a) * agc->peakLevel + a * agc->speechLevel) >> 30;
        if (agc->speechLevel <= kLevelFloor)
            agc->speechLevel = kLevelFloor;
    }
    // Q16 times Q23 over Q16 gives Q23, with 1.0 meaning that speech at the current gain sits on
    // the target. It is refreshed even when speechLevel stood still, since the gain may have moved
    // in the last block.
    agc->levelRatio = (agc->speechLevel * agc->gain) / agc->targetLevel;
    return r;
}

// One factor per frame of the block: 1.0, q over the clipped frames, smooth ramps on both
// sides. True when the ramp-in reaches before the block start.
bool BuildLimiterRamp(const KemAudioOldAgc* agc, uint32_t* factors, uint32_t frames, uint64_t q, uint32_t a,
                      uint32_t b)
{
    const uint32_t L = agc->lookAhead;
    const uint32_t* w = agc->rampTable;
    // Filling with 1.0 first leaves the frames beyond both ramps unchanged.
    for (uint32_t i = 0; i < frames; ++i)
        factors[i] = (uint32_t)kOneQ23;
    for (uint32_t i = a; i <= b; ++i)
        factors[i] = (uint32_t)q;
    // Walks backwards from the first clipped frame: near it w is close to 1.0 and the factor close
    // to q, and L - 1 frames earlier w is 0 and the factor 1.0.
    for (uint32_t d = 1; d <= a && d <= L - 1; ++d)
        factors[a - d] = (uint32_t)(q + ((kOneQ23 - w[L - 1 - d]) * (kOneQ23 - q)) / kOneQ23);
    // Starts on frame b itself, where w[0] = 0 gives q again. If the block ends before the ramp
    // does, the last factor stays below 1.0 and ApplyGain carries that into the gain.
    for (uint32_t d = 0; d < L && b + d < frames; ++d)
        factors[b + d] = (uint32_t)(q + ((w[d] * (kOneQ23 - q)) >> 23));
    return a < L - 1;
}

// Used on held-back samples that are already 16-bit. Factors multiply onto whatever reduction an
// earlier block's limiter left in them.
void ScaleFrames(int16_t* samples, const uint32_t* factors, uint32_t frames, uint32_t channels)
{
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c)
        {
            int16_t& s = samples[(size_t)f * channels + c];
            s = Saturate(((int64_t)s * (int64_t)factors[f]) / (int64_t)kOneQ23);
        }
}

void ApplyGain(KemAudioOldAgc* agc, int16_t* block, uint32_t count)
{
    const uint32_t channels = agc->channels;
    const uint32_t frames = count / channels;
    // The first block that gets here keeps the default step from initialization; the ratio chooses
    // the step from the second one on.
    if (!agc->firstBlockDone)
        agc->firstBlockDone = 1;
    else
    {
        const uint64_t R = agc->levelRatio;
        // Distance from the target in either direction; no ratio at all is as far as it gets.
        const uint64_t x = R >= kOneQ23 ? R : (R == 0 ? UINT64_MAX : (1ull << 46) / R);
        // Example: R = 4194304 (0.5) gives x = 16777216 (2.0), which lies between thresholds 12
        // and 13, so k = 12 and the step is 16.875 dB per second. For k up to 8 minimumStep wins
        // and the rate is 5 dB per second. From about 2.51 (8 dB) on, the default of 40 dB per
        // second applies.
        if (x < kRatioThresholds[16])
        {
            int k = 0;
            while (k < 15 && x >= kRatioThresholds[k + 1])
                ++k;
            agc->upStep = agc->stepTable[k] > agc->minimumStep ? agc->stepTable[k] : agc->minimumStep;
        }
        else
            agc->upStep = agc->defaultStep;
        // The Q30 reciprocal of upStep: apart from rounding, as many steps down undo the same
        // number of steps up.
        agc->downStep = (1ull << 60) / agc->upStep;
    }
    uint64_t step = agc->upStep;
    // Either speech at the target or amplified background at its limit turns the gain downwards,
    // so loud noise stops the rise even while speech is still too quiet.
    if (((agc->speechLevel * agc->gain) >> 23) >= agc->targetLevel ||
        ((agc->backgroundLevel * agc->gain) >> 23) >= agc->backgroundLimit)
        step = agc->downStep;
    // Without permission to rise the step is capped at exactly 1.0: the gain holds still, but a
    // downward step passes unchanged.
    if (!agc->riseAllowed && step > kOneQ30)
        step = kOneQ30;

    // Unclipped values of the block; the last block of a frame may be up to twice the
    // block length.
    int32_t unclipped[2 * KEM_AUDIO_OLD_AGC_DELAY_SAMPLES];
    uint64_t minRatio = kOneQ23;
    int64_t firstClipped = -1, lastClipped = -1;
    const int64_t clip = (int64_t)agc->clipLevel;
    for (uint32_t f = 0; f < frames; ++f)
    {
        // The gain moves once per frame, not per sample, so all channels of a frame get the same
        // gain and the balance between them is kept.
        agc->gain = (agc->gain * step) >> 30;
        if (agc->gain > kMaxGain)
            agc->gain = kMaxGain;
        for (uint32_t c = 0; c < channels; ++c)
        {
            const size_t i = (size_t)f * channels + c;
            const int64_t y = (int64_t)block[i] * (int64_t)agc->gain;
            const int64_t magnitude = y < 0 ? -y : y;
            // The limit is 32767 on both sides, so a sample of -32768 at gain 1.0 already counts
            // as clipped, with a ratio of 32767 / 32768.
            if (magnitude > clip)
            {
                block[i] = y < 0 ? -32767 : 32767;
                if (firstClipped < 0)
                    firstClipped = f;
                lastClipped = f;
                // The factor that brings this sample back to full scale: 20000 at gain 2.0 is
                // 40000, so the ratio is about 0.819. The smallest one found serves the whole span
                // from the first to the last clipped frame.
                const uint64_t ratio = ((uint64_t)clip << 23) / (uint64_t)magnitude;
                if (ratio < minRatio)
                    minRatio = ratio;
            }
            else
                block[i] = (int16_t)(y / (int64_t)kOneQ23);
            // Kept in 32 bits because the limiter has to scale the true product; scaling the value
            // already cut to 32767 would keep the flattened peak.
            unclipped[i] = (int32_t)(y / (int64_t)kOneQ23);
        }
    }
    // Without an overload the block is finished. Otherwise everything written to it above is
    // replaced from the unclipped values below.
    if (firstClipped < 0)
        return;

    uint32_t factors[KEM_AUDIO_OLD_AGC_DELAY_SAMPLES];
    const uint32_t a = (uint32_t)firstClipped, b = (uint32_t)lastClipped, L = agc->lookAhead;
    const bool reachesBack = BuildLimiterRamp(agc, factors, frames, minRatio, a, b);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c)
        {
            const size_t i = (size_t)f * channels + c;
            block[i] = Saturate(((int64_t)unclipped[i] * (int64_t)factors[f]) / (int64_t)kOneQ23);
        }
    // The next block starts from the gain this one ended on. If the last frame was clipped with a
    // factor of 0.8, a gain of 5.0 goes on as 4.0; if the ramp-out was complete, the factor is 1.0
    // and the gain stays.
    agc->gain = ((uint64_t)factors[frames - 1] * agc->gain) >> 23;

    if (reachesBack)
    {
        // The ramp continues into the samples held back before this block: they have not
        // left the gain control yet.
        uint32_t tail[KEM_AUDIO_OLD_AGC_DELAY_SAMPLES / 2];
        // The number of ramp frames that lie before the block. With L = 40 and a = 10, e is 29:
        // tail[11] takes w[0], tail[39] takes w[28], and factors[0] in the block continues with
        // w[29].
        const uint32_t e = L - 1 - a;
        const uint32_t* w = agc->rampTable;
        for (uint32_t j = 0; j < L; ++j)
            tail[j] = j < L - e ? (uint32_t)kOneQ23
                                : (uint32_t)(minRatio + ((kOneQ23 - w[j - L + e]) * (kOneQ23 - minRatio)) / kOneQ23);
        // For the first block of a frame the preceding samples are in the delay line; for later
        // blocks they are the end of the previous block in the same buffer.
        int16_t* before = (agc->blockCount < 2 || agc->blockIndex == 0 || !agc->previousBlock)
                              ? agc->delayLine
                              : agc->previousBlock + agc->blockLength - agc->delayLength;
        ScaleFrames(before, tail, agc->delayLength / channels, channels);
    }
}

void ProcessBlock(KemAudioOldAgc* agc, int16_t* block, uint32_t count, int32_t v)
{
    // A silent block changes neither gain nor samples and does not count towards the start-up
    // blocks.
    if (MeasureBlock(agc, block, count, v) == 0)
        return;
    // Has to follow MeasureBlock, whose levelRatio and riseAllowed for this block decide the step.
    ApplyGain(agc, block, count);
    if (agc->countedBlocks < kStartUpBlocks)
        ++agc->countedBlocks;
}

// The frame leaves delayed by the delay length: the held-back samples go out first.
void PassDelayLine(KemAudioOldAgc* agc, int16_t* samples)
{
    const uint32_t D = agc->delayLength, n = agc->frameLength;
    if (n >= D)
    {
        // The end of the frame is saved before the shift overwrites it. With a frame of 960 and D
        // = 240, the output is the 240 held samples followed by the first 720 of the frame, and
        // the last 240 wait for the next call.
        int16_t saved[KEM_AUDIO_OLD_AGC_DELAY_SAMPLES];
        memcpy(saved, samples + (n - D), D * sizeof(int16_t));
        memmove(samples + D, samples, (size_t)(n - D) * sizeof(int16_t));
        memcpy(samples, agc->delayLine, D * sizeof(int16_t));
        memcpy(agc->delayLine, saved, D * sizeof(int16_t));
    }
    else
    {
        // A frame shorter than the look-ahead: the line works as a queue.
        int16_t saved[KEM_AUDIO_OLD_AGC_DELAY_SAMPLES];
        memcpy(saved, samples, n * sizeof(int16_t));
        memcpy(samples, agc->delayLine, n * sizeof(int16_t));
        memmove(agc->delayLine, agc->delayLine + n, (D - n) * sizeof(int16_t));
        memcpy(agc->delayLine + (D - n), saved, n * sizeof(int16_t));
    }
}
} // namespace

// Newton's iteration on the value shifted left by 32 bits, whose root is the RMS in Q16: 100 gives
// 655360, which is 10.0. The argument must stay below 2^32 or the shift loses bits; a mean square
// of 16-bit samples is at most 2^30.
uint64_t KemAudioOldAgcSquareRootQ16(uint64_t meanSquare)
{
    if (meanSquare == 0)
        return 0;
    const uint64_t v = meanSquare << 32;
    // Starts at m / 2, at least 1: m = 1 still reaches 1.0.
    uint64_t r = meanSquare / 2 > 0 ? meanSquare / 2 : 1;
    for (int i = 0; i < 32; ++i)
        r = (r + v / r) / 2;
    return r;
}

// Indices outside 0 to 90 get the nearest end entry.
uint64_t KemAudioOldAgcDecibelEntry(int32_t index)
{
    if (index < 0)
        index = 0;
    if (index > 90)
        index = 90;
    return GetTables().decibels[index];
}

const uint64_t* KemAudioOldAgcRatioThresholds() { return kRatioThresholds; }

// Seventeen Q30 steps per sampling instant, owned by the static tables; null for an unlisted rate.
const uint64_t* KemAudioOldAgcStepTable(uint32_t samplingRate)
{
    const int r = FindRate(samplingRate);
    return r < 0 ? nullptr : GetTables().steps[r];
}

// lookAhead is optional and receives the number of ramp entries; it is left alone when the rate is
// unlisted.
const uint32_t* KemAudioOldAgcRampTable(uint32_t samplingRate, uint32_t* lookAhead)
{
    const int r = FindRate(samplingRate);
    if (r < 0)
        return nullptr;
    if (lookAhead)
        *lookAhead = kRateTable[r].lookAhead;
    return GetTables().ramps[r];
}

// Puts the object into its start state without touching the lock, the enabled and mute flags or
// targetIndex. targetIndex must therefore be set beforehand, and a running object may only be
// initialized again under its lock.
KemAudioOldAgc* KemAudioOldAgcInitialize(KemAudioOldAgc* agc, uint32_t samplingRate, uint32_t channels,
                                         uint32_t frameLength)
{
    if (!agc)
        return nullptr;
    agc->samplingRate = samplingRate;
    agc->channels = channels;
    agc->frameLength = frameLength;
    agc->countedBlocks = 0;
    agc->firstBlockDone = 0;
    agc->riseAllowed = 0;
    // Until flags are supplied every block counts as voice, so the gain can also rise without a
    // voice detector.
    for (int i = 0; i < KEM_AUDIO_OLD_AGC_MAX_FLAGS; ++i)
        agc->activityFlags[i] = 1;
    const int r = FindRate(samplingRate);
    if (r < 0)
    {
        KEM_LOG_DEBUG(KemAudioOldAgcGetLogCategory(), "Sampling Frequency Was Not Supported");
        return nullptr;
    }
    if ((channels != 1 && channels != 2) || frameLength == 0 || frameLength % channels != 0)
    {
        KEM_LOG_ERROR(KemAudioOldAgcGetLogCategory(), "%u channels and frames of %u samples are not supported",
                      channels, frameLength);
        return nullptr;
    }
    const Tables& t = GetTables();
    agc->defaultStep = agc->upStep = t.steps[r][16];
    agc->downStep = (1ull << 60) / agc->upStep;
    agc->stepTable = t.steps[r];
    agc->minimumStep = t.steps[r][8];
    agc->lookAhead = kRateTable[r].lookAhead;
    agc->rampTable = t.ramps[r];
    agc->blockLength = kRateTable[r].block * channels;
    // Rounded down, with the remainder going to the last block: 882 mono samples at 44100 give two
    // blocks, of 440 and 442. A frame shorter than one block gives 0, which KemAudioOldAgcProcess
    // handles separately.
    agc->blockCount = frameLength / agc->blockLength;
    agc->delayLength = agc->blockLength < agc->lookAhead * channels ? agc->blockLength : agc->lookAhead * channels;
    // Limits the target to entries 40 to 90, levels of 100 to about 31623, so the division by
    // targetLevel can never be by zero.
    int32_t index = agc->targetIndex < 40 ? 40 : (agc->targetIndex > 90 ? 90 : agc->targetIndex);
    agc->targetLevel = t.decibels[index];
    agc->backgroundLimit = t.decibels[50];
    agc->mediumLevel = agc->fastLevel = agc->peakLevel = agc->speechLevel = agc->slowLevel = kLevelStart;
    agc->gain = kOneQ23;
    // 0.1 in Q23, below the -3 dB limit, so the first block with speech lets speechLevel rise
    // quickly.
    agc->levelRatio = 838861;
    agc->clipLevel = 32767ull << 23;
    agc->minimumSpeechRms = 250 * kOneQ16;
    agc->backgroundLevel = 2000 * kOneQ16;
    agc->riseMargin = 1170576685;
    agc->blockIndex = 0;
    agc->previousBlock = nullptr;
    memset(agc->delayLine, 0, sizeof(agc->delayLine));
    return agc;
}

// The lock is built first and released again if initialization refuses the format, so a null
// result leaves nothing to destruct.
KemAudioOldAgc* KemAudioOldAgcConstruct(KemAudioOldAgc* agc, uint32_t samplingRate, uint32_t channels,
                                        uint32_t frameLength, int32_t targetIndex)
{
    if (!agc || !KemMutexConstruct(&agc->lock))
        return nullptr;
    agc->enabled = 0;
    agc->microphoneMuted = 0;
    agc->targetIndex = targetIndex;
    if (!KemAudioOldAgcInitialize(agc, samplingRate, channels, frameLength))
    {
        KemMutexDestruct(&agc->lock);
        return nullptr;
    }
    return agc;
}

void KemAudioOldAgcDestruct(KemAudioOldAgc* agc)
{
    if (agc)
        KemMutexDestruct(&agc->lock);
}

// Levels, gain, voice flags and held-back samples start afresh, while the target and the enabled
// and mute flags survive.
void KemAudioOldAgcReset(KemAudioOldAgc* agc)
{
    if (!agc)
        return;
    KemMutexGuard g(&agc->lock);
    KemAudioOldAgcInitialize(agc, agc->samplingRate, agc->channels, agc->frameLength);
}

namespace
{
// The switches and the mute flag all go through the object's lock.
void SetFlag(KemAudioOldAgc* agc, uint8_t KemAudioOldAgc::*flag, uint8_t value)
{
    if (!agc)
        return;
    KemMutexGuard g(&agc->lock);
    agc->*flag = value;
}

bool GetFlag(KemAudioOldAgc* agc, uint8_t KemAudioOldAgc::*flag)
{
    if (!agc)
        return false;
    KemMutexGuard g(&agc->lock);
    return agc->*flag != 0;
}
} // namespace

void KemAudioOldAgcEnable(KemAudioOldAgc* agc) { SetFlag(agc, &KemAudioOldAgc::enabled, 1); }
void KemAudioOldAgcDisable(KemAudioOldAgc* agc) { SetFlag(agc, &KemAudioOldAgc::enabled, 0); }
bool KemAudioOldAgcIsEnabled(KemAudioOldAgc* agc) { return GetFlag(agc, &KemAudioOldAgc::enabled); }
void KemAudioOldAgcMute(KemAudioOldAgc* agc) { SetFlag(agc, &KemAudioOldAgc::microphoneMuted, 1); }
void KemAudioOldAgcUnmute(KemAudioOldAgc* agc) { SetFlag(agc, &KemAudioOldAgc::microphoneMuted, 0); }
bool KemAudioOldAgcIsMuted(KemAudioOldAgc* agc) { return GetFlag(agc, &KemAudioOldAgc::microphoneMuted); }

// Reads blockCount + 1 entries, at most KEM_AUDIO_OLD_AGC_MAX_FLAGS, so the caller's array must be
// that long. The flags stay in force for later frames until replaced.
void KemAudioOldAgcSetVoiceActivity(KemAudioOldAgc* agc, const int32_t* flags)
{
    if (!agc || !flags)
        return;
    KemMutexGuard g(&agc->lock);
    uint32_t n = agc->blockCount + 1;
    if (n > KEM_AUDIO_OLD_AGC_MAX_FLAGS)
        n = KEM_AUDIO_OLD_AGC_MAX_FLAGS;
    // Reduced to 0 or 1 because MeasureBlock compares with exactly 1 before it allows a rise.
    for (uint32_t i = 0; i < n; ++i)
        agc->activityFlags[i] = flags[i] != 0;
}

// samples must hold frameLength values and is changed in place. While disabled, the frame passes
// unchanged and without the delay.
void KemAudioOldAgcProcess(KemAudioOldAgc* agc, int16_t* samples)
{
    if (!agc || !samples)
        return;
    KemMutexGuard g(&agc->lock);
    if (!agc->enabled || agc->blockLength == 0)
        return;
    if (agc->blockCount == 0)
    {
        agc->blockIndex = 0;
        // The whole short frame is treated as one block, judged by the first flag.
        ProcessBlock(agc, samples, agc->frameLength, agc->activityFlags[0]);
        agc->previousBlock = samples;
    }
    else
        for (uint32_t i = 0; i < agc->blockCount; ++i)
        {
            int16_t* block = samples + (size_t)i * agc->blockLength;
            const uint32_t count =
                i + 1 == agc->blockCount ? agc->frameLength - i * agc->blockLength : agc->blockLength;
            // ApplyGain uses the index to find the samples before the block, so it has to be set
            // before ProcessBlock runs.
            agc->blockIndex = i;
            // Frames of more than 16 blocks reuse the last flag the object holds.
            const uint32_t flag = i < KEM_AUDIO_OLD_AGC_MAX_FLAGS ? i : KEM_AUDIO_OLD_AGC_MAX_FLAGS - 1;
            ProcessBlock(agc, block, count, agc->activityFlags[flag]);
            agc->previousBlock = block;
        }
    // Only after all blocks: until then the first block's limiter may still have to lower the old
    // contents of the delay line, and later blocks reach back into the unshifted frame.
    PassDelayLine(agc, samples);
    // The frame's buffer belongs to the caller once this returns.
    agc->previousBlock = nullptr;
}
