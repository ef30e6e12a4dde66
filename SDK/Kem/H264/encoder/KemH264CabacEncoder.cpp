#include "H264/encoder/KemH264CabacEncoder.h"

#include "H264/common/KemH264BitWriter.h"
#include "H264/encoder/KemH264EncMacroblock.h" // scan orders

namespace
{

// A finished word into the writer at its cursor: stored directly while the cursor is on a byte
// boundary with four bytes of room (all of a slice's data after the alignment bits), else
// through the bit writer, which keeps its capacity rule.
inline void WriteWord(KemH264CabacEncoder* e, KemH264Bitstream* bs, uint32_t word)
{
    e->outstanding -= 32;
    const uint32_t at = bs->bitPosition >> 3;
    if ((bs->bitPosition & 7) == 0 && bs->capacity >= 4 && at <= bs->capacity - 4)
    {
        bs->data[at] = (uint8_t)(word >> 24);
        bs->data[at + 1] = (uint8_t)(word >> 16);
        bs->data[at + 2] = (uint8_t)(word >> 8);
        bs->data[at + 3] = (uint8_t)word;
        bs->bitPosition += 32;
        bs->bytePosition = at + 4;
        bs->bitOffset = 0;
        bs->size = at + 4;
        return;
    }
    KemH264BitstreamPutBits(bs, word, 32);
}

// A carry out of the newest word: it ends in the held word, turning the all-ones words after
// it into zeros, which are final then except the last one, now the word a carry may reach.
// (Before any word is held a carry cannot occur: the first bit of the code word is always 0.)
void Carry(KemH264CabacEncoder* e, KemH264Bitstream* bs)
{
    if (!e->hasHeld)
        return;
    ++e->held;
    if (e->ones == 0)
        return;
    WriteWord(e, bs, e->held);
    for (uint32_t i = 1; i < e->ones; ++i)
        WriteWord(e, bs, 0);
    e->held = 0;
    e->ones = 0;
}

// A newly finished word: an all-ones word waits for a possible carry; any other one makes every
// word before it final.
void Push(KemH264CabacEncoder* e, KemH264Bitstream* bs, uint32_t word)
{
    if (word == 0xFFFFFFFFu)
    {
        ++e->ones;
        return;
    }
    if (e->hasHeld)
        WriteWord(e, bs, e->held);
    for (; e->ones > 0; --e->ones)
        WriteWord(e, bs, 0xFFFFFFFFu);
    e->held = word;
    e->hasHeld = 1;
}

// The 32 bits of low above bit `below` as a finished word, with the carry above them. For the
// first word that position is the first bit of the code word, always 0 and never written.
void TakeWord(KemH264CabacEncoder* e, KemH264Bitstream* bs, uint32_t below)
{
    const uint64_t top = e->low >> below;
    e->low &= ((uint64_t)1 << below) - 1;
    if (e->firstBit)
    {
        if (top >> 32)
            Carry(e, bs);
    }
    else
    {
        e->firstBit = 1;
        --e->outstanding;
    }
    Push(e, bs, (uint32_t)top);
}

// Exp-Golomb code of order k in bypass bins (the suffixes of mvd and coefficient levels),
// followed by `tail` bits of tailBits (the sign), in groups of at most 16 bins.
inline void ExpGolombBypass(KemH264CabacEncoder* e, KemH264Bitstream* bs, uint32_t value, uint32_t k, uint32_t tail,
                            uint32_t tailBits)
{
    // The unary part: one 1 per step of 2^k, then a 0.
    uint32_t ones = 0;
    while (value >= (1u << k))
    {
        value -= 1u << k;
        ++k;
        ++ones;
    }
    for (; ones >= 16; ones -= 16)
        KemH264CabacEncodeBypassBins(e, bs, 0xFFFFu, 16);
    // The rest of the unary part, its 0, the k value bits and the tail: up to 15 + 1 + 31 + 1.
    uint64_t bits = (((((uint64_t)1 << ones) - 1) << 1) << k | value) << tailBits | tail;
    uint32_t n = ones + 1 + k + tailBits;
    while (n > 16)
    {
        n -= 16;
        KemH264CabacEncodeBypassBins(e, bs, (uint32_t)(bits >> n) & 0xFFFFu, 16);
    }
    KemH264CabacEncodeBypassBins(e, bs, (uint32_t)bits & ((1u << n) - 1), n);
}

// The Intra_16x16 part of an intra mb_type after its first bin (1): the terminating 0, the
// luma and chroma flags and the prediction mode. `c` is the context of the luma flag; the
// chroma flag follows it, then the chroma-2 bin (when chroma is coded) and the two mode bins on
// the contexts the reader expects for either case.
void Intra16x16(KemH264CabacEncoder* e, KemH264Bitstream* bs, KemH264CabacContext* luma, KemH264CabacContext* chroma,
                KemH264CabacContext* chroma2, KemH264CabacContext* modeA, KemH264CabacContext* modeB,
                KemH264CabacContext* modeNoChromaA, KemH264CabacContext* modeNoChromaB, uint32_t type)
{
    const uint32_t t = type - 1;
    const uint32_t mode = t & 3;
    const uint32_t cbpChroma = (t >> 2) % 3;
    KemH264CabacEncodeTerminate(e, bs, 0);
    KemH264CabacEncodeDecision(e, bs, luma, t >= 12);
    KemH264CabacEncodeDecision(e, bs, chroma, cbpChroma != 0);
    if (cbpChroma)
    {
        KemH264CabacEncodeDecision(e, bs, chroma2, cbpChroma == 2);
        KemH264CabacEncodeDecision(e, bs, modeA, mode >> 1);
        KemH264CabacEncodeDecision(e, bs, modeB, mode & 1);
    }
    else
    {
        KemH264CabacEncodeDecision(e, bs, modeNoChromaA, mode >> 1);
        KemH264CabacEncodeDecision(e, bs, modeNoChromaB, mode & 1);
    }
}

} // namespace

