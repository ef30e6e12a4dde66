// Direct calls as the manager drives them: kem-emcp-peer (started once for the suite) sends
// StartRing, StopRing, StartAlert, StopAlert and JoinConf to the logic's own manager client
// and prints the answers the logic reports (EndpointChanged with its LastRing). The waiting
// threads' 1 s passes run on a gate the test opens one second at a time, so the ring, calling
// and wait-calling time-outs are reached without waiting for them.
#include <csignal>
#include <map>

#include "app/AppLogic/AppLogicDirectCall.h"
#include "app/AppLogic/tests/AppLogicCallTesting.h"
#include "app/AppLogic/tests/AppLogicManagerTesting.h"
#include "app/AppLogic/tests/AppLogicSoundTesting.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/KemTestPath.h"

namespace
{

using namespace app_call_test;

// The waiting threads' seconds, per thread name: each 1 s sleep of a thread takes one second
// granted to its name (or passes at once while the gate is open); any other sleep is a short
// real one.
struct SecondsGate
{
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, int64_t> granted;
    bool open = false;

    static SecondsGate& Get()
    {
        static SecondsGate gate;
        return gate;
    }
    static void Sleep(KemTime duration)
    {
        if (duration != KEM_TIME_NS_PER_S)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
        SecondsGate& g = Get();
        const std::string name = KemThreadGetCurrentName();
        std::unique_lock<std::mutex> hold(g.lock);
        g.changed.wait(hold, [&] { return g.open || g.granted[name] > 0; });
        if (!g.open)
            --g.granted[name];
        g.changed.notify_all();
    }
    void Grant(const char* thread, int64_t seconds)
    {
        std::lock_guard<std::mutex> hold(lock);
        granted[thread] += seconds;
        changed.notify_all();
    }
    void SetOpen(bool value)
    {
        std::lock_guard<std::mutex> hold(lock);
        open = value;
        granted.clear();
        changed.notify_all();
    }
    // Until the thread took every second granted to it.
    bool AllTaken(const char* thread)
    {
        return KemTestWaitUntil(
            [&]
            {
                std::lock_guard<std::mutex> hold(lock);
                return granted[thread] == 0;
            });
    }
};

const char* const kAnswering = "AppLogicAnsweringThread";
const char* const kCalling = "AppLogicCallingThread";
const char* const kWaitCalling = "AppLogicWaitCallingThread";

// The first word of a name as a record starting with it carries it.
uint32_t NameWord(const char* name)
{
    char text[4] = {};
    strncpy(text, name, sizeof(text));
    uint32_t word;
    memcpy(&word, text, sizeof(word));
    return word;
}

class AppLogicDirectCall : public ManagerCallFixture
{
protected:
    void BeforeAccount() override
    {
        Gate().SetOpen(false);
        AppLogicSetSleepFunction(&SecondsGate::Sleep);
    }
    void TearDown() override
    {
        // Threads still in a pass end at once; the stop joins them.
        Gate().SetOpen(true);
        ManagerCallFixture::TearDown();
    }
    static SecondsGate& Gate() { return SecondsGate::Get(); }
    void Registered() override
    {
        ManagerCallFixture::Registered();
        if (HasFatalFailure())
            return;
        // The update that updating starts with is acknowledged, as a prompt manager would. An
        // update made while one is unacknowledged waits and is merged with later ones (the
        // manager gets the latest state): a ring ended on a starved machine before the manager's
        // answer came would report its end already overwritten by the call's clearing.
        AppEmcpEndpoint* endpoint = AppEmcpClientGetEndpoint(logic_.account.emcp);
        ASSERT_TRUE(KemTestWaitUntil(
            [&]
            {
                KemMutexGuard hold(&endpoint->lock);
                return !endpoint->updateInFlight && !endpoint->updatePending;
            }));
    }
    // An endpoint update whose acknowledgement a starved machine lost is sent again by the
    // endpoint's retry timer, which runs on this fixture's virtual clock: the clock is moved on by
    // the retry delay each time the line is slow to come.
    bool PeerSaw(size_t mark, const std::string& prefix, const std::string& needle = "")
    {
        std::string line;
        for (int wait = 0; wait < 6; ++wait)
        {
            if (peer_->WaitForLineAfter(mark, prefix, needle, &line, 5))
                return true;
            Advance(5 * KEM_TIME_NS_PER_S);
        }
        return false;
    }
    bool JoinConf()
    {
        return Manager("command JoinConf ConferenceId=direct1 DisplayName=Ann Resume=false RouterId=router-1 "
                       "RouterAddress=scip:router.test:5060;transport=TCP");
    }
    // The threads still in a pass end (the gate opens until they did) and their events are
    // handled.
    void EndThreads()
    {
        Gate().SetOpen(true);
        ASSERT_TRUE(KemTestWaitUntil(
            [&]
            {
                const ::AppLogicDirectCall& d = logic_.call.direct;
                return d.waitCalling.exited.load() && d.calling.exited.load() && d.answering.exited.load();
            }));
        Drain();
        Gate().SetOpen(false);
    }
    // The manager connection that the clearing of a call reset is registered again.
    void Reconnected(size_t mark)
    {
        EXPECT_TRUE(PeerSaw(mark, "Notification Exit"));
        EXPECT_TRUE(PeerSaw(mark, "Notification Join"));
        Registered();
    }
    void Settle(size_t mark)
    {
        EndThreads();
        Reconnected(mark);
    }
    // Rings with the source; the OUT 1300 caller name starts with the name's first word.
    // A name of the call, copied under the lock the event thread writes the names under.
    std::string Name(const char* field)
    {
        KemMutexGuard hold(&logic_.call.callbackLock);
        return field;
    }
    void Ring(const std::string& source, int duration, const char* name)
    {
        const size_t rings = out_.Count(ZIVRA_CLIENT_OUT_EVENT_INCOMING_CALL);
        ASSERT_TRUE(Manager("command StartRing Source=" + source + " Duration=" + std::to_string(duration)));
        ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_INCOMING_CALL, NameWord(name), rings + 1));
        EXPECT_EQ(State(), APP_STATE_ANSWERING);
        EXPECT_EQ(Name(logic_.call.remotePartyName), name);
        EXPECT_EQ(Name(logic_.call.conferenceDisplayName), name);
        EXPECT_EQ(logic_.call.callOrigin.load(), 2);
    }
};

