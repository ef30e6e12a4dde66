// Fuzz target of the NAL unit header reader: the bytes are an Annex B stream (or, when the
// first byte is odd, unframed units); headers are read one after the other as the decoder's
// entry does, never past the input, each success leaving the cursor on a byte inside it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "H264/common/KemH264Nal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 20)
        return 0;
    bool annexB = (data[0] & 1) == 0;
    // Exactly the input's bytes, so that the sanitizer sees any read past them.
    std::vector<uint8_t> bytes(data + 1, data + size);
    uint8_t* copy = (uint8_t*)malloc(bytes.size() ? bytes.size() : 1);
    if (!bytes.empty())
        memcpy(copy, bytes.data(), bytes.size());
    KemH264Bitstream bs;
    KemH264BitstreamInit(&bs, copy, (uint32_t)bytes.size());
    while (bs.bytePosition < bs.size)
    {
        uint32_t before = bs.bytePosition;
        uint8_t refIdc = 0, type = 0;
        uint32_t status = KemH264ParseNalHeader(&bs, &refIdc, &type, annexB);
        if (status != 0)
            break;
        if (refIdc > 3 || type > 31 || bs.bytePosition <= before || bs.bytePosition > bs.size || bs.bitOffset != 0)
            abort();
    }
    free(copy);
    return 0;
}
