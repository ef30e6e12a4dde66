// Real congestion between two client media sessions: each session's sockets live in a network
// namespace of its own, the two joined by a veth pair whose sending end on the sender's side
// carries a tbf qdisc limiting it to 1 Mbit/s. (Both ends in one namespace would not do: the
// kernel routes traffic between two local addresses over lo and the qdisc never sees it.)
// Video flows at the rate reallocation gives the encoder. Without the limit the sender's ABA
// rate stays where the application seeded it; with the limit it settles below 1 Mbit/s, and
// it climbs again once the limit is lifted; the shaper rate and the encoder target follow.
// Real time throughout (the session timers run on the socket loop), bounded by the phase
// limits below. Skipped where the namespaces cannot be made (no privileges, no iproute2).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "Client/KemClientMediaSession.h"
#include "Client/KemClientMediaSessionSend.h"
#include "Client/KemClientMediaSessionSources.h"
#include "Client/testing/KemClientSessionTestSupport.h"

namespace
{
using namespace kem_client_session_test;
using Clock = std::chrono::steady_clock;

bool Shell(const std::string& script)
{
    return system(("/bin/bash -c 'set -e; exec >/dev/null 2>&1; " + script + "'").c_str()) == 0;
}

constexpr uint32_t kLimit = 1000000;
constexpr uint32_t kSeed = 2000000; // the test encoder's maximum

class KemClientMediaSessionCongestion : public ClientSessionNetwork
{
public:
    void SetUp() override
    {
        ClientSessionNetwork::SetUp();
        const std::string tag = std::to_string(getpid());
        nsA_ = "kemcong-a-" + tag;
        nsB_ = "kemcong-b-" + tag;
        made_ = Shell("ip netns add " + nsA_ + "; ip netns add " + nsB_ + "; ip -n " + nsA_ +
                      " link add kemc0 type veth peer name kemc1 netns " + nsB_ + "; ip -n " + nsA_ +
                      " addr add 10.213.0.1/24 dev kemc0; ip -n " + nsB_ + " addr add 10.213.0.2/24 dev kemc1; ip -n " +
                      nsA_ + " link set kemc0 up; ip -n " + nsB_ + " link set kemc1 up; ip -n " + nsA_ +
                      " link set lo up; ip -n " + nsB_ + " link set lo up");
        if (!made_)
            Drop();
    }
    void TearDown() override
    {
        ClientSessionNetwork::TearDown();
        Drop();
    }
    void Drop()
    {
        Shell("ip netns del " + nsA_ + " || true; ip netns del " + nsB_ + " || true");
    }
    // Runs fn with this thread in namespace ns (sockets made meanwhile belong to it).
    bool InNamespace(const std::string& ns, const std::function<bool()>& fn)
    {
        const int target = open(("/var/run/netns/" + ns).c_str(), O_RDONLY);
        const int home = open("/proc/self/ns/net", O_RDONLY);
        bool ok = target >= 0 && home >= 0 && setns(target, CLONE_NEWNET) == 0;
        if (ok)
        {
            ok = fn();
            if (setns(home, CLONE_NEWNET) != 0)
                ok = false;
        }
        if (target >= 0)
            close(target);
        if (home >= 0)
            close(home);
        return ok;
    }
    // Limits what the sender's side sends (the egress of kemc0), or lifts the limit.
    bool Limit(bool on)
    {
        return on ? Shell("ip netns exec " + nsA_ + " tc qdisc add dev kemc0 root tbf rate 1mbit burst 8kb latency 300ms")
                  : Shell("ip netns exec " + nsA_ + " tc qdisc del dev kemc0 root");
    }
    std::string nsA_, nsB_;
    bool made_ = false;
};

TEST_F(KemClientMediaSessionCongestion, AbaRateSettlesBelowATbfLimitAndClimbsOnceItIsLifted)
{
    if (!made_)
        GTEST_SKIP() << "two network namespaces joined by a veth pair cannot be made here (root and iproute2 needed)";
    Side* a = NewRealTimeSide();
    Side* b = NewRealTimeSide();
    ASSERT_TRUE(a->built && b->built);
    ASSERT_TRUE(InNamespace(nsA_, [&] { return AddConnections(a, {KemMediaTypeVideo}, false, "10.213.0.1"); }));
    ASSERT_TRUE(InNamespace(nsB_, [&] { return AddConnections(b, {KemMediaTypeVideo}, false, "10.213.0.2"); }));
    KemVector_KemConnection da, db;
    KemVector_KemConnectionConstructDefault(&da, Alloc());
    KemVector_KemConnectionConstructDefault(&db, Alloc());
    ASSERT_TRUE(KemClientMediaSessionGetConnections(&a->session, &da) &&
                KemClientMediaSessionGetConnections(&b->session, &db));
    KemClientMediaSessionUpdateConnections(&a->session, &db, true);
    KemClientMediaSessionUpdateConnections(&b->session, &da, true);
    KemVector_KemConnectionDestruct(&da);
    KemVector_KemConnectionDestruct(&db);
    // Seeded as the application does; unseeded, the first send starts the session at the
    // encoder's minimum and ABA probes up from there by at most a tenth every half second.
    ASSERT_TRUE(KemClientMediaSessionSetInitialSendBandwidth(&a->session, kSeed));
    ASSERT_NE(AddRemoteSource(b, KemMediaTypeVideo, 0x7000), nullptr);
    ASSERT_NE(AddLocalSource(a, KemMediaTypeVideo, 0x7000), nullptr);
    KemClientTestEncoder* encoder = VideoEncoder(a);
    ASSERT_NE(encoder, nullptr);

    auto aba = [&] { return KemClientMediaSessionGetAvailableSendBandwidth(&a->session); };
    // A frame every 33 ms at the encoder's target, 1,000-byte packets, until done() or the limit.
    // Each frame carries the bytes due since the one before by the clock, not a thirtieth of a
    // second's worth: a starved machine wakes this loop late, and a sender that then offers less
    // than its target caps every increase at the measured rate (a fifth above it), so ABA would
    // measure the test's own lateness instead of the link. A wake-up later than half a second
    // catches up half a second at most.
    const auto start = Clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    auto last = Clock::now();
    double owedBits = 0;
    auto sendFor = [&](std::chrono::seconds limit, const std::function<bool()>& done) {
        const auto end = Clock::now() + limit;
        auto next = Clock::now();
        while (Clock::now() < end)
        {
            if (done())
                return true;
            const auto now = Clock::now();
            const double elapsed = std::min(0.5, std::chrono::duration<double>(now - last).count());
            last = now;
            owedBits += (double)encoder->targetBitRate.load() * elapsed;
            const uint32_t packets = std::max<uint32_t>(1, (uint32_t)(owedBits / 8000));
            owedBits = std::max(0.0, owedBits - packets * 8000.0);
            KemClientTestEncoderSendFrame(encoder, packets, 1000);
            next += std::chrono::milliseconds(33);
            if (next < now)
                next = now + std::chrono::milliseconds(33);
            std::this_thread::sleep_until(next);
        }
        return done();
    };

    // No limit: three seconds of media at the seeded rate find no congestion.
    sendFor(std::chrono::seconds(3), [] { return false; });
    const uint32_t free = aba();
    EXPECT_GT(free, kLimit) << "ABA rate without a limit";

    ASSERT_TRUE(Limit(true));
    double t0 = seconds();
    EXPECT_TRUE(sendFor(std::chrono::seconds(10), [&] { return aba() < kLimit; })) << "ABA rate " << aba();
    const double settle = seconds() - t0;
    // While the limit holds it stays below on average; probing may look above it by about the
    // fifth it allows over the measured rate (the measure includes the bucket's burst).
    // Reallocation follows it into the shaper and the encoder.
    uint64_t sum = 0, samples = 0;
    uint32_t highest = 0;
    sendFor(std::chrono::seconds(3), [&] {
        const uint32_t r = aba();
        sum += r;
        ++samples;
        highest = std::max(highest, r);
        return false;
    });
    const uint32_t settled = (uint32_t)(sum / std::max<uint64_t>(samples, 1));
    EXPECT_LT(settled, kLimit);
    EXPECT_LE(highest, kLimit * 5 / 4);
    // (reallocation runs every 100 ms, so both hold a rate of the last three seconds)
    EXPECT_LE(KemClientMediaSessionGetShaperBandwidth(&a->session, KemMediaTypeVideo), highest);
    EXPECT_LE(encoder->targetBitRate.load(), highest);

    ASSERT_TRUE(Limit(false));
    t0 = seconds();
    EXPECT_TRUE(sendFor(std::chrono::seconds(20), [&] { return aba() > 3 * kLimit / 2; }))
        << "ABA rate " << aba() << " after " << settled;
    const double climb = seconds() - t0;
    sendFor(std::chrono::seconds(1), [] { return false; });
    EXPECT_GT(KemClientMediaSessionGetShaperBandwidth(&a->session, KemMediaTypeVideo), kLimit);
    EXPECT_GT(encoder->targetBitRate.load(), settled);
    printf("ABA rate: %u bit/s without a limit; below the 1 Mbit/s limit after %.1f s, then %u bit/s on average "
           "(highest %u); above 1.5 Mbit/s %.1f s after lifting it (%u bit/s)\n",
           free, settle, settled, highest, climb, aba());
}

} // namespace
