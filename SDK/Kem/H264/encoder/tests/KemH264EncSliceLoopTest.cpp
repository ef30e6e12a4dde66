// The CAVLC slice loop: slices cut where the written bytes reach the limit, the macroblock that
// crossed it taken back and first in the next slice, a macroblock larger than the limit kept
// alone in its slice, a trailing skip run, the QP sum of the kept macroblocks, and a buffer
// too small for the limit refused before anything is written. Every slice is read back by the
// decoder's parser.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "H264/common/KemH264BitWriter.h"
#include "H264/encoder/KemH264EncMbWrite.h"
#include "H264/encoder/KemH264EncSliceLoop.h"
#include "H264/encoder/KemH264EncSqLyrData.h"
#include "H264/common/KemH264HeaderWriter.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264SliceContext.h"
#include "KemH264MbLayerReader.h"

namespace
{

constexpr uint32_t kW = 8, kH = 5, kMbs = kW * kH;
constexpr int32_t kSliceQp = 28;

struct Planned
{
    KemH264MbRecord record;
    int16_t luma[16][16];
    int16_t chromaDc[2][4];
};

struct Fixture
{
    KemH264EncSqLyrData layer{};
    KemH264Pps pps{};
    KemH264SliceHeader header{};
    std::vector<KemH264MbRecord> records = std::vector<KemH264MbRecord>(kMbs);
    std::unique_ptr<KemH264SliceContext> context = std::make_unique<KemH264SliceContext>();
    std::vector<uint8_t> buffer;
    uint8_t availability[kMbs] = {}; // no neighbours: slices may start anywhere
    std::vector<Planned> plan = std::vector<Planned>(kMbs);
    KemH264EncSliceWriter writer{};

