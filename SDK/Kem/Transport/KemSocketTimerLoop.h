// KemSocketTimerLoop: one network thread that serves sockets and timers together. It owns
// a socket engine and a timer manager with one timer thread; its thread waits in the engine
// until the next timer expiry and then runs the expired timers, so the socket callbacks and
// timer callbacks of one loop never run at the same time and need no lock between them.
// Starting a timer earlier than the current wait wakes the engine. The transport module's
// default loop is "Socket/Timer loop"; the application logic adds "Sig Socket/Timer loop"
// and "Media Socket/Timer loop".
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemMutex.h"
#include "Os/KemThread.h"
#include "Os/KemTimer.h"
#include "Transport/KemSocketEngine.h"

enum
{
    KemSocketTimerLoopStartRequested = 0,
    KemSocketTimerLoopRunning = 1,
    KemSocketTimerLoopStopRequested = 2,
    KemSocketTimerLoopStopped = 3
};

struct KemSocketTimerLoop
{
    KemMutex lock;
    KemSocketEngine engine;
    KemTimerManager timers;    // 16 expected timers, one timer thread
    KemThread thread;
    KemTime nextExpiry;        // deadline of the engine wait in progress; KemTimeMax initially
    int32_t state;
    bool inEngine;             // the thread is in the engine, waiting on or serving nextExpiry
};

// Builds the loop (stopped; the thread is made but not started). Null, with nothing left
// behind, on failure.
KemSocketTimerLoop* KemSocketTimerLoopConstruct(KemSocketTimerLoop* loop, const char* threadName, int32_t priority,
                                                KemAllocator* allocator);
// Starts the thread of a loop that never ran. False when it was started before or does not start.
bool KemSocketTimerLoopStart(KemSocketTimerLoop* loop);
// Construct and start; null (loop destroyed) when the thread does not start.
KemSocketTimerLoop* KemSocketTimerLoopConstructAndStart(KemSocketTimerLoop* loop, const char* threadName,
                                                        int32_t priority, KemAllocator* allocator);
// Asks the thread to end and joins it. Timers and listeners stay: their owners remove them.
// Never call it from the loop's own thread.
void KemSocketTimerLoopStop(KemSocketTimerLoop* loop);
// Stops when needed, then destroys thread, timer manager, engine and lock. Safe in every state.
void KemSocketTimerLoopDestruct(KemSocketTimerLoop* loop);
// The embedded engine (sockets are registered on it) and timer manager (timers are made on it).
KemSocketEngine* KemSocketTimerLoopGetSocketEngine(KemSocketTimerLoop* loop);
KemTimerManager* KemSocketTimerLoopGetTimerService(KemSocketTimerLoop* loop);
// The engine's pass counter and its count of passes with a deadline.
uint64_t KemSocketTimerLoopGetIterationCount(KemSocketTimerLoop* loop);
uint64_t KemSocketTimerLoopGetTimedWaitCount(KemSocketTimerLoop* loop);
// The timer manager's wake-up callback: lowers the wait's deadline and wakes the engine.
void KemSocketTimerLoopOnTimerChange(KemTimerManager* manager, void* loop, KemTime earliestExpiry);
