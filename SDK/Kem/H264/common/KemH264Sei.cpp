/*
 * Converts between SEI NAL units and message records, in both directions. On input, a NAL unit is
 * first reduced to a header byte plus RBSP, then a scan lists the payload types, and a parse walks
 * the same headers again to one index and gives the matching reader a bitstream cut to that
 * payload. On output, a callback puts type, size and payload into a scratch unit, which is then
 * terminated, escaped and copied out. Record readers and writers return bit counts with 0 for
 * failure, while extraction, scan, parse and unit assembly return status codes. Nothing is kept
 * between calls: the position travels in the buffer's bitPos and in local bitstreams.
 */
#include "H264/common/KemH264Sei.h"

#include <cstdio>
#include <cstring>

#include "H264/common/KemH264BitReader.h"
#include "H264/common/KemH264BitWriter.h"
#include "H264/common/KemH264HeaderWriter.h"
#include "H264/common/KemH264Nal.h"
#include "H264/common/KemH264ScalabilityInfo.h"

namespace
{
// Adds bytes until one differs from 0xFF, so FF FF 05 gives 255 + 255 + 5 = 515 and returns 24
// bits.
uint32_t ReadFfCoded(KemH264Bitstream* bs, uint32_t* value)
{
    uint32_t bits = 0;
    uint32_t sum = 0;
    for (;;)
    {
        if (KemH264BitReaderBitsLeft(bs) < 8)
        {
            // Runs past the data: the reader moves on so that the caller sees the overrun.
            KemH264BitReaderSkipBits(bs, 8);
            bits += 8;
            break;
        }
        uint32_t b = KemH264BitReaderReadBits(bs, 8);
        bits += 8;
        // Stops adding near 2^31, so a long run of 0xFF bytes cannot wrap to a small size that
        // would pass the fit check. The largest result is 0x7FFFFFFE, which also fits the int32_t
        // entries of the type list.
        if (sum < 0x7FFFFF00u)
            sum += b;
        if (b != 0xFF)
            break;
    }
    *value = sum;
    return bits;
}

// A reader over the buffer's bytes from its bit position on, as far as its length.
bool OpenRbsp(const KemDataBuffer* rbsp, KemH264Bitstream* bs)
{
    // The length cap keeps bit counts at 800000 or less, so length * 8 cannot overflow 32 bits.
    // Null input fails here too, and the callers report it with the same status as an oversized
    // buffer.
    if (!rbsp || !rbsp->data || rbsp->length > KEM_H264_SEI_MAX_RBSP)
        return false;
    KemH264BitstreamInit(bs, rbsp->data, rbsp->length);
    // A position past the end is clamped to the end. After KemH264SeiExtractRbsp the position is
    // 8, which steps over the NAL header byte.
    KemH264BitReaderSkipBits(bs, rbsp->bitPos < rbsp->length * 8u ? rbsp->bitPos : rbsp->length * 8u);
    return true;
}

// Reads one message header; false when the header or the payload it announces does not fit
// the bytes left.
bool ReadMessageHeader(KemH264Bitstream* bs, uint32_t* type, uint32_t* size)
{
    ReadFfCoded(bs, type);
    ReadFfCoded(bs, size);
    // One check covers both fields, because a type that runs off the data leaves the reader past
    // the end for the size as well.
    if (KemH264BitReaderOverrun(bs))
        return false;
    // The product is taken in 64 bits: a size of 0x20000000 times 8 would wrap to 0 in 32 bits and
    // appear to fit. Once this holds, callers can compute size * 8 in 32 bits.
    return (uint64_t)*size * 8 <= KemH264BitReaderBitsLeft(bs);
}

// A reader over exactly the payload's bytes (the bit position is byte-aligned in a well-formed
// message; a stray offset is kept), so that no reader can see past its message.
void OpenPayload(const KemH264Bitstream* bs, uint32_t size, KemH264Bitstream* payload)
{
    // With bit position 24 and size 2, the view starts at byte 3 and ends at byte 5, so it is two
    // bytes long. With position 27 the end bit is 43, which rounds up to byte 6, and the first 3
    // bits of the view are skipped.
    uint32_t startByte = bs->bytePosition;
    uint32_t endBit = bs->bitPosition + size * 8;
    uint32_t endByte = (endBit + 7) / 8;
    KemH264BitstreamInit(payload, bs->data + startByte, endByte - startByte);
    KemH264BitReaderSkipBits(payload, (uint32_t)bs->bitOffset);
}
} // namespace

