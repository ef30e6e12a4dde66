// The connection manager's stacks through real peers on loopback: squid for the web proxy
// and the reverse proxy (a second CONNECT through the first), socat as a TLS front of squid,
// the conference-proxy test peer with and without TLS, openssl s_server and the manager's
// own listeners as destinations.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "KemCsConnMgrTestSupport.h"
#include "KemCsTlsTestSupport.h"
#include "Transport/testing/KemTransportTestSupport.h"
#include "Os/testing/KemVirtualClock.h"
#include "Cs/transport/KemCsConnMgr.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/KemTestPath.h"

namespace
{

const KemTime kSecond = KEM_TIME_NS_PER_S;

struct Str
{
    KemString s;
    explicit Str(const std::string& text) { KemStringConstructCStr(&s, text.c_str(), KemAllocatorGetDefault()); }
    ~Str() { KemStringDestruct(&s); }
    const KemString* get() const { return &s; }
};

// True once something accepts connections on the port (a peer that has finished starting).
bool WaitListening(uint16_t port)
{
    return KemTestWaitUntil(
        [&] {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(fd);
            return ok;
        },
        kKemTestWaitLimit, std::chrono::milliseconds(10));
}

// squid on 127.0.0.1 with its own configuration, pid, log and cache paths in a temporary
// folder; it lets any client CONNECT to any port.
class TestSquid
{
public:
    bool Start()
    {
        folder_ = std::make_unique<KemTestTempDir>("kemsquid");
        if (!folder_->Ok())
            return false;
        dir_ = folder_->path;
        chmod(dir_.c_str(), 0777); // squid drops its privileges before writing its logs
        port_ = TestFreePort();
        std::ofstream conf(dir_ + "/squid.conf");
        conf << "http_port 127.0.0.1:" << port_ << "\n"
             << "pid_filename " << dir_ << "/squid.pid\n"
             << "cache_log " << dir_ << "/cache.log\n"
             << "access_log none\n"
             << "cache deny all\n"
             << "cache_mem 8 MB\n"
             << "coredump_dir " << dir_ << "\n"
             << "visible_hostname kem-test\n"
             << "pinger_enable off\n"
             << "http_access allow all\n"
             << "shutdown_lifetime 0 seconds\n";
        conf.close();
        return process_.Start({"/usr/sbin/squid", "-N", "-f", dir_ + "/squid.conf"}) && WaitListening(port_);
    }
    ~TestSquid()
    {
        process_.Stop();
        folder_.reset();
    }
    uint16_t port() const { return port_; }

private:
    TestProcess process_;
    std::unique_ptr<KemTestTempDir> folder_;
    std::string dir_;
    uint16_t port_ = 0;
};

// socat terminating TLS in front of another local port.
class TestTlsFront
{
public:
    bool Start(const TestPki& pki, uint16_t target)
    {
        port_ = TestFreePort();
        return process_.Start({"socat",
                               "OPENSSL-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork,cert=" +
                                   pki.serverCert + ",key=" + pki.serverKey + ",verify=0",
                               "TCP:127.0.0.1:" + std::to_string(target)}) &&
               WaitListening(port_);
    }
    uint16_t port() const { return port_; }

private:
    TestProcess process_;
    uint16_t port_ = 0;
};

class KemCsConnMgrStackTest : public ::testing::Test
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
    void SetUp() override
    {
        ASSERT_NE(KemTimerManagerConstruct(&tm, 16, 1, KemAllocatorGetDefault()), nullptr);
        KemTimerManagerSetClock(&tm, clock.clock());
    }
    void TearDown() override
    {
        for (KemCsConnMgrConn* c : held)
            KemCsConnMgrConnRelease(c);
        for (auto* e : {&events, &serverEvents})
            for (KemCsConnMgrConn* c : e->accepted)
                KemCsConnMgrConnRelease(c);
        if (built)
            KemCsConnMgrDestruct(&mgr);
        if (serverBuilt)
            KemCsConnMgrDestruct(&server);
        KemTimerManagerDestruct(&tm);
    }

