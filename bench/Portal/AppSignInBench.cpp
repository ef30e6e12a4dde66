// A whole sign-in over TLS against the test portal (version, login, features, user name and
// link: one request thread, a fresh connection per request) beside curl posting the same
// request bodies to the same portal, one `curl --no-keepalive` per request, in the same run.
// Both wait on the same single-threaded portal; the sign-in also pays its thread, the SOAP
// writing and reading, and the state it reports. Counters: requests and request threads
// started per sign-in.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Cs/KemCsWebProxy.h"
#include "Os/KemOs.h"
#include "app/Config/AppLogicServices.h"
#include "app/Http/KemWinHttpStack.h"
#include "app/Portal/AppZcsoapClient.h"
#include "app/PortalRequest/ZivraClientSoapInterface.h"
#include "app/PortalRequest/ZivraClientSoapSignIn.h"
#include "tests/peers/KemPeerProcess.h"

extern char** environ;

namespace
{

struct Posted
{
    std::string url, body, action;
};

// The HTTP stack the sign-in uses: the system's, with each request's URL and body kept so
// that curl can post the very same ones.
struct RecordingStack
{
    KemHttpStack base;
    KemHttpStack* real = nullptr;
    std::mutex lock;
    std::vector<Posted> posted;
    std::atomic<int> requests{0};
};
RecordingStack g_stack;

const KemHttpSessionPlugIn* g_realSession = nullptr; // the system stack's session table

bool RecordingSend(KemHttpSession* session, const KemString* body, const KemHttpRequestOptions* options,
                   KemHttpResponse* response)
{
    ++g_stack.requests;
    {
        std::lock_guard<std::mutex> hold(g_stack.lock);
        const KemString* action = KemHttpRequestOptionsGet(options, "SoapAction");
        g_stack.posted.push_back(
            {KemStringGetCStr(&session->url), KemStringGetCStr(body), action ? KemStringGetCStr(action) : ""});
    }
    // The system's session takes only its own table.
    session->plugIn = g_realSession;
    return KemWinHttpSessionSendRequest(session, body, options, response);
}

KemHttpSession* RecordingCreate(KemHttpStack*, const KemString* url, KemAllocator* allocator)
{
    static const KemHttpSessionPlugIn plugIn = {nullptr, nullptr, &RecordingSend};
    KemHttpSession* session = KemWinHttpStackCreateSession(g_stack.real, url, allocator);
    if (session)
    {
        g_realSession = session->plugIn;
        session->plugIn = &plugIn;
    }
    return session;
}
const KemHttpStackPlugIn kRecordingPlugIn = {&RecordingCreate};

// The application logic of a user whose manager registration is already active.
struct Logic
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<ZivraClientSoapRequest> ended;
    int finished = 0;
    int failed = 0;
    std::atomic<int> threads{0};
    std::atomic<int32_t> loginState{1};

    AppLogicServices Table()
    {
        AppLogicServices t{};
        t.context = this;
        t.getLoginState = [](void* c) { return Self(c)->loginState.load(); };
        t.setLoginState = [](void* c, int32_t v) { Self(c)->loginState = v; };
        t.getRegistrationState = [](void*) { return 2; };
        t.isClientStarted = [](void*) { return true; };
        t.getLoginType = [](void*) { return 1; };
        t.getClientType = [](void*) { return 2; };
        t.getOsVersion = [](void*) { return 13; };
        t.getEndpointId = [](void*, char* b, uint32_t n) { snprintf(b, n, "EID-BENCH"); };
        t.sendInternalEvent = [](void* c, uint32_t event, const void* payload, uint32_t size)
        {
            if (event == APP_INTERNALEVENT_ZCSOAPTHREADEND && size == sizeof(ZivraClientSoapRequest))
            {
                std::lock_guard<std::mutex> hold(Self(c)->lock);
                Self(c)->ended.push_back(*static_cast<const ZivraClientSoapRequest*>(payload));
                ++Self(c)->threads;
                Self(c)->changed.notify_all();
            }
            return true;
        };
        t.outEvent = [](void* c, uint32_t event, const void*, uint32_t)
        {
            if (event != ZIVRA_CLIENT_OUT_EVENT_SIGNED_IN && event != ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT)
                return;
            std::lock_guard<std::mutex> hold(Self(c)->lock);
            ++Self(c)->finished;
            Self(c)->failed += event == ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT;
            Self(c)->changed.notify_all();
        };
        return t;
    }
    // Waits for the end report and the request's thread, and joins it.
    void WaitSignIn(int n)
    {
        std::vector<ZivraClientSoapRequest> batch;
        {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return finished >= n && !ended.empty(); });
            batch.swap(ended);
        }
        for (auto& r : batch)
            ZivraClientSoapRequestEnded(&r);
    }
    static Logic* Self(void* c) { return static_cast<Logic*>(c); }
};

