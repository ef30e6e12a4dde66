// A conference member's membership against a scripted conference server over one SCIP
// session between two stacks, in virtual time: join results, the subscriptions that follow
// an accept, notifies turned into events, leave in every state it may come, removal by the
// server, and what the show and selection operations put on the wire.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "Cmcp/KemCmcpMembership.h"
#include "Cmcp/KemCmcpNotifyBuilder.h"
#include "Cmcp/KemCmcpResult.h"
#include "KemCmcpTestSupport.h"

namespace
{
using cmcp_test::CmcpPair;

// A server-side dialog of the test: records what arrives, answers with the result set for
// that kind of command (200 by default), and sends what the test tells it to.
struct ServerDialog
{
    // The count that decides the dialog's lifetime: when the last reference goes, Destroy runs and
    // frees the whole object.
    KemRefCountedInit ref;
    KemCmcpDialog dialog;
    std::string package; // of the subscribe that made it
    // Commands this one dialog received, in order of arrival. The fixture's wire_ has the same
    // lines from all dialogs together.
    std::vector<std::string> seen;
    std::vector<const KemCmcpCommand*> last;
    // Points at the fixture's map, so a result set there also applies to dialogs that exist
    // already. Null means that no answer is changed.
    std::map<uint32_t, uint32_t>* results = nullptr;
    std::vector<std::string>* wire = nullptr; // a text per command with the parts that matter

    // The stack knows only the embedded dialog, which is not the first member. Its offset is
    // therefore subtracted, and a plain cast would give a wrong address.
    static ServerDialog* From(KemCmcpDialog* d)
    {
        return reinterpret_cast<ServerDialog*>(reinterpret_cast<char*>(d) - offsetof(ServerDialog, dialog));
    }
    // Finds the object through ref, not dialog, so it needs the other offset. The dialog is
    // destructed before the memory it lies in is deleted.
    static void Destroy(KemRefCountedInit* r)
    {
        ServerDialog* s = reinterpret_cast<ServerDialog*>(reinterpret_cast<char*>(r) - offsetof(ServerDialog, ref));
        KemCmcpDialogDestruct(&s->dialog);
        delete s;
    }
    // Turns a command into one line of text, logs it, and then looks up whether the test wants
    // another result than the one already in the reply. Tests compare these lines, so a change to
    // the format changes their expected strings.
    static void Process(KemCmcpDialog* d, const char*, const KemCmcpCommand* c, KemCmcpReply* reply)
    {
        ServerDialog* self = From(d);
        const uint32_t kind = c->body.kind;
        // Kinds without a branch below stay as the bare element name, which is why the tests look
        // for plain conferenceLeave and unsubscribe.
        std::string line = KemCmcpCommandKindElementName(kind);
        if (kind == KEMCMCPCOMMANDBODY_subscribe)
        {
            const KemCmcpSubscribe* s = KemCmcpCommandBodyGetSubscribe(&c->body);
            // Set by the first subscribe alone, so a later one cannot rename the dialog. On the
            // join dialog it stays empty, and so Subscriber does not find that one under a package
            // name.
            if (self->package.empty())
                self->package = cmcp_test::Str(&s->package);
            line += "(" + cmcp_test::Str(&s->package) + "," + cmcp_test::Str(s->resource.begin) + "," +
                    std::to_string(s->duration) + ")";
        }
        else if (kind == KEMCMCPCOMMANDBODY_conferenceJoin)
        {
            const KemCmcpConferenceJoin* j = KemCmcpCommandBodyGetConferenceJoin(&c->body);
            line += "(" + cmcp_test::Str(&j->conference) +
                    (KemCmcpConferenceJoinHasMeshId(j) ? "," + cmcp_test::Str(&j->meshId) : std::string()) +
                    ")";
        }
        else if (kind == KEMCMCPCOMMANDBODY_conferenceShow)
        {
            const KemCmcpConferenceShow* s = KemCmcpCommandBodyGetConferenceShow(&c->body);
            line += "(" + std::to_string(s->sourceId) + "," + KemCmcpStreamStateToString(s->state) +
                    (KemCmcpConferenceShowHasParams(s) ? ",params" : "") + ")";
        }
        else if (kind == KEMCMCPCOMMANDBODY_conferenceShowSelected)
        {
            const KemCmcpConferenceShowSelected* s = KemCmcpCommandBodyGetConferenceShowSelected(&c->body);
            // Audio and video are tested separately and not as alternatives, so a command with
            // both would show both parts in one line.
            if (KemCmcpConferenceShowSelectedHasAudio(s))
                line += "(audio," + std::to_string(s->audio.count) + ")";
            if (KemCmcpConferenceShowSelectedHasVideo(s))
            {
                const KemCmcpDynamicVideo& v = s->video;
                line += "(video";
                if (KemCmcpDynamicVideoHasPolicy(&v))
                    line += std::string(",policy=") + KemCmcpSelfViewPolicyToString(v.policy);
                if (KemCmcpDynamicVideoHasDynamicViewPolicy(&v))
                    line += std::string(",dynamic=") + KemCmcpDynamicViewPolicyToString(v.dynamicViewPolicy);
                // The full count comes first and then at most three entries, so a command with 96
                // generations stays readable as 96 0:off 1:off 2:off. Entries past the third show
                // up in the count alone.
                line += "," + std::to_string(KemVector_KemCmcpGenerationSize(&v.generation));
                for (const KemCmcpGeneration* g = v.generation.begin; g != v.generation.end && g - v.generation.begin < 3;
                     ++g)
                    line += " " + std::to_string(g->id) + ":" + KemCmcpGenerationStateToString(g->state) +
                            (KemCmcpGenerationHasParams(g) ? "+p" : "");
                line += ")";
            }
        }
        else if (kind == KEMCMCPCOMMANDBODY_genericCommand)
        {
            const KemCmcpGenericCommand* g = KemCmcpCommandBodyGetGenericCommand(&c->body);
            // A dash marks an absent source or destination, so the four parts keep their places:
            // genericCommand(chat,hi,-,scip:bob@x).
            line += "(" + cmcp_test::Str(&g->protocol) + "," + cmcp_test::Str(&g->content) + "," +
                    (KemCmcpGenericCommandHasSource(g) ? cmcp_test::Str(&g->source) : "-") + "," +
                    (KemCmcpGenericCommandHasDestination(g) ? cmcp_test::Str(&g->destination) : "-") + ")";
        }
        self->seen.push_back(line);
        if (self->wire)
            self->wire->push_back(line);
        // A kind that is not in the map keeps the result the reply came with. The command is
        // logged before this, so refused ones appear in seen too.
        if (self->results)
        {
            auto it = self->results->find(kind);
            if (it != self->results->end())
                reply->result = it->second;
        }
    }
    static constexpr KemCmcpDialogOps kOps = {&Process};

