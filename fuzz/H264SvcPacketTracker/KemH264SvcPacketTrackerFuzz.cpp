// Fuzz target of the SVC packet tracker fed as a receiver feeds it. The first byte picks the
// ring (1024 entries, or 1 to 64 to turn it often); then records follow, each a sequence-number
// step (16 bits, big-endian), a flags byte (bit 0: an SSEI comes along, bit 1: a layers-not-
// present record, bits 2-6: the SSEI's layer count or the record's first id), a size byte and
// that many bytes of a PACSI NAL unit read with the payload-format reader; a PACSI with the Y
// bit goes to the tracker. Checks: a request is made only for a packet not already requested,
// withdrawn only when outstanding, and every outstanding request is withdrawn on destruction.
#include <cstdint>
#include <cstdlib>
#include <set>

#include "H264/rtp/KemH264SvcDecoderPlugInCommon.h"
#include "H264/rtp/KemH264SvcPacketTracker.h"
#include "Os/KemAllocator.h"
#include "Os/KemDataBuffer.h"

namespace
{
std::set<uint16_t> g_outstanding;

bool Needed(KemH264SvcPacketTracker*, uint16_t seq)
{
    if (!g_outstanding.insert(seq).second)
        abort();
    return true;
}
void NotNeeded(KemH264SvcPacketTracker*, uint16_t seq, uint32_t reason)
{
    if (reason < 3 || reason > 7 || !g_outstanding.erase(seq))
        abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    static bool started = KemH264SvcDecoderPlugInInitialize();
    (void)started;
    KemAllocator allocator;
    KemDefaultAllocatorConstruct(&allocator);
    g_outstanding.clear();
    uint32_t capacity = data[0] & 0x80 ? 1u + (data[0] & 0x3F) : 1024u;
    KemH264SvcPacketTracker tracker;
    if (!KemH264SvcPacketTrackerConstruct(&tracker, capacity, &Needed, &NotNeeded, nullptr, &allocator))
        abort();
    size_t pos = 1;
    uint16_t seq = 1000;
    while (pos + 4 <= size)
    {
        seq = (uint16_t)(seq + ((data[pos] << 8) | data[pos + 1]));
        uint8_t flags = data[pos + 2];
        uint32_t n = data[pos + 3];
        pos += 4;
        if (n > size - pos)
            n = (uint32_t)(size - pos);
        KemDataBuffer nal{};
        KemDataBufferConstruct(&nal, n ? n : 1, &allocator);
        KemDataBufferWriteBytes(&nal, data + pos, n);
        nal.bitPos = 0;
        pos += n;
        KemH264SvcPacsi pacsi;
        KemH264SvcPacsiConstruct(&pacsi, &allocator);
        if (KemH264SvcPacsiReadFromBuffer(&pacsi, &nal, &allocator) && pacsi.y)
        {
            KemH264ScalabilityInfo ssei;
            bool withSsei = (flags & 1) && KemH264ScalabilityInfoConstruct(&ssei, 1 + ((flags >> 2) & 0x1F), &allocator);
            KemH264SeiLayersNotPresent lnp;
            uint16_t ids[1] = {(uint16_t)((flags >> 2) & 0x1F)};
            KemH264SeiLayersNotPresentConstruct(&lnp, 1, ids);
            bool duplicate = false;
            KemH264SvcPacketTrackerAddPacket(&tracker, seq, &pacsi, withSsei ? &ssei : nullptr,
                                             (flags & 2) ? &lnp : nullptr, &duplicate);
            if (withSsei)
                KemH264ScalabilityInfoDestruct(&ssei);
            for (uint16_t s : g_outstanding)
            {
                uint32_t st = KemH264SvcPacketTrackerGetStatus(&tracker, s);
                // A request stays out only for a packet still missing in the window.
                if (st != KEM_H264_SVC_PACKET_MISSING && st != KEM_H264_SVC_PACKET_TENTATIVE_MISSING)
                    abort();
            }
        }
        KemH264SvcPacsiDestruct(&pacsi);
        KemDataBufferDestruct(&nal);
    }
    KemH264SvcPacketTrackerDestruct(&tracker);
    if (!g_outstanding.empty())
        abort();
    return 0;
}
