/*
 * Collects one stage's delays into windows of about a second, logs their mean and largest value,
 * and lets the next delay open a new window. The trace holds all state between calls, and a
 * windowStart of 0 means that no window is open.
 */
#include "Audio/KemAudioDelayTrace.h"

#include "Os/KemLog.h"

KEM_LOG_CATEGORY(KemAudioDelayTraceGetLogCategory, "KemAudioDelay", "Audio delay along the chain")

void KemAudioDelayTraceInit(KemAudioDelayTrace* t, const char* stage)
{
    t->stage = stage ? stage : "";
    t->windowStart = 0;
    t->sum = 0;
    t->largest = 0;
    t->count = 0;
}

bool KemAudioDelayTraceWanted() { return KemLogMayWant(KemLogLevelDebug, KemAudioDelayTraceGetLogCategory()); }

void KemAudioDelayTraceAdd(KemAudioDelayTrace* t, KemTime now, KemTime delay)
{
    if (!KemAudioDelayTraceWanted())
    {
        // A second begun before the level went off is not finished with stale pieces later.
        t->windowStart = 0;
        return;
    }
    if (delay < 0)
        delay = 0;
    // A reading earlier than the window's start also opens a new window and drops the old sums,
    // since the elapsed time below would otherwise be negative.
    if (t->windowStart == 0 || now < t->windowStart)
    {
        t->windowStart = now;
        t->sum = 0;
        t->largest = 0;
        t->count = 0;
    }
    t->sum += delay;
    if (delay > t->largest)
        t->largest = delay;
    ++t->count;
    if (now - t->windowStart < KEM_TIME_NS_PER_S)
        return;
    KEM_LOG(KemLogLevelDebug, KemAudioDelayTraceGetLogCategory(), "Delay %s: mean %lld ms max %lld ms over %u",
            t->stage, (long long)(t->sum / t->count / KEM_TIME_NS_PER_MS), (long long)(t->largest / KEM_TIME_NS_PER_MS),
            (unsigned)t->count);
    t->windowStart = 0;
}
