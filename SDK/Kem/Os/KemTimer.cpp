/*
 * Schedules one-shot timers on min-heaps ordered by expiry. A start queues a block on the timer
 * thread chosen at construction and wakes its loop if the current sleep may be too long;
 * KemTimerManagerExecute later pops the due blocks and runs their callbacks with the lock
 * released. A timer refers to a current block and a firing block, which differ once a callback has
 * restarted its own timer. Stop, restart and destruct read these under the timer thread's lock to
 * choose between acting at once and waiting on the done condition.
 */
#include "Os/KemTimer.h"

#include <cstddef>
#include <cstring>
#include <unistd.h>

#include "Os/KemAllocator.h"
#include "Os/KemLog.h"
#include "Os/KemThread.h"

namespace
{
// Largest time value. A block with this expiry stays queued while the clock is below it, and as
// lastSleepUntil it marks a sleep without an end.
constexpr KemTime kNever = INT64_MAX;
constexpr uint32_t kBlockQueued = 1;
constexpr uint32_t kBlockFiring = 2;
// Zeroing a record gives this state, so a destructed timer does not count as pending.
constexpr uint32_t kTimerNone = 0;
constexpr uint32_t kTimerConstructed = 1;
constexpr uint32_t kTimerPending = 2;
constexpr uint32_t kTimerStopped = 3;
// Callbacks taking longer than this are logged as warnings; one of exactly this length still logs
// at debug level.
constexpr KemTime kSlowCallback = 50 * KEM_TIME_NS_PER_MS;

#define TLOG(level, ...) KEM_LOG(level, KemTimerGetLogCategory(), __VA_ARGS__)

// Sec and Nsec split one time for the "%lld.%09ld" log format: 1500000000 ns prints as
// 1.500000000.
long long Sec(KemTime t)
{
    return (long long)(t / KEM_TIME_NS_PER_S);
}
long Nsec(KemTime t)
{
    return (long)(t % KEM_TIME_NS_PER_S);
}

KemTime Now(KemTimerThread* tt)
{
    return KemClockNow(&tt->manager->clock);
}

// True on the loop thread while it executes this timer thread (inside a callback).
bool OnExecutingThread(KemTimerThread* tt)
{
    // Both tests are needed: executingThread keeps its old id after an execute ends, so only the
    // flag tells that it is current. Callers hold the timer thread's lock.
    return tt->executing && tt->executingThread == KemThreadGetCurrentId();
}

// --- heap: every move keeps the blocks' heapIndex in step ---

void HeapPlace(KemTimerThread* tt, KemTimerBlock* b, uint32_t i)
{
    tt->heap[i] = b;
    // The stored index lets HeapRemove find a block without a search, and lets TimerReset see at
    // index 0 that a block became the earliest.
    b->heapIndex = i;
}

// Holds the block aside while later-expiring parents shift down, then writes it once into the gap.
// With expiries 10, 20, 30 and a new 5 at index 3, 20 moves to index 3, 10 to index 1, and 5 lands
// at index 0.
void HeapUp(KemTimerThread* tt, uint32_t i)
{
    KemTimerBlock* b = tt->heap[i];
    while (i > 0)
    {
        uint32_t parent = (i - 1) / 2;
        // A new block moves above an existing block with the same expiry.
        if (tt->heap[parent]->expiry < b->expiry)
            break;
        HeapPlace(tt, tt->heap[parent], i);
        i = parent;
    }
    HeapPlace(tt, b, i);
}

// The counterpart of HeapUp for a block that may expire later than its children: the earlier child
// moves up until neither child is earlier than the block.
void HeapDown(KemTimerThread* tt, uint32_t i)
{
    KemTimerBlock* b = tt->heap[i];
    for (;;)
    {
        uint32_t child = 2 * i + 1;
        if (child >= tt->heapSize)
            break;
        // The right child exists only if its index is inside the heap. Moving up the earlier of
        // the two keeps it a valid parent of the other.
        if (child + 1 < tt->heapSize && tt->heap[child + 1]->expiry < tt->heap[child]->expiry)
            ++child;
        if (!(tt->heap[child]->expiry < b->expiry))
            break;
        HeapPlace(tt, tt->heap[child], i);
        i = child;
    }
    HeapPlace(tt, b, i);
}

// Grows the pointer array by allocating, copying and only then freeing the old one, so a failure
// leaves the heap usable. A capacity of 0 succeeds without allocating; the first push then makes
// the array.
bool HeapReserve(KemTimerThread* tt, uint32_t capacity)
{
    if (capacity <= tt->heapCapacity)
        return true;
    KemAllocator* a = tt->manager->allocator;
    // Computed in 64 bits so that a large capacity cannot wrap before it is compared with the
    // allocator's limit; the later cast relies on this check.
    uint64_t bytes = (uint64_t)capacity * sizeof(KemTimerBlock*);
    if (bytes > a->maxSize)
        return false;
    auto* heap = static_cast<KemTimerBlock**>(KemAllocatorAllocate(a, (uint32_t)bytes));
    if (!heap)
        return false;
    if (tt->heapSize)
        memcpy(heap, tt->heap, tt->heapSize * sizeof(KemTimerBlock*));
    if (tt->heap)
        KemAllocatorDeallocate(a, tt->heap, tt->heapCapacity * (uint32_t)sizeof(KemTimerBlock*));
    tt->heap = heap;
    tt->heapCapacity = capacity;
    return true;
}

// Room for one more block: the capacity doubles (2 for an empty heap).
bool HeapMakeRoom(KemTimerThread* tt)
{
    if (tt->heapSize < tt->heapCapacity)
        return true;
    // Doubling in 64 bits lets a capacity of 2^31 be refused, where a 32-bit product would wrap to
    // 0.
    uint64_t want = tt->heapCapacity ? (uint64_t)tt->heapCapacity * 2 : 2;
    if (want > UINT32_MAX)
        return false;
    return HeapReserve(tt, (uint32_t)want);
}

// Does no bounds check. TimerReset guarantees the slot, either through HeapMakeRoom or by having
// just removed the same block under the same lock.
void HeapPush(KemTimerThread* tt, KemTimerBlock* b)
{
    uint32_t i = tt->heapSize++;
    HeapPlace(tt, b, i);
    HeapUp(tt, i);
}

// Fills the gap with the last block, which may come from another branch and so may have to move
// either way. In 1, 10, 2, 11, 12, 3, removing 11 at index 3 puts 3 below 10, so it must go up;
// otherwise HeapDown settles it.
void HeapRemove(KemTimerThread* tt, KemTimerBlock* b)
{
    uint32_t i = b->heapIndex;
    uint32_t last = --tt->heapSize;
    // When the removed block is itself the last one, no gap remains and only its slot is cleared.
    if (i != last)
    {
        HeapPlace(tt, tt->heap[last], i);
        if (i > 0 && tt->heap[i]->expiry < tt->heap[(i - 1) / 2]->expiry)
            HeapUp(tt, i);
        else
            HeapDown(tt, i);
    }
    tt->heap[last] = nullptr;
}

void FreeBlock(KemTimerThread* tt, KemTimerBlock* b)
{
    KemAllocatorDeallocate(tt->manager->allocator, b, sizeof(KemTimerBlock));
}

// Detaches and frees the timer's current block when it is queued.
bool DropQueuedBlock(KemTimer* timer)
{
    // A firing block is left alone: it is already out of the heap, and the execute loop frees it
    // after the callback.
    KemTimerBlock* b = timer->currentBlock;
    if (!b || b->state != kBlockQueued)
        return false;
    HeapRemove(timer->thread, b);
    FreeBlock(timer->thread, b);
    timer->currentBlock = nullptr;
    return true;
}

// Either builds everything or releases what it had built, in reverse order, and returns false.
// KemTimerManagerConstruct relies on this and destructs only the timer threads before the failed
// one.
bool TimerThreadConstruct(KemTimerThread* tt, KemTimerManager* manager, uint32_t index, uint32_t capacity)
{
    memset(tt, 0, sizeof *tt);
    tt->manager = manager;
    tt->index = index;
    tt->lastSleepUntil = kNever;
    tt->lastWakeup = kNever;
    if (!KemSemaphoreMutexConstruct(&tt->lock))
        return false;
    if (!KemConditionConstruct(&tt->done, &tt->lock))
    {
        KemSemaphoreMutexDestruct(&tt->lock);
        return false;
    }
    if (!HeapReserve(tt, capacity))
    {
        KemConditionDestruct(&tt->done);
        KemSemaphoreMutexDestruct(&tt->lock);
        return false;
    }
    return true;
}

// Releases the heap's array but not blocks still queued in it, which is why timers must be stopped
// first. The allocator is reached through the manager, so the manager record must still be intact.
void TimerThreadDestruct(KemTimerThread* tt)
{
    KemConditionDestruct(&tt->done);
    KemSemaphoreMutexDestruct(&tt->lock);
    if (tt->heap)
        KemAllocatorDeallocate(tt->manager->allocator, tt->heap, tt->heapCapacity * (uint32_t)sizeof(KemTimerBlock*));
    tt->heap = nullptr;
}

// The shared procedure of the four start operations.
bool TimerReset(KemTimer* timer, KemTime time, KemTimerCallback callback, bool relative)
{
    KemTimerThread* tt = timer->thread;
    KemSemaphoreMutexLock(&tt->lock);
    // Refused before anything changes, so a pending expiry stays in place.
    if (timer->stopCount != 0 || time == 0)
    {
        KemSemaphoreMutexUnlock(&tt->lock);
        return false;
    }
    KemTimerBlock* b = nullptr;
    if (timer->currentBlock)
    {
        TLOG(KemLogLevelDebug, "Reset Lock: %p", (void*)timer);
        KemTimerBlock* cur = timer->currentBlock;
        if (cur->state == kBlockFiring && !OnExecutingThread(tt))
        {
            TLOG(KemLogLevelDebug, "Reset Wait: %p", (void*)timer);
            // The wait releases the lock, so the block is looked up again on each pass. It ends
            // with no current block if the callback did not restart the timer, or with a queued
            // one if it did.
            while (timer->currentBlock && timer->currentBlock->state == kBlockFiring)
                KemConditionWait(&tt->done);
            // A stop that began while we waited wins.
            if (timer->stopCount != 0)
            {
                KemSemaphoreMutexUnlock(&tt->lock);
                return false;
            }
            cur = timer->currentBlock;
        }
        if (cur && cur->state == kBlockQueued)
        {
            // Taken out and pushed again with the new expiry, since changing the key in place
            // would break the heap order. Reuse needs no memory, so moving a pending timer cannot
            // fail at allocation.
            HeapRemove(tt, cur);
            b = cur;
        }
        // Else the callback restarts its own timer: the firing block stays with the
        // execute loop and the timer gets a new one.
    }
    // An absolute time is used as it is; a delay is added to the manager's clock. A negative delay
    // gives a past expiry, which the next execute runs.
    KemTime expiry = time;
    // Saturated: an expiry past the end of time is "never", not a wrapped past.
    if (relative && __builtin_add_overflow(Now(tt), time, &expiry))
        expiry = time > 0 ? kNever : INT64_MIN;
    if (!b)
    {
        // A new block needs a slot in the heap (a reused one has its own).
        if (!HeapMakeRoom(tt) ||
            !(b = static_cast<KemTimerBlock*>(KemAllocatorAllocate(tt->manager->allocator, sizeof(KemTimerBlock)))))
        {
            KemSemaphoreMutexUnlock(&tt->lock);
            return false;
        }
        b->timer = timer;
        timer->currentBlock = b;
        TLOG(KemLogLevelDebug, "Added timer block, expiry time=%lld.%09ld", Sec(expiry), Nsec(expiry));
    }
    b->expiry = expiry;
    b->state = kBlockQueued;
    // If the timer is firing now, the execute loop already holds its own copy of the old callback,
    // so the new one applies from the next expiry.
    if (callback)
        timer->callback = callback;
    b->debug = nullptr;
    timer->state = kTimerPending;
    HeapPush(tt, b);
    TLOG(KemLogLevelDebug, "Reset Lock pushed: %p", (void*)timer);

    // A start made inside a callback needs no wake-up: the execute loop looks at the heap again
    // after each callback and returns the new earliest expiry.
    if (tt->wakeupCallback && !OnExecutingThread(tt))
    {
        // At the root, this block is now the earliest, so the loop may be sleeping past it. A
        // block below the root is covered by the root's expiry, unless the last sleep had no end.
        if (b->heapIndex == 0)
        {
            tt->lastWakeup = b->expiry;
            tt->wakeupCallback(tt->manager, tt->wakeupData, b->expiry);
        }
        else if (tt->lastSleepUntil == kNever)
        {
            KemTime first = tt->heap[0]->expiry;
            TLOG(KemLogLevelDebug,
                 "Sending extra timer wakeup because last sleep for timer thread %zu was infinite.  Inserting heap "
                 "index %zu, with time %lld.%09ld; first expiry is %lld.%09ld",
                 (size_t)tt->index, (size_t)b->heapIndex, Sec(b->expiry), Nsec(b->expiry), Sec(first), Nsec(first));
            tt->lastWakeup = first;
            tt->wakeupCallback(tt->manager, tt->wakeupData, first);
        }
    }
    TLOG(KemLogLevelDebug, "Reset Unlock: %p", (void*)timer);
    KemSemaphoreMutexUnlock(&tt->lock);
    return true;
}
} // namespace

