// The STUN endpoint on real sockets: UDP and TCP over loopback between two endpoints, the
// single end of every transaction while callbacks, stops and destruction run on several
// threads, and interoperation with coturn's turnserver (STUN only) and aioice's codec.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Os/testing/KemTestFiles.h"
#include "Os/testing/KemTestWait.h"
#include "Os/testing/KemVirtualClock.h"
#include "Stun/KemStunEndpoint.h"
#include "Stun/testing/KemStunTestVectors.h"
#include "Transport/KemSocketTimerLoop.h"
#include "Transport/KemTcpTransport.h"
#include "Transport/KemUdpTransport.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/KemTestPath.h"

namespace
{

KemAllocator* Alloc() { return KemAllocatorGetDefault(); }

struct Got
{
    uint16_t type;
    void* requestUserData;
    void* connectionUserData;
    KemSocketAddress mapped; // XOR-MAPPED-ADDRESS, family 0 when absent
};

// One endpoint with what its callbacks saw; thread-safe, with waits that turn a hang into
// a failure.
struct Peer
{
    KemStunEndpoint ep;
    bool built = false;
    std::mutex m;
    std::condition_variable cv;
    std::vector<Got> messages;
    std::vector<std::pair<int, void*>> ends;
    std::vector<std::string> nonStun;
    std::vector<KemStunConnection*> accepted;
    int closed = 0;
    int connected = 0;
    std::string password;      // responder: signs its responses with it
    bool respond = false;      // answer requests with XOR-MAPPED-ADDRESS of the source
    std::function<void(Peer*, void*)> onResponse; // called on the socket thread for responses
    void (*onEnded)(Peer*, int, void*) = nullptr;  // called before an end is recorded

    template <class P>
    bool WaitFor(P pred, int seconds = 20)
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(seconds), [&] { return pred(); });
    }
};

Peer* PeerOf(KemStunEndpoint* ep) { return static_cast<Peer*>(KemStunEndpointGetUserData(ep)); }

void OnMessage(KemStunEndpoint* ep, KemStunMessage* message, KemDataBuffer*, KemStunConnection* connection,
               void* connectionUserData, void* requestUserData, uintptr_t)
{
    Peer* p = PeerOf(ep);
    Got g{message->type, requestUserData, connectionUserData, {}};
    memset(&g.mapped, 0, sizeof g.mapped);
    if (KemStunAttribute* a = KemStunMessageFindAttribute(message, KEM_STUN_ATTR_XOR_MAPPED_ADDRESS))
        g.mapped = *KemStunAttributeGetSocketAddress(a);
    if (p->respond && KemStunMessageGetClass(message) == KEM_STUN_CLASS_REQUEST)
    {
        KemStunMessage r;
        KemStunMessageConstructResponse(&r, KEM_STUN_CLASS_SUCCESS_RESPONSE, message, Alloc());
        KemTransportAddress source;
        if (KemTransportConnectionGetRemoteAddress(connection->connection, &source))
        {
            KemStunAttribute x;
            KemStunAttributeConstructXorMappedAddress(&x, &source.socketAddress, &message->transactionId, Alloc());
            KemVector_KemStunAttributePushBack(&r.attributes, &x);
            KemStunAttributeDestruct(&x);
            KemTransportAddressDestruct(&source);
        }
        if (!p->password.empty())
            KemStunMessageAddMessageIntegrity(&r, p->password.data(), p->password.size(), Alloc());
        KemStunEndpointSendResponse(ep, &r, connection, false);
        KemStunMessageDestruct(&r);
    }
    if (p->onResponse && KemStunMessageGetClass(message) != KEM_STUN_CLASS_REQUEST)
        p->onResponse(p, requestUserData);
    std::lock_guard<std::mutex> lock(p->m);
    p->messages.push_back(g);
    p->cv.notify_all();
}

void OnNonStun(KemStunEndpoint* ep, const uint8_t* data, uint32_t length, KemStunConnection*, void*, uintptr_t)
{
    Peer* p = PeerOf(ep);
    std::lock_guard<std::mutex> lock(p->m);
    p->nonStun.emplace_back(reinterpret_cast<const char*>(data), length);
    p->cv.notify_all();
}

void OnEnded(KemStunEndpoint* ep, int status, void* userData)
{
    Peer* p = PeerOf(ep);
    if (p->onEnded)
        p->onEnded(p, status, userData);
    std::lock_guard<std::mutex> lock(p->m);
    p->ends.emplace_back(status, userData);
    p->cv.notify_all();
}

void* OnNewConnection(KemStunEndpoint* ep, KemStunConnection* c)
{
    Peer* p = PeerOf(ep);
    std::lock_guard<std::mutex> lock(p->m);
    p->accepted.push_back(c);
    p->cv.notify_all();
    return (void*)0xACC;
}

