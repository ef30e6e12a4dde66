// KemH264RateControl: the encoder's rate control of one spatial layer. Before a layer picture is
// coded KemRCGetFrameQP chooses its QP from a logarithmic model (QP moves by 3·log2 of the
// bits-over-budget ratio and 6·log2 of the complexity ratio), within step limits and a virtual
// buffer; after it KemRCUpdateFrame_ takes the picture's bits back. The bits of a temporal group
// are shared between the temporal layers by adaptive weights. The model QP before the range
// clamp is what graceful degradation watches; a long-term average of it steers the spatial
// pre-filter. Per macroblock, KemRCMacroblockQp lowers the QP for background refresh and at
// motion boundaries.
//
// Fractions are Q20 (1.0 = 1 << 20). One state per spatial layer, owned by the encoder thread;
// only KemRCMacroblockQp runs on slice threads (it shares the refresh counter atomically).
#pragma once

#include <atomic>
#include <cstdint>

struct KemH264GdState;

#define KEM_RC_Q20_ONE 1048576
#define KEM_RC_INTERVAL_PICTURES 60

// Picture flags the encoder hands over: the picture's temporal position in its group (0 … 3;
// always 0 for one temporal layer, key pictures and IDRs). Position 0 (both bits clear) is where
// background refresh and the motion test run; position 3 (both bits set), the group's last
// picture, is where the temporal layers' weights are weighed against the group's bits.
enum : uint32_t
{
    KemRcPictureFlagBit0 = 1,
    KemRcPictureFlagBit1 = 2
};

// What the rate control reads of one layer picture.
struct KemH264RcPicture
{
    uint32_t temporalId; // 0..3
    uint8_t intra;
    uint8_t longTerm;    // a temporal-id-0 picture kept as long-term reference
    uint32_t flags;      // the temporal position (see the picture flags above)
    uint32_t numMbs;
    uint64_t costSum;    // sum of the macroblock costs
    uint64_t mbQpSum;    // after coding: sum of the macroblock QPs
};

// Configuration values of the layer the rate control reads.
struct KemH264RcConfig
{
    uint32_t method;            // 0 fixed QP, 1, 2 model, 3 model with skip accounting
    int32_t temporalStructure;  // 0 (one layer), 2, 3 or 4
    uint32_t targetKbps;
    uint32_t referenceKbps;     // the layer's reference rate
    uint32_t initQp;
    uint32_t qp;                // fixed-QP mode
    uint32_t intraQp;
    int32_t tl2QpOffset;
    int32_t tl3QpOffset;
    uint8_t halveT0Budget;
    uint32_t layerIndex;
};

struct KemH264RateControl
{
    KemH264RcConfig cfg;
    uint32_t word; // the caller's word for the layer, handed over with every picture
    uint32_t mode;
    int32_t temporalStructure;
    int32_t target;      // bps
    int32_t reference;   // bps
    int32_t frameRate;
    int32_t initQp;
    int32_t minQp;
    int32_t maxQp;
    int32_t ceiling;    // the QP ceiling of the current picture: maxQp, or 51 while over budget
    uint8_t aboveRange; // the last picture's QP was above maxQp (the ceiling had given way)
    int32_t qp;
    int32_t modelQp;
    uint32_t pictureCount; // coded pictures, saturating at 8
    uint32_t flags;
    int32_t perFrameBits;
    int32_t budget[4];
    int32_t currentTargetBits;
    int32_t weight[4];
    int32_t cfgWeight[4];
    int32_t appliedCfgWeight[4];
    int32_t maxW0;
    int32_t maxW3;
    uint32_t weightState; // 0 initial, 1 stable, 2 raise w0, 3 lower w0, 4 reset
    int32_t lastBits[4];
    int32_t lastQp[4];
    int32_t lastCost[4];
    int32_t carry[4];
    int32_t qpSum[4];
    int32_t qpCount[4];
    int32_t intervalAverage[4]; // averages of the last finished interval
    uint32_t intervalPictures;
    int32_t cost;
    int32_t buffer;
    int32_t bound;
    int32_t lowerBound;
    // Skip accounting (mode 3).
    int32_t skippedPictures;
    int32_t skippedBits;
    int32_t skipFrameBase;
    int32_t share[4];
    int32_t excess;
    KemH264RateControl* linked; // the lower layer bits may be moved to
    int32_t pendingTransfer;
    // Long-term reference values.
    int32_t ltQp;
    int32_t ltBits;
    int32_t ltCost;
    int64_t ltAverage; // Q10
    int32_t filterLevel;
    uint8_t autoFilter;
    uint8_t sharedFlag;
    uint32_t sharedLayer; // index + 1 of the layer carrying the shared budget, 0 none
    uint8_t budgetsSeeded;
    std::atomic<uint32_t> refreshCounter; // 0..37, advanced by the slice threads
};

