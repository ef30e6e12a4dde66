// The incremental reader of an HTTP/1.1 answer.
#include "app/Http/KemHttpResponseReader.h"

#include <cstring>

#include "app/Http/KemWinHttpStack.h"

namespace
{

// A chunk-size or trailer line longer than this is not a line a server means.
const uint32_t kMaxChunkLine = 4096;

bool IsSpace(char c)
{
    return c == ' ' || c == '\t';
}

// Narrows the range in place from both sides without copying; a value of blanks only ends as an
// empty range.
void Trim(const char*& begin, const char*& end)
{
    while (begin < end && IsSpace(*begin))
        ++begin;
    while (end > begin && IsSpace(end[-1]))
        --end;
}

// Takes a length because the name lies inside a longer line and has no terminator. Case is
// ignored, so content-length matches Content-Length.
bool NameIs(const char* name, uint32_t length, const char* wanted)
{
    if (strlen(wanted) != length)
        return false;
    for (uint32_t i = 0; i < length; ++i)
        if (KemCharToLower((unsigned char)name[i]) != KemCharToLower((unsigned char)wanted[i]))
            return false;
    return true;
}

// Returns the failed state so that callers can record the error and leave in one statement. The
// failure is final: Feed then consumes nothing more and Finish keeps it.
uint32_t Fail(KemHttpResponseReader* r, uint32_t error)
{
    r->state = KemHttpReaderFailed;
    r->error = error;
    return r->state;
}

// The length test comes first, which keeps the fixed positions up to s[11] inside the line. In
// "HTTP/1.1 404 Not Found" the digits build 4, 40, 404; "HTTP/1.1 2000" fails because a fourth
// digit stands where a space or the end must be.
bool ParseStatusLine(KemHttpResponseReader* r)
{
    const char* s = KemStringGetCStr(&r->line);
    uint32_t n = KemStringGetLength(&r->line);
    // "HTTP/d.d ddd" and then the end or a space.
    if (n < 12 || memcmp(s, "HTTP/", 5) != 0 || s[5] < '0' || s[5] > '9' || s[6] != '.' || s[7] < '0' || s[7] > '9' ||
        s[8] != ' ')
        return false;
    uint32_t status = 0;
    for (int i = 9; i < 12; ++i)
    {
        if (s[i] < '0' || s[i] > '9')
            return false;
        status = status * 10 + (uint32_t)(s[i] - '0');
    }
    if (n > 12 && s[12] != ' ')
        return false;
    if (status < 100)
        return false;
    r->status = status;
    return true;
}

// A decimal number of at most 18 digits (no sign, no space inside).
bool ParseLength(const char* begin, const char* end, uint64_t* value)
{
    // Eighteen digits stay below 10^18, far under the uint64_t limit, so the sum below cannot
    // overflow. An empty value is refused as well.
    if (begin == end || end - begin > 18)
        return false;
    uint64_t v = 0;
    for (const char* p = begin; p < end; ++p)
    {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + (uint64_t)(*p - '0');
    }
    *value = v;
    return true;
}

// Reads one header line that is not empty; LineDone sends the empty one to EndOfHeaders, so s[0]
// is always a character of the line. Names other than the three below are accepted and skipped,
// though their text is kept in headerBlock.
bool HeaderLine(KemHttpResponseReader* r, uint32_t* error)
{
    const char* s = KemStringGetCStr(&r->line);
    uint32_t n = KemStringGetLength(&r->line);
    // A zero byte would make the line look shorter to code that reads it as a C string than its
    // stored length says.
    if (memchr(s, 0, n))
    {
        *error = KemHttpReaderErrorBadHeader;
        return false;
    }
    if (IsSpace(s[0]))
        return true; // a folded continuation: nothing we read spans lines
    const char* colon = static_cast<const char*>(memchr(s, ':', n));
    // No colon, or nothing in front of it, is not a header.
    if (!colon || colon == s)
    {
        *error = KemHttpReaderErrorBadHeader;
        return false;
    }
    uint32_t nameLength = (uint32_t)(colon - s);
    const char* value = colon + 1;
    const char* end = s + n;
    Trim(value, end);
    if (NameIs(s, nameLength, "Content-Length"))
    {
        uint64_t length = 0;
        // A repeated Content-Length is tolerated only with the same value. Two different ones
        // would leave the end of the body in doubt.
        if (!ParseLength(value, end, &length) || (r->hasLength && r->contentLength != length))
        {
            *error = KemHttpReaderErrorBadLength;
            return false;
        }
        r->hasLength = 1;
        r->contentLength = length;
    }
    else if (NameIs(s, nameLength, "Transfer-Encoding"))
    {
        // Looks at each position where seven characters still fit, so the word is found within a
        // list: in "gzip, chunked" it matches at offset 6.
        for (const char* p = value; p + 7 <= end; ++p)
            if (NameIs(p, 7, "chunked"))
                r->chunked = 1;
    }
    else if (NameIs(s, nameLength, "Location"))
    {
        if (!KemStringAssignCStrLen(&r->location, value, (uint32_t)(end - value)))
        {
            *error = KemHttpReaderErrorNoMemory;
            return false;
        }
    }
    return true;
}

// Resets what belongs to one header block, so that a length, a chunked mark or a Location from an
// interim answer cannot leak into the final one. It clears strings, so Construct must have built
// them first.
void StartBlock(KemHttpResponseReader* r)
{
    // The header bound counts from the first byte of the answer: interim answers spend it
    // too, so a server cannot keep the reader going with them for ever.
    r->state = KemHttpReaderStatusLine;
    r->hasLength = 0;
    r->chunked = 0;
    r->contentLength = 0;
    KemStringClear(&r->location);
    KemStringClear(&r->headerBlock);
}

// Chooses how the body ends, and the order of the tests is the rule: status codes without a body
// first, then chunked, which overrides a Content-Length, then the length, and otherwise the close
// of the connection.
uint32_t EndOfHeaders(KemHttpResponseReader* r)
{
    if (r->status < 200)
    {
        StartBlock(r); // interim answer: the real one follows
        return r->state;
    }
    if (r->status == 204 || r->status == 304)
        return r->state = KemHttpReaderDone;
    if (r->chunked)
        return r->state = KemHttpReaderChunkSize;
    if (r->hasLength)
    {
        // Refused before a single body byte is read. A length of 0 goes straight to done, since no
        // further byte would come to finish it.
        if (r->contentLength > r->maxBody)
            return Fail(r, KemHttpReaderErrorBodyTooLong);
        r->remaining = r->contentLength;
        return r->state = r->remaining ? KemHttpReaderBodyLength : KemHttpReaderDone;
    }
    return r->state = KemHttpReaderBodyToClose;
}

// Reads hex digits, optional blanks and then the end or a semicolon, whose extension is ignored.
// "1A;x=1" gives 1, then 1 * 16 + 10 = 26, and stops at the semicolon; "1G" is refused.
bool ParseChunkSize(const KemString* line, uint64_t* size)
{
    const char* s = KemStringGetCStr(line);
    const char* end = s + KemStringGetLength(line);
    const char* p = s;
    uint64_t v = 0;
    int digits = 0;
    for (; p < end; ++p)
    {
        int d;
        if (*p >= '0' && *p <= '9')
            d = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            d = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F')
            d = *p - 'A' + 10;
        else
            break;
        if (++digits > 15) // past 2^60: no real chunk, and the sum would overflow
            return false;
        v = (v << 4) | (uint64_t)d;
    }
    // A line without a leading digit must not pass as size 0, which would end the body.
    if (digits == 0)
        return false;
    while (p < end && IsSpace(*p))
        ++p;
    if (p < end && *p != ';')
        return false;
    *size = v;
    return true;
}

// One complete line (without its end) in r->line for the line states.
uint32_t LineDone(KemHttpResponseReader* r)
{
    uint32_t error = KemHttpReaderErrorNone;
    // The empty line is appended as well, so a finished headerBlock ends with its blank line.
    if ((r->state == KemHttpReaderStatusLine || r->state == KemHttpReaderHeaders) &&
        (!KemStringAppend(&r->headerBlock, &r->line) || !KemStringAppendCStrLen(&r->headerBlock, "\r\n", 2)))
        return Fail(r, KemHttpReaderErrorNoMemory);
    switch (r->state)
    {
    case KemHttpReaderStatusLine:
        // headerBytes counts from the start of the answer, so a CR LF pair here can only be the
        // very first line. After a second pair the count is 4, and the empty line fails as a
        // status line.
        if (KemStringGetLength(&r->line) == 0 && r->headerBytes <= 2)
        {
            // One empty line before the answer is tolerated (it still counts against the bound).
            KemStringClear(&r->headerBlock);
            break;
        }
        if (!ParseStatusLine(r))
            return Fail(r, KemHttpReaderErrorStatusLine);
        r->state = KemHttpReaderHeaders;
        break;
    case KemHttpReaderHeaders:
        if (KemStringGetLength(&r->line) == 0)
        {
            KemStringClear(&r->line);
            return EndOfHeaders(r);
        }
        if (!HeaderLine(r, &error))
            return Fail(r, error);
        break;
    case KemHttpReaderChunkSize:
    {
        uint64_t size = 0;
        if (!ParseChunkSize(&r->line, &size))
            return Fail(r, KemHttpReaderErrorBadChunk);
        // Deliver keeps bodyBytes at or below maxBody, so the subtraction cannot wrap; adding the
        // size to bodyBytes could.
        if (size > r->maxBody - r->bodyBytes)
            return Fail(r, KemHttpReaderErrorBodyTooLong);
        r->remaining = size;
        // The trailers after the last chunk begin with a count of zero and not with what the size
        // line used.
        r->headerBytes = 0;
        // Size 0 marks the last chunk; only trailer lines follow it.
        r->state = size ? KemHttpReaderChunkData : KemHttpReaderTrailers;
        break;
    }
    case KemHttpReaderTrailers:
        // Trailer lines are dropped unread until the empty one ends the answer.
        if (KemStringGetLength(&r->line) == 0)
            r->state = KemHttpReaderDone;
        break;
    default:
        break;
    }
    KemStringClear(&r->line);
    return r->state;
}

// States whose input is gathered in r->line up to a line feed; Feed hands the others their bytes
// directly.
bool IsLineState(uint32_t state)
{
    return state == KemHttpReaderStatusLine || state == KemHttpReaderHeaders || state == KemHttpReaderChunkSize ||
           state == KemHttpReaderTrailers;
}

// Passes body bytes on and leaves the state alone on success, so the caller decides what comes
// next. The limit is checked before the sink sees anything; with a null sink the bytes are only
// counted.
uint32_t Deliver(KemHttpResponseReader* r, const uint8_t* data, uint32_t length)
{
    if (length > r->maxBody - r->bodyBytes)
        return Fail(r, KemHttpReaderErrorBodyTooLong);
    r->bodyBytes += length;
    if (r->sink && !r->sink(r->sinkContext, data, length))
        return Fail(r, KemHttpReaderErrorSink);
    return r->state;
}

} // namespace

