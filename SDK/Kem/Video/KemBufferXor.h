// KemBufferXorSse2: destination[i] ^= source[i] for i below length, 16 bytes at a time, for the
// FEC parity of the RTP layer (installed there as its XOR kernel on processors with SSE2).
// Gives the bytes of the byte-wise loop. Any alignment; destination may equal source but the
// two must not overlap partly. Only on a processor with SSE2 (every x86-64 processor).
#pragma once

#include <cstdint>

void KemBufferXorSse2(uint8_t* destination, const uint8_t* source, uint32_t length);
