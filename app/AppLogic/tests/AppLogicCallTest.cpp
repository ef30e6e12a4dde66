// The call roads of the application logic against a stand-in of the media framework: join,
// the retry through the conference proxy after a refusal or a join-timer expiry (virtual time),
// the manager's LeaveConf, the router's disconnect, a stop during a call, a JoinConf deferred
// while a leave runs, the state and end-reason rules, and callbacks that come too late.
#include "app/AppLogic/AppLogicAccount.h"
#include "app/AppLogic/tests/AppLogicCallTesting.h"
#include "app/Wpad/AppWpad.h"

#include "Os/testing/KemLogCapture.h"
#include "app/PortalRequest/ZivraClientSoapInterface.h"
#include "platform/netif/PlatformNetif.h"

namespace
{

using namespace app_call_test;

// ---- state names, public values and the safety test ----

TEST(AppLogicCallStates, NamesAndPublicValues)
{
    struct Row
    {
        int32_t state;
        const char* name;
        uint32_t value;
    };
    const Row rows[] = {
        {APP_STATE_IDLE, "APP_STATE_IDLE", 0},
        {APP_STATE_ANSWERING, "APP_STATE_ANSWERING", 1},
        {APP_STATE_WAIT_CALLING, "APP_STATE_WAIT_CALLING", 0},
        {APP_STATE_CALLING, "APP_STATE_CALLING", 2},
        {APP_STATE_ACCEPTED, "APP_STATE_ACCEPTED", 3},
        {APP_STATE_JOINING, "APP_STATE_JOINING", 3},
        {APP_STATE_JOINED, "APP_STATE_JOINED", 4},
        {APP_STATE_LEAVING, "APP_STATE_LEAVING", 5},
        {APP_STATE_LEAVING_RETRY, "APP_STATE_LEAVING_RETRY", 3},
        {APP_STATE_CLEANUP, "APP_STATE_CLEANUP", 5},
        {APP_STATE_CLEANUP_RETRY, "APP_STATE_CLEANUP_RETRY", 3},
        {11, "<Unknown>", 0},
        {-1, "<Unknown>", 0},
    };
    for (const Row& row : rows)
    {
        EXPECT_STREQ(AppStateToString(row.state), row.name);
        EXPECT_EQ(AppLogicPublicCallState(row.state), row.value) << row.name;
    }
}

TEST(AppLogicCallStates, CallStartingPortalRequestsRefusedWhileLeavingOrCleaningUpForRetry)
{
    AppLogic logic;
    ASSERT_TRUE(KemOsInitialize());
    ASSERT_NE(AppLogicConstruct(&logic, nullptr, nullptr, 0, nullptr, KemAllocatorGetDefault()), nullptr);
    const int32_t starting[] = {5, 6, 7, 18, 19, 56, 57, 58};
    const int32_t others[] = {1, 8, 53, 59};
    for (int32_t state = APP_STATE_IDLE; state <= APP_STATE_CLEANUP_RETRY; ++state)
    {
        logic.callState.store(state);
        const bool refused = state == APP_STATE_LEAVING || state == APP_STATE_CLEANUP_RETRY;
        for (int32_t type : starting)
        {
            uint8_t record[64] = {};
            memcpy(record, &type, 4);
            EXPECT_EQ(LogicIsItSafeToEnterCallState(&logic, record), !refused) << AppStateToString(state) << " " << type;
        }
        for (int32_t type : others)
        {
            uint8_t record[64] = {};
            memcpy(record, &type, 4);
            EXPECT_TRUE(LogicIsItSafeToEnterCallState(&logic, record));
        }
        EXPECT_TRUE(LogicIsItSafeToEnterCallState(&logic, nullptr));
    }
    logic.callState.store(APP_STATE_IDLE);
    AppLogicDestruct(&logic);
    KemOsUninitialize();
}

TEST(AppLogicCallStates, RouterAddressFamilies)
{
    PlatformNetifSetBackend(PlatformNetifBackendMemory);
    PlatformNetifMemoryReset();
    PlatformNetifAddress v4{PLATFORM_NETIF_FAMILY_INET, {192, 0, 2, 1}, 0, 1};
    PlatformNetifAddress v6{PLATFORM_NETIF_FAMILY_INET6, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, 1};
    ASSERT_TRUE(PlatformNetifMemoryAddHost("both.test", &v4));
    ASSERT_TRUE(PlatformNetifMemoryAddHost("both.test", &v6));
    ASSERT_TRUE(PlatformNetifMemoryAddHost("six.test", &v6));
    ASSERT_TRUE(PlatformNetifMemoryAddHost("four.test", &v4));
    ASSERT_TRUE(PlatformNetifMemorySetHostStatus("gone.test", PlatformNetifResolveHostNotFound));
    const std::pair<const char*, int32_t> rows[] = {
        {"scip:both.test:5060;transport=TLS", 24},
        {"scip:six.test:5060;transport=TCP", 23},
        {"scip:six.test", 23},
        {"scip:four.test:5060", 2},
        {"scip:gone.test:5060", 2}, // resolution failed
        {"scip:", 2},
        {"", 2},
    };
    for (const auto& row : rows)
        EXPECT_EQ(GetRouterAddressFamily(row.first), row.second) << row.first;
    EXPECT_EQ(GetRouterAddressFamily(nullptr), 2);
    PlatformNetifMemoryReset();
    PlatformNetifSetBackend(PlatformNetifBackendSystem);
}

// ---- the roads ----

class AppLogicCallRoads : public CallFixture
{
};

TEST_F(AppLogicCallRoads, JoinAndLeaveByTheUser)
{
    Join();
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_JOINING), 1u);
    // The JOINING record announces 6 steps; a normal join reports 5 of them.
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_JOIN_PROGRESS), 5u);
    EXPECT_EQ(standIn_->Joins(), std::vector<std::string>{"scip:conf1@router.test:5060;transport=TCP"});
    // No proxy first: the direct address, and the conference proxy only as the fallback.
    EXPECT_EQ(standIn_->Proxies(), std::vector<std::string>{""});

    PostGui(ZIVRA_CLIENT_IN_EVENT_LEAVE);
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ENDED));
    ASSERT_TRUE(WaitState(APP_STATE_IDLE));
    // LEAVING and CLEANUP (both 5); the clear (idle, then CONFERENCE_CLEARED); the cleanup's
    // CONFERENCE_ENDED last.
    std::string order;
    for (const OutRecorder::Event& e : out_.All())
        if (e.number == ZIVRA_CLIENT_OUT_EVENT_CALL_STATE)
            order += " 2500/" + std::to_string(e.word);
        else if (e.number == ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ENDED || e.number == ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED)
            order += " " + std::to_string(e.number);
    EXPECT_EQ(order, " 2500/3 2500/4 2500/5 2500/5 2500/0 1203 1201");
    // No end reason stored: no user message.
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE), 0u);
    EXPECT_GE(standIn_->mediaStops.load(), 1);
    EXPECT_FALSE(standIn_->participant.load());
}

