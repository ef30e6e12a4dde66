// Our ICE media stream against aioice (Debian's python3-aioice) in a peer process: two
// components on 127.0.0.1 and ::1, role conflicts against aioice as controlling agent, and
// a candidate of aioice withheld from us and learned as peer-reflexive. ICE timers run in
// real time here, as aioice's do.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>

#include <memory>
#include <sstream>

#include "Ice/tests/KemIceTestSupport.h"
#include "Os/testing/KemTestFiles.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/KemTestPath.h"

using namespace icetest;

namespace
{

// Path of the Python script that runs aioice; KEM_ICE_PEER_DIR must be a string macro defined
// before this line. The tests steer the script with text lines: they send REMOTE, CAND, CONNECT,
// SEND and STATS, and they read LOCAL, CAND, END, CONNECTED, RECV and CONSENT.
const std::string kPeer = std::string(KEM_ICE_PEER_DIR) + "/KemIceAioicePeer.py";

// Holds one CAND line of the peer, with the fields in the order in which the line carries them.
// The type word at the end of the line is read but not kept, because StartOurs hands these entries
// to our stream as host candidates.
struct AioiceCandidate
{
    uint32_t component;
    std::string foundation;
    uint32_t priority;
    std::string host;
    uint16_t port;
};

// The helpers have a fixed order: StartPeer stores aioice's credentials and candidates in the
// fixture, StartOurs feeds them to our stream and sends our side back, and the test then sends
// CONNECT and starts our own checks. StartOurs writes to the peer process, so it cannot come
// first.
class KemIceAioiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The import is tried in a separate interpreter, so a missing module shows up as a
        // non-zero exit status and the test is skipped, not failed. The skip returns from SetUp at
        // once, before anything has been constructed.
        if (access("/usr/bin/python3", X_OK) != 0 || system("/usr/bin/python3 -c 'import aioice' 2>/dev/null") != 0)
            GTEST_SKIP() << "python3-aioice is not installed";
        ASSERT_NE(KemSocketTimerLoopConstructAndStart(&loop, "Ice aioice loop", 0, Alloc()), nullptr);
        ASSERT_NE(KemUdpTransportConstruct(&udp, KemSocketTimerLoopGetSocketEngine(&loop), Alloc()), nullptr);
        // GoogleTest runs TearDown even after a skip or a fatal failure in SetUp. This flag tells
        // it whether the loop and the transport were both constructed and may be destructed.
        started = true;
    }
    void TearDown() override
    {
        if (!started)
            return;
        // Users go before what they use: the agent's streams have sockets of the transport and
        // timers of the loop, and the transport was built on the loop's socket engine.
        agent.reset();
        peer.reset();
        KemUdpTransportDestruct(&udp);
        KemSocketTimerLoopDestruct(&loop);
    }
    // Starts aioice on address and reads its credentials and candidates.
    void StartPeer(const std::string& address, bool controlling, const std::string& tieBreaker = "-",
                   const std::string& netns = "")
    {
        peer.reset(new KemPeerProcess);
        // Arguments of the script: the address to use, 1 when aioice is to be controlling, the
        // number of components, and the tie-breaker, for which "-" is passed when the test does
        // not choose one.
        std::vector<std::string> args = {kPeer, address, controlling ? "1" : "0", "2", tieBreaker};
        if (netns.empty())
        {
            ASSERT_TRUE(peer->Start("/usr/bin/python3", args, false));
        }
        else
        {
            // The command becomes "ip netns exec <netns> /usr/bin/python3 <script> ...", so the
            // words are put in front of the script and its four arguments. The program itself is
            // given to Start and is not part of args.
            args.insert(args.begin(), {"netns", "exec", netns, "/usr/bin/python3"});
            ASSERT_TRUE(peer->Start("/usr/sbin/ip", args, false));
        }
        std::string line;
        // A peer that ends early leaves this loop without END, and the assertion below reports it.
        // Candidates are appended and not cleared here, so a test that starts a second peer has to
        // empty the vector first.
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
        // Still empty when no LOCAL line came. This works for a second peer only if the test
        // cleared the fragment of the first one.
        ASSERT_FALSE(ufrag.empty());
    }
    // Our stream on address, with aioice's candidates (minus the withheld components).
    // With a STUN server the stream gathers in the network namespace netnsFd (when given) and
    // the exchange waits until gathering is complete.
    KemIceMediaStream* StartOurs(const std::string& address, bool offerer, std::vector<uint32_t> withhold = {},
                                 const std::string& stunServer = "", int netnsFd = -1)
    {
        agent.reset(new Agent(KemSocketTimerLoopGetTimerService(&loop), offerer));
        if (!stunServer.empty())
        {
            const size_t colon = stunServer.rfind(':');
            EXPECT_TRUE(KemIceMultimediaSessionSetStunServer(&agent->session, stunServer.substr(0, colon).c_str(),
                                                             (uint16_t)atoi(stunServer.c_str() + colon + 1)));
        }
        const std::string local = address.find(':') != std::string::npos ? "[" + address + "]:0" : address + ":0";
        KemIceMediaStream* s = agent->AddStream(KemUdpTransportGetTransport(&udp), {local});
        int home = -1;
        if (netnsFd >= 0)
        {
            // setns moves just the calling thread, so its present namespace is kept open here and
            // entered again as soon as gathering has started. A socket stays in the namespace in
            // which it was made, so the stream keeps working through the other one after the
            // return.
            home = open("/proc/self/ns/net", O_RDONLY);
            EXPECT_EQ(setns(netnsFd, CLONE_NEWNET), 0); // the sockets are made in the calling thread's namespace
        }
        EXPECT_TRUE(KemIceMediaStreamStartAddressGathering(s, &OnGathered, nullptr));
        if (home >= 0)
        {
            EXPECT_EQ(setns(home, CLONE_NEWNET), 0);
            close(home);
        }
        // Our candidates are read once, further down, and sent to aioice. A server-reflexive
        // candidate that came in after that would never reach it, so gathering has to be over by
        // now.
        if (!stunServer.empty())
        {
            EXPECT_TRUE(WaitUntil([&] { return agent->R().GatheredAll(); }));
        }
        for (uint32_t c = 1; c <= 2; ++c)
        {
            bool skip = false;
            // For a withheld component the vector stays empty and SetRemoteAddresses is not
            // called. Our stream can then learn of that candidate only from a check that aioice
            // sends.
            for (uint32_t w : withhold)
                skip = skip || w == c;
            KemVector_KemTransportAddress v;
            KemVector_KemTransportAddressConstructDefault(&v, Alloc());
            for (auto& ac : candidates)
            {
                if (ac.component != c || skip)
                    continue;
                KemTransportAddress a;
                const std::string text = (ac.host.find(':') != std::string::npos ? "[" + ac.host + "]" : ac.host) +
                                         ":" + std::to_string(ac.port);
                KemTransportAddressConstructFromString(&a, KemUdpTransportGetTransport(&udp), text.c_str(),
                                                       (uint32_t)text.size());
                KemStringConstructCStr(&a.foundation, ac.foundation.c_str(), Alloc());
                a.priority = ac.priority;
                a.type = KemTransportAddressTypeHost;
                // The text form gives just the address and the port. The three fields above are
                // filled in by hand, so each must be marked as present by hand too.
                a.presence |=
                    KEM_TRANSPORT_ADDRESS_FOUNDATION | KEM_TRANSPORT_ADDRESS_PRIORITY | KEM_TRANSPORT_ADDRESS_TYPE;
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
            // Sends one CAND line for each local candidate, in the order component, foundation,
            // priority, host, port, type. StartPeer reads aioice's candidates in the same order.
            KemIceMediaStreamGetLocalCandidates(s, c, &v, true);
            for (uint32_t i = 0; i < KemVector_KemTransportAddressSize(&v); ++i)
            {
                const KemTransportAddress* a = KemVector_KemTransportAddressAt(&v, i);
                char host[64];
                KemSocketAddressToString(&a->socketAddress, host, sizeof host);
                peer->Command("CAND " + std::to_string(c) + " " + KemStringGetCStr(&a->foundation) + " " +
                              std::to_string(a->priority) + " " + host + " " + std::to_string(a->socketAddress.port) +
                              " " + KemTransportAddressTypeGetName(a->type));
            }
            KemVector_KemTransportAddressDestruct(&v);
        }
        return s;
    }
    // Reads on until a line begins with prefix and returns the empty string when the peer gives no
    // more lines. Lines passed over are lost, so a test has to ask for lines in the order in which
    // they arrive.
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
            // The texts name the sender and the component, so a packet on the wrong component or
            // one of our own cannot satisfy a wait. On component 2 we send "ours-2" and aioice is
            // told to send "aioice-2".
            const std::string mine = "ours-" + std::to_string(c);
            ASSERT_TRUE(KemIceMediaStreamSend(s, c, mine.data(), (uint32_t)mine.size()));
            EXPECT_TRUE(peer->WaitForLine("RECV " + std::to_string(c) + " " + mine, 20));
            const std::string theirs = "aioice-" + std::to_string(c);
            peer->Command("SEND " + std::to_string(c) + " " + theirs);
            EXPECT_TRUE(WaitUntil([&] { return agent->R().HasPacket(c, theirs); }));
        }
    }

    // The loop and the transport are plain structures that mean nothing until SetUp has
    // constructed them; started records that it did.
    KemSocketTimerLoop loop;
    KemUdpTransport udp;
    bool started = false;
    std::unique_ptr<KemPeerProcess> peer;
    std::unique_ptr<Agent> agent;
    std::string ufrag, pwd;
    std::vector<AioiceCandidate> candidates;
};

