/*
 * Picks a quantiser for each picture and macroblock so that a layer's coded bits follow its target
 * rate. KemRCGetFrameQP refreshes the target, splits it into budgets per temporal id and, unless
 * the mode is 0, scales the QP of the last picture of that id by the bits it took and by the
 * change in cost. After coding, KemRCUpdateFrame_ feeds the real size and average QP back as that
 * history and moves the buffer. The two must alternate, picture by picture, because the update
 * reads the cost, flags, QP and budgets that the QP step left in the shared state. Macroblock QPs
 * are then derived from the picture's QP, and a separate helper reports motion against the four
 * neighbours.
 */
#include "H264/encoder/KemH264RateControl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "H264/encoder/KemH264EncSqLyrData.h"
#include "H264/encoder/KemH264EncoderKernels.h"
#include "H264/encoder/KemH264GdState.h"
#include "H264/common/KemH264Status.h"
#include "Os/KemLog.h"

namespace
{
// Fractions of 2^20, truncated: kQ005 is 0.05, kQ01 is 0.1, kQ015 is 0.15, kQ02 is 0.2 and kQ06 is
// 0.6.
constexpr int32_t kOne = KEM_RC_Q20_ONE;
constexpr int32_t kQ005 = 52428;
constexpr int32_t kQ01 = 104857;
constexpr int32_t kQ02 = 209715;
constexpr int32_t kQ06 = 629145;
constexpr int32_t kQ015 = 157286;

// Rounds to nearest through the added half. MulQ20(100000, kQ06) is 60000, where plain truncation
// would give 59999. The product is formed in 64 bits, but the result has to fit 32.
int32_t MulQ20(int64_t x, int64_t y)
{
    return (int32_t)((x * y + 524288) >> 20);
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// log2(1 + 2^-i) in Q20, i = 1..20.
constexpr int32_t kLog2Steps[20] = {613378, 337566, 178179, 91711, 46551, 23454, 11773, 5898, 2952, 1477,
                                    738,    369,    185,    92,    46,    23,    12,    6,    3,    1};

// 16384 × 2^(i/6): six QP steps double the quantiser step, so one octave is enough for KemRCQstep.
constexpr uint32_t kQstep6[6] = {16384, 18390, 20643, 23170, 26008, 29193};

// First index of the refresh table reaching each QP offset 0..51.
constexpr uint8_t kRefreshIndex[52] = {0,   1,   3,   5,   7,   9,   11,  14,  17,  20,  23,  26,  29,
                                       33,  37,  41,  45,  49,  53,  57,  61,  66,  71,  76,  82,  87,
                                       92,  97,  102, 107, 112, 117, 122, 127, 132, 137, 142, 147, 151,
                                       156, 161, 166, 171, 176, 181, 186, 191, 196, 201, 206, 211, 216};

// Softer QP at motion boundaries.
constexpr uint8_t kSubjectiveQp[52] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 15, 16,
                                       17, 18, 18, 19, 20, 20, 21, 22, 23, 24, 24, 25, 26, 27, 28, 29, 30, 31,
                                       32, 33, 34, 35, 35, 35, 36, 37, 38, 39, 40, 41, 42, 43, 43, 44};

// Intra QP in skip-accounting mode by the buffer room, for small, middle and large pictures.
struct IntraQpRow
{
    // The row applies to a room strictly below this value.
    int32_t room;
    uint8_t qp[3];
};
// Rows must stay in ascending order of room, since the lookup takes the first that matches.
constexpr IntraQpRow kIntraQp[] = {{10000, {36, 36, 36}},  {20000, {32, 32, 36}},  {25000, {32, 32, 32}},
                                   {50000, {30, 32, 32}},  {75000, {28, 30, 32}},  {100000, {26, 30, 32}},
                                   {150000, {24, 28, 30}}, {200000, {22, 26, 30}}, {300000, {20, 24, 28}},
                                   {400000, {20, 22, 26}}, {600000, {20, 20, 24}}, {800000, {20, 20, 22}}};

// A room of 60000 with 1200 macroblocks uses the middle column of the 75000 row, giving 30.
// Negative room falls into the first row (36), and 800000 or more gives 20.
int32_t IntraQpFromRoom(int32_t room, uint32_t numMbs)
{
    const int col = numMbs <= 400 ? 0 : (numMbs <= 1200 ? 1 : 2);
    for (const IntraQpRow& r : kIntraQp)
        if (room < r.room)
            return r.qp[col];
    return 20;
}

// The bound is an eighth of a second's bits in mode 3 and 5 % otherwise. It has to follow each
// change of target, which is why KemRCBudgetSplit ends by calling this.
void UpdateBounds(KemH264RateControl* rc)
{
    rc->bound = MulQ20(rc->target, rc->mode == 3 ? kOne / 8 : kQ005);
    rc->lowerBound = -rc->bound;
}

// A rate of 0 becomes 100 bits per second so that the target is never zero. The product is formed
// in 64 bits and saturates from 2147484 kbps upwards.
int32_t TargetFromKbps(uint32_t kbps)
{
    return kbps == 0 ? 100 : (int32_t)std::min<uint64_t>((uint64_t)kbps * 1000, INT32_MAX);
}

// Chooses the narrower clamp on the bit ratio in KemRCFrameQp_. Without a degradation state the
// narrow one applies.
bool AtLowerTemporalLimit(const KemH264GdState* gd)
{
    return gd == nullptr || gd->temporalLevel == gd->highestTemporalLevel;
}

// Remembers the weights as applied, which turns ConfigWeightsChanged false until the next change,
// and splits again because the budgets made earlier for this picture used the old weights.
void ResplitFromConfig(KemH264RateControl* rc, const KemH264GdState* gd)
{
    memcpy(rc->weight, rc->cfgWeight, sizeof(rc->weight));
    memcpy(rc->appliedCfgWeight, rc->cfgWeight, sizeof(rc->weight));
    KemRCBudgetSplit(rc, gd);
}

// Compares with the last applied copy and not with rc->weight, because adaptation moves rc->weight
// away from the configuration by itself.
bool ConfigWeightsChanged(const KemH264RateControl* rc)
{
    return memcmp(rc->cfgWeight, rc->appliedCfgWeight, sizeof(rc->cfgWeight)) != 0;
}

// Sums QPs per temporal id, and on the last picture of an interval stores and logs the averages
// and starts over. t must be 0 to 3. Between intervals intervalAverage keeps the last full
// interval's values.
void RecordIntervalQp(KemH264RateControl* rc, uint32_t t, int32_t qp)
{
    rc->qpSum[t] += qp;
    ++rc->qpCount[t];
    if (++rc->intervalPictures < KEM_RC_INTERVAL_PICTURES)
        return;
    int32_t* a = rc->intervalAverage;
    // An id with no pictures in the interval has a sum of 0, so it reports 0 without a division by
    // zero.
    for (int i = 0; i < 4; ++i)
        a[i] = rc->qpCount[i] > 0 ? rc->qpSum[i] / rc->qpCount[i] : rc->qpSum[i];
    const int layer = (int)rc->cfg.layerIndex;
    const int n = KEM_RC_INTERVAL_PICTURES;
    const int cat = KemH264EncoderStsGetLogCategory();
    switch (rc->temporalStructure)
    {
    case 2:
        KEM_LOG_INFO(cat, "SL[%d] Average QP for interval of %d frames TL[0] = %d, TL[1] = %d", layer, n, a[0], a[1]);
        break;
    case 3:
        KEM_LOG_INFO(cat, "SL[%d] Average QP for interval of %d frames TL[0] = %d, TL[1] = %d, TL[2] = %d", layer, n,
                     a[0], a[1], a[2]);
        break;
    case 4:
        KEM_LOG_INFO(cat,
                     "SL[%d] Average QP for interval of %d frames TL[0] = %d, TL[1] = %d, TL[2] = %d, TL[3] = %d",
                     layer, n, a[0], a[1], a[2], a[3]);
        break;
    default:
        KEM_LOG_INFO(cat, "SL[%d] Average QP for interval of %d frames = %d", layer, n, a[0]);
        break;
    }
    memset(rc->qpSum, 0, sizeof(rc->qpSum));
    memset(rc->qpCount, 0, sizeof(rc->qpCount));
    rc->intervalPictures = 0;
}
} // namespace

