// The endpoint client registering with a framed manager on loopback, in virtual time:
// ConnCheck, Join, StartUpdates, heartbeats every 10 s, silence leading to NoComms and a
// restart, Reset and Exit; and the back-off grant pattern as a table.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <vector>

#include "Cs/transport/tests/KemCsConnMgrTestSupport.h"
#include "Os/testing/KemTestWait.h"
#include "Os/testing/KemVirtualClock.h"
#include "Cs/emcp/KemCsEmcp.h"
#include "Cs/emcp/KemCsEpClient.h"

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

// ---- back-off ----------------------------------------------------------------------------------

int g_randomCalls = 0;
uint32_t g_randomValue = 0;
int g_randomAtCall = -1; // the call that returns g_randomValue; every other returns 0

bool FakeRandom(void* buffer, size_t length)
{
    const uint32_t value = g_randomCalls++ == g_randomAtCall ? g_randomValue : 0;
    memcpy(buffer, &value, length < 4 ? length : 4);
    return true;
}

std::vector<int> GrantedTicks(int ticks, int randomAtCall, uint32_t randomValue)
{
    g_randomCalls = 0;
    g_randomAtCall = randomAtCall;
    g_randomValue = randomValue;
    uint32_t counter = 0;
    std::vector<int> granted;
    for (int tick = 0; tick < ticks; ++tick)
        if (KemCsEpClientBackoffGrant(&counter, KemCsEpClientStatusNoComms, FakeRandom))
            granted.push_back(tick);
    return granted;
}

TEST(EpClientBackoff, GrantsSixAttemptsPerDoublingWindow)
{
    ASSERT_TRUE(KemCsEpClientInitialize());
    // Six at once, then six spread over each window: 12 ticks (every 2nd), 24 (every 4th), ...
    EXPECT_EQ(GrantedTicks(42, -1, 0),
              (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 8, 10, 12, 14, 16, 18, 22, 26, 30, 34, 38}));
    // An offset of 1 drawn at the window's start shifts the rest of the window one tick earlier.
    EXPECT_EQ(GrantedTicks(18, 0, 1), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 15, 17}));
    // Any other status resets the counter.
    uint32_t counter = 40;
    EXPECT_TRUE(KemCsEpClientBackoffGrant(&counter, KemCsEpClientStatusOK, FakeRandom));
    EXPECT_EQ(counter, 0u);
    // The last window never ends: one attempt every 2,048 ticks.
    counter = 6;
    for (uint32_t w = 12; w <= 6144; w *= 2)
        counter += w;
    const uint32_t start = counter;
    int granted = 0;
    g_randomAtCall = -1;
    for (int i = 0; i < 3 * 2048; ++i)
        granted += KemCsEpClientBackoffGrant(&counter, KemCsEpClientStatusContactLost, FakeRandom) ? 1 : 0;
    EXPECT_EQ(granted, 3);
    EXPECT_EQ(counter, start + 3 * 2048);
    KemCsEpClientUninitialize();
}

TEST(EpClientStatus, Names)
{
    EXPECT_STREQ(KemCsEpClientStatusName(0), "KEMCSEPCLIENT_Status_OK");
    EXPECT_STREQ(KemCsEpClientStatusName(13), "KEMCSEPCLIENT_Status_RestartRequested");
    EXPECT_STREQ(KemCsEpClientStatusName(15), "KEMCSEPCLIENT_Status_InternalError");
    EXPECT_STREQ(KemCsEpClientStatusName(16), "KEMCSEPCLIENT_Status_Undefined");
}

// ---- registration ------------------------------------------------------------------------------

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

struct App
{
    KemTestCondition cv; // its lock guards what follows
    std::vector<std::string> events;
    std::vector<uint32_t> statuses;