// Runs its test once for each address listed in the instantiation below. It is a class of its own
// because the TEST_F cases of the base fixture take no parameter.
class KemIceAioiceLoopbackTest : public KemIceAioiceTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(KemIceAioiceLoopbackTest, ControllingAgainstAioice)
{
    // aioice is told to be controlled while we are the offerer and begin as controlling, so the
    // roles agree from the start and aioice has to report "CONNECTED controlled".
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
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            peer->Command("STATS");
            std::string line = LineStartingWith("CONSENT");
            // "CONSENT " is 8 characters long, so the number begins at offset 8. The size test
            // rejects the empty string that LineStartingWith returns at the end of the output.
            // Each try sends STATS again, until the count is at least 4 or the wait runs out.
            return line.size() > 8 && atoi(line.c_str() + 8) >= 4;
        },
        20));
}

INSTANTIATE_TEST_SUITE_P(V4AndV6, KemIceAioiceLoopbackTest, ::testing::Values("127.0.0.1", "::1"));

// aioice controlling too: the greater tie-breaker keeps the role. aioice's component 2
// candidate is withheld from us: learned from its check as peer-reflexive and used.
TEST_F(KemIceAioiceTest, RoleConflictAndPeerReflexiveCandidate)
{
    // Our tie-breaker is set to 0x8000000000000000 below, between the two values given to aioice.
    // Against 0x1000000000000000 ours is greater and we stay controlling; against
    // 0xF000000000000000 we have to give the role up.
    for (bool weWin : {true, false})
    {
        StartPeer("127.0.0.1", true, weWin ? "0x1000000000000000" : "0xF000000000000000");
        KemIceMediaStream* s = StartOurs("127.0.0.1", true, {2});
        {
            // Replaces the random tie-breaker of the session. This has to happen before CONNECT,
            // because the first check that aioice sends is already compared with it.
            KemMutexGuard g(&agent->session.lock);
            agent->session.tieBreaker = 0x8000000000000000ull;
        }
        peer->Command("CONNECT");
        // aioice's check of component 2 reaches us first and waits for our checking.
        ASSERT_TRUE(WaitUntil(
            [&]
            {
                // An arriving check adds to this list while the test waits, so it is read under
                // the session lock. The components are indexed from 0: components[1] is component
                // 2.
                KemMutexGuard g(&agent->session.lock);
                return KemVector_KemVoidPtrSize(&s->components[1].pendingActions) > 0;
            },
            20))
            << weWin;
        ASSERT_TRUE(KemIceMediaStreamStartConnectivityChecking(s, &OnChecked, nullptr));
        ASSERT_TRUE(WaitUntil([&] { return agent->R().Checks() == 1; }, 30)) << weWin;
        EXPECT_TRUE(agent->R().checkSuccess) << weWin;
        // aioice names its final role. It was started as controlling, so "controlled" shows that
        // it gave way to our greater tie-breaker.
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
        // The next round needs fresh state. StartPeer appends to candidates, so entries left here
        // would give the new stream the ports of a peer that is gone, and a fragment left here
        // would hide a missing LOCAL line.
        agent.reset();
        peer.reset();
        candidates.clear();
        ufrag.clear();
    }
}

