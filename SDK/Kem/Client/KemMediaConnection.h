// KemMediaConnection: one RTP session with its RTCP session for one media type of a client
// media session, towards the far end. Senders and receivers of that type send and receive
// through it. It keeps the local and the remote connection descriptions (KemConnection:
// components with addresses and SRTP settings, payload descriptions, header extensions,
// feedback capabilities, ICE credentials), decides the identifiers of the system's three RTP
// header extensions and writes them into every packet it sends, assigns payload types to the
// local payload descriptions, declares the RTCP feedback capabilities, generates the local
// SRTP master key and salt, and forwards the FIR and NACK requests of receivers to its RTCP
// session.
//
// The three extensions are named towards the peer by KEM_RTP_EXTENSION_URI_PREFIX (the
// project's domain) followed by their paths (Rtp/KemRtpExtensionHeader.h); the same prefix
// is the "app" parameter of the "abafb" and "albr" capabilities.
//
// Threads: sending runs on encoder threads and the rate shaper's timer, receiving and RTCP
// on the socket loop, parameter changes on application threads. The connection's lock
// guards both descriptions, the key generation, the enabled flag and the cached address
// text; it is taken last and alone (never while calling out). The RTP and RTCP sessions, the
// ABA record and the rate trackers lock themselves.
#pragma once

#include <atomic>
#include <cstdint>

#include "Client/KemAba.h"
#include "Ice/KemIceMultimediaSession.h"
#include "MediaDescription/KemConnection.h"
#include "Os/KemAllocator.h"
#include "Os/KemDataBuffer.h"
#include "Os/KemMutex.h"
#include "Os/KemString.h"
#include "RateShaper/KemRateTracker.h"
#include "Rtp/KemRtpExtensionHeader.h"
#include "Rtp/KemRtpHeader.h"
#include "Rtp/KemRtpSession.h"
#include "Rtp/KemUlpFecReceiver.h"
#include "Rtp/KemUlpFecRtp.h"

struct KemClientMediaSession;
struct KemClientMediaSessionRtpSettings;

// The connection description a media connection keeps for each side.
typedef KemConnection KemMediaConnectionParameters;

// Local identifiers of the three extensions in the descriptions we offer; 15: not used.
#define KEM_MEDIA_CONNECTION_TFRC_ID 6u
#define KEM_MEDIA_CONNECTION_SESSION_SEQUENCE_ID 7u
#define KEM_MEDIA_CONNECTION_AUDIO_LEVEL_ID 8u
#define KEM_MEDIA_CONNECTION_NO_EXTENSION_ID 15u
// IP and UDP bytes counted per sent packet.
#define KEM_MEDIA_CONNECTION_PACKET_OVERHEAD 28u
#define KEM_MEDIA_CONNECTION_MIN_RECEIVE_BUFFER 65536u
#define KEM_MEDIA_CONNECTION_INITIAL_RTT_US 100000u
// Payload type sentinels of a description: not assigned; and what the assignment gives when
// every dynamic type is taken.
#define KEM_MEDIA_CONNECTION_PAYLOAD_TYPE_UNASSIGNED 255u
#define KEM_MEDIA_CONNECTION_PAYLOAD_TYPE_NONE 0xFFFFFFFFu
// Master salt bytes of a generated SRTP key.
#define KEM_MEDIA_CONNECTION_SRTP_SALT_BYTES 14u

// Counters of a connection; read from any thread.
struct KemMediaConnectionStatistics
{
    std::atomic<uint64_t> packetsReceived; // counted by the session for every received RTP packet
    std::atomic<uint64_t> packetsSent;     // every packet handed to KemMediaConnectionSendRtp
    std::atomic<uint32_t> roundTripTime;   // µs; set by the session from ABA
};

