// KemSvcDecoder: the receive side of one remote scalable H.264 source. The receiving thread
// hands it every RTP packet (KemSvcDecoderProcessPacket), which copies the packet and queues it
// to the source's own one-thread pool "H264 Decoder (source <id>)". There the packet is
// classified, validated, its layer identity recorded and stored in a receive cache of 1024
// packets indexed by sequence number; then the packet handler (the decode scheduling) is
// called with the cached entry. Destruction waits until no queued packet or decode job is left.
//
// Lock: one recursive decoder lock guards everything below the plug-in base; the receiving
// thread takes it only to count a job. Every worker job holds it from start to end, and the
// packet handler runs inside it. Times come from the decoder's clock (the monotonic clock
// unless a test sets another). Logs to "KemH264SvcDecoderPlugIn".
#pragma once

#include <cstdint>

#include "Client/KemDecoderPlugIn.h"
#include "MediaDescription/KemMedia.h"
#include "MediaDescription/KemMediaSource.h"
#include "Os/KemClock.h"
#include "Os/KemDataBuffer.h"
#include "Os/KemMutex.h"
#include "Os/KemSemaphore.h"
#include "Os/KemThreadPool.h"
#include "RateShaper/KemClockRateTracker.h"
#include "Rtp/KemMediaPayload.h"
#include "Rtp/KemRtpHeader.h"

#define KEM_SVC_DECODER_CACHE_SIZE 1024u
// A timestamp this far (60 s at 90 kHz) from the latest one is a restart of the stream.
#define KEM_SVC_DECODER_HUGE_TIMESTAMP_JUMP 5400000
#define KEM_SVC_DECODER_TL0_LAYERS 128
// tLayerNeeded: only intra packets, or any packet; 0 to 7 bound the temporal identifier.
#define KEM_SVC_DECODER_NEED_INTRA 8
#define KEM_SVC_DECODER_NEED_ANY 9

int KemH264SvcDecoderPlugInGetLogCategory();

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
    uint32_t temporalLayerCount;
    uint32_t tl0SLayerCount;
    KemSvcDecoderPacsiReader pacsiReader;
    KemClockRateTracker clockRateTracker;
    uint32_t clockRateOverCount;
    uint32_t intraRequestsSent; // requests that went to the receiver
    uint32_t mediaClockRate;
    void* userValue;
    const KemClock* clock;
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
void KemSvcDecoderSetPacketHandler(KemSvcDecoder* decoder, KemSvcDecoderPacketHandler handler, void* context);

// Receiving thread: copies header and payload map and queues them to the worker. False, with
// an ERROR, when the payload has no "#PKT" item, a copy fails or nothing takes the job.
bool KemSvcDecoderProcessPacket(KemSvcDecoder* decoder, const KemRtpHeader* header, const KemMediaPayload* payload);

// Called under the decoder lock (by the worker's jobs):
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
// The slot of seq when it is valid and holds seq, else null.
KemSvcDecoderCacheEntry* KemSvcDecoderFindEntry(KemSvcDecoder* decoder, uint16_t seq);
// Layer label of a packet: dependency letter ("L", "S", "T", "*" for 255, else 'R' + id), then
// 'I' for intra or the temporal identifier's digit.
void KemSvcDecoderLayerLabel(uint8_t dId, uint8_t tId, bool intra, char label[2]);
