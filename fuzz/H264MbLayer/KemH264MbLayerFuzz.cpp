// Fuzz target of the macroblock layer through the slice-data loop, CAVLC and CABAC: six
// bytes of slice set-up, then the slice data. Set-up: flags (bit 0 CABAC, bit 1 P slice,
// bit 2 transform_8x8_mode_flag, bit 3 enhancement-layer syntax, bit 4 adaptive SVC flags,
// bits 5-6 cabac_init_idc), width and height in macroblocks (1 … 32), slice QP, the number of
// references − 1 (0 … 15), and the bit offset of the data in the first data byte. The data
// sits in a block of its exact size, so the sanitizer sees any read past it; the loop must end
// with 0 or 33 and never run past the picture.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "H264/common/KemH264BitReader.h"
#include "H264/decoder/KemH264MbParse.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 7 || size > 1 << 16)
        return 0;
    uint8_t flags = data[0];
    uint32_t width = data[1] % 32 + 1, height = data[2] % 32 + 1;
    KemH264DecPps pps;
    memset(&pps, 0, sizeof pps);
    pps.entropy_coding_mode_flag = flags & 1;
    pps.transform_8x8_mode_flag = (flags >> 2) & 1;
    KemH264DecSliceHeader header;
    memset(&header, 0, sizeof header);
    bool enhancement = (flags >> 3) & 1;
    header.slice_type = (uint8_t)(((flags >> 1) & 1) ? KemH264SliceTypeP : KemH264SliceTypeI) + (enhancement ? 10 : 0);
    header.sliceQp = data[3] % 52;
    header.num_ref_idx_l0_active_minus1 = data[4] % 16;
    header.cabac_init_idc = (flags >> 5) & 3;
    header.scan_idx_end = 15;
    if ((flags >> 4) & 1)
    {
        header.adaptive_base_mode_flag = 1;
        header.adaptive_motion_prediction_flag = 1;
        header.adaptive_residual_prediction_flag = 1;
    }
    size_t length = size - 6;
    uint8_t* exact = (uint8_t*)malloc(length);
    memcpy(exact, data + 6, length);
    KemH264Bitstream bs;
    KemH264BitstreamInit(&bs, exact, (uint32_t)length);
    KemH264BitReaderSkipBits(&bs, data[5] & 7);

    std::vector<KemH264MbRecord> records(width * height);
    KemH264MbRecordsReset(records.data(), width * height);
    KemH264MbParseContext* c = new KemH264MbParseContext;
    KemH264MbParseContextInit(c);
    c->bs = &bs;
    c->header = &header;
    c->pps = &pps;
    c->records = records.data();
    c->widthInMbs = width;
    c->heightInMbs = height;
    c->enhancement = enhancement;
    c->hasBaseLayer = (flags >> 7) & 1;
    uint32_t count = 0;
    uint32_t status = KemH264ParseSliceData(c, &count);
    if ((status != 0 && status != KEM_H264_STATUS_INVALID_BITSTREAM) || count > width * height || c->qp < 0 ||
        c->qp > 51)
        abort();
    for (const KemH264MbRecord& r : records)
        if (r.qp > 51)
            abort();
    delete c;
    free(exact);
    return 0;
}
