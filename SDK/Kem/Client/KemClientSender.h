// KemClientSender: sends the media of one local source of the client media session. It owns the
// source's encoder (an encoder plug-in object), numbers the RTP packets of the source's primary
// stream and of its secondary stream (FEC and RTX on the secondary SSRC), hands every packet to
// the session's send path, keeps the sent packets in a packet cache and answers the far end's
// feedback for the source: generic NACKs by retransmission (RTX when negotiated) and FIRs by
// asking the encoder for an intra picture.
//
// Threads: encoders send from their own threads; NACKs, FIRs, receiver reports and
// retransmission marks arrive on the media loop thread; codec selection and the session's
// settings come from application threads. The sender lock guards the fields; the session's
// hooks run inside the session's gate and never under the sender lock; the encoder's NACK,
// FIR, report and stop slots are called without the sender lock. Concurrent codec selections
// are safe: the encoder created last ends up installed and every replaced one is stopped,
// reported as removed and released.
#pragma once

#include <atomic>
#include <cstdint>

#include "Client/KemEncoderPlugIn.h"
#include "MediaDescription/KemMedia.h"
#include "MediaDescription/KemMediaSource.h"
#include "Os/KemAllocator.h"
#include "Os/KemClock.h"
#include "Os/KemDataBuffer.h"
#include "Os/KemMutex.h"
#include "Os/KemOsTypes.h"
#include "Os/KemSharedPtr.h"
#include "RateShaper/KemEnergyRanker.h"
#include "RateShaper/KemMediaTools.h"
#include "RateShaper/KemRateTracker.h"
#include "Rtp/KemRtcpForms.h"
#include "Rtp/KemRtpHeader.h"
#include "Rtp/KemRtpPacketCache.h"
#include "Rtp/KemUlpFecReceiver.h"
#include "Rtp/KemUlpFecRtp.h"

struct KemClientMediaSession;

// The oldest a cached packet may be and still be sent again; older ones ask for an intra picture.
#define KEM_CLIENT_SENDER_MAX_PACKET_CACHE_TIME 5000000000ll // ns
// Bounds of the round-trip time used to pace repeated answers (ns).
#define KEM_CLIENT_SENDER_MIN_RTT 50000000ll
#define KEM_CLIENT_SENDER_MAX_RTT 1000000000ll
// The secondary stream's payload type and the sender's payload type before any encoder.
#define KEM_CLIENT_SENDER_NO_PAYLOAD_TYPE 255u
// Packet class of a retransmission.
#define KEM_CLIENT_SENDER_RETRANSMISSION_CLASS 2u
// The audio-level element's identifier when none was negotiated (no element is written).
#define KEM_CLIENT_SENDER_NO_AUDIO_LEVEL_ID 15u

// ---- RTP header state of one stream ---------------------------------------------------------

// The header a stream's packets are numbered from, with its random starting values.
struct KemClientSenderRtpState
{
    KemRtpHeader header;
    uint32_t initialTimestamp;
    uint16_t initialSequence; // 0 to 32767
};

// Draws 4 random bytes for the initial timestamp, 2 for the initial sequence number (top bit
// cleared) and 4 for the SSRC, in that order, and builds the header with them. Null when a
// random draw fails.
KemClientSenderRtpState* KemClientSenderRtpStateConstruct(KemClientSenderRtpState* state, KemAllocator* allocator);
void KemClientSenderRtpStateDestruct(KemClientSenderRtpState* state);
// With mask 0xFFFFFFFF the SSRC becomes value; otherwise 4 random bytes r are drawn and the SSRC
// becomes (r & ~mask) | (value & mask). False only when the random draw fails.
bool KemClientSenderRtpStateSetSsrc(KemClientSenderRtpState* state, uint32_t value, uint32_t mask);

// ---- The ULP FEC packet a sender is filling -------------------------------------------------

struct KemClientSenderFecHolder
{
    KemSharedPtr packet; // a KemUlpFecPacket, or empty
    KemAllocator* allocator; // new FEC packets come from it
};

