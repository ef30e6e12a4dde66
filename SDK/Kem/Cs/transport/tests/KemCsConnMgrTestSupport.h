// Test peers of the conference-server manager tests: a framed message server on loopback
// that can be killed and restarted on the same port, a listening socket that never
// accepts, and a recorder of connection events. Waits have a generous guard time that
// only turns a hang into a failure; nothing is ordered by time.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Os/KemConsoleLogListener.h"
#include "Cs/transport/KemCsConnMgr.h"
#include "Os/testing/KemTestWait.h"

// With KEM_TEST_LOG set (a filter such as "WARNING"), the log goes to standard error, to
// look into a failing run.
inline void TestLogToConsoleIfAsked()
{
    static KemConsoleLogListener listener;
    static bool added = false;
    const char* filter = getenv("KEM_TEST_LOG");
    if (added || !filter)
        return;
    KemConsoleLogListenerConstruct(&listener, stderr, KemAllocatorGetDefault());
    KemLogListenerApplyConfig(&listener.base, filter, false);
    added = KemLogAddListener(&listener.base);
}

// One frame of the packet chunk format: "KE", 0, last flag 0, big-endian length.
inline std::string TestFrame(const std::string& payload)
{
    std::string f = "KE";
    f.push_back('\0');
    f.push_back('\0');
    uint32_t n = htonl((uint32_t)payload.size());
    f.append(reinterpret_cast<const char*>(&n), 4);
    return f + payload;
}

// A framed message server: every complete packet is recorded and, unless a handler
// answers otherwise, echoed back.
class TestFramedServer
{
public:
    // Reply for a received packet; nullopt-like empty flag for "no answer".
    std::function<bool(const std::string& in, std::string* out)> handler;
    // Replies are written as they are, without a frame (to corrupt the stream).
    bool rawReplies = false;

    ~TestFramedServer() { Kill(); }

    // Listens on 127.0.0.1 (port 0: any free port; later restarts reuse it). The counts
    // start again at each start.
    bool Start()
    {
        Kill();
        {
            std::lock_guard<std::mutex> g(cv_.mutex());
            received_.clear();
            accepted_ = 0;
            closed_ = 0;
        }
        listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port_);
        if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listenFd_, 16) != 0)
        {
            close(listenFd_);
            listenFd_ = -1;
            return false;
        }
        socklen_t len = sizeof a;
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        if (pipe(wake_) != 0)
            return false;
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    // Closes the listening socket and every connection, and ends the thread.
    void Kill()
    {
        if (!thread_.joinable())
            return;
        char c = 'x';
        (void)!write(wake_[1], &c, 1);
        thread_.join();
        close(wake_[0]);
        close(wake_[1]);
        close(listenFd_);
        listenFd_ = -1;
        for (auto& kv : clients_)
            close(kv.first);
        clients_.clear();
    }
    // Closes every accepted connection and keeps listening, so a client that reconnects at
    // once finds the server (a Kill and Start would leave it a moment with nothing there).
    // Returns once they are closed.
    void DropClients()
    {
        std::unique_lock<std::mutex> g(cv_.mutex());
        const int round = ++dropRequests_;
        char c = 'd';
        (void)!write(wake_[1], &c, 1);
        EXPECT_TRUE(cv_.WaitLocked(g, [&] { return dropsDone_ >= round; }));
    }
    // Sends a framed message to every accepted connection (a server-initiated message).
    void Push(const std::string& payload)
    {
        {
            std::lock_guard<std::mutex> g(cv_.mutex());
            pushes_.push_back(payload);
        }
        char c = 'p';
        (void)!write(wake_[1], &c, 1);
    }
    uint16_t port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    std::vector<std::string> Received()
    {
        std::lock_guard<std::mutex> g(cv_.mutex());
        return received_;
    }
    int Accepted()
    {
        std::lock_guard<std::mutex> g(cv_.mutex());
        return accepted_;
    }
    int Closed()
    {
        std::lock_guard<std::mutex> g(cv_.mutex());
        return closed_;
    }
    bool WaitFor(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> g(cv_.mutex());
        return cv_.WaitLocked(g, [&] { return done(); });
    }
    // Guarded accessors for WaitFor predicates (the lock is held there).
    size_t receivedCountLocked() const { return received_.size(); }
    int acceptedLocked() const { return accepted_; }
    int closedLocked() const { return closed_; }

