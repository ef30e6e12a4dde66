// Per-packet cost of the client media path for 1,200-byte packets, each beside the bare
// socket work on the same bytes in the same run:
// - send: an encoder's packet through the plug-in base, the client sender (numbering and the
//   packet cache), the session's audio send path, the media connection (header extensions)
//   and the RTP session to the socket, next to one sendto of the same wire bytes;
// - receive: the same datagram from the socket through the RTP session, the session's receive
//   dispatch (payload map, extension items, ABA, rate trackers), the client receiver and a
//   decoder that counts, next to sendto and a thread's recv of the same bytes.
// Both destinations are loopback sockets drained by a thread of their own. CPU time is the
// whole process's (every thread's share of a packet), wall time is real time; both per batch
// of 32 packets.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "Client/KemClientMediaSession.h"
#include "Client/KemClientSender.h"
#include "Client/KemDecoderPlugIn.h"
#include "Client/KemEncoderPlugIn.h"
#include "Client/KemMediaConnection.h"
#include "Client/testing/KemClientSessionTestSupport.h"
#include "Rtp/KemRtpExtensionHeader.h"

using namespace kem_client_session_test;

namespace
{

constexpr uint32_t kPayload = 1200;
constexpr int kBatch = 32;

// A loopback UDP socket whose datagrams a thread reads and counts.
class Sink
{
public:
    Sink()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, (sockaddr*)&a, sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd_, (sockaddr*)&a, &n);
        port_ = ntohs(a.sin_port);
        int size = 4 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        timeval tv = {0, 100000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        thread_ = std::thread([this] {
            char buf[2048];
            while (!stop_)
                if (recv(fd_, buf, sizeof buf, 0) > 0)
                    count_.fetch_add(1, std::memory_order_release);
        });
    }
    ~Sink()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    uint16_t Port() const { return port_; }
    uint64_t Count() const { return count_.load(std::memory_order_acquire); }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> count_{0};
    std::thread thread_;
};

// A plain UDP socket that sends to loopback ports.
class Sender
{
public:
    Sender() { fd_ = socket(AF_INET, SOCK_DGRAM, 0); }
    ~Sender() { close(fd_); }
    void SendTo(uint16_t port, const std::string& bytes)
    {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        sendto(fd_, bytes.data(), bytes.size(), 0, (sockaddr*)&a, sizeof a);
    }

private:
    int fd_ = -1;
};

// Waits until the count reached target (the reader keeps at most a batch in flight).
template <class F> void WaitFor(F count, uint64_t target)
{
    while (count() < target)
        std::this_thread::yield();
}

// ---- A decoder that only counts -------------------------------------------------------------

std::atomic<uint64_t> g_decoded{0};

KemDecoderPlugInBase* CountingConstruct(const KemMediaSource*, const KemMedia* codec, KemClientReceiver* owner, void*,
                                        KemAllocator* allocator);
void CountingDestruct(KemDecoderPlugInBase* base)
{
    KemAllocator* allocator = base->allocator;
    KemDecoderPlugInBaseDestruct(base);
    KemAllocatorDeallocate(allocator, base, sizeof(KemDecoderPlugInBase));
}
void CountingDecode(KemDecoderPlugInBase*, const KemRtpHeader*, const KemMediaPayload* payload)
{
    benchmark::DoNotOptimize(payload);
    g_decoded.fetch_add(1, std::memory_order_release);
}
uint32_t CountingOne(KemDecoderPlugInBase*)
{
    return 1;
}
void CountingNothing(KemDecoderPlugInBase*) {}
uint32_t CountingWindow(KemDecoderPlugInBase*)
{
    return 1024;
}
const KemDecoderPlugIn* CountingDecoder()
{
    static KemDecoderPlugIn table;
    static bool built = KemDecoderPlugInConstruct(&table, CountingConstruct, CountingDestruct, CountingDecode, nullptr,
                                                  CountingOne, CountingNothing, CountingWindow) != nullptr;
    (void)built;
    return &table;
}
KemDecoderPlugInBase* CountingConstruct(const KemMediaSource*, const KemMedia* codec, KemClientReceiver* owner, void*,
                                        KemAllocator* allocator)
{
    void* block = KemAllocatorAllocate(allocator, sizeof(KemDecoderPlugInBase));
    if (!block)
        return nullptr;
    auto* base = static_cast<KemDecoderPlugInBase*>(block);
    if (!KemDecoderPlugInBaseConstruct(base, CountingDecoder(), codec, owner, allocator))
    {
        KemAllocatorDeallocate(allocator, block, sizeof(KemDecoderPlugInBase));
        return nullptr;
    }
    return base;
}

// ---- Sessions ---------------------------------------------------------------------------------

// The session test network outside a test: one session per side, audio connections only.
class Network : public ClientSessionNetwork
{
public:
    void TestBody() override {}
};

