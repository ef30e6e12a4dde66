#include "Cs/transport/KemCsWebProxyAnswer.h"

#include <cstring>

#include "Transport/KemBase64.h"

namespace
{

const char kHttp[] = "HTTP";
const char kEnd[] = "\r\n\r\n";

bool NameIs(const char* p, uint32_t n, const char* name)
{
    size_t len = strlen(name);
    if (n != len)
        return false;
    for (size_t i = 0; i < len; ++i)
        if (KemCharToLower((unsigned char)p[i]) != KemCharToLower((unsigned char)name[i]))
            return false;
    return true;
}

bool IsBlank(char ch)
{
    return ch == ' ' || ch == '\t';
}

// Decodes a base64 token of n characters into out (constructed here on success).
uint32_t DecodeToken(const char* text, uint32_t n, KemAllocator* allocator, KemString* out)
{
    KemString copy; // the decoder reads a terminated text
    if (!KemStringConstructCStrLen(&copy, text, n, allocator))
        return KemCsWebProxyAnswerNoMemory;
    KemStringConstructDefault(out, allocator);
    uint32_t room = KemBase64DecodedMaxSize(n);
    uint32_t decoded = 0;
    uint32_t result = KemCsWebProxyAnswerOk;
    if (room && !KemStringReserve(out, room))
        result = KemCsWebProxyAnswerNoMemory;
    else if (room && !KemBase64Decode(KemStringGetCStr(&copy), out->data, &decoded))
        result = KemCsWebProxyAnswerBadToken;
    if (result == KemCsWebProxyAnswerOk && decoded)
        KemStringGrowLength(out, decoded);
    KemStringDestruct(&copy);
    if (result != KemCsWebProxyAnswerOk)
        KemStringDestruct(out);
    return result;
}

void ReleaseSaved(KemCsWebProxyAnswerReader* reader)
{
    if (reader->savedPresent)
    {
        KemStringDestruct(&reader->saved);
        reader->savedPresent = 0;
    }
}

} // namespace

void KemCsWebProxyAnswerReaderConstruct(KemCsWebProxyAnswerReader* reader, KemAllocator* allocator)
{
    reader->allocator = allocator;
    reader->savedPresent = 0;
    reader->httpMatch = 0;
    reader->endMatch = 0;
    reader->examined = 0;
}

void KemCsWebProxyAnswerReaderReset(KemCsWebProxyAnswerReader* reader)
{
    ReleaseSaved(reader);
    reader->httpMatch = 0;
    reader->endMatch = 0;
    reader->examined = 0;
}

void KemCsWebProxyAnswerReaderDestruct(KemCsWebProxyAnswerReader* reader)
{
    ReleaseSaved(reader);
}

uint32_t KemCsWebProxyAnswerReaderFeed(KemCsWebProxyAnswerReader* reader, const uint8_t* data, uint32_t length,
                                       uint32_t* consumed, KemString* answer)
{
    *consumed = length;
    uint32_t i = 0;
    while (reader->httpMatch < 4 && i < length)
    {
        uint8_t b = data[i++];
        if (b == (uint8_t)kHttp[reader->httpMatch])
        {
            if (++reader->httpMatch == 4)
                break;
        }
        else
            reader->httpMatch = b == 'H' ? 1 : 0;
        if (++reader->examined > KEM_CS_WEB_PROXY_MAX_RESPONSE)
            return KemCsWebProxyAnswerTooLong;
    }
    if (reader->httpMatch < 4)
        return KemCsWebProxyAnswerMore;
    uint32_t start = i;
    while (i < length && reader->endMatch < 4)
    {
        uint8_t b = data[i++];
        if (b == (uint8_t)kEnd[reader->endMatch])
            ++reader->endMatch;
        else
            reader->endMatch = b == '\r' ? 1 : 0;
        if (reader->endMatch < 4 && ++reader->examined > KEM_CS_WEB_PROXY_MAX_RESPONSE)
            return KemCsWebProxyAnswerTooLong;
    }
    if (reader->endMatch < 4)
    {
        if (!reader->savedPresent)
        {
            KemStringConstructDefault(&reader->saved, reader->allocator);
            reader->savedPresent = 1;
        }
        if (!KemStringAppendCStrLen(&reader->saved, reinterpret_cast<const char*>(data + start), length - start))
            return KemCsWebProxyAnswerSaveFailed;
        return KemCsWebProxyAnswerMore;
    }
    KemStringConstructDefault(answer, reader->allocator);
    uint32_t saved = reader->savedPresent ? KemStringGetLength(&reader->saved) : 0;
    if (!KemStringReserve(answer, 4 + saved + (i - start)))
    {
        KemStringDestruct(answer);
        return KemCsWebProxyAnswerBuildFailed;
    }
    KemStringAppendCStr(answer, kHttp);
    if (saved)
        KemStringAppend(answer, &reader->saved);
    KemStringAppendCStrLen(answer, reinterpret_cast<const char*>(data + start), i - start);
    KemCsWebProxyAnswerReaderReset(reader);
    *consumed = i;
    return KemCsWebProxyAnswerComplete;
}