    // The destination of secure connections: a manager listening on TLS that echoes.
    bool StartSecureEcho()
    {
        const KemCsConnMgrConnCallbacks cb = TestConnEvents::Callbacks();
        serverEvents.onMessage = [](KemCsConnMgrConn* conn, const std::string& m) {
            KemCsConnMgrConnSendMsg(conn, m.data(), (uint32_t)m.size());
        };
        if (!KemCsConnMgrConstruct(&server, &tm, 1, 0, nullptr, -1, true, true, 0, &cb, &TestConnEvents::NewConn,
                                   &serverEvents))
            return false;
        serverBuilt = true;
        KemTransportAddress local;
        if (!KemTransportAddressConstructFromString(&local, KemCsConnMgrGetTlsTransport(&server), "127.0.0.1:0", 11))
            return false;
        Str cert(pki->serverCert), key(pki->serverKey);
        bool ok = KemCsTlsTransportAddressSetTlsInfo(&local, cert.get(), key.get(), nullptr, nullptr, false, false) &&
                  KemCsConnMgrAddListener(&server, &local, -1);
        KemTransportAddressDestruct(&local);
        KemCsConnMgrStart(&server);
        KemTransportAddress bound;
        if (!ok || !KemCsConnMgrGetListenerAddress(&server, 0, &bound))
            return false;
        secureEchoPort = KemCsTlsTransportAddressGetData(&bound)->lowerAddress.socketAddress.port;
        KemTransportAddressDestruct(&bound);
        return true;
    }

    bool Build(const KemCsProxyInfo* info, bool framed = true)
    {
        const KemCsConnMgrConnCallbacks cb = TestConnEvents::Callbacks();
        built = KemCsConnMgrConstruct(&mgr, &tm, 1, 0, info, -1, true, framed, 0, &cb, &TestConnEvents::NewConn,
                                      &events) != nullptr;
        if (built)
            KemCsConnMgrStart(&mgr);
        return built;
    }

    // Opens a connection to address and waits for the outcome; true when it opened.
    KemCsConnMgrConn* Open(bool secure, const std::string& address, const std::string* caList = nullptr)
    {
        KemCsConnMgrConn* c = KemCsConnMgrNewConn(&mgr, secure, &events);
        if (!c)
            return nullptr;
        held.push_back(c);
        Str a(address);
        std::unique_ptr<Str> ca(caList ? new Str(*caList) : nullptr);
        bool established = false;
        bool ok = secure ? KemCsConnMgrEstablishConnSecure(&mgr, c, a.get(), 30 * kSecond, 0,
                                                           ca ? ca->get() : nullptr, nullptr, nullptr, nullptr,
                                                           nullptr, nullptr, nullptr, true, true, &established)
                         : KemCsConnMgrEstablishConn(&mgr, c, a.get(), 30 * kSecond, 0, &established);
        EXPECT_TRUE(ok);
        if (!ok)
            return nullptr;
        if (!established)
        {
            EXPECT_TRUE(events.WaitFor([&] { return events.established[c] + events.closed[c] > 0; }));
        }
        return c;
    }
    bool IsOpen(KemCsConnMgrConn* c) { return events.EstablishedCount(c) == 1 && events.ClosedCount(c) == 0; }
    // Messages through the connection come back in order.
    void ExpectEcho(KemCsConnMgrConn* c)
    {
        const std::vector<std::string> sent = {"first", std::string(70000, 'm'), "third"};
        for (const std::string& m : sent)
            ASSERT_TRUE(KemCsConnMgrConnSendMsg(c, m.data(), (uint32_t)m.size()));
        ASSERT_TRUE(events.WaitFor([&] { return events.messages[c].size() == sent.size(); }));
        EXPECT_EQ(events.Messages(c), sent);
    }

