#include "Client/testing/KemClientSessionTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "Client/KemClientMediaSessionPlugIn.h"
#include "Client/KemClientMediaSessionSources.h"
#include "Client/KemClientSender.h"
#include "Client/KemMediaConnection.h"
#include "Client/testing/KemClientGathered.h"
#include "Os/KemOs.h"
#include "Os/KemRandom.h"
#include "Rtp/KemRtp.h"

namespace kem_client_session_test
{

KemAllocator* Alloc() { return KemAllocatorGetDefault(); }

bool WaitUntil(const std::function<bool()>& pred, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::vector<uint32_t> Side::UnknownSources()
{
    std::lock_guard<std::mutex> g(m);
    return unknownSources;
}

std::vector<uint32_t> Side::ObservedSsrcs()
{
    std::lock_guard<std::mutex> g(m);
    return observedSsrcs;
}

Side::~Side()
{
    if (built)
        KemClientMediaSessionDestruct(&session);
}

namespace
{
// Hooks run inside the session's gate: one that finds it not open ran after shutdown began.
void CheckGate(Side* side)
{
    KemSessionEntryGate* gate = &side->session.gate;
    KemMutexGuard g(&gate->lock);
    if (gate->state != KemSessionEntryGateOpen)
        side->hooksAfterClose.fetch_add(1);
}

bool OnRtp(KemClientMediaSession* s, const KemRtpHeader* header, const KemDataBuffer* payload, bool, void*)
{
    Side* side = Side::Of(s);
    CheckGate(side);
    {
        std::lock_guard<std::mutex> g(side->m);
        side->observedSsrcs.push_back(header->ssrc);
    }
    if (side->onRtp)
        side->onRtp(header, payload);
    return false;
}

void OnRtcp(KemClientMediaSession* s, uint32_t mediaType, const KemRtcpSubpacket* subpacket, void*)
{
    Side* side = Side::Of(s);
    CheckGate(side);
    if (mediaType < KEM_CLIENT_MEDIA_TYPES &&
        (subpacket->packetType == KemRtcpTypeSr || subpacket->packetType == KemRtcpTypeRr))
        ++side->reportsReceived[mediaType];
}

void OnMedia(KemClientMediaSession* s, uint32_t sourceId, void*, void*, uint32_t payloadType,
             const KemMediaFrame* frame)
{
    Side* side = Side::Of(s);
    if (side->onMedia)
        side->onMedia(sourceId, payloadType, frame);
}

bool OnUnknownSource(KemClientMediaSession* s, uint32_t id, uint32_t mediaType, uint32_t payloadType, void*)
{
    Side* side = Side::Of(s);
    CheckGate(side);
    {
        std::lock_guard<std::mutex> g(side->m);
        side->unknownSources.push_back(id);
    }
    return side->onUnknownSource ? side->onUnknownSource(side, id, mediaType, payloadType) : false;
}

void OnConnectionFailed(KemClientMediaSession* s, uint32_t mediaType, void*)
{
    Side* side = Side::Of(s);
    std::lock_guard<std::mutex> g(side->m);
    side->failedTypes.push_back(mediaType);
}

bool AddMedia(KemVector_KemMedia* list, const KemMedia* m)
{
    return KemVector_KemMediaPushBack(list, m);
}

bool Codec(KemMedia* out, uint32_t mediaType, const std::vector<const KemMedia*>* audioCodecs = nullptr)
{
    if (mediaType == KemMediaTypeAudio && audioCodecs && !audioCodecs->empty())
        return KemMediaConstructCopy(out, audioCodecs->front()) != nullptr;
    switch (mediaType)
    {
    case KemMediaTypeVideo:
        if (!KemMediaConstruct(out, kVideoPayloadType, kVideoCodec, Alloc()))
            return false;
        out->clockRate = 90000;
        return true;
    case KemMediaTypeAudio:
        if (!KemMediaConstruct(out, 0, "PCMU", Alloc()))
            return false;
        out->clockRate = 8000;
        return true;
    default:
        if (!KemMediaConstruct(out, kDataPayloadType, kDataCodec, Alloc()))
            return false;
        out->clockRate = 90000;
        return true;
    }
}
} // namespace

bool BuildDescription(KemConnection* out, KemTransport* udp, uint32_t mediaType, bool srtp, const char* host,
                      const std::vector<const KemMedia*>* audioCodecs)
{
    if (!KemConnectionConstruct(out, mediaType + 1, mediaType, KemConnectionProfileAvpf, Alloc()))
        return false;
    bool ok = true;
    for (uint32_t id : {KemComponentRtp, KemComponentRtcp})
    {
        KemVector_KemTransportAddress addresses;
        KemVector_KemTransportAddressConstructDefault(&addresses, Alloc());
        KemTransportAddress a;
        const std::string text = std::string(host) + ":0";
        KemTransportAddressConstructFromString(&a, udp, text.c_str(), (uint32_t)text.size());
        ok = ok && KemVector_KemTransportAddressPushBack(&addresses, &a);
        KemTransportAddressDestruct(&a);
        KemComponent k;
        KemComponentConstruct(&k, id, &addresses, Alloc());
        if (srtp)
        {
            KemComponentSetEncryption(&k, "AES", "CM", 128);
            KemComponentSetAuthentication(&k, "SHA-1", "HMAC", 160, 80);
        }
        ok = ok && KemConnectionAddComponent(out, &k);
        KemComponentDestruct(&k);
        KemVector_KemTransportAddressDestruct(&addresses);
    }
    ok = ok && KemMediaConnectionParametersAddLocalExtensionHeaders(out, Alloc());
    ok = ok && KemMediaConnectionParametersAddFeedback(out, Alloc());
    out->hasExtHeaders = 1;
    if (mediaType == KemMediaTypeAudio && audioCodecs && !audioCodecs->empty())
    {
        for (const KemMedia* m : *audioCodecs)
            ok = ok && AddMedia(&out->receiveMedia, m);
    }
    else
    {
        KemMedia codec;
        if (ok && Codec(&codec, mediaType))
        {
            ok = AddMedia(&out->receiveMedia, &codec);
            KemMediaDestruct(&codec);
        }
    }
    if (ok && mediaType == KemMediaTypeVideo)
    {
        KemMedia fec;
        ok = KemMediaConstructUlpFec(&fec, kFecPayloadType, 90000, Alloc()) != nullptr;
        if (ok)
        {
            ok = AddMedia(&out->receiveMedia, &fec);
            KemMediaDestruct(&fec);
        }
    }
    out->hasReceiveMedia = 1;
    if (!ok)
        KemConnectionDestruct(out);
    return ok;
}

void RegisterPlugIns(Side* side)
{
    KemClientMediaSession* s = &side->session;
    KemClientMediaSessionRegisterEncoderPlugIn(s, kVideoCodec, KemClientTestEncoderPlugIn(), &side->videoEncoder);
    KemClientMediaSessionRegisterDecoderPlugIn(s, kVideoCodec, KemClientTestDecoderPlugIn(), &side->videoDecoder);
    KemClientMediaSessionRegisterEncoderPlugIn(s, "PCMU", KemClientTestPcmuEncoderPlugIn(), &side->audioEncoder);
    KemClientMediaSessionRegisterDecoderPlugIn(s, "PCMU", KemClientTestDecoderPlugIn(), &side->audioDecoder);
    KemClientMediaSessionRegisterEncoderPlugIn(s, kDataCodec, KemClientTestEncoderPlugIn(), &side->dataEncoder);
    KemClientMediaSessionRegisterDecoderPlugIn(s, kDataCodec, KemClientTestDecoderPlugIn(), &side->dataDecoder);
    KemClientMediaSessionHooks hooks = {};
    hooks.unknownSource = OnUnknownSource;
    hooks.rtpObserver = OnRtp;
    hooks.rtcpObserver = OnRtcp;
    hooks.connectionFailed = OnConnectionFailed;
    hooks.mediaDelivered = OnMedia;
    KemClientMediaSessionSetHooks(s, &hooks);
}

int BindLoopbackUdpPort(uint16_t port, uint16_t* bound)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    socklen_t n = sizeof a;
    if (fd >= 0 && bind(fd, (sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &n) == 0)
    {
        *bound = ntohs(a.sin_port);
        return fd;
    }
    if (fd >= 0)
        close(fd);
    return -1;
}

uint16_t FreeLoopbackUdpPort()
{
    // The system's port and its partner of the pair (even, even + 1) are held together for a
    // moment: both were free.
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        uint16_t port = 0, partner = 0;
        const int fd = BindLoopbackUdpPort(0, &port);
        if (fd < 0)
            return 0;
        const uint16_t even = port & ~1u;
        const int other = even == 0 ? -1 : BindLoopbackUdpPort(port == even ? port + 1 : even, &partner);
        close(fd);
        if (other >= 0)
        {
            close(other);
            return even;
        }
    }
    return 0;
}

bool UdpPortBound(uint16_t port)
{
    std::ifstream table("/proc/net/udp");
    char wanted[8];
    snprintf(wanted, sizeof wanted, ":%04X", port);
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line))
    {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        if (local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0)
            return true;
    }
    return false;
}

