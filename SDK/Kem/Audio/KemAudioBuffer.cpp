/*
 * Buffers 16-bit audio between a producer that delivers timed frames and a consumer that reads at
 * its own pace, evening out irregular arrival. KemAudioBufferAddFrame measures arrival jitter and
 * loudness, derives level thresholds from them, and decides whether the frame is stored as is,
 * shortened, lengthened or dropped; the samples are then converted to the buffer's format and
 * appended to a byte ring. KemAudioBufferGetSamples holds reads back until enough is stored, then
 * drains the ring. Both sides share the level, the ring positions and the charging flags under one
 * lock. The delay trackers supply the windowed extremes and mean behind the thresholds.
 */
#include "Audio/KemAudioBuffer.h"

#include <climits>
#include <cstring>

#include "Os/KemLog.h"

KEM_LOG_CATEGORY(KemAudioBufferGetLogCategory, "KemAudioBuffer", "Audio Buffer logging")

#define AB_LOG(level, ...) KEM_LOG(level, KemAudioBufferGetLogCategory(), __VA_ARGS__)

namespace
{
constexpr KemTime kMs = KEM_TIME_NS_PER_MS;
// Marks windowStart and outlierMean as not yet set; zero cannot do that because it is a legitimate
// time or measurement.
constexpr int64_t kUnset = INT64_MAX;

// Holds the buffer's lock for a scope. The helpers in this namespace take no lock themselves, so
// the public functions create a Locked before calling those that touch shared state.
class Locked
{
  public:
    explicit Locked(KemAudioBuffer* b) : b_(b) { KemMutexLock(&b_->lock); }
    ~Locked() { KemMutexUnlock(&b_->lock); }

