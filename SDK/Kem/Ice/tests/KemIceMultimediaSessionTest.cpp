// The ICE multimedia session with minimal stand-in streams: credentials, STUN server
// resolution through the in-memory host service, Ta pacing in virtual time, address
// indexes, the cross-stream foundation services, the blocking operations, threads, and
// every construct path under a failing allocator.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Ice/KemIce.h"
#include "Ice/KemIceMultimediaSession.h"
#include "Os/KemLog.h"
#include "Os/KemLogListener.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemVirtualClock.h"
#include "Transport/KemSocketTimerLoop.h"
#include "Transport/KemTransportPlugIn.h"
#include "netif/PlatformNetif.h"

namespace
{

// The module must be initialised before any session is constructed and stay so until the last test
// is done, so it is tied to the whole run rather than to one fixture.
class IceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(KemIceInitialize()); }
    void TearDown() override { KemIceUninitialize(); }
};
// Registration happens during static initialisation, before the tests run. GoogleTest takes
// ownership of the environment and deletes it, so nothing here does.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new IceEnvironment);

// KemTime counts nanoseconds, so 20 * kMs is 20,000,000.
constexpr KemTime kMs = 1000000;

// A transport object that only carries a name, for host candidate addresses.
struct NamedTransport
{
    KemTransport base;
    KemTransportPlugIn table;
    // The operations are null, so a transport like this may only identify an address and must not
    // be asked to send or connect. base points into this same object, so a copied NamedTransport
    // would still refer to the table of the original.
    explicit NamedTransport(const char* name)
    {
        KemTransportPlugInConstruct(&table, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, name, false, true, true);
        base.plugIn = &table;
    }
};

// A stand-in media stream: logs its steps, holds host candidates and checks, and plays the
// blocking operations as told.
struct StandIn
{
    KemIceSessionStream base{}; // first: the session hands it back
    int id = 0;
    std::mutex* logLock = nullptr;
    std::vector<std::string>* log = nullptr;
    const KemVirtualClock* clock = nullptr;
    std::vector<KemTime>* stepTimes = nullptr;
    // Check counts this down only while it is above zero, so 0 behaves like -1. With 2, the first
    // step leaves 1 and the second reaches 0 and clears the checking mark.
    int stepsUntilDone = -1; // checking ends itself after this many steps (-1: never)
    // Each address with the index the test gives it. The addresses are owned here and released by
    // the destructor.
    std::vector<std::pair<KemTransportAddress, uint32_t>> hosts;
    std::set<std::pair<std::string, std::string>> checks;
    bool checking = false;
    std::vector<std::pair<std::string, std::string>> unfrozen;
    // Blocking operations.
    bool failStart = false;
    bool stopped = false;
    bool reportAtStart = false; // report at once from another thread; else on the time-out action
    bool result = true;
    KemIceStreamDoneFunc done = nullptr;
    void* doneData = nullptr;
    std::thread reporter;

