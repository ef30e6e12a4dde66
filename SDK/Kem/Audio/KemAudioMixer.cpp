// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Audio/KemAudioMixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Gains are integers in which this value stands for 1.0.
constexpr int64_t kOne = 8388608; // Q23

// Sizes in frames per channel: block is 10 ms, rounded down where needed (110 at 11025 Hz), and
// ramp is half a block. The ramp is both the length of a gain change and the time the output is
// held back.
struct RateRow
{
    uint32_t rate, block, ramp;
};
const RateRow kRates[] = {{8000, 80, 40},    {11025, 110, 55}, {16000, 160, 80},  {22050, 220, 110},
                          {24000, 240, 120}, {32000, 320, 160}, {44100, 440, 220}, {48000, 480, 240}};

struct RampTables
{
    int64_t table[8][240];
    RampTables()
    {
        for (int r = 0; r < 8; ++r)
        {
            const uint32_t l = kRates[r].ramp;
            // A raised cosine that climbs from exactly 0 at index 0 to exactly 1.0 at index l - 1.
            // Entries past the rate's own ramp length are not part of the curve.
            for (uint32_t i = 0; i < l; ++i)
                table[r][i] = std::llround(8388608.0 * 0.5 * (1.0 - std::cos(M_PI * i / (l - 1))));
        }
    }
};

const RampTables& Ramps()
{
    // Built by the first caller; C++ makes the initialisation of a local static thread-safe.
    // Pointers into the tables stay valid while the program runs.
    static const RampTables tables;
    return tables;
}

inline int16_t Saturate(int64_t v)
{
    return (int16_t)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// The sum at sample i: of the input streams, or taken from an already summed block.
struct SumSource
{
    const int16_t* const* inputs;
    uint32_t inputCount;
    const int32_t* summed;
    int32_t At(uint32_t i) const
    {
        if (summed)
            return summed[i];
        // A 32-bit sum cannot overflow with up to 65536 streams. With no streams it is 0, which is
        // silence.
        int32_t s = 0;
        for (uint32_t k = 0; k < inputCount; ++k)
            s += inputs[k][i];
        return s;
    }
};

// One block of frames frames starting at start (sample index) of the output.
void ProcessBlock(KemAudioMixer* m, const SumSource& source, int16_t* out, uint32_t start, uint32_t frames,
                  int16_t* previousBlock)
{
    const uint32_t ch = m->channels;
    const int64_t L = m->rampLength;
    const int64_t F = frames;
    int64_t g[KEM_AUDIO_MIXER_MAX_BLOCK_FRAMES];
    int64_t sums[KEM_AUDIO_MIXER_MAX_BLOCK_SAMPLES];
    // Distances from the peak beyond the ramp must read as gain 1.0, so the whole array is preset
    // before its first L entries are overwritten.
    for (int64_t& v : g)
        v = kOne;
    int64_t gmin = kOne;
    // 10000 marks a block in which nothing has gone out of range.
    int64_t first = 10000;
    int64_t last = 0;
    const uint32_t r0 = m->pendingGains;

    for (uint32_t f = 0; f < frames; ++f)
    {
        for (uint32_t c = 0; c < ch; ++c)
        {
            const uint32_t i = start + f * ch + c;
            // The gain carried over from an earlier peak is applied before the range check, so a
            // new reduction is computed on top of the recovery still under way.
            int64_t sum = source.At(i);
            if (m->pendingGains > 0)
                sum = sum * m->carriedGains[f] / kOne;
            // The unclipped value is kept because the second pass must scale the true sum, not the
            // clamped sample written to the output.
            sums[f * ch + c] = sum;
            if (sum < -32768 || sum > 32767)
            {
                // The gain that brings this sum to full scale: 65534 needs 4194304, or one half.
                // The smallest such gain in the block serves all of its peaks.
                const int64_t needed = 32767 * kOne / (sum < 0 ? -sum : sum);
                if (needed < gmin)
                    gmin = needed;
                if (first == 10000)
                    first = f;
                last = f;
            }
            out[i] = Saturate(sum);
        }
        if (m->pendingGains > 0)
            --m->pendingGains;
    }

    if (m->pendingGains > 0)
    {
        // The block was shorter than the recovery, so the unused gains move to the front. With 200
        // pending and 80 frames used, entries 80 to 199 become 0 to 119, and the rest return to
        // 1.0.
        const uint32_t p = m->pendingGains;
        memmove(m->carriedGains, m->carriedGains + (r0 - p), sizeof(int64_t) * p);
        for (int64_t j = p; j < L; ++j)
            m->carriedGains[j] = kOne;
    }
    else
    {
        for (int64_t j = 0; j < L; ++j)
            m->carriedGains[j] = kOne;
    }
    if (first == 10000)
        return;

    // The parts of the fall and the recovery that do not fit in this block. With L = 240, F = 480,
    // first = 100 and last = 300, the fall covers 139 frames before the block and the recovery
    // covers 60 frames after it.
    const int64_t pre = L - first - 1 > 0 ? L - first - 1 : 0;
    const int64_t post = last - F + L;
    m->preRampCount = (int32_t)pre;
    m->postRampCount = (int32_t)post;
    for (int64_t j = 0; j < L; ++j)
        g[j] = gmin + (kOne - gmin) * m->rampTable[j] / kOne;

    for (int64_t f = 0; f < F; ++f)
    {
        // The gain falls towards the first peak, stays at the minimum up to the last one, then
        // rises again. Holding it between peaks avoids a partial recovery that would let a later
        // peak clip.
        const int64_t gain = f < first ? g[first - f] : (f < last ? gmin : g[f - last]);
        for (uint32_t c = 0; c < ch; ++c)
            out[start + f * ch + c] = Saturate(sums[f * ch + c] * gain / kOne);
    }

    if (pre > 0)
    {
        // The fall reaches back into audio still held back: the previous block of this call,
        // or the delay line.
        int16_t* tail = (previousBlock ? previousBlock : m->delayLine) + m->delayLength - pre * ch;
        for (int64_t k = 0; k < pre; ++k)
            for (uint32_t c = 0; c < ch; ++c)
            {
                int16_t& s = tail[k * ch + c];
                // The fall joins the block without a step: with first = 100, the last held frame
                // gets g[101] and frame 0 of the block gets g[100].
                s = Saturate((int64_t)s * g[L - 1 - k] / kOne);
            }
    }

    if (post > 0)
    {
        for (int64_t j = 0; j < post; ++j)
            m->carriedGains[j] = m->carriedGains[j] * g[F - last + j] / kOne;
        if ((uint32_t)post > m->pendingGains)
            m->pendingGains = (uint32_t)post;
    }
    else
    {
        for (int64_t& v : m->carriedGains)
            v = kOne;
        m->carriedGains[KEM_AUDIO_MIXER_MAX_BLOCK_FRAMES] = 0;
    }
}
} // namespace

