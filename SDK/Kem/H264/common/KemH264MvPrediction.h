// KemH264MvPrediction: the list-0 motion-vector predictor of a partition of a P macroblock and the
// P_Skip vector, from the neighbouring 4 × 4 blocks A (left), B (above), C (above right, or D
// above left when C is not available) as H.264 derives them for frame macroblocks. The encoder's
// search and its final motion coding use it, so the vectors it writes are predicted exactly as
// the decoder predicts them.
//
// Blocks are addressed by 4 × 4 column and row inside the macroblock (0 … 3); the macroblock's
// own vectors and reference indices are read from `current` (vectors in 8 × 8-quadrant order,
// refIdx per quadrant) for blocks that precede the partition in decoding order.
#pragma once

#include <cstdint>

#include "H264/common/KemH264CodecKernels.h"
#include "H264/common/KemH264MvPred.h"

struct KemH264MbRecord;

// The neighbouring macroblocks of the current one, null when not available (outside the picture
// or in another slice).
struct KemH264MvNeighbours
{
    const KemH264MbRecord* left;
    const KemH264MbRecord* top;
    const KemH264MbRecord* topRight;
    const KemH264MbRecord* topLeft;
};

// Shape of the partition whose predictor is asked for: directional prediction for the two
// halves of 16 × 8 and 8 × 16, median prediction otherwise.
enum KemH264MvPredShape
{
    KemH264MvPredMedian = 0,
    KemH264MvPred16x8 = 1,
    KemH264MvPred8x16 = 2
};

// Index of the 4 × 4 block at (x, y) in 8 × 8-quadrant order.
inline uint32_t KemH264BlockIndex(uint32_t x, uint32_t y)
{
    return 4 * (2 * (y / 2) + x / 2) + 2 * (y % 2) + x % 2;
}

// Predictor of the partition whose top-left 4 × 4 block is (x, y) and which is `width` blocks
// wide, with reference index refIdx; partition is 0 or 1 for the directional shapes.
// noAboveRight forces C to be treated as not available (the lower 8 × 4 half of a block).
KemH264Mv KemH264PredictMv(const KemH264MbRecord* current, const KemH264MvNeighbours* neighbours, uint32_t x,
                           uint32_t y, uint32_t width, int32_t refIdx, KemH264MvPredShape shape, uint32_t partition,
                           bool noAboveRight);

// The P_Skip vector: (0, 0) when A or B is not available or either is a zero vector with
// reference 0, otherwise the median prediction of a 16 × 16 partition with reference 0.
KemH264Mv KemH264PredictSkipMv(const KemH264MbRecord* current, const KemH264MvNeighbours* neighbours);

// The neighbours' part of the predictions, loaded once per macroblock for the many partitions a
// search predicts; the current macroblock's blocks are added per prediction.
struct KemH264MvPredictor
{
    KemH264NeighbourCaches caches; // neighbours only (the current quadrants not available)
    uint8_t available;             // 8 left, 4 above, 2 above right, 1 above left
};
void KemH264MvPredictorLoad(KemH264MvPredictor* predictor, const KemH264MvNeighbours* neighbours);
// KemH264PredictMv over a loaded predictor.
KemH264Mv KemH264MvPredictorPredict(const KemH264MvPredictor* predictor, const KemH264MbRecord* current, uint32_t x,
                                    uint32_t y, uint32_t width, int32_t refIdx, KemH264MvPredShape shape,
                                    uint32_t partition);
// KemH264PredictSkipMv over a loaded predictor.
KemH264Mv KemH264MvPredictorSkip(const KemH264MvPredictor* predictor);
