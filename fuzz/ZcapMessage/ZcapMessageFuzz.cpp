// Fuzz target of the ZCAP reader: each input is read as a ZCAP document (whole and in two
// pieces, written back and read again to the same bytes), then decoded as the ZCAP client
// receives it, within the size and list bounds.
#include <cstdint>
#include <cstdlib>

#include "../KemFuzzXsd.h"
#include "app/Zcap/ZCAPEncoder.h"

namespace
{

typedef KemFuzzXsdFamily<ZCAP20Message, ZCAP20MessageGetSchema, ZCAP20MessageWriteDocument, ZCAP20MessageDelete> Zcap;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kKemFuzzXsdMaxInput)
        return 0;
    KemFuzzXsdExercise<Zcap>(data, size);
    ZCAP20Message* m = ZCAP20MessageDecodeBuffer(reinterpret_cast<const char*>(data), uint32_t(size), KemAllocatorGetDefault());
    if (m)
    {
        KemFuzzCheck(size <= ZCAP_MAX_DOCUMENT_BYTES);
        KemString out;
        KemStringConstructDefault(&out, KemAllocatorGetDefault());
        KemFuzzCheck(ZCAP20MessageEncode(m, true, true, &out));
        KemStringDestruct(&out);
        ZCAP20MessageDestroy(m);
    }
    return 0;
}
