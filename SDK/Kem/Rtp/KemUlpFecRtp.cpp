// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Rtp/KemUlpFecRtp.h"

#include <algorithm>
#include <cstring>

#include "Os/KemByteOrder.h"
#include "Os/KemLog.h"
#include "Rtp/KemXorKernel.h"

// Keeps a running XOR of a group of RTP packets and the mask naming them. Adding and subtracting a
// packet go through the same XorPacket, since XOR undoes itself; only the mask records which
// packets are currently in, so mask and accumulator must change together. The sender path is
// construct, add, encode. The receiver path is construct from payload, subtract until one bit is
// left, then recover, which reads the remaining XOR as that packet's own header fields, CSRC list,
// extension and payload. Sequence numbers are compared modulo 65536 throughout.
KEM_LOG_CATEGORY(KemFecLogCategory, "KemFec", "Forward Error Correction")

namespace
{

const uint64_t kMaskAll = (1ull << KEM_ULP_FEC_MASK_BITS) - 1;
const uint64_t kMaskLong = 0xFFFFFFFFull; // bits only a 48-bit mask can carry

// Wrap-safe order: the 16-bit difference is read as signed, so 65535 comes before 2 (difference
// 65533, read as -3). It is meaningful for numbers less than 32768 apart.
inline bool SeqBefore(uint16_t a, uint16_t b)
{
    return (int16_t)(uint16_t)(a - b) < 0;
}

// Offset 0 gives bit 47 and offset 47 gives bit 0. The offset must be below 48, or the shift count
// wraps below zero; callers check the range first.
inline uint64_t BitOf(uint32_t offset)
{
    return 1ull << (KEM_ULP_FEC_MASK_BITS - 1 - offset);
}

// The CSRC list and the 4-byte extension header as on the wire (at most 64 bytes); the
// extension data follows them in the protected bit string.
uint32_t SerializeHeaderExtra(const KemRtpHeader* h, uint8_t* out)
{
    uint8_t* p = out;
    const uint32_t cc = h->csrcCount & 0xF;
    for (uint32_t i = 0; i < cc; ++i)
        p = KemWriteBe32(p, h->csrcs[i]);
    if (h->extension)
    {
        p = KemWriteBe16(p, h->extensionProfile);
        p = KemWriteBe16(p, h->extensionData.length / 4);
    }
    return (uint32_t)(p - out);
}

// XOR of n source bytes into the accumulator from offset on, cut at its length.
void XorAt(KemDataBuffer* acc, uint32_t offset, const uint8_t* source, uint32_t n)
{
    // The test must precede the subtraction below, because length - offset is unsigned and would
    // wrap for an offset past the end.
    if (offset >= acc->length || n == 0)
        return;
    KemXorKernel(acc->data + offset, source, std::min(n, acc->length - offset));
}

// The header bytes after the first 12 of one packet, XORed in from the accumulator's start.
uint32_t XorHeaderExtra(KemDataBuffer* acc, const KemRtpHeader* h)
{
    uint8_t extra[4 * 15 + 4];
    uint32_t n = SerializeHeaderExtra(h, extra);
    XorAt(acc, 0, extra, n);
    if (h->extension)
    {
        // Rounded down to whole 32-bit words to agree with the word count SerializeHeaderExtra
        // writes: 10 bytes of data count as 2 words, so 8 bytes are XORed.
        const uint32_t bytes = h->extensionData.length & ~3u;
        if (bytes)
            XorAt(acc, n, h->extensionData.data, bytes);
        n += bytes;
    }
    return n;
}

// Touches the fixed-header fields alone; length recovery stays with XorPacket, so ReplaceHeader
// can swap a header without disturbing it.
void XorHeaderFields(KemUlpFecPacket* p, const KemRtpHeader* h)
{
    p->pRecovery ^= h->padding ? 1 : 0;
    p->xRecovery ^= h->extension ? 1 : 0;
    p->ccRecovery ^= (uint8_t)(h->csrcCount & 0xF);
    p->mRecovery ^= h->marker ? 1 : 0;
    p->ptRecovery ^= (uint8_t)(h->payloadType & 0x7F);
    p->tsRecovery ^= h->timestamp;
}

// Serves both adding and subtracting. It neither grows the accumulator nor touches the mask, so
// the caller must have made the buffer long enough and private beforehand.
void XorPacket(KemUlpFecPacket* p, const KemRtpHeader* h, const KemDataBuffer* payload)
{
    p->lengthRecovery ^= KemUlpFecProtectedLength(h, payload) & 0xFFFF;
    XorHeaderFields(p, h);
    const uint32_t offset = XorHeaderExtra(&p->payload, h);
    if (payload->length)
        XorAt(&p->payload, offset, payload->data, payload->length);
}

// The mask must not be zero: the count-leading-zeros builtin is undefined for it. The same holds
// for LowestBit.
int HighestBit(uint64_t mask)
{
    return 63 - __builtin_clzll(mask);
}
int LowestBit(uint64_t mask)
{
    return __builtin_ctzll(mask);
}

// Deleter run by the shared pointer: the payload is released first, then the storage, with the
// same size it was allocated for.
void DeleteShared(void* object, KemAllocator* allocator)
{
    KemUlpFecPacket* p = static_cast<KemUlpFecPacket*>(object);
    KemUlpFecPacketDestruct(p);
    KemAllocatorDeallocate(allocator, p, sizeof *p);
}

} // namespace