private:
    void Run()
    {
        for (;;)
        {
            std::vector<pollfd> fds;
            fds.push_back({wake_[0], POLLIN, 0});
            fds.push_back({listenFd_, POLLIN, 0});
            for (auto& kv : clients_)
                fds.push_back({kv.first, POLLIN, 0});
            if (poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (fds[0].revents)
            {
                char c = 'x';
                if (read(wake_[0], &c, 1) == 1 && c == 'p')
                {
                    std::vector<std::string> pushes;
                    {
                        std::lock_guard<std::mutex> g(cv_.mutex());
                        pushes.swap(pushes_);
                    }
                    for (const std::string& payload : pushes)
                    {
                        const std::string f = TestFrame(payload);
                        for (auto& kv : clients_)
                            (void)!write(kv.first, f.data(), f.size());
                    }
                    continue;
                }
                if (c == 'd')
                {
                    for (auto& kv : clients_)
                        close(kv.first);
                    clients_.clear();
                    std::lock_guard<std::mutex> g(cv_.mutex());
                    ++dropsDone_;
                    cv_.Notify();
                    continue;
                }
                return;
            }
            if (fds[1].revents & POLLIN)
            {
                int fd = accept(listenFd_, nullptr, nullptr);
                if (fd >= 0)
                {
                    clients_[fd] = std::string();
                    std::lock_guard<std::mutex> g(cv_.mutex());
                    ++accepted_;
                    cv_.Notify();
                }
            }
            for (size_t i = 2; i < fds.size(); ++i)
            {
                if (!fds[i].revents)
                    continue;
                int fd = fds[i].fd;
                char buf[4096];
                ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0)
                {
                    close(fd);
                    clients_.erase(fd);
                    std::lock_guard<std::mutex> g(cv_.mutex());
                    ++closed_;
                    cv_.Notify();
                    continue;
                }
                std::string& in = clients_[fd];
                in.append(buf, (size_t)n);
                while (in.size() >= 8)
                {
                    uint32_t len;
                    memcpy(&len, in.data() + 4, 4);
                    len = ntohl(len);
                    if (in.size() < 8 + (size_t)len)
                        break;
                    std::string payload = in.substr(8, len);
                    in.erase(0, 8 + (size_t)len);
                    std::string reply = payload;
                    bool answer = handler ? handler(payload, &reply) : true;
                    {
                        std::lock_guard<std::mutex> g(cv_.mutex());
                        received_.push_back(payload);
                        cv_.Notify();
                    }
                    if (answer)
                    {
                        std::string f = rawReplies ? reply : TestFrame(reply);
                        (void)!write(fd, f.data(), f.size());
                    }
                }
            }
        }
    }

    int listenFd_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread thread_;
    std::map<int, std::string> clients_;
    KemTestCondition cv_; // its lock guards what follows
    std::vector<std::string> received_;
    std::vector<std::string> pushes_;
    int accepted_ = 0;
    int closed_ = 0;
    int dropRequests_ = 0;
    int dropsDone_ = 0;
};

// A loopback listening socket that never accepts, with its backlog filled, so a further
// connect (and any handshake over it) never completes.
class TestBlackHole
{
public:
    bool Start()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 0) != 0)
            return false;
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Fill the accept queue: these complete their handshakes and are never accepted.
        for (int i = 0; i < 2; ++i)
        {
            int c = socket(AF_INET, SOCK_STREAM, 0);
            fcntl(c, F_SETFL, O_NONBLOCK);
            connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers_.push_back(c);
        }
        return true;
    }
    ~TestBlackHole()
    {
        for (int c : fillers_)
            close(c);
        if (fd_ >= 0)
            close(fd_);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::vector<int> fillers_;
};

