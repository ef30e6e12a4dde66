// Remote entities: batching of items into packets, packet size limits, acknowledgements,
// URI adoption, version checks, connections that are slow or fail, stop with transactions
// pending, addresses, statistics, and every construction and send path under allocation
// failures.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "Os/KemThread.h"

#include "Os/testing/KemTestAllocator.h"
#include "KemRemoteEntityTestHarness.h"
#include "ProtocolStack/KemProtocolStackInternal.h"
#include "ProtocolStack/KemRemoteEntityInternal.h"
#include "Os/testing/KemTestWait.h"

using namespace kem_remote_test;

namespace
{

// A body of exactly size bytes (at least 14) whose text runs stay short enough for the reader.
std::string Body(size_t size)
{
    std::string inner;
    // The outer tags take 7 bytes, as does an empty inner element. A size of 14 thus leaves room
    // for one empty element, while a size below 7 would wrap round to a huge number.
    size_t left = size - 7;
    while (left > 0)
    {
        size_t chunk = left > 1000 ? 1000 : left;
        // A rest of 1 to 6 bytes could not hold an element of its own, so this piece shrinks to
        // leave exactly 7. With 1003 bytes left it becomes 996 instead of 1000, and the last 7
        // form an empty element.
        if (left - chunk > 0 && left - chunk < 7)
            chunk = left - 7;
        inner += "<c>" + std::string(chunk - 7, 'x') + "</c>";
        left -= chunk;
    }
    return "<b>" + inner + "</b>";
}

TEST(KemRemoteEntityTest, RequestsWithinTheDelayShareOnePacketInIssueOrder)
{
    Harness h(true);
    const KemTime t0 = h.Now();
    ASSERT_NE(h.SendRequest("<a>1</a>"), nullptr);
    h.Advance(10 * kMs);
    ASSERT_NE(h.SendRequest("<a>2</a>"), nullptr);
    // The first request was made at 0 ms and the second at 10 ms, so it is now 19 ms and nothing
    // has left. The packet goes at 20 ms, which shows that the second request joined the running
    // delay and did not restart it.
    h.Advance(9 * kMs);
    EXPECT_TRUE(h.Sent().empty());
    h.Advance(1 * kMs);
    auto sent = h.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at, t0 + 20 * kMs);
    ASSERT_EQ(sent[0].items.size(), 2u);
    EXPECT_EQ(sent[0].items[0].id, 1u);
    EXPECT_EQ(sent[0].items[0].body, "<a>1</a>");
    EXPECT_EQ(sent[0].items[1].id, 2u);
    EXPECT_EQ(sent[0].srcUri, kLocalUri);
    EXPECT_EQ(sent[0].dstUri, kPeerUri);
}

// An entity made again for the same peer must not number its requests as the one before
// did: the peer still holds answers to those numbers and would replay them.
TEST(KemRemoteEntityTest, EntityMadeAgainForAPeerStartsAtAnotherNumber)
{
    Harness h(false);
    KemTransportAddress address;
    ASSERT_NE(KemTransportAddressConstructFromString(&address, h.Transport(), "10.0.0.9:5060", 13), nullptr);
    const char* uri = "scip:other@10.0.0.9:5060;transport=FAKE";
    KemRemoteEntity* first = KemProtocolStackGetOrCreateRemote(h.Stack(), uri, h.Transport(), &address);
    ASSERT_NE(first, nullptr);
    // Read before the reference is given back, because the entity may be destroyed after that.
    const uint32_t firstStart = first->nextTransactionId;
    // This is the last reference, so the entity leaves the map and the next call has to make a new
    // one for the same URI.
    KemProtocolStackRemoveRemoteReference(h.Stack(), first);
    KemRemoteEntity* second = KemProtocolStackGetOrCreateRemote(h.Stack(), uri, h.Transport(), &address);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->nextTransactionId, 0u);
    // Equal by chance once in 2^32 runs.
    EXPECT_NE(second->nextTransactionId, firstStart);
    KemProtocolStackRemoveRemoteReference(h.Stack(), second);
    KemTransportAddressDestruct(&address);
}

