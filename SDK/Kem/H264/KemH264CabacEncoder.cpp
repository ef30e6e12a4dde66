/*
 * Turns H.264 macroblock syntax elements into CABAC bits. A writer function maps its value to bins
 * and picks contexts for them; the bins narrow the interval held in range and low, and bits that
 * are settled leave through PutBit into the bitstream. Engine, bitstream and adaptive contexts
 * belong to the caller and carry state from call to call, so elements must be written in the order
 * the decoder reads them. Initialise the engine before the first bin, and end with a terminating
 * bin of 1 followed by the flush.
 */
#include "H264/KemH264CabacEncoder.h"

#include "H264/KemH264BitWriter.h"
#include "H264/KemH264EncMacroblock.h" // scan orders

namespace
{

// Runs of outstanding bits are written a word at a time: 32 ones, 32 zeros.
const uint32_t kOutstandingWord[2] = {0xFFFFFFFFu, 0u};

// One bit at the writer's cursor with the bit writer's rules (bits past capacity advance the
// cursor only), without the general writer's call: most renormalisations write a single bit.
inline void WriteBit(KemH264Bitstream* bs, uint32_t bit)
{
    const uint32_t position = bs->bitPosition;
    const uint32_t at = position >> 3;
    const uint32_t shift = 7 - (position & 7);
    if (at < bs->capacity)
    {
        // Keeps the bits already written above the cursor and zeroes the rest: at bit 3 the mask
        // is 0xFF00 >> 3, whose low byte is 0xE0. A fresh byte starts from 0, so its old content
        // is not read.
        const uint8_t kept = shift == 7 ? 0 : (uint8_t)(bs->data[at] & (0xFF00u >> (position & 7)));
        bs->data[at] = (uint8_t)(kept | (bit << shift));
        // A byte counts towards size as soon as its first bit is written.
        if (shift == 7)
            bs->size = at + 1;
    }
    bs->bitPosition = position + 1;
    bs->bytePosition = (position + 1) >> 3;
    bs->bitOffset = (int32_t)((position + 1) & 7);
}

// Writes a settled bit followed by the outstanding bits, which are its inverse. While firstBit is
// 0 the bit itself is swallowed, because the first one out of the 10-bit low register is not part
// of the stream; firstBit is 1 from then on.
inline void PutBit(KemH264CabacEncoder* e, KemH264Bitstream* bs, uint32_t bit)
{
    uint32_t outstanding = e->outstanding;
    if (e->firstBit && outstanding == 0)
    {
        WriteBit(bs, bit);
        return;
    }
    if (e->firstBit)
    {
        // The bit and as many outstanding bits as fit into one 32-bit write.
        const uint32_t take = outstanding < 31 ? outstanding : 31;
        // With 3 bits outstanding, a 1 is written as 1000 and a 0 as 0111. Taking at most 31 keeps
        // the write, which includes the bit itself, within 32 bits.
        const uint32_t run = take ? (bit ? 0u : (1u << take) - 1) : 0u;
        KemH264BitstreamPutBits(bs, (bit << take) | run, take + 1);
        outstanding -= take;
    }
    e->firstBit = 1;
    const uint32_t word = kOutstandingWord[bit & 1];
    // Leaves 1 to 32 bits for the last write: 39 remaining are written as 32 and then 7.
    while (outstanding > 32)
    {
        KemH264BitstreamPutBits(bs, word, 32);
        outstanding -= 32;
    }
    if (outstanding)
        KemH264BitstreamPutBits(bs, word, outstanding);
    e->outstanding = 0;
}

// Doubles range until it is at least 256 again, settling or postponing one bit per doubling; a
// range of 100 takes two steps, to 400.
inline void Renormalise(KemH264CabacEncoder* e, KemH264Bitstream* bs)
{
    uint32_t range = e->range;
    uint32_t low = e->low;
    while (range < 256)
    {
        if (low < 256)
        {
            PutBit(e, bs, 0);
        }
        else if (low >= 512)
        {
            low -= 512;
            PutBit(e, bs, 1);
        }
        else
        {
            // The interval may straddle 512, so the bit is not known yet. It is counted, and a
            // later PutBit writes it as the inverse of the bit that settles it.
            low -= 256;
            ++e->outstanding;
        }
        range <<= 1;
        low <<= 1;
    }
    e->range = (uint16_t)range;
    e->low = (uint16_t)low;
}

inline void Decision(KemH264CabacEncoder* e, KemH264Bitstream* bs, KemH264CabacContext* c, uint32_t bin)
{
    // Expects range to be at least 256, as renormalising leaves it. Bits 6 and 7 then select one
    // of four quarters: 400 >> 6 is 6, which gives column 2.
    const uint32_t lps = KemH264CabacRangeLps[c->state][(e->range >> 6) & 3];
    e->range = (uint16_t)(e->range - lps);
    if (bin == c->mps)
    {
        if (c->state < 62)
            ++c->state;
        // The more probable symbol keeps low where it is, so while range is still large enough
        // nothing has to be shifted out.
        if (e->range >= 256)
            return;
    }
    else
    {
        // The less probable symbol takes the upper part of the interval, so low moves up by what
        // remains of range before range shrinks to lps.
        e->low = (uint16_t)(e->low + e->range);
        e->range = (uint16_t)lps;
        // The probable value flips at state 0, tested before the table replaces the state.
        if (c->state == 0)
            c->mps ^= 1;
        c->state = KemH264CabacTransLps[c->state];
    }
    Renormalise(e, bs);
}

inline void Bypass(KemH264CabacEncoder* e, KemH264Bitstream* bs, uint32_t bin)
{
    // Doubling low stands in for halving range, so the limits are 512 and 1024 instead of 256 and
    // 512. With range 300 and low 400, a bin of 1 gives 1100: a 1 is written and low becomes 76.
    uint32_t low = (uint32_t)e->low << 1;
    if (bin)
        low += e->range;
    if (low >= 1024)
    {
        PutBit(e, bs, 1);
        low -= 1024;
    }
    else if (low >= 512)
    {
        low -= 512;
        ++e->outstanding;
    }
    else
    {
        PutBit(e, bs, 0);
    }
    e->low = (uint16_t)low;
}

// Exp-Golomb code of order k in bypass bins (the suffixes of mvd and coefficient levels).
inline void ExpGolombBypass(KemH264CabacEncoder* e, KemH264Bitstream* bs, uint32_t value, uint32_t k)
{
    // With k = 3, value 10 gives a 1 and leaves 2 with k = 4; then come the closing 0 and the four
    // bits 0010.
    while (value >= (1u << k))
    {
        Bypass(e, bs, 1);
        value -= 1u << k;
        ++k;
    }
    Bypass(e, bs, 0);
    while (k-- > 0)
        Bypass(e, bs, (value >> k) & 1);
}

// The Intra_16x16 part of an intra mb_type after its first bin (1): the terminating 0, the
// luma and chroma flags and the prediction mode. `c` is the context of the luma flag; the
// chroma flag follows it, then the chroma-2 bin (when chroma is coded) and the two mode bins on
// the contexts the reader expects for either case.
void Intra16x16(KemH264CabacEncoder* e, KemH264Bitstream* bs, KemH264CabacContext* luma, KemH264CabacContext* chroma,
                KemH264CabacContext* chroma2, KemH264CabacContext* modeA, KemH264CabacContext* modeB,
                KemH264CabacContext* modeNoChromaA, KemH264CabacContext* modeNoChromaB, uint32_t type)
{
    // Types 1 to 24 fit this split. Type 18 gives t = 17: mode 1, chroma (17 >> 2) % 3 = 1, and
    // the luma flag set because 17 is at least 12.
    const uint32_t t = type - 1;
    const uint32_t mode = t & 3;
    const uint32_t cbpChroma = (t >> 2) % 3;
    // A terminating bin of 1 in this place would announce I_PCM.
    KemH264CabacEncodeTerminate(e, bs, 0);
    Decision(e, bs, luma, t >= 12);
    Decision(e, bs, chroma, cbpChroma != 0);
    if (cbpChroma)
    {
        Decision(e, bs, chroma2, cbpChroma == 2);
        Decision(e, bs, modeA, mode >> 1);
        Decision(e, bs, modeB, mode & 1);
    }
    else
    {
        Decision(e, bs, modeNoChromaA, mode >> 1);
        Decision(e, bs, modeNoChromaB, mode & 1);
    }
}

} // namespace