// Newton's iteration in integers, giving the root rounded down. An input of 4.0 (4194304) makes v
// = 2^42 and returns 2^21, which is 2.0.
uint32_t KemRCSqrtQ20(uint32_t xQ20)
{
    // sqrt(x / 2^20) · 2^20 = sqrt(x · 2^20).
    const uint64_t v = (uint64_t)xQ20 << 20;
    // With v at 0 the estimate would go from 1 to 0 and the next round would divide by zero.
    if (v == 0)
        return 0;
    // This start is x × 2^10, not below the root sqrt(x) × 2^10, so the estimate comes down from
    // above. The distance is at most a factor of 2^16, which 32 rounds cover.
    uint64_t r = v >> 10 | 1;
    for (int i = 0; i < 32; ++i)
        r = (r + v / r) >> 1;
    // The integer iteration can end one above the root, and this brings it back.
    while (r * r > v)
        --r;
    return (uint32_t)r;
}

// The position of the top bit is the whole part and the loop builds the fraction greedily. For x =
// 3, n is 1 and the mantissa 1.5 takes the first factor exactly: 1048576 + 613378 = 1661954, or
// 1.585.
int32_t KemRCLog2Q20(uint64_t x)
{
    // Also keeps 0 away from __builtin_clzll, whose result is undefined for it.
    if (x <= 1)
        return 0;
    int n = 63 - __builtin_clzll(x);
    // Mantissa in [1, 2) as Q30, then shift-and-add over the factors (1 + 2^-i).
    const uint64_t y = n >= 30 ? x >> (n - 30) : x << (30 - n);
    uint64_t acc = 1ull << 30;
    int32_t frac = 0;
    for (int i = 1; i <= 20; ++i)
    {
        const uint64_t t = acc + (acc >> i);
        if (t <= y)
        {
            acc = t;
            frac += kLog2Steps[i - 1];
            --i; // the same factor may apply again
        }
    }
    return (n << 20) + frac;
}

// QP 0 gives 2^18 and each 6 QP double it, so 6 × log2 of the result is about 108 + qp.
// KemRCFrameQp_ relies on this scale when it subtracts 108.
uint64_t KemRCQstep(int32_t qp)
{
    qp = Clamp(qp, 0, 63);
    return ((uint64_t)kQstep6[qp % 6] << (qp / 6)) * 16;
}

