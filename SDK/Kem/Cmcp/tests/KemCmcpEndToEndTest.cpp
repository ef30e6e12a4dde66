// CMCP between two processes: the member side (membership and its subscriptions) in this
// test, the conference side (server members and subscribers with a scripted application) in
// the conference test peer, over a SCIP session on loopback, directly or through the seeded
// lossy relay. What the member sees is compared with what the conference was told to send,
// and what the application hears with what the member asked, as exact texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../Signaling/tests/KemScipSessionTestSupport.h"
#include "Cmcp/KemCmcpDialog.h"
#include "Cmcp/KemCmcpMembership.h"
#include "Cmcp/KemCmcpResult.h"
#include "Cmcp/KemCmcpRoster.h"
#include "ProtocolStack/KemPacketEnvelope.h"
#include "ProtocolStack/KemRemoteEntity.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/confpeer/KemCmcpNode.h"
#include "tests/peers/confpeer/KemConferenceText.h"
#include "Os/testing/KemTestWait.h"
#include "tests/peers/KemTestPath.h"

#if defined(KEM_CONFERENCE_PEER) && defined(KEM_LOSSY_RELAY)

namespace
{
using namespace conference_text;
using scip_session_test::RecordingListener;

const char kConference[] = "scip:conf@127.0.0.1";

// Waits (real time, polling) until the peer printed text count times; the guard only
// matters when the test fails.
bool WaitForCount(KemPeerProcess& peer, const std::string& text, size_t count, int seconds = 30)
{
    return KemTestWaitUntil([&] { return peer.CountLines(text) >= count; }, std::chrono::seconds(seconds),
                            std::chrono::milliseconds(5));
}

// The entries of a "roster-state" line, sorted.
std::vector<std::string> SortedEntries(const std::string& state)
{
    std::vector<std::string> entries = Split(state, ' ');
    if (!entries.empty())
        entries.erase(entries.begin());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The member's listener: every event as one line, with the forms of KemConferenceText.h, and
// the roster as the member keeps it (KemCmcpRoster). Events come on the SCIP loop thread.
struct Member : scip_session_test::ListenerPart<KemCmcpMembershipListener>, scip_session_test::EventLines
{
    KemCmcpRoster roster; // under the lock of the lines
    bool rosterOk = true;

    Member()
    {
        base.ops = &kOps;
        KemCmcpRosterConstruct(&roster, KemAllocatorGetDefault());
    }
    ~Member() { KemCmcpRosterDestruct(&roster); }

    // The roster the member keeps, in the peer's "roster-state" form.
    std::string RosterText()
    {
        std::lock_guard<std::mutex> g(m);
        std::string out = "roster-state";
        for (uint32_t i = 0; i < KemCmcpRosterGetSize(&roster); ++i)
            out += " " + FormatParticipant(KemCmcpRosterAt(&roster, i));
        return out;
    }

    static Member* Self(KemCmcpMembershipListener* l) { return Of<Member>(l); }
    static void JoinResult(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*, uint32_t code)
    {
        Self(l)->Add("JoinResult(" + std::to_string(code) + ")");
    }
    static void Left(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*, bool ok)
    {
        Self(l)->Add(std::string("Left(") + (ok ? "1" : "0") + ")");
    }
    static void Removed(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*, uint32_t reason)
    {
        Self(l)->Add("Removed(" + std::to_string(reason) + ")");
    }
    static void FullRoster(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*,
                           const KemVector_KemCmcpParticipant* joined)
    {
        Member* self = Self(l);
        {
            std::lock_guard<std::mutex> g(self->m);
            self->rosterOk = KemCmcpRosterApplyFull(&self->roster, joined) && self->rosterOk;
        }
        self->Add("FullRoster(" + FormatParticipants(joined) + ")");
    }
    static void RosterChange(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*,
                             const KemVector_KemCmcpParticipant* joined,
                             const KemVector_KemCmcpParticipant* updated, const KemVector_KemUri* left)
    {
        Member* self = Self(l);
        {
            std::lock_guard<std::mutex> g(self->m);
            self->rosterOk = KemCmcpRosterApplyChange(&self->roster, joined, updated, left) && self->rosterOk;
        }
        std::string line = FormatParticipants(joined, "+");
        const std::string u = FormatParticipants(updated, "~");
        line += (line.empty() || u.empty() ? "" : " ") + u;
        for (const KemUri* uri = left->begin; uri != left->end; ++uri)
            line += (line.empty() ? "-" : " -") + UriText(uri);
        self->Add("RosterChange(" + line + ")");
    }
    static void Selected(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*, const KemUri* uris,
                         uint32_t count)
    {
        std::string line;
        for (uint32_t i = 0; i < count; ++i)
            line += (i ? " " : "") + UriText(&uris[i]);
        Self(l)->Add("Selected(" + line + ")");
    }
    static void FullMesh(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*,
                         const KemVector_KemMesh* added)
    {
        Self(l)->Add("FullMesh(" + FormatMeshes(added) + ")");
    }
    static void MeshChange(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*,
                           const KemVector_KemMesh* added, const KemVector_KemMesh* updated,
                           const KemVector_KemString* removed)
    {
        std::string line = FormatMeshes(added, "+");
        const std::string u = FormatMeshes(updated, "~");
        line += (line.empty() || u.empty() ? "" : " ") + u;
        for (const KemString* id = removed->begin; id != removed->end; ++id)
            line += (line.empty() ? "-" : " -") + Escape(Str(id));
        Self(l)->Add("MeshChange(" + line + ")");
    }
    static void Generic(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*, const char* source,
                        const char* destination, const char* protocol, const char* content)
    {
        Self(l)->Add(std::string("Generic(") + (source ? source : "null") + "," +
                     (destination ? destination : "null") + "," + protocol + "," + content + ")");
    }
    static constexpr KemCmcpMembershipListenerOps kOps = {&JoinResult, &Left,         &Removed,
                                                          &FullRoster, &RosterChange, &Selected,
                                                          &FullMesh,   &MeshChange,   &Generic};
};

// This side: a CMCP endpoint with one SCIP session to the conference peer (or to the relay in
// front of it), and the peer.
class CmcpEndToEnd : public testing::Test
{
  protected:
    void TearDown() override
    {
        for (KemCmcpMembershipHandle* m : memberships_)
        {
            KemCmcpMembershipClose(m);
            KemCmcpMembershipRelease(m);
        }
        // Closed memberships call no listener any more; the rosters go while the modules are up.
        members_.clear();
        if (session_)
        {
            KemScipSessionStop(session_);
            KemScipSessionRelease(session_);
        }
        node_.Stop();
        peer_.Command("quit");
        peer_.Stop();
        relay_.Stop();
    }

    // Starts the peer and this side (UDP); lossy puts the relay between them.
    void Start(std::vector<std::string> peerArgs = {}, int64_t cmcpTimeout = 0, bool lossy = false,
               const std::string& transport = "UDP")
    {
        peerArgs.insert(peerArgs.end(), {"--transport", transport});
        uint32_t retransmissions = 0;
        if (lossy)
        {
            // Enough resends that no SCIP request is lost for good: what is under test is that
            // CMCP above it neither loses nor repeats anything.
            retransmissions = 10;
            peerArgs.insert(peerArgs.end(),
                            {"--fast", "--retransmissions", "10", "--accept-delay-ms", "2000"});
        }
        ASSERT_TRUE(peer_.Start(KEM_CONFERENCE_PEER, peerArgs));
        uint16_t port = peer_.port();
        if (lossy)
        {
            ASSERT_TRUE(relay_.Start(KEM_LOSSY_RELAY, {"--target", std::to_string(port), "--seed", "11",
                                                       "--loss", "15", "--dup", "20", "--delay-ms", "40"}));
            port = relay_.port();
        }
        ASSERT_TRUE(node_.Start(transport.c_str(), "alice", lossy, 0, cmcpTimeout, retransmissions));
        // A session set up under loss may still fail (every send of one request lost): then
        // another one.
        for (int attempt = 0; attempt < 3 && !session_; ++attempt)
        {
            const std::string uri =
                "scip:conference@127.0.0.1:" + std::to_string(port) + ";transport=" + transport;
            RecordingListener* listener = new RecordingListener;
            sessionListeners_.emplace_back(listener);
            KemScipSessionHandle* s =
                KemScipSessionCreate(node_.host(), uri.c_str(), nullptr, &listener->base);
            ASSERT_NE(s, nullptr);
            KemMediaCapabilities caps;
            KemMediaCapabilitiesConstruct(&caps, KemAllocatorGetDefault());
            caps.bandwidth = 1000;
            KemScipSessionSetLocalCapabilities(s, &caps);
            KemMediaCapabilitiesDestruct(&caps);
            const bool initiated = KemScipSessionInitiate_(s, nullptr);
            if (initiated && listener->WaitFor("Accepted", 1, 20))
                session_ = s;
            else
            {
                KemScipSessionStop(s);
                KemScipSessionRelease(s);
            }
        }
        ASSERT_NE(session_, nullptr);
        // The resends reach the session's requests (the stack copies its parameters when the
        // listener is added: they are set before).
        const KemRemoteEntity* remote = KemScipSessionFromHandle(session_)->dialog.remote;
        if (lossy)
        {
            ASSERT_EQ(remote->params->maxRetransmissions, retransmissions);
        }
    }

    // Sends a command line to the peer and waits for its answer; true for "ok".
    bool Do(const std::string& line)
    {
        const size_t ok = peer_.CountLines("ok " + line), failed = peer_.CountLines("fail " + line);
        EXPECT_TRUE(peer_.Command(line));
        if (!KemTestWaitUntil(
                [&] { return peer_.CountLines("ok " + line) != ok || peer_.CountLines("fail " + line) != failed; },
                std::chrono::seconds(60), std::chrono::milliseconds(2)))
        {
            ADD_FAILURE() << "no answer to " << line;
            return false;
        }
        return peer_.CountLines("ok " + line) > ok;
    }

    // A member's listener that outlives every membership of the test.
    Member& NewMember()
    {
        members_.emplace_back(new Member);
        return *members_.back();
    }

    // A new membership (kept until the end of the test) whose Join was sent.
    KemCmcpMembershipHandle* Join(Member* member, const char* meshId = nullptr)
    {
        KemCmcpMembershipHandle* m =
            KemCmcpSignalingStackCreateMembership(node_.cmcp(), kConference, session_, &member->base, meshId);
        EXPECT_NE(m, nullptr);
        if (!m)
            return nullptr;
        memberships_.push_back(m);
        EXPECT_TRUE(KemCmcpMembershipJoin(m));
        return m;
    }

    // Waits until the membership reached state (the member's events are not enough where
    // the state changes without one).
    static bool WaitForState(KemCmcpMembershipHandle* m, uint32_t state, int seconds = 30)
    {
        return KemTestWaitUntil([&] { return KemCmcpMembershipGetState(m) == state; },
                                std::chrono::seconds(seconds));
    }

    // Waits until the participant and selected-participant subscriptions were answered: the
    // server's subscribers are attached and notifies of theirs are sent.
    static bool WaitForSubscribed(KemCmcpMembershipHandle* m, int seconds = 30)
    {
        KemCmcpMembership* membership = KemCmcpMembershipFromHandle(m);
        return KemTestWaitUntil(
            [&] {
                return KemCmcpSubscriptionGetState(membership->participantSubscription) ==
                           KemCmcpSubscriptionSubscribed &&
                       KemCmcpSubscriptionGetState(membership->selectedSubscription) == KemCmcpSubscriptionSubscribed;
            },
            std::chrono::seconds(seconds));
    }

    KemPeerProcess peer_;
    KemPeerProcess relay_;
    KemCmcpNode node_;
    std::vector<std::unique_ptr<RecordingListener>> sessionListeners_;
    KemScipSessionHandle* session_ = nullptr;
    std::vector<std::unique_ptr<Member>> members_;
    std::vector<KemCmcpMembershipHandle*> memberships_;
};

const std::string kAnn = "scip:ann@x.test=Ann%20Lee;video/1/cam/e/s11/res=hd/fmt=h264;audio/2/mic";
const std::string kBob = "scip:bob@x.test=Bob";
const std::string kCid = "scip:cid@x.test=Cid;application/7/board;text/8/chat/e";
const std::string kAnn2 = "scip:ann@x.test=Ann;video/1/cam2";
const std::string kMesh1 = "m1|g=gw.test|f=f1,Focus%20One,scip:f1@a.test,scip:f1@b.test|f=f2,,scip:f2@a.test";
const std::string kMesh2 = "m2";

TEST_F(CmcpEndToEnd, RosterSelectionAndMeshReachTheMemberExactly)
{
    Start();
    // The conference's state before anyone joins: the new member's subscriptions get it whole.
    ASSERT_TRUE(Do("change +" + kAnn + " +" + kBob));
    ASSERT_TRUE(Do("selected scip:bob@x.test scip:ann@x.test"));
    ASSERT_TRUE(Do("mesh " + kMesh1 + " " + kMesh2));
    Member& member = NewMember();
    KemCmcpMembershipHandle* m = Join(&member, "mesh-7");
    ASSERT_TRUE(peer_.WaitForLine(std::string("join 1 ") + kConference + " mesh-7"));
    ASSERT_TRUE(member.WaitFor("JoinResult(0)"));
    // The three subscriptions are answered independently: each full state once, in any order.
    EXPECT_TRUE(member.WaitFor("FullRoster(" + kAnn + " " + kBob + ")"));
    EXPECT_TRUE(member.WaitFor("Selected(scip:bob@x.test scip:ann@x.test)"));
    EXPECT_TRUE(member.WaitFor("FullMesh(" + kMesh1 + " " + kMesh2 + ")"));
    EXPECT_EQ(member.Lines().front(), "JoinResult(0)");
    EXPECT_EQ(member.Lines().size(), 4u);

    // Changes, each with all three kinds of entry; an identical change right after is not sent.
    const std::string change = "change +" + kCid + " ~" + kAnn2 + " -scip:bob@x.test";
    ASSERT_TRUE(Do(change));
    EXPECT_FALSE(Do(change));
    ASSERT_TRUE(Do("change -scip:cid@x.test"));
    EXPECT_TRUE(member.WaitFor("RosterChange(-scip:cid@x.test)"));
    EXPECT_EQ(member.Count("RosterChange(+" + kCid + " ~" + kAnn2 + " -scip:bob@x.test)"), 1u);
    ASSERT_TRUE(Do("roster"));
    EXPECT_FALSE(Do("roster"));
    EXPECT_TRUE(member.WaitFor("FullRoster(" + kAnn2 + ")"));

    ASSERT_TRUE(Do("selected scip:cid@x.test"));
    EXPECT_FALSE(Do("selected scip:cid@x.test"));
    ASSERT_TRUE(Do("selected"));
    EXPECT_TRUE(member.WaitFor("Selected()"));
    EXPECT_EQ(member.Count("Selected(scip:cid@x.test)"), 1u);

    const std::string meshChange =
        "meshchange +m3|f=f3,F3,scip:f3@c.test ~m1|g=gw2.test|f=f4,F4|x=f1|x=f2 -m2";
    ASSERT_TRUE(Do(meshChange));
    EXPECT_FALSE(Do(meshChange));
    ASSERT_TRUE(Do("meshchange -m3"));
    EXPECT_TRUE(member.WaitFor("MeshChange(-m3)"));
    EXPECT_EQ(member.Count("MeshChange(+m3|f=f3,F3,scip:f3@c.test ~m1|g=gw2.test|f=f4,F4|x=f1|x=f2 -m2)"),
              1u);

    // Generic data both ways, with and without source and destination.
    ASSERT_TRUE(Do("generic 1 chat hello%20all scip:conf@127.0.0.1 scip:alice@x.test"));
    ASSERT_TRUE(Do("generic 1 chat bye"));
    EXPECT_TRUE(member.WaitFor("Generic(scip:conf@127.0.0.1,scip:alice@x.test,chat,hello all)"));
    EXPECT_TRUE(member.WaitFor("Generic(null,null,chat,bye)"));
    EXPECT_TRUE(KemCmcpMembershipSendGenericData(m, "scip:alice@x.test", nullptr, "chat", "hi there"));
    EXPECT_TRUE(peer_.WaitForLine("generic 1 scip:alice@x.test - chat hi%20there"));

    // The member's roster followed every change.
    ASSERT_TRUE(Do("state"));
    EXPECT_TRUE(peer_.WaitForLine(member.RosterText()));
    EXPECT_TRUE(member.rosterOk);

    ASSERT_TRUE(KemCmcpMembershipLeave(m));
    EXPECT_TRUE(member.WaitFor("Left(1)"));
    EXPECT_TRUE(peer_.WaitForLine("terminated 1 3"));
}

TEST_F(CmcpEndToEnd, ShowAndSelectionReachTheApplicationExactly)
{
    Start();
    Member& member = NewMember();
    KemCmcpMembershipHandle* m = Join(&member);
    ASSERT_TRUE(member.WaitFor("JoinResult(0)"));

    KemShowParameters all{};
    all.presence = 0x3ff;
    all.preference = 1;
    all.windowWidth = 1280;
    all.windowHeight = 720;
    all.framesPerSecond = 30;
    all.pixelRate = 27648000;
    all.bandwidth = 2500;
    all.minWindowWidth = 320;
    all.minWindowHeight = 180;
    all.minFramesPerSecond = 15;
    all.minPixelRate = 864000;
    all.minBandwidth = 300;
    all.temporalSpatialTradeoff = 4;
    KemShowParameters some{};
    some.presence = KemShowParametersWindowSize | KemShowParametersBandwidth;
    some.windowWidth = 640;
    some.windowHeight = 360;
    some.bandwidth = 800;
    const KemShowParameters none{};

    // Each operation with the event line the application has to print for it.
    struct Case
    {
        std::function<bool()> op;
        std::string event;
    } cases[] = {
        {[&] { return KemCmcpMembershipShowSource(m, 4, &all); },
         "show 1 4 "
         "pref=1,win=1280x720,fps=30,pixel=27648000,bw=2500,minwin=320x180,minfps=15,minpixel=864000,"
         "minbw=300,tradeoff=4"},
        {[&] { return KemCmcpMembershipShowSource(m, 5, &some); }, "show 1 5 win=640x360,bw=800"},
        {[&] { return KemCmcpMembershipShowSource(m, 6, &none); }, "show 1 6 -"},
        {[&] { return KemCmcpMembershipShowSource(m, 7, nullptr); }, "show 1 7 -"},
        {[&] { return KemCmcpMembershipAutoSource(m, 8); }, "auto 1 8"},
        {[&] { return KemCmcpMembershipHideSource(m, 9); }, "hide 1 9"},
        {[&] { return KemCmcpMembershipSelectAudio(m, 3); }, "audio 1 3"},
        {[&] { return KemCmcpMembershipSelectAudio(m, 0); }, "audio 1 0"},
        {[&]
         {
             const uint32_t ids[] = {5, 2, 200};
             const uint8_t active[] = {1, 0, 1};
             const KemShowParameters params[] = {some, all, some};
             return KemCmcpMembershipSelectVideo(m, ids, active, false, params, 3, false);
         },
         "video 1 2:off 5:on:win=640x360,bw=800"},
        {[&] { return KemCmcpMembershipSelectVideo(m, nullptr, nullptr, true, nullptr, 2, false); },
         "video 1 0:on 1:on"},
        {[&] { return KemCmcpMembershipSetSelfViewPolicy(m, 1); }, "selfview 1 1"},
        {[&] { return KemCmcpMembershipSetSelfViewPolicy(m, 2); }, "selfview 1 2"},
        {[&] { return KemCmcpMembershipSetSelfViewPolicy(m, 0); }, "selfview 1 0"},
        {[&] { return KemCmcpMembershipSetSelfViewPolicy(m, 9); }, "selfview 1 0"},
        {[&] { return KemCmcpMembershipSetDynamicViewPolicy(m, true); }, "dynamicview 1 1"},
        {[&] { return KemCmcpMembershipSetDynamicViewPolicy(m, false); }, "dynamicview 1 0"},
    };
    for (const Case& c : cases)
    {
        const size_t before = peer_.CountLines(c.event);
        ASSERT_TRUE(c.op()) << c.event;
        EXPECT_TRUE(WaitForCount(peer_, c.event, before + 1)) << c.event;
    }
    // The unused slots, written "off" when asked for: all 96 generations.
    const uint32_t ids[] = {1};
    ASSERT_TRUE(KemCmcpMembershipSelectVideo(m, ids, nullptr, true, nullptr, 1, true));
    std::string line = "video 1";
    for (int g = 0; g < 96; ++g)
        line += " " + std::to_string(g) + (g == 1 ? ":on" : ":off");
    EXPECT_TRUE(peer_.WaitForLine(line));
}

// The same exchanges over a SCIP session on TCP.
TEST_F(CmcpEndToEnd, OverTcpTheSameExchangesHold)
{
    Start({}, 0, false, "TCP");
    ASSERT_TRUE(Do("change +" + kAnn));
    Member& member = NewMember();
    KemCmcpMembershipHandle* m = Join(&member, "mesh-1");
    EXPECT_TRUE(member.WaitFor("FullRoster(" + kAnn + ")"));
    EXPECT_TRUE(member.WaitFor("Selected()"));
    EXPECT_TRUE(member.WaitFor("FullMesh()")); // the three subscribers are attached
    ASSERT_TRUE(Do("meshchange +" + kMesh2));
    ASSERT_TRUE(Do("change +" + kBob + " -scip:ann@x.test"));
    EXPECT_TRUE(member.WaitFor("MeshChange(+" + kMesh2 + ")"));
    EXPECT_TRUE(member.WaitFor("RosterChange(+" + kBob + " -scip:ann@x.test)"));
    ASSERT_TRUE(KemCmcpMembershipAutoSource(m, 12));
    EXPECT_TRUE(peer_.WaitForLine("auto 1 12"));
    ASSERT_TRUE(Do("leave 1"));
    EXPECT_TRUE(member.WaitFor("Removed(2)"));
    EXPECT_EQ(member.Lines().front(), "JoinResult(0)");
}

// A member dialog written by hand, for the answers a membership never gives: it joins and
// answers the server's conferenceAccept with a chosen result.
struct ScriptedMember
{
    KemRefCountedInit ref;
    KemCmcpDialog dialog;
    uint32_t acceptResult = KemCmcpResultOk;

    static ScriptedMember* FromDialog(KemCmcpDialog* d)
    {
        return reinterpret_cast<ScriptedMember*>(reinterpret_cast<char*>(d) -
                                                 offsetof(ScriptedMember, dialog));
    }
    static void Destroy(KemRefCountedInit* r)
    {
        ScriptedMember* self =
            reinterpret_cast<ScriptedMember*>(reinterpret_cast<char*>(r) - offsetof(ScriptedMember, ref));
        KemCmcpDialogDestruct(&self->dialog);
        delete self;
    }
    static void Process(KemCmcpDialog* d, const char*, const KemCmcpCommand* command, KemCmcpReply* reply)
    {
        if (command->body.kind == KEMCMCPCOMMANDBODY_conferenceAccept)
            reply->result = FromDialog(d)->acceptResult;
    }
    static void OnJoin(KemCmcpDialog* d, const KemCmcpReply* reply, KemTransaction*, bool)
    {
        if (reply && reply->result == KemCmcpResultOk)
            KemCmcpDialogSetRemoteId(d, reply->base.dialogId.remote);
    }
    static constexpr KemCmcpDialogOps kOps = {&Process};

    // A new dialog in the stack's table that sent conferenceJoin; the caller holds one
    // reference (KemRefCountedInitRelease).
    static ScriptedMember* Join(KemCmcpSignalingStack* stack, KemScipSessionHandle* session,
                                uint32_t acceptResult)
    {
        KemRemoteEntity* remote = KemCmcpSignalingStackCreateTaggedRemote(stack, session);
        if (!remote)
            return nullptr;
        ScriptedMember* self = new ScriptedMember;
        self->acceptResult = acceptResult;
        KemRefCountedInitConstruct(&self->ref, &Destroy);
        KemCmcpDialogConstruct(&self->dialog, KemCmcpSignalingStackNextDialogId(stack), &self->ref, remote,
                               stack, &kOps);
        KemRemoteEntityRemoveReference(remote);
        KemAllocator* a = KemAllocatorGetDefault();
        KemCmcpConferenceJoin join;
        KemCmcpConferenceJoinConstructCStr(&join, kConference, a);
        KemCmcpCommandBody body;
        KemCmcpCommandBodyConstructConferenceJoin(&body, &join, a);
        const bool sent = KemCmcpSignalingStackAddDialog(stack, &self->dialog) &&
                          KemCmcpDialogSendCommand(&self->dialog, &body, &OnJoin) != nullptr;
        KemCmcpCommandBodyDestruct(&body);
        KemCmcpConferenceJoinDestruct(&join);
        EXPECT_TRUE(sent);
        return self;
    }
};

// A CMCP receiver that answers every conferenceAccept itself, with a response whose body is
// not a replies document, and hands every other packet to the CMCP stack (context).
void GarblingReceiver(void* context, KemScipSessionHandle* session, const char* content, uint32_t length)
{
    KemAllocator* a = KemAllocatorGetDefault();
    const std::string text(content, length);
    KemPacket* in = KemPacketParse(text.c_str(), a);
    bool answered = false;
    for (const KemContent* c = in ? in->contents.begin : nullptr; in && c != in->contents.end; ++c)
    {
        if (KemContentGetType(c) != KemContentTypeRequest ||
            !strstr(KemRequestGetBodyCStr(&c->value.request), "<cAcc"))
            continue;
        KemPacket out;
        KemPacketConstruct(&out, &in->dstUri, &in->srcUri, in->version, a);
        KemResponse response;
        KemResponseConstructCStr(&response, "<bogus/>", KemRequestGetTransactionIdValue(&c->value.request),
                                 a);
        KemContent item;
        KemContentConstructResponse(&item, &response, a);
        KemVector_KemContentPushBack(&out.contents, &item);
        KemPacketSetHasContents(&out, true);
        KemString written;
        KemStringConstructDefault(&written, a);
        EXPECT_TRUE(KemPacketWrite(&out, false, true, &written));
        EXPECT_TRUE(KemScipSessionSendGenericCommand(session, "CMCP", KemStringGetCStr(&written)));
        KemStringDestruct(&written);
        KemContentDestruct(&item);
        KemResponseDestruct(&response);
        KemPacketDestruct(&out);
        answered = true;
    }
    KemPacketFree(in);
    if (!answered)
        KemCmcpSignalingStackCmcpReceiver(context, session, content, length);
}

// How a membership ends, on both sides: the member's events (join result, Left with whether
// every leave was answered, Removed) and the server member's termination reason (1 accept
// unanswered, 2 accept answered unusably, 3 participant left or gone, 5 ended by the application, 6 accept
// refused with a 4xx result, 7 with another result), for every way to end it from either side.
TEST_F(CmcpEndToEnd, EveryEndReportsItsReason)
{
    // Unanswered requests end after 1.5 s on both sides.
    Start({"--cmcp-timeout-ms", "1500"}, 1500 * KEM_TIME_NS_PER_MS);
    enum Step
    {
        WaitJoined,   // the member's JoinResult(0)
        WaitAnswered, // the join's 200 without decision yet
        MemberLeave,
        MemberClose,
        ServerAccept,
        ServerReject,
        ServerLeave,
        ServerTerminate,
        MuteMember,   // CMCP packets toward this side vanish (until the case ends)
        MuteServer,   // CMCP packets toward the peer vanish (until the case ends)
        GarbleAccept, // a conferenceAccept toward this side is answered with a body that is no replies
    };
    struct Case
    {
        const char* name;
        const char* joinMode;
        uint32_t scriptedAccept; // 0: a membership joins; else a scripted member answering this
        std::vector<Step> steps;
        std::vector<std::string> memberLines;
        const char* serverEnd; // the peer's last line for the member ("terminated N R"), or ""
    } cases[] = {
        {"member leaves",
         "accept",
         0,
         {WaitJoined, MemberLeave},
         {"JoinResult(0)", "Selected()", "Left(1)"},
         "terminated 3"},
        {"member leaves, unanswered",
         "accept",
         0,
         {WaitJoined, MuteServer, MemberLeave, ServerTerminate},
         {"JoinResult(0)", "Selected()", "Left(0)"},
         "terminated 5"},
        {"server removes the member",
         "accept",
         0,
         {WaitJoined, ServerLeave, ServerTerminate},
         {"JoinResult(0)", "Selected()", "Removed(2)"},
         "terminated 5"},
        {"server ends a joined member",
         "accept",
         0,
         {WaitJoined, ServerTerminate},
         {"JoinResult(0)", "Selected()"},
         "terminated 5"},
        {"join refused", "refuse", 0, {}, {"JoinResult(3)"}, ""},
        {"join rejected later", "later", 0, {WaitAnswered, ServerReject}, {"JoinResult(3)"}, ""},
        {"accepted later",
         "later",
         0,
         {WaitAnswered, ServerAccept, WaitJoined, MemberLeave},
         {"JoinResult(0)", "Selected()", "Left(1)"},
         "terminated 3"},
        {"member gone before the accept",
         "later",
         0,
         {WaitAnswered, MemberClose, ServerAccept},
         {},
         "terminated 3"},
        {"accept unanswered", "later", 0, {WaitAnswered, MuteMember, ServerAccept}, {}, "terminated 1"},
        {"accept answered unusably",
         "later",
         0,
         {WaitAnswered, GarbleAccept, ServerAccept},
         {},
         "terminated 2"},
        {"accept refused 405", "accept", KemCmcpResultDialogTerminating, {}, {}, "terminated 6"},
        {"accept refused 403", "accept", KemCmcpResultPermissionDenied, {}, {}, "terminated 6"},
        {"accept refused 500", "accept", KemCmcpResultMiscServerError, {}, {}, "terminated 7"},
        {"accept answered 404", "accept", KemCmcpResultUnknownDialog, {}, {}, "terminated 3"},
    };
    int number = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Do(std::string("joinmode ") + c.joinMode));
        const std::string n = std::to_string(++number);
        Member& member = NewMember();
        KemCmcpMembershipHandle* m = nullptr;
        ScriptedMember* scripted = nullptr;
        if (c.scriptedAccept)
            scripted = ScriptedMember::Join(node_.cmcp(), session_, c.scriptedAccept);
        else
            m = Join(&member);
        ASSERT_TRUE(peer_.WaitForLine("join " + n + " " + kConference + " -"));
        for (Step step : c.steps)
        {
            switch (step)
            {
            case WaitJoined:
                // Joined with its subscriptions in place (the selection, empty, is their first
                // notify): a Leave before would find them not yet started.
                ASSERT_TRUE(member.WaitFor("JoinResult(0)"));
                ASSERT_TRUE(member.WaitFor("Selected()"));
                ASSERT_TRUE(WaitForSubscribed(m));
                // The answer to the accept travels ahead of this command on the dialog's path:
                // once the command is through, the server has its answer too.
                ASSERT_TRUE(KemCmcpMembershipAutoSource(m, 0));
                ASSERT_TRUE(peer_.WaitForLine("auto " + n + " 0"));
                break;
            case WaitAnswered:
                ASSERT_TRUE(WaitForState(m, KemCmcpMembershipJoinAnswered));
                break;
            case MemberLeave:
                ASSERT_TRUE(KemCmcpMembershipLeave(m));
                ASSERT_TRUE(member.WaitFor(c.memberLines.back()));
                break;
            case MemberClose:
                KemCmcpMembershipClose(m);
                break;
            case ServerAccept:
                ASSERT_TRUE(Do("accept " + n));
                break;
            case ServerReject:
                ASSERT_TRUE(Do("reject " + n));
                break;
            case ServerLeave:
                ASSERT_TRUE(Do("leave " + n));
                ASSERT_TRUE(member.WaitFor("Removed(2)"));
                break;
            case ServerTerminate:
                ASSERT_TRUE(Do("terminate " + n));
                break;
            case MuteMember:
                node_.Receive(false);
                break;
            case MuteServer:
                ASSERT_TRUE(Do("receive off"));
                break;
            case GarbleAccept:
                KemScipSessionHostSetCmcpReceiver(node_.host(), &GarblingReceiver, node_.cmcp());
                break;
            }
        }
        if (*c.serverEnd)
        {
            const std::string reason = std::string(c.serverEnd).substr(std::string("terminated ").size());
            EXPECT_TRUE(peer_.WaitForLine("terminated " + n + " " + reason));
        }
        if (m && !c.memberLines.empty())
        {
            EXPECT_TRUE(member.WaitFor(c.memberLines.back()));
        }
        if (m && c.memberLines.size() == 1 && c.memberLines[0] != "JoinResult(0)")
        {
            EXPECT_TRUE(WaitForState(m, KemCmcpMembershipClosed));
        }
        node_.Receive(true);
        ASSERT_TRUE(Do("receive on"));
        // One answer, reason and event each: nothing else came on either side.
        ASSERT_TRUE(Do("state"));
        size_t ends = 0;
        for (const char* r : {"0", "1", "2", "3", "5", "6", "7"})
            ends += peer_.CountLines("terminated " + n + " " + r);
        EXPECT_EQ(ends, *c.serverEnd ? 1u : 0u);
        if (m)
        {
            EXPECT_EQ(member.Lines(), c.memberLines);
            KemCmcpMembershipClose(m);
        }
        if (scripted)
            KemRefCountedInitRelease(&scripted->ref);
    }
    // Without a member listener the join is not served at all (501).
    ASSERT_TRUE(Do("listener off"));
    Member& member = NewMember();
    Join(&member);
    EXPECT_TRUE(member.WaitFor("JoinResult(7)"));
    ASSERT_TRUE(Do("state"));
    EXPECT_EQ(peer_.CountLines("join " + std::to_string(number + 1) + " " + kConference + " -"), 0u);

