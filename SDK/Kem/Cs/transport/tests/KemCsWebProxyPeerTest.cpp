// The web-proxy transport through real proxies (squid with basic_ncsa_auth, tinyproxy with
// BasicAuth) to an echo server behind them; every peer runs on a free loopback port with
// its configuration in a temporary directory.
#include <gtest/gtest.h>

#include <pwd.h>
#include <string>

#include "KemCsTlsTestSupport.h"
#include "KemCsWebProxyTestSupport.h"
#include "Transport/testing/KemTransportTestPeer.h"
#include "Os/testing/KemTestAllocator.h"
#include "Cs/transport/KemCsTlsTransport.h"
#include "Cs/transport/KemCsWebProxy.h"
#include "Cs/transport/KemCsWebProxyTransport.h"
#include "Transport/KemSocketTimerLoop.h"
#include "Transport/KemTcpTransport.h"

namespace
{

using wptest::Child;
using wptest::TempDir;

bool Executable(const char* path)
{
    return access(path, X_OK) == 0;
}

// The unprivileged user a proxy started as root drops to.
std::string UnprivilegedUser()
{
    for (const char* name : {"proxy", "nobody"})
        if (getpwnam(name))
            return name;
    return std::string();
}

class KemCsWebProxyPeerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(KemCsWebProxyInitialize()); }
    static void TearDownTestSuite() { KemCsWebProxyUninitialize(); }

    void SetUp() override
    {
        if (!Executable("/usr/bin/socat"))
            GTEST_SKIP() << "socat is not installed";
        echoPort_ = TestFreePort();
        ASSERT_TRUE(echo_.Start({"/usr/bin/socat", "TCP-LISTEN:" + std::to_string(echoPort_) +
                                                       ",bind=127.0.0.1,reuseaddr,fork",
                                 "EXEC:/bin/cat"},
                                dir_.File("echo.out")));
        ASSERT_TRUE(wptest::WaitListening(echoPort_, echo_)) << "echo server did not start";
        ASSERT_NE(KemSocketTimerLoopConstructAndStart(&loop_, "Test Socket/Timer loop", 0, KemAllocatorGetDefault()),
                  nullptr);
        ASSERT_NE(KemTcpTransportConstruct(&tcp_, KemSocketTimerLoopGetSocketEngine(&loop_), alloc_.get()), nullptr);
        loopUp_ = true;
    }
    void TearDown() override
    {
        if (loopUp_)
        {
            KemTcpTransportDestruct(&tcp_);
            KemSocketTimerLoopDestruct(&loop_);
        }
        proxy_.Stop();
        echo_.Stop();
        EXPECT_EQ(alloc_.LiveBlocks(), 0u);
    }

    // Builds a web-proxy transport toward 127.0.0.1:proxyPort with authInfo (a TLS hop
    // when caList is given: an empty one means the system's trust store), connects to
    // the echo server through it and echoes a message. Returns the connect result (1
    // success, 0 failure) and the scheme the connection ended with.
    int Tunnel(uint16_t proxyPort, const char* authInfo, uint32_t* scheme, const std::string* caList = nullptr)
    {
        KemString address, auth, ca;
        std::string proxy = "127.0.0.1:" + std::to_string(proxyPort);
        KemStringConstructCStr(&address, proxy.c_str(), alloc_.get());
        KemStringConstructCStr(&auth, authInfo, alloc_.get());
        KemStringConstructCStr(&ca, caList ? caList->c_str() : "", alloc_.get());
        KemCsWebProxyTransport wp;
        bool built = KemCsWebProxyTransportConstruct(&wp, nullptr, KemTcpTransportGetTransport(&tcp_), caList != nullptr,
                                                     false, caList ? &ca : nullptr, &address, &auth,
                                                     alloc_.get()) != nullptr;
        KemStringDestruct(&address);
        KemStringDestruct(&auth);
        KemStringDestruct(&ca);
        EXPECT_TRUE(built);
        if (!built)
            return -1;
        std::string destination = "127.0.0.1:" + std::to_string(echoPort_);
        int result = RunThrough(KemCsWebProxyTransportGetTransport(&wp), destination, "early ", "through the proxy",
                                "early through the proxy", nullptr, scheme);
        KemCsWebProxyTransportDestruct(&wp);
        return result;
    }

    // Connects through t to destination (trusting caFile when t is TLS), sends first
    // before the connection is up and second after it, and expects the echo.
    int RunThrough(KemTransport* t, const std::string& destination, const std::string& first,
                   const std::string& second, const std::string& echo, const std::string* caFile, uint32_t* scheme)
    {
        TestPeer user;
        KemTransportAddress none, to;
        KemTransportAddressConstructDefault(&none, t);
        if (caFile)
        {
            KemString ca;
            KemStringConstructCStr(&ca, caFile->c_str(), alloc_.get());
            EXPECT_TRUE(KemCsTlsTransportAddressSetTlsInfo(&none, nullptr, nullptr, nullptr, &ca, false, true));
            KemStringDestruct(&ca);
        }
        KemTransportSocket* s = KemTransportCreateSocket(t, &none);
        KemTransportAddressDestruct(&none);
        EXPECT_NE(s, nullptr);
        int result = -1;
        if (s && KemTransportSocketStart(s, user.receiver()))
        {
            KemTransportAddressConstructFromString(&to, t, destination.c_str(), (uint32_t)destination.size());
            if (caFile)
                KemCsTlsTransportAddressEnableHostNameVerification(&to);
            uint32_t status = 0;
            KemTransportConnection* c = KemTransportSocketCreateConnection(s, &to, &user, &status);
            KemTransportAddressDestruct(&to);
            EXPECT_NE(c, nullptr);
            if (c)
            {
                // A proxy that refuses at once may end the attempt before this send: it can
                // only fail then; a connection that comes up must have taken it.
                const bool firstTaken = KemTransportConnectionSend(c, first.data(), (uint32_t)first.size());
                EXPECT_TRUE(user.WaitFor([&] { return user.connectResults.count(c) > 0; }));
                {
                    std::lock_guard<std::mutex> g(user.cv.mutex());
                    result = user.connectResults.count(c) ? user.connectResults[c] : -1;
                }
                if (result == 1)
                {
                    EXPECT_TRUE(firstTaken);
                }
                if (scheme)
                    *scheme = KemCsWebProxyTransportConnectionGetScheme(c);
                if (result == 1)
                {
                    EXPECT_TRUE(KemTransportConnectionSend(c, second.data(), (uint32_t)second.size()));
                    EXPECT_TRUE(user.WaitFor([&] { return user.data[c] == echo; })) << user.DataOf(c);
                }
                KemTransportSocketDestroyConnection(s, c);
            }
            KemTransportSocketStop(s);
        }
        if (s)
            KemTransportDestroySocket(t, s);
        return result;
    }

    // Starts squid with Basic authentication of alice; returns its port (0 on failure).
    uint16_t StartSquid()
    {
        std::string user = getuid() == 0 ? UnprivilegedUser() : std::string();
        if (getuid() == 0 && user.empty())
            return 0;
        if (system(("/usr/bin/htpasswd -bc '" + dir_.File("passwd") + "' alice 's3cret:x' >/dev/null 2>&1").c_str()))
            return 0;
        chmod(dir_.File("passwd").c_str(), 0644);
        uint16_t port = TestFreePort();
        std::string conf = "http_port 127.0.0.1:" + std::to_string(port) + "\n" + "pid_filename " +
                           dir_.File("squid.pid") + "\n" + "cache_log " + dir_.File("cache.log") + "\n" +
                           "access_log none\ncache deny all\nnetdb_filename none\n" + "coredump_dir " + dir_.path() +
                           "\n" + (user.empty() ? "" : "cache_effective_user " + user + "\n") +
                           "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + dir_.File("passwd") + "\n" +
                           "auth_param basic realm kem\nacl authed proxy_auth REQUIRED\n"
                           "http_access allow authed\nhttp_access deny all\nshutdown_lifetime 0 seconds\n";
        if (!dir_.Write("squid.conf", conf) ||
            !proxy_.Start({"/usr/sbin/squid", "-N", "-f", dir_.File("squid.conf")}, dir_.File("squid.out")) ||
            !wptest::WaitListening(port, proxy_))
            return 0;
        return port;
    }

    // Starts tinyproxy with Basic authentication of bob; returns its port (0 on failure).
    uint16_t StartTinyproxy()
    {
        std::string user = getuid() == 0 ? UnprivilegedUser() : std::string();
        if (getuid() == 0 && user.empty())
            return 0;
        uint16_t port = TestFreePort();
        std::string conf = "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 60\n" +
                           (user.empty() ? "" : "User " + user + "\n") + "BasicAuth bob pa55word\nLogLevel Info\n";
        if (!dir_.Write("tinyproxy.conf", conf) ||
            !proxy_.Start({"/usr/bin/tinyproxy", "-d", "-c", dir_.File("tinyproxy.conf")}, dir_.File("tinyproxy.out")) ||
            !wptest::WaitListening(port, proxy_))
            return 0;
        return port;
    }

    TempDir dir_;
    Child echo_, proxy_;
    uint16_t echoPort_ = 0;
    KemTestAllocator alloc_;
    KemSocketTimerLoop loop_;
    KemTcpTransport tcp_;
    bool loopUp_ = false;
};

