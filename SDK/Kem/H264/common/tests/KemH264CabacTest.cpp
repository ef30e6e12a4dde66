// CABAC: context initialisation cases, and every binarisation reader against the bins a CABAC
// encoder written from the standard's encoding process produced, with the engine's end-of-slice
// and I_PCM restart positions and its behaviour on data that runs out.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "H264/common/KemH264BitReader.h"
#include "H264/common/KemH264Cabac.h"
#include "KemH264CabacTestEncoder.h"

namespace
{
struct Reader
{
    explicit Reader(std::vector<uint8_t> bytes, uint32_t sliceType = KemH264SliceTypeP, int32_t qp = 26,
                    uint32_t idc = 0)
        : data(std::move(bytes))
    {
        KemH264BitstreamInit(&bs, data.data(), (uint32_t)data.size());
        KemH264CabacInitContexts(contexts, sliceType, qp, idc);
        KemH264CabacInitEngine(&engine, &bs);
    }
    std::vector<uint8_t> data;
    KemH264Bitstream bs;
    KemH264CabacEngine engine;
    KemH264CabacContext contexts[KemH264CabacContextCount];
};

TEST(KemH264Cabac, ContextInitialisationCases)
{
    struct Case
    {
        uint32_t sliceType;
        int32_t qp;
        uint32_t idc;
        uint32_t ctx;
        uint16_t state;
        uint16_t mps;
    } cases[] = {
        {KemH264SliceTypeP, 0, 0, 292, 11, 1},  // (0, 75): preCtxState 75
        {KemH264SliceTypeP, 51, 1, 297, 62, 0}, // (−35, 106) at 51: −6 clipped to 1
        {KemH264SliceTypeEI, 26, 0, 292, 51, 1}, // (−14, 138) at 26: 138 − 23 = 115
        {KemH264SliceTypeI, 26, 0, 3, 0, 0},    // I mb_type (20, −15), computed below
        {KemH264SliceTypeI, 40, 0, 0, 0, 0},    // mb_skip_flag takes the idc column in I slices
        {KemH264SliceTypeP, 60, 0, 23, 0, 0},   // QP above 51 counts as 51
        {KemH264SliceTypeP, -5, 0, 23, 0, 0},   // and below 0 as 0
    };
    auto expect = [](int m, int n, int qp, uint16_t* state, uint16_t* mps) {
        qp = qp < 0 ? 0 : (qp > 51 ? 51 : qp);
        int pre = ((m * qp) >> 4) + n;
        pre = pre < 1 ? 1 : (pre > 126 ? 126 : pre);
        *mps = pre > 63;
        *state = (uint16_t)(pre > 63 ? pre - 64 : 63 - pre);
    };
    // The rows whose value follows from the formula are computed from the standard's pairs.
    expect(20, -15, 26, &cases[3].state, &cases[3].mps);
    expect(23, 33, 40, &cases[4].state, &cases[4].mps);
    expect(0, 41, 51, &cases[5].state, &cases[5].mps);
    expect(0, 41, 0, &cases[6].state, &cases[6].mps);
    for (const Case& c : cases)
    {
        KemH264CabacContext contexts[KemH264CabacContextCount];
        KemH264CabacInitContexts(contexts, c.sliceType, c.qp, c.idc);
        EXPECT_EQ(c.state, contexts[c.ctx].state) << "context " << c.ctx << " qp " << c.qp;
        EXPECT_EQ(c.mps, contexts[c.ctx].mps) << "context " << c.ctx << " qp " << c.qp;
    }
}

TEST(KemH264Cabac, InitIdcAboveTwoAndEiSlices)
{
    KemH264CabacContext two[KemH264CabacContextCount], three[KemH264CabacContextCount];
    KemH264CabacInitContexts(two, KemH264SliceTypeP, 30, 2);
    KemH264CabacInitContexts(three, KemH264SliceTypeP, 30, 3);
    EXPECT_EQ(0, memcmp(two, three, sizeof two));

    // EI slices leave 295 to 297 as they were; EP slices set them.
    KemH264CabacContext contexts[KemH264CabacContextCount];
    memset(contexts, 0xAB, sizeof contexts);
    KemH264CabacInitContexts(contexts, KemH264SliceTypeEI, 30, 0);
    for (uint32_t ctx = 295; ctx < 298; ++ctx)
        EXPECT_EQ(0xABAB, contexts[ctx].state);
    KemH264CabacInitContexts(contexts, KemH264SliceTypeEP, 30, 0);
    for (uint32_t ctx = 0; ctx < KemH264CabacContextCount; ++ctx)
        EXPECT_LE(contexts[ctx].state, 62u) << ctx;
    // mb_qp_delta and the intra-mode contexts are the same for every slice type.
    KemH264CabacContext i[KemH264CabacContextCount];
    KemH264CabacInitContexts(i, KemH264SliceTypeI, 30, 1);
    for (uint32_t ctx : {23u, 26u, 30u, 33u, 37u})
        EXPECT_EQ(contexts[ctx].state, i[ctx].state) << ctx;
}

// Random decisions on random contexts, bypass bins and terminating zeros, closed by a
// terminating 1: the decoder reads every bin back and ends on the stop bit.
TEST(KemH264Cabac, EngineReadsBackWhatWasEncoded)
{
    for (uint32_t seed = 1; seed <= 20; ++seed)
    {
        std::mt19937 rng(seed);
        int32_t qp = (int32_t)(rng() % 52);
        uint32_t sliceType = (seed & 1) ? KemH264SliceTypeI : KemH264SliceTypeP;
        TestCabacEncoder enc(sliceType, qp, seed % 3);
        struct Op
        {
            int kind;
            uint32_t ctx, bin;
        };
        std::vector<Op> ops;
        for (int k = 0; k < 3000; ++k)
        {
            int kind = (int)(rng() % 10);
            Op op{kind < 7 ? 0 : (kind < 9 ? 1 : 2), (uint32_t)(rng() % 292),
                  (uint32_t)((rng() % 4) == 0)}; // skewed bins exercise both MPS and LPS paths
            if (op.kind == 2)
                op.bin = 0;
            ops.push_back(op);
            if (op.kind == 0)
                enc.Decision(op.ctx, op.bin);
            else if (op.kind == 1)
                enc.Bypass(op.bin);
            else
                enc.Terminate(0);
        }
        enc.Terminate(1);
        size_t bits = enc.BitCount();
        Reader r(enc.Finish(), sliceType, qp, seed % 3);
        for (const Op& op : ops)
        {
            uint32_t bin = op.kind == 0   ? KemH264CabacDecodeDecision(&r.engine, &r.bs, &r.contexts[op.ctx])
                           : op.kind == 1 ? KemH264CabacDecodeBypass(&r.engine, &r.bs)
                                          : KemH264CabacDecodeTerminate(&r.engine, &r.bs);
            ASSERT_EQ(op.bin, bin) << "seed " << seed;
        }
        ASSERT_EQ(1u, KemH264CabacDecodeTerminate(&r.engine, &r.bs));
        // The last bit read is the stop bit, the last bit written.
        EXPECT_EQ(bits, r.bs.bitPosition) << "seed " << seed;
        EXPECT_FALSE(KemH264BitReaderOverrun(&r.bs));
    }
}

TEST(KemH264Cabac, PcmRestartsTheEngine)
{
    TestCabacEncoder enc(KemH264SliceTypeI, 28, 0);
    enc.Decision(3, 1);
    enc.Terminate(1); // mb_type I_PCM
    std::vector<uint8_t> samples(384);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (uint8_t)(i * 7);
    enc.RawByteAligned(samples);
    enc.Decision(5, 0); // the next macroblock's first bin on a fresh engine
    enc.Decision(5, 1);
    enc.Terminate(1);
    Reader r(enc.Finish(), KemH264SliceTypeI, 28, 0);
    ASSERT_EQ(25u, KemH264CabacReadMbTypeI(&r.engine, &r.bs, r.contexts, 0));
    uint32_t aligned = (r.bs.bitPosition + 7) & ~7u;
    KemH264BitReaderSkipBits(&r.bs, aligned - r.bs.bitPosition);
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(samples[i], KemH264BitReaderReadBits(&r.bs, 8)) << i;
    KemH264CabacInitEngine(&r.engine, &r.bs);
    EXPECT_EQ(510, r.engine.range);
    EXPECT_EQ(0u, KemH264CabacDecodeDecision(&r.engine, &r.bs, &r.contexts[5]));
    EXPECT_EQ(1u, KemH264CabacDecodeDecision(&r.engine, &r.bs, &r.contexts[5]));
    EXPECT_EQ(1u, KemH264CabacDecodeTerminate(&r.engine, &r.bs));
}

// Each syntax element's binarisation, written by the encoder with the standard's bins and
// contexts, read back by its reader.
TEST(KemH264Cabac, BinarisationsReadBack)
{
    TestCabacEncoder enc(KemH264SliceTypeP, 30, 1);
    // mb_type, P slice: 16x16, 16x8, 8x16, 8x8 (prefixes 000, 011, 010, 001), I_NxN in P
    // (prefix 1, suffix 0), Intra_16x16 code 5 + 1 + 2 + 4 × 2 + 12 (mode 2, chroma 2, luma
    // 15), and I_PCM.
    const uint32_t pTypes[][3] = {{0, 0, 0}, {0, 1, 1}, {0, 1, 0}, {0, 0, 1}};
    for (auto& t : pTypes)
    {
        enc.Decision(3, t[0]);
        enc.Decision(4, t[1]);
        enc.Decision(5 + t[1], t[2]);
    }
    enc.Decision(3, 1);
    enc.Decision(6, 0);
    enc.Decision(3, 1);
    enc.Decision(6, 1);
    enc.Terminate(0);
    enc.Decision(7, 1);  // luma 15
    enc.Decision(8, 1);  // chroma ≠ 0
    enc.Decision(8, 1);  // chroma 2
    enc.Decision(9, 1);  // mode, high bit
    enc.Decision(9, 0);  // mode, low bit
    // sub_mb_type: 0, 1, 2, 3.
    enc.Decision(58, 1);
    enc.Decision(58, 0), enc.Decision(59, 0);
    enc.Decision(58, 0), enc.Decision(59, 1), enc.Decision(60, 1);
    enc.Decision(58, 0), enc.Decision(59, 1), enc.Decision(60, 0);
    // coded_block_pattern luma 0b1010 with conditions A = 1 (q0), 0 (q2) and B = 0, 1.
    {
        uint32_t bits = 0xA, condA[2] = {1, 0}, condB[2] = {0, 1};
        uint32_t b0 = bits & 1, b1 = (bits >> 1) & 1, b2 = (bits >> 2) & 1, b3 = (bits >> 3) & 1;
        enc.Decision(11 + condA[0] + 2 * condB[0], b0);
        enc.Decision(11 + (1 - b0) + 2 * condB[1], b1);
        enc.Decision(11 + condA[1] + 2 * (1 - b0), b2);
        enc.Decision(11 + (1 - b2) + 2 * (1 - b1), b3);
    }
    // chroma pattern 2 with increments 3 and 6.
    enc.Decision(18, 1);
    enc.Decision(21, 1);
    // mb_qp_delta: unary 0, 1, 2, 3, 52 → 0, +1, −1, +2, −26.
    const uint32_t qpCodes[] = {0, 1, 2, 3, 52};
    for (uint32_t k : qpCodes)
        enc.Unary(24, 26, 25, k);
    // Intra modes: flag 1; flag 0 and rem 5 (bins 1, 0, 1).
    enc.Decision(32, 1);
    enc.Decision(32, 0), enc.Decision(33, 1), enc.Decision(33, 0), enc.Decision(33, 1);
    // intra_chroma_pred_mode 0, 1, 2, 3 with increment 1.
    enc.Decision(35, 0);
    enc.Decision(35, 1), enc.Decision(37, 0);
    enc.Decision(35, 1), enc.Decision(37, 1), enc.Decision(37, 0);
    enc.Decision(35, 1), enc.Decision(37, 1), enc.Decision(37, 1);
    // ref_idx_l0 0, 1, 5 with increment 3.
    enc.Unary(41, 43, 42, 0);
    enc.Unary(41, 43, 42, 1);
    enc.Unary(41, 43, 42, 5);
    // mvd_l0: 0, −1, 8, 9, −9, 100, 3000 across both components and increments.
    const int32_t mvds[] = {0, -1, 8, 9, -9, 100, 3000};
    for (size_t i = 0; i < 7; ++i)
        enc.Mvd(i & 1 ? KemH264CabacCtxMvdY : KemH264CabacCtxMvdX, (uint32_t)(i % 3), mvds[i]);
    enc.Terminate(1);

    Reader r(enc.Finish(), KemH264SliceTypeP, 30, 1);
    KemH264CabacEngine* e = &r.engine;
    KemH264Bitstream* bs = &r.bs;
    EXPECT_EQ(0u, KemH264CabacReadMbTypeP(e, bs, r.contexts));
    EXPECT_EQ(1u, KemH264CabacReadMbTypeP(e, bs, r.contexts));
    EXPECT_EQ(2u, KemH264CabacReadMbTypeP(e, bs, r.contexts));
    EXPECT_EQ(3u, KemH264CabacReadMbTypeP(e, bs, r.contexts));
    EXPECT_EQ(5u, KemH264CabacReadMbTypeP(e, bs, r.contexts));
    EXPECT_EQ(5u + 1 + 2 + 8 + 12, KemH264CabacReadMbTypeP(e, bs, r.contexts));
    for (uint32_t t = 0; t < 4; ++t)
        EXPECT_EQ(t, KemH264CabacReadSubMbTypeP(e, bs, r.contexts));
    EXPECT_EQ(0xAu, KemH264CabacReadCbpLuma(e, bs, r.contexts, 1, 2));
    EXPECT_EQ(2u, KemH264CabacReadCbpChroma(e, bs, r.contexts, 3, 6));
    const int32_t qpDeltas[] = {0, 1, -1, 2, -26};
    for (int32_t expected : qpDeltas)
    {
        int32_t delta = 99;
        EXPECT_TRUE(KemH264CabacReadMbQpDelta(e, bs, r.contexts, 1, &delta));
        EXPECT_EQ(expected, delta);
    }
    EXPECT_EQ(128u, KemH264CabacReadIntraPredMode(e, bs, r.contexts));
    EXPECT_EQ(5u, KemH264CabacReadIntraPredMode(e, bs, r.contexts));
    for (uint32_t m = 0; m < 4; ++m)
        EXPECT_EQ(m, KemH264CabacReadIntraChromaPredMode(e, bs, r.contexts, 1));
    EXPECT_EQ(0u, KemH264CabacReadRefIdx(e, bs, r.contexts, 3));
    EXPECT_EQ(1u, KemH264CabacReadRefIdx(e, bs, r.contexts, 3));
    EXPECT_EQ(5u, KemH264CabacReadRefIdx(e, bs, r.contexts, 3));
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(mvds[i], KemH264CabacReadMvd(e, bs, r.contexts, i & 1 ? KemH264CabacCtxMvdY : KemH264CabacCtxMvdX,
                                               (uint32_t)(i % 3)))
            << i;
    EXPECT_EQ(1u, KemH264CabacDecodeTerminate(e, bs));
}

TEST(KemH264Cabac, IntraMbTypesOfISlices)
{
    // I_NxN with increment 2; Intra_16x16 mode 3, chroma 0, luma 0 (code 4); chroma 1 (code
    // 1 + 1 + 4 = 6 … mode 1); I_PCM.
    TestCabacEncoder enc(KemH264SliceTypeI, 20, 0);
    enc.Decision(5, 0);
    enc.Decision(3, 1), enc.Terminate(0), enc.Decision(6, 0), enc.Decision(7, 0), enc.Decision(9, 1),
        enc.Decision(10, 1);
    enc.Decision(4, 1), enc.Terminate(0), enc.Decision(6, 1), enc.Decision(7, 1), enc.Decision(8, 0),
        enc.Decision(9, 0), enc.Decision(10, 1);
    enc.Decision(4, 1), enc.Terminate(1);
    Reader r(enc.Finish(), KemH264SliceTypeI, 20, 0);
    EXPECT_EQ(0u, KemH264CabacReadMbTypeI(&r.engine, &r.bs, r.contexts, 2));
    EXPECT_EQ(4u, KemH264CabacReadMbTypeI(&r.engine, &r.bs, r.contexts, 0));
    EXPECT_EQ(1u + 1 + 4 + 12, KemH264CabacReadMbTypeI(&r.engine, &r.bs, r.contexts, 1));
    EXPECT_EQ(25u, KemH264CabacReadMbTypeI(&r.engine, &r.bs, r.contexts, 1));
}

// Encodes residual_block_cabac() of `levels` (scan order, relative to first) as the standard
// binarises it.
void EncodeResidual(TestCabacEncoder& enc, uint32_t category, uint32_t cbfInc, const std::vector<int32_t>& levels)
{
    static const uint8_t kSig8x8[63] = {0,  1,  2,  3,  4,  5,  5,  4,  4,  3,  3,  4,  4,  4,  5,  5,
                                        4,  4,  4,  4,  3,  3,  6,  7,  7,  7,  8,  9,  10, 9,  8,  7,
                                        7,  6,  11, 12, 13, 11, 6,  7,  8,  9,  14, 10, 9,  8,  6,  11,
                                        12, 13, 11, 6,  9,  14, 10, 9,  11, 12, 13, 11, 14, 10, 12};
    static const uint8_t kLast8x8[63] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
                                         2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4,
                                         4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8};
    size_t n = levels.size();
    size_t lastNz = n;
    for (size_t i = 0; i < n; ++i)
        if (levels[i])
            lastNz = i;
    if (category != 5)
        enc.Decision(61 + 4 * category + cbfInc, lastNz != n);
    if (lastNz == n)
        return;
    for (size_t i = 0; i + 1 < n; ++i)
    {
        uint32_t sig = category == 5 ? kSig8x8[i] : (uint32_t)i;
        uint32_t last = category == 5 ? kLast8x8[i] : (uint32_t)i;
        enc.Decision(KemH264CabacSignificantBase[category] + sig, levels[i] != 0);
        if (levels[i])
        {
            enc.Decision(KemH264CabacLastBase[category] + last, i == lastNz);
            if (i == lastNz)
                break;
        }
    }
    uint32_t eq1 = 0, gt1 = 0;
    uint32_t maxGt = category == 3 ? 3 : 4;
    for (size_t i = lastNz + 1; i-- > 0;)
    {
        if (!levels[i])
            continue;
        uint32_t a = (uint32_t)std::abs(levels[i]) - 1;
        uint32_t base = KemH264CabacLevelBase[category];
        uint32_t inc0 = gt1 ? 0 : std::min(4u, 1 + eq1);
        enc.Decision(base + inc0, a > 0);
        if (a > 0)
        {
            uint32_t ctx = base + 5 + std::min(maxGt, gt1);
            uint32_t prefix = std::min(a, 14u);
            for (uint32_t k = 1; k < prefix; ++k)
                enc.Decision(ctx, 1);
            if (a < 14)
                enc.Decision(ctx, 0);
            else
                enc.ExpGolombBypass(a - 14, 0);
            ++gt1;
        }
        else
        {
            ++eq1;
        }
        enc.Bypass(levels[i] < 0);
    }
}

