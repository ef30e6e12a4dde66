/*
 * Turns one macroblock's record and levels into CAVLC syntax, and picks the table or context that
 * neighbouring blocks decide. The record is both input and output: fields the syntax leaves
 * implied are set to what a decoder infers, and the coefficient counts go back into it block by
 * block. Later blocks and macroblocks read those counts to choose their tables, so the left and
 * upper macroblocks must be written first. The last coded QP in the slice writer and the caller's
 * count of pending skips carry over from call to call.
 */
#include "H264/encoder/KemH264EncMbWrite.h"

#include <cstdlib>

#include "H264/common/KemH264BitWriter.h"
#include "H264/encoder/KemH264EncCavlc.h"
#include "H264/encoder/KemH264EncSqLyrData.h"
#include "H264/common/KemH264HeaderWriter.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264SliceContext.h"

namespace
{

// coded_block_pattern by codeNum (4:2:0): intra 4 × 4 / 8 × 8, and every other kind.
constexpr uint8_t kCbpIntra[48] = {47, 31, 15, 0,  23, 27, 29, 30, 7,  11, 13, 14, 39, 43, 45, 46,
                                   16, 3,  5,  10, 12, 19, 21, 26, 28, 35, 37, 42, 44, 1,  2,  4,
                                   8,  17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41};
// Each table holds every value from 0 to 47 once, which the inversion below depends on. Pattern 47
// is codeNum 0 in the intra table but 12 in this one.
constexpr uint8_t kCbpInter[48] = {0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13,
                                   14, 6,  9,  31, 35, 37, 42, 44, 33, 34, 36, 40, 39, 43, 45, 46,
                                   17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41};

struct CodeNums
{
    uint8_t intra[48];
    uint8_t inter[48];
};

// Turns the tables round at compile time, since the writer knows the pattern and needs the
// codeNum: kCbpIntra[2] is 15, so intra[15] becomes 2.
constexpr CodeNums Invert()
{
    CodeNums c{};
    for (uint8_t i = 0; i < 48; ++i)
    {
        c.intra[kCbpIntra[i]] = i;
        c.inter[kCbpInter[i]] = i;
    }
    return c;
}

constexpr CodeNums kCodeNum = Invert();

// 8 × 8 slots of the partitions of mb_type / sub_mb_type 0 … 3: the end and the step.
constexpr uint8_t kPartitionEnd[4] = {1, 4, 2, 4};
// Stepping from 0 to the end visits slot 0 for shape 0, slots 0 and 2 for shape 1, slots 0 and 1
// for shape 2, and all four for shape 3.
constexpr uint8_t kPartitionStep[4] = {1, 2, 1, 1};

// Index in quadrant order of the 4 × 4 block at column x, row y: (2, 1) lies in quadrant 1 and
// gives 4 + 2 = 6.
inline uint32_t BlockAt(uint32_t x, uint32_t y)
{
    return 4 * ((y >> 1) * 2 + (x >> 1)) + (y & 1) * 2 + (x & 1);
}

inline bool IsPSlice(uint32_t sliceType)
{
    return sliceType % 5 == 0;
}

inline bool IsISlice(uint32_t sliceType)
{
    return sliceType % 5 == 2;
}

// Count of block (x, y) of a luma (side 4) or chroma plane p (side 2) in record r.
inline uint32_t BlockCount(const KemH264MbRecord& r, int32_t plane, uint32_t x, uint32_t y)
{
    if (r.kind == KemH264MbKindIntraPcm)
        return 16;
    // The counts hold 16 luma blocks in quadrant order, then four per chroma plane in raster
    // order: plane 1, x 1, y 0 is entry 21.
    return plane < 0 ? r.totalCoeff[BlockAt(x, y)] : r.totalCoeff[16 + 4 * uint32_t(plane) + 2 * y + x];
}

} // namespace

