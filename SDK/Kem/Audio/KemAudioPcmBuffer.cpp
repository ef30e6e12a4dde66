/*
 * Keeps a PCM format and a sample count next to a view of a counted byte block, and leaves the
 * sharing itself to the KemDataBuffer functions. Construct must run first, since the other
 * functions rely on a valid view; samples then arrive through SetData, which shares an existing
 * block, or Allocate, which fills a new one. Whether there is a block is judged by the view's
 * storage pointer, not by the sample count. Writers call MakeUnique before changing samples
 * through GetSamples.
 */
#include "Audio/KemAudioPcmBuffer.h"

#include <cstring>

namespace
{
bool HasBlock(const KemAudioPcmBuffer* b)
{
    return b->samples.storage != nullptr;
}

// Leaves a constructed zero-length view behind, so a later assign or destruct still finds a valid
// one.
void DropBlock(KemAudioPcmBuffer* b)
{
    KemDataBufferDestruct(&b->samples);
    KemDataBufferConstruct(&b->samples, 0, b->allocator);
}

uint64_t BytesFor(const KemAudioPcmBuffer* b, uint32_t count)
{
    // The cast widens the product to 64 bits, so no count and bit depth can overflow it. The
    // division rounds down: 3 samples of 4 bits are 12 bits and give 1 byte.
    return (uint64_t)count * b->bitsPerSample / 8;
}
} // namespace

KemAudioPcmBuffer* KemAudioPcmBufferConstructDefault(KemAudioPcmBuffer* buffer, KemAllocator* allocator)
{
    return KemAudioPcmBufferConstruct(buffer, 0, 0, 0, allocator);
}

KemAudioPcmBuffer* KemAudioPcmBufferConstruct(KemAudioPcmBuffer* buffer, uint32_t bits, uint32_t rate,
                                              uint32_t channels, KemAllocator* allocator)
{
    if (!buffer)
        return nullptr;
    // The storage is taken as raw: a block still held here would be overwritten without being
    // released.
    memset(buffer, 0, sizeof(*buffer));
    buffer->bitsPerSample = bits;
    buffer->samplingRate = rate;
    buffer->channels = channels;
    buffer->allocator = allocator;
    KemDataBufferConstruct(&buffer->samples, 0, allocator);
    return buffer;
}

KemAudioPcmBuffer* KemAudioPcmBufferConstructCopy(KemAudioPcmBuffer* buffer, const KemAudioPcmBuffer* source)
{
    if (!buffer || !source)
        return nullptr;
    *buffer = *source;
    // The struct copy above duplicated the view without going through the data buffer, so the view
    // is constructed again as a proper sharer of the block.
    KemDataBufferConstructCopy(&buffer->samples, &source->samples);
    return buffer;
}

KemAudioPcmBuffer* KemAudioPcmBufferAssign(KemAudioPcmBuffer* buffer, const KemAudioPcmBuffer* source)
{
    if (!buffer || !source || buffer == source)
        return buffer;
    // The data buffer's assignment keeps the block when it is the same one.
    KemDataBufferAssign(&buffer->samples, &source->samples);
    buffer->bitsPerSample = source->bitsPerSample;
    buffer->sampleCount = source->sampleCount;
    buffer->samplingRate = source->samplingRate;
    buffer->channels = source->channels;
    // Later allocations of this buffer then come from the source's allocator.
    buffer->allocator = source->allocator;
    return buffer;
}

void KemAudioPcmBufferDestruct(KemAudioPcmBuffer* buffer)
{
    if (!buffer)
        return;
    KemDataBufferDestruct(&buffer->samples);
    // Clears the allocator too, so Allocate fails for one byte or more until the buffer is
    // constructed again.
    memset(buffer, 0, sizeof(*buffer));
}

bool KemAudioPcmBufferEqual(const KemAudioPcmBuffer* a, const KemAudioPcmBuffer* b)
{
    return a->bitsPerSample == b->bitsPerSample && a->sampleCount == b->sampleCount &&
           a->samplingRate == b->samplingRate && a->channels == b->channels &&
           KemDataBufferEqual(&a->samples, &b->samples);
}

