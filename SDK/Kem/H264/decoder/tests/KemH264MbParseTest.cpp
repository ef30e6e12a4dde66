// Macroblock layer on macroblocks written bit by bit: I_PCM sizes and sample placement (CAVLC
// and CABAC), mb_type codes of I and P slices, the refusals that keep mb_type, mb_qp_delta,
// coded_block_pattern, level_prefix and total_zeros inside their tables, ref_idx_l0 as te(v),
// P_8x8ref0; and the motion-vector predictors on hand-made neighbours.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "H264/common/KemH264BitReader.h"
#include "H264/decoder/KemH264MbParse.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/tests/KemH264CabacTestEncoder.h"
#include "H264/common/tests/KemH264TestBits.h"

namespace
{
struct Fixture
{
    std::vector<KemH264MbRecord> records = std::vector<KemH264MbRecord>(6);
    KemH264DecSliceHeader header{};
    KemH264DecPps pps{};
    KemH264MbParseContext c;
    std::vector<uint8_t> data;
    KemH264Bitstream bs;

    explicit Fixture(uint32_t sliceType)
    {
        KemH264MbRecordsReset(records.data(), 6);
        header.slice_type = (uint8_t)sliceType;
        header.scan_idx_end = 15;
        header.sliceQp = 30;
        KemH264MbParseContextInit(&c);
        c.header = &header;
        c.pps = &pps;
        c.records = records.data();
        c.widthInMbs = 3;
        c.heightInMbs = 2;
        c.qp = 30;
    }
    KemH264Bitstream* Use(const std::vector<uint8_t>& bytes, uint32_t skipBits = 0)
    {
        data = bytes;
        data.resize(data.size() + 2, 0);
        KemH264BitstreamInit(&bs, data.data(), (uint32_t)data.size());
        KemH264BitReaderSkipBits(&bs, skipBits);
        c.bs = &bs;
        return &bs;
    }
    uint32_t Cavlc(const TestBits& bits, uint32_t skipBits = 0, uint32_t mb = 4)
    {
        Use(bits.Bytes(), skipBits);
        KemH264LoadNeighbourCaches(&records[mb], 0, 3, &c.caches);
        return KemGetMbDataCavlc(&c, mb);
    }
};

TEST(KemH264MbParse, PcmSizesAndSamples)
{
    for (uint32_t pad : {7u, 2u})
    {
        Fixture f(KemH264SliceTypeI);
        TestBits b;
        b.Bits(0, pad).Ue(25); // 9 bits of mb_type
        while (b.BitCount() % 8)
            b.Bit(0);
        for (int i = 0; i < 384; ++i)
            b.Bits((uint64_t)(i * 3) & 0xFF, 8);
        b.Ue(0);
        uint32_t result = f.Cavlc(b, pad);
        EXPECT_EQ(pad == 7 ? 3072u : 3077u, result);
        EXPECT_EQ(KemH264MbKindIntraPcm, f.records[4].kind);
        EXPECT_EQ(3 * 17, f.c.luma[1 * 16 + 1]);
        EXPECT_EQ((256 + 3) * 3 & 0xFF, f.c.chroma[0][3]);
        EXPECT_EQ((320 + 9) * 3 & 0xFF, f.c.chroma[1][1 * 8 + 1]);
        EXPECT_EQ(30, f.c.qp);
    }
}

TEST(KemH264MbParse, CabacPcmStoresSamplesAndRestartsTheEngine)
{
    Fixture f(KemH264SliceTypeI);
    // Coefficients of this layer go to inter-layer planes; the samples still go where
    // reconstruction reads them.
    std::vector<int16_t> planes(32 * 32 + 2 * 16 * 16, 7);
    f.c.luma = planes.data();
    f.c.lumaStride = 32;
    f.c.chroma[0] = planes.data() + 32 * 32;
    f.c.chroma[1] = f.c.chroma[0] + 16 * 16;
    f.c.chromaStride = 16;
    TestCabacEncoder enc(KemH264SliceTypeI, 30, 0);
    enc.Decision(3, 1);
    enc.Terminate(1);
    std::vector<uint8_t> samples(384);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (uint8_t)(255 - i);
    enc.RawByteAligned(samples);
    enc.Decision(3, 0);
    enc.Terminate(1);
    f.Use(enc.Finish());
    KemH264CabacInitContexts(f.c.contexts, KemH264SliceTypeI, 30, 0);
    KemH264CabacInitEngine(&f.c.engine, &f.bs);
    KemH264LoadNeighbourCachesCabac(&f.records[0], 0, 3, &f.c.caches);
    uint32_t result = KemGetMbDataCabac(&f.c, 0);
    EXPECT_GE(result, 3072u);
    EXPECT_LT(result, 3080u);
    EXPECT_EQ(510, f.c.engine.range);
    EXPECT_EQ(255, f.c.ownLuma[0]);
    EXPECT_EQ(255 - 17, f.c.ownLuma[16 + 1]);
    EXPECT_EQ((uint8_t)(255 - 256), f.c.ownChroma[0][0]);
    EXPECT_EQ((uint8_t)(255 - 383), f.c.ownChroma[1][63]);
    for (int16_t v : planes)
        ASSERT_EQ(7, v);
    // The next macroblock decodes on the restarted engine.
    EXPECT_EQ(0u, KemH264CabacReadMbTypeI(&f.c.engine, &f.bs, f.c.contexts, 0));
}

TEST(KemH264MbParse, MbTypesAndTheirLimits)
{
    struct Case
    {
        uint32_t sliceType, code;
        bool ok;
        uint16_t kind;
    } cases[] = {
        {KemH264SliceTypeP, 5, true, KemH264MbKindIntra4x4},
        {KemH264SliceTypeP, 30, true, KemH264MbKindIntraPcm},
        {KemH264SliceTypeI, 0, true, KemH264MbKindIntra4x4},
        {KemH264SliceTypeI, 12, true, KemH264MbKindIntra16x16},
        {KemH264SliceTypeI, 26, false, 0},
        {KemH264SliceTypeP, 31, false, 0},
    };
    for (const Case& t : cases)
    {
        Fixture f(t.sliceType);
        TestBits b;
        b.Ue(t.code);
        uint32_t icode = t.sliceType == KemH264SliceTypeP ? t.code - 5 : t.code;
        if (icode == 25)
        {
            while (b.BitCount() % 8)
                b.Bit(0);
            for (int i = 0; i < 384; ++i)
                b.Bits(0, 8);
        }
        else if (icode == 0)
        {
            for (int i = 0; i < 16; ++i)
                b.Bit(1);             // prev_intra4x4_pred_mode_flag
            b.Ue(0).Ue(3);            // chroma mode, coded_block_pattern 0 (intra column: codeNum 3)
        }
        else if (icode < 26)
        {
            b.Ue(0).Se(0);            // chroma mode, mb_qp_delta
            b.Bit(1);                 // DC block: coeff_token TotalCoeff 0
            b.Bit(1).Bit(1);          // chroma DC blocks... not coded for chroma 0 (code 12: chroma 2)
            for (int i = 0; i < 8; ++i)
                b.Bit(1);             // chroma AC blocks with nothing coded
        }
        b.Bits(0xFF, 8);
        uint32_t result = f.Cavlc(b);
        EXPECT_EQ(t.ok, result != 0) << t.sliceType << " " << t.code;
        if (t.ok)
        {
            EXPECT_EQ(t.kind, f.records[4].kind) << t.code;
        }
    }
}

TEST(KemH264MbParse, QpDeltaAndPatternLimits)
{
    struct Case
    {
        int32_t delta;
        uint32_t cbpCode;
        bool ok;
        int32_t qp;
    } cases[] = {
        {25, 1, true, 3}, // (30 + 25) mod 52
        {-26, 1, true, 4},
        {26, 1, false, 0},
        {-27, 1, false, 0},
        {0, 48, false, 0},
    };
    for (const Case& t : cases)
    {
        Fixture f(KemH264SliceTypeP);
        TestBits b;
        b.Ue(0);        // P_L0_16x16, one reference: no ref_idx_l0
        b.Se(0).Se(0);  // mvd
        b.Ue(t.cbpCode); // inter codeNum 1: chroma DC only
        b.Se(t.delta);
        b.Bits(1, 1).Bits(1, 1); // two chroma DC blocks with nothing coded (class 4: "01")
        b.Bits(0xFF, 16);
        uint32_t result = f.Cavlc(b);
        EXPECT_EQ(t.ok, result != 0) << t.delta << " " << t.cbpCode;
        if (t.ok)
        {
            EXPECT_EQ(t.qp, f.c.qp);
        }
    }
}

TEST(KemH264MbParse, ReferenceIndicesOfPartitions)
{
    // Two references: ref_idx_l0 is one inverted bit. P_8x8ref0 reads none even with four.
    Fixture f(KemH264SliceTypeP);
    f.header.num_ref_idx_l0_active_minus1 = 1;
    TestBits b;
    b.Ue(1);                 // P_L0_L0_16x8
    b.Bit(0).Bit(1);         // ref 1, ref 0
    b.Se(4).Se(-2).Se(0).Se(0);
    b.Ue(0);                 // cbp 0
    b.Bits(0xFF, 8);
    ASSERT_NE(0u, f.Cavlc(b));
    EXPECT_EQ(1, f.records[4].refIdx[0]);
    EXPECT_EQ(1, f.records[4].refIdx[1]);
    EXPECT_EQ(0, f.records[4].refIdx[2]);
    EXPECT_EQ(4, f.records[4].vectors[0].x);
    EXPECT_EQ(-2, f.records[4].vectors[5].y);
    EXPECT_EQ(4, f.records[4].vectorDiffs[0].x);

    Fixture g(KemH264SliceTypeP);
    g.header.num_ref_idx_l0_active_minus1 = 3;
    TestBits p;
    p.Ue(4);                      // P_8x8ref0
    p.Ue(0).Ue(1).Ue(2).Ue(3);    // sub_mb_types
    for (int i = 0; i < 1 + 2 + 2 + 4; ++i)
        p.Se(1).Se(1);
    p.Ue(0);
    p.Bits(0xFF, 8);
    ASSERT_NE(0u, g.Cavlc(p));
    EXPECT_EQ(0, g.records[4].refIdx[3]);
    EXPECT_EQ(3, g.records[4].subMbTypes[3]);
    EXPECT_FALSE(KemH264BitReaderOverrun(&g.bs));

    // A sub_mb_type above 3 fails.
    Fixture s(KemH264SliceTypeP);
    TestBits q;
    q.Ue(3).Ue(4).Ue(0).Ue(0).Ue(0).Bits(0xFF, 32);
    EXPECT_EQ(0u, s.Cavlc(q));
}

TEST(KemH264MbParse, CavlcLevelsAndZeros)
{
    struct Case
    {
        const char* what;
        TestBits bits;
        bool ok;
        int16_t level;
    };
    // TotalCoeff 1, TrailingOnes 0 (class 0: 000101), then the level.
    TestBits prefix16;
    prefix16.Bits(0b000101, 6).Bits(0, 16).Bit(1).Bits(0, 13).Bit(1);
    TestBits prefix19;
    prefix19.Bits(0b000101, 6).Bits(0, 19).Bit(1).Bits(0xFFFF, 16).Bit(1); // a level beyond 16 bits
    TestBits prefix20;
    prefix20.Bits(0b000101, 6).Bits(0, 20).Bit(1).Bits(0, 17).Bit(1);
    TestBits zeros9;
    zeros9.Bits(0b000101, 6).Bit(1).Bits(0, 9);
    Case cases[] = {
        // First level, suffixLength 0: levelCode = 30 + suffix 0 + 2^13 − 4096 + 2; total_zeros 0.
        {"level_prefix 16", prefix16, true, (int16_t)((30 + (1 << 13) - 4096 + 2 + 2) / 2)},
        {"level_prefix 19 with a level beyond 16 bits", prefix19, false, 0},
        {"level_prefix 20", prefix20, false, 0},
        {"total_zeros of nine zero bits", zeros9, false, 0},
    };
    for (Case& t : cases)
    {
        std::vector<uint8_t> data = t.bits.Bytes();
        data.resize(data.size() + 4, 0);
        KemH264Bitstream bs;
        KemH264BitstreamInit(&bs, data.data(), (uint32_t)data.size());
        int16_t block[16] = {};
        uint8_t tc = 0;
        uint32_t longest = 0;
        uint32_t bits = KemH264ResidualBlockCavlc(&bs, block, 4, 0, 15, 0, &tc, false, 0, &longest);
        EXPECT_EQ(t.ok, bits != 0) << t.what;
        if (t.ok)
        {
            EXPECT_EQ(t.level, block[0]) << t.what;
        }
    }
}

// The held reader (blocks far from the end of the data) against the bounded one on random bits:
// every shape and table class, ones from sparse to dense so that long level prefixes, escapes and
// refused codes all come up; the same verdict, bits, TotalCoeff, levels and longest prefix.
TEST(KemH264MbParse, HeldCavlcReaderReadsAsTheBoundedOne)
{
    struct Shape
    {
        uint32_t first, last, stride;
        bool interleaved;
    };
    const Shape shapes[] = {{0, 15, 4, false}, {1, 15, 4, false}, {0, 3, 2, false}, {0, 15, 8, true}};
    std::mt19937 rng(11);
    std::vector<uint8_t> data(512);
    uint32_t accepted = 0, coded = 0;
    for (int round = 0; round < 6000; ++round)
    {
        const uint32_t density = 2 + rng() % 50; // per cent of one bits
        for (uint8_t& byte : data)
        {
            byte = 0;
            for (int bit = 0; bit < 8; ++bit)
                byte = uint8_t(byte << 1 | (rng() % 100 < density ? 1 : 0));
        }
        const Shape& shape = shapes[rng() % 4];
        const uint32_t tableClass = shape.last == 3 ? 4 : rng() % 4;
        const uint32_t block = rng() % 4, start = rng() % 1024, longestBefore = rng() % 20;
        KemH264Bitstream held, bounded;
        KemH264BitstreamInit(&held, data.data(), uint32_t(data.size()));
        KemH264BitReaderSkipBits(&held, start);
        bounded = held;
        int16_t heldLevels[64] = {}, boundedLevels[64] = {};
        uint8_t heldCount = 0, boundedCount = 0;
        uint32_t heldLongest = longestBefore, boundedLongest = longestBefore;
        const uint32_t heldBits = KemH264ResidualBlockCavlc(&held, heldLevels, shape.stride, shape.first, shape.last,
                                                            tableClass, &heldCount, shape.interleaved, block,
                                                            &heldLongest);
        const uint32_t boundedBits = KemH264ResidualBlockCavlcChecked(&bounded, boundedLevels, shape.stride,
                                                                      shape.first, shape.last, tableClass,
                                                                      &boundedCount, shape.interleaved, block,
                                                                      &boundedLongest);
        ASSERT_EQ(boundedBits, heldBits) << "round " << round << " class " << tableClass;
        if (!heldBits)
            continue;
        ++accepted;
        coded += heldCount > 0;
        ASSERT_EQ(bounded.bitPosition, held.bitPosition) << "round " << round;
        ASSERT_EQ(bounded.bytePosition, held.bytePosition);
        ASSERT_EQ(bounded.bitOffset, held.bitOffset);
        ASSERT_EQ(boundedCount, heldCount) << "round " << round;
        ASSERT_EQ(boundedLongest, heldLongest) << "round " << round;
        ASSERT_EQ(0, memcmp(boundedLevels, heldLevels, sizeof heldLevels)) << "round " << round;
    }
    // The random data reaches the levels and runs, not only refusals and empty blocks.
    EXPECT_GT(coded, 1000u);
    EXPECT_GT(accepted, coded);
}

// Motion-vector prediction on hand-made neighbours: a 3 × 2 picture, the current macroblock
// the middle one of the lower row (4), its left 3, upper 1, upper-right 2, upper-left 0.
struct Neighbours
{
    std::vector<KemH264MbRecord> r = std::vector<KemH264MbRecord>(6);
    KemH264NeighbourCaches k;
    Neighbours() { KemH264MbRecordsReset(r.data(), 6); }
    void Inter(uint32_t mb, int16_t x, int16_t y, uint8_t ref)
    {
        r[mb].kind = KemH264MbKindInter;
        for (auto& v : r[mb].vectors)
            v = KemH264Mv{x, y};
        memset(r[mb].refIdx, ref, 4);
    }
};

TEST(KemH264MvPred, SixteenBySixteenAndSkipPredictors)
{
    // Left edge (A unavailable) with inter B and C: only C has reference 1.
    {
        Neighbours n;
        n.Inter(1, 4, 4, 0);
        n.Inter(2, 8, -8, 1);
        KemH264LoadNeighbourCaches(&n.r[4], 4 | 2, 3, &n.k);
        EXPECT_EQ(-2, n.k.ref[4]);
        KemH264Mv mv;
        KemH264PredictMotionVector(&n.k, 1, &mv);
        EXPECT_EQ(8, mv.x);
        EXPECT_EQ(-8, mv.y);
    }
    // B and C (and D) unavailable, A available: A's vector whatever its reference.
    {
        Neighbours n;
        n.Inter(3, 6, 2, 3);
        KemH264LoadNeighbourCaches(&n.r[4], 8, 3, &n.k);
        KemH264Mv mv;
        KemH264PredictMotionVector(&n.k, 0, &mv);
        EXPECT_EQ(6, mv.x);
        EXPECT_EQ(2, mv.y);
    }
    // An intra upper-right macroblock is C = −1, not replaced by D: its (0, 0) enters the median.
    {
        Neighbours n;
        n.Inter(3, 10, 10, 0);
        n.Inter(1, 20, 20, 0);
        n.Inter(0, 90, 90, 1);
        n.r[2].kind = KemH264MbKindIntra16x16;
        KemH264LoadNeighbourCaches(&n.r[4], 15, 3, &n.k);
        EXPECT_EQ(-1, n.k.ref[3]);
        KemH264Mv mv;
        KemH264PredictMotionVector(&n.k, 0, &mv);
        EXPECT_EQ(10, mv.x); // median(10, 20, 0)
    }
    // P_Skip: an upper macroblock with reference 0 and vector (0, 0) gives (0, 0).
    {
        Neighbours n;
        n.Inter(3, 40, 40, 0);
        n.Inter(1, 0, 0, 0);
        n.Inter(2, 40, 40, 0);
        KemH264LoadNeighbourCaches(&n.r[4], 15, 3, &n.k);
        KemH264Mv mv{1, 1};
        KemH264PredictSkipMotionVector(&n.k, 15, &mv);
        EXPECT_EQ(0, mv.x);
        EXPECT_EQ(0, mv.y);
        n.Inter(1, 2, 2, 0);
        KemH264LoadNeighbourCaches(&n.r[4], 15, 3, &n.k);
        KemH264PredictSkipMotionVector(&n.k, 15, &mv);
        EXPECT_EQ(40, mv.x); // median(40, 2, 40)
        KemH264PredictSkipMotionVector(&n.k, 4 | 2, &mv); // left unavailable
        EXPECT_EQ(0, mv.x);
    }
}

TEST(KemH264MvPred, PartitionNeighbours)
{
    Neighbours n;
    n.Inter(1, 4, 0, 0);  // B
    n.Inter(2, 12, 0, 0); // C
    n.Inter(0, 30, 0, 0); // D
    n.Inter(3, 6, 0, 0);  // A
    KemH264LoadNeighbourCaches(&n.r[4], 15, 3, &n.k);
    // Quadrant 0 decoded with (100, 0).
    KemH264StorePartition(&n.k, 0, 2, 2, KemH264Mv{100, 0}, 0);
    KemH264Mv mv;
    // Quadrant 1's upper-right 4x4 (block 5) after block 4: A is block 4, B the upper macroblock,
    // C the upper-right macroblock.
    KemH264StorePartition(&n.k, 4, 1, 1, KemH264Mv{50, 0}, 0);
    KemH264PredictPartitionMotionVector(&n.k, 3, 0, 1, 1, 0, &mv);
    EXPECT_EQ(12, mv.x); // median(A 50, B 4, C 12)
    // Block 3 (quadrant 0, last block): C would be block 4's position inside the macroblock, not
    // yet decoded at that point, so D (block 0) stands in: median(A block 2, B block 1, D block 0).
    Neighbours m;
    m.Inter(1, 4, 0, 0);
    m.Inter(3, 6, 0, 0);
    KemH264LoadNeighbourCaches(&m.r[4], 15, 3, &m.k);
    KemH264StorePartition(&m.k, 0, 1, 1, KemH264Mv{10, 0}, 0);
    KemH264StorePartition(&m.k, 1, 1, 1, KemH264Mv{20, 0}, 0);
    KemH264StorePartition(&m.k, 2, 1, 1, KemH264Mv{30, 0}, 0);
    KemH264StorePartition(&m.k, 4, 1, 1, KemH264Mv{99, 0}, 0); // would be C if it were used
    KemH264PredictPartitionMotionVector(&m.k, 3, 0, 0, 3, 0, &mv);
    EXPECT_EQ(20, mv.x); // median(30, 20, 10)
    // 16x8 lower partition: A when its reference matches; 8x16 right: C.
    KemH264PredictPartitionMotionVector(&n.k, 1, 0, 2, 0, 3, &mv);
    EXPECT_EQ(6, mv.x);
    KemH264PredictPartitionMotionVector(&n.k, 2, 0, 1, 0, 1, &mv);
    EXPECT_EQ(12, mv.x);
}

TEST(KemH264MvPred, CabacIncrementsOfNeighbours)
{
    Neighbours n;
    n.Inter(3, 0, 0, 2);
    n.r[3].baseModeFlag = 1;
    n.Inter(1, 0, 0, 2);
    n.r[1].codedBlockPattern = 0x2B; // chroma 2, luma 1011
    n.r[3].codedBlockPattern = 0x05; // chroma 0, luma 0101
    n.r[1].kind = KemH264MbKindSkip;
    KemH264LoadNeighbourCachesCabac(&n.r[4], 15, 3, &n.k);
    EXPECT_EQ(0, n.k.refInc[4]); // base mode: counts as 0
    EXPECT_EQ(2, n.k.refInc[1]);
    EXPECT_EQ(1, n.k.skipIncrement); // B is P_Skip
    EXPECT_EQ(2, n.k.mbTypeIncrement);
    EXPECT_EQ(0x3, n.k.cbpConditionsA); // A's bits 1 and 3 are 0
    EXPECT_EQ(0x1, n.k.cbpConditionsB); // B's bit 2 is 0, bit 3 is 1
    EXPECT_EQ(2, n.k.cbpChromaIncrement0);
    EXPECT_EQ(2 + 4, n.k.cbpChromaIncrement1);
    EXPECT_EQ(1, n.k.baseModeIncrement);
    // Unavailable neighbours are marked for the parser.
    KemH264LoadNeighbourCachesCabac(&n.r[4], 0, 3, &n.k);
    EXPECT_EQ(0xFF, n.k.cbfLumaA[0]);
    EXPECT_EQ(2, n.k.baseModeIncrement);
}
} // namespace

