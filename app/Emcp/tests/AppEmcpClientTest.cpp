// The application's EMCP client: the start record's rules, the choice of path for each
// attempt, the endpoint client's statuses as application events, and whole runs against a
// framed manager on loopback with the protocol timers in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemTestFiles.h"
#include "app/Emcp/AppEmcpClient.h"
#include "app/Emcp/AppEmcpClientInternal.h"
#include "Os/testing/KemTestWait.h"
#include "Os/testing/KemVirtualClock.h"
#include "Cs/emcp/KemCsEmcp.h"
#include "SDK/Kem/Cs/transport/tests/KemCsConnMgrTestSupport.h"
#include "Transport/KemBase64.h"
#include "Xml/testing/KemLogSecretWatch.h"
#include "app/Zcap/AppZcapClient.h"
#include "app/Zcap/AppZcapTransaction.h"
#include "tests/peers/KemTestCertificates.h"
#include "tests/peers/KemTestPath.h"

namespace
{

using kem_test::KemLogCapture;

const KemTime kSecond = KEM_TIME_NS_PER_S;

class AppEmcpEnv : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(AppEmcpClientInitialize());
        TestLogToConsoleIfAsked();
        signal(SIGPIPE, SIG_IGN); // the test manager pushes to connections the client may just have closed
    }
    void TearDown() override { AppEmcpClientUninitialize(); }
};
testing::Environment* const kEnv = testing::AddGlobalTestEnvironment(new AppEmcpEnv);

// ---- the start record ------------------------------------------------------------------------

// ---- command records ----------------------------------------------------------------------------

// A record handed over just before the client stopped is released by its close all the same (the
// sanitizer build finds a leak otherwise); the close still says the client was missing.
TEST(AppEmcpRecords, ClosedWithoutTheirClientAreReleased)
{
    KemAllocator* a = KemAllocatorGetDefault();
    auto* invite = new AppEmcpEndpointInviteRequest();
    KemStringConstructCStr(&invite->source, "sip:ann@portal.test", a);
    EXPECT_FALSE(AppEmcpEndpointInviteClose(nullptr, invite));
    auto* calling = new AppEmcpEndpointCallingRequest();
    KemStringConstructCStr(&calling->target, "sip:bob@portal.test", a);
    EXPECT_FALSE(AppEmcpEndpointCallingClose(nullptr, calling));
    EXPECT_FALSE(AppEmcpEndpointRejectClose(nullptr, new AppEmcpEndpointRejectRequest()));
    EXPECT_FALSE(AppEmcpEndpointCancelClose(nullptr, new AppEmcpEndpointCancelRequest()));
    auto* join = new AppEmcpEndpointJoinRequest();
    for (KemString* field : {&join->conferenceId, &join->routerAddress, &join->routerId, &join->displayName})
        KemStringConstructCStr(field, "conf1", a);
    EXPECT_FALSE(AppEmcpEndpointJoinClose(nullptr, join));
    EXPECT_FALSE(AppEmcpEndpointLeaveClose(nullptr, new AppEmcpEndpointLeaveRequest()));
    EXPECT_FALSE(AppEmcpEndpointJoinClose(nullptr, nullptr));
}

TEST(AppEmcpStartItem, PortalVersionGivesTheCompatibilityMode)
{
    const std::pair<const char*, uint32_t> cases[] = {
        {nullptr, KemCsEmcpCompatibility214},  {"", KemCsEmcpCompatibility214},
        {"2.0.4", KemCsEmcpCompatibility204},  {"v2.1.0-2.0.1", KemCsEmcpCompatibility204},
        {"2.1.7", KemCsEmcpCompatibility214},  {"2.2.0", KemCsEmcpCompatibility214},
        {"3.0.0", KemCsEmcpCompatibilityNone}, {"2.0", KemCsEmcpCompatibilityNone},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppEmcpCompatibilityModeForPortal(c.first), c.second) << (c.first ? c.first : "null");
}

TEST(AppEmcpStartItem, ReverseProxyLosesOnlyALeadingScheme)
{
    const std::pair<const char*, const char*> cases[] = {
        {"https://rp.example", "rp.example"}, {"HTTP://rp.example", "rp.example"},
        {"HtTpS://rp.example", "rp.example"}, {"httpgw.example", "httpgw.example"},
        {"rp.example/http://x", "rp.example/http://x"}, {"http:/rp", "http:/rp"},
        {"http://", ""},                      {"", ""},
    };
    for (const auto& c : cases)
    {
        KemString out;
        KemStringConstructDefault(&out, KemAllocatorGetDefault());
        ASSERT_TRUE(AppEmcpStripScheme(c.first, &out));
        EXPECT_STREQ(KemStringGetCStr(&out), c.second) << c.first;
        KemStringDestruct(&out);

        // The start record stores the same text.
        AppEmcpClientStartInfo info{};
        info.managerAddress = "zm:1";
        info.reverseProxyAddress = c.first;
        AppEmcpStartItem item;
        ASSERT_TRUE(AppEmcpBuildItem(&info, &item));
        EXPECT_EQ(item.reverseProxyAddress, *c.first ? c.second : "") << c.first;
    }
}

TEST(AppEmcpStartItem, WebProxyPortsDefaultsAndRefusals)
{
    struct Case
    {
        const char* port;
        bool tlsFlag;
        uint16_t wantPort;
        bool wantTls;
    };
    const Case cases[] = {{nullptr, false, 443, true}, {"0", false, 443, true},  {"abc", false, 443, true},
                          {"443", false, 443, true},   {"3128", false, 3128, false}, {"3128", true, 3128, true},
                          {"70000", false, 443, true}};
    for (const Case& c : cases)
    {
        AppEmcpClientStartInfo info{};
        info.managerAddress = "zm:1";
        info.webProxyAddress = "wp.example";
        info.webProxyPort = c.port;
        info.webProxyTls = c.tlsFlag;
        AppEmcpStartItem item;
        ASSERT_TRUE(AppEmcpBuildItem(&info, &item));
        EXPECT_EQ(item.webProxyPort, c.wantPort) << (c.port ? c.port : "null");
        EXPECT_EQ(item.webProxyTls, c.wantTls) << (c.port ? c.port : "null");
    }

    AppEmcpClientStartInfo info{};
    info.managerAddress = "zm:1";
    info.zivraProxyAddress = "zp.example";
    info.zivraProxyPort = "0";
    info.forceProxy = true;
    info.heartbeatTimeout = 0;
    info.webProxyUser = "ann";
    AppEmcpStartItem item;
    ASSERT_TRUE(AppEmcpBuildItem(&info, &item));
    EXPECT_EQ(item.zivraProxyPort, 443);
    EXPECT_TRUE(item.forceProxy);
    EXPECT_EQ(item.heartbeatTimeout, 40u);
    EXPECT_EQ(item.webProxyAuth, "ann:"); // either half present: both joined
    EXPECT_EQ(item.webProxyPort, 0);      // no web-proxy address

    // Force-proxy without any conference proxy stays off.
    AppEmcpClientStartInfo bare{};
    bare.managerAddress = "zm:1";
    bare.forceProxy = true;
    AppEmcpStartItem bareItem;
    ASSERT_TRUE(AppEmcpBuildItem(&bare, &bareItem));
    EXPECT_FALSE(bareItem.forceProxy);
    EXPECT_TRUE(bareItem.webProxyAuth.empty());

    // A colon in the user name would move the split of "user:password"; no manager address at all.
    AppEmcpClientStartInfo colon = info;
    colon.webProxyUser = "dom:ann";
    AppEmcpStartItem refused;
    EXPECT_FALSE(AppEmcpBuildItem(&colon, &refused));
    AppEmcpClientStartInfo noManager{};
    EXPECT_FALSE(AppEmcpBuildItem(&noManager, &refused));
    EXPECT_FALSE(AppEmcpBuildItem(nullptr, &refused));
}

// ---- the path of each attempt ------------------------------------------------------------------

struct Lookups
{
    bool serverFound;
    bool proxyFound;
    std::vector<std::string> asked; // destinations, in order
    const char* host = nullptr;     // the answer's host instead of the names below
    uint16_t port = 8080;
};

bool FakeFind(void* context, const char* destination, const char*, uint32_t, char* host, uint16_t* port)
{
    Lookups* l = static_cast<Lookups*>(context);
    l->asked.push_back(destination);
    const bool forProxy = strcmp(destination, "zp.example") == 0;
    if (forProxy ? l->proxyFound : l->serverFound)
    {
        strcpy(host, l->host ? l->host : forProxy ? "wp-for-zp" : "wp-for-zm");
        *port = l->port;
    }
    else
        *port = 0;
    return true;
}