void OnConnectComplete(KemStunEndpoint* ep, KemStunConnection*, void*, bool success)
{
    Peer* p = PeerOf(ep);
    std::lock_guard<std::mutex> lock(p->m);
    p->connected += success ? 1 : -1000;
    p->cv.notify_all();
}

void OnClosed(KemStunEndpoint* ep, KemStunConnection*, void*)
{
    Peer* p = PeerOf(ep);
    std::lock_guard<std::mutex> lock(p->m);
    ++p->closed;
    p->cv.notify_all();
}

// A binding request signed with key (when given).
struct Request
{
    KemStunMessage message;
    explicit Request(const std::string& key = "")
    {
        EXPECT_NE(KemStunMessageConstruct(&message, KEM_STUN_METHOD_BINDING, KEM_STUN_CLASS_REQUEST, Alloc()), nullptr);
        if (!key.empty())
            KemStunMessageAddMessageIntegrity(&message, key.data(), key.size(), Alloc());
    }
    ~Request() { KemStunMessageDestruct(&message); }
};

class KemStunNetworkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(KemSocketTimerLoopConstructAndStart(&loop, "Stun test loop", 0, Alloc()), nullptr);
        ASSERT_NE(KemUdpTransportConstruct(&udp, KemSocketTimerLoopGetSocketEngine(&loop), Alloc()), nullptr);
        ASSERT_NE(KemTcpTransportConstruct(&tcp, KemSocketTimerLoopGetSocketEngine(&loop), Alloc()), nullptr);
    }
    void TearDown() override
    {
        for (auto& s : sockets)
            KemTransportDestroySocket(s.second, s.first);
        KemTcpTransportDestruct(&tcp);
        KemUdpTransportDestruct(&udp);
        KemSocketTimerLoopDestruct(&loop);
    }

    KemTransport* Udp() { return KemUdpTransportGetTransport(&udp); }
    KemTransport* Tcp() { return KemTcpTransportGetTransport(&tcp); }

    // A socket of the transport on local ("" for a TCP socket that only connects).
    KemTransportSocket* Socket(KemTransport* t, const char* local)
    {
        KemTransportSocket* s = nullptr;
        if (*local)
        {
            KemTransportAddress a;
            EXPECT_NE(KemTransportAddressConstructFromString(&a, t, local, (uint32_t)strlen(local)), nullptr);
            s = KemTransportCreateSocket(t, &a);
            KemTransportAddressDestruct(&a);
        }
        else
            s = KemTransportCreateSocket(t, nullptr);
        EXPECT_NE(s, nullptr);
        if (s)
            sockets.emplace_back(s, t);
        return s;
    }
    KemSocketAddress LocalOf(KemTransportSocket* s)
    {
        KemTransportAddress a;
        EXPECT_TRUE(KemTransportSocketGetLocalAddress(s, &a));
        KemSocketAddress r = a.socketAddress;
        KemTransportAddressDestruct(&a);
        return r;
    }
    void Start(Peer* p, KemTransport* t, KemTransportSocket* s, const char* password = nullptr)
    {
        ASSERT_NE(KemStunEndpointConstruct(&p->ep, t, s, true, password, password ? (uint32_t)strlen(password) : 0,
                                           &OnMessage, &OnNonStun, &OnEnded, &OnNewConnection, &OnConnectComplete,
                                           &OnClosed, KemSocketTimerLoopGetTimerService(&loop), p, Alloc()),
                  nullptr);
        p->built = true;
    }
    void Stop(Peer* p)
    {
        if (p->built)
            KemStunEndpointDestruct(&p->ep);
        p->built = false;
    }
    KemStunConnection* Open(Peer* p, KemTransport* t, const KemSocketAddress& remote, uint32_t* status = nullptr)
    {
        KemTransportAddress a;
        EXPECT_NE(KemTransportAddressConstructFromSocketAddress(&a, t, &remote), nullptr);
        KemStunConnection* c = KemStunEndpointOpenConnection(&p->ep, &a, nullptr, nullptr, status);
        KemTransportAddressDestruct(&a);
        EXPECT_NE(c, nullptr);
        return c;
    }

    KemSocketTimerLoop loop;
    KemUdpTransport udp;
    KemTcpTransport tcp;
    std::vector<std::pair<KemTransportSocket*, KemTransport*>> sockets;
};

