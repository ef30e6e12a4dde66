/*
 * Validates a bitmap header step by step, first signature and format, then dimensions, then the
 * extent of the pixel data, and writes info only once every check has passed, so a rejected header
 * leaves it untouched.
 */
#include "Video/KemBmpReader.h"

#include "Os/KemByteOrder.h"


bool KemBmpParseHeader(const uint8_t* header, size_t headerSize, uint64_t fileSize, KemBmpInfo* info)
{
    if (header == nullptr || headerSize < size_t(KemBmpHeaderSize) || fileSize < uint64_t(KemBmpHeaderSize))
        return false;
    if (header[0] != 'B' || header[1] != 'M' || KemReadLe16(header + 28) != 24 || KemReadLe32(header + 30) != 0)
        return false;
    const int32_t width = int32_t(KemReadLe32(header + 18));
    const int32_t height = int32_t(KemReadLe32(header + 22));
    if (width < 1 || width > KemBmpMaxDimension || height == 0 || height < -KemBmpMaxDimension ||
        height > KemBmpMaxDimension)
        return false;
    const uint32_t dataOffset = KemReadLe32(header + 10);
    if (dataOffset < uint32_t(KemBmpHeaderSize) || dataOffset > fileSize)
        return false;
    uint64_t pixelBytes = KemReadLe32(header + 34);
    if (pixelBytes == 0)
        pixelBytes = fileSize - dataOffset;
    // The sum is formed in 64 bits, so two large 32-bit fields cannot wrap around and pass.
    if (uint64_t(dataOffset) + pixelBytes > fileSize)
        return false;
    // Width 5 gives (15 + 3) & ~3 = 16; the width limit keeps this within int32_t.
    const int32_t pitch = (width * 3 + 3) & ~3;
    const uint64_t rows = uint64_t(height < 0 ? -int64_t(height) : height);
    if (uint64_t(pitch) * rows > pixelBytes)
        return false;
    info->width = width;
    info->height = height;
    info->dataOffset = dataOffset;
    info->pixelBytes = uint32_t(uint64_t(pitch) * rows); // only the rows are read
    info->pitch = pitch;
    return true;
}