void KemH264CabacEncoderInit(KemH264CabacEncoder* engine)
{
    // Range has 9 bits and low 10. Clearing firstBit makes PutBit swallow the first bit, so this
    // has to run before the first bin of a new arithmetic codeword.
    engine->range = 510;
    engine->low = 0;
    engine->outstanding = 0;
    engine->firstBit = 0;
}

void KemH264CabacPutBit(KemH264CabacEncoder* engine, KemH264Bitstream* bs, uint32_t bit)
{
    // The mask matters because PutBit shifts the bit into the output word, where higher bits would
    // spoil its neighbours.
    PutBit(engine, bs, bit & 1);
}

void KemH264CabacEncodeDecision(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* context,
                                uint32_t bin)
{
    Decision(engine, bs, context, bin & 1);
}

void KemH264CabacEncodeBypass(KemH264CabacEncoder* engine, KemH264Bitstream* bs, uint32_t bin)
{
    Bypass(engine, bs, bin & 1);
}

void KemH264CabacEncodeTerminate(KemH264CabacEncoder* engine, KemH264Bitstream* bs, uint32_t bin)
{
    engine->range = (uint16_t)(engine->range - 2);
    if (bin)
    {
        engine->low = (uint16_t)(engine->low + engine->range);
        // Seven doublings bring 2 back to 256, which pushes out the bits that the flush relies on.
        // No further bins may follow in this codeword.
        engine->range = 2;
        Renormalise(engine, bs);
    }
    else if (engine->range < 256)
    {
        Renormalise(engine, bs);
    }
}