uint16_t LocalPort(KemMediaConnection* connection, uint32_t component)
{
    KemConnection local;
    if (!connection || !KemMediaConnectionCopyLocalParameters(connection, &local))
        return 0;
    uint16_t port = 0;
    for (uint32_t i = 0; i < KemVector_KemComponentSize(&local.components); ++i)
    {
        const KemComponent* c = KemVector_KemComponentAt(&local.components, i);
        if (c->id == component && KemVector_KemTransportAddressSize(&c->addresses) > 0)
            port = KemVector_KemTransportAddressAt(&c->addresses, 0)->socketAddress.port;
    }
    KemConnectionDestruct(&local);
    return port;
}

bool ConnectToPeer(Side* side, uint32_t mediaType, KemTransport* udp, uint16_t rtpPort, uint16_t rtcpPort)
{
    KemMediaConnection* c = KemClientMediaSessionGetMediaConnection(&side->session, mediaType);
    KemConnection d;
    if (!c || !KemMediaConnectionCopyLocalParameters(c, &d))
        return false;
    bool ok = true;
    for (uint32_t i = 0; i < KemVector_KemComponentSize(&d.components); ++i)
    {
        KemComponent* k = KemVector_KemComponentAt(&d.components, i);
        const std::string text = "127.0.0.1:" + std::to_string(k->id == KemComponentRtcp ? rtcpPort : rtpPort);
        KemVector_KemTransportAddress addresses;
        KemVector_KemTransportAddressConstructDefault(&addresses, Alloc());
        KemTransportAddress a;
        KemTransportAddressConstructFromString(&a, udp, text.c_str(), (uint32_t)text.size());
        ok = ok && KemVector_KemTransportAddressPushBack(&addresses, &a);
        KemTransportAddressDestruct(&a);
        ok = ok && KemComponentSetAddresses(k, &addresses);
        KemVector_KemTransportAddressDestruct(&addresses);
    }
    KemVector_KemConnection v;
    KemVector_KemConnectionConstructDefault(&v, Alloc());
    ok = ok && KemVector_KemConnectionPushBack(&v, &d);
    KemConnectionDestruct(&d);
    if (ok)
        KemClientMediaSessionUpdateConnections(&side->session, &v, true);
    KemVector_KemConnectionDestruct(&v);
    return ok && KemMediaConnectionHasRemoteParameters(c);
}

