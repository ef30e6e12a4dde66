// Fuzz target of the proxy message readers: every reader on the raw input as one message,
// and the same input cut into messages by the packet framer as the tunnels receive them.
// Whatever the bytes, no reader looks outside the message, and what a reader returns lies
// inside it and agrees with the header.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Cs/transport/KemCsZivraProxyMessage.h"
#include "Transport/KemPacketStreamFramer.h"

namespace
{

void Check(bool condition)
{
    if (!condition)
        abort();
}

void ReadAll(const uint8_t* m, uint32_t n)
{
    uint32_t type = ZivraProxyMessageGetType(m, n);
    uint32_t param = 0;
    bool hasParam = ZivraProxyGetMessageParam(m, n, &param);
    Check(hasParam == (n >= 16));
    Check(hasParam || type == 0);

    uint32_t len = 0;
    const uint8_t* p = ZivraProxyGetTcpData(m, n, &len);
    if (p)
        Check(p == m + 16 && len == n - 16 && len > 0);

    KemString text;
    if (ZivraProxyGetUdpCreateSuccess(m, n, &text))
        Check(KemStringGetLength(&text) == n - 16 && memcmp(KemStringGetCStr(&text), m + 16, n - 16) == 0);
    KemStringDestruct(&text);

    uint32_t dlen = 0;
    const uint8_t* d = ZivraProxyGetUdpData(m, n, &dlen, &text);
    if (d)
    {
        Check(dlen > 0 && d >= m + 16 && d + dlen == m + n);
        Check(KemStringGetLength(&text) <= param && memchr(KemStringGetCStr(&text), ' ', KemStringGetLength(&text)) == nullptr);
        Check((uint64_t)16 + param + dlen == n);
    }
    KemStringDestruct(&text);
}

void OnPacket(KemStreamFramer*, const uint8_t* data, uint32_t length, bool complete, uintptr_t, void*)
{
    Check(complete);
    // A copy of exactly the message, so any read past it is caught.
    uint8_t* copy = static_cast<uint8_t*>(malloc(length ? length : 1));
    if (length)
        memcpy(copy, data, length);
    ReadAll(copy, length);
    free(copy);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1u << 20)
        return 0;
    uint8_t* copy = static_cast<uint8_t*>(malloc(size ? size : 1));
    if (size)
        memcpy(copy, data, size);
    ReadAll(copy, (uint32_t)size);
    free(copy);

    KemPacketStreamFramer framer;
    KemPacketStreamFramerConstruct(&framer, true, KemAllocatorGetDefault());
    KemPacketStreamFramerSetMaxPacketLength(&framer, 70000);
    KemStreamFramerDataReceived(KemPacketStreamFramerGetBase(&framer), data, (uint32_t)size, 0, &OnPacket, nullptr);
    KemPacketStreamFramerDestruct(&framer);
    return 0;
}