void KemH264CabacEncoderFlush(KemH264CabacEncoder* engine, KemH264Bitstream* bs)
{
    // Bit 9 of low goes through PutBit so that outstanding bits are resolved before the last two
    // bits are written directly.
    PutBit(engine, bs, (engine->low >> 9) & 1);
    // Writes bits 8 and 7 of low with the last one forced to 1, where it serves as the RBSP stop
    // bit. With low 704, bit 9 is 1 and these two are 01.
    KemH264BitstreamPutBits(bs, ((engine->low >> 7) & 3) | 1, 2);
    if (bs->bitPosition & 7)
        KemH264BitstreamPutBits(bs, 0, 8 - (bs->bitPosition & 7));
}

void KemH264CabacWriteMbTypeI(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* base,
                              uint32_t increment, uint32_t mbType)
{
    // Type 0 ends after this one bin; the neighbour-based increment picks among the first three
    // contexts.
    Decision(engine, bs, &base[increment > 2 ? 2 : increment], mbType != 0);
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
        // Types 3 and 4 are both 8x8 and share the bins 001.
        const uint32_t bins = kBins[mbType > 3 ? 3 : mbType];
        const uint32_t b1 = bins >> 1;
        Decision(engine, bs, &base[0], 0);
        Decision(engine, bs, &base[1], b1);
        Decision(engine, bs, &base[2 + b1], bins & 1);
        return;
    }
    Decision(engine, bs, &base[0], 1);
    // Type 5 is the intra type without a 16x16 prediction, and higher ones are intra 16x16 offset
    // by 5, so 23 is written as 18. This context is also the one for the last bin of 16x8 and
    // 8x16.
    Decision(engine, bs, &base[3], mbType != 5);
    if (mbType != 5)
        Intra16x16(engine, bs, &base[4], &base[5], &base[5], &base[6], &base[6], &base[6], &base[6], mbType - 5);
}

void KemH264CabacWriteSubMbTypeP(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* base,
                                 uint32_t subMbType)
{
    // 0 → 1, 1 → 00, 2 → 011, 3 → 010.
    Decision(engine, bs, &base[0], subMbType == 0);
    if (subMbType == 0)
        return;
    Decision(engine, bs, &base[1], subMbType != 1);
    if (subMbType != 1)
        Decision(engine, bs, &base[2], subMbType == 2);
}

void KemH264CabacWriteCbpLuma(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* base,
                              uint32_t conditionsA, uint32_t conditionsB, uint32_t pattern)
{
    // Inside the macroblock a quadrant's condition is 1 when its bit is 0.
    const uint32_t b0 = pattern & 1, b1 = (pattern >> 1) & 1, b2 = (pattern >> 2) & 1, b3 = (pattern >> 3) & 1;
    // Bit 0 of conditionsA is the left neighbour of quadrant 0 and bit 1 that of quadrant 2; in
    // conditionsB they are the neighbours above quadrants 0 and 1. For pattern 5, quadrant 3 uses
    // context 0 + 2 * 1 = 2.
    Decision(engine, bs, &base[(conditionsA & 1) + 2 * (conditionsB & 1)], b0);
    Decision(engine, bs, &base[(b0 ^ 1) + 2 * ((conditionsB >> 1) & 1)], b1);
    Decision(engine, bs, &base[((conditionsA >> 1) & 1) + 2 * (b0 ^ 1)], b2);
    Decision(engine, bs, &base[(b2 ^ 1) + 2 * (b1 ^ 1)], b3);
}

