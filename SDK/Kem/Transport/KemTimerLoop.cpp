// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Transport/KemTimerLoop.h"

#include <cstdio>

#include "Os/KemTime.h"

namespace
{

constexpr KemTime kTimeMax = INT64_MAX;

// The manager's clock may be a test clock; the semaphore waits on the monotonic one.
KemTime MonotonicDeadline(KemTimerManager* manager, KemTime expiry)
{
    if (expiry == kTimeMax)
        return kTimeMax;
    KemTime left = expiry - KemTimerManagerGetCurrentTime(manager);
    if (left <= 0)
        return 0;
    KemTime now = KemTimeGetCurrentMonotonicTime();
    return left >= kTimeMax - now ? kTimeMax : now + left;
}

} // namespace

KemTimerLoop* KemTimerLoopConstruct(KemTimerLoop* loop, const char* name, int32_t priority, uint32_t threadCount,
                                    KemAllocator* allocator)
{
    loop->workers = nullptr;
    loop->workerCount = 0;
    if (!KemTimerManagerConstruct(&loop->manager, 16, threadCount, allocator))
        return nullptr;
    uint64_t bytes = (uint64_t)threadCount * sizeof(KemTimerLoopThread);
    if (bytes > allocator->maxSize || bytes > 0xFFFFFFFFu)
    {
        KemTimerManagerDestruct(&loop->manager);
        return nullptr;
    }
    loop->workers = static_cast<KemTimerLoopThread*>(KemAllocatorAllocate(allocator, (uint32_t)bytes));
    if (!loop->workers)
    {
        KemTimerManagerDestruct(&loop->manager);
        return nullptr;
    }
    for (uint32_t i = 0; i < threadCount; ++i)
    {
        char threadName[KEM_THREAD_NAME_SIZE];
        snprintf(threadName, sizeof threadName, "%s-%u", name, i);
        if (!KemTimerLoopThreadConstruct(loop, &loop->workers[i], threadName, priority, i))
        {
            for (uint32_t j = 0; j < i; ++j)
                KemTimerLoopThreadStop(&loop->workers[j]);
            for (uint32_t j = 0; j < i; ++j)
                KemTimerLoopThreadDestruct(&loop->workers[j]);
            KemAllocatorDeallocate(allocator, loop->workers, (uint32_t)bytes);
            loop->workers = nullptr;
            KemTimerManagerDestruct(&loop->manager);
            return nullptr;
        }
        loop->workerCount = i + 1;
    }
    return loop;
}

KemTimerManager* KemTimerLoopGetTimerManager(KemTimerLoop* loop) { return &loop->manager; }

void KemTimerLoopStop(KemTimerLoop* loop)
{
    for (uint32_t i = 0; i < loop->workerCount; ++i)
        KemTimerLoopThreadStop(&loop->workers[i]);
}

void KemTimerLoopDestruct(KemTimerLoop* loop)
{
    for (uint32_t i = 0; i < loop->workerCount; ++i)
        KemTimerLoopThreadDestruct(&loop->workers[i]);
    if (loop->workers)
        KemAllocatorDeallocate(KemTimerManagerGetAllocator(&loop->manager), loop->workers,
                               loop->workerCount * (uint32_t)sizeof(KemTimerLoopThread));
    loop->workers = nullptr;
    loop->workerCount = 0;
    KemTimerManagerDestruct(&loop->manager);
}

KemTimerLoopThread* KemTimerLoopThreadConstruct(KemTimerLoop* loop, KemTimerLoopThread* worker,
                                                const char* threadName, int32_t priority, uint32_t index)
{
    if (!KemMutexConstruct(&worker->lock))
        return nullptr;
    if (!KemSemaphoreConstructBinary(&worker->wake))
    {
        KemMutexDestruct(&worker->lock);
        return nullptr;
    }
    worker->state = KemTimerLoopThreadCreated;
    worker->owner = loop;
    worker->index = index;
    if (!KemThreadConstruct(&worker->thread, threadName, priority, 0, KemTimerLoopThreadRun, worker))
    {
        KemSemaphoreDestruct(&worker->wake);
        KemMutexDestruct(&worker->lock);
        return nullptr;
    }
    if (!KemTimerManagerSetWakeupCallback(&loop->manager, index, KemTimerLoopThreadWakeup, worker) ||
        !KemThreadStart(&worker->thread))
    {
        KemTimerManagerSetWakeupCallback(&loop->manager, index, nullptr, nullptr);
        KemThreadDestruct(&worker->thread);
        KemSemaphoreDestruct(&worker->wake);
        KemMutexDestruct(&worker->lock);
        return nullptr;
    }
    return worker;
}

int32_t KemTimerLoopThreadRun(KemThread*, void* data)
{
    KemTimerLoopThread* worker = static_cast<KemTimerLoopThread*>(data);
    KemTimerManager* manager = &worker->owner->manager;
    KemMutexLock(&worker->lock);
    if (worker->state != KemTimerLoopThreadStopRequested)
    {
        worker->state = KemTimerLoopThreadRunning;
        for (;;)
        {
            KemMutexUnlock(&worker->lock);
            KemTime next = KemTimerManagerExecute(manager, worker->index);
            KemMutexLock(&worker->lock);
            if (worker->state == KemTimerLoopThreadStopRequested)
                break;
            KemMutexUnlock(&worker->lock);
            KemSemaphoreWaitUntil(&worker->wake, MonotonicDeadline(manager, next));
            KemMutexLock(&worker->lock);
            if (worker->state == KemTimerLoopThreadStopRequested)
                break;
        }
    }
    worker->state = KemTimerLoopThreadStopped;
    KemMutexUnlock(&worker->lock);
    return 0;
}

void KemTimerLoopThreadWakeup(KemTimerManager*, void* data, KemTime)
{
    KemTimerLoopThread* worker = static_cast<KemTimerLoopThread*>(data);
    KemMutexGuard guard(&worker->lock);
    KemSemaphorePost(&worker->wake);
}

void KemTimerLoopThreadStop(KemTimerLoopThread* worker)
{
    {
        KemMutexGuard guard(&worker->lock);
        if (worker->thread.state != KemThreadStateStarted)
            return;
        worker->state = KemTimerLoopThreadStopRequested;
        KemSemaphorePost(&worker->wake);
    }
    KemThreadJoin(&worker->thread);
}

void KemTimerLoopThreadDestruct(KemTimerLoopThread* worker)
{
    bool stopped;
    {
        KemMutexGuard guard(&worker->lock);
        stopped = worker->state == KemTimerLoopThreadStopped;
    }
    if (!stopped)
        KemTimerLoopThreadStop(worker);
    KemTimerManagerSetWakeupCallback(&worker->owner->manager, worker->index, nullptr, nullptr);
    KemThreadDestruct(&worker->thread);
    KemSemaphoreDestruct(&worker->wake);
    KemMutexDestruct(&worker->lock);
}
