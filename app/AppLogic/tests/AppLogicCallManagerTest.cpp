// kem: own-translation-unit (includes the X11 headers of the video windows, whose "Status" macro the portal records of other drivers name)
// The call roads as the conference manager drives them: the logic's own manager client
// registered with kem-emcp-peer (its own EMCP reader and writer, started once for the suite),
// JoinConf and LeaveConf sent by the peer, the leave reports and the connection reset at the
// end of a call seen by the peer. The media side is the framework stand-in
// (AppLogicCallManager), or the logic's own framework object and participant joining the
// conference peer as the router, directly and through the conference-proxy peer
// (AppLogicCallPeers).
#include <unistd.h>

#include <csignal>
#include <random>

#include "app/AppLogic/tests/AppLogicTestNetif.h"
#include "Cmcp/KemCmcpStack.h"
#include "Cs/transport/KemCsConnMgr.h"
#include "Os/testing/KemLogCapture.h"
#include "appframework/testing/KemAppRendererTesting.h"
#include "app/AppLogic/AppLogicMedia.h"
#include "app/AppLogic/tests/AppLogicCallTesting.h"
#include "app/AppLogic/tests/AppLogicManagerTesting.h"
#include "netif/PlatformNetif.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/confpeer/KemConferenceText.h"
#include "app/Fecc/AppFecc.h"
#include "ZivraClientRequests.h"
#include "tests/peers/KemTestPath.h"

namespace
{

using namespace app_call_test;

class AppLogicCallManager : public ManagerCallFixture
{
protected:
    bool JoinConf(const char* conference)
    {
        return Manager(std::string("command JoinConf ConferenceId=") + conference +
                       " DisplayName=Ann Resume=false RouterId=router-1 RouterAddress=scip:router.test:5060;transport=TCP");
    }
    // Whether the peer printed a line starting with prefix since mark.
    bool PeerSaw(size_t mark, const std::string& prefix, const std::string& needle = "")
    {
        std::string line;
        return peer_->WaitForLineAfter(mark, prefix, needle, &line);
    }
};

TEST_F(AppLogicCallManager, RoadsDrivenByTheManager)
{
    struct Road
    {
        const char* name;
        std::vector<FrameworkStandIn::Answer> answers;
        // What ends the call once joined: 0 the user's leave, 1 the manager's LeaveConf and then
        // the router's disconnect, 2 a second JoinConf (refused) and then the user's leave.
        int end;
        uint32_t activeEvent;
        int64_t userMessage; // -1: none expected
    };
    const Road roads[] = {
        {"leave by the user", {FrameworkStandIn::ACK}, 0, ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, -1},
        {"LeaveConf from the manager", {FrameworkStandIn::ACK}, 1, ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, 77},
        {"JoinConf while joined", {FrameworkStandIn::ACK}, 2, ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, 51},
        {"refused, then through the conference proxy", {FrameworkStandIn::NACK, FrameworkStandIn::ACK}, 0,
         ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE_AFTER_RETRY, -1},
    };
    for (const Road& road : roads)
    {
        SCOPED_TRACE(road.name);
        out_.Clear();
        standIn_->AnswerJoins(road.answers);
        size_t mark = peer_->SeenCount();
        ASSERT_TRUE(JoinConf("conf1"));
        ASSERT_TRUE(PeerSaw(mark, "Response JoinConf"));
        ASSERT_TRUE(out_.Wait(road.activeEvent));
        ASSERT_TRUE(WaitState(APP_STATE_JOINED));
        EXPECT_EQ(standIn_->Joins().back(), "scip:conf1@router.test:5060;transport=TCP");

        mark = peer_->SeenCount();
        switch (road.end)
        {
        case 1:
            ASSERT_TRUE(Manager("command LeaveConf"));
            ASSERT_TRUE(PeerSaw(mark, "Response LeaveConf"));
            Drain();
            // The call goes on until the router ends it.
            EXPECT_EQ(State(), APP_STATE_JOINED);
            standIn_->RouterDrop(0);
            break;
        case 2:
            ASSERT_TRUE(JoinConf("conf2"));
            ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE, 51));
            // The refused join is reported back as a leave.
            EXPECT_TRUE(PeerSaw(mark, "Notification EndpointChanged"));
            EXPECT_EQ(State(), APP_STATE_JOINED);
            PostGui(ZIVRA_CLIENT_IN_EVENT_LEAVE);
            break;
        default:
            PostGui(ZIVRA_CLIENT_IN_EVENT_LEAVE);
            break;
        }
        ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
        ASSERT_TRUE(WaitState(APP_STATE_IDLE));
        if (road.userMessage >= 0)
        {
            EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE, road.userMessage), 1u);
        }
        // The end of the call: the leave reported, then the manager connection reset.
        EXPECT_TRUE(PeerSaw(mark, "Notification Exit"));
        EXPECT_TRUE(PeerSaw(mark, "Notification Join"));
        Registered();
    }
}

