// Test support of the ICE media stream tests: an agent (session and streams) on real
// loopback sockets whose ICE timers run in virtual time on the test thread, a plain STUN
// endpoint peer that answers or crafts requests, and waits that turn a hang into a failure.
// The checks go out on the test thread and their answers come in on the socket thread: the
// clock moves on only once the socket thread has taken in everything sent so far, so that
// every answer, timer and report lands at the virtual time it belongs to.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Ice/KemIce.h"
#include "Ice/KemIceMediaStream.h"
#include "Ice/KemIceMultimediaSession.h"
#include "Os/KemConsoleLogListener.h"
#include "Os/KemLog.h"
#include "Os/testing/KemVirtualClock.h"
#include "Stun/KemStunEndpoint.h"
#include "Transport/KemSocketTimerLoop.h"
#include "Transport/KemTcpTransport.h"
#include "Transport/KemUdpTransport.h"
#include "Transport/testing/KemSocketEngineQuiescence.h"

namespace icetest
{

constexpr KemTime kMs = 1000000;

inline KemAllocator* Alloc()
{
    return KemAllocatorGetDefault();
}

// Waits (real time, polling) until pred holds; false after the limit.
template <class P> bool WaitUntil(P pred, int seconds = 20)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What a stream reported to its owner.
struct Reports
{
    std::mutex m;
    std::vector<std::pair<uint32_t, std::string>> packets;
    int gatherCalls = 0;
    bool gatherComplete = false, gatherAllValid = false;
    int checkCalls = 0;
    bool checkSuccess = false;
    std::vector<uint32_t> closed;

    size_t PacketCount()
    {
        std::lock_guard<std::mutex> g(m);
        return packets.size();
    }
    bool HasPacket(uint32_t component, const std::string& text)
    {
        std::lock_guard<std::mutex> g(m);
        for (auto& p : packets)
            if (p.first == component && p.second == text)
                return true;
        return false;
    }
    int Checks()
    {
        std::lock_guard<std::mutex> g(m);
        return checkCalls;
    }
    bool GatheredAll()
    {
        std::lock_guard<std::mutex> g(m);
        return gatherComplete;
    }
};

struct StreamBox
{
    KemIceMediaStream stream;
    Reports reports;
    bool built = false;
};

inline Reports* ReportsOf(KemIceMediaStream* s)
{
    return &static_cast<StreamBox*>(s->userData)->reports;
}

inline void OnPacket(KemIceMediaStream* s, uint32_t component, const uint8_t* data, uint32_t length, uintptr_t)
{
    Reports* r = ReportsOf(s);
    std::lock_guard<std::mutex> g(r->m);
    r->packets.emplace_back(component, std::string(reinterpret_cast<const char*>(data), length));
}

inline void OnClosed(KemIceMediaStream* s, uint32_t component)
{
    Reports* r = ReportsOf(s);
    std::lock_guard<std::mutex> g(r->m);
    r->closed.push_back(component);
}

inline void OnGathered(KemIceMediaStream* s, bool complete, bool allValid, void*)
{
    Reports* r = ReportsOf(s);
    std::lock_guard<std::mutex> g(r->m);
    ++r->gatherCalls;
    r->gatherComplete = complete;
    r->gatherAllValid = allValid;
}

inline void OnChecked(KemIceMediaStream* s, bool success, void*)
{
    Reports* r = ReportsOf(s);
    std::lock_guard<std::mutex> g(r->m);
    ++r->checkCalls;
    r->checkSuccess = success;
}

// One ICE agent: a session and its streams.
struct Agent
{
    KemIceMultimediaSession session;
    std::vector<std::unique_ptr<StreamBox>> streams;

