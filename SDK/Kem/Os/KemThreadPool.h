// KemThreadPool: runs jobs (a function and one argument) on a fixed but adjustable number
// of named worker threads fed by one KemQueue. Worker i of a pool named "P" is the
// KemThread "P-i". A job gets no result channel: the function reports back through its
// argument. Jobs still queued when the pool is destructed are dropped without running,
// so an owner that needs a job to run waits for it itself.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemMutex.h"
#include "Os/KemQueue.h"
#include "Os/KemVector.h"

typedef void (*KemThreadPoolJobFunc)(void* argument);

struct KemThreadPool
{
    char* name;           // copy of the pool's name, from the allocator
    KemMutex lock;        // protects the counts and the thread slots
    uint32_t liveThreads; // workers currently existing
    uint32_t targetThreads; // workers the pool should have; 0 refuses new jobs
    KemQueue jobs;
    KemVector_KemVoidPtr slots; // slot i holds worker i or null
    int32_t priority;           // for every worker's KemThreadConstruct
    uint32_t threadOptions;
    KemAllocator* allocator;
};

// Builds a pool of threadCount workers named "<name>-<slot>" with the given KemThread
// priority and option word, and a job queue of queueCapacity (at least 1). Returns the
// pool, or null with everything released (started workers joined) on any failure.
KemThreadPool* KemThreadPoolConstruct(KemThreadPool* pool, const char* name, int32_t priority, uint32_t threadOptions,
                                      uint32_t threadCount, uint32_t queueCapacity, KemAllocator* allocator);
// Stops the queue, waits for every worker to end (a running job finishes first) and frees
// every job still queued without running it.
void KemThreadPoolDestruct(KemThreadPool* pool);
// Queues function(argument) without waiting. False when the function is null, the target
// thread count is 0, the job record cannot be allocated, or the queue is full or stopped;
// the caller then keeps the argument. May be called from any thread, including a job.
bool KemThreadPoolExecute(KemThreadPool* pool, KemThreadPoolJobFunc function, void* argument);
// As KemThreadPoolExecute, but waits for room in the queue; a full queue is no failure.
bool KemThreadPoolExecuteBlocking(KemThreadPool* pool, KemThreadPoolJobFunc function, void* argument);
// Grows or shrinks the pool to count workers; a shrink returns after the surplus workers
// (whichever take the stop jobs, between two jobs) have ended. False on any allocation,
// semaphore or thread failure; workers already started stay, and the target count then
// counts the workers that exist. Never call it from a job.
bool KemThreadPoolSetNumThreads(KemThreadPool* pool, uint32_t count);
// The target thread count.
uint32_t KemThreadPoolGetNumThreads(KemThreadPool* pool);