TEST(AppEmcpPathChoice, FollowsThePreferredPathAndTheLookups)
{
    struct Case
    {
        uint32_t p;
        bool forced;
        bool proxyKind;
        bool serverFound, proxyFound;
        // expected
        bool useProxy, useWebProxy;
        const char* webProxy; // host of the web proxy used, "" for none
        uint32_t finalP;
    };
    const Case cases[] = {
        // not forced, P = 1: direct unless discovery finds a web proxy for the server
        {1, false, true, false, false, false, false, "", 1},
        {1, false, true, true, true, true, true, "wp-for-zp", 1},
        {1, false, true, true, false, true, false, "", 1},
        {1, false, false, true, false, false, true, "wp-for-zm", 1},
        // not forced, P = 2: the conference proxy when no web proxy serves the manager
        {2, false, true, false, false, true, false, "", 2},
        {2, false, true, false, true, true, true, "wp-for-zp", 2},
        {2, false, true, true, true, false, false, "", 2},
        {2, false, false, false, false, false, false, "", 1}, // no proxy: back to 1, direct
        {2, false, false, true, false, false, false, "", 2}, // a web proxy serves the manager: direct
        // not forced, P = 3: the proxy without the web proxy found for it, else from the start
        {3, false, true, false, true, true, false, "", 3},
        {3, false, true, false, false, false, false, "", 1},
        {3, false, false, true, true, false, true, "wp-for-zm", 1},
        // forced: always the proxy; P = 2 needs a web proxy for it
        {1, true, true, false, false, true, false, "", 1},
        {1, true, true, false, true, true, true, "wp-for-zp", 1},
        {2, true, true, false, true, true, false, "", 2},
        {2, true, true, false, false, true, false, "", 1},
        {3, true, true, false, true, true, true, "wp-for-zp", 1},
        {3, true, true, false, false, true, false, "", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "P=" << c.p << " forced=" << c.forced << " kind=" << c.proxyKind
                                        << " server=" << c.serverFound << " proxy=" << c.proxyFound);
        Lookups lookups{c.serverFound, c.proxyFound, {}};
        AppEmcpDiscovery manager{1, "http://pac/", "zm.example"};
        AppEmcpDiscovery proxy{1, "http://pac/", nullptr};
        AppEmcpClientStartInfo info{};
        info.managerAddress = "zm.example:443";
        info.zivraProxyAddress = "zp.example";
        info.proxyKind = c.proxyKind ? 1 : 0;
        info.preferredPath = c.p;
        info.forceProxy = c.forced;
        info.managerDiscovery = &manager;
        info.proxyDiscovery = &proxy;
        info.findWebProxy = FakeFind;
        info.findWebProxyContext = &lookups;
        const AppEmcpPathChoice choice = AppEmcpChoosePath(&info, "configured", 3128);
        ASSERT_TRUE(choice.valid);
        EXPECT_EQ(choice.useProxy, c.useProxy);
        EXPECT_EQ(choice.useWebProxy, c.useWebProxy);
        EXPECT_STREQ(choice.useWebProxy ? choice.webProxyHost : "", c.webProxy);
        EXPECT_EQ(choice.webProxyPort, c.useWebProxy ? 8080 : 0);
        EXPECT_EQ(choice.preferredPath, c.finalP);
    }
}

TEST(AppEmcpPathChoice, FailedOrAbsentDiscoveryAndBadPaths)
{
    AppEmcpClientStartInfo info{};
    info.managerAddress = "zm.example:443";
    info.preferredPath = 1;
    // No discovery configured: the configured web proxy is not consulted for the manager.
    AppEmcpPathChoice choice = AppEmcpChoosePath(&info, "configured", 3128);
    ASSERT_TRUE(choice.valid);
    EXPECT_FALSE(choice.useWebProxy);
    EXPECT_FALSE(choice.useProxy);
    // Discovery configured but no look-up function: a failed look-up is no web proxy.
    AppEmcpDiscovery manager{1, "http://pac/", "zm.example"};
    info.managerDiscovery = &manager;
    KemLogCapture log;
    choice = AppEmcpChoosePath(&info, "configured", 3128);
    ASSERT_TRUE(choice.valid);
    EXPECT_FALSE(choice.useWebProxy);
    EXPECT_EQ(log.Containing("EmcpClientStart:AppWpadGetWebProxy() returned error!").size(), 1u);
    for (uint32_t bad : {0u, 4u, 0xFFFFFFFFu})
    {
        info.preferredPath = bad;
        EXPECT_FALSE(AppEmcpChoosePath(&info, nullptr, 0).valid) << bad;
        info.forceProxy = true;
        info.zivraProxyAddress = "zp";
        EXPECT_FALSE(AppEmcpChoosePath(&info, nullptr, 0).valid) << bad;
    }
}

// ---- statuses as application events --------------------------------------------------------

struct Recorder
{
    KemTestCondition cv; // guards what follows
    std::vector<std::string> events;
    std::vector<std::string> appMsgs;
    bool acceptAppMsg = true;
    AppEmcpEndpoint* endpoint = nullptr;
    // Where application messages go on (set before the client starts).
    void (*forward)(const uint8_t* bytes, uint32_t length, void* data) = nullptr;
    void* forwardData = nullptr;

    static void OnStatus(uint32_t event, const void* data, uint32_t size, void* userData)
    {
        Recorder* r = static_cast<Recorder*>(userData);
        std::string e = std::to_string(event);
        if (event == AppEmcpEventError && size == 4)
            e += ":" + std::to_string(*static_cast<const uint32_t*>(data));
        if (event == AppEmcpEventJoin)
        {
            auto* j = *static_cast<AppEmcpEndpointJoinRequest* const*>(data);
            e += std::string(":") + KemStringGetCStr(&j->conferenceId) + "|" + KemStringGetCStr(&j->displayName) +
                 "|" + KemStringGetCStr(AppEmcpEndpointJoinGetRouterId(j)) + "|" +
                 KemStringGetCStr(AppEmcpEndpointJoinGetRouterAddress(j));
            AppEmcpEndpointJoinClose(r->endpoint, j);
        }
        else if (event == AppEmcpEventInvite)
        {
            auto* i = *static_cast<AppEmcpEndpointInviteRequest* const*>(data);
            e += std::string(":") + KemStringGetCStr(&i->source) + "|" + std::to_string(i->duration);
            AppEmcpEndpointInviteClose(r->endpoint, i);
        }
        else if (event == AppEmcpEventReject)
        {
            auto* j = *static_cast<AppEmcpEndpointRejectRequest* const*>(data);
            e += ":" + std::to_string(j->rejectCode);
            AppEmcpEndpointRejectClose(r->endpoint, j);
        }
        else if (event == AppEmcpEventCalling)
            AppEmcpEndpointCallingClose(r->endpoint, *static_cast<AppEmcpEndpointCallingRequest* const*>(data));
        else if (event == AppEmcpEventCancel)
            AppEmcpEndpointCancelClose(r->endpoint, *static_cast<AppEmcpEndpointCancelRequest* const*>(data));
        else if (event == AppEmcpEventLeave)
            AppEmcpEndpointLeaveClose(r->endpoint, *static_cast<AppEmcpEndpointLeaveRequest* const*>(data));
        r->cv.Update([&] { r->events.push_back(e); });
    }
    static bool OnAppMsg(const uint8_t* bytes, uint32_t length, void* userData)
    {
        Recorder* r = static_cast<Recorder*>(userData);
        bool accept = false;
        r->cv.Update([&] {
            r->appMsgs.emplace_back(reinterpret_cast<const char*>(bytes), length);
            accept = r->acceptAppMsg;
        });
        if (r->forward)
            r->forward(bytes, length, r->forwardData);
        return accept;
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> g(cv.mutex());
        return events;
    }
    bool WaitEvent(const std::string& e)
    {
        return cv.Wait([&] {
            for (const std::string& x : events)
                if (x == e)
                    return true;
            return false;
        });
    }
    bool Has(const std::string& e)
    {
        std::lock_guard<std::mutex> g(cv.mutex());
        return std::find(events.begin(), events.end(), e) != events.end();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(cv.mutex());
        events.clear();
    }
};

TEST(AppEmcpStatus, EachStatusGivesItsEventsAndState)
{
    KemVirtualClock clock;
    KemTimerManager tm;
    ASSERT_NE(KemTimerManagerConstruct(&tm, 16, 1, KemAllocatorGetDefault()), nullptr);
    KemTimerManagerSetClock(&tm, clock.clock());
    Recorder rec;
    AppEmcpClient* c = AppEmcpClientCreate("ep-1", Recorder::OnStatus, nullptr, &rec, &tm, KemAllocatorGetDefault());
    ASSERT_NE(c, nullptr);
    rec.endpoint = AppEmcpClientGetEndpoint(c);
    const KemCsEpClientCallbacks* cb = AppEmcpClientCallbacks();
    KemCsEpClient* anyEp = reinterpret_cast<KemCsEpClient*>(&tm); // no client current: any reporter is ours

    struct Case
    {
        uint32_t from; // client state before
        uint32_t status;
        bool joining;
        std::vector<std::string> events;
        uint32_t to;
    };
    const uint32_t R = AppEmcpClientRegistered, U = AppEmcpClientUpdating, C = AppEmcpClientConnecting,
                   I = AppEmcpClientIdle;
    const Case cases[] = {
        {C, KemCsEpClientStatusOK, true, {"2"}, R},
        {U, KemCsEpClientStatusOK, false, {}, R},
        {C, KemCsEpClientStatusContactLost, true, {"5"}, C},
        {R, KemCsEpClientStatusContactLost, false, {"6", "3"}, C},
        {U, KemCsEpClientStatusZmSysErr, false, {"6", "3"}, C},
        {C, KemCsEpClientStatusNoComms, true, {"5"}, C},
        {R, KemCsEpClientStatusNoComms, false, {"4", "3"}, C},
        {R, KemCsEpClientStatusLongAuthWait, false, {}, R},
        {R, KemCsEpClientStatusBadVersion, false, {"1:2"}, R},
        {AppEmcpClientExiting, KemCsEpClientStatusExitAcked, false, {}, I},
        {U, KemCsEpClientStatusExitFailed, false, {"3"}, I},
        {C, KemCsEpClientStatusBadComms, true, {"5"}, C},
        {U, KemCsEpClientStatusBadComms, false, {"9", "3"}, I},
        {R, KemCsEpClientStatusShutdownRequested, false, {"1:1"}, R},
        {R, 16, true, {"1:1"}, R},
        {R, 5, false, {"9"}, R},
        {R, 7, true, {"9"}, R},
        {R, 11, false, {"9"}, R},
        {R, 13, false, {"9"}, R},
        {R, 14, false, {"9"}, R},
        {R, 15, false, {"9"}, R},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(testing::Message() << "status " << k.status << " from " << k.from);
        {
            KemMutexGuard g(&c->lock);
            c->state = k.from;
        }
        rec.Clear();
        cb->statusChanged(anyEp, c, k.status, k.joining ? KemCsEpClientJoining : KemCsEpClientUpdating);
        EXPECT_EQ(rec.Events(), k.events);
        KemMutexGuard g(&c->lock);
        EXPECT_EQ(c->state, k.to);
    }
    {
        KemMutexGuard g(&c->lock);
        c->state = AppEmcpClientIdle;
    }
    AppEmcpClientDestroy(c);
    KemTimerManagerDestruct(&tm);
}

