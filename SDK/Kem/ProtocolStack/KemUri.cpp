/*
 * Turns address text into a KemUri and back, and gives URIs copy, comparison and hash. The
 * construct functions end in Build, which puts every member on one allocator and cleans up after
 * itself on failure; parameters are added afterwards, so a failure there is undone with
 * KemUriDestruct. Two writer families follow the same format: one appends to a growing KemString
 * and reports failure, the other fills a fixed buffer through BoundedWriter and cuts. The
 * host:port text is a cache filled on first request, which equality, ordering and hash leave out.
 */
#include "ProtocolStack/KemUri.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

KEM_VECTOR_IMPLEMENT_IN(KemUriParameter, KemPair_KemString__KemString, __FILE__);
KEM_VECTOR_IMPLEMENT_IN(KemUri, KemUri, __FILE__);

namespace
{

// The casts make a byte above 127 arrive as 128 to 255 even where char is signed, so CompareNoCase
// orders such bytes after ASCII on every platform.
inline unsigned char Fold(char c)
{
    return (unsigned char)KemCharToLower((unsigned char)c);
}

bool EqualNoCase(const KemString* a, const KemString* b)
{
    // With unequal lengths ruled out, one index bounds both strings in the loop below.
    if (a->length != b->length)
        return false;
    const char* x = KemStringGetCStr(a);
    const char* y = KemStringGetCStr(b);
    for (uint32_t i = 0; i < a->length; ++i)
        if (Fold(x[i]) != Fold(y[i]))
            return false;
    return true;
}

// Byte order over the folded bytes of the shorter length, then the length.
int CompareNoCase(const KemString* a, const KemString* b)
{
    const char* x = KemStringGetCStr(a);
    const char* y = KemStringGetCStr(b);
    uint32_t n = a->length < b->length ? a->length : b->length;
    for (uint32_t i = 0; i < n; ++i)
        if (Fold(x[i]) != Fold(y[i]))
            return Fold(x[i]) < Fold(y[i]) ? -1 : 1;
    return a->length == b->length ? 0 : (a->length < b->length ? -1 : 1);
}

// Builds every member from byte ranges; on failure destroys what it built.
KemUri* Build(KemUri* uri, const char* scheme, uint32_t schemeLength, const char* user, uint32_t userLength,
              const char* host, uint32_t hostLength, uint32_t port, KemAllocator* allocator)
{
    // Everything that can be set up without copying text comes first, so that KemUriDestruct finds
    // constructed members whichever copy below fails.
    uri->allocator = allocator;
    uri->port = port;
    uri->hostPortValid = 0;
    KemStringConstructDefault(&uri->user, allocator);
    KemStringConstructDefault(&uri->host, allocator);
    KemStringConstructDefault(&uri->hostPort, allocator);
    KemVector_KemUriParameterConstructDefault(&uri->parameters, allocator);
    if (!KemStringConstructCStrLen(&uri->scheme, scheme, schemeLength, allocator))
    {
        // The scheme is the one member without an earlier default construction, so it is made an
        // empty string here before the whole URI is destroyed.
        KemStringConstructDefault(&uri->scheme, allocator);
        KemUriDestruct(uri);
        return nullptr;
    }
    // A zero userLength skips the copy, so user may be null and the member stays the empty string
    // that means no user. If the user copy fails, the host is not tried and is still
    // default-constructed.
    if ((userLength && !KemStringConstructCStrLen(&uri->user, user, userLength, allocator)) ||
        !KemStringConstructCStrLen(&uri->host, host, hostLength, allocator))
    {
        // A failed construct leaves its record empty, so the whole URI can be destroyed.
        KemUriDestruct(uri);
        return nullptr;
    }
    return uri;
}

KemUri* ConstructWithTransport(KemUri* uri, const char* scheme, const char* user, const char* host, uint32_t port,
                               const char* transport, KemAllocator* allocator)
{
    // A failure here has already been cleaned up inside Build, so there is nothing to destruct,
    // unlike after the parameter below.
    if (!KemUriConstruct(uri, scheme, user, host, port, allocator))
        return nullptr;
    // A null transport still adds the parameter, with an empty value: the text form then ends in
    // ";transport=".
    if (!KemUriAddParameter(uri, "transport", transport ? transport : ""))
    {
        KemUriDestruct(uri);
        return nullptr;
    }
    return uri;
}

bool AddParameterLen(KemUri* uri, const char* name, uint32_t nameLength, const char* value, uint32_t valueLength)
{
    // The pair is only a carrier: the vector gets copies of both strings, so the pair is destroyed
    // whether or not the push succeeds.
    KemUriParameter pair;
    if (!KemStringConstructCStrLen(&pair.first, name, nameLength, uri->allocator))
        return false;
    if (!KemStringConstructCStrLen(&pair.second, value, valueLength, uri->allocator))
    {
        KemStringDestruct(&pair.first);
        return false;
    }
    // The copies pushed are made on the allocator of the pair, the URI's own.
    bool ok = KemVector_KemUriParameterPushBack(&uri->parameters, &pair);
    KemStringDestruct(&pair.second);
    KemStringDestruct(&pair.first);
    return ok;
}

// Appends to what uri already holds, on the allocator of uri rather than that of source, which
// lets KemUriAssign copy between allocators. On failure the parameters added so far stay in uri,
// and the caller destroys them with it.
bool CopyParameters(KemUri* uri, const KemUri* source)
{
    // Reserving for the source's count keeps the vector from growing step by step; the string
    // copies in the loop can still fail.
    if (!KemVector_KemUriParameterReserve(&uri->parameters, KemVector_KemUriParameterSize(&source->parameters)))
        return false;
    for (const KemUriParameter* p = source->parameters.begin; p != source->parameters.end; ++p)
        if (!AddParameterLen(uri, KemStringGetCStr(&p->first), p->first.length, KemStringGetCStr(&p->second),
                             p->second.length))
            return false;
    return true;
}

uint32_t ParsePort(const char* text)
{
    // strtoul sets errno on overflow but does not reset it on success, so an old ERANGE would
    // otherwise turn a good port into 0.
    errno = 0;
    char* end = nullptr;
    // Text without a number, such as the empty text after "host:", leaves end at text and gives 0.
    // "4294967296" is one too large: a 64-bit long holds it and the comparison refuses it, a
    // 32-bit long reports ERANGE.
    unsigned long v = strtoul(text, &end, 10);
    // Text that is no number, or one that does not fit, is no port.
    if (end == text || errno == ERANGE || v > 0xFFFFFFFFul)
        return 0;
    return (uint32_t)v;
}

// A bounded writer: appends formatted pieces and stops at the end of the buffer.
struct BoundedWriter
{
    // The invariant is that length stays below size and counts the characters before the
    // terminator, so buffer + length is where the next piece overwrites that terminator.
    char* buffer;
    size_t size;
    size_t length;