TEST_F(KemStunNetworkTest, UdpRequestAndSignedResponse)
{
    Peer a, b;
    b.respond = true;
    b.password = "responder-password";
    KemTransportSocket* sa = Socket(Udp(), "127.0.0.1:0");
    KemTransportSocket* sb = Socket(Udp(), "127.0.0.1:0");
    Start(&a, Udp(), sa);
    Start(&b, Udp(), sb, "responder-password");
    KemStunConnection* c = Open(&a, Udp(), LocalOf(sb));
    Request req(b.password);
    ASSERT_TRUE(KemStunEndpointSendRequest(&a.ep, &req.message, c, b.password.data(), (uint32_t)b.password.size(),
                                           (void*)0x1, nullptr));
    ASSERT_TRUE(a.WaitFor([&] { return !a.messages.empty(); }));
    KemSocketAddress mine = LocalOf(sa);
    EXPECT_EQ(a.messages[0].requestUserData, (void*)0x1);
    EXPECT_TRUE(KemSocketAddressEqual(&a.messages[0].mapped, &mine));
    // Media shares the socket: it reaches the other side's non-STUN callback.
    EXPECT_TRUE(KemStunEndpointSendPacket(&a.ep, "\x80media", 6, c));
    ASSERT_TRUE(b.WaitFor([&] { return !b.nonStun.empty(); }));
    EXPECT_EQ(b.nonStun[0], "\x80media");
    KemStunEndpointCloseConnection(&a.ep, c);
    Stop(&a);
    Stop(&b);
    EXPECT_TRUE(a.ends.empty());
}

TEST_F(KemStunNetworkTest, TcpConnectionsWithTheStunFramer)
{
    Peer a, b;
    b.respond = true;
    KemTransportSocket* listening = Socket(Tcp(), "127.0.0.1:0");
    KemTransportSocket* outgoing = Socket(Tcp(), "");
    Start(&b, Tcp(), listening);
    Start(&a, Tcp(), outgoing);
    KemStunConnection* c = Open(&a, Tcp(), LocalOf(listening));
    ASSERT_TRUE(a.WaitFor([&] { return a.connected != 0; }));
    ASSERT_EQ(a.connected, 1);
    Request req;
    ASSERT_TRUE(KemStunEndpointSendRequest(&a.ep, &req.message, c, nullptr, 0, (void*)0x2, nullptr));
    ASSERT_TRUE(a.WaitFor([&] { return !a.messages.empty(); }));
    EXPECT_EQ(a.messages[0].requestUserData, (void*)0x2);
    ASSERT_EQ(b.accepted.size(), 1u);
    EXPECT_EQ(KemStunConnectionGetMode(b.accepted[0]), KemStunConnectionModeStunFramer);
    EXPECT_EQ(b.messages[0].connectionUserData, (void*)0xACC);
    KemTransportAddress local;
    ASSERT_TRUE(KemTransportConnectionGetLocalAddress(c->connection, &local));
    EXPECT_TRUE(KemSocketAddressEqual(&a.messages[0].mapped, &local.socketAddress));
    KemTransportAddressDestruct(&local);

    // A plain client: a request split over two segments is delivered once; then bytes that
    // are not STUN end the connection's traffic with one report.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(LocalOf(listening).port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    Request split("k");
    KemDataBuffer wire;
    KemDataBufferConstruct(&wire, 0, nullptr);
    ASSERT_TRUE(KemStunMessageEncode(&split.message, &wire, Alloc()));
    ASSERT_EQ(send(fd, wire.data, 7, 0), 7);
    ASSERT_TRUE(b.WaitFor([&] { return b.accepted.size() == 2; }));
    ASSERT_EQ(send(fd, wire.data + 7, wire.length - 7, 0), (ssize_t)(wire.length - 7));
    ASSERT_TRUE(b.WaitFor([&] { return b.messages.size() == 2; }));
    char answer[256];
    ASSERT_GT(recv(fd, answer, sizeof answer, 0), 0) << "answered on the same connection";
    ASSERT_EQ(send(fd, "\x80\x00\x00\x04junk", 8, 0), 8);
    ASSERT_TRUE(b.WaitFor([&] { return b.closed == 1; }));
    close(fd);
    // The peer's close is a second cause, reported once more.
    ASSERT_TRUE(b.WaitFor([&] { return b.closed == 2; }));
    EXPECT_EQ(b.messages.size(), 2u);
    KemDataBufferDestruct(&wire);

    KemStunEndpointCloseConnection(&a.ep, c);
    for (KemStunConnection* accepted : b.accepted)
        KemStunEndpointCloseConnection(&b.ep, accepted);
    Stop(&a);
    Stop(&b);
}

// A user framer that keeps every byte until it is flushed, then hands on the complete
// STUN messages it holds (as a framer being replaced must).
struct HoldingFramer
{
    KemStreamFramer base;
    std::mutex m;
    std::condition_variable cv;
    std::string held;