// ---- whole runs against a framed manager ---------------------------------------------------

std::string Manager(const std::string& content, uint32_t id)
{
    return "<EmcpMessage><Version>1.6.2</Version><SenderId>zm-1</SenderId><MessageId>" + std::to_string(id) +
           "</MessageId>" + content + "</EmcpMessage>";
}

uint32_t MessageIdOf(const std::string& text)
{
    std::smatch m;
    return std::regex_search(text, m, std::regex("<MessageId>([0-9]+)</MessageId>")) ? uint32_t(std::stoul(m[1]))
                                                                                     : 0xFFFFFFFFu;
}

class AppEmcpRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(KemTimerManagerConstruct(&tm, 16, 1, KemAllocatorGetDefault()), nullptr);
        KemTimerManagerSetClock(&tm, clock.clock());
        server.handler = [this](const std::string& in, std::string* out) {
            const uint32_t id = MessageIdOf(in);
            if (in.find("<ConnCheck>") != std::string::npos)
                *out = Manager("<Acknowledgement><ConnCheck></ConnCheck></Acknowledgement>", id);
            else if (in.find("<Join>") != std::string::npos)
            {
                sessionLost = false;
                *out = Manager("<Acknowledgement><Join><Version>1.6.2</Version><SessionId>sess-1</SessionId>"
                               "<ParticipantId>p-1</ParticipantId></Join></Acknowledgement>",
                               id);
            }
            else if (in.find("<Heartbeat>") != std::string::npos)
                *out = Manager(sessionLost ? "<Acknowledgement><Heartbeat><HeartbeatStatus>Rejoin</HeartbeatStatus>"
                                             "</Heartbeat></Acknowledgement>"
                                           : "<Acknowledgement><Heartbeat></Heartbeat></Acknowledgement>",
                               id);
            else if (in.find("<Exit>") != std::string::npos && answerExit)
                *out = Manager("<Acknowledgement><Exit></Exit></Acknowledgement>", id);
            else if (in.find("<EndpointChanged>") != std::string::npos && answerEndpointChanged)
                *out = Manager("<Acknowledgement><EndpointChanged></EndpointChanged></Acknowledgement>", id);
            else if (in.find("<AppEvent>") != std::string::npos)
                *out = Manager("<Acknowledgement><AppEvent></AppEvent></Acknowledgement>", id);
            else
                return false;
            return true;
        };
        ASSERT_TRUE(server.Start());
        client = AppEmcpClientCreate("ep-1", Recorder::OnStatus, Recorder::OnAppMsg, &rec, &tm,
                                     KemAllocatorGetDefault());
        ASSERT_NE(client, nullptr);
        client->endpointTimerManager = &tm;
        rec.endpoint = AppEmcpClientGetEndpoint(client);
        address = server.address();
    }
    void TearDown() override
    {
        AppEmcpClientDestroy(client);
        server.Kill();
        KemTimerManagerDestruct(&tm);
    }
    void Start()
    {
        AppEmcpClientStartInfo info{};
        info.managerAddress = address.c_str();
        info.zmId = "zm-1";
        info.preferredPath = 1;
        ASSERT_TRUE(AppEmcpClientStart(client, &info));
        ASSERT_TRUE(rec.WaitEvent("2"));
        EXPECT_EQ(AppEmcpClientGetConnectionPath(client), uint32_t(AppEmcpPathDirect));
        EXPECT_EQ(AppEmcpClientGetLinkSecurity(client), uint32_t(AppEmcpLinkPlain));
    }
    void StartUpdates()
    {
        server.Push(Manager("<Command><StartUpdates></StartUpdates></Command>", 1));
        ASSERT_TRUE(KemTestWaitUntil([&] {
            KemMutexGuard g(&client->lock);
            return client->state == AppEmcpClientUpdating;
        }));
    }
    // The messages the manager received that hold the text.
    std::vector<std::string> ReceivedWith(const std::string& text)
    {
        std::vector<std::string> found;
        for (const std::string& m : server.Received())
            if (m.find(text) != std::string::npos)
                found.push_back(m);
        return found;
    }
    bool WaitReceivedWith(const std::string& text, size_t count)
    {
        return KemTestWaitUntil([&] { return ReceivedWith(text).size() >= count; });
    }
    void Advance(KemTime delta) { clock.AdvanceAndExecute(&tm, delta); }
    // The EndpointChanged acknowledgements (or their time-outs) the client saw.
    static size_t Acks(KemLogCapture& log)
    {
        size_t n = 0;
        for (const std::string& line : log.Lines())
            n += line == "Received an EMCP Endpoint changed event" ? 1 : 0;
        return n;
    }

    KemVirtualClock clock;
    KemTimerManager tm;
    TestFramedServer server;
    std::atomic<bool> answerExit{true};
    std::atomic<bool> answerEndpointChanged{true};
    // The manager no longer knows the endpoint's session (its connections were dropped), as a
    // real one after a restart: heartbeats are answered with a request to join again, until a
    // Join comes.
    std::atomic<bool> sessionLost{false};
    Recorder rec;
    AppEmcpClient* client = nullptr;
    std::string address;
};

TEST_F(AppEmcpRunTest, RegistersTurnsCommandsIntoRecordsAndStopsWithExit)
{
    KemLogCapture log;
    Start();
    EXPECT_FALSE(log.Containing("plain TCP").empty()); // the unauthenticated link is named
    StartUpdates();
    EXPECT_EQ(rec.Events(), (std::vector<std::string>{"2"})); // Updating is still registered: no second event

    // A JoinConf without RouterAddress gives an empty text, and is accepted.
    server.Push(Manager("<Command><JoinConf><ConferenceId>conf-9</ConferenceId><DisplayName>Ann</DisplayName>"
                        "<Resume>false</Resume><RouterId>r-2</RouterId></JoinConf></Command>",
                        2));
    ASSERT_TRUE(rec.WaitEvent("14:conf-9|Ann|r-2|"));
    ASSERT_TRUE(WaitReceivedWith("<Response><JoinConf></JoinConf></Response>", 1));
    server.Push(Manager("<Command><StartRing><Source>bob</Source><Duration>30</Duration></StartRing></Command>", 3));
    ASSERT_TRUE(rec.WaitEvent("10:bob|30"));
    ASSERT_TRUE(WaitReceivedWith("<Response><StartRing></StartRing></Response>", 1));
    server.Push(Manager("<Command><StopAlert><ReasonCode>Busy</ReasonCode></StopAlert></Command>", 4));
    ASSERT_TRUE(rec.WaitEvent("12:4"));

    // AppMsg in: handed to the application, its answer is the response.
    server.Push(Manager("<Command><AppMsg><AppMsg>aGVsbG8=</AppMsg></AppMsg></Command>", 5));
    ASSERT_TRUE(WaitReceivedWith("<Response><AppMsg></AppMsg></Response>", 1));
    rec.cv.Update([&] { rec.acceptAppMsg = false; });
    server.Push(Manager("<Command><AppMsg><AppMsg>Ynll</AppMsg></AppMsg></Command>", 6));
    ASSERT_TRUE(WaitReceivedWith("<Response><AppMsg><ResultCode>unknown</ResultCode>", 1));
    {
        std::lock_guard<std::mutex> g(rec.cv.mutex());
        EXPECT_EQ(rec.appMsgs, (std::vector<std::string>{"hello", "bye"}));
    }
    // AppEvent out, with the bytes in base64.
    const uint8_t out[] = {'f', 'o', 'o', 'b', 'a', 'r'};
    ASSERT_TRUE(AppEmcpEndpointSendMessage(rec.endpoint, out, sizeof out));
    ASSERT_TRUE(WaitReceivedWith("<AppEvent><AppEventMsg>Zm9vYmFy</AppEventMsg></AppEvent>", 1));

    // Stop: Unregistered at once, Exit sent, Idle with the acknowledgement.
    const size_t exitsBefore = ReceivedWith("<Exit>").size();
    ASSERT_TRUE(AppEmcpClientStop(client));
    ASSERT_TRUE(rec.WaitEvent("3"));
    ASSERT_TRUE(KemTestWaitUntil([&] { return !log.Containing("Connection to ZivraManager terminated").empty(); }));
    EXPECT_TRUE(KemTestWaitUntil([&] { return AppEmcpClientIsIdle(client); })); // set just after the line
    EXPECT_EQ(ReceivedWith("<Exit>").size(), exitsBefore + 1);
    EXPECT_EQ(AppEmcpClientGetConnectionPath(client), uint32_t(AppEmcpPathNone));
    EXPECT_TRUE(log.Containing("Terminated EMCP connection without waiting for Exit ack").empty());

    // Not registered any more: an application message is dropped.
    ASSERT_TRUE(AppEmcpEndpointSendMessage(rec.endpoint, out, sizeof out));
    ASSERT_TRUE(KemTestWaitUntil([&] { return !log.Containing("Message dropped").empty(); }));
}

TEST_F(AppEmcpRunTest, StopWithoutExitAckEndsAfterTheWait)
{
    KemLogCapture log;
    answerExit = false;
    Start();
    ASSERT_TRUE(AppEmcpClientStop(client));
    ASSERT_TRUE(KemTestWaitUntil(
        [&] { return !log.Containing("Terminated EMCP connection without waiting for Exit ack").empty(); }));
    EXPECT_TRUE(KemTestWaitUntil([&] { return AppEmcpClientIsIdle(client); })); // set just after the line
    EXPECT_EQ(ReceivedWith("<Exit>").size(), 1u);
    EXPECT_EQ(rec.Events(), (std::vector<std::string>{"2", "3"}));
}