    void Put(const char* format, const KemString* a, const KemString* b = nullptr)
    {
        // With room for the terminator alone nothing more is written. After a cut length is size -
        // 1, so later pieces are dropped too and the result stays a prefix of the full text.
        if (length + 1 >= size)
            return;
        int n = b ? KemSnprintf(buffer + length, size - length, format, KemStringGetCStr(a), KemStringGetCStr(b))
                  : KemSnprintf(buffer + length, size - length, format, KemStringGetCStr(a));
        Advance(n);
    }
    void PutPort(uint32_t port)
    {
        if (length + 1 >= size)
            return;
        Advance(KemSnprintf(buffer + length, size - length, ":%u", port));
    }
    void Advance(int n)
    {
        // A formatting error leaves length alone, so the next piece starts at the same place.
        if (n < 0)
            return;
        // A cut piece fills the buffer up to its terminator.
        length = (size_t)n < size - length ? length + (size_t)n : size - 1;
    }
};

// Shared by the full and the address-only form. The result is everything in the writer, so it is
// the length of the address alone only when the writer started empty.
size_t WriteAddress(const KemUri* uri, BoundedWriter* w)
{
    if (uri->user.length)
        w->Put("%s@", &uri->user);
    w->Put("%s", &uri->host);
    if (uri->port)
        w->PutPort(uri->port);
    return w->length;
}

} // namespace

