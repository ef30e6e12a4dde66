// Subscriptions and publications between two stacks over real loopback sockets (UDP and
// TCP), run by the transports' default loop: subscribe, a notify, publish, modify and
// remove, unsubscribe; every callback once and both tables empty of them afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "KemScipSubscriptionTestSupport.h"
#include "tests/peers/scippeer/KemScipNode.h"
#include "Os/testing/KemTestWait.h"

namespace
{
using namespace scip_subpub_test;

// Replies and callbacks come on the transports' loops, so the test polls for their effects. The
// condition may run many times and must change nothing.
template <typename F> bool Eventually(F&& cond)
{
    return KemTestWaitUntil(cond);
}

// The parameter is the transport name that both nodes start with.
class KemScipSubPubSockets : public testing::TestWithParam<const char*>
{
};

TEST_P(KemScipSubPubSockets, SubscribeNotifyPublishRemoveUnsubscribe)
{
    KemScipNode na, nb;
    ASSERT_TRUE(na.Start(GetParam(), "a"));
    ASSERT_TRUE(nb.Start(GetParam(), "b"));
    KemScipSubscriptionRouterInstall(na.stack());
    KemScipSubscriptionRouterInstall(nb.stack());
    // The tables are compared with these counts at the end, not with zero, so dialogs the nodes
    // may hold themselves do not matter.
    const size_t baseA = DialogCount(na.stack());
    const size_t baseB = DialogCount(nb.stack());
    SubscriptionListener slistener;
    PublicationListener plistener;
    KemScipSignalingStackSetSubscriptionListener(nb.stack(), &slistener.base);
    KemScipSignalingStackSetPublicationListener(nb.stack(), &plistener.base);
    SubscriptionOwner sowner;
    PublicationOwner powner;
    KemVector_KemString resources;
    KemVector_KemStringConstructDefault(&resources, KemAllocatorGetDefault());
    KemString r;
    KemStringConstructCStr(&r, "scip:r@x", KemAllocatorGetDefault());
    KemVector_KemStringPushBack(&resources, &r);
    KemStringDestruct(&r);
    {
        KemScipSubscriptionHandle* sub = KemScipSubscriptionCreate(na.stack(), nb.uri().c_str(), nullptr,
                                                                   "presence", &resources, &sowner.base);
        ASSERT_NE(sub, nullptr);
        KemScipPublicationHandle* pub =
            KemScipPublicationCreate(na.stack(), nb.uri().c_str(), nullptr, &powner.base);
        ASSERT_NE(pub, nullptr);

        ASSERT_TRUE(KemScipSubscriptionSubscribe(sub));
        ASSERT_TRUE(Eventually(
            [&] { return KemScipSubscriptionGetState(sub) == KemScipSubscriptionStateSubscribed; }));
        // Needs no wait: A is subscribed only after B's listener has accepted, and the listener
        // stores the handle in that same callback.
        ASSERT_NE(slistener.handle, nullptr);
        KemScipServerSubscriptionSendNotify(slistener.handle, "scip:r@x", "<ev a=\"1\"/>");
        EXPECT_TRUE(Eventually([&] { return sowner.Joined() == "Notify(scip:r@x,<ev a=\"1\"/>)"; }));

        Presence presence("scip:a@127.0.0.1", 2);
        // Each publish waits for the acknowledgement of the one before: it carries its tag.
        auto tagOf = [&]
        {
            KemString tag;
            KemStringConstructDefault(&tag, KemAllocatorGetDefault());
            KemScipPublicationGetEtag(pub, &tag);
            // Copied out before the destruct, because the characters belong to the tag.
            std::string out = KemStringGetCStr(&tag);
            KemStringDestruct(&tag);
            return out;
        };
        ASSERT_TRUE(KemScipPublicationPublish(pub, &presence.p));
        // The tag is empty until the first acknowledgement arrives, so the expiry is read only
        // after this wait.
        EXPECT_TRUE(Eventually([&] { return !tagOf().empty(); }));
        EXPECT_EQ(KemScipPublicationGetExpire(pub), 1800u);
        const std::string first = tagOf();
        ASSERT_TRUE(KemScipPublicationPublish(pub, &presence.p));
        EXPECT_TRUE(Eventually([&] { return tagOf() != first; }));
        // The tags count up, for example kem-4 and then kem-5. If neither had that form, TagNumber
        // would give -1 for both and the check would compare -1 with 0 and fail.
        EXPECT_EQ(TagNumber(tagOf()), TagNumber(first) + 1);
        // A null presence removes what was published; the owner then hears Terminated(6), and B's
        // listener gets the entity alone.
        ASSERT_TRUE(KemScipPublicationPublish(pub, nullptr));
        EXPECT_TRUE(Eventually([&] { return powner.Joined() == "Terminated(6)"; }));
        EXPECT_EQ(plistener.Joined(), "OnPublish(scip:a@127.0.0.1,2) OnModify(scip:a@127.0.0.1,2) "
                                      "OnRemove(scip:a@127.0.0.1)");

        ASSERT_TRUE(KemScipSubscriptionUnsubscribe(sub));
        // Searched for rather than compared, since the notify line is already there. The exact
        // comparison below then shows that neither callback came twice.
        EXPECT_TRUE(Eventually([&] { return sowner.Joined().find("Unsubscribed(1)") != std::string::npos; }));
        EXPECT_TRUE(
            Eventually([&] { return slistener.Joined().find("OnUnsubscribe") != std::string::npos; }));
        EXPECT_EQ(sowner.Joined(), "Notify(scip:r@x,<ev a=\"1\"/>) Unsubscribed(1)");
        // Polled as well, because a dialog may leave its table later than the callback that
        // announces the end.
        EXPECT_TRUE(
            Eventually([&] { return DialogCount(na.stack()) == baseA && DialogCount(nb.stack()) == baseB; }));
        KemScipSubscriptionRelease(sub);
        KemScipPublicationRelease(pub);
        // Gives up the server handle kept since OnSubscribe while B still runs; the listener's
        // destructor would do so only after the stop.
        slistener.Drop();
    }
    KemVector_KemStringDestruct(&resources);
    // The listeners are declared after the nodes and so are destroyed first; B's stack must not
    // keep pointers to them.
    KemScipSignalingStackSetSubscriptionListener(nb.stack(), nullptr);
    KemScipSignalingStackSetPublicationListener(nb.stack(), nullptr);
    na.Stop();
    nb.Stop();
}

// Runs the whole exchange once per transport, with the transport name as the ending of the test's
// name.
INSTANTIATE_TEST_SUITE_P(Transports, KemScipSubPubSockets, testing::Values("UDP", "TCP"),
                         [](const testing::TestParamInfo<const char*>& info)
                         { return std::string(info.param); });
} // namespace