    HoldingFramer() { KemStreamFramerConstruct(&base, &Received, &SendData, &Reset, this); }
    static bool Received(KemStreamFramer* f, void* self, const uint8_t* data, uint32_t length, uintptr_t,
                         KemStreamFramerDeliverFunc deliver, void* context)
    {
        auto* h = static_cast<HoldingFramer*>(self);
        std::unique_lock<std::mutex> g(h->m);
        if (length)
        {
            h->held.append(reinterpret_cast<const char*>(data), length);
            h->cv.notify_all();
            return true;
        }
        size_t at = 0;
        while (h->held.size() - at >= 20)
        {
            size_t total = 20 + ((uint8_t)h->held[at + 2] << 8 | (uint8_t)h->held[at + 3]);
            if (h->held.size() - at < total)
                break;
            deliver(f, reinterpret_cast<const uint8_t*>(h->held.data()) + at, (uint32_t)total, true, 0, context);
            at += total;
        }
        h->held.erase(0, at);
        return true;
    }
    static bool SendData(KemStreamFramer*, void*, const KemStreamFramerBuffer* buffers, uint32_t count, bool,
                         KemStreamFramerSendFunc send, void* context)
    {
        return send(nullptr, buffers, count, context);
    }
    static void Reset(KemStreamFramer*, void*) {}
};

TEST_F(KemStunNetworkTest, TcpSwitchingFramersDeliversWhatTheOldOneHeld)
{
    Peer b;
    b.respond = true;
    KemTransportSocket* listening = Socket(Tcp(), "127.0.0.1:0");
    Start(&b, Tcp(), listening);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(LocalOf(listening).port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_TRUE(b.WaitFor([&] { return b.accepted.size() == 1; }));
    KemStunConnection* c = b.accepted[0];
    HoldingFramer holding;
    ASSERT_TRUE(KemStunEndpointSetConnectionFramer(&b.ep, c, &holding.base));
    Request first, second("k");
    std::string bytes;
    for (Request* r : {&first, &second})
    {
        KemDataBuffer wire;
        KemDataBufferConstruct(&wire, 0, nullptr);
        ASSERT_TRUE(KemStunMessageEncode(&r->message, &wire, Alloc()));
        bytes.append(reinterpret_cast<const char*>(wire.data), wire.length);
        KemDataBufferDestruct(&wire);
    }
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size());
    {
        std::unique_lock<std::mutex> g(holding.m);
        ASSERT_TRUE(holding.cv.wait_for(g, std::chrono::seconds(20), [&] { return holding.held.size() == bytes.size(); }));
    }
    EXPECT_TRUE(b.messages.empty());
    // Back to the STUN framer: both held requests are delivered (and answered) first.
    ASSERT_TRUE(KemStunEndpointSetConnectionFramer(&b.ep, c, nullptr));
    EXPECT_EQ(KemStunConnectionGetMode(c), KemStunConnectionModeStunFramer);
    ASSERT_EQ(b.messages.size(), 2u);
    EXPECT_EQ(b.messages[0].connectionUserData, (void*)0xACC);
    size_t answered = 0;
    char answer[512];
    while (answered < 2 * 20)
    {
        ssize_t n = recv(fd, answer, sizeof answer, 0);
        ASSERT_GT(n, 0);
        answered += (size_t)n;
    }
    close(fd);
    KemStunEndpointCloseConnection(&b.ep, c);
    Stop(&b);
}

