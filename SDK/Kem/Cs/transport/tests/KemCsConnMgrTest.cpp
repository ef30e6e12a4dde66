#include <gtest/gtest.h>

#include <string>

#include "KemCsConnMgrTestSupport.h"
#include "KemCsTlsTestSupport.h"
#include "Transport/testing/KemTransportTestSupport.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemVirtualClock.h"
#include "Cs/transport/KemCsConnMgr.h"

namespace
{

struct Str
{
    KemString s;
    explicit Str(const std::string& text) { KemStringConstructCStr(&s, text.c_str(), KemAllocatorGetDefault()); }
    ~Str() { KemStringDestruct(&s); }
    const KemString* operator&() const { return &s; }
};

const KemTime kSecond = KEM_TIME_NS_PER_S;

class KemCsConnMgrTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(KemCsConnMgrInitialize());
        TestLogToConsoleIfAsked();
    }
    static void TearDownTestSuite() { KemCsConnMgrUninitialize(); }

    void SetUp() override
    {
        ASSERT_NE(KemTimerManagerConstruct(&tm, 16, 1, KemAllocatorGetDefault()), nullptr);
        KemTimerManagerSetClock(&tm, clock.clock());
    }
    void TearDown() override
    {
        for (KemCsConnMgrConn* c : held)
            KemCsConnMgrConnRelease(c);
        for (KemCsConnMgrConn* c : events.accepted)
            KemCsConnMgrConnRelease(c);
        if (built)
            KemCsConnMgrDestruct(&mgr);
        if (serverBuilt)
            KemCsConnMgrDestruct(&server);
        KemTimerManagerDestruct(&tm);
    }

    bool Build(bool tls, bool framed = true, const KemCsProxyInfo* info = nullptr)
    {
        const KemCsConnMgrConnCallbacks cb = TestConnEvents::Callbacks();
        built = KemCsConnMgrConstruct(&mgr, &tm, 2, 0, info, -1, tls, framed, 0, &cb, &TestConnEvents::NewConn,
                                      &events) != nullptr;
        if (built)
            KemCsConnMgrStart(&mgr);
        return built;
    }
    KemCsConnMgrConn* New(bool secure = false)
    {
        KemCsConnMgrConn* c = KemCsConnMgrNewConn(&mgr, secure, &events);
        if (c)
            held.push_back(c);
        return c;
    }
    bool Establish(KemCsConnMgrConn* c, const std::string& address, KemTime abortTime = 0, KemTime autoClose = 0)
    {
        Str a(address);
        bool established = false;
        bool ok = KemCsConnMgrEstablishConn(&mgr, c, &a, abortTime, autoClose, &established);
        return ok && (established || events.WaitFor([&] { return events.established[c] || events.closed[c]; })) &&
               events.EstablishedCount(c) + (established ? 1 : 0) > 0;
    }
    void Advance(KemTime delta) { clock.AdvanceAndExecute(&tm, delta); }
    int ClosedCount(KemCsConnMgrConn* c) { return events.ClosedCount(c); }

    KemVirtualClock clock;
    KemTimerManager tm;
    KemCsConnMgr mgr;
    KemCsConnMgr server;
    bool built = false;
    bool serverBuilt = false;
    TestConnEvents events;
    std::vector<KemCsConnMgrConn*> held;
};

