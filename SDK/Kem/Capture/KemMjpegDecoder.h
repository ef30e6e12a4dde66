// KemMjpegDecoder: decodes the JPEG pictures of an "MJPG" camera into BGRA rows (top-down)
// with libjpeg-turbo. One decoder per capture, reused for every frame. Pictures without
// Huffman tables (as many cameras send them) decode with the standard tables.
#pragma once

#include <cstddef>
#include <cstdint>

struct KemMjpegDecoder;

// Null when out of memory.
KemMjpegDecoder* KemMjpegDecoderCreate();
void KemMjpegDecoderDestroy(KemMjpegDecoder* decoder);
// Reads the picture's size without decoding it; false when the header is unreadable.
bool KemMjpegDecoderGetSize(KemMjpegDecoder* decoder, const uint8_t* data, size_t size, uint32_t* width,
                            uint32_t* height);
// Decodes into out (stride bytes per row, at least 4 x width): true only when the picture is
// exactly width x height and decodes; never writes past height rows of out.
bool KemMjpegDecoderDecodeBgra(KemMjpegDecoder* decoder, const uint8_t* data, size_t size, uint8_t* out,
                               uint32_t stride, uint32_t width, uint32_t height);