// Counts inside the macroblock come from its own record, so its blocks must be coded in ascending
// order, with zero stored for those not coded.
uint32_t KemH264CavlcTableIndex(uint8_t availability, uint32_t leftMb, uint32_t upperMb, const KemH264MbRecord* records,
                                uint32_t current, uint32_t block)
{
    int32_t plane = -1;
    uint32_t x, y, side;
    if (block < 16)
    {
        // Undoes the quadrant order: block 6 gives x = 2 and y = 1.
        x = 2 * ((block / 4) % 2) + block % 2;
        y = 2 * (block / 8) + (block / 2) % 2;
        side = 4;
    }
    else
    {
        plane = int32_t((block - 16) / 4);
        x = (block - 16) % 2;
        y = ((block - 16) % 4) / 2;
        side = 2;
    }
    int32_t nA = -1, nB = -1;
    if (x > 0)
        nA = int32_t(BlockCount(records[current], plane, x - 1, y));
    else if (availability & 8)
        nA = int32_t(BlockCount(records[leftMb], plane, side - 1, y));
    if (y > 0)
        nB = int32_t(BlockCount(records[current], plane, x, y - 1));
    else if (availability & 4)
        nB = int32_t(BlockCount(records[upperMb], plane, x, side - 1));
    // -1 stands for no neighbour, which differs from a neighbour without coefficients. Counts 3
    // and 4 give (3 + 4 + 1) >> 1 = 4, class 2; a left count of 3 alone stays 3, class 1.
    int32_t nC = nA >= 0 && nB >= 0 ? (nA + nB + 1) >> 1 : nA >= 0 ? nA : nB >= 0 ? nB : 0;
    return nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3;
}

uint32_t KemH264CabacTransform8x8CtxInc(uint8_t availability, const KemH264MbRecord* left, const KemH264MbRecord* upper)
{
    // The bit is tested before the pointer is followed, so the record of an unavailable neighbour
    // may be null.
    return uint32_t((availability & 8) && left->transform8x8) + uint32_t((availability & 4) && upper->transform8x8);
}

uint32_t KemH264CabacRefIdxCtxInc(const int16_t* cache, uint32_t index)
{
    // The entries one and four before index must exist, so the cache needs a border ahead of its
    // first row and column. Zero and negative entries add nothing.
    return uint32_t(cache[index - 1] > 0) + 2 * uint32_t(cache[index - 4] > 0);
}

uint32_t KemH264CabacMvdCtxInc(const KemH264Mv* cache, uint32_t index, uint32_t component)
{
    const KemH264Mv& a = cache[index - 1];
    const KemH264Mv& b = cache[index - 6];
    // Magnitudes are added, so opposite signs do not cancel: -5 and 3 sum to 8 and give 1.
    const int32_t sum = component ? std::abs(a.y) + std::abs(b.y) : std::abs(a.x) + std::abs(b.x);
    return sum <= 2 ? 0 : sum <= 32 ? 1 : 2;
}

bool KemH264EncDeblockFlagsFromResidual(const KemH264EncSqLyrData* layer, const KemH264MbRecord* record)
{
    const bool overBase = layer->lower != nullptr && layer->header.nal.no_inter_layer_pred_flag == 0;
    // The comparison leans on the order of the kinds: inter-layer intra and inter kinds must stay
    // above the other intra kinds.
    return record->residualPredictionFlag || (overBase && record->kind >= KemH264MbKindIntraBaseLayer);
}