    // Joining comes first because destroying a joinable std::thread ends the process, and because
    // the reporting thread still uses this object.
    ~StandIn()
    {
        if (reporter.joinable())
            reporter.join();
        for (auto& h : hosts)
            KemTransportAddressDestruct(&h.first);
    }
    void AddHost(KemTransport* t, const char* address, uint32_t index)
    {
        KemTransportAddress a;
        ASSERT_NE(KemTransportAddressConstructFromString(&a, t, address, (uint32_t)strlen(address)), nullptr);
        // The local address is not destructed here: its copy in hosts takes over what it holds,
        // and releasing both would free it twice.
        hosts.emplace_back(a, index);
    }
    // The cast works only while base is the first member, at offset zero. A field placed above it
    // would break every callback.
    static StandIn* Of(KemIceSessionStream* s) { return reinterpret_cast<StandIn*>(s); }
    void Log(const char* what)
    {
        std::lock_guard<std::mutex> g(*logLock);
        log->push_back(what + std::to_string(id));
        if (stepTimes && clock)
            stepTimes->push_back(clock->Now());
    }
    static void Gather(KemIceSessionStream* s) { Of(s)->Log("g"); }
    static void Check(KemIceSessionStream* s)
    {
        StandIn* x = Of(s);
        x->Log("c");
        if (x->stepsUntilDone > 0 && --x->stepsUntilDone == 0)
            KemIceMultimediaSessionSetStreamChecking(s->session, s, false); // from inside the tick
    }
    static bool HasCheck(KemIceSessionStream* s, const char* l, const char* r)
    {
        return Of(s)->checking && Of(s)->checks.count({l, r});
    }
    static void Unfreeze(KemIceSessionStream* s, const char* l, const char* r) { Of(s)->unfrozen.emplace_back(l, r); }
    // The visitor ends the walk by returning false, so a search need not see the remaining hosts.
    static void ForEachHost(KemIceSessionStream* s, KemIceHostCandidateVisitFunc visit, void* context)
    {
        for (auto& h : Of(s)->hosts)
            if (!visit(context, &h.first, h.second))
                return;
    }
    // Selected pairs per component (local and remote foundation; empty: none).
    std::vector<std::pair<std::string, std::string>> selected;
    static uint32_t Components(KemIceSessionStream* s) { return (uint32_t)Of(s)->selected.size(); }
    static bool Selected(KemIceSessionStream* s, uint32_t component, KemIceSelectedPairInfo* out)
    {
        auto& p = Of(s)->selected[component - 1];
        if (p.first.empty())
            return false;
        memset(out, 0, sizeof *out);
        out->localFoundation = p.first.c_str();
        out->remoteFoundation = p.second.c_str();
        out->transportName = "UDP";
        KemSocketAddressConstructFromString(&out->localAddress, "10.0.0.1:5000");
        KemSocketAddressConstructFromString(&out->remoteAddress, "10.0.0.2:6000");
        return true;
    }
    static bool Start(KemIceSessionStream* s, KemIceStreamDoneFunc done, void* data)
    {
        StandIn* x = Of(s);
        if (x->failStart)
            return false;
        // Stored before the reporting thread starts, because that thread reads both fields at
        // once.
        x->done = done;
        x->doneData = data;
        // The previous reporter must have been joined by now: assigning to a std::thread that is
        // still joinable calls std::terminate.
        if (x->reportAtStart)
            x->reporter = std::thread([x] { x->Report(); });
        return true;
    }
    void Report()
    {
        KemIceStreamDoneFunc d = done;
        // Cleared before the call, for two reasons. A second Report for the same start then does
        // nothing, and the report may release the waiting thread into a new Start, whose callback
        // a later clearing would wipe out.
        done = nullptr;
        if (d)
            d(&base, result, doneData);
    }
    // Only records the request and sends no report, so the session cannot count on a report from a
    // stream it has stopped.
    static void Stop(KemIceSessionStream* s) { Of(s)->stopped = true; }
    static void TimeOut(KemIceSessionStream* s) { Of(s)->Report(); }
};

// The same start, stop and time-out functions appear twice, once for gathering and once for
// checking, so done, result and failStart apply to whichever operation is running.
const KemIceSessionStreamOps kStandInOps = {
    &StandIn::Gather, &StandIn::Check, &StandIn::HasCheck, &StandIn::Unfreeze, &StandIn::ForEachHost,
    &StandIn::Components, &StandIn::Selected, &StandIn::Start, &StandIn::Stop, &StandIn::TimeOut,
    &StandIn::Start, &StandIn::Stop, &StandIn::TimeOut};

