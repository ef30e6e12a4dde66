// KemRtpSession: one RTP and RTCP session pair towards one peer for one media connection.
// It owns the local RTP and RTCP sockets (RTCP on the RTP port + 1) or, with ICE, an ICE
// media stream whose component 1 carries RTP and component 2 RTCP; the connections to the
// peer's RTP and RTCP destinations (datagram, or stream connections framed with the 16-bit
// length prefix of RFC 4571, outgoing or accepted); the SRTP session that protects every
// packet; and an embedded RTCP session that accounts the packets and produces and reads
// RTCP. A packet is RTP or RTCP by the socket, connection or component it arrived on, never
// by its bytes.
//
// Locking: one recursive lock guards the session and is lent to the RTCP session, so timers,
// packet paths and control calls are serialised on it. The owner's callbacks run without it
// (rtpReceived, rtcpReceived, connectivityComplete, gatheringComplete; event is called with
// it held from the send paths). The header and payload given to rtpReceived are valid only
// during the call. Log categories "KemRtp" and "KemRtcp".
//
// Peer checks beyond the bare path: a datagram's source replaces a connection's private
// remote address (address latching over plain UDP) only after the datagram unprotected and
// parsed; a stream connection a peer opens is adopted only when it comes from the IP address
// of the signalled destination of its socket's kind (one arriving before the destinations
// waits for them; packets it carries before are dropped, its framing kept), any other is closed.
#pragma once

#include <cstdint>

#include "Ice/KemIceMediaStream.h"
#include "MediaDescription/KemConnection.h"
#include "Os/KemAllocator.h"
#include "Os/KemDataBuffer.h"
#include "Os/KemMutex.h"
#include "Os/KemString.h"
#include "Os/KemTimer.h"
#include "RateShaper/KemRateTracker.h"
#include "Rtp/KemRtcpSession.h"
#include "Rtp/KemRtpHeader.h"
#include "Rtp/KemSrtp.h"
#include "RtpStream/KemRtpStreamFramer.h"
#include "Transport/KemSocketEngine.h"
#include "Transport/KemTransportPlugIn.h"

struct KemRtpSession;

// A received RTP packet: header and payload valid only during the call; verdict is the RTCP
// session's accounting result; info is the transport's per-packet record (null for stream
// deliveries).
typedef void (*KemRtpSessionRtpReceivedFunc)(KemRtpSession* session, const KemRtpHeader* header,
                                             const KemDataBuffer* payload, bool verdict,
                                             const KemSocketListenerPacketInfo* info);
// Every subpacket of a received compound, in order.
typedef bool (*KemRtpSessionRtcpReceivedFunc)(KemRtpSession* session, const KemRtcpSubpacket* subpacket);
// Send failures: status 28, component 0 (RTP) or 1 (RTCP), flag 1.
typedef void (*KemRtpSessionEventFunc)(KemRtpSession* session, uint32_t status, uint32_t component, uint32_t flag);
typedef void (*KemRtpSessionResultFunc)(KemRtpSession* session, bool result);

#define KEM_RTP_SESSION_SEND_FAILURE 28u
// The fixed area an outgoing header is written to; larger headers get storage of their own.
#define KEM_RTP_SESSION_HEADER_AREA 76u

// One transport connection's receive state (its user data at the transport).
struct KemRtpSessionLink
{
    KemRtpSession* session;
    KemDataBuffer buffer;
    KemRtpStreamFramer framer;
    bool hasFramer;
    bool rtcp;
};

// A peer's connection accepted before the destinations were known.
struct KemRtpSessionPending
{
    KemTransportConnection* connection; // null when none waits
    KemRtpSessionLink* link;
    KemSocketAddress remote;
};

struct KemRtpSession
{
    KemRtcpSession rtcp; // first: a session pointer is also an RTCP session pointer
    KemMutex lock;
    KemMutex receiveLock; // one RTP delivery at a time: the receive header is handed to the owner
    KemRtpHeader receiveHeader;
    bool started;
    bool usesIce;
    // Without ICE.
    KemTransport* transport;
    KemTransportSocket* rtpSocket;
    KemTransportSocket* rtcpSocket;
    KemTransportConnection* rtpConnection;
    KemTransportConnection* rtcpConnection;
    KemRtpSessionLink* rtpLink;
    KemRtpSessionLink* rtcpLink;
    KemTransportReceiverPlugIn receiverTable;
    KemTransportReceiver receiver; // points to the table; the transport hands it back
    bool framing;
    bool accepted;
    bool destinationsKnown;        // the peer's destinations were given (accepted connections are checked)
    KemSocketAddress remoteRtpIp;  // IP of the signalled RTP destination
    KemSocketAddress remoteRtcpIp; // IP of the signalled RTCP destination
    KemRtpSessionPending pendingRtp;
    KemRtpSessionPending pendingRtcp;
    // With ICE.
    KemIceMediaStream ice;
    bool iceBuilt;
    bool remoteIceStateSet;
    bool checkingStarted;
    bool connectivitySucceeded;
    // Owner.
    KemRtpSessionRtpReceivedFunc rtpReceived;
    KemRtpSessionRtcpReceivedFunc rtcpReceived;
    KemRtpSessionEventFunc event;
    KemRtpSessionResultFunc gatheringComplete;
    KemRtpSessionResultFunc connectivityComplete;
    SrtpFactory* srtpFactory;
    SrtpSession* srtpSession;
    KemConnection parameters;
    KemRateTracker* receiveRateTracker;
    KemAllocator* allocator;
    void* owner;
};