TEST_F(KemCsConnMgrTest, ConstructRefusesMissingArguments)
{
    KemCsConnMgrConnCallbacks good = TestConnEvents::Callbacks();
    KemCsConnMgrConnCallbacks noMessage = good;
    noMessage.message = nullptr;
    struct Case
    {
        KemTimerManager* timers;
        uint32_t engines;
        KemTime autoClose;
        const KemCsConnMgrConnCallbacks* callbacks;
        KemCsConnMgrNewConnFunc newConn;
    } cases[] = {
        {nullptr, 1, 0, &good, &TestConnEvents::NewConn}, {&tm, 0, 0, &good, &TestConnEvents::NewConn},
        {&tm, 1, -1, &good, &TestConnEvents::NewConn},    {&tm, 1, 0, &noMessage, &TestConnEvents::NewConn},
        {&tm, 1, 0, nullptr, &TestConnEvents::NewConn},   {&tm, 1, 0, &good, nullptr},
    };
    for (const Case& k : cases)
        EXPECT_EQ(KemCsConnMgrConstruct(&mgr, k.timers, k.engines, 0, nullptr, -1, false, true, k.autoClose,
                                        k.callbacks, k.newConn, &events),
                  nullptr);
}

TEST_F(KemCsConnMgrTest, NewConnOnlyWhileStarted)
{
    const KemCsConnMgrConnCallbacks cb = TestConnEvents::Callbacks();
    ASSERT_NE(KemCsConnMgrConstruct(&mgr, &tm, 1, 0, nullptr, 300, false, true, 0, &cb, &TestConnEvents::NewConn,
                                    &events),
              nullptr);
    built = true;
    EXPECT_EQ(mgr.precedence, -1);
    KemCsConnMgrStop(&mgr); // never started: only logged
    EXPECT_EQ(KemCsConnMgrNewConn(&mgr, false, nullptr), nullptr);
    KemCsConnMgrStart(&mgr);
    KemCsConnMgrConn* c = New();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->id, 0u);
    // Without TLS built, and for a plain connection, a secure establishment is refused.
    Str a("127.0.0.1:1");
    bool established = true;
    EXPECT_FALSE(KemCsConnMgrEstablishConnSecure(&mgr, c, &a, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, false, true, &established));
    EXPECT_FALSE(established);
    // Idle connections send nothing.
    EXPECT_FALSE(KemCsConnMgrConnSendMsg(c, "x", 1));
    KemCsConnMgrStop(&mgr);
    EXPECT_EQ(KemCsConnMgrConnGetState(c), (uint32_t)KemCsConnMgrConnDeleted);
    EXPECT_FALSE(KemCsConnMgrDeleteConn(&mgr, c));
    EXPECT_EQ(KemCsConnMgrNewConn(&mgr, false, nullptr), nullptr);
}

TEST_F(KemCsConnMgrTest, FramedMessagesBothWaysInOrder)
{
    TestFramedServer peer;
    ASSERT_TRUE(peer.Start());
    ASSERT_TRUE(Build(false));
    KemCsConnMgrConn* c = New();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(Establish(c, peer.address(), 20 * kSecond));
    // The abort timer is gone once open.
    EXPECT_EQ(c->abortTimer, nullptr);

    std::string big(200000, 'b');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = (char)('a' + i % 23);
    const std::vector<std::string> sent = {"one", "two", big, "last"};
    for (const std::string& m : sent)
        ASSERT_TRUE(KemCsConnMgrConnSendMsg(c, m.data(), (uint32_t)m.size()));
    ASSERT_TRUE(events.WaitFor([&] { return events.messages[c].size() == sent.size(); }));
    EXPECT_EQ(events.Messages(c), sent);
    EXPECT_EQ(peer.Received(), sent);

    KemString local;
    ASSERT_TRUE(KemCsConnMgrConnGetLocalAddressStr(c, &local));
    EXPECT_EQ(std::string(KemStringGetCStr(&local)).rfind("127.0.0.1:", 0), 0u);
    KemStringDestruct(&local);

    EXPECT_TRUE(KemCsConnMgrDeleteConn(&mgr, c));
    EXPECT_FALSE(KemCsConnMgrConnSendMsg(c, "x", 1));
    ASSERT_TRUE(peer.WaitFor([&] { return peer.closedLocked() == 1; }));
    EXPECT_EQ(ClosedCount(c), 0); // deletion calls no callback
}