    Agent(KemTimerManager* timers, bool offerer)
    {
        EXPECT_NE(KemIceMultimediaSessionConstruct(&session, timers, Alloc()), nullptr);
        KemMutexGuard g(&session.lock);
        session.localOfferer = offerer;
        session.offerAnswerKnown = true;
    }
    ~Agent()
    {
        for (auto& s : streams)
            if (s->built)
                KemIceMediaStreamDestruct(&s->stream);
        streams.clear();
        KemIceMultimediaSessionDestruct(&session);
    }
    // A stream on the given local addresses ("127.0.0.1:0" ...) of the transport.
    KemIceMediaStream* AddStream(KemTransport* transport, std::vector<std::string> locals, uint32_t components = 2,
                                 int32_t mode = 0)
    {
        KemVector_KemTransportAddress v;
        KemVector_KemTransportAddressConstructDefault(&v, Alloc());
        for (auto& l : locals)
        {
            KemTransportAddress a;
            EXPECT_NE(KemTransportAddressConstructFromString(&a, transport, l.c_str(), (uint32_t)l.size()), nullptr);
            if (mode)
            {
                a.connectionMode = mode;
                a.presence |= KEM_TRANSPORT_ADDRESS_CONNECTION_MODE;
            }
            KemVector_KemTransportAddressPushBack(&v, &a);
            KemTransportAddressDestruct(&a);
        }
        streams.emplace_back(new StreamBox);
        StreamBox* box = streams.back().get();
        box->built = KemIceMediaStreamConstruct(&box->stream, components, &session, &v, &OnPacket, &OnClosed, box,
                                                Alloc()) != nullptr;
        EXPECT_TRUE(box->built);
        KemVector_KemTransportAddressDestruct(&v);
        return &box->stream;
    }
    // A stream on addresses built by the caller.
    KemIceMediaStream* AddStreamOn(const KemVector_KemTransportAddress* v, uint32_t components)
    {
        streams.emplace_back(new StreamBox);
        StreamBox* box = streams.back().get();
        box->built = KemIceMediaStreamConstruct(&box->stream, components, &session, v, &OnPacket, &OnClosed, box,
                                                Alloc()) != nullptr;
        EXPECT_TRUE(box->built);
        return &box->stream;
    }
    KemIceMediaStream* S(size_t i = 0) { return &streams[i]->stream; }
    void DropStreams()
    {
        for (auto& s : streams)
            if (s->built)
                KemIceMediaStreamDestruct(&s->stream);
        streams.clear();
    }
    Reports& R(size_t i = 0) { return streams[i]->reports; }
};

inline std::string Str(const KemString* s)
{
    return std::string(KemStringGetCStr(s), KemStringGetLength(s));
}

// Gives `to` the credentials and (valid) candidates of `from`.
inline void Exchange(KemIceMediaStream* from, KemIceMediaStream* to, bool credentials = true,
                     std::vector<uint32_t> withhold = {})
{
    for (uint32_t c = 1; c <= KemIceMediaStreamGetNumComponents(from); ++c)
    {
        bool skip = false;
        for (uint32_t w : withhold)
            skip = skip || w == c;
        if (skip)
            continue;
        KemVector_KemTransportAddress v;
        KemVector_KemTransportAddressConstructDefault(&v, Alloc());
        EXPECT_TRUE(KemIceMediaStreamGetLocalCandidates(from, c, &v, true));
        EXPECT_TRUE(KemIceMediaStreamSetRemoteAddresses(to, c, &v));
        KemVector_KemTransportAddressDestruct(&v);
    }
    if (credentials)
    {
        KemString f, p;
        KemStringConstructDefault(&f, Alloc());
        KemStringConstructDefault(&p, Alloc());
        EXPECT_TRUE(KemIceMediaStreamGetLocalIceState(from, &f, &p, nullptr));
        EXPECT_TRUE(KemIceMediaStreamSetRemoteIceState(to, KemStringGetCStr(&f), KemStringGetCStr(&p), false));
        KemStringDestruct(&f);
        KemStringDestruct(&p);
    }
}

// Pairs of a component in a given state (under the session lock).
inline uint32_t PairsIn(KemIceMediaStream* s, uint32_t component, int32_t state)
{
    KemMutexGuard g(&s->session->lock);
    uint32_t n = 0;
    KemIceComponent* comp = &s->components[component - 1];
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&comp->pairs); ++i)
        if (static_cast<KemIceCandidatePair*>(*KemVector_KemVoidPtrAt(&comp->pairs, i))->state == state)
            ++n;
    return n;
}

