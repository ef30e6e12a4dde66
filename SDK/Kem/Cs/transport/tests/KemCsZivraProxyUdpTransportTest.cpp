/*
 * Runs datagrams through a proxy-backed UDP transport and checks what the user, the far end and
 * the proxy each see. The fixture stacks the tunnel on a real TCP transport and socket loop, but
 * drives the ping timers from a virtual clock, so time moves for them when a test advances it.
 * Most tests talk to a proxy running as a child process and follow its printed lines; the scripted
 * ones play the proxy by hand over a plain socket to send odd answers or delay them exactly.
 * Received datagrams arrive on transport threads and are collected under a lock that the test
 * thread waits on. Sockets must be gone before the tunnel, and the tunnel before the timers and
 * the TCP transport below it. Some tests also cover the TLS hop of the TCP tunnel.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KemCsTlsTestSupport.h"
#include "KemCsZivraProxyTestSupport.h"
#include "Transport/testing/KemTransportTestPeer.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemVirtualClock.h"
#include "Cs/transport/KemCsZivraProxyTcpTransport.h"
#include "Cs/transport/KemCsZivraProxyUdpTransport.h"
#include "Os/testing/KemTestWait.h"

namespace
{

// Records the datagrams a tunnel socket delivers.
struct DatagramUser
{
    // Must stay the first member: Packet gets a pointer to base and casts it straight back to the
    // whole DatagramUser.
    KemTransportReceiver base;
    // base.plugIn points at this member, so a copied DatagramUser would still call through the
    // table of the object it was copied from.
    KemTransportReceiverPlugIn table;
    KemTestCondition cv; // its lock guards what follows
    // One delivered datagram, with bytes and source held as own copies because the callback's
    // buffers belong to the caller.
    struct Datagram
    {
        KemTransportSocket* socket;
        std::string bytes;
        std::string source;
    };
    // Grows in order of arrival and is not cleared, so a test notes the size before it sends and
    // looks at the entry with that index afterwards.
    std::vector<Datagram> received;

    DatagramUser()
    {
        // Packet is the one callback supplied; the four other slots are null.
        KemTransportReceiverPlugInConstruct(&table, nullptr, nullptr, nullptr, nullptr, &Packet);
        base.plugIn = &table;
    }
    KemTransportReceiver* receiver() { return &base; }
    // Runs done with the lock held, so the predicate reads received directly and must not lock
    // cv.mutex() itself.
    bool WaitFor(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> g(cv.mutex());
        return cv.WaitLocked(g, done);
    }
    // Called by the transport for each datagram. It turns the source address into text, stores a
    // copy of everything under the lock and then wakes the waiter.
    static void Packet(KemTransportReceiver* r, KemTransportSocket* socket, const uint8_t* bytes, uint32_t length,
                       KemTransport*, const KemTransportAddress* source, const KemSocketListenerPacketInfo*)
    {
        auto* u = reinterpret_cast<DatagramUser*>(r);
        char text[128];
        uint32_t n = KemTransportAddressGetAddressAsStr(source, text, sizeof text);
        {
            std::lock_guard<std::mutex> g(u->cv.mutex());
            // The text is built from the returned length n, not from a terminator, and the payload
            // from length, so datagrams with zero bytes inside are kept whole.
            u->received.push_back({socket, std::string((const char*)bytes, length), std::string(text, n)});
        }
        // Notified after the inner block has released the lock, so a woken waiter does not run
        // straight into it.
        u->cv.Notify();
    }
};

// The socket's own address as text, which for this tunnel is the address on the proxy's side. A
// socket without a local address gives an empty string, which PortOf turns into 0.
std::string LocalText(KemTransportSocket* s)
{
    KemTransportAddress a;
    if (!KemTransportSocketGetLocalAddress(s, &a))
        return "";
    char text[128];
    uint32_t n = KemTransportAddressGetAddressAsStr(&a, text, sizeof text);
    // The address is destructed after its text has been copied into the local buffer; the early
    // return above has no constructed address to release.
    KemTransportAddressDestruct(&a);
    return std::string(text, n);
}

uint16_t PortOf(const std::string& text) { return (uint16_t)atoi(text.substr(text.rfind(':') + 1).c_str()); }

// Fixture owning one UDP tunnel and everything below it. Tests call Build once the proxy's port is
// known, then Open; what they leave open is cleaned up in TearDown.
class KemCsZivraProxyUdpTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(KemCsZivraProxyInitialize()); }
    static void TearDownTestSuite() { KemCsZivraProxyUninitialize(); }

    void SetUp() override
    {
        // The TCP transport takes its memory from alloc, while the loop and the timer manager use
        // the default allocator and so stay out of the block counts checked in TearDown.
        ASSERT_TRUE(stack.Build(alloc.get()));
        ASSERT_NE(KemTimerManagerConstruct(&timers, 8, 1, KemAllocatorGetDefault()), nullptr);
        // Replaces real time for the timers, so a ping is sent when a test advances the clock and
        // not while it waits for the peer.
        KemTimerManagerSetClock(&timers, clock.clock());
    }
    void TearDown() override
    {
        // Sockets still registered are stopped and destroyed through the tunnel, which therefore
        // has to be alive here. Anything a test closed itself must already be off this list.
        for (KemTransportSocket* s : sockets)
        {
            KemTransportSocketStop(s);
            KemTransportDestroySocket(T(), s);
        }
        // A test may be skipped or fail before Build succeeds; the flag keeps an unconstructed
        // tunnel from being destructed.
        if (built)
            KemCsZivraProxyUdpTransportDestruct(&tunnel);
        KemTimerManagerDestruct(&timers);
        stack.Destroy();
        // Checked last, when tunnel and TCP transport have given back their memory. A connection
        // or socket a test forgot shows up here as a live block.
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
    }

    // Constructs the tunnel to a proxy on loopback. A failed ASSERT returns from this function
    // alone, so built stays false and the caller goes on unless it checks for fatal failures.
    void Build(uint16_t proxyPort, bool tls = false, const std::string& caList = "")
    {
        KemString proxy, ca;
        std::string text = "127.0.0.1:" + std::to_string(proxyPort);
        KemStringConstructCStr(&proxy, text.c_str(), KemAllocatorGetDefault());
        KemStringConstructCStr(&ca, caList.c_str(), KemAllocatorGetDefault());
        ASSERT_NE(KemCsZivraProxyUdpTransportConstruct(&tunnel, nullptr, stack.Tcp(), tls, false, &ca, &proxy, &timers,
                                                       alloc.get()),
                  nullptr);
        KemStringDestruct(&proxy);
        KemStringDestruct(&ca);
        built = true;
    }
    // Usable after Build has constructed the tunnel.
    KemTransport* T() { return KemCsZivraProxyUdpTransportGetTransport(&tunnel); }

    // Starts the peer from program, builds the tunnel to it and opens a socket started for
    // the test's user; *port is the socket's proxy-side port.
    void OpenStarted(KemPeerProcess& peer, const char* program, KemTransportSocket** s, std::string* port)
    {
        ASSERT_TRUE(peer.Start(program));
        // The port is known once the peer has started, so the tunnel cannot be built earlier. The
        // wrapper is needed because a fatal failure inside Build would otherwise not end this
        // function.
        ASSERT_NO_FATAL_FAILURE(Build(peer.port()));
        *s = Open();
        ASSERT_NE(*s, nullptr);
        ASSERT_TRUE(KemTransportSocketStart(*s, user.receiver()));
        *port = std::to_string(PortOf(LocalText(*s)));
    }

    // Creates a tunnel socket, with a default address or with the given "host:port" text, and
    // registers it for TearDown. Creation waits for the proxy's answer on a control connection, so
    // a scripted proxy has to answer from another thread. A refusal returns null, which the caller
    // must check.
    KemTransportSocket* Open(const char* local = nullptr)
    {
        KemTransportAddress a;
        if (local)
            EXPECT_NE(KemTransportAddressConstructFromString(&a, T(), local, (uint32_t)strlen(local)), nullptr);
        else
            EXPECT_NE(KemTransportAddressConstructDefault(&a, T()), nullptr);
        KemTransportSocket* s = KemTransportCreateSocket(T(), &a);
        KemTransportAddressDestruct(&a);
        // A null result is not registered, since TearDown stops and destroys each entry without
        // checking.
        if (s)
            sockets.push_back(s);
        return s;
    }
    // Closes a socket early, for tests that watch the proxy's reaction or open several sockets in
    // turn.
    void Close(KemTransportSocket* s)
    {
        // Taken off the list first, or TearDown would destroy the socket a second time. After an
        // erase the loop skips the element that moved into place, which does not matter because a
        // socket is registered once.
        for (size_t i = 0; i < sockets.size(); ++i)
            if (sockets[i] == s)
                sockets.erase(sockets.begin() + (long)i);
        KemTransportSocketStop(s);
        KemTransportDestroySocket(T(), s);
    }
    // Makes the connection object for one destination on loopback. The caller destroys it before
    // the socket.
    KemTransportConnection* To(KemTransportSocket* s, uint16_t port)
    {
        std::string text = "127.0.0.1:" + std::to_string(port);
        KemTransportAddress a;
        EXPECT_NE(KemTransportAddressConstructFromString(&a, T(), text.data(), (uint32_t)text.size()), nullptr);
        uint32_t status = 0;
        KemTransportConnection* c = KemTransportSocketCreateConnection(s, &a, nullptr, &status);
        KemTransportAddressDestruct(&a);
        // There is no handshake with a datagram destination, so the connection has to be reported
        // as connected at once.
        EXPECT_EQ(status, (uint32_t)KemTransportConnectionConnected);
        return c;
    }

    // A datagram out through the tunnel, echoed by echo, and back to the user.
    void RoundTrip(KemTransportSocket* s, KemTransportConnection* c, PlainSocket* echo, const std::string& bytes)
    {
        // The count is taken before the send; taken later, it could already include the reply and
        // the wait below would not end.
        size_t before;
        {
            std::lock_guard<std::mutex> g(user.cv.mutex());
            before = user.received.size();
        }
        ASSERT_TRUE(KemTransportConnectionSend(c, bytes.data(), (uint32_t)bytes.size()));
        std::string got;
        sockaddr_in from;
        ASSERT_TRUE(echo->ReceiveFrom(&got, &from));
        EXPECT_EQ(got, bytes);
        // The far end must see the datagram come from the port the socket reports as its own,
        // which shows that the proxy forwards from that port.
        EXPECT_EQ(ntohs(from.sin_port), PortOf(LocalText(s)));
        // The prefix tells the reply from the datagram sent, so a tunnel that merely looped data
        // back would fail the comparison.
        ASSERT_TRUE(echo->SendTo("re:" + got, from));
        ASSERT_TRUE(user.WaitFor([&] { return user.received.size() > before; }));
        // WaitFor has released the lock on return, so it is taken again to read the entry.
        std::lock_guard<std::mutex> g(user.cv.mutex());
        EXPECT_EQ(user.received[before].bytes, "re:" + bytes);
        EXPECT_EQ(user.received[before].source, "127.0.0.1:" + std::to_string(echo->port));
        EXPECT_EQ(user.received[before].socket, s);
    }

    // Valid for sockets made by the UDP tunnel; a socket of the TCP tunnel must not be passed.
    static KemCsZivraProxyUdpSocket* Socket_(KemTransportSocket* s) { return reinterpret_cast<KemCsZivraProxyUdpSocket*>(s); }
    template <class F>
    auto Locked(KemTransportSocket* s, F f)
    {
        // Holds the socket's lock while f runs, because transport threads change the same fields.
        // f should return a plain value and not call anything that takes this lock again.
        KemMutexGuard g(&Socket_(s)->lock);
        return f(Socket_(s));
    }
    // Waits until the socket's state, read under its lock, satisfies pred.
    template <class F>
    bool Until(KemTransportSocket* s, F pred)
    {
        // Takes the lock anew for each try and drops it in between, so the transport can make the
        // change being waited for.
        return KemTestWaitUntil([&] { return Locked(s, pred); });
    }
    // One ping tick in virtual time.
    void Tick() { clock.AdvanceAndExecute(&timers, KEM_CS_ZIVRA_PROXY_PING_PERIOD); }

    // Declared first and thus destroyed last, after the members that were given memory from it.
    KemTestAllocator alloc;
    ZproxyStack stack;
    KemVirtualClock clock;
    KemTimerManager timers;
    KemCsZivraProxyUdpTransport tunnel;
    // Set by Build after a successful construct; tells TearDown whether there is a tunnel to
    // destruct.
    bool built = false;
    // Sockets TearDown has to destroy. Open adds its own; a test that creates sockets another way
    // must add them itself.
    std::vector<KemTransportSocket*> sockets;
    DatagramUser user;
};

// Covers the normal path through the peer: properties of the transport, a small and a large
// datagram, a gathered send, address text, and the end of the control connection.
TEST_F(KemCsZivraProxyUdpTest, DatagramsThroughThePeer)
{
    // Either declares peerProgram or ends the test as skipped, so it has to come before any use of
    // the peer.
    ZPROXY_PEER_OR_SKIP();
    KemPeerProcess peer;
    ASSERT_TRUE(peer.Start(peerProgram));
    Build(peer.port());
    EXPECT_STREQ(KemTransportGetName(T()), "ZivraProxyUDP");
    EXPECT_FALSE(KemTransportIsReliable(T()));
    EXPECT_TRUE(KemTransportIsConnectionless(T()));
    EXPECT_TRUE(KemTransportIsMessageOriented(T()));
    KemTransportSocket* s = Open();
    ASSERT_NE(s, nullptr);
    std::string local = LocalText(s);
    uint16_t port = PortOf(local);
    EXPECT_EQ(local, "127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(KemTransportSocketStart(s, user.receiver()));
    EXPECT_TRUE(KemTransportSocketStart(s, user.receiver())); // ignored: Start Udp goes out once
    ASSERT_TRUE(peer.WaitForLine("udp-started " + std::to_string(port)));

    PlainSocket echo;
    ASSERT_TRUE(echo.Udp());
    KemTransportConnection* c = To(s, echo.port);
    RoundTrip(s, c, &echo, "hello");
    // Near the top of what one UDP datagram over IPv4 can carry (65507 bytes). The reply is 3
    // bytes longer, 60003, and still fits.
    RoundTrip(s, c, &echo, std::string(60000, 'z'));

    // A gathered send is one datagram.
    KemTransportBuffer parts[] = {{"a", 1}, {"bc", 2}, {"def", 3}};
    // The parts hold 1 + 2 + 3 = 6 bytes and must arrive in a single receive; sent one by one, the
    // first receive would give just "a".
    ASSERT_TRUE(KemTransportConnectionSendMsg(c, parts, 3));
    std::string got;
    sockaddr_in from;
    ASSERT_TRUE(echo.ReceiveFrom(&got, &from));
    EXPECT_EQ(got, "abcdef");

    char text[64];
    uint32_t n = KemTransportConnectionGetRemoteAddressAsStr(c, text, sizeof text);
    // The returned length does not count the terminator, which is written all the same.
    EXPECT_EQ(n, (uint32_t)strlen(text));
    EXPECT_EQ(std::string(text), "127.0.0.1:" + std::to_string(echo.port));
    KemTransportSocketDestroyConnection(s, c);
    Close(s);
    // The peer reports the end of the control connection, so destroying the socket must also have
    // closed the connection beneath it.
    EXPECT_TRUE(peer.WaitForLine("control-closed"));
}

// A pair needs neighbouring ports on the proxy, not on this host: if the first socket gets port p,
// the second must have p + 1.
TEST_F(KemCsZivraProxyUdpTest, SocketPairsOnConsecutiveProxyPorts)
{
    ZPROXY_PEER_OR_SKIP();
    KemPeerProcess peer;
    ASSERT_TRUE(peer.Start(peerProgram));
    Build(peer.port());
    KemTransportAddress first;
    ASSERT_NE(KemTransportAddressConstructDefault(&first, T()), nullptr);
    KemTransportSocket *rtp = nullptr, *rtcp = nullptr;
    bool made = KemTransportCreateSocketPair(T(), &first, nullptr, &rtp, &rtcp);
    // Released before the result is asserted, so a failure does not leave the address behind.
    KemTransportAddressDestruct(&first);
    ASSERT_TRUE(made);
    // The pair did not come from Open, so both are registered by hand for TearDown.
    sockets.push_back(rtp);
    sockets.push_back(rtcp);
    uint16_t p = PortOf(LocalText(rtp));
    EXPECT_EQ(PortOf(LocalText(rtcp)), p + 1);
    EXPECT_TRUE(peer.WaitForLine("udp-created " + std::to_string(p + 1)));
}

// Answered pings must leave the socket on its first control connection.
TEST_F(KemCsZivraProxyUdpTest, PingsKeepTheControlConnection)
{
    ZPROXY_PEER_OR_SKIP();
    KemPeerProcess peer;
    ASSERT_TRUE(peer.Start(peerProgram));
    Build(peer.port());
    KemTransportSocket* s = Open();
    ASSERT_NE(s, nullptr);
    // Remembered so that the end of the test can tell the same connection from a replacement.
    KemTransportConnection* control = Locked(s, [](KemCsZivraProxyUdpSocket* k) { return k->current.connection; });
    for (uint32_t i = 1; i <= 3; ++i)
    {
        Tick();
        ASSERT_TRUE(peer.WaitForLine("ping " + std::to_string(i)));
        // The answer has to be processed before the next tick. Otherwise that tick would find the
        // ping unanswered and open a replacement.
        ASSERT_TRUE(Until(s, [](KemCsZivraProxyUdpSocket* k) { return k->pingState == KemCsZivraProxyPingInTime; }));
    }
    Tick();
    Locked(s, [&](KemCsZivraProxyUdpSocket* k) {
        EXPECT_EQ(k->current.connection, control);
        EXPECT_EQ(k->replacement.connection, nullptr);
        // Three ticks in the loop and one more here make four pings sent; the fourth needs no
        // answer for this check.
        EXPECT_EQ(k->pingSequence, 4u);
        return 0;
    });
}

// The proxy stops answering pings: the next tick opens a replacement control connection,
// the proxy-side socket moves onto it and datagrams flow as before.
TEST_F(KemCsZivraProxyUdpTest, UnansweredPingMovesTheSocketToAReplacement)
{
    ZPROXY_PEER_OR_SKIP();
    KemPeerProcess peer;
    KemTransportSocket* s = nullptr;
    std::string port;
    ASSERT_NO_FATAL_FAILURE(OpenStarted(peer, peerProgram, &s, &port));
    ASSERT_TRUE(peer.WaitForLine("udp-started " + port));
    ASSERT_TRUE(peer.Command("mute " + port));
    Tick();
    ASSERT_TRUE(peer.WaitForLine("ping 1"));
    // The command and the ping reach the peer on different channels, so it may have answered
    // ping 1 before it read the command; it has read it once ping 1 was handled. The tick
    // after an unanswered ping replaces; after an answered one it pings again, unanswered.
    Tick();
    ASSERT_TRUE(KemTestWaitUntil(
        [&] { return peer.CountLines("udp-replaced " + port) > 0 || peer.CountLines("ping 2") > 0; }));
    if (peer.CountLines("udp-replaced " + port) == 0)
        Tick(); // still unanswered: replacement
    ASSERT_TRUE(peer.WaitForLine("udp-replaced " + port));
    // The move is complete when the old connection is gone, the replacement slot is empty again
    // and current is set. The peer's line alone shows the proxy's half of the switch.
    ASSERT_TRUE(Until(s, [](KemCsZivraProxyUdpSocket* k) {
        return k->old.connection == nullptr && k->replacement.connection == nullptr && k->current.connection;
    }));
    EXPECT_EQ(LocalText(s), "127.0.0.1:" + port); // the users notice nothing
    PlainSocket echo;
    ASSERT_TRUE(echo.Udp());
    KemTransportConnection* c = To(s, echo.port);
    RoundTrip(s, c, &echo, "after the switch");
    // The new connection answers pings again.
    Tick();
    // Shows that muting applied to the old connection and that the ping state starts afresh on the
    // new one.
    ASSERT_TRUE(Until(s, [](KemCsZivraProxyUdpSocket* k) { return k->pingState == KemCsZivraProxyPingInTime; }));
    KemTransportSocketDestroyConnection(s, c);
}

// Here the control connection breaks outright, instead of falling silent. The socket and its
// connection objects must survive the gap until the next tick replaces it.
TEST_F(KemCsZivraProxyUdpTest, LostControlConnectionIsReplaced)
{
    ZPROXY_PEER_OR_SKIP();
    KemPeerProcess peer;
    KemTransportSocket* s = nullptr;
    std::string port;
    ASSERT_NO_FATAL_FAILURE(OpenStarted(peer, peerProgram, &s, &port));
    PlainSocket echo;
    ASSERT_TRUE(echo.Udp());
    KemTransportConnection* c = To(s, echo.port);
    ASSERT_TRUE(peer.WaitForLine("udp-started " + port));
    ASSERT_TRUE(peer.Command("drop " + port));
    // The peer's drop is noticed on a transport thread, so the send below has to wait until the
    // socket has let go of the connection.
    ASSERT_TRUE(Until(s, [](KemCsZivraProxyUdpSocket* k) { return k->current.connection == nullptr; }));
    // With no control connection the datagram is refused, not queued: the next one the echo socket
    // receives must be "back again".
    EXPECT_FALSE(KemTransportConnectionSend(c, "lost", 4));
    Tick();
    ASSERT_TRUE(peer.WaitForLine("udp-replaced " + port));
    ASSERT_TRUE(Until(s, [](KemCsZivraProxyUdpSocket* k) { return k->current.connection && !k->replacement.connection; }));
    // Uses the connection object made before the loss, so users need not create theirs again.
    RoundTrip(s, c, &echo, "back again");
    KemTransportSocketDestroyConnection(s, c);
}

// The hop to the proxy over TLS with a CA list: the first control connection and its
// replacement both verify the proxy's certificate against that list.
TEST_F(KemCsZivraProxyUdpTest, TlsControlConnectionAndItsReplacement)
{
    ZPROXY_PEER_OR_SKIP();
    TestPki pki;
    ASSERT_TRUE(pki.Build());
    KemPeerProcess peer;
    ASSERT_TRUE(peer.Start(peerProgram, {"--cert", pki.serverCert, "--key", pki.serverKey}));
    Build(peer.port(), true, pki.caCert);
    KemTransportSocket* s = Open();
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(KemTransportSocketStart(s, user.receiver()));
    std::string port = std::to_string(PortOf(LocalText(s)));
    PlainSocket echo;
    ASSERT_TRUE(echo.Udp());
    KemTransportConnection* c = To(s, echo.port);
    ASSERT_TRUE(peer.WaitForLine("udp-started " + port));
    RoundTrip(s, c, &echo, "over tls");
    ASSERT_TRUE(peer.Command("drop " + port));
    ASSERT_TRUE(Until(s, [](KemCsZivraProxyUdpSocket* k) { return k->current.connection == nullptr; }));
    Tick();
    ASSERT_TRUE(peer.WaitForLine("udp-replaced " + port));
    ASSERT_TRUE(Until(s, [](KemCsZivraProxyUdpSocket* k) { return k->current.connection && !k->replacement.connection; }));
    RoundTrip(s, c, &echo, "over the replacement");
    KemTransportSocketDestroyConnection(s, c);
    Close(s);
    pki.Remove();
}

// Without the CA list the proxy's certificate (from a private CA) is checked against the
// system's trust store and refused.
TEST_F(KemCsZivraProxyUdpTest, TlsWithoutCaListChecksTheSystemStore)
{
    ZPROXY_PEER_OR_SKIP();
    TestPki pki;
    ASSERT_TRUE(pki.Build());
    KemPeerProcess peer;
    ASSERT_TRUE(peer.Start(peerProgram, {"--cert", pki.serverCert, "--key", pki.serverKey}));
    Build(peer.port(), true);
    // The failed handshake surfaces as a null socket, because creating a socket includes setting
    // up its control connection.
    EXPECT_EQ(Open(), nullptr);
    pki.Remove();
}

// Opens a socket of the TCP tunnel t started for user and asks it for a connection to the
// loopback target port: the socket in *s, the connection (null when refused at once) in *c.
void ConnectThroughTcpTunnel(KemTransport* t, uint16_t targetPort, TestPeer* user, KemTransportSocket** s,
                             KemTransportConnection** c)
{
    // Failures here are fatal for this function alone, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE before they use *s or *c.
    KemTransportAddress none, remote;
    ASSERT_NE(KemTransportAddressConstructDefault(&none, t), nullptr);
    *s = KemTransportCreateSocket(t, &none);
    KemTransportAddressDestruct(&none);
    ASSERT_NE(*s, nullptr);
    ASSERT_TRUE(KemTransportSocketStart(*s, user->receiver()));
    std::string to = "127.0.0.1:" + std::to_string(targetPort);
    ASSERT_NE(KemTransportAddressConstructFromString(&remote, t, to.data(), (uint32_t)to.size()), nullptr);
    // The status is left unchecked, since a refusal may come at once or later; the caller looks at
    // *c and at the connect result.
    uint32_t status = 0;
    *c = KemTransportSocketCreateConnection(*s, &remote, user, &status);
    KemTransportAddressDestruct(&remote);
}

// The proxy's certificate must name the proxy host (127.0.0.1: an IP subjectAltName) on
// the TLS hop of both tunnels, with a CA list and without one, where the system's store
// decides (here made to trust the test CA, as it trusts any public CA). A certificate the
// same CA issued for another host is refused.
TEST_F(KemCsZivraProxyUdpTest, ProxyCertificateMustNameTheProxyHostOnBothTunnels)
{
    ZPROXY_PEER_OR_SKIP();
    TestPki pki;
    ASSERT_TRUE(pki.Build());
    // Stays in place for the whole test. The cases with a CA list run under it too, so there the
    // list and not the store is what they are meant to exercise.
    TestSystemTrustStore store(pki.caCert);
    // Eight combinations, each with its own peer, strings and tunnel, all on the fixture's one TCP
    // transport.
    for (bool udp : {true, false})
        for (bool authorityList : {true, false})
            for (bool rightHost : {true, false})
            {
                SCOPED_TRACE(std::string(udp ? "UDP" : "TCP") + " tunnel, " +
                             (authorityList ? "authority list, " : "system store, ") +
                             (rightHost ? "right host" : "other host"));
                KemPeerProcess peer;
                // Both certificates go with the same key, so the host name is what separates the
                // accepted case from the refused one.
                ASSERT_TRUE(peer.Start(peerProgram, {"--cert", rightHost ? pki.serverCert : pki.otherHostCert,
                                                     "--key", pki.serverKey}));
                KemString proxy, ca;
                std::string text = "127.0.0.1:" + std::to_string(peer.port());
                KemStringConstructCStr(&proxy, text.c_str(), KemAllocatorGetDefault());
                KemStringConstructCStr(&ca, authorityList ? pki.caCert.c_str() : "", KemAllocatorGetDefault());
                if (udp)
                {
                    // A local tunnel instead of the fixture's, as each round needs a new one. It
                    // must be destructed within the round, before the shared transport and
                    // allocator are torn down.
                    KemCsZivraProxyUdpTransport udpTunnel;
                    ASSERT_NE(KemCsZivraProxyUdpTransportConstruct(&udpTunnel, nullptr, stack.Tcp(), true, false, &ca,
                                                                   &proxy, &timers, alloc.get()),
                              nullptr);
                    KemTransport* t = KemCsZivraProxyUdpTransportGetTransport(&udpTunnel);
                    KemTransportAddress none;
                    ASSERT_NE(KemTransportAddressConstructDefault(&none, t), nullptr);
                    KemTransportSocket* s = KemTransportCreateSocket(t, &none); // opens the control connection
                    KemTransportAddressDestruct(&none);
                    EXPECT_EQ(s != nullptr, rightHost);
                    if (s)
                    {
                        KemTransportSocketStop(s);
                        KemTransportDestroySocket(t, s);
                    }
                    KemCsZivraProxyUdpTransportDestruct(&udpTunnel);
                }
                else
                {
                    // Listening is enough: the system completes the proxy's connect from the
                    // backlog, so the test does not accept it.
                    PlainSocket target;
                    ASSERT_TRUE(target.Listen());
                    KemCsZivraProxyTcpTransport tcpTunnel;
                    ASSERT_NE(KemCsZivraProxyTcpTransportConstruct(&tcpTunnel, nullptr, stack.Tcp(), true, false, &ca,
                                                                   &proxy, alloc.get()),
                              nullptr);
                    KemTransport* t = KemCsZivraProxyTcpTransportGetTransport(&tcpTunnel);
                    TestPeer tcpUser;
                    KemTransportSocket* s = nullptr;
                    KemTransportConnection* c = nullptr;
                    ASSERT_NO_FATAL_FAILURE(ConnectThroughTcpTunnel(t, target.port, &tcpUser, &s, &c));
                    // A refusal can show up in two ways: no connection at all, or a connection
                    // whose later result is 0. The send's own result is ignored because it may
                    // fail in the second case.
                    if (c)
                    {
                        (void)KemTransportConnectionSend(c, "secret", 6);
                        ASSERT_TRUE(tcpUser.WaitFor([&] { return tcpUser.connectResults.count(c) > 0; }));
                        EXPECT_EQ(tcpUser.connectResults[c], rightHost ? 1 : 0);
                        KemTransportSocketDestroyConnection(s, c);
                    }
                    else
                        EXPECT_FALSE(rightHost);
                    KemTransportSocketStop(s);
                    KemTransportDestroySocket(t, s);
                    KemCsZivraProxyTcpTransportDestruct(&tcpTunnel);
                }
                KemStringDestruct(&proxy);
                KemStringDestruct(&ca);
            }
    pki.Remove();
}

// ---- A scripted proxy: answers the peer would not give, and ping timing ---------------------

class KemCsZivraProxyUdpScriptTest : public KemCsZivraProxyUdpTest
{
protected:
    // Opens a socket on a thread while the script accepts its control connection and answers
    // Create Udp with answer (nothing when empty); the test thread executes the timers.
    KemTransportSocket* OpenScripted(PlainSocket* proxy, PlainSocket* side, const std::string& answer,
                                     const char* local = nullptr, std::string* requested = nullptr)
    {
        // Read in the loop below while the opener thread sets it, hence atomic. The socket pointer
        // is read after the join and needs no such care.
        std::atomic<bool> done{false};
        KemTransportSocket* s = nullptr;
        // Creating the socket blocks until the proxy answers, and this thread is the proxy, so the
        // two must run side by side.
        std::thread opener([&] {
            s = Open(local);
            done = true;
        });
        EXPECT_TRUE(proxy->Accept(side));
        uint32_t type = 0, param = 0;
        std::string payload;
        EXPECT_TRUE(ZproxyReadMessage(side, &type, &param, &payload));
        EXPECT_EQ(type, 2004u);
        if (requested)
            *requested = payload;
        // Without an answer, time advances in tenths of the wait. Up to 100 steps cover ten full
        // waits, as an advance made before the opener has begun waiting does not count towards it.
        if (!answer.empty())
            EXPECT_TRUE(side->SendAll(answer));
        else
            // No answer: the wait ends after 15 s of virtual time.
            for (int i = 0; i < 100 && !done; ++i)
                clock.AdvanceAndExecute(&timers, KEM_CS_ZIVRA_PROXY_CREATE_WAIT / 10);
        opener.join();
        return s;
    }
};

TEST_F(KemCsZivraProxyUdpScriptTest, CreateAnswersOtherThanSuccessGiveNoSocket)
{
    PlainSocket proxy;
    ASSERT_TRUE(proxy.Listen());
    Build(proxy.port);
    // The second entry has the same type that yields a socket in the other scripted tests, but
    // carries no address text. The last one stands for a proxy that stays silent.
    const std::string answers[] = {ZproxyMessage(20041, 0), ZproxyMessage(20040, 0), ZproxyMessage(20050, 0), ""};
    for (const std::string& answer : answers)
    {
        PlainSocket side;
        EXPECT_EQ(OpenScripted(&proxy, &side, answer), nullptr);
        // The control connection must be closed after each failure, not kept open without a socket
        // to own it.
        EXPECT_TRUE(side.WaitForEnd());
    }
}

TEST_F(KemCsZivraProxyUdpScriptTest, RequestedPortAndSourceTextCut)
{
    PlainSocket proxy, side;
    ASSERT_TRUE(proxy.Listen());
    Build(proxy.port);
    std::string requested;
    KemTransportSocket* s =
        OpenScripted(&proxy, &side, ZproxyMessage(20040, 0, "198.51.100.7:40000"), "10.0.0.5:5004", &requested);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(requested, "5004");
    // The reported address is the text from the proxy's answer, not the one asked for.
    EXPECT_EQ(LocalText(s), "198.51.100.7:40000");
    ASSERT_TRUE(KemTransportSocketStart(s, user.receiver()));
    uint32_t type, param;
    std::string payload;
    ASSERT_TRUE(ZproxyReadMessage(&side, &type, &param, &payload));
    EXPECT_EQ(type, 2005u);
    // Udp Data whose source text carries a blank and more; then one without a datagram.
    std::string source = "10.0.0.1:5000 x";
    // The param gives the length of the source text and splits the payload there. The first has 15
    // bytes of source and then "DATA"; the second has 13, its whole payload, so no datagram is
    // left; the last has 1, giving source "?" and datagram "!". Sending all in one go also makes
    // the receiver separate messages that arrive together.
    ASSERT_TRUE(side.SendAll(ZproxyMessage(2007, (uint32_t)source.size(), source + "DATA") +
                             ZproxyMessage(2007, 13, "10.0.0.1:5000") + ZproxyMessage(20100, 0) +
                             ZproxyMessage(2007, 1, "?!")));
    // Two out of four messages deliver something: the one without a datagram and the 20100 message
    // must pass without a trace and without ending the socket.
    ASSERT_TRUE(user.WaitFor([&] { return user.received.size() == 2; }));
    EXPECT_EQ(user.received[0].source, "10.0.0.1:5000");
    EXPECT_EQ(user.received[0].bytes, "DATA");
    EXPECT_EQ(user.received[1].bytes, "!");
    // What goes out: Udp Data with the destination text.
    KemTransportConnection* c = To(s, 7000);
    ASSERT_TRUE(KemTransportConnectionSend(c, "out", 3));
    ASSERT_TRUE(ZproxyReadMessage(&side, &type, &param, &payload));
    EXPECT_EQ(type, 2007u);
    EXPECT_EQ(param, 14u);
    EXPECT_EQ(payload, "127.0.0.1:7000out");
    // An unknown message type marks the socket bad.
    ASSERT_TRUE(side.SendAll(ZproxyMessage(4242, 0)));
    // The message is handled on a transport thread, so the state is awaited before the send that
    // must now fail.
    ASSERT_TRUE(Until(s, [](KemCsZivraProxyUdpSocket* k) { return k->state == KemCsZivraProxyUdpClosed; }));
    EXPECT_FALSE(KemTransportConnectionSend(c, "x", 1));
    KemTransportSocketDestroyConnection(s, c);
}

// Checks when an answered ping still counts as too slow. A first answer passes at 499 ms and fails
// at 500. Later ones are judged against the previous round trip: after 300 ms, 350 passes and 450
// does not, and after 20 ms even 130 is too slow, though both are below 500.
TEST_F(KemCsZivraProxyUdpScriptTest, PingRoundTripRules)
{
    struct Case
    {
        KemTime previous; // in-time round trip before, 0 for the first ping
        KemTime roundTrip;
        bool inTime;
    } cases[] = {
        {0, 499, true}, {0, 500, false}, {300, 350, true}, {300, 450, false}, {20, 130, false},
    };
    PlainSocket proxy;
    ASSERT_TRUE(proxy.Listen());
    Build(proxy.port);
    // Case times are in milliseconds and KemTime counts nanoseconds, so 499 becomes 499000000.
    const KemTime ms = 1000000;
    for (const Case& k : cases)
    {
        SCOPED_TRACE(testing::Message() << k.previous << " then " << k.roundTrip);
        PlainSocket side;
        // A new socket for each case, so neither the ping numbers nor an earlier round trip carry
        // over.
        KemTransportSocket* s = OpenScripted(&proxy, &side, ZproxyMessage(20040, 0, "127.0.0.1:40000"));
        ASSERT_NE(s, nullptr);
        uint32_t sequence = 0;
        // Virtual time already used up since the last tick by a delayed answer. After a 300 ms
        // answer the next step is the period less 300 ms, which lands on the tick.
        KemTime sinceTick = 0;
        auto ping = [&](KemTime answerAfter, uint32_t expectState) {
            // Exactly to the next tick.
            clock.AdvanceAndExecute(&timers, KEM_CS_ZIVRA_PROXY_PING_PERIOD - sinceTick);
            uint32_t type, param;
            std::string payload;
            ASSERT_TRUE(ZproxyReadMessage(&side, &type, &param, &payload));
            ASSERT_EQ(type, 20091u);
            EXPECT_EQ(param, ++sequence);
            // Moves the clock before the answer is sent, so the socket measures exactly this round
            // trip, however long the real exchange takes.
            clock.Advance(answerAfter * ms);
            sinceTick = answerAfter * ms;
            ASSERT_TRUE(side.SendAll(ZproxyMessage(20092, param)));
            ASSERT_TRUE(Until(s, [&](KemCsZivraProxyUdpSocket* u) { return u->pingState == expectState; }))
                << Locked(s, [](KemCsZivraProxyUdpSocket* u) { return u->pingState; });
        };
        if (k.previous)
            ping(k.previous, KemCsZivraProxyPingInTime);
        ping(k.roundTrip, k.inTime ? KemCsZivraProxyPingInTime : KemCsZivraProxyPingReplace);
        // The cases share one timer manager; a socket left open would go on pinging during the
        // next case.
        Close(s);
    }
}

// ---- The TCP tunnel over TLS ---------------------------------------------------------------

TEST_F(KemCsZivraProxyUdpTest, TcpTunnelOverTlsReachesTheTarget)
{
    ZPROXY_PEER_OR_SKIP();
    TestPki pki;
    ASSERT_TRUE(pki.Build());
    KemPeerProcess peer;
    ASSERT_TRUE(peer.Start(peerProgram, {"--cert", pki.serverCert, "--key", pki.serverKey}));
    PlainSocket target;
    ASSERT_TRUE(target.Listen());
    KemString proxy, ca;
    std::string text = "127.0.0.1:" + std::to_string(peer.port());
    KemStringConstructCStr(&proxy, text.c_str(), KemAllocatorGetDefault());
    KemStringConstructCStr(&ca, pki.caCert.c_str(), KemAllocatorGetDefault());
    KemCsZivraProxyTcpTransport tcpTunnel;
    ASSERT_NE(KemCsZivraProxyTcpTransportConstruct(&tcpTunnel, nullptr, stack.Tcp(), true, true, &ca, &proxy,
                                                   alloc.get()),
              nullptr);
    KemTransport* t = KemCsZivraProxyTcpTransportGetTransport(&tcpTunnel);
    TestPeer tcpUser;
    KemTransportSocket* s = nullptr;
    KemTransportConnection* c = nullptr;
    ASSERT_NO_FATAL_FAILURE(ConnectThroughTcpTunnel(t, target.port, &tcpUser, &s, &c));
    ASSERT_NE(c, nullptr);
    // Sent before the connect result is known; the bytes have to be held and reach the target once
    // the tunnel is up.
    ASSERT_TRUE(KemTransportConnectionSend(c, "secret", 6));
    PlainSocket accepted;
    ASSERT_TRUE(target.Accept(&accepted));
    std::string got;
    ASSERT_TRUE(accepted.ReadExactly(6, &got));
    EXPECT_EQ(got, "secret");
    ASSERT_TRUE(tcpUser.WaitFor([&] { return tcpUser.connectResults.count(c) > 0; }));
    EXPECT_EQ(tcpUser.connectResults[c], 1);
    ASSERT_TRUE(accepted.SendAll("reply"));
    ASSERT_TRUE(tcpUser.WaitFor([&] { return tcpUser.data[c] == "reply"; }));
    // Taken down by hand, from the connection to the tunnel. These objects belong to the local
    // tunnel, so the fixture's Close and socket list, which work through its own UDP tunnel,
    // cannot be used for them.
    KemTransportSocketDestroyConnection(s, c);
    KemTransportSocketStop(s);
    KemTransportDestroySocket(t, s);
    KemCsZivraProxyTcpTransportDestruct(&tcpTunnel);
    KemStringDestruct(&proxy);
    KemStringDestruct(&ca);
    pki.Remove();
}

} // namespace
