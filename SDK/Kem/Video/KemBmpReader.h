// KemBmpReader: the checks of a 24-bit Windows bitmap before any of its pixels are read.
// A pure function over the file's first bytes and its real size, so that nothing a file
// claims can move a read outside the bytes that exist.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int32_t
{
    KemBmpHeaderSize = 54,
    KemBmpMaxDimension = 16384
};

struct KemBmpInfo
{
    int32_t width;       // 1 … 16,384
    int32_t height;      // as stored: positive for bottom-up rows, negative for top-down
    uint32_t dataOffset; // where the pixel rows start in the file
    uint32_t pixelBytes; // bytes of pixel rows to read from dataOffset (pitch × |height|)
    int32_t pitch;       // bytes per stored row: width × 3 rounded up to a multiple of 4
};

// Accepts the header when it starts with "BM", has 24 bits per pixel and no compression,
// width and |height| between 1 and 16,384, the pixel data (the size field, or the file size
// minus the data offset when it is 0) inside the file, and pitch × |height| within it.
// header holds at least headerSize bytes (54 are needed); fileSize is the file's real size.
bool KemBmpParseHeader(const uint8_t* header, size_t headerSize, uint64_t fileSize, KemBmpInfo* info);
