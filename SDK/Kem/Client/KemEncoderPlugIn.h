// KemEncoderPlugIn: the base every encoder plug-in shares. A codec offers one operations table
// of 26 slots (KemEncoderPlugIn) and registers it with the client media session under its
// encoding name; a sender constructs one encoder object per local source through slot 0. Every
// encoder object starts with a KemEncoderPlugInBase, which holds the codec description, the
// reference count and the owning sender, and through which the encoder hands its packets back
// (KemEncoderPlugInSendEncodedFrame) on its own encoding threads.
#pragma once

#include <cstdint>

#include "MediaDescription/KemMedia.h"
#include "MediaDescription/KemMediaSource.h"
#include "Os/KemAllocator.h"
#include "Os/KemDataBuffer.h"
#include "Os/KemMutex.h"
#include "Os/KemOsTypes.h"
#include "Video/KemMediaFormat.h"

struct KemClientSender;
struct KemEncoderPlugIn;
struct KemEncoderPlugInBase;
struct KemMediaFrame;
struct KemRtcpReportBlock;

// What an encoder tells the sender about each packet it hands over.
struct KemClientSenderFrameInfo
{
    uint32_t timestampIncrement; // added to the stream's RTP timestamp before this packet
    uint8_t marker;              // RTP marker bit
    uint8_t fecProtect;          // 1: protect this packet with FEC
    uint8_t fecGroupEnd;         // 1: this packet closes its FEC group
    KemTime sendTime;            // capture time handed to the session with the packet
    uint8_t cache;               // keep the payload for retransmission
    uint8_t isIntra;             // the packet belongs to an intra picture
    uint8_t intraStart;          // the packet starts an intra picture (a stream start for the cache)
    uint32_t packetClass;        // precedence class of the packet (0-3)
    uint8_t priority;            // drop category of the packet in the rate shaper
};

// ---- The 26 slots, in table order ----------------------------------------------------------

// 0: builds an encoder for source and codec, owned by owner (may be null in tests); data is the
// word registered with the table. Null on failure.
typedef KemEncoderPlugInBase* (*KemEncoderPlugInConstructFunc)(const KemMediaSource* source, const KemMedia* codec,
                                                               KemClientSender* owner, void* data,
                                                               KemAllocator* allocator);
// 1: destroys an encoder whose reference count reached 0 and frees its block.
typedef void (*KemEncoderPlugInDestructFunc)(KemEncoderPlugInBase* encoder);
// 2: takes one raw frame; true when accepted.
typedef bool (*KemEncoderPlugInProcessFrameFunc)(KemEncoderPlugInBase* encoder, const KemMediaFrame* frame);
// 3: the preferred input format (no encoder object needed).
typedef bool (*KemEncoderPlugInGetPreferredFormatFunc)(const KemEncoderPlugIn* table, KemMediaFormat* format);
// 4: every accepted input format (no encoder object needed).
typedef bool (*KemEncoderPlugInGetInputFormatsFunc)(const KemEncoderPlugIn* table, KemVector_KemMediaFormat* formats);
// 5: input width and height.
typedef void (*KemEncoderPlugInSetInputDimensionsFunc)(KemEncoderPlugInBase* encoder, const uint32_t dimensions[2]);
// 6: frames per second.
typedef void (*KemEncoderPlugInSetFrameRateFunc)(KemEncoderPlugInBase* encoder, uint32_t frameRate);
// 7: target bits per second.
typedef void (*KemEncoderPlugInSetTargetBitRateFunc)(KemEncoderPlugInBase* encoder, uint32_t bitRate);
// 8, 9, 10, 12, 19, 25: a value of the encoder (encoder value, minimum and maximum bit rate,
// packet-cache entries, constant, quality level).
typedef uint32_t (*KemEncoderPlugInGetValueFunc)(KemEncoderPlugInBase* encoder);
// 11: the bit-rate range.
typedef void (*KemEncoderPlugInGetBitRateRangeFunc)(KemEncoderPlugInBase* encoder, uint32_t* minimum,
                                                    uint32_t* maximum);
