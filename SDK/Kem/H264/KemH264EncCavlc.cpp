/*
 * Turns one block of transform levels into CAVLC bits and appends them to the bit stream. Levels
 * are gathered from the highest scan position down, the order in which the code sends them, and
 * the same pass counts the zeros between them. The fields then follow in a fixed order:
 * coefficient token, trailing-one signs, remaining levels, total zeros, runs. A local bit
 * collector carries them all and supplies the returned bit count; an empty block ends after its
 * token.
 */
#include "H264/KemH264EncCavlc.h"

#include <cstdlib>

#include "H264/KemH264BitWriter.h"
#include "H264/KemH264CoeffToken.h"
#include "H264/KemH264EncMacroblock.h"

// Packs a code with its length in the high byte and its value in the low byte: E(4, 3) is 0x0403,
// the bits 0011. Total-zeros rows are indexed by coefficient count minus 1, run rows by zeros left
// minus 1, capped at 6.
#define E(length, value) uint16_t(((length) << 8) | (value))

// Tables 9-7 and 9-8.
const uint16_t KemH264CavlcTotalZeros[15][16] = {
    {E(1, 1), E(3, 3), E(3, 2), E(4, 3), E(4, 2), E(5, 3), E(5, 2), E(6, 3), E(6, 2), E(7, 3), E(7, 2), E(8, 3),
     E(8, 2), E(9, 3), E(9, 2), E(9, 1)},
    {E(3, 7), E(3, 6), E(3, 5), E(3, 4), E(3, 3), E(4, 5), E(4, 4), E(4, 3), E(4, 2), E(5, 3), E(5, 2), E(6, 3),
     E(6, 2), E(6, 1), E(6, 0)},
    {E(4, 5), E(3, 7), E(3, 6), E(3, 5), E(4, 4), E(4, 3), E(3, 4), E(3, 3), E(4, 2), E(5, 3), E(5, 2), E(6, 1),
     E(5, 1), E(6, 0)},
    {E(5, 3), E(3, 7), E(4, 5), E(4, 4), E(3, 6), E(3, 5), E(3, 4), E(4, 3), E(3, 3), E(4, 2), E(5, 2), E(5, 1),
     E(5, 0)},
    {E(4, 5), E(4, 4), E(4, 3), E(3, 7), E(3, 6), E(3, 5), E(3, 4), E(3, 3), E(4, 2), E(5, 1), E(4, 1), E(5, 0)},
    {E(6, 1), E(5, 1), E(3, 7), E(3, 6), E(3, 5), E(3, 4), E(3, 3), E(3, 2), E(4, 1), E(3, 1), E(6, 0)},
    {E(6, 1), E(5, 1), E(3, 5), E(3, 4), E(3, 3), E(2, 3), E(3, 2), E(4, 1), E(3, 1), E(6, 0)},
    {E(6, 1), E(4, 1), E(5, 1), E(3, 3), E(2, 3), E(2, 2), E(3, 2), E(3, 1), E(6, 0)},
    {E(6, 1), E(6, 0), E(4, 1), E(2, 3), E(2, 2), E(3, 1), E(2, 1), E(5, 1)},
    {E(5, 1), E(5, 0), E(3, 1), E(2, 3), E(2, 2), E(2, 1), E(4, 1)},
    {E(4, 0), E(4, 1), E(3, 1), E(3, 2), E(1, 1), E(3, 3)},
    {E(4, 0), E(4, 1), E(2, 1), E(1, 1), E(3, 1)},
    {E(3, 0), E(3, 1), E(1, 1), E(2, 1)},
    {E(2, 0), E(2, 1), E(1, 1)},
    {E(1, 0), E(1, 1)},
};

// Table 9-9 (a).
const uint16_t KemH264CavlcTotalZerosChromaDc[3][4] = {
    {E(1, 1), E(2, 1), E(3, 1), E(3, 0)},
    {E(1, 1), E(2, 1), E(2, 0)},
    {E(1, 1), E(1, 0)},
};

