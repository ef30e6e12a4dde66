// KemClientMediaSession: the media hub of one local participant. Per media type (0 video,
// 1 audio, 2 application, 3 text, 4 message) it owns at most one media connection, a
// rate-shaper slot with its rate trackers and the count of started local sources; it keeps
// the senders of the local sources and the receivers of the remote sources in two maps keyed
// by RTP source id (a source with a secondary id is entered under both ids, one reference
// each), the codec plug-in registry, the adaptive-bandwidth state fed from every received
// packet, the cache that bounds how many decoders are alive and the application hooks.
//
// The session has no thread of its own: it is entered from the socket and timer threads
// (receive callbacks, shaper and reallocation timers), from encoder threads (encoded frames
// through the senders) and from application threads.
//
// Locking: senderLock and receiverLock are recursive and never held together; no hook runs
// under either. senderLock comes before a sender's own lock (and an encoder's beneath it),
// receiverLock before a receiver's; the ABA lock and a connection's lock are taken last and
// alone. Every hook but connectionFailed runs inside gate; once the gate is closed (shutdown)
// hooks are skipped together with the default handling of their event.
//
// The operations on sources, frames and the send path, the bit-rate division and the plug-in
// registry are declared in KemClientMediaSessionSources.h, KemClientMediaSessionSend.h,
// KemClientMediaSessionBitRate.h and KemClientMediaSessionPlugIn.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "Client/KemAba.h"
#include "Client/KemClientMediaSessionPlugIn.h"
#include "Ice/KemIceMultimediaSession.h"
#include "MediaDescription/KemConnection.h"
#include "MediaDescription/KemMedia.h"
#include "Os/KemAllocator.h"
#include "Os/KemDataBuffer.h"
#include "Os/KemList.h"
#include "Os/KemMutex.h"
#include "Os/KemSessionEntryGate.h"
#include "Os/KemString.h"
#include "Os/KemTimer.h"
#include "Os/KemUnordered.h"
#include "RateShaper/KemEnergyRanker.h"
#include "RateShaper/KemRateShaper.h"
#include "RateShaper/KemRateTracker.h"
#include "Rtp/KemMediaPayload.h"
#include "Rtp/KemRtcpPacket.h"
#include "Rtp/KemRtpHeader.h"
#include "Rtp/KemRtpSession.h"
#include "Rtp/KemSrtp.h"

struct KemClientMediaSession;
struct KemClientSender;
struct KemClientReceiver;
struct KemMediaConnection;
struct KemEncoderPlugInBase;
struct KemDecoderPlugInBase;
struct KemMediaFrame;
struct KemRtpExtensionHeaderParser;

// Media types as array indexes; KEM_CLIENT_MEDIA_TYPE_ALL stands for all types together.
#define KEM_CLIENT_MEDIA_TYPES 5u
#define KEM_CLIENT_MEDIA_TYPE_VIDEO 0u
#define KEM_CLIENT_MEDIA_TYPE_AUDIO 1u
#define KEM_CLIENT_MEDIA_TYPE_APPLICATION 2u
#define KEM_CLIENT_MEDIA_TYPE_TEXT 3u
#define KEM_CLIENT_MEDIA_TYPE_MESSAGE 4u
#define KEM_CLIENT_MEDIA_TYPE_ALL 5u

// Four packet classes per media type whose IP precedence can be set; -1 leaves it unset.
#define KEM_CLIENT_PRECEDENCE_CLASSES 4u

// Bits on the wire of a packet beyond its RTP header and payload (IPv4 and UDP headers).
#define KEM_CLIENT_IP_UDP_OVERHEAD 28u

// Defaults of a new session.
#define KEM_CLIENT_DEFAULT_BANDWIDTH 100000000u
#define KEM_CLIENT_MIN_RECEIVE_BUFFER 65536u
#define KEM_CLIENT_REALLOCATION_INTERVAL 100000000ll // ns
#define KEM_CLIENT_RTCP_INTERVAL 5000000000ll        // ns
#define KEM_CLIENT_VIDEO_CLOCK_RATE 90000u
#define KEM_CLIENT_AUDIO_CLOCK_RATE 32000u