void KemH264CabacEncoderInit(KemH264CabacEncoder* engine)
{
    engine->low = 0;
    engine->range = 510;
    // The first bit produced is never written: it counts until the first word, which it tops.
    engine->outstanding = 0;
    engine->limit = 33;
    engine->held = 0;
    engine->ones = 0;
    engine->hasHeld = 0;
    engine->firstBit = 0;
}

void KemH264CabacEncoderEmit(KemH264CabacEncoder* engine, KemH264Bitstream* bs)
{
    // Bits that stay above the window; the word sits above them.
    const uint32_t extra = engine->outstanding - engine->limit;
    TakeWord(engine, bs, 10 + extra);
    engine->limit = engine->outstanding - extra + 32;
}

void KemH264CabacEncodeTerminate(KemH264CabacEncoder* engine, KemH264Bitstream* bs, uint32_t bin)
{
    engine->range -= 2;
    if (bin & 1)
    {
        engine->low += engine->range;
        engine->range = 2;
        KemH264CabacEncoderShift(engine, bs, 7);
    }
    else if (engine->range < 256)
    {
        KemH264CabacEncoderShift(engine, bs, 1);
    }
}

void KemH264CabacEncoderFlush(KemH264CabacEncoder* engine, KemH264Bitstream* bs)
{
    // Bits 9 and 8 of codILow and the final 1 join the code bits above the window: three more.
    engine->low = (engine->low >> 7) | 1;
    engine->outstanding += 3;
    // Code bits held in low now, below their carry position.
    uint32_t bits = engine->outstanding + 32 - engine->limit;
    if (bits >= 32)
    {
        bits -= 32;
        TakeWord(engine, bs, bits);
    }
    // Nothing follows: the carry out of the last bits settles every held word.
    if (engine->firstBit && ((engine->low >> bits) & 1))
        Carry(engine, bs);
    if (engine->hasHeld)
        WriteWord(engine, bs, engine->held);
    for (; engine->ones > 0; --engine->ones)
        WriteWord(engine, bs, 0xFFFFFFFFu);
    if (bits)
        KemH264BitstreamPutBits(bs, (uint32_t)engine->low & ((1u << bits) - 1), bits);
    if (bs->bitPosition & 7)
        KemH264BitstreamPutBits(bs, 0, 8 - (bs->bitPosition & 7));
    engine->low = 0;
    engine->outstanding = 0;
    engine->hasHeld = 0;
}

