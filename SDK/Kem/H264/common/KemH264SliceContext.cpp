/*
 * Sets up the record a slice thread works in and works out which neighbours each block may use.
 * KemH264MarkSliceStart adjusts the layer's flag bytes at a slice start.
 * KemH264SliceContextStartMb turns one such byte into an availability byte per 4 × 4 block through
 * a table, and KemH264PredictIntra4x4Mode takes a block's byte to decide whether it may read
 * neighbour records. Construction comes first, since it sets the allocator, buffer, clock and
 * transform pointer that the other context functions use.
 */
#include "H264/common/KemH264SliceContext.h"

#include <cstring>

#include "H264/common/KemH264CodecCommon.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264TransformKernels.h"
#include "H264/x86/KemH264KernelsSse2.h"

namespace
{
// capacity leaves out the spare bytes; FreeBuffer adds them again so that both sizes given to the
// allocator agree. After a failure the context holds a null buffer and capacity 0, so a later
// FreeBuffer skips the deallocation.
bool AllocateBuffer(KemH264SliceContext* context, uint32_t capacity)
{
    context->buffer =
        static_cast<uint8_t*>(KemAllocatorAllocate(context->allocator, capacity + KEM_H264_BITSTREAM_SPARE_BYTES));
    if (context->buffer == nullptr)
    {
        context->bufferCapacity = 0;
        KemH264BitstreamInit(&context->bitstream, nullptr, 0);
        return false;
    }
    context->bufferCapacity = capacity;
    KemH264BitstreamInit(&context->bitstream, context->buffer, capacity);
    return true;
}

// A second call does nothing, as the pointer is null by then. The bitstream still refers to the
// old memory afterwards, so both callers initialise it anew.
void FreeBuffer(KemH264SliceContext* context)
{
    if (context->buffer != nullptr)
        KemAllocatorDeallocate(context->allocator, context->buffer,
                               context->bufferCapacity + KEM_H264_BITSTREAM_SPARE_BYTES);
    context->buffer = nullptr;
    context->bufferCapacity = 0;
}

// Availability of the block at (x, y) of a 4 × 4 (last = 3) or 2 × 2 (last = 1) grid, from the
// macroblock's bits.
uint8_t BlockAvailability(uint32_t x, uint32_t y, uint32_t last, uint8_t mbFlags, bool aboveRightLater)
{
    uint8_t flags = 0;
    if (x > 0 || (mbFlags & KemH264AvailableLeft))
        flags |= KemH264AvailableLeft;
    if (y > 0 || (mbFlags & KemH264AvailableTop))
        flags |= KemH264AvailableTop;
    // The top-left neighbour lies in the left macroblock when only x is 0, in the one above when
    // only y is 0, and in the diagonal one just for block (0, 0). Block (0, 2) therefore needs the
    // left bit alone.
    const bool topLeft = x > 0 && y > 0 ? true
                         : y > 0        ? (mbFlags & KemH264AvailableLeft) != 0
                         : x > 0        ? (mbFlags & KemH264AvailableTop) != 0
                                        : (mbFlags & KemH264AvailableTopLeft) != 0;
    if (topLeft)
        flags |= KemH264AvailableTopLeft;
    bool topRight;
    // In the top row only the last block looks into the above-right macroblock. Lower down, the
    // last column's neighbour would lie in the macroblock to the right, which is coded later, so
    // the bit stays clear.
    if (y == 0)
        topRight = x < last ? (mbFlags & KemH264AvailableTop) != 0 : (mbFlags & KemH264AvailableTopRight) != 0;
    else
        topRight = x < last && !aboveRightLater;
    if (topRight)
        flags |= KemH264AvailableTopRight;
    return flags;
}

// The 24 blocks' availabilities (16 luma in quadrant order, then 4 and 4 chroma) for each of
// the 16 combinations of the macroblock's neighbour bits, worked out once rather than per
// macroblock.
struct BlockAvailabilities
{
    uint8_t flags[16][24];
    BlockAvailabilities()
    {
        for (uint32_t bits = 0; bits < 16; ++bits)
        {
            const uint8_t mbFlags = uint8_t(bits);
            for (uint32_t k = 0; k < 16; ++k)
            {
                // q is the 8 × 8 quadrant and p the block inside it: k = 6 gives q = 1, p = 2 and
                // so (2, 1).
                const uint32_t q = k / 4, p = k % 4;
                const uint32_t x = 2 * (q % 2) + p % 2, y = 2 * (q / 2) + p / 2;
                // Inside the macroblock the block above-right comes later in coding order only
                // for the blocks at (1, 1) and (1, 3).
                flags[bits][k] = BlockAvailability(x, y, 3, mbFlags, x == 1 && (y == 1 || y == 3));
            }
            for (uint32_t k = 0; k < 4; ++k)
                flags[bits][16 + k] = flags[bits][20 + k] = BlockAvailability(k % 2, k / 2, 1, mbFlags, false);
        }
    }
};

const BlockAvailabilities& BlockAvailabilityTable()
{
    static const BlockAvailabilities table;
    return table;
}

// Luma block index in 8 × 8-quadrant order of the block at (x, y).
inline uint32_t QuadrantOrder(uint32_t x, uint32_t y)
{
    // Inverse of the index split in BlockAvailabilities: (2, 1) gives 4 × 1 + 2 × 1 + 0 = 6.
    return 4 * (2 * (y / 2) + x / 2) + 2 * (y % 2) + x % 2;
}

inline uint8_t NeighbourMode(const KemH264MbRecord* mb, uint32_t block)
{
    if (mb->kind != KemH264MbKindIntra4x4 && mb->kind != KemH264MbKindIntra8x8)
        return 2;
    return uint8_t(mb->intraModes[block] & 0x0F);
}
} // namespace