KemUri* KemUriConstruct(KemUri* uri, const char* scheme, const char* user, const char* host, uint32_t port,
                        KemAllocator* allocator)
{
    if (!scheme || !host)
        return nullptr;
    return Build(uri, scheme, (uint32_t)strlen(scheme), user, user ? (uint32_t)strlen(user) : 0, host,
                 (uint32_t)strlen(host), port, allocator);
}

KemUri* KemUriConstructCStr(KemUri* uri, const char* text, KemAllocator* allocator)
{
    if (!text)
        return nullptr;
    // Looking one byte past the limit tells a text of 255 bytes, which is accepted, from a longer
    // one, without scanning all of a very long text.
    size_t length = strnlen(text, KEM_URI_MAX_TEXT_LENGTH + 1);
    if (length > KEM_URI_MAX_TEXT_LENGTH)
        return nullptr;
    // Parsing works by writing zeros over the separators, so it needs a private copy. Take
    // "scip:a@h:5060;transport=TCP": the cuts leave scheme "scip", user "a", host "h", port 5060
    // and the piece "transport=TCP".
    char work[KEM_URI_MAX_TEXT_LENGTH + 1];
    memcpy(work, text, length);
    work[length] = 0;

    char* colon = strchr(work, ':');
    if (!colon)
        return nullptr;
    *colon = 0;
    char* address = colon + 1;
    // The parameters are cut off before the address is searched, so an "@" or ":" in a parameter
    // value is not taken for a separator of the address.
    char* rest = strchr(address, ';');
    if (rest)
        *rest++ = 0;

    const char* user = nullptr;
    uint32_t userLength = 0;
    char* hostPart = address;
    // An address such as "@h" gives a user of length 0, which Build treats like no user.
    if (char* at = strchr(address, '@'))
    {
        *at = 0;
        user = address;
        userLength = (uint32_t)(at - address);
        hostPart = at + 1;
    }
    uint32_t port = 0;
    char* portColon = strrchr(hostPart, ':');
    // "[::1]" is a host on its own: a colon inside the brackets is part of the address.
    char* closing = hostPart[0] == '[' ? strrchr(hostPart, ']') : nullptr;
    // In "[::1]:5060" the last colon follows the bracket and starts the port. In "[::1]" it lies
    // before the bracket, so the host stays whole and the port is 0.
    if (portColon && !(closing && portColon < closing))
    {
        *portColon = 0;
        port = ParsePort(portColon + 1);
    }
    if (!Build(uri, work, (uint32_t)strlen(work), user, userLength, hostPart, (uint32_t)strlen(hostPart), port,
               allocator))
        return nullptr;

    // The parameters come after Build because they need the constructed vector and allocator.
    while (rest)
    {
        char* piece = rest;
        // rest moves on before the piece is examined, so skipping a piece still makes progress.
        // Empty pieces, as from ";;" or a final ";", have no "=" and are skipped.
        rest = strchr(piece, ';');
        if (rest)
            *rest++ = 0;
        // Only the first "=" separates, so "a=b=c" becomes name "a" with value "b=c".
        char* equals = strchr(piece, '=');
        if (!equals)
            continue;
        *equals = 0;
        if (!KemUriAddParameter(uri, piece, equals + 1))
        {
            KemUriDestruct(uri);
            return nullptr;
        }
    }
    return uri;
}

KemUri* KemUriConstructScip(KemUri* uri, const char* user, const char* host, uint32_t port, const char* transport,
                            KemAllocator* allocator)
{
    return ConstructWithTransport(uri, "scip", user, host, port, transport, allocator);
}

KemUri* KemUriConstructCmcp(KemUri* uri, const char* user, const char* host, uint32_t port, const char* transport,
                            KemAllocator* allocator)
{
    return ConstructWithTransport(uri, "cmcp", user, host, port, transport, allocator);
}