void KemH264CabacWriteMbTypeI(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* base,
                              uint32_t increment, uint32_t mbType)
{
    KemH264CabacEncodeDecision(engine, bs, &base[increment > 2 ? 2 : increment], mbType != 0);
    if (mbType != 0)
        Intra16x16(engine, bs, &base[3], &base[4], &base[5], &base[6], &base[7], &base[6], &base[7], mbType);
}

void KemH264CabacWriteMbTypeP(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* base,
                              uint32_t mbType)
{
    if (mbType < 5)
    {
        // 16x16 → 000, 16x8 → 011, 8x16 → 010, 8x8 → 001.
        static const uint8_t kBins[4] = {0, 3, 2, 1};
        const uint32_t bins = kBins[mbType > 3 ? 3 : mbType];
        const uint32_t b1 = bins >> 1;
        KemH264CabacEncodeDecision(engine, bs, &base[0], 0);
        KemH264CabacEncodeDecision(engine, bs, &base[1], b1);
        KemH264CabacEncodeDecision(engine, bs, &base[2 + b1], bins & 1);
        return;
    }
    KemH264CabacEncodeDecision(engine, bs, &base[0], 1);
    KemH264CabacEncodeDecision(engine, bs, &base[3], mbType != 5);
    if (mbType != 5)
        Intra16x16(engine, bs, &base[4], &base[5], &base[5], &base[6], &base[6], &base[6], &base[6], mbType - 5);
}

void KemH264CabacWriteSubMbTypeP(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* base,
                                 uint32_t subMbType)
{
    // 0 → 1, 1 → 00, 2 → 011, 3 → 010.
    KemH264CabacEncodeDecision(engine, bs, &base[0], subMbType == 0);
    if (subMbType == 0)
        return;
    KemH264CabacEncodeDecision(engine, bs, &base[1], subMbType != 1);
    if (subMbType != 1)
        KemH264CabacEncodeDecision(engine, bs, &base[2], subMbType == 2);
}

void KemH264CabacWriteCbpLuma(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* base,
                              uint32_t conditionsA, uint32_t conditionsB, uint32_t pattern)
{
    // Inside the macroblock a quadrant's condition is 1 when its bit is 0.
    const uint32_t b0 = pattern & 1, b1 = (pattern >> 1) & 1, b2 = (pattern >> 2) & 1, b3 = (pattern >> 3) & 1;
    KemH264CabacEncodeDecision(engine, bs, &base[(conditionsA & 1) + 2 * (conditionsB & 1)], b0);
    KemH264CabacEncodeDecision(engine, bs, &base[(b0 ^ 1) + 2 * ((conditionsB >> 1) & 1)], b1);
    KemH264CabacEncodeDecision(engine, bs, &base[((conditionsA >> 1) & 1) + 2 * (b0 ^ 1)], b2);
    KemH264CabacEncodeDecision(engine, bs, &base[(b2 ^ 1) + 2 * (b1 ^ 1)], b3);
}

void KemH264CabacWriteCbpChroma(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* base,
                                uint32_t increment0, uint32_t increment1, uint32_t value)
{
    KemH264CabacEncodeDecision(engine, bs, &base[increment0 & 3], value != 0);
    if (value)
        KemH264CabacEncodeDecision(engine, bs, &base[4 + (increment1 & 3)], value == 2);
}

