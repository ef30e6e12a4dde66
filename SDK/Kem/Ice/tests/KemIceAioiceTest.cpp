// Our ICE media stream against aioice (Debian's python3-aioice) in a peer process: two
// components on 127.0.0.1 and ::1, role conflicts against aioice as controlling agent, and
// a candidate of aioice withheld from us and learned as peer-reflexive. ICE timers run in
// real time here, as aioice's do.
#include <gtest/gtest.h>

#include <sstream>

#include "Ice/tests/KemIceTestSupport.h"
#include "tests/peers/KemPeerProcess.h"

using namespace icetest;

namespace
{

const char* kPeer = KEM_ICE_PEER_DIR "/KemIceAioicePeer.py";

struct AioiceCandidate
{
    uint32_t component;
    std::string foundation;
    uint32_t priority;
    std::string host;
    uint16_t port;
};

class KemIceAioiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (access("/usr/bin/python3", X_OK) != 0 || system("/usr/bin/python3 -c 'import aioice' 2>/dev/null") != 0)
            GTEST_SKIP() << "python3-aioice is not installed";
        ASSERT_NE(KemSocketTimerLoopConstructAndStart(&loop, "Ice aioice loop", 0, Alloc()), nullptr);
        ASSERT_NE(KemUdpTransportConstruct(&udp, KemSocketTimerLoopGetSocketEngine(&loop), Alloc()), nullptr);
        started = true;
    }
    void TearDown() override
    {
        if (!started)
            return;
        agent.reset();
        peer.reset();
        KemUdpTransportDestruct(&udp);
        KemSocketTimerLoopDestruct(&loop);
    }
    // Starts aioice on address and reads its credentials and candidates.
    void StartPeer(const std::string& address, bool controlling, const std::string& tieBreaker = "-")
    {
        peer.reset(new KemPeerProcess);
        ASSERT_TRUE(peer->Start("/usr/bin/python3", {kPeer, address, controlling ? "1" : "0", "2", tieBreaker},
                               false));
        std::string line;
        while (peer->NextLine(&line) && line != "END")
        {
            std::istringstream in(line);
            std::string word;
            in >> word;
            if (word == "LOCAL")
                in >> ufrag >> pwd;
            else if (word == "CAND")
            {
                AioiceCandidate c;
                std::string type;
                in >> c.component >> c.foundation >> c.priority >> c.host >> c.port >> type;
                candidates.push_back(c);
            }
        }
        ASSERT_EQ(line, "END");
        ASSERT_FALSE(ufrag.empty());
    }
    // Our stream on address, with aioice's candidates (minus the withheld components).
    KemIceMediaStream* StartOurs(const std::string& address, bool offerer, std::vector<uint32_t> withhold = {})
    {
        agent.reset(new Agent(KemSocketTimerLoopGetTimerService(&loop), offerer));
        const std::string local = address.find(':') != std::string::npos ? "[" + address + "]:0" : address + ":0";
        KemIceMediaStream* s = agent->AddStream(KemUdpTransportGetTransport(&udp), {local});
        EXPECT_TRUE(KemIceMediaStreamStartAddressGathering(s, &OnGathered, nullptr));
        for (uint32_t c = 1; c <= 2; ++c)
        {
            bool skip = false;
            for (uint32_t w : withhold)
                skip = skip || w == c;
            KemVector_KemTransportAddress v;
            KemVector_KemTransportAddressConstructDefault(&v, Alloc());
            for (auto& ac : candidates)
            {
                if (ac.component != c || skip)
                    continue;
                KemTransportAddress a;
                const std::string text =
                    (ac.host.find(':') != std::string::npos ? "[" + ac.host + "]" : ac.host) + ":" + std::to_string(ac.port);
                KemTransportAddressConstructFromString(&a, KemUdpTransportGetTransport(&udp), text.c_str(),
                                                       (uint32_t)text.size());
                KemStringConstructCStr(&a.foundation, ac.foundation.c_str(), Alloc());
                a.priority = ac.priority;
                a.type = KemTransportAddressTypeHost;
                a.presence |= KEM_TRANSPORT_ADDRESS_FOUNDATION | KEM_TRANSPORT_ADDRESS_PRIORITY |
                              KEM_TRANSPORT_ADDRESS_TYPE;
                KemVector_KemTransportAddressPushBack(&v, &a);
                KemTransportAddressDestruct(&a);
            }
            if (KemVector_KemTransportAddressSize(&v))
            {
                EXPECT_TRUE(KemIceMediaStreamSetRemoteAddresses(s, c, &v));
            }
            KemVector_KemTransportAddressDestruct(&v);
        }
        EXPECT_TRUE(KemIceMediaStreamSetRemoteIceState(s, ufrag.c_str(), pwd.c_str(), false));
        // Ours to aioice.
        KemString f, p;
        KemStringConstructDefault(&f, Alloc());
        KemStringConstructDefault(&p, Alloc());
        KemIceMediaStreamGetLocalIceState(s, &f, &p, nullptr);
        peer->Command("REMOTE " + Str(&f) + " " + Str(&p));
        KemStringDestruct(&f);
        KemStringDestruct(&p);
        for (uint32_t c = 1; c <= 2; ++c)
        {
            KemVector_KemTransportAddress v;
            KemVector_KemTransportAddressConstructDefault(&v, Alloc());
            KemIceMediaStreamGetLocalCandidates(s, c, &v, true);
            for (uint32_t i = 0; i < KemVector_KemTransportAddressSize(&v); ++i)
            {
                const KemTransportAddress* a = KemVector_KemTransportAddressAt(&v, i);
                char host[64];
                KemSocketAddressToString(&a->socketAddress, host, sizeof host);
                peer->Command("CAND " + std::to_string(c) + " " + KemStringGetCStr(&a->foundation) + " " +
                             std::to_string(a->priority) + " " + host + " " + std::to_string(a->socketAddress.port) +
                             " host");
            }
            KemVector_KemTransportAddressDestruct(&v);
        }
        return s;
    }
    std::string LineStartingWith(const std::string& prefix)
    {
        std::string line;
        while (peer->NextLine(&line))
            if (line.rfind(prefix, 0) == 0)
                return line;
        return "";
    }
    // Media both ways on each component.
    void ExchangeMedia(KemIceMediaStream* s)
    {
        for (uint32_t c = 1; c <= 2; ++c)
        {
            const std::string mine = "ours-" + std::to_string(c);
            ASSERT_TRUE(KemIceMediaStreamSend(s, c, mine.data(), (uint32_t)mine.size()));
            EXPECT_TRUE(peer->WaitForLine("RECV " + std::to_string(c) + " " + mine, 20));
            const std::string theirs = "aioice-" + std::to_string(c);
            peer->Command("SEND " + std::to_string(c) + " " + theirs);
            EXPECT_TRUE(WaitUntil([&] { return agent->R().HasPacket(c, theirs); }));
        }
    }

    KemSocketTimerLoop loop;
    KemUdpTransport udp;
    bool started = false;
    std::unique_ptr<KemPeerProcess> peer;
    std::unique_ptr<Agent> agent;
    std::string ufrag, pwd;
    std::vector<AioiceCandidate> candidates;
};

