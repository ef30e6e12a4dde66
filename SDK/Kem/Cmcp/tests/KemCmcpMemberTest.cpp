// The conference-server side answering a real membership over one SCIP session between two
// stacks, in virtual time: the join decision (now, later, refused), the full state sent to
// each new subscriber, roster and selection notifies with repeated ones held back, show and
// selection commands reaching the application, and every way the member ends.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Cmcp/KemCmcpMember.h"
#include "Cmcp/KemCmcpResult.h"
#include "KemCmcpTestSupport.h"

namespace
{
using cmcp_test::CmcpPair;
using cmcp_test::NoPackages;
using cmcp_test::Recorder;
using cmcp_test::ServerApplication;

// The joins, the lookups on the server stack and the expected Join lines share this address. The
// mesh test gives its second membership another one, so that a lookup by client and conference can
// tell the two members apart.
const char kConference[] = "scip:conf@server.test";

// The application of the server: a decision per join, a roster, and a log of callbacks.
struct Application : ServerApplication
{
    // Returned to the member as the join decision: 0 refuses, and the client then sees
    // JoinResult(3). It has to be set before Join runs, because the callback reads it while the
    // join is being delivered.
    int answer = 1;
    // When false, a join that is not refused stays open: the member remains in WAITACCEPT until
    // the test calls Accept or Reject itself.
    bool acceptInside = true;
    std::vector<std::pair<std::string, std::string>> roster;
    std::vector<std::string> selected;
    std::vector<std::string> lines;
    // Runs once, while the member takes a new subscriber's selection (another thread's change).
    std::function<void(KemCmcpServerMemberHandle*)> whileTakingSelection;