    // The SCIP session under a member waiting for the decision ends: the accept cannot be sent.
    ASSERT_TRUE(Do("listener on"));
    ASSERT_TRUE(Do("joinmode later"));
    const std::string n = std::to_string(number + 1);
    Member& last = NewMember();
    KemCmcpMembershipHandle* m = Join(&last);
    ASSERT_TRUE(peer_.WaitForLine("join " + n + " " + kConference + " -"));
    ASSERT_TRUE(WaitForState(m, KemCmcpMembershipJoinAnswered));
    ASSERT_TRUE(KemScipSessionTerminate_(session_));
    ASSERT_TRUE(sessionListeners_.back()->WaitFor("TerminateCompleted"));
    ASSERT_TRUE(Do("accept " + n));
    EXPECT_TRUE(peer_.WaitForLine("terminated " + n + " 0"));
}

// Under loss, delay and duplication on the SCIP transport below: every command of either side
// arrives once, and after rounds of roster changes sent back to back the member's roster is
// the conference's. (The changes of one round touch different participants; a round starts
// when the last one arrived, since notifies carry no sequence number to order them by and
// may overtake each other.)
TEST_F(CmcpEndToEnd, UnderLossEveryCommandArrivesOnceAndTheRosterConverges)
{
    Start({}, 0, true);
    Member& member = NewMember();
    KemCmcpMembershipHandle* m = Join(&member);
    ASSERT_TRUE(member.WaitFor("JoinResult(0)", 1, 60));
    ASSERT_TRUE(WaitForSubscribed(m, 60)); // the server's subscribers are attached
    std::vector<std::string> expected;     // the member's event per change
    std::vector<std::string> commands;     // the application's event per member command
    uint32_t source = 100;
    for (int round = 0; round < 5; ++round)
    {
        const std::string r = std::to_string(round), previous = std::to_string(round - 1);
        std::vector<std::string> changes = {"+scip:a" + r + "@x.test=A" + r + ";video/1/cam",
                                            "+scip:b" + r + "@x.test=B" + r};
        if (round > 0)
        {
            changes.push_back("~scip:a" + previous + "@x.test=A" + previous + "%20again;audio/3/mic/e");
            changes.push_back("-scip:b" + previous + "@x.test");
        }
        for (const std::string& c : changes)
        {
            ASSERT_TRUE(Do("change " + c));
            expected.push_back("RosterChange(" + c + ")");
            // The member's commands cross the server's notifies.
            ASSERT_TRUE(KemCmcpMembershipHideSource(m, ++source));
            commands.push_back("hide 1 " + std::to_string(source));
        }
        ASSERT_TRUE(KemCmcpMembershipSelectAudio(m, (uint32_t)round + 1));
        commands.push_back("audio 1 " + std::to_string(round + 1));
        for (size_t i = expected.size() - changes.size(); i < expected.size(); ++i)
            ASSERT_TRUE(member.WaitFor(expected[i], 1, 60)) << expected[i];
    }
    for (const std::string& c : commands)
        EXPECT_TRUE(peer_.WaitForLine(c, 60)) << c;
    ASSERT_TRUE(KemCmcpMembershipLeave(m));
    EXPECT_TRUE(member.WaitFor("Left(1)", 1, 60));
    EXPECT_TRUE(peer_.WaitForLine("terminated 1 3", 60));
    ASSERT_TRUE(Do("state"));
    std::string state;
    for (std::string line; state.empty() && peer_.NextLine(&line);)
        if (line.compare(0, 13, "roster-state ") == 0)
            state = line;
    // The same participants with the same contents; the order of entries is the order in
    // which joins arrived, which the changes of one round do not fix.
    EXPECT_EQ(SortedEntries(member.RosterText()), SortedEntries(state));
    EXPECT_TRUE(member.rosterOk);
    for (const std::string& c : commands)
        EXPECT_EQ(peer_.CountLines(c), 1u) << c;
    for (const std::string& e : expected)
        EXPECT_EQ(member.Count(e), 1u) << e;
    EXPECT_EQ(peer_.CountLines("join 1 " + std::string(kConference) + " -"), 1u);
    EXPECT_EQ(member.Count("JoinResult(0)"), 1u);
}

} // namespace

#endif
