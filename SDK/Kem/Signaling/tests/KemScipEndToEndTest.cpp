// Two SCIP stacks in two processes: this test's stack and the SCIP test peer, on loopback,
// directly or through the seeded lossy relay, over UDP and TCP.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "ProtocolStack/KemPacketEnvelope.h"
#include "Xml/testing/KemLibXml2.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/scippeer/KemScipNode.h"
#include "tests/peers/KemTestPath.h"

#if defined(KEM_SCIP_PEER) && defined(KEM_LOSSY_RELAY)

namespace
{

// The packets a relay captured: a line with the length, then the bytes.
std::vector<std::string> ReadCapture(const std::string& path)
{
    std::vector<std::string> packets;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line))
    {
        const size_t n = std::stoul(line);
        std::string bytes(n, '\0');
        in.read(&bytes[0], (std::streamsize)n);
        if ((size_t)in.gcount() != n)
            break;
        packets.push_back(bytes);
    }
    return packets;
}

std::string TempPath(const char* name)
{
    return std::string(testing::TempDir()) + name + std::to_string(getpid());
}

// A self-signed certificate (also its own authority) and its key for the TLS runs, made
// once per test process with the openssl command.
const std::string& TlsDir()
{
    static const std::string dir = [] {
        const std::string d = TempPath("scip-tls-");
        const std::string command = "mkdir -p " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d +
                                    "/k.pem -out " + d + "/c.pem -days 2 -subj /CN=127.0.0.1 -addext " +
                                    "basicConstraints=critical,CA:TRUE -addext subjectAltName=IP:127.0.0.1 " +
                                    ">/dev/null 2>&1";
        return system(command.c_str()) == 0 ? d : std::string();
    }();
    return dir;
}

class KemScipEndToEnd : public testing::TestWithParam<const char*>
{
protected:
    bool Tls() const { return std::string(GetParam()) == "TLS"; }
    void StartPeer(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args{"--transport", GetParam()};
        if (Tls())
        {
            ASSERT_FALSE(TlsDir().empty()) << "openssl could not make a test certificate";
            args.insert(args.end(), {"--cert", TlsDir() + "/c.pem", "--key", TlsDir() + "/k.pem"});
        }
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(peer_.Start(KEM_SCIP_PEER, args));
    }
    bool StartNode(KemScipNode* node, bool fast = false, int64_t requestTimeout = 0)
    {
        if (Tls())
            node->SetTlsFiles(TlsDir() + "/c.pem", TlsDir() + "/k.pem");
        return node->Start(GetParam(), "alice", fast, requestTimeout);
    }
    // Results of one document, as "200,404".
    static std::string Results(const KemScipNode::Outcome& o)
    {
        std::string s;
        for (size_t i = 0; i < o.results.size(); ++i)
            s += (i ? "," : "") + std::to_string(o.results[i]);
        return s;
    }

    KemPeerProcess peer_;
};

TEST_P(KemScipEndToEnd, CommandsAreRoutedAndAnsweredOnceEach)
{
    StartPeer();
    KemScipNode node;
    ASSERT_TRUE(StartNode(&node, false, 3 * KEM_TIME_NS_PER_S));
    struct Case
    {
        const char* spec;
        uint32_t atomic;
        const char* results;
    } cases[] = {
        {"d1", 0, "200"},
        {"d1,d99,unknown,init,new", 0, "200,404,501,501,404"},
        {"d99,d1", 1, "404,200"},
        {"d99,d1", 2, "404"},          // atomic: stops at the first failure
        {"d1,unknown,d1", 3, "200,501"},
    };
    uint32_t tag = 100;
    for (const Case& c : cases)
    {
        const int key = node.Send(peer_.port(), c.spec, tag, c.atomic);
        ASSERT_GE(key, 0);
        const KemScipNode::Outcome o = node.Wait(key);
        EXPECT_EQ(1, o.calls) << c.spec;
        EXPECT_TRUE(o.response) << c.spec;
        EXPECT_EQ(c.results, Results(o)) << c.spec << " atomic " << c.atomic;
        tag += 10;
    }
    // A document of version 2 gets no response at all: the request ends at its deadline.
    const int key = node.Send(peer_.port(), "d1", 900, 0, 2);
    const KemScipNode::Outcome o = node.Wait(key);
    EXPECT_EQ(1, o.calls);
    EXPECT_FALSE(o.response);
    // The peer is still there, and asks this side in turn.
    ASSERT_TRUE(peer_.Command("send " + std::to_string(node.port()) + " 0 7 d1,d42"));
    EXPECT_TRUE(peer_.WaitForLine("replies 7 200,404"));
    EXPECT_EQ(std::vector<uint32_t>{7}, node.Handled());
    EXPECT_EQ(0u, peer_.CountLines("handled 900"));
}

// A relay sees TLS records only, so the capture runs over UDP and TCP; the same packets
// travel inside TLS.
class KemScipEndToEndCapture : public KemScipEndToEnd
{
};

