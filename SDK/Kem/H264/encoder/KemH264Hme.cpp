/*
 * Estimates coarse motion for a picture by matching 4 × 4 blocks of reduced pictures, then scaling
 * the vectors up into the macroblock records. KemH264HmeConstruct builds a linked list of levels,
 * and KemH264HmeSetQp gives them the bit weight the costs use. For each picture KemH264HmeSearch
 * writes vectors into the coarsest level, and KemH264HmeFinish completes that level and carries
 * the result to level 0. The level arrays are the state shared between the two passes, so each
 * search range must be done before the first finish starts. The pyramid functions at the end
 * allocate and free the reduced pictures both passes read.
 */
#include "H264/encoder/KemH264Hme.h"

#include <cstdlib>
#include <cstring>

#include "H264/encoder/KemH264EncMotion.h"
#include "H264/encoder/KemH264EncSqLyrData.h"

namespace
{
// Cost of one vector bit in units of full-size SAD, indexed by QP; the index must already be
// clamped to 0 … 51. QP 28 gives 6.
constexpr uint32_t kLambda[52] = {1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1, 1,  1,
                                  2,  2,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  8,  8,  9, 10, 12,
                                  14, 15, 16, 17, 20, 23, 27, 30, 33, 36, 39, 43, 47, 50, 54, 58};
// SearchBlock compares a predictor's cost against twice this value, so a higher QP accepts a
// poorer match. QP 28 gives 134, a limit of 268.
constexpr uint32_t kSkipThreshold[52] = {1,   1,   1,   1,   1,    2,    3,    3,    5,    7,    9,    12,   16,
                                         16,  19,  23,  28,  35,   43,   52,   63,   76,   86,   97,   107,  110,
                                         116, 125, 134, 147, 167,  189,  215,  265,  310,  362,  424,  496,  563,
                                         639, 725, 756, 901, 1079, 1299, 1573, 1914, 2341, 2876, 5356, 6866, 8800};

int32_t ClampQp(int32_t qp)
{
    return qp < 0 ? 0 : qp > 51 ? 51 : qp;
}

// Length of the se(v) code of d, over the range the shared table covers.
uint32_t SeBits(int32_t d)
{
    // Beyond this cap the length stops growing: d = 1535 and anything larger both count as 23
    // bits.
    if (d > 1535)
        d = 1535;
    if (d < -1535)
        d = -1535;
    // Positive values take the odd code numbers and the rest the even ones: 3 becomes 5, −3
    // becomes 6, 0 stays 0.
    uint32_t code = d > 0 ? (uint32_t)(2 * d - 1) : (uint32_t)(-2 * d);
    uint32_t n = 0;
    // n is the floor of log2(code + 1), the number of leading zeros in the Exp-Golomb code. For d
    // = 3, code + 1 is 6, so n = 2 and the length is 5 bits; d = 0 takes 1 bit.
    for (uint32_t v = code + 1; v > 1; v >>= 1)
        ++n;
    return 2 * n + 1;
}

template <typename T> T* AllocArray(KemAllocator* a, uint32_t count)
{
    uint64_t bytes = (uint64_t)count * sizeof(T);
    // The product is formed in 64 bits so that it cannot wrap before it is compared with the
    // allocator's limit. A count of zero also returns null, which AllocArrays treats as a failure.
    if (bytes == 0 || bytes > a->maxSize)
        return nullptr;
    T* p = (T*)KemAllocatorAllocate(a, (uint32_t)bytes);
    // Zeroing matters to the callers: a new level starts with no block excluded and with zero
    // vectors.
    if (p)
        memset(p, 0, (size_t)bytes);
    return p;
}

// The deallocator is told the size, so count must be the one used for the allocation. The pointer
// is cleared through the reference, which makes a repeated call do nothing.
template <typename T> void FreeArray(KemAllocator* a, T*& p, uint32_t count)
{
    if (p)
        KemAllocatorDeallocate(a, p, count * (uint32_t)sizeof(T));
    p = nullptr;
}

// Works on a partly allocated level too, because null arrays are passed over; l->count must be
// unchanged since AllocArrays.
void FreeArrays(KemH264HmeLevel* l)
{
    KemAllocator* a = l->allocator;
    FreeArray(a, l->vectors, l->count);
    FreeArray(a, l->excluded, l->count);
    FreeArray(a, l->onGrid, l->count);
    FreeArray(a, l->minX, l->count);
    FreeArray(a, l->maxX, l->count);
    FreeArray(a, l->minY, l->count);
    FreeArray(a, l->maxY, l->count);
}

bool AllocArrays(KemH264HmeLevel* l)
{
    KemAllocator* a = l->allocator;
    l->vectors = AllocArray<KemH264Mv>(a, l->count);
    l->excluded = AllocArray<uint8_t>(a, l->count);
    l->onGrid = AllocArray<uint8_t>(a, l->count);
    l->minX = AllocArray<int32_t>(a, l->count);
    l->maxX = AllocArray<int32_t>(a, l->count);
    l->minY = AllocArray<int32_t>(a, l->count);
    l->maxY = AllocArray<int32_t>(a, l->count);
    // Either all seven arrays exist or none does, so the rest of the code tests only vectors to
    // know whether a level is usable.
    if (!l->vectors || !l->excluded || !l->onGrid || !l->minX || !l->maxX || !l->minY || !l->maxY)
    {
        FreeArrays(l);
        return false;
    }
    for (uint32_t by = 0; by < l->height; ++by)
        for (uint32_t bx = 0; bx < l->width; ++bx)
        {
            uint32_t i = by * l->width + bx;
            // The limits let a block start up to 16 samples before the first column or row, or 16
            // samples past the far edge of the block grid. With bx = 3 and width = 10 the block
            // starts at sample 12, so x runs from −28 (start −16) to 44 (start 56).
            l->minX[i] = -4 * (int32_t)bx - 16;
            l->maxX[i] = 4 * ((int32_t)l->width - (int32_t)bx) + 16;
            l->minY[i] = -4 * (int32_t)by - 16;
            l->maxY[i] = 4 * ((int32_t)l->height - (int32_t)by) + 16;
        }
    return true;
}

void SetGrid(KemH264HmeLevel* l)
{
    // The old marks are cleared first because a level's steps can change when it is reconfigured.
    memset(l->onGrid, 0, l->count);
    // Steps must be non-zero or these loops would not advance. A stepX of 2 on a width of 5 marks
    // columns 0, 2 and 4.
    for (uint32_t y = 0; y < l->height; y += l->stepY)
        for (uint32_t x = 0; x < l->width; x += l->stepX)
            l->onGrid[y * l->width + x] = 1;
}

// Sizes, steps, ranges and links of every level from level0's sizes.
void Configure(KemH264HmeLevel* level0, uint32_t stepX, uint32_t stepY, int32_t rangeX, int32_t rangeY)
{
    uint32_t index = 0;
    for (KemH264HmeLevel* l = level0; l; l = l->coarser, ++index)
    {
        // Being last depends on the current chain length, so a level that was last before and now
        // has a coarser one is reset to a full grid and no range.
        bool last = !l->coarser;
        l->levelIndex = index;
        l->scale = 2 << index;
        l->stepX = last ? stepX : 1;
        l->stepY = last ? stepY : 1;
        l->rangeX = last ? rangeX : 0;
        l->rangeY = last ? rangeY : 0;
        SetGrid(l);
    }
}

// The search context pointed at one block: the block in the current level picture as source,
// the block's position in the reference level picture as plane 0.
typedef KemH264MotionSearchContext* BlockView;

const KemH264Picture* LevelPicture(const KemH264Picture* head, uint32_t level)
{
    // Running off the end of a short chain yields null, which Ready turns into an early return of
    // the whole pass.
    const KemH264Picture* p = head;
    for (uint32_t i = 0; i < level && p; ++i)
        p = p->links[KEM_H264_PYRAMID_LOWER];
    return p;
}

// A BlockView is a pointer to the one shared context, so v means whichever block View was last
// called for; two views cannot be held at once.
uint32_t Sad(const BlockView& v, KemH264Mv mv)
{
    return KemH264SearchCandidateCost(v, mv.x, mv.y, KemH264Partition4x4);
}

// Level L ≥ 1 blocks cover 2^(L-1) macroblocks each way; level-0 blocks half a macroblock.
uint32_t MbOfBlock(uint32_t levelIndex, uint32_t bx, uint32_t by, uint32_t mbWidth)
{
    if (levelIndex == 0)
        return (by / 2) * mbWidth + bx / 2;
    // At level 2, block (3, 1) with 20 macroblocks per row starts in macroblock 2 · 20 + 6 = 46.
    return (by << (levelIndex - 1)) * mbWidth + (bx << (levelIndex - 1));
}

// Takes 32-bit components so that a doubled vector is limited before it is narrowed to 16 bits.
KemH264Mv ClampToBlock(const KemH264HmeLevel* l, uint32_t i, int32_t x, int32_t y)
{
    x = x < l->minX[i] ? l->minX[i] : x > l->maxX[i] ? l->maxX[i] : x;
    y = y < l->minY[i] ? l->minY[i] : y > l->maxY[i] ? l->maxY[i] : y;
    return KemH264Mv{(int16_t)x, (int16_t)y};
}

// Working state of one search or finish call. Each call builds its own on the stack together with
// its context, so ranges running at once share only the level arrays and the pictures.
struct Searcher
{
    KemH264HmeLevel* level;
    const KemH264Picture* current;
    const KemH264Picture* reference;
    uint32_t mbWidth;
    // Lower end of the macroblock range, used by SearchBlock to keep away from vectors that
    // another range may be writing.
    uint32_t firstMb;
    KemH264MotionSearchContext* context;