// ---- Behind a real NAT --------------------------------------------------------------------------

// Three network namespaces made by the test: ours behind a router that masquerades (an
// nftables rule) towards a network where coturn and aioice are. Addresses exist only inside
// these namespaces.
class NatNetwork
{
public:
    bool Create(std::string* why)
    {
        // The process number keeps the names of two runs on one machine apart. Modulo 1000000 it
        // has at most six digits, so an interface name such as kia999999 has 9 characters, well
        // under the 15 that Linux allows.
        const std::string p = std::to_string(getpid() % 1000000);
        inside = "kemice-in-" + p;
        router = "kemice-nat-" + p;
        outside = "kemice-out-" + p;
        const std::string a = "kia" + p, b = "kib" + p, c = "kic" + p, d = "kid" + p;
        const std::string script = "set -e; exec >/dev/null 2>&1; "
                                   "ip netns add " +
                                   inside + "; ip netns add " + router + "; ip netns add " + outside +
                                   "; "
                                   "ip link add " +
                                   a + " netns " + inside + " type veth peer name " + b + " netns " + router +
                                   "; "
                                   "ip link add " +
                                   c + " netns " + router + " type veth peer name " + d + " netns " + outside +
                                   "; "
                                   "ip -n " +
                                   inside + " addr add 10.64.1.2/24 dev " + a + "; ip -n " + inside + " link set " + a +
                                   " up; "
                                   "ip -n " +
                                   inside + " link set lo up; ip -n " + inside +
                                   " route add default via 10.64.1.1; "
                                   "ip -n " +
                                   router + " addr add 10.64.1.1/24 dev " + b + "; ip -n " + router + " link set " + b +
                                   " up; "
                                   "ip -n " +
                                   router + " addr add 10.64.2.1/24 dev " + c + "; ip -n " + router + " link set " + c +
                                   " up; "
                                   "ip -n " +
                                   outside + " addr add 10.64.2.2/24 dev " + d + "; ip -n " + outside + " link set " +
                                   d +
                                   " up; "
                                   "ip -n " +
                                   outside +
                                   " link set lo up; "
                                   "ip netns exec " +
                                   router +
                                   " sysctl -qw net.ipv4.ip_forward=1; "
                                   "ip netns exec " +
                                   router +
                                   " nft add table ip nat; "
                                   "ip netns exec " +
                                   router +
                                   " nft add chain ip nat post '{ type nat hook postrouting priority 100 ; }'; "
                                   "ip netns exec " +
                                   router + " nft add rule ip nat post oifname " + c + " masquerade";
        // Set before the script runs, because a script that stops half way may already have made
        // some of the namespaces, and the destructor has to delete those too.
        made = true;
        // The double quotes pass the script to bash as one argument, so the script itself must
        // contain neither double quotes nor dollar signs. The single quotes inside it keep the
        // semicolons of the nft chain from ending the command.
        if (system(("/bin/bash -c \"" + script + "\"").c_str()) != 0)
        {
            *why = "network namespaces with an nftables masquerade rule cannot be made here (needs root, ip and nft)";
            return false;
        }
        // "ip netns add" leaves a file with the namespace's name here; an open descriptor of it is
        // what setns needs in StartOurs.
        insideFd = open(("/var/run/netns/" + inside).c_str(), O_RDONLY);
        if (insideFd < 0)
        {
            *why = "the inside namespace cannot be opened";
            return false;
        }
        return true;
    }
    ~NatNetwork()
    {
        // coturn runs in the outside namespace and is ended before that is deleted. Deleting a
        // namespace takes its veth interfaces along. The status of each deletion is ignored, since
        // after a failed Create some of the namespaces may not exist.
        StopTurn();
        if (insideFd >= 0)
            close(insideFd);
        if (made)
            for (auto& ns : {inside, router, outside})
                if (system(("ip netns del " + ns + " >/dev/null 2>&1").c_str()) != 0)
                {
                }
    }
    // coturn (STUN only) in the outside namespace on 10.64.2.2:3478.
    bool StartTurn()
    {
        folder = std::make_unique<KemTestTempDir>("kem-ice-turn");
        if (!folder->Ok())
            return false;
        const std::string& dir = folder->path;
        std::vector<std::string> args = {"netns",
                                         "exec",
                                         outside,
                                         "turnserver",
                                         "--stun-only",
                                         "-n",
                                         "--no-tls",
                                         "--no-dtls",
                                         "--no-cli",
                                         "--no-auth",
                                         "--no-rfc5780",
                                         "-m",
                                         "1",
                                         "--listening-ip",
                                         "10.64.2.2",
                                         "--listening-port",
                                         "3478",
                                         "--pidfile",
                                         dir + "/pid",
                                         "--userdb",
                                         dir + "/db",
                                         "--log-file",
                                         dir + "/log",
                                         "--no-stdout-log"};
        KemPeerProcessOptions options;
        options.input = options.output = options.errors = "/dev/null";
        if (!turn.Start("/usr/sbin/ip", args, options))
            return false;
        // Ready once its TCP listener answers inside the outside namespace.
        const std::string probe = "ip netns exec " + outside + " bash -c 'exec 3<>/dev/tcp/10.64.2.2/3478' 2>/dev/null";
        // bash opens a TCP connection for a /dev/tcp path, so status 0 means that the listener
        // accepted one. The probe is repeated until then or until the wait runs out.
        return WaitUntil([&] { return system(probe.c_str()) == 0; }, 15);
    }
    void StopTurn()
    {
        // The process goes first because its pid file, database and log are in the folder.
        turn.Terminate();
        folder.reset();
    }

