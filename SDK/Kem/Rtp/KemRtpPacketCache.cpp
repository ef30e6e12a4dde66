/*
 * Keeps sent packets in a ring and finds them again by sequence number. An add picks the slot by
 * modulo, moves the window forward when the number is the newest, then overwrites the slot; a
 * lookup accepts a slot only when the number is in the window and the stored header carries
 * exactly that number. Slots therefore need no clearing when the window moves past them. Resizing
 * fills a second ring through the same lookup and swaps it in.
 */
#include "Rtp/KemRtpPacketCache.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Os/KemLog.h"
#include "Os/KemTime.h"

KEM_VECTOR_IMPLEMENT_IN(KemRtpPacketCacheEntry, KemRtpPacketCacheEntry, "KemRtpPacketCache");

KEM_LOG_CATEGORY(KemPacketCacheLogCategory, "KemPacketCache", "Packet caching and tracking")

namespace
{

const KemTime kUnknownTime = INT64_MAX;

// a is before b in 16-bit serial order.
inline bool SeqBefore(uint16_t a, uint16_t b)
{
    // The difference wraps modulo 65536 and its sign gives the order: 65535 - 2 is read as -3, so
    // 65535 is before 2. At a distance of exactly 32768 each number counts as before the other;
    // the size limit keeps the window narrower than that.
    return (int16_t)(uint16_t)(a - b) < 0;
}

// An empty header record without a clock read: the cache never reads an empty slot's time.
void HeaderConstructEmpty(KemRtpHeader* h, KemAllocator* allocator)
{
    memset((void*)h, 0, sizeof *h);
    KemDataBufferConstruct(&h->extensionData, 0, allocator);
    h->allocator = allocator;
    h->time = kUnknownTime;
}

void MapDelete(KemMediaPayload* map, KemAllocator* allocator)
{
    if (!map)
        return;
    KemMediaPayloadDestruct(map);
    KemAllocatorDeallocate(allocator, map, sizeof *map);
}

// Empties a slot but keeps its map (cleared) for the next packet.
void EntryEmpty(KemRtpPacketCacheEntry* e)
{
    KemAllocator* a = e->header.allocator;
    KemRtpHeaderDestruct(&e->header);
    // Rebuilt at once with the same allocator, because the next add assigns into this record and
    // needs it live.
    HeaderConstructEmpty(&e->header, a);
    if (e->payload)
        KemMediaPayloadClear(e->payload);
    e->state = KemRtpPacketCacheEmpty;
    e->firstSendTime = kUnknownTime;
    e->lastRetransmissionTime = kUnknownTime;
    e->inShaperQueue = e->nackCounted = e->streamStart = false;
}

uint32_t Size(const KemRtpPacketCache* c)
{
    return KemVector_KemRtpPacketCacheEntrySize(&c->slots);
}

KemRtpPacketCacheEntry* SlotOf(KemRtpPacketCache* c, uint16_t seq)
{
    // The size must not be 0; callers test that first. Across the wrap two numbers of one window
    // can share a slot: with 100 slots, 65500 and 0 both map to slot 0. The later add wins, and
    // the stored number tells them apart.
    return c->slots.begin + seq % Size(c);
}

bool InWindow(const KemRtpPacketCache* c, uint16_t seq)
{
    return c->windowValid && !SeqBefore(c->windowEnd, seq) && !SeqBefore(seq, c->windowStart);
}

void Reset(KemRtpPacketCache* c)
{
    // Every slot is emptied, so no packet from before the reset can match a number in the new
    // window.
    for (KemRtpPacketCacheEntry* e = c->slots.begin; e != c->slots.end; ++e)
        EntryEmpty(e);
    c->windowValid = false;
}

uint32_t ClampSize(KemRtpPacketCache* c, uint32_t size)
{
    if (size <= KEM_RTP_PACKET_CACHE_MAX_SIZE)
        return size;
    KEM_LOG_WARNING(KemPacketCacheLogCategory(),
                    "Requested packet cache size %lu too big, setting to %d for packet cache %p", (unsigned long)size,
                    (int)KEM_RTP_PACKET_CACHE_MAX_SIZE, (void*)c);
    return KEM_RTP_PACKET_CACHE_MAX_SIZE;
}

} // namespace

KemRtpPacketCacheEntry* KemRtpPacketCacheEntryConstruct(KemRtpPacketCacheEntry* entry, KemAllocator* allocator)
{
    HeaderConstructEmpty(&entry->header, allocator);
    entry->payload = nullptr;
    entry->state = KemRtpPacketCacheEmpty;
    entry->firstSendTime = kUnknownTime;
    entry->lastRetransmissionTime = kUnknownTime;
    entry->inShaperQueue = entry->nackCounted = entry->streamStart = false;
    return entry;
}