// The description of a plain peer at port (RTP) and port + 1 (RTCP) with the side's codecs and
// extensions.
bool PointAudioAt(Network* net, Side* side, uint16_t rtpPort, uint16_t rtcpPort)
{
    KemMediaConnection* c = KemClientMediaSessionGetMediaConnection(&side->session, KemMediaTypeAudio);
    KemConnection d;
    if (!c || !KemMediaConnectionCopyLocalParameters(c, &d))
        return false;
    for (uint32_t i = 0; i < KemVector_KemComponentSize(&d.components); ++i)
    {
        KemComponent* k = KemVector_KemComponentAt(&d.components, i);
        const std::string text = "127.0.0.1:" + std::to_string(k->id == KemComponentRtcp ? rtcpPort : rtpPort);
        KemVector_KemTransportAddress v;
        KemVector_KemTransportAddressConstructDefault(&v, Alloc());
        KemTransportAddress a;
        KemTransportAddressConstructFromString(&a, net->Udp(), text.c_str(), (uint32_t)text.size());
        KemVector_KemTransportAddressPushBack(&v, &a);
        KemTransportAddressDestruct(&a);
        KemComponentSetAddresses(k, &v);
        KemVector_KemTransportAddressDestruct(&v);
    }
    KemVector_KemConnection list;
    KemVector_KemConnectionConstructDefault(&list, Alloc());
    KemVector_KemConnectionPushBack(&list, &d);
    KemConnectionDestruct(&d);
    KemClientMediaSessionUpdateConnections(&side->session, &list, true);
    KemVector_KemConnectionDestruct(&list);
    return KemMediaConnectionHasRemoteParameters(c);
}

// An RTP packet as the media connection sends it: audio level (8), TFRC (6) and session
// sequence (7) elements under 0xBEDE, then the payload.
std::string WirePacket(uint32_t ssrc, uint16_t seq, uint32_t ssq, uint32_t sendTimeUs)
{
    std::string p(12, '\0');
    p[0] = (char)0x90;
    p[1] = 0;
    p[2] = (char)(seq >> 8);
    p[3] = (char)seq;
    const uint32_t ts = seq * 160u;
    for (int i = 0; i < 4; ++i)
    {
        p[4 + i] = (char)(ts >> (24 - 8 * i));
        p[8 + i] = (char)(ssrc >> (24 - 8 * i));
    }
    uint8_t level, tfrc[7], sequence[3];
    KemRtpExtensionHeaderEncodeEnergy(&level, 30, true);
    KemRtpExtensionHeaderEncodeTfrc(tfrc, 20000, sendTimeUs);
    KemRtpExtensionHeaderEncodeSessionSequence(sequence, ssq);
    std::string ext;
    ext += (char)0x80;
    ext += (char)level;
    ext += (char)0x66;
    ext.append((const char*)tfrc, 7);
    ext += (char)0x72;
    ext.append((const char*)sequence, 3);
    while (ext.size() % 4)
        ext += '\0';
    p += "\xBE\xDE";
    p += (char)(ext.size() / 4 >> 8);
    p += (char)(ext.size() / 4);
    p += ext;
    p += std::string(kPayload, '\x55');
    return p;
}

// Numbers the packet: sequence number, timestamp, session sequence and send time advance as
// in a real stream (both receive benchmarks do the same work on their bytes).
void Number(std::string* p, uint32_t n)
{
    const uint16_t seq = (uint16_t)n;
    const uint32_t ts = n * 160u, ssq = (n + 1) & 0xFFFFFF, sendTime = n * 20000u;
    (*p)[2] = (char)(seq >> 8);
    (*p)[3] = (char)seq;
    for (int i = 0; i < 4; ++i)
        (*p)[4 + i] = (char)(ts >> (24 - 8 * i));
    // Extension data starts at 16: level element (2 bytes), TFRC element at 18, SSQ at 26.
    for (int i = 0; i < 4; ++i)
        (*p)[22 + i] = (char)(sendTime >> (24 - 8 * i));
    for (int i = 0; i < 3; ++i)
        (*p)[27 + i] = (char)(ssq >> (16 - 8 * i));
}

// ---- Send -------------------------------------------------------------------------------------

void BM_SendBareSendto(benchmark::State& state)
{
    Sink sink;
    Sender out;
    const std::string bytes = WirePacket(0x1234, 1, 1, 0);
    uint64_t sent = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
            out.SendTo(sink.Port(), bytes);
        sent += kBatch;
        WaitFor([&] { return sink.Count(); }, sent);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_SendBareSendto)->MeasureProcessCPUTime()->UseRealTime();