    // Sends body to the member; the result of the member's reply lands in *result.
    bool Send(const KemCmcpCommandBody* body, uint32_t* result)
    {
        // The pointer is kept until the answer comes, so the variable behind it must live that
        // long, and a second Send on this dialog before then would redirect the first answer. With
        // a null result no response handler is passed at all.
        lastResult = result;
        return KemCmcpDialogSendCommand(&dialog, body, result ? &OnResponse : nullptr) != nullptr;
    }
    uint32_t* lastResult = nullptr;
    // A missing reply is stored as 0, which no test expects as a result, so it fails a comparison
    // with 200 or an error code.
    static void OnResponse(KemCmcpDialog* d, const KemCmcpReply* reply, KemTransaction*, bool)
    {
        ServerDialog* self = From(d);
        if (self->lastResult)
            *self->lastResult = reply ? reply->result : 0;
    }
};

using cmcp_test::Recorder;

const char kConference[] = "scip:conf@server.test";

// Stack a runs the real membership and stack b creates a ServerDialog through Make for each new
// dialog. The test plays the server: it reads what arrived from seen or wire_, sends accepts,
// rejects and notifies by hand, and checks the events in recorder_.
class CmcpMembershipTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Make is a plain function pointer without a context argument, so it finds the running
        // test through this static. It is set before the makers are installed.
        current_ = this;
        KemCmcpSignalingStackSetMemberListener(pair_.b(), this);
        KemCmcpSignalingStackSetSubscriberListener(pair_.b(), this);
        // One maker serves both kinds of dialog. The tests tell them apart afterwards, the join
        // dialog by being first and the subscribers by their package.
        KemCmcpSignalingStackSetServerDialogMakers(pair_.b(), &Make, &Make);
    }
    // Closes the client first and lets the traffic settle while the server dialogs still exist to
    // take it. The dialogs are then removed from the stack before the test's reference is
    // released. current_ is cleared last, since Make needs it if a dialog is still created while
    // settling.
    void TearDown() override
    {
        if (membership_)
        {
            KemCmcpMembershipClose(membership_);
            KemCmcpMembershipRelease(membership_);
        }
        pair_.Settle();
        for (ServerDialog* s : server_)
        {
            KemCmcpSignalingStackRemoveDialog(pair_.b(), s->dialog.localId);
            KemRefCountedInitRelease(&s->ref);
        }
        current_ = nullptr;
    }
    // The object starts with one reference, and if the stack does not take the dialog, dropping
    // that one destroys it. Otherwise a second reference is added for server_, which keeps the
    // dialog readable for the test after the stack has let it go.
    static KemCmcpDialog* Make(KemCmcpSignalingStack* stack, KemRemoteEntity* remote)
    {
        ServerDialog* s = new ServerDialog;
        KemRefCountedInitConstruct(&s->ref, &ServerDialog::Destroy);
        KemCmcpDialogConstruct(&s->dialog, KemCmcpSignalingStackNextDialogId(stack), &s->ref, remote, stack,
                               &ServerDialog::kOps);
        // Set before the dialog is added to the stack, so its first command already finds the
        // result map and the shared log.
        s->results = &current_->results_;
        s->wire = &current_->wire_;
        if (!KemCmcpSignalingStackAddDialog(stack, &s->dialog))
        {
            KemRefCountedInitRelease(&s->ref);
            return nullptr;
        }
        KemRefCountedInitAddReference(&s->ref); // the test's
        // Appended in order of creation, which Member relies on: the join is the first command a
        // membership sends, so its dialog is at the front.
        current_->server_.push_back(s);
        return &s->dialog;
    }

    // Makes the membership without joining. A test that creates a second one must release the
    // first, because membership_ is overwritten.
    void Create(const char* meshId = nullptr)
    {
        membership_ = KemCmcpSignalingStackCreateMembership(pair_.a(), kConference, pair_.sessionA(), &recorder_.base,
                                                            meshId);
        ASSERT_NE(membership_, nullptr);
    }
    void Run() { pair_.Advance(KEM_TIME_NS_PER_S); }
    ServerDialog* Member() { return server_.empty() ? nullptr : server_.front(); }
    // Returns null when no dialog subscribed to the package, which tests use to show that a
    // subscription was not made. With several matches the oldest is returned.
    ServerDialog* Subscriber(const std::string& package)
    {
        for (ServerDialog* s : server_)
            if (s->package == package)
                return s;
        return nullptr;
    }
    // Sends an accept, a reject or, for any other kind, a leave, and returns the result the
    // membership answered with, or 0 if no answer came.
    uint32_t SendEmpty(ServerDialog* to, uint32_t kind)
    {
        KemCmcpCommandBody body;
        KemAllocator* a = KemAllocatorGetDefault();
        if (kind == KEMCMCPCOMMANDBODY_conferenceAccept)
        {
            KemCmcpConferenceAccept x;
            KemCmcpConferenceAcceptConstruct(&x, a);
            KemCmcpCommandBodyConstructConferenceAccept(&body, &x, a);
            KemCmcpConferenceAcceptDestruct(&x);
        }
        else if (kind == KEMCMCPCOMMANDBODY_conferenceReject)
        {
            KemCmcpConferenceReject x;
            KemCmcpConferenceRejectConstruct(&x, a);
            KemCmcpCommandBodyConstructConferenceReject(&body, &x, a);
            KemCmcpConferenceRejectDestruct(&x);
        }
        else
        {
            KemCmcpConferenceLeave x;
            KemCmcpConferenceLeaveConstructCStr(&x, kConference, a);
            KemCmcpCommandBodyConstructConferenceLeave(&body, &x, a);
            KemCmcpConferenceLeaveDestruct(&x);
        }
        // OnResponse writes into this local, so Run has to come before the return. The body can be
        // destructed earlier, right after Send.
        uint32_t result = 0;
        EXPECT_TRUE(to->Send(&body, &result));
        KemCmcpCommandBodyDestruct(&body);
        Run();
        return result;
    }
    // Delivers a package document as the server would and returns the membership's answer. The
    // text is passed on unchecked, so a test can also send something that is no document.
    uint32_t Notify(ServerDialog* to, const std::string& package, const std::string& event)
    {
        KemCmcpNotify n;
        KemCmcpNotifyConstructCStr(&n, kConference, package.c_str(), event.c_str(), "minbbZvqf",
                                   KemAllocatorGetDefault());
        KemCmcpCommandBody body;
        KemCmcpCommandBodyConstructNotify(&body, &n, KemAllocatorGetDefault());
        uint32_t result = 0;
        EXPECT_TRUE(to->Send(&body, &result));
        KemCmcpCommandBodyDestruct(&body);
        KemCmcpNotifyDestruct(&n);
        Run();
        return result;
    }
    // Join and accept: the membership joined, its subscriptions answered.
    void Joined(const char* meshId = nullptr)
    {
        Create(meshId);
        ASSERT_TRUE(KemCmcpMembershipJoin(membership_));
        Run();
        ASSERT_NE(Member(), nullptr);
        // Run inside SendEmpty also carries the subscribes that follow the accept, so the
        // subscriber dialogs exist when this helper returns.
        EXPECT_EQ(SendEmpty(Member(), KEMCMCPCOMMANDBODY_conferenceAccept), 200u);
        EXPECT_EQ(KemCmcpMembershipGetState(membership_), KemCmcpMembershipJoined);
    }

    static CmcpMembershipTest* current_;
    // Result to answer per kind of command, shared with the dialogs by pointer. An entry must be
    // in place before the command arrives and stays until the test ends or changes it. The map is
    // declared before pair_ and so outlives it.
    std::map<uint32_t, uint32_t> results_;
    std::vector<std::string> wire_;
    // Holds one reference to each dialog in it. Whoever empties the list must release them first,
    // as TearDown and the reject test do.
    std::vector<ServerDialog*> server_;
    CmcpPair pair_;
    Recorder recorder_;
    KemCmcpMembershipHandle* membership_ = nullptr;
};
CmcpMembershipTest* CmcpMembershipTest::current_ = nullptr;

