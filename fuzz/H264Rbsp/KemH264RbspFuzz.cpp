// Fuzz target of NAL unit and RBSP extraction over an Annex B stream: every unit is read in
// turn into an RBSP buffer of exactly the input's size; nothing is read past the input or
// written past the buffer, the RBSP never holds more bytes than the unit and never ends in a
// zero byte, and each read moves the input cursor forward.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "H264/common/KemH264Nal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    uint8_t* input = (uint8_t*)malloc(size ? size : 1);
    uint8_t* output = (uint8_t*)malloc(size ? size : 1);
    if (size)
        memcpy(input, data, size);
    KemH264Bitstream bs, rbsp;
    KemH264BitstreamInit(&bs, input, (uint32_t)size);
    KemH264BitstreamInit(&rbsp, output, (uint32_t)size);
    while (bs.bytePosition < bs.size)
    {
        uint32_t before = bs.bytePosition;
        uint8_t refIdc = 0, type = 0;
        bool next = false;
        uint32_t status = KemH264ReadNalUnit(&bs, &rbsp, &refIdc, &type, &next, true);
        if (status != 0)
            break;
        if (bs.bytePosition <= before || bs.bytePosition > bs.size || rbsp.size > bs.bytePosition - before ||
            (rbsp.size && output[rbsp.size - 1] == 0) || (next && bs.size - bs.bytePosition < 5))
            abort();
    }
    free(output);
    free(input);
    return 0;
}