inline KemIceComponentCounters Counters(KemIceMediaStream* s, uint32_t component)
{
    KemIceComponentCounters c{};
    EXPECT_TRUE(KemIceMediaStreamGetCounters(s, component, &c));
    return c;
}

// True when no stream of the agents has a transaction on the way.
inline bool Quiet(const std::vector<KemIceMediaStream*>& streams)
{
    for (KemIceMediaStream* s : streams)
        for (uint32_t c = 1; c <= KemIceMediaStreamGetNumComponents(s); ++c)
        {
            KemIceComponentCounters k = Counters(s, c);
            if (k.inProgress || k.nominating || k.pendingWithRequest)
                return false;
        }
    return true;
}

// Loopback transports, a socket loop, and a timer manager in virtual time executed by the
// test thread.
class IceNetworkFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(KemSocketTimerLoopConstructAndStart(&loop, "Ice test loop", 0, Alloc()), nullptr);
        ASSERT_NE(KemUdpTransportConstruct(&udp, KemSocketTimerLoopGetSocketEngine(&loop), Alloc()), nullptr);
        ASSERT_NE(KemTcpTransportConstruct(&tcp, KemSocketTimerLoopGetSocketEngine(&loop), Alloc()), nullptr);
        ASSERT_NE(KemTimerManagerConstruct(&timers, 64, 1, Alloc()), nullptr);
        quiescence.reset(new KemTestSocketEngineQuiescence(KemSocketTimerLoopGetSocketEngine(&loop)));
        KemTimerManagerSetClock(&timers, clock.clock());
        // KEM_ICE_TEST_LOG="debug@KemIce ..." shows the records of a run on the console.
        if (const char* config = getenv("KEM_ICE_TEST_LOG"))
        {
            KemConsoleLogListenerConstruct(&console, stderr, Alloc());
            KemLogListenerApplyConfig(&console.base, config, false);
            KemLogAddListener(&console.base);
            logging = true;
        }
    }
    void TearDown() override
    {
        if (logging)
        {
            KemLogRemoveListener(&console.base);
            KemConsoleLogListenerDestruct(&console);
        }
        agents.clear();
        KemTimerManagerDestruct(&timers);
        KemTcpTransportDestruct(&tcp);
        KemUdpTransportDestruct(&udp);
        KemSocketTimerLoopDestruct(&loop);
    }
    KemTransport* Udp() { return KemUdpTransportGetTransport(&udp); }
    KemTransport* Tcp() { return KemTcpTransportGetTransport(&tcp); }
    Agent* NewAgent(bool offerer)
    {
        agents.emplace_back(new Agent(&timers, offerer));
        return agents.back().get();
    }
    // Waits until the socket thread has taken in everything sent so far and done all it
    // leads to; true when it did anything since the last look.
    bool Settle()
    {
        bool ran = false;
        const bool quiet = quiescence->Wait(&ran);
        EXPECT_TRUE(quiet) << "the socket thread never ran out of work";
        return quiet && ran;
    }
    // Moves virtual time on by `ns`, running the timers due on the way; the socket thread
    // settles after each of them.
    void Advance(KemTime ns)
    {
        clock.AdvanceAndExecute(&timers, ns, [this] { return Settle(); });
    }
    // Runs the timers due within ms milliseconds of virtual time; then every transaction of
    // the streams has been answered.
    void Tick(const std::vector<KemIceMediaStream*>& streams, KemTime ms = 20)
    {
        Advance(ms * kMs);
        EXPECT_TRUE(Quiet(streams));
    }
    void Gather(KemIceMediaStream* s)
    {
        ASSERT_TRUE(KemIceMediaStreamStartAddressGathering(s, &OnGathered, nullptr));
        ASSERT_TRUE(WaitUntil([&] { return ReportsOf(s)->GatheredAll(); }));
    }

    KemVirtualClock clock{KemVirtualClock::RealNow()}; // packets arrive through real sockets
    KemTimerManager timers;
    KemSocketTimerLoop loop;
    std::unique_ptr<KemTestSocketEngineQuiescence> quiescence;
    KemUdpTransport udp;
    KemTcpTransport tcp;
    std::vector<std::unique_ptr<Agent>> agents;
    KemConsoleLogListener console;
    bool logging = false;
};

} // namespace icetest
