// SCIP sessions between two stacks in two processes over UDP and TCP: one side in this
// process (LocalEnd), the other in the SCIP test peer (kem-scip-peer --sessions), which
// reports every listener callback as an event line. The shared session scenarios run with
// the session initiated from either side; every callback of both sides is checked once
// each and in order, none after Stop.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <tuple>

#include "KemScipSessionTestSupport.h"
#include "tests/peers/KemPeerProcess.h"
#include "Os/testing/KemTestWait.h"
#include "tests/peers/KemTestPath.h"

#if defined(KEM_SCIP_PEER)

using namespace scip_session_test;

namespace
{

// A side in the SCIP test peer: commands go to the peer as "session TAG ...", its output is
// read on the calling thread (only the test thread calls), sorting "done TAG RESULT" lines
// and the event lines of each session.
class PeerEnd : public SessionEnd
{
  public:
    ~PeerEnd() override
    {
        peer_.Command("quit");
        peer_.Stop();
    }
    bool Start(const char* transport)
    {
        return peer_.Start(KEM_SCIP_PEER, {"--transport", transport, "--user", "peer", "--sessions"});
    }

    std::string Uri() override { return Call("uri"); }
    int Create(const std::string& uri) override { return std::atoi(Call("create " + uri).c_str()); }
    int Incoming() override
    {
        const size_t before = incoming_.size();
        if (!Pump([&] { return incoming_.size() > before; }))
            return 0;
        return incoming_[before];
    }
    bool Caps(int id, uint32_t bandwidth) override { return Flag("caps", id, std::to_string(bandwidth)); }
    bool Endpoint(int id, const std::string& endpointId) override { return Flag("endpoint", id, endpointId); }
    bool Initiate(int id) override { return Flag("initiate", id); }
    bool Accept(int id) override { return Flag("accept", id); }
    bool AcceptUpdate(int id, bool accept) override { return Flag("update", id, accept ? "1" : "0"); }
    bool Show(int id, uint32_t source) override
    {
        return Flag("show", id, std::to_string(source) + " 1280 720 30");
    }
    bool Hide(int id, uint32_t source) override { return Flag("hide", id, std::to_string(source)); }
    bool Generic(int id, const std::string& content, bool withResult) override
    {
        return Flag(withResult ? "genericr" : "generic", id, content);
    }
    bool Terminate(int id) override { return Flag("terminate", id); }
    void Stop(int id) override { Flag("stop", id); }
    int RawReinitiate(int id, uint32_t bandwidth) override
    {
        return std::atoi(Call("reinit " + std::to_string(id) + " " + std::to_string(bandwidth)).c_str());
    }
    void On(int id, const std::string& content, const std::string& actions) override
    {
        EXPECT_TRUE(Flag("on", id, content + " " + actions));
    }
    bool WaitFor(int id, const std::string& line, size_t count = 1) override
    {
        return Pump(
            [&]
            {
                size_t n = 0;
                for (const std::string& e : events_[id])
                    n += e == line;
                return n >= count;
            });
    }
    std::string Events(int id) override
    {
        Call("dialogs"); // every event printed before now has been read
        std::string out;
        for (const std::string& e : events_[id])
            out += (out.empty() ? "" : " ") + e;
        return out;
    }
    uint32_t State(int id) override { return (uint32_t)std::atoi(Query(id).c_str()); }
    uint32_t RemoteBandwidth(int id) override
    {
        const std::string q = Query(id);
        const size_t space = q.find(' ');
        return space == std::string::npos ? 0 : (uint32_t)std::atoi(q.c_str() + space + 1);
    }
    std::string RemoteEndpoint(int id) override { return Call("remoteendpoint " + std::to_string(id)); }
    size_t Dialogs() override { return (size_t)std::atoi(Call("dialogs").c_str()); }