// ---- Helpers ------------------------------------------------------------------------------

// Null for an empty vector, the only address, else the first marked ICE default, else the first.
const KemTransportAddress* KemRtpSessionPickAddress(const KemVector_KemTransportAddress* addresses);
// The RTP (0) or RTCP (1) component of the parameters has SRTP cipher or authentication settings.
bool KemRtpSessionWantsSrtp(const KemConnection* parameters);
// IPv4 10/8, 172.16/12 or 192.168/16.
bool KemRtpSessionIsPrivateIpv4Address(const KemSocketAddress* address);

// ---- Life ---------------------------------------------------------------------------------

// Builds and starts the session. The RTCP arguments go to KemRtcpSessionConstruct. Without
// an ICE session the local RTP addresses must hold one address at least; the RTCP socket
// takes the first local RTCP address when one is given, else the RTP address with port + 1
// (the same address for port 0, the transport's socket pair choosing the ports). Null,
// nothing left, on any failure.
KemRtpSession* KemRtpSessionConstructFull(
    KemRtpSession* session, uint32_t rtcpProfile, uint32_t rtcpMode, KemRtpSessionRtpReceivedFunc rtpReceived,
    KemRtpSessionRtcpReceivedFunc rtcpReceived, KemRtpSessionEventFunc event, KemRtpSessionResultFunc gatheringComplete,
    KemRtpSessionResultFunc connectivityComplete, KemTimerManager* timerManager, KemTime regularRtcpInterval,
    uint32_t defaultClockRate, SrtpFactory* srtpFactory, uint64_t sessionBandwidth,
    const KemVector_KemTransportAddress* localRtpAddresses, const KemVector_KemTransportAddress* localRtcpAddresses,
    KemIceMultimediaSession* iceSession, const KemConnection* parameters, KemRateTracker* receiveRateTracker,
    void* owner, KemAllocator* allocator);
// Stops with "Session terminated" and frees everything.
void KemRtpSessionDestruct(KemRtpSession* session);
// Copies the parameters when given (false on failure); when not started: the SRTP session
// from the parameters, the sockets (or ICE gathering) started. Returns whether started.
bool KemRtpSessionStart(KemRtpSession* session, const KemConnection* parameters);
// The peer's destinations and crypto data. False for a stopped session, an ICE session
// without the remote ICE state, refused remote crypto data, an empty RTP vector or a
// connection that cannot be made. ready (may be null): both connections connected (ICE:
// connectivity succeeded).
bool KemRtpSessionSetDestinations(KemRtpSession* session, const KemVector_KemTransportAddress* remoteRtpAddresses,
                                  const KemVector_KemTransportAddress* remoteRtcpAddresses,
                                  const KemConnection* remoteParameters, bool* ready);
// Hands the remote ICE credentials to the ICE stream and marks them set. False without ICE
// or when the stream refuses them.
bool KemRtpSessionSetRemoteIceState(KemRtpSession* session, const char* fragment, const char* password,
                                    bool remoteIsLite);
// BYE (only when RTCP can reach the peer), then the SRTP session, connections and sockets
// (or the ICE stream) are stopped. The session may be started again.
void KemRtpSessionStop(KemRtpSession* session, const char* reason);

// ---- Accessors ----------------------------------------------------------------------------

// -1 leaves the precedence alone (true).
bool KemRtpSessionSetRtpPrecedence(KemRtpSession* session, int32_t precedence);
bool KemRtpSessionSetRtcpPrecedence(KemRtpSession* session, int32_t precedence);
bool KemRtpSessionGetRtpReceiveBufferSize(KemRtpSession* session, uint32_t* size);
bool KemRtpSessionSetRtpReceiveBufferSize(KemRtpSession* session, uint32_t size);
// The RTP and RTCP sockets (null with ICE), for the owner's diagnostics and tests.
KemTransportSocket* KemRtpSessionGetRtpSocket(KemRtpSession* session);
KemTransportSocket* KemRtpSessionGetRtcpSocket(KemRtpSession* session);

// ---- Packets ------------------------------------------------------------------------------

// Protects (with SRTP) and sends one RTP packet; the RTCP session accounts it whatever the
// send gives. sampleTime: wall clock, INT64_MAX unknown. False when the header cannot be
// written, protection fails, there is no connection or the send fails (then event is called).
bool KemRtpSessionSendRtp(KemRtpSession* session, const KemRtpHeader* header, const void* payload,
                          uint32_t payloadLength, KemTime sampleTime);

// The transport receiver entries (exposed for the fuzz target and tests, which feed them as
// the transport would).
void KemRtpSessionProcessPacket(KemTransportReceiver* receiver, KemTransportSocket* socket, const uint8_t* data,
                                uint32_t length, KemTransport* transport, const KemTransportAddress* source,
                                const KemSocketListenerPacketInfo* info);