// Table 9-10.
const uint16_t KemH264CavlcRunBefore[7][15] = {
    {E(1, 1), E(1, 0)},
    {E(1, 1), E(2, 1), E(2, 0)},
    {E(2, 3), E(2, 2), E(2, 1), E(2, 0)},
    {E(2, 3), E(2, 2), E(2, 1), E(3, 1), E(3, 0)},
    {E(2, 3), E(2, 2), E(3, 3), E(3, 2), E(3, 1), E(3, 0)},
    {E(2, 3), E(3, 0), E(3, 1), E(3, 3), E(3, 2), E(3, 5), E(3, 4)},
    {E(3, 7), E(3, 6), E(3, 5), E(3, 4), E(3, 3), E(3, 2), E(3, 1), E(4, 1), E(5, 1), E(6, 1), E(7, 1), E(8, 1),
     E(9, 1), E(10, 1), E(11, 1)},
};

#undef E

namespace
{
// Collects the codes of one block most significant bit first and hands them to the bit writer
// 32 bits at a time.
struct Writer
{
    KemH264Bitstream* bs;
    uint64_t pending = 0; // the low `count` bits are not written yet
    uint32_t count = 0;
    uint32_t total = 0;

    // value in its low n bits, n <= 32.
    void Bits(uint32_t value, uint32_t n)
    {
        // Fewer than 32 bits are pending on entry, so up to 32 more still fit in 64. A value with
        // bits set above n would corrupt the bits already pending.
        pending = (pending << n) | value;
        count += n;
        total += n;
        if (count >= 32)
        {
            count -= 32;
            KemH264BitstreamPutBits(bs, uint32_t(pending >> count), 32);
            pending &= (uint64_t(1) << count) - 1;
        }
    }
    void Code(uint16_t code) { Bits(code & 0xFFu, code >> 8); }
    // level_prefix p: p zero bits and a one bit.
    void Prefix(uint32_t p)
    {
        for (; p >= 31; p -= 31)
            Bits(0, 31);
        Bits(1, p + 1);
    }
    uint32_t Finish()
    {
        if (count > 0)
            KemH264BitstreamPutBits(bs, uint32_t(pending), count);
        count = 0;
        return total;
    }
};

// Writes one level with the current suffix length; levelCode as in clause 9.2.2.1.
void PutLevel(Writer& w, uint32_t levelCode, uint32_t suffixLength)
{
    if (suffixLength == 0)
    {
        if (levelCode < 14)
            return w.Prefix(levelCode);
        if (levelCode < 30)
            return w.Prefix(14), w.Bits(levelCode - 14, 4);
    }
    else if (levelCode < (15u << suffixLength))
        return w.Prefix(levelCode >> suffixLength), w.Bits(levelCode & ((1u << suffixLength) - 1), suffixLength);
    // The first levelCode that needs prefix 15 or more: 30 for suffix lengths 0 and 1, 60 for 2.
    const uint64_t base = (15u << suffixLength) + (suffixLength == 0 ? 15u : 0u);
    const uint64_t v = uint64_t(levelCode) - base;
    if (v < 4096)
        return w.Prefix(15), w.Bits(uint32_t(v), 12);
    // Escape: the smallest prefix p >= 16 whose p − 3 suffix bits hold v + 4096 − 2^(p − 3).
    uint32_t p = 16;
    // With v = 4096 the sum is 8192, below 2^14, so p stays 16 and the 13-bit suffix is 0.
    while (v + 4096 >= (uint64_t(1) << (p - 2)))
        ++p;
    const uint64_t suffix = v + 4096 - (uint64_t(1) << (p - 3));
    w.Prefix(p);
    if (p - 3 > 32)
        w.Bits(uint32_t(suffix >> 32), p - 3 - 32), w.Bits(uint32_t(suffix), 32);
    else
        w.Bits(uint32_t(suffix), p - 3);
}
} // namespace

uint32_t KemH264CavlcTokenClass(int32_t nC)
{
    return nC < 0 ? 4 : nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3;
}