// Builds the text with the library's own builder, so the notify has the form a real server member
// would send.
std::string RosterDocument(const std::vector<std::pair<std::string, std::string>>& people)
{
    KemVector_KemCmcpParticipant roster;
    KemVector_KemCmcpParticipantConstructDefault(&roster, KemAllocatorGetDefault());
    for (const auto& p : people)
    {
        KemCmcpParticipant x;
        KemCmcpParticipantConstructCStr(&x, p.first.c_str(), p.second.c_str(), KemAllocatorGetDefault());
        KemVector_KemCmcpParticipantPushBack(&roster, &x);
        KemCmcpParticipantDestruct(&x);
    }
    KemString out;
    KemStringConstructDefault(&out, KemAllocatorGetDefault());
    EXPECT_TRUE(KemCmcpBuildRosterNotify(&roster, &out));
    // The text is copied out while the string still exists, as it is destructed on the next line.
    std::string text = cmcp_test::Str(&out);
    KemStringDestruct(&out);
    KemVector_KemCmcpParticipantDestruct(&roster);
    return text;
}

// Ends the life of the string it is given, so the caller must not destruct it again.
std::string Take(KemString* out)
{
    std::string text = cmcp_test::Str(out);
    KemStringDestruct(out);
    return text;
}

// Cid joins, Ann becomes Ann2, Bob leaves.
std::string ChangeDocument()
{
    KemAllocator* a = KemAllocatorGetDefault();
    KemVector_KemCmcpParticipant joined, updated;
    KemVector_KemCmcpParticipantConstructDefault(&joined, a);
    KemVector_KemCmcpParticipantConstructDefault(&updated, a);
    // One variable serves both participants, so it is destructed before it is constructed a second
    // time.
    KemCmcpParticipant x;
    KemCmcpParticipantConstructCStr(&x, "scip:cid@x", "Cid", a);
    KemVector_KemCmcpParticipantPushBack(&joined, &x);
    KemCmcpParticipantDestruct(&x);
    KemCmcpParticipantConstructCStr(&x, "scip:ann@x", "Ann2", a);
    KemVector_KemCmcpParticipantPushBack(&updated, &x);
    KemCmcpParticipantDestruct(&x);
    KemVector_KemUri left;
    KemVector_KemUriConstructDefault(&left, a);
    KemUri bob;
    KemUriConstructCStr(&bob, "scip:bob@x", a);
    KemVector_KemUriPushBack(&left, &bob);
    KemUriDestruct(&bob);
    KemString out;
    KemStringConstructDefault(&out, a);
    // One entry in each list, which the membership reports as RosterChange(Cid|Ann2|1): the joined
    // and updated by name, those who left as a count.
    EXPECT_TRUE(KemCmcpBuildRosterChangeNotify(&joined, &updated, &left, &out));
    KemVector_KemUriDestruct(&left);
    KemVector_KemCmcpParticipantDestruct(&joined);
    KemVector_KemCmcpParticipantDestruct(&updated);
    return Take(&out);
}