    BlockView View(uint32_t bx, uint32_t by) const
    {
        // The method is const but overwrites the shared context. Both strides are set along with
        // the pointers since the current and reference pictures may differ in stride.
        KemH264MeState& s = context->state;
        s.sourceStride = current->lumaStride;
        s.source = current->y + 4 * (int64_t)by * current->lumaStride + 4 * bx;
        s.refStride = reference->lumaStride;
        s.planes[0] = reference->y + 4 * (int64_t)by * reference->lumaStride + 4 * bx;
        return context;
    }

    uint32_t MbOf(uint32_t bx, uint32_t by) const { return MbOfBlock(level->levelIndex, bx, by, mbWidth); }

    uint32_t Cost(const BlockView& v, KemH264Mv mv, KemH264Mv pred) const
    {
        // Converts a difference in samples of this level to quarter samples at full size, the unit
        // vectors are coded in. One sample at level 0 is 2 full samples, or 8 quarters: code
        // number 15, hence 9 bits.
        int32_t f = 1 << (level->levelIndex + 3);
        uint32_t bits = SeBits((mv.x - pred.x) * f) + SeBits((mv.y - pred.y) * f);
        // The SAD is scaled by the number of full-size samples each reduced sample stands for, 4
        // at level 0 and 16 at level 1, so that lambda weighs bits the same at every level.
        return bits * level->lambda + Sad(v, mv) * (4u << (2 * level->levelIndex));
    }

