// Test support of the client media session tests (and of the tests above it): client media
// sessions with the test codec plug-ins registered, their media connections built on loopback
// UDP (with or without SRTP, with or without ICE) and connected to each other, sources
// registered and started on either side, and the session's timers (shapers, reallocation,
// RTCP, ICE pacing) in virtual time that the test advances.
//
// Codecs: video "KEMTESTV" (payload type 96, 90 kHz) with "ulpfec" (97) and the automatic
// "rtx"; audio "PCMU" (0, 8 kHz); application "KEMTESTD" (100, 90 kHz). Each side records the
// ids its unknownSource hook saw and the types its connectionFailed hook saw.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Client/KemClientMediaSession.h"
#include "Client/testing/KemClientTestPlugIns.h"
#include "MediaDescription/KemMediaSource.h"
#include "Os/KemTimer.h"
#include "Os/testing/KemVirtualClock.h"
#include "Rtp/KemSrtp.h"
#include "Transport/KemSocketTimerLoop.h"
#include "Transport/KemUdpTransport.h"

namespace kem_client_session_test
{

constexpr const char* kVideoCodec = "KEMTESTV";
constexpr const char* kDataCodec = "KEMTESTD";
constexpr uint32_t kVideoPayloadType = 96;
constexpr uint32_t kFecPayloadType = 97;
constexpr uint32_t kDataPayloadType = 100;
constexpr KemTime kMs = 1000000;

KemAllocator* Alloc();

// Polls (real time) until pred holds; false after the limit so that a hang fails.
bool WaitUntil(const std::function<bool()>& pred, int seconds = 20);

// One client media session with its codec configurations and what its hooks saw.
struct Side
{
    KemClientMediaSession session;
    bool built = false;
    bool ice = false;
    KemClientTestEncoderConfig videoEncoder, audioEncoder, dataEncoder;
    KemClientTestDecoderConfig videoDecoder, audioDecoder, dataDecoder;
    std::mutex m;
    std::vector<uint32_t> unknownSources; // ids unknownSource was asked about
    std::vector<uint32_t> failedTypes;    // types connectionFailed reported
    std::vector<uint32_t> observedSsrcs;  // SSRC of every RTP packet the rtpObserver hook saw
    std::atomic<uint32_t> hooksAfterClose{0}; // hook calls that found the gate not open
    std::atomic<uint32_t> reportsReceived[KEM_CLIENT_MEDIA_TYPES]{}; // SR and RR the rtcpObserver saw, per connection type
    // What unknownSource answers (null: false); runs inside the session's gate.
    std::function<bool(Side*, uint32_t id, uint32_t mediaType, uint32_t payloadType)> onUnknownSource;
    // Set before the connections come up; each sees, on the receiving thread, every received RTP
    // packet (header and payload) and every frame a receiver delivered.
    std::function<void(const KemRtpHeader*, const KemDataBuffer*)> onRtp;
    std::function<void(uint32_t sourceId, uint32_t payloadType, const KemMediaFrame*)> onMedia;
    // The audio receive media of the side's descriptions, in order (borrowed); the first is what
    // an audio local source selects. Empty: PCMU.
    std::vector<const KemMedia*> audioCodecs;

    static Side* Of(KemClientMediaSession* s) { return static_cast<Side*>(s->userData); }
    std::vector<uint32_t> UnknownSources();
    std::vector<uint32_t> ObservedSsrcs();
    ~Side();
};

// A local connection description of one media type: RTP and RTCP components on host (port 0) of the transport, AVPF with the system's extensions and feedback, the codecs of the
// type as receive media (audioCodecs instead for audio when not empty), and the SRTP settings of
// AES_CM_128_HMAC_SHA1_80 when asked.
bool BuildDescription(KemConnection* out, KemTransport* udp, uint32_t mediaType, bool srtp,
                      const char* host = "127.0.0.1", const std::vector<const KemMedia*>* audioCodecs = nullptr);

// Registers the test plug-ins of every type on the side's session, and installs the hooks.
void RegisterPlugIns(Side* side);

// For tests against outside peers on loopback:
// an even UDP port that was free a moment ago with its odd neighbour (for a peer that cannot
// report the port it binds: an RTP peer takes the port above for RTCP); 0 when none was found;
uint16_t FreeLoopbackUdpPort();
// a UDP socket bound to the loopback port (0: one the system picks), its port to *bound; -1 when
// the port is held;
int BindLoopbackUdpPort(uint16_t port, uint16_t* bound);
// whether some socket of this machine holds the UDP port (the peer is listening);
bool UdpPortBound(uint16_t port);
// the local port of a connection's component (KemComponentRtp or KemComponentRtcp), 0 when none;
uint16_t LocalPort(KemMediaConnection* connection, uint32_t component);
// the side's own description of the type, with the peer's RTP and RTCP ports, applied as the
// negotiated one; false when the type has no connection or the description is refused.
bool ConnectToPeer(Side* side, uint32_t mediaType, KemTransport* udp, uint16_t rtpPort, uint16_t rtcpPort);

// Loopback UDP on one socket loop, the SRTP plug-in, timers in virtual time.
class ClientSessionNetwork : public ::testing::Test
{
public:
    void SetUp() override;
    void TearDown() override;
    KemTransport* Udp();

    // A session with the plug-ins registered and the hooks installed; SRTP-capable when srtp.
    Side* NewSide(bool srtp, bool ice = false);
    // A connection for each type (its sockets on host); false when one cannot be built.
    bool AddConnections(Side* side, const std::vector<uint32_t>& types, bool srtp, const char* host = "127.0.0.1");
    // A session like NewSide's whose timers run in real time on the socket loop's timer service.
    Side* NewRealTimeSide();
    // Each side takes the other's descriptions as the negotiated ones (ICE: after gathering,
    // then the checks run in virtual time); true once every connection of both is ready.
    bool Connect(Side* a, Side* b);
    // Registers, selects the codec of and starts a local source; null on failure.
    KemClientSender* AddLocalSource(Side* side, uint32_t mediaType, uint32_t id, uint32_t secondaryId = 0);
    // Registers a remote source (borrowed receiver); null on failure.
    KemClientReceiver* AddRemoteSource(Side* side, uint32_t mediaType, uint32_t id, uint32_t secondaryId = 0);
    // The encoder of a local source (the test encoder or PCMU encoder behind the sender).
    KemClientTestEncoder* VideoEncoder(Side* side);
    // Advances virtual time in steps of step until pred holds (real-time limit 20 s).
    bool RunUntil(const std::function<bool()>& pred, KemTime step = 10 * kMs);
    void Run(KemTime duration) { clock.AdvanceAndExecute(&timers, duration); }

    KemVirtualClock clock{KemVirtualClock::RealNow()}; // packets arrive through real sockets
    KemTimerManager timers;
    KemSocketTimerLoop loop;
    KemUdpTransport udp;
    SrtpFactory factory;
    std::vector<std::unique_ptr<Side>> sides;
};

} // namespace kem_client_session_test
