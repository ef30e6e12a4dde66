/*
 * Feeds jobs through one queue to worker threads and changes the number of workers on request.
 * KemThreadPoolExecute wraps function and argument in a Job, which WorkerLoop pops, runs and
 * frees. A shrink sends stop jobs that share one StopRecord, whereas destruction stops the queue
 * and lets the workers empty it. The pool's lock guards the slots and counts; WorkerLoop pops
 * without it and takes it to report a stop. StartWorker fills a slot and EndWorker joins its
 * thread and clears it.
 */
#include "Os/KemThreadPool.h"

#include <cstdio>
#include <cstring>

#include "Os/KemSemaphore.h"
#include "Os/KemThread.h"

namespace
{
// Heap record of one worker. The KemThread inside must not move while it lives, so the slots hold
// pointers and the vector can grow without touching the record.
struct Worker
{
    KemThread thread;
    bool exited; // set by the worker just before it ends because of a stop job
};

// Hand-over to a new thread: freed by WorkerLoop once it runs, or by StartWorker when the body
// does not run.
struct WorkerArg
{
    KemThreadPool* pool;
    uint32_t slot;
};

// A job whose function is null is a stop job; its argument is a StopRecord.
struct Job
{
    void* argument;
    KemThreadPoolJobFunc function;
};

// Lives on the stack of the KemThreadPoolSetNumThreads call that waits for done; remaining changes
// under the pool's lock.
struct StopRecord
{
    uint32_t remaining;
    KemSemaphore done; // posted when the last stop job has been taken
};

template <class T>
T* Allocate(KemAllocator* a)
{
    return static_cast<T*>(KemAllocatorAllocate(a, sizeof(T)));
}
// The size given back comes from T, so p needs the type it was allocated with; a void pointer has
// to be cast first.
template <class T>
void Free(KemAllocator* a, T* p)
{
    KemAllocatorDeallocate(a, p, sizeof(T));
}

Worker* SlotWorker(KemThreadPool* pool, uint32_t slot)
{
    return static_cast<Worker*>(pool->slots.begin[slot]);
}

int32_t WorkerLoop(KemThread*, void* userData)
{
    auto* arg = static_cast<WorkerArg*>(userData);
    KemThreadPool* pool = arg->pool;
    uint32_t slot = arg->slot;
    Free(pool->allocator, arg);
    for (;;)
    {
        void* item = nullptr;
        KemQueueStatus status = KemQueuePop(&pool->jobs, &item);
        if (status == KemQueueStatusStoppedAndEmpty)
            return 0;
        auto* job = static_cast<Job*>(item);
        // Tested before the status, so a stop job taken from a stopped queue still counts down and
        // releases the waiting shrink.
        if (!job->function)
        {
            auto* stop = static_cast<StopRecord*>(job->argument);
            bool last;
            {
                // remaining and exited change together: when the count reaches 0, the workers that
                // took the stop jobs are all marked. A worker that is not the last must not touch
                // stop after this block, because the record goes away once the shrink wakes.
                KemMutexGuard g(&pool->lock);
                last = --stop->remaining == 0;
                SlotWorker(pool, slot)->exited = true;
            }
            Free(pool->allocator, job);
            if (last)
                KemSemaphorePost(&stop->done);
            return 0;
        }
        // Stopped means the pool is being destructed: the job is dropped.
        if (status == KemQueueStatusOk)
            job->function(job->argument);
        // Frees the record alone; the argument stays with whoever queued the job.
        Free(pool->allocator, job);
    }
}

// Called with the lock held; slot i must exist and be empty.
bool StartWorker(KemThreadPool* pool, uint32_t i)
{
    if (i >= KemVector_KemVoidPtrSize(&pool->slots) || pool->slots.begin[i])
        return false;
    Worker* w = Allocate<Worker>(pool->allocator);
    WorkerArg* arg = Allocate<WorkerArg>(pool->allocator);
    if (!w || !arg)
    {
        if (w)
            Free(pool->allocator, w);
        if (arg)
            Free(pool->allocator, arg);
        return false;
    }
    memset(w, 0, sizeof *w);
    arg->pool = pool;
    arg->slot = i;
    char name[64];
    // Slot 2 of a pool "Render" gives "Render-2". KemThreadConstruct keeps 31 characters, so a
    // long pool name pushes the slot number out.
    if (snprintf(name, sizeof name, "%s-%lu", pool->name, (unsigned long)i) < 0)
        name[0] = '\0';
    if (!KemThreadConstruct(&w->thread, name, pool->priority, pool->threadOptions, WorkerLoop, arg))
    {
        Free(pool->allocator, arg);
        Free(pool->allocator, w);
        return false;
    }
    // Filled before the start because the worker finds its own record through the slot when it
    // takes a stop job.
    pool->slots.begin[i] = w;
    if (!KemThreadStart(&w->thread))
    {
        pool->slots.begin[i] = nullptr;
        KemThreadDestruct(&w->thread); // never started: the body does not run, arg is ours
        Free(pool->allocator, arg);
        Free(pool->allocator, w);
        return false;
    }
    ++pool->liveThreads;
    return true;
}

// Joins and frees the worker of slot i.
void EndWorker(KemThreadPool* pool, uint32_t i)
{
    Worker* w = SlotWorker(pool, i);
    // Waits for the thread, so it must already be on its way out, through a stopped queue or a
    // stop job. The record can be freed just after this, as the thread uses it until it ends.
    KemThreadDestruct(&w->thread);
    Free(pool->allocator, w);
    pool->slots.begin[i] = nullptr;
    --pool->liveThreads;
}

bool Queue(KemThreadPool* pool, KemThreadPoolJobFunc function, void* argument, bool wait)
{
    // A null function is refused because WorkerLoop would take it for a stop job and read the
    // argument as a StopRecord.
    if (!function || KemThreadPoolGetNumThreads(pool) == 0)
        return false;
    Job* job = Allocate<Job>(pool->allocator);
    if (!job)
        return false;
    job->argument = argument;
    job->function = function;
    // The pool's lock is not held here, so a push that waits for room does not keep workers from
    // reporting a stop.
    if (!(wait ? KemQueuePush(&pool->jobs, job) : KemQueueTryPush(&pool->jobs, job)))
    {
        Free(pool->allocator, job);
        return false;
    }
    return true;
}

void FreeName(KemThreadPool* pool)
{
    // The size given back is computed from the text, so the name must keep its length while the
    // pool lives. The null set below marks the pool as destructed.
    KemAllocatorDeallocate(pool->allocator, pool->name, (uint32_t)strlen(pool->name) + 1);
    pool->name = nullptr;
}
} // namespace