TEST(AppLogicDirectCallSource, InviteSources)
{
    struct Case
    {
        const char* source;
        uint8_t pointToPoint;
        const char* name;
    };
    const std::string longName(200, 'n');
    const Case cases[] = {
        {"Conf:Weekly", 0, "Weekly"},
        {"Conf:   Weekly review", 0, "Weekly review"},
        {"Call: Bob", 1, "Bob"},
        {"Call:Bob", 1, "Bob"},
        {"Bob Smith", 1, "Bob Smith"},
        {" Conf:x", 1, " Conf:x"},
        {"conf:x", 1, "conf:x"},
        {"", 1, ""},
        {nullptr, 1, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source ? c.source : "(null)");
        uint8_t flag = 7;
        char name[128];
        ParseInviteSource(c.source, &flag, name, sizeof(name));
        EXPECT_EQ(flag, c.pointToPoint);
        EXPECT_STREQ(name, c.name);
    }
    // A long name is cut to the field.
    uint8_t flag = 0;
    char name[128];
    ParseInviteSource(("Call:" + longName).c_str(), &flag, name, sizeof(name));
    EXPECT_EQ(std::string(name), longName.substr(0, 127));
}

// GET_CURRENT_SESSION_DISPLAY_INFO: "RESULT KIND TEXT".
std::string SessionInfo(AppLogic* logic)
{
    ZivraClientRequestSessionDisplayInfo r;
    memset(&r, 0x5A, sizeof(r));
    const uint32_t result = AppLogicOnGuiRequest(101501, &r, sizeof(r), logic);
    return std::to_string(result) + " " + std::to_string(r.kind) + " " + std::string(r.text, strnlen(r.text, sizeof(r.text)));
}