// The clock stands still for the first sixteen requests, so the number of items alone sends the
// packet. Fifteen wait and the sixteenth sends all of them together.
TEST(KemRemoteEntityTest, SixteenthTransactionSendsThePacketAtOnce)
{
    Harness h(true);
    for (int i = 0; i < 15; ++i)
        ASSERT_NE(h.SendRequest(), nullptr);
    EXPECT_TRUE(h.Sent().empty());
    ASSERT_NE(h.SendRequest(), nullptr);
    auto sent = h.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].items.size(), 16u);
    // The seventeenth starts a new batch.
    ASSERT_NE(h.SendRequest(), nullptr);
    h.Advance(20 * kMs);
    sent = h.Sent();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[1].items.size(), 1u);
    EXPECT_EQ(sent[1].items[0].id, 17u);
}

TEST(KemRemoteEntityTest, ZeroDelaySendsEveryItemAtOnce)
{
    KemProtocolStackParams p;
    KemProtocolStackReliableParamsConstructDefault(&p);
    // Zero turns batching off: each request leaves during its own call, so two requests make two
    // packets and the clock need not move.
    p.sendDelay = 0;
    Harness h(true, nullptr, &p);
    ASSERT_NE(h.SendRequest(), nullptr);
    ASSERT_NE(h.SendRequest(), nullptr);
    EXPECT_EQ(h.Sent().size(), 2u);
}

TEST(KemRemoteEntityTest, PacketSizeLimit)
{
    KemProtocolStackParams p;
    KemProtocolStackUnreliableParamsConstructDefault(&p);
    p.maxPacketSize = 4096;
    Harness h(false, nullptr, &p);
    // This body has 2507 bytes. One fits into a packet of 4096 bytes with its frame, but two need
    // 5014 bytes for the bodies alone.
    const std::string big = "<b>" + std::string(2500, 'x') + "</b>";
    const KemTime t0 = h.Now();

    // An item that would push the pending packet past the limit sends that packet first.
    ASSERT_NE(h.SendRequest(big.c_str()), nullptr);
    ASSERT_NE(h.SendRequest(big.c_str()), nullptr);
    // The first packet left at t0, before its delay was over, because the second request had to
    // have room. The second request now waits in a new batch.
    auto sent = h.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at, t0);
    ASSERT_EQ(sent[0].items.size(), 1u);
    EXPECT_EQ(sent[0].items[0].id, 1u);

    // An item that alone exceeds it fails; the pending packet is unaffected.
    const std::string huge = "<b>" + std::string(5000, 'x') + "</b>";
    // 5007 bytes of body cannot fit even an empty packet, so the call returns null. The check has
    // to come before the pending packet is touched, as request 2 must still go out alone after its
    // delay.
    EXPECT_EQ(h.SendRequest(huge.c_str()), nullptr);
    h.Advance(20 * kMs);
    sent = h.Sent();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[1].items.size(), 1u);
    EXPECT_EQ(sent[1].items[0].id, 2u);
    EXPECT_LE(sent[1].text.size(), 4096u);
    // 31 s is past the 30 s request timeout, so the two accepted requests have ended without an
    // answer.
    h.Advance(31 * kS);
    EXPECT_EQ(h.Outcomes().size(), 2u); // the failed send never calls back
}

// Two items that fit one datagram each but not together go out in two packets.
TEST(KemRemoteEntityTest, DatagramDefaultsNeverBatchBeyondOneDatagram)
{
    Harness h(false);
    // 65507 is the largest UDP payload over IPv4: 65535 less a 20-byte IP header and an 8-byte UDP
    // header.
    EXPECT_EQ(h.Params().maxPacketSize, 65507u);
    // The bytes of a packet without items, added up from its literal parts and the two URIs.
    const size_t frame = std::string("<packet srcUri=\"").size() + strlen(kLocalUri) +
                         std::string("\" dstUri=\"").size() + strlen(kPeerUri) +
                         std::string("\" version=\"2\"></packet>").size();
    const size_t itemOverhead = std::string("<request transactionId=\"1\"></request>").size();
    // Halves what the frame leaves of 65520 bytes and takes off the tags of one request. Two such
    // items and the frame make 65520 bytes, or 65519 if the halving drops a byte, both above the
    // limit, while one item alone needs about half of it.
    const std::string body = Body((65520 - frame) / 2 - itemOverhead); // together: just above 65,507 bytes
    ASSERT_GT(frame + 2 * (body.size() + itemOverhead), 65507u);
    ASSERT_NE(h.SendRequest(body.c_str()), nullptr);
    ASSERT_NE(h.SendRequest(body.c_str()), nullptr);
    h.Advance(20 * kMs);
    EXPECT_EQ(h.SentItems(KemContentTypeRequest).size(), 2u);
    // The first packet was pushed out by the second request and the second by the delay. The clock
    // stands at 20 ms, too early for resends to blur the count.
    EXPECT_EQ(h.Sent().size(), 2u);
    EXPECT_EQ(h.Statistics().requestSendFailures, 0u);
}