TEST_F(KemCsConnMgrTest, AbortTimerClosesAConnectionThatNeverConnects)
{
    TestBlackHole hole;
    ASSERT_TRUE(hole.Start());
    ASSERT_TRUE(Build(false));
    KemCsConnMgrConn* c = New();
    Str a(hole.address());
    bool established = true;
    ASSERT_TRUE(KemCsConnMgrEstablishConn(&mgr, c, &a, 5 * kSecond, 0, &established));
    EXPECT_FALSE(established);
    EXPECT_EQ(KemCsConnMgrConnGetState(c), (uint32_t)KemCsConnMgrConnConnecting);
    // Sending while connecting is passed on to the transport.
    EXPECT_TRUE(KemCsConnMgrConnSendMsg(c, "queued", 6));
    Advance(5 * kSecond - 1);
    EXPECT_EQ(ClosedCount(c), 0);
    Advance(1);
    EXPECT_EQ(ClosedCount(c), 1);
    EXPECT_EQ(KemCsConnMgrConnGetState(c), (uint32_t)KemCsConnMgrConnClosedState);
    EXPECT_TRUE(KemCsConnMgrDeleteConn(&mgr, c));
    EXPECT_FALSE(KemCsConnMgrDeleteConn(&mgr, c));
}

TEST_F(KemCsConnMgrTest, ZeroTimesStartNoTimerAndAutoCloseEndsAnOpenConnection)
{
    TestFramedServer peer;
    ASSERT_TRUE(peer.Start());
    ASSERT_TRUE(Build(false));
    KemCsConnMgrConn* forever = New();
    ASSERT_TRUE(Establish(forever, peer.address(), 0, 0));
    EXPECT_EQ(forever->abortTimer, nullptr);
    EXPECT_EQ(forever->autoCloseTimer, nullptr);

    KemCsConnMgrConn* c = New();
    ASSERT_TRUE(Establish(c, peer.address(), 0, 10 * kSecond));
    Advance(10 * kSecond);
    EXPECT_EQ(ClosedCount(c), 1);
    EXPECT_EQ(ClosedCount(forever), 0);
    ASSERT_TRUE(peer.WaitFor([&] { return peer.closedLocked() == 1; }));
}

TEST_F(KemCsConnMgrTest, PeerCloseReportsClosedAndDeleteFromTheCallbackReturns)
{
    TestFramedServer peer;
    ASSERT_TRUE(peer.Start());
    std::atomic<int> deletedInside{0};
    events.onClosed = [&](KemCsConnMgrConn* conn) { deletedInside += KemCsConnMgrDeleteConn(&mgr, conn) ? 1 : 0; };
    ASSERT_TRUE(Build(false));
    KemCsConnMgrConn* c = New();
    ASSERT_TRUE(Establish(c, peer.address()));
    peer.Kill();
    ASSERT_TRUE(events.WaitFor([&] { return events.closed[c] == 1; }));
    ASSERT_TRUE(KemTestWaitUntil([&] { return deletedInside.load() == 1; }));
    EXPECT_EQ(KemCsConnMgrConnGetState(c), (uint32_t)KemCsConnMgrConnDeleted);
}

TEST_F(KemCsConnMgrTest, CorruptStreamClosesTheConnection)
{
    TestFramedServer peer;
    peer.rawReplies = true;
    ASSERT_TRUE(peer.Start());
    ASSERT_TRUE(Build(false));
    KemCsConnMgrConn* c = New();
    ASSERT_TRUE(Establish(c, peer.address()));
    ASSERT_TRUE(KemCsConnMgrConnSendMsg(c, "not a frame at all", 18));
    ASSERT_TRUE(events.WaitFor([&] { return events.closed[c] == 1; }));
    EXPECT_TRUE(events.Messages(c).empty());
}

