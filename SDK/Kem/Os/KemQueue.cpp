#include "Os/KemQueue.h"

#include <atomic>

#include "Os/KemLog.h"
#include "Os/KemThread.h"

namespace
{
int Category() { return KemQueueGetLogCategory(); }

#define QUEUE_DEBUG(...) KEM_LOG_DEBUG(Category(), __VA_ARGS__)

uint32_t RingBytes(const KemQueue* q)
{
    return (uint32_t)((q->ringEnd - q->ring) * sizeof(void*));
}

void** Next(const KemQueue* q, void** p)
{
    return ++p == q->ringEnd ? q->ring : p;
}

bool IsEmpty(const KemQueue* q)
{
    return q->head == q->tail;
}

bool IsFull(const KemQueue* q)
{
    return Next(q, q->tail) == q->head;
}

// Caller holds the lock and has checked that the queue is neither full nor stopped.
void Store(KemQueue* q, void* item)
{
    *q->tail = item;
    q->tail = Next(q, q->tail);
    KemConditionNotify(&q->notEmpty);
}

// Caller holds the lock and has checked that the queue is not empty.
KemQueueStatus Take(KemQueue* q, void** item)
{
    *item = *q->head;
    q->head = Next(q, q->head);
    if (q->stopped)
        return KemQueueStatusStopped;
    KemConditionNotify(&q->notFull);
    return KemQueueStatusOk;
}
} // namespace

KEM_LOG_CATEGORY(KemQueueGetLogCategory, "KemQueue", "Queue management")

bool KemQueueCategoriesInitialize()
{
    return Category() >= 0;
}

KemQueue* KemQueueConstruct(KemQueue* queue, uint32_t capacity, KemAllocator* allocator)
{
    if (!queue || !allocator || capacity == 0)
        return nullptr;
    uint64_t bytes = ((uint64_t)capacity + 1) * sizeof(void*);
    if (bytes > allocator->maxSize)
        return nullptr;
    if (!KemSemaphoreMutexConstruct(&queue->lock))
        return nullptr;
    if (!KemConditionConstruct(&queue->notEmpty, &queue->lock))
        goto failLock;
    if (!KemConditionConstruct(&queue->notFull, &queue->lock))
        goto failNotEmpty;
    queue->ring = (void**)KemAllocatorAllocate(allocator, (uint32_t)bytes);
    if (!queue->ring)
        goto failNotFull;
    queue->ringEnd = queue->ring + capacity + 1;
    queue->head = queue->tail = queue->ring;
    queue->stopped = false;
    queue->allocator = allocator;
    return queue;

failNotFull:
    KemConditionDestruct(&queue->notFull);
failNotEmpty:
    KemConditionDestruct(&queue->notEmpty);
failLock:
    KemSemaphoreMutexDestruct(&queue->lock);
    return nullptr;
}

void KemQueueDestruct(KemQueue* queue)
{
    KemAllocatorDeallocate(queue->allocator, queue->ring, RingBytes(queue));
    queue->ring = queue->ringEnd = queue->head = queue->tail = nullptr;
    KemConditionDestruct(&queue->notFull);
    KemConditionDestruct(&queue->notEmpty);
    KemSemaphoreMutexDestruct(&queue->lock);
}

bool KemQueuePush(KemQueue* queue, void* item)
{
    bool ok = false;
    KemSemaphoreMutexLock(&queue->lock);
    while (!queue->stopped && IsFull(queue))
        KemConditionWait(&queue->notFull);
    if (!queue->stopped)
    {
        Store(queue, item);
        ok = true;
    }
    KemSemaphoreMutexUnlock(&queue->lock);
    QUEUE_DEBUG("Pushing item %p onto queue %p: %s", item, (void*)queue, ok ? "success" : "error");
    return ok;
}

bool KemQueueTryPush(KemQueue* queue, void* item)
{
    bool ok = false;
    KemSemaphoreMutexLock(&queue->lock);
    if (!queue->stopped && !IsFull(queue))
    {
        Store(queue, item);
        ok = true;
    }
    KemSemaphoreMutexUnlock(&queue->lock);
    QUEUE_DEBUG("Trying to push item %p onto queue %p: %s", item, (void*)queue, ok ? "success" : "error");
    return ok;
}

