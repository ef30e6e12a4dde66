// KemQueue: the bounded first-in first-out queue of pointers between threads, with
// blocking and non-blocking push and pop and a stop that releases every waiter. It is a
// monitor (one KemSemaphoreMutex, a not-empty and a not-full KemCondition): a successful
// push hands the lock to one waiting popper, a successful pop to one waiting pusher.
// The queue never owns its items: whoever pops an item, or fails to push it, is
// responsible for it, and the owner drains the queue before destructing it.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemCondition.h"

enum KemQueueStatus
{
    KemQueueStatusOk = 0,              // an item was returned; queue running
    KemQueueStatusStopped = 1,         // an item was returned, but the queue is stopped
    KemQueueStatusEmpty = 2,           // no item (non-blocking pop only); queue running
    KemQueueStatusStoppedAndEmpty = 3, // no item and the queue is stopped
};

struct KemQueue
{
    KemSemaphoreMutex lock;
    KemCondition notEmpty; // poppers wait here
    KemCondition notFull;  // pushers wait here
    void** ring;           // capacity + 1 slots; one always stays free
    void** ringEnd;        // just past the last slot
    void** head;           // oldest item
    void** tail;           // where the next item goes
    bool stopped;          // set once by KemQueueStop
    KemAllocator* allocator;
};

// A running, empty queue of capacity items (1 or more) whose ring comes from the
// allocator. Null when the capacity is 0 or too large for the allocator, or a semaphore
// or the ring cannot be created (what was created is released again).
KemQueue* KemQueueConstruct(KemQueue* queue, uint32_t capacity, KemAllocator* allocator);
// Frees the ring and closes the semaphores. Items still queued are not touched and no
// thread may be waiting.
void KemQueueDestruct(KemQueue* queue);

// Appends the item, waiting while the queue is full. False, with the item not stored,
// when the queue is stopped before or during the wait.
bool KemQueuePush(KemQueue* queue, void* item);
// Appends the item without waiting; false when the queue is full or stopped.
bool KemQueueTryPush(KemQueue* queue, void* item);
// For a producer that must not block on a full queue: up to tries attempts, pause apart,
// logged in category ("KemQueueTryPush() failed, queue probably full!" after each full try,
// "KemQueueTryPush() failed, queue stopped!" once and no further try). False when not stored.
bool KemQueueTryPushRetrying(KemQueue* queue, void* item, uint32_t tries, KemTime pause, int category);
// Removes the oldest item, waiting while the queue is empty and running. Returns Ok or
// Stopped with *item written, or StoppedAndEmpty with *item untouched.
KemQueueStatus KemQueuePop(KemQueue* queue, void** item);
// Removes the oldest item without waiting: Ok or Stopped with *item written, Empty or
// StoppedAndEmpty with *item untouched.
KemQueueStatus KemQueueTryPop(KemQueue* queue, void** item);
// True and the oldest item, left in place, when there is one; never waits and ignores
// the stopped flag. *item is untouched when false.
bool KemQueuePeek(KemQueue* queue, void** item);
// Stops the queue for good and wakes every waiting pusher (they fail) and popper (they
// take a remaining item or return StoppedAndEmpty).
void KemQueueStop(KemQueue* queue);

// Items in the queue, read under the lock.
uint32_t KemQueueGetCount(KemQueue* queue);
// The capacity given at construction.
uint32_t KemQueueGetCapacity(const KemQueue* queue);
// The stopped flag, read under the lock.
bool KemQueueIsStopped(KemQueue* queue);
// "OK", "Stopped", "Empty", "Stopped and empty", or "Invalid queue status".
const char* KemQueueStatusGetName(int status);

// Registers the log category "KemQueue" (an entry of the OS layer's start-up table);
// false when the log has no room for it.
bool KemQueueCategoriesInitialize();
// The "KemQueue" log category.
int KemQueueGetLogCategory();
