/*
 * Each of the two readers builds a minimal slice header, PPS and parse context from the settings,
 * then walks the macroblocks in address order and copies what the decoder's parser leaves in the
 * context into one output entry per macroblock. The context and the picture's records live for the
 * whole run, so QP, contexts and neighbour data pass from one macroblock to the next. The two
 * differ in how skips are signalled: the CAVLC reader counts down runs, the CABAC reader decodes a
 * flag per macroblock and checks the end-of-slice flag after it.
 */
#include "KemH264MbLayerReader.h"

#include <cstring>

#include "H264/common/KemH264BitReader.h"
#include "H264/decoder/KemH264MbParse.h"

bool ReadMbLayers(const MbLayerReadSettings& s, const std::vector<uint8_t>& bytes, const uint8_t* availability,
                  const uint16_t* presetKinds, uint32_t firstMb, uint32_t count, std::vector<ReadMbLayer>* out,
                  uint32_t* bitsRead)
{
    std::vector<uint8_t> data = bytes;
    // The zero padding counts in the size given to the bitstream, so reads slightly past the
    // caller's last byte stay inside this copy.
    data.resize(data.size() + 8, 0);
    KemH264Bitstream bs;
    KemH264BitstreamInit(&bs, data.data(), uint32_t(data.size()));
    KemH264DecSliceHeader header{};
    header.slice_type = uint8_t(s.sliceType);
    header.num_ref_idx_l0_active_minus1 = uint8_t(s.numRefIdxActiveMinus1);
    header.sliceQp = s.sliceQp;
    header.scan_idx_start = s.scanIdxStart;
    header.scan_idx_end = s.scanIdxEnd;
    // With the adaptive flags set, Annex G codes the base mode, motion prediction and residual
    // prediction choices per macroblock, so the stream must carry them.
    header.adaptive_base_mode_flag = header.adaptive_motion_prediction_flag = header.adaptive_residual_prediction_flag =
        s.enhancement ? 1 : 0;
    KemH264DecPps pps{};
    pps.transform_8x8_mode_flag = s.transform8x8Mode ? 1 : 0;
    // Covers the whole picture because neighbours are looked up by address; records before firstMb
    // keep their reset state. firstMb + count must not exceed this size.
    std::vector<KemH264MbRecord> records(s.widthInMbs * s.heightInMbs);
    KemH264MbRecordsReset(records.data(), uint32_t(records.size()));
    KemH264MbParseContext c;
    KemH264MbParseContextInit(&c);
    c.bs = &bs;
    c.header = &header;
    c.pps = &pps;
    c.records = records.data();
    c.widthInMbs = s.widthInMbs;
    c.heightInMbs = s.heightInMbs;
    c.enhancement = c.hasBaseLayer = s.enhancement;
    c.qp = int32_t(s.sliceQp);
    // Types 0 and 10 give 0 here, 2 and 12 give 2, so EP slices count as P.
    const bool pSlice = s.sliceType % 5 == 0;
    out->assign(count, ReadMbLayer{});
    uint32_t run = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        // The input arrays are indexed by picture address, the output by position in the run: with
        // firstMb 5 and i 2, availability[7] goes with (*out)[2].
        const uint32_t mb = firstMb + i;
        ReadMbLayer& m = (*out)[i];
        KemH264MbRecord* rec = &records[mb];
        KemH264MbRecordClearForRecode(rec);
        rec->qp = uint8_t(c.qp);
        // No new run is read straight after a skipped macroblock, since a coded one must follow. A
        // run of 2 read at i = 0 skips 0 and 1, and macroblock 2 is parsed without another read.
        if (pSlice && run == 0 && (i == 0 || !(*out)[i - 1].skipped))
        {
            if (!KemH264BitstreamReadUe32(&bs, &run))
                return false;
        }
        if (run > 0)
        {
            --run;
            rec->kind = KemH264MbKindSkip;
            m.skipped = true;
            m.record = *rec;
            continue;
        }
        if (presetKinds)
            rec->kind = presetKinds[mb];
        c.available = availability[mb];
        KemH264LoadNeighbourCaches(rec, c.available, s.widthInMbs, &c.caches);
        // The context is reused and its level arrays are copied whole below, so levels of the
        // previous macroblock must not linger.
        KemH264MbParseClearCoefficients(&c);
        if (KemGetMbDataCavlc(&c, mb) == 0)
            return false;
        m.record = *rec;
        std::memcpy(m.lumaDc, c.lumaDc, sizeof m.lumaDc);
        std::memcpy(m.luma, c.luma, sizeof m.luma);
        for (int p = 0; p < 2; ++p)
        {
            std::memcpy(m.chromaDc[p], c.chromaDc[p], sizeof m.chromaDc[p]);
            std::memcpy(m.chroma[p], c.chroma[p], sizeof m.chroma[p]);
        }
    }
    *bitsRead = bs.bitPosition;
    return !KemH264BitReaderOverrun(&bs);
}

