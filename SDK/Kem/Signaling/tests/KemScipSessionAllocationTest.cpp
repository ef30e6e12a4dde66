// Sessions under failing allocations: every construction step and every command an
// operation builds is walked with the N-th allocation failing; each failure leaves nothing
// behind (no block, no dialog in the table, no callback) and is reported as a failure.
#include <gtest/gtest.h>

#include "KemScipSessionTestSupport.h"

using namespace scip_session_test;

namespace
{

// Creation is retried with n = 1, 2, 3 and so on as the failing allocation, until n lies past the
// last one creation makes and a handle comes back. The handle thus ends the walk, with no need to
// know how many allocations there are.
TEST(KemScipSessionAllocation, CreateFailsCleanlyAtEveryStep)
{
    KemTestAllocator alloc;
    {
        TunnelPair pair(alloc.get());
        KemRemoteEntity* remote = KemProtocolStackGetOrCreateRemoteByTunnel(&pair.a().stack.protocolStack,
                                                                            pair.b().name.c_str(), &pair);
        ASSERT_NE(remote, nullptr);
        // Taken after the remote entity exists, so the comparisons below count only blocks that
        // session creation adds.
        const size_t baseline = alloc.LiveBlocks();
        RecordingListener l;
        KemScipSessionHandle* s = nullptr;
        uint64_t n = 1;
        // The bound of 200 stops the walk if creation never succeeds; the null check after the
        // loop then fails the test.
        for (; n < 200 && !s; ++n)
        {
            alloc.FailAt(n);
            s = KemScipSessionCreateWithRemote(&pair.a().host, pair.b().name.c_str(), remote, &l.base);
            // Disarmed before the checks, because on the successful pass the armed failure was not
            // reached and would otherwise hit a later allocation.
            alloc.FailAt(0);
            if (!s)
            {
                EXPECT_EQ(alloc.LiveBlocks(), baseline) << n;
                EXPECT_EQ(DialogCount(&pair.a().stack), 0u) << n;
            }
        }
        ASSERT_NE(s, nullptr);
        // The loop increments n once more after success: a first-try success leaves n at 2, so a
        // value above 2 proves that at least one creation failed.
        EXPECT_GT(n, 2u);
        EXPECT_EQ(DialogCount(&pair.a().stack), 1u);
        KemScipSessionStop(s);
        KemScipSessionRelease(s);
        // Compared while the remote reference is still held, since the baseline includes that
        // entity.
        EXPECT_EQ(alloc.LiveBlocks(), baseline);
        KemRemoteEntityRemoveReference(remote);
        EXPECT_TRUE(l.Lines().empty());
    }
    // Checked outside the inner scope so that frees made while the pair is torn down count too.
    EXPECT_EQ(alloc.BadFrees(), 0u);
}

// Unlike a failed creation, a failed initiate leaves a valid handle whose session has ended. That
// session cannot be tried again, so each pass creates a new one, and the caller must still release
// it.
TEST(KemScipSessionAllocation, InitiateThatCannotBeBuiltEndsTheSessionUnreported)
{
    KemTestAllocator alloc;
    {
        TunnelPair pair(alloc.get());
        RecordingListener lb;
        KemScipSessionHostSetDefaultListener(&pair.b().host, &lb.base);
        bool sent = false;
        for (uint64_t n = 1; n < 400 && !sent; ++n)
        {
            RecordingListener la;
            KemScipSessionHandle* s = pair.Create(&pair.a(), &la);
            ASSERT_NE(s, nullptr);
            // Session and capabilities are prepared before the failure is armed, so the walk
            // covers only allocations made from the initiate call onwards.
            Caps c(5);
            KemScipSessionSetLocalCapabilities(s, &c.c);
            alloc.FailAt(n);
            sent = KemScipSessionInitiate_(s, nullptr);
            alloc.FailAt(0);
            if (!sent)
            {
                EXPECT_EQ(KemScipSessionGetState(s), KemScipSessionStateTerminated) << n;
                EXPECT_EQ(DialogCount(&pair.a().stack), 0u) << n;
                // The false return value is the only report of the failure; the listener hears
                // nothing.
                EXPECT_TRUE(la.Lines().empty()) << n;
            }
            KemScipSessionStop(s);
            KemScipSessionRelease(s);
            // Settles while la is still in scope, so leftovers of this pass cannot mix with the
            // next.
            pair.Settle();
        }
        EXPECT_TRUE(sent);
        // The session on the sending side is stopped before the pair settles, so the test does not
        // insist that B's listener received one.
        if (lb.session)
            KemScipSessionStop(lb.session);
    }
    // The pair used this allocator and is gone by now, so the expected count is zero rather than a
    // baseline.
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
    EXPECT_EQ(alloc.BadFrees(), 0u);
}

} // namespace

