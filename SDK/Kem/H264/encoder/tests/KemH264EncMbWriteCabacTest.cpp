// Macroblock-layer writer and slice loop of CABAC slices: slices of random macroblocks of every
// kind the writer codes, read back by the decoder's macroblock parser field by field and level
// by level (I, P, 8 × 8 transform, several references, enhancement slices with base mode and
// the adaptive flags), and by the decoder's slice-data loop to its stop bit; slices cut at a
// byte limit with the crossing macroblock taken back, a macroblock larger than the limit kept
// alone, and a buffer too small for the limit refused.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "H264/encoder/KemH264EncMbWriteCabac.h"
#include "H264/encoder/KemH264EncSliceLoopCabac.h"
#include "H264/encoder/KemH264EncSqLyrData.h"
#include "H264/common/KemH264HeaderWriter.h"
#include "H264/decoder/KemH264MbParse.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264SliceContext.h"
#include "KemH264MbLayerReader.h"
#include "KemH264RandomMacroblocks.h"

namespace
{

// The picture is 5 × 4, 20 macroblocks: small enough for many seeds, yet with corner, edge and
// inner positions, so every combination of neighbours of a raster scan occurs.
constexpr uint32_t kW = 5, kH = 4, kMbs = kW * kH;

// Holds both ends of a round trip. The tests fill planned, levels and kinds, Slice runs the slice
// loop, which fetches each macroblock through Code, and ExpectSlice reads the bytes back. The
// layer and the writer keep raw pointers to pps, header, records and context of this same object,
// so a Fixture must stay where it was constructed: a copy would still point into the first one.
struct Fixture
{
    KemH264EncSqLyrData layer{};
    KemH264Pps pps{};
    KemH264SliceHeader header{};
    std::vector<KemH264MbRecord> records = std::vector<KemH264MbRecord>(kMbs);
    std::unique_ptr<KemH264SliceContext> context = std::make_unique<KemH264SliceContext>();
    std::unique_ptr<KemH264EncCabacWriter> writer = std::make_unique<KemH264EncCabacWriter>();
    std::vector<uint8_t> buffer;
    uint8_t availability[kMbs];
    // The plan is kept apart from records because the writer alters the record it codes, for
    // example its QP or coded block pattern. Read-back is therefore compared with records, while
    // planned stays intact for a macroblock that has to be coded a second time.
    std::vector<KemH264MbRecord> planned = std::vector<KemH264MbRecord>(kMbs);
    std::vector<Levels> levels = std::vector<Levels>(kMbs);
    std::vector<uint16_t> kinds = std::vector<uint16_t>(kMbs);
    int32_t sliceQp = 26;