// A destroy that finds no memory for its event still says Exit to the manager, ends the thread
// and gives every block back.
TEST_F(AppEmcpRunTest, DestroyWithoutMemoryForItsEventStillExitsAndFreesAll)
{
    AppEmcpClientDestroy(client);
    KemTestAllocator allocator;
    client = AppEmcpClientCreate("ep-1", Recorder::OnStatus, Recorder::OnAppMsg, &rec, &tm, allocator.get());
    ASSERT_NE(client, nullptr);
    client->endpointTimerManager = &tm;
    rec.endpoint = AppEmcpClientGetEndpoint(client);
    Start();
    allocator.FailAt(1);
    AppEmcpClientDestroy(client);
    client = nullptr;
    // The manager's side reads the Exit on its own thread: waited for, then held to one.
    EXPECT_TRUE(WaitReceivedWith("<Exit>", 1));
    EXPECT_EQ(ReceivedWith("<Exit>").size(), 1u);
    EXPECT_TRUE(rec.Has("3"));
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(allocator.BadFrees(), 0u);
}

TEST_F(AppEmcpRunTest, EndpointStateGoesOutAfterStartUpdatesNewestFirstAndIsRetried)
{
    KemLogCapture log;
    Start();
    // Before StartUpdates the state is only kept.
    ASSERT_TRUE(AppEmcpEndpointReportAnswer(rec.endpoint, 2));
    ASSERT_TRUE(KemTestWaitUntil([&] { return !log.Containing("Currently not updating").empty(); }));
    EXPECT_TRUE(ReceivedWith("<EndpointChanged>").empty());
    answerEndpointChanged = false;
    StartUpdates();
    ASSERT_TRUE(WaitReceivedWith("<EndpointChanged>", 1));
    EXPECT_NE(ReceivedWith("<EndpointChanged>")[0].find("<LastRing>Accepted</LastRing>"), std::string::npos);

    // Two newer states while the first is unacknowledged: only the newest goes out, 8 s
    // (acknowledgement time-out) and 5 s (retry) later.
    ASSERT_TRUE(AppEmcpEndpointReportAnswer(rec.endpoint, 3));
    ASSERT_TRUE(AppEmcpEndpointReportCancelCall(rec.endpoint));
    ASSERT_TRUE(KemTestWaitUntil([&] { return log.Containing("while updating. Postponed").size() == 2; }));
    answerEndpointChanged = true;
    Advance(8 * kSecond);
    ASSERT_TRUE(KemTestWaitUntil([&] { return Acks(log) > 0; }));
    Advance(4 * kSecond);
    EXPECT_EQ(ReceivedWith("<EndpointChanged>").size(), 1u); // not before 5 s
    Advance(1 * kSecond);
    ASSERT_TRUE(WaitReceivedWith("<EndpointChanged>", 2));
    const std::vector<std::string> sent = ReceivedWith("<EndpointChanged>");
    EXPECT_NE(sent[1].find("<LastAlert>Canceled</LastAlert>"), std::string::npos) << sent[1];
    EXPECT_EQ(sent[1].find("Rejected"), std::string::npos);
    // Acknowledged: nothing pending, nothing more goes out.
    ASSERT_TRUE(KemTestWaitUntil([&] { return Acks(log) == 2; }));
    Advance(10 * kSecond);
    Advance(10 * kSecond);
    EXPECT_EQ(ReceivedWith("<EndpointChanged>").size(), 2u);
}

TEST_F(AppEmcpRunTest, WebProxyCredentialsNeverReachTheLog)
{
    KemLogCapture log;
    Lookups lookups{true, false, {}, "127.0.0.1", 1};
    AppEmcpDiscovery manager{1, "http://pac/", "zm.example"};
    AppEmcpClientStartInfo info{};
    const std::string closed = "127.0.0.1:1";
    info.managerAddress = closed.c_str();
    info.zmId = "zm-1";
    info.preferredPath = 1;
    info.webProxyAddress = "127.0.0.1";
    info.webProxyPort = "1";
    info.webProxyUser = "ann-the-user";
    info.webProxyPassword = "s3cr3t-pw";
    info.managerDiscovery = &manager;
    info.findWebProxy = FakeFind;
    info.findWebProxyContext = &lookups;
    // With obfuscation on, the user name shows only in its obfuscated form.
    const int mode = KemLogGetObfuscationMode();
    KemLogSetObfuscationMode(1);
    ASSERT_TRUE(AppEmcpClientStart(client, &info));
    ASSERT_TRUE(KemTestWaitUntil([&] { return AppEmcpClientGetConnectionPath(client) == AppEmcpPathWebProxy; }));
    ASSERT_TRUE(AppEmcpClientStop(client));
    ASSERT_TRUE(KemTestWaitUntil([&] { return AppEmcpClientGetConnectionPath(client) == AppEmcpPathNone; }));
    KemLogSetObfuscationMode(mode);
    EXPECT_EQ(log.Containing("using webproxy user").size(), 1u);
    EXPECT_TRUE(log.Containing("s3cr3t").empty());
    EXPECT_TRUE(log.Containing("ann-the-user").empty());
    EXPECT_TRUE(log.Containing("YW5uLXRoZS11c2VyOnMzY3IzdC1wdw").empty()); // "user:password" in base64
}

} // namespace

namespace
{

// ---- races (these matter most under ThreadSanitizer) -------------------------------------------

TEST_F(AppEmcpRunTest, StopRacesCommandsTimeOutsAndHeartbeats)
{
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        rec.Clear();
        Start();
        StartUpdates();
        answerEndpointChanged = false; // acknowledgement time-outs and retries run during the stop
        std::atomic<bool> done{false};
        std::thread reports([&] {
            for (int32_t i = 0; !done; ++i)
                AppEmcpEndpointReportAnswer(rec.endpoint, i % 5);
        });
        // The first report is out before the clock runs (a fast clock could outrun the heartbeats).
        EXPECT_TRUE(KemTestWaitUntil([&] { return ReceivedWith("<EndpointChanged>").size() >= 1; }));
        std::thread commands([&] {
            for (uint32_t i = 0; !done; ++i)
            {
                static const char* const kCommands[] = {
                    "<JoinConf><ConferenceId>c</ConferenceId><DisplayName>d</DisplayName><Resume>false</Resume>"
                    "<RouterId>r</RouterId></JoinConf>",
                    "<StartRing><Source>s</Source></StartRing>", "<AppMsg><AppMsg>aGk=</AppMsg></AppMsg>",
                    "<EndpointStatus></EndpointStatus>", "<StopRing></StopRing>", "<LeaveConf></LeaveConf>"};
                server.Push(Manager(std::string("<Command>") + kCommands[i % 6] + "</Command>", 100 + i));
                std::this_thread::yield();
            }
        });
        std::thread clockThread([&] {
            while (!done)
            {
                Advance(kSecond);
                std::this_thread::yield();
            }
        });
        // The reports may keep the queue of 10 full: a refused stop is asked again.
        EXPECT_TRUE(KemTestWaitUntil([&] { return AppEmcpClientStop(client); }));
        EXPECT_TRUE(KemTestWaitUntil([&] { return AppEmcpClientGetConnectionPath(client) == AppEmcpPathNone; }));
        done = true;
        commands.join();
        clockThread.join();
        reports.join();
        ASSERT_FALSE(HasFailure());
        EXPECT_TRUE(AppEmcpClientIsIdle(client));
        answerEndpointChanged = true;
    }
}

TEST_F(AppEmcpRunTest, AppMessagesFromManyThreadsWhileTheConnectionComesAndGoes)
{
    Start();
    StartUpdates();
    std::atomic<bool> done{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t)
        senders.emplace_back([&, t] {
            const uint8_t bytes[] = {uint8_t('a' + t), 'x'};
            while (!done)
            {
                AppEmcpEndpointSendMessage(rec.endpoint, bytes, sizeof bytes);
                AppEmcpClientIsRegistered(client);
                std::this_thread::yield();
            }
        });
    // Something gets through before the first drop, however late the senders are scheduled.
    EXPECT_TRUE(WaitReceivedWith("<AppEventMsg>", 1));
    // The connection drops twice, and the manager forgets the session: the endpoint client
    // rejoins by itself. Its connection may come back before it notices the drop (a message
    // waiting to go opens a new one at once), and then only the manager's answer to its next
    // heartbeat tells it to join again. A failure prints the connection's log since the drop.
    for (int drop = 0; drop < 2; ++drop)
    {
        KemLogCapture log("warning info@AppEmcpClient info@KemCsConnMgr info@KemCsEmcp");
        const size_t joins = ReceivedWith("<Join>").size();
        sessionLost = true;
        server.DropClients();
        EXPECT_TRUE(KemTestWaitUntil([&] {
            Advance(kSecond); // the reconnection and back-off run on the virtual clock
            return ReceivedWith("<Join>").size() > joins && AppEmcpClientIsRegistered(client);
        })) << [&] {
            std::string m = "drop " + std::to_string(drop) + ": Joins " + std::to_string(joins) + " before, " +
                            std::to_string(ReceivedWith("<Join>").size()) + " now; registered " +
                            std::to_string(AppEmcpClientIsRegistered(client)) + ", connection path " +
                            std::to_string(AppEmcpClientGetConnectionPath(client)) + ", status events:";
            for (const std::string& e : rec.Events())
                m += " " + e;
            const std::vector<std::string> lines = log.Lines();
            m += "\nthe log since the drop (" + std::to_string(lines.size()) + " lines, the last 60):";
            for (size_t i = lines.size() > 60 ? lines.size() - 60 : 0; i < lines.size(); ++i)
                m += "\n  " + lines[i];
            return m;
        }();
    }
    EXPECT_TRUE(KemTestWaitUntil([&] { return AppEmcpClientStop(client); }));
    EXPECT_TRUE(KemTestWaitUntil([&] { return AppEmcpClientGetConnectionPath(client) == AppEmcpPathNone; }));
    done = true;
    for (std::thread& s : senders)
        s.join();
    EXPECT_FALSE(ReceivedWith("<AppEventMsg>").empty());
}

} // namespace

