// Point-to-point calls between two processes over loopback UDP and TCP, each side a real SCIP
// stack with a local participant: this test's own (KemParticipantNode) and the participant
// peer (kem-participant-peer), driven over its standard input.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Os/testing/KemTestWait.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/participantpeer/KemParticipantNode.h"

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

struct Peer
{
    KemPeerProcess p;
    int tag = 0;
    // Runs a command and returns its result.
    std::string Run(const std::string& command)
    {
        std::string t = std::to_string(++tag);
        if (!p.Command("run " + t + " " + command))
            return "";
        std::string prefix = "done " + t + " ";
        for (std::string line; p.NextLine(&line);)
            if (line.compare(0, prefix.size(), prefix) == 0)
                return line.substr(prefix.size());
        return "";
    }
};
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
        // This side's sources appear at the far end with their descriptions.
        EXPECT_TRUE(b.p.WaitForLine("source+ 1 video cam"));
        EXPECT_TRUE(b.p.WaitForLine("source+ 3 audio mic"));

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
        EXPECT_EQ(a.Run("state"), "IDLE");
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