uint32_t KemH264SeiReadPayloadType(KemH264Bitstream* bs, uint32_t* value)
{
    if (!value)
        return 0;
    return ReadFfCoded(bs, value);
}

uint32_t KemH264SeiReadPayloadSize(KemH264Bitstream* bs, uint32_t* value)
{
    if (!value)
        return 0;
    *value = 0;
    return ReadFfCoded(bs, value);
}

uint32_t KemH264SeiExtractRbsp(const KemDataBuffer* nal, KemDataBuffer* rbsp, uint8_t* nalRefIdc,
                               uint8_t* nalUnitType, bool* nextStartCode, bool annexB)
{
    uint32_t outCapacity = KemDataBufferGetCapacity(rbsp);
    if (!nal->data || nal->length > KEM_H264_SEI_MAX_RBSP || outCapacity > KEM_H264_SEI_MAX_RBSP)
        return KEM_H264_STATUS_BITSTREAM_TOO_LARGE;
    // One output byte is reserved for the NAL header. Without this test a capacity of 0 would make
    // outCapacity - 1 wrap to a huge size.
    if (outCapacity < 1)
        return KEM_H264_STATUS_BUFFER_TOO_SMALL;
    KemH264Bitstream in;
    KemH264BitstreamInit(&in, nal->data, nal->length);
    uint32_t status = KemH264ParseNalHeader(&in, nalRefIdc, nalUnitType, annexB);
    if (status != KEM_H264_STATUS_OK)
        return status;
    KemH264Bitstream out;
    // The RBSP goes in one byte late, leaving byte 0 free for the header that is rebuilt after
    // extraction succeeds.
    KemH264BitstreamInit(&out, rbsp->data + 1, outCapacity - 1);
    status = KemH264ExtractRbsp(&in, &out, nextStartCode);
    if (status != KEM_H264_STATUS_OK)
        return status;
    // Packs the parsed fields back into one byte with the top bit zero: nal_ref_idc 3 and type 6
    // give 0x60 | 0x06 = 0x66.
    rbsp->data[0] = (uint8_t)((*nalRefIdc << 5) | *nalUnitType);
    KemDataBufferSetLength(rbsp, out.size + 1);
    rbsp->bitPos = 8;
    return KEM_H264_STATUS_OK;
}

uint32_t KemH264SeiScanPayloadTypes(const KemDataBuffer* rbsp, KemH264SeiTypeList* types)
{
    // Cleared before anything can fail, so after an error the list holds just the messages
    // accepted before it. An entry's position in the list is the index KemH264SeiParseMessage
    // expects.
    types->count = 0;
    KemH264Bitstream bs;
    if (!OpenRbsp(rbsp, &bs))
        return KEM_H264_STATUS_BITSTREAM_TOO_LARGE;
    while (KemH264BitReaderMoreRbspData(&bs))
    {
        uint32_t type, size;
        if (!ReadMessageHeader(&bs, &type, &size))
            return KEM_H264_STATUS_INVALID_SEI_BITSTREAM;
        // Tested after the header is read, so exactly 100 messages succeed, and a malformed 101st
        // header is reported as invalid, not as one too many.
        if (types->count == KEM_H264_SEI_MAX_MESSAGES)
            return KEM_H264_STATUS_SEI_NUM_TOO_LARGE;
        types->types[types->count++] = (int32_t)type;
        KemH264BitReaderSkipBits(&bs, size * 8);
    }
    return KEM_H264_STATUS_OK;
}

