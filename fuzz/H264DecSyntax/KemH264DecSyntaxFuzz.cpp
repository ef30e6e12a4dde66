// Fuzz target of the decoder's parameter-set, SEI and slice-header readers: the bytes are a run
// of units, each a type byte, a nal_ref_idc byte, a 16-bit big-endian length and that many RBSP
// bytes (SVC units carry their three extension bytes first). SPS, subset SPS and PPS fill
// tables that the slice headers of later units read; SEI units go through one decoder object
// kept for the whole run (its SEI state and DQ table carry over, as in a stream). Every RBSP sits in a block of its exact
// size, so the sanitizer sees any read past it; every refusal is a known status.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "H264/common/KemH264BitReader.h"
#include "H264/decoder/KemH264DecSyntax.h"
#include "H264/decoder/KemH264Decoder.h"
#include "H264/common/KemH264Nal.h"
#include "H264/common/KemH264Status.h"
#include "Os/KemAllocator.h"

namespace
{
struct Tables
{
    KemH264Sps sps[KemH264SpsTableSize];
    KemH264Sps subset[KemH264SpsTableSize];
    KemH264DecPps pps[KemH264PpsTableSize];
    KemH264LayerSyntax layers[8][16];
};

bool Known(uint32_t status)
{
    switch (status)
    {
    case 0:
    case KEM_H264_STATUS_SPS_CHANGED:
    case KEM_H264_STATUS_UNSUPPORTED_SLICE_TYPE:
    case KEM_H264_STATUS_INVALID_SLICE_HEADER:
    case KEM_H264_STATUS_INVALID_SPS_ID:
    case KEM_H264_STATUS_INVALID_PPS_ID:
    case KEM_H264_STATUS_UNSUPPORTED_SPS:
    case KEM_H264_STATUS_INVALID_BITSTREAM:
    case KEM_H264_STATUS_INVALID_QP:
    case KEM_H264_STATUS_UNSUPPORTED_SPATIAL_SCALABILITY:
    case KEM_H264_STATUS_PREFIX_EXTENSION_UNSUPPORTED:
        return true;
    default:
        return false;
    }
}
KemH264Decoder* SeiDecoder()
{
    static KemAllocator allocator;
    static KemH264Decoder* decoder = [] {
        KemDefaultAllocatorConstruct(&allocator);
        KemH264DecCfg cfg;
        KemH264DecCfgConstruct(&cfg);
        cfg.MaxThreads = 1;
        cfg.MaxSLyrs = 3;
        KemH264Decoder* d = new KemH264Decoder;
        return KemH264DecoderConstruct(d, &cfg, &allocator);
    }();
    return decoder;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    KemAllocator allocator;
    KemDefaultAllocatorConstruct(&allocator);
    Tables* t = (Tables*)calloc(1, sizeof(Tables));
    for (uint32_t i = 0; i < KemH264SpsTableSize; ++i)
    {
        KemH264SpsConstruct(&t->sps[i], &allocator);
        KemH264SpsConstruct(&t->subset[i], &allocator);
    }
    size_t at = 0;
    while (at + 4 <= size)
    {
        uint8_t type = data[at] & 0x1F, refIdc = data[at + 1] & 3;
        size_t length = ((size_t)data[at + 2] << 8) | data[at + 3];
        at += 4;
        if (length > size - at)
            length = size - at;
        uint8_t* exact = (uint8_t*)malloc(length ? length : 1);
        memcpy(exact, data + at, length);
        at += length;
        KemH264Bitstream bs;
        KemH264BitstreamInit(&bs, exact, (uint32_t)length);
        uint32_t entry = 0, bits = 0, status = 0;
        KemH264DecSliceHeader header;
        switch (type)
        {
        case 7:
        case 15:
            KemGetSpsRbspToTheList(&bs, type == 7 ? t->sps : t->subset, &entry, type == 15);
            break;
        case 8:
            KemGetPpsRbsp(&bs, t->pps, &entry);
            break;
        case 6:
            if (KemH264Decoder* d = SeiDecoder())
            {
                KemMutexLock(&d->mutex);
                status = KemDecodeSei(d, &bs);
                uint32_t version = KemH264DecoderGetCodecVersion(d);
                KemMutexUnlock(&d->mutex);
                if ((status != 0 && status != KEM_H264_STATUS_UNSUPPORTED_SEI &&
                     status != KEM_H264_STATUS_INVALID_SEI_BITSTREAM &&
                     status != KEM_H264_STATUS_UNSUPPORTED_CODEC_VERSION) ||
                    version > 3)
                    abort();
            }
            break;
        case 1:
        case 5:
        {
            KemH264LayerSyntax* layer = &t->layers[0][0];
            layer->nal.nal_ref_idc = refIdc;
            layer->nal.nal_unit_type = type;
            status = KemGetSliceHeaderAvc(&bs, t->sps, t->pps, layer, nullptr, &header, &bits);
            if (!Known(status) || header.num_ref_idx_l0_active_minus1 > 15 || header.sliceQp > 51 ||
                layer->modificationCount > 16 || layer->markingCount > 16)
                abort();
            break;
        }
        case 14:
        case 20:
        {
            KemH264NalHeader nal;
            memset(&nal, 0, sizeof nal);
            if (KemH264ParseNalHeaderSvcExtension(&bs, &nal) != 0)
                break;
            nal.nal_ref_idc = refIdc;
            nal.nal_unit_type = type;
            KemH264LayerSyntax* layer = &t->layers[nal.dependency_id & 7][nal.quality_id & 15];
            layer->nal = nal;
            layer->lower = nal.quality_id ? &t->layers[nal.dependency_id & 7][(nal.quality_id - 1) & 15] : nullptr;
            status = type == 14 ? KemGetPrefixNalUnitRbsp(&bs, layer)
                                : KemGetSliceHeaderSvc(&bs, t->subset, t->pps, layer, nullptr, &header, &bits);
            if (!Known(status) || layer->baseMarkingCount > 16)
                abort();
            break;
        }
        default:
            break;
        }
        free(exact);
    }
    for (uint32_t i = 0; i < KemH264SpsTableSize; ++i)
    {
        KemH264SpsDestruct(&t->sps[i]);
        KemH264SpsDestruct(&t->subset[i]);
    }
    free(t);
    return 0;
}