  private:
    KemAudioBuffer* b_;
};

// Turns a null C string into an empty one so the result can go straight to a %s in the log calls.
const char* NameOf(const KemAudioBuffer* b)
{
    const char* n = KemStringGetCStr(&b->name);
    return n ? n : "";
}

KemTime Now(const KemAudioBuffer* b)
{
    return KemClockNow(&b->clock);
}

uint8_t* RingBytes(KemAudioBuffer* b)
{
    return b->ring.data;
}

// Converts the level from bytes to nanoseconds. The base is stored apart from stats.buf because
// KemAudioBufferGetStats adds elapsed time to it; adding to stats.buf itself would accumulate with
// repeated calls.
void SetStatsBuf(KemAudioBuffer* b)
{
    b->statsBufBase = b->bytesPerMs ? (KemTime)b->level * kMs / b->bytesPerMs : 0;
    b->stats.buf = b->statsBufBase;
}

// destination[i] = (b[i] x (F - k) + a[i] x k) / F with k the sampling instant of i.
void Crossfade(const int16_t* a, const int16_t* bSamples, int16_t* destination, uint32_t count, uint32_t channels)
{
    // The weight changes per sampling instant, not per sample, so all channels of one instant are
    // mixed alike. The result starts as pure bSamples and ends close to a. The destination may be
    // the same memory as a, since each element is read before it is overwritten.
    const int32_t frames = (int32_t)(count / channels);
    if (frames == 0)
        return;
    for (uint32_t i = 0; i < count; ++i)
    {
        const int32_t k = (int32_t)(i / channels);
        destination[i] = (int16_t)((bSamples[i] * (frames - k) + a[i] * k) / frames);
    }
}

// Byte offset of the j-th of the last count stored samples (the tail ends at the write position,
// continuing before the end mark when the writer has wrapped).
uint32_t TailOffset(const KemAudioBuffer* b, uint32_t count, uint32_t j)
{
    // With writePosition 4, endMark 100 and count 6, sample 0 lies 12 bytes back at -8, which maps
    // to 92, just before the end mark. Sample 4 lies 4 bytes back, at offset 0.
    const int64_t back = (int64_t)(count - j) * 2;
    int64_t off = (int64_t)b->writePosition - back;
    if (off < 0)
        off += b->endMark;
    return (uint32_t)off;
}

// Fades the newest stored samples into source in place, without changing the level or positions.
// With 10 instants, instant 0 keeps the stored value and instant 5 is an even mix of both.
bool BlendEndOfBuffer(KemAudioBuffer* b, const int16_t* source, uint32_t count)
{
    // Fewer unread bytes than requested would mean mixing into audio that has already been read,
    // so nothing is touched and the caller is told.
    if (b->level < count * 2)
        return false;
    const int32_t frames = (int32_t)(count / b->channels);
    if (frames == 0)
        return true;
    for (uint32_t j = 0; j < count; ++j)
    {
        int16_t* stored = reinterpret_cast<int16_t*>(RingBytes(b) + TailOffset(b, count, j));
        const int32_t k = (int32_t)(j / b->channels);
        *stored = (int16_t)((source[j] * k + *stored * (frames - k)) / frames);
    }
    return true;
}

void NoteDropped(KemAudioBuffer* b, uint32_t samples)
{
    // samplesPerMs already includes the channels: 960 dropped samples of 48000 Hz stereo are 960 /
    // 96 = 10 ms.
    b->stats.over += (KemTime)samples * kMs / b->samplesPerMs;
    const KemTime now = Now(b);
    // Drops come frame after frame while the ring is full, so the warning appears at most once a
    // second; the over statistic still counts each one.
    if (b->lastFullWarning == 0 || now - b->lastFullWarning >= KEM_TIME_NS_PER_S)
    {
        b->lastFullWarning = now;
        AB_LOG(KemLogLevelWarning, "Buffer %s is full: %u samples dropped", NameOf(b), samples);
    }
}

// Appends n samples to the ring, or returns false if there is no room. With blend set, the first
// tenth is mixed into the stored tail instead of being appended: for n = 960, 96 samples are
// blended and 864 appended, so the level grows by 1728 bytes. The fade-in case edits p itself,
// which is why WriteSamples passes scratch memory.
bool RingWrite(KemAudioBuffer* b, int16_t* p, uint32_t n, bool blend)
{
    uint32_t d = 0;
    if (blend)
    {
        d = n * 10 / 100;
        if (b->level == 0)
        {
            // Fade in from silence.
            const int32_t frames = (int32_t)(d / b->channels);
            for (uint32_t i = 0; frames > 0 && i < d; ++i)
                p[i] = (int16_t)(p[i] * (int32_t)(i / b->channels) / frames);
            // The faded samples are still new audio, so with d back at zero the whole frame is
            // appended.
            d = 0;
        }
        else if (!BlendEndOfBuffer(b, p, d))
        {
            // The tail was too short to blend with, so the frame is appended whole and unblended.
            d = 0;
        }
    }
    const uint32_t bytes = (n - d) * 2;
    if (bytes == 0)
    {
        b->blendedSamples += d;
        return true;
    }
    // The writer has wrapped and is behind the reader. It must stay strictly behind: if a write
    // could fill the gap exactly, the positions would be equal, the next call would take the other
    // branch, and unread audio would be overwritten.
    if (b->writePosition < b->readPosition)
    {
        if (b->readPosition - b->writePosition <= bytes)
            return false;
    }
    else if (b->capacity - b->writePosition < bytes)
    {
        // A write is never split across the end of the ring; it moves to the start as one block,
        // if that leaves it strictly below the reader. With capacity 192000, writePosition 191000
        // and 1920 bytes to store, the last 1000 bytes stay unused, provided readPosition is above
        // 1920.
        if (b->readPosition <= bytes)
            return false;
        // Tells the reader where valid data stops, so that it skips the unused bytes before the
        // capacity.
        b->endMark = b->writePosition;
        b->writePosition = 0;
    }
    memcpy(RingBytes(b) + b->writePosition, p + d, bytes);
    b->writePosition += bytes;
    b->level += bytes;
    b->blendedSamples += d;
    return true;
}

bool RingRead(KemAudioBuffer* b, int16_t* destination, uint32_t count)
{
    // Clearing first means a short read is padded with silence: if 960 samples are wanted and 600
    // are stored, the last 360 are zero and the call still returns true.
    memset(destination, 0, (size_t)count * 2);
    if (b->level == 0)
        return false;
    uint32_t wanted = count * 2;
    if (wanted > b->level)
        wanted = b->level;
    b->level -= wanted;
    uint8_t* out = reinterpret_cast<uint8_t*>(destination);
    while (wanted > 0)
    {
        // Tested before each copy rather than after it, so the reader can rest on the end mark
        // between calls and wrap only when more data is wanted.
        if (b->readPosition >= b->endMark)
        {
            b->readPosition = 0;
            // Once the reader has wrapped, the earlier end mark no longer applies and data may
            // again run up to the capacity.
            b->endMark = b->capacity;
        }
        uint32_t run = b->endMark - b->readPosition;
        if (run > wanted)
            run = wanted;
        memcpy(out, RingBytes(b) + b->readPosition, run);
        out += run;
        b->readPosition += run;
        wanted -= run;
    }
    return true;
}

// Writes with the buffer's format after channel conversion and resampling. False when the
// audio could not be converted.
bool WriteSamples(KemAudioBuffer* b, const int16_t* samples, uint32_t n, uint32_t sampleNumber, uint32_t rate,
                  uint32_t channels, int32_t skew, bool blend)
{
    // Sample numbers count sampling instants, so the gap is compared with instants too.
    const uint32_t gap = sampleNumber - b->lastSampleNumber;
    // Counted before any conversion, because sample numbers are in the incoming rate. With
    // 480-instant frames at 48000 Hz, a step of 960 since the last frame means 480 instants, or 10
    // ms, are missing, and blending smooths the join.
    const uint32_t instants = n / channels;
    if (gap > instants)
    {
        AB_LOG(KemLogLevelDebug, "Missing %d ms for %s", (int)((uint64_t)(gap - instants) * 1000 / rate), NameOf(b));
        blend = true;
    }
    int16_t* p;
    if (channels != b->channels)
    {
        const uint64_t outCount = (uint64_t)instants * b->channels;
        if (outCount * 2 > b->conversionScratch.length)
        {
            AB_LOG(KemLogLevelWarning, "Frame of %u samples is too long for %s", n, NameOf(b));
            return false;
        }
        p = reinterpret_cast<int16_t*>(b->conversionScratch.data);
        // Channels with no source stay silent. Mono is copied to the second channel as well, while
        // surplus source channels are dropped, so stereo into a mono buffer keeps the first
        // channel only.
        memset(p, 0, outCount * 2);
        for (uint32_t f = 0; f < instants; ++f)
            for (uint32_t j = 0; j < b->channels; ++j)
            {
                if (j < channels)
                    p[f * b->channels + j] = samples[f * channels + j];
                else if (j == 1)
                    p[f * b->channels + j] = samples[f * channels];
            }
        n = (uint32_t)outCount;
    }
    else
    {
        // A copy, since shrinking and fading work in place and the caller's samples are its own.
        n = instants * channels;
        if ((uint64_t)n * 2 > b->conversionScratch.length)
        {
            AB_LOG(KemLogLevelWarning, "Frame of %u samples is too long for %s", n, NameOf(b));
            return false;
        }
        p = reinterpret_cast<int16_t*>(b->conversionScratch.data);
        memcpy(p, samples, (size_t)n * 2);
    }
    if (rate != b->samplingRate)
    {
        // The scratch holds one second at the buffer's rate; refuse what would not fit it.
        const uint64_t frames = n / b->channels;
        // The two extra instants leave room for rounding: 441 instants from 44100 to 48000 Hz give
        // 480, and 482 must fit.
        const uint64_t due = frames * b->samplingRate / rate + 2;
        uint32_t bytes = 0;
        if (due * b->channels * 2 > b->resampleScratch.length ||
            !KemAudioResamplerProcess(&b->resampler, p, rate, b->resampleScratch.data, b->samplingRate, &bytes,
                                      (uint32_t)frames, 2, (int32_t)b->channels))
        {
            AB_LOG(KemLogLevelWarning, "Unable to resample captured audio for %s", NameOf(b));
            return false;
        }
        p = reinterpret_cast<int16_t*>(b->resampleScratch.data);
        n = bytes / 2;
    }
    bool written = true;
    if (skew == 0)
    {
        written = RingWrite(b, p, n, blend);
        if (!written)
            NoteDropped(b, n);
    }
    else if (skew < 0)
    {
        // Shortens the frame by overlapping its first two stretches of h samples. For n = 960 and
        // skew -20, h is 192: samples 0 to 191 fade into samples 192 to 383, the rest follows
        // unchanged, and 768 samples are stored. This needs 2h <= n, which holds for a skew of at
        // least -50.
        const uint32_t h = n * (uint32_t)(-skew) / 100;
        Crossfade(p + h, p, p + h, h, b->channels);
        written = RingWrite(b, p + h, n - h, blend);
        if (written)
            b->shrunkSamples += h;
        else
            NoteDropped(b, n);
    }
    else
    {
        // Lengthens the frame by playing its last h samples twice. For n = 960 and skew 10, h is
        // 96: the stored tail 864 to 959 is faded towards 768 to 863, the audio that naturally
        // precedes 864, and then 864 to 959 is appended again, making 1056 samples.
        const uint32_t h = n * (uint32_t)skew / 100;
        if (!RingWrite(b, p, n, blend))
        {
            // A full ring counts as a drop, not a failure, so the result is still true; false is
            // kept for audio that could not be converted.
            NoteDropped(b, n);
            return true;
        }
        if (n >= 2 * h)
            BlendEndOfBuffer(b, p + n - 2 * h, h);
        if (RingWrite(b, p + n - h, h, false))
            b->stretchedSamples += h;
    }
    return true;
}

bool AddSamplesLocked(KemAudioBuffer* b, const int16_t* samples, uint32_t n, uint32_t rate, uint32_t channels,
                      uint32_t sampleNumber, int32_t skew, bool blend)
{
    // Samples per millisecond of the incoming format, rounded down, so 44100 Hz mono gives 44.
    // Input with fewer than 1000 samples per second gives 0 and is refused, which also protects
    // the division by s below.
    const uint32_t s = (uint32_t)((uint64_t)rate * channels / 1000);
    if (s == 0 || rate == 0 || channels == 0 || b->bitsPerSample == 0 || n == 0 || !samples)
    {
        AB_LOG(KemLogLevelWarning,
               "Samples per ms is %u, sampple rate is %u, channel # is %u, bits per sample is %u, sample # is %u", s,
               rate, channels, b->bitsPerSample, n);
        return false;
    }
    // Late frames are dropped but still reported as accepted. A repeated number is not smaller, so
    // it is stored.
    if (sampleNumber < b->lastSampleNumber)
    {
        AB_LOG(KemLogLevelInfo, "Receiving out of order frame for %s sample number %u", NameOf(b), sampleNumber);
    }
    else if (b->discharging)
    {
        b->stats.over += (KemTime)n * kMs / s;
        AB_LOG(KemLogLevelDebug, "Discharging %s: buf: %llu ms max: %llu ms total: %llu sd: %ld", NameOf(b),
               (unsigned long long)(b->stats.buf / kMs), (unsigned long long)(b->stats.max / kMs),
               (unsigned long long)(b->stats.over / kMs), (long)b->speechRun);
    }
    else
    {
        if (skew != 0)
            AB_LOG(KemLogLevelDebug, "Skew %d%% for %s buf: %lld ms high: %lld ms low: %lld ms sd: %ld", skew,
                   NameOf(b), (long long)(b->stats.buf / kMs), (long long)(b->stats.highest / kMs),
                   (long long)(b->stats.lowest / kMs), (long)b->speechRun);
        WriteSamples(b, samples, n, sampleNumber, rate, channels, skew, blend);
        b->samplesAdded += n;
    }
    // Updated even for a late or dropped frame. If a sender restarts its numbering, say from 48000
    // to 0, only that one frame is lost, because the next is compared with 0.
    b->lastSampleNumber = sampleNumber;
    return true;
}

// Updates the noise floor, the speech run and the jitter, and moves the thresholds when the target
// delay changes. It must run before SkewDecision, which relies on speechRun and those thresholds.
KemTime CalculateDelays(KemAudioBuffer* b, const KemMediaFrame* frame, const KemAudioPcmBuffer* pcm)
{
    const KemTime now = Now(b);
    const int64_t loudness = KemAudioCalculateEnergy(KemAudioPcmBufferGetSamples(pcm), pcm->sampleCount,
                                                     pcm->channels, true);
    KemAudioDelayTrackerUpdate(&b->noiseTracker, now, loudness);
    b->noiseLevel = KemAudioDelayTrackerGetMinimum(&b->noiseTracker);
    // Counts consecutive frames that exceed the noise floor by more than speechMargin. A single
    // quieter frame ends the run and lets SkewDecision alter the audio again.
    if (loudness > b->noiseLevel + b->speechMargin)
        ++b->speechRun;
    else
        b->speechRun = 0;
    KemTime d = 0;
    if (b->previousArrivalTime == 0)
    {
        // There is no earlier frame to compare with, so the first one only opens the tracker's
        // window with zero jitter.
        KemAudioDelayTrackerUpdate(&b->jitterTracker, now, 0);
    }
    else
    {
        // Media times come from the sender: the difference is formed without overflow and
        // anything beyond the 64-bit range is simply an unusual delay.
        __int128 wide = ((__int128)frame->time1 - b->previousFrameTime) - ((__int128)now - b->previousArrivalTime);
        if (wide < 0)
            wide = -wide;
        // Jitter is how far arrival spacing differs from media spacing: frames 20 ms apart in
        // media time that arrive 35 ms apart give 15 ms. Early and late count alike.
        d = wide > (__int128)INT64_MAX ? INT64_MAX : (KemTime)wide;
        // A pause or a jump in the sender's clock would otherwise dominate the maximum for a whole
        // window, so it is kept out of the tracker.
        if (d >= b->unusualDelay)
            AB_LOG(KemLogLevelWarning, "Unusual delay detected on input: %lld ms, ignoring", (long long)(d / kMs));
        else
            KemAudioDelayTrackerUpdate(&b->jitterTracker, now, d);
        KemTime j = KemAudioDelayTrackerGetMaximum(&b->jitterTracker);
        j = j < b->minimumDelay ? b->minimumDelay : (j > b->maximumDelay ? b->maximumDelay : j);
        KemTime v = KemAudioDelayTrackerGetMean(&b->jitterTracker);
        const KemTime vMax = b->maximumDelay / 4;
        v = v < b->minimumDelay ? b->minimumDelay : (v > vMax ? vMax : v);
        // Thresholds move only when the clamped peak changes; a change in the mean alone waits
        // until then. Since targetDelay is zero after a reset and the default minimum is 20 ms,
        // the second frame sets them for the first time.
        if (j != b->targetDelay)
        {
            AB_LOG(KemLogLevelInfo, "Readjust %s delay: old %lld ms new %lld ms jitter: %lld ms noise: %llddBFS sd: %ld",
                   NameOf(b), (long long)(b->targetDelay / kMs), (long long)(j / kMs), (long long)(v / kMs),
                   (long long)b->noiseLevel, (long)b->speechRun);
            AB_LOG(KemLogLevelInfo, "Stats %s: buf: %llu ms over: %llu ms under: %llu ms total: %llu ms", NameOf(b),
                   (unsigned long long)(b->stats.buf / kMs), (unsigned long long)(b->stats.over / kMs),
                   (unsigned long long)(b->stats.under / kMs), (unsigned long long)(b->stats.total / kMs));
            b->targetDelay = j;
            // With a peak of 40 ms and a mean of 20 ms, the thresholds become 40, 50, 110, 120 and
            // 160 ms. The stats hold them as times; the fields on b hold them in bytes for
            // comparison with the level.
            b->stats.lowest = j;
            b->stats.low = j + v / 2;
            b->stats.high = b->stats.low + 3 * v;
            b->stats.highest = b->stats.high + v / 2;
            b->stats.max = b->stats.highest + 2 * v;
            b->lowest = (uint32_t)(b->bytesPerMs * b->stats.lowest / kMs);
            b->low = (uint32_t)(b->bytesPerMs * b->stats.low / kMs);
            b->high = (uint32_t)(b->bytesPerMs * b->stats.high / kMs);
            b->highest = (uint32_t)(b->bytesPerMs * b->stats.highest / kMs);
            b->max = (uint32_t)(b->bytesPerMs * b->stats.max / kMs);
            AB_LOG(KemLogLevelInfo,
                   "New thresholds %s: buf: %llu ms lowest: %llu ms low: %llu ms high: %llu ms highest: %llu ms max: "
                   "%llu ms",
                   NameOf(b), (unsigned long long)(b->stats.buf / kMs), (unsigned long long)(b->stats.lowest / kMs),
                   (unsigned long long)(b->stats.low / kMs), (unsigned long long)(b->stats.high / kMs),
                   (unsigned long long)(b->stats.highest / kMs), (unsigned long long)(b->stats.max / kMs));
        }
    }
    b->previousFrameTime = frame->time1;
    b->previousArrivalTime = now;
    SetStatsBuf(b);
    return d;
}

// Picks the percentage by which to shorten (negative) or lengthen (positive) the next frame, from
// the level before it is added. Changes are limited to quiet passages. With the thresholds from
// ResetLocked, 85 ms stored gives -10, 95 ms gives -20, 60 ms gives 0, and 100 ms or more starts
// dropping whole frames.
int32_t SkewDecision(KemAudioBuffer* b)
{
    b->discharging = false;
    const uint32_t level = b->level;
    if (b->speechRun == 0)
    {
        if (level >= b->max)
        {
            b->discharging = true;
            return 0;
        }
        if (level >= b->highest)
            return -20;
        if (level >= b->high)
            return -10;
        if (level > b->low)
            return 0;
        if (level > b->lowest)
            return 20;
        return 10;
    }
    // Speech normally passes untouched, but after more than 250 loud frames in a row a level at
    // the maximum is discharged anyway, so that constant noise or long speech cannot keep the
    // delay high.
    if (b->speechRun > 250 && level >= b->max)
        b->discharging = true;
    return 0;
}

// Empties the ring and restores starting thresholds and settings. It also turns adaptive mode on
// and puts the delay limits back to 20 and 400 ms, so callers with other settings must apply them
// again. The delay trackers, statistics and names are left alone.
void ResetLocked(KemAudioBuffer* b)
{
    const uint32_t bpm = b->bytesPerMs;
    b->lowest = 40 * bpm;
    b->low = 50 * bpm;
    b->high = 80 * bpm;
    b->highest = 90 * bpm;
    b->max = 100 * bpm;
    b->level = 0;
    b->charging = true;
    b->discharging = false;
    b->adaptive = true;
    b->lastSampleNumber = 0;
    b->previousFrameTime = 0;
    b->previousArrivalTime = 0;
    b->lastReadTime = 0;
    b->chargeState = true;
    b->dataRead = false;
    b->targetDelay = 0;
    b->minimumDelay = 20 * kMs;
    b->maximumDelay = 400 * kMs;
    b->unusualDelay = KEM_TIME_NS_PER_S;
    b->noiseLevel = 0;
    b->speechMargin = 5;
    b->speechRun = 0;
    b->samplesAdded = 0;
    b->samplesRead = 0;
    b->readPosition = 0;
    b->writePosition = 0;
    b->endMark = b->capacity;
    b->userWord = 0;
    b->stretchedSamples = 0;
    b->shrunkSamples = 0;
    b->blendedSamples = 0;
}

KemTime MonotonicNow(void*)
{
    return KemClockNow(KemClockGetMonotonic());
}
} // namespace