struct KemMediaConnection
{
    KemConnection localParameters;   // kept up to date: local addresses, ICE credentials, payload types, SRTP keys
    KemConnection* remoteParameters; // owned; null until KemMediaConnectionSetRemoteParameters
    KemMutex lock;
    KemRtpSession rtpSession; // owner = this connection
    KemRtpExtensionHeaderParser extensionParser; // readers for the negotiated identifiers
    KemRateTracker sentBitRate;     // one-second window of the bits sent
    KemRateTracker receivedBitRate; // one-second window of the bits received (fed by the session)
    uint32_t minimumReceiveBuffer;  // socket receive buffers are raised to this after destinations change
    uint8_t destinationsChanged;
    KemAllocator* allocator;
    KemString cname; // SDES CNAME of the local RTCP member
    KemString name;  // SDES NAME
    KemClientMediaSession* session; // the owner
    uint32_t localSsrc;             // the local RTCP member
    uint16_t extensionIdMask;       // bit (id - 1) for every identifier taken from the remote side
    // Identifiers written into sent packets; 15: not written. Set before sending starts.
    std::atomic<uint8_t> tfrcId;
    std::atomic<uint8_t> sessionSequenceId;
    std::atomic<uint8_t> audioLevelId;
    KemString addressText; // cached text of the peer's address; empty when it may have changed (lock)
    KemMediaConnectionStatistics statistics;
    uint8_t enabled; // the connection is in use (lock)
    std::atomic<bool> ready; // the transport is up (set by the session when connectivity completes)
    std::atomic<int32_t> rtpPrecedence; // last precedence given to the RTP socket; -1: none yet
};

// ---- Construction and life ------------------------------------------------------------------

// What the RTP session of a connection is built with (the session's RTP settings): the
// callbacks get the RTP session, whose owner is the connection.
struct KemMediaConnectionRtpOptions
{
    uint32_t rtcpMode; // 1
    KemRtpSessionRtpReceivedFunc rtpReceived;
    KemRtpSessionRtcpReceivedFunc rtcpReceived;
    KemRtpSessionEventFunc event;
    KemRtpSessionResultFunc gatheringComplete;
    KemRtpSessionResultFunc connectivityComplete;
    KemTimerManager* timerManager;
    KemTime regularRtcpInterval;
    uint32_t defaultClockRate;
    SrtpFactory* srtpFactory; // null: never SRTP
};

// Builds the connection for one media type: copies cname, name and the local parameters,
// generates SRTP keys when the parameters ask for SRTP, constructs and starts the RTP session
// (profile 2 when the parameters' profile is AVPF, else 1; RTCP bandwidth 25,000) with the
// settings' callbacks, timer manager, clock rate and SRTP factory, the local component
// addresses, ice (null: plain sockets), the parameters and receiveRateTracker; fills the local
// addresses, registers the local RTCP member localSsrc with CNAME and NAME, builds the two
// rate trackers and registers the extension readers for the identifiers of the local
// parameters. Null, nothing left, on failure (ERROR "KemConnectionConstructCopy failed" when
// the parameters cannot be copied; an extension identifier outside 1-14 fails too).
KemMediaConnection* KemMediaConnectionConstruct(KemMediaConnection* connection,
                                                const KemClientMediaSessionRtpSettings* settings,
                                                const KemConnection* localParameters, const char* cname,
                                                const char* name, uint32_t localSsrc, KemIceMultimediaSession* ice,
                                                KemRateTracker* receiveRateTracker, KemClientMediaSession* session,
                                                KemAllocator* allocator);
// The same with the RTP session's settings given directly.
KemMediaConnection* KemMediaConnectionConstructWithOptions(KemMediaConnection* connection,
                                                           const KemMediaConnectionRtpOptions* options,
                                                           const KemConnection* localParameters, const char* cname,
                                                           const char* name, uint32_t localSsrc,
                                                           KemIceMultimediaSession* ice,
                                                           KemRateTracker* receiveRateTracker,
                                                           KemClientMediaSession* session, KemAllocator* allocator);
