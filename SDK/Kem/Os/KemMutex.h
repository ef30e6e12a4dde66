// KemMutex: a plain recursive mutual-exclusion lock for short critical regions that
// never wait for a condition. The owner embeds it and constructs and destructs it; it is
// never copied. Monitors that wait use KemSemaphoreMutex and KemCondition instead.
#pragma once

#include <pthread.h>

struct KemMutex
{
    pthread_mutex_t cs;
};

// Initialises the lock (recursive for the owning thread); returns the mutex, null on failure.
inline KemMutex* KemMutexConstruct(KemMutex* m)
{
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return nullptr;
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(&m->cs, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc == 0 ? m : nullptr;
}

// Releases the lock; it must not be held.
inline void KemMutexDestruct(KemMutex* m) { pthread_mutex_destroy(&m->cs); }
// Takes the lock, waiting as needed; the owner may take it again (each lock pairs with an unlock).
inline void KemMutexLock(KemMutex* m) { pthread_mutex_lock(&m->cs); }
// Ends one lock of the owning thread.
inline void KemMutexUnlock(KemMutex* m) { pthread_mutex_unlock(&m->cs); }
// True when the lock was taken without waiting.
inline bool KemMutexTryLock(KemMutex* m) { return pthread_mutex_trylock(&m->cs) == 0; }

// Scoped holder for C++ callers inside the library.
class KemMutexGuard
{
public:
    explicit KemMutexGuard(KemMutex* m) : m_(m) { KemMutexLock(m_); }
    ~KemMutexGuard() { KemMutexUnlock(m_); }
    KemMutexGuard(const KemMutexGuard&) = delete;
    KemMutexGuard& operator=(const KemMutexGuard&) = delete;

private:
    KemMutex* m_;
};

// Registers the log category "KemMutex" of the mutexes, semaphores and conditions (an
// entry of the OS layer's start-up table); false when the log has no room for it.
bool KemMutexCategoriesInitialize();
// The category's index, registering it on first use when start-up has not done so.
int KemMutexGetLogCategory();