TEST(KemRemoteEntityTest, AdoptedUriIsWrittenEscapedIntoLaterPackets)
{
    Harness h(true);
    ASSERT_NE(h.SendRequest(), nullptr); // pending while the peer's packet arrives
    const char* adopted = "scip:me&co@10.0.0.1:5060;transport=FAKE;x=\"q\"";
    // The same URI as adopted, in the form it has inside an attribute. The entity has to store the
    // plain form and escape it again whenever it writes a packet.
    std::string escaped = "scip:me&amp;co@10.0.0.1:5060;transport=FAKE;x=&quot;q&quot;";
    h.Deliver("", escaped.c_str());
    // A packet without items is enough: the entity takes the destination that the peer wrote as
    // its own URI from now on.
    EXPECT_STREQ(KemStringGetCStr(&h.Remote()->localUri), adopted);
    h.Advance(20 * kMs);
    ASSERT_NE(h.SendRequest(), nullptr);
    h.Advance(20 * kMs);
    auto sent = h.Sent();
    ASSERT_EQ(sent.size(), 2u); // both parse (checked on record)
    // This request was queued under the old URI, yet its packet carries the new one. The source
    // therefore has to be settled when the packet is sent, not when its first item arrives.
    EXPECT_EQ(sent[0].srcUri, adopted);
    EXPECT_EQ(sent[1].srcUri, adopted);
    EXPECT_EQ(sent[0].items.size(), 1u);

    // Text appended to the local URI is escaped in the same way.
    EXPECT_TRUE(KemRemoteEntityAppendToLocalUri(h.Remote(), ";tag=<1>"));
    ASSERT_NE(h.SendRequest(), nullptr);
    h.Advance(20 * kMs);
    sent = h.Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].srcUri, std::string(adopted) + ";tag=<1>");
}

TEST(KemRemoteEntityTest, PacketOfAnotherVersionIsIgnoredEntirely)
{
    Harness h(false);
    h.requestMode = Harness::OnRequestMode::Answer;
    ASSERT_NE(h.SendRequest(), nullptr);
    h.Advance(20 * kMs);
    // Sent as version 1, where the packets in use carry version 2. Its parts would otherwise end
    // request 1, hand request 8 to the application, acknowledge 3 and change the local URI, so the
    // checks below cover the answer, the request and the URI.
    h.Deliver(Harness::ResponseItem(1) + Harness::RequestItem(8) + Harness::AckItem(3), "scip:other", 1);
    EXPECT_TRUE(h.Outcomes().empty());
    EXPECT_TRUE(h.Requests().empty());
    EXPECT_STREQ(KemStringGetCStr(&h.Remote()->localUri), kLocalUri);
}

TEST(KemRemoteEntityTest, UnknownNumbersAreIgnored)
{
    Harness h(false);
    // A response and an acknowledgement for numbers that were not in use, and an element the
    // reader does not know. None of them may call back or cause a packet.
    h.Deliver(Harness::ResponseItem(42) + Harness::AckItem(43) + "<future/>");
    EXPECT_TRUE(h.Outcomes().empty());
    EXPECT_TRUE(h.Sent().empty());
}

