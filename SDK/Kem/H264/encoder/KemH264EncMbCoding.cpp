#include "H264/encoder/KemH264EncMbCoding.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "H264/encoder/KemH264EncIntraDecision.h"
#include "H264/encoder/KemH264EncMacroblock.h"
#include "H264/encoder/KemH264EncReconstruction.h"
#include "H264/common/KemH264IntraPrediction.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264SliceContext.h"
#include "Video/KemVideoKernelTable.h"

const uint32_t KemH264IntraCheckThreshold[5][52] = {
    {0},
    {307, 310, 313, 315,  318,  320,  321,  323,  325,  327,  329,  331,  333,  336,  340,  344, 349, 354,
     361, 369, 378, 388,  400,  414,  429,  447,  466,  489,  513,  541,  571,  605,  642,  682, 727, 775,
     828, 885, 947, 1014, 1086, 1164, 1248, 1338, 1434, 1536, 1646, 1763, 1888, 2020, 2160, 2309},
    {615,  621,  626,  631,  635,  639,  643,  646,  650,  654,  657,  662,  667,  673,  679,  688,  697,  708,
     722,  737,  755,  776,  800,  827,  858,  893,  933,  977,  1027, 1082, 1142, 1210, 1284, 1365, 1454, 1550,
     1656, 1770, 1894, 2028, 2173, 2329, 2496, 2675, 2867, 3073, 3292, 3526, 3775, 4040, 4321, 4619},
    {1229, 1241, 1252, 1261, 1270, 1278, 1285, 1292, 1299, 1307, 1314, 1323, 1333, 1345, 1358, 1375, 1394, 1416,
     1443, 1474, 1510, 1552, 1599, 1654, 1716, 1786, 1865, 1954, 2053, 2163, 2284, 2419, 2567, 2729, 2907, 3100,
     3311, 3540, 3788, 4056, 4345, 4657, 4991, 5350, 5734, 6145, 6584, 7052, 7550, 8079, 8641, 9237},
    {3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u,
     3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u,
     3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u,
     3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u,
     3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u,
     3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u,
     3758096383u, 3758096383u, 3758096383u, 3758096383u}};

const uint16_t KemH264ForcedIntraThreshold[52] = {
    1232, 1270, 1310, 1350, 1392, 1435, 1480, 1526, 1573, 1622, 1673, 1725, 1778, 1834, 1891, 1949, 2010, 2072,
    2137, 2203, 2272, 2342, 2415, 2490, 2567, 2647, 2729, 2814, 2902, 2992, 3085, 3181, 3279, 3381, 3486, 3595,
    3706, 3822, 3940, 4063, 4189, 4319, 4453, 4592, 4735, 4882, 5033, 5190, 5351, 5517, 5689, 5865};

const uint16_t KemH264Intra4x4FastBias[52] = {
    0,   0,   0,   3,   6,   8,    10,   11,   18,   20,   25,   26,   27,   28,   30,   33,  46,  49,
    59,  74,  80,  86,  110, 121,  146,  153,  179,  210,  224,  256,  296,  315,  375,  415, 473, 512,
    578, 620, 740, 778, 892, 1032, 1076, 1126, 1252, 1356, 1487, 1719, 1832, 2350, 3000, 5000};

namespace
{

constexpr uint16_t kVertical = 1 << 0;
constexpr uint16_t kHorizontal = 1 << 1;
constexpr uint16_t kDc = 1 << 2;
constexpr uint16_t kDownLeftFamily = (1 << 3) | (1 << 7) | (1 << 8);
constexpr uint16_t kDownRightFamily = (1 << 4) | (1 << 5) | (1 << 6);
constexpr uint16_t kAllNine = 511;

} // namespace

