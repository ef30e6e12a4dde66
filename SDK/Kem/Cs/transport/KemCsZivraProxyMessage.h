// KemCsZivraProxyMessage: the messages spoken with the conference proxy, the relay server
// through which the client tunnels TCP connections and UDP sockets. Every message is a
// 16-byte header (type, parameter word, 8 reserved zero bytes; big-endian) followed by a
// payload; on the connection each message travels as one packet of the packet stream
// framer, so the readers below always get a whole message.
//
// Builders construct the caller's KemDataBuffer on the default allocator with capacity
// 16 + payload and return it filled (length = message length); they return null, with the
// buffer left empty (destructing it is harmless), for an argument outside the rules or when
// the storage cannot be allocated. The callers log their own text.
//
// Readers take a received message as (bytes, length) and never read outside it.
#pragma once

#include <cstdint>

#include "Os/KemDataBuffer.h"
#include "Os/KemStreamFramer.h"
#include "Os/KemString.h"

#define KEM_ZIVRA_PROXY_HEADER_SIZE 16u

// Message types sent by the client.
enum
{
    KemZivraProxyOpenTcp = 2001,
    KemZivraProxyTcpData = 2002,
    KemZivraProxyCreateUdp = 2004,
    KemZivraProxyStartUdp = 2005,
    KemZivraProxyUdpData = 2007, // both directions
    KemZivraProxyReplaceUdp = 20042,
    KemZivraProxyPing = 20091,
};

// Message types received by the client (and the proxy-direction ping form).
enum
{
    KemZivraProxyOpenTcpSucceeded = 20010,
    KemZivraProxyOpenTcpFailed = 20011,
    KemZivraProxyTcpDataReceived = 20020,
    KemZivraProxyTcpClosed = 20032,
    KemZivraProxyCreateUdpSucceeded = 20040,
    KemZivraProxyCreateUdpFailed = 20041,
    KemZivraProxyReplaceUdpSucceeded = 20043,
    KemZivraProxyReplaceUdpFailed = 20044,
    KemZivraProxyStartUdpSucceeded = 20050,
    KemZivraProxyStartUdpFailed = 20051,
    KemZivraProxyPingResponse = 20092,
    KemZivraProxyPingFromProxy = 20097,
    KemZivraProxyUdpSendFailed = 20100,
};

// ---- Builders ----------------------------------------------------------------------------

// Open TCP (2001) naming the target as text; null when the text is missing or empty.
KemDataBuffer* OpenTcpCommandConstruct(KemDataBuffer* buffer, const KemString* address);
// TCP data: 2002 when clientToProxy, else 20020; null when bytes are missing or length is 0.
KemDataBuffer* TcpDataConstruct(KemDataBuffer* buffer, const void* bytes, uint32_t length, bool clientToProxy);
// Create Udp (2004): the requested port as decimal text ("0" for any).
KemDataBuffer* CreateUdpCommandConstruct(KemDataBuffer* buffer, uint16_t port);
// Start Udp (2005), no payload.
KemDataBuffer* StartUdpCommandConstruct(KemDataBuffer* buffer);
// Replace Udp (20042), parameter = the proxy-side port; null for port 0.
KemDataBuffer* ReplaceUdpCommandConstruct(KemDataBuffer* buffer, uint16_t port);
// Udp Data (2007), parameter = address text length, payload = address text then datagram;
// null when the datagram is missing or empty or the address text is missing or empty.
KemDataBuffer* UdpDataConstruct(KemDataBuffer* buffer, const void* datagram, uint32_t length,
                                const KemString* address);
// The same from a list of pieces: every piece with data and a non-zero length, in order.
// Null when the list is missing, count is 0, the text is empty, the pieces sum to 0 bytes
// or the message would exceed 32 bits.
KemDataBuffer* UdpDataConstructFromBufs(KemDataBuffer* buffer, const KemStreamFramerBuffer* buffers,
                                        uint32_t count, const KemString* address);
// Ping: 20091 when clientToProxy, else 20097; parameter = sequence number.
KemDataBuffer* PingCommandConstruct(KemDataBuffer* buffer, uint32_t sequence, bool clientToProxy);

// ---- Readers -----------------------------------------------------------------------------

// The type word; 0 when the message is missing or shorter than 16 bytes.
uint32_t ZivraProxyMessageGetType(const uint8_t* message, uint32_t length);
// True and the parameter word when the message has at least 16 bytes.
bool ZivraProxyGetMessageParam(const uint8_t* message, uint32_t length, uint32_t* param);
// The payload and its length; null when there is none (16 bytes or fewer).
const uint8_t* ZivraProxyGetTcpData(const uint8_t* message, uint32_t length, uint32_t* payloadLength);
// Constructs address (default allocator) from the payload of a Create Udp success; false,
// with address left empty, when there is no payload or the string cannot be built.
bool ZivraProxyGetUdpCreateSuccess(const uint8_t* message, uint32_t length, KemString* address);
// Udp Data from the proxy: constructs source (default allocator) from the address text,
// cut at its first blank, and returns the datagram after it with its length. Null, with
// source left empty, unless at least one datagram byte follows the announced address text,
// or when the string cannot be built.
const uint8_t* ZivraProxyGetUdpData(const uint8_t* message, uint32_t length, uint32_t* datagramLength,
                                    KemString* source);
