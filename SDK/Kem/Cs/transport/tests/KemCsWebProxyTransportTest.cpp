#include <gtest/gtest.h>

#include <atomic>

#include <cstring>
#include <string>

#include "KemCsWebProxyTestSupport.h"
#include "Transport/testing/KemTransportTestPeer.h"
#include "Transport/testing/KemTransportTestSupport.h"
#include "Os/testing/KemTestAllocator.h"
#include "Transport/KemBase64.h"
#include "Cs/transport/KemCsWebProxy.h"
#include "Cs/transport/KemCsWebProxyTransport.h"
#include "Transport/KemSocketTimerLoop.h"
#include "Transport/KemTcpTransport.h"
#include "Os/testing/KemTestWait.h"

using wptest::ScriptedProxy;

namespace
{

std::string B64(const std::string& bytes)
{
    std::string out(KemBase64EncodedSize((uint32_t)bytes.size()), 0);
    KemBase64Encode(bytes.data(), (uint32_t)bytes.size(), &out[0]);
    out.resize(out.size() - 1);
    return out;
}

std::string Unb64(const std::string& text)
{
    std::string out(KemBase64DecodedMaxSize((uint32_t)text.size()) + 1, 0);
    uint32_t n = 0;
    if (!KemBase64Decode(text.c_str(), &out[0], &n))
        return std::string();
    out.resize(n);
    return out;
}

// The value of a header line of a request ("" when absent).
std::string HeaderValue(const std::string& request, const std::string& name)
{
    size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return std::string();
    at += name.size() + 4;
    return request.substr(at, request.find("\r\n", at) - at);
}

std::string FromHex(const char* hex)
{
    std::string out;
    for (const char* p = hex; p[0] && p[1]; p += 2)
    {
        unsigned v;
        sscanf(p, "%2x", &v);
        out += (char)v;
    }
    return out;
}

class KemCsWebProxyTransportTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(KemCsWebProxyInitialize()); }
    static void TearDownTestSuite() { KemCsWebProxyUninitialize(); }

    void SetUp() override
    {
        ASSERT_NE(KemSocketTimerLoopConstructAndStart(&loop, "Test Socket/Timer loop", 0, KemAllocatorGetDefault()),
                  nullptr);
        ASSERT_NE(KemTcpTransportConstruct(&tcp, KemSocketTimerLoopGetSocketEngine(&loop), alloc.get()), nullptr);
    }
    void TearDown() override
    {
        if (socket_)
            KemTransportDestroySocket(KemCsWebProxyTransportGetTransport(&wp), socket_);
        if (constructed_)
            KemCsWebProxyTransportDestruct(&wp);
        KemTcpTransportDestruct(&tcp);
        KemSocketTimerLoopDestruct(&loop);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
    }

    // The web-proxy transport toward proxy, with credentials when given, and a started
    // client socket.
    void Build(const std::string& proxy, const char* authInfo)
    {
        KemString address, auth;
        KemStringConstructCStr(&address, proxy.c_str(), alloc.get());
        KemStringConstructCStr(&auth, authInfo ? authInfo : "", alloc.get());
        ASSERT_NE(KemCsWebProxyTransportConstruct(&wp, nullptr, KemTcpTransportGetTransport(&tcp), false, false,
                                                  nullptr, &address, authInfo ? &auth : nullptr, alloc.get()),
                  nullptr);
        constructed_ = true;
        KemStringDestruct(&address);
        KemStringDestruct(&auth);
        KemTransportAddress none;
        ASSERT_NE(KemTransportAddressConstructDefault(&none, T()), nullptr);
        socket_ = KemTransportCreateSocket(T(), &none);
        KemTransportAddressDestruct(&none);
        ASSERT_NE(socket_, nullptr);
        ASSERT_TRUE(KemTransportSocketStart(socket_, user.receiver()));
    }
    KemTransport* T() { return KemCsWebProxyTransportGetTransport(&wp); }

    // Opens a tunnel toward destination; returns the connection (its result is awaited).
    KemTransportConnection* Open(const char* destination, int* result)
    {
        KemTransportAddress to;
        EXPECT_NE(KemTransportAddressConstructFromString(&to, T(), destination, (uint32_t)strlen(destination)),
                  nullptr);
        uint32_t status = 0;
        KemTransportConnection* c = KemTransportSocketCreateConnection(socket_, &to, &user, &status);
        KemTransportAddressDestruct(&to);
        if (!c)
        {
            *result = -1;
            return nullptr;
        }
        EXPECT_EQ(status, (uint32_t)KemTransportConnectionConnecting);
        EXPECT_TRUE(user.WaitFor([&] { return user.connectResults.count(c) > 0; }));
        std::lock_guard<std::mutex> g(user.cv.mutex());
        *result = user.connectResults[c];
        return c;
    }
    void Close(KemTransportConnection* c)
    {
        if (!c)
            return;
        KemTransportSocketDestroyConnection(socket_, c);
        user.ForgetConnection(c);
    }

    KemTestAllocator alloc;
    KemSocketTimerLoop loop;
    KemTcpTransport tcp;
    KemCsWebProxyTransport wp;
    bool constructed_ = false;
    KemTransportSocket* socket_ = nullptr;
    TestPeer user;
};

