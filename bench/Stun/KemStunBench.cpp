// STUN costs next to their references in the same run:
// - decoding and checking a connectivity-check request (USERNAME, PRIORITY,
//   ICE-CONTROLLING, MESSAGE-INTEGRITY), and building one, next to libnice's
//   stun_agent_validate and stun_agent_finish_message on the same messages;
// - the endpoint's datagram receive path handing media (non-STUN) datagrams on, next to
//   the socket engine alone and to the UDP transport with a receiver that only counts.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

extern "C" {
#include <stun/stunagent.h>
#include <stun/stunmessage.h>
}

#include "Stun/KemStun.h"
#include "Stun/KemStunEndpoint.h"
#include "Transport/KemSocketEngine.h"
#include "Transport/KemUdpTransport.h"

namespace
{

const char kUser[] = "abcd:efgh";
const char kKey[] = "VOkJxbRl1RmTxUk/WvJxBt";

struct Started
{
    Started() { KemStunInitialize(); }
    ~Started() { KemStunUninitialize(); }
};

// Our build of the request: the message every decode benchmark reads. With a keyed
// context the key blocks are hashed once for all messages (as an endpoint or an ICE
// stream does with its password); without, on every call (as libnice does).
bool BuildOurs(KemDataBuffer* wire, KemAllocator* al, KemHmacSha1* keyed = nullptr)
{
    KemStunMessage m;
    if (!KemStunMessageConstruct(&m, KEM_STUN_METHOD_BINDING, KEM_STUN_CLASS_REQUEST, al))
        return false;
    KemVector_KemStunAttributeReserve(&m.attributes, 4);
    KemStunAttribute a;
    KemStunAttributeConstructGeneric_(&a, KEM_STUN_ATTR_USERNAME, kUser, sizeof kUser - 1, al);
    KemVector_KemStunAttributePushBack(&m.attributes, &a);
    KemStunAttributeDestruct(&a);
    KemStunAttributeConstructPriority(&a, 1853817087, al);
    KemVector_KemStunAttributePushBack(&m.attributes, &a);
    KemStunAttributeDestruct(&a);
    KemStunAttributeConstructIceControlling(&a, 0x1122334455667788ull, al);
    KemVector_KemStunAttributePushBack(&m.attributes, &a);
    KemStunAttributeDestruct(&a);
    bool ok = (keyed ? KemStunMessageAddMessageIntegrityKeyed(&m, keyed, al)
                     : KemStunMessageAddMessageIntegrity(&m, kKey, sizeof kKey - 1, al)) &&
              KemStunMessageEncode(&m, wire, al);
    KemStunMessageDestruct(&m);
    return ok;
}

const uint16_t kKnown[] = {STUN_ATTRIBUTE_USERNAME, STUN_ATTRIBUTE_PRIORITY, STUN_ATTRIBUTE_ICE_CONTROLLING,
                           STUN_ATTRIBUTE_MESSAGE_INTEGRITY, STUN_ATTRIBUTE_USE_CANDIDATE, 0};

bool NiceValidater(StunAgent*, StunMessage*, uint8_t*, uint16_t, uint8_t** password, size_t* length, void*)
{
    *password = (uint8_t*)kKey;
    *length = sizeof kKey - 1;
    return true;
}

void DecodeAndCheck(benchmark::State& state, bool prepared)
{
    Started started;
    KemHmacSha1 keyed;
    KemHmacSha1Construct(&keyed, (const uint8_t*)kKey, sizeof kKey - 1);
    KemAllocator* al = KemAllocatorGetDefault();
    KemDataBuffer wire;
    KemDataBufferConstruct(&wire, 0, nullptr);
    if (!BuildOurs(&wire, al))
    {
        state.SkipWithError("build");
        return;
    }
    for (auto _ : state)
    {
        // As the endpoint does: the received bytes land in a buffer of their own first.
        KemDataBuffer packet;
        KemDataBufferConstruct(&packet, wire.length, al);
        memcpy(packet.data, wire.data, wire.length);
        packet.length = wire.length;
        KemStunMessage m;
        bool isError;
        bool ok = KemStunMessageConstructFromBuffer(&m, &packet, true, &isError, al) &&
                  (prepared ? KemStunMessageCheckMessageIntegrityKeyed(&m, &packet, &keyed)
                            : KemStunMessageCheckMessageIntegrity(&m, &packet, kKey, sizeof kKey - 1));
        if (!ok)
            state.SkipWithError("decode");
        benchmark::DoNotOptimize(m.attributes.begin);
        KemStunMessageDestruct(&m);
        KemDataBufferDestruct(&packet);
    }
    KemDataBufferDestruct(&wire);
    KemHmacSha1Destruct(&keyed);
}
void BM_DecodeAndCheck_Ours(benchmark::State& state) { DecodeAndCheck(state, false); }
BENCHMARK(BM_DecodeAndCheck_Ours);
void BM_DecodeAndCheck_OursKeyedOnce(benchmark::State& state) { DecodeAndCheck(state, true); }
BENCHMARK(BM_DecodeAndCheck_OursKeyedOnce);

void BM_DecodeAndCheck_LibniceValidate(benchmark::State& state)
{
    Started started;
    KemDataBuffer wire;
    KemDataBufferConstruct(&wire, 0, nullptr);
    if (!BuildOurs(&wire, KemAllocatorGetDefault()))
    {
        state.SkipWithError("build");
        return;
    }
    StunAgent agent;
    stun_agent_init(&agent, kKnown, STUN_COMPATIBILITY_RFC5389, STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS);
    std::vector<uint8_t> packet(wire.data, wire.data + wire.length);
    for (auto _ : state)
    {
        // libnice validates in place; a copy keeps the work the same as ours.
        uint8_t copy[512];
        memcpy(copy, packet.data(), packet.size());
        StunMessage msg;
        StunValidationStatus s = stun_agent_validate(&agent, &msg, copy, packet.size(), &NiceValidater, nullptr);
        if (s != STUN_VALIDATION_SUCCESS)
            state.SkipWithError("libnice refused the message");
        benchmark::DoNotOptimize(msg.buffer);
    }
    KemDataBufferDestruct(&wire);
}
BENCHMARK(BM_DecodeAndCheck_LibniceValidate);

void Build(benchmark::State& state, bool prepared)
{
    Started started;
    KemAllocator* al = KemAllocatorGetDefault();
    KemHmacSha1 keyed;
    KemHmacSha1Construct(&keyed, (const uint8_t*)kKey, sizeof kKey - 1);
    KemDataBuffer wire;
    KemDataBufferConstruct(&wire, 0, nullptr);
    for (auto _ : state)
    {
        if (!BuildOurs(&wire, al, prepared ? &keyed : nullptr))
            state.SkipWithError("build");
        benchmark::DoNotOptimize(wire.data);
    }
    KemDataBufferDestruct(&wire);
    KemHmacSha1Destruct(&keyed);
}
void BM_Build_Ours(benchmark::State& state) { Build(state, false); }
BENCHMARK(BM_Build_Ours);
void BM_Build_OursKeyedOnce(benchmark::State& state) { Build(state, true); }
BENCHMARK(BM_Build_OursKeyedOnce);

void BM_Build_LibniceFinishMessage(benchmark::State& state)
{
    StunAgent agent;
    stun_agent_init(&agent, kKnown, STUN_COMPATIBILITY_RFC5389, STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS);
    uint8_t buffer[512];
    for (auto _ : state)
    {
        StunMessage msg;
        stun_agent_init_request(&agent, &msg, buffer, sizeof buffer, STUN_BINDING);
        stun_message_append_string(&msg, STUN_ATTRIBUTE_USERNAME, kUser);
        stun_message_append32(&msg, STUN_ATTRIBUTE_PRIORITY, 1853817087);
        stun_message_append64(&msg, STUN_ATTRIBUTE_ICE_CONTROLLING, 0x1122334455667788ull);
        size_t n = stun_agent_finish_message(&agent, &msg, (const uint8_t*)kKey, sizeof kKey - 1);
        if (!n)
            state.SkipWithError("libnice build");
        benchmark::DoNotOptimize(n);
        // The agent remembers sent requests to match responses; forget this one.
        StunTransactionId id;
        stun_message_id(&msg, id);
        stun_agent_forget_transaction(&agent, id);
    }
}
BENCHMARK(BM_Build_LibniceFinishMessage);

// ---- Receive path ----

constexpr int kBatch = 64;
constexpr int kPayload = 200; // a media packet

struct Receiving
{
    KemSocketEngine engine;
    int sender = -1;
    sockaddr_in target{};
    long received = 0;

