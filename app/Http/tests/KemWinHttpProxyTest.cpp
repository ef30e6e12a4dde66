// The HTTP stack through real web proxies on loopback: squid with Basic (basic_ncsa_auth) or
// NTLM (ntlm_fake_auth) and tinyproxy with BasicAuth, in front of the scripted Python server,
// plain and over a CONNECT tunnel; curl makes the same requests for comparison.
#include <gtest/gtest.h>

#include <pwd.h>
#include <string>
#include <thread>
#include <vector>

#include "Cs/transport/KemCsWebProxy.h"
#include "KemHttpTestSupport.h"
#include "Os/testing/KemTestAllocator.h"
#include "app/Http/KemWinHttpStack.h"

namespace
{

using wptest::Child;
using wptest::TempDir;

bool Executable(const char* path)
{
    return access(path, X_OK) == 0;
}

std::string UnprivilegedUser()
{
    for (const char* name : {"proxy", "nobody"})
        if (getpwnam(name))
            return name;
    return std::string();
}

std::string Text(const KemString* s)
{
    return std::string(KemStringGetCStr(s), KemStringGetLength(s));
}

struct CurlResult
{
    int status = -1;
    int connectStatus = -1; // the proxy's answer to CONNECT (0 without a tunnel)
    std::string body;
};

class KemWinHttpProxyTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(KemCsWebProxyInitialize()); }
    static void TearDownTestSuite() { KemCsWebProxyUninitialize(); }

    void SetUp() override
    {
        stack_ = KemWinHttpStackConstruct(KemAllocatorGetDefault());
        ASSERT_NE(stack_, nullptr);
        KemWinHttpStackSetTimeouts(stack_, 10000, 10000, 10000);
        KemWinHttpSetDefaultAuthScheme(KemWinHttpAuthSchemeBasic);
    }
    void TearDown() override
    {
        KemWinHttpStackDestroy(stack_);
        proxy_.Stop();
    }

    // Starts squid with the given authentication lines; its port, or 0.
    uint16_t StartSquid(const std::string& auth)
    {
        std::string user = getuid() == 0 ? UnprivilegedUser() : std::string();
        if (getuid() == 0 && user.empty())
            return 0;
        uint16_t port = TestFreePort();
        std::string conf = "http_port 127.0.0.1:" + std::to_string(port) + "\npid_filename " + dir_.File("squid.pid") +
                           "\ncache_log " + dir_.File("cache.log") +
                           "\naccess_log none\ncache deny all\nnetdb_filename none\ncoredump_dir " + dir_.path() +
                           "\n" + (user.empty() ? "" : "cache_effective_user " + user + "\n") + auth +
                           "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n"
                           "shutdown_lifetime 0 seconds\n";
        if (!dir_.Write("squid.conf", conf) ||
            !proxy_.Start({"/usr/sbin/squid", "-N", "-f", dir_.File("squid.conf")}, dir_.File("squid.out")) ||
            !wptest::WaitListening(port, proxy_))
            return 0;
        return port;
    }
    uint16_t StartSquidBasic()
    {
        if (system(("/usr/bin/htpasswd -bc '" + dir_.File("passwd") + "' alice 'pr0xy' >/dev/null 2>&1").c_str()))
            return 0;
        chmod(dir_.File("passwd").c_str(), 0644);
        return StartSquid("auth_param basic program /usr/lib/squid/basic_ncsa_auth " + dir_.File("passwd") +
                          "\nauth_param basic realm kem\n");
    }
    uint16_t StartSquidNtlm()
    {
        return StartSquid("auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\nauth_param ntlm children 2\n");
    }
    uint16_t StartTinyproxy()
    {
        std::string user = getuid() == 0 ? UnprivilegedUser() : std::string();
        if (getuid() == 0 && user.empty())
            return 0;
        uint16_t port = TestFreePort();
        std::string conf = "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 60\n" +
                           (user.empty() ? "" : "User " + user + "\n") + "BasicAuth bob pa55word\nLogLevel Info\n";
        if (!dir_.Write("tinyproxy.conf", conf) ||
            !proxy_.Start({"/usr/bin/tinyproxy", "-d", "-c", dir_.File("tinyproxy.conf")},
                          dir_.File("tinyproxy.out")) ||
            !wptest::WaitListening(port, proxy_))
            return 0;
        return port;
    }

    struct Result
    {
        bool ok = false;
        uint32_t status = 0;
        int32_t result = 0;
        std::string body;
    };
    // One send through the proxy at proxyPort with authInfo.
    Result Post(const std::string& url, uint16_t proxyPort, const char* authInfo, bool secure = false)
    {
        KemHttpRequestOptions o;
        EXPECT_TRUE(KemHttpRequestOptionsConstruct(&o, KemAllocatorGetDefault()));
        KemHttpRequestOptionsSet(&o, "WebProxyAddress", "127.0.0.1");
        KemHttpRequestOptionsSet(&o, "WebProxyPort", std::to_string(proxyPort).c_str());
        if (authInfo)
            KemHttpRequestOptionsSet(&o, "WebProxyAuthInfo", authInfo);
        if (secure)
            KemHttpRequestOptionsSet(&o, "Connection", "Secure");
        KemHttpResponse response;
        KemHttpResponseConstruct(&response, KemAllocatorGetDefault());
        KemString u, b;
        KemStringConstructCStr(&u, url.c_str(), alloc_.get());
        KemStringConstructCStr(&b, "<q/>", alloc_.get());
        KemHttpSession* session = KemHttpStackCreateSession(stack_, &u, alloc_.get());
        Result r;
        r.ok = session && KemHttpSessionSendRequest(session, &b, &o, &response);
        r.status = response.httpStatus;
        r.result = response.result;
        r.body = Text(&response.body);
        KemHttpSessionDestroy(session);
        KemStringDestruct(&u);
        KemStringDestruct(&b);
        KemHttpResponseDestruct(&response);
        KemHttpRequestOptionsDestruct(&o);
        return r;
    }

    // The same POST made by curl through the proxy, one connection per request.
    CurlResult Curl(const std::string& url, uint16_t proxyPort, const std::string& proxyUser, bool ntlm,
                    const std::string& caFile = "")
    {
        CurlResult r;
        std::string out = dir_.File("curl.body");
        std::string cmd = "curl --no-keepalive -s -o '" + out +
                          "' -w '%{http_code} %{http_connect}' -x http://127.0.0.1:" + std::to_string(proxyPort) +
                          " --proxy-user '" + proxyUser + "'" + (ntlm ? " --proxy-ntlm" : " --proxy-basic") +
                          (caFile.empty() ? "" : " --cacert '" + caFile + "'") +
                          " -H 'Content-Type: text/xml;charset=UTF-8' --data-binary '<q/>' '" + url + "'";
        FILE* p = popen(cmd.c_str(), "r");
        if (!p)
            return r;
        char code[32] = "";
        size_t n = fread(code, 1, sizeof code - 1, p);
        code[n] = 0;
        pclose(p);
        if (sscanf(code, "%d %d", &r.status, &r.connectStatus) != 2)
            r.status = r.connectStatus = -1;
        FILE* f = fopen(out.c_str(), "rb");
        if (f)
        {
            char buffer[4096];
            while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
                r.body.append(buffer, n);
            fclose(f);
        }
        return r;
    }

    TempDir dir_;
    Child proxy_;
    KemTestAllocator alloc_;
    KemHttpStack* stack_ = nullptr;
};