    void SearchBlock(uint32_t bx, uint32_t by)
    {
        KemH264HmeLevel* l = level;
        uint32_t i = by * l->width + bx;
        BlockView v = View(bx, by);
        // Must equal the SAD factor in Cost, because the predictor's cost is worked out below
        // without calling it.
        uint32_t area = 4u << (2 * l->levelIndex);

        // Spatial predictor among left, top and top-left grid neighbours written by this range.
        KemH264Mv pred{0, 0};
        KemH264Mv tried[3];
        uint32_t nTried = 0, bestSad = 0;
        // For blocks at the left or top edge the unsigned subtractions wrap, so ok has to be
        // tested before x and y are used.
        struct Cand
        {
            bool ok;
            uint32_t x, y;
        } cands[3] = {{bx >= l->stepX, bx - l->stepX, by},
                      {by >= l->stepY, bx, by - l->stepY},
                      {bx >= l->stepX && by >= l->stepY, bx - l->stepX, by - l->stepY}};
        for (const Cand& c : cands)
        {
            // A neighbour whose macroblock lies before the range may be in the middle of being
            // written by another thread. Skipping it also makes the result independent of thread
            // timing.
            if (!c.ok || MbOf(c.x, c.y) < firstMb)
                continue;
            KemH264Mv mv = l->vectors[c.y * l->width + c.x];
            bool seen = false;
            for (uint32_t k = 0; k < nTried; ++k)
                seen |= tried[k].x == mv.x && tried[k].y == mv.y;
            // An equal vector has an equal SAD and could not win the strict comparison, so only
            // the work is saved.
            if (seen)
                continue;
            // Candidates are ranked by SAD alone, since vector bits are measured from the
            // predictor being chosen here. On a tie the earlier one stays, in the order left, top,
            // top-left.
            uint32_t sad = Sad(v, mv);
            if (nTried == 0 || sad < bestSad)
            {
                pred = mv;
                bestSad = sad;
            }
            tried[nTried++] = mv;
        }

        // Start vector: (0, 0), or the predictor when it is clearly better.
        KemH264Mv best{0, 0};
        // The zero vector pays for its distance from the predictor, which is why the predictor has
        // to be settled first.
        uint32_t bestCost = Cost(v, best, pred);
        if (pred.x != 0 || pred.y != 0)
        {
            // Same value as Cost(v, pred, pred): a zero difference takes one bit per component,
            // hence 2 · lambda.
            uint32_t predCost = Sad(v, pred) * area + 2 * l->lambda;
            // The predictor must beat the zero vector and also be a good match in itself. At QP 28
            // on level 0, a SAD of 50 costs 200 + 12 = 212 and passes the limit of 268; a SAD of
            // 64 costs exactly 268 and fails.
            if (predCost < bestCost && predCost < 2 * KemH264SkipThresholdForQp(l->qp))
            {
                best = pred;
                bestCost = predCost;
            }
        }
        KemH264Mv start = best;
        // The window is the range around the start cut down to the block's limits. With a minimum
        // of −16, a start at −10 and a range of 16, dx begins at −6.
        int32_t dxLo = l->minX[i] - start.x > -l->rangeX ? l->minX[i] - start.x : -l->rangeX;
        int32_t dxHi = l->maxX[i] - start.x < l->rangeX ? l->maxX[i] - start.x : l->rangeX;
        int32_t dyLo = l->minY[i] - start.y > -l->rangeY ? l->minY[i] - start.y : -l->rangeY;
        int32_t dyHi = l->maxY[i] - start.y < l->rangeY ? l->maxY[i] - start.y : l->rangeY;
        for (int32_t dx = dxLo; dx <= dxHi; ++dx)
            for (int32_t dy = dyLo; dy <= dyHi; ++dy)
            {
                KemH264Mv mv{(int16_t)(start.x + dx), (int16_t)(start.y + dy)};
                uint32_t cost = Cost(v, mv, pred);
                // The strict comparison keeps the start vector on a tie, and otherwise the
                // position met first, going column by column.
                if (cost < bestCost)
                {
                    bestCost = cost;
                    best = mv;
                }
            }
        // Later blocks to the right and below read this as their neighbour vector, so blocks must
        // be searched in raster order of macroblocks.
        l->vectors[i] = best;
    }

