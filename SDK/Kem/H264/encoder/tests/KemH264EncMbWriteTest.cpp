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

#include "H264/common/KemH264BitWriter.h"
#include "H264/encoder/KemH264EncMbWrite.h"
#include "H264/encoder/KemH264EncSqLyrData.h"
#include "H264/common/KemH264HeaderWriter.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264SliceContext.h"
#include "KemH264MbLayerReader.h"
#include "KemH264RandomMacroblocks.h"

namespace
{

// Everything the writer needs for one slice covering a 5 × 4 picture. The object must stay where
// it was built, because layer.pps and writer.header point at its own members. Call Write in
// macroblock order, since the skip run and the previous QP carry over from call to call, and Bytes
// once after the last macroblock.
struct Writer
{
    static constexpr uint32_t kW = 5, kH = 4, kMbs = kW * kH;
    KemH264EncSqLyrData layer{};
    KemH264Pps pps{};
    KemH264SliceHeader header{};
    std::vector<KemH264MbRecord> records = std::vector<KemH264MbRecord>(kMbs);
    std::unique_ptr<KemH264SliceContext> context = std::make_unique<KemH264SliceContext>();
    std::vector<uint8_t> buffer = std::vector<uint8_t>(20000 + KEM_H264_BITSTREAM_SPARE_BYTES);
    uint8_t availability[kMbs];
    KemH264EncSliceWriter writer{};
    // Skipped macroblocks not yet written as an mb_skip_run; the next coded macroblock takes them
    // up, or Bytes at the end.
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
        // Slices code the whole scan, 0 to 15; ExpectReadBack gives the parser the same end.
        header.scan_idx_end = 15;
        // The bitstream is told a capacity without the spare bytes, so they lie beyond the limit
        // that the overflow check in Bytes relies on.
        KemH264BitstreamInit(&context->bitstream, buffer.data(),
                             uint32_t(buffer.size()) - KEM_H264_BITSTREAM_SPARE_BYTES);
        KemH264BitstreamReset(&context->bitstream);
        writer.context = context.get();
        writer.header = &header;
        // The first mb_qp_delta of a slice counts from the slice QP.
        writer.previousQp = sliceQp;
        writer.previousQpChroma = KemH264ChromaQp(sliceQp);
        for (uint32_t mb = 0; mb < kMbs; ++mb)
        {
            const uint32_t x = mb % kW, y = mb / kW;
            // Bits are 8 left, 4 upper, 2 upper right, 1 upper left. With a single slice, position
            // alone decides: macroblock 5 (x 0, y 1) gets 4 + 2 = 6, macroblock 9 (x 4, y 1) gets
            // 8 + 4 + 1 = 13.
            availability[mb] = uint8_t((x ? 8 : 0) | (y ? 4 : 0) | (y && x + 1 < kW ? 2 : 0) | (x && y ? 1 : 0));
        }
    }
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
            // Without levels the arrays are cleared, since the context would otherwise still hold
            // those of the macroblock before.
            std::memset(context->lumaCoefficients, 0, sizeof context->lumaCoefficients);
            std::memset(context->lumaDc, 0, sizeof context->lumaDc);
            std::memset(context->chromaDc, 0, sizeof context->chromaDc);
            std::memset(context->chromaCoefficients, 0, sizeof context->chromaCoefficients);
        }
        uint32_t residual = 0;
        KemH264Bitstream saved;
        return KemH264WriteMbCavlc(&layer, &writer, availability, mb, &residual, &saved, &pending);
    }
    std::vector<uint8_t> Bytes()
    {
        // A run that reaches the end of the slice has no coded macroblock to carry it, so it is
        // appended here. pending keeps its value, so a second call would append the run again.
        if (pending)
            KemH264BitstreamPutUe(&context->bitstream, pending);
        EXPECT_FALSE(KemH264BitstreamWriteOverflowed(&context->bitstream));
        return std::vector<uint8_t>(buffer.begin(), buffer.begin() + (context->bitstream.bitPosition + 7) / 8);
    }
};

