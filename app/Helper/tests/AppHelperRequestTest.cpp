#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "app/Helper/AppHelperRequest.h"

namespace
{

const char kSession[] = "{0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3}";

struct Fixture
{
    const char* domains[1] = {"approved.example.com"};
    AppHelperState state{};
    std::unique_ptr<AppHelperOutcome> out{new AppHelperOutcome};
    Fixture()
    {
        state.endpointId = "EID42";
        state.port = 40123;
        state.sessionId = kSession;
        state.userId = "alice";
        state.portalAddress = "https://portal.example.com/";
        state.clientVersion = "3.1.0";
        state.clientLinkEnabled = false;
        state.managerStatus = 2;
        state.callInProgress = false;
        state.approvedDomains = domains;
        state.approvedDomainCount = 1;
    }
    AppHelperOutcome& Run(const std::string& text)
    {
        AppHelperHandleRequest(&state, text.data(), (uint32_t)text.size(), out.get());
        return *out;
    }
    static std::string Get(const std::string& target, const std::string& headers = "")
    {
        return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:40123\r\n" + headers + "\r\n";
    }
    std::string Reply(uint32_t i) const { return std::string(out->replies[i].data, out->replies[i].length); }
};

std::string Status(const std::string& reply)
{
    return reply.substr(9, 3);
}
std::string Body(const std::string& reply)
{
    size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? "" : reply.substr(end + 4);
}

TEST(AppHelperRequest, RetrieveAnswersAndTheSecureIdGate)
{
    const std::string good = std::string("SecureID: ") + kSession + "\r\n";
    const std::string wrong = "SecureID: {00000000-0000-4000-8000-000000000000}\r\n";
    struct Case
    {
        const char* value;
        std::string header;
        const char* status;
        const char* body;
    } cases[] = {
        {"eid", "", "200", "eid=EID42"},
        {"EID", wrong, "200", "eid=EID42"},
        // The protected fields of epstatus stay empty for a caller without the identifier.
        {"epstatus", "", "200", "userId=,portalAddr=,vepState=VE_STATUS_BOUND"},
        {"epstatus", wrong, "200", "userId=,portalAddr=,vepState=VE_STATUS_BOUND"},
        {"epstatus", good, "200", "userId=alice,portalAddr=https://portal.example.com/,vepState=VE_STATUS_BOUND"},
        {"userid", good, "200", "userId=alice"},
        {"userid", "", "403", ""},
        {"userid", wrong, "403", ""},
        {"portaladdr", good, "200", "portalAddr=https://portal.example.com/"},
        {"portaladdr", "", "403", ""},
        {"sak", "", "403", ""},
        {"sak", good, "400", ""},
        {"pak", good, "400", ""},
        {"whatever", good, "400", ""},
        {"", good, "400", ""},
    };
    for (const Case& c : cases)
    {
        Fixture f;
        f.Run(Fixture::Get(std::string("/?retrieve=") + c.value, c.header));
        ASSERT_EQ(f.out->replyCount, 1u) << c.value;
        EXPECT_EQ(Status(f.Reply(0)), c.status) << c.value << " " << c.header;
        if (std::string(c.status) == "200")
        {
            EXPECT_EQ(Body(f.Reply(0)), c.body) << c.value;
        }
        EXPECT_EQ(f.out->event, APP_HELPEREVENT_NONE);
    }
    // No identifier generated: nothing passes the gate, not even an empty header.
    Fixture none;
    none.state.sessionId = "";
    none.Run(Fixture::Get("/?retrieve=userid", "SecureID: \r\n"));
    EXPECT_EQ(Status(none.Reply(0)), "403");
    none.Run(Fixture::Get("/?retrieve=userid"));
    EXPECT_EQ(Status(none.Reply(0)), "403");

    // Several retrieve items get several replies; the exact 200 form.
    Fixture f;
    f.Run(Fixture::Get("/?retrieve=eid&retrieve=userid"));
    ASSERT_EQ(f.out->replyCount, 2u);
    EXPECT_EQ(f.Reply(0), "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nConnection: close\r\nContent-Type: "
                          "text/plain; charset=UTF-8\r\nContent-Length: 9\r\n\r\neid=EID42");
    EXPECT_EQ(f.Reply(1), "HTTP/1.1 403 Forbidden\r\nCache-Control: no-cache\r\nConnection: close\r\nContent-Type: "
                          "text/html; charset=UTF-8\r\nContent-Length: 0\r\n\r\n");
}

TEST(AppHelperRequest, StateWordFollowsManagerAndCall)
{
    const std::pair<int32_t, bool> in[] = {{0, false}, {1, false}, {2, false}, {2, true}, {7, false}};
    const char* words[] = {"VE_STATUS_INACTIVE", "VE_STATUS_REGISTERED", "VE_STATUS_BOUND", "VE_STATUS_BUSY",
                           "VE_STATUS_UNKNOWN"};
    for (int i = 0; i < 5; ++i)
    {
        Fixture f;
        f.state.managerStatus = in[i].first;
        f.state.callInProgress = in[i].second;
        f.Run(Fixture::Get("/?retrieve=epstatus"));
        EXPECT_EQ(Body(f.Reply(0)), std::string("userId=,portalAddr=,vepState=") + words[i]);
    }
}

TEST(AppHelperRequest, RejectedRequests)
{
    struct Case
    {
        std::string text;
        uint32_t replies; // 0 nothing sent, 1 a 400
    } cases[] = {
        {"POST /?retrieve=eid HTTP/1.1\r\n\r\n", 0},
        {"GET /?retrieve=eid HTTP/1.0\r\n\r\n", 0},
        {"HTTP/1.1\r\n\r\n", 0},
        {"GET /?retrieve=%zzeid HTTP/1.1\r\n\r\n", 1},
        {"GET /?retrieve=%4 HTTP/1.1\r\n\r\n", 1},
        {"GET /?url=http%3A%2F%2Fa%00b&zm=x@h&un=u&pak=p HTTP/1.1\r\n\r\n", 1},
        {std::string("GET /?url=a\0b&zm=x@h HTTP/1.1\r\n\r\n", 34), 1},
        {"GET / HTTP/1.1\r\n\r\n", 1},
        {"GET /?a&b&c&d&e&f&g&h&i&j&k&l&m&n&o&url=https://approved.example.com/&zm=i@h&un=u&pak=p HTTP/1.1\r\n\r\n", 1},
        {"GET /?url=https://approved.example.com/&zm=i@h&un=u&pak=" + std::string(1100, 'k') + " HTTP/1.1\r\n\r\n", 1},
        {"GET /?" + std::string(100, 'n') + "=1&url=https://approved.example.com/ HTTP/1.1\r\n\r\n", 1},
        {"GET /?" + std::string(65, 'n') + "=1&retrieve=eid HTTP/1.1\r\n\r\n", 1},
        {"GET /?url=https://approved.example.com/&zm=i@h&un=u&pak=" + std::string(1024, 'k') + " HTTP/1.1\r\n\r\n", 1},
        // An answer already made to an earlier name is withdrawn: only the 400 goes out.
        {"GET /?retrieve=eid&" + std::string(65, 'n') + "=1 HTTP/1.1\r\n\r\n", 1},
    };
    for (Case c : cases)
    {
        // Addressed to the helper, so that each is refused for what the case shows.
        const size_t head = c.text.find("HTTP/1.1\r\n\r\n");
        if (head != std::string::npos && head > 0)
            c.text.insert(head + 10, "Host: 127.0.0.1:40123\r\n");
        Fixture f;
        f.Run(c.text);
        EXPECT_EQ(f.out->replyCount, c.replies) << c.text.substr(0, 80);
        if (c.replies)
        {
            EXPECT_EQ(Status(f.Reply(0)), "400") << c.text.substr(0, 80);
        }
        EXPECT_EQ(f.out->event, APP_HELPEREVENT_NONE) << c.text.substr(0, 80);
    }
    // Exactly 15 names, a name of 64 and a value of 1,023 bytes are still read.
    Fixture f;
    f.Run(Fixture::Get("/?a&b&c&d&e&f&g&h&i&j&k&l&m&n&retrieve=eid"));
    ASSERT_EQ(f.out->replyCount, 1u);
    EXPECT_EQ(Body(f.Reply(0)), "eid=EID42");
    Fixture name;
    name.Run(Fixture::Get("/?" + std::string(64, 'n') + "=1&retrieve=eid"));
    ASSERT_EQ(name.out->replyCount, 1u);
    EXPECT_EQ(Body(name.Reply(0)), "eid=EID42");
    Fixture value;
    value.Run(Fixture::Get("/?url=https://approved.example.com/&zm=i@h&un=u&pak=" + std::string(1023, 'k')));
    ASSERT_EQ(value.out->replyCount, 1u);
    EXPECT_EQ(Status(value.Reply(0)), "302");
    EXPECT_EQ(value.out->event, APP_HELPEREVENT_SIGNIN);
}

TEST(AppHelperRequest, BrowserSignInOnlyForTheConfiguredOrApprovedPortal)
{
    const std::string query = "un=bob%40example.com&pak=a=b%3Dc&zm=MGR1@10.0.0.5&transport=TLS&guest=Yes"
                              "&loctag=west&clientipaddress=1.2.3.4&portalVersion=9.9&token=tok&passphrase=pw";
    struct Case
    {
        std::string portal;
        bool raised;
    } cases[] = {
        {"https://portal.example.com/join", true},
        {"HTTPS://PORTAL.example.com:443/", true},
        {"https://approved.example.com/x", true},
        {"https://approved.example.com:443/", true},
        // Scheme and port are the configured portal's too (an approved domain is an https one).
        {"http://portal.example.com/", false},
        {"https://portal.example.com:8443/", false},
        {"http://portal.example.com:443/", false},
        {"http://approved.example.com/x", false},
        {"https://approved.example.com:8443/", false},
        {"ftp://portal.example.com/", false},
        // Another host: its parent domain, a suffix or a prefix of it, or one it is a part of.
        {"https://example.com/", false},
        {"https://ortal.example.com/", false},
        {"https://l.example.com/", false},
        {"https://portal.example/", false},
        {"https://portal/", false},
        {"https://xportal.example.com/", false},
        {"https://evil.example.net/", false},
        {"https://portal.example.com.evil.net/", false},
        {"https://sub.approved.example.com/", false},
        {"https://pproved.example.com/", false},
    };
    for (const Case& c : cases)
    {
        Fixture f;
        f.Run(Fixture::Get("/helper?url=" + c.portal + "&" + query));
        ASSERT_EQ(f.out->replyCount, 1u);
        EXPECT_EQ(f.Reply(0), "HTTP/1.1 302 Found\r\nCache-Control: no-cache\r\nConnection: close\r\nContent-Type: "
                              "text/html; charset=UTF-8\r\nContent-Length: 0\r\nLocation: " +
                                  c.portal + "?id=EID42&version=3.1.0&clientType=W\r\n\r\n");
        EXPECT_EQ(f.out->event, c.raised ? APP_HELPEREVENT_SIGNIN : APP_HELPEREVENT_NONE) << c.portal;
        const AppSignInInfo& s = f.out->signIn;
        EXPECT_STREQ(s.managerHost, "10.0.0.5");
        EXPECT_STREQ(s.managerPort, "17992");
        EXPECT_STREQ(s.managerIdentity, "MGR1");
        EXPECT_STREQ(s.userName, "bob@example.com");
        EXPECT_STREQ(s.portalAccessKey, "a=b=c");
        EXPECT_STREQ(s.portalAddress, c.portal.c_str());
        EXPECT_STREQ(s.portalVersion, "9.9");
        EXPECT_STREQ(s.locationTag, "west");
        EXPECT_STREQ(s.externalAddress, "1.2.3.4");
        EXPECT_STREQ(s.token, "tok");
        EXPECT_STREQ(s.passphrase, "pw");
        EXPECT_EQ(s.secured, 1);
        EXPECT_EQ(s.guestLogin, 1);
        EXPECT_EQ(s.proxyKind, 0);
        // The secrets never reach the log line.
        EXPECT_EQ(std::string(f.out->logLine).find("a=b=c"), std::string::npos);
        EXPECT_EQ(std::string(f.out->logLine).find("token=tok"), std::string::npos);
        EXPECT_EQ(std::string(f.out->logLine).find("pw&"), std::string::npos);
        EXPECT_NE(std::string(f.out->logLine).find("pak=***"), std::string::npos);
    }
    // Without the user name, the access key or the manager the page is only redirected.
    for (const char* partial : {"zm=MGR1@10.0.0.5&pak=k", "un=bob&zm=MGR1@10.0.0.5", "un=bob&pak=k"})
    {
        Fixture f;
        f.Run(Fixture::Get(std::string("/helper?url=https://portal.example.com/&") + partial));
        ASSERT_EQ(f.out->replyCount, 1u);
        EXPECT_EQ(Status(f.Reply(0)), "302") << partial;
        EXPECT_EQ(f.out->event, APP_HELPEREVENT_NONE) << partial;
    }
    // "portal" wins over "url"; an IPv6 manager keeps its brackets; url alone redirects only.
    Fixture f;
    f.Run(Fixture::Get("/?url=https://x.test/&portal=https://portal.example.com/&zm=[::1]:5060&un=u&pak=k"));
    EXPECT_EQ(f.out->event, APP_HELPEREVENT_SIGNIN);
    EXPECT_STREQ(f.out->signIn.portalAddress, "https://portal.example.com/");
    EXPECT_STREQ(f.out->signIn.managerHost, "[::1]");
    EXPECT_STREQ(f.out->signIn.managerPort, "5060");
    f.Run(Fixture::Get("/?url=https://portal.example.com/"));
    EXPECT_EQ(Status(f.Reply(0)), "302");
    EXPECT_EQ(f.out->event, APP_HELPEREVENT_NONE);
}

// Only a request addressed to the helper by a loopback name and its port is answered: a page
// on a name rebound to 127.0.0.1 reads nothing and raises nothing.
TEST(AppHelperRequest, OnlyRequestsForTheHelpersOwnHostAreAnswered)
{
    struct Case
    {
        std::string headers;
        bool answered;
    } cases[] = {
        {"Host: 127.0.0.1:40123\r\n", true},
        {"Host: localhost:40123\r\n", true},
        {"host:LocalHost:40123 \r\n", true},
        {"Host: [::1]:40123\r\n", true},
        {"", false},
        {"Host: 127.0.0.1\r\n", false},
        {"Host: localhost\r\n", false},
        {"Host: 127.0.0.1:40124\r\n", false},
        {"Host: rebound.example:40123\r\n", false},
        {"Host: localhost.rebound.example:40123\r\n", false},
        {"Host: 127.0.0.2:40123\r\n", false},
        {"Host: [::1]\r\n", false},
        {"Host: ::1:40123\r\n", false},
        {"Host: 127.0.0.1:40123\r\nHost: rebound.example:40123\r\n", false},
        {"X-Host: 127.0.0.1:40123\r\n", false},
    };
    for (const Case& c : cases)
    {
        for (const char* target : {"/?retrieve=eid", "/?url=https://portal.example.com/&zm=M@h&un=u&pak=k",
                                   "/?canhandleguestlink&key=K&portal=https://portal.example.com/"})
        {
            Fixture f;
            f.state.clientLinkEnabled = true;
            f.Run("GET " + std::string(target) + " HTTP/1.1\r\n" + c.headers + "\r\n");
            ASSERT_EQ(f.out->replyCount, 1u) << c.headers << target;
            EXPECT_EQ(Status(f.Reply(0)), c.answered ? (target[2] == 'u' ? "302" : "200") : "400") << c.headers << target;
            EXPECT_EQ(f.out->event == APP_HELPEREVENT_NONE, !c.answered || target[2] == 'r') << c.headers << target;
            if (!c.answered)
            {
                EXPECT_EQ(f.Reply(0).find("EID42"), std::string::npos);
            }
        }
    }
}

// A room link goes to the guest join only for an http or https portal.
TEST(AppHelperRequest, RoomLinksOnlyForWebPortals)
{
    struct Case
    {
        const char* portal;
        bool raised;
    } cases[] = {
        {"https://portal.example.com/", true},
        {"http://portal.example.com:8080/join", true},
        {"HTTPS://portal.example.com/", true},
        {"javascript:alert(1)", false},
        {"javascript://portal.example.com/%0aalert(1)", false},
        {"file:///etc/passwd", false},
        {"file://portal.example.com/share", false},
        {"smb://portal.example.com/share", false},
        {"zivra://portal.example.com/", false},
        {"portal.example.com", false},
        {"https://user@portal.example.com/", false},
        {"", false},
    };
    for (const Case& c : cases)
    {
        Fixture f;
        f.state.clientLinkEnabled = true;
        f.Run(Fixture::Get(std::string("/?canhandleguestlink&key=ROOM&portal=") + c.portal));
        ASSERT_EQ(f.out->replyCount, 1u) << c.portal;
        EXPECT_EQ(Body(f.Reply(0)), "canhandleguestlink=yes") << c.portal;
        EXPECT_EQ(f.out->event, c.raised ? APP_HELPEREVENT_CLIENT_LINK : APP_HELPEREVENT_NONE) << c.portal;
    }
}

TEST(AppHelperRequest, ProxyLists)
{
    Fixture f;
    f.Run(Fixture::Get("/?url=u&reverseproxy=https://rp.example.com:8443,plainhost"));
    const AppSignInInfo& s = f.out->signIn;
    EXPECT_EQ(s.proxyKind, 2);
    EXPECT_EQ(s.proxyCount, 2);
    EXPECT_STREQ(s.reverseProxyHosts[0], "https://rp.example.com");
    EXPECT_STREQ(s.reverseProxyPorts[0], "8443");
    EXPECT_STREQ(s.reverseProxyHosts[1], "plainhost");
    EXPECT_STREQ(s.reverseProxyPorts[1], "443");

    f.Run(Fixture::Get("/?url=u&proxy=a:1,b:2,c,d,e,f,g,h,i"));
    EXPECT_EQ(f.out->signIn.proxyKind, 1);
    EXPECT_EQ(f.out->signIn.proxyCount, 8);
    EXPECT_STREQ(f.out->signIn.proxyHosts[1], "b");
    EXPECT_STREQ(f.out->signIn.proxyPorts[1], "2");
    EXPECT_STREQ(f.out->signIn.proxyPorts[2], "443");
}

TEST(AppHelperRequest, GuestLinkAndPolicy)
{
    for (bool on : {false, true})
    {
        Fixture f;
        f.state.clientLinkEnabled = on;
        f.Run(Fixture::Get("/?canhandleguestlink&key=ROOM=1&portal=https://portal.example.com/"));
        ASSERT_EQ(f.out->replyCount, 1u);
        EXPECT_EQ(Body(f.Reply(0)), on ? "canhandleguestlink=yes" : "canhandleguestlink=no");
        EXPECT_EQ(f.out->event, on ? APP_HELPEREVENT_CLIENT_LINK : APP_HELPEREVENT_NONE);
        if (on)
        {
            EXPECT_STREQ(f.out->clientLink.roomKey, "ROOM=1");
            EXPECT_STREQ(f.out->clientLink.portalAddress, "https://portal.example.com/");
        }
    }
    Fixture f;
    f.Run(std::string("<policy-file-request/>\0", 23));
    ASSERT_EQ(f.out->replyCount, 1u);
    EXPECT_EQ(f.out->replies[0].length, 2048u);
    EXPECT_STREQ(f.out->replies[0].data,
                 "<cross-domain-policy>  <allow-access-from domain=\"*\" to-ports=\"40123\" /></cross-domain-policy>");
}

TEST(AppHelperRequest, JoiningUpToTheBlankLine)
{
    AppHelperRequestBuffer b;
    AppHelperRequestBufferClear(&b);
    const std::string request = "GET /?retrieve=userid&token=" + std::string(1000, 'x') + "&loctag=" + std::string(500, 'y') + " HTTP/1.1\r\nHost: localhost:40123\r\nSecureID: " +
                                kSession + "\r\n\r\n";
    const size_t third = request.size() / 3;
    EXPECT_EQ(AppHelperRequestBufferAppend(&b, (const uint8_t*)request.data(), (uint32_t)third), AppHelperJoinMore);
    EXPECT_EQ(AppHelperRequestBufferAppend(&b, (const uint8_t*)request.data() + third, (uint32_t)third),
              AppHelperJoinMore);
    EXPECT_EQ(AppHelperRequestBufferAppend(&b, (const uint8_t*)request.data() + 2 * third,
                                           (uint32_t)(request.size() - 2 * third)),
              AppHelperJoinComplete);
    Fixture f;
    AppHelperHandleRequest(&f.state, b.data, b.length, f.out.get());
    EXPECT_EQ(Body(f.Reply(0)), "userId=alice"); // the header after the long line still counts

    AppHelperRequestBufferClear(&b);
    const std::string chunk(1024, 'y');
    AppHelperJoinState st = AppHelperJoinMore;
    for (int i = 0; i < 9 && st == AppHelperJoinMore; ++i)
        st = AppHelperRequestBufferAppend(&b, (const uint8_t*)chunk.data(), (uint32_t)chunk.size());
    EXPECT_EQ(st, AppHelperJoinTooLong);

    // A head that fills the buffer exactly is whole; a bare line feed ends a line too.
    struct Case
    {
        std::string name;
        std::string request;
        AppHelperJoinState state;
    } cases[] = {
        {"exactly the limit",
         "GET /?token=" + std::string(APP_HELPER_REQUEST_MAX - 25, 't') + " HTTP/1.1\r\n\r\n", AppHelperJoinComplete},
        {"bare line feeds", "GET /?retrieve=eid HTTP/1.1\nHost: h\n\n", AppHelperJoinComplete},
        {"no blank line yet", "GET /?retrieve=eid HTTP/1.1\nHost: h\n", AppHelperJoinMore},
        {"one byte over",
         "GET /?token=" + std::string(APP_HELPER_REQUEST_MAX - 24, 't') + " HTTP/1.1\r\n\r\n", AppHelperJoinTooLong},
    };
    for (const Case& c : cases)
    {
        AppHelperRequestBufferClear(&b);
        EXPECT_EQ(AppHelperRequestBufferAppend(&b, (const uint8_t*)c.request.data(), (uint32_t)c.request.size()),
                  c.state)
            << c.name << " (" << c.request.size() << " bytes)";
    }
    ASSERT_EQ(cases[0].request.size(), (size_t)APP_HELPER_REQUEST_MAX);
}

TEST(AppHelperRequest, UdpCommands)
{
    struct Case
    {
        const char* text;
        bool quit;
    } cases[] = {
        {"kem://127.0.0.1:1/quit", true},
        {"kem://127.0.0.1:1/QUIT=now", true},
        {"kem://h/a=1&quit&b", true},
        {"KEM://127.0.0.1:1/quit", false},
        {"kem://127.0.0.1:1", false},
        {"kem://127.0.0.1:1/stop", false},
        {"kem://h/quitx", false},
        {"", false},
        {"ping\n", false},
    };
    for (const Case& c : cases)
    {
        int32_t command = APP_HELPEREVENT_NONE;
        EXPECT_EQ(AppHelperParseCommand(c.text, (uint32_t)strlen(c.text), &command), c.quit) << c.text;
        if (c.quit)
        {
            EXPECT_EQ(command, APP_HELPEREVENT_QUIT);
        }
    }
}

} // namespace
