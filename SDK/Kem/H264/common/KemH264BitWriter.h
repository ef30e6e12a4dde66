// KemH264BitWriter: the four bit-writer routines every syntax element of the encoder and the
// codec core goes through, over a KemH264Bitstream opened with Init then Reset. Bits go most
// significant first at the cursor; the bits already written in the current byte are kept and
// the rest of each byte touched is cleared.
//
// A writer never stores at or past `capacity`: bits beyond it still advance the cursor but are
// not stored, so a caller finds an overflow once, at the end of its syntax structure, with
// KemH264BitstreamWriteOverflowed, and reports its buffer-too-small status. `size` follows the
// bytes written (the last partial byte included), up to `capacity`.
#pragma once

#include <cstdint>

#include "H264/common/KemH264Bitstream.h"

// Writes the low n bits of value (1 <= n <= 32); returns n, or 0 (nothing written) for n
// outside that range.
uint32_t KemH264BitstreamPutBits(KemH264Bitstream* bs, uint32_t value, uint32_t n);
// The same for n <= 8 bits, the common case of bits that fit into the current byte; bits that
// do not fit continue into the next byte. Returns n (0 for n = 0 or n > 8, nothing written).
uint32_t KemH264BitstreamPutBitsInByte(KemH264Bitstream* bs, uint32_t value, uint32_t n);
// rbsp_trailing_bits: a 1 bit, then 0 bits up to the byte boundary; returns the bits written
// (1 to 8).
uint32_t KemH264BitstreamPutTrailingBits(KemH264Bitstream* bs);
// forbidden_zero_bit 0, nal_ref_idc (2 bits), nal_unit_type (5 bits); returns 8.
uint32_t KemH264BitstreamPutNalHeader(KemH264Bitstream* bs, uint32_t nalRefIdc, uint32_t nalUnitType);
// True when the cursor has gone past capacity, i.e. some bits were not stored.
bool KemH264BitstreamWriteOverflowed(const KemH264Bitstream* bs);
