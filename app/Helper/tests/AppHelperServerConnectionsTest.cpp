// The helper server's connections against a local process that opens many and says
// nothing: each is closed once answered, dropped 10 s (virtual) after it was accepted
// without a whole request, and beyond 32 at once the oldest gives way to the newest; 5,000
// idle connections neither keep a request out nor keep other sockets of the default
// transports from opening.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Os/KemOs.h"
#include "Os/testing/KemTestWait.h"
#include "Os/testing/KemVirtualClock.h"
#include "Transport/KemSocketAddress.h"
#include "Transport/KemTransportManager.h"
#include "Transport/KemTransportManagerDefaultLoop.h"
#include "app/Config/AppLog.h"
#include "app/Helper/AppHelperServer.h"

namespace
{

// A port free for TCP and UDP on both loopback addresses at the time of the call.
uint16_t FreePort()
{
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        int t = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(t, (sockaddr*)&a, sizeof a);
        getsockname(t, (sockaddr*)&a, &len);
        const uint16_t port = ntohs(a.sin_port);
        int u = socket(AF_INET, SOCK_DGRAM, 0);
        bool ok = bind(u, (sockaddr*)&a, sizeof a) == 0;
        int t6 = socket(AF_INET6, SOCK_STREAM, 0), u6 = socket(AF_INET6, SOCK_DGRAM, 0);
        sockaddr_in6 b{};
        b.sin6_family = AF_INET6;
        b.sin6_addr = in6addr_loopback;
        b.sin6_port = htons(port);
        ok = ok && bind(t6, (sockaddr*)&b, sizeof b) == 0 && bind(u6, (sockaddr*)&b, sizeof b) == 0;
        close(t), close(u), close(t6), close(u6);
        if (ok)
            return port;
    }
    return 0;
}

// A connection to the helper; blocking with a guard time on reads, or non-blocking.
int Connect(uint16_t port, bool blocking = true)
{
    int fd = socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (blocking)
    {
        timeval guard{60, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    }
    if (connect(fd, (sockaddr*)&a, sizeof a) != 0 && errno != EINPROGRESS)
    {
        close(fd);
        return -1;
    }
    return fd;
}

struct Read
{
    std::string text;
    bool closed; // the server closed (end of stream or reset) before the guard time ran out
};

// Everything until the server closes the connection.
Read ReadToEnd(int fd)
{
    Read r{std::string(), false};
    char buffer[4096];
    for (;;)
    {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0)
        {
            r.text.append(buffer, (size_t)n);
            continue;
        }
        r.closed = n == 0 || errno == ECONNRESET;
        return r;
    }
}

// True when the server has closed fd (polled without waiting).
bool ClosedByServer(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 1)
        return false;
    char byte;
    ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

std::string Body(const std::string& reply)
{
    size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? "" : reply.substr(end + 4);
}

void WakeLoop(void* loop, KemTime now)
{
    KemSocketTimerLoopOnTimerChange(nullptr, loop, now);
}

// A receiver for sockets that only need to be open.
void* NoConnection(KemTransportReceiver*, KemTransportSocket*, KemTransportConnection*, KemTransport*)
{
    return nullptr;
}
void NoComplete(KemTransportReceiver*, KemTransportConnection*, void*, bool) {}
void NoClose(KemTransportReceiver*, KemTransportConnection*, void*) {}
void NoData(KemTransportReceiver*, KemTransportConnection*, void*, const uint8_t*, uint32_t, uintptr_t, uintptr_t) {}
void NoPacket(KemTransportReceiver*, KemTransportSocket*, const uint8_t*, uint32_t, KemTransport*,
              const KemTransportAddress*, const KemSocketListenerPacketInfo*)
{
}
KemTransportReceiverPlugIn g_quiet = {&NoConnection, &NoComplete, &NoClose, &NoData, &NoPacket};

