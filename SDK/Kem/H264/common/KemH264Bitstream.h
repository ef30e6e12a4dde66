// KemH264Bitstream: the byte buffer with a bit cursor that every bit reader and bit writer
// of the H.264 codec works on. The record does not own its bytes. A reader reads the first
// `size` bytes and never touches a byte at or past `size` (see KemH264BitReader.h); a
// writer fills up to `capacity`. Buffers handed to the codec keep at least
// KEM_H264_BITSTREAM_SPARE_BYTES readable bytes after their data all the same, so that a
// word-wide writer or a kernel may look past the last data byte.
#pragma once

#include <cstdint>

// Readable bytes every codec bitstream buffer keeps after its last data byte.
#define KEM_H264_BITSTREAM_SPARE_BYTES 4

struct KemH264Bitstream
{
    uint8_t* data;            // first byte of the buffer; not owned
    uint32_t capacity;        // size of the buffer in bytes
    uint32_t size;            // valid bytes: the readable length, or what the RBSP extraction wrote
    uint32_t bitPosition;     // bits consumed or written since the start
    uint32_t bytePosition;    // bitPosition / 8
    int32_t bitOffset;        // bitPosition % 8, counted from the most significant bit
    int32_t zeroRun;          // zero bytes at the end of the escaped part (0 to 2), for writers
    uint32_t escapedPosition; // byte position up to which emulation prevention was applied
};

// Points the record at data of capacity bytes: size = capacity, every other field 0.
// Returns the record.
KemH264Bitstream* KemH264BitstreamInit(KemH264Bitstream* bitstream, uint8_t* data, uint32_t capacity);
// Size and every cursor field 0; data and capacity kept. Writers call Init then Reset.
void KemH264BitstreamReset(KemH264Bitstream* bitstream);
