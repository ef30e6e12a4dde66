/*
 * Chooses the intra prediction modes of luma 4 × 4 blocks, 16 × 16 macroblocks and chroma, and
 * estimates the cost of coded inter luma. Each chooser derives from the neighbour flags which
 * modes can be formed, offers them in a fixed order to a Best, and returns the winner's cost,
 * number and prediction samples. Since a later mode must be strictly cheaper, that order also
 * settles ties. The choosers keep no state between calls and only read the reconstruction. The
 * inter cost joins a SAD with a rate computed from the quantised levels, weighted by the λ table
 * here.
 */
#include "H264/encoder/KemH264EncIntraDecision.h"

#include <cstdlib>
#include <cstring>

#include "H264/encoder/KemH264EncMacroblock.h"
#include "H264/encoder/KemH264EncoderKernels.h"
#include "H264/common/KemH264IntraPrediction.h"
#include "H264/common/KemH264SliceContext.h"
#include "Video/KemVideoKernelTable.h"

// Indexed by QP, so the index has to be within 0 … 51; QP 30 gives 7.
const uint8_t KemH264EncLambda[52] = {1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1, 1,  1,
                                      2,  2,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  8,  8,  9, 10, 12,
                                      14, 15, 16, 17, 20, 23, 27, 30, 33, 36, 39, 43, 47, 50, 54, 58};

// Entry i is the raster position of the i-th coefficient in scan order: entry 2 is 4, the first
// coefficient of the second row.
const uint8_t KemH264ZigZag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
const uint8_t KemH264ZigZag8x8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

void KemH264EncMacroblockInit(KemH264EncMacroblock* mb)
{
    // Clearing comes first, as it would wipe the function pointer. The pointer is copied from the
    // kernel table, so a later change of the table does not reach this macroblock.
    std::memset(mb, 0, sizeof(*mb));
    mb->inverseTransform4x4 = KemH264EncoderKernels.inverseTransform4x4;
}

namespace
{
// The first candidate becomes the best; a later one only with a strictly smaller cost.
struct Best
{
    // Needed because cost starts at 0: without it no first candidate could be smaller and none
    // would be accepted.
    bool any = false;
    uint32_t cost = 0;
    uint8_t mode = 0;
    bool Offer(uint32_t c, uint8_t m)
    {
        if (any && c >= cost)
            return false;
        any = true;
        cost = c;
        mode = m;
        return true;
    }
};

inline bool Has(uint32_t flags, uint32_t bit)
{
    return (flags & bit) != 0;
}
} // namespace