    void FillFromGrid(uint32_t bx, uint32_t by) { level->vectors[by * level->width + bx] = FillValue(bx, by); }

    // The vector an off-grid block takes from the grid blocks around it; reads only grid
    // blocks, which pass 1 has finished, so any range may compute it for any block.
    KemH264Mv FillValue(uint32_t bx, uint32_t by) const
    {
        KemH264HmeLevel* l = level;
        // Rounds down to the grid block at the top left. With a step of 4, block 6 lies between
        // grid columns 4 and 8.
        uint32_t gx = bx - bx % l->stepX, gy = by - by % l->stepY;
        // Beyond the last grid column or row there is no neighbour on that side, and the block
        // makes do with the ones it has.
        bool right = gx + l->stepX < l->width, below = gy + l->stepY < l->height;
        KemH264Mv cands[5];
        uint32_t n = 0;
        cands[n++] = l->vectors[gy * l->width + gx];
        if (right)
            cands[n++] = l->vectors[gy * l->width + gx + l->stepX];
        if (below)
            cands[n++] = l->vectors[(gy + l->stepY) * l->width + gx];
        if (right && below)
            cands[n++] = l->vectors[(gy + l->stepY) * l->width + gx + l->stepX];
        // The zero vector lies inside the limits of each block, so at least one candidate survives
        // the test below. Coming last, it wins only with a strictly smaller SAD.
        cands[n++] = KemH264Mv{0, 0};
        BlockView v = View(bx, by);
        uint32_t i = by * l->width + bx;
        KemH264Mv best{0, 0};
        uint32_t bestSad = 0;
        bool have = false;
        for (uint32_t k = 0; k < n; ++k)
        {
            // A candidate outside this block's limits would read past the reference border.
            if (cands[k].x < l->minX[i] || cands[k].x > l->maxX[i] || cands[k].y < l->minY[i] ||
                cands[k].y > l->maxY[i])
                continue;
            // Unlike in SearchBlock, no vector bits are counted here; the best match alone
            // decides.
            uint32_t sad = Sad(v, cands[k]);
            if (!have || sad < bestSad)
            {
                best = cands[k];
                bestSad = sad;
                have = true;
            }
        }
        return best;
    }
};

// The level pass 1 searches: the coarsest one (the only one with a sparse grid and a range).
// With one level that is level 0, otherwise level 1 or below it.
KemH264HmeLevel* SearchLevel(KemH264HmeLevel* level0)
{
    KemH264HmeLevel* l = level0;
    while (l->coarser)
        l = l->coarser;
    return l;
}

bool Ready(const KemH264HmeLevel* level0, const KemH264HmeFrame* frame, const KemH264HmeLevel* l,
           const KemH264Picture** current, const KemH264Picture** reference)
{
    // A level without arrays or a frame without pictures makes the pass return without touching
    // any vector. The current chain already starts at level 0, whereas the reference is full size,
    // so its level 0 is one link further down.
    if (!level0->vectors || !frame || !frame->current || !frame->reference)
        return false;
    *current = LevelPicture(frame->current, l->levelIndex);
    *reference = LevelPicture(frame->reference->links[KEM_H264_PYRAMID_LOWER], l->levelIndex);
    return *current && *reference;
}

// The block of level l (≥ 1) that macroblock (mx, my) owns: the one whose top-left sample lies
// in it. False when the macroblock owns none (coarser levels cover 2 × 2 macroblocks and more).
bool OwnedBlock(const KemH264HmeLevel* l, uint32_t mx, uint32_t my, uint32_t* bx, uint32_t* by)
{
    // The level index must be at least 1, or the shift would wrap. At level 3 the shift is 2 and
    // the mask 3: macroblock (4, 8) owns block (1, 2), while (5, 8) owns none.
    uint32_t shift = l->levelIndex - 1, mask = (1u << shift) - 1;
    if ((mx & mask) != 0 || (my & mask) != 0)
        return false;
    *bx = mx >> shift;
    *by = my >> shift;
    // Level sizes round down when halved, so a macroblock at the right or bottom edge can map past
    // the last block. Widths 10, 5, 2 leave macroblock column 4 without a block at level 2.
    return *bx < l->width && *by < l->height;
}

// The final vector of a block of a level finer than the searched one: its coarser block's
// vector doubled and clamped into the block's limits (these levels have no range, so the
// projected start is the result). Computed from the searched level's grid alone, so ranges
// finishing at once never read what another range writes.
KemH264Mv Resolve(const Searcher& coarsest, const KemH264HmeLevel* l, uint32_t bx, uint32_t by)
{
    uint32_t i = by * l->width + bx;
    // Tested at each level of the recursion, so an excluded block gets zero whatever its coarser
    // block holds.
    if (l->excluded[i])
        return KemH264Mv{0, 0};
    // An off-grid vector is recomputed instead of read, because the range that owns it may be
    // storing it at this moment.
    if (l == coarsest.level)
        return l->onGrid[i] ? l->vectors[i] : coarsest.FillValue(bx, by);
    const KemH264HmeLevel* c = l->coarser;
    // Halving an odd size leaves the last column or row without a coarser block of its own, so it
    // shares the last one: widths 5 and 2 send block 4 to block 1.
    uint32_t cx = bx / 2 < c->width ? bx / 2 : c->width - 1, cy = by / 2 < c->height ? by / 2 : c->height - 1;
    KemH264Mv v = Resolve(coarsest, c, cx, cy);
    return ClampToBlock(l, i, 2 * v.x, 2 * v.y);
}
} // namespace