// A list with one address, reported by the membership as Selected(1).
std::string SelectedDocument()
{
    KemAllocator* a = KemAllocatorGetDefault();
    KemVector_KemUri uris;
    KemVector_KemUriConstructDefault(&uris, a);
    KemUri ann;
    KemUriConstructCStr(&ann, "scip:ann@x", a);
    KemVector_KemUriPushBack(&uris, &ann);
    KemUriDestruct(&ann);
    KemString out;
    KemStringConstructDefault(&out, a);
    EXPECT_TRUE(KemCmcpBuildSelectedParticipantsNotify(kConference, &uris, &out));
    KemVector_KemUriDestruct(&uris);
    return Take(&out);
}

std::string MeshDocument()
{
    KemAllocator* a = KemAllocatorGetDefault();
    KemVector_KemMesh added;
    KemVector_KemMeshConstructDefault(&added, a);
    KemMesh mesh;
    KemMeshConstruct(&mesh, "m1", a);
    KemVector_KemMeshPushBack(&added, &mesh);
    KemMeshDestruct(&mesh);
    KemString out;
    KemStringConstructDefault(&out, a);
    // The added list is the one that is filled; the membership reports this document as
    // FullMesh(1).
    EXPECT_TRUE(KemCmcpBuildMeshNotify(&added, nullptr, nullptr, true, &out));
    KemVector_KemMeshDestruct(&added);
    return Take(&out);
}

