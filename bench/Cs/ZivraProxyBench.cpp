// Datagrams per second through the conference-proxy UDP tunnel over loopback (client ->
// test proxy -> UDP receiver, and back), next to raw loopback TCP with the same payload
// sizes, which bounds what any tunnel over one TCP connection can carry.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "Cs/transport/KemCsZivraProxy.h"
#include "Cs/transport/KemCsZivraProxyUdpTransport.h"
#include "Transport/KemSocketTimerLoop.h"
#include "Transport/KemTcpTransport.h"
#include "Transport/KemTransport.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/KemTestPath.h"

namespace
{

// Measures a UDP-over-TCP proxy tunnel in both directions, with plain loopback TCP as the
// yardstick. Tunnel brings up the peer process, the timer loop, the TCP transport, the UDP
// transport on top of it, and one socket with one connection. Outgoing datagrams are sent on that
// connection and read back from the plain UDP socket target; incoming ones go from target to
// proxySide and are counted by Counter. Each tunnel step moves kWindow datagrams and waits for
// them before the next step, so a loss shows up as a five-second timeout.
const uint32_t kDatagram = 200;
// One step is 32 x 200 = 6400 payload bytes, against the 4 MiB receive buffer that UdpSocket asks
// for.
const int kWindow = 32; // datagrams in flight per step, well inside the socket buffers

// Takes the port in host byte order. Port 0 makes a later bind let the kernel choose a free one.
sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int UdpSocket(uint16_t* port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(0);
    // 4 << 20 is 4 MiB. The kernel may grant less, as it caps the request at its own limit.
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    bind(fd, (sockaddr*)&a, sizeof a);
    socklen_t length = sizeof a;
    // The bind used port 0, so the chosen port is known only after asking the socket for its name.
    getsockname(fd, (sockaddr*)&a, &length);
    *port = ntohs(a.sin_port);
    return fd;
}

// Waits at most 5 s. A timeout, an error and an empty datagram all give false.
bool ReceiveOne(int fd, char* buffer, size_t size)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 5000) == 1 && recv(fd, buffer, size, 0) > 0;
}

// Counts datagrams the tunnel delivers.
struct Counter
{
    // Must stay the first member: Packet gets a pointer to base and casts it back to the whole
    // Counter.
    KemTransportReceiver base;
    KemTransportReceiverPlugIn table;
    std::mutex m;
    std::condition_variable cv;
    uint64_t count = 0;
    Counter()
    {
        // Only the packet callback is set; the four other arguments are null.
        KemTransportReceiverPlugInConstruct(&table, nullptr, nullptr, nullptr, nullptr, &Packet);
        base.plugIn = &table;
    }
    static void Packet(KemTransportReceiver* r, KemTransportSocket*, const uint8_t*, uint32_t, KemTransport*,
                       const KemTransportAddress*, const KemSocketListenerPacketInfo*)
    {
        auto* c = reinterpret_cast<Counter*>(r);
        // The count changes under the same mutex that WaitFor holds while testing it, so a wake-up
        // cannot slip in between its test and its sleep.
        std::lock_guard<std::mutex> g(c->m);
        ++c->count;
        c->cv.notify_all();
    }
    // n is the total since construction, not the number of new datagrams. False means the total
    // was not reached within 5 s.
    bool WaitFor(uint64_t n)
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(5), [&] { return count >= n; });
    }
};

// The peer, a loop with TCP, and one started tunnel socket with a connection to a UDP
// receiver of the benchmark.
struct Tunnel
{
    KemPeerProcess peer;
    KemSocketTimerLoop loop;
    KemTcpTransport tcp;
    KemCsZivraProxyUdpTransport udp;
    KemTransportSocket* socket = nullptr;
    KemTransportConnection* connection = nullptr;
    Counter counter;
    // -1 marks a socket not yet opened, which Stop then does not close.
    int target = -1;
    uint16_t targetPort = 0;
    // Where the receive benchmark sends its datagrams: loopback, with the port the tunnel socket
    // reports as its own.
    sockaddr_in proxySide = {};
    std::string error;

