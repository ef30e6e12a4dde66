// Subscriptions between two tunnel-joined stacks in virtual time: the client's state
// machine driven from one table of scripts, the server's decisions, notifies both ways of
// the owner's answer, and a subscribe failure that arrives while a notify is delivered.
#include <gtest/gtest.h>

#include "KemScipSubscriptionTestSupport.h"

namespace
{
using namespace scip_subpub_test;

struct Fixture
{
    Pair pair;
    SubscriptionOwner owner;
    SubscriptionListener listener;
    KemVector_KemString resources;
    KemScipSubscriptionHandle* sub = nullptr;

    explicit Fixture(bool listening = true)
    {
        KemVector_KemStringConstructDefault(&resources, KemAllocatorGetDefault());
        for (const char* r : {"scip:r1@x", "scip:r2@x"})
        {
            KemString s;
            KemStringConstructCStr(&s, r, KemAllocatorGetDefault());
            KemVector_KemStringPushBack(&resources, &s);
            KemStringDestruct(&s);
        }
        if (listening)
            KemScipSignalingStackSetSubscriptionListener(&pair.b().stack, &listener.base);
        KemRemoteEntity* remote = pair.RemoteOf(&pair.a());
        sub =
            KemScipSubscriptionCreateWithRemote(&pair.a().stack, remote, "presence", &resources, &owner.base);
        KemRemoteEntityRemoveReference(remote);
        EXPECT_NE(sub, nullptr);
    }
    ~Fixture()
    {
        KemScipSubscriptionRelease(sub);
        listener.Drop();
        pair.Settle();
        KemVector_KemStringDestruct(&resources);
    }
    size_t DialogsA() { return DialogCount(&pair.a().stack); }
    size_t DialogsB() { return DialogCount(&pair.b().stack); }
};

// One script per row: S subscribe (expect true), s subscribe (expect false), U unsubscribe
// (true), u unsubscribe (false), C close, N the server sends a notify, D packets toward B
// vanish, . deliver everything, T two minutes of virtual time.
struct Row
{
    const char* name;
    bool listening;
    uint32_t decision;
    const char* script;
    const char* ownerLines;
    const char* listenerLines;
    uint32_t state;
    size_t dialogsA;
    size_t dialogsB;
};

const Row kRows[] = {
    {"accepted", true, 0, "S.", "", "OnSubscribe(presence,2)", KemScipSubscriptionStateSubscribed, 1, 1},
    {"second subscribe refused", true, 0, "S.s", "", "OnSubscribe(presence,2)",
     KemScipSubscriptionStateSubscribed, 1, 1},
    {"refused 403", true, 1, "S.", "Failed(3)", "OnSubscribe(presence,2)", KemScipSubscriptionStateClosed, 0,
     0},
    {"refused 470", true, 2, "S.", "Failed(4)", "OnSubscribe(presence,2)", KemScipSubscriptionStateClosed, 0,
     0},
    {"refused 472", true, 3, "S.", "Failed(5)", "OnSubscribe(presence,2)", KemScipSubscriptionStateClosed, 0,
     0},
    {"refused 500", true, 4, "S.", "Failed(8)", "OnSubscribe(presence,2)", KemScipSubscriptionStateClosed, 0,
     0},
    {"refused 400", true, 5, "S.", "Failed(7)", "OnSubscribe(presence,2)", KemScipSubscriptionStateClosed, 0,
     0},
    {"no listener 501", false, 0, "S.", "Failed(8)", "", KemScipSubscriptionStateClosed, 0, 0},
    {"no answer", true, 0, "DS.T", "Failed(1)", "", KemScipSubscriptionStateClosed, 0, 0},
    {"unsubscribe before subscribing", true, 0, "u", "", "", KemScipSubscriptionStateIdle, 1, 0},
    {"unsubscribe while subscribing, then 200", true, 0, "SU.", "Unsubscribed(1)",
     "OnSubscribe(presence,2) OnUnsubscribe(presence)", KemScipSubscriptionStateClosed, 0, 0},
    {"unsubscribe while subscribing, then refusal", true, 1, "SU.", "Unsubscribed(0)",
     "OnSubscribe(presence,2)", KemScipSubscriptionStateClosed, 0, 0},
    {"unsubscribe twice while subscribing", true, 0, "SUu.", "Unsubscribed(1)",
     "OnSubscribe(presence,2) OnUnsubscribe(presence)", KemScipSubscriptionStateClosed, 0, 0},
    {"unsubscribe when subscribed", true, 0, "S.U.u", "Unsubscribed(1)",
     "OnSubscribe(presence,2) OnUnsubscribe(presence)", KemScipSubscriptionStateClosed, 0, 0},
    {"unsubscribe unanswered", true, 0, "S.DU.T", "Unsubscribed(0)", "OnSubscribe(presence,2)",
     KemScipSubscriptionStateClosed, 0, 1},
    {"notify when subscribed", true, 0, "S.N.", "Notify(scip:r1@x,ev)", "OnSubscribe(presence,2)",
     KemScipSubscriptionStateSubscribed, 1, 1},
    {"close silences the owner", true, 0, "S.CN.", "", "OnSubscribe(presence,2)",
     KemScipSubscriptionStateClosed, 0, 1},
    {"close while subscribing", true, 0, "SC.", "", "OnSubscribe(presence,2)", KemScipSubscriptionStateClosed,
     0, 1},
    {"unsubscribe after close", true, 0, "S.Cu.", "", "OnSubscribe(presence,2)",
     KemScipSubscriptionStateClosed, 0, 1},
};

TEST(KemScipSubscriptionTest, StateMachineFromTable)
{
    for (const Row& row : kRows)
    {
        SCOPED_TRACE(row.name);
        Fixture f(row.listening);
        f.listener.decision = row.decision;
        RunScript(f.pair, row.script, [&](char step) {
            switch (step)
            {
            case 'S':
                EXPECT_TRUE(KemScipSubscriptionSubscribe(f.sub));
                return true;
            case 's':
                EXPECT_FALSE(KemScipSubscriptionSubscribe(f.sub));
                return true;
            case 'U':
                EXPECT_TRUE(KemScipSubscriptionUnsubscribe(f.sub));
                return true;
            case 'u':
                EXPECT_FALSE(KemScipSubscriptionUnsubscribe(f.sub));
                return true;
            case 'C':
                KemScipSubscriptionClose(f.sub);
                return true;
            case 'N':
                EXPECT_NE(f.listener.handle, nullptr);
                if (f.listener.handle)
                    KemScipServerSubscriptionSendNotify(f.listener.handle, "scip:r1@x", "ev");
                return true;
            }
            return false;
        });
        ExpectOutcome(f.pair, f.owner, f.listener, row.ownerLines, row.listenerLines, row.dialogsA, row.dialogsB);
        EXPECT_EQ(KemScipSubscriptionGetState(f.sub), row.state);
    }
}

// The owner's answer to a notify sets the reply the server's dialog gets; the server side
// sees the reply only in the log, so the answers are checked through a hand-made notify.
TEST(KemScipSubscriptionTest, NotifyAnswersAndStatesThatDropNotifies)
{
    const struct
    {
        int32_t ownerResult;
        int32_t reply;
    } rows[] = {{0, 200}, {1, 470}, {2, 471}, {3, 500}, {9, 200}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.ownerResult);
        Fixture f;
        f.owner.notifyResult = row.ownerResult;
        ASSERT_TRUE(KemScipSubscriptionSubscribe(f.sub));
        f.pair.Settle();
        // The notify goes through a bare dialog of B addressed to A's subscription.
        KemScipSubscription* s = reinterpret_cast<KemScipSubscription*>(
            reinterpret_cast<char*>(f.sub) - offsetof(KemScipSubscription, handle));
        KemScipNotify notify;
        KemScipNotifyConstructCStr(&notify, "scip:r2@x", "presence", "<e/>", "t", KemAllocatorGetDefault());
        KemScipReply reply;
        KemProtocolDialogId id;
        KemProtocolDialogIdConstruct(&id, 1, KemAllocatorGetDefault());
        KemScipReplyConstruct(&reply, &id, 200, KemAllocatorGetDefault());
        KemScipSubscriptionProcessNotify(s, &notify, &reply);
        EXPECT_EQ(reply.result, row.reply);
        KemScipReplyDestruct(&reply);
        KemProtocolDialogIdDestruct(&id);
        KemScipNotifyDestruct(&notify);
        EXPECT_EQ(f.owner.Joined(), "Notify(scip:r2@x,<e/>)");
    }
    // Unsubscribing and closed subscriptions answer 200 and deliver nothing.
    Fixture f;
    ASSERT_TRUE(KemScipSubscriptionSubscribe(f.sub));
    f.pair.Settle();
    ASSERT_TRUE(KemScipSubscriptionUnsubscribe(f.sub));
    KemScipServerSubscriptionSendNotify(f.listener.handle, "scip:r1@x", "late"); // crosses the unsubscribe
    f.pair.Settle();
    EXPECT_EQ(f.owner.Joined(), "Unsubscribed(1)");
}