// ---- the roads against the peers, with the logic's own framework object ----

// The manager (kem-emcp-peer) sends JoinConf naming the conference peer (kem-conference-peer,
// signalling over TCP) as the router; the configured conference proxy is kem-zproxy-peer
// (portal 2.1: the first ZivraProxy entry), which the retries go through. The peers and the
// display (Xvfb, for the framework's video windows) start once for the suite; media addresses
// come from the netif memory back end (127.0.0.1 on an ordinary interface). The call's timers
// run on the fixture's virtual clock.
class AppLogicCallPeers : public AppLogicCallManager
{
protected:
    static void SetUpTestSuite()
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0)
            return; // each case skips
        AppLogicCallManager::SetUpTestSuite();
        app_renderer_testing::StartWindows(&server_, 1280, 800, false, {});
        connections_ = KemCsConnMgrInitialize();
        conf_ = new KemPeerProcess();
        proxy_ = new KemPeerProcess();
        peersReady_ = connections_ && conf_->Start(KEM_CONFERENCE_PEER, {"--transport", "TCP", "--fast"}) &&
                      proxy_->Start(KEM_ZPROXY_PEER, {"--listen", "127.0.0.1"});
    }
    static void TearDownTestSuite()
    {
        if (!conf_)
            return;
        conf_->Command("quit");
        delete conf_;
        proxy_->Command("quit");
        delete proxy_;
        conf_ = proxy_ = nullptr;
        if (connections_)
            KemCsConnMgrUninitialize();
        if (server_)
            app_renderer_testing::StopWindows(&server_);
        AppLogicCallManager::TearDownTestSuite();
    }
    void SetUp() override
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0)
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(peersReady_) << "the conference peer or the conference-proxy peer did not start";
        ASSERT_TRUE(AppLogicTestUseLoopbackAsEthernet());
        useStandIn_ = false;
        AppLogicCallManager::SetUp();
        AppConfigurationDisableShowConfParticipantName(&config_); // no label fonts here
        ASSERT_TRUE(AppConfigurationSetPortalVersion(&config_, "2.1.0"));
        ASSERT_TRUE(AppConfigurationAddZivraProxy(&config_, ("127.0.0.1:" + std::to_string(proxy_->port())).c_str()));
        ASSERT_TRUE(conf_->CommandOk("joinmode accept"));
        ASSERT_TRUE(conf_->CommandOk("receive on"));
    }
    void TearDown() override
    {
        if (IsSkipped() || !peersReady_)
            return;
        AppLogicCallManager::TearDown();
        PlatformNetifMemoryReset();
        PlatformNetifSetBackend(PlatformNetifBackendSystem);
    }
    bool JoinConf(const char* conference)
    {
        return Manager(std::string("command JoinConf ConferenceId=") + conference +
                       " DisplayName=Ann Resume=false RouterId=router-1 RouterAddress=scip:127.0.0.1:" +
                       std::to_string(conf_->port()) + ";transport=TCP");
    }
    // The number the conference peer gave the next join it saw after mark (0: none came).
    static int NextJoin(size_t mark)
    {
        std::string line;
        if (!conf_->WaitForLineAfter(mark, "join ", "", &line))
            return 0;
        return atoi(line.c_str() + 5);
    }
    // Whether the conference peer saw member n end ("terminated n ...") after mark.
    static bool Ended(size_t mark, int n)
    {
        std::string line;
        return conf_->WaitForLineAfter(mark, "terminated " + std::to_string(n) + " ", "", &line);
    }
    bool Idle() { return WaitState(APP_STATE_IDLE) && !AppLogicMediaGetParticipant(&logic_); }
    // The private media-server request's text (64 bytes offered).
    std::string MediaServer()
    {
        char text[64];
        memset(text, 0x5A, sizeof(text));
        ZivraClientRequestPrivate p{ZIVRA_CLIENT_PRIVATE_REQUEST_GET_MEDIA_SERVER_IP, 0, text, sizeof(text), 0};
        EXPECT_EQ(AppLogicOnGuiRequest(ZIVRA_CLIENT_REQUEST_PRIVATE, &p, sizeof(p), &logic_), 0u);
        return std::string(text, strnlen(text, sizeof(text)));
    }
    // Bytes 3 to 5 of the communication status: in a conference, its media through the
    // conference proxy, through a web proxy.
    std::vector<uint8_t> MediaBytes()
    {
        ZivraClientRequestCommunicationStatus status;
        memset(&status, 0x5A, sizeof(status));
        EXPECT_EQ(AppLogicOnGuiRequest(ZIVRA_CLIENT_REQUEST_GET_COMMUNICATION_STATUS, &status, sizeof(status), &logic_),
                  0u);
        return {status.inConference, status.mediaThroughProxy, status.mediaThroughWebProxy};
    }

    static KemX11TestServer* server_;
    static KemPeerProcess* conf_;
    static KemPeerProcess* proxy_;
    static bool connections_, peersReady_;
};

