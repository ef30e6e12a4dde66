// When a socket engine's thread has nothing left to do. Tests that drive protocol timers in
// virtual time from the test thread while the answers arrive on a socket thread wait for
// this between two steps of the clock: everything sent at one virtual time is then taken in,
// and everything that leads to (answers, timers armed, reports) is done, before the clock
// moves on. Waiting for the event rather than for a while keeps such tests exact on a loaded
// machine.
//
// The engine is quiescent when its thread waits in one and the same pass from before to after
// a look at every socket it watches (its wake-up socket included) and none of them is ready:
// on loopback a datagram or a segment is in the receiving socket by the time the send
// returns, so nothing is then on its way to the engine, and nothing is being handled.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "Os/testing/KemTestWait.h"
#include "Transport/KemSocketEngine.h"

// The pass in which the engine was seen quiescent, or 0 when it was not.
inline uint64_t KemTestSocketEngineQuiescentPass(KemSocketEngine* engine)
{
    constexpr int32_t kWaiting = 2; // KemSocketEngine::state while its thread waits for sockets
    // The engine's handle sets and the poll events it waits for on each.
    static const int16_t kEvents[3] = {PLATFORM_POLL_READ, PLATFORM_POLL_WRITE, PLATFORM_POLL_PRIORITY};
    std::vector<PlatformPollEntry> entries;
    uint64_t pass;
    {
        KemSemaphoreMutexGuard g(&engine->lock);
        if (engine->state != kWaiting)
            return 0;
        pass = engine->iteration;
        for (int s = 0; s < 3; ++s)
            for (uint32_t i = 0; i < engine->sets->master[s].count; ++i)
                entries.push_back({engine->sets->master[s].handles[i], kEvents[s], 0});
    }
    if (PlatformSocketPoll(entries.data(), (uint32_t)entries.size(), 0) != 0)
        return 0;
    KemSemaphoreMutexGuard g(&engine->lock);
    return engine->state == kWaiting && engine->iteration == pass ? pass : 0;
}

// Waits for one engine to become quiescent, and tells whether its thread did anything since
// the previous wait.
class KemTestSocketEngineQuiescence
{
public:
    explicit KemTestSocketEngineQuiescence(KemSocketEngine* engine) : engine_(engine) {}

    // Waits until the engine is quiescent; false when it was not within the limit. *ran is
    // set when a pass ran since the previous wait (or this is the first one).
    bool Wait(bool* ran = nullptr, std::chrono::milliseconds limit = kKemTestWaitLimit)
    {
        uint64_t pass = 0;
        const bool quiet =
            KemTestWaitUntil([&] { return (pass = KemTestSocketEngineQuiescentPass(engine_)) != 0; }, limit);
        if (ran)
            *ran = !quiet || pass != lastPass_;
        if (quiet)
            lastPass_ = pass;
        return quiet;
    }

private:
    KemSocketEngine* engine_;
    uint64_t lastPass_ = 0;
};
