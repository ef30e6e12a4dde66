/*
 * Converts addresses between three forms: the record with family, 16 address bytes, port and
 * scopeId; the system's socket address record; and text. An IPv4 address occupies the first four
 * of the 16 bytes. The internal parsers return the index after what they consumed, with 0 as
 * failure; the Parse functions hand that position to the caller through end, while the
 * ConstructFromString functions demand that the whole text was consumed. Formatting goes through
 * one local buffer and is then copied out or appended. A public function that returns null has
 * left its output record untouched, and the functions keep no state between calls.
 */
#include "Transport/KemSocketAddress.h"

#include <cstdio>
#include <cstring>

#include "Os/KemByteOrder.h"

KEM_VECTOR_IMPLEMENT_IN(KemSocketAddress, KemSocketAddress, "KemSocketAddress");

namespace
{

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

inline int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Any family other than KEM_AF_INET counts as 16 bytes, so copies and comparisons of an unknown
// family take in the whole array.
inline uint32_t AddressSize(int32_t family) { return family == KEM_AF_INET ? 4u : 16u; }

// Dotted IPv4 at text[i, length): four parts of one to three digits up to 255. On success
// writes 4 bytes and returns the index after the address; 0 on failure (an address is never empty).
uint32_t ParseIpv4At(const char* text, uint32_t i, uint32_t length, uint8_t out[4])
{
    // Leading zeros are plain decimal, never octal: "010" reads as 10. On failure out may already
    // hold some parts, so callers pass a scratch buffer.
    for (int part = 0; part < 4; ++part)
    {
        if (part > 0)
        {
            if (i >= length || text[i] != '.')
                return 0;
            ++i;
        }
        uint32_t value = 0, digits = 0;
        // The limit of three digits keeps value at 999 or less; a fourth digit is left in place
        // and fails the check for a dot or the one after the loop.
        while (i < length && IsDigit(text[i]) && digits < 3)
        {
            value = value * 10 + (uint32_t)(text[i] - '0');
            ++i, ++digits;
        }
        if (digits == 0 || value > 255)
            return 0;
        out[part] = (uint8_t)value;
    }
    // A fifth part, or a fourth digit, is no address.
    if (i < length && (text[i] == '.' || IsDigit(text[i])))
        return 0;
    return i;
}

// Does a dotted IPv4 part start at i (one to three digits, then a dot)?
bool Ipv4Ahead(const char* text, uint32_t i, uint32_t length)
{
    // Counting goes up to four so that a run of four or more digits is told apart from one of
    // exactly three. Only the first part is examined; ParseIpv4At judges the rest.
    uint32_t digits = 0;
    while (i < length && IsDigit(text[i]) && digits < 4)
        ++i, ++digits;
    return digits >= 1 && digits <= 3 && i < length && text[i] == '.';
}

// IPv6 at text[0, length); returns the index after it, 0 on failure.
uint32_t ParseIpv6At(const char* text, uint32_t length, uint8_t out[16])
{
    uint16_t groups[8];
    int n = 0;
    int gap = -1; // group index where "::" stands
    uint32_t i = 0;
    if (length >= 2 && text[0] == ':' && text[1] == ':')
    {
        gap = 0;
        i = 2;
        // "::" with no hex digit after it is the complete all-zero address: n stays 0 and all
        // eight groups are filled in below.
        if (i >= length || (HexValue(text[i]) < 0))
            goto done;
    }
    else if (length >= 1 && text[0] == ':')
        return 0;
    for (;;)
    {
        // A dotted tail fills two groups, so it may start at group 6 at the latest, which also
        // keeps both writes inside groups. Without an earlier "::" it must start exactly at group
        // 6, since nothing else could supply the missing groups.
        if (n <= 6 && (gap >= 0 || n == 6) && Ipv4Ahead(text, i, length))
        {
            uint8_t v4[4];
            uint32_t after = ParseIpv4At(text, i, length, v4);
            if (!after)
                return 0;
            groups[n++] = (uint16_t)(v4[0] << 8 | v4[1]);
            groups[n++] = (uint16_t)(v4[2] << 8 | v4[3]);
            i = after;
            break;
        }
        uint32_t value = 0, digits = 0;
        while (i < length && digits < 4 && HexValue(text[i]) >= 0)
        {
            value = value << 4 | (uint32_t)HexValue(text[i]);
            ++i, ++digits;
        }
        if (digits == 0)
            return 0;
        groups[n++] = (uint16_t)value;
        // Any character other than a colon ends the address here; whether it may follow an address
        // is decided after the loop and by the caller.
        if (n == 8 || i >= length || text[i] != ':')
            break;
        if (i + 1 < length && text[i + 1] == ':')
        {
            // A second "::" is refused because the split of zeros between the two would be
            // ambiguous.
            if (gap >= 0)
                return 0;
            gap = n;
            i += 2;
            // The address may end in "::", as in "1::"; gap then equals n and the zeros are
            // appended after the last group.
            if (i >= length || HexValue(text[i]) < 0)
                break;
        }
        else
        {
            ++i;
            // A single colon must be followed by another group, so "1:2:" fails here instead of
            // leaving the colon to the caller as a port separator.
            if (i >= length || HexValue(text[i]) < 0)
                return 0;
        }
    }
done:
    // "::" must stand for at least one group, hence at most seven written ones; without it exactly
    // eight are needed.
    if (gap >= 0 ? n > 7 : n != 8)
        return 0;
    // Catches a fifth hex digit in a group, a ninth group, ":::" and a dotted part in a place
    // where none is allowed.
    if (i < length && (HexValue(text[i]) >= 0 || text[i] == ':' || text[i] == '.'))
        return 0;
    {
        int zeros = 8 - n;
        int k = 0;
        uint16_t full[8];
        for (int g = 0; g < n; ++g)
        {
            // gap is the index of the first written group after "::", so the zeros go in just
            // before it. A gap equal to n never matches in this loop and is handled after it.
            if (g == gap)
                for (int z = 0; z < zeros; ++z)
                    full[k++] = 0;
            full[k++] = groups[g];
        }
        if (gap == n)
            for (int z = 0; z < zeros; ++z)
                full[k++] = 0;
        for (int g = 0; g < 8; ++g)
        {
            out[2 * g] = (uint8_t)(full[g] >> 8);
            out[2 * g + 1] = (uint8_t)full[g];
        }
    }
    return i;
}

// IPv4 first, then IPv6. Returns the index after the address, 0 on failure.
uint32_t ParseIpAt(const char* text, uint32_t length, int32_t* family, uint8_t address[16])
{
    uint8_t bytes[16];
    // IPv4 has to be tried on its own first because ParseIpv6At takes a dotted part only as the
    // tail of an IPv6 address. If it fails, the bytes it may have written are overwritten by a
    // successful IPv6 parse.
    uint32_t end = ParseIpv4At(text, 0, length, bytes);
    if (end)
    {
        *family = KEM_AF_INET;
        // The 12 unused bytes are cleared so that callers can copy all 16 without spreading
        // uninitialised memory.
        memset(address, 0, 16);
        memcpy(address, bytes, 4);
        return end;
    }
    end = ParseIpv6At(text, length, bytes);
    if (!end)
        return 0;
    *family = KEM_AF_INET6;
    memcpy(address, bytes, 16);
    return end;
}

// The address text alone into a local buffer; returns its length.
uint32_t FormatAddress(int32_t family, const uint8_t* a, char* out /* at least 46 bytes */)
{
    if (family == KEM_AF_INET)
        return (uint32_t)snprintf(out, 46, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    // An unknown family gives an empty text and length 0, not an error; with a port the result is
    // then just ":80", for example.
    if (family != KEM_AF_INET6)
    {
        out[0] = 0;
        return 0;
    }
    uint16_t g[8];
    for (int i = 0; i < 8; ++i)
        g[i] = KemReadBe16(a + 2 * i);
    // Finds the longest run of zero groups for "::". The strict comparison keeps the first of
    // equally long runs, and a run of one group is shortened too: 1:0:2:3:4:5:6:7 becomes
    // "1::2:3:4:5:6:7".
    int bestStart = -1, bestLen = 0;
    for (int i = 0; i < 8;)
    {
        if (g[i] != 0)
        {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && g[j] == 0)
            ++j;
        if (j - i > bestLen)
            bestStart = i, bestLen = j - i;
        i = j;
    }
    bool dotted = bestStart == 0 && (bestLen == 6 || (bestLen == 5 && g[5] == 0xFFFF));
    int last = dotted ? 6 : 8;
    uint32_t n = 0;
    for (int i = 0; i < last;)
    {
        if (i == bestStart)
        {
            n += (uint32_t)snprintf(out + n, 46 - n, "::");
            i += bestLen;
            continue;
        }
        // "::" already supplies the separator on both sides, so a colon is added only when the
        // text does not end in one.
        if (n > 0 && out[n - 1] != ':')
            out[n++] = ':';
        n += (uint32_t)snprintf(out + n, 46 - n, "%x", g[i]);
        ++i;
    }
    if (dotted)
    {
        if (out[n - 1] != ':')
            out[n++] = ':';
        n += (uint32_t)snprintf(out + n, 46 - n, "%u.%u.%u.%u", a[12], a[13], a[14], a[15]);
    }
    out[n] = 0;
    return n;
}

// Copies as much as fits and always terminates it when size is above 0; with size 0 the buffer is
// not touched. The result is the full length, so a result of size or more tells the caller that
// the text was cut.
uint32_t CopyOut(const char* text, uint32_t length, char* buffer, uint32_t size)
{
    if (size > 0)
    {
        uint32_t n = length < size - 1 ? length : size - 1;
        memcpy(buffer, text, n);
        buffer[n] = 0;
    }
    return length;
}

// The family is a 16-bit word in the machine's own byte order, unlike the port; memcpy lets the
// record have any alignment.
void WriteFamily(void* record, int32_t family)
{
    uint16_t word = (uint16_t)family;
    memcpy(record, &word, sizeof word);
}

} // namespace

// For IPv4 just four address bytes are copied and the other 12 of the destination keep their old
// content. Compare addresses with KemSocketAddressEqual, not with memcmp over the whole record.
KemSocketAddress* KemSocketAddressAssign(KemSocketAddress* destination, const KemSocketAddress* source)
{
    destination->family = source->family;
    memcpy(destination->address, source->address, AddressSize(source->family));
    destination->port = source->port;
    destination->scopeId = source->scopeId;
    return destination;
}

// Compares only the bytes the family uses, so leftovers behind an IPv4 address do not matter.
// scopeId takes no part: two addresses that differ in it alone are equal.
bool KemSocketAddressEqual(const KemSocketAddress* a, const KemSocketAddress* b)
{
    return a->family == b->family && a->port == b->port &&
           memcmp(a->address, b->address, AddressSize(a->family)) == 0;
}

KemSocketAddress* KemSocketAddressConstructFromIpAddress(KemSocketAddress* address, const KemIpAddress* ip,
                                                         uint16_t port)
{
    address->family = ip->family;
    memcpy(address->address, ip->address, 16);
    address->port = port;
    address->scopeId = 0;
    return address;
}

KemSocketAddress* KemSocketAddressCopyWithPort(KemSocketAddress* destination, const KemSocketAddress* source,
                                               uint16_t port)
{
    KemSocketAddressAssign(destination, source);
    destination->port = port;
    return destination;
}

// Reads the record by fixed offsets: family at 0, big-endian port at 2, then the IPv4 address at
// 4, or the IPv6 address at 8 and the scope at 24. No length is passed, so the caller must
// guarantee 28 readable bytes when the family is IPv6. Another family gives null.
KemSocketAddress* KemSocketAddressConstructFromSockaddr(KemSocketAddress* address, const void* sockaddr)
{
    const uint8_t* p = static_cast<const uint8_t*>(sockaddr);
    uint16_t family;
    memcpy(&family, p, 2);
    if (family == KEM_AF_INET)
    {
        memset(address->address, 0, 16);
        memcpy(address->address, p + 4, 4);
        address->scopeId = 0;
    }
    else if (family == KEM_AF_INET6)
    {
        memcpy(address->address, p + 8, 16);
        memcpy(&address->scopeId, p + 24, 4);
    }
    else
        return nullptr;
    address->family = family;
    address->port = KemReadBe16(p + 2);
    return address;
}

// length is the room in bytes on entry and the size written on success, 16 for IPv4 and 28 for
// IPv6. Too little room or an unknown family gives null with both the record and length unchanged.
void* KemSocketAddressToSockaddr(const KemSocketAddress* address, void* sockaddr, uint32_t* length)
{
    uint8_t* p = static_cast<uint8_t*>(sockaddr);
    uint32_t size;
    if (address->family == KEM_AF_INET)
        size = 16;
    else if (address->family == KEM_AF_INET6)
        size = 28;
    else
        return nullptr;
    if (*length < size)
        return nullptr;
    // Clears the fields that are not set below: the IPv4 padding and the IPv6 flow information.
    memset(p, 0, size);
    WriteFamily(p, address->family);
    KemWriteBe16(p + 2, address->port);
    if (address->family == KEM_AF_INET)
        memcpy(p + 4, address->address, 4);
    else
    {
        memcpy(p + 8, address->address, 16);
        memcpy(p + 24, &address->scopeId, 4);
    }
    *length = size;
    return sockaddr;
}

// Reads an address, a colon or a space, and a port; text may follow the port, and end then points
// at it. In "[fe80::1%3]:443" the closing bracket is at 10 and the percent sign at 8, so seven
// characters go to ParseIpv6At, the scope is 3 and the port 443. Only IPv6 may stand in brackets.
KemSocketAddress* KemSocketAddressParse(KemSocketAddress* address, const char* text, uint32_t length,
                                        const char** end)
{
    if (!text)
        return nullptr;
    int32_t family;
    uint8_t bytes[16];
    uint32_t scope = 0;
    uint32_t i;
    if (length > 0 && text[0] == '[')
    {
        uint32_t close = 1;
        while (close < length && text[close] != ']')
            ++close;
        // The bracket holds at most 31 characters.
        if (close >= length || close - 1 > 31)
            return nullptr;
        uint32_t inner = close - 1;
        uint32_t percent = 1;
        while (percent < close && text[percent] != '%')
            ++percent;
        uint32_t addrLen = percent - 1;
        uint32_t used = ParseIpv6At(text + 1, addrLen, bytes);
        // The IPv6 text must fill everything up to the percent sign or the bracket; a valid
        // beginning followed by other characters is refused.
        if (!used || used != addrLen)
            return nullptr;
        family = KEM_AF_INET6;
        if (percent < close)
        {
            uint32_t j = percent + 1;
            if (j == close)
                return nullptr;
            uint64_t value = 0;
            for (; j < close; ++j)
            {
                if (!IsDigit(text[j]))
                    return nullptr;
                value = value * 10 + (uint64_t)(text[j] - '0');
                // Checking after every digit keeps value within 32 bits before the next
                // multiplication, so the 64-bit arithmetic cannot overflow however many digits
                // there are.
                if (value > 0xFFFFFFFFull)
                    return nullptr;
            }
            scope = (uint32_t)value;
        }
        (void)inner;
        i = close + 1;
    }
    else
    {
        // IPv6 without brackets needs the space before the port: in "::1 80" the address ends at
        // the space, whereas "::1:80" is consumed entirely as an address and fails below for want
        // of a port.
        i = ParseIpAt(text, length, &family, bytes);
        if (!i)
            return nullptr;
    }
    if (i >= length || (text[i] != ':' && text[i] != ' '))
        return nullptr;
    ++i;
    uint32_t port = 0, digits = 0;
    while (i < length && IsDigit(text[i]))
    {
        // At most five digits, leading zeros included, so port cannot exceed 99999 before the
        // range check.
        if (++digits > 5)
            return nullptr;
        port = port * 10 + (uint32_t)(text[i] - '0');
        ++i;
    }
    if (digits == 0 || port > 65535)
        return nullptr;
    // Nothing is written to address before this point, when every check has passed.
    address->family = family;
    memcpy(address->address, bytes, 16);
    if (family == KEM_AF_INET)
        memset(address->address + 4, 0, 12);
    address->port = (uint16_t)port;
    address->scopeId = scope;
    if (end)
        *end = text + i;
    return address;
}

KemSocketAddress* KemSocketAddressConstructFromStringLen(KemSocketAddress* address, const char* text,
                                                         uint32_t length)
{
    const char* end = nullptr;
    // Parsing goes into a local record because KemSocketAddressParse also succeeds when text
    // follows the port; the caller's record must not change in that case.
    KemSocketAddress parsed;
    if (!KemSocketAddressParse(&parsed, text, length, &end) || end != text + length)
        return nullptr;
    *address = parsed;
    return address;
}

KemSocketAddress* KemSocketAddressConstructFromString(KemSocketAddress* address, const char* text)
{
    if (!text)
        return nullptr;
    return KemSocketAddressConstructFromStringLen(address, text, (uint32_t)strlen(text));
}

// Writes the address without port or scopeId and returns the full length even when the text was
// cut to size.
uint32_t KemSocketAddressToString(const KemSocketAddress* address, char* buffer, uint32_t size)
{
    char text[48];
    uint32_t n = FormatAddress(address->family, address->address, text);
    return CopyOut(text, n, buffer, size);
}

uint32_t KemSocketAddressToStringWithPort(const KemSocketAddress* address, char* buffer, uint32_t size)
{
    char text[48];
    char full[80];
    FormatAddress(address->family, address->address, text);
    // IPv6 gets brackets so that the colon before the port cannot be read as part of the address.
    // The scopeId is not printed. The longest result has 47 characters, well within full.
    int n = address->family == KEM_AF_INET6 ? snprintf(full, sizeof full, "[%s]:%u", text, address->port)
                                             : snprintf(full, sizeof full, "%s:%u", text, address->port);
    return CopyOut(full, (uint32_t)n, buffer, size);
}

bool KemSocketAddressAppendToString(const KemSocketAddress* address, KemString* string)
{
    char text[80];
    // The returned length is the uncut one, so it is valid for the append only because text has
    // room for the longest result.
    uint32_t n = KemSocketAddressToStringWithPort(address, text, sizeof text);
    return KemStringAppendCStrLen(string, text, n) != nullptr;
}

bool KemSocketAddressIsUnspecified(const KemSocketAddress* address)
{
    static const uint8_t zero[16] = {};
    if (address->family == KEM_AF_INET)
        return memcmp(address->address, zero, 4) == 0;
    if (address->family == KEM_AF_INET6)
        return memcmp(address->address, zero, 16) == 0;
    return false;
}

bool KemSocketAddressIsLoopback(const KemSocketAddress* address)
{
    static const uint8_t loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (address->family == KEM_AF_INET)
        return address->address[0] == 127;
    if (address->family == KEM_AF_INET6)
        return memcmp(address->address, loop6, 16) == 0;
    return false;
}

KemSocketAddress* KemSocketAddressConstructAny(KemSocketAddress* address, int32_t family, uint16_t port)
{
    if (family != KEM_AF_INET && family != KEM_AF_INET6)
        return nullptr;
    // Clearing the record yields both the all-zero address and a scopeId of 0.
    memset(address, 0, sizeof *address);
    address->family = family;
    address->port = port;
    return address;
}

// Takes a bare address only: brackets, a zone after a percent sign, a port or a trailing space
// make it fail, because the parser must stop exactly at length.
KemIpAddress* KemIpAddressConstructFromStringLen(KemIpAddress* ip, const char* text, uint32_t length)
{
    if (!text)
        return nullptr;
    int32_t family;
    uint8_t bytes[16];
    uint32_t end = ParseIpAt(text, length, &family, bytes);
    if (!end || end != length)
        return nullptr;
    ip->family = family;
    memcpy(ip->address, bytes, 16);
    return ip;
}

KemIpAddress* KemIpAddressConstructFromString(KemIpAddress* ip, const char* text)
{
    if (!text)
        return nullptr;
    return KemIpAddressConstructFromStringLen(ip, text, (uint32_t)strlen(text));
}

// Sets only family and address; port and scopeId keep what the record held before, so the caller
// must fill them in. Text after the address is allowed and end points to it.
KemSocketAddress* KemIpAddressParse(KemSocketAddress* address, const char* text, uint32_t length, const char** end)
{
    if (!text)
        return nullptr;
    int32_t family;
    uint8_t bytes[16];
    uint32_t used = ParseIpAt(text, length, &family, bytes);
    if (!used)
        return nullptr;
    address->family = family;
    memcpy(address->address, bytes, 16);
    if (end)
        *end = text + used;
    return address;
}

bool KemIpAddressAppendToString(const KemIpAddress* ip, KemString* string)
{
    char text[48];
    uint32_t n = FormatAddress(ip->family, ip->address, text);
    return KemStringAppendCStrLen(string, text, n) != nullptr;
}

bool KemIpAddressIsV4Mapped(const KemIpAddress* ip)
{
    static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return ip->family == KEM_AF_INET6 && memcmp(ip->address, prefix, 12) == 0;
}

// Embeds an IPv4 address in an IPv6 prefix. With length 96 the four bytes land at 12 to 15. With
// length 40 three land at 5 to 7, byte 8 is skipped and the last goes to 9. The result is built
// locally, so out may be the same record as ipv4.
KemIpAddress* KemIpAddressSynthesizeNat64(KemIpAddress* out, const KemIpAddress* ipv4, const KemIpPrefix* prefix)
{
    if (ipv4->family != KEM_AF_INET || prefix->family != KEM_AF_INET6)
        return nullptr;
    int32_t length = prefix->length;
    if (length != 32 && length != 40 && length != 48 && length != 56 && length != 64 && length != 96)
        return nullptr;
    if (prefix->address[8] != 0)
        return nullptr;
    uint8_t result[16];
    uint32_t k = (uint32_t)length / 8;
    memcpy(result, prefix->address, k);
    // The four IPv4 bytes go after the prefix, skipping byte 8, which stays zero (RFC 6052).
    for (int b = 0; b < 4; ++b)
    {
        if (k == 8)
            result[k++] = 0;
        // The prefix must be zero wherever an IPv4 byte goes; a set bit there is refused instead
        // of being silently overwritten.
        if (prefix->address[k] != 0)
            return nullptr;
        result[k++] = ipv4->address[b];
    }
    // Bytes after the IPv4 address come from the prefix record, so a non-zero suffix is kept. With
    // length 32 the loop above ends at k = 8, and byte 8 is set to zero here.
    for (; k < 16; ++k)
        result[k] = k == 8 ? 0 : prefix->address[k];
    out->family = KEM_AF_INET6;
    memcpy(out->address, result, 16);
    return out;
}