// GET_INVITING_USER and its private twin: "RESULT NAME / PRIVATE-NAME".
std::string InvitingUser(AppLogic* logic)
{
    char name[64];
    memset(name, 0x5A, sizeof(name));
    const uint32_t result = AppLogicOnGuiRequest(101504, name, sizeof(name), logic);
    char other[200];
    ZivraClientRequestPrivate r{300800, 0, other, (uint32_t)sizeof(other), 0};
    EXPECT_EQ(AppLogicOnGuiRequest(199999, &r, sizeof(r), logic), 0u);
    return std::to_string(result) + " " + (result == 0 ? std::string(name) : std::string("-")) + " / " + other;
}

uint8_t OnCallFlag(AppLogic* logic)
{
    uint8_t flag = 0x5A;
    ZivraClientRequestPrivate r{301200, 0, &flag, 1, 0};
    EXPECT_EQ(AppLogicOnGuiRequest(199999, &r, sizeof(r), logic), 0u);
    return flag;
}

// Ringing, answered: the manager hears Accepted and its JoinConf joins the call.
TEST_F(AppLogicDirectCall, IncomingCallAnsweredAndJoined)
{
    size_t mark = peer_->SeenCount();
    EXPECT_EQ(InvitingUser(&logic_), "1 - / <None>");
    Ring("Call:Bob", 30, "Bob");
    EXPECT_EQ(logic_.call.isPointToPoint, 1);
    EXPECT_TRUE(PeerSaw(mark, "Response StartRing"));
    EXPECT_EQ(InvitingUser(&logic_), "0 Bob / Bob");
    EXPECT_EQ(SessionInfo(&logic_), "1 2 ") << "not in a conference yet";
    Gate().Grant(kAnswering, 2);
    ASSERT_TRUE(Gate().AllTaken(kAnswering));
    EXPECT_EQ(State(), APP_STATE_ANSWERING);

    // The ringtone plays while the call rings (on a stand-in output).
    app_sound_test::SoundSink sink;
    const AppLogicSoundOutput output = sink.Table();
    AppLogicTonesSetOutput(&logic_, &output);
    std::vector<uint8_t> tone = app_sound_test::WaveImage(2);
    const ZivraClientSoundData ring{tone.data(), (uint32_t)tone.size(), 0};
    std::atomic<size_t> resultsAtClose{99};
    sink.onClose = [&] { resultsAtClose = out_.Count(ZIVRA_CLIENT_OUT_EVENT_PRECALL_TEST_RESULT); };
    ASSERT_TRUE(AppLogicOnGuiEvent(ZIVRA_CLIENT_IN_EVENT_PLAY_RINGTONE, &ring, sizeof(ring), &logic_));
    ASSERT_TRUE(KemTestWaitUntil([&] { return sink.frames.load() >= 1; }));

    // The answer waits for the ringtone's end: an event handled after it (a refused camera
    // test) finds the tone closed.
    mark = peer_->SeenCount();
    PostGui(ZIVRA_CLIENT_IN_EVENT_ANSWER);
    const uint32_t unknownAction = 9;
    ASSERT_TRUE(AppLogicOnGuiEvent(ZIVRA_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA, &unknownAction, sizeof(unknownAction),
                                   &logic_));
    ASSERT_TRUE(WaitState(APP_STATE_ACCEPTED));
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_PRECALL_TEST_RESULT));
    EXPECT_EQ(resultsAtClose.load(), 0u) << "the answer was handled before the ringtone ended";
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_SOUND_PLAYED));
    EXPECT_EQ(sink.closes.load(), 1u);
    EXPECT_TRUE(PeerSaw(mark, "Notification EndpointChanged", "LastRing=Accepted"));
    // The ring time-out no longer runs: the answering thread ends at its next pass.
    Gate().Grant(kAnswering, 1);
    ASSERT_TRUE(KemTestWaitUntil([&] { return logic_.call.direct.answering.exited.load() != 0; }));

    ASSERT_TRUE(JoinConf());
    ASSERT_TRUE(WaitState(APP_STATE_JOINED));
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_END_INCOMING_CALL), 0u);
    EXPECT_EQ(Name(logic_.call.conferenceDisplayName), "Bob");
    EXPECT_EQ(SessionInfo(&logic_), "0 2 Bob");
    EXPECT_EQ(InvitingUser(&logic_), "1 - / <None>");
    EXPECT_EQ(OnCallFlag(&logic_), 0u) << "an incoming call";
    mark = peer_->SeenCount();
    PostGui(ZIVRA_CLIENT_IN_EVENT_LEAVE);
    ASSERT_TRUE(WaitState(APP_STATE_IDLE));
    Settle(mark);
    EXPECT_EQ(SessionInfo(&logic_), "1 3 ");
}