uint32_t KemH264SeiParseMessage(const KemDataBuffer* rbsp, uint32_t index, uint32_t payloadType, void* record)
{
    KemH264Bitstream bs;
    if (!OpenRbsp(rbsp, &bs))
        return KEM_H264_STATUS_BITSTREAM_TOO_LARGE;
    // Message sizes vary, so each call walks from the first header and skips the payloads before
    // index.
    for (uint32_t i = 0;; ++i)
    {
        // Running out of messages returns OK with record untouched, so the status alone does not
        // tell a caller that something was read.
        if (!KemH264BitReaderMoreRbspData(&bs))
            return KEM_H264_STATUS_OK;
        uint32_t type, size;
        if (!ReadMessageHeader(&bs, &type, &size))
            return KEM_H264_STATUS_INVALID_SEI_BITSTREAM;
        if (i < index)
        {
            KemH264BitReaderSkipBits(&bs, size * 8);
            continue;
        }
        // This comparison protects the casts below: record is untyped, and the caller's
        // payloadType is the only statement of which structure it points to.
        if (type != payloadType)
            return KEM_H264_STATUS_INVALID_SEI_BITSTREAM;
        KemH264Bitstream payload;
        OpenPayload(&bs, size, &payload);
        uint32_t bits;
        switch (type)
        {
        case KEM_H264_SEI_SCALABILITY_INFO:
            bits = KemH264ScalabilityInfoRead((KemH264ScalabilityInfo*)record, &payload);
            break;
        case KEM_H264_SEI_LAYERS_NOT_PRESENT:
            bits = KemH264SeiLayersNotPresentRead((KemH264SeiLayersNotPresent*)record, &payload);
            break;
        case KEM_H264_SEI_SCALABLE_NESTING:
            bits = KemH264SeiScalableNestingRead((KemH264SeiScalableNesting*)record, &payload);
            break;
        case KEM_H264_SEI_TL0_PIC_IDX:
            bits = KemH264SeiTl0PicIdxRead((KemH264SeiTl0PicIdx*)record, &payload);
            break;
        default:
            return KEM_H264_STATUS_OK;
        }
        // The zero test is needed on its own: an empty TL0 message makes its reader return 0,
        // which would equal size * 8. The last test refuses leftover bytes, such as a two-byte TL0
        // payload of which 8 bits are used. A refused message may already have changed record.
        if (bits == 0 || KemH264BitReaderOverrun(&payload) || bits != size * 8)
            return KEM_H264_STATUS_INVALID_SEI_BITSTREAM;
        return KEM_H264_STATUS_OK;
    }
}

void KemH264SeiPayloadInit(KemH264SeiPayload* record, KemAllocator* allocator)
{
    // Overwrites the record without releasing anything, so use it on one that owns no buffer. Zero
    // capacity makes a later KemH264SeiPayloadFree a no-op for the allocator.
    memset(record, 0, sizeof(*record));
    record->allocator = allocator;
}

KemH264SeiPayload* KemH264SeiPayloadConstruct(KemH264SeiPayload* record, const uint8_t uuid[16],
                                              const uint8_t* bytes, uint32_t length, KemAllocator* allocator)
{
    KemH264SeiPayloadInit(record, allocator);
    memcpy(record->uuid, uuid, 16);
    if (length)
    {
        // If either this limit or the allocation fails, capacity is still 0 and payload null, so
        // the record can be freed or reused.
        if (allocator->maxSize < length)
            return nullptr;
        record->payload = (uint8_t*)KemAllocatorAllocate(allocator, length);
        if (!record->payload)
            return nullptr;
        record->capacity = length;
    }
    if (bytes)
    {
        if (length)
            memcpy(record->payload, bytes, length);
        record->length = length;
    }
    return record;
}

