// The ICE media stream between two of our agents on loopback sockets, ICE timers in
// virtual time: candidates and priorities, pacing, frozen order, nomination timer,
// selection and media, completion, release, keep-alives, role conflicts and peer-reflexive
// candidates; the responder against crafted requests; NAT64 pairing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <set>

#include "Ice/tests/KemIceTestSupport.h"
#include "Os/KemLog.h"
#include "netif/PlatformNetif.h"

using namespace icetest;

namespace
{

// Compares computed priorities with values put together bit by bit. The first row is a datagram
// host candidate: 126 << 24, 15 << 20, 7 << 17, 7 << 14, 63 << 8 and 255 add up to 0x7EFFFFFF.
// Component 2 lowers just the last byte, to 254, which gives 0x7EFFFFFE.
TEST(KemIcePriorityTest, LayoutsAndEdges)
{
    // The types are 1 host, 2 server-reflexive, 3 peer-reflexive and 4 relayed, with the type
    // preferences 126, 100, 110 and 0. The modes 1, 2 and 3 are active, passive and simultaneous
    // TCP. The adjustment is added to the type preference, so a static mapping gets 100 - 10 = 90.
    // In that row mapping index 2 lowers its field from 7 to 5, and address index 1 lowers the
    // interface field from 63 to 62.
    struct Row
    {
        int32_t type, mode;
        bool interfaceFirst;
        uint32_t index, mapping, component;
        bool datagram;
        int32_t adjustment;
        uint32_t expected;
    } rows[] = {
        {1, 0, false, 0, 0, 1, true, 0, 0x7EFFFFFF},
        {1, 0, false, 0, 0, 2, true, 0, 0x7EFFFFFE},
        {2, 0, false, 0, 0, 1, true, 0, 0x64FFFFFF},
        {2, 0, false, 0, 0, 2, true, 0, 0x64FFFFFE},
        {3, 0, false, 0, 0, 1, true, 0, 0x6EFFFFFF},
        // TCP: transport preference 6, direction active 5 / passive 2 / simultaneous 7.
        {1, 1, false, 0, 0, 1, false, 0, (126u << 24) | (6u << 20) | (5u << 17) | (7u << 14) | (63u << 8) | 255},
        {1, 2, false, 0, 0, 1, false, 0, (126u << 24) | (6u << 20) | (2u << 17) | (7u << 14) | (63u << 8) | 255},
        {1, 3, false, 0, 0, 1, false, 0, (126u << 24) | (6u << 20) | (7u << 17) | (7u << 14) | (63u << 8) | 255},
        // Static mapping: type preference 90, mapping index 2.
        {2, 0, false, 1, 2, 1, true, -10, (90u << 24) | (15u << 20) | (7u << 17) | (5u << 14) | (62u << 8) | 255},
        // Interface-first layout.
        {1, 0, true, 3, 0, 2, true, 0, (60u << 25) | (126u << 18) | (15u << 14) | (7u << 11) | (7u << 8) | 254},
        // Address indexes above 63 share interface preference 0 instead of spilling.
        {1, 0, false, 63, 0, 1, true, 0, 0x7EFFC0FF},
        {1, 0, false, 64, 0, 1, true, 0, 0x7EFFC0FF},
        {1, 0, false, 1000, 0, 1, true, 0, 0x7EFFC0FF},
        {1, 0, true, 200, 0, 1, true, 0, (126u << 18) | (15u << 14) | (7u << 11) | (7u << 8) | 255},
        // Relayed: type preference 0.
        {4, 0, false, 0, 0, 1, true, 0, 0x00FFFFFF},
    };
    // In the interface-first rows the interface preference stands above the type: index 3 gives 63
    // - 3 = 60 in the bits from 25 up, and index 200 gives 0 there, so the type preference is then
    // the highest part left.
    for (const Row& r : rows)
        EXPECT_EQ(KemIceComputePriority(r.type, r.mode, r.interfaceFirst, r.index, r.mapping, r.component, r.datagram,
                                        r.adjustment),
                  r.expected)
            << "type " << r.type << " mode " << r.mode << " index " << r.index;
    // The smaller priority fills the upper 32 bits and twice the larger one is added below. The
    // final 1 is added when the first argument is the larger, so swapping the arguments changes
    // the result by exactly 1.
    EXPECT_EQ(KemIceComputePairPriority(0x7EFFFFFF, 0x6EFFFFFF), (0x6EFFFFFFull << 32) + 2 * 0x7EFFFFFFull + 1);
    EXPECT_EQ(KemIceComputePairPriority(0x6EFFFFFF, 0x7EFFFFFF), (0x6EFFFFFFull << 32) + 2 * 0x7EFFFFFFull);
}

// Adds nothing to the fixture; it gives the TEST_F cases a suite of their own, apart from the
// parameterized one.
class KemIceStreamTest : public IceNetworkFixture
{
};

// Gathering, exchange and checks between two agents; returns the streams of A and B.
struct Pair2
{
    Agent* a;
    Agent* b;
};

TEST_F(KemIceStreamTest, CandidatesOfUdpAndTcpInterfaces)
{
    Agent* a = NewAgent(true);
    KemIceMediaStream* s = a->AddStream(Udp(), {"127.0.0.1:0"});
    Gather(s);
    EXPECT_TRUE(a->R().gatherAllValid);
    for (uint32_t c = 1; c <= 2; ++c)
    {
        KemVector_KemTransportAddress v;
        KemVector_KemTransportAddressConstructDefault(&v, Alloc());
        ASSERT_TRUE(KemIceMediaStreamGetLocalCandidates(s, c, &v, false));
        ASSERT_EQ(KemVector_KemTransportAddressSize(&v), 1u);
        const KemTransportAddress* h = KemVector_KemTransportAddressAt(&v, 0);
        EXPECT_STREQ(KemStringGetCStr(&h->foundation), "H0");
        // The two components share the base and differ in the lowest byte, which is 256 less the
        // component number: 0xFF for component 1 and 0xFE for component 2.
        EXPECT_EQ(h->priority, c == 1 ? 0x7EFFFFFFu : 0x7EFFFFFEu);
        EXPECT_EQ(h->type, KemTransportAddressTypeHost);
        EXPECT_TRUE(h->presence & KEM_TRANSPORT_ADDRESS_ICE_DEFAULT) << "the only candidate is the default";
        KemVector_KemTransportAddressDestruct(&v);
    }
    // A TCP interface without mode: active candidates on the discard port, passive ones
    // listening.
    KemIceMediaStream* t = a->AddStream(Tcp(), {"127.0.0.1:0"}, 1);
    Gather(t);
    KemVector_KemTransportAddress v;
    KemVector_KemTransportAddressConstructDefault(&v, Alloc());
    ASSERT_TRUE(KemIceMediaStreamGetLocalCandidates(t, 1, &v, true));
    ASSERT_EQ(KemVector_KemTransportAddressSize(&v), 2u);
    const KemTransportAddress* act = KemVector_KemTransportAddressAt(&v, 0);
    const KemTransportAddress* pass = KemVector_KemTransportAddressAt(&v, 1);
    EXPECT_EQ(act->connectionMode, KemTransportAddressConnectionModeActive);
    // An active candidate opens connections and accepts none, so it has no port to announce and
    // carries the discard port 9. Bits 17 to 19 of the priority hold the direction preference, 5
    // for active and 2 for passive, which puts the active candidate first here.
    EXPECT_EQ(act->socketAddress.port, 9);
    EXPECT_EQ((act->priority >> 17) & 7, 5u);
    EXPECT_EQ(pass->connectionMode, KemTransportAddressConnectionModePassive);
    EXPECT_NE(pass->socketAddress.port, 9);
    EXPECT_EQ((pass->priority >> 17) & 7, 2u);
    EXPECT_STREQ(KemStringGetCStr(&act->foundation), "H1") << "another transport on the same address: its own index";
    KemVector_KemTransportAddressDestruct(&v);
    EXPECT_TRUE(KemIceMediaStreamCountersConsistent(t));
}

class KemIceLoopbackTest : public IceNetworkFixture, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(KemIceLoopbackTest, SelectsAPairPerComponentCarriesMediaAndReleasesTheRest)
{
    Agent* a = NewAgent(true);
    Agent* b = NewAgent(false);
    const std::string local = std::string(GetParam());
    KemIceMediaStream* sa = a->AddStream(Udp(), {local});
    KemIceMediaStream* sb = b->AddStream(Udp(), {local});
    Gather(sa);
    Gather(sb);
    EXPECT_TRUE(KemIceMediaStreamIsControlling(sa));
    EXPECT_FALSE(KemIceMediaStreamIsControlling(sb));
    Exchange(sa, sb);
    Exchange(sb, sa);
    // Before a pair is selected, packets on any candidate are delivered.
    ASSERT_TRUE(KemIceMediaStreamStartConnectivityChecking(sb, &OnChecked, nullptr));
    ASSERT_TRUE(KemIceMediaStreamStartConnectivityChecking(sa, &OnChecked, nullptr));
    // Tick moves the virtual clock while the packets travel over real sockets. The loop ends when
    // both sides have reported, and the limit of 100 turns keeps a fault from hanging the test.
    // The waits after it then demand exactly one report from each side.
    for (int i = 0; i < 100 && (a->R().Checks() == 0 || b->R().Checks() == 0); ++i)
        Tick({sa, sb});
    ASSERT_TRUE(WaitUntil([&] { return a->R().Checks() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return b->R().Checks() == 1; }));
    EXPECT_TRUE(a->R().checkSuccess);
    EXPECT_TRUE(b->R().checkSuccess);
    for (uint32_t c = 1; c <= 2; ++c)
    {
        // The address that A selected as its own must be the one that B selected as remote; this
        // shows that both ends settled on the same pair and not merely on some pair each.
        KemTransportAddress mine, theirs;
        ASSERT_TRUE(KemIceMediaStreamGetSelectedLocalAddress(sa, c, &mine));
        ASSERT_TRUE(KemIceMediaStreamGetSelectedRemoteAddress(sb, c, &theirs));
        EXPECT_TRUE(KemSocketAddressEqual(&mine.socketAddress, &theirs.socketAddress));
        KemTransportAddressDestruct(&mine);
        KemTransportAddressDestruct(&theirs);
        const std::string ra = "from-a-" + std::to_string(c), rb = "from-b-" + std::to_string(c);
        ASSERT_TRUE(KemIceMediaStreamSend(sa, c, ra.data(), (uint32_t)ra.size()));
        ASSERT_TRUE(KemIceMediaStreamSend(sb, c, rb.data(), (uint32_t)rb.size()));
        ASSERT_TRUE(WaitUntil([&] { return b->R().HasPacket(c, ra) && a->R().HasPacket(c, rb); }));
    }
    EXPECT_TRUE(KemIceMediaStreamCountersConsistent(sa));
    EXPECT_TRUE(KemIceMediaStreamCountersConsistent(sb));