KemH264SliceContext* KemH264SliceContextConstruct(KemH264SliceContext* context, KemAllocator* allocator)
{
    // Must precede the allocator assignment, which it would wipe. It also leaves mbStarted 0, so
    // the first KemH264SliceContextStartMb divides instead of stepping on from a position that was
    // never set.
    std::memset(context, 0, sizeof(*context));
    context->allocator = allocator;
    if (!AllocateBuffer(context, KemH264SliceBitstreamInitialCapacity))
        return nullptr;
    context->clock = *KemClockGetMonotonic();
    KemH264SliceContextSelectInverseTransform(context, false);
    return context;
}

void KemH264SliceContextDestruct(KemH264SliceContext* context)
{
    FreeBuffer(context);
    KemH264BitstreamInit(&context->bitstream, nullptr, 0);
}

void KemH264SliceContextSelectInverseTransform(KemH264SliceContext* context, bool columnsFirst)
{
    // The SSE2 forms where the start-ups would install that tier (the portable switch and the
    // tier cap hold here as well).
    static const bool sse2 = KemH264CodecCommonKernelTier() >= KemH264CodecKernelTierSse2 &&
                             KemH264CodecKernelTierAvailable(KemH264CodecKernelTierSse2);
    // The tier is settled by the first call in the process; later calls only choose between the
    // two orders.
    if (sse2)
        context->inverseTransform4x4 =
            columnsFirst ? KemH264InvTransform4x4ColumnsFirstSse2 : KemH264InvTransform4x4Sse2;
    else
        context->inverseTransform4x4 = columnsFirst ? KemH264InvTransform4x4ColumnsFirst : KemH264InvTransform4x4;
}

bool KemH264SliceContextEnsureCapacity(KemH264SliceContext* context, uint32_t nalSize)
{
    // Summed in 64 bits because a nalSize near 2^32 would wrap to a small need. Past the limit
    // test nalSize is at most 99,500, so the 32-bit sum below cannot wrap.
    const uint64_t need = uint64_t(nalSize) + KemH264SliceBitstreamSlack;
    if (need > KemH264SliceBitstreamMaxCapacity)
        return false;
    if (context->buffer != nullptr && context->bufferCapacity >= need)
        return true;
    FreeBuffer(context);
    // nalSize 3000 needs 3500 and gets 4500 rounded down to 4496. Rounding takes off at most 15
    // bytes, so the result still covers the need. The old buffer's contents are not carried over.
    uint32_t capacity = (nalSize + 1500) & ~15u;
    if (capacity > KemH264SliceBitstreamMaxCapacity)
        capacity = KemH264SliceBitstreamMaxCapacity;
    return AllocateBuffer(context, capacity);
}

