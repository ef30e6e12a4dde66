// Test support of the RTP session tests: a session with the owner callbacks recording what
// arrived, connection descriptions with the SRTP policies, and a network of loopback
// transports whose RTCP timers run in virtual time on the test thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Os/KemConsoleLogListener.h"
#include "Os/KemLog.h"
#include "Os/KemOs.h"
#include "Os/testing/KemVirtualClock.h"
#include "Rtp/KemRtp.h"
#include "Rtp/KemRtpSession.h"
#include "Rtp/KemSrtp.h"
#include "Transport/KemSocketTimerLoop.h"
#include "Transport/KemTcpTransport.h"
#include "Transport/KemUdpTransport.h"
#include "Transport/testing/KemSocketEngineQuiescence.h"

namespace kem_rtp_session_test
{

inline KemAllocator* Alloc()
{
    return KemAllocatorGetDefault();
}

// Polls (real time) until pred holds; false after the limit, so a hang fails instead.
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

// One SRTP policy as a component's settings.
struct Policy
{
    const char* name;
    const char* cipher; // null: no cipher settings
    uint32_t cipherBits;
    const char* auth; // null: no authentication settings
    uint32_t tagBits;
    uint32_t keyBytes; // master key length
};

// The six policies, and none.
inline const std::vector<Policy>& Policies()
{
    static const std::vector<Policy> all = {
        {"plain", nullptr, 0, nullptr, 0, 0},
        {"AES_CM_128_HMAC_SHA1_80", "AES", 128, "SHA-1", 80, 16},
        {"AES_CM_128_HMAC_SHA1_32", "AES", 128, "SHA-1", 32, 16},
        {"AES_CM_256_HMAC_SHA1_80", "AES", 256, "SHA-1", 80, 32},
        {"AES_CM_256_HMAC_SHA1_32", "AES", 256, "SHA-1", 32, 32},
        {"AES_CM_128_NULL_AUTH", "AES", 128, nullptr, 0, 16},
        {"NULL_HMAC_SHA1_80", nullptr, 0, "SHA-1", 80, 16},
    };
    return all;
}

// A connection description with the policy on both components and a master key whose bytes
// start at seed.
class Params
{
public:
    Params(const Policy& p, uint8_t seed) : Params(p, p, seed) {}
    // RTP under one policy, RTCP under another (the master key sized by the RTP policy).
    Params(const Policy& p, const Policy& rtcpPolicy, uint8_t seed)
    {
        KemConnectionConstruct(&c_, 1, KemMediaTypeAudio, KemConnectionProfileAvp, Alloc());
        for (uint32_t id : {KemComponentRtp, KemComponentRtcp})
        {
            const Policy& c = id == KemComponentRtp ? p : rtcpPolicy;
            KemComponent k;
            KemComponentConstruct(&k, id, nullptr, Alloc());
            if (c.cipher)
                KemComponentSetEncryption(&k, c.cipher, "CM", c.cipherBits);
            if (c.auth)
                KemComponentSetAuthentication(&k, c.auth, "HMAC", 160, c.tagBits);
            KemVector_KemComponentPushBack(&c_.components, &k);
            KemComponentDestruct(&k);
        }
        if (p.cipher || p.auth)
        {
            std::string key, salt;
            for (uint32_t i = 0; i < p.keyBytes; ++i)
                key.push_back((char)(seed + i));
            for (uint32_t i = 0; i < 14; ++i)
                salt.push_back((char)(seed * 3 + i));
            KemSrtp srtp;
            KemSrtpConstruct(&srtp, Alloc());
            KemMasterKey k;
            KemMasterKeyConstruct(&k, salt.data(), (uint32_t)salt.size(), key.data(), (uint32_t)key.size(), Alloc());
            KemSrtpAddMasterKey(&srtp, &k);
            KemMasterKeyDestruct(&k);
            KemConnectionSetSrtp(&c_, &srtp);
            KemSrtpDestruct(&srtp);
        }
    }
    ~Params() { KemConnectionDestruct(&c_); }
    const KemConnection* Get() const { return &c_; }

private:
    KemConnection c_;
};

// Transport addresses built from texts ("127.0.0.1:0").
class Addresses
{
public:
    Addresses(KemTransport* t, std::vector<std::string> texts, int32_t mode = 0)
    {
        KemVector_KemTransportAddressConstructDefault(&v_, Alloc());
        for (auto& text : texts)
            Add(t, text, mode);
    }
    ~Addresses() { KemVector_KemTransportAddressDestruct(&v_); }
    void Add(KemTransport* t, const std::string& text, int32_t mode = 0)
    {
        KemTransportAddress a;
        KemTransportAddressConstructFromString(&a, t, text.c_str(), (uint32_t)text.size());
        if (mode)
        {
            a.connectionMode = mode;
            a.presence |= KEM_TRANSPORT_ADDRESS_CONNECTION_MODE;
        }
        KemVector_KemTransportAddressPushBack(&v_, &a);
        KemTransportAddressDestruct(&a);
    }
    // A remote ICE host candidate with its foundation and priority.
    void AddCandidate(KemTransport* t, const std::string& text, const std::string& foundation, uint32_t priority)
    {
        KemTransportAddress a;
        KemTransportAddressConstructFromString(&a, t, text.c_str(), (uint32_t)text.size());
        KemStringConstructCStr(&a.foundation, foundation.c_str(), Alloc());
        a.priority = priority;
        a.type = KemTransportAddressTypeHost;
        a.presence |= KEM_TRANSPORT_ADDRESS_FOUNDATION | KEM_TRANSPORT_ADDRESS_PRIORITY | KEM_TRANSPORT_ADDRESS_TYPE;
        KemVector_KemTransportAddressPushBack(&v_, &a);
        KemTransportAddressDestruct(&a);
    }
    const KemVector_KemTransportAddress* Get() const { return &v_; }

private:
    KemVector_KemTransportAddress v_;
};

// A received RTP packet as the owner saw it.
struct Received
{
    uint16_t seq;
    uint32_t ssrc;
    uint32_t csrcCount;
    uint32_t extensionLength;
    std::string payload;
};

// A session with its owner's record of what arrived.
struct Peer
{
    KemRtpSession session;
    bool built = false;
    std::mutex m;
    std::vector<Received> rtp;
    std::vector<uint32_t> rtcpTypes;
    std::vector<bool> connectivity;
    std::vector<bool> gathered;
    std::vector<uint32_t> events;