KemThreadPool* KemThreadPoolConstruct(KemThreadPool* pool, const char* name, int32_t priority, uint32_t threadOptions,
                                      uint32_t threadCount, uint32_t queueCapacity, KemAllocator* allocator)
{
    memset(pool, 0, sizeof *pool);
    pool->allocator = allocator;
    pool->priority = priority;
    pool->threadOptions = threadOptions;
    size_t len = strlen(name ? name : "");
    // The length is compared before it is narrowed to 32 bits.
    if (len + 1 > allocator->maxSize || !(pool->name = static_cast<char*>(KemAllocatorAllocate(allocator, (uint32_t)len + 1))))
        return nullptr;
    memcpy(pool->name, name ? name : "", len + 1);
    if (!KemMutexConstruct(&pool->lock))
    {
        FreeName(pool);
        return nullptr;
    }
    if (!KemQueueConstruct(&pool->jobs, queueCapacity, allocator))
    {
        KemMutexDestruct(&pool->lock);
        FreeName(pool);
        return nullptr;
    }
    void* none = nullptr;
    // The slots start out null, which StartWorker takes as "empty".
    if (!KemVector_KemVoidPtrConstructN(&pool->slots, threadCount, &none, allocator))
    {
        KemQueueDestruct(&pool->jobs);
        KemMutexDestruct(&pool->lock);
        FreeName(pool);
        return nullptr;
    }
    pool->targetThreads = threadCount;

    KemMutexLock(&pool->lock);
    for (uint32_t i = 0; i < threadCount; ++i)
    {
        if (StartWorker(pool, i))
            continue;
        // Started workers find the queue stopped and empty and end.
        KemQueueStop(&pool->jobs);
        // If slot 2 of 4 fails, slots 0 and 1 are ended. Joining with the lock held works because
        // no job has been queued yet, so no worker wants the lock.
        for (uint32_t k = 0; k < i; ++k)
            EndWorker(pool, k);
        KemMutexUnlock(&pool->lock);
        KemVector_KemVoidPtrDestruct(&pool->slots);
        KemQueueDestruct(&pool->jobs);
        KemMutexDestruct(&pool->lock);
        FreeName(pool);
        return nullptr;
    }
    KemMutexUnlock(&pool->lock);
    return pool;
}