// ABA feedback forms sent by this side (the feedback mode): 0 the older form, 1 ABA
// feedback, 2 available link bit rate.
#define KEM_CLIENT_ABA_FEEDBACK_OLD 0u
#define KEM_CLIENT_ABA_FEEDBACK_ABA 1u
#define KEM_CLIENT_ABA_FEEDBACK_ALBR 2u

// Rate trackers of a media-type slot (1 s windows). Indexes 3-7 exist but nothing writes them.
enum KemClientMediaSessionTrackerIndex
{
    KemClientMediaSessionTrackerReceived = 0, // bits received
    KemClientMediaSessionTrackerSentHigh = 1, // bits sent at high priority
    KemClientMediaSessionTrackerSent = 2,     // bits sent
    KemClientMediaSessionTrackerOffered = 8,  // bits handed to the send path with a capture time
    KemClientMediaSessionTrackerCount = 9,
};

// The RTP session settings handed to KemMediaConnectionConstruct for one kind of connection.
struct KemClientMediaSessionRtpSettings
{
    uint32_t rtcpMode; // 1
    KemRtpSessionRtpReceivedFunc rtpReceived;
    KemRtpSessionRtcpReceivedFunc rtcpReceived;
    KemRtpSessionEventFunc event;
    KemRtpSessionResultFunc gatheringComplete;
    KemRtpSessionResultFunc connectivityComplete;
    union // one field under the two names its users know it by
    {
        KemTimerManager* timerService;
        KemTimerManager* timerManager;
    };
    KemTime regularRtcpInterval; // ns
    uint32_t defaultClockRate;   // 90000 video and the other types, 32000 audio
    SrtpFactory* srtpFactory;    // null: no SRTP on the connections
    KemAllocator* allocator;
};

// Rate shaper and rate trackers of one media type. Only video, audio and application are
// constructed; only video and application have a working shaper (audio's stays zeroed).
struct KemClientMediaSessionMediaSlot
{
    KemRateShaper shaper;
    KemRateTracker trackers[KemClientMediaSessionTrackerCount];
    uint32_t mediaType;
    uint8_t constructed;
};

// Application callbacks; every one receives the session first and its userData. A hook that
// returns a boolean takes over the default handling when it returns true. All may be null.
struct KemClientMediaSessionHooks
{
    void (*encoderCreated)(KemClientMediaSession* session, uint32_t sourceId, KemEncoderPlugInBase* encoder,
                           void* userData, void* sourceContext);
    void (*encoderDestroyed)(KemClientMediaSession* session, uint32_t sourceId, KemEncoderPlugInBase* encoder,
                             void* userData, void* sourceContext);
    void (*decoderCreated)(KemClientMediaSession* session, uint32_t sourceId, KemDecoderPlugInBase* decoder,
                           void* userData, void* sourceContext);
    void (*decoderDestroyed)(KemClientMediaSession* session, uint32_t sourceId, KemDecoderPlugInBase* decoder,
                             void* userData, void* sourceContext);
    void (*mediaDelivered)(KemClientMediaSession* session, uint32_t sourceId, void* userData, void* sourceContext,
                           uint32_t payloadType, const KemMediaFrame* frame);
    // status: the socket status's name; component 0 RTP, 1 RTCP.
    void (*transportStatus)(KemClientMediaSession* session, const char* status, uint32_t component, uint32_t flag,
                            void* userData);
    // Every received RTP packet before dispatch; true: consumed.
    bool (*rtpObserver)(KemClientMediaSession* session, const KemRtpHeader* header, const KemDataBuffer* payload,
                        bool verdict, void* userData);
    // true: handled, no retransmission.
    bool (*nackReceived)(KemClientMediaSession* session, uint32_t sourceId, uint16_t sequenceNumber, void* userData);
    // true: handled, the encoder is not asked.
    bool (*firReceived)(KemClientMediaSession* session, uint32_t sourceId, void* userData);
    void (*localSourceGone)(KemClientMediaSession* session, void* sourceContext, void* userData);
    void (*remoteSourceGone)(KemClientMediaSession* session, void* sourceContext, void* userData);
    void (*packetSent)(KemClientMediaSession* session, uint32_t mediaType, const KemRtpHeader* header,
                       const KemDataBuffer* extension, const void* payload, uint32_t payloadLength, KemTime sampleTime,
                       void* userData);
    // An intra-picture request of a receiver; true: sent.
    bool (*sendFir)(KemClientMediaSession* session, uint32_t sourceId);
    // A packet of a source with no receiver; true: a receiver was registered.
    bool (*unknownSource)(KemClientMediaSession* session, uint32_t sourceId, uint32_t mediaType, uint32_t payloadType,
                          void* userData);
    // A connection's connectivity checks failed. Called outside the gate.
    void (*connectionFailed)(KemClientMediaSession* session, uint32_t mediaType, void* userData);
    // Every received RTCP subpacket of the connection of mediaType, after the session's own
    // handling (a peer's reports show it is still there while it sends no media).
    void (*rtcpObserver)(KemClientMediaSession* session, uint32_t mediaType, const KemRtcpSubpacket* subpacket,
                         void* userData);
};

