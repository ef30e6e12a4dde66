// Starts a test peer program (kem-scip-peer, kem-lossy-relay, kem-zproxy-peer) as a child process for tests and
// benchmarks: reads the port it bound, collects its event lines, and sends it commands.
// The peer ends when its standard input closes, so a crashed test leaves nothing behind.
// Every other program a test starts (servers, tools, a copy of the test itself) goes through
// it too, with KemPeerProcessOptions, and KemPeerRunForked runs a function in a forked copy.
// It needs nothing but the C++ and POSIX libraries, so that every test program reaches it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// Waits for a child process the test asked to end (input closed, SIGTERM sent); one still
// running after limit is killed with SIGKILL (its process group too when group is set) and
// named on stderr, so that a stuck helper fails its own check instead of hanging the test
// until ctest's time-out. Returns the wait status.
inline int KemTestReapWithin(pid_t pid, std::chrono::milliseconds limit, bool group, const char* what)
{
    int status = -1;
    const auto end = std::chrono::steady_clock::now() + limit;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
        usleep(5000);
    if (done == 0)
    {
        fprintf(stderr, "%s %d did not end within %lld s: killed\n", what, (int)pid,
                (long long)std::chrono::duration_cast<std::chrono::seconds>(limit).count());
        if (group)
            kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return status;
}


// How a program other than a peer is started. Its standard input is a pipe Command writes to
// unless input names a file; its standard output is read line by line (NextLine, WaitFor...,
// Text) unless output names a file; its standard error is the test's unless errors names a
// file or errorsToOutput joins it to the output.
struct KemPeerProcessOptions
{
    bool announcesPort = false; // its first line is the port it bound
    std::string input;          // e.g. "/dev/null" for a program that must not wait for input
    std::string output;         // a file it is written to (truncated), e.g. "/dev/null"
    std::string errors;         // the same for standard error
    bool shareOutput = false;   // its standard output is the test's own
    bool errorsToOutput = false;
    bool append = false;        // output and errors are added to the files instead of replacing them
    // "NAME=VALUE" sets NAME for the child only, "NAME" removes it; the rest is the test's.
    std::vector<std::string> environment;
    int keepFd = -1;          // a descriptor of the test the child gets as descriptor 3
    bool ownGroup = false;    // its own process group, signalled (and killed) as a whole
    bool endsWithTest = false; // sent SIGTERM when the test process dies (a server that reads no input)
    // How long Stop waits for it to end before it kills it (a server known to linger on SIGTERM
    // gets less).
    std::chrono::milliseconds stopLimit{60000};
};

class KemPeerProcess
{
public:
    // How long a wait for the program lasts before it counts as failed (as the tests' own
    // waits: generous, for a loaded sanitizer build).
    static constexpr std::chrono::milliseconds kWaitLimit{30000};

    KemPeerProcess() = default;
    KemPeerProcess(const KemPeerProcess&) = delete;
    KemPeerProcess& operator=(const KemPeerProcess&) = delete;
    ~KemPeerProcess() { Stop(); }

    // Starts the program with the extra arguments; true once it printed its port (or at
    // once, without reading a line, when the peer announces no port).
    bool Start(const std::string& program, const std::vector<std::string>& args = {}, bool announcesPort = true)
    {
        KemPeerProcessOptions options;
        options.announcesPort = announcesPort;
        return Start(program, args, options);
    }
    // The same for any program (searched on the PATH when the name has no '/'), with where
    // its input and output go, its environment and how it ends (KemPeerProcessOptions).
    bool Start(const std::string& program, const std::vector<std::string>& args, const KemPeerProcessOptions& options)
    {
        if (pid_ > 0)
            return false;
        Stop(); // what is left of an earlier run
        const bool readOutput = options.output.empty() && !options.shareOutput;
        {
            std::lock_guard<std::mutex> g(cv_.mutex());
            lines_.clear();
            seen_.clear();
            text_.clear();
            ended_ = !readOutput; // nothing will be read: waits for output end at once
        }
        port_ = 0;
        group_ = options.ownGroup;
        stopLimit_ = options.stopLimit;
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        // Close-on-exec: other children the test starts later must not hold the peer's stdin
        // open, or the peer never sees it end (the spawn's dup2 clears the flag on 0 and 1).
        if ((options.input.empty() && pipe2(in, O_CLOEXEC) != 0) || (readOutput && pipe2(out, O_CLOEXEC) != 0))
            return CloseAll({in[0], in[1], out[0], out[1]}), false;
        // Files are opened here, so that a forked child only duplicates descriptors.
        const int inFile = options.input.empty() ? -1 : open(options.input.c_str(), O_RDONLY | O_CLOEXEC);
        const int outFile = options.output.empty() ? -1 : OpenForWriting(options.output, options.append);
        const int errFile = options.errors.empty() ? -1 : OpenForWriting(options.errors, options.append);
        const int childIn = options.input.empty() ? in[0] : inFile;
        const int childOut = options.shareOutput ? 1 : readOutput ? out[1] : outFile;
        const int childErr = options.errorsToOutput ? childOut : errFile;
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> environment = Environment(options.environment);
        std::vector<char*> envp;
        for (auto& e : environment)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const std::string path = Resolve(program);
        int rc = -1;
        if (childIn < 0 || childOut < 0 || (!options.errors.empty() && errFile < 0) || path.empty())
            rc = ENOENT;
        else if (options.endsWithTest)
            rc = Fork(path, argv.data(), envp.data(), childIn, childOut, childErr, options.keepFd);
        else
        {
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, childIn, 0);
            posix_spawn_file_actions_adddup2(&actions, childOut, 1);
            if (childErr >= 0)
                posix_spawn_file_actions_adddup2(&actions, childErr, 2);
            if (options.keepFd >= 0)
                posix_spawn_file_actions_adddup2(&actions, options.keepFd, 3);
            posix_spawnattr_t attributes;
            posix_spawnattr_init(&attributes);
            if (group_)
            {
                posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
                posix_spawnattr_setpgroup(&attributes, 0);
            }
            rc = posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv.data(), envp.data());
            posix_spawnattr_destroy(&attributes);
            posix_spawn_file_actions_destroy(&actions);
        }
        CloseAll({in[0], out[1], inFile, outFile, errFile});
        if (rc != 0)
        {
            CloseAll({in[1], out[0]});
            pid_ = -1;
            return false;
        }
        stdin_ = in[1];
        stdout_ = out[0];
        exitStatus_ = -1;
        if (readOutput)
            reader_ = std::thread([this] { Read(); });
        if (!options.announcesPort)
            return true;
        std::string first;
        if (!NextLine(&first))
            return false;
        port_ = (uint16_t)atoi(first.c_str());
        return port_ != 0;
    }

    uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    // The wait status it ended with, once reaped (Stop, Running, WaitExit); -1 before.
    int exitStatus() const { return exitStatus_; }

    // Sends one command line ("send ...", "quit").
    bool Command(const std::string& line) { return Send(line + "\n"); }
    // Writes the bytes to its standard input.
    bool Send(const std::string& bytes)
    {
        // A peer that has ended makes the write fail (EPIPE) instead of ending the test
        // process with SIGPIPE: the caller reports it like any other failed command.
        static const bool ignored = [] {
            signal(SIGPIPE, SIG_IGN);
            return true;
        }();
        (void)ignored;
        return stdin_ >= 0 && write(stdin_, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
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
        cv_.Wait([&] { return Count("ok " + line) > ok || Count("fail " + line) > failed; }, kWaitLimit);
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

    // Everything it printed so far, the last line even before it ends.
    std::string Text()
    {
        std::lock_guard<std::mutex> g(cv_.mutex());
        return text_;
    }
    // Waits until what it printed holds needle (as WaitForLine); false at once when its output
    // ends without it.
    bool WaitForText(const std::string& needle, int seconds = 30)
    {
        std::unique_lock<std::mutex> g(cv_.mutex());
        cv_.WaitLocked(g, [&] { return ended_ || text_.find(needle) != std::string::npos; },
                       std::chrono::seconds(seconds));
        return text_.find(needle) != std::string::npos;
    }
    // Waits until its output ends (it exited, or closed it), as WaitForLine.
    bool WaitForOutputEnd(int seconds = 30)
    {
        return cv_.Wait([&] { return ended_; }, std::chrono::seconds(seconds));
    }

    // False once it has ended (reaped; exitStatus() tells how).
    bool Running()
    {
        if (pid_ <= 0)
            return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_)
            return true;
        Reaped(status);
        return false;
    }
    // Waits for it to end by itself; true when it did within the limit (exitStatus() tells how).
    bool WaitExit(std::chrono::milliseconds limit = kWaitLimit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (Running() && std::chrono::steady_clock::now() < end)
            usleep(5000);
        return !Running();
    }
    // True when it ended by itself within the limit with exit status 0.
    bool WaitSucceeded(std::chrono::milliseconds limit = kWaitLimit)
    {
        return WaitExit(limit) && exitStatus_ != -1 && WIFEXITED(exitStatus_) && WEXITSTATUS(exitStatus_) == 0;
    }
    // Sends it (its group, when it has one) a signal.
    void Signal(int signal)
    {
        if (pid_ > 0)
            kill(group_ ? -pid_ : pid_, signal);
    }

    // For a program that does not read its standard input (stunnel): ends it with SIGTERM.
    void Terminate()
    {
        Signal(SIGTERM);
        Stop();
    }
    void Stop()
    {
        if (stdin_ >= 0)
            close(stdin_);
        stdin_ = -1;
        // A peer ends when its input ends (bounded: a stuck one is killed).
        if (pid_ > 0)
            Reaped(KemTestReapWithin(pid_, stopLimit_, group_, "peer"));
        if (reader_.joinable())
            reader_.join();
        if (stdout_ >= 0)
            close(stdout_);
        stdout_ = -1;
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
            {
                std::lock_guard<std::mutex> g(cv_.mutex());
                text_.append(buffer, (size_t)n);
            }
            partial.append(buffer, (size_t)n);
            size_t eol;
            while ((eol = partial.find('\n')) != std::string::npos)
            {
                {
                    std::lock_guard<std::mutex> g(cv_.mutex());
                    lines_.push_back(partial.substr(0, eol));
                    seen_.push_back(partial.substr(0, eol));
                }
                partial.erase(0, eol + 1);
            }
            cv_.Notify();
        }
        std::lock_guard<std::mutex> g(cv_.mutex());
        ended_ = true;
        cv_.Notify();
    }
    void Reaped(int status)
    {
        exitStatus_ = status;
        pid_ = -1;
    }
    static void CloseAll(std::initializer_list<int> fds)
    {
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    }
    static int OpenForWriting(const std::string& path, bool append)
    {
        return open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    }
    // The test's environment with the changes.
    static std::vector<std::string> Environment(const std::vector<std::string>& changes)
    {
        std::vector<std::string> all;
        for (char** e = environ; *e; ++e)
        {
            bool changed = false;
            for (const std::string& c : changes)
            {
                const std::string name = c.substr(0, c.find('='));
                changed |= strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=';
            }
            if (!changed)
                all.push_back(*e);
        }
        for (const std::string& c : changes)
            if (c.find('=') != std::string::npos)
                all.push_back(c);
        return all;
    }
    // The program's file: the name itself when it has a '/', else the first on the PATH.
    static std::string Resolve(const std::string& program)
    {
        if (program.find('/') != std::string::npos)
            return program;
        const char* path = getenv("PATH");
        std::string folders = path ? path : "/usr/bin:/bin";
        for (size_t start = 0; start <= folders.size();)
        {
            size_t end = folders.find(':', start);
            if (end == std::string::npos)
                end = folders.size();
            const std::string candidate = (end > start ? folders.substr(start, end - start) : ".") + "/" + program;
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
            start = end + 1;
        }
        return "";
    }
    // A child that gets SIGTERM when the test process ends, which posix_spawn cannot ask for.
    // Only async-signal-safe calls between fork and exec.
    int Fork(const std::string& path, char** argv, char** envp, int in, int out, int err, int keep)
    {
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ < 0)
            return errno;
        if (pid_ > 0)
            return 0;
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        if (group_)
            setpgid(0, 0);
        if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || (err >= 0 && dup2(err, 2) < 0) || (keep >= 0 && dup2(keep, 3) < 0))
            _exit(127);
        if (keep == 3)
            fcntl(3, F_SETFD, 0); // dup2 onto itself leaves close-on-exec set
        execve(path.c_str(), argv, envp);
        _exit(127);
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    uint16_t port_ = 0;
    int exitStatus_ = -1;
    bool group_ = false;
    std::chrono::milliseconds stopLimit_{60000};
    std::thread reader_;
    // A lock and the waiters woken when what it guards changes.
    class Condition
    {
    public:
        template <class Done>
        bool Wait(Done done, std::chrono::milliseconds limit)
        {
            std::unique_lock<std::mutex> g(m_);
            return cv_.wait_for(g, limit, done);
        }
        template <class Done>
        bool WaitLocked(std::unique_lock<std::mutex>& held, Done done, std::chrono::milliseconds limit)
        {
            return cv_.wait_for(held, limit, done);
        }
        void Notify() { cv_.notify_all(); }
        std::mutex& mutex() { return m_; }

    private:
        std::mutex m_;
        std::condition_variable cv_;
    };
    // Lines equal to text so far; the caller holds the lock.
    size_t Count(const std::string& text) const
    {
        size_t n = 0;
        for (auto& l : seen_)
            n += l == text;
        return n;
    }

    Condition cv_; // its lock guards what follows
    std::deque<std::string> lines_;
    std::vector<std::string> seen_;
    std::string text_;
    bool ended_ = false;
};