TEST_F(KemCsConnMgrTest, CreateWalksAllocationFailures)
{
    KemCsConnMgrConnCallbacks cb = TestConnEvents::Callbacks();
    KemTestAllocator alloc;
    for (uint64_t n = 1;; ++n)
    {
        alloc.FailAt(n);
        KemCsConnMgrConn* c = KemCsConnMgrConnCreate(7, &tm, false, true, nullptr, nullptr, &cb, alloc.get());
        alloc.FailAt(0);
        if (c)
        {
            KemCsConnMgrConnDelete(c);
            EXPECT_TRUE(KemCsConnMgrConnRelease(c));
            break;
        }
        ASSERT_EQ(alloc.LiveBlocks(), 0u) << n;
        ASSERT_LT(n, 50u);
    }
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
    EXPECT_EQ(alloc.BadFrees(), 0u);
}

// A second manager listens and echoes; connections it accepts close after its auto-close time.
class KemCsConnMgrListenerTest : public KemCsConnMgrTest
{
protected:
    // With otherHostListener a second TLS listener presents the certificate the trusted CA
    // issued for another host (otherHostAddress).
    bool BuildServer(bool tls, KemTime autoClose, const TestPki* pki, bool otherHostListener = false)
    {
        const KemCsConnMgrConnCallbacks cb = TestConnEvents::Callbacks();
        serverEvents.onMessage = [](KemCsConnMgrConn* conn, const std::string& m) {
            KemCsConnMgrConnSendMsg(conn, m.data(), (uint32_t)m.size());
        };
        if (!KemCsConnMgrConstruct(&server, &tm, 1, 0, nullptr, -1, tls, true, autoClose, &cb,
                                   &TestConnEvents::NewConn, &serverEvents))
            return false;
        serverBuilt = true;
        KemTransport* t = tls ? KemCsConnMgrGetTlsTransport(&server) : KemCsConnMgrGetTopTransport(&server);
        auto listen = [&](const std::string* certificate) {
            KemTransportAddress local;
            if (!KemTransportAddressConstructFromString(&local, t, "127.0.0.1:0", 11))
                return false;
            bool ok = true;
            if (certificate)
            {
                Str cert(*certificate), key(pki->serverKey);
                ok = KemCsTlsTransportAddressSetTlsInfo(&local, &cert, &key, nullptr, nullptr, false, false);
            }
            ok = ok && KemCsConnMgrAddListener(&server, &local, -1);
            KemTransportAddressDestruct(&local);
            return ok;
        };
        bool ok = listen(tls ? &pki->serverCert : nullptr) && (!otherHostListener || listen(&pki->otherHostCert));
        KemCsConnMgrStart(&server);
        return ok && ListenerAddress(tls, 0, &serverAddress) &&
               (!otherHostListener || ListenerAddress(tls, 1, &otherHostAddress));
    }
    bool ListenerAddress(bool tls, uint32_t index, std::string* text)
    {
        KemTransportAddress bound;
        if (!KemCsConnMgrGetListenerAddress(&server, index, &bound))
            return false;
        uint16_t port = tls ? KemCsTlsTransportAddressGetData(&bound)->lowerAddress.socketAddress.port
                            : bound.socketAddress.port;
        *text = "127.0.0.1:" + std::to_string(port);
        KemTransportAddressDestruct(&bound);
        return true;
    }
    void TearDown() override
    {
        for (KemCsConnMgrConn* c : serverEvents.accepted)
            KemCsConnMgrConnRelease(c);
        serverEvents.accepted.clear();
        KemCsConnMgrTest::TearDown();
    }
    TestConnEvents serverEvents;
    std::string serverAddress, otherHostAddress;
};