void KemRCConstruct(KemH264RateControl* rc, const KemH264RcConfig* cfg, uint32_t word)
{
    rc->cfg = *cfg;
    rc->word = word;
    rc->mode = cfg->method;
    // Structures 0 and 1 both become 0, the single-layer case that KemRCBudgetSplit treats as word
    // 1.
    rc->temporalStructure = cfg->temporalStructure < 2 ? 0 : cfg->temporalStructure;
    rc->target = TargetFromKbps(cfg->targetKbps);
    rc->reference = (int32_t)std::min<uint64_t>((uint64_t)cfg->referenceKbps * 1000, INT32_MAX);
    rc->frameRate = 15;
    rc->initQp = (int32_t)cfg->initQp;
    rc->minQp = 15;
    rc->maxQp = 37;
    rc->ceiling = 37;
    rc->aboveRange = 0;
    rc->qp = rc->initQp;
    rc->modelQp = rc->initQp;
    rc->pictureCount = 0;
    rc->flags = 0;
    const int32_t w[4] = {kQ06, kQ06, kQ02, kQ01};
    memcpy(rc->weight, w, sizeof(w));
    memcpy(rc->cfgWeight, w, sizeof(w));
    memcpy(rc->appliedCfgWeight, w, sizeof(w));
    rc->maxW0 = kQ06;
    rc->maxW3 = kQ01;
    rc->weightState = 0;
    memset(rc->budget, 0, sizeof(rc->budget));
    switch (rc->temporalStructure)
    {
    case 2:
        rc->perFrameBits = 2 * rc->target / 15;
        break;
    case 3:
    case 4:
        rc->perFrameBits = 4 * rc->target / 15;
        rc->budget[0] = rc->budget[1] = MulQ20(rc->perFrameBits, kQ06);
        rc->budget[2] = MulQ20(rc->perFrameBits, kQ02);
        rc->budget[3] = MulQ20(rc->perFrameBits, kQ01);
        break;
    default:
        rc->perFrameBits = rc->target / 15;
        rc->budget[0] = rc->perFrameBits;
        break;
    }
    // The history made here only bridges the time until the first KemRCBudgetSplit, which replaces
    // lastBits with real budgets as long as no picture has been coded.
    rc->currentTargetBits = rc->budget[0];
    for (int t = 0; t < 4; ++t)
    {
        rc->lastBits[t] = rc->budget[t];
        rc->lastQp[t] = rc->initQp;
        rc->lastCost[t] = 250;
        rc->carry[t] = 0;
        rc->qpSum[t] = 0;
        rc->qpCount[t] = 0;
        rc->intervalAverage[t] = 0;
        rc->share[t] = 0;
    }
    rc->intervalPictures = 0;
    rc->cost = 750;
    rc->buffer = 0;
    UpdateBounds(rc);
    rc->skippedPictures = 0;
    rc->skippedBits = 0;
    rc->skipFrameBase = rc->frameRate;
    rc->excess = 0;
    rc->linked = nullptr;
    rc->pendingTransfer = 0;
    rc->ltQp = 37;
    rc->ltBits = 500;
    rc->ltCost = 10;
    // Kept as QP × 1024, so it starts at QP 27.
    rc->ltAverage = 27 * 1024;
    rc->filterLevel = 0;
    rc->autoFilter = 0;
    rc->sharedFlag = 0;
    rc->sharedLayer = 0;
    rc->budgetsSeeded = 0;
    rc->refreshCounter.store(0, std::memory_order_relaxed);
}

// Also sets the ceiling back to the new maximum, since KemRCMacroblockQp reads the ceiling; the
// next modelled picture works it out afresh.
void KemRCSetQpRange(KemH264RateControl* rc, int32_t minQp, int32_t maxQp)
{
    rc->minQp = minQp;
    rc->maxQp = maxQp;
    rc->ceiling = maxQp;
}

// Reads modelQp of the current picture but aboveRange of the previous one, so it has to be called
// between the two assignments, as KemRCFrameQp_ does.
int32_t KemRCQpCeiling(const KemH264RateControl* rc)
{
    // The range's maximum holds while the layer keeps to its budget. A layer over it (its
    // buffer above zero: more bits coded than budgeted; in skip accounting, beyond the buffer
    // bound) whose model asks for more lets the QP climb as far as the syntax goes, and once
    // above the maximum it comes back down by the model's own steps, not in one jump.
    const bool over = rc->mode == 3 ? rc->buffer > rc->bound : rc->buffer > 0;
    return rc->modelQp > rc->maxQp && (over || rc->aboveRange) ? 51 : rc->maxQp;
}

void KemRCSetFrameRate(KemH264RateControl* rc, int32_t frameRate)
{
    KemRCSetFrameRates(rc, frameRate, frameRate);
}

void KemRCSetFrameRates(KemH264RateControl* rc, int32_t inputFrameRate, int32_t codedFrameRate)
{
    // A rate of 0 would divide every budget by zero.
    rc->frameRate = codedFrameRate < 1 ? 1 : codedFrameRate;
    // The coded rate divides the target into picture budgets. This input rate instead sets how
    // fast the mode 3 buffer drains per counted picture.
    rc->skipFrameBase = inputFrameRate < 1 ? 1 : inputFrameRate;
}

// A percentage above 80 is refused with 1 and the old limit stays. The limit acts only when
// KemRCWeightAdaptation raises the base weight: 60 gives 629145.
uint32_t KemRCSetMaxW0(KemH264RateControl* rc, uint32_t percent)
{
    if (percent > 80)
        return 1;
    rc->maxW0 = (int32_t)((uint64_t)percent * kOne / 100);
    return 0;
}

