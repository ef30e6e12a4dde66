#include "Rtp/KemRtcpPacket.h"

#include "Os/KemByteOrder.h"
#include "Os/KemLog.h"
#include "Rtp/KemRtcpInternal.h"
#include "Rtp/KemRtp.h"

// The vector families of KemRtcpForms.h.
KEM_VECTOR_IMPLEMENT_IN(KemRtcpReportBlock, KemRtcpReportBlock, "KemRtcpPacket");
KEM_VECTOR_IMPLEMENT_IN(KemRtcpSdesItem, KemRtcpSdesItem, "KemRtcpPacket");
KEM_VECTOR_IMPLEMENT_IN(KemRtcpSdesChunk, KemRtcpSdesChunk, "KemRtcpPacket");
KEM_VECTOR_IMPLEMENT_IN(KemRtcpRtpfbTmmbrEntry, KemRtcpRtpfbTmmbrEntry, "KemRtcpPacket");
KEM_VECTOR_IMPLEMENT_IN(KemRtcpPsfbSliEntry, KemRtcpPsfbSliEntry, "KemRtcpPacket");
KEM_VECTOR_IMPLEMENT_IN(KemRtcpPsfbFirEntry, KemRtcpPsfbFirEntry, "KemRtcpPacket");
KEM_VECTOR_IMPLEMENT_IN(KemRtcpPsfbTstrEntry, KemRtcpPsfbTstrEntry, "KemRtcpPacket");

KEM_VECTOR_IMPLEMENT_IN(KemRtcpSubpacket, KemRtcpSubpacket, "KemRtcpPacket");

namespace kem_rtcp
{

int RtcpCategory() { return KemRtcpLogCategory(); }
int FeedbackCategory() { return KemRtcpFeedbackLogCategory(); }

uint8_t* Room(KemString* output, uint32_t n)
{
    const uint32_t length = KemStringGetLength(output);
    if ((uint64_t)length + n > 0xFFFFFFF0ull)
        return nullptr;
    if (output->capacity - length < n || !output->data || output->capacity == 0)
    {
        uint64_t want = (uint64_t)length + n;
        uint64_t doubled = 2ull * output->capacity;
        if (doubled > want && doubled < 0xFFFFFFF0ull)
            want = doubled;
        if (want < 64)
            want = 64;
        if (!KemStringReserve(output, (uint32_t)want))
            return nullptr;
    }
    return reinterpret_cast<uint8_t*>(output->data) + length;
}

} // namespace kem_rtcp

using namespace kem_rtcp;

// ---- Subpacket dispatch --------------------------------------------------------------------------

const KemRtcpSubpacketOps* KemRtcpSubpacketGetOps(uint32_t packetType)
{
    switch (packetType)
    {
    case KemRtcpTypeSr: return &kSrOps;
    case KemRtcpTypeRr: return &kRrOps;
    case KemRtcpTypeSdes: return &kSdesOps;
    case KemRtcpTypeBye: return &kByeOps;
    case KemRtcpTypeApp: return &kAppOps;
    case KemRtcpTypeRtpfb: return &kRtpfbOps;
    case KemRtcpTypePsfb: return &kPsfbOps;
    default: return &kUnknownOps;
    }
}

static bool IsKnownType(uint32_t t) { return t >= 200 && t <= 206; }

bool KemRtcpSubpacketSameLayout(uint32_t a, uint32_t b) { return a == b || (!IsKnownType(a) && !IsKnownType(b)); }

KemRtcpSubpacket* KemRtcpSubpacketConstructCopy(KemRtcpSubpacket* record, const KemRtcpSubpacket* source)
{
    const KemRtcpSubpacketOps* ops = KemRtcpSubpacketGetOps(source->packetType);
    return ops->constructCopy(record, source, ops->getAllocator(source));
}

void KemRtcpSubpacketDestruct(KemRtcpSubpacket* record)
{
    KemRtcpSubpacketGetOps(record->packetType)->destruct(record);
}

KemRtcpSubpacket* KemRtcpSubpacketAssign(KemRtcpSubpacket* record, const KemRtcpSubpacket* source)
{
    if (record == source)
        return record;
    const KemRtcpSubpacketOps* mine = KemRtcpSubpacketGetOps(record->packetType);
    if (KemRtcpSubpacketSameLayout(record->packetType, source->packetType))
        return mine->assign(record, source);
    const KemRtcpSubpacketOps* theirs = KemRtcpSubpacketGetOps(source->packetType);
    KemAllocator* allocator = mine->getAllocator(record);
    if (!allocator)
        allocator = theirs->getAllocator(source);
    mine->destruct(record);
    return theirs->constructCopy(record, source, allocator);
}