const int64_t* KemAudioMixerRampTable(uint32_t length)
{
    // The eight ramp lengths differ, so a length identifies its row. Other lengths give null.
    for (int r = 0; r < 8; ++r)
        if (kRates[r].ramp == length)
            return Ramps().table[r];
    return nullptr;
}

KemAudioMixer* KemAudioMixerConstruct(KemAudioMixer* mixer, uint32_t samplingRate, uint32_t channels)
{
    if (!mixer || channels < 1 || channels > KEM_AUDIO_MIXER_MAX_CHANNELS)
        return nullptr;
    // Clearing has to come before the lock is constructed, or it would wipe the lock.
    memset(mixer, 0, sizeof(*mixer));
    KemMutexConstruct(&mixer->lock);
    KemAudioMixerConfigure(mixer, channels, samplingRate);
    return mixer;
}

// Takes no lock, because MixFrom calls it while holding the mixer's own. The samples still held in
// the delay line are discarded.
int32_t KemAudioMixerConfigure(KemAudioMixer* m, uint32_t channels, uint32_t samplingRate)
{
    // An unlisted rate uses the 48000 Hz sizes. The rate is still stored as given, so the next
    // call with it matches and does not configure the mixer again.
    const RateRow* row = &kRates[7];
    for (const RateRow& r : kRates)
        if (r.rate == samplingRate)
            row = &r;
    m->channels = channels;
    m->samplingRate = samplingRate;
    m->blockSize = row->block * channels;
    m->rampLength = row->ramp;
    m->delayLength = row->ramp * channels;
    m->rampTable = KemAudioMixerRampTable(row->ramp);
    m->blockIndex = 0;
    m->blocksProcessed = 0;
    m->pendingGains = 0;
    m->previousBlockOutput = nullptr;
    m->preRampCount = 0;
    m->postRampCount = 0;
    // After configuration the first delayLength samples delivered are this silence.
    memset(m->delayLine, 0, sizeof(m->delayLine));
    for (int i = 0; i < KEM_AUDIO_MIXER_MAX_BLOCK_FRAMES; ++i)
        m->carriedGains[i] = kOne;
    m->carriedGains[KEM_AUDIO_MIXER_MAX_BLOCK_FRAMES] = 0;
    return 0;
}

int32_t KemAudioMixerReset(KemAudioMixer* m)
{
    return KemAudioMixerConfigure(m, m->channels, m->samplingRate);
}