uint32_t KemH264LambdaForQp(int32_t qp)
{
    return kLambda[ClampQp(qp)];
}

uint32_t KemH264SkipThresholdForQp(int32_t qp)
{
    return kSkipThreshold[ClampQp(qp)];
}

// The record is overwritten without freeing anything, so one that is already built has to go
// through KemH264HmeDestruct first.
uint32_t KemH264HmeConstruct(KemH264HmeLevel* level0, uint32_t width, uint32_t height, uint32_t stepX, uint32_t stepY,
                             int32_t rangeX, int32_t rangeY, uint32_t count, KemAllocator* allocator)
{
    if (!level0 || !allocator || count == 0 || stepX == 0 || stepY == 0 || width == 0 || height == 0)
        return KEM_H264_STATUS_INVALID_HME_PARAMETERS;
    memset(level0, 0, sizeof(*level0));
    level0->allocator = allocator;
    level0->width = width;
    level0->height = height;
    level0->count = width * height;
    if (!AllocArrays(level0))
    {
        // Clearing the allocator as well makes a later KemH264HmeDestruct on this record return at
        // once.
        memset(level0, 0, sizeof(*level0));
        return KEM_H264_STATUS_NO_MEMORY;
    }
    // Only level 0 exists at this point; the remaining count − 1 levels are created by this call.
    uint32_t status = KemH264HmeReconfigure(level0, stepX, stepY, rangeX, rangeY, count);
    if (status != 0)
    {
        // Some coarser levels may already be linked when a later one fails, and this releases them
        // along with level 0.
        KemH264HmeDestruct(level0);
        return status;
    }
    return 0;
}