// Runs child in a forked copy of the test process, without exec: for what a child process
// inherits or does on its own (random state after a fork, a second process on the same files,
// settings read once per process). child returns the copy's exit status and may fill *output,
// which is handed back through a pipe. The copy is ended with SIGALRM after limit (a lock
// another thread held at the fork never opens in it). Returns the wait status, -1 when no
// copy could be made.
inline int KemPeerRunForked(const std::function<int(std::string* output)>& child, std::string* output = nullptr,
                            std::chrono::seconds limit = std::chrono::seconds(60))
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid < 0)
    {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0)
    {
        alarm((unsigned)limit.count());
        close(fds[0]);
        std::string text;
        int status = child(&text);
        for (size_t done = 0; done < text.size();)
        {
            const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0)
            {
                status = 1;
                break;
            }
            done += (size_t)n;
        }
        _exit(status);
    }
    close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, (size_t)n);
    close(fds[0]);
    if (output)
        *output = text;
    return KemTestReapWithin(pid, limit, false, "forked test process");
}

// Runs a shell command line (/bin/sh -c) to its end: its output in *out and its error output
// apart in *errors (both drained together, so that a command filling one never waits for the
// other to be read). Returns its exit status, -1 when it could not start or did not exit.
inline int KemPeerRunShell(const std::string& command, std::string* out, std::string* errors)
{
    int outPipe[2], errorPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        return -1;
    if (pipe2(errorPipe, O_CLOEXEC) != 0)
    {
        close(outPipe[0]);
        close(outPipe[1]);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errorPipe[1], 2);
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errorPipe[1]);
    std::string text[2];
    struct pollfd p[2] = {{outPipe[0], POLLIN, 0}, {errorPipe[0], POLLIN, 0}};
    for (int open = spawned == 0 ? 2 : 0; open > 0;)
    {
        if (poll(p, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; i++)
        {
            if (p[i].fd < 0 || !p[i].revents)
                continue;
            char buffer[4096];
            const ssize_t n = read(p[i].fd, buffer, sizeof buffer);
            if (n > 0)
                text[i].append(buffer, (size_t)n);
            else if (n == 0 || errno != EINTR)
            {
                p[i].fd = -1;
                open--;
            }
        }
    }
    close(outPipe[0]);
    close(errorPipe[0]);
    if (out)
        *out = text[0];
    if (errors)
        *errors = text[1];
    if (spawned != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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
