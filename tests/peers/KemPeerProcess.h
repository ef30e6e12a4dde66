// Starts a test peer program (kem-scip-peer, kem-lossy-relay, kem-zproxy-peer) as a child process for tests and
// benchmarks: reads the port it bound, collects its event lines, and sends it commands.
// The peer ends when its standard input closes, so a crashed test leaves nothing behind.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Os/testing/KemTestWait.h"

extern char** environ;

class KemPeerProcess
{
public:
    KemPeerProcess() = default;
    KemPeerProcess(const KemPeerProcess&) = delete;
    KemPeerProcess& operator=(const KemPeerProcess&) = delete;
    ~KemPeerProcess() { Stop(); }

    // Starts the program with the extra arguments; true once it printed its port (or at
    // once, without reading a line, when the peer announces no port).
    bool Start(const std::string& program, const std::vector<std::string>& args = {}, bool announcesPort = true)
    {
        int in[2], out[2];
        // Close-on-exec: other children the test starts later must not hold the peer's stdin
        // open, or the peer never sees it end (the spawn's dup2 clears the flag on 0 and 1).
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        if (rc != 0)
        {
            close(in[1]);
            close(out[0]);
            pid_ = -1;
            return false;
        }
        stdin_ = in[1];
        stdout_ = out[0];
        reader_ = std::thread([this] { Read(); });
        if (!announcesPort)
            return true;
        std::string first;
        if (!NextLine(&first))
            return false;
        port_ = (uint16_t)atoi(first.c_str());
        return port_ != 0;
    }

    uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    // The exit status waitpid gave at the last Stop (-1 before).
    int exitStatus() const { return exitStatus_; }

    // Sends one command line ("send ...", "quit").
    bool Command(const std::string& line)
    {
        // A peer that has ended makes the write fail (EPIPE) instead of ending the test
        // process with SIGPIPE: the caller reports it like any other failed command.
        static const bool ignored = [] {
            signal(SIGPIPE, SIG_IGN);
            return true;
        }();
        (void)ignored;
        std::string l = line + "\n";
        return write(stdin_, l.data(), l.size()) == (ssize_t)l.size();
    }

    // Waits until a line equal to text was printed (searching all lines seen so far and
    // those to come); a generous guard time turns a hang into a failure.
    bool WaitForLine(const std::string& text, int seconds = 30)
    {
        return cv_.Wait(
            [&] {
                for (auto& l : seen_)
                    if (l == text)
                        return true;
                return false;
            },
            std::chrono::seconds(seconds));
    }
    // Waits until a line equal to text was printed count times in all (as WaitForLine): for
    // acknowledgements that all read the same.
    bool WaitForLineCount(const std::string& text, size_t count, int seconds = 30)
    {
        return cv_.Wait(
            [&] {
                size_t n = 0;
                for (auto& l : seen_)
                    n += l == text;
                return n >= count;
            },
            std::chrono::seconds(seconds));
    }
    // Waits until a printed line starts with prefix and ends with suffix (as WaitForLine).
    bool WaitForLineWith(const std::string& prefix, const std::string& suffix, int seconds = 30)
    {
        return cv_.Wait(
            [&] {
                for (auto& l : seen_)
                    if (l.size() >= prefix.size() + suffix.size() && l.compare(0, prefix.size(), prefix) == 0 &&
                        l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0)
                        return true;
                return false;
            },
            std::chrono::seconds(seconds));
    }
    // Lines printed so far: a mark for WaitForLineAfter.
    size_t SeenCount()
    {
        std::lock_guard<std::mutex> g(cv_.mutex());
        return seen_.size();
    }
    // Waits until a line printed after the first mark lines starts with prefix and holds
    // needle (as WaitForLine); copies the first such line to line.
    bool WaitForLineAfter(size_t mark, const std::string& prefix, const std::string& needle, std::string* line,
                          int seconds = 30)
    {
        return cv_.Wait(
            [&] {
                for (size_t i = mark; i < seen_.size(); ++i)
                    if (seen_[i].compare(0, prefix.size(), prefix) == 0 && seen_[i].find(needle) != std::string::npos)
                        return *line = seen_[i], true;
                return false;
            },
            std::chrono::seconds(seconds));
    }
    // For peers that answer each command line with "ok LINE" or "fail LINE": sends the line
    // and waits for its answer; true for "ok".
    bool CommandOk(const std::string& line)
    {
        const size_t ok = CountLines("ok " + line), failed = CountLines("fail " + line);
        if (!Command(line))
            return false;
        KemTestWaitUntil([&] { return CountLines("ok " + line) > ok || CountLines("fail " + line) > failed; },
                         kKemTestWaitLimit, std::chrono::milliseconds(2));
        return CountLines("ok " + line) > ok;
    }
    // Copies of the lines printed after the first mark ones.
    std::vector<std::string> LinesSince(size_t mark)
    {
        std::lock_guard<std::mutex> g(cv_.mutex());
        return mark < seen_.size() ? std::vector<std::string>(seen_.begin() + (long)mark, seen_.end())
                                   : std::vector<std::string>();
    }
    // Number of lines equal to text printed so far.
    size_t CountLines(const std::string& text)
    {
        std::lock_guard<std::mutex> g(cv_.mutex());
        size_t n = 0;
        for (auto& l : seen_)
            n += l == text;
        return n;
    }
    // The next line not yet taken.
    bool NextLine(std::string* line, int seconds = 30)
    {
        std::unique_lock<std::mutex> g(cv_.mutex());
        if (!cv_.WaitLocked(g, [&] { return !lines_.empty() || ended_; }, std::chrono::seconds(seconds)) ||
            lines_.empty())
            return false;
        *line = lines_.front();
        lines_.pop_front();
        return true;
    }