KEM_LOG_CATEGORY(KemTimerGetLogCategory, "KemTimer", "Timer management")

bool KemTimerCategoriesInitialize()
{
    return KemTimerGetLogCategory() != -1;
}

KemTimerManager* KemTimerManagerConstruct(KemTimerManager* manager, uint32_t expectedTimers, uint32_t threadCount,
                                          KemAllocator* allocator)
{
    // Zeroed first so that every failure leaves threads null, which KemTimerManagerDestruct and
    // KemTimerConstruct test for.
    memset(manager, 0, sizeof *manager);
    if (threadCount == 0)
        return nullptr;
    manager->allocator = allocator;
    manager->clock = *KemClockGetMonotonic();
    if (!KemMutexConstruct(&manager->lock))
        return nullptr;
    // Rounds up, so the heaps together hold at least the expected count: 10 timers on 4 threads
    // give (10 + 3) / 4 = 3 slots each.
    uint32_t capacity = (uint32_t)(((uint64_t)expectedTimers + threadCount - 1) / threadCount);
    uint64_t bytes = (uint64_t)threadCount * sizeof(KemTimerThread);
    // An array too large for the allocator is not requested; threads stays null and takes the same
    // exit as a failed allocation.
    if (bytes <= allocator->maxSize)
        manager->threads = static_cast<KemTimerThread*>(KemAllocatorAllocate(allocator, (uint32_t)bytes));
    if (!manager->threads)
    {
        KemMutexDestruct(&manager->lock);
        return nullptr;
    }
    for (uint32_t i = 0; i < threadCount; ++i)
    {
        if (!TimerThreadConstruct(&manager->threads[i], manager, i, capacity))
        {
            // Unwinds only completed timer threads: a failure at index 2 destructs 1, then 0.
            while (i-- > 0)
                TimerThreadDestruct(&manager->threads[i]);
            KemAllocatorDeallocate(allocator, manager->threads, (uint32_t)bytes);
            KemMutexDestruct(&manager->lock);
            memset(manager, 0, sizeof *manager);
            return nullptr;
        }
    }
    manager->threadCount = threadCount;
    return manager;
}

