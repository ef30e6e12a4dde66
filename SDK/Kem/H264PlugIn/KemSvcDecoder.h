// KemSvcDecoder: the receive side of one remote scalable H.264 source. The receiving thread
// hands it every RTP packet (KemSvcDecoderProcessPacket), which copies the packet and queues it
// to the source's own one-thread pool "H264 Decoder (source <id>)". There the packet is
// classified, validated, its layer identity recorded and stored in a receive cache of 1024
// packets indexed by sequence number; then the packet handler runs with the cached entry. The
// default handler is the decode scheduling: it scans the cache for packets that can be decoded
// now (whole NAL units, the layer structure followed, not too old), reassembles fragments,
// decodes each NAL unit with the embedded H.264 decoder and outputs finished pictures to the
// owning receiver as video frames with a per-layer description (KemSvcDecoderLayerInfo).
// Destruction waits until no queued packet or decode job is left.
//
// Lock: one recursive decoder lock guards everything below the plug-in base; the receiving
// thread takes it only to count a job (and the plug-in to update its packet tracker). Every
// worker job holds it from start to end, except around the decode of one NAL unit, and the
// packet handler runs inside it. Times come from the decoder's clock (the monotonic clock
// unless a test sets another). Logs to "KemH264SvcDecoderPlugIn".
#pragma once

#include <cstdint>

#include "Client/KemDecoderPlugIn.h"
#include "H264/decoder/KemH264Decoder.h"
#include "MediaDescription/KemMedia.h"
#include "MediaDescription/KemMediaSource.h"
#include "Os/KemClock.h"
#include "Os/KemDataBuffer.h"
#include "Os/KemMutex.h"
#include "Os/KemSemaphore.h"
#include "Os/KemThreadPool.h"
#include "RateShaper/KemClockRateTracker.h"
#include "Video/KemVideoFrame.h"
#include "Rtp/KemMediaPayload.h"
#include "Rtp/KemRtpHeader.h"

#define KEM_SVC_DECODER_CACHE_SIZE 1024u
// A timestamp this far (60 s at 90 kHz) from the latest one is a restart of the stream.
#define KEM_SVC_DECODER_HUGE_TIMESTAMP_JUMP 5400000
#define KEM_SVC_DECODER_TL0_LAYERS 128
// How long a TL0 picture waits for the repair of the one before it (a NACK's round trip with
// room to spare) before the decoder gives that one up and asks for an intra picture.
#define KEM_SVC_DECODER_TL0_REPAIR_WAIT (250 * KEM_TIME_NS_PER_MS)
// The same wait when no retransmission was asked for in that time: nothing can repair the
// picture, only a packet reordered on the way can still complete it.
#define KEM_SVC_DECODER_TL0_REORDER_WAIT (60 * KEM_TIME_NS_PER_MS)
// tLayerNeeded: only intra packets, or any packet; 0 to 7 bound the temporal identifier.
#define KEM_SVC_DECODER_NEED_INTRA 8
#define KEM_SVC_DECODER_NEED_ANY 9

// Layers a delivered frame describes, and (dependency, quality) pairs kept per temporal level.
#define KEM_SVC_DECODER_FRAME_LAYERS 8
#define KEM_SVC_DECODER_TEMPORAL_LEVELS 8

int KemH264SvcDecoderPlugInGetLogCategory();

// The per-layer description of a delivered frame, attached as the frame's info for the
// duration of the delivery (the receiver copies what it keeps).
struct KemSvcDecoderLayerInfo
{
    KemAllocator* allocator;
    int32_t activeLayers;
    int32_t frameTId;
    uint8_t concealed;
    int32_t tl0SLayerCount;
    int32_t width[KEM_SVC_DECODER_FRAME_LAYERS];
    int32_t height[KEM_SVC_DECODER_FRAME_LAYERS];
    uint8_t sizeFromDecoder[KEM_SVC_DECODER_FRAME_LAYERS]; // else from the scalability information
    int32_t frameRate[KEM_SVC_DECODER_FRAME_LAYERS];
    uint8_t missing[KEM_SVC_DECODER_FRAME_LAYERS]; // not decoded in this picture
    uint8_t qp[KEM_SVC_DECODER_FRAME_LAYERS];
};

// Input recorder: every record starts with its kind (32-bit, host order).
//  0 NAL unit decoded: length (32), the unit's bytes, DR flag, intra, dependency id, temporal
//    id (8 bits each), sequence number (16) twice, RTP timestamp (32);
//  1 picture fetched: layer index (32); 2 reset or picture discarded; 3 picture delivered;
//  4 layers to decode set: target layers (32), mode (32).
enum KemSvcDecoderRecordKind : uint32_t
{
    KemSvcDecoderRecordNalUnit = 0,
    KemSvcDecoderRecordFetch = 1,
    KemSvcDecoderRecordReset = 2,
    KemSvcDecoderRecordDeliver = 3,
    KemSvcDecoderRecordSetLayers = 4,
};