    Application() : ServerApplication(&kOps) {}
    static Application* Self(KemCmcpServerMemberListener* l)
    {
        return ServerApplication::Self<Application>(l);
    }
    // Hold comes first on every path, even for a join that is about to be refused, so the test can
    // reach the member as app_.member after the callback. For the same reason a test that joins
    // twice calls Release in between.
    static int OnJoinRequest(KemCmcpServerMemberListener* l, KemCmcpServerMemberHandle* m, KemScipSessionHandle* s,
                             const char* conference, const char* meshId)
    {
        Application* self = Self(l);
        self->Hold(m);
        self->lines.push_back(std::string("Join(") + conference + "," + (meshId ? meshId : "null") + "," +
                              (s ? "session" : "none") + ")");
        // A refusal is expressed by the return value alone, so Accept is left out when answer is
        // 0. Otherwise the member is accepted before its own join callback has returned, and that
        // call has to succeed.
        if (self->answer && self->acceptInside)
        {
            EXPECT_TRUE(KemCmcpServerMemberAccept(m));
        }
        return self->answer;
    }
    static void OnTerminated(KemCmcpServerMemberListener* l, KemCmcpServerMemberHandle*, uint32_t reason)
    {
        Self(l)->lines.push_back("Terminated(" + std::to_string(reason) + ")");
    }
    static bool OnShow(KemCmcpServerMemberListener* l, KemCmcpServerMemberHandle*, uint32_t id,
                       const KemShowParameters* p)
    {
        Self(l)->lines.push_back("Show(" + std::to_string(id) + "," + std::to_string(p->windowWidth) + ")");
        return true;
    }
    // Writes one entry with a trailing space per generation. Ids 1 and 3 with active flags 1 and 0
    // give SelectVideo(1on 3off ), and the space before the bracket is part of the text the test
    // expects.
    static bool OnSelectVideo(KemCmcpServerMemberListener* l, KemCmcpServerMemberHandle*,
                              const KemCmcpGenerationSelection* g, uint32_t count)
    {
        std::string line = "SelectVideo(";
        for (uint32_t i = 0; i < count; ++i)
            line += std::to_string(g[i].id) + (g[i].on ? "on" : "off") + " ";
        Self(l)->lines.push_back(line + ")");
        return true;
    }
    static void OnSelectAudio(KemCmcpServerMemberListener* l, KemCmcpServerMemberHandle*, uint32_t count)
    {
        Self(l)->lines.push_back("SelectAudio(" + std::to_string(count) + ")");
    }
    // The client's HideSource call still returns true, because it reports the sending and not this
    // answer. The commands that follow the refused hide keep arriving as well.
    static bool OnHide(KemCmcpServerMemberListener* l, KemCmcpServerMemberHandle*, uint32_t id)
    {
        Self(l)->lines.push_back("Hide(" + std::to_string(id) + ")");
        return false; // refused: the member answers 500
    }
    static void OnPolicy(KemCmcpServerMemberListener* l, KemCmcpServerMemberHandle*, uint32_t policy)
    {
        Self(l)->lines.push_back("Policy(" + std::to_string(policy) + ")");
    }
    // Asked for the full state when a subscriber is new, so roster must be filled before Join. An
    // empty roster leaves out untouched, and the client then logs no FullRoster line.
    static bool GetRoster(KemCmcpServerMemberListener* l, KemCmcpServerMemberHandle*, KemVector_KemCmcpParticipant* out)
    {
        for (const auto& p : Self(l)->roster)
        {
            KemCmcpParticipant x;
            KemCmcpParticipantConstructCStr(&x, p.first.c_str(), p.second.c_str(), KemAllocatorGetDefault());
            KemVector_KemCmcpParticipantPushBack(out, &x);
            KemCmcpParticipantDestruct(&x);
        }
        return true;
    }
    // Fills out before it runs the hook, so the member already has the older list in hand when the
    // change comes. Running the hook first would leave nothing outdated to hold back.
    static bool GetSelected(KemCmcpServerMemberListener* l, KemCmcpServerMemberHandle* m, KemVector_KemUri* out)
    {
        for (const std::string& u : Self(l)->selected)
        {
            KemUri uri;
            KemUriConstructCStr(&uri, u.c_str(), KemAllocatorGetDefault());
            KemVector_KemUriPushBack(out, &uri);
            KemUriDestruct(&uri);
        }
        // The hook is moved out and the field cleared before the call. A moved-from std::function
        // has an unspecified value, so the explicit nullptr is what makes it run once, even if the
        // hook leads back into GetSelected.
        if (auto f = std::move(Self(l)->whileTakingSelection))
        {
            Self(l)->whileTakingSelection = nullptr;
            f(m);
        }
        return true;
    }
    // Source and destination are left out of the line. Protocol and content are appended as C
    // strings and therefore must not be null.
    static void OnGeneric(KemCmcpServerMemberListener* l, KemCmcpServerMemberHandle*, const char*, const char*,
                          const char* protocol, const char* content)
    {
        Self(l)->lines.push_back(std::string("Generic(") + protocol + "," + content + ")");
    }
    // The table is filled by position, so a new callback must go into its own slot. The nullptr
    // entries are callbacks this application does not offer, and removing one would shift the
    // functions behind it.
    static constexpr KemCmcpServerMemberListenerOps kOps = {
        &OnJoinRequest, &OnTerminated, &OnShow, &OnSelectVideo, &OnSelectAudio, nullptr, &OnHide,
        &OnPolicy,      nullptr,       &GetRoster, &GetSelected, nullptr, &OnGeneric};
};

// Returns a heap vector that the caller must pass to Free. An empty list gives an empty vector and
// not null, a difference the roster tests rely on.
KemVector_KemCmcpParticipant* People(const std::vector<std::pair<std::string, std::string>>& people)
{
    KemVector_KemCmcpParticipant* v = new KemVector_KemCmcpParticipant;
    KemVector_KemCmcpParticipantConstructDefault(v, KemAllocatorGetDefault());
    for (const auto& p : people)
    {
        KemCmcpParticipant x;
        KemCmcpParticipantConstructCStr(&x, p.first.c_str(), p.second.c_str(), KemAllocatorGetDefault());
        KemVector_KemCmcpParticipantPushBack(v, &x);
        KemCmcpParticipantDestruct(&x);
    }
    return v;
}
// Two steps are needed: Destruct gives up what the vector holds, and delete frees the vector
// object that People allocated.
void Free(KemVector_KemCmcpParticipant* v)
{
    KemVector_KemCmcpParticipantDestruct(v);
    delete v;
}

// Stack a is the client and stack b the server. A join created on a reaches app_ through b's
// member listener, and what the server sends back ends as text lines in client_. Tests act on one
// side, call Run, and compare the log of the other.
class CmcpMemberTest : public ::testing::Test
{
protected:
    // Both listeners must be in place on b before the first command is delivered, since a join is
    // decided by the listener the stack has at that moment.
    void SetUp() override
    {
        KemCmcpSignalingStackSetMemberListener(pair_.b(), &app_.base);
        KemCmcpSignalingStackSetSubscriberListener(pair_.b(), &packages_.base);
    }
    // The client side closes first, then Settle runs while both listeners still exist, and the
    // member held by app_ is let go last. A test that has released its membership itself must set
    // membership_ to null, or it would be released twice here.
    void TearDown() override
    {
        if (membership_)
        {
            KemCmcpMembershipClose(membership_);
            KemCmcpMembershipRelease(membership_);
        }
        pair_.Settle();
        app_.Release();
    }
    // The ASSERT macros return from this helper and not from the calling test, so a test that
    // needs the member checks app_.member again afterwards.
    void Join()
    {
        membership_ = KemCmcpSignalingStackCreateMembership(pair_.a(), kConference, pair_.sessionA(), &client_.base,
                                                            nullptr);
        ASSERT_NE(membership_, nullptr);
        ASSERT_TRUE(KemCmcpMembershipJoin(membership_));
        Run();
    }
    // Commands and answers move only when virtual time advances, so nothing a test sends can be
    // expected on the other side before this call. One virtual second covers the exchanges tested
    // here.
    void Run() { pair_.Advance(KEM_TIME_NS_PER_S); }

