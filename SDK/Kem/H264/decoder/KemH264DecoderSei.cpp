/*
 * Reads the SEI messages of one NAL unit into the decoder's state. KemDecodeSei checks each
 * declared size, gives the message's reader a view of that payload alone and then advances its own
 * reader by the declared size. The scalability and layers-not-present messages both rebuild the DQ
 * table and switch the layer lookup over to it. The first message refused ends the unit with its
 * status, while what earlier messages stored stays in effect.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "H264/common/KemH264BitReader.h"
#include "H264/decoder/KemH264Decoder.h"
#include "Os/KemLog.h"

namespace
{
#define SEI_LOG(...) KEM_LOG_DEBUG(KemH264DecoderGetLogCategory(), __VA_ARGS__)

} // namespace

void KemH264SeiTextForLog(const uint8_t* text, uint32_t length, char* out, uint32_t capacity)
{
    // Without a single byte of room not even the terminating zero could be written.
    if (!capacity)
        return;
    static const char kHex[] = "0123456789abcdef";
    uint32_t o = 0;
    for (uint32_t i = 0; i < length && i < 64; ++i)
    {
        uint8_t c = text[i];
        // The backslash is escaped as well, so a \x in the output always comes from an escape. A
        // line feed becomes \x0a.
        if (c >= 0x20 && c < 0x7F && c != '\\')
        {
            if (o + 1 >= capacity)
                break;
            out[o++] = (char)c;
        }
        else
        {
            // An escape is written whole or not at all: four characters plus the terminator must
            // fit.
            if (o + 4 >= capacity)
                break;
            out[o++] = '\\';
            out[o++] = 'x';
            out[o++] = kHex[c >> 4];
            out[o++] = kHex[c & 15];
        }
    }
    if (length > 64 && o + 3 < capacity)
    {
        out[o++] = '.';
        out[o++] = '.';
        out[o++] = '.';
    }
    // Each check above leaves o below capacity, so the terminator has its place.
    out[o] = 0;
}

namespace
{
// A reader over the payload bytes alone, so that no message reader can pass its payload.
KemH264Bitstream PayloadReader(const KemH264Bitstream* bs, uint32_t payloadSize)
{
    // The view shares the bytes of bs and moves independently of it. bs must be byte-aligned and
    // hold payloadSize more bytes, which KemDecodeSei checks first.
    KemH264Bitstream payload;
    KemH264BitstreamInit(&payload, bs->data + bs->bytePosition, payloadSize);
    return payload;
}

void ClearScalabilityInfo(KemH264Decoder* d)
{
    // The allocator is kept aside because the memset wipes it, and the structure is read into
    // again by the next message.
    KemAllocator* allocator = d->scalabilityInfo.allocator;
    KemH264ScalabilityInfoDestruct(&d->scalabilityInfo);
    memset(&d->scalabilityInfo, 0, sizeof d->scalabilityInfo);
    d->scalabilityInfo.allocator = allocator;
}
} // namespace

uint32_t KemH264DecoderGetZivraCodecVersionNumberFromSei(KemAllocator*, uint32_t payloadSize, KemH264Bitstream* bs,
                                                        uint32_t* version)
{
    static const char kUuid[] = KEM_H264_SEI_CODEC_VERSION_UUID;
    if ((bs->bitPosition & 7) || KemH264BitReaderBitsLeft(bs) / 8 < payloadSize)
        return KEM_H264_STATUS_UNSUPPORTED_SEI;
    const uint8_t* bytes = bs->data + bs->bytePosition;
    // Skipped before the content is examined, so a refusal further down still leaves the reader
    // behind the payload.
    KemH264BitReaderSkipBits(bs, payloadSize * 8);
    // The length test comes first and keeps memcmp within the payload.
    if (payloadSize < 16 || memcmp(bytes, kUuid, 16) != 0)
        return KEM_H264_STATUS_UNSUPPORTED_SEI;
    const uint8_t* text = bytes + 16;
    uint32_t length = payloadSize - 16;
    // The payload has no terminating zero, so the search is bounded by its length.
    const uint8_t* colon = static_cast<const uint8_t*>(memchr(text, ':', length));
    if (!colon)
        return KEM_H264_STATUS_UNSUPPORTED_SEI;
    // At most 64 bytes are shown, so four characters each, three dots and the terminator need 260.
    char shown[300];
    KemH264SeiTextForLog(text, length, shown, sizeof shown);
    SEI_LOG("Received unregistered SEI message (id %s, value: %s) from bitstream", kUuid, shown);
    // The number before the colon, as strtoul with base 0 reads it; a number that does not fit
    // reads as the largest value, which no version matches.
    char number[32];
    uint32_t n = (uint32_t)(colon - text);
    if (n >= sizeof number)
        n = sizeof number - 1;
    // strtoul needs a terminated string, hence the copy, cut to 31 characters.
    memcpy(number, text, n);
    number[n] = 0;
    // strtoul sets errno on overflow but does not clear it on success.
    errno = 0;
    // Base 0 honours prefixes: "0x10" reads as 16 and "010" as 8. Text without a number reads as
    // 0.
    unsigned long value = strtoul(number, nullptr, 0);
    *version = (errno == ERANGE || value > 0xFFFFFFFFul) ? 0xFFFFFFFFu : (uint32_t)value;
    SEI_LOG("Setting codec version to %d", (int)*version);
    return 0;
}

uint32_t KemDecodeSei(KemH264Decoder* d, KemH264Bitstream* bs)
{
    while (KemH264BitReaderMoreRbspData(bs))
    {
        uint32_t type = 0, size = 0;
        KemH264SeiReadPayloadType(bs, &type);
        KemH264SeiReadPayloadSize(bs, &size);
        // A payload that runs past the RBSP is refused before any reader looks at it.
        if (KemH264BitReaderOverrun(bs) || (bs->bitPosition & 7) || KemH264BitReaderBitsLeft(bs) / 8 < size)
        {
            SEI_LOG("%s", KemH264StatusToString(KEM_H264_STATUS_INVALID_SEI_BITSTREAM));
            return KEM_H264_STATUS_INVALID_SEI_BITSTREAM;
        }
        // The size is known to fit from here on, so 8 * size cannot exceed the bits left.
        KemH264Bitstream payload = PayloadReader(bs, size);
        switch (type)
        {
        case KEM_H264_SEI_USER_DATA_UNREGISTERED:
        {
            uint32_t version = 0;
            // A non-zero status is dropped on purpose: user data with another identifier or
            // without a version is passed over, not treated as an error.
            if (KemH264DecoderGetZivraCodecVersionNumberFromSei(d->allocator, size, &payload, &version) == 0)
            {
                if (version > KemH264DecoderMaxCodecVersion)
                {
                    SEI_LOG("%s", KemH264StatusToString(KEM_H264_STATUS_UNSUPPORTED_CODEC_VERSION));
                    return KEM_H264_STATUS_UNSUPPORTED_CODEC_VERSION;
                }
                d->codecVersion = version == 0 ? KemH264DecoderDefaultCodecVersion : version;
            }
            break;
        }
        case KEM_H264_SEI_SCALABILITY_INFO:
        {
            // The reader returns the bits it consumed, and they must fill the payload exactly: a
            // size of 5 demands 40. Zero means failure.
            uint32_t bits = KemH264ScalabilityInfoRead(&d->scalabilityInfo, &payload);
            if (!bits || bits != 8 * size)
            {
                ClearScalabilityInfo(d);
                SEI_LOG("Invalid ScalabilityInfo SEI");
                return KEM_H264_STATUS_INVALID_SEI_BITSTREAM;
            }
            d->dqTableFromSei = 1;
            // New scalability information voids the earlier list of absent layers, so the table is
            // built without one.
            d->layersNotPresent.numLayers = 0;
            KemH264DqIdTableBuild(&d->dqTable, &d->scalabilityInfo, nullptr);
            break;
        }
        case KEM_H264_SEI_LAYERS_NOT_PRESENT:
        {
            uint32_t bits = KemH264SeiLayersNotPresentRead(&d->layersNotPresent, &payload);
            if (!bits || bits != 8 * size)
            {
                memset(&d->layersNotPresent, 0, sizeof d->layersNotPresent);
                SEI_LOG("Invalid ScalabilityInfoLyrsNotPresent SEI");
                return KEM_H264_STATUS_INVALID_SEI_BITSTREAM;
            }
            d->dqTableFromSei = 1;
            // Built from the scalability information already held, so this message refines the
            // latest one of that kind.
            KemH264DqIdTableBuild(&d->dqTable, &d->scalabilityInfo, &d->layersNotPresent);
            break;
        }
        case KEM_H264_SEI_SCALABLE_NESTING:
        {
            // Nested messages are not read: the payload must end with the nesting header.
            uint32_t bits = KemH264SeiScalableNestingRead(&d->scalableNesting, &payload);
            if (!bits || bits != 8 * size)
            {
                memset(&d->scalableNesting, 0, sizeof d->scalableNesting);
                SEI_LOG("Invalid ScalableNesting SEI");
                return KEM_H264_STATUS_INVALID_SEI_BITSTREAM;
            }
            break;
        }
        case KEM_H264_SEI_TL0_PIC_IDX:
            if (size != 1 || KemH264SeiTl0PicIdxRead(&d->tl0PicIdx, &payload) != 8)
            {
                SEI_LOG("Invalid Tl0PicIdx SEI");
                return KEM_H264_STATUS_INVALID_SEI_BITSTREAM;
            }
            break;
        // An unknown type ends the unit; messages after it are not read.
        default:
            SEI_LOG("%s", KemH264StatusToString(KEM_H264_STATUS_UNSUPPORTED_SEI));
            return KEM_H264_STATUS_UNSUPPORTED_SEI;
        }
        // bs still stands at the payload start, as the readers moved only their own view.
        KemH264BitReaderSkipBits(bs, size * 8);
    }
    return 0;
}