uint32_t KemH264HmeReconfigure(KemH264HmeLevel* level0, uint32_t stepX, uint32_t stepY, int32_t rangeX, int32_t rangeY,
                               uint32_t count)
{
    if (count == 0 || stepX == 0 || stepY == 0 || !level0->vectors)
        return KEM_H264_STATUS_INVALID_HME_PARAMETERS;
    KemH264HmeLevel* l = level0;
    // The count includes level 0, so 3 means two coarser levels. Levels that exist already keep
    // their arrays, including the excluded flags.
    for (uint32_t i = 1; i < count; ++i)
    {
        if (!l->coarser)
        {
            KemAllocator* a = level0->allocator;
            if (a->maxSize < sizeof(KemH264HmeLevel))
                return KEM_H264_STATUS_NO_MEMORY;
            auto* next = (KemH264HmeLevel*)KemAllocatorAllocate(a, sizeof(KemH264HmeLevel));
            if (!next)
                return KEM_H264_STATUS_NO_MEMORY;
            memset(next, 0, sizeof(*next));
            next->allocator = a;
            // Sizes round down but stay at least 1, so a deep chain on a small picture still has a
            // block to search.
            next->width = l->width > 1 ? l->width / 2 : 1;
            next->height = l->height > 1 ? l->height / 2 : 1;
            next->count = next->width * next->height;
            if (!AllocArrays(next))
            {
                KemAllocatorDeallocate(a, next, sizeof(KemH264HmeLevel));
                return KEM_H264_STATUS_NO_MEMORY;
            }
            next->finer = l;
            // Copied so that a level added between two KemH264HmeSetQp calls works with the same
            // weight as the others.
            next->qp = l->qp;
            next->kind = l->kind;
            next->lambda = l->lambda;
            // Linked only once its arrays exist, so a failure leaves a chain of complete levels
            // that can still be freed.
            l->coarser = next;
        }
        l = l->coarser;
    }
    // Levels beyond the new count go.
    KemH264HmeLevel* extra = l->coarser;
    // The chain is cut before the surplus is freed, so no level points at released memory.
    l->coarser = nullptr;
    while (extra)
    {
        KemH264HmeLevel* next = extra->coarser;
        FreeArrays(extra);
        KemAllocatorDeallocate(level0->allocator, extra, sizeof(KemH264HmeLevel));
        extra = next;
    }
    // Has to come after the chain has its final length, since the steps and ranges go to whichever
    // level is last.
    Configure(level0, stepX, stepY, rangeX, rangeY);
    return 0;
}

// The level 0 record belongs to the caller and is not freed. Its array pointers end up null, so a
// second call has nothing left to release.
void KemH264HmeDestruct(KemH264HmeLevel* level0)
{
    if (!level0 || !level0->allocator)
        return;
    KemH264HmeLevel* l = level0->coarser;
    while (l)
    {
        KemH264HmeLevel* next = l->coarser;
        FreeArrays(l);
        KemAllocatorDeallocate(level0->allocator, l, sizeof(KemH264HmeLevel));
        l = next;
    }
    level0->coarser = nullptr;
    FreeArrays(level0);
}

void KemH264HmeSetQp(KemH264HmeLevel* level0, const int32_t qpByKind[4], uint32_t kind)
{
    // Kind 5 masks to 1 and is then treated as 3, while 6 masks to 2. Entry 1 of the table is
    // therefore not read.
    uint32_t k = kind & 3;
    if (k == 1)
        k = 3;
    int32_t qp = ClampQp(qpByKind[k]);
    for (KemH264HmeLevel* l = level0; l; l = l->coarser)
    {
        l->kind = k;
        l->qp = qp;
        l->lambda = KemH264LambdaForQp(qp);
    }
}

void KemH264HmeSearch(KemH264HmeLevel* level0, const KemH264HmeFrame* frame, uint32_t firstMb, uint32_t lastMb)
{
    KemH264HmeLevel* l = SearchLevel(level0);
    KemH264MotionSearchContext context;
    KemH264EncSliceSearchInit(&context.table, KemH264MeMethodFull);
    Searcher s{l, nullptr, nullptr, frame ? frame->mbWidth : 0, firstMb, &context};
    if (!Ready(level0, frame, l, &s.current, &s.reference) || s.mbWidth == 0)
        return;
    // Level 0 has two block rows per macroblock row. A height of 18 blocks with 20 macroblocks per
    // row gives 180, which also caps a lastMb that is too large.
    uint32_t mbCount = s.mbWidth * (level0->height / 2);
    for (uint32_t mb = firstMb; mb <= lastMb && mb < mbCount; ++mb)
    {
        uint32_t mx = mb % s.mbWidth, my = mb / s.mbWidth;
        uint32_t blocks[4][2], n = 0;
        // When level 0 is searched itself, a macroblock owns four blocks, taken as top-left,
        // top-right, bottom-left, bottom-right, so left and top neighbours inside it are done
        // first.
        if (l == level0)
            for (uint32_t k = 0; k < 4; ++k)
                blocks[n][0] = 2 * mx + k % 2, blocks[n++][1] = 2 * my + k / 2;
        else if (OwnedBlock(l, mx, my, &blocks[0][0], &blocks[0][1]))
            n = 1;
        for (uint32_t k = 0; k < n; ++k)
        {
            uint32_t bx = blocks[k][0], by = blocks[k][1];
            if (bx >= l->width || by >= l->height)
                continue;
            uint32_t i = by * l->width + bx;
            // The others are set to zero so that no vector of the previous picture remains.
            // Excluded grid blocks need this most, since they still serve as neighbours and fill
            // candidates.
            if (l->onGrid[i] && !l->excluded[i])
                s.SearchBlock(bx, by);
            else
                l->vectors[i] = KemH264Mv{0, 0};
        }
    }
}

