#include <gtest/gtest.h>

#include <string>

#include "KemCsZivraProxyTestSupport.h"
#include "Transport/testing/KemTransportTestPeer.h"
#include "Os/testing/KemTestAllocator.h"
#include "Cs/transport/KemCsZivraProxyTcpTransport.h"

namespace
{

class KemCsZivraProxyTcpTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(KemCsZivraProxyInitialize()); }
    static void TearDownTestSuite() { KemCsZivraProxyUninitialize(); }

    void SetUp() override { ASSERT_TRUE(stack.Build(alloc.get())); }
    void TearDown() override
    {
        if (socket)
        {
            KemTransportSocketStop(socket);
            KemTransportDestroySocket(T(), socket);
        }
        if (built)
            KemCsZivraProxyTcpTransportDestruct(&tunnel);
        stack.Destroy();
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
    }

    // The tunnel towards a proxy on port, with a started outgoing socket.
    void Build(uint16_t proxyPort)
    {
        KemString proxy;
        std::string text = "127.0.0.1:" + std::to_string(proxyPort);
        KemStringConstructCStr(&proxy, text.c_str(), KemAllocatorGetDefault());
        ASSERT_NE(KemCsZivraProxyTcpTransportConstruct(&tunnel, nullptr, stack.Tcp(), false, false, nullptr, &proxy,
                                                       alloc.get()),
                  nullptr);
        KemStringDestruct(&proxy);
        built = true;
        transportBlocks = alloc.LiveBlocks();
        KemTransportAddress none;
        ASSERT_NE(KemTransportAddressConstructDefault(&none, T()), nullptr);
        socket = KemTransportCreateSocket(T(), &none);
        KemTransportAddressDestruct(&none);
        ASSERT_NE(socket, nullptr);
        ASSERT_TRUE(KemTransportSocketStart(socket, user.receiver()));
    }
    KemTransport* T() { return KemCsZivraProxyTcpTransportGetTransport(&tunnel); }

    KemTransportConnection* Open(const std::string& target)
    {
        KemTransportAddress remote;
        EXPECT_NE(KemTransportAddressConstructFromString(&remote, T(), target.data(), (uint32_t)target.size()), nullptr);
        uint32_t status = 0;
        KemTransportConnection* c = KemTransportSocketCreateConnection(socket, &remote, &user, &status);
        KemTransportAddressDestruct(&remote);
        EXPECT_EQ(status, (uint32_t)KemTransportConnectionConnecting);
        return c;
    }
    bool WaitConnect(KemTransportConnection* c) { return user.WaitFor([&] { return user.connectResults.count(c) > 0; }); }
    // The recorded outcome of the connect (1 success, 0 failure, -1 none yet).
    int ConnectResult(KemTransportConnection* c)
    {
        std::lock_guard<std::mutex> g(user.cv.mutex());
        auto it = user.connectResults.find(c);
        return it == user.connectResults.end() ? -1 : it->second;
    }
    // Destroys a connection and drops its records: the next one may get the same address.
    void Destroy(KemTransportConnection* c)
    {
        KemTransportSocketDestroyConnection(socket, c);
        user.ForgetConnection(c);
    }
    static std::string Target(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

    KemTestAllocator alloc;
    ZproxyStack stack;
    KemCsZivraProxyTcpTransport tunnel;
    bool built = false;
    KemTransportSocket* socket = nullptr;
    size_t transportBlocks = 0; // blocks in use before the socket was made
    TestPeer user;
};