namespace
{
// Enhancement-layer macroblocks (EP slices, CAVLC): base_mode_flag, motion_prediction_flag_l0,
// residual_prediction_flag, the pattern mapping of partial scans and the empty scan.
TEST(KemH264MbParse, ScalableExtensionElements)
{
    // base_mode_flag 1 needs a base layer.
    {
        Fixture f(KemH264SliceTypeEP);
        f.c.enhancement = true;
        f.header.adaptive_base_mode_flag = 1;
        TestBits b;
        b.Bit(1).Bits(0xFF, 16);
        EXPECT_EQ(0u, f.Cavlc(b));
        f.c.hasBaseLayer = true;
        f.records[4].kind = KemH264MbKindInterBaseMode;
        TestBits ok;
        ok.Bit(1);  // base_mode_flag
        ok.Ue(0);   // coded_block_pattern: inter codeNum 0
        ok.Bits(0xFF, 8);
        ASSERT_NE(0u, f.Cavlc(ok));
        EXPECT_EQ(1, f.records[4].baseModeFlag);
        EXPECT_EQ(1, f.records[4].motionPredictionFlags[3]);
    }
    // motion_prediction_flag_l0 1 predicts from the vector already in the record; a residual
    // prediction flag without a base layer fails.
    {
        Fixture f(KemH264SliceTypeEP);
        f.c.enhancement = true;
        f.c.hasBaseLayer = true;
        f.header.adaptive_motion_prediction_flag = 1;
        f.header.adaptive_residual_prediction_flag = 1;
        for (auto& v : f.records[4].vectors)
            v = KemH264Mv{40, -8};
        // A derived partitioning gives way to the coded mb_type.
        f.records[4].mbTypeCode = KemH264PMbType8x8;
        std::memset(f.records[4].subMbTypes, 3, 4);
        TestBits b;
        b.Bit(0);         // base_mode_flag
        b.Ue(0);          // P_L0_16x16
        b.Bit(1);         // motion_prediction_flag_l0
        b.Se(2).Se(1);    // mvd
        b.Bit(1);         // residual_prediction_flag
        b.Ue(0);          // cbp 0
        b.Bits(0xFF, 8);
        f.header.adaptive_base_mode_flag = 1;
        ASSERT_NE(0u, f.Cavlc(b));
        EXPECT_EQ(42, f.records[4].vectors[15].x);
        EXPECT_EQ(-7, f.records[4].vectors[0].y);
        EXPECT_EQ(1, f.records[4].motionPredictionFlags[0]);
        EXPECT_EQ(1, f.records[4].residualPredictionFlag);
        EXPECT_EQ(KemH264PMbType16x16, f.records[4].mbTypeCode);
        EXPECT_EQ(0, f.records[4].subMbTypes[0] | f.records[4].subMbTypes[3]);
        f.c.hasBaseLayer = false;
        EXPECT_EQ(0u, f.Cavlc(b)); // base_mode_flag 0 is fine, residual prediction is not
    }
    // Partial scans: codeNum 0 copies the left macroblock's pattern, then the upper one's.
    {
        Fixture f(KemH264SliceTypeEP);
        f.c.enhancement = true;
        f.header.scan_idx_start = 0;
        f.header.scan_idx_end = 14;
        f.records[3].codedBlockPattern = 0x00;
        f.records[1].codedBlockPattern = 0x00;
        TestBits b;
        b.Ue(0).Se(0).Se(0); // P_L0_16x16, mvd
        b.Ue(0);             // cbp: the neighbour's
        b.Bits(0xFF, 8);
        f.Use(b.Bytes());
        f.c.available = 8 | 4;
        KemH264LoadNeighbourCaches(&f.records[4], f.c.available, 3, &f.c.caches);
        ASSERT_NE(0u, KemGetMbDataCavlc(&f.c, 4));
        EXPECT_EQ(0, f.records[4].codedBlockPattern);
    }
    // scan_idx_end below scan_idx_start: nothing after residual_prediction_flag.
    {
        Fixture f(KemH264SliceTypeEP);
        f.c.enhancement = true;
        f.header.scan_idx_start = 5;
        f.header.scan_idx_end = 4;
        TestBits b;
        b.Ue(0).Se(3).Se(0);
        b.Bits(0xFF, 8);
        uint32_t bits = f.Cavlc(b);
        EXPECT_EQ(1u + 5u + 1u, bits); // mb_type, the two mvd components
    }
}
} // namespace