// Filling a block reads grid vectors to its right and below, which can belong to a later range;
// this is why pass 1 must be complete for the whole picture.
void KemH264HmeFinish(KemH264HmeLevel* level0, const KemH264HmeFrame* frame, uint32_t firstMb, uint32_t lastMb)
{
    KemH264HmeLevel* l = SearchLevel(level0);
    KemH264MotionSearchContext context;
    KemH264EncSliceSearchInit(&context.table, KemH264MeMethodFull);
    Searcher s{l, nullptr, nullptr, frame ? frame->mbWidth : 0, firstMb, &context};
    if (!Ready(level0, frame, l, &s.current, &s.reference) || s.mbWidth == 0)
        return;
    uint32_t mbCount = s.mbWidth * (level0->height / 2);
    for (uint32_t mb = firstMb; mb <= lastMb && mb < mbCount; ++mb)
    {
        uint32_t mx = mb % s.mbWidth, my = mb / s.mbWidth;
        if (l == level0)
        {
            for (uint32_t k = 0; k < 4; ++k)
            {
                uint32_t bx = 2 * mx + k % 2, by = 2 * my + k / 2;
                if (bx >= l->width || by >= l->height)
                    continue;
                uint32_t i = by * l->width + bx;
                if (!l->onGrid[i] && !l->excluded[i])
                    s.FillFromGrid(bx, by);
            }
        }
        else
        {
            // Every level from the searched one down to level 1 takes its final vectors; each
            // range writes only the blocks its macroblocks own.
            for (KemH264HmeLevel* m = l; m != level0; m = m->finer)
            {
                uint32_t bx, by;
                if (!OwnedBlock(m, mx, my, &bx, &by))
                    continue;
                uint32_t i = by * m->width + bx;
                // Grid and excluded blocks of the searched level are final and read by every
                // range: left as pass 1 wrote them.
                if (m != l || (!m->onGrid[i] && !m->excluded[i]))
                    m->vectors[i] = Resolve(s, m, bx, by);
            }
            // Level 1 holds one block per macroblock: its vector, doubled, for the four
            // level-0 blocks.
            KemH264HmeLevel* one = level0->coarser;
            // The loop above has just settled this block, as at level 1 each macroblock owns the
            // block with its own coordinates. A macroblock outside the rounded-down level gets
            // zero.
            KemH264Mv v = mx < one->width && my < one->height ? one->vectors[my * one->width + mx] : KemH264Mv{0, 0};
            for (uint32_t k = 0; k < 4; ++k)
            {
                uint32_t bx = 2 * mx + k % 2, by = 2 * my + k / 2;
                if (bx < level0->width && by < level0->height)
                    level0->vectors[by * level0->width + bx] = KemH264Mv{(int16_t)(2 * v.x), (int16_t)(2 * v.y)};
            }
        }
        // Without records the pass still leaves its vectors in level 0.
        if (!frame->records)
            continue;
        KemH264MbRecord* r = &frame->records[mb];
        // All three low bits must be set: a flag byte of 15 qualifies, 6 does not. The index is
        // widened so that a large picture times the stride cannot wrap in 32 bits.
        bool isStatic = frame->analysisFlags && (frame->analysisFlags[(size_t)mb * frame->analysisStride] & 7) == 7;
        if (isStatic)
        {
            r->mbTypeCode = KemH264PMbType16x16;
            // Clears the whole vector array, whereas the 8 × 8 path below writes only entries 0,
            // 4, 8 and 12 and leaves the rest as they were.
            memset(r->vectors, 0, sizeof(r->vectors));
            continue;
        }
        r->mbTypeCode = KemH264PMbType8x8;
        for (uint32_t q = 0; q < 4; ++q)
        {
            uint32_t bx = 2 * mx + q % 2, by = 2 * my + q / 2;
            KemH264Mv v =
                bx < level0->width && by < level0->height ? level0->vectors[by * level0->width + bx] : KemH264Mv{0, 0};
            // One level-0 sample is 2 full samples, or 8 quarter samples, so (3, −1) is stored as
            // (24, −8).
            r->vectors[4 * q] = KemH264Mv{(int16_t)(8 * v.x), (int16_t)(8 * v.y)};
        }
    }
}