void KemAudioMixerDestruct(KemAudioMixer* m)
{
    if (!m)
        return;
    m->rampTable = nullptr;
    KemMutexDestruct(&m->lock);
}

namespace
{
bool MixFrom(KemAudioMixer* m, const SumSource& source, int16_t* output, uint32_t count, uint32_t channels,
             uint32_t samplingRate)
{
    // The count includes all channels, so it must be a whole number of frames.
    if (!m || !output || channels < 1 || channels > KEM_AUDIO_MIXER_MAX_CHANNELS ||
        count > KEM_AUDIO_MIXER_MAX_SAMPLES || count % channels != 0)
        return false;
    KemMutexLock(&m->lock);
    if (channels != m->channels || samplingRate != m->samplingRate)
        KemAudioMixerConfigure(m, channels, samplingRate);

    // Blocks of 10 ms, each no longer than the per-block arrays; the last block takes the
    // remainder when it still fits them, otherwise the remainder is a block of its own.
    const uint32_t totalFrames = count / channels;
    uint32_t limit = KEM_AUDIO_MIXER_MAX_BLOCK_SAMPLES / channels;
    if (limit > KEM_AUDIO_MIXER_MAX_BLOCK_FRAMES)
        limit = KEM_AUDIO_MIXER_MAX_BLOCK_FRAMES;
    uint32_t blockFrames = m->blockSize / channels;
    if (blockFrames > limit)
        blockFrames = limit;
    uint32_t blocks = totalFrames / blockFrames;
    // A call shorter than one block is processed as a single block of its own length, and a count
    // of 0 as an empty one.
    if (blocks == 0)
        blocks = 1;
    if (totalFrames > blocks * blockFrames && totalFrames - (blocks - 1) * blockFrames > limit)
        ++blocks;
    m->blocksThisCall = blocks;
    m->previousBlockOutput = nullptr;
    uint32_t startFrame = 0;
    for (uint32_t b = 0; b < blocks; ++b)
    {
        const uint32_t frames = b + 1 == blocks ? totalFrames - startFrame : blockFrames;
        m->blockIndex = b;
        // The last D samples before this block: blocks are never shorter than the ramp, so
        // after the first block of a call they lie in the output.
        int16_t* previous = b > 0 ? output + startFrame * channels - m->delayLength : nullptr;
        ProcessBlock(m, source, output, startFrame * channels, frames, previous);
        ++m->blocksProcessed;
        m->previousBlockOutput = output + startFrame * channels;
        startFrame += frames;
    }

    // The delay is applied after the last block, because a later block may still lower the end of
    // an earlier one. Samples leave the mixer once no following peak can reach them.
    const uint32_t d = m->delayLength;
    if (count >= d)
    {
        // Example with d = 240 and count = 480: the output becomes the 240 held samples followed
        // by the first 240 new ones. The last 240 new ones are set aside first, as the shift would
        // overwrite them, and then become the delay line.
        int16_t aside[KEM_AUDIO_MIXER_MAX_BLOCK_SAMPLES];
        memcpy(aside, output + count - d, sizeof(int16_t) * d);
        memmove(output + d, output, sizeof(int16_t) * (count - d));
        memcpy(output, m->delayLine, sizeof(int16_t) * d);
        memcpy(m->delayLine, aside, sizeof(int16_t) * d);
    }
    else
    {
        // With count = 100 and d = 240, the 100 oldest held samples go out, the other 140 move
        // forward and the 100 new ones are appended.
        int16_t fresh[KEM_AUDIO_MIXER_MAX_BLOCK_SAMPLES];
        memcpy(fresh, output, sizeof(int16_t) * count);
        memcpy(output, m->delayLine, sizeof(int16_t) * count);
        memmove(m->delayLine, m->delayLine + count, sizeof(int16_t) * (d - count));
        memcpy(m->delayLine + d - count, fresh, sizeof(int16_t) * count);
    }
    KemMutexUnlock(&m->lock);
    return true;
}

} // namespace

bool KemAudioMixerMix(KemAudioMixer* m, const int16_t* const* inputs, int16_t* output, uint32_t count,
                      uint32_t inputCount, uint32_t channels, uint32_t samplingRate)
{
    // A null list is accepted with zero streams. Such a call mixes silence and still delivers the
    // audio held from earlier calls.
    if (inputCount && !inputs)
        return false;
    return MixFrom(m, SumSource{inputs, inputCount, nullptr}, output, count, channels, samplingRate);
}

bool KemAudioMixerMixSummed(KemAudioMixer* m, const int32_t* sums, int16_t* output, uint32_t count,
                            uint32_t channels, uint32_t samplingRate)
{
    if (!sums)
        return false;
    return MixFrom(m, SumSource{nullptr, 0, sums}, output, count, channels, samplingRate);
}