// Going offline in a call: the renderer stops taking the media the call still receives at once;
// online again, or offline without a call, touches no media.
TEST_F(AppLogicCallRoads, GoingOfflineInACallStopsTheReceivedMedia)
{
    Join();
    const uint8_t online = 0, offline = 1;
    ASSERT_TRUE(AppLogicOnGuiEvent(ZIVRA_CLIENT_IN_EVENT_SET_OFFLINE, &online, 1, &logic_));
    Drain();
    EXPECT_EQ(standIn_->receivedMediaStops.load(), 0);
    ASSERT_TRUE(AppLogicOnGuiEvent(ZIVRA_CLIENT_IN_EVENT_SET_OFFLINE, &offline, 1, &logic_));
    Drain();
    EXPECT_EQ(standIn_->receivedMediaStops.load(), 1);
    EXPECT_EQ(logic_.account.offline, 1);
    PostGui(ZIVRA_CLIENT_IN_EVENT_LEAVE);
    ASSERT_TRUE(WaitState(APP_STATE_IDLE));
    ASSERT_TRUE(AppLogicOnGuiEvent(ZIVRA_CLIENT_IN_EVENT_SET_OFFLINE, &offline, 1, &logic_));
    Drain();
    EXPECT_EQ(standIn_->receivedMediaStops.load(), 1);
}

