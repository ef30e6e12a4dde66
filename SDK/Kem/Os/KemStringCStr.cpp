// Helpers on NUL-terminated texts and raw bytes.
#include <cstdio>
#include <cstring>

#include "Os/KemString.h"

int KemCharToLower(int c)
{
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

int KemCStrCompareNoCase(const char* a, const char* b)
{
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
    for (;; ++x, ++y)
    {
        const int cx = KemCharToLower(*x);
        const int cy = KemCharToLower(*y);
        if (cx != cy)
            return cx - cy;
        if (cx == 0)
            return 0;
    }
}

size_t KemCStrLCopy(char* destination, const char* source, size_t size)
{
    const size_t length = strlen(source);
    if (size > 0)
    {
        const size_t n = length < size - 1 ? length : size - 1;
        memcpy(destination, source, n);
        destination[n] = 0;
    }
    return length;
}

size_t KemCStrLCat(char* destination, const char* source, size_t size)
{
    const size_t sourceLength = strlen(source);
    const size_t used = strnlen(destination, size);
    if (used == size)
        return size + sourceLength;
    const size_t room = size - used - 1;
    const size_t n = sourceLength < room ? sourceLength : room;
    memcpy(destination + used, source, n);
    destination[used + n] = 0;
    return used + sourceLength;
}

int KemVSnprintf(char* buffer, size_t size, const char* format, va_list args)
{
    // The C library here accepts the 'z' size modifier and reports the full length of
    // a cut output itself, so no rewriting of the format is needed.
    if (!buffer)
        size = 0;
    const int n = vsnprintf(buffer, size, format, args);
    if (n < 0 && size > 0)
        buffer[0] = 0;
    return n;
}

int KemSnprintf(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = KemVSnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

const void* KemMemFind(const void* bytes, size_t length, const void* pattern, size_t patternLength)
{
    if (patternLength > length)
        return nullptr;
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    if (patternLength == 0)
        return p;
    const unsigned char* q = static_cast<const unsigned char*>(pattern);
    const unsigned char* last = p + (length - patternLength);
    while (p <= last)
    {
        p = static_cast<const unsigned char*>(memchr(p, q[0], (size_t)(last - p) + 1));
        if (!p)
            return nullptr;
        if (memcmp(p, q, patternLength) == 0)
            return p;
        ++p;
    }
    return nullptr;
}

size_t KemWideToAsciiCopy(char* destination, const uint16_t* wide, size_t size)
{
    if (size == 0)
        return 0;
    size_t i = 0;
    for (; i + 1 < size && wide[i] != 0; ++i)
        destination[i] = wide[i] < 128 ? (char)wide[i] : '?';
    destination[i] = 0;
    return i;
}
