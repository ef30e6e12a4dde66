// KemRtpPacketCache: the most recently sent RTP packets of one local source, kept so that
// they can be sent again when the far end asks for them with a generic NACK. A ring of slots
// indexed by sequence number modulo the ring size, with a window of sequence numbers that
// may be looked up (16-bit serial order). The client sender owns one per local source, calls
// it under its own lock (the cache has none) and keeps the retransmission bookkeeping fields
// of the entries itself, through the pointer KemRtpPacketCacheGetEntry returns.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemOsTypes.h"
#include "Os/KemVector.h"
#include "Rtp/KemMediaPayload.h"
#include "Rtp/KemRtpHeader.h"

#define KEM_RTP_PACKET_CACHE_MAX_SIZE 32767u

// Slot states.
enum
{
    KemRtpPacketCacheEmpty = 0,
    KemRtpPacketCacheHeaderOnly = 1, // tracked, but cannot be sent again
    KemRtpPacketCacheHeaderAndPayload = 2
};

struct KemRtpPacketCacheEntry
{
    uint32_t state;
    KemRtpHeader header; // the sent header; its time is INT64_MAX (unknown)
    // The sent packet's payload map (buffers shared). Held by pointer because a map must not
    // move while the ring does; null until the slot first stored a payload, an empty map
    // whenever the state is not KemRtpPacketCacheHeaderAndPayload.
    KemMediaPayload* payload;
    KemTime firstSendTime;          // monotonic time of the add
    KemTime lastRetransmissionTime; // INT64_MAX until the sender records one
    bool inShaperQueue;             // the sender's: still waiting in the rate shaper
    bool nackCounted;               // the sender's: a NACK for it was counted
    bool streamStart;               // the packet starts a new stream
};

// An empty entry (state 0, empty header, no payload, times INT64_MAX, flags false).
KemRtpPacketCacheEntry* KemRtpPacketCacheEntryConstruct(KemRtpPacketCacheEntry* entry, KemAllocator* allocator);
// Deep copy: header copied (extension shared), payload map copied (buffers shared). Null,
// nothing kept, when memory runs out.
KemRtpPacketCacheEntry* KemRtpPacketCacheEntryConstructCopy(KemRtpPacketCacheEntry* entry,
                                                            const KemRtpPacketCacheEntry* other);
void KemRtpPacketCacheEntryDestruct(KemRtpPacketCacheEntry* entry);

// Assigning copies into a temporary first, so a failed assignment leaves the entry as it was.
typedef KemElementOps<KemRtpPacketCacheEntry, &KemRtpPacketCacheEntryConstructCopy, &KemRtpPacketCacheEntryDestruct,
                      nullptr, nullptr, nullptr>
    KemRtpPacketCacheEntryOps;
KEM_VECTOR_DECLARE(KemRtpPacketCacheEntry, KemRtpPacketCacheEntry, KemRtpPacketCacheEntryOps);

struct KemRtpPacketCache
{
    KemVector_KemRtpPacketCacheEntry slots; // the ring; its size n is the cache size
    uint16_t windowStart;                   // first sequence number that may be looked up
    uint16_t windowEnd;                     // last sequence number added
    bool windowValid;                       // false until the first add after construction, reset or size 0
    KemAllocator* allocator;
};

// A cache of size slots (a size above 32767 is logged at WARNING and 32767 is used); the
// window is invalid. Null when the ring cannot be allocated.
KemRtpPacketCache* KemRtpPacketCacheConstruct(KemRtpPacketCache* cache, uint32_t size, KemAllocator* allocator);
void KemRtpPacketCacheDestruct(KemRtpPacketCache* cache);

// Stores a sent packet under its sequence number, advancing the window; the payload map is
// copied (buffers shared) when hasPayload is set. A streamStart packet before the window
// resets the cache; another packet before the window is refused. False for a refusal, a
// cache of size 0 and when memory runs out (the slot is then empty).
bool KemRtpPacketCacheAddEntry(KemRtpPacketCache* cache, const KemRtpHeader* header, const KemMediaPayload* payload,
                               bool hasPayload, bool streamStart);
// The entry of a sequence number in the window whose slot holds exactly that packet, or null.
KemRtpPacketCacheEntry* KemRtpPacketCacheGetEntry(KemRtpPacketCache* cache, uint16_t sequenceNumber);

uint32_t KemRtpPacketCacheGetSize(const KemRtpPacketCache* cache);
uint16_t KemRtpPacketCacheGetStartSequence(const KemRtpPacketCache* cache);
uint16_t KemRtpPacketCacheGetEndSequence(const KemRtpPacketCache* cache);

// Resizes the ring (above 32767: WARNING, 32767). The newest packets that fit move to their
// new slots and the window bounds are kept; size 0 invalidates the window. False when
// memory runs out; the old ring then stays.
bool KemRtpPacketCacheSetSize(KemRtpPacketCache* cache, uint32_t size);

// The "KemPacketCache" log category.
int KemPacketCacheLogCategory();