TEST_F(KemCsConnMgrListenerTest, AcceptedConnectionsCarryMessagesAndAutoClose)
{
    ASSERT_TRUE(BuildServer(false, 3 * kSecond, nullptr));
    ASSERT_TRUE(Build(false));
    KemCsConnMgrConn* c = New();
    ASSERT_TRUE(Establish(c, serverAddress));
    ASSERT_TRUE(KemCsConnMgrConnSendMsg(c, "ping", 4));
    ASSERT_TRUE(events.WaitFor([&] { return events.messages[c].size() == 1; }));
    EXPECT_EQ(events.Messages(c), std::vector<std::string>{"ping"});
    ASSERT_TRUE(serverEvents.WaitFor([&] { return serverEvents.accepted.size() == 1; }));
    KemCsConnMgrConn* accepted = serverEvents.AcceptedAt(0);
    EXPECT_FALSE(accepted->secure);
    Advance(3 * kSecond);
    EXPECT_EQ(serverEvents.ClosedCount(accepted), 1);
    ASSERT_TRUE(events.WaitFor([&] { return events.closed[c] == 1; }));
}

// ---- Secure connections ------------------------------------------------------------------------

class KemCsConnMgrTlsTest : public KemCsConnMgrListenerTest
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(KemCsConnMgrInitialize());
        TestLogToConsoleIfAsked();
        pki = new TestPki;
        ASSERT_TRUE(pki->Build());
    }
    static void TearDownTestSuite()
    {
        pki->Remove();
        delete pki;
        pki = nullptr;
        KemCsConnMgrUninitialize();
    }
    static TestPki* pki;
};
TestPki* KemCsConnMgrTlsTest::pki = nullptr;

TEST_F(KemCsConnMgrTlsTest, SecureConnectionCarriesFramedMessages)
{
    ASSERT_TRUE(BuildServer(true, 0, pki));
    ASSERT_TRUE(Build(true));
    KemCsConnMgrConn* c = New(true);
    Str a(serverAddress), ca(pki->caCert);
    bool established = true;
    ASSERT_TRUE(KemCsConnMgrEstablishConnSecure(&mgr, c, &a, 20 * kSecond, 0, &ca, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, true, true, &established));
    EXPECT_FALSE(established);
    ASSERT_TRUE(events.WaitFor([&] { return events.established[c] == 1 || events.closed[c] == 1; }));
    ASSERT_EQ(events.EstablishedCount(c), 1);
    const std::vector<std::string> sent = {"secure one", std::string(50000, 's'), "secure three"};
    for (const std::string& m : sent)
        ASSERT_TRUE(KemCsConnMgrConnSendMsg(c, m.data(), (uint32_t)m.size()));
    ASSERT_TRUE(events.WaitFor([&] { return events.messages[c].size() == sent.size(); }));
    EXPECT_EQ(events.Messages(c), sent);
    ASSERT_TRUE(serverEvents.WaitFor([&] { return serverEvents.accepted.size() == 1; }));
    EXPECT_TRUE(serverEvents.AcceptedAt(0)->secure);
    long verify = -1;
    X509* peerCert = KemCsConnMgrConnGetPeerCertificate(c, &verify);
    ASSERT_NE(peerCert, nullptr);
    EXPECT_EQ(verify, 0);
    X509_free(peerCert);
}

TEST_F(KemCsConnMgrTlsTest, ServerOutsideTheTrustedAuthoritiesIsRefusedUnlessTakenOnTrust)
{
    // Without an authority list the system's store decides, which does not know the test CA.
    // A caller that switched verification off still gets an encrypted link to that server
    // (the echo comes back through TLS), and the session's result says it did not verify.
    ASSERT_TRUE(BuildServer(true, 0, pki));
    ASSERT_TRUE(Build(true));
    for (bool verifyServer : {true, false})
    {
        SCOPED_TRACE(verifyServer ? "verify" : "no verify");
        KemCsConnMgrConn* c = New(true);
        Str a(serverAddress);
        bool established = true;
        ASSERT_TRUE(KemCsConnMgrEstablishConnSecure(&mgr, c, &a, 20 * kSecond, 0, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr, nullptr, false, verifyServer,
                                                    &established));
        // A refused handshake may already have closed the connection, and then the send fails.
        const bool sent = KemCsConnMgrConnSendMsg(c, "secret", 6);
        if (!verifyServer)
        {
            ASSERT_TRUE(sent);
        }
        ASSERT_TRUE(events.WaitFor([&] { return events.established[c] == 1 || events.closed[c] == 1; }));
        EXPECT_EQ(events.EstablishedCount(c), verifyServer ? 0 : 1);
        EXPECT_EQ(events.ClosedCount(c), verifyServer ? 1 : 0);
        if (!verifyServer)
        {
            ASSERT_TRUE(events.WaitFor([&] { return events.messages[c].size() == 1; })); // echoed
            long verify = 0;
            X509* peerCert = KemCsConnMgrConnGetPeerCertificate(c, &verify);
            ASSERT_NE(peerCert, nullptr);
            EXPECT_NE(verify, 0);
            X509_free(peerCert);
        }
    }
}

