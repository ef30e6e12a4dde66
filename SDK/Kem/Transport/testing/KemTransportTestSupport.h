// Helpers of the transport tests: loopback sockets and a one-shot event with a guard time.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Os/testing/KemTestPorts.h"
#include "Os/testing/KemTestWait.h"
#include "Transport/KemSocketEngine.h"
#include "tests/peers/KemPeerProcess.h"

inline KemSocketAddress TestLoopback(uint16_t port = 0)
{
    KemSocketAddress a;
    KemSocketAddressConstructFromString(&a, "127.0.0.1:0");
    a.port = port;
    return a;
}

// A non-blocking UDP socket bound on 127.0.0.1 with its address.
inline bool TestUdpSocket(KemSocket* socket, KemSocketAddress* address)
{
    KemSocketAddress bindAddress = TestLoopback();
    if (!KemSocketConstructUdpBound(socket, &bindAddress))
        return false;
    KemSocketSetNonBlocking(socket);
    return KemSocketGetLocalAddress(socket, address) == KemSocketStatusOk;
}

// Two such sockets, `a` sending to `b`; `ok` when both are open. Closed at scope exit.
struct TestUdpPair
{
    KemSocket a, b;
    KemSocketAddress aAddress, bAddress;
    bool aOpen = TestUdpSocket(&a, &aAddress);
    bool ok = aOpen && TestUdpSocket(&b, &bAddress);

    TestUdpPair() = default;
    TestUdpPair(const TestUdpPair&) = delete;
    TestUdpPair& operator=(const TestUdpPair&) = delete;
    ~TestUdpPair()
    {
        if (aOpen)
            KemSocketDestruct(&a);
        if (ok)
            KemSocketDestruct(&b);
    }
};

// Engine state under its lock.
inline int32_t TestEngineState(KemSocketEngine* engine)
{
    KemSemaphoreMutexGuard g(&engine->lock);
    return engine->state;
}

inline uint32_t TestEngineCallbackWaiters(KemSocketEngine* engine)
{
    KemSemaphoreMutexGuard g(&engine->lock);
    return engine->callbackWaiters;
}

// A loopback TCP port that refuses connections for as long as it lives.
using TestClosedPort = KemTestClosedTcpPort;

// A loopback TCP port that was free a moment ago, for peers that take a port number and
// cannot report the one they bound (a bound port is released here, so it can be taken
// by another process before the peer binds it: peers that can report their port are
// started on port 0 instead).
inline uint16_t TestFreePort()
{
    TestClosedPort closed;
    return closed.port();
}

// socat on a free loopback port, echoing through the given address ("EXEC:cat" for one
// connection, "PIPE" with ",fork" in the options for every connection). Start reads
// socat's log until it listens; a port taken meanwhile is retried.
class TestSocatEcho
{
public:
    // halfCloseTimeout: socat's -t value in seconds, or empty for its default.
    TestSocatEcho(std::string listenOptions, std::string echo, std::string halfCloseTimeout = "")
        : options_(std::move(listenOptions)), echo_(std::move(echo)), timeout_(std::move(halfCloseTimeout))
    {
    }
    TestSocatEcho(const TestSocatEcho&) = delete;
    TestSocatEcho& operator=(const TestSocatEcho&) = delete;
    ~TestSocatEcho() { Stop(); }

    bool Start()
    {
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            KemSocket probe;
            KemSocketAddress any = TestLoopback(), bound;
            if (!KemSocketConstructTcpListener(&probe, &any))
                return false;
            KemSocketGetLocalAddress(&probe, &bound);
            KemSocketDestruct(&probe);
            port = bound.port;
            if (Spawn())
                return true;
            Stop();
        }
        return false;
    }

    void Stop()
    {
        socat_.Terminate();
    }

    uint16_t port = 0;

private:
    bool Spawn()
    {
        std::vector<std::string> args = {"-d", "-d"};
        if (!timeout_.empty())
            args.insert(args.end(), {"-t", timeout_});
        args.push_back("TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr" + options_);
        args.push_back(echo_);
        KemPeerProcessOptions options;
        options.errorsToOutput = true; // its log
        return socat_.Start("socat", args, options) && socat_.WaitForText("listening on");
    }

    std::string options_;
    std::string echo_;
    std::string timeout_;
    KemPeerProcess socat_;
};