    static Peer* Of(KemRtpSession* s) { return static_cast<Peer*>(s->owner); }
    static void OnRtp(KemRtpSession* s, const KemRtpHeader* h, const KemDataBuffer* payload, bool,
                      const KemSocketListenerPacketInfo*)
    {
        Peer* p = Of(s);
        std::lock_guard<std::mutex> g(p->m);
        p->rtp.push_back({h->sequenceNumber, h->ssrc, h->csrcCount, h->extension ? h->extensionData.length : 0,
                          std::string((const char*)payload->data, payload->length)});
    }
    static bool OnRtcp(KemRtpSession* s, const KemRtcpSubpacket* sub)
    {
        Peer* p = Of(s);
        std::lock_guard<std::mutex> g(p->m);
        p->rtcpTypes.push_back(sub->packetType);
        return true;
    }
    static void OnEvent(KemRtpSession* s, uint32_t status, uint32_t component, uint32_t)
    {
        Peer* p = Of(s);
        std::lock_guard<std::mutex> g(p->m);
        p->events.push_back(status * 10 + component);
    }
    static void OnConnectivity(KemRtpSession* s, bool ok)
    {
        Peer* p = Of(s);
        std::lock_guard<std::mutex> g(p->m);
        p->connectivity.push_back(ok);
    }
    static void OnGathered(KemRtpSession* s, bool ok)
    {
        Peer* p = Of(s);
        std::lock_guard<std::mutex> g(p->m);
        p->gathered.push_back(ok);
    }
    bool Gathered()
    {
        std::lock_guard<std::mutex> g(m);
        return !gathered.empty();
    }
    bool Connected()
    {
        std::lock_guard<std::mutex> g(m);
        return !connectivity.empty();
    }
    size_t RtpCount()
    {
        std::lock_guard<std::mutex> g(m);
        return rtp.size();
    }
    size_t RtcpCount(uint32_t type)
    {
        std::lock_guard<std::mutex> g(m);
        size_t n = 0;
        for (uint32_t t : rtcpTypes)
            n += t == type;
        return n;
    }
    ~Peer()
    {
        if (built)
            KemRtpSessionDestruct(&session);
    }
};

// The local address of a socket as text.
inline std::string LocalOf(KemTransportSocket* socket)
{
    KemTransportAddress a;
    if (!socket || !KemTransportSocketGetLocalAddress(socket, &a))
        return "";
    char text[128] = {};
    KemSocketAddressToStringWithPort(&a.socketAddress, text, sizeof text);
    KemTransportAddressDestruct(&a);
    return text;
}

inline uint16_t PortOf(KemTransportSocket* socket)
{
    KemTransportAddress a;
    if (!socket || !KemTransportSocketGetLocalAddress(socket, &a))
        return 0;
    const uint16_t port = a.socketAddress.port;
    KemTransportAddressDestruct(&a);
    return port;
}

// A free UDP port on loopback, for a peer that binds its own socket.
inline uint16_t FreeUdpPort(KemTransport* udp)
{
    Addresses local(udp, {"127.0.0.1:0"});
    KemTransportSocket* s = KemTransportCreateSocket(udp, KemVector_KemTransportAddressAt(local.Get(), 0));
    const uint16_t port = PortOf(s);
    KemTransportDestroySocket(udp, s);
    return port;
}

// Loopback UDP and TCP over one socket loop, the SRTP plug-in, and RTCP timers in virtual
// time that the test executes.
class KemRtpSessionNetwork : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(KemOsInitialize());
        ASSERT_TRUE(KemRtpInitialize());
        ASSERT_TRUE(SrtpPlugInInitialize());
        ASSERT_NE(KemSocketTimerLoopConstructAndStart(&loop, "Rtp test loop", 0, Alloc()), nullptr);
        ASSERT_NE(KemUdpTransportConstruct(&udp, KemSocketTimerLoopGetSocketEngine(&loop), Alloc()), nullptr);
        ASSERT_NE(KemTcpTransportConstruct(&tcp, KemSocketTimerLoopGetSocketEngine(&loop), Alloc()), nullptr);
        ASSERT_NE(KemTimerManagerConstruct(&timers, 64, 1, Alloc()), nullptr);
        KemTimerManagerSetClock(&timers, clock.clock());
        quiescence.reset(new KemTestSocketEngineQuiescence(KemSocketTimerLoopGetSocketEngine(&loop)));
        ASSERT_NE(SrtpFactoryConstruct(&factory, Alloc()), nullptr);
        // KEM_RTP_TEST_LOG="debug@KemRtp debug@KemIce" shows the records of a run.
        if (const char* config = getenv("KEM_RTP_TEST_LOG"))
        {
            KemConsoleLogListenerConstruct(&console, stderr, Alloc());
            KemLogListenerApplyConfig(&console.base, config, false);
            KemLogAddListener(&console.base);
            logging = true;
        }
    }
    void TearDown() override
    {
        peers.clear();
        if (logging)
        {
            KemLogRemoveListener(&console.base);
            KemConsoleLogListenerDestruct(&console);
        }
        SrtpFactoryDestruct(&factory);
        KemTimerManagerDestruct(&timers);
        KemTcpTransportDestruct(&tcp);
        KemUdpTransportDestruct(&udp);
        KemSocketTimerLoopDestruct(&loop);
        SrtpPlugInUninitialize();
        KemRtpUninitialize();
        KemOsUninitialize();
    }
    KemTransport* Udp() { return KemUdpTransportGetTransport(&udp); }
    KemTransport* Tcp() { return KemTcpTransportGetTransport(&tcp); }

    Peer* NewPeer(KemTransport* t, const KemConnection* params, const std::string& local = "127.0.0.1:0",
                  KemIceMultimediaSession* ice = nullptr)
    {
        peers.emplace_back(new Peer);
        Peer* p = peers.back().get();
        Addresses rtp(t, {local});
        // TCP picks both listening ports itself; the RTCP socket gets its own address.
        Addresses rtcp(t, {local});
        p->built =
            KemRtpSessionConstructFull(&p->session, KEM_RTCP_PROFILE_AVP, 1, &Peer::OnRtp, &Peer::OnRtcp,
                                       &Peer::OnEvent, &Peer::OnGathered, &Peer::OnConnectivity, &timers,
                                       KEM_RTCP_AVP_REGULAR_INTERVAL, 8000, &factory, 25000, rtp.Get(),
                                       t == Tcp() ? rtcp.Get() : nullptr, ice, params, nullptr, p, Alloc()) != nullptr;
        EXPECT_TRUE(p->built);
        return p;
    }

    // Gives a the destinations of b's sockets (the RTCP one explicitly when asked).
    bool Point(Peer* a, Peer* b, const KemConnection* remote, bool explicitRtcp, bool* ready = nullptr)
    {
        KemTransport* t = a->session.transport;
        Addresses rtp(t, {LocalOf(b->session.rtpSocket)});
        Addresses rtcp(t, {});
        if (explicitRtcp)
            rtcp.Add(t, LocalOf(b->session.rtcpSocket));
        return KemRtpSessionSetDestinations(&a->session, rtp.Get(), rtcp.Get(), remote, ready);
    }

    static bool SendRtp(Peer* p, uint16_t seq, const std::string& payload, uint32_t ssrc = 0x1234)
    {
        KemRtpHeader h;
        KemRtpHeaderConstruct(&h, Alloc());
        h.payloadType = 0;
        h.sequenceNumber = seq;
        h.timestamp = seq * 160u;
        h.ssrc = ssrc;
        const bool ok = KemRtpSessionSendRtp(&p->session, &h, payload.data(), (uint32_t)payload.size(), INT64_MAX);
        KemRtpHeaderDestruct(&h);
        return ok;
    }

    // Moves virtual time on by ns, running the timers due on the way; after each of them the
    // socket thread takes in everything sent so far (a check and its answer, a report) before
    // time moves on. Only while no outside process streams to the sessions.
    void Advance(KemTime ns)
    {
        clock.AdvanceAndExecute(&timers, ns,
                                [this]
                                {
                                    bool ran = false;
                                    const bool quiet = quiescence->Wait(&ran);
                                    EXPECT_TRUE(quiet) << "the socket thread never ran out of work";
                                    return quiet && ran;
                                });
    }
    // Runs the RTCP timers due within the next regular interval.
    void RunRtcp() { clock.AdvanceAndExecute(&timers, 6 * KEM_TIME_NS_PER_S); }
    // Runs the timers in steps of 100 ms of virtual time until pred holds (a report may be
    // lost before a path is complete; the next one comes within a randomised interval).
    template <class P> bool RunTimersUntil(P pred)
    {
        return WaitUntil(
            [&]
            {
                if (pred())
                    return true;
                clock.AdvanceAndExecute(&timers, KEM_TIME_NS_PER_S / 10);
                return false;
            });
    }

    KemVirtualClock clock{KemVirtualClock::RealNow()}; // packets arrive through real sockets
    KemTimerManager timers;
    KemSocketTimerLoop loop;
    std::unique_ptr<KemTestSocketEngineQuiescence> quiescence;
    KemUdpTransport udp;
    KemTcpTransport tcp;
    SrtpFactory factory;
    std::vector<std::unique_ptr<Peer>> peers;
    KemConsoleLogListener console;
    bool logging = false;
};

} // namespace kem_rtp_session_test
