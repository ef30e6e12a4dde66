/*
 * Reads the macroblocks of one H.264 slice, CAVLC or CABAC, into macroblock records and
 * coefficient buffers. KemH264ParseSliceData walks the slice in raster order: it clears a record,
 * works out which neighbours may be used, and then either infers a skipped macroblock or clears
 * the coefficients and runs ParseMb with the reader of the slice's entropy coder. Later
 * macroblocks predict from the records of earlier ones, so the order cannot change. The context
 * carries the running QP, the neighbour caches and the CABAC state from one macroblock to the
 * next. CAVLC blocks have two readers, a fast one away from the end of the data and a bounded one
 * near it, which must give the same results.
 */
#include "H264/decoder/KemH264MbParse.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "H264/common/KemH264BitReader.h"
#include "H264/decoder/KemH264DecoderConfig.h"
#include "H264/decoder/KemH264MbParseCavlcTables.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264MvPrediction.h"
#include "H264/common/KemH264Status.h"
#include "Os/KemLog.h"

namespace
{
// Returns from the function it stands in, where 0 means failure, so it does not belong inside a
// lambda. The do and while make it one statement, which keeps it correct under an if without
// braces.
#define MB_FAIL(...)                                                                                                   \
    do                                                                                                                 \
    {                                                                                                                  \
        KEM_LOG_DEBUG(KemH264DecoderGetLogCategory(), __VA_ARGS__);                                                   \
        return 0;                                                                                                      \
    } while (0)

// A prefix-free code table looked up by its run of leading zeros (up to maxZeros) and the
// `suffixBits` bits after the first 1: small enough to stay in the first-level cache. An
// entry is code length << 8 | value, 0 for no code.
struct Vlc
{
    // Row and column of the table: a code with z zeros before its first 1 lies in row z, and the
    // bits after that 1 pick the column among 1 << suffixBits.
    uint32_t maxZeros = 0;
    uint32_t suffixBits = 0;
    bool allZeroCode = false; // a code of maxZeros zeros: every longer run of zeros reads it
    std::vector<uint16_t> table;

    // Sizes the table for the codes (one pass over them first).
    void Plan(const char* code)
    {
        // Take the codes 1, 01 and 0011 as an example: the longest run is 2 zeros and the longest
        // suffix 4 − 2 − 1 = 1 bit, so Allocate makes (2 + 1) << 1 = 6 entries.
        uint32_t len = (uint32_t)strlen(code), zeros = 0;
        while (zeros < len && code[zeros] == '0')
            ++zeros;
        if (zeros > maxZeros)
            maxZeros = zeros;
        if (zeros < len && len - zeros - 1 > suffixBits)
            suffixBits = len - zeros - 1;
    }
    // Needs Plan to have seen every code, as Add does not grow the table. Zero can stand for no
    // code because a real entry has a length of at least 1 in its high byte.
    void Allocate() { table.assign((maxZeros + 1) << suffixBits, 0); }
    void Add(const char* code, uint32_t value)
    {
        uint32_t len = (uint32_t)strlen(code), zeros = 0;
        while (zeros < len && code[zeros] == '0')
            ++zeros;
        uint32_t rest = 0, restLen = zeros < len ? len - zeros - 1 : 0;
        for (uint32_t i = zeros + 1; i < len; ++i)
            rest = (rest << 1) | (uint32_t)(code[i] - '0');
        // A code with a shorter suffix than the widest one owns every entry that begins with its
        // bits. In a table with one suffix bit, 01 has none of its own, so shift is 1 and it fills
        // entries 2 and 3; 0011 has shift 0 and fills entry 5 alone, and entry 4 stays 0.
        uint32_t shift = suffixBits - restLen;
        uint32_t base = zeros << suffixBits;
        // With no 1 in the code there is no suffix to compare, so the whole row gets it. ReadVlc
        // sends longer runs of zeros to the row of maxZeros, which is why such a code must be the
        // one with the longest run.
        if (zeros == len) // all zeros: every suffix
        {
            shift = suffixBits;
            rest = 0;
            allZeroCode = true;
        }
        for (uint32_t k = rest << shift; k < ((rest + 1) << shift); ++k)
            table[base + k] = (uint16_t)(len << 8 | value);
    }
};

// The tables of the bounded reader. totalZeros and totalZerosDc are indexed by TotalCoeff − 1, and
// runBefore by the zeros left − 1, with 7 or more sharing the last table.
struct CavlcTables
{
    Vlc coeffToken[4]; // classes 0, 1, 2 and chroma DC
    Vlc totalZeros[15];
    Vlc totalZerosDc[3];
    Vlc runBefore[7];

    CavlcTables()
    {
        using namespace kem_h264_cavlc;
        // Goes over the codes twice, since the size must be known before the first Add. A null
        // string marks a value that has no code in this table and is passed over both times.
        auto build = [](Vlc& vlc, const char* const* codes, uint32_t count, uint32_t stride, auto valueOf) {
            for (uint32_t i = 0; i < count; ++i)
                if (codes[i * stride])
                    vlc.Plan(codes[i * stride]);
            vlc.Allocate();
            for (uint32_t i = 0; i < count; ++i)
                if (codes[i * stride])
                    vlc.Add(codes[i * stride], valueOf(i));
        };
        // The flat index i of the 17 × 4 array is itself the stored value, so a reader gets
        // TotalCoeff back with value >> 2 and TrailingOnes with value & 3: i = 22 is TotalCoeff 5
        // with 2 trailing ones.
        for (int t = 0; t < 4; ++t)
            build(coeffToken[t], &kCoeffToken[t][0][0], 17 * 4, 1, [](uint32_t i) { return i; }); // TotalCoeff × 4 + TrailingOnes
        for (int tc = 0; tc < 15; ++tc)
            build(totalZeros[tc], kTotalZeros[tc], 16, 1, [](uint32_t i) { return i; });
        for (int tc = 0; tc < 3; ++tc)
            build(totalZerosDc[tc], kTotalZerosChromaDc[tc], 4, 1, [](uint32_t i) { return i; });
        for (int zl = 0; zl < 7; ++zl)
            build(runBefore[zl], kRunBefore[zl], 15, 1, [](uint32_t i) { return i; });
    }
};

const CavlcTables& Tables()
{
    // Built on the first call; the language makes that initialisation happen once even when
    // several threads arrive together.
    static const CavlcTables tables;
    return tables;
}

// The bit reader's bounded window for a cursor near the end of the data, from the cursor's
// values: a reader holding its cursor in a local record keeps it in registers.
__attribute__((noinline)) uint32_t PeekNearEnd(uint8_t* data, uint32_t size, uint32_t position, uint32_t n)
{
    // The position is held three ways in the cursor and they must agree: position 43 gives byte 5
    // and bit offset 3. Working on a record of its own leaves the caller's cursor untouched.
    KemH264Bitstream at{};
    at.data = data;
    at.size = at.capacity = size;
    at.bitPosition = position;
    at.bytePosition = position >> 3;
    at.bitOffset = int32_t(position & 7);
    return KemH264BitReaderPeekBits(&at, n);
}

// The next n bits (0 to 32) without moving: eight bytes at once while they lie inside the
// data, else the bit reader's bounded window.
__attribute__((always_inline)) inline uint32_t Peek(const KemH264Bitstream* bs, uint32_t n)
{
    uint32_t position = bs->bitPosition;
    uint32_t byte = position >> 3;
    // Eight bytes shifted left by at most 7 leave 57 good bits, more than the 32 that can be asked
    // for. n = 0 must not come in here, since the shift by 64 − n would then be a shift by 64,
    // which is undefined.
    if (__builtin_expect(n && byte + 8 <= bs->size, 1))
    {
        uint64_t w;
        memcpy(&w, bs->data + byte, 8);
        w = __builtin_bswap64(w) << (position & 7);
        return (uint32_t)(w >> (64 - n));
    }
    return PeekNearEnd(bs->data, bs->size, position, n);
}

// Peek does not move the cursor, so the skip afterwards decides how far the read went, also when
// the bits came from the bounded window.
inline uint32_t Read(KemH264Bitstream* bs, uint32_t n)
{
    uint32_t v = Peek(bs, n);
    KemH264BitReaderSkipBits(bs, n);
    return v;
}

// ue(v) / se(v) of a code of at most 31 bits lying inside the next eight bytes of data: one
// peek; anything else (longer codes, the end of the data) through the bit reader.
inline bool ReadUe(KemH264Bitstream* bs, uint32_t* codeNum)
{
    if (__builtin_expect((bs->bitPosition >> 3) + 8 <= bs->size, 1))
    {
        const uint32_t next = Peek(bs, 32);
        // At least 0x10000 means at most 15 leading zeros, hence a code of at most 31 bits that
        // lies whole in next. The bits 00101 have 2 zeros, so length is 5, the top five bits are
        // 5, and codeNum is 4.
        if (next >= 0x10000u)
        {
            const uint32_t length = 2 * (uint32_t)__builtin_clz(next) + 1;
            *codeNum = (next >> (32 - length)) - 1;
            KemH264BitReaderSkipBits(bs, length);
            return true;
        }
    }
    return KemH264BitstreamReadUe32(bs, codeNum) != 0;
}

// The same short path as ReadUe with the code number turned into a signed value: odd numbers are
// positive and even ones negative or zero, so k = 3 gives 2 and k = 4 gives −2.
inline bool ReadSe(KemH264Bitstream* bs, int32_t* value)
{
    if (__builtin_expect((bs->bitPosition >> 3) + 8 <= bs->size, 1))
    {
        const uint32_t next = Peek(bs, 32);
        if (next >= 0x10000u)
        {
            const uint32_t length = 2 * (uint32_t)__builtin_clz(next) + 1;
            const uint32_t k = (next >> (32 - length)) - 1;
            *value = (k & 1) ? (int32_t)((k + 1) / 2) : -(int32_t)(k / 2);
            KemH264BitReaderSkipBits(bs, length);
            return true;
        }
    }
    return KemH264BitstreamReadSe32(bs, value) != 0;
}

// Reads a code of `vlc`: its length, 0 when none matches.
inline uint32_t ReadVlc(KemH264Bitstream* bs, const Vlc& vlc, uint32_t* value)
{
    // The count of leading zeros is undefined for 0, so 32 stands in for it, more than any row of
    // these tables.
    uint32_t next = Peek(bs, 32);
    uint32_t zeros = next ? (uint32_t)__builtin_clz(next) : 32;
    uint32_t index;
    if (zeros > vlc.maxZeros)
    {
        // A run longer than every code in the table matches nothing, unless the table has a code
        // of zeros alone, which such a run begins with.
        if (!vlc.allZeroCode)
            return 0;
        index = vlc.maxZeros << vlc.suffixBits;
    }
    else
    {
        uint32_t suffix = 0;
        // Shifts the zeros and the first 1 out and keeps the next suffixBits bits. For 0011 in a
        // table with one suffix bit, zeros is 2, the bit after the first 1 is 1, and index becomes
        // 2 << 1 | 1 = 5. The mask drops what the 64-bit shift moved above bit 31.
        if (vlc.suffixBits)
            suffix = (uint32_t)((((uint64_t)next << (zeros + 1)) & 0xFFFFFFFFu) >> (32 - vlc.suffixBits));
        index = (zeros << vlc.suffixBits) | suffix;
    }
    // An empty entry returns before the skip, so the cursor still stands at the start of the
    // unmatched bits.
    uint16_t e = vlc.table[index];
    if (!e)
        return 0;
    uint32_t len = e >> 8;
    KemH264BitReaderSkipBits(bs, len);
    *value = e & 0xFF;
    return len;
}

// Both scan tables turn a scan position into row × width + column of the block; the readers split
// the number again with a shift and a mask before they apply the stride of the destination.
const uint8_t kZigZag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
const uint8_t kZigZag8x8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// coded_block_pattern of Table 9-4 (4:2:0) by codeNum: intra (Intra_4x4, Intra_8x8), inter.
const uint8_t kCbpIntra[48] = {47, 31, 15, 0,  23, 27, 29, 30, 7,  11, 13, 14, 39, 43, 45, 46,
                               16, 3,  5,  10, 12, 19, 21, 26, 28, 35, 37, 42, 44, 1,  2,  4,
                               8,  17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41};
const uint8_t kCbpInter[48] = {0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13,
                               14, 6,  9,  31, 35, 37, 42, 44, 33, 34, 36, 40, 39, 43, 45, 46,
                               17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41};

// Luma 4x4 block (8x8-quadrant order) at block column x and row y, and back.
inline uint32_t BlockAt(uint32_t x, uint32_t y)
{
    // Quadrants are numbered first and the four blocks inside each one next. Column 3, row 1 is in
    // quadrant 1 and is its block 3, so the result is 4 × 1 + 3 = 7; BlockX(7) and BlockY(7) lead
    // back to 3 and 1.
    return 4 * ((y >> 1) * 2 + (x >> 1)) + (y & 1) * 2 + (x & 1);
}
inline uint32_t BlockX(uint32_t b)
{
    return ((b >> 2) & 1) * 2 + (b & 1);
}
inline uint32_t BlockY(uint32_t b)
{
    return (b >> 3) * 2 + ((b >> 1) & 1);
}

inline bool IsInter(const KemH264MbRecord* r)
{
    return r->kind >= KemH264MbKindInter;
}

// TotalCoeff of the blocks a CAVLC macroblock reads and of the neighbours' blocks beside them, for
// the coeff_token table class of each block (nC: the rounded mean of the left and upper blocks'
// TotalCoeff where both are available, else the one available, else 0): the luma blocks in a 5 × 5 raster with the upper neighbour's
// bottom row above and the left neighbour's right column beside them, each chroma plane in 3 × 3;
// 0xFF where the neighbour is not available. Loaded once per macroblock instead of looking into
// the neighbours' records per block.
struct NcGrid
{
    // Entry 5 × (y + 1) + x + 1 belongs to block (x, y). The row above and the column to the left
    // are the neighbours' blocks, so the lookup needs no special case at the edge of the
    // macroblock.
    uint8_t luma[25];
    uint8_t chroma[2][9];

