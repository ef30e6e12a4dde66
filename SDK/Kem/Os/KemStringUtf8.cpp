// UTF-8 / UTF-16 converters.
#include "Os/KemString.h"

namespace
{
const uint32_t kReplacement = 0xFFFD;

// Bytes of the UTF-8 form of a code point (at most U+10FFFF).
uint32_t EncodedLength(uint32_t cp)
{
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

void Encode(uint32_t cp, char* out)
{
    switch (EncodedLength(cp))
    {
    case 1:
        out[0] = (char)cp;
        break;
    case 2:
        out[0] = (char)(0xC0 | cp >> 6);
        out[1] = (char)(0x80 | (cp & 0x3F));
        break;
    case 3:
        out[0] = (char)(0xE0 | cp >> 12);
        out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[2] = (char)(0x80 | (cp & 0x3F));
        break;
    default:
        out[0] = (char)(0xF0 | cp >> 18);
        out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
        out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[3] = (char)(0x80 | (cp & 0x3F));
        break;
    }
}

bool IsContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// One well-formed UTF-8 sequence at p, or U+FFFD for the longest invalid prefix;
// advances p past what it consumed (never past the terminator).
uint32_t DecodeStrict(const unsigned char*& p)
{
    const unsigned char lead = *p++;
    if (lead < 0x80)
        return lead;
    uint32_t cp;
    int more;
    uint32_t min;
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        cp = lead & 0x1F;
        more = 1;
        min = 0x80;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        cp = lead & 0x0F;
        more = 2;
        min = 0x800;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        cp = lead & 0x07;
        more = 3;
        min = 0x10000;
    }
    else
    {
        return kReplacement;
    }
    for (int i = 0; i < more; ++i)
    {
        if (!IsContinuation(*p))
            return kReplacement;
        cp = cp << 6 | (*p++ & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return kReplacement;
    return cp;
}
} // namespace

uint32_t KemUtf16ToUtf8(const uint16_t* wide, char* destination)
{
    uint32_t n = 0;
    for (; *wide; ++wide)
    {
        const uint32_t u = *wide;
        Encode(u, destination + n);
        n += EncodedLength(u);
    }
    destination[n] = 0;
    return n;
}

bool KemUtf8DecodeChar(const char** cursor, uint16_t* unit)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(*cursor);
    const unsigned char lead = p[0];
    if (lead < 0x80)
    {
        *unit = lead;
        *cursor += 1;
        return true;
    }
    if (lead >= 0xC0 && lead <= 0xDF)
    {
        if (!IsContinuation(p[1]))
            return false;
        *unit = (uint16_t)((lead & 0x3F) << 6 | (p[1] & 0x3F));
        *cursor += 2;
        return true;
    }
    if (lead >= 0xE0 && lead <= 0xEF)
    {
        if (!IsContinuation(p[1]) || !IsContinuation(p[2]))
            return false;
        *unit = (uint16_t)(lead << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
        *cursor += 3;
        return true;
    }
    return false;
}

bool KemUtf8ToUtf16(const char* text, uint16_t* destination, uint32_t* count)
{
    uint32_t n = 0;
    while (*text)
    {
        if (!KemUtf8DecodeChar(&text, &destination[n]))
            return false;
        ++n;
    }
    destination[n] = 0;
    if (count)
        *count = n;
    return true;
}

uint32_t KemUtf16ToUtf8Win32(const uint16_t* wide, char* destination, uint32_t capacity)
{
    if (!wide || !destination)
        return 0;
    uint32_t n = 0;
    for (;;)
    {
        uint32_t cp = *wide++;
        if (cp >= 0xD800 && cp <= 0xDBFF && *wide >= 0xDC00 && *wide <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*wide++ - 0xDC00);
        else if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = kReplacement;
        const uint32_t length = EncodedLength(cp);
        if ((uint64_t)n + length > capacity)
            return 0;
        Encode(cp, destination + n);
        n += length;
        if (cp == 0)
            return n;
    }
}

uint32_t KemUtf8ToUtf16Win32(const char* text, uint16_t* destination, uint32_t capacity)
{
    if (!text || !destination)
        return 0;
    const uint32_t room = capacity / 2;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    uint32_t n = 0;
    for (;;)
    {
        const uint32_t cp = DecodeStrict(p);
        const uint32_t units = cp >= 0x10000 ? 2 : 1;
        if ((uint64_t)n + units > room)
            return 0;
        if (units == 2)
        {
            destination[n++] = (uint16_t)(0xD800 + ((cp - 0x10000) >> 10));
            destination[n++] = (uint16_t)(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
        else
        {
            destination[n++] = (uint16_t)cp;
        }
        if (cp == 0)
            return n;
    }
}
