// KemTimer and KemTimerManager: one-shot timers run by event loops.
// A timer, once started with a delay or an absolute time, calls its callback once, on the
// thread of the loop that executes its timer manager; a periodic timer is a callback that
// starts its own timer again. A manager owns one or more timer threads. A timer thread is
// not an operating-system thread but a schedule: an expiry min-heap with a lock, a done
// condition and a wake-up callback. The loop that owns a timer thread calls
// KemTimerManagerExecute whenever its sleep ends; that runs the due callbacks on the
// loop's thread and returns the next expiry, until which the loop sleeps unless the
// wake-up callback shortens the sleep. Timers are bound to the timer threads round-robin.
// All times are KemTime nanoseconds on the manager's clock, the monotonic clock unless
// the owner sets another (tests set a virtual one); INT64_MAX (KemTimeMax) means never.
// Callbacks run without any timer lock. A thread that stops, restarts or destructs a
// timer whose callback runs on another thread waits until the callback has returned;
// from inside the callback itself the same calls act at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemClock.h"
#include "Os/KemCondition.h"
#include "Os/KemMutex.h"
#include "Os/KemOsTypes.h"
#include "Os/KemSemaphore.h"

struct KemTimer;
struct KemTimerManager;
struct KemTimerThread;

// Called once per expiry, on the executing loop's thread, with the lock released.
typedef void (*KemTimerCallback)(KemTimer* timer, void* data);
// Tells the loop of a timer thread that a timer now expires at earliestExpiry, earlier
// than the loop may be sleeping. Called on the starting thread with the timer thread's
// lock held: it must only wake the loop and never call into the timer module.
typedef void (*KemTimerWakeupCallback)(KemTimerManager* manager, void* wakeupData, KemTime earliestExpiry);

// One start of a timer; owned by the timer thread's heap while queued.
struct KemTimerBlock
{
    uint32_t heapIndex; // position in the heap, kept up to date by every move
    KemTime expiry;
    uint32_t state;     // 1 queued, 2 firing
    KemTimer* timer;    // null once the timer no longer refers to the block
    void* debug;        // set to null at every start; printed by the execute log
};

struct KemTimerThread
{
    KemTimerManager* manager;
    uint32_t index;
    // Binary min-heap on the blocks' expiries, from the manager's allocator; doubles when full.
    KemTimerBlock** heap;
    uint32_t heapSize;
    uint32_t heapCapacity;
    KemSemaphoreMutex lock;
    void* wakeupData;
    KemTimerWakeupCallback wakeupCallback;
    KemCondition done;             // notified after every executed callback
    uint32_t executingThread;      // id of the thread that last entered KemTimerManagerExecute
    KemTime lastSleepUntil;        // what the last execute returned; INT64_MAX initially
    KemTime lastWakeup;            // expiry of the last wake-up call; INT64_MAX after each execute
    bool executing;                // set while KemTimerManagerExecute runs
};

struct KemTimerManager
{
    KemAllocator* allocator; // owns the thread array, the heaps and the timer blocks
    KemTimerThread* threads;
    uint32_t threadCount;
    uint32_t nextThread; // timer thread of the next constructed timer
    KemMutex lock;       // protects nextThread only
    KemClock clock;
};

struct KemTimer
{
    KemTimerCallback callback;
    void* data;
    KemTimerThread* thread;
    uint32_t stopCount;          // non-zero while a KemTimerStop is in progress
    uint32_t state;              // 0 not constructed, 1 never started, 2 pending, 3 stopped or expired
    KemTimerBlock* currentBlock; // the pending block, else null
    KemTimerBlock* firingBlock;  // the block whose callback runs right now, else null
};

// --- manager ---

// Builds a manager of threadCount (at least 1) timer threads whose heaps are sized for
// expectedTimers in all. Returns the manager, or null (everything released) when the count
// is 0 or memory or a lock cannot be had.
KemTimerManager* KemTimerManagerConstruct(KemTimerManager* manager, uint32_t expectedTimers, uint32_t threadCount,
                                          KemAllocator* allocator);