void KemH264SliceContextStartMb(KemH264SliceContext* context, uint32_t mbIndex, uint8_t mbFlags, uint32_t widthInMbs)
{
    // The macroblock after the last one started in the same layer (its column and row fit the
    // width) moves one column on; any other is divided for (a division per macroblock is slow).
    if (context->mbStarted && mbIndex == context->currentMb + 1 && context->mbColumn < widthInMbs &&
        context->mbRow * widthInMbs + context->mbColumn == context->currentMb)
    {
        // With a width of 5, the step from macroblock 4 (column 4, row 0) to 5 gives column 0, row
        // 1.
        const bool rowEnd = context->mbColumn + 1 == widthInMbs;
        context->mbColumn = rowEnd ? 0 : context->mbColumn + 1;
        context->mbRow += rowEnd ? 1 : 0;
    }
    else
    {
        context->mbColumn = mbIndex % widthInMbs;
        context->mbRow = mbIndex / widthInMbs;
    }
    context->currentMb = mbIndex;
    std::memcpy(context->blockAvailability, BlockAvailabilityTable().flags[mbFlags & 0x0F],
                sizeof context->blockAvailability);
    std::memset(context->codedBlockPatterns, 0, sizeof(context->codedBlockPatterns));
    context->mbFlagByte = 0;
    context->mbStarted = 1;
}

// Example with widthInMbs 4 and firstMb 5: 5 loses all four bits; 6, 7 and 8 lose the three upper
// ones but keep left, as the macroblock before them is in the slice. Then 8 regains top-right,
// which is 5, and 9 loses top-left, which is 4 and precedes the slice.
void KemH264MarkSliceStart(uint8_t* mbFlags, uint8_t* sliceStartMap, uint32_t firstMb, uint32_t widthInMbs,
                           uint32_t mbCount)
{
    const uint8_t kNeighbours = 0x0F;
    const uint8_t kAbove = KemH264AvailableTop | KemH264AvailableTopRight | KemH264AvailableTopLeft;
    mbFlags[firstMb] = uint8_t(mbFlags[firstMb] & ~kNeighbours);
    sliceStartMap[firstMb] = 1;
    // A zero width would make widthInMbs - 1 wrap to a huge loop bound and the modulo further down
    // divide by zero.
    if (widthInMbs == 0)
        return;
    uint32_t run = 0;
    while (run < widthInMbs - 1)
    {
        const uint32_t mb = firstMb + 1 + run;
        if (mb >= mbCount || sliceStartMap[mb])
            break;
        mbFlags[mb] = uint8_t(mbFlags[mb] & ~kAbove);
        ++run;
    }
    const uint32_t below = firstMb + widthInMbs;
    if (run != widthInMbs - 1 || below >= mbCount)
        return;
    if (firstMb % widthInMbs != 0)
        mbFlags[below - 1] = uint8_t(mbFlags[below - 1] | KemH264AvailableTopRight);
    if (!sliceStartMap[below])
        mbFlags[below] = uint8_t(mbFlags[below] & ~KemH264AvailableTopLeft);
}

uint8_t KemH264PredictIntra4x4Mode(const KemH264MbRecord* record, uint32_t block, uint32_t widthInMbs,
                                   uint8_t blockFlags)
{
    if ((blockFlags & KemH264AvailableLeft) == 0 || (blockFlags & KemH264AvailableTop) == 0)
        return 2;
    const uint32_t q = block / 4, p = block % 4;
    const uint32_t x = 2 * (q % 2) + p % 2, y = 2 * (q / 2) + p / 2;
    // The flag test above is what permits reading record - 1 and record - widthInMbs. Block 4 is
    // (2, 0): its left neighbour is block 1 of the same macroblock, its top neighbour block 14 of
    // the macroblock above.
    const uint8_t left =
        x > 0 ? NeighbourMode(record, QuadrantOrder(x - 1, y)) : NeighbourMode(record - 1, QuadrantOrder(3, y));
    const uint8_t top = y > 0 ? NeighbourMode(record, QuadrantOrder(x, y - 1))
                              : NeighbourMode(record - widthInMbs, QuadrantOrder(x, 3));
    return left < top ? left : top;
}

void KemH264SliceContextStartTiming(KemH264SliceContext* context)
{
    context->sliceStartTicks = uint64_t(KemClockNow(&context->clock));
}

void KemH264SliceContextStopTiming(KemH264SliceContext* context)
{
    // Both readings must come from the same clock, so the clock must not be replaced between start
    // and stop.
    context->sliceElapsedTicks = uint64_t(KemClockNow(&context->clock)) - context->sliceStartTicks;
}

void KemH264SliceContextSetClock(KemH264SliceContext* context, const KemClock* clock)
{
    context->clock = *clock;
}