// Covers three states at the moment of the stop: a request that waits for its response, one still
// in the batch, and one received but not yet answered. The first two have callbacks and must fail
// once each; the received one just has to disappear.
TEST(KemRemoteEntityTest, StopFailsEveryPendingTransactionOnceAndRefusesLaterSends)
{
    Harness h(false);
    ASSERT_NE(h.SendRequest(), nullptr);
    h.Advance(20 * kMs); // sent, waiting for the response
    ASSERT_NE(h.SendRequest(), nullptr); // queued in the pending packet
    h.Deliver(Harness::RequestItem(5)); // held by the application
    ASSERT_EQ(h.Requests().size(), 1u);
    KemProtocolStackStop(h.Stack());
    auto outcomes = h.Outcomes();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_NE(outcomes[0].transaction, outcomes[1].transaction);
    EXPECT_FALSE(outcomes[0].hasResponse);
    EXPECT_FALSE(outcomes[1].hasResponse);
    // Both counts must be zero, so the received request is gone too although no outcome reports
    // it.
    EXPECT_EQ(KemTransactionManagerGetCount(&h.Remote()->transactions, true), 0u);
    EXPECT_EQ(KemTransactionManagerGetCount(&h.Remote()->transactions, false), 0u);

    const size_t packets = h.Sent().size();
    EXPECT_FALSE(h.Answer(h.Requests()[0])); // its response is not sent
    EXPECT_EQ(h.SendRequest(), nullptr);
    // 40 s is past the request timeout. A timer left running by the stop would show up here as a
    // third outcome or another packet.
    h.Advance(40 * kS);
    EXPECT_EQ(h.Outcomes().size(), 2u);
    EXPECT_EQ(h.Sent().size(), packets);
}

TEST(KemRemoteEntityTest, TransactionsWaitForAConnectionThatCompletes)
{
    Harness h(true);
    // Set before the first send, because that send is what opens the connection.
    h.connectStatus = KemTransportConnectionConnecting;
    ASSERT_NE(h.SendRequest(), nullptr);
    ASSERT_NE(h.SendRequest(), nullptr);
    // The wait is far longer than the send delay, so it is the unfinished connection that holds
    // the requests back. Both share one connection attempt.
    h.Advance(1 * kS);
    EXPECT_TRUE(h.Sent().empty());
    ASSERT_NE(h.lastConnection, nullptr);
    EXPECT_EQ(h.connectionsCreated, 1);
    // The status changes before the report, so an entity that looks at the connection during the
    // call finds it connected.
    h.lastConnection->status = KemTransportConnectionConnected;
    KemRemoteEntityOnConnectComplete(h.Remote(), true);
    h.Advance(20 * kMs);
    EXPECT_EQ(h.SentItems(KemContentTypeRequest).size(), 2u);
    EXPECT_TRUE(h.Outcomes().empty());
}

TEST(KemRemoteEntityTest, WaitingTransactionsFailWithTheConnection)
{
    struct Case
    {
        bool reported; // the transport reports the failure, else nothing ever comes
        // Measured from the time the request was made. A reported failure ends it at once, at t0 +
        // 0; without a report the request timeout ends it at t0 + 30 s, although nothing was ever
        // sent.
        KemTime endsAfter;
    } cases[] = {{true, 0}, {false, 30 * kS}};
    for (const Case& c : cases)
    {
        Harness h(true);
        h.connectStatus = KemTransportConnectionConnecting;
        const KemTime t0 = h.Now();
        ASSERT_NE(h.SendRequest(), nullptr);
        if (c.reported)
            KemRemoteEntityOnConnectComplete(h.Remote(), false);
        h.Advance(31 * kS);
        auto outcomes = h.Outcomes();
        // Exactly one outcome in both cases. In the reported case this also shows that the
        // timeout, which would have come at 30 s, was cancelled.
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_FALSE(outcomes[0].hasResponse);
        EXPECT_EQ(outcomes[0].at, t0 + c.endsAfter);
        EXPECT_TRUE(h.Sent().empty());
    }
}

TEST(KemRemoteEntityTest, NoConnectionFailsTheSendAtOnceWithoutCallback)
{
    Harness h(true);
    h.connectStatus = KemTransportConnectionClosed;
    // The null return is the whole report to the caller, so no callback may follow. The failure is
    // still counted in the statistics.
    EXPECT_EQ(h.SendRequest(), nullptr);
    h.Advance(31 * kS);
    EXPECT_TRUE(h.Outcomes().empty());
    EXPECT_EQ(h.Statistics().requestSendFailures, 1u);
}