TEST_P(KemScipEndToEndCapture, EveryPacketBetweenTheStacksIsWellFormed)
{
    StartPeer();
    const std::string capture = TempPath("scip-capture-");
    KemPeerProcess relay;
    std::vector<std::string> args{"--target", std::to_string(peer_.port()), "--capture", capture};
    if (std::string(GetParam()) == "TCP")
        args.push_back("--tcp");
    ASSERT_TRUE(relay.Start(KEM_LOSSY_RELAY, args));
    {
        KemScipNode node;
        ASSERT_TRUE(StartNode(&node));
        for (uint32_t i = 0; i < 5; ++i)
        {
            const int key = node.Send(relay.port(), "d1,d2,unknown", 10 * i + 1, i % 4);
            ASSERT_TRUE(node.Wait(key).response);
        }
    }
    relay.Stop();
    const std::vector<std::string> packets = ReadCapture(capture);
    EXPECT_GE(packets.size(), 10u);
    for (const std::string& p : packets)
    {
        std::string error;
        EXPECT_TRUE(KemLibXmlRead(p, &error)) << error << ": " << p;
        KemPacket* packet = KemPacketParseBuffer(p.data(), (uint32_t)p.size(), KemAllocatorGetDefault());
        EXPECT_TRUE(packet && KemPacketIsVersionSupported(packet)) << p;
        KemPacketFree(packet);
    }
    remove(capture.c_str());
}

TEST_P(KemScipEndToEnd, StoppingWithRequestsPendingEndsEachOnceAndReturns)
{
    StartPeer();
    // A relay that loses everything: no request is ever answered.
    KemPeerProcess relay;
    std::vector<std::string> args{"--target", std::to_string(peer_.port()), "--loss", "100"};
    if (std::string(GetParam()) != "UDP")
        args = {"--target", "1", "--tcp"}; // accepts, then cannot reach its target: the peer never answers
    ASSERT_TRUE(relay.Start(KEM_LOSSY_RELAY, args));
    KemScipNode node;
    ASSERT_TRUE(StartNode(&node));
    std::vector<int> keys;
    for (uint32_t i = 0; i < 8; ++i)
        keys.push_back(node.Send(relay.port(), "d1", i + 1));
    node.StopStack();
    for (int key : keys)
    {
        if (key < 0)
            continue; // refused at once: no callback is due
        const KemScipNode::Outcome o = node.Peek(key);
        EXPECT_EQ(1, o.calls);
        EXPECT_FALSE(o.response);
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, KemScipEndToEnd, testing::Values("UDP", "TCP", "TLS"));
INSTANTIATE_TEST_SUITE_P(Transports, KemScipEndToEndCapture, testing::Values("UDP", "TCP"));

// Under loss, delay and duplication on UDP every request is answered exactly once: its
// callback runs once, the peer's dialog sees it once.
TEST(KemScipEndToEndLossy, EveryRequestIsAnsweredExactlyOnce)
{
    KemPeerProcess peer;
    ASSERT_TRUE(peer.Start(KEM_SCIP_PEER, {"--transport", "UDP", "--fast"}));
    const std::string capture = TempPath("scip-lossy-");
    KemPeerProcess relay;
    ASSERT_TRUE(relay.Start(KEM_LOSSY_RELAY, {"--target", std::to_string(peer.port()), "--seed", "8", "--loss", "15",
                                              "--dup", "20", "--delay-ms", "60", "--capture", capture}));
    KemScipNode node;
    ASSERT_TRUE(node.Start("UDP", "alice", true, 8 * KEM_TIME_NS_PER_S));
    const uint32_t count = 30;
    std::map<int, uint32_t> tags;
    for (uint32_t i = 0; i < count; ++i)
    {
        const int key = node.Send(relay.port(), "d1", 1000 + i);
        ASSERT_GE(key, 0);
        tags[key] = 1000 + i;
    }
    uint32_t answered = 0;
    for (auto& kv : tags)
    {
        const KemScipNode::Outcome o = node.Wait(kv.first);
        EXPECT_EQ(1, o.calls) << kv.second;
        if (o.response)
        {
            ++answered;
            EXPECT_EQ("200", std::to_string(o.results.empty() ? 0 : o.results[0])) << kv.second;
            EXPECT_TRUE(peer.WaitForLine("handled " + std::to_string(kv.second)));
        }
    }
    // With at most four sends per request a few may be lost for good; most must get through.
    EXPECT_GE(answered, count - 3);
    node.Stop();
    peer.Command("quit");
    peer.Stop();
    for (uint32_t i = 0; i < count; ++i)
        EXPECT_LE(peer.CountLines("handled " + std::to_string(1000 + i)), 1u) << "request handled twice";
    // No callback ran again after the stack stopped.
    for (auto& kv : tags)
        EXPECT_EQ(1, node.Peek(kv.first).calls);
    relay.Stop();
    for (const std::string& p : ReadCapture(capture))
    {
        std::string error;
        EXPECT_TRUE(KemLibXmlRead(p, &error)) << error;
    }
    remove(capture.c_str());
}

} // namespace

#endif