    // For a program that does not read its standard input (stunnel): ends it with SIGTERM.
    void Terminate()
    {
        if (pid_ > 0)
            kill(pid_, SIGTERM);
        Stop();
    }
    void Stop()
    {
        if (pid_ <= 0)
            return;
        close(stdin_);
        // A peer ends when its input ends (bounded: a stuck one is killed).
        exitStatus_ = KemTestReapWithin(pid_, std::chrono::seconds(60), false, "peer");
        pid_ = -1;
        if (reader_.joinable())
            reader_.join();
        close(stdout_);
    }

private:
    void Read()
    {
        std::string partial;
        char buffer[4096];
        for (;;)
        {
            ssize_t n = read(stdout_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            partial.append(buffer, (size_t)n);
            size_t eol;
            while ((eol = partial.find('\n')) != std::string::npos)
            {
                {
                    std::lock_guard<std::mutex> g(cv_.mutex());
                    lines_.push_back(partial.substr(0, eol));
                    seen_.push_back(partial.substr(0, eol));
                }
                cv_.Notify();
                partial.erase(0, eol + 1);
            }
        }
        std::lock_guard<std::mutex> g(cv_.mutex());
        ended_ = true;
        cv_.Notify();
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    uint16_t port_ = 0;
    int exitStatus_ = -1;
    std::thread reader_;
    KemTestCondition cv_; // its lock guards what follows
    std::deque<std::string> lines_;
    std::vector<std::string> seen_;
    bool ended_ = false;
};

// The test side of KemPeerRunCommands (KemPeerOutput.h): "run <tag> <command>" is answered by
// "done <tag> <result>".
struct KemPeerCommandRunner
{
    KemPeerProcess p;
    int tag = 0;
    // Runs a command and returns its result ("" when the peer ends first, or prints nothing
    // for `seconds`).
    std::string Run(const std::string& command, int seconds = 30)
    {
        std::string t = std::to_string(++tag);
        if (!p.Command("run " + t + " " + command))
            return "";
        std::string prefix = "done " + t + " ";
        for (std::string line; p.NextLine(&line, seconds);)
            if (line.compare(0, prefix.size(), prefix) == 0)
                return line.substr(prefix.size());
        return "";
    }
};