    void Load(const KemH264MbParseContext* c, const KemH264MbRecord* rec)
    {
        // Blocks whose coded_block_pattern bit is off are not read and keep this 0, which is the
        // count their neighbours inside the macroblock must see.
        memset(luma, 0, sizeof luma);
        memset(chroma, 0, sizeof chroma);
        const KemH264MbRecord* left = (c->available & 8) ? rec - 1 : nullptr;
        const KemH264MbRecord* top = (c->available & 4) ? rec - c->widthInMbs : nullptr;
        for (uint32_t i = 0; i < 4; ++i)
        {
            // BlockAt(i, 3) walks the bottom row of the upper macroblock and BlockAt(3, i) the
            // right column of the left one. Chroma counts follow the 16 luma ones, four for each
            // plane, and there the bottom row and right column are picked in the same way.
            luma[1 + i] = top ? top->totalCoeff[BlockAt(i, 3)] : 0xFF;
            luma[5 * (i + 1)] = left ? left->totalCoeff[BlockAt(3, i)] : 0xFF;
        }
        for (uint32_t p = 0; p < 2; ++p)
            for (uint32_t i = 0; i < 2; ++i)
            {
                chroma[p][1 + i] = top ? top->totalCoeff[16 + 4 * p + 2 + i] : 0xFF;
                chroma[p][3 * (i + 1)] = left ? left->totalCoeff[16 + 4 * p + 2 * i + 1] : 0xFF;
            }
    }
    static uint32_t ClassOf(uint32_t a, uint32_t b)
    {
        // Counts of 3 and 4 give (3 + 4 + 1) >> 1 = 4 and class 2; a 3 with the other side missing
        // stays 3 and gives class 1. A real count is at most 16, so it cannot be taken for 0xFF.
        const uint32_t nC = a != 0xFF ? (b != 0xFF ? (a + b + 1) >> 1 : a) : (b != 0xFF ? b : 0);
        return nC < 2 ? 0 : (nC < 4 ? 1 : (nC < 8 ? 2 : 3));
    }
    uint32_t LumaClass(uint32_t x, uint32_t y) const { return ClassOf(luma[5 * (y + 1) + x], luma[5 * y + x + 1]); }
    uint32_t ChromaClass(uint32_t p, uint32_t x, uint32_t y) const
    {
        return ClassOf(chroma[p][3 * (y + 1) + x], chroma[p][3 * y + x + 1]);
    }
    // Must follow each block before the class of the next is asked for, because that class may
    // depend on the count just read.
    void SetLuma(uint32_t x, uint32_t y, uint8_t totalCoeff) { luma[5 * (y + 1) + x + 1] = totalCoeff; }
    void SetChroma(uint32_t p, uint32_t x, uint32_t y, uint8_t totalCoeff) { chroma[p][3 * (y + 1) + x + 1] = totalCoeff; }
};

// The syntax element readers of the two entropy coders.
struct CavlcReader
{
    // Known at compile time, so ParseMb can leave the other coder's branches out of each instance
    // altogether.
    static constexpr bool kCabac = false;
    KemH264MbParseContext* c;
    // Goes to false on a failed Ue and is not set back, while Ue itself returns 0 then. Callers
    // test ok before they use the value, as 0 is a valid code number too.
    bool ok = true;

    uint32_t Flag(uint32_t) { return Read(c->bs, 1); }
    uint32_t Ue()
    {
        uint32_t v = 0;
        if (!ReadUe(c->bs, &v))
            ok = false;
        return v;
    }
    bool Se(int32_t* v) { return ReadSe(c->bs, v); }
};

struct CabacReader
{
    // This reader has no Ue or Se: ParseMb reaches those calls under if constexpr for CAVLC alone.
    static constexpr bool kCabac = true;
    KemH264MbParseContext* c;
    bool ok = true;
    KemH264CabacResidualReader* held = nullptr; // set while the engine's registers are held

    uint32_t Flag(uint32_t ctx)
    {
        // While the registers are held, the engine and the cursor in the context are out of date,
        // so a decision must be taken from the holder. ParseMb sets and clears this pointer
        // together with the hold.
        return held ? KemH264CabacHeldDecision(held, &c->contexts[ctx])
                    : KemH264CabacDecodeDecision(&c->engine, c->bs, &c->contexts[ctx]);
    }
};

// The CABAC elements of a macroblock from the first one after mb_type and the sub_mb_types to
// its last residual block are read with the engine's registers held (KemH264CabacResidualReader);
// given back to the engine and the cursor before anything reads them there, and at the latest
// when the parse returns.
struct CabacHold
{
    KemH264CabacResidualReader reader;
    bool begun = false;
    // Runs on every way out of ParseMb, including the early returns of MB_FAIL, so the engine and
    // cursor are brought up to date after a failure too.
    ~CabacHold()
    {
        if (begun)
            KemH264CabacResidualEnd(&reader);
    }
};

// The increment of the mvd of component `comp` for the block at cache position pos.
inline uint32_t MvdIncrement(const KemH264NeighbourCaches* k, uint32_t pos, int comp)
{
    // The cache is six entries wide, so pos − 1 is the block to the left and pos − 6 the one
    // above. Differences of −2 and 1 have the magnitude sum 3 and give increment 1; a sum of 33
    // gives 2.
    int32_t a = comp ? k->mvd[pos - 1].y : k->mvd[pos - 1].x;
    int32_t b = comp ? k->mvd[pos - 6].y : k->mvd[pos - 6].x;
    int32_t sum = (a < 0 ? -a : a) + (b < 0 ? -b : b);
    return sum < 3 ? 0 : (sum > 32 ? 2 : 1);
}

// condTerm of a coded_block_flag neighbour: 0xFF marks an unavailable macroblock.
inline uint32_t Cond(uint8_t flag, bool intra)
{
    // A missing neighbour counts as coded for an intra macroblock and as not coded for an inter
    // one. The result is 0 or 1 and is weighted by the caller, once for the left side and twice
    // for the upper.
    return flag == 0xFF ? (intra ? 1u : 0u) : (flag ? 1u : 0u);
}

// mb_skip_flag's context increment: the neighbours A and B present and not skipped.
inline uint8_t SkipIncrement(const KemH264MbRecord* rec, uint8_t available, uint32_t width)
{
    // The available bits are tested first because the record before rec, or one row above it, may
    // lie outside the slice or the picture.
    return uint8_t(((available & 8) && (rec - 1)->kind != KemH264MbKindSkip) +
                   ((available & 4) && (rec - width)->kind != KemH264MbKindSkip));
}

// The CABAC context increments that depend on the neighbours A and B, as
// KemH264LoadNeighbourCachesCabac works them out; the motion caches and the neighbours'
// coded_block_flags are loaded only by a macroblock that reads them.
void LoadCabacIncrements(const KemH264MbRecord* rec, uint8_t available, uint32_t width, KemH264NeighbourCaches* k)
{
    const KemH264MbRecord* a = (available & 8) ? rec - 1 : nullptr;
    const KemH264MbRecord* b = (available & 4) ? rec - width : nullptr;
    // Some counters do not start at 0: chroma1 counts up from 4, the second group of chroma
    // increments, and base counts down from 2, by one for each neighbour that was coded in base
    // mode.
    uint32_t skip = 0, mbType = 0, cbpA = 0, cbpB = 0, chroma0 = 0, chroma1 = 4, chromaPred = 0, t8x8 = 0, base = 2;
    auto add = [&](const KemH264MbRecord* n, uint32_t weight)
    {
        const uint32_t kind = n->kind, cbp = n->codedBlockPattern;
        const bool pcm = kind == KemH264MbKindIntraPcm;
        // I_PCM counts as having all its chroma coefficients. The left neighbour weighs 1 and the
        // upper 2: with chroma 2 on the left and 1 above, chroma0 is 1 + 2 = 3 and chroma1 is 4 +
        // 1 = 5.
        const uint32_t chroma = pcm ? 2u : cbp >> 4;
        skip += kind != KemH264MbKindSkip;
        mbType += kind > KemH264MbKindIntra8x8;
        chroma0 += weight * (chroma != 0);
        chroma1 += weight * (chroma == 2);
        chromaPred += !pcm && kind < KemH264MbKindInter && n->chromaPredMode > 0;
        t8x8 += n->transform8x8 != 0;
        base -= n->baseModeFlag != 0;
    };
    if (a)
    {
        add(a, 1);
        // Quadrants 1 and 3 of the left macroblock touch this one, and their bits are inverted, so
        // a set bit means no coefficients there. With just quadrant 1 coded the result is 2. I_PCM
        // leaves 0, as if both were coded. For the upper macroblock the quadrants are 2 and 3.
        if (a->kind != KemH264MbKindIntraPcm)
            cbpA = (((a->codedBlockPattern >> 1) & 1) ^ 1) | ((((a->codedBlockPattern >> 3) & 1) ^ 1) << 1);
    }
    if (b)
    {
        add(b, 2);
        if (b->kind != KemH264MbKindIntraPcm)
            cbpB = (((b->codedBlockPattern >> 2) & 1) ^ 1) | ((((b->codedBlockPattern >> 3) & 1) ^ 1) << 1);
    }
    k->skipIncrement = uint8_t(skip);
    k->mbTypeIncrement = uint8_t(mbType);
    k->cbpConditionsA = uint8_t(cbpA);
    k->cbpConditionsB = uint8_t(cbpB);
    k->cbpChromaIncrement0 = uint8_t(chroma0);
    k->cbpChromaIncrement1 = uint8_t(chroma1);
    k->chromaPredIncrement = uint8_t(chromaPred);
    k->transform8x8Increment = uint8_t(t8x8);
    k->baseModeIncrement = uint8_t(base);
}

// One side's coded_block_flags: 0xFF where the neighbour is missing, 1 for I_PCM, else its
// flags at the luma and chroma blocks on the shared edge (luma[4], chroma[2][2]) and the DCs.
void LoadSideCodedBlockFlags(const KemH264MbRecord* n, const uint8_t (&luma)[4], const uint8_t (&chroma)[4],
                             uint8_t (&cbfLuma)[4], uint8_t (&cbfChroma)[2][2], uint8_t (&cbfDc)[3])
{
    // One value fits all flags in both cases. Cond later turns 0xFF into the answer that depends
    // on whether the current macroblock is intra, which is not decided here.
    if (!n || n->kind == KemH264MbKindIntraPcm)
    {
        const uint8_t v = n ? 1 : 0xFF;
        memset(cbfLuma, v, sizeof cbfLuma);
        memset(cbfChroma, v, sizeof cbfChroma);
        memset(cbfDc, v, sizeof cbfDc);
        return;
    }
    // The record numbers its flags 0 to 15 for luma blocks, 16 to 23 for chroma blocks with plane
    // 0 first, and 24 to 26 for the luma DC and the two chroma DCs. ParseMb writes them in the
    // same places.
    const uint8_t* f = n->cabacCodedBlockFlags;
    for (int i = 0; i < 4; ++i)
        cbfLuma[i] = f[luma[i]], cbfChroma[i / 2][i % 2] = f[chroma[i]];
    cbfDc[0] = f[24], cbfDc[1] = f[25], cbfDc[2] = f[26];
}

// The neighbours' coded_block_flags of KemH264LoadNeighbourCachesCabac.
void LoadCodedBlockFlags(const KemH264MbRecord* rec, uint8_t available, uint32_t width, KemH264NeighbourCaches* k)
{
    // The lists for the left side name the blocks of its right column, those for the upper side
    // the blocks of its bottom row, in the order in which the current macroblock's own rows or
    // columns meet them.
    static const uint8_t kLumaA[4] = {5, 7, 13, 15}, kChromaA[4] = {17, 19, 21, 23};
    static const uint8_t kLumaB[4] = {10, 11, 14, 15}, kChromaB[4] = {18, 19, 22, 23};
    LoadSideCodedBlockFlags((available & 8) ? rec - 1 : nullptr, kLumaA, kChromaA, k->cbfLumaA, k->cbfChromaA,
                            k->cbfDcA);
    LoadSideCodedBlockFlags((available & 4) ? rec - width : nullptr, kLumaB, kChromaB, k->cbfLumaB, k->cbfChromaB,
                            k->cbfDcB);
}

// ---- The held reader of residual blocks ------------------------------------------------------
// A code table looked up by its run of leading zeros (clamped to 15) and the S bits after the
// first 1, built at compile time: an entry is code length << 8 | value, 0 for no code. A code
// of zeros only fills its row and every row below it (longer runs of zeros read it too).
template <uint32_t S>
struct LeadTable
{
    // Sixteen rows of 1 << S entries, one row for each run of zeros from 0 to 15.
    uint16_t entry[16u << S] = {};

