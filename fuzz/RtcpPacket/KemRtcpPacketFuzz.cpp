// Fuzz target of the RTCP compound reader, every form, reading into one reused packet as the
// RTCP session does. Whatever is read writes back; the written bytes read again and write
// the same bytes; the second half of the input is read into the same packet after the first.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Os/KemAllocator.h"
#include "Os/KemOs.h"
#include "Rtp/KemRtcpPacket.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KemOsInitialize();
    return 0;
}

namespace
{

void Check(KemRtcpPacket* p, KemRtcpPacket* again, KemString* out, KemString* out2)
{
    if (!KemRtcpPacketGetNetworkPacket(p, out))
        return;
    if (KemStringGetLength(out) != KemRtcpPacketGetNetworkPacketLength(p))
        abort();
    if (!KemRtcpPacketAssignFromBuffer(again, out))
        abort();
    if (!KemRtcpPacketGetNetworkPacket(again, out2) || !KemStringEqual(out, out2))
        abort();
    uint32_t next = 0, start = 0;
    while (start < KemRtcpPacketGetCount(p) &&
           KemRtcpPacketGetPartialNetworkPacket(p, out2, start, 100, nullptr, &next) && next > start)
        start = next;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65535)
        return 0;
    KemAllocator* a = KemAllocatorGetDefault();
    KemRtcpPacket p, again;
    KemString out, out2;
    KemRtcpPacketConstruct(&p, a);
    KemRtcpPacketConstruct(&again, a);
    KemStringConstructDefault(&out, a);
    KemStringConstructDefault(&out2, a);
    // Exact-size copies, so that the sanitizer sees any read past the input.
    std::string whole(reinterpret_cast<const char*>(data), size);
    if (KemRtcpPacketAssignFromBytes(&p, reinterpret_cast<const uint8_t*>(whole.data()), (uint32_t)size))
        Check(&p, &again, &out, &out2);
    const size_t half = size / 2;
    std::string tail(reinterpret_cast<const char*>(data) + half, size - half);
    if (KemRtcpPacketAssignFromBytes(&p, reinterpret_cast<const uint8_t*>(tail.data()), (uint32_t)tail.size()))
        Check(&p, &again, &out, &out2);
    else
        KemRtcpPacketClear(&p);
    KemStringDestruct(&out2);
    KemStringDestruct(&out);
    KemRtcpPacketDestruct(&again);
    KemRtcpPacketDestruct(&p);
    return 0;
}
