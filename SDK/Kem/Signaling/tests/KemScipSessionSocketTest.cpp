// SCIP sessions between two stacks over real loopback sockets (UDP and TCP, ports chosen
// by the system), both run by the transports' default loop: set-up, re-initiates (also
// crossing, and a second one refused), show and hide, generic commands both ways,
// terminates in both directions and crossing; every callback exactly once, none after Stop.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "KemScipSessionTestSupport.h"
#include "tests/peers/scippeer/KemScipNode.h"

using namespace scip_session_test;

namespace
{

// Polls cond on this thread until it holds (at most 20 s); for effects that follow a
// callback on the loop thread without a callback of their own.
template <typename F>
bool Eventually(F&& cond)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cond())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

class KemScipSessionSockets : public testing::TestWithParam<const char*>
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(na_.Start(GetParam(), "a"));
        ASSERT_TRUE(nb_.Start(GetParam(), "b"));
        ASSERT_TRUE(KemScipSessionHostConstruct(&ha_, na_.stack(), KemAllocatorGetDefault()));
        ASSERT_TRUE(KemScipSessionHostConstruct(&hb_, nb_.stack(), KemAllocatorGetDefault()));
        hosts_ = true;
    }
    void TearDown() override
    {
        for (KemScipSessionHandle* s : held_)
        {
            KemScipSessionStop(s);
            KemScipSessionRelease(s);
        }
        for (RecordingListener* l : listeners_)
        {
            if (l->session)
                KemScipSessionStop(l->session);
            delete l;
        }
        if (hosts_)
        {
            KemScipSessionHostDestruct(&ha_);
            KemScipSessionHostDestruct(&hb_);
        }
        na_.Stop();
        nb_.Stop();
    }
    RecordingListener* NewListener()
    {
        listeners_.push_back(new RecordingListener);
        return listeners_.back();
    }
    // A session from A to B brought to active; b receives B's side.
    KemScipSessionHandle* Open(RecordingListener* a, RecordingListener* b)
    {
        KemScipSessionHostSetDefaultListener(&hb_, &b->base);
        KemScipSessionHandle* s = KemScipSessionCreate(&ha_, nb_.uri().c_str(), nullptr, &a->base);
        if (!s)
            return nullptr;
        held_.push_back(s);
        Caps ca(100), cb(200);
        KemScipSessionSetLocalCapabilities(s, &ca.c);
        KemScipSessionSetLocalEndpointId(s, "endpoint-a");
        EXPECT_TRUE(KemScipSessionInitiate_(s, nullptr));
        EXPECT_TRUE(b->WaitFor("Initiated(0,0)"));
        if (!b->session)
            return nullptr;
        EXPECT_TRUE(KemScipSessionSetLocalCapabilities(b->session, &cb.c));
        EXPECT_TRUE(a->WaitFor("RemoteUpdated(answer)"));
        EXPECT_TRUE(KemScipSessionAccept_(b->session));
        EXPECT_TRUE(a->WaitFor("Accepted"));
        EXPECT_EQ(KemScipSessionGetState(s), KemScipSessionStateActive);
        EXPECT_EQ(KemScipSessionGetState(b->session), KemScipSessionStateActive);
        EXPECT_EQ(RemoteBandwidth(s), 200u);
        EXPECT_EQ(RemoteBandwidth(b->session), 100u);
        return s;
    }

    // A re-initiate sent from A's stack straight to B's session; gives the reply's result.
    int InjectReinitiate(KemScipSessionHandle* a, KemScipSessionHandle* b)
    {
        KemAllocator* al = KemAllocatorGetDefault();
        KemProtocolDialogId id;
        KemProtocolDialogIdConstruct(&id, KemScipDialogGetLocalNumber(KemScipSessionGetDialog(a)), al);
        KemProtocolDialogIdSetRemote(&id, KemScipDialogGetLocalNumber(KemScipSessionGetDialog(b)));
        KemScelCapabilities caps;
        KemScelCapabilitiesConstructDefault(&caps, al);
        KemScelCapabilitiesSetBandwidth(&caps, 9999);
        KemScipSessionInitiate init;
        KemScipSessionInitiateConstructCStr(&init, "second", al);
        KemScipSessionInitiateSetCapabilities(&init, &caps);
        KemScipCommandBody body;
        KemScipCommandBodyConstructSessionInitiate(&body, &init, al);
        KemScipCommand command;
        KemScipCommandConstruct(&command, &id, &body, al);
        struct Wait
        {
            std::mutex m;
            std::condition_variable cv;
            int result = 0;
        } w;
        auto done = [](KemTransaction*, const KemResponse* response, void* data)
        {
            Wait* w = static_cast<Wait*>(data);
            int result = -1;
            const char* text = response ? KemResponseGetBodyCStr(response) : nullptr;
            KemScipReplies* r = text ? KemScipRepliesParseCStr(text, KemAllocatorGetDefault()) : nullptr;
            const KemVector_KemScipReply* list = r ? KemScipRepliesContentGetReply(&r->content) : nullptr;
            if (list && list->begin != list->end)
                result = list->begin->result;
            if (r)
                KemScipRepliesDelete(r);
            std::lock_guard<std::mutex> g(w->m);
            w->result = result;
            w->cv.notify_all();
        };
        KemScipSession* sa = KemScipSessionFromHandle(a);
        KemTransaction* t = KemScipSignalingStackSendCommands_(na_.stack(), na_.uri().c_str(),
                                                               sa->dialog.remote, &command, 1, done, &w);
        int result = 0;
        if (t)
        {
            std::unique_lock<std::mutex> g(w.m);
            w.cv.wait_for(g, std::chrono::seconds(30), [&] { return w.result != 0; });
            result = w.result;
        }
        KemScipCommandDestruct(&command);
        KemScipCommandBodyDestruct(&body);
        KemScipSessionInitiateDestruct(&init);
        KemScelCapabilitiesDestruct(&caps);
        KemProtocolDialogIdDestruct(&id);
        return result;
    }

    KemScipNode na_;
    KemScipNode nb_;
    KemScipSessionHost ha_;
    KemScipSessionHost hb_;
    bool hosts_ = false;
    std::vector<KemScipSessionHandle*> held_;
    std::vector<RecordingListener*> listeners_;
};