    // Builds from the bottom up, as each layer takes the one before it: the TCP transport uses the
    // loop's socket engine, and the tunnel transport uses the TCP transport and the loop's timers.
    bool Start()
    {
#ifndef KEM_ZPROXY_PEER
        error = "the conference-proxy test peer is not built";
        return false;
#else
        if (!KemCsZivraProxyInitialize() || !peer.Start(KEM_ZPROXY_PEER))
        {
            error = "the test peer did not start";
            return false;
        }
        KemSocketTimerLoopConstructAndStart(&loop, "Bench Socket/Timer loop", 0, KemAllocatorGetDefault());
        KemTcpTransportConstruct(&tcp, KemSocketTimerLoopGetSocketEngine(&loop), KemAllocatorGetDefault());
        KemString proxy;
        std::string text = "127.0.0.1:" + std::to_string(peer.port());
        KemStringConstructCStr(&proxy, text.c_str(), KemAllocatorGetDefault());
        KemCsZivraProxyUdpTransportConstruct(&udp, nullptr, KemTcpTransportGetTransport(&tcp), false, false, nullptr,
                                             &proxy, KemSocketTimerLoopGetTimerService(&loop),
                                             KemAllocatorGetDefault());
        KemStringDestruct(&proxy);
        KemTransport* t = KemCsZivraProxyUdpTransportGetTransport(&udp);
        KemTransportAddress local;
        KemTransportAddressConstructDefault(&local, t);
        socket = KemTransportCreateSocket(t, &local);
        KemTransportAddressDestruct(&local);
        if (!socket || !KemTransportSocketStart(socket, &counter.base))
        {
            error = "no tunnel socket";
            return false;
        }
        KemTransportAddress local2;
        KemTransportSocketGetLocalAddress(socket, &local2);
        proxySide = Loopback(local2.socketAddress.port);
        std::string started = "udp-started " + std::to_string(local2.socketAddress.port);
        KemTransportAddressDestruct(&local2);
        // The peer prints this line with the same port number, for example "udp-started 40000".
        // Waiting for it keeps traffic from starting before the peer has reported the port.
        peer.WaitForLine(started);
        target = UdpSocket(&targetPort);
        std::string to = "127.0.0.1:" + std::to_string(targetPort);
        KemTransportAddress remote;
        // The remote end is the benchmark's own UDP socket, so what the connection sends arrives
        // at target.
        KemTransportAddressConstructFromString(&remote, t, to.data(), (uint32_t)to.size());
        uint32_t status;
        connection = KemTransportSocketCreateConnection(socket, &remote, nullptr, &status);
        KemTransportAddressDestruct(&remote);
        return connection != nullptr;
#endif
    }

    // Takes things down in the reverse order of Start: connection, socket, tunnel transport, TCP
    // transport, loop. It also runs after a failed Start, hence the tests on connection, socket
    // and target.
    void Stop()
    {
        if (connection)
            KemTransportSocketDestroyConnection(socket, connection);
        if (socket)
        {
            KemTransportSocketStop(socket);
            KemTransportDestroySocket(KemCsZivraProxyUdpTransportGetTransport(&udp), socket);
            KemCsZivraProxyUdpTransportDestruct(&udp);
            KemTcpTransportDestruct(&tcp);
            KemSocketTimerLoopDestruct(&loop);
        }
        if (target >= 0)
            close(target);
        peer.Stop();
        KemCsZivraProxyUninitialize();
    }
};