TEST_F(AppLogicCallRoads, LeaveWithoutAcknowledgementEndsAfter30Seconds)
{
    Join();
    standIn_->HoldLeaveAck(true);
    PostGui(ZIVRA_CLIENT_IN_EVENT_LEAVE);
    ASSERT_TRUE(KemTestWaitUntil([&] { return standIn_->leaves.load() == 1; }));
    Advance(29900 * KEM_TIME_NS_PER_MS);
    EXPECT_EQ(logic_.call.leaveTimedOut.load(), 0);
    EXPECT_EQ(State(), APP_STATE_LEAVING);
    Advance(100 * KEM_TIME_NS_PER_MS);
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ENDED));
    ASSERT_TRUE(WaitState(APP_STATE_IDLE));
    EXPECT_EQ(logic_.call.leaveAcked.load(), 0);
    // The acknowledgement that finally comes finds no leave waiting.
    standIn_->HoldLeaveAck(false);
}

TEST_F(AppLogicCallRoads, AGuestSessionEndsWithItsCall)
{
    {
        KemMutexGuard hold(&logic_.account.lock);
        logic_.account.signInRecord.guest = 1;
        strcpy(logic_.account.signInRecord.password, "guest-secret");
    }
    Join();
    PostGui(ZIVRA_CLIENT_IN_EVENT_LEAVE);
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_GUEST_SESSION_ENDED), 1u);
    KemMutexGuard hold(&logic_.account.lock);
    EXPECT_EQ(logic_.account.signInRecord.guest, 0);
    EXPECT_STREQ(logic_.account.signInRecord.password, "");
}

TEST_F(AppLogicCallRoads, RefusedJoinRetriesThroughTheConferenceProxy)
{
    standIn_->AnswerJoins({FrameworkStandIn::NACK, FrameworkStandIn::ACK});
    PostJoinConf();
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE_AFTER_RETRY));
    ASSERT_TRUE(WaitState(APP_STATE_JOINED));
    // JOINING, CLEANUP_RETRY (reported as joining), JOINING again, in conference.
    EXPECT_EQ(out_.States(), (std::vector<uint32_t>{3, 3, 3, 4}));
    EXPECT_EQ(standIn_->Proxies(), (std::vector<std::string>{"", "router.test:443"}));
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_JOINING_RETRY), 1u);
    EXPECT_GE(out_.Count(ZIVRA_CLIENT_OUT_EVENT_JOIN_RETRY_PROGRESS), 1u);
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE), 0u);
    // Through the proxy as the fallback: its alarm, cleared with the call.
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_ALARM_RAISED), 1u);
    PostGui(ZIVRA_CLIENT_IN_EVENT_LEAVE);
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_ALARMS_CLEARED), 1u);
}

TEST_F(AppLogicCallRoads, JoinTimerRetriesThroughTheProxyInVirtualTime)
{
    standIn_->AnswerJoins({FrameworkStandIn::SILENT, FrameworkStandIn::ACK});
    PostJoinConf();
    ASSERT_TRUE(KemTestWaitUntil([&] { return standIn_->JoinCount() == 1; }));
    // "JoinRetryTimer" 6 s: nothing before, the retry after.
    Advance(5900 * KEM_TIME_NS_PER_MS);
    EXPECT_EQ(logic_.call.joinTimedOut.load(), 0);
    EXPECT_EQ(State(), APP_STATE_JOINING);
    Advance(100 * KEM_TIME_NS_PER_MS);
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE_AFTER_RETRY));
    // JOINING, LEAVING_RETRY, CLEANUP_RETRY (all reported as joining), JOINING, in conference.
    EXPECT_EQ(out_.States(), (std::vector<uint32_t>{3, 3, 3, 3, 4}));
    EXPECT_EQ(standIn_->Proxies(), (std::vector<std::string>{"", "router.test:443"}));
    EXPECT_EQ(standIn_->leaves.load(), 1);
}

