// Helpers of the web-proxy tests: a scripted proxy on loopback (plain blocking sockets on
// a thread of its own), child processes for the real proxies, free ports and a temporary
// directory.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Os/testing/KemTestFiles.h"
#include "Transport/testing/KemTransportTestSupport.h"
#include "tests/peers/KemPeerProcess.h"

namespace wptest
{

// Connects once to 127.0.0.1:port; true when something listens there.
inline bool Listening(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

class TempDir : public KemTestTempDir
{
public:
    TempDir() : KemTestTempDir("kemwp")
    {
        // The proxies drop to an unprivileged user and write their logs here.
        chmod(KemTestTempDir::path.c_str(), 0777);
    }
    const std::string& path() const { return KemTestTempDir::path; }
    bool Write(const std::string& name, const std::string& text) const
    {
        FILE* f = fopen(File(name).c_str(), "w");
        if (!f)
            return false;
        fputs(text.c_str(), f);
        fclose(f);
        chmod(File(name).c_str(), 0644);
        return true;
    }
};

// A child process in its own process group, its output and errors in a file, stopped
// (group-wide) on destruction.
class Child
{
public:
    bool Start(const std::vector<std::string>& argv, const std::string& output)
    {
        KemPeerProcessOptions options;
        options.output = output;
        options.errorsToOutput = true;
        options.ownGroup = true;
        options.stopLimit = std::chrono::seconds(5); // tinyproxy lingers on SIGTERM
        return process_.Start(argv[0], {argv.begin() + 1, argv.end()}, options);
    }
    pid_t pid() const { return process_.pid(); }
    bool Running() { return process_.Running(); }
    void Stop() { process_.Terminate(); }
    ~Child() { Stop(); }

private:
    KemPeerProcess process_;
};

// Waits until something accepts connections on the port.
inline bool WaitListening(uint16_t port)
{
    return KemTestWaitUntil([&] { return Listening(port); }, kKemTestWaitLimit, std::chrono::milliseconds(10));
}

// Waits until a started peer accepts connections (a child process gives no other sign); false
// at once when it ended.
inline bool WaitListening(uint16_t port, Child& child)
{
    return KemTestWaitUntil([&] { return !child.Running() || Listening(port); }, kKemTestWaitLimit,
                            std::chrono::milliseconds(10)) &&
           child.Running();
}

// A proxy that plays a script: the n-th accepted connection is handed to the n-th handler,
// each on a thread of its own. Stopping it cuts the connections still open.
class ScriptedProxy
{
public:
    using Handler = std::function<void(int fd)>;

    explicit ScriptedProxy(std::vector<Handler> handlers) : handlers_(std::move(handlers))
    {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        ::listen(listen_, 8);
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptedProxy()
    {
        shutdown(listen_, SHUT_RDWR);
        thread_.join();
        {
            std::lock_guard<std::mutex> g(m_);
            for (int fd : fds_)
                shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : workers_)
            t.join();
        for (int fd : fds_)
            close(fd);
        close(listen_);
    }
    uint16_t port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    size_t accepted()
    {
        std::lock_guard<std::mutex> g(m_);
        return accepted_;
    }

    // Reads one request header (through the empty line); empty when the peer closed.
    static std::string ReadHeader(int fd)
    {
        std::string s;
        char ch;
        while (s.size() < 65536 && recv(fd, &ch, 1, 0) == 1)
        {
            s += ch;
            if (s.size() >= 4 && s.compare(s.size() - 4, 4, "\r\n\r\n") == 0)
                return s;
        }
        return std::string();
    }
    static std::string ReadExactly(int fd, size_t n)
    {
        std::string s(n, 0);
        size_t got = 0;
        while (got < n)
        {
            ssize_t r = recv(fd, &s[got], n - got, 0);
            if (r <= 0)
                return s.substr(0, got);
            got += (size_t)r;
        }
        return s;
    }
    static void Write(int fd, const std::string& text) { (void)!send(fd, text.data(), text.size(), MSG_NOSIGNAL); }
    // Echoes until the peer closes.
    static void Echo(int fd)
    {
        char buffer[4096];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
            Write(fd, std::string(buffer, (size_t)n));
    }
    // Waits until the peer closes.
    static void Drain(int fd)
    {
        char buffer[4096];
        while (recv(fd, buffer, sizeof buffer, 0) > 0)
        {
        }
    }

private:
    void Run()
    {
        for (size_t i = 0;; ++i)
        {
            int fd = accept(listen_, nullptr, nullptr);
            if (fd < 0)
                return;
            std::lock_guard<std::mutex> g(m_);
            ++accepted_;
            fds_.push_back(fd);
            Handler h = i < handlers_.size() ? handlers_[i] : Handler();
            workers_.emplace_back([h, fd] {
                if (h)
                    h(fd);
                shutdown(fd, SHUT_RDWR);
            });
        }
    }

    std::vector<Handler> handlers_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::mutex m_;
    size_t accepted_ = 0;
    std::vector<int> fds_;
    std::vector<std::thread> workers_;
};

} // namespace wptest