TEST(KemH264Cabac, ResidualBlocksOfEveryCategory)
{
    struct Case
    {
        uint32_t category, first, last;
        std::vector<int32_t> levels; // scan order, first … last
    };
    std::vector<int32_t> eight(64, 0);
    eight[0] = 3, eight[5] = -1, eight[40] = 1, eight[63] = 2;
    std::vector<int32_t> ac(15, 0);
    ac[0] = 1, ac[1] = -1, ac[2] = 1, ac[3] = 1, ac[4] = 1, ac[7] = 2; // levels equal to 1 raise bin 0's context
    std::vector<int32_t> big(16, 0);
    big[0] = 15, big[1] = -16, big[2] = 2000, big[15] = -1; // prefix 14 and the Exp-Golomb suffix
    std::vector<Case> cases = {
        {0, 0, 15, big},
        {1, 1, 15, ac},
        {2, 0, 15, std::vector<int32_t>(16, 0)}, // coded_block_flag 0
        {2, 0, 15, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}}, // only the last position
        {3, 0, 3, {-2, 0, 1, 5}},
        {4, 1, 15, ac},
        {5, 0, 63, eight},
    };
    TestCabacEncoder enc(KemH264SliceTypeP, 22, 0);
    for (const Case& c : cases)
        EncodeResidual(enc, c.category, 2, c.levels);
    enc.Terminate(1);
    Reader r(enc.Finish(), KemH264SliceTypeP, 22, 0);
    static const uint8_t kZig4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
    static const uint8_t kZig8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    for (const Case& c : cases)
    {
        int16_t block[64];
        memset(block, 0, sizeof block);
        uint32_t stride = c.category == 5 ? 8 : (c.category == 3 ? 2 : 4);
        uint32_t count = 99;
        uint32_t flag = KemH264ResidualBlockCabac(&r.engine, &r.bs, r.contexts, c.category, 2, block, stride, c.first,
                                                  c.last, &count);
        uint32_t nonZero = 0;
        for (size_t i = 0; i < c.levels.size(); ++i)
        {
            if (!c.levels[i])
                continue;
            ++nonZero;
            uint32_t pos = (uint32_t)(c.first + i);
            uint32_t raster = c.category == 5 ? kZig8[pos] : (c.category == 3 ? pos : kZig4[pos]);
            uint32_t x = c.category == 5 ? raster & 7 : (c.category == 3 ? raster & 1 : raster & 3);
            uint32_t y = c.category == 5 ? raster >> 3 : (c.category == 3 ? raster >> 1 : raster >> 2);
            EXPECT_EQ(c.levels[i], block[y * stride + x]) << "category " << c.category << " position " << pos;
        }
        EXPECT_EQ(nonZero, count) << "category " << c.category;
        EXPECT_EQ(c.category == 5 || nonZero ? 1u : 0u, flag) << "category " << c.category;
    }
    EXPECT_EQ(1u, KemH264CabacDecodeTerminate(&r.engine, &r.bs));
}