    void Add(const std::string& e)
    {
        std::lock_guard<std::mutex> g(cv.mutex());
        events.push_back(e);
        cv.Notify();
    }
    static App* Of(void* u) { return static_cast<App*>(u); }
    static KemCsEpClientCallbacks Callbacks()
    {
        KemCsEpClientCallbacks cb{};
        cb.startUpdates = [](KemCsEpClient*, void* u) { Of(u)->Add("StartUpdates"); };
        cb.joinConf = [](KemCsEpClient* c, void* u, KemCsEmcpTransaction t, const KemString*, const KemString*, bool,
                         const KemString*, const KemString*, const KemString*, const KemDataBuffer*) {
            Of(u)->Add("JoinConf");
            KemCsEpClientJoinConfResponse(c, &t, true);
        };
        cb.leaveConf = [](KemCsEpClient*, void* u) { Of(u)->Add("LeaveConf"); };
        cb.startRing = [](KemCsEpClient* c, void* u, KemCsEmcpTransaction t, const KemString*, uint32_t,
                          const KemDataBuffer*) {
            Of(u)->Add("StartRing");
            KemCsEpClientStartRingResponse(c, &t, false);
        };
        cb.stopRing = [](KemCsEpClient*, void* u) { Of(u)->Add("StopRing"); };
        cb.startAlert = [](KemCsEpClient* c, void* u, KemCsEmcpTransaction t, const KemString*,
                           const KemDataBuffer*) {
            Of(u)->Add("StartAlert");
            KemCsEpClientStartAlertResponse(c, &t, true);
        };
        cb.stopAlert = [](KemCsEpClient*, void* u, uint32_t) { Of(u)->Add("StopAlert"); };
        cb.endpointStatus = [](KemCsEpClient*, void* u, KemString* conference, KemString*, bool* ringing, int32_t*,
                               bool*, int32_t*) {
            KemStringAssignCStr(conference, "conf-1");
            *ringing = true;
            Of(u)->Add("EndpointStatus");
        };
        cb.appMsg = [](KemCsEpClient* c, void* u, KemCsEmcpTransaction t, const KemDataBuffer*) {
            Of(u)->Add("AppMsg");
            KemCsEpClientAppMsgResponse(c, &t, true, nullptr);
        };
        cb.endpointChangedAck = [](KemCsEpClient*, void* u, void*, bool r) {
            Of(u)->Add(std::string("EndpointChangedAck ") + (r ? "1" : "0"));
        };
        cb.appEventAck = [](KemCsEpClient*, void* u, void*, bool r, bool a) {
            Of(u)->Add(std::string("AppEventAck ") + (r ? "1" : "0") + (a ? "1" : "0"));
        };
        cb.statusChanged = [](KemCsEpClient*, void* u, uint32_t status, uint32_t) {
            std::lock_guard<std::mutex> g(Of(u)->cv.mutex());
            Of(u)->statuses.push_back(status);
            Of(u)->cv.Notify();
        };
        return cb;
    }
};

class EpClientTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(KemCsEpClientInitialize());
        TestLogToConsoleIfAsked();
    }
    static void TearDownTestSuite() { KemCsEpClientUninitialize(); }

    void SetUp() override
    {
        ASSERT_NE(KemTimerManagerConstruct(&tm, 16, 1, KemAllocatorGetDefault()), nullptr);
        KemTimerManagerSetClock(&tm, clock.clock());
        server.handler = [this](const std::string& in, std::string* out) {
            const uint32_t id = MessageIdOf(in);
            if (in.find("<ConnCheck>") != std::string::npos)
                *out = Manager("<Acknowledgement><ConnCheck></ConnCheck></Acknowledgement>", id);
            else if (in.find("<Join>") != std::string::npos)
                *out = Manager("<Acknowledgement><Join><Version>1.6.2</Version><SessionId>sess-1</SessionId>"
                               "<ParticipantId>p-1</ParticipantId></Join></Acknowledgement>",
                               id);
            else if (in.find("<Heartbeat>") != std::string::npos && answerHeartbeats)
                *out = Manager("<Acknowledgement><Heartbeat></Heartbeat></Acknowledgement>", id);
            else if (in.find("<Exit>") != std::string::npos)
                *out = Manager("<Acknowledgement><Exit></Exit></Acknowledgement>", id);
            else
                return false;
            return true;
        };
        ASSERT_TRUE(server.Start());
        const KemCsEpClientCallbacks cb = App::Callbacks();
        Str ep("ep-1"), name("Desk"), local("scip:ep-1@127.0.0.1:5060");
        ASSERT_NE(KemCsEpClientConstructOnTimerManager(&client, &tm, nullptr, ep.get(), name.get(), nullptr, nullptr,
                                                       local.get(), 0, nullptr, -1, false, &cb, &app),
                  nullptr);
        Str zm("zm-1"), address(server.address());
        ASSERT_TRUE(KemCsEpClientChangeZmAddress(&client, zm.get(), address.get()));
        ASSERT_TRUE(KemCsEpClientStart(&client));
    }
    void TearDown() override
    {
        KemCsEpClientDestruct(&client);
        server.Kill();
        KemTimerManagerDestruct(&tm);
    }
    bool WaitState(uint32_t state)
    {
        return KemTestWaitUntil([&] { return KemCsEpClientGetState(&client) == state; });
    }
    bool WaitEvent(const std::string& e)
    {
        std::unique_lock<std::mutex> g(app.cv.mutex());
        return app.cv.WaitLocked(g, [&] {
            for (const std::string& x : app.events)
                if (x == e)
                    return true;
            return false;
        });
    }
    size_t ReceivedCount()
    {
        return server.Received().size();
    }
    std::string WaitReceived(size_t n)
    {
        EXPECT_TRUE(server.WaitFor([&] { return server.receivedCountLocked() > n; }));
        const std::vector<std::string> all = server.Received();
        return all.size() > n ? all[n] : "";
    }
    void Advance(KemTime delta) { clock.AdvanceAndExecute(&tm, delta); }
    // Registers up to Updating.
    void Register()
    {
        ASSERT_TRUE(WaitState(KemCsEpClientJoined));
        server.Push(Manager("<Command><StartUpdates></StartUpdates></Command>", 1));
        ASSERT_TRUE(WaitEvent("StartUpdates"));
        ASSERT_EQ(KemCsEpClientGetState(&client), uint32_t(KemCsEpClientUpdating));
    }

    KemVirtualClock clock;
    KemTimerManager tm;
    TestFramedServer server;
    std::atomic<bool> answerHeartbeats{true};
    App app;
    KemCsEpClient client;
};

