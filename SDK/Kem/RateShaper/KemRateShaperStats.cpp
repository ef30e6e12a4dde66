// Statistics, status lines, delay histograms, the log filter and the process-wide settings
// of the rate shaper.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Os/KemString.h"
#include "RateShaper/KemRateShaperInternal.h"

namespace
{
// Measures the shaper's queues, hands the figures to rate trackers and writes log records and
// delay histograms. A queue sample has four values: predicted delay, actual delay, packets and
// frames. Samples collect in a batch inside the queue and reach the trackers under the queue lock,
// when the batch is full or a query needs them; the timer thread leaves its sample in a single
// deferred slot instead. Log records pass the level and category test first, then a process-wide
// filter. The histograms share one lock, with an atomic switch that is also read without it.
KEM_LOG_CATEGORY(CatMainFn, "KemRateShaper", "Tx bit rate shaper")
KEM_LOG_CATEGORY(CatSendFn, "KemRateShaperSend", "Packets sent by bit rate shaper")
KEM_LOG_CATEGORY(CatDropFn, "KemRateShaperDrop", "Packets dropped by bit rate shaper")
KEM_LOG_CATEGORY(CatCleanFn, "KemRateShaperClean", "Packets cleaned from rate shaper queue")
KEM_LOG_CATEGORY(CatFeedFn, "KemRateShaperFeed", "Packets fed to the rate shaper")
KEM_LOG_CATEGORY(CatTimerFn, "KemRateShaperTimer", "Rate Shaper timer")
KEM_LOG_CATEGORY(CatWatchFn, "KemRateShaperWatch", "Rate Shaper watch for bandwidth change")
KEM_LOG_CATEGORY(CatSeqNumFn, "KemRateShaperSeqNum", "Sequence number tracking")
KEM_LOG_CATEGORY(CatThreshFn, "KemRateShaperThresh", "Thresholds registered by user")
KEM_LOG_CATEGORY(CatDelayStatsFn, "KemRateShaperDelayStats", "Delay statistics")

int (*const kCategories[kem_rate_shaper::CatCount])() = {CatMainFn,  CatSendFn,  CatDropFn,   CatCleanFn,
                                                          CatFeedFn,  CatTimerFn, CatWatchFn,  CatSeqNumFn,
                                                          CatThreshFn, CatDelayStatsFn};
int g_categoryIndex[kem_rate_shaper::CatCount];

// Process-wide settings; no caller of the system changes them from their defaults.
std::atomic<uint32_t> g_minInterval{5};
std::atomic<uint32_t> g_delayWarning{1000};
std::atomic<uint32_t> g_jitterMin{0};
std::atomic<uint32_t> g_jitterMax{0};
std::atomic<uint32_t> g_statusInterval{500};

std::mutex g_filterLock;
char g_filterName[64];
std::atomic<int32_t> g_filterMedia{5};
// -1 matches every source, as 5 does for the media type and 3 for the queue.
std::atomic<int64_t> g_filterSrc{-1};
std::atomic<uint32_t> g_filterQueue{3};
std::atomic<bool> g_filterActive{false}; // anything other than the defaults

// The delay histograms: one record, its switch and print time under one lock.
std::mutex g_statsLock;
KemRateShaperDelayStats g_stats;
// Zero makes the next PrintDelayStats_ call due at once; later values are the last print time plus
// the interval.
KemTime g_nextPrint = 0;
// In seconds; 0 stops the printing while the counting goes on.
uint32_t g_printInterval = 10;

// Maps a delay to one of 12 power-of-two buckets. Bucket 0 holds 0 to 3 ms, bucket b from 1 to 10
// starts at 2 << b, and bucket 11 takes everything from 4096 ms up.
uint32_t Bucket(uint32_t ms)
{
    if (ms < 4)
        return 0;
    if (ms >= 4096)
        return 11;
    // The highest set bit less one: 100 ms has bit 6 as its highest, so it lands in bucket 5,
    // which covers 64 to 127 ms. The tests above keep zero away from __builtin_clz, whose result
    // is undefined for it.
    return (uint32_t)(31 - __builtin_clz(ms)) - 1;
}

void Count(KemRateShaperDelayHistogram& h, uint32_t ms)
{
    std::lock_guard<std::mutex> g(g_statsLock);
    // The switch is read again under the lock, so that no count is added once
    // KemRateShaperEnableDelayStats(false) has returned.
    if (!kem_rate_shaper::g_delayStatsOn.load(std::memory_order_relaxed))
        return;
    ++h.buckets[Bucket(ms)];
    ++h.total;
    // The maximum covers the time since the histograms were last zeroed, by a print or by a clear,
    // not the life of the process.
    if (ms > h.max)
        h.max = ms;
}

// True when a record may be written. Each criterion can only reject, and a wildcard on the
// filter's side skips it; for source and queue, a wildcard on the record's side (-1 or 3) does so
// too. With the filter set to queue 2, a record for queue 1 is dropped but one for queue 3 passes.
bool FilterPasses(const KemRateShaper* x, int64_t srcId, uint32_t queue)
{
    // With the default filter, this single load is the whole cost and the name lock is not
    // touched.
    if (!g_filterActive.load(std::memory_order_relaxed))
        return true;
    // Name and media type are compared only for a named shaper; records without a shaper, or from
    // an unnamed one, go straight to the source and queue tests.
    if (x && x->named)
    {
        std::lock_guard<std::mutex> g(g_filterLock);
        // The filter name matches anywhere within the shaper's name; an empty name or "*" matches
        // all.
        if (g_filterName[0] && std::strcmp(g_filterName, "*") != 0 && !std::strstr(x->name, g_filterName))
            return false;
        int32_t media = g_filterMedia.load();
        if (media != 5 && media != x->mediaType)
            return false;
    }
    int64_t fs = g_filterSrc.load();
    if (fs != -1 && srcId != -1 && fs != srcId)
        return false;
    uint32_t fq = g_filterQueue.load();
    if (fq != 3 && queue != 3 && fq != queue)
        return false;
    return true;
}
} // namespace

