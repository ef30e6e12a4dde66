// Point-to-point calls between two processes over loopback UDP and TCP, each side a real SCIP
// stack with a local participant: this test's own (KemParticipantNode) and the participant
// peer (kem-participant-peer), driven over its standard input.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Client/KemClientMediaSession.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestWait.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/participantpeer/KemParticipantNode.h"
#include "tests/peers/KemTestPath.h"

namespace
{
// The lines of this side's node, waited for like the peer's.
class Lines
{
  public:
    void Add(const std::string& l)
    {
        {
            std::lock_guard<std::mutex> g(cv_.mutex());
            lines_.push_back(l);
        }
        cv_.Notify();
    }
    bool Wait(const std::string& l)
    {
        return cv_.Wait([&] { return Count(l) > 0; }, std::chrono::seconds(30));
    }
    size_t CountNow(const std::string& l)
    {
        std::lock_guard<std::mutex> g(cv_.mutex());
        return Count(l);
    }

  private:
    size_t Count(const std::string& l)
    {
        size_t n = 0;
        for (auto& x : lines_)
            n += x == l;
        return n;
    }
    KemTestCondition cv_;
    std::vector<std::string> lines_;
};

using Peer = KemPeerCommandRunner;
} // namespace

TEST(KemLocalParticipantCall, PointToPointBetweenTwoProcesses)
{
    for (const char* transport : {"UDP", "TCP"})
    {
        SCOPED_TRACE(transport);
        Lines mine;
        KemParticipantNode a;
        ASSERT_TRUE(a.Start(transport, "alice", [&](const std::string& l) { mine.Add(l); }));
        Peer b;
        ASSERT_TRUE(b.p.Start(KEM_PARTICIPANT_PEER, {"--transport", transport, "--user", "bob"}));
        ASSERT_EQ(b.Run("answer inside"), "1");
        // Both media sessions get video and audio connections, described to the far end in
        // the call (a far-end source is announced once its receiver exists).
        ASSERT_EQ(a.Run("media"), "1");
        ASSERT_EQ(b.Run("media"), "1");
        EXPECT_EQ(a.Run("source video cam"), "1");
        EXPECT_EQ(a.Run("source audio mic"), "3");
        // The far end's "Camera" is not known before the call.
        ASSERT_EQ(a.Run("register Camera"), "1");

        std::string target = b.Run("uri");
        ASSERT_EQ(a.Run("join " + target), "0");
        // The peer answered inside its incoming-call callback: DELAYANSWER there.
        ASSERT_TRUE(b.p.WaitForLine("incoming alice DELAYANSWER"));
        ASSERT_TRUE(mine.Wait("connected 0 -"));
        ASSERT_TRUE(mine.Wait("joined bob"));
        EXPECT_EQ(a.Run("state"), "CONNECTED");
        EXPECT_EQ(b.Run("state"), "CONNECTED");
        // This side's sources appear at the far end with their descriptions, and its request
        // to show one reaches this side.
        EXPECT_TRUE(b.p.WaitForLine("source+ 1 video cam"));
        EXPECT_TRUE(b.p.WaitForLine("source+ 3 audio mic"));
        EXPECT_EQ(b.Run("showsrc 1 640 360 30"), "1");
        EXPECT_TRUE(mine.Wait("shown 1 640x360 30"));
        // The camera's packets reach the far end's decoder over the negotiated connection.
        EXPECT_TRUE(KemTestWaitUntil([&] { return a.Run("frames 1") != "0" && b.Run("decoded") != "0"; },
                                     kKemTestWaitLimit, std::chrono::milliseconds(10)));

        // "Camera" goes only once the far end advertised it.
        EXPECT_EQ(a.Run("send Camera pan 10"), "1");
        ASSERT_EQ(b.Run("register Camera"), "1");
        // The far end's new capabilities reach this side as an update: the send is refused
        // until then.
        ASSERT_TRUE(KemTestWaitUntil([&] { return a.Run("send Camera pan 10") == "0"; }, kKemTestWaitLimit,
                                     std::chrono::milliseconds(10)));
        EXPECT_TRUE(b.p.WaitForLine("generic Camera pan 10"));
        // And the other way.
        EXPECT_EQ(b.Run("send Camera tilt"), "0");
        EXPECT_TRUE(mine.Wait("generic Camera tilt"));

        // Leave: 0 here, 3 (remote terminated) there, both idle again.
        ASSERT_EQ(a.Run("leave"), "1");
        ASSERT_TRUE(mine.Wait("ended 0"));
        ASSERT_TRUE(b.p.WaitForLine("ended 3"));
        EXPECT_TRUE(b.p.WaitForLine("left alice"));
        // "ended" is reported just before the state returns to idle.
        EXPECT_TRUE(KemTestWaitUntil([&] { return a.Run("state") == "IDLE"; }, kKemTestWaitLimit,
                                     std::chrono::milliseconds(10)));
        EXPECT_TRUE(KemTestWaitUntil([&] { return b.Run("state") == "IDLE"; }, kKemTestWaitLimit,
                                     std::chrono::milliseconds(10)));
        EXPECT_EQ(b.p.CountLines("generic Camera pan 10"), 1u);
        EXPECT_EQ(mine.CountNow("ended 0"), 1u);
        EXPECT_EQ(b.p.CountLines("ended 3"), 1u);
        b.p.Command("quit");
        b.p.Stop();
        a.Stop();
    }
}

namespace
{
// Sends a command line to the conference peer and waits for its answer; true for "ok".
bool Do(KemPeerProcess& peer, const std::string& line)
{
    const size_t ok = peer.CountLines("ok " + line), failed = peer.CountLines("fail " + line);
    if (!peer.Command(line))
        return false;
    KemTestWaitUntil([&] { return peer.CountLines("ok " + line) > ok || peer.CountLines("fail " + line) > failed; },
                     kKemTestWaitLimit, std::chrono::milliseconds(2));
    return peer.CountLines("ok " + line) > ok;
}
} // namespace