// The ends of a ringing call that is not answered: the events, the report to the manager and
// the end message.
TEST_F(AppLogicDirectCall, IncomingCallEnds)
{
    enum End
    {
        DECLINE,
        CANCEL,
        TIMEOUT
    };
    struct Road
    {
        const char* name;
        const char* source;
        const char* caller;
        End end;
        const char* lastRing; // null: no answer reported
        bool endIncoming;     // OUT 1301
        int64_t userMessage;  // -1: none
    };
    const Road roads[] = {
        {"declined", "Call:Bob", "Bob", DECLINE, "LastRing=Rejected", false, -1},
        {"cancelled by the caller", "Call:Bob", "Bob", CANCEL, nullptr, true, 46},
        {"ring time-out, person", "Call:Bob", "Bob", TIMEOUT, "LastRing=NotAnswered", true, 90},
        {"ring time-out, conference", "Conf:Weekly", "Weekly", TIMEOUT, "LastRing=NotAnswered", true, 83},
    };
    for (const Road& road : roads)
    {
        SCOPED_TRACE(road.name);
        out_.Clear();
        size_t mark = peer_->SeenCount();
        Ring(road.source, 3, road.caller);
        switch (road.end)
        {
        case DECLINE:
            PostGui(ZIVRA_CLIENT_IN_EVENT_DECLINE);
            break;
        case CANCEL:
            ASSERT_TRUE(Manager("command StopRing"));
            break;
        case TIMEOUT:
            // Two of the three seconds: still ringing; the third ends it.
            Gate().Grant(kAnswering, 2);
            ASSERT_TRUE(Gate().AllTaken(kAnswering));
            Drain();
            EXPECT_EQ(State(), APP_STATE_ANSWERING);
            EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_END_INCOMING_CALL), 0u);
            Gate().Grant(kAnswering, 1);
            break;
        }
        ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
        EXPECT_EQ(State(), APP_STATE_IDLE);
        if (road.lastRing)
        {
            EXPECT_TRUE(PeerSaw(mark, "Notification EndpointChanged", road.lastRing));
        }
        EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_END_INCOMING_CALL), road.endIncoming ? 1u : 0u);
        if (road.userMessage >= 0)
        {
            EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE, road.userMessage), 1u);
        }
        else
        {
            EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE), 0u);
        }
        Settle(mark);
    }
}