void KemH264CabacWriteMbQpDelta(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* base,
                                uint32_t increment, int32_t delta)
{
    const uint32_t k = delta > 0 ? 2 * (uint32_t)delta - 1 : 2 * (uint32_t)(-(int64_t)delta);
    KemH264CabacEncodeDecision(engine, bs, &base[increment ? 1 : 0], k != 0);
    if (k == 0)
        return;
    KemH264CabacContext* c = &base[2];
    for (uint32_t i = 1; i < k; ++i)
    {
        KemH264CabacEncodeDecision(engine, bs, c, 1);
        c = &base[3];
    }
    KemH264CabacEncodeDecision(engine, bs, c, 0);
}

void KemH264CabacWriteRemIntraPredMode(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* base,
                                       uint32_t value)
{
    KemH264CabacEncodeDecision(engine, bs, base, value & 1);
    KemH264CabacEncodeDecision(engine, bs, base, (value >> 1) & 1);
    KemH264CabacEncodeDecision(engine, bs, base, (value >> 2) & 1);
}

void KemH264CabacWriteIntraChromaPredMode(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* base,
                                          uint32_t increment, uint32_t mode)
{
    KemH264CabacEncodeDecision(engine, bs, &base[increment > 2 ? 2 : increment], mode != 0);
    if (mode == 0)
        return;
    KemH264CabacEncodeDecision(engine, bs, &base[3], mode > 1);
    if (mode > 1)
        KemH264CabacEncodeDecision(engine, bs, &base[3], mode > 2);
}

void KemH264CabacWriteRefIdx(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* base,
                             uint32_t increment, uint32_t value)
{
    KemH264CabacEncodeDecision(engine, bs, &base[increment > 3 ? 3 : increment], value != 0);
    if (value == 0)
        return;
    KemH264CabacContext* c = &base[4];
    for (uint32_t i = 1; i < value; ++i)
    {
        KemH264CabacEncodeDecision(engine, bs, c, 1);
        c = &base[5];
    }
    KemH264CabacEncodeDecision(engine, bs, c, 0);
}