KemUri* KemUriConstructCopy(KemUri* uri, const KemUri* source)
{
    KemAllocator* allocator = source->allocator;
    if (!Build(uri, KemStringGetCStr(&source->scheme), source->scheme.length, KemStringGetCStr(&source->user),
               source->user.length, KemStringGetCStr(&source->host), source->host.length, source->port, allocator))
        return nullptr;
    // Build starts with the cache unfilled, so it is carried over separately, and the flag is set
    // only once the text is there.
    if (source->hostPortValid)
    {
        if (!KemStringAssign(&uri->hostPort, &source->hostPort))
        {
            KemUriDestruct(uri);
            return nullptr;
        }
        uri->hostPortValid = 1;
    }
    if (!CopyParameters(uri, source))
    {
        KemUriDestruct(uri);
        return nullptr;
    }
    return uri;
}

bool KemUriAssign(KemUri* uri, const KemUri* source)
{
    // Self-assignment needs no work, and returning here avoids building a second copy of every
    // member.
    if (uri == source)
        return true;
    // Built aside on the destination's allocator, so a failure changes nothing.
    KemUri copy;
    if (!Build(&copy, KemStringGetCStr(&source->scheme), source->scheme.length, KemStringGetCStr(&source->user),
               source->user.length, KemStringGetCStr(&source->host), source->host.length, source->port,
               uri->allocator))
        return false;
    if ((source->hostPortValid && !KemStringAssign(&copy.hostPort, &source->hostPort)) ||
        !CopyParameters(&copy, source))
    {
        KemUriDestruct(&copy);
        return false;
    }
    copy.hostPortValid = source->hostPortValid ? 1 : 0;
    // The old members are released first, then the struct copy hands those of the local to uri.
    // The local must not be destructed after this, since both would release the same strings. The
    // allocator is unchanged because copy was built on it.
    KemUriDestruct(uri);
    *uri = copy;
    return true;
}

// Every member must have been constructed, if only as empty. The port and the allocator pointer
// keep their values.
void KemUriDestruct(KemUri* uri)
{
    KemVector_KemUriParameterDestruct(&uri->parameters);
    KemStringDestruct(&uri->hostPort);
    KemStringDestruct(&uri->host);
    KemStringDestruct(&uri->user);
    KemStringDestruct(&uri->scheme);
    uri->hostPortValid = 0;
}

// Names are not checked for duplicates: a second "transport" is stored as well, and
// KemUriGetParameter goes on finding the first.
bool KemUriAddParameter(KemUri* uri, const char* name, const char* value)
{
    if (!name || !value)
        return false;
    return AddParameterLen(uri, name, (uint32_t)strlen(name), value, (uint32_t)strlen(value));
}

const KemString* KemUriGetParameter(const KemUri* uri, const char* name)
{
    for (const KemUriParameter* p = uri->parameters.begin; p != uri->parameters.end; ++p)
        if (KemStringEqualCStr(&p->first, name))
            return &p->second;
    return nullptr;
}

// Takes a non-const URI because the first call fills the cache. The string returned is a member of
// the URI, so the caller does not own it, and destroying or assigning the URI ends its use.
const KemString* KemUriGetHostPort(KemUri* uri)
{
    if (!uri->hostPortValid)
    {
        // Host "h" without a port gives "h:0" here, whereas the text forms leave out a port of 0.
        // On failure the flag stays clear, so the next call tries again.
        if (KemStringAssignFormatted(&uri->hostPort, "%s:%u", KemStringGetCStr(&uri->host), uri->port))
            uri->hostPortValid = 1;
        else
            KemStringClear(&uri->hostPort);
    }
    return &uri->hostPort;
}

bool KemUriAppendToString(const KemUri* uri, KemString* string)
{
    // ok carries the first failure through the chain: every later append is skipped once one has
    // failed.
    bool ok = KemStringAppend(string, &uri->scheme) && KemStringAppendChar(string, ':');
    if (ok && uri->user.length)
        ok = KemStringAppend(string, &uri->user) && KemStringAppendChar(string, '@');
    ok = ok && KemStringAppend(string, &uri->host);
    if (ok && uri->port)
        ok = KemStringAppendFormatted(string, ":%u", uri->port);
    for (const KemUriParameter* p = uri->parameters.begin; ok && p != uri->parameters.end; ++p)
        ok = KemStringAppendChar(string, ';') && KemStringAppend(string, &p->first) &&
             KemStringAppendChar(string, '=') && KemStringAppend(string, &p->second);
    return ok;
}