bool SquidInstalled()
{
    return Executable("/usr/sbin/squid") && Executable("/usr/lib/squid/basic_ncsa_auth") &&
           Executable("/usr/lib/squid/ntlm_fake_auth") && Executable("/usr/bin/htpasswd");
}

// Basic through squid: http in absolute form, https through CONNECT; curl agrees; a wrong
// password is 407 on http and through the tunnel alike.
TEST_F(KemWinHttpProxyTest, SquidBasicPlainAndTunnel)
{
    if (!SquidInstalled() || !Executable("/usr/bin/curl"))
        GTEST_SKIP() << "squid, its helpers, htpasswd or curl is not installed";
    TestPki pki;
    PkiGuard guard{pki};
    ASSERT_TRUE(pki.Build());
    TestProcess plain, secure;
    uint16_t plainPort = KemHttpTestStartServer(plain, dir_);
    uint16_t securePort = KemHttpTestStartServer(secure, dir_, pki.serverCert, pki.serverKey);
    ASSERT_NE(plainPort, 0);
    ASSERT_NE(securePort, 0);
    ASSERT_TRUE(KemWinHttpStackSetAuthorityFile(stack_, pki.caCert.c_str()));
    uint16_t port = StartSquidBasic();
    ASSERT_NE(port, 0) << "squid did not start";

    const std::string plainUrl = "http://127.0.0.1:" + std::to_string(plainPort);
    const std::string secureUrl = "https://127.0.0.1:" + std::to_string(securePort);
    for (const char* path : {"/chunked", "/missing"})
    {
        Result r = Post(plainUrl + path, port, "alice:pr0xy");
        CurlResult c = Curl(plainUrl + path, port, "alice:pr0xy", false);
        EXPECT_EQ((int)r.status, c.status) << path;
        EXPECT_EQ(r.body, c.body) << path;
        r = Post(secureUrl + path, port, "alice:pr0xy", true);
        c = Curl(secureUrl + path, port, "alice:pr0xy", false, pki.caCert);
        EXPECT_EQ((int)r.status, c.status) << "tunnel " << path;
        EXPECT_EQ(r.body, c.body) << "tunnel " << path;
    }
    Result r = Post(plainUrl + "/chunked", port, "alice:pr0xy");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body, "first,second,third");
    // The Basic scheme worked at once: the default stays.
    EXPECT_EQ(KemWinHttpGetDefaultAuthScheme(), (uint32_t)KemWinHttpAuthSchemeBasic);

    r = Post(plainUrl + "/chunked", port, "alice:wrong");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, 407u);
    // The proxy's refusal of the tunnel is its answer, as for a request in absolute form;
    // the NTLM retry cannot open it either.
    {
        WinHttpLog log;
        r = Post(secureUrl + "/chunked", port, "alice:wrong", true);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.status, 407u);
        EXPECT_EQ(r.result, 0);
        EXPECT_NE(log.All().find("Retry with ntlm"), std::string::npos) << log.All();
    }
    // curl reports the refusal as the CONNECT's answer, with no request status of its own.
    CurlResult c = Curl(secureUrl + "/chunked", port, "alice:wrong", false, pki.caCert);
    EXPECT_EQ((int)r.status, c.connectStatus);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(KemWinHttpGetDefaultAuthScheme(), (uint32_t)KemWinHttpAuthSchemeBasic);
}