// Q20 helpers of the model (not fixed to the bit: shift-and-add log2, Newton square root).
uint32_t KemRCSqrtQ20(uint32_t xQ20);
// log2 of an integer value as Q20; 0 for 0 and 1.
int32_t KemRCLog2Q20(uint64_t x);
// 16,384 × 2^(qp/6) × 16 from the six-entry table.
uint64_t KemRCQstep(int32_t qp);

// Initial state from the configuration (QP range 15..37, frame rate 15) and the caller's word.
void KemRCConstruct(KemH264RateControl* rc, const KemH264RcConfig* cfg, uint32_t word);
// QP range and frame rate as the encoder assigns them.
void KemRCSetQpRange(KemH264RateControl* rc, int32_t minQp, int32_t maxQp);
void KemRCSetFrameRate(KemH264RateControl* rc, int32_t frameRate);
// The highest QP the next picture may take, given the model QP already stored: the range's
// maximum, or 51 while the model asks for more than the maximum and the layer runs over its
// budget or its last picture was coded above the maximum.
int32_t KemRCQpCeiling(const KemH264RateControl* rc);
// The input frame rate and the rate pictures are actually coded at (lower while graceful
// degradation drops pictures): the budgets of coded pictures follow the coded rate, the
// accounting of skipped pictures the input rate. Rates below 1 count as 1.
void KemRCSetFrameRates(KemH264RateControl* rc, int32_t inputFrameRate, int32_t codedFrameRate);
// 0, or 1 (nothing stored) when percent is above 80.
uint32_t KemRCSetMaxW0(KemH264RateControl* rc, uint32_t percent);

// Sets *qp for the next picture; 0, or 37 for a temporal structure outside 0..4.
uint32_t KemRCGetFrameQP(KemH264RateControl* rc, const KemH264RcPicture* pic, const KemH264GdState* gd, int32_t* qp);
// The model itself (modes 1..3).
int32_t KemRCFrameQp_(KemH264RateControl* rc, const KemH264RcPicture* pic, const KemH264GdState* gd);
// Splits the target into the temporal layers' budgets by the GD state's structure word; 0 or 37.
uint32_t KemRCBudgetSplit(KemH264RateControl* rc, const KemH264GdState* gd);
void KemRCWeightAdaptation(KemH264RateControl* rc, const KemH264GdState* gd);
// After coding: bits of the picture; flag set means a tiny picture counts as it is.
uint32_t KemRCUpdateFrame_(KemH264RateControl* rc, const KemH264RcPicture* pic, uint32_t bits, uint8_t flag);

// What the macroblock QP reads of one macroblock.
struct KemH264RcMacroblock
{
    uint8_t* flags;           // the flags byte handed to the macroblock coder (bit 16 flat)
    int32_t* backgroundAge;   // signed age, rewritten
    uint8_t motionBoundary;   // the kept motion-test result
};

// Settings of the two macroblock corrections.
struct KemH264RcMbConfig
{
    uint32_t refreshQpStep; // 0 off
    uint32_t refreshMinQp;
    uint8_t refreshEnable;
    uint8_t subjImprove1Flag;
    uint32_t subjImprove1;  // 100: table S, else the QP offset
    uint8_t refreshCounterPrivate; // 1: one thread codes every slice, the counter needs no locked update
};

int32_t KemRCMacroblockQp(KemH264RateControl* rc, const KemH264RcMbConfig* cfg, int32_t frameQp, uint32_t pictureFlags,
                          uint8_t intra, const KemH264RcMacroblock* mb);
// Motion test of a macroblock (the layer's neighbour-motion callback): true when its motion
// differs across an edge from a neighbour with valid motion by at least threshold (|dx| + |dy|,
// two 4 x 4 block pairs per edge) and one of those neighbour blocks stands still; false for a
// macroblock without valid motion. context is unused.
uint8_t KemRCNeighbourMotion(void* context, const struct KemH264EncSqLyrData* layer, uint32_t mb, uint32_t threshold);
// The background-refresh offset table: A[i] for i = 0..220.
int32_t KemRCRefreshOffset(uint32_t index);