// What the crossing tests do from inside a callback on the loop thread, so that both
// commands are on their way before either side can receive the other's.
struct Crossing
{
    KemScipSessionHandle* a = nullptr;
    KemScipSessionHandle* b = nullptr;
    static void Hook(RecordingListener* self, const std::string& line, KemScipSessionHandle*)
    {
        Crossing* c = static_cast<Crossing*>(self->hookData);
        if (line == "Generic(test,glare)")
        {
            Caps ca(101), cb(201);
            KemScipSessionSetLocalCapabilities(c->a, &ca.c);
            KemScipSessionSetLocalCapabilities(c->b, &cb.c);
        }
        else if (line == "Generic(test,cross-terminate)")
        {
            KemScipSessionTerminate_(c->a);
            KemScipSessionTerminate_(c->b);
        }
    }
};

TEST_P(KemScipSessionSockets, SessionLifeInBothDirections)
{
    RecordingListener* la = NewListener();
    RecordingListener* lb = NewListener();
    KemScipSessionHandle* a = Open(la, lb);
    ASSERT_NE(a, nullptr);
    KemScipSessionHandle* b = lb->session;
    KemString text;
    KemStringConstructDefault(&text, KemAllocatorGetDefault());
    ASSERT_TRUE(KemScipSessionGetRemoteEndpointId(b, &text));
    EXPECT_EQ(Text(&text), "endpoint-a");
    KemStringDestruct(&text);

    // Re-initiate from A, a second one refused while B answers the first.
    Caps c1(110);
    ASSERT_TRUE(KemScipSessionSetLocalCapabilities(a, &c1.c));
    ASSERT_TRUE(lb->WaitFor("RemoteUpdated(offer)"));
    EXPECT_EQ(InjectReinitiate(a, b), 421);
    EXPECT_EQ(RemoteBandwidth(b), 110u);
    Caps c2(210);
    ASSERT_TRUE(KemScipSessionSetLocalCapabilities(b, &c2.c));
    ASSERT_TRUE(la->WaitFor("RemoteUpdated(answer)", 2));
    ASSERT_TRUE(KemScipSessionAcceptUpdate(b, true));
    ASSERT_TRUE(la->WaitFor("UpdateCompleted(accepted)"));
    EXPECT_EQ(RemoteBandwidth(a), 210u);

    // Crossing re-initiates.
    Crossing crossing{a, b};
    lb->hook = &Crossing::Hook;
    lb->hookData = &crossing;
    ASSERT_TRUE(KemScipSessionSendGenericCommand(a, "test", "glare"));
    ASSERT_TRUE(la->WaitFor("RemoteUpdated(offer)"));
    ASSERT_TRUE(lb->WaitFor("RemoteUpdated(offer)", 2));
    Caps c3(120), c4(220);
    ASSERT_TRUE(KemScipSessionSetLocalCapabilities(a, &c3.c));
    ASSERT_TRUE(KemScipSessionSetLocalCapabilities(b, &c4.c));
    ASSERT_TRUE(la->WaitFor("RemoteUpdated(answer)", 3));
    ASSERT_TRUE(lb->WaitFor("RemoteUpdated(answer)"));
    ASSERT_TRUE(KemScipSessionAcceptUpdate(a, true));
    ASSERT_TRUE(KemScipSessionAcceptUpdate(b, true));
    ASSERT_TRUE(la->WaitFor("UpdateCompleted(accepted)", 2));
    ASSERT_TRUE(lb->WaitFor("UpdateCompleted(accepted)"));
    EXPECT_EQ(RemoteBandwidth(a), 220u);
    EXPECT_EQ(RemoteBandwidth(b), 120u);

    // Show and hide, generic commands both ways.
    KemShowParameters p{};
    p.presence = KemShowParametersWindowSize | KemShowParametersFramesPerSecond;
    p.windowWidth = 1280;
    p.windowHeight = 720;
    p.framesPerSecond = 30;
    ASSERT_TRUE(KemScipSessionShowRemoteSource(a, 3, &p));
    ASSERT_TRUE(KemScipSessionHideRemoteSource(b, 4));
    ASSERT_TRUE(lb->WaitFor("Show(3,6,1280x720,30)"));
    ASSERT_TRUE(la->WaitFor("Hide(4)"));
    ASSERT_TRUE(KemScipSessionSendGenericCommand(b, "test", "b-to-a"));
    ASSERT_TRUE(la->WaitFor("Generic(test,b-to-a)"));
    struct Result
    {
        static void Done(KemScipSessionHandle*, void* data, bool ok)
        {
            static_cast<RecordingListener*>(data)->Add(ok ? "Result(ok)" : "Result(failed)", nullptr);
        }
    };
    ASSERT_TRUE(KemScipSessionSendGenericCommandWithResult(a, "test", "a-to-b", nullptr, &Result::Done, la));
    ASSERT_TRUE(la->WaitFor("Result(ok)"));

    // Crossing terminates: both complete.
    ASSERT_TRUE(KemScipSessionSendGenericCommand(a, "test", "cross-terminate"));
    ASSERT_TRUE(la->WaitFor("TerminateCompleted"));
    ASSERT_TRUE(lb->WaitFor("TerminateCompleted"));
    EXPECT_EQ(KemScipSessionGetState(a), KemScipSessionStateTerminated);
    EXPECT_EQ(KemScipSessionGetState(b), KemScipSessionStateTerminated);

    EXPECT_EQ(la->Joined(), "RemoteUpdated(answer) Accepted RemoteUpdated(answer) UpdateCompleted(accepted) "
                            "RemoteUpdated(offer) RemoteUpdated(answer) UpdateCompleted(accepted) Hide(4) "
                            "Generic(test,b-to-a) Result(ok) TerminateCompleted");
    EXPECT_EQ(lb->Joined(), "Initiated(0,0) RemoteUpdated(offer) Generic(test,glare) RemoteUpdated(offer) "
                            "RemoteUpdated(answer) UpdateCompleted(accepted) Show(3,6,1280x720,30) "
                            "Generic(test,a-to-b) Generic(test,cross-terminate) TerminateCompleted");
}

