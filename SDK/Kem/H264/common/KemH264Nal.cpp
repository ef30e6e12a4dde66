/*
 * Takes an H.264 NAL unit apart with the shared bitstream reader. KemH264ReadNalUnit parses the
 * header byte, then has the payload copied into a second buffer up to the next start code, without
 * its emulation-prevention bytes. The reader's position is the only state that links the two
 * steps, so the header has to be consumed before extraction begins. The SVC header extension is a
 * separate step that reads from whichever reader it is given.
 */
#include "H264/common/KemH264Nal.h"

#include "H264/common/KemH264BitReader.h"
#include "H264/common/KemH264Status.h"

namespace
{
// Moves the three position fields together, so that byte-wise scanning and the bit reader continue
// from the same place: position 5 gives bitPosition 40.
void SetBytePosition(KemH264Bitstream* bs, uint32_t position)
{
    bs->bytePosition = position;
    bs->bitPosition = position * 8;
    bs->bitOffset = 0;
}
} // namespace

uint32_t KemH264ParseNalHeader(KemH264Bitstream* bs, uint8_t* nalRefIdc, uint8_t* nalUnitType, bool annexB)
{
    if (bs->bitOffset != 0)
        return KEM_H264_STATUS_INVALID_NAL_BYTE;
    if (bs->bytePosition >= bs->size)
        return KEM_H264_STATUS_INCOMPLETE_NAL;
    if (annexB)
    {
        const uint8_t* d = bs->data;
        uint32_t p = bs->bytePosition;
        // Stops at the last two zeros before a nonzero byte: for 00 00 00 01 67, p advances to 1,
        // where 00 00 01 matches. The header byte 67 then gives nalRefIdc 3 and nalUnitType 7.
        while (bs->size - p >= 3 && d[p] == 0 && d[p + 1] == 0 && d[p + 2] == 0)
            ++p;
        if (bs->size - p < 4)
            return KEM_H264_STATUS_INCOMPLETE_NAL;
        if (d[p] != 0 || d[p + 1] != 0 || d[p + 2] != 1)
            return KEM_H264_STATUS_INVALID_NAL_BYTE;
        SetBytePosition(bs, p + 3);
    }
    if (KemH264BitReaderReadBit(bs)) // forbidden_zero_bit
        return KEM_H264_STATUS_INVALID_NAL_BYTE;
    *nalRefIdc = (uint8_t)KemH264BitReaderReadBits(bs, 2);
    *nalUnitType = (uint8_t)KemH264BitReaderReadBits(bs, 5);
    return KEM_H264_STATUS_OK;
}

uint32_t KemH264ExtractRbsp(KemH264Bitstream* bs, KemH264Bitstream* rbsp, bool* nextStartCode)
{
    KemH264BitstreamReset(rbsp);
    *nextStartCode = false;
    if (bs->bitOffset != 0)
        return KEM_H264_STATUS_INVALID_NAL_BYTE;
    const uint8_t* d = bs->data;
    const uint32_t size = bs->size;
    uint32_t p = bs->bytePosition;
    uint8_t* out = rbsp->data;
    const uint32_t capacity = rbsp->capacity;
    uint32_t n = 0;
    bool atStartCode = false;
    while (p < size && size - p > 2)
    {
        uint32_t next = ((uint32_t)d[p] << 16) | ((uint32_t)d[p + 1] << 8) | d[p + 2];
        if (next == 0x000001)
        {
            atStartCode = true;
            break;
        }
        if (next == 0x000002)
        {
            SetBytePosition(bs, p);
            return KEM_H264_STATUS_INVALID_NAL_BYTE;
        }
        // 65 00 00 03 01 becomes 65 00 00 01. Both zeros are written and p passes the 03 in one
        // step, so they cannot join the bytes after it to look like a start code.
        if (next == 0x000003)
        {
            if (capacity - n < 2)
                return KEM_H264_STATUS_BITSTREAM_TOO_LARGE;
            out[n++] = 0;
            out[n++] = 0;
            p += 3;
            continue;
        }
        if (n == capacity)
            return KEM_H264_STATUS_BITSTREAM_TOO_LARGE;
        out[n++] = d[p++];
    }
    // Without a start code at most two bytes remain here, too few for a three-byte pattern, so
    // they are copied as they are.
    if (atStartCode)
        *nextStartCode = size - p > 4;
    else
        while (p < size)
        {
            if (n == capacity)
                return KEM_H264_STATUS_BITSTREAM_TOO_LARGE;
            out[n++] = d[p++];
        }
    // The capacity failures return before this, leaving the reader where it was; an empty payload
    // still moves it.
    SetBytePosition(bs, p);
    // The first zero of a four-byte start code 00 00 00 01 was copied as payload and goes here.
    while (n > 0 && out[n - 1] == 0)
        --n;
    rbsp->size = n;
    return n == 0 ? KEM_H264_STATUS_INCOMPLETE_NAL : KEM_H264_STATUS_OK;
}

uint32_t KemH264ReadNalUnit(KemH264Bitstream* bs, KemH264Bitstream* rbsp, uint8_t* nalRefIdc, uint8_t* nalUnitType,
                            bool* nextStartCode, bool annexB)
{
    uint32_t status = KemH264ParseNalHeader(bs, nalRefIdc, nalUnitType, annexB);
    if (status != KEM_H264_STATUS_OK)
        return status;
    // KemH264ExtractRbsp would report an empty payload as incomplete, so a unit of only a header
    // byte is accepted before calling it.
    if (bs->bytePosition >= bs->size)
    {
        KemH264BitstreamReset(rbsp);
        *nextStartCode = false;
        return KEM_H264_STATUS_OK;
    }
    return KemH264ExtractRbsp(bs, rbsp, nextStartCode);
}

uint32_t KemH264ParseNalHeaderSvcExtension(KemH264Bitstream* bs, KemH264NalHeader* header)
{
    // The fields take 1+1+6+1+3+4+3+1+1+1+2 = 24 bits, so this one check covers all the reads
    // below.
    if (KemH264BitReaderBitsLeft(bs) < 24)
        return KEM_H264_STATUS_INVALID_BITSTREAM;
    KemH264BitReaderSkipBits(bs, 1); // svc_extension_flag
    header->idr_flag = (uint8_t)KemH264BitReaderReadBits(bs, 1);
    header->priority_id = (uint8_t)KemH264BitReaderReadBits(bs, 6);
    header->no_inter_layer_pred_flag = (uint8_t)KemH264BitReaderReadBits(bs, 1);
    header->dependency_id = (uint8_t)KemH264BitReaderReadBits(bs, 3);
    header->quality_id = (uint8_t)KemH264BitReaderReadBits(bs, 4);
    header->temporal_id = (uint8_t)KemH264BitReaderReadBits(bs, 3);
    header->use_ref_base_pic_flag = (uint8_t)KemH264BitReaderReadBits(bs, 1);
    header->discardable_flag = (uint8_t)KemH264BitReaderReadBits(bs, 1);
    header->output_flag = (uint8_t)KemH264BitReaderReadBits(bs, 1);
    KemH264BitReaderSkipBits(bs, 2); // reserved_three_2bits
    return KEM_H264_STATUS_OK;
}
