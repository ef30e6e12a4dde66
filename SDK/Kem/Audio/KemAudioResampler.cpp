/*
 * Streams interleaved PCM through a fixed-point sinc filter whose last n input frames sit in a
 * mirrored ring. KemAudioResamplerProcess drives it: the first call runs SetUp, a change of rates
 * runs Configure, and then Delay (equal rates), Convert16 or Convert32 consumes the whole block.
 * Each input frame pushed moves position back by one sample, each output computed moves it on by
 * step, and OutputDue compares the two positions to decide which comes next. Coefficient rows are
 * computed when a phase is first met and then reused from the cache. The level meter at the end
 * shares no state with the resampler.
 */
#include "Audio/KemAudioResampler.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "Audio/KemAudioKernels.h"
#include "Audio/KemAudioTables.h"
#include "Os/KemCpuInfo.h"
#include "Os/KemLog.h"
#include "Video/KemVideoScaler.h"

namespace
{
// Positions are int64 counts of 2^-49 input samples, which leaves 14 bits for whole samples. That
// covers the starting delay of at most 512 frames.
constexpr int kFracBits = 49;
constexpr int64_t kOne = (int64_t)1 << kFracBits;
constexpr int64_t kFracMask = kOne - 1;
// Reduced rates never exceed 65535, so this value cannot equal a requested rate and the comparison
// in KemAudioResamplerProcess is bound to call Configure.
constexpr uint32_t kUnconfigured = 0xFFFFFFFFu;

std::atomic<int32_t> g_defaultQuality{15};

int16_t CutoffOf(int32_t q)
{
    static const int16_t kLow[3] = {8704, 10240, 12288};
    return q < 3 ? kLow[q] : 13920;
}

uint32_t Gcd(uint32_t a, uint32_t b)
{
    while (b)
    {
        const uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Filter length in frames for the configured rates.
int32_t TapsFor(const KemAudioResampler* r, uint32_t in, uint32_t out)
{
    const int64_t c = r->cutoff;
    const int64_t z = r->zeroCrossings;
    // Both forms round 2 * zeroCrossings * 16384 / cutoff to the nearest whole number; when the
    // rate falls, the filter is first stretched by in / out. With 16 crossings and cutoff 13920,
    // equal or rising rates give 531248 / 13920 = 38 taps, while 48000 to 16000 gives 96 before
    // the cutoff and 113 after it.
    if (out < in)
        return (int32_t)((c / 2 + (((int64_t)out / 2 + (int64_t)in * z * 2) / out) * 16384) / c);
    return (int32_t)((c / 2 + z * 32768) / c);
}

int32_t Log2Ceil(int32_t v)
{
    // The constant is 15 * 32768 + 32767: fifteen whole units in Q15, plus the fraction that makes
    // the shift round up. The argument is cut to 16 bits, which holds the row and tap counts
    // passed here (at most 2048).
    return (KemAudioLog2Q15((uint16_t)v) + 0x7FFFF) >> 15;
}

// The numerator is a rate shifted left by 49 bits. A rate of 32768 or more then needs 65 bits, so
// 64-bit arithmetic would lose the top one.
int64_t RoundDiv128(unsigned __int128 num, uint64_t den)
{
    return (int64_t)((num + den / 2) / den);
}

void InvalidateRows(KemAudioResampler* r)
{
    for (int i = 0; i < KEM_AUDIO_RESAMPLER_MAX_PHASES; ++i)
        r->cachedPositions[i] = -kOne;
}

void ReleaseCache(KemAudioResampler* r)
{
    // The allocator is handed the size as well, so cacheSize must stay the byte count of the block
    // that cache points to. Clearing both makes a second call harmless.
    if (r->cache)
        KemAllocatorDeallocate(r->allocator, r->cache, (uint32_t)r->cacheSize);
    r->cache = nullptr;
    r->cacheSize = 0;
}

void SelectQuality(KemAudioResampler* r)
{
    int32_t q = r->quality;
    // A negative quality stays stored as it is and is resolved here, at construction and again in
    // SetUp. A new process-wide default thus reaches objects not yet set up, but not those already
    // running.
    if (q < 0 || q > 15)
        q = g_defaultQuality.load(std::memory_order_relaxed);
    r->table = kKemAudioSincTables[q];
    r->zeroCrossings = q + 1;
    r->tableLength = 512 * (q + 1);
    r->lastIndex = r->tableLength - 1;
    r->cutoff = CutoffOf(q);
}

// Keeps the newest min(m, n) frames in order, silence before them.
void ResizeRing(KemAudioResampler* r, int32_t n)
{
    const int32_t m = r->taps;
    const int32_t ch = r->channels;
    // The frames to keep go through a separate buffer because the ring is cleared and rewritten in
    // place, and the new layout overlaps the old one.
    int16_t kept[KEM_AUDIO_RESAMPLER_RING_SAMPLES];
    const int32_t keep = m < n ? m : n;
    for (int32_t i = 0; i < keep; ++i)
    {
        // The newest frame lies just before writeIndex, so counting starts keep frames back from
        // there, modulo the old length. At first set-up m is 0 and nothing is kept.
        const int32_t from = m > 0 ? ((r->writeIndex + m - keep + i) % m) : 0;
        memcpy(kept + i * ch, r->ring + from * ch, sizeof(int16_t) * ch);
    }
    memset(r->ring, 0, sizeof(r->ring));
    // The kept frames end at n - 1, so with writeIndex 0 the oldest frame is again at the write
    // position. Going from 38 to 113 taps puts them in frames 75 to 112, and the next copy repeats
    // them n frames later.
    memcpy(r->ring + (n - keep) * ch, kept, sizeof(int16_t) * ch * keep);
    memcpy(r->ring + n * ch, r->ring, sizeof(int16_t) * ch * n);
    r->taps = n;
    r->half = n / 2;
    r->writeIndex = 0;
}

// Negative on failure (too many taps, no cache).
int32_t Configure(KemAudioResampler* r, uint32_t in, uint32_t out)
{
    InvalidateRows(r);
    const int32_t n = TapsFor(r, in, out);
    const bool tooLong = n > KEM_AUDIO_RESAMPLER_MAX_TAPS || n * r->channels > KEM_AUDIO_RESAMPLER_RING_SAMPLES || n < 1;
    // Successive outputs step through out / gcd distinct fractional positions, so that many rows
    // serve every phase. For 44100 to 48000 the divisor is 300, giving 160 phases and, rounded up,
    // 256 rows.
    uint32_t rows = out / Gcd(in, out);
    if (rows > KEM_AUDIO_RESAMPLER_MAX_PHASES)
        rows = KEM_AUDIO_RESAMPLER_MAX_PHASES;
    r->phaseBits = Log2Ceil((int32_t)rows);
    r->phases = 1 << r->phaseBits;
    if (tooLong)
    {
        ReleaseCache(r);
        KEM_LOG_ERROR(KemAudioGetLogCategory(), "Resampler: %d taps for %u to %u Hz", n, in, out);
        return -1;
    }
    r->tapBits = Log2Ceil(n);
    r->paddedTaps = 1 << r->tapBits;
    r->phaseShift = kFracBits - r->phaseBits;
    // In 49-bit fractions this is 2^-12 of an input sample. It absorbs the small drift from the
    // rounded step, so a phase that comes round again still finds its row usable.
    r->cacheTolerance = (uint64_t)1 << 37;

    ReleaseCache(r);
    // At the limits of 2048 phases and 1024 taps this is 4 MiB. For 44100 to 48000 with 38 taps it
    // is 256 * 64 * 2 = 32768 bytes.
    const uint32_t bytes = (uint32_t)r->phases * (uint32_t)r->paddedTaps * 2u;
    r->cache = static_cast<int16_t*>(KemAllocatorAllocate(r->allocator, bytes));
    if (!r->cache)
    {
        KEM_LOG_ERROR(KemAudioGetLogCategory(), "Resampler: no memory for the coefficient cache");
        return -1;
    }
    r->cacheSize = (int32_t)bytes;

    int64_t r17 = 1 << 17;
    int64_t r15 = 32767;
    if (out < in)
    {
        // When the rate falls, the filter must cut at the output's Nyquist frequency, so the walk
        // through the table slows by out / in. The gain falls by the same ratio, because more taps
        // now add up to the same level.
        r17 = ((int64_t)out * (1 << 17) + in / 2) / in;
        r15 = ((int64_t)out * (1 << 15) + in / 2) / in;
    }
    r->step = RoundDiv128((unsigned __int128)in << kFracBits, out);
    // One zero crossing is 512 table entries with 8 fractional bits each, hence 2^17. With cutoff
    // 13920 the step is 111360 at rising rates and 37120 for 48000 to 16000.
    r->tableStep = (uint32_t)((r->cutoff * r17 + 8192) >> 14);
    r->gain = (int16_t)((r->cutoff * r15 + 8192) >> 14);

    // With an unchanged length the ring and writeIndex are left alone, so a rate change or a
    // copied object carries on with its history.
    if (n != r->taps)
        ResizeRing(r, n);
    r->inputRate = in;
    r->outputRate = out;
    return 0;
}

bool SetUp(KemAudioResampler* r, uint32_t in, uint32_t out, int32_t channels)
{
    SelectQuality(r);
    if (channels < 1 || channels > 8)
    {
        KEM_LOG_ERROR(KemAudioGetLogCategory(), "Resampler: %d channels", channels);
        return false;
    }
    const int32_t n = TapsFor(r, in, out);
    if (n > KEM_AUDIO_RESAMPLER_MAX_TAPS || n * channels > KEM_AUDIO_RESAMPLER_RING_SAMPLES)
    {
        KEM_LOG_ERROR(KemAudioGetLogCategory(), "Resampler: %d taps for %d channels", n, channels);
        return false;
    }
    // Configure reads the channel count for its limits and for the ring layout, so it has to be
    // set first. Zero taps make Configure lay out the ring afresh with no history.
    r->channels = channels;
    r->writeIndex = 0;
    r->taps = 0;
    r->previousPosition = 0;
    memset(r->stats, 0, sizeof(r->stats));
    r->inputRate = 0;
    r->outputRate = 0;
    memset(r->ring, 0, sizeof(r->ring));
    if (Configure(r, in, out) < 0)
        return false;
    // The output position starts half a filter ahead of the input, so the first half frames are
    // consumed before any output falls due. It can be set only here, because Configure determines
    // half.
    r->position = (int64_t)r->half << kFracBits;
    // Set last, so that a failed set-up is tried again in full by the next call.
    r->initialised = 1;
    return true;
}

inline int16_t Interpolate(const KemAudioResampler* r, uint32_t p)
{
    // The upper bits of p pick a table entry and the low 8 interpolate towards the next one. Entry
    // i + 1 is read too, so callers must keep i below lastIndex.
    const int32_t i = (int32_t)(p >> 8);
    const int32_t t0 = r->table[i];
    const int32_t t1 = r->table[i + 1];
    const int32_t t = t0 + (((t1 - t0) * (int32_t)(p & 255) + 128) >> 8);
    // The final rounding shift halves the coefficient. OutputFrame doubles the filtered sample to
    // make up for it.
    return (int16_t)((((r->gain * t + 16384) >> 15) + 1) >> 1);
}

// Taps the dot product runs over: n rounded up to a multiple of eight within the cache row.
// The taps past n are zero, so the sum is the same; the whole length is eight products at a
// time.
int32_t DotLength(const KemAudioResampler* r)
{
    const int32_t rounded = (r->taps + 7) & ~7;
    return rounded < r->paddedTaps ? rounded : r->paddedTaps;
}

void ComputeCoefficients(KemAudioResampler* r, int64_t phi, int16_t* h)
{
    const int32_t n = r->taps;
    // The whole row is cleared, not only its ends, so no tap keeps a value of an earlier row;
    // so are the taps that round it up to eight (see DotLength).
    memset(h, 0, sizeof(int16_t) * (size_t)DotLength(r));
    const uint32_t top = (uint32_t)(phi >> 32); // top 17 of the 49 bits
    // Rounds the phase to 16 bits, 0 to 65536, so that p becomes tableStep times the fraction. For
    // a phase of 0.25 and tableStep 111360, f16 is 16384 and p is 27840, a quarter of a step.
    const uint64_t f16 = (top + (uint32_t)((phi >> 31) & 1)) / 2;
    const uint64_t halfStep = r->tableStep / 2;
    uint64_t p = (halfStep * f16 + 16384) >> 15;
    // This wing runs from the centre tap back to the oldest frame, one tableStep per tap. The
    // table holds one side of the filter, so both wings read it outwards from its start and stop
    // before its last entry.
    for (int32_t k = r->half; k >= 0 && (int64_t)(p >> 8) < r->lastIndex; --k, p += r->tableStep)
        h[k] = Interpolate(r, (uint32_t)p);
    // The other wing starts at the remaining distance, one minus the phase. In the example above
    // g16 is 49152 and p is 83520, and the two starting points add up to one tableStep.
    const uint64_t g16 = ((1u << 17) - top - (((uint64_t)phi & 0xFFFFFFFFu) > 0x80000000u ? 1 : 0)) / 2;
    p = (halfStep * g16 + 16384) >> 15;
    for (int32_t k = r->half + 1; k < n && (int64_t)(p >> 8) < r->lastIndex; ++k, p += r->tableStep)
        h[k] = Interpolate(r, (uint32_t)p);
}

void OutputFrame(KemAudioResampler* r, int16_t* out)
{
    const int64_t phi = r->position & kFracMask;
    // The top phaseBits bits of the fraction choose the row. Phases that share a row replace each
    // other's coefficients when they lie further apart than the tolerance.
    const int32_t row = (int32_t)(phi >> r->phaseShift);
    int16_t* h = r->cache + (size_t)row * (size_t)r->paddedTaps;
    const int64_t drift = phi - r->cachedPositions[row];
    if ((uint64_t)(drift < 0 ? -drift : drift) > r->cacheTolerance)
    {
        ComputeCoefficients(r, phi, h);
        r->cachedPositions[row] = phi;
        ++r->stats[KemAudioResamplerStatComputations];
    }
    else
    {
        ++r->stats[KemAudioResamplerStatHits];
    }
    int16_t v[8];
    // The mirrored ring gives the n frames from the oldest one in order: a single stretch,
    // read on over the zero taps of the row while that stays inside the ring's storage.
    int32_t length = DotLength(r);
    if ((r->writeIndex + length) * r->channels > 2 * KEM_AUDIO_RESAMPLER_RING_SAMPLES)
        length = r->taps;
    KemAudioResamplerDotProduct(r->channels, length, 0, r->ring + r->writeIndex * r->channels, h, v);
    const int32_t channels = r->channels;
    for (int32_t c = 0; c < channels; ++c)
    {
        int32_t s = v[c];
        // The clamp comes before the doubling, so the result stays within -32768 .. 32766 and
        // cannot wrap. Converted samples are therefore even.
        s = s < -16384 ? -16384 : (s > 16383 ? 16383 : s);
        out[c] = (int16_t)(s * 2);
    }
    ++r->stats[KemAudioResamplerStatOutputs];
    // The old position is kept so that OutputDue can tell whether the step crossed into the next
    // input sample. When it did, the caller has to push input before the next output.
    r->previousPosition = r->position;
    r->position += r->step;
}

inline void PushFrame(KemAudioResampler* r, const int16_t* frame)
{
    if (r->channels == 1)
    {
        // Every frame is written twice, n frames apart. Without the second copy, the filter's
        // single stretch from writeIndex would run into stale frames after a wrap.
        r->ring[r->writeIndex] = r->ring[r->writeIndex + r->taps] = frame[0];
        r->writeIndex = r->writeIndex + 1 == r->taps ? 0 : r->writeIndex + 1;
        return;
    }
    memcpy(r->ring + r->writeIndex * r->channels, frame, sizeof(int16_t) * r->channels);
    memcpy(r->ring + (r->writeIndex + r->taps) * r->channels, frame, sizeof(int16_t) * r->channels);
    r->writeIndex = r->writeIndex + 1 == r->taps ? 0 : r->writeIndex + 1;
}

inline bool OutputDue(const KemAudioResampler* r)
{
    // Only the whole parts count. At a step of 0.5 outputs fall at 0 and 0.5, then position 1.0
    // waits for one input, which brings it back to 0; at a step of 2 each output waits for two
    // inputs.
    return (r->position >> kFracBits) == (r->previousPosition >> kFracBits);
}

// Reads one frame of either width into 16-bit samples.
inline void LoadFrame(const void* input, uint32_t index, uint32_t bytesPerSample, int32_t channels, int16_t* frame)
{
    if (bytesPerSample == 2)
    {
        memcpy(frame, static_cast<const int16_t*>(input) + (size_t)index * channels, sizeof(int16_t) * channels);
        return;
    }
    const int32_t* in = static_cast<const int32_t*>(input) + (size_t)index * channels;
    for (int32_t c = 0; c < channels; ++c)
        frame[c] = (int16_t)(in[c] >> 16);
}

inline void StoreFrame(void* output, uint32_t index, uint32_t bytesPerSample, int32_t channels, const int16_t* frame)
{
    if (bytesPerSample == 2)
    {
        memcpy(static_cast<int16_t*>(output) + (size_t)index * channels, frame, sizeof(int16_t) * channels);
        return;
    }
    int32_t* out = static_cast<int32_t*>(output) + (size_t)index * channels;
    // The shift is done on an unsigned value because the sample may be negative: -2 becomes 0xFFFE
    // and then 0xFFFE0000.
    for (int32_t c = 0; c < channels; ++c)
        out[c] = (int32_t)((uint32_t)(uint16_t)frame[c] << 16);
}

// Equal rates: a delay line of taps - half frames, no arithmetic on the samples.
uint32_t Delay(KemAudioResampler* r, const void* input, void* output, uint32_t frames, uint32_t bytesPerSample)
{
    uint32_t i = 0;
    uint32_t produced = 0;
    int16_t frame[8];
    // Uses up the start-up delay, or the whole samples left over from an earlier conversion,
    // without output. Afterwards position stays put and each frame read gives one frame out.
    while (i < frames && (r->position >> kFracBits) != (r->previousPosition >> kFracBits))
    {
        LoadFrame(input, i++, bytesPerSample, r->channels, frame);
        PushFrame(r, frame);
        r->position -= kOne;
    }
    for (; i < frames; ++i)
    {
        // This is the frame under the filter's centre tap, so passing through has the same delay
        // as filtering. It is read before the push, which overwrites the oldest frame and moves
        // writeIndex.
        const int32_t from = (r->writeIndex + r->half) % r->taps;
        StoreFrame(output, produced++, bytesPerSample, r->channels, r->ring + from * r->channels);
        LoadFrame(input, i, bytesPerSample, r->channels, frame);
        PushFrame(r, frame);
    }
    return produced;
}

uint32_t Convert16(KemAudioResampler* r, const int16_t* input, int16_t* output, uint32_t frames)
{
    uint32_t produced = 0;
    uint32_t i = 0;
    for (;;)
    {
        // Due outputs are drained before the end of input is tested, so those released by the last
        // frame belong to this call. Any fraction left in position carries over to the next block.
        while (OutputDue(r))
            OutputFrame(r, output + (size_t)produced++ * r->channels);
        if (i == frames)
            break;
        PushFrame(r, input + (size_t)i++ * r->channels);
        r->position -= kOne;
    }
    return produced;
}

uint32_t Convert32(KemAudioResampler* r, const int32_t* input, int32_t* output, uint32_t frames)
{
    const uint32_t g = Gcd(r->inputRate, r->outputRate);
    const uint64_t num = (uint64_t)frames * (r->outputRate / g);
    const uint64_t den = r->inputRate / g;
    // The block's output is capped at frames * out / in, rounded up: 441 frames from 44100 to
    // 48000 give 441 * 160 / 147 = 480.
    const uint64_t target = (num + den - 1) / den;
    uint32_t produced = 0;
    uint32_t i = 0;
    int16_t frame[8];
    int16_t last[8];
    for (;;)
    {
        while (OutputDue(r))
        {
            // The frame is computed even when it will be dropped, because this call also advances
            // position. Skipping it would leave the output due and the loop would not end.
            OutputFrame(r, frame);
            if (produced < target)
            {
                StoreFrame(output, produced++, 4, r->channels, frame);
                memcpy(last, frame, sizeof(last));
            }
            else
            {
                ++r->stats[KemAudioResamplerStatDiscarded];
            }
        }
        if (i == frames)
            break;
        LoadFrame(input, i++, 4, r->channels, frame);
        PushFrame(r, frame);
        r->position -= kOne;
    }
    // Only when the block maps to a whole number of output frames is a shortfall filled, and then
    // by one repeat of the last frame at most. Without any output there is nothing to repeat.
    if (produced > 0 && produced < target && ((uint64_t)frames * r->outputRate) % r->inputRate == 0)
    {
        StoreFrame(output, produced++, 4, r->channels, last);
        ++r->stats[KemAudioResamplerStatPadded];
    }
    return produced;
}

void InitFields(KemAudioResampler* r, int32_t quality, KemAllocator* allocator)
{
    // The record is treated as raw storage: a cache it already held would be forgotten, not
    // released. Use KemAudioResamplerAssign for an object that is in use.
    memset(r, 0, sizeof(*r));
    r->quality = quality;
    r->allocator = allocator;
    r->inputRate = kUnconfigured;
    r->outputRate = kUnconfigured;
    InvalidateRows(r);
    SelectQuality(r);
}

void CopyState(KemAudioResampler* r, const KemAudioResampler* s)
{
    r->channels = s->channels;
    r->writeIndex = s->writeIndex;
    r->taps = s->taps;
    r->half = s->half;
    memcpy(r->stats, s->stats, sizeof(r->stats));
    memcpy(r->ring, s->ring, sizeof(r->ring));
    r->previousPosition = s->previousPosition;
    r->position = s->position;
    r->step = s->step;
    r->tableStep = s->tableStep;
    r->gain = s->gain;
    r->cutoff = s->cutoff;
    r->table = s->table;
    r->zeroCrossings = s->zeroCrossings;
    r->tableLength = s->tableLength;
    r->lastIndex = s->lastIndex;
    r->quality = s->quality;
    r->initialised = s->initialised;
    InvalidateRows(r);
    // The cache and its layout are not copied. Unconfigured rates make the next call run
    // Configure, which rebuilds them, while the copied taps value lets the ring survive.
    r->inputRate = kUnconfigured;
    r->outputRate = kUnconfigured;
}
} // namespace

void KemAudioResamplerReduceRates(uint32_t* inputRate, uint32_t* outputRate)
{
    const uint32_t in = *inputRate;
    const uint32_t out = *outputRate;
    const uint32_t top = in > out ? in : out;
    if (top <= 65535)
        return;
    // The divisor is the smallest that brings the higher rate to 65535 or below; the next one is
    // taken when it leaves no larger remainder for either rate. For 192000 and 44100, k goes from
    // 3 to 4, giving 48000 and 11025.
    uint32_t k = (top + 65534) / 65535;
    if (in % (k + 1) <= in % k && out % (k + 1) <= out % k)
        ++k;
    *inputRate = (in + k / 2) / k;
    *outputRate = (out + k / 2) / k;
}

KemAudioResampler* KemAudioResamplerConstruct(KemAudioResampler* r, KemAllocator* allocator)
{
    return KemAudioResamplerConstructWithQuality(r, -1, allocator);
}

KemAudioResampler* KemAudioResamplerConstructWithQuality(KemAudioResampler* r, int32_t quality,
                                                         KemAllocator* allocator)
{
    if (!r || !allocator)
        return nullptr;
    InitFields(r, quality > 15 ? 15 : (quality < 0 ? -1 : quality), allocator);
    return r;
}

KemAudioResampler* KemAudioResamplerConstructPrimed(KemAudioResampler* r, uint32_t inputRate, uint32_t outputRate,
                                                    uint32_t bytesPerSample, int32_t channels,
                                                    KemAllocator* allocator)
{
    if (!KemAudioResamplerConstruct(r, allocator))
        return nullptr;
    if (inputRate == 0 || outputRate == 0)
        return nullptr;
    const uint32_t inBytes = 32768;
    const uint64_t outBytes64 = ((uint64_t)outputRate * 8192 / inputRate) * 4 + 32;
    // Zero width or channel counts are replaced only to keep the divisions defined;
    // KemAudioResamplerProcess still rejects them, and the failure path below releases everything.
    const uint32_t frames = inBytes / (bytesPerSample ? bytesPerSample : 1) / (channels > 0 ? (uint32_t)channels : 1);
    // The output area must hold every frame of the run, whatever the width and channels.
    const uint64_t need = ((uint64_t)frames * outputRate / inputRate + 2) * bytesPerSample * (uint32_t)(channels > 0 ? channels : 1);
    const uint64_t outBytes = outBytes64 > need ? outBytes64 : need;
    bool ok = outBytes <= allocator->maxSize && frames >= 1;
    void* in = ok ? KemAllocatorAllocate(allocator, inBytes) : nullptr;
    void* out = in ? KemAllocatorAllocate(allocator, (uint32_t)outBytes) : nullptr;
    ok = out != nullptr;
    if (ok)
    {
        memset(in, 0, inBytes);
        uint32_t written = 0;
        ok = KemAudioResamplerProcess(r, in, inputRate, out, outputRate, &written, frames > 1024 ? 1024 : frames,
                                      bytesPerSample, channels);
    }
    if (out)
        KemAllocatorDeallocate(allocator, out, (uint32_t)outBytes);
    if (in)
        KemAllocatorDeallocate(allocator, in, inBytes);
    if (!ok)
    {
        KemAudioResamplerDestruct(r);
        return nullptr;
    }
    return r;
}

KemAudioResampler* KemAudioResamplerConstructCopy(KemAudioResampler* r, const KemAudioResampler* source)
{
    if (!r || !source)
        return nullptr;
    InitFields(r, source->quality, source->allocator);
    CopyState(r, source);
    return r;
}

KemAudioResampler* KemAudioResamplerAssign(KemAudioResampler* r, const KemAudioResampler* source)
{
    if (!r || !source || r == source)
        return r;
    // A cache has to go back to the allocator it came from, so it is released before the pointer
    // changes. With the same allocator it stays until Configure replaces it.
    if (r->allocator != source->allocator)
    {
        ReleaseCache(r);
        r->allocator = source->allocator;
    }
    CopyState(r, source);
    return r;
}

void KemAudioResamplerDestruct(KemAudioResampler* r)
{
    if (r)
        ReleaseCache(r);
}

bool KemAudioResamplerProcess(KemAudioResampler* r, const void* input, uint32_t inputRate, void* output,
                              uint32_t outputRate, uint32_t* outputBytes, uint32_t frames, uint32_t bytesPerSample,
                              int32_t channels)
{
    if (outputBytes)
        *outputBytes = 0;
    if (!r || !outputBytes || inputRate == 0 || outputRate == 0 || (frames && (!input || !output)))
        return false;
    uint32_t in = inputRate;
    uint32_t out = outputRate;
    KemAudioResamplerReduceRates(&in, &out);
    if (!r->initialised && !SetUp(r, in, out, channels))
        return false;
    // The channel count is fixed by the first successful set-up, even if that same call then fails
    // here because of its sample width.
    if (channels != r->channels || (bytesPerSample != 2 && bytesPerSample != 4))
        return false;
    if ((in != r->inputRate || out != r->outputRate) && Configure(r, in, out) < 0)
        return false;
    uint32_t produced;
    if (in == out)
        produced = Delay(r, input, output, frames, bytesPerSample);
    else if (bytesPerSample == 2)
        produced = Convert16(r, static_cast<const int16_t*>(input), static_cast<int16_t*>(output), frames);
    else
        produced = Convert32(r, static_cast<const int32_t*>(input), static_cast<int32_t*>(output), frames);
    *outputBytes = bytesPerSample * produced * (uint32_t)channels;
    return true;
}

int32_t KemAudioResamplerSetDefaultQuality(int32_t quality)
{
    if (quality >= 0 && quality <= 15)
    {
        g_defaultQuality.store(quality);
        return quality;
    }
    return g_defaultQuality.load();
}

int32_t KemAudioResamplerGetDefaultQuality()
{
    return g_defaultQuality.load();
}

int32_t KemAudioResamplerGetQuality(const KemAudioResampler* r)
{
    return r ? r->quality : -1;
}

namespace
{
// round(10^(k / 10)), k = 0 .. 92.
struct DecibelSteps
{
    int64_t v[93];
    DecibelSteps()
    {
        for (int k = 0; k < 93; ++k)
        {
            v[k] = (int64_t)(std::pow(10.0, k / 10.0) + 0.5);
        }
    }
};
} // namespace

int32_t KemAudioEnergyToDecibels(int32_t e)
{
    static const DecibelSteps steps;
    if (e <= 0)
        return -96;
    int lo = 0; // steps.v[lo] <= e always (v[0] = 1)
    // The search stops at entry 91, so the result never exceeds -5. A full-scale mean square of
    // 2^30 lies between entries 90 and 91 and gives -6.
    int hi = 91;
    while (lo < hi)
    {
        // The midpoint rounds up because lo = mid must make progress; rounding down would loop
        // forever once hi is lo + 1.
        const int mid = (lo + hi + 1) / 2;
        if (steps.v[mid] <= e)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo - 96;
}

KEM_KERNEL_NO_COVERAGE int32_t KemAudioCalculateEnergy(const int16_t* samples, uint32_t count, uint32_t channels,
                                                        bool decibels)
{
    int32_t best = 0;
    if (samples && channels > 0 && count >= channels)
    {
        // Samples of an incomplete last frame are ignored: 5 stereo samples count as 2 frames.
        const uint32_t frames = count / channels;
        for (uint32_t c = 0; c < channels; ++c)
        {
            int64_t sum = 0;
            for (uint32_t f = 0; f < frames; ++f)
            {
                const int32_t s = samples[(size_t)f * channels + c];
                sum += (int64_t)s * s;
            }
            // Each square is at most 2^30, so the sum of any 32-bit count fits in 64 bits and the
            // mean fits in int32_t.
            const int32_t mean = (int32_t)(uint32_t)(uint64_t)(sum / frames);
            if (mean > best)
                best = mean;
        }
    }
    return decibels ? KemAudioEnergyToDecibels(best) : best;
}

bool KemSincTableInitialize()
{
    // The table lives with the scaler and is built there under its one guard.
    (void)KemVideoScalerKernelAt(0);
    return true;
}
