// The entropy writers against x264's streams. CAVLC: every residual block of the x264 CAVLC
// streams, as the decoder's parser reads it (nC class, scan range, 8x8 interleaving), written
// again by the encoder's writer gives the stream's bits for that block exactly and the same
// TotalCoeff. CABAC: the bins the decoding engine reads from each x264 CABAC slice, replayed
// into the encoding engine with the same initialisation, give the slice's data bytes (all but
// the last few, which the final flush may choose differently), and the decoder reads the
// re-encoded slice back to the same bins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "H264/common/KemH264BitWriter.h"
#include "H264/common/KemH264Cabac.h"
#include "H264/encoder/KemH264CabacEncoder.h"
#include "H264/decoder/KemH264DecSyntax.h"
#include "H264/encoder/KemH264EncCavlc.h"
#include "H264/decoder/KemH264MbParse.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Status.h"
#include "KemH264SyntaxStreams.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{
struct BlockCheck
{
    uint32_t blocks = 0, coded = 0, mismatches = 0, interleaved = 0;
    std::string first;
};

void CheckBlock(const KemH264CavlcBlockRead* b, void* user)
{
    BlockCheck& check = *static_cast<BlockCheck*>(user);
    uint8_t buffer[128] = {};
    KemH264Bitstream out;
    KemH264BitstreamInit(&out, buffer, sizeof buffer);
    KemH264BitstreamReset(&out);
    uint8_t total = 0xFF;
    const uint32_t bits = KemH264EncWriteResidualCavlc(&out, b->destination, (int32_t)b->stride, b->first, b->last,
                                                       b->tableClass, &total, b->interleaved, b->blockInQuadrant);
    bool same = bits == b->endBit - b->startBit && total == b->totalCoeff;
    for (uint32_t i = 0; same && i < bits; ++i)
    {
        const uint32_t at = b->startBit + i;
        same = ((b->bs->data[at / 8] >> (7 - at % 8)) & 1) == ((buffer[i / 8] >> (7 - i % 8)) & 1);
    }
    ++check.blocks;
    check.coded += b->totalCoeff != 0;
    check.interleaved += b->interleaved;
    if (!same && check.mismatches++ == 0)
        check.first = "block at bit " + std::to_string(b->startBit) + " class " + std::to_string(b->tableClass) +
                      " scan " + std::to_string(b->first) + ".." + std::to_string(b->last) + ": " +
                      std::to_string(b->endBit - b->startBit) + " bits read, " + std::to_string(bits) +
                      " written; TotalCoeff " + std::to_string(b->totalCoeff) + " against " + std::to_string(total);
}

// Clears the parser's test observers however a test leaves.
struct ObserverReset
{
    ~ObserverReset()
    {
        KemH264CavlcBlockObserver = nullptr;
        KemH264CavlcBlockObserverUser = nullptr;
        KemH264CabacBinObserver = nullptr;
        KemH264CabacBinObserverUser = nullptr;
    }
};

TEST_P(KemH264SyntaxStreamTest, EncoderWritesEveryCavlcBlockAsRead)
{
    if (GetParam().openh264)
        GTEST_SKIP() << "x264 streams only";
    const SyntaxStream& stream = GetSyntaxStream(GetParam());
    ASSERT_TRUE(stream.error.empty()) << stream.error;
    KemTestAllocator allocator;
    AvcSlices walk(allocator.get());
    BlockCheck check;
    uint32_t cavlcSlices = 0;
    ObserverReset reset;
    KemH264CavlcBlockObserver = CheckBlock;
    KemH264CavlcBlockObserverUser = &check;
    for (const SyntaxUnit& u : SplitSyntaxUnits(stream.bytes))
    {
        bool slice = false, cabac = false;
        const bool ok = walk.Unit(u.rbsp, u.type, u.refIdc, &slice, &cabac);
        EXPECT_TRUE(ok) << "unit type " << u.type;
        cavlcSlices += slice && !cabac;
    }
    KemH264CavlcBlockObserver = nullptr;
    KemH264CavlcBlockObserverUser = nullptr;
    if (cavlcSlices == 0)
        GTEST_SKIP() << "no CAVLC slices";
    EXPECT_EQ(0u, check.mismatches) << check.mismatches << " of " << check.blocks << " blocks; first: " << check.first;
    EXPECT_GT(check.coded, 0u);
    if (std::string(GetParam().name).find("high-cavlc") != std::string::npos)
    {
        EXPECT_GT(check.interleaved, 0u) << "the stream must carry 8x8 blocks";
    }
}

// The bins of one slice as the decoding engine reads them.
struct BinRecord
{
    const KemH264CabacContext* table = nullptr; // the parser's context table
    uint32_t startBit = 0;                      // where the engine took its first nine bits
    uint32_t inits = 0;
    std::vector<uint32_t> bins; // kind << 16 | context index << 1 | bin
};