    explicit Fixture(const Case& c, bool neighbours)
    {
        KemH264MbRecordsReset(records.data(), kMbs);
        pps.entropy_coding_mode_flag = 1;
        pps.transform_8x8_mode_flag = c.transform8x8Mode;
        layer.pps = &pps;
        layer.mbRecords = records.data();
        layer.widthMbs = kW;
        layer.heightMbs = kH;
        layer.numMbs = kMbs;
        header.slice_type = uint8_t(c.sliceType);
        header.scan_idx_end = 15;
        header.num_ref_idx_l0_active_minus1 = uint8_t(c.numRefIdxActiveMinus1);
        // Varies the context initialisation with the reference count where the slice type is a
        // multiple of 5, and leaves 0 for the others. Over kCases this gives all three values: 0
        // for P with one reference, 2 for P with three, 1 for EP with two.
        header.cabac_init_idc = uint8_t(c.sliceType % 5 == 0 ? c.numRefIdxActiveMinus1 % 3 : 0);
        if (c.enhancement)
        {
            layer.header.nal.dependency_id = 1;
            // The three adaptive flags are switched on together. The decoder header built in the
            // first test sets the same three from c.enhancement; if the two sides differed, the
            // parser would expect other syntax elements than those written.
            header.adaptive_base_mode_flag = header.adaptive_motion_prediction_flag =
                header.adaptive_residual_prediction_flag = 1;
        }
        writer->slice.context = context.get();
        writer->slice.header = &header;
        for (uint32_t mb = 0; mb < kMbs; ++mb)
        {
            const uint32_t x = mb % kW, y = mb / kW;
            // Bits: 8 left, 4 above, 2 above right, 1 above left. Macroblock 0 gets 0, macroblock
            // 5 (x 0, y 1) gets 4 + 2 = 6, macroblock 7 (x 2, y 1) gets 15, and macroblock 9 in
            // the last column gets 8 + 4 + 1 = 13. The table knows nothing of slice borders, so it
            // is right with neighbours only for a slice that starts at macroblock 0; otherwise all
            // entries must be 0.
            availability[mb] =
                neighbours ? uint8_t((x ? 8 : 0) | (y ? 4 : 0) | (y && x + 1 < kW ? 2 : 0) | (x && y ? 1 : 0)) : 0;
        }
    }
    // What coding macroblock mb gives: the planned record and levels, its QP added to the sum.
    static uint32_t Code(void* self, uint32_t mb)
    {
        // The slice loop's callback; self is the Fixture passed along with it. It copies
        // everything from the plan again on each call, so a macroblock that was taken back and is
        // coded in the next slice starts without traces of the first attempt. The return value is
        // the index of the next macroblock.
        Fixture* f = static_cast<Fixture*>(self);
        f->records[mb] = f->planned[mb];
        const Levels& lv = f->levels[mb];
        KemH264SliceContext* c = f->context.get();
        std::memcpy(c->lumaDc, lv.lumaDc, sizeof lv.lumaDc);
        std::memcpy(c->lumaCoefficients, lv.luma, sizeof lv.luma);
        std::memcpy(c->chromaDc, lv.chromaDc, sizeof lv.chromaDc);
        std::memcpy(c->chromaCoefficients, lv.chroma, sizeof lv.chroma);
        c->qpSum += f->planned[mb].qp;
        return mb + 1;
    }
    // One slice from `first`; *rbsp gets its slice data with emulation prevention undone.
    uint32_t Slice(uint32_t first, uint32_t limit, uint32_t capacity, uint32_t* last, std::vector<uint8_t>* rbsp,
                   std::vector<uint8_t>* escaped = nullptr)
    {
        // The bitstream is told only of capacity; the spare bytes lie beyond it. The 0xAA filling
        // keeps bytes that were never written from passing for zeros.
        buffer.assign(capacity + KEM_H264_BITSTREAM_SPARE_BYTES, 0xAA);
        KemH264BitstreamInit(&context->bitstream, buffer.data(), capacity);
        KemH264BitstreamReset(&context->bitstream);
        // Each slice predicts its first QP delta from the slice QP, not from the last macroblock
        // of the slice before. Settings hands the same sliceQp to the reader, so both chains of
        // deltas start at one value.
        writer->slice.previousQp = sliceQp;
        writer->slice.previousQpChroma = KemH264ChromaQp(sliceQp);
        uint32_t cost = 0;
        const uint32_t status = KemH264EncodeSliceMbsCabac(&layer, writer.get(), availability, first, kMbs - 1, limit,
                                                           Code, this, last, &cost);
        const uint32_t end = context->bitstream.bytePosition;
        if (escaped)
            escaped->assign(buffer.begin(), buffer.begin() + end);
        rbsp->clear();
        // Counts the zero bytes just passed: a 3 after two of them is dropped and the count
        // restarts, so 00 00 03 01 becomes 00 00 01. A closing 00 00 03 becomes 00 00.
        uint32_t zeros = 0;
        for (uint32_t i = 0; i < end; ++i)
        {
            const uint8_t b = buffer[i];
            if (zeros >= 2 && b == 3)
            {
                zeros = 0;
                continue;
            }
            zeros = b == 0 ? zeros + 1 : 0;
            rbsp->push_back(b);
        }
        return status;
    }
    // Must agree with the header, pps and picture size set in the constructor, because the reader
    // gets these values from here and not from a coded slice header.
    MbLayerReadSettings Settings(const Case& c) const
    {
        MbLayerReadSettings s{};
        s.sliceType = c.sliceType;
        s.sliceQp = uint32_t(sliceQp);
        s.numRefIdxActiveMinus1 = c.numRefIdxActiveMinus1;
        s.transform8x8Mode = c.transform8x8Mode;
        s.enhancement = c.enhancement;
        s.scanIdxEnd = 15;
        s.widthInMbs = kW;
        s.heightInMbs = kH;
        return s;
    }
    // Reads macroblocks first … last back and compares them with what was written.
    void ExpectSlice(const Case& c, const std::vector<uint8_t>& rbsp, uint32_t first, uint32_t last)
    {
        std::vector<ReadMbLayer> read;
        // A failed ASSERT leaves only this helper, not the test that called it. Callers that go on
        // to further work therefore ask HasFatalFailure after the call.
        ASSERT_TRUE(ReadMbLayersCabac(Settings(c), header.cabac_init_idc, rbsp, availability, kinds.data(), first,
                                      last - first + 1, &read));
        for (uint32_t mb = first; mb <= last; ++mb)
        {
            SCOPED_TRACE(mb);
            ExpectMacroblockReadBack(records[mb], levels[mb], read[mb - first]);
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
};

// Columns: name, slice type, active references minus 1, 8 × 8 transform, enhancement. The test of
// cut slices picks entries 1, 3 and 5 by index, so a new case belongs at the end.
const Case kCases[] = {
    {"I", 2, 0, false, false},
    {"I, 8x8 transform", 2, 0, true, false},
    {"P, one reference", 0, 0, false, false},
    {"P, three references, 8x8", 0, 2, true, false},
    {"EI", 12, 0, false, true},
    {"EP, two references, 8x8", 10, 1, true, true},
};

// The same seed gives the same picture. A test that edits planned afterwards has to update kinds
// too, since the reader is given the kinds from there.
void Plan(Fixture& f, const Case& c, uint32_t seed)
{
    std::mt19937 rng(seed);
    for (uint32_t mb = 0; mb < kMbs; ++mb)
    {
        RandomMb(rng, c, f.planned[mb], f.levels[mb]);
        f.kinds[mb] = f.planned[mb].kind;
    }
}

TEST(KemH264EncMbWriteCabac, RandomMacroblocksReadBackByTheParser)
{
    for (const Case& c : kCases)
        for (uint32_t seed = 1; seed <= 25; ++seed)
        {
            SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
            Fixture f(c, true);
            Plan(f, c, seed);
            uint32_t last = 0;
            std::vector<uint8_t> rbsp, escaped;
            // The limit of 1 MiB is far above what 20 macroblocks need, so the slice is never cut
            // and must end at the last macroblock.
            ASSERT_EQ(0u, f.Slice(0, 1u << 20, KemH264SliceBufferCapacityCabac(1u << 20), &last, &rbsp, &escaped));
            ASSERT_EQ(kMbs - 1, last);
            EXPECT_EQ(kMbs, f.context->mbsCoded);
            // The unit ends in the escaped cabac_zero_word, never in a zero byte.
            ASSERT_GE(escaped.size(), 3u);
            EXPECT_EQ(0, escaped[escaped.size() - 3]);
            EXPECT_EQ(0, escaped[escaped.size() - 2]);
            EXPECT_EQ(3, escaped.back());
            f.ExpectSlice(c, rbsp, 0, last);
            if (HasFatalFailure())
                return;

            // The decoder's slice-data loop reads the same slice to its stop bit.
            KemH264DecSliceHeader header{};
            header.slice_type = uint8_t(c.sliceType);
            header.num_ref_idx_l0_active_minus1 = uint8_t(c.numRefIdxActiveMinus1);
            header.cabac_init_idc = f.header.cabac_init_idc;
            header.sliceQp = uint32_t(f.sliceQp);
            header.scan_idx_end = 15;
            header.adaptive_base_mode_flag = header.adaptive_motion_prediction_flag =
                header.adaptive_residual_prediction_flag = c.enhancement;
            KemH264DecPps pps{};
            pps.entropy_coding_mode_flag = 1;
            pps.transform_8x8_mode_flag = c.transform8x8Mode;
            std::vector<KemH264MbRecord> records(kMbs);
            KemH264MbRecordsReset(records.data(), kMbs);
            for (uint32_t mb = 0; mb < kMbs; ++mb)
                records[mb].kind = f.kinds[mb];
            std::vector<uint8_t> data = rbsp;
            KemH264Bitstream bs;
            KemH264BitstreamInit(&bs, data.data(), uint32_t(data.size()));
            std::unique_ptr<KemH264MbParseContext> p = std::make_unique<KemH264MbParseContext>();
            KemH264MbParseContextInit(p.get());
            p->bs = &bs;
            p->header = &header;
            p->pps = &pps;
            p->records = records.data();
            // This loop gets only the picture size and no availability table. That fits the
            // written slice because it starts at macroblock 0 and covers the whole picture, so
            // neighbours follow from position alone.
            p->widthInMbs = kW;
            p->heightInMbs = kH;
            p->enhancement = p->hasBaseLayer = c.enhancement;
            uint32_t count = 0;
            EXPECT_EQ(0u, KemH264ParseSliceData(p.get(), &count));
            // A status of 0 alone would not show a stop bit seen too early; the count proves that
            // all 20 macroblocks were parsed.
            EXPECT_EQ(kMbs, count);
        }
}

TEST(KemH264EncMbWriteCabac, SkippedAndEmptyMacroblocksTakeThePreviousQp)
{
    const Case c = {"P", 0, 0, false, false};
    Fixture f(c, true);
    // Differs from the default 26 and from the planned 40 and 33, so a 30 in the records can only
    // have come from the previous QP.
    f.sliceQp = 30;
    Plan(f, c, 7);
    for (uint32_t mb = 0; mb < 4; ++mb)
    {
        KemH264MbRecord& r = f.planned[mb];
        std::memset(&r, 0, sizeof r);
        r.qp = 40;
        if (mb < 3)
        {
            // Stale fields of an earlier picture, which neighbours' contexts would read.
            r.kind = KemH264MbKindSkip;
            r.totalCoeff[5] = 9;
            r.cabacCodedBlockFlags[5] = 1;
            r.vectorDiffs[15] = {40, -3};
            r.codedBlockPattern = 15;
        }
        else
        {
            r.kind = KemH264MbKindInter;
            r.codedBlockPattern = 0; // no mb_qp_delta: the QP stays 30
            r.qp = 33;
        }
        std::memset(&f.levels[mb], 0, sizeof f.levels[mb]);
        f.kinds[mb] = r.kind;
    }
    uint32_t last = 0;
    std::vector<uint8_t> rbsp;
    ASSERT_EQ(0u, f.Slice(0, 1u << 20, KemH264SliceBufferCapacityCabac(1u << 20), &last, &rbsp));
    for (uint32_t mb = 0; mb < 4; ++mb)
    {
        SCOPED_TRACE(mb);
        // Looks at records, which the writer has corrected; planned still holds the stale values.
        const KemH264MbRecord& r = f.records[mb];
        EXPECT_EQ(30, r.qp);
        EXPECT_EQ(KemH264ChromaQp(30), r.qpChroma);
        EXPECT_EQ(0, r.totalCoeff[5]);
        EXPECT_EQ(0, r.cabacCodedBlockFlags[5]);
        EXPECT_EQ(0, r.vectorDiffs[15].x);
        EXPECT_EQ(0, r.codedBlockPattern);
    }
    // The random macroblocks from 4 on code their QP deltas against the 30 left by the first four.
    // A wrong QP carried forward would show up here.
    f.ExpectSlice(c, rbsp, 0, last);
}

// CABAC codes no coded_block_flag for an 8 × 8 block: a quadrant marked coded without a level
// could not be written so that the parser reads it. The writer drops such quadrants from the
// pattern (intra 8 × 8 and inter alike) and the slice reads back.
TEST(KemH264EncMbWriteCabac, EmptyTransform8x8QuadrantIsWrittenAsNotCoded)
{
    const Case c = {"P, 8x8", 0, 0, true, false};
    Fixture f(c, true);
    Plan(f, c, 11);
    for (uint32_t mb = 0; mb < 2; ++mb)
    {
        KemH264MbRecord& r = f.planned[mb];
        KemH264MbRecordClearForRecode(&r);
        r.kind = mb == 0 ? KemH264MbKindIntra8x8 : KemH264MbKindInter;
        r.mbTypeCode = 0;
        r.qp = 26;
        r.transform8x8 = 1;
        r.codedBlockPattern = 0x0F;
        f.kinds[mb] = r.kind;
        std::memset(&f.levels[mb], 0, sizeof f.levels[mb]);
        // Each quadrant has 64 levels in a row, so q 0 sets index 9 to 5 and q 3 sets index 64 × 3
        // + 9 = 201 to 8. Quadrants 1 and 2 stay empty although the pattern 0x0F marks them coded,
        // which leaves bits 0 and 3: 0x09.
        for (uint32_t q : {0u, 3u})
            (&f.levels[mb].luma[0][0])[64 * q + 9] = int16_t(5 + q);
    }
    uint32_t last = 0;
    std::vector<uint8_t> rbsp;
    ASSERT_EQ(0u, f.Slice(0, 1u << 20, KemH264SliceBufferCapacityCabac(1u << 20), &last, &rbsp));
    for (uint32_t mb = 0; mb < 2; ++mb)
    {
        EXPECT_EQ(0x09, f.records[mb].codedBlockPattern) << mb;
        EXPECT_EQ(1, f.records[mb].transform8x8) << mb;
    }
    f.ExpectSlice(c, rbsp, 0, last);
}

TEST(KemH264EncMbWriteCabac, SlicesCutAtTheLimitTakeTheCrossingMacroblockBack)
{
    const Case cases[] = {kCases[1], kCases[3], kCases[5]};
    for (const Case& c : cases)
        for (uint32_t seed = 1; seed <= 8; ++seed)
        {
            SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
            Fixture f(c, false); // no neighbours: a slice may start anywhere
            Plan(f, c, 100 + seed);
            // Seeds 1 to 8 give limits between 35 bytes (seed 5: 65 % 60 = 5) and 82 bytes (seed
            // 4: 52).
            const uint32_t limit = 30 + seed * 13 % 60;
            uint32_t first = 0, slices = 0, qpSum = 0;
            while (first < kMbs)
            {
                uint32_t last = 0;
                std::vector<uint8_t> rbsp, escaped;
                // The context outlives the slice, so the sum is cleared here and gathered in the
                // test's qpSum. A macroblock taken back is coded again in the next slice; if its
                // QP stayed in the first sum, it would count twice and the total would exceed the
                // plan's.
                f.context->qpSum = 0;
                ASSERT_EQ(0u, f.Slice(first, limit, KemH264SliceBufferCapacityCabac(limit), &last, &rbsp, &escaped));
                // At least one macroblock per slice is also what makes the enclosing loop end.
                ASSERT_GE(last, first);
                ASSERT_LE(escaped.size(), KemH264SliceBufferCapacityCabac(limit));
                f.ExpectSlice(c, rbsp, first, last);
                if (HasFatalFailure())
                    return;
                // A macroblock after the first is kept only while the slice stays below the
                // limit; then come at most the flush, the alignment and the cabac_zero_word.
                if (last > first)
                {
                    EXPECT_LE(escaped.size(), limit + 6);
                }
                qpSum += f.context->qpSum;
                first = last + 1;
                ++slices;
            }
            EXPECT_GT(slices, 1u);
            uint32_t want = 0;
            for (uint32_t mb = 0; mb < kMbs; ++mb)
                want += f.planned[mb].qp; // what the coder added for the kept macroblocks
            EXPECT_EQ(want, qpSum);
        }
}

TEST(KemH264EncMbWriteCabac, MacroblockLargerThanTheLimitKeepsItsSlice)
{
    const Case c = {"P", 0, 0, false, false};
    Fixture f(c, false);
    for (uint32_t mb = 0; mb < kMbs; ++mb)
    {
        KemH264MbRecord& r = f.planned[mb];
        KemH264MbRecordClearForRecode(&r);
        r.kind = KemH264MbKindInter;
        r.mbTypeCode = KemH264PMbType8x8;
        // Four sub-macroblocks of type 3 are split into 4 × 4 blocks, so all sixteen vector
        // differences are written, each near the limit of 16 bits.
        r.subMbTypes[0] = r.subMbTypes[1] = r.subMbTypes[2] = r.subMbTypes[3] = 3;
        for (KemH264Mv& d : r.vectorDiffs)
            d = {int16_t(mb % 2 ? 32767 : -32767), -32767};
        // With 20 macroblocks this is simply mb, 0 to 19. Each slice holds one macroblock and
        // starts from QP 26, so the deltas run from −26, the lowest H.264 allows, to −7.
        r.qp = uint8_t(mb % 52);
        // Luma 15 plus chroma 2 × 16: all four luma quadrants and both chroma DC and AC are coded,
        // so no level set below is left out.
        r.codedBlockPattern = 0x2F;
        f.kinds[mb] = r.kind;
        Levels& lv = f.levels[mb];
        for (auto& block : lv.luma)
            for (int16_t& level : block)
                level = int16_t(mb % 3 ? 32767 : -32767);
        for (uint32_t p = 0; p < 2; ++p)
        {
            for (int16_t& level : lv.chromaDc[p])
                level = -32767;
            for (auto& block : lv.chroma[p])
                for (int16_t& level : block)
                    level = 30000;
        }
    }
    uint32_t first = 0;
    while (first < kMbs)
    {
        SCOPED_TRACE(first);
        uint32_t last = 0;
        std::vector<uint8_t> rbsp;
        // A limit of one byte is exceeded by every macroblock, yet the first of a slice is kept,
        // so first and last coincide. The capacity computed for this limit must still hold the
        // largest macroblock.
        ASSERT_EQ(0u, f.Slice(first, 1, KemH264SliceBufferCapacityCabac(1), &last, &rbsp));
        ASSERT_EQ(first, last);
        f.ExpectSlice(c, rbsp, first, last);
        if (HasFatalFailure())
            return;
        ++first;
    }
}

TEST(KemH264EncMbWriteCabac, BufferWithoutRoomForTheLargestMacroblockIsRefused)
{
    const Case c = {"P", 0, 0, false, false};
    Fixture f(c, false);
    Plan(f, c, 3);
    uint32_t last = 99;
    std::vector<uint8_t> rbsp;
    // One byte short of the required capacity gives status 11 before any bit is written or any
    // macroblock counted.
    EXPECT_EQ(11u, f.Slice(0, 100, KemH264SliceBufferCapacityCabac(100) - 1, &last, &rbsp));
    EXPECT_EQ(0u, f.context->bitstream.bitPosition);
    EXPECT_EQ(0u, f.context->mbsCoded);
    // The same fixture succeeds with exactly the required capacity, which shows that the bound is
    // tight and that the refusal left nothing behind that hinders a later slice.
    EXPECT_EQ(0u, f.Slice(0, 100, KemH264SliceBufferCapacityCabac(100), &last, &rbsp));
}

} // namespace