uint32_t KemRtcpSubpacketGetPacketLength(const KemRtcpSubpacket* record)
{
    return KemRtcpSubpacketGetOps(record->packetType)->getPacketLength(record);
}

// ---- Compound packet -----------------------------------------------------------------------------

KemRtcpPacket* KemRtcpPacketConstruct(KemRtcpPacket* packet, KemAllocator* allocator)
{
    packet->allocator = allocator;
    KemVector_KemRtcpSubpacketConstructDefault(&packet->subpackets, allocator);
    return packet;
}

static bool StartsWithReport(const KemVector_KemRtcpSubpacket* v)
{
    return v->begin != v->end && (v->begin->packetType == KemRtcpTypeSr || v->begin->packetType == KemRtcpTypeRr);
}

KemRtcpPacket* KemRtcpPacketConstructCopy(KemRtcpPacket* packet, const KemRtcpPacket* source, KemAllocator* allocator)
{
    if (allocator == source->allocator)
    {
        packet->allocator = allocator;
        return KemVector_KemRtcpSubpacketConstructCopy(&packet->subpackets, &source->subpackets) ? packet : nullptr;
    }
    if (!StartsWithReport(&source->subpackets))
        return nullptr;
    KemRtcpPacketConstruct(packet, allocator);
    if (!KemRtcpPacketAssign(packet, source))
    {
        KemRtcpPacketDestruct(packet);
        return nullptr;
    }
    return packet;
}

KemRtcpPacket* KemRtcpPacketConstructFromBuffer(KemRtcpPacket* packet, const KemString* input, KemAllocator* allocator)
{
    KemRtcpPacketConstruct(packet, allocator);
    if (!KemRtcpPacketAssignFromBuffer(packet, input))
    {
        KemRtcpPacketDestruct(packet);
        return nullptr;
    }
    return packet;
}

void KemRtcpPacketDestruct(KemRtcpPacket* packet) { KemVector_KemRtcpSubpacketDestruct(&packet->subpackets); }

bool KemRtcpPacketAssign(KemRtcpPacket* packet, const KemRtcpPacket* source)
{
    if (packet == source)
        return true;
    if (!StartsWithReport(&source->subpackets))
        return false;
    KemVector_KemRtcpSubpacket* v = &packet->subpackets;
    const uint32_t n = KemRtcpPacketGetCount(source);
    if (KemVector_KemRtcpSubpacketCapacity(v) < n)
    {
        KemVector_KemRtcpSubpacket fresh;
        KemVector_KemRtcpSubpacketConstructDefault(&fresh, packet->allocator);
        if (!KemVector_KemRtcpSubpacketReserve(&fresh, n))
            return false;
        for (uint32_t i = 0; i < n; ++i)
        {
            if (!KemVector_KemRtcpSubpacketPushBack(&fresh, KemRtcpPacketAt(source, i)))
            {
                KemVector_KemRtcpSubpacketDestruct(&fresh);
                return false;
            }
        }
        KemVector_KemRtcpSubpacketDestruct(v);
        *v = fresh;
        return true;
    }
    const uint32_t m = KemVector_KemRtcpSubpacketSize(v);
    for (uint32_t i = 0; i < n; ++i)
    {
        if (i < m)
        {
            if (!KemRtcpSubpacketAssign(v->begin + i, KemRtcpPacketAt(source, i)))
                return false;
        }
        else if (!KemVector_KemRtcpSubpacketPushBack(v, KemRtcpPacketAt(source, i)))
            return false;
    }
    if (m > n)
        KemVector_KemRtcpSubpacketEraseRange(v, v->begin + n, v->end);
    return true;
}

namespace
{

// Reads one body into target. With reuse the target holds a valid record: its layout is kept
// when it matches, else it is destroyed and built anew. The target always ends valid.
bool ParseInto(KemRtcpSubpacket* target, bool reuse, const KemRtcpInput* input, uint32_t start, uint32_t end,
               uint32_t type, uint32_t count)
{
    if (reuse)
    {
        if (KemRtcpSubpacketSameLayout(target->packetType, type))
            return KemRtcpSubpacketGetOps(type)->assignFromBuffer(target, input, start, end, type, count);
        KemRtcpSubpacketGetOps(target->packetType)->destruct(target);
    }
    return KemRtcpSubpacketGetOps(type)->constructFromBuffer(target, input, start, end, type, count,
                                                             input->allocator);
}

struct Reading
{
    KemRtcpPacket* packet;
    uint32_t index;
    KemRtcpSubpacket scratch;
    bool scratchBuilt;