// The proxy settings and the video preference decide the proxy's place and the join timer.
TEST_F(AppLogicCallRoads, ConfiguredProxyChoiceAndJoinTimer)
{
    struct Row
    {
        const char* name;
        uint32_t proxySettings;
        uint32_t videoPreferences;
        std::vector<FrameworkStandIn::Answer> answers;
        KemTime quietFor;    // a silent join: no retry before this much virtual time, then one
        std::vector<std::string> proxies;
        uint32_t endEvent;   // OUT event the road ends with
        int64_t userMessage; // -1: none
    };
    const Row rows[] = {
        {"proxy first", 24 | 0x1, 0, {FrameworkStandIn::ACK}, 0, {"router.test:443"}, ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, -1},
        {"no proxy fallback", 24 | 0x2000, 0, {FrameworkStandIn::NACK}, 0, {""}, ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, 38},
        {"video preference 3", 24, 3, {FrameworkStandIn::SILENT, FrameworkStandIn::ACK}, 18 * KEM_TIME_NS_PER_S,
         {"", "router.test:443"}, ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE_AFTER_RETRY, -1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        out_.Clear();
        const size_t before = standIn_->Proxies().size();
        AppConfigurationSetProxySettings(&config_, row.proxySettings);
        AppConfigurationSetVideoPreferences(&config_, row.videoPreferences);
        standIn_->AnswerJoins(row.answers);
        const size_t joins = standIn_->JoinCount();
        PostJoinConf();
        if (row.quietFor)
        {
            ASSERT_TRUE(KemTestWaitUntil([&] { return standIn_->JoinCount() == joins + 1; }));
            Advance(row.quietFor - 100 * KEM_TIME_NS_PER_MS);
            EXPECT_EQ(logic_.call.joinTimedOut.load(), 0);
            Advance(100 * KEM_TIME_NS_PER_MS);
        }
        ASSERT_TRUE(out_.Wait(row.endEvent));
        std::vector<std::string> proxies = standIn_->Proxies();
        EXPECT_EQ(std::vector<std::string>(proxies.begin() + before, proxies.end()), row.proxies);
        if (row.userMessage >= 0)
        {
            EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE, row.userMessage), 1u);
        }
        if (State() == APP_STATE_JOINED)
            PostGui(ZIVRA_CLIENT_IN_EVENT_LEAVE);
        ASSERT_TRUE(WaitState(APP_STATE_IDLE));
    }
}