namespace kem_rate_shaper
{
// Every entry needs its own -1: an entry left out would start at 0, which Category() takes for a
// known index, and its category would never be registered.
std::atomic<int> g_categoryCache[CatCount] = {{-1}, {-1}, {-1}, {-1}, {-1}, {-1}, {-1}, {-1}, {-1}, {-1}};

int CategoryRegistered(int which)
{
    const int c = kCategories[which]();
    // A negative result is not cached, so the next use of the category tries the registration
    // again.
    if (c >= 0)
        g_categoryCache[which].store(c, std::memory_order_relaxed);
    return c;
}

void Log(const KemRateShaper* x, int level, int which, int64_t srcId, uint32_t queue, const char* format, ...)
{
    // Wanted() is tested here too because Log can be called without the KEM_RS_LOG macro; the
    // filter is tested only here.
    if (!Wanted(level, which) || !FilterPasses(x, srcId, queue))
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 511 characters and stays null-terminated.
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    KemLogString(level, Category(which), "KemRateShaper", __LINE__, "KemRateShaperLog_", text);
}

uint32_t MinTimerIntervalMs()
{
    return g_minInterval.load(std::memory_order_relaxed);
}
uint32_t TimerDelayWarningMs()
{
    return g_delayWarning.load(std::memory_order_relaxed);
}
uint32_t StatusIntervalMs()
{
    return g_statusInterval.load(std::memory_order_relaxed);
}
void TimerJitter(uint32_t* minimumMs, uint32_t* maximumMs)
{
    *minimumMs = g_jitterMin.load(std::memory_order_relaxed);
    *maximumMs = g_jitterMax.load(std::memory_order_relaxed);
}

std::atomic<bool> g_delayStatsOn{false};

void CountTimerSkew(uint32_t ms)
{
    Count(g_stats.timerSkew, ms);
}
void CountQueueDelay(uint32_t ms)
{
    Count(g_stats.queueDelay, ms);
}
void CountSendCallback(uint32_t ms)
{
    Count(g_stats.sendCallback, ms);
}

// Writes the three histograms as a table of percentages and starts a new counting period. Shares
// are computed and counters zeroed under the lock, while formatting and logging work on the local
// copy after it is released, so counting threads don't wait for the log.
void PrintDelayStats_(KemTime now)
{
    if (!DelayStatsOn() || !KemLogMayWant(KemLogLevelDebug, Category(CatDelayStats)))
        return;
    uint32_t share[3][12];
    {
        std::lock_guard<std::mutex> g(g_statsLock);
        // Switch and due time are checked under the lock, so of two threads arriving together only
        // one prints the period; the other finds g_nextPrint already moved on.
        if (!kem_rate_shaper::g_delayStatsOn.load() || g_printInterval == 0 || now < g_nextPrint)
            return;
        // This order must match the column headings txQueue, tmrSkew and sendCb below.
        const KemRateShaperDelayHistogram* h[3] = {&g_stats.queueDelay, &g_stats.timerSkew, &g_stats.sendCallback};
        // Shares are in hundredths of a percent: 1 of 3 samples gives 3333, printed as 33.33%. An
        // empty histogram gives zeros instead of a division by zero.
        for (int c = 0; c < 3; ++c)
            for (int b = 0; b < 12; ++b)
                share[c][b] = h[c]->total ? (uint32_t)(h[c]->buckets[b] * 10000 / h[c]->total) : 0;
        std::memset(&g_stats, 0, sizeof(g_stats));
        g_nextPrint = now + (KemTime)g_printInterval * KEM_TIME_NS_PER_S;
    }
    char text[1024];
    int n = snprintf(text, sizeof(text), "\n    range  \t  %s\t  %s\t  %s\n", "txQueue", "tmrSkew", "sendCb");
    // snprintf returns the length it wanted to write, so n can pass the buffer's size; the loop
    // test then stops before text + n points outside it.
    for (int b = 0; b < 12 && n > 0 && (size_t)n < sizeof(text); ++b)
        n += snprintf(text + n, sizeof(text) - n, "%5u+ ms:\t %3u.%02u%%\t %3u.%02u%%\t %3u.%02u%%\n",
                      b == 0 ? 0u : 2u << b, share[0][b] / 100, share[0][b] % 100, share[1][b] / 100,
                      share[1][b] % 100, share[2][b] / 100, share[2][b] % 100);
    KemLogString(KemLogLevelDebug, Category(CatDelayStats), "KemRateShaper", __LINE__, "PrintDelayStats_", text);
}

uint32_t Kbps(uint32_t bps)
{
    return bps / 1000;
}

namespace
{
// Under the queue lock: the batch to the trackers.
void ApplyBatch(KemRateShaperPacketBuffer* q)
{
    const uint32_t n = q->statCount;
    if (n == 0)
        return;
    // The rows of statValues are in the order Measure fills v, and all four share statTimes; a
    // change to one order must be made in both places.
    KemRateTrackerUpdateSeries(&q->pDelayTracker, q->statValues[0], q->statTimes, n);
    KemRateTrackerUpdateSeries(&q->aDelayTracker, q->statValues[1], q->statTimes, n);
    KemRateTrackerUpdateSeries(&q->packetsTracker, q->statValues[2], q->statTimes, n);
    KemRateTrackerUpdateSeries(&q->framesTracker, q->statValues[3], q->statTimes, n);
    q->statCount = 0;
}

// Under the queue lock: one sample at the end of the batch.
void PushSample(KemRateShaperPacketBuffer* q, KemTime now, const uint32_t* v)
{
    // A full batch is emptied first, so the index taken below stays under
    // KEM_RATE_SHAPER_STAT_BATCH.
    if (q->statCount == KEM_RATE_SHAPER_STAT_BATCH)
        ApplyBatch(q);
    const uint32_t i = q->statCount++;
    q->statTimes[i] = now;
    for (int k = 0; k < 4; ++k)
        q->statValues[k][i] = v[k];
}

// p-delay, a-delay, packets and frames of the queue at now; raises the maxima.
void Measure(KemRateShaper* x, KemRateShaperPacketBuffer* q, KemTime now, uint32_t* v)
{
    uint32_t bw = x->availableBandwidth.load(std::memory_order_relaxed);
    v[0] = PredictedDelay(x, q->index, bw);
    v[1] = ActualDelay(q, now);
    v[2] = Packets(q);
    v[3] = q->frames.load(std::memory_order_relaxed);
    auto raise = [](std::atomic<uint32_t>& m, uint32_t value) {
        uint32_t cur = m.load(std::memory_order_relaxed);
        // A failed exchange reloads cur, so the loop ends either with this value stored or with
        // another thread's equal or larger one in place. The maxima therefore never go down here,
        // even when the timer thread and a lock holder measure at once.
        while (value > cur && !m.compare_exchange_weak(cur, value, std::memory_order_relaxed))
        {
        }
    };
    raise(q->maxADelay, v[1]);
    raise(q->maxPDelay, v[0]);
    raise(q->maxPackets, v[2]);
}
} // namespace

void TakeDeferredStats(KemRateShaperPacketBuffer* q)
{
    // The acquire load pairs with the release store in DeferQueueStats: once the flag is seen set,
    // the deferred time and values are complete.
    if (!q->deferred.load(std::memory_order_acquire))
        return;
    PushSample(q, q->deferredTime, q->deferredValues);
    // Clearing the flag gives the slot back to the timer thread, so it must come after the sample
    // has been copied into the batch.
    q->deferred.store(0, std::memory_order_release);
}

void ApplyQueueStats(KemRateShaperPacketBuffer* q)
{
    // The deferred sample joins the batch first, so that it reaches the trackers in the same pass.
    TakeDeferredStats(q);
    ApplyBatch(q);
}

void AppendQueueStats(KemRateShaper* x, KemRateShaperPacketBuffer* q, KemTime now)
{
    if (!q->hasTrackers)
        return;
    // A waiting deferred sample was taken earlier, so it goes into the batch ahead of the new one.
    TakeDeferredStats(q);
    uint32_t v[4];
    Measure(x, q, now, v);
    PushSample(q, now, v);
}

void DeferQueueStats(KemRateShaper* x, KemRateShaperPacketBuffer* q, KemTime now)
{
    if (!q->hasTrackers)
        return;
    uint32_t v[4];
    Measure(x, q, now, v);
    // The slot holds one sample. If nobody has collected the previous one, it is moved to the
    // batch under the queue lock before being overwritten; otherwise no lock is taken.
    if (q->deferred.load(std::memory_order_acquire))
    {
        KemMutexGuard g(&q->lock);
        TakeDeferredStats(q);
    }
    q->deferredTime = now;
    for (int k = 0; k < 4; ++k)
        q->deferredValues[k] = v[k];
    // Publishes the slot, so it must stay after the writes to the time and values. From here until
    // the flag is cleared, the timer thread must not touch them.
    q->deferred.store(1, std::memory_order_release);
}

void UpdateQueueStats(KemRateShaper* x, KemRateShaperPacketBuffer* q, KemTime now)
{
    if (!q->hasTrackers)
        return;
    KemMutexGuard g(&q->lock);
    AppendQueueStats(x, q, now);
}

// Writes the periodic status records and tracks congestion of the NORM queue. Since the interval
// test comes first, congestion is noticed or cleared only as often as status is due, every 500 ms
// by default.
void LogStatus(KemRateShaper* x, KemTime now)
{
    // A zero lastStatusLog means no status has been written yet, so the first call goes through.
    if (x->lastStatusLog != 0 && now - x->lastStatusLog < (KemTime)StatusIntervalMs() * KEM_TIME_NS_PER_MS)
        return;
    const uint32_t bw = x->availableBandwidth.load(std::memory_order_relaxed);
    KemRateShaperPacketBuffer& norm = x->queues[KemRateShaperPriorityNorm];
    const uint32_t aDelay = ActualDelay(&norm, now);
    const uint32_t rx = Kbps(RxRate(x, now));
    const uint32_t tx = Kbps(SentRate(x, &x->txRate, now));
    KEM_RS_LOG(x, KemLogLevelDebug, CatMain, -1, 1,
               "%s  NORM packets %3u, p-delay %4u, a-delay %4u\t BR: av %4u, rx %4u, tx %4u  dropLevel %u  burst %u",
               x->logPrefix, Packets(&norm), PredictedDelay(x, 1, bw), aDelay, Kbps(bw), rx, tx,
               (unsigned)x->dropLevel.load(), x->burstMax);
    // The congested flag limits the warning to one per crossing: delays of 480, 520, 700 and 450
    // ms on successive passes give one warning at 520 and one clearing at 450. The flag changes
    // even when the records are suppressed.
    if (aDelay >= 500 && !x->congested.load())
    {
        x->congested.store(1);
        KEM_RS_LOG(x, KemLogLevelWarning, CatMain, -1, 1, "%s  Congestion: delay %u ms, BR: av %4u, rx %4u, tx %4u",
                   x->logPrefix, aDelay, Kbps(bw), rx, tx);
    }
    else if (aDelay < 500 && x->congested.load())
    {
        x->congested.store(0);
        KEM_RS_LOG(x, KemLogLevelWarning, CatMain, -1, 1,
                   "%s  Congestion cleared: delay %u ms, BR: av %4u, rx %4u, tx %4u", x->logPrefix, aDelay, Kbps(bw),
                   rx, tx);
    }
    // Reset after being logged, so each status record shows the largest burst since the previous
    // one.
    x->burstMax = 0;
    KemRateShaperPacketBuffer& high = x->queues[KemRateShaperPriorityHigh];
    KemRateShaperPacketBuffer& low = x->queues[KemRateShaperPriorityLow];
    if (Packets(&high))
        KEM_RS_LOG(x, KemLogLevelDebug, CatMain, -1, 2, "%s  HIGH packets %3u, p-delay %4u, a-delay %4u", x->logPrefix,
                   Packets(&high), PredictedDelay(x, 2, bw), ActualDelay(&high, now));
    if (Packets(&low))
        KEM_RS_LOG(x, KemLogLevelDebug, CatMain, -1, 0, "%s  LOW  packets %3u, p-delay %4u, a-delay %4u", x->logPrefix,
                   Packets(&low), PredictedDelay(x, 0, bw), ActualDelay(&low, now));
    x->lastStatusLog = now;
}
} // namespace kem_rate_shaper