void KemH264SeiPayloadFree(KemH264SeiPayload* record)
{
    // Capacity, not the pointer, marks ownership: a record that borrows its bytes keeps capacity 0
    // and they are not deallocated. The identifier and allocator survive, which lets
    // KemH264SeiPayloadRead free and then allocate again.
    if (record->capacity)
        KemAllocatorDeallocate(record->allocator, record->payload, record->capacity);
    record->payload = nullptr;
    record->length = 0;
    record->capacity = 0;
}

uint32_t KemH264SeiPayloadWrite(const KemH264SeiPayload* record, KemH264Bitstream* bs)
{
    // A size byte of 255 would mean that another byte follows, so 254 is the largest total and 238
    // the longest payload. The payloadType byte is not written here; WriteUserData puts it first.
    if (record->length + 16 >= 255)
        return 0;
    uint32_t bits = KemH264BitstreamPutBits(bs, record->length + 16, 8);
    for (uint32_t i = 0; i < 16; ++i)
        bits += KemH264BitstreamPutBits(bs, record->uuid[i], 8);
    for (uint32_t i = 0; i < record->length; ++i)
        bits += KemH264BitstreamPutBits(bs, record->payload[i], 8);
    return bits;
}

uint32_t KemH264SeiPayloadRead(KemH264SeiPayload* record, KemH264Bitstream* bs, uint32_t payloadSize)
{
    if (payloadSize < 16 || (uint64_t)payloadSize * 8 > KemH264BitReaderBitsLeft(bs))
        return 0;
    uint32_t length = payloadSize - 16;
    // A buffer that is large enough is reused. With capacity 20, a payloadSize of 30 needs 14
    // bytes and keeps it, while 40 needs 24 and replaces it. The old bytes are released first, so
    // a failed growth leaves the record empty.
    if (record->capacity < length)
    {
        KemH264SeiPayloadFree(record);
        if (record->allocator->maxSize < length)
            return 0;
        record->payload = (uint8_t*)KemAllocatorAllocate(record->allocator, length);
        if (!record->payload)
            return 0;
        record->capacity = length;
    }
    for (uint32_t i = 0; i < 16; ++i)
        record->uuid[i] = (uint8_t)KemH264BitReaderReadBits(bs, 8);
    for (uint32_t i = 0; i < length; ++i)
        record->payload[i] = (uint8_t)KemH264BitReaderReadBits(bs, 8);
    record->length = length;
    return payloadSize * 8;
}

uint32_t KemH264SeiFormatCodecVersion(char* text, uint32_t capacity, uint32_t codecVersion, uint32_t release)
{
    int n = snprintf(text, capacity, "%d:%d.%d.%d.%d", (int)codecVersion, (int)(release >> 24), (int)((release >> 16) & 0xFF),
                     (int)((release >> 8) & 0xFF), (int)(release & 0xFF));
    // snprintf returns the length the full text needs without its terminator, so a result equal to
    // capacity already means truncation.
    if (n < 0 || (uint32_t)n >= capacity)
        return 0;
    return (uint32_t)n;
}

bool KemH264SeiParseCodecVersion(const KemH264SeiPayload* record, uint32_t* codecVersion)
{
    if (memcmp(record->uuid, KEM_H264_SEI_CODEC_VERSION_UUID, 16) != 0)
        return false;
    uint64_t v = 0;
    uint32_t i = 0;
    // The payload has no terminator, so its length bounds the loop.
    for (; i < record->length && record->payload[i] >= '0' && record->payload[i] <= '9'; ++i)
    {
        v = v * 10 + (record->payload[i] - '0');
        // Checking after each digit keeps v well inside 64 bits: 4294967295 is accepted and
        // 4294967296 refused.
        if (v > 0xFFFFFFFFu)
            return false;
    }
    // Requires at least one digit and a colon, and tests the length before reading payload[i].
    // Text after the colon is not examined.
    if (i == 0 || i == record->length || record->payload[i] != ':')
        return false;
    *codecVersion = (uint32_t)v;
    return true;
}