// Past the data the engine reads zeros; every unary and Exp-Golomb loop still ends, and the
// macroblock-QP reader reports the overrun instead of a value.
TEST(KemH264Cabac, RunningOutOfDataEndsEveryLoop)
{
    for (uint8_t fill : {0x00, 0xFF, 0x55})
    {
        Reader r(std::vector<uint8_t>(3, fill));
        for (int i = 0; i < 200; ++i)
        {
            KemH264CabacReadRefIdx(&r.engine, &r.bs, r.contexts, 0);
            KemH264CabacReadMvd(&r.engine, &r.bs, r.contexts, KemH264CabacCtxMvdX, 2);
            int16_t block[64] = {};
            uint32_t count = 0;
            KemH264ResidualBlockCabac(&r.engine, &r.bs, r.contexts, 5, 0, block, 8, 0, 63, &count);
            EXPECT_LE(count, 64u);
        }
        EXPECT_TRUE(KemH264BitReaderOverrun(&r.bs));
        EXPECT_LE(r.engine.offset, 511);
        int32_t delta = 0;
        // Either a short code happens to decode, or the reader refuses; it never loops on.
        if (!KemH264CabacReadMbQpDelta(&r.engine, &r.bs, r.contexts, 0, &delta))
        {
            EXPECT_EQ(0, delta);
        }
    }
}

