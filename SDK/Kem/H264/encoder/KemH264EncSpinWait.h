// KemH264EncSpinWait: a short watch before an encoder thread sleeps on a semaphore or a
// condition. A wake from sleep costs a system call on the waking side and, on a virtual machine,
// the sleeping processor's own wake: a few hundred microseconds were measured under load, as
// long as a lower layer's whole slice range. The hand-overs inside one picture (the
// pre-processor's phases, the slice ranges of each layer, the half-sample bands) follow each
// other within tens to hundreds of microseconds, so a thread that watches a flag for a bounded
// time catches them awake; past the bound it sleeps as before. The watch yields the processor
// between looks, so that on a busy machine it never keeps a runnable thread (one of the
// encoder's own among them) from running. The flag is only a hint: the semaphore or the
// condition still carries every hand-over and its memory order.
#pragma once

#include <sched.h>
#include <time.h>

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// How long a thread watches for the next hand-over before it sleeps: about the longest gap
// between the hand-overs of one picture (a layer's rate control, store and border fill). A
// 1 ms watch scaled no better and cost half as much CPU again on a busy machine.
constexpr uint64_t kKemH264EncSpinNs = 200000;

// How long the caller watches for the end of a dispatch before it sleeps. The caller is the
// picture's critical path: once its own task is done it waits for the slowest range, and the
// ranges' costs differ by 10 to 30 % (a few hundred microseconds on a large layer), so the
// shorter watch let it fall asleep just before the last range ended and pay a wake-up on every
// layer. One thread watching for a millisecond costs at most that much processor time.
constexpr uint64_t kKemH264EncCallerSpinNs = 1000000;

inline uint64_t KemH264EncSpinClockNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

// Polls ready() until it holds (true) or budgetNs nanoseconds have passed (false): a few
// polls a pause apart, then one poll per yield of the processor.
template <typename Ready> inline bool KemH264EncSpinUntil(Ready ready, uint64_t budgetNs = kKemH264EncSpinNs)
{
    if (ready())
        return true;
    const uint64_t start = KemH264EncSpinClockNs();
    for (uint32_t i = 1;; ++i)
    {
        if (i <= 32)
        {
#if defined(__x86_64__) || defined(__i386__)
            _mm_pause();
#endif
        }
        else
            sched_yield();
        if (ready())
            return true;
        if ((i <= 32 ? (i & 15) == 0 : true) && KemH264EncSpinClockNs() - start >= budgetNs)
            return false;
    }
}
