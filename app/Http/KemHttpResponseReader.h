// KemHttpResponseReader: the reader of one HTTP/1.1 answer as it arrives in pieces of any
// size: the status line, the header block (at most KEM_WIN_HTTP_MAX_HEADER_BYTES, interim answers included)
// and the body framed by Content-Length, by chunks or by the end of the connection. Interim
// 1xx answers are skipped. The body goes to a sink as it is decoded, at most maxBody bytes.
//
// Pure functions over bytes: nothing is logged, nothing outside the given bytes is read. A
// Content-Length or chunk size that does not parse or overflows, a malformed status line or
// header block, or a body past its bound ends the reader with an error. One reader per
// answer; the caller serialises calls.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemString.h"

// Where the reader stands.
enum
{
    KemHttpReaderStatusLine = 0,
    KemHttpReaderHeaders = 1,
    KemHttpReaderBodyLength = 2,  // Content-Length bytes to go
    KemHttpReaderBodyToClose = 3, // body until the connection ends
    KemHttpReaderChunkSize = 4,
    KemHttpReaderChunkData = 5,
    KemHttpReaderChunkDataEnd = 6, // the CR LF after a chunk
    KemHttpReaderTrailers = 7,
    KemHttpReaderDone = 8,
    KemHttpReaderFailed = 9
};

// Why a reader failed.
enum
{
    KemHttpReaderErrorNone = 0,
    KemHttpReaderErrorStatusLine = 1,    // not "HTTP/d.d ddd"
    KemHttpReaderErrorHeaderTooLong = 2, // a header block past its bound
    KemHttpReaderErrorBadHeader = 3,     // a header line without ':' or with a NUL
    KemHttpReaderErrorBadLength = 4,     // Content-Length not a number, overflowing, or two that differ
    KemHttpReaderErrorBadChunk = 5,      // chunk size not hex, overflowing, or a chunk not followed by CR LF
    KemHttpReaderErrorBodyTooLong = 6,   // more body than the bound
    KemHttpReaderErrorSink = 7,          // the sink refused the bytes
    KemHttpReaderErrorTruncated = 8,     // the connection ended inside the answer
    KemHttpReaderErrorNoMemory = 9
};

// Receives body bytes; false stops the reader (KemHttpReaderErrorSink).
typedef bool (*KemHttpBodySink)(void* context, const uint8_t* data, uint32_t length);

struct KemHttpResponseReader
{
    uint32_t state;
    uint32_t error;
    uint32_t status; // of the final answer (valid from the body states on)
    uint64_t maxBody;
    uint64_t contentLength; // valid when hasLength
    uint8_t hasLength;
    uint8_t chunked;
    uint8_t seenCr;        // inside a line: the last byte was CR
    uint64_t remaining;    // of the body or the current chunk
    uint64_t bodyBytes;    // delivered to the sink
    uint32_t headerBytes;  // of the current block
    uint64_t framingBytes; // chunk-size lines and chunk ends so far; bounded like the body
    KemString line;        // the line being collected
    KemString location;    // the Location header of the final answer
    KemString headerBlock; // status line and headers of the current answer, lines ended by CR LF
    KemHttpBodySink sink;
    void* sinkContext;
};

// Sets up a reader for an answer with at most maxBody body bytes.
void KemHttpResponseReaderConstruct(KemHttpResponseReader* reader, uint64_t maxBody, KemHttpBodySink sink,
                                    void* sinkContext, KemAllocator* allocator);
void KemHttpResponseReaderDestruct(KemHttpResponseReader* reader);
// Feeds bytes; returns the state after them (Done or Failed end the answer; bytes after the
// end are ignored).
uint32_t KemHttpResponseReaderFeed(KemHttpResponseReader* reader, const uint8_t* data, uint32_t length);
// The connection ended: a body read to the close is then complete; anything else not Done
// fails with Truncated. Returns the final state.
uint32_t KemHttpResponseReaderFinish(KemHttpResponseReader* reader);
// True once the status line and headers of the final answer are in.
bool KemHttpResponseReaderHasHeaders(const KemHttpResponseReader* reader);
