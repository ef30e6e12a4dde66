/*
 * Merges bit fields into the byte under the cursor. The NAL header, trailing bits and short writes
 * end in KemH264BitstreamPutBits, so masking, the capacity limit and the cursor update happen in
 * one place.
 */
#include "H264/common/KemH264BitWriter.h"

uint32_t KemH264BitstreamPutBits(KemH264Bitstream* bs, uint32_t value, uint32_t n)
{
    if (n == 0 || n > 32)
        return 0;
    const uint32_t offset = bs->bitPosition & 7;
    const uint32_t first = bs->bitPosition >> 3;
    // The value placed below the kept bits of the current byte, left-aligned in 40 bits: at
    // most 7 + 32 bits, so five bytes.
    const uint64_t bits = (uint64_t)(value & (n == 32 ? 0xFFFFFFFFu : ((1u << n) - 1))) << (40 - offset - n);
    // At offset 3, n = 7 touches (3 + 7 + 7) >> 3 = 2 bytes.
    const uint32_t bytes = (offset + n + 7) >> 3;
    for (uint32_t i = 0; i < bytes; ++i)
    {
        const uint32_t at = first + i;
        if (at >= bs->capacity)
            break;
        uint8_t b = (uint8_t)(bits >> (32 - 8 * i));
        // The mask keeps the bits before the cursor: offset 3 gives 0xE0, offset 0 gives 0 and
        // drops the old byte.
        if (i == 0)
            b |= bs->data[at] & (uint8_t)(0xFF00u >> offset);
        bs->data[at] = b;
    }
    bs->bitPosition += n;
    bs->bytePosition = bs->bitPosition >> 3;
    bs->bitOffset = (int32_t)(bs->bitPosition & 7);
    const uint32_t used = (bs->bitPosition + 7) >> 3;
    bs->size = used < bs->capacity ? used : bs->capacity;
    return n;
}

uint32_t KemH264BitstreamPutBitsInByte(KemH264Bitstream* bs, uint32_t value, uint32_t n)
{
    if (n > 8)
        return 0;
    return KemH264BitstreamPutBits(bs, value, n);
}

uint32_t KemH264BitstreamPutTrailingBits(KemH264Bitstream* bs)
{
    // On a byte boundary n is 8 and a whole 0x80 byte is written; at bit 5 the three bits 100 fill
    // the byte.
    const uint32_t n = 8 - (bs->bitPosition & 7);
    return KemH264BitstreamPutBits(bs, 1u << (n - 1), n);
}

uint32_t KemH264BitstreamPutNalHeader(KemH264Bitstream* bs, uint32_t nalRefIdc, uint32_t nalUnitType)
{
    return KemH264BitstreamPutBits(bs, ((nalRefIdc & 3) << 5) | (nalUnitType & 31), 8);
}

bool KemH264BitstreamWriteOverflowed(const KemH264Bitstream* bs)
{
    return bs->bitPosition > (uint64_t)bs->capacity * 8;
}