TEST(KemRemoteEntityTest, KnownAddressIsNeverTakenOver)
{
    Harness h(true);
    KemRemoteEntity* remote = h.Remote();
    KemTransportAddress other;
    ASSERT_TRUE(KemTransportAddressConstructFromString(&other, h.Transport(), "10.9.9.9:7000", 13));
    // The call reports success even though an address is already set, but that address stays. A
    // caller cannot tell from the result that the new one was taken.
    EXPECT_TRUE(KemRemoteEntitySetAddress(remote, &other));
    char text[64];
    KemTransportAddressGetAddressAsStr(&remote->remoteAddress, text, sizeof text);
    EXPECT_STREQ(text, "10.0.0.2:5060");
    EXPECT_FALSE(KemRemoteEntityIsAddressCompatible(remote, &other.socketAddress));
    KemTransportAddressDestruct(&other);

    KemTransportAddress samePeerOtherPort;
    ASSERT_TRUE(KemTransportAddressConstructFromString(&samePeerOtherPort, h.Transport(), "10.0.0.2:6000", 13));
    EXPECT_TRUE(KemRemoteEntityIsAddressCompatible(remote, &samePeerOtherPort.socketAddress));
    KemTransportAddressDestruct(&samePeerOtherPort);
}

TEST(KemRemoteEntityTest, StatisticsText)
{
    Harness h(false);
    h.requestMode = Harness::OnRequestMode::Answer;
    ASSERT_NE(h.SendRequest(), nullptr);
    // The request leaves at 20 ms and its response comes 100 ms later, which gives the average of
    // 100. With this single sample the expected deviation is 50, half of it.
    h.Advance(20 * kMs + 100 * kMs);
    h.Deliver(Harness::ResponseItem(1) + Harness::RequestItem(1));
    KemString text;
    KemStringConstructDefault(&text, KemAllocatorGetDefault());
    ASSERT_TRUE(KemRemoteEntityFormatStatistics(h.Remote(), &text));
    // The answer to the received request is still waiting for its send delay, since the clock does
    // not move after the delivery. That is why one request is received but no response counts as
    // sent.
    const std::string expected = std::string("\nEntity: ") + kPeerUri +
                                 "\n"
                                 "Connections/Failures                 0          0\n"
                                 "Requests Sent                        1\n"
                                 "    Resent/Total Resends             0          0\n"
                                 "    Send Failures                    0\n"
                                 "    Got Response/Timed Out           1          0\n"
                                 "    Response Time Avg/Dev          100         50 ms\n"
                                 "Requests Received                    1\n"
                                 "    Ignored/No App Response          0          0\n"
                                 "Responses Sent                       0\n"
                                 "    Resent/Total Resends             0          0\n"
                                 "    Send Failures                    0\n"
                                 "    Acked/Timed Out                  0          0\n";
    EXPECT_EQ(KemStringGetCStr(&text), expected);
    KemStringDestruct(&text);
}

// ---- Allocation failures ------------------------------------------------------------------

// Every allocation of making a remote entity fails in turn: no entity, nothing kept.
TEST(KemRemoteEntityTest, ConstructionUnderAllocationFailures)
{
    // Declared outside the inner block, so the harness is gone before the final count of live
    // blocks.
    KemTestAllocator allocator;
    {
        Harness h(true, allocator.get());
        KemTransportAddress address;
        ASSERT_TRUE(KemTransportAddressConstructFromString(&address, h.Transport(), "10.0.0.3:5060", 13));
        const uint64_t before = allocator.LiveBlocks();
        bool made = false;
        // Fails the first allocation, then the second and so on, until the entity is made. If
        // creation needed 12 allocations, n = 13 would be the first round not to hit one. The
        // limit of 200 ends the loop if it never succeeds.
        for (uint64_t n = 1; n < 200 && !made; ++n)
        {
            allocator.FailAt(n);
            KemRemoteEntity* r = KemProtocolStackGetOrCreateRemote(h.Stack(), "scip:x@10.0.0.3:5060;transport=FAKE",
                                                                   h.Transport(), &address);
            // Failures are switched off before the result is looked at, so the release and the
            // checks run with a working allocator.
            allocator.FailAt(0);
            if (r)
            {
                made = true;
                KemRemoteEntityRemoveReference(r);
            }
            else
            {
                // A failed creation must give back whatever it had allocated before the failure,
                // in this very round.
                EXPECT_EQ(allocator.LiveBlocks(), before) << "allocation " << n;
            }
        }
        EXPECT_TRUE(made);
        KemTransportAddressDestruct(&address);
    }
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(allocator.BadFrees(), 0u);
}

