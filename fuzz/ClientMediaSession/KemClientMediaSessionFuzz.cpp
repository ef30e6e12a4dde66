// Fuzz target of the client media session's receive callbacks: datagrams handed to the RTP
// or RTCP socket of a real video connection (plain UDP, its own description negotiated so
// that the extension identifiers are known) of a session with a local source and a remote
// source, each with a secondary id. RTP packets go through the payload map with their
// extension elements, ABA and the receiver lookup; RTCP compounds through NACK, FIR, ABA
// feedback and report routing. The first input byte picks the socket (bit 0: RTCP); the rest
// is the datagram.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Client/KemClientMediaSession.h"
#include "Client/KemClientMediaSessionSources.h"
#include "Client/KemMediaConnection.h"
#include "MediaDescription/KemMediaSource.h"
#include "Os/KemAllocator.h"
#include "Os/KemOs.h"
#include "Os/KemRandom.h"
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
    KemClientMediaSession session;
    KemMediaConnection* video = nullptr;
};
World* g_world = nullptr;

KemTransportAddress* Address(KemTransportAddress* a, KemTransport* t, const char* text)
{
    return KemTransportAddressConstructFromString(a, t, text, (uint32_t)strlen(text));
}

bool Description(KemConnection* d, KemTransport* t, KemAllocator* a)
{
    KemConnectionConstruct(d, 1, KemMediaTypeVideo, KemConnectionProfileAvpf, a);
    for (uint32_t id : {KemComponentRtp, KemComponentRtcp})
    {
        KemVector_KemTransportAddress v;
        KemVector_KemTransportAddressConstructDefault(&v, a);
        KemTransportAddress addr;
        Address(&addr, t, "127.0.0.1:0");
        KemVector_KemTransportAddressPushBack(&v, &addr);
        KemTransportAddressDestruct(&addr);
        KemComponent k;
        KemComponentConstruct(&k, id, &v, a);
        KemConnectionAddComponent(d, &k);
        KemComponentDestruct(&k);
        KemVector_KemTransportAddressDestruct(&v);
    }
    KemMedia m;
    KemMediaConstruct(&m, 96, "KEMFUZZV", a);
    m.clockRate = 90000;
    KemVector_KemMediaPushBack(&d->receiveMedia, &m);
    KemMediaDestruct(&m);
    d->hasReceiveMedia = 1;
    d->hasExtHeaders = 1;
    return KemMediaConnectionParametersAddLocalExtensionHeaders(d, a) && KemMediaConnectionParametersAddFeedback(d, a);
}

void Source(KemMediaSource* s, uint32_t id, uint32_t secondary, KemAllocator* a)
{
    KemMediaSourceConstruct(s, KemMediaTypeVideo, id, a);
    s->secondaryId = secondary;
    s->hasSecondaryId = 1;
    s->enabled = 1;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KemOsInitialize();
    KemMediaInitialize();
    KemRandomInitialize();
    KemClientMediaSessionInitialize();
    KemAllocator* a = KemAllocatorGetDefault();
    g_world = new World;
    World* w = g_world;
    if (!KemSocketTimerLoopConstructAndStart(&w->loop, "Fuzz loop", 0, a) ||
        !KemUdpTransportConstruct(&w->udp, KemSocketTimerLoopGetSocketEngine(&w->loop), a) ||
        !KemTimerManagerConstruct(&w->timers, 64, 1, a))
        abort();
    KemTimerManagerSetClock(&w->timers, w->clock.clock());
    if (!KemClientMediaSessionConstruct(&w->session, "fuzz@test", "fuzz", false, nullptr, &w->timers, a, w))
        abort();
    KemConnection d;
    if (!Description(&d, KemUdpTransportGetTransport(&w->udp), a))
        abort();
    w->video = KemClientMediaSessionCreateMediaConnection(&w->session, &d);
    KemConnectionDestruct(&d);
    if (!w->video)
        abort();
    // The connection talks to itself: its own description is the negotiated one.
    KemVector_KemConnection v;
    KemVector_KemConnectionConstructDefault(&v, a);
    if (!KemClientMediaSessionGetConnections(&w->session, &v))
        abort();
    KemClientMediaSessionUpdateConnections(&w->session, &v, true);
    KemVector_KemConnectionDestruct(&v);
    KemMediaSource s;
    Source(&s, 0x11111111, 0x22222222, a);
    uint32_t error = 0;
    if (!KemClientMediaSessionRegisterLocalSource(&w->session, &s, nullptr, &error))
        abort();
    KemMediaSourceDestruct(&s);
    Source(&s, 0x33333333, 0x44444444, a);
    if (!KemClientMediaSessionRegisterRemoteSource(&w->session, &s, nullptr))
        abort();
    KemMediaSourceDestruct(&s);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 70000)
        return 0;
    World* w = g_world;
    KemTransport* t = KemUdpTransportGetTransport(&w->udp);
    KemRtpSession* rtp = KemMediaConnectionGetRtpSession(w->video);
    KemTransportAddress source;
    Address(&source, t, "127.0.0.1:5004");
    KemTransportSocket* socket = (data[0] & 1) ? rtp->rtcpSocket : rtp->rtpSocket;
    KemRtpSessionProcessPacket(&rtp->receiver, socket, data + 1, (uint32_t)(size - 1), t, &source, nullptr);
    KemTransportAddressDestruct(&source);
    return 0;
}