    static TestPki* pki;
    KemVirtualClock clock;
    KemTimerManager tm;
    KemCsConnMgr mgr;
    KemCsConnMgr server;
    bool built = false;
    bool serverBuilt = false;
    TestConnEvents events;
    TestConnEvents serverEvents;
    std::vector<KemCsConnMgrConn*> held;
    uint16_t secureEchoPort = 0;
};
TestPki* KemCsConnMgrStackTest::pki = nullptr;

std::string Loopback(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

TEST_F(KemCsConnMgrStackTest, SecureThroughSquidToOpensslServer)
{
    TestSquid squid;
    ASSERT_TRUE(squid.Start());
    TestProcess sServer;
    ASSERT_TRUE(sServer.Start({"openssl", "s_server", "-accept", "127.0.0.1:0", "-tls1_2", "-cert", pki->serverCert,
                               "-key", pki->serverKey, "-rev"}));
    uint16_t port = sServer.AcceptPort();
    ASSERT_NE(port, 0);

    Str proxyHost("127.0.0.1"), credentials("user:not-logged");
    KemCsProxyInfo info;
    KemCsProxyInfoConstruct(&info);
    info.webProxy.address = proxyHost.get();
    info.webProxy.port = squid.port();
    info.webProxy.authInfo = credentials.get();
    ASSERT_TRUE(Build(&info, false)); // s_server speaks lines, not frames
    EXPECT_TRUE(mgr.webProxyConstructed);
    std::string ca = pki->caCert;
    KemCsConnMgrConn* c = Open(true, Loopback(port), &ca);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(IsOpen(c));
    ASSERT_TRUE(KemCsConnMgrConnSendMsg(c, "hello proxy\n", 12));
    ASSERT_TRUE(events.WaitFor([&] {
        std::string all;
        for (auto& m : events.messages[c])
            all += m;
        return all.find("yxorp olleh") != std::string::npos;
    }));
}

struct StackCase
{
    const char* name;
    bool web;
    bool reverse;
    bool reverseTls;
    bool zivra;
    bool zivraTls;
};

TEST_F(KemCsConnMgrStackTest, EveryStackCarriesPlainAndSecureMessages)
{
    TestSquid squid;
    ASSERT_TRUE(squid.Start());
    TestTlsFront squidTls;
    ASSERT_TRUE(squidTls.Start(*pki, squid.port()));
    const char* peerProgram = KEM_ZPROXY_PEER;
    KemPeerProcess zproxy, zproxyTls;
    ASSERT_TRUE(zproxy.Start(peerProgram));
    ASSERT_TRUE(zproxyTls.Start(peerProgram, {"--cert", pki->serverCert, "--key", pki->serverKey}));
    TestFramedServer plainEcho;
    ASSERT_TRUE(plainEcho.Start());
    ASSERT_TRUE(StartSecureEcho());

    const StackCase cases[] = {
        {"direct", false, false, false, false, false},
        {"web proxy", true, false, false, false, false},
        {"reverse proxy", false, true, false, false, false},
        {"web proxy, reverse proxy", true, true, false, false, false},
        {"reverse proxy over TLS", false, true, true, false, false},
        {"web proxy, reverse proxy over TLS", true, true, true, false, false},
        {"ZivraProxy", false, false, false, true, false},
        {"web proxy, ZivraProxy", true, false, false, true, false},
        {"ZivraProxy over TLS", false, false, false, true, true},
        {"web proxy, ZivraProxy over TLS", true, false, false, true, true},
        {"ZivraProxy and reverse proxy: no reverse hop", false, true, false, true, false},
    };
    Str host("127.0.0.1"), ca(pki->caCert);
    for (const StackCase& k : cases)
    {
        SCOPED_TRACE(k.name);
        KemCsProxyInfo info;
        KemCsProxyInfoConstruct(&info);
        if (k.web)
        {
            info.webProxy.address = host.get();
            info.webProxy.port = squid.port();
        }
        if (k.reverse)
        {
            info.reverseProxy.address = host.get();
            info.reverseProxy.port = k.reverseTls ? squidTls.port() : squid.port();
            info.reverseProxy.useTls = k.reverseTls;
            info.reverseProxy.caList = ca.get();
        }
        if (k.zivra)
        {
            info.zivraProxy.address = host.get();
            info.zivraProxy.port = k.zivraTls ? zproxyTls.port() : zproxy.port();
            info.zivraProxy.useTls = k.zivraTls;
            info.zivraProxy.caList = ca.get();
        }
        ASSERT_TRUE(Build(&info));
        EXPECT_EQ(mgr.webProxyConstructed, k.web);
        EXPECT_EQ(mgr.reverseProxyConstructed, k.reverse && !k.zivra);
        EXPECT_EQ(mgr.zivraProxyConstructed, k.zivra);

        KemCsConnMgrConn* plain = Open(false, plainEcho.address());
        ASSERT_NE(plain, nullptr);
        ASSERT_TRUE(IsOpen(plain));
        ExpectEcho(plain);

        std::string caText = pki->caCert;
        KemCsConnMgrConn* secure = Open(true, Loopback(secureEchoPort), &caText);
        ASSERT_NE(secure, nullptr);
        ASSERT_TRUE(IsOpen(secure));
        ExpectEcho(secure);

        for (KemCsConnMgrConn* c : held)
        {
            events.Forget(c); // the next case's connections may get the same addresses
            KemCsConnMgrConnRelease(c);
        }
        held.clear();
        KemCsConnMgrDestruct(&mgr);
        built = false;
    }
}

TEST_F(KemCsConnMgrStackTest, TlsHopToTheWebProxyTrustsOnlyTheSystemStore)
{
    // The web proxy's TLS hop has no authority list of its own: a proxy certificate from the
    // test authority is refused, and nothing reaches the proxy's destination.
    TestSquid squid;
    ASSERT_TRUE(squid.Start());
    TestTlsFront squidTls;
    ASSERT_TRUE(squidTls.Start(*pki, squid.port()));
    TestFramedServer plainEcho;
    ASSERT_TRUE(plainEcho.Start());
    Str host("127.0.0.1");
    KemCsProxyInfo info;
    KemCsProxyInfoConstruct(&info);
    info.webProxy.address = host.get();
    info.webProxy.port = squidTls.port();
    info.webProxy.useTls = true;
    ASSERT_TRUE(Build(&info));
    KemCsConnMgrConn* c = Open(false, plainEcho.address());
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(IsOpen(c));
    EXPECT_EQ(plainEcho.Accepted(), 0);
}

TEST_F(KemCsConnMgrStackTest, SecureConnectionThroughTheProxyAbortsOnItsTimeOut)
{
    // squid accepts the CONNECT to a full-backlog listener and the handshake never ends.
    TestSquid squid;
    ASSERT_TRUE(squid.Start());
    TestBlackHole hole;
    ASSERT_TRUE(hole.Start());
    Str host("127.0.0.1");
    KemCsProxyInfo info;
    KemCsProxyInfoConstruct(&info);
    info.webProxy.address = host.get();
    info.webProxy.port = squid.port();
    ASSERT_TRUE(Build(&info));
    KemCsConnMgrConn* c = KemCsConnMgrNewConn(&mgr, true, &events);
    held.push_back(c);
    Str a(hole.address()), ca(pki->caCert);
    bool established = true;
    ASSERT_TRUE(KemCsConnMgrEstablishConnSecure(&mgr, c, a.get(), 10 * kSecond, 0, ca.get(), nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, false, true, &established));
    EXPECT_FALSE(established);
    clock.AdvanceAndExecute(&tm, 10 * kSecond - 1);
    EXPECT_EQ(events.ClosedCount(c), 0);
    clock.AdvanceAndExecute(&tm, 1);
    EXPECT_EQ(events.ClosedCount(c), 1);
    EXPECT_EQ(events.EstablishedCount(c), 0);
}

} // namespace