    constexpr void Add(const char* code, uint32_t value)
    {
        uint32_t len = 0, zeros = 0;
        while (code[len])
            ++len;
        while (zeros < len && code[zeros] == '0')
            ++zeros;
        const uint16_t e = uint16_t(len << 8 | value);
        if (zeros == len)
        {
            // Look clamps longer runs to row 15, so the code has to be found in each row from its
            // own down to the last.
            for (uint32_t i = zeros << S; i < (16u << S); ++i)
                entry[i] = e;
            return;
        }
        uint32_t rest = 0;
        for (uint32_t i = zeros + 1; i < len; ++i)
            rest = rest << 1 | uint32_t(code[i] - '0');
        // The suffix may have at most S bits and at most 15 zeros may come before the first 1. The
        // table is built in a constant expression, so a code that breaks this gives an invalid
        // shift or index and stops the build.
        const uint32_t shift = S - (len - zeros - 1);
        for (uint32_t k = rest << shift; k < ((rest + 1) << shift); ++k)
            entry[zeros << S | k] = e;
    }
    // The entry of the code at the top of w (64 bits, most significant first).
    uint32_t Look(uint64_t w) const
    {
        // The bit set at position 48 ends the count after 15 zeros and also keeps the argument
        // from being 0, for which the count is undefined.
        const uint32_t zeros = uint32_t(__builtin_clzll(w | uint64_t(1) << 48)); // at most 15
        // The zeros and the first 1 are shifted out, and the S bits now at the top choose the
        // entry. A match returns length and value together, so the caller moves its position by
        // the high byte.
        return entry[zeros << S | uint32_t((w << zeros << 1) >> (64 - S))];
    }
};

struct HeldCavlcTables
{
    LeadTable<3> coeffToken[4]; // classes 0, 1, 2 and chroma DC
    LeadTable<2> totalZeros[15];
    LeadTable<2> totalZerosDc[3];
    LeadTable<2> runBefore[7];
};

// Reads the same code strings as CavlcTables with the same meaning of the values, so both block
// readers accept the same codes and a changed string reaches both.
constexpr HeldCavlcTables BuildHeldCavlcTables()
{
    using namespace kem_h264_cavlc;
    HeldCavlcTables t;
    for (uint32_t c = 0; c < 4; ++c)
        for (uint32_t i = 0; i < 17 * 4; ++i)
            if (const char* code = kCoeffToken[c][i / 4][i % 4])
                t.coeffToken[c].Add(code, i);
    for (uint32_t tc = 0; tc < 15; ++tc)
        for (uint32_t v = 0; v < 16; ++v)
            if (kTotalZeros[tc][v])
                t.totalZeros[tc].Add(kTotalZeros[tc][v], v);
    for (uint32_t tc = 0; tc < 3; ++tc)
        for (uint32_t v = 0; v < 4; ++v)
            if (kTotalZerosChromaDc[tc][v])
                t.totalZerosDc[tc].Add(kTotalZerosChromaDc[tc][v], v);
    for (uint32_t z = 0; z < 7; ++z)
        for (uint32_t v = 0; v < 15; ++v)
            if (kRunBefore[z][v])
                t.runBefore[z].Add(kRunBefore[z][v], v);
    return t;
}

// Part of the program's constant data, so the fast reader pays neither for building it nor for the
// check of a function's static variable.
constexpr HeldCavlcTables kHeldCavlc = BuildHeldCavlcTables();

// The most bits one block can take (coeff_token 16, three signs, sixteen levels of at most 36,
// total_zeros 9, fifteen runs of at most 11: 769), in bytes and rounded up, plus the eight bytes
// a look reads: a block starting this far before the end of the data is read without bounds.
constexpr uint32_t kHeldBlockBytes = 128;

// The cursor of the held reader: the data and the bit position, kept in registers.
struct HeldBits
{
    const uint8_t* data;
    uint32_t position;