// This is the value that goes into length recovery: two CSRCs, no extension and 100 payload bytes
// give 8 + 100 = 108.
uint32_t KemUlpFecProtectedLength(const KemRtpHeader* header, const KemDataBuffer* payload)
{
    return KemRtpHeaderGetSize(header) - KEM_RTP_HEADER_FIXED_SIZE + payload->length;
}

KemUlpFecPacket* KemUlpFecPacketConstruct(KemUlpFecPacket* packet, KemAllocator* allocator)
{
    packet->snBase = 0;
    packet->protectionMask = 0;
    packet->pRecovery = packet->xRecovery = packet->ccRecovery = packet->mRecovery = packet->ptRecovery = 0;
    packet->tsRecovery = 0;
    packet->lengthRecovery = 0;
    KemDataBufferConstruct(&packet->payload, 0, allocator);
    packet->allocator = allocator;
    return packet;
}

void KemUlpFecPacketDestruct(KemUlpFecPacket* packet)
{
    KemDataBufferDestruct(&packet->payload);
}

KemUlpFecPacket* KemUlpFecPacketConstructFromPayload(KemUlpFecPacket* packet, const KemDataBuffer* payload,
                                                     KemAllocator* allocator)
{
    const uint32_t length = payload->length;
    // 14 bytes is the least that holds the 10-byte header, the protection length and a short mask.
    // It also keeps length - 12 below from wrapping.
    if (length <= 13)
        return nullptr;
    const uint8_t* b = payload->data;
    const bool longMask = (b[0] & 0x40) != 0;
    const uint32_t maskBytes = longMask ? 6 : 2;
    const uint32_t protectionLength = KemReadBe16(b + 10);
    // Everything after the protection-length field: the mask and the level-0 payload.
    if ((uint64_t)(length - 12) < (uint64_t)maskBytes + protectionLength)
        return nullptr;
    // Construction starts after both length checks, so a null return leaves nothing to destruct.
    KemUlpFecPacketConstruct(packet, allocator);
    packet->pRecovery = (b[0] >> 5) & 1;
    packet->xRecovery = (b[0] >> 4) & 1;
    packet->ccRecovery = b[0] & 0xF;
    packet->mRecovery = b[1] >> 7;
    packet->ptRecovery = b[1] & 0x7F;
    packet->snBase = KemReadBe16(b + 2);
    packet->tsRecovery = KemReadBe32(b + 4);
    packet->lengthRecovery = KemReadBe16(b + 8);
    // A short mask fills bits 47 to 32, so 0x8000 becomes bit 47, which is SN base itself. The
    // long form adds bits 31 to 0, and the size check above already covers those four bytes.
    uint64_t mask = (uint64_t)KemReadBe16(b + 12) << 32;
    if (longMask)
        mask |= KemReadBe32(b + 14);
    packet->protectionMask = mask;
    const uint32_t start = 12 + maskBytes;
    if (protectionLength)
        KemDataBufferAssignRange(&packet->payload, payload, start, protectionLength);
    // Cannot wrap, since the size check proved that mask and level-0 payload fit.
    const uint32_t extra = length - start - protectionLength;
    if (extra)
        KEM_LOG_INFO(KemFecLogCategory(), "Ignoring FEC layers 1+ (%zu extra bytes) in ULP FEC packet", (size_t)extra);
    return packet;
}