bool SquidInstalled()
{
    return Executable("/usr/sbin/squid") && Executable("/usr/lib/squid/basic_ncsa_auth") &&
           Executable("/usr/bin/htpasswd");
}

TEST_F(KemCsWebProxyPeerTest, SquidWithBasicAuthentication)
{
    if (!SquidInstalled())
        GTEST_SKIP() << "squid, basic_ncsa_auth or htpasswd is not installed";
    uint16_t port = StartSquid();
    ASSERT_NE(port, 0) << "squid did not start; see its log";
    // No scheme first: 407, reconnect with Basic, 200, the echo comes back.
    uint32_t scheme = 0;
    EXPECT_EQ(Tunnel(port, "alice:s3cret:x", &scheme), 1);
    EXPECT_EQ(scheme, (uint32_t)KemCsWebProxySchemeBasic);
    // A wrong password: squid asks for Basic again, which ends the attempt.
    EXPECT_EQ(Tunnel(port, "alice:wrong", &scheme), 0);
}

TEST_F(KemCsWebProxyPeerTest, TinyproxyWithBasicAuthentication)
{
    if (!Executable("/usr/bin/tinyproxy"))
        GTEST_SKIP() << "tinyproxy is not installed";
    uint16_t port = StartTinyproxy();
    ASSERT_NE(port, 0) << "tinyproxy did not start; see its log";
    uint32_t scheme = 0;
    EXPECT_EQ(Tunnel(port, "bob:pa55word", &scheme), 1);
    EXPECT_EQ(scheme, (uint32_t)KemCsWebProxySchemeBasic);
    EXPECT_EQ(Tunnel(port, "bob:nope", &scheme), 0);
}