void KemH264CabacWriteCbpChroma(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* base,
                                uint32_t increment0, uint32_t increment1, uint32_t value)
{
    Decision(engine, bs, &base[increment0 & 3], value != 0);
    // The second bin tells 1 from 2 on its own group of four contexts.
    if (value)
        Decision(engine, bs, &base[4 + (increment1 & 3)], value == 2);
}

void KemH264CabacWriteMbQpDelta(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* base,
                                uint32_t increment, int32_t delta)
{
    // Interleaves the signs: 1, -1, 2, -2 become 1, 2, 3, 4. Negating in 64 bits keeps the
    // smallest int32_t from overflowing.
    const uint32_t k = delta > 0 ? 2 * (uint32_t)delta - 1 : 2 * (uint32_t)(-(int64_t)delta);
    Decision(engine, bs, &base[increment ? 1 : 0], k != 0);
    if (k == 0)
        return;
    KemH264CabacContext* c = &base[2];
    // For k = 3 the bins are 1, 1, 1, 0 on base[0] or base[1], then base[2], base[3] and base[3].
    for (uint32_t i = 1; i < k; ++i)
    {
        Decision(engine, bs, c, 1);
        c = &base[3];
    }
    Decision(engine, bs, c, 0);
}

void KemH264CabacWriteRemIntraPredMode(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* base,
                                       uint32_t value)
{
    // Lowest bit first on one shared context: 4 is written 0, 0, 1.
    Decision(engine, bs, base, value & 1);
    Decision(engine, bs, base, (value >> 1) & 1);
    Decision(engine, bs, base, (value >> 2) & 1);
}

void KemH264CabacWriteIntraChromaPredMode(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* base,
                                          uint32_t increment, uint32_t mode)
{
    Decision(engine, bs, &base[increment > 2 ? 2 : increment], mode != 0);
    if (mode == 0)
        return;
    Decision(engine, bs, &base[3], mode > 1);
    // Mode 2 is 110 and mode 3 is 111; being the largest, 3 needs no closing 0.
    if (mode > 1)
        Decision(engine, bs, &base[3], mode > 2);
}

void KemH264CabacWriteRefIdx(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* base,
                             uint32_t increment, uint32_t value)
{
    Decision(engine, bs, &base[increment > 3 ? 3 : increment], value != 0);
    if (value == 0)
        return;
    // Value 2 gives 1, 1, 0: the second bin uses base[4], later ones base[5].
    KemH264CabacContext* c = &base[4];
    for (uint32_t i = 1; i < value; ++i)
    {
        Decision(engine, bs, c, 1);
        c = &base[5];
    }
    Decision(engine, bs, c, 0);
}