uint32_t KemUlpFecPacketEncodedSize(const KemUlpFecPacket* packet)
{
    return KEM_ULP_FEC_HEADER_SIZE + ((packet->protectionMask & kMaskLong) ? 8 : 4) + packet->payload.length;
}

bool KemUlpFecPacketEncode(const KemUlpFecPacket* packet, KemDataBuffer* output, KemAllocator* allocator)
{
    // The protection length field has 16 bits, so a longer accumulator could not be described.
    if (packet->payload.length > 0xFFFF)
        return false;
    const uint32_t size = KemUlpFecPacketEncodedSize(packet);
    if (!KemDataBufferReserveDiscarding(output, size, allocator))
        return false;
    // The long form is chosen by content: it is needed once a packet 16 or more after SN base is
    // protected. KemUlpFecPacketEncodedSize uses the same test, so the reserved size matches the
    // bytes written.
    const bool longMask = (packet->protectionMask & kMaskLong) != 0;
    uint8_t* p = output->data;
    p[0] = (uint8_t)((longMask ? 0x40 : 0) | (packet->pRecovery & 1) << 5 | (packet->xRecovery & 1) << 4 |
                     (packet->ccRecovery & 0xF));
    p[1] = (uint8_t)((packet->mRecovery & 1) << 7 | (packet->ptRecovery & 0x7F));
    KemWriteBe16(p + 2, packet->snBase);
    KemWriteBe32(p + 4, packet->tsRecovery);
    KemWriteBe16(p + 8, packet->lengthRecovery);
    KemWriteBe16(p + 10, packet->payload.length);
    KemWriteBe16(p + 12, (uint32_t)(packet->protectionMask >> 32));
    uint8_t* q = p + 14;
    if (longMask)
        q = KemWriteBe32(q, (uint32_t)packet->protectionMask);
    if (packet->payload.length)
        memcpy(q, packet->payload.data, packet->payload.length);
    output->length = size;
    output->bitPos = 0;
    return true;
}

// A number already in the mask is refused, because XORing a packet in twice would cancel it.
// Outside the current 48 the mask may slide, so the distance to the farthest protected number
// decides: with SN base 100 and last 120, 90 can join (30), but with last 140 it cannot (50).
bool KemUlpFecPacketCanAdd(const KemUlpFecPacket* packet, uint16_t seq)
{
    if (!packet->protectionMask)
        return true;
    const uint16_t offset = (uint16_t)(seq - packet->snBase);
    if (offset < KEM_ULP_FEC_MASK_BITS)
        return !(packet->protectionMask & BitOf(offset));
    if (SeqBefore(seq, packet->snBase))
        return (uint16_t)(KemUlpFecPacketLastSeq(packet) - seq) < KEM_ULP_FEC_MASK_BITS;
    return (uint16_t)(seq - KemUlpFecPacketFirstSeq(packet)) < KEM_ULP_FEC_MASK_BITS;
}

