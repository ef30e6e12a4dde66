// CABAC encoder: the engine against an independent encoder written from the standard's
// encoding process (same bins, same bytes), its long outstanding-bit runs and flush, the bin strings
// of the binarisations' edge values, and every binarisation read back by the decoder's readers
// on random values.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "H264/common/KemH264BitWriter.h"
#include "H264/common/KemH264Cabac.h"
#include "H264/encoder/KemH264CabacEncoder.h"
#include "H264/common/tests/KemH264CabacTestEncoder.h"

namespace
{
// The tested side of a comparison: engine, contexts and bitstream, with the output landing in
// data's own storage. bs is set up once on that storage, so data must not be resized while the
// writer is in use, and a copied Writer would still have bs set up on the first object's buffer.
struct Writer
{
    // sliceType, qp and idc reach only the context initialisation, so they select starting
    // probabilities and do not restrict which syntax elements a test may write afterwards.
    Writer(uint32_t sliceType, int32_t qp, uint32_t idc) : data(1 << 16)
    {
        KemH264BitstreamInit(&bs, data.data(), (uint32_t)data.size());
        KemH264BitstreamReset(&bs);
        KemH264CabacInitContexts(contexts, sliceType, qp, idc);
        KemH264CabacEncoderInit(&engine);
    }
    // Ends the slice and hands out the finished bytes, so it may be called once, after the last
    // bin. It codes the terminating 1 itself, while TestCabacEncoder needs an explicit
    // Terminate(1) before its Finish; forgetting that call on the reference side makes the two
    // outputs differ.
    std::vector<uint8_t> Finish()
    {
        KemH264CabacEncodeTerminate(&engine, &bs, 1);
        KemH264CabacEncoderFlush(&engine, &bs);
        // The division by 8 below drops a partial byte, so the flush has to leave the position on
        // a byte boundary.
        EXPECT_EQ(0u, bs.bitPosition & 7);
        return std::vector<uint8_t>(data.begin(), data.begin() + bs.bitPosition / 8);
    }
    std::vector<uint8_t> data;
    KemH264Bitstream bs;
    KemH264CabacEncoder engine;
    KemH264CabacContext contexts[KemH264CabacContextCount];
};

// Bypass bins add range × value to low, so the bins of V = (2^K - 1) / 510 right after the
// start (range 510) make a code word of K - 9 one bits: that many bits wait for their carry.
// Zeros after them leave the run as it is, ones carry into it and turn it into zeros; both
// must come out in full, whether the run spans one word boundary or several, and the first bit
// of the code word is never written.
TEST(KemH264CabacEncoder, LongOutstandingRunsResolveInFull)
{
    // By the K - 9 rule these lengths give runs from 11 one bits (K 20) to 131 (K 140).
    for (uint32_t k : {20u, 41u, 50u, 73u, 80u, 106u, 140u})
        for (uint32_t resolve = 0; resolve < 2; ++resolve)
            for (uint32_t grouped = 0; grouped < 2; ++grouped)
            {
                // V's bits by long division of 2^K - 1 by 510, most significant first.
                std::vector<uint32_t> bins;
                // 2^K - 1 is K one bits, so each step of the division shifts in a 1. The remainder
                // goes 1, 3, 7 … 255, 511; at 511 the quotient bit is 1 and 1 remains, so the bins
                // hold a one at positions 8, 16, 24 and so on. For K 20 that is V = 2048 + 8 =
                // 2056, and 2056 × 510 = 1,048,560, just 15 below 2^20 - 1.
                uint32_t remainder = 0;
                for (uint32_t i = 0; i < k; ++i)
                {
                    remainder = remainder * 2 + 1;
                    bins.push_back(remainder >= 510);
                    if (remainder >= 510)
                        remainder -= 510;
                }
                // One more 1 does not carry for every K: K 80 leaves the remainder 255, so low is
                // 2^80 - 256 and one bin takes it to 2 × (2^80 - 256) + 510 = 2^81 - 2, still
                // short of the carry. The second 1 passes it, and twelve bins leave ample room for
                // all the lengths.
                bins.insert(bins.end(), 12, resolve);
                Writer w(KemH264SliceTypeI, 26, 0);
                TestCabacEncoder r(KemH264SliceTypeI, 26, 0);
                for (size_t i = 0; i < bins.size();)
                {
                    // Group sizes depend on the position and come out as 1, 2, 4, 8, 16, 16 …,
                    // with the last one cut to the bins left. The run is thus entered and
                    // continued by groups of different widths, up to 16 bins in one call.
                    const uint32_t n = grouped ? (uint32_t)std::min<size_t>(1 + i % 16, bins.size() - i) : 1;
                    uint32_t value = 0;
                    for (uint32_t j = 0; j < n; ++j)
                    {
                        // The first bin of a group ends up as the most significant bit of value.
                        // The reference takes the same bins one at a time in both modes, so
                        // grouping must not change the bytes.
                        value = value * 2 + bins[i + j];
                        r.Bypass(bins[i + j]);
                    }
                    if (grouped)
                        KemH264CabacEncodeBypassBins(&w.engine, &w.bs, value, n);
                    else
                        KemH264CabacEncodeBypass(&w.engine, &w.bs, value);
                    i += n;
                }
                // Guards the test itself: without a run of this length in the reference, equal
                // bytes would say nothing about long carries.
                EXPECT_GE(r.MaxOutstanding(), k - 12);
                r.Terminate(1);
                const std::vector<uint8_t> expected = r.Finish();
                EXPECT_EQ(expected, w.Finish()) << "K " << k << " resolve " << resolve << " grouped " << grouped;
                // The run itself: all ones, or all zeros after the carry.
                const uint8_t run = resolve ? 0x00 : 0xFF;
                // The run may start and end inside a byte, so two bytes are allowed for the edges:
                // K 140 demands 128 / 8 - 2 = 14 full bytes. For K 20 the bound is 8 / 8 - 2 = -1,
                // which is why the arithmetic has to be signed.
                EXPECT_GE(std::count(expected.begin(), expected.end(), run), ((std::ptrdiff_t)k - 12) / 8 - 2);
            }
}

// Random decisions on random contexts, bypass runs (long carries) and terminating zeros give the
// same bytes as the independent encoder.
TEST(KemH264CabacEncoder, EngineEqualsStandardEncodingProcess)
{
    for (uint32_t seed = 1; seed <= 24; ++seed)
    {
        std::mt19937 rng(seed);
        Writer w(seed & 1 ? KemH264SliceTypeI : KemH264SliceTypeP, (int32_t)(rng() % 52), rng() % 3);
        TestCabacEncoder ref(seed & 1 ? KemH264SliceTypeI : KemH264SliceTypeP, 0, 0);
        // The reference was built with QP 0 and index 0 as placeholders; its contexts are replaced
        // by the writer's. Copying also keeps both sides equal whichever order the two rng()
        // arguments above are evaluated in.
        std::copy(std::begin(w.contexts), std::end(w.contexts), std::begin(ref.contexts));
        // With 0 every decision follows the MPS, which drives the states towards long cheap
        // stretches; with 7 seven of eight go against it, which forces frequent renormalisation
        // and MPS switches.
        const uint32_t skew = rng() % 8; // how often a decision goes against the MPS
        for (int i = 0; i < 3000; ++i)
        {
            // Out of 16 draws, 11 are context decisions, 4 bypass runs and 1 a terminating zero.
            const uint32_t op = rng() % 16;
            if (op < 11)
            {
                const uint32_t ctx = rng() % KemH264CabacContextCount;
                // The bin is fixed from the context's current MPS before coding, because coding
                // adapts the context; both encoders then receive the same value.
                const uint32_t bin = (rng() % 8 < skew) ? 1 - w.contexts[ctx].mps : w.contexts[ctx].mps;
                KemH264CabacEncodeDecision(&w.engine, &w.bs, &w.contexts[ctx], bin);
                ref.Decision(ctx, bin);
            }
            else if (op < 15)
            {
                // Runs of one value keep low near the middle and pile up outstanding bits.
                const uint32_t run = 1 + rng() % 48, bin = rng() & 1;
                for (uint32_t k = 0; k < run; ++k)
                {
                    // The bins alternate, starting with the complement of bin: bin 1 gives 0, 1,
                    // 0, 1 … and bin 0 gives 1, 0, 1, 0 …
                    const uint32_t b = (k & 1) ? bin : 1 - bin;
                    KemH264CabacEncodeBypass(&w.engine, &w.bs, b);
                    ref.Bypass(b);
                }
            }
            else
            {
                // A terminating bin of 0 does not end the slice, but it still narrows the range,
                // so the bins after it depend on it being coded the same way.
                KemH264CabacEncodeTerminate(&w.engine, &w.bs, 0);
                ref.Terminate(0);
            }
        }
        ref.Terminate(1);
        EXPECT_EQ(ref.Finish(), w.Finish()) << "seed " << seed;
        // Equal bytes alone could hide a wrong update of a context that was not used again;
        // comparing the final states catches it.
        for (uint32_t c = 0; c < KemH264CabacContextCount; ++c)
            ASSERT_EQ(ref.contexts[c].state, w.contexts[c].state) << c;
    }
}

// The bin strings of the edge values, spelled out bin by bin on the independent encoder.
TEST(KemH264CabacEncoder, BinStringsOfEdgeValues)
{
    using Ref = std::function<void(TestCabacEncoder&)>;
    using Mine = std::function<void(Writer&)>;
    const uint32_t mvd = KemH264CabacCtxMvdX;
    // n decisions of 1 on one and the same context, as in the tail of a level's unary prefix.
    auto ones = [](TestCabacEncoder& r, uint32_t ctx, uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
            r.Decision(ctx, 1);
    };
    // Block category 2 is used for the 4x4 cases; each category has four coded_block_flag
    // contexts, hence the 4 * 2.
    const uint32_t lvl = KemH264CabacLevelBase[2], sig = KemH264CabacSignificantBase[2], last = KemH264CabacLastBase[2],
                   cbf = KemH264CabacCtxCodedBlockFlag + 4 * 2;
    // mine writes through the tested functions, ref lists the expected bins. Both capture the
    // locals above by reference, so the table has to be run inside this function.
    struct Case
    {
        const char* name;
        Mine mine;
        Ref ref;
    } cases[] = {
        {"mvd 0: one bin, no sign", [&](Writer& w) { KemH264CabacWriteMvd(&w.engine, &w.bs, w.contexts + mvd, 1, 0); },
         [&](TestCabacEncoder& r) { r.Decision(mvd + 1, 0); }},
        {"mvd -8: eight ones, a zero, the sign",
         [&](Writer& w) { KemH264CabacWriteMvd(&w.engine, &w.bs, w.contexts + mvd, 2, -8); },
         [&](TestCabacEncoder& r)
         {
             // The first context comes from the caller's increment (2 here), the next ones are 3,
             // 4, 5 and then 6 for the rest. Magnitude 8 is below the prefix limit of 9, so a
             // closing zero follows on context 6.
             const uint32_t c[9] = {2, 3, 4, 5, 6, 6, 6, 6, 6};
             for (uint32_t i = 0; i < 8; ++i)
                 r.Decision(mvd + c[i], 1);
             r.Decision(mvd + 6, 0);
             r.Bypass(1);
         }},
        {"mvd 9: nine ones, suffix 0000, the sign",
         [&](Writer& w) { KemH264CabacWriteMvd(&w.engine, &w.bs, w.contexts + mvd, 0, 9); },
         [&](TestCabacEncoder& r)
         {
             const uint32_t c[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
             for (uint32_t i = 0; i < 9; ++i)
                 r.Decision(mvd + c[i], 1);
             // At magnitude 9 the prefix is full and has no closing zero. The rest, 9 - 9 = 0, is
             // an Exp-Golomb code of order 3: a stop bit 0 and three value bits 000.
             for (int i = 0; i < 4; ++i)
                 r.Bypass(0);
             // The sign comes last; 0 means positive.
             r.Bypass(0);
         }},
        {"mvd of 2^20 and more: a suffix of more than 16 ones, longer than one group of bypass bins",
         [&](Writer& w)
         {
             // The suffix value is 2^20 + 12,345 = 1,060,921. Seventeen ones take off 8 × (2^17 -
             // 1) = 1,048,568, then a zero and the remaining 12,353 in 20 bits follow.
             KemH264CabacWriteMvd(&w.engine, &w.bs, w.contexts + mvd, 1, -(9 + (1 << 20) + 12345));
             // The suffix value 2^22 - 8 equals 8 × (2^19 - 1), the smallest that needs nineteen
             // ones, so its 22 value bits are all zero. One less would take eighteen ones.
             KemH264CabacWriteMvd(&w.engine, &w.bs, w.contexts + mvd, 0, 9 + (1 << 22) - 8);
         },
         [&](TestCabacEncoder& r)
         {
             r.Mvd(mvd, 1, -(9 + (1 << 20) + 12345));
             r.Mvd(mvd, 0, 9 + (1 << 22) - 8);
         }},
        {"level 14 (minus1 13): 13 ones and a zero on contexts; 15: 14 ones and bypass 0",
         [&](Writer& w)
         {
             // Raster positions 0 and 1 are also scan positions 0 and 1, so no reordering hides
             // which level is meant.
             int16_t block[16] = {14, -15};
             uint8_t total = 0;
             KemH264CabacWriteResidualBlock(&w.engine, &w.bs, w.contexts + KemH264CabacCtxCodedBlockFlag + 8, 1,
                                            w.contexts + sig, w.contexts + last, w.contexts + lvl, block, 4, 0, 15,
                                            &total);
             EXPECT_EQ(2, total);
         },
         [&](TestCabacEncoder& r)
         {
             r.Decision(cbf + 1, 1);
             r.Decision(sig + 0, 1), r.Decision(last + 0, 0);
             r.Decision(sig + 1, 1), r.Decision(last + 1, 1);
             // Levels are coded from the last one back to the first. For -15 the value minus 1 is
             // 14: one bin on context 1 and thirteen on context 5 fill the prefix, so no zero
             // follows and the bypass 0 is the empty suffix, before the sign.
             r.Decision(lvl + 1, 1), ones(r, lvl + 5, 13), r.Bypass(0), r.Bypass(1);            // -15
             // A level above 1 has now been seen, so the first bin moves to context 0 and the
             // others to context 6. Here 13 ones stay below the limit of 14, so the zero is coded
             // and there is no suffix.
             r.Decision(lvl + 0, 1), ones(r, lvl + 6, 12), r.Decision(lvl + 6, 0), r.Bypass(0); // 14
         }},
        {"last level at the last scan index: no last flag for it",
         [&](Writer& w)
         {
             int16_t block[16] = {};
             block[15] = 1;
             block[1] = -1;
             uint8_t total = 0;
             KemH264CabacWriteResidualBlock(&w.engine, &w.bs, w.contexts + cbf, 0, w.contexts + sig, w.contexts + last,
                                            w.contexts + lvl, block, 4, 0, 15, &total);
         },
         [&](TestCabacEncoder& r)
         {
             r.Decision(cbf, 1);
             r.Decision(sig + 0, 0), r.Decision(sig + 1, 1), r.Decision(last + 1, 0);
             // Positions 2 to 14 are coded as zeros. Since no last flag was 1 by then, the level
             // at 15 is implied and gets neither a significance bin nor a last bin.
             for (uint32_t i = 2; i < 15; ++i)
                 r.Decision(sig + i, 0);
             // The level 1 at position 15 comes first, on context 1; it counts as one level of
             // magnitude 1, so the -1 after it starts on context 2.
             r.Decision(lvl + 1, 0), r.Bypass(0);
             r.Decision(lvl + 2, 0), r.Bypass(1);
         }},
        {"8x8 block: no coded_block_flag, 8x8 increments",
         [&](Writer& w)
         {
             int16_t block[64] = {};
             block[1] = 2; // scan position 1
             uint8_t total = 0;
             // The null pointer stands in for the coded_block_flag contexts, as no such flag is
             // expected in the bins.
             KemH264CabacWriteResidualBlock(&w.engine, &w.bs, nullptr, 0, w.contexts + KemH264CabacSignificantBase[5],
                                            w.contexts + KemH264CabacLastBase[5], w.contexts + KemH264CabacLevelBase[5],
                                            block, 8, 0, 63, &total);
         },
         [&](TestCabacEncoder& r)
         {
             r.Decision(KemH264CabacSignificantBase[5] + 0, 0);
             r.Decision(KemH264CabacSignificantBase[5] + 1, 1), r.Decision(KemH264CabacLastBase[5] + 1, 1);
             r.Decision(KemH264CabacLevelBase[5] + 1, 1), r.Decision(KemH264CabacLevelBase[5] + 5, 0), r.Bypass(0);
         }},
        {"empty block: coded_block_flag 0 only",
         [&](Writer& w)
         {
             int16_t block[16] = {};
             // Preset to a wrong count, so the check below shows that the function stores 0 even
             // when it returns early with nothing but the flag.
             uint8_t total = 9;
             EXPECT_EQ(0u,
                       KemH264CabacWriteResidualBlock(&w.engine, &w.bs, w.contexts + cbf, 3, w.contexts + sig,
                                                      w.contexts + last, w.contexts + lvl, block, 4, 0, 15, &total));
             EXPECT_EQ(0, total);
         },
         [&](TestCabacEncoder& r) { r.Decision(cbf + 3, 0); }},
        {"Intra_16x16 type 24 in a P slice: prefix 1, suffix 1, terminate 0, flags, mode",
         [&](Writer& w) { KemH264CabacWriteMbTypeP(&w.engine, &w.bs, w.contexts + KemH264CabacCtxMbType, 29); },
         [&](TestCabacEncoder& r)
         {
             // 29 is 5 + 24, the intra types following the five P types. 24 is 1 + 3 + 4 × 2 + 12
             // × 1: luma flag 1 on context 7, chroma 2 as two ones on context 8, prediction mode 3
             // as two ones on context 9.
             r.Decision(3, 1), r.Decision(6, 1), r.Terminate(0), r.Decision(7, 1), r.Decision(8, 1);
             r.Decision(8, 1), r.Decision(9, 1), r.Decision(9, 1);
         }},
        {"mb_qp_delta -2: k 4 on contexts inc, 2, 3, 3, 3",
         [&](Writer& w) { KemH264CabacWriteMbQpDelta(&w.engine, &w.bs, w.contexts + KemH264CabacCtxMbQpDelta, 1, -2); },
         [&](TestCabacEncoder& r)
         { r.Decision(24, 1), r.Decision(25, 1), r.Decision(26, 1), r.Decision(26, 1), r.Decision(26, 0); }},
    };
    for (const Case& c : cases)
    {
        // A fresh pair for each case, with equal starting contexts, so adaptation in one case
        // cannot change the bins expected in the next.
        Writer w(KemH264SliceTypeP, 30, 1);
        TestCabacEncoder r(KemH264SliceTypeP, 30, 1);
        c.mine(w);
        c.ref(r);
        r.Terminate(1);
        EXPECT_EQ(r.Finish(), w.Finish()) << c.name;
    }
}

// Random values of every binarisation, written in one slice and read back by the decoder's
// readers, which must end exactly at the terminating bin and the stop bit.
TEST(KemH264CabacEncoder, EveryBinarisationRoundTripsThroughTheReaders)
{
    // KindCount is the modulus for drawing a kind. Residual has no label of its own in the two
    // switches and is handled by default.
    enum Kind
    {
        MbTypeI,
        MbTypeP,
        SubMb,
        CbpLuma,
        CbpChroma,
        QpDelta,
        RemIntra,
        ChromaMode,
        RefIdx,
        Mvd,
        Residual,
        KindCount
    };
    // What was written, kept so that the reading pass can repeat the call with the same arguments.
    // a and b are mostly context inputs, but b becomes the component for Mvd and the level count
    // for Residual; value holds the function's result for Residual.
    struct Item
    {
        uint32_t kind, a, b;
        int32_t value;
        int16_t block[64];
        uint32_t category, first, last;
    };
    for (uint32_t seed = 1; seed <= 40; ++seed)
    {
        std::mt19937 rng(seed);
        const uint32_t sliceType = seed & 1 ? KemH264SliceTypeI : KemH264SliceTypeP;
        const int32_t qp = (int32_t)(rng() % 52);
        const uint32_t idc = rng() % 3;
        Writer w(sliceType, qp, idc);
        std::vector<Item> items(300);
        for (Item& it : items)
        {
            it = Item{};
            it.kind = rng() % KindCount;
            it.a = rng() % 4;
            it.b = rng() % 4;
            KemH264CabacContext* c = w.contexts;
            switch (it.kind)
            {
            case MbTypeI:
                // 0 … 24 leaves out type 25, I_PCM, whose samples would follow outside the
                // arithmetic code.
                it.value = (int32_t)(rng() % 25);
                KemH264CabacWriteMbTypeI(&w.engine, &w.bs, c + KemH264CabacCtxMbType, it.a % 3, (uint32_t)it.value);
                break;
            case MbTypeP:
                it.value = (int32_t)(rng() % 29);
                // Type 4 (P_8x8ref0) has no CABAC bin string, so it is folded into 3. Values from
                // 5 up are the intra types 0 … 23.
                if (it.value == 4)
                    it.value = 3;
                KemH264CabacWriteMbTypeP(&w.engine, &w.bs, c + KemH264CabacCtxMbType, (uint32_t)it.value);
                break;
            case SubMb:
                it.value = (int32_t)(rng() % 4);
                KemH264CabacWriteSubMbTypeP(&w.engine, &w.bs, c + KemH264CabacCtxSubMbType, (uint32_t)it.value);
                break;
            case CbpLuma:
                it.value = (int32_t)(rng() % 16);
                KemH264CabacWriteCbpLuma(&w.engine, &w.bs, c + KemH264CabacCtxCbpLuma, it.a, it.b, (uint32_t)it.value);
                break;
            case CbpChroma:
                it.value = (int32_t)(rng() % 3);
                KemH264CabacWriteCbpChroma(&w.engine, &w.bs, c + KemH264CabacCtxCbpChroma, it.a, it.b,
                                           (uint32_t)it.value);
                break;
            case QpDelta:
                it.value = (int32_t)(rng() % 52) - 26;
                KemH264CabacWriteMbQpDelta(&w.engine, &w.bs, c + KemH264CabacCtxMbQpDelta, it.a & 1, it.value);
                break;
            case RemIntra:
                it.value = (int32_t)(rng() % 8);
                KemH264CabacWriteRemIntraPredMode(&w.engine, &w.bs, c + KemH264CabacCtxRemIntraPredMode,
                                                  (uint32_t)it.value);
                break;
            case ChromaMode:
                it.value = (int32_t)(rng() % 4);
                KemH264CabacWriteIntraChromaPredMode(&w.engine, &w.bs, c + KemH264CabacCtxIntraChromaPredMode, it.a % 3,
                                                     (uint32_t)it.value);
                break;
            case RefIdx:
                // Seven of eight values are 0 … 3; the others go up to 31 to exercise long unary
                // strings.
                it.value = (int32_t)(rng() % 8 ? rng() % 4 : rng() % 32);
                KemH264CabacWriteRefIdx(&w.engine, &w.bs, c + KemH264CabacCtxRefIdx, it.a, (uint32_t)it.value);
                break;
            case Mvd:
            {
                // Span 3 stays within the prefix, 10 straddles the limit of 9, and 100 and 8192
                // reach short and long suffixes. Values are drawn from -s to s inclusive.
                const int32_t spans[4] = {3, 10, 100, 8192};
                const int32_t s = spans[rng() % 4];
                it.value = (int32_t)(rng() % (2 * s + 1)) - s;
                // Reduced to 0 or 1 here, before it selects the X or Y contexts, and read back in
                // the same form.
                it.b = it.b & 1;
                KemH264CabacWriteMvd(&w.engine, &w.bs, c + (it.b ? KemH264CabacCtxMvdY : KemH264CabacCtxMvdX), it.a % 3,
                                     it.value);
                break;
            }
            default:
            {
                it.category = rng() % 6;
                const uint32_t size = it.category == 5 ? 8 : (it.category == 3 ? 2 : 4);
                // Categories 1 and 4 start at scan index 1, leaving out the DC coefficient.
                // Category 3 has just four coefficients in a 2x2 block.
                it.first = (it.category == 1 || it.category == 4) ? 1 : 0;
                it.last = it.category == 5 ? 63 : (it.category == 3 ? 3 : 15);
                // 0 leaves the block empty, 4 fills every allowed position, and the values between
                // give about a quarter to three quarters.
                const uint32_t density = rng() % 5;
                for (uint32_t y = 0; y < size; ++y)
                    for (uint32_t x = 0; x < size; ++x)
                    {
                        // A DC value here would not be written, yet it would enter the count and
                        // the comparison after reading, so it has to stay zero.
                        if (it.first == 1 && x == 0 && y == 0)
                            continue;
                        if (rng() % 4 < density)
                        {
                            // One level in six may reach 3000, far beyond the 14-one prefix, so
                            // that bypass suffixes occur as well.
                            const int32_t mag = rng() % 6 ? 1 + (int32_t)(rng() % 3) : 1 + (int32_t)(rng() % 3000);
                            it.block[y * size + x] = (int16_t)(rng() & 1 ? -mag : mag);
                        }
                    }
                // An 8x8 block is only coded when its pattern bit says it has levels.
                if (it.category == 5 && std::all_of(it.block, it.block + 64, [](int16_t v) { return v == 0; }))
                    it.block[9] = -1;
                uint8_t total = 0;
                const uint32_t cat = it.category;
                // The result is stored as the item's value and compared with the reader's result,
                // while the levels and their count are compared separately.
                it.value = (int32_t)KemH264CabacWriteResidualBlock(
                    &w.engine, &w.bs, c + KemH264CabacCtxCodedBlockFlag + 4 * (cat == 5 ? 0 : cat), it.a,
                    c + KemH264CabacSignificantBase[cat], c + KemH264CabacLastBase[cat], c + KemH264CabacLevelBase[cat],
                    it.block, size, it.first, it.last, &total);
                uint32_t expected = 0;
                for (uint32_t i = 0; i < size * size; ++i)
                    expected += it.block[i] != 0;
                EXPECT_EQ(expected, total);
                it.b = total;
                break;
            }
            }
        }
        std::vector<uint8_t> bytes = w.Finish();

        KemH264Bitstream bs;
        KemH264BitstreamInit(&bs, bytes.data(), (uint32_t)bytes.size());
        KemH264CabacContext contexts[KemH264CabacContextCount];
        // The writer's contexts have adapted by now, so the reader must start from newly
        // initialised ones with the same slice type, QP and index.
        KemH264CabacInitContexts(contexts, sliceType, qp, idc);
        KemH264CabacEngine engine;
        KemH264CabacInitEngine(&engine, &bs);
        // Items must be read in the order they were written: the arithmetic code has no boundaries
        // between them, and the contexts adapt with each one.
        for (size_t n = 0; n < items.size(); ++n)
        {
            const Item& it = items[n];
            int32_t got = 0;
            switch (it.kind)
            {
            case MbTypeI:
                got = (int32_t)KemH264CabacReadMbTypeI(&engine, &bs, contexts, it.a % 3);
                break;
            case MbTypeP:
                got = (int32_t)KemH264CabacReadMbTypeP(&engine, &bs, contexts);
                break;
            case SubMb:
                got = (int32_t)KemH264CabacReadSubMbTypeP(&engine, &bs, contexts);
                break;
            case CbpLuma:
                got = (int32_t)KemH264CabacReadCbpLuma(&engine, &bs, contexts, it.a, it.b);
                break;
            case CbpChroma:
                got = (int32_t)KemH264CabacReadCbpChroma(&engine, &bs, contexts, it.a, it.b);
                break;
            case QpDelta:
                EXPECT_TRUE(KemH264CabacReadMbQpDelta(&engine, &bs, contexts, it.a & 1, &got));
                break;
            case RemIntra:
                got = (int32_t)KemH264CabacReadRemIntraPredMode(&engine, &bs, contexts);
                break;
            case ChromaMode:
                got = (int32_t)KemH264CabacReadIntraChromaPredMode(&engine, &bs, contexts, it.a % 3);
                break;
            case RefIdx:
                got = (int32_t)KemH264CabacReadRefIdx(&engine, &bs, contexts, it.a);
                break;
            case Mvd:
                got = KemH264CabacReadMvd(&engine, &bs, contexts, it.b ? KemH264CabacCtxMvdY : KemH264CabacCtxMvdX,
                                          it.a % 3);
                break;
            default:
            {
                // Zeroed because all 64 entries are compared below, including those beyond a
                // smaller block's size, which must stay untouched.
                int16_t block[64] = {};
                uint32_t count = 0;
                const uint32_t size = it.category == 5 ? 8 : (it.category == 3 ? 2 : 4);
                got = (int32_t)KemH264ResidualBlockCabac(&engine, &bs, contexts, it.category, it.a, block, size,
                                                         it.first, it.last, &count);
                EXPECT_EQ(it.b, count) << "seed " << seed << " item " << n;
                EXPECT_TRUE(std::equal(block, block + 64, it.block)) << "seed " << seed << " item " << n;
                break;
            }
            }
            // Stops at the first mismatch, since from there on the decoder is out of step and
            // further differences would mean nothing.
            ASSERT_EQ(it.value, got) << "seed " << seed << " item " << n << " kind " << it.kind;
        }
        EXPECT_EQ(1u, KemH264CabacDecodeTerminate(&engine, &bs));
        // The terminating 1 consumed the stop bit: only the alignment zeros follow.
        EXPECT_EQ(bytes.size() * 8, (bs.bitPosition + 7) / 8 * 8) << "seed " << seed;
        // The stop bit lies in the last byte, so a zero there would mean that a superfluous byte
        // was appended.
        EXPECT_NE(0, bytes.back());
    }
}
} // namespace
