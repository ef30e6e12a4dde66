/*
 * Shifts macroblocks between slice threads by their measured times, estimates packet overhead,
 * looks up a deblocking offset and marks macroblocks for intra refresh. The functions don't call
 * one another and keep no state: ranges, phase and maps live in the caller's arrays and are
 * updated in place from picture to picture.
 */
#include "H264/encoder/KemH264EncSliceRanges.h"

#include "H264/common/KemH264MbRecord.h"

const uint8_t KemH264SliceRangeGrowth[9] = {100, 100, 60, 50, 40, 30, 20, 20, 20};

uint32_t KemH264BalanceSliceRanges(uint32_t* first, uint32_t* last, const uint64_t* elapsed, uint32_t n,
                                   uint32_t widthMbs, uint32_t heightMbs)
{
    if (n < 2)
        return 0;
    uint32_t slow = 0, fast = 0;
    for (uint32_t i = 1; i < n; ++i)
    {
        if (elapsed[i] > elapsed[slow])
            slow = i;
        if (elapsed[i] < elapsed[fast])
            fast = i;
    }
    // With times 5, 5, 9 this picks thread 1, so only neighbours 1 and 2 change and thread 0 keeps
    // its range.
    if (fast == 0 && elapsed[1] == elapsed[0])
        fast = 1;
    const uint32_t step = widthMbs / 2;
    const uint64_t limit = uint64_t(heightMbs) * widthMbs * KemH264SliceRangeGrowth[n < 8 ? n : 8] / 100;
    // More than step + 1 macroblocks in the slowest range means at least two remain after the
    // move, so the unsigned bounds cannot cross.
    if (step == 0 || slow == fast || last[slow] - first[slow] <= step ||
        uint64_t(last[fast] - first[fast] + 1) >= limit || !(elapsed[fast] < elapsed[slow]))
        return 0;
    if (fast < slow)
    {
        last[fast] += step;
        // Moving both ends keeps each size and leaves no gap: 0–99, 100–199, 200–299 with step 10
        // become 0–109, 110–209, 210–299.
        for (uint32_t i = fast + 1; i < slow; ++i)
            first[i] += step, last[i] += step;
        first[slow] += step;
    }
    else
    {
        last[slow] -= step;
        for (uint32_t i = slow + 1; i < fast; ++i)
            first[i] -= step, last[i] -= step;
        first[fast] -= step;
    }
    return step;
}

uint32_t KemH264PacketOverheadEstimate(uint32_t totalBytes, uint32_t bufferSize, uint32_t n, bool splitBySize,
                                       uint32_t slices, uint32_t overheadPerPacket)
{
    const uint64_t packets = splitBySize ? (bufferSize ? totalBytes / bufferSize : 0) + 1 : n;
    const uint64_t counted = uint64_t(slices) + packets;
    // Keeps the unsigned subtraction below from wrapping.
    if (counted <= n)
        return 0;
    const uint64_t estimate = (counted - n) * overheadPerPacket;
    return estimate > UINT32_MAX ? UINT32_MAX : uint32_t(estimate);
}

int32_t KemH264SliceDeblockingOffset(int32_t qp)
{
    static const int8_t kOffset[52] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 2,
                                       3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 5, 4, 3, 2, 1, 0};
    return kOffset[qp < 0 ? 0 : qp > 51 ? 51 : qp];
}

void KemH264UpdateIntraRefresh(const KemH264MbRecord* records, uint32_t count, uint32_t step, uint32_t* phase,
                               uint8_t* refresh, uint8_t* demand)
{
    if (step == 0)
        return;
    *phase = (count + *phase) % step;
    // With count 11, step 4 and phase 0, the new phase is 3, marking 3 and 7.
    uint32_t next = *phase;
    for (uint32_t i = 0; i < count; ++i)
    {
        const bool at = i == next;
        if (at)
            next += step;
        // An intra macroblock is not marked, and its demand entry stays set for a later picture.
        if (records[i].kind >= KemH264MbKindInter && (at || (demand && demand[i])))
        {
            refresh[i] = 1;
            if (demand)
                demand[i] = 0;
        }
        else
        {
            refresh[i] = 0;
        }
    }
}