TEST_F(KemCsZivraProxyTcpTest, EchoThroughThePeerBothWaysThenClientCloses)
{
    ZPROXY_PEER_OR_SKIP();
    KemPeerProcess peer;
    ASSERT_TRUE(peer.Start(peerProgram));
    SocatEcho echo;
    if (!echo.Start())
        GTEST_SKIP() << "socat could not be started";
    Build(peer.port());
    EXPECT_STREQ(KemTransportGetName(T()), "ZivraProxyTCP");
    EXPECT_TRUE(KemTransportIsReliable(T()));
    EXPECT_FALSE(KemTransportIsConnectionless(T()));

    // The proxy holds its answer back, so the sends below certainly precede it.
    ASSERT_TRUE(peer.Command("hold-opens"));
    ASSERT_TRUE(peer.WaitForLine("opens-held"));
    KemTransportConnection* c = Open(Target(echo.port));
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(peer.WaitForLineWith("tcp-open " + Target(echo.port), "ok"));
    // Sent before the proxy answered: queued, and out right after the answer.
    ASSERT_TRUE(KemTransportConnectionSend(c, "early ", 6));
    KemTransportBuffer parts[] = {{"one ", 4}, {"two ", 4}};
    ASSERT_TRUE(KemTransportConnectionSendMsg(c, parts, 2));
    EXPECT_EQ(KemTransportConnectionGetStatus(c), (uint32_t)KemTransportConnectionConnecting);
    EXPECT_EQ(ConnectResult(c), -1);
    ASSERT_TRUE(peer.Command("release-opens"));
    ASSERT_TRUE(WaitConnect(c));
    EXPECT_EQ(ConnectResult(c), 1);
    EXPECT_EQ(KemTransportConnectionGetStatus(c), (uint32_t)KemTransportConnectionConnected);

    std::string big(200000, 0);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = (char)(i * 7 + i / 251);
    ASSERT_TRUE(KemTransportConnectionSend(c, big.data(), (uint32_t)big.size()));
    const std::string expected = "early one two " + big;
    ASSERT_TRUE(user.WaitFor([&] { return user.data[c].size() >= expected.size(); }));
    EXPECT_EQ(user.DataOf(c), expected);

    // The addresses are those of the hop to the proxy.
    char text[64];
    uint32_t n = KemTransportConnectionGetRemoteAddressAsStr(c, text, sizeof text);
    EXPECT_EQ(std::string(text, n), Target(peer.port()));
    KemTransportAddress remote;
    ASSERT_TRUE(KemTransportConnectionGetRemoteAddress(c, &remote));
    EXPECT_EQ(remote.transport, T());
    EXPECT_EQ(remote.socketAddress.port, peer.port());
    KemTransportAddressDestruct(&remote);

    KemTransportSocketDestroyConnection(socket, c);
    EXPECT_TRUE(peer.WaitForLine("tunnel-closed"));
}

TEST_F(KemCsZivraProxyTcpTest, TargetClosingEndsTheConnection)
{
    ZPROXY_PEER_OR_SKIP();
    KemPeerProcess peer;
    ASSERT_TRUE(peer.Start(peerProgram));
    PlainSocket target;
    ASSERT_TRUE(target.Listen());
    Build(peer.port());
    KemTransportConnection* c = Open(Target(target.port));
    ASSERT_NE(c, nullptr);
    PlainSocket accepted;
    ASSERT_TRUE(target.Accept(&accepted));
    ASSERT_TRUE(WaitConnect(c));
    ASSERT_EQ(ConnectResult(c), 1);
    ASSERT_TRUE(KemTransportConnectionSend(c, "hi", 2));
    std::string got;
    ASSERT_TRUE(accepted.ReadExactly(2, &got));
    EXPECT_EQ(got, "hi");
    ASSERT_TRUE(accepted.SendAll("bye"));
    accepted.Close();
    ASSERT_TRUE(user.WaitFor([&] { return user.closed.count(c) > 0; }));
    EXPECT_EQ(user.DataOf(c), "bye");
    EXPECT_FALSE(KemTransportConnectionSend(c, "x", 1));
    EXPECT_EQ(KemTransportConnectionGetStatus(c), (uint32_t)KemTransportConnectionClosed);
    KemTransportSocketDestroyConnection(socket, c);
}

TEST_F(KemCsZivraProxyTcpTest, RefusedTargetFailsTheConnect)
{
    ZPROXY_PEER_OR_SKIP();
    KemPeerProcess peer;
    ASSERT_TRUE(peer.Start(peerProgram));
    Build(peer.port());
    TestClosedPort closed;
    KemTransportConnection* c = Open(Target(closed.port()));
    ASSERT_NE(c, nullptr);
    // Queued if the peer has not answered yet, refused if its failure came first (the
    // scripted test below queues into a pending connect every time).
    (void)KemTransportConnectionSend(c, "lost", 4);
    ASSERT_TRUE(WaitConnect(c));
    EXPECT_EQ(ConnectResult(c), 0);
    EXPECT_TRUE(peer.WaitForLine("tcp-open " + Target(closed.port()) + " failed"));
    EXPECT_EQ(KemTransportConnectionGetStatus(c), (uint32_t)KemTransportConnectionClosed);
    KemTransportSocketDestroyConnection(socket, c);
    std::lock_guard<std::mutex> g(user.cv.mutex());
    EXPECT_EQ(user.closed.count(c), 0u);
}