KemQueueStatus KemQueuePop(KemQueue* queue, void** item)
{
    void* taken = nullptr;
    KemQueueStatus status = KemQueueStatusStoppedAndEmpty;
    KemSemaphoreMutexLock(&queue->lock);
    while (!queue->stopped && IsEmpty(queue))
        KemConditionWait(&queue->notEmpty);
    if (!IsEmpty(queue))
        status = Take(queue, &taken);
    KemSemaphoreMutexUnlock(&queue->lock);
    if (status != KemQueueStatusStoppedAndEmpty)
        *item = taken;
    QUEUE_DEBUG("Popping item from queue %p: %s; *item=%p", (void*)queue, KemQueueStatusGetName(status), taken);
    return status;
}

KemQueueStatus KemQueueTryPop(KemQueue* queue, void** item)
{
    void* taken = nullptr;
    KemQueueStatus status;
    KemSemaphoreMutexLock(&queue->lock);
    if (IsEmpty(queue))
        status = queue->stopped ? KemQueueStatusStoppedAndEmpty : KemQueueStatusEmpty;
    else
        status = Take(queue, &taken);
    KemSemaphoreMutexUnlock(&queue->lock);
    if (status == KemQueueStatusOk || status == KemQueueStatusStopped)
        *item = taken;
    QUEUE_DEBUG("Trying to pop item from queue %p: %s; *item=%p", (void*)queue, KemQueueStatusGetName(status),
                taken);
    return status;
}

bool KemQueuePeek(KemQueue* queue, void** item)
{
    void* seen = nullptr;
    KemSemaphoreMutexLock(&queue->lock);
    bool ok = !IsEmpty(queue);
    if (ok)
        seen = *queue->head;
    KemSemaphoreMutexUnlock(&queue->lock);
    if (ok)
        *item = seen;
    QUEUE_DEBUG("Peeking at item from queue %p: %s; *item=%p", (void*)queue, ok ? "ok" : "no item", seen);
    return ok;
}

void KemQueueStop(KemQueue* queue)
{
    KemSemaphoreMutexLock(&queue->lock);
    queue->stopped = true;
    KemConditionNotifyAll(&queue->notFull);
    KemConditionNotifyAll(&queue->notEmpty);
    KemSemaphoreMutexUnlock(&queue->lock);
    QUEUE_DEBUG("Stopping queue %p", (void*)queue);
}

uint32_t KemQueueGetCount(KemQueue* queue)
{
    KemSemaphoreMutexLock(&queue->lock);
    ptrdiff_t n = queue->tail - queue->head;
    if (n < 0)
        n += queue->ringEnd - queue->ring;
    KemSemaphoreMutexUnlock(&queue->lock);
    return (uint32_t)n;
}

uint32_t KemQueueGetCapacity(const KemQueue* queue)
{
    return (uint32_t)(queue->ringEnd - queue->ring - 1);
}

bool KemQueueIsStopped(KemQueue* queue)
{
    KemSemaphoreMutexLock(&queue->lock);
    bool stopped = queue->stopped;
    KemSemaphoreMutexUnlock(&queue->lock);
    return stopped;
}

const char* KemQueueStatusGetName(int status)
{
    switch (status)
    {
    case KemQueueStatusOk:
        return "OK";
    case KemQueueStatusStopped:
        return "Stopped";
    case KemQueueStatusEmpty:
        return "Empty";
    case KemQueueStatusStoppedAndEmpty:
        return "Stopped and empty";
    default:
        return "Invalid queue status";
    }
}

bool KemQueueTryPushRetrying(KemQueue* queue, void* item, uint32_t tries, KemTime pause, int category)
{
    for (uint32_t attempt = 0; attempt < tries; ++attempt)
    {
        if (KemQueueTryPush(queue, item))
            return true;
        if (KemQueueIsStopped(queue))
        {
            KEM_LOG_WARNING(category, "KemQueueTryPush() failed, queue stopped!");
            return false;
        }
        KEM_LOG_ERROR(category, "KemQueueTryPush() failed, queue probably full!");
        KemThreadSleep(pause);
    }
    return false;
}