TEST(KemLocalParticipantCall, ConferenceAgainstTheConferencePeer)
{
    KemPeerProcess conf;
    ASSERT_TRUE(conf.Start(KEM_CONFERENCE_PEER, {"--transport", "UDP", "--fast"}));
    Lines mine;
    KemParticipantNode a;
    ASSERT_TRUE(a.Start("UDP", "alice", [&](const std::string& l) { mine.Add(l); }));
    (void)KemClientMediaSessionGetLogCategory();
    kem_test::KemLogCapture log("info@KemClient info@KemScipSessionDialog");
    ASSERT_EQ(a.Run("selectcount 2"), "1");
    ASSERT_EQ(a.Run("media"), "1");
    ASSERT_TRUE(Do(conf, "change +scip:ann@x.test=Ann;video/1/cam +scip:bob@x.test=Bob"));
    const std::string target = "scip:conf@127.0.0.1:" + std::to_string(conf.port()) + ";transport=UDP";

    // Join: connected as a conference (the renderer asks for two selected places), the roster and the selection as remote participants.
    ASSERT_EQ(a.Run("join " + target), "0");
    ASSERT_TRUE(mine.Wait("connected 1 -"));
    ASSERT_TRUE(mine.Wait("conference-joined"));
    char name[16];
    ASSERT_TRUE(KemLocalParticipantGetConferenceName(a.participant(), name, sizeof name));
    EXPECT_EQ(std::string(name), target.substr(0, sizeof name - 1)); // cut and terminated
    ASSERT_TRUE(mine.Wait("joined Ann"));
    ASSERT_TRUE(mine.Wait("joined Bob"));
    EXPECT_TRUE(mine.Wait("source+ 1 video cam"));
    // A member's source is announced once its receiver exists.
    EXPECT_EQ(a.Run("receiver 1"), "1");
    // The membership names the conference that was called.
    EXPECT_TRUE(conf.WaitForLineWith("join 1 scip:conf@127.0.0.1:" + std::to_string(conf.port()), " -"));
    Do(conf, "selected scip:bob@x.test");
    EXPECT_TRUE(mine.Wait("selected Bob:24>0"));

    // A member's source is asked for through the membership.
    EXPECT_EQ(a.Run("showsrc 1 640 360 30"), "1");
    EXPECT_TRUE(conf.WaitForLineWith("show 1 1 ", ""));

    // Conference data to one member and to everyone, and back from the router.
    EXPECT_EQ(a.Run("csend ConfData hello scip:bob@x.test"), "0");
    EXPECT_EQ(a.Run("csend ConfMsg all"), "0");
    // The source is this endpoint's URI as the peer escapes it.
    EXPECT_TRUE(conf.WaitForLineWith("generic 1 scip:alice@127.0.0.1", " scip:bob@x.test ConfData hello"));
    EXPECT_TRUE(conf.WaitForLineWith("generic 1 scip:alice@127.0.0.1", " - ConfMsg all"));
    ASSERT_TRUE(Do(conf, "generic 1 ConfMsg news scip:ann@x.test"));
    EXPECT_TRUE(mine.Wait("cgeneric scip:ann@x.test ConfMsg news"));
    EXPECT_EQ(a.Run("send Camera x"), "1"); // no point-to-point data in a conference

    // The renderer's and the application's requests reach the membership; an unknown
    // selection mode goes out as 0.
    const std::pair<const char*, const char*> requests[] = {
        {"selmode 2", "selfview 1 2"}, {"selmode 9", "selfview 1 0"}, {"cflag 1", "dynamicview 1 1"},
        {"cmode 3", "audio 1 3"},      {"cshow 2", "video 1 2:on"}};
    for (const auto& r : requests)
    {
        EXPECT_EQ(a.Run(r.first), "1") << r.first;
        EXPECT_TRUE(conf.WaitForLineWith(r.second, "")) << r.first;
    }

    // The member stops sending the source: its receiver goes before it is reported removed.
    ASSERT_TRUE(Do(conf, "change ~scip:ann@x.test=Ann"));
    EXPECT_TRUE(mine.Wait("source- 1"));
    EXPECT_EQ(a.Run("receiver 1"), "0");

    // Leave: the conference leave completes first, then the session is terminated.
    ASSERT_EQ(a.Run("leave"), "1");
    ASSERT_TRUE(mine.Wait("ended 0"));
    EXPECT_TRUE(mine.Wait("left Ann"));
    for (const auto& r : requests)
        EXPECT_EQ(a.Run(r.first), "0") << r.first; // no conference any more
    auto lines = log.Lines();
    size_t leaveDone = lines.size(), terminateSent = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (leaveDone == lines.size() && lines[i].find("Conference leave completed") != std::string::npos)
            leaveDone = i;
        if (terminateSent == lines.size() && lines[i].find("Sent an terminate for session") != std::string::npos)
            terminateSent = i;
    }
    ASSERT_LT(leaveDone, lines.size());
    ASSERT_LT(terminateSent, lines.size());
    EXPECT_LT(leaveDone, terminateSent);

    // A refused join ends the call with end reason 4.
    ASSERT_TRUE(Do(conf, "joinmode refuse"));
    ASSERT_EQ(a.Run("join " + target), "0");
    EXPECT_TRUE(mine.Wait("ended 4"));
    EXPECT_TRUE(KemTestWaitUntil([&] { return a.Run("state") == "IDLE"; }));
    a.Stop();
    conf.Command("quit");
    conf.Stop();
}