    // The next 57 or more bits at the top of a word.
    uint64_t Look() const
    {
        // There is no check against the size: eight bytes from the current one must be readable.
        // The callers make sure of it for a whole block through kHeldBlockBytes.
        uint64_t w;
        memcpy(&w, data + (position >> 3), 8);
        return __builtin_bswap64(w) << (position & 7);
    }
};

// residual_block_cavlc() as ReadResidualBlockCavlcAt reads it, for a block that starts at least
// kHeldBlockBytes before the end of the data: the same result, bits and levels, in fewer steps.
// Returns false for an invalid code (the position is then of no use).
__attribute__((always_inline)) inline bool ReadHeldBlockCavlc(HeldBits& b, int16_t* destination, uint32_t stride,
                                                              uint32_t first, uint32_t last, uint32_t tableClass,
                                                              uint8_t* totalCoeffOut, bool interleaved,
                                                              uint32_t blockInQuadrant, uint32_t& longestPrefix)
{
    const HeldCavlcTables& t = kHeldCavlc;
    // 16 for a full block, 15 when scanning starts at 1 and 4 for chroma DC; a scan range that is
    // empty counts as 1.
    const uint32_t maxNum = last >= first ? last - first + 1 : 1;
    uint64_t w = b.Look();
    uint32_t tc, t1;
    if (tableClass == 3)
    {
        // Six bits of fixed length: TotalCoeff − 1 and TrailingOnes; 000011 is TotalCoeff 0.
        const uint32_t v = uint32_t(w >> 58);
        b.position += 6;
        tc = v == 3 ? 0 : (v >> 2) + 1;
        t1 = v == 3 ? 0 : v & 3;
        // More trailing ones than coefficients cannot be: the bits 000010 would give TotalCoeff 1
        // with 2 trailing ones. The bits 000101 give 2 and 1 and are accepted.
        if (t1 > tc)
            return false;
    }
    else
    {
        // Class 4 stands for chroma DC, whose table is the fourth; classes above 4 fall back to
        // table 0, so the index stays inside the array.
        const uint32_t e = t.coeffToken[tableClass == 4 ? 3 : (tableClass > 4 ? 0 : tableClass)].Look(w);
        if (!e)
            return false;
        b.position += e >> 8;
        tc = (e & 0xFF) >> 2;
        t1 = e & 3;
    }
    // Holds TotalCoeff to what the block can take, for instance 16 down to 15 in an AC block. The
    // 16 levels below and the total_zeros index both rely on it, and the trailing ones must shrink
    // along with it.
    tc = tc > maxNum ? maxNum : tc;
    t1 = t1 > tc ? tc : t1;
    *totalCoeffOut = uint8_t(tc);
    if (tc == 0)
        return true;

    int32_t levels[16];
    // The position has moved past coeff_token, so the word is loaded anew. At most three sign bits
    // are taken from its top, and a 1 means −1.
    w = b.Look();
    for (uint32_t i = 0; i < t1; ++i)
        levels[i] = 1 - 2 * int32_t((w >> (63 - i)) & 1);
    b.position += t1;
    // suffixLength 0 … 6; a level above the threshold of its suffixLength moves it up.
    static constexpr int32_t kRaise[7] = {0, 3, 6, 12, 24, 48, 0x7FFFFFFF};
    // Blocks with more than 10 coefficients and fewer than three trailing ones start with one
    // suffix bit, the others with none.
    uint32_t suffixLength = (tc > 10 && t1 < 3) ? 1 : 0;
    // With fewer than three trailing ones the next level cannot be ±1, or it would have been
    // counted as one of them, so its code starts 2 further on. The loop sets this to 0 after the
    // first level.
    int32_t firstExtra = t1 < 3 ? 2 : 0; // the first level after fewer than three trailing ones
    for (uint32_t i = t1; i < tc; ++i)
    {
        w = b.Look();
        // The prefix is the number of zeros before the next 1. The 64 given to an all-zero word is
        // rejected in the long branch.
        const uint32_t prefix = w ? uint32_t(__builtin_clzll(w)) : 64;
        int32_t level, magnitude;
        // Up to 13 zeros, the 1 and at most 6 suffix bits make 20 bits, well inside one look. The
        // suffix is moved down by 1 and then by 63 − suffixLength, so that a length of 0 gives 0
        // without a shift by 64.
        if (__builtin_expect(prefix < 14, 1))
        {
            // The prefix and its suffix of suffixLength bits in one look.
            const int32_t levelCode =
                int32_t((prefix << suffixLength) + uint32_t(((w << prefix << 1) >> 1) >> (63 - suffixLength))) +
                firstExtra;
            b.position += prefix + 1 + suffixLength;
            // Even codes are positive and odd ones negative. A prefix of 3 with suffixLength 1 and
            // suffix bit 1 gives code 2 × 3 + 1 = 7, magnitude 4 and level −4.
            magnitude = (levelCode + 2) >> 1;
            level = (levelCode & 1) ? -magnitude : magnitude;
        }
        else
        {
            if (prefix > 19)
                return false;
            b.position += prefix + 1;
            // The escape codes carry on where shorter ones end. With suffixLength 0, prefix 14 has
            // 4 suffix bits and covers codes 14 to 29; prefix 15 has 12 bits and starts at 15 + 15
            // = 30.
            int64_t code = (int64_t)(prefix < 15 ? prefix : 15) << suffixLength;
            const uint32_t suffixSize =
                prefix >= 15 ? prefix - 3 : (prefix == 14 && suffixLength == 0 ? 4 : suffixLength);
            if (suffixSize)
            {
                code += int64_t(b.Look() >> (64 - suffixSize));
                b.position += suffixSize;
            }
            if (prefix >= 15 && suffixLength == 0)
                code += 15;
            // Each longer prefix has one more suffix bit and begins after the range of the one
            // before: prefix 15 covers 4096 codes, so prefix 16 adds 8192 − 4096 = 4096.
            if (prefix >= 16)
                code += ((int64_t)1 << (prefix - 3)) - 4096;
            code += firstExtra;
            const int64_t wide = (code & 1) ? (-code - 1) >> 1 : (code + 2) >> 1;
            // The destination holds 16-bit values, so a level outside that range ends the block as
            // invalid and is not cut down.
            if (wide < -32768 || wide > 32767)
                return false;
            level = int32_t(wide);
            magnitude = level < 0 ? -level : level;
        }
        longestPrefix = prefix > longestPrefix ? prefix : longestPrefix;
        firstExtra = 0;
        levels[i] = level;
        // After the first level the suffix length is at least 1, and the threshold is taken for
        // that raised length. A first level of magnitude 4 therefore goes from 0 to 1 and, since 4
        // is above 3, straight on to 2. The last threshold is out of reach, which keeps the length
        // at 6.
        suffixLength = suffixLength ? suffixLength : 1;
        suffixLength += magnitude > kRaise[suffixLength];
    }

    uint32_t zerosLeft = 0;
    // With every position filled there is nothing to say about zeros, and the stream has no
    // total_zeros code. Otherwise the table is chosen by TotalCoeff, and its value counts all
    // zeros below the highest coefficient.
    if (tc < maxNum)
    {
        const uint32_t e =
            (tableClass == 4 ? t.totalZerosDc[(tc - 1) < 3 ? tc - 1 : 2] : t.totalZeros[tc - 1]).Look(b.Look());
        if (!e)
            return false;
        b.position += e >> 8;
        zerosLeft = e & 0xFF;
    }
    // The levels go from the last scan position down: level 0 at first + TotalCoeff − 1 +
    // total_zeros, each next one run_before + 1 below the one before it.
    uint32_t n = first + tc - 1 + zerosLeft;
    // Writes one level at scan position at. The masks keep the table index, and with it the
    // destination, inside the block for any scan position.
    const auto place = [&](uint32_t j, uint32_t at) __attribute__((always_inline))
    {
        if (interleaved)
        {
            // Each of the four interleaved blocks holds every fourth coefficient of the 8x8 scan:
            // coefficient 1 of block 2 is at scan position 4 × 1 + 2 = 6.
            const uint32_t raster = kZigZag8x8[(4 * at + blockInQuadrant) & 63];
            destination[(raster >> 3) * stride + (raster & 7)] = int16_t(levels[j]);
        }
        else if (tableClass == 4)
            destination[((at >> 1) & 1) * stride + (at & 1)] = int16_t(levels[j]);
        else
        {
            const uint32_t raster = kZigZag4x4[at & 15];
            destination[(raster >> 2) * stride + (raster & 3)] = int16_t(levels[j]);
        }
    };
    // Three levels with two zeros and first = 0 start at position 4. A run of 1 puts the second
    // level at 4 − 2 = 2, and a run of 0 the third at 1; the zero still left is position 0.
    uint32_t j = 0;
    for (; j + 1 < tc && zerosLeft > 0; ++j)
    {
        place(j, n);
        const uint32_t e = t.runBefore[zerosLeft > 6 ? 6 : zerosLeft - 1].Look(b.Look());
        const uint32_t run = e & 0xFF;
        // A run longer than the zeros left would carry the position below the start of the block.
        // Levels placed before the failure stay in the destination, so the caller must give up the
        // macroblock.
        if (!e || run > zerosLeft)
            return false;
        b.position += e >> 8;
        zerosLeft -= run;
        n -= run + 1;
    }
    // Once the zeros are used up, or one level remains, no more runs are coded and the rest lie
    // side by side.
    for (; j < tc; ++j, --n)
        place(j, n);
    return true;
}

// One body for both entropy coders. The record must be cleared, the coefficient buffers zeroed,
// and c->available and the CABAC increments set before the call. It returns 0 on failure. Success
// gives the number of bits for CAVLC and for I_PCM, and a plain 1 for other CABAC macroblocks,
// whose ends do not fall on bits of the cursor.
template <class Reader>
uint32_t ParseMb(KemH264MbParseContext* c, uint32_t mbAddr)
{
    constexpr bool kCabac = Reader::kCabac;
    Reader r{c};
    KemH264Bitstream* bs = c->bs;
    const KemH264DecSliceHeader* h = c->header;
    KemH264MbRecord* rec = &c->records[mbAddr];
    KemH264NeighbourCaches* k = &c->caches;
    uint32_t start = bs->bitPosition;
    uint32_t type = h->slice_type;
    bool pSlice = type == KemH264SliceTypeP || type == KemH264SliceTypeEP;
    bool svcSlice = c->enhancement && type >= KemH264SliceTypeEP;

    CabacHold hold;
    const bool holding = kCabac && !c->residualBlockCabac; // a test's own residual reader reads at the cursor
    // Takes the registers at the first call and returns the same holder afterwards. Setting r.held
    // here is what sends later Flag calls to the held registers too.
    [[maybe_unused]] const auto held = [&]() -> KemH264CabacResidualReader*
    {
        if (!hold.begun)
        {
            KemH264CabacResidualBegin(&hold.reader, &c->engine, bs);
            hold.begun = true;
            if constexpr (kCabac)
                r.held = &hold.reader;
        }
        return &hold.reader;
    };
    // Must come before anything reads through c->engine or bs directly. It does nothing when no
    // registers are held, so it can be called at any point.
    const auto release = [&]
    {
        if (hold.begun)
        {
            KemH264CabacResidualEnd(&hold.reader);
            hold.begun = false;
            if constexpr (kCabac)
                r.held = nullptr;
        }
    };

    rec->transform8x8 = 0;
    rec->baseModeFlag = 0;
    uint32_t baseMode = 0;
    bool inter = false;
    bool eligible8x8 = false;
    uint32_t numRef = h->num_ref_idx_l0_active_minus1;

    // Outside enhancement slices base mode stays 0 and the whole macroblock header is read.
    if (svcSlice)
    {
        baseMode = h->adaptive_base_mode_flag
                       ? r.Flag(KemH264CabacCtxBaseMode + (kCabac ? k->baseModeIncrement : 0))
                       : h->default_base_mode_flag;
        if (baseMode && !c->hasBaseLayer)
            MB_FAIL("Invalid set of base_mode_flag when there is no base layer");
        rec->baseModeFlag = (uint8_t)baseMode;
        // All four quadrants take their motion from the layer below, and the flags record that for
        // the later stages.
        if (baseMode)
            memset(rec->motionPredictionFlags, 1, 4);
    }

    // In base mode no mb_type is in the stream: kind, partitioning and motion are those that
    // ClearRecord left in the record.
    if (!baseMode)
    {
        uint32_t code;
        if constexpr (kCabac)
            code = pSlice ? KemH264CabacReadMbTypeP(&c->engine, bs, c->contexts)
                          : KemH264CabacReadMbTypeI(&c->engine, bs, c->contexts, k->mbTypeIncrement);
        else
            code = r.Ue();
        if (!r.ok || code > 255)
            MB_FAIL("Invalid mb_type");
        rec->mbTypeCode = (uint8_t)code;
        memset(rec->subMbTypes, 0, sizeof rec->subMbTypes); // the derived ones, when the layer has a base
        // In a P slice the codes 0 to 4 are inter types and the intra types follow with an offset
        // of 5, so code 5 becomes intra code 0 below.
        bool intra = !pSlice || code >= 5;
        if (intra)
        {
            uint32_t icode = pSlice ? code - 5 : code;
            // Codes above 25 do not exist; the Intra_16x16 formulas would take them out of range.
            if (icode > 25)
                MB_FAIL("Invalid mb_type %u", code);
            if (icode == 25)
            {
                rec->kind = KemH264MbKindIntraPcm;
                // Distance to the next whole byte: 5 bits when the position is 3 bits into one,
                // and 0 when it is already aligned thanks to the outer mask.
                uint32_t align = (8 - (bs->bitPosition & 7)) & 7;
                uint32_t pcmStart = bs->bitPosition;
                KemH264BitReaderSkipBits(bs, align);
                // Samples go to the context's own buffers, where reconstruction reads I_PCM
                // samples, with either coder and also in a layer whose coefficients go to the
                // inter-layer planes.
                for (uint32_t i = 0; i < 256; ++i)
                    c->ownLuma[i] = (int16_t)KemH264BitReaderReadBits(bs, 8);
                for (int p = 0; p < 2; ++p)
                    for (uint32_t i = 0; i < 64; ++i)
                        c->ownChroma[p][i] = (int16_t)KemH264BitReaderReadBits(bs, 8);
                // Raw samples have no coefficient counts, so the record is filled as if every
                // block were full. The CAVLC classes, the CABAC contexts and the filter of the
                // neighbours then see a completely coded macroblock.
                memset(rec->totalCoeff, 16, sizeof rec->totalCoeff);
                memset(rec->deblockNonZero, 1, sizeof rec->deblockNonZero);
                memset(rec->lumaNonZero, 1, sizeof rec->lumaNonZero);
                memset(rec->cabacCodedBlockFlags, 1, sizeof rec->cabacCodedBlockFlags);
                rec->codedBlockPattern = 0x2F;
                rec->mbQpDelta = 0;
                if constexpr (kCabac)
                {
                    // The arithmetic decoder starts afresh after the raw samples, while the
                    // context states carry on. The reset increment makes the next mb_qp_delta see
                    // a macroblock without a QP change.
                    KemH264CabacInitEngine(&c->engine, bs);
                    c->qpDeltaIncrement = false;
                }
                // One check after all samples is enough, since the samples go into buffers of
                // fixed size whatever the data holds.
                if (KemH264BitReaderOverrun(bs))
                    MB_FAIL("Invalid bitstream in I_PCM samples");
                // The alignment bits and the 3072 sample bits (CABAC's restart read not counted).
                return bs->bitPosition - pcmStart - (kCabac ? 9 : 0);
            }
            // Intra code 0 covers both 4x4 and 8x8 prediction; the transform flag that follows
            // decides between them and so sets whether 4 or 16 modes are read.
            if (icode == 0)
            {
                uint32_t flag = 0;
                if (c->pps->transform_8x8_mode_flag)
                    flag = r.Flag(KemH264CabacCtxTransform8x8 + (kCabac ? k->transform8x8Increment : 0));
                rec->transform8x8 = (uint8_t)flag;
                rec->kind = flag ? KemH264MbKindIntra8x8 : KemH264MbKindIntra4x4;
                uint32_t n = flag ? 4 : 16;
                for (uint32_t i = 0; i < n; ++i)
                {
                    if constexpr (kCabac)
                        rec->intraModes[i] =
                            (uint8_t)(holding ? KemH264CabacHeldReadIntraPredMode(held(), c->contexts)
                                              : KemH264CabacReadIntraPredMode(&c->engine, bs, c->contexts));
                    else
                    {
                        // prev_intra4x4_pred_mode_flag and rem_intra4x4_pred_mode in one peek.
                        const uint32_t bits = Peek(bs, 4);
                        // A first bit of 1 means the predicted mode is used, takes one bit and is
                        // stored as 128. Otherwise the three bits after it are the mode: 0101
                        // takes four bits and stores 5.
                        const bool prev = (bits & 8) != 0;
                        KemH264BitReaderSkipBits(bs, prev ? 1 : 4);
                        rec->intraModes[i] = (uint8_t)(prev ? 128 : bits & 7);
                    }
                }
            }
            else
            {
                rec->kind = KemH264MbKindIntra16x16;
                // Prediction mode, chroma and luma pattern are all packed in the type. Code 18
                // gives mode 17 % 4 = 1, luma 15 because it is at least 13, chroma 5 / 4 = 1, and
                // so a pattern of 31.
                rec->intraModes[0] = (uint8_t)((icode - 1) % 4);
                uint32_t luma = icode >= 13 ? 15 : 0;
                uint32_t chroma = icode < 13 ? (icode - 1) / 4 : (icode - 13) / 4;
                rec->codedBlockPattern = (uint8_t)(chroma * 16 + luma);
            }
            uint32_t chromaMode;
            if constexpr (kCabac)
                chromaMode =
                    holding ? KemH264CabacHeldReadIntraChromaPredMode(held(), c->contexts, k->chromaPredIncrement)
                            : KemH264CabacReadIntraChromaPredMode(&c->engine, bs, c->contexts, k->chromaPredIncrement);
            else
                chromaMode = r.Ue();
            // The check covers CAVLC's unbounded code numbers as well, so the value stored in the
            // record is 0 to 3 for either coder.
            if (!r.ok || chromaMode > 3)
                MB_FAIL("Invalid intra_chroma_pred_mode");
            rec->chromaPredMode = (uint8_t)chromaMode;
        }
        else
        {
            inter = true;
            rec->kind = KemH264MbKindInter;
            if constexpr (kCabac)
                KemH264LoadNeighbourMotionCachesCabac(rec, c->available, c->widthInMbs, k);
            else
                KemH264LoadNeighbourCaches(rec, c->available, c->widthInMbs, k);
            // Motion prediction flags, reference indices and vectors of the partitions.
            auto mpFlag = [&]() -> uint32_t {
                // Outside an enhancement slice the flag is not coded and the vectors are predicted
                // from the neighbours.
                if (!svcSlice)
                    return 0;
                return h->adaptive_motion_prediction_flag ? r.Flag(KemH264CabacCtxMotionPrediction)
                                                          : h->default_motion_prediction_flag;
            };
            auto readRef = [&](uint32_t quadrant, uint32_t mp, bool ref0, uint32_t* out) -> bool {
                // With motion prediction the index derived from the layer below is kept; it is
                // still in the record because ClearRecord saved it.
                if (mp)
                {
                    *out = rec->refIdx[quadrant];
                    return true;
                }
                // One possible reference needs no bits, and neither does the macroblock type whose
                // four indices are all 0 by definition.
                if (numRef == 0 || ref0)
                {
                    *out = 0;
                    return true;
                }
                uint32_t v;
                if constexpr (kCabac)
                {
                    uint32_t pos = KemH264RefCachePosition[quadrant];
                    // The reference cache is four entries wide, hence pos − 4 for the block above.
                    // It looks at refInc and not at ref, because a partition with motion
                    // prediction must count as 0 here.
                    uint32_t inc = (k->refInc[pos - 1] > 0) + 2 * (k->refInc[pos - 4] > 0);
                    v = holding ? KemH264CabacHeldReadRefIdx(held(), c->contexts, inc)
                                : KemH264CabacReadRefIdx(&c->engine, bs, c->contexts, inc);
                }
                else if (numRef == 1)
                    v = 1 - Read(bs, 1); // te(v) of range 1: one bit, inverted
                else if (!ReadUe(bs, &v))
                    return false;
                // numRef is the highest valid index, not the count, so an equal value is still
                // accepted.
                if (v > numRef)
                    return false;
                *out = v;
                return true;
            };
            // One partition: its mvd, prediction and stores. block: first 4x4 block; w, h:
            // its size in blocks.
            auto partition = [&](uint32_t shape, uint32_t part, uint32_t quadrant, uint32_t subBlock, uint32_t block,
                                 uint32_t w, uint32_t hb, uint32_t widthClass, uint32_t refIdx, uint32_t mp) -> bool {
                // Partitions must come in coding order: both the vector prediction and the CABAC
                // increment read what earlier partitions left in the caches at this position's
                // neighbours.
                uint32_t pos = KemH264MvCachePosition[block];
                int32_t dx, dy;
                if constexpr (kCabac)
                {
                    if (holding)
                    {
                        dx = KemH264CabacHeldReadMvd(held(), c->contexts, KemH264CabacCtxMvdX, MvdIncrement(k, pos, 0));
                        dy = KemH264CabacHeldReadMvd(held(), c->contexts, KemH264CabacCtxMvdY, MvdIncrement(k, pos, 1));
                    }
                    else
                    {
                        dx = KemH264CabacReadMvd(&c->engine, bs, c->contexts, KemH264CabacCtxMvdX,
                                                 MvdIncrement(k, pos, 0));
                        dy = KemH264CabacReadMvd(&c->engine, bs, c->contexts, KemH264CabacCtxMvdY,
                                                 MvdIncrement(k, pos, 1));
                    }
                }
                else
                {
                    // The differences are stored in 16 bits, so anything wider is refused before
                    // the cast further down.
                    if (!r.Se(&dx) || !r.Se(&dy) || dx < -32768 || dx > 32767 || dy < -32768 || dy > 32767)
                        return false;
                }
                KemH264Mv pred;
                // The prediction is the derived vector already in the record at this block when mp
                // is set, else one made from the neighbours. It must be read before the loop below
                // overwrites the record.
                if (mp)
                    pred = rec->vectors[block];
                else if (shape == 0)
                    KemH264PredictMotionVector(k, (int32_t)refIdx, &pred);
                else
                    KemH264PredictPartitionMotionVector(k, shape, (int32_t)refIdx, shape == 3 ? quadrant : part,
                                                        subBlock, widthClass, &pred);
                // The sum goes through an unsigned 16-bit value and wraps: a prediction of 32767
                // with a difference of 1 becomes −32768.
                KemH264Mv mv{(int16_t)(uint16_t)(pred.x + dx), (int16_t)(uint16_t)(pred.y + dy)};
                KemH264Mv mvd{(int16_t)dx, (int16_t)dy};
                for (uint32_t y = 0; y < hb; ++y)
                    for (uint32_t x = 0; x < w; ++x)
                    {
                        // Block numbers go by quadrant, so stepping through a rectangle takes
                        // columns and rows and not consecutive numbers.
                        uint32_t b = BlockAt(BlockX(block) + x, BlockY(block) + y);
                        rec->vectors[b] = mv;
                        // CABAC needs the difference at every block of the partition, as later
                        // increments may look at any of them; for CAVLC the first block is enough.
                        if (kCabac || b == block)
                            rec->vectorDiffs[b] = mvd;
                        if constexpr (kCabac)
                            k->mvd[pos + y * 6 + x] = mvd;
                    }
                // Comes before the return so that the next partition is predicted with this vector
                // in place.
                KemH264StorePartition(k, block, w, hb, mv, (int32_t)refIdx);
                return true;
            };
            auto storeRef = [&](uint32_t quadrant, uint32_t refIdx, uint32_t mp) {
                rec->refIdx[quadrant] = (uint8_t)refIdx;
                rec->motionPredictionFlags[quadrant] = (uint8_t)mp;
                // ref keeps the true index for the vector prediction, while refInc gets 0 under
                // motion prediction. The two caches differ in this case and cannot stand in for
                // each other.
                k->ref[KemH264RefCachePosition[quadrant]] = (int16_t)refIdx;
                if constexpr (kCabac)
                    k->refInc[KemH264RefCachePosition[quadrant]] = (int16_t)(mp ? 0 : refIdx);
            };

            uint32_t code = rec->mbTypeCode;
            if (code <= 2)
            {
                eligible8x8 = true;
                uint32_t parts = code == 0 ? 1 : 2;
                // The quadrants each partition covers: top and bottom pairs for code 1, left and
                // right pairs for code 2. Code 0 has one partition and uses just the first entry.
                static const uint8_t kQuadrants[3][2][2] = {{{0, 1}, {2, 3}}, {{0, 1}, {2, 3}}, {{0, 2}, {1, 3}}};
                uint32_t mp[2] = {0, 0}, ref[2] = {0, 0};
                // The stream has all flags first, then all reference indices, then all vector
                // differences, so three passes are needed and cannot be merged into one per
                // partition.
                for (uint32_t p = 0; p < parts; ++p)
                    mp[p] = mpFlag();
                for (uint32_t p = 0; p < parts; ++p)
                {
                    if (!readRef(kQuadrants[code][p][0], mp[p], false, &ref[p]))
                        MB_FAIL("Invalid ref_idx_l0");
                    if (code == 0)
                        for (uint32_t q = 0; q < 4; ++q)
                            storeRef(q, ref[p], mp[p]);
                    else
                        for (uint32_t q = 0; q < 2; ++q)
                            storeRef(kQuadrants[code][p][q], ref[p], mp[p]);
                }
                // The second 16x8 partition starts at block 8, the first of the lower half, and
                // the second 8x16 one at block 4, the first of the right half. The && keeps a
                // second partition from being read after a failed first one.
                bool good = true;
                if (code == 0)
                    good = partition(0, 0, 0, 0, 0, 4, 4, 3, ref[0], mp[0]);
                else if (code == 1)
                    good = partition(1, 0, 0, 0, 0, 4, 2, 3, ref[0], mp[0]) &&
                           partition(1, 2, 2, 0, 8, 4, 2, 3, ref[1], mp[1]);
                else
                    good = partition(2, 0, 0, 0, 0, 2, 4, 1, ref[0], mp[0]) &&
                           partition(2, 1, 1, 0, 4, 2, 4, 1, ref[1], mp[1]);
                if (!good)
                    MB_FAIL("Invalid mvd_l0");
            }
            else if (code <= 4)
            {
                uint32_t sub[4];
                eligible8x8 = true;
                for (uint32_t q = 0; q < 4; ++q)
                {
                    if constexpr (kCabac)
                    {
                        // sub_mb_type is read through the engine itself, so held registers have to
                        // be given back first.
                        release();
                        sub[q] = KemH264CabacReadSubMbTypeP(&c->engine, bs, c->contexts);
                    }
                    else
                        sub[q] = r.Ue();
                    if (!r.ok || sub[q] > 3)
                        MB_FAIL("Invalid sub_mb_type value");
                    rec->subMbTypes[q] = (uint8_t)sub[q];
                    // The 8x8 transform must not cross a partition edge, so a single sub-type
                    // smaller than 8x8 rules it out.
                    eligible8x8 = eligible8x8 && sub[q] == 0;
                }
                uint32_t mp[4], ref[4];
                for (uint32_t q = 0; q < 4; ++q)
                    mp[q] = mpFlag();
                for (uint32_t q = 0; q < 4; ++q)
                {
                    if (!readRef(q, mp[q], code == 4, &ref[q]))
                        MB_FAIL("Invalid ref_idx_l0");
                    storeRef(q, ref[q], mp[q]);
                }
                for (uint32_t q = 0; q < 4; ++q)
                {
                    uint32_t b0 = 4 * q;
                    bool good = true;
                    // Blocks 0 and 1 of a quadrant are its upper pair. Two 8x4 parts therefore
                    // start at b0 and b0 + 2, two 4x8 parts at b0 and b0 + 1, and four 4x4 parts
                    // at each block in turn.
                    switch (sub[q])
                    {
                    case 0:
                        good = partition(3, 0, q, 0, b0, 2, 2, 1, ref[q], mp[q]);
                        break;
                    case 1:
                        good = partition(3, 0, q, 0, b0, 2, 1, 1, ref[q], mp[q]) &&
                               partition(3, 0, q, 2, b0 + 2, 2, 1, 1, ref[q], mp[q]);
                        break;
                    case 2:
                        good = partition(3, 0, q, 0, b0, 1, 2, 0, ref[q], mp[q]) &&
                               partition(3, 0, q, 1, b0 + 1, 1, 2, 0, ref[q], mp[q]);
                        break;
                    default:
                        for (uint32_t s = 0; s < 4 && good; ++s)
                            good = partition(3, 0, q, s, b0 + s, 1, 1, 0, ref[q], mp[q]);
                        break;
                    }
                    if (!good)
                        MB_FAIL("Invalid mvd_l0");
                }
            }
            else
            {
                MB_FAIL("Invalid mb_type %u", code);
            }
        }
    }

    // residual_prediction_flag.
    rec->residualPredictionFlag = 0;
    if (svcSlice && type != KemH264SliceTypeEI && (baseMode || inter))
    {
        uint32_t flag = h->adaptive_residual_prediction_flag
                            ? r.Flag(KemH264CabacCtxResidualPrediction + (baseMode ? 0 : 1))
                            : h->default_residual_prediction_flag;
        // The flag has been read from the stream by now, which must happen whatever the kind, but
        // it takes effect for inter macroblocks only: in base mode the kind from the layer below
        // may be intra.
        if (rec->kind < KemH264MbKindInter)
            flag = 0;
        if (flag && !c->hasBaseLayer)
            MB_FAIL("Invalid set residual_prediction_flag when there is no base layer");
        rec->residualPredictionFlag = (uint8_t)flag;
    }
    // An empty scan range means this slice carries no coefficients, so neither coded_block_pattern
    // nor mb_qp_delta follows. The increment is reset because there was no QP change.
    if (h->scan_idx_end < h->scan_idx_start)
    {
        release();
        if constexpr (kCabac)
            c->qpDeltaIncrement = false;
        return kCabac ? 1 : bs->bitPosition - start;
    }

    bool i16 = rec->kind == KemH264MbKindIntra16x16;
    // Relies on the order of the kinds: the intra ones lie below KemH264MbKindInter. It decides
    // how missing neighbours count in the coded_block_flag contexts.
    bool intraMb = rec->kind < KemH264MbKindInter;
    if (!i16)
    {
        uint32_t cbp;
        if constexpr (kCabac)
        {
            uint32_t luma, chroma;
            if (holding)
            {
                luma = KemH264CabacHeldReadCbpLuma(held(), c->contexts, k->cbpConditionsA, k->cbpConditionsB);
                chroma =
                    KemH264CabacHeldReadCbpChroma(held(), c->contexts, k->cbpChromaIncrement0, k->cbpChromaIncrement1);
            }
            else
            {
                luma = KemH264CabacReadCbpLuma(&c->engine, bs, c->contexts, k->cbpConditionsA, k->cbpConditionsB);
                chroma = KemH264CabacReadCbpChroma(&c->engine, bs, c->contexts, k->cbpChromaIncrement0,
                                                   k->cbpChromaIncrement1);
            }
            cbp = chroma * 16 + luma;
        }
        else
        {
            uint32_t codeNum = r.Ue();
            if (!r.ok || codeNum > 47)
                MB_FAIL("Invalid cbp code num");
            bool intraColumn = rec->kind == KemH264MbKindIntra4x4 || rec->kind == KemH264MbKindIntra8x8;
            // With a partial scan range in an enhancement slice, code number 0 means the pattern
            // of the left neighbour, else of the upper one, else 0. The tables then start at code
            // number 1, which is why they are read at codeNum − 1.
            if (svcSlice && h->scan_idx_end - h->scan_idx_start < 15)
            {
                if (codeNum == 0)
                    cbp = (c->available & 8)   ? (rec - 1)->codedBlockPattern
                          : (c->available & 4) ? (rec - c->widthInMbs)->codedBlockPattern
                                               : 0;
                else
                    cbp = intraColumn ? kCbpIntra[codeNum - 1] : kCbpInter[codeNum - 1];
            }
            else
            {
                cbp = intraColumn ? kCbpIntra[codeNum] : kCbpInter[codeNum];
            }
        }
        rec->codedBlockPattern = (uint8_t)cbp;
        // The 4x4 and 8x8 intra kinds are left out because their transform was settled with the
        // type. Without luma coefficients the flag is not in the stream, and reading it would
        // shift everything after it.
        if ((cbp & 15) && c->pps->transform_8x8_mode_flag && rec->kind != KemH264MbKindIntra4x4 &&
            rec->kind != KemH264MbKindIntra8x8 && (baseMode || (inter && eligible8x8)))
            rec->transform8x8 = (uint8_t)r.Flag(KemH264CabacCtxTransform8x8 + (kCabac ? k->transform8x8Increment : 0));
    }
    uint32_t cbp = rec->codedBlockPattern;
    // Without coefficients there is no mb_qp_delta, and the QP stays that of the macroblock
    // before. Intra 16x16 goes on even with a pattern of 0, since its DC block is still coded.
    if (cbp == 0 && !i16)
    {
        release();
        if constexpr (kCabac)
            c->qpDeltaIncrement = false;
        if (KemH264BitReaderOverrun(bs))
            MB_FAIL("Invalid bitstream");
        return kCabac ? 1 : bs->bitPosition - start;
    }

    // mb_qp_delta: outside −26 … 25 it would take QP_Y below 0 and index the scaling, chroma-QP
    // and filter tables out of range.
    int32_t delta = 0;
    if constexpr (kCabac)
    {
        if (!(holding ? KemH264CabacHeldReadMbQpDelta(held(), c->contexts, c->qpDeltaIncrement, &delta)
                      : KemH264CabacReadMbQpDelta(&c->engine, bs, c->contexts, c->qpDeltaIncrement, &delta)))
            MB_FAIL("Invalid mb_qp_delta");
        // The next macroblock's first mb_qp_delta bin takes its context from whether this one
        // changed the QP.
        c->qpDeltaIncrement = delta != 0;
    }
    else
    {
        if (!r.Se(&delta) || delta < -26 || delta > 25)
            MB_FAIL("Invalid mb_qp_delta %d", delta);
    }
    rec->mbQpDelta = (int8_t)delta;
    // The QP wraps within 0 to 51: 50 with a delta of 5 gives 107 % 52 = 3. Adding 52 first keeps
    // the sum positive for the lowest delta.
    c->qp = (c->qp + delta + 52) % 52;
    rec->qp = (uint8_t)c->qp;

    // Residual.
    if constexpr (kCabac)
        LoadCodedBlockFlags(rec, c->available, c->widthInMbs, k);
    uint32_t* longestPrefix = &c->longestLevelPrefix;
    [[maybe_unused]] NcGrid nc;
    if constexpr (!kCabac)
        nc.Load(c, rec);
    // CAVLC blocks are read with the cursor held in registers from one block to the next; a block
    // near the end of the data, or one a test observes, goes through the cursor.
    HeldBits cavlcBits{bs->data, bs->bitPosition};
    // The byte before which a block may start to be read without bounds. Data of 128 bytes or less
    // gives 0, which sends every block through the cursor.
    const uint32_t heldEnd = bs->size > kHeldBlockBytes ? bs->size - kHeldBlockBytes : 0;
    [[maybe_unused]] const auto cavlcBlock = [&](int16_t* destination, uint32_t stride, uint32_t first, uint32_t last,
                                                 uint32_t tableClass, uint8_t* totalCoeff, bool interleaved,
                                                 uint32_t blockInQuadrant) __attribute__((always_inline)) -> bool
    {
        // The observer needs a cursor to report, so while one is set all blocks take the slower
        // way. Both ways start and end at cavlcBits.position.
        if (__builtin_expect((cavlcBits.position >> 3) < heldEnd && !KemH264CavlcBlockObserver, 1))
            return ReadHeldBlockCavlc(cavlcBits, destination, stride, first, last, tableClass, totalCoeff, interleaved,
                                      blockInQuadrant, *longestPrefix);
        // The cursor has stood still while the held reader moved on, so it is brought forward
        // first, and the held position is taken back from it afterwards.
        KemH264BitReaderSkipBits(bs, cavlcBits.position - bs->bitPosition);
        const bool ok = KemH264ResidualBlockCavlc(bs, destination, stride, first, last, tableClass, totalCoeff,
                                                  interleaved, blockInQuadrant, longestPrefix) != 0;
        cavlcBits.position = bs->bitPosition;
        return ok;
    };
    // The blocks are read with the engine's registers held from one block to the next, unless
    // a reader of the caller's own reads them.
    if (holding)
        held();
    const auto residualCabac = [&](KemH264CabacEngine* engine, KemH264Bitstream* cursor,
                                   KemH264CabacContext* contexts, uint32_t category, uint32_t increment,
                                   int16_t* destination, uint32_t stride, uint32_t first, uint32_t last,
                                   uint32_t* count) -> uint32_t
    {
        if (holding)
            return KemH264CabacResidualRead(&hold.reader, contexts, category, increment, destination, stride, first,
                                            last,
                                            count);
        return c->residualBlockCabac(engine, cursor, contexts, category, increment, destination, stride, first, last,
                                     count);
    };
    if (i16)
    {
        if constexpr (kCabac)
        {
            uint32_t count = 0;
            // The left flag counts 1 and the upper 2. The macroblock is known to be intra here, so
            // a missing neighbour counts as coded.
            uint32_t inc = Cond(k->cbfDcA[0], true) + 2 * Cond(k->cbfDcB[0], true);
            rec->cabacCodedBlockFlags[24] = (uint8_t)residualCabac(
                &c->engine, bs, c->contexts, 0, inc, c->lumaDc, 4, 0, 15, &count);
        }
        else
        {
            // The DC block takes the class of luma block 0, but its count goes neither into the
            // record nor into the grid: those hold the AC count of block 0, read below.
            uint8_t tc = 0;
            if (!cavlcBlock(c->lumaDc, 4, 0, 15, nc.LumaClass(0, 0), &tc, false, 0))
                MB_FAIL("Invalid coefficient bits");
        }
    }
    for (uint32_t q = 0; q < 4; ++q)
    {
        // A quadrant without its pattern bit has no data in the stream, and its entries in the
        // grid stay 0.
        if (!((cbp >> q) & 1))
            continue;
        uint32_t qx = (q & 1) * 8, qy = (q >> 1) * 8;
        if (rec->transform8x8)
        {
            int16_t* dst = c->luma + qy * c->lumaStride + qx;
            if constexpr (kCabac)
            {
                uint32_t count = 0;
                residualCabac(&c->engine, bs, c->contexts, 5, 0, dst, c->lumaStride, 0, 63, &count);
                rec->totalCoeff[4 * q] = (uint8_t)count;
                // The transform covers all four blocks, so each is marked as having coefficients
                // or not as a whole. The coded_block_flags are set to 1 whatever the count, while
                // the count itself is kept at the first block.
                for (uint32_t b = 0; b < 4; ++b)
                {
                    rec->deblockNonZero[4 * q + b] = (uint8_t)(count ? 1 : 0);
                    rec->lumaNonZero[4 * q + b] = (uint8_t)(count ? 1 : 0);
                    rec->cabacCodedBlockFlags[4 * q + b] = 1;
                }
            }
            else
            {
                // CAVLC codes an 8x8 block as four blocks of 16, each with a class and a count of
                // its own. They all write into the same 8x8 area, so the filter flags are set
                // after the last one, from any of the four.
                bool any = false;
                for (uint32_t b = 0; b < 4; ++b)
                {
                    uint32_t blk = 4 * q + b;
                    uint8_t tc = 0;
                    if (!cavlcBlock(dst, c->lumaStride, 0, 15, nc.LumaClass(BlockX(blk), BlockY(blk)), &tc, true, b))
                        MB_FAIL("Invalid coefficient bits");
                    rec->totalCoeff[blk] = tc;
                    nc.SetLuma(BlockX(blk), BlockY(blk), tc);
                    any = any || tc;
                }
                for (uint32_t b = 0; b < 4; ++b)
                {
                    rec->deblockNonZero[4 * q + b] = (uint8_t)any;
                    rec->lumaNonZero[4 * q + b] = (uint8_t)any;
                }
            }
            continue;
        }
        for (uint32_t b = 0; b < 4; ++b)
        {
            uint32_t blk = 4 * q + b;
            uint32_t x = BlockX(blk), y = BlockY(blk);
            int16_t* dst = c->luma + (y * 4) * c->lumaStride + x * 4;
            uint32_t count = 0;
            if constexpr (kCabac)
            {
                // Inside the macroblock the flag comes from a block read earlier in this loop, and
                // at its edges from the neighbours' caches. The quadrant order guarantees that the
                // blocks to the left and above come first.
                uint32_t condA = x > 0 ? rec->cabacCodedBlockFlags[BlockAt(x - 1, y)] : Cond(k->cbfLumaA[y], intraMb);
                uint32_t condB = y > 0 ? rec->cabacCodedBlockFlags[BlockAt(x, y - 1)] : Cond(k->cbfLumaB[x], intraMb);
                // After Intra 16x16 the DC has been read on its own, so scanning starts at
                // position 1 and the block has a different category.
                rec->cabacCodedBlockFlags[blk] = (uint8_t)residualCabac(
                    &c->engine, bs, c->contexts, i16 ? 1 : 2, condA + 2 * condB, dst, c->lumaStride, i16 ? 1 : 0, 15,
                    &count);
            }
            else
            {
                uint8_t tc = 0;
                if (!cavlcBlock(dst, c->lumaStride, i16 ? 1 : 0, 15, nc.LumaClass(x, y), &tc, false, 0))
                    MB_FAIL("Invalid coefficient bits");
                count = tc;
                nc.SetLuma(x, y, tc);
            }
            rec->totalCoeff[blk] = (uint8_t)count;
            rec->deblockNonZero[blk] = (uint8_t)(count ? 1 : 0);
            rec->lumaNonZero[blk] = (uint8_t)(count ? 1 : 0);
        }
    }
    uint32_t chroma = cbp >> 4;
    if (chroma)
    {
        // The DC blocks of both planes come before the first AC block in the stream, hence two
        // separate loops over the planes.
        for (int p = 0; p < 2; ++p)
        {
            if constexpr (kCabac)
            {
                uint32_t count = 0;
                uint32_t inc = Cond(k->cbfDcA[1 + p], intraMb) + 2 * Cond(k->cbfDcB[1 + p], intraMb);
                rec->cabacCodedBlockFlags[25 + p] = (uint8_t)residualCabac(
                    &c->engine, bs, c->contexts, 3, inc, c->chromaDc[p], 2, 0, 3, &count);
            }
            else
            {
                uint8_t tc = 0;
                // Class 4 selects the chroma DC codes, which do not depend on the neighbours, so
                // the grid is not asked.
                if (!cavlcBlock(c->chromaDc[p], 2, 0, 3, 4, &tc, false, 0))
                    MB_FAIL("Invalid coefficient bits");
            }
        }
    }
    // A chroma value of 1 means DC alone; the AC blocks follow for 2.
    if (chroma == 2)
    {
        for (int p = 0; p < 2; ++p)
            for (uint32_t i = 0; i < 4; ++i)
            {
                uint32_t x = i & 1, y = i >> 1;
                // Chroma blocks come after the 16 luma ones, four to a plane: block 2 of the
                // second plane is 16 + 4 + 2 = 22. The block to the left is idx − 1 and the one
                // above idx − 2.
                uint32_t idx = 16 + 4 * (uint32_t)p + i;
                int16_t* dst = c->chroma[p] + (y * 4) * c->chromaStride + x * 4;
                uint32_t count = 0;
                if constexpr (kCabac)
                {
                    uint32_t condA = x > 0 ? rec->cabacCodedBlockFlags[idx - 1] : Cond(k->cbfChromaA[p][y], intraMb);
                    uint32_t condB = y > 0 ? rec->cabacCodedBlockFlags[idx - 2] : Cond(k->cbfChromaB[p][x], intraMb);
                    rec->cabacCodedBlockFlags[idx] = (uint8_t)residualCabac(
                        &c->engine, bs, c->contexts, 4, condA + 2 * condB, dst, c->chromaStride, 1, 15, &count);
                }
                else
                {
                    uint8_t tc = 0;
                    if (!cavlcBlock(dst, c->chromaStride, 1, 15, nc.ChromaClass(uint32_t(p), x, y), &tc, false, 0))
                        MB_FAIL("Invalid coefficient bits");
                    count = tc;
                    nc.SetChroma(uint32_t(p), x, y, tc);
                }
                rec->totalCoeff[idx] = (uint8_t)count;
                rec->deblockNonZero[idx] = (uint8_t)(count ? 1 : 0);
            }
    }
    // Both coders bring the cursor up to date before the check below, which looks at bs and would
    // otherwise judge an old position.
    release();
    if constexpr (!kCabac)
        KemH264BitReaderSkipBits(bs, cavlcBits.position - bs->bitPosition);
    if (KemH264BitReaderOverrun(bs))
        MB_FAIL("Invalid bitstream");
    return kCabac ? 1 : bs->bitPosition - start;
}
} // namespace

