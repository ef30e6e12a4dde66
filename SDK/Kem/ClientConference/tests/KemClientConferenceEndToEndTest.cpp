// The client conference over a real CMCP client membership on a SCIP session on loopback,
// against the conference test peer in its own process: join, the full roster, roster
// changes, the router's selection, leave, termination and Stop reach the owner in order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../Signaling/tests/KemScipSessionTestSupport.h"
#include "ClientConference/KemClientConference.h"
#include "KemClientConferenceTestSupport.h"
#include "MediaDescription/KemMediaCapabilities.h"
#include "Os/testing/KemTestWait.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/confpeer/KemCmcpNode.h"
#include "tests/peers/KemTestPath.h"

#if defined(KEM_CONFERENCE_PEER)

namespace
{
using namespace client_conference_test;
using scip_session_test::RecordingListener;

const char kConference[] = "scip:conf@127.0.0.1";
const std::string kAnn = "scip:ann@x.test=Ann;video/1/cam/e/s11/res=hd/fmt=h264;audio/2/mic";
const std::string kBob = "scip:bob@x.test=Bob";
const std::string kCid = "scip:cid@x.test=Cid;application/7/board;text/8/chat/e";
const std::string kAnn2 = "scip:ann@x.test=Ann;video/1/cam2";

// Stands between the membership and the conference's listener, passing everything on, and
// counts the selected-participant lists that reached the conference.
struct SelectionTap
{
    KemCmcpMembershipListener base;
    KemCmcpMembershipListener* inner = nullptr;
    std::atomic<uint32_t> selections{0};

