// The answer reader on crafted answers, fed whole and one byte at a time: framing, interim
// answers, and every way an answer is refused.
#include <gtest/gtest.h>

#include <string>

#include "Os/testing/KemTestAllocator.h"
#include "app/Http/KemHttpResponseReader.h"
#include "app/Http/KemWinHttpStack.h"

namespace
{

// Runs crafted HTTP answers through the response reader and compares what comes out with what each
// case expects. Read builds a fresh reader for each run, feeds it the bytes whole or one at a
// time, optionally signals the close, and returns a copy of the result. Collect is the reader's
// body sink and gathers the delivered bytes in a string. The first test is a table of framings and
// refusals run in both feeding modes; the second covers small body bounds and the Location header.
bool Collect(void* context, const uint8_t* data, uint32_t length)
{
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), length);
    return true;
}

// A snapshot that owns its strings, so it stays valid after the reader and its allocator are gone.
struct Outcome
{
    uint32_t state;
    uint32_t error;
    uint32_t status;
    std::string body;
    std::string location;
};

// maxBody defaults to the stack's own 16 MiB bound; the bound tests pass 10 so that a few bytes
// cross it.
Outcome Read(const std::string& bytes, bool byteByByte, bool close, uint64_t maxBody = KEM_WIN_HTTP_MAX_BODY_BYTES)
{
    KemTestAllocator alloc;
    std::string body;
    KemHttpResponseReader r;
    // The address of body is the sink's context, so body must outlive the reader.
    KemHttpResponseReaderConstruct(&r, maxBody, &Collect, &body, alloc.get());
    uint32_t state = KemHttpReaderStatusLine;
    if (byteByByte)
    {
        // Feeding goes on after the reader is done or has failed, and only the last state is kept.
        // Both end states must therefore hold: in the "length" case six more bytes, "+extra",
        // follow the finished body.
        for (size_t i = 0; i < bytes.size(); ++i)
            state = KemHttpResponseReaderFeed(&r, reinterpret_cast<const uint8_t*>(&bytes[i]), 1);
    }
    else
        state = KemHttpResponseReaderFeed(&r, reinterpret_cast<const uint8_t*>(bytes.data()), (uint32_t)bytes.size());
    // The state after the close replaces the one from the last feed. This is where an answer
    // without a length becomes done and a cut one becomes truncated.
    if (close)
        state = KemHttpResponseReaderFinish(&r);
    // Everything is copied before the reader is destructed, since location is read from the
    // reader's own string.
    Outcome o{state, r.error, r.status, body,
              std::string(KemStringGetCStr(&r.location), KemStringGetLength(&r.location))};
    KemHttpResponseReaderDestruct(&r);
    return o;
}