    Fixture()
    {
        KemH264MbRecordsReset(records.data(), kMbs);
        layer.pps = &pps;
        layer.mbRecords = records.data();
        layer.widthMbs = kW;
        layer.heightMbs = kH;
        layer.numMbs = kMbs;
        header.slice_type = 0;
        header.scan_idx_end = 15;
        writer.context = context.get();
        writer.header = &header;
    }
    // What coding macroblock mb gives: the planned record and levels, its QP added to the sum.
    static uint32_t Code(void* self, uint32_t mb)
    {
        Fixture* f = static_cast<Fixture*>(self);
        const Planned& p = f->plan[mb];
        f->records[mb] = p.record;
        std::memcpy(f->context->lumaCoefficients, p.luma, sizeof p.luma);
        std::memcpy(f->context->chromaDc, p.chromaDc, sizeof p.chromaDc);
        std::memset(f->context->chromaCoefficients, 0, sizeof f->context->chromaCoefficients);
        f->context->qpSum += p.record.qp;
        return mb + 1;
    }
    uint32_t Slice(uint32_t first, uint32_t limit, uint32_t capacity, uint32_t* last, std::vector<uint8_t>* rbsp)
    {
        buffer.assign(capacity + KEM_H264_BITSTREAM_SPARE_BYTES, 0xAA);
        KemH264BitstreamInit(&context->bitstream, buffer.data(), capacity);
        KemH264BitstreamReset(&context->bitstream);
        writer.previousQp = kSliceQp;
        writer.previousQpChroma = KemH264ChromaQp(kSliceQp);
        uint32_t cost = 0;
        const uint32_t status =
            KemH264EncodeSliceMbsCavlc(&layer, &writer, availability, first, kMbs - 1, limit, Code, this, last, &cost);
        // Undo emulation prevention for the parser.
        rbsp->clear();
        uint32_t zeros = 0;
        for (uint32_t i = 0; i < context->bitstream.bytePosition; ++i)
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
    // Reads the slice back and compares it with the plan; *bitsRead, the bits of its macroblocks.
    void ExpectSlice(const std::vector<uint8_t>& rbsp, uint32_t first, uint32_t last)
    {
        MbLayerReadSettings s{};
        s.sliceType = 0;
        s.sliceQp = kSliceQp;
        s.scanIdxEnd = 15;
        s.widthInMbs = kW;
        s.heightInMbs = kH;
        std::vector<ReadMbLayer> read;
        uint32_t bits = 0;
        ASSERT_TRUE(ReadMbLayers(s, rbsp, availability, nullptr, first, last - first + 1, &read, &bits));
        // Then the stop bit and zeros to the end of the slice data.
        ASSERT_EQ((bits + 8) / 8, rbsp.size());
        EXPECT_EQ(1, (rbsp[bits / 8] >> (7 - bits % 8)) & 1);
        for (uint32_t mb = first; mb <= last; ++mb)
        {
            const KemH264MbRecord& want = plan[mb].record;
            const ReadMbLayer& got = read[mb - first];
            ASSERT_EQ(want.kind == KemH264MbKindSkip, got.skipped) << mb;
            EXPECT_EQ(want.codedBlockPattern, got.record.codedBlockPattern) << mb;
            EXPECT_EQ(0, std::memcmp(records[mb].totalCoeff, got.record.totalCoeff, 24)) << mb;
            EXPECT_EQ(records[mb].qp, got.record.qp) << mb;
        }
    }
};

// Inter 16 × 16 macroblocks with nothing coded: 5 bits each with the empty skip run.
void PlanEmpty(Fixture& f)
{
    for (Planned& p : f.plan)
    {
        std::memset(&p, 0, sizeof p);
        p.record.kind = KemH264MbKindInter;
        p.record.qp = kSliceQp;
    }
}

TEST(KemH264EncSliceLoop, MacroblockCrossingTheLimitStartsTheNextSlice)
{
    Fixture f;
    PlanEmpty(f);
    // 36 macroblocks end at bit 180 (byte 22), the 37th at bit 185 (byte 23).
    uint32_t last = 0;
    std::vector<uint8_t> rbsp;
    ASSERT_EQ(0u, f.Slice(0, 23, 6000, &last, &rbsp));
    EXPECT_EQ(35u, last);
    EXPECT_EQ(36u, f.context->mbsCoded);
    EXPECT_EQ(36u * kSliceQp, f.context->qpSum);
    f.ExpectSlice(rbsp, 0, last);
    // The taken-back macroblock starts the next slice, which holds the rest.
    ASSERT_EQ(0u, f.Slice(36, 23, 6000, &last, &rbsp));
    EXPECT_EQ(kMbs - 1, last);
    EXPECT_EQ(uint32_t(kMbs), f.context->mbsCoded);
    f.ExpectSlice(rbsp, 36, last);
}

TEST(KemH264EncSliceLoop, RandomMacroblocksAcrossSlicesWithTrailingSkips)
{
    for (uint32_t seed = 1; seed <= 10; ++seed)
    {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        Fixture f;
        PlanEmpty(f);
        for (uint32_t mb = 0; mb < kMbs; ++mb)
        {
            Planned& p = f.plan[mb];
            p.record.qp = uint8_t(rng() % 52);
            if (rng() % 4 == 0 || mb >= kMbs - 3)
            {
                p.record.kind = KemH264MbKindSkip;
                continue;
            }
            p.record.codedBlockPattern = uint8_t(rng() % 16 | (rng() % 2) << 4);
            for (uint32_t k = 0; k < 16; ++k)
                for (uint32_t i = 0; i < 16; ++i)
                    if (rng() % 3 == 0 && ((p.record.codedBlockPattern >> (k / 4)) & 1))
                        p.luma[k][i] = int16_t(int32_t(rng() % 61) - 30); // zero levels too: escaped bytes
            if (p.record.codedBlockPattern >> 4)
                p.chromaDc[0][0] = 5, p.chromaDc[1][3] = -1;
        }
        const uint32_t limit = 40 + rng() % 60;
        uint32_t first = 0, slices = 0, qpSum = 0;
        while (first < kMbs)
        {
            uint32_t last = 0;
            std::vector<uint8_t> rbsp;
            f.context->qpSum = 0;
            ASSERT_EQ(0u, f.Slice(first, limit, KemH264SliceBufferCapacity(limit), &last, &rbsp));
            ASSERT_GE(last, first);
            f.ExpectSlice(rbsp, first, last);
            qpSum += f.context->qpSum;
            first = last + 1;
            ++slices;
        }
        EXPECT_GT(slices, 1u);
        uint32_t want = 0;
        for (uint32_t mb = 0; mb < kMbs; ++mb)
            want += f.plan[mb].record.qp; // what the coder added, skipped macroblocks included
        EXPECT_EQ(want, qpSum);
    }
}

TEST(KemH264EncSliceLoop, MacroblockLargerThanTheLimitKeepsItsSlice)
{
    Fixture f;
    PlanEmpty(f);
    for (Planned& p : f.plan)
    {
        p.record.codedBlockPattern = 15;
        for (auto& block : p.luma)
            for (int16_t& level : block)
                level = 700;
    }
    uint32_t first = 0;
    while (first < kMbs)
    {
        uint32_t last = 0;
        std::vector<uint8_t> rbsp;
        ASSERT_EQ(0u, f.Slice(first, 1, KemH264SliceBufferCapacity(1), &last, &rbsp));
        ASSERT_EQ(first, last);
        f.ExpectSlice(rbsp, first, last);
        ++first;
    }
}

TEST(KemH264EncSliceLoop, BufferWithoutRoomForTheLargestMacroblockIsRefused)
{
    Fixture f;
    PlanEmpty(f);
    uint32_t last = 99;
    std::vector<uint8_t> rbsp;
    EXPECT_EQ(11u, f.Slice(0, 100, KemH264SliceBufferCapacity(100) - 1, &last, &rbsp));
    EXPECT_EQ(0u, f.context->bitstream.bitPosition);
    EXPECT_EQ(0u, f.context->mbsCoded);
    EXPECT_EQ(0u, f.Slice(0, 100, KemH264SliceBufferCapacity(100), &last, &rbsp));
}

} // namespace
