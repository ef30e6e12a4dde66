// Test support of the media connection tests and benchmarks: two connections over loopback
// UDP (optionally SRTP-protected with keys they generate themselves) whose received packets
// are recorded with their header-extension items, RTCP timers in virtual time.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Client/KemAba.h"
#include "Client/KemMediaConnection.h"
#include "Os/KemOs.h"
#include "Os/KemRandom.h"
#include "Rtp/KemMediaPayload.h"
#include "Rtp/KemRtp.h"
#include "Rtp/KemSrtp.h"
#include "Rtp/testing/KemRtpSessionTestSupport.h"

namespace kem_media_connection_test
{

using kem_rtp_session_test::Addresses;
using kem_rtp_session_test::Alloc;
using kem_rtp_session_test::WaitUntil;

// One received RTP packet with the items its extension gave.
struct Arrival
{
    uint16_t seq = 0;
    uint32_t ssrc = 0;
    uint8_t payloadType = 0;
    bool extension = false;
    uint16_t profile = 0;
    // The raw elements with their padding, without the 4-byte extension header. They may contain
    // zero bytes, so the length counts and not a terminator.
    std::string extensionBytes;
    std::string payload;
    // Each flag tells whether the matching value below was received. Without it a value of 0 would
    // be ambiguous, since 0 is also the default.
    bool hasTfrc = false, hasSsq = false, hasEnergy = false;
    uint32_t tfrcValue = 0, tfrcSendTime = 0, ssq = 0;
    uint8_t level = 0, voice = 0;
};

// A connection whose owner callbacks record what arrived.
struct Endpoint
{
    // Holds a usable connection only while built is true.
    KemMediaConnection connection;
    bool built = false;
    // Guards arrivals and rtcpTypes, which the callbacks fill while a test thread reads them.
    std::mutex m;
    std::vector<Arrival> arrivals;
    std::vector<uint32_t> rtcpTypes;

