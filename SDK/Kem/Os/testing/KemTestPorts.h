// Loopback TCP ports in tests and benchmarks that start a server program on a port of their
// choosing and wait until it listens.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

// A loopback TCP port that was free a moment ago (bound to port 0 and released, so another
// process may take it before the server does: callers retry or wait on KemTestTcpListening).
inline uint16_t KemTestFreeTcpPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(a);
    bind(fd, reinterpret_cast<sockaddr*>(&a), n);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

// True when something accepts TCP connections on 127.0.0.1:port.
inline bool KemTestTcpListening(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    close(fd);
    return ok;
}

// A loopback TCP port that refuses connections for as long as this object lives: the socket is
// bound but never listens, so no other process can take the port meanwhile (a port that was
// merely free a moment ago may be listened on by the time a test relies on its refusal).
class KemTestClosedTcpPort
{
public:
    KemTestClosedTcpPort()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~KemTestClosedTcpPort()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    KemTestClosedTcpPort(const KemTestClosedTcpPort&) = delete;
    KemTestClosedTcpPort& operator=(const KemTestClosedTcpPort&) = delete;
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};