    // Declared before pair_ and so destroyed after it: the stacks in pair_ hold pointers to app_
    // and packages_ and must not outlive them.
    Application app_;
    NoPackages packages_;
    CmcpPair pair_;
    Recorder client_;
    KemCmcpMembershipHandle* membership_ = nullptr;
};

TEST_F(CmcpMemberTest, JoinRosterSelectionCommandsAndLeave)
{
    // Roster and selection are read while the subscriptions arrive inside Join, so they are set
    // first. Two people and one selected address become FullRoster(Ann Bob) and Selected(1).
    app_.roster = {{"scip:ann@x", "Ann"}, {"scip:bob@x", "Bob"}};
    app_.selected = {"scip:bob@x"};
    Join();
    ASSERT_NE(app_.member, nullptr);
    EXPECT_EQ(KemCmcpServerMemberGetState(app_.member), KEM_CMCPSERVERMEMBERSTATE_JOINED);
    // Accept, then each new subscriber gets the current state at once.
    EXPECT_EQ(client_.lines, (std::vector<std::string>{"JoinResult(0)", "FullRoster(Ann Bob)", "Selected(1)"}));

    // Used as the joined list of a change, this gives RosterChange(Cid||0): Cid joined, nobody
    // updated, none left.
    KemVector_KemCmcpParticipant* cid = People({{"scip:cid@x", "Cid"}});
    EXPECT_TRUE(KemCmcpServerMemberNotifyRosterChange(app_.member, cid, nullptr, nullptr));
    EXPECT_FALSE(KemCmcpServerMemberNotifyRosterChange(app_.member, cid, nullptr, nullptr)); // identical: held back
    EXPECT_FALSE(KemCmcpServerMemberNotifyRosterChange(app_.member, nullptr, nullptr, nullptr)); // nothing to say
    // An empty full roster is not sent, unlike an empty selection, which goes out as Selected(0).
    // The next call sends the same vector as the change did and still succeeds, so a full roster
    // does not count as a repeat of a change.
    KemVector_KemCmcpParticipant* empty = People({});
    EXPECT_FALSE(KemCmcpServerMemberNotifyRoster(app_.member, empty));
    EXPECT_TRUE(KemCmcpServerMemberNotifyRoster(app_.member, cid));
    EXPECT_FALSE(KemCmcpServerMemberNotifyConferenceFoci(app_.member, nullptr, nullptr, nullptr)); // no mesh subscriber
    EXPECT_TRUE(KemCmcpServerMemberSendGenericData(app_.member, nullptr, nullptr, "chat", "hello"));
    // Freed before Run delivers anything, which holds the notify calls to taking what they need
    // from the vectors before they return.
    Free(cid);
    Free(empty);
    Run();
    EXPECT_EQ(client_.lines, (std::vector<std::string>{"JoinResult(0)", "FullRoster(Ann Bob)", "Selected(1)",
                                                       "RosterChange(Cid||0)", "FullRoster(Cid)",
                                                       "Generic(null,null,chat,hello)"}));

    KemShowParameters p{};
    p.presence = KemShowParametersWindowSize;
    p.windowWidth = 320;
    p.windowHeight = 180;
    EXPECT_TRUE(KemCmcpMembershipShowSource(membership_, 4, &p));
    EXPECT_TRUE(KemCmcpMembershipHideSource(membership_, 5));
    EXPECT_TRUE(KemCmcpMembershipSelectAudio(membership_, 2));
    // ids and active run in parallel, and the count of 2 passed below must match the length of
    // both.
    const uint32_t ids[] = {1, 3};
    const uint8_t active[] = {1, 0};
    EXPECT_TRUE(KemCmcpMembershipSelectVideo(membership_, ids, active, true, nullptr, 2, false));
    EXPECT_TRUE(KemCmcpMembershipSetSelfViewPolicy(membership_, 2));
    EXPECT_TRUE(KemCmcpMembershipSendGenericData(membership_, nullptr, nullptr, "chat", "hi"));
    // Delivers the commands before the leave is sent, so that Terminated(3) is the last line in
    // the application's log.
    Run();
    ASSERT_TRUE(KemCmcpMembershipLeave(membership_));
    Run();
    EXPECT_EQ(app_.lines,
              (std::vector<std::string>{std::string("Join(") + kConference + ",null,session)", "Show(4,320)",
                                        "Hide(5)", "SelectAudio(2)", "SelectVideo(1on 3off )", "Policy(2)",
                                        "Generic(chat,hi)", "Terminated(3)"}));
    EXPECT_EQ(client_.lines.back(), "Left(1)");
    // The handle kept by app_ still answers after the end, although the stack no longer lists the
    // member and its dialogs are gone.
    EXPECT_EQ(KemCmcpServerMemberGetState(app_.member), KEM_CMCPSERVERMEMBERSTATE_TERMINATED);
    EXPECT_EQ(KemCmcpSignalingStackGetDialogCount(pair_.b()), 0u);
    EXPECT_EQ(KemCmcpSignalingStackFindParticipant(pair_.b(), "scip:a@tunnel.test", kConference), nullptr);
    EXPECT_FALSE(KemCmcpServerMemberNotifyRoster(app_.member, nullptr));
}

// The selection changes while the member takes a new subscriber's first list: the change's
// notify goes out first, and the older first list is not sent after it.
TEST_F(CmcpMemberTest, NewSubscribersFirstSelectionNeverFollowsANewerOne)
{
    app_.selected = {"scip:bob@x"};
    app_.whileTakingSelection = [](KemCmcpServerMemberHandle* m)
    {
        KemVector_KemUri uris;
        KemVector_KemUriConstructDefault(&uris, KemAllocatorGetDefault());
        for (const char* u : {"scip:ann@x", "scip:cid@x"})
        {
            KemUri uri;
            KemUriConstructCStr(&uri, u, KemAllocatorGetDefault());
            KemVector_KemUriPushBack(&uris, &uri);
            KemUriDestruct(&uri);
        }
        // This succeeds although the subscriber has not had its first list yet, so the member
        // already counts it as a receiver while GetSelected runs.
        EXPECT_TRUE(KemCmcpServerMemberNotifySelectedParticipants(m, &uris));
        KemVector_KemUriDestruct(&uris);
    };
    Join();
    ASSERT_NE(app_.member, nullptr);
    // The first list had one address and the change has two. Selected(1) is missing because the
    // older list was dropped, and there is no FullRoster line because the roster is empty.
    EXPECT_EQ(client_.lines, (std::vector<std::string>{"JoinResult(0)", "Selected(2)"}));
    // Later changes still go out, each after the one before.
    KemVector_KemUri none;
    KemVector_KemUriConstructDefault(&none, KemAllocatorGetDefault());
    EXPECT_TRUE(KemCmcpServerMemberNotifySelectedParticipants(app_.member, &none));
    KemVector_KemUriDestruct(&none);
    Run();
    EXPECT_EQ(client_.lines, (std::vector<std::string>{"JoinResult(0)", "Selected(2)", "Selected(0)"}));
}

// Without an accept in the callback the client's join is answered but undecided: its state is
// JoinAnswered and no JoinResult has been reported. The later Accept has the same effect as one
// made inside the callback.
TEST_F(CmcpMemberTest, DecisionLaterRefusedAndEnded)
{
    app_.acceptInside = false;
    Join();
    ASSERT_NE(app_.member, nullptr);
    EXPECT_EQ(KemCmcpServerMemberGetState(app_.member), KEM_CMCPSERVERMEMBERSTATE_WAITACCEPT);
    EXPECT_EQ(KemCmcpMembershipGetState(membership_), KemCmcpMembershipJoinAnswered);
    EXPECT_TRUE(client_.lines.empty());
    EXPECT_NE(KemCmcpSignalingStackFindParticipant(pair_.b(), "scip:a@tunnel.test", kConference), nullptr);
    KemCmcpServerMemberRelease(app_.member); // the reference Find gave
    EXPECT_TRUE(KemCmcpServerMemberAccept(app_.member));
    EXPECT_FALSE(KemCmcpServerMemberAccept(app_.member)); // joined already
    Run();
    // An empty selection is a document too.
    EXPECT_EQ(client_.lines, (std::vector<std::string>{"JoinResult(0)", "Selected(0)"}));

    // The server ends the membership.
    EXPECT_TRUE(KemCmcpServerMemberLeave(app_.member));
    // A member can be told to leave once; the second call finds the leave already under way and
    // changes nothing.
    EXPECT_FALSE(KemCmcpServerMemberLeave(app_.member));
    Run();
    EXPECT_EQ(client_.lines.back(), "Removed(2)");
    // Still returns true after the leave has run its course. The reason in the log is 5 when the
    // server ends the membership, against 3 when the client leaves.
    EXPECT_TRUE(KemCmcpServerMemberTerminateOp(app_.member));
    EXPECT_EQ(app_.lines.back(), "Terminated(5)");
    EXPECT_FALSE(KemCmcpServerMemberSendGenericData(app_.member, nullptr, nullptr, "chat", "late"));
}

// Both ways of saying no, the return value 0 and a later Reject, reach the client as
// JoinResult(3), so the client cannot tell them apart.
TEST_F(CmcpMemberTest, RefusedJoinAndRejectAfterWaiting)
{
    app_.answer = 0;
    Join();
    EXPECT_EQ(client_.lines, std::vector<std::string>{"JoinResult(3)"});
    EXPECT_EQ(KemCmcpSignalingStackGetDialogCount(pair_.b()), 0u);
    // Join overwrites membership_, so the refused membership is released here. The application's
    // hold on the refused member goes too, before a second member takes its place.
    KemCmcpMembershipRelease(membership_);
    membership_ = nullptr;
    app_.Release();

    client_.lines.clear();
    app_.answer = 1;
    app_.acceptInside = false;
    Join();
    ASSERT_NE(app_.member, nullptr);
    EXPECT_TRUE(KemCmcpServerMemberReject(app_.member));
    Run();
    EXPECT_EQ(client_.lines, std::vector<std::string>{"JoinResult(3)"});
    EXPECT_EQ(app_.lines.back(), std::string("Join(") + kConference + ",null,session)"); // no Terminated
}

TEST_F(CmcpMemberTest, AcceptToAGoneMembershipEndsTheMemberAsLeft)
{
    app_.acceptInside = false;
    Join();
    ASSERT_NE(app_.member, nullptr);
    KemCmcpMembershipClose(membership_); // the client's dialog is gone: the accept gets 404
    // Returns true because it reports the sending. The failure arrives during Run, and the member
    // then ends with reason 3, the same as for a client that left.
    EXPECT_TRUE(KemCmcpServerMemberAccept(app_.member));
    Run();
    EXPECT_EQ(app_.lines.back(), "Terminated(3)");
    EXPECT_TRUE(client_.lines.empty());
    EXPECT_EQ(KemCmcpSignalingStackGetDialogCount(pair_.b()), 0u);
}

TEST_F(CmcpMemberTest, MeshNotifiesAndTwoMembershipsOverOneSession)
{
    membership_ = KemCmcpSignalingStackCreateMembership(pair_.a(), kConference, pair_.sessionA(), &client_.base,
                                                        "mesh-7");
    ASSERT_NE(membership_, nullptr);
    // The second membership reports to this local recorder, so it has to be released before the
    // test's scope ends.
    Recorder second;
    KemCmcpMembershipHandle* other = KemCmcpSignalingStackCreateMembership(pair_.a(), "scip:conf2@server.test",
                                                                           pair_.sessionA(), &second.base, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(KemCmcpMembershipJoin(membership_));
    ASSERT_TRUE(KemCmcpMembershipJoin(other));
    Run();
    EXPECT_EQ(client_.lines.front(), "JoinResult(0)");
    EXPECT_EQ(second.lines.front(), "JoinResult(0)");
    // OnJoinRequest held both members in turn, so app_.member does not say which is which, and the
    // lookup by conference does. The reference it returns is given back at the end of the test.
    KemCmcpServerMemberHandle* first = KemCmcpSignalingStackFindParticipant(pair_.b(), "scip:a@tunnel.test", kConference);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(KemCmcpServerMemberGetMeshId(first), "mesh-7");
    KemVector_KemMesh added;
    KemVector_KemMeshConstructDefault(&added, KemAllocatorGetDefault());
    KemMesh mesh;
    KemMeshConstruct(&mesh, "m1", KemAllocatorGetDefault());
    KemVector_KemMeshPushBack(&added, &mesh);
    KemMeshDestruct(&mesh);
    // Succeeds here because this membership has a mesh id and so a mesh subscriber. In the test
    // without a mesh id the same call returns false.
    EXPECT_TRUE(KemCmcpServerMemberNotifyConferenceFoci(first, &added, nullptr, nullptr));
    EXPECT_FALSE(KemCmcpServerMemberNotifyConferenceFoci(first, &added, nullptr, nullptr)); // identical
    KemVector_KemMeshDestruct(&added);
    Run();
    EXPECT_EQ(client_.lines.back(), "MeshChange");
    // Leaving one leaves the other joined.
    ASSERT_TRUE(KemCmcpMembershipLeave(other));
    Run();
    EXPECT_EQ(second.lines.back(), "Left(1)");
    EXPECT_EQ(KemCmcpMembershipGetState(membership_), KemCmcpMembershipJoined);
    // The two members share one client and one session, so this checks that ending one dialog does
    // not take the session's other member with it.
    EXPECT_EQ(KemCmcpServerMemberGetState(first), KEM_CMCPSERVERMEMBERSTATE_JOINED);
    KemCmcpServerMemberRelease(first);
    KemCmcpMembershipRelease(other);
}

// A subscription owner that records what its subscriptions report.
struct Owner
{
    // Must stay the first member, because Failed casts the base pointer straight back to Owner.
    KemCmcpSubscriptionOwner base;
    std::vector<uint32_t> failures;
    Owner() { base.ops = &kOps; }
    static uint32_t Notify(KemCmcpSubscriptionOwner*, KemCmcpSubscriptionHandle*, const char*, const char*, uint32_t)
    {
        return 0;
    }
    static void Unsubscribed(KemCmcpSubscriptionOwner*, KemCmcpSubscriptionHandle*, bool) {}
    static void Failed(KemCmcpSubscriptionOwner* o, KemCmcpSubscriptionHandle*, uint32_t code)
    {
        reinterpret_cast<Owner*>(o)->failures.push_back(code);
    }
    static constexpr KemCmcpSubscriptionOwnerOps kOps = {&Notify, &Unsubscribed, &Failed};
};

// Joins first, so that the server has a participant to check the subscription's resource against
// and the failures do not come from a missing member.
TEST_F(CmcpMemberTest, SubscriptionsTheServerCannotTake)
{
    Join();
    Owner owner;
    KemRemoteEntity* remote = KemCmcpSignalingStackCreateTaggedRemote(pair_.a(), pair_.sessionA());
    ASSERT_NE(remote, nullptr);
    KemVector_KemString resources;
    KemVector_KemStringConstructDefault(&resources, KemAllocatorGetDefault());
    KemString r;
    KemStringConstructCStr(&r, "scip:other@server.test", KemAllocatorGetDefault());
    KemVector_KemStringPushBack(&resources, &r);
    // Not a conference of this participant: 472; a package nobody serves: 470 from the
    // application listener's absent slot (500), then none at all: 501.
    KemCmcpSubscriptionHandle* wrong =
        KemCmcpSignalingStackCreateSubscription(pair_.a(), remote, "participant", &resources, &owner.base);
    ASSERT_TRUE(KemCmcpSubscriptionSubscribe(wrong));
    // Lets the first failure arrive while the subscriber listener is still set. Removing the
    // listener earlier would change what is tested and blur the order of the two codes.
    Run();
    KemCmcpSignalingStackSetSubscriberListener(pair_.b(), nullptr);
    // The second request names the joined conference, so this time the package is at fault and not
    // the resource. The list is cleared and filled again, because assigning r alone would not
    // replace its entry.
    KemStringAssignCStr(&r, kConference);
    KemVector_KemStringClear(&resources);
    KemVector_KemStringPushBack(&resources, &r);
    KemCmcpSubscriptionHandle* presence =
        KemCmcpSignalingStackCreateSubscription(pair_.a(), remote, "presence", &resources, &owner.base);
    ASSERT_TRUE(KemCmcpSubscriptionSubscribe(presence));
    Run();
    // The owner receives codes of its own and not the results on the wire: 472 arrives as 5 and
    // 501 as 8.
    EXPECT_EQ(owner.failures, (std::vector<uint32_t>{5, 8}));
    EXPECT_EQ(KemCmcpSignalingStackGetDialogCount(pair_.b()), 3u); // the member and its two subscribers
    KemCmcpSubscriptionRelease(wrong);
    KemCmcpSubscriptionRelease(presence);
    KemStringDestruct(&r);
    KemVector_KemStringDestruct(&resources);
    KemRemoteEntityRemoveReference(remote);
}
} // namespace