// An empty holder.
KemClientSenderFecHolder* KemClientSenderFecHolderConstruct(KemClientSenderFecHolder* holder, KemAllocator* allocator);
// Drops the holder's share of its FEC packet; an empty holder is left alone.
void KemClientSenderFecHolderRelease(KemClientSenderFecHolder* holder);
// Adds one media packet to the open FEC packet: a FEC packet that cannot take the sequence
// number is finished first (appended to finished); a new one is opened when none is; the packet
// is XORed in; the FEC packet is appended to extra when given; with last the FEC packet is
// finished (appended to finished) so the next frame opens a new one. False when an
// allocation, the addition or an append fails.
bool KemClientSenderAddToFec(KemClientSenderFecHolder* holder, const KemRtpHeader* header,
                             const KemDataBuffer* payload, bool last, KemVector_KemUlpFecPacketRef* extra,
                             KemVector_KemUlpFecPacketRef* finished);

// ---- Retransmission payload and audio level --------------------------------------------------

// Writes the retransmission payload of a cached packet into buffer (its earlier contents
// dropped): the original sequence number, 16 bits big-endian, then the original payload
// ("#PKT" of the entry). False when storage cannot be reserved or the entry holds no payload.
bool KemRtxPayloadWrite(const KemRtpPacketCacheEntry* entry, KemDataBuffer* buffer, KemAllocator* allocator);

struct KemClientSenderAudioLevel
{
    uint8_t level;         // -dBov, 0 to 127
    uint8_t voiceActivity; // 1: voice
};

// Appends the one-byte audio-level element (voice bit 7, level in bits 0-6) under id to the
// extension buffer, padded to 4 bytes. False for an id outside 1..14 or when storage cannot be
// obtained (from allocator when the buffer has none).
bool KemClientSenderAddAudioLevel(const KemClientSenderAudioLevel* level, KemDataBuffer* extension, uint32_t id,
                                  KemAllocator* allocator);

// ---- The sender ----------------------------------------------------------------------------

struct KemClientSenderStatistics
{
    uint64_t octetsSent;          // kept by the session's send path
    uint32_t packetsSent;         // packets accepted by the session, less those it dropped
    int32_t cumulativeLost;       // from the last receiver report, sign-extended from 24 bits
    uint32_t packetsCached;       // packets stored with their payload
    uint32_t payloadBytesSent;    // payload bytes accepted by the session
    uint32_t bytesSentDirect;     // bytes sent without shaping (audio; kept by the session)
    uint32_t firsAccepted;        // FIRs that reached the encoder
    uint32_t nacksReceived;       // NACKed sequence numbers received
    uint32_t packetsNacked;       // distinct cached packets NACKed at least once
    uint32_t packetsRetransmitted; // cached packets retransmitted at least once
    uint32_t intraStartPackets;   // packets sent that start an intra picture
    KemTime roundTripTime;        // from the last receiver report; INT64_MAX until then
    uint32_t fractionLost;        // of the last receiver report
    uint32_t packetsRefused;      // packets the session accepted no byte of
    uint32_t packetsDropped;      // packets the session accepted, then shed or failed to send
};

// Where a sender without a session hands its packets (tests); returns the bytes accepted.
typedef uint32_t (*KemClientSenderTransmitFunc)(void* context, uint32_t mediaType, const KemRtpHeader* header,
                                                const KemDataBuffer* extension, const KemDataBuffer* payload,
                                                const KemVector_KemUlpFecPacketRef* fecList, KemTime sendTime,
                                                bool intra, uint32_t packetClass, uint32_t priority,
                                                uint16_t realSequence);

struct KemAba;