// NTLM only: the Basic attempt gets 407, the NTLM retry goes through on one connection and
// becomes the default, so the next request starts with NTLM.
TEST_F(KemWinHttpProxyTest, SquidNtlmRetryAndStickyScheme)
{
    if (!SquidInstalled() || !Executable("/usr/bin/curl"))
        GTEST_SKIP() << "squid, its helpers, htpasswd or curl is not installed";
    TestProcess plain;
    uint16_t plainPort = KemHttpTestStartServer(plain, dir_);
    ASSERT_NE(plainPort, 0);
    uint16_t port = StartSquidNtlm();
    ASSERT_NE(port, 0) << "squid did not start";
    const std::string url = "http://127.0.0.1:" + std::to_string(plainPort) + "/chunked";
    {
        WinHttpLog log;
        Result r = Post(url, port, "KEM\\carol:n7lm");
        EXPECT_TRUE(r.ok) << log.All();
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(r.body, "first,second,third");
        const std::string text = log.All();
        EXPECT_NE(text.find("Retry with ntlm"), std::string::npos) << text;
        EXPECT_NE(text.find("Default authentication method changed: WINHTTP_AUTH_SCHEME_NTLM"), std::string::npos);
    }
    EXPECT_EQ(KemWinHttpGetDefaultAuthScheme(), (uint32_t)KemWinHttpAuthSchemeNtlm);
    {
        WinHttpLog log;
        Result r = Post(url, port, "KEM\\carol:n7lm");
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(log.All().find("Retry with"), std::string::npos) << log.All();
    }
    CurlResult c = Curl(url, port, "KEM\\carol:n7lm", true);
    EXPECT_EQ(c.status, 200);
    EXPECT_EQ(c.body, "first,second,third");
    // Through a CONNECT tunnel: the Basic-only first attempt cannot open it, the NTLM retry
    // does, and the scheme sticks again.
    TestPki pki;
    PkiGuard guard{pki};
    ASSERT_TRUE(pki.Build());
    TestProcess secure;
    uint16_t securePort = KemHttpTestStartServer(secure, dir_, pki.serverCert, pki.serverKey);
    ASSERT_NE(securePort, 0);
    ASSERT_TRUE(KemWinHttpStackSetAuthorityFile(stack_, pki.caCert.c_str()));
    KemWinHttpSetDefaultAuthScheme(KemWinHttpAuthSchemeBasic);
    {
        WinHttpLog log;
        Result r = Post("https://127.0.0.1:" + std::to_string(securePort) + "/chunked", port, "KEM\\carol:n7lm", true);
        EXPECT_TRUE(r.ok) << log.All();
        EXPECT_EQ(r.body, "first,second,third");
        EXPECT_NE(log.All().find("Retry with ntlm"), std::string::npos);
    }
    EXPECT_EQ(KemWinHttpGetDefaultAuthScheme(), (uint32_t)KemWinHttpAuthSchemeNtlm);
}