TEST_F(EpClientTest, RegistersAndKeepsRegisteredWithHeartbeats)
{
    Register();
    WaitReceived(2); // the StartUpdates response
    const std::vector<std::string> received = server.Received();
    ASSERT_GE(received.size(), 3u);
    EXPECT_NE(received[0].find("<Notification><ConnCheck></ConnCheck></Notification>"), std::string::npos);
    EXPECT_NE(received[1].find("<LocalAddress>scip:ep-1@127.0.0.1:5060</LocalAddress>"), std::string::npos);
    EXPECT_NE(received[1].find("<EndpointName>Desk</EndpointName>"), std::string::npos);
    EXPECT_EQ(received[1].find("<HeartbeatTimeout>"), std::string::npos); // 0: left out
    EXPECT_NE(received[2].find("<Response><StartUpdates></StartUpdates></Response>"), std::string::npos);
    KemString participant;
    ASSERT_NE(KemCsEpClientGetParticipantId(&client, &participant), nullptr);
    EXPECT_STREQ(KemStringGetCStr(&participant), "p-1");
    KemStringDestruct(&participant);

    for (int beat = 0; beat < 3; ++beat)
    {
        const size_t before = ReceivedCount();
        Advance(10 * kSecond);
        EXPECT_NE(WaitReceived(before).find("<Heartbeat>"), std::string::npos);
        // The next beat goes out only once this one's acknowledgement has been taken in on
        // the socket thread; moving time on before that would skip it.
        EXPECT_TRUE(KemTestWaitUntil([&] {
            KemMutexGuard g(&client.lock);
            return !client.heartbeatOutstanding;
        }));
    }
    EXPECT_EQ(KemCsEpClientGetStatus(&client), uint32_t(KemCsEpClientStatusOK));
}

TEST_F(EpClientTest, SilenceGivesNoCommsAndARestart)
{
    Register();
    answerHeartbeats = false;
    // Heartbeats go unanswered: each times out after 8 s; 40 s after the last acknowledgement
    // the status becomes NoComms and the next granted tick restarts with a ConnCheck.
    for (int tick = 0; tick < 3; ++tick)
        Advance(10 * kSecond);
    {
        // The first JoinAck is reported, so the owner learns of the registration.
        std::lock_guard<std::mutex> g(app.cv.mutex());
        EXPECT_EQ(app.statuses, (std::vector<uint32_t>{KemCsEpClientStatusOK}));
    }
    Advance(10 * kSecond);
    // The restart re-joins at once, since the manager still answers joins.
    ASSERT_TRUE(KemTestWaitUntil([&] {
        std::lock_guard<std::mutex> g(app.cv.mutex());
        return app.statuses.size() == 3;
    }));
    EXPECT_EQ(app.statuses, (std::vector<uint32_t>{KemCsEpClientStatusOK, KemCsEpClientStatusNoComms,
                                                   KemCsEpClientStatusOK}));
    ASSERT_TRUE(WaitState(KemCsEpClientJoined));
    std::vector<std::string> all = server.Received();
    int connChecks = 0;
    for (const std::string& m : all)
        connChecks += m.find("<ConnCheck>") != std::string::npos ? 1 : 0;
    EXPECT_EQ(connChecks, 2);
}