    std::string inside, router, outside;
    int insideFd = -1;

private:
    bool made = false;
    KemPeerProcess turn;
    std::unique_ptr<KemTestTempDir> folder;
};

TEST_F(KemIceAioiceTest, ServerReflexiveThroughNat)
{
    NatNetwork nat;
    std::string why;
    if (!nat.Create(&why))
        GTEST_SKIP() << why;
    ASSERT_TRUE(nat.StartTurn()) << "turnserver (Debian coturn) in the outside namespace";
    StartPeer("10.64.2.2", false, "-", nat.outside);
    KemIceMediaStream* s = StartOurs("10.64.1.2", true, {}, "10.64.2.2:3478", nat.insideFd);
    // The server-reflexive candidate is the NAT's address.
    KemVector_KemTransportAddress v;
    KemVector_KemTransportAddressConstructDefault(&v, Alloc());
    ASSERT_TRUE(KemIceMediaStreamGetLocalCandidates(s, 1, &v, true));
    bool sawSrflx = false;
    for (uint32_t i = 0; i < KemVector_KemTransportAddressSize(&v); ++i)
    {
        const KemTransportAddress* a = KemVector_KemTransportAddressAt(&v, i);
        if (a->type != KemTransportAddressTypeServerReflexive)
            continue;
        sawSrflx = true;
        char ip[64];
        KemSocketAddressToString(&a->socketAddress, ip, sizeof ip);
        EXPECT_STREQ(ip, "10.64.2.1");
        EXPECT_STREQ(KemStringGetCStr(&a->foundation), "S0");
    }
    KemVector_KemTransportAddressDestruct(&v);
    // Without this the loop above would pass without testing anything when no server-reflexive
    // candidate was gathered.
    ASSERT_TRUE(sawSrflx);
    peer->Command("CONNECT");
    ASSERT_TRUE(KemIceMediaStreamStartConnectivityChecking(s, &OnChecked, nullptr));
    ASSERT_TRUE(WaitUntil([&] { return agent->R().Checks() == 1; }, 30));
    EXPECT_TRUE(agent->R().checkSuccess);
    EXPECT_EQ(LineStartingWith("CONNECTED"), "CONNECTED controlled");
    for (uint32_t c = 1; c <= 2; ++c)
    {
        KemTransportAddress local;
        ASSERT_TRUE(KemIceMediaStreamGetSelectedLocalAddress(s, c, &local));
        char ip[64];
        KemSocketAddressToString(&local.socketAddress, ip, sizeof ip);
        EXPECT_STREQ(ip, "10.64.2.1") << "the path goes through the NAT's mapping";
        KemTransportAddressDestruct(&local);
    }
    ExchangeMedia(s);
    // Both belong to the fixture and would outlive the local nat. They are dropped here so that
    // the peer process has ended before the namespace in which it runs is deleted.
    agent.reset();
    peer.reset();
}

} // namespace
