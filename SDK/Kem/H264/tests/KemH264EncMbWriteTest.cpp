// Macroblock-layer writer of CAVLC slices: runs of random macroblocks of every kind the writer
// codes, read back by the decoder's macroblock parser field by field and level by level (I, P,
// 8 × 8 transform, several references, enhancement slices with base mode and the adaptive
// flags); mb_skip_run and the QP a skipped or empty macroblock takes; mb_qp_delta wrapping; the
// shared context-selection functions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "H264/KemH264BitWriter.h"
#include "H264/KemH264EncMbWrite.h"
#include "H264/KemH264EncSqLyrData.h"
#include "H264/KemH264HeaderWriter.h"
#include "H264/KemH264MbRecord.h"
#include "H264/KemH264SliceContext.h"
#include "KemH264MbLayerReader.h"

namespace
{

// Levels of one macroblock in the slice context's layout.
struct Levels
{
    // Writer::Write copies each array over its counterpart in the slice context with the size
    // taken from here, so types and extents must match. With the 8 × 8 transform, four successive
    // luma blocks hold the 64 levels of one quadrant.
    int16_t lumaDc[16];
    int16_t luma[16][16];
    int16_t chromaDc[2][4];
    int16_t chroma[2][4][16];
};

// One slice over a 5 × 4 picture with everything the macroblock writer needs. layer, writer and
// the bitstream point at other members or their storage, so an object must stay where it was
// built. Macroblocks are written in rising order, since each takes its contexts from the left and
// upper records.
struct Writer
{
    static constexpr uint32_t kW = 5, kH = 4, kMbs = kW * kH;
    KemH264EncSqLyrData layer{};
    KemH264Pps pps{};
    KemH264SliceHeader header{};
    std::vector<KemH264MbRecord> records = std::vector<KemH264MbRecord>(kMbs);
    std::unique_ptr<KemH264SliceContext> context = std::make_unique<KemH264SliceContext>();
    // The bitstream is told of 20000 bytes only; the spare bytes lie behind that limit.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(20000 + KEM_H264_BITSTREAM_SPARE_BYTES);
    uint8_t availability[kMbs];
    KemH264EncSliceWriter writer{};
    // Skipped macroblocks not yet in the stream. The next coded macroblock writes the run ahead of
    // its own syntax, and Bytes() writes a run that ends the slice.
    uint32_t pending = 0;