// Stops receiving, says goodbye for all local members ("Session closed") and frees everything.
void KemMediaConnectionDestruct(KemMediaConnection* connection);
// The connection that owns an RTP session (its owner pointer), for the session's callbacks.
KemMediaConnection* KemMediaConnectionFromRtpSession(KemRtpSession* rtpSession);

// Applies the peer's description: ICE credentials (with ICE), the extension identifiers it
// accepted (AVPF only), the destinations of its RTP (id 0) and RTCP (id 1) components and a
// stored copy of it; assignPayloadTypes then reassigns the local payload types. False when
// a component is missing, the destinations or ICE credentials are refused, or memory runs out.
bool KemMediaConnectionSetRemoteParameters(KemMediaConnection* connection, const KemConnection* remoteParameters,
                                           bool assignPayloadTypes);
// Refreshes the local components' transport addresses (from ICE or from the sockets) and,
// with ICE, the local credentials. False (parameters unchanged) when an address cannot be read.
bool KemMediaConnectionUpdateLocalParameters(KemMediaConnection* connection);
// For a new call: registers the local RTCP member again, forgets the address text,
// generates new SRTP keys and (re)starts the RTP session with the local parameters. A running
// RTP session is stopped first, so that the new keys take effect. False when it cannot start.
bool KemMediaConnectionRestart(KemMediaConnection* connection);
// Set or clear enabled (DEBUG "%s connection to %s has been enabled" / "... disabled").
void KemMediaConnectionEnable(KemMediaConnection* connection);
void KemMediaConnectionDisable(KemMediaConnection* connection);
bool KemMediaConnectionIsEnabled(KemMediaConnection* connection);
// Clears enabled, stops receiving (DEBUG "%s connection to %s has been stopped"), forgets the
// address text.
void KemMediaConnectionStop(KemMediaConnection* connection);
// The transport is up; set by the session.
void KemMediaConnectionSetReady(KemMediaConnection* connection, bool ready);
bool KemMediaConnectionIsReady(KemMediaConnection* connection);

// ---- Sending --------------------------------------------------------------------------------

// Sends one RTP packet: the extension (null: none; never modified) gets the "#TFR" and "#SSQ"
// elements of the negotiated identifiers, taken from aba, and goes into a copy of the header
// (profile 0xBEDE; no extension bit when empty); precedence -1 leaves the socket's alone; the
// FEC packets of fecList (null: none) get the final header of their protected packet. Returns
// header size + payload length + 28, or 0 when the packet was dropped.
uint32_t KemMediaConnectionSendRtp(KemMediaConnection* connection, const KemRtpHeader* header,
                                   const KemDataBuffer* extension, const KemDataBuffer* payload, KemTime sendTime,
                                   int32_t precedence, KemAba* aba, KemVector_KemUlpFecPacketRef* fecList);
// Sets on header the extension (null: none; not modified) followed by zero-valued "#TFR" and
// "#SSQ" elements of the sizes KemMediaConnectionSendRtp will write, so that FEC can be
// computed over the final header size. False when memory runs out.
bool KemMediaConnectionAddDummyExtensionHeaders(KemMediaConnection* connection, KemRtpHeader* header,
                                                const KemDataBuffer* extension);

// ---- Queued packets -------------------------------------------------------------------------

// A packet the session keeps in a rate shaper until it is sent or dropped.
struct KemMediaConnectionPacket
{
    KemMediaConnection* connection;
    uint32_t mediaType;
    KemRtpHeader header;       // a copy
    KemDataBuffer extension;   // shared; when hasExtension
    KemDataBuffer payload;     // shared
    KemDataBuffer extension2;  // shared; when hasExtension2
    KemMedia* description;     // owned copy, or null
    KemVector_KemUlpFecPacketRef fecList; // shared FEC packets; when hasFecList
    uint32_t ssrc;             // the header's SSRC
    KemTime sendTime;          // capture time; INT64_MAX: none
    int32_t precedence;
    uint8_t isIntra;
    uint8_t spare;
    uint8_t hasExtension;
    uint8_t hasExtension2;
    uint8_t hasFecList;
    uint16_t sequenceNumber;   // the sender's real sequence number of the packet
    KemAllocator* allocator;
};

