// KemSemaphore: a counting (or binary) semaphore whose waits take KemTime time-outs or
// monotonic deadlines. A counting semaphore holds at most 32768 counts, the binary form
// at most 1 (a pending wake-up). The owner embeds the record and constructs and
// destructs it; destructing a semaphore on which a thread still waits is not allowed.
// Built on a pthread mutex and a condition variable on the monotonic clock.
#pragma once

#include <pthread.h>

#include "Os/KemAssert.h"
#include "Os/KemOsTypes.h"

#define KEM_SEMAPHORE_MAX_COUNT 32768

struct KemSemaphore
{
    pthread_mutex_t lock;
    pthread_cond_t available; // on CLOCK_MONOTONIC
    int32_t count;
    int32_t maxCount;
    int32_t waiters; // threads asleep in a wait, so that a post only signals when needed
};

// Counting semaphore with the given initial count (0 to 32768) and maximum 32768.
// Returns the semaphore, or null when the count is out of range or the objects cannot be created.
KemSemaphore* KemSemaphoreConstruct(KemSemaphore* semaphore, int32_t initialCount);
// Binary semaphore: initial count 0, maximum 1 (a wake-up signal). Returns the semaphore or null.
KemSemaphore* KemSemaphoreConstructBinary(KemSemaphore* semaphore);
// Releases the objects. No thread may be waiting.
void KemSemaphoreDestruct(KemSemaphore* semaphore);

// Waits at most the relative time-out (nanoseconds) for a count and takes it. INT64_MAX
// (KemTimeMax) and time-outs above 4,294,967,295 ms wait forever; 0 or a negative time-out
// polls; other time-outs are rounded up to whole milliseconds. True when a count was
// taken, false on time-out or failure.
bool KemSemaphoreWaitTimed(KemSemaphore* semaphore, KemTime timeout);
// Waits until the absolute monotonic time (KemTimeGetCurrentMonotonicTime) for a count.
// INT64_MAX waits forever; 0 or a deadline not later than now polls. True when taken.
bool KemSemaphoreWaitUntil(KemSemaphore* semaphore, KemTime deadline);
// Waits without time-out and takes a count.
inline void KemSemaphoreWait(KemSemaphore* semaphore)
{
    KemSemaphoreWaitTimed(semaphore, INT64_MAX);
}

// Adds one count and wakes one waiter. False, and nothing changed, when the semaphore
// already holds its maximum count.
bool KemSemaphoreTryRelease(KemSemaphore* semaphore);
// Releases one count; always true. A release beyond the maximum is dropped: for the
// binary form the pending wake-up stands for both posts.
inline bool KemSemaphorePost(KemSemaphore* semaphore)
{
    KemSemaphoreTryRelease(semaphore);
    return true;
}
// Releases one count where a full semaphore is a broken invariant: a failed release
// reports "ret" through KemAssertFail and ends the process.
inline void KemSemaphoreRelease_(KemSemaphore* semaphore)
{
    bool ret = KemSemaphoreTryRelease(semaphore);
    if (!ret)
        KemAssertFail("ret", "KemSemaphoreRelease_", "KemSemaphoreInline", 86);
}

// KemSemaphoreMutex: the non-recursive lock of a monitor, made of two semaphores so that
// a KemCondition can hand the lock directly to the thread it wakes and back again.
struct KemSemaphoreMutex
{
    KemSemaphore lock;   // count 1 = free
    KemSemaphore urgent; // notifiers that handed the lock to a woken waiter sleep here
    int32_t urgentCount; // notifiers asleep on (or about to sleep on) urgent; changed under the lock
};

// Creates the lock semaphore (initial 1) and the urgent semaphore (initial 0), both with
// maximum 32768, and sets the urgent count to 0. Returns the mutex, or null after closing
// what was created.
KemSemaphoreMutex* KemSemaphoreMutexConstruct(KemSemaphoreMutex* mutex);
// Closes both semaphores. No thread may hold or wait for the lock.
inline void KemSemaphoreMutexDestruct(KemSemaphoreMutex* mutex)
{
    KemSemaphoreDestruct(&mutex->urgent);
    KemSemaphoreDestruct(&mutex->lock);
}
// Takes the lock, waiting without time-out. Not recursive: a second lock by the holder deadlocks.
inline void KemSemaphoreMutexLock(KemSemaphoreMutex* mutex)
{
    KemSemaphoreWait(&mutex->lock);
}
// Gives the lock up: to a sleeping notifier first when there is one, otherwise to any thread.
void KemSemaphoreMutexUnlock(KemSemaphoreMutex* mutex);

// Scoped holder for C++ callers inside the library.
class KemSemaphoreMutexGuard
{
public:
    explicit KemSemaphoreMutexGuard(KemSemaphoreMutex* m) : m_(m) { KemSemaphoreMutexLock(m_); }
    ~KemSemaphoreMutexGuard() { KemSemaphoreMutexUnlock(m_); }
    KemSemaphoreMutexGuard(const KemSemaphoreMutexGuard&) = delete;
    KemSemaphoreMutexGuard& operator=(const KemSemaphoreMutexGuard&) = delete;

private:
    KemSemaphoreMutex* m_;
};