void KemH264CabacWriteMvd(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* base,
                          uint32_t increment, int32_t mvd)
{
    static const uint8_t kPrefixCtx[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
    const uint32_t a = mvd < 0 ? (uint32_t)(-(int64_t)mvd) : (uint32_t)mvd;
    // Magnitudes from 9 up fill the prefix with nine ones and no closing 0. For -12 the suffix
    // codes 12 - 9 = 3 as 0011, and the sign bin 1 follows.
    const uint32_t prefix = a < 9 ? a : 9;
    KemH264CabacContext* first = &base[increment > 2 ? 2 : increment];
    for (uint32_t i = 0; i < prefix; ++i)
        Decision(engine, bs, i == 0 ? first : &base[kPrefixCtx[i]], 1);
    if (prefix < 9)
        Decision(engine, bs, prefix == 0 ? first : &base[kPrefixCtx[prefix]], 0);
    else
        ExpGolombBypass(engine, bs, a - 9, 3);
    // Zero has no sign, so a sign bin here would put the decoder out of step.
    if (a)
        Bypass(engine, bs, mvd < 0);
}

uint32_t KemH264CabacWriteResidualBlock(KemH264CabacEncoder* engine, KemH264Bitstream* bs,
                                        KemH264CabacContext* codedBlockFlagBase, uint32_t codedBlockFlagIncrement,
                                        KemH264CabacContext* significantBase, KemH264CabacContext* lastBase,
                                        KemH264CabacContext* levelBase, const int16_t* levels, uint32_t stride,
                                        uint32_t first, uint32_t last, uint8_t* totalCoeff)
{
    const bool block8x8 = last == 63;
    if (last > 63)
        last = 63;
    if (first > last)
        first = last;

    // The block's levels in scan order, from the first scan index.
    int32_t coeff[64];
    uint32_t n = 0;
    uint32_t lastNonZero = 0;
    uint32_t count = 0;
    for (uint32_t i = first; i <= last; ++i, ++n)
    {
        uint32_t raster;
        // A last index of 3 marks a 2x2 block, read row by row instead of by zigzag.
        if (block8x8)
            raster = (uint32_t)(KemH264ZigZag8x8[i] >> 3) * stride + (KemH264ZigZag8x8[i] & 7);
        else if (last == 3)
            raster = (i >> 1) * stride + (i & 1);
        else
            raster = (uint32_t)(KemH264ZigZag4x4[i & 15] >> 2) * stride + (KemH264ZigZag4x4[i & 15] & 3);
        coeff[n] = levels[raster];
        if (coeff[n])
        {
            // Counted from first, not from scan index 0, so a block that starts at index 1 still
            // uses the first map contexts.
            lastNonZero = n;
            ++count;
        }
    }
    *totalCoeff = (uint8_t)count;

    // An 8x8 block gets no coded-block flag here, so when it is empty nothing is written at all.
    if (!block8x8)
        Decision(engine, bs, &codedBlockFlagBase[codedBlockFlagIncrement & 3], count != 0);
    if (count == 0)
        return 0;

    // Significance map up to the last non-zero level; at the last scan index both flags are
    // inferred.
    for (uint32_t i = 0; i < lastNonZero; ++i)
    {
        const uint32_t significant = coeff[i] != 0;
        Decision(engine, bs, &significantBase[block8x8 ? KemH264CabacSignificant8x8Inc[i] : i], significant);
        if (significant)
            Decision(engine, bs, &lastBase[block8x8 ? KemH264CabacLast8x8Inc[i] : i], 0);
    }
    // When the last non-zero level sits at the final scan index, as with n = 16 and lastNonZero =
    // 15, the decoder infers it from having seen no last flag.
    if (lastNonZero + 1 < n)
    {
        Decision(engine, bs, &significantBase[block8x8 ? KemH264CabacSignificant8x8Inc[lastNonZero] : lastNonZero], 1);
        Decision(engine, bs, &lastBase[block8x8 ? KemH264CabacLast8x8Inc[lastNonZero] : lastNonZero], 1);
    }

    // Levels from the last one back: coeff_abs_level_minus1 as a truncated unary prefix of 14
    // and an order-0 Exp-Golomb suffix, then the sign.
    uint32_t equal1 = 0;
    uint32_t greater1 = 0;
    for (uint32_t k = lastNonZero + 1; k-- > 0;)
    {
        const int32_t level = coeff[k];
        if (level == 0)
            continue;
        const uint32_t absMinus1 = (uint32_t)(level < 0 ? -(int64_t)level : level) - 1;
        // Rises from 1 to 4 with the ones seen so far and stays 0 once a larger level has
        // occurred: magnitudes 1, 1, 3, 1 in coding order use 1, 2, 3, 0.
        const uint32_t inc0 = greater1 ? 0 : (equal1 + 1 > 4 ? 4 : equal1 + 1);
        Decision(engine, bs, &levelBase[inc0], absMinus1 != 0);
        if (absMinus1)
        {
            KemH264CabacContext* rest = &levelBase[5 + (greater1 > 4 ? 4 : greater1)];
            const uint32_t prefix = absMinus1 < 14 ? absMinus1 : 14;
            // Starts at 1 because the first prefix bin is already written. An absMinus1 of 5 gives
            // five ones and a 0; 20 gives fourteen ones and then the suffix for 6.
            for (uint32_t i = 1; i < prefix; ++i)
                Decision(engine, bs, rest, 1);
            if (prefix < 14)
                Decision(engine, bs, rest, 0);
            else
                ExpGolombBypass(engine, bs, absMinus1 - 14, 0);
            ++greater1;
        }
        else
        {
            ++equal1;
        }
        // The sign follows its own level directly, before the next one back is coded.
        Bypass(engine, bs, level < 0);
    }
    return 1;
}