uint32_t KemH264EncChooseIntra4x4Mode(const uint8_t* source, int32_t sourceStride, const uint8_t* recon,
                                      int32_t reconStride, uint32_t flags, uint32_t lambda, uint32_t* bestCost,
                                      uint8_t* bestMode, uint8_t* bestPrediction, uint8_t predictedMode,
                                      uint32_t allowedModes)
{
    // The predicted mode is allowed whatever the caller's mask says, but it is still tried only if
    // its neighbours are available.
    allowedModes |= 1u << predictedMode;
    Best best;
    // The neighbours are read and filtered once, the SADs of the modes the order below tries
    // taken in one pass over them, and only the chosen mode's prediction formed.
    KemH264Intra4x4Edge edge;
    KemH264PrepareIntra4x4Edge(recon, reconStride, flags, &edge);
    const bool top = Has(flags, KemH264AvailableTop), left = Has(flags, KemH264AvailableLeft);
    // This mask has to hold every mode the order below tries. The SADs start at 0, so a mode tried
    // there but missing here could win with a cost that was never measured.
    uint32_t tried = 1u << 2;
    if (top)
    {
        // Mode 0 with a top neighbour, mode 1 with only a left one and mode 2 with neither are
        // tried regardless of the allowed modes, so there is always a result. 0x70 stands for
        // modes 4, 5 and 6, which need top, left and corner samples together.
        tried = 1u << 0 | (allowedModes & (1u << 2 | 1u << 3 | 1u << 7));
        if (left)
            tried |= allowedModes & (1u << 1 | 1u << 8 | (Has(flags, KemH264AvailableTopLeft) ? 0x70u : 0u));
    }
    else if (left)
        tried = 1u << 1 | (allowedModes & (1u << 2 | 1u << 8));
    uint16_t sads[9] = {};
    KemH264EncoderKernels.intra4x4Sads(&edge, source, sourceStride, tried, sads);
    // Any mode but the predicted one pays 4 λ. At λ = 5 a SAD of 95 becomes 115 and loses to the
    // predicted mode's 110.
    auto tryMode = [&](uint8_t mode) { best.Offer(sads[mode] + (mode == predictedMode ? 0 : 4 * lambda), mode); };
    auto tryAllowed = [&](uint8_t mode)
    {
        if (Has(allowedModes, 1u << mode))
            tryMode(mode);
    };
    if (top)
    {
        tryMode(0);
        tryAllowed(3);
        tryAllowed(7);
        if (left)
        {
            tryAllowed(1);
            tryAllowed(8);
            if (Has(flags, KemH264AvailableTopLeft))
            {
                tryAllowed(4);
                tryAllowed(5);
                tryAllowed(6);
            }
        }
        tryAllowed(2);
    }
    else if (left)
    {
        tryMode(1);
        tryAllowed(8);
        tryAllowed(2);
    }
    else
        tryMode(2);
    KemH264PredictIntra4x4FromEdge(&edge, best.mode, bestPrediction);
    *bestCost = best.cost;
    *bestMode = best.mode;
    return 0;
}

// The cost is the SAD alone; λ is not used. The first mode tried in each branch ignores
// allowedModes, so a prediction is returned even for an empty mask.
uint32_t KemH264EncChooseIntra16x16Mode(const uint8_t* source, int32_t sourceStride, const uint8_t* recon,
                                        int32_t reconStride, uint32_t flags, uint32_t /*lambda*/, uint32_t* bestCost,
                                        uint8_t* bestMode, uint8_t* bestPrediction, uint32_t allowedModes)
{
    Best best;
    // Each mode is formed in this scratch block and copied out only when it wins, so a losing
    // later mode can't overwrite the best prediction.
    uint8_t prediction[256];
    auto tryMode = [&](uint8_t mode)
    {
        KemH264PredictIntra16x16(recon, reconStride, prediction, 16, flags, mode);
        if (best.Offer(KemVideoKernels.sad16x16(source, sourceStride, prediction, 16), mode))
            std::memcpy(bestPrediction, prediction, 256);
    };
    auto tryAllowed = [&](uint8_t mode)
    {
        if (Has(allowedModes, 1u << mode))
            tryMode(mode);
    };
    const bool top = Has(flags, KemH264AvailableTop), left = Has(flags, KemH264AvailableLeft);
    if (top)
    {
        tryMode(0);
        if (left)
        {
            tryAllowed(1);
            // Plane prediction extrapolates from the row above, the left column and the corner, so
            // all three have to be available.
            if (Has(flags, KemH264AvailableTopLeft))
                tryAllowed(3);
        }
        tryAllowed(2);
    }
    else if (left)
    {
        tryMode(1);
        tryAllowed(2);
    }
    else
        tryMode(2);
    *bestCost = best.cost;
    *bestMode = best.mode;
    return 0;
}