void BM_SendMediaPath(benchmark::State& state)
{
    Network net;
    net.SetUp();
    Sink sink;
    Side* side = net.NewSide(false);
    KemClientSender* sender = nullptr;
    KemEncoderPlugInBase* encoder = nullptr;
    if (!side->built || !net.AddConnections(side, {KemMediaTypeAudio}, false) ||
        !PointAudioAt(&net, side, sink.Port(), (uint16_t)(sink.Port() + 1)) ||
        !(sender = net.AddLocalSource(side, KemMediaTypeAudio, 0x2000)) ||
        !(encoder = KemClientSenderGetEncoder(sender)))
    {
        state.SkipWithError("session");
        net.TearDown();
        return;
    }
    KemDataBuffer payload;
    KemDataBufferConstruct(&payload, kPayload, Alloc());
    memset(payload.data, 0x55, kPayload);
    payload.length = kPayload;
    KemClientSenderFrameInfo info = {};
    info.timestampIncrement = kPayload;
    info.sendTime = INT64_MAX;
    info.cache = 1;
    uint64_t sent = 0, failed = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
            failed += KemEncoderPlugInSendEncodedFrame(encoder, &payload, &info, 0, false) == 0;
        sent += kBatch;
        WaitFor([&] { return sink.Count(); }, sent - failed);
    }
    if (failed)
        state.SkipWithError("packets refused");
    state.SetItemsProcessed(state.iterations() * kBatch);
    KemDataBufferDestruct(&payload);
    KemEncoderPlugInRelease(encoder);
    net.TearDown();
}
BENCHMARK(BM_SendMediaPath)->MeasureProcessCPUTime()->UseRealTime();

// The media connection alone (header extensions, RTP session, socket), for the breakdown of
// the send path.
void BM_SendConnectionOnly(benchmark::State& state)
{
    Network net;
    net.SetUp();
    Sink sink;
    Side* side = net.NewSide(false);
    KemMediaConnection* c = nullptr;
    if (!side->built || !net.AddConnections(side, {KemMediaTypeAudio}, false) ||
        !PointAudioAt(&net, side, sink.Port(), (uint16_t)(sink.Port() + 1)) ||
        !(c = KemClientMediaSessionGetMediaConnection(&side->session, KemMediaTypeAudio)))
    {
        state.SkipWithError("session");
        net.TearDown();
        return;
    }
    KemDataBuffer payload;
    KemDataBufferConstruct(&payload, kPayload, Alloc());
    memset(payload.data, 0x55, kPayload);
    payload.length = kPayload;
    KemRtpHeader h;
    KemRtpHeaderConstruct(&h, Alloc());
    h.ssrc = 0x2000;
    uint64_t sent = 0, failed = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
        {
            ++h.sequenceNumber;
            h.timestamp += kPayload;
            failed += KemMediaConnectionSendRtp(c, &h, nullptr, &payload, INT64_MAX, -1, &side->session.aba,
                                                nullptr) == 0;
        }
        sent += kBatch;
        WaitFor([&] { return sink.Count(); }, sent - failed);
    }
    if (failed)
        state.SkipWithError("packets refused");
    state.SetItemsProcessed(state.iterations() * kBatch);
    KemRtpHeaderDestruct(&h);
    KemDataBufferDestruct(&payload);
    net.TearDown();
}
BENCHMARK(BM_SendConnectionOnly)->MeasureProcessCPUTime()->UseRealTime();

// ---- Receive ----------------------------------------------------------------------------------

void BM_ReceiveBareRecv(benchmark::State& state)
{
    Sink sink;
    Sender out;
    std::string bytes = WirePacket(0x2000, 0, 1, 0);
    uint64_t sent = 0;
    uint32_t n = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
        {
            Number(&bytes, n++);
            out.SendTo(sink.Port(), bytes);
        }
        sent += kBatch;
        WaitFor([&] { return sink.Count(); }, sent);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ReceiveBareRecv)->MeasureProcessCPUTime()->UseRealTime();

void BM_ReceiveMediaPath(benchmark::State& state)
{
    Network net;
    net.SetUp();
    Side* side = net.NewSide(false);
    if (!side->built ||
        !KemClientMediaSessionRegisterDecoderPlugIn(&side->session, "PCMU", CountingDecoder(), nullptr) ||
        !net.AddConnections(side, {KemMediaTypeAudio}, false) || !net.AddRemoteSource(side, KemMediaTypeAudio, 0x2000))
    {
        state.SkipWithError("session");
        net.TearDown();
        return;
    }
    KemMediaConnection* c = KemClientMediaSessionGetMediaConnection(&side->session, KemMediaTypeAudio);
    const uint16_t port = c->rtpSession.rtpSocket ? [&] {
        KemTransportAddress a;
        KemTransportSocketGetLocalAddress(c->rtpSession.rtpSocket, &a);
        const uint16_t p = a.socketAddress.port;
        KemTransportAddressDestruct(&a);
        return p;
    }() : (uint16_t)0;
    std::string bytes = WirePacket(0x2000, 0, 1, 0);
    Sender out;
    uint64_t sent = 0;
    const uint64_t start = g_decoded.load();
    uint32_t n = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
        {
            Number(&bytes, n++);
            out.SendTo(port, bytes);
        }
        sent += kBatch;
        WaitFor([&] { return g_decoded.load(std::memory_order_acquire) - start; }, sent);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    net.TearDown();
}
BENCHMARK(BM_ReceiveMediaPath)->MeasureProcessCPUTime()->UseRealTime();

} // namespace