bool ReadMbLayersCabac(const MbLayerReadSettings& s, uint32_t cabacInitIdc, const std::vector<uint8_t>& bytes,
                       const uint8_t* availability, const uint16_t* presetKinds, uint32_t firstMb, uint32_t count,
                       std::vector<ReadMbLayer>* out)
{
    std::vector<uint8_t> data = bytes;
    data.resize(data.size() + 8, 0);
    KemH264Bitstream bs;
    KemH264BitstreamInit(&bs, data.data(), uint32_t(data.size()));
    KemH264DecSliceHeader header{};
    header.slice_type = uint8_t(s.sliceType);
    header.num_ref_idx_l0_active_minus1 = uint8_t(s.numRefIdxActiveMinus1);
    header.sliceQp = s.sliceQp;
    header.scan_idx_start = s.scanIdxStart;
    header.scan_idx_end = s.scanIdxEnd;
    header.adaptive_base_mode_flag = header.adaptive_motion_prediction_flag = header.adaptive_residual_prediction_flag =
        s.enhancement ? 1 : 0;
    KemH264DecPps pps{};
    pps.entropy_coding_mode_flag = 1;
    pps.transform_8x8_mode_flag = s.transform8x8Mode ? 1 : 0;
    std::vector<KemH264MbRecord> records(s.widthInMbs * s.heightInMbs);
    KemH264MbRecordsReset(records.data(), uint32_t(records.size()));
    KemH264MbParseContext c;
    KemH264MbParseContextInit(&c);
    c.bs = &bs;
    c.header = &header;
    c.pps = &pps;
    c.records = records.data();
    c.widthInMbs = s.widthInMbs;
    c.heightInMbs = s.heightInMbs;
    c.enhancement = c.hasBaseLayer = s.enhancement;
    c.qp = int32_t(s.sliceQp);
    // Done once, while c.qp is still the slice QP; the contexts then adapt across all macroblocks.
    KemH264CabacInitContexts(c.contexts, s.sliceType, c.qp, cabacInitIdc);
    KemH264CabacInitEngine(&c.engine, &bs);
    const bool pSlice = s.sliceType % 5 == 0;
    out->assign(count, ReadMbLayer{});
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t mb = firstMb + i;
        ReadMbLayer& m = (*out)[i];
        KemH264MbRecord* rec = &records[mb];
        KemH264MbRecordClearForRecode(rec);
        std::memset(rec->motionPredictionFlags, 0, sizeof rec->motionPredictionFlags);
        rec->mbTypeCode = 0;
        rec->qp = uint8_t(c.qp);
        if (presetKinds)
            rec->kind = presetKinds[mb];
        c.available = availability[mb];
        // Must precede the skip flag, whose context index comes from these caches.
        KemH264LoadNeighbourCachesCabac(rec, c.available, s.widthInMbs, &c.caches);
        if (pSlice && KemH264CabacDecodeDecision(&c.engine, &bs, &c.contexts[c.caches.skipIncrement]))
        {
            rec->kind = KemH264MbKindSkip;
            rec->mbTypeCode = KemH264PMbTypeSkip;
            // A skipped macroblock carries no mb_qp_delta, so the next one must choose its context
            // as after a zero delta.
            c.qpDeltaIncrement = false;
            m.skipped = true;
        }
        else
        {
            KemH264MbParseClearCoefficients(&c);
            if (KemGetMbDataCabac(&c, mb) == 0)
                return false;
            std::memcpy(m.lumaDc, c.lumaDc, sizeof m.lumaDc);
            std::memcpy(m.luma, c.luma, sizeof m.luma);
            for (int p = 0; p < 2; ++p)
            {
                std::memcpy(m.chromaDc[p], c.chromaDc[p], sizeof m.chromaDc[p]);
                std::memcpy(m.chroma[p], c.chroma[p], sizeof m.chroma[p]);
            }
        }
        m.record = *rec;
        // Decoded after skipped macroblocks too; for a count of 3 the expected flags are 0, 0, 1.
        if (KemH264CabacDecodeTerminate(&c.engine, &bs) != (i + 1 == count ? 1u : 0u))
            return false;
    }
    return !KemH264BitReaderOverrun(&bs);
}