// Runs a session on virtual time: timers fire only when a test advances the clock, on the test
// thread, which makes the step order and times exact. The session allocates from a counting
// allocator, so TearDown can tell whether it gave everything back.
class KemIceSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(KemTimerManagerConstruct(&timers, 16, 1, KemAllocatorGetDefault()), nullptr);
        // The clock is replaced before the session exists, so that no timer is ever set against
        // real time.
        KemTimerManagerSetClock(&timers, clock.clock());
        ASSERT_NE(KemIceMultimediaSessionConstruct(&session, &timers, alloc.get()), nullptr);
    }
    void TearDown() override
    {
        for (auto& s : streams)
            KemIceMultimediaSessionRemoveStream(&session, &s->base);
        KemIceMultimediaSessionDestruct(&session);
        streams.clear();
        KemTimerManagerDestruct(&timers);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
    }
    // The id is the position in the order of adding, so the first stream logs as 0. The session
    // keeps the address of base, which is why ops is filled in before the stream is added.
    StandIn* Add()
    {
        streams.emplace_back(new StandIn);
        StandIn* s = streams.back().get();
        s->base.ops = &kStandInOps;
        s->id = (int)streams.size() - 1;
        s->logLock = &logLock;
        s->log = &log;
        s->clock = &clock;
        s->stepTimes = &stepTimes;
        EXPECT_TRUE(KemIceMultimediaSessionAddStream(&session, &s->base));
        return s;
    }
    // Hands over the entries and leaves the log empty, so each call returns only the steps since
    // the last one. stepTimes is not cleared and keeps growing.
    std::vector<std::string> TakeLog()
    {
        std::lock_guard<std::mutex> g(logLock);
        std::vector<std::string> l;
        l.swap(log);
        return l;
    }

    KemVirtualClock clock;
    KemTestAllocator alloc;
    KemTimerManager timers;
    KemIceMultimediaSession session;
    std::vector<std::unique_ptr<StandIn>> streams;
    std::mutex logLock;
    std::vector<std::string> log;
    std::vector<KemTime> stepTimes;
};

bool InAlphabet(const KemString* s)
{
    // The cast is needed because isalnum is undefined for negative char values. Letters, digits,
    // '+' and '/' make 64 characters, 6 bits each.
    for (uint32_t i = 0; i < s->length; ++i)
        if (!isalnum((unsigned char)s->data[i]) && s->data[i] != '+' && s->data[i] != '/')
            return false;
    return true;
}

TEST_F(KemIceSessionTest, CredentialsAndRegeneration)
{
    // At 6 bits a character, 24 bits need 4 characters, and 128 bits need 22, since 21 would carry
    // only 126.
    EXPECT_EQ(session.localUserFragment.length, 4u);
    EXPECT_EQ(session.localPassword.length, 22u);
    EXPECT_TRUE(session.nat64Discovery);
    EXPECT_FALSE(session.localOfferer || session.offerAnswerKnown || session.interfaceFirstPriority);
    std::set<char> seen;
    for (int i = 0; i < 300; ++i)
    {
        KemString ufrag, pwd;
        KemStringConstructDefault(&ufrag, alloc.get());
        KemStringConstructDefault(&pwd, alloc.get());
        ASSERT_TRUE(KemIceGenerateCredential(24, &ufrag, alloc.get()));
        ASSERT_TRUE(KemIceGenerateCredential(128, &pwd, alloc.get()));
        ASSERT_EQ(ufrag.length, 4u);
        ASSERT_EQ(pwd.length, 22u);
        ASSERT_TRUE(InAlphabet(&ufrag) && InAlphabet(&pwd));
        // 300 passwords of 22 characters give 6600 samples, about 100 for each of the 64
        // characters, so one missing by chance is not a practical concern.
        seen.insert(pwd.data, pwd.data + pwd.length);
        KemStringDestruct(&ufrag);
        KemStringDestruct(&pwd);
    }
    EXPECT_EQ(seen.size(), 64u) << "every character of the alphabet is reachable";
    {
        // The flags are shared session state and are written under its lock. Both are set so that
        // the checks below can show that regeneration clears offerAnswerKnown but leaves
        // localOfferer alone.
        KemMutexGuard g(&session.lock);
        session.localOfferer = session.offerAnswerKnown = true;
    }
    // Copied into a std::string because the regeneration replaces the contents of the session's
    // own string.
    std::string before = KemStringGetCStr(&session.localPassword);
    uint64_t tie = session.tieBreaker;
    ASSERT_TRUE(KemIceMultimediaSessionRegenerateCredentials(&session));
    EXPECT_NE(before, KemStringGetCStr(&session.localPassword));
    EXPECT_NE(tie, session.tieBreaker);
    EXPECT_FALSE(session.offerAnswerKnown);
    EXPECT_TRUE(session.localOfferer);
}

