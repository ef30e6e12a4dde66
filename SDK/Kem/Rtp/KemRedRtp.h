// The RTP payload for redundant data (RED, RFC 2198): one payload carrying the current
// (primary) block of encoded media with copies of earlier blocks, each with its own payload
// type and timestamp offset, so that a receiver can fill a lost packet from a later one.
//
// Wire form: one 4-byte header per redundant block (F = 1, payload type (7), timestamp
// offset (14), block length (10)), then the 1-byte final header (F = 0, payload type), then
// the blocks' bytes in header order; the primary block takes all remaining bytes. A block
// holds at most 1024 bytes, a redundant one at most 1023 (its 10-bit length), and a
// redundant block's timestamp offset must fit 14 bits.
//
// A packet is used by one codec plug-in at a time; block data are shared read-only buffers.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemDataBuffer.h"
#include "Os/KemVector.h"

#define KEM_RED_MAX_BLOCK_SIZE 1024u
#define KEM_RED_MAX_REDUNDANT_BLOCK_SIZE 1023u
#define KEM_RED_MAX_TIMESTAMP_OFFSET 16383u

struct KemRedRtpBlock
{
    uint8_t payloadType;      // 7 bits used
    uint16_t timestampOffset; // how much earlier than the packet's timestamp; 14 bits on the wire
    KemDataBuffer data;       // at most 1024 bytes
    KemAllocator* allocator;
};

// Shares the data's storage. Null, with "RED Data size %u exceeds maximum 1024 bytes"
// (WARNING), for data longer than 1024 bytes.
KemRedRtpBlock* KemRedRtpBlockConstruct(KemRedRtpBlock* block, uint8_t payloadType, uint16_t timestampOffset,
                                        const KemDataBuffer* data, KemAllocator* allocator);
// Zero fields, no data.
KemRedRtpBlock* KemRedRtpBlockConstructEmpty(KemRedRtpBlock* block, KemAllocator* allocator);
// Copy and assign share the data's storage; they cannot fail.
KemRedRtpBlock* KemRedRtpBlockConstructCopy(KemRedRtpBlock* block, const KemRedRtpBlock* other);
KemRedRtpBlock* KemRedRtpBlockAssign(KemRedRtpBlock* block, const KemRedRtpBlock* other);
void KemRedRtpBlockDestruct(KemRedRtpBlock* block);
// Same payload type, timestamp offset and data bytes.
bool KemRedRtpBlockEqual(const KemRedRtpBlock* a, const KemRedRtpBlock* b);

typedef KemElementOps<KemRedRtpBlock, &KemRedRtpBlockConstructCopy, &KemRedRtpBlockDestruct, &KemRedRtpBlockAssign,
                      &KemRedRtpBlockEqual, nullptr>
    KemRedRtpBlockOps;
KEM_VECTOR_DECLARE(KemRedRtpBlock, KemRedRtpBlock, KemRedRtpBlockOps);

struct KemRedRtpPacket
{
    KemAllocator* allocator;
    KemVector_KemRedRtpBlock blocks; // oldest first, primary last
    KemDataBuffer output;            // the payload last written
};

KemRedRtpPacket* KemRedRtpPacketConstruct(KemRedRtpPacket* packet, KemAllocator* allocator);
void KemRedRtpPacketDestruct(KemRedRtpPacket* packet);
// Copy the allocator and the blocks (data shared); the output is not copied. Null / false
// when memory runs out.
KemRedRtpPacket* KemRedRtpPacketConstructCopy(KemRedRtpPacket* packet, const KemRedRtpPacket* other);
bool KemRedRtpPacketAssign(KemRedRtpPacket* packet, const KemRedRtpPacket* other);

// Appends a block (data shared). False for data over 1024 bytes or when memory runs out.
bool KemRedRtpPacketAddBlock(KemRedRtpPacket* packet, uint8_t payloadType, uint16_t timestampOffset,
                             const KemDataBuffer* data);
void KemRedRtpPacketClearBlocks(KemRedRtpPacket* packet);

// Writes the newest n blocks (all when there are fewer; the last is the primary) into the
// packet's output and returns it. The output gets new storage when its own is too small or
// still shared with an earlier payload (which stays as it was). Null (WARNING) when there is
// no block, a block exceeds its size limit or a redundant block's timestamp offset does not
// fit 14 bits; null when memory runs out.
KemDataBuffer* KemRedRtpEncodeToBuf(KemRedRtpPacket* packet, uint32_t n);
// Reads a RED payload and appends its blocks (data copied) to the packet. False for a
// payload shorter than 2 bytes, a redundant header without its 4 bytes, a block longer than
// what follows, a redundant header without room for the final header and its data, or when
// memory runs out; the packet then holds the blocks it had before. Never reads past the
// payload.
bool KemRedRtpDecodeFromBuf(KemRedRtpPacket* packet, const KemDataBuffer* payload);

// The "KemRedRtp" log category.
int KemRedRtpLogCategory();
