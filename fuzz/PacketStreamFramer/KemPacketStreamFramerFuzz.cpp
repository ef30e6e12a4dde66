// Fuzz target of the packet chunk framer's receive path. The first three bytes choose the
// mode, the packet maximum and how the rest of the input is cut into receives; the rest is
// the byte stream. The same stream fed whole and fed in pieces must hand on the same
// packets and fail the same way, and in complete-only mode the packets must be those of an
// independent reading of the chunk format.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Os/KemAllocator.h"
#include "Os/KemByteOrder.h"
#include "Transport/KemPacketStreamFramer.h"

namespace
{

struct Outcome
{
    std::vector<std::string> packets; // completed packets
    std::string open;                 // pieces of a packet not yet complete (partial mode)
    bool failed = false;
};

void Deliver(KemStreamFramer*, const uint8_t* data, uint32_t length, bool complete, uintptr_t, void* context)
{
    auto* o = static_cast<Outcome*>(context);
    o->open.append(reinterpret_cast<const char*>(data), length);
    if (complete)
    {
        o->packets.push_back(o->open);
        o->open.clear();
    }
}

Outcome Run(bool completeOnly, uint32_t max, const uint8_t* data, size_t size, uint32_t seed)
{
    Outcome o;
    KemPacketStreamFramer f;
    KemPacketStreamFramerConstruct(&f, completeOnly, KemAllocatorGetDefault());
    KemPacketStreamFramerSetMaxPacketLength(&f, max);
    size_t at = 0;
    while (at < size && !o.failed)
    {
        size_t n = size - at;
        if (seed)
        {
            seed = seed * 1103515245u + 12345u;
            n = 1 + (seed >> 16) % 37;
            if (n > size - at)
                n = size - at;
        }
        o.failed = !KemStreamFramerDataReceived(&f.base, data + at, (uint32_t)n, 0, &Deliver, &o);
        at += n;
    }
    if (completeOnly && !o.open.empty())
        abort(); // complete-only never hands on a piece
    KemPacketStreamFramerDestruct(&f);
    return o;
}

// Packets of the stream read directly from the format.
Outcome Reference(uint32_t max, const uint8_t* d, size_t size)
{
    Outcome o;
    size_t start = 0, p = 0;
    std::string payload;
    while (p + 8 <= size)
    {
        if (d[p] != 0x4B || d[p + 1] != 0x45 || d[p + 2] != 0 || d[p + 3] > 1)
        {
            o.failed = true;
            break;
        }
        uint64_t length = KemReadBe32(d + p + 4);
        uint64_t end = p + 8 + length;
        if (end - start - 8 > max)
        {
            o.failed = true;
            break;
        }
        if (end > size)
            break;
        bool last = d[p + 3] == 0;
        payload.append(reinterpret_cast<const char*>(d + p + 8), (size_t)length);
        p = (size_t)end;
        if (last)
        {
            o.packets.push_back(payload);
            payload.clear();
            start = p;
        }
    }
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > 1 << 16)
        return 0;
    bool completeOnly = data[0] & 1;
    uint32_t max = data[1] ? (uint32_t)data[1] * 64u : KEM_PACKET_STREAM_FRAMER_DEFAULT_MAX_PACKET;
    uint32_t seed = data[2] | 1u;
    const uint8_t* stream = data + 3;
    size -= 3;

    Outcome whole = Run(completeOnly, max, stream, size, 0);
    Outcome pieces = Run(completeOnly, max, stream, size, seed);
    if (whole.packets != pieces.packets || whole.failed != pieces.failed || whole.open != pieces.open)
        abort();
    if (completeOnly)
    {
        Outcome ref = Reference(max, stream, size);
        if (ref.packets != whole.packets || ref.failed != whole.failed)
            abort();
    }
    return 0;
}
