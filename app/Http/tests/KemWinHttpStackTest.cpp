// The HTTP stack against real peers on loopback: a scripted Python server (plain and TLS),
// openssl s_server for the certificate cases, and the pieces the attempt is built from.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Cs/transport/KemCsWebProxy.h"
#include "KemHttpTestSupport.h"
#include "Os/testing/KemTestAllocator.h"
#include "Xml/KemXmlLogMask.h"
#include "app/Http/KemWinHttpStack.h"

namespace
{

std::string Text(const KemString* s)
{
    return std::string(KemStringGetCStr(s), KemStringGetLength(s));
}

// ---- Pieces ----------------------------------------------------------------------------------

TEST(KemWinHttpPieces, ExtractPortFromUrl)
{
    struct Case
    {
        const char* url;
        int port;
        const char* rewritten;
    } cases[] = {
        {"http://portal:8080/services/x", 8080, "http://portal/services/x"},
        {"http://portal:443/services/", 443, "https://portal/services/"},
        {"portal:443/services/", 443, "https://portal/services/"},
        {"https://portal:8443", 8443, "https://portal/"},
        {"https://portal/services/", -1, "https://portal/services/"},
        {"https://[::1]:8443/services/", 8443, "https://[::1]/services/"},
        {"https://[::1]/services/", -1, "https://[::1]/services/"},
        {"https://[2001:db8::1]:443/a", 443, "https://[2001:db8::1]/a"},
        {"http://portal:0/a", -1, "http://portal:0/a"},
        {"http://portal:99999/a", -1, "http://portal:99999/a"},
        {"http://portal:x/a", -1, "http://portal:x/a"},
        {"http://portal/a:80", -1, "http://portal/a:80"}, // a colon in the path is no port
        {"http://portal:8080?x=1", 8080, "http://portal/?x=1"},
        // User-info: no port of the authority's host; the request refuses the URL.
        {"http://127.0.0.1:47711@portal.example.com/services/x", -1,
         "http://127.0.0.1:47711@portal.example.com/services/x"},
        {"http://portal:80x/a", -1, "http://portal:80x/a"},
        {"http://user:pw@portal:8080/a", -1, "http://user:pw@portal:8080/a"},
    };
    KemTestAllocator alloc;
    for (const Case& c : cases)
    {
        KemString url, out;
        KemStringConstructCStr(&url, c.url, alloc.get());
        KemStringConstructDefault(&out, alloc.get());
        EXPECT_EQ(KemWinHttpExtractPortFromUrl(&url, &out), c.port) << c.url;
        EXPECT_EQ(Text(&out), c.rewritten) << c.url;
        KemStringDestruct(&url);
        KemStringDestruct(&out);
    }
}

TEST(KemWinHttpPieces, MaskBodyForLog)
{
    struct Case
    {
        const char* body;
        const char* logged;
    } cases[] = {
        {"<a><Password>hunter2</Password><b>keep</b></a>", "<a><Password>[not logged]</Password><b>keep</b></a>"},
        {"<ns:token xmlns:ns=\"u\">t0k</ns:token>", "<ns:token xmlns:ns=\"u\">[not logged]</ns:token>"},
        {"<PAK>1</PAK><passphrase>two words</passphrase>",
         "<PAK>[not logged]</PAK><passphrase>[not logged]</passphrase>"},
        {"<tokens>kept</tokens><pak/>", "<tokens>kept</tokens><pak/>"},
        {"<password>cut short", "<password>[not logged]"},
        {"no markup", "no markup"},
        // Room PINs and keys, as elements and attributes, go the way of the log mask.
        {"<user:JoinConferenceRequest><user:PIN>7319</user:PIN></user:JoinConferenceRequest>",
         "<user:JoinConferenceRequest><user:PIN>" KEM_XML_LOG_MASK "</user:PIN></user:JoinConferenceRequest>"},
        {"<j roomKey=\"Zk3q\"><moderatorPIN>42</moderatorPIN></j>",
         "<j roomKey=\"" KEM_XML_LOG_MASK "\"><moderatorPIN>" KEM_XML_LOG_MASK "</moderatorPIN></j>"},
        {"<a>&lt;pw&gt;x&lt;/pw&gt;</a>", "<a>&lt;pw&gt;" KEM_XML_LOG_MASK "&lt;/pw&gt;</a>"},
    };
    KemTestAllocator alloc;
    for (const Case& c : cases)
    {
        KemString body, out;
        KemStringConstructCStr(&body, c.body, alloc.get());
        KemStringConstructDefault(&out, alloc.get());
        ASSERT_TRUE(KemWinHttpMaskBodyForLog(&body, &out));
        EXPECT_EQ(Text(&out), c.logged) << c.body;
        KemStringDestruct(&body);
        KemStringDestruct(&out);
    }
}

TEST(KemWinHttpPieces, AuthenticationSchemeSwitch)
{
    KemWinHttpSetDefaultAuthScheme(KemWinHttpAuthSchemeBasic);
    EXPECT_EQ(KemWinHttpGetAuthenticationMethod(), (uint32_t)KemWinHttpAuthSchemeNtlm);
    EXPECT_EQ(KemWinHttpGetDefaultAuthScheme(), (uint32_t)KemWinHttpAuthSchemeBasic); // asking changes nothing
    KemWinHttpChangeAuthenticationMethod();
    EXPECT_EQ(KemWinHttpGetDefaultAuthScheme(), (uint32_t)KemWinHttpAuthSchemeNtlm);
    KemWinHttpChangeAuthenticationMethod();
    EXPECT_EQ(KemWinHttpGetDefaultAuthScheme(), (uint32_t)KemWinHttpAuthSchemeBasic);
}

TEST(KemWinHttpPieces, TlsLibraryLinesOnce)
{
    WinHttpLog log;
    KemWinHttpLogTlsLibrary();
    KemWinHttpLogTlsLibrary();
    const std::string text = log.All();
    // Logged at most once per process (a stack built earlier may have done it already).
    const size_t first = text.find("SSL Version:    OpenSSL");
    if (first != std::string::npos)
    {
        EXPECT_EQ(text.find("SSL Version:", first + 1), std::string::npos);
        EXPECT_NE(text.find("SSL Dir:        OPENSSLDIR"), std::string::npos) << text;
    }
    else
    {
        EXPECT_EQ(text.find("SSL Version:"), std::string::npos);
    }
}

TEST(KemWinHttpPieces, OptionsKeepTheFirstValue)
{
    KemHttpRequestOptions o;
    ASSERT_TRUE(KemHttpRequestOptionsConstruct(&o, KemAllocatorGetDefault()));
    ASSERT_TRUE(KemHttpRequestOptionsSet(&o, "Connection", "Secure"));
    ASSERT_TRUE(KemHttpRequestOptionsSet(&o, "Connection", "NonSecure"));
    ASSERT_NE(KemHttpRequestOptionsGet(&o, "Connection"), nullptr);
    EXPECT_EQ(Text(KemHttpRequestOptionsGet(&o, "Connection")), "Secure");
    EXPECT_EQ(KemHttpRequestOptionsGet(&o, "connection"), nullptr); // names compare exactly
    KemHttpRequestOptionsDestruct(&o);
}

// ---- Against peers ---------------------------------------------------------------------------

class KemWinHttpStackTest : public ::testing::Test
{
protected:
    // The modules stay up across the tests, as they do in the program.
    static void SetUpTestSuite() { ASSERT_TRUE(KemCsWebProxyInitialize()); }
    static void TearDownTestSuite() { KemCsWebProxyUninitialize(); }

