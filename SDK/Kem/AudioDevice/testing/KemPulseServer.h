// A private PulseAudio server for tests: started in its own temporary folder with the
// test's load-module lines, reached through PULSE_SERVER (a user's server is never
// touched), stopped and removed with its folder. Helpers start children that end with the
// test process.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Os/testing/KemTestCommands.h"
#include "Os/testing/KemTestWait.h"

namespace kem_pulse_test
{

// The child ends with the test process, even when the test dies without cleaning up.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& output = "")
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(127);
    int out = open(output.empty() ? "/dev/null" : output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open("/dev/null", O_WRONLY);
    if (out >= 0)
        dup2(out, 1);
    if (err >= 0)
        dup2(err, 2);
    execvp(argv[0], argv.data());
    _exit(127);
}

// The 16-bit samples of a raw recording (what was written so far).
inline std::vector<int16_t> ReadRaw(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<int16_t> s(bytes.size() / 2);
    memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

inline void Finish(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

class KemPulseServer
{
public:
    // Starts the server with these script lines after its socket; a gtest failure when it
    // does not answer.
    void Start(const std::vector<std::string>& modules)
    {
        std::string why;
        ASSERT_TRUE(TryStart(modules, &why)) << why;
    }
    // The same without failing: false, with the reason and nothing left running, when the
    // server or its tools are missing or it does not answer (tests that only need some
    // sound server skip then).
    bool TryStart(const std::vector<std::string>& modules, std::string* why)
    {
        int status = -1;
        RunOutput("command -v pulseaudio && command -v pactl && command -v parec", &status);
        if (status != 0)
        {
            *why = "pulseaudio, pactl or parec is not installed";
            return false;
        }
        char dir[] = "/tmp/kem-pulse-XXXXXX";
        if (!mkdtemp(dir))
        {
            *why = "no temporary folder for the sound server";
            return false;
        }
        dir_ = dir;
        std::ofstream script(dir_ + "/server.pa");
        script << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << dir_ << "/native\n";
        for (const std::string& m : modules)
            script << m << "\n";
        script.close();
        std::ofstream client(dir_ + "/client.conf");
        client << "autospawn = no\n";
        client.close();
        setenv("PULSE_SERVER", ("unix:" + dir_ + "/native").c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", (dir_ + "/client.conf").c_str(), 1);
        // The server keeps its runtime and state files in the test's folder.
        setenv("PULSE_RUNTIME_PATH", dir_.c_str(), 1);
        setenv("PULSE_STATE_PATH", dir_.c_str(), 1);
        server_ = Spawn({"pulseaudio", "-n", "-F", dir_ + "/server.pa", "--daemonize=no", "--exit-idle-time=-1"});
        if (server_ > 0 && KemTestWaitUntil(
                               [this] {
                                   int status = -1, exited = 0;
                                   RunOutput("pactl info 2>/dev/null", &status);
                                   // A server that ended at once will not answer later.
                                   if (status != 0 && waitpid(server_, &exited, WNOHANG) == server_)
                                       server_ = -1;
                                   return status == 0 || server_ <= 0;
                               },
                               kKemTestWaitLimit, std::chrono::milliseconds(50)) &&
            server_ > 0)
            return true;
        *why = "the test's sound server did not come up";
        Stop();
        return false;
    }
    void Stop()
    {
        Finish(server_);
        server_ = -1;
        for (const char* v : {"PULSE_SERVER", "PULSE_CLIENTCONFIG", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH"})
            unsetenv(v);
        if (dir_.empty())
            return;
        std::error_code error;
        std::filesystem::remove_all(dir_, error);
        EXPECT_FALSE(error) << error.message();
        dir_.clear();
    }
    const std::string& Dir() const { return dir_; }

private:
    std::string dir_;
    pid_t server_ = -1;
};

} // namespace kem_pulse_test