    static KemCmcpMembershipListener* In(KemCmcpMembershipListener* l)
    {
        return reinterpret_cast<SelectionTap*>(l)->inner;
    }
    SelectionTap()
    {
        static const KemCmcpMembershipListenerOps ops = {
            [](KemCmcpMembershipListener* l, KemCmcpMembershipHandle* m, uint32_t code)
            { In(l)->ops->JoinResult(In(l), m, code); },
            [](KemCmcpMembershipListener* l, KemCmcpMembershipHandle* m, bool ok) { In(l)->ops->Left(In(l), m, ok); },
            [](KemCmcpMembershipListener* l, KemCmcpMembershipHandle* m, uint32_t reason)
            { In(l)->ops->Removed(In(l), m, reason); },
            [](KemCmcpMembershipListener* l, KemCmcpMembershipHandle* m, const KemVector_KemCmcpParticipant* joined)
            { In(l)->ops->FullRoster(In(l), m, joined); },
            [](KemCmcpMembershipListener* l, KemCmcpMembershipHandle* m, const KemVector_KemCmcpParticipant* joined,
               const KemVector_KemCmcpParticipant* updated, const KemVector_KemUri* left)
            { In(l)->ops->RosterChange(In(l), m, joined, updated, left); },
            [](KemCmcpMembershipListener* l, KemCmcpMembershipHandle* m, const KemUri* uris, uint32_t count)
            {
                In(l)->ops->SelectedParticipants(In(l), m, uris, count);
                ++reinterpret_cast<SelectionTap*>(l)->selections;
            },
            [](KemCmcpMembershipListener* l, KemCmcpMembershipHandle* m, const KemVector_KemMesh* added)
            { In(l)->ops->FullMesh(In(l), m, added); },
            [](KemCmcpMembershipListener* l, KemCmcpMembershipHandle* m, const KemVector_KemMesh* added,
               const KemVector_KemMesh* updated, const KemVector_KemString* removedIds)
            { In(l)->ops->MeshChange(In(l), m, added, updated, removedIds); },
            [](KemCmcpMembershipListener* l, KemCmcpMembershipHandle* m, const char* source, const char* destination,
               const char* protocol, const char* content)
            { In(l)->ops->GenericData(In(l), m, source, destination, protocol, content); },
        };
        base.ops = &ops;
    }
};

class ClientConferenceEndToEnd : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(KemOsInitialize());
        ASSERT_TRUE(KemClientConferenceInitialize());
        ASSERT_TRUE(peer_.Start(KEM_CONFERENCE_PEER, {"--transport", "UDP"}));
        ASSERT_TRUE(node_.Start("UDP", "alice"));
        const std::string uri = "scip:conference@127.0.0.1:" + std::to_string(peer_.port()) + ";transport=UDP";
        KemScipSessionHandle* s = KemScipSessionCreate(node_.host(), uri.c_str(), nullptr, &sessionListener_.base);
        ASSERT_NE(s, nullptr);
        KemMediaCapabilities caps;
        KemMediaCapabilitiesConstruct(&caps, KemAllocatorGetDefault());
        KemScipSessionSetLocalCapabilities(s, &caps);
        KemMediaCapabilitiesDestruct(&caps);
        const bool initiated = KemScipSessionInitiate_(s, nullptr);
        if (!initiated || !sessionListener_.WaitFor("Accepted", 1, 20))
        {
            KemScipSessionStop(s);
            KemScipSessionRelease(s);
            FAIL() << "no session";
        }
        session_ = s;
        // The owner's membership is a real CMCP client membership over the session.
        owner_.create = [this](KemClientConference*, const char* conferenceUri, KemCmcpMembershipListener* l) {
            (void)conferenceUri;
            tap_.inner = l;
            return KemCmcpSignalingStackCreateMembership(node_.cmcp(), kConference, session_, &tap_.base, nullptr);
        };
        ASSERT_TRUE(KemClientConferenceConstruct(&conf_, kConference, &owner_, &owner_.base, nullptr));
        constructed_ = true;
        KemClientConferenceCallbacks cb = RecordingOwner::Callbacks();
        KemClientConferenceSetCallbacks(&conf_, &cb);
        KemClientConferenceSetSelfViewLoopbackPolicy(&conf_, 0);
        KemClientConferenceSetSelectedParticipantListSize(&conf_, 2);
    }

    void TearDown() override
    {
        if (constructed_)
            KemClientConferenceDestruct(&conf_);
        if (session_)
        {
            KemScipSessionStop(session_);
            KemScipSessionRelease(session_);
        }
        node_.Stop();
        peer_.Command("quit");
        peer_.Stop();
        KemOsUninitialize();
    }

    // Sends a command line to the peer and waits for its answer; true for "ok".
    bool Do(const std::string& line)
    {
        const size_t ok = peer_.CountLines("ok " + line), failed = peer_.CountLines("fail " + line);
        EXPECT_TRUE(peer_.Command(line));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (peer_.CountLines("ok " + line) == ok && peer_.CountLines("fail " + line) == failed)
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return peer_.CountLines("ok " + line) > ok;
    }

    // Joined with Ann and Bob in the roster, and the router selecting Bob then Ann.
    void JoinAndSelect()
    {
        ASSERT_TRUE(Do("change +" + kAnn + " +" + kBob));
        ASSERT_TRUE(KemClientConferenceStart(&conf_));
        ASSERT_TRUE(owner_.WaitFor("added Bob"));
        // The router selects only after the selected-participant subscription's first notify
        // (the list as it stood, empty) reached the conference: the peer takes that list and
        // sends it outside any order with a selection sent meanwhile, so the empty list could
        // come after the new one and undo it.
        ASSERT_TRUE(KemTestWaitUntil([&] { return tap_.selections.load() >= 1; }));
        ASSERT_TRUE(Do("selected scip:bob@x.test scip:ann@x.test"));
        ASSERT_TRUE(owner_.WaitFor("sel Bob:24>0 Ann:24>1 /2"));
        EXPECT_EQ((std::vector<std::string>{"join 0", "added Ann", "source+ Ann/1", "source+ Ann/2", "added Bob",
                                            "sel Bob:24>0 Ann:24>1 /2"}),
                  owner_.Take());
    }

    KemPeerProcess peer_;
    KemCmcpNode node_;
    SelectionTap tap_; // outlives the membership
    RecordingListener sessionListener_;
    KemScipSessionHandle* session_ = nullptr;
    RecordingOwner owner_;
    KemClientConference conf_;
    bool constructed_ = false;
};

