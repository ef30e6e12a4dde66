/*
 * Counts are kept in a plain integer guarded by a pthread mutex, and sleepers wait on a condition
 * variable. Each public wait turns its time-out or deadline into milliseconds and ends in WaitMs,
 * where a negative value means forever and 0 means poll. Releases raise the count and signal only
 * when a sleeper is registered. The monitor lock at the end combines two such semaphores, so that
 * unlocking can pass ownership on.
 */
#include "Os/KemSemaphore.h"

#include <cerrno>
#include <time.h>

#include "Os/KemTime.h"

namespace
{
// Longest finite wait in milliseconds; anything longer waits forever.
constexpr int64_t kMaxFiniteMs = 4294967295LL;
constexpr int64_t kForever = -1;

KemSemaphore* Create(KemSemaphore* s, int32_t initialCount, int32_t maxCount)
{
    if (!s || initialCount < 0 || initialCount > maxCount)
        return nullptr;
    if (pthread_mutex_init(&s->lock, nullptr) != 0)
        return nullptr;
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0)
    {
        pthread_mutex_destroy(&s->lock);
        return nullptr;
    }
    // WaitMs builds its deadline from CLOCK_MONOTONIC, so the condition variable must measure
    // against the same clock; with the default realtime clock the deadlines would be meaningless.
    int rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (rc == 0)
        rc = pthread_cond_init(&s->available, &attr);
    pthread_condattr_destroy(&attr);
    if (rc != 0)
    {
        pthread_mutex_destroy(&s->lock);
        return nullptr;
    }
    s->count = initialCount;
    s->maxCount = maxCount;
    s->waiters = 0;
    return s;
}

// Relative time-out in nanoseconds to whole milliseconds: kForever, 0 (poll) or > 0.
int64_t TimeoutToMs(KemTime timeout)
{
    if (timeout == INT64_MAX)
        return kForever;
    // A negative time-out would become an enormous unsigned wait; it means "already due".
    if (timeout <= 0)
        return 0;
    // Checked before the rounding below, which also keeps that addition from overflowing.
    if (timeout > kMaxFiniteMs * KEM_TIME_NS_PER_MS)
        return kForever;
    // Rounds up so that a short positive time-out does not become a poll: 1 ns gives 1 ms, and
    // 1,500,000 ns gives 2 ms.
    return (timeout + (KEM_TIME_NS_PER_MS - 1)) / KEM_TIME_NS_PER_MS;
}

// Takes one count if it can. The deadline is absolute and computed once, so repeated wake-ups do
// not lengthen the wait.
bool WaitMs(KemSemaphore* s, int64_t ms)
{
    struct timespec until;
    if (ms > 0)
    {
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += (time_t)(ms / 1000);
        until.tv_nsec += (long)((ms % 1000) * KEM_TIME_NS_PER_MS);
        // tv_nsec must stay below one second or the timed wait rejects it. With 900,000,000 ns on
        // the clock, a 1,250 ms wait sums to 1,150,000,000, which becomes one more second and
        // 150,000,000 ns.
        if (until.tv_nsec >= KEM_TIME_NS_PER_S)
        {
            until.tv_sec += 1;
            until.tv_nsec -= KEM_TIME_NS_PER_S;
        }
    }
    pthread_mutex_lock(&s->lock);
    if (s->count == 0 && ms != 0)
    {
        ++s->waiters;
        // A wake-up can be spurious, or another thread may take the count first, so the count is
        // tested again each time.
        while (s->count == 0)
        {
            int rc = ms < 0 ? pthread_cond_wait(&s->available, &s->lock)
                            : pthread_cond_timedwait(&s->available, &s->lock, &until);
            if (rc != 0)
                break; // time-out or failure; a count that arrived meanwhile is still taken
        }
        --s->waiters;
    }
    bool taken = s->count > 0;
    if (taken)
        --s->count;
    pthread_mutex_unlock(&s->lock);
    return taken;
}
} // namespace

KemSemaphore* KemSemaphoreConstruct(KemSemaphore* semaphore, int32_t initialCount)
{
    return Create(semaphore, initialCount, KEM_SEMAPHORE_MAX_COUNT);
}

KemSemaphore* KemSemaphoreConstructBinary(KemSemaphore* semaphore)
{
    return Create(semaphore, 0, 1);
}

void KemSemaphoreDestruct(KemSemaphore* semaphore)
{
    pthread_cond_destroy(&semaphore->available);
    pthread_mutex_destroy(&semaphore->lock);
}

bool KemSemaphoreWaitTimed(KemSemaphore* semaphore, KemTime timeout)
{
    return WaitMs(semaphore, TimeoutToMs(timeout));
}

bool KemSemaphoreWaitUntil(KemSemaphore* semaphore, KemTime deadline)
{
    if (deadline == INT64_MAX)
        return WaitMs(semaphore, kForever);
    if (deadline == 0)
        return WaitMs(semaphore, 0);
    KemTime now = KemTimeGetCurrentMonotonicTime();
    if (deadline <= now)
        return WaitMs(semaphore, 0);
    return WaitMs(semaphore, TimeoutToMs(deadline - now));
}

bool KemSemaphoreTryRelease(KemSemaphore* semaphore)
{
    pthread_mutex_lock(&semaphore->lock);
    bool released = semaphore->count < semaphore->maxCount;
    if (released)
    {
        // A caller that locks first may take this count before the signalled sleeper runs, so
        // arrival order is not kept.
        ++semaphore->count;
        if (semaphore->waiters > 0)
            pthread_cond_signal(&semaphore->available);
    }
    pthread_mutex_unlock(&semaphore->lock);
    return released;
}

KemSemaphoreMutex* KemSemaphoreMutexConstruct(KemSemaphoreMutex* mutex)
{
    if (!KemSemaphoreConstruct(&mutex->lock, 1))
        return nullptr;
    if (!KemSemaphoreConstruct(&mutex->urgent, 0))
    {
        KemSemaphoreDestruct(&mutex->lock);
        return nullptr;
    }
    mutex->urgentCount = 0;
    return mutex;
}

void KemSemaphoreMutexUnlock(KemSemaphoreMutex* mutex)
{
    // With a notifier pending, lock stays at count 0 and ownership passes through urgent, so no
    // newcomer can get in between.
    if (mutex->urgentCount > 0)
        KemSemaphorePost(&mutex->urgent);
    else
        KemSemaphorePost(&mutex->lock);
}
