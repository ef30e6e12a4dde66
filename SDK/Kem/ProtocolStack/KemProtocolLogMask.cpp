#include "ProtocolStack/KemProtocolLogMask.h"

#include <cstring>

#include "Os/KemAllocator.h"
#include "Os/KemLog.h"

namespace
{
enum Mode
{
    Outside = 0,
    InStartTag = 1,
    InValue = 2
};

// Escaping deeper than this is not followed (such a text is logged as it is: nothing
// this system sends nests documents that deep).
constexpr int32_t kMaxDepth = 8;
constexpr uint32_t kLongestSecretName = 8;

const char* const kSecretNames[] = {"key", "k", "salt", "password", "pw", "pwd", "auth", "authinfo"};

bool IsSecretName(const char* name, uint32_t length)
{
    const char* colon = static_cast<const char*>(memchr(name, ':', length));
    while (colon)
    {
        length -= (uint32_t)(colon + 1 - name);
        name = colon + 1;
        colon = static_cast<const char*>(memchr(name, ':', length));
    }
    for (const char* s : kSecretNames)
        if (strlen(s) == length && memcmp(s, name, length) == 0)
            return true;
    return false;
}

bool IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
}

// Writes the marker of one escaping depth: '<' or '>' itself, or '&' followed by
// depth - 1 times "amp;" and "lt;" / "gt;".
uint32_t Marker(int32_t depth, bool open, char* out)
{
    if (depth == 0)
    {
        out[0] = open ? '<' : '>';
        return 1;
    }
    uint32_t n = 0;
    out[n++] = '&';
    for (int32_t i = 1; i < depth; ++i)
    {
        memcpy(out + n, "amp;", 4);
        n += 4;
    }
    memcpy(out + n, open ? "lt;" : "gt;", 3);
    return n + 3;
}

// Position of needle in b[from, n), or n; *partial receives the start of a proper prefix
// of needle that ends the buffer (n when none).
uint32_t Find(const char* b, uint32_t from, uint32_t n, const char* needle, uint32_t needleLength, uint32_t* partial)
{
    *partial = n;
    for (uint32_t i = from; i < n; ++i)
    {
        if (b[i] != needle[0])
            continue;
        const uint32_t left = n - i;
        if (left >= needleLength)
        {
            if (memcmp(b + i, needle, needleLength) == 0)
                return i;
        }
        else if (memcmp(b + i, needle, left) == 0)
        {
            *partial = i;
            return n;
        }
    }
    return n;
}

// Reads an open marker at b[j]: its depth and length. 1 found, 0 not a marker, -1 the
// buffer ends before it can be decided.
int ReadOpenMarker(const char* b, uint32_t j, uint32_t n, int32_t* depth, uint32_t* length)
{
    if (b[j] == '<')
    {
        *depth = 0;
        *length = 1;
        return 1;
    }
    uint32_t p = j + 1;
    int32_t d = 1;
    for (;;)
    {
        static const char kAmp[] = "amp;";
        static const char kLt[] = "lt;";
        const uint32_t left = n - p;
        if (left >= 3 && memcmp(b + p, kLt, 3) == 0)
        {
            *depth = d;
            *length = p + 3 - j;
            return 1;
        }
        if (left >= 4 && memcmp(b + p, kAmp, 4) == 0)
        {
            if (++d > kMaxDepth)
                return 0;
            p += 4;
            continue;
        }
        if ((left < 3 && memcmp(b + p, kLt, left) == 0) || (left < 4 && memcmp(b + p, kAmp, left) == 0))
            return -1;
        return 0;
    }
}

bool Append(KemString* out, const char* b, uint32_t length)
{
    return length == 0 || KemStringAppendCStrLen(out, b, length);
}
} // namespace

void KemProtocolLogMaskStreamReset(KemProtocolLogMaskStream* stream)
{
    memset(stream, 0, sizeof(*stream));
}

