// KemH264BitReader: the bit reader every syntax parser of the H.264 codec reads RBSP data with
// (emulation-prevention bytes already removed), over the KemH264Bitstream record: u(n), ue(v),
// se(v), te(v), more_rbsp_data() and rbsp_trailing_bits().
//
// The reader never touches a byte at or past `size`. Reading beyond the data yields 0 bits and
// still moves the cursor, so the overrun stays visible: KemH264BitReaderOverrun tells it, and
// every parser turns it into its "Invalid bitstream" result. Every read moves bitPosition,
// bytePosition and bitOffset together.
//
// Exp-Golomb readers decode up to 31 leading zeros (values up to 2^32 - 2). They return the
// number of bits consumed, or 0 when they refuse the code: a prefix of 32 or more zeros (the
// 32 zero bits are consumed) or a value that does not fit the result (the code is consumed and
// the result set to 0).
#pragma once

#include <cstdint>

#include "H264/common/KemH264Bitstream.h"

// The next n bits (0 to 32), most significant first, without moving.
uint32_t KemH264BitReaderPeekBits(const KemH264Bitstream* bs, uint32_t n);
// u(n) for n from 0 to 32; moves by n.
uint32_t KemH264BitReaderReadBits(KemH264Bitstream* bs, uint32_t n);
// u(1).
uint32_t KemH264BitReaderReadBit(KemH264Bitstream* bs);
// Moves by n bits without looking at them; saturating, so that a parser looping past the end
// can never wrap back into the data. Inline: the residual readers skip after every code.
inline void KemH264BitReaderSkipBits(KemH264Bitstream* bs, uint32_t n)
{
    const uint32_t position = bs->bitPosition > 0xFFFFFFFFu - n ? 0xFFFFFFFFu : bs->bitPosition + n;
    bs->bitPosition = position;
    bs->bytePosition = position >> 3;
    bs->bitOffset = (int32_t)(position & 7);
}
// True once the cursor has moved past the last data bit.
inline bool KemH264BitReaderOverrun(const KemH264Bitstream* bs)
{
    return (uint64_t)bs->bitPosition > (uint64_t)bs->size * 8;
}
// Data bits not yet read (0 after an overrun).
uint32_t KemH264BitReaderBitsLeft(const KemH264Bitstream* bs);

// ue(v) into 16 bits.
uint32_t KemH264BitReaderReadUe(KemH264Bitstream* bs, uint16_t* value);
// se(v) into 8 bits (-128 to 127).
uint32_t KemH264BitReaderReadSe(KemH264Bitstream* bs, int8_t* value);
// te(v): a ue(v) into 8 bits for a range above 1; for a range of 1 or 0 one bit, inverted.
uint32_t KemH264BitReaderReadTe(KemH264Bitstream* bs, uint32_t range, uint8_t* value);
// more_rbsp_data(): false at or past the end of the data; true when the next bit is 0;
// otherwise false only when the rest of the current byte is the stop bit and its alignment
// zeros and that byte is the last one.
bool KemH264BitReaderMoreRbspData(const KemH264Bitstream* bs);

// ue(v) into 8 bits.
uint32_t KemH264BitstreamReadUe(KemH264Bitstream* bs, uint8_t* value);
// ue(v) into 32 bits.
uint32_t KemH264BitstreamReadUe32(KemH264Bitstream* bs, uint32_t* value);
// se(v) into 16 bits (-32768 to 32767).
uint32_t KemH264BitstreamReadSe16(KemH264Bitstream* bs, int16_t* value);
// se(v) into 32 bits.
uint32_t KemH264BitstreamReadSe32(KemH264Bitstream* bs, int32_t* value);
// rbsp_trailing_bits(): one bit, then up to the next byte boundary; returns 1 to 8.
uint32_t KemH264BitstreamSkipTrailingBits(KemH264Bitstream* bs);