void KemAudioDelayTrackerConstruct(KemAudioDelayTracker* t, KemTime window, KemAllocator* allocator)
{
    memset(t, 0, sizeof(*t));
    t->allocator = allocator;
    t->window = window;
    t->windowStart = kUnset;
    t->outlierMean = kUnset;
}

// Feeds one measurement into the current window and rotates the windows when the time has come.
// The first value only sets the extremes and leaves the mean at zero.
void KemAudioDelayTrackerUpdate(KemAudioDelayTracker* t, KemTime now, int64_t x)
{
    if (t->windowStart == kUnset)
    {
        t->maximum = t->minimum = x;
        t->windowStart = now;
    }
    else
    {
        t->mean += (x - t->mean) / 16;
        int64_t used = x;
        // The mean already includes x here: a mean of 10 and an x of 100 give 15, and 100 is above
        // 45, so x is an outlier. The first three in a window are replaced by the current maximum
        // and cannot raise it; from the fourth on, their running average counts, so a lasting
        // change still gets through.
        if (x > 3 * t->mean)
        {
            t->outlierMean = t->outlierMean == kUnset ? x : t->outlierMean + (x - t->outlierMean) / 16;
            ++t->outliers;
            used = t->outliers > 3 ? t->outlierMean : t->maximum;
        }
        if (used > t->maximum)
            t->maximum = used;
        if (used < t->minimum)
            t->minimum = used;
    }
    const KemTime elapsed = now - t->windowStart;
    // After a silence of more than two windows only the start time moves and the extremes are
    // kept.
    if (elapsed > 2 * t->window)
    {
        t->windowStart = now;
    }
    else if (elapsed > t->window)
    {
        // The finished window stays available to the getters, so a peak is remembered for at least
        // one more full window instead of vanishing at the rotation.
        t->previousMaximum = t->maximum;
        t->previousMinimum = t->minimum;
        t->maximum = 0;
        t->minimum = INT64_MAX;
        t->windowStart = now;
        t->outliers = 0;
        t->outlierMean = kUnset;
    }
}