namespace
{

// What the peer's initiate and answer carry reaches the getters; an initiate goes to the
// listener registered for its "to", others to the default listener.
TEST(KemScipSessionPeerData, InitiateDataAndListenerByToUri)
{
    TunnelPair pair;
    RecordingListener byTo, byDefault, la;
    KemScipSessionHostSetDefaultListener(&pair.b().host, &byDefault.base);
    ASSERT_TRUE(KemScipSessionHostSetListener(&pair.b().host, pair.b().name.c_str(), &byTo.base));
    KemScipSessionHandle* s = pair.Create(&pair.a(), &la);
    ASSERT_NE(s, nullptr);
    KemString text;
    KemStringConstructDefault(&text, KemAllocatorGetDefault());
    EXPECT_FALSE(KemScipSessionGetRemoteUri(s, &text)); // idle
    Caps c(7, true);
    KemScipSessionSetLocalCapabilities(s, &c.c);
    KemScipSessionSetDisplayText(s, "Alice");
    KemScipSessionSetLocalEndpointId(s, "ep-1");
    KemUri from;
    ASSERT_TRUE(KemUriConstructCStr(&from, "scip:alice@tunnel.test", KemAllocatorGetDefault()));
    // The URI object is destroyed before the initiate is sent, yet B must still report its text,
    // so the session cannot depend on the caller's object staying alive.
    ASSERT_TRUE(KemScipSessionSetLocalUri(s, &from));
    KemUriDestruct(&from);
    KemVector_KemProtocolIdentity ids;
    KemVector_KemProtocolIdentityConstructDefault(&ids, KemAllocatorGetDefault());
    KemProtocolIdentity id;
    KemProtocolIdentityConstructCStr(&id, "client", "1.2", KemAllocatorGetDefault());
    KemVector_KemProtocolIdentityPushBack(&ids, &id);
    KemProtocolIdentityDestruct(&id);
    ASSERT_TRUE(KemScipSessionSetLocalIdentities(s, &ids));
    ASSERT_TRUE(KemScipSessionInitiate_(s, nullptr));
    pair.Settle();
    ASSERT_NE(byTo.session, nullptr);
    // A matching registration replaces the default listener for that initiate; the two are not
    // both told.
    EXPECT_TRUE(byDefault.Lines().empty());
    KemScipSessionHandle* b = byTo.session;
    EXPECT_EQ(byTo.Joined(), "Initiated(1,0)");
    ASSERT_TRUE(KemScipSessionGetRemoteDisplayText(b, &text));
    EXPECT_EQ(Text(&text), "Alice");
    ASSERT_TRUE(KemScipSessionGetRemoteUri(b, &text));
    EXPECT_EQ(Text(&text), "scip:alice@tunnel.test");
    ASSERT_TRUE(KemScipSessionGetToUri(b, &text));
    EXPECT_EQ(Text(&text), pair.b().name);
    ASSERT_TRUE(KemScipSessionGetRemoteEndpointId(b, &text));
    EXPECT_EQ(Text(&text), "ep-1");
    // The vector still holds the identity set on the sending side. Without clearing it, the size
    // check could not tell that entry from one the getter delivered.
    KemVector_KemProtocolIdentityClear(&ids);
    ASSERT_TRUE(KemScipSessionGetRemoteIdentities(b, &ids));
    ASSERT_EQ(KemVector_KemProtocolIdentitySize(&ids), 1u);
    EXPECT_STREQ(KemProtocolIdentityGetNameCStr(ids.begin), "client");
    KemMediaCapabilities remote;
    KemMediaCapabilitiesConstruct(&remote, KemAllocatorGetDefault());
    ASSERT_TRUE(KemScipSessionGetRemoteCapabilities(b, &remote));
    EXPECT_EQ(remote.bandwidth, 7u);
    EXPECT_EQ(remote.focus, 1);
    KemMediaCapabilitiesDestruct(&remote);
    KemVector_KemProtocolIdentityDestruct(&ids);
    KemStringDestruct(&text);

    // Without its registration the next initiate goes to the default listener.
    ASSERT_TRUE(KemScipSessionHostSetListener(&pair.b().host, pair.b().name.c_str(), nullptr));
    RecordingListener la2;
    KemScipSessionHandle* s2 = pair.Create(&pair.a(), &la2);
    ASSERT_NE(s2, nullptr);
    KemScipSessionSetLocalCapabilities(s2, &c.c);
    ASSERT_TRUE(KemScipSessionInitiate_(s2, nullptr));
    pair.Settle();
    // Exactly one entry shows that the second initiate arrived here and the first did not.
    EXPECT_EQ(byDefault.Joined(), "Initiated(1,0)");
    // The listeners are declared after the pair and so destroyed before it; sessions at both ends
    // are stopped first, while their listeners still exist.
    for (KemScipSessionHandle* h : {s, s2, byTo.session, byDefault.session})
        KemScipSessionStop(h);
    // Only the two handles this test created are released; B's handles came through the listeners
    // and are just stopped.
    KemScipSessionRelease(s);
    KemScipSessionRelease(s2);
}

} // namespace