// Spreads the bits of a group of 1, 2 or 4 pictures over the temporal ids by weight. At 1500000
// bits per second and 15 pictures per second, word 4 has a group of 400000; the initial weights
// give 240000 to ids 0 and 1, 80000 to id 2 and 40000 to id 3.
uint32_t KemRCBudgetSplit(KemH264RateControl* rc, const KemH264GdState* gd)
{
    const int64_t R = rc->target;
    const int64_t F = rc->frameRate < 1 ? 1 : rc->frameRate;
    const int32_t* w = rc->weight;
    int32_t* B = rc->budget;
    uint32_t status = KEM_H264_STATUS_OK;
    // Without graceful degradation (off, or no state) the layer's own temporal structure says how
    // a group's pictures share its bits; budgeting per picture would leave the budgets of temporal
    // ids 1..3 at their construction values whatever the target.
    const int32_t word = gd != nullptr ? gd->word : rc->temporalStructure == 0 ? 1 : rc->temporalStructure;
    switch (word)
    {
    case 1:
        rc->perFrameBits = (int32_t)(R / F);
        B[0] = rc->perFrameBits;
        break;
    case 2:
    {
        // With the initial weights B[0] takes 0.6 + 0.1 and B[2] takes 0.2 + 0.1 of the group,
        // which together use it up.
        const int32_t group = (int32_t)(2 * R / F);
        rc->perFrameBits = group;
        B[0] = B[1] = MulQ20(w[0] + w[3], group);
        B[2] = MulQ20(w[2] + w[3], group);
        B[3] = 0;
        break;
    }
    case 3:
    {
        const int32_t group = (int32_t)(4 * R / F);
        rc->perFrameBits = group;
        B[0] = MulQ20(w[0], group);
        B[1] = MulQ20(w[2], group);
        B[2] = B[3] = MulQ20(w[3], group);
        break;
    }
    case 4:
    {
        int32_t group = (int32_t)(4 * R / F);
        if (rc->sharedFlag && rc->sharedLayer == rc->cfg.layerIndex + 1)
        {
            // The carrying layer keeps a fixed small budget for the top temporal layer.
            group -= 288;
            B[0] = B[1] = MulQ20(w[0], group);
            B[2] = MulQ20(w[2], group);
            B[3] = 144;
            // What the weights leave over goes back to B[0] and B[2], the second taking the
            // remainder of the first, so that B[0] + B[2] + B[3] equals the reduced group without
            // a rounding loss.
            const int32_t rest = group - (B[2] + B[0] + 144);
            if (rest > 0)
            {
                const int32_t toB0 = MulQ20(w[0], rest);
                B[0] += toB0;
                B[2] += rest - toB0;
            }
        }
        else
        {
            B[0] = B[1] = MulQ20(w[0], group);
            B[2] = MulQ20(w[2], group);
            B[3] = MulQ20(w[3], group);
        }
        rc->perFrameBits = group;
        break;
    }
    default:
        // The budgets keep their previous values here, and the status makes KemRCGetFrameQP stop
        // before it uses them.
        rc->perFrameBits = (int32_t)(R / F);
        status = KEM_H264_STATUS_INVALID_TEMPORAL_MODE;
        break;
    }
    // Until the first update, the history equals the budgets, so an id's first picture starts from
    // a bit ratio near 1 instead of one measured against the values of construction.
    if (!rc->budgetsSeeded && rc->pictureCount == 0)
        memcpy(rc->lastBits, B, sizeof(rc->lastBits));
    UpdateBounds(rc);
    return status;
}

// Acts on the verdict left in weightState: 0 reloads the configuration, 2 favours ids 0 and 1, 3
// favours ids 2 and 3, and other values make all weights equal. It ends in state 1, settled, so
// one verdict is applied once.
void KemRCWeightAdaptation(KemH264RateControl* rc, const KemH264GdState* gd)
{
    int32_t* w = rc->weight;
    switch (rc->weightState)
    {
    case 0:
        memcpy(w, rc->cfgWeight, sizeof(rc->weight));
        memcpy(rc->appliedCfgWeight, rc->cfgWeight, sizeof(rc->weight));
        break;
    case 2:
    {
        // Raises by 0.05 at most, and by less near maxW0; if w[0] is already above the limit, d is
        // negative and pulls it down. Taking a third of d from w[2] and w[3] keeps w[0] + w[1] + 2
        // × w[2] + 4 × w[3] constant, apart from rounding.
        const int32_t d = std::min(kQ005, rc->maxW0 - w[0]);
        w[0] += d;
        w[1] += d;
        w[2] -= (d + 1) / 3;
        w[3] -= (d + 1) / 3;
        break;
    }
    case 3:
    {
        // Above 0.25 the base weight falls by 0.05, so 0.6 becomes 0.55. From 0.05 to 0.25 the
        // step is chosen so that it lands on 0.2.
        const int32_t d = (w[0] < kQ005 || w[0] > kOne / 4) ? kQ005 : w[0] - kQ02;
        w[0] -= d;
        w[1] -= d;
        w[2] += (d + 1) / 3;
        w[3] += (d + 1) / 3;
        break;
    }
    default:
        w[0] = w[1] = w[2] = w[3] = kOne / 4;
        break;
    }
    // A layer that shares but is not the carrying one may not give id 3 more than maxW3. The
    // surplus is handed to the other three, w[2] taking the rounding remainder, so the plain sum
    // of the four weights is unchanged.
    if (rc->sharedFlag && rc->sharedLayer != rc->cfg.layerIndex + 1 && w[3] > rc->maxW3)
    {
        const int32_t excess = w[3] - rc->maxW3;
        w[3] = rc->maxW3;
        w[0] += excess / 3;
        w[1] += excess / 3;
        w[2] += excess - 2 * (excess / 3);
    }
    // The budgets of this picture were split before the weights moved, so they are made again.
    KemRCBudgetSplit(rc, gd);
    rc->weightState = 1;
}