KemX11TestServer* AppLogicCallPeers::server_ = nullptr;
KemPeerProcess* AppLogicCallPeers::conf_ = nullptr;
KemPeerProcess* AppLogicCallPeers::proxy_ = nullptr;
bool AppLogicCallPeers::connections_ = false;
bool AppLogicCallPeers::peersReady_ = false;

TEST_F(AppLogicCallPeers, RoadsAgainstTheRouterAndTheConferenceProxy)
{
    enum Start
    {
        ACCEPTED,      // the router accepts the join at once
        REFUSED,       // the router refuses the direct join, accepts the one through the proxy
        UNANSWERED,    // the direct join stays unanswered until the join timer (6 s, virtual)
    };
    enum End
    {
        USER_LEAVE,    // IN LEAVE: OUT 2500 5, then 0
        LEAVECONF,     // the manager's LeaveConf, then the router asks the member to leave
        ROUTER_DROP,   // the router ends the membership itself (disconnect kind 0)
        ROUTER_ENDS,   // the router ends the session of the call (disconnect kind 2: connection lost)
    };
    struct Road
    {
        const char* name;
        Start start;
        End end;
        std::vector<uint32_t> states; // the public states of OUT 2500 in order
        int64_t userMessage;          // -1: none
    };
    const Road roads[] = {
        {"refused, then through the conference proxy", REFUSED, USER_LEAVE, {3, 3, 3, 4, 5, 5, 0}, -1},
        {"join timer, then through the conference proxy", UNANSWERED, USER_LEAVE, {3, 3, 3, 3, 4, 5, 5, 0}, -1},
        {"LeaveConf from the manager", ACCEPTED, LEAVECONF, {3, 4, 5, 0}, 77},
        {"the router drops the member", ACCEPTED, ROUTER_DROP, {3, 4, 5, 0}, 80},
        {"the router ends the session", ACCEPTED, ROUTER_ENDS, {3, 4, 5, 0}, 78},
    };
    for (const Road& road : roads)
    {
        SCOPED_TRACE(road.name);
        out_.Clear();
        const char* modes[] = {"joinmode accept", "joinmode refuse", "joinmode later"};
        ASSERT_TRUE(conf_->CommandOk(modes[road.start]));
        // The retry through the proxy reaches the router only once it accepts again.
        if (road.start == REFUSED)
        {
            std::string held;
            const size_t before = proxy_->SeenCount();
            ASSERT_TRUE(proxy_->Command("hold-opens"));
            ASSERT_TRUE(proxy_->WaitForLineAfter(before, "opens-held", "", &held));
        }
        size_t confMark = conf_->SeenCount();
        const size_t proxyMark = proxy_->SeenCount();
        size_t mark = peer_->SeenCount();
        ASSERT_TRUE(JoinConf("conf1"));
        ASSERT_TRUE(PeerSaw(mark, "Response JoinConf"));
        int member = NextJoin(confMark);
        ASSERT_NE(member, 0);
        if (road.start != ACCEPTED)
        {
            // The direct join fails; the next comes through the proxy's tunnel to the router.
            confMark = conf_->SeenCount();
            if (road.start == REFUSED)
            {
                ASSERT_TRUE(conf_->CommandOk("joinmode accept"));
                ASSERT_TRUE(proxy_->Command("release-opens"));
            }
            else
            {
                Advance(5900 * KEM_TIME_NS_PER_MS);
                EXPECT_EQ(State(), APP_STATE_JOINING);
                Advance(100 * KEM_TIME_NS_PER_MS);
            }
            member = NextJoin(confMark);
            if (member == 0)
            {
                // Say where the retry stopped: the client's state and what the two peers saw.
                std::string seen = "state " + std::to_string(State()) + "; the router after the first join:";
                for (const std::string& l : conf_->LinesSince(confMark))
                    seen += "\n  " + l;
                seen += "\nthe proxy since the join:";
                for (const std::string& l : proxy_->LinesSince(proxyMark))
                    seen += "\n  " + l;
                FAIL() << "no join through the proxy after the direct one failed; " << seen;
            }
            if (road.start == UNANSWERED)
            {
                ASSERT_TRUE(conf_->CommandOk("accept " + std::to_string(member)));
            }
            std::string line;
            EXPECT_TRUE(proxy_->WaitForLineAfter(proxyMark, "tcp-open 127.0.0.1:" + std::to_string(conf_->port()), "ok",
                                                 &line));
            ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE_AFTER_RETRY));
            EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE), 0u);
        }
        else
        {
            ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE));
        }
        ASSERT_TRUE(WaitState(APP_STATE_JOINED));
        ASSERT_NE(AppLogicMediaGetParticipant(&logic_), nullptr);
        // In the call: the media server is the join's router address (what the statistics window
        // pings), the communication status has the conference and its media path, and the
        // renderer counts its docked windows (none: nobody else is in the room).
        const std::string router = "scip:127.0.0.1:" + std::to_string(conf_->port()) + ";transport=TCP";
        const bool viaProxy = road.start != ACCEPTED;
        EXPECT_EQ(MediaServer(), router);
        EXPECT_EQ(MediaBytes(), (std::vector<uint8_t>{1, uint8_t(viaProxy ? 1 : 0), 0}));
        uint32_t docked = 0x5A5A5A5A;
        ZivraClientRequestPrivate dockedRequest{ZIVRA_CLIENT_PRIVATE_REQUEST_GET_NUM_DOCKED_WINDOWS, 0, &docked, 4, 0};
        ASSERT_EQ(AppLogicOnGuiRequest(ZIVRA_CLIENT_REQUEST_PRIVATE, &dockedRequest, sizeof(dockedRequest), &logic_), 0u);
        EXPECT_EQ(docked, 0u);

        mark = peer_->SeenCount();
        confMark = conf_->SeenCount();
        switch (road.end)
        {
        case LEAVECONF:
            ASSERT_TRUE(Manager("command LeaveConf"));
            ASSERT_TRUE(PeerSaw(mark, "Response LeaveConf"));
            Drain();
            // The call goes on until the router asks the member to leave.
            EXPECT_EQ(State(), APP_STATE_JOINED);
            ASSERT_TRUE(conf_->CommandOk("leave " + std::to_string(member)));
            break;
        case ROUTER_DROP:
            ASSERT_TRUE(conf_->CommandOk("leave " + std::to_string(member)));
            break;
        case ROUTER_ENDS:
            ASSERT_TRUE(conf_->CommandOk("end-sessions"));
            break;
        default:
            PostGui(ZIVRA_CLIENT_IN_EVENT_LEAVE);
            EXPECT_TRUE(Ended(confMark, member));
            break;
        }
        ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
        ASSERT_TRUE(Idle());
        EXPECT_EQ(MediaServer(), "");
        EXPECT_EQ(MediaBytes(), (std::vector<uint8_t>{0, 0, 0}));
        EXPECT_EQ(out_.States(), road.states);
        if (road.userMessage >= 0)
            EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE, road.userMessage), 1u);
        else
            EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE), 0u);
        // The end of the call: the leave reported, then the manager connection reset.
        EXPECT_TRUE(PeerSaw(mark, "Notification Exit"));
        EXPECT_TRUE(PeerSaw(mark, "Notification Join"));
        Registered();
    }
}