// Resolution through the network stand-in's in-memory host service.
TEST_F(KemIceSessionTest, StunServerResolution)
{
    // The backend is a setting outside the session, so it is switched back at the end and the
    // hosts added here are dropped.
    PlatformNetifSetBackend(PlatformNetifBackendMemory);
    PlatformNetifMemoryReset();
    PlatformNetifAddress v4{PLATFORM_NETIF_FAMILY_INET, {192, 0, 2, 10}, 0, 1};
    PlatformNetifAddress v4b{PLATFORM_NETIF_FAMILY_INET, {192, 0, 2, 11}, 0, 1};
    PlatformNetifAddress v6{PLATFORM_NETIF_FAMILY_INET6, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
                            0, 1};
    ASSERT_TRUE(PlatformNetifMemoryAddHost("stun.example", &v4));
    ASSERT_TRUE(PlatformNetifMemoryAddHost("stun.example", &v6));
    // A second IPv4 address added after the IPv6 one shows that the first of a family is kept and
    // not the last: .10 is expected, not .11.
    ASSERT_TRUE(PlatformNetifMemoryAddHost("stun.example", &v4b));
    ASSERT_TRUE(PlatformNetifMemoryAddHost("v6only.example", &v6));
    ASSERT_TRUE(PlatformNetifMemorySetHostStatus("missing.example", PlatformNetifResolveHostNotFound));

    ASSERT_TRUE(KemIceMultimediaSessionSetStunServer(&session, "stun.example", 0));
    EXPECT_TRUE(session.stunServerSet);
    ASSERT_NE(session.stunServerIpv4, nullptr);
    ASSERT_NE(session.stunServerIpv6, nullptr);
    char text[80];
    KemSocketAddressToStringWithPort(session.stunServerIpv4, text, sizeof text);
    EXPECT_STREQ(text, "192.0.2.10:3478") << "the first IPv4 address, port 0 meaning 3478";
    KemSocketAddressToStringWithPort(session.stunServerIpv6, text, sizeof text);
    EXPECT_STREQ(text, "[2001:db8::1]:3478");

    ASSERT_TRUE(KemIceMultimediaSessionSetStunServer(&session, "v6only.example", 19302));
    // The earlier call had set an IPv4 address. A new server replaces both families, so one that
    // the new name lacks becomes null instead of keeping the old value.
    EXPECT_EQ(session.stunServerIpv4, nullptr);
    ASSERT_NE(session.stunServerIpv6, nullptr);
    EXPECT_EQ(session.stunServerIpv6->port, 19302);

    // A failed resolution does not fall back to the server set before: the flag and both addresses
    // are cleared.
    EXPECT_FALSE(KemIceMultimediaSessionSetStunServer(&session, "missing.example", 0));
    EXPECT_FALSE(session.stunServerSet);
    EXPECT_EQ(session.stunServerIpv4, nullptr);
    EXPECT_EQ(session.stunServerIpv6, nullptr);
    PlatformNetifMemoryReset();
    PlatformNetifSetBackend(PlatformNetifBackendSystem);
}