void RecordBin(void* user, uint32_t kind, const KemH264CabacContext* context, uint32_t bin, const KemH264Bitstream* bs)
{
    BinRecord& r = *static_cast<BinRecord*>(user);
    if (kind == 3)
    {
        if (r.inits++ == 0)
            r.startBit = bs->bitPosition;
        return;
    }
    const uint32_t index = context ? (uint32_t)(context - r.table) : 0;
    r.bins.push_back(kind << 16 | index << 1 | bin);
}

TEST_P(KemH264SyntaxStreamTest, CabacBinsReplayedIntoTheEncoderGiveTheSliceData)
{
    if (GetParam().openh264)
        GTEST_SKIP() << "x264 streams only";
    const SyntaxStream& stream = GetSyntaxStream(GetParam());
    ASSERT_TRUE(stream.error.empty()) << stream.error;
    KemTestAllocator allocator;
    AvcSlices walk(allocator.get());
    uint32_t replayed = 0;
    size_t bins = 0;
    ObserverReset reset;
    KemH264CabacBinObserver = RecordBin;
    for (const SyntaxUnit& u : SplitSyntaxUnits(stream.bytes))
    {
        BinRecord original;
        original.table = walk.context->contexts;
        KemH264CabacBinObserverUser = &original;
        bool slice = false, cabac = false;
        ASSERT_TRUE(walk.Unit(u.rbsp, u.type, u.refIdc, &slice, &cabac)) << "unit type " << u.type;
        if (!slice || !cabac)
            continue;
        ASSERT_EQ(1u, original.inits) << "a slice with I_PCM macroblocks restarts the engine";
        ASSERT_FALSE(original.bins.empty());
        ASSERT_EQ(2u << 16 | 1u, original.bins.back()) << "the slice ends with a terminating 1";
        ASSERT_EQ(0u, original.startBit % 8);

        // The table as the parser initialised it for this slice, taken at the engine's start
        // in a second parse.
        KemH264CabacContext contexts[KemH264CabacContextCount];
        {
            struct Snapshot
            {
                const KemH264CabacContext* table;
                KemH264CabacContext* out;
                bool taken;
            } snap{walk.context->contexts, contexts, false};
            KemH264CabacBinObserverUser = &snap;
            KemH264CabacBinObserver =
                [](void* user, uint32_t kind, const KemH264CabacContext*, uint32_t, const KemH264Bitstream*)
            {
                Snapshot& s = *static_cast<Snapshot*>(user);
                if (kind == 3 && !s.taken)
                {
                    std::copy(s.table, s.table + KemH264CabacContextCount, s.out);
                    s.taken = true;
                }
            };
            bool again = false, againCabac = false;
            ASSERT_TRUE(walk.Unit(u.rbsp, u.type, u.refIdc, &again, &againCabac));
            ASSERT_TRUE(snap.taken);
            KemH264CabacBinObserver = RecordBin;
        }

        std::vector<uint8_t> rbsp(u.rbsp.begin(), u.rbsp.begin() + original.startBit / 8);
        const size_t dataStart = rbsp.size();
        rbsp.resize(dataStart + u.rbsp.size() + 64);
        KemH264Bitstream out;
        KemH264BitstreamInit(&out, rbsp.data() + dataStart, (uint32_t)(rbsp.size() - dataStart));
        KemH264BitstreamReset(&out);
        KemH264CabacEncoder engine;
        KemH264CabacEncoderInit(&engine);
        for (uint32_t b : original.bins)
        {
            const uint32_t kind = b >> 16, bin = b & 1;
            if (kind == 0)
                KemH264CabacEncodeDecision(&engine, &out, &contexts[(b & 0xFFFF) >> 1], bin);
            else if (kind == 1)
                KemH264CabacEncodeBypass(&engine, &out, bin);
            else
                KemH264CabacEncodeTerminate(&engine, &out, bin);
        }
        KemH264CabacEncoderFlush(&engine, &out);
        const size_t written = out.bitPosition / 8;
        rbsp.resize(dataStart + written);

        // Every byte before the flush's last few equals the slice's.
        const size_t originalData = u.rbsp.size() - dataStart;
        const size_t common = std::min(written, originalData);
        ASSERT_GE(common, 3u);
        EXPECT_LE(std::max(written, originalData) - common, 2u) << "unit of " << u.rbsp.size() << " bytes";
        EXPECT_TRUE(
            std::equal(rbsp.begin() + dataStart, rbsp.begin() + dataStart + (common - 3), u.rbsp.begin() + dataStart))
            << "slice " << replayed;

        // The decoder reads the re-encoded slice to the same bins.
        BinRecord reread;
        reread.table = walk.context->contexts;
        KemH264CabacBinObserverUser = &reread;
        bool again = false, againCabac = false;
        EXPECT_TRUE(walk.Unit(rbsp, u.type, u.refIdc, &again, &againCabac)) << "slice " << replayed;
        EXPECT_TRUE(reread.bins == original.bins) << "slice " << replayed;
        ++replayed;
        bins += original.bins.size();
    }
    KemH264CabacBinObserver = nullptr;
    KemH264CabacBinObserverUser = nullptr;
    if (replayed == 0)
        GTEST_SKIP() << "no CABAC slices";
    RecordProperty("bins", (int)bins);
}
} // namespace