KemH264Picture* KemH264PyramidAlloc(uint32_t count, uint32_t width, uint32_t height, KemAlignedAllocator* allocator)
{
    KemH264Picture* head = nullptr;
    KemH264Picture* last = nullptr;
    // Picture records come from the parent allocator and their planes through the aligned one;
    // freeing has to follow the same split.
    KemAllocator* a = allocator->parent;
    for (uint32_t i = 0; i < count; ++i)
    {
        auto* p = a->maxSize >= sizeof(KemH264Picture)
                      ? (KemH264Picture*)KemAllocatorAllocate(a, sizeof(KemH264Picture))
                      : nullptr;
        // A picture whose buffer failed is not linked yet, so its record is released here and the
        // chain free covers only the earlier ones. On the first picture head is still null, which
        // KemH264PictureChainFree accepts.
        if (!p || !KemH264PictureBufferAlloc(p, width, height, false, false, allocator))
        {
            if (p)
                KemAllocatorDeallocate(a, p, sizeof(KemH264Picture));
            KemH264PictureChainFree(head, allocator);
            return nullptr;
        }
        p->links[KEM_H264_PYRAMID_HIGHER] = last;
        p->links[KEM_H264_PYRAMID_LOWER] = nullptr;
        if (last)
            last->links[KEM_H264_PYRAMID_LOWER] = p;
        else
            head = p;
        last = p;
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
    }
    return head;
}

void KemH264PictureChainFree(KemH264Picture* picture, KemAlignedAllocator* allocator)
{
    if (!picture)
        return;
    // Lets a caller pass any picture of the chain and still have all of it freed.
    while (picture->links[KEM_H264_PYRAMID_HIGHER])
        picture = picture->links[KEM_H264_PYRAMID_HIGHER];
    while (picture)
    {
        // The link is read before the record that holds it is released.
        KemH264Picture* next = picture->links[KEM_H264_PYRAMID_LOWER];
        KemH264PictureBufferFree(picture);
        KemAllocatorDeallocate(allocator->parent, picture, sizeof(KemH264Picture));
        picture = next;
    }
}

namespace
{
// Frees the reduced levels only; top and its own buffer stay with the pool.
void FreeLevelsBelow(KemH264Picture* top, KemAlignedAllocator* allocator)
{
    KemH264Picture* chain = top->links[KEM_H264_PYRAMID_LOWER];
    top->links[KEM_H264_PYRAMID_LOWER] = nullptr;
    if (chain)
    {
        // KemH264PictureChainFree climbs the higher links first, so a link from here to top would
        // make it free the pool picture too.
        chain->links[KEM_H264_PYRAMID_HIGHER] = nullptr;
        KemH264PictureChainFree(chain, allocator);
    }
}
} // namespace

uint32_t KemH264DpbAllocPyramids(KemH264Dpb* store, uint32_t count, KemAlignedAllocator* allocator)
{
    // Written as i + 1 < len so that an empty store does not wrap to a huge bound.
    for (uint32_t i = 0; i + 1 < store->len; ++i)
    {
        // The picture must have no levels yet, since its lower link is overwritten below and an
        // older chain would be lost.
        KemH264Picture* top = store->pictures[i];
        KemH264Picture* last = nullptr;
        uint32_t w = top->width, h = top->height;
        KemAllocator* a = allocator->parent;
        for (uint32_t k = 0; k < count; ++k)
        {
            // Halved before the allocation, so the first level is already half size: 1920 × 1080
            // gives 960 × 540, then 480 × 270. KemH264PyramidAlloc instead starts at the size it
            // is given.
            w = w > 1 ? w / 2 : 1;
            h = h > 1 ? h / 2 : 1;
            auto* p = a->maxSize >= sizeof(KemH264Picture)
                          ? (KemH264Picture*)KemAllocatorAllocate(a, sizeof(KemH264Picture))
                          : nullptr;
            if (!p || !KemH264PictureBufferAlloc(p, w, h, true, true, allocator))
            {
                if (p)
                    KemAllocatorDeallocate(a, p, sizeof(KemH264Picture));
                // Includes picture i, whose chain may be partly built; each finished level was
                // linked at once and can be reached from its pool picture.
                for (uint32_t j = 0; j <= i; ++j)
                    FreeLevelsBelow(store->pictures[j], allocator);
                return KEM_H264_STATUS_NO_MEMORY;
            }
            p->links[KEM_H264_PYRAMID_LOWER] = nullptr;
            p->links[KEM_H264_PYRAMID_HIGHER] = last; // the first level's head stays apart from the pool picture
            if (last)
                last->links[KEM_H264_PYRAMID_LOWER] = p;
            else
                top->links[KEM_H264_PYRAMID_LOWER] = p;
            last = p;
        }
    }
    return 0;
}

void KemH264DpbFreePyramids(KemH264Dpb* store)
{
    if (store->len < 2)
        return;
    // Frees through the store's own allocator, so the pyramids must have been allocated with that
    // same one.
    for (uint32_t i = 0; i + 1 < store->len; ++i)
        FreeLevelsBelow(store->pictures[i], store->allocator);
}
