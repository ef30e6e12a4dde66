// KemThread: the library's one thread type. Every long-lived activity runs on a KemThread,
// which gives it a name the log prints, a priority on a small portable scale, a
// multithreaded COM apartment for its whole life and the process-wide exit handlers.
// A thread is created suspended by KemThreadConstruct and runs its body only after
// KemThreadStart; KemThreadJoin or KemThreadDestruct must follow every start, from
// another thread. The record is owned by the caller and must stay put while it lives.
#pragma once

#include <pthread.h>
#include <cstdint>

#include "Os/KemOsTypes.h"

struct KemThread;

// What the thread runs; its return value becomes the thread's result.
typedef int32_t (*KemThreadBody)(KemThread* thread, void* userData);
// Called on every ending KemThread, after its body, with the key given at registration.
typedef void (*KemThreadExitHandler)(KemThread* thread, void* key);

#define KEM_THREAD_NAME_SIZE 32

enum KemThreadState
{
    KemThreadStateConstructed = 0,
    KemThreadStateStarted = 1,
    KemThreadStateJoined = 2
};

struct KemThread
{
    char name[KEM_THREAD_NAME_SIZE]; // at most 31 characters and a terminator
    int32_t priority;                // on the KemThread scale
    uint32_t options;                // kept as given; no option is defined
    KemThreadBody body;
    void* userData;
    int32_t result;                  // the body's return value, 0 until it returns
    uint32_t state;                  // KemThreadState
    pthread_t handle;
    uint32_t id;                     // kernel thread id

    // Start gate: the platform thread waits here until it is started or abandoned.
    pthread_mutex_t gateLock;
    pthread_cond_t gateCond;
    int gate;
};

// Registry start and stop (exit-handler list, log category). Counted; always true.
// The last uninitialise frees every handler still registered.
bool KemThreadInitialize();
void KemThreadUninitialize();

// Creates the platform thread suspended (default stack) and applies the priority.
// name is cut to 31 characters (the kernel sees its first 15). A priority the system
// refuses (raising one needs privileges on Linux) is logged and otherwise ignored.
// Returns thread, or null when the platform thread cannot be created.
KemThread* KemThreadConstruct(KemThread* thread, const char* name, int32_t priority, uint32_t options,
                              KemThreadBody body, void* userData);
// Lets the body run. False when the thread was already started (or joined).
bool KemThreadStart(KemThread* thread);
// Waits for a started thread to end (state becomes joined) and returns the body's result;
// a thread never started returns its result (0) at once. Never call it from the thread itself.
int32_t KemThreadJoin(KemThread* thread);
// Waits for a started thread to end; a thread never started ends without running its body.
// Releases what the record holds. Never call it from the thread itself.
void KemThreadDestruct(KemThread* thread);

// The record's name, or "unknown" for a null thread.
const char* KemThreadGetName(const KemThread* thread);
// The calling thread's KemThread, or null when the library did not start the calling thread.
KemThread* KemThreadGetCurrent();
// The calling KemThread's name, or "[System thread]" on a thread the library did not start.
const char* KemThreadGetCurrentName();
// The calling thread's identity: the kernel thread id of any thread, started by the library
// or not; never 0, so 0 can stand for "no thread". The one test of "am I that thread?".
uint32_t KemThreadGetCurrentId();

// Priority scale: -3..3, or -8..7 when the process runs under a real-time policy.
int32_t KemThreadGetMinPriority();
int32_t KemThreadGetMaxPriority();
// The value handed to the platform: the minimum becomes -15 (idle), the maximum 15
// (time critical), anything else is unchanged.
int32_t KemThreadGetPlatformPriority(int32_t priority);

// Sleeps duration / 1,000,000 milliseconds (truncated); 0 or less yields the processor once.
void KemThreadSleep(KemTime duration);
// Sleeps until the monotonic deadline (whole milliseconds); a passed deadline yields once.
void KemThreadSleepUntil(KemTime deadline);

// Registers handler(thread, key) for every ending KemThread; an existing (handler, key)
// pair is kept once. False when the registration cannot be allocated.
bool KemThreadAddExitHandler(KemThreadExitHandler handler, void* key);
// Removes every registration of (handler, key); true when there was one.
bool KemThreadRemoveExitHandler(KemThreadExitHandler handler, void* key);