// Responses on the socket thread stop other transactions, a thread stops them all, the
// timers time some out, and the endpoint is destroyed with the rest outstanding: every
// transaction still ends exactly once.
TEST_F(KemStunNetworkTest, ThreadedEndsExactlyOnce)
{
    Peer a, b;
    b.respond = true;
    KemTransportSocket* sa = Socket(Udp(), "127.0.0.1:0");
    KemTransportSocket* sb = Socket(Udp(), "127.0.0.1:0");
    KemTransportSocket* hole = Socket(Udp(), "127.0.0.1:0"); // never answers
    Start(&a, Udp(), sa);
    Start(&b, Udp(), sb);
    KemStunConnection* toB = Open(&a, Udp(), LocalOf(sb));
    KemStunConnection* toHole = Open(&a, Udp(), LocalOf(hole));
    constexpr int kAnswered = 150, kSilent = 60;
    std::vector<std::unique_ptr<Request>> requests;
    std::mutex idsLock;
    std::vector<KemDataBuffer*> silentIds;
    a.onResponse = [&](Peer* p, void* userData) {
        // From the socket thread: stop one silent transaction per even answer.
        if (((uintptr_t)userData & 1) == 0)
        {
            KemDataBuffer* id = nullptr;
            {
                std::lock_guard<std::mutex> g(idsLock);
                if (!silentIds.empty())
                {
                    id = silentIds.back();
                    silentIds.pop_back();
                }
            }
            if (id)
                KemStunEndpointStopRequest(&p->ep, id);
        }
    };
    for (int i = 0; i < kSilent; ++i)
    {
        requests.emplace_back(new Request);
        ASSERT_TRUE(KemStunEndpointSendRequest(&a.ep, &requests.back()->message, toHole, nullptr, 0,
                                               (void*)(uintptr_t)(1000 + i), nullptr));
        std::lock_guard<std::mutex> g(idsLock);
        silentIds.push_back(&requests.back()->message.transactionId);
    }
    std::thread stopper([&] {
        a.WaitFor([&] { return a.messages.size() >= kAnswered / 3; });
        KemStunEndpointStopAllRequests(&a.ep);
    });
    for (int i = 0; i < kAnswered; ++i)
    {
        requests.emplace_back(new Request);
        ASSERT_TRUE(KemStunEndpointSendRequest(&a.ep, &requests.back()->message, toB, nullptr, 0,
                                               (void*)(uintptr_t)(1 + i), nullptr));
    }
    stopper.join();
    a.WaitFor([&] { return a.messages.size() + a.ends.size() >= (size_t)(kAnswered + kSilent) / 2; });
    KemStunEndpointCloseConnection(&a.ep, toB);
    KemStunEndpointCloseConnection(&a.ep, toHole);
    Stop(&a); // the rest end with status 3
    Stop(&b);
    std::map<void*, int> count;
    for (auto& g : a.messages)
        ++count[g.requestUserData];
    for (auto& e : a.ends)
        ++count[e.second];
    EXPECT_EQ(count.size(), (size_t)(kAnswered + kSilent));
    for (auto& kv : count)
        EXPECT_EQ(kv.second, 1) << "transaction " << (uintptr_t)kv.first;
}

void WakeLoop(void* loop, KemTime now) { KemSocketTimerLoopOnTimerChange(nullptr, loop, now); }

// Retransmissions and time-outs run on the loop thread in virtual time while a thread
// stops half of the transactions and the time-out callbacks stop their partners: still
// exactly one end each.
TEST_F(KemStunNetworkTest, TimerThreadEndsRaceStopsExactlyOnce)
{
    // A loop of its own whose timers run on a virtual clock set before its thread starts.
    KemVirtualClock clock{KemVirtualClock::RealNow()}; // packets arrive through real sockets
    // The loop's thread reads the clock, the peer and the requests: it and all on it go first,
    // also when an assertion returns early.
    Peer a;
    constexpr int kCount = 100;
    std::vector<std::unique_ptr<Request>> requests;
    KemUdpTransport vudp;
    bool udpBuilt = false;
    KemStunConnection* toHole = nullptr;
    KemSocketTimerLoop vloop;
    ASSERT_NE(KemSocketTimerLoopConstruct(&vloop, "Stun virtual loop", 0, Alloc()), nullptr);
    KemStopFirst stopLoop([&] {
        if (toHole)
            KemStunEndpointCloseConnection(&a.ep, toHole);
        Stop(&a);
        for (auto& sk : sockets)
            KemTransportDestroySocket(sk.second, sk.first);
        sockets.clear();
        if (udpBuilt)
            KemUdpTransportDestruct(&vudp);
        KemSocketTimerLoopStop(&vloop);
        clock.RemoveObserver(&WakeLoop, &vloop);
        KemSocketTimerLoopDestruct(&vloop);
    });
    KemTimerManagerSetClock(KemSocketTimerLoopGetTimerService(&vloop), clock.clock());
    clock.AddObserver(&WakeLoop, &vloop);
    ASSERT_TRUE(KemSocketTimerLoopStart(&vloop));
    ASSERT_NE(KemUdpTransportConstruct(&vudp, KemSocketTimerLoopGetSocketEngine(&vloop), Alloc()), nullptr);
    udpBuilt = true;
    KemTransport* t = KemUdpTransportGetTransport(&vudp);
    KemTransportSocket* sa = Socket(t, "127.0.0.1:0");
    KemTransportSocket* hole = Socket(t, "127.0.0.1:0");
    ASSERT_NE(KemStunEndpointConstruct(&a.ep, t, sa, true, nullptr, 0, &OnMessage, &OnNonStun, &OnEnded, nullptr,
                                       nullptr, nullptr, KemSocketTimerLoopGetTimerService(&vloop), &a, Alloc()),
              nullptr);
    a.built = true;
    toHole = Open(&a, t, LocalOf(hole));
    for (int i = 0; i < kCount; ++i)
        requests.emplace_back(new Request);
    static std::vector<std::unique_ptr<Request>>* partners;
    partners = &requests;
    a.onEnded = [](Peer* p, int status, void* userData) {
        // On the timer thread: a time-out stops the partner transaction.
        if (status == KemStunRequestTimedOut)
            KemStunEndpointStopRequest(&p->ep, &(*partners)[((uintptr_t)userData - 1) ^ 1]->message.transactionId);
    };
    for (int i = 0; i < kCount; ++i)
        ASSERT_TRUE(KemStunEndpointSendRequest(&a.ep, &requests[i]->message, toHole, nullptr, 0,
                                               (void*)(uintptr_t)(i + 1), nullptr));
    std::thread ticker([&] {
        for (int step = 0; step < 100; ++step)
            clock.Advance(100 * 1000000LL);
    });
    std::thread stopper([&] {
        for (int i = 1; i < kCount; i += 2)
            KemStunEndpointStopRequest(&a.ep, &requests[i]->message.transactionId);
    });
    ticker.join();
    stopper.join();
    EXPECT_TRUE(a.WaitFor([&] { return a.ends.size() >= (size_t)kCount; }));
    stopLoop.Run();
    std::map<void*, int> count;
    for (auto& e : a.ends)
    {
        ++count[e.second];
        EXPECT_TRUE(e.first == KemStunRequestTimedOut || e.first == KemStunRequestStopped) << e.first;
    }
    EXPECT_EQ(count.size(), (size_t)kCount);
    for (auto& kv : count)
        EXPECT_EQ(kv.second, 1) << "transaction " << (uintptr_t)kv.first;
}

