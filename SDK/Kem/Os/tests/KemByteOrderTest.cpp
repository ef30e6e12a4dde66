#include <gtest/gtest.h>

#include <cstring>

#include "Os/KemByteOrder.h"

namespace
{

// The field written at buffer + 1 holds the bytes, the writer returned the end of it, and
// nothing else of the buffer (filled with 0x5A before) changed.
void ExpectField(const uint8_t* buffer, size_t size, const uint8_t* end, int width, const uint8_t* bytes)
{
    EXPECT_EQ(end, buffer + 1 + width);
    EXPECT_EQ(0, memcmp(buffer + 1, bytes, (size_t)width));
    EXPECT_EQ(buffer[0], 0x5A);
    for (size_t i = 1 + (size_t)width; i < size; ++i)
        EXPECT_EQ(buffer[i], 0x5A) << i;
}

} // namespace

// Each width written at an odd offset of a guarded buffer: the bytes land most significant
// first, nothing outside the field changes, the returned pointer is just past the field and
// the reader gives the value back.
TEST(KemByteOrder, WritesAndReadsEachWidthMostSignificantFirst)
{
    struct Case
    {
        int width;
        uint64_t value;
        uint8_t bytes[8];
    };
    const Case cases[] = {
        {2, 0xA1B2, {0xA1, 0xB2}},
        {2, 0x12345678, {0x56, 0x78}}, // only the low bytes are stored
        {3, 0x00C0FFEE, {0xC0, 0xFF, 0xEE}},
        {4, 0x80000001, {0x80, 0x00, 0x00, 0x01}},
        {8, 0x0102030405060708ull, {1, 2, 3, 4, 5, 6, 7, 8}},
        {8, 0xFFFFFFFF00000000ull, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        uint8_t buffer[12];
        memset(buffer, 0x5A, sizeof buffer);
        uint8_t* at = buffer + 1;
        uint8_t* end = nullptr;
        uint64_t back = 0, stored = c.value;
        switch (c.width)
        {
        case 2:
            end = KemWriteBe16(at, (uint32_t)c.value);
            back = KemReadBe16(at);
            stored &= 0xFFFF;
            break;
        case 3:
            end = KemWriteBe24(at, (uint32_t)c.value);
            back = KemReadBe24(at);
            stored &= 0xFFFFFF;
            break;
        case 4:
            end = KemWriteBe32(at, (uint32_t)c.value);
            back = KemReadBe32(at);
            break;
        default:
            end = KemWriteBe64(at, c.value);
            back = KemReadBe64(at);
        }
        SCOPED_TRACE(c.width);
        ExpectField(buffer, sizeof buffer, end, c.width, c.bytes);
        EXPECT_EQ(back, stored);
    }
}

// The little-endian pair: least significant byte first, the high byte of the top bit kept
// (a sign-extending read would turn 0x80 into 0xFFFFFF80), the same guards as above.
TEST(KemByteOrder, WritesAndReadsLittleEndianLeastSignificantFirst)
{
    struct Case
    {
        int width;
        uint32_t value;
        uint8_t bytes[4];
    };
    const Case cases[] = {
        {2, 0xA1B2, {0xB2, 0xA1}},
        {2, 0x12345678, {0x78, 0x56}}, // only the low bytes are stored
        {4, 0x80000001, {0x01, 0x00, 0x00, 0x80}},
        {4, 0xFFFEFDFC, {0xFC, 0xFD, 0xFE, 0xFF}},
    };
    for (const Case& c : cases)
    {
        uint8_t buffer[8];
        memset(buffer, 0x5A, sizeof buffer);
        uint8_t* at = buffer + 1;
        uint8_t* end = nullptr;
        uint32_t back = 0, stored = c.value;
        if (c.width == 2)
        {
            end = KemWriteLe16(at, c.value);
            back = KemReadLe16(at);
            stored &= 0xFFFF;
        }
        else
        {
            end = KemWriteLe32(at, c.value);
            back = KemReadLe32(at);
        }
        SCOPED_TRACE(c.width);
        ExpectField(buffer, sizeof buffer, end, c.width, c.bytes);
        EXPECT_EQ(back, stored);
    }
}