struct KemClientSender
{
    KemMutex lock; // recursive; guards every field below unless a field says otherwise
    KemMediaSource source;
    KemClientSenderRtpState primaryHeader;
    KemClientSenderRtpState secondaryHeader;
    KemClientSenderStatistics statistics;
    KemFrameRateTracker frameRateTracker; // by RTP timestamp of the primary stream
    KemRateTracker sentBitRate;           // bits accepted by the session, 1 s window
    KemRtpPacketCache packetCache;
    KemEnergyRankerCandidate energyCandidate; // in the session's local ranker
    KemClientSenderFecHolder fecEncoder;
    KemTime fecTimeOfLastPacket; // send time of the last FEC packet; 0 none yet
    KemMedia* fecMedia;          // the session's "ulpfec" description for the type, or null
    KemMedia* rtxMedia;          // the far end's "rtx" description for payloadType, or null
    uint32_t inputFormat[2];     // width and height given to each new encoder
    uint8_t voiceActive;         // voice bit of the audio-level element (set by the session)
    KemEncoderPlugInBase* encoder;        // reference held, or null
    KemEncoderPlugInBase* pendingEncoder; // created while another selection installs, or null
    uint8_t selecting;                    // an encoder change is being installed
    uint8_t enabled;                      // FIRs are ignored while clear
    uint8_t paused;
    uint8_t fecEnabled;
    uint32_t encoderSetting6;  // given to each new encoder through slot 6
    uint32_t targetBitRate;    // given to each new encoder through slot 7
    int32_t maxBitRateOverride; // -1 none
    uint8_t hasSent;
    uint8_t bandwidthRaised;
    uint8_t payloadType;        // of the encoder in use; 255 before one
    uint8_t firSeen;
    uint8_t lastFirSeq;
    KemTime lastFirTime;        // last accepted FIR, or last intra packet the session sent
    uint32_t intraPacketsQueued; // intra packets waiting in the rate shaper (kept by the session)
    int32_t referenceCount;
    KemClientMediaSession* session;
    void* user; // the application's object for the source
    const KemClock* clock; // "now"; the session's clock unless a test sets one
    KemAba* aba;           // round-trip time and send rate: the session's, or a test's
    KemClientSenderTransmitFunc transmit; // replaces the session's send path when set
    void* transmitContext;
    KemAllocator* allocator;
};

// Builds a sender, in a block of sizeof(KemClientSender) bytes taken from allocator, for a copy
// of source (SSRC, secondary SSRC, media type). session may be null (tests): hooks and lookups
// are then skipped and packets go to the transmit function (none: accepted as sent). Null,
// with every step undone (the block is the caller's), on failure.
KemClientSender* KemClientSenderConstruct(KemClientSender* sender, const KemMediaSource* source,
                                          KemClientMediaSession* session, void* user, KemAllocator* allocator);
// Allocates the block from allocator and constructs; null, nothing kept, on failure.
KemClientSender* KemClientSenderCreate(const KemMediaSource* source, KemClientMediaSession* session, void* user,
                                       KemAllocator* allocator);
void KemClientSenderAddReference(KemClientSender* sender);
// At zero: the encoder is stopped (slot 17), encoderDestroyed runs, the encoder is released,
// localSourceGone runs, every member is released and the block goes back to the allocator.
// True when the sender was destroyed.
bool KemClientSenderRelease(KemClientSender* sender);
// The "now" of the sender's timers: the session's timer clock after construction (the
// monotonic clock without a session); tests pass a virtual clock.
void KemClientSenderSetClock(KemClientSender* sender, const KemClock* clock);
// The ABA record for the round-trip time and the first-send raise (the session's by default).
void KemClientSenderSetAba(KemClientSender* sender, KemAba* aba);
// Replaces the session's send path (tests; null restores it).
void KemClientSenderSetTransmit(KemClientSender* sender, KemClientSenderTransmitFunc transmit, void* context);
// Sets the FEC and RTX descriptions directly (tests without a session; null clears one).
// False when a copy fails.
bool KemClientSenderSetSecondaryMedia(KemClientSender* sender, const KemMedia* fecMedia, const KemMedia* rtxMedia);

// The encoder in use with one reference taken, or null; drop it with ReleaseEncoder.
KemEncoderPlugInBase* KemClientSenderGetEncoder(KemClientSender* sender);
void KemClientSenderReleaseEncoder(KemClientSender* sender, KemEncoderPlugInBase* encoder);
// Installs an encoder for codec (nothing new when the one in use has the same payload type,
// name, clock rate and channels). False when no encoder plug-in is registered for the name or
// the encoder cannot be built.
bool KemClientSenderSelectCodec(KemClientSender* sender, const KemMedia* codec);
// Installs an encoder built elsewhere (the sender takes over the reference), as a selection
// does after construction. False when a null encoder is given.
bool KemClientSenderInstallEncoder(KemClientSender* sender, KemEncoderPlugInBase* encoder);
// Unless a selection is being installed: takes the encoder out, stops it, reports it removed
// and releases it.
void KemClientSenderRemoveEncoder(KemClientSender* sender);

