// Fuzz target of the packet envelope reader and of the log mask. Each input is read as a
// packet whole and through a stream reader in two pieces; both must agree. A packet read
// is written back: the text must be well-formed for libxml2, must read again and write
// again to the same bytes. The mask must give the same text whether the input comes whole
// or in two pieces.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../KemFuzzXsd.h"
#include "ProtocolStack/KemPacketEnvelope.h"
#include "ProtocolStack/KemProtocolLogMask.h"

namespace
{

typedef KemFuzzXsdFamily<KemPacket, KemPacketGetSchemaRoot, KemPacketWrite, KemPacketFree,
                         KemPacketParseBuffer>
    PacketFamily;

std::string Masked(const uint8_t* data, size_t size, size_t cut)
{
    KemProtocolLogMaskStream stream;
    KemProtocolLogMaskStreamReset(&stream);
    KemString out;
    KemStringConstructDefault(&out, KemAllocatorGetDefault());
    KemFuzzCheck(KemProtocolLogMaskStreamAppend(&stream, (const char*)data, (uint32_t)cut, false, &out));
    KemFuzzCheck(
        KemProtocolLogMaskStreamAppend(&stream, (const char*)data + cut, (uint32_t)(size - cut), true, &out));
    std::string s(KemStringGetCStr(&out), out.length);
    KemStringDestruct(&out);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kKemFuzzXsdMaxInput)
        return 0;
    const size_t cut = KemFuzzCut(data, size);
    KemFuzzCheck(Masked(data, size, cut) == Masked(data, size, size));

    KemPacket* packet = KemFuzzXsdReadBothWays<PacketFamily>(data, size, cut, true);
    if (!packet)
        return 0;
    KemFuzzXsdRoundTrip<PacketFamily>(packet, false, true);
    KemPacketFree(packet);
    return 0;
}