// ---- against the manager peer (its own EMCP reader and writer) -------------------------------

#include "tests/peers/KemPeerProcess.h"

namespace
{

class AppEmcpPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(KemTimerManagerConstruct(&tm, 16, 1, KemAllocatorGetDefault()), nullptr);
        KemTimerManagerSetClock(&tm, clock.clock());
        ASSERT_TRUE(peer.Start(KEM_EMCP_PEER));
        address = "127.0.0.1:" + std::to_string(peer.port());
        client = AppEmcpClientCreate("ep-1", Recorder::OnStatus, Recorder::OnAppMsg, &rec, &tm,
                                     KemAllocatorGetDefault());
        ASSERT_NE(client, nullptr);
        client->endpointTimerManager = &tm;
        rec.endpoint = AppEmcpClientGetEndpoint(client);
    }
    void TearDown() override
    {
        AppEmcpClientDestroy(client);
        peer.Stop();
        KemTimerManagerDestruct(&tm);
    }
    void Do(const std::string& command)
    {
        ASSERT_TRUE(peer.Command(command));
        ASSERT_TRUE(peer.WaitForLine("ok " + command));
    }
    // The next line the peer printed that starts with prefix (earlier ones are skipped).
    std::string Next(const std::string& prefix)
    {
        std::string line;
        while (peer.NextLine(&line))
            if (line.compare(0, prefix.size(), prefix) == 0)
                return line;
        return "";
    }
    void Register()
    {
        AppEmcpClientStartInfo info{};
        info.managerAddress = address.c_str();
        info.zmId = "zm-1";
        info.preferredPath = 1;
        info.locationTag = "lab";
        ASSERT_TRUE(AppEmcpClientStart(client, &info));
        EXPECT_EQ(Next("Notification ConnCheck"), "Notification ConnCheck");
        const std::string join = Next("Notification Join");
        EXPECT_NE(join.find(" LocationTag=lab"), std::string::npos) << join;
        ASSERT_TRUE(rec.WaitEvent("2"));
        Do("command StartUpdates");
        EXPECT_EQ(Next("Response StartUpdates"), "Response StartUpdates");
        ASSERT_TRUE(KemTestWaitUntil([&] {
            KemMutexGuard g(&client->lock);
            return client->state == AppEmcpClientUpdating;
        }));
    }
    void Advance(KemTime delta) { clock.AdvanceAndExecute(&tm, delta); }

    KemVirtualClock clock;
    KemTimerManager tm;
    KemPeerProcess peer;
    Recorder rec;
    AppEmcpClient* client = nullptr;
    std::string address;
};

TEST_F(AppEmcpPeerTest, RegistersHeartbeatsAndAnswersCommands)
{
    Register();
    for (int beat = 0; beat < 3; ++beat)
    {
        Advance(10 * kSecond);
        EXPECT_EQ(Next("Notification Heartbeat"), "Notification Heartbeat");
        // The next beat goes out only once this one's acknowledgement has come back.
        ASSERT_TRUE(KemTestWaitUntil([&] {
            KemMutexGuard e(&client->epClient->lock); // set between start and stop
            return !client->epClient->heartbeatOutstanding;
        }));
    }
    Do("command JoinConf ConferenceId=c-7 DisplayName=Ann Resume=false RouterId=r-1 RouterAddress=scip:r@10.0.0.1");
    EXPECT_EQ(Next("Response JoinConf"), "Response JoinConf");
    EXPECT_TRUE(rec.WaitEvent("14:c-7|Ann|r-1|scip:r@10.0.0.1"));
    Do("command StartRing Source=bob Duration=20");
    EXPECT_EQ(Next("Response StartRing"), "Response StartRing");
    EXPECT_TRUE(rec.WaitEvent("10:bob|20"));
    Do("command StopAlert ReasonCode=NotAnswered");
    EXPECT_EQ(Next("Response StopAlert"), "Response StopAlert");
    EXPECT_TRUE(rec.WaitEvent("12:2"));
    Do("command AppMsg AppMsg=aGVsbG8=");
    EXPECT_EQ(Next("Response AppMsg"), "Response AppMsg");
    const uint8_t bytes[] = {'h', 'i'};
    ASSERT_TRUE(AppEmcpEndpointSendMessage(rec.endpoint, bytes, sizeof bytes));
    EXPECT_EQ(Next("Notification AppEvent"), "Notification AppEvent AppEventMsg=aGk=");
    // A report goes out as EndpointChanged, read back by libxml2.
    ASSERT_TRUE(AppEmcpEndpointReportAnswer(rec.endpoint, 4));
    const std::string changed = Next("Notification EndpointChanged");
    EXPECT_NE(changed.find("LastRing=NotAnswered"), std::string::npos) << changed;

    // Stop: Exit, and Idle with its acknowledgement.
    ASSERT_TRUE(AppEmcpClientStop(client));
    EXPECT_EQ(Next("Notification Exit"), "Notification Exit");
    ASSERT_TRUE(KemTestWaitUntil([&] { return AppEmcpClientGetConnectionPath(client) == AppEmcpPathNone; }));
    EXPECT_TRUE(KemTestWaitUntil([&] { return AppEmcpClientIsIdle(client); })); // set just after the path is cleared
}

// A stop while the manager has the Join but has not yet answered it (a restart of the
// connection overlapped by a sign-out): the answer that comes while the stop waits registers the
// endpoint, and the stop ends that registration with Exit instead of leaving it at the manager.
TEST_F(AppEmcpPeerTest, StopDuringAnUnansweredJoinEndsTheRegistrationWithExit)
{
    KemLogCapture log;
    Do("ack Join off");
    AppEmcpClientStartInfo info{};
    info.managerAddress = address.c_str();
    info.zmId = "zm-1";
    info.preferredPath = 1;
    ASSERT_TRUE(AppEmcpClientStart(client, &info));
    EXPECT_EQ(Next("Notification Join").rfind("Notification Join", 0), 0u);
    int seen = -1;
    ASSERT_TRUE(KemTestWaitUntil([&] {
        KemMutexGuard g(&client->lock);
        KemCsEpClient* ep = client->epClient;
        if (!ep)
            return false;
        KemMutexGuard e(&ep->lock);
        seen = int(ep->state);
        return ep->state == KemCsEpClientJoining;
    })) << "endpoint client state " << seen;
    ASSERT_TRUE(AppEmcpClientStop(client));
    ASSERT_TRUE(KemTestWaitUntil([&] { return !log.Containing("Waiting for the Join's answer before stopping").empty(); }))
        << "the stop did not wait for the Join's answer";
    Do("ack-held Join");
    EXPECT_EQ(Next("Notification Exit"), "Notification Exit");
    EXPECT_TRUE(KemTestWaitUntil([&] { return AppEmcpClientIsIdle(client); }));
    // That registration belonged to a connection already given up: the application heard
    // neither it nor its end (a sign-in started meanwhile would take them for its own).
    EXPECT_FALSE(rec.Has("2"));
    EXPECT_FALSE(rec.Has("3"));
}

TEST_F(AppEmcpPeerTest, WaitAuthorizationStillRegisters)
{
    Do("join wait");
    Register();
    EXPECT_EQ(rec.Events(), (std::vector<std::string>{"2"}));
}

TEST_F(AppEmcpPeerTest, SilentManagerLosesTheConnectionAndResetEndsIt)
{
    Register();
    Do("silent on");
    // 40 s without an answer: NoComms, the application hears ConnectionLost and Unregistered.
    for (int tick = 0; tick < 5 && !rec.Has("4"); ++tick)
        Advance(10 * kSecond);
    ASSERT_TRUE(rec.WaitEvent("4"));
    EXPECT_TRUE(rec.WaitEvent("3"));
    EXPECT_TRUE(AppEmcpClientIsConnecting(client));
    // The manager answers again: the endpoint client rejoins on its back-off ticks.
    Do("silent off");
    rec.Clear();
    ASSERT_TRUE(KemTestWaitUntil([&] {
        Advance(kSecond);
        return AppEmcpClientIsRegistered(client);
    }));
    Do("command StartUpdates");
    EXPECT_EQ(Next("Response StartUpdates"), "Response StartUpdates");
    // Reset (restart): answered, the endpoint client goes idle and the application hears a problem.
    Do("command Reset ResetType=restart");
    EXPECT_EQ(Next("Response Reset"), "Response Reset");
    ASSERT_TRUE(rec.WaitEvent("9"));
    Do("command Reset ResetType=restart");
    EXPECT_EQ(Next("Response Reset"), "Response Reset ResultCode=unknown");
}

} // namespace

// ---- through real web proxies, with Basic authentication ------------------------------------

#include <pwd.h>

#include "SDK/Kem/Cs/transport/tests/KemCsWebProxyTestSupport.h"