void KemTimerManagerDestruct(KemTimerManager* manager)
{
    // Makes this a no-op after a failed construct or an earlier destruct, since both leave threads
    // null.
    if (!manager->threads)
        return;
    for (uint32_t i = 0; i < manager->threadCount; ++i)
        TimerThreadDestruct(&manager->threads[i]);
    KemAllocatorDeallocate(manager->allocator, manager->threads,
                           manager->threadCount * (uint32_t)sizeof(KemTimerThread));
    KemMutexDestruct(&manager->lock);
    memset(manager, 0, sizeof *manager);
}

bool KemTimerManagerSetWakeupCallback(KemTimerManager* manager, uint32_t threadIndex,
                                      KemTimerWakeupCallback callback, void* wakeupData)
{
    if (threadIndex >= manager->threadCount)
        return false;
    KemTimerThread* tt = &manager->threads[threadIndex];
    // Under the lock, a start on another thread sees the callback and its data change together.
    KemSemaphoreMutexGuard g(&tt->lock);
    tt->wakeupCallback = callback;
    tt->wakeupData = wakeupData;
    return true;
}

void KemTimerManagerSetClock(KemTimerManager* manager, const KemClock* clock)
{
    // Expiries already queued were computed on the previous clock and are not converted, hence the
    // need to set it before timers start.
    manager->clock = clock ? *clock : *KemClockGetMonotonic();
}