// A request sent while allocation n fails either is refused at once (no callback) or
// ends exactly once; so does a response to a received request.
TEST(KemRemoteEntityTest, SendsUnderAllocationFailures)
{
    KemTestAllocator allocator;
    {
        KemProtocolStackParams p;
        KemProtocolStackUnreliableParamsConstructDefault(&p);
        Harness h(false, allocator.get(), &p);
        h.requestMode = Harness::OnRequestMode::Answer;
        // The entity is fetched once before failures begin, so the loop tests sending and
        // receiving and not its creation.
        h.Remote();
        size_t expectedOutcomes = 0;
        uint32_t request = 100;
        for (uint64_t n = 1; n <= 40; ++n)
        {
            // The count runs through both calls below: a small n hits the send, and a larger one
            // may hit the handling of the received request.
            allocator.FailAt(n);
            KemTransaction* t = h.SendRequest();
            // The number rises each round, starting at 101, so the entity never takes the packet
            // for a repeat of an earlier request.
            h.Deliver(Harness::RequestItem(++request));
            allocator.FailAt(0);
            if (t)
                ++expectedOutcomes;
            // Long enough for an accepted request to reach its 30 s timeout. Each non-null result
            // must have added exactly one outcome by now, and a refused one none.
            h.Advance(31 * kS);
            EXPECT_EQ(h.Outcomes().size(), expectedOutcomes) << "allocation " << n;
        }
        // Without this the loop would also pass if every send were refused.
        EXPECT_GT(expectedOutcomes, 0u);
        EXPECT_EQ(KemTransactionManagerGetCount(&h.Remote()->transactions, true), 0u);
        EXPECT_EQ(KemTransactionManagerGetCount(&h.Remote()->transactions, false), 0u);
    }
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(allocator.BadFrees(), 0u);
}

// ---- Tunnels ------------------------------------------------------------------------------

struct RecordingTunnel
{
    // Must stay the first member, as the callbacks cast the tunnel pointer back to this struct.
    KemRemoteEntityTunnel base;
    bool accept = true;
    std::vector<std::string> packets;
    // The transaction list that came with each accepted packet. A test hands it back in
    // KemRemoteEntityOnTunnelSendComplete, which is how the entity knows which requests the report
    // is about.
    std::vector<KemVector_KemVoidPtr*> handed;
    static bool Send(KemRemoteEntityTunnel* t, const char* text, uint32_t length, KemVector_KemVoidPtr* transactions)
    {
        RecordingTunnel* self = reinterpret_cast<RecordingTunnel*>(t);
        // A refusal is returned before anything is recorded, so packets and handed hold accepted
        // packets and stay in step.
        if (!self->accept)
            return false;
        self->packets.emplace_back(text, length);
        self->handed.push_back(transactions);
        return true;
    }
    // The tunnel lives on the test's stack, so nothing is freed. Clearing ops leaves a mark that
    // the entity has destroyed it.
    static void Destroy(KemRemoteEntityTunnel* t) { reinterpret_cast<RecordingTunnel*>(t)->base.ops = nullptr; }
};
const KemRemoteEntityTunnelOps kTunnelOps = {&RecordingTunnel::Send, &RecordingTunnel::Destroy};
// The factory below ignores its arguments and returns this one, so a test must set it before it
// makes a remote by tunnel.
RecordingTunnel* g_tunnel = nullptr;

KemRemoteEntityTunnel* MakeTunnel(KemRemoteEntity*, void*, KemAllocator*)
{
    return &g_tunnel->base;
}

