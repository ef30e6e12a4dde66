// Publications between two tunnel-joined stacks in virtual time: the client's and the
// server's state machines from one table of scripts, the expiry rules, the order of entity
// tags across publications, and tags that do not match.
#include <gtest/gtest.h>

#include "KemScipSubscriptionTestSupport.h"

namespace
{
using namespace scip_subpub_test;

struct Fixture
{
    Pair pair;
    PublicationOwner owner;
    PublicationListener listener;
    KemScipPublicationHandle* pub = nullptr;

    explicit Fixture(bool listening = true)
    {
        if (listening)
            KemScipSignalingStackSetPublicationListener(&pair.b().stack, &listener.base);
        KemRemoteEntity* remote = pair.RemoteOf(&pair.a());
        pub = KemScipPublicationCreateWithRemote(&pair.a().stack, remote, &owner.base);
        KemRemoteEntityRemoveReference(remote);
        EXPECT_NE(pub, nullptr);
    }
    ~Fixture()
    {
        KemScipPublicationRelease(pub);
        pair.Settle();
    }
    std::string Etag()
    {
        KemString s;
        KemStringConstructDefault(&s, KemAllocatorGetDefault());
        KemScipPublicationGetEtag(pub, &s);
        std::string out = KemStringGetCStr(&s);
        KemStringDestruct(&s);
        return out;
    }
};

// Script: P publish a record (expect true), p publish a record (false), R remove (true),
// r remove (false), D packets toward B vanish, . deliver everything, T two minutes pass.
struct Row
{
    const char* name;
    bool listening;
    uint32_t publishResult;
    uint32_t modifyResult;
    const char* script;
    const char* ownerLines;
    const char* listenerLines;
    uint32_t state;
    size_t dialogsA;
    size_t dialogsB;
};

const char* const kPublished = "OnPublish(scip:a@tunnel.test,1)";

const Row kRows[] = {
    {"published", true, 0, 0, "P.", "", kPublished, KemScipPublicationStatePublished, 1, 1},
    {"modified", true, 0, 0, "P.P.", "", "OnPublish(scip:a@tunnel.test,1) OnModify(scip:a@tunnel.test,1)",
     KemScipPublicationStatePublished, 1, 1},
    {"modify refused stays", true, 0, 1, "P.P.", "Terminated(3)",
     "OnPublish(scip:a@tunnel.test,1) OnModify(scip:a@tunnel.test,1)", KemScipPublicationStateTerminated, 0,
     1},
    {"removed is a success", true, 0, 0, "P.R.p", "Terminated(6)",
     "OnPublish(scip:a@tunnel.test,1) OnRemove(scip:a@tunnel.test)", KemScipPublicationStateTerminated, 0, 0},
    {"remove before any publish", true, 0, 0, "R.", "Terminated(4)", "", KemScipPublicationStateTerminated, 0,
     0},
    {"publish refused 403", true, 1, 0, "P.", "Terminated(3)", kPublished, KemScipPublicationStateTerminated,
     0, 0},
    {"publish refused 500", true, 2, 0, "P.", "Terminated(5)", kPublished, KemScipPublicationStateTerminated,
     0, 0},
    {"publish refused 400", true, 3, 0, "P.", "Terminated(4)", kPublished, KemScipPublicationStateTerminated,
     0, 0},
    {"no listener 501", false, 0, 0, "P.", "Terminated(5)", "", KemScipPublicationStateTerminated, 0, 0},
    {"no answer", true, 0, 0, "DP.T", "Terminated(1)", "", KemScipPublicationStateTerminated, 0, 0},
    {"publish after termination", true, 1, 0, "P.pr", "Terminated(3)", kPublished,
     KemScipPublicationStateTerminated, 0, 0},
};

TEST(KemScipPublicationTest, StateMachinesFromTable)
{
    for (const Row& row : kRows)
    {
        SCOPED_TRACE(row.name);
        Fixture f(row.listening);
        f.listener.publishResult = row.publishResult;
        f.listener.modifyResult = row.modifyResult;
        Presence presence;
        RunScript(f.pair, row.script, [&](char step) {
            switch (step)
            {
            case 'P':
                EXPECT_TRUE(KemScipPublicationPublish(f.pub, &presence.p));
                return true;
            case 'p':
                EXPECT_FALSE(KemScipPublicationPublish(f.pub, &presence.p));
                return true;
            case 'R':
                EXPECT_TRUE(KemScipPublicationPublish(f.pub, nullptr));
                return true;
            case 'r':
                EXPECT_FALSE(KemScipPublicationPublish(f.pub, nullptr));
                return true;
            }
            return false;
        });
        ExpectOutcome(f.pair, f.owner, f.listener, row.ownerLines, row.listenerLines, row.dialogsA, row.dialogsB);
        EXPECT_EQ(KemScipPublicationGetState(f.pub), row.state);
    }
}

// The client keeps the tag and expiry of the last acknowledgement and sends the tag back.
TEST(KemScipPublicationTest, ClientKeepsTheLastTag)
{
    Fixture f;
    Presence presence;
    ASSERT_TRUE(KemScipPublicationPublish(f.pub, &presence.p));
    f.pair.Settle();
    const int first = TagNumber(f.Etag());
    EXPECT_GT(first, 0);
    EXPECT_EQ(KemScipPublicationGetExpire(f.pub), KEM_SCIP_PUBLICATION_DEFAULT_EXPIRE);
    ASSERT_TRUE(KemScipPublicationPublish(f.pub, &presence.p));
    f.pair.Settle();
    EXPECT_EQ(TagNumber(f.Etag()), first + 1);
    EXPECT_EQ(f.owner.Joined(), "");
}

// Expiry granted for initial publishes, modifies and refreshes.
TEST(KemScipPublicationTest, ExpiryRules)
{
    const struct
    {
        int64_t asked;
        int32_t reply;
        int64_t granted;
        int64_t minExpire;
    } rows[] = {
        {-1, 200, 1800, -1}, {0, 402, -1, -1},      {600, 408, -1, 900},    {899, 408, -1, 900},
        {900, 200, 900, -1}, {7200, 200, 7200, -1}, {10000, 200, 7200, -1},
    };
    Pair pair;
    PublicationListener listener;
    KemScipSignalingStackSetPublicationListener(&pair.b().stack, &listener.base);
    Presence presence;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.asked);
        // Initial publish on a new dialog; a refused one leaves nothing in B's table.
        {
            RawPublisher raw(pair, &pair.a());
            raw.Send(&presence.p, nullptr, row.asked);
            pair.Settle();
            ASSERT_TRUE(raw.Last().came);
            EXPECT_EQ(raw.Last().result, row.reply);
            EXPECT_EQ(raw.Last().expire, row.granted);
            EXPECT_EQ(raw.Last().minExpire, row.minExpire);
            EXPECT_EQ(DialogCount(&pair.b().stack), row.reply == 200 ? 1u : 0u);
            if (row.reply == 200)
            {
                raw.Send(nullptr, raw.Last().etag.c_str(), 0);
                pair.Settle();
                EXPECT_EQ(raw.Last().result, 200);
            }
        }
        // Modify and refresh of a granted publication: too little is refused, the
        // publication stays, and the next one still works.
        RawPublisher raw(pair, &pair.a());
        raw.Send(&presence.p, nullptr, -1);
        pair.Settle();
        ASSERT_EQ(raw.Last().result, 200);
        std::string tag = raw.Last().etag;
        raw.Send(&presence.p, tag.c_str(), row.asked);
        pair.Settle();
        EXPECT_EQ(raw.Last().result, row.reply);
        EXPECT_EQ(raw.Last().minExpire, row.minExpire);
        if (row.reply == 200)
        {
            EXPECT_EQ(raw.Last().expire, row.granted);
            tag = raw.Last().etag;
        }
        raw.Send(nullptr, tag.c_str(), row.asked == 0 ? 1000 : row.asked);
        pair.Settle();
        if (row.reply == 402)
            EXPECT_EQ(raw.Last().result, 200); // the refresh itself is fine
        else
            EXPECT_EQ(raw.Last().result, row.reply);
        if (raw.Last().result == 200)
        {
            EXPECT_EQ(raw.Last().expire, -1); // a refresh acknowledges the tag only
            EXPECT_NE(raw.Last().etag, tag);
            tag = raw.Last().etag;
        }
        EXPECT_EQ(DialogCount(&pair.b().stack), 1u);
        raw.Send(nullptr, tag.c_str(), 0);
        pair.Settle();
        EXPECT_EQ(raw.Last().result, 200);
        EXPECT_EQ(DialogCount(&pair.b().stack), 0u);
    }
}

