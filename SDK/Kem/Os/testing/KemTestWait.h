// How a test waits for what another thread or process does. Every wait is bounded: a test
// that waits in vain returns false after the limit and fails on its own assertion, naming
// what it waited for, instead of hanging until ctest kills the whole executable.
// Two forms:
// - KemTestWaitUntil polls a predicate, for state that changes without a signal the test
//   can hook (an atomic, a file, a peer's socket);
// - KemTestCondition is a lock and a condition variable around the state a callback sets:
//   the callback changes the state inside Update, the test waits in Wait for a predicate
//   over it. KemTestEvent is its one-shot form.
// The limit is generous on purpose: it is what a loaded sanitizer build on two cores needs,
// never a statement about speed.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>

// How long a test waits for something before it calls it a failure.
constexpr std::chrono::milliseconds kKemTestWaitLimit{30000};

// Calls done() until it returns true or limit passes; returns its last answer. done() runs
// on the calling thread: at once and then every interval (a few yields first, for a state
// another thread is about to reach). A probe that costs something (a connect, a process
// check) passes a longer interval.
bool KemTestWaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kKemTestWaitLimit,
                      std::chrono::milliseconds interval = std::chrono::milliseconds(1));

// State guarded by one lock, and the waiters woken when it changes.
class KemTestCondition
{
public:
    // Runs change() under the lock, then wakes every waiter.
    template <class Change>
    void Update(Change change)
    {
        {
            std::lock_guard<std::mutex> g(m_);
            change();
        }
        cv_.notify_all();
    }
    // Wakes the waiters after a change made under mutex() by the caller.
    void Notify() { cv_.notify_all(); }
    // Waits until done() (called under the lock) returns true or limit passes; returns
    // done()'s last answer.
    template <class Done>
    bool Wait(Done done, std::chrono::milliseconds limit = kKemTestWaitLimit)
    {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, limit, done);
    }
    // The same, for a caller that already holds mutex() through held (it holds it again on
    // return).
    template <class Done>
    bool WaitLocked(std::unique_lock<std::mutex>& held, Done done, std::chrono::milliseconds limit = kKemTestWaitLimit)
    {
        return cv_.wait_for(held, limit, done);
    }
    // Runs read() under the lock and returns what it returns.
    template <class Reader>
    auto Read(Reader read) -> decltype(read())
    {
        std::lock_guard<std::mutex> g(m_);
        return read();
    }
    // The lock itself, for state a caller reads or changes in several steps.
    std::mutex& mutex() { return m_; }

private:
    std::mutex m_;
    std::condition_variable cv_;
};

// Something that happens once: Set from any thread, Wait on the test's.
class KemTestEvent
{
public:
    void Set()
    {
        condition_.Update([this] { set_ = true; });
    }
    bool IsSet()
    {
        return condition_.Read([this] { return set_; });
    }
    bool Wait(std::chrono::milliseconds limit = kKemTestWaitLimit)
    {
        return condition_.Wait([this] { return set_; }, limit);
    }
    void Reset()
    {
        condition_.Update([this] { set_ = false; });
    }

private:
    KemTestCondition condition_;
    bool set_ = false;
};
