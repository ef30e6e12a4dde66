/*
 * Runs a socket and timer loop on its own thread and checks from the test thread that callbacks
 * come one at a time, that timers shorten or outlast the loop's waits correctly, and that listener
 * removal and loop shutdown work at different stages. The fixture starts a fresh loop for its
 * tests and takes the engine and timer manager from it. Callbacks receive a struct or event
 * through their void pointer and record into it, and the test body waits for that record before
 * asserting. Listeners, timers and records live on the test's stack, so they have to be off the
 * loop before the body returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Os/KemAllocator.h"
#include "Os/KemThread.h"
#include "Os/KemTime.h"
#include "Transport/KemSocketTimerLoop.h"
#include "Transport/testing/KemTransportTestSupport.h"

namespace
{

constexpr KemTime kMs = KEM_TIME_NS_PER_MS;

class KemSocketTimerLoopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Shared::Enter compares the current thread's name with this same literal, so the two must
        // change together.
        ASSERT_NE(KemSocketTimerLoopConstructAndStart(&loop, "Socket/Timer loop", KemThreadGetMaxPriority(),
                                                      KemAllocatorGetDefault()),
                  nullptr);
        engine = KemSocketTimerLoopGetSocketEngine(&loop);
        timers = KemSocketTimerLoopGetTimerService(&loop);
    }
    // Runs after the test body's locals are gone, so by now the loop must not know a listener or
    // timer of that test.
    void TearDown() override { KemSocketTimerLoopDestruct(&loop); }

    KemSocketTimerLoop loop;
    KemSocketEngine* engine = nullptr;
    KemTimerManager* timers = nullptr;
};

// What socket and timer callbacks of one loop record.
struct Shared
{
    // Number of callbacks between Enter and Leave at this moment; it may only be 0 or 1.
    std::atomic<int> inCallback{0};
    std::atomic<bool> overlap{false}, wrongThread{false}, early{false};
    std::atomic<int> datagrams{0}, ticks{0};
    // Earliest moment the next tick may run. It needs no atomic: the test writes it before the
    // first start, and afterwards only SharedTick touches it.
    KemTime dueAt = 0;
    KemTimerManager* timers = nullptr;
    KemSocket* sender = nullptr;
    KemSocketAddress target;
    KemTestEvent done;

    void Enter()
    {
        // fetch_add returns the value before the addition. A lone callback sees 0; one that enters
        // while another is still inside sees 1 and raises overlap. The flags are never lowered, so
        // a single violation is still visible at the end.
        if (inCallback.fetch_add(1) != 0)
            overlap = true;
        if (strcmp(KemThreadGetCurrentName(), "Socket/Timer loop") != 0)
            wrongThread = true;
    }
    void Leave() { inCallback.fetch_sub(1); }
};

void SharedReadable(KemSocketListener* l, void* data)
{
    Shared* s = static_cast<Shared*>(data);
    s->Enter();
    char buffer[16];
    uint32_t n;
    KemSocketAddress from;
    // Several datagrams may be queued behind one readable event, so the socket is read until a
    // receive fails. Each successful receive counts as one datagram.
    while (KemSocketReceiveFrom(l->socket, buffer, sizeof buffer, 0, &n, &from) == 0)
        ++s->datagrams;
    s->Leave();
}

// A periodic timer that also feeds the socket, so sockets and timers interleave.
void SharedTick(KemTimer* timer, void* data)
{
    Shared* s = static_cast<Shared*>(data);
    s->Enter();
    // dueAt is computed just before the timer is started, so a correct expiry can't precede it,
    // even when the thread is delayed between those two statements.
    if (KemTimerManagerGetCurrentTime(s->timers) < s->dueAt)
        s->early = true;
    uint32_t sent;
    KemSocketSendTo(s->sender, "t", 1, 0, &sent, &s->target);
    // The send comes before this check, so the last tick sends too. Ticks 1 to 19 restart the
    // timer and tick 20 sets done, which makes 20 datagrams in all.
    if (++s->ticks < 20)
    {
        s->dueAt = KemTimerManagerGetCurrentTime(s->timers) + kMs;
        KemTimerStart(timer, kMs);
    }
    else
        s->done.Set();
    s->Leave();
}

TEST_F(KemSocketTimerLoopTest, SocketsAndTimersRunOneAtATimeOnTheLoopThread)
{
    TestUdpPair udp;
    ASSERT_TRUE(udp.ok);
    Shared shared;
    shared.timers = timers;
    shared.sender = &udp.a;
    shared.target = udp.bAddress;
    KemSocketListener listener;
    KemSocketListenerConstruct(&listener, &udp.b);
    ASSERT_TRUE(KemSocketListenerSetCallback(&listener, SharedReadable, KemSocketConditionReadable, &shared));
    ASSERT_TRUE(KemSocketEngineAddListener(engine, &listener));
    KemTimer timer;
    KemTimerConstruct(&timer, SharedTick, &shared, timers);
    // Has to be set before the start, because the tick may run on the loop thread at once and
    // reads it.
    shared.dueAt = KemTimerManagerGetCurrentTime(timers) + kMs;
    ASSERT_TRUE(KemTimerStart(&timer, kMs));
    // Meanwhile another thread keeps the socket busy.
    for (int i = 0; i < 200; ++i)
    {
        uint32_t sent;
        KemSocketSendTo(&udp.a, "s", 1, 0, &sent, &udp.bAddress);
    }
    ASSERT_TRUE(shared.done.Wait());
    // 200 datagrams from this thread plus one from each of the 20 ticks. done only says that the
    // last tick has sent, so the last datagrams may still be unread and need a wait of their own.
    ASSERT_TRUE(KemTestWaitUntil([&] { return shared.datagrams.load() == 220; }));
    KemTimerDestruct(&timer);
    KemSocketEngineRemoveListener(engine, &listener);
    EXPECT_FALSE(shared.overlap);
    EXPECT_FALSE(shared.wrongThread);
    EXPECT_FALSE(shared.early);
    EXPECT_GT(KemSocketTimerLoopGetIterationCount(&loop), 1u);
    EXPECT_GT(KemSocketTimerLoopGetTimedWaitCount(&loop), 0u);
}

void SetEvent(KemTimer*, void* data) { static_cast<KemTestEvent*>(data)->Set(); }

TEST_F(KemSocketTimerLoopTest, EarlierTimerFromAnotherThreadShortensTheWait)
{
    KemTestEvent far, near;
    KemTimer farTimer, nearTimer;
    KemTimerConstruct(&farTimer, SetEvent, &far, timers);
    KemTimerConstruct(&nearTimer, SetEvent, &near, timers);
    // An hour away, so it can't fire during the test. If the loop slept on towards it, the near
    // event would not be set in time.
    ASSERT_TRUE(KemTimerStart(&farTimer, 3600 * KEM_TIME_NS_PER_S));
    // The loop now waits towards the far expiry.
    ASSERT_TRUE(KemTestWaitUntil([&] {
        // Both conditions are needed: a nextExpiry other than INT64_MAX shows that the loop has
        // taken in the far timer, and the engine state shows that it is already waiting. Starting
        // the near timer earlier would not test the wakeup.
        KemMutexGuard g(&loop.lock);
        return loop.nextExpiry != INT64_MAX && TestEngineState(engine) == 2;
    }));
    ASSERT_TRUE(KemTimerStart(&nearTimer, kMs));
    EXPECT_TRUE(near.Wait());
    EXPECT_FALSE(far.IsSet());
    // The far timer is still pending here and points at an event on this stack, so it must be
    // destructed before the function returns.
    KemTimerDestruct(&nearTimer);
    KemTimerDestruct(&farTimer);
}

// A socket callback that starts a timer on the loop thread.
struct StartOnReadable
{
    KemTimer* timer;
    void Readable(KemSocketListener* l)
    {
        char buffer[16];
        uint32_t n;
        KemSocketAddress from;
        while (KemSocketReceiveFrom(l->socket, buffer, sizeof buffer, 0, &n, &from) == 0)
        {
        }
        // Started only after the socket is drained. An unread datagram would bring the callback
        // back on each pass, and it would start the timer again each time.
        KemTimerStart(timer, 5 * kMs);
    }
};

void StartTimerOnReadable(KemSocketListener* l, void* data) { static_cast<StartOnReadable*>(data)->Readable(l); }

// The loop is not woken for a later expiry than the one it waits on, nor for a timer set
// from one of its own socket callbacks: such timers must still fire.
TEST_F(KemSocketTimerLoopTest, TimersSetWithoutWakingTheLoopStillFire)
{
    KemTestEvent near, later, fromCallback;
    KemTimer nearTimer, laterTimer, callbackTimer;
    KemTimerConstruct(&nearTimer, SetEvent, &near, timers);
    KemTimerConstruct(&laterTimer, SetEvent, &later, timers);
    KemTimerConstruct(&callbackTimer, SetEvent, &fromCallback, timers);
    // The loop is seen waiting on the near timer before the later one is set; on a loaded
    // machine the near one may fire first, and then it is set again.
    bool waiting = false;
    for (int attempt = 0; attempt < 20 && !waiting; ++attempt)
    {
        // An earlier attempt may have left the event set, which would end the wait below at once.
        near.Reset();
        ASSERT_TRUE(KemTimerStart(&nearTimer, 20 * kMs));
        ASSERT_TRUE(KemTestWaitUntil([&] {
            KemMutexGuard g(&loop.lock);
            // Assigned inside the predicate so that the result of its last evaluation outlives the
            // wait. The wait ends either with the loop seen waiting, which ends the for loop, or
            // with the near timer fired, which leads to another attempt.
            waiting = loop.nextExpiry != INT64_MAX && TestEngineState(engine) == 2;
            return waiting || near.IsSet();
        }));
    }
    ASSERT_TRUE(waiting) << "the loop was never seen waiting on the near timer";
    // At most 20 ms remain on the near timer, so 40 ms from now is the later expiry. It fires only
    // if the loop works out its next expiry anew after serving the near one.
    ASSERT_TRUE(KemTimerStart(&laterTimer, 40 * kMs));
    EXPECT_TRUE(near.Wait());
    EXPECT_TRUE(later.Wait());

    TestUdpPair udp;
    ASSERT_TRUE(udp.ok);
    StartOnReadable starter{&callbackTimer};
    KemSocketListener listener;
    KemSocketListenerConstruct(&listener, &udp.b);
    ASSERT_TRUE(KemSocketListenerSetCallback(&listener, StartTimerOnReadable, KemSocketConditionReadable, &starter));
    ASSERT_TRUE(KemSocketEngineAddListener(engine, &listener));
    uint32_t sent;
    KemSocketSendTo(&udp.a, "s", 1, 0, &sent, &udp.bAddress);
    EXPECT_TRUE(fromCallback.Wait());
    KemSocketEngineRemoveListener(engine, &listener);
    KemTimerDestruct(&callbackTimer);
    KemTimerDestruct(&laterTimer);
    KemTimerDestruct(&nearTimer);
}

struct Removal
{
    KemSocketEngine* engine;
    KemTimerManager* timers;
    std::atomic<int> calls{0};
    KemTestEvent removed, entered, release, later;
    std::atomic<bool> removerReturned{false};
    // Starts as true so that a callback that never records its result fails the test instead of
    // passing it.
    bool removerReturnedBeforeExit = true;
    bool blockInCallback = false;
};

// Serves both removal tests and never reads the datagram, so the socket stays readable. With
// blockInCallback it holds the loop thread until released and leaves the removal to the other
// thread.
void RemoveSelf(KemSocketListener* l, void* data)
{
    Removal* r = static_cast<Removal*>(data);
    ++r->calls;
    if (r->blockInCallback)
    {
        r->entered.Set();
        EXPECT_TRUE(r->release.Wait());
        r->removerReturnedBeforeExit = r->removerReturned.load();
        return;
    }
    // Runs on the loop thread inside the listener's own callback, so removal must not wait for
    // that callback to end, or the thread would wait for itself.
    EXPECT_TRUE(KemSocketEngineRemoveListener(r->engine, l));
    r->removed.Set();
}

TEST_F(KemSocketTimerLoopTest, ListenerRemovedInsideItsCallbackIsNotCalledAgain)
{
    TestUdpPair udp;
    ASSERT_TRUE(udp.ok);
    Removal r;
    r.engine = engine;
    r.timers = timers;
    KemSocketListener listener;
    KemSocketListenerConstruct(&listener, &udp.b);
    ASSERT_TRUE(KemSocketListenerSetCallback(&listener, RemoveSelf, KemSocketConditionReadable, &r));
    uint32_t sent;
    // The datagram is never read: a listener still watching would be called every pass.
    KemSocketSendTo(&udp.a, "x", 1, 0, &sent, &udp.bAddress);
    ASSERT_TRUE(KemSocketEngineAddListener(engine, &listener));
    ASSERT_TRUE(r.removed.Wait());
    // The callback has already taken the listener off, so a second removal finds nothing and
    // returns false.
    EXPECT_FALSE(KemSocketEngineRemoveListener(engine, &listener));
    // A timer runs after further passes of the loop.
    KemTimer timer;
    KemTimerConstruct(&timer, SetEvent, &r.later, timers);
    KemTimerStart(&timer, 2 * kMs);
    ASSERT_TRUE(r.later.Wait());
    EXPECT_EQ(r.calls, 1);
    KemTimerDestruct(&timer);
}

TEST_F(KemSocketTimerLoopTest, ListenerRemovedFromAnotherThreadWaitsForItsCallback)
{
    TestUdpPair udp;
    ASSERT_TRUE(udp.ok);
    Removal r;
    r.engine = engine;
    r.blockInCallback = true;
    KemSocketListener listener;
    KemSocketListenerConstruct(&listener, &udp.b);
    ASSERT_TRUE(KemSocketListenerSetCallback(&listener, RemoveSelf, KemSocketConditionReadable, &r));
    ASSERT_TRUE(KemSocketEngineAddListener(engine, &listener));
    uint32_t sent;
    KemSocketSendTo(&udp.a, "x", 1, 0, &sent, &udp.bAddress);
    ASSERT_TRUE(r.entered.Wait());
    // A third thread is needed: the loop thread is held in the callback and this one blocks in the
    // removal. It releases the callback only once the engine counts one waiter, which proves that
    // the removal is already waiting.
    std::thread releaser([&] {
        ASSERT_TRUE(KemTestWaitUntil([&] { return TestEngineCallbackWaiters(engine) == 1; }));
        r.release.Set();
    });
    EXPECT_TRUE(KemSocketEngineRemoveListener(engine, &listener));
    // Set only after the removal has returned. The callback reads it after its release, so it
    // would find true there only if the removal had not waited.
    r.removerReturned = true;
    releaser.join();
    EXPECT_FALSE(r.removerReturnedBeforeExit);
    EXPECT_EQ(r.calls, 1); // the unread datagram would have called it again
}

struct Many
{
    std::atomic<int> fired{0};
    int expected = 0;
    KemTestEvent all;
};

void ManyReadable(KemSocketListener* l, void* data)
{
    Many* m = static_cast<Many*>(data);
    char c;
    uint32_t n;
    KemSocketAddress from;
    // Each socket gets one datagram and adds one to fired, and a failed receive adds nothing. The
    // increment equals expected for exactly one call, the 1500th, so the event is set once.
    if (KemSocketReceiveFrom(l->socket, &c, 1, 0, &n, &from) == 0 && ++m->fired == m->expected)
        m->all.Set();
}

TEST_F(KemSocketTimerLoopTest, ServesMoreThanTheSelectLimitOfSockets)
{
    const int count = 1500;
    uint64_t hard = 0;
    // The 200 extra handles leave room for the feeder, the loop and whatever else the process has
    // open.
    if (!PlatformSocketsRaiseHandleLimit(count + 200, &hard))
        GTEST_SKIP() << "the hard limit of open handles (" << hard << ") forbids " << count << " sockets";
    // Sized once and never resized: the engine holds pointers to the listeners and they point to
    // the sockets, so no element may move.
    std::vector<KemSocket> sockets(count);
    std::vector<KemSocketAddress> addresses(count);
    std::vector<KemSocketListener> listeners(count);
    Many many;
    many.expected = count;
    int highest = 0;
    for (int i = 0; i < count; ++i)
    {
        ASSERT_TRUE(TestUdpSocket(&sockets[i], &addresses[i])) << i;
        highest = std::max(highest, sockets[i].handle);
        KemSocketListenerConstruct(&listeners[i], &sockets[i]);
        ASSERT_TRUE(KemSocketListenerSetCallback(&listeners[i], ManyReadable, KemSocketConditionReadable, &many));
        ASSERT_TRUE(KemSocketEngineAddListener(engine, &listeners[i]));
    }
    // 1500 different handles counted from 0 reach at least 1499, so the run really goes past 1024.
    EXPECT_GT(highest, 1024);
    EXPECT_EQ(KemSocketEngineGetListenerCount(engine), (uint32_t)count);
    KemSocket feeder;
    KemSocketAddress feederAddress;
    ASSERT_TRUE(TestUdpSocket(&feeder, &feederAddress));
    for (int i = 0; i < count; ++i)
    {
        uint32_t sent;
        ASSERT_EQ(KemSocketSendTo(&feeder, "m", 1, 0, &sent, &addresses[i]), 0);
    }
    EXPECT_TRUE(many.all.Wait(std::chrono::seconds(60)));
    for (int i = 0; i < count; ++i)
    {
        // The listener goes before its socket, so the engine never watches a closed handle.
        EXPECT_TRUE(KemSocketEngineRemoveListener(engine, &listeners[i]));
        KemSocketDestruct(&sockets[i]);
    }
    KemSocketDestruct(&feeder);
}

// Does without the fixture because it needs loops in different states. The same object is
// constructed three times, so each destruct must leave it fit for another construct.
TEST(KemSocketTimerLoopLifecycle, EveryStateDestructsAndAStoppedLoopStaysStopped)
{
    KemSocketTimerLoop loop;
    // Never started: nothing to stop or join.
    ASSERT_NE(KemSocketTimerLoopConstruct(&loop, "Sig Socket/Timer loop", 0, KemAllocatorGetDefault()), nullptr);
    EXPECT_EQ(loop.state, KemSocketTimerLoopStopped);
    KemSocketTimerLoopDestruct(&loop);

    ASSERT_NE(KemSocketTimerLoopConstructAndStart(&loop, "Media Socket/Timer loop", 0, KemAllocatorGetDefault()),
              nullptr);
    // Stopped from another thread while it waits without limit.
    ASSERT_TRUE(KemTestWaitUntil([&] { return TestEngineState(&loop.engine) == 2; }));
    std::thread stopper([&] { KemSocketTimerLoopStop(&loop); });
    stopper.join();
    EXPECT_EQ(loop.state, KemSocketTimerLoopStopped); // the joined thread wrote it last
    // A stop is final: starting the same loop again is refused, and the destruct below meets a
    // loop without a running thread.
    EXPECT_FALSE(KemSocketTimerLoopStart(&loop));
    KemSocketTimerLoopDestruct(&loop);

    // Stop asked for before the thread ran its first step.
    ASSERT_NE(KemSocketTimerLoopConstructAndStart(&loop, "Socket/Timer loop", 0, KemAllocatorGetDefault()), nullptr);
    KemSocketTimerLoopDestruct(&loop);
}

} // namespace
