// KemDecoderPlugIn: the base every decoder plug-in shares. A codec offers one operations table
// of 7 slots (KemDecoderPlugIn) and registers it with the client media session under its
// encoding name; a receiver constructs one decoder object per remote source through slot 0.
// Every decoder object starts with a KemDecoderPlugInBase, which holds the codec description,
// the reference count and the owning receiver; the calls below are how a decoder reaches that
// receiver (frames, intra and NACK requests, time conversion, loss counts).
#pragma once

#include <cstdint>

#include "MediaDescription/KemMedia.h"
#include "MediaDescription/KemMediaSource.h"
#include "Os/KemAllocator.h"
#include "Os/KemMutex.h"
#include "Os/KemOsTypes.h"
#include "Rtp/KemMediaPayload.h"
#include "Rtp/KemRtpHeader.h"

struct KemClientReceiver;
struct KemDecoderPlugInBase;
struct KemMediaFrame;
struct KemThreadPool;

// ---- The 7 slots, in table order -----------------------------------------------------------

// 0: builds a decoder for source and codec, owned by owner (may be null in tests); data is the
// word registered with the table. Null on failure.
typedef KemDecoderPlugInBase* (*KemDecoderPlugInConstructFunc)(const KemMediaSource* source, const KemMedia* codec,
                                                               KemClientReceiver* owner, void* data,
                                                               KemAllocator* allocator);
// 1: destroys a decoder whose reference count reached 0 and frees its block.
typedef void (*KemDecoderPlugInDestructFunc)(KemDecoderPlugInBase* decoder);
// 2: decodes one RTP packet; payload holds "#PKT" and the header-extension items.
typedef void (*KemDecoderPlugInDecodePacketFunc)(KemDecoderPlugInBase* decoder, const KemRtpHeader* header,
                                                 const KemMediaPayload* payload);
// 3: a control value; true when handled (null in every codec so far).
typedef bool (*KemDecoderPlugInControlFunc)(KemDecoderPlugInBase* decoder, uint32_t value);
// 4, 6: constant, packet window (6 may be null).
typedef uint32_t (*KemDecoderPlugInGetValueFunc)(KemDecoderPlugInBase* decoder);
// 5: reserved.
typedef void (*KemDecoderPlugInActionFunc)(KemDecoderPlugInBase* decoder);

struct KemDecoderPlugIn
{
    KemDecoderPlugInConstructFunc construct;       // 0
    KemDecoderPlugInDestructFunc destruct;         // 1
    KemDecoderPlugInDecodePacketFunc decodePacket; // 2
    KemDecoderPlugInControlFunc control;           // 3 (may be null)
    KemDecoderPlugInGetValueFunc getConstant;      // 4
    KemDecoderPlugInActionFunc reserved5;          // 5
    KemDecoderPlugInGetValueFunc getPacketWindow;  // 6 (may be null)
};

// The common head of every decoder object; the plug-in's own state follows it.
struct KemDecoderPlugInBase
{
    KemMedia codec;         // the codec the object was built for
    KemMutex lock;          // guards referenceCount
    int32_t referenceCount; // 1 after construction (the owner's)
    const KemDecoderPlugIn* operations;
    KemClientReceiver* owner;
    KemAllocator* allocator;
};

// Stores the 7 operations in slot order and returns the table.
KemDecoderPlugIn* KemDecoderPlugInConstruct(KemDecoderPlugIn* table, KemDecoderPlugInConstructFunc construct,
                                            KemDecoderPlugInDestructFunc destruct,
                                            KemDecoderPlugInDecodePacketFunc decodePacket,
                                            KemDecoderPlugInControlFunc control,
                                            KemDecoderPlugInGetValueFunc getConstant,
                                            KemDecoderPlugInActionFunc reserved5,
                                            KemDecoderPlugInGetValueFunc getPacketWindow);

// Fills the head of a new decoder: a copy of codec, the lock, reference count 1, the table and
// the owner. Null, nothing kept, when the copy or the lock fails.
KemDecoderPlugInBase* KemDecoderPlugInBaseConstruct(KemDecoderPlugInBase* decoder, const KemDecoderPlugIn* operations,
                                                    const KemMedia* codec, KemClientReceiver* owner,
                                                    KemAllocator* allocator);
// Releases what the head holds (the plug-in's destruct slot calls it before freeing its block).
void KemDecoderPlugInBaseDestruct(KemDecoderPlugInBase* decoder);
// One more reference, under the decoder's lock.
void KemDecoderPlugInAddReference(KemDecoderPlugInBase* decoder);
// One reference less; at 0 the decoder is destroyed through slot 1. True when it was destroyed.
bool KemDecoderPlugInRelease(KemDecoderPlugInBase* decoder);

// Calls a decoder makes on its owning receiver. Without an owner each does nothing and returns
// false, 0, null or (for the time conversions) INT64_MAX.
// A decoded frame for the application (KemClientReceiverProcessMedia); the frame stays the caller's.
bool KemDecoderPlugInDeliverFrame(KemDecoderPlugInBase* decoder, const KemMediaFrame* frame);
// A frame was decoded (KemClientReceiverFrameDecoded).
void KemDecoderPlugInFrameDecoded(KemDecoderPlugInBase* decoder, bool interpolated);
// Adds amount to decoder counter index (0 to 2; others ignored).
void KemDecoderPlugInAddCounter(KemDecoderPlugInBase* decoder, uint32_t index, uint32_t amount);
// The session's decoder thread pool, or null.
KemThreadPool* KemDecoderPlugInGetThreadPool(KemDecoderPlugInBase* decoder);
// Asks for an intra picture (KemClientReceiverSendFir) / withdraws the request.
void KemDecoderPlugInRequestFir(KemDecoderPlugInBase* decoder);
void KemDecoderPlugInClearFir(KemDecoderPlugInBase* decoder);
// Sends / withdraws a NACK for a sequence number; whether one is pending.
bool KemDecoderPlugInSendNack(KemDecoderPlugInBase* decoder, uint16_t sequenceNumber);
bool KemDecoderPlugInClearNack(KemDecoderPlugInBase* decoder, uint16_t sequenceNumber);
bool KemDecoderPlugInIsNackPending(KemDecoderPlugInBase* decoder, uint16_t sequenceNumber);
// The time of an RTP timestamp from the last sender report; INT64_MAX while unknown.
KemTime KemDecoderPlugInTimestampToTime(KemDecoderPlugInBase* decoder, uint32_t timestamp);
// Nanoseconds since the stream's first timestamp, at the decoder codec's clock rate.
KemTime KemDecoderPlugInGetElapsedTime(KemDecoderPlugInBase* decoder, uint32_t timestamp);
// Adds to the receiver's missingPackets / concealedPackets statistics, under its lock.
void KemDecoderPlugInAddMissingPackets(KemDecoderPlugInBase* decoder, uint32_t count);
void KemDecoderPlugInAddConcealedPackets(KemDecoderPlugInBase* decoder, uint32_t count);
