#include "H264/encoder/KemH264MotionSearch.h"

#include "H264/common/KemH264InterpolationKernels.h"
#include "H264/encoder/KemH264EncoderKernels.h"
#include "Video/KemVideoKernelTable.h"

namespace
{
constexpr KemH264MvdBitsLookup MakeMvdBitsTable()
{
    KemH264MvdBitsLookup t{};
    for (int32_t v = -1535; v <= 1535; ++v)
        t.bits[v + 1535] = uint8_t(KemH264MvdBitsByFormula(v));
    return t;
}
} // namespace

constexpr KemH264MvdBitsLookup KemH264MvdBitsTable = MakeMvdBitsTable();

namespace
{
inline KemH264Mv Mv(int32_t x, int32_t y)
{
    return KemH264Mv{int16_t(x), int16_t(y)};
}

// Cost of a whole-sample position (x, y). Every caller keeps a candidate only when it is strictly
// cheaper than `bound`: a vector whose bits alone reach it is not compared (its SAD could only
// add), and costs the largest value instead.
inline uint32_t IntegerCost(KemH264MeState* s, uint32_t partition, uint32_t lambda, KemH264Mv predictor, int32_t x,
                            int32_t y, uint32_t bound)
{
    const uint32_t bits = KemH264MvCost(lambda, 4 * x - predictor.x, 4 * y - predictor.y);
    if (bits >= bound)
        return UINT32_MAX;
    return bits +
           s->table->sad[partition](s->source, s->sourceStride, s->planes[0] + y * s->refStride + x, s->refStride);
}

inline uint32_t SubPelCost(KemH264MeState* s, uint32_t partition, uint32_t lambda, KemH264Mv predictor, int32_t x,
                           int32_t y, uint32_t bound)
{
    const uint32_t bits = KemH264MvCost(lambda, x - predictor.x, y - predictor.y);
    if (bits >= bound)
        return UINT32_MAX;
    return bits + KemH264MeSubPelSad(s, partition, Mv(x, y));
}

// The fewest vector bits of any whole-sample position for a predictor component p (quarter
// samples): L of 4x − p nearest to 0 (−2 … 1), so 1, 3 or 5.
inline uint32_t FewestWholeSampleBits(int32_t p)
{
    int32_t v = -(p & 3); // 4x − p for x = p >> 2 (floor), in −3 … 0
    if (v < -2)
        v += 4;
    return KemH264MvdBits(v);
}

// Large-diamond positions in test order, and the positions each last move makes new.
enum
{
    kUp,
    kUpLeft,
    kUpRight,
    kLeft,
    kRight,
    kDownLeft,
    kDownRight,
    kDown
};
const int8_t kLarge[8][2] = {{0, -2}, {-1, -1}, {1, -1}, {-2, 0}, {2, 0}, {-1, 1}, {1, 1}, {0, 2}};
const uint8_t kAfterMove[8] = {
    (1 << kUp) | (1 << kUpLeft) | (1 << kUpRight) | (1 << kLeft) | (1 << kRight),      // up
    (1 << kUp) | (1 << kUpLeft) | (1 << kLeft),                                        // up-left
    (1 << kUp) | (1 << kUpRight) | (1 << kRight),                                      // up-right
    (1 << kUp) | (1 << kUpLeft) | (1 << kLeft) | (1 << kDownLeft) | (1 << kDown),      // left
    (1 << kUp) | (1 << kUpRight) | (1 << kRight) | (1 << kDownRight) | (1 << kDown),   // right
    (1 << kLeft) | (1 << kDownLeft) | (1 << kDown),                                    // down-left
    (1 << kRight) | (1 << kDownRight) | (1 << kDown),                                  // down-right
    (1 << kLeft) | (1 << kRight) | (1 << kDownLeft) | (1 << kDownRight) | (1 << kDown) // down
};

uint32_t DiamondEntry(KemH264MeState* state, KemH264Mv predictor, KemH264Mv* bestOut, uint32_t partition,
                      uint32_t lambda, KemH264Mv start, uint32_t bestCost, int32_t, int32_t, int32_t, int32_t)
{
    return KemH264MeDiamondSearch(state, predictor, bestOut, partition, lambda, start, bestCost);
}

uint32_t GridEntry(KemH264MeState* state, KemH264Mv start, KemH264Mv predictor, uint32_t partition, uint32_t lambda,
                   uint32_t bestCost, KemH264Mv* out)
{
    return KemH264MeSubPelGrid(state, start, out, bestCost, predictor.x, predictor.y, partition, lambda);
}

// One cross (left, right, up, down at distance d) around centre, then the two diagonals beside
// the last direction that improved.
uint32_t PatternAt(KemH264MeState* s, KemH264Mv centre, int32_t d, KemH264Mv predictor, uint32_t partition,
                   uint32_t lambda, uint32_t bestCost, KemH264Mv* best)
{
    enum
    {
        kNone,
        kL,
        kR,
        kU,
        kD
    } last = kNone;
    const struct
    {
        int32_t dx, dy;
        decltype(last) direction;
    } cross[4] = {{-d, 0, kL}, {d, 0, kR}, {0, -d, kU}, {0, d, kD}};
    for (const auto& c : cross)
    {
        const uint32_t cost = SubPelCost(s, partition, lambda, predictor, centre.x + c.dx, centre.y + c.dy, bestCost);
        if (cost < bestCost)
        {
            bestCost = cost;
            *best = Mv(centre.x + c.dx, centre.y + c.dy);
            last = c.direction;
        }
    }
    int32_t diagonals[2][2] = {};
    switch (last)
    {
    case kNone:
        return bestCost;
    case kD:
        diagonals[0][0] = -d, diagonals[0][1] = d, diagonals[1][0] = d, diagonals[1][1] = d;
        break;
    case kL:
        diagonals[0][0] = -d, diagonals[0][1] = d, diagonals[1][0] = -d, diagonals[1][1] = -d;
        break;
    case kR:
        diagonals[0][0] = d, diagonals[0][1] = d, diagonals[1][0] = d, diagonals[1][1] = -d;
        break;
    case kU:
        diagonals[0][0] = -d, diagonals[0][1] = -d, diagonals[1][0] = d, diagonals[1][1] = -d;
        break;
    }
    for (const auto& g : diagonals)
    {
        const uint32_t cost = SubPelCost(s, partition, lambda, predictor, centre.x + g[0], centre.y + g[1], bestCost);
        if (cost < bestCost)
        {
            bestCost = cost;
            *best = Mv(centre.x + g[0], centre.y + g[1]);
        }
    }
    return bestCost;
}
} // namespace