void KemThreadPoolDestruct(KemThreadPool* pool)
{
    // The name is null after a failed construction or an earlier destruct, so such a call does
    // nothing.
    if (!pool->name)
        return;
    KemQueueStop(&pool->jobs);
    // Workers drop the jobs they still pop (status "Stopped") and end when it is empty.
    uint32_t n = KemVector_KemVoidPtrSize(&pool->slots);
    // The lock is not taken: a running job may call KemThreadPoolExecute, which needs it, and
    // joining that worker would then wait forever.
    for (uint32_t i = 0; i < n; ++i)
        if (pool->slots.begin[i])
            EndWorker(pool, i);
    void* item;
    // A pool shrunk to 0 workers has nobody to empty the queue, so records still in it are freed
    // here.
    while (KemQueueTryPop(&pool->jobs, &item) == KemQueueStatusStopped)
        Free(pool->allocator, static_cast<Job*>(item));
    KemVector_KemVoidPtrDestruct(&pool->slots);
    FreeName(pool);
    KemQueueDestruct(&pool->jobs);
    KemMutexDestruct(&pool->lock);
}

bool KemThreadPoolExecute(KemThreadPool* pool, KemThreadPoolJobFunc function, void* argument)
{
    return Queue(pool, function, argument, false);
}

bool KemThreadPoolExecuteBlocking(KemThreadPool* pool, KemThreadPoolJobFunc function, void* argument)
{
    return Queue(pool, function, argument, true);
}

bool KemThreadPoolSetNumThreads(KemThreadPool* pool, uint32_t n)
{
    KemMutexLock(&pool->lock);
    const uint32_t old = pool->targetThreads;
    if (n == old)
    {
        KemMutexUnlock(&pool->lock);
        return true;
    }
    if (n > old)
    {
        void* none = nullptr;
        // A shrink leaves the vector's size alone, so it grows just when n exceeds the largest
        // size so far. Workers look at the slots under the lock, which covers a move of the array.
        if (KemVector_KemVoidPtrSize(&pool->slots) < n && !KemVector_KemVoidPtrResize(&pool->slots, n, &none))
        {
            KemMutexUnlock(&pool->lock);
            return false;
        }
        uint32_t started = 0;
        // Fills the lowest empty slots first. If slots 1 and 3 are in use after a shrink from 4 to
        // 2, growing to 3 starts a worker in slot 0, with that number in its name again.
        for (uint32_t i = 0; old + started < n && i < KemVector_KemVoidPtrSize(&pool->slots); ++i)
        {
            if (pool->slots.begin[i])
                continue;
            if (!StartWorker(pool, i))
                break;
            ++started;
        }
        // The target counts only workers that exist: a later shrink queues one stop job
        // per counted worker and waits for all of them to be taken.
        pool->targetThreads = old + started;
        KemMutexUnlock(&pool->lock);
        return old + started == n;
    }

    StopRecord stop;
    if (!KemSemaphoreConstruct(&stop.done, 0))
    {
        KemMutexUnlock(&pool->lock);
        return false;
    }
    bool result = true;
    stop.remaining = old - n;
    pool->targetThreads = n;
    uint32_t queued = 0;
    for (uint32_t k = 0; k < old - n; ++k)
    {
        // Waiting for room here is safe: workers take jobs without the pool's lock.
        Job* job = Allocate<Job>(pool->allocator);
        if (job)
        {
            job->argument = &stop;
            job->function = nullptr;
        }
        if (job && KemQueuePush(&pool->jobs, job))
        {
            ++queued;
            continue;
        }
        if (job)
            Free(pool->allocator, job);
        // No worker has counted down yet, since that needs the lock held here. Going from 5 to 2
        // with one failed push, remaining drops from 3 to 2 and the target below becomes 5 - 2 =
        // 3.
        --stop.remaining;
        result = false;
    }
    // A worker that got no stop job stays, and stays counted.
    pool->targetThreads = old - queued;
    KemMutexUnlock(&pool->lock);
    // With nothing queued nobody would post, so the wait is skipped. The lock is released before
    // it because workers need it to count down.
    if (queued)
        KemSemaphoreWait(&stop.done);
    KemSemaphoreDestruct(&stop.done);

    KemMutexLock(&pool->lock);
    uint32_t size = KemVector_KemVoidPtrSize(&pool->slots);
    // A marked worker has already left its locked block, so joining it with the lock held cannot
    // deadlock.
    for (uint32_t i = 0; i < size; ++i)
        if (pool->slots.begin[i] && SlotWorker(pool, i)->exited)
            EndWorker(pool, i);
    KemMutexUnlock(&pool->lock);
    return result;
}

uint32_t KemThreadPoolGetNumThreads(KemThreadPool* pool)
{
    KemMutexGuard g(&pool->lock);
    return pool->targetThreads;
}