    void SetUp() override
    {
        stack_ = KemWinHttpStackConstruct(KemAllocatorGetDefault());
        ASSERT_NE(stack_, nullptr);
        KemWinHttpSetDefaultAuthScheme(KemWinHttpAuthSchemeBasic);
        ASSERT_TRUE(KemHttpRequestOptionsConstruct(&options_, KemAllocatorGetDefault()));
        KemHttpResponseConstruct(&response_, KemAllocatorGetDefault());
    }
    void TearDown() override
    {
        KemHttpResponseDestruct(&response_);
        KemHttpRequestOptionsDestruct(&options_);
        KemWinHttpStackDestroy(stack_);
    }

    void Option(const char* name, const std::string& value)
    {
        ASSERT_TRUE(KemHttpRequestOptionsSet(&options_, name, value.c_str()));
    }
    void ResetOptions()
    {
        KemHttpRequestOptionsDestruct(&options_);
        ASSERT_TRUE(KemHttpRequestOptionsConstruct(&options_, KemAllocatorGetDefault()));
    }
    // One send to url; the response is reset first.
    bool Post(const std::string& url, const std::string& body = "")
    {
        KemHttpResponseDestruct(&response_);
        KemHttpResponseConstruct(&response_, KemAllocatorGetDefault());
        KemString u, b;
        KemStringConstructCStr(&u, url.c_str(), alloc_.get());
        KemStringConstructCStr(&b, body.c_str(), alloc_.get());
        KemHttpSession* session = KemHttpStackCreateSession(stack_, &u, alloc_.get());
        EXPECT_NE(session, nullptr);
        bool ok = session && KemHttpSessionSendRequest(session, &b, &options_, &response_);
        KemHttpSessionDestroy(session);
        KemStringDestruct(&u);
        KemStringDestruct(&b);
        return ok;
    }
    std::string Body() { return Text(&response_.body); }