using namespace kem_rate_shaper;

bool KemRateShaperCategoriesInitialize()
{
    for (int i = 0; i < CatCount; ++i)
    {
        g_categoryIndex[i] = Category(i);
        // The first category that cannot be registered fails the start-up; those before it stay
        // registered.
        if (g_categoryIndex[i] < 0)
            return false;
    }
    KemRateShaperClearDelayStats();
    return true;
}

int KemRateShaperGetLogCategory(int which)
{
    return which >= 0 && which < CatCount ? Category(which) : -1;
}

void KemRateShaperLog_(const KemRateShaper* x, int level, int category, const char* format, ...)
{
    int which = -1;
    // Finds the internal number for the caller's category index, since Wanted() works on the
    // former; an index that is not one of the shaper's writes nothing.
    for (int i = 0; i < CatCount; ++i)
        if (Category(i) == category)
            which = i;
    if (which < 0 || !Wanted(level, which) || !FilterPasses(x, -1, 3))
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    KemLogString(level, category, "KemRateShaper", __LINE__, "KemRateShaperLog_", text);
}

// --- queue statistics ---

uint32_t KemRateShaperGetQueuePacketCount(KemRateShaper* x, uint32_t queue)
{
    // Needs only a constructed shaper; unlike the fill and delay queries below, it still answers
    // after a stop.
    if (!x->constructed || queue >= KEM_RATE_SHAPER_QUEUES)
        return 0;
    return Packets(&x->queues[queue]);
}

