#include "Rtp/KemRedRtp.h"

#include <cstring>

#include "Os/KemLog.h"

KEM_VECTOR_IMPLEMENT_IN(KemRedRtpBlock, KemRedRtpBlock, "KemRedRtp");

KEM_LOG_CATEGORY(KemRedRtpLogCategory, "KemRedRtp", "RED Rtp logging")

namespace
{

const uint32_t kRedundantHeaderSize = 4;

bool AppendEmptyBlock(KemRedRtpPacket* packet, uint8_t payloadType, uint16_t timestampOffset, uint32_t length)
{
    KemRedRtpBlock block;
    KemRedRtpBlockConstructEmpty(&block, packet->allocator);
    block.payloadType = payloadType;
    block.timestampOffset = timestampOffset;
    bool ok = KemDataBufferConstruct(&block.data, length, packet->allocator) != nullptr;
    if (ok)
    {
        block.data.length = length;
        ok = KemVector_KemRedRtpBlockPushBack(&packet->blocks, &block);
    }
    KemRedRtpBlockDestruct(&block);
    return ok;
}

} // namespace

KemRedRtpBlock* KemRedRtpBlockConstruct(KemRedRtpBlock* block, uint8_t payloadType, uint16_t timestampOffset,
                                        const KemDataBuffer* data, KemAllocator* allocator)
{
    if (data->length > KEM_RED_MAX_BLOCK_SIZE)
    {
        KEM_LOG_WARNING(KemRedRtpLogCategory(), "RED Data size %u exceeds maximum 1024 bytes", (unsigned)data->length);
        return nullptr;
    }
    block->payloadType = payloadType;
    block->timestampOffset = timestampOffset;
    KemDataBufferConstructCopy(&block->data, data);
    block->allocator = allocator;
    return block;
}

KemRedRtpBlock* KemRedRtpBlockConstructEmpty(KemRedRtpBlock* block, KemAllocator* allocator)
{
    block->payloadType = 0;
    block->timestampOffset = 0;
    KemDataBufferConstruct(&block->data, 0, allocator);
    block->allocator = allocator;
    return block;
}

KemRedRtpBlock* KemRedRtpBlockConstructCopy(KemRedRtpBlock* block, const KemRedRtpBlock* other)
{
    block->payloadType = other->payloadType;
    block->timestampOffset = other->timestampOffset;
    KemDataBufferConstructCopy(&block->data, &other->data);
    block->allocator = other->allocator;
    return block;
}

KemRedRtpBlock* KemRedRtpBlockAssign(KemRedRtpBlock* block, const KemRedRtpBlock* other)
{
    if (block == other)
        return block;
    block->payloadType = other->payloadType;
    block->timestampOffset = other->timestampOffset;
    KemDataBufferAssign(&block->data, &other->data);
    return block;
}

void KemRedRtpBlockDestruct(KemRedRtpBlock* block)
{
    KemDataBufferDestruct(&block->data);
}

bool KemRedRtpBlockEqual(const KemRedRtpBlock* a, const KemRedRtpBlock* b)
{
    return a->payloadType == b->payloadType && a->timestampOffset == b->timestampOffset &&
           KemDataBufferEqual(&a->data, &b->data);
}

KemRedRtpPacket* KemRedRtpPacketConstruct(KemRedRtpPacket* packet, KemAllocator* allocator)
{
    packet->allocator = allocator;
    KemVector_KemRedRtpBlockConstructDefault(&packet->blocks, allocator);
    KemDataBufferConstruct(&packet->output, 0, allocator);
    return packet;
}

void KemRedRtpPacketDestruct(KemRedRtpPacket* packet)
{
    KemDataBufferDestruct(&packet->output);
    KemVector_KemRedRtpBlockDestruct(&packet->blocks);
}

KemRedRtpPacket* KemRedRtpPacketConstructCopy(KemRedRtpPacket* packet, const KemRedRtpPacket* other)
{
    packet->allocator = other->allocator;
    if (!KemVector_KemRedRtpBlockConstructCopy(&packet->blocks, &other->blocks))
        return nullptr;
    KemDataBufferConstruct(&packet->output, 0, other->allocator);
    return packet;
}

bool KemRedRtpPacketAssign(KemRedRtpPacket* packet, const KemRedRtpPacket* other)
{
    if (packet == other)
        return true;
    if (!KemVector_KemRedRtpBlockAssign(&packet->blocks, &other->blocks))
        return false;
    packet->allocator = other->allocator;
    return true;
}

bool KemRedRtpPacketAddBlock(KemRedRtpPacket* packet, uint8_t payloadType, uint16_t timestampOffset,
                             const KemDataBuffer* data)
{
    KemRedRtpBlock block;
    if (!KemRedRtpBlockConstruct(&block, payloadType, timestampOffset, data, packet->allocator))
        return false;
    const bool ok = KemVector_KemRedRtpBlockPushBack(&packet->blocks, &block);
    KemRedRtpBlockDestruct(&block);
    return ok;
}

void KemRedRtpPacketClearBlocks(KemRedRtpPacket* packet)
{
    KemVector_KemRedRtpBlockClear(&packet->blocks);
}