    // Ten seconds after completion only the selected path is left.
    Tick({sa, sb}, 9900);
    // One local and one remote candidate give one pair per component, so this count is 1 before
    // the release as well as after it. The unselectedClosed flag tested below is what shows that
    // the release has run.
    EXPECT_EQ(Counters(sa, 1).pairs, 1u + 0) << "release has not run before 10 s";
    // 9900 + 200 = 10100 ms, just past the release delay of 10 seconds.
    Tick({sa, sb}, 200);
    for (KemIceMediaStream* s : {sa, sb})
        for (uint32_t c = 1; c <= 2; ++c)
        {
            KemIceComponentCounters k = Counters(s, c);
            EXPECT_EQ(k.pairs, 1u);
            EXPECT_EQ(k.selected, 1u);
            EXPECT_EQ(k.localCandidates, 1u);
            EXPECT_EQ(k.remoteCandidates, 1u);
            EXPECT_TRUE(s->components[c - 1].unselectedClosed);
        }
    // Media sent now shows that the release left the selected path open at both ends.
    const std::string late = "after-release";
    ASSERT_TRUE(KemIceMediaStreamSend(sa, 2, late.data(), (uint32_t)late.size()));
    ASSERT_TRUE(WaitUntil([&] { return b->R().HasPacket(2, late); }));
    EXPECT_EQ(a->R().Checks(), 1) << "completion is reported once";
    EXPECT_TRUE(KemIceMediaStreamCountersConsistent(sa));
}

INSTANTIATE_TEST_SUITE_P(V4AndV6, KemIceLoopbackTest, ::testing::Values("127.0.0.1:0", "[::1]:0"));

// Two streams of one agent against a peer that only answers: after the first check of each
// stream, one check per pacing interval across both; component 2 waits frozen behind
// component 1's equal foundations.
TEST_F(KemIceStreamTest, PacingAndFrozenOrder)
{
    Agent* a = NewAgent(true);
    Agent* b = NewAgent(false);
    KemIceMediaStream* a1 = a->AddStream(Udp(), {"127.0.0.1:0"});
    KemIceMediaStream* a2 = a->AddStream(Udp(), {"127.0.0.1:0"});
    KemIceMediaStream* b1 = b->AddStream(Udp(), {"127.0.0.1:0"});
    KemIceMediaStream* b2 = b->AddStream(Udp(), {"127.0.0.1:0"});
    for (KemIceMediaStream* s : {a1, a2, b1, b2})
        Gather(s);
    // Exchange gives the candidates and credentials of the first stream to the second. The streams
    // of B get A's as well but never start checking, so they answer A's checks without being paced
    // senders themselves.
    Exchange(b1, a1);
    Exchange(b2, a2);
    Exchange(a1, b1);
    Exchange(a2, b2);
    ASSERT_TRUE(KemIceMediaStreamStartConnectivityChecking(a1, &OnChecked, nullptr));
    {
        // Component 2 stays frozen until component 1's pair with the same foundations was
        // nominated (which the quick peer may already have answered).
        KemMutexGuard g(&a->session.lock);
        const bool frozen2 = PairsIn(a1, 2, KemIcePairFrozen) == 1;
        const bool nominated1 = PairsIn(a1, 1, KemIcePairNominating) + PairsIn(a1, 1, KemIcePairSelected) == 1;
        EXPECT_TRUE(frozen2 || nominated1);
        // The pair of component 1 has to be past both waiting states already, because the first
        // check goes out as part of the start and not with a later paced step.
        EXPECT_EQ(PairsIn(a1, 1, KemIcePairFrozen) + PairsIn(a1, 1, KemIcePairWaiting), 0u);
    }
    ASSERT_TRUE(KemIceMediaStreamStartConnectivityChecking(a2, &OnChecked, nullptr));
    // Stream 2's pairs repeat stream 1's foundations: frozen until stream 1 nominates.
    auto started = [&]
    {
        // Counts the pairs whose check has gone out: all pairs less the frozen and the waiting
        // ones. Two streams with two components and one pair each can bring it to 4, which is
        // where the loop below ends.
        uint32_t n = 0;
        for (KemIceMediaStream* s : {a1, a2})
            for (uint32_t c = 1; c <= 2; ++c)
                n += Counters(s, c).pairs - PairsIn(s, c, KemIcePairFrozen) - PairsIn(s, c, KemIcePairWaiting);
        return n;
    };
    Settle();
    EXPECT_TRUE(Quiet({a1, a2, b1, b2}));
    uint32_t before = started();
    EXPECT_EQ(before, 2u) << "the first check of each stream starts at once";
    int ticks = 0;
    // Each turn is one pacing interval. From 2 started checks to 4, at one per turn at most, takes
    // at least two turns, and the test demands exactly two. The limit of 20 ends the loop if no
    // further check starts.
    while (before < 4 && ticks < 20)
    {
        Tick({a1, a2, b1, b2});
        ++ticks;
        const uint32_t now = started();
        EXPECT_LE(now - before, 1u) << "one check per 20 ms across the agent's streams";
        before = now;
    }
    EXPECT_EQ(before, 4u);
    EXPECT_EQ(ticks, 2);
    for (int i = 0; i < 50 && (a->R(0).Checks() == 0 || a->R(1).Checks() == 0); ++i)
        Tick({a1, a2, b1, b2});
    EXPECT_TRUE(a->R(0).checkSuccess && a->R(1).checkSuccess);
}

// A remote candidate that never answers outranks the working one: the controlling agent
// waits, then nominates the best succeeded pair max(2 x longest check, 2 x Ta, 400 ms) after
// every component had a valid pair.
TEST_F(KemIceStreamTest, NominationTimer)
{
    Agent* a = NewAgent(true);
    Agent* b = NewAgent(false);
    KemIceMediaStream* sa = a->AddStream(Udp(), {"127.0.0.1:0"}, 1);
    KemIceMediaStream* sb = b->AddStream(Udp(), {"127.0.0.1:0"}, 1);
    Gather(sa);
    Gather(sb);
    // A silent socket as a better candidate of B.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    socklen_t len = sizeof sin;
    // The socket was bound to port 0, so the system chose the port. It is read back here in
    // network byte order, hence the ntohs below.
    getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
    KemVector_KemTransportAddress v;
    KemVector_KemTransportAddressConstructDefault(&v, Alloc());
    ASSERT_TRUE(KemIceMediaStreamGetLocalCandidates(sb, 1, &v, true));
    KemTransportAddress silent;
    const std::string text = "127.0.0.1:" + std::to_string(ntohs(sin.sin_port));
    KemTransportAddressConstructFromString(&silent, Udp(), text.c_str(), (uint32_t)text.size());
    KemStringConstructCStr(&silent.foundation, "X9", Alloc());
    // One more than the priority 0x7EFFFFFF of B's host candidate, so the silent pair outranks the
    // working one and keeps it from being nominated at once.
    silent.priority = 0x7F000000;
    silent.type = KemTransportAddressTypeHost;
    silent.presence |= KEM_TRANSPORT_ADDRESS_FOUNDATION | KEM_TRANSPORT_ADDRESS_PRIORITY | KEM_TRANSPORT_ADDRESS_TYPE;
    KemVector_KemTransportAddressPushBack(&v, &silent);
    KemTransportAddressDestruct(&silent);
    ASSERT_TRUE(KemIceMediaStreamSetRemoteAddresses(sa, 1, &v));
    KemVector_KemTransportAddressDestruct(&v);
    // Component 1, the only one, is withheld here, so A gets just B's credentials. Its candidates,
    // with the silent one among them, were set by hand above.
    Exchange(sb, sa, true, {1});
    Exchange(sa, sb);
    ASSERT_TRUE(KemIceMediaStreamStartConnectivityChecking(sb, &OnChecked, nullptr));
    ASSERT_TRUE(KemIceMediaStreamStartConnectivityChecking(sa, &OnChecked, nullptr));
    // Counts A's pairs that have succeeded or gone further. It leaves 0 when the working pair is
    // confirmed, whichever of the three states that pair has reached by the time of the look.
    auto quietA = [&] { return Counters(sa, 1).succeeded + Counters(sa, 1).nominating + Counters(sa, 1).selected; };
    // The silent pair stays in progress: look only at the working pair.
    KemTime confirmed = 0;
    Settle();
    if (quietA() > 0)
        confirmed = clock.Now(); // B's check triggered ours at once
    for (int i = 0; i < 10 && !confirmed; ++i)
    {
        Advance(20 * kMs);
        if (quietA() > 0)
            confirmed = clock.Now();
    }
    ASSERT_NE(confirmed, 0);
    EXPECT_EQ(Counters(sa, 1).nominating + Counters(sa, 1).selected, 0u) << "a better pair is still running";
    // The check over loopback takes next to no virtual time and 2 x Ta is 40 ms, so the floor of
    // 400 ms decides here.
    const KemTime due = confirmed + 400 * kMs;
    // Goes on in steps of 20 ms but stops short of the due time: after 19 steps the clock stands
    // at 380 ms with nothing nominated. The last Advance then lands exactly on 400 ms, so a
    // nomination that came early and one that came late would both be noticed.
    while (clock.Now() + 20 * kMs < due)
    {
        Advance(20 * kMs);
        EXPECT_EQ(Counters(sa, 1).nominating + Counters(sa, 1).selected, 0u) << (clock.Now() - confirmed) / kMs;
    }
    Advance(due - clock.Now());
    EXPECT_EQ(Counters(sa, 1).selected, 1u) << "nominated 400 ms after the working pair succeeded";
    EXPECT_EQ(a->R().Checks(), 1);
    EXPECT_TRUE(a->R().checkSuccess);
    close(fd);
}

// Keep-alive indications every 15 s on the selected pair, skipped after media; counted by a
// plain STUN endpoint peer that answers checks.
struct StunPeer
{
    // The endpoint works on the socket below, and both live from Start to Stop. The object is the
    // endpoint's user data, so it must stay in place between the two calls.
    KemStunEndpoint ep;
    KemTransportSocket* socket = nullptr;
    KemTransport* transport = nullptr;
    std::string password; // signs responses
    // Guards the records below. OnMessage writes them as packets arrive, so a test that looks
    // while traffic may still come in has to take it.
    std::mutex m;
    int indications = 0;
    std::vector<std::string> requestUserNames;
    std::vector<std::pair<uint16_t, std::string>> errors; // responses to our requests: code, reason
    int successes = 0;
    bool answer = true;
    int answerOnTransmission = 1; // answer a request only at its n-th transmission
    // Counts how often each request arrived, by transaction identifier. A retransmission repeats
    // the identifier and so raises the count of its request.
    std::map<std::string, int> transmissions;
    // Holding: each new request is kept unanswered, with the 487 that ReleaseHeld sends for it.
    bool hold487 = false;
    // Finished responses that were not sent yet. ReleaseHeld sends and destructs them, so a test
    // that sets hold487 has to call it.
    std::vector<KemStunMessage> held;
    std::vector<bool> requestsControlling; // the role each new request announced