// The outputs point at the context's own buffers at first; a caller may aim them at other planes
// together with matching strides. The pointers lead into the context itself, so a context copied
// byte by byte would still write to the one it came from.
void KemH264MbParseContextInit(KemH264MbParseContext* c)
{
    memset(c, 0, sizeof *c);
    c->lumaDc = c->ownLumaDc;
    c->luma = c->ownLuma;
    c->lumaStride = 16;
    c->chromaDc[0] = c->ownChromaDc[0];
    c->chromaDc[1] = c->ownChromaDc[1];
    c->chroma[0] = c->ownChroma[0];
    c->chroma[1] = c->ownChroma[1];
    c->chromaStride = 8;
}

// The block readers store nonzero levels alone, so whatever an earlier macroblock left would mix
// with the new coefficients.
void KemH264MbParseClearCoefficients(KemH264MbParseContext* c)
{
    // The context's own buffers lie one after the other: one clear.
    static_assert(offsetof(KemH264MbParseContext, ownLuma) ==
                          offsetof(KemH264MbParseContext, ownLumaDc) + sizeof c->ownLumaDc &&
                      offsetof(KemH264MbParseContext, ownChromaDc) ==
                          offsetof(KemH264MbParseContext, ownLuma) + sizeof c->ownLuma &&
                      offsetof(KemH264MbParseContext, ownChroma) ==
                          offsetof(KemH264MbParseContext, ownChromaDc) + sizeof c->ownChromaDc,
                  "the coefficient buffers are contiguous");
    // A single clear over the whole range is right only when every output and both strides still
    // have their initial values; one redirected plane is enough to need the row by row way.
    if (c->lumaDc == c->ownLumaDc && c->luma == c->ownLuma && c->lumaStride == 16 &&
        c->chromaDc[0] == c->ownChromaDc[0] && c->chromaDc[1] == c->ownChromaDc[1] &&
        c->chroma[0] == c->ownChroma[0] && c->chroma[1] == c->ownChroma[1] && c->chromaStride == 8)
    {
        memset(c->ownLumaDc, 0,
               offsetof(KemH264MbParseContext, ownChroma) + sizeof c->ownChroma -
                   offsetof(KemH264MbParseContext, ownLumaDc));
        return;
    }
    memset(c->lumaDc, 0, 16 * sizeof(int16_t));
    // Clears 16 values in each row and leaves the rest of the stride alone, since that belongs to
    // the neighbouring macroblocks of a larger plane.
    for (uint32_t y = 0; y < 16; ++y)
        memset(c->luma + y * c->lumaStride, 0, 16 * sizeof(int16_t));
    for (int p = 0; p < 2; ++p)
    {
        memset(c->chromaDc[p], 0, 4 * sizeof(int16_t));
        for (uint32_t y = 0; y < 8; ++y)
            memset(c->chroma[p] + y * c->chromaStride, 0, 8 * sizeof(int16_t));
    }
}