// tinyproxy with BasicAuth: plain and through CONNECT.
TEST_F(KemWinHttpProxyTest, TinyproxyBasic)
{
    if (!Executable("/usr/bin/tinyproxy") || !Executable("/usr/bin/curl"))
        GTEST_SKIP() << "tinyproxy or curl is not installed";
    TestProcess plain;
    uint16_t plainPort = KemHttpTestStartServer(plain, dir_);
    ASSERT_NE(plainPort, 0);
    uint16_t port = StartTinyproxy();
    ASSERT_NE(port, 0) << "tinyproxy did not start";
    const std::string url = "http://127.0.0.1:" + std::to_string(plainPort) + "/chunked";
    Result r = Post(url, port, "bob:pa55word");
    CurlResult c = Curl(url, port, "bob:pa55word", false);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ((int)r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    // tinyproxy refuses with its own status (401 in the versions we meet); ours is the same as curl's.
    r = Post(url, port, "bob:nope");
    c = Curl(url, port, "bob:nope", false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ((int)r.status, c.status);
    EXPECT_NE(c.status, 200);
}

// The suite the ThreadSanitizer pass runs.
class KemWinHttpThreads : public KemWinHttpProxyTest
{
};

// Eight threads send at once through squid over one stack; every body comes back whole.
TEST_F(KemWinHttpThreads, EightThreadsThroughSquid)
{
    if (!SquidInstalled())
        GTEST_SKIP() << "squid or its helpers are not installed";
    TestProcess plain;
    uint16_t plainPort = KemHttpTestStartServer(plain, dir_);
    ASSERT_NE(plainPort, 0);
    uint16_t port = StartSquidBasic();
    ASSERT_NE(port, 0) << "squid did not start";
    const std::string url = "http://127.0.0.1:" + std::to_string(plainPort) + "/chunked";
    std::vector<std::thread> threads;
    std::vector<int> good(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 4; ++i)
                {
                    Result r = Post(url, port, "alice:pr0xy");
                    good[t] += r.ok && r.body == "first,second,third";
                }
            });
    for (auto& t : threads)
        t.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(good[t], 4) << "thread " << t;
}

} // namespace