TEST_F(KemCsZivraProxyTcpTest, NoProxyListeningFailsTheConnect)
{
    TestClosedPort noProxy;
    Build(noProxy.port());
    KemTransportConnection* c = Open("127.0.0.1:9");
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(WaitConnect(c));
    EXPECT_EQ(ConnectResult(c), 0);
    KemTransportSocketDestroyConnection(socket, c);
}

// A scripted proxy: the exact messages on the wire and the answers the peer would not give.
class KemCsZivraProxyTcpScriptTest : public KemCsZivraProxyTcpTest
{
protected:
    // Opens a connection and reads its Open TCP on the scripted proxy's side.
    KemTransportConnection* OpenScripted(PlainSocket* proxy, PlainSocket* side, const std::string& target)
    {
        KemTransportConnection* c = Open(target);
        EXPECT_TRUE(proxy->Accept(side));
        uint32_t type = 0, param = 1;
        std::string payload;
        EXPECT_TRUE(ZproxyReadMessage(side, &type, &param, &payload));
        EXPECT_EQ(type, 2001u);
        EXPECT_EQ(param, 0u);
        EXPECT_EQ(payload, target);
        return c;
    }
};

TEST_F(KemCsZivraProxyTcpScriptTest, QueuedDataGoesOutInOrderBeforeConnectComplete)
{
    PlainSocket proxy, side;
    ASSERT_TRUE(proxy.Listen());
    Build(proxy.port);
    KemTransportConnection* c = OpenScripted(&proxy, &side, "target.example:4433");
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(KemTransportConnectionSend(c, "A", 1));
    KemTransportBuffer three[] = {{"B", 1}, {"CC", 2}, {"DDD", 3}};
    ASSERT_TRUE(KemTransportConnectionSendMsg(c, three, 3));
    ASSERT_TRUE(side.SendAll(ZproxyMessage(20010, 0)));
    const char* expected[] = {"A", "B", "CC", "DDD"};
    for (const char* e : expected)
    {
        uint32_t type, param;
        std::string payload;
        ASSERT_TRUE(ZproxyReadMessage(&side, &type, &param, &payload));
        EXPECT_EQ(type, 2002u);
        EXPECT_EQ(payload, e);
    }
    ASSERT_TRUE(WaitConnect(c));
    EXPECT_EQ(ConnectResult(c), 1);

    // Data from the proxy, several messages in one write, and then a bad one.
    ASSERT_TRUE(side.SendAll(ZproxyMessage(20020, 0, "xy") + ZproxyMessage(20020, 0, "z")));
    ASSERT_TRUE(user.WaitFor([&] { return user.data[c] == "xyz"; }));
    ASSERT_TRUE(side.SendAll(ZproxyMessage(20020, 0)));
    ASSERT_TRUE(user.WaitFor([&] { return user.closed.count(c) > 0; }));
    EXPECT_FALSE(KemTransportConnectionSend(c, "x", 1));
    KemTransportSocketDestroyConnection(socket, c);
    EXPECT_TRUE(side.WaitForEnd());
}

TEST_F(KemCsZivraProxyTcpScriptTest, AnswersOtherThanSuccessFailTheConnect)
{
    PlainSocket proxy;
    ASSERT_TRUE(proxy.Listen());
    Build(proxy.port);
    struct Case
    {
        std::string answer;
    } cases[] = {{ZproxyMessage(20011, 0)}, {ZproxyMessage(20020, 0, "early")}, {std::string("KE\0\0\0\0\0\x0f", 8) + std::string(15, '\0')}};
    for (const Case& k : cases)
    {
        PlainSocket side;
        KemTransportConnection* c = OpenScripted(&proxy, &side, "10.1.2.3:80");
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(KemTransportConnectionSend(c, "lost", 4)); // queued, dropped with the connection
        ASSERT_TRUE(side.SendAll(k.answer));
        ASSERT_TRUE(WaitConnect(c));
        EXPECT_EQ(ConnectResult(c), 0);
        KemTransportSocketDestroyConnection(socket, c);
        EXPECT_TRUE(side.WaitForEnd()); // the queued data never went out
        {
            std::lock_guard<std::mutex> g(user.cv.mutex());
            EXPECT_EQ(user.closed.count(c), 0u);
        }
        user.ForgetConnection(c);
    }
}