// ---- coturn ----

// A port free for TCP and UDP on 127.0.0.1 and ::1 a moment ago.
uint16_t FreeDualPort()
{
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(probe, reinterpret_cast<sockaddr*>(&a), &n);
        uint16_t port = ntohs(a.sin_port);
        bool ok = true;
        std::vector<int> held{probe};
        for (int family : {AF_INET, AF_INET6})
            for (int type : {SOCK_STREAM, SOCK_DGRAM})
            {
                if (family == AF_INET && type == SOCK_STREAM)
                    continue;
                int fd = socket(family, type, 0);
                held.push_back(fd);
                if (family == AF_INET)
                    ok = ok && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
                else
                {
                    sockaddr_in6 b{};
                    b.sin6_family = AF_INET6;
                    b.sin6_addr = in6addr_loopback;
                    b.sin6_port = htons(port);
                    ok = ok && bind(fd, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0;
                }
            }
        for (int fd : held)
            close(fd);
        if (ok)
            return port;
    }
    return 0;
}

bool TcpReachable(int family, uint16_t port)
{
    int fd = socket(family, SOCK_STREAM, 0);
    bool ok;
    if (family == AF_INET)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    else
    {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_addr = in6addr_loopback;
        ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    close(fd);
    return ok;
}

// turnserver in STUN-only mode on 127.0.0.1 and ::1, started and stopped by the test.
class Turnserver
{
public:
    ~Turnserver() { Stop(); }
    bool Start()
    {
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            port = FreeDualPort();
            uint16_t alt = FreeDualPort();
            folder_ = std::make_unique<KemTestTempDir>("kem-stun-turn");
            if (!folder_->Ok())
                return false;
            const std::string& dir = folder_->path;
            std::string p = std::to_string(port), q = std::to_string(alt), pid = dir + "/turn.pid",
                        db = dir + "/turndb", log = dir + "/turn.log";
            std::vector<std::string> args = {"--stun-only", "-n", "--no-tls", "--no-dtls", "--no-cli",
                                             "--no-auth", "--no-rfc5780", "-m", "1", "--listening-ip", "127.0.0.1",
                                             "--listening-ip", "::1", "--listening-port", p,
                                             "--alt-listening-port", q, "--pidfile", pid, "--userdb", db,
                                             "--log-file", log, "--no-stdout-log"};
            KemPeerProcessOptions options;
            options.output = options.errors = "/dev/null";
            if (!process_.Start("turnserver", args, options))
                return false;
            // Ready when both TCP listeners accept; a server that lost its port exits.
            if (KemTestWaitUntil(
                    [&] {
                        return !process_.Running() || (TcpReachable(AF_INET, port) && TcpReachable(AF_INET6, port));
                    },
                    std::chrono::seconds(15), std::chrono::milliseconds(20)) &&
                process_.Running())
                return true;
            Stop();
        }
        return false;
    }
    void Stop()
    {
        process_.Terminate();
        folder_.reset();
    }
    uint16_t port = 0;

private:
    KemPeerProcess process_;
    std::unique_ptr<KemTestTempDir> folder_;
};

