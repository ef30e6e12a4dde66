// KemClientReceiver: the receiving end of one remote source of a client media session.
// The session's receive dispatch hands it every RTP packet of the source's SSRCs (the
// primary one and, when the source has one, the secondary one that carries RTX
// retransmissions and ULP FEC). The receiver creates the decoder plug-in object of the
// packet's payload type on first use, unwraps retransmissions, feeds the FEC receiver,
// keeps reception statistics and hands decoded frames to the application through the
// session's callbacks. Decoders call back into it (through the decoder base) to ask for
// intra pictures, to send and withdraw NACKs and to turn RTP timestamps into times.
//
// Threads: packets, sender reports and FEC recoveries arrive on the media loop thread;
// decoders call back from their own threads; statistics are read from any thread. The
// receiver lock guards the fields; decoder slots and the session's callbacks run without
// it (except the application's intra-request callback, reached with the lock held), always
// inside the session's callback gate.
#pragma once

#include <atomic>
#include <cstdint>

#include "MediaDescription/KemMedia.h"
#include "MediaDescription/KemMediaSource.h"
#include "Os/KemAllocator.h"
#include "Os/KemDataBuffer.h"
#include "Os/KemMutex.h"
#include "Os/KemOsTypes.h"
#include "Os/KemString.h"
#include "RateShaper/KemEnergyRanker.h"
#include "RateShaper/KemMediaTools.h"
#include "RateShaper/KemRateTracker.h"
#include "Rtp/KemMediaPayload.h"
#include "Rtp/KemRtcpForms.h"
#include "Rtp/KemRtpHeader.h"
#include "Rtp/KemUlpFecReceiver.h"

struct KemClientMediaSession;
struct KemDecoderPlugInBase;
struct KemDecoderPlugIn;
struct KemMediaFrame;
struct KemThreadPool;

// A payload type no RTP packet can carry: the RTX or FEC payload type is not known.
#define KEM_CLIENT_RECEIVER_PAYLOAD_TYPE_UNKNOWN 257u
// A time not known (no sender report yet, elapsed time not started).
#define KEM_CLIENT_RECEIVER_TIME_INFINITE INT64_MAX
// Window of the FEC receiver, in packets.
#define KEM_CLIENT_RECEIVER_FEC_WINDOW 256u
// Bytes of IP and UDP header counted with every received packet in the bit rate.
#define KEM_CLIENT_RECEIVER_IP_UDP_OVERHEAD 28u

// Reception statistics of one remote source; 32-bit values, copied out whole.
struct KemClientReceiverStatistics
{
    uint32_t bytesReceived;        // header + payload bytes of every packet handed in
    uint32_t payloadBytesReceived; // payload bytes
    uint32_t packetsReceived;      // packets handed in, those without payload too
    uint32_t decoderCounters[3];   // added to by the decoder
    uint32_t firsSent;             // intra requests
    uint32_t nacksSent;            // NACK requests
    uint32_t newNacksSent;         // NACK requests for numbers not asked for before
    uint32_t nackTrackerValueA;    // first NACK figure of the RTCP session (at copy-out)
    uint32_t frameRateNow;         // frames per second by RTP timestamp (at copy-out)
    uint32_t frameRate;            // the six one-second rates (at copy-out)
    uint32_t fullFrameRate;
    uint32_t deliveredFrameRate;
    uint32_t deliveredFullFrameRate;
    uint32_t packetRate;
    uint32_t bitRate;
    uint32_t width; // of the last video frame delivered
    uint32_t height;
    uint32_t missingPackets;    // packets the decoder reported missing
    uint32_t concealedPackets;  // packets the decoder reported concealed
    uint32_t fecRecovered;      // packets recovered by FEC (at copy-out)
    uint32_t nackTrackerValueB; // second NACK figure of the RTCP session (at copy-out)
};
static_assert(sizeof(KemClientReceiverStatistics) == 92, "the statistics record is 92 bytes");

