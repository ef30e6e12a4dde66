// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "H264/encoder/KemH264EncMbWriteCabac.h"

#include <cstring>

#include "H264/encoder/KemH264EncSqLyrData.h"
#include "H264/common/KemH264HeaderWriter.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264SliceContext.h"

namespace
{

// 8 × 8 slots of the partitions of mb_type / sub_mb_type 0 … 3: the end and the step.
constexpr uint8_t kPartitionEnd[4] = {1, 4, 2, 4};
// The visited slot is also the first quadrant of its partition, so the same s indexes reference
// indices, flags and, times four, vector differences.
constexpr uint8_t kPartitionStep[4] = {1, 2, 1, 1};
// Quadrants covered by the partition starting at slot s (bit q for quadrant q), by shape.
constexpr uint8_t kPartitionQuadrants[3][4] = {{15, 0, 0, 0}, {3, 0, 12, 0}, {5, 10, 0, 0}};

// Goes from column and row to quadrant order; the two functions below go back. Block 13 is at x =
// 3, y = 2, and BlockAt(3, 2) is 4 * 3 + 1 = 13.
inline uint32_t BlockAt(uint32_t x, uint32_t y)
{
    return 4 * ((y >> 1) * 2 + (x >> 1)) + (y & 1) * 2 + (x & 1);
}
inline uint32_t BlockX(uint32_t b)
{
    return ((b >> 2) & 1) * 2 + (b & 1);
}
inline uint32_t BlockY(uint32_t b)
{
    return (b >> 3) * 2 + ((b >> 1) & 1);
}

// condTerm of a coded_block_flag neighbour from the caches: 0xFF marks a macroblock that is not
// available, which counts as coded for an intra macroblock and as empty for an inter one.
inline uint32_t Cond(uint8_t flag, bool intra)
{
    // An available neighbour counts by whether its flag is set, so the intra argument matters for
    // 0xFF alone.
    return flag == 0xFF ? (intra ? 1u : 0u) : (flag ? 1u : 0u);
}

// Codes one bin and adapts its context. Engine and contexts change with each call, so the order of
// calls is part of the format: a decoder has to repeat it exactly.
void Decision(KemH264EncCabacWriter* w, uint32_t context, uint32_t bin)
{
    KemH264CabacEncodeDecision(&w->engine, &w->slice.context->bitstream, &w->contexts[context], bin);
}

// One residual block of `category` with the given coded_block_flag increment.
uint32_t Block(KemH264EncCabacWriter* w, uint32_t category, uint32_t increment, const int16_t* levels, uint32_t stride,
               uint32_t first, uint32_t last, uint8_t* count)
{
    // The coded_block_flag contexts come in fours, one for each increment 0 … 3. Category 5, the 8
    // × 8 luma block, has no such flag and is handed the contexts of category 0 to fill the
    // argument. The result serves the callers as the block's coded_block_flag.
    KemH264CabacContext* c = w->contexts;
    return KemH264CabacWriteResidualBlock(&w->engine, &w->slice.context->bitstream,
                                          &c[KemH264CabacCtxCodedBlockFlag + 4 * (category == 5 ? 0 : category)],
                                          increment, &c[KemH264CabacSignificantBase[category]],
                                          &c[KemH264CabacLastBase[category]], &c[KemH264CabacLevelBase[category]],
                                          levels, stride, first, last, count);
}

} // namespace

// Has to run before the first macroblock of a slice, once the header and previousQp are set: the
// starting state of the contexts is derived from the QP, the slice type and cabac_init_idc.
void KemH264EncCabacWriterStart(KemH264EncCabacWriter* writer, bool enhancement)
{
    const uint32_t t = writer->slice.header->slice_type;
    const bool pType = t % 5 == 0 || t == 10;
    const uint32_t sliceType = pType ? (enhancement ? KemH264SliceTypeEP : KemH264SliceTypeP)
                                     : (enhancement ? KemH264SliceTypeEI : KemH264SliceTypeI);
    // EI slices leave the inter-layer flag contexts as they are: they never code those flags,
    // but the table is copied on take-back, so it holds defined values.
    std::memset(writer->contexts, 0, sizeof writer->contexts);
    KemH264CabacInitContexts(writer->contexts, sliceType, writer->slice.previousQp,
                             writer->slice.header->cabac_init_idc);
    KemH264CabacEncoderInit(&writer->engine);
    // The increment tells whether the preceding macroblock had a QP delta other than 0, and at the
    // start of a slice there is none.
    writer->qpDeltaIncrement = 0;
}

