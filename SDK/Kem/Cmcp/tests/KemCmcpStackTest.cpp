// The CMCP stack between two endpoints over one SCIP session: routing of commands to
// dialogs by id, the codes for dialogs it cannot find or make, atomic documents, documents
// it must not answer, and the tags that keep two dialogs over one session apart.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Cmcp/KemCmcpResult.h"
#include "KemCmcpTestSupport.h"

namespace
{
using cmcp_test::CmcpPair;

// A dialog object of the test: answers every command with result and logs its kind.
struct TestDialog
{
    KemRefCountedInit ref;
    KemCmcpDialog dialog;
    uint32_t result = KemCmcpResultOk;
    std::vector<std::string> seen;
    std::string from;

    static void Process(KemCmcpDialog* d, const char* from, const KemCmcpCommand* command, KemCmcpReply* reply)
    {
        TestDialog* self = reinterpret_cast<TestDialog*>(reinterpret_cast<char*>(d) - offsetof(TestDialog, dialog));
        self->seen.push_back(KemCmcpCommandKindElementName(command->body.kind));
        self->from = from;
        reply->result = self->result;
    }
    static constexpr KemCmcpDialogOps kOps = {&Process};

    TestDialog(KemCmcpSignalingStack* stack, KemRemoteEntity* remote)
    {
        KemRefCountedInitConstruct(&ref, nullptr);
        KemCmcpDialogConstruct(&dialog, KemCmcpSignalingStackNextDialogId(stack), &ref, remote, stack, &kOps);
    }
    ~TestDialog() { KemCmcpDialogDestruct(&dialog); }
};

// What came back for one request: "none", or the results and dialog ids of the replies.
struct Outcome
{
    bool done = false;
    bool answered = false;
    std::vector<uint32_t> results;
    std::vector<std::string> ids; // "local/remote" ("-" when absent)

    static void Callback(KemTransaction*, const KemResponse* response, void* data)
    {
        Outcome* o = static_cast<Outcome*>(data);
        o->done = true;
        if (!response)
            return;
        KemCmcpReplies* replies = KemCmcpRepliesParse(KemResponseGetBodyCStr(response), KemAllocatorGetDefault());
        if (!replies)
            return;
        o->answered = true;
        if (const KemVector_KemCmcpReply* list = KemCmcpRepliesContentGetReply(&replies->content))
        {
            for (const KemCmcpReply* r = list->begin; r != list->end; ++r)
            {
                o->results.push_back(r->result);
                const KemProtocolDialogId& id = r->base.dialogId;
                o->ids.push_back(
                    std::to_string(id.local) + "/" +
                    (KemProtocolDialogIdHasRemote(&id) ? std::to_string(id.remote) : std::string("-")));
            }
        }
        KemCmcpRepliesFree(replies);
    }
};

std::string Command(uint32_t local, int remote, const std::string& body)
{
    std::string id = "<dialogId><local>" + std::to_string(local) + "</local>";
    if (remote >= 0)
        id += "<remote>" + std::to_string(remote) + "</remote>";
    return "<command>" + id + "</dialogId>" + body + "</command>";
}

std::string Document(const std::string& commands, uint32_t version = 5, int atomic = -1)
{
    std::string head = "<commands version=\"" + std::to_string(version) + "\"";
    if (atomic >= 0)
        head += " atomic=\"" + std::to_string(atomic) + "\"";
    return head + "><from>scip:a@tunnel.test</from>" + commands + "</commands>";
}

class CmcpStackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        remote_ = KemCmcpSignalingStackCreateTaggedRemote(pair_.a(), pair_.sessionA());
        ASSERT_NE(remote_, nullptr);
    }
    void TearDown() override
    {
        if (remote_)
            KemRemoteEntityRemoveReference(remote_);
    }
    // Sends body as one request from A to B and lets everything run; time-outs included
    // when wait is set.
    Outcome Send(const std::string& body, KemTime wait = KEM_TIME_NS_PER_S)
    {
        outcomes_.emplace_back();
        Outcome* o = &outcomes_.back();
        KemRequest request;
        EXPECT_TRUE(KemRequestConstructCStr(&request, body.c_str(), 0, KemAllocatorGetDefault()));
        EXPECT_NE(KemRemoteEntitySendRequest(remote_, &request, &Outcome::Callback, o), nullptr);
        KemRequestDestruct(&request);
        pair_.Advance(wait);
        EXPECT_TRUE(o->done);
        return *o;
    }
    // A test dialog registered on B.
    TestDialog* AddDialogOnB()
    {
        dialogs_.emplace_back(new TestDialog(pair_.b(), nullptr));
        EXPECT_TRUE(KemCmcpSignalingStackAddDialog(pair_.b(), &dialogs_.back()->dialog));
        return dialogs_.back().get();
    }

    std::vector<std::unique_ptr<TestDialog>> dialogs_; // outlive the stacks' table references
    std::deque<Outcome> outcomes_;                     // outlive the transactions
    CmcpPair pair_;
    KemRemoteEntity* remote_ = nullptr;
};