// The stack the client uses: TLS to the server over the web-proxy tunnel over TCP, through
// squid to openssl s_server.
TEST_F(KemCsWebProxyPeerTest, TlsServerThroughSquid)
{
    if (!SquidInstalled())
        GTEST_SKIP() << "squid, basic_ncsa_auth or htpasswd is not installed";
    TestPki pki;
    ASSERT_TRUE(pki.Build());
    TestProcess server;
    ASSERT_TRUE(server.Start({"openssl", "s_server", "-accept", "127.0.0.1:0", "-tls1_2", "-cert", pki.serverCert,
                              "-key", pki.serverKey, "-naccept", "1", "-rev"}));
    uint16_t serverPort = server.AcceptPort();
    ASSERT_NE(serverPort, 0);
    uint16_t port = StartSquid();
    ASSERT_NE(port, 0) << "squid did not start; see its log";

    KemString address, auth;
    KemStringConstructCStr(&address, ("127.0.0.1:" + std::to_string(port)).c_str(), alloc_.get());
    KemStringConstructCStr(&auth, "alice:s3cret:x", alloc_.get());
    KemCsWebProxyTransport wp;
    ASSERT_NE(KemCsWebProxyTransportConstruct(&wp, nullptr, KemTcpTransportGetTransport(&tcp_), false, false, nullptr,
                                              &address, &auth, alloc_.get()),
              nullptr);
    KemStringDestruct(&address);
    KemStringDestruct(&auth);
    KemCsTlsTransport tls;
    ASSERT_NE(KemCsTlsTransportConstruct(&tls, nullptr, KemCsWebProxyTransportGetTransport(&wp), nullptr, alloc_.get()),
              nullptr);
    EXPECT_EQ(RunThrough(KemCsTlsTransportGetTransport(&tls), "127.0.0.1:" + std::to_string(serverPort), "",
                         "hello tls\n", "slt olleh\n", &pki.caCert, nullptr),
              1);
    KemCsTlsTransportDestruct(&tls);
    KemCsWebProxyTransportDestruct(&wp);
    pki.Remove();
}

// A TLS hop to the proxy (a TLS front of tinyproxy): verified against the given
// authority list; without one the system's trust store refuses the test certificate.
TEST_F(KemCsWebProxyPeerTest, TlsHopToTheProxy)
{
    if (!Executable("/usr/bin/tinyproxy"))
        GTEST_SKIP() << "tinyproxy is not installed";
    TestPki pki;
    ASSERT_TRUE(pki.Build());
    uint16_t port = StartTinyproxy();
    ASSERT_NE(port, 0) << "tinyproxy did not start; see its log";
    uint16_t front = TestFreePort();
    Child tlsFront;
    ASSERT_TRUE(tlsFront.Start({"/usr/bin/socat",
                                "OPENSSL-LISTEN:" + std::to_string(front) + ",bind=127.0.0.1,reuseaddr,fork,cert=" +
                                    pki.serverCert + ",key=" + pki.serverKey + ",verify=0",
                                "TCP:127.0.0.1:" + std::to_string(port)},
                               dir_.File("front.out")));
    ASSERT_TRUE(wptest::WaitListening(front, tlsFront));
    uint32_t scheme = 0;
    EXPECT_EQ(Tunnel(front, "bob:pa55word", &scheme, &pki.caCert), 1);
    EXPECT_EQ(scheme, (uint32_t)KemCsWebProxySchemeBasic);
    const std::string systemStore;
    EXPECT_EQ(Tunnel(front, "bob:pa55word", &scheme, &systemStore), 0);
    tlsFront.Stop();
    pki.Remove();
}

} // namespace