// The arithmetic coder holds back bits while a carry could still change them, so they are added to
// the position. Use the result for differences: a cheap macroblock can come out as 0 bits, because
// part of its cost is still inside the engine.
uint32_t KemH264EncCabacWriterBits(const KemH264EncCabacWriter* writer)
{
    return writer->slice.context->bitstream.bitPosition + writer->engine.outstanding;
}

// Follows the order of the CAVLC writer, but a skip is coded at once instead of being counted. It
// takes no saved state: besides the bitstream, a take-back concerns the engine, the contexts, the
// previous QPs and qpDeltaIncrement, all of which change here.
uint32_t KemH264WriteMbCabac(const KemH264EncSqLyrData* layer, KemH264EncCabacWriter* w, const uint8_t* availability,
                             uint32_t mbIndex, uint32_t* residualBits)
{
    KemH264SliceContext* ctx = w->slice.context;
    KemH264Bitstream* bs = &ctx->bitstream;
    KemH264CabacEncoder* e = &w->engine;
    KemH264CabacContext* cx = w->contexts;
    KemH264NeighbourCaches* k = &w->caches;
    const KemH264SliceHeader* h = w->slice.header;
    const KemH264Pps* pps = layer->pps;
    KemH264MbRecord& r = layer->mbRecords[mbIndex];
    const bool pSlice = h->slice_type % 5 == 0;
    const bool iSlice = h->slice_type % 5 == 2;
    const bool svc = layer->header.nal.dependency_id != 0 || layer->header.nal.quality_id != 0;
    *residualBits = 0;

    if (r.kind == KemH264MbKindIntraPcm)
        return 0;

    const uint32_t start = KemH264EncCabacWriterBits(w);
    // Gathers what the left and upper macroblocks contribute to the contexts. This has to come
    // before the first bin, since even the skip flag takes its increment from here.
    KemH264LoadNeighbourCachesCabac(&r, availability[mbIndex], layer->widthMbs, k);

    if (pSlice)
    {
        const bool skip = r.kind == KemH264MbKindSkip;
        Decision(w, KemH264CabacCtxMbSkip + k->skipIncrement, skip);
        if (skip)
        {
            // Neighbours read these fields for their contexts and predictors: as the parser
            // leaves a skipped macroblock. The vectors stay: they are the P_Skip prediction.
            r.qp = uint8_t(w->slice.previousQp);
            r.qpChroma = w->slice.previousQpChroma;
            std::memset(r.totalCoeff, 0, sizeof r.totalCoeff);
            std::memset(r.deblockNonZero, 0, sizeof r.deblockNonZero);
            std::memset(r.cabacCodedBlockFlags, 0, sizeof r.cabacCodedBlockFlags);
            std::memset(r.vectorDiffs, 0, sizeof r.vectorDiffs);
            std::memset(r.refIdx, 0, sizeof r.refIdx);
            std::memset(r.motionPredictionFlags, 0, sizeof r.motionPredictionFlags);
            r.codedBlockPattern = 0;
            r.mbQpDelta = 0;
            r.transform8x8 = 0;
            r.chromaPredMode = 0;
            r.baseModeFlag = 0;
            r.residualPredictionFlag = 0;
            r.mbTypeCode = KemH264PMbTypeSkip;
            // A skipped macroblock has no QP delta, so the next one must see the increment 0. The
            // return value is 0 as well, although the skip flag was coded.
            w->qpDeltaIncrement = 0;
            return 0;
        }
    }

    const uint8_t baseMode = svc && h->adaptive_base_mode_flag ? r.baseModeFlag : 0;
    if (svc && h->adaptive_base_mode_flag)
        Decision(w, KemH264CabacCtxBaseMode + k->baseModeIncrement, baseMode);
    if (!baseMode)
        r.baseModeFlag = 0;

    const bool intra = r.kind < KemH264MbKindInter && r.kind != KemH264MbKindIntraBaseLayer;
    // Inter-layer intra is where the two differ: it is no intra type in the syntax, yet a missing
    // neighbour counts as coded for it.
    const bool intraMb = r.kind < KemH264MbKindInter; // for the coded_block_flag of missing neighbours
    const bool i16 = r.kind == KemH264MbKindIntra16x16 && !baseMode;
    uint32_t cbpLuma = r.codedBlockPattern & 15;
    const uint32_t cbpChroma = (r.codedBlockPattern >> 4) & 3;
    bool subAll8x8 = true;
    // Neighbours derive context increments from these fields, so a macroblock that sends no chroma
    // mode or vector differences has to show zeros instead of old values.
    if (baseMode || !intra)
        r.chromaPredMode = 0;
    if (baseMode)
        std::memset(r.vectorDiffs, 0, sizeof r.vectorDiffs);
    if (!baseMode)
    {
        if (intra)
        {
            uint32_t type = 0;
            if (r.kind == KemH264MbKindIntra16x16)
                type = 1 + (r.intraModes[0] & 15) + 4 * cbpChroma + (cbpLuma ? 12 : 0);
            r.mbTypeCode = uint8_t(type);
            if (pSlice)
                KemH264CabacWriteMbTypeP(e, bs, &cx[KemH264CabacCtxMbType], type + 5);
            else
                KemH264CabacWriteMbTypeI(e, bs, &cx[KemH264CabacCtxMbType], k->mbTypeIncrement, type);
            if (r.kind < KemH264MbKindIntra16x16)
            {
                if (!pps->transform_8x8_mode_flag)
                    r.transform8x8 = 0;
                else
                    Decision(w, KemH264CabacCtxTransform8x8 + k->transform8x8Increment, r.transform8x8 ? 1 : 0);
                const uint32_t count = r.transform8x8 ? 4 : 16, stride = r.transform8x8 ? 4 : 1;
                for (uint32_t i = 0; i < count; ++i)
                {
                    // Flag and remaining mode are separate elements here. Bit 7 ends it after the
                    // flag; otherwise bit 6 takes one off: 0x42 sends 2 - 1 = 1, while 0x02 sends
                    // 2.
                    const uint8_t m = r.intraModes[i * stride];
                    Decision(w, KemH264CabacCtxPrevIntraPredMode, (m & 0x80) ? 1 : 0);
                    if (!(m & 0x80))
                        KemH264CabacWriteRemIntraPredMode(e, bs, &cx[KemH264CabacCtxRemIntraPredMode],
                                                          uint32_t((m & 15) - ((m >> 6) & 1)));
                }
            }
            KemH264CabacWriteIntraChromaPredMode(e, bs, &cx[KemH264CabacCtxIntraChromaPredMode], k->chromaPredIncrement,
                                                 r.chromaPredMode);
        }
        else
        {
            // CABAC has no P_8x8ref0: it is P_8x8 with its zero reference indices written.
            if (r.mbTypeCode == KemH264PMbType8x8Ref0)
                r.mbTypeCode = KemH264PMbType8x8;
            const uint32_t type = r.mbTypeCode;
            KemH264CabacWriteMbTypeP(e, bs, &cx[KemH264CabacCtxMbType], type);
            const bool motionPred = svc && h->adaptive_motion_prediction_flag;
            const uint32_t refRange = h->num_ref_idx_l0_active_minus1;
            const uint32_t shape = type >= KemH264PMbType8x8 ? 3 : type;
            if (shape == 3)
                for (uint32_t q = 0; q < 4; ++q)
                {
                    KemH264CabacWriteSubMbTypeP(e, bs, &cx[KemH264CabacCtxSubMbType], r.subMbTypes[q]);
                    subAll8x8 = subAll8x8 && r.subMbTypes[q] == 0;
                }
            // Flags that are not sent are cleared, because the next loop reads them whether or not
            // they were coded.
            for (uint32_t s = 0; s < kPartitionEnd[shape]; s += kPartitionStep[shape])
            {
                if (!motionPred)
                    r.motionPredictionFlags[s] = 0;
                else
                    Decision(w, KemH264CabacCtxMotionPrediction, r.motionPredictionFlags[s] ? 1 : 0);
            }
            for (uint32_t s = 0; s < kPartitionEnd[shape]; s += kPartitionStep[shape])
            {
                const uint8_t mp = r.motionPredictionFlags[s] ? 1 : 0;
                if (!mp && refRange > 0)
                    KemH264CabacWriteRefIdx(e, bs, &cx[KemH264CabacCtxRefIdx],
                                            KemH264CabacRefIdxCtxInc(k->refInc, KemH264RefCachePosition[s]),
                                            r.refIdx[s]);
                else if (!mp)
                    r.refIdx[s] = 0;
                // The partition's quadrants, as later partitions and neighbours read them.
                const uint32_t quadrants = shape == 3 ? 1u << s : kPartitionQuadrants[shape][s];
                // This has to be done before the next partition is coded, which takes its context
                // from the cache. Shape 2 fills quadrants 0 and 2 from slot 0, then 1 and 3 from
                // slot 1, so no slot is overwritten before its turn. A partition predicted from
                // the layer below counts as reference 0 in the cache.
                for (uint32_t q = 0; q < 4; ++q)
                    if ((quadrants >> q) & 1)
                    {
                        r.refIdx[q] = r.refIdx[s];
                        r.motionPredictionFlags[q] = mp;
                        k->refInc[KemH264RefCachePosition[q]] = int16_t(mp ? 0 : r.refIdx[s]);
                    }
            }
            for (uint32_t s = 0; s < kPartitionEnd[shape]; s += kPartitionStep[shape])
            {
                const uint32_t sub = shape == 3 ? r.subMbTypes[s] & 3 : 0;
                const uint32_t end = shape == 3 ? kPartitionEnd[sub] : 1;
                const uint32_t step = shape == 3 ? kPartitionStep[sub] : 1;
                // Partition size in 4 × 4 blocks.
                uint32_t pw, ph;
                // Sub-type 1 is two blocks wide and one high, sub-type 2 the reverse; shape 1 is
                // four wide and two high, shape 2 two wide and four high.
                if (shape == 3)
                    pw = sub == 0 || sub == 1 ? 2 : 1, ph = sub == 0 || sub == 2 ? 2 : 1;
                else
                    pw = shape == 2 ? 2 : 4, ph = shape == 1 ? 2 : 4;
                for (uint32_t b = 0; b < end; b += step)
                {
                    const uint32_t block = 4 * s + b;
                    const uint32_t pos = KemH264MvCachePosition[block];
                    const KemH264Mv d = r.vectorDiffs[block];
                    // Both components take their context from the cache before this partition's
                    // own difference goes in; the increment comes from the left entry and the one
                    // above.
                    KemH264CabacWriteMvd(e, bs, &cx[KemH264CabacCtxMvdX], KemH264CabacMvdCtxInc(k->mvd, pos, 0), d.x);
                    KemH264CabacWriteMvd(e, bs, &cx[KemH264CabacCtxMvdY], KemH264CabacMvdCtxInc(k->mvd, pos, 1), d.y);
                    for (uint32_t y = 0; y < ph; ++y)
                        for (uint32_t x = 0; x < pw; ++x)
                        {
                            // The difference is spread over the whole partition, in the cache for
                            // later partitions and in the record for later macroblocks, as either
                            // may border on any of its blocks. For shape 1, slot 2 starts at block
                            // 8 and fills blocks 8 to 15.
                            k->mvd[pos + 6 * y + x] = d;
                            r.vectorDiffs[BlockAt(BlockX(block) + x, BlockY(block) + y)] = d;
                        }
                }
            }
        }
    }

    const bool interOrBase = !intra || baseMode;
    // If the flag is not sent, an inter or base-mode macroblock of an enhancement layer keeps the
    // value the caller set; elsewhere it becomes 0.
    if (svc && h->adaptive_residual_prediction_flag && !iSlice && interOrBase)
        Decision(w, KemH264CabacCtxResidualPrediction + (baseMode ? 0 : 1), r.residualPredictionFlag ? 1 : 0);
    else if (!(svc && interOrBase))
        r.residualPredictionFlag = 0;

    // Blocks that are not coded below are never visited with a flag, so their zeros must be in
    // place before neighbours inside or outside the macroblock look at them.
    std::memset(r.totalCoeff, 0, sizeof r.totalCoeff);
    std::memset(r.cabacCodedBlockFlags, 0, sizeof r.cabacCodedBlockFlags);
    if (h->scan_idx_end < h->scan_idx_start)
    {
        w->qpDeltaIncrement = 0;
        return KemH264EncCabacWriterBits(w) - start;
    }

    // An 8 × 8 block has no coded_block_flag in CABAC: a coded quadrant must hold a level, so
    // an empty one is written as not coded rather than as a block the parser cannot read.
    const bool intraNxN = intra && !baseMode && r.kind < KemH264MbKindIntra16x16;
    // Covers the cases in which a transform flag can be sent. In an intra macroblock transform8x8
    // is already 0 here if the PPS does not allow it.
    const bool eligible8x8 = intraNxN || (pps->transform_8x8_mode_flag && !i16 && (baseMode || (!intra && subAll8x8)));
    if (r.transform8x8 && eligible8x8)
    {
        for (uint32_t q = 0; q < 4; ++q)
        {
            const int16_t* levels = &ctx->lumaCoefficients[0][0] + 64 * q;
            bool any = false;
            for (uint32_t i = 0; i < 64 && !any; ++i)
                any = levels[i] != 0;
            if (!any)
                cbpLuma &= ~(1u << q);
        }
        // The record must carry the reduced pattern, since it decides the early return below and
        // is what neighbours see. With pattern 0x1F and quadrant 2 empty it becomes 0x1B.
        r.codedBlockPattern = uint8_t((r.codedBlockPattern & 0xF0) | cbpLuma);
    }

    // Intra 16 × 16 has sent its pattern inside the macroblock type.
    if (!i16)
    {
        KemH264CabacWriteCbpLuma(e, bs, &cx[KemH264CabacCtxCbpLuma], k->cbpConditionsA, k->cbpConditionsB, cbpLuma);
        KemH264CabacWriteCbpChroma(e, bs, &cx[KemH264CabacCtxCbpChroma], k->cbpChromaIncrement0, k->cbpChromaIncrement1,
                                   cbpChroma);
    }

    // Without a pattern there is no QP delta either, so the QP falls back to the previous one, as
    // a decoder keeps it. Intra 16 × 16 goes on regardless, because its delta is always sent.
    if (r.codedBlockPattern == 0 && !i16)
    {
        r.qp = uint8_t(w->slice.previousQp);
        r.qpChroma = w->slice.previousQpChroma;
        // An intra 8 × 8 macroblock wrote its flag with the modes, and it still decides how the
        // macroblock is predicted and deblocked.
        if (!(intra && r.kind < KemH264MbKindIntra16x16 && !baseMode))
            r.transform8x8 = 0;
        r.mbQpDelta = 0;
        // A predicted residual still counts for the deblocking: the caller merged it.
        if (!(svc && r.residualPredictionFlag))
            std::memset(r.deblockNonZero, 0, sizeof r.deblockNonZero);
        w->qpDeltaIncrement = 0;
        return KemH264EncCabacWriterBits(w) - start;
    }

    if (cbpLuma && pps->transform_8x8_mode_flag && !i16 && (baseMode || (!intra && subAll8x8)))
        Decision(w, KemH264CabacCtxTransform8x8 + k->transform8x8Increment, r.transform8x8 ? 1 : 0);
    else if (!intra || baseMode || i16)
        r.transform8x8 = 0;
    const bool t8 = r.transform8x8 && cbpLuma;

    // Kept within -26 … 25 by wrapping modulo 52: from 40 to 5 is -35, sent as 17, and 40 + 17 -
    // 52 is 5.
    int32_t delta = int32_t(r.qp) - w->slice.previousQp;
    if (delta > 25)
        delta -= 52;
    else if (delta < -26)
        delta += 52;
    r.mbQpDelta = int8_t(delta);
    // Uses the increment left by the preceding macroblock, and only then replaces it with the one
    // for the next.
    KemH264CabacWriteMbQpDelta(e, bs, &cx[KemH264CabacCtxMbQpDelta], w->qpDeltaIncrement, delta);
    w->qpDeltaIncrement = delta != 0;
    w->slice.previousQp = r.qp;
    w->slice.previousQpChroma = r.qpChroma;

    const uint32_t residualStart = KemH264EncCabacWriterBits(w);
    // Entries 0 … 15 are luma in quadrant order, 16 … 23 chroma AC, 24 luma DC, 25 and 26 chroma
    // DC.
    uint8_t* flags = r.cabacCodedBlockFlags;
    // Over a base the coder set the flags as a decoder derives them there (from the residual
    // samples, with the predicted residual merged); elsewhere they are the levels written here.
    const bool keepDeblock = svc && KemH264EncDeblockFlagsFromResidual(layer, &r);
    uint8_t tc = 0;
    if (i16)
        flags[24] =
            uint8_t(Block(w, 0, Cond(k->cbfDcA[0], true) + 2 * Cond(k->cbfDcB[0], true), ctx->lumaDc, 4, 0, 15, &tc));
    for (uint32_t q = 0; q < 4; ++q)
    {
        if (!((cbpLuma >> q) & 1))
        {
            if (!keepDeblock)
                for (uint32_t b = 0; b < 4; ++b)
                    r.deblockNonZero[4 * q + b] = 0;
            continue;
        }
        if (t8)
        {
            // One 8 × 8 block without coded_block_flag, which counts as 1 for the neighbours.
            Block(w, 5, 0, &ctx->lumaCoefficients[0][0] + 64 * q, 8, 0, 63, &tc);
            // The count of the whole 8 × 8 block goes to its first entry, and the other three stay
            // 0. All four deblocking flags get it, since the transform spans them.
            r.totalCoeff[4 * q] = tc;
            for (uint32_t b = 0; b < 4; ++b)
            {
                flags[4 * q + b] = 1;
                if (!keepDeblock)
                    r.deblockNonZero[4 * q + b] = tc;
            }
            continue;
        }
        for (uint32_t b = 0; b < 4; ++b)
        {
            const uint32_t blk = 4 * q + b;
            const uint32_t x = BlockX(blk), y = BlockY(blk);
            // In quadrant order the left and upper blocks are always done first: block 6 at (2, 1)
            // looks at blocks 3 and 4. Only the edge blocks turn to the caches of the neighbouring
            // macroblocks.
            const uint32_t condA = x > 0 ? flags[BlockAt(x - 1, y)] : Cond(k->cbfLumaA[y], intraMb);
            const uint32_t condB = y > 0 ? flags[BlockAt(x, y - 1)] : Cond(k->cbfLumaB[x], intraMb);
            // Intra 16 × 16 codes its AC levels as category 1 from position 1, as the DC went out
            // in its own block; other kinds code all 16 as category 2.
            flags[blk] =
                uint8_t(Block(w, i16 ? 1 : 2, condA + 2 * condB, ctx->lumaCoefficients[blk], 4, i16 ? 1 : 0, 15, &tc));
            r.totalCoeff[blk] = tc;
            if (!keepDeblock)
                r.deblockNonZero[blk] = tc;
        }
    }
    // The DC blocks of both planes come before any AC block. Entry 0 of the DC caches belongs to
    // luma, hence 1 + p.
    if (cbpChroma)
        for (uint32_t p = 0; p < 2; ++p)
            flags[25 + p] = uint8_t(Block(w, 3, Cond(k->cbfDcA[1 + p], intraMb) + 2 * Cond(k->cbfDcB[1 + p], intraMb),
                                          ctx->chromaDc[p], 2, 0, 3, &tc));
    for (uint32_t p = 0; p < 2; ++p)
        for (uint32_t i = 0; i < 4; ++i)
        {
            const uint32_t idx = 16 + 4 * p + i;
            tc = 0;
            if (cbpChroma == 2)
            {
                const uint32_t x = i & 1, y = i >> 1;
                // Chroma flags are in raster order, two to a row, so left is one back and above is
                // two back: entry 23 looks at 22 and 21.
                const uint32_t condA = x > 0 ? flags[idx - 1] : Cond(k->cbfChromaA[p][y], intraMb);
                const uint32_t condB = y > 0 ? flags[idx - 2] : Cond(k->cbfChromaB[p][x], intraMb);
                flags[idx] = uint8_t(Block(w, 4, condA + 2 * condB, ctx->chromaCoefficients[p][i], 4, 1, 15, &tc));
            }
            // Stored for uncoded blocks as well: tc is then 0, which clears a deblocking flag from
            // an earlier use of the record.
            r.totalCoeff[idx] = tc;
            if (!keepDeblock)
                r.deblockNonZero[idx] = tc;
        }
    *residualBits = KemH264EncCabacWriterBits(w) - residualStart;
    return KemH264EncCabacWriterBits(w) - start;
}