class AppHelperServerConnections : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KemOsInitialize());
        ASSERT_TRUE(KemTransportManagerInitialize());
        ASSERT_TRUE(KemTransportDefaultLoopInitialize());
        AppLogCategory();
        port_ = FreePort();
        ASSERT_NE(port_, 0);
        AppHelperServerStartRecord start{};
        snprintf(start.endpointId, sizeof start.endpointId, "EID42");
        start.port = port_;
        AppHelperServerConstruct(&server_, &start, nullptr, nullptr, nullptr);
        AppHelperServerSetClock(&server_, clock_.clock());
        int32_t failure = -1;
        ASSERT_TRUE(AppHelperServerStart(&server_, &failure));
        ASSERT_EQ(failure, 0);
        clock_.AddObserver(&WakeLoop, &server_.loop);
        observing_ = true;
    }
    void TearDown() override
    {
        for (int fd : fds_)
            close(fd);
        AppHelperServerStop(&server_);
        if (observing_)
            clock_.RemoveObserver(&WakeLoop, &server_.loop);
        AppHelperServerDestruct(&server_);
        KemTransportDefaultLoopUninitialize();
        KemTransportManagerUninitialize();
        KemOsUninitialize();
    }
    size_t Held()
    {
        std::lock_guard<std::mutex> hold(server_.connectionLock);
        return server_.connections->size();
    }
    // One whole request on a connection of its own, read until the server closes it.
    Read Ask(const std::string& target)
    {
        int fd = Connect(port_);
        EXPECT_GE(fd, 0);
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
        EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), (ssize_t)request.size());
        Read r = ReadToEnd(fd);
        close(fd);
        return r;
    }
    // Opens a socket on a default transport ("TCP" listening, or "UDP") at 127.0.0.1:0.
    bool DefaultSocketOpens(const char* name)
    {
        KemTransport* t = KemTransportManagerGetTransport(KemTransportManagerGetDefault(), name);
        KemSocketAddress address;
        KemTransportAddress local;
        if (!t || !KemSocketAddressConstructFromString(&address, "127.0.0.1:0") ||
            !KemTransportAddressConstructFromSocketAddress(&local, t, &address))
            return false;
        if (strcmp(name, "TCP") == 0)
        {
            local.connectionMode = KemTransportAddressConnectionModePassive;
            local.presence |= 0x002;
        }
        KemTransportSocket* socket = KemTransportCreateSocket(t, &local);
        KemTransportAddressDestruct(&local);
        if (!socket)
            return false;
        KemTransportReceiver receiver{&g_quiet};
        const bool started = KemTransportSocketStart(socket, &receiver);
        if (started)
            KemTransportSocketStop(socket);
        KemTransportDestroySocket(t, socket);
        return started;
    }

    KemVirtualClock clock_;
    AppHelperServer server_;
    uint16_t port_ = 0;
    bool observing_ = false;
    std::vector<int> fds_;
};

TEST_F(AppHelperServerConnections, EveryAnswerEndsItsConnection)
{
    Read r = Ask("/?retrieve=eid");
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(Body(r.text), "eid=EID42");
    r = Ask("/nothing-asked");
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.text.substr(0, 24), "HTTP/1.1 400 Bad Request");

    // An over-long request: 400, then closed (the rest of what was sent is read and dropped).
    int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    const std::string huge = "GET /?retrieve=eid&x=" + std::string(9000, 'x');
    ASSERT_EQ(send(fd, huge.data(), huge.size(), MSG_NOSIGNAL), (ssize_t)huge.size());
    r = ReadToEnd(fd);
    close(fd);
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.text.substr(0, 24), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(Held(), 0u);
}

// Peers that take their answer and keep their end open: the server's closed ends wait for
// them only up to a bound, so they cannot fill the helper's loop either.
TEST_F(AppHelperServerConnections, AnsweredPeersThatStayOpenDoNotPileUp)
{
    uint32_t most = 0;
    for (int i = 0; i < 150; ++i)
    {
        const int fd = Connect(port_);
        ASSERT_GE(fd, 0);
        fds_.push_back(fd);
        const std::string request = "GET /?retrieve=eid HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
        ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), (ssize_t)request.size());
        const Read r = ReadToEnd(fd);
        ASSERT_TRUE(r.closed) << i;
        EXPECT_EQ(Body(r.text), "eid=EID42") << i;
        const uint32_t lingering = KemTcpTransportGetLingeringCount(&server_.tcp);
        EXPECT_LE(lingering, APP_HELPER_MAX_LINGERING) << i;
        most = std::max(most, lingering);
    }
    EXPECT_GE(most, APP_HELPER_MAX_LINGERING / 2); // they did wait, up to the bound
    EXPECT_EQ(Held(), 0u);
}