TEST(KemRemoteEntityTest, TunnelCarriesPacketsAndReportsDelivery)
{
    RecordingTunnel tunnel;
    tunnel.base.ops = &kTunnelOps;
    g_tunnel = &tunnel;
    KemProtocolStackParams p;
    KemProtocolStackUnreliableParamsConstructDefault(&p);
    Harness h(false);
    ASSERT_TRUE(KemProtocolStackAddTunnel(h.Stack(), "scip:tunnel", &p, &MakeTunnel));
    KemRemoteEntity* r = KemProtocolStackGetOrCreateRemoteByTunnel(h.Stack(), "cmcp:peer", nullptr);
    ASSERT_NE(r, nullptr);
    int ends = 0;
    // The lambda captures nothing and can therefore serve as a plain function pointer; the counter
    // comes in through data. The null response tells that the request ended without an answer.
    auto callback = [](KemTransaction*, const KemResponse* response, void* data) {
        EXPECT_EQ(response, nullptr);
        ++*static_cast<int*>(data);
    };
    KemRequest request;
    KemRequestConstructCStr(&request, "<c/>", 0, KemAllocatorGetDefault());
    ASSERT_NE(KemRemoteEntitySendRequest(r, &request, callback, &ends), nullptr);
    // The first request was queued while the tunnel still accepted. It shares the batch with the
    // second, and what counts is the tunnel's answer when the packet is handed over.
    tunnel.accept = false;
    ASSERT_NE(KemRemoteEntitySendRequest(r, &request, callback, &ends), nullptr);
    KemRequestDestruct(&request);
    h.Advance(20 * kMs); // the packet with both items is refused: both fail
    EXPECT_EQ(ends, 2);
    EXPECT_TRUE(tunnel.packets.empty());

    tunnel.accept = true;
    KemRequestConstructCStr(&request, "<d/>", 0, KemAllocatorGetDefault());
    ASSERT_NE(KemRemoteEntitySendRequest(r, &request, callback, &ends), nullptr);
    KemRequestDestruct(&request);
    h.Advance(20 * kMs);
    ASSERT_EQ(tunnel.packets.size(), 1u);
    // The tunnel had accepted this packet, so its request stayed open until this report. False
    // ends it at once instead of leaving it to the timeout.
    KemRemoteEntityOnTunnelSendComplete(r, false, tunnel.handed[0]); // not delivered: fails once
    EXPECT_EQ(ends, 3);
    // Runs past the timeout to show that a request already failed by the report is not ended a
    // second time.
    h.Advance(31 * kS);
    EXPECT_EQ(ends, 3);
    KemRemoteEntityRemoveReference(r);
}

// The last reference goes (with the last transaction) while the tunnel still has to report
// a packet: "DeleteRemotes" stops the entity but keeps it until the report has returned, so
// the report reaches a live entity and transaction manager; then the entity goes.
TEST(KemRemoteEntityTest, DeletionWaitsForTheTunnelsReport)
{
    RecordingTunnel tunnel;
    tunnel.base.ops = &kTunnelOps;
    g_tunnel = &tunnel;
    // Outlives the harness in the block below, so a callback during its teardown still has a valid
    // counter.
    std::atomic<int> ends{0};
    {
        KemProtocolStackParams p;
        KemProtocolStackReliableParamsConstructDefault(&p);
        Harness h(true);
        ASSERT_TRUE(KemProtocolStackAddTunnel(h.Stack(), "scip:tunnel", &p, &MakeTunnel));
        KemRemoteEntity* r = KemProtocolStackGetOrCreateRemoteByTunnel(h.Stack(), "cmcp:peer", nullptr);
        ASSERT_NE(r, nullptr);
        auto callback = [](KemTransaction*, const KemResponse*, void* data) {
            ++*static_cast<std::atomic<int>*>(data);
        };
        KemRequest request;
        KemRequestConstructCStr(&request, "<c/>", 0, KemAllocatorGetDefault());
        ASSERT_NE(KemRemoteEntitySendRequest(r, &request, callback, &ends), nullptr);
        KemRequestDestruct(&request);
        // The delay comes from the tunnel's parameters, since those apply to remotes made through
        // it. The packet is now with the tunnel and its report is outstanding.
        h.Advance(p.sendDelay);
        ASSERT_EQ(tunnel.handed.size(), 1u);

        KemRemoteEntityRemoveReference(r); // the request keeps it
        EXPECT_EQ(KemProtocolStackGetRemoteCount(h.Stack()), 1u);
        h.Advance(p.requestTimeout); // the request ends unanswered, and the entity's last reference with it
        EXPECT_EQ(ends.load(), 1);
        // The entity is handed to another thread for deletion, which the virtual clock does not
        // drive, so the test has to wait in real time.
        KemTestWaitUntil([&] { return KemProtocolStackGetDeferredRemoteCount(h.Stack()) != 0; });
        ASSERT_EQ(KemProtocolStackGetDeferredRemoteCount(h.Stack()), 1u);
        EXPECT_EQ(KemProtocolStackGetRemoteCount(h.Stack()), 0u);
        // Destroying the tunnel would have cleared ops. The entity is already out of the map, so
        // lookups no longer find it, but its tunnel is still there for the report.
        EXPECT_NE(tunnel.base.ops, nullptr); // not destroyed

        // r is used here without a reference of the test's own. That works because the deletion is
        // held back until this call has returned.
        KemRemoteEntityOnTunnelSendComplete(r, true, tunnel.handed[0]);
        KemTestWaitUntil([&] { return KemProtocolStackGetDeferredRemoteCount(h.Stack()) == 0; });
        EXPECT_EQ(KemProtocolStackGetDeferredRemoteCount(h.Stack()), 0u);
    }
    EXPECT_EQ(ends.load(), 1);
    EXPECT_EQ(tunnel.base.ops, nullptr); // destroyed with the entity, before the stack went
}

} // namespace