TEST_F(EpClientTest, CommandsByStateResetAndExit)
{
    ASSERT_TRUE(WaitState(KemCsEpClientJoined));
    // In Joined: JoinConf is refused, EndpointStatus answered.
    server.Push(Manager("<Command><JoinConf><ConferenceId>c</ConferenceId><DisplayName>Ann</DisplayName><Resume>"
                        "false</Resume><RouterId>r</RouterId></JoinConf></Command>",
                        20));
    EXPECT_NE(WaitReceived(2).find("<Response><JoinConf><ResultCode>unknown</ResultCode></JoinConf></Response>"),
              std::string::npos);
    server.Push(Manager("<Command><EndpointStatus></EndpointStatus></Command>", 21));
    const std::string status = WaitReceived(3);
    EXPECT_NE(status.find("<status><ConferenceId>conf-1</ConferenceId><Ringing>true</Ringing><Alerting>false"),
              std::string::npos)
        << status;

    server.Push(Manager("<Command><StartUpdates></StartUpdates></Command>", 22));
    ASSERT_TRUE(WaitEvent("StartUpdates"));
    server.Push(Manager("<Command><StartUpdates></StartUpdates></Command>", 23)); // again: answered OK, nothing else
    EXPECT_NE(WaitReceived(5).find("<Response><StartUpdates></StartUpdates></Response>"), std::string::npos);
    server.Push(Manager("<Command><StartRing><Source>bob</Source></StartRing></Command>", 24));
    EXPECT_NE(WaitReceived(6).find("<StartRing><ResultCode>unknown</ResultCode></StartRing>"), std::string::npos);

    server.Push(Manager("<Command><Reset><ResetType>restart</ResetType></Reset></Command>", 25));
    EXPECT_NE(WaitReceived(7).find("<Response><Reset></Reset></Response>"), std::string::npos);
    ASSERT_TRUE(WaitState(KemCsEpClientIdle));
    EXPECT_EQ(KemCsEpClientGetStatus(&client), uint32_t(KemCsEpClientStatusRestartRequested));
    server.Push(Manager("<Command><Reset><ResetType>restart</ResetType></Reset></Command>", 26));
    EXPECT_NE(WaitReceived(8).find("<Reset><ResultCode>unknown</ResultCode></Reset>"), std::string::npos);
    EXPECT_FALSE(KemCsEpClientExit(&client)); // not registered any more
}

TEST_F(EpClientTest, ExitEndsIdleWithTheAcknowledgement)
{
    Register();
    ASSERT_TRUE(KemCsEpClientExit(&client));
    ASSERT_TRUE(WaitState(KemCsEpClientIdle));
    EXPECT_EQ(KemCsEpClientGetStatus(&client), uint32_t(KemCsEpClientStatusExitAcked));
}

TEST(EpClientConstruct, EffectiveHeartbeatTimeouts)
{
    ASSERT_TRUE(KemCsEpClientInitialize());
    KemVirtualClock clock;
    KemTimerManager tm;
    ASSERT_NE(KemTimerManagerConstruct(&tm, 16, 1, KemAllocatorGetDefault()), nullptr);
    App app;
    const KemCsEpClientCallbacks cb = App::Callbacks();
    Str ep("ep");
    const std::pair<uint32_t, KemTime> cases[] = {{0, 40 * kSecond}, {10, 20 * kSecond}, {25, 25 * kSecond}};
    for (const auto& c : cases)
    {
        KemCsEpClient client;
        ASSERT_NE(KemCsEpClientConstructOnTimerManager(&client, &tm, nullptr, ep.get(), nullptr, nullptr, nullptr,
                                                       nullptr, c.first, nullptr, -1, false, &cb, &app),
                  nullptr);
        EXPECT_EQ(client.effectiveHeartbeatTimeout, c.second);
        EXPECT_STREQ(KemStringGetCStr(&client.emcp.sysVersion), "RELEASE_3_0_0_1");
        KemCsEpClientStop(&client); // never started: only marked stopped
        EXPECT_EQ(KemCsEpClientGetState(&client), uint32_t(KemCsEpClientStopped));
        KemCsEpClientDestruct(&client);
    }
    KemCsEpClientCallbacks missing = cb;
    missing.statusChanged = nullptr;
    KemCsEpClient client;
    EXPECT_EQ(KemCsEpClientConstructOnTimerManager(&client, &tm, nullptr, ep.get(), nullptr, nullptr, nullptr, nullptr,
                                                   0, nullptr, -1, false, &missing, &app),
              nullptr);
    KemTimerManagerDestruct(&tm);
    KemCsEpClientUninitialize();
}

} // namespace
