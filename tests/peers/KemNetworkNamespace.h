// Running a test program again inside a network namespace of its own, for suites whose client
// may use only a non-loopback address for media: a new user, network and mount namespace, where
// the caller's setup (links, addresses, queueing) runs before the program.
//
// The mount namespace holds an X socket folder of the namespace's own. An X server started inside
// a network namespace finds every display number free (the abstract sockets that mark a number as
// taken belong to the network namespace), and would replace the socket file under /tmp/.X11-unix
// of a server outside that has the same number: a client outside that connects through the file
// (python-xlib does) then reached the namespace's server, and the outside server's windows were
// not where its test looked for them. Nothing outside sees the namespace's folder.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/peers/KemPeerProcess.h"

namespace kem_test_namespace
{

// The shell commands that give the namespace its own X socket folder.
constexpr char kPrivateX11Sockets[] = "mkdir -p /tmp/.X11-unix && mount -t tmpfs -o mode=1777 kem-x11 /tmp/.X11-unix";

// A word for sh -c, in single quotes.
inline std::string ShellQuoted(const std::string& word)
{
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs this program again with `arguments` inside a new user, network and mount namespace, after
// the X socket folder and `setup` (shell commands), with the environment variable `mark` set to 1;
// its output goes to ours and it ends with this process. Returns its exit status (128 + the
// signal when one ended it), or -1 when no such namespace can be made here (`setup` is tried in
// one first) or this program's path is unknown.
inline int RunInNamespace(const std::string& setup, const char* mark, const std::vector<std::string>& arguments)
{
    const std::string prepare = std::string(kPrivateX11Sockets) + " && " + setup;
    if (std::system(("unshare -rnm sh -c " + ShellQuoted(prepare) + " >/dev/null 2>&1").c_str()) != 0)
        return -1;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return -1;
    self[n] = 0;
    std::string script = prepare + " && " + mark + "=1 exec " + ShellQuoted(self);
    for (const std::string& a : arguments)
        script += " " + ShellQuoted(a);
    std::fflush(stdout);
    std::fflush(stderr);
    // unshare and the shell exec in turn in the child, so the program ends with this process.
    KemPeerProcessOptions options;
    options.shareOutput = true;
    options.endsWithTest = true;
    KemPeerProcess child;
    // The whole suite runs there: its own time-out (ctest's) bounds it, not a wait of ours.
    if (!child.Start("unshare", {"-rnm", "sh", "-c", script}, options) || !child.WaitExit(std::chrono::hours(24)))
        return -1;
    const int status = child.exitStatus();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

} // namespace kem_test_namespace