namespace
{

bool Executable(const char* path)
{
    return access(path, X_OK) == 0;
}

std::string ProxyUser()
{
    if (getuid() != 0)
        return std::string();
    for (const char* name : {"proxy", "nobody"})
        if (getpwnam(name))
            return name;
    return std::string();
}

class AppEmcpWebProxyTest : public AppEmcpPeerTest
{
protected:
    uint16_t StartSquid()
    {
        const std::string user = ProxyUser();
        if (system(("/usr/bin/htpasswd -bc '" + dir.File("passwd") + "' alice 's3cret:x' >/dev/null 2>&1").c_str()))
            return 0;
        chmod(dir.File("passwd").c_str(), 0644);
        const uint16_t port = TestFreePort();
        const std::string conf =
            "http_port 127.0.0.1:" + std::to_string(port) + "\npid_filename " + dir.File("squid.pid") +
            "\ncache_log " + dir.File("cache.log") + "\naccess_log stdio:" + dir.File("access.log") +
            "\ncache deny all\nnetdb_filename none\ncoredump_dir " + dir.path() + "\n" +
            (user.empty() ? "" : "cache_effective_user " + user + "\n") +
            "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + dir.File("passwd") +
            "\nauth_param basic realm kem\nacl authed proxy_auth REQUIRED\nhttp_access allow authed\n"
            "http_access deny all\nshutdown_lifetime 0 seconds\n";
        if (!dir.Write("squid.conf", conf) ||
            !proxy.Start({"/usr/sbin/squid", "-N", "-f", dir.File("squid.conf")}, dir.File("squid.out")) ||
            !wptest::WaitListening(port, proxy))
            return 0;
        return port;
    }
    uint16_t StartTinyproxy(bool basicAuth = true)
    {
        const std::string user = ProxyUser();
        const uint16_t port = TestFreePort();
        const std::string conf = "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 60\n" +
                                 (user.empty() ? "" : "User " + user + "\n") +
                                 (basicAuth ? "BasicAuth bob pa55word\n" : "") + "LogLevel Info\n";
        if (!dir.Write("tinyproxy.conf", conf) ||
            !proxy.Start({"/usr/bin/tinyproxy", "-d", "-c", dir.File("tinyproxy.conf")}, dir.File("tinyproxy.out")) ||
            !wptest::WaitListening(port, proxy))
            return 0;
        return port;
    }
    // The start record of a registration through the web proxy that discovery names for the
    // manager.
    AppEmcpClientStartInfo ThroughWebProxy(uint16_t proxyPort, const char* manager, const char* user,
                                           const char* password)
    {
        lookups.host = "127.0.0.1";
        lookups.port = proxyPort;
        AppEmcpClientStartInfo info{};
        info.managerAddress = manager;
        info.zmId = "zm-1";
        info.preferredPath = 1;
        info.webProxyUser = user;
        info.webProxyPassword = password;
        info.managerDiscovery = &discovery;
        info.findWebProxy = FakeFind;
        info.findWebProxyContext = &lookups;
        return info;
    }
    // Registers through the web proxy that discovery names for the manager.
    void RegisterThrough(uint16_t proxyPort, const char* user, const char* password)
    {
        const AppEmcpClientStartInfo info = ThroughWebProxy(proxyPort, address.c_str(), user, password);
        ASSERT_TRUE(AppEmcpClientStart(client, &info));
        ASSERT_TRUE(rec.WaitEvent("2"));
        EXPECT_EQ(AppEmcpClientGetConnectionPath(client), uint32_t(AppEmcpPathWebProxy));
        Do("command StartUpdates");
        EXPECT_EQ(Next("Response StartUpdates"), "Response StartUpdates");
        ASSERT_TRUE(AppEmcpClientStop(client));
        EXPECT_EQ(Next("Notification Exit"), "Notification Exit");
        ASSERT_TRUE(KemTestWaitUntil([&] { return AppEmcpClientGetConnectionPath(client) == AppEmcpPathNone; }));
    }

    wptest::TempDir dir;
    wptest::Child proxy;
    Lookups lookups{true, false, {}};
    AppEmcpDiscovery discovery{1, "http://pac/", "zm.example"};
};

TEST_F(AppEmcpWebProxyTest, SquidWithBasicAuthentication)
{
    if (!Executable("/usr/sbin/squid") || !Executable("/usr/lib/squid/basic_ncsa_auth") ||
        !Executable("/usr/bin/htpasswd"))
        GTEST_SKIP() << "squid, basic_ncsa_auth or htpasswd is not installed";
    const uint16_t port = StartSquid();
    ASSERT_NE(port, 0) << "squid did not start; see " << dir.File("cache.log");
    KemLogCapture log;
    RegisterThrough(port, "alice", "s3cret:x");
    // squid writes its access log out when it ends: the CONNECT to the manager, by alice.
    proxy.Stop();
    const std::string connect = "CONNECT " + address;
    const std::string access = ReadWholeFile(dir.File("access.log"));
    const size_t at = access.rfind(connect);
    ASSERT_NE(at, std::string::npos) << access;
    const std::string line = access.substr(at, access.find('\n', at) - at);
    EXPECT_NE(line.find(" alice "), std::string::npos) << line;
    EXPECT_TRUE(log.Containing("s3cret").empty());
}

TEST_F(AppEmcpWebProxyTest, TinyproxyWithBasicAuthentication)
{
    if (!Executable("/usr/bin/tinyproxy"))
        GTEST_SKIP() << "tinyproxy is not installed";
    const uint16_t port = StartTinyproxy();
    ASSERT_NE(port, 0) << "tinyproxy did not start";
    KemLogCapture log;
    RegisterThrough(port, "bob", "pa55word");
    EXPECT_TRUE(log.Containing("pa55word").empty());
}

TEST_F(AppEmcpWebProxyTest, RegistersThroughTheReverseProxy)
{
    if (!Executable("/usr/bin/tinyproxy"))
        GTEST_SKIP() << "tinyproxy is not installed";
    const uint16_t port = StartTinyproxy(false);
    ASSERT_NE(port, 0) << "tinyproxy did not start";
    const std::string rpPort = std::to_string(port);
    AppEmcpClientStartInfo info{};
    info.managerAddress = address.c_str();
    info.zmId = "zm-1";
    info.preferredPath = 2;
    info.proxyKind = 2;
    info.reverseProxyAddress = "127.0.0.1";
    info.reverseProxyPort = rpPort.c_str();
    ASSERT_TRUE(AppEmcpClientStart(client, &info));
    ASSERT_TRUE(rec.WaitEvent("2"));
    EXPECT_EQ(AppEmcpClientGetConnectionPath(client), uint32_t(AppEmcpPathProxy));
    Do("command StartUpdates");
    EXPECT_EQ(Next("Response StartUpdates"), "Response StartUpdates");
    ASSERT_TRUE(AppEmcpClientStop(client));
    EXPECT_EQ(Next("Notification Exit"), "Notification Exit");
    EXPECT_TRUE(KemTestWaitUntil([&] { return AppEmcpClientGetConnectionPath(client) == AppEmcpPathNone; }));
    // The proxy carried it: its log holds the CONNECT to the manager.
    proxy.Stop();
    const std::string log = ReadWholeFile(dir.File("tinyproxy.out"));
    EXPECT_NE(log.find("CONNECT " + address + " "), std::string::npos) << log;
}

} // namespace

// ---- through the conference proxy ------------------------------------------------------------

#ifdef KEM_ZPROXY_PEER
TEST_F(AppEmcpPeerTest, RegistersThroughTheZivraProxy)
{
    KemPeerProcess zproxy;
    ASSERT_TRUE(zproxy.Start(KEM_ZPROXY_PEER));
    const std::string zpPort = std::to_string(zproxy.port());
    AppEmcpClientStartInfo info{};
    info.managerAddress = address.c_str();
    info.zmId = "zm-1";
    info.preferredPath = 2;
    info.proxyKind = 1;
    info.zivraProxyAddress = "127.0.0.1";
    info.zivraProxyPort = zpPort.c_str();
    ASSERT_TRUE(AppEmcpClientStart(client, &info));
    // The proxy opened its tunnel to the manager, and the registration went through it.
    EXPECT_TRUE(zproxy.WaitForLine("tcp-open " + address + " ok"));
    ASSERT_TRUE(rec.WaitEvent("2"));
    EXPECT_EQ(AppEmcpClientGetConnectionPath(client), uint32_t(AppEmcpPathProxy));
    Do("command StartUpdates");
    EXPECT_EQ(Next("Response StartUpdates"), "Response StartUpdates");
    ASSERT_TRUE(AppEmcpClientStop(client));
    EXPECT_EQ(Next("Notification Exit"), "Notification Exit");
    EXPECT_TRUE(KemTestWaitUntil([&] { return AppEmcpClientGetConnectionPath(client) == AppEmcpPathNone; }));
}
#endif

// ---- TLS in front of the manager (stunnel), certificates from a test authority ----------------

namespace
{

class AppEmcpTlsTest : public AppEmcpWebProxyTest
{
protected:
    // A CA and, from it, a server certificate for the names; another CA nobody trusts.
    bool Mint(const std::string& names)
    {
        const std::string d = dir.path();
        const std::string script =
            "cd '" + d + "' && " + KemTestCertificateAuthorityScript("manager", names) +
            " && openssl req -x509 -newkey rsa:2048 -sha256 -nodes -days 2 -subj '/CN=Other CA' -keyout other.key "
            "-out other.pem";
        return system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
    }
    // stunnel on the address, forwarding to the peer; its port.
    uint16_t StartStunnel(const std::string& host)
    {
        const uint16_t port = TestFreePort();
        const std::string conf = "foreground = yes\npid =\n[emcp]\naccept = " + host + ":" + std::to_string(port) +
                                 "\nconnect = 127.0.0.1:" + std::to_string(peer.port()) + "\ncert = " +
                                 dir.File("server.pem") + "\nkey = " + dir.File("server.key") + "\n";
        if (!dir.Write("stunnel.conf", conf) ||
            !tunnel.Start({"/usr/bin/stunnel4", dir.File("stunnel.conf")}, dir.File("stunnel.out")))
            return 0;
        if (host == "127.0.0.1" && !wptest::WaitListening(port, tunnel))
            return 0;
        if (host != "127.0.0.1")
            KemTestWaitUntil([&] { return ReadWholeFile(dir.File("stunnel.out")).find("Configuration successful") !=
                                          std::string::npos; });
        return port;
    }
    void StartTls(const std::string& manager, const std::string& caFile, bool verify, bool chainOnly = false)
    {
        managerText = manager;
        // The authority list comes as the configuration holds it: PEM text, not a path.
        caText = ReadWholeFile(dir.File(caFile));
        AppEmcpClientStartInfo info{};
        info.managerAddress = managerText.c_str();
        info.zmId = "zm-1";
        info.preferredPath = 1;
        info.caList = caText.c_str();
        info.verify = verify;
        info.verifyChainOnly = chainOnly;
        ASSERT_TRUE(AppEmcpClientStart(client, &info));
    }