TEST_F(KemCsZivraProxyTcpScriptTest, EndMessageAndUnknownTypeCloseTheConnection)
{
    PlainSocket proxy;
    ASSERT_TRUE(proxy.Listen());
    Build(proxy.port);
    for (uint32_t type : {20032u, 12345u})
    {
        PlainSocket side;
        KemTransportConnection* c = OpenScripted(&proxy, &side, "10.1.2.3:80");
        ASSERT_TRUE(side.SendAll(ZproxyMessage(20010, 0)));
        ASSERT_TRUE(WaitConnect(c));
        ASSERT_TRUE(side.SendAll(ZproxyMessage(type, 0)));
        ASSERT_TRUE(user.WaitFor([&] { return user.closed.count(c) > 0; }));
        EXPECT_EQ(KemTransportConnectionGetStatus(c), (uint32_t)KemTransportConnectionClosed);
        Destroy(c);
    }
}

// Destroyed from inside its own data callback: freed after the framer returns, and the
// message after it in the same read is not delivered.
TEST_F(KemCsZivraProxyTcpScriptTest, DestroyInsideDataCallback)
{
    PlainSocket proxy, side;
    ASSERT_TRUE(proxy.Listen());
    Build(proxy.port);
    KemTransportConnection* c = OpenScripted(&proxy, &side, "10.1.2.3:80");
    ASSERT_TRUE(side.SendAll(ZproxyMessage(20010, 0)));
    ASSERT_TRUE(WaitConnect(c));
    KemTestEvent destroyed;
    {
        // Set under the receiver's lock: the engine thread takes it before it reads the hook
        // for the next data, and none came before.
        std::lock_guard<std::mutex> g(user.cv.mutex());
        user.onData = [&](KemTransportConnection* conn, const uint8_t*, uint32_t) {
            {
                std::lock_guard<std::mutex> held(user.cv.mutex());
                user.destroyed.push_back(conn);
            }
            KemTransportSocketDestroyConnection(socket, conn);
            // The socket goes too, from inside the callback: it waits for the connection.
            KemTransportSocketStop(socket);
            KemTransportDestroySocket(T(), socket);
            socket = nullptr;
            destroyed.Set();
        };
    }
    ASSERT_TRUE(side.SendAll(ZproxyMessage(20020, 0, "first") + ZproxyMessage(20020, 0, "second")));
    ASSERT_TRUE(destroyed.Wait());
    EXPECT_TRUE(side.WaitForEnd());
    side.Close(); // the lower connection lingers until the proxy's end closes too
    // The connection and then the socket are freed on the loop's thread once the framer
    // pass is over.
    EXPECT_TRUE(KemTestWaitUntil([&] { return alloc.LiveBlocks() == transportBlocks; }));
    std::lock_guard<std::mutex> g(user.cv.mutex());
    EXPECT_EQ(user.data[c], "first");
    EXPECT_EQ(user.callbacksAfterDestroy, 0);
}

// Connections accepted by a socket of the tunnel are not tunnelled.
TEST_F(KemCsZivraProxyTcpTest, AcceptedConnectionsPassBytesUnchanged)
{
    TestClosedPort noProxy;
    Build(noProxy.port());
    KemTransportAddress local;
    ASSERT_NE(KemTransportAddressConstructFromString(&local, T(), "127.0.0.1:0", 11), nullptr);
    KemTransportSocket* listening = KemTransportCreateSocket(T(), &local);
    KemTransportAddressDestruct(&local);
    ASSERT_NE(listening, nullptr);
    TestPeer server;
    ASSERT_TRUE(KemTransportSocketStart(listening, server.receiver()));
    KemTransportAddress bound;
    ASSERT_TRUE(KemTransportSocketGetLocalAddress(listening, &bound));
    EXPECT_EQ(bound.transport, T());
    ASSERT_NE(bound.socketAddress.port, 0);
    PlainSocket client;
    ASSERT_TRUE(client.Connect(bound.socketAddress.port));
    KemTransportAddressDestruct(&bound);
    ASSERT_TRUE(client.SendAll("raw bytes"));
    ASSERT_TRUE(server.WaitFor([&] { return server.accepted.size() == 1 && server.data[server.accepted[0]] == "raw bytes"; }));
    KemTransportConnection* s = server.accepted[0];
    ASSERT_TRUE(KemTransportConnectionSend(s, "back", 4));
    std::string got;
    ASSERT_TRUE(client.ReadExactly(4, &got));
    EXPECT_EQ(got, "back");
    client.Close();
    ASSERT_TRUE(server.WaitFor([&] { return server.closed.count(s) > 0; }));
    KemTransportSocketDestroyConnection(listening, s);
    KemTransportSocketStop(listening);
    KemTransportDestroySocket(T(), listening);
}