KemRtpPacketCacheEntry* KemRtpPacketCacheEntryConstructCopy(KemRtpPacketCacheEntry* entry,
                                                            const KemRtpPacketCacheEntry* other)
{
    if (!KemRtpHeaderConstructCopy(&entry->header, &other->header))
        return nullptr;
    entry->payload = nullptr;
    // Only a stored payload is copied: an empty map is the same as none.
    if (other->payload && other->payload->size)
    {
        // The header copy carried this allocator over, and the entry's destructor frees the map
        // through its own header's allocator, so the map must come from it.
        KemAllocator* a = other->header.allocator;
        entry->payload = static_cast<KemMediaPayload*>(KemAllocatorAllocate(a, sizeof(KemMediaPayload)));
        if (!entry->payload || !KemMediaPayloadConstructCopy(entry->payload, other->payload))
        {
            if (entry->payload)
                KemAllocatorDeallocate(a, entry->payload, sizeof(KemMediaPayload));
            KemRtpHeaderDestruct(&entry->header);
            return nullptr;
        }
    }
    entry->state = other->state;
    entry->firstSendTime = other->firstSendTime;
    entry->lastRetransmissionTime = other->lastRetransmissionTime;
    entry->inShaperQueue = other->inShaperQueue;
    entry->nackCounted = other->nackCounted;
    entry->streamStart = other->streamStart;
    return entry;
}

void KemRtpPacketCacheEntryDestruct(KemRtpPacketCacheEntry* entry)
{
    MapDelete(entry->payload, entry->header.allocator);
    entry->payload = nullptr;
    KemRtpHeaderDestruct(&entry->header);
}

KemRtpPacketCache* KemRtpPacketCacheConstruct(KemRtpPacketCache* cache, uint32_t size, KemAllocator* allocator)
{
    size = ClampSize(cache, size);
    // The prototype the ring copies into its slots; each slot gets its allocator from the header
    // in it.
    KemRtpPacketCacheEntry empty;
    KemRtpPacketCacheEntryConstruct(&empty, allocator);
    KemRtpPacketCache* done =
        KemVector_KemRtpPacketCacheEntryConstructN(&cache->slots, size, &empty, allocator) ? cache : nullptr;
    KemRtpPacketCacheEntryDestruct(&empty);
    cache->windowStart = cache->windowEnd = 0;
    cache->windowValid = false;
    cache->allocator = allocator;
    return done;
}

void KemRtpPacketCacheDestruct(KemRtpPacketCache* cache)
{
    KemVector_KemRtpPacketCacheEntryDestruct(&cache->slots);
    cache->windowValid = false;
}

bool KemRtpPacketCacheAddEntry(KemRtpPacketCache* cache, const KemRtpHeader* header, const KemMediaPayload* payload,
                               bool hasPayload, bool streamStart)
{
    const int category = KemPacketCacheLogCategory();
    const uint16_t s = header->sequenceNumber;
    const uint32_t n = Size(cache);
    if (n == 0)
    {
        KEM_LOG_DEBUG(category, "Not adding entry, c=%p, seq=%d: cacheSize == %lu", (void*)cache, (int)s, 0ul);
        return false;
    }
    // Catches late packets only. With a window of 951 to 1050, 940 ends up here, while 1060 is new
    // and moves the window.
    if (cache->windowValid && !SeqBefore(cache->windowEnd, s) && SeqBefore(s, cache->windowStart))
    {
        if (!streamStart)
        {
            KEM_LOG_DEBUG(category, "Not adding entry, c=%p, seq=%d: not in range from seq=%d to seq=%d", (void*)cache,
                          (int)s, (int)cache->windowStart, (int)cache->windowEnd);
            return false;
        }
        KEM_LOG_DEBUG(category, "Resetting cache: start entry c=%p, seq=%d not in range from seq=%d to seq=%d",
                      (void*)cache, (int)s, (int)cache->windowStart, (int)cache->windowEnd);
        Reset(cache);
    }
    KemRtpPacketCacheEntry* e = SlotOf(cache, s);
    if (InWindow(cache, s) && e->state != KemRtpPacketCacheEmpty && e->header.sequenceNumber == s)
        KEM_LOG_DEBUG(category, "Updating repeated entry, c=%p, seq=%d", (void*)cache, (int)s);
    else
    {
        KEM_LOG_DEBUG(category, "Adding entry, c=%p, seq=%d", (void*)cache, (int)s);
        if (!cache->windowValid || SeqBefore(cache->windowEnd, s))
        {
            // With 100 slots, 1050 gives a start of 951. The start moves forward only: if a stream
            // start had set it to 1000, it stays there, so packets from before that stream remain
            // out of reach.
            const uint16_t start = (uint16_t)(s - n + 1);
            if (!cache->windowValid || SeqBefore(cache->windowStart, start))
                cache->windowStart = start;
            cache->windowEnd = s;
            cache->windowValid = true;
        }
    }
    // Cuts off the packets before a stream start, also when it arrives inside the window: their
    // slots keep their contents but fail the window test.
    if (streamStart && SeqBefore(cache->windowStart, s))
        cache->windowStart = s;
    e->streamStart = streamStart;

    // The window has already moved if this or the payload copy fails. The emptied slot then fails
    // the state test in KemRtpPacketCacheGetEntry, so the number is simply not found.
    if (!KemRtpHeaderAssign(&e->header, header))
    {
        KEM_LOG_ERROR(category, "Error adding RTP Header to cache entry, c=%p, seq=%d", (void*)cache, (int)s);
        EntryEmpty(e);
        return false;
    }
    if (hasPayload)
    {
        bool ok;
        if (e->payload)
            ok = KemMediaPayloadAssign(e->payload, payload);
        else
        {
            e->payload = static_cast<KemMediaPayload*>(KemAllocatorAllocate(cache->allocator, sizeof(KemMediaPayload)));
            ok = e->payload && KemMediaPayloadConstructCopy(e->payload, payload);
            if (!ok && e->payload)
            {
                KemAllocatorDeallocate(cache->allocator, e->payload, sizeof(KemMediaPayload));
                // EntryEmpty below clears any map it finds, and this memory is already gone.
                e->payload = nullptr;
            }
        }
        if (!ok)
        {
            KEM_LOG_ERROR(category, "Error adding entry, c=%p, seq=%d", (void*)cache, (int)s);
            EntryEmpty(e);
            return false;
        }
        e->state = KemRtpPacketCacheHeaderAndPayload;
    }
    else
    {
        if (e->payload)
            KemMediaPayloadClear(e->payload);
        e->state = KemRtpPacketCacheHeaderOnly;
    }
    e->firstSendTime = KemTimeGetCurrentMonotonicTime();
    e->lastRetransmissionTime = kUnknownTime;
    // The header assignment brought the caller's time along, so this has to come after it.
    e->header.time = kUnknownTime;
    e->inShaperQueue = e->nackCounted = false;
    return true;
}