namespace
{
bool WriteUserData(KemH264Bitstream* bs, void* context)
{
    KemH264BitstreamPutBits(bs, KEM_H264_SEI_USER_DATA_UNREGISTERED, 8);
    return KemH264SeiPayloadWrite((const KemH264SeiPayload*)context, bs) != 0;
}
} // namespace

uint32_t KemH264SeiWriteCodecVersionNal(uint8_t* out, uint32_t capacity, uint32_t codecVersion, uint32_t release)
{
    char text[64];
    uint32_t length = KemH264SeiFormatCodecVersion(text, sizeof(text), codecVersion, release);
    if (!length)
        return 0;
    // Borrows the local text buffer with capacity left at 0, so the record must not outlive this
    // call and needs no free.
    KemH264SeiPayload payload{};
    memcpy(payload.uuid, KEM_H264_SEI_CODEC_VERSION_UUID, 16);
    payload.payload = (uint8_t*)text;
    payload.length = length;
    uint32_t written = 0;
    if (KemH264SeiWriteNal(out, capacity, false, &WriteUserData, &payload, &written) != KEM_H264_STATUS_OK)
        return 0;
    return written;
}

uint32_t KemH264SeiWriteNal(uint8_t* out, uint32_t capacity, bool startCode, KemH264SeiMessageWriter writer,
                            void* context, uint32_t* length)
{
    // Built aside so that a unit that does not fit, counted with its emulation-prevention
    // bytes, leaves the caller's buffer as it was.
    uint8_t scratch[KEM_H264_SEI_MAX_NAL_BYTES];
    KemH264Bitstream bs;
    KemH264BitstreamInit(&bs, scratch, sizeof(scratch));
    KemH264BitstreamReset(&bs);
    if (startCode)
        KemH264BitstreamPutStartCode(&bs);
    // Escaping starts after the start code; otherwise its own zero bytes would be treated as data
    // to escape.
    bs.escapedPosition = bs.bytePosition;
    KemH264BitstreamPutNalHeader(&bs, 0, 6);
    if (!writer(&bs, context))
        return KEM_H264_STATUS_INVALID_SEI_BITSTREAM;
    // The trailing bits go in before the escape pass so that the pass sees the complete unit.
    // Overflow is then checked once for all the writes above.
    KemH264BitstreamPutTrailingBits(&bs);
    KemH264BitstreamInsertEmulationPrevention(&bs);
    if (KemH264BitstreamWriteOverflowed(&bs))
        return KEM_H264_STATUS_INVALID_SEI_BITSTREAM;
    if (bs.bytePosition > capacity)
        return KEM_H264_STATUS_BUFFER_TOO_SMALL;
    memcpy(out, scratch, bs.bytePosition);
    *length = bs.bytePosition;
    return KEM_H264_STATUS_OK;
}

void KemH264SeiLayersNotPresentConstruct(KemH264SeiLayersNotPresent* record, uint16_t count, const uint16_t* ids)
{
    memset(record, 0, sizeof(*record));
    // Clamped before the copy so that memcpy stays inside layerId. With null ids the count is
    // still set and the ids are zero.
    if (count > KEM_H264_SEI_MAX_LAYERS)
        count = KEM_H264_SEI_MAX_LAYERS;
    record->numLayers = count;
    if (ids)
        memcpy(record->layerId, ids, count * sizeof(uint16_t));
}

void KemH264SeiLayersNotPresentCopy(KemH264SeiLayersNotPresent* destination, const KemH264SeiLayersNotPresent* source)
{
    *destination = *source;
}

void KemH264SeiLayersNotPresentDestruct(KemH264SeiLayersNotPresent*)
{
}