    // The handshake refuses the manager, so nothing of the registration is sent: the
    // attempt ends as a failed connection and the endpoint never registers.
    void ExpectRefused(KemLogCapture& log, const char* reason)
    {
        // The handshake runs in real time: its verdict comes before virtual time moves, or
        // the acknowledgement time-out could end the attempt before the handshake ends.
        EXPECT_TRUE(KemTestWaitUntil([&] { return !log.Containing(reason).empty(); })) << reason;
        EXPECT_TRUE(KemTestWaitUntil([&] {
            Advance(kSecond); // acknowledgement time-outs and reconnection run on the virtual clock
            return rec.Has(std::to_string(AppEmcpEventConnectFailed));
        }));
        EXPECT_FALSE(rec.Has(std::to_string(AppEmcpEventRegistered)));
        EXPECT_FALSE(AppEmcpClientIsRegistered(client));
    }

    wptest::Child tunnel;
    std::string managerText, caText;
};

TEST_F(AppEmcpTlsTest, VerifiedNamesRegister)
{
    if (!Executable("/usr/bin/stunnel4"))
        GTEST_SKIP() << "stunnel4 is not installed";
    ASSERT_TRUE(Mint("DNS:localhost,IP:127.0.0.1,IP:::1"));
    const uint16_t port = StartStunnel("127.0.0.1");
    ASSERT_NE(port, 0) << ReadWholeFile(dir.File("stunnel.out"));
    struct Case
    {
        std::string manager;
        const char* ca;
        bool verify;
        bool registers;
        uint32_t link;
    };
    const std::string p = std::to_string(port);
    const Case cases[] = {
        {"127.0.0.1:" + p, "ca.pem", true, true, AppEmcpLinkTlsVerified},
        {"localhost:" + p, "ca.pem", true, true, AppEmcpLinkTlsVerified},
        {"127.0.0.1:" + p, "other.pem", true, false, AppEmcpLinkTlsVerified},
        // Verification off: an authority nobody trusts still registers, through stunnel's TLS
        // (plain bytes would never get past it), and the link is reported as unverified.
        {"127.0.0.1:" + p, "other.pem", false, true, AppEmcpLinkTlsUnverified},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.manager + " " + c.ca + (c.verify ? " verify" : " no verify"));
        KemLogCapture log;
        rec.Clear();
        StartTls(c.manager, c.ca, c.verify);
        if (c.registers)
            EXPECT_TRUE(rec.WaitEvent("2"));
        else
        {
            ExpectRefused(log, "certificate verify failed");
        }
        EXPECT_EQ(AppEmcpClientGetLinkSecurity(client), c.link);
        EXPECT_EQ(!log.Containing("TLS without a verified certificate").empty(), !c.verify);
        if (!c.verify && c.registers)
        {
            // The chain was checked, found wanting, and the link went on.
            EXPECT_FALSE(log.Containing("Certificate verification failed: unable to get local issuer").empty());
        }
        EXPECT_TRUE(KemTestWaitUntil([&] { return AppEmcpClientStop(client); }));
        EXPECT_TRUE(KemTestWaitUntil([&] { return AppEmcpClientGetConnectionPath(client) == AppEmcpPathNone; }));
    }
}

TEST_F(AppEmcpTlsTest, ManagerCertificateForAnotherHostIsRefused)
{
    if (!Executable("/usr/bin/stunnel4"))
        GTEST_SKIP() << "stunnel4 is not installed";
    ASSERT_TRUE(Mint("DNS:manager.example"));
    const uint16_t port = StartStunnel("127.0.0.1");
    ASSERT_NE(port, 0) << ReadWholeFile(dir.File("stunnel.out"));
    KemLogCapture log;
    StartTls("127.0.0.1:" + std::to_string(port), "ca.pem", true);
    ExpectRefused(log, "did not verify against server's certificate");
}

// Without the name check (an account without certificate) a certificate for another host
// registers when a trusted authority issued it; one from an authority nobody trusts does not.
TEST_F(AppEmcpTlsTest, ChainOnlyStillRefusesAnUntrustedAuthority)
{
    if (!Executable("/usr/bin/stunnel4"))
        GTEST_SKIP() << "stunnel4 is not installed";
    ASSERT_TRUE(Mint("DNS:manager.example"));
    const uint16_t port = StartStunnel("127.0.0.1");
    ASSERT_NE(port, 0) << ReadWholeFile(dir.File("stunnel.out"));
    for (const char* ca : {"ca.pem", "other.pem"})
    {
        SCOPED_TRACE(ca);
        const bool trusted = std::string(ca) == "ca.pem";
        KemLogCapture log;
        rec.Clear();
        StartTls("127.0.0.1:" + std::to_string(port), ca, true, true);
        if (trusted)
            EXPECT_TRUE(rec.WaitEvent("2"));
        else
        {
            EXPECT_TRUE(KemTestWaitUntil([&] { return !log.Containing("provided an invalid certificate").empty(); }));
            EXPECT_FALSE(rec.Has(std::to_string(AppEmcpEventRegistered)));
            EXPECT_FALSE(AppEmcpClientIsRegistered(client));
        }
        EXPECT_EQ(AppEmcpClientGetLinkSecurity(client), AppEmcpLinkTlsVerified);
        EXPECT_TRUE(KemTestWaitUntil([&] { return AppEmcpClientStop(client); }));
        EXPECT_TRUE(KemTestWaitUntil([&] { return AppEmcpClientGetConnectionPath(client) == AppEmcpPathNone; }));
    }
}

TEST_F(AppEmcpTlsTest, BracketedIpv6ManagerVerifies)
{
    if (!Executable("/usr/bin/stunnel4"))
        GTEST_SKIP() << "stunnel4 is not installed";
    ASSERT_TRUE(Mint("DNS:localhost,IP:127.0.0.1,IP:::1"));
    const uint16_t port = StartStunnel("::1");
    ASSERT_NE(port, 0);
    StartTls("[::1]:" + std::to_string(port), "ca.pem", true);
    EXPECT_TRUE(rec.WaitEvent("2"));
    EXPECT_EQ(AppEmcpClientGetLinkSecurity(client), uint32_t(AppEmcpLinkTlsVerified));
}

// ZCAP over the manager's path: a web proxy (squid, with Basic authentication) in front of the
// manager's TLS (stunnel). The manager peer sends BindUser, MediaControl and LectureMode as
// Base64 AppMsg; the application's ZCAP client on "EMCP" raises them, the application answers
// through the builders, and the peer decodes each AppEvent with libxml2.
struct ZcapApplication
{
    AppZcapClient* zcap = nullptr;
    AppEmcpClient* emcp = nullptr;
    KemTestCondition cv; // guards seen
    std::vector<std::string> seen;

    static bool OnEvent(uint32_t event, AppZcapTransaction* t, void* data)
    {
        ZcapApplication* app = static_cast<ZcapApplication*>(data);
        std::string line;
        bool answered = false;
        if (event == APPZCAP_EVENT_REQUEST_BINDUSER)
        {
            const KemString* user = AppZcapBindUserGetUsername(t);
            const bool verified = AppZcapBindUserIsLinkVerified(t);
            line = std::string("BindUser ") + (user ? KemStringGetCStr(user) : "-") + (verified ? " verified" : "");
            // The answer to the challenge goes only over a verified link.
            answered = verified ? AppZcapBindUserTransactionRespond(t, AppZcapResultOk, nullptr, "resp-7Hq2Lx9")
                                : AppZcapBindUserTransactionRespond(t, AppZcapResultUnauthorized, "unverified", nullptr);
        }
        else if (event == APPZCAP_EVENT_REQUEST_MEDIACONTROL)
        {
            line = "MediaControl " + std::to_string(AppZcapMediaControlTransactionGetCommand(t));
            for (uint32_t i = 0; i < AppZcapMediaControlTransactionGetChannelCount(t); ++i)
                line += " " + std::to_string(AppZcapMediaControlTransactionGetMediaType(t, i)) + "/" +
                        std::to_string(AppZcapMediaControlTransactionGetMediaSource(t, i));
            answered = AppZcapMediaControlTransactionRespond(t, AppZcapResultOk, nullptr);
        }
        else if (event == APPZCAP_EVENT_REQUEST_LECTUREMODE)
        {
            line = "LectureMode " + std::to_string(AppZcapLectureModeTransactionGetStage(t));
            answered = AppZcapLectureModeTransactionRespond(t, AppZcapResultOk, nullptr);
        }
        else
            line = "event " + std::to_string(event);
        if (!answered)
            AppZcapClientTransactionClose(t);
        app->cv.Update([&] { app->seen.push_back(line); });
        return true;
    }
    static bool OnSend(const char* text, uint32_t length, void* data, AppZcapTransaction*)
    {
        ZcapApplication* app = static_cast<ZcapApplication*>(data);
        return AppEmcpEndpointSendMessage(AppEmcpClientGetEndpoint(app->emcp), reinterpret_cast<const uint8_t*>(text),
                                          length);
    }
    static void OnAppMsg(const uint8_t* bytes, uint32_t length, void* data)
    {
        AppZcapClientReceiveData(static_cast<ZcapApplication*>(data)->zcap, reinterpret_cast<const char*>(bytes),
                                 length);
    }
};

std::string ZcapRequest(int id, const std::string& body)
{
    return "<ZCAP20:Root xmlns:ZCAP20=\"http://www.zivra.example/ZCAP20.xsd\"><Request><RequestID>" +
           std::to_string(id) + "</RequestID>" + body + "</Request></ZCAP20:Root>";
}

std::string Base64Of(const std::string& text)
{
    std::string out(KemBase64EncodedSize(uint32_t(text.size())), '\0');
    KemBase64Encode(text.data(), uint32_t(text.size()), &out[0]);
    out.resize(strlen(out.c_str()));
    return out;
}