// Basic: a 407 on the first request, a reconnect with the credentials, tunnel bytes that
// arrive with the 200, messages queued before it, and the scheme remembered for the next
// connection.
TEST_F(KemCsWebProxyTransportTest, BasicRoundTripWithReconnect)
{
    std::string first, second, third, queued;
    KemTestEvent userQueued; // the proxy answers only once the test has looked and queued
    ScriptedProxy proxy({
        [&](int fd) {
            first = ScriptedProxy::ReadHeader(fd);
            userQueued.Wait();
            ScriptedProxy::Write(fd, "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                     "proxy-authenticate: Basic realm=\"x\"\r\nContent-Length: 4\r\n\r\nnope");
            ScriptedProxy::Drain(fd);
        },
        [&](int fd) {
            second = ScriptedProxy::ReadHeader(fd);
            ScriptedProxy::Write(fd, "HTTP/1.1 200 Connection established\r\n\r\nEARLY");
            queued = ScriptedProxy::ReadExactly(fd, 6);
            ScriptedProxy::Echo(fd);
        },
        [&](int fd) {
            third = ScriptedProxy::ReadHeader(fd);
            ScriptedProxy::Write(fd, "HTTP/1.0 200 OK\r\n\r\n");
            ScriptedProxy::Drain(fd);
        },
    });
    Build(proxy.address(), "corp\\alice:pa:ss");

    KemTransportAddress to;
    ASSERT_NE(KemTransportAddressConstructFromString(&to, T(), "server.example:443", 18), nullptr);
    uint32_t status = 0;
    KemTransportConnection* c = KemTransportSocketCreateConnection(socket_, &to, &user, &status);
    KemTransportAddressDestruct(&to);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(KemTransportConnectionGetStatus(c), (uint32_t)KemTransportConnectionConnecting);
    ASSERT_TRUE(KemTransportConnectionSend(c, "queued", 6)); // before the tunnel is up
    userQueued.Set();
    ASSERT_TRUE(user.WaitFor([&] { return user.connectResults.count(c) > 0; }));
    EXPECT_EQ(user.connectResults[c], 1);
    ASSERT_TRUE(user.WaitFor([&] { return user.data[c] == "EARLY"; }));
    ASSERT_TRUE(KemTransportConnectionSend(c, "ping", 4));
    ASSERT_TRUE(user.WaitFor([&] { return user.data[c] == "EARLYping"; }));
    EXPECT_EQ(KemTransportConnectionGetStatus(c), (uint32_t)KemTransportConnectionConnected);
    EXPECT_EQ(KemCsWebProxyTransportConnectionGetScheme(c), (uint32_t)KemCsWebProxySchemeBasic);
    char text[64];
    EXPECT_GT(KemTransportConnectionGetRemoteAddressAsStr(c, text, sizeof text), 0u);
    EXPECT_EQ(std::string(text), proxy.address());

    EXPECT_EQ(first.rfind("CONNECT server.example:443 HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n", 0), 0u);
    EXPECT_EQ(HeaderValue(first, "Proxy-Authorization"), "");
    EXPECT_EQ(HeaderValue(second, "Proxy-Authorization"), "Basic " + B64("corp\\alice:pa:ss"));
    EXPECT_EQ(queued, "queued");

    // The next connection authenticates at once.
    int result = -1;
    KemTransportConnection* again = Open("other.example:5222", &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(HeaderValue(third, "Proxy-Authorization"), "Basic " + B64("corp\\alice:pa:ss"));
    EXPECT_EQ(proxy.accepted(), 3u);
    Close(again);
    Close(c);
}

// NTLM: 407 naming NTLM, reconnect with the negotiate message, the challenge answered on
// the same connection after the 407's body (which looks like an answer itself).
TEST_F(KemCsWebProxyTransportTest, NtlmHandshake)
{
    std::string negotiate, authenticate;
    // The published example's challenge: no extended session security.
    const std::string challenge = FromHex("4e544c4d53535000020000000c000c003800000033820"
                                          "2e20123456789abcdef0000000000000000000000000000000006007017"
                                          "0000000f530065007200760065007200");
    ScriptedProxy proxy({
        [&](int fd) {
            ScriptedProxy::ReadHeader(fd);
            ScriptedProxy::Write(fd, "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Negotiate\r\n"
                                     "Proxy-Authenticate: NTLM\r\nConnection: close\r\n\r\n");
        },
        [&](int fd) {
            negotiate = ScriptedProxy::ReadHeader(fd);
            const std::string body = "HTTP/1.1 200 fake\r\n\r\n";
            ScriptedProxy::Write(fd, "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM " + B64(challenge) +
                                         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
            authenticate = ScriptedProxy::ReadHeader(fd);
            ScriptedProxy::Write(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
            ScriptedProxy::Echo(fd);
        },
    });
    Build(proxy.address(), "Domain\\User:Password");
    if (!wp.ntlmAllowed)
        GTEST_SKIP() << "NTLM is not available (FIPS mode or no legacy provider)";
    int result = -1;
    KemTransportConnection* c = Open("127.0.0.1:9", &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(HeaderValue(negotiate, "Proxy-Authorization"), "NTLM TlRMTVNTUAABAAAAB4IIAAAAAAAgAAAAAAAAACAAAAA=");
    std::string value = HeaderValue(authenticate, "Proxy-Authorization");
    ASSERT_EQ(value.rfind("NTLM ", 0), 0u);
    std::string message = Unb64(value.substr(5));
    ASSERT_EQ(message.size(), 132u);
    EXPECT_EQ(message.substr(64, 24), FromHex("98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13"));
    EXPECT_EQ(message.substr(88, 24), FromHex("67c43011f30298a2ad35ece64f16331c44bdbed927841f94"));
    EXPECT_EQ(message.substr(124, 8), std::string("U\0s\0e\0r\0", 8));
    EXPECT_EQ(KemCsWebProxyTransportConnectionGetScheme(c), (uint32_t)KemCsWebProxySchemeNtlm);
    ASSERT_TRUE(KemTransportConnectionSend(c, "abc", 3));
    ASSERT_TRUE(user.WaitFor([&] { return user.data[c] == "abc"; }));
    Close(c);
}

// Answers that must fail the connection (and the one that must not).
TEST_F(KemCsWebProxyTransportTest, AnswersJudgedByStatusCode)
{
    const struct
    {
        const char* name;
        std::string answer;
        bool closeAfter;
        int expected;
        uint32_t refusal; // the status the connection reports as the proxy's refusal
    } cases[] = {
        {"forbidden", "HTTP/1.1 403 Forbidden\r\n\r\n", false, 0, 403},
        {"200 only in the reason", "HTTP/1.1 407 no 200 here\r\nProxy-Authenticate: Digest x\r\n\r\n", false, 0,
         407},
        {"four-digit code", "HTTP/1.1 2000 OK\r\n\r\n", false, 0, 0},
        {"no status code", "HTTP/1.1 OK 200\r\n\r\n", false, 0, 0},
        {"garbage before the answer", "xxHTTHTTP/1.0 200 Yes\r\n\r\n", false, 1, 0},
        {"any reason text", "HTTP/1.1 200 Whatever you like\r\nVia: x\r\n\r\n", false, 1, 0},
        {"closed before answering", "", true, 0, 0},
        {"endless header", "HTTP/1.1 200 OK\r\n" + std::string(70000, 'a'), false, 0, 0},
        {"same scheme again", "HTTP/1.1 407 x\r\nPROXY-AUTHENTICATE: basic\r\n\r\n", false, 0, 407},
    };
    std::vector<ScriptedProxy::Handler> handlers;
    for (const auto& k : cases)
        handlers.push_back([&k](int fd) {
            ScriptedProxy::ReadHeader(fd);
            if (!k.closeAfter)
            {
                ScriptedProxy::Write(fd, k.answer);
                ScriptedProxy::Drain(fd);
            }
        });
    ScriptedProxy proxy(handlers);
    Build(proxy.address(), nullptr);
    // Without credentials only Negotiate could be used: Basic offers are not usable.
    EXPECT_FALSE(wp.basicAllowed);
    for (const auto& k : cases)
    {
        // Basic "again": make the connection's scheme Basic by remembering it.
        wp.rememberedScheme.store(k.name == std::string("same scheme again") ? KemCsWebProxySchemeBasic : 0);
        wp.basicAllowed = k.name == std::string("same scheme again");
        KemString info;
        KemStringConstructCStr(&info, "u:p", alloc.get());
        wp.authInfoPtr = wp.basicAllowed ? &info : nullptr;
        int result = -1;
        KemTransportConnection* c = Open("127.0.0.1:9", &result);
        EXPECT_EQ(result, k.expected) << k.name;
        EXPECT_EQ(KemCsWebProxyTransportConnectionGetRefusal(c), k.refusal) << k.name;
        Close(c);
        wp.authInfoPtr = nullptr;
        KemStringDestruct(&info);
    }
}

TEST_F(KemCsWebProxyTransportTest, UnusableOffersFail)
{
    ScriptedProxy proxy({
        [](int fd) {
            ScriptedProxy::ReadHeader(fd);
            ScriptedProxy::Write(fd, "HTTP/1.1 407 x\r\nProxy-Authenticate: Basic realm=r\r\n"
                                     "Proxy-Authenticate: NTLM\r\n\r\n");
            ScriptedProxy::Drain(fd);
        },
    });
    Build(proxy.address(), nullptr);
    int result = -1;
    KemTransportConnection* c = Open("127.0.0.1:9", &result);
    EXPECT_EQ(result, 0);
    Close(c);
}

TEST_F(KemCsWebProxyTransportTest, AuthInfoForms)
{
    const struct
    {
        const char* text;
        const char* domain;
        const char* user;
        const char* password;
    } cases[] = {
        {"u:p", "", "u", "p"},
        {"d\\u:p", "d", "u", "p"},
        {"u:p\\q:r", "", "u", "p\\q:r"},
        {"d\\u:", "d", "u", ""},
    };
    KemString address;
    KemStringConstructCStr(&address, "127.0.0.1:3128", alloc.get());
    for (const auto& k : cases)
    {
        KemString auth;
        KemStringConstructCStr(&auth, k.text, alloc.get());
        KemCsWebProxyTransport t;
        ASSERT_NE(KemCsWebProxyTransportConstruct(&t, nullptr, KemTcpTransportGetTransport(&tcp), false, false,
                                                  nullptr, &address, &auth, alloc.get()),
                  nullptr)
            << k.text;
        EXPECT_STREQ(KemStringGetCStr(&t.domain), k.domain);
        EXPECT_STREQ(KemStringGetCStr(&t.user), k.user);
        EXPECT_STREQ(KemStringGetCStr(&t.password), k.password);
        EXPECT_TRUE(t.basicAllowed);
        EXPECT_FALSE(t.negotiateAllowed);
        EXPECT_STREQ(KemTransportGetName(KemCsWebProxyTransportGetTransport(&t)), "WebProxy");
        KemCsWebProxyTransportDestruct(&t);
        KemStringDestruct(&auth);
    }
    KemString bad;
    KemStringConstructCStr(&bad, "no-colon", alloc.get());
    KemCsWebProxyTransport t;
    EXPECT_EQ(KemCsWebProxyTransportConstruct(&t, nullptr, KemTcpTransportGetTransport(&tcp), false, false, nullptr,
                                              &address, &bad, alloc.get()),
              nullptr);
    KemStringDestruct(&bad);
    KemStringDestruct(&address);
}

TEST_F(KemCsWebProxyTransportTest, ConstructionFailuresReleaseEverything)
{
    KemString address, auth, name;
    KemStringConstructCStr(&address, "127.0.0.1:3128", alloc.get());
    KemStringConstructCStr(&auth, "d\\u:p", alloc.get());
    KemStringConstructCStr(&name, "TCP", alloc.get());
    KemTestAllocator other;
    for (uint64_t n = 1;; ++n)
    {
        other.FailAt(n);
        KemCsWebProxyTransport t;
        bool built = KemCsWebProxyTransportConstruct(&t, &name, KemTcpTransportGetTransport(&tcp), false, false,
                                                     nullptr, &address, &auth, other.get()) != nullptr;
        if (built)
        {
            EXPECT_STREQ(KemTransportGetName(KemCsWebProxyTransportGetTransport(&t)), "TCP");
            KemCsWebProxyTransportDestruct(&t);
        }
        EXPECT_EQ(other.LiveBlocks(), 0u) << n;
        if (built)
            break;
        ASSERT_LT(n, 50u);
    }
    KemStringDestruct(&address);
    KemStringDestruct(&auth);
    KemStringDestruct(&name);
}

// A connection destroyed while the proxy keeps it waiting gives no callback afterwards.
TEST_F(KemCsWebProxyTransportTest, DestroyWhileWaitingForTheAnswer)
{
    KemTestCondition cv; // its lock guards what follows
    bool asked = false;
    ScriptedProxy proxy({
        [&](int fd) {
            ScriptedProxy::ReadHeader(fd);
            {
                std::lock_guard<std::mutex> g(cv.mutex());
                asked = true;
            }
            cv.Notify();
            ScriptedProxy::Drain(fd);
        },
    });
    Build(proxy.address(), nullptr);
    KemTransportAddress to;
    ASSERT_NE(KemTransportAddressConstructFromString(&to, T(), "127.0.0.1:9", 11), nullptr);
    uint32_t status = 0;
    KemTransportConnection* c = KemTransportSocketCreateConnection(socket_, &to, &user, &status);
    KemTransportAddressDestruct(&to);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(KemTransportConnectionSend(c, "q", 1));
    {
        std::unique_lock<std::mutex> g(cv.mutex());
        ASSERT_TRUE(cv.WaitLocked(g, [&] { return asked; }));
    }
    {
        std::lock_guard<std::mutex> g(user.cv.mutex());
        user.destroyed.push_back(c);
    }
    Close(c);
    std::lock_guard<std::mutex> g(user.cv.mutex());
    EXPECT_EQ(user.callbacksAfterDestroy, 0);
    EXPECT_EQ(user.connectResults.count(c), 0u);
}

// Destroying the connection from inside its ConnectComplete and ProcessData callbacks.
TEST_F(KemCsWebProxyTransportTest, DestroyInsideCallbacks)
{
    ScriptedProxy proxy({
        [](int fd) {
            ScriptedProxy::ReadHeader(fd);
            ScriptedProxy::Write(fd, "HTTP/1.1 200 OK\r\n\r\ntunnel bytes");
            ScriptedProxy::Drain(fd);
        },
    });
    Build(proxy.address(), nullptr);
    // The test ends once the destroy returned: its tear-down destroys the socket, which must
    // not overlap a connection's destruction on the loop thread.
    std::atomic<bool> destroyReturned{false};
    user.onData = [&](KemTransportConnection* c, const uint8_t*, uint32_t) {
        {
            std::lock_guard<std::mutex> g(user.cv.mutex());
            user.destroyed.push_back(c);
        }
        KemTransportSocketDestroyConnection(socket_, c);
        destroyReturned = true;
    };
    KemTransportAddress to;
    ASSERT_NE(KemTransportAddressConstructFromString(&to, T(), "127.0.0.1:9", 11), nullptr);
    uint32_t status = 0;
    KemTransportConnection* c = KemTransportSocketCreateConnection(socket_, &to, &user, &status);
    KemTransportAddressDestruct(&to);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(KemTestWaitUntil([&] { return destroyReturned.load(); }));
    std::lock_guard<std::mutex> g(user.cv.mutex());
    EXPECT_EQ(user.callbacksAfterDestroy, 0);
}

} // namespace