void KemH264CabacWriteMvd(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* base,
                          uint32_t increment, int32_t mvd)
{
    static const uint8_t kPrefixCtx[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
    const uint32_t a = mvd < 0 ? (uint32_t)(-(int64_t)mvd) : (uint32_t)mvd;
    const uint32_t prefix = a < 9 ? a : 9;
    KemH264CabacEncodeDecision(engine, bs, &base[increment > 2 ? 2 : increment], a != 0);
    if (a == 0)
        return;
    for (uint32_t i = 1; i < prefix; ++i)
        KemH264CabacEncodeDecision(engine, bs, &base[kPrefixCtx[i]], 1);
    if (prefix < 9)
    {
        KemH264CabacEncodeDecision(engine, bs, &base[kPrefixCtx[prefix]], 0);
        KemH264CabacEncodeBypass(engine, bs, mvd < 0);
    }
    else
    {
        ExpGolombBypass(engine, bs, a - 9, 3, mvd < 0, 1);
    }
}

namespace
{
// Scan position → raster position of a block whose rows are `stride` apart.
inline void BuildScan(uint32_t* raster, uint32_t stride, uint32_t first, uint32_t last)
{
    if (last == 63)
        for (uint32_t i = first; i <= last; ++i)
            raster[i] = (uint32_t)(KemH264ZigZag8x8[i] >> 3) * stride + (KemH264ZigZag8x8[i] & 7);
    else if (last == 3)
        for (uint32_t i = first; i <= last; ++i)
            raster[i] = (i >> 1) * stride + (i & 1);
    else
        for (uint32_t i = first; i <= last; ++i)
            raster[i] = (uint32_t)(KemH264ZigZag4x4[i] >> 2) * stride + (KemH264ZigZag4x4[i] & 3);
}
} // namespace

uint32_t KemH264CabacWriteResidualBlock(KemH264CabacEncoder* engine, KemH264Bitstream* bs,
                                        KemH264CabacContext* codedBlockFlagBase, uint32_t codedBlockFlagIncrement,
                                        KemH264CabacContext* significantBase, KemH264CabacContext* lastBase,
                                        KemH264CabacContext* levelBase, const int16_t* levels, uint32_t stride,
                                        uint32_t first, uint32_t last, uint8_t* totalCoeff)
{
    const bool block8x8 = last == 63;
    if (last > 63)
        last = 63;
    if (!block8x8 && last > 15)
        last = 15;
    if (first > last)
        first = last;

    // The block's non-zero levels with their scan positions counted from the first index.
    int32_t coeff[64];
    uint8_t position[64];
    uint32_t count = 0;
    uint32_t raster[64];
    BuildScan(raster, stride, first, last);
    for (uint32_t i = first; i <= last; ++i)
    {
        const int32_t v = levels[raster[i]];
        coeff[count] = v;
        position[count] = (uint8_t)(i - first);
        count += v != 0;
    }
    *totalCoeff = (uint8_t)count;

    if (!block8x8)
        KemH264CabacEncodeDecision(engine, bs, &codedBlockFlagBase[codedBlockFlagIncrement & 3], count != 0);
    if (count == 0)
        return 0;

    // Significance map up to the last non-zero level; at the last scan index both flags are
    // inferred.
    const uint32_t n = last - first + 1;
    const uint32_t lastNonZero = position[count - 1];
    const uint8_t* significantInc = KemH264CabacSignificant8x8Inc;
    const uint8_t* lastInc = KemH264CabacLast8x8Inc;
    if (!block8x8)
    {
        static const uint8_t kIdentity[64] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                              16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
                                              32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
                                              48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
        significantInc = kIdentity;
        lastInc = kIdentity;
    }
    uint32_t i = 0;
    for (uint32_t k = 0; k + 1 < count; ++k)
    {
        for (; i < position[k]; ++i)
            KemH264CabacEncodeDecision(engine, bs, &significantBase[significantInc[i]], 0);
        KemH264CabacEncodeDecision(engine, bs, &significantBase[significantInc[i]], 1);
        KemH264CabacEncodeDecision(engine, bs, &lastBase[lastInc[i]], 0);
        ++i;
    }
    for (; i < lastNonZero; ++i)
        KemH264CabacEncodeDecision(engine, bs, &significantBase[significantInc[i]], 0);
    if (lastNonZero + 1 < n)
    {
        KemH264CabacEncodeDecision(engine, bs, &significantBase[significantInc[lastNonZero]], 1);
        KemH264CabacEncodeDecision(engine, bs, &lastBase[lastInc[lastNonZero]], 1);
    }

    // Levels from the last one back: coeff_abs_level_minus1 as a truncated unary prefix of 14
    // and an order-0 Exp-Golomb suffix, then the sign.
    uint32_t equal1 = 0;
    uint32_t greater1 = 0;
    for (uint32_t k = count; k-- > 0;)
    {
        const int32_t level = coeff[k];
        const uint32_t sign = level < 0;
        const uint32_t absMinus1 = (uint32_t)(sign ? -(int64_t)level : level) - 1;
        const uint32_t inc0 = greater1 ? 0 : (equal1 + 1 > 4 ? 4 : equal1 + 1);
        if (absMinus1 == 0)
        {
            KemH264CabacEncodeDecision(engine, bs, &levelBase[inc0], 0);
            KemH264CabacEncodeBypass(engine, bs, sign);
            ++equal1;
            continue;
        }
        KemH264CabacEncodeDecision(engine, bs, &levelBase[inc0], 1);
        KemH264CabacContext* rest = &levelBase[5 + (greater1 > 4 ? 4 : greater1)];
        ++greater1;
        if (absMinus1 < 14)
        {
            for (uint32_t j = 1; j < absMinus1; ++j)
                KemH264CabacEncodeDecision(engine, bs, rest, 1);
            KemH264CabacEncodeDecision(engine, bs, rest, 0);
            KemH264CabacEncodeBypass(engine, bs, sign);
        }
        else
        {
            for (uint32_t j = 1; j < 14; ++j)
                KemH264CabacEncodeDecision(engine, bs, rest, 1);
            ExpGolombBypass(engine, bs, absMinus1 - 14, 0, sign, 1);
        }
    }
    return 1;
}