TEST_F(KemIceSessionTest, PacingServesActiveStreamsRoundRobin)
{
    StandIn* a = Add();
    StandIn* b = Add();
    StandIn* c = Add();
    const KemTime start = clock.Now();
    for (StandIn* s : {a, b, c})
        KemIceMultimediaSessionSetStreamChecking(&session, &s->base, true);
    KemIceMultimediaSessionSetStreamGathering(&session, &c->base, true); // both: gathering first
    clock.AdvanceAndExecute(&timers, 120 * kMs);
    // The letter is the step and the digit the stream: "c0" is a check by stream a, while "g2" is
    // a gathering step by stream c. 120 ms hold six steps of 20 ms, two full rounds.
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"c0", "c1", "g2", "c0", "c1", "g2"}));
    // The first step comes one interval after the start and not at once: entry 0 at 20 ms, entry 5
    // at 120 ms.
    for (size_t i = 0; i < stepTimes.size(); ++i)
        EXPECT_EQ(stepTimes[i] - start, (KemTime)(i + 1) * 20 * kMs);
    // An inactive stream and a removed one are skipped.
    KemIceMultimediaSessionSetStreamGathering(&session, &c->base, false);
    KemIceMultimediaSessionSetStreamChecking(&session, &a->base, false);
    KemIceMultimediaSessionRemoveStream(&session, &b->base);
    EXPECT_EQ(session.liveStreamCount, 2u);
    clock.AdvanceAndExecute(&timers, 60 * kMs);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"c2", "c2", "c2"}));
    // The last stream going inactive inside its own step stops the pacing.
    c->stepsUntilDone = 2;
    clock.AdvanceAndExecute(&timers, 200 * kMs);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"c2", "c2"}));
    EXPECT_FALSE(KemTimerPending(&session.pacingTimer));
    EXPECT_EQ(session.activeStreamCount, 0u);
    // Setting a mark to what it is changes nothing; a new activity starts the pacing again.
    KemIceMultimediaSessionSetStreamChecking(&session, &a->base, false);
    EXPECT_FALSE(KemTimerPending(&session.pacingTimer));
    // Left set until the end, so TearDown also removes a stream that is still active.
    KemIceMultimediaSessionSetStreamGathering(&session, &a->base, true);
    clock.AdvanceAndExecute(&timers, 20 * kMs);
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"g0"});
    // Without this, TearDown would remove b from the session a second time.
    streams.erase(streams.begin() + 1); // b was removed already
}

TEST_F(KemIceSessionTest, AddressIndexPerTransportAndIp)
{
    NamedTransport udp("UDP"), tcp("TCP");
    StandIn* a = Add();
    StandIn* b = Add();
    auto index = [&](KemTransport* t, const char* text) {
        KemTransportAddress x;
        EXPECT_NE(KemTransportAddressConstructFromString(&x, t, text, (uint32_t)strlen(text)), nullptr);
        // 99 is none of the expected indexes, so an output that was never written shows up as a
        // wrong result.
        uint32_t i = 99;
        EXPECT_TRUE(KemIceMultimediaSessionGetAddressIndex(&session, &x, &i));
        KemTransportAddressDestruct(&x);
        return i;
    };
    EXPECT_EQ(index(&udp.base, "10.0.0.1:5000"), 0u) << "the first address";
    a->AddHost(&udp.base, "10.0.0.1:5000", 0); // RTP
    a->AddHost(&udp.base, "10.0.0.1:5001", 0); // RTCP: same index, so both are "H0"
    a->AddHost(&udp.base, "[2001:db8::7]:5000", 1);
    // The same IP as the first host, but on another transport and in another stream, with an index
    // of its own.
    b->AddHost(&tcp.base, "10.0.0.1:9", 2);
    EXPECT_EQ(index(&udp.base, "10.0.0.1:6000"), 0u) << "another stream's socket on the same address";
    EXPECT_EQ(index(&udp.base, "[2001:db8::7]:1"), 1u);
    EXPECT_EQ(index(&tcp.base, "10.0.0.1:7"), 2u) << "the transport counts";
    // The indexes in use are 0, 0, 1 and 2 over both streams, so the next one is 3.
    EXPECT_EQ(index(&udp.base, "10.0.0.2:5000"), 3u) << "a new address: one more than the largest";
}