TEST_F(KemStunNetworkTest, CoturnAnswersOverUdpAndTcp)
{
    Turnserver server;
    ASSERT_TRUE(server.Start()) << "turnserver (Debian coturn) must be installed";
    struct Case
    {
        const char* name;
        bool stream;
        const char* local;
        const char* server;
    } cases[] = {{"UDP IPv4", false, "127.0.0.1:0", "127.0.0.1"},
                 {"UDP IPv6", false, "[::1]:0", "::1"},
                 {"TCP IPv4", true, "", "127.0.0.1"},
                 {"TCP IPv6", true, "", "::1"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Peer a;
        KemTransport* t = c.stream ? Tcp() : Udp();
        KemTransportSocket* s = Socket(t, c.local);
        Start(&a, t, s);
        KemSocketAddress to;
        KemIpAddress ip;
        ASSERT_NE(KemIpAddressConstructFromString(&ip, c.server), nullptr);
        KemSocketAddressConstructFromIpAddress(&to, &ip, server.port);
        KemStunConnection* conn = Open(&a, t, to);
        if (c.stream)
        {
            ASSERT_TRUE(a.WaitFor([&] { return a.connected != 0; }));
        }
        Request req;
        ASSERT_TRUE(KemStunEndpointSendRequest(&a.ep, &req.message, conn, nullptr, 0, (void*)0x7, nullptr));
        ASSERT_TRUE(a.WaitFor([&] { return !a.messages.empty() || !a.ends.empty(); }));
        ASSERT_EQ(a.messages.size(), 1u);
        EXPECT_EQ(a.messages[0].type, 0x0101);
        KemSocketAddress mine;
        if (c.stream)
        {
            KemTransportAddress local;
            ASSERT_TRUE(KemTransportConnectionGetLocalAddress(conn->connection, &local));
            mine = local.socketAddress;
            KemTransportAddressDestruct(&local);
        }
        else
            mine = LocalOf(s);
        EXPECT_TRUE(KemSocketAddressEqual(&a.messages[0].mapped, &mine));
        KemStunEndpointCloseConnection(&a.ep, conn);
        Stop(&a);
    }
}

// ---- aioice ----

std::string Hex(const KemDataBuffer* b)
{
    std::string s;
    char x[3];
    for (uint32_t i = 0; i < b->length; ++i)
    {
        snprintf(x, sizeof x, "%02x", b->data[i]);
        s += x;
    }
    return s;
}

std::vector<uint8_t> Unhex(const std::string& s)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back((uint8_t)std::stoi(s.substr(i, 2), nullptr, 16));
    return out;
}

