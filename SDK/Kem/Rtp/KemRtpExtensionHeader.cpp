/*
 * Reads and writes RTP header extension elements in the one-byte form, where a byte with a 4-bit
 * ID and a 4-bit length minus one precedes the data. The parser walks a block and passes each
 * element to the handler registered for its ID; the read functions here have that handler
 * signature and store what they decode in the payload under a code. For sending, the encode
 * functions produce matching bytes, which can be appended as elements and then padded to a 4-byte
 * boundary.
 */
#include "Rtp/KemRtpExtensionHeader.h"

#include <cstring>

#include "Os/KemByteOrder.h"
#include "Os/KemLog.h"

namespace
{

KEM_LOG_CATEGORY(PayloadCategory, "KemMediaPayload", "RTP Payload Formatting")

bool StoreItem(KemMediaPayload* payload, uint32_t code, const void* bytes, uint32_t n, void* allocatorData)
{
    // The first item of a code wins: a second element with the same meaning is refused and the
    // stored one stays.
    if (KemMediaPayloadFind(payload, code))
        return false;
    // The handlers' user data is the allocator, so an entry that uses these read functions must be
    // registered with one.
    KemAllocator* allocator = static_cast<KemAllocator*>(allocatorData);
    KemKeyedDataBuffer item;
    if (!KemKeyedDataBufferConstructBytes(&item, code, bytes, n, allocator))
        return false;
    const bool ok = KemMediaPayloadInsert(payload, &item);
    KemKeyedDataBufferDestruct(&item);
    return ok;
}

} // namespace

// Returns true if at least one handler accepted its element. A malformed element ends the walk,
// but items stored before it remain.
bool KemRtpExtensionHeaderParserParseExtension(KemRtpExtensionHeaderParser* parser, const KemDataBuffer* data,
                                               KemMediaPayload* payload)
{
    bool stored = false;
    const uint32_t n = data->length;
    const uint8_t* b = data->data;
    uint32_t p = 0;
    while (p < n)
    {
        const uint8_t byte = b[p];
        const uint32_t id = byte >> 4;
        const uint32_t l = byte & 0x0F;
        // A zero byte is padding and may stand between elements as well as at the end; it has no
        // length, so just one byte is skipped.
        if (byte == 0)
        {
            ++p;
            continue;
        }
        if (id == 0)
        {
            KEM_LOG_DEBUG(PayloadCategory(), "Non-padding extension header byte %x has ID field 0", byte);
            break;
        }
        if (id == 15)
        {
            KEM_LOG_DEBUG(PayloadCategory(), "Extension ID 15 encountered; terminating parse");
            break;
        }
        const uint32_t remaining = n - p - 1;
        // The length field holds one less than the data size. Byte 0x12 means ID 1 with 3 data
        // bytes, so at p = 0 the block needs n of at least 4, and the next element starts at 4.
        if (remaining < l + 1)
        {
            KEM_LOG_DEBUG(PayloadCategory(),
                          "Extension header length is wrong: field length is %lu, only %lu bytes remain in compound "
                          "header",
                          (unsigned long)l, (unsigned long)remaining);
            break;
        }
        // The ID is 1 to 14 here, as 0 and 15 were dealt with above, so the index is 0 to 13.
        const KemRtpExtensionHeaderHandlerEntry& entry = parser->entries[id - 1];
        if (!entry.handler)
        {
            KEM_LOG_DEBUG(PayloadCategory(), "Extension header had unknown ID %u", id);
        }
        else
        {
            KemDataBuffer element;
            KemDataBufferConstruct(&element, 0, nullptr);
            KemDataBufferAssignRange(&element, data, p + 1, l + 1);
            if (entry.handler(parser, &element, payload, entry.userData))
                stored = true;
            KemDataBufferDestruct(&element);
        }
        p += 1 + l + 1;
    }
    return stored;
}