// 13: whether a NACKed packet is worth sending again.
typedef bool (*KemEncoderPlugInIsRetransmissionWantedFunc)(KemEncoderPlugInBase* encoder, uint16_t sequenceNumber);
// 14, 16, 17, 20, 21, 22: FIR, reset, stop, reserved, pause, resume.
typedef void (*KemEncoderPlugInActionFunc)(KemEncoderPlugInBase* encoder);
// 15: one receiver-report block about the encoder's stream (index within its report).
typedef void (*KemEncoderPlugInReceiverReportFunc)(KemEncoderPlugInBase* encoder, uint32_t index,
                                                   const KemRtcpReportBlock* block);
// 18: whether the data shaper's queue crossed its watched threshold.
typedef void (*KemEncoderPlugInCongestionFunc)(KemEncoderPlugInBase* encoder, bool crossed);
// 23: whether an "rtx" payload should be offered for codec (no encoder object).
typedef bool (*KemEncoderPlugInWantsRtxFunc)(const KemMedia* codec);
// 24: the eight pacing parameters of a video sender.
typedef void (*KemEncoderPlugInSetPaceParametersFunc)(KemEncoderPlugInBase* encoder, const uint32_t parameters[8]);

// The operations table; filled by KemEncoderPlugInConstruct and living as long as the program.
struct KemEncoderPlugIn
{
    KemEncoderPlugInConstructFunc construct;                       // 0
    KemEncoderPlugInDestructFunc destruct;                         // 1
    KemEncoderPlugInProcessFrameFunc processFrame;                 // 2
    KemEncoderPlugInGetPreferredFormatFunc getPreferredFormat;     // 3
    KemEncoderPlugInGetInputFormatsFunc getInputFormats;           // 4
    KemEncoderPlugInSetInputDimensionsFunc setInputDimensions;     // 5
    KemEncoderPlugInSetFrameRateFunc setFrameRate;                 // 6
    KemEncoderPlugInSetTargetBitRateFunc setTargetBitRate;         // 7
    KemEncoderPlugInGetValueFunc getEncoderValue;                  // 8
    KemEncoderPlugInGetValueFunc getMinimumBitRate;                // 9
    KemEncoderPlugInGetValueFunc getMaximumBitRate;                // 10
    KemEncoderPlugInGetBitRateRangeFunc getBitRateRange;           // 11
    KemEncoderPlugInGetValueFunc getPacketCacheSize;               // 12
    KemEncoderPlugInIsRetransmissionWantedFunc isRetransmissionWanted; // 13
    KemEncoderPlugInActionFunc processFir;                         // 14
    KemEncoderPlugInReceiverReportFunc processReceiverReport;      // 15
    KemEncoderPlugInActionFunc reset;                              // 16
    KemEncoderPlugInActionFunc stop;                               // 17 (may be null)
    KemEncoderPlugInCongestionFunc congestion;                     // 18
    KemEncoderPlugInGetValueFunc getConstant;                      // 19
    KemEncoderPlugInActionFunc reserved20;                         // 20
    KemEncoderPlugInActionFunc pause;                              // 21
    KemEncoderPlugInActionFunc resume;                             // 22
    KemEncoderPlugInWantsRtxFunc wantsRtx;                         // 23
    KemEncoderPlugInSetPaceParametersFunc setPaceParameters;       // 24
    KemEncoderPlugInGetValueFunc getQualityLevel;                  // 25
};

// Replaces the owning sender for the packets of one encoder (tests, relays).
typedef uint32_t (*KemEncoderPlugInSendOverride)(KemEncoderPlugInBase* encoder, const KemDataBuffer* payload,
                                                 const KemClientSenderFrameInfo* info, uint32_t value);
// Replaces the owning sender's sent-rate figure for one encoder.
typedef uint32_t (*KemEncoderPlugInBitRateOverride)(KemEncoderPlugInBase* encoder, uint32_t value);