// One received RTP packet in the cache.
struct KemSvcDecoderCacheEntry
{
    KemDataBuffer payload; // one reference to the packet's storage while it has data
    KemTime receiveTime;
    uint32_t kind; // KemH264RtpPacketType: 1, 2, 24 or 28
    uint32_t timestamp;
    uint16_t seq;
    uint8_t valid;      // the slot describes packet seq
    uint8_t dispatched; // handed to a decode job and not yet marked decoded
    uint8_t intra;      // IDR slice or parameter set
    uint16_t idrPicId;  // 65535 without TL0 information
    uint8_t tl0PicIdx;  // 255 without TL0 information
    uint8_t hasTl0Info; // from a PACSI with the Y bit
    uint8_t tId, dId, qId;
    uint8_t hasLayerInfo;
    uint8_t layerStart, layerEnd; // the PACSI's S and E bits
    uint8_t fuStart, fuEnd;       // the FU-A's S and E bits
};

struct KemSvcDecoder;

// Reads the PACSI leading a STAP-A into the entry; false refuses the packet.
typedef bool (*KemSvcDecoderPacsiReader)(KemSvcDecoder* decoder, const KemDataBuffer* nal,
                                         KemSvcDecoderCacheEntry* entry);
// Called on the worker, under the decoder lock, after every received packet: entry is the
// packet just cached, or null when it was refused or ignored (the cache may still hold
// packets that can now be decoded).
typedef void (*KemSvcDecoderPacketHandler)(KemSvcDecoder* decoder, KemSvcDecoderCacheEntry* entry, void* context);
// Receives the records of the input recorder; called under the decoder lock.
typedef void (*KemSvcDecoderRecorder)(KemSvcDecoder* decoder, const uint8_t* bytes, uint32_t size);
// Sees every frame just before it goes to the receiver, and every frame not shown (frame null,
// interpolated as given); called under the decoder lock. For tests and tools.
typedef void (*KemSvcDecoderFrameObserver)(void* context, const KemVideoFrame* frame, bool interpolated);

struct KemSvcDecoder
{
    KemDecoderPlugInBase base;
    KemMutex lock;
    uint8_t isAvc;        // encoding name "H264" (any case): a plain AVC stream
    int32_t maxSLayers;   // 6, or 1 for AVC
    uint32_t mediaType;   // 0 video, 2 application share
    int32_t sourceId;
    KemThreadPool localPool;
    int32_t pendingPackets;      // queued jobs not yet finished
    int32_t pendingIntraPackets; // of those, packets with intra content
    uint8_t haveLatest;
    uint16_t latestSeq;
    uint32_t latestTimestamp;
    KemSvcDecoderCacheEntry* cache; // KEM_SVC_DECODER_CACHE_SIZE slots; slot of s is s % size
    uint8_t decodedAny;
    uint8_t resumeSeqSet;
    uint16_t resumeSeq;
    uint8_t intraStartSet;
    uint16_t intraStartSeq; // first packet of the newest intra picture
    uint16_t lastDecodedSeq;
    int32_t tLayerNeeded;
    uint8_t frameInProgress;
    int32_t activeDecodes;
    uint8_t shuttingDown;
    KemSemaphore idleSemaphore; // released by the last job when shutting down
    int32_t frameTimestamp;
    int32_t frameLayersDecoded, frameLayersCompleted;
    uint8_t frameIntra, frameTId;
    uint32_t tl0Timestamp;
    int32_t tl0LayersCompleted;
    uint16_t tl0IdrPicId[KEM_SVC_DECODER_TL0_LAYERS];
    uint8_t tl0PicIdx[KEM_SVC_DECODER_TL0_LAYERS];
    uint8_t tl0InfoValid[KEM_SVC_DECODER_TL0_LAYERS];
    int8_t activeLayers, targetLayers;
    // Layer map from the scalability information: per temporal level the DQ bytes
    // (16 * dependency + quality) of its present layers in stream order; the TL0 list with the
    // largest size and frame rate seen for each of its layers.
    uint32_t levelLayerCount[KEM_SVC_DECODER_TEMPORAL_LEVELS];
    uint8_t levelLayers[KEM_SVC_DECODER_TEMPORAL_LEVELS][KEM_SVC_DECODER_TL0_LAYERS];
    uint32_t temporalLayerCount; // 0 while no scalability information is known
    uint8_t tl0Layers[KEM_SVC_DECODER_TL0_LAYERS];
    uint32_t tl0Width[KEM_SVC_DECODER_TL0_LAYERS];
    uint32_t tl0Height[KEM_SVC_DECODER_TL0_LAYERS];
    uint32_t tl0FrameRate[KEM_SVC_DECODER_TL0_LAYERS];
    uint32_t tl0SLayerCount;
    // Per TL0 layer the last size mismatch reported (decoder's coded width and height, the map's
    // width and height); zero while the sizes agree, so each mismatch is logged once.
    int32_t tl0ReportedMismatch[KEM_SVC_DECODER_TL0_LAYERS][4];
    // The decoding NAL unit's identity while decode jobs run (shared pool only).
    uint32_t decodingTimestamp;
    uint8_t decodingDId, decodingQId;
    uint8_t idrStartDecoding;
    KemSvcDecoderPacsiReader pacsiReader;
    KemH264Decoder h264;
    KemClockRateTracker clockRateTracker;
    uint32_t clockRateOverCount;
    uint32_t intraRequestsSent; // requests that went to the receiver
    uint8_t recoveryRequested;  // an intra picture asked for a TL0 picture that cannot complete
    KemTime retransmissionAskedAt; // when a packet was last asked for again (atomic; 0 never)
    uint32_t mediaClockRate;
    KemSvcDecoderRecorder recorder; // under the base lock; none in this system
    void* userValue;
    const KemClock* clock;
    KemSvcDecoderFrameObserver frameObserver;
    void* frameObserverContext;
    KemSvcDecoderPacketHandler packetHandler;
    void* packetHandlerContext;
    KemAllocator* allocator;
    uint8_t built; // construction steps done, for the unwinding of a failed construction
};