KemDataBuffer* KemRedRtpEncodeToBuf(KemRedRtpPacket* packet, uint32_t n)
{
    const int category = KemRedRtpLogCategory();
    const uint32_t count = KemVector_KemRedRtpBlockSize(&packet->blocks);
    if (n > count)
        n = count;
    if (n == 0)
    {
        KEM_LOG_WARNING(category, "RED packet %p has no block to write", (void*)packet);
        return nullptr;
    }
    const KemRedRtpBlock* first = packet->blocks.end - n;
    const KemRedRtpBlock* primary = packet->blocks.end - 1;
    uint32_t total = 0;
    for (const KemRedRtpBlock* b = first; b != packet->blocks.end; ++b)
    {
        const uint32_t length = b->data.length;
        if (length > KEM_RED_MAX_BLOCK_SIZE)
        {
            KEM_LOG_WARNING(category, "RED Payload size %u exceeds 1024 bytes", (unsigned)length);
            return nullptr;
        }
        if (b != primary && length > KEM_RED_MAX_REDUNDANT_BLOCK_SIZE)
        {
            KEM_LOG_WARNING(category, "RED redundant block size %u exceeds its 10-bit length field", (unsigned)length);
            return nullptr;
        }
        if (b != primary && b->timestampOffset > KEM_RED_MAX_TIMESTAMP_OFFSET)
        {
            KEM_LOG_WARNING(category, "RED timestamp offset %u exceeds its 14-bit field", (unsigned)b->timestampOffset);
            return nullptr;
        }
        total += kRedundantHeaderSize + length;
    }
    total -= kRedundantHeaderSize - 1;
    // New storage also when an earlier payload still shares it: that one may be queued or
    // cached for retransmission and must not change under its holder.
    if (!KemDataBufferReserveDiscarding(&packet->output, total, packet->allocator))
        return nullptr;
    uint8_t* p = packet->output.data;
    for (const KemRedRtpBlock* b = first; b != primary; ++b)
    {
        const uint32_t length = b->data.length;
        p[0] = (uint8_t)(0x80 | (b->payloadType & 0x7F));
        p[1] = (uint8_t)(b->timestampOffset >> 6);
        p[2] = (uint8_t)((b->timestampOffset & 0x3F) << 2 | length >> 8);
        p[3] = (uint8_t)length;
        p += kRedundantHeaderSize;
    }
    *p++ = (uint8_t)(primary->payloadType & 0x7F);
    for (const KemRedRtpBlock* b = first; b != packet->blocks.end; ++b)
    {
        if (b->data.length)
            memcpy(p, b->data.data, b->data.length);
        p += b->data.length;
    }
    packet->output.length = total;
    packet->output.bitPos = 0;
    return &packet->output;
}

bool KemRedRtpDecodeFromBuf(KemRedRtpPacket* packet, const KemDataBuffer* payload)
{
    const uint32_t length = payload->length;
    const uint8_t* b = payload->data;
    if (length < 2)
        return false;
    const uint32_t firstNew = KemVector_KemRedRtpBlockSize(&packet->blocks);
    // A refused payload leaves no block of its own behind.
    auto refuse = [packet, firstNew]
    {
        KemVector_KemRedRtpBlockEraseRange(&packet->blocks, packet->blocks.begin + firstNew, packet->blocks.end);
        return false;
    };
    uint32_t pos = 0;
    uint32_t claimed = 0; // data bytes of the blocks read so far
    for (;;)
    {
        const bool follows = (b[pos] & 0x80) != 0;
        const uint8_t payloadType = b[pos] & 0x7F;
        if (!follows)
        {
            ++pos;
            // length - pos - claimed >= 1: at least 2 were left after the redundant header before.
            if (!AppendEmptyBlock(packet, payloadType, 0, length - pos - claimed))
                return refuse();
            break;
        }
        // The whole 4-byte header must lie before the data the earlier headers claimed.
        if (length - pos - claimed < kRedundantHeaderSize)
            return refuse();
        const uint16_t timestampOffset = (uint16_t)(b[pos + 1] << 6 | b[pos + 2] >> 2);
        const uint32_t blockLength = (uint32_t)(b[pos + 2] & 0x3) << 8 | b[pos + 3];
        pos += kRedundantHeaderSize;
        const uint32_t remaining = length - pos - claimed;
        if (blockLength > remaining)
        {
            KEM_LOG_WARNING(KemRedRtpLogCategory(), "RED Block payload size %u exceeds remaining packet size %u",
                            (unsigned)blockLength, (unsigned)remaining);
            return refuse();
        }
        if (!AppendEmptyBlock(packet, payloadType, timestampOffset, blockLength))
            return refuse();
        claimed += blockLength;
        if (remaining - blockLength < 2)
            return refuse();
    }
    const uint8_t* data = b + pos;
    for (KemRedRtpBlock* block = packet->blocks.begin + firstNew; block != packet->blocks.end; ++block)
    {
        if (block->data.length)
            memcpy(block->data.data, data, block->data.length);
        data += block->data.length;
    }
    return true;
}