void KemH264EncSliceSearchInit(KemH264SearchTable* table, uint32_t meMethod)
{
    // The video kernel table's SAD kernels themselves, read when a slice starts (so an upgrade
    // of the table is seen by the next slice) rather than through a forwarder per position.
    const KemVideoKernelTable& k = KemVideoKernels;
    table->sad[KemH264Partition16x16] = k.sad16x16;
    table->sad[KemH264Partition16x8] = k.sad16x8;
    table->sad[KemH264Partition8x16] = k.sad8x16;
    table->sad[KemH264Partition8x8] = k.sad8x8;
    table->sad[KemH264Partition8x4] = k.sad8x4;
    table->sad[KemH264Partition4x8] = k.sad4x8;
    table->sad[KemH264Partition4x4] = k.sad4x4;
    const bool full = meMethod == KemH264MeMethodFull;
    table->integerSearch = full ? KemH264MeFullSearch : DiamondEntry;
    table->subPelRefine = full ? GridEntry : KemH264MeSubPelPattern;
    table->quarterPelDiamond = KemH264MeQuarterPelDiamond;
    table->inverseTransform4x4 = KemH264EncoderKernels.inverseTransform4x4;
}

uint32_t KemH264MeSubPelSad(KemH264MeState* s, uint32_t partition, KemH264Mv candidate)
{
    // The average of two planes is compared as it is formed, never stored.
    const uint8_t* a = nullptr;
    const uint8_t* b = nullptr;
    if (!KemH264HalfSamplePlanesAt(s->planes, s->refStride, candidate, &a, &b))
        return s->table->sad[partition](s->source, s->sourceStride, a, s->refStride);
    return KemH264EncoderKernels.quarterPelSad(s->source, s->sourceStride, a, b, s->refStride,
                                               KemH264PartitionWidth[partition], KemH264PartitionHeight[partition]);
}