TEST_F(AppEmcpTlsTest, ZcapRequestsAnsweredThroughWebProxyAndTls)
{
    if (!Executable("/usr/bin/stunnel4") || !Executable("/usr/sbin/squid") ||
        !Executable("/usr/lib/squid/basic_ncsa_auth") || !Executable("/usr/bin/htpasswd"))
        GTEST_SKIP() << "stunnel4, squid, basic_ncsa_auth or htpasswd is not installed";
    ASSERT_TRUE(Mint("DNS:localhost,IP:127.0.0.1"));
    const uint16_t tlsPort = StartStunnel("127.0.0.1");
    ASSERT_NE(tlsPort, 0) << ReadWholeFile(dir.File("stunnel.out"));
    const uint16_t proxyPort = StartSquid();
    ASSERT_NE(proxyPort, 0) << "squid did not start; see " << dir.File("cache.log");
    KemLogCapture log;

    ZcapApplication app;
    app.emcp = client;
    app.zcap = AppZcapClientCreate("EMCP", ZcapApplication::OnEvent, ZcapApplication::OnSend, &app, &tm,
                                   KemAllocatorGetDefault());
    ASSERT_NE(app.zcap, nullptr);
    AppZcapClientSetLinkVerifiedGetter(
        app.zcap,
        [](void* c) { return AppEmcpClientGetLinkSecurity(static_cast<AppEmcpClient*>(c)) == AppEmcpLinkTlsVerified; },
        client);
    ASSERT_TRUE(AppZcapClientStart(app.zcap));
    rec.forward = ZcapApplication::OnAppMsg;
    rec.forwardData = &app;

    managerText = "127.0.0.1:" + std::to_string(tlsPort);
    caText = ReadWholeFile(dir.File("ca.pem"));
    AppEmcpClientStartInfo info = ThroughWebProxy(proxyPort, managerText.c_str(), "alice", "s3cret:x");
    info.caList = caText.c_str();
    info.verify = true;
    ASSERT_TRUE(AppEmcpClientStart(client, &info));
    ASSERT_TRUE(rec.WaitEvent("2"));
    EXPECT_EQ(AppEmcpClientGetConnectionPath(client), uint32_t(AppEmcpPathWebProxy));
    EXPECT_EQ(AppEmcpClientGetLinkSecurity(client), uint32_t(AppEmcpLinkTlsVerified));
    Do("command StartUpdates");
    EXPECT_EQ(Next("Response StartUpdates"), "Response StartUpdates");

    const std::string challenge = "chal-Zr81Kq0v";
    struct Case
    {
        std::string request;
        std::string seen;   // what the application was handed
        std::string answer; // the peer's reading of the AppEvent
    } cases[] = {
        {ZcapRequest(7, "<BindUser><Username>alice</Username><Challenge>" + challenge +
                            "</Challenge></BindUser>"),
         "BindUser alice verified", "zcap Response RequestID=7 ResponseCode=OK ReasonCode= ChallengeResponse=resp-7Hq2Lx9"},
        // Three channels, in order: local video, remote audio, local application.
        {ZcapRequest(8, "<MediaControl><Command>Mute</Command><MediaChannel><MediaType>Video</MediaType><MediaSource>"
                        "Local</MediaSource></MediaChannel><MediaChannel><MediaType>Audio</MediaType><MediaSource>"
                        "Remote</MediaSource></MediaChannel><MediaChannel><MediaType>Application</MediaType>"
                        "<MediaSource>Local</MediaSource></MediaChannel></MediaControl>"),
         // Mute (1); video 1, audio 3, application 2 as the application numbers them; local 1, remote 2.
         "MediaControl 1 1/1 3/2 2/1", "zcap Response RequestID=8 ResponseCode=OK"},
        {ZcapRequest(9, "<LectureMode><LectureStatusUpdate><Lecture>true</Lecture><PresenterParticipantId>p9"
                        "</PresenterParticipantId></LectureStatusUpdate></LectureMode>"),
         "LectureMode 0", "zcap Response RequestID=9 ResponseCode=OK"}, // lecture on
    };
    for (size_t i = 0; i < 3; ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.request);
        // The application's answer may reach the peer before the client's response to the
        // command does: both are looked for among the lines printed since the command.
        const size_t mark = peer.SeenCount();
        Do("command AppMsg AppMsg=" + Base64Of(c.request));
        std::string line, answer;
        EXPECT_TRUE(peer.WaitForLineAfter(mark, "Response AppMsg", "", &line));
        ASSERT_TRUE(peer.WaitForLineAfter(mark, "zcap ", "", &answer));
        EXPECT_EQ(answer.compare(0, c.answer.size(), c.answer), 0) << answer;
        ASSERT_TRUE(app.cv.Wait([&] { return app.seen.size() > i; }));
        EXPECT_EQ(app.cv.Read([&] { return app.seen[i]; }), c.seen);
    }
    AppZcapClientDestroy(app.zcap);
    // The log never holds the challenge, nor the response that, with it, reveals the password.
    EXPECT_TRUE(log.Containing(challenge).empty());
    EXPECT_TRUE(log.Containing("resp-7Hq2Lx9").empty());
    EXPECT_TRUE(log.Containing("s3cret").empty());
    EXPECT_TRUE(KemTestWaitUntil([&] { return AppEmcpClientStop(client); }));
}

// The path each attempt takes, end to end: the conference proxy (the test peer, over TLS from
// a test authority the system store is made to trust, since the application passes it no
// list) and tinyproxy as the web proxy that discovery names. Each row checks the path
// reported and which proxies the registration went through.
// Makes the system trust store the given file for the test's length.
struct SystemTrustStoreFile
{
    explicit SystemTrustStoreFile(const std::string& file) { setenv("SSL_CERT_FILE", file.c_str(), 1); }
    ~SystemTrustStoreFile() { unsetenv("SSL_CERT_FILE"); }
};

bool LiveFind(void* context, const char* destination, const char*, uint32_t, char* host, uint16_t* port)
{
    Lookups* l = static_cast<Lookups*>(context);
    const bool forManager = strcmp(destination, "zm.example") == 0;
    if (forManager ? l->serverFound : l->proxyFound)
    {
        strcpy(host, "127.0.0.1");
        *port = l->port;
    }
    else
        *port = 0;
    return true;
}

#ifdef KEM_ZPROXY_PEER
TEST_F(AppEmcpTlsTest, PathChoiceReachesTheProxiesItNames)
{
    if (!Executable("/usr/bin/tinyproxy"))
        GTEST_SKIP() << "tinyproxy is not installed";
    ASSERT_TRUE(Mint("DNS:localhost,IP:127.0.0.1"));
    SystemTrustStoreFile store(dir.File("ca.pem"));
    struct Case
    {
        uint32_t p;
        bool forced;
        bool serverFound, proxyFound;
        uint32_t path; // expected
    };
    const Case cases[] = {
        {1, false, false, false, AppEmcpPathDirect},
        {1, false, true, true, AppEmcpPathWebProxyAndProxy},
        {1, false, true, false, AppEmcpPathProxy},
        {2, false, false, false, AppEmcpPathProxy},
        {2, false, true, false, AppEmcpPathDirect}, // a web proxy serves the manager: direct
        {3, false, false, true, AppEmcpPathProxy},  // the proxy, without the web proxy found for it
        {3, false, false, false, AppEmcpPathDirect},
        {1, true, false, true, AppEmcpPathWebProxyAndProxy},
        {2, true, false, true, AppEmcpPathProxy},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "P=" << c.p << " forced=" << c.forced << " server=" << c.serverFound
                                        << " proxy=" << c.proxyFound);
        KemPeerProcess zproxy;
        ASSERT_TRUE(zproxy.Start(KEM_ZPROXY_PEER, {"--cert", dir.File("server.pem"), "--key", dir.File("server.key")}));
        const uint16_t webPort = StartTinyproxy(false);
        ASSERT_NE(webPort, 0) << "tinyproxy did not start";
        const std::string zpPort = std::to_string(zproxy.port());
        Lookups live{c.serverFound, c.proxyFound, {}};
        live.port = webPort;
        AppEmcpDiscovery managerDiscovery{1, "http://pac/", "zm.example"};
        AppEmcpDiscovery proxyDiscovery{1, "http://pac/", nullptr};
        AppEmcpClientStartInfo info{};
        info.managerAddress = address.c_str();
        info.zmId = "zm-1";
        info.preferredPath = c.p;
        info.forceProxy = c.forced;
        info.proxyKind = 1;
        info.zivraProxyAddress = "127.0.0.1";
        info.zivraProxyPort = zpPort.c_str();
        info.zivraProxyTls = true;
        info.managerDiscovery = &managerDiscovery;
        info.proxyDiscovery = &proxyDiscovery;
        info.findWebProxy = LiveFind;
        info.findWebProxyContext = &live;
        rec.Clear();
        ASSERT_TRUE(AppEmcpClientStart(client, &info));
        ASSERT_TRUE(rec.WaitEvent("2"));
        EXPECT_EQ(AppEmcpClientGetConnectionPath(client), c.path);
        ASSERT_TRUE(AppEmcpClientStop(client));
        EXPECT_EQ(Next("Notification Exit"), "Notification Exit");
        ASSERT_TRUE(KemTestWaitUntil([&] { return AppEmcpClientGetConnectionPath(client) == AppEmcpPathNone; }));
        const bool viaProxy = c.path == AppEmcpPathProxy || c.path == AppEmcpPathWebProxyAndProxy;
        const bool viaWebProxy = c.path == AppEmcpPathWebProxyAndProxy;
        zproxy.Stop(); // all it printed is read
        EXPECT_EQ(zproxy.CountLines("tcp-open " + address + " ok") != 0, viaProxy);
        proxy.Stop();
        const std::string log = ReadWholeFile(dir.File("tinyproxy.out"));
        EXPECT_EQ(log.find("CONNECT 127.0.0.1:" + zpPort + " ") != std::string::npos, viaWebProxy) << log;
        EXPECT_EQ(log.find("CONNECT " + address + " "), std::string::npos) << log;
    }
}
#endif

} // namespace