// Builds the decoder for source (its id and media type) and codec (clock rate must be 90000;
// "H264" means plain AVC). Null, everything released, on failure.
KemSvcDecoder* KemSvcDecoderConstruct(KemSvcDecoder* decoder, const KemMediaSource* source, const KemMedia* codec,
                                      KemClientReceiver* owner, const KemDecoderPlugIn* operations, void* userValue,
                                      KemAllocator* allocator);
// Waits for queued packets and decode jobs, then releases everything. Not from a worker job.
void KemSvcDecoderDestruct(KemSvcDecoder* decoder);
// Set before packets flow (not locked).
void KemSvcDecoderSetClock(KemSvcDecoder* decoder, const KemClock* clock);
// Replaces the decode scheduling that runs after every received packet (null restores it).
void KemSvcDecoderSetPacketHandler(KemSvcDecoder* decoder, KemSvcDecoderPacketHandler handler, void* context);
void KemSvcDecoderSetFrameObserver(KemSvcDecoder* decoder, KemSvcDecoderFrameObserver observer, void* context);
// Installs (or, with null, removes) the input recorder, under the base lock.
void KemSvcDecoderSetRecorder(KemSvcDecoder* decoder, KemSvcDecoderRecorder recorder);

// Interpolation type of the embedded H.264 decoder, under that decoder's lock (the setter
// always succeeds).
uint32_t KemSvcDecoderGetInterpolationType(KemSvcDecoder* decoder);
void KemSvcDecoderSetInterpolationType(KemSvcDecoder* decoder, uint32_t type);

// Receiving thread: copies header and payload map and queues them to the worker. False, with
// an ERROR, when the payload has no "#PKT" item, a copy fails or nothing takes the job.
bool KemSvcDecoderProcessPacket(KemSvcDecoder* decoder, const KemRtpHeader* header, const KemMediaPayload* payload);

// Called under the decoder lock (by the worker's jobs):
// The decode scheduling, the default packet handler: scans the cache from the packet just
// cached (or, without one, from the last decoded packet) and decodes what can be decoded.
void KemSvcDecoderSchedulePackets(KemSvcDecoder* decoder, KemSvcDecoderCacheEntry* entry, void* context);
// Queues a scan of the cache on the worker (after a picture was output).
void KemSvcDecoderWakeupDispatcher(KemSvcDecoder* decoder);
// Hands a record of kind with its fields to the recorder, when one is installed.
void KemSvcDecoderRecord(KemSvcDecoder* decoder, uint32_t kind, const uint8_t* fields, uint32_t size);
// Scans the cache from start (when given; else from the packet after the last decoded one) to
// the newest packet, decoding what may be decoded; entry is the packet just cached or null.
void KemSvcDecoderProcessCachedPackets(KemSvcDecoder* decoder, uint16_t start, bool given,
                                       const KemSvcDecoderCacheEntry* entry);
