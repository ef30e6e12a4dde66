// A watchdog for a case that could hang.
#pragma once

#include <chrono>

// For a case whose threads could block one another for good (a lock-order or wake-up fault of
// the code under test): when the case has not ended within limit, every thread's stack is
// printed to stderr (gdb attached to the process) and the process aborts, so that the report
// names where each thread stood instead of ctest's time-out naming nothing. Disarmed when it
// goes out of scope.
class KemTestWatchdog
{
public:
    KemTestWatchdog(std::chrono::milliseconds limit, const char* what);
    ~KemTestWatchdog();
    KemTestWatchdog(const KemTestWatchdog&) = delete;
    KemTestWatchdog& operator=(const KemTestWatchdog&) = delete;

private:
    struct State;
    State* state_;
};