// Map entries and decoder-cache entries.
typedef KemClientSender* KemClientSessionSenderRef;
typedef KemClientReceiver* KemClientSessionReceiverRef;
KEM_UNORDERED_DEFINE_IN(KemUint, KemUint, KemPlainOps<KemUint>, KemClientSessionSenderRef, KemClientSessionSenderRef,
                        KemPlainOps<KemClientSessionSenderRef>, "KemClientMediaSession");
KEM_UNORDERED_DEFINE_IN(KemUint, KemUint, KemPlainOps<KemUint>, KemClientSessionReceiverRef,
                        KemClientSessionReceiverRef, KemPlainOps<KemClientSessionReceiverRef>, "KemClientMediaSession");
KEM_LIST_DEFINE_IN(KemClientSessionReceiverRef, KemClientSessionReceiverRef, KemPlainOps<KemClientSessionReceiverRef>,
                   "KemClientMediaSession");
typedef KemUnordered_KemUint__KemClientSessionSenderRef KemClientSessionSenderMap;
typedef KemUnordered_KemUint__KemClientSessionReceiverRef KemClientSessionReceiverMap;

// Payload types 96-127 in use on a connection: bit n stands for 96 + n.
typedef uint32_t KemClientMediaSessionPayloadTypeSet;

struct KemClientMediaSession
{
    KemAllocator* allocator;
    uint8_t useIce;
    KemIceMultimediaSession ice; // only when useIce
    KemClientMediaSessionRtpSettings videoSettings;
    KemClientMediaSessionRtpSettings audioSettings;
    KemMediaConnection* connections[KEM_CLIENT_MEDIA_TYPES];
    uint32_t startedCount[KEM_CLIENT_MEDIA_TYPES];
    int32_t precedence[KEM_CLIENT_MEDIA_TYPES][KEM_CLIENT_PRECEDENCE_CLASSES];
    KemClientMediaSessionMediaSlot slots[KEM_CLIENT_MEDIA_TYPES];
    KemRateTracker totalSentTracker;
    std::atomic<uint8_t> slotsStopped; // tracker updates and reads do nothing once set
    KemRateShaperConfig shaperConfig[KEM_CLIENT_MEDIA_TYPES];
    KemMedia* defaultMedia[KEM_CLIENT_MEDIA_TYPES]; // owned copies
    KemTimer reallocationTimer;
    uint32_t reallocationState; // kept between reallocation runs
    uint32_t maxSendBandwidth;
    uint32_t maxReceiveBandwidth;
    std::atomic<uint32_t> peerBandwidth; // set by the signalling thread, read by the reallocation timer
    uint32_t targetEncodeBitRate[KEM_CLIENT_MEDIA_TYPES];
    KemMutex senderLock;   // senders, startedCount, targetEncodeBitRate, connection enabling
    KemMutex receiverLock; // receivers and the decoder cache
    KemClientSessionSenderMap senders;
    KemClientSessionReceiverMap receivers;
    KemList_KemClientSessionReceiverRef decoderCache; // least recently used first
    uint32_t decoderCacheCapacity;                   // 0: no limit
    uint32_t decoderCacheCount;
    KemVector_KemClientMediaSessionPlugIn plugIns;
    KemString cname;
    KemString name;
    KemEnergyRanker localEnergyRanker;
    KemEnergyRanker remoteEnergyRanker;
    uint32_t minReceiveBufferSize;
    KemAba aba;
    KemRateTracker receiveTracker;
    KemSessionEntryGate gate;
    KemClientMediaSessionHooks hooks;
    std::atomic<uint8_t> destroying; // the shaper drop callback does nothing once set
    void* userData;
};