TEST_F(AppHelperServerConnections, AConnectionWithoutAWholeRequestGoesAfterTenSeconds)
{
    const int silent = Connect(port_), partial = Connect(port_);
    ASSERT_GE(silent, 0);
    ASSERT_GE(partial, 0);
    fds_ = {silent, partial};
    ASSERT_EQ(send(partial, "GET /?retr", 10, MSG_NOSIGNAL), 10);
    ASSERT_TRUE(KemTestWaitUntil([&] { return Held() == 2; }));

    clock_.Advance(9 * KEM_TIME_NS_PER_S);
    ASSERT_EQ(send(partial, "ieve=eid", 8, MSG_NOSIGNAL), 8); // bytes, but still no whole request
    // Served meanwhile; the two are still open 9 s after they came.
    EXPECT_EQ(Body(Ask("/?retrieve=eid").text), "eid=EID42");
    EXPECT_FALSE(ClosedByServer(silent));
    EXPECT_FALSE(ClosedByServer(partial));
    EXPECT_EQ(Held(), 2u);

    clock_.Advance(KEM_TIME_NS_PER_S);
    for (int fd : {silent, partial})
    {
        const Read r = ReadToEnd(fd);
        EXPECT_TRUE(r.closed);
        EXPECT_EQ(r.text, "");
    }
    EXPECT_EQ(Held(), 0u);
    EXPECT_EQ(Body(Ask("/?retrieve=eid").text), "eid=EID42");
}

TEST_F(AppHelperServerConnections, FiveThousandIdleConnections)
{
    const rlim_t wanted = 5000 + 2048;
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < wanted)
    {
        rlimit raised{wanted, std::max<rlim_t>(limit.rlim_max, wanted)};
        if (setrlimit(RLIMIT_NOFILE, &raised) != 0)
            GTEST_SKIP() << "cannot raise the open-file limit to " << wanted;
    }
    std::vector<bool> closed;
    size_t closedCount = 0;
    auto countClosed = [&]
    {
        for (size_t i = 0; i < fds_.size(); ++i)
            if (!closed[i] && ClosedByServer(fds_[i]))
            {
                closed[i] = true;
                ++closedCount;
            }
        return closedCount;
    };
    // In batches below the listening backlog (64), each settled before the next: a burst
    // beyond it would leave connections to the kernel's SYN retries, seconds apart.
    while (fds_.size() < 5000)
    {
        for (int i = 0; i < 50; ++i)
        {
            const int fd = Connect(port_, false);
            ASSERT_GE(fd, 0) << fds_.size() << ": " << strerror(errno);
            fds_.push_back(fd);
            closed.push_back(false);
        }
        // The helper holds 32; each one more closes the oldest, unanswered.
        ASSERT_TRUE(KemTestWaitUntil(
            [&]
            {
                const size_t held = std::min<size_t>(fds_.size(), APP_HELPER_MAX_CONNECTIONS);
                return countClosed() == fds_.size() - held && Held() == held;
            }))
            << fds_.size() << " open, " << closedCount << " closed, " << Held() << " held";
    }
    EXPECT_EQ(Held(), APP_HELPER_MAX_CONNECTIONS);
    // The ones closed are the oldest: the last 32 opened are the ones still held.
    for (size_t i = 0; i < fds_.size(); ++i)
        EXPECT_EQ(closed[i], i < fds_.size() - APP_HELPER_MAX_CONNECTIONS) << i;
    // A page's request still gets through, however many sit there: the first takes the
    // oldest's slot, and each one answered leaves its slot to the next.
    for (int i = 0; i < 3; ++i)
    {
        const Read served = Ask("/?retrieve=eid");
        EXPECT_TRUE(served.closed);
        EXPECT_EQ(Body(served.text), "eid=EID42") << i;
    }
    ASSERT_TRUE(KemTestWaitUntil([&] { return countClosed() == fds_.size() - (APP_HELPER_MAX_CONNECTIONS - 1); }))
        << closedCount;
    // The default transports are not the helper's: their sockets still open.
    EXPECT_TRUE(DefaultSocketOpens("UDP"));
    EXPECT_TRUE(DefaultSocketOpens("TCP"));

    // Ten seconds on, the 32 are gone and the helper answers again; the 5,000 are still
    // open on this side.
    clock_.Advance(APP_HELPER_IDLE_LIMIT);
    ASSERT_TRUE(KemTestWaitUntil([&] { return countClosed() == fds_.size(); })) << closedCount;
    EXPECT_EQ(Held(), 0u);
    const Read answered = Ask("/?retrieve=eid");
    EXPECT_TRUE(answered.closed);
    EXPECT_EQ(Body(answered.text), "eid=EID42");
    EXPECT_TRUE(DefaultSocketOpens("UDP"));
}

} // namespace
