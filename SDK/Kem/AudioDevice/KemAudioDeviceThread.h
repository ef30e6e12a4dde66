// The thread of a device or a device list: started with its running flag set, told to end by
// clearing it, joined. A thread that never started is never waited for.
#pragma once

#include <atomic>

#include "Os/KemMutex.h"
#include "Os/KemSemaphore.h"
#include "Os/KemThread.h"

struct KemAudioDeviceThread
{
    KemThread thread;
    bool started;
    std::atomic<bool> running;
};

void KemAudioDeviceThreadConstruct(KemAudioDeviceThread* t);
// False, nothing left running, when the thread cannot be made or started; notMade (may be
// null) tells the first from the second.
bool KemAudioDeviceThreadStart(KemAudioDeviceThread* t, const char* name, int32_t priority, KemThreadBody body,
                               void* argument, bool* notMade = nullptr);
// Clears the running flag; the caller wakes the thread if it waits on something.
void KemAudioDeviceThreadRequestStop(KemAudioDeviceThread* t);
// Waits for the thread to end (nothing when it never started).
void KemAudioDeviceThreadJoin(KemAudioDeviceThread* t);

// Where a start waits for a stop that another thread is running: each waiter counts itself
// under the device's lock and sleeps until the stop, leaving its stopping state under that
// lock, wakes every waiter counted.
struct KemAudioDeviceStopWait
{
    KemSemaphore done;
    uint32_t waiters; // under the device's lock
};

// False when the semaphore cannot be made.
bool KemAudioDeviceStopWaitConstruct(KemAudioDeviceStopWait* w);
void KemAudioDeviceStopWaitDestruct(KemAudioDeviceStopWait* w);
// Returns once state is not stopping; lock is not held on entry or return.
void KemAudioDeviceStopWaitWhile(KemAudioDeviceStopWait* w, KemMutex* lock, const std::atomic<int32_t>* state,
                                 int32_t stopping);
// The stop has left its stopping state; lock held.
void KemAudioDeviceStopWaitEnded(KemAudioDeviceStopWait* w);