// Settles the buffer, derives a QP from the first-picture, intra or inter rule, then limits it.
// The inter rule scales the quantiser step of the last picture of the same temporal id by the
// square root of its bits over the new target, and by the change in cost.
int32_t KemRCFrameQp_(KemH264RateControl* rc, const KemH264RcPicture* pic, const KemH264GdState* gd)
{
    const uint32_t t = pic->temporalId & 3;
    // A long-term picture at id 0 is measured against the last long-term one, not against the
    // ordinary picture before it.
    const int32_t c = (t == 0 && pic->longTerm) ? rc->ltQp : rc->lastQp[t];
    const int32_t b = rc->bound;
    const int32_t d = (int32_t)((int64_t)b * 15 / 8);
    const bool mode3 = rc->mode == 3;

    if (mode3 && t == 0)
    {
        // In mode 3 the update only collects bits and a count, and the buffer is settled here, at
        // id 0. With a buffer of 50000, 380000 collected bits, 4 pictures, a target of 1500000 and
        // a rate of 15, the drain is 400000 and 30000 remains. It never goes below zero.
        if (rc->skippedPictures > 0)
        {
            const int64_t base = rc->skipFrameBase < 1 ? 1 : rc->skipFrameBase;
            const int64_t v = (int64_t)rc->buffer + rc->skippedBits - (int64_t)rc->target * rc->skippedPictures / base;
            rc->buffer = (int32_t)std::max<int64_t>(0, std::min<int64_t>(v, INT32_MAX));
            rc->skippedPictures = 0;
            rc->skippedBits = 0;
        }
        KemH264RateControl* low = rc->linked;
        // Moves excess to the linked layer, at most half of what that layer's target yields over
        // pendingTransfer pictures and never more than this buffer holds. Clearing the count makes
        // the move happen once.
        if (low != nullptr && low->pendingTransfer > 0 && rc->buffer > d)
        {
            const int64_t lowRate = low->frameRate < 1 ? 1 : low->frameRate;
            const int32_t move =
                (int32_t)std::min<int64_t>(rc->buffer, (int64_t)low->target * low->pendingTransfer / lowRate / 2);
            rc->buffer -= move;
            low->buffer += move;
            low->pendingTransfer = 0;
        }
    }
    // Read after the settling and the transfer, because each test below has to see the resulting
    // level.
    const int32_t e = rc->buffer;
    if (mode3)
    {
        if (e > b)
        {
            const int32_t x = e - b;
            // An excess of 100000 gives shares of 60000, 60000, 20000 and 10000. Each id later
            // repays no more than its own share.
            rc->share[0] = rc->share[1] = MulQ20(x, kQ06);
            rc->share[2] = MulQ20(x, kQ02);
            rc->share[3] = (x - rc->share[0] - rc->share[2]) / 2;
        }
        else
            memset(rc->share, 0, sizeof(rc->share));
    }
    rc->excess = e > b ? e - b : 0;

    const uint32_t M = pic->numMbs == 0 ? 1 : pic->numMbs;
    // Mean cost per macroblock. The floor of 10 keeps it usable as the divisor for a later
    // picture.
    rc->cost = (int32_t)std::max<uint64_t>(10, std::min<uint64_t>(pic->costSum / M, INT32_MAX));

    int32_t qp;
    if (rc->pictureCount == 0)
        qp = rc->initQp + (rc->target <= rc->reference ? 4 : 0);
    else if (pic->intra)
    {
        // In mode 3 the start is the linked layer's QP plus 2, or the table by the room left below
        // twice the bound. The result is at least 2 or 4 above the reference QP: with c = 30 and a
        // target above the reference rate, at least 32.
        qp = 26;
        if (mode3)
            qp = rc->linked != nullptr ? rc->linked->qp + 2 : IntraQpFromRoom(2 * b - rc->buffer, pic->numMbs);
        qp = std::min(51, std::max(qp, c + (rc->target > rc->reference ? 2 : 4)));
    }
    else
    {
        // Ratio of this picture's cost to the last of its id. It stays at 1 for the first five
        // pictures, when the stored costs may still be the values of construction.
        int32_t k = kOne;
        if (rc->pictureCount >= 5)
            k = (int32_t)std::min<int64_t>(((int64_t)rc->cost << 20) / std::max(rc->lastCost[t], 1), INT32_MAX);
        if (gd != nullptr && gd->temporalLevel != 0)
            rc->weightState = 4;
        // Both branches can split the budgets again, so budget[t] may only be read after them.
        // Adapted weights change at id 0 alone.
        if (t == 0 && rc->weightState != 1)
        {
            if (rc->sharedFlag)
                KemRCWeightAdaptation(rc, gd);
            else if (ConfigWeightsChanged(rc))
                ResplitFromConfig(rc, gd);
        }
        else if (t != 0 && ConfigWeightsChanged(rc) && !rc->sharedFlag)
            ResplitFromConfig(rc, gd);

        int32_t T = rc->budget[t];
        // KemRCUpdateFrame_ matches this by counting the picture's bits twice.
        if (t == 0 && rc->cfg.halveT0Budget == 1)
            T /= 2;
        k = std::max(k, 734003); // 0.7
        if (!pic->longTerm)
            k = std::min(k, 3460300); // 3.3
        if (!mode3)
        {
            // The buffer corrects the target by at most 60 %. With T = 100000, a buffer of 80000
            // leaves 40000 and one of −80000 allows 160000.
            const int32_t lim = MulQ20(T, kQ06);
            T -= Clamp(rc->buffer, -lim, lim);
        }
        else if (e > b)
            T -= std::min(std::min(MulQ20(T, kQ06), rc->share[t]), 10000);
        // T divides the bit ratio below, so it must be at least 1.
        if (T <= 0)
        {
            KEM_LOG_WARNING(KemH264EncoderStsGetLogCategory(), "rc->currentTargetB == 0");
            T = 1;
        }
        rc->currentTargetBits = T;

        // Above 1 the last picture took more than this one may. With u = 4 under the wide clamp, c
        // = 30, k = 1 and no carry, the step goes from 2^23 to 2^24, and 6 × 24 − 108 gives QP 36.
        int64_t u = ((int64_t)rc->lastBits[t] << 20) / T;
        if (AtLowerTemporalLimit(gd))
            u = std::max<int64_t>(314573, std::min<int64_t>(u, 3 * (int64_t)kOne));
        else
            u = std::max<int64_t>(kQ02, std::min<int64_t>(u, 5 * (int64_t)kOne));

        // QP = ceil(6·log2(Qstep(c)·sqrt(u)·k) − carry) − 108, the carry keeping the rounding.
        const uint64_t v = ((KemRCQstep(c) * KemRCSqrtQ20((uint32_t)u) >> 20) * (uint64_t)k) >> 20;
        // Rounding up is paid back later. A steady 140.7 yields 141, 141, 141 and then 140, as the
        // carry grows to 0.3, 0.6 and 0.9.
        const int64_t val = 6 * (int64_t)KemRCLog2Q20(v) - rc->carry[t];
        const int64_t up = (val + kOne - 1) >> 20;
        rc->carry[t] = (int32_t)((up << 20) - val);
        qp = (int32_t)up - 108;

        if (mode3)
        {
            // The QP moves at most 3 from the reference, or 2 for id 3. The tests after it can
            // forbid a rise while the buffer is below 15/8 of the bound, or forbid a fall when the
            // QP is already low and the buffer is above a quarter of it.
            const int32_t upStep = t < 3 ? 3 : 2;
            qp = Clamp(qp, c - upStep, c + upStep);
            static const int32_t kLimit[4] = {27, 27, 29, 30};
            if (rc->cost >= 800)
            {
                if (e < d)
                    qp = Clamp(qp, c - 3, c);
            }
            else if (c < kLimit[t])
            {
                if (e > b / 4)
                    qp = Clamp(qp, c, c + 3);
            }
            else if (e < d)
                qp = Clamp(qp, c - 3, c);
            // Keeps higher ids coarser than the base: with a base QP of 30, 31 becomes 33 while 32
            // stays.
            if (t > 0 && qp <= rc->lastQp[0] + 1)
                qp += 2;
            // Added after the step limits, so a very full buffer can exceed them.
            if (e >= 2 * b)
                qp += 3;
        }
        else
        {
            // Rises may be large, but falls are small: 5 (3 for id 3) above QP 27 and 2 otherwise.
            // A long-term picture has no limit on its rise.
            const int32_t upStep = t == 3 ? 6 : 10;
            const int32_t down = c > 27 ? (t == 3 ? -3 : -5) : -2;
            qp = pic->longTerm ? std::max(qp, c + down) : Clamp(qp, c + down, c + upStep);
            if (rc->buffer > b)
                qp += 3;
            else if (rc->buffer < -b)
                qp -= 1;
        }
    }

    // The order matters: the ceiling depends on modelQp and on the previous aboveRange, which is
    // rewritten only after the final QP is known.
    rc->modelQp = Clamp(qp, 0, 51);
    rc->ceiling = KemRCQpCeiling(rc);
    int32_t finalQp = Clamp(rc->modelQp, rc->minQp, rc->ceiling);
    // Applied after the clamp, so a base picture coded above the range keeps the higher ids up
    // there too.
    if (t > 0)
        finalQp = std::max(finalQp, rc->lastQp[0]);
    rc->aboveRange = finalQp > rc->maxQp ? 1 : 0;

    // Judges the weights by the QP spread between higher ids and the base: below 2 asks for more
    // base bits, above the limit for fewer. A spread of 5 is too wide when sharing and accepted
    // otherwise. With sharedFlag set, the next picture of id 0 carries it out.
    if (rc->pictureCount >= 5 && (rc->flags & 3) == 3)
    {
        const bool shared = rc->sharedFlag != 0;
        const int32_t E = shared ? rc->lastQp[2] - rc->lastQp[0] : finalQp - rc->lastQp[0];
        const int32_t limit = shared ? 3 : 6;
        rc->weightState = E < 2 ? 2 : (E <= limit ? 1 : 3);
    }
    return finalQp;
}

