#include "Rtp/KemMediaPayload.h"

#include <cstring>

KemKeyedDataBuffer* KemKeyedDataBufferConstruct(KemKeyedDataBuffer* item, uint32_t code, uint32_t n,
                                                KemAllocator* allocator)
{
    item->code = code;
    if (!KemDataBufferConstruct(&item->data, n, allocator))
        return nullptr;
    item->data.length = n;
    return item;
}

KemKeyedDataBuffer* KemKeyedDataBufferConstructChars(KemKeyedDataBuffer* item, char c0, char c1, char c2, char c3,
                                                     uint32_t n, KemAllocator* allocator)
{
    return KemKeyedDataBufferConstruct(item, KemFourCharCode(c0, c1, c2, c3), n, allocator);
}

KemKeyedDataBuffer* KemKeyedDataBufferConstructBytes(KemKeyedDataBuffer* item, uint32_t code, const void* bytes,
                                                     uint32_t n, KemAllocator* allocator)
{
    if (!KemKeyedDataBufferConstruct(item, code, n, allocator))
        return nullptr;
    if (n)
        memcpy(item->data.data, bytes, n);
    return item;
}

KemKeyedDataBuffer* KemKeyedDataBufferConstructShared(KemKeyedDataBuffer* item, uint32_t code,
                                                      const KemDataBuffer* buffer)
{
    item->code = code;
    KemDataBufferConstructCopy(&item->data, buffer);
    return item;
}

KemKeyedDataBuffer* KemKeyedDataBufferConstructCopy(KemKeyedDataBuffer* item, const KemKeyedDataBuffer* other)
{
    return KemKeyedDataBufferConstructShared(item, other->code, &other->data);
}

KemKeyedDataBuffer* KemKeyedDataBufferAssign(KemKeyedDataBuffer* item, const KemKeyedDataBuffer* other)
{
    item->code = other->code;
    KemDataBufferAssign(&item->data, &other->data);
    return item;
}

void KemKeyedDataBufferDestruct(KemKeyedDataBuffer* item) { KemDataBufferDestruct(&item->data); }

uint32_t KemMediaPayloadHashCode(const KemUint* code)
{
    const uint32_t c = *code;
    return (c & 0xFF) + 2 * ((c >> 8) & 0xFF) + 3 * ((c >> 16) & 0xFF) + 4 * (c >> 24);
}

KemMediaPayload* KemMediaPayloadConstruct(KemMediaPayload* map, KemAllocator* allocator)
{
    return KemUnordered_KemUint__KemKeyedDataBufferConstruct(map, &KemMediaPayloadHashCode, 2, allocator, allocator);
}

KemMediaPayload* KemMediaPayloadConstructCopy(KemMediaPayload* map, const KemMediaPayload* other)
{
    return KemUnordered_KemUint__KemKeyedDataBufferConstructCopy(map, other);
}

bool KemMediaPayloadAssign(KemMediaPayload* map, const KemMediaPayload* other)
{
    return KemUnordered_KemUint__KemKeyedDataBufferAssign(map, other);
}

void KemMediaPayloadDestruct(KemMediaPayload* map) { KemUnordered_KemUint__KemKeyedDataBufferDestruct(map); }

KemKeyedDataBuffer* KemMediaPayloadFind(const KemMediaPayload* map, uint32_t code)
{
    KemUint key = code;
    auto* node = KemUnordered_KemUint__KemKeyedDataBufferFind(map, &key);
    if (node == KemUnordered_KemUint__KemKeyedDataBufferEnd(map))
        return nullptr;
    return &node->value.second;
}

bool KemMediaPayloadInsert(KemMediaPayload* map, const KemKeyedDataBuffer* item)
{
    KemUint key = item->code;
    bool inserted = false;
    KemUnordered_KemUint__KemKeyedDataBufferInsert(map, &key, item, &inserted);
    return inserted;
}

bool KemMediaPayloadErase(KemMediaPayload* map, uint32_t code)
{
    KemUint key = code;
    return KemUnordered_KemUint__KemKeyedDataBufferEraseKey(map, &key) > 0;
}

void KemMediaPayloadClear(KemMediaPayload* map) { KemUnordered_KemUint__KemKeyedDataBufferClear(map); }