class KemIceAioiceLoopbackTest : public KemIceAioiceTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(KemIceAioiceLoopbackTest, ControllingAgainstAioice)
{
    StartPeer(GetParam(), false);
    KemIceMediaStream* s = StartOurs(GetParam(), true);
    peer->Command("CONNECT");
    ASSERT_TRUE(KemIceMediaStreamStartConnectivityChecking(s, &OnChecked, nullptr));
    ASSERT_TRUE(WaitUntil([&] { return agent->R().Checks() == 1; }, 30));
    EXPECT_TRUE(agent->R().checkSuccess);
    EXPECT_EQ(LineStartingWith("CONNECTED"), "CONNECTED controlled");
    for (uint32_t c = 1; c <= 2; ++c)
    {
        KemTransportAddress remote;
        ASSERT_TRUE(KemIceMediaStreamGetSelectedRemoteAddress(s, c, &remote));
        KemTransportAddressDestruct(&remote);
    }
    ExchangeMedia(s);
    // aioice's consent checks keep being answered.
    EXPECT_TRUE(WaitUntil([&] {
        peer->Command("STATS");
        std::string line = LineStartingWith("CONSENT");
        return line.size() > 8 && atoi(line.c_str() + 8) >= 4;
    }, 20));
}

INSTANTIATE_TEST_SUITE_P(V4AndV6, KemIceAioiceLoopbackTest, ::testing::Values("127.0.0.1", "::1"));

// aioice controlling too: the greater tie-breaker keeps the role. aioice's component 2
// candidate is withheld from us: learned from its check as peer-reflexive and used.
TEST_F(KemIceAioiceTest, RoleConflictAndPeerReflexiveCandidate)
{
    for (bool weWin : {true, false})
    {
        StartPeer("127.0.0.1", true, weWin ? "0x1000000000000000" : "0xF000000000000000");
        KemIceMediaStream* s = StartOurs("127.0.0.1", true, {2});
        {
            KemMutexGuard g(&agent->session.lock);
            agent->session.tieBreaker = 0x8000000000000000ull;
        }
        peer->Command("CONNECT");
        // aioice's check of component 2 reaches us first and waits for our checking.
        ASSERT_TRUE(WaitUntil([&] {
            KemMutexGuard g(&agent->session.lock);
            return KemVector_KemVoidPtrSize(&s->components[1].pendingActions) > 0;
        }, 20)) << weWin;
        ASSERT_TRUE(KemIceMediaStreamStartConnectivityChecking(s, &OnChecked, nullptr));
        ASSERT_TRUE(WaitUntil([&] { return agent->R().Checks() == 1; }, 30)) << weWin;
        EXPECT_TRUE(agent->R().checkSuccess) << weWin;
        const std::string connected = LineStartingWith("CONNECTED");
        EXPECT_EQ(connected, weWin ? "CONNECTED controlled" : "CONNECTED controlling") << weWin;
        EXPECT_EQ(KemIceMediaStreamIsControlling(s), weWin);
        KemVector_KemTransportAddress v;
        KemVector_KemTransportAddressConstructDefault(&v, Alloc());
        ASSERT_TRUE(KemIceMediaStreamGetRemoteCandidates(s, 2, &v));
        ASSERT_GE(KemVector_KemTransportAddressSize(&v), 1u);
        const KemTransportAddress* learned = KemVector_KemTransportAddressAt(&v, 0);
        EXPECT_EQ(std::string(KemStringGetCStr(&learned->foundation)).substr(0, 2), "*P");
        KemVector_KemTransportAddressDestruct(&v);
        ExchangeMedia(s);
        agent.reset();
        peer.reset();
        candidates.clear();
        ufrag.clear();
    }
}

} // namespace