uint32_t KemRateShaperGetQueueFill(KemRateShaper* x, uint32_t queue, uint32_t* perMille, uint32_t* packets,
                                   uint32_t* bytes)
{
    // On this return the three outputs are left as the caller set them.
    if (!x->constructed || x->stopped.load() || queue >= KEM_RATE_SHAPER_QUEUES)
        return 0;
    KemRateShaperPacketBuffer& q = x->queues[queue];
    uint32_t n = Packets(&q);
    // 30 packets in a queue of 200 give 150. The product is 64-bit because n * 1000 would pass 32
    // bits from 4,294,968 packets.
    if (perMille)
        *perMille = q.capacity ? (uint32_t)((uint64_t)n * 1000 / q.capacity) : 0;
    if (packets)
        *packets = n;
    if (bytes)
        *bytes = q.len.load();
    return FillPercent(&q);
}

// Kind 0 asks for the predicted delay, kind 1 for the actual one. Mode 1 gives the tracker's
// average, 2 its maximum, 3 the highest value recorded in the queue's own maxima, and any other
// mode the present value. A queue without trackers gives the present value in every mode.
uint32_t KemRateShaperGetQueueDelay(KemRateShaper* x, uint32_t queue, uint32_t kind, uint32_t mode, KemTime now)
{
    if (!x->constructed || x->stopped.load() || queue >= KEM_RATE_SHAPER_QUEUES)
        return 0;
    KemRateShaperPacketBuffer& q = x->queues[queue];
    if (q.capacity == 0 || Packets(&q) == 0 || kind > 1)
        return 0;
    uint32_t value = kind == 0 ? PredictedDelay(x, queue, x->availableBandwidth.load()) : ActualDelay(&q, now);
    if (!q.hasTrackers)
        return value;
    KemRateTracker* t = kind == 0 ? &q.pDelayTracker : &q.aDelayTracker;
    KemMutexGuard g(&q.lock);
    // Batched samples are older, so they enter the trackers before the value just measured.
    ApplyQueueStats(&q);
    KemRateTrackerUpdate(t, value, now);
    switch (mode)
    {
    case 1:
        return KemRateTrackerGetAverageSample(t, now);
    case 2:
        return KemRateTrackerGetMaxSample(t, now);
    case 3:
        return kind == 0 ? q.maxPDelay.load() : q.maxADelay.load();
    default:
        return value;
    }
}