// Call before coding a picture. The target is taken from the configuration each time, so a new
// rate acts on the next picture. On a failing status *qpOut is not written.
uint32_t KemRCGetFrameQP(KemH264RateControl* rc, const KemH264RcPicture* pic, const KemH264GdState* gd, int32_t* qpOut)
{
    if (rc->temporalStructure < 0 || rc->temporalStructure > 4)
        return KEM_H264_STATUS_INVALID_TEMPORAL_MODE;
    rc->flags = pic->flags;
    rc->target = TargetFromKbps(rc->cfg.targetKbps);
    const uint32_t t = pic->temporalId & 3;
    int32_t qp;
    if (rc->mode == 0)
    {
        qp = (int32_t)(pic->intra ? rc->cfg.intraQp : rc->cfg.qp);
        if (t == 2)
            qp += rc->cfg.tl2QpOffset;
        else if (t == 3)
            qp += rc->cfg.tl3QpOffset;
        qp = Clamp(qp, 0, 51);
        // Set in mode 0 as well, because the long-term average in KemRCUpdateFrame_ is fed from
        // modelQp.
        rc->modelQp = qp;
    }
    else
    {
        const uint32_t status = KemRCBudgetSplit(rc, gd);
        if (status != KEM_H264_STATUS_OK)
            return status;
        qp = KemRCFrameQp_(rc, pic, gd);
    }
    rc->qp = qp;
    RecordIntervalQp(rc, t, qp);
    *qpOut = qp;
    return KEM_H264_STATUS_OK;
}