// Writes one picture drawn from the seed, then parses it with matching settings. An ASSERT leaves
// just this function, so the caller has to check for a fatal failure itself.
void ExpectReadBack(const Case& c, uint32_t seed)
{
    std::mt19937 rng(seed);
    const int32_t sliceQp = 26;
    Writer w(c.sliceType, sliceQp);
    w.pps.transform_8x8_mode_flag = c.transform8x8Mode;
    w.header.num_ref_idx_l0_active_minus1 = uint8_t(c.numRefIdxActiveMinus1);
    // With the three adaptive flags set, the choices of base mode, motion prediction and residual
    // prediction are coded per macroblock and so take part in the round trip.
    if (c.enhancement)
    {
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
        // A skipped macroblock returns a nonzero value but puts no bits in the stream. Its cost
        // appears in the mb_skip_run counted with the next coded macroblock, or in the tail below.
        bits += w.records[mb].kind == KemH264MbKindSkip ? 0 : written;
    }
    const uint32_t tail = w.pending;
    const std::vector<uint8_t> data = w.Bytes();
    // The tail is an Exp-Golomb code of 2n − 1 bits, n being the bit length of tail + 1. A tail of
    // 3 gives 4 = 100b, n = 3, 5 bits. A tail of 0 is not written at all.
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
    // Equal positions show that the parser used up exactly what was written, which matching fields
    // alone would not prove.
    EXPECT_EQ(w.context->bitstream.bitPosition, bitsRead);

    for (uint32_t mb = 0; mb < Writer::kMbs; ++mb)
    {
        SCOPED_TRACE(mb);
        // The record is compared as Write left it, including a QP the writer has replaced for a
        // skipped or empty macroblock.
        ExpectMacroblockReadBack(w.records[mb], levels[mb], read[mb]);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

TEST(KemH264EncMbWrite, RandomMacroblocksReadBackByTheParser)
{
    // After the name come slice type, active references minus one, 8 × 8 transform mode and
    // enhancement. Enhancement slices use the plain type plus 10: 10 for EP, 12 for EI.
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
            if (HasFatalFailure())
                return;
        }
}

// Bits of the writer from bit `from` on, as a string of 0s and 1s.
std::string BitsFrom(const Writer& w, uint32_t from)
{
    std::string s;
    // Bits run from the top of each byte: bit 9 is byte 1 shifted right by 6. A run still pending
    // is not in the buffer and so not in the string.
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
        // A skipped macroblock carries no mb_qp_delta, so the decoder stays at 30 and the writer
        // must replace this 40. Stale counts must go too, because neighbours choose their
        // coeff_token table from them.
        w.records[mb].qp = 40;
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
    // Five bits for the run and four codes of one bit, two of them for the x and y differences.
    // With one active reference no ref_idx is coded.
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
    // The difference is taken modulo 52 into −26 … 25: 51 to 0 is −51 + 52 = 1, and 0 to 26
    // becomes 26 − 52 = −26. As se(v), 25 has codeNum 49 and −26 has codeNum 52.
    struct QpCase
    {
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
        // Intra 16 × 16 codes mb_qp_delta even when the pattern is 0, where an inter macroblock
        // would omit it. Its empty DC block is coded as well, which gives the final 1 of the
        // expected bits.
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
    // The predicted count picks the table: 0 and 1 give 0, 2 and 3 give 1, 4 to 7 give 2, 8 and
    // more give 3. An index whose availability bit is clear has no effect. Blocks 16 to 19 are Cb,
    // 20 to 23 Cr.
    struct NcCase
    {
        uint8_t avail;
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
    // The 7 still stored in macroblock 2 is passed over, as an I_PCM neighbour counts as 16.
    EXPECT_EQ(3u, KemH264CavlcTableIndex(12, 2, 1, records.data(), 3, 0));

    // Six-wide cache: the left of entry 7 is 6, the upper 1.
    struct MvdCase
    {
        int16_t left, upper;
        uint32_t inc;
    } mv[] = {{1, -1, 0}, {-2, 0, 0}, {2, 1, 1}, {-16, 16, 1}, {33, 0, 2}, {-20, 13, 2}};
    // The increment depends on the sum of magnitudes: below 3 gives 0, 3 to 32 gives 1, above 32
    // gives 2. Signs must not cancel, so −16 and 16 make 32. Swapping x and y then checks that the
    // last argument selects the component.
    for (const MvdCase& c : mv)
    {
        KemH264Mv cache[12] = {};
        cache[6] = {c.left, 0};
        cache[1] = {c.upper, 0};
        EXPECT_EQ(c.inc, KemH264CabacMvdCtxInc(cache, 7, 0)) << c.left << " " << c.upper;
        EXPECT_EQ(0u, KemH264CabacMvdCtxInc(cache, 7, 1));
        std::swap(cache[6].x, cache[6].y);
        std::swap(cache[1].x, cache[1].y);
        EXPECT_EQ(c.inc, KemH264CabacMvdCtxInc(cache, 7, 1));
    }

    // Four entries per row: the left of entry i is i − 1, the upper i − 4.
    const int16_t refs[8] = {0, 0, 1, 0, 3, 2, 0, -1};
    struct RefCase
    {
        uint32_t index, inc;
    } rc[] = {{6, 3}, {5, 1}, {7, 0}, {4, 0}};
    // A left reference above 0 adds 1, an upper one adds 2. Entry 6 has left 2 and upper 1, so 3;
    // entry 5 has left 3 and upper 0, so 1.
    for (const RefCase& c : rc)
        EXPECT_EQ(c.inc, KemH264CabacRefIdxCtxInc(refs, c.index)) << c.index;
    // The left of entry 6 is −1 here and counts like 0, which leaves the 2 of the upper one.
    const int16_t upperOnly[8] = {0, 0, 1, 0, 0, -1, 0, 0};
    EXPECT_EQ(2u, KemH264CabacRefIdxCtxInc(upperOnly, 6));

    KemH264MbRecord left{}, upper{};
    // The increment is the number of available neighbours using the 8 × 8 transform; with
    // availability 4 the left one is ignored although its flag is set.
    left.transform8x8 = upper.transform8x8 = 1;
    EXPECT_EQ(2u, KemH264CabacTransform8x8CtxInc(12, &left, &upper));
    EXPECT_EQ(1u, KemH264CabacTransform8x8CtxInc(4, &left, &upper));
    upper.transform8x8 = 0;
    EXPECT_EQ(1u, KemH264CabacTransform8x8CtxInc(12, &left, &upper));
}

} // namespace
