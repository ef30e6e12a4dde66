// Fuzz target of the RFC 4571 framer's receive path: the first byte chooses how the rest is
// cut into receives; the packets handed out must be those of an independent reading of the
// length prefixes, whatever the cuts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Os/KemAllocator.h"
#include "Os/KemOs.h"
#include "RtpStream/KemRtpStreamFramer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KemOsInitialize();
    return 0;
}

namespace
{

void Deliver(KemStreamFramer*, const uint8_t* data, uint32_t length, bool complete, uintptr_t, void* ctx)
{
    if (!complete)
        abort();
    static_cast<std::vector<std::string>*>(ctx)->emplace_back(reinterpret_cast<const char*>(data), length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint32_t cut = data[0] ? data[0] : 1;
    ++data;
    --size;
    std::vector<std::string> expected;
    for (size_t p = 0; p + 2 <= size;)
    {
        const size_t n = (size_t)data[p] << 8 | data[p + 1];
        if (p + 2 + n > size)
            break;
        if (n)
            expected.emplace_back(reinterpret_cast<const char*>(data) + p + 2, n);
        p += 2 + n;
    }
    KemRtpStreamFramer f;
    KemRtpStreamFramerConstruct(&f, KemAllocatorGetDefault());
    std::vector<std::string> got;
    for (size_t p = 0; p < size; p += cut)
    {
        const std::string piece(reinterpret_cast<const char*>(data) + p, size - p < cut ? size - p : cut);
        if (!f.base.dataReceived(&f.base, &f, reinterpret_cast<const uint8_t*>(piece.data()), (uint32_t)piece.size(),
                                 0, &Deliver, &got))
            abort();
    }
    KemRtpStreamFramerDestruct(&f);
    if (got != expected)
        abort();
    return 0;
}