TEST_F(CmcpMembershipTest, JoinAcceptSubscribeNotifyAndLeave)
{
    Joined();
    EXPECT_EQ(Member()->seen, std::vector<std::string>{std::string("conferenceJoin(") + kConference + ")"});
    EXPECT_EQ(recorder_.lines, std::vector<std::string>{"JoinResult(0)"});
    ASSERT_NE(Subscriber("participant"), nullptr);
    ASSERT_NE(Subscriber("selectedparticipant"), nullptr); // written in lower case
    // No mesh id was given to Joined, so there is no mesh subscription. With one, a third
    // subscriber appears.
    EXPECT_EQ(Subscriber("mesh"), nullptr);
    EXPECT_EQ(Subscriber("participant")->seen.front(), std::string("subscribe(participant,") + kConference + ",3600)");

    // Notifies become events; a text that is no package document is answered 471.
    EXPECT_EQ(Notify(Subscriber("participant"), "participant",
                     RosterDocument({{"scip:ann@x", "Ann"}, {"scip:bob@x", "Bob"}})),
              200u);
    // Follows the full roster, so the client already knows Ann and Bob when Ann is renamed and Bob
    // leaves. The nonsense text after it is refused and leaves no line in the recorder.
    EXPECT_EQ(Notify(Subscriber("participant"), "participant", ChangeDocument()), 200u);
    EXPECT_EQ(Notify(Subscriber("participant"), "participant", "<nonsense/>"), 471u);
    EXPECT_EQ(Notify(Subscriber("selectedparticipant"), "selectedparticipant", SelectedDocument()), 200u);
    // Generic data from the server.
    {
        KemCmcpGenericCommand g;
        KemCmcpGenericCommandConstructCStr(&g, "hello", "chat", KemAllocatorGetDefault());
        // The source is set and the destination is not, which gives the event
        // Generic(scip:ann@x,null,chat,hello).
        KemCmcpGenericCommandSetSourceCStr(&g, "scip:ann@x");
        KemCmcpCommandBody body;
        KemCmcpCommandBodyConstructGenericCommand(&body, &g, KemAllocatorGetDefault());
        uint32_t result = 0;
        ASSERT_TRUE(Member()->Send(&body, &result));
        KemCmcpCommandBodyDestruct(&body);
        KemCmcpGenericCommandDestruct(&g);
        Run();
        EXPECT_EQ(result, 200u);
    }

    ASSERT_TRUE(KemCmcpMembershipLeave(membership_));
    Run();
    EXPECT_EQ(recorder_.lines,
              (std::vector<std::string>{"JoinResult(0)", "FullRoster(Ann Bob)", "RosterChange(Cid|Ann2|1)",
                                        "Selected(1)", "Generic(scip:ann@x,null,chat,hello)", "Left(1)"}));
    EXPECT_EQ(Member()->seen.back(), "conferenceLeave");
    // Leaving also ends the subscriptions, each on its own dialog. Together with the count of 0
    // below, this shows that nothing of the membership stays in the client's table.
    EXPECT_EQ(Subscriber("participant")->seen.back(), "unsubscribe");
    EXPECT_EQ(Subscriber("selectedparticipant")->seen.back(), "unsubscribe");
    EXPECT_EQ(KemCmcpMembershipGetState(membership_), KemCmcpMembershipClosed);
    EXPECT_EQ(KemCmcpSignalingStackGetDialogCount(pair_.a()), 0u);
    // A closed membership has nothing left to leave, so the call is refused.
    EXPECT_FALSE(KemCmcpMembershipLeave(membership_));
}