TEST_F(AppLogicCallRoads, NoRetryThroughTheProxyToAnIpv6OnlyRouter)
{
    PlatformNetifSetBackend(PlatformNetifBackendMemory);
    PlatformNetifMemoryReset();
    PlatformNetifAddress v6{PLATFORM_NETIF_FAMILY_INET6, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, 1};
    ASSERT_TRUE(PlatformNetifMemoryAddHost("six.test", &v6));
    kem_test::KemLogCapture log("info@App");
    standIn_->AnswerJoins({FrameworkStandIn::NACK});
    PostJoinConf("conf1", "scip:six.test:5060;transport=TCP");
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
    EXPECT_EQ(log.Containing("ZivraRouter has only IPV6 address. Will not retry using ZivraProxy").size(), 1u);
    // One participant only: the retry stopped before building one through the proxy.
    EXPECT_EQ(standIn_->Proxies(), std::vector<std::string>{""});
    EXPECT_EQ(State(), APP_STATE_IDLE);

    // A web proxy that discovery finds for the conference proxy carries the retry.
    AppWpadInitialize();
    AppWpadCacheClear();
    AppConfigurationSetProxySettings(&config_, 0x20 | 0x800);
    AppConfigurationSetWebProxyAddress(&config_, "192.0.2.8");
    AppConfigurationSetWebProxyPort(&config_, "3128");
    out_.Clear();
    standIn_->AnswerJoins({FrameworkStandIn::NACK, FrameworkStandIn::ACK});
    PostJoinConf("conf1", "scip:six.test:5060;transport=TCP");
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE_AFTER_RETRY));
    EXPECT_EQ(log.Containing("ZivraRouter has only IPV6 address. Will not retry using ZivraProxy").size(), 1u);
    EXPECT_EQ(standIn_->Proxies(), (std::vector<std::string>{"", "", "six.test:443"}));
    PostGui(ZIVRA_CLIENT_IN_EVENT_LEAVE);
    ASSERT_TRUE(WaitState(APP_STATE_IDLE));
    AppWpadCacheClear();
    AppWpadUninitialize();
    PlatformNetifMemoryReset();
    PlatformNetifSetBackend(PlatformNetifBackendSystem);
}

TEST_F(AppLogicCallRoads, RefusalWithoutProxyFallbackEndsWithReason38)
{
    // A conference address without a host: no proxy known, so a refusal ends the call.
    standIn_->AnswerJoins({FrameworkStandIn::NACK});
    PostJoinConf("conf1", "scip:;transport=TCP");
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE, 38), 1u);
    EXPECT_EQ(State(), APP_STATE_IDLE);
    EXPECT_FALSE(standIn_->participant.load());
}

TEST_F(AppLogicCallRoads, LeaveConfWhileJoinedWaitsForTheRouterAndKeepsItsReason)
{
    Join();
    PostLeaveConf();
    Drain();
    EXPECT_EQ(State(), APP_STATE_JOINED);
    EXPECT_EQ(standIn_->leaves.load(), 0);
    standIn_->RouterDrop(0);
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
    ASSERT_TRUE(WaitState(APP_STATE_IDLE));
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE, 77), 1u);
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE, 80), 0u);
}

TEST_F(AppLogicCallRoads, LeaveConfWhileJoiningStopsTheJoin)
{
    standIn_->AnswerJoins({FrameworkStandIn::SILENT});
    // No proxy known: no join timer, the join waits until it is aborted.
    PostJoinConf("conf1", "scip:;transport=TCP");
    ASSERT_TRUE(KemTestWaitUntil([&] { return standIn_->JoinCount() == 1; }));
    PostLeaveConf();
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE, 77), 1u);
    EXPECT_EQ(standIn_->leaves.load(), 1); // the join sent is left
    EXPECT_EQ(State(), APP_STATE_IDLE);
}

TEST_F(AppLogicCallRoads, RouterDropEndsTheCall)
{
    struct Row
    {
        uint8_t kind;
        uint32_t message;
    };
    // 0 by the server, 1 and 2 connection lost, others a plain disconnect.
    const Row rows[] = {{2, 78}, {0, 80}, {1, 78}, {7, 80}};
    for (const Row& row : rows)
    {
        out_.Clear();
        Join();
        standIn_->RouterDrop(row.kind);
        ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
        ASSERT_TRUE(WaitState(APP_STATE_IDLE));
        ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ENDED, -1, 2));
        EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE, row.message), 1u) << (int)row.kind;
        // CONFERENCE_ENDED from the clear (a reason was stored) and after the cleanup.
        EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ENDED), 2u);
        EXPECT_EQ(out_.States(), (std::vector<uint32_t>{3, 4, 5, 0}));
    }
}