const KemClock* KemTimerManagerGetClock(KemTimerManager* manager)
{
    return &manager->clock;
}

KemTime KemTimerManagerGetCurrentTime(KemTimerManager* manager)
{
    return KemClockNow(&manager->clock);
}

KemAllocator* KemTimerManagerGetAllocator(KemTimerManager* manager)
{
    return manager->allocator;
}

uint32_t KemTimerManagerGetThreadCount(KemTimerManager* manager)
{
    return manager->threadCount;
}

KemTime KemTimerManagerExecute(KemTimerManager* manager, uint32_t threadIndex)
{
    if (threadIndex >= manager->threadCount)
        return kNever;
    KemTimerThread* tt = &manager->threads[threadIndex];
    KemSemaphoreMutexLock(&tt->lock);
    tt->executing = true;
    tt->executingThread = KemThreadGetCurrentId();
    // Read once for the whole call. A callback that restarts its timer with a positive delay on an
    // advancing clock gets an expiry beyond this value, so it waits for the next call instead of
    // keeping this loop busy.
    const KemTime now = Now(tt);

    // Compares the wake-up with the time that was wanted, for the log only. A timer started during
    // the sleep can bring that time forward: a sleep until 500 ms with a new timer at 300 ms,
    // woken at 302 ms, counts as 2 ms late.
    if (tt->lastSleepUntil != kNever)
    {
        KemTime requested = tt->lastSleepUntil;
        if (tt->heapSize && tt->heap[0]->expiry < requested)
            requested = tt->heap[0]->expiry;
        bool early = now < requested;
        KemTime diff = early ? requested - now : now - requested;
        TLOG(KemLogLevelInfo,
             early ? "Timer manager was woken %lld.%03ld ms earlier than requested (requested %lld.%09ld, woken at "
                     "%lld.%09ld)"
                   : "Timer manager was woken %lld.%03ld ms later than requested (requested %lld.%09ld, woken at "
                     "%lld.%09ld)",
             (long long)(diff / KEM_TIME_NS_PER_MS), (long)((diff % KEM_TIME_NS_PER_MS) / KEM_TIME_NS_PER_US),
             Sec(requested), Nsec(requested), Sec(now), Nsec(now));
    }
    tt->lastWakeup = kNever;

    KemTime next;
    for (;;)
    {
        if (tt->heapSize == 0)
        {
            next = kNever;
            break;
        }
        KemTimerBlock* b = tt->heap[0];
        if (b->expiry > now)
        {
            next = b->expiry;
            break;
        }
        TLOG(KemLogLevelDebug, "Found timer block %p, expiry time=%lld.%09ld, start=%lld.%09ld", (void*)b,
             Sec(b->expiry), Nsec(b->expiry), Sec(now), Nsec(now));
        // From here on DropQueuedBlock ignores the block, and a restart from another thread waits
        // for it.
        b->state = kBlockFiring;
        HeapRemove(tt, b);
        KemTimer* timer = b->timer;
        TLOG(KemLogLevelDebug, "Timer block popped: ptb=%p, ptb->timer=%p", (void*)b, (void*)timer);
        if (!timer)
        {
            FreeBlock(tt, b);
            continue;
        }
        // The current block still points to the same block, so the timer counts as pending during
        // its callback unless that changes it.
        timer->firingBlock = b;
        // Copied under the lock because the callback may destruct the timer and free its memory;
        // the log after the call uses only these copies.
        KemTimerCallback callback = timer->callback;
        void* data = timer->data;
        void* debug = b->debug;
        KemSemaphoreMutexUnlock(&tt->lock);

        TLOG(KemLogLevelDebug, "About to execute timer: ptb=%p, ptb->timer=%p, callback=%p, data=%p, debug=%p",
             (void*)b, (void*)timer, (void*)callback, data, debug);
        // Measured on the real clock: it reports how long the callback held the loop.
        KemTime started = KemClockNow(KemClockGetMonotonic());
        // KemTimerConstruct accepts a null callback; such a timer simply expires.
        if (callback)
            callback(timer, data);
        KemTime took = KemClockNow(KemClockGetMonotonic()) - started;
        TLOG(took > kSlowCallback ? KemLogLevelWarning : KemLogLevelDebug,
             "Timer execution took %lld.%06ld ms: ptb=%p, ptb->timer=%p, callback=%p, data=%p, debug=%p",
             (long long)(took / KEM_TIME_NS_PER_MS), (long)(took % KEM_TIME_NS_PER_MS), (void*)b, (void*)timer,
             (void*)callback, data, debug);

        KemSemaphoreMutexLock(&tt->lock);
        // The timer may have been destructed by its callback: then the block was detached.
        if (b->timer)
        {
            timer->firingBlock = nullptr;
            // Still the current block means the callback did not restart the timer, so it has
            // expired. After a restart, the current block is the new queued one and the pending
            // state must stay.
            if (timer->currentBlock == b)
            {
                timer->state = kTimerStopped;
                timer->currentBlock = nullptr;
            }
            b->timer = nullptr;
        }
        // Waiters can resume only once the lock is released, by which time the timer no longer
        // refers to this block, so it can be freed now. The condition serves all timers of the
        // thread, so each waiter tests its own timer again.
        KemConditionNotifyAllQuiet(&tt->done);
        FreeBlock(tt, b);
    }
    // Used by the next execute for its lateness log and by TimerReset to recognise a sleep without
    // an end.
    tt->lastSleepUntil = next;
    tt->executing = false;
    KemSemaphoreMutexUnlock(&tt->lock);
    return next;
}

