// Fuzz target of the STUN stream framer. The first two bytes seed how the rest of the
// input is cut into receives; the same stream fed whole and fed in pieces must give the
// same messages and fail the same way, and the messages must be those of an independent
// reading of the length fields.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Os/KemAllocator.h"
#include "Stun/KemStunStreamFramer.h"

namespace
{

struct Outcome
{
    std::vector<std::string> packets;
    bool failed = false;
};

void Deliver(KemStreamFramer*, const uint8_t* data, uint32_t length, bool complete, uintptr_t, void* context)
{
    if (!complete)
        abort();
    static_cast<Outcome*>(context)->packets.emplace_back(reinterpret_cast<const char*>(data), length);
}

Outcome Run(const uint8_t* data, size_t size, uint32_t seed)
{
    Outcome o;
    KemStunStreamFramer f;
    if (!KemStunStreamFramerConstruct(&f, KemAllocatorGetDefault()))
        abort();
    size_t at = 0;
    while (at < size && !o.failed)
    {
        size_t n = size - at;
        if (seed)
        {
            seed = seed * 1103515245u + 12345u;
            n = (seed >> 16) % 64; // 0 is a flush
            if (n > size - at)
                n = size - at;
        }
        o.failed = !f.baseFramer.dataReceived(&f.baseFramer, &f, data + at, (uint32_t)n, 0, &Deliver, &o);
        at += n;
    }
    KemStunStreamFramerDestruct(&f);
    return o;
}

Outcome Reference(const uint8_t* d, size_t size)
{
    Outcome o;
    size_t p = 0;
    while (p + 4 <= size)
    {
        if (d[p] & 0xC0)
        {
            o.failed = true;
            break;
        }
        size_t total = 20 + ((size_t)d[p + 2] << 8 | d[p + 3]);
        if (p + total > size)
            break;
        o.packets.emplace_back(reinterpret_cast<const char*>(d + p), total);
        p += total;
    }
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 1 << 18)
        return 0;
    uint32_t seed = (uint32_t)(data[0] << 8 | data[1]) | 1u;
    Outcome whole = Run(data + 2, size - 2, 0);
    Outcome pieces = Run(data + 2, size - 2, seed);
    Outcome ref = Reference(data + 2, size - 2);
    if (whole.packets != pieces.packets || whole.failed != pieces.failed || whole.packets != ref.packets ||
        whole.failed != ref.failed)
        abort();
    return 0;
}