namespace
{
__attribute__((always_inline)) inline uint32_t ReadCoeffToken(uint32_t tableClass, KemH264Bitstream* bs,
                                                              uint32_t* totalCoeff, uint32_t* trailingOnes)
{
    *totalCoeff = *trailingOnes = 0;
    if (tableClass == 3)
    {
        // Six bits of fixed length: TotalCoeff − 1 and TrailingOnes; 000011 is TotalCoeff 0.
        uint32_t v = Read(bs, 6);
        // Both outputs are already 0, and the length still has to be returned because 0 would mean
        // an invalid code.
        if (v == 3)
            return 6;
        uint32_t tc = (v >> 2) + 1, t1 = v & 3;
        if (t1 > tc)
            return 0;
        *totalCoeff = tc;
        *trailingOnes = t1;
        return 6;
    }
    // The same choice of tables as in ReadHeldBlockCavlc; the two must stay alike, or a block
    // would read differently near the end of the data.
    const Vlc& vlc = Tables().coeffToken[tableClass == 4 ? 3 : (tableClass > 4 ? 0 : tableClass)];
    uint32_t value = 0;
    uint32_t len = ReadVlc(bs, vlc, &value);
    if (!len)
        return 0;
    *totalCoeff = value >> 2;
    *trailingOnes = value & 3;
    return len;
}
} // namespace

