// A virtual clock for tests: time stands still until the test advances it, so protocol
// timers of seconds run in microseconds and in a fixed order. Give clock() to a timer
// manager (KemTimerManagerSetClock) or to any object that takes a KemClock.
// Two ways to drive the timers of a manager:
// - the test thread executes the manager itself: AdvanceAndExecute steps the clock from
//   expiry to expiry, so a timer that restarts itself inside the span fires at each of
//   its virtual times, exactly as a loop would have run it;
// - a loop thread executes the manager: an observer added with AddObserver is called
//   after every change of the time, so the loop can be woken to execute again.
// A fixture whose packets arrive through real sockets, stamped by the real monotonic clock,
// starts its clock at RealNow(): a fixed start would put those stamps before the virtual
// now on a machine that booted recently, or far after it on one that has run for long.
#pragma once

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "Os/KemClock.h"
#include "Os/KemTimer.h"

class KemVirtualClock
{
public:
    typedef void (*Observer)(void* context, KemTime now);

    // Starts at a time well above 0 (a start time of 0 means "invalid" to the timers).
    explicit KemVirtualClock(KemTime start = 1000 * KEM_TIME_NS_PER_S) : now_(start)
    {
        KemClockConstruct(&clock_, &Now, this);
    }
    KemVirtualClock(const KemVirtualClock&) = delete;
    KemVirtualClock& operator=(const KemVirtualClock&) = delete;

    const KemClock* clock() const { return &clock_; }
    KemTime Now() const { return now_.load(std::memory_order_acquire); }

    // The real monotonic time: the start for a fixture that also reads real arrival stamps.
    static KemTime RealNow() { return KemClockNow(KemClockGetMonotonic()); }

    // Moves the time forward by delta (a negative delta is ignored) and tells the observers.
    void Advance(KemTime delta)
    {
        now_.fetch_add(std::max<KemTime>(delta, 0), std::memory_order_acq_rel);
        Notify();
    }
    // Moves the time to t and tells the observers. Time never goes back: an earlier t is a
    // fault of the test (it would run its timers at times it did not mean), so it aborts the
    // program with both times rather than being ignored.
    void Set(KemTime t)
    {
        const KemTime cur = MoveTo(t);
        if (t < cur)
        {
            fprintf(stderr, "KemVirtualClock: Set(%" PRId64 ") is before the virtual now %" PRId64 "\n", (int64_t)t,
                    (int64_t)cur);
            abort();
        }
        Notify();
    }

    void AddObserver(Observer fn, void* context)
    {
        std::lock_guard<std::mutex> g(lock_);
        observers_.emplace_back(fn, context);
    }
    void RemoveObserver(Observer fn, void* context)
    {
        std::lock_guard<std::mutex> g(lock_);
        observers_.erase(std::remove(observers_.begin(), observers_.end(), std::make_pair(fn, context)),
                         observers_.end());
    }

    // For a manager whose timer threads are executed by the calling thread only: executes
    // every timer thread, then steps the clock to each next expiry up to now + delta and
    // executes again, ending at now + delta. Returns the next expiry still queued.
    KemTime AdvanceAndExecute(KemTimerManager* manager, KemTime delta)
    {
        const KemTime target = Now() + std::max<KemTime>(delta, 0);
        for (;;)
        {
            KemTime next = ExecuteAll(manager);
            if (next > target)
            {
                MoveTo(target);
                Notify();
                // Timers due exactly at the target have run; later ones are still queued.
                return next;
            }
            // A timer armed meanwhile by another thread may be due before now: the
            // clock stays where it is and the loop executes it.
            MoveTo(next);
            Notify();
        }
    }

    // The same for timers whose work goes on in another thread (a socket loop that takes in
    // the answers to what a timer sent): after each execution, settle() waits until that
    // thread is done and returns true when it did anything, which may have armed timers due
    // at once; they run at the same virtual time, and the clock moves on only after an
    // execution that left the other thread with nothing to do.
    template <class Settle> KemTime AdvanceAndExecute(KemTimerManager* manager, KemTime delta, Settle settle)
    {
        const KemTime target = Now() + std::max<KemTime>(delta, 0);
        for (;;)
        {
            KemTime next = ExecuteAll(manager);
            while (settle())
                next = ExecuteAll(manager);
            if (next > target)
            {
                MoveTo(target);
                Notify();
                return next;
            }
            // A timer armed meanwhile by another thread may be due before now: the
            // clock stays where it is and the loop executes it.
            MoveTo(next);
            Notify();
        }
    }

    // Executes every timer thread of the manager once; returns the earliest next expiry.
    static KemTime ExecuteAll(KemTimerManager* manager)
    {
        KemTime next = INT64_MAX;
        for (uint32_t i = 0; i < KemTimerManagerGetThreadCount(manager); ++i)
            next = std::min(next, KemTimerManagerExecute(manager, i));
        return next;
    }

private:
    // Moves the time to t unless it is already later; returns the time it found.
    KemTime MoveTo(KemTime t)
    {
        KemTime cur = now_.load(std::memory_order_acquire);
        while (t > cur && !now_.compare_exchange_weak(cur, t, std::memory_order_acq_rel))
        {
        }
        return cur;
    }
    void Notify()
    {
        std::vector<std::pair<Observer, void*>> copy;
        {
            std::lock_guard<std::mutex> g(lock_);
            copy = observers_;
        }
        for (auto& o : copy)
            o.first(o.second, Now());
    }

    static KemTime Now(void* self) { return static_cast<KemVirtualClock*>(self)->Now(); }

    std::atomic<KemTime> now_;
    KemClock clock_;
    std::mutex lock_;
    std::vector<std::pair<Observer, void*>> observers_;
};

// Runs its stop when the scope ends, also when an assertion returns early. Declared in a test
// body after a clock (or a buffer, a callback context) that something longer-lived reads (a
// server's loop, a global, a fixture member stopped only in TearDown), it stops that reader
// before what it reads goes:
//     KemVirtualClock clock;
//     ServerSetClock(&server_, clock.clock());
//     KemStopFirst stop([&] { ServerStop(&server_); });
// Run() stops at once, for a test that goes on to check what the stop left; it runs only once.
template <class Stop> class KemStopFirst
{
public:
    explicit KemStopFirst(Stop stop) : stop_(std::move(stop)) {}
    KemStopFirst(const KemStopFirst&) = delete;
    KemStopFirst& operator=(const KemStopFirst&) = delete;
    ~KemStopFirst() { Run(); }

    void Run()
    {
        if (!armed_)
            return;
        armed_ = false;
        stop_();
    }

private:
    Stop stop_;
    bool armed_ = true;
};