// Takes references on every buffer and copies the header, the description and the list
// (each optional argument may be null). Null, nothing kept, when memory runs out.
KemMediaConnectionPacket* KemMediaConnectionPacketConstruct(
    KemMediaConnectionPacket* packet, KemMediaConnection* connection, uint32_t mediaType, const KemRtpHeader* header,
    const KemDataBuffer* extension, const KemDataBuffer* payload, const KemDataBuffer* extension2,
    const KemMedia* description, const KemVector_KemUlpFecPacketRef* fecList, KemTime sendTime, int32_t precedence,
    bool isIntra, uint16_t sequenceNumber, KemAllocator* allocator);
void KemMediaConnectionPacketDestruct(KemMediaConnectionPacket* packet);
// Allocates and constructs / destructs and frees (the shaper's owner objects); null on failure.
KemMediaConnectionPacket* KemMediaConnectionPacketNew(KemMediaConnection* connection, uint32_t mediaType,
                                                      const KemRtpHeader* header, const KemDataBuffer* extension,
                                                      const KemDataBuffer* payload,
                                                      const KemVector_KemUlpFecPacketRef* fecList, KemTime sendTime,
                                                      int32_t precedence, bool isIntra, uint16_t sequenceNumber,
                                                      KemAllocator* allocator);
void KemMediaConnectionPacketDelete(KemMediaConnectionPacket* packet);

// ---- FIR and NACK requests of receivers (RTCP session, one remote SSRC) ----------------------

// True at once when a FIR for the source is pending (DEBUG); else INFO "mc=%p: Sending FIR for
// source %lu" and the request (ERROR on failure).
bool KemMediaConnectionSendFir(KemMediaConnection* connection, uint32_t ssrc);
bool KemMediaConnectionClearFir(KemMediaConnection* connection, uint32_t ssrc);
bool KemMediaConnectionIsFirPending(KemMediaConnection* connection, uint32_t ssrc);
// Only while the RTCP session uses AVPF (false otherwise); a window of 0 removes the tracker.
bool KemMediaConnectionSetNackWindow(KemMediaConnection* connection, uint32_t ssrc, uint32_t count);
bool KemMediaConnectionSendNack(KemMediaConnection* connection, uint32_t ssrc, uint16_t sequence);
bool KemMediaConnectionIsNackPending(KemMediaConnection* connection, uint32_t ssrc, uint16_t sequence);
bool KemMediaConnectionClearNack(KemMediaConnection* connection, uint32_t ssrc, uint16_t sequence);
// The half-open range [first, end).
bool KemMediaConnectionClearNacks(KemMediaConnection* connection, uint32_t ssrc, uint16_t first, uint16_t end);
bool KemMediaConnectionClearNacksBefore(KemMediaConnection* connection, uint32_t ssrc, uint16_t sequence);
// The source's NACK count and its loss fraction (x 2^32); 0 for an unknown source.
uint32_t KemMediaConnectionGetNackStatisticA(KemMediaConnection* connection, uint32_t ssrc);
uint32_t KemMediaConnectionGetNackStatisticB(KemMediaConnection* connection, uint32_t ssrc);

// Removes a local member with a goodbye carrying reason; true and nothing done when ssrc is
// the connection's own local member and it has fewer than two local members.
bool KemMediaConnectionRemoveLocalSource(KemMediaConnection* connection, uint32_t ssrc, const char* reason);

// ---- Descriptions and accessors -------------------------------------------------------------

