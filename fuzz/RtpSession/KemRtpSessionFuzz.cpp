// Fuzz target of the RTP session's datagram path (no SRTP): the first input byte chooses the
// socket (bit 0: RTCP) and the source (bit 1: a public address, else a private one; bits 2-3
// the source port), the rest is the datagram, handed to the session as the UDP transport
// would. The owner checks that what it is given lies within the datagram.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Os/KemAllocator.h"
#include "Os/KemOs.h"
#include "Os/testing/KemVirtualClock.h"
#include "Rtp/KemRtp.h"
#include "Rtp/KemRtpSession.h"
#include "Transport/KemSocketTimerLoop.h"
#include "Transport/KemUdpTransport.h"

namespace
{

struct World
{
    KemSocketTimerLoop loop;
    KemUdpTransport udp;
    KemVirtualClock clock;
    KemTimerManager timers;
    KemConnection params;
    KemRtpSession session;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
};
World* g_world = nullptr;

void OnRtp(KemRtpSession*, const KemRtpHeader* h, const KemDataBuffer* payload, bool,
           const KemSocketListenerPacketInfo*)
{
    if (h->csrcCount > 15 || payload->length > g_world->length)
        abort();
    // Every payload byte is read, so a view past the datagram shows up in the sanitizers.
    volatile uint32_t sum = 0;
    for (uint32_t i = 0; i < payload->length; ++i)
        sum = sum + payload->data[i];
}

bool OnRtcp(KemRtpSession*, const KemRtcpSubpacket*)
{
    return true;
}

KemTransportAddress* Address(KemTransportAddress* a, KemTransport* t, const char* text)
{
    return KemTransportAddressConstructFromString(a, t, text, (uint32_t)strlen(text));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KemOsInitialize();
    KemRtpInitialize();
    KemAllocator* a = KemAllocatorGetDefault();
    g_world = new World;
    World* w = g_world;
    if (!KemSocketTimerLoopConstructAndStart(&w->loop, "Fuzz loop", 0, a) ||
        !KemUdpTransportConstruct(&w->udp, KemSocketTimerLoopGetSocketEngine(&w->loop), a) ||
        !KemTimerManagerConstruct(&w->timers, 16, 1, a))
        abort();
    KemTimerManagerSetClock(&w->timers, w->clock.clock());
    KemTransport* t = KemUdpTransportGetTransport(&w->udp);
    KemConnectionConstruct(&w->params, 1, KemMediaTypeAudio, KemConnectionProfileAvp, a);
    KemVector_KemTransportAddress local, remote;
    KemVector_KemTransportAddressConstructDefault(&local, a);
    KemVector_KemTransportAddressConstructDefault(&remote, a);
    KemTransportAddress addr;
    Address(&addr, t, "127.0.0.1:0");
    KemVector_KemTransportAddressPushBack(&local, &addr);
    KemTransportAddressDestruct(&addr);
    // A private destination, so that public sources may latch it.
    Address(&addr, t, "192.168.1.5:9");
    KemVector_KemTransportAddressPushBack(&remote, &addr);
    KemTransportAddressDestruct(&addr);
    if (!KemRtpSessionConstructFull(&w->session, KEM_RTCP_PROFILE_AVPF, 1, &OnRtp, &OnRtcp, nullptr, nullptr, nullptr,
                                    &w->timers, KEM_RTCP_AVP_REGULAR_INTERVAL, 90000, nullptr, 25000, &local, nullptr,
                                    nullptr, &w->params, nullptr, nullptr, a) ||
        !KemRtpSessionSetDestinations(&w->session, &remote, nullptr, &w->params, nullptr))
        abort();
    KemVector_KemTransportAddressDestruct(&local);
    KemVector_KemTransportAddressDestruct(&remote);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 70000)
        return 0;
    World* w = g_world;
    KemTransport* t = KemUdpTransportGetTransport(&w->udp);
    const uint8_t mode = data[0];
    char text[64];
    snprintf(text, sizeof text, "%s:%u", (mode & 2) ? "203.0.113.7" : "10.0.0.9", 5000u + ((mode >> 2) & 3));
    KemTransportAddress source;
    Address(&source, t, text);
    w->data = data + 1;
    w->length = (uint32_t)(size - 1);
    KemTransportSocket* socket = (mode & 1) ? w->session.rtcpSocket : w->session.rtpSocket;
    KemRtpSessionProcessPacket(&w->session.receiver, socket, data + 1, (uint32_t)(size - 1), t, &source, nullptr);
    KemTransportAddressDestruct(&source);
    return 0;
}