    static StunPeer* Of(KemStunEndpoint* e) { return static_cast<StunPeer*>(KemStunEndpointGetUserData(e)); }
    static void OnMessage(KemStunEndpoint* e, KemStunMessage* m, KemDataBuffer*, KemStunConnection* c, void*,
                          void* requestUserData, uintptr_t)
    {
        // Sorts what the endpoint receives. Indications are counted. A request is recorded and
        // then held, ignored or answered, as the switches say. A response is recognized by its
        // request's user data, for which the tests pass a non-null marker.
        StunPeer* p = Of(e);
        const uint16_t cls = KemStunMessageGetClass(m);
        std::lock_guard<std::mutex> g(p->m);
        if (cls == KEM_STUN_CLASS_INDICATION)
            ++p->indications;
        else if (cls == KEM_STUN_CLASS_REQUEST)
        {
            std::string user;
            if (KemStunAttribute* u = KemStunMessageFindAttribute(m, KEM_STUN_ATTR_USERNAME))
                user.assign(reinterpret_cast<const char*>(u->value.data), u->value.length);
            p->requestUserNames.push_back(user);
            const std::string id(reinterpret_cast<const char*>(m->transactionId.data), m->transactionId.length);
            // Has to be found out before transmissions[id] is used below, since that creates the
            // entry. Retransmissions are not fresh, so each request adds one role to
            // requestsControlling.
            const bool fresh = p->transmissions.find(id) == p->transmissions.end();
            if (fresh)
                p->requestsControlling.push_back(KemStunMessageFindAttribute(m, KEM_STUN_ATTR_ICE_CONTROLLING) != nullptr);
            if (p->hold487)
            {
                if (fresh)
                {
                    // The entry also makes the retransmissions of this request count as known, so
                    // just one 487 is held for it. After the release each of them raises the count
                    // by one, which in a test never gets near answerOnTransmission.
                    p->transmissions[id] = -1000000; // never answered after the release
                    p->held.emplace_back();
                    KemStunMessage* r = &p->held.back();
                    KemStunMessageConstructResponse(r, KEM_STUN_CLASS_ERROR_RESPONSE, m, Alloc());
                    KemStunAttribute a;
                    KemStunAttributeConstructErrorCode(&a, 487, nullptr, 0, Alloc());
                    KemVector_KemStunAttributePushBack(&r->attributes, &a);
                    KemStunAttributeDestruct(&a);
                    // Added last, because the integrity covers just the attributes that stand
                    // before it. The key is the password that the test gives our stream as the
                    // remote one.
                    KemStunMessageAddMessageIntegrity(r, p->password.data(), p->password.size(), Alloc());
                }
                return;
            }
            if (!p->answer)
                return;
            // Counts this transmission and then compares for equality. With answerOnTransmission
            // at 3 the first two get no answer, the third gets one, and later ones get none again.
            if (++p->transmissions[id] != p->answerOnTransmission)
                return;
            KemStunMessage r;
            KemStunMessageConstructResponse(&r, KEM_STUN_CLASS_SUCCESS_RESPONSE, m, Alloc());
            KemTransportAddress source;
            // A success response tells the requester the address from which its request was seen.
            // The source address exists only when this call succeeds, so it is also destructed
            // inside the branch.
            if (KemTransportConnectionGetRemoteAddress(c->connection, &source))
            {
                KemStunAttribute x;
                KemStunAttributeConstructXorMappedAddress(&x, &source.socketAddress, &m->transactionId, Alloc());
                KemVector_KemStunAttributePushBack(&r.attributes, &x);
                KemStunAttributeDestruct(&x);
                KemTransportAddressDestruct(&source);
            }
            KemStunMessageAddMessageIntegrity(&r, p->password.data(), p->password.size(), Alloc());
            KemStunEndpointSendResponse(e, &r, c, false);
            KemStunMessageDestruct(&r);
        }
        else if (requestUserData)
        {
            // Errors are kept in the order of arrival. A response without a readable error code is
            // recorded with code 0 and an empty reason, so it still counts as an error and not as
            // a success.
            if (cls == KEM_STUN_CLASS_ERROR_RESPONSE)
            {
                KemStunAttribute* a = KemStunMessageFindAttribute(m, KEM_STUN_ATTR_ERROR_CODE);
                KemStunError* err = a ? KemStunAttributeGetError(a) : nullptr;
                p->errors.emplace_back(
                    err ? err->code : 0,
                    err ? std::string(reinterpret_cast<const char*>(err->reason.data), err->reason.length) : "");
            }
            else
                ++p->successes;
        }
    }
    void Start(KemTransport* t, KemTimerManager* timers)
    {
        transport = t;
        KemTransportAddress a;
        KemTransportAddressConstructFromString(&a, t, "127.0.0.1:0", 11);
        socket = KemTransportCreateSocket(t, &a);
        KemTransportAddressDestruct(&a);
        ASSERT_NE(socket, nullptr);
        ASSERT_NE(KemStunEndpointConstruct(&ep, t, socket, true, nullptr, 0, &OnMessage, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, timers, this, Alloc()),
                  nullptr);
    }
    // Stops holding and sends the 487 of every held request on the connection (to the sender).
    void ReleaseHeld(KemStunConnection* to)
    {
        // The held messages are taken out under the lock and sent without it, so OnMessage can go
        // on working meanwhile. Clearing hold487 in the same locked step means that no request can
        // join the list after it was emptied.
        std::vector<KemStunMessage> out;
        {
            std::lock_guard<std::mutex> g(m);
            hold487 = false;
            out.swap(held);
        }
        for (KemStunMessage& r : out)
        {
            EXPECT_TRUE(KemStunEndpointSendResponse(&ep, &r, to, false));
            KemStunMessageDestruct(&r);
        }
    }
    void Stop()
    {
        // The endpoint goes first because it works on the socket.
        KemStunEndpointDestruct(&ep);
        KemTransportDestroySocket(transport, socket);
    }
    // Returns a constructed address that belongs to the caller. SetRemote, to which the tests pass
    // it, destructs it.
    KemTransportAddress Address(const char* foundation, uint32_t priority)
    {
        KemTransportAddress a;
        EXPECT_TRUE(KemTransportSocketGetLocalAddress(socket, &a));
        KemStringConstructCStr(&a.foundation, foundation, Alloc());
        a.priority = priority;
        a.type = KemTransportAddressTypeHost;
        a.presence |= KEM_TRANSPORT_ADDRESS_FOUNDATION | KEM_TRANSPORT_ADDRESS_PRIORITY | KEM_TRANSPORT_ADDRESS_TYPE;
        return a;
    }
    int Indications()
    {
        std::lock_guard<std::mutex> g(m);
        return indications;
    }
};

// Takes the addresses over: each is destructed here after it was added to the list. A caller must
// therefore not destruct an address that it has passed in.
void SetRemote(KemIceMediaStream* s, uint32_t component, std::vector<KemTransportAddress> addresses)
{
    KemVector_KemTransportAddress v;
    KemVector_KemTransportAddressConstructDefault(&v, Alloc());
    for (auto& a : addresses)
    {
        KemVector_KemTransportAddressPushBack(&v, &a);
        KemTransportAddressDestruct(&a);
    }
    EXPECT_TRUE(KemIceMediaStreamSetRemoteAddresses(s, component, &v));
    KemVector_KemTransportAddressDestruct(&v);
}

TEST_F(KemIceStreamTest, KeepAlivesEvery15SecondsUnlessMediaWentOut)
{
    StunPeer peer;
    peer.password = "peer-password-0123456789";
    peer.Start(Udp(), &timers);
    Agent* a = NewAgent(true);
    KemIceMediaStream* s = a->AddStream(Udp(), {"127.0.0.1:0"}, 1);
    Gather(s);
    SetRemote(s, 1, {peer.Address("L1", 0x7EFFFFFF)});
    ASSERT_TRUE(KemIceMediaStreamSetRemoteIceState(s, "peer", peer.password.c_str(), false));
    ASSERT_TRUE(KemIceMediaStreamStartConnectivityChecking(s, &OnChecked, nullptr));
    for (int i = 0; i < 20 && a->R().Checks() == 0; ++i)
        Tick({s});
    ASSERT_EQ(a->R().Checks(), 1);
    ASSERT_TRUE(a->R().checkSuccess);
    EXPECT_EQ(peer.Indications(), 0);
    // The steps run on from one another. 14900 ms is short of the 15 s interval, and 200 ms more
    // bring the first indication. Media at the start of the third step makes the one due in it
    // fall away, so the count stays 1. The two quiet intervals after that bring it to 2 and 3.
    struct Step
    {
        KemTime advance;
        bool mediaBefore;
        int expected;
    } steps[] = {{14900, false, 0}, {200, false, 1}, {15000, true, 1}, {15000, false, 2}, {15000, false, 3}};
    for (const Step& st : steps)
    {
        if (st.mediaBefore)
        {
            ASSERT_TRUE(KemIceMediaStreamSend(s, 1, "m", 1));
        }
        Advance(st.advance * kMs);
        EXPECT_EQ(peer.Indications(), st.expected) << "at +" << st.advance << " ms";
    }
    // The stream goes before the peer, so it sends nothing more while the peer's endpoint and
    // socket are taken down.
    a->DropStreams();
    peer.Stop();
}

// A component whose only remote candidate never answers fails once all is tried: one
// report, success false.
TEST_F(KemIceStreamTest, CompletionReportsFailureOnce)
{
    StunPeer peer;
    peer.password = "peer-password-0123456789";
    peer.Start(Udp(), &timers);
    Agent* a = NewAgent(true);
    KemIceMediaStream* s = a->AddStream(Udp(), {"127.0.0.1:0"}, 2);
    Gather(s);
    SetRemote(s, 1, {peer.Address("L1", 0x7EFFFFFF)});
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A bound socket that is never read swallows the checks without a word. An unused port would
    // instead be answered with a port-unreachable error, and the check would not have to run out
    // of retransmissions.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    socklen_t len = sizeof sin;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
    KemTransportAddress dead;
    const std::string text = "127.0.0.1:" + std::to_string(ntohs(sin.sin_port));
    KemTransportAddressConstructFromString(&dead, Udp(), text.c_str(), (uint32_t)text.size());
    KemStringConstructCStr(&dead.foundation, "D1", Alloc());
    dead.priority = 0x7EFFFFFE;
    dead.presence |= KEM_TRANSPORT_ADDRESS_FOUNDATION | KEM_TRANSPORT_ADDRESS_PRIORITY;
    SetRemote(s, 2, {dead});
    ASSERT_TRUE(KemIceMediaStreamSetRemoteIceState(s, "peer", peer.password.c_str(), false));
    ASSERT_TRUE(KemIceMediaStreamStartConnectivityChecking(s, &OnChecked, nullptr));
    // 15 virtual seconds are enough for the check of component 2 to use up its retransmissions.
    // Only then is the result known, since component 1 succeeds long before. The 20 seconds
    // further down show that no second report follows.
    Advance(15000 * kMs);
    ASSERT_EQ(a->R().Checks(), 1);
    EXPECT_FALSE(a->R().checkSuccess);
    Advance(20000 * kMs);
    EXPECT_EQ(a->R().Checks(), 1);
    EXPECT_EQ(Counters(s, 1).selected, 1u) << "the working component still selected its pair";
    EXPECT_TRUE(KemIceMediaStreamCountersConsistent(s));
    a->DropStreams();
    peer.Stop();
    close(fd);
}

// Both agents controlling: the greater tie-breaker keeps its role and answers 487; the other
// switches when its peer's request arrives; both end with selected pairs.
TEST_F(KemIceStreamTest, RoleConflictResolvesByTieBreaker)
{
    for (bool aWins : {true, false})
    {
        Agent* a = NewAgent(true);
        Agent* b = NewAgent(true);
        // Set before a stream exists, so no check can have gone out with the random value. B's
        // 0x5000000000000000 lies between the two values of A: 0x9000000000000000 beats it and A
        // stays controlling, 0x1000000000000000 loses and A switches.
        a->session.tieBreaker = aWins ? 0x9000000000000000ull : 0x1000000000000000ull;
        b->session.tieBreaker = 0x5000000000000000ull;
        KemIceMediaStream* sa = a->AddStream(Udp(), {"127.0.0.1:0"});
        KemIceMediaStream* sb = b->AddStream(Udp(), {"127.0.0.1:0"});
        Gather(sa);
        Gather(sb);
        Exchange(sa, sb);
        Exchange(sb, sa);
        ASSERT_TRUE(KemIceMediaStreamStartConnectivityChecking(sa, &OnChecked, nullptr));
        ASSERT_TRUE(KemIceMediaStreamStartConnectivityChecking(sb, &OnChecked, nullptr));
        for (int i = 0; i < 200 && (a->R().Checks() == 0 || b->R().Checks() == 0); ++i)
            Tick({sa, sb});
        ASSERT_TRUE(WaitUntil([&] { return a->R().Checks() == 1; })) << aWins;
        ASSERT_TRUE(WaitUntil([&] { return b->R().Checks() == 1; })) << aWins;
        EXPECT_TRUE(a->R().checkSuccess && b->R().checkSuccess) << aWins;
        EXPECT_EQ(KemIceMediaStreamIsControlling(sa), aWins);
        EXPECT_EQ(KemIceMediaStreamIsControlling(sb), !aWins);
        EXPECT_TRUE(KemIceMediaStreamCountersConsistent(sa) && KemIceMediaStreamCountersConsistent(sb));
        // Drops both agents with their streams, so the next round starts from the offerer's role
        // again and not from the one settled here.
        agents.clear();
    }
}

// A component whose candidates were withheld is reached through the peer-reflexive
// candidate learned from the peer's check ("*P" foundation, the request's priority).
TEST_F(KemIceStreamTest, PeerReflexiveCandidateFromTheCheck)
{
    Agent* a = NewAgent(true);
    Agent* b = NewAgent(false);
    KemIceMediaStream* sa = a->AddStream(Udp(), {"127.0.0.1:0"});
    KemIceMediaStream* sb = b->AddStream(Udp(), {"127.0.0.1:0"});
    Gather(sa);
    Gather(sb);
    Exchange(sa, sb);
    Exchange(sb, sa, true, {2}); // A never hears of B's component 2
    ASSERT_TRUE(KemIceMediaStreamStartConnectivityChecking(sb, &OnChecked, nullptr));
    // A has gathered but is not checking yet. The ticks give B's check of component 2, which waits
    // behind component 1 because of the equal foundations, time to be released and sent.
    for (int i = 0; i < 5; ++i)
        Tick({sa, sb});
    EXPECT_EQ(KemVector_KemVoidPtrSize(&sa->components[1].pendingActions), 1u) << "answered and queued";
    ASSERT_TRUE(KemIceMediaStreamStartConnectivityChecking(sa, &OnChecked, nullptr));
    for (int i = 0; i < 200 && (a->R().Checks() == 0 || b->R().Checks() == 0); ++i)
        Tick({sa, sb});
    ASSERT_TRUE(WaitUntil([&] { return a->R().Checks() == 1; }));
    EXPECT_TRUE(a->R().checkSuccess && b->R().checkSuccess);
    KemVector_KemTransportAddress v;
    KemVector_KemTransportAddressConstructDefault(&v, Alloc());
    ASSERT_TRUE(KemIceMediaStreamGetRemoteCandidates(sa, 2, &v));
    ASSERT_EQ(KemVector_KemTransportAddressSize(&v), 1u);
    const KemTransportAddress* learned = KemVector_KemTransportAddressAt(&v, 0);
    EXPECT_EQ(std::string(KemStringGetCStr(&learned->foundation)).substr(0, 2), "*P");
    // That is 0x6EFFFFFE: type preference 110, full local preference, and 254 for component 2.
    EXPECT_EQ(learned->type, KemTransportAddressTypePeerReflexive);
    // The request's priority: the peer-reflexive priority of B's host candidate.
    EXPECT_EQ(learned->priority, KemIceComputePriority(3, 0, false, 0, 0, 2, true, 0));
    KemVector_KemTransportAddressDestruct(&v);
    const std::string text = "over-prflx";
    ASSERT_TRUE(KemIceMediaStreamSend(sa, 2, text.data(), (uint32_t)text.size()));
    ASSERT_TRUE(WaitUntil([&] { return b->R().HasPacket(2, text); }));
}

// ---- The responder against crafted requests --------------------------------------------------

struct Crafted
{
    const char* name;
    // Puts the attributes into the message in the order in which they are to stand there. The user
    // argument is the correct user name and key is the stream's own password; a row replaces or
    // leaves out the part that it wants refused.
    std::function<void(KemStunMessage*, const std::string& user, const std::string& key)> build;
    uint16_t code; // 0: success
    const char* reason;
};

// A check names the receiver's fragment first and the sender's second, with a colon between them.
// Requests to our stream therefore carry "<our fragment>:peer".
void AddUser(KemStunMessage* m, const std::string& user)
{
    KemStunAttribute a;
    KemStunAttributeConstructGeneric_(&a, KEM_STUN_ATTR_USERNAME, user.data(), (uint32_t)user.size(), Alloc());
    KemVector_KemStunAttributePushBack(&m->attributes, &a);
    KemStunAttributeDestruct(&a);
}

// Type preference 110 in the top byte, no local preference, and 255 for component 1. The value is
// easy to tell from a computed one when it comes back as the priority of a learned candidate.
void AddPriority(KemStunMessage* m)
{
    KemStunAttribute a;
    KemStunAttributeConstructPriority(&a, 0x6E0000FF, Alloc());
    KemVector_KemStunAttributePushBack(&m->attributes, &a);
    KemStunAttributeDestruct(&a);
}

// The value has four bytes, so the attribute needs no padding. In STUN a receiver must understand
// types below 0x8000 and may ignore those from 0x8000 on, so the type alone decides whether the
// request is refused.
void AddRaw(KemStunMessage* m, uint16_t type)
{
    KemStunAttribute a;
    KemStunAttributeConstructGeneric_(&a, type, "abcd", 4, Alloc());
    KemVector_KemStunAttributePushBack(&m->attributes, &a);
    KemStunAttributeDestruct(&a);
}

// Covers what the message holds at this moment, so its place among the other Add calls matters: an
// attribute added later is outside the protection.
void AddIntegrity(KemStunMessage* m, const std::string& key)
{
    KemStunMessageAddMessageIntegrity(m, key.data(), key.size(), Alloc());
}

// The peer's check to the stream's first local candidate of component 1, as a controlling
// agent with a tie-breaker above any of ours, nominating (USE-CANDIDATE); *c is the peer's
// connection to that candidate (closed by the caller). True once the stream answered success.
bool SendControllingNomination(StunPeer* peer, Agent* a, KemIceMediaStream* s, KemStunConnection** c)
{
    KemTransportAddress to;
    KemVector_KemTransportAddress v;
    KemVector_KemTransportAddressConstructDefault(&v, Alloc());
    EXPECT_TRUE(KemIceMediaStreamGetLocalCandidates(s, 1, &v, true));
    KemTransportAddressConstructCopy(&to, KemVector_KemTransportAddressAt(&v, 0));
    KemVector_KemTransportAddressDestruct(&v);
    *c = KemStunEndpointOpenConnection(&peer->ep, &to, nullptr, nullptr, nullptr);
    KemTransportAddressDestruct(&to);
    if (!*c)
        return false;
    // The request is signed with the password of the stream that receives it. The same key is
    // passed to SendRequest, where the integrity of the response is verified with it.
    const std::string key = Str(&a->session.localPassword);
    KemStunMessage m;
    KemStunMessageConstruct(&m, KEM_STUN_METHOD_BINDING, KEM_STUN_CLASS_REQUEST, Alloc());
    AddUser(&m, Str(&a->session.localUserFragment) + ":peer");
    AddPriority(&m);
    KemStunAttribute attribute;
    // Above the 0x1000000000000000 that the calling test gives our session, so our stream has to
    // yield the controlling role.
    KemStunAttributeConstructIceControlling(&attribute, 0xF000000000000000ull, Alloc());
    KemVector_KemStunAttributePushBack(&m.attributes, &attribute);
    KemStunAttributeDestruct(&attribute);
    KemStunAttributeConstructGeneric_(&attribute, KEM_STUN_ATTR_USE_CANDIDATE, nullptr, 0, Alloc());
    KemVector_KemStunAttributePushBack(&m.attributes, &attribute);
    KemStunAttributeDestruct(&attribute);
    AddIntegrity(&m, key);
    const bool sent = KemStunEndpointSendRequest(&peer->ep, &m, *c, key.data(), (uint32_t)key.size(), (void*)1, nullptr);
    KemStunMessageDestruct(&m);
    // The count is compared with 1 and is not reset here, so this works once for each newly made
    // peer. On a second call the count would go to 2 and the result would be false.
    return sent && WaitUntil([&] {
               std::lock_guard<std::mutex> g(peer->m);
               return peer->successes == 1;
           });
}

// A controlling stream meets a controlling peer with the greater tie-breaker, whose check (a
// nomination) makes it switch to controlled. Either way the stream then checks the pair as
// controlled and selects it:
// - its own check was still out, and the peer's 487 to it arrives after the switch: the refusal
//   answers the old role, so the pair is checked again rather than failed (the peer, done,
//   would never check it again);
// - the peer's check came before the peer's answer gave the stream its remote state: the role
//   the conflict settled stands when the remote state is set, and the queued nomination is
//   taken as the controlled agent.
TEST_F(KemIceStreamTest, RoleSettledByTheFarEndsCheckHoldsAndItsNominationIsTaken)
{
    for (const bool checkFirst : {true, false})
    {
        SCOPED_TRACE(checkFirst ? "487 after the switch" : "check before the answer");
        // Each round makes its own peer and agent, because successes, held and requestsControlling
        // are expected to start out empty.
        StunPeer peer;
        peer.password = "peer-password-0123456789";
        peer.hold487 = checkFirst;
        peer.Start(Udp(), &timers);
        Agent* a = NewAgent(true);
        a->session.tieBreaker = 0x1000000000000000ull;
        KemIceMediaStream* s = a->AddStream(Udp(), {"127.0.0.1:0"}, 1);
        Gather(s);
        KemStunConnection* c = nullptr;
        // Gives the stream the peer's candidate and credentials and starts its checks. The rounds
        // differ in whether this runs before or after the peer's nomination.
        auto remoteState = [&] {
            SetRemote(s, 1, {peer.Address("L1", 0x7EFFFFFF)});
            ASSERT_TRUE(KemIceMediaStreamSetRemoteIceState(s, "peer", peer.password.c_str(), false));
            ASSERT_TRUE(KemIceMediaStreamStartConnectivityChecking(s, &OnChecked, nullptr));
        };
        if (checkFirst)
        {
            remoteState();
            // The nomination may go out only after the stream's own check has arrived and is being
            // held. This makes certain that the check is still unanswered when the role changes.
            ASSERT_TRUE(WaitUntil([&] {
                std::lock_guard<std::mutex> g(peer.m);
                return peer.held.size() == 1;
            }));
            ASSERT_TRUE(SendControllingNomination(&peer, a, s, &c));
            EXPECT_FALSE(KemIceMediaStreamIsControlling(s));
            // The nomination alone completes nothing: the stream's own check of the pair is still
            // unanswered.
            EXPECT_EQ(a->R().Checks(), 0);
            peer.ReleaseHeld(c); // the 487 to the first check, sent as controlling
        }
        else
        {
            ASSERT_TRUE(SendControllingNomination(&peer, a, s, &c));
            EXPECT_FALSE(KemIceMediaStreamIsControlling(s));
            remoteState();
        }
        for (int i = 0; i < 50 && a->R().Checks() == 0; ++i)
            Tick({s});
        ASSERT_EQ(a->R().Checks(), 1);
        EXPECT_TRUE(a->R().checkSuccess);
        EXPECT_FALSE(KemIceMediaStreamIsControlling(s));
        EXPECT_EQ(Counters(s, 1).selected, 1u);
        {
            std::lock_guard<std::mutex> g(peer.m);
            // The checks the stream sent, by the role each announced.
            const std::vector<bool> roles = checkFirst ? std::vector<bool>{true, false} : std::vector<bool>{false};
            // In the first round the check went out as controlling and was repeated as controlled.
            // In the second the role had changed before the first check, so there is a single
            // controlled one. Retransmissions do not add entries, since OnMessage records a role
            // for fresh requests only.
            EXPECT_EQ(peer.requestsControlling, roles);
        }
        KemStunEndpointCloseConnection(&peer.ep, c);
        a->DropStreams();
        peer.Stop();
        agents.clear();
    }
}

TEST_F(KemIceStreamTest, ResponderAnswersEveryRefusalWithItsCodeAndIntegrity)
{
    StunPeer peer;
    // The stream never starts checking in this test, so it sends the peer no request whose answer
    // would have to be signed.
    peer.password = "unused";
    peer.Start(Udp(), &timers);
    Agent* a = NewAgent(true);
    KemIceMediaStream* s = a->AddStream(Udp(), {"127.0.0.1:0"}, 1);
    Gather(s);
    ASSERT_TRUE(KemIceMediaStreamSetRemoteIceState(s, "peer", "peer-password-0123456789", false));
    const std::string ufrag = Str(&a->session.localUserFragment);
    const std::string key = Str(&a->session.localPassword);
    const std::string good = ufrag + ":peer";
    // Each refused row spoils one thing and keeps the rest right, so its code can be traced to one
    // cause. The rows with a missing or wrong user name, for example, are still signed with the
    // correct key. Code 0 marks the rows that must be answered with success.
    Crafted rows[] = {
        {"no username",
         [](KemStunMessage* m, const std::string&, const std::string& k)
         {
             AddPriority(m);
             AddIntegrity(m, k);
         },
         401, "USERNAME required"},
        {"no colon",
         [&](KemStunMessage* m, const std::string&, const std::string& k)
         {
             AddUser(m, ufrag + "peer");
             AddPriority(m);
             AddIntegrity(m, k);
         },
         436, "USERNAME missing colon (not a ufrag pair)"},
        {"wrong local",
         [](KemStunMessage* m, const std::string&, const std::string& k)
         {
             AddUser(m, "zzzz:peer");
             AddPriority(m);
             AddIntegrity(m, k);
         },
         436, "Incorrect local ufrag"},
        {"wrong remote",
         [&](KemStunMessage* m, const std::string&, const std::string& k)
         {
             AddUser(m, ufrag + ":other");
             AddPriority(m);
             AddIntegrity(m, k);
         },
         436, "Incorrect remote ufrag"},
        {"no integrity",
         [](KemStunMessage* m, const std::string& u, const std::string&)
         {
             AddUser(m, u);
             AddPriority(m);
         },
         401, "MESSAGE-INTEGRITY required"},
        {"bad integrity",
         [](KemStunMessage* m, const std::string& u, const std::string&)
         {
             AddUser(m, u);
             AddPriority(m);
             AddIntegrity(m, "wrong-key");
         },
         431, "Integrity Check Failure"},
        {"no priority",
         [](KemStunMessage* m, const std::string& u, const std::string& k)
         {
             AddUser(m, u);
             AddIntegrity(m, k);
         },
         400, "Missing PRIORITY attribute"},
        {"unknown required",
         [](KemStunMessage* m, const std::string& u, const std::string& k)
         {
             AddUser(m, u);
             AddPriority(m);
             // Lies in the range that a receiver must understand, so the request is refused
             // although it is correct otherwise.
             AddRaw(m, 0x0031);
             AddIntegrity(m, k);
         },
         420, "Unsupported attributes"},
        {"unknown optional",
         [](KemStunMessage* m, const std::string& u, const std::string& k)
         {
             AddUser(m, u);
             AddPriority(m);
             // Lies in the optional range: the stream ignores the attribute and answers as if it
             // were not there.
             AddRaw(m, 0xC001);
             AddIntegrity(m, k);
         },
         0, ""},
        {"unknown after integrity",
         [](KemStunMessage* m, const std::string& u, const std::string& k)
         {
             AddUser(m, u);
             AddPriority(m);
             AddIntegrity(m, k);
             // The same type as in the row answered with 420, but placed behind the integrity
             // attribute. What follows that attribute is not covered by it and has to be ignored,
             // so this request succeeds.
             AddRaw(m, 0x0031);
         },
         0, ""},
        {"role conflict",
         [&](KemStunMessage* m, const std::string& u, const std::string& k)
         {
             AddUser(m, u);
             AddPriority(m);
             KemStunAttribute r;
             // With 1 as its tie-breaker the peer loses against practically any random 64-bit
             // value. The stream keeps the controlling role and tells the peer to change.
             KemStunAttributeConstructIceControlling(&r, 1, Alloc());
             KemVector_KemStunAttributePushBack(&m->attributes, &r);
             KemStunAttributeDestruct(&r);
             AddIntegrity(m, k);
         },
         487, "Role Conflict"},
        {"valid",
         [](KemStunMessage* m, const std::string& u, const std::string& k)
         {
             AddUser(m, u);
             AddPriority(m);
             AddIntegrity(m, k);
         },
         0, ""},
    };
    KemTransportAddress to;
    {
        KemVector_KemTransportAddress v;
        KemVector_KemTransportAddressConstructDefault(&v, Alloc());
        ASSERT_TRUE(KemIceMediaStreamGetLocalCandidates(s, 1, &v, true));
        KemTransportAddressConstructCopy(&to, KemVector_KemTransportAddressAt(&v, 0));
        KemVector_KemTransportAddressDestruct(&v);
    }
    KemStunConnection* c = KemStunEndpointOpenConnection(&peer.ep, &to, nullptr, nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    // The method check comes first.
    {
        KemStunMessage m;
        // The message also lacks PRIORITY, which would give a 400 as well but with a different
        // reason. The reason text compared below is what proves that the method was looked at
        // first.
        ASSERT_NE(KemStunMessageConstruct(&m, 0x0002, KEM_STUN_CLASS_REQUEST, Alloc()), nullptr);
        AddUser(&m, good);
        AddIntegrity(&m, key);
        ASSERT_TRUE(KemStunEndpointSendRequest(&peer.ep, &m, c, key.data(), (uint32_t)key.size(), (void*)1, nullptr));
        KemStunMessageDestruct(&m);
        ASSERT_TRUE(WaitUntil(
            [&]
            {
                std::lock_guard<std::mutex> g(peer.m);
                return peer.errors.size() == 1;
            }));
        EXPECT_EQ(peer.errors[0], std::make_pair((uint16_t)400, std::string("Unsupported request method")));
        peer.errors.clear();
    }
    for (const Crafted& row : rows)
    {
        KemStunMessage m;
        ASSERT_NE(KemStunMessageConstruct(&m, KEM_STUN_METHOD_BINDING, KEM_STUN_CLASS_REQUEST, Alloc()), nullptr);
        row.build(&m, good, key);
        // Responses count only when their integrity verifies under the stream's password.
        ASSERT_TRUE(KemStunEndpointSendRequest(&peer.ep, &m, c, key.data(), (uint32_t)key.size(), (void*)1, nullptr));
        KemStunMessageDestruct(&m);
        ASSERT_TRUE(WaitUntil(
            [&]
            {
                std::lock_guard<std::mutex> g(peer.m);
                // One answer of either kind. Each row counts from zero, because the records are
                // cleared at the end of the row before it.
                return peer.errors.size() + peer.successes == 1;
            }))
            << row.name;
        std::lock_guard<std::mutex> g(peer.m);
        if (row.code)
        {
            ASSERT_EQ(peer.errors.size(), 1u) << row.name;
            EXPECT_EQ(peer.errors[0].first, row.code) << row.name;
            EXPECT_EQ(peer.errors[0].second, row.reason) << row.name;
        }
        else
            EXPECT_EQ(peer.successes, 1) << row.name;
        peer.errors.clear();
        peer.successes = 0;
    }
    KemStunEndpointCloseConnection(&peer.ep, c);
    KemTransportAddressDestruct(&to);
    a->DropStreams();
    peer.Stop();
}

// Requests before checking starts are answered at once; their triggered checks run when
// checking starts, and only when the remote fragment then signalled matches.
TEST_F(KemIceStreamTest, RequestsBeforeCheckingAreQueued)
{
    for (bool match : {true, false})
    {
        StunPeer peer;
        peer.password = "peer-password-0123456789";
        peer.Start(Udp(), &timers);
        Agent* a = NewAgent(true);
        KemIceMediaStream* s = a->AddStream(Udp(), {"127.0.0.1:0"}, 1);
        Gather(s);
        KemTransportAddress to;
        {
            KemVector_KemTransportAddress v;
            KemVector_KemTransportAddressConstructDefault(&v, Alloc());
            ASSERT_TRUE(KemIceMediaStreamGetLocalCandidates(s, 1, &v, true));
            KemTransportAddressConstructCopy(&to, KemVector_KemTransportAddressAt(&v, 0));
            KemVector_KemTransportAddressDestruct(&v);
        }
        KemStunConnection* c = KemStunEndpointOpenConnection(&peer.ep, &to, nullptr, nullptr, nullptr);
        const std::string key = Str(&a->session.localPassword);
        KemStunMessage m;
        KemStunMessageConstruct(&m, KEM_STUN_METHOD_BINDING, KEM_STUN_CLASS_REQUEST, Alloc());
        AddUser(&m, Str(&a->session.localUserFragment) + ":peer");
        AddPriority(&m);
        AddIntegrity(&m, key);
        ASSERT_TRUE(KemStunEndpointSendRequest(&peer.ep, &m, c, key.data(), (uint32_t)key.size(), (void*)1, nullptr));
        KemStunMessageDestruct(&m);
        ASSERT_TRUE(WaitUntil(
            [&]
            {
                std::lock_guard<std::mutex> g(peer.m);
                return peer.successes == 1;
            }));
        // The request has been answered with success, yet the check that it triggers is still
        // waiting, as the stream has neither the peer's credentials nor a start of checking.
        EXPECT_EQ(KemVector_KemVoidPtrSize(&s->components[0].pendingActions), 1u);
        // The queued request named the sender "peer". In the second round the signalled fragment
        // is "else", so the request came from someone other than the signalled peer and must not
        // lead to a check.
        ASSERT_TRUE(KemIceMediaStreamSetRemoteIceState(s, match ? "peer" : "else", peer.password.c_str(), false));
        ASSERT_TRUE(KemIceMediaStreamStartConnectivityChecking(s, &OnChecked, nullptr));
        // The queue is emptied in both rounds. They differ in whether the entry turned into a
        // check or was dropped.
        EXPECT_EQ(KemVector_KemVoidPtrSize(&s->components[0].pendingActions), 0u);
        Tick({s});
        {
            std::lock_guard<std::mutex> g(peer.m);
            // No candidates were signalled to the stream, so a request that reaches the peer can
            // only come from the queued entry.
            if (match)
            {
                ASSERT_GE(peer.requestUserNames.size(), 1u) << "the triggered check (and its nomination)";
                // The stream's own checks put the peer's fragment first, the reverse of the name
                // in the request above. An optional nominating check carries the same name.
                for (auto& u : peer.requestUserNames)
                    EXPECT_EQ(u, "peer:" + Str(&a->session.localUserFragment));
            }
            else
                EXPECT_TRUE(peer.requestUserNames.empty());
        }
        if (match)
        {
            KemVector_KemTransportAddress v;
            KemVector_KemTransportAddressConstructDefault(&v, Alloc());
            ASSERT_TRUE(KemIceMediaStreamGetRemoteCandidates(s, 1, &v));
            ASSERT_EQ(KemVector_KemTransportAddressSize(&v), 1u);
            // The candidate was learned from the request, so it has the priority that AddPriority
            // put there and not one computed from its type.
            EXPECT_EQ(KemVector_KemTransportAddressAt(&v, 0)->priority, 0x6E0000FFu);
            KemVector_KemTransportAddressDestruct(&v);
        }
        KemStunEndpointCloseConnection(&peer.ep, c);
        KemTransportAddressDestruct(&to);
        agents.clear();
        peer.Stop();
    }
}

// ---- NAT64 ------------------------------------------------------------------------------------

KemIpAddress Ip(const char* text)
{
    KemIpAddress ip;
    EXPECT_NE(KemIpAddressConstructFromString(&ip, text), nullptr) << text;
    return ip;
}

TEST_F(KemIceStreamTest, Nat64PairsAnIpv6HostWithIpv4Candidates)
{
    struct Row
    {
        const char* prefix;
        int32_t length;
        const char* synthesized; // 192.0.2.33 under the prefix (RFC 6052, 2.4)
    } rows[] = {
        {"2001:db8::", 32, "2001:db8:c000:221::"},
        {"2001:db8:100::", 40, "2001:db8:1c0:2:21::"},
        {"2001:db8:122::", 48, "2001:db8:122:c000:2:2100::"},
        {"2001:db8:122:300::", 56, "2001:db8:122:3c0:0:221::"},
        {"2001:db8:122:344::", 64, "2001:db8:122:344:c0:2:2100:0"},
        {"2001:db8:122:344::", 96, "2001:db8:122:344::c000:221"},
    };
    // The memory backend answers look-ups from a table, so the test needs no name server. The
    // setting is global and is turned back to the system's at the end, for the tests that follow.
    PlatformNetifSetBackend(PlatformNetifBackendMemory);
    for (const Row& r : rows)
    {
        PlatformNetifMemoryReset();
        KemIpPrefix prefix{KEM_AF_INET6, {}, r.length};
        memcpy(prefix.address, Ip(r.prefix).address, 16);
        // These are the two well-known IPv4 addresses of ipv4only.arpa. A resolver behind a NAT64
        // returns them embedded in the network's prefix, and a host finds the prefix by looking
        // for them in the answer.
        for (const char* known : {"192.0.0.170", "192.0.0.171"})
        {
            KemIpAddress v4 = Ip(known), v6;
            ASSERT_NE(KemIpAddressSynthesizeNat64(&v6, &v4, &prefix), nullptr);
            PlatformNetifAddress host{PLATFORM_NETIF_FAMILY_INET6, {}, 0, 0};
            memcpy(host.bytes, v6.address, 16);
            ASSERT_TRUE(PlatformNetifMemoryAddHost("ipv4only.arpa.", &host));
        }
        Agent* a = NewAgent(true);
        KemIceMediaStream* s = a->AddStream(Udp(), {"[::]:0"}, 1);
        Gather(s);
        // Both table entries lead to the same prefix, so the candidate must keep it once and not
        // twice.
        EXPECT_EQ(KemVector_KemIpPrefixSize(
                      &static_cast<KemIceLocalCandidate*>(*KemVector_KemVoidPtrAt(&s->components[0].localCandidates, 0))
                           ->nat64Prefixes),
                  1u)
            << r.length;
        KemTransportAddress v4;
        KemTransportAddressConstructFromString(&v4, Udp(), "192.0.2.33:5000", 15);
        KemStringConstructCStr(&v4.foundation, "R1", Alloc());
        v4.priority = 0x7EFFFFFF;
        v4.presence |= KEM_TRANSPORT_ADDRESS_FOUNDATION | KEM_TRANSPORT_ADDRESS_PRIORITY;
        SetRemote(s, 1, {v4});
        ASSERT_TRUE(KemIceMediaStreamSetRemoteIceState(s, "peer", "peer-password-0123456789", false));
        ASSERT_TRUE(KemIceMediaStreamStartConnectivityChecking(s, &OnChecked, nullptr));
        {
            KemMutexGuard g(&a->session.lock);
            // The only local candidate is IPv6 and the only remote one IPv4. The single pair can
            // exist only through the discovered prefix.
            ASSERT_EQ(KemVector_KemVoidPtrSize(&s->components[0].pairs), 1u);
            auto* p = static_cast<KemIceCandidatePair*>(*KemVector_KemVoidPtrAt(&s->components[0].pairs, 0));
            EXPECT_EQ(p->nat64Prefix.length, r.length);
            KemTransportAddress d;
            ASSERT_TRUE(KemIceCandidatePairGetDestination(p, &d));
            KemIpAddress expected = Ip(r.synthesized);
            EXPECT_EQ(d.socketAddress.family, KEM_AF_INET6);
            EXPECT_EQ(memcmp(d.socketAddress.address, expected.address, 16), 0) << r.length;
            // Translation changes the address alone; the port of the remote candidate is kept.
            EXPECT_EQ(d.socketAddress.port, 5000);
            KemTransportAddressDestruct(&d);
        }
        agents.clear();
    }
    // Loopback makes no look-up.
    PlatformNetifMemoryReset();
    // Taken after the reset, as the starting point: gathering on ::1 must leave the count as it
    // is.
    const uint64_t lookups = PlatformNetifMemoryGetResolveCount();
    Agent* a = NewAgent(true);
    KemIceMediaStream* s = a->AddStream(Udp(), {"[::1]:0"}, 1);
    Gather(s);
    EXPECT_EQ(PlatformNetifMemoryGetResolveCount(), lookups);
    agents.clear();
    PlatformNetifMemoryReset();
    PlatformNetifSetBackend(PlatformNetifBackendSystem);
}

} // namespace

namespace
{

// ---- Stream transports and peers without ICE ----------------------------------------------------

// ICE-TCP between two of our agents: active candidates connect to passive ones, and one
// connection carries the checks and the media behind RFC 4571 length prefixes.
TEST_F(KemIceStreamTest, IceTcpActiveToPassive)
{
    Agent* a = NewAgent(true);
    Agent* b = NewAgent(false);
    KemIceMediaStream* sa = a->AddStream(Tcp(), {"127.0.0.1:0"});
    KemIceMediaStream* sb = b->AddStream(Tcp(), {"127.0.0.1:0"});
    Gather(sa);
    Gather(sb);
    Exchange(sa, sb);
    Exchange(sb, sa);
    ASSERT_TRUE(KemIceMediaStreamStartConnectivityChecking(sb, &OnChecked, nullptr));
    ASSERT_TRUE(KemIceMediaStreamStartConnectivityChecking(sa, &OnChecked, nullptr));
    for (int i = 0; i < 200 && (a->R().Checks() == 0 || b->R().Checks() == 0); ++i)
        Tick({sa, sb});
    ASSERT_TRUE(WaitUntil([&] { return a->R().Checks() == 1 && b->R().Checks() == 1; }));
    EXPECT_TRUE(a->R().checkSuccess && b->R().checkSuccess);
    for (uint32_t c = 1; c <= 2; ++c)
    {
        EXPECT_EQ(KemIceMediaStreamGetTransport(sa, c), Tcp());
        ASSERT_NE(KemIceMediaStreamGetConnection(sa, c), nullptr);
        const std::string ra = "tcp-a-" + std::to_string(c), rb = "tcp-b-" + std::to_string(c);
        // The packet is handed over in two pieces, "tcp-" and "a-1" for component 1. The receiver
        // must get them as the one packet "tcp-a-1", so both have to go behind a single length
        // prefix.
        KemTransportBuffer pieces[2] = {{ra.data(), 4}, {ra.data() + 4, (uint32_t)ra.size() - 4}};
        ASSERT_TRUE(KemIceMediaStreamSendMsg(sa, c, pieces, 2));
        ASSERT_TRUE(KemIceMediaStreamSend(sb, c, rb.data(), (uint32_t)rb.size()));
        ASSERT_TRUE(WaitUntil([&] { return b->R().HasPacket(c, ra) && a->R().HasPacket(c, rb); }));
    }
    EXPECT_TRUE(KemIceMediaStreamCountersConsistent(sa) && KemIceMediaStreamCountersConsistent(sb));
}

// A peer without ICE on plain UDP: the default candidates are connected at once; packets
// from another source are still delivered (with a warning).
TEST_F(KemIceStreamTest, DefaultCandidatesAgainstPlainUdp)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer), 0);
    socklen_t len = sizeof peer;
    getsockname(fd, reinterpret_cast<sockaddr*>(&peer), &len);
    Agent* a = NewAgent(true);
    KemIceMediaStream* s = a->AddStream(Udp(), {"127.0.0.1:0"}, 1);
    Gather(s);
    KemTransportAddress remote;
    const std::string text = "127.0.0.1:" + std::to_string(ntohs(peer.sin_port));
    KemTransportAddressConstructFromString(&remote, Udp(), text.c_str(), (uint32_t)text.size());
    remote.presence |= KEM_TRANSPORT_ADDRESS_ICE_DEFAULT;
    // Null for the fragment and the password says that the peer does not speak ICE. No
    // connectivity checks are made then, and the candidates marked as default form the pair.
    ASSERT_TRUE(KemIceMediaStreamSetRemoteIceState(s, nullptr, nullptr, false));
    SetRemote(s, 1, {remote});
    ASSERT_TRUE(KemIceMediaStreamStartConnectivityChecking(s, &OnChecked, nullptr));
    ASSERT_TRUE(WaitUntil([&] { return a->R().Checks() == 1; }));
    EXPECT_TRUE(a->R().checkSuccess);
    ASSERT_TRUE(KemIceMediaStreamSend(s, 1, "plain", 5));
    char buf[64];
    sockaddr_in from{};
    len = sizeof from;
    // Besides the payload this yields the stream's address in from, which the two sendto calls
    // below use as their target.
    ASSERT_EQ(recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len), 5);
    EXPECT_EQ(std::string(buf, 5), "plain");
    ASSERT_EQ(sendto(fd, "back", 4, 0, reinterpret_cast<sockaddr*>(&from), len), 4);
    ASSERT_TRUE(WaitUntil([&] { return a->R().HasPacket(1, "back"); }));
    // Never bound, so the system gives it a port of its own at the first send. The packet
    // therefore comes from an address that the stream was not told about.
    int other = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(sendto(other, "stray", 5, 0, reinterpret_cast<sockaddr*>(&from), len), 5);
    ASSERT_TRUE(WaitUntil([&] { return a->R().HasPacket(1, "stray"); })) << "no ICE: delivered with a warning";
    close(other);
    close(fd);
}

