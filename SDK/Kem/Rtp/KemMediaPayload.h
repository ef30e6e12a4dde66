// KemMediaPayload: the map of one RTP packet's items, keyed by four-character codes: "#PKT"
// the payload itself, and the header-extension items "#ENG", "#SSQ" and "#TFR" (see
// KemRtpExtensionHeader.h); senders keep further codes of their own in the same map. An item
// is a KemKeyedDataBuffer, a code with a data buffer whose storage it shares, so copying a
// map or an item shares the bytes.
//
// A code is four characters in one 32-bit value, the first character in the lowest byte,
// so that the value's bytes in memory read the characters in order.
#pragma once

#include <cstdint>

#include "Os/KemDataBuffer.h"
#include "Os/KemUnordered.h"

constexpr uint32_t KemFourCharCode(char c0, char c1, char c2, char c3)
{
    return (uint32_t)(uint8_t)c0 | (uint32_t)(uint8_t)c1 << 8 | (uint32_t)(uint8_t)c2 << 16 |
           (uint32_t)(uint8_t)c3 << 24;
}

#define KEM_MEDIA_PAYLOAD_CODE_PACKET KemFourCharCode('#', 'P', 'K', 'T')
#define KEM_MEDIA_PAYLOAD_CODE_ENERGY KemFourCharCode('#', 'E', 'N', 'G')
#define KEM_MEDIA_PAYLOAD_CODE_SESSION_SEQUENCE KemFourCharCode('#', 'S', 'S', 'Q')
#define KEM_MEDIA_PAYLOAD_CODE_TFRC KemFourCharCode('#', 'T', 'F', 'R')

struct KemKeyedDataBuffer
{
    uint32_t code;
    KemDataBuffer data;
};

// New storage of n bytes (length n, contents unset); null when it cannot be allocated.
KemKeyedDataBuffer* KemKeyedDataBufferConstruct(KemKeyedDataBuffer* item, uint32_t code, uint32_t n,
                                                KemAllocator* allocator);
// The same, the code given as four characters.
KemKeyedDataBuffer* KemKeyedDataBufferConstructChars(KemKeyedDataBuffer* item, char c0, char c1, char c2, char c3,
                                                     uint32_t n, KemAllocator* allocator);
// New storage holding a copy of the n bytes; null when it cannot be allocated.
KemKeyedDataBuffer* KemKeyedDataBufferConstructBytes(KemKeyedDataBuffer* item, uint32_t code, const void* bytes,
                                                     uint32_t n, KemAllocator* allocator);
// Shares the buffer's storage. Cannot fail.
KemKeyedDataBuffer* KemKeyedDataBufferConstructShared(KemKeyedDataBuffer* item, uint32_t code,
                                                      const KemDataBuffer* buffer);
// Shares the other's storage. Cannot fail.
KemKeyedDataBuffer* KemKeyedDataBufferConstructCopy(KemKeyedDataBuffer* item, const KemKeyedDataBuffer* other);
KemKeyedDataBuffer* KemKeyedDataBufferAssign(KemKeyedDataBuffer* item, const KemKeyedDataBuffer* other);
// Drops the storage reference.
void KemKeyedDataBufferDestruct(KemKeyedDataBuffer* item);

// Hash of a code: c0 + 2 c1 + 3 c2 + 4 c3 over its bytes in memory order.
uint32_t KemMediaPayloadHashCode(const KemUint* code);

struct KemKeyedDataBufferOps
{
    static constexpr bool kPlain = false;
    static constexpr bool kHasEqual = false;
    static constexpr bool kHasLess = false;
    static bool Copy(KemKeyedDataBuffer* d, const KemKeyedDataBuffer* s)
    {
        return KemKeyedDataBufferConstructCopy(d, s) != nullptr;
    }
    static void Destroy(KemKeyedDataBuffer* e) { KemKeyedDataBufferDestruct(e); }
    static bool Assign(KemKeyedDataBuffer* d, const KemKeyedDataBuffer* s)
    {
        return KemKeyedDataBufferAssign(d, s) != nullptr;
    }
    static bool Equal(const KemKeyedDataBuffer*, const KemKeyedDataBuffer*) { return false; }
    static bool Less(const KemKeyedDataBuffer*, const KemKeyedDataBuffer*) { return false; }
};

KEM_UNORDERED_DEFINE_IN(KemUint, KemUint, KemPlainOps<KemUint>, KemKeyedDataBuffer, KemKeyedDataBuffer,
                        KemKeyedDataBufferOps, "KemMediaPayload");

// The map must not be moved while it holds items.
typedef KemUnordered_KemUint__KemKeyedDataBuffer KemMediaPayload;

// An empty map with two buckets; null when the buckets cannot be allocated.
KemMediaPayload* KemMediaPayloadConstruct(KemMediaPayload* map, KemAllocator* allocator);
// Copies of the other's items (sharing their bytes); null when memory runs out.
KemMediaPayload* KemMediaPayloadConstructCopy(KemMediaPayload* map, const KemMediaPayload* other);
// False, the map as it was, when memory runs out.
bool KemMediaPayloadAssign(KemMediaPayload* map, const KemMediaPayload* other);
void KemMediaPayloadDestruct(KemMediaPayload* map);
// The item of a code, or null.
KemKeyedDataBuffer* KemMediaPayloadFind(const KemMediaPayload* map, uint32_t code);
// Inserts a copy of the item (sharing its bytes) when its code is absent; false when the code
// is present (the item there is kept) or memory runs out.
bool KemMediaPayloadInsert(KemMediaPayload* map, const KemKeyedDataBuffer* item);
// Removes the item of a code; true when there was one.
bool KemMediaPayloadErase(KemMediaPayload* map, uint32_t code);
void KemMediaPayloadClear(KemMediaPayload* map);