void ClientSessionNetwork::SetUp()
{
    ASSERT_TRUE(KemOsInitialize());
    ASSERT_TRUE(KemMediaInitialize());
    ASSERT_TRUE(SrtpPlugInInitialize());
    ASSERT_TRUE(KemRandomInitialize());
    ASSERT_TRUE(KemClientMediaSessionInitialize());
    ASSERT_NE(KemSocketTimerLoopConstructAndStart(&loop, "Client session test loop", 0, Alloc()), nullptr);
    ASSERT_NE(KemUdpTransportConstruct(&udp, KemSocketTimerLoopGetSocketEngine(&loop), Alloc()), nullptr);
    ASSERT_NE(KemTimerManagerConstruct(&timers, 256, 1, Alloc()), nullptr);
    KemTimerManagerSetClock(&timers, clock.clock());
    ASSERT_NE(SrtpFactoryConstruct(&factory, Alloc()), nullptr);
}

void ClientSessionNetwork::TearDown()
{
    sides.clear();
    SrtpFactoryDestruct(&factory);
    KemTimerManagerDestruct(&timers);
    KemUdpTransportDestruct(&udp);
    KemSocketTimerLoopDestruct(&loop);
    KemRandomUninitialize();
    SrtpPlugInUninitialize();
    KemMediaUninitialize();
    KemOsUninitialize();
}

KemTransport* ClientSessionNetwork::Udp() { return KemUdpTransportGetTransport(&udp); }

Side* ClientSessionNetwork::NewSide(bool srtp, bool ice)
{
    sides.emplace_back(new Side);
    Side* side = sides.back().get();
    side->ice = ice;
    for (KemClientTestEncoderConfig* c : {&side->videoEncoder, &side->audioEncoder, &side->dataEncoder})
        c->clock = clock.clock();
    const std::string name = "side" + std::to_string(sides.size());
    const std::string cname = name + "@test";
    side->built = (srtp ? KemClientMediaSessionConstructEx(&side->session, cname.c_str(), name.c_str(), ice, nullptr,
                                                           &timers, &factory, Alloc(), side)
                        : KemClientMediaSessionConstruct(&side->session, cname.c_str(), name.c_str(), ice, nullptr,
                                                         &timers, Alloc(), side)) != nullptr;
    EXPECT_TRUE(side->built);
    if (!side->built)
        return side;
    if (ice && sides.size() % 2 == 0)
    {
        // The second side of a pair answers.
        KemMutexGuard g(&side->session.ice.lock);
        side->session.ice.localOfferer = false;
    }
    RegisterPlugIns(side);
    return side;
}

