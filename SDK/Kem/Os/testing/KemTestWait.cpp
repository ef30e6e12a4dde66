/*
 * Polls a predicate on the calling thread against a steady-clock deadline, yielding for the first
 * 100 rounds and sleeping between later ones.
 */
#include "Os/testing/KemTestWait.h"

#include <thread>

bool KemTestWaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                      std::chrono::milliseconds interval)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (int round = 0;; ++round)
    {
        if (done())
            return true;
        // Asks once more, so a state reached since the last probe still counts.
        if (std::chrono::steady_clock::now() >= end)
            return done();
        if (round < 100)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(interval);
    }
}