// An empty scan range or an empty pattern ends the macroblock before the QP delta. *savedState
// covers the bitstream alone: the previous QPs, *pendingSkips and the record change here too,
// which matters to a caller that takes the macroblock back.
uint32_t KemH264WriteMbCavlc(const KemH264EncSqLyrData* layer, KemH264EncSliceWriter* writer,
                             const uint8_t* availability, uint32_t mbIndex, uint32_t* residualBits,
                             KemH264Bitstream* savedState, uint32_t* pendingSkips)
{
    KemH264SliceContext* ctx = writer->context;
    KemH264Bitstream* bs = &ctx->bitstream;
    const KemH264SliceHeader* h = writer->header;
    const KemH264Pps* pps = layer->pps;
    KemH264MbRecord* records = layer->mbRecords;
    KemH264MbRecord& r = records[mbIndex];
    const uint32_t widthMbs = layer->widthMbs;
    const uint8_t avail = availability[mbIndex];
    const bool pSlice = IsPSlice(h->slice_type);
    const bool svc = layer->header.nal.dependency_id != 0 || layer->header.nal.quality_id != 0;
    *residualBits = 0;

    if (r.kind == KemH264MbKindIntraPcm)
        return 0;

    if (pSlice && r.kind == KemH264MbKindSkip)
    {
        // The record may hold last picture's counts: neighbours read them for nC.
        r.qp = uint8_t(writer->previousQp);
        // A skipped macroblock sends no QP delta, so a decoder carries the last QP over and the
        // record has to show the same.
        r.qpChroma = writer->previousQpChroma;
        for (uint32_t i = 0; i < 24; ++i)
            r.totalCoeff[i] = r.deblockNonZero[i] = 0;
        r.codedBlockPattern = 0;
        r.mbQpDelta = 0;
        r.transform8x8 = 0;
        r.mbTypeCode = KemH264PMbTypeSkip;
        ++*pendingSkips;
        return 1;
    }

    *savedState = *bs;
    const uint32_t start = bs->bitPosition;
    if (pSlice)
    {
        // A run of 0 is written too, as the syntax expects one before each coded macroblock. After
        // a longer run the saved state moves behind it, because the pending count is cleared and
        // the run would be lost on a take-back.
        KemH264BitstreamPutUe(bs, *pendingSkips);
        if (*pendingSkips)
            *savedState = *bs;
        *pendingSkips = 0;
    }

    const uint8_t baseMode = svc && h->adaptive_base_mode_flag ? r.baseModeFlag : 0;
    if (svc && h->adaptive_base_mode_flag)
        KemH264BitstreamPutBitsInByte(bs, baseMode, 1);
    if (!baseMode)
        r.baseModeFlag = 0;

    const bool intra = r.kind < KemH264MbKindInter && r.kind != KemH264MbKindIntraBaseLayer;
    const bool i16 = r.kind == KemH264MbKindIntra16x16 && !baseMode;
    const uint32_t cbpLuma = r.codedBlockPattern & 15;
    const uint32_t cbpChroma = (r.codedBlockPattern >> 4) & 3;
    bool subAll8x8 = true;
    if (!baseMode)
    {
        if (intra)
        {
            // I_NxN is type 0; Intra 16 × 16 packs mode and pattern into the type. Mode 2 with
            // chroma pattern 1 and coded luma gives 1 + 2 + 4 + 12 = 19, sent as 24 in a P slice.
            // The record keeps 19.
            uint32_t type = 0;
            if (r.kind == KemH264MbKindIntra16x16)
                type = 1 + (r.intraModes[0] & 15) + 4 * cbpChroma + (cbpLuma ? 12 : 0);
            r.mbTypeCode = uint8_t(type);
            KemH264BitstreamPutUe(bs, pSlice ? type + 5 : type);
            if (r.kind < KemH264MbKindIntra16x16)
            {
                if (!pps->transform_8x8_mode_flag)
                    r.transform8x8 = 0;
                else
                    KemH264BitstreamPutBitsInByte(bs, r.transform8x8 ? 1 : 0, 1);
                const uint32_t count = r.transform8x8 ? 4 : 16, stride = r.transform8x8 ? 4 : 1;
                for (uint32_t i = 0; i < count; ++i)
                {
                    // Bit 7 means the predicted mode is used and costs one bit. Otherwise bit 6
                    // lowers the mode by one, as the predicted mode is left out of the count: 0x45
                    // writes 5 - 1 = 4. The four bits are a 0 flag and three bits of mode.
                    const uint8_t m = r.intraModes[i * stride];
                    if (m & 0x80)
                        KemH264BitstreamPutBitsInByte(bs, 1, 1);
                    else
                        KemH264BitstreamPutBitsInByte(bs, uint32_t((m & 15) - ((m >> 6) & 1)), 4);
                }
            }
            KemH264BitstreamPutUe(bs, r.chromaPredMode);
        }
        else
        {
            const uint32_t type = r.mbTypeCode;
            KemH264BitstreamPutUe(bs, type);
            const bool motionPred = svc && h->adaptive_motion_prediction_flag;
            const uint32_t refRange = h->num_ref_idx_l0_active_minus1;
            const bool writeRefs = refRange > 0 && type != KemH264PMbType8x8Ref0;
            const uint32_t shape = type >= KemH264PMbType8x8 ? 3 : type;
            if (type >= KemH264PMbType8x8)
                for (uint32_t q = 0; q < 4; ++q)
                {
                    KemH264BitstreamPutUe(bs, r.subMbTypes[q]);
                    subAll8x8 = subAll8x8 && r.subMbTypes[q] == 0;
                }
            // Flags, reference indices and vectors take a loop each because the syntax groups them
            // by element, not by partition. A partition predicted from the layer below sends no
            // reference index.
            for (uint32_t s = 0; motionPred && s < kPartitionEnd[shape]; s += kPartitionStep[shape])
                KemH264BitstreamPutBitsInByte(bs, r.motionPredictionFlags[s] ? 1 : 0, 1);
            for (uint32_t s = 0; writeRefs && s < kPartitionEnd[shape]; s += kPartitionStep[shape])
                if (!(motionPred && r.motionPredictionFlags[s]))
                    KemH264BitstreamPutTe(bs, r.refIdx[s], refRange);
            for (uint32_t s = 0; s < kPartitionEnd[shape]; s += kPartitionStep[shape])
            {
                const uint32_t sub = type >= KemH264PMbType8x8 ? r.subMbTypes[s] & 3 : 0;
                const uint32_t end = type >= KemH264PMbType8x8 ? kPartitionEnd[sub] : 1;
                const uint32_t step = type >= KemH264PMbType8x8 ? kPartitionStep[sub] : 1;
                for (uint32_t b = 0; b < end; b += step)
                {
                    // Differences sit at the first 4 × 4 block of their partition: slot 2 with
                    // sub-type 1 has b = 0 and 2, so entries 8 and 10.
                    const KemH264Mv& d = r.vectorDiffs[4 * s + b];
                    KemH264BitstreamPutSe16(bs, d.x);
                    KemH264BitstreamPutSe16(bs, d.y);
                }
            }
        }
    }

    const bool interOrBase = !intra || baseMode;
    if (svc && h->adaptive_residual_prediction_flag && !IsISlice(h->slice_type) && interOrBase)
        KemH264BitstreamPutBitsInByte(bs, r.residualPredictionFlag ? 1 : 0, 1);
    else if (!(svc && interOrBase))
        r.residualPredictionFlag = 0;

    // Cleared before the first table lookup, so that quadrants skipped below count as empty and
    // nothing from an earlier picture is left.
    for (uint32_t i = 0; i < 24; ++i)
        r.totalCoeff[i] = 0;
    if (h->scan_idx_end < h->scan_idx_start)
        return bs->bitPosition - start;

    if (!i16)
    {
        const bool intraColumn = r.kind == KemH264MbKindIntra4x4 || r.kind == KemH264MbKindIntra8x8;
        const uint32_t cbp = r.codedBlockPattern & 0x3F;
        uint32_t code = intraColumn && !baseMode ? kCodeNum.intra[cbp] : kCodeNum.inter[cbp];
        if (svc && h->scan_idx_end - h->scan_idx_start < 15)
        {
            // A partial scan codes "same pattern as the neighbour" as 0.
            const uint32_t neighbour = (avail & 8)   ? records[mbIndex - 1].codedBlockPattern
                                       : (avail & 4) ? records[mbIndex - widthMbs].codedBlockPattern
                                                     : 0;
            // Other patterns move up by one to free the 0: inter pattern 16 has codeNum 1 and is
            // sent as 2.
            code = neighbour == cbp ? 0 : code + 1;
        }
        KemH264BitstreamPutUe(bs, code);
    }

    if (r.codedBlockPattern == 0 && !i16)
    {
        r.qp = uint8_t(writer->previousQp);
        r.qpChroma = writer->previousQpChroma;
        // An intra 8 × 8 macroblock wrote its flag with the modes, and it still decides how the
        // macroblock is predicted and deblocked.
        if (!(intra && r.kind < KemH264MbKindIntra16x16 && !baseMode))
            r.transform8x8 = 0;
        r.mbQpDelta = 0;
        // A predicted residual still counts for the deblocking: the caller merged it.
        if (!(svc && r.residualPredictionFlag))
            for (uint32_t i = 0; i < 24; ++i)
                r.deblockNonZero[i] = 0;
        return bs->bitPosition - start;
    }

    // Intra 4 × 4 and 8 × 8 macroblocks take neither branch: their flag went out before the modes
    // and has to stay. Inter ones may use the 8 × 8 transform only if no sub-partition is smaller
    // than 8 × 8.
    if (cbpLuma && pps->transform_8x8_mode_flag && !i16 && (baseMode || (!intra && subAll8x8)))
        KemH264BitstreamPutBitsInByte(bs, r.transform8x8 ? 1 : 0, 1);
    else if (!intra || baseMode || i16)
        r.transform8x8 = 0;
    const bool t8 = r.transform8x8 && cbpLuma;

    // QP differences wrap modulo 52 into -26 … 25: going from 10 to 50 is 40, sent as -12, and 10
    // - 12 + 52 is 50 again.
    int32_t delta = int32_t(r.qp) - writer->previousQp;
    if (delta > 25)
        delta -= 52;
    else if (delta < -26)
        delta += 52;
    r.mbQpDelta = int8_t(delta);
    KemH264BitstreamPutSe(bs, delta);
    writer->previousQp = r.qp;
    writer->previousQpChroma = r.qpChroma;

    const uint32_t residualStart = bs->bitPosition;
    // For macroblock 0 these wrap round, so its availability bits must be clear.
    const uint32_t leftMb = mbIndex - 1, upperMb = mbIndex - widthMbs;
    const uint32_t first = h->scan_idx_start, last = h->scan_idx_end;
    // Over a base the coder set the flags as a decoder derives them there (from the residual
    // samples, with the predicted residual merged); elsewhere they are the levels written here.
    const bool keepDeblock = svc && KemH264EncDeblockFlagsFromResidual(layer, &r);
    uint8_t tc = 0;
    // The DC block borrows the table of luma block 0. Its own count is not stored, as totalCoeff
    // has the AC counts of such a macroblock.
    if (i16 && first == 0)
        KemH264EncWriteResidualCavlc(bs, ctx->lumaDc, 4, 0, last,
                                     KemH264CavlcTableIndex(avail, leftMb, upperMb, records, mbIndex, 0), &tc, false,
                                     0);
    for (uint32_t q = 0; q < 4; ++q)
    {
        if (!((cbpLuma >> q) & 1))
            continue;
        // CAVLC codes an 8 × 8 block as four interleaved 4 × 4 blocks, so one level anywhere in
        // the quadrant marks all four for deblocking. The sum is at most 64.
        uint32_t sum = 0;
        for (uint32_t b = 0; b < 4; ++b)
        {
            const uint32_t k = 4 * q + b;
            const uint32_t cls = KemH264CavlcTableIndex(avail, leftMb, upperMb, records, mbIndex, k);
            tc = 0;
            if (t8)
                KemH264EncWriteResidualCavlc(bs, &ctx->lumaCoefficients[0][0] + 64 * q, 8, first, last, cls, &tc, true,
                                             b);
            else if (i16)
                KemH264EncWriteResidualCavlc(bs, ctx->lumaCoefficients[k], 4, first > 1 ? first : 1, last, cls, &tc,
                                             false, 0);
            else
                KemH264EncWriteResidualCavlc(bs, ctx->lumaCoefficients[k], 4, first, last, cls, &tc, false, 0);
            r.totalCoeff[k] = tc;
            sum += tc;
        }
        if (!keepDeblock)
            for (uint32_t b = 0; b < 4; ++b)
                r.deblockNonZero[4 * q + b] = t8 ? uint8_t(sum) : r.totalCoeff[4 * q + b];
    }
    if (!keepDeblock)
        for (uint32_t q = 0; q < 4; ++q)
            if (!((cbpLuma >> q) & 1))
                for (uint32_t b = 0; b < 4; ++b)
                    r.deblockNonZero[4 * q + b] = 0;
    // A chroma DC block has four levels, hence the cap at 3, and uses a coeff_token table of its
    // own, 4, whatever the neighbours hold.
    if (cbpChroma && first == 0)
        for (uint32_t p = 0; p < 2; ++p)
            KemH264EncWriteResidualCavlc(bs, ctx->chromaDc[p], 2, 0, last < 3 ? last : 3, 4, &tc, false, 0);
    // Runs without chroma AC too, so that the deblocking flags are set to zero then.
    for (uint32_t p = 0; p < 2; ++p)
        for (uint32_t j = 0; j < 4; ++j)
        {
            const uint32_t block = 16 + 4 * p + j;
            tc = 0;
            if (cbpChroma == 2 && last > 0)
                KemH264EncWriteResidualCavlc(bs, ctx->chromaCoefficients[p][j], 4, first > 1 ? first : 1, last,
                                             KemH264CavlcTableIndex(avail, leftMb, upperMb, records, mbIndex, block),
                                             &tc, false, 0);
            r.totalCoeff[block] = tc;
            if (!keepDeblock)
                r.deblockNonZero[block] = tc;
        }
    *residualBits = bs->bitPosition - residualStart;
    return bs->bitPosition - start;
}