// The portal on TLS and its certificate, shared by both benchmarks.
struct Portal
{
    std::string dir;
    KemPeerProcess peer;
    bool ok = false;

    Portal()
    {
        char templ[] = "/tmp/kemsigninbenchXXXXXX";
        if (!mkdtemp(templ))
            return;
        dir = templ;
        const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -addext "
                                 "subjectAltName=IP:127.0.0.1 -days 1 -keyout " +
                                 dir + "/key.pem -out " + dir + "/cert.pem 2>/dev/null";
        ok = system(make.c_str()) == 0 &&
             peer.Start(KEM_PORTAL_PEER, {"--tls", dir + "/cert.pem", dir + "/key.pem"}) &&
             peer.Command("{\"element\": \"LinkEndpointRequest\", \"values\": {\"Entity\": {\"entityID\": \"e1\", "
                          "\"EntityType\": \"Member\", \"displayName\": \"Ann\", \"extension\": \"100\", "
                          "\"description\": \"d\"}}}") &&
             peer.WaitForLine("ok");
    }
    ~Portal()
    {
        peer.Stop();
        if (!dir.empty())
            (void)!system(("rm -rf '" + dir + "'").c_str());
    }
    std::string Address() const { return "https://127.0.0.1:" + std::to_string(peer.port()) + "/"; }
};

Portal& ThePortal()
{
    static Portal portal;
    return portal;
}

bool StartModules()
{
    static bool started = KemOsInitialize() && KemCsWebProxyInitialize() && AppZcsoapClientInitialize();
    if (!started)
        return false;
    if (!g_stack.real)
    {
        g_stack.real = KemWinHttpStackConstruct(KemAllocatorGetDefault());
        if (!g_stack.real || !KemWinHttpStackSetAuthorityFile(g_stack.real, (ThePortal().dir + "/cert.pem").c_str()))
            return false;
        g_stack.base.plugIn = &kRecordingPlugIn;
        AppZcsoapClientUseHttpStack(&g_stack.base);
    }
    return true;
}

void SignIn(Logic& logic, int n, const std::string& address)
{
    ZivraClientPrivateSoapInEvent in;
    memset(&in, 0, sizeof(in));
    in.requestType = ZivraClientSoapLogIn;
    ZivraClientSoapInterfaceMakeSoapRequest(&logic, &in, address.c_str(), "ann", "pw", nullptr);
    logic.WaitSignIn(n);
}

void BM_SignInChain(benchmark::State& state)
{
    Portal& portal = ThePortal();
    if (!portal.ok || !StartModules())
    {
        state.SkipWithError("portal or modules did not start");
        return;
    }
    Logic logic;
    const AppLogicServices table = logic.Table();
    AppLogicServicesSet(&table);
    ZivraClientSoapInitializeListOfThreads(&logic);
    g_stack.requests = 0;
    int n = 0;
    for (auto _ : state)
        SignIn(logic, ++n, portal.Address());
    state.counters["requests/signin"] = (double)g_stack.requests.load() / n;
    state.counters["threads/signin"] = (double)logic.threads.load() / n;
    state.counters["failures"] = logic.failed;
    ZivraClientSoapUninitializeListOfThreads(&logic);
    AppLogicServicesSet(nullptr);
}

void BM_CurlSameRequests(benchmark::State& state)
{
    Portal& portal = ThePortal();
    if (!portal.ok || !StartModules())
    {
        state.SkipWithError("portal or modules did not start");
        return;
    }
    // One sign-in, recorded, gives the requests curl sends.
    {
        Logic logic;
        const AppLogicServices table = logic.Table();
        AppLogicServicesSet(&table);
        g_stack.posted.clear();
        SignIn(logic, 1, portal.Address());
        AppLogicServicesSet(nullptr);
    }
    const std::vector<Posted> posted = g_stack.posted;
    if (getenv("KEM_BENCH_VERBOSE"))
        for (const auto& p : posted)
            fprintf(stderr, "%s %zu bytes\n", p.url.c_str(), p.body.size());
    std::vector<std::vector<std::string>> commands;
    for (const auto& p : posted)
        commands.push_back({"curl", "--no-keepalive", "-s", "-o", "/dev/null", "--cacert", portal.dir + "/cert.pem",
                            "-H", "Content-Type: text/xml;charset=UTF-8", "-H", "SOAPAction: " + p.action, "-H", "Expect:",
                            "--data-binary", p.body, p.url});
    int64_t failures = 0;
    for (auto _ : state)
        for (auto& command : commands)
        {
            std::vector<char*> argv;
            for (auto& a : command)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            pid_t pid;
            int status = -1;
            if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) == 0)
                waitpid(pid, &status, 0);
            failures += status != 0;
        }
    state.counters["requests/signin"] = (double)commands.size();
    state.counters["failures"] = (double)failures;
}

} // namespace

BENCHMARK(BM_SignInChain)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_CurlSameRequests)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