// Registers the session's log categories. Idempotent.
bool KemClientMediaSessionInitialize();
int KemClientMediaSessionGetLogCategory();       // "KemClient"
int KemClientMediaSessionGetSenderLogCategory(); // "KemClientSender"
int KemClientMediaSessionGetBwLogCategory();     // "KemClientBw"

// ---- Life ---------------------------------------------------------------------------------

// Builds the session (with an ICE agent when useIce; stunServer may be null). Connections
// built by the first form never use SRTP; the second takes the SRTP factory the connections
// use. Null, with everything built so far undone, on failure (a bad STUN server name is logged).
KemClientMediaSession* KemClientMediaSessionConstruct(KemClientMediaSession* session, const char* cname,
                                                      const char* name, bool useIce, const char* stunServer,
                                                      KemTimerManager* timerService, KemAllocator* allocator,
                                                      void* userData);
KemClientMediaSession* KemClientMediaSessionConstructEx(KemClientMediaSession* session, const char* cname,
                                                        const char* name, bool useIce, const char* stunServer,
                                                        KemTimerManager* timerService, SrtpFactory* srtpFactory,
                                                        KemAllocator* allocator, void* userData);
KemClientMediaSession* KemClientMediaSessionConstruct_(KemClientMediaSession* session, const char* cname,
                                                       const char* name, bool useIce, const char* stunServer,
                                                       KemTimerManager* timerService, SrtpFactory* srtpFactory,
                                                       KemAllocator* allocator, void* userData);
// Closes the gate (waiting for threads inside a hook), stops the connections, unregisters
// every source and flushes the shapers. The first step of destruction.
void KemClientMediaSessionShutdown(KemClientMediaSession* session);
void KemClientMediaSessionDestruct(KemClientMediaSession* session);
// Restarts every connection with its current description (addresses refreshed from ICE) and
// resets ABA; false at the first connection that cannot be restarted.
bool KemClientMediaSessionStart(KemClientMediaSession* session);
// Ends a call: stops the reallocation timer and the connections, drops every sender's
// encoder, renews the ICE credentials, then starts again for the next call.
bool KemClientMediaSessionStop(KemClientMediaSession* session);

// ---- Connections --------------------------------------------------------------------------

// The connection of the description's media type; null when the type has one or it cannot
// be built. Adds the automatic retransmission payloads.
KemMediaConnection* KemClientMediaSessionCreateMediaConnection(KemClientMediaSession* session,
                                                               const KemConnection* description);
// False when the type has no connection.
bool KemClientMediaSessionDestroyMediaConnection(KemClientMediaSession* session, uint32_t mediaType);
KemMediaConnection* KemClientMediaSessionGetMediaConnection(KemClientMediaSession* session, uint32_t mediaType);
uint32_t KemClientMediaSessionGetNumMediaConnections(KemClientMediaSession* session);
// Appends a copy of each connection's description in media-type order; false when a copy
// cannot be made.
bool KemClientMediaSessionGetConnections(KemClientMediaSession* session, KemVector_KemConnection* out);
// Hands a payload description to the type's connection; false without a connection.
bool KemClientMediaSessionAddMediaDescription(KemClientMediaSession* session, uint32_t mediaType,
                                              const KemMedia* description);
// The codecs the type's connection offers from now on, in order of preference (payload
// types reassigned, "rtx" entries added where the encoders ask for retransmission). False
// without a connection or when memory runs out (the connection's list may then lack "rtx"
// entries).
bool KemClientMediaSessionSetCodecs(KemClientMediaSession* session, uint32_t mediaType,
                                    const KemVector_KemMedia* codecs);
// Applies negotiated descriptions to the connections of their types (flag: reassign the
// local payload types), enables connections whose type has started sources, sets the ABA
// feedback form (the last description decides) and starts the 100 ms reallocation timer.
void KemClientMediaSessionUpdateConnections(KemClientMediaSession* session, const KemVector_KemConnection* descriptions,
                                            bool flag);