// Call after coding, with the same picture. Turns its size into the history that the next picture
// of its temporal id is modelled on.
uint32_t KemRCUpdateFrame_(KemH264RateControl* rc, const KemH264RcPicture* pic, uint32_t bits, uint8_t flag)
{
    const uint32_t t = pic->temporalId & 3;
    int64_t a = bits;
    // A nearly empty picture would make the next bit ratio tiny; it counts as 10 bits unless the
    // caller sets the flag. Intra pictures at id 0 are exempt.
    if ((t > 0 || !pic->intra) && a <= 5 && !flag)
        a = 10;
    const uint32_t M = pic->numMbs == 0 ? 1 : pic->numMbs;
    // Rounded mean, for instance 4 macroblocks with a sum of 122 give 31. A sum of 0 falls back to
    // the picture's QP.
    const int32_t avgQp = pic->mbQpSum == 0 ? rc->qp : (int32_t)((M / 2 + pic->mbQpSum) / M);
    rc->lastQp[t] = avgQp;
    const int32_t a32 = (int32_t)std::min<int64_t>(a, INT32_MAX / 4);
    // Drops a pending weight change when the base's real share is more than 0.15 from its weight:
    // 80000 of 100000 bits against 0.6 does so. It has to run before lastBits[t] is overwritten.
    if (!rc->sharedFlag && (rc->flags & 3) == 3 && rc->weightState != 1)
    {
        const int64_t sum = (int64_t)rc->lastBits[0] + rc->lastBits[2] + rc->lastBits[3] + a32;
        if (sum > 0)
        {
            const int64_t share = ((int64_t)rc->lastBits[0] << 20) / sum;
            if (std::llabs(share - rc->weight[0]) > kQ015)
                rc->weightState = 1;
        }
    }
    rc->lastBits[t] = std::max(a32, 10);
    rc->lastCost[t] = rc->cost;
    // Replaces the macroblock average stored above with the picture's own QP.
    if (rc->mode == 3 && pic->intra && t == 0)
        rc->lastQp[0] = rc->qp;
    if (t == 0 && pic->longTerm)
    {
        rc->ltQp = avgQp;
        rc->ltBits = a32;
        rc->ltCost = rc->cost;
    }

    if (rc->mode == 3)
    {
        rc->skippedBits += a32;
        ++rc->skippedPictures;
    }
    else if (rc->mode != 0)
    {
        int64_t buf = (int64_t)rc->buffer + a32 - rc->budget[t];
        if (t == 0 && rc->cfg.halveT0Budget == 1)
            buf += a32;
        // Pictures already at the minimum QP cannot spend more; a deficit would only pile up.
        if (avgQp == rc->minQp && !pic->intra && buf < 0)
            buf = 0;
        // With a bound of 50000 the buffer stays between −50500 and 100000, so neither savings nor
        // overshoot build up without limit.
        const int64_t lo = -(int64_t)rc->bound - rc->bound / 100;
        rc->buffer = (int32_t)std::max<int64_t>(lo, std::min<int64_t>(buf, 2 * (int64_t)rc->bound));
    }

    if (rc->cfg.layerIndex == 0 && t == 0)
    {
        // Each base picture of layer 0 weighs 1/256, so the average reacts slowly. Going back to
        // 31 after a change, with thresholds above 32 and below 27, keeps the filter level from
        // flipping back at once.
        rc->ltAverage = (rc->ltAverage * 255 + (int64_t)rc->modelQp * 1024 + 128) / 256;
        if (rc->autoFilter)
        {
            const int cat = KemH264EncoderStsGetLogCategory();
            if (rc->ltAverage > 32 * 1024 && rc->filterLevel < 2)
            {
                ++rc->filterLevel;
                rc->ltAverage = 31 * 1024;
                KEM_LOG_INFO(cat, "Long-term average QP = %d, increasing spatial filtering filtering level %d", 31,
                             rc->filterLevel);
            }
            else if ((rc->ltAverage >> 10) <= 26 && rc->filterLevel > 0)
            {
                --rc->filterLevel;
                rc->ltAverage = 31 * 1024;
                KEM_LOG_INFO(cat, "Long-term average QP = %d, decreasing spatial filtering filtering level %d", 31,
                             rc->filterLevel);
            }
        }
    }
    // Saturates, since the tests here only ask for 0 or for at least 5.
    if (rc->pictureCount < 8)
        ++rc->pictureCount;
    rc->budgetsSeeded = 1;
    return KEM_H264_STATUS_OK;
}

// Finds the largest offset whose table entry does not exceed the index: 10 lies between 9 and 11
// and gives 5. The check against 51 keeps the look-ahead inside the table.
int32_t KemRCRefreshOffset(uint32_t index)
{
    if (index > 220)
        index = 220;
    int32_t o = 0;
    while (o < 51 && kRefreshIndex[o + 1] <= index)
        ++o;
    return o;
}