uint32_t KemH264EncWriteResidualCavlc(KemH264Bitstream* bs, const int16_t* levels, int32_t stride, uint32_t first,
                                      uint32_t last, uint32_t tokenClass, uint8_t* totalCoeff, bool transform8x8,
                                      uint32_t block8x8)
{
    static const uint8_t kScan2x2[4] = {0, 1, 2, 3}; // raster of a 2 × 2 array: (0,0), (1,0), (0,1), (1,1)
    // An 8x8 block is coded as four blocks of 16 levels: block8x8 = 1 takes positions 1, 5, 9 and
    // so on of the 8x8 scan. Otherwise last alone selects the 4x4 or the 2x2 order.
    auto at = [&](uint32_t i) -> int32_t
    {
        uint32_t x, y;
        if (transform8x8)
        {
            const uint8_t r = KemH264ZigZag8x8[4 * i + block8x8];
            x = r % 8, y = r / 8;
        }
        else if (last >= 4)
            x = KemH264ZigZag4x4[i] % 4, y = KemH264ZigZag4x4[i] / 4;
        else
            x = kScan2x2[i] % 2, y = kScan2x2[i] / 2;
        return levels[int32_t(y) * stride + int32_t(x)];
    };

    // Non-zero levels in reverse scan order, with the zeros just below each.
    int32_t values[16];
    uint32_t runs[16];
    uint32_t count = 0, totalZeros = 0;
    bool started = false;
    // Zeros above the highest non-zero level are not counted. For the scan 0, 3, 0, 1, −1, −1, 0,
    // 1 followed by zeros, values becomes 1, −1, −1, 1, 3, runs 1, 0, 0, 1, 1 and totalZeros 3.
    for (int32_t i = int32_t(last); i >= int32_t(first); --i)
    {
        const int32_t v = at(uint32_t(i));
        if (v != 0)
        {
            values[count] = v;
            runs[count] = 0;
            ++count;
            started = true;
        }
        else if (started)
        {
            ++runs[count - 1];
            ++totalZeros;
        }
    }
    uint32_t trailingOnes = 0;
    while (trailingOnes < count && trailingOnes < 3 && std::abs(values[trailingOnes]) == 1)
        ++trailingOnes;

    Writer w{bs};
    uint32_t token = 0;
    const uint32_t tokenLength = KemH264CoeffTokenCode(tokenClass, count, trailingOnes, &token);
    w.Bits(token, tokenLength);
    *totalCoeff = uint8_t(count);
    if (count == 0)
        return w.Finish();
    for (uint32_t i = 0; i < trailingOnes; ++i)
        w.Bits(values[i] < 0 ? 1 : 0, 1);

    uint32_t suffixLength = count > 10 && trailingOnes < 3 ? 1 : 0;
    for (uint32_t i = trailingOnes; i < count; ++i)
    {
        const int32_t level = values[i];
        // Positive levels get even codes and negative ones odd codes: 3 gives 4, −3 gives 5. The
        // first level after fewer than three trailing ones cannot be ±1, so its code drops by 2
        // and −2 becomes 1.
        int64_t levelCode = level > 0 ? 2 * int64_t(level) - 2 : -2 * int64_t(level) - 1;
        if (i == trailingOnes && trailingOnes < 3)
            levelCode -= 2;
        PutLevel(w, uint32_t(levelCode), suffixLength);
        // The suffix length depends only on levels already sent, so a decoder can follow it: a
        // first level of 5 takes it from 0 to 1 and, being above 3, on to 2.
        if (suffixLength == 0)
            suffixLength = 1;
        if (std::abs(level) > (3 << (suffixLength - 1)) && suffixLength < 6)
            ++suffixLength;
    }

    const uint32_t maxNumCoeff = last - first + 1;
    // A full block leaves no room for zeros, so the field is omitted and the tables need no row
    // for it.
    if (count < maxNumCoeff)
        w.Code(last == 3 ? KemH264CavlcTotalZerosChromaDc[count - 1][totalZeros]
                         : KemH264CavlcTotalZeros[count - 1][totalZeros]);
    uint32_t zerosLeft = totalZeros;
    // The run of the lowest level is not written, since it equals the zeros that remain. In the
    // example above zerosLeft is 3, 2, 2, 2 and the codes are 10, 1, 1, 01.
    for (uint32_t i = 0; i + 1 < count && zerosLeft > 0; ++i)
    {
        w.Code(KemH264CavlcRunBefore[(zerosLeft < 7 ? zerosLeft : 7) - 1][runs[i]]);
        zerosLeft -= runs[i];
    }
    return w.Finish();
}
