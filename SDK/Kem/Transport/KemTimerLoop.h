// KemTimerLoop: a timer manager that runs its own timers, for users that have timers but
// no socket loop. Each timer thread of the manager gets one operating-system thread
// ("<name>-<index>") that runs the due timers and then sleeps until the next expiry, or
// until the manager's wake-up callback reports an earlier timer. The endpoint-management
// client builds one named "EpClient Timer Manager" with one thread.
// Calling order: construct, create timers on KemTimerLoopGetTimerManager, stop, destruct.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemMutex.h"
#include "Os/KemSemaphore.h"
#include "Os/KemThread.h"
#include "Os/KemTimer.h"

struct KemTimerLoop;

enum
{
    KemTimerLoopThreadCreated = 0,
    KemTimerLoopThreadRunning = 1,
    KemTimerLoopThreadStopRequested = 2,
    KemTimerLoopThreadStopped = 3
};

struct KemTimerLoopThread
{
    KemMutex lock;      // over the state
    KemTimerLoop* owner;
    KemSemaphore wake;  // binary: several wake-ups merge into one
    KemThread thread;
    int32_t state;
    uint32_t index;     // the manager's timer thread this worker executes
};

struct KemTimerLoop
{
    KemTimerManager manager; // first, so the loop's address is the manager's
    KemTimerLoopThread* workers;
    uint32_t workerCount;
};

// Builds the manager (16 expected timers, threadCount timer threads) and starts one worker
// per timer thread. Null, with nothing left behind, on failure. A count of 0 fails (the
// manager needs at least one timer thread).
KemTimerLoop* KemTimerLoopConstruct(KemTimerLoop* loop, const char* name, int32_t priority, uint32_t threadCount,
                                    KemAllocator* allocator);
// The manager to create timers on.
KemTimerManager* KemTimerLoopGetTimerManager(KemTimerLoop* loop);
// Stops every worker (they stay constructed). Never from a worker thread.
void KemTimerLoopStop(KemTimerLoop* loop);
// Stops what still runs, destroys the workers and the manager.
void KemTimerLoopDestruct(KemTimerLoop* loop);

// Per worker.
KemTimerLoopThread* KemTimerLoopThreadConstruct(KemTimerLoop* loop, KemTimerLoopThread* worker,
                                                const char* threadName, int32_t priority, uint32_t index);
int32_t KemTimerLoopThreadRun(KemThread* thread, void* worker);
void KemTimerLoopThreadWakeup(KemTimerManager* manager, void* worker, KemTime earliestExpiry);
void KemTimerLoopThreadStop(KemTimerLoopThread* worker);
void KemTimerLoopThreadDestruct(KemTimerLoopThread* worker);
