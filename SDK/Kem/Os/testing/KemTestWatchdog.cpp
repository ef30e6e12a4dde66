/*
 * Starts a thread that waits until the destructor sets the done flag or the limit passes; on
 * expiry it prints the stacks through gdb and aborts the process. Both sides share one
 * heap-allocated state, which the destructor deletes only after joining the thread.
 */
#include "Os/testing/KemTestWatchdog.h"

#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

struct KemTestWatchdog::State
{
    std::mutex lock;
    std::condition_variable disarmed;
    bool done = false;
    std::thread thread;
};

KemTestWatchdog::KemTestWatchdog(std::chrono::milliseconds limit, const char* what) : state_(new State)
{
    State* s = state_;
    const std::string name = what;
    s->thread = std::thread([s, limit, name] {
        std::unique_lock<std::mutex> g(s->lock);
        // The predicate ignores spurious wake-ups and also catches a done flag set before this
        // wait began.
        if (s->disarmed.wait_for(g, limit, [s] { return s->done; }))
            return;
        fprintf(stderr, "%s has not ended within %lld s; the stacks of its threads:\n", name.c_str(),
                (long long)std::chrono::duration_cast<std::chrono::seconds>(limit).count());
        fflush(stderr);
        // The debugger is a child of this process: allow it to attach where only ancestors may.
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        const std::string command = "gdb -nx -batch -p " + std::to_string(getpid()) +
                                    " -ex 'thread apply all bt 40' </dev/null 1>&2 2>/dev/null";
        if (system(command.c_str()) != 0)
            fprintf(stderr, "(gdb could not print them)\n");
        abort();
    });
}

KemTestWatchdog::~KemTestWatchdog()
{
    {
        // After expiry the watchdog thread holds this lock until it aborts, so a case that ends
        // late blocks here and the process still aborts.
        std::lock_guard<std::mutex> g(state_->lock);
        state_->done = true;
    }
    state_->disarmed.notify_all();
    state_->thread.join();
    delete state_;
}