// The ABA feedback form a description asks for: 0 with oldAbaFeedback, 2 when "albr" comes
// before any "abafb" in its feedback messages, else 1.
uint32_t KemClientMediaSessionGetAbaFeedbackMode(const KemConnection* description);
// Stores the four precedence values; the fourth goes to the connection's RTCP at once.
void KemClientMediaSessionSetPrecedence(KemClientMediaSession* session, uint32_t mediaType, int32_t p0, int32_t p1,
                                        int32_t p2, int32_t p3);
// For every connection (or one description): an "rtx" payload type for every codec whose
// encoder plug-in asks for retransmission and has none yet. False when memory runs out.
bool KemClientMediaSessionAddRetransmissionMedia(KemClientMediaSession* session);
bool KemClientMediaSessionAddRetransmissionMediaToConnection(KemConnection* description,
                                                             KemClientMediaSession* session);
// The reallocation timer's callback (runs bandwidth reallocation, restarts itself).
void KemClientMediaSessionOnReallocationTimer(KemTimer* timer, void* data);

// RTCP clock rates of a type's connection; 0 / false without a connection (SetClockRate
// refuses 0).
uint32_t KemClientMediaSessionGetRtcpClockRate(KemClientMediaSession* session, uint32_t mediaType);
bool KemClientMediaSessionSetRtcpClockRate(KemClientMediaSession* session, uint32_t mediaType, uint32_t rate);
uint32_t KemClientMediaSessionGetLocalMemberClockRate(KemClientMediaSession* session, uint32_t mediaType,
                                                      uint32_t ssrc);
uint32_t KemClientMediaSessionGetRemoteMemberClockRate(KemClientMediaSession* session, uint32_t mediaType,
                                                       uint32_t ssrc);
bool KemClientMediaSessionSetLocalMemberClockRate(KemClientMediaSession* session, uint32_t mediaType, uint32_t ssrc,
                                                  uint32_t rate);
bool KemClientMediaSessionSetRemoteMemberClockRate(KemClientMediaSession* session, uint32_t mediaType,
                                                   uint32_t ssrc, uint32_t rate);

// The session an RTP session's owner connection belongs to; null when none.
KemClientMediaSession* KemClientMediaSessionOf(KemRtpSession* rtpSession);

// ---- Receive dispatch (the connections' RTP session callbacks) ----------------------------

void KemClientMediaSessionOnRtpReceived(KemRtpSession* rtpSession, const KemRtpHeader* header,
                                        const KemDataBuffer* payload, bool verdict,
                                        const KemSocketListenerPacketInfo* receiveInfo);
bool KemClientMediaSessionOnRtcpReceived(KemRtpSession* rtpSession, const KemRtcpSubpacket* subpacket);
void KemClientMediaSessionOnTransportEvent(KemRtpSession* rtpSession, uint32_t status, uint32_t component,
                                          uint32_t flag);
void KemClientMediaSessionOnGatheringComplete(KemRtpSession* rtpSession, bool result);
void KemClientMediaSessionOnConnectivityComplete(KemRtpSession* rtpSession, bool success);

// The payload map of a received packet: "#PKT" (a reference to the payload) and the header's
// recognised extension elements. False (map not built) when memory runs out.
bool KemMediaPayloadConstructFromPayload(KemMediaPayload* map, const KemRtpHeader* header,
                                         const KemDataBuffer* payload, KemMediaConnection* connection,
                                         KemAllocator* allocator);
// The extension elements of a header into the map; false when the elements cannot be parsed.
bool ParseExtensionHeader(const KemRtpHeader* header, KemMediaConnection* connection, KemMediaPayload* map);
// The sequence numbers a generic NACK names: the PID, then PID + k for every set bit k - 1
// of the BLP (modulo 65536), in increasing k. Returns how many were written (at most 17).
uint32_t KemClientMediaSessionNackSequenceNumbers(uint16_t pid, uint16_t blp, uint16_t out[17]);
// Report blocks to the senders of their SSRCs (primary entries only).
void KemClientMediaSessionProcessReportBlocks(KemClientMediaSession* session,
                                              const KemVector_KemRtcpReportBlock* blocks, uint32_t reporterSsrc);