struct KemClientReceiver
{
    KemMutex lock;
    KemMediaSource source; // SSRC, secondary SSRC and its flag, media type
    KemClientReceiverStatistics statistics;
    KemFrameRateTracker frameRateTracker; // primary-stream frames by RTP timestamp
    KemRateTracker frameRate;             // frames decoded or delivered
    KemRateTracker fullFrameRate;         // the same without interpolated frames
    KemRateTracker deliveredFrameRate;    // frames handed to the application
    KemRateTracker deliveredFullFrameRate;
    KemRateTracker packetRate;                // primary-stream packets
    KemRateTracker bitRate;                   // primary-stream bits, 28 bytes of IP/UDP per packet included
    KemEnergyRankerCandidate energyCandidate; // in the session's receive ranker
    KemUlpFecReceiver fecReceiver;
    int8_t lastAudioLevel;
    uint8_t lastVoiceActivity;
    uint8_t audioLevelPresent; // the last packet carried the audio-level element
    KemString name;
    KemDecoderPlugInBase* decoder; // one reference held; null without decoder
    uint8_t creatingDecoder;
    uint32_t decoderPayloadType;
    uint32_t rtxPayloadType; // 257 = not known
    uint32_t fecPayloadType; // 257 = not known
    KemTime srTime;          // wall-clock time of the last sender report; KEM_CLIENT_RECEIVER_TIME_INFINITE = none
    uint32_t srRtpTime;
    KemTime elapsed; // KEM_CLIENT_RECEIVER_TIME_INFINITE = not started
    uint32_t lastElapsedTimestamp;
    KemTime lastResolveTime; // last look-up of a still unknown RTX or FEC payload type
    std::atomic<int32_t> referenceCount;
    KemClientMediaSession* session;
    void* user; // the application's object of the remote source
    KemAllocator* allocator;
};

// Constructs a receiver in a block of sizeof(KemClientReceiver) bytes taken from allocator:
// copies the source, zeroes the statistics, builds the trackers, the energy candidate in the
// session's receive ranker and the FEC receiver (window 256) of the source SSRC; no decoder,
// reference count 1. Null, with everything undone (the block is the caller's), on failure.
KemClientReceiver* KemClientReceiverConstruct(KemClientReceiver* receiver, const KemMediaSource* source,
                                              KemClientMediaSession* session, void* user, KemAllocator* allocator);
void KemClientReceiverAddReference(KemClientReceiver* receiver);
// Drops one reference. The last one reports the decoder removed and releases it, reports the
// receiver removed, releases the members and gives the block back to the allocator; true then.
bool KemClientReceiverRelease(KemClientReceiver* receiver);
// Name for log lines (also the energy candidate's); false when the text cannot be copied.
bool KemClientReceiverSetName(KemClientReceiver* receiver, const char* text);

// Takes one received RTP packet ("#PKT" of the map is its payload). False when the packet
// was dropped (no payload, no decoder for it, an RTX payload that does not parse ...).
bool KemClientReceiverReceivePacket(KemClientReceiver* receiver, const KemRtpHeader* header,
                                    const KemMediaPayload* payload);
// The decoder for a packet of this payload type, created when needed, with a reference the
// caller drops (KemDecoderPlugInRelease); null when there is none.
KemDecoderPlugInBase* KemClientReceiverGetDecoder(KemClientReceiver* receiver, uint32_t payloadType, bool secondary);
// Takes the decoder out, reports it removed and drops the receiver's reference; nothing
// without a decoder. The next packet creates a new one.
void KemClientReceiverRemoveDecoder(KemClientReceiver* receiver);
// Hands a decoded frame to the application: an audio KemMediaFrame, or a KemVideoFrame (both
// begin with a KemMediaFrameBase whose kind tells them apart). The frame stays the caller's.
void KemClientReceiverProcessMedia(KemClientReceiver* receiver, const KemMediaFrame* frame);
// Keeps the NTP and RTP times of a sender report of the source.
void KemClientReceiverProcessSenderReport(KemClientReceiver* receiver, const KemRtcpSr* report);
// Wall-clock time of an RTP timestamp by the last sender report; KEM_CLIENT_RECEIVER_TIME_INFINITE before
// any report, without decoder or when the decoder's clock rate is 0.
KemTime KemClientReceiverTimestampToTime(KemClientReceiver* receiver, uint32_t timestamp);
// Time elapsed since the first timestamp converted (0 for the first one), across 32-bit
// wraps; a clock rate of 0 is logged and taken as 90 kHz.
KemTime KemClientReceiverGetElapsedTime(KemClientReceiver* receiver, uint32_t timestamp, uint32_t clockRate);

