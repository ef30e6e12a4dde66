/*
 * Takes a device thread from start to join, and lets a caller sleep until another thread's stop is
 * over. The running flag is atomic because the thread's body may poll it; started is a plain bool
 * that tells whether there is a thread to join, so callers must not overlap start and join.
 */
#include "AudioDevice/KemAudioDeviceThread.h"

void KemAudioDeviceThreadConstruct(KemAudioDeviceThread* t)
{
    t->started = false;
    t->running.store(false);
}

bool KemAudioDeviceThreadStart(KemAudioDeviceThread* t, const char* name, int32_t priority, KemThreadBody body,
                               void* argument, bool* notMade)
{
    if (notMade)
        *notMade = false;
    if (t->started)
        return true;
    // Set before the thread exists: a body that tests the flag straight away would otherwise end
    // at once.
    t->running.store(true);
    if (!KemThreadConstruct(&t->thread, name, priority, 0, body, argument))
    {
        if (notMade)
            *notMade = true;
        t->running.store(false);
        return false;
    }
    if (!KemThreadStart(&t->thread))
    {
        t->running.store(false);
        KemThreadDestruct(&t->thread);
        return false;
    }
    t->started = true;
    return true;
}

void KemAudioDeviceThreadRequestStop(KemAudioDeviceThread* t) { t->running.store(false); }

void KemAudioDeviceThreadJoin(KemAudioDeviceThread* t)
{
    t->running.store(false);
    if (!t->started)
        return;
    KemThreadJoin(&t->thread);
    KemThreadDestruct(&t->thread);
    t->started = false;
}

bool KemAudioDeviceStopWaitConstruct(KemAudioDeviceStopWait* w)
{
    w->waiters = 0;
    return KemSemaphoreConstruct(&w->done, 0) != nullptr;
}

void KemAudioDeviceStopWaitDestruct(KemAudioDeviceStopWait* w) { KemSemaphoreDestruct(&w->done); }

void KemAudioDeviceStopWaitWhile(KemAudioDeviceStopWait* w, KemMutex* lock, const std::atomic<int32_t>* state,
                                 int32_t stopping)
{
    for (;;)
    {
        KemMutexLock(lock);
        // Testing the state and counting the waiter under one lock means a stop cannot finish
        // unnoticed between them. The loop tests again after waking, as another stop may have
        // begun.
        if (state->load() != stopping)
        {
            KemMutexUnlock(lock);
            return;
        }
        ++w->waiters;
        KemMutexUnlock(lock);
        KemSemaphoreWait(&w->done);
    }
}

void KemAudioDeviceStopWaitEnded(KemAudioDeviceStopWait* w)
{
    // Ends with the count at 0, so the next stop posts only for new waiters.
    for (; w->waiters > 0; --w->waiters)
        KemSemaphorePost(&w->done);
}
