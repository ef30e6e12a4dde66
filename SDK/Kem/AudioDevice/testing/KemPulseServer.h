// A private PulseAudio server for tests: started in its own temporary folder with the
// test's load-module lines, reached through PULSE_SERVER (a user's server is never
// touched), stopped and removed with its folder. Spawn starts children that end with the
// test process.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Os/testing/KemTestCommands.h"
#include "Os/testing/KemTestFiles.h"
#include "Os/testing/KemTestWait.h"
#include "tests/peers/KemPeerProcess.h"

namespace kem_pulse_test
{

// A recorder or player of a test, ended with SIGTERM by Finish or when it goes (it reads no
// input, so closing that would not end it).
struct ChildEnder
{
    void operator()(KemPeerProcess* child) const
    {
        child->Terminate();
        delete child;
    }
};
using Child = std::unique_ptr<KemPeerProcess, ChildEnder>;

// Starts the program with its standard output in output (discarded when empty); the child ends
// with the test process, even when the test dies without cleaning up. Empty when it did not start.
inline Child Spawn(const std::vector<std::string>& args, const std::string& output = "")
{
    KemPeerProcessOptions options;
    options.output = output.empty() ? "/dev/null" : output;
    options.errors = "/dev/null";
    options.endsWithTest = true;
    Child child(new KemPeerProcess);
    if (!child->Start(args[0], {args.begin() + 1, args.end()}, options))
        child.reset();
    return child;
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

inline void Finish(Child& child)
{
    child.reset();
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
        folder_ = std::make_unique<KemTestTempDir>("kem-pulse");
        if (!folder_->Ok())
        {
            *why = "no temporary folder for the sound server";
            folder_.reset();
            return false;
        }
        dir_ = folder_->path;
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
        if (server_ && KemTestWaitUntil(
                           [this] {
                               int status = -1;
                               RunOutput("pactl info 2>/dev/null", &status);
                               // A server that ended at once will not answer later.
                               return status == 0 || !server_->Running();
                           },
                           kKemTestWaitLimit, std::chrono::milliseconds(50)) &&
            server_->Running())
            return true;
        *why = "the test's sound server did not come up";
        Stop();
        return false;
    }
    void Stop()
    {
        Finish(server_);
        for (const char* v : {"PULSE_SERVER", "PULSE_CLIENTCONFIG", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH"})
            unsetenv(v);
        if (!folder_)
            return;
        folder_.reset();
        EXPECT_FALSE(std::filesystem::exists(dir_)) << dir_;
        dir_.clear();
    }
    const std::string& Dir() const { return dir_; }

private:
    std::unique_ptr<KemTestTempDir> folder_;
    std::string dir_;
    Child server_;
};

} // namespace kem_pulse_test
