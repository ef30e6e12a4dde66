// KemH264SvcPacketizer: turns the slices that the encoder's slice threads deliver into RTP
// payloads. It hands out the slice buffers with each slice's size limit, restores picture
// order across threads (a later thread's slices wait until every earlier thread has ended its
// band), puts the NAL units that belong in front of a slice (PACSI, parameter sets, SEI, the
// base layer's prefix NAL unit), aggregates the small last slices of the threads' bands, and
// sends single NAL unit or STAP-A payloads with their send information. It never fragments:
// every slice limit leaves room for what is packed around the slice, so that every payload
// fits the maximum payload size.
//
// Locking: every entry point takes `lock`; the send hook and the other hooks are called with
// it held and must not call back into the packetiser.
#pragma once

#include <cstdint>

#include "H264/encoder/KemH264EncPicture.h"
#include "H264/rtp/KemH264Rtp.h"
#include "Os/KemAllocator.h"
#include "Os/KemDataBuffer.h"
#include "Os/KemMutex.h"

enum : uint32_t
{
    KemH264MaxPayloadSize = 1200,
    KemH264PacketizerMaxThreads = 32,
    KemH264PacketizerMaxLayers = 3,
    KemH264PacketizerMaxPps = 6,
    KemH264PrefixNalCapacity = 16,
    KemH264PacsiBytes = 8
};

// Stream kinds.
enum : uint8_t
{
    KemH264StreamSvc = 0,
    KemH264StreamAvc = 2
};

// What the sender receives with every payload (the sender's own frame record has the same
// fields in the same order).
struct KemH264PacketInfo
{
    uint32_t timestampIncrement;
    uint8_t marker;
    uint8_t fecProtect;
    uint8_t fecGroupEnd;
    int64_t sendTime; // the frame's wall-clock time, ns
    uint8_t cache;
    uint8_t isIntra;
    uint8_t intraStart;
    uint32_t packetClass; // retransmission class
    uint8_t priority;
};

// One encoder layer of the picture being coded, as the encoder sets it before the picture.
struct KemH264PacketizerLayer
{
    uint8_t temporalId;
    uint8_t dependencyId;
    uint8_t qualityId;
    uint8_t intra;
    uint8_t tl0PicIdx;
    uint16_t idrPicId;
    uint8_t qp;
    KemDataBuffer sps; // empty when the layer sends no SPS
    KemDataBuffer pps[KemH264PacketizerMaxPps];
    uint32_t numPps;
};

struct KemH264PacketizerHooks
{
    void* context;
    // Sends one payload; returns the bytes sent (0 on failure).
    uint32_t (*send)(void* context, const KemDataBuffer* payload, const KemH264PacketInfo* info,
                     uint8_t resolutionChanged);
    // Writes the base layer's prefix NAL unit of the current picture; 0 on success.
    uint32_t (*writePrefix)(void* context, KemDataBuffer* out);
    // Write the scalability information SEI and the codec-version SEI NAL units; 0 on success.
    // Null: the stream carries no such SEI.
    uint32_t (*writeScalabilitySei)(void* context, KemDataBuffer* out);
    uint32_t (*writeCodecVersionSei)(void* context, KemDataBuffer* out);
    // A payload had to be dropped: the decoder needs an intra picture to recover.
    void (*requestIntra)(void* context);
};

// A slice buffer handed to the picture driver: the driver writes into `out`, whose bytes are
// those of `data`. Its capacity is what the slice loops need for the slice limit (room to take
// back the largest macroblock), far more than the limit itself.
struct KemH264PacketizerSliceBuffer
{
    KemH264EncOutputBuffer out;
    KemDataBuffer data;
};

struct KemH264PacketizerSlot
{
    KemVector_KemH264NalUnit held; // slices of this thread waiting for an earlier thread
    uint32_t layer;
    uint8_t ended; // the last held slice ends the thread's band
};