TEST(KemStunAioiceTest, CodecsAcceptEachOther)
{
    const std::string key = "aioice-shared-password";
    KemAllocator* al = Alloc();
    // Ours: a connectivity check, its success response and an error response, signed.
    KemStunMessage req, ok, err;
    ASSERT_NE(KemStunMessageConstruct(&req, KEM_STUN_METHOD_BINDING, KEM_STUN_CLASS_REQUEST, al), nullptr);
    KemStunAttribute a;
    KemStunAttributeConstructGeneric_(&a, KEM_STUN_ATTR_USERNAME, "wxyz:abcd", 9, al);
    KemVector_KemStunAttributePushBack(&req.attributes, &a);
    KemStunAttributeDestruct(&a);
    KemStunAttributeConstructPriority(&a, 1853817087, al);
    KemVector_KemStunAttributePushBack(&req.attributes, &a);
    KemStunAttributeDestruct(&a);
    KemStunAttributeConstructIceControlled(&a, 0xDEADBEEFCAFEF00Dull, al);
    KemVector_KemStunAttributePushBack(&req.attributes, &a);
    KemStunAttributeDestruct(&a);
    KemStunAttributeConstructGeneric_(&a, KEM_STUN_ATTR_USE_CANDIDATE, nullptr, 0, al);
    KemVector_KemStunAttributePushBack(&req.attributes, &a);
    KemStunAttributeDestruct(&a);
    ASSERT_TRUE(KemStunMessageAddMessageIntegrity(&req, key.data(), key.size(), al));
    ASSERT_NE(KemStunMessageConstructResponse(&ok, KEM_STUN_CLASS_SUCCESS_RESPONSE, &req, al), nullptr);
    KemSocketAddress mapped;
    KemSocketAddressConstructFromString(&mapped, "[2001:db8::5]:40000");
    KemStunAttributeConstructXorMappedAddress(&a, &mapped, &ok.transactionId, al);
    KemVector_KemStunAttributePushBack(&ok.attributes, &a);
    KemStunAttributeDestruct(&a);
    ASSERT_TRUE(KemStunMessageAddMessageIntegrity(&ok, key.data(), key.size(), al));
    ASSERT_NE(KemStunMessageConstructResponse(&err, KEM_STUN_CLASS_ERROR_RESPONSE, &req, al), nullptr);
    KemStunAttributeConstructErrorCode(&a, 487, nullptr, 0, al);
    KemVector_KemStunAttributePushBack(&err.attributes, &a);
    KemStunAttributeDestruct(&a);
    ASSERT_TRUE(KemStunMessageAddMessageIntegrity(&err, key.data(), key.size(), al));
    std::string args;
    for (KemStunMessage* m : {&req, &ok, &err})
    {
        KemDataBuffer wire;
        KemDataBufferConstruct(&wire, 0, nullptr);
        ASSERT_TRUE(KemStunMessageEncode(m, &wire, al));
        args += " " + Hex(&wire);
        if (m == &err)
        {
            wire.data[wire.length - 1] ^= 1; // a broken tag must be refused
            args += " " + Hex(&wire);
        }
        KemDataBufferDestruct(&wire);
    }
    // Debian's own interpreter: the one first on the path may lack the package.
    std::string cmd = std::string("/usr/bin/python3 ") + KEM_STUN_TEST_DIR + "/KemStunAioicePeer.py " + key + args;
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::vector<std::string> lines;
    char line[8192];
    while (fgets(line, sizeof line, f))
        lines.emplace_back(line, strcspn(line, "\n"));
    ASSERT_EQ(pclose(f), 0) << "python3-aioice must be installed";
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "OK REQUEST ICE-CONTROLLED,MESSAGE-INTEGRITY,PRIORITY,USE-CANDIDATE,USERNAME");
    EXPECT_EQ(lines[1], "OK RESPONSE MESSAGE-INTEGRITY,XOR-MAPPED-ADDRESS");
    EXPECT_EQ(lines[2], "OK ERROR ERROR-CODE,MESSAGE-INTEGRITY");
    EXPECT_EQ(lines[3].substr(0, 4), "FAIL");

    // Theirs, with FINGERPRINT: decoded, verified, the fingerprint kept raw.
    const uint16_t classes[] = {KEM_STUN_CLASS_REQUEST, KEM_STUN_CLASS_SUCCESS_RESPONSE,
                                KEM_STUN_CLASS_ERROR_RESPONSE};
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_EQ(lines[4 + i].substr(0, 4), "MSG ");
        std::vector<uint8_t> bytes = Unhex(lines[4 + i].substr(4));
        KemDataBuffer packet;
        ASSERT_TRUE(KemStunTestBuffer(&packet, bytes.data(), (uint32_t)bytes.size(), al));
        KemStunMessage m;
        bool isError = true;
        ASSERT_NE(KemStunMessageConstructFromBuffer(&m, &packet, true, &isError, al), nullptr);
        EXPECT_FALSE(isError);
        EXPECT_EQ(KemStunMessageGetClass(&m), classes[i]);
        EXPECT_TRUE(KemStunMessageCheckMessageIntegrity(&m, &packet, key.data(), key.size()));
        KemStunMessageRemoveAttributesAfterIntegrity(&m);
        KemStunAttribute* fp = KemStunMessageFindAttribute(&m, KEM_STUN_ATTR_FINGERPRINT);
        ASSERT_NE(fp, nullptr);
        EXPECT_EQ(fp->value.length, 4u);
        EXPECT_EQ(memcmp(fp->value.data, bytes.data() + bytes.size() - 4, 4), 0);
        if (i == 0)
        {
            EXPECT_EQ(*KemStunAttributeGetTieBreaker(KemStunMessageFindAttribute(&m, KEM_STUN_ATTR_ICE_CONTROLLING)),
                      0x1122334455667788ull);
            EXPECT_EQ(*KemStunAttributeGetPriority(KemStunMessageFindAttribute(&m, KEM_STUN_ATTR_PRIORITY)),
                      1853817087u);
        }
        if (i == 1)
        {
            KemSocketAddress expected;
            KemSocketAddressConstructFromString(&expected, "192.0.2.1:32853");
            EXPECT_TRUE(KemSocketAddressEqual(
                KemStunAttributeGetSocketAddress(KemStunMessageFindAttribute(&m, KEM_STUN_ATTR_XOR_MAPPED_ADDRESS)),
                &expected));
        }
        if (i == 2)
        {
            EXPECT_EQ(KemStunAttributeGetError(KemStunMessageFindAttribute(&m, KEM_STUN_ATTR_ERROR_CODE))->code, 487);
        }
        KemStunMessageDestruct(&m);
        KemDataBufferDestruct(&packet);
    }
    KemStunMessageDestruct(&err);
    KemStunMessageDestruct(&ok);
    KemStunMessageDestruct(&req);
}

} // namespace
