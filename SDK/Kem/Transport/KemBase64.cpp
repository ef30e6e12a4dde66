#include "Transport/KemBase64.h"

#include <cstring>

namespace
{

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr uint8_t kInvalid = 0xFF;
constexpr uint8_t kPad = 0xFE;

struct DecodeTable
{
    uint8_t v[256];
    constexpr DecodeTable() : v()
    {
        for (int i = 0; i < 256; ++i)
            v[i] = kInvalid;
        for (int i = 0; i < 64; ++i)
            v[(unsigned char)kAlphabet[i]] = (uint8_t)i;
        v[(unsigned char)'='] = kPad;
    }
};
constexpr DecodeTable kDecode;

} // namespace

void KemBase64Encode(const void* bytes, uint32_t count, char* output)
{
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    char* out = output;
    uint32_t i = 0;
    for (; i + 3 <= count; i += 3)
    {
        uint32_t v = (uint32_t)in[i] << 16 | (uint32_t)in[i + 1] << 8 | in[i + 2];
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = kAlphabet[v & 63];
    }
    if (count - i == 1)
    {
        uint32_t v = (uint32_t)in[i] << 16;
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = '=';
        *out++ = '=';
    }
    else if (count - i == 2)
    {
        uint32_t v = (uint32_t)in[i] << 16 | (uint32_t)in[i + 1] << 8;
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = '=';
    }
    *out = 0;
}

bool KemBase64Decode(const char* text, void* output, uint32_t* decodedLength)
{
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    uint8_t* out = static_cast<uint8_t*>(output);
    uint32_t written = 0;
    // Groups of four alphabet characters with at least one more group after them (the last
    // may carry padding) take the short way: one check for the four, no terminator tests.
    // Anything else falls through to the careful loop below at the group where it starts.
    size_t left = strlen(text);
    while (left >= 8)
    {
        const uint32_t a = kDecode.v[in[0]], b = kDecode.v[in[1]], c = kDecode.v[in[2]], d = kDecode.v[in[3]];
        if ((a | b | c | d) >= 64)
            break;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // One four-byte store; its fourth byte is rewritten by the next group, which exists,
        // so it stays inside the room of the whole text.
        const uint32_t v = __builtin_bswap32(a << 26 | b << 20 | c << 14 | d << 8);
        memcpy(out + written, &v, 4);
#else
        const uint32_t v = a << 18 | b << 12 | c << 6 | d;
        out[written] = (uint8_t)(v >> 16);
        out[written + 1] = (uint8_t)(v >> 8);
        out[written + 2] = (uint8_t)v;
#endif
        written += 3;
        in += 4;
        left -= 4;
    }
    for (;;)
    {
        if (in[0] == 0)
            break;
        // Each character is looked at only after the one before it proved not to be the
        // terminator (the NUL decodes as invalid), so nothing past the text is read.
        uint8_t a = kDecode.v[in[0]];
        if (a >= 64)
            return false;
        uint8_t b = kDecode.v[in[1]];
        if (b >= 64)
            return false;
        uint8_t c = kDecode.v[in[2]];
        if (c == kInvalid)
            return false;
        uint8_t d = kDecode.v[in[3]];
        if (d == kInvalid)
            return false;
        if (c == kPad)
        {
            if (d != kPad || in[4] != 0)
                return false;
            out[written++] = (uint8_t)(a << 2 | b >> 4);
            break;
        }
        out[written++] = (uint8_t)(a << 2 | b >> 4);
        out[written++] = (uint8_t)(b << 4 | c >> 2);
        if (d != kPad)
            out[written++] = (uint8_t)(c << 6 | d);
        in += 4;
    }
    if (decodedLength)
        *decodedLength = written;
    return true;
}
