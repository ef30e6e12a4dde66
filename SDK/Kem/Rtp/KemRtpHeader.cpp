/*
 * Turns RTP packets into header records and back, and manages what a record owns across copies.
 * The parser walks a packet with a running offset and leaves extension and payload as views on its
 * storage; the writer emits the same layout in the length the size function computes. A record
 * must be constructed before it is parsed into or assigned to, because both reuse the CSRC array
 * and replace the extension data it already holds.
 */
#include "Rtp/KemRtpHeader.h"

#include <cstring>

#include "Os/KemByteOrder.h"
#include "Os/KemTime.h"

namespace
{

// The array is allocated and freed at this one size, 15 x 4 = 60 bytes, whatever the count.
const uint32_t kCsrcBytes = KEM_RTP_HEADER_MAX_CSRCS * sizeof(uint32_t);

bool EnsureCsrcs(KemRtpHeader* h)
{
    if (!h->csrcs)
        h->csrcs = static_cast<uint32_t*>(KemAllocatorAllocate(h->allocator, kCsrcBytes));
    return h->csrcs != nullptr;
}

void FreeCsrcs(KemRtpHeader* h)
{
    if (h->csrcs)
        KemAllocatorDeallocate(h->allocator, h->csrcs, kCsrcBytes);
    h->csrcs = nullptr;
}

} // namespace

KemRtpHeader* KemRtpHeaderConstruct(KemRtpHeader* header, KemAllocator* allocator)
{
    header->padding = header->extension = header->marker = false;
    header->payloadType = 0;
    header->sequenceNumber = 0;
    header->extensionProfile = 0;
    header->timestamp = 0;
    header->ssrc = 0;
    header->csrcCount = 0;
    header->csrcs = nullptr;
    KemDataBufferConstruct(&header->extensionData, 0, allocator);
    header->allocator = allocator;
    header->time = KemTimeGetCurrentMonotonicTime();
    return header;
}

KemRtpHeader* KemRtpHeaderConstructCopy(KemRtpHeader* header, const KemRtpHeader* other)
{
    *header = *other;
    // The struct copy put the other record's pointer here; left in place, EnsureCsrcs would take
    // it for this record's own array and both records would free it.
    header->csrcs = nullptr;
    if (other->csrcCount && other->csrcs)
    {
        if (!EnsureCsrcs(header))
            return nullptr;
        memcpy(header->csrcs, other->csrcs, other->csrcCount * sizeof(uint32_t));
    }
    KemDataBufferConstructCopy(&header->extensionData, &other->extensionData);
    return header;
}

KemRtpHeader* KemRtpHeaderAssign(KemRtpHeader* header, const KemRtpHeader* other)
{
    if (header == other)
        return header;
    // The array comes first because its allocation can fail, and nothing else has changed yet when
    // null is returned.
    if (other->csrcCount && other->csrcs)
    {
        if (!EnsureCsrcs(header))
            return nullptr;
        memcpy(header->csrcs, other->csrcs, other->csrcCount * sizeof(uint32_t));
    }
    else
        FreeCsrcs(header);
    // Two views on one storage differ in position and length alone, so moving the view is enough
    // and needs no new reference.
    if (header->extensionData.storage != other->extensionData.storage)
        KemDataBufferAssign(&header->extensionData, &other->extensionData);
    else
    {
        header->extensionData.data = other->extensionData.data;
        header->extensionData.length = other->extensionData.length;
    }
    header->padding = other->padding;
    header->extension = other->extension;
    header->marker = other->marker;
    header->payloadType = other->payloadType;
    header->sequenceNumber = other->sequenceNumber;
    header->extensionProfile = other->extensionProfile;
    header->timestamp = other->timestamp;
    header->ssrc = other->ssrc;
    header->csrcCount = other->csrcCount;
    header->time = other->time;
    return header;
}

void KemRtpHeaderDestruct(KemRtpHeader* header)
{
    KemDataBufferDestruct(&header->extensionData);
    FreeCsrcs(header);
    header->csrcCount = 0;
}

uint32_t KemRtpHeaderGetSize(const KemRtpHeader* header)
{
    // The mask and the rounding match KemRtpHeaderWrite. Two CSRCs and 8 extension bytes give 12 +
    // 8 + 4 + 8 = 32.
    uint32_t n = KEM_RTP_HEADER_FIXED_SIZE + 4 * (header->csrcCount & 0xF);
    if (header->extension)
        n += 4 + (header->extensionData.length & ~3u);
    return n;
}

bool KemRtpHeaderAddCsrc(KemRtpHeader* header, uint32_t csrc)
{
    if (header->csrcCount >= KEM_RTP_HEADER_MAX_CSRCS || !EnsureCsrcs(header))
        return false;
    header->csrcs[header->csrcCount++] = csrc;
    return true;
}