    bool Next(const KemRtcpInput* input, uint32_t start, uint32_t end, uint32_t type, uint32_t count)
    {
        KemVector_KemRtcpSubpacket* v = &packet->subpackets;
        if (index < KemVector_KemRtcpSubpacketSize(v))
        {
            if (!ParseInto(v->begin + index, true, input, start, end, type, count))
                return false;
        }
        else
        {
            const bool reuse = scratchBuilt;
            scratchBuilt = true;
            if (!ParseInto(&scratch, reuse, input, start, end, type, count) ||
                !KemRtcpPacketAppendSubpacket(packet, &scratch))
                return false;
        }
        ++index;
        return true;
    }
};

} // namespace

bool KemRtcpPacketAssignFromBytes(KemRtcpPacket* packet, const uint8_t* data, uint32_t length)
{
    if (length == 0)
        return false;
    const KemRtcpInput input = {data, length, packet->allocator};
    Reading r;
    r.packet = packet;
    r.index = 0;
    r.scratchBuilt = false;
    bool ok = true;
    uint32_t pos = 0;
    while (ok && pos < length)
    {
        if (length - pos < 4 || (data[pos] & 0xC0) != 0x80)
        {
            ok = false;
            break;
        }
        const bool padding = (data[pos] & 0x20) != 0;
        const uint32_t count = data[pos] & 0x1F;
        const uint32_t type = data[pos + 1];
        const uint32_t bodyLength = 4u * (uint32_t)KemReadBe16(data + pos + 2);
        const uint32_t start = pos + 4;
        if (bodyLength > length - start)
        {
            ok = false;
            break;
        }
        uint32_t end = start + bodyLength;
        uint32_t after = end;
        if (padding)
        {
            if (end == length)
            {
                // Padding counted inside the last subpacket's length (RFC 3550): its last byte
                // holds the number of padding bytes, which are dropped before the form is read.
                const uint32_t n = bodyLength ? data[length - 1] : 0;
                if (n == 0 || n > bodyLength || n % 4 != 0)
                {
                    ok = false;
                    break;
                }
                end -= n;
            }
            else if ((int32_t)(int8_t)data[length - 1] + (int64_t)end != (int64_t)length)
            {
                ok = false;
                break;
            }
            after = length;
        }
        if (type == KemRtcpTypeRtpfb && count == KemRtcpRtpfbFmtGenericNack && end - start > 12)
        {
            // A generic NACK with several FCI entries: one NACK record per entry, in order.
            if ((end - start - 8) % 4 != 0)
            {
                ok = false;
                break;
            }
            uint8_t one[12];
            memcpy(one, data + start, 8);
            const KemRtcpInput single = {one, 12, packet->allocator};
            for (uint32_t e = start + 8; ok && e < end; e += 4)
            {
                memcpy(one + 8, data + e, 4);
                ok = r.Next(&single, 0, 12, type, count);
            }
        }
        else
            ok = r.Next(&input, start, end, type, count);
        pos = after;
    }
    if (ok)
    {
        KemVector_KemRtcpSubpacket* v = &packet->subpackets;
        if (r.index < KemVector_KemRtcpSubpacketSize(v))
            KemVector_KemRtcpSubpacketEraseRange(v, v->begin + r.index, v->end);
    }
    if (r.scratchBuilt)
        KemRtcpSubpacketDestruct(&r.scratch);
    return ok;
}

bool KemRtcpPacketAssignFromBuffer(KemRtcpPacket* packet, const KemString* input)
{
    return KemRtcpPacketAssignFromBytes(packet, reinterpret_cast<const uint8_t*>(KemStringGetCStr(input)),
                                        KemStringGetLength(input));
}

uint32_t KemRtcpPacketGetNetworkPacketLength(const KemRtcpPacket* packet)
{
    if (!StartsWithReport(&packet->subpackets))
        return 0;
    uint64_t total = 0;
    for (const KemRtcpSubpacket* r = packet->subpackets.begin; r != packet->subpackets.end; ++r)
    {
        const uint32_t n = KemRtcpSubpacketGetPacketLength(r);
        if (n == 0)
            return 0;
        total += n;
    }
    return total > 0xFFFFFFFFull ? 0 : (uint32_t)total;
}