TEST_F(AppLogicCallRoads, StopDuringACallEndsInIdle)
{
    Join();
    StopLogic();
    EXPECT_EQ(State(), APP_STATE_IDLE);
    EXPECT_EQ(out_.States().back(), 0u);
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED), 1u);
    // The stop's waits (virtual) stay within its 2 s.
    EXPECT_LE(Sleeps().load(), 2 * KEM_TIME_NS_PER_S);
}

TEST_F(AppLogicCallRoads, StopDuringAJoinEndsInIdle)
{
    standIn_->AnswerJoins({FrameworkStandIn::SILENT});
    PostJoinConf("conf1", "scip:;transport=TCP");
    ASSERT_TRUE(KemTestWaitUntil([&] { return standIn_->JoinCount() == 1; }));
    StopLogic();
    EXPECT_EQ(State(), APP_STATE_IDLE);
    EXPECT_LE(Sleeps().load(), 2 * KEM_TIME_NS_PER_S);
}

TEST_F(AppLogicCallRoads, JoinConfWhileLeavingIsServedByTheTimer)
{
    Join();
    standIn_->HoldLeaveAck(true);
    PostGui(ZIVRA_CLIENT_IN_EVENT_LEAVE);
    ASSERT_TRUE(KemTestWaitUntil([&] { return standIn_->leaves.load() == 1; }));
    ASSERT_EQ(State(), APP_STATE_LEAVING);
    {
        // The portal's join request is not even sent while the leave runs.
        kem_test::KemLogCapture log("error@App");
        ZivraClientPrivateSoapInEvent request;
        memset(&request, 0, sizeof(request));
        request.requestType = 4; // join conference
        ASSERT_TRUE(AppLogicOnGuiEvent(ZIVRA_CLIENT_IN_EVENT_PORTAL_SERVICE, &request, sizeof(request), &logic_));
        Drain();
        EXPECT_EQ(log.Containing("Current state is 7 and therefore we can not process request=5").size(), 1u);
    }
    PostJoinConf("conf2");
    // The event thread is not held by the deferral: the next event is served at once.
    Drain();
    EXPECT_EQ(State(), APP_STATE_LEAVING);
    // Re-posted every 100 ms while the leave goes on.
    for (int i = 0; i < 3; ++i)
    {
        Advance(100 * KEM_TIME_NS_PER_MS);
        Drain();
        EXPECT_EQ(State(), APP_STATE_LEAVING);
    }
    EXPECT_EQ(logic_.call.joinRepostCount, 4);
    standIn_->HoldLeaveAck(false);
    ASSERT_TRUE(WaitState(APP_STATE_IDLE));
    Advance(100 * KEM_TIME_NS_PER_MS);
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, -1, 2));
    EXPECT_EQ(State(), APP_STATE_JOINED);
    EXPECT_EQ(standIn_->Joins().back(), "scip:conf2@router.test:5060;transport=TCP");
}

TEST_F(AppLogicCallRoads, JoinConfDeferredTooOftenGivesMessage104)
{
    Join();
    standIn_->HoldLeaveAck(true);
    PostGui(ZIVRA_CLIENT_IN_EVENT_LEAVE);
    ASSERT_TRUE(KemTestWaitUntil([&] { return standIn_->leaves.load() == 1; }));
    PostJoinConf("conf2");
    Drain();
    // 61 re-posts, then the 62nd arrival gives up.
    for (int i = 0; i < 70 && out_.Count(ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE, 104) == 0; ++i)
    {
        Advance(100 * KEM_TIME_NS_PER_MS);
        Drain();
    }
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE, 104), 1u);
    EXPECT_EQ(logic_.call.joinRepostCount, 0);
    standIn_->HoldLeaveAck(false);
    ASSERT_TRUE(WaitState(APP_STATE_IDLE));
}

TEST_F(AppLogicCallRoads, JoinConfRefusedInStatesThatForbidIt)
{
    Join();
    PostJoinConf("conf2");
    Drain();
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE, 51), 1u);
    EXPECT_EQ(State(), APP_STATE_JOINED);
}