bool KemUlpFecPacketAddMediaPacket(KemUlpFecPacket* packet, const KemRtpHeader* header, const KemDataBuffer* payload)
{
    const uint16_t seq = header->sequenceNumber;
    if (!KemUlpFecPacketCanAdd(packet, seq))
        return false;
    // Room is reserved before mask or SN base change, so running out of memory leaves the group as
    // it was.
    const uint32_t protectedLength = KemUlpFecProtectedLength(header, payload);
    if (!KemDataBufferReserve(&packet->payload, protectedLength, packet->allocator))
        return false;
    if (!packet->protectionMask)
        packet->snBase = seq;
    else if (SeqBefore(seq, packet->snBase))
    {
        // SN base moves back to seq and the mask shifts right to match: from base 100 to 90,
        // number 120 goes from offset 20 to 30. CanAdd has made sure no set bit falls off the low
        // end.
        packet->protectionMask >>= (uint16_t)(packet->snBase - seq);
        packet->snBase = seq;
    }
    else if ((uint16_t)(seq - packet->snBase) >= KEM_ULP_FEC_MASK_BITS)
    {
        // Drops the unused numbers at the front. With base 100, first protected 110 and seq 150,
        // the mask moves left by 10, the base becomes 110 and seq gets offset 40. First is read
        // before the shift, as it depends on the old mask and base.
        const uint16_t first = KemUlpFecPacketFirstSeq(packet);
        packet->protectionMask = (packet->protectionMask << (uint16_t)(first - packet->snBase)) & kMaskAll;
        packet->snBase = first;
    }
    packet->protectionMask |= BitOf((uint16_t)(seq - packet->snBase));
    // Shorter packets count as padded with zeros. The accumulator must grow and be zeroed before
    // XorPacket, which would otherwise cut the new packet at the old length.
    if (packet->payload.length < protectedLength)
    {
        memset(packet->payload.data + packet->payload.length, 0, protectedLength - packet->payload.length);
        packet->payload.length = protectedLength;
    }
    XorPacket(packet, header, payload);
    return true;
}

bool KemUlpFecPacketSubtractMediaPacket(KemUlpFecPacket* packet, const KemRtpHeader* header,
                                        const KemDataBuffer* payload)
{
    if (!KemUlpFecPacketIsProtected(packet, header->sequenceNumber))
        return false;
    // The accumulator may still be a view of the received datagram: XOR into a private copy.
    if (!KemDataBufferMakeUnique(&packet->payload))
        return false;
    // With the bit cleared, a second subtraction of the same packet is refused; it would XOR the
    // packet back in.
    packet->protectionMask &= ~BitOf((uint16_t)(header->sequenceNumber - packet->snBase));
    XorPacket(packet, header, payload);
    return true;
}

bool KemUlpFecPacketReplaceHeader(KemUlpFecPacket* packet, const KemRtpHeader* oldHeader, const KemRtpHeader* newHeader)
{
    // Equal size keeps the payload at the same offset in the bit string and length recovery valid,
    // so neither needs touching.
    if (!KemUlpFecPacketIsProtected(packet, oldHeader->sequenceNumber) ||
        oldHeader->sequenceNumber != newHeader->sequenceNumber ||
        KemRtpHeaderGetSize(oldHeader) != KemRtpHeaderGetSize(newHeader))
        return false;
    if (!KemDataBufferMakeUnique(&packet->payload))
        return false;
    XorHeaderFields(packet, oldHeader);
    XorHeaderExtra(&packet->payload, oldHeader);
    XorHeaderFields(packet, newHeader);
    XorHeaderExtra(&packet->payload, newHeader);
    return true;
}