// B refuses the subscribe but first sends a notify; A's owner is still inside the notify
// when the refusal comes: the failure waits for the delivery to end and comes once.
TEST(KemScipSubscriptionTest, FailureDuringNotifyDeliveryComesAfterIt)
{
    Fixture f;
    f.listener.decision = 1;
    f.listener.inSubscribe = [](KemScipServerSubscriptionHandle* h)
    { KemScipServerSubscriptionSendNotify(h, "scip:r1@x", "first"); };
    bool checked = false;
    f.owner.inNotify = [&]
    {
        while (f.pair.DeliverOne())
        {
        }
        // The refusal has arrived: the subscription is closed but the owner not told yet.
        EXPECT_EQ(KemScipSubscriptionGetState(f.sub), KemScipSubscriptionStateClosed);
        EXPECT_EQ(f.owner.Joined(), "Notify(scip:r1@x,first)");
        checked = true;
    };
    ASSERT_TRUE(KemScipSubscriptionSubscribe(f.sub));
    f.pair.Settle();
    EXPECT_TRUE(checked);
    EXPECT_EQ(f.owner.Joined(), "Notify(scip:r1@x,first) Failed(3)");
    EXPECT_EQ(f.DialogsA(), 0u);
    EXPECT_EQ(f.DialogsB(), 0u);
}