// Returns a delay together with the matching packet count, both taken under one hold of the queue
// lock. The drop count is filled in for any constructed shaper, even a stopped one; value and
// packets stay 0 on every early return, and dropLevel, which may be null, is not written then.
void KemRateShaperGetQueueStats(KemRateShaper* x, uint32_t queue, uint32_t kind, uint32_t mode, uint32_t* value,
                                uint32_t* packets, uint32_t* dropped, int32_t* dropLevel)
{
    *dropped = x->constructed ? x->droppedPackets.load() : 0;
    *value = 0;
    *packets = 0;
    if (!x->constructed || x->stopped.load() || queue >= KEM_RATE_SHAPER_QUEUES)
        return;
    KemRateShaperPacketBuffer& q = x->queues[queue];
    if (Packets(&q) == 0 || !q.hasTrackers || kind > 1)
        return;
    KemTime now = Now(x);
    KemMutexGuard g(&q.lock);
    uint32_t bw = x->availableBandwidth.load();
    // Without bandwidth no predicted delay is recorded, so the trackers' averages and maxima are
    // not affected by this query.
    if (kind == 0 && bw == 0)
        return;
    uint32_t delay = kind == 0 ? PredictedDelay(x, queue, bw) : ActualDelay(&q, now);
    uint32_t n = Packets(&q);
    KemRateTracker* t = kind == 0 ? &q.pDelayTracker : &q.aDelayTracker;
    ApplyQueueStats(&q);
    KemRateTrackerUpdate(t, delay, now);
    KemRateTrackerUpdate(&q.framesTracker, q.frames.load(), now);
    KemRateTrackerUpdate(&q.packetsTracker, n, now);
    switch (mode)
    {
    case 0:
        *value = delay;
        *packets = n;
        break;
    case 1:
        *value = KemRateTrackerGetAverageSample(t, now);
        *packets = KemRateTrackerGetAverageSample(&q.packetsTracker, now);
        break;
    case 2:
        *value = KemRateTrackerGetMaxSample(t, now);
        *packets = KemRateTrackerGetMaxSample(&q.packetsTracker, now);
        break;
    case 3:
        *value = kind == 0 ? q.maxPDelay.load() : q.maxADelay.load();
        *packets = q.maxPackets.load();
        break;
    // An unknown mode leaves value and packets at 0, where KemRateShaperGetQueueDelay would give
    // the present delay; the drop level is still written.
    default:
        break;
    }
    if (dropLevel)
        *dropLevel = x->dropLevel.load();
}