TEST_F(CmcpMembershipTest, JoinResultCodes)
{
    // Pairs of the answer to the join and the code in JoinResult. Several answers share a code:
    // 404 and 407 both give 6, 500 and 503 both give 7.
    const struct
    {
        uint32_t result;
        uint32_t code;
    } cases[] = {{403, 3}, {460, 4}, {560, 5}, {404, 6}, {407, 6}, {500, 7}, {503, 7}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.result);
        // Replaced before the next join is sent, since the dialog looks the result up when the
        // command arrives.
        results_[KEMCMCPCOMMANDBODY_conferenceJoin] = c.result;
        recorder_.lines.clear();
        Create();
        ASSERT_TRUE(KemCmcpMembershipJoin(membership_));
        EXPECT_FALSE(KemCmcpMembershipJoin(membership_)); // idle only
        Run();
        EXPECT_EQ(recorder_.lines, std::vector<std::string>{"JoinResult(" + std::to_string(c.code) + ")"});
        EXPECT_EQ(KemCmcpMembershipGetState(membership_), KemCmcpMembershipClosed);
        EXPECT_EQ(KemCmcpSignalingStackGetDialogCount(pair_.a()), 2u); // the unstarted subscriptions
        // The two subscriptions belong to the membership and leave the table with it, so the count
        // drops from 2 to 0 and the next case starts clean. The server's dialogs pile up in
        // server_ until TearDown, so Member would give the first case's dialog here.
        KemCmcpMembershipRelease(membership_);
        membership_ = nullptr;
        EXPECT_EQ(KemCmcpSignalingStackGetDialogCount(pair_.a()), 0u);
    }
}

TEST_F(CmcpMembershipTest, NoAnswerToTheJoin)
{
    // The join is sent but lost on arrival at the server. After 31 virtual seconds the membership
    // has given up and reports code 1, which differs from the codes for an answered join.
    pair_.tunnels().b().dropIncoming = true;
    Create();
    ASSERT_TRUE(KemCmcpMembershipJoin(membership_));
    pair_.Advance(31 * KEM_TIME_NS_PER_S);
    EXPECT_EQ(recorder_.lines, std::vector<std::string>{"JoinResult(1)"});
    // Opened again so that the closing exchange in TearDown can pass.
    pair_.tunnels().b().dropIncoming = false;
}