// The common head of every encoder object; the plug-in's own state follows it.
struct KemEncoderPlugInBase
{
    KemMedia codec;                  // the codec the object was built for
    KemMutex lock;                   // guards referenceCount
    int32_t referenceCount;          // 1 after construction (the owner's)
    const KemEncoderPlugIn* operations;
    KemClientSender* owner;          // set from the construct slot's owner argument
    KemEncoderPlugInSendOverride sendOverride;       // null after construction
    KemEncoderPlugInBitRateOverride bitRateOverride; // null after construction
    KemAllocator* allocator;
};

// Stores the 26 operations in slot order and returns the table.
KemEncoderPlugIn* KemEncoderPlugInConstruct(
    KemEncoderPlugIn* table, KemEncoderPlugInConstructFunc construct, KemEncoderPlugInDestructFunc destruct,
    KemEncoderPlugInProcessFrameFunc processFrame, KemEncoderPlugInGetPreferredFormatFunc getPreferredFormat,
    KemEncoderPlugInGetInputFormatsFunc getInputFormats, KemEncoderPlugInSetInputDimensionsFunc setInputDimensions,
    KemEncoderPlugInSetFrameRateFunc setFrameRate, KemEncoderPlugInSetTargetBitRateFunc setTargetBitRate,
    KemEncoderPlugInGetValueFunc getEncoderValue, KemEncoderPlugInGetValueFunc getMinimumBitRate,
    KemEncoderPlugInGetValueFunc getMaximumBitRate, KemEncoderPlugInGetBitRateRangeFunc getBitRateRange,
    KemEncoderPlugInGetValueFunc getPacketCacheSize, KemEncoderPlugInIsRetransmissionWantedFunc isRetransmissionWanted,
    KemEncoderPlugInActionFunc processFir, KemEncoderPlugInReceiverReportFunc processReceiverReport,
    KemEncoderPlugInActionFunc reset, KemEncoderPlugInActionFunc stop, KemEncoderPlugInCongestionFunc congestion,
    KemEncoderPlugInGetValueFunc getConstant, KemEncoderPlugInActionFunc reserved20, KemEncoderPlugInActionFunc pause,
    KemEncoderPlugInActionFunc resume, KemEncoderPlugInWantsRtxFunc wantsRtx,
    KemEncoderPlugInSetPaceParametersFunc setPaceParameters, KemEncoderPlugInGetValueFunc getQualityLevel);

// Fills the head of a new encoder: a copy of codec, the lock, reference count 1, the table and
// the owner; no overrides. Null, nothing kept, when the copy or the lock fails.
KemEncoderPlugInBase* KemEncoderPlugInBaseConstruct(KemEncoderPlugInBase* encoder, const KemEncoderPlugIn* operations,
                                                    const KemMedia* codec, KemClientSender* owner,
                                                    KemAllocator* allocator);
// Releases what the head holds (the plug-in's destruct slot calls it before freeing its block).
void KemEncoderPlugInBaseDestruct(KemEncoderPlugInBase* encoder);
// One more reference, under the encoder's lock.
void KemEncoderPlugInAddReference(KemEncoderPlugInBase* encoder);
// One reference less; at 0 the encoder is destroyed through slot 1. True when it was destroyed.
bool KemEncoderPlugInRelease(KemEncoderPlugInBase* encoder);

// Hands one encoded packet to the override when set, else to the owning sender
// (KemClientSenderSendEncodedFrame). Returns the bytes accepted; 0 without either.
uint32_t KemEncoderPlugInSendEncodedFrame(KemEncoderPlugInBase* encoder, const KemDataBuffer* payload,
                                          const KemClientSenderFrameInfo* info, uint32_t value, bool resetBandwidth);
// The override's figure when set, else the owning sender's sent bit rate; 0 without either.
uint32_t KemEncoderPlugInGetActualBitRate(KemEncoderPlugInBase* encoder, uint32_t value);
// Resizes the owning sender's packet cache; false without owner or when the resize fails.
bool KemEncoderPlugInSetPacketCacheSize(KemEncoderPlugInBase* encoder, uint32_t entries);
// The payload type of the encoder's codec.
uint32_t KemEncoderPlugInGetPayloadType(const KemEncoderPlugInBase* encoder);

// The "KemClientPlugIn" log category of both plug-in bases.
int KemClientPlugInLogCategory();