uint32_t KemH264EncChooseChromaIntraMode(const uint8_t* sourceCb, const uint8_t* sourceCr, int32_t sourceStride,
                                         const uint8_t* reconCb, const uint8_t* reconCr, int32_t reconStride,
                                         uint32_t flags, uint32_t lambda, uint32_t* bestCost, uint8_t* bestMode,
                                         uint8_t* predictionCb, uint8_t* predictionCr)
{
    // Bits of the mode number as an unsigned Exp-Golomb code: 0 takes one bit, 1 and 2 take three,
    // 3 takes five.
    static const uint32_t kModeCost[4] = {1, 3, 3, 5}; // DC, horizontal, vertical, plane
    Best best;
    uint8_t cb[64], cr[64];
    auto tryMode = [&](uint8_t mode)
    {
        KemH264EncoderKernels.predictIntraChroma(reconCb, reconStride, cb, 8, flags, mode);
        KemH264EncoderKernels.predictIntraChroma(reconCr, reconStride, cr, 8, flags, mode);
        // One mode serves both chroma planes, so their SADs are judged together.
        const uint32_t cost = KemVideoKernels.sad8x8(sourceCb, sourceStride, cb, 8) +
                              KemVideoKernels.sad8x8(sourceCr, sourceStride, cr, 8) + lambda * kModeCost[mode];
        if (best.Offer(cost, mode))
        {
            std::memcpy(predictionCb, cb, 64);
            std::memcpy(predictionCr, cr, 64);
        }
    };
    const bool top = Has(flags, KemH264AvailableTop), left = Has(flags, KemH264AvailableLeft);
    if (top)
    {
        tryMode(2);
        if (left)
        {
            tryMode(1);
            if (Has(flags, KemH264AvailableTopLeft))
                tryMode(3);
        }
    }
    else if (left)
        tryMode(1);
    // DC can be formed without neighbours, so it is always tried, and last, where a tie goes
    // against it. At λ = 5, plane with SAD 380 costs 405 and stays ahead of DC with SAD 400, also
    // 405.
    tryMode(0);
    *bestCost = best.cost;
    *bestMode = best.mode;
    return 0;
}

double KemH264EncMacroblockCost(const KemH264EncMacroblock* mb, uint32_t /*transform8x8*/, int32_t qp,
                                const uint8_t* source, int32_t sourceStride, const uint8_t* recon, int32_t reconStride)
{
    // The SAD over the sixteen 4 × 4 blocks equals that over the four 8 × 8 quadrants.
    double distortion = 0;
    for (int32_t q = 0; q < 4; ++q)
    {
        const int32_t x = 8 * (q % 2), y = 8 * (q / 2);
        distortion += KemVideoKernels.sad8x8(source + y * sourceStride + x, sourceStride, recon + y * reconStride + x,
                                             reconStride);
    }
    // Without coded luma the levels are not read and the cost is the distortion alone.
    if (mb->interLumaPattern == 0)
        return distortion;
    uint32_t nonZero = 0, magnitude = 0, zerosBefore = 0;
    for (int32_t q = 0; q < 4; ++q)
    {
        // Each quadrant's 64 levels are scanned in 8 × 8 zigzag order whatever the transform size,
        // and its zero run starts afresh.
        const int16_t* levels = mb->interLuma + 64 * q;
        uint32_t zeros = 0;
        for (int32_t i = 0; i < 64; ++i)
        {
            const int32_t v = levels[KemH264ZigZag8x8[i]];
            if (v == 0)
            {
                ++zeros;
                continue;
            }
            ++nonZero;
            magnitude += uint32_t(std::abs(v));
            // Zeros after the last non-zero level are never added. The scan 3, 0, 0, -1 followed
            // by zeros gives two non-zero levels, magnitude 4 and two zeros before.
            zerosBefore += zeros; // the zeros up to this level precede a non-zero level
            zeros = 0;
        }
    }
    // For that example the rate is 0.25 + 7.604 + 4.912 = 12.766, which at QP 30 (λ = 7) adds
    // about 89.4 to the distortion. The clip keeps a QP outside 0 … 51 within the table.
    const double rate = 0.125 * zerosBefore + 3.802 * nonZero + 1.228 * magnitude;
    return distortion + rate * KemH264EncLambda[KemH264Clip3(0, 51, qp)];
}