bool KemProtocolLogMaskStreamAppend(KemProtocolLogMaskStream* stream, const char* text, uint32_t length, bool final,
                                    KemString* output)
{
    // Work on the held-back bytes followed by the new piece.
    KemString joined;
    KemStringConstructDefault(&joined, output->allocator ? output->allocator : KemAllocatorGetDefault());
    const char* b = text;
    uint32_t n = length;
    if (stream->carryLength)
    {
        if (!KemStringAppendCStrLen(&joined, stream->carry, stream->carryLength) ||
            !Append(&joined, text, length))
        {
            KemStringDestruct(&joined);
            return false;
        }
        b = KemStringGetCStr(&joined);
        n = joined.length;
    }
    stream->carryLength = 0;

    bool ok = true;
    uint32_t i = 0;
    uint32_t held = n; // start of the bytes held back
    char marker[4 * kMaxDepth + 8];
    while (ok && i < n)
    {
        if (stream->mode == InStartTag)
        {
            const uint32_t m = Marker(stream->depth, false, marker);
            uint32_t partial;
            const uint32_t close = Find(b, i, n, marker, m, &partial);
            if (close == n)
            {
                const uint32_t stop = final ? n : partial;
                ok = Append(output, b + i, stop - i);
                held = stop;
                i = n;
                break;
            }
            const bool empty = close > i && b[close - 1] == '/';
            ok = Append(output, b + i, close + m - i);
            i = close + m;
            stream->mode = empty ? Outside : InValue;
            stream->maskWritten = false;
            continue;
        }
        if (stream->mode == InValue)
        {
            const uint32_t m = Marker(stream->depth, true, marker);
            uint32_t partial;
            const uint32_t end = Find(b, i, n, marker, m, &partial);
            const uint32_t valueEnd = end == n ? (final ? n : partial) : end;
            if (valueEnd > i && !stream->maskWritten)
            {
                ok = KemStringAppendCStr(output, KEM_PROTOCOL_LOG_MASK);
                stream->maskWritten = true;
            }
            if (end == n)
            {
                held = valueEnd;
                i = n;
                break;
            }
            i = end;
            stream->mode = Outside;
            continue;
        }
        // Outside: copy up to the next possible start tag.
        uint32_t j = i;
        while (j < n && b[j] != '<' && b[j] != '&')
            ++j;
        ok = Append(output, b + i, j - i);
        if (!ok || j == n)
        {
            i = n;
            break;
        }
        int32_t depth = 0;
        uint32_t markerLength = 0;
        const int found = ReadOpenMarker(b, j, n, &depth, &markerLength);
        if (found == -1 && !final)
        {
            held = j;
            i = n;
            break;
        }
        if (found != 1)
        {
            ok = Append(output, b + j, 1);
            i = j + 1;
            continue;
        }
        uint32_t p = j + markerLength;
        uint32_t nameEnd = p;
        while (nameEnd < n && IsNameChar(b[nameEnd]) && nameEnd - p <= kLongestSecretName + 64)
            ++nameEnd;
        if (nameEnd == n && !final && nameEnd - j < KEM_PROTOCOL_LOG_MASK_CARRY)
        {
            held = j;
            i = n;
            break;
        }
        ok = Append(output, b + j, nameEnd - j);
        i = nameEnd;
        if (nameEnd > p && IsSecretName(b + p, nameEnd - p))
        {
            stream->mode = InStartTag;
            stream->depth = depth;
        }
    }
    if (ok && held < n)
    {
        stream->carryLength = n - held;
        memcpy(stream->carry, b + held, stream->carryLength);
    }
    if (final)
        KemProtocolLogMaskStreamReset(stream);
    KemStringDestruct(&joined);
    return ok;
}

bool KemProtocolLogMaskText(const char* text, uint32_t length, KemString* output)
{
    KemProtocolLogMaskStream stream;
    KemProtocolLogMaskStreamReset(&stream);
    return KemProtocolLogMaskStreamAppend(&stream, text, length, true, output);
}

void KemProtocolLogMaskedText(int level, int category, const char* file, int line, const char* function,
                              const char* text, int64_t length)
{
    if (!text || !KemLogMayWant(level, category))
        return;
    const uint32_t n = length < 0 ? (uint32_t)strlen(text) : (uint32_t)length;
    KemString masked;
    KemStringConstructDefault(&masked, KemAllocatorGetDefault());
    if (KemProtocolLogMaskText(text, n, &masked))
        KemLogString(level, category, file, line, function, KemStringGetCStr(&masked));
    KemStringDestruct(&masked);
}

void KemProtocolLogMaskedPiece(KemProtocolLogMaskStream* stream, int level, int category, const char* file, int line,
                               const char* function, const char* text, uint32_t length, bool final)
{
    if (!KemLogMayWant(level, category))
        return;
    KemString masked;
    KemStringConstructDefault(&masked, KemAllocatorGetDefault());
    if (KemProtocolLogMaskStreamAppend(stream, text, length, final, &masked))
        KemLogString(level, category, file, line, function, KemStringGetCStr(&masked));
    KemStringDestruct(&masked);
}
