/*
 * Drives the TCP transport over real loopback connections: connecting, streaming, closing,
 * destruction inside and outside callbacks, listener restarts, framing, failed allocations and the
 * choice between two engines. A TestPeer stands behind each side; its callbacks run on a loop
 * thread and record accepted connections, data and closes, and the test thread waits for those
 * records. The usual path is Listen, Client and Connect, then traffic, then the destruction of
 * both connections before their sockets. The transport is torn down before the loop whose engine
 * it uses, and afterwards the test allocator must hold no live block.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "Transport/testing/KemTransportTestPeer.h"
#include "Os/testing/KemTestAllocator.h"
#include "Transport/KemPacketStreamFramer.h"
#include "Transport/KemSocketTimerLoop.h"
#include "Transport/KemTcpTransport.h"
#include "Os/testing/KemTestWait.h"

namespace
{

class KemTcpTransportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(KemSocketTimerLoopConstructAndStart(&loop, "Test Socket/Timer loop", 0, KemAllocatorGetDefault()),
                  nullptr);
        // The loop takes the default allocator and only the transport takes the counting one, so
        // the block counts in TearDown are not blurred by the loop's own memory.
        ASSERT_NE(KemTcpTransportConstruct(&tcp, KemSocketTimerLoopGetSocketEngine(&loop), alloc.get()), nullptr);
        t = KemTcpTransportGetTransport(&tcp);
    }
    void TearDown() override
    {
        // The transport works on the loop's engine and so goes first. The blocks are counted last,
        // when connections that were still closing must have been freed as well.
        KemTcpTransportDestruct(&tcp);
        KemSocketTimerLoopDestruct(&loop);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
    }

    // A listening socket on 127.0.0.1 with a port the system picks, started on peer.
    KemTransportSocket* Listen(TestPeer* peer, KemTransportAddress* bound)
    {
        KemTransportAddress local;
        // Port 0 lets the system pick a free port, so parallel runs don't collide. 11 is the
        // length of the text without its terminator.
        EXPECT_NE(KemTransportAddressConstructFromString(&local, t, "127.0.0.1:0", 11), nullptr);
        KemTransportSocket* s = KemTransportCreateSocket(t, &local);
        // Destructed right after the create call, so the socket must not depend on this object
        // afterwards.
        KemTransportAddressDestruct(&local);
        EXPECT_NE(s, nullptr);
        if (!s)
            return nullptr;
        EXPECT_TRUE(KemTransportSocketStart(s, peer->receiver()));
        // The port is known only once the socket is bound, so the address is read back for clients
        // to connect to. The caller owns bound and has to destruct it.
        EXPECT_TRUE(KemTransportSocketGetLocalAddress(s, bound));
        EXPECT_NE(bound->socketAddress.port, 0);
        return s;
    }
    // A socket for outgoing connections only.
    KemTransportSocket* Client(TestPeer* peer)
    {
        KemTransportAddress none;
        EXPECT_NE(KemTransportAddressConstructDefault(&none, t), nullptr);
        KemTransportSocket* s = KemTransportCreateSocket(t, &none);
        KemTransportAddressDestruct(&none);
        EXPECT_NE(s, nullptr);
        EXPECT_TRUE(KemTransportSocketStart(s, peer->receiver()));
        return s;
    }
    // Connects and waits until both ends are up; returns the client and server connections.
    void Connect(KemTransportSocket* client, TestPeer* clientPeer, TestPeer* serverPeer,
                 const KemTransportAddress* server, KemTransportConnection** c, KemTransportConnection** s)
    {
        // Taken before connecting, so that accepted[before] is the server end of this very
        // connection. For a second connection before is 1 and the new end is accepted[1]. This
        // works only while one connection is made at a time.
        size_t before;
        {
            std::lock_guard<std::mutex> g(serverPeer->cv.mutex());
            before = serverPeer->accepted.size();
        }
        uint32_t status = 0;
        *c = KemTransportSocketCreateConnection(client, server, clientPeer, &status);
        ASSERT_NE(*c, nullptr);
        // A loopback connect may finish at once or still be under way, so either status is right.
        // The result callback is awaited in both cases.
        EXPECT_TRUE(status == KemTransportConnectionConnected || status == KemTransportConnectionConnecting);
        ASSERT_TRUE(clientPeer->WaitFor([&] { return clientPeer->connectResults.count(*c) > 0; }));
        EXPECT_EQ(clientPeer->connectResults[*c], 1);
        ASSERT_TRUE(serverPeer->WaitFor([&] { return serverPeer->accepted.size() > before; }));
        *s = serverPeer->accepted[before];
        EXPECT_EQ(KemTransportConnectionGetStatus(*c), (uint32_t)KemTransportConnectionConnected);
    }

    // One more pass of the engine: a byte from c reaches s. Everything that was ready before
    // has been served by then (all sockets share the loop).
    void Sync(TestPeer* server, KemTransportConnection* c, KemTransportConnection* s)
    {
        // Measured before the send, because the byte may arrive before a later measurement. Data
        // piles up over repeated calls, so the wait is for growth and not for a fixed content.
        size_t before = server->DataOf(s).size();
        ASSERT_TRUE(KemTransportConnectionSend(c, ".", 1));
        ASSERT_TRUE(server->WaitFor([&] { return server->data[s].size() > before; }));
    }

    KemTestAllocator alloc;
    KemSocketTimerLoop loop;
    KemTcpTransport tcp;
    KemTransport* t = nullptr;
};

TEST_F(KemTcpTransportTest, ConnectAcceptSendReceiveClose)
{
    TestPeer server, client;
    KemTransportAddress bound;
    KemTransportSocket* listening = Listen(&server, &bound);
    KemTransportSocket* outgoing = Client(&client);
    KemTransportConnection *c, *s;
    Connect(outgoing, &client, &server, &bound, &c, &s);

    EXPECT_TRUE(KemTransportIsReliable(t));
    EXPECT_FALSE(KemTransportIsConnectionless(t));
    EXPECT_FALSE(KemTransportIsMessageOriented(t));
    EXPECT_STREQ(KemTransportGetName(t), "TCP");

    // Client to server, several sends gathered, more than one read's worth.
    std::string big(5000, 'x');
    // A running alphabet instead of one repeated letter, so that pieces arriving in the wrong
    // order show up in the comparison.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = (char)('a' + i % 26);
    KemTransportBuffer parts[] = {{"head:", 5}, {big.data(), (uint32_t)big.size()}};
    ASSERT_TRUE(KemTransportConnectionSendMsg(c, parts, 2));
    ASSERT_TRUE(KemTransportConnectionSend(c, ":tail", 5));
    const std::string expected = "head:" + big + ":tail";
    // TCP keeps no message borders: the 5 + 5000 + 5 = 5010 bytes may come in any number of
    // callbacks, so the wait goes by total size. Using >= lets surplus bytes through to the
    // equality check, where they fail.
    ASSERT_TRUE(server.WaitFor([&] { return server.data[s].size() >= expected.size(); }));
    EXPECT_EQ(server.DataOf(s), expected);

    // And back.
    ASSERT_TRUE(KemTransportConnectionSend(s, "pong", 4));
    ASSERT_TRUE(client.WaitFor([&] { return client.data[c] == "pong"; }));

    // Addresses of both ends agree.
    KemTransportAddress cl, cr, sl, sr;
    ASSERT_TRUE(KemTransportConnectionGetLocalAddress(c, &cl));
    ASSERT_TRUE(KemTransportConnectionGetRemoteAddress(c, &cr));
    ASSERT_TRUE(KemTransportConnectionGetLocalAddress(s, &sl));
    ASSERT_TRUE(KemTransportConnectionGetRemoteAddress(s, &sr));
    EXPECT_TRUE(KemSocketAddressEqual(&cl.socketAddress, &sr.socketAddress));
    EXPECT_TRUE(KemSocketAddressEqual(&cr.socketAddress, &sl.socketAddress));
    EXPECT_TRUE(KemSocketAddressEqual(&cr.socketAddress, &bound.socketAddress));
    char text[64];
    uint32_t n = KemTransportConnectionGetRemoteAddressAsStr(c, text, sizeof text);
    char want[64];
    EXPECT_EQ(n, KemSocketAddressToStringWithPort(&bound.socketAddress, want, sizeof want));
    EXPECT_STREQ(text, want);
    bool flag = false;
    EXPECT_TRUE(KemTransportConnectionGetFlagOption(c, &flag));
    EXPECT_TRUE(flag);
    for (KemTransportAddress* a : {&cl, &cr, &sl, &sr})
        KemTransportAddressDestruct(a);

    // A graceful close from the client ends the server's stream once.
    KemTransportConnectionShutDown(c);
    // The local status changes at once, while the server learns of the close only when its loop
    // sees the end of the stream.
    EXPECT_EQ(KemTransportConnectionGetStatus(c), (uint32_t)KemTransportConnectionClosed);
    ASSERT_TRUE(server.WaitFor([&] { return server.closed[s] == 1; }));
    // The shutdown ended just the client's direction. Destroying the server end closes the other
    // one, and only then does the client get its own closed callback, so this order matters.
    KemTransportSocketDestroyConnection(listening, s);
    ASSERT_TRUE(client.WaitFor([&] { return client.closed[c] == 1; }));
    KemTransportSocketDestroyConnection(outgoing, c);

    // Only the listening socket is stopped first; the outgoing one is destroyed while still
    // started, so both ways are exercised.
    KemTransportSocketStop(listening);
    KemTransportDestroySocket(t, listening);
    KemTransportDestroySocket(t, outgoing);
    KemTransportAddressDestruct(&bound);
}

TEST_F(KemTcpTransportTest, RefusedConnectionIsClosedWithoutCallbacks)
{
    TestPeer server, client;
    // onNew decides about a new connection through its return value: a null pointer refuses it,
    // while another test accepts by returning its peer.
    server.onNew = [](KemTransportSocket*, KemTransportConnection*) -> void* { return nullptr; };
    KemTransportAddress bound;
    KemTransportSocket* listening = Listen(&server, &bound);
    KemTransportSocket* outgoing = Client(&client);
    uint32_t status;
    KemTransportConnection* c = KemTransportSocketCreateConnection(outgoing, &bound, &client, &status);
    ASSERT_NE(c, nullptr);
    // The system completes the handshake before the transport can refuse, so the client sees a
    // close and not a failed connect.
    ASSERT_TRUE(client.WaitFor([&] { return client.closed[c] == 1; }));
    {
        std::lock_guard<std::mutex> g(server.cv.mutex());
        // The peer lists the connection even though it was refused. Nothing has indexed the
        // server's data and closed maps before this point, so an empty map means that no callback
        // came.
        EXPECT_EQ(server.accepted.size(), 1u);
        EXPECT_TRUE(server.data.empty());
        EXPECT_TRUE(server.closed.empty());
    }
    KemTransportSocketDestroyConnection(outgoing, c);
    KemTransportDestroySocket(t, listening);
    KemTransportDestroySocket(t, outgoing);
    KemTransportAddressDestruct(&bound);
}

TEST_F(KemTcpTransportTest, ConnectToAClosedPortReportsFailure)
{
    TestPeer server, client;
    KemTransportAddress bound;
    KemTransportSocket* listening = Listen(&server, &bound);
    // Listening first and then destroying the socket yields a port that was free a moment ago;
    // bound still holds its address.
    KemTransportDestroySocket(t, listening); // the port is now closed
    KemTransportSocket* outgoing = Client(&client);
    // A start value other than 0, so that the check below proves that the failing call wrote the
    // status.
    uint32_t status = 99;
    KemTransportConnection* c = KemTransportSocketCreateConnection(outgoing, &bound, &client, &status);
    // The refusal may come within the call or later. In the first case the result is null with
    // status 0; in the second the callback reports 0 and the connection, now closed, still has to
    // be destroyed.
    if (c)
    {
        ASSERT_TRUE(client.WaitFor([&] { return client.connectResults.count(c) > 0; }));
        EXPECT_EQ(client.connectResults[c], 0);
        EXPECT_EQ(KemTransportConnectionGetStatus(c), (uint32_t)KemTransportConnectionClosed);
        KemTransportSocketDestroyConnection(outgoing, c);
    }
    else
        EXPECT_EQ(status, 0u);
    KemTransportDestroySocket(t, outgoing);
    KemTransportAddressDestruct(&bound);
}

// Destroyed inside its own ProcessData: no further callback, and it is freed once the
// callback has returned and both directions are closed.
TEST_F(KemTcpTransportTest, DestroyInsideProcessData)
{
    TestPeer server, client;
    KemTransportAddress bound;
    KemTransportSocket* listening = Listen(&server, &bound);
    KemTransportSocket* outgoing = Client(&client);
    KemTransportConnection *c, *s;
    Connect(outgoing, &client, &server, &bound, &c, &s);

    // A second, healthy connection on the same loop, used by Sync to push the engine through
    // further passes while the first one goes away.
    KemTransportConnection *syncC, *syncS;
    Connect(outgoing, &client, &server, &bound, &syncC, &syncS);

    std::atomic<bool> done{false};
    server.onData = [&](KemTransportConnection* conn, const uint8_t*, uint32_t) {
        // The exchange lets just the first data callback on s destroy it, so a stray later
        // callback can't destroy it twice.
        if (conn != s || done.exchange(true))
            return;
        {
            // Entered as destroyed before the call, so that a callback arriving right afterwards
            // already counts as a violation. The inner block gives up the peer's mutex before the
            // transport is called.
            std::lock_guard<std::mutex> g(server.cv.mutex());
            server.destroyed.push_back(conn);
        }
        KemTransportSocketDestroyConnection(listening, conn);
    };
    std::string burst(8000, 'b'); // several reads' worth: the rest arrives after the destroy
    ASSERT_TRUE(KemTransportConnectionSend(c, burst.data(), (uint32_t)burst.size()));
    // The server's destroy closes its send side: the client sees the end of its stream.
    ASSERT_TRUE(client.WaitFor([&] { return client.closed[c] == 1; }));
    KemTransportSocketDestroyConnection(outgoing, c); // closes the other direction
    // Both directions closed: the server connection leaves the closing list.
    for (int i = 0; i < 100 && KemTcpTransportGetLingeringCount(&tcp) != 0; ++i)
        Sync(&server, syncC, syncS);
    EXPECT_EQ(KemTcpTransportGetLingeringCount(&tcp), 0u);
    {
        std::lock_guard<std::mutex> g(server.cv.mutex());
        EXPECT_EQ(server.callbacksAfterDestroy, 0);
        // An end that destroyed its own connection gets no closed callback for it.
        EXPECT_EQ(server.closed.count(s), 0u);
    }
    KemTransportSocketDestroyConnection(outgoing, syncC);
    KemTransportSocketDestroyConnection(listening, syncS);
    KemTransportDestroySocket(t, listening);
    KemTransportDestroySocket(t, outgoing);
    KemTransportAddressDestruct(&bound);
}

// Destroyed from another thread while its callback runs: DestroyConnection returns only
// after the callback, and no callback follows.
TEST_F(KemTcpTransportTest, DestroyFromAnotherThreadWaitsForTheCallback)
{
    TestPeer server, client;
    KemTransportAddress bound;
    KemTransportSocket* listening = Listen(&server, &bound);
    KemTransportSocket* outgoing = Client(&client);
    KemTransportConnection *c, *s;
    Connect(outgoing, &client, &server, &bound, &c, &s);
    KemTransportConnection *syncC, *syncS;
    Connect(outgoing, &client, &server, &bound, &syncC, &syncS);

    KemTestCondition cv; // its lock guards what follows
    bool inCallback = false, destroyerStarted = false;
    std::atomic<bool> callbackReturned{false}, destroyReturned{false};
    std::atomic<int> calls{0};
    server.onData = [&](KemTransportConnection* conn, const uint8_t*, uint32_t) {
        // The first condition short-circuits, so calls counts only data on s. The Sync bytes on
        // the other connection and any later data on s pass without blocking the loop.
        if (conn != s || calls++ > 0)
            return;
        std::unique_lock<std::mutex> g(cv.mutex());
        inCallback = true;
        cv.Notify();
        // The wait gives up the mutex while it sleeps; the destroyer needs that mutex to set
        // destroyerStarted.
        EXPECT_TRUE(cv.WaitLocked(g, [&] { return destroyerStarted; }));
        // The yield only makes it likely that the destroyer is already blocked. If the destroy
        // call waits for the callback, the checks hold in either order, so unlucky timing can't
        // fail the test.
        std::this_thread::yield(); // gives the destroyer a chance to block on the callback
        EXPECT_FALSE(destroyReturned.load());
        callbackReturned = true;
    };
    ASSERT_TRUE(KemTransportConnectionSend(c, "one", 3));
    {
        std::unique_lock<std::mutex> g(cv.mutex());
        // The destroyer may start only when the callback is known to be running; otherwise the
        // destroy could finish before any callback and prove nothing.
        EXPECT_TRUE(cv.WaitLocked(g, [&] { return inCallback; }));
    }
    std::thread destroyer([&] {
        {
            std::lock_guard<std::mutex> g(cv.mutex());
            destroyerStarted = true;
        }
        cv.Notify();
        KemTransportSocketDestroyConnection(listening, s);
        // callbackReturned is set at the very end of the callback, so finding it false here would
        // mean that the destroy returned too early.
        EXPECT_TRUE(callbackReturned.load());
        destroyReturned = true;
    });
    destroyer.join();
    {
        std::lock_guard<std::mutex> g(server.cv.mutex());
        // Entered only after the join, because the callback that was already running when the
        // destroy began is allowed. From here on, any callback on s is an error.
        server.destroyed.push_back(s);
    }
    // Later data and the end of the stream reach nobody.
    KemTransportConnectionSend(c, "two", 3);
    KemTransportSocketDestroyConnection(outgoing, c);
    // The round trip on the other connection gives the engine a pass in which a wrong callback for
    // s would have shown.
    Sync(&server, syncC, syncS);
    {
        std::lock_guard<std::mutex> g(server.cv.mutex());
        EXPECT_EQ(server.callbacksAfterDestroy, 0);
    }
    KemTransportSocketDestroyConnection(outgoing, syncC);
    KemTransportSocketDestroyConnection(listening, syncS);
    KemTransportDestroySocket(t, listening);
    KemTransportDestroySocket(t, outgoing);
    KemTransportAddressDestruct(&bound);
}

// Stopping the listening socket from inside NewConnection and from another thread: no
// accept follows.
TEST_F(KemTcpTransportTest, ListenerStoppedInsideNewConnectionAndFromAnotherThread)
{
    TestPeer server, client;
    KemTransportAddress bound;
    KemTransportSocket* listening = Listen(&server, &bound);
    server.onNew = [&](KemTransportSocket* socket, KemTransportConnection*) -> void* {
        // The stop comes before the return, yet the connection being offered is still accepted
        // because the callback returns a receiver for it.
        KemTransportSocketStop(socket); // removes its own listener inside the callback
        return &server;
    };
    KemTransportSocket* outgoing = Client(&client);
    KemTransportConnection *c1, *s1;
    Connect(outgoing, &client, &server, &bound, &c1, &s1);
    // A second connection is queued by the system but never accepted.
    uint32_t status;
    // The system finishes the handshake for a bound, listening port by itself, so the client gets
    // its connect result although nobody accepts.
    KemTransportConnection* c2 = KemTransportSocketCreateConnection(outgoing, &bound, &client, &status);
    ASSERT_NE(c2, nullptr);
    ASSERT_TRUE(client.WaitFor([&] { return client.connectResults.count(c2) > 0; }));
    // One round trip on the first connection proves the engine went on serving.
    ASSERT_TRUE(KemTransportConnectionSend(c1, "x", 1));
    // An accept that never happens can't be waited for. The byte on the first connection serves as
    // a fence instead, after which the accept count is compared.
    ASSERT_TRUE(server.WaitFor([&] { return server.data[s1] == "x"; }));
    {
        std::lock_guard<std::mutex> g(server.cv.mutex());
        EXPECT_EQ(server.accepted.size(), 1u);
    }

    // Started again, it accepts the queued connection; then stopped from this thread.
    server.onNew = nullptr;
    // onNew was cleared while the listener was stopped, so no callback could be using it. Without
    // a handler the peer accepts, as it does in the other tests.
    ASSERT_TRUE(KemTransportSocketStart(listening, server.receiver()));
    ASSERT_TRUE(server.WaitFor([&] { return server.accepted.size() == 2; }));
    std::thread stopper([&] { KemTransportSocketStop(listening); });
    stopper.join();
    KemTransportConnection* c3 = KemTransportSocketCreateConnection(outgoing, &bound, &client, &status);
    ASSERT_NE(c3, nullptr);
    ASSERT_TRUE(client.WaitFor([&] { return client.connectResults.count(c3) > 0; }));
    ASSERT_TRUE(KemTransportConnectionSend(c1, "y", 1));
    // The same fence as before: x from the first round is still recorded, so the whole text is now
    // xy. The third connection must not have been accepted by then.
    ASSERT_TRUE(server.WaitFor([&] { return server.data[s1] == "xy"; }));
    {
        std::lock_guard<std::mutex> g(server.cv.mutex());
        EXPECT_EQ(server.accepted.size(), 2u);
    }

    for (KemTransportConnection* c : {c1, c2, c3})
        KemTransportSocketDestroyConnection(outgoing, c);
    KemTransportSocketDestroyConnection(listening, s1);
    // The server end of the second connection, accepted after the restart. The third was never
    // accepted, so it has no server end to destroy.
    KemTransportSocketDestroyConnection(listening, server.accepted[1]);
    KemTransportDestroySocket(t, listening);
    KemTransportDestroySocket(t, outgoing);
    KemTransportAddressDestruct(&bound);
}

// A connection left open by the peer lingers after its destruction; the transport's end
// force-closes it (the sanitizer build checks nothing leaks).
TEST_F(KemTcpTransportTest, LingeringConnectionIsFreedAtTheEnd)
{
    TestPeer server, client;
    KemTransportAddress bound;
    KemTransportSocket* listening = Listen(&server, &bound);
    KemTransportSocket* outgoing = Client(&client);
    KemTransportConnection *c, *s;
    Connect(outgoing, &client, &server, &bound, &c, &s);
    KemTransportSocketDestroyConnection(outgoing, c); // the server never closes
    // The destroy closed only the client's direction. As the server has not closed its own, the
    // transport keeps the connection on its closing list and counts it.
    EXPECT_EQ(KemTcpTransportGetLingeringCount(&tcp), 1u);
    KemTcpTransportExpireConnections(&tcp, false); // not 10 seconds old yet
    EXPECT_EQ(KemTcpTransportGetLingeringCount(&tcp), 1u);
    // Closes the missing direction. The lingering connection may now go when the loop notices this
    // or at the latest with the transport; the block count in TearDown covers both.
    KemTransportSocketDestroyConnection(listening, s);
    KemTransportDestroySocket(t, listening);
    KemTransportDestroySocket(t, outgoing);
    KemTransportAddressDestruct(&bound);
}

// The framer between a connection and its user: a peer announcing a chunk over the
// maximum gets its connection closed instead of making the client buffer it.
struct FramedUser
{
    KemPacketStreamFramer framer;
    std::vector<std::string> packets;
    // Written on the loop thread and read by the test only after the client has seen the close
    // that follows it.
    bool failed = false;
    static void Deliver(KemStreamFramer*, const uint8_t* data, uint32_t length, bool, uintptr_t, void* context)
    {
        // Copies the bytes into a string, so the record does not depend on the framer's buffer
        // after the call.
        static_cast<FramedUser*>(context)->packets.emplace_back(reinterpret_cast<const char*>(data), length);
    }
};

TEST_F(KemTcpTransportTest, OversizeChunkClosesTheConnection)
{
    TestPeer server, client;
    FramedUser user;
    // Uses the fixture's counting allocator, so a buffer the framer left behind would show up in
    // TearDown.
    KemPacketStreamFramerConstruct(&user.framer, true, alloc.get());
    KemPacketStreamFramerSetMaxPacketLength(&user.framer, 1024);
    KemTransportAddress bound;
    KemTransportSocket* listening = Listen(&server, &bound);
    server.onData = [&](KemTransportConnection* conn, const uint8_t* bytes, uint32_t length) {
        // Once the framer has failed, it is fed no further bytes.
        if (user.failed)
            return;
        // False means that the stream can't be continued. Here this happens when a header
        // announces more than the 1024 bytes allowed above, before the payload has arrived.
        if (!KemStreamFramerDataReceived(&user.framer.base, bytes, length, 0, &FramedUser::Deliver, &user))
        {
            user.failed = true;
            {
                std::lock_guard<std::mutex> g(server.cv.mutex());
                server.destroyed.push_back(conn);
            }
            // Runs inside the data callback of the same connection, so it relies on the destroy
            // call not waiting for that callback.
            KemTransportSocketDestroyConnection(listening, conn);
        }
    };
    KemTransportSocket* outgoing = Client(&client);
    KemTransportConnection *c, *s;
    Connect(outgoing, &client, &server, &bound, &c, &s);

    // A good packet passes, sent through the framer onto the connection.
    KemPacketStreamFramer writer;
    KemPacketStreamFramerConstruct(&writer, true, alloc.get());
    // Fits the framer's output to the transport: the framer knows nothing of connections and just
    // hands back the last argument of the send call, here c, as connection.
    auto sendMsg = [](void* context, const KemStreamFramerBuffer* buffers, uint32_t count, void* connection) {
        (void)context;
        return KemTransportConnectionSendMsg(static_cast<KemTransportConnection*>(connection), buffers, count);
    };
    // Sent before the bad header. The stream keeps its order, so exactly this one packet is
    // delivered before the failure.
    ASSERT_TRUE(KemStreamFramerSendBuffer(&writer.base, "<ok/>", 5, true, sendMsg, c));
    // Then a header announcing 100 MB, and a little of its payload.
    const uint32_t huge = 100u * 1024u * 1024u;
    // The length goes into the last four bytes, highest byte first: 104857600 is 0x06400000, so
    // they are 06 40 00 00.
    const uint8_t header[8] = {0x4B, 0x45, 0x00, 0x00, (uint8_t)(huge >> 24), (uint8_t)(huge >> 16),
                               (uint8_t)(huge >> 8), (uint8_t)huge};
    ASSERT_TRUE(KemTransportConnectionSend(c, header, 8));
    ASSERT_TRUE(KemTransportConnectionSend(c, "payload", 7));
    ASSERT_TRUE(client.WaitFor([&] { return client.closed[c] == 1; }));
    EXPECT_TRUE(user.failed);
    ASSERT_EQ(user.packets.size(), 1u);
    EXPECT_EQ(user.packets[0], "<ok/>");
    // Shows that the framer neither gathered nor filled up the announced 100 MB; at most a few
    // leftover bytes remain.
    EXPECT_LE(KemStringGetLength(&user.framer.receiveBuffer), 64u);

    KemTransportSocketDestroyConnection(outgoing, c);
    // The framers may go only now: the server's was used on the loop thread, and that ended when
    // its connection was destroyed.
    KemPacketStreamFramerDestruct(&writer);
    KemPacketStreamFramerDestruct(&user.framer);
    KemTransportDestroySocket(t, listening);
    KemTransportDestroySocket(t, outgoing);
    KemTransportAddressDestruct(&bound);
}

TEST_F(KemTcpTransportTest, AllocationFailuresLeaveNothingBehind)
{
    TestPeer server, client;
    KemTransportAddress bound;
    KemTransportSocket* listening = Listen(&server, &bound);
    KemTransportSocket* outgoing = Client(&client);
    // CreateConnection allocates the connection (and the sender buffer later, on send).
    alloc.FailAt(1);
    uint32_t status = 99;
    // FailAt counts from the moment it is set, not from the allocator's first use, which is why 1
    // makes the very next allocation fail here and again below.
    EXPECT_EQ(KemTransportSocketCreateConnection(outgoing, &bound, &client, &status), nullptr);
    // The 99 has been overwritten, so a caller can tell the failure from the status as well as
    // from the null pointer.
    EXPECT_EQ(status, 0u);
    // CreateSocket fails cleanly too.
    alloc.FailAt(1);
    KemTransportAddress none;
    KemTransportAddressConstructDefault(&none, t);
    EXPECT_EQ(KemTransportCreateSocket(t, &none), nullptr);
    KemTransportAddressDestruct(&none);
    // The transport itself: every allocation of its construction.
    KemTestAllocator other;
    // Lets the first allocation fail, then the second and so on, until the construction no longer
    // reaches the failing one and succeeds. With three allocations, n = 1 to 3 would fail and n =
    // 4 would end the loop.
    for (uint64_t n = 1; n < 10; ++n)
    {
        other.FailAt(n);
        KemTcpTransport x;
        if (KemTcpTransportConstruct(&x, KemSocketTimerLoopGetSocketEngine(&loop), other.get()))
        {
            KemTcpTransportDestruct(&x);
            break;
        }
        // A failed construction must have freed the blocks it got before the failing one; there is
        // nothing to destruct.
        EXPECT_EQ(other.LiveBlocks(), 0u);
    }
    EXPECT_EQ(other.LiveBlocks(), 0u);
    KemTransportDestroySocket(t, listening);
    KemTransportDestroySocket(t, outgoing);
    KemTransportAddressDestruct(&bound);
}

TEST_F(KemTcpTransportTest, ActiveModeAddressBindsOutgoingAndDoesNotListen)
{
    KemTransportAddress local;
    ASSERT_NE(KemTransportAddressConstructFromString(&local, t, "127.0.0.1:0", 11), nullptr);
    local.connectionMode = KemTransportAddressConnectionModeActive;
    // The mode counts only together with its presence bit, so both are set here and both are
    // checked in the address read back below.
    local.presence |= KEM_TRANSPORT_ADDRESS_CONNECTION_MODE;
    KemTransportSocket* s = KemTransportCreateSocket(t, &local);
    ASSERT_NE(s, nullptr);
    KemTransportAddress got;
    // The local address can be read although the socket was never started.
    ASSERT_TRUE(KemTransportSocketGetLocalAddress(s, &got));
    EXPECT_EQ(got.connectionMode, KemTransportAddressConnectionModeActive);
    EXPECT_TRUE(got.presence & KEM_TRANSPORT_ADDRESS_CONNECTION_MODE);
    KemTransportAddress v6;
    KemTransportAddressConstructFromString(&v6, t, "[::1]:80", 8);
    // The socket is bound to an IPv4 address, so an IPv6 target can't be reached from it, whereas
    // its own kind of address can.
    EXPECT_FALSE(KemTransportSocketAddressIsCompatible(s, &v6));
    EXPECT_TRUE(KemTransportSocketAddressIsCompatible(s, &local));
    for (KemTransportAddress* a : {&local, &got, &v6})
        KemTransportAddressDestruct(a);
    KemTransportDestroySocket(t, s);
}

} // namespace

namespace
{

KemTcpConnection* Tcp(KemTransportConnection* base)
{
    // Steps back from the embedded base member to the structure around it. This is valid only for
    // connections that a TCP transport made; for others the result would point at unrelated
    // memory.
    return reinterpret_cast<KemTcpConnection*>(reinterpret_cast<char*>(base) - offsetof(KemTcpConnection, base));
}

// With two engines, a new connection goes to the engine that received less.
TEST(KemTcpTransportEngines, NewConnectionsGoToTheQuieterEngine)
{
    // Built by hand and not with the fixture, since the transport here spans two loops. The
    // allocator is declared first and checked last, after the transport and both loops are gone.
    KemTestAllocator alloc;
    KemSocketTimerLoop loops[2];
    for (auto& l : loops)
        ASSERT_NE(KemSocketTimerLoopConstructAndStart(&l, "Test loop", 0, KemAllocatorGetDefault()), nullptr);
    KemSocketEngine* engines[2] = {KemSocketTimerLoopGetSocketEngine(&loops[0]),
                                   KemSocketTimerLoopGetSocketEngine(&loops[1])};
    KemTcpTransport tcp;
    ASSERT_NE(KemTcpTransportConstructMulti(&tcp, engines, 2, alloc.get()), nullptr);
    KemTransport* t = KemTcpTransportGetTransport(&tcp);

    TestPeer server, client;
    KemTransportAddress local, bound, none;
    KemTransportAddressConstructFromString(&local, t, "127.0.0.1:0", 11);
    KemTransportAddressConstructDefault(&none, t);
    KemTransportSocket* listening = KemTransportCreateSocket(t, &local);
    KemTransportSocket* outgoing = KemTransportCreateSocket(t, &none);
    ASSERT_TRUE(listening && outgoing);
    ASSERT_TRUE(KemTransportSocketStart(listening, server.receiver()));
    ASSERT_TRUE(KemTransportSocketStart(outgoing, client.receiver()));
    ASSERT_TRUE(KemTransportSocketGetLocalAddress(listening, &bound));

    uint32_t status;
    KemTransportConnection* c = KemTransportSocketCreateConnection(outgoing, &bound, &client, &status);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(server.WaitFor([&] { return server.accepted.size() == 1; }));
    KemTransportConnection* s = server.accepted[0];
    // Only the server end receives these 4000 bytes and the client end receives nothing. The slot
    // of s is therefore the busier one, whether or not c shares it.
    std::string bytes(4000, 'l');
    ASSERT_TRUE(KemTransportConnectionSend(c, bytes.data(), (uint32_t)bytes.size()));
    ASSERT_TRUE(server.WaitFor([&] { return server.data[s].size() == bytes.size(); }));
    KemTcpEngineSlot* busy = Tcp(s)->slot;
    // At least and not exactly, because the counter belongs to the slot and not to the single
    // connection.
    EXPECT_GE(busy->load.bytes.load(), 4000u);

    KemTransportConnection* c2 = KemTransportSocketCreateConnection(outgoing, &bound, &client, &status);
    ASSERT_NE(c2, nullptr);
    EXPECT_NE(Tcp(c2)->slot, busy);
    // The cleanup below walks the accepted list, so the second server end must be on it first or
    // it would be missed.
    ASSERT_TRUE(server.WaitFor([&] { return server.accepted.size() == 2; }));

    for (KemTransportConnection* x : {c, c2})
        KemTransportSocketDestroyConnection(outgoing, x);
    for (KemTransportConnection* x : server.accepted)
        KemTransportSocketDestroyConnection(listening, x);
    KemTransportDestroySocket(t, listening);
    KemTransportDestroySocket(t, outgoing);
    for (KemTransportAddress* a : {&local, &bound, &none})
        KemTransportAddressDestruct(a);
    // The transport uses the engines of both loops, so it is destructed before either of them.
    KemTcpTransportDestruct(&tcp);
    for (auto& l : loops)
        KemSocketTimerLoopDestruct(&l);
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
}

} // namespace