int ConnectFrom(const char* localIp, uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, localIp, &local.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    {
        close(fd);
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

// A plain TCP peer without ICE connecting to our passive candidate: only a connection from
// the default remote candidate's address becomes the media path; RFC 4571 framing both ways.
TEST_F(KemIceStreamTest, DefaultCandidatesAgainstPlainTcpAdoptOnlyTheDefaultAddress)
{
    Agent* a = NewAgent(true);
    KemIceMediaStream* s = a->AddStream(Tcp(), {"127.0.0.1:0"}, 1, KemTransportAddressConnectionModePassive);
    Gather(s);
    uint16_t port;
    {
        KemVector_KemTransportAddress v;
        KemVector_KemTransportAddressConstructDefault(&v, Alloc());
        ASSERT_TRUE(KemIceMediaStreamGetLocalCandidates(s, 1, &v, true));
        port = KemVector_KemTransportAddressAt(&v, 0)->socketAddress.port;
        KemVector_KemTransportAddressDestruct(&v);
    }
    KemTransportAddress remote;
    KemTransportAddressConstructFromString(&remote, Tcp(), "127.0.0.1:9", 11);
    // The remote side is the active one, so it will connect to us. Its port 9 is the placeholder
    // of an active candidate: the accepted connection below comes from a port that the system
    // chose, so only the IP address can decide who is let in.
    remote.connectionMode = KemTransportAddressConnectionModeActive;
    remote.presence |= KEM_TRANSPORT_ADDRESS_CONNECTION_MODE | KEM_TRANSPORT_ADDRESS_ICE_DEFAULT;
    ASSERT_TRUE(KemIceMediaStreamSetRemoteIceState(s, nullptr, nullptr, false));
    SetRemote(s, 1, {remote});
    ASSERT_TRUE(KemIceMediaStreamStartConnectivityChecking(s, &OnChecked, nullptr));
    // A stranger connects first: refused, the stream keeps waiting.
    int stranger = ConnectFrom("127.0.0.2", port);
    if (stranger >= 0)
    {
        char b;
        // A result of 0 means that the far end closed the connection in an orderly way, with no
        // data sent before.
        EXPECT_EQ(recv(stranger, &b, 1, 0), 0) << "the connection is closed";
        close(stranger);
        EXPECT_EQ(a->R().Checks(), 0);
    }
    int fd = ConnectFrom("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitUntil([&] { return a->R().Checks() == 1; }));
    EXPECT_TRUE(a->R().checkSuccess);
    // Two bytes of length in network order, here 5, and then the five bytes of the payload, 7 in
    // all. The size has to be passed explicitly, because the frame begins with a zero byte that
    // would end a C string.
    ASSERT_EQ(send(fd, "\x00\x05hello", 7, 0), 7);
    ASSERT_TRUE(WaitUntil([&] { return a->R().HasPacket(1, "hello"); }));
    ASSERT_TRUE(KemIceMediaStreamSend(s, 1, "world", 5));
    char buf[16];
    size_t got = 0;
    while (got < 7)
    {
        // TCP may deliver the frame in parts, so reading goes on until all 7 bytes are there. A
        // return of 0 or less ends the test instead of looping forever.
        ssize_t n = recv(fd, buf + got, sizeof buf - got, 0);
        ASSERT_GT(n, 0);
        got += (size_t)n;
    }
    EXPECT_EQ(std::string(buf, 7), std::string("\x00\x05world", 7));
    close(fd);
}

} // namespace

namespace
{

// Reports two public addresses for whatever local address it is asked about, each at the local
// port. They are appended in a fixed order, from which the mapping indexes 0 and 1 come.
bool MapTwice(void*, const KemTransportAddress* local, KemVector_KemTransportAddress* mapped)
{
    for (const char* ip : {"203.0.113.5", "203.0.113.6"})
    {
        KemSocketAddress a;
        KemIpAddress v4;
        KemIpAddressConstructFromString(&v4, ip);
        KemSocketAddressConstructFromIpAddress(&a, &v4, local->socketAddress.port);
        KemTransportAddress t;
        KemTransportAddressConstructFromSocketAddress(&t, local->transport, &a);
        KemVector_KemTransportAddressPushBack(mapped, &t);
        KemTransportAddressDestruct(&t);
    }
    return true;
}

// Static mappings from the application's callback (mapping indexes 0 and 1) and from the
// session's table (index 2, the public address at the local port): type preference 90,
// the base as related address, valid at once.
TEST_F(KemIceStreamTest, StaticMappingCandidates)
{
    Agent* a = NewAgent(true);
    KemIceSessionOptions options{};
    KemVector_KemIceStaticMappingConstructDefault(&options.staticMappings, Alloc());
    KemIceStaticMapping m;
    // The ports 1 and 7 in this entry have no effect. The entry applies although the stream's
    // socket has another port, and the resulting candidate carries the local port and not 7.
    KemTransportAddressConstructFromString(&m.local, Udp(), "127.0.0.1:1", 11);
    KemTransportAddressConstructFromString(&m.mapped, Udp(), "198.51.100.7:7", 14);
    KemVector_KemIceStaticMappingPushBack(&options.staticMappings, &m);
    KemIceStaticMappingDestruct(&m);
    options.staticMappingCallback = &MapTwice;
    // The braces above leave each flag false. A new session has this one on, so it is set again
    // here to keep that.
    options.nat64Discovery = true;
    ASSERT_TRUE(KemIceMultimediaSessionSetOptions(&a->session, &options));
    // The session took a copy of the table, so this one is released by its maker.
    KemVector_KemIceStaticMappingDestruct(&options.staticMappings);
    KemIceMediaStream* s = a->AddStream(Udp(), {"127.0.0.1:0"}, 1);
    Gather(s);
    KemVector_KemTransportAddress v;
    KemVector_KemTransportAddressConstructDefault(&v, Alloc());
    ASSERT_TRUE(KemIceMediaStreamGetLocalCandidates(s, 1, &v, true));
    // The host candidate comes first, then the two addresses of the callback, then the one of the
    // table.
    ASSERT_EQ(KemVector_KemTransportAddressSize(&v), 4u);
    const KemTransportAddress* host = KemVector_KemTransportAddressAt(&v, 0);
    // The first mapping has the plain foundation, and each later one gets its index plus one as a
    // suffix: index 1 gives St0-2 and index 2 gives St0-3.
    struct Expect
    {
        const char* foundation;
        const char* ip;
        uint32_t mapping;
    } expected[] = {{"St0", "203.0.113.5", 0}, {"St0-2", "203.0.113.6", 1}, {"St0-3", "198.51.100.7", 2}};
    for (uint32_t i = 0; i < 3; ++i)
    {
        const KemTransportAddress* c = KemVector_KemTransportAddressAt(&v, i + 1);
        EXPECT_STREQ(KemStringGetCStr(&c->foundation), expected[i].foundation);
        char ip[64];
        KemSocketAddressToString(&c->socketAddress, ip, sizeof ip);
        EXPECT_STREQ(ip, expected[i].ip);
        EXPECT_EQ(c->socketAddress.port, host->socketAddress.port) << "the local port";
        EXPECT_EQ(c->type, KemTransportAddressTypeServerReflexive);
        // The -10 lowers the type preference from 100 to 90, and each step of the mapping index
        // takes another 1 << 14 off. This is why the first mapping has the highest priority of the
        // three.
        EXPECT_EQ(c->priority, KemIceComputePriority(2, 0, false, 0, expected[i].mapping, 1, true, -10));
        EXPECT_TRUE(KemSocketAddressEqual(&c->relatedAddress, &host->socketAddress));
    }
    // A server-reflexive-type candidate displaces the host as default; among the mappings
    // the first keeps it (the others have lower priority).
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ((KemVector_KemTransportAddressAt(&v, i)->presence & KEM_TRANSPORT_ADDRESS_ICE_DEFAULT) != 0, i == 1)
            << i;
    KemVector_KemTransportAddressDestruct(&v);
    EXPECT_TRUE(KemIceMediaStreamCountersConsistent(s));
}

} // namespace

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>

namespace
{

// A link-local-only IPv6 host (in a network namespace the test makes) makes
// no NAT64 look-up either (a veth pair stands in for the link).
TEST_F(KemIceStreamTest, NoNat64LookupFromLinkLocal)
{
    const std::string ns = "kemice-ll-" + std::to_string(getpid() % 1000000);
    // Both ends of the veth pair are set up, since an interface whose partner is down has no
    // carrier. The nodad option leaves out duplicate address detection; without it the address
    // would stay tentative for a while and could not be bound yet.
    const std::string script = "set -e; exec >/dev/null 2>&1; ip netns add " + ns + "; ip -n " + ns +
                               " link add kemll0 type veth peer name kemll1; ip -n " + ns +
                               " link set kemll1 up; ip -n " + ns + " link set kemll0 up; ip -n " + ns +
                               " -6 addr add fe80::1/64 dev kemll0 nodad";
    if (system(("/bin/bash -c \"" + script + "\"").c_str()) != 0)
    {
        // The script may have made the namespace before it failed, so a deletion is tried; it does
        // not matter whether there was one to delete.
        if (system(("ip netns del " + ns + " >/dev/null 2>&1").c_str()) != 0)
        {
        }
        GTEST_SKIP() << "a network namespace with a veth link cannot be made here";
    }
    PlatformNetifSetBackend(PlatformNetifBackendMemory);
    PlatformNetifMemoryReset();
    const uint64_t lookups = PlatformNetifMemoryGetResolveCount();
    int target = open(("/var/run/netns/" + ns).c_str(), O_RDONLY);
    int home = open("/proc/self/ns/net", O_RDONLY);
    ASSERT_GE(target, 0);
    ASSERT_EQ(setns(target, CLONE_NEWNET), 0);
    KemSocketAddress ll;
    ASSERT_NE(KemSocketAddressConstructFromString(&ll, "[fe80::1]:0"), nullptr);
    // A link-local address is valid on one link only, so it needs the index of its interface. The
    // name is looked up in the namespace of the calling thread, so this has to happen between the
    // two setns calls.
    ll.scopeId = if_nametoindex("kemll0");
    KemVector_KemTransportAddress v;
    KemVector_KemTransportAddressConstructDefault(&v, Alloc());
    KemTransportAddress t;
    KemTransportAddressConstructFromSocketAddress(&t, Udp(), &ll);
    KemVector_KemTransportAddressPushBack(&v, &t);
    KemTransportAddressDestruct(&t);
    Agent* a = NewAgent(true);
    KemIceMediaStream* s = a->AddStreamOn(&v, 1);
    KemVector_KemTransportAddressDestruct(&v);
    const bool started = KemIceMediaStreamStartAddressGathering(s, &OnGathered, nullptr);
    // The thread goes back as soon as gathering has started. The stream's socket stays in the
    // namespace where it was made.
    EXPECT_EQ(setns(home, CLONE_NEWNET), 0);
    close(home);
    close(target);
    EXPECT_TRUE(started);
    EXPECT_TRUE(a->R().GatheredAll()) << "nothing pending: complete at once";
    EXPECT_EQ(Counters(s, 1).pendingNat64, 0u);
    EXPECT_EQ(PlatformNetifMemoryGetResolveCount(), lookups);
    agents.clear();
    PlatformNetifSetBackend(PlatformNetifBackendSystem);
    EXPECT_EQ(system(("ip netns del " + ns).c_str()), 0);
}

} // namespace

namespace
{

// The nomination timer takes twice the longest check when that is above 400 ms: the working
// pair is answered only at its third transmission (300 ms after the first), so the timer is
// 600 ms, while a better pair towards a silent address keeps regular nomination waiting.
TEST_F(KemIceStreamTest, NominationTimerTwiceTheLongestCheck)
{
    StunPeer peer;
    peer.password = "peer-password-0123456789";
    // Applies to each request on its own, so the nominating check at the end is left unanswered
    // twice as well.
    peer.answerOnTransmission = 3;
    peer.Start(Udp(), &timers);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    socklen_t len = sizeof sin;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
    KemTransportAddress silent;
    const std::string text = "127.0.0.1:" + std::to_string(ntohs(sin.sin_port));
    KemTransportAddressConstructFromString(&silent, Udp(), text.c_str(), (uint32_t)text.size());
    KemStringConstructCStr(&silent.foundation, "X9", Alloc());
    // Above the 0x7EFFFFFF of the working candidate, so this pair is checked first and regular
    // nomination waits for it.
    silent.priority = 0x7F000000;
    silent.presence |= KEM_TRANSPORT_ADDRESS_FOUNDATION | KEM_TRANSPORT_ADDRESS_PRIORITY;
    Agent* a = NewAgent(true);
    KemIceMediaStream* s = a->AddStream(Udp(), {"127.0.0.1:0"}, 1);
    Gather(s);
    SetRemote(s, 1, {silent, peer.Address("L1", 0x7EFFFFFF)});
    ASSERT_TRUE(KemIceMediaStreamSetRemoteIceState(s, "peer", peer.password.c_str(), false));
    const KemTime t0 = clock.Now();
    ASSERT_TRUE(KemIceMediaStreamStartConnectivityChecking(s, &OnChecked, nullptr)); // the silent pair at once
    // Counts the working pair from its success on. The silent pair never gets an answer and so
    // never adds to it.
    auto succeeded = [&] { return Counters(s, 1).succeeded + Counters(s, 1).nominating + Counters(s, 1).selected; };
    // The working pair starts at t0 + 20 ms and is answered at its third transmission.
    KemTime confirmed = 0;
    while (clock.Now() < t0 + 1000 * kMs && !confirmed)
    {
        Advance(20 * kMs);
        if (succeeded() > 0)
            confirmed = clock.Now();
    }
    // 20 ms of pacing behind the silent pair plus 300 ms until the third transmission is answered
    // at once.
    ASSERT_EQ(confirmed, t0 + 320 * kMs);
    // The check took 300 ms, so the timer is 600 ms, above the floor of 400 ms. Each turn looks
    // first and then moves on: the last look is at 580 ms, and the Advance after it reaches 600
    // ms.
    while (clock.Now() < confirmed + 600 * kMs)
    {
        EXPECT_EQ(Counters(s, 1).nominating + Counters(s, 1).selected, 0u) << (clock.Now() - confirmed) / kMs;
        Advance(20 * kMs);
    }
    // Either state will do, because the peer does not answer the nominating check before its third
    // transmission, and the pair may therefore still be nominating.
    EXPECT_EQ(Counters(s, 1).nominating + Counters(s, 1).selected, 1u) << "nominated at 2 x 300 ms";
    a->DropStreams();
    peer.Stop();
    close(fd);
}

} // namespace