TEST_F(KemIceSessionTest, FoundationServicesAcrossStreams)
{
    StandIn* a = Add();
    StandIn* b = Add();
    StandIn* c = Add();
    a->checks.insert({"H0", "R1"});
    c->checks.insert({"H0", "R2"});
    a->checking = c->checking = true;
    // a is not in the set yet: its checks do not count.
    EXPECT_TRUE(KemIceMultimediaSessionIsFoundationPairNew(&session, &b->base, "H0", "R1"));
    KemIceMultimediaSessionSetStreamInFoundationSet(&session, &a->base, true);
    KemIceMultimediaSessionSetStreamInFoundationSet(&session, &c->base, true);
    // Once in the set, a counts: it was added before b and is checking H0/R1, so the pair is no
    // longer new to b.
    EXPECT_FALSE(KemIceMultimediaSessionIsFoundationPairNew(&session, &b->base, "H0", "R1"));
    EXPECT_TRUE(KemIceMultimediaSessionIsFoundationPairNew(&session, &b->base, "H0", "R2")) << "c is later";
    EXPECT_TRUE(KemIceMultimediaSessionIsFoundationPairNew(&session, &b->base, "H0", "!R1"));
    a->checking = false;
    EXPECT_TRUE(KemIceMultimediaSessionIsFoundationPairNew(&session, &b->base, "H0", "R1")) << "a is not checking";
    KemIceMultimediaSessionUnfreezeFoundationPair(&session, &a->base, "H1", "R9");
    EXPECT_TRUE(a->unfrozen.empty()) << "not the asking stream";
    EXPECT_TRUE(b->unfrozen.empty()) << "not in the set";
    ASSERT_EQ(c->unfrozen.size(), 1u);
    EXPECT_EQ(c->unfrozen[0], std::make_pair(std::string("H1"), std::string("R9")));
    // Numbers are handed out per session, starting at 0, and asking takes one.
    EXPECT_EQ(KemIceMultimediaSessionNextPeerReflexiveNumber(&session), 0u);
    EXPECT_EQ(KemIceMultimediaSessionNextPeerReflexiveNumber(&session), 1u);
    KemIceMultimediaSessionCompareSelectedFoundations(&session, &a->base);
}

// Collects KemIce warnings for as long as it is in scope. The listener keeps a pointer to this
// object as its context, so the object must not be moved or copied.
struct WarningCapture
{
    KemLogListener listener;
    std::vector<std::string> messages;
    WarningCapture()
    {
        KemLogListenerConstruct(&listener, &Record, this, KemAllocatorGetDefault());
        KemLogListenerApplyConfig(&listener, "warning@KemIce", false);
        KemLogAddListener(&listener);
    }
    ~WarningCapture()
    {
        // Removed from the log before it is destructed, so no record can reach a dead listener.
        KemLogRemoveListener(&listener);
        KemLogListenerDestruct(&listener);
    }
    static void Record(KemLogListener* l, const KemLogRecord* r)
    {
        static_cast<WarningCapture*>(l->context)->messages.emplace_back(r->message);
    }
};

TEST_F(KemIceSessionTest, SelectedFoundationsAreCompared)
{
    StandIn* a = Add();
    StandIn* b = Add();
    a->selected = {{"H0", "R0"}, {"H0", "R0"}};
    // Stream b has a pair for its first component and none for its second. Each of a's two
    // components is held against H1/R0 alone, which gives two warnings.
    b->selected = {{"H1", "R0"}, {"", ""}};
    {
        WarningCapture capture;
        KemIceMultimediaSessionCompareSelectedFoundations(&session, &a->base);
        ASSERT_EQ(capture.messages.size(), 2u) << "both of a's components against b's first";
        // What follows the parenthesis is left out of the match, so the test depends only on the
        // fixed wording and the stream number.
        EXPECT_NE(capture.messages[0].find("stream 0 ("), std::string::npos);
        EXPECT_NE(capture.messages[0].find("selected candidate pair H0/R0 (UDP 10.0.0.1:5000 -> 10.0.0.2:6000) "
                                           "does not match stream 1 ("),
                  std::string::npos)
            << capture.messages[0];
    }
    // Peer-reflexive candidates learned from requests are not compared.
    a->selected = {{"H0", "*P0"}};
    b->selected = {{"H1", "*P1"}};
    {
        WarningCapture capture;
        KemIceMultimediaSessionCompareSelectedFoundations(&session, &a->base);
        EXPECT_TRUE(capture.messages.empty());
    }
    // The same exemption on the local side: P*1 and P*2 differ, and so do R0 and R1, yet no
    // warning may appear.
    a->selected = {{"P*1", "R0"}};
    b->selected = {{"P*2", "R1"}};
    {
        WarningCapture capture;
        KemIceMultimediaSessionCompareSelectedFoundations(&session, &a->base);
        EXPECT_TRUE(capture.messages.empty());
    }
}

