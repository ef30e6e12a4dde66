#include "H264/KemH264EncCavlc.h"

#include <cstdlib>

#include "H264/KemH264BitWriter.h"
#include "H264/KemH264EncMacroblock.h"

#define E(length, value) uint16_t(((length) << 8) | (value))

// Table 9-5.
const uint16_t KemH264CavlcCoeffToken[5][17][4] = {
    // 0 <= nC < 2
    {{E(1, 1), 0, 0, 0},
     {E(6, 5), E(2, 1), 0, 0},
     {E(8, 7), E(6, 4), E(3, 1), 0},
     {E(9, 7), E(8, 6), E(7, 5), E(5, 3)},
     {E(10, 7), E(9, 6), E(8, 5), E(6, 3)},
     {E(11, 7), E(10, 6), E(9, 5), E(7, 4)},
     {E(13, 15), E(11, 6), E(10, 5), E(8, 4)},
     {E(13, 11), E(13, 14), E(11, 5), E(9, 4)},
     {E(13, 8), E(13, 10), E(13, 13), E(10, 4)},
     {E(14, 15), E(14, 14), E(13, 9), E(11, 4)},
     {E(14, 11), E(14, 10), E(14, 13), E(13, 12)},
     {E(15, 15), E(15, 14), E(14, 9), E(14, 12)},
     {E(15, 11), E(15, 10), E(15, 13), E(14, 8)},
     {E(16, 15), E(15, 1), E(15, 9), E(15, 12)},
     {E(16, 11), E(16, 14), E(16, 13), E(15, 8)},
     {E(16, 7), E(16, 10), E(16, 9), E(16, 12)},
     {E(16, 4), E(16, 6), E(16, 5), E(16, 8)}},
    // 2 <= nC < 4
    {{E(2, 3), 0, 0, 0},
     {E(6, 11), E(2, 2), 0, 0},
     {E(6, 7), E(5, 7), E(3, 3), 0},
     {E(7, 7), E(6, 10), E(6, 9), E(4, 5)},
     {E(8, 7), E(6, 6), E(6, 5), E(4, 4)},
     {E(8, 4), E(7, 6), E(7, 5), E(5, 6)},
     {E(9, 7), E(8, 6), E(8, 5), E(6, 8)},
     {E(11, 15), E(9, 6), E(9, 5), E(6, 4)},
     {E(11, 11), E(11, 14), E(11, 13), E(7, 4)},
     {E(12, 15), E(11, 10), E(11, 9), E(9, 4)},
     {E(12, 11), E(12, 14), E(12, 13), E(11, 12)},
     {E(12, 8), E(12, 10), E(12, 9), E(11, 8)},
     {E(13, 15), E(13, 14), E(13, 13), E(12, 12)},
     {E(13, 11), E(13, 10), E(13, 9), E(13, 12)},
     {E(13, 7), E(14, 11), E(13, 6), E(13, 8)},
     {E(14, 9), E(14, 8), E(14, 10), E(13, 1)},
     {E(14, 7), E(14, 6), E(14, 5), E(14, 4)}},
    // 4 <= nC < 8
    {{E(4, 15), 0, 0, 0},
     {E(6, 15), E(4, 14), 0, 0},
     {E(6, 11), E(5, 15), E(4, 13), 0},
     {E(6, 8), E(5, 12), E(5, 14), E(4, 12)},
     {E(7, 15), E(5, 10), E(5, 11), E(4, 11)},
     {E(7, 11), E(5, 8), E(5, 9), E(4, 10)},
     {E(7, 9), E(6, 14), E(6, 13), E(4, 9)},
     {E(7, 8), E(6, 10), E(6, 9), E(4, 8)},
     {E(8, 15), E(7, 14), E(7, 13), E(5, 13)},
     {E(8, 11), E(8, 14), E(7, 10), E(6, 12)},
     {E(9, 15), E(8, 10), E(8, 13), E(7, 12)},
     {E(9, 11), E(9, 14), E(8, 9), E(8, 12)},
     {E(9, 8), E(9, 10), E(9, 13), E(8, 8)},
     {E(10, 13), E(9, 7), E(9, 9), E(9, 12)},
     {E(10, 9), E(10, 12), E(10, 11), E(10, 10)},
     {E(10, 5), E(10, 8), E(10, 7), E(10, 6)},
     {E(10, 1), E(10, 4), E(10, 3), E(10, 2)}},
    // 8 <= nC
    {{E(6, 3), 0, 0, 0},
     {E(6, 0), E(6, 1), 0, 0},
     {E(6, 4), E(6, 5), E(6, 6), 0},
     {E(6, 8), E(6, 9), E(6, 10), E(6, 11)},
     {E(6, 12), E(6, 13), E(6, 14), E(6, 15)},
     {E(6, 16), E(6, 17), E(6, 18), E(6, 19)},
     {E(6, 20), E(6, 21), E(6, 22), E(6, 23)},
     {E(6, 24), E(6, 25), E(6, 26), E(6, 27)},
     {E(6, 28), E(6, 29), E(6, 30), E(6, 31)},
     {E(6, 32), E(6, 33), E(6, 34), E(6, 35)},
     {E(6, 36), E(6, 37), E(6, 38), E(6, 39)},
     {E(6, 40), E(6, 41), E(6, 42), E(6, 43)},
     {E(6, 44), E(6, 45), E(6, 46), E(6, 47)},
     {E(6, 48), E(6, 49), E(6, 50), E(6, 51)},
     {E(6, 52), E(6, 53), E(6, 54), E(6, 55)},
     {E(6, 56), E(6, 57), E(6, 58), E(6, 59)},
     {E(6, 60), E(6, 61), E(6, 62), E(6, 63)}},
    // chroma DC
    {{E(2, 1), 0, 0, 0},
     {E(6, 7), E(1, 1), 0, 0},
     {E(6, 4), E(6, 6), E(3, 1), 0},
     {E(6, 3), E(7, 3), E(7, 2), E(6, 5)},
     {E(6, 2), E(8, 3), E(8, 2), E(7, 0)},
     {0, 0, 0, 0},
     {0, 0, 0, 0},
     {0, 0, 0, 0},
     {0, 0, 0, 0},
     {0, 0, 0, 0},
     {0, 0, 0, 0},
     {0, 0, 0, 0},
     {0, 0, 0, 0},
     {0, 0, 0, 0},
     {0, 0, 0, 0},
     {0, 0, 0, 0},
     {0, 0, 0, 0}},
};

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
    const uint64_t base = (15u << suffixLength) + (suffixLength == 0 ? 15u : 0u);
    const uint64_t v = uint64_t(levelCode) - base;
    if (v < 4096)
        return w.Prefix(15), w.Bits(uint32_t(v), 12);
    // Escape: the smallest prefix p >= 16 whose p − 3 suffix bits hold v + 4096 − 2^(p − 3).
    uint32_t p = 16;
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
    w.Code(KemH264CavlcCoeffToken[tokenClass][count][trailingOnes]);
    *totalCoeff = uint8_t(count);
    if (count == 0)
        return w.Finish();
    for (uint32_t i = 0; i < trailingOnes; ++i)
        w.Bits(values[i] < 0 ? 1 : 0, 1);

    uint32_t suffixLength = count > 10 && trailingOnes < 3 ? 1 : 0;
    for (uint32_t i = trailingOnes; i < count; ++i)
    {
        const int32_t level = values[i];
        int64_t levelCode = level > 0 ? 2 * int64_t(level) - 2 : -2 * int64_t(level) - 1;
        if (i == trailingOnes && trailingOnes < 3)
            levelCode -= 2;
        PutLevel(w, uint32_t(levelCode), suffixLength);
        if (suffixLength == 0)
            suffixLength = 1;
        if (std::abs(level) > (3 << (suffixLength - 1)) && suffixLength < 6)
            ++suffixLength;
    }

    const uint32_t maxNumCoeff = last - first + 1;
    if (count < maxNumCoeff)
        w.Code(last == 3 ? KemH264CavlcTotalZerosChromaDc[count - 1][totalZeros]
                         : KemH264CavlcTotalZeros[count - 1][totalZeros]);
    uint32_t zerosLeft = totalZeros;
    for (uint32_t i = 0; i + 1 < count && zerosLeft > 0; ++i)
    {
        w.Code(KemH264CavlcRunBefore[(zerosLeft < 7 ? zerosLeft : 7) - 1][runs[i]]);
        zerosLeft -= runs[i];
    }
    return w.Finish();
}
