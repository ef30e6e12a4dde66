// Fuzz target of the SVC NAL unit header extension: the bytes are a prefix NAL unit or a NAL
// unit of type 20 without start code; its RBSP is extracted and the three-byte extension read
// from it, never past it, each field within its width.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "H264/common/KemH264Nal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    uint8_t* input = (uint8_t*)malloc(size ? size : 1);
    uint8_t* payload = (uint8_t*)malloc(size ? size : 1);
    if (size)
        memcpy(input, data, size);
    KemH264Bitstream bs, rbsp;
    KemH264BitstreamInit(&bs, input, (uint32_t)size);
    KemH264BitstreamInit(&rbsp, payload, (uint32_t)size);
    uint8_t refIdc = 0, type = 0;
    bool next = false;
    if (KemH264ReadNalUnit(&bs, &rbsp, &refIdc, &type, &next, false) == 0)
    {
        // The RBSP alone in a block of its size.
        uint8_t* exact = (uint8_t*)malloc(rbsp.size ? rbsp.size : 1);
        memcpy(exact, payload, rbsp.size);
        KemH264Bitstream view;
        KemH264BitstreamInit(&view, exact, rbsp.size);
        KemH264NalHeader h;
        memset(&h, 0xEE, sizeof(h));
        uint32_t status = KemH264ParseNalHeaderSvcExtension(&view, &h);
        if (status == 0)
        {
            if (rbsp.size < 3 || view.bitPosition != 24 || h.idr_flag > 1 || h.priority_id > 63 ||
                h.no_inter_layer_pred_flag > 1 || h.dependency_id > 7 || h.quality_id > 15 || h.temporal_id > 7 ||
                h.use_ref_base_pic_flag > 1 || h.discardable_flag > 1 || h.output_flag > 1)
                abort();
        }
        else if (status != 33 || rbsp.size >= 3)
            abort();
        free(exact);
    }
    free(payload);
    free(input);
    return 0;
}