TEST(KemIceModuleTest, InitialisersRegisterTheirCategories)
{
    // A category that was registered has an index of 0 or more. The registration comes from the
    // environment that initialises the module for the whole run.
    EXPECT_GE(KemLogGetCategoryByName("KemIce"), 0);
    EXPECT_GE(KemLogGetCategoryByName("KemStun"), 0);
    EXPECT_STREQ(KemLogGetCategoryDescription(KemLogGetCategoryByName("KemIce")),
                 "Interactive Connectivity Establishment (ICE)");
    EXPECT_STREQ(KemLogGetCategoryDescription(KemLogGetCategoryByName("KemStun")),
                 "Session Traversal Utilities for NAT (STUN)");
}

TEST(KemIceConstructTest, EveryConstructPathUnderFailingAllocator)
{
    KemTimerManager timers;
    ASSERT_NE(KemTimerManagerConstruct(&timers, 16, 1, KemAllocatorGetDefault()), nullptr);
    // Round n lets the nth allocation fail. If the whole path made 7 allocations, rounds 1 to 7
    // would each hit one, and round 8 would finish with 7 < 8 and end the loop.
    for (uint64_t n = 1;; ++n)
    {
        // Turns a loop that would never complete into a test failure.
        ASSERT_LT(n, 100u);
        KemTestAllocator alloc;
        alloc.FailAt(n);
        KemIceMultimediaSession s;
        bool built = KemIceMultimediaSessionConstruct(&s, &timers, alloc.get()) != nullptr;
        bool complete = false;
        if (built)
        {
            std::mutex lk;
            std::vector<std::string> lg;
            StandIn x, y, z;
            for (StandIn* st : {&x, &y, &z})
            {
                st->base.ops = &kStandInOps;
                st->logLock = &lk;
                st->log = &lg;
            }
            // The && stops at the first failed add, so later streams may never have been added.
            // The loop below still removes all three, which means removal has to accept a stream
            // the session does not know.
            bool added = KemIceMultimediaSessionAddStream(&s, &x.base) && KemIceMultimediaSessionAddStream(&s, &y.base) &&
                         KemIceMultimediaSessionAddStream(&s, &z.base);
            bool regenerated = KemIceMultimediaSessionRegenerateCredentials(&s);
            EXPECT_EQ(s.localPassword.length, 22u) << "old or new credentials, never none";
            complete = added && regenerated;
            for (StandIn* st : {&x, &y, &z})
                KemIceMultimediaSessionRemoveStream(&s, &st->base);
            KemIceMultimediaSessionDestruct(&s);
        }
        // Checked whether or not the session was built, so a failed construction must itself
        // release what it had already allocated.
        EXPECT_EQ(alloc.LiveBlocks(), 0u) << "failing allocation " << n;
        EXPECT_EQ(alloc.BadFrees(), 0u);
        // Success alone is not enough to stop, since a call might get over a failed allocation.
        // The count shows that the failure point was not reached.
        if (complete && alloc.Allocations() < n)
            break;
    }
    KemTimerManagerDestruct(&timers);
}