TEST_F(CmcpStackTest, RoutesByDialogIdAndAdoptsTheFirstSender)
{
    TestDialog* d = AddDialogOnB();
    EXPECT_EQ(d->dialog.localId, 1u); // the first id handed out
    Outcome first = Send(Document(Command(7, 1, "<conferenceAccept/>")));
    ASSERT_TRUE(first.answered);
    EXPECT_EQ(first.results, std::vector<uint32_t>{200});
    EXPECT_EQ(first.ids, std::vector<std::string>{"7/1"});
    EXPECT_EQ(d->seen, std::vector<std::string>{"conferenceAccept"});
    EXPECT_EQ(d->from, "scip:a@tunnel.test");
    EXPECT_EQ(KemCmcpDialogGetRemoteId(&d->dialog), 7u);

    // Another sender id for that dialog, and a dialog that does not exist.
    Outcome other = Send(Document(Command(8, 1, "<conferenceAccept/>") + Command(8, 99, "<conferenceAccept/>")));
    EXPECT_EQ(other.results, (std::vector<uint32_t>{404, 404}));
    EXPECT_EQ(other.ids, (std::vector<std::string>{"8/1", "8/99"}));
    EXPECT_EQ(d->seen.size(), 1u);

    // The dialog's own answer reaches the peer.
    d->result = KemCmcpResultInvalidState;
    EXPECT_EQ(Send(Document(Command(7, 1, "<conferenceLeave><conference>c</conference></conferenceLeave>"))).results,
              std::vector<uint32_t>{407});
    KemCmcpSignalingStackRemoveDialog(pair_.b(), d->dialog.localId);
    EXPECT_EQ(KemRefCountedInitGetCount(&d->ref), 1);
}

TEST_F(CmcpStackTest, NewDialogsWithoutListenerOrMakerAreRefused)
{
    const std::string join = "<conferenceJoin><conference>scip:conf@x</conference></conferenceJoin>";
    const std::string sub = "<subscribe><resource>scip:conf@x</resource><package>participant</package>"
                            "<duration>3600</duration></subscribe>";
    const std::string unsub = "<unsubscribe><resource>scip:conf@x</resource><package>participant</package>"
                              "</unsubscribe>";
    Outcome none = Send(Document(Command(3, -1, join) + Command(4, -1, sub) + Command(5, -1, unsub) +
                                 Command(6, -1, "<conferenceAccept/>")));
    EXPECT_EQ(none.results, (std::vector<uint32_t>{501, 501, 404, 404}));
    EXPECT_EQ(none.ids, (std::vector<std::string>{"3/-", "4/-", "5/-", "6/-"}));

    // A listener without a maker of dialogs: the dialog cannot be made.
    int listener = 0;
    KemCmcpSignalingStackSetServerDialogMakers(pair_.b(), nullptr, nullptr);
    KemCmcpSignalingStackSetMemberListener(pair_.b(), &listener);
    EXPECT_EQ(Send(Document(Command(3, -1, join))).results, std::vector<uint32_t>{404});
    EXPECT_EQ(KemCmcpSignalingStackGetDialogCount(pair_.b()), 0u);
}

TEST_F(CmcpStackTest, AtomicDocumentsStopAtTheFirstFailure)
{
    TestDialog* d = AddDialogOnB();
    const std::string ok = Command(7, (int)d->dialog.localId, "<conferenceAccept/>");
    const std::string bad = Command(7, 50, "<conferenceAccept/>");
    const struct
    {
        int atomic;
        size_t replies;
    } cases[] = {{-1, 3}, {0, 3}, {1, 3}, {2, 2}, {3, 2}, {4, 3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.atomic);
        d->seen.clear();
        Outcome o = Send(Document(ok + bad + ok, 5, c.atomic));
        ASSERT_EQ(o.results.size(), c.replies);
        EXPECT_EQ(o.results[0], 200u);
        EXPECT_EQ(o.results[1], 404u);
        EXPECT_EQ(d->seen.size(), c.replies == 3 ? 2u : 1u);
    }
}

TEST_F(CmcpStackTest, OtherVersionsAndUnreadableBodiesGetNoAnswer)
{
    TestDialog* d = AddDialogOnB();
    const std::string cmd = Command(7, (int)d->dialog.localId, "<conferenceAccept/>");
    for (const std::string& body : {Document(cmd, 4), Document(cmd, 6), std::string("<hello/>"),
                                    std::string("<replies version=\"5\"/>")})
    {
        SCOPED_TRACE(body);
        Outcome o = Send(body, 31 * KEM_TIME_NS_PER_S);
        EXPECT_FALSE(o.answered);
    }
    EXPECT_TRUE(d->seen.empty());
    // The session stayed up all along, and the stack still answers.
    EXPECT_EQ(KemScipSessionGetState(pair_.sessionA()), KemScipSessionStateActive);
    EXPECT_EQ(Send(Document(cmd)).results, std::vector<uint32_t>{200});
}