int64_t KemAudioDelayTrackerGetMinimum(const KemAudioDelayTracker* t)
{
    return t->minimum < t->previousMinimum ? t->minimum : t->previousMinimum;
}

int64_t KemAudioDelayTrackerGetMaximum(const KemAudioDelayTracker* t)
{
    return t->maximum > t->previousMaximum ? t->maximum : t->previousMaximum;
}

int64_t KemAudioDelayTrackerGetMean(const KemAudioDelayTracker* t)
{
    return t->mean;
}

KemAudioBufferStats* KemAudioBufferStatsConstruct(KemAudioBufferStats* stats, KemAllocator* allocator)
{
    if (!stats)
        return nullptr;
    memset(stats, 0, sizeof(*stats));
    KemStringConstructDefault(&stats->name, allocator);
    return stats;
}

KemAudioBufferStats* KemAudioBufferStatsConstructCopy(KemAudioBufferStats* stats, const KemAudioBufferStats* source)
{
    if (!stats || !source)
        return nullptr;
    *stats = *source;
    // The struct copy above left both names sharing one string, so this gives the copy its own. On
    // failure the struct is cleared, so that a later destruct cannot release the source's string.
    if (!KemStringConstructCopy(&stats->name, &source->name))
    {
        memset(stats, 0, sizeof(*stats));
        return nullptr;
    }
    return stats;
}

