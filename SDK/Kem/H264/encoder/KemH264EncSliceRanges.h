// KemH264EncSliceRanges: the picture driver's bookkeeping around its slice threads: moving the
// macroblock ranges of the threads towards the faster ones after each picture, the packet
// overhead estimate for rate control, the deblocking offsets by slice QP, and the cyclic intra
// refresh map for the next picture.
#pragma once

#include <cstdint>

struct KemH264MbRecord;

// Percent of a picture's macroblocks one thread's range may grow to, by thread count 0 … 8.
extern const uint8_t KemH264SliceRangeGrowth[9];

// After a picture coded by n threads (n >= 2) over the consecutive inclusive ranges
// first[i] … last[i] with elapsed[i] time each: moves half a macroblock row from the slowest
// thread's range (the first with the largest time) to the fastest one's (the first with the
// smallest; thread 1 when threads 0 and 1 tie), shifting the ranges between, when the slowest
// range holds more than that beyond its first macroblock, the fastest range is shorter than
// its growth limit and the fastest time is strictly smaller. Returns the macroblocks moved.
uint32_t KemH264BalanceSliceRanges(uint32_t* first, uint32_t* last, const uint64_t* elapsed, uint32_t n,
                                   uint32_t widthMbs, uint32_t heightMbs);

// Per-packet overhead of a picture: with the output split by size, packets = totalBytes /
// bufferSize + 1 (every packet of the picture counted, however many), else n; the estimate is
// (slices + packets − n) × overheadPerPacket, never below 0. A bufferSize of 0 counts one packet.
uint32_t KemH264PacketOverheadEstimate(uint32_t totalBytes, uint32_t bufferSize, uint32_t n, bool splitBySize,
                                       uint32_t slices, uint32_t overheadPerPacket);

// slice_alpha_c0_offset_div2 (and slice_beta_offset_div2, the same) for a slice QP 0 … 51; QPs
// outside are clipped.
int32_t KemH264SliceDeblockingOffset(int32_t qp);

// Cyclic intra refresh after a picture of `count` macroblocks with refresh step `step` (0: off,
// nothing changes): phase = (count + *phase) mod step becomes the new *phase; every inter
// macroblock at phase, phase + step, … (or marked in demand, when demand is not null) gets its
// refresh entry set, to be coded intra next time, and its demand entry cleared; every other
// refresh entry is cleared.
void KemH264UpdateIntraRefresh(const KemH264MbRecord* records, uint32_t count, uint32_t step, uint32_t* phase,
                               uint8_t* refresh, uint8_t* demand);