// A refused subscribe leaves nothing behind on the server, and a subscribe repeated on an
// accepted dialog is answered and ignored.
TEST(KemScipSubscriptionTest, ServerSide)
{
    Fixture f;
    ASSERT_TRUE(KemScipSubscriptionSubscribe(f.sub));
    f.pair.Settle();
    ASSERT_NE(f.listener.handle, nullptr);
    EXPECT_EQ(KemScipServerSubscriptionGetState(f.listener.handle), KemScipServerSubscriptionStateSubscribed);
    // A second subscribe on the same dialog (the client would not send it; a peer may).
    KemScipSubscription* s = reinterpret_cast<KemScipSubscription*>(reinterpret_cast<char*>(f.sub) -
                                                                    offsetof(KemScipSubscription, handle));
    KemScipSubscribe subscribe;
    KemScipSubscribeConstructCStr(&subscribe, f.resources.begin, 1, "other", 60, KemAllocatorGetDefault());
    KemScipCommandBody body;
    KemScipCommandBodyConstructSubscribe(&body, &subscribe, KemAllocatorGetDefault());
    EXPECT_NE(KemScipDialogSendCommand(&s->dialog, &body, nullptr, nullptr), nullptr);
    KemScipCommandBodyDestruct(&body);
    KemScipSubscribeDestruct(&subscribe);
    f.pair.Settle();
    EXPECT_EQ(f.listener.Joined(), "OnSubscribe(presence,2)");
    // The server closes: OnUnsubscribe once, the dialog leaves B's table.
    KemScipServerSubscriptionClose(f.listener.handle);
    KemScipServerSubscriptionClose(f.listener.handle);
    EXPECT_EQ(f.listener.Joined(), "OnSubscribe(presence,2) OnUnsubscribe(presence)");
    EXPECT_EQ(f.DialogsB(), 0u);
}
} // namespace