// A ring that comes while the last ring's answering thread is still in its last pass (a
// caller who rings again at once) keeps its own time-out: that thread's end does not clear it.
TEST_F(AppLogicDirectCall, ARingRightAfterACancelledOneRingsItsTime)
{
    size_t mark = peer_->SeenCount();
    Ring("Call:Bob", 30, "Bob");
    ASSERT_TRUE(Manager("command StopRing"));
    ASSERT_TRUE(WaitState(APP_STATE_IDLE));
    Reconnected(mark);
    // The first ring's thread still waits in its first pass; the second ring's start waits
    // for it to end, which this second lets happen.
    const size_t ends = out_.Count(ZIVRA_CLIENT_OUT_EVENT_END_INCOMING_CALL);
    ASSERT_TRUE(Manager("command StartRing Source=Call:Cy Duration=3"));
    Gate().Grant(kAnswering, 1);
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_INCOMING_CALL, NameWord("Cy")));
    ASSERT_TRUE(Gate().AllTaken(kAnswering));
    ASSERT_TRUE(KemTestWaitUntil([&] {
        return logic_.call.direct.answering.running.load() == 1 ||
               out_.Count(ZIVRA_CLIENT_OUT_EVENT_END_INCOMING_CALL) > ends;
    }));
    Drain();
    EXPECT_EQ(logic_.call.direct.answerTimeoutSeconds.load(), 3u);
    // Two of its three seconds: still ringing.
    Gate().Grant(kAnswering, 2);
    ASSERT_TRUE(Gate().AllTaken(kAnswering));
    Drain();
    EXPECT_EQ(State(), APP_STATE_ANSWERING);
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_END_INCOMING_CALL), ends);
    mark = peer_->SeenCount();
    ASSERT_TRUE(Manager("command StopRing"));
    ASSERT_TRUE(WaitState(APP_STATE_IDLE));
    Settle(mark);
}

// An invite while joined is answered busy and does not ring; with "Enable Auto Answer" no
// ring time-out runs.
TEST_F(AppLogicDirectCall, BusyAndAutoAnswer)
{
    size_t mark = peer_->SeenCount();
    ASSERT_TRUE(JoinConf());
    ASSERT_TRUE(WaitState(APP_STATE_JOINED));
    ASSERT_TRUE(Manager("command StartRing Source=Call:Bob Duration=30"));
    EXPECT_TRUE(PeerSaw(mark, "Notification EndpointChanged", "LastRing=Busy"));
    Drain();
    EXPECT_EQ(State(), APP_STATE_JOINED);
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_INCOMING_CALL), 0u);
    mark = peer_->SeenCount();
    PostGui(ZIVRA_CLIENT_IN_EVENT_LEAVE);
    ASSERT_TRUE(WaitState(APP_STATE_IDLE));
    Settle(mark);

    ASSERT_TRUE(AppConfigurationEnableAutoAnswer(&config_));
    Ring("Call:Bob", 3, "Bob");
    EXPECT_EQ(logic_.call.direct.answerTimeoutSeconds.load(), 0u);
    EXPECT_FALSE(logic_.call.direct.answering.built);
    mark = peer_->SeenCount();
    ASSERT_TRUE(Manager("command StopRing"));
    ASSERT_TRUE(WaitState(APP_STATE_IDLE));
    Settle(mark);
}

