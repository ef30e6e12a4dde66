/*
 * Converts media formats between 32-bit values, text and table entries. Text goes in through
 * KemMediaFormatConstructFromString and comes out through KemMediaFormatToString, both packing
 * characters lowest byte first. The pixel-format table is kept as plain characters, so the lookup
 * and the bulk insert both rebuild each value through TableEntry before comparing or storing it.
 * Nothing here allocates except the vector that receives the table.
 */
#include "Video/KemMediaFormat.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

KEM_VECTOR_IMPLEMENT_IN(KemMediaFormat, KemMediaFormat, "KemMediaFormat");

// Table order is the order in which KemVideoFormatsInsertAll places the formats, so moving an
// entry changes the advertised preference as well as the lookup.
const char KemVideoFormatTable[KemVideoFormatCount * 4] = {
    '*', '4', '2', '0', 'I', '4', '2', '0', 'Y', 'U', '1', '2', 'M', '4', '2', '0', 'Y', 'U', 'Y',
    'V', 'Y', 'U', 'Y', '2', '2', 'v', 'u', 'y', 'y', 'u', 'v', 's', 'U', 'Y', 'V', 'Y', 'H', 'D',
    'Y', 'C', 'y', 'u', 'v', '2', 'y', 'u', 'v', 'u', '4', '2', '0', 'f', '4', '2', '0', 'v', 'N',
    'V', '1', '2', 'N', 'V', '2', '1', 'B', 'Y', 'R', '1', 'B', 'Y', 'R', '2', '2', '4', 'B', 'G',
    'r', 'a', 'w', ' ', 'B', 'G', 'R', 'A', 'R', 'G', 'B', 'A', 'A', 'R', 'G', 'B'};

namespace
{
// Each char goes through uint8_t first, because a signed char above 127 would otherwise smear ones
// over the higher bytes. "I420" gives 0x30323449.
uint32_t TableEntry(uint32_t i)
{
    const char* c = KemVideoFormatTable + 4 * i;
    return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16 |
           uint32_t(uint8_t(c[3])) << 24;
}
} // namespace

KemMediaFormat* KemMediaFormatConstruct(KemMediaFormat* format, uint32_t value)
{
    format->value = value;
    return format;
}

KemMediaFormat* KemMediaFormatConstructFromString(KemMediaFormat* format, const char* text)
{
    format->value = 0;
    if (text == nullptr)
        return format;
    char* end = nullptr;
    errno = 0;
    const unsigned long number = std::strtoul(text, &end, 10);
    // "39" gives 39, while "40" fails the range test and becomes the characters '4' and '0',
    // 0x3034.
    if (errno == 0 && end != text && *end == 0 && std::strlen(text) <= 2 && number >= 1 && number <= 39)
    {
        format->value = uint32_t(number);
        return format;
    }
    // Text shorter than four characters leaves the upper bytes 0; characters after the fourth are
    // ignored.
    for (int i = 0; i < 4 && text[i] != 0; ++i)
        format->value |= uint32_t(uint8_t(text[i])) << (8 * i);
    return format;
}

KemMediaFormat* KemMediaFormatConstructCopy(KemMediaFormat* format, const KemMediaFormat* source)
{
    format->value = source->value;
    return format;
}

KemMediaFormat* KemMediaFormatAssign(KemMediaFormat* format, const KemMediaFormat* source)
{
    format->value = source->value;
    return format;
}

void KemMediaFormatDestruct(KemMediaFormat*) {}

uint32_t KemMediaFormatGetValue(const KemMediaFormat* format)
{
    return format->value;
}

bool KemMediaFormatEqual(const KemMediaFormat* a, const KemMediaFormat* b)
{
    return a->value == b->value;
}

bool KemMediaFormatLess(const KemMediaFormat* a, const KemMediaFormat* b)
{
    return a->value < b->value;
}

char* KemMediaFormatToString(const KemMediaFormat* format, char* buffer)
{
    if (format->value < 40)
    {
        std::snprintf(buffer, 5, "%d", int(format->value));
        return buffer;
    }
    // A code of fewer than four characters has zero upper bytes, so the string simply ends early.
    for (int i = 0; i < 4; ++i)
        buffer[i] = char((format->value >> (8 * i)) & 0xFF);
    buffer[4] = 0;
    return buffer;
}

bool KemVideoFormatIsSupported(const KemMediaFormat* format)
{
    for (uint32_t i = 0; i < KemVideoFormatCount; ++i)
        if (TableEntry(i) == format->value)
            return true;
    return false;
}

bool KemVideoFormatsInsertAll(KemVector_KemMediaFormat* formats)
{
    KemMediaFormat all[KemVideoFormatCount];
    for (uint32_t i = 0; i < KemVideoFormatCount; ++i)
        all[i].value = TableEntry(i);
    return KemVector_KemMediaFormatInsertRange(formats, formats->begin, all, all + KemVideoFormatCount);
}