    KemTestAllocator alloc_;
    KemHttpStack* stack_ = nullptr;
    KemHttpRequestOptions options_;
    KemHttpResponse response_;
    wptest::TempDir dir_;
};

// What goes out (verb, path, SOAPAction, Content-Type, pre-emptive Basic, body) plain and over TLS.
TEST_F(KemWinHttpStackTest, PostCarriesHeadersAndBodyPlainAndTls)
{
    TestPki pki;
    PkiGuard guard{pki};
    ASSERT_TRUE(pki.Build());
    ASSERT_TRUE(KemWinHttpStackSetAuthorityFile(stack_, pki.caCert.c_str()));
    for (bool tls : {false, true})
    {
        TestProcess server;
        uint16_t port = tls ? KemHttpTestStartServer(server, dir_, pki.serverCert, pki.serverKey)
                            : KemHttpTestStartServer(server, dir_);
        ASSERT_NE(port, 0) << server.Output();
        ResetOptions();
        Option("SoapAction", "urn:kem#LogIn");
        Option("UserPass", "alice:s3cret");
        Option("User-Agent", "KemTest/1.0");
        if (tls)
            Option("Connection", "Secure");
        const std::string body = "<Envelope><LogIn/></Envelope>";
        EXPECT_TRUE(
            Post((tls ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port) + "/echo/x", body))
            << tls;
        EXPECT_EQ(response_.httpStatus, 200u);
        EXPECT_EQ(response_.result, 0);
        const std::string got = Body();
        EXPECT_EQ(got.rfind("POST /echo/x HTTP/1.1\n", 0), 0u) << got;
        for (const char* line :
             {"SOAPAction: \"urn:kem#LogIn\"", "Content-Type: text/xml;charset=UTF-8",
              "Authorization: Basic YWxpY2U6czNjcmV0", "User-Agent: KemTest/1.0", "Content-Length: 29"})
            EXPECT_NE(got.find(line), std::string::npos) << line << " in " << got;
        EXPECT_EQ(got.substr(got.size() - body.size()), body);
        server.Stop();
    }
}

// The verb: POST unless "Method" says GET (as a script fetch does), which sends no body and
// no body headers; any other verb is refused before anything is sent.
TEST_F(KemWinHttpStackTest, MethodOption)
{
    TestProcess server;
    uint16_t port = KemHttpTestStartServer(server, dir_);
    ASSERT_NE(port, 0) << server.Output();
    struct Case
    {
        const char* method;
        bool ok;
        const char* requestLine;
        bool bodySent;
    } cases[] = {
        {nullptr, true, "POST /echo/m HTTP/1.1\n", true},
        {"POST", true, "POST /echo/m HTTP/1.1\n", true},
        {"GET", true, "GET /echo/m HTTP/1.1\n", false},
        {"get", false, nullptr, false},
        {"DELETE", false, nullptr, false},
    };
    const std::string body = "<Envelope/>";
    for (const Case& c : cases)
    {
        ResetOptions();
        if (c.method)
            Option("Method", c.method);
        EXPECT_EQ(Post("http://127.0.0.1:" + std::to_string(port) + "/echo/m", body), c.ok) << c.method;
        const std::string got = Body();
        if (!c.ok)
        {
            EXPECT_EQ(response_.httpStatus, 408u) << c.method;
            EXPECT_EQ(response_.result, -1) << c.method;
            continue;
        }
        EXPECT_EQ(got.rfind(c.requestLine, 0), 0u) << got;
        EXPECT_EQ(got.find(body) != std::string::npos, c.bodySent) << got;
        EXPECT_EQ(got.find("Content-Type:") != std::string::npos, c.bodySent) << got;
        EXPECT_EQ(got.find("Content-Length:") != std::string::npos, c.bodySent) << got;
    }
}

// An IPv6 literal with a port, as the sign-in road writes it: the port is found past the
// brackets and the request reaches the server on ::1.
TEST_F(KemWinHttpStackTest, BracketedIpv6LiteralWithPort)
{
    TestProcess server;
    uint16_t port = KemHttpTestStartServer(server, dir_, "", "", "::1");
    if (port == 0)
        GTEST_SKIP() << "no IPv6 loopback here: " << server.Output();
    EXPECT_TRUE(Post("http://[::1]:" + std::to_string(port) + "/echo/v6", "<x/>"));
    const std::string got = Body();
    EXPECT_EQ(got.rfind("POST /echo/v6 HTTP/1.1\n", 0), 0u) << got;
    EXPECT_NE(got.find("Host: [::1]:" + std::to_string(port)), std::string::npos) << got;
}

// The answers the stack reads and how each is reported.
TEST_F(KemWinHttpStackTest, AnswersAndTheirMapping)
{
    TestProcess server;
    uint16_t port = KemHttpTestStartServer(server, dir_);
    ASSERT_NE(port, 0) << server.Output();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    struct Case
    {
        const char* path;
        const char* userPass;
        bool ok;
        uint32_t status;
        int32_t result;
        const char* body;
    } cases[] = {
        {"/chunked", nullptr, true, 200, 0, "first,second,third"},
        {"/close", nullptr, true, 200, 0, "until the end"},
        {"/redirect", nullptr, false, 302, 0, ""},
        {"/auth", nullptr, false, 401, 0, "<denied/>"},
        {"/auth", "alice:s3cret", true, 200, 0, "<welcome/>"},
        {"/auth", "alice", false, 401, 0, "<denied/>"}, // no colon: all user, empty password
        {"/missing", nullptr, false, 404, 0, ""},
        // More body than an answer may have: refused, nothing half-read is reported.
        {"/huge", nullptr, false, 408, -1, ""},
    };
    for (const Case& c : cases)
    {
        ResetOptions();
        if (c.userPass)
            Option("UserPass", c.userPass);
        EXPECT_EQ(Post(base + c.path, "<x/>"), c.ok) << c.path;
        EXPECT_EQ(response_.httpStatus, c.status) << c.path;
        EXPECT_EQ(response_.result, c.result) << c.path;
        if (c.status != 408)
        {
            EXPECT_EQ(Body(), c.body) << c.path;
        }
    }
    ResetOptions();
    EXPECT_FALSE(Post(base + "/redirect"));
    EXPECT_EQ(Text(&response_.redirectUrl), "https://elsewhere.test/next?x=1");

    // Line ends in the URL or in a header text never reach the wire: nothing is sent.
    ResetOptions();
    EXPECT_FALSE(Post(base + "/echo HTTP/1.1\r\nX-Injected: 1\r\n\r\nPOST /echo", "<x/>"));
    EXPECT_EQ(response_.httpStatus, 408u);
    Option("SoapAction", "urn:a\r\nX-Injected: 1");
    EXPECT_FALSE(Post(base + "/echo", "<x/>"));
    EXPECT_EQ(response_.httpStatus, 408u);
}

// A server error logs the request and the answer with their secrets masked; credentials
// never reach the log.
TEST_F(KemWinHttpStackTest, ServerErrorLogsWithoutSecrets)
{
    TestProcess server;
    uint16_t port = KemHttpTestStartServer(server, dir_);
    ASSERT_NE(port, 0) << server.Output();
    WinHttpLog log;
    Option("UserPass", "alice:s3cret");
    EXPECT_FALSE(Post("http://127.0.0.1:" + std::to_string(port) + "/error",
                      "<ChangePassword><password>n3w-Secret</password><user>alice</user><user:PIN>7319</user:PIN>"
                      "</ChangePassword>"));
    EXPECT_EQ(response_.httpStatus, 500u);
    const std::string text = log.All();
    EXPECT_NE(text.find("on request: <ChangePassword><password>[not logged]</password><user>alice</user>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("server returned: <fault><token>[not logged]</token></fault>"), std::string::npos) << text;
    for (const char* secret : {"n3w-Secret", "server-secret", "s3cret", "YWxpY2U6czNjcmV0", "7319"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;

    // With log obfuscation on, only the status is logged.
    WinHttpLog quiet;
    KemLogSetObfuscationMode(1);
    EXPECT_FALSE(Post("http://127.0.0.1:" + std::to_string(port) + "/error", "<x><user>alice</user></x>"));
    KemLogSetObfuscationMode(0);
    const std::string onlyStatus = quiet.All();
    EXPECT_NE(onlyStatus.find("on request: responseCode = 500 "), std::string::npos) << onlyStatus;
    EXPECT_EQ(onlyStatus.find("alice"), std::string::npos) << onlyStatus;
    EXPECT_EQ(onlyStatus.find("server returned"), std::string::npos) << onlyStatus;
}

int RecordProgress(void* user, double total, double now, double, double)
{
    static_cast<std::vector<std::pair<double, double>>*>(user)->emplace_back(total, now);
    return 0;
}

// Download mode writes the body into the file: with a length, progress rises to it; chunked,
// no progress at all.
TEST_F(KemWinHttpStackTest, DownloadWritesTheFileWithProgress)
{
    TestProcess server;
    uint16_t port = KemHttpTestStartServer(server, dir_);
    ASSERT_NE(port, 0) << server.Output();
    std::string expected(5000000, '\0');
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = (char)((i * 7 + 3) % 251);
    for (const char* path : {"/big", "/bigchunked", "/flaky"})
    {
        ResetOptions();
        Option("FileDownload", "True");
        std::vector<std::pair<double, double>> progress;
        FILE* file = fopen(dir_.File("download.bin").c_str(), "w+b");
        ASSERT_NE(file, nullptr);
        options_.outputFile = file;
        options_.progress = &RecordProgress;
        options_.progressUserData = &progress;
        EXPECT_TRUE(Post("http://127.0.0.1:" + std::to_string(port) + path, "ignored in download mode")) << path;
        fflush(file);
        rewind(file);
        std::string written(expected.size() + 1, '\0');
        written.resize(fread(&written[0], 1, written.size(), file));
        fclose(file);
        EXPECT_TRUE(written == expected) << path << ": " << written.size() << " bytes";
        EXPECT_EQ(Body(), "");
        if (std::string(path) != "/bigchunked")
        {
            ASSERT_FALSE(progress.empty());
            for (size_t i = 0; i < progress.size(); ++i)
            {
                EXPECT_EQ(progress[i].first, 5000000.0);
                // A retried download starts its count again; within an attempt it only rises.
                if (i && progress[i].second < progress[i - 1].second)
                {
                    EXPECT_EQ(std::string(path), "/flaky");
                }
                else if (i)
                {
                    EXPECT_GT(progress[i].second, progress[i - 1].second);
                }
            }
            EXPECT_EQ(progress.back().second, 5000000.0);
        }
        else
        {
            EXPECT_TRUE(progress.empty());
        }
    }
}

// A listener that takes the request and never answers ends in the time-out mapping after
// the receive time-out; one that stops reading a large request, after the send time-out
// (the receive time-out is far away then); a refused port in 408/-1.
TEST_F(KemWinHttpStackTest, TimeOutAndRefusedPort)
{
    int silent = socket(AF_INET, SOCK_STREAM, 0);
    // A small receive window: the kernel cannot take a large request in on the peer's behalf.
    int window = 4096;
    ASSERT_EQ(setsockopt(silent, SOL_SOCKET, SO_RCVBUF, &window, sizeof window), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t n = sizeof a;
    getsockname(silent, reinterpret_cast<sockaddr*>(&a), &n);
    ASSERT_EQ(listen(silent, 8), 0); // the kernel completes the connection; nobody ever reads
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x";
    // The same over TLS: a server that completes the handshake and then never reads; and
    // through a tunnel: a proxy that opens it and is that server itself.
    TestPki pki;
    PkiGuard guard{pki};
    ASSERT_TRUE(pki.Build());
    ASSERT_TRUE(KemWinHttpStackSetAuthorityFile(stack_, pki.caCert.c_str()));
    ASSERT_TRUE(dir_.Write("deaf.py", R"PY(
import socket, ssl, sys
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
s.bind(("127.0.0.1", 0))
s.listen(8)
print("PORT %d" % s.getsockname()[1], flush=True)
held = []
while True:
    c, _ = s.accept()
    try:
        if len(sys.argv) > 3:
            head = b""
            while b"\r\n\r\n" not in head:
                head += c.recv(1)
            c.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        held.append(context.wrap_socket(c, server_side=True))
    except OSError:
        pass
)PY"));
    TestProcess deaf, deafProxy;
    ASSERT_TRUE(deaf.Start({"python3", "-u", dir_.File("deaf.py"), pki.serverCert, pki.serverKey}));
    ASSERT_TRUE(deafProxy.Start({"python3", "-u", dir_.File("deaf.py"), pki.serverCert, pki.serverKey, "proxy"}));
    ASSERT_TRUE(deaf.WaitForOutput("PORT ")) << deaf.Output();
    ASSERT_TRUE(deafProxy.WaitForOutput("PORT ")) << deafProxy.Output();
    auto portOf = [](TestProcess& p) { return atoi(p.Output().c_str() + p.Output().find("PORT ") + 5); };
    const std::string secureUrl = "https://127.0.0.1:" + std::to_string(portOf(deaf)) + "/x";
    const std::string proxyPort = std::to_string(portOf(deafProxy));
    struct Case
    {
        const char* name;
        bool tls, viaProxy;
        uint32_t sendMs, receiveMs;
        size_t bodyBytes;
        const char* logged;
        const char* notLogged;
    } cases[] = {
        {"never answers", false, false, 60000, 300, 4, "Error 00002ee2 from ReceiveResponse",
         "Error 00002ee2 from SendRequest"},
        {"stops reading", false, false, 300, 60000, 8000000, "Error 00002ee2 from SendRequest", "from ReceiveResponse"},
        {"stops reading over TLS", true, false, 300, 60000, 8000000, "Error 00002ee2 from SendRequest",
         "from ReceiveResponse"},
        {"stops reading through a tunnel", true, true, 300, 60000, 8000000, "Error 00002ee2 from SendRequest",
         "from ReceiveResponse"},
    };
    for (const Case& c : cases)
    {
        KemWinHttpStackSetTimeouts(stack_, 5000, c.sendMs, c.receiveMs);
        ResetOptions();
        if (c.tls)
            Option("Connection", "Secure");
        if (c.viaProxy)
        {
            Option("WebProxyAddress", "127.0.0.1");
            Option("WebProxyPort", proxyPort);
        }
        WinHttpLog log;
        EXPECT_FALSE(Post(c.tls ? secureUrl : url, std::string(c.bodyBytes, 'b'))) << c.name;
        EXPECT_EQ(response_.httpStatus, 408u) << c.name;
        EXPECT_EQ(response_.result, -1) << c.name;
        const std::string text = log.All();
        EXPECT_NE(text.find(c.logged), std::string::npos) << c.name << ": " << text;
        EXPECT_EQ(text.find(c.notLogged), std::string::npos) << c.name << ": " << text;
    }
    close(silent);

    ResetOptions();
    EXPECT_FALSE(Post("http://127.0.0.1:" + std::to_string(TestFreePort()) + "/x", "<x/>"));
    EXPECT_EQ(response_.httpStatus, 408u);
    EXPECT_EQ(response_.result, -1);
}

// A URL with user-info is refused before any connection: the helper's portal check reads
// the host after the "@", so the stack may not connect to what comes before it.
TEST_F(KemWinHttpStackTest, UrlWithUserInfoIsRefusedWithoutConnecting)
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t n = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    ASSERT_EQ(listen(listener, 8), 0);
    const std::string port = std::to_string(ntohs(a.sin_port));
    KemWinHttpStackSetTimeouts(stack_, 2000, 2000, 200);
    auto connected = [&]
    {
        int c = accept(listener, nullptr, nullptr);
        if (c >= 0)
            close(c);
        return c >= 0;
    };
    for (const std::string& url : {"http://127.0.0.1:" + port + "@portal.example.com/services/x",
                                   "http://user:secret@127.0.0.1:" + port + "/services/x",
                                   "https://127.0.0.1:" + port + "%40portal.example.com@127.0.0.1:" + port + "/"})
    {
        WinHttpLog log;
        EXPECT_FALSE(Post(url, "<x/>")) << url;
        EXPECT_EQ(response_.httpStatus, (uint32_t)KemHttpStatusNoExchange) << url;
        EXPECT_FALSE(connected()) << url;
        EXPECT_EQ(log.All().find("secret"), std::string::npos) << log.All();
    }
    // The same listener takes a connection for the plain URL (nobody answers it).
    EXPECT_FALSE(Post("http://127.0.0.1:" + port + "/services/x", "<x/>"));
    EXPECT_TRUE(KemTestWaitUntil(connected));
    close(listener);
}

// Certificates against openssl s_server: the bundle's chain passes; an unknown issuer is
// 60/60 unless forgiven; a wrong name or an expired certificate is refused even then.
TEST_F(KemWinHttpStackTest, ServerCertificates)
{
    TestPki pki;
    PkiGuard guard{pki};
    ASSERT_TRUE(pki.Build());
    TestKey selfKey;
    X509* self =
        TestMakeCertificate(selfKey.key, nullptr, nullptr, "127.0.0.1", "IP:127.0.0.1", -3600, 86400, false, 9);
    const std::string selfCert = pki.dir + "/self.pem", selfKeyFile = pki.dir + "/self.key";
    ASSERT_TRUE(TestWriteCertificate(selfCert, self) && TestWriteKey(selfKeyFile, selfKey.key));
    X509_free(self);
    // A leaf sent with its own self-signed root, which the bundle does not hold.
    TestKey rootKey, leafKey;
    X509* root = TestMakeCertificate(rootKey.key, nullptr, nullptr, "Stray Root", nullptr, -3600, 86400, true, 10);
    X509* leaf =
        TestMakeCertificate(leafKey.key, root, rootKey.key, "127.0.0.1", "IP:127.0.0.1", -3600, 86400, false, 11);
    const std::string rootCert = pki.dir + "/root.pem", leafCert = pki.dir + "/leaf.pem",
                      leafKeyFile = pki.dir + "/leaf.key";
    ASSERT_TRUE(TestWriteCertificate(rootCert, root) && TestWriteCertificate(leafCert, leaf) &&
                TestWriteKey(leafKeyFile, leafKey.key));
    X509_free(root);
    X509_free(leaf);
    ASSERT_TRUE(KemWinHttpStackSetAuthorityFile(stack_, pki.caCert.c_str()));
    KemWinHttpStackSetTimeouts(stack_, 5000, 5000, 5000);
    struct Case
    {
        const char* name;
        std::string cert, key, chain;
        bool forgive;
        bool ok;
        uint32_t status;
        int32_t result;
    } cases[] = {
        {"trusted", pki.serverCert, pki.serverKey, "", false, true, 200, 0},
        {"unknown CA", pki.unknownCaServerCert, pki.serverKey, "", false, false, 60, 60},
        {"unknown CA forgiven", pki.unknownCaServerCert, pki.serverKey, "", true, true, 200, 0},
        {"self-signed", selfCert, selfKeyFile, "", false, false, 60, 60},
        {"self-signed forgiven", selfCert, selfKeyFile, "", true, true, 200, 0},
        {"wrong host", pki.otherHostCert, pki.serverKey, "", false, false, 408, -1},
        {"wrong host forgiven", pki.otherHostCert, pki.serverKey, "", true, false, 408, -1},
        {"expired", pki.expiredCert, pki.serverKey, "", false, false, 408, -1},
        {"expired forgiven", pki.expiredCert, pki.serverKey, "", true, false, 408, -1},
        {"untrusted root in the chain", leafCert, leafKeyFile, rootCert, false, false, 406, 58},
        {"untrusted root forgiven", leafCert, leafKeyFile, rootCert, true, true, 200, 0},
    };
    for (const Case& c : cases)
    {
        TestProcess server;
        std::vector<std::string> args{"openssl", "s_server", "-accept", "127.0.0.1:0", "-tls1_2", "-cert",
                                      c.cert,    "-key",     c.key,     "-naccept",    "1"};
        if (!c.chain.empty())
        {
            args.push_back("-cert_chain");
            args.push_back(c.chain);
        }
        ASSERT_TRUE(server.Start(args));
        uint16_t port = server.AcceptPort();
        ASSERT_NE(port, 0) << server.Output();
        // s_server sends its standard input once a client is in: the whole answer.
        server.Write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\npong");
        ResetOptions();
        Option("Connection", "Secure");
        if (c.forgive)
            Option("VerifyPeer", "False");
        EXPECT_EQ(Post("https://127.0.0.1:" + std::to_string(port) + "/services/", "ping"), c.ok) << c.name;
        EXPECT_EQ(response_.httpStatus, c.status) << c.name;
        EXPECT_EQ(response_.result, c.result) << c.name;
        if (c.ok)
        {
            EXPECT_EQ(Body(), "pong") << c.name;
        }
    }
}

// The secure channel ends in the middle of the answer (the server dies without closing TLS):
// a TLS failure of its own, not the 401 that would sign the user out.
TEST_F(KemWinHttpStackTest, SecureChannelLostWhileReading)
{
    TestPki pki;
    PkiGuard guard{pki};
    ASSERT_TRUE(pki.Build());
    ASSERT_TRUE(KemWinHttpStackSetAuthorityFile(stack_, pki.caCert.c_str()));
    KemWinHttpStackSetTimeouts(stack_, 5000, 5000, 5000);
    TestProcess server;
    ASSERT_TRUE(server.Start({"openssl", "s_server", "-accept", "127.0.0.1:0", "-tls1_2", "-cert", pki.serverCert,
                              "-key", pki.serverKey, "-naccept", "1"}));
    uint16_t port = server.AcceptPort();
    ASSERT_NE(port, 0) << server.Output();
    server.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part");
    // Once the request is in (s_server prints it), the server goes away without a word.
    std::thread killer(
        [&]
        {
            server.WaitForOutput("<q/>");
            server.Stop();
        });
    Option("Connection", "Secure");
    EXPECT_FALSE(Post("https://127.0.0.1:" + std::to_string(port) + "/services/", "<q/>"));
    killer.join();
    EXPECT_EQ(response_.httpStatus, (uint32_t)KemHttpStatusTlsFailure);
    EXPECT_EQ(response_.result, (int32_t)KemHttpResultTlsFailure);
}

} // namespace