// Residual blocks are read by an engine that holds the bits ahead of the cursor, unless a bin
// observer watches the cursor bin by bin: on any data, damaged or past its end, from any bit
// position and context state, both leave the same levels, counts, contexts, engine and cursor.
TEST(KemH264Cabac, ResidualBlocksReadAlikeWithAndWithoutAnObserver)
{
    std::mt19937 random(82);
    int observed = 0;
    auto observer = [](void* user, uint32_t, const KemH264CabacContext*, uint32_t, const KemH264Bitstream*)
    { ++*static_cast<int*>(user); };
    for (int round = 0; round < 1000; ++round)
    {
        // Short data ends inside a block; long data lets the engine load whole words ahead.
        std::vector<uint8_t> data(size_t(round % 4 == 1 ? 40 + random() % 200 : random() % 40));
        for (uint8_t& b : data)
            b = uint8_t(round % 3 == 0 ? (random() % 2 ? 0xFF : 0x00) : random());
        KemH264CabacContext contexts[2][KemH264CabacContextCount];
        for (KemH264CabacContext& c : contexts[0])
            c = KemH264CabacContext{uint16_t(random() % 64), uint16_t(random() % 2)};
        std::memcpy(contexts[1], contexts[0], sizeof contexts[0]);
        KemH264Bitstream bs[2];
        KemH264BitstreamInit(&bs[0], data.data(), uint32_t(data.size()));
        const uint32_t skip = uint32_t(random() % 24);
        bs[0].bitPosition = skip, bs[0].bytePosition = skip / 8, bs[0].bitOffset = int32_t(skip % 8);
        bs[1] = bs[0];
        // Any nine-bit offset, also at or above the range as only damage leaves it.
        const uint16_t range = uint16_t(256 + random() % 255);
        const KemH264CabacEngine start{range, uint16_t(round % 2 ? random() % 512 : range + random() % (512 - range))};
        KemH264CabacEngine engine[2] = {start, start};
        for (int block = 0; block < 12; ++block)
        {
            const uint32_t category = uint32_t(random() % 6), increment = uint32_t(random() % 4);
            const uint32_t last = category == 5 ? 63 : category == 3 ? 3 : 15;
            const uint32_t first = category == 1 || category == 4 ? 1 : 0;
            int16_t levels[2][64] = {};
            uint32_t count[2] = {}, flag[2] = {};
            for (int k = 0; k < 2; ++k)
            {
                KemH264CabacBinObserver = k ? +observer : nullptr;
                KemH264CabacBinObserverUser = &observed;
                flag[k] = KemH264ResidualBlockCabac(&engine[k], &bs[k], contexts[k], category, increment, levels[k],
                                                    category == 5 ? 8 : 4, first, last, &count[k]);
            }
            KemH264CabacBinObserver = nullptr;
            ASSERT_EQ(flag[0], flag[1]) << round;
            ASSERT_EQ(count[0], count[1]) << round;
            ASSERT_EQ(0, std::memcmp(levels[0], levels[1], sizeof levels[0])) << round;
            ASSERT_EQ(0, std::memcmp(contexts[0], contexts[1], sizeof contexts[0])) << round;
            ASSERT_EQ(engine[0].range, engine[1].range) << round;
            ASSERT_EQ(engine[0].offset, engine[1].offset) << round;
            ASSERT_EQ(bs[0].bitPosition, bs[1].bitPosition) << round;
            ASSERT_EQ(bs[0].bytePosition, bs[1].bytePosition) << round;
            ASSERT_EQ(bs[0].bitOffset, bs[1].bitOffset) << round;
        }
    }
    EXPECT_GT(observed, 0);
}