KemAudioBufferStats* KemAudioBufferStatsAssign(KemAudioBufferStats* stats, const KemAudioBufferStats* source)
{
    if (!stats || !source || stats == source)
        return stats;
    // The name goes first because it is the step that can fail, leaving the numbers unchanged. The
    // string is then saved and put back around the struct copy, which would otherwise overwrite it
    // with the source's.
    if (!KemStringAssign(&stats->name, &source->name))
        return nullptr;
    KemString name = stats->name;
    *stats = *source;
    stats->name = name;
    return stats;
}

bool KemAudioBufferStatsEqual(const KemAudioBufferStats* a, const KemAudioBufferStats* b)
{
    const char* na = KemStringGetCStr(&a->name);
    const char* nb = KemStringGetCStr(&b->name);
    return strcmp(na ? na : "", nb ? nb : "") == 0 && a->buf == b->buf && a->lowest == b->lowest &&
           a->low == b->low && a->high == b->high && a->highest == b->highest && a->max == b->max &&
           a->total == b->total && a->under == b->under && a->over == b->over;
}

void KemAudioBufferStatsDestruct(KemAudioBufferStats* stats)
{
    if (!stats)
        return;
    KemStringDestruct(&stats->name);
    memset(stats, 0, sizeof(*stats));
}