int KemCsWebProxyAnswerStatusCode(const char* line, uint32_t n)
{
    uint32_t i = 0;
    if (n < 5 || memcmp(line, "HTTP/", 5) != 0)
        return -1;
    i = 5;
    uint32_t digits = 0;
    while (i < n && line[i] >= '0' && line[i] <= '9')
        ++i, ++digits;
    if (!digits || i >= n || line[i] != '.')
        return -1;
    ++i;
    digits = 0;
    while (i < n && line[i] >= '0' && line[i] <= '9')
        ++i, ++digits;
    if (!digits || i >= n || line[i] != ' ')
        return -1;
    while (i < n && line[i] == ' ')
        ++i;
    if (n - i < 3)
        return -1;
    int code = 0;
    for (int k = 0; k < 3; ++k, ++i)
    {
        if (line[i] < '0' || line[i] > '9')
            return -1;
        code = code * 10 + (line[i] - '0');
    }
    if (i < n && line[i] != ' ')
        return -1;
    return code;
}

uint32_t KemCsWebProxyAnswerParse(const char* text, uint32_t length, uint32_t allowed, KemAllocator* allocator,
                                  KemCsWebProxyAnswer* out, KemCsWebProxyAnswerSkippedFn skipped, void* context)
{
    memset(out, 0, sizeof(*out));
    out->statusCode = -1;
    const char* end = text + length;
    const char* eol = static_cast<const char*>(KemMemFind(text, length, "\r\n", 2));
    if (!eol)
        return KemCsWebProxyAnswerNoStatusLine;
    out->statusLine = text;
    out->statusLineLength = (uint32_t)(eol - text);
    out->statusCode = KemCsWebProxyAnswerStatusCode(text, out->statusLineLength);
    if (out->statusCode == 200)
        return KemCsWebProxyAnswerOk;
    if (out->statusCode != 407)
        return KemCsWebProxyAnswerUnexpectedStatus;
    uint32_t result = KemCsWebProxyAnswerOk;
    for (const char* line = eol + 2; line < end && result == KemCsWebProxyAnswerOk;)
    {
        const char* next = static_cast<const char*>(KemMemFind(line, end - line, "\r\n", 2));
        if (!next || next == line)
            break; // the empty line ends the header
        uint32_t n = (uint32_t)(next - line);
        const char* colon = static_cast<const char*>(memchr(line, ':', n));
        uint32_t nameLength = colon ? (uint32_t)(colon - line) : n;
        while (nameLength && IsBlank(line[nameLength - 1]))
            --nameLength;
        const char* value = colon ? colon + 1 : next;
        while (value < next && IsBlank(*value))
            ++value;
        uint32_t valueLength = (uint32_t)(next - value);
        while (valueLength && IsBlank(value[valueLength - 1]))
            --valueLength;
        if (NameIs(line, nameLength, "Content-Length") && colon)
        {
            uint64_t v = 0;
            for (uint32_t i = 0; i < valueLength && value[i] >= '0' && value[i] <= '9' && v <= 0xFFFFFFFFu; ++i)
                v = v * 10 + (uint32_t)(value[i] - '0');
            out->contentLength = v > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)v;
        }
        else if (!colon && n >= 18 && NameIs(line, 18, "Proxy-Authenticate"))
            result = KemCsWebProxyAnswerNoDelimiter;
        else if (colon && NameIs(line, nameLength, "Proxy-Authenticate") && !out->scheme)
        {
            if (!valueLength)
            {
                result = KemCsWebProxyAnswerEmptyChallenge;
                break;
            }
            uint32_t word = 0;
            while (word < valueLength && !IsBlank(value[word]))
                ++word;
            uint32_t scheme = 0;
            if ((allowed & KEM_CS_WEB_PROXY_SCHEME_BIT(KemCsWebProxySchemeBasic)) && NameIs(value, word, "basic"))
                scheme = KemCsWebProxySchemeBasic;
            else if ((allowed & KEM_CS_WEB_PROXY_SCHEME_BIT(KemCsWebProxySchemeNtlm)) && NameIs(value, word, "ntlm"))
                scheme = KemCsWebProxySchemeNtlm;
            else if ((allowed & KEM_CS_WEB_PROXY_SCHEME_BIT(KemCsWebProxySchemeNegotiate)) &&
                     NameIs(value, word, "negotiate"))
                scheme = KemCsWebProxySchemeNegotiate;
            if (!scheme)
            {
                if (skipped)
                    skipped(context, value, word);
            }
            else
            {
                out->scheme = scheme;
                const char* rest = value + word;
                while (rest < value + valueLength && IsBlank(*rest))
                    ++rest;
                uint32_t restLength = (uint32_t)(value + valueLength - rest);
                if (scheme != KemCsWebProxySchemeBasic && restLength)
                {
                    result = DecodeToken(rest, restLength, allocator, &out->token);
                    out->tokenPresent = result == KemCsWebProxyAnswerOk;
                }
            }
        }
        line = next + 2;
    }
    if (result == KemCsWebProxyAnswerOk && !out->scheme)
        result = KemCsWebProxyAnswerNoSupportedScheme;
    if (result != KemCsWebProxyAnswerOk)
        KemCsWebProxyAnswerDestruct(out);
    return result;
}

void KemCsWebProxyAnswerDestruct(KemCsWebProxyAnswer* answer)
{
    if (answer->tokenPresent)
        KemStringDestruct(&answer->token);
    answer->tokenPresent = false;
}