// The blocking operations on a real timer loop: reports from other threads, a failed
// start, and the time-out action.
class KemIceBlockingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(KemSocketTimerLoopConstructAndStart(&loop, "Ice test loop", 0, KemAllocatorGetDefault()), nullptr);
        // The session takes its timers from the loop, so pacing steps and time-out actions run on
        // the loop thread in real time, alongside the calls of the test thread.
        ASSERT_NE(KemIceMultimediaSessionConstruct(&session, KemSocketTimerLoopGetTimerService(&loop),
                                                   KemAllocatorGetDefault()),
                  nullptr);
        for (StandIn* s : {&a, &b, &c})
        {
            s->base.ops = &kStandInOps;
            s->logLock = &logLock;
            s->log = &log;
            ASSERT_TRUE(KemIceMultimediaSessionAddStream(&session, &s->base));
        }
    }
    void TearDown() override
    {
        // The streams and the session go before the loop, because the session's timers belong to
        // it.
        for (StandIn* s : {&a, &b, &c})
            KemIceMultimediaSessionRemoveStream(&session, &s->base);
        KemIceMultimediaSessionDestruct(&session);
        KemSocketTimerLoopDestruct(&loop);
    }
    KemSocketTimerLoop loop;
    KemIceMultimediaSession session;
    std::mutex logLock;
    std::vector<std::string> log;
    StandIn a, b, c;
};

TEST_F(KemIceBlockingTest, GatheringWaitsForEveryStream)
{
    for (StandIn* s : {&a, &b, &c})
        s->reportAtStart = true;
    EXPECT_TRUE(KemIceMultimediaSessionDoAddressGathering(&session, KEM_ICE_NO_TIMEOUT));
    for (StandIn* s : {&a, &b, &c})
        s->reporter.join();
    // One failed stream out of three is enough to make the whole operation fail.
    b.result = false;
    EXPECT_FALSE(KemIceMultimediaSessionDoConnectivityChecking(&session, KEM_ICE_NO_TIMEOUT));
}

TEST_F(KemIceBlockingTest, FailedStartStopsTheStartedStreams)
{
    c.failStart = true;
    // c was added last, so a and b are already running when its start fails. Neither will report
    // and there is no time-out, so the call returns only if it does not wait for the streams it
    // stopped.
    EXPECT_FALSE(KemIceMultimediaSessionDoAddressGathering(&session, KEM_ICE_NO_TIMEOUT));
    EXPECT_TRUE(a.stopped && b.stopped);
    EXPECT_FALSE(c.stopped);
}

TEST_F(KemIceBlockingTest, TimeOutEndsTheWait)
{
    // Nobody reports until the time-out action asks them to.
    EXPECT_TRUE(KemIceMultimediaSessionDoConnectivityChecking(&session, 30 * kMs));
    c.result = false;
    EXPECT_FALSE(KemIceMultimediaSessionDoAddressGathering(&session, 30 * kMs));
}

// Streams switch their marks from several threads while the pacing ticks on the loop
// thread: the count stays right and the timer ends stopped.
TEST_F(KemIceBlockingTest, PacingMarksFromManyThreads)
{
    std::atomic<int> steps{0};
    std::vector<std::thread> threads;
    for (StandIn* s : {&a, &b, &c})
        threads.emplace_back([this, s] {
            for (int i = 0; i < 300; ++i)
            {
                // The two conditions repeat every six rounds: both marks on, both off, checking
                // only, gathering only, checking only, both off. This covers a stream becoming
                // active, staying active on one mark and going inactive.
                KemIceMultimediaSessionSetStreamChecking(&session, &s->base, i % 2 == 0);
                KemIceMultimediaSessionSetStreamGathering(&session, &s->base, i % 3 == 0);
            }
            // Clears both marks whatever the last round left, so the expected end state does not
            // depend on the number of rounds.
            KemIceMultimediaSessionSetStreamChecking(&session, &s->base, false);
            KemIceMultimediaSessionSetStreamGathering(&session, &s->base, false);
        });
    for (auto& t : threads)
        t.join();
    (void)steps;
    // The loop thread is still running, so the count and the timer are read under the session
    // lock.
    KemMutexGuard g(&session.lock);
    EXPECT_EQ(session.activeStreamCount, 0u);
    EXPECT_FALSE(KemTimerPending(&session.pacingTimer));
}

} // namespace