bool KemUlpFecPacketRecover(KemUlpFecPacket* packet, uint32_t mediaSsrc, KemRtpHeader* header, KemDataBuffer* payload)
{
    // One packet left means the recovery fields are now that packet's own values. The length test
    // also guarantees that the final payload range lies inside the accumulator.
    if (!KemUlpFecPacketHasOneLeft(packet) || packet->payload.length < packet->lengthRecovery)
        return false;
    const KemDataBuffer* acc = &packet->payload;
    header->sequenceNumber = KemUlpFecPacketFirstSeq(packet);
    header->padding = packet->pRecovery != 0;
    header->marker = packet->mRecovery != 0;
    header->payloadType = packet->ptRecovery;
    header->timestamp = packet->tsRecovery;
    header->ssrc = mediaSsrc;
    // Both are cleared first because the CSRCs and the extension are appended from the accumulator
    // below. A later failure leaves the header partly filled.
    header->csrcCount = 0;
    header->extension = false;
    uint32_t pos = 0;
    for (uint32_t i = 0; i < packet->ccRecovery; ++i, pos += 4)
    {
        // Each step checks for 4 more bytes before pos advances, so pos never passes the length
        // and the subtraction cannot wrap.
        if (acc->length - pos < 4 || !KemRtpHeaderAddCsrc(header, KemReadBe32(acc->data + pos)))
            return false;
    }
    if (packet->xRecovery)
    {
        if (acc->length - pos < 4)
            return false;
        const uint16_t profile = KemReadBe16(acc->data + pos);
        const uint32_t bytes = 4u * KemReadBe16(acc->data + pos + 2);
        pos += 4;
        if (acc->length - pos < bytes)
            return false;
        KemDataBuffer data;
        KemDataBufferConstruct(&data, 0, nullptr);
        if (bytes)
            KemDataBufferAssignRange(&data, acc, pos, bytes);
        // The result is kept so the temporary view is released on success and failure alike.
        const bool ok = KemRtpHeaderSetExtension(header, profile, &data);
        KemDataBufferDestruct(&data);
        if (!ok)
            return false;
        pos += bytes;
    }
    // The recovered length counts CSRCs and extension too, so one below pos contradicts the
    // header. With length 108 and two CSRCs, pos is 8 and 100 payload bytes follow; accumulator
    // bytes past 108 are left out.
    if (packet->lengthRecovery < pos)
        return false;
    const uint32_t length = packet->lengthRecovery - pos;
    if (length == 0)
    {
        KemDataBufferDestruct(payload);
        return true;
    }
    return KemDataBufferAssignRange(payload, acc, pos, length) != nullptr;
}

bool KemUlpFecPacketIsProtected(const KemUlpFecPacket* packet, uint16_t seq)
{
    // The 16-bit difference handles wrap: SN base 65530 and seq 4 give offset 10. A number before
    // the base becomes a large offset and fails the range test.
    const uint16_t offset = (uint16_t)(seq - packet->snBase);
    return offset < KEM_ULP_FEC_MASK_BITS && (packet->protectionMask & BitOf(offset));
}

uint16_t KemUlpFecPacketFirstSeq(const KemUlpFecPacket* packet)
{
    // Offset is 47 minus the bit index: with base 100 and highest bit 44, the result is 103.
    return (uint16_t)(packet->snBase + (KEM_ULP_FEC_MASK_BITS - 1 - HighestBit(packet->protectionMask)));
}

uint16_t KemUlpFecPacketLastSeq(const KemUlpFecPacket* packet)
{
    return (uint16_t)(packet->snBase + (KEM_ULP_FEC_MASK_BITS - 1 - LowestBit(packet->protectionMask)));
}

bool KemUlpFecPacketHasOneLeft(const KemUlpFecPacket* packet)
{
    // Subtracting 1 and ANDing clears the lowest set bit: binary 1000 leaves 0, 1100 leaves 1000.
    // The first test excludes an empty mask, which would also leave 0.
    return packet->protectionMask && !(packet->protectionMask & (packet->protectionMask - 1));
}

bool KemUlpFecPacketMakeShared(KemSharedPtr* reference, KemUlpFecPacket* packet, KemAllocator* allocator)
{
    return KemSharedPtrConstruct(reference, packet, allocator, &DeleteShared) != nullptr;
}