// Intra requests for the source; the result of the session's send is not looked at, so
// these return true unless the receiver has nothing to ask through.
bool KemClientReceiverSendFir(KemClientReceiver* receiver);
bool KemClientReceiverClearFir(KemClientReceiver* receiver);
// NACK requests of the source on its media connection; false without connection or when the
// RTCP session refuses.
bool KemClientReceiverSendNack(KemClientReceiver* receiver, uint16_t sequenceNumber);
bool KemClientReceiverClearNack(KemClientReceiver* receiver, uint16_t sequenceNumber);
bool KemClientReceiverClearNacks(KemClientReceiver* receiver, uint16_t first, uint16_t last);
bool KemClientReceiverClearNacksBefore(KemClientReceiver* receiver, uint16_t sequenceNumber);
bool KemClientReceiverIsNackPending(KemClientReceiver* receiver, uint16_t sequenceNumber);
bool KemClientReceiverSetNackWindow(KemClientReceiver* receiver, uint32_t count);

// Decoder reports.
void KemClientReceiverFrameDecoded(KemClientReceiver* receiver, bool interpolated);
// decoderCounters[index] += amount for index 0 to 2; other indexes are ignored.
void KemClientReceiverAddDecoderCounter(KemClientReceiver* receiver, uint32_t index, uint32_t amount);
void KemClientReceiverAddMissingPackets(KemClientReceiver* receiver, uint32_t count);
void KemClientReceiverAddConcealedPackets(KemClientReceiver* receiver, uint32_t count);
// The session's decoder thread pool; null when it has none.
KemThreadPool* KemClientReceiverGetDecoderThreadPool(KemClientReceiver* receiver);
// Copies the decoder's codec description into an unconstructed out; false without decoder
// or when the copy fails.
bool KemClientReceiverGetCodec(KemClientReceiver* receiver, KemMedia* codec);
// Passes a value to the decoder's optional control slot; false without decoder or slot.
bool KemClientReceiverDecoderControl(KemClientReceiver* receiver, uint32_t value);
// The decoder plug-in of a payload type of the receiver's media connection, its codec
// copied into an unconstructed codec and its registration data; null when there is none.
const KemDecoderPlugIn* KemClientReceiverGetDecoderPlugIn(KemClientReceiver* receiver, uint32_t payloadType,
                                                          KemMedia* codec, void** context);
// Copies the statistics, the rates and the RTCP session's NACK figures taken now.
void KemClientReceiverGetStatistics(KemClientReceiver* receiver, KemClientReceiverStatistics* out);
// The FEC receiver's callback: a recovered primary packet, decoded like a received one.
void KemClientReceiverOnRecoveredPacket(KemUlpFecReceiver* fec, void* receiver, const KemRtpHeader* header,
                                        const KemDataBuffer* payload);
// All 92 bytes 0.
void KemClientReceiverStatisticsConstruct(KemClientReceiverStatistics* statistics);
// One more reference on a decoder object, under its lock.
void KemClientReceiverAddDecoderReference(KemDecoderPlugInBase* decoder);
// The "rtx" description that the media connection of the type offers for payloadType,
// copied into an unconstructed out; false when there is none.
bool KemClientReceiverFindRtxPayloadType(KemClientMediaSession* session, KemMediaType mediaType, uint32_t payloadType,
                                         KemMedia* out);

// A retransmission payload: the original sequence number and a view of the original payload.
struct KemRtxPayload
{
    uint16_t sequenceNumber;
    KemDataBuffer payload; // shares the received packet's storage
};
// Reads the payload of an RTX packet: two bytes of original sequence number (big-endian),
// then the original payload. Null, out left unconstructed, when fewer than 2 bytes are given.
KemRtxPayload* KemRtxPayloadParse(KemRtxPayload* out, const KemDataBuffer* data);
void KemRtxPayloadDestruct(KemRtxPayload* rtx);

// Session side.
// Asks for an intra picture of an SSRC: through the RTCP session of the type's connection
// when it uses feedback mode 2 and the application has no intra-request hook, else through
// the hook (false without one, or when the gate refuses).
bool KemClientMediaSessionSendFir(KemClientMediaSession* session, KemMediaType mediaType, uint32_t ssrc);
// Tell the application that a receiver installed or dropped a decoder (inside the gate).
void KemClientMediaSessionReportDecoderAdded(KemClientMediaSession* session, uint32_t ssrc,
                                             KemDecoderPlugInBase* decoder, void* receiverUser);
void KemClientMediaSessionReportDecoderRemoved(KemClientMediaSession* session, uint32_t ssrc,
                                               KemDecoderPlugInBase* decoder, void* receiverUser);