// A server-side entity answers with a send delay and its holder lets go at once: the
// batching timer sends the answer, the answer ends the transaction and with it the last
// reference, and the "DeleteRemotes" thread destroys the entity while the timer callback is
// still delivering the send outcome. The callback must keep the entity alive until it ends.
TEST(KemRemoteEntityTest, EntityDroppedWhileItsBatchingTimerSendsTheAnswer)
{
    KemProtocolStackParams p;
    KemProtocolStackReliableParamsConstructDefault(&p);
    p.sendDelay = 20 * kMs;
    p.responseHoldTime = 0; // the answer ends its transaction once sent
    Harness h(true, nullptr, &p);
    KemTransportAddress peer;
    ASSERT_TRUE(KemTransportAddressConstructFromString(&peer, h.Transport(), "10.0.0.2:5060", 13));
    // Whether the deleting thread overtakes the timer callback depends on timing, so the sequence
    // is repeated many times. Each round begins with no remote in the map and makes a new one.
    for (int round = 0; round < 300; ++round)
    {
        KemRemoteEntity* remote = KemProtocolStackGetOrCreateRemote(h.Stack(), kPeerUri, h.Transport(), &peer);
        ASSERT_NE(remote, nullptr);
        // The ids 1 and 2 come back in each round. They are not repeats, because the entity that
        // knew them is gone.
        const std::string text = std::string("<packet srcUri=\"") + kPeerUri + "\" dstUri=\"" + kLocalUri +
                                 "\" version=\"2\">" + Harness::RequestItem(1) + Harness::RequestItem(2) +
                                 "</packet>";
        KemPacket* packet = KemPacketParse(text.c_str(), KemAllocatorGetDefault());
        ASSERT_NE(packet, nullptr);
        KemRemoteEntityProcessPacket(remote, packet);
        KemPacketFree(packet);
        const std::vector<KemTransaction*> requests = h.Requests();
        // The harness keeps adding to its list over the rounds: 2 after the first, 4 after the
        // second. The loop below therefore answers the last two entries.
        ASSERT_EQ(requests.size(), 2u * (round + 1));
        for (size_t i = requests.size() - 2; i < requests.size(); ++i)
        {
            h.Forget(requests[i]);
            KemResponse response;
            KemResponseConstructCStr(&response, "<replies/>", 0, KemAllocatorGetDefault());
            EXPECT_TRUE(KemRemoteEntitySendResponse(remote, &response, requests[i]));
            KemResponseDestruct(&response);
        }
        KemRemoteEntityRemoveReference(remote); // the queued answers keep it
        ASSERT_EQ(KemProtocolStackGetRemoteCount(h.Stack()), 1u);
        // Fires the batching timer, and with it the whole chain from sending the answers to
        // dropping the last reference.
        h.Advance(p.sendDelay);
        // The entity must be out of the map as soon as the clock has moved, even if the other
        // thread has not finished destroying it. The next round relies on this to get a new one.
        EXPECT_EQ(KemProtocolStackGetRemoteCount(h.Stack()), 0u);
    }
    KemTransportAddressDestruct(&peer);
    // One packet per round: the two answers were queued within the same delay, so 600 answers make
    // 300 packets.
    EXPECT_EQ(h.Sent().size(), 300u);
}