uint16_t KemH264SeiLayersNotPresentGetNumLayers(const KemH264SeiLayersNotPresent* record)
{
    return record ? record->numLayers : 0xFFFF;
}

uint16_t KemH264SeiLayersNotPresentGetLayerId(const KemH264SeiLayersNotPresent* record, uint32_t index)
{
    // The second bound protects the array even when numLayers was assigned directly with a larger
    // value.
    if (!record || index >= record->numLayers || index >= KEM_H264_SEI_MAX_LAYERS)
        return 255;
    return record->layerId[index];
}

void KemH264SeiLayersNotPresentSetNumLayers(KemH264SeiLayersNotPresent* record, uint16_t numLayers)
{
    // Changes the count alone: raising it exposes whatever layerId already holds.
    record->numLayers = numLayers > KEM_H264_SEI_MAX_LAYERS ? KEM_H264_SEI_MAX_LAYERS : numLayers;
}

namespace
{
uint32_t SkipToByte(KemH264Bitstream* bs)
{
    // At bit 13 this skips 3 bits; at bit 16 the outer mask turns 8 into 0, so an aligned position
    // stays put.
    uint32_t n = (8 - (bs->bitPosition & 7)) & 7;
    KemH264BitReaderSkipBits(bs, n);
    return n;
}
} // namespace

uint32_t KemH264SeiLayersNotPresentRead(KemH264SeiLayersNotPresent* record, KemH264Bitstream* bs)
{
    uint32_t start = bs->bitPosition;
    uint32_t n;
    // Refusing counts above 23 keeps the loop below within the 24 entries of layerId.
    if (!KemH264BitstreamReadUe32(bs, &n) || n > 23)
        return 0;
    record->numLayers = (uint16_t)n;
    for (uint32_t i = 0; i < n; ++i)
    {
        uint32_t id;
        if (!KemH264BitstreamReadUe32(bs, &id) || id > 0xFFFF)
            return 0;
        record->layerId[i] = (uint16_t)id;
    }
    // Alignment is included in the returned count so that it can match payloadSize. One layer with
    // id 0 takes 3 + 1 bits, and 4 more are skipped to make 8. The values of the skipped bits are
    // not checked.
    SkipToByte(bs);
    if (KemH264BitReaderOverrun(bs))
        return 0;
    return bs->bitPosition - start;
}

uint32_t KemH264SeiScalableNestingRead(KemH264SeiScalableNesting* record, KemH264Bitstream* bs)
{
    uint32_t start = bs->bitPosition;
    record->allLayerRepresentationsInAuFlag = (uint8_t)KemH264BitReaderReadBit(bs);
    // When the flag is set, no further fields are present, and the record's count and ids keep
    // their earlier values.
    if (!record->allLayerRepresentationsInAuFlag)
    {
        uint32_t n;
        // The coded value is one less than the number of entries, so 23 fills all 24 slots and the
        // loop includes n. A value of 0 takes 1 + 1 + 7 + 3 = 12 bits, aligned to 16.
        if (!KemH264BitstreamReadUe32(bs, &n) || n > 23)
            return 0;
        record->numLayerRepresentationsMinus1 = (uint16_t)n;
        for (uint32_t i = 0; i <= n; ++i)
        {
            record->seiDependencyId[i] = (uint8_t)KemH264BitReaderReadBits(bs, 3);
            record->seiQualityId[i] = (uint8_t)KemH264BitReaderReadBits(bs, 4);
        }
        record->seiTemporalId = (uint8_t)KemH264BitReaderReadBits(bs, 3);
    }
    SkipToByte(bs);
    if (KemH264BitReaderOverrun(bs))
        return 0;
    return bs->bitPosition - start;
}

uint32_t KemH264SeiTl0PicIdxRead(KemH264SeiTl0PicIdx* record, KemH264Bitstream* bs)
{
    if (KemH264BitReaderBitsLeft(bs) < 8)
        return 0;
    record->tl0PicIdx = (uint8_t)KemH264BitReaderReadBits(bs, 8);
    return 8;
}