// Releases the timer threads. Every timer bound to the manager must be stopped or
// destructed first, and no loop may be executing it.
void KemTimerManagerDestruct(KemTimerManager* manager);
// Installs the wake-up callback (null for none) of one timer thread, before timers are
// started on it. False when the index is out of range.
bool KemTimerManagerSetWakeupCallback(KemTimerManager* manager, uint32_t threadIndex,
                                      KemTimerWakeupCallback callback, void* wakeupData);
// Replaces the clock every time of the manager is read from (null restores the monotonic
// clock); the record is copied. Set it before timers are started.
void KemTimerManagerSetClock(KemTimerManager* manager, const KemClock* clock);
// The manager's clock, and the current time on it (what loops compare expiries with).
const KemClock* KemTimerManagerGetClock(KemTimerManager* manager);
KemTime KemTimerManagerGetCurrentTime(KemTimerManager* manager);
KemAllocator* KemTimerManagerGetAllocator(KemTimerManager* manager);
uint32_t KemTimerManagerGetThreadCount(KemTimerManager* manager);
// Runs every expired timer of one timer thread on the calling thread and returns the
// earliest expiry still queued, or INT64_MAX when none (also for an index out of range).
// Timers that become due while callbacks run are left for the next call.
KemTime KemTimerManagerExecute(KemTimerManager* manager, uint32_t threadIndex);

// --- timer ---

// Binds the timer to the manager's next timer thread; state "never started". Returns the
// timer (callers still test for null).
KemTimer* KemTimerConstruct(KemTimer* timer, KemTimerCallback callback, void* data, KemTimerManager* manager);
// Stops the timer, waits for a callback of it running on another thread, and clears the
// record. From inside its own callback the timer may be destructed (and its memory freed
// once this returns). A record never constructed must be zeroed for this to leave it alone.
void KemTimerDestruct(KemTimer* timer);
// (Re)starts the timer to expire delay nanoseconds from now / at the given time on the
// manager's clock, replacing a pending expiry. The WithCallback forms also replace the
// callback (null keeps it). False, with the timer as it was, when the delay or time is 0,
// a stop of the timer is in progress on another thread, or no block can be allocated.
bool KemTimerStart(KemTimer* timer, KemTime delay);
bool KemTimerStartAbsolute(KemTimer* timer, KemTime time);
bool KemTimerStartWithCallback(KemTimer* timer, KemTime delay, KemTimerCallback callback);
bool KemTimerStartAbsoluteWithCallback(KemTimer* timer, KemTime time, KemTimerCallback callback);
// Cancels a pending expiry. From another thread while the callback runs, waits until it
// has returned and cancels a restart it made; true. From inside the timer's own callback,
// cancels a restart and returns false (the running callback is not interrupted).
bool KemTimerStop(KemTimer* timer);
// True while the timer has a pending block, which includes the time its callback runs
// (unless the callback restarted or stopped it).
bool KemTimerPending(KemTimer* timer);
// True when called from inside the timer's own callback.
bool KemTimerIsRunningOnCurrentThread(KemTimer* timer);

// Registers the log category "KemTimer" (an entry of the OS layer's start-up table);
// false when the log has no room for it.
bool KemTimerCategoriesInitialize();
// The category's index, registering it on first use when start-up has not done so.
int KemTimerGetLogCategory();

// Timers on a block of their own from an allocator, for objects that keep a timer only for
// a while: the block remembers the allocator. KemTimerCreate returns null when the callback,
// manager or allocator is missing or memory runs out (data may be null). KemTimerDestroy
// destructs the timer (waiting for a callback running on another thread; allowed from
// inside the timer's own callback) and gives the block back; it accepts null.
struct KemAllocator;
KemTimer* KemTimerCreate(KemTimerCallback callback, void* data, KemTimerManager* manager, KemAllocator* allocator);
void KemTimerDestroy(KemTimer* timer);
