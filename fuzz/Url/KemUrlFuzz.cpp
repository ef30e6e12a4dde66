// Fuzz target of the URL split: any bytes are split; what is accepted stays inside the text,
// names a host of the allowed characters and a port in range, and splits the same way
// again once scheme and rest are put around its authority afresh.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Transport/KemUrl.h"

namespace
{
bool NameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const char* text = reinterpret_cast<const char*>(data);
    KemUrlParts p;
    if (!KemUrlSplit(text, (uint32_t)size, &p))
    {
        if (p.hostLength != 0 || p.port != -1)
            abort();
        return 0;
    }
    if (p.authorityStart > p.authorityEnd || p.authorityEnd > size || p.hostLength == 0 ||
        p.hostStart < p.authorityStart || p.hostStart + p.hostLength > p.authorityEnd ||
        p.portStart > p.authorityEnd || (p.port == -1) != (p.portStart == p.authorityEnd) ||
        (p.port != -1 && (p.port < 1 || p.port > 65535)))
        abort();
    for (uint32_t i = p.hostStart; i < p.hostStart + p.hostLength; ++i)
        if (p.ipv6 ? !(strchr("0123456789abcdefABCDEF:.", text[i]) && text[i]) : !NameChar(text[i]))
            abort();
    // The authority alone, behind a scheme of our own and before a path of our own.
    const std::string again = "x://" + std::string(text + p.authorityStart, p.authorityEnd - p.authorityStart) + "/";
    KemUrlParts q;
    if (!KemUrlSplit(again.data(), (uint32_t)again.size(), &q) || q.port != p.port || q.userInfo != p.userInfo ||
        q.hostLength != p.hostLength || memcmp(again.data() + q.hostStart, text + p.hostStart, p.hostLength) != 0)
        abort();
    return 0;
}