TEST_F(AppLogicCallRoads, ConferenceIdTooLongClearsTheCall)
{
    const std::string id(191, 'c');
    PostJoinConf(id.c_str());
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
    EXPECT_EQ(State(), APP_STATE_IDLE);
    EXPECT_EQ(standIn_->JoinCount(), 0u);
}

TEST_F(AppLogicCallRoads, UserCancelDuringTheWaitEndsProcessingAndLeaves)
{
    standIn_->AnswerJoins({FrameworkStandIn::SILENT});
    PostJoinConf("conf1", "scip:;transport=TCP");
    ASSERT_TRUE(KemTestWaitUntil([&] { return standIn_->JoinCount() == 1; }));
    PostGui(ZIVRA_CLIENT_IN_EVENT_CANCEL);
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
    EXPECT_EQ(State(), APP_STATE_IDLE);
    EXPECT_EQ(standIn_->leaves.load(), 1);
    // The IN event's own answer and the join thread's.
    EXPECT_GE(out_.Count(ZIVRA_CLIENT_OUT_EVENT_END_PROCESSING, 200), 2u);
}

TEST_F(AppLogicCallRoads, DirectRouterJoin)
{
    ZivraClientPrivateInEventJoinSvcs record{};
    strcpy(record.routerHost, "svcs.test");
    strcpy(record.routerPort, "5061");
    strcpy(record.conferenceId, "room9");
    record.tls = 1;
    ASSERT_TRUE(AppLogicOnGuiEvent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_JOIN_SVCS, &record, sizeof(record), &logic_));
    ASSERT_TRUE(WaitState(APP_STATE_JOINED));
    EXPECT_EQ(standIn_->Joins(), std::vector<std::string>{"scip:room9@svcs.test:5061;transport=TLS"});
    EXPECT_EQ(standIn_->Proxies(), std::vector<std::string>{""});
    // A second one while in a call is refused.
    ASSERT_TRUE(AppLogicOnGuiEvent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_JOIN_SVCS, &record, sizeof(record), &logic_));
    Drain();
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE, 51), 1u);
}

// ---- callbacks that come after the thread they were for ----

TEST_F(AppLogicCallRoads, LateFrameworkCallbacksAreDroppedWithADebugLine)
{
    kem_test::KemLogCapture log("debug@App");
    Join();
    OnJoinAck(nullptr, &logic_);
    OnJoinNAck(nullptr, &logic_);
    OnLeaveAck(nullptr, &logic_);
    Drain();
    EXPECT_EQ(State(), APP_STATE_JOINED);
    EXPECT_EQ(log.Containing("with no join waiting; dropped").size(), 0u); // not JOINING: ignored outright
    PostGui(ZIVRA_CLIENT_IN_EVENT_LEAVE);
    ASSERT_TRUE(WaitState(APP_STATE_IDLE));
    // A leave acknowledgement after the leave thread ended, a join answer after the join.
    logic_.call.joinAcked.store(0);
    logic_.call.leaveAcked.store(0);
    logic_.callState.store(APP_STATE_LEAVING);
    OnLeaveAck(nullptr, &logic_);
    logic_.callState.store(APP_STATE_JOINING);
    OnJoinAck(nullptr, &logic_);
    logic_.callState.store(APP_STATE_IDLE);
    EXPECT_EQ(log.Containing("with no leave waiting; dropped").size(), 1u);
    EXPECT_EQ(log.Containing("with no join waiting; dropped").size(), 1u);
    EXPECT_EQ(logic_.call.joinAcked.load(), 0);
    EXPECT_EQ(logic_.call.leaveAcked.load(), 0);
    void* item = nullptr;
    EXPECT_NE(KemQueueTryPop(&logic_.joinQueue, &item), KemQueueStatusOk);
    EXPECT_NE(KemQueueTryPop(&logic_.leaveQueue, &item), KemQueueStatusOk);
}

} // namespace
