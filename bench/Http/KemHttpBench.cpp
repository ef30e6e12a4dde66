// Requests per second and latency of one HTTPS POST per connection: the HTTP stack and
// `curl --no-keepalive` against the same socat TLS server in one run. Both pay the same TCP
// and TLS handshake per request; curl also pays its process start, as a caller of it would.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "Cs/transport/KemCsWebProxy.h"
#include "Os/testing/KemTestPorts.h"
#include "app/Http/KemWinHttpStack.h"

extern char** environ;

namespace
{

// The socat server and its certificate, shared by both benchmarks.
struct Server
{
    std::string dir;
    uint16_t port = 0;
    pid_t pid = -1;

    bool Start()
    {
        char templ[] = "/tmp/kemhttpbenchXXXXXX";
        if (!mkdtemp(templ))
            return false;
        dir = templ;
        std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -addext "
                           "subjectAltName=IP:127.0.0.1 -days 1 -keyout " +
                           dir + "/key.pem -out " + dir + "/cert.pem 2>/dev/null";
        if (system(make.c_str()) != 0)
            return false;
        // The fixed answer; socat itself takes in the request, so nothing is left unread when
        // the answer has gone and the connection closes.
        FILE* reply = fopen((dir + "/reply.txt").c_str(), "w");
        if (!reply)
            return false;
        fputs("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\npong", reply);
        fclose(reply);
        port = KemTestFreeTcpPort();
        std::string listen = "OPENSSL-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork,cert=" + dir +
                             "/cert.pem,key=" + dir + "/key.pem,verify=0";
        std::string system_ = "EXEC:cat " + dir + "/reply.txt";
        const char* argv[] = {"socat", listen.c_str(), system_.c_str(), nullptr};
        if (posix_spawnp(&pid, "socat", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            return false;
        for (int i = 0; i < 500 && !KemTestTcpListening(port); ++i)
            usleep(10000);
        return KemTestTcpListening(port);
    }
    ~Server()
    {
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!dir.empty())
            (void)!system(("rm -rf '" + dir + "'").c_str());
    }
};

Server& TheServer()
{
    static Server server;
    static bool started = server.Start();
    (void)started;
    return server;
}

void BM_KemHttpPost(benchmark::State& state)
{
    Server& server = TheServer();
    if (!KemCsWebProxyInitialize())
    {
        state.SkipWithError("modules did not start");
        return;
    }
    KemHttpStack* stack = KemWinHttpStackConstruct(KemAllocatorGetDefault());
    KemWinHttpStackSetAuthorityFile(stack, (server.dir + "/cert.pem").c_str());
    KemHttpRequestOptions o;
    KemHttpRequestOptionsConstruct(&o, KemAllocatorGetDefault());
    KemHttpRequestOptionsSet(&o, "Connection", "Secure");
    KemString url, body;
    KemStringConstructCStr(&url, ("https://127.0.0.1:" + std::to_string(server.port) + "/bench").c_str(),
                           KemAllocatorGetDefault());
    KemStringConstructCStr(&body, "ping", KemAllocatorGetDefault());
    int64_t failures = 0;
    for (auto _ : state)
    {
        KemHttpResponse response;
        KemHttpResponseConstruct(&response, KemAllocatorGetDefault());
        KemHttpSession* session = KemHttpStackCreateSession(stack, &url, KemAllocatorGetDefault());
        bool ok = KemHttpSessionSendRequest(session, &body, &o, &response);
        failures += !ok || KemStringGetLength(&response.body) != 4;
        KemHttpSessionDestroy(session);
        KemHttpResponseDestruct(&response);
    }
    state.counters["failures"] = (double)failures;
    state.SetItemsProcessed(state.iterations());
    KemStringDestruct(&url);
    KemStringDestruct(&body);
    KemHttpRequestOptionsDestruct(&o);
    KemWinHttpStackDestroy(stack);
    KemCsWebProxyUninitialize();
}

void BM_CurlPost(benchmark::State& state)
{
    Server& server = TheServer();
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port) + "/bench";
    const std::string ca = server.dir + "/cert.pem";
    const char* argv[] = {"curl",
                          "--no-keepalive",
                          "-s",
                          "-o",
                          "/dev/null",
                          "--cacert",
                          ca.c_str(),
                          "-H",
                          "Content-Type: text/xml;charset=UTF-8",
                          "--data-binary",
                          "ping",
                          url.c_str(),
                          nullptr};
    int64_t failures = 0;
    for (auto _ : state)
    {
        pid_t pid;
        int status = -1;
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) == 0)
            waitpid(pid, &status, 0);
        failures += status != 0;
    }
    state.counters["failures"] = (double)failures;
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_KemHttpPost)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_CurlPost)->UseRealTime()->MinTime(3.0);
