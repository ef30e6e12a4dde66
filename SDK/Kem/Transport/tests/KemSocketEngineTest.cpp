/*
 * Runs a socket engine against real UDP and TCP sockets and checks which callbacks each pass
 * makes. A test sets callbacks on a listener, adds it to the engine and calls Execute, which waits
 * for socket activity, a wake-up or an absolute deadline and runs the callbacks that are due
 * before it returns. Callbacks report through the data pointer registered with them, usually a set
 * of counters. Tests with a second thread wait for an observed engine state or an event, never for
 * a fixed time, so that the intended overlap really happens. The final test makes allocations fail
 * one by one and checks that nothing leaks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Os/KemAllocator.h"
#include "Os/KemTime.h"
#include "Os/testing/KemTestAllocator.h"
#include "Transport/KemSocketEngine.h"
#include "Transport/testing/KemTransportTestSupport.h"

namespace
{

// Deadlines are absolute, so the largest value is one that is never reached. A pass given it must
// be ended by something else, or the test hangs.
constexpr KemTime kForever = INT64_MAX;

class KemSocketEngineTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(KemSocketEngineConstruct(&engine, KemAllocatorGetDefault()), nullptr); }
    void TearDown() override
    {
        if (constructed)
            KemSocketEngineDestruct(&engine);
    }

    // Runs passes until pred holds (at most a bounded number).
    template <class Pred>
    bool RunUntil(Pred pred, KemTime timeoutMs = 100)
    {
        // One pass may end without the awaited event, for instance through an internal wake-up, so
        // passes repeat. The deadline is computed anew each round because it is a point in time,
        // not a duration. The condition is tested before each pass and once more at the end, so
        // the last pass still counts.
        for (int i = 0; i < 2000 && !pred(); ++i)
            KemSocketEngineExecute(&engine, KemTimeGetCurrentMonotonicTime() + timeoutMs * KEM_TIME_NS_PER_MS);
        return pred();
    }

    // The text travels without its terminator. A failed assertion leaves only this helper; the
    // calling test carries on.
    void Send(KemSocket* from, const KemSocketAddress* to, const char* text = "x")
    {
        uint32_t sent = 0;
        ASSERT_EQ(KemSocketSendTo(from, text, (uint32_t)strlen(text), 0, &sent, to), 0);
    }

    KemSocketEngine engine;
    // Cleared by a test that destroys the engine itself, so that TearDown does not destroy it a
    // second time.
    bool constructed = true;
};

// The counters are atomic, but lastData is a plain string and must be read only after the pass
// that wrote it has returned.
struct Counts
{
    std::atomic<int> readable{0}, writable{0}, negative{0}, connected{0};
    KemSocketEngine* engine = nullptr;
    // Makes the readable callback remove its own listener; the engine pointer must be set as well.
    bool removeInReadable = false;
    std::string lastData;
};

void OnReadable(KemSocketListener* l, void* data)
{
    Counts* c = static_cast<Counts*>(data);
    ++c->readable;
    char buffer[64];
    uint32_t n = 0;
    KemSocketAddress from;
    // Taking the datagram out matters: left in the queue, it would keep the socket readable and
    // bring the callback again in the next pass. The bytes have no terminator, so the string is
    // built from the received length.
    if (KemSocketReceiveFrom(l->socket, buffer, sizeof buffer, 0, &n, &from) == 0)
        c->lastData.assign(buffer, n);
    if (c->removeInReadable)
    {
        EXPECT_TRUE(KemSocketEngineRemoveListener(c->engine, l));
    }
}

void OnWritable(KemSocketListener*, void* data) { ++static_cast<Counts*>(data)->writable; }
void OnNegative(KemSocketListener*, void* data) { ++static_cast<Counts*>(data)->negative; }
void OnConnected(KemSocketListener*, void* data) { ++static_cast<Counts*>(data)->connected; }

TEST_F(KemSocketEngineTest, PollsTimesOutAndMergesUserWakeups)
{
    // A deadline of 0 has already passed, so the pass only polls and returns at once.
    EXPECT_EQ(KemSocketEngineExecute(&engine, 0), KEM_SOCKET_ENGINE_TIMEOUT);
    // Both requests come before the next pass and are answered by it together. The poll after that
    // finds none left and times out.
    KemSocketEngineUserWakeup(&engine);
    KemSocketEngineUserWakeup(&engine);
    EXPECT_EQ(KemSocketEngineExecute(&engine, kForever), KEM_SOCKET_ENGINE_USER_WAKEUP);
    EXPECT_EQ(KemSocketEngineExecute(&engine, 0), KEM_SOCKET_ENGINE_TIMEOUT);
    EXPECT_EQ(KemSocketEngineGetIterationCount(&engine), 4u);
    EXPECT_EQ(KemSocketEngineGetTimedWaitCount(&engine), 1u);
}

TEST_F(KemSocketEngineTest, WaitWithoutDeadlineEndsWhenWokenFromAnotherThread)
{
    std::thread waker([&] {
        // Holding the wake-up back until the engine reports state 2, which these tests take as the
        // sign of a wait in progress, makes it interrupt a wait and not merely precede one.
        ASSERT_TRUE(KemTestWaitUntil([&] { return TestEngineState(&engine) == 2; }));
        KemSocketEngineUserWakeup(&engine);
    });
    EXPECT_EQ(KemSocketEngineExecute(&engine, kForever), KEM_SOCKET_ENGINE_USER_WAKEUP);
    waker.join();
}

TEST_F(KemSocketEngineTest, ListenerAddedDuringAWaitWakesItAndIsWatchedFromTheNextPass)
{
    TestUdpPair udp;
    ASSERT_TRUE(udp.ok);
    Counts counts;
    KemSocketListener listener;
    KemSocketListenerConstruct(&listener, &udp.b);
    ASSERT_TRUE(KemSocketListenerSetCallback(&listener, OnReadable, KemSocketConditionReadable, &counts));
    // The datagram is queued before the listener is added, so the socket is ready throughout. A
    // count of zero after the first pass then shows that a wait in progress does not take in a new
    // listener.
    Send(&udp.a, &udp.bAddress, "early");
    std::thread adder([&] {
        ASSERT_TRUE(KemTestWaitUntil([&] { return TestEngineState(&engine) == 2; }));
        EXPECT_TRUE(KemSocketEngineAddListener(&engine, &listener));
    });
    // The internal wake-up ends the wait as a normal pass, not a user wake-up.
    EXPECT_EQ(KemSocketEngineExecute(&engine, kForever), KEM_SOCKET_ENGINE_NORMAL);
    adder.join();
    EXPECT_EQ(counts.readable, 0);
    EXPECT_EQ(KemSocketEngineExecute(&engine, kForever), KEM_SOCKET_ENGINE_NORMAL);
    EXPECT_EQ(counts.readable, 1);
    EXPECT_EQ(counts.lastData, "early");
    EXPECT_TRUE(KemSocketEngineRemoveListener(&engine, &listener));
    // The listener is no longer registered, so a second removal reports false.
    EXPECT_FALSE(KemSocketEngineRemoveListener(&engine, &listener));
}

TEST_F(KemSocketEngineTest, ListenerRemovedInItsReadableCallbackGetsNoWritableCallback)
{
    TestUdpPair udp;
    ASSERT_TRUE(udp.ok);
    Counts counts;
    counts.engine = &engine;
    counts.removeInReadable = true;
    KemSocketListener listener;
    KemSocketListenerConstruct(&listener, &udp.b);
    ASSERT_TRUE(KemSocketListenerSetCallback(&listener, OnReadable, KemSocketConditionReadable, &counts));
    // Both conditions can hold in one pass. The readable callback comes first, and its removal of
    // the listener must also cancel the writable call that would follow.
    ASSERT_TRUE(KemSocketListenerSetCallback(&listener, OnWritable, KemSocketConditionWritable, &counts));
    // Writable and connected exclude each other.
    EXPECT_FALSE(KemSocketListenerSetCallback(&listener, OnConnected, KemSocketConditionConnected, &counts));
    ASSERT_TRUE(KemSocketEngineAddListener(&engine, &listener));
    // No pass may run between adding the listener and this send: the idle socket is already
    // writable, and such a pass would raise the writable count before anything is removed.
    Send(&udp.a, &udp.bAddress);
    ASSERT_TRUE(RunUntil([&] { return counts.readable > 0; }));
    EXPECT_EQ(counts.writable, 0); // a UDP socket is always writable: only the removal stopped it
    EXPECT_EQ(listener.engine, nullptr);
    EXPECT_EQ(KemSocketEngineGetListenerCount(&engine), 0u);
    // This datagram stays unread, so the socket is readable during the poll; the timeout shows
    // that the engine no longer watches it.
    Send(&udp.a, &udp.bAddress);
    EXPECT_EQ(KemSocketEngineExecute(&engine, 0), KEM_SOCKET_ENGINE_TIMEOUT);
    EXPECT_EQ(counts.readable, 1);
}

// Shared by three threads: the one running passes, the remover and the releaser. The events fix
// the order of their steps.
struct Blocking
{
    KemTestEvent entered, release;
    std::atomic<bool> removerReturned{false};
    // Starts as true, the failing value, so the test cannot pass unless the callback has really
    // stored its own observation.
    bool removerReturnedBeforeExit = true;
    int calls = 0;
};

void OnReadableBlocking(KemSocketListener* l, void* data)
{
    Blocking* b = static_cast<Blocking*>(data);
    ++b->calls;
    char buffer[16];
    uint32_t n;
    KemSocketAddress from;
    KemSocketReceiveFrom(l->socket, buffer, sizeof buffer, 0, &n, &from);
    // From here the remover may start, while the callback stays inside until it is released. The
    // flag is sampled as the very last step: if removal had returned while the callback was still
    // running, the sample could be true.
    b->entered.Set();
    EXPECT_TRUE(b->release.Wait());
    b->removerReturnedBeforeExit = b->removerReturned.load();
}

TEST_F(KemSocketEngineTest, RemovalFromAnotherThreadWaitsForTheRunningCallback)
{
    TestUdpPair udp;
    ASSERT_TRUE(udp.ok);
    Blocking blocking;
    Counts counts;
    KemSocketListener listener;
    KemSocketListenerConstruct(&listener, &udp.b);
    ASSERT_TRUE(KemSocketListenerSetCallback(&listener, OnReadableBlocking, KemSocketConditionReadable, &blocking));
    ASSERT_TRUE(KemSocketListenerSetCallback(&listener, OnWritable, KemSocketConditionWritable, &counts));
    ASSERT_TRUE(KemSocketEngineAddListener(&engine, &listener));
    Send(&udp.a, &udp.bAddress);
    std::thread remover([&] {
        ASSERT_TRUE(blocking.entered.Wait());
        EXPECT_TRUE(KemSocketEngineRemoveListener(&engine, &listener));
        blocking.removerReturned = true;
    });
    std::thread releaser([&] {
        // Releasing only once a thread is counted as waiting proves that the removal is blocked on
        // the callback. An earlier release could let the callback finish before removal began, and
        // the test would show nothing.
        ASSERT_TRUE(KemTestWaitUntil([&] { return TestEngineCallbackWaiters(&engine) == 1; }));
        blocking.release.Set();
    });
    ASSERT_TRUE(RunUntil([&] { return blocking.calls > 0; }));
    remover.join();
    releaser.join();
    EXPECT_FALSE(blocking.removerReturnedBeforeExit);
    EXPECT_EQ(counts.writable, 0);
    // Never called again.
    Send(&udp.a, &udp.bAddress);
    KemSocketEngineExecute(&engine, 0);
    EXPECT_EQ(blocking.calls, 1);
}

TEST_F(KemSocketEngineTest, NegativeCallbackRunsOnlyInPassesWithoutTheCondition)
{
    TestUdpPair udp;
    ASSERT_TRUE(udp.ok);
    Counts counts;
    KemSocketListener listener;
    KemSocketListenerConstruct(&listener, &udp.b);
    // A negative callback needs a normal callback for the same condition first; the same call
    // succeeds once that one is set.
    EXPECT_FALSE(KemSocketListenerSetNegativeCallback(&listener, OnNegative, KemSocketConditionReadable, &counts));
    ASSERT_TRUE(KemSocketListenerSetCallback(&listener, OnReadable, KemSocketConditionReadable, &counts));
    ASSERT_TRUE(KemSocketListenerSetNegativeCallback(&listener, OnNegative, KemSocketConditionReadable, &counts));
    ASSERT_TRUE(KemSocketEngineAddListener(&engine, &listener));
    // Nothing to read: the timed-out pass runs the negative callback.
    EXPECT_EQ(KemSocketEngineExecute(&engine, 0), KEM_SOCKET_ENGINE_TIMEOUT);
    EXPECT_EQ(counts.negative, 1);
    EXPECT_EQ(counts.readable, 0);
    Send(&udp.a, &udp.bAddress);
    ASSERT_TRUE(RunUntil([&] { return counts.readable > 0; }));
    // The datagram was queued before the pass, so the condition held and the negative count stays
    // at 1.
    EXPECT_EQ(counts.negative, 1);
    KemSocketEngineRemoveListener(&engine, &listener);
}

// Carries what ArmOther needs to change a listener other than the one it is called for.
struct Armer
{
    KemSocketListener* other;
    Counts* counts;
};

void ArmOther(KemSocketListener* l, void* data)
{
    Armer* armer = static_cast<Armer*>(data);
    char buffer[8];
    uint32_t n;
    KemSocketAddress from;
    KemSocketReceiveFrom(l->socket, buffer, sizeof buffer, 0, &n, &from);
    // The normal callback has to be set before the negative one, which is refused without it. Both
    // changes happen in the middle of a pass, on a listener that the pass has yet to reach.
    EXPECT_TRUE(KemSocketListenerSetCallback(armer->other, OnReadable, KemSocketConditionReadable, armer->counts));
    EXPECT_TRUE(
        KemSocketListenerSetNegativeCallback(armer->other, OnNegative, KemSocketConditionReadable, armer->counts));
}

TEST_F(KemSocketEngineTest, NegativeCallbackIsNotRunInThePassThatArmedIt)
{
    KemSocket a, b, c;
    KemSocketAddress aAddress, bAddress, cAddress;
    ASSERT_TRUE(TestUdpSocket(&a, &aAddress));
    ASSERT_TRUE(TestUdpSocket(&b, &bAddress));
    ASSERT_TRUE(TestUdpSocket(&c, &cAddress));
    Counts counts;
    KemSocketListener first, second;
    KemSocketListenerConstruct(&first, &b);
    KemSocketListenerConstruct(&second, &c);
    Armer armer{&second, &counts};
    ASSERT_TRUE(KemSocketListenerSetCallback(&first, ArmOther, KemSocketConditionReadable, &armer));
    ASSERT_TRUE(KemSocketEngineAddListener(&engine, &first));
    ASSERT_TRUE(KemSocketEngineAddListener(&engine, &second)); // active, nothing watched yet
    // Added listeners are watched from the next pass on, so this poll makes both active before the
    // datagram is sent.
    KemSocketEngineExecute(&engine, 0);
    Send(&a, &bAddress);
    // The pass that runs ArmOther walks on to the second listener: its fresh negative
    // callback must wait for a pass in which the condition could have been seen.
    ASSERT_TRUE(RunUntil([&] { return second.slots[0].callback.plain != nullptr; }));
    EXPECT_EQ(counts.negative, 0);
    // Nothing was sent to the second socket, so this pass could have seen the condition and did
    // not, and the negative callback runs once.
    EXPECT_EQ(KemSocketEngineExecute(&engine, 0), KEM_SOCKET_ENGINE_TIMEOUT);
    EXPECT_EQ(counts.negative, 1);
    KemSocketEngineRemoveListener(&engine, &first);
    KemSocketEngineRemoveListener(&engine, &second);
    KemSocketDestruct(&a);
    KemSocketDestruct(&b);
    KemSocketDestruct(&c);
}

TEST_F(KemSocketEngineTest, FailedConnectShowsAsTheConnectedCondition)
{
    KemSocket probe;
    KemSocketAddress bindAddress = TestLoopback(), closedAddress;
    // Binding and then closing a listener yields a port that was just given out and has nobody
    // behind it, which makes the refusal predictable.
    ASSERT_NE(KemSocketConstructTcpListener(&probe, &bindAddress), nullptr);
    ASSERT_EQ(KemSocketGetLocalAddress(&probe, &closedAddress), 0);
    KemSocketDestruct(&probe); // nobody listens there any more

    KemSocket client;
    ASSERT_NE(KemSocketConstructTcp(&client, KEM_AF_INET), nullptr);
    KemSocketSetNonBlocking(&client);
    KemSocketStatus status = KemSocketConnect(&client, &closedAddress);
    // A non-blocking connect may be refused at once or still be under way when it returns; both
    // are valid on loopback.
    ASSERT_TRUE(status == KemSocketStatusWouldBlock || status == KemSocketStatusConnectionRefused);
    Counts counts;
    KemSocketListener listener;
    KemSocketListenerConstruct(&listener, &client);
    ASSERT_TRUE(KemSocketListenerSetCallback(&listener, OnConnected, KemSocketConditionConnected, &counts));
    ASSERT_TRUE(KemSocketEngineAddListener(&engine, &listener));
    ASSERT_TRUE(RunUntil([&] { return counts.connected > 0; }));
    if (status == KemSocketStatusWouldBlock)
    {
        // Only a connect that was still under way leaves its outcome to be fetched here; an
        // immediate refusal has already been reported by the call itself.
        EXPECT_EQ(KemSocketGetError(&client), KemSocketStatusConnectionRefused);
    }
    KemSocketEngineRemoveListener(&engine, &listener);
    KemSocketDestruct(&client);
}

void Accept(KemSocketListener* l, void* data)
{
    KemSocket* accepted = static_cast<KemSocket*>(data);
    KemSocketAddress peer;
    KemSocketStatus status;
    EXPECT_NE(KemSocketConstructAcceptWithoutQos(accepted, l->socket, &peer, &status), nullptr);
    // Clearing its own callback makes this a one-time accept. A second call would overwrite the
    // accepted socket and lose its handle.
    KemSocketListenerSetCallback(l, nullptr, KemSocketConditionAccepting, nullptr);
}

TEST_F(KemSocketEngineTest, AcceptingAndConnectedConditionsCompleteAConnection)
{
    KemSocket server, client, accepted;
    // The loop condition below reads this handle before any accept has taken place, so it needs a
    // known starting value.
    accepted.handle = KEM_SOCKET_INVALID_HANDLE;
    KemSocketAddress bindAddress = TestLoopback(), serverAddress;
    ASSERT_NE(KemSocketConstructTcpListener(&server, &bindAddress), nullptr);
    ASSERT_EQ(KemSocketGetLocalAddress(&server, &serverAddress), 0);
    ASSERT_NE(KemSocketConstructTcp(&client, KEM_AF_INET), nullptr);
    KemSocketSetNonBlocking(&client);
    KemSocketStatus status = KemSocketConnect(&client, &serverAddress);
    ASSERT_TRUE(status == KemSocketStatusWouldBlock || status == KemSocketStatusOk);
    Counts counts;
    KemSocketListener serverListener, clientListener;
    KemSocketListenerConstruct(&serverListener, &server);
    KemSocketListenerConstruct(&clientListener, &client);
    ASSERT_TRUE(KemSocketListenerSetCallback(&serverListener, Accept, KemSocketConditionAccepting, &accepted));
    ASSERT_TRUE(KemSocketListenerSetCallback(&clientListener, OnConnected, KemSocketConditionConnected, &counts));
    ASSERT_TRUE(KemSocketEngineAddListener(&engine, &serverListener));
    ASSERT_TRUE(KemSocketEngineAddListener(&engine, &clientListener));
    // The kernel can complete the connection before the server accepts it, so the two callbacks
    // may come in either order, perhaps in different passes. The loop ends when both have run.
    ASSERT_TRUE(RunUntil([&] { return counts.connected > 0 && accepted.handle != KEM_SOCKET_INVALID_HANDLE; }));
    EXPECT_EQ(KemSocketGetError(&client), KemSocketStatusOk);
    KemSocketEngineRemoveListener(&engine, &serverListener);
    KemSocketEngineRemoveListener(&engine, &clientListener);
    KemSocketDestruct(&accepted);
    KemSocketDestruct(&client);
    KemSocketDestruct(&server);
}

void OnPacketInfo(KemSocketListener* l, const KemSocketListenerPacketInfo* info, void* data)
{
    Counts* c = static_cast<Counts*>(data);
    ++c->readable;
    // The moment the packet was first seen may equal the start of the callback but never follow
    // it, and so the latency is never negative.
    EXPECT_LE(info->firstSeen, info->callbackStart);
    EXPECT_GE(info->latency, 0);
    char buffer[8];
    uint32_t n;
    KemSocketAddress from;
    KemSocketReceiveFrom(l->socket, buffer, sizeof buffer, 0, &n, &from);
}

TEST_F(KemSocketEngineTest, PacketInfoListenerCapsWaitsAndReportsTimes)
{
    TestUdpPair udp;
    ASSERT_TRUE(udp.ok);
    Counts counts;
    KemSocketListener listener;
    KemSocketListenerConstruct(&listener, &udp.b);
    ASSERT_TRUE(KemSocketListenerSetCallbackWithPacketInfo(&listener, OnPacketInfo, KemSocketConditionReadable,
                                                           &counts));
    ASSERT_TRUE(KemSocketEngineAddListener(&engine, &listener));
    // Without traffic even a wait without deadline ends: the cap bounds it.
    EXPECT_EQ(KemSocketEngineExecute(&engine, kForever), KEM_SOCKET_ENGINE_TIMEOUT);
    EXPECT_EQ(KemSocketEngineExecute(&engine, kForever), KEM_SOCKET_ENGINE_TIMEOUT);
    EXPECT_EQ(engine.packetInfoCount, 1u);
    Send(&udp.a, &udp.bAddress);
    ASSERT_TRUE(RunUntil([&] { return counts.readable > 0; }));
    ASSERT_TRUE(KemSocketListenerSetCallback(&listener, OnReadable, KemSocketConditionReadable, &counts));
    // Replacing the packet-info callback with a plain one on a registered listener must lower the
    // count at once, not only when the listener is removed.
    EXPECT_EQ(engine.packetInfoCount, 0u);
    KemSocketEngineRemoveListener(&engine, &listener);
}

TEST_F(KemSocketEngineTest, RefusesTheListenerAfterTheLimit)
{
    KemSocket s;
    KemSocketAddress address;
    ASSERT_TRUE(TestUdpSocket(&s, &address));
    // The vector gets its full size at once, because growing it later would move listeners that
    // the engine knows by address. All of them share one socket, so the limit is reached without
    // opening many handles.
    std::vector<KemSocketListener> listeners(KEM_SOCKET_ENGINE_MAX_LISTENERS + 1);
    for (auto& l : listeners)
        KemSocketListenerConstruct(&l, &s);
    for (int i = 0; i < KEM_SOCKET_ENGINE_MAX_LISTENERS; ++i)
        ASSERT_TRUE(KemSocketEngineAddListener(&engine, &listeners[i])) << i;
    EXPECT_FALSE(KemSocketEngineAddListener(&engine, &listeners.back()));
    EXPECT_EQ(KemSocketEngineGetListenerCount(&engine), (uint32_t)KEM_SOCKET_ENGINE_MAX_LISTENERS);
    // One pass makes the listeners active, so the removals below work on watched ones and not only
    // on freshly added ones.
    KemSocketEngineExecute(&engine, 0);
    for (int i = 0; i < KEM_SOCKET_ENGINE_MAX_LISTENERS; ++i)
        ASSERT_TRUE(KemSocketEngineRemoveListener(&engine, &listeners[i]));
    KemSocketDestruct(&s);
}

TEST_F(KemSocketEngineTest, DestructionEndsAWaitInProgress)
{
    std::atomic<int32_t> result{-1};
    // Without a deadline nothing but the destruction can end this pass; if it failed to do so, the
    // join below would not return.
    std::thread runner([&] { result = KemSocketEngineExecute(&engine, kForever); });
    ASSERT_TRUE(KemTestWaitUntil([&] { return TestEngineState(&engine) == 2; }));
    KemSocketEngineDestruct(&engine);
    constructed = false;
    runner.join();
    EXPECT_EQ(result, KEM_SOCKET_ENGINE_DESTRUCTED);
}

TEST(KemSocketEngineAllocation, EveryFailedAllocationLeavesNothingBehind)
{
    KemTestAllocator allocator;
    KemSocketEngine engine;
    // Fails the first allocation, then the second, and so on until construction gets through. If
    // it needed three, the rounds 1 to 3 would fail and round 4 succeed. Each failure must free
    // what was obtained before it, as no destructor is called for it.
    for (uint64_t n = 1;; ++n)
    {
        allocator.FailAt(n);
        if (KemSocketEngineConstruct(&engine, allocator.get()))
            break;
        ASSERT_EQ(allocator.LiveBlocks(), 0u);
        ASSERT_LT(n, 10u);
    }
    allocator.FailAt(0);
    KemSocket s;
    KemSocketAddress address;
    ASSERT_TRUE(TestUdpSocket(&s, &address));
    KemSocketListener listener;
    KemSocketListenerConstruct(&listener, &s);
    // Only the next allocation fails. The refused add must leave the listener unattached, so that
    // the same listener can be added again straight away.
    allocator.FailAt(1);
    EXPECT_FALSE(KemSocketEngineAddListener(&engine, &listener));
    EXPECT_EQ(listener.engine, nullptr);
    ASSERT_TRUE(KemSocketEngineAddListener(&engine, &listener));
    Counts counts;
    ASSERT_TRUE(KemSocketListenerSetCallback(&listener, OnReadable, KemSocketConditionReadable, &counts));
    KemSocketEngineExecute(&engine, 0); // active now
    allocator.FailAt(1);
    // On an active listener this call needs memory. When that fails, the slot must keep its old
    // state, with no half-set negative callback.
    EXPECT_FALSE(KemSocketListenerSetNegativeCallback(&listener, OnNegative, KemSocketConditionReadable, &counts));
    EXPECT_EQ(listener.slots[0].negativeCallback, nullptr);
    KemSocketEngineRemoveListener(&engine, &listener);
    KemSocketEngineDestruct(&engine);
    KemSocketDestruct(&s);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(allocator.BadFrees(), 0u);
}

} // namespace