// ABA's feedback callback: sends the feedback on the lowest type's connection in the form the
// negotiated description chose. False when there is no connection or the send fails.
bool KemClientMediaSessionSendAbaFeedback(void* session, uint32_t sendTime, uint32_t zero, uint32_t receiveRate,
                                          uint32_t loss, uint32_t abaRate, int32_t delayDifference,
                                          uint32_t arrivalDifference, uint32_t mode);
// The media type of the connection embedding this RTP session with a negotiated
// description; KEM_CLIENT_MEDIA_TYPE_ALL when none.
uint32_t KemClientMediaSessionGetConnectionType(KemClientMediaSession* session, KemRtpSession* rtpSession);

// ---- Statistics and bandwidth -------------------------------------------------------------

// Bits sent per second on a type (any type above 4: on all types).
uint32_t KemClientMediaSessionGetSendBitRate(KemClientMediaSession* session, uint32_t mediaType);
// Bits received per second on a type with a connection (0 without); type 5: the sum.
uint32_t KemClientMediaSessionGetReceiveBitRate(KemClientMediaSession* session, uint32_t mediaType);
// Shaper bandwidth, target encode rate, offered, high-priority and sent rates and the first
// NORM-queue statistic for the selectors; all 0 for type 5 (or a type without a slot).
void KemClientMediaSessionGetSendStatistics(KemClientMediaSession* session, uint32_t mediaType, uint32_t selector1,
                                            uint32_t selector2, uint32_t* shaperBandwidth, uint32_t* target,
                                            uint32_t* offered, uint32_t* highPriority, uint32_t* sent,
                                            uint32_t* queueValue);
// The slot shaper's queue statistics (all 0 for a type without a shaper).
void KemClientMediaSessionGetQueueStats(KemClientMediaSession* session, uint32_t mediaType, uint32_t queue,
                                        uint32_t kind, uint32_t mode, uint32_t* value, uint32_t* packets,
                                        uint32_t* dropped, int32_t* dropLevel);
// Copies the receive statistics of the receiver of id into out (a KemClientReceiverStatistics);
// false when no receiver has that id.
struct KemClientReceiverStatistics;
bool KemClientMediaSessionGetRemoteSourceStatistics(KemClientMediaSession* session, uint32_t id,
                                                    KemClientReceiverStatistics* out);

// Available send bandwidth announced by the far end (0xFFFFFFFF unknown).
uint32_t KemClientMediaSessionGetAvailableSendBandwidth(KemClientMediaSession* session);
// This side's own receive estimate (0xFFFFFFFF unknown).
uint32_t KemClientMediaSessionGetAvailableReceiveBandwidth(KemClientMediaSession* session);
// Seeds the available send bandwidth while it is unknown; false once known.
bool KemClientMediaSessionSetInitialSendBandwidth(KemClientMediaSession* session, uint32_t bps);
// The advice line for the statistics window (begins with a blank); false when out cannot be set.
bool KemClientMediaSessionGetBandwidthAdvice(KemClientMediaSession* session, KemString* out);

void KemClientMediaSessionSetMaxSendBandwidth(KemClientMediaSession* session, uint32_t bps);
uint32_t KemClientMediaSessionGetMaxSendBandwidth(KemClientMediaSession* session);
void KemClientMediaSessionSetMaxReceiveBandwidth(KemClientMediaSession* session, uint32_t bps);
uint32_t KemClientMediaSessionGetMaxReceiveBandwidth(KemClientMediaSession* session);
void KemClientMediaSessionSetPeerBandwidth(KemClientMediaSession* session, uint32_t bps);
uint32_t KemClientMediaSessionGetPeerBandwidth(KemClientMediaSession* session);
// ABA sensitivity: 0, 1 or 2 (another level: WARNING, level-0 tracker).
void KemClientMediaSessionSetAbaThreshold(KemClientMediaSession* session, uint32_t level);

// Installs the hooks (copied) before media flows.
void KemClientMediaSessionSetHooks(KemClientMediaSession* session, const KemClientMediaSessionHooks* hooks);