  private:
    std::string Query(int id) { return Call("query " + std::to_string(id)); }
    bool Flag(const std::string& verb, int id, const std::string& rest = "")
    {
        return Call(verb + " " + std::to_string(id) + (rest.empty() ? "" : " " + rest)) == "1";
    }
    // Runs one command in the peer and gives its result ("" when none came in time).
    std::string Call(const std::string& command)
    {
        const int tag = ++tags_;
        if (!peer_.Command("session " + std::to_string(tag) + " " + command))
        {
            ADD_FAILURE() << "the peer does not take commands";
            return "";
        }
        if (!Pump([&] { return done_.count(tag) != 0; }))
        {
            ADD_FAILURE() << "no result for " << command;
            return "";
        }
        const std::string result = done_[tag];
        done_.erase(tag);
        return result;
    }
    // Reads the peer's lines until cond holds (true), the guard time passed or the peer's
    // output ended (false).
    template <typename F> bool Pump(F&& cond)
    {
        KemTestWaitUntil([&] {
            if (cond() || ended_)
                return true;
            const auto before = std::chrono::steady_clock::now();
            std::string line;
            if (peer_.NextLine(&line, 1))
                Take(line);
            else if (std::chrono::steady_clock::now() - before < std::chrono::milliseconds(500))
                ended_ = true; // no line and no wait: the peer is gone
            return cond() || ended_;
        });
        return cond();
    }
    // "done TAG RESULT" or "event SID STATE REASON TEXT".
    void Take(const std::string& line)
    {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "done")
        {
            int tag = 0;
            in >> tag;
            std::string result;
            std::getline(in, result);
            done_[tag] = result.empty() ? result : result.substr(1);
            return;
        }
        if (word != "event")
            return;
        int sid = 0;
        uint32_t state = 0;
        std::string reason, text;
        in >> sid >> state >> reason;
        std::getline(in, text);
        text = text.empty() ? text : text.substr(1);
        // The reason number and the text agree; a session is reported terminated once it
        // is, and announced by Initiated while it is being authorized.
        if (text.rfind("Terminated(", 0) == 0)
        {
            EXPECT_EQ(text, scip_session_text::Terminated((uint32_t)std::atoi(reason.c_str()))) << line;
            EXPECT_EQ(state, (uint32_t)KemScipSessionStateTerminated) << line;
        }
        else
            EXPECT_EQ(reason, "-") << line;
        if (text.rfind("Initiated(", 0) == 0)
        {
            EXPECT_EQ(state, (uint32_t)KemScipSessionStateAuthorizing) << line;
            EXPECT_TRUE(events_[sid].empty()) << line;
            incoming_.push_back(sid);
        }
        events_[sid].push_back(text);
    }

    KemPeerProcess peer_;
    bool ended_ = false;
    int tags_ = 0;
    std::map<int, std::string> done_;
    std::map<int, std::vector<std::string>> events_;
    std::vector<int> incoming_;
};

// (transport, which side initiates)
class KemScipSessionProcess : public testing::TestWithParam<std::tuple<const char*, bool>>
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(local_.Start(std::get<0>(GetParam()), "local"));
        ASSERT_TRUE(peer_.Start(std::get<0>(GetParam())));
    }
    bool PeerInitiates() const { return std::get<1>(GetParam()); }
    SessionEnd& Initiator() { return PeerInitiates() ? (SessionEnd&)peer_ : local_; }
    SessionEnd& Answerer() { return PeerInitiates() ? (SessionEnd&)local_ : peer_; }

    LocalEnd local_;
    PeerEnd peer_;
};

TEST_P(KemScipSessionProcess, SessionLife)
{
    SessionLife(Initiator(), Answerer());
}

TEST_P(KemScipSessionProcess, TerminateFromEachSideAndNothingAfterStop)
{
    TerminateAndStop(Initiator(), Answerer());
}

INSTANTIATE_TEST_SUITE_P(Transports, KemScipSessionProcess,
                         testing::Combine(testing::Values("UDP", "TCP"), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<const char*, bool>>& info)
                         {
                             return std::string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_PeerInitiates" : "_LocalInitiates");
                         });

} // namespace

#endif