void BM_ZivraProxyUdpTunnelSend(benchmark::State& state)
{
    Tunnel tunnel;
    if (!tunnel.Start())
    {
        state.SkipWithError(tunnel.error.c_str());
        tunnel.Stop();
        return;
    }
    char payload[kDatagram];
    memset(payload, 'p', sizeof payload);
    char buffer[2048];
    for (auto _ : state)
    {
        // The whole window is sent before the first read, so a step measures 32 datagrams in
        // flight and not 32 round trips.
        for (int i = 0; i < kWindow; ++i)
            KemTransportConnectionSend(tunnel.connection, payload, sizeof payload);
        // Only arrival is checked, not content or order.
        for (int i = 0; i < kWindow; ++i)
            if (!ReceiveOne(tunnel.target, buffer, sizeof buffer))
            {
                state.SkipWithError("a datagram was lost");
                break;
            }
    }
    state.SetItemsProcessed(state.iterations() * kWindow);
    // Counts payload bytes alone; whatever the tunnel adds around them is left out.
    state.SetBytesProcessed(state.iterations() * kWindow * kDatagram);
    tunnel.Stop();
}
// Much of the work happens in other threads and in the peer process, so rates are based on elapsed
// time and not on this thread's CPU time.
BENCHMARK(BM_ZivraProxyUdpTunnelSend)->UseRealTime();

void BM_ZivraProxyUdpTunnelReceive(benchmark::State& state)
{
    Tunnel tunnel;
    if (!tunnel.Start())
    {
        state.SkipWithError(tunnel.error.c_str());
        tunnel.Stop();
        return;
    }
    char payload[kDatagram];
    memset(payload, 'r', sizeof payload);
    // Grows with each step because Counter never resets: after three steps WaitFor is asked for
    // 96.
    uint64_t expected = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kWindow; ++i)
            sendto(tunnel.target, payload, sizeof payload, 0, (const sockaddr*)&tunnel.proxySide,
                   sizeof tunnel.proxySide);
        expected += kWindow;
        if (!tunnel.counter.WaitFor(expected))
        {
            state.SkipWithError("a datagram was lost");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kWindow);
    state.SetBytesProcessed(state.iterations() * kWindow * kDatagram);
    tunnel.Stop();
}
BENCHMARK(BM_ZivraProxyUdpTunnelReceive)->UseRealTime();

// Raw loopback TCP: writes of the given size, a reader thread draining the other end.
void BM_LoopbackTcpRaw(benchmark::State& state)
{
    const size_t size = (size_t)state.range(0);
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    bind(listener, (sockaddr*)&a, sizeof a);
    // Listening first lets the connect below complete through the backlog, so one thread can
    // connect and then accept.
    listen(listener, 1);
    socklen_t length = sizeof a;
    getsockname(listener, (sockaddr*)&a, &length);
    int writer = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // Turns off Nagle's algorithm, so small writes are not held back to be merged.
    setsockopt(writer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    connect(writer, (sockaddr*)&a, sizeof a);
    int reader = accept(listener, nullptr, nullptr);
    // Written by the drain thread and read by this one, hence atomic.
    std::atomic<uint64_t> received{0};
    std::thread drain([&] {
        char buffer[65536];
        for (;;)
        {
            ssize_t n = recv(reader, buffer, sizeof buffer, 0);
            // 0 is the orderly end caused by the shutdown below; a negative value is an error.
            // Both end the thread.
            if (n <= 0)
                return;
            received += (uint64_t)n;
        }
    });
    std::string payload(size, 't');
    uint64_t sent = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kWindow; ++i)
            sent += (uint64_t)send(writer, payload.data(), payload.size(), MSG_NOSIGNAL);
    }
    // The timer stopped when the loop above ended, so this wait for the last bytes is not
    // measured.
    while (received < sent)
        std::this_thread::yield();
    state.SetItemsProcessed(state.iterations() * kWindow);
    state.SetBytesProcessed((int64_t)sent);
    // Ends the drain thread by letting its recv return 0. The descriptors are closed only after
    // the join, as the thread still uses reader until then.
    shutdown(writer, SHUT_WR);
    drain.join();
    close(writer);
    close(reader);
    close(listener);
}
// The first size is 200 + 16 + 8 + 15 = 239 bytes, the second 65536.
BENCHMARK(BM_LoopbackTcpRaw)->Arg(kDatagram + 16 + 8 + 15)->Arg(65536)->UseRealTime();

} // namespace