bool KemAudioPcmBufferLess(const KemAudioPcmBuffer* a, const KemAudioPcmBuffer* b)
{
    // The first differing key decides, so 16 bits at 8000 sorts before 16 bits at 16000 whatever
    // the samples hold.
    const uint32_t ka[4] = {a->bitsPerSample, a->samplingRate, a->channels, a->sampleCount};
    const uint32_t kb[4] = {b->bitsPerSample, b->samplingRate, b->channels, b->sampleCount};
    for (int i = 0; i < 4; ++i)
        if (ka[i] != kb[i])
            return ka[i] < kb[i];
    return KemDataBufferLess(&a->samples, &b->samples);
}

bool KemAudioPcmBufferSetData(KemAudioPcmBuffer* buffer, uint32_t count, const KemDataBuffer* data)
{
    // Tested before anything changes. 960 samples of 16 bits need 1920 bytes; a longer view is
    // accepted.
    if (!buffer || !data || BytesFor(buffer, count) > data->length)
        return false;
    KemDataBufferAssign(&buffer->samples, data);
    buffer->sampleCount = count;
    return true;
}

bool KemAudioPcmBufferAllocate(KemAudioPcmBuffer* buffer, uint32_t count, const void* source)
{
    if (!buffer)
        return false;
    DropBlock(buffer);
    // With the old block gone and the count at 0, every failure below leaves an empty buffer that
    // keeps its format.
    buffer->sampleCount = 0;
    const uint64_t bytes = BytesFor(buffer, count);
    // Below one byte the count is still stored without a block: 1 sample of 4 bits gives 0 bytes,
    // a count of 1 and null from GetSamples.
    if (bytes >= 1)
    {
        KemDataBuffer block;
        if (!buffer->allocator || bytes > 0xFFFFFFFFu ||
            !KemDataBufferConstruct(&block, (uint32_t)bytes, buffer->allocator))
            return false;
        if (source)
            memcpy(block.data, source, (size_t)bytes);
        else
            memset(block.data, 0, (size_t)bytes);
        KemDataBufferSetLength(&block, (uint32_t)bytes);
        KemDataBufferDestruct(&buffer->samples);
        // The local view's reference passes to the buffer, which is why block is not destructed
        // here.
        buffer->samples = block;
    }
    buffer->sampleCount = count;
    return true;
}

bool KemAudioPcmBufferMakeUnique(KemAudioPcmBuffer* buffer)
{
    // A buffer without a block has nothing to share and succeeds without allocating.
    return buffer && (!HasBlock(buffer) || KemDataBufferMakeUnique(&buffer->samples));
}

bool KemAudioPcmBufferIsUnique(const KemAudioPcmBuffer* buffer)
{
    return !HasBlock(buffer) || KemDataBufferIsUnique(&buffer->samples);
}

int16_t* KemAudioPcmBufferGetSamples(const KemAudioPcmBuffer* buffer)
{
    // The bit depth is not checked, and the pointer is writable even though the buffer is const,
    // so a write reaches every buffer sharing the block.
    return buffer && buffer->sampleCount && HasBlock(buffer) ? reinterpret_cast<int16_t*>(buffer->samples.data)
                                                             : nullptr;
}

const KemDataBuffer* KemAudioPcmBufferGetDataBuffer(const KemAudioPcmBuffer* buffer)
{
    return buffer && HasBlock(buffer) ? &buffer->samples : nullptr;
}

uint32_t KemAudioPcmBufferGetSampleCount(const KemAudioPcmBuffer* buffer)
{
    // Unlike GetSamples, the plain getters need a non-null buffer.
    return buffer->sampleCount;
}

uint32_t KemAudioPcmBufferGetChannels(const KemAudioPcmBuffer* buffer)
{
    return buffer->channels;
}

uint32_t KemAudioPcmBufferGetSamplingRate(const KemAudioPcmBuffer* buffer)
{
    return buffer->samplingRate;
}

uint32_t KemAudioPcmBufferGetBitsPerSample(const KemAudioPcmBuffer* buffer)
{
    return buffer->bitsPerSample;
}