    // The callbacks are static and receive just the RTP session, so the way back leads through the
    // connection that contains it.
    static Endpoint* Of(KemRtpSession* s)
    {
        // Without a client media session the connection's owner pointer leads to the endpoint.
        return reinterpret_cast<Endpoint*>(KemMediaConnectionFromRtpSession(s)->session);
    }
    // Copies everything it needs out of the header and the payload, so that an arrival does not
    // depend on the buffers passed in.
    static void OnRtp(KemRtpSession* s, const KemRtpHeader* h, const KemDataBuffer* payload, bool,
                      const KemSocketListenerPacketInfo*)
    {
        Endpoint* e = Of(s);
        Arrival a;
        a.seq = h->sequenceNumber;
        a.ssrc = h->ssrc;
        a.payloadType = h->payloadType;
        a.extension = h->extension;
        a.payload.assign((const char*)payload->data, payload->length);
        if (h->extension)
        {
            a.profile = h->extensionProfile;
            a.extensionBytes.assign((const char*)h->extensionData.data, h->extensionData.length);
            KemMediaPayload map;
            KemMediaPayloadConstruct(&map, Alloc());
            // Parses with a copy of the connection's parser structure, which carries the
            // negotiated identifiers. An element is therefore recognised only if this endpoint's
            // parser knows its identifier.
            KemRtpExtensionHeaderParser parser = *KemMediaConnectionGetExtensionParser(&e->connection);
            KemRtpExtensionHeaderParserParseExtension(&parser, &h->extensionData, &map);
            if (KemKeyedDataBuffer* t = KemMediaPayloadFind(&map, KEM_MEDIA_PAYLOAD_CODE_TFRC))
            {
                a.hasTfrc = true;
                // The parsed item has the round trip value in bytes 0 to 3 and the send time in
                // bytes 4 to 7. Copying with memcpy avoids any demand on the alignment of the
                // buffer.
                memcpy(&a.tfrcValue, t->data.data, 4);
                memcpy(&a.tfrcSendTime, t->data.data + 4, 4);
            }
            if (KemKeyedDataBuffer* q = KemMediaPayloadFind(&map, KEM_MEDIA_PAYLOAD_CODE_SESSION_SEQUENCE))
            {
                a.hasSsq = true;
                memcpy(&a.ssq, q->data.data, 4);
            }
            if (KemKeyedDataBuffer* g = KemMediaPayloadFind(&map, KEM_MEDIA_PAYLOAD_CODE_ENERGY))
            {
                a.hasEnergy = true;
                // The parser has already split the single byte from the wire: 0x9E arrives here as
                // level 30 and voice 1.
                a.level = g->data.data[0];
                a.voice = g->data.data[1];
            }
            KemMediaPayloadDestruct(&map);
        }
        // Counted before the arrival is stored. A test that waits for the arrival count can then
        // rely on the connection's own packet counter having caught up.
        KemMediaConnectionCountReceivedPacket(&e->connection);
        std::lock_guard<std::mutex> g(e->m);
        e->arrivals.push_back(a);
    }
    static bool OnRtcp(KemRtpSession* s, const KemRtcpSubpacket* sub)
    {
        Endpoint* e = Of(s);
        std::lock_guard<std::mutex> g(e->m);
        e->rtcpTypes.push_back(sub->packetType);
        return true;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(m);
        return arrivals.size();
    }
    // Returns a copy made under the lock, so a test can go through it while further packets
    // arrive.
    std::vector<Arrival> Arrivals()
    {
        std::lock_guard<std::mutex> g(m);
        return arrivals;
    }
    ~Endpoint()
    {
        // A failed construction leaves nothing to destroy, so the destructor runs only for a
        // connection that was built.
        if (built)
            KemMediaConnectionDestruct(&connection);
    }
};

// A local description: AVPF (or AVP), RTP and RTCP components on loopback with port 0, the
// system's extensions, and the SRTP settings of AES_CM_128_HMAC_SHA1_80 when asked.
class LocalParams
{
public:
    // Port 0 lets the system choose free ports, so several endpoints can exist side by side on the
    // same address.
    LocalParams(KemTransport* udp, KemMediaType type, bool srtp, uint32_t profile = KemConnectionProfileAvpf)
    {
        KemConnectionConstruct(&c_, 1, type, profile, Alloc());
        for (uint32_t id : {KemComponentRtp, KemComponentRtcp})
        {
            Addresses a(udp, {"127.0.0.1:0"});
            KemComponent k;
            KemComponentConstruct(&k, id, a.Get(), Alloc());
            if (srtp)
            {
                // Names the algorithms and sizes only: a 128-bit cipher key, a 160-bit
                // authentication key and an 80-bit tag. No key is set, because the connection
                // generates its own.
                KemComponentSetEncryption(&k, "AES", "CM", 128);
                KemComponentSetAuthentication(&k, "SHA-1", "HMAC", 160, 80);
            }
            KemConnectionAddComponent(&c_, &k);
            KemComponentDestruct(&k);
        }
        KemMediaConnectionParametersAddLocalExtensionHeaders(&c_, Alloc());
        // Marks the list filled by the call above as present in the description.
        c_.hasExtHeaders = 1;
    }
    ~LocalParams() { KemConnectionDestruct(&c_); }
    KemConnection* Get() { return &c_; }

private:
    KemConnection c_;
};

// Loopback UDP on one socket loop, the SRTP plug-in, RTCP timers in virtual time.
class MediaConnectionNetwork : public ::testing::Test
{
public:
    void SetUp() override
    {
        // The global parts come first, then the objects in order of dependence: the UDP transport
        // needs the socket engine of the running loop, and the options later point to the timers
        // and the factory.
        ASSERT_TRUE(KemOsInitialize());
        ASSERT_TRUE(KemMediaInitialize());
        ASSERT_TRUE(SrtpPlugInInitialize());
        ASSERT_TRUE(KemRandomInitialize());
        ASSERT_NE(KemSocketTimerLoopConstructAndStart(&loop, "Media connection test loop", 0, Alloc()), nullptr);
        ASSERT_NE(KemUdpTransportConstruct(&udp, KemSocketTimerLoopGetSocketEngine(&loop), Alloc()), nullptr);
        ASSERT_NE(KemTimerManagerConstruct(&timers, 64, 1, Alloc()), nullptr);
        // From here on timers follow the virtual clock, so waiting in real time for a packet does
        // not make RTCP reports fall due.
        KemTimerManagerSetClock(&timers, clock.clock());
        ASSERT_NE(SrtpFactoryConstruct(&factory, Alloc()), nullptr);
        ASSERT_NE(KemAbaConstruct(&aba, &NoFeedback, "test", nullptr, Alloc()), nullptr);
        KemAbaSetClock(&aba, clock.clock());
    }
    void TearDown() override
    {
        // Connections go first because they still use the timers, the transport and the SRTP
        // factory. The rest is undone in the reverse order of SetUp.
        endpoints.clear();
        KemAbaDestruct(&aba);
        SrtpFactoryDestruct(&factory);
        KemTimerManagerDestruct(&timers);
        KemUdpTransportDestruct(&udp);
        KemSocketTimerLoopDestruct(&loop);
        KemRandomUninitialize();
        SrtpPlugInUninitialize();
        KemMediaUninitialize();
        KemOsUninitialize();
    }
    // Accepts every report and discards it, as these tests look only at the packets themselves.
    static bool NoFeedback(void*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, int32_t, uint32_t, uint32_t)
    {
        return true;
    }
    KemTransport* Udp() { return KemUdpTransportGetTransport(&udp); }