TEST(KemHttpResponseReader, FramingAndRefusals)
{
    // Held as uint32_t, the type of Outcome's fields, so table entries and comparisons need no
    // casts.
    const uint32_t Done = KemHttpReaderDone, Failed = KemHttpReaderFailed;
    // The numeric cases sit just past a limit. Length 16777217 is one more than 16 MiB, and chunk
    // size 1000001 is the same number in hex. Chunk size 10000000000000001 is 2^64 + 1, which
    // would wrap to 1 in 64 bits, so it must be refused as a bad chunk rather than read as one
    // byte.
    struct Case
    {
        const char* name;
        std::string bytes;
        // True where the end of the connection matters: it either ends the body or cuts the answer
        // short. The other cases must settle from the bytes alone.
        bool close;
        uint32_t state;
        uint32_t error;
        // 0 when no status line was accepted. A failure in the headers or body still reports the
        // status already read, such as 200 for "headers cut by the close".
        uint32_t status;
        // What the sink received, also on failure: bytes that arrive before the fault are
        // delivered, as "hel" of a five-byte chunk cut by the close.
        const char* body;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello+extra", false, Done, 0, 200, "hello"},
        {"chunked with extension and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\nA\r\n, world!!!\r\n0\r\nT: v\r\n\r\n",
         false, Done, 0, 200, "hello, world!!!"},
        {"chunked wins over length",
         "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", false, Done,
         0, 200, "ab"},
        {"to the close", "HTTP/1.0 200 OK\r\n\r\nall of it", true, Done, 0, 200, "all of it"},
        {"bare line ends", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false, Done, 0, 200, "ok"},
        {"interim answer skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nx",
         false, Done, 0, 201, "x"},
        {"one empty line before the answer", "\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", false, Done, 0, 200,
         "x"},
        {"endless empty lines", std::string(1000, '\n'), false, Failed, KemHttpReaderErrorStatusLine, 0, ""},
        {"no body for 204", "HTTP/1.1 204 No Content\r\n\r\n", false, Done, 0, 204, ""},
        {"length cut by the close", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", true, Failed,
         KemHttpReaderErrorTruncated, 200, "short"},
        {"chunks cut by the close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true, Failed,
         KemHttpReaderErrorTruncated, 200, "hel"},
        {"headers cut by the close", "HTTP/1.1 200 OK\r\nContent-Le", true, Failed, KemHttpReaderErrorTruncated, 200,
         ""},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, Failed, KemHttpReaderErrorStatusLine, 0, ""},
        {"status not digits", "HTTP/1.1 2x0 OK\r\n\r\n", false, Failed, KemHttpReaderErrorStatusLine, 0, ""},
        {"header without colon", "HTTP/1.1 200 OK\r\nBroken\r\n\r\n", false, Failed, KemHttpReaderErrorBadHeader, 200,
         ""},
        {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: 12a\r\n\r\n", false, Failed,
         KemHttpReaderErrorBadLength, 200, ""},
        {"length negative", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, Failed, KemHttpReaderErrorBadLength,
         200, ""},
        {"length overflowing", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", false, Failed,
         KemHttpReaderErrorBadLength, 200, ""},
        {"two lengths that differ", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", false,
         Failed, KemHttpReaderErrorBadLength, 200, ""},
        {"length past the bound", "HTTP/1.1 200 OK\r\nContent-Length: 16777217\r\n\r\n", false, Failed,
         KemHttpReaderErrorBodyTooLong, 200, ""},
        {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, Failed,
         KemHttpReaderErrorBadChunk, 200, ""},
        {"chunk size overflowing", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000001\r\n", false,
         Failed, KemHttpReaderErrorBadChunk, 200, ""},
        {"chunk size past the bound", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000001\r\n", false, Failed,
         KemHttpReaderErrorBodyTooLong, 200, ""},
        {"chunk not followed by its line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX\r\n",
         false, Failed, KemHttpReaderErrorBadChunk, 200, "ab"},
        {"header block past its bound",
         "HTTP/1.1 200 OK\r\nX: " + std::string(KEM_WIN_HTTP_MAX_HEADER_BYTES, 'a') + "\r\n\r\n", false, Failed,
         KemHttpReaderErrorHeaderTooLong, 200, ""},
        {"endless interim answers",
         []
         {
             std::string s;
             // Each interim answer is 25 bytes, so the loop stops at 2622 copies, 65550 bytes
             // against the bound of 65536. No single one comes near the bound; the case fails only
             // if the header count runs on across interim answers.
             while (s.size() <= KEM_WIN_HTTP_MAX_HEADER_BYTES)
                 s += "HTTP/1.1 100 Continue\r\n\r\n";
             return s;
         }(),
         false, Failed, KemHttpReaderErrorHeaderTooLong, 100, ""},
        {"endless chunk-size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1" + std::string(5000, ' '),
         false, Failed, KemHttpReaderErrorBadChunk, 200, ""},
    };
    // Each case runs twice with the same expectations, so a result that depends on how the bytes
    // are split shows up as a bytewise failure.
    for (const Case& c : cases)
        for (bool byteByByte : {false, true})
        {
            Outcome o = Read(c.bytes, byteByByte, c.close);
            EXPECT_EQ(o.state, c.state) << c.name << (byteByByte ? " (bytewise)" : "");
            EXPECT_EQ(o.error, c.error) << c.name << (byteByByte ? " (bytewise)" : "");
            EXPECT_EQ(o.status, c.status) << c.name;
            EXPECT_EQ(o.body, c.body) << c.name << (byteByByte ? " (bytewise)" : "");
        }
}

TEST(KemHttpResponseReader, BodyBoundAndLocation)
{
    // A body ended by the close counts against the bound as it arrives.
    Outcome o = Read("HTTP/1.1 200 OK\r\n\r\n" + std::string(11, 'x'), false, true, 10);
    // Eleven bytes against a bound of 10, with no length announced that could have been refused up
    // front.
    EXPECT_EQ(o.state, (uint32_t)KemHttpReaderFailed);
    EXPECT_EQ(o.error, (uint32_t)KemHttpReaderErrorBodyTooLong);
    // Chunks add up against the bound too.
    o = Read("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nabcdef\r\n6\r\nghijkl\r\n0\r\n\r\n", false,
             false, 10);
    // Each chunk of 6 fits the bound of 10 by itself; the sum of 12 does not.
    EXPECT_EQ(o.error, (uint32_t)KemHttpReaderErrorBodyTooLong);
    // So does the framing of many tiny chunks: 3 body bytes, 15 bytes around them.
    o = Read("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n1\r\nb\r\n1\r\nc\r\n", false, false, 10);
    EXPECT_EQ(o.error, (uint32_t)KemHttpReaderErrorBodyTooLong);
    // The first two chunks reach the sink and the third does not, although three body bytes alone
    // would fit the bound of 10.
    EXPECT_EQ(o.body.size(), 2u);
    o = Read("HTTP/1.1 302 Found\r\nlocation:   https://portal.test/x?y=1  \r\nContent-Length: 0\r\n\r\n", true, false);
    EXPECT_EQ(o.state, (uint32_t)KemHttpReaderDone);
    // The header name matches in lower case, and the blanks on both sides of the value are dropped
    // while the query stays whole. Fed bytewise, so the value is also pieced together across
    // feeds.
    EXPECT_EQ(o.location, "https://portal.test/x?y=1");
}

} // namespace