// The peer's address as text into out ("unknown" when none is known); cached until the
// destinations may change. False only when out cannot be written.
bool KemMediaConnectionGetRemoteAddressText(KemMediaConnection* connection, KemString* out);
// 2 when the local parameters use AVPF, else 1.
uint32_t KemMediaConnectionGetFeedbackMode(KemMediaConnection* connection);
// 2 (available link bit rate) when the connection-level feedback list names "albr" before
// any "abafb", else 1 (ABA feedback).
uint32_t KemMediaConnectionGetAbaFeedbackMode(const KemConnection* parameters);
void KemMediaConnectionCountReceivedPacket(KemMediaConnection* connection);
// Adds a payload description to the local parameters and reassigns payload types (lock).
bool KemMediaConnectionAddMediaDescription(KemMediaConnection* connection, const KemMedia* description);
// Replaces the local payload descriptions with a copy of list and reassigns payload types
// (lock). False, the descriptions unchanged, when memory runs out.
bool KemMediaConnectionSetMediaDescriptions(KemMediaConnection* connection, const KemVector_KemMedia* list);
// Payload types for the local descriptions (lock): a description equal to a remote one takes
// its type; the others a static type of their encoding or the lowest dynamic type (96-127)
// that no description holds. References of redundancy and "rtx" descriptions follow.
bool KemMediaConnectionAssignPayloadTypes(KemMediaConnection* connection);
// New master key and salt for the first component with SRTP settings (lock).
bool KemMediaConnectionGenerateSrtpKeys(KemMediaConnection* connection);
// The media type of the local parameters (lock).
KemMediaType KemMediaConnectionGetMediaType(KemMediaConnection* connection);
// Copies of the descriptions taken under the lock; out is constructed. False (out not
// constructed) when memory runs out or, for the remote one, when there is none yet.
bool KemMediaConnectionCopyLocalParameters(KemMediaConnection* connection, KemConnection* out);
bool KemMediaConnectionCopyRemoteParameters(KemMediaConnection* connection, KemConnection* out);
bool KemMediaConnectionHasRemoteParameters(KemMediaConnection* connection);
KemRtpSession* KemMediaConnectionGetRtpSession(KemMediaConnection* connection);
KemRtcpSession* KemMediaConnectionGetRtcpSession(KemMediaConnection* connection);
const KemRtpExtensionHeaderParser* KemMediaConnectionGetExtensionParser(KemMediaConnection* connection);
KemRateTracker* KemMediaConnectionGetReceivedBitRate(KemMediaConnection* connection);
KemRateTracker* KemMediaConnectionGetSentBitRate(KemMediaConnection* connection);
uint64_t KemMediaConnectionGetPacketsSent(KemMediaConnection* connection);
uint64_t KemMediaConnectionGetPacketsReceived(KemMediaConnection* connection);
void KemMediaConnectionSetRoundTripTime(KemMediaConnection* connection, uint32_t roundTripTimeUs);
uint32_t KemMediaConnectionGetRoundTripTime(KemMediaConnection* connection);
// The extension identifiers in use for sending (15: not written).
uint8_t KemMediaConnectionGetTfrcId(KemMediaConnection* connection);
uint8_t KemMediaConnectionGetSessionSequenceId(KemMediaConnection* connection);
uint8_t KemMediaConnectionGetAudioLevelId(KemMediaConnection* connection);

// ---- Building local parameters --------------------------------------------------------------

// When the parameters allow extensions: the TFRC (6) and session-sequence (7) extensions and,
// for audio, the audio level (8), each send-receive. False when memory runs out.
bool KemMediaConnectionParametersAddLocalExtensionHeaders(KemConnection* parameters, KemAllocator* allocator);
// For AVPF parameters: the connection-level "abafb" and "albr" capabilities (parameter "app")
// and, for video, "nack" and "ccm fir" on every H.264 payload description. False when memory
// runs out.
bool KemMediaConnectionParametersAddFeedback(KemConnection* parameters, KemAllocator* allocator);

// The static RTP payload type of an encoding at a clock rate with one channel; -1 when it has
// none.
int32_t KemRtpGetStaticPayloadType(const char* encodingName, uint32_t clockRate);