    // The options hold pointers to the fixture's timers and factory, so connections built from
    // them must be destroyed before those. Fields not named here stay zero.
    KemMediaConnectionRtpOptions Options(uint32_t clockRate = 8000)
    {
        KemMediaConnectionRtpOptions o = {};
        o.rtcpMode = 1;
        o.rtpReceived = &Endpoint::OnRtp;
        o.rtcpReceived = &Endpoint::OnRtcp;
        o.timerManager = &timers;
        o.regularRtcpInterval = KEM_RTCP_AVP_REGULAR_INTERVAL;
        o.defaultClockRate = clockRate;
        o.srtpFactory = &factory;
        return o;
    }

    Endpoint* NewEndpoint(const KemConnection* params, uint32_t localSsrc = 1)
    {
        // Each endpoint is allocated on its own because its connection keeps its address as owner
        // pointer. The vector may grow and move its entries, but the endpoints stay where they
        // are.
        endpoints.emplace_back(new Endpoint);
        Endpoint* e = endpoints.back().get();
        KemMediaConnectionRtpOptions o = Options();
        e->built = KemMediaConnectionConstructWithOptions(&e->connection, &o, params, "cname@test", "Test", localSsrc,
                                                          nullptr, nullptr,
                                                          reinterpret_cast<KemClientMediaSession*>(e),
                                                          Alloc()) != nullptr;
        EXPECT_TRUE(e->built);
        // Returned even when construction failed, so callers check built before they use the
        // connection.
        return e;
    }

    // Each side takes the other's current local description as its remote one.
    static bool Connect(Endpoint* a, Endpoint* b)
    {
        // Stops at the first failure, in which case b keeps the description it had.
        return Apply(a, b) && Apply(b, a);
    }
    static bool Apply(Endpoint* to, Endpoint* from)
    {
        KemConnection remote;
        // On failure there is no copy to destroy, so the early return leaves remote alone.
        if (!KemMediaConnectionCopyLocalParameters(&from->connection, &remote))
            return false;
        const bool ok = KemMediaConnectionSetRemoteParameters(&to->connection, &remote, true);
        KemConnectionDestruct(&remote);
        return ok;
    }

    // One packet of payload through a's connection; the bytes SendRtp reported.
    uint32_t Send(Endpoint* a, uint16_t seq, const std::string& payload, const KemDataBuffer* extension = nullptr,
                  uint32_t ssrc = 0x5EED, uint8_t pt = 0)
    {
        KemRtpHeader h;
        KemRtpHeaderConstruct(&h, Alloc());
        h.payloadType = pt;
        h.sequenceNumber = seq;
        // Moves on by 160 ticks per sequence number, which is 20 ms at the default clock rate of
        // 8000. Sequence number 100 gives 16000.
        h.timestamp = seq * 160u;
        h.ssrc = ssrc;
        KemDataBuffer p;
        // The extra byte keeps the capacity above zero for an empty payload. It is not sent, as
        // the length is set separately.
        KemDataBufferConstruct(&p, (uint32_t)payload.size() + 1, Alloc());
        memcpy(p.data, payload.data(), payload.size());
        p.length = (uint32_t)payload.size();
        // The shared aba provides the round trip time that the receiver reads as tfrcValue, so a
        // test sets it there before it sends.
        const uint32_t bytes = KemMediaConnectionSendRtp(&a->connection, &h, extension, &p, INT64_MAX, -1, &aba, nullptr);
        KemDataBufferDestruct(&p);
        KemRtpHeaderDestruct(&h);
        return bytes;
    }

    // Starts at the real time and then moves only when a test advances it.
    KemVirtualClock clock{KemVirtualClock::RealNow()}; // packets arrive through real sockets
    KemTimerManager timers;
    KemSocketTimerLoop loop;
    KemUdpTransport udp;
    SrtpFactory factory;
    KemAba aba;
    std::vector<std::unique_ptr<Endpoint>> endpoints;
};

} // namespace kem_media_connection_test
