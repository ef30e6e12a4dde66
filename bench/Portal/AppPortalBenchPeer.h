// What the portal benchmarks share: the test portal (tests/peers/portal) on TLS with a fresh
// self-signed certificate and the given scripted answers, the system's HTTP stack keeping
// every request it sends (so that curl can post the very same ones), the modules a request
// needs, and running a command to its end.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "Cs/transport/KemCsWebProxy.h"
#include "Os/KemOs.h"
#include "app/Http/KemWinHttpStack.h"
#include "app/Portal/AppZcsoapClient.h"
#include "app/PortalRequest/ZivraClientSoapInterface.h"
#include "tests/peers/KemPeerProcess.h"

extern char** environ;

struct AppPortalBenchPosted
{
    std::string url, body, action;
};

// The system's HTTP stack with every request kept; one per process (Get()).
struct AppPortalBenchStack
{
    KemHttpStack base;
    KemHttpStack* real = nullptr;
    const KemHttpSessionPlugIn* realSession = nullptr; // the system stack's session table
    std::mutex lock;
    std::vector<AppPortalBenchPosted> posted;
    std::atomic<int> requests{0};

    static AppPortalBenchStack& Get()
    {
        static AppPortalBenchStack stack;
        return stack;
    }
    // Builds the system's stack trusting authorityFile and puts this one in the portal
    // client's place; false when the stack cannot be built.
    bool Install(const std::string& authorityFile)
    {
        static const KemHttpStackPlugIn plugIn = {&Create};
        if (real)
            return true;
        real = KemWinHttpStackConstruct(KemAllocatorGetDefault());
        if (!real || !KemWinHttpStackSetAuthorityFile(real, authorityFile.c_str()))
            return false;
        base.plugIn = &plugIn;
        AppZcsoapClientUseHttpStack(&base);
        return true;
    }

private:
    static bool Send(KemHttpSession* session, const KemString* body, const KemHttpRequestOptions* options,
                     KemHttpResponse* response)
    {
        AppPortalBenchStack& s = Get();
        ++s.requests;
        {
            std::lock_guard<std::mutex> hold(s.lock);
            const KemString* action = KemHttpRequestOptionsGet(options, "SoapAction");
            s.posted.push_back(
                {KemStringGetCStr(&session->url), KemStringGetCStr(body), action ? KemStringGetCStr(action) : ""});
        }
        // The system's session takes only its own table.
        session->plugIn = s.realSession;
        return KemWinHttpSessionSendRequest(session, body, options, response);
    }
    static KemHttpSession* Create(KemHttpStack*, const KemString* url, KemAllocator* allocator)
    {
        static const KemHttpSessionPlugIn plugIn = {nullptr, nullptr, &Send};
        AppPortalBenchStack& s = Get();
        KemHttpSession* session = KemWinHttpStackCreateSession(s.real, url, allocator);
        if (session)
        {
            s.realSession = session->plugIn;
            session->plugIn = &plugIn;
        }
        return session;
    }
};

// The test portal on TLS with a certificate of its own and the scripted answers given.
struct AppPortalBenchPortal
{
    std::string dir;
    KemPeerProcess peer;
    bool ok = false;

    explicit AppPortalBenchPortal(const std::vector<std::string>& answers)
    {
        char templ[] = "/tmp/kemportalbenchXXXXXX";
        if (!mkdtemp(templ))
            return;
        dir = templ;
        const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -addext "
                                 "subjectAltName=IP:127.0.0.1 -days 1 -keyout " +
                                 dir + "/key.pem -out " + dir + "/cert.pem 2>/dev/null";
        ok = system(make.c_str()) == 0 && peer.Start(KEM_PORTAL_PEER, {"--tls", Certificate(), dir + "/key.pem"});
        for (size_t i = 0; ok && i < answers.size(); ++i)
            ok = peer.Command(answers[i]) && peer.WaitForLineCount("ok", i + 1);
    }
    ~AppPortalBenchPortal()
    {
        peer.Stop();
        if (!dir.empty())
            (void)!system(("rm -rf '" + dir + "'").c_str());
    }
    std::string Certificate() const { return dir + "/cert.pem"; }
    std::string Address() const { return "https://127.0.0.1:" + std::to_string(peer.port()) + "/"; }
    // The modules a request needs, and the recording stack trusting this portal.
    bool StartModules()
    {
        static const bool started = KemOsInitialize() && KemCsWebProxyInitialize() && AppZcsoapClientInitialize();
        return ok && started && AppPortalBenchStack::Get().Install(Certificate());
    }
};

// Runs command (found on the PATH) to its end; its wait status, -1 when it did not start.
inline int AppPortalBenchRun(const std::vector<std::string>& command)
{
    std::vector<char*> argv;
    for (auto& a : command)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    int status = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    return status;
}

// curl posting one recorded request, its answer to output ("/dev/null" to drop it).
inline std::vector<std::string> AppPortalBenchCurl(const AppPortalBenchPosted& p, const std::string& certificate,
                                                   const std::string& output)
{
    return {"curl", "--no-keepalive", "-s", "-o", output, "--cacert", certificate, "-H",
            "Content-Type: text/xml;charset=UTF-8", "-H", "SOAPAction: " + p.action, "--data-binary", p.body, p.url};
}

// The request threads that ended (internal event 10), joined on the caller's thread as the
// application logic's event thread joins them. `lock` also guards what the caller's
// reports record beside them.
struct AppPortalBenchEndedRequests
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<ZivraClientSoapRequest> ended;

    // The internal-event call of the logic's table: keeps each thread-end event.
    void Record(uint32_t event, const void* payload, uint32_t size)
    {
        if (event != APP_INTERNALEVENT_ZCSOAPTHREADEND || size != sizeof(ZivraClientSoapRequest))
            return;
        std::lock_guard<std::mutex> hold(lock);
        ended.push_back(*static_cast<const ZivraClientSoapRequest*>(payload));
        changed.notify_all();
    }
    // Joins what has ended, batch by batch, until done() (read under the lock) holds after a
    // batch; with `once`, after the first batch.
    template <class Done>
    void Join(Done done, bool once = false)
    {
        for (;;)
        {
            std::vector<ZivraClientSoapRequest> batch;
            bool finished;
            {
                std::unique_lock<std::mutex> hold(lock);
                changed.wait(hold, [&] { return !ended.empty() || done(); });
                batch.swap(ended);
                finished = once || done();
            }
            for (auto& r : batch)
                ZivraClientSoapRequestEnded(&r);
            if (finished)
                return;
        }
    }
};