KemTimer* KemTimerConstruct(KemTimer* timer, KemTimerCallback callback, void* data, KemTimerManager* manager)
{
    memset(timer, 0, sizeof *timer);
    // On this failure the record is left zeroed, so its null thread makes stop and destruct return
    // at once.
    if (!manager->threads)
        return nullptr;
    timer->callback = callback;
    timer->data = data;
    {
        // Timers may be constructed on several threads at once, so picking and advancing the index
        // must be one step. Three timer threads are handed out as 0, 1, 2, 0.
        KemMutexGuard g(&manager->lock);
        timer->thread = &manager->threads[manager->nextThread];
        manager->nextThread = (manager->nextThread + 1) % manager->threadCount;
    }
    timer->state = kTimerConstructed;
    return timer;
}

void KemTimerDestruct(KemTimer* timer)
{
    // The thread binding is written only by construct and destruct on the owner's side;
    // the state is shared with the executing loop and is read under its lock.
    KemTimerThread* tt = timer->thread;
    if (!tt)
        return;
    KemSemaphoreMutexLock(&tt->lock);
    const bool pending = timer->state == kTimerPending;
    KemSemaphoreMutexUnlock(&tt->lock);
    // Called without the lock, because KemTimerStop takes it itself.
    if (pending)
        KemTimerStop(timer);
    KemSemaphoreMutexLock(&tt->lock);
    // Needed even after the stop: a callback that stopped its own timer leaves the state stopped
    // while it still runs, so the stop above was skipped. Waiting here keeps the timer's memory
    // valid until the callback has returned.
    if (timer->firingBlock && !OnExecutingThread(tt))
    {
        while (timer->firingBlock)
            KemConditionWait(&tt->done);
    }
    // Whatever block still refers to the timer now belongs to the execute loop alone
    // (the firing one when destructed from inside its callback); it must not touch the
    // timer afterwards.
    DropQueuedBlock(timer);
    if (timer->currentBlock)
        timer->currentBlock->timer = nullptr;
    // Tells the execute loop, once the callback returns, not to touch the timer. This is what
    // allows a callback to free its own timer.
    if (timer->firingBlock)
        timer->firingBlock->timer = nullptr;
    // Also clears the thread pointer, so a second destruct does nothing; the unlock therefore uses
    // the local copy.
    memset(timer, 0, sizeof *timer);
    KemSemaphoreMutexUnlock(&tt->lock);
}