bool KemRtcpPacketGetNetworkPacket(const KemRtcpPacket* packet, KemString* output)
{
    if (!StartsWithReport(&packet->subpackets))
        return false;
    KemStringClear(output);
    for (const KemRtcpSubpacket* r = packet->subpackets.begin; r != packet->subpackets.end; ++r)
        if (!KemRtcpSubpacketGetOps(r->packetType)->writePacket(r, output, false))
            return false;
    return true;
}

bool KemRtcpPacketGetPartialNetworkPacket(const KemRtcpPacket* packet, KemString* output, uint32_t start,
                                          uint32_t maxSize, const KemVector_KemRtcpSubpacket* prefix, uint32_t* next)
{
    const uint32_t count = KemRtcpPacketGetCount(packet);
    if (start >= count)
        return false;
    KemStringClear(output);
    if (prefix && prefix->begin != prefix->end)
    {
        if (!StartsWithReport(prefix))
            return false;
        for (const KemRtcpSubpacket* r = prefix->begin; r != prefix->end; ++r)
            if (!KemRtcpSubpacketGetOps(r->packetType)->writePacket(r, output, false))
                return false;
    }
    else if (!KemRtcpPacketSubpacketIsReport(start, packet))
        return false;
    uint32_t i = start;
    for (; i < count; ++i)
    {
        const KemRtcpSubpacket* r = KemRtcpPacketAt(packet, i);
        const uint32_t n = KemRtcpSubpacketGetPacketLength(r);
        if (n == 0)
            return false;
        if ((uint64_t)KemStringGetLength(output) + n > maxSize)
            break;
        if (!KemRtcpSubpacketGetOps(r->packetType)->writePacket(r, output, false))
            return false;
    }
    if (i > start)
    {
        *next = i;
        return true;
    }
    const KemRtcpSubpacket* r = KemRtcpPacketAt(packet, start);
    KEM_LOG_WARNING(RtcpCategory(),
                    "Partial network packet must violate maxSize %lu: first subpacket %lu (type %u) is %lu bytes "
                    "(after %lu byte prefix)",
                    (unsigned long)maxSize, (unsigned long)start, r->packetType,
                    (unsigned long)KemRtcpSubpacketGetPacketLength(r), (unsigned long)KemStringGetLength(output));
    if (!KemRtcpSubpacketGetOps(r->packetType)->writePacket(r, output, false))
        return false;
    *next = start + 1;
    return true;
}

void KemRtcpPacketClear(KemRtcpPacket* packet) { KemVector_KemRtcpSubpacketClear(&packet->subpackets); }

bool KemRtcpPacketReserve(KemRtcpPacket* packet, uint32_t n)
{
    return KemVector_KemRtcpSubpacketReserve(&packet->subpackets, n);
}

bool KemRtcpPacketResize(KemRtcpPacket* packet, uint32_t n)
{
    KemVector_KemRtcpSubpacket* v = &packet->subpackets;
    if (n >= KemVector_KemRtcpSubpacketSize(v))
        return KemVector_KemRtcpSubpacketReserve(v, n);
    KemVector_KemRtcpSubpacketEraseRange(v, v->begin + n, v->end);
    return true;
}

bool KemRtcpPacketSetSubpacket(KemRtcpPacket* packet, uint32_t index, const KemRtcpSubpacket* record)
{
    const uint32_t count = KemRtcpPacketGetCount(packet);
    if (index < count)
        return KemRtcpSubpacketAssign(KemRtcpPacketAt(packet, index), record) != nullptr;
    if (index == count)
        return KemRtcpPacketAppendSubpacket(packet, record);
    return false;
}

bool KemRtcpPacketAppendSubpacket(KemRtcpPacket* packet, const KemRtcpSubpacket* record)
{
    return KemVector_KemRtcpSubpacketPushBack(&packet->subpackets, record);
}

bool KemRtcpPacketAppendPacket(KemRtcpPacket* packet, const KemRtcpPacket* other)
{
    const uint32_t n = KemRtcpPacketGetCount(other);
    for (uint32_t i = 0; i < n; ++i)
        if (!KemRtcpPacketAppendSubpacket(packet, KemRtcpPacketAt(other, i)))
            return false;
    return true;
}

bool KemRtcpPacketSubpacketIsReport(uint32_t index, const KemRtcpPacket* packet)
{
    const KemRtcpSubpacket* r = KemRtcpPacketAt(packet, index);
    return r && (r->packetType == KemRtcpTypeSr || r->packetType == KemRtcpTypeRr);
}