struct KemH264SvcPacketizer
{
    KemMutex lock;
    KemAllocator* allocator;
    KemH264PacketizerHooks hooks;
    uint32_t maxPayloadSize;
    uint8_t packetizationMode; // 0 single NAL units, otherwise aggregation allowed
    uint8_t streamKind;
    uint8_t sourceType;        // 0 camera, otherwise sharing (priorities)
    uint8_t fecEligible[KemH264PacketizerMaxLayers];
    uint8_t unordered[KemH264PacketizerMaxLayers];
    uint8_t tailAggregation;
    uint8_t codecVersionSei;
    uint8_t seiSent;
    // Per picture.
    uint32_t numLayers;
    uint32_t numThreads;
    int64_t wallClock;
    KemH264PacketizerLayer layers[KemH264PacketizerMaxLayers];
    uint8_t layerSent[KemH264PacketizerMaxLayers];
    uint32_t endOfBand[KemH264PacketizerMaxLayers];
    uint8_t lastTl0Qp[KemH264PacketizerMaxLayers];
    KemVector_KemH264NalUnit pending;
    uint32_t pendingBytes;
    KemH264PacketizerSlot slots[KemH264PacketizerMaxThreads];
    uint32_t activeThread;
    uint8_t sliceKind; // 3 intra, 1 temporal id 0, 0 other
    KemDataBuffer scalabilitySei;
    KemDataBuffer codecVersionSeiBuffer;
    uint64_t bytesEncoded;
    uint64_t bytesSent;
    uint32_t pendingTimestampIncrement;
    uint8_t resolutionChanged;
    uint32_t droppedPayloads;
};

// SVC with aggregation, FEC on layer 0, unordered delivery above it, tail aggregation and the
// codec-version SEI on. Null on failure.
KemH264SvcPacketizer* KemH264SvcPacketizerConstruct(KemH264SvcPacketizer* p, const KemH264PacketizerHooks* hooks,
                                                    KemAllocator* allocator);
void KemH264SvcPacketizerDestruct(KemH264SvcPacketizer* p);

// Starts a picture of numLayers encoder layers coded by numThreads slice threads: the layers'
// identifiers and parameter sets are copied (sharing their storage), the per-picture flags,
// counters and SEI buffers cleared. Slices still held from a picture that did not end cleanly
// are dropped with an intra request. False for bad counts.
bool KemH264SvcPacketizerBeginPicture(KemH264SvcPacketizer* p, const KemH264PacketizerLayer* layers,
                                      uint32_t numLayers, uint32_t numThreads, int64_t wallClock);
// Ends a picture: anything still held or pending (a band that never ended, after an encoder
// error) is dropped with an intra request, so that nothing stale reaches the next picture.
void KemH264SvcPacketizerEndPicture(KemH264SvcPacketizer* p);

// The bytes the first payload of an intra access unit carries in front of its slice besides the
// PACSI and prefix: parameter sets and SEI with their STAP-A size fields. 0 in mode 0.
uint32_t KemH264SvcPacketizerIntraExtraOverhead(KemH264SvcPacketizer* p);
// The largest slice that still fits one payload with everything packed around it.
uint32_t KemH264SvcPacketizerSliceLimit(KemH264SvcPacketizer* p, uint32_t thread, uint32_t layer);

// The picture driver's callbacks (context: the packetiser). The buffer's thread and endOfBand
// fields, set by the driver, tell where the slice belongs.
KemH264EncOutputBuffer* KemH264SvcPacketizerGetBuffer(void* context, uint32_t layer, uint32_t thread);
void KemH264SvcPacketizerDeliverBuffer(void* context, KemH264EncOutputBuffer* buffer, uint32_t layer);

// One slice of a thread: delivered now when its turn has come, else held until every earlier
// thread has ended its band. endOfBand as the driver sets it in its buffers (KemH264EndOfBand,
// KemH264EndOfLayer). Shares the slice's storage.
void KemH264SvcPacketizerProcessEncodedSlice(KemH264SvcPacketizer* p, uint32_t thread, uint32_t layer,
                                             uint8_t endOfBand, const KemDataBuffer* slice);

// (bytes sent − bytes encoded) × 8 since the last call; both counters restart.
uint32_t KemH264SvcPacketizerTakeOverheadBits(KemH264SvcPacketizer* p);

// The send information of a payload from its layer, temporal id and flags.
void KemH264SvcPacketizerFillInfo(const KemH264SvcPacketizer* p, uint32_t layer, uint32_t temporalId,
                                  bool marker, bool intra, bool intraStart, bool layerComplete,
                                  KemH264PacketInfo* info);

// True when name is "H264" in any case (media subtype names are case-insensitive).
bool KemH264IsAvcEncodingName(const char* name);