uint32_t KemH264ReadCoeffToken(uint32_t tableClass, KemH264Bitstream* bs, uint32_t* totalCoeff,
                               uint32_t* trailingOnes)
{
    return ReadCoeffToken(tableClass, bs, totalCoeff, trailingOnes);
}

// Called after each block read successfully through KemH264ResidualBlockCavlc. It is one plain
// global for all contexts, and while it is set ParseMb sends its blocks that way.
void (*KemH264CavlcBlockObserver)(const KemH264CavlcBlockRead* block, void* user) = nullptr;
void* KemH264CavlcBlockObserverUser = nullptr;

namespace
{
__attribute__((always_inline)) inline uint32_t
ReadResidualBlockCavlcAt(KemH264Bitstream* bs, int16_t* destination, uint32_t stride, uint32_t first, uint32_t last,
                         uint32_t tableClass, uint8_t* totalCoeffOut, bool interleaved, uint32_t blockInQuadrant,
                         uint32_t* longestPrefix)
{
    // The bounded counterpart of ReadHeldBlockCavlc, step for step. It returns the bits read, or 0
    // on failure; a change to one reader has to be made in the other as well.
    const CavlcTables& t = Tables();
    uint32_t start = bs->bitPosition;
    uint32_t maxNum = last >= first ? last - first + 1 : 1;
    uint32_t tc = 0, t1 = 0;
    if (!ReadCoeffToken(tableClass, bs, &tc, &t1))
        return 0;
    // TotalCoeff must fit levels and runs, and the table index tc − 1 further down relies on it
    // too.
    if (tc > maxNum)
        tc = maxNum;
    if (t1 > tc)
        t1 = tc;
    *totalCoeffOut = (uint8_t)tc;
    if (tc == 0)
        return bs->bitPosition - start;

    int32_t levels[16];
    uint32_t signs = Read(bs, t1); // the trailing ones' signs in one read, the first the highest bit
    for (uint32_t i = 0; i < t1; ++i)
        levels[i] = ((signs >> (t1 - 1 - i)) & 1) ? -1 : 1;
    uint32_t suffixLength = (tc > 10 && t1 < 3) ? 1 : 0;
    for (uint32_t i = t1; i < tc; ++i)
    {
        // For 8-bit video every level fits 16 bits, which no prefix above 19 can give.
        uint32_t next = Peek(bs, 32);
        uint32_t prefix = next ? (uint32_t)__builtin_clz(next) : 32;
        if (prefix > 19)
            return 0;
        KemH264BitReaderSkipBits(bs, prefix + 1);
        // Ends the loop at the end of the data, before levels are made up from bits that are not
        // there.
        if (KemH264BitReaderOverrun(bs))
            return 0;
        if (longestPrefix && prefix > *longestPrefix)
            *longestPrefix = prefix;
        int64_t levelCode = (int64_t)(prefix < 15 ? prefix : 15) << suffixLength;
        // The suffix has prefix − 3 bits from prefix 15 on, 4 for prefix 14 with no suffix length
        // yet, and suffixLength bits otherwise.
        uint32_t suffixSize = prefix >= 15 ? prefix - 3 : (prefix == 14 && suffixLength == 0 ? 4 : suffixLength);
        if (suffixSize)
            levelCode += Read(bs, suffixSize);
        if (prefix >= 15 && suffixLength == 0)
            levelCode += 15;
        if (prefix >= 16)
            levelCode += ((int64_t)1 << (prefix - 3)) - 4096;
        if (i == t1 && t1 < 3)
            levelCode += 2;
        // Code 6 gives (6 + 2) >> 1 = 4, and code 7 gives (−7 − 1) >> 1 = −4. The 64-bit type
        // holds the largest escape codes before the range check.
        int64_t level = (levelCode & 1) ? (-levelCode - 1) >> 1 : (levelCode + 2) >> 1;
        if (level < -32768 || level > 32767)
            return 0;
        levels[i] = (int32_t)level;
        if (suffixLength == 0)
            suffixLength = 1;
        int64_t magnitude = level < 0 ? -level : level;
        // The thresholds are 3, 6, 12, 24 and 48 for lengths 1 to 5, the same as in kRaise of the
        // other reader.
        if (magnitude > ((int64_t)3 << (suffixLength - 1)) && suffixLength < 6)
            ++suffixLength;
    }

    uint32_t zerosLeft = 0;
    if (tc < maxNum)
    {
        uint32_t value = 0;
        const Vlc& vlc = tableClass == 4 ? t.totalZerosDc[(tc - 1) < 3 ? tc - 1 : 2] : t.totalZeros[tc - 1];
        if (!ReadVlc(bs, vlc, &value))
            return 0;
        zerosLeft = value;
    }
    uint32_t runs[16];
    for (uint32_t i = 0; i + 1 < tc; ++i)
    {
        uint32_t run = 0;
        // Once no zeros are left the runs are 0 without being coded, so nothing is read.
        if (zerosLeft > 0)
        {
            if (!ReadVlc(bs, t.runBefore[zerosLeft > 6 ? 6 : zerosLeft - 1], &run) || run > zerosLeft)
                return 0;
        }
        runs[i] = run;
        zerosLeft -= run;
    }
    // The lowest coefficient has no run of its own in the stream and takes all zeros that remain.
    runs[tc - 1] = zerosLeft;

    // Goes from the lowest coefficient up, against the order of reading. Runs of 1, 0 and 1 give
    // the positions 1, 2 and 4, starting from −1 and adding run + 1 each time.
    int32_t coeffNum = -1;
    for (uint32_t i = tc; i-- > 0;)
    {
        coeffNum += (int32_t)runs[i] + 1;
        uint32_t n = first + (uint32_t)coeffNum;
        uint32_t x, y;
        if (interleaved)
        {
            uint32_t raster = kZigZag8x8[(4 * n + blockInQuadrant) & 63];
            x = raster & 7;
            y = raster >> 3;
        }
        else if (tableClass == 4)
        {
            x = n & 1;
            y = (n >> 1) & 1;
        }
        else
        {
            uint32_t raster = kZigZag4x4[n & 15];
            x = raster & 3;
            y = raster >> 2;
        }
        destination[y * stride + x] = (int16_t)levels[i];
    }
    // The codes after the levels are not checked one by one, so this is where a block that ran
    // past the end is refused. Its levels have been stored by then.
    if (KemH264BitReaderOverrun(bs))
        return 0;
    return bs->bitPosition - start;
}

// A block far enough from the end of the data through the held reader; else on a copy of the
// cursor, written back once (the reads' stores to the cursor would otherwise go to memory one by
// one, since the levels' stores might reach it).
uint32_t ReadResidualBlockCavlc(KemH264Bitstream* bs, int16_t* destination, uint32_t stride, uint32_t first,
                                uint32_t last, uint32_t tableClass, uint8_t* totalCoeffOut, bool interleaved,
                                uint32_t blockInQuadrant, uint32_t* longestPrefix)
{
    // The whole of the largest possible block must fit before the end, since the held reader does
    // not look at the size again.
    if (__builtin_expect((bs->bitPosition >> 3) + kHeldBlockBytes <= bs->size, 1))
    {
        HeldBits b{bs->data, bs->bitPosition};
        // The held reader wants a reference, so an absent pointer gets a local value that is
        // dropped afterwards.
        uint32_t longest = longestPrefix ? *longestPrefix : 0;
        const bool ok = ReadHeldBlockCavlc(b, destination, stride, first, last, tableClass, totalCoeffOut, interleaved,
                                           blockInQuadrant, longest);
        if (longestPrefix)
            *longestPrefix = longest;
        const uint32_t bits = b.position - bs->bitPosition;
        KemH264BitReaderSkipBits(bs, bits);
        // The cursor has moved also after a failure. 0 is free to mean failure, because a good
        // block has at least the bits of its coeff_token.
        return ok ? bits : 0;
    }
    KemH264Bitstream local = *bs;
    const uint32_t bits = ReadResidualBlockCavlcAt(&local, destination, stride, first, last, tableClass,
                                                   totalCoeffOut, interleaved, blockInQuadrant, longestPrefix);
    *bs = local;
    return bits;
}
} // namespace

uint32_t KemH264ResidualBlockCavlcChecked(KemH264Bitstream* bs, int16_t* destination, uint32_t stride, uint32_t first,
                                          uint32_t last, uint32_t tableClass, uint8_t* totalCoeff, bool interleaved,
                                          uint32_t blockInQuadrant, uint32_t* longestPrefix)
{
    // Takes the bounded reader wherever the block lies and does not call the observer, so its
    // result can be set against that of the usual path.
    KemH264Bitstream local = *bs;
    const uint32_t bits = ReadResidualBlockCavlcAt(&local, destination, stride, first, last, tableClass, totalCoeff,
                                                   interleaved, blockInQuadrant, longestPrefix);
    *bs = local;
    return bits;
}

uint32_t KemH264ResidualBlockCavlc(KemH264Bitstream* bs, int16_t* destination, uint32_t stride, uint32_t first,
                                   uint32_t last, uint32_t tableClass, uint8_t* totalCoeffOut, bool interleaved,
                                   uint32_t blockInQuadrant, uint32_t* longestPrefix)
{
    const uint32_t start = bs->bitPosition;
    const uint32_t bits = ReadResidualBlockCavlc(bs, destination, stride, first, last, tableClass, totalCoeffOut,
                                                 interleaved, blockInQuadrant, longestPrefix);
    // The observer is told after the cursor has moved, so start and bs->bitPosition enclose the
    // block; a failed block is not reported.
    if (bits && KemH264CavlcBlockObserver)
    {
        const KemH264CavlcBlockRead block{bs,   start,      bs->bitPosition, destination, stride,         first,
                                          last, tableClass, *totalCoeffOut,  interleaved, blockInQuadrant};
        KemH264CavlcBlockObserver(&block, KemH264CavlcBlockObserverUser);
    }
    return bits;
}

uint32_t KemGetMbDataCavlc(KemH264MbParseContext* context, uint32_t mbAddr)
{
    return ParseMb<CavlcReader>(context, mbAddr);
}

