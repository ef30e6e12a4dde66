// KemSocketAddress and KemIpAddress: the plain IP endpoint every socket operation takes
// (IPv4 or IPv6 address, port, IPv6 scope) and the bare IP address a text without port
// parses to, with their text forms: "a.b.c.d:port" and "[v6]:port" (an IPv6 address in
// square brackets before the port). Families are the system's numbers, 2 for IPv4 and
// 23 for IPv6. The operating-system address records (16-byte IPv4 and 28-byte IPv6
// forms, port in network order) are the ones the socket layer of platform/sockets takes.
// Parsers never log and never read past the length they are given.
#pragma once

#include <cstdint>

#include "Os/KemString.h"
#include "Os/KemVector.h"

#define KEM_AF_INET 2
#define KEM_AF_INET6 23

// Longest address text without port (an IPv4-mapped IPv6 address), and with brackets,
// scope and port, each without the terminator.
#define KEM_IP_ADDRESS_STRING_MAX 45
#define KEM_SOCKET_ADDRESS_STRING_MAX 65

struct KemSocketAddress
{
    int32_t family;      // 2 or 23
    uint8_t address[16]; // IPv4 in the first 4 bytes, network order; IPv6 all 16
    uint16_t port;       // host order
    uint32_t scopeId;    // IPv6 zone index; 0 for IPv4
};

struct KemIpAddress
{
    int32_t family; // 2 or 23
    uint8_t address[16];
};

// An address prefix (the NAT64 prefixes of a network); lengths are in bits.
struct KemIpPrefix
{
    int32_t family;
    uint8_t address[16];
    int32_t length;
};

// ---- Socket addresses -------------------------------------------------------------------

// Copies family, the used address bytes, port and scope id; returns destination.
KemSocketAddress* KemSocketAddressAssign(KemSocketAddress* destination, const KemSocketAddress* source);
// Family, port and the 4 or 16 address bytes are equal (the scope id is not compared).
bool KemSocketAddressEqual(const KemSocketAddress* a, const KemSocketAddress* b);
// Family and bytes from the ip address, the port, scope id 0; returns address.
KemSocketAddress* KemSocketAddressConstructFromIpAddress(KemSocketAddress* address, const KemIpAddress* ip,
                                                         uint16_t port);
// Family, address bytes and scope id of the source with another port; returns destination.
KemSocketAddress* KemSocketAddressCopyWithPort(KemSocketAddress* destination, const KemSocketAddress* source,
                                               uint16_t port);
// From an operating-system address record (family 2: address, port; family 23: address,
// port, scope id); null for any other family.
KemSocketAddress* KemSocketAddressConstructFromSockaddr(KemSocketAddress* address, const void* sockaddr);
// Writes the operating-system record: a zero-filled 16-byte IPv4 form (*length at least 16)
// or the 28-byte IPv6 form (at least 28); *length becomes the size written. Returns the
// record, or null for another family or a short buffer.
void* KemSocketAddressToSockaddr(const KemSocketAddress* address, void* sockaddr, uint32_t* length);

// Parses a whole NUL-terminated text "address:port" ("[v6%scope]:port", a space may stand
// for the colon); null when anything is wrong or characters remain.
KemSocketAddress* KemSocketAddressConstructFromString(KemSocketAddress* address, const char* text);
// The same for exactly length characters.
KemSocketAddress* KemSocketAddressConstructFromStringLen(KemSocketAddress* address, const char* text,
                                                         uint32_t length);
// Parses an address with port at the start of text[0, length) and stores in *end (may be
// null) where parsing stopped. Null when no address with port starts there.
KemSocketAddress* KemSocketAddressParse(KemSocketAddress* address, const char* text, uint32_t length,
                                        const char** end);

// The address alone (no port, no brackets) into buffer, as snprintf: cut to size, the full
// length returned.
uint32_t KemSocketAddressToString(const KemSocketAddress* address, char* buffer, uint32_t size);
// The address (IPv6 in brackets), ":" and the port, as snprintf.
uint32_t KemSocketAddressToStringWithPort(const KemSocketAddress* address, char* buffer, uint32_t size);
// Appends the form with port to a string; false when the string cannot grow.
bool KemSocketAddressAppendToString(const KemSocketAddress* address, KemString* string);

// IPv4 0.0.0.0 or IPv6 ::.
bool KemSocketAddressIsUnspecified(const KemSocketAddress* address);
// IPv4 127.x.x.x or IPv6 ::1.
bool KemSocketAddressIsLoopback(const KemSocketAddress* address);
// The unspecified address of a family (0.0.0.0 or ::) with a port; null for another family.
KemSocketAddress* KemSocketAddressConstructAny(KemSocketAddress* address, int32_t family, uint16_t port);

// ---- IP addresses ---------------------------------------------------------------------

// The whole NUL-terminated text must be one IPv4 or IPv6 address; null otherwise.
KemIpAddress* KemIpAddressConstructFromString(KemIpAddress* ip, const char* text);
// The same for exactly length characters.
KemIpAddress* KemIpAddressConstructFromStringLen(KemIpAddress* ip, const char* text, uint32_t length);
// Parses an address (no port) at the start of text[0, length) into the family and address
// bytes of a socket address (port and scope untouched); *end (may be null) is where it stopped.
KemSocketAddress* KemIpAddressParse(KemSocketAddress* address, const char* text, uint32_t length,
                                    const char** end);
// Appends the address alone (at most 45 characters); false when the string cannot grow.
bool KemIpAddressAppendToString(const KemIpAddress* ip, KemString* string);
// IPv6 whose first 12 bytes are ten zero bytes and 0xFF 0xFF.
bool KemIpAddressIsV4Mapped(const KemIpAddress* ip);
// The IPv6 address that embeds an IPv4 address in a NAT64 prefix (RFC 6052): the prefix
// must be IPv6 of length 32, 40, 48, 56, 64 or 96 with byte 8 zero and zero bytes where
// the IPv4 bytes go. Returns out, or null (out untouched) when a requirement fails.
KemIpAddress* KemIpAddressSynthesizeNat64(KemIpAddress* out, const KemIpAddress* ipv4, const KemIpPrefix* prefix);

// Vector family of socket addresses (a resolved host is one); elements compare with
// KemSocketAddressEqual.
inline bool KemSocketAddressEqualOp(const KemSocketAddress* a, const KemSocketAddress* b)
{
    return KemSocketAddressEqual(a, b);
}
typedef KemElementOps<KemSocketAddress, nullptr, nullptr, nullptr, &KemSocketAddressEqualOp, nullptr>
    KemSocketAddressOps;
KEM_VECTOR_DECLARE(KemSocketAddress, KemSocketAddress, KemSocketAddressOps);