// An invite while the last call is being left waits on its 100 ms timer and rings once the
// leave ended; one that waits through 60 re-posts is answered busy.
TEST_F(AppLogicDirectCall, InviteWhileLeaving)
{
    for (bool leaveEnds : {true, false})
    {
        SCOPED_TRACE(leaveEnds ? "the leave ends" : "the leave never ends");
        out_.Clear();
        size_t mark = peer_->SeenCount();
        ASSERT_TRUE(JoinConf());
        ASSERT_TRUE(WaitState(APP_STATE_JOINED));
        standIn_->HoldLeaveAck(true);
        PostGui(ZIVRA_CLIENT_IN_EVENT_LEAVE);
        ASSERT_TRUE(WaitState(APP_STATE_LEAVING));
        ASSERT_TRUE(Manager("command StartRing Source=Call:Bob Duration=30"));
        // The client answers StartRing once the invite is queued; the drain then follows it.
        ASSERT_TRUE(PeerSaw(mark, "Response StartRing"));
        Drain();
        EXPECT_EQ(logic_.call.direct.inviteRepostCount, 1);
        for (int i = 0; i < 3; ++i)
        {
            Advance(100 * KEM_TIME_NS_PER_MS);
            Drain();
        }
        EXPECT_EQ(logic_.call.direct.inviteRepostCount, 4);
        EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_INCOMING_CALL), 0u);
        if (leaveEnds)
        {
            standIn_->HoldLeaveAck(false);
            ASSERT_TRUE(WaitState(APP_STATE_IDLE));
            Reconnected(mark);
            mark = peer_->SeenCount();
            Advance(100 * KEM_TIME_NS_PER_MS);
            ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_INCOMING_CALL, NameWord("Bob")));
            ASSERT_TRUE(WaitState(APP_STATE_ANSWERING));
            ASSERT_TRUE(Manager("command StopRing"));
        }
        else
        {
            for (int i = 3; i < APP_DIRECT_CALL_INVITE_REPOST_LIMIT; ++i)
            {
                Advance(100 * KEM_TIME_NS_PER_MS);
                Drain();
            }
            EXPECT_TRUE(PeerSaw(mark, "Notification EndpointChanged", "LastRing=Busy"));
            EXPECT_EQ(logic_.call.direct.inviteRepostCount, 0);
            EXPECT_EQ(State(), APP_STATE_LEAVING);
            standIn_->HoldLeaveAck(false);
        }
        ASSERT_TRUE(WaitState(APP_STATE_IDLE));
        EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_INCOMING_CALL), leaveEnds ? 1u : 0u);
        Settle(mark);
    }
}

// Outgoing: the calling indication (here from idle, a call started outside the client) sends
// CALLING with 31 steps and one CALL_PROGRESS a second; the manager's JoinConf joins it.
TEST_F(AppLogicDirectCall, OutgoingCallJoined)
{
    size_t mark = peer_->SeenCount();
    ASSERT_TRUE(Manager("command StartAlert Target=Carol"));
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CALLING, APP_DIRECT_CALL_PROGRESS_STEPS));
    ASSERT_TRUE(WaitState(APP_STATE_CALLING));
    EXPECT_TRUE(PeerSaw(mark, "Response StartAlert"));
    EXPECT_EQ(Name(logic_.call.calleeName), "Carol");
    EXPECT_EQ(logic_.call.callOrigin.load(), 1);
    EXPECT_EQ(OnCallFlag(&logic_), 1u);
    Gate().Grant(kCalling, 2);
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CALL_PROGRESS, -1, 2));
    ASSERT_TRUE(JoinConf());
    ASSERT_TRUE(WaitState(APP_STATE_JOINED));
    // The calling thread sees the join at its next pass and ends without cancelling.
    Gate().Grant(kCalling, 1);
    ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_END_CALLING));
    Drain();
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_CALL_PROGRESS), 2u);
    EXPECT_EQ(State(), APP_STATE_JOINED);
    EXPECT_EQ(Name(logic_.call.conferenceDisplayName), "Carol");
    EXPECT_EQ(SessionInfo(&logic_), "0 1 Carol");
    mark = peer_->SeenCount();
    PostGui(ZIVRA_CLIENT_IN_EVENT_LEAVE);
    ASSERT_TRUE(WaitState(APP_STATE_IDLE));
    Settle(mark);
    EXPECT_EQ(OnCallFlag(&logic_), 0u) << "cleared with the conference status";
}

