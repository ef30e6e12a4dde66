// KemUri: the parsed form of every signalling address (SCIP and CMCP URIs of routers,
// endpoints, conferences and participants). A plain value with copy, assignment, equality,
// ordering and a hash, so URIs can live in vectors and key hash maps. One text form serves
// parser and writers alike:
//   scheme ":" [user "@"] host [":" port] *(";" name "=" value)
// Scheme and host compare without regard to ASCII case; user and parameters exactly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemString.h"
#include "Os/KemStringContainers.h"
#include "Os/KemVector.h"

// One parameter: name (first) and value (second).
typedef KemPair_KemString__KemString KemUriParameter;
KEM_VECTOR_DECLARE(KemUriParameter, KemPair_KemString__KemString, KemPair_KemString__KemStringOps);

// Longest text KemUriConstructCStr accepts, in bytes.
#define KEM_URI_MAX_TEXT_LENGTH 255u

struct KemUri
{
    KemString scheme;       // "scip", "cmcp", ...
    KemString user;         // empty when there is no user part
    KemString host;         // name, dotted IPv4 address or bracketed IPv6 address as written
    uint32_t port;          // 0: no port
    KemString hostPort;     // "%s:%u" of host and port, filled on first request
    uint32_t hostPortValid; // the cache above is filled
    KemVector_KemUriParameter parameters; // in the order added; names may repeat
    KemAllocator* allocator; // the one every member is built on
};

// Scheme and host are NUL-terminated texts, user may be null (no user). No parameters, no
// cache. Null (nothing left allocated) on allocation failure or a null scheme or host.
KemUri* KemUriConstruct(KemUri* uri, const char* scheme, const char* user, const char* host, uint32_t port,
                        KemAllocator* allocator);
// Parses the text form: scheme up to the first ":", then up to the first ";" the address
// (user before the first "@"; port after the last ":" of the host part, read by strtoul, 0
// when not a number or not 32-bit; a colon inside a bracketed IPv6 host is never the port
// separator), then every ";"-piece with "=" as a parameter split at its first "=" (pieces
// without "=" are skipped). No escapes, no trimming. Null when the text is null, has no
// ":" or is longer than KEM_URI_MAX_TEXT_LENGTH, or on allocation failure.
KemUri* KemUriConstructCStr(KemUri* uri, const char* text, KemAllocator* allocator);
// KemUriConstruct with scheme "scip" / "cmcp" plus the parameter "transport" = transport.
KemUri* KemUriConstructScip(KemUri* uri, const char* user, const char* host, uint32_t port, const char* transport,
                            KemAllocator* allocator);
KemUri* KemUriConstructCmcp(KemUri* uri, const char* user, const char* host, uint32_t port, const char* transport,
                            KemAllocator* allocator);
// Member-by-member copy on the source's allocator, the cache only when it is valid. Null
// (nothing left allocated) on allocation failure.
KemUri* KemUriConstructCopy(KemUri* uri, const KemUri* source);
// Gives every member the source's value (the cache only when the source's is valid); the
// destination keeps its allocator. False on allocation failure, the destination unchanged.
bool KemUriAssign(KemUri* uri, const KemUri* source);
void KemUriDestruct(KemUri* uri);

// Appends a copy of the pair; false on allocation failure.
bool KemUriAddParameter(KemUri* uri, const char* name, const char* value);
// Value of the first parameter whose name equals name exactly, or null.
const KemString* KemUriGetParameter(const KemUri* uri, const char* name);

// "host:port" (port 0 written as 0), formatted on the first call and cached: later calls
// return the cache even if members were changed directly. The cache stays unfilled (and
// is empty) when the allocation fails.
const KemString* KemUriGetHostPort(KemUri* uri);

// Appends the text form; false when the string could not grow (it may then hold part).
bool KemUriAppendToString(const KemUri* uri, KemString* string);
// Empties the string, then appends the text form.
bool KemUriToString(const KemUri* uri, KemString* string);
// Writes the text form into a buffer of size bytes, cut to fit and always terminated when
// size > 0; returns the length written (without the terminator).
size_t KemUriFormat(const KemUri* uri, char* buffer, size_t size);
// Writes only the address part ([user "@"] host [":" port]) the same way.
size_t KemUriFormatAddress(const KemUri* uri, char* buffer, size_t size);
// Empties the string and writes the address part into it; false when it could not grow.
bool KemUriGetAddressString(const KemUri* uri, KemString* string);

// Schemes and hosts equal ignoring ASCII case, users and ports equal, parameters equal in
// count and pair by pair in order.
bool KemUriEqual(const KemUri* a, const KemUri* b);
// Strict ordering consistent with KemUriEqual: scheme (ASCII case folded), user, host
// (folded), port, then parameters lexicographically (name, then value); a prefix is less.
bool KemUriLess(const KemUri* a, const KemUri* b);
// h = h x 33 + byte over the host with ASCII letters folded to lower case, exclusive-or the
// string hash of the user, exclusive-or the port: equal URIs hash alike.
uint32_t KemUriHash(const KemUri* uri);

// Vector family of URIs (each element owns its members); the generic vector operations.
typedef KemElementOps<KemUri, &KemUriConstructCopy, &KemUriDestruct, &KemUriAssign, &KemUriEqual, &KemUriLess>
    KemUriOps;
KEM_VECTOR_DECLARE(KemUri, KemUri, KemUriOps);