namespace
{
// Writes payloadSize and the payload that fill puts, measured in a buffer of its own first;
// a payload that is not byte aligned ends with a 1 bit and 0 bits. Bits written, 0 when fill
// fails (nothing written).
template <typename Fill>
uint32_t WriteSized(KemH264Bitstream* bs, Fill fill)
{
    uint8_t bytes[256];
    KemH264Bitstream payload;
    KemH264BitstreamInit(&payload, bytes, sizeof(bytes));
    KemH264BitstreamReset(&payload);
    if (!fill(&payload))
        return 0;
    // One layer with id 0 gives 0101, which becomes 0101 1000. The layers reader skips these added
    // bits as alignment.
    if (payload.bitOffset)
        KemH264BitstreamPutTrailingBits(&payload);
    // 255 is refused because a single size byte of 0xFF would announce a continuation.
    if (KemH264BitstreamWriteOverflowed(&payload) || payload.bytePosition >= 255)
        return 0;
    uint32_t bits = KemH264BitstreamPutBits(bs, payload.bytePosition, 8);
    for (uint32_t i = 0; i < payload.bytePosition; ++i)
        bits += KemH264BitstreamPutBits(bs, bytes[i], 8);
    return bits;
}
} // namespace

uint32_t KemH264SeiLayersNotPresentWrite(const KemH264SeiLayersNotPresent* record, KemH264Bitstream* bs)
{
    return WriteSized(bs, [record](KemH264Bitstream* p) {
        // Uses the reader's limit of 23, so a record that is written can be read back. As in the
        // other record writers, the payloadType byte must already have been put by the caller.
        if (record->numLayers > KEM_H264_SEI_MAX_LAYERS - 1)
            return false;
        KemH264BitstreamPutUe(p, record->numLayers);
        for (uint32_t i = 0; i < record->numLayers; ++i)
            if (!KemH264BitstreamPutUe(p, record->layerId[i]))
                return false; // above 65534
        return true;
    });
}

uint32_t KemH264SeiScalableNestingWrite(const KemH264SeiScalableNesting* record, KemH264Bitstream* bs)
{
    return WriteSized(bs, [record](KemH264Bitstream* p) {
        KemH264BitstreamPutBits(p, record->allLayerRepresentationsInAuFlag ? 1 : 0, 1);
        if (!record->allLayerRepresentationsInAuFlag)
        {
            // The field is a count minus one, so 23 is still valid and writes 24 pairs.
            if (record->numLayerRepresentationsMinus1 >= KEM_H264_SEI_MAX_LAYERS)
                return false;
            KemH264BitstreamPutUe(p, record->numLayerRepresentationsMinus1);
            for (uint32_t i = 0; i <= record->numLayerRepresentationsMinus1; ++i)
            {
                // Masking drops high bits so that the value fits its field: a dependency id of 9
                // is written as 1.
                KemH264BitstreamPutBits(p, record->seiDependencyId[i] & 7, 3);
                KemH264BitstreamPutBits(p, record->seiQualityId[i] & 15, 4);
            }
            KemH264BitstreamPutBits(p, record->seiTemporalId & 7, 3);
        }
        // sei_nesting_zero_bit up to the byte boundary.
        if (p->bitOffset)
            KemH264BitstreamPutBits(p, 0, 8 - p->bitOffset);
        return true;
    });
}

uint32_t KemH264SeiTl0PicIdxWrite(const KemH264SeiTl0PicIdx* record, KemH264Bitstream* bs)
{
    // The payload is always one byte, so no measuring buffer is needed. Overflow is not reported
    // separately here; KemH264SeiWriteNal checks for it after its callback returns.
    KemH264BitstreamPutBits(bs, 1, 8);
    return 8 + KemH264BitstreamPutBits(bs, record->tl0PicIdx, 8);
}
