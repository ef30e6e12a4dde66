// Fuzz target of a web proxy's answer to CONNECT: the reader, fed the bytes in chunks of a
// size the input chooses, and the parser of every header block it hands over must stay
// inside the bytes given and keep their bound, whatever the proxy sends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Os/KemAllocator.h"
#include "Os/KemString.h"
#include "Cs/transport/KemCsWebProxyAnswer.h"

namespace
{

void Parse(const char* text, uint32_t length, KemAllocator* a)
{
    const uint32_t all = KEM_CS_WEB_PROXY_SCHEME_BIT(KemCsWebProxySchemeBasic) |
                         KEM_CS_WEB_PROXY_SCHEME_BIT(KemCsWebProxySchemeNtlm) |
                         KEM_CS_WEB_PROXY_SCHEME_BIT(KemCsWebProxySchemeNegotiate);
    KemCsWebProxyAnswer answer;
    if (KemCsWebProxyAnswerParse(text, length, all, a, &answer, nullptr, nullptr) == KemCsWebProxyAnswerOk)
    {
        if (answer.statusLineLength > length || (answer.tokenPresent && answer.scheme == KemCsWebProxySchemeBasic))
            abort();
        KemCsWebProxyAnswerDestruct(&answer);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 17))
        return 0;
    // The first byte chooses the chunk size; the rest is what the proxy sends.
    uint32_t chunk = data[0] ? data[0] : 256;
    uint32_t length = (uint32_t)size - 1;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[length ? length : 1]);
    if (length)
        memcpy(bytes.get(), data + 1, length);

    KemAllocator* a = KemAllocatorGetDefault();
    KemCsWebProxyAnswerReader reader;
    KemCsWebProxyAnswerReaderConstruct(&reader, a);
    for (uint32_t at = 0; at < length;)
    {
        uint32_t n = length - at < chunk ? length - at : chunk;
        uint32_t consumed = 0;
        KemString block;
        uint32_t result = KemCsWebProxyAnswerReaderFeed(&reader, bytes.get() + at, n, &consumed, &block);
        if (consumed > n || (result != KemCsWebProxyAnswerComplete && consumed != n))
            abort();
        if (result == KemCsWebProxyAnswerComplete)
        {
            if (KemStringGetLength(&block) > KEM_CS_WEB_PROXY_MAX_RESPONSE + 4)
                abort();
            Parse(KemStringGetCStr(&block), KemStringGetLength(&block), a);
            KemStringDestruct(&block);
        }
        else if (result != KemCsWebProxyAnswerMore)
            KemCsWebProxyAnswerReaderReset(&reader);
        at += consumed;
    }
    KemCsWebProxyAnswerReaderDestruct(&reader);

    // The parser alone, on the raw bytes (an exact-size copy catches any read past them).
    Parse(reinterpret_cast<const char*>(bytes.get()), length, a);
    return 0;
}