// --- histograms and settings ---

void KemRateShaperEnableDelayStats(bool on)
{
    std::lock_guard<std::mutex> g(g_statsLock);
    // Only the switch changes: counts gathered before switching off are kept and continue when it
    // is switched on again.
    kem_rate_shaper::g_delayStatsOn.store(on);
}

void KemRateShaperSetDelayStatsInterval(uint32_t seconds)
{
    std::lock_guard<std::mutex> g(g_statsLock);
    // A print time already set stays as it is; the new interval counts from the next print.
    g_printInterval = seconds;
}

void KemRateShaperClearDelayStats()
{
    std::lock_guard<std::mutex> g(g_statsLock);
    std::memset(&g_stats, 0, sizeof(g_stats));
    g_nextPrint = 0;
}

bool KemRateShaperGetDelayStats(KemRateShaperDelayStats* ds)
{
    std::lock_guard<std::mutex> g(g_statsLock);
    // While the histograms are off, the caller's record is not written.
    if (!kem_rate_shaper::g_delayStatsOn.load())
        return false;
    *ds = g_stats;
    return true;
}

uint32_t KemRateShaperGetMaxTimerSkew()
{
    std::lock_guard<std::mutex> g(g_statsLock);
    return kem_rate_shaper::g_delayStatsOn.load() ? g_stats.timerSkew.max : 0;
}

