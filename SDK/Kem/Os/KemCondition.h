// KemCondition: a condition variable of a monitor (one KemSemaphoreMutex and its
// conditions) in the signal-and-urgent-wait discipline. A notifier hands the lock to the
// woken waiter and sleeps until that waiter unlocks or waits again, so the state the
// notifier established still holds when the waiter resumes. Every operation requires the
// caller to hold the condition's mutex and returns with it held. There is no timed wait:
// code that needs a time-out waits on a KemSemaphore instead.
//
// Waiters still test their predicate in a loop; a notify-all wakes waiters until none is
// left, so the notifier must first make every waiter's predicate true (for example a stop
// flag), or a waiter that waits again keeps the notify-all going.
#pragma once

#include "Os/KemSemaphore.h"

struct KemCondition
{
    KemSemaphoreMutex* mutex; // not owned
    KemSemaphore semaphore;   // waiters sleep here
    int32_t waiterCount;      // threads inside KemConditionWait; changed under the mutex
};

// Binds the condition to its mutex and creates its semaphore (initial 0, maximum 32768).
// Returns the condition, or null when the semaphore cannot be created.
KemCondition* KemConditionConstruct(KemCondition* condition, KemSemaphoreMutex* mutex);
// Closes the semaphore. No thread may be waiting.
inline void KemConditionDestruct(KemCondition* condition)
{
    KemSemaphoreDestruct(&condition->semaphore);
}

// Gives the monitor up and sleeps until a notifier hands it back.
void KemConditionWait(KemCondition* condition);
// Wakes one waiter, if any, and sleeps until it gives the monitor back.
void KemConditionNotify(KemCondition* condition);
// Wakes every waiter, one after the other; each runs its monitor section before the next
// one is woken, and the call returns after the last of them has unlocked or waited again.
void KemConditionNotifyAll(KemCondition* condition);
// KemConditionNotifyAll without its log line, for the library's own monitors.
void KemConditionNotifyAllQuiet(KemCondition* condition);