TEST_P(KemScipSessionSockets, TerminateFromEachSideAndNothingAfterStop)
{
    // B ends the first session, A the second.
    RecordingListener* la1 = NewListener();
    RecordingListener* lb1 = NewListener();
    KemScipSessionHandle* a1 = Open(la1, lb1);
    ASSERT_NE(a1, nullptr);
    ASSERT_TRUE(KemScipSessionTerminate_(lb1->session));
    ASSERT_TRUE(la1->WaitFor("Terminated(remote terminated)"));
    ASSERT_TRUE(lb1->WaitFor("TerminateCompleted"));

    RecordingListener* la2 = NewListener();
    RecordingListener* lb2 = NewListener();
    KemScipSessionHandle* a2 = Open(la2, lb2);
    ASSERT_NE(a2, nullptr);
    ASSERT_TRUE(KemScipSessionTerminate_(a2));
    ASSERT_TRUE(lb2->WaitFor("Terminated(remote terminated)"));
    ASSERT_TRUE(la2->WaitFor("TerminateCompleted"));
    EXPECT_FALSE(KemScipSessionTerminate_(a2));

    // A stops its third session: B's commands find no dialog, A hears nothing more.
    RecordingListener* la3 = NewListener();
    RecordingListener* lb3 = NewListener();
    KemScipSessionHandle* a3 = Open(la3, lb3);
    ASSERT_NE(a3, nullptr);
    KemScipSessionStop(a3);
    struct Result
    {
        static void Done(KemScipSessionHandle*, void* data, bool ok)
        {
            static_cast<RecordingListener*>(data)->Add(ok ? "Result(ok)" : "Result(failed)", nullptr);
        }
    };
    ASSERT_TRUE(KemScipSessionSendGenericCommandWithResult(lb3->session, "test", "anyone", nullptr,
                                                           &Result::Done, lb3));
    ASSERT_TRUE(lb3->WaitFor("Result(failed)"));
    ASSERT_TRUE(KemScipSessionTerminate_(lb3->session));
    ASSERT_TRUE(lb3->WaitFor("TerminateCompleted"));

    EXPECT_EQ(la1->Joined(), "RemoteUpdated(answer) Accepted Terminated(remote terminated)");
    EXPECT_EQ(lb1->Joined(), "Initiated(0,0) TerminateCompleted");
    EXPECT_EQ(la2->Joined(), "RemoteUpdated(answer) Accepted TerminateCompleted");
    EXPECT_EQ(lb2->Joined(), "Initiated(0,0) Terminated(remote terminated)");
    EXPECT_EQ(la3->Joined(), "RemoteUpdated(answer) Accepted");
    EXPECT_EQ(lb3->Joined(), "Initiated(0,0) Result(failed) TerminateCompleted");
    // Each side leaves the table right after its last callback returned; only the nodes'
    // echo dialogs stay.
    EXPECT_TRUE(Eventually([&] { return DialogCount(na_.stack()) == 1u && DialogCount(nb_.stack()) == 1u; }));
}

INSTANTIATE_TEST_SUITE_P(Transports, KemScipSessionSockets, testing::Values("UDP", "TCP"),
                         [](const testing::TestParamInfo<const char*>& info)
                         { return std::string(info.param); });

} // namespace
