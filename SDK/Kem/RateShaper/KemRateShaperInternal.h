// What the shaper's pacing (KemRateShaper.cpp) and its statistics and logging
// (KemRateShaperStats.cpp) share; not for other modules.
#pragma once

#include <atomic>

#include "Os/KemLog.h"
#include "RateShaper/KemRateShaper.h"

namespace kem_rate_shaper
{
enum
{
    CatMain = 0,
    CatSend,
    CatDrop,
    CatClean,
    CatFeed,
    CatTimer,
    CatWatch,
    CatSeqNum,
    CatThresh,
    CatDelayStats,
    CatCount
};

// A category's index, kept once known so that the test of every record costs two loads.
extern std::atomic<int> g_categoryCache[CatCount];
int CategoryRegistered(int which);
inline int Category(int which)
{
    const int c = g_categoryCache[which].load(std::memory_order_relaxed);
    return c >= 0 ? c : CategoryRegistered(which);
}

// Process-wide settings read on every wake-up.
uint32_t MinTimerIntervalMs();
uint32_t TimerDelayWarningMs();
uint32_t StatusIntervalMs();
void TimerJitter(uint32_t* minimumMs, uint32_t* maximumMs);

// Histograms (no-ops while they are off).
extern std::atomic<bool> g_delayStatsOn; // the histograms' switch (their lock guards the rest)
inline bool DelayStatsOn()
{
    return g_delayStatsOn.load(std::memory_order_relaxed);
}
void CountTimerSkew(uint32_t ms);
void CountQueueDelay(uint32_t ms);
void CountSendCallback(uint32_t ms);
void PrintDelayStats_(KemTime now);

// Measures.
KemTime Now(const KemRateShaper* x);
uint32_t PredictedDelay(const KemRateShaper* x, uint32_t queue, uint32_t bandwidth);
// bytes × 8 × 1000 / bandwidth in ms, exact; 0 without bytes, 0xFFFFFFFF at bandwidth 0 and
// beyond 32 bits.
uint32_t DelayMs(uint64_t bytes, uint32_t bandwidth);
uint32_t ActualDelay(const KemRateShaperPacketBuffer* q, KemTime now);
uint32_t Packets(const KemRateShaperPacketBuffer* q);
uint32_t FillPercent(const KemRateShaperPacketBuffer* q);
uint32_t Kbps(uint32_t bps);
// Records the queue's statistics sample at now (taking the queue lock) and raises its maxima.
void UpdateQueueStats(KemRateShaper* x, KemRateShaperPacketBuffer* q, KemTime now);
// The same with the queue lock held.
void AppendQueueStats(KemRateShaper* x, KemRateShaperPacketBuffer* q, KemTime now);
// Under the queue lock: hands the recorded samples to the four trackers.
void ApplyQueueStats(KemRateShaperPacketBuffer* q);
// Under the queue lock: moves a deferred release sample into the batch.
void TakeDeferredStats(KemRateShaperPacketBuffer* q);
// On the timer thread after a release: records the queue's sample at now without taking the
// queue lock (unless the previous one still waits), and raises the maxima.
void DeferQueueStats(KemRateShaper* x, KemRateShaperPacketBuffer* q, KemTime now);
// rxRate at now, with every feed recorded so far.
uint32_t RxRate(KemRateShaper* x, KemTime now);
// txRate or txInstRate at now, with every send recorded so far.
uint32_t SentRate(KemRateShaper* x, KemRateTracker* tracker, KemTime now);
void LogStatus(KemRateShaper* x, KemTime now);

// A record about a packet or queue (srcId −1 and queue 3 for none): formatted only when the
// level and category are wanted and the filter passes.
void Log(const KemRateShaper* x, int level, int which, int64_t srcId, uint32_t queue, const char* format, ...)
    __attribute__((format(printf, 6, 7)));
inline bool Wanted(int level, int which)
{
    return level >= KemLogLevelError && level <= KemLogLevelDebug && KemLogMayWant(level, Category(which));
}
} // namespace kem_rate_shaper

// Cheap test first, so a suppressed record costs no call and evaluates no argument.
#define KEM_RS_LOG(x, level, which, srcId, queue, ...)                                                                \
    (kem_rate_shaper::Wanted((level), (which)) ? kem_rate_shaper::Log((x), (level), (which), (srcId), (queue),        \
                                                                      __VA_ARGS__)                                    \
                                               : (void)0)