bool KemUriToString(const KemUri* uri, KemString* string)
{
    KemStringClear(string);
    return KemUriAppendToString(uri, string);
}

size_t KemUriFormat(const KemUri* uri, char* buffer, size_t size)
{
    // With size 0 the buffer is not touched, not even for a terminator.
    if (!size)
        return 0;
    // Terminates the buffer before any piece is written, which matters for size 1, where every
    // piece is refused and the result is the empty string.
    buffer[0] = 0;
    BoundedWriter w{buffer, size, 0};
    w.Put("%s:", &uri->scheme);
    WriteAddress(uri, &w);
    for (const KemUriParameter* p = uri->parameters.begin; p != uri->parameters.end; ++p)
        w.Put(";%s=%s", &p->first, &p->second);
    return w.length;
}

size_t KemUriFormatAddress(const KemUri* uri, char* buffer, size_t size)
{
    if (!size)
        return 0;
    buffer[0] = 0;
    BoundedWriter w{buffer, size, 0};
    return WriteAddress(uri, &w);
}

bool KemUriGetAddressString(const KemUri* uri, KemString* string)
{
    KemStringClear(string);
    bool ok = true;
    if (uri->user.length)
        ok = KemStringAppend(string, &uri->user) && KemStringAppendChar(string, '@');
    ok = ok && KemStringAppend(string, &uri->host);
    if (ok && uri->port)
        ok = KemStringAppendFormatted(string, ":%u", uri->port);
    return ok;
}

// The cached host:port text and the allocator are not compared, so asking one of two equal URIs
// for its host and port does not make them differ.
bool KemUriEqual(const KemUri* a, const KemUri* b)
{
    if (!EqualNoCase(&a->scheme, &b->scheme) || !KemStringEqual(&a->user, &b->user) ||
        !EqualNoCase(&a->host, &b->host) || a->port != b->port)
        return false;
    return KemVector_KemUriParameterEqual(&a->parameters, &b->parameters);
}

bool KemUriLess(const KemUri* a, const KemUri* b)
{
    // Each step decides only when its members differ; a result of 0 falls through to the next
    // member.
    if (int c = CompareNoCase(&a->scheme, &b->scheme))
        return c < 0;
    if (int c = KemStringCompare(&a->user, &b->user))
        return c < 0;
    if (int c = CompareNoCase(&a->host, &b->host))
        return c < 0;
    if (a->port != b->port)
        return a->port < b->port;
    const KemUriParameter* x = a->parameters.begin;
    const KemUriParameter* y = b->parameters.begin;
    for (; x != a->parameters.end && y != b->parameters.end; ++x, ++y)
    {
        if (int c = KemStringCompare(&x->first, &y->first))
            return c < 0;
        if (int c = KemStringCompare(&x->second, &y->second))
            return c < 0;
    }
    // One list has run out with all pairs before it equal. The result is true only if a ended
    // first: one parameter against the same one plus another is less, and two equal lists give
    // false both ways.
    return x == a->parameters.end && y != b->parameters.end;
}

uint32_t KemUriHash(const KemUri* uri)
{
    uint32_t h = 0;
    const char* host = KemStringGetCStr(&uri->host);
    // The sum wraps modulo 2^32. For "ab" it is 97 x 33 + 98 = 3299, and "AB" gives the same. The
    // signed char cast makes bytes above 127 count as negative on every platform, whatever the
    // sign of plain char.
    for (uint32_t i = 0; i < uri->host.length; ++i)
        h = h * 33 + (uint32_t)(int32_t)(signed char)KemCharToLower((unsigned char)host[i]);
    // Scheme and parameters are left out: URIs that differ only there share a hash and must be
    // told apart by KemUriEqual.
    return h ^ KemStringHash(&uri->user) ^ uri->port;
}
