/*
 * Builds and reads the messages exchanged with the proxy. The builders check their arguments, let
 * Begin allocate the exact size and write the 16-byte header, then append the payload; a refused
 * argument or failed allocation yields null. The readers test the length first and then return a
 * header word, a pointer into the received bytes or a string built from them. No state is kept
 * between calls, so the caller's buffer or message is the only data in play.
 */
#include "Cs/transport/KemCsZivraProxyMessage.h"

#include <cstdio>
#include <cstring>

namespace
{

// Most significant byte first, whatever the host order: 2007 (0x7D7) is stored as 00 00 07 D7, and
// GetU32 turns those bytes back into 2007.
void PutU32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

uint32_t GetU32(const uint8_t* p)
{
    // Each byte is widened before its shift; a plain uint8_t would be promoted to signed int, and
    // a top byte of 0x80 or more would shift into the sign bit.
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

// Constructs the buffer with room for the header and payloadLength bytes and writes the
// header; the payload is appended by the caller.
KemDataBuffer* Begin(KemDataBuffer* buffer, uint32_t type, uint32_t param, uint64_t payloadLength)
{
    // The sum below is 32-bit, so a payload above 4294967279 (0xFFFFFFFF - 16) would wrap to a
    // tiny capacity. The parameter is 64-bit so that callers can pass an unwrapped sum.
    if (payloadLength > 0xFFFFFFFFull - KEM_ZIVRA_PROXY_HEADER_SIZE)
        return nullptr;
    if (!KemDataBufferConstruct(buffer, KEM_ZIVRA_PROXY_HEADER_SIZE + (uint32_t)payloadLength,
                                KemAllocatorGetDefault()))
    {
        buffer->storage = nullptr;
        buffer->data = nullptr;
        buffer->length = 0;
        buffer->bitPos = 0;
        return nullptr;
    }
    // The zero initializer supplies the 8 reserved bytes; only the first two words are filled in.
    uint8_t header[KEM_ZIVRA_PROXY_HEADER_SIZE] = {};
    PutU32(header, type);
    PutU32(header + 4, param);
    KemDataBufferWriteBytes(buffer, header, sizeof header);
    return buffer;
}

bool HasText(const KemString* s) { return s && KemStringGetLength(s) > 0; }

// Puts the buffer in the empty state promised for refused arguments. It frees nothing, so it must
// not be used on a buffer that owns storage.
void Clear(KemDataBuffer* buffer)
{
    buffer->storage = nullptr;
    buffer->data = nullptr;
    buffer->length = 0;
    buffer->bitPos = 0;
}

} // namespace

KemDataBuffer* OpenTcpCommandConstruct(KemDataBuffer* buffer, const KemString* address)
{
    if (!buffer)
        return nullptr;
    if (!HasText(address))
    {
        Clear(buffer);
        return nullptr;
    }
    uint32_t n = KemStringGetLength(address);
    if (!Begin(buffer, KemZivraProxyOpenTcp, 0, n))
        return nullptr;
    KemDataBufferWriteBytes(buffer, KemStringGetCStr(address), n);
    return buffer;
}

KemDataBuffer* TcpDataConstruct(KemDataBuffer* buffer, const void* bytes, uint32_t length, bool clientToProxy)
{
    if (!buffer)
        return nullptr;
    if (!bytes || length == 0)
    {
        Clear(buffer);
        return nullptr;
    }
    if (!Begin(buffer, clientToProxy ? (uint32_t)KemZivraProxyTcpData : (uint32_t)KemZivraProxyTcpDataReceived, 0, length))
        return nullptr;
    KemDataBufferWriteBytes(buffer, bytes, length);
    return buffer;
}

KemDataBuffer* CreateUdpCommandConstruct(KemDataBuffer* buffer, uint16_t port)
{
    if (!buffer)
        return nullptr;
    char text[8];
    // The longest text, "65535", takes 5 characters and a terminator, so it fits in 8 bytes and n
    // is the full length. The terminator is not sent.
    int n = snprintf(text, sizeof text, "%u", (unsigned)port);
    if (!Begin(buffer, KemZivraProxyCreateUdp, 0, (uint32_t)n))
        return nullptr;
    KemDataBufferWriteBytes(buffer, text, (uint32_t)n);
    return buffer;
}

KemDataBuffer* StartUdpCommandConstruct(KemDataBuffer* buffer)
{
    if (!buffer)
        return nullptr;
    return Begin(buffer, KemZivraProxyStartUdp, 0, 0);
}

KemDataBuffer* ReplaceUdpCommandConstruct(KemDataBuffer* buffer, uint16_t port)
{
    if (!buffer)
        return nullptr;
    if (port == 0)
    {
        Clear(buffer);
        return nullptr;
    }
    return Begin(buffer, KemZivraProxyReplaceUdp, port, 0);
}

KemDataBuffer* UdpDataConstruct(KemDataBuffer* buffer, const void* datagram, uint32_t length,
                                const KemString* address)
{
    // One datagram is passed on as a list of one piece, which keeps the payload layout in a single
    // function.
    KemStreamFramerBuffer piece = {datagram, length};
    if (!buffer)
        return nullptr;
    if (!datagram || length == 0)
    {
        Clear(buffer);
        return nullptr;
    }
    return UdpDataConstructFromBufs(buffer, &piece, 1, address);
}

KemDataBuffer* UdpDataConstructFromBufs(KemDataBuffer* buffer, const KemStreamFramerBuffer* buffers,
                                        uint32_t count, const KemString* address)
{
    if (!buffer)
        return nullptr;
    // Clearing first leaves the buffer empty on each later refusal, including the one Begin makes
    // for an oversized total.
    Clear(buffer);
    if (!buffers || count == 0 || !HasText(address))
        return nullptr;
    // Summed in 64 bits because several 32-bit lengths can pass 2^32. The filter here must match
    // the one in the writing loop, or the capacity would not fit the bytes written.
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (buffers[i].data && buffers[i].length)
            total += buffers[i].length;
    if (total == 0)
        return nullptr;
    uint32_t a = KemStringGetLength(address);
    // The parameter carries the text length, since nothing else marks where the text ends: with 14
    // bytes of text and 100 of data the parameter is 14 and the message is 130 bytes long.
    if (!Begin(buffer, KemZivraProxyUdpData, a, total + a))
        return nullptr;
    KemDataBufferWriteBytes(buffer, KemStringGetCStr(address), a);
    for (uint32_t i = 0; i < count; ++i)
        if (buffers[i].data && buffers[i].length)
            KemDataBufferWriteBytes(buffer, buffers[i].data, buffers[i].length);
    return buffer;
}

KemDataBuffer* PingCommandConstruct(KemDataBuffer* buffer, uint32_t sequence, bool clientToProxy)
{
    if (!buffer)
        return nullptr;
    return Begin(buffer, clientToProxy ? (uint32_t)KemZivraProxyPing : (uint32_t)KemZivraProxyPingFromProxy, sequence, 0);
}

uint32_t ZivraProxyMessageGetType(const uint8_t* message, uint32_t length)
{
    // 0 is not one of the message types, so callers can treat it like any unknown type.
    if (!message || length < KEM_ZIVRA_PROXY_HEADER_SIZE)
        return 0;
    return GetU32(message);
}

bool ZivraProxyGetMessageParam(const uint8_t* message, uint32_t length, uint32_t* param)
{
    if (!message || length < KEM_ZIVRA_PROXY_HEADER_SIZE)
        return false;
    if (param)
        *param = GetU32(message + 4);
    return true;
}

const uint8_t* ZivraProxyGetTcpData(const uint8_t* message, uint32_t length, uint32_t* payloadLength)
{
    if (!message || length <= KEM_ZIVRA_PROXY_HEADER_SIZE)
        return nullptr;
    if (payloadLength)
        *payloadLength = length - KEM_ZIVRA_PROXY_HEADER_SIZE;
    // Points into message without copying, so it is valid only as long as the received bytes are.
    // On null, payloadLength is left unwritten.
    return message + KEM_ZIVRA_PROXY_HEADER_SIZE;
}

bool ZivraProxyGetUdpCreateSuccess(const uint8_t* message, uint32_t length, KemString* address)
{
    if (!address)
        return false;
    // Constructed before the message is checked, so that the early return also leaves a string the
    // caller can destruct.
    KemStringConstructDefault(address, KemAllocatorGetDefault());
    if (!message || length <= KEM_ZIVRA_PROXY_HEADER_SIZE)
        return false;
    return KemStringConstructCStrLen(address, reinterpret_cast<const char*>(message) + KEM_ZIVRA_PROXY_HEADER_SIZE,
                                     length - KEM_ZIVRA_PROXY_HEADER_SIZE, KemAllocatorGetDefault()) != nullptr;
}

const uint8_t* ZivraProxyGetUdpData(const uint8_t* message, uint32_t length, uint32_t* datagramLength,
                                    KemString* source)
{
    if (!source)
        return nullptr;
    KemStringConstructDefault(source, KemAllocatorGetDefault());
    if (!message || length < KEM_ZIVRA_PROXY_HEADER_SIZE)
        return nullptr;
    uint32_t a = GetU32(message + 4);
    // 64-bit sum: an announced length near 2^32 must not wrap past the check.
    if ((uint64_t)length <= (uint64_t)KEM_ZIVRA_PROXY_HEADER_SIZE + a)
        return nullptr;
    const char* text = reinterpret_cast<const char*>(message) + KEM_ZIVRA_PROXY_HEADER_SIZE;
    // The search is limited to the announced text, which the check above has shown to lie inside
    // the message.
    const void* blank = memchr(text, ' ', a);
    uint32_t kept = blank ? (uint32_t)(static_cast<const char*>(blank) - text) : a;
    if (!KemStringConstructCStrLen(source, text, kept, KemAllocatorGetDefault()))
        return nullptr;
    if (datagramLength)
        *datagramLength = length - KEM_ZIVRA_PROXY_HEADER_SIZE - a;
    // The datagram starts after the whole announced text, not after the blank. With a = 14 and a
    // blank at index 9, source keeps 9 characters and the datagram begins at offset 30.
    return message + KEM_ZIVRA_PROXY_HEADER_SIZE + a;
}