// Combines two optional reductions of the picture's QP, one from the macroblock's background age
// and one at motion boundaries, and takes the lower when both apply. In mode 0 the picture's QP
// passes through.
int32_t KemRCMacroblockQp(KemH264RateControl* rc, const KemH264RcMbConfig* cfg, int32_t frameQp, uint32_t pictureFlags,
                          uint8_t intra, const KemH264RcMacroblock* mb)
{
    if (rc->mode == 0)
        return frameQp;
    bool haveRefresh = false, haveMotion = false;
    int32_t refreshQp = frameQp, motionQp = frameQp;
    const int32_t s = (int32_t)cfg->refreshQpStep;
    if (s != 0)
    {
        // Runs from 0 to 37 and wraps, and at 37 the age is not counted down, so one macroblock in
        // 38 keeps its age.
        uint32_t counter = 0;
        if (pictureFlags == 0)
        {
            // Slice threads share the counter: advance it in one step. A locked update waits for
            // every store before it, once per macroblock: with one thread a plain one does.
            uint32_t old = rc->refreshCounter.load(std::memory_order_relaxed);
            if (cfg->refreshCounterPrivate)
                rc->refreshCounter.store(counter = old >= 37 ? 0 : old + 1, std::memory_order_relaxed);
            else
                do
                    counter = old >= 37 ? 0 : old + 1;
                while (!rc->refreshCounter.compare_exchange_weak(old, counter, std::memory_order_relaxed));
        }
        if (!cfg->refreshEnable && mb->flags != nullptr)
            *mb->flags &= (uint8_t)~16;
        const int32_t v = mb->backgroundAge != nullptr ? *mb->backgroundAge : 0;
        if (pictureFlags == 0 && v != 0)
        {
            haveRefresh = true;
            // The age counts down in magnitude and its sign is preserved through both writes.
            const int32_t sign = v < 0 ? -1 : 1;
            int32_t bIdx = std::min(std::abs(v), 220);
            // Refreshed blocks step down from the picture's QP ceiling, the range's maximum
            // unless the layer's rate made it give way.
            const int32_t top = std::max(rc->maxQp, rc->ceiling);
            // If the step would go below the refresh minimum, the block keeps the picture's QP and
            // its age is left alone.
            if (top - s * KemRCRefreshOffset((uint32_t)bIdx) < (int32_t)cfg->refreshMinQp)
                refreshQp = frameQp;
            else
            {
                if ((frameQp > top - 2 || rc->buffer > -3 * rc->currentTargetBits / 100) && counter != 37)
                {
                    --bIdx;
                    *mb->backgroundAge = sign * bIdx;
                }
                int32_t q = top - s * KemRCRefreshOffset((uint32_t)bIdx);
                q = std::min(q, 51);
                q = std::max(q, std::min((int32_t)cfg->refreshMinQp, frameQp));
                q = std::min(q, frameQp);
                // Turns the QP really used back into an age. With top 37, s = 1 and a refresh
                // minimum of 20, age 10 counts down to 9 and asks for 32; a picture QP of 30
                // lowers that, the offset becomes 7 and the stored age 14.
                const int32_t off = Clamp((top - q) / s, 0, 51);
                *mb->backgroundAge = sign * std::max(bIdx, (int32_t)kRefreshIndex[off]);
                refreshQp = q;
            }
        }
    }
    // An intra block restarts its age, but only after refreshQp was worked out from the old one,
    // which is still returned.
    if (intra)
    {
        if (mb->backgroundAge != nullptr)
            *mb->backgroundAge = 0;
    }
    else if (cfg->subjImprove1Flag && mb->motionBoundary)
    {
        haveMotion = true;
        motionQp = cfg->subjImprove1 == 100 ? kSubjectiveQp[Clamp(frameQp, 0, 51)]
                                             : Clamp(frameQp - (int32_t)cfg->subjImprove1, 0, 51);
    }
    if (haveRefresh && haveMotion)
        return std::min(refreshQp, motionQp);
    return haveRefresh ? refreshQp : (haveMotion ? motionQp : frameQp);
}

namespace
{
// Per edge (left, right, upper, lower): its availability bit, and the two 4 x 4 blocks (quadrant
// order) of the macroblock's own side and of the neighbour's facing side: columns 0 / 3 at rows 0
// and 2 across a vertical edge, rows 0 / 3 at columns 0 and 2 across a horizontal one.
struct NeighbourEdge
{
    uint8_t bit;
    uint8_t own[2];
    uint8_t other[2];
};
// The order must match offsets in KemRCNeighbourMotion, as both are read with the same index.
constexpr NeighbourEdge kNeighbourEdges[4] = {
    {KemH264LayerNeighbourLeft, {0, 8}, {5, 13}},
    {KemH264LayerNeighbourRight, {5, 13}, {0, 8}},
    {KemH264LayerNeighbourUpper, {0, 4}, {10, 14}},
    {KemH264LayerNeighbourLower, {10, 14}, {0, 4}},
};
} // namespace

// Returns 1 when some facing pair of vectors differs by at least the threshold (sum of both
// components) and some neighbour block examined has a zero vector. The two may come from different
// edges. Macroblocks of a kind below KemH264MbKindInter, on either side, contribute nothing.
uint8_t KemRCNeighbourMotion(void*, const KemH264EncSqLyrData* layer, uint32_t mb, uint32_t threshold)
{
    if (layer == nullptr || layer->mbRecords == nullptr || mb >= layer->numMbs)
        return 0;
    const KemH264MbRecord& own = layer->mbRecords[mb];
    if (own.kind < KemH264MbKindInter)
        return 0;
    const uint32_t w = layer->widthMbs;
    const uint8_t avail = layer->availability != nullptr ? layer->availability[mb] : 0;
    // Signed 64-bit, so that a step left or up from the first macroblocks turns negative and is
    // rejected by the range test.
    const int64_t offsets[4] = {-1, 1, -(int64_t)w, (int64_t)w};
    // Both flags only ever turn on, so the answer is whether both hold after every edge.
    bool differs = false, still = false;
    for (uint32_t i = 0; i < 4; ++i)
    {
        const NeighbourEdge& e = kNeighbourEdges[i];
        const int64_t n = (int64_t)mb + offsets[i];
        if (!(avail & e.bit) || n < 0 || n >= (int64_t)layer->numMbs)
            continue;
        const KemH264MbRecord& other = layer->mbRecords[n];
        if (other.kind < KemH264MbKindInter)
            continue;
        for (uint32_t k = 0; k < 2; ++k)
        {
            const KemH264Mv a = own.vectors[e.own[k]];
            const KemH264Mv b = other.vectors[e.other[k]];
            differs |= (uint32_t)(std::abs(a.x - b.x) + std::abs(a.y - b.y)) >= threshold;
            still |= (b.x | b.y) == 0;
        }
    }
    return differs && still ? 1 : 0;
}