KemRtpPacketCacheEntry* KemRtpPacketCacheGetEntry(KemRtpPacketCache* cache, uint16_t sequenceNumber)
{
    if (Size(cache) == 0 || !InWindow(cache, sequenceNumber))
        return nullptr;
    KemRtpPacketCacheEntry* e = SlotOf(cache, sequenceNumber);
    if (e->state == KemRtpPacketCacheEmpty || e->header.sequenceNumber != sequenceNumber)
        return nullptr;
    // Points into the ring: a later add to the slot overwrites the entry, and a resize replaces
    // the ring under it.
    return e;
}

uint32_t KemRtpPacketCacheGetSize(const KemRtpPacketCache* cache)
{
    return Size(cache);
}

uint16_t KemRtpPacketCacheGetStartSequence(const KemRtpPacketCache* cache)
{
    return cache->windowStart;
}

uint16_t KemRtpPacketCacheGetEndSequence(const KemRtpPacketCache* cache)
{
    return cache->windowEnd;
}

bool KemRtpPacketCacheSetSize(KemRtpPacketCache* cache, uint32_t size)
{
    const uint32_t n = Size(cache);
    if (size == n)
        return true;
    const uint32_t m = ClampSize(cache, size);
    if (m == 0)
        cache->windowValid = false;
    KemRtpPacketCacheEntry empty;
    KemRtpPacketCacheEntryConstruct(&empty, cache->allocator);
    bool ok;
    // Without a valid window there are no packets to carry over, and a plain resize is enough.
    // Size 0 goes that way too, which keeps the modulo by m below from dividing by 0.
    if (cache->windowValid)
    {
        KemVector_KemRtpPacketCacheEntry ring;
        ok = KemVector_KemRtpPacketCacheEntryConstructN(&ring, m, &empty, cache->allocator) != nullptr;
        // The loop visits keep + 1 numbers. Going from 100 to 50 slots with window end 1050 covers
        // 1000 to 1050, where the first and the last both map to slot 0 and 1050 stays.
        const uint32_t keep = std::min(n, m);
        // Ascending, so that a later packet wins a slot the two share.
        for (uint32_t i = 0; ok && i <= keep; ++i)
        {
            const uint16_t seq = (uint16_t)(cache->windowEnd - keep + i);
            const KemRtpPacketCacheEntry* found = KemRtpPacketCacheGetEntry(cache, seq);
            if (found)
                ok = KemRtpPacketCacheEntryOps::Assign(ring.begin + seq % m, found);
        }
        // Until this swap the lookups above read the old ring, and a failed copy leaves it in use.
        // The local variable then holds the ring to destroy: the old one after a swap, the partly
        // filled new one after a failure.
        if (ok)
            KemVector_KemRtpPacketCacheEntrySwap(&cache->slots, &ring);
        KemVector_KemRtpPacketCacheEntryDestruct(&ring);
    }
    else
        ok = KemVector_KemRtpPacketCacheEntryResize(&cache->slots, m, &empty);
    KemRtpPacketCacheEntryDestruct(&empty);
    return ok;
}