// The contexts and the engine must have been set up for the slice, and the increments loaded for
// this macroblock, as KemH264ParseSliceData does.
uint32_t KemGetMbDataCabac(KemH264MbParseContext* context, uint32_t mbAddr)
{
    return ParseMb<CabacReader>(context, mbAddr);
}

namespace
{
// col: n's column (n % width, which the slice loop follows instead of dividing per macroblock).
uint8_t Availability(uint32_t n, uint32_t col, uint32_t first, uint32_t width)
{
    // From the second macroblock of the slice's second row on, every neighbour above and to the
    // left lies in the slice: only the picture's edges take one away.
    if (__builtin_expect(n > first + width, 1))
        return uint8_t((col > 0 ? 8 | 1 : 0) | 4 | (col + 1 < width ? 2 : 0));
    // Bits: 8 left, 4 above, 2 above right, 1 above left. With width 10 and a slice from 13 on,
    // macroblock 22 has 21 to its left and 13 above right, but 12 above lies before the slice, so
    // the result is 10. Testing n against width first keeps the unsigned subtractions from
    // wrapping.
    uint8_t a = 0;
    if (col > 0 && n - 1 >= first)
        a |= 8;
    if (n >= width && n - width >= first)
        a |= 4;
    if (col + 1 < width && n >= width && n - width + 1 >= first)
        a |= 2;
    if (col > 0 && n >= width + 1 && n - width - 1 >= first)
        a |= 1;
    return a;
}

// After the terminating bin of a CABAC slice: the last bit the engine read is the
// rbsp_stop_one_bit, and the bytes after it hold nothing but cabac_zero_words. The alignment
// bits after the stop bit in its byte are not looked at: x264 sets the last of them at times.
bool EndsOnStopBit(const KemH264Bitstream* bs)
{
    // The position is one past the last bit read. At position 21 that bit is number 20, in byte 2
    // at shift 7 − 4 = 3.
    uint32_t position = bs->bitPosition;
    if (position == 0 || KemH264BitReaderOverrun(bs) || (position - 1) / 8 >= bs->size)
        return false;
    uint32_t byte = (position - 1) / 8;
    if (((bs->data[byte] >> (7 - (position - 1) % 8)) & 1) == 0)
        return false;
    for (uint32_t i = byte + 1; i < bs->size; ++i)
        if (bs->data[i] != 0)
            return false;
    return true;
}

// keepMotion: the motion and partitioning the inter-layer derivation stored stay, for a
// macroblock that turns out to take them (base_mode_flag; no mb_type is coded then): the
// deblocking compares the vectors of each partition unless the type says there is one motion.
void ClearRecord(KemH264MbRecord* rec, bool keepMotion)
{
    // The fields to keep are copied out before the clear and back after it, since
    // KemH264MbRecordClearForRecode is given the whole record.
    KemH264Mv vectors[16];
    uint8_t refIdx[4], subMbTypes[4];
    uint16_t kind = rec->kind;
    const uint8_t mbTypeCode = rec->mbTypeCode;
    if (keepMotion)
    {
        memcpy(vectors, rec->vectors, sizeof vectors);
        memcpy(refIdx, rec->refIdx, sizeof refIdx);
        memcpy(subMbTypes, rec->subMbTypes, sizeof subMbTypes);
    }
    KemH264MbRecordClearForRecode(rec);
    // The motion prediction flags are cleared also when motion is kept: they belong to this
    // layer's own syntax and are set again while parsing.
    memset(rec->motionPredictionFlags, 0, sizeof rec->motionPredictionFlags);
    rec->mbTypeCode = 0;
    if (keepMotion)
    {
        memcpy(rec->vectors, vectors, sizeof vectors);
        memcpy(rec->refIdx, refIdx, sizeof refIdx);
        memcpy(rec->subMbTypes, subMbTypes, sizeof subMbTypes);
        rec->mbTypeCode = mbTypeCode;
        rec->kind = kind;
    }
}
} // namespace

// Returns 0, a bitstream error, or the status of a hook that stopped the parse. The count is set
// on success and when a hook stops, then without the macroblock it stopped at; after a bitstream
// error it stays 0.
uint32_t KemH264ParseSliceData(KemH264MbParseContext* c, uint32_t* mbCount)
{
    const KemH264DecSliceHeader* h = c->header;
    KemH264Bitstream* bs = c->bs;
    uint32_t width = c->widthInMbs;
    uint32_t total = width * c->heightInMbs;
    uint32_t first = h->first_mb_in_slice;
    bool cabac = c->pps->entropy_coding_mode_flag != 0;
    bool pSlice = h->slice_type == KemH264SliceTypeP || h->slice_type == KemH264SliceTypeEP;
    *mbCount = 0;
    c->qp = (int32_t)h->sliceQp;
    c->qpDeltaIncrement = false;
    // Also protects the first % width further down from a division by zero.
    if (first >= total || width == 0)
        return KEM_H264_STATUS_INVALID_BITSTREAM;

    uint32_t n = first;
    if (h->slice_skip_flag)
    {
        // Every macroblock of the slice is inferred from the layer below.
        for (uint32_t i = 0; i <= h->num_mbs_in_slice_minus1; ++i, ++n)
        {
            if (n >= total)
                return KEM_H264_STATUS_INVALID_BITSTREAM;
            KemH264MbRecord* rec = &c->records[n];
            // No macroblock data is read here and the beforeMb and afterMb hooks are not called;
            // each record keeps its derived motion and gets the slice's QP.
            ClearRecord(rec, true);
            rec->baseModeFlag = 1;
            memset(rec->motionPredictionFlags, 1, 4);
            rec->sliceIndex = c->sliceIndex;
            rec->qp = (uint8_t)c->qp;
        }
        *mbCount = h->num_mbs_in_slice_minus1 + 1u;
        return 0;
    }

    if (cabac)
    {
        while (bs->bitPosition & 7)
            KemH264BitReaderReadBit(bs); // cabac_alignment_one_bit
        // The context states depend on the slice QP and must be in place before the first
        // decision. The engine reads its first bits from the aligned position, so it comes last.
        KemH264CabacInitContexts(c->contexts, h->slice_type, c->qp, h->cabac_init_idc);
        KemH264CabacInitEngine(&c->engine, bs);
    }

    // Sets up macroblock n and returns its record. The macroblocks come in raster order: the
    // column moves on with them.
    uint32_t nextMb = first, nextColumn = first % width;
    auto begin = [&](uint32_t mb) {
        KemH264MbRecord* rec = &c->records[mb];
        // With a base layer the derived motion has to survive, as it is not yet known whether this
        // macroblock will use it.
        ClearRecord(rec, c->hasBaseLayer);
        rec->sliceIndex = c->sliceIndex;
        // The QP of the macroblock before is the starting value; ParseMb replaces it when an
        // mb_qp_delta is read.
        rec->qp = (uint8_t)c->qp;
        const uint32_t column = mb == nextMb ? nextColumn : mb % width;
        nextMb = mb + 1;
        nextColumn = column + 1 == width ? 0 : column + 1;
        c->available = Availability(mb, column, first, width);
        // The increments past the skip flag are worked out by a coded macroblock alone.
        if (cabac && pSlice)
            c->caches.skipIncrement = SkipIncrement(rec, c->available, width);
        return rec;
    };
    // P_Skip's vector from the neighbours' records in place (the caches are loaded only by the
    // inter macroblocks that predict from them).
    auto skip = [&](KemH264MbRecord* rec) {
        const uint8_t a = c->available;
        // Each neighbour is passed as null when it may not be used, so the prediction does not
        // have to know about slices or picture edges.
        const KemH264MvNeighbours neighbours{(a & 8) ? rec - 1 : nullptr, (a & 4) ? rec - width : nullptr,
                                             (a & 2) ? rec - width + 1 : nullptr, (a & 1) ? rec - width - 1 : nullptr};
        const KemH264Mv mv = KemH264PredictSkipMv(rec, &neighbours);
        rec->kind = KemH264MbKindSkip;
        rec->mbTypeCode = KemH264PMbTypeSkip;
        memset(rec->subMbTypes, 0, sizeof rec->subMbTypes);
        uint32_t word;
        memcpy(&word, &mv, sizeof word);
        // One vector is doubled into eight bytes, and eight such stores fill all sixteen vectors.
        const uint64_t pair = uint64_t(word) << 32 | word;
        static_assert(sizeof rec->vectors == 8 * sizeof pair, "sixteen vectors of four bytes");
        for (int b = 0; b < 8; ++b)
            memcpy(&rec->vectors[2 * b], &pair, sizeof pair);
        memset(rec->refIdx, 0, sizeof rec->refIdx);
        c->qpDeltaIncrement = false;
    };
    uint32_t hookStatus = 0;
    auto before = [&](uint32_t mb) {
        // A hook that is not set counts as success. hookStatus lives outside the lambda so that
        // the return after a false can hand it on.
        hookStatus = c->beforeMb ? c->beforeMb(c->mbUser, mb) : 0;
        return hookStatus == 0;
    };
    auto after = [&](uint32_t mb) {
        hookStatus = c->afterMb ? c->afterMb(c->mbUser, mb) : 0;
        return hookStatus == 0;
    };
    // Skipped macroblocks carry no coefficients: only coded ones clear them.
    auto parse = [&](uint32_t mb) -> bool {
        // Must come before each coded macroblock, since parsing adds to the buffers and does not
        // clear what it leaves out.
        KemH264MbParseClearCoefficients(c);
        return (cabac ? KemGetMbDataCabac(c, mb) : KemGetMbDataCavlc(c, mb)) != 0;
    };

    bool more = true;
    if (cabac)
    {
        while (more)
        {
            if (n >= total)
                return KEM_H264_STATUS_INVALID_BITSTREAM;
            if (!before(n))
                return *mbCount = n - first, hookStatus;
            KemH264MbRecord* rec = begin(n);
            // The skip decision uses the increment that begin has just worked out from the left
            // and upper records, so begin has to run first.
            bool skipped = pSlice && KemH264CabacDecodeDecision(&c->engine, bs, &c->contexts[c->caches.skipIncrement]);
            if (skipped)
                skip(rec);
            else
            {
                // Works from the neighbours' finished records and must be done before parse, whose
                // first elements already use these increments.
                LoadCabacIncrements(rec, c->available, width, &c->caches);
                if (!parse(n))
                    return KEM_H264_STATUS_INVALID_BITSTREAM;
            }
            // Checked before the after hook, so the hook does not get a macroblock made from bits
            // beyond the end.
            if (KemH264BitReaderOverrun(bs))
                return KEM_H264_STATUS_INVALID_BITSTREAM;
            if (!after(n))
                return *mbCount = n - first, hookStatus;
            ++n;
            // A CABAC slice has no count of its macroblocks: a terminating bin follows each one,
            // and 1 ends the slice.
            more = !KemH264CabacDecodeTerminate(&c->engine, bs);
            if (KemH264BitReaderOverrun(bs))
                return KEM_H264_STATUS_INVALID_BITSTREAM;
        }
        // The encoder's flush ends the arithmetic code word on the stop bit, and the engine has
        // read exactly that far (nine bits at the start and one per renormalisation): a slice
        // whose last bit read is not a 1, or that has more than cabac_zero_words after that
        // bit's byte, was not read as it was written.
        if (!EndsOnStopBit(bs))
            return KEM_H264_STATUS_INVALID_BITSTREAM;
    }
    else
    {
        do
        {
            if (pSlice)
            {
                uint32_t run = 0;
                // A run may fill the picture exactly but not go past it. n is at most total here,
                // so the subtraction does not wrap.
                if (!ReadUe(bs, &run) || KemH264BitReaderOverrun(bs) || run > total - n)
                    return KEM_H264_STATUS_INVALID_BITSTREAM;
                for (uint32_t i = 0; i < run; ++i, ++n)
                {
                    if (!before(n))
                        return *mbCount = n - first, hookStatus;
                    skip(begin(n));
                    if (!after(n))
                        return *mbCount = n - first, hookStatus;
                }
                // A slice may end with skipped macroblocks, so after a run the data is asked
                // whether a coded one follows. After a run of 0 one has to follow, and more is
                // still true from the loop condition.
                if (run > 0)
                    more = KemH264BitReaderMoreRbspData(bs);
            }
            if (more)
            {
                // Needed when a run has filled the picture but data remains: n equals total then
                // and there is no record for it.
                if (n >= total)
                    return KEM_H264_STATUS_INVALID_BITSTREAM;
                if (!before(n))
                    return *mbCount = n - first, hookStatus;
                begin(n);
                if (!parse(n) || KemH264BitReaderOverrun(bs))
                    return KEM_H264_STATUS_INVALID_BITSTREAM;
                if (!after(n))
                    return *mbCount = n - first, hookStatus;
                ++n;
            }
            more = KemH264BitReaderMoreRbspData(bs);
        } while (more);
        if (KemH264BitReaderOverrun(bs))
            return KEM_H264_STATUS_INVALID_BITSTREAM;
    }
    *mbCount = n - first;
    return 0;
}