// A JoinConf that arrives while the leave waits for the router's answer (the router reads no
// conference packets meanwhile) is re-posted by its 100 ms timer, never served early, and
// served by that timer once the leave is over (its 30 s timer). Virtual time: the leave timer
// runs from t0, when the participant's leave was sent.
TEST_F(AppLogicCallPeers, JoinConfWhileLeavingIsServedByTheTimer)
{
    // The member is joined once the router accepts it, which may come before the router's
    // answer to the conferenceJoin request itself; that answer, read while leaving, would end
    // the leave at once. The router stops reading once the participant has it.
    ASSERT_GE(KemCmcpSignalingGetLogCategory(), 0); // registered, so that the capture can name it
    kem_test::KemLogCapture cmcp("info@KemCmcpSignaling");
    size_t confMark = conf_->SeenCount();
    ASSERT_TRUE(JoinConf("conf1"));
    const int member = NextJoin(confMark);
    ASSERT_NE(member, 0);
    ASSERT_TRUE(WaitState(APP_STATE_JOINED));
    ASSERT_TRUE(KemTestWaitUntil([&] {
        for (const std::string& line : cmcp.Containing("<conferenceJoin>: OK"))
            if (line.find("<--- Response") != std::string::npos)
                return true;
        return false;
    }));
    ASSERT_TRUE(conf_->CommandOk("receive off"));
    {
        kem_test::KemLogCapture log("info@App");
        PostGui(ZIVRA_CLIENT_IN_EVENT_LEAVE);
        // The leave timer runs once the participant's leave was sent.
        ASSERT_TRUE(KemTestWaitUntil([&] { return !log.Containing("returned from KemAppParticipantLeave()").empty(); }));
    }
    ASSERT_EQ(State(), APP_STATE_LEAVING);
    // t0 + 29.45 s: the leave still waits; the JoinConf comes and is deferred (re-post due at
    // t0 + 29.55 s).
    Advance(29450 * KEM_TIME_NS_PER_MS);
    Drain();
    ASSERT_EQ(State(), APP_STATE_LEAVING);
    {
        kem_test::KemLogCapture log("warning@App");
        ASSERT_TRUE(JoinConf("conf2"));
        ASSERT_TRUE(KemTestWaitUntil([&] { return !log.Containing("Unexpected state of APP_STATE_LEAVING").empty(); }));
    }
    Drain(); // the event thread is not held by the deferral
    EXPECT_EQ(logic_.call.joinRepostCount, 1);
    for (int i = 0; i < 5; ++i) // re-posted at t0 + 29.55 ... 29.95 s, never served
    {
        Advance(100 * KEM_TIME_NS_PER_MS);
        Drain();
        EXPECT_EQ(State(), APP_STATE_LEAVING);
    }
    EXPECT_EQ(logic_.call.joinRepostCount, 6);
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE), 1u);
    Advance(50 * KEM_TIME_NS_PER_MS); // t0 + 30 s: the leave gives up waiting
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
    ASSERT_TRUE(Idle());
    ASSERT_TRUE(conf_->CommandOk("receive on"));
    confMark = conf_->SeenCount();
    Advance(100 * KEM_TIME_NS_PER_MS); // the re-post serves the JoinConf
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, -1, 2));
    ASSERT_TRUE(WaitState(APP_STATE_JOINED));
    std::string line;
    EXPECT_TRUE(conf_->WaitForLineAfter(confMark, "join ", "conf2", &line));
}

