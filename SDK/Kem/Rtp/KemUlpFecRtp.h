// KemUlpFecPacket: one ULP FEC packet of RFC 5109 at protection level 0. It holds the XOR of
// a group of media packets of one stream (their P, X, CC, M, PT, timestamp and protected
// length fields, and their protected bit strings: the header bytes after the first 12, that
// is the CSRC list and header extension as on the wire, followed by the payload) and the
// mask of the sequence numbers it protects, at most 48 from SN base on. The sender adds its
// outgoing media packets and writes the FEC payload; the receiver reads a received FEC
// payload, subtracts the media packets it has and recovers the one that is missing.
//
// FEC payload (network order): byte 0 E (written 0, not checked), L (long mask), P, X, CC
// recovery; byte 1 M and PT recovery; SN base (16); TS recovery (32); length recovery (16);
// then the level-0 header: protection length (16) and the mask (16 bits, or 48 with L set),
// then the level-0 payload. Further levels are ignored on reading.
//
// Every byte-range XOR goes through KemXorKernel (installed at media start-up).
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemDataBuffer.h"
#include "Os/KemSharedPtr.h"
#include "Rtp/KemRtpHeader.h"

// The mask covers SN base .. SN base + 47: bit 47 is SN base, bit 47 - i is SN base + i.
#define KEM_ULP_FEC_MASK_BITS 48u
#define KEM_ULP_FEC_HEADER_SIZE 10u

struct KemUlpFecPacket
{
    uint16_t snBase;
    uint64_t protectionMask; // 48 bits
    uint8_t pRecovery;       // 1 bit
    uint8_t xRecovery;       // 1 bit
    uint8_t ccRecovery;      // 4 bits
    uint8_t mRecovery;       // 1 bit
    uint8_t ptRecovery;      // 7 bits
    uint32_t tsRecovery;
    uint32_t lengthRecovery; // 16 bits
    KemDataBuffer payload;   // the level-0 XOR accumulator
    KemAllocator* allocator;
};

// Everything zero, empty payload.
KemUlpFecPacket* KemUlpFecPacketConstruct(KemUlpFecPacket* packet, KemAllocator* allocator);
// Releases the payload.
void KemUlpFecPacketDestruct(KemUlpFecPacket* packet);
// Reads a received FEC payload; the level-0 payload becomes a view of the buffer's storage
// (made private before the first XOR changes it). Null for a payload of 13 bytes or less or
// shorter than its mask and protection length; nothing is kept then.
KemUlpFecPacket* KemUlpFecPacketConstructFromPayload(KemUlpFecPacket* packet, const KemDataBuffer* payload,
                                                     KemAllocator* allocator);

// Bytes of the written FEC payload: 14 + payload with a 16-bit mask, 18 + payload with L.
uint32_t KemUlpFecPacketEncodedSize(const KemUlpFecPacket* packet);
// Writes the FEC payload into output (made private with room from allocator when needed);
// its length becomes the encoded size. False for a level-0 payload above 65535 bytes or
// when memory runs out.
bool KemUlpFecPacketEncode(const KemUlpFecPacket* packet, KemDataBuffer* output, KemAllocator* allocator);

// Whether seq can join: a free bit in the mask, or a protected span that stays under 48.
bool KemUlpFecPacketCanAdd(const KemUlpFecPacket* packet, uint16_t seq);
// XORs a media packet in (sender side). False when it cannot join or memory runs out.
bool KemUlpFecPacketAddMediaPacket(KemUlpFecPacket* packet, const KemRtpHeader* header, const KemDataBuffer* payload);
// XORs a protected media packet out and clears its bit (receiver side). False when the
// packet is not protected (or memory runs out). Bytes beyond the accumulator are ignored.
bool KemUlpFecPacketSubtractMediaPacket(KemUlpFecPacket* packet, const KemRtpHeader* header,
                                        const KemDataBuffer* payload);
// Replaces the header contribution of a protected packet by that of a rewritten header of
// the same sequence number and size. False otherwise.
bool KemUlpFecPacketReplaceHeader(KemUlpFecPacket* packet, const KemRtpHeader* oldHeader,
                                  const KemRtpHeader* newHeader);
// Rebuilds the one protected packet left: header (SSRC = mediaSsrc) into a constructed
// record, payload as a view of the accumulator. False when not exactly one is left or the
// accumulator does not hold what its recovery fields claim.
bool KemUlpFecPacketRecover(KemUlpFecPacket* packet, uint32_t mediaSsrc, KemRtpHeader* header, KemDataBuffer* payload);

bool KemUlpFecPacketIsProtected(const KemUlpFecPacket* packet, uint16_t seq);
// First and last protected sequence numbers (the mask must not be empty).
uint16_t KemUlpFecPacketFirstSeq(const KemUlpFecPacket* packet);
uint16_t KemUlpFecPacketLastSeq(const KemUlpFecPacket* packet);
// Exactly one bit set.
bool KemUlpFecPacketHasOneLeft(const KemUlpFecPacket* packet);
// Bytes of a media packet's protected bit string.
uint32_t KemUlpFecProtectedLength(const KemRtpHeader* header, const KemDataBuffer* payload);

// Wraps a packet whose storage came from allocator: the last reference destructs it and
// returns the storage. False (reference empty, packet untouched) when memory runs out.
bool KemUlpFecPacketMakeShared(KemSharedPtr* reference, KemUlpFecPacket* packet, KemAllocator* allocator);

// The "KemFec" log category.
int KemFecLogCategory();