// Records the events of the connections of a manager.
struct TestConnEvents
{
    KemTestCondition cv; // its lock guards what follows
    std::map<KemCsConnMgrConn*, int> established;
    std::map<KemCsConnMgrConn*, int> closed;
    std::map<KemCsConnMgrConn*, std::vector<std::string>> messages;
    std::vector<KemCsConnMgrConn*> accepted;
    // Hooks run on the engine threads after the event was recorded; set them before the
    // manager is constructed (its threads start there), never while it runs.
    std::function<void(KemCsConnMgrConn*)> onClosed;
    std::function<void(KemCsConnMgrConn*, const std::string&)> onMessage;

    static KemCsConnMgrConnCallbacks Callbacks()
    {
        return KemCsConnMgrConnCallbacks{&Established, &Closed, &Message};
    }
    static void NewConn(KemCsConnMgr*, void* userData, KemCsConnMgrConn* c)
    {
        auto* self = static_cast<TestConnEvents*>(userData);
        KemCsConnMgrConnSetUserData(c, self);
        KemCsConnMgrConnRef(c);
        std::lock_guard<std::mutex> g(self->cv.mutex());
        self->accepted.push_back(c);
        self->cv.Notify();
    }
    bool WaitFor(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> g(cv.mutex());
        return cv.WaitLocked(g, [&] { return done(); });
    }
    // Guarded reads for use outside WaitFor predicates (the engine threads write the maps).
    int EstablishedCount(KemCsConnMgrConn* c)
    {
        std::lock_guard<std::mutex> g(cv.mutex());
        auto it = established.find(c);
        return it == established.end() ? 0 : it->second;
    }
    int ClosedCount(KemCsConnMgrConn* c)
    {
        std::lock_guard<std::mutex> g(cv.mutex());
        auto it = closed.find(c);
        return it == closed.end() ? 0 : it->second;
    }
    std::vector<std::string> Messages(KemCsConnMgrConn* c)
    {
        std::lock_guard<std::mutex> g(cv.mutex());
        auto it = messages.find(c);
        return it == messages.end() ? std::vector<std::string>() : it->second;
    }
    KemCsConnMgrConn* AcceptedAt(size_t i)
    {
        std::lock_guard<std::mutex> g(cv.mutex());
        return i < accepted.size() ? accepted[i] : nullptr;
    }
    // Drops what was recorded for a connection that is gone: a later connection may be
    // given the same address.
    void Forget(KemCsConnMgrConn* c)
    {
        std::lock_guard<std::mutex> g(cv.mutex());
        established.erase(c);
        closed.erase(c);
        messages.erase(c);
    }

private:
    static void Established(KemCsConnMgrConn* c, void* userData)
    {
        auto* self = static_cast<TestConnEvents*>(userData);
        std::lock_guard<std::mutex> g(self->cv.mutex());
        self->established[c]++;
        self->cv.Notify();
    }
    static void Closed(KemCsConnMgrConn* c, void* userData)
    {
        auto* self = static_cast<TestConnEvents*>(userData);
        {
            std::lock_guard<std::mutex> g(self->cv.mutex());
            self->closed[c]++;
            self->cv.Notify();
        }
        if (self->onClosed)
            self->onClosed(c);
    }
    static void Message(KemCsConnMgrConn* c, void* userData, const uint8_t* bytes, uint32_t length)
    {
        auto* self = static_cast<TestConnEvents*>(userData);
        std::string text(reinterpret_cast<const char*>(bytes), length);
        {
            std::lock_guard<std::mutex> g(self->cv.mutex());
            self->messages[c].push_back(text);
            self->cv.Notify();
        }
        if (self->onMessage)
            self->onMessage(c, text);
    }
};