KemAudioBuffer* KemAudioBufferConstruct(KemAudioBuffer* b, uint32_t rate, uint32_t bits, uint32_t channels,
                                        KemAllocator* allocator)
{
    if (!b)
        return nullptr;
    // Cleared before the arguments are checked, so a refused buffer has a null allocator and
    // KemAudioBufferDestruct ignores it.
    memset(b, 0, sizeof(*b));
    // Only 16-bit samples are converted and stored; the resampler takes up to 8 channels.
    if (!allocator || bits != 16 || channels < 1 || channels > 8 || rate == 0)
        return nullptr;
    b->allocator = allocator;
    KemClockConstruct(&b->clock, MonotonicNow, nullptr);
    b->samplingRate = rate;
    b->bitsPerSample = bits;
    b->channels = channels;
    // Both per-millisecond figures round down: 44100 Hz mono gives 44 samples and 88 bytes, and so
    // a ring of 176000 bytes for about two seconds. Below 1000 samples per second they are zero;
    // construction still succeeds without storage, and adding or reading is refused.
    b->samplesPerMs = (uint32_t)((uint64_t)rate * channels / 1000);
    b->bytesPerMs = bits / 8 * b->samplesPerMs;
    b->noiseWindow = 10 * KEM_TIME_NS_PER_S;
    b->jitterWindow = 60 * KEM_TIME_NS_PER_S;
    b->readWindow = 120 * KEM_TIME_NS_PER_S;
    b->capacity = b->bytesPerMs * 2000;
    const uint32_t second = b->bytesPerMs * 1000;
    KemStringConstructDefault(&b->name, allocator);
    KemStringConstructDefault(&b->stats.name, allocator);
    // Empty blocks first, so that the failure path can destruct all three whichever allocation
    // failed.
    KemDataBufferConstruct(&b->ring, 0, allocator);
    KemDataBufferConstruct(&b->conversionScratch, 0, allocator);
    KemDataBufferConstruct(&b->resampleScratch, 0, allocator);
    KemAudioResamplerConstruct(&b->resampler, allocator);
    bool ok = true;
    if (b->capacity > 0)
        ok = KemDataBufferConstruct(&b->ring, b->capacity, allocator) != nullptr &&
             KemDataBufferConstruct(&b->conversionScratch, second, allocator) != nullptr &&
             KemDataBufferConstruct(&b->resampleScratch, second, allocator) != nullptr;
    if (!ok)
    {
        KemDataBufferDestruct(&b->ring);
        KemDataBufferDestruct(&b->conversionScratch);
        KemDataBufferDestruct(&b->resampleScratch);
        KemAudioResamplerDestruct(&b->resampler);
        KemStringDestruct(&b->name);
        KemStringDestruct(&b->stats.name);
        memset(b, 0, sizeof(*b));
        return nullptr;
    }
    // WriteSamples takes these lengths as the limit for a converted frame, so they must cover the
    // full allocation.
    KemDataBufferSetLength(&b->conversionScratch, second);
    KemDataBufferSetLength(&b->resampleScratch, second);
    KemAudioDelayTrackerConstruct(&b->noiseTracker, b->noiseWindow, allocator);
    KemAudioDelayTrackerConstruct(&b->jitterTracker, b->jitterWindow, allocator);
    KemAudioDelayTrackerConstruct(&b->readTracker, b->readWindow, allocator);
    KemMutexConstruct(&b->lock);
    ResetLocked(b);
    return b;
}