    bool Open(uint16_t port)
    {
        sender = socket(AF_INET, SOCK_DGRAM, 0);
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sender >= 0;
    }
    ~Receiving()
    {
        if (sender >= 0)
            close(sender);
    }
    void SendBatch()
    {
        static char payload[kPayload];
        payload[0] = (char)0x80; // RTP version 2: not STUN
        iovec iov[kBatch];
        mmsghdr messages[kBatch];
        memset(messages, 0, sizeof messages);
        for (int i = 0; i < kBatch; ++i)
        {
            iov[i].iov_base = payload;
            iov[i].iov_len = sizeof payload;
            messages[i].msg_hdr.msg_iov = &iov[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_name = &target;
            messages[i].msg_hdr.msg_namelen = sizeof target;
        }
        for (int sent = 0; sent < kBatch;)
        {
            int n = sendmmsg(sender, messages + sent, kBatch - sent, 0);
            if (n <= 0)
                break;
            sent += n;
        }
    }
    void Run(benchmark::State& state)
    {
        for (auto _ : state)
        {
            SendBatch();
            long target = received + kBatch;
            while (received < target)
                KemSocketEngineExecute(&engine, INT64_MAX);
        }
        state.SetItemsProcessed(state.iterations() * kBatch);
    }
};

void DrainReadable(KemSocketListener* listener, void* data)
{
    auto* r = static_cast<Receiving*>(data);
    char buffer[2048];
    uint32_t n;
    KemSocketAddress from;
    while (KemSocketReceiveFrom(listener->socket, buffer, sizeof buffer, 0, &n, &from) == KemSocketStatusOk)
        ++r->received;
}

void BM_Receive_SocketEngineAlone(benchmark::State& state)
{
    Started started;
    Receiving r;
    KemSocketEngineConstruct(&r.engine, KemAllocatorGetDefault());
    KemSocket socket;
    KemSocketAddress any, bound;
    KemSocketAddressConstructFromString(&any, "127.0.0.1:0");
    KemSocketConstructUdpBound(&socket, &any);
    KemSocketSetNonBlocking(&socket);
    KemSocketSetReceiveBufferSize(&socket, 1 << 20);
    KemSocketGetLocalAddress(&socket, &bound);
    KemSocketListener listener;
    KemSocketListenerConstruct(&listener, &socket);
    KemSocketListenerSetCallback(&listener, DrainReadable, KemSocketConditionReadable, &r);
    KemSocketEngineAddListener(&r.engine, &listener);
    if (r.Open(bound.port))
        r.Run(state);
    KemSocketEngineRemoveListener(&r.engine, &listener);
    KemSocketDestruct(&socket);
    KemSocketEngineDestruct(&r.engine);
}
BENCHMARK(BM_Receive_SocketEngineAlone);

// The UDP transport's socket with a receiver that only counts, or with a STUN endpoint
// whose non-STUN callback counts.
struct CountingReceiver
{
    KemTransportReceiver base;
    Receiving* r;
};
void CountPacket(KemTransportReceiver* receiver, KemTransportSocket*, const uint8_t* data, uint32_t, KemTransport*,
                 const KemTransportAddress*, const KemSocketListenerPacketInfo*)
{
    benchmark::DoNotOptimize(data[0]);
    ++reinterpret_cast<CountingReceiver*>(receiver)->r->received;
}

void CountNonStun(KemStunEndpoint* ep, const uint8_t* data, uint32_t, KemStunConnection*, void*, uintptr_t)
{
    benchmark::DoNotOptimize(data[0]);
    ++static_cast<Receiving*>(KemStunEndpointGetUserData(ep))->received;
}
void NoMessage(KemStunEndpoint*, KemStunMessage*, KemDataBuffer*, KemStunConnection*, void*, void*, uintptr_t) {}

void ReceiveThroughUdp(benchmark::State& state, bool endpoint)
{
    Started started;
    KemAllocator* al = KemAllocatorGetDefault();
    Receiving r;
    KemSocketEngineConstruct(&r.engine, al);
    KemUdpTransport udp;
    KemUdpTransportConstruct(&udp, &r.engine, al);
    KemTransport* t = KemUdpTransportGetTransport(&udp);
    KemTransportAddress local;
    KemTransportAddressConstructFromString(&local, t, "127.0.0.1:0", 11);
    KemTransportSocket* s = KemTransportCreateSocket(t, &local);
    KemTransportAddressDestruct(&local);
    KemTransportSocketSetReceiveBufferSize(s, 1 << 20);
    KemTransportAddress bound;
    KemTransportSocketGetLocalAddress(s, &bound);
    KemTransportReceiverPlugIn table;
    KemTransportReceiverPlugInConstruct(&table, nullptr, nullptr, nullptr, nullptr, &CountPacket);
    CountingReceiver counting{{&table}, &r};
    KemTimerManager timers;
    KemTimerManagerConstruct(&timers, 16, 1, al);
    KemStunEndpoint ep;
    bool ok = endpoint ? KemStunEndpointConstruct(&ep, t, s, true, kKey, sizeof kKey - 1, &NoMessage, &CountNonStun,
                                                   nullptr, nullptr, nullptr, nullptr, &timers, &r, al) != nullptr
                       : KemTransportSocketStart(s, &counting.base);
    if (ok && r.Open(bound.socketAddress.port))
        r.Run(state);
    else
        state.SkipWithError("setup");
    if (endpoint && ok)
        KemStunEndpointDestruct(&ep);
    else
        KemTransportSocketStop(s);
    KemTransportDestroySocket(t, s);
    KemTransportAddressDestruct(&bound);
    KemTimerManagerDestruct(&timers);
    KemUdpTransportDestruct(&udp);
    KemSocketEngineDestruct(&r.engine);
}

void BM_Receive_UdpTransportCounting(benchmark::State& state) { ReceiveThroughUdp(state, false); }
BENCHMARK(BM_Receive_UdpTransportCounting);

void BM_Receive_StunEndpointNonStun(benchmark::State& state) { ReceiveThroughUdp(state, true); }
BENCHMARK(BM_Receive_StunEndpointNonStun);

} // namespace