void KemHttpResponseReaderConstruct(KemHttpResponseReader* r, uint64_t maxBody, KemHttpBodySink sink, void* sinkContext,
                                    KemAllocator* allocator)
{
    // Must come before the strings are constructed, as it would wipe them afterwards.
    memset(r, 0, sizeof *r);
    r->maxBody = maxBody;
    r->sink = sink;
    r->sinkContext = sinkContext;
    KemStringConstructDefault(&r->line, allocator);
    KemStringConstructDefault(&r->location, allocator);
    KemStringConstructDefault(&r->headerBlock, allocator);
    r->headerBytes = 0;
    StartBlock(r);
}

void KemHttpResponseReaderDestruct(KemHttpResponseReader* r)
{
    KemStringDestruct(&r->line);
    KemStringDestruct(&r->location);
    KemStringDestruct(&r->headerBlock);
}

bool KemHttpResponseReaderHasHeaders(const KemHttpResponseReader* r)
{
    // Depends on the numeric order of the states: those from KemHttpReaderBodyLength up count as
    // past the headers, so moving an enumerator changes the answer. A failed reader says no even
    // when its headers were complete.
    return r->state >= KemHttpReaderBodyLength && r->state != KemHttpReaderFailed;
}

// Takes input cut at any point and keeps what is unfinished in r for the next call. One call can
// pass through several states, for example the end of the headers and the first body bytes. Bytes
// after the end of the answer are left unread, and the result does not say how many.
uint32_t KemHttpResponseReaderFeed(KemHttpResponseReader* r, const uint8_t* data, uint32_t length)
{
    uint32_t i = 0;
    while (i < length && r->state != KemHttpReaderDone && r->state != KemHttpReaderFailed)
    {
        if (IsLineState(r->state))
        {
            // Header blocks and trailers share the header bound; a chunk-size line has its own.
            const uint32_t bound =
                r->state == KemHttpReaderChunkSize ? kMaxChunkLine : (uint32_t)KEM_WIN_HTTP_MAX_HEADER_BYTES;
            const uint8_t* start = data + i;
            // Without a line feed the rest of the input is stored as a partial line and the loop
            // ends; with one, take includes it but the stored text does not.
            const uint8_t* lf = static_cast<const uint8_t*>(memchr(start, '\n', length - i));
            uint32_t take = lf ? (uint32_t)(lf - start) + 1 : length - i;
            if (take > bound - r->headerBytes)
                return Fail(r, r->state == KemHttpReaderChunkSize ? KemHttpReaderErrorBadChunk
                                                                  : KemHttpReaderErrorHeaderTooLong);
            r->headerBytes += take;
            if (r->state == KemHttpReaderChunkSize && (r->framingBytes += take) > r->maxBody)
                return Fail(r, KemHttpReaderErrorBodyTooLong); // chunks of next to nothing, without end
            uint32_t textLength = lf ? take - 1 : take;
            if (!KemStringAppendCStrLen(&r->line, (const char*)start, textLength))
                return Fail(r, KemHttpReaderErrorNoMemory);
            i += take;
            if (!lf)
                break;
            // The CR is looked for in the gathered line and not in this input, because CR and LF
            // may come in different calls.
            uint32_t n = KemStringGetLength(&r->line);
            if (n && KemStringGetCStr(&r->line)[n - 1] == '\r')
                KemStringErase(&r->line, n - 1, 1);
            // The result is not needed: a failure or the end of the answer is in r->state, which
            // the loop condition tests.
            LineDone(r);
            continue;
        }
        switch (r->state)
        {
        case KemHttpReaderBodyLength:
        case KemHttpReaderChunkData:
        {
            uint32_t take = length - i;
            // Stops at the end of the body or chunk. With 10 bytes remaining and 25 given, 10 are
            // delivered and the other 15 go to the next state.
            if (take > r->remaining)
                take = (uint32_t)r->remaining;
            if (Deliver(r, data + i, take) == KemHttpReaderFailed)
                return r->state;
            i += take;
            r->remaining -= take;
            if (r->remaining == 0)
            {
                if (r->state == KemHttpReaderBodyLength)
                    r->state = KemHttpReaderDone;
                else
                {
                    r->state = KemHttpReaderChunkDataEnd;
                    // Remembers across calls whether the CR after the chunk has been seen.
                    r->seenCr = 0;
                }
            }
            break;
        }
        case KemHttpReaderBodyToClose:
            if (Deliver(r, data + i, length - i) == KemHttpReaderFailed)
                return r->state;
            i = length;
            break;
        case KemHttpReaderChunkDataEnd:
        {
            uint8_t c = data[i++];
            // The bytes between chunks count as framing too, so they share the limit with the size
            // lines.
            if (++r->framingBytes > r->maxBody)
                return Fail(r, KemHttpReaderErrorBodyTooLong);
            // One CR may come before the line feed and a bare line feed is accepted; a second CR
            // or any other byte means that the chunk was longer than its size said.
            if (c == '\r' && !r->seenCr)
                r->seenCr = 1;
            else if (c == '\n')
            {
                r->state = KemHttpReaderChunkSize;
                r->headerBytes = 0;
            }
            else
                return Fail(r, KemHttpReaderErrorBadChunk);
            break;
        }
        default:
            return r->state;
        }
    }
    return r->state;
}

// To be called when the connection has closed. Only a body without a stated length ends properly
// that way; any other unfinished state means the answer was cut short, while a finished or failed
// reader keeps its state.
uint32_t KemHttpResponseReaderFinish(KemHttpResponseReader* r)
{
    if (r->state == KemHttpReaderBodyToClose)
        r->state = KemHttpReaderDone;
    else if (r->state != KemHttpReaderDone && r->state != KemHttpReaderFailed)
        Fail(r, KemHttpReaderErrorTruncated);
    return r->state;
}