    Writer(uint32_t sliceType, int32_t sliceQp)
    {
        KemH264MbRecordsReset(records.data(), kMbs);
        layer.pps = &pps;
        layer.mbRecords = records.data();
        layer.widthMbs = kW;
        layer.heightMbs = kH;
        layer.numMbs = kMbs;
        header.slice_type = uint8_t(sliceType);
        // The scan range is 0 to 15, so every coefficient position is coded.
        header.scan_idx_end = 15;
        KemH264BitstreamInit(&context->bitstream, buffer.data(),
                             uint32_t(buffer.size()) - KEM_H264_BITSTREAM_SPARE_BYTES);
        KemH264BitstreamReset(&context->bitstream);
        writer.context = context.get();
        writer.header = &header;
        writer.previousQp = sliceQp;
        writer.previousQpChroma = KemH264ChromaQp(sliceQp);
        for (uint32_t mb = 0; mb < kMbs; ++mb)
        {
            const uint32_t x = mb % kW, y = mb / kW;
            // Bit 8 is the left neighbour, 4 the upper, 2 the upper right and 1 the upper left.
            // Macroblock 0 gets 0, macroblock 7 (x 2, y 1) gets 15, and macroblock 9 in the last
            // column gets 8 + 4 + 1 = 13.
            availability[mb] = uint8_t((x ? 8 : 0) | (y ? 4 : 0) | (y && x + 1 < kW ? 2 : 0) | (x && y ? 1 : 0));
        }
    }
    // Returns the writer's bit count, which includes a pending skip run written first. For a
    // skipped macroblock it is 1 although nothing enters the stream.
    uint32_t Write(uint32_t mb, const Levels* levels = nullptr)
    {
        if (levels)
        {
            std::memcpy(context->lumaDc, levels->lumaDc, sizeof levels->lumaDc);
            std::memcpy(context->lumaCoefficients, levels->luma, sizeof levels->luma);
            std::memcpy(context->chromaDc, levels->chromaDc, sizeof levels->chromaDc);
            std::memcpy(context->chromaCoefficients, levels->chroma, sizeof levels->chroma);
        }
        else
        {
            // Without levels the context is cleared, or those of an earlier macroblock would still
            // be there.
            std::memset(context->lumaCoefficients, 0, sizeof context->lumaCoefficients);
            std::memset(context->lumaDc, 0, sizeof context->lumaDc);
            std::memset(context->chromaDc, 0, sizeof context->chromaDc);
            std::memset(context->chromaCoefficients, 0, sizeof context->chromaCoefficients);
        }
        uint32_t residual = 0;
        KemH264Bitstream saved;
        return KemH264WriteMbCavlc(&layer, &writer, availability, mb, &residual, &saved, &pending);
    }
    // Call it once, after the last macroblock: pending is not reset, so a second call would write
    // the run again. A partly filled last byte is included, so 9 bits give 2 bytes.
    std::vector<uint8_t> Bytes()
    {
        if (pending)
            KemH264BitstreamPutUe(&context->bitstream, pending);
        EXPECT_FALSE(KemH264BitstreamWriteOverflowed(&context->bitstream));
        return std::vector<uint8_t>(buffer.begin(), buffer.begin() + (context->bitstream.bitPosition + 7) / 8);
    }
};

// Never returns 0. About 70 % of the levels are ±1, which CAVLC can code as trailing ones, and
// about 2 % reach up to ±2000, which need long level codes.
int16_t RandomLevel(std::mt19937& rng)
{
    const uint32_t r = rng() % 100;
    const int16_t magnitude = int16_t(r < 70 ? 1 : r < 90 ? 1 + rng() % 4 : r < 98 ? 1 + rng() % 40 : 1 + rng() % 2000);
    return rng() % 2 ? magnitude : int16_t(-magnitude);
}

// Fills positions first … count − 1 of a block sparsely (or leaves it empty).
void RandomBlock(std::mt19937& rng, int16_t* block, uint32_t count, uint32_t first)
{
    std::memset(block, 0, count * sizeof(int16_t));
    // A quarter of the blocks stay empty, so a set coded_block_pattern bit can also cover blocks
    // without a single level.
    if (rng() % 4 == 0)
        return;
    const uint32_t density = 1 + rng() % 100;
    for (uint32_t i = first; i < count; ++i)
        if (rng() % 100 < density)
            block[i] = RandomLevel(rng);
}

struct Case
{
    const char* name;
    uint32_t sliceType;
    uint32_t numRefIdxActiveMinus1;
    bool transform8x8Mode;
    bool enhancement;
};

// A random macroblock for the case: record fields and levels consistent with its pattern.
void RandomMb(std::mt19937& rng, const Case& c, KemH264MbRecord& r, Levels& lv)
{
    // Slice types 0 (P) and 10 (EP) are multiples of 5; 2 (I) and 12 (EI) leave 2.
    const bool pSlice = c.sliceType % 5 == 0;
    std::memset(&lv, 0, sizeof lv);
    KemH264MbRecordClearForRecode(&r);
    r.baseModeFlag = 0;
    r.qp = uint8_t(rng() % 52);
    r.qpChroma = KemH264ChromaQp(r.qp);
    const uint32_t pick = rng() % 100;
    if (pSlice && pick < 15)
    {
        // Returns with a random QP in the record; the writer replaces it with that of the
        // macroblock before.
        r.kind = KemH264MbKindSkip;
        return;
    }
    // In an EP slice this takes picks 15 to 34, as skips are already gone, and in an EI slice 0 to
    // 34. Inter base mode comes up only in EP slices.
    if (c.enhancement && pick < 35)
    {
        r.baseModeFlag = 1;
        r.kind = pSlice && rng() % 3 ? KemH264MbKindInterBaseMode : KemH264MbKindIntraBaseLayer;
    }
    else if (!pSlice || pick < 50)
    {
        const uint32_t k = rng() % 3;
        r.kind = k == 0 ? KemH264MbKindIntra16x16 : KemH264MbKindIntra4x4;
        r.transform8x8 = k == 2 && c.transform8x8Mode;
        if (r.transform8x8)
            r.kind = KemH264MbKindIntra8x8;
        r.chromaPredMode = uint8_t(rng() % 4);
        for (uint8_t& m : r.intraModes)
            m = rng() % 3 ? uint8_t(0x80) : uint8_t(rng() % 8);
        // Intra 16 × 16 has only four modes, and its mode sits in entry 0.
        if (r.kind == KemH264MbKindIntra16x16)
            r.intraModes[0] = uint8_t(rng() % 4);
    }
    else
    {
        r.kind = KemH264MbKindInter;
        r.mbTypeCode = uint8_t(rng() % (c.numRefIdxActiveMinus1 ? 5 : 4));
        for (uint32_t q = 0; q < 4; ++q)
        {
            r.subMbTypes[q] = r.mbTypeCode >= 3 ? uint8_t(rng() % 4) : 0;
            // Type 4 is P_8x8ref0, which sends no reference indices. They are taken as 0, so any
            // other value here would not read back.
            r.refIdx[q] = r.mbTypeCode == 4 ? 0 : uint8_t(rng() % (c.numRefIdxActiveMinus1 + 1));
            r.motionPredictionFlags[q] = c.enhancement ? uint8_t(rng() % 2) : 0;
        }
        for (KemH264Mv& d : r.vectorDiffs)
        {
            // Nine vectors in ten lie within ±64 and the rest within ±3000. The modulus 2 × 64 + 1
            // = 129 gives 0 to 128, shifted to −64 to 64.
            const int32_t range = rng() % 10 ? 64 : 3000;
            d.x = int16_t(int32_t(rng() % uint32_t(2 * range + 1)) - range);
            d.y = int16_t(int32_t(rng() % uint32_t(2 * range + 1)) - range);
        }
    }
    if (c.enhancement && r.kind >= KemH264MbKindInter)
        r.residualPredictionFlag = uint8_t(rng() % 2);

    const bool i16 = r.kind == KemH264MbKindIntra16x16;
    // The mb_type of Intra 16 × 16 can only say all or nothing for luma, so its pattern is 0 or
    // 15. Chroma goes above it: luma 15 with chroma 2 gives 47.
    const uint32_t luma = i16 ? (rng() % 2 ? 15 : 0) : rng() % 16;
    const uint32_t chroma = rng() % 3;
    r.codedBlockPattern = uint8_t(luma | chroma << 4);
    // An inter macroblock may use the 8 × 8 transform only if no partition is smaller than 8 × 8.
    // With luma 0 the flag is not sent, so it must stay 0 to read back equal.
    const bool all8x8 =
        r.mbTypeCode < 3 || (!r.subMbTypes[0] && !r.subMbTypes[1] && !r.subMbTypes[2] && !r.subMbTypes[3]);
    if (luma && c.transform8x8Mode && (r.baseModeFlag || (r.kind == KemH264MbKindInter && all8x8)))
        r.transform8x8 = uint8_t(rng() % 2);
    // The DC block is coded even when the luma pattern is 0, so it is filled regardless. The AC
    // blocks below then start at position 1.
    if (i16)
        RandomBlock(rng, lv.lumaDc, 16, 0);
    for (uint32_t q = 0; q < 4; ++q)
        if ((luma >> q) & 1)
        {
            if (r.transform8x8)
                RandomBlock(rng, &lv.luma[0][0] + 64 * q, 64, 0);
            else
                for (uint32_t b = 0; b < 4; ++b)
                    RandomBlock(rng, lv.luma[4 * q + b], 16, i16 ? 1 : 0);
        }
    for (uint32_t p = 0; p < 2; ++p)
    {
        // Chroma 1 sends only the DC levels; 2 adds the AC blocks, which hold nothing at position
        // 0.
        if (chroma)
            RandomBlock(rng, lv.chromaDc[p], 4, 0);
        for (uint32_t j = 0; chroma == 2 && j < 4; ++j)
            RandomBlock(rng, lv.chroma[p][j], 16, 1);
    }
}

void ExpectReadBack(const Case& c, uint32_t seed)
{
    // The sequence of mt19937 is fixed by the C++ standard and only remainders are taken from it,
    // so a reported seed gives the same macroblocks again.
    std::mt19937 rng(seed);
    const int32_t sliceQp = 26;
    Writer w(c.sliceType, sliceQp);
    w.pps.transform_8x8_mode_flag = c.transform8x8Mode;
    w.header.num_ref_idx_l0_active_minus1 = uint8_t(c.numRefIdxActiveMinus1);
    if (c.enhancement)
    {
        // A dependency id above 0 makes this an enhancement layer, and the three adaptive flags
        // make the writer send its choices per macroblock.
        w.layer.header.nal.dependency_id = 1;
        w.header.adaptive_base_mode_flag = w.header.adaptive_motion_prediction_flag =
            w.header.adaptive_residual_prediction_flag = 1;
    }
    std::vector<Levels> levels(Writer::kMbs);
    std::vector<uint16_t> kinds(Writer::kMbs);
    uint32_t bits = 0;
    for (uint32_t mb = 0; mb < Writer::kMbs; ++mb)
    {
        RandomMb(rng, c, w.records[mb], levels[mb]);
        kinds[mb] = w.records[mb].kind;
        const uint32_t written = w.Write(mb, &levels[mb]);
        ASSERT_GT(written, 0u);
        // The 1 returned for a skip is no stream bit. The bits of a run are counted with the coded
        // macroblock that follows, or in the tail below.
        bits += w.records[mb].kind == KemH264MbKindSkip ? 0 : written;
    }
    const uint32_t tail = w.pending;
    const std::vector<uint8_t> data = w.Bytes();
    // Length of the code of the closing run: for a tail of 3, 3 + 1 = 4 has 3 bits, so 2 × 3 − 1 =
    // 5 bits. Without a tail nothing is added.
    ASSERT_EQ(w.context->bitstream.bitPosition, bits + (tail ? 2 * (32 - __builtin_clz(tail + 1)) - 1 : 0));

    MbLayerReadSettings s{};
    s.sliceType = c.sliceType;
    s.sliceQp = uint32_t(sliceQp);
    s.numRefIdxActiveMinus1 = c.numRefIdxActiveMinus1;
    s.transform8x8Mode = c.transform8x8Mode;
    s.enhancement = c.enhancement;
    s.scanIdxEnd = 15;
    s.widthInMbs = Writer::kW;
    s.heightInMbs = Writer::kH;
    std::vector<ReadMbLayer> read;
    uint32_t bitsRead = 0;
    ASSERT_TRUE(ReadMbLayers(s, data, w.availability, kinds.data(), 0, Writer::kMbs, &read, &bitsRead));
    EXPECT_EQ(w.context->bitstream.bitPosition, bitsRead);

    for (uint32_t mb = 0; mb < Writer::kMbs; ++mb)
    {
        SCOPED_TRACE(mb);
        const KemH264MbRecord& r = w.records[mb];
        const KemH264MbRecord& g = read[mb].record;
        const Levels& lv = levels[mb];
        ASSERT_EQ(r.kind == KemH264MbKindSkip, read[mb].skipped);
        // Write may have changed r.qp: skipped macroblocks and those without residual carry on the
        // previous QP. The comparison is thus with the value a decoder derives, not with the
        // random one.
        EXPECT_EQ(r.qp, g.qp);
        if (read[mb].skipped)
            continue;
        EXPECT_EQ(r.kind, g.kind);
        EXPECT_EQ(r.codedBlockPattern, g.codedBlockPattern);
        EXPECT_EQ(r.transform8x8, g.transform8x8);
        EXPECT_EQ(r.baseModeFlag, g.baseModeFlag);
        // Entries 0 to 15 are luma, 16 to 19 Cb and 20 to 23 Cr.
        for (uint32_t i = 0; i < 24; ++i)
            EXPECT_EQ(r.totalCoeff[i], g.totalCoeff[i]) << "block " << i;
        if (r.kind < KemH264MbKindInter && !r.baseModeFlag)
        {
            EXPECT_EQ(r.chromaPredMode, g.chromaPredMode);
        }
        if (r.kind >= KemH264MbKindInter)
        {
            EXPECT_EQ(r.residualPredictionFlag, g.residualPredictionFlag);
        }
        if (r.kind == KemH264MbKindInter)
        {
            EXPECT_EQ(r.mbTypeCode, g.mbTypeCode);
            const uint32_t shape = r.mbTypeCode >= 3 ? 3 : r.mbTypeCode;
            // Slots that carry motion, by shape: 16 × 16 uses 0, 16 × 8 uses 0 and 2, 8 × 16 uses
            // 0 and 1, and 8 × 8 uses all four. The other slots hold random values that are never
            // sent, so they are not compared.
            const uint32_t end[4] = {1, 4, 2, 4}, step[4] = {1, 2, 1, 1};
            for (uint32_t slot = 0; slot < end[shape]; slot += step[shape])
            {
                EXPECT_EQ(r.motionPredictionFlags[slot], g.motionPredictionFlags[slot]);
                // With the motion prediction flag set, the reference index is not sent, but the
                // vector difference still is.
                if (!r.motionPredictionFlags[slot])
                {
                    EXPECT_EQ(r.refIdx[slot], g.refIdx[slot]) << "slot " << slot;
                }
                const uint32_t sub = r.mbTypeCode >= 3 ? r.subMbTypes[slot] : 0;
                if (r.mbTypeCode >= 3)
                {
                    EXPECT_EQ(sub, g.subMbTypes[slot]);
                }
                // The same tables serve the sub-macroblock types: slot 2 with sub type 1 (8 × 4)
                // checks differences 4 × 2 + 0 = 8 and 10.
                for (uint32_t b = 0; b < (r.mbTypeCode >= 3 ? end[sub] : 1); b += r.mbTypeCode >= 3 ? step[sub] : 1)
                {
                    EXPECT_EQ(r.vectorDiffs[4 * slot + b].x, g.vectorDiffs[4 * slot + b].x);
                    EXPECT_EQ(r.vectorDiffs[4 * slot + b].y, g.vectorDiffs[4 * slot + b].y);
                }
            }
        }
        const bool i16 = r.kind == KemH264MbKindIntra16x16 && !r.baseModeFlag;
        for (uint32_t i = 0; i16 && i < 16; ++i)
            EXPECT_EQ(lv.lumaDc[i], read[mb].lumaDc[i]) << "DC " << i;
        for (uint32_t k = 0; k < 16; ++k)
        {
            // Turns the coding order of blocks into columns and rows: block 6 is in quadrant 1 at
            // bx 2, by 1.
            const uint32_t q = k / 4, bx = 2 * (q % 2) + k % 2, by = 2 * (q / 2) + (k / 2) % 2;
            for (uint32_t i = i16 ? 1 : 0; i < 16; ++i)
            {
                const uint32_t x = i % 4, y = i / 4;
                // A quadrant without its pattern bit must read as zeros. In an 8 × 8 block, k = 6
                // and i = 5 pick row 4 + 1 = 5 and column 1, entry 41 of quadrant 1; the parser's
                // 16-wide plane has it at 5 × 16 + 9 = 89.
                const int16_t want = !((r.codedBlockPattern >> q) & 1) ? 0
                                     : r.transform8x8
                                         ? (&lv.luma[0][0] + 64 * q)[8 * (4 * ((k / 2) % 2) + y) + 4 * (k % 2) + x]
                                         : lv.luma[k][i];
                ASSERT_EQ(want, read[mb].luma[(4 * by + y) * 16 + 4 * bx + x]) << "block " << k << " at " << i;
            }
        }
        for (uint32_t p = 0; p < 2; ++p)
        {
            for (uint32_t i = 0; i < 4; ++i)
                EXPECT_EQ(lv.chromaDc[p][i], read[mb].chromaDc[p][i]);
            for (uint32_t j = 0; j < 4; ++j)
                for (uint32_t i = 1; i < 16; ++i)
                    ASSERT_EQ(lv.chroma[p][j][i], read[mb].chroma[p][(4 * (j / 2) + i / 4) * 8 + 4 * (j % 2) + i % 4]);
        }
    }
}

TEST(KemH264EncMbWrite, RandomMacroblocksReadBackByTheParser)
{
    const Case cases[] = {
        {"I", 2, 0, false, false},
        {"I, 8x8 transform", 2, 0, true, false},
        {"P, one reference", 0, 0, false, false},
        {"P, three references, 8x8", 0, 2, true, false},
        {"EI", 12, 0, false, true},
        {"EP, two references, 8x8", 10, 1, true, true},
    };
    for (const Case& c : cases)
        for (uint32_t seed = 1; seed <= 25; ++seed)
        {
            SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
            ExpectReadBack(c, seed);
            // An ASSERT in ExpectReadBack returns only from that function, so the loop has to stop
            // by itself.
            if (HasFatalFailure())
                return;
        }
}

// Bits of the writer from bit `from` on, as a string of 0s and 1s.
std::string BitsFrom(const Writer& w, uint32_t from)
{
    std::string s;
    for (uint32_t i = from; i < w.context->bitstream.bitPosition; ++i)
        s += char('0' + ((w.buffer[i / 8] >> (7 - i % 8)) & 1));
    return s;
}

TEST(KemH264EncMbWrite, SkipRunAndTheQpOfSkippedAndEmptyMacroblocks)
{
    Writer w(0, 30);
    // The record of a skipped macroblock still holds counts from an earlier picture.
    for (uint32_t mb = 0; mb < 3; ++mb)
    {
        w.records[mb].kind = KemH264MbKindSkip;
        w.records[mb].qp = 40;
        // CAVLC table choice reads the counts of neighbours, so a stale 9 here would put the
        // writer out of step with a decoder, which takes 0 for a skipped macroblock.
        w.records[mb].totalCoeff[5] = 9;
        EXPECT_EQ(1u, w.Write(mb));
        EXPECT_EQ(30, w.records[mb].qp);
        EXPECT_EQ(0, w.records[mb].totalCoeff[5]);
    }
    EXPECT_EQ(3u, w.pending);
    KemH264MbRecord& coded = w.records[3];
    coded.kind = KemH264MbKindInter;
    coded.mbTypeCode = 0;
    coded.qp = 33;
    coded.codedBlockPattern = 0; // nothing coded: no mb_qp_delta, the QP stays 30
    // 5 bits for the run and 4 for the macroblock itself. No reference index is sent, as there is
    // only one reference.
    EXPECT_EQ(9u, w.Write(3));
    // mb_skip_run 3, mb_type 0, zero vector difference, coded_block_pattern 0 (codeNum 0).
    EXPECT_EQ("00100"
              "1"
              "1"
              "1"
              "1",
              BitsFrom(w, 0));
    EXPECT_EQ(0u, w.pending);
    EXPECT_EQ(30, coded.qp);
    EXPECT_EQ(KemH264ChromaQp(30), coded.qpChroma);
}

TEST(KemH264EncMbWrite, QpDeltaWrapsIntoItsRange)
{
    struct QpCase
    {
        // The delta is brought into −26 to 25 by adding or subtracting 52: 0 − 51 + 52 = 1, and 26
        // − 0 − 52 = −26. In se(v), 25 becomes codeNum 49 and −26 becomes 52.
        int32_t from, to, delta;
        const char* code;
    } cases[] = {{51, 0, 1, "010"},
                 {0, 51, -1, "011"},
                 {26, 51, 25, "00000110010"},
                 {51, 25, -26, "00000110101"},
                 {0, 26, -26, "00000110101"}};
    for (const QpCase& q : cases)
    {
        Writer w(2, q.from);
        KemH264MbRecord& r = w.records[0];
        // Intra 16 × 16 sends mb_qp_delta even with an empty pattern, so the QP always takes
        // effect. The closing 1 expected below is the coeff_token of its empty DC block.
        r.kind = KemH264MbKindIntra16x16;
        r.qp = uint8_t(q.to);
        r.codedBlockPattern = 0;
        w.Write(0);
        EXPECT_EQ(q.delta, r.mbQpDelta) << q.from << " to " << q.to;
        // mb_type 1 and intra_chroma_pred_mode 0 come first.
        EXPECT_EQ(std::string("010"
                              "1") +
                      q.code + "1",
                  BitsFrom(w, 0).substr(0, 5 + std::strlen(q.code)));
        EXPECT_EQ(q.to, w.writer.previousQp);
    }
}

TEST(KemH264EncMbWrite, ContextSelection)
{
    std::vector<KemH264MbRecord> records(4);
    KemH264MbRecordsReset(records.data(), 4); // 2 × 2 macroblocks
    records[0].kind = KemH264MbKindIntraPcm;
    records[1].totalCoeff[10] = 3; // upper neighbour of block 0 of macroblock 3 is block 10 of 1
    records[2].totalCoeff[5] = 7;  // left neighbour of block 0 of macroblock 3 is block 5 of 2
    records[3].totalCoeff[0] = 1;
    struct NcCase
    {
        uint8_t avail;
        // The count predicted from the neighbours picks the table: 0 and 1 give 0, 2 and 3 give 1,
        // 4 to 7 give 2, 8 and more give 3. With one neighbour available its count is used alone;
        // with neither it is 0.
        uint32_t left, upper, current, block, table;
    } nc[] = {
        {12, 2, 1, 3, 0, 2}, // left block 5 of macroblock 2 (7), upper block 10 of 1 (3): (7 + 3 + 1) >> 1 = 5
        {4, 2, 1, 3, 0, 1},  // upper only: 3
        {8, 2, 1, 3, 0, 2},  // left only: 7
        {0, 2, 1, 3, 0, 0},  // neither
        {12, 2, 1, 3, 1, 0}, // left is block 0 of the same macroblock (1), upper block 11 of 1 (0)
        {8, 0, 0, 1, 16, 3}, // Cb block 0 beside an I_PCM macroblock: 16
        {8, 0, 0, 1, 21, 0}, // Cr block 1: its left is Cr block 0 of the same macroblock
    };
    for (const NcCase& c : nc)
        EXPECT_EQ(c.table, KemH264CavlcTableIndex(c.avail, c.left, c.upper, records.data(), c.current, c.block))
            << int(c.avail) << " " << c.current << " " << c.block;
    // Left I_PCM, upper 3 coefficients: (16 + 3 + 1) >> 1 = 10.
    records[2].kind = KemH264MbKindIntraPcm;
    EXPECT_EQ(3u, KemH264CavlcTableIndex(12, 2, 1, records.data(), 3, 0));

    // Six-wide cache: the left of entry 7 is 6, the upper 1.
    struct MvdCase
    {
        int16_t left, upper;
        // Depends on the sum of the absolute neighbour values: below 3 gives 0, 3 to 32 gives 1,
        // above 32 gives 2. So 1 and −1 give 0, −16 and 16 give 1, and −20 and 13 give 2.
        uint32_t inc;
    } mv[] = {{1, -1, 0}, {-2, 0, 0}, {2, 1, 1}, {-16, 16, 1}, {33, 0, 2}, {-20, 13, 2}};
    for (const MvdCase& c : mv)
    {
        KemH264Mv cache[12] = {};
        cache[6] = {c.left, 0};
        cache[1] = {c.upper, 0};
        EXPECT_EQ(c.inc, KemH264CabacMvdCtxInc(cache, 7, 0)) << c.left << " " << c.upper;
        EXPECT_EQ(0u, KemH264CabacMvdCtxInc(cache, 7, 1));
        // Moves the values to the vertical component, so the last argument must select y for the
        // same result.
        std::swap(cache[6].x, cache[6].y);
        std::swap(cache[1].x, cache[1].y);
        EXPECT_EQ(c.inc, KemH264CabacMvdCtxInc(cache, 7, 1));
    }

    // Four entries per row: the left of entry i is i − 1, the upper i − 4.
    const int16_t refs[8] = {0, 0, 1, 0, 3, 2, 0, -1};
    struct RefCase
    {
        // A left reference above 0 adds 1 and an upper one adds 2. Entry 6 has 2 on its left and 1
        // above, so 3; entry 5 has 3 and 0, so 1.
        uint32_t index, inc;
    } rc[] = {{6, 3}, {5, 1}, {7, 0}, {4, 0}};
    for (const RefCase& c : rc)
        EXPECT_EQ(c.inc, KemH264CabacRefIdxCtxInc(refs, c.index)) << c.index;
    // The left entry of −1 adds nothing, just like 0, so only the 2 for the upper remains.
    const int16_t upperOnly[8] = {0, 0, 1, 0, 0, -1, 0, 0};
    EXPECT_EQ(2u, KemH264CabacRefIdxCtxInc(upperOnly, 6));

    KemH264MbRecord left{}, upper{};
    left.transform8x8 = upper.transform8x8 = 1;
    EXPECT_EQ(2u, KemH264CabacTransform8x8CtxInc(12, &left, &upper));
    // Availability 4 leaves only the upper neighbour, so the flag set in left is not counted.
    EXPECT_EQ(1u, KemH264CabacTransform8x8CtxInc(4, &left, &upper));
    upper.transform8x8 = 0;
    EXPECT_EQ(1u, KemH264CabacTransform8x8CtxInc(12, &left, &upper));
}

} // namespace
