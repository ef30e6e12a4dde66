// KemUlpFecReceiver: recovers lost media packets of one received stream from its ULP FEC
// packets. It keeps the media packets of a window of the newest N sequence numbers (slot
// i holds the numbers congruent to i modulo N) together with the FEC packets that still
// wait for a missing number there; a FEC packet that is short of exactly one protected
// packet recovers it, and a recovered packet is subtracted from the FEC packets waiting for
// it in turn, so one arrival can recover several packets in a cascade. The cascade is a work
// list, not recursion: each step fills a slot that was empty, so it ends within the window.
// Used by one owner at a time (the client receiver, under its lock); the callback runs on the
// thread that delivered the packet that made the recovery possible.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemDataBuffer.h"
#include "Os/KemSharedPtr.h"
#include "Os/KemVector.h"
#include "Rtp/KemRtpHeader.h"
#include "Rtp/KemUlpFecRtp.h"

struct KemUlpFecReceiver;

// Called for every recovered packet, before the receiver stores it; header and payload live
// for the call only.
typedef void (*KemUlpFecRecoveredFunc)(KemUlpFecReceiver* receiver, void* userData, const KemRtpHeader* header,
                                       const KemDataBuffer* payload);

// Shared references to FEC packets (KemUlpFecPacketMakeShared); equal when they share a packet.
bool KemUlpFecPacketRefCopy(KemSharedPtr* destination, const KemSharedPtr* source);
void KemUlpFecPacketRefDestruct(KemSharedPtr* reference);
bool KemUlpFecPacketRefEqual(const KemSharedPtr* a, const KemSharedPtr* b);
typedef KemElementOps<KemSharedPtr, &KemUlpFecPacketRefCopy, &KemUlpFecPacketRefDestruct, nullptr,
                      &KemUlpFecPacketRefEqual, nullptr>
    KemUlpFecPacketRefOps;
KEM_VECTOR_DECLARE(KemUlpFecPacketRef, KemSharedPtr, KemUlpFecPacketRefOps);

struct KemUlpFecReceiverSlot
{
    bool received; // header and payload hold the media packet of header's number
    KemRtpHeader header;
    KemDataBuffer payload;
    KemVector_KemUlpFecPacketRef waiting; // FEC packets still missing this slot's packet
};

KemUlpFecReceiverSlot* KemUlpFecReceiverSlotConstruct(KemUlpFecReceiverSlot* slot, KemAllocator* allocator);
KemUlpFecReceiverSlot* KemUlpFecReceiverSlotConstructCopy(KemUlpFecReceiverSlot* slot,
                                                          const KemUlpFecReceiverSlot* other);
void KemUlpFecReceiverSlotDestruct(KemUlpFecReceiverSlot* slot);
typedef KemElementOps<KemUlpFecReceiverSlot, &KemUlpFecReceiverSlotConstructCopy, &KemUlpFecReceiverSlotDestruct,
                      nullptr, nullptr, nullptr>
    KemUlpFecReceiverSlotOps;
KEM_VECTOR_DECLARE(KemUlpFecReceiverSlot, KemUlpFecReceiverSlot, KemUlpFecReceiverSlotOps);

struct KemUlpFecReceiver
{
    KemVector_KemUlpFecReceiverSlot slots; // N window slots; N = 0: no FEC
    bool sawSomething;                     // set by the first packet
    uint16_t latestSeq;                    // newest sequence number seen
    uint32_t mediaSsrc;
    KemUlpFecRecoveredFunc callback;
    void* userData;
    uint32_t recoveredCount;
    KemAllocator* allocator;
};

// A receiver with a window of windowSize packets for the stream mediaSsrc. Null when the
// window cannot be allocated.
KemUlpFecReceiver* KemUlpFecReceiverConstruct(KemUlpFecReceiver* receiver, uint32_t mediaSsrc, uint32_t windowSize,
                                              KemUlpFecRecoveredFunc callback, void* userData, KemAllocator* allocator);
void KemUlpFecReceiverDestruct(KemUlpFecReceiver* receiver);

// A media packet of the stream (payload including any padding bytes, as the sender's FEC
// covered them): stored in the window and subtracted from the FEC packets waiting for it,
// which may recover others. True also for a duplicate and without a window; false when
// memory runs out.
bool KemUlpFecReceiverMediaPacketReceived(KemUlpFecReceiver* receiver, const KemRtpHeader* header,
                                          const KemDataBuffer* payload);
// A FEC payload of the stream: recovers the one missing packet it protects, or waits for
// more media. True when it was used, waits or was ignored (too old, nothing missing); false
// without a window, for a malformed payload, one that protects nothing, and when memory runs
// out.
bool KemUlpFecReceiverFecPacketReceived(KemUlpFecReceiver* receiver, const KemDataBuffer* payload);
// Resizes the window, keeping the newest packets that fit; 0 turns FEC off. False when
// memory runs out (the old window stays).
bool KemUlpFecReceiverSetFecWindow(KemUlpFecReceiver* receiver, uint32_t windowSize);