// A stop during a call: the call ends in idle, the router sees the member go, and the stop's
// own waits (virtual) stay within 2 s.
TEST_F(AppLogicCallPeers, StopDuringACallEndsInIdle)
{
    const size_t confMark = conf_->SeenCount();
    ASSERT_TRUE(JoinConf("conf1"));
    const int member = NextJoin(confMark);
    ASSERT_NE(member, 0);
    ASSERT_TRUE(WaitState(APP_STATE_JOINED));
    StopLogic();
    EXPECT_EQ(State(), APP_STATE_IDLE);
    EXPECT_EQ(out_.States().back(), 0u);
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED), 1u);
    EXPECT_LE(Sleeps().load(), 2 * KEM_TIME_NS_PER_S);
    EXPECT_TRUE(Ended(confMark, member));
}

// The router's process killed mid-call: nothing more is heard from it; the call's session gives
// it up at its watchdog, between 30 and 60 s after the last sign of life (the signalling's
// timers run in real time), and the call ends as a lost connection (user message 78) in idle.
// Real time: in scripts/soak only.
TEST_F(AppLogicCallPeers, RouterKilledMidCallEndsTheCallAtTheSessionWatchdog)
{
    KemPeerProcess router;
    ASSERT_TRUE(router.Start(KEM_CONFERENCE_PEER, {"--transport", "TCP", "--fast"}));
    ASSERT_TRUE(router.CommandOk("joinmode accept"));
    const size_t routerMark = router.SeenCount();
    const size_t mark = peer_->SeenCount();
    ASSERT_TRUE(Manager("command JoinConf ConferenceId=conf1 DisplayName=Ann Resume=false RouterId=router-1 "
                        "RouterAddress=scip:127.0.0.1:" +
                        std::to_string(router.port()) + ";transport=TCP"));
    std::string line;
    ASSERT_TRUE(router.WaitForLineAfter(routerMark, "join ", "", &line));
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE));
    ASSERT_TRUE(WaitState(APP_STATE_JOINED));
    kill(router.pid(), SIGKILL);
    router.Stop();
    ASSERT_TRUE(KemTestWaitUntil([&] { return out_.Count(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) > 0; },
                                 std::chrono::seconds(90)));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE, 78), 1u);
    EXPECT_EQ(out_.States(), (std::vector<uint32_t>{3, 4, 5, 0}));
    EXPECT_TRUE(PeerSaw(mark, "Notification Exit"));
    Registered();
}