namespace
{
using namespace scip_subpub_test;

struct Outcome
{
    int32_t result = 0;
    bool came = false;
};

void KeepResult(KemTransaction*, const KemResponse* response, void* data)
{
    Outcome* o = static_cast<Outcome*>(data);
    o->came = response != nullptr;
    const char* body = response ? KemResponseGetBodyCStr(response) : nullptr;
    KemScipReplies* replies = body ? KemScipRepliesParseCStr(body, KemAllocatorGetDefault()) : nullptr;
    if (!replies)
        return;
    const KemVector_KemScipReply* list = KemScipRepliesContentGetReply(&replies->content);
    if (list && list->begin != list->end)
        o->result = list->begin->result;
    KemScipRepliesDelete(replies);
}

// A first subscribe or publish whose sender's URI cannot be read is answered 400, and the
// server object made for it does not stay in the table.
TEST(KemScipSubscriptionTest, UnreadableSenderIsRefusedAndLeavesNothing)
{
    Pair pair;
    SubscriptionListener slistener;
    PublicationListener plistener;
    KemScipSignalingStackSetSubscriptionListener(&pair.b().stack, &slistener.base);
    KemScipSignalingStackSetPublicationListener(&pair.b().stack, &plistener.base);
    KemAllocator* a = KemAllocatorGetDefault();
    KemString resource;
    KemStringConstructCStr(&resource, "scip:r@x", a);
    KemScipSubscribe subscribe;
    KemScipSubscribeConstructCStr(&subscribe, &resource, 1, "presence", 60, a);
    KemScipPublish publish;
    KemScipPublishConstruct(&publish, a);
    Presence presence;
    KemPresencePackagePresence doc;
    ASSERT_NE(KemPresenceToDocument(&presence.p, &doc, a), nullptr);
    KemScipPublishSetPresence(&publish, &doc);
    KemPresencePackagePresenceDestruct(&doc);
    KemScipCommandBody bodies[2];
    KemScipCommandBodyConstructSubscribe(&bodies[0], &subscribe, a);
    KemScipCommandBodyConstructPublish(&bodies[1], &publish, a);
    KemRemoteEntity* remote = pair.RemoteOf(&pair.a());
    for (KemScipCommandBody& body : bodies)
    {
        KemProtocolDialogId id;
        KemProtocolDialogIdConstruct(&id, 900, a);
        KemScipCommand command;
        KemScipCommandConstruct(&command, &id, &body, a);
        Outcome outcome;
        EXPECT_NE(KemScipSignalingStackSendCommands_(&pair.a().stack, "no uri at all", remote, &command, 1,
                                                     &KeepResult, &outcome),
                  nullptr);
        pair.Settle();
        EXPECT_TRUE(outcome.came);
        EXPECT_EQ(outcome.result, 400);
        EXPECT_EQ(DialogCount(&pair.b().stack), 0u);
        KemScipCommandDestruct(&command);
        KemProtocolDialogIdDestruct(&id);
    }
    KemRemoteEntityRemoveReference(remote);
    EXPECT_EQ(slistener.Joined(), "");
    EXPECT_EQ(plistener.Joined(), "");
    for (KemScipCommandBody& body : bodies)
        KemScipCommandBodyDestruct(&body);
    KemScipPublishDestruct(&publish);
    KemScipSubscribeDestruct(&subscribe);
    KemStringDestruct(&resource);
}
} // namespace