// Mixes without gain ramps, delay or state: 20000 + 20000 is simply cut to 32767. It returns the
// last sample written, or 0 if there was none.
int16_t KemAudioMixSaturate(const int16_t* const* inputs, int16_t* output, uint32_t count, uint32_t inputCount)
{
    if (!inputs || !output || inputCount == 0)
        return 0;
    int16_t last = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        int32_t sum = 0;
        for (uint32_t k = 0; k < inputCount; ++k)
            sum += inputs[k][i];
        last = output[i] = Saturate(sum);
    }
    return last;
}

KemAudioPlaybackLimiter* KemAudioPlaybackLimiterInitialize(KemAudioPlaybackLimiter* l)
{
    if (!l)
        return nullptr;
    l->enabled = 1;
    l->channels = 1;
    // Gains here use 2^30 for 1.0, unlike the mixer's 2^23.
    l->gain = 1073741824;
    l->peak = 32767;
    l->knee = 16000;
    l->ceiling = 24000;
    l->range = 8000;
    return l;
}

KemAudioPlaybackLimiter* KemAudioPlaybackLimiterConfigure(KemAudioPlaybackLimiter* l, uint64_t volume,
                                                          int32_t channels)
{
    if (!l || (channels != 1 && channels != 2))
        return nullptr;
    struct Row
    {
        uint64_t upTo;
        int64_t gain, ceiling, knee;
    };
    // Above 100 the gain rises in steps: volumes 101 to 112 all get 1.12, and everything over 177
    // gets about 1.99. Louder rows also raise the knee and the ceiling. The last limit matches
    // every remaining volume, so a row is always found.
    static const Row kRows[] = {{112, 1202590842, 26000, 18000}, {126, 1352914698, 28000, 20000},
                                {141, 1514000547, 29000, 21000}, {159, 1707249500, 30000, 22000},
                                {177, 1900523028, 31000, 23000}, {UINT64_MAX, 2136746229, 32000, 24000}};
    l->channels = channels;
    l->enabled = 1;
    l->peak = 32767;
    if (volume <= 100)
    {
        l->gain = (int64_t)(volume * 1073741824ull / 100);
        l->ceiling = 24000;
        l->knee = 16000;
    }
    else
    {
        for (const Row& r : kRows)
            if (volume <= r.upTo)
            {
                l->gain = r.gain;
                l->ceiling = r.ceiling;
                l->knee = r.knee;
                break;
            }
    }
    l->range = l->ceiling - l->knee;
    return l;
}

void KemAudioPlaybackLimiterEnable(uint8_t* enabled)
{
    if (enabled)
        *enabled = 1;
}

void KemAudioPlaybackLimiterDisable(uint8_t* enabled)
{
    if (enabled)
        *enabled = 0;
}

void KemAudioPlaybackLimiterProcess(const int16_t* input, int16_t* output, uint32_t count,
                                    KemAudioPlaybackLimiter* l)
{
    if (!l || !input || !output)
        return;
    if (!l->enabled)
    {
        memmove(output, input, sizeof(int16_t) * count);
        return;
    }
    // The block's peak after gain is measured before output is written, so the curve already fits
    // the block it is applied to.
    int64_t m = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const int64_t a = (int64_t)input[i] * l->gain / 1073741824;
        m = std::max(m, a < 0 ? -a : a);
    }
    if (m <= 32767)
        m = 32767;
    // A louder block raises the peak at once, while a quieter one moves it a tenth of the way per
    // call: 60000 followed by 32767 gives 57276. The weights add up to exactly 2^30, so the
    // average cannot sink below 32767.
    l->peak = m < l->peak ? (107374182 * m + 966367642 * l->peak) >> 30 : m;
    // The peak stays at least 32767 and every knee is below 24001, so the divisor is positive.
    const int64_t s = (int64_t)((uint64_t)(l->range << 30) / (uint64_t)(l->peak - l->knee));
    const int64_t t = ((int64_t)1073741824 - s) * l->knee;
    for (uint32_t i = 0; i < count; ++i)
    {
        const int64_t a = (int64_t)input[i] * l->gain / 1073741824;
        int64_t v = a;
        if ((a < 0 ? -a : a) > l->knee)
        {
            // With knee 16000, ceiling 24000 and peak 32767, an input of 24000 gives 19817 and
            // 32767 gives 23999. Negative samples mirror this through the sign of t.
            v = a > 0 ? (s * a + t) / 1073741824 : (s * a - t) / 1073741824;
            v = v > 32767 ? 32767 : (v < -32767 ? -32767 : v);
        }
        output[i] = (int16_t)v;
    }
}