// A random start for a held reader and its twin read at the cursor (index 0 and 1 of each):
// data of up to 360 bytes (all ones and zeros a third of the time), the same random context
// states, a bit position of up to 24 and an engine whose offset is now and then at or above its
// range, as only damage leaves it.
struct HeldReaderStart
{
    std::vector<uint8_t> data;
    KemH264CabacContext contexts[2][KemH264CabacContextCount];
    KemH264Bitstream bs[2];
    KemH264CabacEngine start;
    KemH264CabacEngine engine[2];

    HeldReaderStart(std::mt19937& random, int round)
        : data(size_t(round % 4 == 1 ? 60 + random() % 300 : random() % 40))
    {
        for (uint8_t& b : data)
            b = uint8_t(round % 3 == 0 ? (random() % 2 ? 0xFF : 0x00) : random());
        for (KemH264CabacContext& c : contexts[0])
            c = KemH264CabacContext{uint16_t(random() % 64), uint16_t(random() % 2)};
        std::memcpy(contexts[1], contexts[0], sizeof contexts[0]);
        KemH264BitstreamInit(&bs[0], data.data(), uint32_t(data.size()));
        const uint32_t skip = uint32_t(random() % 24);
        bs[0].bitPosition = skip, bs[0].bytePosition = skip / 8, bs[0].bitOffset = int32_t(skip % 8);
        bs[1] = bs[0];
        const uint16_t range = uint16_t(256 + random() % 255);
        start = KemH264CabacEngine{range, uint16_t(round % 5 ? random() % range : range + random() % (512 - range))};
        engine[0] = engine[1] = start;
    }
    // The two engines and cursors where they ended.
    void BothEndAlike(int round) const
    {
        ASSERT_EQ(engine[0].range, engine[1].range) << round;
        ASSERT_EQ(engine[0].offset, engine[1].offset) << round;
        ASSERT_EQ(bs[0].bitPosition, bs[1].bitPosition) << round;
        ASSERT_EQ(bs[0].bytePosition, bs[1].bytePosition) << round;
        ASSERT_EQ(bs[0].bitOffset, bs[1].bitOffset) << round;
    }
    HeldReaderStart(const HeldReaderStart&) = delete;
    HeldReaderStart& operator=(const HeldReaderStart&) = delete;
};

