// KemAudioPcmBuffer: a description of linear PCM samples (bits per sample, rate, channels,
// sample count over all channels) over a reference-counted block of sample bytes, so that
// copies share the samples instead of copying them. Buffers are not locked; only the
// block's count is shared, so buffers on several threads may share one block as long as a
// writer makes its buffer unique first.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemDataBuffer.h"

struct KemAudioPcmBuffer
{
    uint32_t bitsPerSample;
    uint32_t sampleCount; // all channels; 0 = empty, then there is no block
    uint32_t samplingRate;
    uint32_t channels;
    KemDataBuffer samples;
    KemAllocator* allocator; // for new blocks
};

// All fields 0.
KemAudioPcmBuffer* KemAudioPcmBufferConstructDefault(KemAudioPcmBuffer* buffer, KemAllocator* allocator);
// An empty buffer of that description.
KemAudioPcmBuffer* KemAudioPcmBufferConstruct(KemAudioPcmBuffer* buffer, uint32_t bits, uint32_t rate,
                                              uint32_t channels, KemAllocator* allocator);
// The same description, sharing the source's block.
KemAudioPcmBuffer* KemAudioPcmBufferConstructCopy(KemAudioPcmBuffer* buffer, const KemAudioPcmBuffer* source);
KemAudioPcmBuffer* KemAudioPcmBufferAssign(KemAudioPcmBuffer* buffer, const KemAudioPcmBuffer* source);
void KemAudioPcmBufferDestruct(KemAudioPcmBuffer* buffer);
// Description, count and sample bytes equal (the blocks may differ).
bool KemAudioPcmBufferEqual(const KemAudioPcmBuffer* a, const KemAudioPcmBuffer* b);
// By bits, rate, channels, count, then the sample bytes (a shorter common prefix first).
bool KemAudioPcmBufferLess(const KemAudioPcmBuffer* a, const KemAudioPcmBuffer* b);
// Shares the given view's block and sets the sample count. False when the view holds fewer
// bytes than count samples need (the buffer is then unchanged).
bool KemAudioPcmBufferSetData(KemAudioPcmBuffer* buffer, uint32_t count, const KemDataBuffer* data);
// A new block of count * bits / 8 bytes (none below one byte), filled from source when given.
// False (buffer empty) when the allocation fails.
bool KemAudioPcmBufferAllocate(KemAudioPcmBuffer* buffer, uint32_t count, const void* source);
// Gives the buffer a block of its own when it is shared. False when that allocation fails.
bool KemAudioPcmBufferMakeUnique(KemAudioPcmBuffer* buffer);
bool KemAudioPcmBufferIsUnique(const KemAudioPcmBuffer* buffer);
// 16-bit samples, null when empty.
int16_t* KemAudioPcmBufferGetSamples(const KemAudioPcmBuffer* buffer);
// The data view, null when empty.
const KemDataBuffer* KemAudioPcmBufferGetDataBuffer(const KemAudioPcmBuffer* buffer);
uint32_t KemAudioPcmBufferGetSampleCount(const KemAudioPcmBuffer* buffer);
uint32_t KemAudioPcmBufferGetChannels(const KemAudioPcmBuffer* buffer);
uint32_t KemAudioPcmBufferGetSamplingRate(const KemAudioPcmBuffer* buffer);
uint32_t KemAudioPcmBufferGetBitsPerSample(const KemAudioPcmBuffer* buffer);