uint32_t KemH264MeDiamondSearch(KemH264MeState* s, KemH264Mv predictor, KemH264Mv* bestOut, uint32_t partition,
                                uint32_t lambda, KemH264Mv start, uint32_t bestCost)
{
    // What every position reads, held here: read through the state, each would be loaded again
    // after every call of the SAD kernel (which could have written the state, as far as the
    // compiler knows).
    const KemH264MeSadFunc sad = s->table->sad[partition];
    const uint8_t* const source = s->source;
    const uint8_t* const plane = s->planes[0];
    const int32_t sourceStride = s->sourceStride, refStride = s->refStride;
    const int32_t px = predictor.x, py = predictor.y;
    // IntegerCost's rule: a position whose vector bits alone reach the bound costs the largest value.
    const auto cost = [&](int32_t x, int32_t y, uint32_t bound) -> uint32_t
    {
        const uint32_t bits = KemH264MvCost(lambda, 4 * x - px, 4 * y - py);
        if (bits >= bound)
            return UINT32_MAX;
        return bits + sad(source, sourceStride, plane + y * refStride + x, refStride);
    };
    int32_t bestX = start.x, bestY = start.y;
    const uint32_t steps = s->diamondSteps;
    // Every position's vector bits are at least those of the cheapest vector there is: once they
    // reach the best cost, no position of this search can be strictly cheaper, and the search
    // ends where it stands (the result it would reach, without the positions' bits and tests:
    // over half the searches of a P picture end so at their start).
    const uint32_t fewestBits = lambda * (FewestWholeSampleBits(px) + FewestWholeSampleBits(py));
    uint32_t tested = 0xFF; // the first step tests all eight positions
    for (uint32_t step = 0; step < steps && fewestBits < bestCost; ++step)
    {
        const int32_t cx = bestX, cy = bestY;
        int32_t move = -1;
        for (int32_t p = 0; p < 8; ++p)
        {
            if ((tested & (1u << p)) == 0)
                continue;
            const int32_t x = cx + kLarge[p][0], y = cy + kLarge[p][1];
            const uint32_t c = cost(x, y, bestCost);
            if (c < bestCost)
            {
                bestCost = c;
                bestX = x;
                bestY = y;
                move = p;
            }
        }
        if (move < 0)
            break;
        tested = kAfterMove[move];
    }
    if (steps != 0 && fewestBits < bestCost)
    {
        const int32_t cx = bestX, cy = bestY;
        const int8_t small[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        for (const auto& o : small)
        {
            const uint32_t c = cost(cx + o[0], cy + o[1], bestCost);
            if (c < bestCost)
            {
                bestCost = c;
                bestX = cx + o[0];
                bestY = cy + o[1];
            }
        }
    }
    *bestOut = Mv(bestX, bestY);
    return bestCost;
}

uint32_t KemH264MeFullSearch(KemH264MeState* s, KemH264Mv predictor, KemH264Mv* bestOut, uint32_t partition,
                             uint32_t lambda, KemH264Mv start, uint32_t bestCost, int32_t xMin, int32_t xMax,
                             int32_t yMin, int32_t yMax)
{
    KemH264Mv best = start;
    for (int32_t dx = xMin; dx <= xMax; ++dx)
        for (int32_t dy = yMin; dy <= yMax; ++dy)
        {
            const int32_t x = start.x + dx, y = start.y + dy;
            const uint32_t cost = IntegerCost(s, partition, lambda, predictor, x, y, bestCost);
            if (cost < bestCost)
            {
                bestCost = cost;
                best = Mv(x, y);
            }
        }
    *bestOut = best;
    return bestCost;
}

uint32_t KemH264MeSubPelPattern(KemH264MeState* s, KemH264Mv start, KemH264Mv predictor, uint32_t partition,
                                uint32_t lambda, uint32_t bestCost, KemH264Mv* out)
{
    KemH264Mv best = start;
    // No quarter-sample vector takes fewer bits than the predictor itself (one per component):
    // past that bound every position of the patterns would be refused.
    if (2 * lambda >= bestCost)
    {
        *out = best;
        return bestCost;
    }
    if (s->halfSample)
        bestCost = PatternAt(s, start, 2, predictor, partition, lambda, bestCost, &best);
    if (s->quarterSample)
        bestCost = PatternAt(s, best, 1, predictor, partition, lambda, bestCost, &best);
    *out = best;
    return bestCost;
}

uint32_t KemH264MeSubPelGrid(KemH264MeState* s, KemH264Mv start, KemH264Mv* out, uint32_t bestCost, int32_t predictorX,
                             int32_t predictorY, uint32_t partition, uint32_t lambda)
{
    const KemH264Mv predictor = Mv(predictorX, predictorY);
    KemH264Mv best = start;
    const int32_t half = int32_t(s->halfSample), quarter = int32_t(s->quarterSample);
    for (int32_t dx = -2 * half; dx <= 2 * half; dx += 2)
        for (int32_t dy = -2 * half; dy <= 2 * half; dy += 2)
        {
            const uint32_t cost = SubPelCost(s, partition, lambda, predictor, start.x + dx, start.y + dy, bestCost);
            if (cost < bestCost)
            {
                bestCost = cost;
                best = Mv(start.x + dx, start.y + dy);
            }
        }
    const KemH264Mv centre = best;
    for (int32_t dx = -quarter; dx <= quarter; ++dx)
        for (int32_t dy = -quarter; dy <= quarter; ++dy)
        {
            const uint32_t cost = SubPelCost(s, partition, lambda, predictor, centre.x + dx, centre.y + dy, bestCost);
            if (cost < bestCost)
            {
                bestCost = cost;
                best = Mv(centre.x + dx, centre.y + dy);
            }
        }
    *out = best;
    return bestCost;
}

uint32_t KemH264MeQuarterPelDiamond(KemH264MeState* s, KemH264Mv* start, uint32_t bestCost, uint32_t partition,
                                    uint32_t lambda)
{
    // Neighbours left, right, up, down; the one opposite a move is where the step came from.
    const int8_t kStep[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    const int32_t kOpposite[4] = {1, 0, 3, 2};
    KemH264Mv best = *start;
    int32_t cameFrom = -1;
    // No quarter-sample vector takes fewer bits than the predictor itself (one per component).
    for (int32_t step = 0; step < 8 && 2 * lambda < bestCost; ++step)
    {
        const KemH264Mv centre = best;
        int32_t move = -1;
        for (int32_t k = 0; k < 4; ++k)
        {
            if (k == cameFrom)
                continue;
            const int32_t x = centre.x + kStep[k][0], y = centre.y + kStep[k][1];
            const uint32_t cost = SubPelCost(s, partition, lambda, s->predictor, x, y, bestCost);
            if (cost < bestCost)
            {
                bestCost = cost;
                best = Mv(x, y);
                move = k;
            }
        }
        if (move < 0)
            break;
        cameFrom = kOpposite[move];
    }
    *start = best;
    return bestCost;
}

uint32_t KemH264MeCostHalfPel(KemH264MeState* s, uint32_t* best, uint32_t partition, uint32_t lambda,
                              KemH264Mv predictor, KemH264Mv candidate, int32_t* outX, int32_t* outY)
{
    const uint32_t cost = SubPelCost(s, partition, lambda, predictor, candidate.x, candidate.y, *best);
    if (cost >= *best)
        return 0;
    *best = cost;
    *outX = candidate.x;
    *outY = candidate.y;
    return 1;
}

uint32_t KemH264MeCostQuarterPel(KemH264MeState* s, uint32_t* best, uint32_t partition, uint32_t lambda,
                                 KemH264Mv predictor, KemH264Mv candidate, int32_t* outX, int32_t* outY)
{
    return KemH264MeCostHalfPel(s, best, partition, lambda, predictor, candidate, outX, outY);
}