// The ends of an outgoing call: rejects by reason (USER_MESSAGE with the callee's name, no
// CONFERENCE_ENDED), the 35 s calling time-out, the 30 s wait for the calling indication, the
// portal's failure and the user's cancel while waiting.
TEST_F(AppLogicDirectCall, OutgoingCallEnds)
{
    enum End
    {
        REJECT,
        CALLING_TIMEOUT,
        WAIT_TIMEOUT,
        PORTAL_FAILED,
        CANCEL_WAITING,
        REJECT_WAITING
    };
    struct Road
    {
        const char* name;
        End end;
        const char* reason; // StopAlert ReasonCode
        int64_t userMessage;
        bool namesCallee;
    };
    const Road roads[] = {
        {"not answered", REJECT, "NotAnswered", 37, true},
        {"declined", REJECT, "Rejected", 47, true},
        {"failed", REJECT, "System", 32, false},
        {"35 s without an answer", CALLING_TIMEOUT, nullptr, -1, false},
        {"30 s without the calling indication", WAIT_TIMEOUT, nullptr, -1, false},
        {"the portal's direct call failed", PORTAL_FAILED, nullptr, -1, false},
        {"cancelled while waiting", CANCEL_WAITING, nullptr, -1, false},
        {"rejected while waiting", REJECT_WAITING, "Busy", -1, false},
    };
    for (const Road& road : roads)
    {
        SCOPED_TRACE(road.name);
        out_.Clear();
        size_t mark = peer_->SeenCount();
        // The portal request was sent: the logic waits for the manager (the event thread is idle).
        EnterWaitCalling(&logic_);
        ASSERT_EQ(State(), APP_STATE_WAIT_CALLING);
        const bool waiting = road.end == WAIT_TIMEOUT || road.end == PORTAL_FAILED || road.end == CANCEL_WAITING ||
                             road.end == REJECT_WAITING;
        if (!waiting)
        {
            Gate().Grant(kWaitCalling, 3);
            ASSERT_TRUE(Gate().AllTaken(kWaitCalling));
            ASSERT_TRUE(Manager("command StartAlert Target=Carol"));
            ASSERT_TRUE(WaitState(APP_STATE_CALLING));
        }
        switch (road.end)
        {
        case REJECT:
        case REJECT_WAITING:
            ASSERT_TRUE(Manager(std::string("command StopAlert ReasonCode=") + road.reason));
            break;
        case CALLING_TIMEOUT:
            Gate().Grant(kCalling, APP_DIRECT_CALL_CALLING_PASSES - 1);
            ASSERT_TRUE(out_.Wait(ZIVRA_CLIENT_OUT_EVENT_CALL_PROGRESS, -1, APP_DIRECT_CALL_CALLING_PASSES - 1));
            Drain();
            EXPECT_EQ(State(), APP_STATE_CALLING);
            Gate().Grant(kCalling, 1);
            break;
        case WAIT_TIMEOUT:
            Gate().Grant(kWaitCalling, APP_DIRECT_CALL_WAIT_CALLING_PASSES - 1);
            ASSERT_TRUE(Gate().AllTaken(kWaitCalling));
            Drain();
            EXPECT_EQ(State(), APP_STATE_WAIT_CALLING);
            Gate().Grant(kWaitCalling, 1);
            break;
        case PORTAL_FAILED:
            AppLogicSendEventDirectCallFailedReport(&logic_);
            break;
        case CANCEL_WAITING:
            PostGui(ZIVRA_CLIENT_IN_EVENT_CANCEL);
            break;
        }
        ASSERT_TRUE(WaitState(APP_STATE_IDLE));
        EndThreads();
        if (road.userMessage >= 0)
        {
            EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE, road.userMessage), 1u);
            EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ENDED), 0u);
        }
        else
        {
            EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE), 0u);
        }
        if (road.end == CALLING_TIMEOUT)
        {
            EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_CALL_PROGRESS), (size_t)APP_DIRECT_CALL_CALLING_PASSES);
            EXPECT_TRUE(PeerSaw(mark, "Notification EndpointChanged"));
        }
        // END_CALLING once, except where the reject in WAIT_CALLING only returns to idle.
        EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_END_CALLING), road.end == REJECT_WAITING ? 0u : 1u);
        // Only a cleared call resets the manager connection.
        if (!waiting)
            Reconnected(mark);
    }
}

} // namespace