// One encoded packet from the encoder; returns the bytes the session accepted (0 on failure).
uint32_t KemClientSenderSendEncodedFrame(KemClientSender* sender, const KemDataBuffer* payload,
                                         const KemClientSenderFrameInfo* info, uint32_t value, bool resetBandwidth);
// Hands one built packet to the session and records it; returns the bytes accepted.
uint32_t KemClientSenderSend(KemClientSender* sender, const KemRtpHeader* header, const KemDataBuffer* extension,
                             const KemDataBuffer* payload, const KemVector_KemUlpFecPacketRef* fecList,
                             KemTime sendTime, bool cache, bool isIntra, bool intraStart, uint32_t packetClass,
                             uint32_t priority, uint16_t sequenceForLogs, bool resetBandwidth);

// Answers one NACKed sequence number / a FIR with its command sequence number.
void KemClientSenderProcessNack(KemClientSender* sender, uint16_t sequenceNumber);
void KemClientSenderProcessFir(KemClientSender* sender, uint8_t sequenceNumber);
// Stores the round-trip time, fraction lost and cumulative loss of a report block about the
// source and passes the block to the encoder (slot 15).
void KemClientSenderProcessReceiverReport(KemClientSender* sender, uint32_t index, const KemRtcpReportBlock* block);

// Resizes the packet cache; false when memory runs out.
bool KemClientSenderSetPacketCacheSize(KemClientSender* sender, uint32_t entries);
// A retransmission of sequence left the rate shaper at time; false when it is not cached.
bool KemClientSenderMarkRetransmitted(KemClientSender* sender, uint16_t sequenceNumber, KemTime time);

// A packet the session had accepted did not leave (its shaper shed it, its connection was
// disabled or the send failed): counted as dropped, no longer as sent.
void KemClientSenderNoteDropped(KemClientSender* sender);

// Send-path bookkeeping of the session (under the sender lock): a packet of the source entered
// the rate shaper (intra: one more pending intra packet; unless FEC, the cache entry of
// realSequence is marked queued), and one left it (sent or shed; undoes both). now is the
// time a sent intra packet left, stored as lastFirTime (0: shed, time kept).
void KemClientSenderNoteQueued(KemClientSender* sender, uint16_t realSequence, bool intra, bool isFec);
void KemClientSenderNoteDequeued(KemClientSender* sender, uint16_t realSequence, bool intra, bool isFec, KemTime now);

// Bits per second the session accepted over the last second.
uint32_t KemClientSenderGetActualBitRate(KemClientSender* sender);
// Frames per second of the primary stream (by RTP timestamp) at the sender's "now".
uint32_t KemClientSenderGetFrameRate(KemClientSender* sender);
// The encoder's clock rate; 0 without encoder.
uint32_t KemClientSenderGetClockRate(KemClientSender* sender);
// Copies the encoder's codec into codec (constructed; the caller destructs); false without encoder.
bool KemClientSenderGetCodec(KemClientSender* sender, KemMedia* codec);
// Enabled, has sent and not paused.
bool KemClientSenderIsActive(KemClientSender* sender);
// The encoder plug-in for a payload type the far end accepted on the sender's connection (codec
// constructed as for KemClientMediaSessionGetEncoderPlugIn); null when unknown.
const KemEncoderPlugIn* KemClientSenderGetEncoderPlugIn(KemClientSender* sender, uint32_t payloadType,
                                                        KemMedia* codec, void** data);
// The session's ABA round-trip time as nanoseconds (0 while unknown or without session).
KemTime KemClientSenderGetRoundTripTime(KemClientMediaSession* session);

// Setters of the session and the application (under the sender lock).
void KemClientSenderSetEnabled(KemClientSender* sender, bool enabled);
void KemClientSenderSetPaused(KemClientSender* sender, bool paused);
void KemClientSenderSetFecEnabled(KemClientSender* sender, bool enabled);
void KemClientSenderSetVoiceActive(KemClientSender* sender, bool active);
void KemClientSenderSetInputFormat(KemClientSender* sender, uint32_t width, uint32_t height);
void KemClientSenderSetTargetBitRate(KemClientSender* sender, uint32_t bitRate);
// Clears hasSent and bandwidthRaised (sending restarts).
void KemClientSenderResetSent(KemClientSender* sender);

// The "KemClientSender" category is the session's; the sender logs there.
int KemClientSenderLogCategory();