uint32_t KemRateShaperGetMaxQueueDelay()
{
    std::lock_guard<std::mutex> g(g_statsLock);
    return kem_rate_shaper::g_delayStatsOn.load() ? g_stats.queueDelay.max : 0;
}

uint32_t KemRateShaperDelayBucketStart(uint32_t ms)
{
    uint32_t b = Bucket(ms);
    // Gives the lower bound of the delay's bucket: 3 gives 0, 100 gives 64 and 5000 gives 4096.
    return b == 0 ? 0 : 2u << b;
}

void KemRateShaperSetLogFilter(const char* name, int32_t mediaType, int64_t srcId, uint32_t queue,
                               uint32_t statusInterval)
{
    {
        std::lock_guard<std::mutex> g(g_filterLock);
        KemCStrLCopy(g_filterName, name ? name : "", sizeof(g_filterName));
        g_filterMedia.store(mediaType);
        g_filterSrc.store(srcId);
        g_filterQueue.store(queue);
        // Worked out from all four criteria, so restoring the defaults also restores the short
        // path in FilterPasses.
        bool any = (g_filterName[0] && std::strcmp(g_filterName, "*") != 0) || mediaType != 5 || srcId != -1 ||
                   queue != 3;
        g_filterActive.store(any);
    }
    // Zero keeps the current status interval, so the filter can be changed alone.
    if (statusInterval)
        g_statusInterval.store(statusInterval);
}

void KemRateShaperGetLogFilter(char* name, size_t nameSize, int32_t* mediaType, int64_t* srcId, uint32_t* queue,
                               uint32_t* statusInterval)
{
    std::lock_guard<std::mutex> g(g_filterLock);
    if (name && nameSize)
        KemCStrLCopy(name, g_filterName, nameSize);
    *mediaType = g_filterMedia.load();
    *srcId = g_filterSrc.load();
    *queue = g_filterQueue.load();
    *statusInterval = g_statusInterval.load();
}

void KemRateShaperSetMinTimerInterval(uint32_t ms)
{
    g_minInterval.store(ms);
}

bool KemRateShaperSetTimerJitter(uint32_t minimumMs, uint8_t maximumMs)
{
    // A reversed range is refused and both settings keep their values. As the maximum is 8 bits
    // wide, neither can exceed 255 ms.
    if (minimumMs > maximumMs)
        return false;
    g_jitterMin.store(minimumMs);
    g_jitterMax.store(maximumMs);
    return true;
}

void KemRateShaperSetTimerDelayWarning(uint32_t ms)
{
    g_delayWarning.store(ms);
}

uint32_t KemRateShaperGetTimerDelayWarning()
{
    return g_delayWarning.load();
}