bool KemRtpHeaderSetExtension(KemRtpHeader* header, uint16_t profile, const KemDataBuffer* data)
{
    const uint32_t length = data->length;
    if (length % 4 == 0)
    {
        KemDataBufferAssign(&header->extensionData, data);
    }
    else
    {
        // Length 5 gives 4 + 4 = 8. A multiple of 4 would gain a needless word here, which is why
        // it takes the other branch.
        const uint32_t padded = (length & ~3u) + 4;
        KemDataBuffer work;
        if (KemDataBufferGetCapacity(data) >= padded)
        {
            KemDataBufferConstructCopy(&work, data);
            // Bytes after the view may belong to other holders of the storage, such as the payload
            // behind a received extension, and the zeroing below would overwrite them.
            if (!KemDataBufferMakeUnique(&work))
            {
                KemDataBufferDestruct(&work);
                return false;
            }
        }
        else
        {
            if (!KemDataBufferConstruct(&work, padded, header->allocator))
                return false;
            if (length)
                memcpy(work.data, data->data, length);
        }
        memset(work.data + length, 0, padded - length);
        work.length = padded;
        KemDataBufferAssign(&header->extensionData, &work);
        KemDataBufferDestruct(&work);
    }
    header->extension = true;
    header->extensionProfile = profile;
    return true;
}

uint8_t* KemRtpHeaderWrite(const KemRtpHeader* header, uint8_t* out)
{
    const uint32_t cc = header->csrcCount & 0xF;
    // 0x80 is version 2; with X set and two CSRCs the byte is 0x92.
    out[0] = (uint8_t)(0x80 | (header->padding ? 0x20 : 0) | (header->extension ? 0x10 : 0) | cc);
    out[1] = (uint8_t)((header->marker ? 0x80 : 0) | (header->payloadType & 0x7F));
    uint8_t* p = KemWriteBe16(out + 2, header->sequenceNumber);
    p = KemWriteBe32(p, header->timestamp);
    p = KemWriteBe32(p, header->ssrc);
    for (uint32_t i = 0; i < cc; ++i)
        p = KemWriteBe32(p, header->csrcs[i]);
    if (header->extension)
    {
        // The wire length counts 32-bit words without the 4-byte extension header: 8 data bytes
        // are written as 2.
        const uint32_t words = header->extensionData.length / 4;
        p = KemWriteBe16(p, header->extensionProfile);
        p = KemWriteBe16(p, words);
        if (words)
            memcpy(p, header->extensionData.data, words * 4);
        p += words * 4;
    }
    return p;
}

bool KemRtpHeaderParse(KemRtpHeader* header, const KemDataBuffer* packet, KemDataBuffer* payload)
{
    header->time = KemTimeGetCurrentMonotonicTime();
    return KemRtpHeaderParseNoTime(header, packet, payload);
}

bool KemRtpHeaderParseNoTime(KemRtpHeader* header, const KemDataBuffer* packet, KemDataBuffer* payload)
{
    const uint32_t n = packet->length;
    const uint8_t* b = packet->data;
    if (n < KEM_RTP_HEADER_FIXED_SIZE || (b[0] & 0xC0) != 0x80)
        return false;
    header->padding = (b[0] & 0x20) != 0;
    header->extension = (b[0] & 0x10) != 0;
    const uint32_t cc = b[0] & 0x0F;
    header->marker = (b[1] & 0x80) != 0;
    header->payloadType = b[1] & 0x7F;
    header->sequenceNumber = KemReadBe16(b + 2);
    header->timestamp = KemReadBe32(b + 4);
    header->ssrc = KemReadBe32(b + 8);
    // Each advance of p is checked against n first, so the unsigned n - p cannot wrap to a huge
    // value.
    uint32_t p = KEM_RTP_HEADER_FIXED_SIZE;
    // Stays 0 until the list is read, so a failure in it leaves no count without values.
    header->csrcCount = 0;
    if (cc)
    {
        if (n - p < 4 * cc || !EnsureCsrcs(header))
            return false;
        for (uint32_t i = 0; i < cc; ++i, p += 4)
            header->csrcs[i] = KemReadBe32(b + p);
        header->csrcCount = cc;
    }
    if (header->extension)
    {
        if (n - p < 4)
            return false;
        header->extensionProfile = KemReadBe16(b + p);
        const uint32_t bytes = 4u * KemReadBe16(b + p + 2);
        p += 4;
        if (n - p < bytes)
            return false;
        KemDataBufferAssignRange(&header->extensionData, packet, p, bytes);
        p += bytes;
    }
    uint32_t length = n - p;
    if (header->padding && length > 0)
    {
        // The last byte is the padding count, itself included. Of 100 bytes with count 4, 96
        // remain; with count 100 or more nothing is removed.
        const uint32_t count = b[n - 1];
        if (count < length)
            length -= count;
    }
    return KemDataBufferAssignRange(payload, packet, p, length) != nullptr;
}