// Tags run in order across publications of the process; a wrong tag gives 402 and changes
// nothing, the right one still works afterwards.
TEST(KemScipPublicationTest, EntityTagsInOrderAndWrongMatches)
{
    Pair pair;
    PublicationListener listener;
    KemScipSignalingStackSetPublicationListener(&pair.b().stack, &listener.base);
    Presence presence;
    RawPublisher one(pair, &pair.a());
    RawPublisher two(pair, &pair.b());
    KemScipSignalingStackSetPublicationListener(&pair.a().stack, &listener.base);
    one.Send(&presence.p, nullptr, -1);
    pair.Settle();
    const int first = TagNumber(one.Last().etag);
    ASSERT_GT(first, 0);
    two.Send(&presence.p, nullptr, -1); // the other stack: the same counter
    pair.Settle();
    EXPECT_EQ(TagNumber(two.Last().etag), first + 1);
    one.Send(nullptr, one.Last().etag.c_str(), -1); // refresh
    pair.Settle();
    EXPECT_EQ(TagNumber(one.Last().etag), first + 2);
    const std::string current = one.Last().etag;

    const struct
    {
        const KemPresence* presence;
        const char* ifMatch;
        int64_t expire;
    } wrong[] = {{&presence.p, "kem-0", -1}, {nullptr, "kem-0", -1}, {nullptr, "kem-0", 0}, {nullptr, "", 0}};
    for (const auto& w : wrong)
    {
        one.Send(w.presence, w.ifMatch, w.expire);
        pair.Settle();
        EXPECT_EQ(one.Last().result, 402);
        EXPECT_FALSE(one.Last().ack);
    }
    // Nothing changed: the current tag still refreshes, then removes.
    one.Send(nullptr, current.c_str(), -1);
    pair.Settle();
    EXPECT_EQ(one.Last().result, 200);
    EXPECT_EQ(TagNumber(one.Last().etag), first + 3);
    one.Send(nullptr, one.Last().etag.c_str(), 0);
    pair.Settle();
    EXPECT_EQ(one.Last().result, 200);
    EXPECT_EQ(listener.Joined(),
              "OnPublish(scip:a@tunnel.test,1) OnPublish(scip:a@tunnel.test,1) OnRemove(scip:a@tunnel.test)");
    EXPECT_EQ(DialogCount(&pair.b().stack), 1u); // two's raw dialog
    EXPECT_EQ(DialogCount(&pair.a().stack), 2u); // two's server publication and one's raw dialog
}