// Join, leave, cancel and sign-out racing with the framework's own callbacks (the router's
// answers on the participant's threads), for the thread checker; the last join is ended by the
// stop. Whatever the order, each call ends in idle with no participant left.
TEST_F(AppLogicCallPeers, RoadsRaceWithTheFrameworksCallbacks)
{
    const int rounds = getenv("KEM_LONG_TESTS") ? 40 : 6;
    const std::string address = "scip:127.0.0.1:" + std::to_string(conf_->port()) + ";transport=TCP";
    std::mt19937 random(5);
    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE(round);
        PostJoinConf("conf1", address.c_str());
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        const uint32_t actions[] = {ZIVRA_CLIENT_IN_EVENT_LEAVE, ZIVRA_CLIENT_IN_EVENT_CANCEL,
                                    ZIVRA_CLIENT_IN_EVENT_SIGNOFF};
        PostGui(actions[round % 3]);
        Drain();
        // An action that came before the join began leaves a call to end.
        ASSERT_TRUE(KemTestWaitUntil([&] { return State() == APP_STATE_IDLE || State() == APP_STATE_JOINED; }));
        if (State() == APP_STATE_JOINED)
            PostGui(ZIVRA_CLIENT_IN_EVENT_LEAVE);
        ASSERT_TRUE(Idle());
    }
    PostJoinConf("conf1", address.c_str());
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    StopLogic();
    EXPECT_EQ(State(), APP_STATE_IDLE);
    printf("%d rounds: %zu joined, %zu ended\n", rounds, out_.Count(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE),
           out_.Count(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
}

// Far-end camera control of a conference joined on the manager's command: a second endpoint
// (kem-conf-client-peer --fecc, "bob", offering its camera) is a member of the same conference
// peer, which passes conference messages between the members on the test's word. The router's
// camera table reaches the client's GET_FECC_LIST, the user's camera command (IN 1400) reaches
// bob's camera layer (his OUT 2101), and chat lines go both ways. The router and bob are this
// test's own.
class AppLogicFeccCall : public AppLogicCallPeers
{
protected:
    void SetUp() override
    {
        AppLogicCallPeers::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(router_.Start(KEM_CONFERENCE_PEER, {"--transport", "TCP", "--fast"}));
        ASSERT_TRUE(router_.CommandOk("joinmode accept"));
        ASSERT_TRUE(router_.CommandOk("change +scip:bob@x.test=Bob;video/101/cam"));
        ASSERT_TRUE(bob_.p.Start(KEM_CONF_CLIENT_PEER, {"--transport", "TCP", "--user", "bob", "--fecc"}));
        ASSERT_EQ(bob_.Run("fecc-id bob@x.test"), "1");
        ASSERT_EQ(bob_.Run("fecc-option endpoint 1"), "1");
        ASSERT_EQ(bob_.Run("fecc-init"), "1");
        const size_t mark = router_.SeenCount();
        ASSERT_EQ(bob_.Run("join scip:conf@127.0.0.1:" + std::to_string(router_.port()) + ";transport=TCP"), "0");
        ASSERT_TRUE(bob_.p.WaitForLine("conference-joined"));
        bobMember_ = NextJoinOf(router_, mark);
        ASSERT_NE(bobMember_, 0);
    }
    void TearDown() override
    {
        if (bob_.p.pid() > 0)
        {
            bob_.p.Command("quit");
            bob_.p.Stop();
        }
        AppLogicCallPeers::TearDown();
        router_.Command("quit");
        router_.Stop();
    }
    static int NextJoinOf(KemPeerProcess& peer, size_t mark)
    {
        std::string line;
        return peer.WaitForLineAfter(mark, "join ", "", &line) ? atoi(line.c_str() + 5) : 0;
    }
    // The conference message member from sent to the router after mark, passed on to member to
    // as coming from source.
    bool Relay(size_t mark, int from, int to, const std::string& source, std::string* content = nullptr)
    {
        std::string line;
        if (!router_.WaitForLineAfter(mark, "generic " + std::to_string(from) + " ", " ConfMsg ", &line))
            return false;
        const std::string message = line.substr(line.find(" ConfMsg ") + 9);
        if (content)
            *content = message;
        return router_.CommandOk("generic " + std::to_string(to) + " ConfMsg " + message + " " + source);
    }
    // GET_FECC_LIST: "RESULT COUNT PINNED URI:PRIVACY ...".
    std::string FeccList()
    {
        auto r = std::make_unique<ZivraClientFeccListRecord>();
        memset(r.get(), 0xAB, sizeof(*r));
        const uint32_t result = AppLogicOnGuiRequest(101506, r.get(), sizeof(*r), &logic_);
        if (result != 0)
            return std::to_string(result) + (r->count == 0xABABABABu ? " untouched" : " written");
        std::string out = "0 " + std::to_string(r->count) + " " + std::to_string(r->pinnedIndex);
        for (uint32_t i = 0; i < r->count && i < ZIVRA_CLIENT_FECC_LIST_MAX; ++i)
            out += " " + std::string(r->uri[i]) + ":" + std::to_string(r->privacy[i]);
        return out;
    }

    KemPeerProcess router_;
    KemPeerCommandRunner bob_;
    int bobMember_ = 0;
};

TEST_F(AppLogicFeccCall, CameraListReachesTheGuiAndCommandsReachTheFarEnd)
{
    using conference_text::Escape;
    EXPECT_EQ(FeccList(), "1 untouched") << "outside a conference";

    kem_test::KemLogCapture log("info@App");
    size_t mark = router_.SeenCount();
    ASSERT_TRUE(Manager("command JoinConf ConferenceId=conf DisplayName=Ann Resume=false RouterId=router-1 "
                        "RouterAddress=scip:127.0.0.1:" +
                        std::to_string(router_.port()) + ";transport=TCP"));
    const int me = NextJoinOf(router_, mark);
    ASSERT_NE(me, 0);
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE));
    ASSERT_TRUE(WaitState(APP_STATE_JOINED));
    // Joined: far-end camera control subscribes to the server's camera updates (ZCAP as generic
    // data "Camera", which this router does not take: the module hears that it is a newer one),
    // and reports the participants it sees (Bob) as OUT 1202.
    EXPECT_TRUE(KemTestWaitUntil(
        [&] { return !log.Containing("FeccEndPointUpdate subscribe ZCAP message send required").empty(); }));
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED, 1));
    ASSERT_TRUE(KemTestWaitUntil([&] {
        ZivraClientRequestParticipants p{};
        return AppLogicOnGuiRequest(101503, &p, sizeof(p), &logic_) == 0 && p.count == 1;
    }));

    // The router's camera table names bob's camera: OUT 2100 and the list the GUI asks for.
    ASSERT_TRUE(router_.CommandOk(
        "generic " + std::to_string(me) + " ConfData " +
        Escape("<ConfDataMessage><Version>1.0.1.0</Version><MessageId>1</MessageId><MessageType>Notify</MessageType>"
               "<CameraTable><Full>true</Full><Updates><Cameras><InfoType>Add</InfoType><AltId>bob</AltId><CameraId>"
               "camera</CameraId><CameraName>Front</CameraName><CameraType>PTZ</CameraType><CameraControl>Camera Visca"
               "</CameraControl><CameraSource>1</CameraSource><CameraStatus>Ready</CameraStatus><ParticipantUri>"
               "scip:bob@x.test</ParticipantUri></Cameras></Updates></CameraTable></ConfDataMessage>")));
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_FECC_LIST_UPDATED, 1));
    EXPECT_EQ(FeccList(), "0 1 24 scip:bob@x.test:0");
    auto shortRecord = std::make_unique<ZivraClientFeccListRecord>();
    EXPECT_EQ(AppLogicOnGuiRequest(101506, shortRecord.get(), sizeof(*shortRecord) - 1, &logic_), 2u);

    // The user pans bob's camera left (IN 1400): the command leaves as a conference message and
    // bob's camera layer gets it.
    struct Command
    {
        uint32_t code;
        const char* out;
    } commands[] = {{1, "out 2101 scip:ann@x.test 1 - -"}, {4, "out 2101 scip:ann@x.test 4 - -"}};
    for (const Command& c : commands)
    {
        ZivraClientCameraControlRecord r{};
        snprintf(r.participantUri, sizeof(r.participantUri), "scip:bob@x.test");
        r.command = c.code;
        mark = router_.SeenCount();
        ASSERT_TRUE(AppLogicOnGuiEvent(ZIVRA_CLIENT_IN_EVENT_CONTROL_CAMERA, &r, sizeof(r), &logic_));
        ASSERT_TRUE(Relay(mark, me, bobMember_, "scip:ann@x.test")) << c.code;
        EXPECT_TRUE(bob_.p.WaitForLine(c.out)) << c.code;
    }

    // The user pins bob's video (IN 1401, mode 2): OUT 2102, and the list names him pinned.
    ZivraClientVideoModeRecord mode{};
    mode.action = 0;
    snprintf(mode.participantUri, sizeof(mode.participantUri), "scip:bob@x.test");
    mode.mode = 2;
    ASSERT_TRUE(AppLogicOnGuiEvent(ZIVRA_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE, &mode, sizeof(mode), &logic_));
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE));
    EXPECT_EQ(FeccList(), "0 1 0 scip:bob@x.test:0");

    // Chat: refused while the portal does not enable group chat (OUT 2610), then both ways.
    ASSERT_TRUE(AppLogicOnGuiEvent(ZIVRA_CLIENT_IN_EVENT_GROUP_CHAT, "hello", 6, &logic_));
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CHAT_SEND_FAILED));
    PortalFeatureList features{};
    features.count = 1;
    features.entries[0].feature = 10;
    features.entries[0].enabled = 1;
    SetUserPortalFeatures(&logic_, &features);
    mark = router_.SeenCount();
    ASSERT_TRUE(AppLogicOnGuiEvent(ZIVRA_CLIENT_IN_EVENT_GROUP_CHAT, "hello", 6, &logic_));
    ASSERT_TRUE(Relay(mark, me, bobMember_, "scip:ann@x.test"));
    EXPECT_TRUE(bob_.p.WaitForLine("out 2600 scip:ann@x.test - hello"));
    mark = router_.SeenCount();
    ASSERT_EQ(bob_.Run("fecc-text group hi%20ann"), "1");
    ASSERT_TRUE(Relay(mark, bobMember_, me, "scip:bob@x.test"));
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_GROUP_CHAT));
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_CHAT_SEND_FAILED), 1u);

    // Bob's camera goes: far-end camera control marks him private (OUT 2100 with no camera to
    // steer), his pin ends (OUT 2104), and the list says so.
    ASSERT_TRUE(router_.CommandOk("change ~scip:bob@x.test=Bob"));
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_FECC_LIST_UPDATED, 0));
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_FECC_STATUS_UPDATE, 1));
    EXPECT_EQ(FeccList(), "0 1 24 scip:bob@x.test:1");

    // The server's ZCAP on the conference data "Recording": recording is on (OUT 2103) and
    // GET_CONFERENCE_INFO says so. (It comes after the roster change on the same signalling
    // thread, so that change is wholly handled before the leave below.)
    const std::string recording =
        "<ZCAP20:Root xmlns:ZCAP20=\"http://www.zivra.example/ZCAP20.xsd\"><Request><RequestID>9</RequestID>"
        "<EventNotify><ConferenceInfoUpdate><Recording>true</Recording></ConferenceInfoUpdate></EventNotify>"
        "</Request></ZCAP20:Root>";
    ASSERT_TRUE(router_.CommandOk("generic " + std::to_string(me) + " Recording " + Escape(recording)));
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE, 1));
    uint8_t info[2] = {0x5A, 0x5A};
    ASSERT_EQ(AppLogicOnGuiRequest(101507, info, 2, &logic_), 0u);
    EXPECT_EQ(info[0], 1u);
    EXPECT_EQ(info[1], 0u);

    // The call ends: far-end camera control with it.
    PostGui(ZIVRA_CLIENT_IN_EVENT_LEAVE);
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(FeccList(), "1 untouched");
    EXPECT_EQ(AppFeccGetZcapClient(), nullptr);
}

} // namespace