TEST_F(ClientConferenceEndToEnd, RosterSelectionChangesAndLeave)
{
    JoinAndSelect();
    // A departing selected participant is deselected (and the other renumbered) before the
    // participant changes; the known participant keeps its display name.
    ASSERT_TRUE(Do("change +" + kCid + " ~" + kAnn2 + " -scip:bob@x.test"));
    ASSERT_TRUE(owner_.WaitFor("removed Bob"));
    EXPECT_EQ((std::vector<std::string>{"sel Bob:0>24 Ann:1>0 /1", "added Cid", "source+ Cid/7", "source+ Cid/8",
                                        "source- Ann/2", "source~ Ann/1", "updated Ann", "removed Bob"}),
              owner_.Take());
    // A full roster: everyone staying is reported updated.
    ASSERT_TRUE(Do("roster"));
    ASSERT_TRUE(owner_.WaitFor("updated Cid"));
    EXPECT_EQ((std::vector<std::string>{"source~ Ann/1", "updated Ann", "source~ Cid/7", "source~ Cid/8",
                                        "updated Cid"}),
              owner_.Take());

    ASSERT_TRUE(KemClientConferenceLeave(&conf_));
    ASSERT_TRUE(owner_.WaitFor("leave 1"));
    EXPECT_EQ((std::vector<std::string>{"sel Ann:0>24 /0", "source- Ann/1", "removed Ann", "source- Cid/7",
                                        "source- Cid/8", "removed Cid", "leave 1"}),
              owner_.Take());
    EXPECT_EQ(KemClientConferenceEnded, KemClientConferenceGetState(&conf_));
    KemClientConferenceStop(&conf_);
    EXPECT_EQ((std::vector<std::string>{"released"}), owner_.Take());
}

TEST_F(ClientConferenceEndToEnd, TerminationThenNothingMore)
{
    JoinAndSelect();
    ASSERT_TRUE(Do("leave 1")); // the conference removes the member
    // As long as any other wait: the termination crosses loopback UDP, whose retransmissions
    // run in real time on a loaded machine.
    ASSERT_TRUE(owner_.WaitFor("terminated 2")) << testing::PrintToString(owner_.Lines());
    EXPECT_EQ((std::vector<std::string>{"sel Ann:1>24 Bob:0>24 /0", "source- Ann/1", "source- Ann/2", "removed Ann",
                                        "removed Bob", "terminated 2"}),
              owner_.Take());
    // Later roster news is ignored.
    Do("change +" + kCid);
    KemClientConferenceStop(&conf_);
    EXPECT_EQ((std::vector<std::string>{"released"}), owner_.Take());
}

TEST_F(ClientConferenceEndToEnd, StopWhileJoinedEndsTheMembership)
{
    JoinAndSelect();
    KemClientConferenceStop(&conf_);
    // The stop's own update is dispatched by the stopping thread; when a late notify of the
    // peer was being dispatched at that moment, the stop's update waits behind it and, the
    // stop having disabled the callbacks meanwhile, is destroyed undispatched: then the owner
    // hears only that the membership was released.
    const std::vector<std::string> seen = owner_.Take();
    if (seen != std::vector<std::string>{"released"})
    {
        EXPECT_EQ((std::vector<std::string>{"sel Ann:1>24 Bob:0>24 /0", "source- Ann/1", "source- Ann/2",
                                            "removed Ann", "removed Bob", "released"}),
                  seen);
    }
    // The conference side sees the member go; nothing reaches the owner any more.
    Do("change +" + kCid);
    Do("selected scip:cid@x.test");
    EXPECT_TRUE(owner_.Take().empty());
    EXPECT_FALSE(KemClientConferenceSetAudioSelection(&conf_, 3));
}
} // namespace

#endif
