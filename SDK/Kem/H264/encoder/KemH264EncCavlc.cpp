#include "H264/encoder/KemH264EncCavlc.h"

#include <cstdlib>

#include "H264/common/KemH264BitWriter.h"
#include "H264/encoder/KemH264CoeffToken.h"
#include "H264/encoder/KemH264EncMacroblock.h"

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
    uint64_t pending = 0; // the low `count` bits are not written yet; bits above them are stale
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

// Writes a level too long for the writer's one-code form: level_prefix 14 with a 4-bit suffix
// (suffix length 0), 15 with a 12-bit one, or the escape of 16 and more; levelCode as in clause
// 9.2.2.1.
__attribute__((noinline)) void PutLongLevel(Writer& w, uint32_t levelCode, uint32_t suffixLength)
{
    if (suffixLength == 0 && levelCode < 30)
        return w.Prefix(14), w.Bits(levelCode - 14, 4);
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
    // A block has at most 16 scan positions and an 8x8 block four 4x4 parts; anything else
    // would read past the scan tables.
    if (last > 15)
        last = 15;
    block8x8 &= 3;

    // The levels in scan order, and a mask of the non-zero ones.
    int32_t scan[16];
    uint32_t mask = 0;
    if (transform8x8)
        for (uint32_t i = first; i <= last; ++i)
        {
            const uint32_t r = KemH264ZigZag8x8[4 * i + block8x8];
            scan[i] = levels[int32_t(r >> 3) * stride + int32_t(r & 7)];
            mask |= uint32_t(scan[i] != 0) << i;
        }
    else if (last >= 4)
        for (uint32_t i = first; i <= last; ++i)
        {
            const uint32_t r = KemH264ZigZag4x4[i];
            scan[i] = levels[int32_t(r >> 2) * stride + int32_t(r & 3)];
            mask |= uint32_t(scan[i] != 0) << i;
        }
    else
        for (uint32_t i = first; i <= last; ++i)
        {
            scan[i] = levels[int32_t(i >> 1) * stride + int32_t(i & 1)];
            mask |= uint32_t(scan[i] != 0) << i;
        }

    // Non-zero levels in reverse scan order with their scan positions.
    int32_t values[16];
    uint32_t positions[16];
    uint32_t count = 0;
    for (uint32_t m = mask; m != 0; ++count)
    {
        const uint32_t p = 31 - uint32_t(__builtin_clz(m));
        m ^= 1u << p;
        values[count] = scan[p];
        positions[count] = p;
    }
    uint32_t trailingOnes = 0, signs = 0;
    for (; trailingOnes < count && trailingOnes < 3 && uint32_t(values[trailingOnes] + 1) <= 2; ++trailingOnes)
        signs = (signs << 1) | uint32_t(values[trailingOnes] < 0);

    // coeff_token and the trailing-one signs in one code.
    Writer w{bs};
    const uint32_t token = tokenClass < KEM_H264_COEFF_TOKEN_CLASSES
                               ? KemH264CoeffTokenPacked.entries[tokenClass][count][trailingOnes]
                               : 0;
    w.Bits(((token & 0xFFu) << trailingOnes) | signs, (token >> 8) + trailingOnes);
    *totalCoeff = uint8_t(count);
    if (count == 0)
        return w.Finish();

    uint32_t suffixLength = count > 10 && trailingOnes < 3 ? 1 : 0;
    for (uint32_t i = trailingOnes; i < count; ++i)
    {
        const int32_t level = values[i];
        const uint32_t magnitude = uint32_t(level < 0 ? -level : level);
        uint32_t levelCode = 2 * magnitude - 2 + uint32_t(level < 0);
        if (i == trailingOnes && trailingOnes < 3)
            levelCode -= 2; // the level cannot be ±1 here
        // level_prefix zeros, a one and suffixLength suffix bits, unless the code escapes.
        if (levelCode < (15u << suffixLength) - uint32_t(suffixLength == 0))
            w.Bits((1u << suffixLength) | (levelCode & ((1u << suffixLength) - 1)),
                   (levelCode >> suffixLength) + 1 + suffixLength);
        else
            PutLongLevel(w, levelCode, suffixLength);
        if (suffixLength == 0)
            suffixLength = 1;
        if (magnitude > (3u << (suffixLength - 1)) && suffixLength < 6)
            ++suffixLength;
    }

    const uint32_t totalZeros = positions[0] + 1 - first - count;
    if (count < last - first + 1)
        w.Code(last == 3 ? KemH264CavlcTotalZerosChromaDc[count - 1][totalZeros]
                         : KemH264CavlcTotalZeros[count - 1][totalZeros]);
    uint32_t zerosLeft = totalZeros;
    for (uint32_t i = 0; i + 1 < count && zerosLeft > 0; ++i)
    {
        const uint32_t run = positions[i] - positions[i + 1] - 1;
        w.Code(KemH264CavlcRunBefore[(zerosLeft < 7 ? zerosLeft : 7) - 1][run]);
        zerosLeft -= run;
    }
    return w.Finish();
}
