// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Transport/KemSocketTimerLoop.h"

#include "Os/KemLog.h"
#include "Os/KemTime.h"
#include "Transport/KemTransport.h"

namespace
{

constexpr KemTime kTimeMax = INT64_MAX;

// The loop whose thread this is (null on other threads).
thread_local KemSocketTimerLoop* t_loop = nullptr;

// The timer manager's clock may be another than the monotonic one; the engine waits on the
// monotonic clock, so an expiry is carried over as the time left until it.
KemTime EngineDeadline(KemSocketTimerLoop* loop, KemTime expiry)
{
    if (expiry == kTimeMax)
        return kTimeMax;
    KemTime left = expiry - KemTimerManagerGetCurrentTime(&loop->timers);
    if (left <= 0)
        return 0;
    KemTime now = KemTimeGetCurrentMonotonicTime();
    return left >= kTimeMax - now ? kTimeMax : now + left;
}

int32_t LoopBody(KemThread*, void* data)
{
    KemSocketTimerLoop* loop = static_cast<KemSocketTimerLoop*>(data);
    t_loop = loop;
    KemMutexLock(&loop->lock);
    if (loop->state == KemSocketTimerLoopStopRequested)
    {
        loop->state = KemSocketTimerLoopStopped;
        KemMutexUnlock(&loop->lock);
        return 0;
    }
    loop->state = KemSocketTimerLoopRunning;
    KemMutexUnlock(&loop->lock);
    KemTime next = KemTimerManagerExecute(&loop->timers, 0);
    for (;;)
    {
        KemMutexLock(&loop->lock);
        if (loop->state == KemSocketTimerLoopStopRequested)
            break;
        loop->nextExpiry = next;
        loop->inEngine = true;
        KemMutexUnlock(&loop->lock);
        int32_t result = KemSocketEngineExecute(&loop->engine, EngineDeadline(loop, next));
        KemMutexLock(&loop->lock);
        loop->inEngine = false;
        if (result == KEM_SOCKET_ENGINE_DESTRUCTED)
        {
            KEM_LOG_ERROR(KemTransportGetLogCategory(), "KemSocketEngine destructed out from underneath KemSocketTimerLoop");
            break;
        }
        if (loop->state == KemSocketTimerLoopStopRequested)
            break;
        next = loop->nextExpiry;
        KemMutexUnlock(&loop->lock);
        if (result == KEM_SOCKET_ENGINE_NORMAL && KemTimerManagerGetCurrentTime(&loop->timers) < next)
            continue; // sockets were served and no timer is due yet
        next = KemTimerManagerExecute(&loop->timers, 0);
    }
    loop->state = KemSocketTimerLoopStopped;
    KemMutexUnlock(&loop->lock);
    return 0;
}

} // namespace

KemSocketTimerLoop* KemSocketTimerLoopConstruct(KemSocketTimerLoop* loop, const char* threadName, int32_t priority,
                                                KemAllocator* allocator)
{
    if (!KemMutexConstruct(&loop->lock))
        return nullptr;
    if (!KemSocketEngineConstruct(&loop->engine, allocator))
    {
        KemMutexDestruct(&loop->lock);
        return nullptr;
    }
    if (!KemTimerManagerConstruct(&loop->timers, 16, 1, allocator))
    {
        KemSocketEngineDestruct(&loop->engine);
        KemMutexDestruct(&loop->lock);
        return nullptr;
    }
    if (!KemThreadConstruct(&loop->thread, threadName, priority, 0, LoopBody, loop))
    {
        KemTimerManagerDestruct(&loop->timers);
        KemSocketEngineDestruct(&loop->engine);
        KemMutexDestruct(&loop->lock);
        return nullptr;
    }
    loop->nextExpiry = kTimeMax;
    loop->state = KemSocketTimerLoopStopped;
    loop->inEngine = false;
    KemTimerManagerSetWakeupCallback(&loop->timers, 0, KemSocketTimerLoopOnTimerChange, loop);
    return loop;
}

bool KemSocketTimerLoopStart(KemSocketTimerLoop* loop)
{
    KemMutexGuard guard(&loop->lock);
    if (loop->state != KemSocketTimerLoopStopped || loop->thread.state != KemThreadStateConstructed)
        return false;
    loop->state = KemSocketTimerLoopStartRequested;
    if (!KemThreadStart(&loop->thread))
    {
        loop->state = KemSocketTimerLoopStopped;
        return false;
    }
    return true;
}

KemSocketTimerLoop* KemSocketTimerLoopConstructAndStart(KemSocketTimerLoop* loop, const char* threadName,
                                                        int32_t priority, KemAllocator* allocator)
{
    if (!KemSocketTimerLoopConstruct(loop, threadName, priority, allocator))
        return nullptr;
    if (!KemSocketTimerLoopStart(loop))
    {
        KemSocketTimerLoopDestruct(loop);
        return nullptr;
    }
    return loop;
}

void KemSocketTimerLoopStop(KemSocketTimerLoop* loop)
{
    {
        KemMutexGuard guard(&loop->lock);
        if (loop->thread.state != KemThreadStateStarted)
            return;
        loop->state = KemSocketTimerLoopStopRequested;
        KemSocketEngineUserWakeup(&loop->engine);
    }
    KemThreadJoin(&loop->thread);
}

void KemSocketTimerLoopDestruct(KemSocketTimerLoop* loop)
{
    bool stopped;
    {
        KemMutexGuard guard(&loop->lock);
        stopped = loop->state == KemSocketTimerLoopStopped;
    }
    if (!stopped)
        KemSocketTimerLoopStop(loop);
    KemThreadDestruct(&loop->thread);
    KemTimerManagerDestruct(&loop->timers);
    KemSocketEngineDestruct(&loop->engine);
    KemMutexDestruct(&loop->lock);
}

KemSocketEngine* KemSocketTimerLoopGetSocketEngine(KemSocketTimerLoop* loop) { return &loop->engine; }

KemTimerManager* KemSocketTimerLoopGetTimerService(KemSocketTimerLoop* loop) { return &loop->timers; }

uint64_t KemSocketTimerLoopGetIterationCount(KemSocketTimerLoop* loop)
{
    return KemSocketEngineGetIterationCount(&loop->engine);
}

uint64_t KemSocketTimerLoopGetTimedWaitCount(KemSocketTimerLoop* loop)
{
    return KemSocketEngineGetTimedWaitCount(&loop->engine);
}

void KemSocketTimerLoopOnTimerChange(KemTimerManager*, void* data, KemTime earliestExpiry)
{
    KemSocketTimerLoop* loop = static_cast<KemSocketTimerLoop*>(data);
    KemMutexGuard guard(&loop->lock);
    // While the thread is in the engine the stored expiry is read again after the pass, so
    // the wait needs ending only when it would end too late: not for a timer set from a
    // callback of that pass (the thread is not waiting), nor for an expiry no earlier than
    // the deadline being waited on (the wait ends first and the timers are run and asked
    // again). Each wake-up costs a write, a pass and, from another thread, a hand-off.
    const bool wake = !loop->inEngine || (t_loop != loop && earliestExpiry < loop->nextExpiry);
    loop->nextExpiry = earliestExpiry;
    if (wake)
        KemSocketEngineUserWakeup(&loop->engine);
}