TEST_F(KemCsZivraProxyTcpTest, ConstructionChecksAndAllocationFailures)
{
    KemString proxy;
    KemStringConstructCStr(&proxy, "127.0.0.1:1", KemAllocatorGetDefault());
    EXPECT_EQ(KemCsZivraProxyTcpTransportConstruct(&tunnel, nullptr, nullptr, false, false, nullptr, &proxy, alloc.get()),
              nullptr);
    EXPECT_EQ(KemCsZivraProxyTcpTransportConstruct(&tunnel, nullptr, stack.Tcp(), false, false, nullptr, nullptr,
                                                   alloc.get()),
              nullptr);
    // A proxy text the TCP transport cannot parse.
    KemString bad;
    KemStringConstructCStr(&bad, "proxy.invalid:443", KemAllocatorGetDefault());
    EXPECT_EQ(KemCsZivraProxyTcpTransportConstruct(&tunnel, nullptr, stack.Tcp(), false, false, nullptr, &bad,
                                                   alloc.get()),
              nullptr);
    KemStringDestruct(&bad);
    const size_t baseline = alloc.LiveBlocks(); // the lower transport's
    for (uint64_t n = 1;; ++n)
    {
        alloc.FailAt(n);
        KemCsZivraProxyTcpTransport t;
        if (KemCsZivraProxyTcpTransportConstruct(&t, "TCP", stack.Tcp(), false, false, &proxy, &proxy, alloc.get()))
        {
            alloc.FailAt(0);
            EXPECT_STREQ(KemTransportGetName(KemCsZivraProxyTcpTransportGetTransport(&t)), "TCP");
            KemCsZivraProxyTcpTransportDestruct(&t);
            break;
        }
        EXPECT_EQ(alloc.LiveBlocks(), baseline) << n;
    }
    // Address building under allocation failures.
    Build(1);
    for (uint64_t n = 1;; ++n)
    {
        alloc.FailAt(n);
        KemTransportAddress a;
        if (KemTransportAddressConstructFromString(&a, T(), "127.0.0.1:80", 12))
        {
            alloc.FailAt(0);
            KemTransportAddress copy;
            ASSERT_NE(KemTransportAddressConstructCopy(&copy, &a), nullptr);
            char text[8];
            EXPECT_EQ(KemTransportAddressGetAddressAsStr(&copy, text, sizeof text), 12u);
            EXPECT_STREQ(text, "127.0.0");
            EXPECT_EQ(copy.socketAddress.port, 80);
            KemTransportAddressDestruct(&copy);
            KemTransportAddressDestruct(&a);
            break;
        }
    }
    KemStringDestruct(&proxy);
}

} // namespace

namespace
{

// A chunk header the framer refuses ends the tunnel instead of leaving it open and deaf.
TEST_F(KemCsZivraProxyTcpScriptTest, BrokenFramingClosesTheConnection)
{
    PlainSocket proxy, side;
    ASSERT_TRUE(proxy.Listen());
    Build(proxy.port);
    KemTransportConnection* c = OpenScripted(&proxy, &side, "10.1.2.3:80");
    ASSERT_TRUE(side.SendAll(ZproxyMessage(20010, 0)));
    ASSERT_TRUE(WaitConnect(c));
    ASSERT_TRUE(side.SendAll(std::string("XX\0\0\0\0\0\x10", 8) + std::string(16, '\0')));
    ASSERT_TRUE(user.WaitFor([&] { return user.closed.count(c) > 0; }));
    EXPECT_FALSE(KemTransportConnectionSend(c, "x", 1));
    KemTransportSocketDestroyConnection(socket, c);
}

} // namespace
