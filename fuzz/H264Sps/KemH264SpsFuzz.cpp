// Fuzz target of the sequence-parameter-set parser with its VUI, HRD and SVC VUI readers: the
// bytes are one NAL unit without start code (header byte first); its RBSP is extracted and
// parsed as an SPS, as a subset SPS when the header says type 15. A parse never reads past the
// RBSP, a success reports the bits it consumed, and the SVC VUI list's storage goes back
// to its allocator.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "H264/common/KemH264BitReader.h"
#include "H264/common/KemH264Nal.h"
#include "H264/common/KemH264Sps.h"
#include "Os/KemAllocator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    uint8_t* input = (uint8_t*)malloc(size);
    memcpy(input, data, size);
    KemH264Bitstream bs;
    KemH264BitstreamInit(&bs, input, (uint32_t)size);
    uint8_t refIdc = 0, type = 0;
    if (KemH264ParseNalHeader(&bs, &refIdc, &type, false) == 0 && bs.bytePosition < bs.size)
    {
        uint8_t* payload = (uint8_t*)malloc(size);
        KemH264Bitstream staging;
        KemH264BitstreamInit(&staging, payload, (uint32_t)size);
        bool next = false;
        if (KemH264ExtractRbsp(&bs, &staging, &next) == 0)
        {
            // The RBSP alone in a block of its size.
            uint8_t* exact = (uint8_t*)malloc(staging.size);
            memcpy(exact, payload, staging.size);
            KemH264Bitstream rbsp;
            KemH264BitstreamInit(&rbsp, exact, staging.size);
            KemAllocator allocator;
            KemDefaultAllocatorConstruct(&allocator);
            KemH264Sps sps;
            KemH264SpsConstruct(&sps, &allocator);
            for (int pass = 0; pass < 2; ++pass) // the second pass reuses a grown SVC VUI list
            {
                KemH264BitstreamInit(&rbsp, exact, staging.size);
                uint32_t bits = 0;
                uint32_t result = KemH264ParseSps(&rbsp, &sps, type == 15 || pass == 1, &bits);
                if (result > 12 ||
                    (result == 0 &&
                     (bits > staging.size * 8 || bits != rbsp.bitPosition || KemH264BitReaderOverrun(&rbsp))) ||
                    (result != 0 && bits != 0))
                    abort();
            }
            KemH264SpsDestruct(&sps);
            free(exact);
        }
        free(payload);
    }
    free(input);
    return 0;
}
