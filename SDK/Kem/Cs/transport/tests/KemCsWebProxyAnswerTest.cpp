#include <gtest/gtest.h>

#include <string>

#include "Cs/transport/KemCsWebProxyAnswer.h"

namespace
{

const uint32_t kAll = KEM_CS_WEB_PROXY_SCHEME_BIT(KemCsWebProxySchemeBasic) |
                      KEM_CS_WEB_PROXY_SCHEME_BIT(KemCsWebProxySchemeNtlm) |
                      KEM_CS_WEB_PROXY_SCHEME_BIT(KemCsWebProxySchemeNegotiate);
const uint32_t kNoBasic = kAll & ~KEM_CS_WEB_PROXY_SCHEME_BIT(KemCsWebProxySchemeBasic);

struct Reader
{
    KemCsWebProxyAnswerReader r;
    Reader() { KemCsWebProxyAnswerReaderConstruct(&r, KemAllocatorGetDefault()); }
    ~Reader() { KemCsWebProxyAnswerReaderDestruct(&r); }

    // Feeds text in chunks of the given size; block = the header block handed over, rest =
    // the bytes after it in the chunk that completed it. Returns the last result.
    uint32_t Feed(const std::string& text, size_t chunk, std::string* block, std::string* rest)
    {
        uint32_t result = KemCsWebProxyAnswerMore;
        for (size_t at = 0; at < text.size() && result == KemCsWebProxyAnswerMore; at += chunk)
        {
            uint32_t n = (uint32_t)std::min(chunk, text.size() - at);
            uint32_t consumed = 0;
            KemString answer;
            result = KemCsWebProxyAnswerReaderFeed(&r, reinterpret_cast<const uint8_t*>(text.data() + at), n,
                                                   &consumed, &answer);
            if (result == KemCsWebProxyAnswerComplete)
            {
                block->assign(KemStringGetCStr(&answer), KemStringGetLength(&answer));
                rest->assign(text, at + consumed, n - consumed);
                KemStringDestruct(&answer);
            }
            else
                EXPECT_EQ(consumed, n);
        }
        return result;
    }
};

// The header block is found whatever the chunking; leading noise is dropped and the bytes
// past the empty line stay with the caller.
TEST(KemCsWebProxyAnswerTest, ReaderFindsTheHeaderBlockInAnyChunking)
{
    struct Case
    {
        const char* name;
        std::string input;
        std::string block;
        std::string rest;
    } cases[] = {
        {"plain", "HTTP/1.1 200 OK\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n", ""},
        {"tunnel bytes after", "HTTP/1.0 200 OK\r\nVia: x\r\n\r\nEARLY", "HTTP/1.0 200 OK\r\nVia: x\r\n\r\n", "EARLY"},
        {"noise before", "xxHTTHTTP/1.0 200 Yes\r\n\r\n", "HTTP/1.0 200 Yes\r\n\r\n", ""},
        {"lone line ends", "HTTP/1.1 407 x\r\n\rA: b\n\r\n\r\nbody", "HTTP/1.1 407 x\r\n\rA: b\n\r\n\r\n", "body"},
        {"an answer in the body", "HTTP/1.1 407 x\r\nContent-Length: 21\r\n\r\nHTTP/1.1 200 fake\r\n\r\n",
         "HTTP/1.1 407 x\r\nContent-Length: 21\r\n\r\n", "HTTP/1.1 200 fake\r\n\r\n"},
    };
    for (const Case& k : cases)
        for (size_t chunk : {(size_t)1, (size_t)3, (size_t)7, k.input.size()})
        {
            SCOPED_TRACE(std::string(k.name) + ", chunk " + std::to_string(chunk));
            Reader reader;
            std::string block, rest;
            ASSERT_EQ(reader.Feed(k.input, chunk, &block, &rest), (uint32_t)KemCsWebProxyAnswerComplete);
            EXPECT_EQ(block, k.block);
            // Small chunks end at the terminator, so only the whole-input feed sees the rest.
            if (chunk == k.input.size())
            {
                EXPECT_EQ(rest, k.rest);
            }
        }
}

// At most 64 KiB are examined: a header block that ends just inside passes, one that goes
// on (or noise that never reaches "HTTP") is refused, and a reset reader starts afresh.
TEST(KemCsWebProxyAnswerTest, ReaderKeepsItsBound)
{
    const std::string head = "HTTP/1.1 200 OK\r\nX: ";
    const std::string tail = "\r\n\r\n";
    // Examined: 3 bytes of "HTTP", then every byte after it but the last.
    const size_t fits = KEM_CS_WEB_PROXY_MAX_RESPONSE - 3 - (head.size() - 4) - tail.size() + 1;
    struct Case
    {
        const char* name;
        std::string input;
        uint32_t result;
    } cases[] = {
        {"header at the bound", head + std::string(fits, 'a') + tail, KemCsWebProxyAnswerComplete},
        {"header one past the bound", head + std::string(fits + 1, 'a') + tail, KemCsWebProxyAnswerTooLong},
        {"endless header", head + std::string(70000, 'a'), KemCsWebProxyAnswerTooLong},
        {"never an answer", std::string(70000, 'H'), KemCsWebProxyAnswerTooLong},
        {"unfinished", head, KemCsWebProxyAnswerMore},
    };
    for (const Case& k : cases)
        for (size_t chunk : {(size_t)4096, k.input.size()})
        {
            SCOPED_TRACE(std::string(k.name) + ", chunk " + std::to_string(chunk));
            Reader reader;
            std::string block, rest;
            EXPECT_EQ(reader.Feed(k.input, chunk, &block, &rest), k.result);
            KemCsWebProxyAnswerReaderReset(&reader.r);
            EXPECT_EQ(reader.Feed("HTTP/1.0 200 OK\r\n\r\n", 5, &block, &rest), (uint32_t)KemCsWebProxyAnswerComplete);
            EXPECT_EQ(block, "HTTP/1.0 200 OK\r\n\r\n");
        }
}

void Skipped(void* context, const char* name, uint32_t length)
{
    static_cast<std::string*>(context)->append(name, length).append(",");
}

// Status codes, header names in any case, several challenges, the token and body length.
TEST(KemCsWebProxyAnswerTest, ParserJudgesStatusAndChallenges)
{
    struct Case
    {
        const char* name;
        std::string text;
        uint32_t allowed;
        uint32_t result;
        int status;
        uint32_t scheme;
        std::string token; // decoded; "-" for none
        uint32_t contentLength;
        std::string skipped;
    } cases[] = {
        {"200", "HTTP/1.1 200 Connection established\r\nProxy-Authenticate: x\r\n\r\n", kAll,
         KemCsWebProxyAnswerOk, 200, 0, "-", 0, ""},
        {"200 without a reason", "HTTP/1.0 200\r\n\r\n", kAll, KemCsWebProxyAnswerOk, 200, 0, "-", 0, ""},
        {"403", "HTTP/1.1 403 Forbidden\r\n\r\n", kAll, KemCsWebProxyAnswerUnexpectedStatus, 403, 0, "-", 0, ""},
        {"four digits", "HTTP/1.1 2000 OK\r\n\r\n", kAll, KemCsWebProxyAnswerUnexpectedStatus, -1, 0, "-", 0, ""},
        {"code after the reason", "HTTP/1.1 OK 200\r\n\r\n", kAll, KemCsWebProxyAnswerUnexpectedStatus, -1, 0, "-",
         0, ""},
        {"no version", "HTTP 200 OK\r\n\r\n", kAll, KemCsWebProxyAnswerUnexpectedStatus, -1, 0, "-", 0, ""},
        {"no line end", "HTTP/1.1 200 OK", kAll, KemCsWebProxyAnswerNoStatusLine, -1, 0, "-", 0, ""},
        {"basic", "HTTP/1.1 407 x\r\nProxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 12\r\n\r\n", kAll,
         KemCsWebProxyAnswerOk, 407, KemCsWebProxySchemeBasic, "-", 12, ""},
        {"ntlm token, names in any case",
         "HTTP/1.1 407 x\r\nPROXY-authenticate:\tntlm  TlRMTVNTUAACAAAA \r\ncontent-LENGTH : 5\r\n\r\n", kAll,
         KemCsWebProxyAnswerOk, 407, KemCsWebProxySchemeNtlm, std::string("NTLMSSP\0\2\0\0\0", 12), 5, ""},
        {"first allowed of several", "HTTP/1.1 407 x\r\nProxy-Authenticate: Digest nonce=1\r\nProxy-Authenticate: "
         "Basic realm=r\r\nProxy-Authenticate: Negotiate YWJj\r\nProxy-Authenticate: NTLM\r\n\r\n", kNoBasic,
         KemCsWebProxyAnswerOk, 407, KemCsWebProxySchemeNegotiate, "abc", 0, "Digest,Basic,"},
        {"negotiate without token", "HTTP/1.1 407 x\r\nProxy-Authenticate: Negotiate\r\n\r\n", kAll,
         KemCsWebProxyAnswerOk, 407, KemCsWebProxySchemeNegotiate, "-", 0, ""},
        {"folded line not joined", "HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM\r\n YWJj\r\n\r\n", kAll,
         KemCsWebProxyAnswerOk, 407, KemCsWebProxySchemeNtlm, "-", 0, ""},
        {"huge length saturates", "HTTP/1.1 407 x\r\nProxy-Authenticate: Basic\r\nContent-Length: 99999999999\r\n\r\n",
         kAll, KemCsWebProxyAnswerOk, 407, KemCsWebProxySchemeBasic, "-", 0xFFFFFFFFu, ""},
        {"headers after the empty line ignored", "HTTP/1.1 407 x\r\n\r\nProxy-Authenticate: Basic\r\n\r\n", kAll,
         KemCsWebProxyAnswerNoSupportedScheme, 407, 0, "-", 0, ""},
        {"only unsupported", "HTTP/1.1 407 x\r\nProxy-Authenticate: Basic\r\n\r\n", kNoBasic,
         KemCsWebProxyAnswerNoSupportedScheme, 407, 0, "-", 0, "Basic,"},
        {"no colon", "HTTP/1.1 407 x\r\nProxy-Authenticate: Basic\r\nProxy-Authenticate NTLM\r\n\r\n", kAll,
         KemCsWebProxyAnswerNoDelimiter, 407, 0, "-", 0, ""},
        {"empty challenge", "HTTP/1.1 407 x\r\nProxy-Authenticate:  \r\n\r\n", kAll,
         KemCsWebProxyAnswerEmptyChallenge, 407, 0, "-", 0, ""},
        {"token not base64", "HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM ab*d\r\n\r\n", kAll,
         KemCsWebProxyAnswerBadToken, 407, 0, "-", 0, ""},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        KemCsWebProxyAnswer a;
        std::string skipped;
        uint32_t result = KemCsWebProxyAnswerParse(k.text.data(), (uint32_t)k.text.size(), k.allowed,
                                                   KemAllocatorGetDefault(), &a, Skipped, &skipped);
        EXPECT_EQ(result, k.result);
        EXPECT_EQ(a.statusCode, k.status);
        EXPECT_EQ(skipped, k.skipped);
        if (result != KemCsWebProxyAnswerOk)
        {
            EXPECT_FALSE(a.tokenPresent);
            continue;
        }
        EXPECT_EQ(a.scheme, k.scheme);
        EXPECT_EQ(a.contentLength, k.contentLength);
        EXPECT_EQ(a.tokenPresent ? std::string(KemStringGetCStr(&a.token), KemStringGetLength(&a.token)) : "-",
                  k.token);
        KemCsWebProxyAnswerDestruct(&a);
    }
}

} // namespace