bool KemTimerStart(KemTimer* timer, KemTime delay)
{
    return TimerReset(timer, delay, nullptr, true);
}

bool KemTimerStartAbsolute(KemTimer* timer, KemTime time)
{
    return TimerReset(timer, time, nullptr, false);
}

bool KemTimerStartWithCallback(KemTimer* timer, KemTime delay, KemTimerCallback callback)
{
    return TimerReset(timer, delay, callback, true);
}

bool KemTimerStartAbsoluteWithCallback(KemTimer* timer, KemTime time, KemTimerCallback callback)
{
    return TimerReset(timer, time, callback, false);
}

bool KemTimerStop(KemTimer* timer)
{
    KemTimerThread* tt = timer->thread;
    if (!tt)
        return true;
    KemSemaphoreMutexLock(&tt->lock);
    if (timer->state != kTimerPending)
    {
        KemSemaphoreMutexUnlock(&tt->lock);
        return true;
    }
    // A count rather than a flag, because the state stays pending while a stop waits and a second
    // thread can enter meanwhile. Starts are refused until the last of them leaves.
    ++timer->stopCount;
    TLOG(KemLogLevelDebug, "Stop Lock: %p", (void*)timer);
    bool result = true;
    // Waiting here would deadlock, since the callback being waited for is the caller.
    if (timer->firingBlock && OnExecutingThread(tt))
    {
        // From inside its own callback: a restart it made is cancelled, the running
        // callback is not interrupted.
        DropQueuedBlock(timer);
        result = false;
    }
    else
    {
        DropQueuedBlock(timer);
        if (timer->firingBlock)
        {
            // Starts are refused while the stop count is set, so the callback cannot
            // requeue the timer behind our back; a block it queued before is dropped.
            TLOG(KemLogLevelDebug, "Stop Wait: %p", (void*)timer);
            while (timer->firingBlock)
                KemConditionWait(&tt->done);
            DropQueuedBlock(timer);
        }
    }
    timer->state = kTimerStopped;
    TLOG(KemLogLevelDebug, "Stop Unlock: %p", (void*)timer);
    --timer->stopCount;
    KemSemaphoreMutexUnlock(&tt->lock);
    return result;
}