// A chain the client trusts is not enough: the certificate must name the host dialled
// (127.0.0.1, an IP literal, so only an IP subjectAltName counts). Checked with the
// authority list and without one, where the system's store decides (here made to trust the
// test CA, as it trusts any public CA).
TEST_F(KemCsConnMgrTlsTest, ServerCertificateMustNameTheHostDialled)
{
    ASSERT_TRUE(BuildServer(true, 0, pki, true));
    ASSERT_TRUE(Build(true));
    struct Case
    {
        const char* what;
        bool authorityList;
        bool rightHost;
    } cases[] = {{"authority list, right host", true, true},
                 {"authority list, other host", true, false},
                 {"system store, right host", false, true},
                 {"system store, other host", false, false}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        TestSystemTrustStore store(pki->caCert);
        KemCsConnMgrConn* c = New(true);
        Str a(k.rightHost ? serverAddress : otherHostAddress), ca(pki->caCert);
        bool established = true;
        ASSERT_TRUE(KemCsConnMgrEstablishConnSecure(&mgr, c, &a, 20 * kSecond, 0, k.authorityList ? &ca : nullptr,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false, true,
                                                    &established));
        // Against the other host the refused handshake may already have closed the
        // connection, and the send is refused with it; either way nothing may arrive.
        const bool sent = KemCsConnMgrConnSendMsg(c, "secret", 6);
        if (k.rightHost)
        {
            ASSERT_TRUE(sent);
        }
        ASSERT_TRUE(events.WaitFor([&] { return events.established[c] == 1 || events.closed[c] == 1; }));
        EXPECT_EQ(events.EstablishedCount(c), k.rightHost ? 1 : 0);
        EXPECT_EQ(events.ClosedCount(c), k.rightHost ? 0 : 1);
        if (k.rightHost)
        {
            ASSERT_TRUE(events.WaitFor([&] { return events.messages[c].size() == 1; })); // echoed
        }
    }
    // Only the two connections to the right host carried the message to the server.
    size_t delivered = 0;
    serverEvents.WaitFor([&] {
        for (const auto& m : serverEvents.messages)
            delivered += m.second.size();
        return true;
    });
    EXPECT_EQ(delivered, 2u);
}

TEST_F(KemCsConnMgrTlsTest, SecureConnectionAbortsAgainstABlackHole)
{
    TestBlackHole hole;
    ASSERT_TRUE(hole.Start());
    ASSERT_TRUE(Build(true));
    KemCsConnMgrConn* c = New(true);
    Str a(hole.address()), ca(pki->caCert);
    bool established = true;
    ASSERT_TRUE(KemCsConnMgrEstablishConnSecure(&mgr, c, &a, 8 * kSecond, 0, &ca, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, false, true, &established));
    EXPECT_TRUE(KemCsConnMgrConnSendMsg(c, "waits", 5));
    Advance(8 * kSecond - 1);
    EXPECT_EQ(ClosedCount(c), 0);
    Advance(1);
    EXPECT_EQ(ClosedCount(c), 1);
    EXPECT_EQ(events.EstablishedCount(c), 0);
}

} // namespace