KemAudioBuffer* KemAudioBufferConstructCopy(KemAudioBuffer* b, KemAudioBuffer* source)
{
    if (!b || !source || b == source)
        return nullptr;
    if (!KemAudioBufferConstruct(b, source->samplingRate, source->bitsPerSample, source->channels,
                                 source->allocator))
        return nullptr;
    Locked l(source);
    // The struct copy below overwrites b with the source's pointers. The new blocks and names are
    // kept aside and put back, otherwise both buffers would own the same memory.
    KemAudioBuffer fresh = *b; // the new blocks, strings and lock
    KemString name = b->name, statsName = b->stats.name;
    *b = *source;
    KemMutexConstruct(&b->lock); // a fresh, unlocked lock of its own
    b->ring = fresh.ring;
    b->conversionScratch = fresh.conversionScratch;
    b->resampleScratch = fresh.resampleScratch;
    b->name = name;
    b->stats.name = statsName;
    KemAudioResamplerConstructCopy(&b->resampler, &source->resampler);
    // The whole ring is copied, not just the unread part, because the positions and end mark were
    // copied as they are.
    if (source->capacity)
        memcpy(b->ring.data, source->ring.data, source->capacity);
    if (!KemStringAssign(&b->name, &source->name) || !KemStringAssign(&b->stats.name, &source->stats.name))
    {
        KemMutexUnlock(&source->lock);
        KemAudioBufferDestruct(b);
        // Taken again because the Locked guard releases the source's lock on return.
        KemMutexLock(&source->lock);
        return nullptr;
    }
    return b;
}

KemAudioBuffer* KemAudioBufferAssign(KemAudioBuffer* b, KemAudioBuffer* source)
{
    if (!b || !source || b == source)
        return b;
    KemAudioBuffer copy;
    // The copy is built before b is torn down, so a failure leaves b as it was.
    if (!KemAudioBufferConstructCopy(&copy, source))
        return nullptr;
    // The blocks of the local copy then pass to b, which is why the copy itself is not destructed.
    // The lock of b is destroyed and rebuilt, so no other thread may use b during an assignment.
    KemAudioBufferDestruct(b);
    // The copy's lock is reinitialised in place rather than moved.
    KemMutexDestruct(&copy.lock);
    *b = copy;
    KemMutexConstruct(&b->lock);
    return b;
}

void KemAudioBufferDestruct(KemAudioBuffer* b)
{
    // The allocator doubles as the sign of a constructed buffer. The final clearing resets it, so
    // a second call does nothing.
    if (!b || !b->allocator)
        return;
    KemMutexLock(&b->lock);
    KemStringDestruct(&b->stats.name);
    KemDataBufferDestruct(&b->conversionScratch);
    KemDataBufferDestruct(&b->resampleScratch);
    KemAudioResamplerDestruct(&b->resampler);
    KemDataBufferDestruct(&b->ring);
    KemStringDestruct(&b->name);
    KemMutexUnlock(&b->lock);
    KemMutexDestruct(&b->lock);
    memset(b, 0, sizeof(*b));
}

// Stored arrival and read times are not converted, so the clock should be set before the first
// frame or read; otherwise the next interval is measured across two clocks.
void KemAudioBufferSetClock(KemAudioBuffer* b, const KemClock* clock)
{
    Locked l(b);
    b->clock = *clock;
}

bool KemAudioBufferReset(KemAudioBuffer* b)
{
    Locked l(b);
    ResetLocked(b);
    return true;
}

bool KemAudioBufferSetName(KemAudioBuffer* b, const char* name)
{
    Locked l(b);
    return KemStringAssignCStr(&b->name, name ? name : "") && KemStringAssignCStr(&b->stats.name, name ? name : "");
}

const char* KemAudioBufferGetName(KemAudioBuffer* b)
{
    Locked l(b);
    return NameOf(b);
}

void KemAudioBufferSetAdaptive(KemAudioBuffer* b, bool adaptive)
{
    Locked l(b);
    b->adaptive = adaptive;
}

// Takes effect when CalculateDelays next clamps the jitter, and the thresholds move only if that
// changes the target.
bool KemAudioBufferSetDelayLimits(KemAudioBuffer* b, KemTime minimum, KemTime maximum)
{
    Locked l(b);
    b->minimumDelay = minimum;
    b->maximumDelay = maximum;
    return true;
}

uint32_t KemAudioBufferGetSize(KemAudioBuffer* b)
{
    Locked l(b);
    return b->level;
}

uint32_t KemAudioBufferGetSizeInMilliseconds(KemAudioBuffer* b)
{
    Locked l(b);
    return b->bytesPerMs ? b->level / b->bytesPerMs : 0;
}

uint32_t KemAudioBufferGetTargetSizeInMilliseconds(KemAudioBuffer* b)
{
    Locked l(b);
    if (b->bytesPerMs == 0)
    {
        AB_LOG(KemLogLevelWarning, "Bytes per ms is 0");
        return 0;
    }
    // The middle of the range in which SkewDecision leaves frames alone: 50 and 80 ms after a
    // reset give 65 ms.
    return (b->low + (b->high - b->low) / 2) / b->bytesPerMs;
}

bool KemAudioBufferAddFrame(KemAudioBuffer* b, const KemMediaFrame* frame)
{
    const KemAudioPcmBuffer* pcm = KemMediaFrameGetPcmBuffer(frame);
    if (!b || !pcm)
        return false;
    // Turns nanoseconds into a sampling instant, so 1 s at 48000 Hz is 48000. The product needs
    // 128 bits, as 64 would overflow after about four days. The 32-bit result wraps after about 25
    // hours at that rate; the first frame after the wrap is taken as late, and the next is stored
    // again.
    const uint32_t sampleNumber = (uint32_t)((unsigned __int128)pcm->samplingRate * (uint64_t)frame->time1 / 1000000000u);
    Locked l(b);
    if (b->bytesPerMs == 0)
    {
        AB_LOG(KemLogLevelWarning, "Bytes per ms is 0");
        return false;
    }
    CalculateDelays(b, frame, pcm);
    int32_t skew = 0;
    bool blend = false;
    if (b->adaptive)
    {
        // Saved first because SkewDecision clears the flag. The first frame stored after a
        // discharge follows a hole in the audio, and one entering an empty buffer follows silence,
        // so both are blended in.
        const bool wasDischarging = b->discharging;
        skew = SkewDecision(b);
        blend = (wasDischarging && !b->discharging) || b->level == 0;
    }
    else
    {
        b->discharging = false;
    }
    return AddSamplesLocked(b, KemAudioPcmBufferGetSamples(pcm), pcm->sampleCount, pcm->samplingRate, pcm->channels,
                            sampleNumber, skew, blend);
}

