// Helpers of the proxy tunnel tests: the conference-proxy test peer as a child process,
// socat as a TCP echo target, plain loopback sockets for scripted ends, and a transport
// stack (socket and timer loop with TCP) to run the tunnels over.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Transport/testing/KemTransportTestSupport.h"
#include "Cs/transport/KemCsZivraProxy.h"
#include "Transport/KemSocketTimerLoop.h"
#include "Transport/KemTcpTransport.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/KemTestPath.h"

extern char** environ;

#ifdef KEM_ZPROXY_PEER
#define ZPROXY_PEER_OR_SKIP() const char* peerProgram = KEM_ZPROXY_PEER
#else
#define ZPROXY_PEER_OR_SKIP() GTEST_SKIP() << "the conference-proxy test peer is not built"
#endif

// A plain blocking loopback socket with a guard time on every wait.
class PlainSocket
{
public:
    ~PlainSocket() { Close(); }
    void Close()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    // TCP listener on 127.0.0.1 with a free port.
    bool Listen()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Loopback(0);
        if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || listen(fd, 8) != 0)
            return false;
        return BoundPort();
    }
    // UDP socket on 127.0.0.1 with a free port.
    bool Udp()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = Loopback(0);
        return bind(fd, (sockaddr*)&a, sizeof a) == 0 && BoundPort();
    }
    bool Connect(uint16_t to)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Loopback(to);
        return connect(fd, (sockaddr*)&a, sizeof a) == 0;
    }
    bool Accept(PlainSocket* out, int seconds = 20)
    {
        if (!Readable(seconds))
            return false;
        out->fd = accept(fd, nullptr, nullptr);
        return out->fd >= 0;
    }
    bool Readable(int seconds = 20)
    {
        pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, seconds * 1000) == 1;
    }
    bool SendAll(const std::string& bytes) { return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == (ssize_t)bytes.size(); }
    // Reads exactly n bytes (false on end, error or guard time).
    bool ReadExactly(size_t n, std::string* out)
    {
        out->clear();
        while (out->size() < n)
        {
            if (!Readable())
                return false;
            char buffer[65536];
            ssize_t r = recv(fd, buffer, std::min(sizeof buffer, n - out->size()), 0);
            if (r <= 0)
                return false;
            out->append(buffer, (size_t)r);
        }
        return true;
    }
    // True when the peer closed (end of stream) within the guard time.
    bool WaitForEnd()
    {
        char c;
        return Readable() && recv(fd, &c, 1, 0) == 0;
    }
    bool ReceiveFrom(std::string* bytes, sockaddr_in* from)
    {
        if (!Readable())
            return false;
        char buffer[65536];
        socklen_t length = sizeof *from;
        ssize_t r = recvfrom(fd, buffer, sizeof buffer, 0, (sockaddr*)from, &length);
        if (r < 0)
            return false;
        bytes->assign(buffer, (size_t)r);
        return true;
    }
    bool SendTo(const std::string& bytes, const sockaddr_in& to)
    {
        return sendto(fd, bytes.data(), bytes.size(), 0, (const sockaddr*)&to, sizeof to) == (ssize_t)bytes.size();
    }
    static sockaddr_in Loopback(uint16_t port)
    {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    int fd = -1;
    uint16_t port = 0;

private:
    bool BoundPort()
    {
        sockaddr_in a = {};
        socklen_t length = sizeof a;
        if (getsockname(fd, (sockaddr*)&a, &length) != 0)
            return false;
        port = ntohs(a.sin_port);
        return true;
    }
};

// socat echoing every TCP connection on a free loopback port.
struct SocatEcho : TestSocatEcho
{
    SocatEcho() : TestSocatEcho(",fork", "PIPE") {}
};

// A socket and timer loop with a TCP transport on it: the lower transport of the tunnels.
struct ZproxyStack
{
    KemSocketTimerLoop loop;
    KemTcpTransport tcp;
    bool Build(KemAllocator* allocator)
    {
        if (!KemSocketTimerLoopConstructAndStart(&loop, "Test Socket/Timer loop", 0, KemAllocatorGetDefault()))
            return false;
        if (!KemTcpTransportConstruct(&tcp, KemSocketTimerLoopGetSocketEngine(&loop), allocator))
        {
            KemSocketTimerLoopDestruct(&loop);
            return false;
        }
        built = true;
        return true;
    }
    void Destroy()
    {
        if (!built)
            return;
        KemTcpTransportDestruct(&tcp);
        KemSocketTimerLoopDestruct(&loop);
        built = false;
    }
    KemTransport* Tcp() { return KemTcpTransportGetTransport(&tcp); }
    bool built = false;
};

// Reads one framed proxy message from a plain socket (8-byte chunk header, one chunk).
inline bool ZproxyReadMessage(PlainSocket* s, uint32_t* type, uint32_t* param, std::string* payload)
{
    std::string header;
    if (!s->ReadExactly(8, &header) || header[0] != 'K' || header[1] != 'E' || header[2] != 0 || header[3] != 0)
        return false;
    const uint8_t* h = (const uint8_t*)header.data();
    uint32_t length = ((uint32_t)h[4] << 24) | ((uint32_t)h[5] << 16) | ((uint32_t)h[6] << 8) | h[7];
    std::string message;
    if (length < 16 || !s->ReadExactly(length, &message))
        return false;
    const uint8_t* m = (const uint8_t*)message.data();
    *type = ((uint32_t)m[0] << 24) | ((uint32_t)m[1] << 16) | ((uint32_t)m[2] << 8) | m[3];
    *param = ((uint32_t)m[4] << 24) | ((uint32_t)m[5] << 16) | ((uint32_t)m[6] << 8) | m[7];
    *payload = message.substr(16);
    return true;
}

// A framed proxy message as bytes.
inline std::string ZproxyMessage(uint32_t type, uint32_t param, const std::string& payload = "")
{
    std::string m("KE\0\0", 4);
    uint32_t length = 16 + (uint32_t)payload.size();
    for (uint32_t v : {length, type, param})
        for (int i = 3; i >= 0; --i)
            m.push_back((char)(v >> (8 * i)));
    m.append(8, '\0');
    return m + payload;
}