TEST_F(CmcpMembershipTest, RejectAndServerLeave)
{
    Create();
    ASSERT_TRUE(KemCmcpMembershipJoin(membership_));
    Run();
    // The membership answers the reject itself with 200 and reports code 3, the same as for a join
    // answered 403.
    EXPECT_EQ(SendEmpty(Member(), KEMCMCPCOMMANDBODY_conferenceReject), 200u);
    EXPECT_EQ(recorder_.lines, std::vector<std::string>{"JoinResult(3)"});
    // The closed dialog is gone from the table: a second command finds nothing.
    EXPECT_EQ(SendEmpty(Member(), KEMCMCPCOMMANDBODY_conferenceAccept), 404u);
    KemCmcpMembershipRelease(membership_);
    membership_ = nullptr;
    for (ServerDialog* s : server_)
    {
        // The same two steps as in TearDown. The list is cleared afterwards, so the dialogs are
        // not released twice and Member finds the dialog of the second join.
        KemCmcpSignalingStackRemoveDialog(pair_.b(), s->dialog.localId);
        KemRefCountedInitRelease(&s->ref);
    }
    server_.clear();

    recorder_.lines.clear();
    Joined();
    EXPECT_EQ(SendEmpty(Member(), KEMCMCPCOMMANDBODY_conferenceAccept), 407u); // already joined
    EXPECT_EQ(SendEmpty(Member(), KEMCMCPCOMMANDBODY_conferenceLeave), 200u);
    // The repeated accept adds no second JoinResult. An end brought about by the server is
    // reported as Removed(2), not as Left(1).
    EXPECT_EQ(recorder_.lines, (std::vector<std::string>{"JoinResult(0)", "Removed(2)"}));
    EXPECT_EQ(KemCmcpMembershipGetState(membership_), KemCmcpMembershipClosed);
}

TEST_F(CmcpMembershipTest, LeaveWhileJoiningWaitsForTheAnswer)
{
    Create();
    ASSERT_TRUE(KemCmcpMembershipJoin(membership_));
    ASSERT_TRUE(KemCmcpMembershipLeave(membership_)); // nothing sent yet
    // The leave is noted and held back, because the server's dialog is not known before the join
    // is answered. Once the answer is in, conferenceLeave follows on the same dialog, and the
    // client hears Left(1) without any JoinResult.
    EXPECT_EQ(KemCmcpMembershipGetState(membership_), KemCmcpMembershipLeaveRequested);
    Run();
    EXPECT_EQ(Member()->seen, (std::vector<std::string>{std::string("conferenceJoin(") + kConference + ")",
                                                        "conferenceLeave"}));
    EXPECT_EQ(recorder_.lines, std::vector<std::string>{"Left(1)"});
    EXPECT_EQ(KemCmcpMembershipGetState(membership_), KemCmcpMembershipClosed);
}

TEST_F(CmcpMembershipTest, LeaveWithAFailedSubscriptionClosesWithoutLeft)
{
    // Makes every subscribe fail, so it must be set before Joined. The membership still counts as
    // joined, because the join result does not depend on the subscriptions.
    results_[KEMCMCPCOMMANDBODY_subscribe] = 472;
    Joined();
    // The false return does not mean that nothing happened: conferenceLeave still goes out and the
    // membership closes, but no Left event follows.
    EXPECT_FALSE(KemCmcpMembershipLeave(membership_));
    Run();
    EXPECT_EQ(Member()->seen.back(), "conferenceLeave");
    EXPECT_EQ(recorder_.lines, std::vector<std::string>{"JoinResult(0)"});
    EXPECT_EQ(KemCmcpMembershipGetState(membership_), KemCmcpMembershipClosed);
}