bool KemTimerPending(KemTimer* timer)
{
    KemTimerThread* tt = timer->thread;
    // A zeroed record has no lock to take and counts as not pending.
    if (!tt)
        return false;
    KemSemaphoreMutexGuard g(&tt->lock);
    return timer->currentBlock != nullptr;
}

bool KemTimerIsRunningOnCurrentThread(KemTimer* timer)
{
    KemTimerThread* tt = timer->thread;
    if (!tt)
        return false;
    KemSemaphoreMutexGuard g(&tt->lock);
    // Turns false once the callback has restarted its timer, because the current block is then the
    // newly queued one.
    return timer->firingBlock && timer->currentBlock == timer->firingBlock && OnExecutingThread(tt);
}

namespace
{
// Lets KemTimerDestroy get from the timer back to its allocation by a plain cast, so it accepts
// only timers made by KemTimerCreate.
struct AllocatedTimer
{
    KemTimer timer; // first: the timer pointer is the block pointer
    // Kept outside KemTimer, whose bytes KemTimerDestruct zeroes.
    KemAllocator* allocator;
};
static_assert(offsetof(AllocatedTimer, timer) == 0, "the timer opens its block");
} // namespace

KemTimer* KemTimerCreate(KemTimerCallback callback, void* data, KemTimerManager* manager, KemAllocator* allocator)
{
    if (!callback || !manager || !allocator)
        return nullptr;
    auto* block = static_cast<AllocatedTimer*>(KemAllocatorAllocate(allocator, sizeof(AllocatedTimer)));
    if (!block)
        return nullptr;
    block->timer = KemTimer();
    block->allocator = allocator;
    // Fails when the manager has no timer threads, for example after its own construction failed;
    // the block is then given back.
    if (!KemTimerConstruct(&block->timer, callback, data, manager))
    {
        KemAllocatorDeallocate(allocator, block, sizeof *block);
        return nullptr;
    }
    return &block->timer;
}

void KemTimerDestroy(KemTimer* timer)
{
    if (!timer)
        return;
    auto* block = reinterpret_cast<AllocatedTimer*>(timer);
    KemAllocator* allocator = block->allocator;
    // Must come before the memory is released: it waits for a callback on another thread, or
    // detaches the firing block when called from inside the callback.
    KemTimerDestruct(&block->timer);
    KemAllocatorDeallocate(allocator, block, sizeof *block);
}