Side* ClientSessionNetwork::NewRealTimeSide()
{
    sides.emplace_back(new Side);
    Side* side = sides.back().get();
    const std::string name = "side" + std::to_string(sides.size());
    const std::string cname = name + "@test";
    side->built = KemClientMediaSessionConstruct(&side->session, cname.c_str(), name.c_str(), false, nullptr,
                                                 KemSocketTimerLoopGetTimerService(&loop), Alloc(), side) != nullptr;
    EXPECT_TRUE(side->built);
    if (side->built)
        RegisterPlugIns(side);
    return side;
}

bool ClientSessionNetwork::AddConnections(Side* side, const std::vector<uint32_t>& types, bool srtp,
                                          const char* host)
{
    for (uint32_t type : types)
    {
        KemConnection d;
        if (!BuildDescription(&d, Udp(), type, srtp, host, &side->audioCodecs))
            return false;
        KemMediaConnection* c = KemClientMediaSessionCreateMediaConnection(&side->session, &d);
        KemConnectionDestruct(&d);
        if (!c)
            return false;
    }
    return true;
}

namespace
{
bool Descriptions(Side* side, KemVector_KemConnection* out)
{
    KemVector_KemConnectionConstructDefault(out, Alloc());
    return KemClientMediaSessionGetConnections(&side->session, out);
}

bool AllReady(Side* side)
{
    for (uint32_t t = 0; t < KEM_CLIENT_MEDIA_TYPES; ++t)
    {
        KemMediaConnection* c = side->session.connections[t];
        if (c && !KemMediaConnectionIsReady(c))
            return false;
    }
    return true;
}

// Every connection of the side has gathered its ICE candidates (its description carries them).
bool Gathered(Side* side)
{
    KemVector_KemConnection v;
    const bool ok = Descriptions(side, &v) && KemClientCandidatesGathered(&v);
    KemVector_KemConnectionDestruct(&v);
    return ok;
}
} // namespace

bool ClientSessionNetwork::Connect(Side* a, Side* b)
{
    if (a->ice || b->ice)
    {
        // Only a side with ICE gathers; the other's description carries its sockets' addresses.
        if (!RunUntil([&] { return (!a->ice || Gathered(a)) && (!b->ice || Gathered(b)); }))
            return false;
    }
    KemVector_KemConnection da, db;
    const bool ok = Descriptions(a, &da) && Descriptions(b, &db);
    if (ok)
    {
        KemClientMediaSessionUpdateConnections(&a->session, &db, true);
        KemClientMediaSessionUpdateConnections(&b->session, &da, true);
    }
    KemVector_KemConnectionDestruct(&da);
    KemVector_KemConnectionDestruct(&db);
    return ok && RunUntil([&] { return AllReady(a) && AllReady(b); }, 20 * kMs);
}

KemClientSender* ClientSessionNetwork::AddLocalSource(Side* side, uint32_t mediaType, uint32_t id,
                                                      uint32_t secondaryId)
{
    KemMediaSource source;
    KemMediaSourceConstruct(&source, mediaType, id, Alloc());
    if (secondaryId)
    {
        source.secondaryId = secondaryId;
        source.hasSecondaryId = 1;
    }
    source.enabled = 1;
    uint32_t error = 0;
    KemClientSender* sender = KemClientMediaSessionRegisterLocalSource(&side->session, &source, nullptr, &error);
    KemMediaSourceDestruct(&source);
    if (!sender)
        return nullptr;
    KemMedia codec;
    if (!Codec(&codec, mediaType, &side->audioCodecs))
        return nullptr;
    const bool selected = KemClientMediaSessionSelectCodec(&side->session, id, &codec);
    KemMediaDestruct(&codec);
    if (!selected)
        return nullptr;
    const uint32_t dimensions[2] = {640, 360};
    const uint32_t frameRate = 30;
    KemClientMediaSessionStartLocalSource(&side->session, id, mediaType == KemMediaTypeVideo ? dimensions : nullptr,
                                          mediaType == KemMediaTypeVideo ? &frameRate : nullptr);
    return sender;
}

KemClientReceiver* ClientSessionNetwork::AddRemoteSource(Side* side, uint32_t mediaType, uint32_t id,
                                                         uint32_t secondaryId)
{
    KemMediaSource source;
    KemMediaSourceConstruct(&source, mediaType, id, Alloc());
    if (secondaryId)
    {
        source.secondaryId = secondaryId;
        source.hasSecondaryId = 1;
    }
    source.enabled = 1;
    KemClientReceiver* receiver = KemClientMediaSessionRegisterRemoteSource(&side->session, &source, nullptr);
    KemMediaSourceDestruct(&source);
    return receiver;
}

KemClientTestEncoder* ClientSessionNetwork::VideoEncoder(Side* side) { return side->videoEncoder.last.load(); }

bool ClientSessionNetwork::RunUntil(const std::function<bool()>& pred, KemTime step)
{
    return WaitUntil([&] {
        if (pred())
            return true;
        Run(step);
        return false;
    });
}

} // namespace kem_client_session_test