// A macroblock's residual blocks read with the registers held from one block to the next leave
// what reading them one by one at the cursor leaves (levels, counts, flags, contexts after every
// block; engine and cursor after the last), on any data, from any bit position and context
// state; an offset at or above the range, which only damage leaves, is read at the cursor.
TEST(KemH264Cabac, HeldResidualReaderReadsAsBlockByBlock)
{
    std::mt19937 random(8282);
    for (int round = 0; round < 1000; ++round)
    {
        HeldReaderStart twin(random, round);
        auto& contexts = twin.contexts;
        auto& bs = twin.bs;
        auto& engine = twin.engine;
        const KemH264CabacEngine start = twin.start;
        KemH264CabacResidualReader held;
        KemH264CabacResidualBegin(&held, &engine[1], &bs[1]);
        EXPECT_EQ(start.offset < start.range, held.held) << round;
        const int blocks = int(random() % 24);
        for (int block = 0; block < blocks; ++block)
        {
            const uint32_t category = uint32_t(random() % 6), increment = uint32_t(random() % 4);
            const uint32_t last = category == 5 ? 63 : category == 3 ? 3 : 15;
            const uint32_t first = category == 1 || category == 4 ? 1 : 0;
            const uint32_t stride = category == 5 ? 8 : 4;
            int16_t levels[2][64] = {};
            uint32_t count[2] = {}, flag[2] = {};
            flag[0] = KemH264ResidualBlockCabac(&engine[0], &bs[0], contexts[0], category, increment, levels[0], stride,
                                                first, last, &count[0]);
            flag[1] = KemH264CabacResidualRead(&held, contexts[1], category, increment, levels[1], stride, first, last,
                                               &count[1]);
            ASSERT_EQ(flag[0], flag[1]) << round;
            ASSERT_EQ(count[0], count[1]) << round;
            ASSERT_EQ(0, std::memcmp(levels[0], levels[1], sizeof levels[0])) << round;
            ASSERT_EQ(0, std::memcmp(contexts[0], contexts[1], sizeof contexts[0])) << round;
        }
        KemH264CabacResidualEnd(&held);
        ASSERT_NO_FATAL_FAILURE(twin.BothEndAlike(round));
    }
}

