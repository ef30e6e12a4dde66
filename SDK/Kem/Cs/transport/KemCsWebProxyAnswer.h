// KemCsWebProxyAnswer: the reader of a web proxy's answer to CONNECT. Bytes arrive in
// chunks of any size; the reader skips whatever precedes "HTTP", keeps the header block up
// to its empty line and hands it over whole, leaving the bytes after it (tunnel data or a
// 407 answer's body) to the caller. The parser then judges the block: the three-digit
// status code, the Proxy-Authenticate challenge of the first allowed scheme (Basic, NTLM,
// Negotiate) with its token decoded, and the Content-Length of the body to skip. Header
// names are matched without regard to case; continuation lines are not joined.
//
// Pure functions over bytes: nothing is logged (the caller logs its own text from the
// result codes), nothing outside the given bytes is read, at most
// KEM_CS_WEB_PROXY_MAX_RESPONSE bytes are examined per answer. A reader record belongs to
// one connection; the caller serialises calls on it.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemString.h"

// Authentication schemes (also printed in log lines).
enum
{
    KemCsWebProxySchemeNone = 1,
    KemCsWebProxySchemeBasic = 2,
    KemCsWebProxySchemeNtlm = 3,
    KemCsWebProxySchemeNegotiate = 4
};

// The bit of a scheme in the allowed-schemes word of KemCsWebProxyAnswerParse.
#define KEM_CS_WEB_PROXY_SCHEME_BIT(scheme) (1u << (scheme))

// Examined answer bytes after which a connection gives up.
#define KEM_CS_WEB_PROXY_MAX_RESPONSE 0x10000u

// The state of one answer being received.
struct KemCsWebProxyAnswerReader
{
    KemAllocator* allocator;
    KemString saved;      // header bytes of earlier chunks (after "HTTP")
    uint8_t savedPresent;
    uint32_t httpMatch;   // position in "HTTP"
    uint32_t endMatch;    // position in "\r\n\r\n"
    uint32_t examined;    // answer bytes examined
};

// Results of KemCsWebProxyAnswerReaderFeed.
enum
{
    KemCsWebProxyAnswerMore = 0,     // the header block is not complete yet
    KemCsWebProxyAnswerComplete = 1, // answer constructed; consumed = bytes of this chunk used
    KemCsWebProxyAnswerTooLong = 2,  // the bound was passed before the header block ended
    KemCsWebProxyAnswerSaveFailed = 3,  // no memory to keep the chunk's header bytes
    KemCsWebProxyAnswerBuildFailed = 4, // no memory for the whole header block
};

// Results of KemCsWebProxyAnswerParse.
enum
{
    KemCsWebProxyAnswerOk = 0,              // 200, or 407 with an allowed challenge
    KemCsWebProxyAnswerNoStatusLine = 1,    // no line end at all
    KemCsWebProxyAnswerUnexpectedStatus = 2,// any other status line (statusLine says which)
    KemCsWebProxyAnswerNoDelimiter = 3,     // a Proxy-Authenticate line without ':'
    KemCsWebProxyAnswerEmptyChallenge = 4,  // a Proxy-Authenticate header with no value
    KemCsWebProxyAnswerNoMemory = 5,        // no memory to decode the token
    KemCsWebProxyAnswerBadToken = 6,        // the token is not base64
    KemCsWebProxyAnswerNoSupportedScheme = 7 // a 407 without an allowed challenge
};

// What the parser takes from a header block.
struct KemCsWebProxyAnswer
{
    int statusCode;          // -1 when the status line has no "HTTP/d.d ddd" form
    const char* statusLine;  // into the parsed text, without its line end
    uint32_t statusLineLength;
    uint32_t scheme;         // of the first allowed challenge of a 407; 0 for none
    bool tokenPresent;       // NTLM/Negotiate token after the scheme's name
    KemString token;         // its decoded bytes (constructed only when tokenPresent)
    uint32_t contentLength;  // of a 407's body; saturates at 2^32-1
};

// Called for each challenge of a scheme not allowed, met before an allowed one; name is
// the scheme's name only (the rest of the line may carry a token that must not be logged).
typedef void (*KemCsWebProxyAnswerSkippedFn)(void* context, const char* name, uint32_t length);

// Sets a reader to the start of an answer; keeps allocator for the bytes it saves.
void KemCsWebProxyAnswerReaderConstruct(KemCsWebProxyAnswerReader* reader, KemAllocator* allocator);
// Forgets a partial answer (the reader is then as constructed).
void KemCsWebProxyAnswerReaderReset(KemCsWebProxyAnswerReader* reader);
// Releases what the reader saved.
void KemCsWebProxyAnswerReaderDestruct(KemCsWebProxyAnswerReader* reader);

// Feeds a chunk. On Complete, answer is constructed (the reader's allocator) holding the
// header block from "HTTP" to its empty line inclusive, consumed is the bytes of the chunk
// up to that end, and the reader is ready for the next answer. On every other result,
// answer is not constructed and consumed = length. After TooLong or a failure the reader
// must be reset before it is fed again.
uint32_t KemCsWebProxyAnswerReaderFeed(KemCsWebProxyAnswerReader* reader, const uint8_t* data, uint32_t length,
                                       uint32_t* consumed, KemString* answer);

// The status code of a status line "HTTP/d.d ddd[ reason]"; -1 when it has no such form.
int KemCsWebProxyAnswerStatusCode(const char* line, uint32_t length);

// Parses a header block of length bytes (as Feed gives it). A 200 answer is accepted
// without reading its headers; a 407 yields the first Proxy-Authenticate challenge whose
// scheme has its bit set in allowed, and the Content-Length. out is filled whatever the
// result; its token is constructed (allocator) only when Ok and tokenPresent. skipped, when
// not null, hears of challenges of other schemes.
uint32_t KemCsWebProxyAnswerParse(const char* text, uint32_t length, uint32_t allowed, KemAllocator* allocator,
                                  KemCsWebProxyAnswer* out, KemCsWebProxyAnswerSkippedFn skipped, void* context);
// Releases the token of a parsed answer.
void KemCsWebProxyAnswerDestruct(KemCsWebProxyAnswer* answer);