// Adds samples with a skew and blend chosen by the caller, bypassing delay tracking and the level
// decision. A discharge begun by the last KemAudioBufferAddFrame still applies and drops them.
bool KemAudioBufferAddSamples(KemAudioBuffer* b, const int16_t* samples, uint32_t count, uint32_t rate,
                              uint32_t channels, uint32_t sampleNumber, int32_t skew, bool blend)
{
    if (!b)
        return false;
    Locked l(b);
    // This bound keeps the two overlapping parts of a skewed frame inside it: at 50, 960 samples
    // give two parts of 480.
    if (skew < -50 || skew > 50)
        return false; // a shrink or stretch of more than half a frame has no meaning
    return AddSamplesLocked(b, samples, count, rate, channels, sampleNumber, skew, blend);
}

bool KemAudioBufferGetSamples(KemAudioBuffer* b, int16_t* destination, uint32_t count)
{
    if (!b)
        return false;
    const KemTime now = Now(b);
    Locked l(b);
    if (b->samplingRate == 0 || b->channels == 0 || b->bytesPerMs == 0 || b->samplesPerMs == 0 || count == 0 ||
        !destination)
    {
        AB_LOG(KemLogLevelWarning,
               "Sample rate is %u, channel # is %u, bytes per ms is %u, samples per ms is %u, # of samples is %u",
               b->samplingRate, b->channels, b->bytesPerMs, b->samplesPerMs, count);
        return false;
    }
    // The count covers all channels: 960 samples of 48000 Hz stereo last 10 ms. The tracker gets
    // the deviation of the read interval from this length.
    const KemTime duration = (KemTime)count * KEM_TIME_NS_PER_S / ((KemTime)b->channels * b->samplingRate);
    if (b->lastReadTime != 0)
    {
        KemTime d = now - b->lastReadTime - duration;
        d = d < 0 ? -d : d;
        if (d < b->unusualDelay)
            KemAudioDelayTrackerUpdate(&b->readTracker, now, d);
    }
    else
    {
        KemAudioDelayTrackerUpdate(&b->readTracker, now, 0);
    }
    b->lastReadTime = now;
    const uint64_t wanted = (uint64_t)count * 2;
    if (!b->adaptive)
    {
        // Without adaptation a read waits until the whole request is stored.
        b->charging = b->level < wanted;
    }
    else if (b->level >= 70 * b->bytesPerMs)
    {
        b->charging = false;
        b->chargeState = false;
    }
    else
    {
        b->charging = b->chargeState;
    }
    if (b->charging)
    {
        b->stats.under += (KemTime)count * kMs / b->samplesPerMs;
        AB_LOG(KemLogLevelDebug, "Charging %s: buf: %llu ms max: %llu ms total: %llu sd: %ld", NameOf(b),
               (unsigned long long)(b->stats.buf / kMs), (unsigned long long)(b->stats.max / kMs),
               (unsigned long long)(b->stats.under / kMs), (long)b->speechRun);
        b->dataRead = false;
        // The destination is not written while charging, so the caller must supply its own silence
        // on false.
        return false;
    }
    if (!RingRead(b, destination, count))
    {
        AB_LOG(KemLogLevelInfo, "Reading %s: not enough samples in the buffer", NameOf(b));
        b->dataRead = false;
        return false;
    }
    b->dataRead = true;
    if (b->level == 0)
        b->chargeState = true;
    // Counts what was requested, including silence added to a short read, so stats.total is the
    // time handed to the consumer.
    b->samplesRead += count;
    b->stats.total = (KemTime)b->samplesRead * kMs / b->samplesPerMs;
    SetStatsBuf(b);
    return true;
}

// Returns a pointer to the buffer's own statistics, which later calls keep changing;
// KemAudioBufferStatsConstructCopy makes an independent copy.
const KemAudioBufferStats* KemAudioBufferGetStats(KemAudioBuffer* b)
{
    Locked l(b);
    // Before any arrival or read both times are zero and nothing is added. A clock reading earlier
    // than the stored time also counts as no time passed.
    const KemTime latest = b->previousArrivalTime > b->lastReadTime ? b->previousArrivalTime : b->lastReadTime;
    KemTime elapsed = latest ? Now(b) - latest : 0;
    if (elapsed < 0)
        elapsed = 0;
    // Every field stays in nanoseconds: the snapshot ages the level by the time since the
    // last arrival or read.
    b->stats.buf = b->statsBufBase + elapsed;
    return &b->stats;
}

void KemAudioBufferSetUserWord(KemAudioBuffer* b, uint32_t word)
{
    Locked l(b);
    b->userWord = word;
}

uint32_t KemAudioBufferGetUserWord(KemAudioBuffer* b)
{
    Locked l(b);
    return b->userWord;
}
