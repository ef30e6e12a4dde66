// Small helpers of the RTP and RTCP tests, the peer tests and the benchmark: hex texts to
// bytes and back, and a packet that owns its KemString output.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <string>

#include <mutex>
#include <vector>

#include "Os/KemLogListener.h"
#include "Os/KemString.h"
#include "Os/testing/KemTestWait.h"
#include "tests/peers/KemPeerProcess.h"

namespace kem_rtp_test
{

// "80 C9 00 01" (spaces and line breaks ignored) to bytes.
inline std::string Hex(const std::string& text)
{
    std::string out;
    int high = -1;
    for (char c : text)
    {
        if (!isxdigit((unsigned char)c))
            continue;
        const int v = isdigit((unsigned char)c) ? c - '0' : (tolower(c) - 'a' + 10);
        if (high < 0)
            high = v;
        else
        {
            out.push_back((char)(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline std::string ToHex(const std::string& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        if (i)
            out.push_back(' ');
        out.push_back(digits[(uint8_t)bytes[i] >> 4]);
        out.push_back(digits[(uint8_t)bytes[i] & 15]);
    }
    return out;
}

inline std::string Of(const KemString* s) { return std::string(KemStringGetCStr(s), KemStringGetLength(s)); }

// Collects every log record (all levels, all categories) while it lives; the core must be up.
class LogCapture
{
public:
    LogCapture()
    {
        KemLogListenerConstruct(&listener_, &Callback, this, KemAllocatorGetDefault());
        KemLogListenerApplyConfig(&listener_, "all@all", false);
        KemLogAddListener(&listener_);
    }
    ~LogCapture()
    {
        KemLogRemoveListener(&listener_);
        KemLogListenerDestruct(&listener_);
    }
    bool Contains(const std::string& text)
    {
        std::lock_guard<std::mutex> g(lock_);
        for (const auto& m : messages_)
            if (m.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    static void Callback(KemLogListener* l, const KemLogRecord* r)
    {
        auto* self = static_cast<LogCapture*>(l->context);
        std::lock_guard<std::mutex> g(self->lock_);
        self->messages_.push_back(r->message ? r->message : "");
    }
    KemLogListener listener_;
    std::mutex lock_;
    std::vector<std::string> messages_;
};

// Whether a shell command, its output discarded, exits with status 0.
inline bool CommandSucceeds(const std::string& command)
{
    return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Whether a command is on the PATH (peer tests skip without their tool).
inline bool HaveTool(const std::string& name)
{
    return CommandSucceeds("command -v " + name);
}

// A peer program started with an argument list (standard input and output on /dev/null),
// ended by its own process id: SIGTERM, then SIGKILL after a guard time.
class Child
{
public:
    explicit Child(const std::vector<std::string>& args)
    {
        KemPeerProcessOptions options;
        options.input = options.output = "/dev/null";
        options.stopLimit = std::chrono::seconds(5);
        started_ = process_.Start(args[0], {args.begin() + 1, args.end()}, options);
    }
    ~Child() { Stop(); }
    bool Started() const { return started_; }
    pid_t Pid() const { return process_.pid(); }
    // False once it has ended (reaping it).
    bool Running() { return process_.Running(); }
    // Waits for it to end by itself; its wait status (-1 when it was not running).
    int Wait()
    {
        if (process_.pid() <= 0)
            return -1;
        process_.WaitExit(std::chrono::minutes(10));
        return process_.exitStatus();
    }
    // Waits for it to end by itself with exit status 0.
    bool WaitSucceeded()
    {
        const int status = Wait();
        return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // True when it ended by itself within the limit; *succeeded tells whether with status 0.
    bool WaitExit(int seconds, bool* succeeded = nullptr)
    {
        const bool ended = process_.WaitExit(std::chrono::seconds(seconds));
        const int status = process_.exitStatus();
        if (succeeded)
            *succeeded = ended && status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        return ended;
    }
    void Stop() { process_.Terminate(); }

private:
    KemPeerProcess process_;
    bool started_ = false;
};

} // namespace kem_rtp_test