// The first fragment of an FU-A entry's NAL unit; false with *error when a packet in between
// does not match or the search ran out of the cache, without it when one is still missing.
bool KemSvcDecoderFindFirstFragment(KemSvcDecoder* decoder, const KemSvcDecoderCacheEntry* entry, uint16_t* first,
                                    bool* error);
// Position of the (dId, qId) layer among the layers of temporal level tId, -1 when it is not
// listed or no scalability information is known.
int32_t KemSvcDecoderLayerIndex(const KemSvcDecoder* decoder, uint8_t tId, uint8_t dId, uint8_t qId);
// Layers a picture of level tId is expected to have (at most maxSLayers), -1 when unknown.
int32_t KemSvcDecoderExpectedLayers(const KemSvcDecoder* decoder, uint8_t tId);
// Rebuilds the layer map from the scalability information the H.264 decoder last read.
void KemSvcDecoderUpdateLayerInfo(KemSvcDecoder* decoder);
// Compares layer's coded size as the decoder reports it (whole macroblocks, before cropping)
// with the layer map's, which the scalability information gives in macroblocks. A mismatch is
// logged once until either size changes. True when they agree (or one is unknown).
bool KemSvcDecoderCheckLayerSize(KemSvcDecoder* decoder, uint32_t layer, int32_t codedWidth, int32_t codedHeight);
// Outcome of one decoded NAL unit of entry's packet; completedLayers as the H.264 decoder gave
// it. Both return true.
bool KemSvcDecoderHandleDecodeFailure(KemSvcDecoder* decoder, const KemDataBuffer* nal,
                                      const KemSvcDecoderCacheEntry* entry, uint32_t status);
bool KemSvcDecoderHandleDecodeSuccess(KemSvcDecoder* decoder, const KemSvcDecoderCacheEntry* entry,
                                      const KemDataBuffer* nal, bool vcl, bool late, int32_t completedLayers);
// Outputs the current picture (or discards it when no layer decoded).
void KemSvcDecoderDisplayOrResetCurrentFrame(KemSvcDecoder* decoder);
// Whether the picture of info may be shown at now (display flag, share concealment, age, clock
// rate); *clockRate gets the measured rate (all bits for an interpolated picture).
bool KemSvcDecoderDisplayCurrentFrame(KemSvcDecoder* decoder, const KemH264DecodedImageInfo* info, KemTime now,
                                      uint32_t* clockRate);
// Back to the starting state after a restart of the stream; jobs in flight stay counted.
void KemSvcDecoderReset(KemSvcDecoder* decoder);
// Releases the data of cached packets from the oldest the cache can hold up to seq (excluded);
// their slots stay valid.
void KemSvcDecoderClearCacheBefore(KemSvcDecoder* decoder, uint16_t seq);
// A packet (or each of first..last) was decoded: its data is released, and the first
// base-layer packet of an intra picture releases everything before it.
void KemSvcDecoderMarkPacketDecoded(KemSvcDecoder* decoder, uint16_t seq);
void KemSvcDecoderMarkPacketsDecoded(KemSvcDecoder* decoder, uint16_t first, uint16_t last);
// An intra request through the receiver unless an intra packet is already queued.
void KemSvcDecoderRequestIntraUnlessPending(KemSvcDecoder* decoder);
// A TL0 picture waits for one the stream cannot finish (layers or a whole TL0 picture missing):
// once entry has waited KEM_SVC_DECODER_TL0_REPAIR_WAIT for a repair, one intra request, not
// repeated until an intra packet arrives (the receiver keeps that request going until then).
void KemSvcDecoderRequestIntraForStuckTl0(KemSvcDecoder* decoder, const KemSvcDecoderCacheEntry* entry);
// A retransmission of a packet of this source was asked for now: a waiting TL0 picture gives
// it KEM_SVC_DECODER_TL0_REPAIR_WAIT; without one it waits KEM_SVC_DECODER_TL0_REORDER_WAIT.
// Any thread.
void KemSvcDecoderNoteRetransmissionAsked(KemSvcDecoder* decoder);
// The slot of seq when it is valid and holds seq, else null.
KemSvcDecoderCacheEntry* KemSvcDecoderFindEntry(KemSvcDecoder* decoder, uint16_t seq);
// Layer label of a packet: dependency letter ("L", "S", "T", "*" for 255, else 'R' + id), then
// 'I' for intra or the temporal identifier's digit.
void KemSvcDecoderLayerLabel(uint8_t dId, uint8_t tId, bool intra, char label[2]);