TEST_F(CmcpMembershipTest, NotifiesOutsideJoinedAndClosedListenerGiveNoEvents)
{
    Joined("mesh-1");
    ASSERT_NE(Subscriber("mesh"), nullptr);
    EXPECT_EQ(Member()->seen.front(), std::string("conferenceJoin(") + kConference + ",mesh-1)");
    // While the membership is joined, the mesh notify becomes the event FullMesh(1), which is the
    // last one the recorder sees.
    EXPECT_EQ(Notify(Subscriber("mesh"), "mesh", MeshDocument()), 200u);
    // Closes without a leave, so the server's side still has its dialogs and can go on sending.
    KemCmcpMembershipClose(membership_);
    // The subscriptions are still in the table but the membership is closed: 200, no event.
    EXPECT_EQ(Notify(Subscriber("participant"), "participant", RosterDocument({{"scip:ann@x", "Ann"}})), 200u);
    EXPECT_EQ(recorder_.lines, (std::vector<std::string>{"JoinResult(0)", "FullMesh(1)"}));
}

TEST_F(CmcpMembershipTest, ShowAndSelectionCommands)
{
    Create();
    EXPECT_FALSE(KemCmcpMembershipHideSource(membership_, 3)); // no server dialog id yet
    ASSERT_TRUE(KemCmcpMembershipJoin(membership_));
    Run();
    // Drops the join line, so the list compared below starts with the first show command.
    wire_.clear();
    KemShowParameters p{};
    // The presence flag makes the parameters count. Source 7 with it is written with params,
    // source 8 with the zeroed structure is written without.
    p.presence = KemShowParametersWindowSize;
    p.windowWidth = 640;
    p.windowHeight = 360;
    KemShowParameters none{};
    EXPECT_TRUE(KemCmcpMembershipShowSource(membership_, 7, &p));
    EXPECT_TRUE(KemCmcpMembershipShowSource(membership_, 8, &none));
    EXPECT_TRUE(KemCmcpMembershipAutoSource(membership_, 9));
    EXPECT_TRUE(KemCmcpMembershipHideSource(membership_, 10));
    EXPECT_TRUE(KemCmcpMembershipSelectAudio(membership_, 3));
    EXPECT_TRUE(KemCmcpMembershipSetSelfViewPolicy(membership_, 1));
    EXPECT_TRUE(KemCmcpMembershipSetDynamicViewPolicy(membership_, true));
    // Id 200 lies outside the generations 0 to 95 and is left out. The first call thus sends one
    // entry, 5:on+p. The second, with its last argument true, sends all 96, of which the log shows
    // 0 to 2 as off.
    const uint32_t ids[] = {5, 200};
    const KemShowParameters params[] = {p, p};
    EXPECT_TRUE(KemCmcpMembershipSelectVideo(membership_, ids, nullptr, true, params, 2, false));
    EXPECT_TRUE(KemCmcpMembershipSelectVideo(membership_, ids, nullptr, true, nullptr, 2, true));
    // Without ids the position in the array is the id: entry 0 is off and entry 1 is on.
    // Parameters are sent for the one that is on, although both were given some.
    const uint8_t active[] = {0, 1};
    EXPECT_TRUE(KemCmcpMembershipSelectVideo(membership_, nullptr, active, true, params, 2, false));
    // Generic data only while joining or joined, not once the join is merely answered.
    EXPECT_FALSE(KemCmcpMembershipSendGenericData(membership_, nullptr, "scip:bob@x", "chat", "hi"));
    Run();
    EXPECT_EQ(wire_, (std::vector<std::string>{
                         "conferenceShow(7,on,params)", "conferenceShow(8,on)", "conferenceShow(9,auto)",
                         "conferenceShow(10,off)", "conferenceShowSelected(audio,3)",
                         "conferenceShowSelected(video,policy=Hide Self,0)",
                         "conferenceShowSelected(video,dynamic=Show Even If Statically Viewed,0)",
                         "conferenceShowSelected(video,1 5:on+p)",
                         "conferenceShowSelected(video,96 0:off 1:off 2:off)",
                         "conferenceShowSelected(video,2 0:off 1:on+p)"}));
    EXPECT_EQ(SendEmpty(Member(), KEMCMCPCOMMANDBODY_conferenceAccept), 200u);
    EXPECT_TRUE(KemCmcpMembershipSendGenericData(membership_, nullptr, "scip:bob@x", "chat", "hi"));
    Run();
    // Read from the member's own log and not from wire_, because the accept also triggers
    // subscribes on other dialogs. The source was null and shows as a dash.
    EXPECT_EQ(Member()->seen.back(), "genericCommand(chat,hi,-,scip:bob@x)");
}
} // namespace