bool KemRtpExtensionHeaderAddElement(KemDataBuffer* buffer, uint32_t id, const void* data, uint32_t length,
                                     KemAllocator* allocator)
{
    // The limits of the 4-bit fields: IDs 0 and 15 can't be used for elements, and a length of 1
    // to 16 is stored as 0 to 15.
    if (id < 1 || id > 14 || length < 1 || length > 16)
        return false;
    const uint32_t end = buffer->length + 1 + length;
    // Reserves up to the next multiple of 4, so that padding later fits without growing the
    // buffer. An end of 6 reserves 8.
    const uint32_t room = (end + 3) & ~3u;
    // Storage shared with another buffer must not be written, so it is reserved anew even if it is
    // large enough.
    if (KemDataBufferGetCapacity(buffer) < room || !KemDataBufferIsUnique(buffer))
    {
        KemAllocator* from = buffer->storage ? buffer->storage->allocator : allocator;
        if (!from || !KemDataBufferReserve(buffer, room, from))
            return false;
    }
    uint8_t* p = buffer->data + buffer->length;
    // ID 3 with 3 data bytes gives 0x32.
    p[0] = (uint8_t)(id << 4 | (length - 1));
    memcpy(p + 1, data, length);
    buffer->length = end;
    buffer->bitPos = end * 8;
    return true;
}

// Fills with zero bytes, which the parser skips, up to a multiple of 4: length 6 becomes 8. It
// never allocates and returns false if the capacity is too small.
bool KemRtpExtensionHeaderPad(KemDataBuffer* buffer)
{
    const uint32_t padded = (buffer->length + 3) & ~3u;
    if (padded == buffer->length)
        return true;
    if (KemDataBufferGetCapacity(buffer) < padded)
        return false;
    memset(buffer->data + buffer->length, 0, padded - buffer->length);
    buffer->length = padded;
    buffer->bitPos = padded * 8;
    return true;
}

bool KemRtpExtensionHeaderReadEnergy(KemRtpExtensionHeaderParser*, const KemDataBuffer* data,
                                     KemMediaPayload* payload, void* allocator)
{
    if (data->length != 1)
        return false;
    // The low 7 bits are the level and the top bit is the flag, stored as two separate bytes: 0x9E
    // becomes 30 and 1.
    const uint8_t item[2] = {(uint8_t)(data->data[0] & 0x7F), (uint8_t)(data->data[0] >> 7)};
    return StoreItem(payload, KEM_MEDIA_PAYLOAD_CODE_ENERGY, item, 2, allocator);
}

bool KemRtpExtensionHeaderReadSessionSequence(KemRtpExtensionHeaderParser*, const KemDataBuffer* data,
                                              KemMediaPayload* payload, void* allocator)
{
    if (data->length != 3)
        return false;
    const uint8_t* b = data->data;
    // Stored as a 4-byte integer in host order: bytes 01 00 02 become 65538.
    const uint32_t value = KemReadBe24(b);
    return StoreItem(payload, KEM_MEDIA_PAYLOAD_CODE_SESSION_SEQUENCE, &value, 4, allocator);
}

bool KemRtpExtensionHeaderReadTfrc(KemRtpExtensionHeaderParser*, const KemDataBuffer* data, KemMediaPayload* payload,
                                   void* allocator)
{
    if (data->length != 7)
        return false;
    const uint8_t* b = data->data;
    // A 24-bit value followed by a 32-bit one, each widened to a 32-bit host integer.
    const uint32_t values[2] = {KemReadBe24(b), KemReadBe32(b + 3)};
    return StoreItem(payload, KEM_MEDIA_PAYLOAD_CODE_TFRC, values, 8, allocator);
}

void KemRtpExtensionHeaderEncodeEnergy(uint8_t out[1], uint8_t level, bool flag)
{
    // Levels above 127 lose their upper bits, so 130 is sent as 2 and never spills into the flag.
    out[0] = (uint8_t)((flag ? 0x80 : 0) | (level & 0x7F));
}

// The field has 24 bits, so sequence must be below 2^24 to be read back unchanged.
void KemRtpExtensionHeaderEncodeSessionSequence(uint8_t out[3], uint32_t sequence)
{
    KemWriteBe24(out, sequence);
}

void KemRtpExtensionHeaderEncodeTfrc(uint8_t out[7], uint32_t value, uint32_t sendTime)
{
    // The inner call returns the position after its three bytes, where the 32-bit send time goes.
    KemWriteBe32(KemWriteBe24(out, value), sendTime);
}
