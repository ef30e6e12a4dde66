/*
 * Reads fixed-length and Exp-Golomb values from a byte buffer, most significant bit first. Peeking
 * extracts bits from a five-byte window, and reading is a peek followed by a skip. The Exp-Golomb
 * readers share one decoder and differ in the range they accept; they return the bits consumed, or
 * 0 on failure, when the cursor has still moved. The byte and bit offsets and the absolute bit
 * position describe one cursor and must stay in step.
 */
#include "H264/common/KemH264BitReader.h"

namespace
{
// The 39 bits a read of up to 32 bits at any bit offset needs, from the five bytes at the
// current byte; bytes at or past the end read as zeros.
inline uint64_t Window(const KemH264Bitstream* bs)
{
    uint32_t at = bs->bytePosition;
    if (at >= bs->size)
        return 0;
    const uint8_t* p = bs->data + at;
    uint32_t available = bs->size - at;
    if (available >= 5)
        return ((uint64_t)p[0] << 32) | ((uint64_t)p[1] << 24) | ((uint64_t)p[2] << 16) | ((uint64_t)p[3] << 8) | p[4];
    // Near the end the window is built bytewise, so nothing beyond size is touched.
    uint64_t w = 0;
    for (uint32_t i = 0; i < 5; ++i)
        w = (w << 8) | (i < available ? p[i] : 0);
    return w;
}

inline void Advance(KemH264Bitstream* bs, uint32_t n)
{
    KemH264BitReaderSkipBits(bs, n);
}

// ue(v) as a 32-bit code number; false for a prefix of 32 zeros or more.
bool ReadCodeNum(KemH264Bitstream* bs, uint32_t* codeNum, uint32_t* consumed)
{
    uint32_t next = KemH264BitReaderPeekBits(bs, 32);
    // Handled first because __builtin_clz is undefined for 0.
    if (next == 0)
    {
        Advance(bs, 32);
        *codeNum = 0;
        *consumed = 0;
        return false;
    }
    // For 00101 there are 2 zeros, the suffix 01 is 1, and the code number is 3 + 1 = 4 from 5
    // bits. At most 31 zeros are possible here, so the result fits in 32 bits.
    uint32_t zeros = (uint32_t)__builtin_clz(next);
    Advance(bs, zeros + 1);
    uint32_t suffix = KemH264BitReaderReadBits(bs, zeros);
    *codeNum = (uint32_t)((1ull << zeros) - 1 + suffix);
    *consumed = 2 * zeros + 1;
    return true;
}

// se(v) mapping of clause 9.1.1 in 64 bits.
inline int64_t SignedOf(uint32_t k)
{
    // Odd numbers are positive and even ones negative or zero: 1, 2, 3, 4 give 1, −1, 2, −2.
    return (k & 1) ? (int64_t)((k + 1ull) / 2) : -(int64_t)(k / 2);
}
} // namespace

uint32_t KemH264BitReaderPeekBits(const KemH264Bitstream* bs, uint32_t n)
{
    if (n == 0)
        return 0;
    uint64_t w = Window(bs);
    // n must be at most 32; with a bit offset up to 7 the shift then stays at 1 or more.
    return (uint32_t)((w >> (40 - bs->bitOffset - n)) & ((1ull << n) - 1));
}

uint32_t KemH264BitReaderReadBits(KemH264Bitstream* bs, uint32_t n)
{
    uint32_t value = KemH264BitReaderPeekBits(bs, n);
    Advance(bs, n);
    return value;
}

uint32_t KemH264BitReaderReadBit(KemH264Bitstream* bs)
{
    return KemH264BitReaderReadBits(bs, 1);
}

uint32_t KemH264BitReaderBitsLeft(const KemH264Bitstream* bs)
{
    uint64_t total = (uint64_t)bs->size * 8;
    if (bs->bitPosition >= total)
        return 0;
    uint64_t left = total - bs->bitPosition;
    // Saturates, since a buffer of 512 MiB or more holds more bits than 32 bits can count.
    return left > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)left;
}

uint32_t KemH264BitReaderReadUe(KemH264Bitstream* bs, uint16_t* value)
{
    uint32_t k, consumed;
    *value = 0;
    if (!ReadCodeNum(bs, &k, &consumed) || k > 0xFFFF)
        return 0;
    *value = (uint16_t)k;
    return consumed;
}

uint32_t KemH264BitReaderReadSe(KemH264Bitstream* bs, int8_t* value)
{
    uint32_t k, consumed;
    *value = 0;
    if (!ReadCodeNum(bs, &k, &consumed))
        return 0;
    int64_t v = SignedOf(k);
    if (v < -128 || v > 127)
        return 0;
    *value = (int8_t)v;
    return consumed;
}

uint32_t KemH264BitReaderReadTe(KemH264Bitstream* bs, uint32_t range, uint8_t* value)
{
    // With a range of 1 or less the value is a single inverted bit: 1 means 0 and 0 means 1.
    if (range > 1)
        return KemH264BitstreamReadUe(bs, value);
    *value = (uint8_t)(1 - KemH264BitReaderReadBit(bs));
    return 1;
}

bool KemH264BitReaderMoreRbspData(const KemH264Bitstream* bs)
{
    if (bs->bytePosition >= bs->size)
        return false;
    uint32_t rest = 8 - (uint32_t)bs->bitOffset;
    uint32_t bits = bs->data[bs->bytePosition] & ((1u << rest) - 1);
    // The stop bit is a one, so a zero here means data follows. A one ends the data only if the
    // rest of the byte is zero and it is the last byte: 0x80 at offset 0 gives false, 0xA0 gives
    // true.
    if (!(bits >> (rest - 1)))
        return true;
    bool stopBitOnly = bits == (1u << (rest - 1));
    return !(stopBitOnly && bs->bytePosition + 1 == bs->size);
}

uint32_t KemH264BitstreamReadUe(KemH264Bitstream* bs, uint8_t* value)
{
    uint32_t k, consumed;
    *value = 0;
    if (!ReadCodeNum(bs, &k, &consumed) || k > 0xFF)
        return 0;
    *value = (uint8_t)k;
    return consumed;
}

uint32_t KemH264BitstreamReadUe32(KemH264Bitstream* bs, uint32_t* value)
{
    uint32_t consumed;
    if (!ReadCodeNum(bs, value, &consumed))
        return 0;
    return consumed;
}

uint32_t KemH264BitstreamReadSe16(KemH264Bitstream* bs, int16_t* value)
{
    uint32_t k, consumed;
    *value = 0;
    if (!ReadCodeNum(bs, &k, &consumed))
        return 0;
    int64_t v = SignedOf(k);
    if (v < -32768 || v > 32767)
        return 0;
    *value = (int16_t)v;
    return consumed;
}

uint32_t KemH264BitstreamReadSe32(KemH264Bitstream* bs, int32_t* value)
{
    uint32_t k, consumed;
    *value = 0;
    if (!ReadCodeNum(bs, &k, &consumed))
        return 0;
    *value = (int32_t)SignedOf(k); // |value| < 2^31 for every 31-zero code
    return consumed;
}

uint32_t KemH264BitstreamSkipTrailingBits(KemH264Bitstream* bs)
{
    // On a byte boundary this skips a whole byte, as the trailing bits then fill one; at offset 3
    // it skips 5. The skipped bits are not examined.
    uint32_t n = 8 - (uint32_t)bs->bitOffset;
    Advance(bs, n);
    return n;
}
