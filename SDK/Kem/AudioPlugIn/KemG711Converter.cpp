/*
 * Expands G.711 bytes to 16-bit PCM through two lookup tables and compresses PCM back by
 * arithmetic alone. The two public decoders differ just in the table they pass to Decode, which
 * writes into the converter's single output buffer and returns that buffer. The next decode
 * therefore reuses the storage unless someone else still shares it. Construction has to come
 * first, since it fills the tables; the encoders need no converter.
 */
#include "AudioPlugIn/KemG711Converter.h"

#include <cstring>

namespace
{

// Mu-law bytes travel inverted. The 132 restores the leading bit and half a step, then comes off
// again as the bias the encoder added: 0xCE inverts to 0x31, segment 3, step 1, giving (8 + 132) *
// 8 - 132 = 988.
int16_t ExpandMuLaw(uint8_t byte)
{
    const uint32_t u = (uint8_t)~byte;
    const int32_t magnitude = ((int32_t)((u & 15) * 8 + 132) << ((u >> 4) & 7)) - 132;
    return (int16_t)((u & 0x80) ? -magnitude : magnitude);
}

int16_t ExpandALaw(uint8_t byte)
{
    const uint32_t a = byte ^ 0x55u;
    const uint32_t segment = (a >> 4) & 7;
    int32_t magnitude = (int32_t)(a & 15) * 16;
    // Segment 0 has no implied leading bit, so it adds just half a step (8). The others add 256 +
    // 8 and double per segment above 1: 0xFA becomes 0xAF, segment 2, (240 + 264) * 2 = 1008.
    if (segment == 0)
        magnitude += 8;
    else if (segment == 1)
        magnitude += 264;
    else
        magnitude = (magnitude + 264) << (segment - 1);
    return (int16_t)((a & 0x80) ? magnitude : -magnitude);
}

KemDataBuffer* Decode(KemG711Converter* c, const int16_t* table, const uint8_t* bytes, uint32_t count)
{
    // Keeps count * 2 from wrapping in 32 bits.
    if (count > UINT32_MAX / 2)
        return nullptr;
    const uint32_t need = count * 2;
    // A block a delivered frame still holds must not be overwritten under it.
    if (!c->output.storage || KemDataBufferGetCapacity(&c->output) < need || !KemDataBufferIsUnique(&c->output))
    {
        KemDataBuffer fresh;
        if (!KemDataBufferConstruct(&fresh, need, c->allocator) || (need && !fresh.storage))
            return nullptr;
        // Once fresh is destructed, the converter is the sole holder of the new storage. A failed
        // allocation returns earlier and leaves the old output as it was.
        KemDataBufferAssign(&c->output, &fresh);
        KemDataBufferDestruct(&fresh);
    }
    int16_t* out = reinterpret_cast<int16_t*>(c->output.data);
    for (uint32_t i = 0; i < count; ++i)
        out[i] = table[bytes[i]];
    KemDataBufferSetLength(&c->output, need);
    return &c->output;
}

} // namespace

KemG711Converter* KemG711ConverterConstruct(KemG711Converter* c, KemAllocator* allocator)
{
    c->allocator = allocator;
    for (uint32_t i = 0; i < 256; ++i)
    {
        c->muLaw[i] = ExpandMuLaw((uint8_t)i);
        c->aLaw[i] = ExpandALaw((uint8_t)i);
    }
    if (!KemDataBufferConstruct(&c->output, KEM_G711_CONVERTER_INITIAL_OUTPUT, allocator))
        return nullptr;
    return c;
}

void KemG711ConverterDestruct(KemG711Converter* c)
{
    KemDataBufferDestruct(&c->output);
}

KemG711Converter* KemG711ConverterConstructCopy(KemG711Converter* c, const KemG711Converter* source)
{
    c->allocator = source->allocator;
    memcpy(c->muLaw, source->muLaw, sizeof c->muLaw);
    memcpy(c->aLaw, source->aLaw, sizeof c->aLaw);
    KemDataBufferConstructCopy(&c->output, &source->output);
    return c;
}

KemG711Converter* KemG711ConverterAssign(KemG711Converter* c, const KemG711Converter* source)
{
    // memcpy must not be given overlapping ranges, as self-assignment would do.
    if (c == source)
        return c;
    c->allocator = source->allocator;
    memcpy(c->muLaw, source->muLaw, sizeof c->muLaw);
    memcpy(c->aLaw, source->aLaw, sizeof c->aLaw);
    KemDataBufferAssign(&c->output, &source->output);
    return c;
}

KemDataBuffer* KemG711ConverterDecodeMuLaw(KemG711Converter* c, const uint8_t* bytes, uint32_t count)
{
    return Decode(c, c->muLaw, bytes, count);
}

KemDataBuffer* KemG711ConverterDecodeALaw(KemG711Converter* c, const uint8_t* bytes, uint32_t count)
{
    return Decode(c, c->aLaw, bytes, count);
}

uint32_t KemG711EncodeMuLaw(const int16_t* samples, uint32_t count, uint8_t* bytes)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        const int32_t s = samples[i];
        const uint32_t sign = s < 0 ? 1 : 0;
        int32_t magnitude = s < 0 ? (s == -32768 ? 32767 : -s) : s;
        // 32635 + 132 = 32767, so bit 14 stays the highest and the segment at most 7. Sample 1000
        // becomes 1132, segment 3, step 1, byte 0xCE.
        if (magnitude > 32635)
            magnitude = 32635;
        magnitude += 132;
        uint32_t segment = 0;
        for (int k = 14; k >= 8; --k)
            if (magnitude & (1 << k))
            {
                segment = (uint32_t)(k - 7);
                break;
            }
        const uint32_t code = sign * 128 + segment * 16 + (((uint32_t)magnitude >> (segment + 3)) & 15);
        bytes[i] = (uint8_t)~code;
    }
    return count;
}

uint32_t KemG711EncodeALaw(const int16_t* samples, uint32_t count, uint8_t* bytes)
{
    static constexpr int32_t kLimits[8] = {31, 63, 127, 255, 511, 1023, 2047, 4095};
    for (uint32_t i = 0; i < count; ++i)
    {
        const int32_t s = samples[i];
        const int32_t mask = s < 0 ? -1 : 0;
        // The complement maps negative samples to 0..4095 as well, so -1 gives 0. Sample 1000
        // gives 125, segment 2, step 15, byte 0xFA.
        const int32_t v = (s >> 3) ^ mask;
        uint32_t segment = 8;
        for (uint32_t k = 0; k < 8; ++k)
            if (kLimits[k] >= v)
            {
                segment = k;
                break;
            }
        uint32_t code;
        if (segment == 8)
            code = 127;
        else
            code = segment * 16 + (((uint32_t)v >> (segment < 2 ? 1 : segment)) & 15);
        // 0x55 flips alternate bits, and the extra 0x80 marks a sample that is not negative.
        bytes[i] = (uint8_t)(code ^ (s >= 0 ? 0xD5u : 0x55u));
    }
    return count;
}