TEST_F(CmcpStackTest, CommandsSentByTheStackCarryTheUntaggedFrom)
{
    TestDialog* d = AddDialogOnB();
    KemCmcpCommand commands[2];
    for (KemCmcpCommand& c : commands)
    {
        KemProtocolDialogId id;
        KemProtocolDialogIdConstruct(&id, 12, KemAllocatorGetDefault());
        KemProtocolDialogIdSetRemote(&id, d->dialog.localId);
        KemCmcpConferenceAccept accept;
        KemCmcpConferenceAcceptConstruct(&accept, KemAllocatorGetDefault());
        KemCmcpCommandBody body;
        KemCmcpCommandBodyConstructConferenceAccept(&body, &accept, KemAllocatorGetDefault());
        ASSERT_TRUE(KemCmcpCommandConstruct(&c, &id, &body, KemAllocatorGetDefault()));
        KemCmcpCommandBodyDestruct(&body);
        KemCmcpConferenceAcceptDestruct(&accept);
        KemProtocolDialogIdDestruct(&id);
    }
    Outcome o;
    ASSERT_NE(KemCmcpSignalingStackSendCommands_(pair_.a(), remote_, commands, 2, &Outcome::Callback, &o), nullptr);
    pair_.Advance(KEM_TIME_NS_PER_S);
    EXPECT_EQ(o.results, (std::vector<uint32_t>{200, 200}));
    EXPECT_EQ(d->from, "scip:a@tunnel.test");
    EXPECT_EQ(d->seen.size(), 2u);
    for (KemCmcpCommand& c : commands)
        KemCmcpCommandDestruct(&c);
    KemCmcpSignalingStackRemoveDialog(pair_.b(), d->dialog.localId);
}

bool EndsWithTag(const std::string& s, std::string* tag)
{
    const size_t at = s.rfind(";tag=");
    if (at == std::string::npos || s.size() - at != 5 + 16)
        return false;
    for (size_t i = at + 5; i < s.size(); ++i)
        if (!isxdigit((unsigned char)s[i]) || islower((unsigned char)s[i]))
            return false;
    *tag = s.substr(at);
    return true;
}

TEST_F(CmcpStackTest, TwoDialogsOverOneSessionKeepIndependentTags)
{
    KemRemoteEntity* second = KemCmcpSignalingStackCreateTaggedRemote(pair_.a(), pair_.sessionA());
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second, remote_);
    std::string t1, t2, l1, l2;
    ASSERT_TRUE(EndsWithTag(KemRemoteEntityGetUri(remote_), &t1));
    ASSERT_TRUE(EndsWithTag(KemRemoteEntityGetUri(second), &t2));
    ASSERT_TRUE(EndsWithTag(cmcp_test::Str(&remote_->localUri), &l1));
    ASSERT_TRUE(EndsWithTag(cmcp_test::Str(&second->localUri), &l2));
    EXPECT_NE(t1, t2);
    EXPECT_NE(l1, l2);
    EXPECT_NE(t1, l1);
    EXPECT_EQ(std::string(KemRemoteEntityGetUri(remote_)).rfind("scip:b@tunnel.test;tag=", 0), 0u);
    EXPECT_EQ(KemCmcpSignalingStackGetSession(pair_.a(), second), pair_.sessionA());

    // Each reaches B as its own peer: one dialog per remote entity on B, told apart.
    TestDialog* d1 = AddDialogOnB();
    TestDialog* d2 = AddDialogOnB();
    KemRemoteEntity* saved = remote_;
    EXPECT_EQ(Send(Document(Command(21, (int)d1->dialog.localId, "<conferenceAccept/>"))).results,
              std::vector<uint32_t>{200});
    remote_ = second;
    EXPECT_EQ(Send(Document(Command(22, (int)d2->dialog.localId, "<conferenceAccept/>"))).results,
              std::vector<uint32_t>{200});
    remote_ = saved;
    EXPECT_EQ(KemCmcpDialogGetRemoteId(&d1->dialog), 21u);
    EXPECT_EQ(KemCmcpDialogGetRemoteId(&d2->dialog), 22u);
    KemRemoteEntityRemoveReference(second);
    KemCmcpSignalingStackRemoveDialog(pair_.b(), d1->dialog.localId);
    KemCmcpSignalingStackRemoveDialog(pair_.b(), d2->dialog.localId);
}
} // namespace