// Commands a publication does not take, and a publish with nothing in it.
TEST(KemScipPublicationTest, RefusedFirstCommandsLeaveNothing)
{
    Pair pair;
    PublicationListener listener;
    KemScipSignalingStackSetPublicationListener(&pair.b().stack, &listener.base);
    RawPublisher raw(pair, &pair.a());
    raw.Send(nullptr, nullptr, -1); // neither presence nor ifMatch
    pair.Settle();
    EXPECT_EQ(raw.Last().result, 402);
    raw.Send(nullptr, nullptr, 1000);
    pair.Settle();
    EXPECT_EQ(raw.Last().result, 402);
    EXPECT_EQ(DialogCount(&pair.b().stack), 0u);
    EXPECT_EQ(listener.Joined(), "");
}
} // namespace

namespace
{
using namespace scip_subpub_test;

// A remove with an empty tag on a fresh publication matches nothing: there is no tag yet.
TEST(KemScipPublicationTest, EmptyTagOnAFreshPublicationRemovesNothing)
{
    Pair pair;
    PublicationListener listener;
    KemScipSignalingStackSetPublicationListener(&pair.b().stack, &listener.base);
    RawPublisher raw(pair, &pair.a());
    raw.Send(nullptr, "", 0);
    pair.Settle();
    EXPECT_EQ(raw.Last().result, 402);
    raw.Send(nullptr, "", 1000);
    pair.Settle();
    EXPECT_EQ(raw.Last().result, 402);
    EXPECT_EQ(listener.Joined(), "");
    EXPECT_EQ(DialogCount(&pair.b().stack), 0u);
}

void Ignore(KemTransaction*, const KemResponse*, void*) {}

// An atomic document that stops at its first failing command: the publishes after it were
// never processed, and their server publications do not stay in the table.
TEST(KemScipPublicationTest, UnprocessedCommandsOfAnAtomicDocumentLeaveNothing)
{
    Pair pair;
    PublicationListener listener;
    KemScipSignalingStackSetPublicationListener(&pair.b().stack, &listener.base);
    KemAllocator* a = KemAllocatorGetDefault();
    Presence presence;
    KemScipPublish empty;
    KemScipPublishConstruct(&empty, a);
    KemScipPublish full;
    KemScipPublishConstruct(&full, a);
    KemPresencePackagePresence doc;
    ASSERT_NE(KemPresenceToDocument(&presence.p, &doc, a), nullptr);
    KemScipPublishSetPresence(&full, &doc);
    KemPresencePackagePresenceDestruct(&doc);
    KemScipCommand commands[2];
    KemScipCommandBody body;
    KemProtocolDialogId id;
    KemProtocolDialogIdConstruct(&id, 700, a);
    KemScipCommandBodyConstructPublish(&body, &empty, a);
    KemScipCommandConstruct(&commands[0], &id, &body, a);
    KemScipCommandBodyDestruct(&body);
    KemProtocolDialogIdSetLocal(&id, 701);
    KemScipCommandBodyConstructPublish(&body, &full, a);
    KemScipCommandConstruct(&commands[1], &id, &body, a);
    KemScipCommandBodyDestruct(&body);
    KemRemoteEntity* remote = pair.RemoteOf(&pair.a());
    KemTransaction* t = KemScipSignalingStackSendCommandsAtomic_(&pair.a().stack, "scip:a@tunnel.test",
                                                                 remote, commands, 2, 2, &Ignore, nullptr);
    EXPECT_NE(t, nullptr);
    KemRemoteEntityRemoveReference(remote);
    pair.Settle();
    EXPECT_EQ(listener.Joined(), "");
    EXPECT_EQ(DialogCount(&pair.b().stack), 0u);
    for (KemScipCommand& c : commands)
        KemScipCommandDestruct(&c);
    KemProtocolDialogIdDestruct(&id);
    KemScipPublishDestruct(&full);
    KemScipPublishDestruct(&empty);
}
} // namespace