void KemH264ScanFastIntra(const uint8_t* source, int32_t stride, KemH264FastIntraScan* scan)
{
    scan->flatBoth = scan->flatVertical = scan->flatHorizontal = 0;
    for (uint32_t k = 0; k < 16; ++k)
    {
        const uint8_t* b = source + (8 * int32_t(k / 8) + 4 * int32_t((k / 2) % 2)) * stride +
                           8 * int32_t((k / 4) % 2) + 4 * int32_t(k % 2);
        auto p = [&](int32_t x, int32_t y) -> int32_t { return b[y * stride + x]; };
        const int32_t v0 = std::abs(3 * p(0, 0) - p(0, 1) - p(0, 2) - p(0, 3));
        const int32_t v2 = std::abs(3 * p(2, 0) - p(2, 1) - p(2, 2) - p(2, 3));
        const int32_t h0 = std::abs(3 * p(0, 0) - p(1, 0) - p(2, 0) - p(3, 0));
        const int32_t h2 = std::abs(3 * p(0, 2) - p(1, 2) - p(2, 2) - p(3, 2));
        const bool vFlat = v0 < KemH264FlatnessThreshold && v2 < KemH264FlatnessThreshold;
        const bool hFlat = h0 < KemH264FlatnessThreshold && h2 < KemH264FlatnessThreshold;
        uint16_t mask;
        if (vFlat && hFlat)
        {
            mask = kDc;
            ++scan->flatBoth;
        }
        else if (vFlat)
        {
            mask = kVertical | kDc;
        }
        else if (hFlat)
        {
            mask = kHorizontal | kDc;
        }
        else
        {
            const int32_t d1 = std::abs(3 * p(0, 0) - p(1, 1) - p(2, 2) - p(3, 3));
            const int32_t d2 = std::abs(3 * p(3, 0) - p(2, 1) - p(1, 2) - p(0, 3));
            mask = 0;
            if (d2 < KemH264FlatnessThreshold)
            {
                mask |= kDownLeftFamily | kDc;
            }
            if (d1 < KemH264FlatnessThreshold)
            {
                mask |= kDownRightFamily | kDc;
            }
            if (mask == 0)
            {
                mask = kAllNine;
            }
        }
        scan->flatVertical += vFlat ? 1 : 0;
        scan->flatHorizontal += hFlat ? 1 : 0;
        scan->modeMasks[k] = mask;
    }
}

bool KemH264Intra4x4Evaluated(uint32_t intraCodingMode, const KemH264FastIntraScan* scan)
{
    if (intraCodingMode == 0)
    {
        return true;
    }
    if (intraCodingMode >= 2)
    {
        return false;
    }
    return scan->flatBoth < 12 && scan->flatVertical < 12 && scan->flatHorizontal < 12;
}

uint32_t KemH264RestrictIntra16x16(const KemH264FastIntraScan* scan, uint32_t* penaltySteps)
{
    ++*penaltySteps;
    if (scan->flatBoth >= 12)
    {
        return 1u << 2;
    }
    if (scan->flatVertical >= 12)
    {
        return (1u << 0) | (1u << 2);
    }
    return (1u << 1) | (1u << 2);
}

bool KemH264IntraCheckWanted(uint32_t intraSkipMode, uint32_t qp, uint32_t interCost, uint32_t chromaSad)
{
    const uint32_t threshold = KemH264IntraCheckThreshold[intraSkipMode < 5 ? intraSkipMode : 4][qp];
    return threshold < interCost || threshold / 2 < chromaSad;
}

uint32_t KemH264IntraMbCost(bool intra4x4, uint32_t mode16x16, uint32_t lumaCost, uint32_t chromaCost, uint32_t lambda)
{
    const uint32_t mbType = intra4x4 ? 5 : 6 + mode16x16;
    uint32_t bits = 1;
    for (uint32_t v = mbType + 1; v > 1; v >>= 1)
    {
        bits += 2;
    }
    return lumaCost + lambda * bits + chromaCost;
}

bool KemH264PreferIntra(uint32_t interCost, uint32_t chromaSad, uint32_t chromaIntraCost, uint32_t intraCost,
                        uint32_t qp)
{
    uint64_t l = uint64_t(interCost) + chromaSad;
    if (interCost > KemH264ForcedIntraThreshold[qp] || uint64_t(4) * chromaIntraCost < chromaSad)
    {
        l = UINT32_MAX;
    }
    return l >= intraCost;
}

