// Fuzz target of the SEI NAL unit reading: the bytes are one SEI NAL unit without start code
// (header byte first). Its RBSP is extracted into a block of exactly its size, the payload types
// are scanned, and every message is parsed with the reader of its type (5 through the user-data
// reader). Nothing may read past the RBSP; readers that succeed consume their whole payload.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "H264/common/KemH264BitReader.h"
#include "H264/common/KemH264ScalabilityInfo.h"
#include "H264/common/KemH264Sei.h"
#include "Os/KemAllocator.h"
#include "Os/KemDataBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    KemAllocator allocator;
    KemDefaultAllocatorConstruct(&allocator);
    KemDataBuffer nal{}, staging{}, rbsp{};
    KemDataBufferConstruct(&nal, (uint32_t)size, &allocator);
    memcpy(nal.data, data, size);
    KemDataBufferSetLength(&nal, (uint32_t)size);
    KemDataBufferConstruct(&staging, (uint32_t)size, &allocator);
    uint8_t refIdc = 0, type = 0;
    bool next = false;
    if (KemH264SeiExtractRbsp(&nal, &staging, &refIdc, &type, &next, false) == 0)
    {
        // The RBSP alone in a block of its size (the storage's slack is not part of the data).
        uint8_t* exact = (uint8_t*)malloc(staging.length);
        memcpy(exact, staging.data, staging.length);
        KemDataBufferConstruct(&rbsp, staging.length, &allocator);
        memcpy(rbsp.data, exact, staging.length);
        KemDataBufferSetLength(&rbsp, staging.length);
        rbsp.bitPos = 8;
        KemH264SeiTypeList types{};
        uint32_t st = KemH264SeiScanPayloadTypes(&rbsp, &types);
        if (types.count > KEM_H264_SEI_MAX_MESSAGES || (st != 0 && st != 48 && st != 49 && st != 34))
            abort();
        for (uint32_t i = 0; i < types.count; ++i)
        {
            KemH264ScalabilityInfo info{};
            info.allocator = &allocator;
            union
            {
                KemH264SeiLayersNotPresent lnp;
                KemH264SeiScalableNesting nesting;
                KemH264SeiTl0PicIdx tl0;
            } small;
            memset(&small, 0, sizeof(small));
            void* record = types.types[i] == 24 ? (void*)&info : (void*)&small;
            uint32_t r = KemH264SeiParseMessage(&rbsp, i, (uint32_t)types.types[i], record);
            if (r != 0 && r != 49)
                abort();
            if (small.lnp.numLayers > 23 && types.types[i] == 28)
                abort();
            KemH264ScalabilityInfoDestruct(&info);
        }
        // The user-data reader over each type-5 message, on a reader bounded by the RBSP.
        KemH264Bitstream bs;
        KemH264BitstreamInit(&bs, exact, staging.length);
        KemH264BitReaderSkipBits(&bs, 8);
        for (uint32_t i = 0; i < types.count; ++i)
        {
            uint32_t t = 0, s = 0;
            KemH264SeiReadPayloadType(&bs, &t);
            KemH264SeiReadPayloadSize(&bs, &s);
            if (KemH264BitReaderOverrun(&bs) || (uint64_t)s * 8 > KemH264BitReaderBitsLeft(&bs))
                break;
            uint32_t before = bs.bitPosition;
            if (t == 5)
            {
                KemH264SeiPayload p;
                KemH264SeiPayloadInit(&p, &allocator);
                uint32_t bits = KemH264SeiPayloadRead(&p, &bs, s);
                if (bits != 0 && bits != s * 8)
                    abort();
                uint32_t version;
                KemH264SeiParseCodecVersion(&p, &version);
                KemH264SeiPayloadFree(&p);
            }
            bs.bitPosition = before;
            bs.bytePosition = before / 8;
            bs.bitOffset = (int32_t)(before % 8);
            KemH264BitReaderSkipBits(&bs, s * 8);
        }
        free(exact);
    }
    KemDataBufferDestruct(&rbsp);
    KemDataBufferDestruct(&staging);
    KemDataBufferDestruct(&nal);
    return 0;
}
