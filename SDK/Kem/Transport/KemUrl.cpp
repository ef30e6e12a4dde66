#include "Transport/KemUrl.h"

#include <cstring>

namespace
{

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsNameChar(char c) { return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Length of "scheme" when text starts with "scheme://", else 0.
uint32_t SchemeLength(const char* text, uint32_t length)
{
    if (length == 0 || !IsAlpha(text[0]))
        return 0;
    uint32_t i = 1;
    while (i < length && (IsAlpha(text[i]) || IsDigit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
        ++i;
    return length - i >= 3 && memcmp(text + i, "://", 3) == 0 ? i : 0;
}

bool Fail(KemUrlParts* parts)
{
    memset(parts, 0, sizeof *parts);
    parts->port = -1;
    return false;
}

} // namespace

bool KemUrlSplit(const char* text, uint32_t length, KemUrlParts* parts)
{
    if (!parts)
        return false;
    if (!text)
        return Fail(parts);
    memset(parts, 0, sizeof *parts);
    parts->port = -1;
    parts->schemeLength = SchemeLength(text, length);
    const uint32_t start = parts->schemeLength ? parts->schemeLength + 3 : 0;
    uint32_t end = start;
    while (end < length && text[end] != '/' && text[end] != '?' && text[end] != '#')
        ++end;
    parts->authorityStart = start;
    parts->authorityEnd = end;

    uint32_t host = start;
    for (uint32_t i = start; i < end; ++i)
        if (text[i] == '@')
            host = i + 1;
    parts->userInfo = host != start;

    uint32_t hostEnd = host;
    if (host < end && text[host] == '[')
    {
        uint32_t close = host + 1;
        while (close < end && text[close] != ']')
        {
            if (!IsHex(text[close]) && text[close] != ':' && text[close] != '.')
                return Fail(parts);
            ++close;
        }
        if (close >= end || close == host + 1)
            return Fail(parts);
        parts->ipv6 = true;
        parts->hostStart = host + 1;
        parts->hostLength = close - host - 1;
        hostEnd = close + 1;
    }
    else
    {
        while (hostEnd < end && IsNameChar(text[hostEnd]))
            ++hostEnd;
        if (hostEnd == host)
            return Fail(parts);
        parts->hostStart = host;
        parts->hostLength = hostEnd - host;
    }

    parts->portStart = end;
    if (hostEnd == end)
        return true;
    if (text[hostEnd] != ':' || hostEnd + 1 == end)
        return Fail(parts);
    int32_t port = 0;
    for (uint32_t i = hostEnd + 1; i < end; ++i)
    {
        if (!IsDigit(text[i]))
            return Fail(parts);
        port = port * 10 + (text[i] - '0');
        if (port > 65535)
            return Fail(parts);
    }
    if (port == 0)
        return Fail(parts);
    parts->portStart = hostEnd;
    parts->port = port;
    return true;
}