// The macroblock layer's elements read through the held reader against their cursor functions,
// one after another with residual blocks between them as a macroblock has them, on random data,
// positions, engine states and contexts: the same values, contexts, engine and cursor.
TEST(KemH264Cabac, HeldMacroblockElementsReadAsAtTheCursor)
{
    struct Element
    {
        const char* name;
        int32_t (*atCursor)(KemH264CabacEngine*, KemH264Bitstream*, KemH264CabacContext*, uint32_t, uint32_t);
        int32_t (*held)(KemH264CabacResidualReader*, KemH264CabacContext*, uint32_t, uint32_t);
    };
    const Element elements[] = {
        {"decision",
         [](KemH264CabacEngine* e, KemH264Bitstream* bs, KemH264CabacContext* c, uint32_t a, uint32_t)
         { return int32_t(KemH264CabacDecodeDecision(e, bs, &c[a % KemH264CabacContextCount])); },
         [](KemH264CabacResidualReader* r, KemH264CabacContext* c, uint32_t a, uint32_t)
         { return int32_t(KemH264CabacHeldDecision(r, &c[a % KemH264CabacContextCount])); }},
        {"ref_idx",
         [](KemH264CabacEngine* e, KemH264Bitstream* bs, KemH264CabacContext* c, uint32_t a, uint32_t)
         { return int32_t(KemH264CabacReadRefIdx(e, bs, c, a % 5)); },
         [](KemH264CabacResidualReader* r, KemH264CabacContext* c, uint32_t a, uint32_t)
         { return int32_t(KemH264CabacHeldReadRefIdx(r, c, a % 5)); }},
        {"mvd",
         [](KemH264CabacEngine* e, KemH264Bitstream* bs, KemH264CabacContext* c, uint32_t a, uint32_t b)
         { return KemH264CabacReadMvd(e, bs, c, b % 2 ? KemH264CabacCtxMvdY : KemH264CabacCtxMvdX, a % 4); },
         [](KemH264CabacResidualReader* r, KemH264CabacContext* c, uint32_t a, uint32_t b)
         { return KemH264CabacHeldReadMvd(r, c, b % 2 ? KemH264CabacCtxMvdY : KemH264CabacCtxMvdX, a % 4); }},
        {"coded_block_pattern luma",
         [](KemH264CabacEngine* e, KemH264Bitstream* bs, KemH264CabacContext* c, uint32_t a, uint32_t b)
         { return int32_t(KemH264CabacReadCbpLuma(e, bs, c, a % 4, b % 4)); },
         [](KemH264CabacResidualReader* r, KemH264CabacContext* c, uint32_t a, uint32_t b)
         { return int32_t(KemH264CabacHeldReadCbpLuma(r, c, a % 4, b % 4)); }},
        {"coded_block_pattern chroma",
         [](KemH264CabacEngine* e, KemH264Bitstream* bs, KemH264CabacContext* c, uint32_t a, uint32_t b)
         { return int32_t(KemH264CabacReadCbpChroma(e, bs, c, a % 4, b % 4)); },
         [](KemH264CabacResidualReader* r, KemH264CabacContext* c, uint32_t a, uint32_t b)
         { return int32_t(KemH264CabacHeldReadCbpChroma(r, c, a % 4, b % 4)); }},
        {"mb_qp_delta",
         [](KemH264CabacEngine* e, KemH264Bitstream* bs, KemH264CabacContext* c, uint32_t a, uint32_t)
         {
             int32_t delta = 99;
             const bool ok = KemH264CabacReadMbQpDelta(e, bs, c, a % 2, &delta);
             return ok ? delta : 1000 + delta;
         },
         [](KemH264CabacResidualReader* r, KemH264CabacContext* c, uint32_t a, uint32_t)
         {
             int32_t delta = 99;
             const bool ok = KemH264CabacHeldReadMbQpDelta(r, c, a % 2, &delta);
             return ok ? delta : 1000 + delta;
         }},
        {"prev_intra_pred_mode and rem_intra_pred_mode",
         [](KemH264CabacEngine* e, KemH264Bitstream* bs, KemH264CabacContext* c, uint32_t, uint32_t)
         { return int32_t(KemH264CabacReadIntraPredMode(e, bs, c)); },
         [](KemH264CabacResidualReader* r, KemH264CabacContext* c, uint32_t, uint32_t)
         { return int32_t(KemH264CabacHeldReadIntraPredMode(r, c)); }},
        {"intra_chroma_pred_mode",
         [](KemH264CabacEngine* e, KemH264Bitstream* bs, KemH264CabacContext* c, uint32_t a, uint32_t)
         { return int32_t(KemH264CabacReadIntraChromaPredMode(e, bs, c, a % 4)); },
         [](KemH264CabacResidualReader* r, KemH264CabacContext* c, uint32_t a, uint32_t)
         { return int32_t(KemH264CabacHeldReadIntraChromaPredMode(r, c, a % 4)); }},
    };
    constexpr uint32_t kElements = sizeof elements / sizeof elements[0];
    std::mt19937 random(9393);
    uint32_t read[kElements] = {};
    for (int round = 0; round < 1500; ++round)
    {
        HeldReaderStart twin(random, round);
        auto& contexts = twin.contexts;
        auto& bs = twin.bs;
        auto& engine = twin.engine;
        KemH264CabacResidualReader held;
        KemH264CabacResidualBegin(&held, &engine[1], &bs[1]);
        const int steps = int(random() % 24);
        for (int step = 0; step < steps; ++step)
        {
            if (random() % 4 == 0)
            {
                const uint32_t category = uint32_t(random() % 5), increment = uint32_t(random() % 4);
                int16_t levels[2][16] = {};
                uint32_t count[2] = {};
                const uint32_t last = category == 3 ? 3 : 15, first = category == 1 || category == 4 ? 1 : 0;
                const uint32_t flag = KemH264ResidualBlockCabac(&engine[0], &bs[0], contexts[0], category, increment,
                                                                levels[0], 4, first, last, &count[0]);
                ASSERT_EQ(flag, KemH264CabacResidualRead(&held, contexts[1], category, increment, levels[1], 4, first,
                                                         last, &count[1]))
                    << round;
                ASSERT_EQ(0, std::memcmp(levels[0], levels[1], sizeof levels[0])) << round;
                continue;
            }
            const uint32_t which = uint32_t(random() % kElements), a = uint32_t(random()), b = uint32_t(random());
            const Element& e = elements[which];
            const int32_t expected = e.atCursor(&engine[0], &bs[0], contexts[0], a, b);
            ASSERT_EQ(expected, e.held(&held, contexts[1], a, b)) << e.name << ", round " << round;
            ASSERT_EQ(0, std::memcmp(contexts[0], contexts[1], sizeof contexts[0])) << e.name << ", round " << round;
            read[which] += held.held ? 1 : 0;
        }
        KemH264CabacResidualEnd(&held);
        ASSERT_NO_FATAL_FAILURE(twin.BothEndAlike(round));
    }
    for (uint32_t i = 0; i < kElements; ++i)
        EXPECT_GT(read[i], 100u) << elements[i].name << " read with the registers held";
}

TEST(KemH264Cabac, MbQpDeltaOutsideItsRangeFails)
{
    TestCabacEncoder enc(KemH264SliceTypeP, 26, 0);
    enc.Unary(23, 26, 25, 53); // −27 would index the QP tables below 0
    enc.Unary(23, 26, 25, 0);
    enc.Terminate(1);
    Reader r(enc.Finish());
    int32_t delta = 7;
    EXPECT_FALSE(KemH264CabacReadMbQpDelta(&r.engine, &r.bs, r.contexts, 0, &delta));
    EXPECT_EQ(0, delta);
}
} // namespace