void KemH264DecideIntraLuma(KemH264SliceContext* sliceContext, KemH264EncMacroblock* mb, const uint8_t* source,
                            int32_t sourceStride, uint8_t* recon, int32_t reconStride, KemH264MbRecord* record,
                            uint32_t widthInMbs, uint8_t mbFlags, uint32_t intraCodingMode, uint32_t qp, uint32_t* cost,
                            uint16_t* kind)
{
    const uint32_t lambda = KemH264EncLambda[qp];
    KemH264FastIntraScan scan{};
    for (uint16_t& m : scan.modeMasks)
    {
        m = 511;
    }
    const bool fast = intraCodingMode == 1;
    if (fast)
    {
        KemH264ScanFastIntra(source, sourceStride, &scan);
    }
    uint32_t penalty = 0;
    uint32_t allowed16 = 15;
    uint32_t total4 = UINT32_MAX;
    bool oneModeEverywhere = false;
    if (KemH264Intra4x4Evaluated(intraCodingMode, &scan))
    {
        uint64_t total = 24 * uint64_t(lambda) + (fast ? KemH264Intra4x4FastBias[qp] : 0);
        uint32_t counts[3] = {};
        int16_t residual[16];
        for (uint32_t k = 0; k < 16; ++k)
        {
            const int32_t bx = 8 * int32_t((k / 4) % 2) + 4 * int32_t(k % 2);
            const int32_t by = 8 * int32_t(k / 8) + 4 * int32_t((k / 2) % 2);
            const uint8_t* src = source + by * sourceStride + bx;
            const uint8_t flags = sliceContext->blockAvailability[k];
            const uint8_t predicted = KemH264PredictIntra4x4Mode(record, k, widthInMbs, flags);
            uint32_t blockCost = 0;
            uint8_t mode = 0;
            // The fast mode predicts from source samples; the full mode from the reconstruction.
            const uint8_t* neighbours = fast ? src : recon + by * reconStride + bx;
            const int32_t neighbourStride = fast ? sourceStride : reconStride;
            KemH264EncChooseIntra4x4Mode(src, sourceStride, neighbours, neighbourStride, flags, lambda, &blockCost,
                                         &mode, mb->intra4x4Prediction[k], predicted, scan.modeMasks[k]);
            record->intraModes[k] = uint8_t(mode | (mode == predicted ? 0x80 : 0) | (predicted < mode ? 0x40 : 0));
            if (!fast)
            {
                KemH264EncCodeIntra4x4Block(src, sourceStride, residual, 4, recon + by * reconStride + bx, reconStride,
                                            mb, int32_t(qp), k);
            }
            total += blockCost;
            if (mode <= 2)
            {
                ++counts[mode];
            }
        }
        total4 = total > UINT32_MAX ? UINT32_MAX : uint32_t(total);
        oneModeEverywhere = counts[0] == 16 || counts[1] == 16 || counts[2] == 16;
    }
    else if (fast)
    {
        allowed16 = KemH264RestrictIntra16x16(&scan, &penalty);
    }
    if ((mbFlags & (KemH264AvailableLeft | KemH264AvailableTop)) == 0)
    {
        ++penalty;
    }
    uint32_t cost16 = 0;
    uint8_t mode16 = 0;
    if (allowed16 == 15)
    {
        KemH264EncChooseIntra16x16Mode(source, sourceStride, recon, reconStride, mbFlags, lambda, &cost16, &mode16,
                                       mb->intra16x16Prediction, allowed16);
    }
    else
    {
        // A restricted set tries only its own modes (the general chooser always tries the mode
        // of the first available neighbour), in the chooser's order, the first best kept.
        cost16 = UINT32_MAX;
        const bool top = (mbFlags & KemH264AvailableTop) != 0;
        const bool left = (mbFlags & KemH264AvailableLeft) != 0;
        uint8_t prediction[256];
        for (uint8_t mode : {uint8_t(0), uint8_t(1), uint8_t(2)})
        {
            if ((allowed16 & (1u << mode)) == 0 || (mode == 0 && !top) || (mode == 1 && !left))
            {
                continue;
            }
            KemH264PredictIntra16x16(recon, reconStride, prediction, 16, mbFlags, mode);
            const uint32_t sad = KemVideoKernels.sad16x16(source, sourceStride, prediction, 16);
            if (sad < cost16)
            {
                cost16 = sad;
                mode16 = mode;
                std::memcpy(mb->intra16x16Prediction, prediction, sizeof(prediction));
            }
        }
    }
    if (total4 < cost16 && !oneModeEverywhere)
    {
        *cost = total4;
        *kind = KemH264MbKindIntra4x4;
        return;
    }
    *cost = cost16 - (cost16 / 4) * penalty;
    *kind = KemH264MbKindIntra16x16;
    record->intraModes[0] = mode16;
}
