// Slice coding contexts: construction and the bitstream buffer, block availability from the
// macroblock's neighbours (against the neighbour derivation written out), slice starts, the intra
// 4 × 4 mode predictor, the inverse-transform choice and the timing statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264SliceContext.h"
#include "H264/common/KemH264CodecCommon.h"
#include "H264/x86/KemH264KernelsSse2.h"
#include "H264/common/KemH264TransformKernels.h"
#include "Os/KemAllocator.h"

namespace
{
// An allocator that counts its blocks and fails the allocations it is told to.
struct CountingAllocator
{
    KemAllocator base;
    int live = 0;
    int allocations = 0;
    int failFrom = -1; // the allocation number from which on requests fail
    uint32_t lastSize = 0;

    CountingAllocator() { KemAllocatorConstruct(&base, Allocate, Deallocate, 0xFFFFFFFF, this); }
    static void* Allocate(KemAllocator* a, uint32_t size)
    {
        CountingAllocator* self = static_cast<CountingAllocator*>(a->context);
        const int n = self->allocations++;
        if (self->failFrom >= 0 && n >= self->failFrom)
            return nullptr;
        ++self->live;
        self->lastSize = size;
        return ::operator new(size);
    }
    static void Deallocate(KemAllocator* a, void* block, uint32_t size)
    {
        CountingAllocator* self = static_cast<CountingAllocator*>(a->context);
        EXPECT_EQ(size, self->lastSize) << "a block goes back with the size it was allocated with";
        --self->live;
        ::operator delete(block);
    }
};

TEST(KemH264SliceContext, ConstructionAndTheBitstreamBuffer)
{
    CountingAllocator allocator;
    KemH264SliceContext* context = new KemH264SliceContext;
    std::memset(context, 0x5A, sizeof(*context));
    ASSERT_EQ(KemH264SliceContextConstruct(context, &allocator.base), context);
    EXPECT_EQ(allocator.live, 1);
    EXPECT_EQ(context->bitstream.capacity, 2000u);
    EXPECT_EQ(context->bitstream.size, 2000u);
    EXPECT_EQ(context->bitstream.bitPosition, 0u);
    EXPECT_EQ(allocator.lastSize, 2000u + KEM_H264_BITSTREAM_SPARE_BYTES);
    // The SSE2 form where the start-up installs that tier, else the portable one.
    const bool sse2 = KemH264CodecCommonKernelTier() >= KemH264CodecKernelTierSse2 &&
                      KemH264CodecKernelTierAvailable(KemH264CodecKernelTierSse2);
    EXPECT_EQ(context->inverseTransform4x4, sse2 ? &KemH264InvTransform4x4Sse2 : &KemH264InvTransform4x4);
    EXPECT_EQ(context->currentMb, 0u);
    EXPECT_EQ(context->blockAvailability[5], 0);
    context->bitstream.data[2000 + KEM_H264_BITSTREAM_SPARE_BYTES - 1] = 1; // the spare bytes are there

    struct Step
    {
        uint32_t nalSize;
        bool ok;
        uint32_t capacity;
    };
    const Step steps[] = {
        {1500, true, 2000},        // fits with its slack
        {1501, true, 3000 & ~15u}, // 1501 + 500 > 2000: (1501 + 1500) & ~15
        {3000, true, 4496},        // (3000 + 1500) & ~15
        {2000, true, 4496},        // a large enough buffer stays
        {99500, true, 100000},     // need 100,000: capped at the maximum
        {99501, false, 100000},    // need 100,001: refused, the buffer stays
        {0xFFFFFFFF, false, 100000},
    };
    for (const Step& s : steps)
    {
        EXPECT_EQ(KemH264SliceContextEnsureCapacity(context, s.nalSize), s.ok) << s.nalSize;
        EXPECT_EQ(context->bitstream.capacity, s.capacity) << s.nalSize;
        EXPECT_EQ(context->bitstream.data, context->buffer);
        EXPECT_EQ(allocator.live, 1);
    }
    // A failed allocation leaves no buffer and capacity 0; the next call can try again.
    KemH264SliceContextSelectInverseTransform(context, true);
    EXPECT_EQ(context->inverseTransform4x4,
              sse2 ? &KemH264InvTransform4x4ColumnsFirstSse2 : &KemH264InvTransform4x4ColumnsFirst);
    KemH264SliceContextDestruct(context);
    EXPECT_EQ(allocator.live, 0);
    ASSERT_NE(KemH264SliceContextConstruct(context, &allocator.base), nullptr);
    allocator.failFrom = allocator.allocations;
    EXPECT_FALSE(KemH264SliceContextEnsureCapacity(context, 5000));
    EXPECT_EQ(context->bitstream.capacity, 0u);
    EXPECT_EQ(context->buffer, nullptr);
    EXPECT_EQ(allocator.live, 0);
    allocator.failFrom = -1;
    EXPECT_TRUE(KemH264SliceContextEnsureCapacity(context, 10));
    EXPECT_EQ(context->bitstream.capacity, 1504u);
    KemH264SliceContextDestruct(context);
    EXPECT_EQ(allocator.live, 0);

    // Construction fails cleanly when its buffer cannot be had.
    allocator.failFrom = allocator.allocations;
    EXPECT_EQ(KemH264SliceContextConstruct(context, &allocator.base), nullptr);
    EXPECT_EQ(allocator.live, 0);
    delete context;
}

// 6.4.11.4 written out: the neighbouring 4 × 4 block of the block at (x, y) (in blocks of 4
// samples, grid of `size` blocks) at luma offset (dx, dy) is available when it lies in the current
// macroblock and comes earlier in decoding order, or in a neighbouring macroblock that is available.
bool NeighbourAvailable(int x, int y, int dx, int dy, int size, uint8_t mbFlags, bool luma)
{
    const int nx = x + dx, ny = y + dy;
    if (nx >= 0 && ny >= 0 && nx < size && ny < size)
    {
        if (!luma) // chroma blocks in raster order
            return ny * size + nx < y * size + x;
        const auto order = [](int bx, int by) { return 4 * (2 * (by / 2) + bx / 2) + 2 * (by % 2) + bx % 2; };
        return order(nx, ny) < order(x, y);
    }
    if (ny >= size)
        return false; // below: not yet decoded
    if (nx < 0 && ny < 0)
        return (mbFlags & KemH264AvailableTopLeft) != 0;
    if (nx < 0)
        return (mbFlags & KemH264AvailableLeft) != 0;
    if (ny < 0 && nx >= size)
        return (mbFlags & KemH264AvailableTopRight) != 0;
    if (ny < 0)
        return (mbFlags & KemH264AvailableTop) != 0;
    return false; // right of the macroblock in the same row: not yet decoded
}

uint8_t ExpectedFlags(int x, int y, int size, uint8_t mbFlags, bool luma)
{
    return uint8_t((NeighbourAvailable(x, y, -1, 0, size, mbFlags, luma) ? KemH264AvailableLeft : 0) |
                   (NeighbourAvailable(x, y, 0, -1, size, mbFlags, luma) ? KemH264AvailableTop : 0) |
                   (NeighbourAvailable(x, y, 1, -1, size, mbFlags, luma) ? KemH264AvailableTopRight : 0) |
                   (NeighbourAvailable(x, y, -1, -1, size, mbFlags, luma) ? KemH264AvailableTopLeft : 0));
}

TEST(KemH264SliceContext, BlockAvailabilityForEveryCombinationOfNeighbours)
{
    CountingAllocator allocator;
    KemH264SliceContext* context = new KemH264SliceContext;
    ASSERT_NE(KemH264SliceContextConstruct(context, &allocator.base), nullptr);
    for (int mbFlags = 0; mbFlags < 16; ++mbFlags)
    {
        std::memset(context->codedBlockPatterns, 3, sizeof(context->codedBlockPatterns));
        context->mbFlagByte = 9;
        // The high four bits of the macroblock's byte are not availability.
        KemH264SliceContextStartMb(context, 21, uint8_t(mbFlags | 0xA0), 8);
        EXPECT_EQ(context->currentMb, 21u);
        EXPECT_EQ(context->mbColumn, 5u);
        EXPECT_EQ(context->mbRow, 2u);
        EXPECT_EQ(context->mbStarted, 1);
        EXPECT_EQ(context->mbFlagByte, 0);
        for (uint8_t p : context->codedBlockPatterns)
            EXPECT_EQ(p, 0);
        for (int k = 0; k < 16; ++k)
        {
            const int q = k / 4, p = k % 4;
            const int x = 2 * (q % 2) + p % 2, y = 2 * (q / 2) + p / 2;
            EXPECT_EQ(context->blockAvailability[k], ExpectedFlags(x, y, 4, uint8_t(mbFlags), true))
                << "mbFlags " << mbFlags << " luma block " << k;
        }
        for (int k = 0; k < 4; ++k)
            for (int plane = 0; plane < 2; ++plane)
                EXPECT_EQ(context->blockAvailability[16 + 4 * plane + k],
                          ExpectedFlags(k % 2, k / 2, 2, uint8_t(mbFlags), false))
                    << "mbFlags " << mbFlags << " chroma block " << k;
    }
    // The two cases as numbers.
    KemH264SliceContextStartMb(context, 0, 15, 8);
    const uint8_t all[24] = {15, 15, 15, 13, 15, 15, 15, 13, 15, 15, 15, 13,
                             15, 13, 15, 13, 15, 15, 15, 13, 15, 15, 15, 13};
    EXPECT_EQ(0, std::memcmp(context->blockAvailability, all, 24));
    KemH264SliceContextStartMb(context, 0, 0, 8);
    const uint8_t none[24] = {0, 8, 6, 13, 8, 8, 15, 13, 6, 15, 6, 13, 15, 13, 15, 13, 0, 8, 6, 13, 0, 8, 6, 13};
    EXPECT_EQ(0, std::memcmp(context->blockAvailability, none, 24));
    KemH264SliceContextDestruct(context);
    delete context;
}

// A macroblock's column and row, which the start moves on from the macroblock before instead of
// dividing: runs across row ends, jumps back and ahead, and the next macroblock of a layer of
// another width (the remembered position then belongs to the other width).
TEST(KemH264SliceContext, MacroblockPositionFollowsTheRasterOrder)
{
    struct Step
    {
        uint32_t first, count, width;
    };
    const Step steps[] = {{0, 20, 8},  {21, 30, 8}, {5, 3, 8},   {8, 9, 3},   {17, 4, 80},
                          {21, 200, 80}, {221, 5, 7}, {226, 3, 1}, {229, 2, 230}, {0, 3, 1}};
    CountingAllocator allocator;
    KemH264SliceContext* context = new KemH264SliceContext;
    ASSERT_NE(KemH264SliceContextConstruct(context, &allocator.base), nullptr);
    for (const Step& step : steps)
        for (uint32_t mb = step.first; mb < step.first + step.count; ++mb)
        {
            KemH264SliceContextStartMb(context, mb, 15, step.width);
            ASSERT_EQ(mb % step.width, context->mbColumn) << "macroblock " << mb << " of width " << step.width;
            ASSERT_EQ(mb / step.width, context->mbRow) << "macroblock " << mb << " of width " << step.width;
            ASSERT_EQ(mb, context->currentMb);
        }
    KemH264SliceContextDestruct(context);
    delete context;
}

// Availability bits of a picture as text: one hexadecimal digit per macroblock, rows of `width`.
std::string Flags(const std::vector<uint8_t>& flags, uint32_t width)
{
    std::string text;
    for (size_t i = 0; i < flags.size(); ++i)
    {
        text += "0123456789ABCDEF"[flags[i] & 15];
        if ((i + 1) % width == 0 && i + 1 < flags.size())
            text += ' ';
    }
    return text;
}

// The availability a picture starts with: every neighbour inside the picture.
std::vector<uint8_t> PictureFlags(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> flags(width * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            flags[y * width + x] = uint8_t((x > 0 ? 8 : 0) | (y > 0 ? 4 : 0) | (y > 0 && x + 1 < width ? 2 : 0) |
                                           (x > 0 && y > 0 ? 1 : 0) | 0x30); // high bits belong to the layer
    return flags;
}

TEST(KemH264SliceContext, SliceStarts)
{
    struct Case
    {
        const char* name;
        uint32_t width, height;
        std::vector<uint32_t> starts; // marked in this order
        const char* expected;
    };
    const Case cases[] = {
        // 19 (row 2, column 3) loses every neighbour; 20 … 26 lose top, top-right and top-left; 26
        // (row 3, column 2) regains top-right, which is 19; 27, below 19, loses top-left.
        {"column 3 of an 8-wide picture", 8, 5, {0, 19}, "08888888 6FFFFFFD 6FF08888 08AEFFFD 6FFFFFFD"},
        {"a slice at column 0", 8, 5, {0, 16}, "08888888 6FFFFFFD 08888888 6FFFFFFD 6FFFFFFD"},
        // The run of 19 stops at 22, which starts a slice itself: no top-right regained, no
        // top-left taken below.
        {"a run cut by the next slice", 8, 5, {0, 22, 19}, "08888888 6FFFFFFD 6FF08808 08888AED 6FFFFFFD"},
        {"a run cut by the end of the picture", 5, 2, {0, 7}, "08888 6F088"},
        {"one macroblock wide", 1, 3, {0, 1}, "0 0 4"},
    };
    for (const Case& tc : cases)
    {
        SCOPED_TRACE(tc.name);
        const uint32_t count = tc.width * tc.height;
        std::vector<uint8_t> flags = PictureFlags(tc.width, tc.height), map(count, 0);
        for (uint32_t start : tc.starts)
            KemH264MarkSliceStart(flags.data(), map.data(), start, tc.width, count);
        EXPECT_EQ(Flags(flags, tc.width), tc.expected);
        for (uint32_t i = 0; i < count; ++i)
        {
            const bool isStart = std::find(tc.starts.begin(), tc.starts.end(), i) != tc.starts.end();
            EXPECT_EQ(map[i], isStart ? 1 : 0) << i;
            EXPECT_EQ(flags[i] & 0xF0, 0x30) << "the high bits stay";
        }
    }
}

TEST(KemH264SliceContext, PredictedIntra4x4Modes)
{
    // Three macroblocks of a row of 2: above (index 0, 1), current at index 3, left at 2.
    std::vector<KemH264MbRecord> records(4);
    KemH264MbRecordsReset(records.data(), 4);
    KemH264MbRecord& top = records[1];
    KemH264MbRecord& left = records[2];
    KemH264MbRecord& current = records[3];
    current.kind = KemH264MbKindIntra4x4;
    for (int k = 0; k < 16; ++k)
    {
        top.intraModes[k] = uint8_t(0xC0 | (k % 9)); // the coding hints in bits 6 and 7 are not modes
        left.intraModes[k] = uint8_t(8 - k % 9);
        current.intraModes[k] = uint8_t((k * 5) % 9);
    }
    struct Case
    {
        const char* name;
        uint16_t topKind, leftKind;
        uint32_t block;
        uint8_t flags;
        uint8_t expected;
    };
    const Case cases[] = {
        {"no left: DC", KemH264MbKindIntra4x4, KemH264MbKindIntra4x4, 0, KemH264AvailableTop, 2},
        {"no top: DC", KemH264MbKindIntra4x4, KemH264MbKindIntra4x4, 0, KemH264AvailableLeft, 2},
        // Block 0: left is block 5 of the left macroblock (mode 3), top block 10 of the top one (mode 1).
        {"both neighbours outside", KemH264MbKindIntra4x4, KemH264MbKindIntra4x4, 0, 15, 1},
        {"top intra 8x8", KemH264MbKindIntra8x8, KemH264MbKindIntra4x4, 0, 15, 1},
        {"top intra 16x16 counts as 2", KemH264MbKindIntra16x16, KemH264MbKindIntra4x4, 0, 15, 2},
        {"top inter counts as 2", KemH264MbKindInter, KemH264MbKindIntra4x4, 0, 15, 2},
        {"left I_BL counts as 2, top mode 1", KemH264MbKindIntra4x4, KemH264MbKindIntraBaseLayer, 0, 15, 1},
        // Block 3 (1, 1): left block 2 (mode 1), top block 1 (mode 5), both inside.
        {"both neighbours inside", KemH264MbKindInter, KemH264MbKindInter, 3, 15, 1},
        // Block 4 (2, 0): left block 1 (mode 5) inside, top block 14 of the top macroblock (mode 5).
        {"left inside, top outside", KemH264MbKindIntra4x4, KemH264MbKindInter, 4, 15, 5},
        // Block 8 (0, 2): left block 13 of the left macroblock (8 − 4 = 4), top block 2 (mode 1).
        {"left outside, top inside", KemH264MbKindInter, KemH264MbKindIntra4x4, 8, 15, 1},
    };
    for (const Case& tc : cases)
    {
        top.kind = tc.topKind;
        left.kind = tc.leftKind;
        EXPECT_EQ(KemH264PredictIntra4x4Mode(&current, tc.block, 2, tc.flags), tc.expected) << tc.name;
    }
}

KemTime FakeNow(void* context)
{
    return *static_cast<KemTime*>(context);
}

TEST(KemH264SliceContext, TimingUsesTheClock)
{
    CountingAllocator allocator;
    KemH264SliceContext* context = new KemH264SliceContext;
    ASSERT_NE(KemH264SliceContextConstruct(context, &allocator.base), nullptr);
    EXPECT_EQ(context->clock.now, KemClockGetMonotonic()->now);
    KemTime now = 5000000;
    KemClock fake;
    KemClockConstruct(&fake, FakeNow, &now);
    KemH264SliceContextSetClock(context, &fake);
    KemH264SliceContextStartTiming(context);
    now += 1234567;
    KemH264SliceContextStopTiming(context);
    EXPECT_EQ(context->sliceStartTicks, 5000000u);
    EXPECT_EQ(context->sliceElapsedTicks, 1234567u);
    KemH264SliceContextDestruct(context);
    delete context;
}
} // namespace
